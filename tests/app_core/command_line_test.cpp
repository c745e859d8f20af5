#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/command_line.h"
#include "app/core/product_version.h"

namespace qt {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, ReadsOneFileAndTheTwoOptions) {
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::optional<std::string> path;
    };
    const std::string cwd = "/home/u/mail";
    const Case cases[] = {
        {{}, Action::Run, std::nullopt},
        // As a file manager passes it: absolute, one argument with spaces.
        {{"/media/old disk/My Mail.PST"}, Action::Run, "/media/old disk/My Mail.PST"},
        // Relative paths are taken from the current folder; "." parts go,
        // ".." stays (after a link it need not lead back).
        {{"archive.pst"}, Action::Run, "/home/u/mail/archive.pst"},
        {{"./sub/./a b.pst"}, Action::Run, "/home/u/mail/sub/a b.pst"},
        {{"../link/../x.pst"}, Action::Run, "/home/u/mail/../link/../x.pst"},
        // After "--" and for "-" alone, a leading dash is part of a name.
        {{"--", "-odd.pst"}, Action::Run, "/home/u/mail/-odd.pst"},
        {{"-"}, Action::Run, "/home/u/mail/-"},
        {{"--help"}, Action::Help, std::nullopt},
        {{"-h"}, Action::Help, std::nullopt},
        {{"--version"}, Action::Version, std::nullopt},
        // The first option decides; a file before it does not matter.
        {{"a.pst", "--version", "--bogus"}, Action::Version, std::nullopt},
        {{"--bogus", "--help"}, Action::Error, std::nullopt},
        {{"-x"}, Action::Error, std::nullopt},
        {{"--", "--help"}, Action::Run, "/home/u/mail/--help"},
        {{"a.pst", "b.pst"}, Action::Error, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const CommandLine line = ParseCommandLine(c.args, cwd);
        EXPECT_EQ(line.action, c.action);
        if (c.action != Action::Error) { EXPECT_EQ(line.pstPath, c.path); }
        EXPECT_EQ(line.error.empty(), c.action != Action::Error) << line.error;
    }
}

TEST(CommandLine, AnswersHelpVersionAndErrorsWithTheirStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::string usage = UsageText();
    const Case cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, "Quenda Tessaloom " + std::string(kProductVersion) + "\n", ""},
        {{"--frobnicate"}, 2, "", "quenda-tessaloom: unrecognized option '--frobnicate'\n" + usage},
        {{"a.pst", "b.pst"}, 2, "", "quenda-tessaloom: only one PST file can be opened: 'b.pst'\n" + usage},
        {{"a.pst"}, -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::ostringstream out, err;
        EXPECT_EQ(AnswerCommandLine(ParseCommandLine(c.args, "/"), out, err), c.status);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
    }
    // The usage names the program, the file and both options.
    for (const char* part : {"Usage: quenda-tessaloom [OPTION] [FILE.pst]", "--help", "--version"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace qt

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/core/save_names.h"
#include "test_support.h"

namespace qt {
namespace {

TEST(SafeComponent, HostileNamesBecomeOnePlainComponent) {
    struct Case {
        std::u16string name;
        std::string expected;
    } cases[] = {
        {u"Hello", "Hello"},
        {u"..", "item"},
        {u".", "item"},
        {u"", "item"},
        {u"   ", "item"},
        {u"a/b\\c:d", "a b c d"},
        {u"../../etc/passwd", ".. .. etc passwd"},
        {u"CON", "_CON"},
        {u"com3", "_com3"},
        {u"nul.txt", "_nul.txt"},
        {u"CONFIG", "CONFIG"},
        {u"trailing dots...", "trailing dots"},
        {u"tab\there\x01x", "tab here x"},
    };
    for (const auto& c : cases) {
        std::string got = SafeComponent(c.name, ".eml", "item");
        EXPECT_EQ(got, c.expected) << std::string(c.name.begin(), c.name.end());
    }
}

TEST(SafeComponent, LongNamesAreCutOnACharacterBoundary) {
    std::u16string name(300, u'\u00e9');  // two bytes each in UTF-8
    std::string got = SafeComponent(name, ".eml", "item");
    EXPECT_LE(got.size() + 4 + 8, kMaxSavedNameBytes + 4);
    EXPECT_EQ(got.size() % 2, 0u);
    EXPECT_GT(got.size(), 150u);
}

TEST(UniqueFiles, CollisionsAreNumberedAndNothingIsOverwritten) {
    std::filesystem::path dir = test::TempDir();
    int fd = -1;
    auto first = CreateUniqueFile(dir, "Mail", ".eml", &fd);
    ASSERT_GE(fd, 0);
    ::write(fd, "x", 1);
    ::close(fd);
    auto second = CreateUniqueFile(dir, "Mail", ".eml", &fd);
    ::close(fd);
    auto third = CreateUniqueFile(dir, "Mail", ".eml", &fd);
    ::close(fd);
    EXPECT_EQ(first.filename(), "Mail.eml");
    EXPECT_EQ(second.filename(), "Mail (2).eml");
    EXPECT_EQ(third.filename(), "Mail (3).eml");
    EXPECT_EQ(std::filesystem::file_size(first), 1u);
    // A planted link is taken as an existing name, never followed.
    const std::filesystem::path elsewhere = std::filesystem::path(test::TempDir()) / "elsewhere";
    std::filesystem::create_symlink(elsewhere, dir / "Link.eml");
    auto linked = CreateUniqueFile(dir, "Link", ".eml", &fd);
    ::close(fd);
    EXPECT_EQ(linked.filename(), "Link (2).eml");
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    auto f1 = CreateUniqueFolder(dir, "Inbox");
    auto f2 = CreateUniqueFolder(dir, "Inbox");
    EXPECT_EQ(f1.filename(), "Inbox");
    EXPECT_EQ(f2.filename(), "Inbox (2)");
}

TEST(Mbox, FromLinesAndQuoting) {
    EXPECT_EQ(MboxFromLine("a@b.example", 0), "From a@b.example Thu Jan  1 00:00:00 1970\n");
    EXPECT_EQ(MboxFromLine("", 86400 * 365), "From MAILER-DAEMON Fri Jan  1 00:00:00 1971\n");
    EXPECT_EQ(MboxQuote("Subject: x\r\n\r\nFrom here\r\n>From there\r\nnot From\r\nlast"),
              "Subject: x\r\n\r\n>From here\r\n>>From there\r\nnot From\r\nlast\n\n");
}

// A message handed to the quoter in pieces, cut anywhere (inside "From ",
// between a CR and its LF), gives what the whole message with its CR LF
// made LF gives.
TEST(Mbox, QuotingInPiecesIsQuotingWhole) {
    const std::string message =
        "Subject: x\r\n\r\nFrom here\r\n>From there\r\n>>From\r\nFro\r\r\nnot From\r\n\r\nFrom \rlast\r";
    std::string lf;
    for (std::size_t i = 0; i < message.size(); ++i)
        if (!(message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n')) lf += message[i];
    const std::string expected = MboxQuote(lf);
    for (std::size_t piece = 1; piece <= message.size(); ++piece) {
        std::string out;
        MboxQuoter quoter(true, [&](std::string_view chunk) {
            out.append(chunk);
            return true;
        });
        for (std::size_t at = 0; at < message.size(); at += piece)
            ASSERT_TRUE(quoter.Add(std::string_view(message).substr(at, piece)));
        ASSERT_TRUE(quoter.Finish());
        EXPECT_EQ(out, expected) << "pieces of " << piece;
    }
    MboxQuoter refused(true, [](std::string_view) { return false; });
    refused.Add(message);
    EXPECT_FALSE(refused.Finish());
}

}  // namespace
}  // namespace qt

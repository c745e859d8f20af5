// The recursive PST file search on a real temporary tree: extension rules,
// links that would loop, folders that cannot be read, rows kept across
// searches, one row per file and the stop request.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/operation_gate.h"
#include "app/core/pst_file_search.h"
#include "platform/services.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

struct Recorder : PstFileSearchEvents {
    void Examined(const std::string& path) override { examined.push_back(path); }
    void Found(const std::string& path) override {
        found.push_back(path);
        if (stopAfterFirst) Gate().RequestStop();
    }
    std::vector<std::string> examined, found;
    bool stopAfterFirst = false;
};

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Folders nested below root until their path is longer than the system lets
// anyone open, with a PST file at the bottom.
void MakeTooDeepChain(const std::string& root) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string name(200, 'd');
    for (int depth = 0; depth < 24 && fd >= 0; ++depth) {
        ::mkdirat(fd, name.c_str(), 0700);
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0) {
        int f = ::openat(fd, "deep.pst", O_WRONLY | O_CREAT, 0600);
        if (f >= 0) ::close(f);
        ::close(fd);
    }
}

// Runs one search holding the gate, as the dialog does.
std::vector<std::string> Search(PstFileSearch& search, const std::string& folder,
                                Recorder& events) {
    EXPECT_TRUE(Gate().TryBegin());
    search.SearchFolder(folder, "pst", events);
    Gate().End();
    return events.found;
}

class PstFileSearchTree : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::TempDir();
        Touch(root + "/a.PST");
        Touch(root + "/b.pst.bak");
        Touch(root + "/pst");
        Touch(root + "/.pst");
        fs::create_directory(root + "/sub");
        Touch(root + "/sub/c.pst");
        fs::create_directory_symlink("..", root + "/sub/loop");
        fs::create_directory_symlink(root + "/sub", root + "/dirlink.pst");
        fs::create_symlink(root + "/nowhere.pst", root + "/dangling.pst");
        ASSERT_EQ(::mkfifo((root + "/pipe.pst").c_str(), 0600), 0);
        fs::create_directory(root + "/folder.pst");
        fs::create_directory(root + "/locked");
        Touch(root + "/locked/hidden.pst");
        ::chmod((root + "/locked").c_str(), 0);
        fs::create_directory(root + "/long");
        MakeTooDeepChain(root + "/long");
        Touch(root + "/z.pst");
    }
    void TearDown() override {
        ::chmod((root + "/locked").c_str(), 0700);
        test::RunCommand("rm -rf '" + root + "/long'");
    }
    std::string root;
};

TEST_F(PstFileSearchTree, ListsPstFilesInAnyCaseAndEndsDespiteLinksAndUnreadableFolders) {
    PstFileSearch search;
    Recorder events;
    std::vector<std::string> found = Search(search, root, events);

    // Root reads every folder whatever its mode; anyone else cannot read the
    // locked one and passes it over.
    std::vector<std::string> expected = {root + "/.pst", root + "/a.PST"};
    if (::geteuid() == 0) expected.push_back(root + "/locked/hidden.pst");
    expected.push_back(root + "/sub/c.pst");
    expected.push_back(root + "/z.pst");
    EXPECT_EQ(found, expected);
    EXPECT_EQ(search.Found(), expected);

    // Links to folders (the loop, and one named like a PST file) are skipped
    // without being entered; a real folder named like a PST file is walked.
    auto count = [&](const std::string& path) {
        return std::count(events.examined.begin(), events.examined.end(), path);
    };
    EXPECT_EQ(count(root + "/sub/loop"), 0);
    EXPECT_EQ(count(root + "/dirlink.pst"), 0);
    EXPECT_EQ(count(root + "/folder.pst"), 1);
    for (const std::string& p : events.examined) EXPECT_EQ(p.find("/loop/"), std::string::npos) << p;
    EXPECT_FALSE(IsBusy());
}

TEST_F(PstFileSearchTree, RowsOfEarlierSearchesAreNotListedAgain) {
    PstFileSearch first;
    Recorder one;
    Search(first, root, one);
    ASSERT_FALSE(one.found.empty());

    // The dialog hands the next search the rows it holds.
    PstFileSearch second(first.Found());
    Recorder two;
    EXPECT_TRUE(Search(second, root, two).empty());

    // A row is its file, whatever path names it; a path differing only in
    // case names another file (here none).
    PstFileSearch third({root + "/sub/../a.PST", root + "/SUB/C.PST"});
    Recorder three;
    std::vector<std::string> found = Search(third, root + "/", three);
    EXPECT_EQ(std::count(found.begin(), found.end(), root + "/a.PST"), 0);
    EXPECT_EQ(std::count(found.begin(), found.end(), root + "/sub/c.pst"), 1);
    EXPECT_EQ(std::count(found.begin(), found.end(), root + "/z.pst"), 1);
    EXPECT_EQ(third.IsPathNotListed(root + "/z.pst"), 0);
    EXPECT_EQ(third.IsPathNotListed(root + "//a.PST"), 0);
    EXPECT_EQ(third.IsPathNotListed(root + "/Z.PST"), 1);
}

TEST(PstFileSearch, ListsEachFileOnceByItselfNotByItsNameIgnoringCase) {
    const std::string root = test::TempDir();
    for (const char* name : {"Mail.pst", "mail.pst", "UPPER.PST", "caf\xE9.pst"}) Touch(root + "/" + name);
    fs::create_symlink(root + "/mail.pst", root + "/zlink.pst");
    fs::create_directory(root + "/sub");
    fs::create_hard_link(root + "/UPPER.PST", root + "/sub/hard.pst");

    PstFileSearch search;
    Recorder events;
    // Names are bytes: the Latin-1 one is found as it is on disk.
    EXPECT_EQ(Search(search, root, events),
              (std::vector<std::string>{root + "/Mail.pst", root + "/UPPER.PST", root + "/caf\xE9.pst",
                                        root + "/mail.pst"}));
    EXPECT_TRUE(fs::exists(events.found[2]));
}

TEST_F(PstFileSearchTree, StopEndsEveryLevelOfTheWalkKeepingWhatWasFound) {
    PstFileSearch search;
    Recorder events;
    events.stopAfterFirst = true;
    std::vector<std::string> found = Search(search, root, events);
    EXPECT_EQ(found, std::vector<std::string>{root + "/.pst"});
    EXPECT_EQ(events.examined.back(), root + "/.pst");

    // Without the busy flag nothing is walked at all.
    Recorder idle;
    PstFileSearch().SearchFolder(root, "pst", idle);
    EXPECT_TRUE(idle.examined.empty());
}

TEST(PstFileSearch, StartPathsThatAreNoFolderFindNothing) {
    const std::string root = test::TempDir();
    Touch(root + "/only.pst");
    for (const std::string& start : {root + "/only.pst", root + "/missing", std::string()}) {
        PstFileSearch search;
        Recorder events;
        EXPECT_TRUE(Search(search, start, events).empty()) << start;
        EXPECT_TRUE(events.examined.empty()) << start;
    }
}

TEST(PstFileSearch, ExtensionIsTheTextAfterTheLastDotOfTheName) {
    struct Case {
        const char* path;
        bool listed;
    } cases[] = {
        {"/x/a.PST", true},     {"/x/a.pst", true},   {"/x/.pst", true},
        {"/x/a.PsT", true},     {"/x/b.pst.bak", false}, {"/x/pst", false},
        {"/x.pst/pst", false},  {"/x/a.pstx", false}, {"/x/a.", false},
        {"relative.pst", true}, {"/x/a.ost", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HasExtensionNoCase(c.path, "pst"), c.listed) << c.path;
}

}  // namespace
}  // namespace qt

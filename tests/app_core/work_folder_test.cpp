#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/file_settings.h"
#include "platform/text.h"
#include "platform/workfolder.h"
#include "test_support.h"

namespace qt {
namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

void Touch(const std::string& path, const char* text = "x") { std::ofstream(path) << text; }

// The application's settings and work folder with a chosen temporary folder.
struct App : CQuillmendAppCore {
    explicit App(const std::string& base) { m_strTempFolderPath = Utf8ToUtf16(base); }
    ~App() override { ReleaseTempFolders(); }
};

// Runs with the variables that choose the default base set for the test.
using EnvGuard = test::EnvVar;

uid_t NobodyUid() {
    const passwd* pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : static_cast<uid_t>(65534);
}

TEST(WorkFolder, AChosenFolderHoldsTheFixedNameAndAPrivateProcessFolder) {
    const std::string base = test::TempDir();  // no trailing separator, as a settings dialog may store it
    App app(base);
    const std::string folder = app.GetTempFolder();
    const std::string shared = base + "/QuendaPSTVoVevuTmpv17";
    EXPECT_EQ(folder, shared + "/run-" + std::to_string(::getpid()) + "/");
    EXPECT_EQ(app.GetTempFolder(), folder);  // twice in a row: the same single folder
    EXPECT_EQ(Mode(shared), 0700u);
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_TRUE(Exists(folder + ".lock"));

    // Emptying keeps the folder and its lock; cleaning removes both, and the
    // shared folder once it is empty; the next call makes a new one.
    Touch(folder + "stdTmp.txt");
    CQuillmendAppCore::DeleteFolderContents(folder);
    EXPECT_FALSE(Exists(folder + "stdTmp.txt"));
    EXPECT_TRUE(Exists(folder + ".lock"));
    app.CleanTempFolder();
    EXPECT_FALSE(Exists(folder));
    EXPECT_FALSE(Exists(shared));
    EXPECT_EQ(app.GetTempFolder(), folder);
    EXPECT_TRUE(Exists(folder));
}

TEST(WorkFolder, DefaultBaseIsPrivateToTheUserOnDisk) {
    const std::string tmp = test::TempDir();
    EnvGuard tmpdir("TMPDIR", (tmp + "/").c_str());
    // A private runtime folder lives in memory, too small for a scan's work
    // file: it is not used even when it is there.
    const std::string runtimeDir = test::TempDir();
    ASSERT_EQ(::chmod(runtimeDir.c_str(), 0700), 0);
    EnvGuard runtime("XDG_RUNTIME_DIR", runtimeDir.c_str());
    const std::string base = tmp + "/quenda-tessaloom-" + std::to_string(::getuid());
    EXPECT_EQ(PrivateBasePath(), base);
    EXPECT_FALSE(Exists(base));
    EXPECT_EQ(PrivateBaseFolder(), base);
    EXPECT_EQ(Mode(base), 0700u);
    App app("");
    EXPECT_EQ(app.GetTempFolder().rfind(base + "/QuendaPSTVoVevuTmpv17/run-", 0), 0u);
    {
        EnvGuard noTmpdir("TMPDIR", nullptr);
        EXPECT_EQ(PrivateBasePath(), "/tmp/quenda-tessaloom-" + std::to_string(::getuid()));
    }
}

TEST(WorkFolder, RemovalDeletesPlantedLinksButNothingTheyPointTo) {
    const std::string base = test::TempDir();
    const std::string outside = test::TempDir();
    Touch(outside + "/precious.txt", "keep");
    App app(base);
    const std::string folder = app.GetTempFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(::mkdir((folder + "sub").c_str(), 0700), 0);
    Touch(folder + "sub/Tmp1.html");
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "dirlink").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/precious.txt").c_str(), (folder + "sub/filelink").c_str()), 0);

    app.CleanTempFolder();
    EXPECT_FALSE(Exists(folder));
    EXPECT_TRUE(Exists(outside + "/precious.txt"));
    std::ifstream in(outside + "/precious.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

TEST(WorkFolder, FoldersThatAreNotOursAreRefusedAndLeftAlone) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    // The shared folder made beforehand by someone else.
    const std::string base = test::TempDir();
    const std::string shared = base + "/QuendaPSTVoVevuTmpv17";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    Touch(shared + "/theirs.txt");
    ASSERT_EQ(::mkdir((shared + "/run-1").c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), NobodyUid(), NobodyUid()), 0);
    App app(base);
    EXPECT_EQ(app.GetTempFolder(), "");
    app.CleanTempFolder();
    EXPECT_TRUE(Exists(shared + "/theirs.txt"));
    EXPECT_TRUE(Exists(shared + "/run-1"));

    // A process folder of ours given to someone else is not taken over.
    const std::string base2 = test::TempDir();
    const std::string shared2 = base2 + "/QuendaPSTVoVevuTmpv17";
    ASSERT_EQ(::mkdir(shared2.c_str(), 0700), 0);
    const std::string mine = shared2 + "/run-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(::chown(mine.c_str(), NobodyUid(), NobodyUid()), 0);
    App other(base2);
    EXPECT_EQ(other.GetTempFolder(), mine + "-1/");
    other.CleanTempFolder();
    EXPECT_TRUE(Exists(mine));
}

// The user's own folder's fixed name taken first (another user's folder,
// link or file there, or a file or link of ours): a new folder of ours, with
// a name nobody could tell beforehand, stands in for it in this process and
// in pstdump, and goes at the end; what has the fixed name is left alone. A
// chosen temporary folder of another user is still refused.
TEST(WorkFolder, TheUsersOwnFolderTakenFirstIsStoodInForWhileTheProcessLives) {
    const std::string pst = test::TempDir() + "/store.pst";
    ASSERT_EQ(test::RunCommand(std::string(QT_PSTGEN_PATH) + " '" + pst + "' --messages 3 > /dev/null"), 0);
    auto pstdumpTree = [&](const std::string& tmpdir, const std::string& options, std::string& out) {
        out.clear();
        return test::RunCommand("TMPDIR='" + tmpdir + "' " + std::string(QT_PSTDUMP_PATH) + " tree '" + pst + "' " +
                                    options + " 2>&1",
                                &out);
    };
    enum class Taken { kFolder, kLink, kFile };
    struct Case {
        const char* name;
        Taken taken;
        bool theirs;
    } cases[] = {
        {"another user's folder", Taken::kFolder, true},
        {"another user's link", Taken::kLink, true},
        {"another user's file", Taken::kFile, true},
        {"a link of ours", Taken::kLink, false},
        {"a file of ours", Taken::kFile, false},
    };
    for (const Case& c : cases) {
        if (c.theirs && ::getuid() != 0) continue;  // needs root to give it to another user
        SCOPED_TRACE(c.name);
        const std::string tmp = test::TempDir();
        ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);  // shared, as /tmp is
        EnvGuard tmpdir("TMPDIR", tmp.c_str());
        const std::string fixed = PrivateBasePath();
        const std::string target = test::TempDir();
        if (c.taken == Taken::kFolder) {
            ASSERT_EQ(::mkdir(fixed.c_str(), 0777), 0);
        } else if (c.taken == Taken::kLink) {
            ASSERT_EQ(::symlink(target.c_str(), fixed.c_str()), 0);
        } else {
            Touch(fixed);
        }
        if (c.theirs) {
            ASSERT_EQ(::lchown(fixed.c_str(), NobodyUid(), NobodyUid()), 0);
        }
        struct stat before {};
        ASSERT_EQ(::lstat(fixed.c_str(), &before), 0);

        const std::string standIn = PrivateBaseFolder();
        EXPECT_EQ(standIn.rfind(fixed + "-", 0), 0u) << standIn;
        EXPECT_EQ(standIn.size(), fixed.size() + 7) << standIn;
        struct stat st {};
        ASSERT_EQ(::lstat(standIn.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_FALSE(CheckTempFolder(""));
        EXPECT_FALSE(CheckTempFolder(fixed));
        const std::string folder = GetWorkFolder("");
        EXPECT_EQ(folder, standIn + "/QuendaPSTVoVevuTmpv17/run-" + std::to_string(::getpid()) + "/");
        // The fixed name and the stand-in's both mean the user's own folder.
        EXPECT_EQ(GetWorkFolder(fixed + "/"), folder);
        EXPECT_EQ(GetWorkFolder(standIn), folder);
        EXPECT_EQ(PrivateBaseFolder(), standIn);  // one for the life of the process
        ReleaseAllWorkFolders();
        EXPECT_FALSE(Exists(standIn));
        // What has the name is as it was, and nothing went through it.
        struct stat after {};
        ASSERT_EQ(::lstat(fixed.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_TRUE(std::filesystem::is_empty(target));
        if (c.taken == Taken::kFolder) {
            EXPECT_TRUE(std::filesystem::is_empty(fixed));
        }

        // pstdump's scan works as well, and leaves only what was there.
        std::string out;
        EXPECT_EQ(pstdumpTree(tmp, "", out), 0) << out;
        EXPECT_NE(out.find(" Folder 1 (1)"), std::string::npos) << out;
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(tmp)) left.push_back(e.path().string());
        EXPECT_EQ(left, std::vector<std::string>{fixed});
    }
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const std::string chosen = test::TempDir();
    ASSERT_EQ(::chown(chosen.c_str(), NobodyUid(), NobodyUid()), 0);
    std::string out;
    EXPECT_EQ(pstdumpTree(test::TempDir(), "--temp '" + chosen + "'", out), 1);
    EXPECT_EQ(out, "pstdump: " + Utf16ToUtf8(TempFolderOfOtherUserText(Utf8ToUtf16(chosen))) + "\n");
}

TEST(WorkFolder, NothingIsMadeInAFolderOtherUsersMayChange) {
    for (mode_t mode : {0777, 0770, 01777}) {
        SCOPED_TRACE(testing::Message() << std::oct << mode);
        const bool open = (mode & S_ISVTX) == 0;
        const std::string base = test::TempDir();
        ASSERT_EQ(::chmod(base.c_str(), mode), 0);
        EXPECT_EQ(OpenToOthers(base), open);
        App chosen(base);
        EXPECT_EQ(chosen.GetTempFolder().empty(), open);
        chosen.CleanTempFolder();

        EnvGuard tmpdir("TMPDIR", base.c_str());
        EXPECT_EQ(PrivateBaseFolder().empty(), open);
        App defaults("");
        EXPECT_EQ(defaults.GetTempFolder().empty(), open);
        EXPECT_EQ(Exists(PrivateBasePath()), !open);
        EXPECT_EQ(Exists(base + "/QuendaPSTVoVevuTmpv17"), false);
    }
    EXPECT_FALSE(OpenToOthers(test::TempDir() + "/missing"));
}

TEST(WorkFolder, ALinkOrAFileInPlaceOfTheFolderIsRefused) {
    const std::string target = test::TempDir();
    const std::string linkBase = test::TempDir();
    ASSERT_EQ(::symlink(target.c_str(), (linkBase + "/QuendaPSTVoVevuTmpv17").c_str()), 0);
    App viaLink(linkBase);
    EXPECT_EQ(viaLink.GetTempFolder(), "");
    const std::string danglingBase = test::TempDir();
    ASSERT_EQ(::symlink((target + "/missing").c_str(), (danglingBase + "/QuendaPSTVoVevuTmpv17").c_str()), 0);
    App viaDangling(danglingBase);
    EXPECT_EQ(viaDangling.GetTempFolder(), "");
    EXPECT_FALSE(Exists(target + "/missing"));
    const std::string fileBase = test::TempDir();
    Touch(fileBase + "/QuendaPSTVoVevuTmpv17");
    App viaFile(fileBase);
    EXPECT_EQ(viaFile.GetTempFolder(), "");
}

// A process folder as a run leaves it in the shared folder: its work file,
// and its lock file when withLock.
std::string MakeRunFolder(const std::string& shared, const std::string& name, bool withLock) {
    const std::string path = shared + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    Touch(path + "/stdTmp.txt");
    if (withLock) Touch(path + "/.lock", "");
    return path;
}

TEST(WorkFolder, ASecondInstanceRemovesOnlyFoldersOfEndedProcesses) {
    const std::string base = test::TempDir();
    const std::string shared = base + "/QuendaPSTVoVevuTmpv17";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    auto makeFolder = [&](const std::string& name, bool withLock) { return MakeRunFolder(shared, name, withLock); };
    const std::string ended = makeFolder("run-999991", true);      // its lock is free
    const std::string live = makeFolder("run-999992", true);       // its lock is held
    const std::string oldBare = makeFolder("run-999993", false);   // no lock, left long ago
    const std::string newBare = makeFolder("run-999994", false);   // no lock, being set up now
    const std::string other = makeFolder("notes", false);          // not a process folder
    // A lock on its own open file counts as another process's lock.
    int liveFd = ::open((live + "/.lock").c_str(), O_RDWR);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX | LOCK_NB), 0);
    struct timeval old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes(oldBare.c_str(), old), 0);

    App app(base);
    const std::string mine = app.GetTempFolder();
    app.CleanTempFolder();
    EXPECT_FALSE(Exists(ended));
    EXPECT_FALSE(Exists(oldBare));
    EXPECT_FALSE(Exists(mine));
    EXPECT_TRUE(Exists(live + "/stdTmp.txt"));
    EXPECT_TRUE(Exists(newBare + "/stdTmp.txt"));
    EXPECT_TRUE(Exists(other));

    // Our own live folder is never taken for a stale one by another instance.
    const std::string again = app.GetTempFolder();
    EXPECT_EQ(CleanStaleWorkFolders(base), 0);
    EXPECT_TRUE(Exists(again + ".lock"));
    int probe = ::open((again + ".lock").c_str(), O_RDWR);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);

    ::close(liveFd);  // that process ends: its folder goes at the next start
    EXPECT_EQ(CleanStaleWorkFolders(base), 1);
    EXPECT_FALSE(Exists(live));
}

TEST(WorkFolder, AFolderRemovedBehindOurBackIsMadeAgain) {
    const std::string base = test::TempDir();
    App app(base);
    const std::string folder = app.GetTempFolder();
    ASSERT_FALSE(folder.empty());
    RemoveWorkFolder(folder);
    EXPECT_FALSE(Exists(folder));
    EXPECT_EQ(app.GetTempFolder(), folder);
    EXPECT_TRUE(Exists(folder + ".lock"));
}

// Instances sharing one base: each empties and removes its own folder and
// then the shared folder once it is empty, while the others make theirs in
// it. Every one of them must get a usable folder every time.
TEST(WorkFolder, MakingAFolderSurvivesTheSharedFolderBeingRemovedMeanwhile) {
    const std::string base = test::TempDir();
    constexpr int kProcesses = 8;
    constexpr int kRounds = 400;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int round = 0; round < kRounds; ++round) {
                const std::string folder = GetWorkFolder(base);
                int fd = folder.empty() ? -1 : ::open((folder + "stdTmp.txt").c_str(),
                                                      O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0)
                    ++failures;
                else
                    ::close(fd);
                ReleaseWorkFolder(base);
            }
            ::_exit(failures > 100 ? 100 : failures);
        }
        children.push_back(pid);
    }
    int failures = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        failures += WEXITSTATUS(status);
    }
    EXPECT_EQ(failures, 0) << "of " << kProcesses * kRounds << " folders";
    EXPECT_FALSE(Exists(base + "/QuendaPSTVoVevuTmpv17"));  // the last one out removed it
}

std::string ReadThrough(const std::string& path) {
    const int fd = OpenWorkFile(path, O_RDONLY, 0);
    if (fd < 0) return "<none>";
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n < 0 ? "<error>" : std::string(buffer, static_cast<std::size_t>(n));
}

// The chosen folder is reached through a link of ours that is then pointed
// at a copy of the work folder's layout: every later step (stat, read,
// emptying the preview folder, removing a file, the folder and the shared
// folder) still works on the folder that was opened and checked, and the
// copy is left as it was.
TEST(WorkFolder, BelowTheCheckedFolderNothingIsReachedByPath) {
    const std::string real = test::TempDir();
    const std::string decoy = test::TempDir();
    const std::string link = test::TempDir() + "/chosen";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    const std::string folder = GetWorkFolder(link);
    ASSERT_EQ(folder, link + "/QuendaPSTVoVevuTmpv17/run-" + std::to_string(::getpid()) + "/");
    const std::string inReal = real + folder.substr(link.size());
    const std::string inDecoy = decoy + folder.substr(link.size());
    ASSERT_TRUE(MakeWorkSubFolder(folder + "preview"));
    for (const char* name : {"preview/Tmp1.mht", "Nested-a"}) {
        const int fd = OpenWorkFile(folder + name, O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "real", 4), 4);
        ::close(fd);
    }
    std::filesystem::create_directories(inDecoy + "preview");
    Touch(inDecoy + "preview/Tmp1.mht", "decoy");
    Touch(inDecoy + "Nested-a", "decoy");
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(decoy.c_str(), link.c_str()), 0);

    struct stat st {};
    ASSERT_TRUE(StatWorkFile(folder + "Nested-a", st));
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(ReadThrough(folder + "Nested-a"), "real");
    EmptyWorkFolder(folder + "preview/");
    EXPECT_FALSE(Exists(inReal + "preview/Tmp1.mht"));
    EXPECT_TRUE(RemoveWorkFile(folder + "Nested-a"));
    EXPECT_FALSE(Exists(inReal + "Nested-a"));
    ReleaseWorkFolder(link);
    EXPECT_FALSE(Exists(inReal));
    EXPECT_EQ(ReadThrough(inDecoy + "preview/Tmp1.mht"), "decoy");
    EXPECT_EQ(ReadThrough(inDecoy + "Nested-a"), "decoy");
}

// Each reader holds the work folder of its temporary folder; when the last
// one goes, the folder, the shared folder and every descriptor go with it.
TEST(WorkFolder, TheLastReaderOfAFolderGivesItBackWithItsDescriptors) {
    auto openFiles = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const std::size_t before = openFiles();
    std::vector<std::string> bases;
    for (int i = 0; i < 300; ++i) {
        const std::string base = test::TempDir();
        bases.push_back(base);
        WorkFolderHold first, second;
        first.Hold(base);
        second.Hold(base + "/");  // the same folder spelt with a separator
        ASSERT_FALSE(GetWorkFolder(base).empty());
        first.Release();
        EXPECT_TRUE(Exists(base + "/QuendaPSTVoVevuTmpv17")) << "one reader still holds it";
    }
    EXPECT_EQ(openFiles(), before);
    for (const std::string& base : bases) EXPECT_FALSE(Exists(base + "/QuendaPSTVoVevuTmpv17")) << base;

    // A reader moved to another folder lets go of the first one.
    const std::string a = test::TempDir(), b = test::TempDir();
    WorkFolderHold hold;
    hold.Hold(a);
    ASSERT_FALSE(GetWorkFolder(a).empty());
    hold.Hold(b);
    EXPECT_FALSE(Exists(a + "/QuendaPSTVoVevuTmpv17"));
}

// A shared folder made only to check the temporary folder (a Deep scan makes
// no process folder) is removed at exit, so another user can use the same
// temporary folder afterwards; one that holds another process's folder stays.
TEST(WorkFolder, NothingIsLeftBehindAtExit) {
    const std::string checked = test::TempDir();
    const std::string used = test::TempDir();
    const std::string busy = test::TempDir();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        bool ok = !CheckTempFolder(checked) && !GetWorkFolder(used).empty() && !CheckTempFolder(busy);
        ok = ok && ::mkdir((busy + "/QuendaPSTVoVevuTmpv17/run-1").c_str(), 0700) == 0;
        ReleaseAllWorkFolders();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(Exists(checked + "/QuendaPSTVoVevuTmpv17"));
    EXPECT_FALSE(Exists(used + "/QuendaPSTVoVevuTmpv17"));
    EXPECT_TRUE(Exists(busy + "/QuendaPSTVoVevuTmpv17/run-1"));
}

// Every pstdump command, as a scan of the program does, removes the folders
// that ended runs of the user left in its temporary folder, and only those:
// a folder whose lock is held, one without a lock made less than a minute
// ago, another user's and one that is no process folder stay.
TEST(WorkFolder, EveryPstdumpCommandRemovesTheFoldersOfEndedRuns) {
    const std::string pst = test::TempDir() + "/store.pst";
    ASSERT_EQ(test::RunCommand(std::string(QT_PSTGEN_PATH) + " '" + pst + "' --messages 3 > /dev/null"), 0);
    for (const char* command : {"tree", "list", "header", "nodes"}) {
        SCOPED_TRACE(command);
        const std::string base = test::TempDir();
        const std::string shared = base + "/QuendaPSTVoVevuTmpv17";
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        auto makeFolder = [&](const std::string& name, bool withLock) {
            return MakeRunFolder(shared, name, withLock);
        };
        const std::string ended = makeFolder("run-999991", true);
        const std::string live = makeFolder("run-999992", true);
        const std::string oldBare = makeFolder("run-999993", false);
        const std::string newBare = makeFolder("run-999994", false);
        const std::string theirs = makeFolder("run-999995", true);
        const std::string other = makeFolder("notes", false);
        const int liveFd = ::open((live + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(liveFd, 0);
        ASSERT_EQ(::flock(liveFd, LOCK_EX | LOCK_NB), 0);
        struct timeval old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimes(oldBare.c_str(), old), 0);
        if (::getuid() == 0) {
            ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        }

        std::string out;
        EXPECT_EQ(test::RunCommand(std::string(QT_PSTDUMP_PATH) + " " + command + " '" + pst + "' --temp '" + base +
                                       "' 2>&1",
                                   &out),
                  0)
            << out;
        EXPECT_FALSE(Exists(ended));
        EXPECT_FALSE(Exists(oldBare));
        EXPECT_TRUE(Exists(live + "/stdTmp.txt"));
        EXPECT_TRUE(Exists(newBare + "/stdTmp.txt"));
        EXPECT_TRUE(Exists(other));
        // The dump's own folder went with it.
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(shared)) left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        std::vector<std::string> kept{"notes", "run-999992", "run-999994"};
        if (::getuid() == 0) kept.push_back("run-999995");  // another user's: not ours to remove
        EXPECT_EQ(left, kept);
        ::close(liveFd);
    }
}

// A child process that stands in for the user's own folder (its fixed name
// taken) with a work folder in it, says where, and waits until it is killed.
class StandInUser {
public:
    StandInUser() {
        int up[2];
        if (::pipe2(up, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(up[0]);
            const std::string folder = GetWorkFolder("");
            if (!folder.empty()) Touch(folder + "stdTmp.txt");
            const std::string line = PrivateBaseFolder() + "\n";
            const ssize_t ignored = ::write(up[1], line.data(), line.size());
            (void)ignored;
            while (true) ::pause();
        }
        ::close(up[1]);
        char c = 0;
        pollfd p{up[0], POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(test::kHangBound.count())) == 1 && ::read(up[0], &c, 1) == 1 &&
               c != '\n')
            m_standIn += c;
        ::close(up[0]);
    }
    ~StandInUser() { Kill(); }
    StandInUser(const StandInUser&) = delete;
    StandInUser& operator=(const StandInUser&) = delete;

    const std::string& standIn() const { return m_standIn; }
    // kill -9, and waits for the process to end.
    void Kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::string m_standIn;
};

// A stand-in whose process was killed is removed by the user's next run, as
// is one whose lock is free and an empty one left long ago, and one left by
// a run killed while it made its lock (".lock.new" alone, or with a work
// folder holding only an empty process folder). Only what is shown to be a
// stand-in of an ended run goes: one whose lock is held (by another process,
// or another open of the lock, also of the lock being made), one that holds
// a live process folder, this run's own, a link named like one, an empty one
// or one with its lock being made made just now and another user's stay,
// and so does a folder without a lock that holds anything else, however
// old: it may be the user's own, named alike.
TEST(WorkFolder, AStandInOfAKilledProcessIsRemovedByTheNextRun) {
    const std::string tmp = test::TempDir();
    ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
    EnvGuard tmpdir("TMPDIR", tmp.c_str());
    const std::string fixed = PrivateBasePath();
    Touch(fixed);  // the fixed name taken
    StandInUser killed, live;
    ASSERT_EQ(killed.standIn().rfind(fixed + "-", 0), 0u) << killed.standIn();
    ASSERT_EQ(live.standIn().rfind(fixed + "-", 0), 0u) << live.standIn();
    ASSERT_TRUE(Exists(killed.standIn() + "/QuendaPSTVoVevuTmpv17"));
    killed.Kill();

    const std::string target = test::TempDir();
    Touch(target + "/.lock", "");
    ASSERT_EQ(::symlink(target.c_str(), (fixed + "-link00").c_str()), 0);
    auto makeFolder = [&](const std::string& suffix) {
        const std::string path = fixed + "-" + suffix;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        return path;
    };
    const std::time_t longAgo = std::time(nullptr) - 3600;
    const struct timeval times[2] = {{longAgo, 0}, {longAgo, 0}};
    const std::string fresh = makeFolder("fresh0");
    const std::string freshBeingMade = makeFolder("fresh1");
    Touch(freshBeingMade + "/.lock.new", "");
    // Left by runs killed between making their lock and giving it its name.
    const std::string beingMade = makeFolder("lockn0");
    Touch(beingMade + "/.lock.new", "");
    const std::string beingMadeWithWork = makeFolder("lockn1");
    Touch(beingMadeWithWork + "/.lock.new", "");
    const std::string emptyRun = beingMadeWithWork + "/QuendaPSTVoVevuTmpv17/run-999992";
    ASSERT_EQ(::mkdir((beingMadeWithWork + "/QuendaPSTVoVevuTmpv17").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(emptyRun.c_str(), 0700), 0);
    ASSERT_EQ(::utimes(emptyRun.c_str(), times), 0);
    ASSERT_EQ(::utimes((beingMadeWithWork + "/QuendaPSTVoVevuTmpv17").c_str(), times), 0);
    const std::string beingMadeHeld = makeFolder("lockn2");
    Touch(beingMadeHeld + "/.lock.new", "");
    const int heldNewFd = ::open((beingMadeHeld + "/.lock.new").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(heldNewFd, 0);
    ASSERT_EQ(::flock(heldNewFd, LOCK_EX | LOCK_NB), 0);
    const std::string beingMadeFull = makeFolder("lockn3");
    Touch(beingMadeFull + "/.lock.new", "");
    Touch(beingMadeFull + "/mail.pst");
    const std::string emptyOld = makeFolder("empty0");
    const std::string backup = makeFolder("backup");
    Touch(backup + "/mail.pst");
    MakeRunFolder(backup, "QuendaPSTVoVevuTmpv17", false);  // even one laid out as a work folder
    const std::string freeLock = makeFolder("free00");
    Touch(freeLock + "/.lock", "");
    MakeRunFolder(freeLock, "QuendaPSTVoVevuTmpv17", false);
    const std::string heldLock = makeFolder("held00");
    Touch(heldLock + "/.lock", "");
    Touch(heldLock + "/stdTmp.txt");
    const int heldFd = ::open((heldLock + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(heldFd, 0);
    ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0);
    // Free itself, but chosen as the temporary folder of a run that lives.
    const std::string usedAsBase = makeFolder("inuse0");
    Touch(usedAsBase + "/.lock", "");
    ASSERT_EQ(::mkdir((usedAsBase + "/QuendaPSTVoVevuTmpv17").c_str(), 0700), 0);
    const std::string liveRun = MakeRunFolder(usedAsBase + "/QuendaPSTVoVevuTmpv17", "run-999991", true);
    const int liveRunFd = ::open((liveRun + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(liveRunFd, 0);
    ASSERT_EQ(::flock(liveRunFd, LOCK_EX | LOCK_NB), 0);
    for (const std::string& folder :
         {emptyOld, backup, freeLock, heldLock, usedAsBase, beingMade, beingMadeWithWork, beingMadeHeld, beingMadeFull})
        ASSERT_EQ(::utimes(folder.c_str(), times), 0);
    const std::string theirs = fixed + "-their0";
    if (::getuid() == 0) {
        ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(::chown(theirs.c_str(), NobodyUid(), NobodyUid()), 0);
        ASSERT_EQ(::utimes(theirs.c_str(), times), 0);
    }

    const std::string own = PrivateBaseFolder();  // the next run's own
    ASSERT_EQ(own.rfind(fixed + "-", 0), 0u) << own;
    EXPECT_EQ(CleanStaleWorkFolders(""), 5);
    EXPECT_FALSE(Exists(killed.standIn()));
    EXPECT_FALSE(Exists(emptyOld));
    EXPECT_FALSE(Exists(freeLock));
    EXPECT_FALSE(Exists(beingMade));
    EXPECT_FALSE(Exists(beingMadeWithWork));
    EXPECT_TRUE(Exists(beingMadeHeld + "/.lock.new"));
    EXPECT_TRUE(Exists(beingMadeFull + "/.lock.new"));
    EXPECT_TRUE(Exists(beingMadeFull + "/mail.pst"));
    EXPECT_TRUE(Exists(freshBeingMade + "/.lock.new"));
    EXPECT_TRUE(Exists(live.standIn() + "/QuendaPSTVoVevuTmpv17"));
    EXPECT_TRUE(Exists(heldLock + "/stdTmp.txt"));
    EXPECT_TRUE(Exists(liveRun + "/stdTmp.txt"));
    EXPECT_TRUE(Exists(backup + "/mail.pst"));
    EXPECT_TRUE(Exists(backup + "/QuendaPSTVoVevuTmpv17/stdTmp.txt"));
    EXPECT_TRUE(Exists(own));
    EXPECT_TRUE(Exists(fresh));
    EXPECT_TRUE(Exists(target + "/.lock"));
    EXPECT_EQ(Exists(theirs), ::getuid() == 0);

    live.Kill();
    EXPECT_EQ(CleanStaleWorkFolders(own), 1);  // the stand-in's path means the user's own folder too
    EXPECT_FALSE(Exists(live.standIn()));
    EXPECT_TRUE(Exists(own));
    // Their locks given back, those runs have ended too.
    ::close(heldFd);
    ::close(liveRunFd);
    ::close(heldNewFd);
    EXPECT_EQ(CleanStaleWorkFolders(""), 3);
    EXPECT_FALSE(Exists(heldLock));
    EXPECT_FALSE(Exists(usedAsBase));
    EXPECT_FALSE(Exists(beingMadeHeld));
    EXPECT_TRUE(Exists(beingMadeFull + "/mail.pst"));
    EXPECT_TRUE(Exists(backup + "/mail.pst"));
    ReleaseAllWorkFolders();
    EXPECT_FALSE(Exists(own));
    ::rmdir(fresh.c_str());
    std::filesystem::remove_all(freshBeingMade);
    std::filesystem::remove_all(beingMadeFull);
    ::unlink((fixed + "-link00").c_str());
    ::rmdir(theirs.c_str());
}

// A stand-in its maker could not read (made under a umask without the
// owner's read bit) is judged as a readable one: an empty one left long ago
// goes, and so does one holding only the lock being made, itself made under
// a umask that took every right; one as unreadable that holds something
// else stays, with its mode. Run as nobody (root reads any folder), in a
// folder of nobody's in /tmp that nobody can reach.
TEST(WorkFolder, AStandInThatCannotBeReadIsJudgedAsOneThatCan) {
    std::string tmp = "/tmp/qt-work-folder-XXXXXX";
    ASSERT_NE(::mkdtemp(tmp.data()), nullptr);
    const uid_t uid = ::getuid() == 0 ? NobodyUid() : ::getuid();
    ASSERT_EQ(::chown(tmp.c_str(), uid, static_cast<gid_t>(-1)), 0);
    const std::string stem = tmp + "/quenda-tessaloom-" + std::to_string(uid);
    const std::string empty = stem + "-empty0", full = stem + "-full00", beingMade = stem + "-lockn0";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(100);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        const struct timeval old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        for (const std::string& folder : {empty, full, beingMade})
            if (::mkdir(folder.c_str(), 0700) != 0) ::_exit(101);
        Touch(full + "/mail.pst");
        Touch(beingMade + "/.lock.new", "");
        if (::chmod((beingMade + "/.lock.new").c_str(), 0) != 0) ::_exit(102);
        for (const std::string& folder : {empty, full, beingMade})
            if (::chmod(folder.c_str(), 0300) != 0 || ::utimes(folder.c_str(), old) != 0) ::_exit(102);
        ::_exit(CleanStaleWorkFolders(""));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_FALSE(Exists(empty));
    EXPECT_FALSE(Exists(beingMade));
    EXPECT_TRUE(Exists(full + "/mail.pst"));
    EXPECT_EQ(Mode(full), 0300u);
    std::error_code ignored;
    std::filesystem::remove_all(tmp, ignored);
}

// A fresh folder in /tmp (a path every user may reach, as a temporary
// folder must be) of the user uid, removed with all it holds when it goes,
// also what its user could not read.
class FolderInTmp {
public:
    explicit FolderInTmp(uid_t uid, mode_t mode = 0700) : m_path("/tmp/qt-work-folder-XXXXXX") {
        EXPECT_NE(::mkdtemp(m_path.data()), nullptr);
        EXPECT_EQ(::chown(m_path.c_str(), uid, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(::chmod(m_path.c_str(), mode), 0);
    }
    ~FolderInTmp() { test::RunCommand("chmod -R u+rwx '" + m_path + "' 2>/dev/null; rm -rf '" + m_path + "'"); }
    FolderInTmp(const FolderInTmp&) = delete;
    FolderInTmp& operator=(const FolderInTmp&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Runs body in a child process as the user uid (when that is not ours: as
// root) under the umask, and gives back what it returns.
std::string AsUserUnderUmask(uid_t uid, mode_t mask, const std::function<std::string()>& body) {
    return test::RunInChild([&]() -> std::string {
        if (uid != ::getuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            return "cannot become user " + std::to_string(uid);
        ::umask(mask);
        return body();
    });
}

// What the folder holds, "name mode" a line, sub-folders as "sub/name",
// sorted.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", Mode(e.path().string()));
        lines.push_back(std::filesystem::relative(e.path(), folder).string() + " " + mode);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The users to run as: ourselves, and as root nobody too (root's rights
// open a folder whatever its mode, so only another user meets the umask).
std::vector<uid_t> UsersToRunAs() {
    std::vector<uid_t> users{::getuid()};
    if (::getuid() == 0) users.push_back(NobodyUid());
    return users;
}

// Under a umask that takes the owner's own read right (or all of them) a
// run works: its folders and files are 0700 and 0600, a work file written
// is read back, and pstdump scans. It also removes what runs of the user
// left there before, unreadable as they are: the shared folder, itself
// unreadable, full of process folders made under that umask without a
// lock, one holding an unreadable folder with a file. Afterwards only the
// user's own folder is left, empty.
TEST(WorkFolder, UnderAUmaskWithoutTheOwnersRightsARunWorksAndLeavesNothing) {
    FolderInTmp input(::getuid(), 0755);
    const std::string pst = input.path() + "/store.pst";
    ASSERT_EQ(test::RunCommand(std::string(QT_PSTGEN_PATH) + " '" + pst + "' --messages 3 > /dev/null"), 0);
    ASSERT_EQ(::chmod(pst.c_str(), 0644), 0);
    for (const mode_t mask : {0477u, 0700u, 0777u}) {
        for (const uid_t uid : UsersToRunAs()) {
            SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << std::dec << ", user " << uid);
            FolderInTmp tmp(uid);
            const std::string base = tmp.path() + "/quenda-tessaloom-" + std::to_string(uid);
            const std::string result = AsUserUnderUmask(uid, 022, [&]() -> std::string {
                ::setenv("TMPDIR", tmp.path().c_str(), 1);
                // What runs under that umask left before it could be used.
                const std::string shared = base + "/QuendaPSTVoVevuTmpv17";
                std::vector<std::string> left{shared};
                if (::mkdir(base.c_str(), 0700) != 0 || ::mkdir(shared.c_str(), 0700) != 0) return "not set up";
                for (int n = 1; n < 100; ++n) left.push_back(shared + "/run-999999-" + std::to_string(n));
                left.push_back(shared + "/run-999999-1/sub");
                for (std::size_t i = 1; i < left.size(); ++i)
                    if (::mkdir(left[i].c_str(), 0700) != 0) return "not set up";
                Touch(shared + "/run-999999-1/sub/stdTmp.txt");
                const struct timeval old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
                for (auto it = left.rbegin(); it != left.rend(); ++it)
                    if (::utimes(it->c_str(), old) != 0 || ::chmod(it->c_str(), 0700 & ~mask) != 0)
                        return "not set up";
                ::umask(mask);

                std::string out;
                if (test::RunCommand(std::string(QT_PSTDUMP_PATH) + " tree '" + pst + "' 2>&1", &out) != 0 ||
                    out.find(" Folder 1 (1)") == std::string::npos)
                    return "pstdump: " + out;
                const std::string folder = GetWorkFolder("");
                if (folder.empty()) return "no work folder";
                std::string why;
                const int fd = OpenWorkFile(folder + "page.html", O_WRONLY | O_CREAT | O_TRUNC, 0666);
                if (fd < 0 || ::write(fd, "abc", 3) != 3) why += " not written;";
                if (fd >= 0) ::close(fd);
                char back[4] = {};
                const int again = OpenWorkFile(folder + "page.html", O_RDONLY, 0);
                if (again < 0 || ::read(again, back, sizeof back) != 3 || std::string(back) != "abc")
                    why += " not read back;";
                if (again >= 0) ::close(again);
                if (!MakeWorkSubFolder(folder + "sub") || MakeUniqueFile(folder + "sub", "Tmp", ".eml").empty())
                    why += " no sub-folder or file in it;";
                const std::string listing = "folder " + std::to_string(Mode(folder)) + ", file " +
                                            std::to_string(Mode(folder + "page.html")) + ", sub " +
                                            std::to_string(Mode(folder + "sub"));
                if (listing != "folder 448, file 384, sub 448") why += " " + listing + ";";  // 0700, 0600
                ReleaseWorkFolder("");
                return why;
            });
            EXPECT_EQ(result, "");
            EXPECT_EQ(Listing(tmp.path()), std::vector<std::string>{"quenda-tessaloom-" + std::to_string(uid) + " 700"});
        }
    }
}

// A run that cannot make its folders (a temporary folder on a file system
// with room for one, two or three entries, under a umask that takes every
// right) says why and removes what it made: the process folder whose lock
// could not be made, the shared folder at its end. Needs root to mount
// the file system; run as nobody.
TEST(WorkFolder, ARunThatCannotMakeItsFolderSaysWhyAndRemovesWhatItMade) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
    const uid_t uid = NobodyUid();
    for (int room = 1; room <= 3; ++room) {
        SCOPED_TRACE(testing::Message() << "room for " << room << " entries");
        FolderInTmp tmp(uid);
        const std::string options = "size=64k,mode=0700,uid=" + std::to_string(uid) +
                                    ",nr_inodes=" + std::to_string(room + 1);  // the root takes one
        if (::mount("tmpfs", tmp.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
        const std::string result = AsUserUnderUmask(uid, 0777, [&]() -> std::string {
            TempFolderFault fault;
            const std::string folder = GetWorkFolder(tmp.path(), &fault);
            const std::string text = folder.empty() ? TempFolderFaultText(fault) : "made";
            ReleaseWorkFolder(tmp.path());
            return text;
        });
        if (room < 3) {
            // The process folder is named, with the reason.
            const std::string named = "unable to create work folder \"" + tmp.path() + "/QuendaPSTVoVevuTmpv17/run-";
            const std::string why = std::string("\": ") + std::strerror(ENOSPC);
            EXPECT_EQ(result.rfind(named, 0), 0u) << result;
            EXPECT_TRUE(result.size() > why.size() && result.compare(result.size() - why.size(), why.size(), why) == 0)
                << result;
        } else {
            EXPECT_EQ(result, "made");
        }
        EXPECT_EQ(Listing(tmp.path()), std::vector<std::string>{});
        ::umount2(tmp.path().c_str(), MNT_DETACH);
    }
}

TEST(AppCore, MakeSafeFileNameReplacesEveryReservedCharacter) {
    const std::u16string name = u"a/b:c*d?e<f>g|h\"i\\j\nk\rl\tm";
    const std::u16string safe = CQuillmendAppCore::MakeSafeFileName(name);
    EXPECT_EQ(safe, u"a b c d e f g h i j k l m");
    EXPECT_EQ(safe.size(), name.size());
    EXPECT_EQ(CQuillmendAppCore::MakeSafeFileName(u"Réunion – été.msg"), u"Réunion – été.msg");
}

}  // namespace
}  // namespace qt

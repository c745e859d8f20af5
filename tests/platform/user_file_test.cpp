#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "platform/user_file.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
    return out;
}

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct stat StatOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Runs `write` in a child process as nobody (nogroup, umask 022) and gives
// back what it returned.
std::string AsNobody(const std::function<std::string()>& write) {
    return test::RunInChild([&]() -> std::string {
        ::umask(022);
        if (::setgroups(0, nullptr) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0) return write();
        return "cannot become nobody";
    });
}

// A folder of root's (0755) that nobody can reach: the test's own temporary
// folders may lie below a folder private to root (as a test run's $TMPDIR
// is), so it is made in /tmp and removed with what it holds.
class FolderNobodyReaches {
public:
    FolderNobodyReaches() {
        std::string tmpl = "/tmp/qt-user-file-XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr && ::chmod(tmpl.c_str(), 0755) == 0) m_path = tmpl;
    }
    ~FolderNobodyReaches() {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    FolderNobodyReaches(const FolderNobodyReaches&) = delete;
    FolderNobodyReaches& operator=(const FolderNobodyReaches&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

TEST(UserFile, WritesAndReportsFailures) {
    const fs::path dir = test::TempDir();
    const std::string path = (dir / "out.html").string();
    EXPECT_EQ(WriteUserFile(path, Bytes{1, 2, 3}), "");
    EXPECT_EQ(fs::file_size(path), 3u);
    EXPECT_EQ(WriteUserFile((dir / "missing" / "x").string(), Bytes{1}),
              "cannot create the file: No such file or directory");
    EXPECT_EQ(WriteUserFile("", Bytes{1}), "no file name");
    EXPECT_EQ(WriteUserFile(dir.string() + "/", Bytes{1}), "cannot create the file: Is a directory");
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // A relative name is taken from the current folder.
    {
        const test::WorkingFolder inDir(dir.string());
        EXPECT_EQ(WriteUserFile("relative.txt", B("r")), "");
    }
    EXPECT_EQ(Text(dir / "relative.txt"), "r");
}

// What a name in the chosen folder is when the file is written there, and
// what is written where: a regular file is replaced (keeping its mode), a
// link of the user's own is followed, as the last name or a folder on the
// way (also through a relative link, a chain, or to a file not made yet),
// and what cannot be written leaves no new file in the folder.
TEST(UserFile, ReplacesAFileFollowsOwnLinksAndLeavesNothingWhenItFails) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> make;  // makes "out.txt" (and more) in dir
        const char* path;                              // what is written, relative to dir
        const char* written;                           // the file holding the bytes, "" when none
        std::set<std::string> names;                   // what dir holds afterwards
    };
    const Case cases[] = {
        {"new file", [](const fs::path&) {}, "out.txt", "out.txt", {"out.txt"}},
        {"regular file",
         [](const fs::path& d) {
             std::ofstream(d / "out.txt") << "old and longer";
             fs::permissions(d / "out.txt", fs::perms(0640));
         },
         "out.txt", "out.txt", {"out.txt"}},
        {"own link",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             std::ofstream(d / "sub" / "real.txt") << "old";
             fs::create_symlink(d / "sub" / "real.txt", d / "out.txt");
         },
         "out.txt", "sub/real.txt", {"out.txt", "sub"}},
        {"relative chain",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             std::ofstream(d / "sub" / "real.txt") << "old";
             fs::create_symlink("real.txt", d / "sub" / "step");
             fs::create_symlink("sub/step", d / "out.txt");
         },
         "out.txt", "sub/real.txt", {"out.txt", "sub"}},
        {"own folder link on the way",
         [](const fs::path& d) {
             fs::create_directories(d / "a" / "b");
             fs::create_symlink("a/b", d / "via");
         },
         "via/../b/out.txt", "a/b/out.txt", {"a", "via"}},
        {"link to a file not made yet", [](const fs::path& d) { fs::create_symlink("later.txt", d / "out.txt"); },
         "out.txt", "later.txt", {"later.txt", "out.txt"}},
        {"folder", [](const fs::path& d) { fs::create_directory(d / "out.txt"); }, "out.txt", "", {"out.txt"}},
        {"link loop", [](const fs::path& d) { fs::create_symlink("out.txt", d / "out.txt"); }, "out.txt", "",
         {"out.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test::TempDir();
        c.make(dir);
        const std::string error = WriteUserFile((dir / c.path).string(), B("new"));
        if (*c.written) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(Text(dir / c.written), "new");
        } else {
            EXPECT_NE(error, "");
        }
        EXPECT_EQ(Names(dir), c.names);
    }
}

// The new file is 0600 from the moment it is made, whatever the old file's
// mode; once complete it has the old file's mode and group (a setgid
// folder's group does not take its place).
TEST(UserFile, IsPrivateWhileWrittenAndKeepsTheReplacedFilesModeAndGroup) {
    const bool root = ::getuid() == 0;
    struct Case {
        const char* name;
        mode_t folderMode;
        gid_t folderGroup, fileGroup;
        mode_t fileMode;
    };
    const Case cases[] = {
        {"private file", 0755, 0, 0, 0600},
        {"readable file", 0755, 0, 0, 0644},
        {"group's file", 0755, 0, kNogroup, 0640},
        {"own group in a setgid folder", 02770, kNogroup, 0, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!root && (c.folderGroup || c.fileGroup)) continue;  // giving a group needs root
        const fs::path dir = test::TempDir();
        const fs::path file = dir / "log.txt";
        std::ofstream(file) << "old";
        if (root) {
            ASSERT_EQ(::chown(dir.c_str(), 0, c.folderGroup), 0);
            ASSERT_EQ(::chown(file.c_str(), 0, c.fileGroup), 0);
        }
        ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        UserFileWrite write;
        ASSERT_TRUE(write.Open(file.string())) << write.Error();
        struct stat made {};
        ASSERT_EQ(::fstat(write.Fd(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0600u);
        EXPECT_EQ(Text(file), "old");
        ASSERT_TRUE(write.Write(B("new")));
        ASSERT_TRUE(write.Commit()) << write.Error();
        const struct stat after = StatOf(file);
        EXPECT_EQ(after.st_mode & 07777, c.fileMode);
        if (root) {
            EXPECT_EQ(after.st_gid, c.fileGroup);
        }
        EXPECT_EQ(Text(file), "new");
        EXPECT_EQ(Names(dir), std::set<std::string>{"log.txt"});
    }
    // A new name too; complete, it has the usual mode of a new file.
    const fs::path fresh = test::TempDir() + "/new.txt";
    UserFileWrite write;
    ASSERT_TRUE(write.Open(fresh.string())) << write.Error();
    struct stat made {};
    ASSERT_EQ(::fstat(write.Fd(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    ASSERT_TRUE(write.Commit()) << write.Error();
    const std::optional<mode_t> mask = test::CurrentUmask();
    ASSERT_TRUE(mask);
    EXPECT_EQ(StatOf(fresh).st_mode & 07777, 0666u & ~*mask);
}

// In a folder a group shares (root's, 1770: the kernel's protection of links
// in sticky folders does not apply), another user's link is not followed,
// whether it is the last name or a folder on the way (also one swapped in for
// a folder after the name was chosen): its target keeps its bytes, the
// refusal names the file, and nothing new is left anywhere. A link of
// root's (as the system's are) is followed.
TEST(UserFile, RefusesALinkOfAnotherUserAnywhereOnThePath) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    const fs::path home = test::TempDir();
    const fs::path victim = home / "victim.txt";
    const fs::path shared = test::TempDir();
    ASSERT_EQ(::chmod(shared.c_str(), 01770), 0);
    fs::create_directory(shared / "work");
    ASSERT_EQ(::chown((shared / "work").c_str(), kNobody, kNogroup), 0);
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string path;  // what is written
        std::string link;  // the link that is refused
    };
    const Case cases[] = {
        {"last name", [&] { fs::create_symlink(victim, shared / "a.txt"); }, (shared / "a.txt").string(),
         (shared / "a.txt").string()},
        {"folder on the way", [&] { fs::create_symlink(home, shared / "dir"); },
         (shared / "dir" / "victim.txt").string(), (shared / "dir").string()},
        {"folder swapped for a link",
         [&] {
             fs::rename(shared / "work", shared / "gone");
             fs::create_symlink(home, shared / "work");
         },
         (shared / "work" / "victim.txt").string(), (shared / "work").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(victim) << "the user's own file";
        c.make();
        const std::set<std::string> before = Names(shared);
        ASSERT_EQ(::lchown(c.link.c_str(), kNobody, kNogroup), 0);
        bool refused = false;
        EXPECT_EQ(WriteUserFile(c.path, B("x"), &refused), LinkOfOtherUserText(c.path));
        EXPECT_TRUE(refused);
        EXPECT_EQ(Text(victim), "the user's own file");
        EXPECT_EQ(Names(home), std::set<std::string>{"victim.txt"});
        EXPECT_EQ(Names(shared), before);

        // Root's link is followed.
        ASSERT_EQ(::lchown(c.link.c_str(), 0, 0), 0);
        EXPECT_EQ(WriteUserFile(c.path, B("x"), &refused), "");
        EXPECT_FALSE(refused);
        EXPECT_EQ(Text(victim), "x");
    }
    EXPECT_NE(LinkOfOtherUserText("/s/a.txt").find("\"/s/a.txt\""), std::string::npos);
}

// A user who may not write the folder: a regular file of the user's own is
// written in place (the same file); another user's file, one with another
// hard link, and a new name are refused with the reason, and keep their bytes.
TEST(UserFile, InAFolderTheUserCannotWriteReplacesOwnFileInPlaceOrSaysWhyNot) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const FolderNobodyReaches scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path& dir = scratch.path();
    auto make = [&](const char* name, uid_t owner) {
        std::ofstream(dir / name) << "old";
        EXPECT_EQ(::chown((dir / name).c_str(), owner, kNogroup), 0);
        EXPECT_EQ(::chmod((dir / name).c_str(), 0666), 0);
    };
    make("own.txt", kNobody);
    make("linked.txt", kNobody);
    fs::create_hard_link(dir / "linked.txt", dir / "second.txt");
    make("others.txt", 0);
    const ino_t inode = StatOf(dir / "own.txt").st_ino;
    struct Case {
        const char* name;
        std::string error;  // "" when written
    };
    const std::string denied = "cannot create the file: Permission denied";
    const Case cases[] = {
        {"own.txt", ""},
        {"linked.txt", denied + " (the file has other hard links)"},
        {"others.txt", denied},
        {"new.txt", denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        EXPECT_EQ(AsNobody([&] { return WriteUserFile(path, B("new")); }), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(Text(path), "new");
        } else if (fs::exists(path)) {
            EXPECT_EQ(Text(path), "old");
        }
    }
    EXPECT_EQ(StatOf(dir / "own.txt").st_ino, inode);
    EXPECT_EQ(Names(dir), (std::set<std::string>{"linked.txt", "others.txt", "own.txt", "second.txt"}));
}

// Another user's file in a folder the user may write, or a hard link to a
// file elsewhere, is replaced by a new file of the user's own: nothing is
// written into the file it was, nor does the new one take its mode.
TEST(UserFile, ReplacesAnotherUsersFileOrAHardLinkWithoutWritingIntoIt) {
    const fs::path home = test::TempDir();
    const fs::path dir = test::TempDir();
    std::ofstream(home / "victim.txt") << "the user's own file";
    fs::create_hard_link(home / "victim.txt", dir / "hard.txt");
    EXPECT_EQ(WriteUserFile((dir / "hard.txt").string(), B("new")), "");
    EXPECT_EQ(Text(home / "victim.txt"), "the user's own file");
    EXPECT_EQ(Text(dir / "hard.txt"), "new");

    if (::getuid() != 0) return;
    std::ofstream(dir / "theirs.txt") << "theirs";
    ASSERT_EQ(::chown((dir / "theirs.txt").c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chmod((dir / "theirs.txt").c_str(), 0666), 0);
    fs::create_hard_link(dir / "theirs.txt", home / "kept.txt");
    EXPECT_EQ(WriteUserFile((dir / "theirs.txt").string(), B("new")), "");
    EXPECT_EQ(Text(home / "kept.txt"), "theirs");
    EXPECT_EQ(WriteUserFile((dir / "fresh.txt").string(), B("new")), "");
    const struct stat after = StatOf(dir / "theirs.txt");
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode, StatOf(dir / "fresh.txt").st_mode);
}

// A child process that becomes uid:gid (no other groups, umask 022) and runs
// body with a pipe each way to the test: body reads the test's lines from
// `in` and writes its own to `out`.
class ChildAs {
public:
    ChildAs(uid_t uid, gid_t gid, const std::function<void(int in, int out)>& body) {
        int down[2], up[2];
        if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            ::umask(022);
            if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0)
                body(down[0], up[1]);
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        m_to = down[1];
        m_from = up[0];
    }
    ~ChildAs() {
        if (m_to >= 0) ::close(m_to);
        if (m_from >= 0) ::close(m_from);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    ChildAs(const ChildAs&) = delete;
    ChildAs& operator=(const ChildAs&) = delete;

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(m_to, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The child's next line; empty when it ended or did not answer within the
    // hang bound.
    std::string Receive() { return ReadLine(m_from); }

    static std::string ReadLine(int fd) {
        std::string line;
        char c = 0;
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(test::kHangBound.count())) != 1) return {};
            if (::read(fd, &c, 1) != 1 || c == '\n') return line;
            line += c;
        }
    }
    static void WriteLine(int fd, const std::string& line) {
        const std::string text = line + "\n";
        const ssize_t ignored = ::write(fd, text.data(), text.size());
        (void)ignored;
    }

private:
    pid_t m_pid = -1;
    int m_to = -1, m_from = -1;
};

// A write into a sticky folder (the world's, or one a group shares) whose
// name another user's file holds: the rename is refused, and the user's text
// was never in a file anyone else could read. Every new file that appeared
// in the folder while it was written is held open by the test, so its last
// mode is seen even after it is gone: still 0600, and gone.
TEST(UserFile, ARefusedRenameInAStickyFolderShowsNobodyTheText) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    for (const mode_t folderMode : {01777, 01770}) {
        SCOPED_TRACE(testing::Message() << std::oct << folderMode);
        const FolderNobodyReaches scratch;
        ASSERT_FALSE(scratch.path().empty());
        const fs::path dir = scratch.path() / "shared";
        fs::create_directory(dir);
        ASSERT_EQ(::chown(dir.c_str(), 0, kNogroup), 0);
        ASSERT_EQ(::chmod(dir.c_str(), folderMode), 0);
        const fs::path name = dir / "report.html";
        std::ofstream(name) << "theirs";
        ASSERT_EQ(::chmod(name.c_str(), 0666), 0);  // root's: another user's to nobody

        ChildAs writer(kNobody, kNogroup, [&](int in, int out) {
            UserFileWrite write;
            ChildAs::WriteLine(out, write.Open(name.string()) ? "open" : write.Error());
            ChildAs::ReadLine(in);  // the test has seen the new file
            write.Write(B("the user's report"));
            write.Commit();
            ChildAs::WriteLine(out, write.Error());
        });
        ASSERT_EQ(writer.Receive(), "open");
        std::vector<int> held;
        for (const std::string& entry : Names(dir)) {
            if (entry == "report.html") continue;
            const int fd = ::open((dir / entry).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            ASSERT_GE(fd, 0) << entry;
            held.push_back(fd);
        }
        EXPECT_EQ(held.size(), 1u);
        writer.Send("go");
        EXPECT_EQ(writer.Receive(), "cannot replace the file: Operation not permitted");
        for (const int fd : held) {
            struct stat st {};
            ASSERT_EQ(::fstat(fd, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, kNobody);
            EXPECT_EQ(st.st_nlink, 0u);  // removed
            ::close(fd);
        }
        EXPECT_EQ(Names(dir), std::set<std::string>{"report.html"});
        EXPECT_EQ(Text(name), "theirs");
    }
}

// What each user may do with a file: read, write.
struct Rights {
    bool read = false, write = false;
};

// What uid, in the one group gid, may do with the file at path.
Rights RightsOf(uid_t uid, gid_t gid, const fs::path& path) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        char rights[2] = {'-', '-'};
        if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0) {
            for (const int how : {O_RDONLY, O_WRONLY}) {
                const int fd = ::open(path.c_str(), how | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) rights[how == O_RDONLY ? 0 : 1] = 'y';
                if (fd >= 0) ::close(fd);
            }
        }
        const ssize_t ignored = ::write(out[1], rights, 2);
        (void)ignored;
        ::_exit(0);
    }
    ::close(out[1]);
    char rights[2] = {'-', '-'};
    const ssize_t n = ::read(out[0], rights, 2);
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return n == 2 ? Rights{rights[0] == 'y', rights[1] == 'y'} : Rights{};
}

// A file replaced by nobody (in nogroup, umask 022) in a folder of nobody's:
// the new file's mode, against the replaced file's owner, group and mode;
// and, for users who are neither (in the replaced file's group, in the new
// file's, in neither), no right on the new file that the old did not give.
TEST(UserFile, AReplacedFilesSuccessorNeverOpensWider) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kProbe = 65533;  // a user who owns neither file
    constexpr gid_t kRoot = 0;
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        mode_t expected;
    };
    const Case cases[] = {
        {"another user's 0640", 0, kRoot, 0640, 0600},
        {"another user's 0600", 0, kRoot, 0600, 0600},
        {"another user's 0644", 0, kRoot, 0644, 0644},
        {"another user's 0666", 0, kRoot, 0666, 0644},
        {"another user's 0640 in the user's group", 0, kNogroup, 0640, 0640},
        {"another user's 0604 in the user's group", 0, kNogroup, 0604, 0604},
        {"the user's own 0640", kNobody, kNogroup, 0640, 0640},
        {"the user's own 0660", kNobody, kNogroup, 0660, 0660},
        {"the user's own 0640 in a group the user is not in", kNobody, kRoot, 0640, 0600},
        {"the user's own 0664 in a group the user is not in", kNobody, kRoot, 0664, 0644},
        {"the user's own 0604 in a group the user is not in", kNobody, kRoot, 0604, 0600},
    };
    const FolderNobodyReaches scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path dir = scratch.path() / "home";
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNogroup), 0);
    const fs::path file = dir / "log.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file) << "old";
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        const gid_t probeGroups[] = {kRoot, kNogroup, kProbe};
        Rights before[3];
        for (int i = 0; i < 3; ++i) before[i] = RightsOf(kProbe, probeGroups[i], file);

        EXPECT_EQ(AsNobody([&] { return WriteUserFile(file.string(), B("new")); }), "");
        const struct stat after = StatOf(file);
        EXPECT_EQ(after.st_uid, kNobody);
        EXPECT_EQ(after.st_mode & 07777, c.expected);
        EXPECT_EQ(Text(file), "new");
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "a user in group " << probeGroups[i]);
            const Rights now = RightsOf(kProbe, probeGroups[i], file);
            EXPECT_TRUE(!now.read || before[i].read);
            EXPECT_TRUE(!now.write || before[i].write);
        }
        ASSERT_EQ(::unlink(file.c_str()), 0);
    }
    // A new name: the usual mode of a new file.
    EXPECT_EQ(AsNobody([&] { return WriteUserFile(file.string(), B("new")); }), "");
    EXPECT_EQ(StatOf(file).st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace qt

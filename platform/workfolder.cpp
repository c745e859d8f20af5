#include "platform/workfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/services.h"

namespace qt {

std::atomic<bool>& BusyFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

namespace {
thread_local bool t_stoppable = false;
}  // namespace

StoppableWork::StoppableWork() : m_previous(t_stoppable) { t_stoppable = true; }
StoppableWork::~StoppableWork() { t_stoppable = m_previous; }

bool StopRequested() { return t_stoppable && !IsBusy(); }

namespace {

constexpr const char* kProcessFolderPrefix = "run-";
constexpr const char* kLockTempName = ".lock.new";
// A process folder without a lock file is being set up by its process; only
// one older than this is taken as left behind.
constexpr std::time_t kUnlockedGraceSeconds = 60;
constexpr int kMaxDepth = 64;

// Checks an opened folder: a folder owned by us; its mode is narrowed to 0700.
bool IsOwnPrivateFolderFd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0) return false;
    return true;
}

// A real folder (not a link) owned by us; its mode is narrowed to 0700.
bool IsOwnPrivateFolder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

// Another instance may remove an empty shared folder at any moment (rmdir
// after releasing its own process folder); whoever makes one inside it goes
// round again when it vanishes. Each round lost means that another process
// removed the folder in the few instructions between our making and using
// it, so the limit below is never reached by that race: it only bounds a
// folder that some program keeps removing on purpose.
constexpr int kMaxRounds = 10000;

// Waits a little before the next round, longer when rounds keep being lost.
void PauseBeforeRound(int round) {
    if (round < 8) {
        ::sched_yield();
        return;
    }
    timespec pause{0, 20000L * std::min(round, 100)};  // up to 2 ms
    ::nanosleep(&pause, nullptr);
}

// Makes the folder when it is missing and opens it without following a link:
// the descriptor of a real folder of ours, else -1. A folder removed between
// the two steps is made again.
int OpenPrivateFolder(const std::string& path) {
    for (int round = 0; round < kMaxRounds; ++round) {
        if (round > 0) PauseBeforeRound(round);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;  // ENOENT: no parent
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // removed since the mkdir
            if (errno == EACCES && IsOwnPrivateFolder(path)) continue;  // ours, mode now 0700
            return -1;
        }
        if (IsOwnPrivateFolderFd(fd)) return fd;
        ::close(fd);
        return -1;
    }
    return -1;
}

bool EnsurePrivateFolder(const std::string& path) {
    int fd = OpenPrivateFolder(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Removes the entry name inside the folder dirFd, a folder with all it holds.
// A link is removed as a link.
void RemoveEntry(int dirFd, const char* name, int depth);

void EmptyFolderAt(int dirFd, int depth, const char* keep) {
    int copy = ::dup(dirFd);
    if (copy < 0) return;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return;
    }
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (keep && name == keep) continue;
        RemoveEntry(dirFd, name.c_str(), depth + 1);
    }
    ::closedir(dir);
}

void RemoveEntry(int dirFd, const char* name, int depth) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(dirFd, name, 0);
        return;
    }
    if (depth > kMaxDepth) return;
    int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return;
    EmptyFolderAt(sub, depth, nullptr);
    ::close(sub);
    ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

// Empties the folder at path (opened without following a link).
void EmptyPath(const std::string& path, const char* keep) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    EmptyFolderAt(fd, 0, keep);
    ::close(fd);
}

// This process's folders, one per shared folder, with their lock descriptors.
struct ProcessFolder {
    std::string folder;  // ends with '/'
    int lockFd = -1;
};
std::mutex g_mutex;
std::map<std::string, ProcessFolder>& Registry() {
    static std::map<std::string, ProcessFolder> registry;
    return registry;
}

// Takes the lock of an existing process folder: the lock descriptor, or -1
// when the folder has no lock file or its process still holds the lock.
int TryLockProcessFolder(int folderFd) {
    int fd = ::openat(folderFd, kWorkFolderLockFile, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes the lock file of a new process folder: written under a temporary
// name, locked, then renamed, so that ".lock" is never seen unlocked.
int CreateLock(int folderFd) {
    int fd = ::openat(folderFd, kLockTempName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::renameat(folderFd, kLockTempName, folderFd, kWorkFolderLockFile) != 0) {
        ::unlinkat(folderFd, kLockTempName, 0);
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class MakeResult { kMade, kParentGone, kFailed };

// Creates (or takes over from an ended process) a folder "run-<pid>[-n]" in
// the opened shared folder. kParentGone: the shared folder was removed (or a
// folder met on the way vanished) and the caller should go round again.
MakeResult MakeProcessFolder(int sharedFd, const std::string& shared, ProcessFolder& made) {
    const std::string stem = std::string(kProcessFolderPrefix) + std::to_string(::getpid());
    for (int n = 0; n < 100; ++n) {
        const std::string name = n == 0 ? stem : stem + "-" + std::to_string(n);
        const std::string folder = shared + "/" + name + "/";
        const bool created = ::mkdirat(sharedFd, name.c_str(), 0700) == 0;
        if (!created) {
            if (errno == ENOENT) return MakeResult::kParentGone;  // the shared folder was removed
            if (errno != EEXIST) return MakeResult::kFailed;
        }
        int dirFd = ::openat(sharedFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0) {
            if (errno == ENOENT) return MakeResult::kParentGone;  // removed as stale meanwhile
            continue;                                             // a link or a file: not ours
        }
        int lockFd = -1;
        if (!IsOwnPrivateFolderFd(dirFd)) {
            // someone else's folder under our name: try the next name
        } else if (created) {
            lockFd = CreateLock(dirFd);
            if (lockFd < 0) ::unlinkat(sharedFd, name.c_str(), AT_REMOVEDIR);
        } else {
            lockFd = TryLockProcessFolder(dirFd);
            if (lockFd >= 0) EmptyFolderAt(dirFd, 0, kWorkFolderLockFile);  // left by an ended process
        }
        ::close(dirFd);
        if (lockFd >= 0) {
            made = {folder, lockFd};
            return MakeResult::kMade;
        }
    }
    return MakeResult::kFailed;
}

void ReleaseLocked(std::map<std::string, ProcessFolder>::iterator it) {
    std::string path = WithoutSlash(it->second.folder);
    EmptyPath(path, nullptr);
    ::rmdir(path.c_str());
    ::close(it->second.lockFd);
    Registry().erase(it);
}

}  // namespace

std::string PrivateBaseParent() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && tmp[0] == '/') ? WithoutSlash(tmp) : std::string("/tmp");
}

std::string PrivateBasePath() {
    std::string root = PrivateBaseParent();
    if (root == "/") root.clear();
    return root + "/quenda-tessaloom-" + std::to_string(::getuid());
}

std::string PrivateBaseFolder() {
    if (OpenToOthers(PrivateBaseParent())) return {};
    std::string base = PrivateBasePath();
    return EnsurePrivateFolder(base) ? base : std::string();
}

bool OpenToOthers(const std::string& folder) {
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

namespace {

// The folder the shared work folder goes in: the chosen base, else the
// private base; empty when there is none that is safe to use.
std::string UsableBase(const std::string& base) {
    if (base.empty()) return PrivateBaseFolder();
    return OpenToOthers(base) ? std::string() : base;
}

}  // namespace

std::string SharedWorkFolder(const std::string& base) {
    std::string root = UsableBase(base);
    if (root.empty()) return {};
    if (root.back() != '/') root += '/';
    std::string shared = root + kWorkFolderName;
    return EnsurePrivateFolder(shared) ? shared : std::string();
}

std::string GetWorkFolder(const std::string& base) {
    std::string root = UsableBase(base);
    if (root.empty()) return {};
    if (root.back() != '/') root += '/';
    const std::string shared = root + kWorkFolderName;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Registry().find(shared);
    if (it != Registry().end()) {
        if (IsOwnPrivateFolder(WithoutSlash(it->second.folder))) return it->second.folder;
        ::close(it->second.lockFd);  // removed behind our back: start again
        Registry().erase(it);
    }
    for (int round = 0; round < kMaxRounds; ++round) {
        if (round > 0) PauseBeforeRound(round);
        int sharedFd = OpenPrivateFolder(shared);
        if (sharedFd < 0) return {};  // a link, someone else's, or no base to make it in
        ProcessFolder made;
        MakeResult result = MakeProcessFolder(sharedFd, shared, made);
        ::close(sharedFd);
        if (result == MakeResult::kFailed) return {};
        if (result == MakeResult::kMade) {
            Registry()[shared] = made;
            return made.folder;
        }
    }
    return {};
}

void EmptyWorkFolder(const std::string& folder) {
    if (folder.empty()) return;
    EmptyPath(WithoutSlash(folder), kWorkFolderLockFile);
}

void RemoveWorkFolder(const std::string& folder) {
    if (folder.empty()) return;
    std::string path = WithoutSlash(folder);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = Registry().begin(); it != Registry().end(); ++it) {
            if (WithoutSlash(it->second.folder) == path) {
                ReleaseLocked(it);
                return;
            }
        }
    }
    EmptyPath(path, nullptr);
    ::rmdir(path.c_str());
}

int CleanStaleWorkFolders(const std::string& base) {
    std::string shared = SharedWorkFolder(base);
    if (shared.empty()) return 0;
    std::string own;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Registry().find(shared);
        if (it != Registry().end()) own = WithoutSlash(it->second.folder);
    }
    int sharedFd = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sharedFd < 0) return 0;
    int removed = 0;
    int listFd = ::dup(sharedFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir && listFd >= 0) ::close(listFd);
    const std::string prefix = kProcessFolderPrefix;
    while (dir) {
        dirent* e = ::readdir(dir);
        if (!e) break;
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || shared + "/" + name == own) continue;
        struct stat st {};
        if (::fstatat(sharedFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) continue;
        if (st.st_uid != ::getuid()) continue;
        int folderFd = ::openat(sharedFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folderFd < 0) continue;
        int lockFd = TryLockProcessFolder(folderFd);
        bool stale = lockFd >= 0;
        if (!stale) {
            struct stat lockSt {};
            bool hasLock = ::fstatat(folderFd, kWorkFolderLockFile, &lockSt, AT_SYMLINK_NOFOLLOW) == 0;
            stale = !hasLock && st.st_mtime + kUnlockedGraceSeconds < std::time(nullptr);
        }
        ::close(folderFd);
        if (stale) {
            RemoveEntry(sharedFd, name.c_str(), 0);
            ++removed;
        }
        if (lockFd >= 0) ::close(lockFd);
    }
    if (dir) ::closedir(dir);
    ::close(sharedFd);
    return removed;
}

void ReleaseWorkFolder(const std::string& base) {
    std::string root = base.empty() ? PrivateBaseFolder() : base;
    if (root.empty()) return;
    if (root.back() != '/') root += '/';
    std::string shared = root + kWorkFolderName;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Registry().find(shared);
        if (it != Registry().end()) ReleaseLocked(it);
    }
    if (IsOwnPrivateFolder(shared)) ::rmdir(shared.c_str());  // only when empty
}

void ReleaseAllWorkFolders() {
    std::lock_guard<std::mutex> lock(g_mutex);
    while (!Registry().empty()) {
        std::string shared = Registry().begin()->first;
        ReleaseLocked(Registry().begin());
        ::rmdir(shared.c_str());  // only when empty
    }
}

}  // namespace qt

#include "platform/workfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/file.h"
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
// A process folder without a lock file, or a stand-in without one (empty,
// or holding only the lock being made), is being set up by its process; only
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

// Gives the file or folder opened as fd the mode, through the descriptor:
// fchmod, or for a descriptor that only names it (O_PATH) the chmod of its
// /proc/self/fd entry, which leads to that same file whatever its name now
// leads to. False with errno.
bool SetModeThrough(int fd, mode_t mode) {
    if (::fchmod(fd, mode) == 0) return true;
    if (errno != EBADF) return false;
    const std::string entry = "/proc/self/fd/" + std::to_string(fd);
    return ::chmod(entry.c_str(), mode) == 0;
}

// Opens the entry name in the folder dirFd, which is the folder st tells of
// (lstat) and one of ours that its mode keeps us out of: a folder made under
// a umask without the owner's read or search bit (0477 makes 0700 into
// 0300, 0777 into 0000). It is opened as a path only (O_PATH, which needs no
// right on the folder itself), checked to be that same folder, made 0700
// through that descriptor and then opened from it, never by its name again.
// -1 with errno otherwise.
int OpenOwnLockedOutFolderAt(int dirFd, const char* name, const struct stat& st) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0500) == 0500) {
        errno = EACCES;
        return -1;
    }
    const int pathFd = ::openat(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd < 0) return -1;
    struct stat opened {};
    int fd = -1;
    if (::fstat(pathFd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        errno = EACCES;  // replaced meanwhile
    } else if (SetModeThrough(pathFd, 0700)) {
        fd = ::openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    const int err = errno;
    ::close(pathFd);
    errno = err;
    return fd;
}

// Opens the entry name in the folder dirFd as a folder, without following a
// link; one of ours the umask left us no read or search right on is made
// 0700 first (OpenOwnLockedOutFolderAt). st: its status as found. -1 with
// errno otherwise.
int OpenFolderAt(int dirFd, const char* name, struct stat& st) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::fstat(fd, &st) == 0) return fd;
    if (fd >= 0) {
        ::close(fd);
        return -1;
    }
    if (errno != EACCES) return -1;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    return OpenOwnLockedOutFolderAt(dirFd, name, st);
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

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

void CannotMake(TempFolderFault& fault, const std::string& folder, int error) {
    fault = {TempFolderFault::Kind::kCannotMake, folder, error};
}


// Opens the folder at path from "/" down (WalkPath): every folder looked
// into, the folder itself included, is checked, so the descriptor returned
// is that of a folder no other user can swap or reach. A fault of the walk
// is told as the temporary folder's.
int OpenCheckedFolder(const std::string& path, TempFolderFault& fault) {
    PathFault walk;
    const int fd = WalkPath(path, true, nullptr, walk);
    switch (walk.kind) {
        case PathFault::Kind::kNone: break;
        case PathFault::Kind::kOpenToOthers: fault = {TempFolderFault::Kind::kOpenToOthers, walk.path, 0}; break;
        case PathFault::Kind::kOtherOwner: fault = {TempFolderFault::Kind::kOtherOwner, walk.path, 0}; break;
        case PathFault::Kind::kLinkOfOtherUser:
            fault = {TempFolderFault::Kind::kLinkOfOtherUser, walk.path, 0};
            break;
        case PathFault::Kind::kCannotOpen: CannotMake(fault, walk.path, walk.error); break;
    }
    return fd;
}

// Makes the folder name inside the folder dirFd when it is missing (0700) and
// opens it without following a link: the descriptor of a real folder of
// ours, else -1 with the fault (folder: its path). A folder removed between
// the two steps is made again.
int OpenPrivateFolderAt(int dirFd, const char* name, const std::string& path, TempFolderFault& fault) {
    for (int round = 0; round < kMaxRounds; ++round) {
        if (round > 0) PauseBeforeRound(round);
        const bool made = ::mkdirat(dirFd, name, 0700) == 0;
        if (!made && errno != EEXIST) {
            CannotMake(fault, path, errno);
            return -1;
        }
        struct stat st {};
        const int fd = OpenFolderAt(dirFd, name, st);  // ours but locked out by the umask: made 0700
        if (fd < 0) {
            const int err = errno;
            if (err == ENOENT) continue;  // removed since the mkdir
            const bool found = ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
            // A plain file in its place, whoever left it, means it cannot be made.
            if (found && !S_ISREG(st.st_mode) && st.st_uid != ::getuid())
                fault = {TempFolderFault::Kind::kWorkFolderNotOurs, path, 0};
            else
                CannotMake(fault, path, err);
            if (made) ::unlinkat(dirFd, name, AT_REMOVEDIR);  // what was made goes again
            return -1;
        }
        if (IsOwnPrivateFolderFd(fd)) return fd;
        const int err = errno;
        ::close(fd);
        if (made) {
            ::unlinkat(dirFd, name, AT_REMOVEDIR);
            CannotMake(fault, path, err);
        } else {
            fault = {TempFolderFault::Kind::kWorkFolderNotOurs, path, 0};
        }
        return -1;
    }
    CannotMake(fault, path, EAGAIN);
    return -1;
}

std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Removes the entry name inside the folder dirFd, a folder with all it holds.
// A link is removed as a link.
void RemoveEntry(int dirFd, const char* name, int depth);

void EmptyFolderAt(int dirFd, int depth, bool keepLock) {
    // A new open of the folder: a dup would share (and move) the read
    // position of the descriptor held in the registry.
    int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return;
    }
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (keepLock && IsWorkFolderLockName(name.c_str())) continue;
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
    struct stat opened {};
    const int sub = OpenFolderAt(dirFd, name, opened);  // one of ours we may not read is made 0700 first
    if (sub < 0) return;
    EmptyFolderAt(sub, depth, false);
    ::close(sub);
    ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

// This process's folders, one per shared folder, with their lock descriptors
// and the descriptor of the folder, through which everything inside is made.
struct ProcessFolder {
    std::string folder;  // ends with '/'
    int lockFd = -1;
    int dirFd = -1;
    int sharedFd = -1;  // the shared folder it was made in
    std::string base;   // the temporary folder it lies in, as asked for
};
std::mutex g_mutex;
std::mutex g_touchedMutex;  // taken inside g_mutex, never the other way round
// Keyed by the shared folder's path.
std::map<std::string, ProcessFolder>& Registry() {
    static std::map<std::string, ProcessFolder> registry;
    return registry;
}
// How many holders (readers) the work folder of each temporary folder has
// (keyed as Touched() is); the last one to let go gives the folder and its
// descriptors back.
std::map<std::string, int>& Holds() {
    static std::map<std::string, int> holds;
    return holds;
}
// The temporary folders whose shared folder this process made or used: at
// exit each is removed when empty, whether or not a process folder was made.
std::set<std::string>& Touched() {
    static std::set<std::string> touched;
    return touched;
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
// name, locked, then renamed, so that ".lock" is never seen unlocked. It is
// 0600 whatever the umask, so that a later run of the user's can open it to
// tell whether its process has ended.
int CreateLock(int folderFd) {
    int fd = ::openat(folderFd, kLockTempName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::fchmod(fd, 0600) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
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
        // Opened through its descriptor, and made 0700 whatever the umask
        // took from the mode it was made with.
        struct stat st {};
        const int dirFd = OpenFolderAt(sharedFd, name.c_str(), st);
        if (dirFd < 0) {
            if (errno == ENOENT) return MakeResult::kParentGone;  // removed as stale meanwhile
            if (!created) continue;                               // a link or a file, or not ours
            // Ours, made just now, but it cannot be used: it goes again, and
            // the caller hears why.
            const int err = errno;
            ::unlinkat(sharedFd, name.c_str(), AT_REMOVEDIR);
            errno = err;
            return MakeResult::kFailed;
        }
        int lockFd = -1;
        if (created) {
            lockFd = IsOwnPrivateFolderFd(dirFd) ? CreateLock(dirFd) : -1;
            if (lockFd < 0) {
                const int err = errno;
                ::close(dirFd);
                ::unlinkat(sharedFd, name.c_str(), AT_REMOVEDIR);  // what it made goes again
                errno = err;
                return MakeResult::kFailed;
            }
        } else if (!IsOwnPrivateFolderFd(dirFd)) {
            // someone else's folder under our name: try the next name
        } else {
            lockFd = TryLockProcessFolder(dirFd);
            if (lockFd >= 0) EmptyFolderAt(dirFd, 0, true);  // left by an ended process
        }
        if (lockFd >= 0) {
            made = {folder, lockFd, dirFd, -1, {}};
            return MakeResult::kMade;
        }
        ::close(dirFd);
    }
    errno = EEXIST;  // every name taken
    return MakeResult::kFailed;
}

// The folders that stand in for the user's own folder when its fixed name is
// taken (a folder or link of another user, a file, a link of ours):
// "quenda-tessaloom-UID-XXXXXX" beside it, a name nobody can tell beforehand,
// made by this process, used while it lives and removed at its end. It holds
// a lock on its ".lock" file as a process folder does, so that the user's
// next run can tell one whose process has ended (killed, crashed) and remove
// it (RemoveEndedStandIns). The one in use is the last one made for the fixed
// path in use.
struct StandIn {
    std::string fixedPath;  // the fixed path it stands in for
    std::string parent;     // the folder it was made in
    std::string name;
    int lockFd = -1;        // the lock held on its ".lock"
};
std::mutex g_standInMutex;  // taken inside g_mutex, never the other way round
std::vector<StandIn>& StandIns() {
    static std::vector<StandIn> made;
    return made;
}

// The stand-in in use for the fixed path, or null.
StandIn* StandInLocked(const std::string& fixedPath) {
    for (auto it = StandIns().rbegin(); it != StandIns().rend(); ++it)
        if (it->fixedPath == fixedPath) return &*it;
    return nullptr;
}

std::string StandInPathLocked(const std::string& fixedPath) {
    const StandIn* standIn = StandInLocked(fixedPath);
    return standIn ? JoinPath(standIn->parent, standIn->name) : std::string();
}

// The user's own folder as it is used: the stand-in, else the fixed path.
std::string PrivateBaseInUse() {
    const std::string fixed = PrivateBasePath();
    std::lock_guard<std::mutex> lock(g_standInMutex);
    const std::string standIn = StandInPathLocked(fixed);
    return standIn.empty() ? fixed : standIn;
}

// The path of the shared folder below base, as the registry knows it.
std::string SharedPathOf(const std::string& base) {
    const std::string root = IsPrivateBase(base) ? PrivateBaseInUse() : WithoutSlash(base);
    return JoinPath(root, kWorkFolderName);
}

// True when something that is not a real folder of ours has the name in the
// folder dirFd.
bool TakenAt(int dirFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           !(S_ISDIR(st.st_mode) && st.st_uid == ::getuid());
}

// Makes a new folder "<stem>-XXXXXX" (0700) in the folder dirFd, a name
// nobody can tell beforehand, opens it and locks it: its descriptor, name
// and lock descriptor, or -1.
int MakeStandInAt(int dirFd, const std::string& stem, std::string& name, int& lockFd) {
    const int fd = MakeUniqueEntryAt(dirFd, stem + "-", "", UniqueEntry::kFolder, name);
    if (fd < 0) return -1;
    lockFd = IsOwnPrivateFolderFd(fd) ? CreateLock(fd) : -1;
    if (lockFd >= 0) return fd;
    ::close(fd);
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    return -1;
}

// Locks the stand-in opened as fd again when its lock file is not the one
// held (the folder was removed behind our back and made again).
void KeepStandInLocked(StandIn& standIn, int fd) {
    struct stat there {}, held {};
    if (standIn.lockFd >= 0 && ::fstatat(fd, kWorkFolderLockFile, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(standIn.lockFd, &held) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino)
        return;
    const int lockFd = CreateLock(fd);
    if (lockFd < 0) return;
    if (standIn.lockFd >= 0) ::close(standIn.lockFd);
    standIn.lockFd = lockFd;
}

// Opens the user's own folder in the checked folder parentFd (parent): the
// fixed name, made when missing, or the stand-in in use; when that name is
// taken, a new stand-in. -1 with the fault of the folder in use when none
// can be had.
int OpenPrivateBaseAt(int parentFd, const std::string& parent, TempFolderFault& fault) {
    const std::string fixed = PrivateBasePath();
    const std::string stem = fixed.substr(fixed.rfind('/') + 1);
    std::lock_guard<std::mutex> lock(g_standInMutex);
    StandIn* inUse = StandInLocked(fixed);
    const std::string path = inUse ? JoinPath(inUse->parent, inUse->name) : fixed;
    const std::string name = path.substr(path.rfind('/') + 1);
    int fd = OpenPrivateFolderAt(parentFd, name.c_str(), path, fault);
    if (fd >= 0 && inUse) KeepStandInLocked(*inUse, fd);
    if (fd >= 0 || !TakenAt(parentFd, name)) return fd;
    std::string made;
    int lockFd = -1;
    fd = MakeStandInAt(parentFd, stem, made, lockFd);
    if (fd < 0) return -1;  // the fault of the taken name stands
    StandIns().push_back({fixed, parent, made, lockFd});
    fault = {};
    return fd;
}

// Removes the stand-ins made (when empty) and forgets them: the next use of
// the user's own folder tries its fixed name again.
void RemoveStandIns() {
    std::vector<StandIn> made;
    {
        std::lock_guard<std::mutex> lock(g_standInMutex);
        made.swap(StandIns());
    }
    for (const StandIn& s : made) {
        TempFolderFault ignored;
        const int parentFd = OpenCheckedFolder(s.parent, ignored);
        const int fd = parentFd < 0 || TakenAt(parentFd, s.name)
                           ? -1
                           : ::openat(parentFd, s.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat there {}, held {};
        if (fd >= 0 && s.lockFd >= 0 && ::fstatat(fd, kWorkFolderLockFile, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::fstat(s.lockFd, &held) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino)
            ::unlinkat(fd, kWorkFolderLockFile, 0);
        if (fd >= 0) ::unlinkat(parentFd, s.name.c_str(), AT_REMOVEDIR);  // fails unless empty
        if (fd >= 0) ::close(fd);
        if (parentFd >= 0) ::close(parentFd);
        if (s.lockFd >= 0) ::close(s.lockFd);
    }
}

// Opens the base folder: the chosen one checked from "/" down, or the
// private per-user folder, made in the checked $TMPDIR. -1 with the fault.
// A base that cannot be reached is told as the work folder that cannot be
// made there.
int OpenBase(const std::string& base, TempFolderFault& fault) {
    if (!IsPrivateBase(base)) {
        const int fd = OpenCheckedFolder(WithoutSlash(base), fault);
        if (fd < 0 && fault.kind == TempFolderFault::Kind::kCannotMake) fault.folder = SharedPathOf(base);
        return fd;
    }
    const std::string parent = PrivateBaseParent();
    const int parentFd = OpenCheckedFolder(parent, fault);
    if (parentFd < 0 && fault.kind == TempFolderFault::Kind::kCannotMake) fault.folder = PrivateBasePath();
    if (parentFd < 0) return -1;
    const int fd = OpenPrivateBaseAt(parentFd, parent, fault);
    ::close(parentFd);
    return fd;
}

// The key Touched() knows a temporary folder by.
std::string BaseKey(const std::string& base) { return IsPrivateBase(base) ? std::string() : WithoutSlash(base); }

// Opens the shared folder below base, made when missing. -1 with the fault.
int OpenShared(const std::string& base, TempFolderFault& fault) {
    const int baseFd = OpenBase(base, fault);
    if (baseFd < 0) return -1;
    const int fd = OpenPrivateFolderAt(baseFd, kWorkFolderName, SharedPathOf(base), fault);
    ::close(baseFd);
    if (fd >= 0) {
        std::lock_guard<std::mutex> lock(g_touchedMutex);
        Touched().insert(BaseKey(base));
    }
    return fd;
}

// Opens the base folder as it is, checked from "/" down, making nothing.
int OpenExistingBase(const std::string& base) {
    TempFolderFault ignored;
    return OpenCheckedFolder(IsPrivateBase(base) ? PrivateBaseInUse() : WithoutSlash(base), ignored);
}

// Removes the shared folder in the opened base folder when it is an empty
// folder of ours.
void RemoveSharedIfEmptyAt(int baseFd) {
    struct stat st {};
    if (::fstatat(baseFd, kWorkFolderName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid())
        ::unlinkat(baseFd, kWorkFolderName, AT_REMOVEDIR);  // fails unless empty
}

void RemoveSharedIfEmpty(const std::string& base) {
    const int baseFd = OpenExistingBase(base);
    if (baseFd < 0) return;
    RemoveSharedIfEmptyAt(baseFd);
    ::close(baseFd);
}

// True when the registered folder is still what its path leads to.
bool StillInPlace(const ProcessFolder& entry, int sharedFd) {
    const std::string path = WithoutSlash(entry.folder);
    const std::string name = path.substr(path.rfind('/') + 1);
    struct stat there {}, held {};
    return ::fstatat(sharedFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode) &&
           ::fstat(entry.dirFd, &held) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino &&
           there.st_uid == ::getuid();
}

// Empties a registered process folder and removes it from the shared folder
// it was made in, when it is still there; gives its descriptors back.
void ForgetFolder(const ProcessFolder& entry) {
    EmptyFolderAt(entry.dirFd, 0, false);
    const std::string path = WithoutSlash(entry.folder);
    const std::string name = path.substr(path.rfind('/') + 1);
    if (StillInPlace(entry, entry.sharedFd)) ::unlinkat(entry.sharedFd, name.c_str(), AT_REMOVEDIR);
    ::close(entry.dirFd);
    ::close(entry.lockFd);
}

// Forgets a registered process folder and then removes the shared folder
// when that leaves it empty and it is still the one the folder was made in
// (the base is opened and checked again from "/").
void ReleaseLocked(std::map<std::string, ProcessFolder>::iterator it) {
    const ProcessFolder entry = it->second;
    Registry().erase(it);
    ForgetFolder(entry);
    const int baseFd = OpenExistingBase(entry.base);
    struct stat there {}, held {};
    if (baseFd >= 0 && ::fstatat(baseFd, kWorkFolderName, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(entry.sharedFd, &held) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino)
        RemoveSharedIfEmptyAt(baseFd);
    if (baseFd >= 0) ::close(baseFd);
    ::close(entry.sharedFd);
}

// For a path inside one of this process's work folders: a descriptor (to be
// closed) of the folder holding its last name, and that name; -1 with errno
// when the folders on the way are not real folders of ours;
// kNotInWorkFolder when the path lies in no work folder.
constexpr int kNotInWorkFolder = -2;
int OpenParentInWorkFolder(const std::string& path, std::string& name) {
    int dirFd = -1;
    std::string rest;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const auto& [shared, entry] : Registry()) {
            if (path.size() > entry.folder.size() && path.compare(0, entry.folder.size(), entry.folder) == 0) {
                dirFd = ::dup(entry.dirFd);
                if (dirFd < 0) return -1;
                rest = path.substr(entry.folder.size());
                break;
            }
        }
    }
    if (dirFd < 0) return kNotInWorkFolder;
    std::size_t at = 0;
    while (true) {
        const std::size_t slash = rest.find('/', at);
        std::string part = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part.empty() || part == "." || part == "..") {
            ::close(dirFd);
            errno = EINVAL;
            return -1;
        }
        if (slash == std::string::npos) {
            name = std::move(part);
            return dirFd;
        }
        const int sub = ::openat(dirFd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(dirFd);
        if (sub < 0) {
            errno = err;
            return -1;
        }
        struct stat st {};
        if (::fstat(sub, &st) != 0 || st.st_uid != ::getuid()) {
            ::close(sub);
            errno = EACCES;
            return -1;
        }
        dirFd = sub;
        at = slash + 1;
    }
}

// The descriptor of one of this process's work folders or a folder below
// one (OpenWorkFolder); a folder outside them is opened by its path when
// outside is set, else refused (ENOENT).
int OpenFolderIn(const std::string& folder, bool outside) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const auto& [shared, entry] : Registry())
            if (WithoutSlash(entry.folder) == folder)
                return ::openat(entry.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    std::string name;
    const int parentFd = OpenParentInWorkFolder(folder, name);
    if (parentFd == kNotInWorkFolder) {
        if (outside) return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        errno = ENOENT;
    }
    if (parentFd < 0) return -1;
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(parentFd);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::getuid())) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    errno = err;
    return fd;
}

}  // namespace

bool IsWorkFolderLockName(const char* name) {
    return std::strcmp(name, kWorkFolderLockFile) == 0 || std::strcmp(name, kLockTempName) == 0;
}

std::string PrivateBaseParent() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && tmp[0] == '/') ? WithoutSlash(tmp) : std::string("/tmp");
}

std::string PrivateBasePath() {
    return JoinPath(PrivateBaseParent(), "quenda-tessaloom-" + std::to_string(::getuid()));
}

std::string PrivateBaseFolder() {
    TempFolderFault fault;
    const int fd = OpenBase("", fault);
    if (fd < 0) return {};
    ::close(fd);
    return PrivateBaseInUse();
}

bool IsPrivateBase(const std::string& base) {
    if (base.empty()) return true;
    const std::string path = WithoutSlash(base);
    const std::string fixed = PrivateBasePath();
    if (path == fixed) return true;
    std::lock_guard<std::mutex> lock(g_standInMutex);
    return std::any_of(StandIns().begin(), StandIns().end(), [&](const StandIn& s) {
        return s.fixedPath == fixed && JoinPath(s.parent, s.name) == path;
    });
}

bool OpenToOthers(const std::string& folder) {
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return OpenToOthersMode(st.st_mode);
}

TempFolderFault CheckTempFolder(const std::string& base) {
    TempFolderFault fault;
    const int fd = OpenShared(base, fault);
    if (fd >= 0) ::close(fd);
    return fault;
}

std::string TempFolderFaultText(const TempFolderFault& fault) {
    const std::string quoted = "\"" + fault.folder + "\"";
    switch (fault.kind) {
        case TempFolderFault::Kind::kNone: return {};
        case TempFolderFault::Kind::kOpenToOthers:
            return "temporary folder " + quoted + " can be written by other users and has no sticky bit";
        case TempFolderFault::Kind::kOtherOwner:
            return "temporary folder " + quoted + " belongs to another user who can rename what is in it";
        case TempFolderFault::Kind::kLinkOfOtherUser:
            return "temporary folder " + quoted + " is a link that belongs to another user";
        case TempFolderFault::Kind::kWorkFolderNotOurs: return "work folder " + quoted + " belongs to another user";
        case TempFolderFault::Kind::kCannotMake:
            return "unable to create work folder " + quoted +
                   (fault.error ? std::string(": ") + std::strerror(fault.error) : std::string());
    }
    return {};
}

std::string SharedWorkFolder(const std::string& base) {
    return CheckTempFolder(base) ? std::string() : SharedPathOf(base);
}

std::string GetWorkFolder(const std::string& base, TempFolderFault* fault) {
    TempFolderFault local;
    TempFolderFault& why = fault ? *fault : local;
    why = {};
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int round = 0; round < kMaxRounds; ++round) {
        if (round > 0) PauseBeforeRound(round);
        const int sharedFd = OpenShared(base, why);
        if (sharedFd < 0) return {};  // a link, someone else's, or no safe base to make it in
        // Named once the base is opened: the user's own folder may have a
        // stand-in since.
        const std::string shared = SharedPathOf(base);
        auto it = Registry().find(shared);
        if (it != Registry().end()) {
            if (StillInPlace(it->second, sharedFd)) {
                ::close(sharedFd);
                return it->second.folder;
            }
            // Removed behind our back, or its base now leads elsewhere: start again.
            ForgetFolder(it->second);
            ::close(it->second.sharedFd);
            Registry().erase(it);
        }
        ProcessFolder made;
        const MakeResult result = MakeProcessFolder(sharedFd, shared, made);
        const int err = errno;
        if (result != MakeResult::kMade) ::close(sharedFd);
        if (result == MakeResult::kFailed) {
            CannotMake(why, shared + "/run-" + std::to_string(::getpid()), err);
            return {};
        }
        if (result == MakeResult::kMade) {
            made.base = base;
            made.sharedFd = sharedFd;
            Registry()[shared] = made;
            return made.folder;
        }
    }
    CannotMake(why, SharedPathOf(base), EAGAIN);
    return {};
}

int OpenWorkFile(const std::string& path, int flags, unsigned mode) {
    std::string name;
    const int dirFd = OpenParentInWorkFolder(path, name);
    if (dirFd == kNotInWorkFolder) return ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (dirFd < 0) return -1;
    if ((flags & O_CREAT) && !(flags & O_EXCL)) {
        // A new file each time: whatever has the name goes first.
        ::unlinkat(dirFd, name.c_str(), 0);
        flags = (flags & ~O_TRUNC) | O_EXCL;
    }
    int fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A new file is 0600 whatever the umask took from it, so that it can be
    // opened again to be read.
    if (fd >= 0 && (flags & O_CREAT) && !SetModeThrough(fd, 0600)) {
        const int err = errno;
        ::close(fd);
        ::unlinkat(dirFd, name.c_str(), 0);
        errno = err;
        fd = -1;
    }
    const int err = errno;
    ::close(dirFd);
    errno = err;
    return fd;
}

std::string MakeUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    const int dirFd = OpenFolderIn(WithoutSlash(folder), true);
    if (dirFd < 0) return {};
    std::string name;
    const int fd = MakeUniqueEntryAt(dirFd, prefix, suffix, UniqueEntry::kFile, name);
    const int err = errno;
    ::close(dirFd);
    if (fd < 0) {
        errno = err;
        return {};
    }
    ::close(fd);
    return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
}

bool MakeWorkSubFolder(const std::string& path) {
    std::string name;
    const std::string folder = WithoutSlash(path);
    const int dirFd = OpenParentInWorkFolder(folder, name);
    if (dirFd == kNotInWorkFolder) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
        return IsOwnPrivateFolder(folder);
    }
    if (dirFd < 0) return false;
    TempFolderFault ignored;
    const int fd = OpenPrivateFolderAt(dirFd, name.c_str(), folder, ignored);
    ::close(dirFd);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool RemoveWorkFile(const std::string& path) {
    std::string name;
    const int dirFd = OpenParentInWorkFolder(path, name);
    if (dirFd == kNotInWorkFolder) return ::unlink(path.c_str()) == 0;
    if (dirFd < 0) return false;
    const bool removed = ::unlinkat(dirFd, name.c_str(), 0) == 0;
    const int err = errno;
    ::close(dirFd);
    errno = err;
    return removed;
}

int OpenWorkFolder(const std::string& path) { return OpenFolderIn(WithoutSlash(path), false); }

bool StatWorkFile(const std::string& path, struct stat& st) {
    std::string name;
    const int dirFd = OpenParentInWorkFolder(path, name);
    if (dirFd == kNotInWorkFolder) return ::lstat(path.c_str(), &st) == 0;
    if (dirFd < 0) return false;
    const bool found = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int err = errno;
    ::close(dirFd);
    errno = err;
    return found;
}

void EmptyWorkFolder(const std::string& folder) {
    if (folder.empty()) return;
    const int fd = OpenWorkFolder(folder);
    if (fd < 0) return;
    EmptyFolderAt(fd, 0, true);
    ::close(fd);
}

void RemoveWorkFolder(const std::string& folder) {
    if (folder.empty()) return;
    const std::string path = WithoutSlash(folder);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = Registry().begin(); it != Registry().end(); ++it) {
            if (WithoutSlash(it->second.folder) == path) {
                ReleaseLocked(it);
                return;
            }
        }
    }
    std::string name;
    const int parentFd = OpenParentInWorkFolder(path, name);
    if (parentFd < 0) return;  // not in a work folder of ours: nothing of ours to remove
    RemoveEntry(parentFd, name.c_str(), 0);
    ::close(parentFd);
}

namespace {

// Whether the folder folderFd (st: its status) was left by a process that
// has ended: its lock file is free (lockFd then holds the lock, to be closed
// once the folder is gone), or it has none and was made more than
// kUnlockedGraceSeconds ago (its process may still be setting it up).
bool LeftByEndedProcess(int folderFd, const struct stat& st, int& lockFd) {
    lockFd = TryLockProcessFolder(folderFd);
    if (lockFd >= 0) return true;
    struct stat lockSt {};
    const bool hasLock = ::fstatat(folderFd, kWorkFolderLockFile, &lockSt, AT_SYMLINK_NOFOLLOW) == 0;
    return !hasLock && st.st_mtime + kUnlockedGraceSeconds < std::time(nullptr);
}

// Opens the entry name in the folder dirFd when it is a real folder of ours
// (not a link): its descriptor and status (as found), or -1. One the umask
// left us no read or search right on is made 0700 to be opened
// (OpenOwnLockedOutFolderAt).
int OpenOwnFolderAt(int dirFd, const char* name, struct stat& st) {
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return -1;
    int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = OpenOwnLockedOutFolderAt(dirFd, name, st);
    struct stat opened {};
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Calls visit(name) for each entry of the folder dirFd but "." and "..".
template <typename Visit>
void ForEachEntry(int dirFd, Visit visit) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        return;
    }
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") visit(name);
    }
    ::closedir(dir);
}

// Removes the process folders in the shared folder sharedFd whose process
// has ended, but the one named keep; how many went.
int RemoveEndedProcessFolders(int sharedFd, const std::string& keep) {
    int removed = 0;
    const std::string prefix = kProcessFolderPrefix;
    ForEachEntry(sharedFd, [&](const std::string& name) {
        if (name.compare(0, prefix.size(), prefix) != 0 || name == keep) return;
        struct stat st {};
        const int folderFd = OpenOwnFolderAt(sharedFd, name.c_str(), st);
        if (folderFd < 0) return;
        int lockFd = -1;
        const bool ended = LeftByEndedProcess(folderFd, st, lockFd);
        ::close(folderFd);
        if (ended) {
            RemoveEntry(sharedFd, name.c_str(), 0);
            ++removed;
        }
        if (lockFd >= 0) ::close(lockFd);
    });
    return removed;
}

// True when the stand-in folderFd holds a process folder whose process
// lives (one that chose the stand-in's path as its temporary folder).
bool HoldsLiveProcessFolder(int folderFd) {
    const int sharedFd = ::openat(folderFd, kWorkFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sharedFd < 0) return false;
    bool live = false;
    const std::string prefix = kProcessFolderPrefix;
    ForEachEntry(sharedFd, [&](const std::string& name) {
        struct stat st {};
        const int fd = live || name.compare(0, prefix.size(), prefix) != 0
                           ? -1
                           : OpenOwnFolderAt(sharedFd, name.c_str(), st);
        if (fd < 0) return;
        int lockFd = -1;
        live = !LeftByEndedProcess(fd, st, lockFd);
        if (lockFd >= 0) ::close(lockFd);
        ::close(fd);
    });
    ::close(sharedFd);
    return live;
}

// True for the name of a stand-in of the fixed folder named stem: stem, "-"
// and six letters or digits.
bool IsStandInName(const std::string& name, const std::string& stem) {
    return name.size() == stem.size() + 7 && name.compare(0, stem.size(), stem) == 0 && name[stem.size()] == '-' &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()) + 1, name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// True when the entry name in the folder dirFd is the file or folder opened
// as fd.
bool IsEntryAt(int dirFd, const char* name, int fd) {
    struct stat there {}, opened {};
    return ::fstatat(dirFd, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           there.st_dev == opened.st_dev && there.st_ino == opened.st_ino;
}

// True when the folder dirFd holds nothing but its lock file (and the lock
// being made).
bool HoldsOnlyLock(int dirFd) {
    bool only = true;
    ForEachEntry(dirFd, [&](const std::string& name) { only = only && IsWorkFolderLockName(name.c_str()); });
    return only;
}

// Empties the stand-in folderFd, whose lock the caller holds as lockFd, and
// takes its lock file away last: true when nothing is left in it. In its
// work folder the process folders go only when their process has ended
// (RemoveEndedProcessFolders), and the work folder itself only when that
// leaves it empty, so that a run that has chosen the stand-in's path
// meanwhile keeps its folder; the stand-in then stays, with its lock file,
// for a later run.
bool EmptyEndedStandIn(int folderFd, int lockFd) {
    ForEachEntry(folderFd, [&](const std::string& name) {
        if (IsWorkFolderLockName(name.c_str())) return;
        if (name == kWorkFolderName) {
            struct stat st {};
            const int sharedFd = OpenOwnFolderAt(folderFd, name.c_str(), st);
            if (sharedFd >= 0) {
                const std::string prefix = kProcessFolderPrefix;
                ForEachEntry(sharedFd, [&](const std::string& inShared) {
                    if (inShared.compare(0, prefix.size(), prefix) != 0) RemoveEntry(sharedFd, inShared.c_str(), 2);
                });
                RemoveEndedProcessFolders(sharedFd, {});
                ::close(sharedFd);
                ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);  // fails unless empty
                return;
            }
            if (S_ISDIR(st.st_mode)) return;  // another user's: not ours to empty
        }
        RemoveEntry(folderFd, name.c_str(), 1);
    });
    if (!HoldsOnlyLock(folderFd)) return false;
    ::unlinkat(folderFd, kLockTempName, 0);
    if (IsEntryAt(folderFd, kWorkFolderLockFile, lockFd)) ::unlinkat(folderFd, kWorkFolderLockFile, 0);
    return true;
}

// True when the work folder sharedFd in a stand-in (st: its status) holds
// nothing but empty process folders of ours, and it and they were last
// changed more than kUnlockedGraceSeconds ago: what a run that chose the
// stand-in as its temporary folder leaves when it ends while making its
// process folder. Nothing here is locked, so nothing shows a live run.
bool HoldsOnlyEmptyEndedProcessFolders(int sharedFd, const struct stat& st) {
    const std::time_t before = std::time(nullptr) - kUnlockedGraceSeconds;
    bool only = st.st_mtime < before;
    const std::string prefix = kProcessFolderPrefix;
    ForEachEntry(sharedFd, [&](const std::string& name) {
        struct stat folder {};
        const int fd = only && name.compare(0, prefix.size(), prefix) == 0
                           ? OpenOwnFolderAt(sharedFd, name.c_str(), folder)
                           : -1;
        bool empty = fd >= 0;
        if (fd >= 0) {
            ForEachEntry(fd, [&](const std::string&) { empty = false; });
            ::close(fd);
        }
        only = empty && folder.st_mtime < before;
    });
    return only;
}

// Empties the stand-in folderFd, which has no ".lock" (its lock is being
// made, or was never made), when it holds nothing but what a run that ended
// while making it leaves, and the stand-in was last changed (st) more than
// kUnlockedGraceSeconds ago: the lock being made, ".lock.new" (an empty file
// of ours whose lock is free, taken while this runs; one the umask left
// unopenable was never locked, as its maker sets its mode before it locks
// it), with at most a work folder as HoldsOnlyEmptyEndedProcessFolders tells
// one. An empty stand-in counts too. newLockFd: the lock taken, to be given
// back once the stand-in is gone (or kept). True when it is empty.
bool EmptyStandInLeftBeingMade(int folderFd, const struct stat& st, int& newLockFd) {
    newLockFd = -1;
    struct stat lockSt {};
    if (st.st_mtime + kUnlockedGraceSeconds >= std::time(nullptr) ||
        ::fstatat(folderFd, kWorkFolderLockFile, &lockSt, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    const bool beingMade = ::fstatat(folderFd, kLockTempName, &lockSt, AT_SYMLINK_NOFOLLOW) == 0;
    if (beingMade) {
        if (!S_ISREG(lockSt.st_mode) || lockSt.st_uid != ::getuid() || lockSt.st_size != 0) return false;
        newLockFd = ::openat(folderFd, kLockTempName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (newLockFd < 0 && errno != EACCES) return false;
        if (newLockFd >= 0 &&
            (!IsEntryAt(folderFd, kLockTempName, newLockFd) || ::flock(newLockFd, LOCK_EX | LOCK_NB) != 0))
            return false;  // its maker holds it: it lives
    }
    bool only = true;
    int sharedFd = -1;
    ForEachEntry(folderFd, [&](const std::string& name) {
        if (!only || name == kLockTempName) return;
        struct stat shared {};
        if (beingMade && name == kWorkFolderName && sharedFd < 0 &&
            (sharedFd = OpenOwnFolderAt(folderFd, name.c_str(), shared)) >= 0 &&
            HoldsOnlyEmptyEndedProcessFolders(sharedFd, shared))
            return;
        only = false;
    });
    if (only && sharedFd >= 0) {
        ForEachEntry(sharedFd, [&](const std::string& name) { ::unlinkat(sharedFd, name.c_str(), AT_REMOVEDIR); });
        only = ::unlinkat(folderFd, kWorkFolderName, AT_REMOVEDIR) == 0;  // fails unless empty
    }
    if (sharedFd >= 0) ::close(sharedFd);
    if (only && beingMade) {
        struct stat now {};
        only = ::fstatat(folderFd, kLockTempName, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == lockSt.st_dev &&
               now.st_ino == lockSt.st_ino && ::unlinkat(folderFd, kLockTempName, 0) == 0;
    }
    return only;
}

// Removes the folder name in the folder parentFd, named as a stand-in of the
// user's own folder, when it can be shown to be one that a run which has
// ended left: a real folder of ours, reached by descriptor, that
//  - holds a ".lock" whose lock is free: the lock is taken, and only while
//    it is held is the folder checked (still the one at the name, the lock
//    file still its own, no live process folder in it) and removed; or
//  - has no ".lock" and was last changed more than kUnlockedGraceSeconds
//    ago (its maker may be about to lock it), and is empty or holds only
//    what its maker left when it ended while making its lock
//    (EmptyStandInLeftBeingMade): emptied of that and removed by rmdir,
//    which leaves it if anything has been put in it meanwhile.
// One we may not read (made under a umask without the owner's read bit) is
// made 0700 to be judged, once it is older than kUnlockedGraceSeconds, and
// given its mode back when it stays. A folder
// without a lock that holds anything else may be the user's own (a backup
// named like a stand-in): it stays, and so does one whose lock is held.
// True when the folder went.
bool RemoveStandInIfEnded(int parentFd, const std::string& name) {
    struct stat st {};
    // One its maker is still giving its mode (MakeUniqueEntryAt) is not
    // touched.
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        ((st.st_mode & 0500) != 0500 && st.st_mtime + kUnlockedGraceSeconds >= std::time(nullptr)))
        return false;
    const int fd = OpenOwnFolderAt(parentFd, name.c_str(), st);
    if (fd < 0) return false;
    bool removed = false;
    int newLockFd = -1;
    const int lockFd = TryLockProcessFolder(fd);
    if (lockFd < 0) {
        removed = IsEntryAt(parentFd, name.c_str(), fd) && EmptyStandInLeftBeingMade(fd, st, newLockFd) &&
                  IsEntryAt(parentFd, name.c_str(), fd) && ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
    } else if (IsEntryAt(fd, kWorkFolderLockFile, lockFd) && IsEntryAt(parentFd, name.c_str(), fd) &&
               !HoldsLiveProcessFolder(fd) && EmptyEndedStandIn(fd, lockFd)) {
        removed = IsEntryAt(parentFd, name.c_str(), fd) && ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
    }
    struct stat now {};
    if (!removed && ::fstat(fd, &now) == 0 && (now.st_mode & 07777) != (st.st_mode & 07777))
        ::fchmod(fd, st.st_mode & 07777);  // made 0700 to be judged: its own mode back
    if (lockFd >= 0) ::close(lockFd);  // only once the folder is gone (or kept)
    if (newLockFd >= 0) ::close(newLockFd);
    ::close(fd);
    return removed;
}

// Removes the stand-ins of the user's own folder that ended processes left
// in the folder they are made in (killed, crashed), as RemoveStandInIfEnded
// tells them. This process's own stay. How many went.
int RemoveEndedStandIns() {
    const std::string parent = PrivateBaseParent();
    const std::string fixed = PrivateBasePath();
    const std::string stem = fixed.substr(fixed.rfind('/') + 1);
    std::set<std::string> own;
    {
        std::lock_guard<std::mutex> lock(g_standInMutex);
        for (const StandIn& s : StandIns())
            if (s.parent == parent) own.insert(s.name);
    }
    TempFolderFault ignored;
    const int parentFd = OpenCheckedFolder(parent, ignored);
    if (parentFd < 0) return 0;
    int removed = 0;
    ForEachEntry(parentFd, [&](const std::string& name) {
        if (IsStandInName(name, stem) && !own.count(name) && RemoveStandInIfEnded(parentFd, name)) ++removed;
    });
    ::close(parentFd);
    return removed;
}

}  // namespace

int CleanStaleWorkFolders(const std::string& base) {
    // The user's own folder: first the stand-ins that ended runs left.
    int removed = IsPrivateBase(base) ? RemoveEndedStandIns() : 0;
    TempFolderFault fault;
    const int sharedFd = OpenShared(base, fault);
    if (sharedFd < 0) return removed;
    const std::string shared = SharedPathOf(base);
    std::string ownName;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Registry().find(shared);
        if (it != Registry().end()) {
            const std::string own = WithoutSlash(it->second.folder);
            ownName = own.substr(own.rfind('/') + 1);
        }
    }
    removed += RemoveEndedProcessFolders(sharedFd, ownName);
    ::close(sharedFd);
    return removed;
}

void ReleaseWorkFolder(const std::string& base) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Registry().find(SharedPathOf(base));
    if (it != Registry().end())
        ReleaseLocked(it);
    else
        RemoveSharedIfEmpty(base);
}

void ReleaseAllWorkFolders() {
    std::lock_guard<std::mutex> lock(g_mutex);
    while (!Registry().empty()) ReleaseLocked(Registry().begin());
    std::set<std::string> touched;
    {
        std::lock_guard<std::mutex> touchedLock(g_touchedMutex);
        touched.swap(Touched());
    }
    for (const std::string& base : touched) RemoveSharedIfEmpty(base);
    Holds().clear();
    RemoveStandIns();
}

void HoldWorkFolder(const std::string& base) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++Holds()[BaseKey(base)];
}

void LetGoWorkFolder(const std::string& base) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto held = Holds().find(BaseKey(base));
    if (held == Holds().end() || --held->second > 0) return;
    Holds().erase(held);
    auto it = Registry().find(SharedPathOf(base));
    if (it != Registry().end())
        ReleaseLocked(it);
    else
        RemoveSharedIfEmpty(base);
    std::lock_guard<std::mutex> touchedLock(g_touchedMutex);
    Touched().erase(BaseKey(base));
}

WorkFolderHold& WorkFolderHold::operator=(WorkFolderHold&& other) noexcept {
    if (this != &other) {
        Release();
        m_base = std::move(other.m_base);
        m_held = other.m_held;
        other.m_held = false;
    }
    return *this;
}

void WorkFolderHold::Hold(const std::string& base) {
    if (m_held && WithoutSlash(base) == WithoutSlash(m_base)) return;
    HoldWorkFolder(base);  // before the old one goes: the same folder under
                           // another spelling stays
    Release();
    m_base = base;
    m_held = true;
}

void WorkFolderHold::Release() {
    if (!m_held) return;
    m_held = false;
    LetGoWorkFolder(m_base);
}

}  // namespace qt

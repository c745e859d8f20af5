#include "platform/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"

namespace qt {
namespace {

constexpr const char* kCannotCreate = "cannot create the file";

std::string Reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// The path from "/": a relative one is taken from the current folder.
bool AbsolutePath(const std::string& path, std::string& absolute) {
    if (path[0] == '/') {
        absolute = path;
        return true;
    }
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return false;
    absolute = std::string(cwd) + "/" + path;
    std::free(cwd);
    return true;
}

// The process's file mode creation mask, read without changing it (umask(2)
// would change it for every thread meanwhile); -1 when it cannot be read.
int CurrentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return -1;
    int mask = -1;
    char line[256];
    while (mask < 0 && std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) mask = static_cast<int>(value & 0777);
    }
    std::fclose(status);
    return mask;
}

// The permissions the new file takes once it is in place over the replaced
// file (old), its group then being gid; base: the replaced file's own mode
// for a file of the user's own, else the usual mode of a new file.
//
// The user owns the new file and keeps the owner's bits of base: what it
// holds is the user's own text. Anyone else must get no right the replaced
// file did not give them. Someone in the new file's group (not the user)
// may on the old file have been its owner, a member of its group or one of
// the others; someone in neither class of the new file's likewise. So each
// of the new file's group and other bits is kept only where every class of
// the old file that such a person could have been in had it:
//
//   new file's class   same group as the old       another group
//   group              old owner & old group       old owner & old group & old other
//   other              old owner & old other       old owner & old group & old other
//
// "old owner" counts only when that owner is another user (the user is the
// new owner). For example, root:nogroup 0640 (another user's; base 0644
// under umask 022) gives 0600 in the user's own group and 0640 when the new
// file is in nogroup too; root's 0644 gives 0644; the user's own 0640 keeps
// 0640 in its group and becomes 0600 in another one (a group the user is
// not in cannot be given); the user's own 0604 in a group the user is not
// in becomes 0600, since that group's members could not read it.
mode_t SuccessorMode(mode_t base, const struct stat& old, gid_t gid) {
    const mode_t owner = old.st_uid == ::getuid() ? 07 : (old.st_mode >> 6) & 07;
    const mode_t group = (old.st_mode >> 3) & 07;
    const mode_t other = old.st_mode & 07;
    const bool sameGroup = gid == old.st_gid;
    const mode_t groupMax = owner & group & (sameGroup ? 07 : other);
    const mode_t otherMax = owner & other & (sameGroup ? 07 : group);
    return (base & ~static_cast<mode_t>(077)) | (base & (groupMax << 3)) | (base & otherMax);
}

}  // namespace

std::string LinkOfOtherUserText(const std::string& path) {
    return "File \"" + path + "\" is a link that belongs to another user, please select another file name.";
}

UserFileWrite::~UserFileWrite() { Discard(); }

bool UserFileWrite::Fail(const char* what, int error) {
    m_error = Reason(what, error);
    Discard();
    return false;
}

void UserFileWrite::Discard() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_temp.empty()) ::unlinkat(m_dirFd, m_temp.c_str(), 0);
    if (m_dirFd >= 0) ::close(m_dirFd);
    m_fd = m_dirFd = -1;
    m_temp.clear();
}

bool UserFileWrite::Open(const std::string& path) {
    Discard();
    m_error.clear();
    m_linkRefused = false;
    m_replaces = false;
    m_writeError = 0;
    if (path.empty()) {
        m_error = "no file name";
        return false;
    }
    std::string absolute;
    if (!AbsolutePath(path, absolute)) return Fail(kCannotCreate, errno);
    PathFault fault;
    m_dirFd = WalkPath(absolute, false, &m_name, fault);
    if (m_dirFd < 0) {
        if (fault.kind == PathFault::Kind::kLinkOfOtherUser) {
            m_error = LinkOfOtherUserText(path);
            m_linkRefused = true;
            return false;
        }
        return Fail(kCannotCreate, fault.error ? fault.error : EACCES);
    }
    struct stat old {};
    const bool exists = ::fstatat(m_dirFd, m_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return Fail(kCannotCreate, errno);
    if (exists && !S_ISREG(old.st_mode)) return Fail(kCannotCreate, S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    m_replaces = exists;
    if (exists) m_old = old;
    m_fd = MakeUniqueEntryAt(m_dirFd, "." + m_name.substr(0, 200) + ".", "", UniqueEntry::kFile, m_temp);
    if (m_fd >= 0) return true;
    const int err = errno;
    m_temp.clear();
    if (exists && (err == EACCES || err == EPERM || err == EROFS)) return OpenInPlace(old, err);
    return Fail(kCannotCreate, err);
}

bool UserFileWrite::OpenInPlace(const struct stat& old, int folderError) {
    if (old.st_uid != ::getuid()) return Fail(kCannotCreate, folderError);
    if (old.st_nlink != 1) {
        m_error = Reason(kCannotCreate, folderError) + " (the file has other hard links)";
        Discard();
        return false;
    }
    m_fd = ::openat(m_dirFd, m_name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0) return Fail(kCannotCreate, errno == ELOOP ? EINVAL : errno);
    // The same file that was looked at, still the user's alone.
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return Fail(kCannotCreate, errno);
    if (!S_ISREG(st.st_mode) || st.st_dev != old.st_dev || st.st_ino != old.st_ino || st.st_uid != ::getuid() ||
        st.st_nlink != 1)
        return Fail(kCannotCreate, folderError);
    if (::ftruncate(m_fd, 0) != 0) return Fail("cannot write the file", errno);
    return true;
}

bool UserFileWrite::Write(ByteView data) {
    if (m_writeError == 0 && m_fd >= 0) m_writeError = WriteAllBytes(m_fd, data);
    return m_writeError == 0;
}

void UserFileWrite::WriteFailed(int error) {
    if (m_writeError == 0) m_writeError = error ? error : EIO;
}

bool UserFileWrite::Commit() {
    if (m_fd < 0) {
        if (m_error.empty()) m_error = Reason(kCannotCreate, EBADF);
        return false;
    }
    int err = m_writeError;
    const char* what = "cannot write the file";
    if (err == 0 && ::fsync(m_fd) != 0) err = errno;
    if (m_temp.empty()) {
        // Written in place: the file keeps its mode and group.
        if (::close(m_fd) != 0 && err == 0) err = errno;
        m_fd = -1;
        if (err != 0) return Fail(what, err);
        Discard();
        return true;
    }
    // The rename takes the place of the name itself: a link put there
    // meanwhile is replaced, never followed. Until it is done the new file
    // is 0600, so a rename refused (another user's file holds the name in a
    // sticky folder) leaves nothing anyone else could have read.
    // The file replaced is the one at the name now, when it is a regular
    // file; else the one seen when the name was opened, if any.
    struct stat there {};
    if (err == 0 && ::fstatat(m_dirFd, m_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode)) {
        m_replaces = true;
        m_old = there;
    }
    if (err == 0 && ::renameat(m_dirFd, m_temp.c_str(), m_dirFd, m_name.c_str()) != 0) {
        err = errno;
        what = "cannot replace the file";
    }
    if (err != 0) return Fail(what, err);
    m_temp.clear();
    TakeFinalMode();
    ::fsync(m_dirFd);
    Discard();
    return true;
}

void UserFileWrite::TakeFinalMode() {
    // In place under its name, the new file takes its group and mode through
    // its descriptor. Where that fails it stays 0600: only more private.
    // A file of the user's own gives the new one its mode, and its group
    // where the user may give it; otherwise the new file starts from the
    // usual mode of one (0600 when the mask cannot be read).
    const bool own = m_replaces && m_old.st_uid == ::getuid();
    mode_t base = 0600;
    if (own)
        base = m_old.st_mode & 07777;
    else if (const int mask = CurrentUmask(); mask >= 0)
        base = static_cast<mode_t>(0666 & ~mask);
    struct stat now {};
    if (::fstat(m_fd, &now) != 0) return;
    if (own && now.st_gid != m_old.st_gid && ::fchown(m_fd, static_cast<uid_t>(-1), m_old.st_gid) == 0)
        now.st_gid = m_old.st_gid;
    const mode_t mode = m_replaces ? SuccessorMode(base, m_old, now.st_gid) : base;
    if (mode != (now.st_mode & 07777)) ::fchmod(m_fd, mode);
}

std::string WriteUserFile(const std::string& path, ByteView bytes, bool* linkRefused) {
    UserFileWrite file;
    if (file.Open(path)) {
        file.Write(bytes);
        file.Commit();
    }
    if (linkRefused) *linkRefused = file.LinkRefused();
    return file.Error();
}

}  // namespace qt

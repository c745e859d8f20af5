#include "platform/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/file.h"
#include "platform/workfolder.h"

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
    m_mode = -1;
    m_writeError = 0;
    if (path.empty()) {
        m_error = "no file name";
        return false;
    }
    std::string absolute;
    if (!AbsolutePath(path, absolute)) return Fail(kCannotCreate, errno);
    TempFolderFault fault;
    m_dirFd = WalkPath(absolute, false, &m_name, fault);
    if (m_dirFd < 0) {
        if (fault.kind == TempFolderFault::Kind::kLinkOfOtherUser) {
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
    // A file of the user's own gives its mode and group to the new one;
    // another user's file (replaced, never written into) gives nothing.
    const bool replacesOwn = exists && old.st_uid == ::getuid();
    if (replacesOwn) {
        m_mode = static_cast<int>(old.st_mode & 07777);
        m_gid = old.st_gid;
    }
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temp = "." + m_name.substr(0, 200) + ".";
        for (int i = 0; i < 6; ++i) m_temp += kLetters[random() % (sizeof kLetters - 1)];
        m_fd = ::openat(m_dirFd, m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0 && errno != EEXIST) break;
    }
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
    if (err == 0 && !m_temp.empty() && m_mode < 0) {
        // A new file gets the usual mode of one once it is complete; it stays
        // 0600 when the mask cannot be read.
        const int mask = CurrentUmask();
        if (mask >= 0 && ::fchmod(m_fd, static_cast<mode_t>(0666 & ~mask)) != 0) err = errno;
    }
    if (err == 0 && !m_temp.empty() && m_mode >= 0) {
        // The replaced file's group, where the user may give it; where not,
        // its group gets none of the replaced file's rights.
        mode_t mode = static_cast<mode_t>(m_mode);
        struct stat now {};
        if (::fstat(m_fd, &now) != 0) err = errno;
        else if (now.st_gid != m_gid && ::fchown(m_fd, static_cast<uid_t>(-1), m_gid) != 0)
            mode &= static_cast<mode_t>(~070);
        if (err == 0 && ::fchmod(m_fd, mode) != 0) err = errno;
    }
    if (err == 0 && ::fsync(m_fd) != 0) err = errno;
    if (::close(m_fd) != 0 && err == 0) err = errno;
    m_fd = -1;
    const char* what = "cannot write the file";
    // The rename takes the place of the name itself: a link put there
    // meanwhile is replaced, never followed.
    if (err == 0 && !m_temp.empty() && ::renameat(m_dirFd, m_temp.c_str(), m_dirFd, m_name.c_str()) != 0) {
        err = errno;
        what = "cannot replace the file";
    }
    if (err != 0) return Fail(what, err);
    m_temp.clear();
    ::fsync(m_dirFd);
    Discard();
    return true;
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

#include "platform/file.h"

#include "platform/workfolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace qt {

namespace {

std::string WalkJoin(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

void CannotOpen(PathFault& fault, const std::string& path, int error) {
    fault = {PathFault::Kind::kCannotOpen, path, error};
}

// The fault of one folder on a checked path: another user may rename what
// is in it, or it is not the user's or root's.
PathFault::Kind FolderFault(const struct stat& st) {
    if (OpenToOthersMode(st.st_mode)) return PathFault::Kind::kOpenToOthers;
    if (st.st_uid != 0 && st.st_uid != ::getuid()) return PathFault::Kind::kOtherOwner;
    return PathFault::Kind::kNone;
}

}  // namespace

bool OpenToOthersMode(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0 && (mode & S_ISVTX) == 0; }

int WalkPath(const std::string& path, bool checkFolders, std::string* lastName, PathFault& fault) {
    constexpr int kMaxLinks = 40;
    if (path.empty() || path[0] != '/') {
        CannotOpen(fault, path, ENOENT);
        return -1;
    }
    // The names still to walk, the next one last.
    std::vector<std::string> todo;
    auto push = [&todo](const std::string& p) {
        std::vector<std::string> names;
        std::size_t at = 0;
        while (at <= p.size()) {
            std::size_t slash = p.find('/', at);
            if (slash == std::string::npos) slash = p.size();
            if (slash > at) names.push_back(p.substr(at, slash - at));
            at = slash + 1;
        }
        todo.insert(todo.end(), names.rbegin(), names.rend());
    };
    push(path);
    struct Step {
        int fd;
        std::string path;
    };
    std::vector<Step> chain;
    auto closeAll = [&chain] {
        for (const Step& s : chain) ::close(s.fd);
        chain.clear();
    };
    auto enter = [&](int fd, const std::string& at) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
            CannotOpen(fault, at, ENOTDIR);
            ::close(fd);
            return false;
        }
        if (PathFault::Kind kind = checkFolders ? FolderFault(st) : PathFault::Kind::kNone;
            kind != PathFault::Kind::kNone) {
            fault = {kind, at, 0};
            ::close(fd);
            return false;
        }
        chain.push_back({fd, at});
        return true;
    };
    auto enterRoot = [&] {
        int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            CannotOpen(fault, "/", errno);
            return false;
        }
        return enter(fd, "/");
    };
    if (!enterRoot()) return -1;
    int links = 0;
    while (!todo.empty()) {
        const std::string name = todo.back();
        todo.pop_back();
        const bool last = lastName && todo.empty();
        if (last && (name == "." || name == "..")) {
            CannotOpen(fault, WalkJoin(chain.back().path, name), EISDIR);
            closeAll();
            return -1;
        }
        if (name == ".") continue;
        if (name == "..") {
            if (chain.size() > 1) {
                ::close(chain.back().fd);
                chain.pop_back();
            }
            continue;
        }
        const Step& here = chain.back();
        const std::string at = WalkJoin(here.path, name);
        struct stat st {};
        const bool found = ::fstatat(here.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (last && (found ? !S_ISLNK(st.st_mode) : errno == ENOENT)) {
            // The last name, no link: it is used relative to its folder.
            *lastName = name;
            const int result = chain.back().fd;
            chain.pop_back();
            closeAll();
            return result;
        }
        if (!found) {
            CannotOpen(fault, at, errno);
            closeAll();
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            // The link lies in a folder checked above, but the owner of a
            // link in a sticky folder can still point it elsewhere.
            if (st.st_uid != 0 && st.st_uid != ::getuid()) {
                fault = {PathFault::Kind::kLinkOfOtherUser, at, 0};
                closeAll();
                return -1;
            }
            std::string target(4096, '\0');
            const ssize_t n = ::readlinkat(here.fd, name.c_str(), target.data(), target.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= target.size() || ++links > kMaxLinks) {
                CannotOpen(fault, at, n <= 0 ? errno : ELOOP);
                closeAll();
                return -1;
            }
            target.resize(static_cast<std::size_t>(n));
            push(target);
            if (target[0] == '/') {
                closeAll();
                if (!enterRoot()) return -1;
            }
            continue;
        }
        const int fd = ::openat(here.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            CannotOpen(fault, at, errno);
            closeAll();
            return -1;
        }
        if (!enter(fd, at)) {
            closeAll();
            return -1;
        }
    }
    if (lastName) {
        // The path names a folder ("/", or ending in "/." or a link to one).
        CannotOpen(fault, chain.back().path, EISDIR);
        closeAll();
        return -1;
    }
    const int result = chain.back().fd;
    chain.pop_back();
    closeAll();
    return result;
}

namespace {

// Gives the file or folder just made and opened as fd the mode it was made
// with, which the umask may have narrowed (under 0477 a folder made 0700 is
// 0300). False with errno when it cannot.
bool TakeMadeMode(int fd, mode_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return (st.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

// Opens the folder name just made (mkdirat, 0700) in the folder dirFd, 0700
// whatever the umask: one made without the owner's read or search bit cannot
// be opened until its mode is set by name, which is done only while the name
// is a real folder of ours, and it is opened as that same folder. -1 with
// errno otherwise.
int OpenMadeFolderAt(int dirFd, const char* name) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dirFd, name, kFlags);
    struct stat made {};
    if (fd < 0) {
        if (errno != EACCES) return -1;
        if (::fstatat(dirFd, name, &made, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(made.st_mode) ||
            made.st_uid != ::geteuid()) {
            errno = EACCES;
            return -1;
        }
        if (::fchmodat(dirFd, name, 0700, 0) != 0) return -1;
        fd = ::openat(dirFd, name, kFlags);
        if (fd < 0) return -1;
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || opened.st_dev != made.st_dev || opened.st_ino != made.st_ino) {
            ::close(fd);
            errno = EACCES;  // replaced meanwhile
            return -1;
        }
    }
    if (TakeMadeMode(fd, 0700)) return fd;
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
}

}  // namespace

int MakeUniqueEntryAt(int dirFd, const std::string& stem, const std::string& suffix, UniqueEntry kind,
                      std::string& name) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        ssize_t got = 0;
        while ((got = ::getrandom(random, sizeof random, 0)) < 0 && errno == EINTR) {
        }
        if (got != static_cast<ssize_t>(sizeof random)) {
            if (got >= 0) errno = EAGAIN;
            return -1;
        }
        name = stem;
        for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
        name += suffix;
        // What is made is opened and given its mode, or removed again: a
        // failure leaves nothing behind.
        if (kind == UniqueEntry::kFile) {
            const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return -1;
            }
            if (TakeMadeMode(fd, 0600)) return fd;
            const int err = errno;
            ::close(fd);
            ::unlinkat(dirFd, name.c_str(), 0);
            errno = err;
            return -1;
        }
        if (::mkdirat(dirFd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        const int fd = OpenMadeFolderAt(dirFd, name.c_str());
        if (fd >= 0) return fd;
        const int err = errno;
        ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);  // fails unless empty
        errno = err;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

int WriteAllBytes(int fd, ByteView data, std::size_t* written) {
    std::size_t done = 0;
    int err = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written) *written = done;
    return err;
}

int OpenRegularFileReadOnly(const std::string& path, struct stat* st) {
    struct stat looked {};
    const int at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (at < 0) return -1;
    const bool regular = ::fstat(at, &looked) == 0 && S_ISREG(looked.st_mode);
    ::close(at);
    if (!regular) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != looked.st_dev ||
        opened.st_ino != looked.st_ino) {
        ::close(fd);
        errno = EINVAL;  // replaced between the look and the open
        return -1;
    }
    if (st) *st = opened;
    return fd;
}

std::u16string FileInUseText(const std::u16string& path) { return path + u" is in use by another process"; }

std::string WorkFolderWriteText(const std::string& filePath, int error) {
    const std::size_t slash = filePath.rfind('/');
    const std::string folder = slash == std::string::npos || slash == 0 ? filePath : filePath.substr(0, slash);
    return "unable to write to work folder \"" + folder + "\": " + std::strerror(error);
}

namespace {

std::mutex g_unreadableLock;
std::atomic<bool> g_readFaultsSet{false};
ReadFaults g_readFaults;

// The stretch maps of the files opened read-only in this run, by device,
// inode, length and time of the last change: a file opened again keeps what
// is known of it, another file at the same inode starts afresh.
using FileKey = std::tuple<dev_t, ino_t, off_t, std::int64_t, long>;
std::mutex g_mapsLock;
std::map<FileKey, std::shared_ptr<BadStretches>> g_maps;

std::shared_ptr<BadStretches> StretchesOf(const struct stat& st) {
    std::lock_guard<std::mutex> hold(g_mapsLock);
    auto& map = g_maps[FileKey{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec}];
    if (!map) map = std::make_shared<BadStretches>();
    return map;
}

int InjectedFault(const std::string& path, std::uint64_t offset, std::size_t n) {
    if (!g_readFaultsSet.load(std::memory_order_acquire)) return 0;
    ReadFaults faults;
    {
        std::lock_guard<std::mutex> hold(g_unreadableLock);
        faults = g_readFaults;
    }
    return faults ? faults(path, offset, n) : 0;
}

}  // namespace

void SetReadFaults(ReadFaults faults) {
    {
        std::lock_guard<std::mutex> hold(g_unreadableLock);
        g_readFaultsSet = static_cast<bool>(faults);
        g_readFaults = std::move(faults);
    }
    std::lock_guard<std::mutex> hold(g_mapsLock);
    g_maps.clear();
}

PlatformFile::~PlatformFile() { Close(); }

bool PlatformFile::OpenReadOnly(const std::string& path, bool lock) {
    Close();
    m_bInUse = false;
    m_nOpenError = 0;
    struct stat st {};
    const int fd = OpenRegularFileReadOnly(path, &st);
    if (fd < 0) {
        m_nOpenError = errno;
        return false;
    }
    if (lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_nOpenError = errno;
        m_bInUse = errno == EWOULDBLOCK;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_sectors = StretchesOf(st);
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    return true;
}

bool PlatformFile::CreateReadWrite(const std::string& path) {
    Close();
    m_nWriteError = 0;
    // Inside the work folder: made new, relative to the folder's descriptor.
    int fd = OpenWorkFile(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_nWriteError = errno;
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void PlatformFile::OpenMemory(std::shared_ptr<const Bytes> data, std::vector<UnreadableRange> holes) {
    Close();
    m_memory = data ? std::move(data) : std::make_shared<const Bytes>();
    m_holes = std::move(holes);
    m_sectors = std::make_shared<BadStretches>();
    m_path = "<memory>";
}

void PlatformFile::Close() {
    if (m_fd >= 0) ::close(m_fd);  // closing drops the advisory lock too
    m_fd = -1;
    m_memory.reset();
    m_holes.clear();
    m_sectors.reset();
    m_path.clear();
}

std::uint64_t PlatformFile::Length() const {
    if (m_memory) return m_memory->size();
    if (m_fd < 0) throw FileError("file is not open");
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        const int error = errno;
        if (m_sectors) throw FileError(m_sectors->MarkGone(std::strerror(error)));
        throw FileError(std::string("fstat: ") + std::strerror(error));
    }
    return static_cast<std::uint64_t>(st.st_size);
}

long long PlatformFile::RawRead(std::uint64_t offset, std::uint8_t* p, std::size_t n) const {
    if (m_memory) {
        for (const UnreadableRange& hole : m_holes) {
            if (n != 0 && offset <= hole.last && hole.first < offset + n) {
                if (m_sectors) m_sectors->Failed(offset, n);
                return -(hole.error ? hole.error : EIO);
            }
        }
        if (offset >= m_memory->size()) return 0;
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_memory->size() - offset));
        if (k) std::memcpy(p, m_memory->data() + offset, k);
        return static_cast<long long>(k);
    }
    if (m_sectors) {
        if (const int fault = InjectedFault(m_path, offset, n)) {
            m_sectors->Failed(offset, n);
            return -fault;
        }
    }
    for (;;) {
        const ssize_t r = ::pread(m_fd, p, n, static_cast<off_t>(offset));
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        const int error = errno;
        if (m_sectors) m_sectors->Failed(offset, n);
        return -error;
    }
}

StretchSource PlatformFile::Source() const {
    StretchSource source;
    source.read = [this](std::uint64_t offset, std::uint8_t* p, std::size_t n) { return RawRead(offset, p, n); };
    source.length = Length();
    source.unit = m_memory ? kSectorSize : PageUnit();
    if (!m_memory)
        source.stillThere = [this]() -> std::string {
            struct stat st {};
            if (::stat(m_path.c_str(), &st) != 0) return std::strerror(errno);
            if (st.st_dev != m_dev || st.st_ino != m_ino) return "the file was replaced";
            return {};
        };
    return source;
}

std::size_t PlatformFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
    auto* p = static_cast<std::uint8_t*>(buffer);
    if (m_memory && m_holes.empty()) {
        if (offset >= m_memory->size()) return 0;
        std::size_t avail = static_cast<std::size_t>(m_memory->size() - offset);
        std::size_t k = n < avail ? n : avail;
        if (k) std::memcpy(buffer, m_memory->data() + offset, k);
        return k;
    }
    if (m_fd < 0 && !m_memory) throw FileError("file is not open");
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(INT64_MAX) - offset));
    // Whole, in as few reads as it takes: how many bytes came before the end
    // of the file or the first error (its errno, else 0), and whether that
    // error came right after a read that stopped short.
    std::size_t done = 0;
    int error = 0;
    bool afterShort = false;
    auto readSpan = [&]() {
        while (done < n) {
            const long long r = RawRead(offset + done, p + done, n - done);
            if (r < 0) {
                error = static_cast<int>(-r);
                return;
            }
            if (r == 0) break;
            done += static_cast<std::size_t>(r);
            afterShort = true;
        }
        afterShort = false;
    };
    if (!m_sectors) {  // a work file: its errors are errors
        readSpan();
        if (error) throw FileError(std::string("read: ") + std::strerror(error));
        return done;
    }
    if (m_sectors->Gone()) throw FileError(m_sectors->GoneAgain());
    if (!m_sectors->Any() && !m_sectors->AnyFailed()) {
        readSpan();
        if (!error) return done;
        return done + m_sectors->Read(Source(), offset + done, p + done, n - done, offset + done, error, afterShort);
    }
    return m_sectors->Read(Source(), offset, p, n);
}

std::optional<UnreadableRange> PlatformFile::UnreadableIn(std::uint64_t offset, std::uint64_t n) const {
    if (!m_sectors) return std::nullopt;
    const std::uint64_t to = offset + std::min<std::uint64_t>(n, UINT64_MAX - offset);
    return m_sectors->Overlap(offset, to);
}

std::vector<UnreadableRange> PlatformFile::UnreadableRanges() const {
    return m_sectors ? m_sectors->Ranges() : std::vector<UnreadableRange>();
}

std::vector<std::pair<std::uint64_t, std::size_t>> PlatformFile::FailedReads() const {
    return m_sectors ? m_sectors->FailedReads() : std::vector<std::pair<std::uint64_t, std::size_t>>();
}

std::string PlatformFile::GoneText() const { return m_sectors && m_sectors->Gone() ? m_sectors->GoneText() : std::string(); }

void PlatformFile::ReadExact(std::uint64_t offset, void* buffer, std::size_t n) const {
    std::size_t got = ReadAt(offset, buffer, n);
    if (got != n) throw PstFormatError("short read", offset, n, got);
}

void PlatformFile::WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) {
    if (m_fd < 0) throw FileError("file is not open for writing");
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(m_fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            m_nWriteError = errno;
            throw FileError(std::string("write: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(r);
    }
}

}  // namespace qt

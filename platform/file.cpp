#include "platform/file.h"

#include "platform/workfolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qt {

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

PlatformFile::~PlatformFile() { Close(); }

bool PlatformFile::OpenReadOnly(const std::string& path, bool lock) {
    Close();
    m_bInUse = false;
    m_nOpenError = 0;
    const int fd = OpenRegularFileReadOnly(path);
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

void PlatformFile::OpenMemory(std::shared_ptr<const Bytes> data) {
    Close();
    m_memory = data ? std::move(data) : std::make_shared<const Bytes>();
    m_path = "<memory>";
}

void PlatformFile::Close() {
    if (m_fd >= 0) ::close(m_fd);  // closing drops the advisory lock too
    m_fd = -1;
    m_memory.reset();
    m_path.clear();
}

std::uint64_t PlatformFile::Length() const {
    if (m_memory) return m_memory->size();
    if (m_fd < 0) throw FileError("file is not open");
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) throw FileError(std::string("fstat: ") + std::strerror(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t PlatformFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
    if (m_memory) {
        if (offset >= m_memory->size()) return 0;
        std::size_t avail = static_cast<std::size_t>(m_memory->size() - offset);
        std::size_t k = n < avail ? n : avail;
        if (k) std::memcpy(buffer, m_memory->data() + offset, k);
        return k;
    }
    if (m_fd < 0) throw FileError("file is not open");
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(m_fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw FileError(std::string("read: ") + std::strerror(errno));
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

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

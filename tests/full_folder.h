// Write errors of the work folder, as a full disk gives them, for the tests:
// a file size limit of the process (any user), and a small tmpfs filled to
// its last byte (when this process may mount one).
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "test_support.h"

namespace qt::test {

// While one lives, no regular file of the process grows past `bytes`: a
// write beyond fails with EFBIG ("File too large"), as one on a full disk
// fails with ENOSPC (SIGXFSZ is ignored meanwhile). Files and folders are
// still made.
class FileSizeLimit {
public:
    static constexpr const char* kReason = "File too large";

    explicit FileSizeLimit(rlim_t bytes = 0) : m_oldSignal(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldSignal)(int);
};

// A tmpfs of 256 KB mounted (mode 0700) on a fresh folder for as long as the
// object lives. Mounting needs root: Mounted() is false when it failed, and
// the caller skips. Fill() takes every byte left, so that the next write in
// it fails with ENOSPC; what must be there before is made first.
class FullTmpfs {
public:
    static constexpr const char* kReason = "No space left on device";

    FullTmpfs() : m_path(TempDir() + "/tmpfs") {
        ::mkdir(m_path.c_str(), 0700);
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0;
    }
    ~FullTmpfs() {
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    }
    FullTmpfs(const FullTmpfs&) = delete;
    FullTmpfs& operator=(const FullTmpfs&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Path() const { return m_path; }
    // Writes a filler file until the file system has no byte left; true when
    // it ended full.
    bool Fill() const {
        const std::string filler = m_path + "/filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::vector<char> block(4096, 'x');
        int error = 0;
        for (std::size_t size = block.size(); error == 0 && size > 0;) {
            if (::write(fd, block.data(), size) < 0) {
                if (errno != ENOSPC) error = errno;
                else size /= 2;  // the last pages, down to the last byte
            }
        }
        ::close(fd);
        return error == 0;
    }

private:
    std::string m_path;
    bool m_mounted = false;
};

}  // namespace qt::test

// Files: the PST file (read-only, positioned reads, advisory exclusive lock)
// and the work file (private, read and written at record offsets). A file can
// also be backed by memory, which the fuzz targets and some tests use. And
// the ways to reach and make files safely: walking a path by descriptor,
// making an entry under a name nobody can tell beforehand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "platform/bad_stretches.h"
#include "platform/bytes.h"

namespace qt {

// Thrown by the file objects when a system call fails (the callers' handlers
// turn it into their failure results, as they do with PstFormatError).
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens a regular file for reading without ever blocking or touching
// anything else at the path: the path is looked at first (O_PATH), and only a
// regular file is opened, non-blocking, as the same file that was looked at.
// A FIFO, a device, a directory or a socket gives -1 with errno EINVAL; a
// missing or unreadable file -1 with the system's errno. st receives the
// opened file's status.
int OpenRegularFileReadOnly(const std::string& path, struct stat* st = nullptr);

// What to say of a file whose lock another open of it holds (another copy of
// the program, or another save, works on it): "<path> is in use by another
// process". Callers add their own ending ("." in a log line).
std::u16string FileInUseText(const std::u16string& path);

// What to say of a file in the work folder that cannot be made or written
// (the disk is full, ...): 'unable to write to work folder "<the file's
// folder>": <the system's reason>'. Callers add their own beginning and end.
std::string WorkFolderWriteText(const std::string& filePath, int error);

// Walking a path from "/" one folder at a time, each folder opened by
// descriptor and never through a link, so that what is reached is what was
// checked on the way (the work folder's base, a file the user names).
// Why a walk stopped.
struct PathFault {
    enum class Kind {
        kNone,
        kOpenToOthers,     // a folder group- or world-writable without the sticky bit
        kOtherOwner,       // a folder of another user (not root)
        kLinkOfOtherUser,  // a link of another user (not root)
        kCannotOpen,       // missing, not a folder, or cannot be opened
    };
    Kind kind = Kind::kNone;
    std::string path;  // the folder or link at fault
    int error = 0;     // the system's reason of kCannotOpen
    explicit operator bool() const { return kind != Kind::kNone; }
};

// True for a folder mode that lets group or others add, rename or remove
// entries: writable by them, and no sticky bit.
bool OpenToOthersMode(mode_t mode);

// Walks the absolute path from "/" one folder at a time, each opened by
// descriptor and never through a link: a link met on the way is followed by
// hand (its target walked the same way) when it belongs to root or to the
// user, and refused (kLinkOfOtherUser, path: the link's path) when it
// belongs to another user. checkFolders: every folder looked into must also
// be one no other user can rename entries in (kOpenToOthers, kOtherOwner).
// lastName null: opens the path as a folder. Else opens the folder holding
// the path's last name, links of the last name followed as well, and puts in
// *lastName the name to use relative to it: missing, or anything but a link.
// A descriptor to be closed, or -1 with the fault (kCannotOpen with the
// system's reason, EISDIR for a path that names a folder when lastName is
// given).
int WalkPath(const std::string& path, bool checkFolders, std::string* lastName, PathFault& fault);

// What MakeUniqueEntryAt makes.
enum class UniqueEntry { kFile, kFolder };

// Makes a new entry "<stem>XXXXXX<suffix>" in the folder dirFd, its six
// letters drawn from the system's random source, under a name no other entry
// had (O_EXCL, mkdirat), never through a link: a file made 0600 and opened
// read-write, or a folder made 0700 and opened as a folder, with that mode
// whatever the umask. Its descriptor (to be closed) and *name; -1 with errno
// when none can be made or opened, and then nothing made is left behind.
int MakeUniqueEntryAt(int dirFd, const std::string& stem, const std::string& suffix, UniqueEntry kind,
                      std::string& name);

// Writes all of data to fd, going on after an interrupted or partial write;
// *written: how many bytes went. 0, or the errno of the write that failed.
int WriteAllBytes(int fd, ByteView data, std::size_t* written = nullptr);

// For tests and benchmarks: makes reads of files opened read-only fail as a
// disk that cannot read some sectors makes them fail. The function gives the
// errno of a read of [offset, offset + n) of the file opened at path, or 0 to
// read it (it may take its time, as a dying disk does). Setting it (or an
// empty one) also forgets every range known unreadable and every file gone.
using ReadFaults = std::function<int(const std::string& path, std::uint64_t offset, std::size_t n)>;
void SetReadFaults(ReadFaults faults);

class PlatformFile {
public:
    PlatformFile() = default;
    ~PlatformFile();
    PlatformFile(const PlatformFile&) = delete;
    PlatformFile& operator=(const PlatformFile&) = delete;

    // Opens a regular file for reading only (OpenRegularFileReadOnly) and
    // takes an exclusive advisory lock, so that two instances of the program
    // never work on one file. False when the file is missing, unreadable, not
    // a regular file or locked; InUse() tells the last of these apart.
    // Without `lock` the file is only looked at: no lock is taken or asked
    // for (one this program holds elsewhere does not stand in the way).
    bool OpenReadOnly(const std::string& path, bool lock = true);
    // True when the last OpenReadOnly failed because another open of the file
    // holds its lock (FileInUseText says so).
    bool InUse() const { return m_bInUse; }
    // The errno of the last OpenReadOnly that failed (EWOULDBLOCK when the
    // file is in use), 0 after one that succeeded.
    int OpenError() const { return m_nOpenError; }
    // Creates (or truncates) a private read-write file (0600, links not followed).
    bool CreateReadWrite(const std::string& path);
    // The errno of the last CreateReadWrite or WriteAt that failed since the
    // last CreateReadWrite; 0 while none has.
    int WriteError() const { return m_nWriteError; }
    // Serves reads from bytes held in memory. A read that touches one of the
    // holes fails as a read the disk cannot serve does, with the hole's error (EIO when 0).
    void OpenMemory(std::shared_ptr<const Bytes> data, std::vector<UnreadableRange> holes = {});
    void Close();
    bool IsOpen() const { return m_fd >= 0 || m_memory != nullptr; }

    std::uint64_t Length() const;
    // Reads up to n bytes at offset; returns how many were read (short at the
    // end of the file). A file opened read-only (or from memory) reads around
    // what the disk cannot read (BadStretches): a read that fails finds its
    // stretch by skipping ahead and trimming back at the unit the system
    // fails in (the page for a file on disk, the 512-byte sector for one in
    // memory), gives it as zero bytes, remembers it for the rest of the run
    // (for every open of the same file) and never reads it again. Once a read
    // has failed, a stop asked of the thread's work (StopRequested) ends the
    // read between two reads, short. A file that reads whole is read in one
    // piece. Throws FileError when the file is not open, when it is gone
    // (GoneText), and on an I/O error of a work file.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const;
    // The first range known unreadable that overlaps [offset, offset + n).
    std::optional<UnreadableRange> UnreadableIn(std::uint64_t offset, std::uint64_t n) const;
    // Every range known unreadable, in file order.
    std::vector<UnreadableRange> UnreadableRanges() const;
    // The reads of this file that failed in this run (every open of it), as
    // (offset, length) in order: what reading around unreadable stretches
    // cost (the first 65,536 of them).
    std::vector<std::pair<std::uint64_t, std::size_t>> FailedReads() const;
    // "The PST file can no longer be read: <reason>" once a read found the
    // file or its device gone; else empty.
    std::string GoneText() const;
    // Reads exactly n bytes or throws PstFormatError.
    void ReadExact(std::uint64_t offset, void* buffer, std::size_t n) const;
    // Writes n bytes at offset (work files only); throws FileError on failure.
    void WriteAt(std::uint64_t offset, const void* buffer, std::size_t n);
    const std::string& Path() const { return m_path; }

private:
    // One read as the system gives it: bytes read, 0 at the end, -errno.
    long long RawRead(std::uint64_t offset, std::uint8_t* p, std::size_t n) const;
    // What BadStretches reads this file through.
    StretchSource Source() const;

    int m_fd = -1;
    std::shared_ptr<const Bytes> m_memory;
    std::vector<UnreadableRange> m_holes;      // memory files: what fails to read
    std::shared_ptr<BadStretches> m_sectors;   // read-only files: the stretches known unreadable
    dev_t m_dev = 0;                           // the file opened, to tell it is still there
    ino_t m_ino = 0;
    std::string m_path;
    bool m_bInUse = false;
    int m_nOpenError = 0;
    int m_nWriteError = 0;
};

}  // namespace qt

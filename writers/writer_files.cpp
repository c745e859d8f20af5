/*
 * Writes output files so that a failed write does not leave behind the file it wrote.
 * WriteOutputFile writes a file whole, and OutputFile writes it in pieces through a buffer. Both
 * also record, per thread, the last file created new and the last file that failed.
 * NewFilesOnlyScope sets a thread-local flag that makes every open exclusive, and
 * WriteFailureScope objects chain through m_outer so NoteWriteFailure reaches the innermost one.
 * Before removing a file after a failure, both writers check that the path still names the device
 * and inode they opened, so a file put there since is left alone.
 */
#include "writers/writer_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"
#include "platform/workfolder.h"
#include "storage/pst_class.h"

namespace qt {

std::string PathToUtf8(const std::u16string& path) { return Utf16ToUtf8(path); }

namespace {
// Read by every open on this thread; scopes save and restore it, so they must end in the reverse
// order of their creation.
thread_local bool t_newFilesOnly = false;
// The innermost live WriteFailureScope, or null when none lives on this thread.
thread_local WriteFailureScope* t_failures = nullptr;

// The last file made new and written whole on this thread.
struct NewFile {
    bool known = false;
    std::string name;
    std::uint64_t size = 0;
};
thread_local NewFile t_newFile;

// The swap takes the name without copying it, leaving the caller's string with the old name, which
// both callers drop right afterwards.
void NoteNewFile(std::string& name, std::uint64_t size) {
    t_newFile.known = true;
    t_newFile.name.swap(name);
    t_newFile.size = size;
}

// The last file this thread could not create or write, with the errno.
struct FailedWrite {
    std::string name;
    int error = 0;
};
thread_local FailedWrite t_failedWrite;

void NoteFailedWrite(const std::string& name, int error) {
    t_failedWrite.name = name;
    t_failedWrite.error = error;
}
}  // namespace

// Answers only for an exact name match, so a later write of another file hides an earlier one.
std::optional<std::uint64_t> NewFileSize(const std::string& name) {
    if (!t_newFile.known || t_newFile.name != name) return std::nullopt;
    return t_newFile.size;
}

void ForgetNewFile() { t_newFile.known = false; }

// Returns 0 for any other name, and also when nothing failed yet.
int FailedWriteError(const std::string& name) { return t_failedWrite.name == name ? t_failedWrite.error : 0; }

void ForgetFailedWrite() {
    t_failedWrite.name.clear();
    t_failedWrite.error = 0;
}

// Only the constructor and destructor touch the flag, so a false scope inside a true one lifts the
// rule until it ends.
NewFilesOnlyScope::NewFilesOnlyScope(bool newOnly) : m_previous(t_newFilesOnly) { t_newFilesOnly = newOnly; }
NewFilesOnlyScope::~NewFilesOnlyScope() { t_newFilesOnly = m_previous; }

WriteFailureScope::WriteFailureScope() : m_outer(t_failures) { t_failures = this; }
WriteFailureScope::~WriteFailureScope() { t_failures = m_outer; }

// Empty reasons are skipped, so the reasons "a", "" and "b" give "a; b".
std::string WriteFailureScope::Reasons() const {
    std::string out;
    for (const WriteFailure& f : m_failures) {
        if (f.reason.empty()) continue;
        if (!out.empty()) out += "; ";
        out += f.reason;
    }
    return out;
}

bool NoteWriteFailure(const std::u16string& path, const std::string& reason) {
    if (!t_failures) return false;
    t_failures->m_failures.push_back({path, reason});
    return true;
}

WriteOutcome WriteOutputFile(const std::u16string& path, ByteView data, bool exclusive, std::string* error) {
    // Formats the message as the step, ": ", then the system text for err.
    auto reason = [&](const char* what, int err) {
        if (error) *error = std::string(what) + ": " + std::strerror(err);
    };
    std::string name = PathToUtf8(path);
    if (name.empty()) {
        if (error) *error = "no file name";
        return WriteOutcome::kCannotCreate;
    }
    // The thread's rule can only add exclusivity, never lift a caller's request for it.
    exclusive = exclusive || t_newFilesOnly;
    // With O_EXCL, the open fails when the name exists, even as a link; otherwise O_TRUNC empties
    // an existing file.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = OpenWorkFile(name, flags, 0666);
    if (fd < 0) {
        // A taken name under exclusive creation is an expected outcome, so it is not recorded as a
        // failed write.
        if (exclusive && errno == EEXIST) {
            if (error) *error = "a file of that name exists";
            return WriteOutcome::kExists;
        }
        NoteFailedWrite(name, errno);
        reason("cannot create the file", errno);
        return WriteOutcome::kCannotCreate;
    }
    struct stat opened {};
    // The identity of the file as opened, compared before any removal below.
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    std::size_t done = 0;
    int err = WriteAllBytes(fd, data, &done);
    // A close error counts only when every write succeeded, so the first error is the one kept.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0) {
        // Only an exclusive write proves the file is new; done equals data.size() here.
        if (exclusive) NoteNewFile(name, done);
        return WriteOutcome::kWritten;
    }
    NoteFailedWrite(name, err);
    reason("cannot write the file", err);
    // Only the regular file this call wrote is removed.
    struct stat now {};
    // Removes the file only when the path still names the same regular file.
    if (regular && StatWorkFile(name, now) && S_ISREG(now.st_mode) && now.st_dev == opened.st_dev &&
        now.st_ino == opened.st_ino)
        RemoveWorkFile(name);
    return WriteOutcome::kFailed;
}

// After a successful Finish m_name is empty, so a finished file is kept.
OutputFile::~OutputFile() { Discard(); }

WriteOutcome OutputFile::Open(const std::u16string& path, bool exclusive, std::string* error) {
    // Reopening first closes and removes a file that was never finished.
    Discard();
    m_name = PathToUtf8(path);
    if (m_name.empty()) {
        if (error) *error = "no file name";
        return WriteOutcome::kCannotCreate;
    }
    exclusive = exclusive || t_newFilesOnly;
    m_fd = OpenWorkFile(m_name, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), 0666);
    if (m_fd < 0) {
        const int err = errno;
        // A taken name gives no error text and is not recorded as a failure.
        if (exclusive && err == EEXIST) return WriteOutcome::kExists;
        NoteFailedWrite(m_name, err);
        if (error) *error = std::string("cannot create the file: ") + std::strerror(err);
        return WriteOutcome::kCannotCreate;
    }
    struct stat opened {};
    m_regular = ::fstat(m_fd, &opened) == 0 && S_ISREG(opened.st_mode);
    m_dev = opened.st_dev;
    m_ino = opened.st_ino;
    m_exclusive = exclusive;
    m_written = 0;
    m_err = 0;
    m_buffer.clear();
    // Write flushes against this capacity, at least 65536 bytes.
    m_buffer.reserve(64 << 10);
    return WriteOutcome::kWritten;
}

// Writes bytes straight to the file; false once a write has failed.
bool OutputFile::WriteDirect(ByteView data) {
    // An error is sticky: once m_err is set, no further bytes are written.
    if (m_err != 0) return false;
    std::size_t done = 0;
    m_err = WriteAllBytes(m_fd, data, &done);
    // Partial writes count, so m_written is the number of bytes on disk.
    m_written += done;
    return m_err == 0;
}

bool OutputFile::Flush() {
    const bool ok = WriteDirect(m_buffer);
    m_buffer.clear();
    return ok;
}

bool OutputFile::Write(ByteView data) {
    if (m_fd < 0 || m_err != 0) return false;
    // For example, with capacity 65536, a buffer holding 60000 bytes and a piece of 10000, the
    // total is 70000, so the buffer is written first.
    if (m_buffer.size() + data.size() > m_buffer.capacity() && !Flush()) return false;
    // A piece this large can only reach here with the buffer empty, so the bytes keep their order.
    if (data.size() >= m_buffer.capacity()) return WriteDirect(data);  // large pieces go straight out
    m_buffer.insert(m_buffer.end(), data.data(), data.data() + data.size());
    return true;
}

WriteOutcome OutputFile::Finish(std::string* error) {
    // Finish without a successful Open fails without touching any file.
    if (m_fd < 0) return WriteOutcome::kFailed;
    // The result is not needed, because a failure stays in m_err.
    Flush();
    if (::close(m_fd) != 0 && m_err == 0) m_err = errno;
    m_fd = -1;
    if (m_err == 0) {
        // NoteNewFile swaps the name out, and the clear keeps the destructor from removing the
        // file.
        if (m_exclusive) NoteNewFile(m_name, m_written);
        m_name.clear();
        return WriteOutcome::kWritten;
    }
    NoteFailedWrite(m_name, m_err);
    if (error) *error = std::string("cannot write the file: ") + std::strerror(m_err);
    // m_name is still set here, so Discard removes the failed file.
    Discard();
    return WriteOutcome::kFailed;
}

// Closes an unfinished file and removes it: only the regular file this
// object made.
void OutputFile::Discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    struct stat now {};
    if (!m_name.empty() && m_regular && StatWorkFile(m_name, now) && S_ISREG(now.st_mode) &&
        now.st_dev == m_dev && now.st_ino == m_ino)
        RemoveWorkFile(m_name);
    m_name.clear();
    // Assigning an empty buffer releases its memory, unlike clear.
    m_buffer = Bytes();
}

bool FileExists(const std::u16string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing.
    return ::lstat(PathToUtf8(path).c_str(), &st) == 0;
}

bool IsFolder(const std::u16string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(PathToUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads exactly the size fstat reported, retrying reads cut short by EINTR; an early end or error
// gives nothing, while an empty regular file gives empty bytes.
std::optional<Bytes> ReadWholeFile(const std::u16string& path) {
    if (path.empty()) return std::nullopt;
    const int fd = OpenWorkFile(PathToUtf8(path), O_RDONLY, 0);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<Bytes> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        Bytes data(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (done == data.size()) out = std::move(data);
    }
    ::close(fd);
    return out;
}

void RemoveFile(const std::u16string& path) {
    if (!path.empty()) RemoveWorkFile(PathToUtf8(path));
}

std::u16string WorkFolderOf(const PstClass& reader, std::string* why) {
    // The work folder under the temporary folder the reader was set up with,
    // made again (with the same checks) when it was removed since the scan.
    TempFolderFault fault;
    // GetWorkFolder returns empty on a fault, whose text then goes to *why.
    const std::string folder = GetWorkFolder(reader.m_strTempFolderPath, &fault);
    if (folder.empty() && why) *why = TempFolderFaultText(fault);
    return Utf8ToUtf16(folder);
}

std::u16string MakeWorkTempFile(const PstClass& reader, std::string* why) {
    const std::u16string folder = WorkFolderOf(reader, why);
    if (folder.empty()) return {};
    // The file name starts with "Nested-" and has no suffix.
    const std::string made = MakeUniqueFile(PathToUtf8(folder), "Nested-", "");
    if (made.empty() && why) *why = "work folder \"" + PathToUtf8(folder) + "\": " + std::strerror(errno);
    return Utf8ToUtf16(made);
}

std::u16string SafeBaseName(const std::u16string& name) {
    std::u16string out;
    for (char16_t c : name) {
        // Control characters are dropped, not replaced.
        if (c < 0x20 || c == 0x7F) continue;
        out.push_back(c == u'/' || c == u'\\' ? u'_' : c);
    }
    // Leading and trailing blanks and dots name nothing useful.
    while (!out.empty() && (out.back() == u' ' || out.back() == u'.')) out.pop_back();
    while (!out.empty() && out.front() == u' ') out.erase(0, 1);
    // A name that sanitizes to nothing usable becomes "attachment".
    if (out.empty() || out == u"." || out == u"..") return u"attachment";
    // The limit is measured in UTF-8 bytes, not UTF-16 units.
    if (Utf16ToUtf8(out).size() <= kMaxFileNameBytes) return out;
    // Too long: shorten the stem, keep a short extension.
    std::u16string ext;
    const std::size_t dot = out.rfind(u'.');
    // An extension is kept only when its dot is not the first character and it is at most 16 units
    // long counting the dot, for example ".pdf" from "report.pdf".
    if (dot != std::u16string::npos && dot > 0 && out.size() - dot <= 16) ext = out.substr(dot);
    std::u16string stem = out.substr(0, out.size() - ext.size());
    // Shortens the stem one unit at a time until stem plus extension fits.
    while (!stem.empty() && Utf16ToUtf8(stem + ext).size() > kMaxFileNameBytes) {
        stem.pop_back();
        // When a low surrogate is removed, its high surrogate goes too, so no half pair is left.
        if (!stem.empty() && stem.back() >= 0xD800 && stem.back() <= 0xDBFF) stem.pop_back();  // no half pair
    }
    // When the whole stem had to go, "attachment" takes its place before the extension.
    return stem.empty() ? u"attachment" + ext : stem + ext;
}

}  // namespace qt

// Files of the item writers: whole-file writes that leave nothing behind when
// they fail, the private temporary files of nested items, reading a file
// back, safe file names, and how a writer reports its result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/file.h"

namespace qt {

class PstClass;

std::string PathToUtf8(const std::u16string& path);

enum class WriteOutcome {
    kWritten,
    kExists,        // exclusive, and a file of that name exists
    kCannotCreate,  // the file cannot be created or opened
    kFailed,        // writing failed; the file was removed
};
// Creates (or truncates) the file and writes the bytes; exclusive: the file
// must not exist yet. When writing fails the regular file this call wrote is
// removed. The reason of a failure goes to *error.
WriteOutcome WriteOutputFile(const std::u16string& path, ByteView data, bool exclusive, std::string* error);

// An output file written piece by piece, with WriteOutputFile's rules:
// created exclusively when asked (or while a NewFilesOnlyScope lives),
// removed again when a write or the close fails.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // an unfinished file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    WriteOutcome Open(const std::u16string& path, bool exclusive, std::string* error);
    // Buffered; false once a write has failed.
    bool Write(ByteView data);
    // Flushes and closes: kWritten, or kFailed with the file removed.
    WriteOutcome Finish(std::string* error);

private:
    bool Flush();
    bool WriteDirect(ByteView data);
    void Discard();
    int m_fd = -1;
    std::string m_name;
    std::uint64_t m_dev = 0, m_ino = 0;
    bool m_regular = false;
    bool m_exclusive = false;
    std::uint64_t m_written = 0;
    int m_err = 0;
    Bytes m_buffer;
};

// While one lives on a thread, every output file the writers make on that
// thread must be new: a name that is taken fails (kExists; the writer
// reports a failure) instead of being overwritten. Saving uses it to number
// its file names without ever replacing a file. One made with false lifts
// the rule for its lifetime (a nested item's write into the temporary file
// made for it).
class NewFilesOnlyScope {
public:
    explicit NewFilesOnlyScope(bool newOnly = true);
    ~NewFilesOnlyScope();
    NewFilesOnlyScope(const NewFilesOnlyScope&) = delete;
    NewFilesOnlyScope& operator=(const NewFilesOnlyScope&) = delete;

private:
    bool m_previous;
};

// One thing a write could not do: the file it wrote (or meant to write) and
// the reason, with the system's error text where there is one.
struct WriteFailure {
    std::u16string path;
    std::string reason;
};

// While one lives on a thread, the writers on that thread hand their failures
// to it (ReportWrite, and the parts of a file that could not be written)
// instead of logging them; its owner decides what to report. Scopes nest: the
// innermost one collects.
class WriteFailureScope {
public:
    WriteFailureScope();
    ~WriteFailureScope();
    WriteFailureScope(const WriteFailureScope&) = delete;
    WriteFailureScope& operator=(const WriteFailureScope&) = delete;

    const std::vector<WriteFailure>& Failures() const { return m_failures; }
    bool Empty() const { return m_failures.empty(); }
    // The reasons, one after the other ("; " between them).
    std::string Reasons() const;

private:
    friend bool NoteWriteFailure(const std::u16string& path, const std::string& reason);
    std::vector<WriteFailure> m_failures;
    WriteFailureScope* m_outer;
};

// Hands a failure to the thread's innermost WriteFailureScope; false when
// none lives (the caller logs it then).
bool NoteWriteFailure(const std::u16string& path, const std::string& reason);

// A part of an item that a writer leaves out, in the words every save type
// logs: its label (an attachment's is AttachmentPartLabel's, "attachment
// \"a.txt\"" or "attachment 2"), then ": " and the reason.
inline constexpr const char* kPartDataNotWhole = "its data cannot be read whole";
inline constexpr const char* kPartCannotBeRead = "it cannot be read";

// The size of the file this thread last created new (exclusively) and wrote
// whole, through WriteOutputFile or OutputFile, when name (UTF-8) is that
// file's name; nothing otherwise. ForgetNewFile drops what it knows.
std::optional<std::uint64_t> NewFileSize(const std::string& name);
void ForgetNewFile();

// The system's error (errno) of the last file this thread could not create
// or write through WriteOutputFile or OutputFile, when name (UTF-8) is that
// file's name; 0 otherwise. ForgetFailedWrite drops what it knows.
int FailedWriteError(const std::string& name);
void ForgetFailedWrite();

// True when a file of that name exists (links included).
bool FileExists(const std::u16string& path);
// True when the path names a folder.
bool IsFolder(const std::u16string& path);
// The whole content of a file; nothing when it cannot be read.
std::optional<Bytes> ReadWholeFile(const std::u16string& path);
void RemoveFile(const std::u16string& path);

// A new, empty file of a unique name in the reader's work folder (the folder
// of its work file, else the work folder under the reader's temporary
// folder), made exclusively and readable by this user only; empty when none
// can be made, and *why then names the folder and the reason.
std::u16string MakeWorkTempFile(const PstClass& reader, std::string* why = nullptr);
// The work folder of MakeWorkTempFile, ending in "/".
std::u16string WorkFolderOf(const PstClass& reader, std::string* why = nullptr);

// A file name reduced to a safe base name: no folder separators, no control
// characters, never "." or "..", at most kMaxFileNameBytes bytes of UTF-8
// (the extension kept); "attachment" when nothing is left.
inline constexpr std::size_t kMaxFileNameBytes = 200;
std::u16string SafeBaseName(const std::u16string& name);

}  // namespace qt

// Files the user names (the log, the HTML report, a snapshot), written whole
// or not at all, and never through what another user controls.
//
// The path is walked from "/" one folder at a time by descriptor
// (WalkPath): a link of the user's own or root's is followed, on the way and
// as the last name, and a link of another user is refused, so a folder
// swapped for a link after the user chose the name is either still a folder
// or refused. The new file is made in the folder reached, relative to its
// descriptor, under a name no other entry has (MakeUniqueEntryAt), 0600:
// nobody else reads it while it is written, nor when putting it in place
// fails. Written and flushed to disk, it is renamed over the name through
// the same descriptor: a reader sees the old file or the whole new one, and
// whatever had the name (another user's file, a file with other hard links,
// the user's own) is replaced, never written into. Only then, through its
// descriptor, does it take its group and mode: a replaced file of the user's
// own gives its group (where the user may give it) and its mode, even when
// it has other hard links; otherwise the usual mode of a new file (0666 less
// the umask) is the start. Either way nobody but the user gets a right the
// replaced file did not give them (SuccessorMode in user_file.cpp tells how).
//
// When the folder cannot take a new file (the user may not write it, or it
// is read-only), a regular file of the user's own with no other hard link is
// written in place instead, through a descriptor opened without following a
// link, and keeps its mode and group; anything else is refused with the
// reason.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/bytes.h"

namespace qt {

// The refusal of a link that belongs to another user, naming it.
std::string LinkOfOtherUserText(const std::string& path);

class UserFileWrite {
public:
    UserFileWrite() = default;
    ~UserFileWrite();  // what was not committed is removed
    UserFileWrite(const UserFileWrite&) = delete;
    UserFileWrite& operator=(const UserFileWrite&) = delete;

    // Opens the file as described above; false with Error() (and
    // LinkRefused() for another user's link), nothing made.
    bool Open(const std::string& path);
    // The descriptor to write to, once opened.
    int Fd() const { return m_fd; }
    // Writes all of data; false once a write has failed (Commit reports it).
    bool Write(ByteView data);
    // Notes a failure of a write made through Fd().
    void WriteFailed(int error);
    // Flushes the file to disk and puts it in place. False with Error(): the
    // new file is removed (a file written in place keeps what was written).
    bool Commit();

    const std::string& Error() const { return m_error; }
    bool LinkRefused() const { return m_linkRefused; }

private:
    bool Fail(const char* what, int error);
    bool OpenInPlace(const struct stat& old, int folderError);
    void TakeFinalMode();
    void Discard();

    int m_dirFd = -1;
    int m_fd = -1;
    std::string m_name;  // in the folder m_dirFd
    std::string m_temp;  // the new file's name there, empty when in place
    bool m_replaces = false;  // a file has the name
    struct stat m_old {};     // its status then
    int m_writeError = 0;
    std::string m_error;
    bool m_linkRefused = false;
};

// The whole of bytes as the file at path (UserFileWrite). Empty on success,
// else the reason; *linkRefused: the reason is another user's link.
std::string WriteUserFile(const std::string& path, ByteView bytes, bool* linkRefused = nullptr);

}  // namespace qt

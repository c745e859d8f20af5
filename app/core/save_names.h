// Names of the files and folders that saving makes, and the mbox framing.
// Everything a saved name is built from comes from the PST file, so it is
// hostile: the name that reaches the file system is one plain component.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qt {

inline constexpr std::size_t kMaxSavedNameBytes = 200;

// One safe path component (UTF-8): reserved characters and controls become
// blanks (MakeSafeFileName first), then no leading blanks, no trailing dots
// or blanks, no "." or "..", at most kMaxSavedNameBytes bytes with the
// extension kept (cut on a character boundary), fallback when nothing is
// left. Names the Windows shells reserve (CON, NUL, COM1...) get "_" in front
// so the files can be copied there.
std::string SafeComponent(std::u16string_view name, std::string_view extension,
                          std::string_view fallback);

// Creates a new file named base + extension in folder, or base + " (2)" +
// extension and so on when the name is taken; never overwrites and never
// follows a link. Returns the path (empty on failure) and the open
// descriptor in *fd (caller closes).
std::filesystem::path CreateUniqueFile(const std::filesystem::path& folder,
                                       const std::string& base, const std::string& extension,
                                       int* fd);
// Creates a new folder the same way (an existing folder of ours is not
// reused, so two folders of one name stay apart).
std::filesystem::path CreateUniqueFolder(const std::filesystem::path& parent,
                                         const std::string& name);

// mboxrd: the "From " separator line for one message and the message's bytes
// with every line that starts with ">*From " given one more ">"; a message
// that does not end with a line break gets one, then an empty line follows.
std::string MboxFromLine(std::string_view sender, std::int64_t unixTime);
std::string MboxQuote(std::string_view message);

// MboxQuote over a message handed over in pieces, its output given to out in
// chunks (false from out ends the quoting). With crlfToLf every CR right
// before an LF is dropped first, as the mbox keeps the local line ends.
class MboxQuoter {
public:
    MboxQuoter(bool crlfToLf, std::function<bool(std::string_view)> out);
    // False once out has refused a chunk.
    bool Add(std::string_view piece);
    // The end of the message: its last line break and the empty line.
    bool Finish();

private:
    // Text with line breaks; Part: text without one; EndLine: a line break.
    void Line(std::string_view text);
    void Part(std::string_view text);
    void EndLine();
    void Emit(std::string_view text);
    bool Flush();

    bool m_crlfToLf;
    std::function<bool(std::string_view)> m_out;
    std::string m_buffer;
    std::string m_prefix;      // the start of a line that may still turn out ">*From "
    bool m_lineStart = true;   // deciding whether the current line is quoted
    bool m_pendingCr = false;  // a CR ended the last piece
    bool m_any = false;
    char m_last = 0;
    bool m_failed = false;
};

}  // namespace qt

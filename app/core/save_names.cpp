#include "app/core/save_names.h"

#include <cerrno>
#include <cctype>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/app_core.h"
#include "platform/text.h"

namespace qt {
namespace {

// Windows takes a device name followed by any extension ("nul.txt") for
// the device, so the part before the first dot decides.
bool IsReservedDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper;
    for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* n : kNames) {
        if (upper == n) return true;
    }
    if (upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) &&
        upper[3] >= '1' && upper[3] <= '9') {
        return true;
    }
    return false;
}

// Cuts UTF-8 text to at most max bytes without splitting a character.
std::string CutUtf8(std::string text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

void TrimEnd(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
}

}  // namespace

std::string SafeComponent(std::u16string_view name, std::string_view extension,
                          std::string_view fallback) {
    std::u16string safe = CQuillmendAppCore::MakeSafeFileName(std::u16string(name));
    for (char16_t& c : safe) {
        if (c < 0x20 || c == 0x7F) c = u' ';
    }
    std::string text = Utf16ToUtf8(safe);
    std::size_t start = text.find_first_not_of(' ');
    text = start == std::string::npos ? std::string() : text.substr(start);
    TrimEnd(text);
    std::size_t room = kMaxSavedNameBytes > extension.size() + 8
                           ? kMaxSavedNameBytes - extension.size() - 8  // room for " (nnn)"
                           : 1;
    text = CutUtf8(text, room);
    TrimEnd(text);
    if (text.empty() || text == "." || text == "..") text = std::string(fallback);
    if (IsReservedDeviceName(text)) text = "_" + text;
    return text;
}

std::filesystem::path CreateUniqueFile(const std::filesystem::path& folder,
                                       const std::string& base, const std::string& extension,
                                       int* fd) {
    *fd = -1;
    for (int n = 1; n < 100000; ++n) {
        std::string name = base + (n == 1 ? "" : " (" + std::to_string(n) + ")") + extension;
        std::filesystem::path path = folder / name;
        int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0644);
        if (handle >= 0) {
            *fd = handle;
            return path;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

std::filesystem::path CreateUniqueFolder(const std::filesystem::path& parent,
                                         const std::string& name) {
    for (int n = 1; n < 100000; ++n) {
        std::filesystem::path path =
            parent / (name + (n == 1 ? "" : " (" + std::to_string(n) + ")"));
        if (::mkdir(path.c_str(), 0755) == 0) return path;
        if (errno != EEXIST) return {};
    }
    return {};
}

std::string MboxFromLine(std::string_view sender, std::int64_t unixTime) {
    std::string who;
    for (char c : sender) {
        if (c > ' ' && c != 0x7F) who += c;
    }
    if (who.empty()) who = "MAILER-DAEMON";
    std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm tm{};
    if (unixTime <= 0 || !gmtime_r(&t, &tm)) {
        t = 0;
        gmtime_r(&t, &tm);
    }
    char date[64];
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &tm);
    return "From " + who + " " + date + "\n";
}

std::string MboxQuote(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 64 + 2);
    MboxQuoter quoter(false, [&](std::string_view chunk) {
        out.append(chunk);
        return true;
    });
    quoter.Add(message);
    quoter.Finish();
    return out;
}

namespace {
constexpr std::size_t kMboxChunk = std::size_t(256) << 10;
constexpr std::string_view kFromWord = "From ";
}  // namespace

MboxQuoter::MboxQuoter(bool crlfToLf, std::function<bool(std::string_view)> out)
    : m_crlfToLf(crlfToLf), m_out(std::move(out)) {}

bool MboxQuoter::Add(std::string_view piece) {
    if (!m_crlfToLf) {
        Line(piece);
        return !m_failed;
    }
    while (!piece.empty() && !m_failed) {
        if (m_pendingCr) {
            m_pendingCr = false;
            if (piece.front() != '\n') Part("\r");
        }
        // Up to the next line break, without the CR right before it; a CR
        // that ends the piece waits for the next one.
        const std::size_t lf = piece.find('\n');
        std::string_view text = piece.substr(0, lf);
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
            m_pendingCr = lf == std::string_view::npos;
        }
        if (lf != std::string_view::npos && m_prefix.empty() &&
            (!m_lineStart || text.empty() || (text.front() != '>' && text.front() != 'F'))) {
            // The whole line at once, as most lines go: it is not quoted.
            m_buffer.append(text);
            m_buffer.push_back('\n');
            m_any = true;
            m_last = '\n';
            m_lineStart = true;
            if (m_buffer.size() >= kMboxChunk) Flush();
        } else {
            Part(text);
            if (lf == std::string_view::npos) break;
            EndLine();
        }
        piece.remove_prefix(lf + 1);
    }
    return !m_failed;
}

bool MboxQuoter::Finish() {
    if (m_pendingCr) Part("\r");
    m_pendingCr = false;
    Emit(m_prefix);  // a line too short to be quoted
    m_prefix.clear();
    if (!m_any || m_last != '\n') Emit("\n");
    Emit("\n");
    return Flush() && !m_failed;
}

void MboxQuoter::Line(std::string_view text) {
    for (std::size_t lf; (lf = text.find('\n')) != std::string_view::npos; text.remove_prefix(lf + 1)) {
        Part(text.substr(0, lf));
        EndLine();
    }
    Part(text);
}

void MboxQuoter::Part(std::string_view text) {
    if (text.empty()) return;
    // Most lines tell by their first byte that they are not quoted.
    if (m_lineStart && m_prefix.empty() && text.front() != '>' && text.front() != 'F') m_lineStart = false;
    while (m_lineStart && !text.empty()) {
        m_prefix.push_back(text.front());
        text.remove_prefix(1);
        const std::size_t gt = m_prefix.find_first_not_of('>');
        if (gt == std::string::npos) continue;  // only '>' so far
        const std::string_view rest = std::string_view(m_prefix).substr(gt);
        if (rest == kFromWord) {
            Emit(">");
        } else if (kFromWord.substr(0, rest.size()) == rest) {
            continue;  // may still be "From "
        }
        Emit(m_prefix);
        m_prefix.clear();
        m_lineStart = false;
    }
    Emit(text);
}

void MboxQuoter::EndLine() {
    Emit(m_prefix);  // a line too short to be quoted
    m_prefix.clear();
    Emit("\n");
    m_lineStart = true;
}

void MboxQuoter::Emit(std::string_view text) {
    if (text.empty()) return;
    m_any = true;
    m_last = text.back();
    m_buffer.append(text);
    if (m_buffer.size() >= kMboxChunk) Flush();
}

bool MboxQuoter::Flush() {
    if (m_failed) return false;
    if (!m_buffer.empty() && !m_out(m_buffer)) m_failed = true;
    m_buffer.clear();
    return !m_failed;
}

}  // namespace qt

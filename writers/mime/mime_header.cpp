#include "writers/mime/mime_header.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "platform/text.h"
#include "writers/mime/mime_coders.h"

namespace qt {

const char* const g_mimeTypeNames[8] = {"text", "image", "audio", "video", "application", "multipart", "message",
                                        nullptr};

const MimeExtensionType g_mimeExtensionTypes[17] = {
    {kMimeApplication, "xml", "xml"},
    {kMimeApplication, "msword", "doc"},
    {kMimeApplication, "rtf", "rtf"},
    {kMimeApplication, "vnd.ms-excel", "xls"},
    {kMimeApplication, "vnd.ms-powerpoint", "ppt"},
    {kMimeApplication, "pdf", "pdf"},
    {kMimeApplication, "zip", "zip"},
    {kMimeImage, "jpeg", "jpeg"},
    {kMimeImage, "jpeg", "jpg"},
    {kMimeImage, "gif", "gif"},
    {kMimeImage, "tiff", "tif"},
    {kMimeImage, "tiff", "tiff"},
    {kMimeAudio, "basic", "wav"},
    {kMimeAudio, "basic", "mp3"},
    {kMimeVideo, "mpeg", "mpg"},
    {kMimeVideo, "mpeg", "mpeg"},
    {kMimeOther, nullptr, nullptr},
};

int g_nMimeBoundaryCounter = 0;

// ------------------------------------------------------------ parameters

namespace {

// A value that is already a well-formed quoted string (quotes at both ends,
// every inner '"' and '\' escaped).
bool IsQuotedString(const std::string& v) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        if (v[i] == '\\') {
            if (i + 2 >= v.size()) return false;  // would escape the closing quote
            ++i;
        } else if (v[i] == '"') {
            return false;
        }
    }
    return true;
}

std::string Quote(const char* value) {
    if (!value) return "\"\"";
    std::string v = value;
    if (IsQuotedString(v)) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void CMimeHeaderField::Clear() {
    m_strName.clear();
    m_strValue.clear();
    m_strCharset.clear();
    m_strTextCharset.clear();
}

void CMimeHeaderField::GetBareValue(std::string& out) const {
    const std::size_t semi = m_strValue.find(';');
    if (semi == std::string::npos) {
        out = m_strValue;
        return;
    }
    std::size_t end = semi;
    while (end > 0 && MimeIsSpace(static_cast<unsigned char>(m_strValue[end - 1]))) --end;
    out = m_strValue.substr(0, end);
}

bool CMimeHeaderField::FindParameter(const char* name, std::size_t& position, std::size_t& length) const {
    if (!name) return false;
    const std::string& v = m_strValue;
    const std::size_t n = std::min(v.size(), v.find('\0'));
    const std::size_t want = std::strlen(name);
    std::size_t p = v.find(';');
    if (p >= n) return false;
    while (p < n) {
        while (p < n && (MimeIsSpace(static_cast<unsigned char>(v[p])) || v[p] == ';')) ++p;
        const std::size_t candidate = p;
        const std::size_t eq = v.find('=', p);
        if (eq >= n) return false;
        std::size_t q = eq + 1;
        while (q < n && (v[q] == ' ' || v[q] == '\t' || v[q] == '\r' || v[q] == '\n')) ++q;
        const std::size_t start = q;
        std::size_t end = q;
        bool closed = false;
        if (q < n && v[q] == '"') {
            std::size_t r = q + 1;
            while (r < n && v[r] != '"') r += v[r] == '\\' ? 2 : 1;
            if (r < n) {
                end = r + 1;
                closed = true;
            }
        }
        if (!closed) {
            // An unquoted token (an unclosed quote is a special byte: empty).
            while (end < n && (v[end] == '.' || MimeIsAtomChar(static_cast<unsigned char>(v[end])))) ++end;
        }
        if (MimeStartsNoCase(v.data() + candidate, n - candidate, name) && candidate + want < n &&
            (MimeIsSpace(static_cast<unsigned char>(v[candidate + want])) || v[candidate + want] == '=')) {
            position = start;
            length = end - start;
            return true;
        }
        p = std::max(end, eq + 1);
    }
    return false;
}

bool CMimeHeaderField::GetParameter(const char* name, std::string& out) const {
    out.clear();
    std::size_t pos = 0, len = 0;
    if (!FindParameter(name, pos, len)) return false;
    if (len > 0 && m_strValue[pos] == '"') {
        ++pos;
        --len;
        if (len > 0 && m_strValue[pos + len - 1] == '"') --len;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (m_strValue[i] == '\\' && i + 1 < pos + len) ++i;
            out.push_back(m_strValue[i]);
        }
        return true;
    }
    out = m_strValue.substr(pos, len);
    return true;
}

void CMimeHeaderField::SetParameter(const char* name, const char* value) {
    const std::string quoted = Quote(value);
    std::size_t pos = 0, len = 0;
    if (FindParameter(name, pos, len)) {
        m_strValue.replace(pos, len, quoted);
        return;
    }
    m_strValue += "; ";
    m_strValue += name ? name : "";
    m_strValue += "=";
    m_strValue += quoted;
}

void CMimeHeaderField::SetExtendedParameter(const char* name, std::string_view utf8) {
    const std::string plain = name ? name : "";
    std::size_t pos = 0, len = 0;
    if (FindParameter(plain.c_str(), pos, len)) {
        // The whole "; name=value" goes, with the blanks before it.
        std::size_t start = m_strValue.rfind(';', pos);
        if (start != std::string::npos) {
            while (start > 0 && MimeIsSpace(static_cast<unsigned char>(m_strValue[start - 1]))) --start;
            m_strValue.erase(start, pos + len - start);
        }
    }
    // [RFC 2231] 4: attribute-chars stay, every other byte is %XX.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded = "utf-8''";
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          (c != 0 && std::strchr("!#$&+-.^_`|~", c) != nullptr);
        if (kept) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 0xF]);
        }
    }
    const std::string extended = plain + "*";
    if (FindParameter(extended.c_str(), pos, len)) {
        m_strValue.replace(pos, len, encoded);
        return;
    }
    m_strValue += "; " + extended + "=" + encoded;
}

// ------------------------------------------------------------ storing and parsing

namespace {

// Without a charset and without folding, every field coder copies the value.
bool CopiesValue(const std::string& charset) {
    return charset.empty() && *MimeGetDefaultCharset() == '\0' && !MimeIsAutoFolding();
}

// A value byte as stored: controls become spaces.
char StoredByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < ' ' || u == 0x7F) ? ' ' : c;
}

// Fields that hold a list of addresses.
bool IsAddressField(const std::string& name) {
    for (const char* field : {"From", "Sender", "To", "Cc", "Bcc", "Reply-To"})
        if (MimeEqualNoCase(name, field)) return true;
    return false;
}

constexpr std::size_t kFoldedLine = kMimeFoldedLine;

// Where a structured value's text stands: in a quoted string, between the
// angle brackets of an address, or outside both. A '"' or '<' that nothing
// closes after it (a stored summary "I <3 NY; ...") opens nothing.
struct Nesting {
    explicit Nesting(std::string_view text) : lastQuote(text.rfind('"')), lastAngle(text.rfind('>')) {}

    bool quoted = false;
    bool angled = false;
    std::size_t lastQuote, lastAngle;

    // Takes the byte at text[i]; returns the index of the last byte taken (an
    // escaped pair inside quotes is taken whole).
    std::size_t Take(std::string_view text, std::size_t i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < text.size()) return i + 1;
            if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = lastQuote != std::string_view::npos && lastQuote > i;
        } else if (c == '<') {
            angled = lastAngle != std::string_view::npos && lastAngle > i;
        } else if (c == '>') {
            angled = false;
        }
        return i;
    }
};

// Whether text[at] is a blank a line may be folded at: a blank alone between
// two other characters (never one of a run of blanks, which a reader that
// makes one blank of a fold's white space would shorten), and, in a
// structured field (nesting given), outside an address's angle brackets and
// outside a quoted string, but between two encoded words inside one (a long
// encoded name parameter).
bool FoldsAt(std::string_view text, std::size_t at, const Nesting* nesting) {
    if (at == 0 || text[at] != ' ' || at + 1 >= text.size() || IsBlank(text[at + 1]) || IsBlank(text[at - 1]))
        return false;
    if (!nesting) return true;
    if (nesting->angled) return false;
    if (!nesting->quoted) return true;
    return text.substr(0, at).ends_with("?=") && text.substr(at + 1).starts_with("=?");
}

// Text folded at its blanks (FoldsAt) so that each line holds at most
// kFoldedLine characters where a blank allows it; *line holds what the line
// holds before the text, and after it what the last line holds. structured:
// quoted strings and angle brackets hold their blanks.
std::string FoldAtBlanks(std::string_view text, std::size_t* line, bool structured) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    Nesting nesting(text);
    std::size_t segment = 0;  // where the text not yet written starts
    std::size_t column = *line;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end) {
            if (structured) {
                const std::size_t last = nesting.Take(text, i);
                if (last != i) {
                    i = last;
                    continue;
                }
            }
            if (!FoldsAt(text, i, structured ? &nesting : nullptr)) continue;
        }
        // text[segment, i) is a piece no fold may divide.
        const std::size_t size = i - segment;
        if (segment > 0 && column + size > kFoldedLine) {
            out += "\r\n";
            column = 0;
        }
        out.append(text.substr(segment, size));
        column += size;
        segment = i;
    }
    *line = column;
    return out;
}

// An address list that would not fit on one line, broken after the commas
// between its addresses (never inside a quoted name or angle brackets), and
// an address too long for a line at its blanks (FoldsAt), so that each line
// holds 78 characters where a break allows it; used is what the line holds
// before the value. A mail line may not pass 998 characters, and a list of
// a few hundred recipients would.
std::string FoldAddressList(std::size_t used, const std::string& value) {
    constexpr std::size_t kLine = kFoldedLine;
    if (used + value.size() <= kLine || value.find('\r') != std::string::npos) return value;
    std::string out;
    out.reserve(value.size() + value.size() / 16);
    std::size_t line = used;
    std::size_t start = 0;
    Nesting nesting(value);
    for (std::size_t i = 0; i <= value.size(); ++i) {
        const bool end = i == value.size();
        if (!end) {
            const std::size_t last = nesting.Take(value, i);
            if (last != i) {
                i = last;
                continue;
            }
            if (nesting.quoted || nesting.angled || value[i] != ',' || i + 1 >= value.size() || value[i + 1] != ' ')
                continue;
        }
        const std::size_t size = i - start;  // the address, without its comma
        if (start > 0) {
            if (line + 2 + size > kLine) {
                out += ",\r\n ";
                line = 1;
            } else {
                out += ", ";
                line += 2;
            }
        }
        // An address too long for a line of its own is folded at its blanks.
        out += FoldAtBlanks(std::string_view(value).substr(start, size), &line, true);
        start = i + 2;
        ++i;
    }
    return out;
}

// Fields of unstructured text, where a quote is just a character.
bool IsTextField(const std::string& name) {
    for (const char* field : {"Subject", "Comments", "Content-Description"})
        if (MimeEqualNoCase(name, field)) return true;
    return false;
}

// [RFC 5322] 2.1.1: a line holds at most 998 characters before its CR LF.
constexpr std::size_t kMaxLine = 998;

// Where the token (a run of bytes that are not blanks) around text[at] starts
// and ends.
std::size_t TokenStart(std::string_view text, std::size_t at) {
    while (at > 0 && !IsBlank(text[at - 1])) --at;
    return at;
}
std::size_t TokenEnd(std::string_view text, std::size_t at) {
    while (at < text.size() && !IsBlank(text[at])) ++at;
    return at;
}

// Whether a token is one RFC 2047 encoded word, "=?charset?B?text?=" or Q:
// a reader drops the blanks between two of them.
bool IsEncodedWord(std::string_view token) {
    if (token.size() < 8 || !token.starts_with("=?") || !token.ends_with("?=")) return false;
    const std::size_t q = token.find('?', 2);
    if (q == 2 || q + 3 > token.size() - 2 || token[q + 2] != '?') return false;
    const char letter = token[q + 1];
    return (letter == 'B' || letter == 'b' || letter == 'Q' || letter == 'q') &&
           token.find('?', q + 3) == token.size() - 2;
}

// The charset that labels encoded words of 8-bit bytes that name none: the
// field's or the library's default, else UTF-8 where they read as UTF-8,
// else RFC 1428's name for bytes of no known charset.
std::string CharsetOfBytes(std::string_view bytes, const std::string& fieldCharset) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return !MimeIsNonAscii(static_cast<unsigned char>(c)); }))
        return "us-ascii";
    if (!fieldCharset.empty()) return fieldCharset;
    if (*MimeGetDefaultCharset()) return MimeGetDefaultCharset();
    return Utf16ToUtf8(Utf8ToUtf16(bytes)) == bytes ? "utf-8" : "unknown-8bit";
}

// An encoded word's charset, encoding letter (upper case) and bytes; nothing
// for a token that is no encoded word.
struct DecodedWord {
    std::string charset;
    char letter = 'B';
    std::string bytes;
};
std::optional<DecodedWord> DecodeWord(std::string_view token) {
    if (!IsEncodedWord(token)) return std::nullopt;
    CMimeEncodedWord word;
    word.SetInput(token.data(), token.size(), 0);
    DecodedWord out;
    out.bytes.assign(token.size(), '\0');
    out.bytes.resize(static_cast<std::size_t>(word.GetOutput(out.bytes.data(), out.bytes.size())));
    out.charset = word.GetCharset();
    out.letter = static_cast<char>(token[token.find('?', 2) + 1] & ~0x20);
    return out;
}

// The value with text[s, e) replaced by bytes written as encoded words in the
// charset and encoding, one run with the encoded words of that charset and
// encoding beside it (and beside those, over the blanks between them, which
// readers drop): their bytes are encoded again with these, so that no word
// of the run but its last is padded (MimeEncodedWords) where a reader joins
// the run's base64 texts before decoding them (GMime). A blank separates the
// words from a token right before or after them; no bytes at all leave one
// blank between what stands on either side.
std::string WriteAsWords(std::string_view text, std::size_t s, std::size_t e, std::string bytes,
                         const std::string& charset, char letter, std::size_t firstWord) {
    const auto joins = [&](const std::optional<DecodedWord>& word) {
        return word && word->letter == letter && MimeEqualNoCase(word->charset, charset);
    };
    for (;;) {
        std::size_t p = s;
        while (p > 0 && IsBlank(text[p - 1])) --p;
        if (p == 0) break;
        const std::size_t t = TokenStart(text, p - 1);
        const std::optional<DecodedWord> word = DecodeWord(text.substr(t, p - t));
        if (!joins(word)) break;
        bytes.insert(0, word->bytes);
        s = t;
    }
    for (;;) {
        std::size_t q = e;
        while (q < text.size() && IsBlank(text[q])) ++q;
        if (q == text.size()) break;
        const std::size_t t = TokenEnd(text, q);
        const std::optional<DecodedWord> word = DecodeWord(text.substr(q, t - q));
        if (!joins(word)) break;
        bytes += word->bytes;
        e = t;
    }
    std::string out(text.substr(0, s));
    if (bytes.empty()) {
        if (s > 0 && e < text.size() && !IsBlank(text[s - 1]) && !IsBlank(text[e])) out += ' ';
    } else {
        if (s > 0 && !IsBlank(text[s - 1])) out += ' ';
        out += MimeEncodedWords(bytes, charset, letter,
                                s == 0 ? std::min(firstWord, kMimeMaxEncodedWord) : kMimeMaxEncodedWord);
        if (e < text.size() && !IsBlank(text[e])) out += ' ';
    }
    return out.append(text.substr(e));
}

// The value with text[s, e) (text of no encoded word) written as encoded words,
// between which a line may be folded: a reader that decodes them reads the
// same text. The blanks between the stretch and an encoded word beside it go
// into the stretch (a reader drops blanks between two encoded words), one
// blank separating them; blanks between two encoded words, which no reader
// shows, become one. The words join those beside them of their charset and
// encoding into one run (WriteAsWords).
std::string EncodeStretch(std::string_view text, std::size_t s, std::size_t e, const std::string& fieldCharset,
                          int encoding, std::size_t firstWord) {
    const char letter = encoding == 'Q' || encoding == 'q' ? 'Q' : 'B';
    std::size_t j = s;
    while (j > 0 && IsBlank(text[j - 1])) --j;
    const std::optional<DecodedWord> before = j > 0 ? DecodeWord(text.substr(TokenStart(text, j - 1),
                                                                             j - TokenStart(text, j - 1)))
                                                    : std::nullopt;
    if (before) s = j;
    std::size_t k = e;
    while (k < text.size() && IsBlank(text[k])) ++k;
    const bool after = k < text.size() && IsEncodedWord(text.substr(k, TokenEnd(text, k) - k));
    if (after) e = k;
    const std::string_view stretch = text.substr(s, e - s);
    if (before && after && stretch.find_first_not_of(" \t") == std::string_view::npos)
        return WriteAsWords(text, s, e, "", before->charset, before->letter, firstWord);
    return WriteAsWords(text, s, e, std::string(stretch), CharsetOfBytes(stretch, fieldCharset), letter, firstWord);
}

// The value (unfolded) with the stretch rewritten that keeps its line
// [begin, end) from being folded at a blank alone at or before `last`:
// the last run of blanks that starts after the line's first byte, up to
// `last`, keeps its first blank (a fold there will do) and the rest, with the
// token after it, is encoded (EncodeStretch); a line without one starts with
// a token too long for any line (or blanks, then such a token): that is
// encoded, or an encoded word too long, split into shorter ones. firstWord:
// the room of a first word that starts the value.
std::string Unblock(std::string_view text, std::size_t begin, std::size_t end, std::size_t last,
                    const std::string& fieldCharset, int encoding, std::size_t firstWord) {
    for (std::size_t p = std::min(last, end - 1); p > begin; --p) {
        if (!IsBlank(text[p]) || IsBlank(text[p - 1])) continue;
        std::size_t e = p;
        while (e < text.size() && IsBlank(text[e])) ++e;
        if (e < text.size() && !IsEncodedWord(text.substr(e, TokenEnd(text, e) - e))) e = TokenEnd(text, e);
        if (e > p + 1) return EncodeStretch(text, p + 1, e, fieldCharset, encoding, firstWord);
    }
    std::size_t t = begin;
    while (t < text.size() && IsBlank(text[t])) ++t;
    const std::size_t tokenEnd = TokenEnd(text, t);
    const std::string_view token = text.substr(t, tokenEnd - t);
    if (IsEncodedWord(token) && t == begin + (begin > 0 ? 1 : 0)) {
        DecodedWord word = *DecodeWord(token);
        return WriteAsWords(text, t, tokenEnd, std::move(word.bytes), word.charset, word.letter, firstWord);
    }
    // A continuation line keeps its first blank, where it is folded.
    return EncodeStretch(text, begin > 0 ? begin + 1 : begin, IsEncodedWord(token) ? t : tokenEnd, fieldCharset,
                         encoding, firstWord);
}

// Fields whose value is a type or disposition with parameters.
bool IsParameterField(const std::string& name) {
    return MimeEqualNoCase(name, CMimeConst::ContentType()) || MimeEqualNoCase(name, "Content-Disposition");
}

// The end of the character that starts at text[at], a parameter's value (in
// quotes: its text inside them, where a backslash escapes the byte after it),
// its bytes in the charset (empty: UTF-8 where they read as UTF-8, else each
// byte a character).
std::size_t CharacterEnd(std::string_view text, std::size_t at, bool quoted, std::string_view charset) {
    std::string bytes;  // the bytes from at, escapes undone, and where each ends in text
    std::size_t ends[4] = {};
    for (std::size_t k = at; k < text.size() && bytes.size() < 4;) {
        k += quoted && text[k] == '\\' && k + 1 < text.size() ? 2 : 1;
        bytes.push_back(text[k - 1]);
        ends[bytes.size() - 1] = k;
    }
    return ends[MimeCharLength(bytes, 0, charset) - 1];
}

// The value with each parameter too long for a line of its own written as
// RFC 2231 continuations, which readers join back: name*=utf-8''%E6%97...
// as name*0*=utf-8''%E6...; name*1*=%97... (cut between its %XX triplets,
// before a UTF-8 lead byte), name="..." as name*0="..."; name*1="..." (never
// between an escape and its byte), a token as name*0=...; name*1=....
// Each piece holds whole characters of the value's charset (textCharset, see
// CMimeHeaderField::SetTextCharset): readers that decode each piece on its
// own (GMime) read them whole. Encoded words may not stand in a parameter.
std::string ContinuedParameters(std::string_view value, const std::string& textCharset) {
    constexpr std::size_t kPiece = 60;  // characters of a piece's value
    std::string out;
    std::size_t copied = 0;
    bool quoted = false;
    for (std::size_t i = 0, start = std::string_view::npos; i <= value.size(); ++i) {
        const bool end = i == value.size();
        if (!end && quoted) {
            if (value[i] == '\\') ++i;
            else if (value[i] == '"') quoted = false;
            continue;
        }
        if (!end && value[i] == '"') quoted = true;
        if (!end && value[i] != ';') continue;
        // value[start, i) is a parameter, when start is set.
        if (start != std::string_view::npos && i - start > kFoldedLine - 2) {
            const std::string_view parameter = value.substr(start, i - start);
            const std::size_t eq = parameter.find('=');
            std::string_view attribute = parameter.substr(0, std::min(eq, parameter.size()));
            while (!attribute.empty() && IsBlank(attribute.back())) attribute.remove_suffix(1);
            const bool extended = attribute.ends_with('*');
            if (extended) attribute.remove_suffix(1);
            std::string_view text = eq == std::string_view::npos ? std::string_view() : parameter.substr(eq + 1);
            while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
            while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
            const bool quotes = !extended && text.size() >= 2 && text.front() == '"' && text.back() == '"';
            if (quotes) text = text.substr(1, text.size() - 2);
            std::string charset = textCharset;
            if (charset.empty() && !extended && Utf16ToUtf8(Utf8ToUtf16(text)) == text) charset = "utf-8";
            if (eq != std::string_view::npos && attribute.find('*') == std::string_view::npos && !text.empty()) {
                std::string pieces;
                std::size_t n = 0, at = 0;
                if (extended) at = text.find('\'', text.find('\'') + 1) + 1;  // charset'language' goes first
                for (std::size_t from = 0; from < text.size(); ++n) {
                    std::size_t to = std::min(std::max(at, from + kPiece), text.size());
                    if (extended) {
                        // Not inside a %XX, nor before a UTF-8 continuation byte (%80-%BF).
                        while (to < text.size() && (text[to - 1] == '%' || text[to - 2] == '%')) --to;
                        while (to < text.size() && to > from + 3 && text[to] == '%' && to + 1 < text.size() &&
                               std::string_view("89ABab").find(text[to + 1]) != std::string_view::npos)
                            to -= 3;
                    } else {
                        std::size_t k = from;
                        while (k < to) k = CharacterEnd(text, k, quotes, charset);
                        to = k;
                    }
                    if (n) pieces += "; ";
                    pieces += std::string(attribute) + "*" + std::to_string(n) + (extended ? "*=" : "=");
                    pieces += quotes ? "\"" + std::string(text.substr(from, to - from)) + "\""
                                     : std::string(text.substr(from, to - from));
                    from = to;
                }
                out.append(value.substr(copied, start - copied));
                out += pieces;
                copied = i;
            }
        }
        start = i + 1;
        while (start < value.size() && IsBlank(value[start])) ++start;
    }
    out.append(value.substr(copied));
    return out;
}

}  // namespace

std::string CMimeHeaderField::Refolded(const std::string& value) const {
    std::size_t line = m_strName.size() + 2;
    if (IsAddressField(m_strName)) return FoldAddressList(line, value);
    if (line + value.size() <= kFoldedLine) return value;
    return FoldAtBlanks(value, &line, !IsTextField(m_strName));
}

std::string CMimeHeaderField::WithinLineLimit(std::string folded) const {
    const std::size_t column = m_strName.size() + 2;
    for (;;) {
        // The first line past the limit, [start, end), and the bytes it may hold.
        std::size_t start = 0, end = 0, room = 0, breaks = 0;
        for (;; start = end + 2, ++breaks) {
            end = std::min(folded.find("\r\n", start), folded.size());
            room = start == 0 ? (column < kMaxLine ? kMaxLine - column : 1) : kMaxLine;
            if (end - start > room || end == folded.size()) break;
        }
        if (end - start <= room) return folded;
        // Folded as unstructured text is, at its lone blanks, though its
        // field's rules fold nowhere there (in angle brackets or quotes).
        std::size_t line = start == 0 ? column : 0;
        const std::string_view text = std::string_view(folded).substr(start, end - start);
        if (std::string refolded = FoldAtBlanks(text, &line, false); refolded.size() != text.size()) {
            folded.replace(start, end - start, refolded);
            continue;
        }
        // No such blank: the value with the stretch that blocks the fold
        // encoded, folded again.
        std::string value = folded;
        std::erase(value, '\r');
        std::erase(value, '\n');
        if (IsParameterField(m_strName)) {
            if (std::string continued = ContinuedParameters(value, m_strTextCharset); continued != value) {
                folded = Refolded(continued);
                continue;
            }
        }
        const std::size_t begin = start - 2 * breaks;
        const std::string unblocked =
            Unblock(value, begin, end - 2 * breaks, begin + room, m_strCharset.empty() ? m_strTextCharset : m_strCharset,
                    IsTextField(m_strName) ? 'Q' : 'B', column < kFoldedLine ? kFoldedLine - column : 0);
        if (unblocked == value) return folded;  // nothing left to encode (never in practice)
        folded = Refolded(unblocked);
    }
}

std::string CMimeHeaderField::CopiedValue() const {
    std::string value = StoredValue();
    std::size_t line = m_strName.size() + 2;
    if (line + value.size() <= kFoldedLine) return value;
    return FoldAtBlanks(value, &line, !IsTextField(m_strName));
}

// The value of an address field as written, folded: false when its coder
// could not take it whole.
bool CMimeHeaderField::StoredAddressValue(std::string& out) const {
    if (CopiesValue(m_strCharset)) {
        out = FoldAddressList(m_strName.size() + 2, StoredValue());
        return true;
    }
    const std::string value = StoredValue();
    std::unique_ptr<CFieldCodeBase> coder(MimeCreateFieldCoder(m_strName.c_str()));
    coder->SetCharset(m_strCharset.c_str());
    coder->SetInput(value.data(), value.size(), 1);
    std::string coded(coder->GetOutputLength(), '\0');
    coded.resize(coder->GetOutput(coded.data(), coded.size()));
    if (!coder->IsComplete()) return false;
    out = FoldAddressList(m_strName.size() + 2, coded);
    return true;
}

std::string CMimeHeaderField::StoredName() const {
    std::string name = m_strName;
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F || c == ':') c = '-';
    }
    return name;
}

std::string CMimeHeaderField::StoredValue() const {
    std::string value = m_strValue;
    for (char& c : value) c = StoredByte(c);
    return value;
}

// The value as written: false when its coder could not take it whole.
bool CMimeHeaderField::WrittenValue(std::string& out) const {
    if (!FoldedValue(out)) return false;
    out = WithinLineLimit(std::move(out));
    return true;
}

bool CMimeHeaderField::FoldedValue(std::string& out) const {
    if (IsAddressField(m_strName)) return StoredAddressValue(out);
    if (CopiesValue(m_strCharset)) {
        out = CopiedValue();
        return true;
    }
    const std::string value = StoredValue();
    std::unique_ptr<CFieldCodeBase> coder(MimeCreateFieldCoder(m_strName.c_str()));
    coder->SetCharset(m_strCharset.c_str());
    coder->SetInput(value.data(), value.size(), 1);
    out.assign(static_cast<std::size_t>(coder->GetOutputLength()), '\0');
    out.resize(static_cast<std::size_t>(coder->GetOutput(out.data(), out.size())));
    if (!coder->IsComplete()) return false;
    // A value its coder folded stays as it is; one line is folded at its blanks.
    std::size_t line = m_strName.size() + 2;
    if (out.find('\r') == std::string::npos && line + out.size() > kFoldedLine)
        out = FoldAtBlanks(out, &line, !IsTextField(m_strName));
    return true;
}

std::uint64_t CMimeHeaderField::GetLength() const {
    std::string value;
    return m_strName.size() + 4 + (WrittenValue(value) ? value.size() : 0);
}

std::uint64_t CMimeHeaderField::Store(char* buffer, std::uint64_t size) const {
    const std::string name = StoredName();
    if (size < name.size() + 4) return 0;
    std::string value;
    if (!WrittenValue(value) || size - name.size() - 4 < value.size()) return 0;
    std::memcpy(buffer, name.data(), name.size());
    std::memcpy(buffer + name.size(), ": ", 2);
    std::uint64_t pos = name.size() + 2;
    std::memcpy(buffer + pos, value.data(), value.size());
    pos += value.size();
    std::memcpy(buffer + pos, "\r\n", 2);
    return pos + 2;
}

std::uint64_t CMimeHeaderField::Load(const char* data, std::uint64_t length) {
    Clear();
    if (!data) return 0;
    const char* end = data + length;
    const char* p = data;
    // Continuation lines without a field before them are skipped.
    while (p < end && MimeIsSpace(static_cast<unsigned char>(*p))) {
        if (*p == '\r') return 0;
        const char* crlf = MimeFindString(p, "\r\n", end);
        if (!crlf) return 0;
        p = crlf + 2;
    }
    if (p >= end) return 0;
    const char* q = p;
    while (q < end && *q != ':' && *q != '\r' && *q != '\n' && *q != '\0') ++q;
    if (q < end && *q == ':') {
        m_strName.assign(p, q);
        p = q + 1;
    }
    while (p < end && IsBlank(*p)) ++p;
    const char* valueEnd = p;
    for (const char* from = p;;) {
        const char* crlf = MimeFindString(from, "\r\n", end);
        if (!crlf) return 0;
        if (crlf + 2 < end && IsBlank(crlf[2])) {
            from = crlf + 2;
            continue;
        }
        valueEnd = crlf;
        break;
    }
    std::unique_ptr<CFieldCodeBase> coder(MimeCreateFieldCoder(m_strName.c_str()));
    coder->SetInput(p, static_cast<std::uint64_t>(valueEnd - p), 0);
    std::string value(static_cast<std::size_t>(coder->GetOutputLength()), '\0');
    value.resize(static_cast<std::size_t>(coder->GetOutput(value.data(), value.size())));
    m_strValue = std::move(value);
    m_strCharset = coder->GetCharset();
    return static_cast<std::uint64_t>(valueEnd + 2 - data);
}

// ------------------------------------------------------------ header

std::uint64_t CMimeHeader::GetLength() const {
    std::uint64_t n = 2;
    for (const CMimeHeaderField& f : m_fields) n += f.GetLength();
    return n;
}

std::uint64_t CMimeHeader::Store(char* buffer, std::uint64_t size) const {
    std::uint64_t pos = 0;
    for (const CMimeHeaderField& f : m_fields) {
        const std::uint64_t n = f.Store(buffer + pos, size - pos);
        if (n == 0) return 0;
        pos += n;
    }
    if (size - pos < 2) return 0;
    std::memcpy(buffer + pos, "\r\n", 2);
    return pos + 2;
}

std::uint64_t CMimeHeader::Load(const char* data, std::uint64_t length) {
    std::uint64_t pos = 0;
    while (pos < length) {
        if (data[pos] == '\0') return pos;
        if (data[pos] == '\r') return std::min(pos + 2, length);
        CMimeHeaderField field;
        const std::uint64_t n = field.Load(data + pos, length - pos);
        if (n == 0) return 0;
        m_fields.push_back(std::move(field));
        pos += n;
    }
    return pos;
}

std::vector<CMimeHeaderField>::const_iterator CMimeHeader::FindFieldConst(const char* name) const {
    const std::string_view key = name ? name : "";
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it)
        if (MimeEqualNoCase(it->GetName(), key)) return it;
    return m_fields.end();
}

std::vector<CMimeHeaderField>::iterator CMimeHeader::FindFieldIter(const char* name) {
    const std::string_view key = name ? name : "";
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it)
        if (MimeEqualNoCase(it->GetName(), key)) return it;
    return m_fields.end();
}

void CMimeHeader::SetField(const CMimeHeaderField& field) {
    auto it = FindFieldIter(field.GetName());
    if (it != m_fields.end())
        *it = field;
    else
        m_fields.push_back(field);
}

const CMimeHeaderField* CMimeHeader::GetField(const char* name) const {
    auto it = FindFieldConst(name);
    return it == m_fields.end() ? nullptr : &*it;
}

CMimeHeaderField* CMimeHeader::FindField(const char* name) {
    auto it = FindFieldIter(name);
    return it == m_fields.end() ? nullptr : &*it;
}

void CMimeHeader::SetFieldValue(const char* name, const char* value, const char* charset) {
    CMimeHeaderField field;
    field.SetName(name);
    field.SetValue(value);
    if (charset) field.SetCharset(charset);
    SetField(field);
}

const char* CMimeHeader::GetFieldValue(const char* name, std::size_t* length) const {
    const CMimeHeaderField* f = GetField(name);
    return f ? f->GetValue(length) : nullptr;
}

std::string CMimeHeader::GetParameter(const char* fieldName, const char* parameterName) const {
    std::string out;
    if (const CMimeHeaderField* f = GetField(fieldName)) f->GetParameter(parameterName, out);
    return out;
}

void CMimeHeader::SetContentType(const char* type, const char* charset) {
    SetFieldValue(CMimeConst::ContentType(), type, charset);
}

void CMimeHeader::SetCharset(const char* charset) {
    if (CMimeHeaderField* f = FindField(CMimeConst::ContentType())) {
        f->SetParameter(CMimeConst::Charset(), charset);
        return;
    }
    CMimeHeaderField field;
    field.SetName(CMimeConst::ContentType());
    field.SetValue("text/plain");
    field.SetParameter(CMimeConst::Charset(), charset);
    SetField(field);
}

void CMimeHeader::SetName(const char* fileName, const char* charset) {
    if (CMimeHeaderField* f = FindField(CMimeConst::ContentType())) {
        f->SetParameter(CMimeConst::Name(), fileName);
        if (charset) f->SetTextCharset(charset);
        return;
    }
    std::string type = "application/octet-stream";
    const std::string name = fileName ? fileName : "";
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string ext = name.substr(dot + 1);
        for (const MimeExtensionType* e = g_mimeExtensionTypes; e->code != kMimeOther; ++e)
            if (MimeEqualNoCase(ext, e->extension)) {
                type = std::string(g_mimeTypeNames[e->code]) + "/" + e->subtype;
                break;
            }
    }
    CMimeHeaderField field;
    field.SetName(CMimeConst::ContentType());
    field.SetValue(type.c_str());
    field.SetParameter(CMimeConst::Name(), fileName);
    if (charset) field.SetTextCharset(charset);
    SetField(field);
}

void CMimeHeader::SetExtendedName(std::string_view utf8) {
    if (!FindField(CMimeConst::ContentType())) SetName("");
    FindField(CMimeConst::ContentType())->SetExtendedParameter(CMimeConst::Name(), utf8);
}

void CMimeHeader::SetBoundary(const char* boundary) {
    char generated[64];
    if (!boundary) {
        std::srand(static_cast<unsigned>(std::time(nullptr)) ^
                   static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)));
        ++g_nMimeBoundaryCounter;
        const int r1 = std::rand() & 0x7FFF;
        const int r2 = std::rand() & 0x7FFF;
        std::snprintf(generated, sizeof generated, "__=_Part_Boundary_%03d_%06d.%06d", g_nMimeBoundaryCounter, r2,
                      r1);
        if (g_nMimeBoundaryCounter >= 9) g_nMimeBoundaryCounter = 0;
        boundary = generated;
    }
    CMimeHeaderField* f = FindField(CMimeConst::ContentType());
    if (!f) {
        CMimeHeaderField field;
        field.SetName(CMimeConst::ContentType());
        field.SetValue("multipart/mixed");
        field.SetParameter(CMimeConst::Boundary(), boundary);
        SetField(field);
        return;
    }
    std::string bare;
    f->GetBareValue(bare);
    if (!MimeEqualNoCase(bare, "multipart")) f->SetValue("multipart/mixed");
    f->SetParameter(CMimeConst::Boundary(), boundary);
}

void CMimeHeader::SetTransferEncoding(const char* encoding) {
    SetFieldValue(CMimeConst::TransferEncoding(), encoding);
}

void CMimeHeader::SetContentId(const char* id) { SetFieldValue(CMimeConst::ContentId(), id); }

int CMimeHeader::GetMediaType() const {
    const char* value = GetContentType();
    if (!value) value = "text";
    const std::size_t n = std::strlen(value);
    for (int i = 0; g_mimeTypeNames[i]; ++i)
        if (MimeStartsNoCase(value, n, g_mimeTypeNames[i])) return i;
    return kMimeOther;
}

std::string CMimeHeader::GetMainType() const {
    const char* value = GetContentType();
    if (!value) return "text";
    const std::string v = value;
    const std::size_t slash = v.find('/');
    return slash == std::string::npos ? v : v.substr(0, slash);
}

}  // namespace qt

#include "platform/text.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

namespace qt {

namespace {

std::atomic<unsigned> g_ansiCodePage{1252};

// The ICU converter name for a Windows code page number.
std::string IcuName(unsigned cp) {
    switch (cp) {
        case 65001: return "UTF-8";
        case 1200: return "UTF-16LE";
        case 1201: return "UTF-16BE";
        case 20127: return "US-ASCII";
        case 20866: return "KOI8-R";
        case 21866: return "KOI8-U";
        case 50220: case 50221: case 50222: return "ISO-2022-JP";
        case 50225: return "ISO-2022-KR";
        case 51932: case 20932: return "EUC-JP";
        case 51936: return "GB2312";
        case 51949: return "EUC-KR";
        case 52936: return "HZ-GB-2312";
        case 54936: return "GB18030";
        case 10000: return "macintosh";
        case 65000: return "UTF-7";
        default: break;
    }
    if (cp >= 28591 && cp <= 28606) return "ISO-8859-" + std::to_string(cp - 28590);
    return "windows-" + std::to_string(cp);
}

struct ConverterDeleter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterDeleter>;

Converter OpenConverter(unsigned cp) {
    if (cp == 0) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(IcuName(cp).c_str(), &err);
    if (U_FAILURE(err) || !c) {
        err = U_ZERO_ERROR;
        c = ucnv_open(("cp" + std::to_string(cp)).c_str(), &err);
        if (U_FAILURE(err)) c = nullptr;
    }
    return Converter(c);
}

bool IsWideForm(unsigned cp) { return cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001; }

// Converters are opened once per thread and code page; one direction each,
// since the substitution of the other direction is set on them.
struct ConverterCache {
    std::unordered_map<unsigned, Converter> toUnicode, fromUnicode;
    std::unordered_map<unsigned, bool> known, stateful;
    std::unordered_map<std::string, Converter> fromUnicodeByName;  // Utf16ToCharset's
    std::unordered_map<std::string, bool> statefulByName;
};
ConverterCache& Cache() {
    thread_local ConverterCache cache;
    return cache;
}

bool Known(unsigned cp) {
    auto& known = Cache().known;
    if (auto it = known.find(cp); it != known.end()) return it->second;
    const bool ok = !IsWideForm(cp) && OpenConverter(cp) != nullptr;
    known.emplace(cp, ok);
    return ok;
}

// Converters whose bytes carry a shift state from one character to the next.
bool IsStatefulType(UConverterType type) {
    switch (type) {
        case UCNV_ISO_2022: case UCNV_HZ: case UCNV_UTF7: case UCNV_EBCDIC_STATEFUL: case UCNV_IMAP_MAILBOX:
        case UCNV_SCSU: case UCNV_BOCU1: return true;
        default: return false;
    }
}

// The code page a conversion uses: the one asked for, else the code page of
// 8-bit text that names none, else Latin-1.
unsigned Resolve(unsigned cp) {
    if (Known(cp)) return cp;
    if (const unsigned text = DefaultTextCodePage(); Known(text)) return text;
    return 28591;
}

UConverter* CachedConverter(unsigned cp, bool fromUnicode) {
    auto& map = fromUnicode ? Cache().fromUnicode : Cache().toUnicode;
    auto it = map.find(cp);
    if (it == map.end()) {
        Converter c = OpenConverter(cp);
        if (c && fromUnicode) {
            UErrorCode err = U_ZERO_ERROR;
            ucnv_setSubstChars(c.get(), "?", 1, &err);
        }
        it = map.emplace(cp, std::move(c)).first;
    }
    if (it->second) ucnv_reset(it->second.get());
    return it->second.get();
}

std::u16string Latin1(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (unsigned char ch : bytes) out.push_back(ch);
    return out;
}

}  // namespace

unsigned AnsiCodePage() { return g_ansiCodePage.load(); }
void SetAnsiCodePage(unsigned codePage) { g_ansiCodePage.store(codePage ? codePage : 1252); }

bool IsEightBitCodePage(unsigned codePage) { return codePage != 0 && Known(codePage); }

bool IsStatefulCodePage(unsigned codePage) {
    if (!IsEightBitCodePage(codePage)) return false;
    auto& stateful = Cache().stateful;
    if (auto it = stateful.find(codePage); it != stateful.end()) return it->second;
    const Converter c = OpenConverter(codePage);
    const bool is = c && IsStatefulType(ucnv_getType(c.get()));
    stateful.emplace(codePage, is);
    return is;
}

bool IsStatefulCharset(std::string_view charset) {
    auto& stateful = Cache().statefulByName;
    const std::string name(charset);
    if (auto it = stateful.find(name); it != stateful.end()) return it->second;
    UErrorCode err = U_ZERO_ERROR;
    const Converter c(ucnv_open(name.c_str(), &err));
    const bool is = U_SUCCESS(err) && c && IsStatefulType(ucnv_getType(c.get()));
    stateful.emplace(name, is);
    return is;
}

unsigned DefaultTextCodePage() {
    const unsigned text = TextCodePageOf(AnsiCodePage());
    return text != 0 ? text : AnsiCodePage();
}

unsigned TextCodePageOf(unsigned cp) {
    switch (cp) {
        case 20127: case 28591: case 28605: return 1252;
        case 28592: return 1250;
        case 28595: case 20866: case 21866: return 1251;
        case 28597: return 1253;
        case 28599: return 1254;
        case 28598: case 38598: return 1255;
        case 28596: return 1256;
        case 28594: case 28603: return 1257;
        case 50220: case 50221: case 50222: case 51932: case 20932: return 932;
        case 50225: case 51949: return 949;
        case 50227: case 51936: case 52936: case 20936: return 936;
        case 51950: return 950;
        default: break;
    }
    return IsEightBitCodePage(cp) ? cp : 0;
}

std::u16string CodePageToUtf16(std::string_view bytes, unsigned codePage) {
    if (bytes.empty()) return {};
    UConverter* c = CachedConverter(Resolve(codePage), false);
    if (!c) return Latin1(bytes);  // cannot happen with a working ICU
    std::u16string out(bytes.size() + 16, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                              bytes.data(), static_cast<int32_t>(bytes.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(n) + 1);
        err = U_ZERO_ERROR;
        ucnv_reset(c);
        n = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), bytes.data(),
                          static_cast<int32_t>(bytes.size()), &err);
    }
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return Latin1(bytes);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string Utf16ToCodePage(std::u16string_view text, unsigned codePage) {
    if (text.empty()) return {};
    UConverter* c = CachedConverter(Resolve(codePage), true);
    if (!c) return Utf16ToUtf8(text);
    UErrorCode err = U_ZERO_ERROR;
    std::string out(text.size() * 4 + 16, '\0');
    int32_t n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()),
                                reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> Utf16ToCodePageExact(std::u16string_view text, unsigned codePage) {
    bool ascii = true;
    for (char16_t c : text)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return std::string(text.begin(), text.end());
    std::string bytes = Utf16ToCodePage(text, codePage);
    if (CodePageToUtf16(bytes, codePage) != text) return std::nullopt;
    return bytes;
}

namespace {

// HZ bytes ([RFC 1843]) as they stand between two ASCII states: ICU's
// encoder opens with a "~}" that the ASCII state does not take and ends in
// the GB state it switched to; the first is dropped, the second closed.
std::string HzFromInitialState(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    bool gb = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '~' && i + 1 < bytes.size()) {
            const char next = bytes[++i];
            if (next == '}' && !gb) continue;  // already in the ASCII state
            if (next == '{') gb = true;
            if (next == '}') gb = false;
            out += {c, next};
        } else if (gb && i + 1 < bytes.size()) {
            out += {c, bytes[++i]};
        } else {
            out.push_back(c);
        }
    }
    if (gb) out += "~}";
    return out;
}

}  // namespace

std::string Utf16ToCharset(std::u16string_view text, std::string_view charset) {
    if (text.empty()) return {};
    auto& cache = Cache().fromUnicodeByName;
    const std::string name(charset);
    auto it = cache.find(name);
    if (it == cache.end()) {
        UErrorCode err = U_ZERO_ERROR;
        Converter c(ucnv_open(name.c_str(), &err));
        if (U_FAILURE(err)) c.reset();
        if (c) ucnv_setSubstChars(c.get(), "?", 1, &err);
        it = cache.emplace(name, std::move(c)).first;
    }
    UConverter* c = it->second.get();
    if (!c) return {};
    // From the initial state, converted whole and flushed: the bytes end in
    // the initial state too.
    const auto convert = [&](std::string& out, UErrorCode& err) {
        ucnv_reset(c);
        err = U_ZERO_ERROR;
        return ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()),
                               reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
    };
    UErrorCode err = U_ZERO_ERROR;
    std::string out(text.size() * 8 + 16, '\0');
    int32_t n = convert(out, err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(n) + 1);
        n = convert(out, err);
    }
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return {};
    out.resize(static_cast<std::size_t>(n));
    return ucnv_getType(c) == UCNV_HZ ? HzFromInitialState(out) : out;
}

std::u16string CharsetToUtf16(std::string_view bytes, std::string_view charset) {
    if (bytes.empty()) return {};
    UErrorCode err = U_ZERO_ERROR;
    Converter c(ucnv_open(std::string(charset).c_str(), &err));
    if (U_FAILURE(err) || !c) return CodePageToUtf16(bytes, AnsiCodePage());
    const UConverterType type = ucnv_getType(c.get());
    if (type == UCNV_UTF16 || type == UCNV_UTF16_BigEndian || type == UCNV_UTF16_LittleEndian ||
        type == UCNV_UTF32 || type == UCNV_UTF32_BigEndian || type == UCNV_UTF32_LittleEndian)
        return CodePageToUtf16(bytes, AnsiCodePage());
    std::u16string out(bytes.size() + 16, u'\0');
    err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(c.get(), reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                              bytes.data(), static_cast<int32_t>(bytes.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(n) + 1);
        err = U_ZERO_ERROR;
        ucnv_reset(c.get());
        n = ucnv_toUChars(c.get(), reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                          bytes.data(), static_cast<int32_t>(bytes.size()), &err);
    }
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return CodePageToUtf16(bytes, AnsiCodePage());
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string CodePageCharsetName(unsigned cp) {
    switch (cp) {
        case 932: return "Shift_JIS";
        case 936: return "GBK";
        case 949: return "ks_c_5601-1987";
        case 950: return "Big5";
        case 20127: return "US-ASCII";
        case 20866: return "KOI8-R";
        case 21866: return "KOI8-U";
        case 50220: case 50221: case 50222: return "ISO-2022-JP";
        case 50225: return "ISO-2022-KR";
        case 51932: case 20932: return "EUC-JP";
        case 51936: return "GB2312";
        case 51949: return "EUC-KR";
        case 52936: return "HZ-GB-2312";
        case 54936: return "GB18030";
        case 10000: return "macintosh";
        case 65000: return "UTF-7";
        case 65001: return "utf-8";
        default: break;
    }
    if (cp >= 28591 && cp <= 28606) return "ISO-8859-" + std::to_string(cp - 28590);
    return "windows-" + std::to_string(cp);
}

bool CodePageLabelReadsWhole(std::string_view bytes, unsigned codePage) {
    if (codePage != 932) return true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\' || c == '~') return false;
        if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) continue;  // ASCII, half-width katakana
        // JIS X 0208's lead bytes: 0x81-0x9F and 0xE0-0xEA, row 13 (0x87) being NEC's.
        if (c == 0x87 || c < 0x81 || (c > 0x9F && c < 0xE0) || c > 0xEA || i + 1 == bytes.size()) return false;
        switch (c << 8 | static_cast<unsigned char>(bytes[++i])) {
            case 0x8160: case 0x8161: case 0x817C: case 0x8191: case 0x8192: case 0x81CA: return false;
            default: break;
        }
    }
    return true;
}

namespace {

// UTF-8 of UTF-16 text: a lone surrogate becomes U+FFFD, or, with
// keepEscapedBytes, one of U+DC80..U+DCFF the byte it stands for.
std::string Utf8Of(std::u16string_view text, bool keepEscapedBytes) {
    std::string out;
    out.reserve(text.size() * 3 / 2 + 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (keepEscapedBytes && c >= 0xDC80 && c <= 0xDCFF) {
            out.push_back(static_cast<char>(c - 0xDC00));
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // lone surrogate
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The length of the valid UTF-8 sequence at the start of bytes (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF), 0 when there is none;
// cp receives its code point.
std::size_t Utf8SequenceAt(std::string_view bytes, std::uint32_t& cp) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = at(i);
        if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return length;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) { return Utf8Of(text, false); }

std::string Utf16ToPath(std::u16string_view text) { return Utf8Of(text, true); }

std::u16string PathToUtf16(std::string_view path) {
    std::u16string out;
    out.reserve(path.size());
    while (!path.empty()) {
        std::uint32_t cp = 0;
        std::size_t n = Utf8SequenceAt(path, cp);
        if (n == 0) {
            cp = 0xDC00 + static_cast<unsigned char>(path[0]);
            n = 1;
        }
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        path.remove_prefix(n);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) { return CodePageToUtf16(text, 65001); }

bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

namespace {

bool IsAtext(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           std::u16string_view(u"!#$%&'*+-/=?^_`{|}~").find(c) != std::u16string_view::npos;
}

// 1*atext *("." 1*atext)
bool IsDotAtom(std::u16string_view s) {
    if (s.empty() || s.front() == u'.' || s.back() == u'.') return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'.') {
            if (s[i - 1] == u'.') return false;
        } else if (!IsAtext(s[i])) {
            return false;
        }
    }
    return true;
}

// DQUOTE *(printable ASCII but DQUOTE and backslash / backslash-pair) DQUOTE
bool IsQuotedString(std::u16string_view s) {
    if (s.size() < 2 || s.front() != u'"' || s.back() != u'"') return false;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        const char16_t c = s[i];
        if (c < 0x20 || c > 0x7E || c == u'"') return false;
        if (c == u'\\' && (++i + 1 >= s.size() || s[i] < 0x20 || s[i] > 0x7E)) return false;
    }
    return true;
}

// Labels of letters, digits and inner hyphens joined by dots, or "[" text "]".
bool IsMailDomain(std::u16string_view s) {
    if (s.size() >= 2 && s.front() == u'[' && s.back() == u']') {
        for (char16_t c : s.substr(1, s.size() - 2))
            if (c < 0x21 || c > 0x7E || c == u'[' || c == u']' || c == u'\\') return false;
        return true;
    }
    if (s.empty() || s.size() > 255) return false;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(u'.', start);
        if (end == std::u16string_view::npos) end = s.size();
        const std::u16string_view label = s.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-') return false;
        for (char16_t c : label)
            if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'))
                return false;
        start = end + 1;
    }
    return true;
}

bool IsAddrSpec(std::u16string_view s) {
    const std::size_t at = s.rfind(u'@');
    if (at == std::u16string_view::npos) return false;
    const std::u16string_view local = s.substr(0, at);
    return (IsDotAtom(local) || IsQuotedString(local)) && IsMailDomain(s.substr(at + 1));
}

}  // namespace

std::optional<std::u16string> AddressOfText(std::u16string_view text) {
    if (IsAddrSpec(text)) return std::u16string(text);
    if (text.size() > 2 && text.front() == u'\'' && text.back() == u'\'') {
        const std::u16string_view inner = text.substr(1, text.size() - 2);
        if (IsAddrSpec(inner)) return std::u16string(inner);
    }
    return std::nullopt;
}

std::u16string Utf16FromLe(const std::uint8_t* data, std::size_t bytes) {
    std::u16string out;
    out.resize(bytes / 2);
    for (std::size_t i = 0; i < bytes / 2; ++i)
        out[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return out;
}

std::string Utf16ToLeBytes(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::u16string U16(std::string_view ascii) {
    std::u16string out;
    out.reserve(ascii.size());
    for (unsigned char c : ascii) out.push_back(c);
    return out;
}

}  // namespace qt

#include "writers/icalendar/icalendar_text.h"

#include <cstdio>
#include <ctime>

#include "platform/filetime.h"
#include "platform/text.h"

namespace qt {

namespace {

constexpr std::size_t kMaxLineOctets = 75;

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

// Code pages in which a character outside ASCII takes more than one byte.
bool IsMultiByteCodePage(unsigned cp) {
    switch (cp) {
        case 932: case 936: case 949: case 950: case 1361: case 20932: case 50220: case 50221:
        case 50222: case 50225: case 51932: case 51936: case 51949: case 52936: case 54936:
        case 65000: case 65001:
            return true;
        default:
            return false;
    }
}

std::size_t Utf8Octets(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

}  // namespace

std::u16string EscapeIcalText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            out += u"\\n";
            continue;
        }
        if (c == u'\\' || c == u';' || c == u',') out += u'\\';
        out += c;
    }
    return out;
}

std::u16string QuotedParamText(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c == u'"') c = u'\'';
        else if (IsControl(c)) c = u' ';
    }
    return out;
}

std::u16string WithoutControls(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (IsControl(c)) c = u' ';
    return out;
}

std::string IcalContentLine(std::u16string_view line, OutputCharset charset, std::uint32_t ansiCodePage) {
    const unsigned cp = ansiCodePage;
    const bool utf8Octets = charset == OutputCharset::kUtf8 || cp == 65001;
    const std::size_t wide = IsMultiByteCodePage(cp) ? 2 : 1;
    std::u16string folded;
    folded.reserve(line.size() + line.size() / 60 * 3 + 2);
    std::size_t octets = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t units = 1;
        char32_t c = line[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < line.size() && line[i + 1] >= 0xDC00 && line[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (line[i + 1] - 0xDC00);
            units = 2;
        }
        const std::size_t n = utf8Octets ? Utf8Octets(c) : c < 0x80 ? 1 : units == 2 ? 2 * wide : wide;
        if (octets + n > kMaxLineOctets) {
            folded += u"\r\n ";
            octets = 1;
        }
        folded.append(line.substr(i, units));
        octets += n;
        i += units;
    }
    return EncodeText(folded, charset, cp) + "\r\n";
}

std::optional<std::string> IcalUtcTime(std::uint64_t fileTime) {
    const std::optional<std::tm> utc = FileTimeToUtc(fileTime);
    if (!utc || utc->tm_year + 1900 > 9999) return std::nullopt;
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", utc->tm_year + 1900, utc->tm_mon + 1,
                  utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec);
    return std::string(text);
}

std::string IcalTriggerDuration(std::int32_t minutesBefore) {
    const std::int64_t m = minutesBefore;
    if (m > 0) return "-PT" + std::to_string(m) + "M";
    return "PT" + std::to_string(-m) + "M";
}

}  // namespace qt

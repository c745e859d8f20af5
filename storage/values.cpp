// Value conversions: base64, code pages, multi-valued strings, the one-off
// entries of distribution lists, FILETIMEs as calendar times.
#include <cstdint>
#include <limits>

#include "platform/filetime.h"
#include "platform/text.h"
#include "storage/pst_class.h"

namespace qt {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(ByteView data) {
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; n - i >= 3; i += 3) {
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    if (const std::size_t rest = n - i; rest > 0) {  // one or two bytes, zero-filled
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (rest == 2 ? std::uint32_t{p[i + 1]} << 8 : 0);
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string_view AsText(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One value of a multi-valued string property, up to its first NUL.
std::u16string DecodeStringValue(ByteView bytes, bool utf16, std::uint32_t codePage) {
    if (!utf16) {
        std::string_view text = AsText(bytes);
        return CodePageToUtf16(text.substr(0, text.find('\0')), codePage);
    }
    std::u16string s = Utf16FromLe(bytes.data(), bytes.size() & ~std::size_t{1});
    if (bytes.size() % 2 != 0) s.push_back(bytes.data()[bytes.size() - 1]);  // high byte 0
    if (const std::size_t nul = s.find(u'\0'); nul != std::u16string::npos) s.resize(nul);
    return s;
}

// A UTF-16LE string ending in a NUL character that starts at pos; on success
// pos moves past the NUL. False when no NUL ends it inside the value.
bool ReadTerminatedUtf16(ByteView value, std::uint64_t& pos, std::u16string& out) {
    const std::uint64_t size = value.size();
    for (std::uint64_t p = pos; p < size && size - p >= 2; p += 2) {
        if (value.U16(p) == 0) {
            out = Utf16FromLe(value.data() + pos, static_cast<std::size_t>(p - pos));
            pos = p + 2;
            return true;
        }
    }
    return false;
}

}  // namespace

std::size_t PstClass::Base64EncodeToString(ByteView data) {
    m_strBase64 = Base64(data);
    return m_strBase64.size();
}

std::string PstClass::Base64EncodeToBuffer(ByteView data) { return Base64(data); }

std::u16string PstClass::MultiByteToString(std::uint32_t codePage, std::string_view text) {
    text = text.substr(0, text.find('\0'));
    return CodePageToUtf16(text, codePage);
}

std::u16string PstClass::MultiByteToString(std::uint32_t codePage, ByteView text) {
    return MultiByteToString(codePage, AsText(text));
}

std::optional<std::string> PstClass::ConvertToUtf8(std::uint32_t codePage, std::string_view text) {
    return Guarded<std::optional<std::string>>(std::nullopt, [&]() -> std::optional<std::string> {
        return Utf16ToUtf8(MultiByteToString(codePage, text));
    });
}

std::optional<std::string> PstClass::ConvertToUtf8(std::uint32_t codePage, ByteView text) {
    return ConvertToUtf8(codePage, AsText(text));
}

// Multi-valued layout: count u32, then count u32 offsets from the start of the
// value; each value runs to the next one's offset, the last to the end.
std::vector<std::u16string> PstClass::DecodeMultiValueStrings(ByteView value, bool utf16, std::uint32_t codePage) {
    std::vector<std::u16string> out;
    const std::uint64_t size = value.size();
    if (size <= 8) return out;
    const std::uint64_t count = value.U32(0);
    // Values lie after the count and the offsets; one that starts inside them
    // is damage and skipped. So no byte is decoded twice, however the offsets
    // are set.
    const std::uint64_t tableEnd = 4 + 4 * count;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t at = 4 + 4 * k;
        if (!value.Has(at, 4)) break;
        const std::uint64_t start = value.U32(at);
        std::uint64_t end = size;
        if (k + 1 < count) {
            if (!value.Has(at + 4, 4)) break;  // where this value ends is lost
            end = value.U32(at + 4);
        }
        if (end < start) break;
        if (start < tableEnd || end > size) continue;
        out.push_back(DecodeStringValue(value.Sub(start, end - start), utf16, codePage));
    }
    return out;
}

std::vector<std::u16string>* PstClass::DecodeMultiStrings(ByteView value) {
    for (auto& s : DecodeMultiValueStrings(value, m_nPstFileType == 2, FileCodePage()))
        m_multiStrings.push_back(std::move(s));
    return &m_multiStrings;
}

std::vector<std::u16string>* PstClass::DecodeMultiStringsW(ByteView value) {
    for (auto& s : DecodeMultiValueStrings(value, true)) m_multiStringsW.push_back(std::move(s));
    return &m_multiStringsW;
}

// The entries follow each other from the first value offset (byte 4); each is a
// one-off entry id ([MS-OXCDATA] 2.2.5.1): flags u32, provider UID (16 bytes),
// version u16 and flags u16, then display name, address type and e-mail
// address, each UTF-16LE ending in a NUL character. Only whole entries count.
std::vector<DistListMember> PstClass::DecodeOneOffMembers(ByteView value, const std::u16string& tag) {
    std::vector<DistListMember> out;
    if (!value.Has(0, 8)) return out;
    std::uint64_t pos = value.U32(4);
    while (value.Has(pos, 24)) {
        pos += 24;
        DistListMember m;
        if (!ReadTerminatedUtf16(value, pos, m.m_displayName) ||
            !ReadTerminatedUtf16(value, pos, m.m_addressType) ||
            !ReadTerminatedUtf16(value, pos, m.m_emailAddress))
            break;
        m.m_tag = tag;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<DistListMember>* PstClass::ParseDistListMembers(ByteView value, const std::u16string& tag) {
    for (auto& m : DecodeOneOffMembers(value, tag)) m_distListMembers.push_back(std::move(m));
    return &m_distListMembers;
}

std::int64_t PstClass::FileTimeToCTime(std::uint64_t fileTime) {
    if (fileTime > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    const std::optional<std::tm> local = FileTimeToLocal(fileTime);
    if (!local || local->tm_year < 0) return 0;  // tm_year counts from 1900
    return FileTimeToUnix(fileTime);
}

}  // namespace qt

#include "writers/mime/mime_body.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "writers/mime/mime_coders.h"

namespace qt {

const char* const g_mimeDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const g_mimeMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// Nesting of parts that Load follows; deeper parts are not parsed.
constexpr int kMaxLoadDepth = 64;
thread_local int t_loadDepth = 0;

struct DepthGuard {
    DepthGuard() { ++t_loadDepth; }
    ~DepthGuard() { --t_loadDepth; }
};

}  // namespace

CMimeBody::~CMimeBody() { CMimeBody::Clear(); }

bool CMimeBody::AllocateBuffer(std::uint64_t size) {
    FreeBuffer();
    if (size >= std::uint64_t(PTRDIFF_MAX)) return false;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size) + 1]);
    if (!buffer) return false;
    buffer[static_cast<std::size_t>(size)] = 0;
    m_pContent = std::move(buffer);
    m_nContentLength = size;
    return true;
}

void CMimeBody::TruncateContent(std::uint64_t length) {
    if (!m_pContent || length > m_nContentLength) return;
    m_nContentLength = length;
    m_pContent[static_cast<std::size_t>(length)] = 0;
}

void CMimeBody::FreeBuffer() {
    m_pContent.reset();
    m_nContentLength = 0;
}

std::int64_t CMimeBody::SetText(const char* text, std::uint64_t length) {
    if (!text) text = "";
    if (length == 0) length = std::strlen(text);
    if (!AllocateBuffer(length)) return -1;
    if (length) std::memcpy(m_pContent.get(), text, static_cast<std::size_t>(length));
    return static_cast<std::int64_t>(length);
}

bool CMimeBody::AttachFromMemory(const char* name, const void* data, std::uint64_t length) {
    if (length > 0 && data) {
        if (!AllocateBuffer(length)) return false;
        std::memcpy(m_pContent.get(), data, static_cast<std::size_t>(length));
    }
    const char* base = name ? name : "";
    if (const char* slash = std::strrchr(base, '\\')) base = slash + 1;
    SetName(base);
    return true;
}

CMimeBody* CMimeBody::CreatePart(const char* mediaType, CMimeBody* before) {
    std::unique_ptr<CMimeBody> part(MimeCreateBodyPart(mediaType));
    CMimeBody* raw = part.get();
    auto at = std::find_if(m_parts.begin(), m_parts.end(), [&](const auto& p) { return before && p.get() == before; });
    m_parts.insert(at, std::move(part));
    return raw;
}

void CMimeBody::ErasePart(CMimeBody* part) {
    std::erase_if(m_parts, [&](const auto& p) { return p.get() == part; });
}

void CMimeBody::DeleteAllParts() {
    // Front to back.
    for (auto& p : m_parts) p.reset();
    m_parts.clear();
}

void CMimeBody::Clear() {
    DeleteAllParts();
    FreeBuffer();
    CMimeHeader::Clear();
}

std::uint64_t CMimeBody::GetLength() const {
    std::uint64_t n = CMimeHeader::GetLength();
    std::unique_ptr<CMimeCodeBase> coder(MimeCreateCoder(GetTransferEncoding()));
    coder->SetInput(m_pContent.get(), m_nContentLength, 1);
    n += coder->GetOutputLength();
    if (m_parts.empty()) return n;
    const std::uint64_t b = GetBoundary().size();
    for (const auto& p : m_parts) n += b + 6 + p->GetLength();
    return n + b + 8;
}

std::uint64_t CMimeBody::Store(char* buffer, std::uint64_t size) const {
    std::uint64_t pos = CMimeHeader::Store(buffer, size);
    if (pos == 0) return 0;
    std::unique_ptr<CMimeCodeBase> coder(MimeCreateCoder(GetTransferEncoding()));
    coder->SetInput(m_pContent.get(), m_nContentLength, 1);
    pos += coder->GetOutput(buffer + pos, size - pos);
    if (!coder->IsComplete()) return 0;
    if (m_parts.empty()) return pos;

    const std::string boundary = GetBoundary();
    if (boundary.empty()) return 0;
    const std::string delimiter = "\r\n--" + boundary + "\r\n";
    bool first = true;
    for (const auto& part : m_parts) {
        // The delimiter's own CR LF takes the place of the one that ends
        // the header (or content) in front of the first part.
        if (first && pos >= 2 && buffer[pos - 2] == '\r' && buffer[pos - 1] == '\n') pos -= 2;
        first = false;
        if (size - pos < delimiter.size()) return 0;
        std::memcpy(buffer + pos, delimiter.data(), delimiter.size());
        pos += delimiter.size();
        const std::uint64_t n = part->Store(buffer + pos, size - pos);
        if (n == 0) return 0;
        pos += n;
    }
    const std::string closing = "\r\n--" + boundary + "--\r\n";
    if (size - pos < closing.size()) return 0;
    std::memcpy(buffer + pos, closing.data(), closing.size());
    return pos + closing.size();
}

namespace {

// The next delimiter line "CR LF -- boundary" at or after from: one whose
// boundary is followed by "--", a blank, CR or the end of the data (so a
// longer boundary beginning with this one is not taken for it).
const char* FindDelimiter(const char* from, const char* end, const std::string& marker) {
    while (from < end) {
        const char* at = MimeFindString(from, marker.c_str(), end);
        if (!at) return nullptr;
        const char* after = at + marker.size();
        if (after == end || *after == '-' || *after == '\r' || *after == ' ' || *after == '\t') return at;
        from = at + 1;
    }
    return nullptr;
}

}  // namespace

std::uint64_t CMimeBody::Load(const char* data, std::uint64_t length) {
    if (!data || t_loadDepth >= kMaxLoadDepth) return 0;
    DepthGuard guard;
    const std::uint64_t headerLength = CMimeHeader::Load(data, length);
    if (headerLength == 0) return 0;
    FreeBuffer();
    DeleteAllParts();

    const char* end = data + length;
    const char* contentStart = data + headerLength;
    const char* contentEnd = end;
    const std::string boundary = GetBoundary();
    const std::string marker = "\r\n--" + boundary;
    const char* delimiter = nullptr;
    if (GetMediaType() == kMimeMultipart && !boundary.empty()) {
        const char* from = headerLength >= 2 ? contentStart - 2 : contentStart;
        delimiter = FindDelimiter(from, end, marker);
        if (delimiter) contentEnd = std::max(contentStart, delimiter + 2);
    }

    if (contentEnd > contentStart) {
        std::unique_ptr<CMimeCodeBase> coder(MimeCreateCoder(GetTransferEncoding()));
        coder->SetInput(contentStart, static_cast<std::uint64_t>(contentEnd - contentStart), 0);
        if (!AllocateBuffer(coder->GetOutputLength() + 4)) return 0;
        m_nContentLength = coder->GetOutput(m_pContent.get(), coder->GetOutputLength() + 4);
        m_pContent[static_cast<std::size_t>(m_nContentLength)] = 0;
    }
    if (!delimiter) return length;

    while (delimiter) {
        const char* after = delimiter + marker.size();
        const char* lineEnd = MimeFindString(after, "\r\n", end);
        if (end - after >= 2 && after[0] == '-' && after[1] == '-')  // the closing line
            return lineEnd ? static_cast<std::uint64_t>(lineEnd + 2 - data) : length;
        if (!lineEnd) break;
        const char* partStart = lineEnd + 2;
        const char* next = FindDelimiter(partStart, end, marker);
        const char* partEnd = next ? next : end;
        const auto partLength = static_cast<std::uint64_t>(partEnd - partStart);
        CMimeHeader probe;
        probe.Load(partStart, partLength);
        CMimeBody* child = CreatePart(probe.GetMainType().c_str());
        child->Load(partStart, partLength);
        delimiter = next;
    }
    return length;
}

// ------------------------------------------------------------ message

CMimeMessage::~CMimeMessage() { CMimeBody::Clear(); }

std::string MimeDateText(std::int64_t instant) {
    const std::time_t t = static_cast<std::time_t>(instant);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    const long offset = local.tm_gmtoff / 60;  // minutes east of UTC, daylight saving included
    const long absOffset = offset < 0 ? -offset : offset;
    char text[80];
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", g_mimeDayNames[local.tm_wday % 7],
                  local.tm_mday, g_mimeMonthNames[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return text;
}

void CMimeMessage::SetDate(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1) && !(local.tm_year == 69 && local.tm_mday == 31)) return;
    SetDate(static_cast<std::int64_t>(t));
}

void CMimeMessage::SetDate(std::int64_t instant) {
    const std::string text = MimeDateText(instant);
    if (!text.empty()) SetFieldValue("Date", text.c_str());
}

}  // namespace qt

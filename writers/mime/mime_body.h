// The entity layer of the MIME library: CMimeBody (a header, its content and
// its child parts) and CMimeMessage (the top-level entity with the address,
// subject, date and version fields).
//
// A writer builds one message, asks GetLength for an upper bound of its
// stored size, stores it into one buffer of that size and writes the bytes
// Store reports. Store never writes past the size it is given and returns 0
// when anything does not fit: no part, closing line or encoded byte is left
// out silently. Load parses a stored entity back, parts included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "writers/mime/mime_header.h"

namespace qt {

// Day and month names of the Date field.
extern const char* const g_mimeDayNames[7];
extern const char* const g_mimeMonthNames[12];

class CMimeBody : public CMimeHeader {
public:
    CMimeBody() = default;
    ~CMimeBody() override;

    // Frees the content and allocates size bytes as new content (a NUL byte
    // follows them); false when the allocation fails.
    bool AllocateBuffer(std::uint64_t size);
    void FreeBuffer();
    const std::uint8_t* GetContent() const { return m_pContent.get(); }
    std::uint64_t GetContentLength() const { return m_nContentLength; }
    // The allocated content, for callers that fill it in place; then
    // TruncateContent gives the length they filled (at most the allocated).
    std::uint8_t* GetContentBuffer() { return m_pContent.get(); }
    void TruncateContent(std::uint64_t length);

    // Content = a copy of the text (length 0: up to its NUL); the length, -1
    // when the content cannot be allocated.
    std::int64_t SetText(const char* text, std::uint64_t length = 0);
    // Content = a copy of the data (nothing for length 0); the name parameter
    // is set to the text after the last backslash of name. False
    // only when the content cannot be allocated.
    bool AttachFromMemory(const char* name, const void* data, std::uint64_t length);

    // A new empty part, inserted before `before` when it is a part of this
    // body, else appended; owned by this body.
    CMimeBody* CreatePart(const char* mediaType = nullptr, CMimeBody* before = nullptr);
    void ErasePart(CMimeBody* part);
    void DeleteAllParts();
    const std::vector<std::unique_ptr<CMimeBody>>& Parts() const { return m_parts; }

    void Clear() override;
    // An upper bound of the bytes Store writes.
    std::uint64_t GetLength() const override;
    // Writes the entity and its parts; the bytes written, 0 on failure (a
    // part without a boundary, a buffer too small).
    std::uint64_t Store(char* buffer, std::uint64_t size) const override;
    // Parses an entity and its parts; the bytes consumed, 0 on failure.
    std::uint64_t Load(const char* data, std::uint64_t length) override;

private:
    std::unique_ptr<std::uint8_t[]> m_pContent;
    std::uint64_t m_nContentLength = 0;
    std::vector<std::unique_ptr<CMimeBody>> m_parts;
};

class CMimeMessage : public CMimeBody {
public:
    CMimeMessage() = default;
    ~CMimeMessage() override;

    void SetFrom(const char* value, const char* charset = nullptr) { SetFieldValue("From", value, charset); }
    void SetTo(const char* value, const char* charset = nullptr) { SetFieldValue("To", value, charset); }
    void SetCc(const char* value, const char* charset = nullptr) { SetFieldValue("CC", value, charset); }
    void SetBcc(const char* value, const char* charset = nullptr) { SetFieldValue("BCC", value, charset); }
    void SetSubject(const char* value, const char* charset = nullptr) { SetFieldValue("Subject", value, charset); }
    // "MIME-Version: 1.0".
    void SetVersion() { SetFieldValue("MIME-Version", "1.0"); }
    // The Date field of a local time (the zone offset is the one in force at
    // that time); no field when the time cannot be converted.
    void SetDate(int year, int month, int day, int hour, int minute, int second);
    // The Date field of an instant (seconds since 1970, UTC) shown in local time.
    void SetDate(std::int64_t instant);
};

// The Date text of an instant in local time with its real UTC offset:
// "Tue, 5 Mar 2013 14:07:09 +0130".
std::string MimeDateText(std::int64_t instant);

}  // namespace qt

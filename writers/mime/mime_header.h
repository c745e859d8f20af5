// The header layer of the MIME library: one header field (name, value,
// charset) with the parameter syntax inside its value, and the ordered header
// of a MIME entity with typed accessors for Content-Type and its parameters,
// Content-Transfer-Encoding and Content-ID.
//
// All text here is 8-bit. Field, parameter and type names compare without
// regard to case. A stored field is its name, ": ", its value and CR LF;
// control bytes of a value (CR and LF among them) are stored as spaces, so a
// value can never start a line of its own; a line that would pass 78
// characters is folded at a blank where one allows it, and no line passes 998
// (WithinLineLimit). Parameter values are stored in double quotes with '"'
// and '\' escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qt {

struct CMimeConst {
    static const char* ContentType() { return "Content-Type"; }
    static const char* TransferEncoding() { return "Content-Transfer-Encoding"; }
    static const char* ContentId() { return "Content-ID"; }
    static const char* Charset() { return "charset"; }
    static const char* Name() { return "name"; }
    static const char* Boundary() { return "boundary"; }
};

// Media-type names indexed by their code (7: none of them), null-ended.
extern const char* const g_mimeTypeNames[8];
enum MimeMediaType : int {
    kMimeText = 0, kMimeImage, kMimeAudio, kMimeVideo, kMimeApplication, kMimeMultipart, kMimeMessage,
    kMimeOther,
};
struct MimeExtensionType {
    int code;
    const char* subtype;
    const char* extension;
};
// File extensions with the type a part named so gets, ended by code 7.
extern const MimeExtensionType g_mimeExtensionTypes[17];
// Counts generated boundaries: 1 to 9, then again from 1.
extern int g_nMimeBoundaryCounter;

class CMimeHeaderField {
public:
    void SetName(const char* name) { m_strName = name ? name : ""; }
    void SetValue(const char* value) { m_strValue = value ? value : ""; }
    void SetCharset(const char* charset) { m_strCharset = charset ? charset : ""; }
    const char* GetName() const { return m_strName.c_str(); }
    const char* GetValue(std::size_t* length = nullptr) const {
        if (length) *length = m_strValue.size();
        return m_strValue.c_str();
    }
    const char* GetCharset() const { return m_strCharset.c_str(); }
    // The charset of the 8-bit bytes the value holds as they are (a file
    // name in a parameter's quotes): a value too long for a line is cut into
    // RFC 2231 pieces between its characters, and a stretch of it the line
    // limit encodes is labelled with it. Empty: UTF-8 where the bytes read as
    // UTF-8, else each byte a character.
    void SetTextCharset(const char* charset) { m_strTextCharset = charset ? charset : ""; }
    const char* GetTextCharset() const { return m_strTextCharset.c_str(); }
    void Clear();

    // The value up to its first ";", without the blanks before it.
    void GetBareValue(std::string& out) const;
    // Sets a parameter, replacing the value of one of that name in place.
    void SetParameter(const char* name, const char* value);
    // Sets the RFC 2231 form of a parameter, name*=utf-8''value with the
    // value's UTF-8 bytes percent-encoded, replacing one of that form; a
    // plain parameter of the name is removed.
    void SetExtendedParameter(const char* name, std::string_view utf8);
    // The parameter's value without quotes (escapes undone); false and an
    // empty output when it is absent.
    bool GetParameter(const char* name, std::string& out) const;
    // Where the parameter's value (quotes included) lies in the value.
    bool FindParameter(const char* name, std::size_t& position, std::size_t& length) const;

    // The bytes Store writes.
    std::uint64_t GetLength() const;
    // Writes the field; 0 when it does not fit in size bytes.
    std::uint64_t Store(char* buffer, std::uint64_t size) const;
    // Parses one field (with its continuation lines); the bytes consumed, 0
    // for an empty line, a missing CR LF or data that ends inside the value.
    std::uint64_t Load(const char* data, std::uint64_t length);

private:
    std::string StoredName() const;
    std::string StoredValue() const;
    // The value as written when it is copied: controls as spaces, folded at
    // a blank that stands alone where its line would pass 78 characters (in a
    // structured field outside quoted strings and angle brackets, or between
    // two encoded words in a quoted string).
    std::string CopiedValue() const;
    bool StoredAddressValue(std::string& out) const;
    // The value as its field's rules fold it (copied, coded, or an address
    // list), and as written: folded so that no line passes 998 characters
    // (WithinLineLimit); false when its coder could not take it whole.
    bool FoldedValue(std::string& out) const;
    bool WrittenValue(std::string& out) const;
    // A folded value whose lines all hold at most 998 characters ([RFC 5322]
    // 2.1.1; the first with the name and ": "), reading as the same text:
    // a line the field's rules leave longer is folded as unstructured text is,
    // at its lone blanks (in angle brackets or a quoted string too); where
    // that leaves it longer, the stretch that blocks it (a long token, a long
    // run of blanks) is written as encoded words, and the value folded again
    // (Refolded).
    std::string WithinLineLimit(std::string folded) const;
    // An unfolded value folded by its field's rules.
    std::string Refolded(const std::string& value) const;

    std::string m_strName;
    std::string m_strValue;
    std::string m_strCharset;
    std::string m_strTextCharset;
};

class CMimeHeader {
public:
    CMimeHeader() = default;
    virtual ~CMimeHeader() = default;
    CMimeHeader(const CMimeHeader&) = delete;
    CMimeHeader& operator=(const CMimeHeader&) = delete;

    virtual void Clear() { m_fields.clear(); }
    // The bytes Store writes: every field and the empty line.
    virtual std::uint64_t GetLength() const;
    // Writes the fields and the empty line; 0 when they do not fit.
    virtual std::uint64_t Store(char* buffer, std::uint64_t size) const;
    // Parses fields up to the empty line; the bytes consumed (the empty line
    // included), 0 when a field does not parse.
    virtual std::uint64_t Load(const char* data, std::uint64_t length);

    // Replaces the first field of that name in place, else appends a copy.
    void SetField(const CMimeHeaderField& field);
    // First field of that name; pointers stay valid until the list changes.
    const CMimeHeaderField* GetField(const char* name) const;
    CMimeHeaderField* FindField(const char* name);
    void SetFieldValue(const char* name, const char* value, const char* charset = nullptr);
    const char* GetFieldValue(const char* name, std::size_t* length = nullptr) const;
    std::string GetParameter(const char* fieldName, const char* parameterName) const;
    const std::vector<CMimeHeaderField>& Fields() const { return m_fields; }

    void SetContentType(const char* type, const char* charset = nullptr);
    const char* GetContentType() const { return GetFieldValue(CMimeConst::ContentType()); }
    void SetCharset(const char* charset);
    // Sets the name parameter; charset: that of the name's 8-bit bytes
    // (CMimeHeaderField::SetTextCharset), when it has any.
    void SetName(const char* fileName, const char* charset = nullptr);
    // The name parameter in its RFC 2231 form, for a name 8-bit text cannot
    // hold (UTF-8 text).
    void SetExtendedName(std::string_view utf8);
    // Makes the header multipart with that boundary (null: a generated one).
    void SetBoundary(const char* boundary = nullptr);
    std::string GetBoundary() const { return GetParameter(CMimeConst::ContentType(), CMimeConst::Boundary()); }
    void SetTransferEncoding(const char* encoding);
    const char* GetTransferEncoding() const { return GetFieldValue(CMimeConst::TransferEncoding()); }
    void SetContentId(const char* id);
    int GetMediaType() const;
    std::string GetMainType() const;

private:
    std::vector<CMimeHeaderField>::const_iterator FindFieldConst(const char* name) const;
    std::vector<CMimeHeaderField>::iterator FindFieldIter(const char* name);

    std::vector<CMimeHeaderField> m_fields;
};

}  // namespace qt

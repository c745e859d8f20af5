// What the vCard, iCalendar and body-text writers share: the width of an
// item's text (UTF-16 in Unicode files, 8-bit in ANSI files), the two output
// encodings, FILETIME fields, and writing a whole file so that a failure never
// leaves an empty or partial one behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "items/field_rules.h"
#include "items/item_record.h"
#include "platform/text.h"

namespace qt {

class PstClass;

// The text width of the items a reader makes. The writers are templates over
// these: every text field is read into UTF-16, handled once, and encoded for
// the output.
struct UnicodeItemText {
    static constexpr bool kAnsiFile = false;
};
struct AnsiItemText {
    static constexpr bool kAnsiFile = true;
};

// A text field as UTF-16, up to its first NUL (8-bit fields are widened with
// the item's code page, which gives their bytes back unchanged when encoded
// again with it).
template <class Width>
std::u16string FieldString(const FieldBuffer& field, std::uint32_t codePage) {
    return FieldText(field, Width::kAnsiFile, codePage);
}

// The code page a writer's 8-bit output is in: for items of ANSI files the
// one their stored text is in (their text goes out as stored): the item's
// own, else DefaultTextCodePage; the default code page for items of Unicode
// files.
inline std::uint32_t OutputCodePage(bool ansiFile, const ItemRecord& item) {
    if (!ansiFile) return AnsiCodePage();
    return item.m_nCodePage != 0 ? item.m_nCodePage : DefaultTextCodePage();
}
template <class Width>
std::uint32_t OutputCodePage(const ItemRecord& item) {
    return OutputCodePage(Width::kAnsiFile, item);
}

// The two encodings of written text: 8-bit text in a code page (characters
// it lacks become '?'), labelled with CodePageCharsetName, and UTF-8.
enum class OutputCharset { kAnsi, kUtf8 };
std::string EncodeText(std::u16string_view text, OutputCharset charset, std::uint32_t ansiCodePage);
// The encoding a text goes out in: UTF-8 in place of 8-bit text in a code
// page that cannot hold it, so that no character becomes '?'.
OutputCharset FittingCharset(std::u16string_view text, OutputCharset charset, std::uint32_t ansiCodePage);

// The 8-byte FILETIME a time field holds; nothing when it holds fewer bytes.
std::optional<std::uint64_t> FieldFileTime(const FieldBuffer& field);

// The stored bytes of a field without its two closing zero bytes, at most
// `length` of them (the length the item records for the value).
std::string_view FieldBytes(const FieldBuffer& field, std::uint64_t length);

// Makes `bytes` the whole content of the file at path (created, or an existing
// one truncated). False, with the reason in *error, when the file cannot be
// created or written; a regular file this call created or truncated is then
// removed, so that no empty or partial file remains.
bool WriteFileInPlace(const std::u16string& path, std::string_view bytes, std::string* error);

// Records a writer's outcome in PstClass::m_nLastWriteResult and, for 0 and
// -1, writes a log line naming the file and the reason (or hands both to the
// thread's WriteFailureScope, when one lives).
void ReportWrite(PstClass& reader, int result, const char* kind, const std::u16string& path,
                 const std::string& reason);

}  // namespace qt

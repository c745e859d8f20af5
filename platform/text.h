// Text: UTF-16 strings (std::u16string), code-page conversion through ICU,
// UTF-8, and the default code page for 8-bit text (a setting, 1252 unless
// changed).
//
// 8-bit text is converted with the code page it belongs to: an item's own
// (PstClass::ItemCodePage), else the one its file shows
// (PstClass::FileCodePage), else the default below. CodePageToUtf16 is the one
// conversion; it falls back to the default by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qt {

// The default code page for 8-bit text: used for 8-bit text that names no
// code page of its own and whose file shows none. 0 sets 1252.
unsigned AnsiCodePage();
void SetAnsiCodePage(unsigned codePage);

// True when 8-bit text can be read in this code page: a converter exists and
// it is not a UTF-16 or UTF-32 form.
bool IsEightBitCodePage(unsigned codePage);
// The code page 8-bit text stored under a code-page value is in: for the
// MIME-only code pages their script's Windows code page (50220 ISO-2022-JP
// gives 932, 20127 US-ASCII and 28591 Latin-1 give 1252, 20866 KOI8-R gives
// 1251, ...), any other 8-bit code page itself; 0 when the value names none.
unsigned TextCodePageOf(unsigned codePage);
// The code page of stored 8-bit text that names none: the default code page,
// a MIME-only one taken as its script's Windows code page (TextCodePageOf: a
// default of 50220 reads such text as 932).
unsigned DefaultTextCodePage();
// True when text in this code page (ISO-2022-JP, ISO-2022-KR, HZ-GB-2312,
// UTF-7, the EBCDIC code pages that shift in and out of double bytes), or in
// this charset (a name a converter knows), carries a shift state from one
// character to the next: a run of bytes cut from such text may not read on
// its own.
bool IsStatefulCodePage(unsigned codePage);
bool IsStatefulCharset(std::string_view charset);

// 8-bit text in a Windows code page to UTF-16. Invalid bytes become U+FFFD;
// a code page that is 0, unknown or not 8-bit falls back to
// DefaultTextCodePage (then to Latin-1). Text that is not empty never gives an
// empty string.
std::u16string CodePageToUtf16(std::string_view bytes, unsigned codePage);
inline std::u16string AnsiToUtf16(std::string_view bytes) {
    return CodePageToUtf16(bytes, AnsiCodePage());
}
// UTF-16 to 8-bit text in a code page; unmappable characters become '?'.
std::string Utf16ToCodePage(std::u16string_view text, unsigned codePage);
// The same when the code page holds every character of the text (its bytes
// read back give the text unchanged); nothing when it does not.
std::optional<std::string> Utf16ToCodePageExact(std::u16string_view text, unsigned codePage);
// 8-bit text labelled with a MIME charset name ("Shift_JIS", "utf-8") to
// UTF-16; a charset that no converter knows falls back to the default code
// page.
std::u16string CharsetToUtf16(std::string_view bytes, std::string_view charset);
// UTF-16 text in a charset named as CharsetToUtf16 takes it, from the
// charset's initial state and back to it at the end (so a stateful charset's
// bytes read on their own); characters it lacks become '?'. Empty when no
// converter knows the name.
std::string Utf16ToCharset(std::u16string_view text, std::string_view charset);
// The MIME charset name of a code page ("Shift_JIS", "windows-1251",
// "utf-8"), the name that labels text written in it.
std::string CodePageCharsetName(unsigned codePage);
// Whether 8-bit text in a code page, labelled with CodePageCharsetName, reads
// as the same text in the common mail readers. Not so for code page 932
// text that holds a character plain Shift_JIS (JIS X 0208), which the label
// names in Python's email and in iconv (GMime: mu, notmuch), lacks: the NEC
// and IBM extensions (①, ㈱, 髙, ...) and the user-defined area; nor for one
// of the six both hold under other code points (～ ∥ － ￠ ￡ ￢ in code page
// 932, 〜 ‖ − ¢ £ ¬ in Shift_JIS); nor for a backslash or '~', which iconv
// reads as ¥ and ‾. Every other code page: true.
bool CodePageLabelReadsWhole(std::string_view bytes, unsigned codePage);

std::string Utf16ToUtf8(std::u16string_view text);
// Whether two texts are equal but for the case of ASCII letters.
bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b);
// The e-mail address a text is, or nothing: an ASCII addr-spec of RFC 5322
// (a dot-atom or quoted local part, "@", then a host name or an address
// literal in brackets), as it stands or within the single quotes a one-off
// display name wears ('ann@example.com').
std::optional<std::u16string> AddressOfText(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// File names are bytes: any but '/' and NUL, UTF-8 or not. PathToUtf16 reads
// them as UTF-8 and keeps each byte that is no part of a valid UTF-8 sequence
// as the lone surrogate U+DC80..U+DCFF; Utf16ToPath gives the same bytes back
// (and any other text as Utf16ToUtf8 does). Shown through Utf16ToUtf8, each
// such byte becomes U+FFFD, as file managers show it.
std::u16string PathToUtf16(std::string_view path);
std::string Utf16ToPath(std::u16string_view text);

// UTF-16LE bytes (as stored in Unicode files) to a string; an odd last byte is
// dropped.
std::u16string Utf16FromLe(const std::uint8_t* data, std::size_t bytes);
// The UTF-16LE bytes of a string (no terminator).
std::string Utf16ToLeBytes(std::u16string_view text);

// ASCII literal to UTF-16.
std::u16string U16(std::string_view ascii);

}  // namespace qt

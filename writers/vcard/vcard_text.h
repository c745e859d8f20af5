// Value coding of vCard 2.1 content lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qt {

// Quoted-printable (RFC 2045 6.7) of 8-bit bytes, as a vCard 2.1 value:
// printable ASCII stays, "=" and every other byte become "=XX" (upper-case
// hex), CR and LF included, so no raw line break is left in the value. A
// blank or tab is kept unless it ends the value. Lines are broken with soft
// breaks ("=" CR LF) so that none is longer than 76 characters, the first
// line counting `firstLineUsed` characters already written before the value;
// an encoded line break is followed by a soft break, so the text keeps its
// lines when read raw.
std::string QuotedPrintableEncode(std::string_view bytes, std::size_t firstLineUsed = 0);

// One text value or one component of a compound value (N, ADR, ORG), with
// "\", ";" and "," escaped by a backslash.
std::u16string EscapeVcardValue(std::u16string_view text);

// True when the text holds a CR or an LF.
bool HasLineBreak(std::u16string_view text);

}  // namespace qt

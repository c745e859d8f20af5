// Content lines of iCalendar (RFC 5545): TEXT escaping, folding, UTC times and
// alarm durations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "writers/text_output.h"

namespace qt {

// A TEXT value (RFC 5545 3.3.11): "\", ";" and "," escaped by a backslash,
// and every line break (CR LF, a lone CR or a lone LF) written as "\n".
std::u16string EscapeIcalText(std::u16string_view text);

// A parameter value to be written in double quotes: a double quote becomes an
// apostrophe and control characters become blanks.
std::u16string QuotedParamText(std::u16string_view text);
// A value that is not TEXT (an address): control characters become blanks.
std::u16string WithoutControls(std::u16string_view text);

// One content line, encoded and folded (RFC 5545 3.1): no physical line is
// longer than 75 octets, a continuation begins with one blank, and no
// character (a UTF-8 sequence, a surrogate pair) is split; ends with CR LF.
// 8-bit lines are in ansiCodePage.
std::string IcalContentLine(std::u16string_view line, OutputCharset charset, std::uint32_t ansiCodePage);

// A FILETIME as a UTC DATE-TIME with seconds ("20130305T130709Z"); nothing
// when the C library cannot show it or it lies beyond the year 9999.
std::optional<std::string> IcalUtcTime(std::uint64_t fileTime);

// The trigger of an alarm that rings the given minutes before the start:
// "-PT15M" before, "PT5M" after (a negative value), "PT0M" at the start.
std::string IcalTriggerDuration(std::int32_t minutesBefore);

}  // namespace qt

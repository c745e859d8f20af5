// The item grid as an HTML report and the Log Window as a text file, built as
// bytes so that writing them is one checked file write (WriteUserFile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qt {

// FF FE, then UTF-16LE: the head, the grid as an HTML table (every column in
// display order, every row as shown), the tail. Cell texts escape &, < and >;
// an empty cell holds "&nbsp;".
std::vector<std::uint8_t> BuildHtmlReport(const std::vector<std::u16string>& captions,
                                          const std::vector<std::vector<std::u16string>>& rows);

// UTF-16LE without byte-order mark: the header line and two CR LF, then each
// line followed by CR LF. Empty when there are no lines.
std::vector<std::uint8_t> BuildLogFile(const std::vector<std::u16string>& lines);

}  // namespace qt

// The item grid as an HTML report and the Log Window as a text file, built as
// bytes so that writing them is one checked file write.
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

// Writes the bytes to path as a new file made beside it (same folder, a name
// no other file has, flushed to disk) and renamed over the name, so a reader
// sees the old file or the whole new one. A regular file of that name is
// replaced (its permissions kept); a link of the user's own or root's is
// followed, to the file its target names; a link that belongs to another
// user is refused (*linkRefused), and nothing is written anywhere. On any
// failure nothing of the new file is left and the error text is returned;
// an empty result means success.
std::string WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                           bool* linkRefused = nullptr);

// The refusal of a link that belongs to another user, naming it.
std::string LinkOfOtherUserText(const std::string& path);

}  // namespace qt

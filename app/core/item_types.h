// The images of a message search result row: the type image by message class
// and the importance image. The type table is the item grid's, less its
// "IPM.Task" entry, with image 1 where no entry matches.
#pragma once

#include <string_view>

namespace qt {

// Indexes into the cell image strip shared with the item grid.
inline constexpr int kSearchNoImage = -1;
inline constexpr int kSearchDefaultTypeImage = 1;
inline constexpr int kSearchHighImportanceImage = 53;
inline constexpr int kSearchNormalImportanceImage = 54;
inline constexpr int kSearchAttachmentImage = 56;

// Compares the class with each entry, ignoring case, on the whole text; the
// last match wins ("IPM.Note" gives 38); no match gives 1.
int SearchResultTypeImage(std::u16string_view messageClass);
// "High" 53, "Normal" 54 (ignoring case), otherwise no image.
int SearchResultImportanceImage(std::u16string_view importance);

}  // namespace qt

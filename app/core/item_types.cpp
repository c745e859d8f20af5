/*
 * Maps a search result row's message class and importance texts to indexes in the cell image strip
 * shared with the item grid. The type image scans the whole grid type table without stopping, and
 * the importance image knows only two values.
 */
#include "app/core/item_types.h"

#include "app/core/grid_model.h"

namespace qt {
namespace {

// Only ASCII a-z are folded to upper case; every other unit must match exactly, and texts of
// different lengths never match.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

int SearchResultTypeImage(std::u16string_view messageClass) {
    int image = kSearchDefaultTypeImage;
    for (const MessageTypeEntry& e : MessageTypeTable()) {
        // The scan goes on after a match, so a later entry with the same class replaces an earlier
        // one's image.
        if (e.messageClass == u"IPM.Task") continue;  // not part of the search's list
        if (EqualNoCase(e.messageClass, messageClass)) image = e.image;
    }
    return image;
}

int SearchResultImportanceImage(std::u16string_view importance) {
    if (EqualNoCase(importance, u"High")) return kSearchHighImportanceImage;
    if (EqualNoCase(importance, u"Normal")) return kSearchNormalImportanceImage;
    return kSearchNoImage;
}

}  // namespace qt

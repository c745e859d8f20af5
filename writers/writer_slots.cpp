// The item writers' entry points on the reader. The writers are not built
// yet: each writes nothing and gives an empty path (or 0).
#include "storage/pst_class.h"

namespace qt {

std::u16string PstClass::SaveAsEml(ItemRecord*, const std::u16string&, std::uint64_t,
                                   std::uint64_t, const std::u16string&) {
    return {};
}
std::u16string PstClass::SaveMimeBody(ItemRecord*, const std::u16string&, std::uint64_t) {
    return {};
}
std::u16string Pst32Class::SaveMimeBody(ItemRecord*, const std::u16string&, std::uint64_t) {
    return {};
}

}  // namespace qt

// The item writers' entry points on the reader that are not built yet: each
// writes nothing and gives an empty path (or 0).
#include "storage/pst_class.h"

namespace qt {

std::u16string PstClass::SaveAsVcf(ItemRecord*, const std::u16string&) { return {}; }
std::u16string Pst32Class::SaveAsVcf(ItemRecord*, const std::u16string&) { return {}; }
std::u16string PstClass::SaveAsIcs(ItemRecord*, const std::u16string&) { return {}; }
std::u16string Pst32Class::SaveAsIcs(ItemRecord*, const std::u16string&) { return {}; }
int PstClass::SaveBodyAsText(ItemRecord*, const std::u16string&) { return 0; }
int Pst32Class::SaveBodyAsText(ItemRecord*, const std::u16string&) { return 0; }

}  // namespace qt

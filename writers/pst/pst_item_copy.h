// Items of a source PST copied into a new PST file: every property of the
// item read whole (ItemSource), named properties given the new file's ids,
// recipients, attachments with their data and embedded messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "writers/item_source.h"
#include "writers/pst/pst_store_writer.h"

namespace qt::pst {

// The item as the store writer takes it, its values moved out of the item
// (text kept as the UTF-16LE bytes it was read as). A named property whose
// name the source does not know is left out.
MessageContent CopyItem(SourceItem&& item, PstStoreWriter& writer);

// The date a saved item is filtered by: its delivery time, else its creation
// time (FILETIME), else 0.
std::uint64_t SourceItemFileTime(const SourceItem& item);

// The container class (PidTagContainerClass) of a source folder, or empty.
std::u16string SourceContainerClass(ItemSource& source, std::uint64_t folderNid);

}  // namespace qt::pst

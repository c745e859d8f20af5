// Items of a source PST copied into a new PST file: every property of the
// item read whole (ItemSource), named properties given the new file's ids,
// recipients, attachments with their data and embedded messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "writers/item_source.h"
#include "writers/pst/pst_store_writer.h"

namespace qt::pst {

// Leaves out of the item (and of its embedded items) what a reader of the
// new file could not take whole, naming each part left out in
// item.m_lostParts as every save type names it (a part named there already,
// by the label it is named with, is not named again):
//  - an attachment without content its method needs: by value or storage
//    without PidTagAttachDataBinary, an embedded item that was not read, or
//    neither a method that can be read nor data ("attachment \"a.txt\": its
//    data cannot be read whole", "attachment 2: ..." without a name). One
//    with content gets the method it shows when its own cannot be read (1
//    for data, 5 for an item);
//  - a PidTagRtfCompressed value that is not a whole compressed-RTF stream
//    (its header cut short, its sizes not those of the value, the CRC or the
//    expanded size not what the header gives): "its RTF body: ...", the
//    label reads note its damaged blocks under;
//  - a distribution list's member entries that are not whole entry ids (the
//    same place in both of its lists, PidLidDistributionListMembers and
//    PidLidDistributionListOneOffMembers), and lists that cannot be read at
//    all, which are written empty: "distribution list members: ...".
// Returns the parts it named, each as m_lostParts holds it.
std::vector<std::string> LeaveOutBrokenParts(SourceItem& item);

// How the large values of an item copy went: every one written whole, or
// how the read of the first that was not ended (kNotWhole: the file changed
// since the item was read; kStopped: the stop was asked) and the label of
// its part ("attachment \"a.bin\"").
struct LargeValueCopy {
    // Told the bytes of a large value written so far and its size, as they grow.
    std::function<void(std::uint64_t written, std::uint64_t size)> progress;
    ValueStream::End end = ValueStream::kWhole;
    std::string part;
    bool Whole() const { return end == ValueStream::kWhole; }
};

// The item as the store writer takes it, its values moved out of the item
// (text kept as the UTF-16LE bytes it was read as). A named property whose
// name the source does not know is left out. A large value
// (SourceProperty::m_large) is read again here and written to the new file
// block by block as it comes (PstStoreWriter::WriteValue): call it on the
// reader's thread, with the writer used by no other. When one does not come
// whole, *large says so and the copy, cut short there, must not be added:
// the blocks written for it stay in the file, referenced by no node, until
// the file is cut back to a mark taken before (PstStoreWriter::CutBack). A
// failed write throws.
MessageContent CopyItem(SourceItem&& item, PstStoreWriter& writer, LargeValueCopy& large);

// The date a saved item is filtered by: its delivery time, else its creation
// time (FILETIME), else 0.
std::uint64_t SourceItemFileTime(const SourceItem& item);

// The container class (PidTagContainerClass) of a source folder, or empty.
std::u16string SourceContainerClass(ItemSource& source, std::uint64_t folderNid);

}  // namespace qt::pst

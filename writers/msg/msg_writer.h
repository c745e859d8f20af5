// The Outlook message file ([MS-OXMSG]): one item whole, with every property
// of its own, its recipients, its attachments and embedded messages at every
// depth, in a compound file.
#pragma once

#include <cstdint>
#include <string>

#include "writers/item_source.h"
#include "writers/writer_files.h"

namespace qt {

struct HeapBlockHit;

// Writes the item to path; exclusive: the file must not exist yet (see
// OutputFile). Named properties get ids of the file's own, from 0x8000.
WriteOutcome WriteMsgFile(const SourceItem& item, const std::u16string& path, bool exclusive, std::string* error);

// Hands the parts of an item that its file at path lacks (its lost parts) to
// the thread's WriteFailureScope, as the EML writer hands over its own.
void NoteLostParts(const SourceItem& item, const std::u16string& path);

// Reads an item (by node id, or a Deep-mode hit when hit is given) and writes
// it as a new file at path: 1 written, -1 failed (nothing left behind; a
// taken name counts as failed). A file written without some of the item's
// parts tells them (NoteLostParts).
int SaveItemAsMsg(ItemSource& source, std::uint64_t nid, const HeapBlockHit* hit, const std::u16string& path);

// The CRC-32 the named-property mapping streams use for a string name
// ([MS-OXRTFCP] table, initial value 0, no final inversion), over UTF-16LE.
std::uint32_t MsgNameCrc(const std::u16string& name);

}  // namespace qt

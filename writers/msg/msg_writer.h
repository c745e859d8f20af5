// The Outlook message file ([MS-OXMSG]): one item whole, with every property
// of its own, its recipients, its attachments and embedded messages at every
// depth, in a compound file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "writers/item_source.h"
#include "writers/msg/compound_file.h"
#include "writers/writer_files.h"

namespace qt {

struct HeapBlockHit;

// Writes the item to path; exclusive: the file must not exist yet (see
// OutputFile). Named properties get ids of the file's own, from 0x8000.
// Large values (SourceProperty::m_large) are streamed from the PST file into
// the file as it is written, on the calling thread, which must be the
// reader's: one that cannot be read again whole (the PST file changed, the
// thread's long operation was asked to stop) fails the write and leaves no
// file, *error naming its part as a lost part is named ("attachment \"a.bin\":
// its data cannot be read whole") or saying the save was stopped. A file of version4Size bytes or more, or with a stream that large, is
// a version-4 compound file.
WriteOutcome WriteMsgFile(const SourceItem& item, const std::u16string& path, bool exclusive, std::string* error,
                          std::uint64_t version4Size = CompoundFileWriter::kVersion4Size);

// WriteMsgFile (not exclusive) with what its callers count: 1 written (its
// lost parts noted, NoteLostParts), -1 failed, 0 failed while writing an
// item with a large value (it was read, but could not be written from the
// PST file again, or the write was stopped: nothing else should be made of
// it). The reason of a failure goes to the
// thread's WriteFailureScope.
int WriteMsgItem(const SourceItem& item, const std::u16string& path);

// For tests: while set on a thread, called there after each piece of a
// large value the MSG writer writes, with the value's bytes written so far.
void SetLargeValueWriteObserver(std::function<void(std::uint64_t written)> observer);

// Hands the parts of an item that its file at path lacks (its lost parts) to
// the thread's WriteFailureScope, as the EML writer hands over its own.
void NoteLostParts(const SourceItem& item, const std::u16string& path);

// Reads an item (by node id, or a Deep-mode hit when hit is given) and writes
// it as a new file at path: WriteMsgItem's 1, -1 or 0 (nothing left behind;
// a taken name counts as failed), and -1 for an item that cannot be read.
int SaveItemAsMsg(ItemSource& source, std::uint64_t nid, const HeapBlockHit* hit, const std::u16string& path);

// The CRC-32 the named-property mapping streams use for a string name
// ([MS-OXRTFCP] table, initial value 0, no final inversion), over UTF-16LE.
std::uint32_t MsgNameCrc(const std::u16string& name);

}  // namespace qt

// The property-to-field mapping: one table of rules keyed by property id,
// assembled from the tables of each target record, and the value-copy rules
// that those tables use.
#pragma once

#include <cstdint>
#include <span>

#include "items/item_record.h"
#include "storage/ltp.h"
#include "storage/pst_class.h"

namespace qt {

class PstClass;

// What one mapping call may store: everything, or only the fields of the
// attachment nodes (an attachment table or an attachment's own context, which
// must never change the message's fields).
enum class MapScope { kItem, kAttachmentOnly };

// The state of one MapPropertiesToItem call.
struct MapContext {
    PstClass& reader;
    ItemRecord& item;
    AttachmentRecord* cursor = nullptr;  // the attachment node properties go to
    bool advance = false;                // set at the end of each row
    std::uint16_t classCount = 0;        // message-class values seen
    MapScope scope = MapScope::kItem;

    bool IsAnsi() const;
    // True when the reader's named-property map holds no entry at all.
    bool NamedMapEmpty() const;
    // Sub-records, created zero-filled on first use.
    MessageRecord& Message();
    FolderCounts& Counts();
    ContactRecord& Contact();
    StoreRecord& Store();
    JournalRecord& Journal();
    AppointmentRecord& Appointment();
    // The node an attachment property is stored into, after the cursor rule
    // (moves to the next node once per row); null when it is not stored.
    AttachmentRecord* AttachmentTarget();
};

using FieldApply = void (*)(MapContext&, PropertyValue&);
struct FieldRule {
    std::int32_t id;
    FieldApply apply;
};

// The tables of each target; the mapping merges them. An id listed by two
// tables takes the rule of the earlier one in this order.
std::span<const FieldRule> ItemFieldRules();
std::span<const FieldRule> MessageFieldRules();
std::span<const FieldRule> AttachmentFieldRules();  // attachments, folder counts, store
std::span<const FieldRule> ContactFieldRules();
std::span<const FieldRule> AppointmentFieldRules();  // appointments, tasks, journals
// The part of AttachmentFieldRules that stores into attachment nodes.
std::span<const FieldRule> AttachmentNodeRules();

// Applies the rule that one table holds for the value's id (a rule that hands
// a value on to another target). False when the table has none.
bool ApplyRuleFrom(std::span<const FieldRule> rules, MapContext& c, PropertyValue& v);

// Maps rows into the item within a scope; MapPropertiesToItem is the kItem
// scope. Returns 0.
int MapRows(PstClass& reader, PropertyRowList& rows, ItemRecord& item, MapScope scope);

// ---- value access --------------------------------------------------------
inline bool HasData(const PropertyValue& v) { return v.m_bHasData; }
// The value's bytes (empty when it has none); never longer than the data held.
inline ByteView DataOf(const PropertyValue& v) { return v.m_bHasData ? ByteView(v.m_data) : ByteView(); }
// The value's size, but never more than the bytes it holds.
inline std::uint64_t SizeOf(const PropertyValue& v) {
    const std::uint64_t held = v.m_bHasData ? v.m_data.size() : 0;
    return v.m_cbData < held ? v.m_cbData : held;
}
// Drops a value's data (an id the mapping does not know).
inline void DropData(PropertyValue& v) {
    v.m_data.clear();
    v.m_data.shrink_to_fit();
    v.m_cbData = 0;
    v.m_bHasData = false;
}
// The subnode that holds a value the parse left unread (no data), else 0. A
// tag equal to the raw property id names no subnode.
inline std::uint32_t UnreadSubnodeId(const PropertyValue& v) {
    if (v.m_bHasData || v.m_tag == v.m_rawId) return 0;
    return v.m_tag;
}

// ---- value-copy rules ------------------------------------------------------
// Raw copy: size bytes of data and two zero bytes; the last value wins.
void RawCopy(FieldBuffer& member, const PropertyValue& v);
void RawCopyIfEmpty(FieldBuffer& member, const PropertyValue& v);
void RawCopyLength32(FieldBuffer& member, std::uint32_t& length, const PropertyValue& v);
void RawCopyLength64(FieldBuffer& member, std::uint64_t& length, const PropertyValue& v);
// RawCopyLength64 for a value the mapping has no further use for: when the
// value holds exactly its bytes, they move into the member (the value is
// left without data) instead of being copied.
void RawTakeLength64(FieldBuffer& member, std::uint64_t& length, PropertyValue& v);
// Fixed-width numbers. Values shorter than the width store nothing.
void Int32(std::int32_t& member, const PropertyValue& v);        // when it has data
void Int32IfSize4(std::int32_t& member, const PropertyValue& v);  // when size >= 4
void Int32IfData4(std::int32_t& member, const PropertyValue& v);  // data and size >= 4
void Int64IfSize8(std::int64_t& member, const PropertyValue& v);
void Int16(std::int16_t& member, const PropertyValue& v);
void Byte(std::uint8_t& member, const PropertyValue& v);
void Flag(std::int32_t& member, const PropertyValue& v);           // 1 / 0
void FlagPlusMinus(std::int32_t& member, const PropertyValue& v);  // 1 / -1
void Int32SetByte(std::int32_t& member, std::uint8_t& set, const PropertyValue& v);
// Text as UTF-16: Unicode files raw copy; ANSI files converted with the
// item's code page up to the first zero byte.
void Utf16Text(MapContext& c, FieldBuffer& member, const PropertyValue& v);
// A multi-valued string taken as one text: the values (u32 count, u32
// offsets, values back to back) joined with ", " in the values' width. One
// value gives the bytes after the first 8. A value that is not a multi-valued
// string type gives the bytes after its first 8.
void TailAfter8(FieldBuffer& member, const PropertyValue& v);

// Text of a buffer member as UTF-16: UTF-16LE, or (ansi) 8-bit text in
// codePage, which is the item's ItemRecord::m_nCodePage for its own text
// members (0: the default code page); the two trailing zero bytes and
// anything after a terminator dropped.
std::u16string FieldText(const FieldBuffer& member, bool ansi, std::uint32_t codePage);
// A UTF-16 text member (UTF-16LE bytes and two zero bytes) made from text.
FieldBuffer Utf16Field(const std::u16string& text);

}  // namespace qt

// An item copied whole from a PST file, for the writers that keep every
// property (MSG, PST): each property of the item's property context with its
// id, type and value bytes, named properties with their full names, the
// recipient rows, and the attachments with their data and embedded items.
//
//   ItemSource source(reader);            // reads the named-property map once
//   auto item = source.Load(nid);         // null when the item cannot be read
//
// Values are as the PST file stores them, with two changes: 8-bit text
// (PT_STRING8, PT_MV_STRING8) becomes Unicode (PT_UNICODE, PT_MV_UNICODE) in
// the item's code page, and an embedded message (attachment property 0x3701
// of type PT_OBJECT) is loaded as an item of its own in place of its value.
// Fixed-size values hold their natural size (PT_BOOLEAN one byte, PT_I2 two,
// PT_LONG four, the 8-byte types eight, PT_CLSID sixteen). Multi-valued
// variable-size values keep the PST form (count, offsets, data), which
// MultiValues() splits.
//
// Reading is bounded: a value, row or attachment that cannot be read is left
// out (and counted), nesting deeper than kMaxNesting is not followed, and a
// damaged item never throws out of Load.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "storage/pst_class.h"

namespace qt {

class PstClass;

// Property types the copy deals with ([MS-OXCDATA] 2.11.1).
// PidTagAttachDataBinary, PidTagAttachDataObject: an attachment's data.
inline constexpr std::uint16_t kAttachDataObject = 0x3701;

namespace pt {
inline constexpr std::uint16_t kInt16 = 0x0002;
inline constexpr std::uint16_t kInt32 = 0x0003;
inline constexpr std::uint16_t kFloat = 0x0004;
inline constexpr std::uint16_t kDouble = 0x0005;
inline constexpr std::uint16_t kCurrency = 0x0006;
inline constexpr std::uint16_t kAppTime = 0x0007;
inline constexpr std::uint16_t kError = 0x000A;
inline constexpr std::uint16_t kBoolean = 0x000B;
inline constexpr std::uint16_t kObject = 0x000D;
inline constexpr std::uint16_t kInt64 = 0x0014;
inline constexpr std::uint16_t kString8 = 0x001E;
inline constexpr std::uint16_t kUnicode = 0x001F;
inline constexpr std::uint16_t kTime = 0x0040;
inline constexpr std::uint16_t kGuid = 0x0048;
inline constexpr std::uint16_t kBinary = 0x0102;
inline constexpr std::uint16_t kMultiValue = 0x1000;  // flag over a base type
}  // namespace pt

// The size of one value of a fixed-size type (the multi-value flag ignored),
// or 0 for variable-size and unknown types.
unsigned FixedTypeSize(std::uint16_t type);
// True for the types the copy knows: fixed-size, variable-size and their
// multi-valued forms.
bool IsKnownPropertyType(std::uint16_t type);

// The full name of a named property ([MS-OXCDATA] 2.6.1 PropertyName).
struct PropertyName {
    std::array<std::uint8_t, 16> m_guid{};  // the property set, as files store GUIDs
    bool m_bString = false;                 // string-named, else numeric
    std::uint32_t m_lid = 0;                // numeric: the LID
    std::u16string m_name;                  // string-named: the name
    bool operator==(const PropertyName&) const = default;
};

// Attachment data (PidTagAttachDataBinary) held in a data tree of
// PstClass::kLargeValueSize bytes and more: read and checked block by block
// when its item is read, nothing kept, and streamed from the file again when
// it is written. Stream it on the reader's own thread only (a worker that
// writes on another thread writes such an item on the reader's).
struct LargeValue {
    PstClass* m_reader = nullptr;
    BlockDescriptor m_block;
    std::uint64_t m_size = 0;  // the bytes the check found, all of them
    // The bytes, block by block, to consume; whole unless the file changed
    // since the check, the stop was asked or consume refused them.
    ValueStream Stream(const ValueConsumer& consume) const;
};

struct SourceProperty {
    std::uint16_t m_id = 0;  // as stored in the file (named ids: 0x8000 and up)
    std::uint16_t m_type = 0;
    Bytes m_data;  // empty for a large value
    std::shared_ptr<const LargeValue> m_large;  // set for a large value only
    // Named ids found in the file's name map: the full name. Null for ids
    // below 0x8000, and for a named id the map does not hold (writers leave
    // such a property out: nothing says what it is).
    std::shared_ptr<const PropertyName> m_name;
};
using SourcePropertyList = std::vector<SourceProperty>;

struct SourceItem;

struct SourceAttachment {
    // Every property of the attachment object (PidTagAttachDataBinary read
    // in full). An embedded message's PidTagAttachDataObject is not among
    // them: it is m_embedded.
    SourcePropertyList m_properties;
    std::unique_ptr<SourceItem> m_embedded;
};

struct SourceItem {
    SourcePropertyList m_properties;
    std::vector<SourcePropertyList> m_recipients;  // rows in table order, without the row id and version
    std::vector<SourceAttachment> m_attachments;   // in table order
    std::uint32_t m_codePage = 0;  // the code page 8-bit text was read in
    // Values, rows, attachments and embedded items that could not be read.
    std::size_t m_nUnreadable = 0;
    // Of those, the parts a copy of the item lacks, each as every save type
    // logs it ("attachment \"a.txt\": its data cannot be read whole"): an
    // attachment whose data cannot be read whole, an embedded message that
    // cannot be read. An embedded item's own lost parts are here too, under
    // its label ("embedded item \"b\": attachment ...").
    std::vector<std::string> m_lostParts;
};

class ItemSource {
public:
    static constexpr int kMaxNesting = 32;  // embedded messages below the item

    // Reads the reader's named-property map (node 0x61) in full.
    explicit ItemSource(PstClass& reader);
    ~ItemSource();
    ItemSource(const ItemSource&) = delete;
    ItemSource& operator=(const ItemSource&) = delete;

    // A message node (any item kind) with its recipients and attachments, read
    // through its own subnode level; null when its property context cannot be
    // read.
    std::unique_ptr<SourceItem> Load(std::uint64_t nid);
    // A Deep-mode hit: the property context at a raw file offset. Such a hit
    // has no subnode tree, so values held in subnodes, recipients and
    // attachments are not there (counted as unreadable when referenced).
    std::unique_ptr<SourceItem> LoadDeepHit(std::uint64_t offset, std::uint32_t length);

    // The name of a named id of the file, or null.
    std::shared_ptr<const PropertyName> NameOf(std::uint16_t id) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// The first property of an id (and type, when type is not 0), or null.
// The value bytes an item read whole holds, embedded items included.
std::uint64_t SourceItemBytes(const SourceItem& item);

// The size of a property's value, large or not.
inline std::uint64_t ValueSize(const SourceProperty& p) { return p.m_large ? p.m_large->m_size : p.m_data.size(); }
// An item (its attachments and embedded items) holds a large value.
bool HasLargeValue(const SourceItem& item);

const SourceProperty* FindProperty(const SourcePropertyList& list, std::uint16_t id, std::uint16_t type = 0);

// How the item's damage notes and lost parts name an attachment of it
// (attachment: its properties; number: its place in the table, from 1):
// by its long file name, else its display name, else its number;
// "attachment" or "embedded item" by its method.
std::string SourceAttachmentLabel(const SourcePropertyList& attachment, std::size_t number);

// The values of a multi-valued property: fixed-size types split by their
// size, variable-size ones by their offsets. Empty when the value is damaged.
std::vector<ByteView> MultiValues(const SourceProperty& property);
// The PST form of variable-size values (count, offsets, data): what
// MultiValues() splits.
Bytes JoinMultiValues(const std::vector<Bytes>& values);

// The well-known property sets.
extern const std::array<std::uint8_t, 16> kPsMapiGuid;           // {00020328-0000-0000-C000-000000000046}
extern const std::array<std::uint8_t, 16> kPsPublicStringsGuid;  // {00020329-0000-0000-C000-000000000046}

}  // namespace qt

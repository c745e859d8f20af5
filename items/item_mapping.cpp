// The property-to-field mapping frame, the item's own fields, the value-copy
// rules, and releasing an item.
#include <algorithm>
#include <unordered_map>

#include "items/appointment_record.h"
#include "items/attachment_record.h"
#include "items/contact_record.h"
#include "items/field_rules.h"
#include "items/message_record.h"
#include "platform/text.h"
#include "storage/pst_class.h"

namespace qt {

ItemRecord::ItemRecord() = default;

ItemRecord::~ItemRecord() {
    // Release a long attachment list node by node, not recursively.
    while (m_pAttachments) m_pAttachments = std::move(m_pAttachments->m_pNext);
}

// ---------------------------------------------------------------- context

bool MapContext::IsAnsi() const { return reader.m_nPstFileType == 1; }
bool MapContext::NamedMapEmpty() const { return !reader.m_ppNamedProps || reader.m_ppNamedProps->empty(); }

template <class R>
static R& Create(std::unique_ptr<R>& slot) {
    if (!slot) slot = std::make_unique<R>();
    return *slot;
}

MessageRecord& MapContext::Message() { return Create(item.m_pMessage); }
FolderCounts& MapContext::Counts() { return Create(item.m_pFolderCounts); }
ContactRecord& MapContext::Contact() { return Create(item.m_pContact); }
StoreRecord& MapContext::Store() { return Create(item.m_pStore); }
JournalRecord& MapContext::Journal() { return Create(item.m_pJournal); }
AppointmentRecord& MapContext::Appointment() { return Create(item.m_pAppointment); }

AttachmentRecord* MapContext::AttachmentTarget() {
    if (!cursor) return nullptr;
    if (advance) {
        cursor = cursor->m_pNext.get();
        if (!cursor) return nullptr;
        advance = false;
    }
    return cursor;
}

// ---------------------------------------------------------------- copy rules

void RawCopy(FieldBuffer& member, const PropertyValue& v) {
    ByteView d = DataOf(v);
    const std::uint64_t n = std::min<std::uint64_t>(SizeOf(v) & 0xFFFFFFFFull, d.size());
    Bytes b(static_cast<std::size_t>(n) + 2, 0);
    std::copy_n(d.data(), static_cast<std::size_t>(n), b.begin());
    member = std::move(b);
}

void RawCopyIfEmpty(FieldBuffer& member, const PropertyValue& v) {
    if (!member) RawCopy(member, v);
}

void RawCopyLength32(FieldBuffer& member, std::uint32_t& length, const PropertyValue& v) {
    RawCopy(member, v);
    length = static_cast<std::uint32_t>(member->size() - 2);
}

void RawCopyLength64(FieldBuffer& member, std::uint64_t& length, const PropertyValue& v) {
    RawCopy(member, v);
    length = member->size() - 2;
}

void RawTakeLength64(FieldBuffer& member, std::uint64_t& length, PropertyValue& v) {
    if (!v.m_bHasData || (SizeOf(v) & 0xFFFFFFFFull) != v.m_data.size()) return RawCopyLength64(member, length, v);
    Bytes b = std::move(v.m_data);
    v.m_data.clear();
    v.m_cbData = 0;
    v.m_bHasData = false;
    b.insert(b.end(), 2, 0);
    member = std::move(b);
    length = member->size() - 2;
}

void Int32(std::int32_t& member, const PropertyValue& v) {
    if (HasData(v) && DataOf(v).size() >= 4) member = DataOf(v).I32(0);
}
void Int32IfSize4(std::int32_t& member, const PropertyValue& v) {
    if (SizeOf(v) >= 4) member = DataOf(v).I32(0);
}
void Int32IfData4(std::int32_t& member, const PropertyValue& v) { Int32IfSize4(member, v); }
void Int64IfSize8(std::int64_t& member, const PropertyValue& v) {
    if (SizeOf(v) >= 8) member = DataOf(v).I64(0);
}
void Int16(std::int16_t& member, const PropertyValue& v) {
    if (HasData(v) && DataOf(v).size() >= 2) member = DataOf(v).I16(0);
}
void Byte(std::uint8_t& member, const PropertyValue& v) {
    if (HasData(v) && DataOf(v).size() >= 1) member = DataOf(v).U8(0);
}
static std::optional<bool> FlagValue(const PropertyValue& v) {
    if (!HasData(v)) return std::nullopt;
    ByteView d = DataOf(v);
    if (d.empty()) return false;
    return (d.size() >= 2 ? d.U16(0) : d.U8(0)) != 0;
}
void Flag(std::int32_t& member, const PropertyValue& v) {
    if (auto f = FlagValue(v)) member = *f ? 1 : 0;
}
void FlagPlusMinus(std::int32_t& member, const PropertyValue& v) {
    if (auto f = FlagValue(v)) member = *f ? 1 : -1;
}
void Int32SetByte(std::int32_t& member, std::uint8_t& set, const PropertyValue& v) {
    if (HasData(v) && DataOf(v).size() >= 4) {
        member = DataOf(v).I32(0);
        set = 1;
    }
}

void Utf16Text(MapContext& c, FieldBuffer& member, const PropertyValue& v) {
    if (c.reader.m_nPstFileType == 2) {
        RawCopy(member, v);
    } else if (c.reader.m_nPstFileType == 1) {
        ByteView d = DataOf(v);
        std::string_view bytes(reinterpret_cast<const char*>(d.data()),
                               static_cast<std::size_t>(std::min<std::uint64_t>(SizeOf(v), d.size())));
        bytes = bytes.substr(0, bytes.find('\0'));
        member = Utf16Field(CodePageToUtf16(bytes, c.item.m_nCodePage));
    }
}

void TailAfter8(FieldBuffer& member, const PropertyValue& v) {
    const std::uint64_t size = SizeOf(v);
    if (size <= 8) return;
    ByteView d = DataOf(v).Sub(0, size);
    const bool narrow = v.m_type == 0x101E;
    if (!narrow && v.m_type != 0x101F) {
        // Not a multi-valued string: the bytes after the first 8, as stored.
        Bytes b = d.From(8).Copy();
        b.insert(b.end(), 2, 0);
        member = std::move(b);
        return;
    }
    // [MS-PST] 2.3.3.4.2 multi-valued variable-size values: count, offsets,
    // then the values back to back, each up to the next offset.
    const std::uint64_t count = d.U32(0);
    if (count == 0 || count > (size - 4) / 4) return;
    const std::uint64_t first = 4 + 4 * count;
    Bytes b;
    bool any = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t start = d.U32(4 + 4 * i);
        const std::uint64_t end = i + 1 < count ? d.U32(4 + 4 * (i + 1)) : size;
        if (start < first || end < start || end > size) break;  // the values end here
        if (any) {
            static constexpr std::uint8_t kNarrow[] = {',', ' '};
            static constexpr std::uint8_t kWide[] = {',', 0, ' ', 0};
            if (narrow)
                b.insert(b.end(), std::begin(kNarrow), std::end(kNarrow));
            else
                b.insert(b.end(), std::begin(kWide), std::end(kWide));
        }
        ByteView value = d.Sub(start, end - start);
        b.insert(b.end(), value.data(), value.data() + value.size());
        any = true;
    }
    if (!any) return;
    b.insert(b.end(), 2, 0);
    member = std::move(b);
}

std::u16string FieldText(const FieldBuffer& member, bool ansi, std::uint32_t codePage) {
    if (!member) return {};
    const Bytes& b = *member;
    if (ansi) {
        std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
        return CodePageToUtf16(s.substr(0, s.find('\0')), codePage);
    }
    std::u16string t = Utf16FromLe(b.data(), b.size());
    return t.substr(0, t.find(u'\0'));
}

FieldBuffer Utf16Field(const std::u16string& text) {
    std::string le = Utf16ToLeBytes(text);
    Bytes b(le.begin(), le.end());
    b.push_back(0);
    b.push_back(0);
    return b;
}

// ---------------------------------------------------------------- item fields

namespace {

// The class as stored, as UTF-16 (ANSI classes widened byte by byte, the way
// the ANSI reader's compares see them).
std::u16string ClassText(const MapContext& c, const FieldBuffer& stored) {
    if (!stored) return {};
    if (c.IsAnsi()) {
        std::u16string t;
        for (std::uint8_t b : *stored) {
            if (b == 0) break;
            t.push_back(b);
        }
        return t;
    }
    return FieldText(stored, false, 0);
}

void MessageClass(MapContext& c, PropertyValue& v) {
    if (++c.classCount != 1) return;
    RawCopy(c.item.m_pClass, v);
    const std::u16string text = ClassText(c, c.item.m_pClass);
    struct Test {
        const char* literal;
        std::size_t count;  // 0: the whole literal must match
        std::int32_t kind;
    };
    static constexpr Test kTests[] = {
        {"IPM.StickyNote", 11, kItemStickyNote}, {"IPM.Note", 0, kItemMail},
        {"IPM.Contact", 9, kItemContact},        {"REPORT.IPM.Note", 15, kItemReport},
        {"IPM.Activity", 12, kItemJournal},      {"IPM.Appointment", 15, kItemAppointment},
        {"IPM.Task", 8, kItemTask},
    };
    c.item.m_kind = kItemOther;
    for (const Test& t : kTests) {
        // A class shorter than the compared prefix matches nothing.
        if (t.count == 0 ? c.reader.CompareNameNoCase(t.literal, text) == 0
                         : text.size() >= t.count && c.reader.CompareNameNoCaseN(t.literal, text, t.count) == 0) {
            c.item.m_kind = t.kind;
            break;
        }
    }
}

void ContainerClass(MapContext& c, PropertyValue& v) {
    RawCopy(c.item.m_pClass, v);
    const std::u16string text = ClassText(c, c.item.m_pClass);
    struct Test {
        const char16_t* literal;
        std::int32_t kind;
    };
    static constexpr Test kTests[] = {
        {u"IPF.Note", kItemMail},          {u"IPF.Contact", kItemContact},
        {u"IPF.Journal", kItemJournal},    {u"IPF.Appointment", kItemAppointment},
        {u"IPF.StickyNote", kItemStickyNote}, {u"IPF.Task", kItemTask},
    };
    c.item.m_kind = kItemOther;
    for (const Test& t : kTests) {
        if (text.starts_with(t.literal)) {
            c.item.m_kind = t.kind;
            break;
        }
    }
}

void PredecessorChangeList(MapContext& c, PropertyValue& v) {
    ByteView d = DataOf(v);
    if (!d.Has(1, 16)) return;  // too short to hold the 16 bytes
    Bytes b(17, 0);
    std::copy_n(d.data() + 1, 16, b.begin());
    c.item.m_pRecordKey = std::move(b);
    c.item.m_cbRecordKey = 16;
}

void MultiStrings(MapContext& c, PropertyValue& v) {
    if (!HasData(v)) return;
    ByteView d = DataOf(v);
    c.item.m_pMultiStrings = PstClass::DecodeMultiValueStrings(d.Sub(0, SizeOf(v)), !c.IsAnsi(), c.item.m_nCodePage);
}

void DistListMembers(MapContext& c, PropertyValue& v) {
    if (!HasData(v)) return;
    ByteView d = DataOf(v);
    c.item.m_pDistListMembers = PstClass::DecodeOneOffMembers(d.Sub(0, SizeOf(v)), u"Incoming Member");
}

void Contacts(MapContext& c, PropertyValue& v) {
    if (!HasData(v)) return;
    ByteView d = DataOf(v);
    c.item.m_pContacts = PstClass::DecodeMultiValueStrings(d.Sub(0, SizeOf(v)), true);
}

constexpr FieldRule kItemRules[] = {
    {0x001A, MessageClass},
    {0x002B, [](MapContext& c, PropertyValue& v) { Flag(c.item.m_reassignmentProhibited, v); }},
    {0x0063, [](MapContext& c, PropertyValue& v) { Flag(c.item.m_responseRequested, v); }},
    {0x0E08, [](MapContext& c, PropertyValue& v) { Int32(c.item.m_messageSize, v); }},
    {0x0FF9, [](MapContext& c, PropertyValue& v) { RawCopyLength64(c.item.m_pRecordKey, c.item.m_cbRecordKey, v); }},
    {0x3004, [](MapContext& c, PropertyValue& v) { RawCopy(c.item.m_pComment, v); }},
    {0x3007, [](MapContext& c, PropertyValue& v) { RawCopy(c.item.m_pCreationTime, v); }},
    {0x3008, [](MapContext& c, PropertyValue& v) { RawCopy(c.item.m_pLastModificationTime, v); }},
    {0x3613, ContainerClass},
    {0x65E3, PredecessorChangeList},
    {0x8002, [](MapContext& c, PropertyValue& v) { Int32IfData4(c.item.m_recurring, v); }},
    {0x800F, MultiStrings},
    {0x807F, MultiStrings},
    {0x81C8, MultiStrings},
    {0x8054, DistListMembers},
    {0x806E, DistListMembers},
    {0x815A, DistListMembers},
    {0x8223, [](MapContext& c, PropertyValue& v) { Int32IfData4(c.item.m_recurring, v); }},
    {0x8539, [](MapContext& c, PropertyValue& v) { TailAfter8(c.item.m_pFirstCompany, v); }},
    {0x853A, Contacts},
    {0x8554, [](MapContext& c, PropertyValue& v) { RawCopy(c.item.m_pCurrentVersionName, v); }},
    {0x8586, [](MapContext& c, PropertyValue& v) { RawCopy(c.item.m_pContactLinkName, v); }},
};

// Ids that are known and deliberately not stored (their values stay as read).
constexpr std::int32_t kSkippedIds[] = {-1,     0x0003, 0x004F, 0x0C1A, 0x0E0A, 0x300B, 0x3A01,
                                        0x3A13, 0x3A14, 0x8085, 0x8095, 0x80A5, 0x8516, 0x8517};

const std::unordered_map<std::int32_t, FieldApply>& RuleTable() {
    static const auto table = [] {
        std::unordered_map<std::int32_t, FieldApply> t;
        for (std::int32_t id : kSkippedIds) t.emplace(id, nullptr);
        for (auto rules : {ItemFieldRules(), MessageFieldRules(), AttachmentFieldRules(), ContactFieldRules(),
                           AppointmentFieldRules()})
            for (const FieldRule& r : rules) t.emplace(r.id, r.apply);
        return t;
    }();
    return table;
}

const std::unordered_map<std::int32_t, FieldApply>& NodeRuleTable() {
    static const auto table = [] {
        std::unordered_map<std::int32_t, FieldApply> t;
        for (const FieldRule& r : AttachmentNodeRules())
            if (r.apply) t.emplace(r.id, r.apply);
        return t;
    }();
    return table;
}

}  // namespace

std::span<const FieldRule> ItemFieldRules() { return kItemRules; }

bool ApplyRuleFrom(std::span<const FieldRule> rules, MapContext& c, PropertyValue& v) {
    for (const FieldRule& r : rules) {
        if (r.id != v.m_id) continue;
        if (r.apply) r.apply(c, v);
        return true;
    }
    return false;
}

int MapRows(PstClass& reader, PropertyRowList& rows, ItemRecord& item, MapScope scope) {
    MapContext c{reader, item};
    c.cursor = item.m_pCurrentAttachment;
    c.scope = scope;
    // An item's 8-bit text is read in its own code page; an attachment's
    // context keeps the code page of the item it belongs to.
    if (scope == MapScope::kItem) item.m_nCodePage = reader.ItemCodePage(rows);
    const auto& table = RuleTable();
    const auto& nodeTable = NodeRuleTable();
    try {
        for (PropertyRow& row : rows) {
            for (PropertyValue& v : row.m_values) {
                if (scope == MapScope::kAttachmentOnly) {
                    // Only attachment fields; everything else stays in the row.
                    auto it = nodeTable.find(v.m_id);
                    if (it != nodeTable.end()) it->second(c, v);
                    continue;
                }
                auto it = table.find(v.m_id);
                if (it == table.end()) {
                    DropData(v);  // unknown: its data is dropped at once
                    continue;
                }
                if (it->second) it->second(c, v);
            }
            c.advance = true;
        }
    } catch (...) {
        // A failure ends the call; what was stored so far stays.
    }
    return 0;
}

int PstClass::MapPropertiesToItem(PropertyRowList* rows, ItemRecord* item) {
    if (!item) return -1;
    if (!rows) return 0;
    return MapRows(*this, *rows, *item, MapScope::kItem);
}

int PstClass::FreeItemRecord(std::unique_ptr<ItemRecord>& item) {
    try {
        item.reset();
    } catch (...) {
    }
    return 1;
}

}  // namespace qt

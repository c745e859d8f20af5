// The attachment, folder-count and store fields of an item.
#include <algorithm>

#include "items/attachment_record.h"
#include "items/field_rules.h"

namespace qt {

namespace {

// ---------------------------------------------------------------- attachments
// Each of these first moves the attachment cursor (one node per row); a value
// that finds no node is not stored.

// 0x3701: the attachment's bytes, kept as stored in both layouts. A value the
// parse left in a subnode carries that subnode's id instead.
void AttachData(MapContext& c, PropertyValue& v) {
    AttachmentRecord* a = c.AttachmentTarget();
    if (!a) return;
    if (!HasData(v)) {
        if (const std::uint32_t nid = UnreadSubnodeId(v)) a->m_nid = nid;
        return;
    }
    RawCopy(a->m_pData, v);
    a->m_cbData = a->m_pData->size() - 2;
}

// 0x0E20: the size the attachment declares, sign-extended.
void AttachSize(MapContext& c, PropertyValue& v) {
    AttachmentRecord* a = c.AttachmentTarget();
    if (!a || !HasData(v) || DataOf(v).size() < 4) return;
    a->m_cbData = static_cast<std::uint64_t>(static_cast<std::int64_t>(DataOf(v).I32(0)));
}

// 0x3001: the display name, stored into the node the cursor is on (never
// moving it) while that node has no long file name. Without a node (the
// item's own context) it is the item's display name, as stored.
void DisplayName(MapContext& c, PropertyValue& v) {
    if (!c.cursor) {
        if (c.scope == MapScope::kItem) RawCopy(c.item.m_pDisplayName, v);
        return;
    }
    if (c.cursor->m_pLongFileName) return;
    Utf16Text(c, c.cursor->m_pLongFileName, v);
}

// A UTF-16 text member, when the value has data.
template <FieldBuffer AttachmentRecord::*member>
void AttachText(MapContext& c, PropertyValue& v) {
    AttachmentRecord* a = c.AttachmentTarget();
    if (!a || !HasData(v)) return;
    Utf16Text(c, a->*member, v);
}

template <std::int32_t AttachmentRecord::*member>
void AttachInt32(MapContext& c, PropertyValue& v) {
    AttachmentRecord* a = c.AttachmentTarget();
    if (!a) return;
    Int32(a->*member, v);
}

// 0x67F2: the row id of the attachment table, the attachment object's NID.
void RowId(MapContext& c, PropertyValue& v) {
    AttachmentRecord* a = c.AttachmentTarget();
    if (!a) return;
    std::int32_t nid = static_cast<std::int32_t>(a->m_nid);
    Int32(nid, v);
    a->m_nid = static_cast<std::uint32_t>(nid);
}

void Hidden(MapContext& c, PropertyValue& v) {
    AttachmentRecord* a = c.AttachmentTarget();
    if (!a) return;
    Byte(a->m_hidden, v);
}

// ---------------------------------------------------------------- folder counts

void Subfolders(MapContext& c, PropertyValue& v) {
    FolderCounts& f = c.Counts();
    if (!HasData(v)) return;
    ByteView d = DataOf(v).Sub(0, SizeOf(v));
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(d.size(), 4); ++i) bits |= d.data()[i];
    f.m_hasSubfolders = bits != 0 ? 1 : 0;
}

// ---------------------------------------------------------------- store

// 0x7C07: its first 24 bytes (a shorter value is zero-padded).
void EntryIdBlock(MapContext& c, PropertyValue& v) {
    StoreRecord& s = c.Store();
    if (!HasData(v)) return;
    ByteView d = DataOf(v).Sub(0, SizeOf(v));
    Bytes b(24, 0);
    std::copy_n(d.data(), std::min<std::size_t>(d.size(), 24), b.begin());
    s.m_pEntryIdBlock = std::move(b);
}

// The node rules come first: AttachmentNodeRules is their span.
constexpr FieldRule kAttachmentRules[] = {
    {0x0E20, AttachSize},
    {0x3001, DisplayName},
    {0x3701, AttachData},
    {0x3704, AttachText<&AttachmentRecord::m_pFileName>},
    {0x3705, AttachInt32<&AttachmentRecord::m_method>},
    {0x3707, AttachText<&AttachmentRecord::m_pLongFileName>},
    {0x3708, AttachText<&AttachmentRecord::m_pPathName>},
    {0x370B, AttachInt32<&AttachmentRecord::m_renderingPosition>},
    {0x370E, AttachText<&AttachmentRecord::m_pMimeTag>},
    {0x3710, AttachInt32<&AttachmentRecord::m_mimeSequence>},
    {0x3712, AttachText<&AttachmentRecord::m_pContentId>},
    {0x67F2, RowId},
    {0x7FFE, Hidden},
    // Folder counts.
    {0x3602, [](MapContext& c, PropertyValue& v) { Int32(c.Counts().m_contentCount, v); }},
    {0x3603, [](MapContext& c, PropertyValue& v) { Int32(c.Counts().m_unreadCount, v); }},
    {0x3617, [](MapContext& c, PropertyValue& v) { Int32(c.Counts().m_associatedCount, v); }},
    {0x360A, Subfolders},
    // Store.
    {0x35DF, [](MapContext& c, PropertyValue& v) { Int32(c.Store().m_validFolderMask, v); }},
    {0x35E0, [](MapContext& c, PropertyValue& v) { RawCopy(c.Store().m_pIpmSubtreeEntryId, v); }},
    {0x35E3, [](MapContext& c, PropertyValue& v) { RawCopy(c.Store().m_pIpmWastebasketEntryId, v); }},
    {0x35E7, [](MapContext& c, PropertyValue& v) { RawCopy(c.Store().m_pFinderEntryId, v); }},
    {0x67FF, [](MapContext& c, PropertyValue& v) { Int32(c.Store().m_pstPassword, v); }},
    {0x7C07, EntryIdBlock},
};
constexpr std::size_t kNodeRuleCount = 13;

}  // namespace

std::span<const FieldRule> AttachmentFieldRules() { return kAttachmentRules; }
std::span<const FieldRule> AttachmentNodeRules() {
    return std::span<const FieldRule>(kAttachmentRules).first(kNodeRuleCount);
}

}  // namespace qt

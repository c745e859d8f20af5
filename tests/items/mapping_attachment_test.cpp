// Attachment, folder-count and store fields: the attachment cursor over the
// rows of a table, the display name against the long file name (and as the
// item's own name outside any attachment), the data of both layouts, and the
// records the folder and store properties make. Also the frame's
// attachment-only scope and multi-valued text.
#include <gtest/gtest.h>

#include "items/attachment_record.h"
#include "items/message_record.h"
#include "mapping_support.h"

namespace qt {
namespace {

using test::Ascii;
using test::I32;
using test::Le16;
using test::Map;
using test::NoData;
using test::Rows;
using test::Stored;
using test::Val;

// An item with an attachment list of n nodes and the cursor at its head.
void AddNodes(ItemRecord& item, int n) {
    for (int i = 0; i < n; ++i) {
        auto node = std::make_unique<AttachmentRecord>();
        node->m_pNext = std::move(item.m_pAttachments);
        item.m_pAttachments = std::move(node);
    }
    item.m_pCurrentAttachment = item.m_pAttachments.get();
}
std::vector<const AttachmentRecord*> Nodes(const ItemRecord& item) {
    std::vector<const AttachmentRecord*> out;
    for (const AttachmentRecord* a = item.m_pAttachments.get(); a; a = a->m_pNext.get()) out.push_back(a);
    return out;
}

TEST(AttachmentFields, EachRowFillsTheNextNode) {
    PstClass r;
    r.m_nPstFileType = 2;
    ItemRecord item;
    AddNodes(item, 3);
    PropertyRowList rows = Rows({
        {I32(0x67F2, 0x8025), I32(0x0E20, 100), Val(0x3704, Le16(u"a.txt"))},
        {I32(0x0E08, 1)},  // no attachment property: uses no node
        {I32(0x67F2, 0x8045), I32(0x3705, 1)},
        {I32(0x67F2, 0x8065), I32(0x370B, -1)},
        {I32(0x67F2, 0x8085), Val(0x3704, Le16(u"lost"))},  // beyond the list
    });
    r.MapPropertiesToItem(&rows, &item);
    auto nodes = Nodes(item);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]->m_nid, 0x8025u);
    EXPECT_EQ(nodes[0]->m_cbData, 100u);
    EXPECT_EQ(Stored(nodes[0]->m_pFileName), Le16(u"a.txt"));
    EXPECT_EQ(nodes[1]->m_nid, 0x8045u);
    EXPECT_EQ(nodes[1]->m_method, 1);
    EXPECT_EQ(nodes[2]->m_nid, 0x8065u);
    EXPECT_EQ(nodes[2]->m_renderingPosition, -1);
    // The value beyond the list stays in its row, not stored and not dropped.
    EXPECT_TRUE(rows[4].m_values[1].m_bHasData);
    EXPECT_EQ(item.m_pCurrentAttachment, item.m_pAttachments.get());  // the call's cursor is its own
}

TEST(AttachmentFields, DisplayNameAndLongFileName) {
    PstClass r;
    r.m_nPstFileType = 2;
    {
        ItemRecord item;
        AddNodes(item, 1);
        Map(r, item, Rows({{Val(0x3001, Le16(u"shown")), Val(0x3707, Le16(u"long.doc"))}}));
        EXPECT_EQ(Stored(item.m_pAttachments->m_pLongFileName), Le16(u"long.doc"));
    }
    {
        ItemRecord item;
        AddNodes(item, 1);
        Map(r, item, Rows({{Val(0x3707, Le16(u"long.doc")), Val(0x3001, Le16(u"shown"))}}));
        EXPECT_EQ(Stored(item.m_pAttachments->m_pLongFileName), Le16(u"long.doc"));
    }
    {
        // 0x3001 first in a new row names the previous node and moves nothing.
        ItemRecord item;
        AddNodes(item, 2);
        Map(r, item, Rows({{I32(0x3705, 1)}, {Val(0x3001, Le16(u"first")), I32(0x3705, 5)}}));
        auto nodes = Nodes(item);
        EXPECT_EQ(Stored(nodes[0]->m_pLongFileName), Le16(u"first"));
        EXPECT_FALSE(nodes[1]->m_pLongFileName);
        EXPECT_EQ(nodes[1]->m_method, 5);
        EXPECT_FALSE(item.m_pDisplayName);
    }
    {
        // The item's own context has no node: the name is the item's, as
        // stored in either layout.
        ItemRecord item;
        Map(r, item, Rows({{Val(0x3001, Le16(u"Wichert Kroos"), 0x001F)}}));
        EXPECT_EQ(Stored(item.m_pDisplayName), Le16(u"Wichert Kroos"));
        EXPECT_FALSE(item.m_pAttachments);
        Pst32Class ansi;
        ansi.m_nPstFileType = 1;
        ItemRecord ansiItem;
        Map(ansi, ansiItem, Rows({{Val(0x3001, Bytes{'Z', 'o', 0xEB}, 0x001E)}}));
        EXPECT_EQ(Stored(ansiItem.m_pDisplayName), (Bytes{'Z', 'o', 0xEB}));
    }
}

TEST(AttachmentFields, AnsiTextIsWidenedAndDataStaysBinary) {
    Pst32Class r;
    r.m_nPstFileType = 1;
    ItemRecord item;
    AddNodes(item, 1);
    const Bytes data{'A', 0x00, 'B', 0xFF, 0x00};
    Map(r, item, Rows({{Val(0x3704, Bytes{'c', 0xE9, '.', 't', 0, 'x'}, 0x001E), Val(0x370E, Ascii("image/png")),
                        Val(0x3701, data)}}));
    const AttachmentRecord& a = *item.m_pAttachments;
    EXPECT_EQ(Stored(a.m_pFileName), Le16(u"c\u00E9.t"));
    EXPECT_EQ(Stored(a.m_pMimeTag), Le16(u"image/png"));
    EXPECT_EQ(Stored(a.m_pData), data);
    EXPECT_EQ(a.m_cbData, data.size());
}

TEST(AttachmentFields, DataLeftInASubnodeKeepsTheDeclaredSize) {
    PstClass r;
    r.m_nPstFileType = 2;
    ItemRecord item;
    AddNodes(item, 1);
    Map(r, item, Rows({{I32(0x67F2, 0x8025), I32(0x0E20, 70000), NoData(0x3701, 0x0102, 0x805F)}}));
    EXPECT_EQ(item.m_pAttachments->m_cbData, 70000u);
    EXPECT_EQ(item.m_pAttachments->m_nid, 0x805Fu);
    EXPECT_FALSE(item.m_pAttachments->m_pData);
    // A value without data whose tag is its own id names no subnode.
    Map(r, item, Rows({{NoData(0x3701, 0x0102, 0x3701)}}));
    EXPECT_EQ(item.m_pAttachments->m_nid, 0x805Fu);
}

TEST(AttachmentFields, NullCursorStoresNothing) {
    PstClass r;
    r.m_nPstFileType = 2;
    ItemRecord item;
    Map(r, item, Rows({{I32(0x0E20, 5), Val(0x3001, Le16(u"x")), Val(0x3701, Bytes{1})}}));
    EXPECT_FALSE(item.m_pAttachments);
    EXPECT_FALSE(item.m_pMessage);
}

TEST(AttachmentFields, SmallFieldsAndSignExtendedSize) {
    PstClass r;
    r.m_nPstFileType = 2;
    ItemRecord item;
    AddNodes(item, 1);
    Map(r, item, Rows({{Val(0x7FFE, Bytes{0x00, 0x01}), I32(0x0E20, -2), I32(0x3710, 4)}}));
    EXPECT_EQ(item.m_pAttachments->m_hidden, 0);
    EXPECT_EQ(item.m_pAttachments->m_cbData, ~std::uint64_t(0) - 1);
    EXPECT_EQ(item.m_pAttachments->m_mimeSequence, 4);
}

TEST(FolderAndStoreFields, RecordsAndValues) {
    PstClass r;
    r.m_nPstFileType = 2;
    ItemRecord item;
    Map(r, item,
        Rows({{I32(0x3602, 7), I32(0x3603, 2), Val(0x360A, Bytes{0, 0, 1, 0}), Val(0x35E0, Bytes{1, 2, 3}),
               Val(0x7C07, Bytes{9, 8, 7}), I32(0x35DF, 0xFF), NoData(0x35E7)}}));
    ASSERT_TRUE(item.m_pFolderCounts);
    EXPECT_EQ(item.m_pFolderCounts->m_contentCount, 7);
    EXPECT_EQ(item.m_pFolderCounts->m_unreadCount, 2);
    EXPECT_EQ(item.m_pFolderCounts->m_hasSubfolders, 1);
    ASSERT_TRUE(item.m_pStore);
    EXPECT_EQ(Stored(item.m_pStore->m_pIpmSubtreeEntryId), (Bytes{1, 2, 3}));
    Bytes block(24, 0);
    block[0] = 9, block[1] = 8, block[2] = 7;
    EXPECT_EQ(item.m_pStore->m_pEntryIdBlock, block);
    EXPECT_EQ(item.m_pStore->m_validFolderMask, 0xFF);
    EXPECT_EQ(Stored(item.m_pStore->m_pFinderEntryId), Bytes{});

    ItemRecord store;
    Map(r, store, Rows({{NoData(0x360A)}}));
    ASSERT_TRUE(store.m_pFolderCounts);  // made before the value is tested
    EXPECT_EQ(store.m_pFolderCounts->m_hasSubfolders, 0);
}

// An attachment's own context shares ids with its message (times, record
// key, class): mapped in the attachment scope, only the node changes.
TEST(MappingScope, AttachmentRowsNeverChangeTheMessage) {
    PstClass r;
    r.m_nPstFileType = 2;
    ItemRecord item;
    Map(r, item, Rows({{Val(0x3007, Bytes{1, 1, 1, 1, 1, 1, 1, 1}), Val(0x0FF9, Bytes{5, 5}),
                        Val(0x0037, Le16(u"subject")), Val(0x3001, Le16(u"shown"))}}));
    AddNodes(item, 1);
    PropertyRowList rows = Rows({{Val(0x3007, Bytes{2, 2, 2, 2, 2, 2, 2, 2}), Val(0x0FF9, Bytes{6}),
                                  Val(0x0037, Le16(u"other")), Val(0x3001, Le16(u"other")),
                                  Val(0x3707, Le16(u"f.bin")),
                                  Val(0x3701, Bytes{1, 2, 3}), Val(0x3602, Bytes{1, 0, 0, 0})}});
    MapRows(r, rows, item, MapScope::kAttachmentOnly);
    EXPECT_EQ(Stored(item.m_pCreationTime), (Bytes{1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(Stored(item.m_pRecordKey), (Bytes{5, 5}));
    EXPECT_EQ(Stored(item.m_pMessage->m_pSubject->m_pText), Le16(u"subject"));
    EXPECT_EQ(Stored(item.m_pDisplayName), Le16(u"shown"));
    EXPECT_FALSE(item.m_pFolderCounts);
    EXPECT_EQ(Stored(item.m_pAttachments->m_pLongFileName), Le16(u"f.bin"));
    EXPECT_EQ(Stored(item.m_pAttachments->m_pData), (Bytes{1, 2, 3}));
}

// Multi-valued text taken as one string.
TEST(CopyRules, MultiValuedTextAsOneString) {
    auto multi = [](std::initializer_list<Bytes> values) {
        Bytes b;
        AppendLe(b, values.size(), 4);
        std::uint32_t at = static_cast<std::uint32_t>(4 + 4 * values.size());
        for (const Bytes& v : values) {
            AppendLe(b, at, 4);
            at += static_cast<std::uint32_t>(v.size());
        }
        for (const Bytes& v : values) b.insert(b.end(), v.begin(), v.end());
        return b;
    };
    struct Case {
        const char* name;
        PropertyValue value;
        bool stored;
        Bytes text;
    };
    const Case cases[] = {
        {"one value", Val(1, multi({Le16(u"Acme")}), 0x101F), true, Le16(u"Acme")},
        {"two values", Val(1, multi({Le16(u"Acme"), Le16(u"Beta")}), 0x101F), true, Le16(u"Acme, Beta")},
        {"8-bit values", Val(1, multi({Ascii("a"), Ascii("b")}), 0x101E), true, Ascii("a, b")},
        {"count too large", Val(1, Bytes{0xFF, 0xFF, 0, 0, 8, 0, 0, 0, 'x', 0}, 0x101F), false, {}},
        {"offset beyond the value", Val(1, Bytes{1, 0, 0, 0, 0x40, 0, 0, 0, 'x', 0}, 0x101F), false, {}},
        {"8 bytes or fewer", Val(1, Bytes{1, 0, 0, 0, 8, 0, 0, 0}, 0x101F), false, {}},
        {"not multi-valued", Val(1, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 'x', 0}, 0x001F), true, Bytes{'x', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldBuffer member;
        TailAfter8(member, c.value);
        ASSERT_EQ(member.has_value(), c.stored);
        if (c.stored) {
            EXPECT_EQ(Stored(member), c.text);
        }
    }
}

}  // namespace
}  // namespace qt

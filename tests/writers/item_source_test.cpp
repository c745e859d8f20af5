// The whole-item copy source: every property with its full name, 8-bit text
// in the item's code page, recipients, attachments and damage.
#include "writers/item_source.h"

#include <gtest/gtest.h>

#include "../items/message_support.h"
#include "fixtures/pst_builder.h"
#include "fixtures/pst_variants.h"
#include "items/message_summary.h"
#include "platform/text.h"
#include "storage/ltp.h"

namespace qt {
namespace {

using namespace qt::fixtures;

// Wraps the built bytes as a corpus file whose layout name matches the builder's Layout, then
// recovers a reader from it. Callers treat a null result as a failed open.
std::unique_ptr<PstClass> Open(Layout layout, const Bytes& file) {
    test::CorpusFile f;
    f.layout = layout == Layout::Ansi ? "ANSI" : layout == Layout::Unicode4k ? "Unicode4K" : "Unicode";
    return test::Recover(f, std::make_shared<const Bytes>(file));
}

// Reads the value as little-endian UTF-16 and expects it to carry the Unicode type in every
// layout. A missing property becomes "(absent)", so a failed comparison shows what was missing.
std::u16string Text(const SourceProperty* p) {
    if (!p) return u"(absent)";
    EXPECT_EQ(p->m_type, pt::kUnicode);
    return Utf16FromLe(p->m_data.data(), p->m_data.size());
}

// One message per layout holds three named properties: a numeric id under kPsetidCommon, a string
// name with a non-ASCII letter, and a numeric id under a custom GUID. It also holds 64-bit, GUID
// and 16-bit properties, five recipients, and attachments of 2 and 9000 bytes. Each must come back
// from ItemSource with its type and bytes.
TEST(ItemSource, CopiesEveryPropertyRecipientAndAttachmentInEachLayout) {
    for (Layout layout : {Layout::Ansi, Layout::Unicode, Layout::Unicode4k}) {
        SCOPED_TRACE(static_cast<int>(layout));
        BuilderOptions o;
        o.layout = layout;
        o.dataBlockSize = 1000;  // the large attachment becomes a data tree
        PstBuilder b(o);
        const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
        const std::uint16_t numeric = b.NamedPropertyId({kPsetidCommon, 0x8503, {}});
        const std::uint16_t named = b.NamedPropertyId({kPsPublicStrings, 0, u"Keywords-\u00E9"});
        const Guid custom = GuidFromString("12345678-9ABC-DEF0-1122-334455667788");
        const std::uint16_t customId = b.NamedPropertyId({custom, 0x1234, {}});
        MessageData m;
        m.subject = u"Numbers";
        m.body = u"Body text";
        m.extra.SetBool(numeric, true).SetString(named, u"red").SetInt32(customId, 7);
        m.extra.SetInt64(0x6F10, 0x1122334455667788).SetGuid(0x6F11, custom).SetInt16(0x6F12, -2);
        for (int i = 0; i < 5; ++i)
            m.recipients.push_back({u"R" + U16(std::to_string(i)), u"r@example.com", 1 + i % 3, {}});
        m.attachments.push_back({u"small.txt", Bytes{'h', 'i'}, u"text/plain", {}});
        m.attachments.push_back({u"large.bin", PatternBytes(9000, 3), u"application/octet-stream", {}});
        const Nid nid = b.AddMessage(inbox, m);
        auto reader = Open(layout, b.Build());
        ASSERT_TRUE(reader);

        ItemSource source(*reader);
        const auto item = source.Load(nid);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->m_nUnreadable, 0u);
        EXPECT_EQ(Text(FindProperty(item->m_properties, 0x001A)), u"IPM.Note");
        EXPECT_EQ(Text(FindProperty(item->m_properties, 0x1000)), u"Body text");
        const SourceProperty* i64 = FindProperty(item->m_properties, 0x6F10, pt::kInt64);
        ASSERT_TRUE(i64);
        // U64(0) reads the 8 bytes at offset 0 as one little-endian value.
        EXPECT_EQ(ByteView(i64->m_data).U64(0), 0x1122334455667788u);
        const SourceProperty* guid = FindProperty(item->m_properties, 0x6F11, pt::kGuid);
        ASSERT_TRUE(guid);
        EXPECT_EQ(guid->m_data, Bytes(custom.begin(), custom.end()));
        const SourceProperty* i16 = FindProperty(item->m_properties, 0x6F12, pt::kInt16);
        ASSERT_TRUE(i16);
        // -2 as a 16-bit little-endian value is the bytes FE FF.
        EXPECT_EQ(i16->m_data, (Bytes{0xFE, 0xFF}));

        // Named properties carry their whole name.
        const SourceProperty* n1 = FindProperty(item->m_properties, numeric);
        ASSERT_TRUE(n1 && n1->m_name);
        EXPECT_EQ(n1->m_name->m_guid, kPsetidCommon);
        EXPECT_FALSE(n1->m_name->m_bString);
        EXPECT_EQ(n1->m_name->m_lid, 0x8503u);
        // A true boolean comes back as the single byte 1.
        EXPECT_EQ(n1->m_data, Bytes{1});
        const SourceProperty* n2 = FindProperty(item->m_properties, named);
        ASSERT_TRUE(n2 && n2->m_name);
        EXPECT_EQ(n2->m_name->m_guid, kPsPublicStringsGuid);
        EXPECT_TRUE(n2->m_name->m_bString);
        EXPECT_EQ(n2->m_name->m_name, u"Keywords-\u00E9");
        EXPECT_EQ(Text(n2), u"red");
        const SourceProperty* n3 = FindProperty(item->m_properties, customId);
        ASSERT_TRUE(n3 && n3->m_name);
        EXPECT_EQ(n3->m_name->m_guid, custom);

        ASSERT_EQ(item->m_recipients.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(Text(FindProperty(item->m_recipients[i], 0x3001)), u"R" + U16(std::to_string(i)));
            EXPECT_FALSE(FindProperty(item->m_recipients[i], 0x67F2));  // the row id is the table's
        }
        ASSERT_EQ(item->m_attachments.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const SourceAttachment& a = item->m_attachments[i];
            EXPECT_EQ(Text(FindProperty(a.m_properties, 0x3707)), m.attachments[i].filename);
            const SourceProperty* data = FindProperty(a.m_properties, 0x3701, pt::kBinary);
            ASSERT_TRUE(data);
            // The 9000-byte attachment spans several 1000-byte data blocks, so this checks that
            // they are joined in order.
            EXPECT_EQ(data->m_data, m.attachments[i].data);
            EXPECT_FALSE(a.m_embedded);
        }
    }
}

// Each case writes one 8-bit string property, one recipient name and one multi-valued 8-bit
// string, all holding 0xE9. It then checks which code page the source reads them in.
TEST(ItemSource, EightBitTextIsReadInTheItemsCodePage) {
    // The builder stores ANSI text in code page 1252: byte 0xE9 is "é" there
    // and Greek small iota in 1253.
    struct Case {
        std::int32_t internetCodePage, messageCodePage;
        std::u16string expected;
    } cases[] = {
        {0, 0, u"caf\u00E9"},          // neither: the program's 8-bit code page
        {1253, 0, u"caf\u00E9"},       // the message code page the builder writes (1252) comes first
        {0, 1253, u"caf\u03B9"},       // PidTagMessageCodepage
        {1252, 1253, u"caf\u03B9"},    // the message code page comes first, as the reader reads it
        {1200, 1253, u"caf\u03B9"},    // a UTF-16 code page cannot hold 8-bit text
        {65001, 0, u"caf\u00E9"},      // nor does a UTF-8 internet code page name it
    };
    for (const Case& c : cases) {
        // Packs both code pages into one number for the trace; for example, 1252 and 1253 give
        // 12521253.
        SCOPED_TRACE(c.internetCodePage * 10000 + c.messageCodePage);
        PstBuilder b(Layout::Ansi);
        const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
        MessageData m;
        m.extra.SetString(0x6F21, u"caf\u00E9");
        m.recipients.push_back({u"caf\u00E9", u"r@example.com", 1, {}});
        // A zero in a case means the property is left out, not stored as 0.
        if (c.internetCodePage) m.extra.SetInt32(0x3FDE, c.internetCodePage);
        if (c.messageCodePage) m.extra.SetInt32(0x3FFD, c.messageCodePage);
        // A multi-valued 8-bit string in the PST form: count, offsets, values.
        Bytes mv;
        // The buffer is a count of 2, then offsets 12 and 16 from its start. The first value
        // begins after 4 + 2 × 4 = 12 bytes and spans "caf\xE9" up to 16; the second, "x", runs to
        // the end.
        AppendLe(mv, 2, 4);
        AppendLe(mv, 12, 4);
        AppendLe(mv, 16, 4);
        mv.insert(mv.end(), {'c', 'a', 'f', 0xE9, 'x'});
        m.extra.Set(0x6F20, PropValue{0x101E, mv, {}});
        const Nid nid = b.AddMessage(inbox, m);
        auto reader = Open(Layout::Ansi, b.Build());
        ASSERT_TRUE(reader);
        const auto item = ItemSource(*reader).Load(nid);
        ASSERT_TRUE(item);
        EXPECT_EQ(Text(FindProperty(item->m_properties, 0x6F21)), c.expected);
        // The 8-bit string is kept only as its Unicode form; no kString8 copy remains.
        EXPECT_FALSE(FindProperty(item->m_properties, 0x6F21, pt::kString8));
        ASSERT_EQ(item->m_recipients.size(), 1u);
        EXPECT_EQ(Text(FindProperty(item->m_recipients[0], 0x3001)), c.expected);
        const SourceProperty* multi = FindProperty(item->m_properties, 0x6F20);
        ASSERT_TRUE(multi);
        // The multi-valued 8-bit type becomes the multi-valued Unicode type, with each value
        // converted in the same code page as the single strings.
        EXPECT_EQ(multi->m_type, pt::kMultiValue | pt::kUnicode);
        const std::vector<ByteView> values = MultiValues(*multi);
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(Utf16FromLe(values[0].data(), values[0].size()), c.expected);
        EXPECT_EQ(Utf16FromLe(values[1].data(), values[1].size()), u"x");
    }
}

// First, a message node whose data block is dropped must load as nothing. Then 512-byte spans of
// the undamaged file, starting at 0x4400 and stepping 3584 bytes (512 × 7), are overwritten with
// 0x5A one at a time. A file that no longer opens is skipped.
TEST(ItemSource, DamagedFilesGiveWhatCanBeRead) {
    MessageData m;
    m.subject = u"Damaged";
    m.body = std::u16string(6000, u'b');
    m.recipients.push_back({u"R", u"r@example.com", 1, {}});
    m.attachments.push_back({u"large.bin", PatternBytes(20000, 4), u"application/octet-stream", {}});
    for (Layout layout : {Layout::Ansi, Layout::Unicode}) {
        PstBuilder b(layout);
        b.Options().dataBlockSize = 1000;
        const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
        const Nid nid = b.AddMessage(inbox, m);
        // file is built before any damage is added, so each pass of the loop damages a copy of the
        // undamaged bytes.
        Bytes file = b.Build();
        // The message's node without its data block reads as nothing.
        b.AddDamage(Damage::DropNodeData(nid));
        auto reader = Open(layout, b.Build());
        ASSERT_TRUE(reader);
        EXPECT_FALSE(ItemSource(*reader).Load(nid));
        // Every other block zeroed in turn: never a crash, and what is read is
        // bounded by the file.
        b.ClearDamage();
        const std::size_t size = file.size();
        for (std::size_t at = 0x4400; at + 512 <= size; at += 512 * 7) {
            Bytes damaged = file;
            std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(at),
                      damaged.begin() + static_cast<std::ptrdiff_t>(at + 512), 0x5A);
            auto r = Open(layout, damaged);
            if (!r) continue;
            const auto item = ItemSource(*r).Load(nid);
            // Load may fail on damage; only an item that does load is held to at most 64
            // properties.
            if (item) { EXPECT_LE(item->m_properties.size(), 64u); }
        }
    }
}

// Every item of every sample file: the ids the reader's own parse keeps with
// data are all there, and the recipient and attachment tables give rows.
TEST(ItemSource, CorpusItemsKeepEveryPropertyTheReaderFinds) {
    // Skips instead of failing when there are no sample files.
    const auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    std::size_t items = 0;
    for (const test::CorpusFile& f : files) {
        SCOPED_TRACE(f.name);
        auto reader = test::Recover(f);
        if (!reader) continue;
        // ReadMessage and the property parses below take m_ppNamedProps, so the map is loaded
        // before them.
        reader->LoadNamedPropertyMap();
        ItemSource source(*reader);
        for (std::uint64_t nid : test::MessageNids(*reader)) {
            const auto item = source.Load(nid);
            auto model = reader->ReadMessage(reader->m_ppNamedProps.get(), nid);
            // Items the reader's own model cannot read are skipped. Where the model reads one,
            // ItemSource must load it too.
            if (!model) continue;
            ASSERT_TRUE(item) << nid;
            ++items;
            SubnodeList level;
            // When the node has a subnode list, it is passed to the parse below.
            if (auto s = reader->FindSubnodeBlock(nid)) reader->ReadSubnodeBlock(*s, level);
            auto block = reader->GetNodeDataBlock(nid);
            Bytes data;
            // The 2 bit of m_bid picks the path: with it set, the bytes go to ReadTableOverXBlock;
            // with it clear, ReadBlockBytes gets true and the bytes go to ParsePropertyBuffer.
            ASSERT_TRUE(reader->ReadBlockBytes(*block, data, (block->m_bid & 2) == 0));
            const PropertyRowList rows = (block->m_bid & 2)
                ? reader->ReadTableOverXBlock(reader->m_ppNamedProps.get(), std::move(data), &level)
                : reader->ParsePropertyBuffer(reader->m_ppNamedProps.get(), std::move(data), &level);
            ASSERT_FALSE(rows.empty());
            // Only values that hold data are required in the item, checked by raw id against the
            // first row.
            for (const PropertyValue& v : rows.front().m_values) {
                if (!v.m_bHasData) continue;
                EXPECT_TRUE(FindProperty(item->m_properties, v.m_rawId)) << nid << " " << v.m_rawId;
            }
            std::size_t attachments = 0;
            // Counts the model's attachments by walking its m_pNext list.
            for (const AttachmentRecord* a = model->m_pAttachments.get(); a; a = a->m_pNext.get()) ++attachments;
            EXPECT_EQ(item->m_attachments.size(), attachments) << nid;
            EXPECT_EQ(item->m_nUnreadable, 0u) << nid;
        }
    }
    // At least 201 items must have been compared, so a corpus that opens almost nothing fails
    // instead of passing empty.
    EXPECT_GT(items, 200u);
}

}  // namespace
}  // namespace qt

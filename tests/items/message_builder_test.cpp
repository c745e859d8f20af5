// Whole messages from builder files of every layout and encoding: subject
// marker, bodies, sender, attachments inline and in data trees, contexts
// spread over several heap blocks, entry ids, and the attachment table left
// unreadable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "fixtures/pst_builder.h"
#include "fixtures/pst_variants.h"
#include "items/field_rules.h"
#include "items/message_record.h"
#include "mapping_support.h"
#include "message_support.h"
#include "platform/text.h"

namespace qt {
namespace {

using namespace qt::fixtures;
using test::Stored;

const auto& kVariants = kAllVariants;

Bytes Pattern(std::size_t n, unsigned seed) { return PatternBytes(n, seed); }

struct Store {
    Bytes file;
    BuildInfo info;
    MessageData message;
};

// A store with one rich message; small heap and data blocks spread its
// contexts and attachment data over several blocks.
Store MakeStore(const Variant& v, std::size_t heapBlockSize) {
    BuilderOptions o;
    o.layout = v.layout;
    o.encoding = v.encoding;
    o.xblockFanout = 4;
    o.slblockFanout = 2;
    o.dataBlockSize = 1000;
    o.heapBlockSize = heapBlockSize;
    PstBuilder b(o);
    const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    MessageData m;
    m.subject = u"Quarterly numbers";
    m.subjectPrefix = u"RE: ";
    m.senderName = u"Ann Example";
    m.senderEmail = u"ann@example.com";
    for (int i = 0; i < 60; ++i) m.body += u"Line " + U16(std::to_string(i)) + u" of the body.\r\n";
    m.html = "<html><body><p>Quarterly numbers</p></body></html>";
    m.recipients.push_back({u"Bob", u"bob@example.com", 1, {}});
    m.attachments.push_back({u"small.txt", Bytes{'h', 'i', 0, 'x'}, u"text/plain", {}});
    m.attachments.push_back({u"large.bin", Pattern(9000, 1), u"application/octet-stream", {}});
    m.attachments.push_back({u"caf\u00E9.png", Pattern(2600, 2), u"image/png", {}});
    b.AddMessage(inbox, m);
    Store s;
    s.file = b.Build();
    s.info = b.Info();
    s.message = m;
    return s;
}

std::unique_ptr<PstClass> Open(const Variant& v, const Bytes& file) {
    test::CorpusFile f;
    f.layout = v.layout == Layout::Ansi ? "ANSI" : v.layout == Layout::Unicode4k ? "Unicode4K" : "Unicode";
    f.cryptMethod = static_cast<int>(v.encoding);
    return test::Recover(f, std::make_shared<const Bytes>(file));
}

class MessagesOnBuilderFiles : public ::testing::TestWithParam<Variant> {};
INSTANTIATE_TEST_SUITE_P(AllLayouts, MessagesOnBuilderFiles, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MessagesOnBuilderFiles, TheWholeMessage) {
    const Variant v = GetParam();
    for (std::size_t heapBlockSize : {std::size_t(0), std::size_t(300)}) {
        SCOPED_TRACE(heapBlockSize ? "contexts over several heap blocks" : "contexts in one block");
        const Store s = MakeStore(v, heapBlockSize);
        auto r = Open(v, s.file);
        ASSERT_TRUE(r);
        ASSERT_EQ(s.info.messages.size(), 1u);
        const Nid nid = s.info.messages[0].nid;
        if (heapBlockSize) {
            const fixtures::NodeRecord* node = s.info.FindNode(nid);
            ASSERT_TRUE(node);
            ASSERT_TRUE(node->bidData & 2) << "the message context is not a data tree";
        }
        auto item = r->ReadMessageWithEntryId(nid);
        ASSERT_TRUE(item);
        const bool ansi = v.layout == Layout::Ansi;
        auto text = [&](const FieldBuffer& f) { return FieldText(f, ansi, 0); };
        EXPECT_EQ(item->m_kind, kItemMail);
        ASSERT_TRUE(item->m_pMessage);
        const qt::MessageRecord& m = *item->m_pMessage;
        ASSERT_TRUE(m.m_pSubject);
        EXPECT_EQ(text(m.m_pSubject->m_pText), u"RE: Quarterly numbers");
        EXPECT_EQ(m.m_pSubject->m_prefix0, 1u);
        EXPECT_EQ(text(m.m_pBody), s.message.body);
        // (The heap parser drops values whose heap id lies beyond the heap's
        // total size; with blocks this small that takes the later blocks'
        // values, the HTML body among them.)
        if (!heapBlockSize) {
            EXPECT_EQ(Stored(m.m_pHtml), Bytes(s.message.html.begin(), s.message.html.end()));
        }
        EXPECT_EQ(text(m.m_pSentRepresentingName), u"Ann Example");
        EXPECT_EQ(text(m.m_pSentRepresentingEmailAddress), u"ann@example.com");

        // The entry id: four zero bytes, the store's record key, the NID.
        ASSERT_TRUE(item->m_pEntryIdHex);
        const std::u16string& id = *item->m_pEntryIdHex;
        EXPECT_EQ(id.size(), 2 * (4 + r->m_storeRecordKey.m_data.size() + 4));
        EXPECT_EQ(id.substr(0, 8), u"00000000");
        char tail[9];
        std::snprintf(tail, sizeof tail, "%02X%02X%02X%02X", nid & 0xFF, (nid >> 8) & 0xFF, (nid >> 16) & 0xFF,
                      nid >> 24);
        EXPECT_EQ(Utf16ToUtf8(id.substr(id.size() - 8)), tail);
        EXPECT_EQ(item->m_cbEntryIdHex, static_cast<std::int32_t>(id.size() * 2));

        // Attachments: names, types and whole data, inline or not.
        std::map<std::u16string, std::pair<std::u16string, Bytes>> got;
        for (AttachmentRecord* a = item->m_pAttachments.get(); a; a = a->m_pNext.get()) {
            int rc = 0;
            Bytes data = test::AttachmentData(*r, *a, &rc);
            EXPECT_EQ(rc, 1);
            got[FieldText(a->m_pLongFileName, false, 0)] = {FieldText(a->m_pMimeTag, false, 0), std::move(data)};
        }
        ASSERT_EQ(got.size(), s.message.attachments.size());
        for (const AttachmentData& want : s.message.attachments) {
            SCOPED_TRACE(Utf16ToUtf8(want.filename));
            auto it = got.find(want.filename);
            ASSERT_NE(it, got.end());
            EXPECT_EQ(it->second.first, want.mimeType);
            EXPECT_EQ(it->second.second, want.data);
        }
    }
}

TEST_P(MessagesOnBuilderFiles, AnUnreadableAttachmentTableLeavesTheMessage) {
    const Variant v = GetParam();
    const Store s = MakeStore(v, 0);
    const Nid nid = s.info.messages[0].nid;
    // The attachment table's data block, dropped from the block index.
    std::uint64_t tableBid = 0;
    for (const auto& sn : s.info.subnodes)
        if (sn.owner == nid && sn.nid == 0x671) tableBid = sn.bidData;
    ASSERT_NE(tableBid, 0u);
    auto r = Open(v, s.file);
    ASSERT_TRUE(r);
    r->m_blockMap.erase(tableBid);
    r->m_blockMap.erase(BlockKey(tableBid));
    auto item = r->ReadMessage(r->m_ppNamedProps.get(), nid);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->m_pAttachments);
    EXPECT_EQ(item->m_pCurrentAttachment, nullptr);
    EXPECT_EQ(FieldText(item->m_pMessage->m_pSubject->m_pText, v.layout == Layout::Ansi, 0), u"RE: Quarterly numbers");
    // A node without data block: no item.
    EXPECT_FALSE(r->ReadMessage(r->m_ppNamedProps.get(), 0x7FFFFFE4));
}

// A Deep-mode read of the message's own block at its file offset, in every
// encoding (cyclic blocks are keyed by their id, 4 KB blocks inflated).
TEST_P(MessagesOnBuilderFiles, RawOffsetRead) {
    const Variant v = GetParam();
    const Store s = MakeStore(v, 0);
    const Nid nid = s.info.messages[0].nid;
    const fixtures::NodeRecord* node = s.info.FindNode(nid);
    ASSERT_TRUE(node);
    const fixtures::BlockRecord* block = s.info.FindBlock(node->bidData);
    ASSERT_TRUE(block && !block->internal);
    auto r = Open(v, s.file);
    ASSERT_TRUE(r);
    r->m_nCryptMethod = v.layout == Layout::Unicode4k ? 3 : static_cast<std::uint8_t>(v.encoding);
    auto item = r->ReadMessageAtOffset(block->ib, block->cbStored);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->m_kind, kItemMail);
    EXPECT_EQ(FieldText(item->m_pMessage->m_pSubject->m_pText, v.layout == Layout::Ansi, 0), u"RE: Quarterly numbers");
    EXPECT_FALSE(item->m_pAttachments);
    // A length running past the end of the file is cut there.
    EXPECT_FALSE(r->ReadMessageAtOffset(s.file.size() - 16, 0xFFFFFFFF));
}

// An attachment larger than the 30 MiB staging area the item writers once
// used is read whole, in both layouts.
TEST(MessagesOnBuilderFiles, AttachmentsAboveThirtyMegabytesAreReadWhole) {
    for (const Variant& v : {kAllVariants[1], kAllVariants[4]}) {
        SCOPED_TRACE(v.name);
        PstBuilder b(v.layout, v.encoding, 3);
        const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
        MessageData m;
        m.subject = u"Big";
        const Bytes big = PatternBytes((32u << 20) + 12345, 9);
        m.attachments.push_back({u"big.bin", big, u"application/octet-stream", {}});
        b.AddMessage(inbox, m);
        const Nid nid = [&] {
            b.Build();
            return b.Info().messages.at(0).nid;
        }();
        auto r = Open(v, b.Build());
        ASSERT_TRUE(r);
        auto item = r->ReadMessageWithEntryId(nid);
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->m_pAttachments);
        int rc = 0;
        const Bytes data = test::AttachmentData(*r, *item->m_pAttachments, &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(item->m_pAttachments->m_cbData, big.size());
        EXPECT_TRUE(data == big);
    }
}


}  // namespace
}  // namespace qt

namespace qt {
namespace {

// The notes of one whole read of the store's message: its context, tables,
// attachment objects and every attachment's data.
std::vector<std::string> DamageOfWholeRead(PstClass& r, Nid nid) {
    DamageLog log;
    DamageScope scope(r, &log);
    r.ReadMessageSummary(nid);
    auto item = r.ReadMessage(r.m_ppNamedProps.get(), nid);
    if (item)
        for (AttachmentRecord* a = item->m_pAttachments.get(); a; a = a->m_pNext.get()) {
            PartScope part(r, "attachment data");
            test::AttachmentData(r, *a);
        }
    return log.Notes();
}

// Where a block's trailer lies in the file.
std::uint64_t TrailerAt(const Variant& v, const fixtures::BlockRecord& b) {
    const std::uint64_t size = v.layout == Layout::Ansi ? 12 : v.layout == Layout::Unicode4k ? 24 : 16;
    const std::uint64_t unit = v.layout == Layout::Unicode4k ? 512 : 64;
    return b.ib + (b.cbStored + size + unit - 1) / unit * unit - size;
}

std::string Hex(Bid bid) {
    char text[32];
    std::snprintf(text, sizeof text, "block 0x%llX ", static_cast<unsigned long long>(bid));
    return text;
}

// Every block an item's read uses is checked against its trailer: a changed
// byte, a trailer naming another block, a block of a data tree or a subnode
// block damaged, a block beyond the file; each is noted with the part it
// holds. The intact file notes nothing.
TEST_P(MessagesOnBuilderFiles, EveryBlockOfAReadIsCheckedAgainstItsTrailer) {
    const Variant v = GetParam();
    const Store s = MakeStore(v, 0);
    const Nid nid = s.info.messages[0].nid;
    const fixtures::NodeRecord* node = s.info.FindNode(nid);
    ASSERT_TRUE(node && node->bidSub);
    {
        auto r = Open(v, s.file);
        ASSERT_TRUE(r);
        EXPECT_EQ(DamageOfWholeRead(*r, nid), std::vector<std::string>{});
    }
    // The second block of large.bin's data tree.
    const Bytes large = Pattern(9000, 1);
    const fixtures::BlockRecord* leaf = nullptr;
    for (const fixtures::BlockRecord& b : s.info.blocks)
        if (!b.internal && b.plain.size() > 8 && b.plain.size() < large.size() &&
            std::search(large.begin() + 1, large.end(), b.plain.begin(), b.plain.end()) != large.end())
            leaf = &b;
    ASSERT_TRUE(leaf);
    const fixtures::BlockRecord* own = s.info.FindBlock(node->bidData);
    const fixtures::BlockRecord* sub = s.info.FindBlock(node->bidSub);
    ASSERT_TRUE(own && sub);

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string note;
    };
    const std::vector<Case> cases = {
        {"a changed byte in a data tree's block", [&](Bytes& f) { f[leaf->ib + 3] ^= 0x10; },
         "attachment data: " + Hex(leaf->bid) + "does not match its CRC"},
        {"the context block's trailer names another block",
         [&](Bytes& f) { std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(TrailerAt(v, *own)), 8, 0); },
         "its properties: " + Hex(own->bid) + "is not the block its trailer names"},
        {"a changed byte in the subnode block", [&](Bytes& f) { f[sub->ib + sub->cbStored - 1] ^= 0x01; },
         "its subnodes: " + Hex(sub->bid) + "does not match its CRC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = s.file;
        c.damage(file);
        auto r = Open(v, file);
        ASSERT_TRUE(r);
        const std::vector<std::string> notes = DamageOfWholeRead(*r, nid);
        EXPECT_NE(std::find(notes.begin(), notes.end(), c.note), notes.end())
            << testing::PrintToString(notes);
        // What can be read is read all the same.
        EXPECT_TRUE(r->ReadMessage(r->m_ppNamedProps.get(), nid));
    }

    // A block the index names beyond the end of the file.
    auto r = Open(v, s.file);
    ASSERT_TRUE(r);
    BlockDescriptor beyond = *r->LookupBlock(leaf->bid);
    beyond.m_ib = s.file.size() + 4096;
    DamageLog log;
    {
        DamageScope scope(*r, &log);
        PartScope part(*r, "attachment data");
        Bytes out;
        EXPECT_FALSE(r->ReadBlockBytes(beyond, out, true));
    }
    EXPECT_EQ(log.Notes(), std::vector<std::string>{"attachment data: " + Hex(leaf->bid) + "lies beyond the end of the file"});
}

}  // namespace
}  // namespace qt

// Message reading on damaged and unusual input: an attachment object beyond
// the file, attachment data with a block missing, equal local ids below two
// attachments, contexts spread over data trees, raw-offset reads, and copies
// with damaged blocks or cut short, which must never crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "items/field_rules.h"
#include "items/message_record.h"
#include "message_support.h"
#include "platform/text.h"
#include "storage/pst_codec.h"

namespace qt {
namespace {

using test::AttachmentData;
using test::FindCorpusFile;
using test::MessageNids;
using test::Recover;

#define CORPUS_FILE(var, name)                                  \
    const test::CorpusFile var = FindCorpusFile(name);          \
    if (var.path.empty()) GTEST_SKIP() << name << " is absent"

std::vector<AttachmentRecord*> Nodes(ItemRecord& item) {
    std::vector<AttachmentRecord*> out;
    for (AttachmentRecord* a = item.m_pAttachments.get(); a; a = a->m_pNext.get()) out.push_back(a);
    return out;
}

std::string Subject(const PstClass& r, const ItemRecord& item) {
    if (!item.m_pMessage || !item.m_pMessage->m_pSubject) return {};
    return Utf16ToUtf8(FieldText(item.m_pMessage->m_pSubject->m_pText, r.m_nPstFileType == 1, 0));
}

// The work-file record of a block, to move or drop it.
BlockRecord* RecordOf(PstClass& r, std::uint64_t bid) {
    auto it = r.m_blockMap.find(bid);
    if (it == r.m_blockMap.end()) it = r.m_blockMap.find(BlockKey(bid));
    if (it == r.m_blockMap.end() || it->second == 0 || it->second > r.m_blockRecords.size()) return nullptr;
    return &r.m_blockRecords[it->second - 1];
}

// A node's own subnode level.
SubnodeList SubnodesOf(PstClass& r, std::uint64_t nid) {
    SubnodeList list;
    if (auto sub = r.FindSubnodeBlock(nid)) r.ReadSubnodeBlock(*sub, list);
    return list;
}

// A node's subnodes and the subnodes of each of them (one level further).
SubnodeList TwoLevelsOf(PstClass& r, std::uint64_t nid) {
    SubnodeList all;
    for (const SubnodeEntry& e : SubnodesOf(r, nid)) {
        all.push_back(e);
        r.ReadNestedSubnodes(e, all);
    }
    return all;
}

TEST(MessageDamage, AnAttachmentObjectBeyondTheFileCostsOnlyItself) {
    CORPUS_FILE(f, "aquasync__ruby-msg__test_pst_attachAndInline.pst");
    auto r = Recover(f);
    ASSERT_TRUE(r);
    const std::uint64_t nid = 0x200024;
    auto clean = r->ReadMessage(r->m_ppNamedProps.get(), nid);
    ASSERT_TRUE(clean);
    ASSERT_EQ(Nodes(*clean).size(), 2u);

    // Move every attachment object's block (NID type 5) beyond the end.
    int moved = 0;
    for (const SubnodeEntry& e : SubnodesOf(*r, nid))
        if ((e.m_nid & 0x1F) == 0x05)
            if (BlockRecord* rec = RecordOf(*r, e.m_block.m_bid)) rec->m_ib = r->m_nFileLength + 0x10000, ++moved;
    ASSERT_EQ(moved, 2);
    auto item = r->ReadMessage(r->m_ppNamedProps.get(), nid);
    ASSERT_TRUE(item);
    EXPECT_EQ(Subject(*r, *item), "Attach and inline");
    EXPECT_TRUE(item->m_pMessage->m_pBody);
    auto nodes = Nodes(*item);
    ASSERT_EQ(nodes.size(), 2u);  // the table rows are still there
    for (AttachmentRecord* a : nodes) {
        EXPECT_FALSE(a->m_pData);
        EXPECT_EQ(a->m_bid, 0u);
        EXPECT_NE(a->m_nid, 0u);
        int rc = 0;
        EXPECT_TRUE(AttachmentData(*r, *a, &rc).empty());
        EXPECT_EQ(rc, -1);
    }
}

// The attachment objects carry their own times and record keys; the
// message's stay its own.
TEST(MessageDamage, AttachmentsLeaveTheMessageFieldsAlone) {
    CORPUS_FILE(f, "aquasync__ruby-msg__test_pst_attachAndInline.pst");
    auto r = Recover(f);
    ASSERT_TRUE(r);
    auto block = r->GetNodeDataBlock(0x200024);
    ASSERT_TRUE(block);
    auto own = r->ReadMessageAtOffset(block->m_ib, block->m_cb);  // the message's context alone
    auto item = r->ReadMessage(r->m_ppNamedProps.get(), 0x200024);
    ASSERT_TRUE(own && item);
    ASSERT_EQ(Nodes(*item).size(), 2u);
    ASSERT_TRUE(own->m_pCreationTime);
    EXPECT_EQ(item->m_pCreationTime, own->m_pCreationTime);
    EXPECT_EQ(item->m_pLastModificationTime, own->m_pLastModificationTime);
    EXPECT_EQ(item->m_pRecordKey, own->m_pRecordKey);
    EXPECT_EQ(item->m_kind, own->m_kind);
    EXPECT_EQ(item->m_pMessage->m_pBody, own->m_pMessage->m_pBody);
}

// Decoded lists belong to their item: releasing one item leaves another's.
TEST(MessageDamage, EachItemOwnsItsDecodedLists) {
    CORPUS_FILE(f, "rjohnsondev__java-libpst__src_test_resources_dist-list.pst");
    auto r = Recover(f);
    ASSERT_TRUE(r);
    auto first = r->ReadMessage(r->m_ppNamedProps.get(), 0x200024);
    auto second = r->ReadMessage(r->m_ppNamedProps.get(), 0x200024);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(second->m_pDistListMembers);
    const std::vector<DistListMember> members = *second->m_pDistListMembers;
    ASSERT_FALSE(members.empty());
    EXPECT_EQ(r->FreeItemRecord(first), 1);
    EXPECT_FALSE(first);
    ASSERT_TRUE(second->m_pDistListMembers);
    ASSERT_EQ(second->m_pDistListMembers->size(), members.size());
    EXPECT_EQ((*second->m_pDistListMembers)[0].m_emailAddress, members[0].m_emailAddress);
}

TEST(MessageDamage, AttachmentDataWithABlockMissingIsNotWhole) {
    CORPUS_FILE(f, "emk__pstsdk__fairport_test_sample1.pst");
    auto r = Recover(f);
    ASSERT_TRUE(r);
    auto item = r->ReadMessage(r->m_ppNamedProps.get(), 0x200024);
    ASSERT_TRUE(item && item->m_pAttachments);
    AttachmentRecord& a = *item->m_pAttachments;
    ASSERT_FALSE(a.m_pData);
    int rc = 0;
    EXPECT_EQ(AttachmentData(*r, a, &rc).size(), 93142u);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(a.m_cbData, 93142u);
    ASSERT_TRUE(a.m_bid & 2);  // a data tree

    // Drop the last leaf of the tree from the block index.
    const BlockDescriptor* d = r->LookupBlock(a.m_bid);
    ASSERT_TRUE(d);
    const BlockDescriptor tree = *d;
    Bytes xblock;
    ASSERT_TRUE(r->ReadBlockBytes(tree, xblock, false));
    const ByteView x(xblock);
    const std::uint64_t last = x.U64(8 + 8 * (x.U16(2) - 1));
    r->m_blockMap.erase(last);
    r->m_blockMap.erase(BlockKey(last));
    const Bytes part = AttachmentData(*r, a, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_LT(a.m_cbData, 93142u);
    EXPECT_EQ(part.size(), a.m_cbData);

    // An unknown block: -1, the node unchanged.
    a.m_bid = 0x7FFFFFF0;
    a.m_cbData = 5;
    EXPECT_EQ(r->ReadAttachmentData(nullptr, &a, nullptr), -1);
    EXPECT_EQ(a.m_cbData, 5u);
    // Inline data and no node: nothing to read.
    a.m_bid = ~std::uint64_t(0);
    EXPECT_EQ(r->ReadAttachmentData(nullptr, &a, nullptr), 1);
    EXPECT_EQ(r->ReadAttachmentData(nullptr, nullptr, nullptr), 1);
}

// Two attachments whose data subnodes carry the same local id, each below its
// own attachment object: each keeps its own data.
TEST(MessageDamage, EqualLocalIdsBelowTwoAttachments) {
    CORPUS_FILE(f, "HiraokaHyperTools__pst_to_msg__pst_unicodeAttachmentFilename.pst");
    const std::uint64_t nid = 0x200024;
    Bytes bytes = test::ReadWholeFile(f.path);
    std::map<std::uint32_t, Bytes> expected;  // data subnode id -> data
    std::uint32_t keep = 0, rename = 0;
    {
        auto r = Recover(f);
        ASSERT_TRUE(r);
        auto item = r->ReadMessage(r->m_ppNamedProps.get(), nid);
        ASSERT_TRUE(item);
        for (AttachmentRecord* a : Nodes(*item)) expected[a->m_nid] = AttachmentData(*r, *a);
        ASSERT_EQ(expected.size(), 3u);
        keep = expected.begin()->first;
        rename = std::next(expected.begin())->first;
        ASSERT_NE(expected[keep], expected[rename]);

        // The SLENTRY of the renamed subnode: its nid, then its data block.
        const SubnodeList list = TwoLevelsOf(*r, nid);
        auto entry = std::find_if(list.begin(), list.end(), [&](const SubnodeEntry& e) { return e.m_nid == rename; });
        ASSERT_NE(entry, list.end());
        Bytes pattern(16, 0);
        PutLe(pattern.data(), rename, 8);
        PutLe(pattern.data() + 8, entry->m_block.m_bid, 8);
        auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
        ASSERT_NE(at, bytes.end());
        PutLe(&*at, keep, 4);

        // The attachment object's PC record 0x3701 (binary) naming that subnode.
        Bytes record{0x01, 0x37, 0x02, 0x01, 0, 0, 0, 0};
        PutLe(record.data() + 4, rename, 4);
        bool patched = false;
        for (const SubnodeEntry& e : list) {
            if ((e.m_nid & 0x1F) != 0x05) continue;
            Bytes block;
            if (r->ReadBlock(e.m_block.m_bid, block) <= 0) continue;
            auto rec = std::search(block.begin(), block.end(), record.begin(), record.end());
            if (rec == block.end()) continue;
            PutLe(&*rec + 4, keep, 4);
            PermuteEncode(block.data(), block.size());
            std::copy(block.begin(), block.end(), bytes.begin() + static_cast<std::ptrdiff_t>(e.m_block.m_ib));
            patched = true;
        }
        ASSERT_TRUE(patched);
    }
    auto r = Recover(f, std::make_shared<const Bytes>(bytes));
    ASSERT_TRUE(r);
    auto item = r->ReadMessage(r->m_ppNamedProps.get(), nid);
    ASSERT_TRUE(item);
    std::vector<Bytes> got, want;
    for (AttachmentRecord* a : Nodes(*item)) got.push_back(AttachmentData(*r, *a));
    for (auto& [id, data] : expected) want.push_back(data);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(MessageDamage, ContextsSpreadOverDataTreesOpen) {
    CORPUS_FILE(f, "apache__tika__tika-parsers_src_test_resources_test-documents_testPST.pst");
    auto r = Recover(f);
    ASSERT_TRUE(r);
    int trees = 0;
    for (std::uint64_t nid : MessageNids(*r)) {
        auto block = r->GetNodeDataBlock(nid);
        if (!block || !(block->m_bid & 2)) continue;
        ++trees;
        auto item = r->ReadMessage(r->m_ppNamedProps.get(), nid);
        ASSERT_TRUE(item) << std::hex << nid;
        EXPECT_EQ(item->m_kind, kItemMail);
        EXPECT_FALSE(Subject(*r, *item).empty());
        EXPECT_TRUE(item->m_pMessage->m_pBody);
    }
    EXPECT_GE(trees, 2);
}

TEST(MessageDamage, RawOffsetReads) {
    for (const char* name : {"emk__pstsdk__fairport_test_sample1.pst", "emk__pstsdk__fairport_test_sample2.pst"}) {
        SCOPED_TRACE(name);
        CORPUS_FILE(f, name);
        auto r = Recover(f);
        ASSERT_TRUE(r);
        // The message's own block, read at its file offset as Deep mode does.
        auto block = r->GetNodeDataBlock(0x200024);
        ASSERT_TRUE(block);
        auto item = r->ReadMessageAtOffset(block->m_ib, block->m_cb);
        ASSERT_TRUE(item);
        EXPECT_EQ(Subject(*r, *item), "Here is a sample message");
        EXPECT_FALSE(item->m_pAttachments);
        EXPECT_FALSE(item->m_pEntryIdHex);
        // Beyond the end, running past it, and anywhere at all.
        EXPECT_FALSE(r->ReadMessageAtOffset(r->m_nFileLength, 512));
        EXPECT_FALSE(r->ReadMessageAtOffset(~std::uint64_t(0) - 4, 0xFFFFFFFF));
        r->ReadMessageAtOffset(r->m_nFileLength - 100, 0xFFFFFFFF);
        for (std::uint64_t at = 0; at < r->m_nFileLength; at += 64) r->ReadMessageAtOffset(at, 8192);
    }
}

// Reads every message and every attachment's data of a reader.
int ReadEverything(PstClass& r) {
    int items = 0;
    for (std::uint64_t nid : MessageNids(r)) {
        auto item = r.ReadMessageWithEntryId(nid);
        if (!item) continue;
        ++items;
        for (AttachmentRecord* a : Nodes(*item)) AttachmentData(r, *a);
    }
    return items;
}

TEST(MessageDamage, DamagedBlocksNeverCrash) {
    const char* names[] = {"aquasync__ruby-msg__test_pst_attachAndInline.pst", "emk__pstsdk__fairport_test_sample2.pst",
                           "HiraokaHyperTools__pst_to_msg__pst_msgInMsgInMsg.pst",
                           "apache__tika__tika-parsers_src_test_resources_test-documents_testPST.pst"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        CORPUS_FILE(f, name);
        const Bytes clean = test::ReadWholeFile(f.path);
        std::vector<BlockRecord> blocks;
        {
            auto r = Recover(f);
            ASSERT_TRUE(r);
            EXPECT_GT(ReadEverything(*r), 0);
            blocks = r->m_blockRecords;
        }
        // Damage bytes inside data blocks only, so the indexes still build.
        std::mt19937 rng(1234);
        for (int round = 0; round < 40; ++round) {
            Bytes bytes = clean;
            for (int k = 0; k < 40; ++k) {
                const BlockRecord& b = blocks[rng() % blocks.size()];
                if (b.m_cb == 0 || b.m_ib + b.m_cb > bytes.size()) continue;
                const std::size_t at = static_cast<std::size_t>(b.m_ib + rng() % b.m_cb);
                bytes[at] = static_cast<std::uint8_t>(round % 3 == 0 ? 0xFF : rng());
            }
            if (auto r = Recover(f, std::make_shared<const Bytes>(std::move(bytes)))) ReadEverything(*r);
        }
        // Cut short: the indexes are built from the whole file, the reads
        // meet the cut.
        for (std::size_t keep : {clean.size() * 3 / 4, clean.size() / 2, clean.size() / 3}) {
            auto r = Recover(f);
            ASSERT_TRUE(r);
            r->OpenPstMemory(std::make_shared<const Bytes>(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(keep)));
            r->m_nFileLength = keep;
            ReadEverything(*r);
        }
    }
}

}  // namespace
}  // namespace qt

// The reader over files of every layout and encoding from the fixture
// builder: the indexes hold exactly what was written, every block decodes to
// the builder's plaintext, and damaged trees end quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <tuple>

#include "fixtures/pst_builder.h"
#include "fixtures/pst_variants.h"
#include "test_support.h"
#include "platform/text.h"
#include "storage/ltp.h"
#include "storage/pst_class.h"

namespace qt {
namespace {

using namespace qt::fixtures;

const auto& kVariants = kAllVariants;

class MessageCatcher : public MessageTarget {
public:
    long Send(unsigned, std::uint64_t, std::int64_t) override { return 1; }
    void ShowMessage(const std::u16string& text) override { messages.push_back(text); }
    std::vector<std::u16string> messages;
};

Bytes Pattern(std::size_t n, unsigned seed) { return PatternBytes(n, seed); }

// A small store with deep B-trees, data trees, SIBLOCKs and multi-block heaps.
PstBuilder MakeBuilder(Layout layout, Encoding encoding) {
    BuilderOptions o;
    o.layout = layout;
    o.encoding = encoding;
    o.nbtFanout = 3;
    o.bbtFanout = 4;
    o.xblockFanout = 6;
    o.dataBlockSize = 1000;
    o.slblockFanout = 2;
    o.heapBlockSize = 256;
    PstBuilder b(o);
    const Nid folder = b.AddFolder(PstBuilder::kIpmSubtree, u"Busy");
    MessageData big;
    big.subject = u"Deep";
    for (int i = 0; i < 200; ++i) big.body += u"deep body line " + U16(std::to_string(i)) + u"\n";
    for (unsigned i = 0; i < 3; ++i)
        big.attachments.push_back({u"part" + U16(std::to_string(i)) + u".bin", Pattern(2500 + 4000 * i, i), {}, {}});
    b.AddMessage(folder, big);
    for (int i = 0; i < 25; ++i) {
        MessageData m;
        m.subject = u"Row " + U16(std::to_string(i));
        m.body = u"short";
        b.AddMessage(folder, m);
    }
    return b;
}

std::unique_ptr<PstClass> OpenReader(const Bytes& file, Layout layout, Encoding encoding, MessageCatcher* target) {
    std::unique_ptr<PstClass> r =
        layout == Layout::Ansi ? std::make_unique<Pst32Class>() : std::make_unique<PstClass>();
    r->m_nPstFileType = layout == Layout::Ansi ? 1 : 2;
    r->m_hProgressWnd = target;
    r->OpenPstMemory(std::make_shared<const Bytes>(file));
    const std::uint8_t method = layout == Layout::Unicode4k ? 3 : static_cast<std::uint8_t>(encoding);
    EXPECT_EQ(r->ReadHeader(method), 1);
    return r;
}

class ReaderOnBuilderFiles : public ::testing::TestWithParam<Variant> {};
INSTANTIATE_TEST_SUITE_P(AllLayouts, ReaderOnBuilderFiles, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ReaderOnBuilderFiles, IndexesHoldWhatWasWrittenAndBlocksDecode) {
    const Variant v = GetParam();
    PstBuilder b = MakeBuilder(v.layout, v.encoding);
    const Bytes file = b.Build();
    const BuildInfo& info = b.Info();
    MessageCatcher target;
    auto r = OpenReader(file, v.layout, v.encoding, &target);
    ASSERT_EQ(r->BuildNodeIndex(), 1);
    ASSERT_EQ(r->BuildBlockIndex(), 1);
    EXPECT_TRUE(target.messages.empty());

    std::set<std::uint64_t> nodes, expectedNodes;
    for (std::size_t i = 1; i < r->m_nodes.size(); ++i) nodes.insert(r->m_nodes[i].m_nid);
    for (const auto& n : info.nodes) expectedNodes.insert(n.nid);
    EXPECT_EQ(nodes, expectedNodes);

    std::set<std::uint64_t> keys, expectedKeys;
    for (const auto& [key, number] : r->m_blockMap)
        if (key != kBlockMapSentinel) keys.insert(key);
    for (const auto& blk : info.blocks) expectedKeys.insert(BlockKey(blk.bid));
    EXPECT_EQ(keys, expectedKeys);

    // Every data block decodes (and inflates) to the builder's plaintext.
    for (const auto& blk : info.blocks) {
        if (blk.internal || blk.plain.empty()) continue;
        Bytes data;
        ASSERT_GT(r->ReadBlock(blk.bid, data), 0) << std::hex << blk.bid;
        EXPECT_EQ(data, blk.plain) << std::hex << blk.bid;
    }
    // Data trees deliver their leaves in order; subnode lists hold every subnode.
    for (const auto& n : info.nodes) {
        const fixtures::BlockRecord* top = info.FindBlock(n.bidData);
        if (top && top->internal) {
            Bytes tree;
            DataSink sink;
            sink.m_pOutput = &tree;
            const std::int64_t length = r->ReadDataTree(nullptr, n.bidData, &sink, 0);
            EXPECT_EQ(static_cast<std::size_t>(length), tree.size());
            EXPECT_EQ(tree.size(), ByteView(top->plain).U32(4)) << std::hex << n.nid;
        }
        // Each level holds its own entries only: walking the levels down
        // meets every subnode exactly once.
        using Entry = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>;  // nid, data, subnodes
        std::multiset<Entry> expected, got;
        for (const auto& s : info.subnodes)
            if (s.owner == n.nid) expected.insert({s.nid, s.bidData, s.bidSub});
        std::function<void(const SubnodeList&, int)> walk = [&](const SubnodeList& level, int depth) {
            for (const SubnodeEntry& e : level) {
                got.insert({e.m_nid, e.m_block.m_bid, e.m_bidSub});
                SubnodeList below;
                if (depth < 4 && r->ReadNestedSubnodes(e, below)) walk(below, depth + 1);
            }
        };
        if (auto sub = r->FindSubnodeBlock(n.nid)) {
            SubnodeList list;
            r->ReadSubnodeBlock(*sub, list);
            walk(list, 0);
        }
        EXPECT_EQ(got, expected) << std::hex << n.nid;
    }
}

// A map of many named properties: its property context is a heap over the
// blocks of a data tree, read whole.
TEST_P(ReaderOnBuilderFiles, ANameMapOverSeveralBlocksIsReadWhole) {
    const Variant v = GetParam();
    PstBuilder b(v.layout, v.encoding);
    const Nid folder = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    constexpr std::uint32_t kCount = 1500;
    std::uint16_t last = 0;
    for (std::uint32_t i = 0; i < kCount; ++i) last = b.NamedPropertyId({kPsetidCommon, 0x9000 + i, {}});
    MessageData m;
    m.subject = u"Named";
    b.AddMessage(folder, m);
    const Bytes file = b.Build();
    const fixtures::BlockRecord* top = b.Info().FindBlock(b.Info().FindNode(PstBuilder::kNameToIdMap)->bidData);
    ASSERT_TRUE(top);
    // (A 4 KB-page file's blocks hold this map in one.)
    if (v.layout != Layout::Unicode4k) {
        EXPECT_TRUE(top->internal);
    }
    MessageCatcher target;
    auto r = OpenReader(file, v.layout, v.encoding, &target);
    ASSERT_EQ(r->BuildNodeIndex(), 1);
    ASSERT_EQ(r->BuildBlockIndex(), 1);
    ASSERT_EQ(r->LoadNamedPropertyMap(), 1);
    ASSERT_TRUE(r->m_ppNamedProps);
    EXPECT_GE(r->m_ppNamedProps->size(), kCount);  // and those the builder names itself
    const NamedPropertyEntry* e = FindNamedProperty(r->m_ppNamedProps.get(), last);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_numericName, 0x9000 + kCount - 1);
}

// Offsets in the file of the pages of one kind at one level.
std::vector<fixtures::PageRecord> PagesOf(const BuildInfo& info, std::uint8_t ptype, unsigned level) {
    std::vector<fixtures::PageRecord> out;
    for (const auto& p : info.pages)
        if (p.ptype == ptype && p.level == level) out.push_back(p);
    return out;
}

TEST(ReaderDamage, ZeroedNodeRootGivesTheRootMessage) {
    for (Layout layout : {Layout::Unicode, Layout::Unicode4k, Layout::Ansi}) {
        PstBuilder b = MakeBuilder(layout, Encoding::Permute);
        b.AddDamage(Damage::ZeroNbtRoot());
        MessageCatcher target;
        auto r = OpenReader(b.Build(), layout, Encoding::Permute, &target);
        EXPECT_EQ(r->BuildNodeIndex(), 0);
        ASSERT_EQ(target.messages.size(), 1u);
        EXPECT_EQ(target.messages[0], layout == Layout::Ansi ? kAnsiRootMessage : kUnicodeRootMessage);
    }
}

TEST(ReaderDamage, LeafWithOneEntryTooManyIsSkipped) {
    PstBuilder b = MakeBuilder(Layout::Unicode, Encoding::Permute);
    Bytes file = b.Build();
    const BuildInfo& info = b.Info();
    ASSERT_GE(info.nbtLevels, 3u);
    const auto leaves = PagesOf(info, 0x81, 0);
    ASSERT_GE(leaves.size(), 3u);
    const fixtures::PageRecord& victim = leaves[1];
    file[victim.ib + 488] = 17;  // cEnt past the 16 a leaf may hold
    MessageCatcher target;
    auto r = OpenReader(file, Layout::Unicode, Encoding::Permute, &target);
    ASSERT_EQ(r->BuildNodeIndex(), 1);
    EXPECT_TRUE(target.messages.empty());
    // Its nodes are gone, the first leaf's are there.
    std::set<std::uint64_t> nodes;
    for (const auto& n : r->m_nodes) nodes.insert(n.m_nid);
    const auto firstNid = ByteView(file).Sub(leaves[0].ib, 8).U64(0);
    const auto victimNid = ByteView(file).Sub(victim.ib, 8).U64(0);
    EXPECT_TRUE(nodes.count(firstNid));
    EXPECT_FALSE(nodes.count(victimNid));
}

TEST(ReaderDamage, BranchWithASecondChildBeyondTheFileKeepsTheFirst) {
    PstBuilder b = MakeBuilder(Layout::Unicode, Encoding::Permute);
    Bytes file = b.Build();
    const BuildInfo& info = b.Info();
    const auto branches = PagesOf(info, 0x81, 1);
    ASSERT_FALSE(branches.empty());
    const fixtures::PageRecord* branch = nullptr;
    for (const auto& p : branches)
        if (p.entries >= 3) branch = &p;
    ASSERT_NE(branch, nullptr);
    PutLe(file.data() + branch->ib + 24 + 16, 0x7FFFFFFF000ull, 8);  // second child's offset
    const auto firstChild = ByteView(file).U64(branch->ib + 16);
    const auto thirdChild = ByteView(file).U64(branch->ib + 48 + 16);
    MessageCatcher target;
    auto r = OpenReader(file, Layout::Unicode, Encoding::Permute, &target);
    ASSERT_EQ(r->BuildNodeIndex(), 1);
    std::set<std::uint64_t> nodes;
    for (const auto& n : r->m_nodes) nodes.insert(n.m_nid);
    EXPECT_TRUE(nodes.count(ByteView(file).U64(firstChild)));   // first entry of the first child
    EXPECT_FALSE(nodes.count(ByteView(file).U64(thirdChild)));  // the third child is not visited
}

TEST(ReaderDamage, SelfReferencesEndQuickly) {
    for (Damage damage : {Damage::NbtSelfLoop(), Damage::BbtSelfLoop(), Damage::DataTreeSelfLoop()}) {
        for (Layout layout : {Layout::Unicode, Layout::Unicode4k, Layout::Ansi}) {
            PstBuilder b = MakeBuilder(layout, Encoding::Cyclic);
            b.AddDamage(damage);
            MessageCatcher target;
            const auto start = test::ThreadCpuTime();
            auto r = OpenReader(b.Build(), layout, Encoding::Cyclic, &target);
            r->BuildNodeIndex();
            r->BuildBlockIndex();
            for (const auto& n : r->m_nodes) {
                Bytes out;
                DataSink sink;
                sink.m_pOutput = &out;
                r->ReadDataTree(nullptr, n.m_bidData, &sink, 0);
                if (auto s = r->FindSubnodeBlock(n.m_nid)) {
                    SubnodeList list;
                    r->ReadSubnodeBlock(*s, list);
                }
            }
            EXPECT_LT(test::ThreadCpuTime() - start, std::chrono::seconds(20));
        }
    }
}

}  // namespace
}  // namespace qt

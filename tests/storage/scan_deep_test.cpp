// The Deep scan: the message contexts of every corpus file in every
// encoding, the rules of the heap search on small images written from
// scratch, reading a hit back, progress and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "items/message_summary.h"
#include "scan_fixtures.h"

namespace qt {
namespace {

using namespace scantest;

constexpr std::uint64_t kMessageType = 0x04;  // NID_TYPE_NORMAL_MESSAGE

// The raw offsets of the property contexts of every message of a file, as
// the Standard index knows them (contexts of one block).
std::set<std::uint64_t> MessageContextOffsets(const Sample& s, std::int64_t shift) {
    std::set<std::uint64_t> offsets;
    const Index ix = StandardIndex(s);
    for (const auto& [nid, node] : ix.nodes) {
        if ((nid & 0x1F) != kMessageType || (node.m_bidData & 2)) continue;
        auto it = ix.blocks.find(BlockKey(node.m_bidData));
        if (it != ix.blocks.end()) offsets.insert(it->second.m_ib + static_cast<std::uint64_t>(shift));
    }
    return offsets;
}

std::vector<HeapBlockHit> Scan(const Bytes& file, std::uint8_t mode, Recorder* target = nullptr,
                               bool ansi = false) {
    auto r = Open(file, ansi);
    r->m_hProgressWnd = target;
    return r->ScanHeapBlocks(mode);
}

// Scans a file (shifted by `shift` bytes) and checks that every hit reads
// back as a property-context heap and that every message is among them.
void ExpectFindsEveryMessage(const Sample& s, std::int64_t shift = 0) {
    SCOPED_TRACE(s.name + " shifted by " + std::to_string(shift));
    auto r = Open(Shift(s.bytes, shift), s.Ansi());
    const auto hits = r->ScanHeapBlocks(s.method);
    EXPECT_EQ(hits.size(), r->m_heapBlockHits.size());
    EXPECT_EQ(r->m_nCryptMethod, s.method);
    std::set<std::uint64_t> found;
    std::uint64_t end = 0;
    for (const auto& h : hits) {
        EXPECT_GE(h.m_offset, end) << "hits overlap or are out of order";
        end = h.m_offset + h.m_length;
        found.insert(h.m_offset);
        Bytes heap;
        ASSERT_TRUE(r->ReadHeapBlockAt(h.m_offset, h.m_length, heap)) << std::hex << h.m_offset;
        ASSERT_GE(heap.size(), 16u);
        EXPECT_EQ(heap[2], 0xEC);
        EXPECT_EQ(heap[3], 0xBC);
        // The page map lies inside and its last entry ends the allocations.
        const std::size_t ibHnpm = heap[0] | (heap[1] << 8);
        ASSERT_LE(ibHnpm + 4, heap.size());
        const std::size_t cAlloc = heap[ibHnpm] | (heap[ibHnpm + 1] << 8);
        ASSERT_LE(ibHnpm + 6 + 2 * cAlloc, heap.size());
    }
    const auto expected = MessageContextOffsets(s, shift);
    for (std::uint64_t at : expected)
        EXPECT_TRUE(found.count(at)) << "message context at 0x" << std::hex << at;
}

TEST(DeepScan, FindsTheMessageContextsOfEveryCorpusFile) {
    const auto& samples = CorpusSamples();
    SKIP_WITHOUT_CORPUS(samples);
    for (const auto& s : samples) ExpectFindsEveryMessage(s);
}

TEST(DeepScan, FindsThemInEveryEncodingAndAtAnyShift) {
    const auto& samples = CorpusSamples();
    SKIP_WITHOUT_CORPUS(samples);
    for (const auto& s : samples) {
        if (s.layout == Layout::Unicode4K) {
            ExpectFindsEveryMessage(s, 7);
            continue;
        }
        ExpectFindsEveryMessage(ReEncoded(s, 0));
        ExpectFindsEveryMessage(ReEncoded(s, 2));
    }
    // The search is not tied to any grid: odd shifts of every encoding.
    auto unicode = FindSample(Layout::Unicode, "test_threeItems");
    auto ansi = FindSample(Layout::Ansi, "contacts97");
    for (const Sample& s : {*unicode, ReEncoded(*unicode, 0), ReEncoded(*unicode, 2), ReEncoded(*ansi, 2)})
        ExpectFindsEveryMessage(s, 0x123);
}

TEST(DeepScan, ModesWithoutASearchFindNothing) {
    auto sample = FindSample(Layout::Unicode);
    if (!sample) GTEST_SKIP() << "../shared/corpus is absent; skipped";
    EXPECT_TRUE(Scan(sample->bytes, 4).empty());
    EXPECT_TRUE(Scan(sample->bytes, 255).empty());
    // A plain image with heaps but no block trailers: nothing for modes 2, 3.
    Bytes file(0x1000, 0);
    Place(file, 0x100, MakeHeap({20, 30}));
    EXPECT_EQ(Scan(file, 0).size(), 1u);
    EXPECT_TRUE(Scan(file, 2).empty());
    EXPECT_TRUE(Scan(file, 3).empty());
}

// The heap search on images written from scratch: where a hit begins and
// ends, in the plain (mode 0) and the permuted (mode 1) form.
struct HeapCase {
    std::string what;
    std::vector<std::pair<std::size_t, Bytes>> place;  // offset, bytes
    std::size_t size;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> hits;
};

TEST(DeepScan, TakesAHeapToEndWithItsPageMap) {
    const Bytes small = MakeHeap({4});            // 12 + 4, page map at 16: 24 bytes
    const Bytes odd = MakeHeap({3});              // last allocation ends at 15, page map at 16
    const Bytes empty = MakeHeap({});             // 18 bytes
    const Bytes largest = MakeHeap({8000, 167});  // 8179 + 1 + 4 + 6 = 8190
    Bytes tooLong = MakeHeap({8000, 173});        // 8185 + 1 + 10 = 8196 > 8195
    Bytes broken = small;
    Put(broken, 22, 0x99, 2);  // the page map's last entry is wrong
    Bytes bigAlloc = small;
    Put(bigAlloc, 16, 0x7000, 2);  // cAlloc far too large
    Bytes sigInData = MakeHeap({40});
    sigInData[20] = 0xEC;  // the signature inside the heap's data
    sigInData[21] = 0xBC;
    const std::vector<HeapCase> cases = {
        {"one heap", {{100, small}}, 0x400, {{100, 24}}},
        {"a last allocation ending at an odd offset", {{100, odd}}, 0x400, {{100, 24}}},
        {"a heap without allocations", {{64, empty}}, 0x400, {{64, 18}}},
        {"two heaps side by side", {{100, small}, {124, odd}}, 0x400, {{100, 24}, {124, 24}}},
        {"the largest heap", {{0, largest}}, 0x4000, {{0, 8190}}},
        {"a heap longer than 8195 bytes", {{0, tooLong}}, 0x4000, {}},
        {"a page map that does not end with the last allocation", {{100, broken}}, 0x400, {}},
        {"a page map beyond the search window", {{100, bigAlloc}}, 0x10000, {}},
        {"a signature in a heap's data", {{100, sigInData}}, 0x400, {{100, std::uint32_t(sigInData.size())}}},
        {"a false signature just before a heap",
         {{97, Bytes{0xFF, 0x7F, 0xEC, 0xBC}}, {101, small}},
         0x400,
         {{101, 24}}},
        {"a heap cut by the end of the file", {{0x400 - 20, small}}, 0x400, {}},
        {"a heap that ends with the file", {{0x400 - 24, small}}, 0x400, {{0x400 - 24, 24}}},
        {"a signature in the file's last bytes", {{0x3FE, Bytes{0xEC, 0xBC}}}, 0x400, {}},
    };
    for (const auto& c : cases) {
        for (bool permuted : {false, true}) {
            SCOPED_TRACE(c.what + (permuted ? " (permuted)" : ""));
            Bytes file(c.size, 0x33);
            for (auto [at, bytes] : c.place) {
                if (permuted) PermuteEncode(bytes.data(), bytes.size());
                Place(file, at, bytes);
            }
            file.resize(c.size);
            const auto hits = Scan(file, permuted ? 1 : 0);
            std::vector<std::pair<std::uint64_t, std::uint32_t>> got;
            for (const auto& h : hits) got.emplace_back(h.m_offset, h.m_length);
            EXPECT_EQ(got, c.hits);
        }
    }
}

TEST(DeepScan, SendsProgressInTenStepsAndStopsWhenTheBusyFlagDrops) {
    {
        Recorder target;
        EXPECT_TRUE(Scan(Bytes(), 1, &target).empty());
        const std::vector<std::tuple<unsigned, std::uint64_t, std::int64_t>> expected = {
            {UWM_PROGRESS_RANGE, 0, 10000}, {UWM_PROGRESS_POS, 0, 0}, {UWM_PROGRESS_POS, 10000, 0}};
        EXPECT_EQ(target.sent, expected);
    }
    Bytes file(std::size_t(3) << 20, 0x33);
    for (std::size_t at = 0x1000; at + 64 < file.size(); at += 0x8000) Place(file, at, MakeHeap({20}));
    const std::size_t all = Scan(file, 0).size();
    for (std::uint8_t mode : {0, 1, 2, 3}) {
        Recorder target;
        Scan(file, mode, &target);
        const std::vector<std::uint64_t> expected = {0,    1000, 2000, 3000, 4000, 5000,
                                                     6000, 7000, 8000, 9000, 10000};
        EXPECT_EQ(target.Positions(), expected) << int(mode);
    }
    BusyRestorer restore;
    Recorder target;
    target.onSend = [](unsigned message, std::uint64_t pos) {
        if (message == UWM_PROGRESS_POS && pos == 5000) BusyFlag() = false;
    };
    const std::size_t some = Scan(file, 0, &target).size();
    EXPECT_GT(some, all / 3);
    EXPECT_LT(some, all * 2 / 3);
    EXPECT_EQ(target.Positions().back(), 10000u);  // still sent when stopped
}

TEST(DeepScan, ReadsTheRowOfEveryMessageHitInEveryEncoding) {
    auto sample = FindSample(Layout::Unicode, "test_threeItems");
    auto big = FindSample(Layout::Unicode4K);
    if (!sample || !big) GTEST_SKIP() << "../shared/corpus is absent; skipped";
    for (const Sample& s : {*sample, ReEncoded(*sample, 0), ReEncoded(*sample, 2), *big}) {
        SCOPED_TRACE(s.name);
        auto r = Open(s.bytes, s.Ansi());
        r->ScanHeapBlocks(s.method);
        const auto messages = MessageContextOffsets(s, 0);
        std::size_t rows = 0;
        for (const HeapBlockHit& h : r->m_heapBlockHits) {
            if (!messages.count(h.m_offset)) continue;
            MessageSummary* row = r->ReadMessageSummaryAt(h.m_offset, h.m_length);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->m_messageClass.substr(0, 4), u"IPM.") << std::hex << h.m_offset;
            EXPECT_NE(row->m_subject, u"unknown");
            ++rows;
        }
        EXPECT_EQ(rows, messages.size());
    }
}

TEST(DeepScan, ReadsAHitBackOnlyInsideTheFile) {
    auto sample = FindSample(Layout::Unicode, "test_threeItems");
    if (!sample) GTEST_SKIP() << "../shared/corpus is absent; skipped";
    auto r = Open(sample->bytes, false);
    ASSERT_FALSE(r->ScanHeapBlocks(1).empty());
    const std::uint64_t length = sample->bytes.size();
    struct Bad {
        std::uint64_t offset;
        std::uint32_t length;
    };
    for (const Bad& b : {Bad{length, 16}, Bad{length - 8, 16}, Bad{0, 0}, Bad{0, 0xFFFFFFFFu},
                         Bad{~std::uint64_t(0) - 4, 16}, Bad{0, 0x10000}}) {
        Bytes out;
        EXPECT_FALSE(r->ReadHeapBlockAt(b.offset, b.length, out));
        EXPECT_TRUE(out.empty());
        MessageSummary* s = r->ReadMessageSummaryAt(b.offset, b.length);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->m_displayTo, u"unknown");
        EXPECT_EQ(s->m_sender, u"unknown");
        EXPECT_EQ(s->m_subject, u"unknown");
    }
    // A cyclic or 4 KB hit is read through its trailer: a length that does
    // not match the trailer is refused.
    const Sample cyclic = ReEncoded(*sample, 2);
    auto c = Open(cyclic.bytes, false);
    const auto cyclicHits = c->ScanHeapBlocks(2);
    ASSERT_FALSE(cyclicHits.empty());
    Bytes out;
    EXPECT_TRUE(c->ReadHeapBlockAt(cyclicHits[0].m_offset, cyclicHits[0].m_length, out));
    EXPECT_FALSE(c->ReadHeapBlockAt(cyclicHits[0].m_offset, cyclicHits[0].m_length - 1, out));
    EXPECT_FALSE(c->ReadHeapBlockAt(cyclicHits[0].m_offset + 64, cyclicHits[0].m_length, out));
}

// A property context whose BTH index node names itself at every entry, eight
// levels deep, is read as damaged at once: nothing is lost to name, and the
// walk does not revisit the node (it would take 100^8 steps).
TEST(DeepScan, AHitWhoseIndexNamesItselfIsWalkedOnce) {
    Bytes heap(12, 0);
    heap[2] = 0xEC;
    heap[3] = 0xBC;
    heap[4] = 0x20;  // hidUserRoot: the BTH header
    const Bytes bth = {0xB5, 2, 6, 8, 0x40, 0, 0, 0};  // 8 index levels, root 0x40
    heap.insert(heap.end(), bth.begin(), bth.end());
    for (int i = 0; i < 100; ++i) heap.insert(heap.end(), {0x01, 0x10, 0x40, 0, 0, 0});  // -> 0x40 itself
    const std::size_t ibHnpm = heap.size();
    heap[0] = static_cast<std::uint8_t>(ibHnpm);
    heap[1] = static_cast<std::uint8_t>(ibHnpm >> 8);
    for (const std::size_t v : {std::size_t(2), std::size_t(0), std::size_t(12), std::size_t(20), ibHnpm})
        heap.insert(heap.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    auto r = Open(Bytes(4096, 0), false);
    EXPECT_TRUE(r->DeepHitLostParts(ByteView(heap), SubnodeList{}).empty());
}

}  // namespace
}  // namespace qt

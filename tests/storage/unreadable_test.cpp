// Sectors the disk cannot read, in files held in memory (whose unit is the
// 512-byte sector): a read goes around them and loses only their units, each
// read alone once and named once per scan, and every scan finds at least what
// it finds in the same file with those bytes zeroed. (Files on disk, whose
// unit is the page: tests/app_core/failing_media_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "fixtures/pst_builder.h"
#include "items/recovery.h"
#include "platform/file.h"
#include "platform/services.h"
#include "platform/text.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fx = qt::fixtures;

using test::HeardRanges;

std::shared_ptr<const Bytes> Pattern(std::size_t n) {
    auto bytes = std::make_shared<Bytes>(n);
    for (std::size_t i = 0; i < n; ++i) (*bytes)[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

TEST(UnreadableSectors, AReadLosesOnlyTheFailingSectorsReadOnceAndNamedOnce) {
    const auto data = Pattern(20000);
    // Unaligned holes lose the whole sectors they touch; the last sector of
    // the file is a short one, and ends with the file.
    const std::vector<UnreadableRange> holes = {{0x1100, 0x12FF, EIO}, {0x2345, 0x2345, EIO}, {19990, 19999, EIO}};
    const std::vector<UnreadableRange> lost = {{0x1000, 0x13FF, EIO}, {0x2200, 0x23FF, EIO}, {19968, 19999, EIO}};
    auto isLost = [&](std::uint64_t at) {
        return std::any_of(lost.begin(), lost.end(), [&](const UnreadableRange& r) { return at >= r.first && at <= r.last; });
    };
    HeardRanges heard;
    PlatformFile file;
    file.OpenMemory(data, holes);
    Bytes got(data->size() + 100, 0xEE);
    ASSERT_EQ(file.ReadAt(0, got.data(), got.size()), data->size());
    for (std::size_t i = 0; i < data->size(); ++i)
        ASSERT_EQ(got[i], isLost(i) ? 0 : (*data)[i]) << "byte " << i;
    EXPECT_EQ(file.UnreadableRanges(), lost);
    EXPECT_EQ(heard.Heard(), lost);
    EXPECT_EQ(UnreadableText(lost[0]), "Bytes 0x1000-0x13FF of the PST file cannot be read: Input/output error");
    // Each failing sector was read on its own once.
    std::map<std::uint64_t, int> sectorReads;
    for (const auto& [offset, n] : file.FailedReads())
        if (n <= kSectorSize) ++sectorReads[offset / kSectorSize];
    for (const UnreadableRange& r : lost)
        for (std::uint64_t s = r.first / kSectorSize; s <= r.last / kSectorSize && s * kSectorSize < data->size(); ++s)
            EXPECT_EQ(sectorReads[s], 1) << "sector " << s;
    // Reads after that never touch what is known unreadable, and name
    // nothing again; a read inside a known range reads nothing at all.
    const std::size_t failed = file.FailedReads().size();
    Bytes again(3000);
    EXPECT_EQ(file.ReadAt(0x0F80, again.data(), again.size()), again.size());
    EXPECT_EQ(again[0], (*data)[0x0F80]);
    EXPECT_EQ(again[0x1000 - 0x0F80], 0);
    EXPECT_EQ(file.ReadAt(0x1100, again.data(), 16), 16u);
    EXPECT_EQ(file.FailedReads().size(), failed);
    EXPECT_EQ(heard.Heard().size(), lost.size());
    EXPECT_EQ(file.UnreadableIn(0x1400, 0xE00), std::nullopt);
    EXPECT_EQ(file.UnreadableIn(0x13FF, 1), lost[0]);
    // A file that reads whole is read in one piece.
    PlatformFile whole;
    whole.OpenMemory(data);
    EXPECT_EQ(whole.ReadAt(0, got.data(), data->size()), data->size());
    EXPECT_TRUE(whole.FailedReads().empty());
    EXPECT_TRUE(whole.UnreadableRanges().empty());
}

// A store with messages in one folder, one of them with a body long enough
// for a data tree of several blocks.
struct Store {
    Bytes bytes;
    fx::BuildInfo info;
    std::vector<fx::Nid> messages;
};

Store MakeStore() {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    Store s;
    for (int i = 0; i < 12; ++i) {
        fx::MessageData m;
        m.subject = u"Message " + U16(std::to_string(i));
        m.senderName = u"Sender";
        if (i == 3)
            for (int line = 0; line < 900; ++line) m.body += u"A line of a long body, " + U16(std::to_string(line)) + u".\r\n";
        s.messages.push_back(b.AddMessage(inbox, m));
    }
    s.bytes = b.Build();
    s.info = b.Info();
    return s;
}

struct Found {
    std::size_t items = 0;
    std::vector<UnreadableRange> named;
    std::vector<std::pair<std::uint64_t, std::size_t>> failedReads;
};

// What a scan in the given mode finds in the bytes, with holes that fail.
Found ScanWith(const Bytes& bytes, int mode, const std::vector<UnreadableRange>& holes) {
    HeardRanges heard;
    RecoverySettings s;
    s.m_strPstFilePath = "store.pst";
    s.m_strTempFolderPath = test::TempDir();
    s.m_nRecoveryMode = mode;
    s.m_nPstFileType = 2;
    s.m_nEncryptionType = 1;
    std::unique_ptr<PstClass> r = CreateReader(s);
    r->m_pstFile.OpenMemory(std::make_shared<const Bytes>(bytes), holes);
    const PlatformFile* file = &r->m_pstFile;
    Found found;
    const bool wasBusy = BusyFlag();
    BusyFlag() = true;
    if (mode == 3) {
        EXPECT_EQ(RunDeepScan(r, s, nullptr, [&](const HeapBlockHit&, const MessageSummary&) { ++found.items; }), 1);
    } else {
        const int rc = mode == 2 ? RunAdvancedPhases(r, s, nullptr) : RunStandardPhases(r, s, nullptr);
        if (rc == 1)
            for (const NodeRecord& n : r->m_nodes) found.items += PstClass::GetNidType(n.m_nid) == 4;
    }
    BusyFlag() = wasBusy;
    if (r) file = &r->m_pstFile;
    found.named = heard.Heard();
    if (r) found.failedReads = file->FailedReads();
    return found;
}

TEST(UnreadableSectors, EveryScanFindsAtLeastWhatTheZeroedFileGives) {
    const Store store = MakeStore();
    const fx::BuildInfo& info = store.info;
    auto dataBlock = [&](fx::Nid nid) { return *info.FindBlock(info.FindNode(nid)->bidData); };
    auto span = [](const fx::BlockRecord& b) { return (std::uint64_t(b.cbStored) + 16 + 63) / 64 * 64; };
    // A block of the long body's data tree, not a node's own.
    const fx::BlockRecord* bodyBlock = nullptr;
    for (const fx::BlockRecord& b : info.blocks) {
        const bool nodeData = std::any_of(info.nodes.begin(), info.nodes.end(),
                                          [&](const fx::NodeRecord& n) { return n.bidData == b.bid; });
        if (!b.internal && !nodeData && (!bodyBlock || b.cbStored > bodyBlock->cbStored)) bodyBlock = &b;
    }
    ASSERT_TRUE(bodyBlock);
    const fx::PageRecord* leaf = nullptr;
    for (const fx::PageRecord& p : info.pages)
        if (p.ptype == 0x81 && p.level == 0) leaf = &p;
    ASSERT_TRUE(leaf);
    const fx::BlockRecord heap = dataBlock(store.messages[5]);
    const fx::BlockRecord trailed = dataBlock(store.messages[8]);
    const std::uint64_t length = store.bytes.size();
    const struct Place {
        const char* what;
        std::uint64_t first, last;
    } places[] = {
        {"a data block", bodyBlock->ib + 1000, bodyBlock->ib + 1000 + 4095},
        {"a B-tree page", leaf->ib, leaf->ib + 511},
        {"a Deep hit's heap", heap.ib, heap.ib + 3},
        {"a block trailer", trailed.ib + span(trailed) - 16, trailed.ib + span(trailed) - 1},
        {"the last sector", length - 1, length - 1},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        const UnreadableRange lost{place.first / kSectorSize * kSectorSize,
                                   std::min((place.last / kSectorSize + 1) * kSectorSize, length) - 1, EIO};
        Bytes zeroed = store.bytes;
        std::fill(zeroed.begin() + static_cast<long>(lost.first),
                  zeroed.begin() + static_cast<long>(std::min<std::uint64_t>(lost.last + 1, length)), 0);
        for (int mode : {1, 2, 3}) {
            SCOPED_TRACE(mode);
            const Found z = ScanWith(zeroed, mode, {});
            const Found f = ScanWith(store.bytes, mode, {{place.first, place.last, EIO}});
            EXPECT_GE(f.items, z.items);
            // Named at most once, whole; the scans that read the whole file name it.
            EXPECT_LE(f.named.size(), 1u);
            if (mode != 1) {
                EXPECT_EQ(f.named.size(), 1u);
            }
            for (const UnreadableRange& r : f.named) EXPECT_EQ(r, lost);
            std::map<std::uint64_t, int> sectorReads;
            for (const auto& [offset, n] : f.failedReads)
                if (n <= kSectorSize) ++sectorReads[offset / kSectorSize];
            for (const auto& [sector, reads] : sectorReads) EXPECT_EQ(reads, 1) << "sector " << sector;
        }
    }
}

}  // namespace
}  // namespace qt

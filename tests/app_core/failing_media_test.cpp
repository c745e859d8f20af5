// Failing media through the program's scans and saves: a stretch the disk
// cannot read costs a few failed reads and is named whole, once per scan; a
// file whose device is gone ends the work with the reason; a stop asked while
// a slow stretch is read ends the read within one failed read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/core/recovery_driver.h"
#include "app/core/save_command.h"
#include "app/core/save_walk.h"
#include "driver_support.h"
#include "platform/file.h"
#include "platform/services.h"
#include "recording_sink.h"

namespace qt::test {
namespace {

namespace fs = std::filesystem;

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using test::HeardRanges;

// Reads of [first, last] of the file at path fail with `error`, each after
// `delay`; `onFailure` runs at each failure with its number (from 1).
class FailingRange {
public:
    FailingRange(const std::string& path, std::uint64_t first, std::uint64_t last, int error = EIO,
                 std::function<void(int)> onFailure = {}) {
        SetReadFaults([=, this](const std::string& opened, std::uint64_t offset, std::size_t n) {
            if (opened != path || n == 0 || offset > last || offset + n <= first) return 0;
            const int count = ++m_failures;
            if (onFailure) onFailure(count);
            return error;
        });
    }
    ~FailingRange() { SetReadFaults(nullptr); }
    int Failures() const { return m_failures.load(); }

private:
    std::atomic<int> m_failures{0};
};

fx::MessageData Mail(const std::u16string& subject) {
    fx::MessageData m;
    m.subject = subject;
    m.senderName = u"Sender";
    m.body = u"Body of " + subject + u".\r\n";
    return m;
}

// A store of a few megabytes: mail in two folders and one large attachment.
struct Store {
    std::string path;
    Bytes bytes;
    fx::BuildInfo info;
};

Store MakeStore() {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    const fx::Nid sent = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Sent");
    Store s;
    for (int i = 0; i < 40; ++i) b.AddMessage(i % 2 ? inbox : sent, Mail(u"Message " + U16(std::to_string(i))));
    Bytes data(3 << 20);
    std::uint32_t x = 12345;
    for (std::uint8_t& c : data) c = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    fx::MessageData big = Mail(u"Large");
    big.attachments.push_back({u"large.bin", data, u"application/octet-stream", {}});
    b.AddMessage(inbox, big);
    for (int i = 40; i < 60; ++i) b.AddMessage(inbox, Mail(u"Message " + U16(std::to_string(i))));
    s.path = WriteStore(b, "media.pst");
    s.bytes = ReadWholeFile(s.path);
    s.info = b.Info();
    return s;
}

const Store& TheStore() {
    static const Store store = MakeStore();
    return store;
}

struct ScanRun {
    int rc = 0;
    std::size_t items = 0;
    std::vector<UnreadableRange> named;
    std::size_t failedReads = 0;
    RecordingSink sink;
};

std::size_t FailedReadsOf(const std::string& path) {
    PlatformFile file;  // shares what is known of the file
    return file.OpenReadOnly(path, false) ? file.FailedReads().size() : 0;
}

void ScanInto(ScanRun& run, const std::string& path, int mode) {
    HeardRanges heard;
    const std::size_t failedBefore = FailedReadsOf(path);
    auto scan = ScanOf(path, {fx::Layout::Unicode, fx::Encoding::Permute, "store"}, mode);
    BusyFlag() = true;
    run.rc = RunRecoveryWorker(*scan, run.sink);
    if (mode == 3)
        run.items = run.sink.rows.size();
    else if (scan->m_pReader)
        for (const NodeRecord& n : scan->m_pReader->m_nodes) run.items += PstClass::GetNidType(n.m_nid) == 4;
    run.named = heard.Heard();
    run.failedReads = FailedReadsOf(path) - failedBefore;
}

bool Logged(const RecordingSink& sink, const std::u16string& line) {
    return std::find(sink.log.begin(), sink.log.end(), line) != sink.log.end();
}

// Stretch size x place x mode: the stretch costs about log2(N) + 2 failed
// reads of its N units, is named as one exact range (by the scans that read
// the whole file), and the scan finds what the same bytes zeroed give.
TEST(FailingMedia, AStretchCostsAFewFailedReadsIsNamedWholeAndLosesOnlyItsBytes) {
    const Store& store = TheStore();
    const std::uint64_t length = store.bytes.size();
    const std::uint64_t unit = PageUnit();
    const fx::PageRecord* leaf = nullptr;
    for (const fx::PageRecord& p : store.info.pages)
        if (p.ptype == 0x81 && p.level == 0) leaf = &p;
    ASSERT_TRUE(leaf);
    const fx::BlockRecord* block = nullptr;  // a block of the large attachment
    for (const fx::BlockRecord& b : store.info.blocks)
        if (!b.internal && b.cbStored > 7000 && b.ib > length / 4 && (!block || b.ib < block->ib)) block = &b;
    ASSERT_TRUE(block);
    const struct Place {
        const char* what;
        std::uint64_t at;  // where the stretch starts; 0: it ends with the file
    } places[] = {{"a data block", block->ib + 100}, {"a B-tree page", leaf->ib}, {"the file's end", 0}};
    const struct Size {
        const char* what;
        std::uint64_t bytes;  // 0: the rest of the file
    } sizes[] = {{"one unit", 1}, {"4 KiB", 4096}, {"64 KiB", 64 << 10}, {"1 MiB", 1 << 20}, {"the rest", 0}};
    for (const Place& place : places) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(std::string(place.what) + ", " + size.what);
            std::uint64_t first = place.at, last = 0;
            if (size.bytes == 0) {
                first = place.at ? place.at : length / 2;
                last = length - 1;
            } else if (place.at == 0) {
                first = length - size.bytes;
                last = length - 1;
            } else {
                last = std::min(first + size.bytes - 1, length - 1);
            }
            const UnreadableRange lost{first / unit * unit, std::min((last / unit + 1) * unit, length) - 1, EIO};
            const double units = static_cast<double>((lost.last - lost.first) / unit + 1);
            const std::size_t bound = static_cast<std::size_t>(std::ceil(std::log2(units))) + 3;
            Bytes zeroed = store.bytes;
            std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(lost.first),
                      zeroed.begin() + static_cast<std::ptrdiff_t>(lost.last + 1), 0);
            const std::string zeroedPath = TempDir() + "/zeroed.pst";
            WriteBytes(zeroedPath, zeroed);
            for (int mode : {1, 2, 3}) {
                SCOPED_TRACE(mode);
                ScanRun z, f;
                ScanInto(z, zeroedPath, mode);
                {
                    FailingRange failing(store.path, first, last);
                    ScanInto(f, store.path, mode);
                }
                EXPECT_EQ(f.items, z.items);
                EXPECT_EQ(f.rc, z.rc);
                if (mode == 1) {  // it reads the index, not every byte: what it meets
                    EXPECT_LE(f.failedReads, 64u);
                    for (const UnreadableRange& r : f.named) EXPECT_TRUE(r.first >= lost.first && r.last <= lost.last);
                    continue;
                }
                EXPECT_LE(f.failedReads, bound);
                EXPECT_EQ(f.named, std::vector<UnreadableRange>{lost});
            }
        }
    }
}

// The passes of one scan meet a stretch more than once, and a second scan in
// the same run meets it again: never read again, named once by each.
TEST(FailingMedia, EveryScanNamesTheStretchItMeetsEvenWhenKnown) {
    const Store& store = TheStore();
    const std::uint64_t first = store.bytes.size() / 3 / PageUnit() * PageUnit();
    const UnreadableRange lost{first, first + (256 << 10) - 1, EIO};
    FailingRange failing(store.path, lost.first, lost.last);
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        ScanRun once, again;
        ScanInto(once, store.path, mode);
        ScanInto(again, store.path, mode);
        EXPECT_EQ(once.named, std::vector<UnreadableRange>{lost});
        EXPECT_EQ(again.named, std::vector<UnreadableRange>{lost});
        EXPECT_EQ(again.failedReads, 0u);
    }
    EXPECT_LE(failing.Failures(), 12);
}

// A read error that says the file or its device is gone ends the scan at
// once, with the reason in the log and the box, in every mode; and a save
// counts every item it did not reach as not saved, with the reason.
TEST(FailingMedia, AFileThatIsGoneEndsTheScanAndTheSaveWithTheReason) {
    const Store& store = TheStore();
    for (int error : {ENXIO, ENODEV, ESTALE}) {
        const std::u16string gone = Utf8ToUtf16(FileGoneText(std::strerror(error)));
        for (int mode : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(error) + " mode " + std::to_string(mode));
            FailingRange failing(store.path, 64 << 10, UINT64_MAX - 1, error);
            ScanRun run;
            ScanInto(run, store.path, mode);
            EXPECT_EQ(run.rc, 0);
            ASSERT_FALSE(run.sink.messages.empty());
            EXPECT_EQ(run.sink.messages.back(), gone);
            EXPECT_TRUE(Logged(run.sink, gone));
            EXPECT_LE(failing.Failures(), 2);
            EXPECT_TRUE(run.named.empty());
            // Nor is an index or map that no read reached said to be unreadable.
            for (const std::u16string& line : run.sink.log)
                EXPECT_EQ(line.find(u"of the file cannot be read"), std::u16string::npos) << Utf16ToUtf8(line);
        }
    }
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        ScanRun scanned;
        auto scan = ScanOf(store.path, {fx::Layout::Unicode, fx::Encoding::Permute, "store"}, mode);
        BusyFlag() = true;
        ASSERT_EQ(RunRecoveryWorker(*scan, scanned.sink), 1);
        std::size_t items = scanned.sink.rows.size();
        if (mode != 3)
            for (const NodeRecord& n : scan->m_pReader->m_nodes) items += PstClass::GetNidType(n.m_nid) == 4;
        const std::vector<SaveFolderJob> jobs = SaveJobsFromModel(*scan->m_pTree, [](int) { return true; });
        SaveOptions options;
        options.type = kSaveEml;
        options.destination = TempDir() + "/gone/";
        fs::create_directories(options.destination);
        FailingRange failing(store.path, 0, UINT64_MAX - 1, ENXIO);
        RecordingSink sink;
        SaveCounts counts;
        BusyFlag() = true;
        EXPECT_EQ(SaveRecoveredDataThreadProc(*scan, jobs, options, sink, &counts), 1);
        const std::u16string gone = Utf8ToUtf16(FileGoneText(std::strerror(ENXIO)));
        EXPECT_EQ(counts.gone, gone);
        EXPECT_EQ(counts.written, 0u);
        EXPECT_EQ(counts.failed, items);
        ASSERT_FALSE(sink.messages.empty());
        EXPECT_EQ(sink.messages.back().rfind(gone, 0), 0u) << Utf16ToUtf8(sink.messages.back());
        EXPECT_LE(failing.Failures(), 2);
        // The item the save was reading when the file went is put down to
        // that, not to what its failed reads seemed to show.
        for (const std::u16string& line : sink.log) {
            if (line.find(u"could not be saved") == std::u16string::npos && line.rfind(u"Failed to", 0) != 0) continue;
            EXPECT_NE(line.find(gone), std::u16string::npos) << Utf16ToUtf8(line);
        }
    }
}

// The file went outside any scan (the settings dialog's detection met it):
// the next scan's first read fails at once, and the scan ends with the
// reason, not as a scan aborted for its settings.
TEST(FailingMedia, AScanOfAFileThatWentBeforeItEndsWithTheReason) {
    const Store& store = TheStore();
    const std::u16string gone = Utf8ToUtf16(FileGoneText(std::strerror(ENODEV)));
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        FailingRange failing(store.path, 64 << 10, UINT64_MAX - 1, ENODEV);
        {
            PlatformFile file;
            ASSERT_TRUE(file.OpenReadOnly(store.path, false));
            std::vector<std::uint8_t> bytes(1 << 20);
            EXPECT_THROW(file.ReadAt(0, bytes.data(), bytes.size()), FileError);
        }
        ScanRun run;
        ScanInto(run, store.path, mode);
        EXPECT_EQ(run.rc, 0);
        ASSERT_FALSE(run.sink.messages.empty());
        EXPECT_EQ(run.sink.messages.back(), gone);
        EXPECT_TRUE(Logged(run.sink, gone));
        EXPECT_FALSE(Logged(run.sink, kScanAbortedText));
        EXPECT_EQ(failing.Failures(), 1);
    }
}

// A stretch that reads slowly: a stop asked during one failed read ends the
// scan before the next, and the scan ends as a stopped scan does; only what
// was read before the stop is known unreadable.
TEST(FailingMedia, AStopDuringASlowStretchEndsTheReadWithinOneFailedRead) {
    const Store& store = TheStore();
    const std::uint64_t first = store.bytes.size() / 3 / PageUnit() * PageUnit();
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        int stoppedAt = 0;
        FailingRange failing(store.path, first, store.bytes.size() - 1, EIO, [&](int count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (count == 2) {
                stoppedAt = count;
                BusyFlag() = false;  // the Stop button, during this read
            }
        });
        ScanRun run;
        std::thread worker([&] {
            StoppableWork stoppable;
            ScanInto(run, store.path, mode);
        });
        worker.join();
        if (mode == 1 && failing.Failures() < 2) continue;  // Standard's reads never met it twice
        EXPECT_EQ(failing.Failures(), stoppedAt);
        EXPECT_TRUE(Logged(run.sink, kScanStoppedText));
        PlatformFile file;
        ASSERT_TRUE(file.OpenReadOnly(store.path, false));
        std::uint64_t known = 0;  // the units of the two failed reads at most
        for (const UnreadableRange& r : file.UnreadableRanges()) known += r.last - r.first + 1;
        EXPECT_LE(known, 2 * PageUnit());
    }
}


// A stop during the first failed read of a stretch that holds the indexes:
// the reads the stop cuts short fail the phases, yet the scan ends as a
// stopped scan of a readable file does (stopped, then completed), not as
// an aborted one; unstopped, Standard mode's scan of it is aborted.
TEST(FailingMedia, AStopDuringTheIndexesReadEndsAsAStoppedScan) {
    const Store& store = TheStore();
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        FailingRange failing(store.path, 64 << 10, store.bytes.size() - 1, EIO, [](int count) {
            if (count == 1) BusyFlag() = false;  // the Stop button, during the first failed read
        });
        ScanRun run;
        std::thread worker([&] {
            StoppableWork stoppable;
            ScanInto(run, store.path, mode);
        });
        worker.join();
        EXPECT_EQ(failing.Failures(), 1);
        EXPECT_EQ(run.rc, 1);
        // The one box: no reader's box on what the cut reads seemed to show.
        EXPECT_EQ(run.sink.messages,
                  std::vector<std::u16string>{mode == 3 ? kDeepScanCompletedText : kScanCompletedText});
        EXPECT_TRUE(Logged(run.sink, kScanStoppedText));
        EXPECT_FALSE(Logged(run.sink, kScanAbortedText));
    }
    FailingRange failing(store.path, 64 << 10, store.bytes.size() - 1, EIO);
    ScanRun unstopped;
    ScanInto(unstopped, store.path, 1);
    ASSERT_FALSE(unstopped.sink.messages.empty());
    EXPECT_EQ(unstopped.sink.messages.back(), kScanAbortedText);
}

}  // namespace
}  // namespace qt::test

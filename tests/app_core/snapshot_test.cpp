#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "app/core/file_settings.h"
#include "app/core/snapshot.h"
#include "fixtures/pst_builder.h"
#include "items/message_summary.h"
#include "items/recovery.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/user_file.h"
#include "platform/workfolder.h"
#include "full_folder.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fx = qt::fixtures;
namespace fs = std::filesystem;

std::string WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

class Quiet : public MessageTarget {
public:
    long Send(unsigned, std::uint64_t, std::int64_t) override { return 1; }
};

struct Scan {
    std::string pst;
    CQuillmendAppCore app;
    std::unique_ptr<PstClass> reader;
};

// The PST file scan.pst scanned in the given mode, with the settings a scan
// leaves (layout 1 ANSI, 2 Unicode); a scan that fails fails the test, or
// with `mayFail` leaves scan.reader empty.
void ScanFile(Scan& scan, int mode, int layout, int encryption, bool mayFail = false) {
    RecoverySettings s;
    s.m_strPstFilePath = scan.pst;
    s.m_strTempFolderPath = test::TempDir() + "/work";
    fs::create_directories(s.m_strTempFolderPath);
    s.m_nRecoveryMode = mode;
    s.m_nPstFileType = layout;
    s.m_nEncryptionType = encryption;
    scan.app.m_strTempFolderPath = Utf8ToUtf16(s.m_strTempFolderPath + "/");
    scan.app.m_strPstFilePath = Utf8ToUtf16(scan.pst);
    scan.app.m_nPstFileType = layout;
    scan.app.m_nEncryptionType = encryption;
    scan.app.m_nRecoveryMode = mode;
    scan.reader = CreateReader(s);
    Quiet quiet;
    BusyFlag() = true;  // the scan's loops run while the flag is set
    ASSERT_EQ(scan.reader->OpenPstFile(scan.pst), 1);
    if (mode == 3) {
        RunDeepScan(scan.reader, s, &quiet, [](const HeapBlockHit&, const MessageSummary&) {});
    } else {
        const int rc = mode == 2 ? RunAdvancedPhases(scan.reader, s, &quiet) : RunStandardPhases(scan.reader, s, &quiet);
        if (!mayFail) {
            ASSERT_EQ(rc, 1);
        }
    }
}

// Damage done to a store before it is scanned: to what the builder writes
// (an index entry left out), or to the bytes written, knowing where the
// builder put its blocks.
struct BeforeScan {
    const char* what = "none";
    std::function<void(fx::PstBuilder&, const std::vector<fx::Nid>& messages)> build;
    std::function<void(const fx::BuildInfo&, const std::vector<fx::Nid>& messages, Bytes&)> bytes;
};

// A small store scanned in the given mode, with the settings a scan leaves.
void MakeScan(Scan& scan, int mode, fx::Layout layout = fx::Layout::Unicode, const BeforeScan& damage = {}) {
    fs::path dir = test::TempDir();
    fx::PstBuilder b(layout, fx::Encoding::Permute);
    fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    std::vector<fx::Nid> messages;
    for (int i = 0; i < 5; ++i) {
        fx::MessageData m;
        m.subject = u"Message " + U16(std::to_string(i));
        m.senderName = u"Sender";
        messages.push_back(b.AddMessage(inbox, m));
    }
    if (damage.build) damage.build(b, messages);
    scan.pst = (dir / "store.pst").string();
    Bytes bytes = b.Build();
    if (damage.bytes) damage.bytes(b.Info(), messages, bytes);
    WriteBytes(scan.pst, bytes);
    ScanFile(scan, mode, layout == fx::Layout::Ansi ? 1 : 2, 1);
}

std::string SaveOf(Scan& scan) {
    std::string path = test::TempDir() + "/scan.PSTRECZORBEX";
    EXPECT_EQ(WriteSnapshot(path, SnapshotSettingsOf(scan.app), scan.reader.get(), nullptr), 1);
    // The PST file is locked while a reader has it open, as when the program
    // loads a snapshot after dropping its reader.
    scan.reader->CloseFile();
    return path;
}

// The fields of a saved snapshot in file order, with their lengths: those of
// its mode, then those of its sample record when it has one.
std::vector<std::pair<std::u16string, std::size_t>> FieldsOf(const Bytes& snapshot, int mode) {
    ByteView v(snapshot);
    const std::size_t pathLength = v.U32(0);
    std::vector<std::pair<std::u16string, std::size_t>> fields = {
        {u"PST path length", 4}, {u"PST path", pathLength}, {u"settings", 24}, {u"PST file length", 8}};
    std::size_t at = 4 + pathLength + 24 + 8;
    if (mode == 3) {
        const std::size_t hits = v.U64(at + 9);
        for (auto f : {std::pair<std::u16string, std::size_t>{u"adjustment factor", 8}, {u"crypt method", 1},
                       {u"hit count", 8}, {u"hits", 12 * hits}})
            fields.push_back(f);
        at += 17 + 12 * hits;
    } else {
        const std::size_t workPath = v.U32(at);
        const std::size_t work = v.U64(at + 4 + workPath);
        const std::size_t nodesAt = at + 4 + workPath + 8 + work + 9;
        const std::size_t nodes = v.U64(nodesAt);
        const std::size_t map = v.U64(nodesAt + 8 + 52 * nodes);
        for (auto f : {std::pair<std::u16string, std::size_t>{u"work-file path length", 4},
                       {u"work-file path", workPath}, {u"work-file length", 8}, {u"work-file content", work},
                       {u"adjustment factor", 8}, {u"crypt method", 1}, {u"node count", 8},
                       {u"node records", 52 * nodes}, {u"block map count", 8}, {u"block map entries", 16 * map}})
            fields.push_back(f);
        at = nodesAt + 8 + 52 * nodes + 8 + 16 * map;
    }
    if (at + 12 <= snapshot.size()) {
        for (auto f : {std::pair<std::u16string, std::size_t>{u"sample tag", 8}, {u"sample count", 4},
                       {u"sample entries", 20 * v.U32(at + 8)}})
            fields.push_back(f);
    }
    return fields;
}

// Where a snapshot's sample record starts (its end when it has none).
std::size_t SampleRecordAt(const Bytes& snapshot, int mode) {
    std::size_t at = 0;
    for (const auto& [field, size] : FieldsOf(snapshot, mode)) {
        if (field == u"sample tag") break;
        at += size;
    }
    return at;
}

// The snapshot as one saved without a sample record.
Bytes WithoutSampleRecord(const Bytes& snapshot, int mode) {
    return Bytes(snapshot.begin(), snapshot.begin() + static_cast<long>(SampleRecordAt(snapshot, mode)));
}

// The stretches of the PST file a snapshot's sample record holds.
std::vector<PstClass::FileSpan> SampledStretches(const Bytes& snapshot, int mode) {
    const std::size_t at = SampleRecordAt(snapshot, mode);
    std::vector<PstClass::FileSpan> stretches;
    if (at + 12 > snapshot.size()) return stretches;
    ByteView v(snapshot);
    for (std::size_t i = 0, n = v.U32(at + 8); i < n; ++i)
        stretches.push_back({v.U64(at + 12 + 20 * i), v.U32(at + 12 + 20 * i + 8)});
    return stretches;
}

TEST(Snapshot, StandardAndAdvancedRoundTripRestoresTheScanState) {
    for (int mode : {1, 2}) {
        Scan scan;
        MakeScan(scan, mode);
        std::map<std::uint64_t, std::u16string> subjects;
        for (const NodeRecord& n : scan.reader->m_nodes) {
            if (PstClass::GetNidType(n.m_nid) == 4)
                subjects[n.m_nid] = scan.reader->ReadMessageSummary(n.m_nid)->m_subject;
        }
        ASSERT_EQ(subjects.size(), 5u);
        std::string file = SaveOf(scan);
        CQuillmendAppCore app;
        app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
        std::vector<std::u16string> lines;
        LoadedSnapshot loaded = LoadSnapshot(file, app, nullptr, [&](const std::u16string& l) { lines.push_back(l); });
        ASSERT_EQ(loaded.result, SnapshotLoadResult::Loaded) << mode;
        PstClass& r = *loaded.reader;
        EXPECT_EQ(app.m_nRecoveryMode, mode);
        EXPECT_EQ(app.m_strPstFilePath, Utf8ToUtf16(scan.pst));
        ASSERT_EQ(r.m_nodes.size(), scan.reader->m_nodes.size());
        for (std::size_t i = 0; i < r.m_nodes.size(); ++i) {
            EXPECT_EQ(r.m_nodes[i].m_nid, scan.reader->m_nodes[i].m_nid);
            EXPECT_EQ(r.m_nodes[i].m_iNextSibling, scan.reader->m_nodes[i].m_iNextSibling);
        }
        EXPECT_EQ(r.m_blockMap, scan.reader->m_blockMap);
        EXPECT_EQ(r.m_blockRecords.size(), scan.reader->m_blockRecords.size());
        // The loaded reader reads the items as the scan did.
        for (const auto& [nid, subject] : subjects) EXPECT_EQ(r.ReadMessageSummary(nid)->m_subject, subject);
        EXPECT_EQ(lines.back(), u"loading PST file attributes.");
    }
}

TEST(Snapshot, DeepRoundTripAndGoldenHead) {
    Scan scan;
    MakeScan(scan, 3);
    ASSERT_FALSE(scan.reader->m_heapBlockHits.empty());
    std::string file = SaveOf(scan);
    Bytes bytes = test::ReadWholeFile(file);
    const std::string path = scan.pst;
    ASSERT_GE(bytes.size(), 4 + path.size() + 24 + 8 + 8 + 1 + 8);
    ByteView v(bytes);
    EXPECT_EQ(v.U32(0), path.size());
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 4 + static_cast<long>(path.size())), path);
    std::size_t at = 4 + path.size();
    EXPECT_EQ(v.U32(at), 2u);       // layout
    EXPECT_EQ(v.U32(at + 4), 1u);   // encryption
    EXPECT_EQ(v.U32(at + 8), 0u);   // alignment
    EXPECT_EQ(v.U32(at + 12), 3u);  // mode
    EXPECT_EQ(v.U64(at + 24), fs::file_size(scan.pst));
    EXPECT_EQ(v.U64(at + 24 + 17), scan.reader->m_heapBlockHits.size());
    // The sample record follows the hits: its tag, its count and 20 bytes
    // an entry, each a stretch of the PST file in file order.
    const std::size_t record = at + 24 + 8 + 8 + 1 + 8 + 12 * scan.reader->m_heapBlockHits.size();
    ASSERT_GE(bytes.size(), record + 12);
    EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(record), bytes.begin() + static_cast<long>(record + 8)),
              "QTSAMPLE");
    const std::uint32_t entries = v.U32(record + 8);
    EXPECT_GT(entries, 0u);
    EXPECT_LE(entries, 256u);
    EXPECT_EQ(bytes.size(), record + 12 + 20 * entries);
    const std::vector<PstClass::FileSpan> stretches = SampledStretches(bytes, 3);
    // The header first, then the hits (the first of them among them).
    EXPECT_EQ(stretches.front().offset, 0u);
    EXPECT_EQ(stretches.front().length, 564u);
    EXPECT_TRUE(std::any_of(stretches.begin(), stretches.end(), [&](const PstClass::FileSpan& f) {
        return f.offset == scan.reader->m_heapBlockHits.front().m_offset;
    }));
    for (std::size_t i = 1; i < stretches.size(); ++i) EXPECT_LT(stretches[i - 1].offset, stretches[i].offset);

    CQuillmendAppCore app;
    LoadedSnapshot loaded = LoadSnapshot(file, app, nullptr, nullptr);
    ASSERT_EQ(loaded.result, SnapshotLoadResult::Loaded);
    ASSERT_EQ(loaded.reader->m_heapBlockHits.size(), scan.reader->m_heapBlockHits.size());
    EXPECT_EQ(loaded.reader->m_heapBlockHits[0].m_offset, scan.reader->m_heapBlockHits[0].m_offset);
}

// A temporary folder that cannot hold the work folder is refused by name
// before the scan on screen is let go, in every mode (Deep mode's embedded
// items need it too).
TEST(Snapshot, ATemporaryFolderOtherUsersMayChangeIsRefusedByName) {
    for (int mode : {1, 3}) {
        Scan scan;
        MakeScan(scan, mode);
        const std::string file = SaveOf(scan);
        const std::string open = test::TempDir();
        ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
        CQuillmendAppCore app;
        app.m_strTempFolderPath = Utf8ToUtf16(open);
        bool accepted = false;
        LoadedSnapshot loaded = LoadSnapshot(file, app, nullptr, nullptr, [&] { accepted = true; });
        EXPECT_EQ(loaded.result, SnapshotLoadResult::Refused) << mode;
        EXPECT_EQ(loaded.refusal, TempFolderOpenToOthersText(Utf8ToUtf16(open)));
        EXPECT_FALSE(accepted);
        EXPECT_TRUE(fs::is_empty(open));
        // The reader loaded with a usable folder makes its work folder there.
        app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
        loaded = LoadSnapshot(file, app, nullptr, nullptr);
        ASSERT_EQ(loaded.result, SnapshotLoadResult::Loaded) << mode;
        EXPECT_EQ(loaded.reader->m_strTempFolderPath, Utf16ToUtf8(scan.app.m_strTempFolderPath));
    }
}

TEST(Snapshot, DamagedSnapshotsFailCleanly) {
    Scan scan;
    MakeScan(scan, 1);
    std::string file = SaveOf(scan);
    const Bytes good = test::ReadWholeFile(file);
    const std::size_t head = 4 + scan.pst.size();
    auto attempt = [&](Bytes bytes) {
        std::string path = test::TempDir() + "/bad.PSTRECZORBEX";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        CQuillmendAppCore app;
        app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
        return LoadSnapshot(path, app, nullptr, nullptr);
    };
    // Every truncation fails (stepping through the file keeps this quick)
    // but the one right before the sample record, which leaves a snapshot
    // as one saved without it.
    const std::size_t record = SampleRecordAt(good, 1);
    ASSERT_LT(record, good.size());
    EXPECT_EQ(attempt(WithoutSampleRecord(good, 1)).result, SnapshotLoadResult::Loaded);
    for (std::size_t cut = 0; cut < good.size(); cut += std::max<std::size_t>(1, good.size() / 97)) {
        if (cut == record) continue;
        LoadedSnapshot l = attempt(Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
        EXPECT_NE(l.result, SnapshotLoadResult::Loaded) << cut;
        EXPECT_EQ(l.reader, nullptr);
    }
    struct Patch {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    } patches[] = {
        {"layout 3", head, 3}, {"mode 0", head + 12, 0}, {"mode 4", head + 12, 4},
        {"encoding 4", head + 4, 4}, {"huge path length", 0, 0xFFFFFFF0u},
    };
    for (const Patch& p : patches) {
        Bytes bytes = good;
        PutLe(bytes.data() + p.at, p.value, 4);
        EXPECT_EQ(attempt(bytes).result, SnapshotLoadResult::Refused) << p.what;
    }
    // A first-child link out of range in the first node record.
    ByteView v(good);
    const std::size_t workPathAt = head + 24 + 8;
    const std::size_t workLen = v.U32(workPathAt);
    const std::size_t recordsAt = workPathAt + 4 + workLen;
    const std::size_t nodesAt = recordsAt + 8 + v.U64(recordsAt) + 8 + 1 + 8;
    Bytes badLink = good;
    PutLe(badLink.data() + nodesAt + 28, 0xFFFFFFF0ull, 8);
    const LoadedSnapshot linked = attempt(badLink);
    EXPECT_EQ(linked.result, SnapshotLoadResult::Refused);
    EXPECT_EQ(linked.refusal, u"The snapshot file is damaged: its node record 0 has first child link 4294967280, "
                              u"outside its " + U16(std::to_string(scan.reader->m_nodes.size())) +
                              u" node records.");
    // A foreign file.
    EXPECT_NE(attempt(Bytes(300, 0x41)).result, SnapshotLoadResult::Loaded);
    EXPECT_EQ(LoadSnapshot("/no/such.PSTRECZORBEX", scan.app, nullptr, nullptr).result,
              SnapshotLoadResult::CannotOpen);
}

TEST(Snapshot, StoredWorkFilePathIsNeverWritten) {
    Scan scan;
    MakeScan(scan, 1);
    std::string file = SaveOf(scan);
    Bytes bytes = test::ReadWholeFile(file);
    // Point the stored work-file path at a file of someone else's.
    fs::path victim = fs::path(test::TempDir()) / "victim.txt";
    std::ofstream(victim) << "keep me";
    const std::size_t workPathAt = 4 + scan.pst.size() + 24 + 8;
    const std::size_t oldLen = ByteView(bytes).U32(workPathAt);
    const std::string v = victim.string();
    Bytes patched(bytes.begin(), bytes.begin() + static_cast<long>(workPathAt));
    Bytes len(4);
    PutLe(len.data(), v.size(), 4);
    patched.insert(patched.end(), len.begin(), len.end());
    patched.insert(patched.end(), v.begin(), v.end());
    patched.insert(patched.end(), bytes.begin() + static_cast<long>(workPathAt + 4 + oldLen), bytes.end());
    std::string path = test::TempDir() + "/redirect.PSTRECZORBEX";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(patched.data()),
                                                static_cast<std::streamsize>(patched.size()));
    CQuillmendAppCore app;
    app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
    LoadedSnapshot loaded = LoadSnapshot(path, app, nullptr, nullptr);
    ASSERT_EQ(loaded.result, SnapshotLoadResult::Loaded);
    std::ifstream in(victim);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "keep me");
    EXPECT_NE(loaded.reader->m_tempFile.Path(), v);
}

// The snapshot with its stored PST path replaced.
Bytes WithPstPath(const Bytes& snapshot, const std::string& pst) {
    const std::size_t oldLen = ByteView(snapshot).U32(0);
    Bytes out(4);
    PutLe(out.data(), pst.size(), 4);
    out.insert(out.end(), pst.begin(), pst.end());
    out.insert(out.end(), snapshot.begin() + static_cast<long>(4 + oldLen), snapshot.end());
    return out;
}

TEST(Snapshot, OnlyARegularPstFileOfTheStoredLengthIsOpened) {
    for (int mode : {1, 3}) {
        Scan scan;
        MakeScan(scan, mode);
        const Bytes good = test::ReadWholeFile(SaveOf(scan));
        const Bytes pst = test::ReadWholeFile(scan.pst);
        const fs::path dir = test::TempDir();
        auto write = [&](const fs::path& path, const Bytes& bytes) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            return path.string();
        };
        // A FIFO with no writer: opening it for reading would block.
        const std::string fifo = (dir / "fifo").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        Bytes foreign = pst;
        std::fill(foreign.begin(), foreign.begin() + 4, 'x');
        const std::string notPst = write(dir / "passwd", foreign);
        const std::string shorter = write(dir / "short.pst", Bytes(pst.begin(), pst.end() - 512));
        const std::string longer = write(dir / "long.pst", [&] {
            Bytes b = pst;
            b.resize(b.size() + 1);
            return b;
        }());

        struct Case {
            const char* what;
            std::string snapshot;
            SnapshotLoadResult result;
            std::u16string message;
        } cases[] = {
            {"snapshot is a FIFO", fifo, SnapshotLoadResult::CannotOpen, u""},
            {"snapshot is a directory", dir.string(), SnapshotLoadResult::CannotOpen, u""},
            {"PST path is a FIFO", write(dir / "a.PSTRECZORBEX", WithPstPath(good, fifo)),
             SnapshotLoadResult::Refused, U16(fifo) + u" is not a regular file: the snapshot cannot be loaded."},
            {"PST path is a directory", write(dir / "b.PSTRECZORBEX", WithPstPath(good, dir.string())),
             SnapshotLoadResult::Refused,
             U16(dir.string()) + u" is not a regular file: the snapshot cannot be loaded."},
            {"no PST signature", write(dir / "c.PSTRECZORBEX", WithPstPath(good, notPst)),
             SnapshotLoadResult::Refused, U16(notPst) + u" is not a PST file: the snapshot cannot be loaded."},
            {"shorter than stored", write(dir / "d.PSTRECZORBEX", WithPstPath(good, shorter)),
             SnapshotLoadResult::Refused,
             U16(shorter) + u" is not the length the snapshot stored: the snapshot cannot be loaded."},
            {"longer than stored", write(dir / "e.PSTRECZORBEX", WithPstPath(good, longer)),
             SnapshotLoadResult::Refused,
             U16(longer) + u" is not the length the snapshot stored: the snapshot cannot be loaded."},
            {"PST missing", write(dir / "f.PSTRECZORBEX", WithPstPath(good, (dir / "gone.pst").string())),
             SnapshotLoadResult::Refused,
             U16((dir / "gone.pst").string()) + u" file not found to load recovery snapshot."},
        };
        for (const Case& c : cases) {
            CQuillmendAppCore app;
            app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
            app.m_nRecoveryMode = 2;
            app.m_strPstFilePath = u"on screen.pst";
            bool accepted = false;
            LoadedSnapshot loaded = LoadSnapshot(c.snapshot, app, nullptr, nullptr, [&] { accepted = true; });
            EXPECT_EQ(loaded.result, c.result) << c.what << " mode " << mode;
            EXPECT_EQ(loaded.refusal, c.message) << c.what;
            EXPECT_EQ(loaded.reader, nullptr) << c.what;
            // Refused before anything changed: the scan on screen is kept.
            EXPECT_FALSE(accepted) << c.what;
            EXPECT_EQ(app.m_nRecoveryMode, 2) << c.what;
            EXPECT_EQ(app.m_strPstFilePath, u"on screen.pst") << c.what;
        }
        // The same snapshot of the right file still loads, while the file
        // is held by the scan on screen until it is accepted.
        ASSERT_EQ(scan.reader->OpenPstFile(scan.pst), 1);
        CQuillmendAppCore app;
        app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
        LoadedSnapshot loaded = LoadSnapshot(write(dir / "g.PSTRECZORBEX", good), app, nullptr, nullptr,
                                             [&] { scan.reader->CloseFile(); }, scan.pst);
        EXPECT_EQ(loaded.result, SnapshotLoadResult::Loaded) << mode;
        fs::remove(fifo);
    }
}

long PeakKilobytes() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Hand-made snapshots: sparse files with huge counts, hits outside the PST
// file, every tenth of a snapshot, a PST file locked elsewhere and an empty
// path. Each is refused at once, with its own message, before the scan on
// screen is let go, and without memory to speak of.
TEST(Snapshot, HandMadeSnapshotsAreRefusedAtOnceWithTheirOwnMessage) {
    for (int mode : {1, 2, 3}) {
        Scan scan;
        MakeScan(scan, mode);
        const Bytes good = test::ReadWholeFile(SaveOf(scan));
        const fs::path dir = test::TempDir();
        const std::uint64_t pstLength = fs::file_size(scan.pst);
        const std::u16string pst = U16(scan.pst);
        const auto fields = FieldsOf(good, mode);
        auto startOf = [&](const std::u16string& name) {
            std::size_t at = 0;
            for (const auto& [field, size] : fields) {
                if (field == name) return at;
                at += size;
            }
            ADD_FAILURE() << "no field";
            return at;
        };
        int made = 0;
        // The snapshot's first `keep` bytes, the value at `at` patched, and
        // the file stretched (sparse) to `length`.
        auto make = [&](Bytes bytes, std::uint64_t length = 0) {
            const std::string path = (dir / ("h" + std::to_string(made++) + ".PSTRECZORBEX")).string();
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (length > bytes.size()) {
                EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
            }
            return path;
        };
        auto patched = [&](std::size_t at, std::uint64_t value, int width = 8, std::size_t keep = SIZE_MAX) {
            Bytes b(good.begin(), good.begin() + static_cast<long>(std::min(keep, good.size())));
            PutLe(b.data() + at, value, width);
            return b;
        };
        const std::u16string damaged = u"The snapshot file is damaged: ";
        const std::u16string holds = u" is more than a PST file of " + U16(std::to_string(pstLength)) +
                                     u" bytes can hold.";
        struct Case {
            std::string what, snapshot;
            std::u16string message;
        };
        std::vector<Case> cases;
        const std::uint64_t sparse = 3ull << 29;  // 1.5 GB long, a few KB on disk
        if (mode == 3) {
            const std::size_t count = startOf(u"hit count");
            cases.push_back({"sparse huge hit count", make(patched(count, 1ull << 27, 8, count + 8), sparse),
                             damaged + u"its hit count 134217728" + holds});
            const std::size_t hit = startOf(u"hits");
            const std::u16string inside = u") does not lie inside the PST file of " +
                                          U16(std::to_string(pstLength)) + u" bytes.";
            cases.push_back({"hit past the end", make(patched(hit, pstLength)),
                             damaged + u"its hit 0 (offset " + U16(std::to_string(pstLength)) + u", length " +
                                 U16(std::to_string(ByteView(good).U32(hit + 8))) + inside});
            cases.push_back({"hit across the end", make(patched(hit + 8, pstLength, 4)),
                             damaged + u"its hit 0 (offset " + U16(std::to_string(ByteView(good).U64(hit))) +
                                 u", length " + U16(std::to_string(pstLength)) + inside});
            Bytes zero = patched(hit + 8, 0, 4);
            PutLe(zero.data() + hit, 0, 8);
            cases.push_back({"hit of length 0", make(zero), damaged + u"its hit 0 (offset 0, length 0" + inside});
        } else {
            const std::size_t work = startOf(u"work-file length");
            cases.push_back({"sparse huge work file", make(patched(work, 24ull << 24, 8, work + 8), sparse),
                             damaged + u"its work-file record count 16777216" + holds});
            const std::size_t nodes = startOf(u"node count");
            cases.push_back({"sparse huge node count", make(patched(nodes, 1ull << 27, 8, nodes + 8), sparse),
                             damaged + u"its node count 134217728" + holds});
            const std::size_t map = startOf(u"block map count");
            cases.push_back({"sparse huge map count", make(patched(map, 1ull << 27, 8, map + 8), sparse),
                             damaged + u"its block map count 134217728" + holds});
            cases.push_back({"work file of part records", make(patched(work, 25)),
                             damaged + u"its work-file length 25 is not a whole number of 24-byte block records."});
        }
        // The sample record: within its bounds and whole, or refused.
        const std::size_t record = startOf(u"sample tag");
        const std::size_t entry = record + 12;
        const std::u16string notAStretch = u" is not a stretch of at most 131072 bytes inside the PST file of " +
                                           U16(std::to_string(pstLength)) + u" bytes.";
        const std::u16string entryLength = U16(std::to_string(ByteView(good).U32(entry + 8)));
        cases.push_back({"sample count over its bound", make(patched(record + 8, 257, 4)),
                         damaged + u"its sample count 257 is more than 256."});
        cases.push_back({"sparse huge sample count", make(patched(record + 8, 0xFFFFFFFFu, 4), sparse),
                         damaged + u"its sample count 4294967295 is more than 256."});
        cases.push_back({"sample entry past the end", make(patched(entry, pstLength)),
                         damaged + u"its sample entry 0 (offset " + U16(std::to_string(pstLength)) + u", length " +
                             entryLength + u")" + notAStretch});
        const std::u16string entryOffset = U16(std::to_string(ByteView(good).U64(entry)));
        cases.push_back({"sample entry longer than a block", make(patched(entry + 8, 1u << 20, 4)),
                         damaged + u"its sample entry 0 (offset " + entryOffset + u", length 1048576)" + notAStretch});
        cases.push_back({"sample entry of length 0", make(patched(entry + 8, 0, 4)),
                         damaged + u"its sample entry 0 (offset " + entryOffset + u", length 0)" + notAStretch});
        Bytes longer = good;
        longer.push_back(0);
        cases.push_back({"a byte after the sample entries", make(longer),
                         damaged + u"it holds bytes after its sample entries."});
        Bytes foreign = WithoutSampleRecord(good, mode);
        for (char c : std::string("not a record")) foreign.push_back(static_cast<std::uint8_t>(c));
        cases.push_back({"bytes after the last field", make(foreign),
                         damaged + u"it holds 12 bytes after its last field that are not a sample record."});
        for (int tenth = 0; tenth < 10; ++tenth) {
            const std::size_t cut = good.size() * static_cast<std::size_t>(tenth) / 10;
            if (cut == record) continue;  // a snapshot saved without the record
            std::size_t at = 0;
            std::u16string field;
            for (const auto& [name, size] : fields) {
                if (cut < at + size) {
                    field = name;
                    break;
                }
                at += size;
            }
            cases.push_back({"cut at " + std::to_string(tenth) + "/10",
                             make(Bytes(good.begin(), good.begin() + static_cast<long>(cut))),
                             damaged + u"it ends inside its " + field + u"."});
        }
        cases.push_back({"empty PST path", make(WithPstPath(good, "")),
                         u"The snapshot names no PST file: the snapshot cannot be loaded."});
        cases.push_back({"PST file locked elsewhere", make(good), pst + u" is in use by another process: "
                                                                        u"the snapshot cannot be loaded."});
        // A lock of its own file description, as another process's would be.
        const int lock = ::open(scan.pst.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

        const long peakBefore = PeakKilobytes();
        for (const Case& c : cases) {
            CQuillmendAppCore app;
            app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
            app.m_nRecoveryMode = 2;
            app.m_strPstFilePath = u"on screen.pst";
            bool accepted = false;
            const auto start = test::ThreadCpuTime();
            LoadedSnapshot loaded = LoadSnapshot(c.snapshot, app, nullptr, nullptr, [&] { accepted = true; });
            const double seconds = std::chrono::duration<double>(test::ThreadCpuTime() - start).count();
            EXPECT_EQ(loaded.result, SnapshotLoadResult::Refused) << c.what << " mode " << mode;
            EXPECT_EQ(loaded.refusal, c.message) << c.what << " mode " << mode;
            EXPECT_EQ(loaded.reader, nullptr) << c.what;
            EXPECT_LT(seconds, 1.0) << c.what;
            EXPECT_FALSE(accepted) << c.what;
            EXPECT_EQ(app.m_nRecoveryMode, 2) << c.what;
            EXPECT_EQ(app.m_strPstFilePath, u"on screen.pst") << c.what;
        }
        EXPECT_LT(PeakKilobytes() - peakBefore, 64 * 1024) << "mode " << mode;
        ::close(lock);
        // Once the lock is gone, the same snapshot loads.
        CQuillmendAppCore app;
        app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
        EXPECT_EQ(LoadSnapshot(cases.back().snapshot, app, nullptr, nullptr).result, SnapshotLoadResult::Loaded);
    }
}

TEST(Snapshot, StopEndsTheLoadBeforeTheScanOnScreenIsLetGo) {
    for (int mode : {1, 3}) {
        Scan scan;
        MakeScan(scan, mode);
        const std::string file = SaveOf(scan);
        CQuillmendAppCore app;
        app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
        bool accepted = false;
        BusyFlag() = false;  // Stop
        LoadedSnapshot loaded = LoadSnapshot(file, app, nullptr, nullptr, [&] { accepted = true; });
        BusyFlag() = true;
        EXPECT_EQ(loaded.result, SnapshotLoadResult::Stopped);
        EXPECT_EQ(loaded.refusal, u"Loading snapshot process was stopped.");
        EXPECT_EQ(loaded.reader, nullptr);
        EXPECT_FALSE(accepted);
        EXPECT_EQ(LoadSnapshot(file, app, nullptr, nullptr).result, SnapshotLoadResult::Loaded);
    }
}

// AddressSanitizer reserves more address space than the limit below leaves.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QT_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QT_ADDRESS_SANITIZER 1
#endif
#if !defined(QT_ADDRESS_SANITIZER)
// A PST file of 8 GB (sparse) lets a snapshot claim some hundred million
// block records; with less memory than they take, the load says so.
TEST(Snapshot, AnAllocationFailureSaysTheSnapshotIsTooLarge) {
    Scan scan;
    MakeScan(scan, 1);
    const Bytes good = test::ReadWholeFile(SaveOf(scan));
    const fs::path dir = test::TempDir();
    const std::string big = (dir / "big.pst").string();
    fs::copy_file(scan.pst, big);
    const std::uint64_t bigLength = 8ull << 30;
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(bigLength)), 0);
    Bytes bytes = WithPstPath(good, big);
    const auto fields = FieldsOf(bytes, 1);
    const std::size_t at = 4 + big.size() + 24;
    PutLe(bytes.data() + at, bigLength, 8);
    const std::size_t work = at + 8 + 4 + fields[5].second;
    const std::uint64_t records = 40ull << 20;  // 960 MB of records
    PutLe(bytes.data() + work, records * 24, 8);
    bytes.resize(work + 8);
    const std::string path = (dir / "big.PSTRECZORBEX").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Sparse: the records read as zeros, then the file ends.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() + records * 24)), 0);
    EXPECT_EXIT(
        {
            struct rlimit limit {};
            ::getrlimit(RLIMIT_AS, &limit);
            std::ifstream statm("/proc/self/statm");
            unsigned long pages = 0;
            statm >> pages;
            limit.rlim_cur = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + (256ul << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            CQuillmendAppCore app;
            app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
            LoadedSnapshot loaded = LoadSnapshot(path, app, nullptr, nullptr);
            std::_Exit(loaded.refusal == u"The snapshot file is too large or damaged: it cannot be loaded." ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

// A work file that cannot be written (the disk full; here a file size
// limit) fails the load by the work folder's fault, named with the system's
// reason, and leaves no work file.
TEST(Snapshot, AWorkFileThatCannotBeWrittenNamesTheWorkFolder) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Scan scan;
        MakeScan(scan, mode);
        const std::string file = SaveOf(scan);
        CQuillmendAppCore app;
        app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
        std::string folder = app.GetTempFolder();  // made before the limit
        ASSERT_FALSE(folder.empty());
        folder.pop_back();
        LoadedSnapshot loaded;
        {
            test::FileSizeLimit limit;
            loaded = LoadSnapshot(file, app, nullptr, nullptr);
        }
        EXPECT_EQ(loaded.result, SnapshotLoadResult::Failed);
        EXPECT_EQ(loaded.refusal, u"Load recovery snapshot process failed: unable to write to work folder \"" +
                                      Utf8ToUtf16(folder) + u"\": File too large.");
        EXPECT_FALSE(loaded.reader);
        EXPECT_FALSE(fs::exists(folder + "/" + (mode == 2 ? kAdvancedWorkFile : kStandardWorkFile)));
    }
}

// Loads a snapshot in place of a scan on screen of another file, as the
// Load command does; that scan's settings stay in app when it is refused.
LoadedSnapshot LoadOver(const std::string& snapshot, const Scan& scan, CQuillmendAppCore& app, bool& accepted) {
    app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
    app.m_nRecoveryMode = 2;
    app.m_strPstFilePath = u"on screen.pst";
    accepted = false;
    return LoadSnapshot(snapshot, app, nullptr, nullptr, [&] { accepted = true; });
}

// A PST file changed since the snapshot was saved (another file of the same
// length, a sampled block rewritten in place, its later half zeroed) is
// refused in every mode before the scan on screen is let go; the unchanged
// file loads. A snapshot saved without a sample record knows nothing of the
// bytes: there only what damage cannot explain is refused (blocks of
// another file where the scan found its own, Deep hits gone).
TEST(Snapshot, APstFileChangedSinceTheSnapshotIsRefused) {
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        Scan scan;
        MakeScan(scan, mode);
        const std::string file = SaveOf(scan);
        const Bytes snapshot = test::ReadWholeFile(file);
        const std::string old = WriteBytes(test::TempDir() + "/old.PSTRECZORBEX", WithoutSampleRecord(snapshot, mode));
        const Bytes pst = test::ReadWholeFile(scan.pst);
        // Another store, made the same way with other content, cut or padded
        // to the same length.
        fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
        fx::Nid sent = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Sent Items of another store");
        for (int i = 0; i < 9; ++i) {
            fx::MessageData m;
            m.subject = u"Another subject, longer than the first store's, " + U16(std::to_string(i));
            m.senderName = u"Somebody else";
            b.AddMessage(sent, m);
        }
        Bytes other = b.Build();
        other.resize(pst.size());
        // One byte in the middle of a sampled stretch.
        const std::vector<PstClass::FileSpan> sampled = SampledStretches(snapshot, mode);
        ASSERT_GT(sampled.size(), 2u);
        Bytes rewritten = pst;
        const PstClass::FileSpan& middle = sampled[sampled.size() / 2];
        rewritten[middle.offset + middle.length / 2] ^= 0x5A;
        // The later part of what the file holds zeroed: from the middle of
        // the sampled stretches on (the rest of the file is padding).
        Bytes halved = pst;
        std::fill(halved.begin() + static_cast<long>(middle.offset), halved.end(), 0);
        // Without the record: 1 loads, 0 is refused, -1 either (a change
        // that damage could explain).
        struct Case {
            const char* what;
            const Bytes& bytes;
            bool loads;
            int oldLoads;
        } cases[] = {
            // An Advanced scan's index holds older entries that may name
            // other blocks in the very file scanned; and the two stores
            // share blocks, made the same way, at the same places.
            {"another file of the same length", other, false, mode == 2 ? -1 : 0},
            {"a sampled block rewritten", rewritten, false, -1},
            // Deep mode: the zeroed hits are no longer found.
            {"the later half zeroed", halved, false, mode == 3 ? 0 : 1},
            {"unchanged", pst, true, 1},
        };
        for (const Case& c : cases) {
            WriteBytes(scan.pst, c.bytes);
            for (const auto& [snap, loads] : {std::pair{file, int{c.loads}}, std::pair{old, c.oldLoads}}) {
                if (loads < 0) continue;
                SCOPED_TRACE(snap == old ? "saved without a sample record" : "");
                CQuillmendAppCore app;
                bool accepted = false;
                LoadedSnapshot loaded = LoadOver(snap, scan, app, accepted);
                if (loads == 1) {
                    EXPECT_EQ(loaded.result, SnapshotLoadResult::Loaded) << c.what;
                    continue;
                }
                EXPECT_EQ(loaded.result, SnapshotLoadResult::Refused) << c.what;
                EXPECT_EQ(loaded.refusal, U16(scan.pst) + u" has changed since the snapshot was saved: the "
                                                          u"snapshot cannot be loaded.")
                    << c.what;
                EXPECT_FALSE(accepted) << c.what;
                EXPECT_EQ(app.m_nRecoveryMode, 2) << c.what;
                EXPECT_EQ(app.m_strPstFilePath, u"on screen.pst") << c.what;
            }
        }
    }
}

// Damage the file held before it was scanned is no change: the snapshot of
// the scan loads over the unchanged file in every mode, and so does one
// saved without a sample record.
TEST(Snapshot, AFileDamagedBeforeItsScanLoadsOverItselfUnchanged) {
    // Where the builder put the data block of the first message: the heap
    // of its properties, a hit of the Deep scan.
    auto block = [](const fx::BuildInfo& info, const std::vector<fx::Nid>& messages) {
        return *info.FindBlock(info.FindNode(messages.front())->bidData);
    };
    auto span = [](const fx::BlockRecord& b) { return (b.cbStored + 16 + 63) / 64 * 64; };
    const BeforeScan damages[] = {
        {"a byte in a data block, inside a Deep hit's heap", {},
         [&](const fx::BuildInfo& info, const std::vector<fx::Nid>& m, Bytes& bytes) {
             const fx::BlockRecord b = block(info, m);
             bytes[b.ib + b.cbStored / 2] ^= 0xFF;
         }},
        {"the last byte of a Deep hit's page map", {},
         [&](const fx::BuildInfo& info, const std::vector<fx::Nid>& m, Bytes& bytes) {
             const fx::BlockRecord b = block(info, m);
             bytes[b.ib + b.cbStored - 1] ^= 0xFF;
         }},
        {"the heap header of a Deep hit", {},
         [&](const fx::BuildInfo& info, const std::vector<fx::Nid>& m, Bytes& bytes) {
             bytes[block(info, m).ib + 2] ^= 0xFF;
         }},
        {"the block id in a block trailer", {},
         [&](const fx::BuildInfo& info, const std::vector<fx::Nid>& m, Bytes& bytes) {
             const fx::BlockRecord b = block(info, m);
             bytes[b.ib + span(b) - 8] ^= 0x40;
         }},
        {"the CRC in a block trailer", {},
         [&](const fx::BuildInfo& info, const std::vector<fx::Nid>& m, Bytes& bytes) {
             const fx::BlockRecord b = block(info, m);
             bytes[b.ib + span(b) - 12] ^= 0x01;
         }},
        {"64 KiB of blocks zeroed",
         [](fx::PstBuilder& b, const std::vector<fx::Nid>&) {
             // Messages with long bodies, so that the blocks take more
             // than 64 KiB before the index pages that follow them.
             const fx::Nid large = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Large");
             for (int i = 0; i < 4; ++i) {
                 fx::MessageData m;
                 m.subject = u"Long " + U16(std::to_string(i));
                 for (int line = 0; line < 400; ++line)
                     m.body += u"A line of a long body, number " + U16(std::to_string(line)) + u".\r\n";
                 b.AddMessage(large, m);
             }
         },
         [](const fx::BuildInfo& info, const std::vector<fx::Nid>&, Bytes& bytes) {
             std::uint64_t blocks = UINT64_MAX, pages = UINT64_MAX;
             for (const auto& b : info.blocks) blocks = std::min(blocks, b.ib);
             for (const auto& p : info.pages)
                 if (p.ib > blocks) pages = std::min(pages, p.ib);
             ASSERT_GE(pages - blocks, 80u << 10);
             std::fill_n(bytes.begin() + static_cast<long>(blocks + 8192), 64 << 10, 0);
         }},
        {"a block missing from the block index",
         [](fx::PstBuilder& b, const std::vector<fx::Nid>& m) { b.AddDamage(fx::Damage::DropNodeData(m[1])); }, {}},
    };
    for (const BeforeScan& damage : damages) {
        for (int mode : {1, 2, 3}) {
            SCOPED_TRACE(std::string(damage.what) + ", mode " + std::to_string(mode));
            Scan scan;
            MakeScan(scan, mode, fx::Layout::Unicode, damage);
            if (HasFatalFailure()) return;
            const std::string file = SaveOf(scan);
            const std::string old = WriteBytes(test::TempDir() + "/old.PSTRECZORBEX",
                                               WithoutSampleRecord(test::ReadWholeFile(file), mode));
            for (const std::string& snapshot : {file, old}) {
                CQuillmendAppCore app;
                bool accepted = false;
                const LoadedSnapshot loaded = LoadOver(snapshot, scan, app, accepted);
                EXPECT_EQ(loaded.result, SnapshotLoadResult::Loaded) << (snapshot == old ? "without the record" : "")
                                                                     << " " << Utf16ToUtf8(loaded.refusal);
            }
        }
    }
}

// Sample files, each with one byte flipped in up to 8 of its data blocks
// before the scan: in every mode the snapshot loads over the unchanged copy,
// with or without its sample record, and is refused once a byte of each of
// its data blocks has changed, or another sample file cut to its length has
// been copied over it.
TEST(Snapshot, DamagedSampleFilesLoadOverThemselvesAndNotOnceChanged) {
    const std::string dir = test::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "no sample files";
    const std::string other = dir + "/tghanem__PST__pst_pst.tests_Resources_PST.pst";
    const char* names[] = {
        "apache__tika__tika-parsers_src_test_resources_test-documents_testPST.pst",
        "emk__pstsdk__fairport_test_sample2.pst",  // ANSI
        "mooijtech__go-pst__data_32-bit.pst",      // ANSI, 64 KiB
        "mooijtech__go-pst__data_test-from-aspose.ost",
        "HiraokaHyperTools__pst_to_msg__pst_200_recipients.pst",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const Bytes intact = test::ReadWholeFile(dir + "/" + name);
        ASSERT_FALSE(intact.empty());
        int layout = 0, encryption = 0;
        {
            PstClass probe;
            ASSERT_EQ(probe.OpenPstFile(dir + "/" + name), 1);
            ASSERT_EQ(probe.CheckHeader(), 1);
            layout = probe.DetectFileType() + 1;
            encryption = probe.DetectCryptMethod(layout - 1);
        }
        // The file's data blocks, as a Standard scan of it finds them.
        std::vector<PstClass::FileSpan> blocks;
        {
            Scan pristine;
            pristine.pst = WriteBytes(test::TempDir() + "/pristine.pst", intact);
            ScanFile(pristine, 1, layout, encryption);
            if (HasFatalFailure()) return;
            for (const BlockRecord& r : pristine.reader->m_blockRecords) {
                const auto where = pristine.reader->BlockRecordSpan(r);
                if (r.m_bid != 0 && (r.m_bid & 2) == 0 && r.m_cb > 0 && where)
                    blocks.push_back({where->offset, r.m_cb});
            }
        }
        ASSERT_GE(blocks.size(), 8u);
        std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
        Bytes damaged = intact;
        for (std::size_t i = 0; i < 8; ++i) {
            const PstClass::FileSpan& b = blocks[i * (blocks.size() - 1) / 7];
            damaged[b.offset + b.length / 2] ^= 0xA5;
        }
        Bytes changed = damaged;
        for (const PstClass::FileSpan& b : blocks) changed[b.offset + b.length / 2 + 1] ^= 0x5A;
        Bytes another = test::ReadWholeFile(other);
        another.resize(intact.size());

        for (int mode : {1, 2, 3}) {
            SCOPED_TRACE(mode);
            Scan scan;
            scan.pst = WriteBytes(test::TempDir() + "/copy.pst", damaged);
            ScanFile(scan, mode, layout, encryption);
            if (HasFatalFailure()) return;
            const std::string file = SaveOf(scan);
            const std::string old = WriteBytes(test::TempDir() + "/old.PSTRECZORBEX",
                                               WithoutSampleRecord(test::ReadWholeFile(file), mode));
            CQuillmendAppCore app;
            bool accepted = false;
            EXPECT_EQ(LoadOver(file, scan, app, accepted).result, SnapshotLoadResult::Loaded);
            EXPECT_EQ(LoadOver(old, scan, app, accepted).result, SnapshotLoadResult::Loaded) << "without the record";
            for (const Bytes* bytes : {&changed, &another}) {
                WriteBytes(scan.pst, *bytes);
                const LoadedSnapshot refused = LoadOver(file, scan, app, accepted);
                EXPECT_EQ(refused.result, SnapshotLoadResult::Refused) << (bytes == &changed ? "changed" : "another");
                EXPECT_EQ(refused.refusal,
                          U16(scan.pst) + u" has changed since the snapshot was saved: the snapshot cannot be loaded.");
            }
        }
    }
}

// A save that fails says why; one over a hard link to a file elsewhere, or
// over another user's file, replaces the name with a new file and writes
// nothing into the file that was there; another user's link on the way
// leaves the folder it points at untouched.
TEST(Snapshot, SaveSaysWhyItFailsAndNeverWritesIntoAnotherFile) {
    Scan scan;
    MakeScan(scan, 1);
    const SnapshotSettings settings = SnapshotSettingsOf(scan.app);
    std::string error;
    EXPECT_EQ(WriteSnapshot("/no/such/dir/x.PSTRECZORBEX", settings, scan.reader.get(), nullptr, &error), 0);
    EXPECT_EQ(error, "cannot create the file: No such file or directory");

    const fs::path home = test::TempDir();
    const fs::path shared = test::TempDir();
    ASSERT_EQ(::chmod(shared.c_str(), 01770), 0);
    auto text = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    std::ofstream(home / "old.PSTRECZORBEX") << "the user's own file";
    fs::create_hard_link(home / "old.PSTRECZORBEX", shared / "hard.PSTRECZORBEX");
    EXPECT_EQ(WriteSnapshot((shared / "hard.PSTRECZORBEX").string(), settings, scan.reader.get(), nullptr), 1);
    EXPECT_EQ(text(home / "old.PSTRECZORBEX"), "the user's own file");
    EXPECT_GT(fs::file_size(shared / "hard.PSTRECZORBEX"), 100u);
    if (::getuid() != 0) return;  // another user's file and link need root

    std::ofstream(shared / "b.PSTRECZORBEX") << "theirs";
    ASSERT_EQ(::chown((shared / "b.PSTRECZORBEX").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((shared / "b.PSTRECZORBEX").c_str(), 0666), 0);
    fs::create_hard_link(shared / "b.PSTRECZORBEX", home / "b-kept");
    EXPECT_EQ(WriteSnapshot((shared / "b.PSTRECZORBEX").string(), settings, scan.reader.get(), nullptr), 1);
    EXPECT_EQ(text(home / "b-kept"), "theirs");
    EXPECT_EQ(WriteSnapshot((shared / "new.PSTRECZORBEX").string(), settings, scan.reader.get(), nullptr), 1);
    struct stat st {}, fresh {};
    ASSERT_EQ(::stat((shared / "b.PSTRECZORBEX").c_str(), &st), 0);
    ASSERT_EQ(::stat((shared / "new.PSTRECZORBEX").c_str(), &fresh), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode, fresh.st_mode);  // not the other user's mode

    fs::create_symlink(home, shared / "dir");
    ASSERT_EQ(::lchown((shared / "dir").c_str(), 65534, 65534), 0);
    const std::string through = (shared / "dir" / "old.PSTRECZORBEX").string();
    EXPECT_EQ(WriteSnapshot(through, settings, scan.reader.get(), nullptr, &error), 0);
    EXPECT_EQ(error, LinkOfOtherUserText(through));
    EXPECT_EQ(text(home / "old.PSTRECZORBEX"), "the user's own file");
}

// A file changed in place by a mail program (its header, the root page of
// either B-tree rewritten; the blocks where they were) is refused in every
// mode; so is another file of the same length after a scan that found
// nothing, whose sample holds the header alone.
TEST(Snapshot, TheHeaderAndTheRootPagesAreSampled) {
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        Scan scan;
        MakeScan(scan, mode);
        const std::string file = SaveOf(scan);
        const Bytes pst = test::ReadWholeFile(scan.pst);
        const ByteView header(pst);
        const struct {
            const char* what;
            std::uint64_t at;
        } places[] = {
            {"the header", 0x40},
            {"the node B-tree's root page", header.U64(224) + 100},
            {"the block B-tree's root page", header.U64(240) + 100},
        };
        for (const auto& place : places) {
            Bytes changed = pst;
            changed[place.at] ^= 0x01;
            WriteBytes(scan.pst, changed);
            CQuillmendAppCore app;
            bool accepted = false;
            const LoadedSnapshot loaded = LoadOver(file, scan, app, accepted);
            EXPECT_EQ(loaded.result, SnapshotLoadResult::Refused) << place.what;
            EXPECT_EQ(loaded.refusal,
                      U16(scan.pst) + u" has changed since the snapshot was saved: the snapshot cannot be loaded.");
        }
        WriteBytes(scan.pst, pst);
        CQuillmendAppCore app;
        bool accepted = false;
        EXPECT_EQ(LoadOver(file, scan, app, accepted).result, SnapshotLoadResult::Loaded);
    }
    // Nothing past the first pages: the scans find nothing.
    auto emptied = [](const fx::BuildInfo&, const std::vector<fx::Nid>&, Bytes& bytes) {
        std::fill(bytes.begin() + 0x4400, bytes.end(), 0);
    };
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        Scan scan;
        MakeScan(scan, mode, fx::Layout::Unicode, BeforeScan{"emptied", {}, emptied});
        if (HasFatalFailure()) return;
        EXPECT_TRUE(scan.reader->m_heapBlockHits.empty());
        const std::string file = SaveOf(scan);
        const Bytes pst = test::ReadWholeFile(scan.pst);
        fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
        b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Another store's folder");
        Bytes other = b.Build();
        other.resize(pst.size());
        std::fill(other.begin() + 0x4400, other.end(), 0);
        WriteBytes(scan.pst, other);
        CQuillmendAppCore app;
        bool accepted = false;
        EXPECT_EQ(LoadOver(file, scan, app, accepted).result, SnapshotLoadResult::Refused);
        WriteBytes(scan.pst, pst);
        EXPECT_EQ(LoadOver(file, scan, app, accepted).result, SnapshotLoadResult::Loaded);
    }
}

// Places of the PST file the disk cannot read cost the snapshot only
// themselves: a place unreadable at Save is left out of the sample, one
// unreadable at Load is passed over, and the snapshot loads over the file
// whether the places read again or not. Only when no sampled place can be
// read is the load refused, naming the read error.
TEST(Snapshot, PlacesTheDiskCannotReadArePassedOver) {
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        Scan scan;
        MakeScan(scan, mode);
        const std::string whole = SaveOf(scan);
        const std::vector<PstClass::FileSpan> sampled = SampledStretches(test::ReadWholeFile(whole), mode);
        ASSERT_GT(sampled.size(), 3u);
        // Saved before the sample record existed: its places are the scan's own.
        const std::string old = WriteBytes(test::TempDir() + "/old.PSTRECZORBEX",
                                           WithoutSampleRecord(test::ReadWholeFile(whole), mode));
        const PstClass::FileSpan bad = sampled[sampled.size() / 2];
        const std::pair<std::uint64_t, std::uint64_t> badRange{bad.offset, bad.offset + bad.length - 1};
        std::string atSave;
        {
            // Unreadable while the file is scanned and saved.
            test::UnreadableBytes unreadable(scan.pst, {badRange});
            ScanFile(scan, mode, 2, 1);
            if (HasFatalFailure()) return;
            atSave = test::TempDir() + "/bad.PSTRECZORBEX";
            EXPECT_EQ(WriteSnapshot(atSave, SnapshotSettingsOf(scan.app), scan.reader.get(), nullptr), 1);
            scan.reader->CloseFile();
            for (const PstClass::FileSpan& s : SampledStretches(test::ReadWholeFile(atSave), mode))
                EXPECT_TRUE(s.offset + s.length <= bad.offset || s.offset > badRange.second) << s.offset;
            for (const std::string& snapshot : {whole, atSave, old}) {  // unreadable at Load too
                CQuillmendAppCore app;
                bool accepted = false;
                const LoadedSnapshot loaded = LoadOver(snapshot, scan, app, accepted);
                EXPECT_EQ(loaded.result, SnapshotLoadResult::Loaded) << Utf16ToUtf8(loaded.refusal);
            }
        }
        {  // readable again
            CQuillmendAppCore app;
            bool accepted = false;
            EXPECT_EQ(LoadOver(atSave, scan, app, accepted).result, SnapshotLoadResult::Loaded);
        }
        {  // nothing sampled can be read
            test::UnreadableBytes unreadable(scan.pst, {{0, UINT64_MAX - 1}});
            CQuillmendAppCore app;
            bool accepted = false;
            for (const std::string& snapshot : {whole, old}) {
                const LoadedSnapshot loaded = LoadOver(snapshot, scan, app, accepted);
                EXPECT_EQ(loaded.result, SnapshotLoadResult::Refused);
                EXPECT_NE(Utf16ToUtf8(loaded.refusal).find("of the PST file cannot be read: Input/output error"),
                          std::string::npos)
                    << Utf16ToUtf8(loaded.refusal);
                EXPECT_FALSE(accepted);
            }
        }
        // A reader that lost its file still saves, with what it has.
        scan.reader->CloseFile();
        EXPECT_EQ(WriteSnapshot(test::TempDir() + "/closed.PSTRECZORBEX", SnapshotSettingsOf(scan.app),
                                scan.reader.get(), nullptr),
                  1);
    }
}

// A PST file that is no file (/proc/self/mem, a FIFO) is refused, and so is
// one whose header cannot be read when nothing else the snapshot saw can be
// read: here a Deep snapshot of no hits and no sample record, which samples
// nothing but the header. Where the sample can be read, an unreadable header
// is passed over like any other place.
TEST(Snapshot, APstFileThatIsNoFileOrWhoseHeaderAloneCannotBeReadIsRefused) {
    Scan scan;
    MakeScan(scan, 3);
    const std::string wholePath = SaveOf(scan);
    const Bytes whole = test::ReadWholeFile(wholePath);
    // The snapshot of no hits naming pst of the given length.
    auto nothingSampled = [&](const std::string& pst, std::uint64_t length) {
        Bytes b = WithPstPath(whole, pst);
        std::size_t at = 0, lengthAt = 0;
        for (const auto& [field, size] : FieldsOf(b, 3)) {
            if (field == u"PST file length") lengthAt = at;
            if (field == u"hit count") break;
            at += size;
        }
        b.resize(at + 8);
        PutLe(b.data() + at, 0, 8);
        PutLe(b.data() + lengthAt, length, 8);
        return WriteBytes(test::TempDir() + "/none.PSTRECZORBEX", b);
    };
    const std::string fifo = test::TempDir() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& pst : {std::string("/proc/self/mem"), fifo}) {
        CQuillmendAppCore app;
        bool accepted = false;
        const LoadedSnapshot loaded = LoadOver(nothingSampled(pst, 0), scan, app, accepted);
        EXPECT_EQ(loaded.result, SnapshotLoadResult::Refused) << pst;
        EXPECT_EQ(loaded.refusal, U16(pst) + u" is not a regular file: the snapshot cannot be loaded.");
        EXPECT_FALSE(accepted);
    }
    const std::string none = nothingSampled(scan.pst, fs::file_size(scan.pst));
    {
        test::UnreadableBytes unreadable(scan.pst, {{0, 3}});
        CQuillmendAppCore app;
        bool accepted = false;
        LoadedSnapshot loaded = LoadOver(none, scan, app, accepted);
        EXPECT_EQ(loaded.result, SnapshotLoadResult::Refused);
        const std::string refusal = Utf16ToUtf8(loaded.refusal);
        EXPECT_EQ(refusal.rfind(scan.pst + ": Bytes 0x0-0x", 0), 0u) << refusal;
        EXPECT_NE(refusal.find(" of the PST file cannot be read: Input/output error: the snapshot cannot be loaded."),
                  std::string::npos)
            << refusal;
        EXPECT_FALSE(accepted);
        // The sample of the whole snapshot holds more than the header.
        loaded = LoadOver(wholePath, scan, app, accepted);
        EXPECT_EQ(loaded.result, SnapshotLoadResult::Loaded) << Utf16ToUtf8(loaded.refusal);
    }
    CQuillmendAppCore app;
    bool accepted = false;
    EXPECT_EQ(LoadOver(none, scan, app, accepted).result, SnapshotLoadResult::Loaded);
}

// Every sample file with two 4 KiB stretches of its data blocks unreadable:
// in every mode the snapshot saves, and loads with the stretches unreadable
// and readable again.
TEST(Snapshot, SampleFilesWithUnreadableBlocksSaveAndLoad) {
    const std::string dir = test::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "no sample files";
    for (const test::CorpusFile& f : test::CorpusFiles()) {
        SCOPED_TRACE(f.name);
        const std::string path = dir + "/" + f.name;
        const int layout = f.layout == "ANSI" ? 1 : 2;
        const int encryption = f.layout == "Unicode4K" ? 3 : f.cryptMethod;
        // Two data blocks of the file, as a Standard scan finds them.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        {
            Scan pristine;
            pristine.pst = path;
            RecoverySettings s;
            s.m_strPstFilePath = path;
            s.m_strTempFolderPath = test::TempDir();
            s.m_nPstFileType = layout;
            s.m_nEncryptionType = encryption;
            pristine.reader = CreateReader(s);
            Quiet quiet;
            BusyFlag() = true;
            if (RunStandardPhases(pristine.reader, s, &quiet) != 1) continue;  // the file's index is lost
            for (const BlockRecord& r : pristine.reader->m_blockRecords) {
                const auto where = pristine.reader->BlockRecordSpan(r);
                if (r.m_bid == 0 || (r.m_bid & 2) != 0 || !where) continue;
                const std::uint64_t at = (where->offset + r.m_cb / 2) / 4096 * 4096;
                if (std::none_of(ranges.begin(), ranges.end(), [&](const auto& g) { return g.first == at; }))
                    ranges.push_back({at, at + 4095});
                if (ranges.size() == 2) break;
            }
        }
        for (int mode : {1, 2, 3}) {
            SCOPED_TRACE(mode);
            Scan scan;
            scan.pst = path;
            std::string file = test::TempDir() + "/unreadable.PSTRECZORBEX";
            {
                test::UnreadableBytes unreadable(path, ranges);
                // Standard mode cannot scan a file whose index pages lie there.
                ScanFile(scan, mode, layout, encryption, mode == 1);
                if (!scan.reader) continue;
                std::string error;
                ASSERT_EQ(WriteSnapshot(file, SnapshotSettingsOf(scan.app), scan.reader.get(), nullptr, &error), 1)
                    << error;
                scan.reader->CloseFile();
                CQuillmendAppCore app;
                bool accepted = false;
                const LoadedSnapshot loaded = LoadOver(file, scan, app, accepted);
                EXPECT_EQ(loaded.result, SnapshotLoadResult::Loaded) << Utf16ToUtf8(loaded.refusal);
            }
            CQuillmendAppCore app;
            bool accepted = false;
            const LoadedSnapshot loaded = LoadOver(file, scan, app, accepted);
            EXPECT_EQ(loaded.result, SnapshotLoadResult::Loaded) << "readable again " << Utf16ToUtf8(loaded.refusal);
        }
    }
}

// The log of a save: the lines that tell of the file come once it is
// there; a save that fails ends with the failure and the reason.
TEST(Snapshot, TheLogTellsOfTheFileOnlyWhenItIsSaved) {
    Scan scan;
    MakeScan(scan, 1);
    std::vector<std::u16string> lines;
    const SnapshotLog log = [&](const std::u16string& line) { lines.push_back(line); };
    std::string error;
    const std::string path = test::TempDir() + "/kept.PSTRECZORBEX";
    ASSERT_EQ(WriteSnapshot(path, SnapshotSettingsOf(scan.app), scan.reader.get(), log, &error), 1);
    EXPECT_EQ(lines, (std::vector<std::u16string>{
                         u"Saving snapshot for PST file: " + U16(scan.pst),
                         u"Snapshot file : " + U16(path) + u" is created.",
                         u"Writing PST file information in Snapshot file.",
                         u"Saving snapshot for selected PST file has been completed.",
                     }));
    lines.clear();
    EXPECT_EQ(WriteSnapshot("/no/such/dir/x.PSTRECZORBEX", SnapshotSettingsOf(scan.app), scan.reader.get(), log,
                            &error),
              0);
    EXPECT_EQ(lines, (std::vector<std::u16string>{
                         u"Saving snapshot for PST file: " + U16(scan.pst),
                         u"Failed to save snapshot for Tessaloom process: cannot create the file: No such file or "
                         u"directory.",
                     }));
}

}  // namespace
}  // namespace qt


#include <gtest/gtest.h>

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

class Quiet : public MessageTarget {
public:
    long Send(unsigned, std::uint64_t, std::int64_t) override { return 1; }
};

struct Scan {
    std::string pst;
    CQuillmendAppCore app;
    std::unique_ptr<PstClass> reader;
};

// A small store scanned in the given mode, with the settings a scan leaves.
void MakeScan(Scan& scan, int mode, fx::Layout layout = fx::Layout::Unicode) {
    fs::path dir = test::TempDir();
    fx::PstBuilder b(layout, fx::Encoding::Permute);
    fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    for (int i = 0; i < 5; ++i) {
        fx::MessageData m;
        m.subject = u"Message " + U16(std::to_string(i));
        m.senderName = u"Sender";
        b.AddMessage(inbox, m);
    }
    scan.pst = (dir / "store.pst").string();
    b.BuildToFile(scan.pst);
    RecoverySettings s;
    s.m_strPstFilePath = scan.pst;
    s.m_strTempFolderPath = (dir / "work").string();
    fs::create_directories(s.m_strTempFolderPath);
    s.m_nRecoveryMode = mode;
    s.m_nPstFileType = layout == fx::Layout::Ansi ? 1 : 2;
    s.m_nEncryptionType = 1;
    scan.app.m_strTempFolderPath = Utf8ToUtf16(s.m_strTempFolderPath + "/");
    scan.app.m_strPstFilePath = Utf8ToUtf16(scan.pst);
    scan.app.m_nPstFileType = s.m_nPstFileType;
    scan.app.m_nEncryptionType = 1;
    scan.app.m_nRecoveryMode = mode;
    scan.reader = CreateReader(s);
    Quiet quiet;
    BusyFlag() = true;  // the scan's loops run while the flag is set
    ASSERT_EQ(scan.reader->OpenPstFile(scan.pst), 1);
    if (mode == 3) {
        RunDeepScan(scan.reader, s, &quiet, [](const HeapBlockHit&, const MessageSummary&) {});
    } else if (mode == 2) {
        ASSERT_EQ(RunAdvancedPhases(scan.reader, s, &quiet), 1);
    } else {
        ASSERT_EQ(RunStandardPhases(scan.reader, s, &quiet), 1);
    }
}

std::string SaveOf(Scan& scan) {
    std::string path = test::TempDir() + "/scan.PSTRECZORBEX";
    EXPECT_EQ(WriteSnapshot(path, SnapshotSettingsOf(scan.app), scan.reader.get(), nullptr), 1);
    // The PST file is locked while a reader has it open, as when the program
    // loads a snapshot after dropping its reader.
    scan.reader->CloseFile();
    return path;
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
    EXPECT_EQ(bytes.size(), at + 24 + 8 + 8 + 1 + 8 + 12 * scan.reader->m_heapBlockHits.size());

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
    // Every truncation fails (stepping through the file keeps this quick).
    for (std::size_t cut = 0; cut < good.size(); cut += std::max<std::size_t>(1, good.size() / 97)) {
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

// The fields of a saved snapshot in file order, with their lengths.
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
        return fields;
    }
    const std::size_t workPath = v.U32(at);
    const std::size_t work = v.U64(at + 4 + workPath);
    const std::size_t nodesAt = at + 4 + workPath + 8 + work + 9;
    const std::size_t nodes = v.U64(nodesAt);
    const std::size_t map = v.U64(nodesAt + 8 + 52 * nodes);
    for (auto f : {std::pair<std::u16string, std::size_t>{u"work-file path length", 4}, {u"work-file path", workPath},
                   {u"work-file length", 8}, {u"work-file content", work}, {u"adjustment factor", 8},
                   {u"crypt method", 1}, {u"node count", 8}, {u"node records", 52 * nodes},
                   {u"block map count", 8}, {u"block map entries", 16 * map}})
        fields.push_back(f);
    return fields;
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
        for (int tenth = 0; tenth < 10; ++tenth) {
            const std::size_t cut = good.size() * static_cast<std::size_t>(tenth) / 10;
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

// A PST file that is no longer what the snapshot says of it (another file
// of the same length, or the same file with a block rewritten in place) is
// refused before the scan on screen is let go; the unchanged file loads.
TEST(Snapshot, APstFileChangedSinceTheSnapshotIsRefused) {
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        Scan scan;
        MakeScan(scan, mode);
        const std::string file = SaveOf(scan);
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
        Bytes other = test::ReadWholeFile([&] {
            const std::string path = test::TempDir() + "/other.pst";
            b.BuildToFile(path);
            return path;
        }());
        other.resize(pst.size());
        // One block rewritten: a byte of the first message's data block
        // (Deep mode: of the first hit's heap).
        Bytes rewritten = pst;
        std::uint64_t at = 0;
        if (mode == 3) {
            at = scan.reader->m_heapBlockHits.front().m_offset;
        } else {
            for (const NodeRecord& n : scan.reader->m_nodes) {
                if (PstClass::GetNidType(n.m_nid) != 4) continue;
                at = scan.reader->LookupBlock(n.m_bidData)->m_ib;
                break;
            }
        }
        rewritten[at] ^= 0x5A;
        struct Case {
            const char* what;
            const Bytes& bytes;
            bool loads;
        } cases[] = {
            {"another file of the same length", other, false},
            // An Advanced scan's index holds older entries whose blocks may
            // be partly overwritten in an unchanged file: one block does not
            // tell a change from them.
            {"one block rewritten", rewritten, mode == 2},
            {"unchanged", pst, true},
        };
        for (const Case& c : cases) {
            std::ofstream(scan.pst, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
            CQuillmendAppCore app;
            app.m_strTempFolderPath = scan.app.m_strTempFolderPath;
            app.m_nRecoveryMode = 2;
            app.m_strPstFilePath = u"on screen.pst";
            bool accepted = false;
            LoadedSnapshot loaded = LoadSnapshot(file, app, nullptr, nullptr, [&] { accepted = true; });
            if (c.loads) {
                EXPECT_EQ(loaded.result, SnapshotLoadResult::Loaded) << c.what;
                continue;
            }
            EXPECT_EQ(loaded.result, SnapshotLoadResult::Refused) << c.what;
            EXPECT_EQ(loaded.refusal,
                      U16(scan.pst) + u" has changed since the snapshot was saved: the snapshot cannot be loaded.")
                << c.what;
            EXPECT_FALSE(accepted) << c.what;
            EXPECT_EQ(app.m_nRecoveryMode, 2) << c.what;
            EXPECT_EQ(app.m_strPstFilePath, u"on screen.pst") << c.what;
        }
    }
}

// A snapshot of a sample file loads over it, and is refused once another
// sample file of the same length is copied over it, in every mode.
TEST(Snapshot, ASampleFileOverwrittenByAnotherOfItsLengthIsRefused) {
    const std::string dir = test::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "no sample files";
    const std::string mine = dir + "/apache__tika__tika-parsers_src_test_resources_test-documents_testPST.pst";
    const std::string theirs = dir + "/tghanem__PST__pst_pst.tests_Resources_PST.pst";
    ASSERT_EQ(fs::file_size(mine), 271360u);
    ASSERT_EQ(fs::file_size(theirs), 271360u);
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        const fs::path work = test::TempDir();
        const std::string pst = (work / "testPST.pst").string();
        fs::copy_file(mine, pst);
        RecoverySettings s;
        s.m_strPstFilePath = pst;
        s.m_strTempFolderPath = (work / "work").string();
        fs::create_directories(s.m_strTempFolderPath);
        s.m_nRecoveryMode = mode;
        s.m_nPstFileType = 2;
        s.m_nEncryptionType = 1;
        CQuillmendAppCore app;
        app.m_strTempFolderPath = Utf8ToUtf16(s.m_strTempFolderPath + "/");
        app.m_strPstFilePath = Utf8ToUtf16(pst);
        app.m_nPstFileType = 2;
        app.m_nEncryptionType = 1;
        app.m_nRecoveryMode = mode;
        std::unique_ptr<PstClass> reader = CreateReader(s);
        Quiet quiet;
        BusyFlag() = true;
        ASSERT_EQ(reader->OpenPstFile(pst), 1);
        if (mode == 3) {
            RunDeepScan(reader, s, &quiet, [](const HeapBlockHit&, const MessageSummary&) {});
        } else {
            ASSERT_EQ(mode == 2 ? RunAdvancedPhases(reader, s, &quiet) : RunStandardPhases(reader, s, &quiet), 1);
        }
        const std::string file = (work / "testPST.PSTRECZORBEX").string();
        ASSERT_EQ(WriteSnapshot(file, SnapshotSettingsOf(app), reader.get(), nullptr), 1);
        reader->CloseFile();
        CQuillmendAppCore loader;
        loader.m_strTempFolderPath = app.m_strTempFolderPath;
        EXPECT_EQ(LoadSnapshot(file, loader, nullptr, nullptr).result, SnapshotLoadResult::Loaded);
        fs::copy_file(theirs, pst, fs::copy_options::overwrite_existing);
        const LoadedSnapshot refused = LoadSnapshot(file, loader, nullptr, nullptr);
        EXPECT_EQ(refused.result, SnapshotLoadResult::Refused);
        EXPECT_EQ(refused.refusal,
                  U16(pst) + u" has changed since the snapshot was saved: the snapshot cannot be loaded.");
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

}  // namespace
}  // namespace qt


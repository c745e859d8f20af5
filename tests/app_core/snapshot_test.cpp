#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>

#include "app/core/snapshot.h"
#include "fixtures/pst_builder.h"
#include "items/message_summary.h"
#include "items/recovery.h"
#include "platform/services.h"
#include "platform/text.h"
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
        EXPECT_EQ(attempt(bytes).result, SnapshotLoadResult::Failed) << p.what;
    }
    // A first-child link out of range in the first node record.
    ByteView v(good);
    const std::size_t workPathAt = head + 24 + 8;
    const std::size_t workLen = v.U32(workPathAt);
    const std::size_t recordsAt = workPathAt + 4 + workLen;
    const std::size_t nodesAt = recordsAt + 8 + v.U64(recordsAt) + 8 + 1 + 8;
    Bytes badLink = good;
    PutLe(badLink.data() + nodesAt + 28, 0xFFFFFFF0ull, 8);
    EXPECT_EQ(attempt(badLink).result, SnapshotLoadResult::Failed);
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
             SnapshotLoadResult::PstRefused, U16(fifo) + u" is not a regular file: the snapshot cannot be loaded."},
            {"PST path is a directory", write(dir / "b.PSTRECZORBEX", WithPstPath(good, dir.string())),
             SnapshotLoadResult::PstRefused,
             U16(dir.string()) + u" is not a regular file: the snapshot cannot be loaded."},
            {"no PST signature", write(dir / "c.PSTRECZORBEX", WithPstPath(good, notPst)),
             SnapshotLoadResult::PstRefused, U16(notPst) + u" is not a PST file: the snapshot cannot be loaded."},
            {"shorter than stored", write(dir / "d.PSTRECZORBEX", WithPstPath(good, shorter)),
             SnapshotLoadResult::PstRefused,
             U16(shorter) + u" is not the length the snapshot stored: the snapshot cannot be loaded."},
            {"longer than stored", write(dir / "e.PSTRECZORBEX", WithPstPath(good, longer)),
             SnapshotLoadResult::PstRefused,
             U16(longer) + u" is not the length the snapshot stored: the snapshot cannot be loaded."},
            {"PST missing", write(dir / "f.PSTRECZORBEX", WithPstPath(good, (dir / "gone.pst").string())),
             SnapshotLoadResult::PstRefused,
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
                                             [&] { scan.reader->CloseFile(); });
        EXPECT_EQ(loaded.result, SnapshotLoadResult::Loaded) << mode;
        fs::remove(fifo);
    }
}

TEST(Snapshot, SaveFailureLeavesNoFile) {
    Scan scan;
    MakeScan(scan, 1);
    EXPECT_EQ(WriteSnapshot("/no/such/dir/x.PSTRECZORBEX", SnapshotSettingsOf(scan.app),
                            scan.reader.get(), nullptr), 0);
}

}  // namespace
}  // namespace qt

// Benchmarks of the recovery drivers and the folder listing without widgets
// (the workers report to a sink that only keeps what a UI would be handed),
// on the store bench_reader uses (100,000 messages in 100 folders, Unicode,
// permutation) and on a store with one folder of 10,000 messages.
//
//   bench_drivers [FILE [FOLDER-FILE]]   runs every pass, each in a process of its own
//   bench_drivers PASS FILE              one pass: standard, advanced, deep, listing,
//                                        search, snapshot
//
// The files are written once (default $TMPDIR/qt-bench-100k.pst, the same
// bytes bench_reader writes, and $TMPDIR/qt-bench-10k-folder.pst) and reused
// while they exist; other PST files given are read with the layout and
// encoding detected from them. Figures are printed per pass with their
// targets. A pass that handles fewer messages than the file holds fails and
// says so; the exit status is 1 when any pass failed.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "app/core/app_core.h"
#include "app/core/file_settings.h"
#include "app/core/folder_listing.h"
#include "app/core/message_search.h"
#include "app/core/recovery_driver.h"
#include "app/core/snapshot.h"
#include "bench_store.h"
#include "fixtures/pst_builder.h"
#include "platform/services.h"
#include "platform/text.h"

using namespace qt;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double PeakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// folders x perFolder messages as bench_reader writes them.
void WriteStore(const std::string& path, std::size_t folders, std::size_t perFolder) {
    using namespace qt::fixtures;
    const auto start = Clock::now();
    PstBuilder b(Layout::Unicode, Encoding::Permute, 7);
    b.Options().recordBlocks = false;
    for (std::size_t f = 0; f < folders; ++f) {
        const Nid folder = b.AddFolder(PstBuilder::kIpmSubtree, u"Folder " + U16(std::to_string(f)));
        b.AddGeneratedMessages(folder, perFolder, [f](std::size_t i) {
            MessageData m;
            m.subject = u"Message " + U16(std::to_string(f)) + u"/" + U16(std::to_string(i));
            m.senderName = u"Sender " + U16(std::to_string(i % 97));
            m.senderEmail = u"sender" + U16(std::to_string(i % 97)) + u"@example.com";
            m.body.assign(4000, u'x');
            if (i % 4 == 0) m.attachments.push_back({u"a.bin", Bytes(8000, static_cast<std::uint8_t>(i)), u"", {}});
            return m;
        });
    }
    b.BuildToFile(path);
    std::printf("wrote %s in %.1f s\n", path.c_str(), Seconds(start));
    std::fflush(stdout);
}

// Keeps what the UI would be handed: the rows and the tree.
class KeepingSink : public RecoverySink {
public:
    void AppendLog(const std::u16string&) override { ++calls; }
    void ShowProgress(bool) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override { ++positions; }
    void StartActivityTimer() override {}
    void KillActivityTimer() override {}
    void SetCaption(const std::u16string&) override { ++calls; }
    void SelectOutputTab(int) override {}
    void ShowMessage(const std::u16string&) override {}
    void ResetPanes() override {}
    void SetFolderTree(std::shared_ptr<const FolderTreeModel> t) override { tree = std::move(t); }
    void ClearGrid() override { rows.clear(); }
    void AddGridRows(std::vector<GridItem> batch) override {
        rows.insert(rows.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        ++calls;
    }
    void RequestPreview(std::int64_t) override {}
    void Done(bool ok) override { success = ok; }

    std::vector<GridItem> rows;
    std::shared_ptr<const FolderTreeModel> tree;
    std::size_t calls = 0, positions = 0;
    bool success = false;
};

bench::StoreFacts g_facts;  // of the file the pass runs on

CQuillmendAppCore& Settings(const std::string& path, int mode) {
    CQuillmendAppCore& app = AppCore();
    app.m_strPstFilePath = Utf8ToUtf16(path);
    app.m_nRecoveryMode = mode;
    app.m_nPstFileType = g_facts.layout;
    app.m_nEncryptionType = g_facts.encryption;
    return app;
}

// The messages the folders of a scanned tree hold.
std::size_t TreeMessages(const FolderTreeModel& tree) {
    std::int64_t n = 0;
    for (std::size_t id = 0; id < tree.Size(); ++id) n += tree.Item(static_cast<int>(id)).m_nMessageCount;
    return static_cast<std::size_t>(n);
}

// Open to a filled tree model (or, in Deep mode, the grid's rows).
int PassScan(const std::string& path, int mode, const char* name, double target) {
    // As the file settings dialog refuses it.
    if (mode == 3 && g_facts.encryption == 2) bench::Fail(std::string(name) + ": " + Utf16ToUtf8(kMsgDeepHighEncryption));
    CQuillmendAppCore& app = Settings(path, mode);
    KeepingSink sink;
    const auto start = Clock::now();
    BusyFlag() = true;
    std::shared_ptr<ScanState> scan = BeginRecovery(app, nullptr, sink);
    const int rc = RunRecoveryWorker(*scan, sink);
    const double s = Seconds(start);
    if (rc != 1 || !sink.success || !sink.tree) bench::Fail(std::string("the ") + name + " scan failed");
    // Deep mode lists what it finds in the grid; the other modes fill the tree.
    if (mode == 3)
        bench::RequireAll(name, "listed", sink.rows.size(), g_facts);
    else
        bench::RequireAll(name, "placed in the tree", TreeMessages(*sink.tree), g_facts);
    std::printf("%s: Open to a filled tree in %.3f s (target < %.1f s), %zu tree items, %zu grid rows, "
                "%zu progress positions, %zu nodes, peak RSS %.1f MB (target < 300 MB)\n",
                name, s, target, sink.tree->Size(), sink.rows.size(), sink.positions,
                scan->m_pReader->m_nodes.size(), PeakRssMb());
    return 0;
}

int PassListing(const std::string& path) {
    CQuillmendAppCore& app = Settings(path, 1);
    KeepingSink sink;
    BusyFlag() = true;
    std::shared_ptr<ScanState> scan = BeginRecovery(app, nullptr, sink);
    if (RunRecoveryWorker(*scan, sink) != 1) bench::Fail("listing: the Standard scan failed");
    int biggest = -1;
    for (std::size_t id = 0; id < scan->m_pTree->Size(); ++id) {
        const FolderTreeItem& it = scan->m_pTree->Item(static_cast<int>(id));
        if (biggest < 0 || it.m_nMessageCount > scan->m_pTree->Item(biggest).m_nMessageCount)
            biggest = static_cast<int>(id);
    }
    KeepingSink listing;
    const auto start = Clock::now();
    BusyFlag() = true;
    if (biggest < 0 || !BeginFolderListing(*scan, biggest, listing) ||
        FolderScanThreadProc(*scan, biggest, listing) != 1) {
        std::fprintf(stderr, "bench: the listing failed\n");
        return 1;
    }
    const double s = Seconds(start);
    const auto folderMessages = static_cast<std::size_t>(scan->m_pTree->Item(biggest).m_nMessageCount);
    if (listing.rows.size() < folderMessages || folderMessages == 0)
        bench::Fail("listing: " + std::to_string(listing.rows.size()) + " rows of a folder of " +
                    std::to_string(folderMessages) + " messages");
    std::printf("listing: %zu rows of a folder of %lld messages in %.3f s (target < 0.5 s, %.0f rows/s, "
                "%zu sink calls), peak RSS %.1f MB\n",
                listing.rows.size(), static_cast<long long>(scan->m_pTree->Item(biggest).m_nMessageCount), s,
                listing.rows.size() / s, listing.calls, PeakRssMb());
    return 0;
}

// Message search over every folder by sender, after a Standard scan.
int PassSearch(const std::string& path) {
    CQuillmendAppCore& app = Settings(path, 1);
    KeepingSink sink;
    BusyFlag() = true;
    std::shared_ptr<ScanState> scan = BeginRecovery(app, nullptr, sink);
    if (RunRecoveryWorker(*scan, sink) != 1) bench::Fail("search: the Standard scan failed");
    // The search reads every message of the folders it is given: all of them.
    bench::RequireAll("search", "placed in the searched folders", TreeMessages(*scan->m_pTree), g_facts);
    std::vector<SearchFolder> folders;
    for (std::size_t id = 0; id < scan->m_pTree->Size(); ++id) {
        const FolderTreeItem& it = scan->m_pTree->Item(static_cast<int>(id));
        if (it.m_nNodeIndex >= 0) folders.push_back({it.m_nNodeIndex, it.m_strText});
    }
    SearchCriteria criteria;
    criteria.from = SearchUpper(u"sender 5");
    std::size_t hits = 0;
    const auto start = Clock::now();
    BusyFlag() = true;
    SearchFolders(*scan->m_pReader, folders, criteria, [&](SearchHit&&) { ++hits; });
    const double s = Seconds(start);
    std::printf("search: %zu messages found by sender in %zu folders in %.3f s (target < 2 s), peak RSS %.1f MB\n",
                hits, folders.size(), s, PeakRssMb());
    return 0;
}

// Snapshot save and load of a Standard scan.
int PassSnapshot(const std::string& path) {
    CQuillmendAppCore& app = Settings(path, 1);
    KeepingSink sink;
    BusyFlag() = true;
    std::shared_ptr<ScanState> scan = BeginRecovery(app, nullptr, sink);
    if (RunRecoveryWorker(*scan, sink) != 1) bench::Fail("snapshot: the Standard scan failed");
    const std::string file = Utf16ToUtf8(app.m_strTempFolderPath) + "/bench.PSTRECZORBEX";
    const double rssBefore = PeakRssMb();
    auto start = Clock::now();
    if (WriteSnapshot(file, SnapshotSettingsOf(app), scan->m_pReader.get(), nullptr) != 1)
        bench::Fail("snapshot: cannot write " + file);
    const double saved = Seconds(start);
    const std::size_t nodes = scan->m_pReader->m_nodes.size();
    scan->m_pReader.reset();  // lets go of the PST file
    BusyFlag() = true;        // the load, like the scan, runs while it is on
    start = Clock::now();
    LoadedSnapshot loaded = LoadSnapshot(file, app, nullptr, nullptr);
    const double load = Seconds(start);
    if (loaded.result != SnapshotLoadResult::Loaded || loaded.reader->m_nodes.size() != nodes)
        bench::Fail("snapshot: the loaded snapshot does not hold the scan's nodes");
    bench::RequireAll("snapshot", "restored", bench::CountMessages(*loaded.reader), g_facts);
    std::printf("snapshot: save %.3f s, load %.3f s (targets < 2 s each), %zu nodes, peak RSS %.1f MB "
                "(%.1f MB before the snapshot)\n",
                saved, load, nodes, PeakRssMb(), rssBefore);
    ::unlink(file.c_str());
    return 0;
}

int RunPass(const std::string& pass, const std::string& path) {
    g_facts = bench::ReadStoreFacts(path);
    // A work folder of this run's own, so a concurrent run is not emptied;
    // removed however the pass ends.
    static char base[] = "/tmp/qt-bench-drivers-XXXXXX";
    if (!mkdtemp(base)) return 1;
    AppCore().m_strTempFolderPath = Utf8ToUtf16(base);
    // Made before the handler is registered, so that what it uses is still
    // there when it runs.
    AppCore().GetTempFolder();
    std::atexit([] {
        AppCore().CleanTempFolder();
        ::rmdir(base);
    });
    if (pass == "standard") return PassScan(path, 1, "standard", 1.5);
    if (pass == "advanced") return PassScan(path, 2, "advanced", 3.0);
    if (pass == "deep") return PassScan(path, 3, "deep", 5.0);
    if (pass == "listing") return PassListing(path);
    if (pass == "search") return PassSearch(path);
    if (pass == "snapshot") return PassSnapshot(path);
    std::fprintf(stderr, "bench: unknown pass %s\n", pass.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // "PASS FILE" runs one pass; two file names run every pass on them.
    if (argc == 3 && std::string(argv[1]).find('.') == std::string::npos) return RunPass(argv[1], argv[2]);
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const std::string path = argc >= 2 ? argv[1] : dir + "/qt-bench-100k.pst";
    const std::string folderPath = argc >= 3 ? argv[2] : dir + "/qt-bench-10k-folder.pst";
    if (access(path.c_str(), R_OK) != 0) WriteStore(path, 100, 1000);
    if (access(folderPath.c_str(), R_OK) != 0) WriteStore(folderPath, 1, 10000);
    const std::pair<const char*, const std::string*> passes[] = {
        {"standard", &path}, {"advanced", &path}, {"deep", &path}, {"listing", &folderPath},
        {"search", &path}, {"snapshot", &path}};
    std::string failed;
    for (const auto& [pass, file] : passes) {
        const std::string command = std::string("'") + argv[0] + "' " + pass + " '" + *file + "'";
        if (std::system(command.c_str()) != 0) failed += std::string(" ") + pass;
    }
    if (!failed.empty()) {
        std::fprintf(stderr, "bench: failed passes:%s\n", failed.c_str());
        return 1;
    }
    return 0;
}

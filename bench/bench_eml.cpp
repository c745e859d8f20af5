// Writing every item of the benchmark store as a file of its own, side by
// side with the peers on the same file:
//
//   ours       Standard recovery, then every item written with SaveAsEml
//              (UTF-8 mode; contacts and appointments with their writers)
//              into a folder per store folder
//   save walk  the program's saving walk: Standard scan, every folder of the
//              tree checked, saved as EML as the Save command does
//   readpst    readpst -j 0 -e   (one .eml file per message, a folder per
//              store folder)
//   pffexport  pffexport -m items (a folder per message)
//
//   bench_eml [FILE]            runs all four twice, each in a process of
//                               its own, and prints wall time, peak RSS and
//                               the ratios of the better runs
//   bench_eml eml FILE DIR      our pass alone
//   bench_eml walk FILE DIR     the saving walk alone
//
// The store is the one bench_reader writes (default $TMPDIR/qt-bench-100k.pst),
// written first when missing, or any PST file given (layout and encoding read
// from it). Output goes to a temporary folder that is removed after each run.
// A run that writes fewer files than the file holds messages did not do the
// job: it is reported, no ratio is printed for it, and the exit status is 1.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/recovery_driver.h"
#include "app/core/save_command.h"
#include "bench_store.h"
#include "items/item_record.h"
#include "items/recovery.h"
#include "platform/services.h"
#include "platform/text.h"
#include "storage/pst_class.h"

using namespace qt;
using bench::Measure;
using bench::Run;
namespace fs = std::filesystem;

namespace {

class NullTarget : public MessageTarget {
public:
    long Send(unsigned, std::uint64_t, std::int64_t) override { return 1; }
};

int PassEml(const std::string& path, const std::string& dir) {
    BusyFlag() = true;
    const bench::StoreFacts facts = bench::ReadStoreFacts(path);
    RecoverySettings settings = bench::SettingsFor(path, facts);
    settings.m_strTempFolderPath = dir + "/..";
    settings.m_bSupportNonEnglish = true;
    NullTarget target;
    auto r = CreateReader(settings);
    if (RunStandardPhases(r, settings, &target) != 1) bench::Fail("ours: the Standard phases failed");
    std::size_t written = 0, failed = 0;
    std::set<std::uint32_t> folders;
    for (const NodeRecord& n : r->m_nodes) {
        if (PstClass::GetNidType(n.m_nid) != 4) continue;
        std::unique_ptr<ItemRecord> item = r->ReadMessageWithEntryId(n.m_nid);
        if (!item) {
            ++failed;
            continue;
        }
        // A folder of files for each folder of the store, as saving makes them.
        const std::string folder = dir + "/" + std::to_string(n.m_nidParent);
        if (folders.insert(n.m_nidParent).second) fs::create_directories(folder);
        const std::u16string base = Utf8ToUtf16(folder + "/" + std::to_string(n.m_nid));
        if (item->m_kind == kItemContact)
            r->SaveAsVcf(item.get(), base + u".vcf");
        else if (item->m_kind == kItemAppointment)
            r->SaveAsIcs(item.get(), base + u".ics");
        else
            r->SaveAsEml(item.get(), base + u".eml", n.m_nid, 1, base + u"-");
        (r->m_nLastWriteResult == 1 ? written : failed) += 1;
        r->FreeItemRecord(item);
    }
    std::printf("ours: %zu files written, %zu failed\n", written, failed);
    std::fflush(stdout);
    // Like the program on Close: the process ends without tearing the
    // reader's indexes down.
    _exit(failed == 0 && written >= facts.messages ? 0 : 1);
}

// The program's saving walk: a Standard scan, then every folder of the tree
// checked and saved as EML, the way the Save command runs it.
class SavingSink : public bench::QuietSink {
public:
    void Done(bool ok) override { success = ok; }
    bool success = false;
};

int PassWalk(const std::string& path, const std::string& dir) {
    const bench::StoreFacts facts = bench::ReadStoreFacts(path);
    CQuillmendAppCore& app = AppCore();
    app.m_strPstFilePath = Utf8ToUtf16(path);
    app.m_nRecoveryMode = 1;
    app.m_nPstFileType = facts.layout;
    app.m_nEncryptionType = facts.encryption;
    app.m_strTempFolderPath = Utf8ToUtf16(dir + "/../work");
    fs::create_directories(dir + "/../work");
    SavingSink sink;
    BusyFlag() = true;
    std::shared_ptr<ScanState> scan = BeginRecovery(app, nullptr, sink);
    if (RunRecoveryWorker(*scan, sink) != 1) bench::Fail("save walk: the Standard scan failed");
    SaveOptions options;
    options.type = kSaveEml;
    options.destination = dir + "/";
    std::vector<SaveFolderJob> jobs = SaveJobsFromModel(*scan->m_pTree, [](int) { return true; });
    BusyFlag() = true;
    const int rc = SaveRecoveredDataThreadProc(*scan, jobs, options, sink);
    _exit(rc == 1 ? 0 : 1);
}

// The items a run wrote: files of a saved kind (the ones beside them, such as
// logs, do not count); for pffexport, which writes a folder per item named
// after its kind and number ("Message00001", "Contact00002"), those folders.
std::size_t CountItems(const fs::path& dir, bool itemFolders) {
    std::size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        if (itemFolders) {
            static const std::regex itemFolder("[A-Z][a-z]+[0-9]{5}");
            n += it->is_directory() && std::regex_match(p.filename().string(), itemFolder);
        } else if (it->is_regular_file()) {
            const std::string ext = p.extension().string();
            n += ext == ".eml" || ext == ".vcf" || ext == ".ics";
        }
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "eml") return PassEml(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "walk") return PassWalk(argv[2], argv[3]);
    const std::string path = argc == 2 ? argv[1] : bench::DefaultStorePath();
    if (access(path.c_str(), R_OK) != 0) bench::WriteBenchStore(path);
    const fs::path self = fs::absolute(argv[0]);
    const bench::StoreFacts facts = bench::ReadStoreFacts(path);
    std::printf("%s: %zu messages\n", path.c_str(), facts.messages);

    // A warm page cache for every contestant.
    Measure({"cat", path}, "/");

    struct Contestant {
        const char* name;
        std::vector<std::string> argv;
    };
    const fs::path work = fs::temp_directory_path() / ("qt-bench-eml-" + std::to_string(getpid()));
    const std::string out = (work / "out").string();
    const std::vector<Contestant> contestants = {
        {"ours", {self.string(), "eml", path, out}},
        {"save walk", {self.string(), "walk", path, out}},
        {"readpst", {"readpst", "-q", "-j", "0", "-e", "-o", out, path}},
        {"pffexport", {"pffexport", "-q", "-m", "items", "-t", out + "/x", path}},
    };
    // Two rounds, the contestants taking turns; the better run of each counts
    // (the machine may be busy with other work).
    constexpr int kRounds = 2;
    std::vector<Run> runs(contestants.size());
    std::vector<bool> whole(contestants.size(), true);  // every run did the whole job
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < contestants.size(); ++k) {
            const Contestant& c = contestants[k];
            fs::remove_all(work);
            fs::create_directories(out);
            ::sync();
            const Run run = Measure(c.argv, out);
            const std::size_t items = CountItems(out, k == 3);
            std::printf("%-10s %8.2f s  peak RSS %8.1f MB  exit %d  %zu items written\n", c.name, run.seconds,
                        run.peakMb, run.status, items);
            if (run.status != 0 || items < facts.messages) {
                std::printf("%-10s did not do the whole job: exit %d, %zu of %zu items written\n", c.name,
                            run.status, items, facts.messages);
                whole[k] = false;
            }
            std::fflush(stdout);
            if (round == 0 || run.seconds < runs[k].seconds) runs[k] = run;
        }
    }
    fs::remove_all(work);
    // Ratios only between runs that did the whole job.
    const Run& readpst = runs[2];
    const Run& pffexport = runs[3];
    if (!whole[2] && !whole[3]) std::printf("no peer did the whole job: no ratio\n");
    const bool readpstFaster = whole[2] && (!whole[3] || readpst.seconds <= pffexport.seconds);
    const Run& faster = readpstFaster ? readpst : pffexport;
    const char* fasterName = readpstFaster ? "readpst" : "pffexport";
    for (std::size_t k : {std::size_t{0}, std::size_t{1}}) {
        if (!whole[k]) {
            std::printf("%s: no ratio, the run did not do the whole job\n", contestants[k].name);
            continue;
        }
        if (!whole[2] && !whole[3]) continue;
        std::printf("%s: %.2fx the faster peer (%s), target 3x; memory", contestants[k].name,
                    faster.seconds / runs[k].seconds, fasterName);
        if (whole[2]) std::printf(" %.2fx readpst", runs[k].peakMb / readpst.peakMb);
        if (whole[3]) std::printf(" %.2fx pffexport", runs[k].peakMb / pffexport.peakMb);
        std::printf(", target at most 2x\n");
    }
    for (std::size_t k = 0; k < contestants.size(); ++k)
        if (!whole[k]) {
            std::fprintf(stderr, "bench: %s did not do the whole job\n", contestants[k].name);
            return 1;
        }
    return 0;
}

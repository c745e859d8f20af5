// Saving every item as MSG beside saving them as EML, both through the
// program's saving walk, and readpst -j 0 -m on the same file: wall time and
// peak memory of each, two rounds, the better run counting.
//
//   build/bench/bench_msg [FILE]
//
// FILE defaults to the 100,000-message benchmark store (bench_store.h),
// written first when missing. Targets: MSG at most 1.5x the EML time, and at
// most a third of readpst's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/recovery_driver.h"
#include "app/core/save_command.h"
#include "bench_store.h"
#include "platform/services.h"
#include "platform/text.h"

using namespace qt;
using bench::Measure;
using bench::Run;
namespace fs = std::filesystem;

namespace {

// A Standard scan, then every folder saved with the output type, the way
// the Save command runs it.
int PassWalk(SaveOutputType type, const std::string& path, const std::string& dir) {
    CQuillmendAppCore& app = AppCore();
    app.m_strPstFilePath = Utf8ToUtf16(path);
    app.m_nRecoveryMode = 1;
    app.m_nPstFileType = 2;
    app.m_nEncryptionType = 1;
    app.m_strTempFolderPath = Utf8ToUtf16(dir + "/../work");
    fs::create_directories(dir + "/../work");
    bench::QuietSink sink;
    BusyFlag() = true;
    std::shared_ptr<ScanState> scan = BeginRecovery(app, nullptr, sink);
    if (RunRecoveryWorker(*scan, sink) != 1) return 1;
    SaveOptions options;
    options.type = type;
    options.destination = dir + "/";
    std::vector<SaveFolderJob> jobs = SaveJobsFromModel(*scan->m_pTree, [](int) { return true; });
    BusyFlag() = true;
    const int rc = SaveRecoveredDataThreadProc(*scan, jobs, options, sink);
    _exit(rc == 1 ? 0 : 1);
}

std::size_t CountFiles(const fs::path& dir) {
    std::size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        n += it->is_regular_file();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "eml") return PassWalk(kSaveEml, argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "msg") return PassWalk(kSaveMsg, argv[2], argv[3]);
    const std::string path = argc == 2 ? argv[1] : bench::DefaultStorePath();
    if (access(path.c_str(), R_OK) != 0) bench::WriteBenchStore(path);
    const fs::path self = fs::absolute(argv[0]);
    Measure({"cat", path}, "/");  // a warm page cache for every contestant

    const fs::path work = fs::temp_directory_path() / ("qt-bench-msg-" + std::to_string(getpid()));
    const std::string out = (work / "out").string();
    struct Contestant {
        const char* name;
        std::vector<std::string> argv;
    };
    const std::vector<Contestant> contestants = {
        {"EML walk", {self.string(), "eml", path, out}},
        {"MSG walk", {self.string(), "msg", path, out}},
        {"readpst -m", {"readpst", "-q", "-j", "0", "-m", "-o", out, path}},
    };
    std::vector<Run> runs(contestants.size());
    for (int round = 0; round < 2; ++round) {
        for (std::size_t k = 0; k < contestants.size(); ++k) {
            fs::remove_all(work);
            fs::create_directories(out);
            ::sync();
            const Run run = Measure(contestants[k].argv, out);
            std::printf("%-10s %8.2f s  peak RSS %8.1f MB  exit %d  %zu files\n", contestants[k].name, run.seconds,
                        run.peakMb, run.status, CountFiles(out));
            std::fflush(stdout);
            if (round == 0 || run.seconds < runs[k].seconds) runs[k] = run;
        }
    }
    fs::remove_all(work);
    std::printf("MSG: %.2fx the EML time (target at most 1.5x), %.2fx readpst -m's time (target at most 0.33x)\n",
                runs[1].seconds / runs[0].seconds, runs[1].seconds / runs[2].seconds);
    return 0;
}

// bench_pst [FILE]: "Save as PST" against "Save as EML" on the 100,000-message
// store (written first when FILE is missing), side by side in one run: each
// save runs the program's saving walk (Standard mode, every folder checked)
// in a child process, so its wall time and peak memory are its own; then
// `readpst -j 0 -e` on the same file for its peak memory. Prints the times,
// the peak memories, the written PST's size against the source's and the
// ratios (PST time / EML time, PST memory / readpst memory, PST size /
// source size).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/core/recovery_driver.h"
#include "app/core/recovery_sink.h"
#include "app/core/save_command.h"
#include "app/core/save_walk.h"
#include "app/core/scan_state.h"
#include "bench_store.h"
#include "items/recovery.h"
#include "platform/services.h"

namespace fs = std::filesystem;
using namespace qt;

namespace {

struct Run {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

// Runs fn in a child process: its wall time, peak resident memory and status.
Run InChild(const std::function<int()>& fn) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    Run r;
    int status = 0;
    struct rusage use {};
    wait4(pid, &status, 0, &use);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKb = use.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

int SaveAll(const std::string& file, SaveOutputType type, const std::string& dest) {
    auto scan = std::make_shared<ScanState>();
    scan->m_strPstFilePath = Utf8ToUtf16(file);
    RecoverySettings& s = scan->m_settings;
    s.m_strPstFilePath = file;
    s.m_nRecoveryMode = 1;
    s.m_nPstFileType = 2;
    s.m_nEncryptionType = 1;
    scan->m_pReader = CreateReader(s);
    bench::QuietSink sink;
    BusyFlag() = true;
    if (RunRecoveryWorker(*scan, sink) != 1) return 2;
    SaveOptions o;
    o.type = type;
    o.destination = dest + "/";
    o.withoutTopFolder = true;
    o.sourcePath = file;
    BusyFlag() = true;
    const SaveCounts c = RunSaveWalk(*scan->m_pReader, SaveJobsFromModel(*scan->m_pTree, [](int) { return true; }),
                                     o, {});
    std::printf("  %s: %zu items written, %zu failed\n", type == kSavePst ? "pst" : "eml", c.written, c.failed);
    std::fflush(stdout);
    return c.failed == 0 && c.error.empty() ? 0 : 1;
}

std::uintmax_t SizeOfPstIn(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pst") return e.file_size();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string file = argc > 1 ? argv[1] : bench::DefaultStorePath();
    if (!fs::exists(file)) bench::WriteBenchStore(file);
    const std::string base = fs::temp_directory_path() / ("bench-pst-" + std::to_string(getpid()));
    const std::string eml = base + "/eml", pst = base + "/pst", rp = base + "/readpst";
    for (const auto& d : {eml, pst, rp}) fs::create_directories(d);

    const Run e = InChild([&] { return SaveAll(file, kSaveEml, eml); });
    const Run p = InChild([&] { return SaveAll(file, kSavePst, pst); });
    const Run r = InChild([&] {
        execlp("readpst", "readpst", "-q", "-j", "0", "-e", "-o", rp.c_str(), file.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    const double pstSize = static_cast<double>(SizeOfPstIn(pst)), srcSize = static_cast<double>(fs::file_size(file));
    std::printf("save as EML      %8.2f s  peak %8ld KB  status %d\n", e.seconds, e.peakKb, e.status);
    std::printf("save as PST      %8.2f s  peak %8ld KB  status %d\n", p.seconds, p.peakKb, p.status);
    std::printf("readpst -j 0 -e  %8.2f s  peak %8ld KB  status %d\n", r.seconds, r.peakKb, r.status);
    std::printf("PST size %.0f bytes, source %.0f bytes\n", pstSize, srcSize);
    std::printf("ratios: time PST/EML %.2f (at most 1.5), memory PST/readpst %.2f (at most 2), size PST/source %.3f "
                "(at most 1.1)\n",
                p.seconds / e.seconds, static_cast<double>(p.peakKb) / static_cast<double>(r.peakKb),
                pstSize / srcSize);
    fs::remove_all(base);
    return 0;
}

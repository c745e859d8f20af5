// A file with large items (e.g. one message with a 1.5 GB attachment:
// pstgen B.pst --layout unicode --messages 1 --attachment-size 1500000000)
// saved as EML, MBOX, MSG and PST through the program's own saving walk, and
// previewed, each pass in a child process of its own, beside readpst -S on
// the same file.
//
//   bench_large FILE
//
// Passes: readpst -q -S (one folder of files a message, attachments apart);
// pstdump save-all FILE DIR --as eml|mbox|msg|pst (the program's Save with
// every folder checked); bench_preview FILE (the folder listings and the
// preview of every row, as a click on each row does). Each prints its wall
// time, its peak RSS (wait4) and the ratio of its time to readpst's (the
// MBOX save also to the EML save's). The goals: a save within 3x readpst's
// time, the MBOX save within 1.2x the EML save's, a preview within readpst's
// time, each within 256 MB. A pass whose program fails, or that misses a goal, makes the exit
// status 1. Output folders are made below $TMPDIR and removed after each pass.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_store.h"

using namespace qt;

namespace {

constexpr double kMaxPeakMb = 256;
constexpr double kSaveTimeRatio = 3;
constexpr double kPreviewTimeRatio = 1;
constexpr double kMboxToEmlRatio = 1.2;

std::string NewOutputFolder(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qt-bench-large-" + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) bench::Fail("cannot make a folder below " + pattern);
    return pattern;
}

struct Pass {
    const char* name;
    std::vector<std::string> argv;  // "OUT" stands for the pass's output folder
    double timeRatio;               // its goal against readpst's time; 0: none
    double emlRatio = 0;            // its goal against the EML save's time; 0: none
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_large FILE\n");
        return 2;
    }
    const std::string path = std::filesystem::absolute(argv[1]).string();
    if (!std::filesystem::exists(path)) bench::Fail(path + " does not exist");
    const std::uintmax_t size = std::filesystem::file_size(path);
    std::printf("%s: %.2f GB\n", path.c_str(), static_cast<double>(size) / 1e9);
    std::fflush(stdout);

    const std::vector<Pass> passes = {
        {"readpst -S", {"readpst", "-q", "-S", "-o", "OUT", path}, 0},
        {"save as EML", {QT_PSTDUMP_PATH, "save-all", path, "OUT", "--as", "eml"}, kSaveTimeRatio},
        {"save as MBOX", {QT_PSTDUMP_PATH, "save-all", path, "OUT", "--as", "mbox"}, kSaveTimeRatio,
         kMboxToEmlRatio},
        {"save as MSG", {QT_PSTDUMP_PATH, "save-all", path, "OUT", "--as", "msg"}, kSaveTimeRatio},
        {"save as PST", {QT_PSTDUMP_PATH, "save-all", path, "OUT", "--as", "pst"}, kSaveTimeRatio},
        {"preview", {QT_BENCH_PREVIEW_PATH, path}, kPreviewTimeRatio},
    };

    bool ok = true;
    double readpstSeconds = 0, emlSeconds = 0;
    for (const Pass& pass : passes) {
        const std::string out = NewOutputFolder(pass.argv[0] == std::string("readpst") ? "readpst" : "ours");
        std::vector<std::string> args = pass.argv;
        for (std::string& a : args)
            if (a == "OUT") a = out;
        const bench::Run run = bench::Measure(args, out);
        std::error_code ec;
        std::filesystem::remove_all(out, ec);

        const bool ran = run.status == 0;
        std::printf("%-12s %8.2f s  peak RSS %7.1f MB", pass.name, run.seconds, run.peakMb);
        if (pass.timeRatio == 0) {
            if (!ran) {
                std::printf("  FAILED (exit status %d): no ratios\n", run.status);
                return 1;
            }
            readpstSeconds = run.seconds;
            std::printf("\n");
            continue;
        }
        const double ratio = readpstSeconds > 0 ? run.seconds / readpstSeconds : 0;
        const bool timeMet = ratio <= pass.timeRatio;
        const bool memoryMet = run.peakMb <= kMaxPeakMb;
        std::printf("  %.2fx readpst (goal <= %.0fx: %s, <= %.0f MB: %s)", ratio, pass.timeRatio,
                    timeMet ? "met" : "MISSED", kMaxPeakMb, memoryMet ? "met" : "MISSED");
        if (pass.argv.back() == "eml") emlSeconds = run.seconds;
        bool emlMet = true;
        if (pass.emlRatio > 0) {
            const double toEml = emlSeconds > 0 ? run.seconds / emlSeconds : 0;
            emlMet = emlSeconds > 0 && toEml <= pass.emlRatio;
            std::printf("  %.2fx EML (goal <= %.1fx: %s)", toEml, pass.emlRatio, emlMet ? "met" : "MISSED");
        }
        if (!ran) std::printf("  FAILED (exit status %d)", run.status);
        std::printf("\n");
        std::fflush(stdout);
        ok = ok && ran && timeMet && memoryMet && emlMet;
    }
    return ok ? 0 : 1;
}

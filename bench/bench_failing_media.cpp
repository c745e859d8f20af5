// What failing media cost a scan: one file read whole, with a 1 MiB stretch
// the disk cannot read, and with 256 unreadable sectors scattered over it;
// for each, the failed reads and the time of a Standard, an Advanced and a
// Deep scan. Reads fail through the file layer's fault hook (SetReadFaults),
// each failure after an optional delay, as a dying disk takes its time.
//
//   bench_failing_media [FILE.pst] [--delay-ms N]
//
// Without a file: the largest sample file of the shared corpus when there is
// one, else a store of a few megabytes written by the fixture builder. The
// file is copied into $TMPDIR first (the scans lock what they read).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_store.h"
#include "platform/file.h"

using namespace qt;
using namespace qt::bench;
namespace fs = std::filesystem;

namespace {

std::string TempPath(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

// The largest sample file, or empty.
std::string LargestSample() {
    const fs::path dir = fs::path(QT_SOURCE_DIR) / ".." / "shared" / "corpus";
    std::error_code ec;
    std::string best;
    std::uintmax_t bestSize = 0;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".pst" && ext != ".ost")) continue;
        if (entry.file_size() > bestSize) {
            bestSize = entry.file_size();
            best = entry.path().string();
        }
    }
    return best;
}

void WriteGenerated(const std::string& path) {
    fixtures::PstBuilder b(fixtures::Layout::Unicode, fixtures::Encoding::Permute);
    const fixtures::Nid inbox = b.AddFolder(fixtures::PstBuilder::kIpmSubtree, u"Inbox");
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
        fixtures::MessageData m;
        m.subject = u"Message " + U16(std::to_string(i));
        m.senderName = u"Sender";
        m.body = std::u16string(2000, u'x');
        if (i % 20 == 0) {
            Bytes data(256 << 10);
            for (std::uint8_t& c : data) c = static_cast<std::uint8_t>(random());
            m.attachments.push_back({u"data.bin", data, u"application/octet-stream", {}});
        }
        b.AddMessage(inbox, m);
    }
    b.BuildToFile(path);
}

struct Fault {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // sorted
};

std::atomic<long> g_failures{0};

void Arm(const std::string& path, const Fault& fault, int delayMs) {
    if (fault.ranges.empty()) {
        SetReadFaults(nullptr);
        return;
    }
    SetReadFaults([path, fault, delayMs](const std::string& opened, std::uint64_t offset, std::size_t n) {
        if (opened != path || n == 0) return 0;
        auto it = std::upper_bound(fault.ranges.begin(), fault.ranges.end(),
                                   std::make_pair(offset + n, std::uint64_t(0)));
        if (it == fault.ranges.begin() || std::prev(it)->second < offset) {
            // The range before offset + n ends before offset: none overlaps.
            return 0;
        }
        ++g_failures;
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        return EIO;
    });
}

struct Result {
    double seconds = 0;
    long failures = 0;
    std::size_t items = 0;
    std::size_t ranges = 0;
};

Result Scan(const std::string& path, const StoreFacts& facts, int mode) {
    RecoverySettings settings = SettingsFor(path, facts);
    settings.m_nRecoveryMode = mode;
    settings.m_strTempFolderPath = TempPath("");
    std::unique_ptr<PstClass> r = CreateReader(settings);
    Result result;
    const long before = g_failures.load();
    BusyFlag() = true;
    const auto start = std::chrono::steady_clock::now();
    if (mode == 3) {
        RunDeepScan(r, settings, nullptr, [&](const HeapBlockHit&, const MessageSummary&) { ++result.items; });
    } else if ((mode == 2 ? RunAdvancedPhases(r, settings, nullptr) : RunStandardPhases(r, settings, nullptr)) == 1) {
        result.items = CountMessages(*r);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.failures = g_failures.load() - before;
    if (r) result.ranges = r->m_pstFile.UnreadableRanges().size();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source;
    int delayMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc)
            delayMs = std::atoi(argv[++i]);
        else
            source = argv[i];
    }
    const std::string path = TempPath("qt-bench-failing-media.pst");
    if (source.empty()) source = LargestSample();
    std::error_code ec;
    if (source.empty()) {
        WriteGenerated(path);
        source = "(generated)";
    } else {
        fs::copy_file(source, path, fs::copy_options::overwrite_existing, ec);
        if (ec) Fail("cannot copy " + source + ": " + ec.message());
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
    }
    const StoreFacts facts = ReadStoreFacts(path);
    const std::uint64_t length = fs::file_size(path);
    std::printf("file %s, %llu bytes, %zu messages; %d ms per failed read\n", source.c_str(),
                static_cast<unsigned long long>(length), facts.messages, delayMs);

    Fault stretch;
    const std::uint64_t at = length / 3 / 4096 * 4096;
    stretch.ranges.push_back({at, std::min(at + (1 << 20), length) - 1});
    Fault scattered;
    std::mt19937_64 random(79);
    std::vector<std::uint64_t> sectors;
    while (sectors.size() < 256 && length >= 512 * 1024) {
        const std::uint64_t s = random() % (length / 512);
        if (std::find(sectors.begin(), sectors.end(), s) == sectors.end()) sectors.push_back(s);
    }
    std::sort(sectors.begin(), sectors.end());
    for (std::uint64_t s : sectors) scattered.ranges.push_back({s * 512, s * 512 + 511});

    const struct Case {
        const char* what;
        const Fault* fault;
    } cases[] = {{"readable", nullptr}, {"1 MiB stretch", &stretch}, {"256 scattered sectors", &scattered}};
    const char* modes[] = {"", "Standard", "Advanced", "Deep"};
    std::fflush(stdout);
    std::printf("%-22s %-9s %8s %12s %7s %7s\n", "case", "mode", "seconds", "failed reads", "ranges", "items");
    for (const Case& c : cases) {
        for (int mode : {1, 2, 3}) {
            Arm(path, c.fault ? *c.fault : Fault{}, delayMs);  // forgets what earlier runs found
            const Result r = Scan(path, facts, mode);
            std::printf("%-22s %-9s %8.2f %12ld %7zu %7zu\n", c.what, modes[mode], r.seconds, r.failures, r.ranges,
                        r.items);
            std::fflush(stdout);
        }
    }
    SetReadFaults(nullptr);
    fs::remove(path, ec);
    return 0;
}

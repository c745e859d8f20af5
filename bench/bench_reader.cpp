// Benchmarks of the reader on a large store written by the fixture builder
// (100,000 messages in 100 folders, Unicode, permutation, about 1 GB), or on
// any PST file given (layout and encoding read from it).
//
//   bench_reader [FILE]         runs every pass, each in a process of its own
//   bench_reader PASS FILE      one pass: index, blocks, contexts, standard, rows,
//                               items, advanced, deep
//
// The file is written once (to FILE, default $TMPDIR/qt-bench-100k.pst) and
// reused while it exists. Figures are printed per pass; run it on a warm page
// cache (a first run that writes the file warms it). A pass that reads fewer
// messages than the file holds fails and says so; the exit status is 1 when
// any pass failed.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/core/file_settings.h"
#include "bench_store.h"
#include "fixtures/pst_builder.h"
#include "items/attachment_record.h"
#include "items/message_record.h"
#include "items/message_summary.h"
#include "items/recovery.h"
#include "platform/services.h"
#include "platform/text.h"
#include "storage/ltp.h"
#include "storage/pst_class.h"

using namespace qt;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double PeakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::unique_ptr<PstClass> OpenIndexed(const std::string& path, const bench::StoreFacts& facts, double* seconds) {
    const auto start = Clock::now();
    auto r = bench::OpenIndexedStore(path, facts);
    if (seconds) *seconds = Seconds(start);
    return r;
}

int PassIndex(const std::string& path, const bench::StoreFacts& facts) {
    double seconds = 0;
    auto r = OpenIndexed(path, facts, &seconds);
    const double mb = static_cast<double>(r->m_nFileLength) / 1e6;
    const std::size_t nodes = r->m_nodes.size(), blocks = r->m_blockMap.size() - 1;
    const double rss = PeakRssMb();
    std::printf("index: %.3f s, %zu nodes, %zu blocks, %.0f MB file (%.0f MB/s), peak RSS %.1f MB "
                "(%.0f bytes per node+block)\n",
                seconds, nodes, blocks, mb, mb / seconds, rss, rss * 1048576.0 / double(nodes + blocks));
    return 0;
}

int PassBlocks(const std::string& path, const bench::StoreFacts& facts) {
    auto r = OpenIndexed(path, facts, nullptr);
    const auto start = Clock::now();
    std::uint64_t bytes = 0, lists = 0;
    std::size_t messages = 0;
    for (const NodeRecord& n : r->m_nodes) {
        if (auto d = r->GetNodeDataBlock(n.m_nid)) {
            Bytes out;
            DataSink sink;
            sink.m_pOutput = &out;
            const std::int64_t read = r->ReadBlockData(*d, &sink);
            if (read > 0) {
                bytes += static_cast<std::uint64_t>(read);
                messages += PstClass::GetNidType(n.m_nid) == 4;
            }
        }
        if (auto s = r->FindSubnodeBlock(n.m_nid)) {
            SubnodeList list;
            r->ReadSubnodeBlock(*s, list);
            lists += list.size();
        }
    }
    const double s = Seconds(start);
    bench::RequireAll("blocks", "read the data of", messages, facts);
    std::printf("blocks: every node's data and subnode list in %.3f s (%.0f MB/s, %llu subnodes), peak RSS %.1f MB\n",
                s, bytes / 1e6 / s, static_cast<unsigned long long>(lists), PeakRssMb());
    return 0;
}

int PassContexts(const std::string& path, const bench::StoreFacts& facts) {
    auto r = OpenIndexed(path, facts, nullptr);
    r->LoadNamedPropertyMap();
    std::vector<Bytes> heaps;
    for (const NodeRecord& n : r->m_nodes) {
        if (PstClass::GetNidType(n.m_nid) != 4) continue;
        if (auto d = r->GetNodeDataBlock(n.m_nid)) {
            Bytes heap;
            if (r->ReadBlockBytes(*d, heap, true)) heaps.push_back(std::move(heap));
        }
    }
    const auto start = Clock::now();
    std::size_t values = 0, parsed = 0;
    for (Bytes& heap : heaps) {
        PropertyRowList rows = r->ParsePropertyBuffer(r->m_ppNamedProps.get(), std::move(heap), nullptr);
        parsed += !rows.empty();
        for (const auto& row : rows) values += row.m_values.size();
    }
    const double s = Seconds(start);
    bench::RequireAll("contexts", "parsed the property context of", parsed, facts);
    std::printf("contexts: %zu message property contexts parsed in %.3f s (%.0f contexts/s, %zu values)\n",
                heaps.size(), s, heaps.size() / s, values);
    return 0;
}

class NullTarget : public MessageTarget {
public:
    long Send(unsigned, std::uint64_t, std::int64_t) override { return 1; }
};

int PassStandard(const std::string& path, const bench::StoreFacts& facts, bool rows) {
    const RecoverySettings settings = bench::SettingsFor(path, facts);
    NullTarget target;
    auto r = CreateReader(settings);
    const auto start = Clock::now();
    if (RunStandardPhases(r, settings, &target) != 1) {
        std::fprintf(stderr, "bench: the Standard phases failed\n");
        return 1;
    }
    const double phases = Seconds(start);
    bench::RequireAll("standard", "linked into the folder tree", bench::CountMessages(*r), facts);
    if (!rows) {
        std::printf("standard: phases to a linked folder tree in %.3f s, peak RSS %.1f MB\n", phases, PeakRssMb());
        return 0;
    }
    const auto rowStart = Clock::now();
    std::size_t count = 0, unknown = 0;
    for (const NodeRecord& n : r->m_nodes) {
        if (PstClass::GetNidType(n.m_nid) != 4) continue;
        const MessageSummary& s = *r->ReadMessageSummary(n.m_nid);
        ++count;
        unknown += s.m_subject == u"unknown";
    }
    const double s = Seconds(rowStart);
    bench::RequireAll("rows", "read a readable row of", count - unknown, facts);
    std::printf("rows: %zu list rows in %.3f s (%.0f rows/s, %zu unreadable), phases %.3f s, peak RSS %.1f MB\n",
                count, s, count / s, unknown, phases, PeakRssMb());
    return 0;
}

int PassAdvanced(const std::string& path, const bench::StoreFacts& facts) {
    auto r = CreateReader(bench::SettingsFor(path, facts));
    if (r->OpenPstFile(path) != 1) bench::Fail("cannot open " + path);
    const auto start = Clock::now();
    const int pages = r->ScanPages(static_cast<std::uint8_t>(facts.encryption));
    const double pagesSeconds = Seconds(start);
    r->LoadNamedPropertyMap();
    r->m_nodes = r->BuildFolderTree();
    r->InvalidateNodeLookup();
    r->ScanDeletedItems();
    const auto blocksStart = Clock::now();
    const int blocks = r->ScanBlocks();
    const double blocksSeconds = Seconds(blocksStart);
    const double mb = static_cast<double>(r->m_nFileLength) / 1e6;
    bench::RequireAll("advanced", "found", bench::CountMessages(*r), facts);
    std::printf("advanced: ScanPages %.3f s (%.0f MB/s) + ScanBlocks %.3f s (%.0f MB/s) = %.3f s, %zu nodes, "
                "%zu blocks, results %d/%d, peak RSS %.1f MB\n",
                pagesSeconds, mb / pagesSeconds, blocksSeconds, mb / blocksSeconds, pagesSeconds + blocksSeconds,
                r->m_nodes.size(), r->m_blockMap.size(), pages, blocks, PeakRssMb());
    return 0;
}

int PassDeep(const std::string& path, const bench::StoreFacts& facts) {
    // As the file settings dialog refuses it.
    if (facts.encryption == 2) bench::Fail("deep: " + Utf16ToUtf8(kMsgDeepHighEncryption));
    auto r = CreateReader(bench::SettingsFor(path, facts));
    if (r->OpenPstFile(path) != 1) bench::Fail("cannot open " + path);
    const auto start = Clock::now();
    const std::size_t hits = r->ScanHeapBlocks(static_cast<std::uint8_t>(facts.encryption)).size();
    const double s = Seconds(start);
    bench::RequireAll("deep", "found", hits, facts);
    std::printf("deep: ScanHeapBlocks %.3f s (%.0f MB/s), %zu hits, peak RSS %.1f MB\n", s,
                static_cast<double>(r->m_nFileLength) / 1e6 / s, hits, PeakRssMb());
    return 0;
}

// Every message read whole with its attachments' data, released as it goes.
int PassItems(const std::string& path, const bench::StoreFacts& facts) {
    const RecoverySettings settings = bench::SettingsFor(path, facts);
    NullTarget target;
    auto r = CreateReader(settings);
    if (RunStandardPhases(r, settings, &target) != 1) bench::Fail("items: the Standard phases failed");
    const auto start = Clock::now();
    std::size_t items = 0, attachments = 0, failed = 0;
    std::uint64_t bytes = 0;
    Bytes staged;
    for (const NodeRecord& n : r->m_nodes) {
        if (PstClass::GetNidType(n.m_nid) != 4) continue;
        std::unique_ptr<ItemRecord> item = r->ReadMessageWithEntryId(n.m_nid);
        if (!item) {
            ++failed;
            continue;
        }
        ++items;
        if (item->m_pMessage && item->m_pMessage->m_pBody) bytes += item->m_pMessage->m_cbBody;
        for (AttachmentRecord* a = item->m_pAttachments.get(); a; a = a->m_pNext.get()) {
            staged.clear();
            r->m_pDataBuffer = &staged;
            r->m_bFillDataBuffer = 1;
            if (r->ReadAttachmentData(r->m_ppNamedProps.get(), a, &staged) == 1) ++attachments;
            r->m_bFillDataBuffer = 0;
            r->m_pDataBuffer = nullptr;
            bytes += a->m_cbData;
        }
        r->FreeItemRecord(item);
    }
    const double s = Seconds(start);
    bench::RequireAll("items", "read", items, facts);
    std::printf("items: %zu messages read whole in %.3f s (%.0f items/s, %.0f MB/s of bodies and attachments), "
                "%zu attachments, %zu unreadable, peak RSS %.1f MB\n",
                items, s, items / s, bytes / 1e6 / s, attachments, failed, PeakRssMb());
    return 0;
}

int RunPass(const std::string& pass, const std::string& path) {
    BusyFlag() = true;
    const bench::StoreFacts facts = bench::ReadStoreFacts(path);
    if (pass == "index") return PassIndex(path, facts);
    if (pass == "blocks") return PassBlocks(path, facts);
    if (pass == "contexts") return PassContexts(path, facts);
    if (pass == "standard") return PassStandard(path, facts, false);
    if (pass == "rows") return PassStandard(path, facts, true);
    if (pass == "items") return PassItems(path, facts);
    if (pass == "advanced") return PassAdvanced(path, facts);
    if (pass == "deep") return PassDeep(path, facts);
    std::fprintf(stderr, "bench: unknown pass %s\n", pass.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return RunPass(argv[1], argv[2]);
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = argc == 2 ? argv[1] : std::string(tmp && *tmp ? tmp : "/tmp") + "/qt-bench-100k.pst";
    if (access(path.c_str(), R_OK) != 0) bench::WriteBenchStore(path);
    std::string failed;
    for (const char* pass : {"index", "blocks", "contexts", "standard", "rows", "items", "advanced", "deep"}) {
        const std::string command = std::string("'") + argv[0] + "' " + pass + " '" + path + "'";
        if (std::system(command.c_str()) != 0) failed += std::string(" ") + pass;
    }
    if (!failed.empty()) {
        std::fprintf(stderr, "bench: failed passes:%s\n", failed.c_str());
        return 1;
    }
    return 0;
}

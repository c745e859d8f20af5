// The item preview of a typical message: from the request to the page handed
// to the viewer, as the preview worker does it (the preview folder emptied,
// a blank page written, the item read, its MHTML file written and read back,
// the header, attachments and body described), on a pstgen file of 100,000
// messages in 100 folders, each with a 4,096-character body and one
// 2,048-byte attachment (Unicode, permutation).
//
//   bench_preview [FILE]
//
// FILE (default $TMPDIR/qt-bench-preview-100k.pst) is written with pstgen
// when missing and kept. After a Standard scan, the first 30 rows of every
// tenth folder are previewed, each preview timed on its own.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/folder_listing.h"
#include "app/core/item_preview.h"
#include "app/core/recovery_driver.h"
#include "platform/services.h"
#include "platform/text.h"
#include "bench_store.h"

using namespace qt;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class RowSink : public bench::QuietSink {
public:
    void ClearGrid() override { rows.clear(); }
    void AddGridRows(std::vector<GridItem> batch) override { rows.insert(rows.end(), batch.begin(), batch.end()); }
    std::vector<GridItem> rows;
};

std::string DefaultPath() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/qt-bench-preview-100k.pst";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : DefaultPath();
    if (!std::filesystem::exists(path)) {
        const std::string command = std::string("'") + QT_PSTGEN_PATH + "' '" + path +
                                    "' --layout unicode --encoding permute --folders 100 --messages 100000"
                                    " --body-size 4096 --attachment-size 2048";
        std::printf("writing %s with pstgen\n", path.c_str());
        std::fflush(stdout);
        if (std::system(command.c_str()) != 0) return 1;
    }

    auto scan = std::make_shared<ScanState>();
    scan->m_strPstFilePath = Utf8ToUtf16(path);
    RecoverySettings& s = scan->m_settings;
    s.m_strPstFilePath = path;
    s.m_strTempFolderPath = std::filesystem::temp_directory_path().string();
    s.m_nRecoveryMode = 1;
    s.m_nPstFileType = 2;
    s.m_nEncryptionType = 1;
    s.m_bSupportNonEnglish = true;
    scan->m_pReader = CreateReader(s);
    RowSink sink;
    BusyFlag() = true;
    const auto scanStart = Clock::now();
    if (RunRecoveryWorker(*scan, sink) != 1) {
        std::fprintf(stderr, "the scan failed\n");
        return 1;
    }
    std::printf("standard scan: %.1f s\n", Ms(Clock::now() - scanStart) / 1000);

    std::vector<PreviewRow> rows;
    int folders = 0;
    for (std::size_t id = 0; id < scan->m_pTree->Size(); ++id) {
        const FolderTreeItem& it = scan->m_pTree->Item(static_cast<int>(id));
        if (it.m_kind != FolderItemKind::Node || it.m_strText.rfind(u"Folder ", 0) != 0) continue;
        if (folders++ % 10 != 0) continue;
        BusyFlag() = true;
        FolderScanThreadProc(*scan, static_cast<int>(id), sink);
        for (std::size_t n = 0; n < sink.rows.size() && n < 30; ++n) {
            const GridRow row = BuildGridRow(sink.rows[n].summary, sink.rows[n].rowData, n);
            rows.push_back({row.rowData, row.cells[3], row.cells[4], row.cells[5]});
        }
    }
    if (rows.empty()) {
        std::fprintf(stderr, "no rows listed\n");
        return 1;
    }

    const std::string folder = PreviewFolder(scan->WorkFolder());
    std::vector<double> times;
    std::size_t shown = 0;
    for (const PreviewRow& row : rows) {
        BusyFlag() = true;
        const auto start = Clock::now();
        CleanPreviewFolder(folder);
        const std::string blank = CreateBlankPreviewPage(folder);
        const ItemPreview p = BuildItemPreview(*scan->m_pReader, 1, row, folder);
        times.push_back(Ms(Clock::now() - start));
        std::error_code ec;
        const bool written = !p.mhtPath.empty() && std::filesystem::file_size(p.mhtPath, ec) > 4096 + 2048;
        if (p.read && written && !blank.empty() && p.plainText.size() == 4096 && p.ShownAttachments().size() == 1)
            ++shown;
    }
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))]; };
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("previews: %zu (%zu with body and attachment)\n", times.size(), shown);
    std::printf("request to page: median %.2f ms, p95 %.2f ms, max %.2f ms (target < 100 ms)\n", at(0.5), at(0.95),
                times.back());
    std::printf("peak RSS %.0f MB\n", static_cast<double>(u.ru_maxrss) / 1024.0);
    return shown == times.size() && times.back() < 100 ? 0 : 1;
}

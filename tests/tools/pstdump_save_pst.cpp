// pstdump save-all FILE DIR --as pst [--mode standard|advanced|deep]
// [--keep-top]: recovers the file in the mode (Standard by default), checks
// every folder of the tree and runs the program's saving walk with "Save as
// PST" into DIR, as the Save dialog does ("Hierarchy starts without Top of
// Personal Folder" on unless --keep-top). Prints the walk's log lines and its
// counts; exit status 0 when the file was written and no item failed.
#include <cstdio>
#include <memory>

#include "app/core/recovery_driver.h"
#include "app/core/recovery_sink.h"
#include "app/core/save_command.h"
#include "app/core/save_walk.h"
#include "app/core/scan_state.h"
#include "items/recovery.h"
#include "platform/text.h"
#include "tools/pstdump.h"

namespace qt::pstdump {
namespace {

class QuietSink final : public RecoverySink {
public:
    void AppendLog(const std::u16string& line) override {
        if (verbose) std::printf("log\t%s\n", Utf16ToUtf8(line).c_str());
    }
    void ShowProgress(bool) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
    void StartActivityTimer() override {}
    void KillActivityTimer() override {}
    void SetCaption(const std::u16string&) override {}
    void SelectOutputTab(int) override {}
    void ShowMessage(const std::u16string& text) override { std::fprintf(stderr, "%s\n", Utf16ToUtf8(text).c_str()); }
    void ResetPanes() override {}
    void SetFolderTree(std::shared_ptr<const FolderTreeModel>) override {}
    void ClearGrid() override {}
    void AddGridRows(std::vector<GridItem>) override {}
    void RequestPreview(std::int64_t) override {}
    void Done(bool) override {}
    bool verbose = false;
};

}  // namespace

int SaveAllAsPst(const Options& given, const std::string& destination, bool keepTop) {
    Options o = given;
    if (!DetectSettings(o)) {
        std::fprintf(stderr, "pstdump: cannot tell the file's layout and encoding\n");
        return 1;
    }
    auto scan = std::make_shared<ScanState>();
    scan->m_strPstFilePath = Utf8ToUtf16(o.file);
    RecoverySettings& s = scan->m_settings;
    s.m_strPstFilePath = o.file;
    s.m_nRecoveryMode = o.mode;
    s.m_nPstFileType = o.layout == 0 ? 1 : 2;
    s.m_nEncryptionType = o.encoding;
    s.m_bHandleAlignmentErrors = o.align;
    scan->m_pReader = CreateReader(s);
    QuietSink sink;
    BusyFlag() = true;
    if (RunRecoveryWorker(*scan, sink) != 1 || !scan->m_pTree) {
        std::fprintf(stderr, "pstdump: recovery failed\n");
        return 1;
    }
    const std::vector<SaveFolderJob> jobs = SaveJobsFromModel(*scan->m_pTree, [](int) { return true; });
    SaveOptions options;
    options.type = kSavePst;
    options.destination = destination.empty() || destination.back() == '/' ? destination : destination + "/";
    options.withoutTopFolder = !keepTop;
    options.sourcePath = o.file;
    SaveCallbacks callbacks;
    callbacks.log = [](const std::u16string& line) { std::printf("log\t%s\n", Utf16ToUtf8(line).c_str()); };
    BusyFlag() = true;
    const SaveCounts counts = RunSaveWalk(*scan->m_pReader, jobs, options, scan->WorkFolder(), callbacks);
    BusyFlag() = false;
    std::printf("folders %zu written %zu failed %zu skipped %zu\n", counts.folders, counts.written,
                counts.failed, counts.skipped);
    if (!counts.error.empty()) std::fprintf(stderr, "%s\n", Utf16ToUtf8(counts.error).c_str());
    return counts.error.empty() && counts.failed == 0 ? 0 : 1;
}

}  // namespace qt::pstdump

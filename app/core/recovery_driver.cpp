#include "app/core/recovery_driver.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/folder_tree_fill.h"
#include "app/core/message_search.h"
#include "items/message_summary.h"
#include "platform/text.h"

namespace qt {

namespace {

// Points the reader's progress window at a worker's target for the worker's
// life, and away from it afterwards (the target lives on the worker's stack;
// the reader outlives it).
class ProgressBinding {
public:
    ProgressBinding(std::unique_ptr<PstClass>& reader, MessageTarget* target) : m_reader(reader) {
        if (m_reader) m_reader->m_hProgressWnd = target;
    }
    ~ProgressBinding() {
        if (m_reader) m_reader->m_hProgressWnd = nullptr;
    }
    ProgressBinding(const ProgressBinding&) = delete;
    ProgressBinding& operator=(const ProgressBinding&) = delete;

private:
    std::unique_ptr<PstClass>& m_reader;
};

// Logs that a stop request ended the scan early, when it did (called before
// the worker clears the busy flag itself).
void LogIfStopped(RecoverySink& sink) {
    if (!IsBusy()) sink.AppendLog(kScanStoppedText);
}

// Names the ranges the scan's reads met (once the scope ends, in the log);
// the text of a file that went during the scan, or empty.
std::u16string EndReads(UnreadableScope* reads) {
    if (!reads) return {};
    reads->Finish();
    return Utf8ToUtf16(reads->GoneText());
}

// workFault: why the work folder failed the scan, when it did. A file that
// went during the scan ends it with that said.
int Abort(ScanState& scan, RecoverySink& sink, const std::string& workFault = {},
          UnreadableScope* reads = nullptr) {
    const std::u16string gone = EndReads(reads);
    if (gone.empty()) LogIfStopped(sink);
    scan.m_pReader.reset();
    BusyFlag().store(false);
    sink.KillActivityTimer();
    sink.ShowProgress(false);
    const std::u16string text = !gone.empty()        ? gone
                                : workFault.empty() ? kScanAbortedText
                                                    : ScanAbortedByWorkFolderText(workFault);
    sink.AppendLog(text);
    sink.ShowMessage(text);
    sink.Done(false);
    return 0;
}

// The end steps after a scan that ran: the tree handed over, the bar at its
// end and hidden, the busy flag cleared, the caption and the completion text.
// A scan that could not read a large part of the file says so in the log
// and after its completion text.
int Complete(ScanState& scan, RecoverySink& sink, SinkMessageTarget& target, std::int64_t lastPos,
             std::shared_ptr<FolderTreeModel> tree, const std::u16string* caption, const char16_t* completed,
             UnreadableScope& reads) {
    const bool stopped = !IsBusy();
    if (!EndReads(&reads).empty()) {
        const std::u16string gone = Utf8ToUtf16(reads.GoneText());
        scan.m_pReader.reset();
        BusyFlag().store(false);
        sink.ShowProgress(false);
        sink.AppendLog(gone);
        sink.ShowMessage(gone);
        sink.Done(false);
        return 0;
    }
    std::u16string text = completed;
    std::uint64_t length = 0;
    try {
        if (scan.m_pReader && scan.m_pReader->m_pstFile.IsOpen()) length = scan.m_pReader->m_pstFile.Length();
    } catch (const std::exception&) {
    }
    if (!stopped && LargelyUnreadable(reads.MetBytes(), length)) {
        const std::u16string large = Utf8ToUtf16(LargelyUnreadableText(reads.MetBytes(), length));
        sink.AppendLog(large);
        text += u"\n\n" + large;
    }
    scan.m_pTree = tree;
    sink.SetFolderTree(std::move(tree));
    target.Pos(lastPos);
    sink.ShowProgress(false);
    BusyFlag().store(false);
    if (caption) sink.SetCaption(*caption);
    if (stopped) sink.AppendLog(kScanStoppedText);
    sink.AppendLog(completed);
    sink.ShowMessage(text);
    sink.Done(true);
    return 1;
}

// Phases that failed: the scan is aborted, unless a stop was asked while
// they ran (a read that the stop cut short fails them, where a readable
// file's reads would have ended whole): the scan then ends as a stopped scan
// ends, with the tree of what it has read, none. The work folder's fault and
// a file that went are told as they are.
int EndFailedPhases(ScanState& scan, RecoverySink& sink, SinkMessageTarget& target, const std::string& workFault,
                    UnreadableScope& reads) {
    if (IsBusy() || !workFault.empty()) return Abort(scan, sink, workFault, &reads);
    sink.KillActivityTimer();
    const std::u16string caption = kClickFolderCaption;
    return Complete(scan, sink, target, 0, std::make_shared<FolderTreeModel>(), &caption, kScanCompletedText, reads);
}

bool IsOwnParent(const NodeRecord& node) { return node.m_nid == static_cast<std::uint64_t>(node.m_nidParent); }

}  // namespace

std::u16string ScanAbortedByWorkFolderText(const std::string& fault) {
    return u"Scanning process aborted: " + Utf8ToUtf16(fault) + u".";
}

std::u16string CheckRecoveryStart(const CQuillmendAppCore& app) {
    const std::string path = Utf16ToPath(app.m_strPstFilePath);
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) return kInvalidPstPathText;
    if (app.m_nRecoveryMode == 3 && app.m_nEncryptionType == 2) return kDeepHighEncryptionText;
    if (app.m_nRecoveryMode == 3 && app.m_nEncryptionType == 3) return kDeepDeflectEncryptionText;
    return {};
}

std::u16string RecoveryTimeText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%b-%d-%Y(%I-%M-%S-%p)", &local);
    return U16(std::string_view(buffer, n));
}

std::shared_ptr<ScanState> BeginRecovery(CQuillmendAppCore& app, std::shared_ptr<ScanState> previous,
                                         RecoverySink& sink) {
    sink.ResetPanes();
    app.CleanTempFolder();
    sink.SelectOutputTab(0);
    sink.SetCaption(app.m_strPstFilePath);
    sink.AppendLog(app.m_strPstFilePath + u" File is selected for recovery....");
    sink.AppendLog(u"Quenda PST file Recovery process starts.  " + RecoveryTimeText(std::time(nullptr)));
    if (previous && previous->m_pReader) {
        previous->m_pReader->CloseFile();
        previous->m_pReader.reset();
    }
    previous.reset();
    std::shared_ptr<ScanState> scan = CaptureScanState(app);
    sink.ShowProgress(true);
    sink.SetProgressPos(0);
    sink.SetProgressRange(0, 1000);
    sink.StartActivityTimer();
    return scan;
}

namespace {

// "Lost & Found" below the root item: the folders and items whose parents
// were not found, the children of the pseudo root, node 0.
void InsertLostAndFound(FolderTreeModel& tree, FolderTreeFill& fill, int root, bool checked) {
    const int lost = tree.InsertItem(kLostAndFoundText, 0, root, true);
    FolderTreeItem& item = tree.Item(lost);
    item.m_kind = FolderItemKind::Node;
    item.m_nNodeIndex = 0;
    item.m_bChecked = checked;
    tree.Item(root).m_bExpanded = true;
    fill.AddFolderChildren(lost, 0);
    tree.Item(root).m_bExpanded = true;
}

// A file without the store's root folder: the root item stands for no node
// of its own (the pseudo root's children are those of "Lost & Found", which
// lists them once) and holds "Lost & Found". Nothing when the pseudo root
// has no child either.
void InsertRootlessTree(PstClass& reader, FolderTreeModel& tree, FolderTreeFill& fill, const std::u16string& rootText,
                        bool checked) {
    if (reader.m_nodes.empty() || reader.m_nodes[0].m_iFirstChild == -1) return;
    const int root = tree.InsertItem(rootText, 0, FolderTreeModel::kNoItem, false);
    tree.Item(root).m_bChecked = checked;
    InsertLostAndFound(tree, fill, root, checked);
}

}  // namespace

std::shared_ptr<FolderTreeModel> BuildStandardFolderTree(PstClass& reader, const std::u16string& rootText,
                                                         SinkMessageTarget* target) {
    auto tree = std::make_shared<FolderTreeModel>();
    reader.m_folderMessageCounts.clear();
    FolderTreeFill fill(reader, *tree, target);
    bool found = false;
    for (std::size_t i = 0; i < reader.m_nodes.size() && IsBusy(); ++i) {
        const NodeRecord& node = reader.m_nodes[i];
        if (!IsOwnParent(node) || node.m_nid == 0) continue;
        ++fill.m_nTreeProgressCount;
        const int root = tree->InsertItem(rootText, 0, FolderTreeModel::kNoItem, false);
        tree->Item(root).m_kind = FolderItemKind::Node;
        tree->Item(root).m_nNodeIndex = static_cast<std::int64_t>(i);
        fill.AddFolderChildren(root, i);
        found = true;
        break;
    }
    // Without the store's root folder every folder and item hangs below the
    // pseudo root: shown (and so listed and saved) under "Lost & Found"
    // rather than left out of an empty tree.
    if (!found && IsBusy()) InsertRootlessTree(reader, *tree, fill, rootText, false);
    return tree;
}

int StandardRecoveryThreadProc(ScanState& scan, RecoverySink& sink) {
    UnreadableScope reads;  // named at the scan's end, with what the tree's reads meet
    SinkMessageTarget target(sink);
    ProgressBinding binding(scan.m_pReader, &target);
    sink.AppendLog(u"PST file recovery starts in Standard mode.");
    std::string workFault;
    if (RunStandardPhases(scan.m_pReader, scan.m_settings, &target, &workFault) != 1)
        return EndFailedPhases(scan, sink, target, workFault, reads);

    sink.KillActivityTimer();
    target.Range(0, 100);
    sink.AppendLog(u"Displaying folder structure in tree control....");
    auto tree = BuildStandardFolderTree(*scan.m_pReader, scan.m_strPstFilePath, &target);
    const std::u16string caption = kClickFolderCaption;
    return Complete(scan, sink, target, 100, std::move(tree), &caption, kScanCompletedText, reads);
}

std::shared_ptr<FolderTreeModel> BuildAdvancedFolderTree(PstClass& reader, const std::u16string& rootText,
                                                         SinkMessageTarget* target, bool checked) {
    auto tree = std::make_shared<FolderTreeModel>();
    reader.m_folderMessageCounts.clear();
    FolderTreeFill fill(reader, *tree, target);

    auto insertRoot = [&](std::size_t index) {
        const int root = tree->InsertItem(rootText, 0, FolderTreeModel::kNoItem, false);
        FolderTreeItem& item = tree->Item(root);
        item.m_kind = FolderItemKind::Node;
        item.m_nNodeIndex = static_cast<std::int64_t>(index);
        item.m_bChecked = checked;
        return root;
    };
    bool found = false;
    for (std::size_t i = 0; i < reader.m_nodes.size() && IsBusy(); ++i) {
        const NodeRecord& node = reader.m_nodes[i];
        if (!IsOwnParent(node) || node.m_nid == 0 || node.m_iFirstChild == -1) continue;
        const int root = insertRoot(i);
        fill.AddFolderChildren(root, i);
        tree->Item(root).m_bExpanded = true;
        InsertLostAndFound(*tree, fill, root, checked);
        found = true;
        break;
    }
    for (std::size_t j = 0; !found && j < reader.m_nodes.size() && IsBusy(); ++j) {
        if (!IsOwnParent(reader.m_nodes[j])) continue;
        // The pseudo root is its own parent here: "Lost & Found" stands for
        // it, and the root item for no node, so that its items are listed
        // and saved once.
        if (j == 0) {
            const int root = tree->InsertItem(rootText, 0, FolderTreeModel::kNoItem, false);
            tree->Item(root).m_bChecked = checked;
            InsertLostAndFound(*tree, fill, root, checked);
        } else {
            InsertLostAndFound(*tree, fill, insertRoot(j), checked);
        }
        break;
    }
    return tree;
}

int AdvancedRecoveryThreadProc(ScanState& scan, RecoverySink& sink) {
    UnreadableScope reads;  // named at the scan's end, with what the tree's reads meet
    SinkMessageTarget target(sink);
    ProgressBinding binding(scan.m_pReader, &target);
    sink.AppendLog(u"PST file recovery starts in Advanced mode.");
    std::string workFault;
    if (RunAdvancedPhases(scan.m_pReader, scan.m_settings, &target, &workFault) != 1)
        return EndFailedPhases(scan, sink, target, workFault, reads);

    sink.KillActivityTimer();
    target.Range(0, 100);
    sink.AppendLog(u"Displaying folder structure in tree control....");
    auto tree = BuildAdvancedFolderTree(*scan.m_pReader, scan.m_strPstFilePath, &target, true);
    const std::u16string caption = kClickFolderCaption;
    return Complete(scan, sink, target, 100, std::move(tree), &caption, kScanCompletedText, reads);
}

std::int64_t ListDeepHits(PstClass& reader, RecoverySink& sink, SinkMessageTarget* target, std::size_t rowBatch) {
    const std::vector<HeapBlockHit>& hits = reader.m_heapBlockHits;
    if (rowBatch == 0) rowBatch = 1;
    std::int64_t rows = 0;
    std::vector<GridItem> batch;
    for (std::size_t i = 0; i < hits.size() && IsBusy(); ++i) {
        const MessageSummary* s = reader.ReadMessageSummaryAt(hits[i].m_offset, hits[i].m_length);
        if (target) target->Pos(static_cast<std::int64_t>(i + 1));
        if (!s) continue;
        if (!IsShownDeepHit(*s)) continue;
        batch.push_back({*s, static_cast<std::uint32_t>(i)});
        ++rows;
        if (batch.size() >= rowBatch) sink.AddGridRows(std::exchange(batch, {}));
    }
    if (!batch.empty()) sink.AddGridRows(std::move(batch));
    return rows;
}

std::shared_ptr<FolderTreeModel> BuildDeepFolderTree(const std::u16string& rootText, std::int64_t rows) {
    auto tree = std::make_shared<FolderTreeModel>();
    if (rows <= 0) return tree;
    const int root = tree->InsertItem(rootText, 0, FolderTreeModel::kNoItem, false);
    const int lost = tree->InsertItem(kLostAndFoundText, 0, root, true);
    FolderTreeItem& item = tree->Item(lost);
    item.m_strText = std::u16string(kLostAndFoundText) + u"[" + U16(std::to_string(rows)) + u"]";
    item.m_bBold = true;
    item.m_kind = FolderItemKind::DeepHits;
    item.m_nMessageCount = rows;
    return tree;
}

int DeepRecoveryThreadProc(ScanState& scan, RecoverySink& sink, std::size_t rowBatch) {
    UnreadableScope reads;  // named at the scan's end, with what the rows' reads meet
    SinkMessageTarget target(sink);
    ProgressBinding binding(scan.m_pReader, &target);
    sink.AppendLog(u"PST file recovery starts in Deep mode.");
    std::unique_ptr<PstClass>& reader = scan.m_pReader;
    // A reader already served from memory (tests) is used as it is.
    if (!reader || (!reader->m_pstFile.IsOpen() && reader->OpenPstFile(scan.m_settings.m_strPstFilePath) != 1)) {
        if (reader && reader->m_pstFile.InUse())
            sink.AppendLog(FileInUseText(PathToUtf16(scan.m_settings.m_strPstFilePath)) + u".");
        return Abort(scan, sink, {}, &reads);
    }
    sink.AppendLog(u"Checking PST file integrity....");
    sink.KillActivityTimer();
    reader->m_heapBlockHits.clear();
    reader->ScanHeapBlocks(static_cast<std::uint8_t>(scan.m_settings.m_nEncryptionType & 0xFF));
    // What the hits refer to (subnodes, the name-to-id map), before their
    // rows are read.
    reader->PrepareDeepLinks();
    const auto hitCount = static_cast<std::int64_t>(reader->m_heapBlockHits.size());
    target.Range(0, hitCount);
    sink.AppendLog(u"Displaying folder structure in tree control....");

    const std::int64_t rows = ListDeepHits(*reader, sink, &target, rowBatch);
    std::u16string caption;
    if (rows > 0) caption = u"Total email items found: [" + U16(std::to_string(rows)) + u"]";
    return Complete(scan, sink, target, hitCount, BuildDeepFolderTree(scan.m_strPstFilePath, rows),
                    rows > 0 ? &caption : nullptr, kDeepScanCompletedText, reads);
}

int RunRecoveryWorker(ScanState& scan, RecoverySink& sink) {
    switch (scan.Mode()) {
        case 1: return StandardRecoveryThreadProc(scan, sink);
        case 2: return AdvancedRecoveryThreadProc(scan, sink);
        case 3: return DeepRecoveryThreadProc(scan, sink);
        default: return Abort(scan, sink);
    }
}

}  // namespace qt

// The Open command and the folder listing.
#include <wx/thread.h>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/folder_listing.h"
#include "app/core/operation_gate.h"
#include "app/core/prompt.h"
#include "app/core/recovery_driver.h"
#include "app/ui/file_setting_dlg.h"
#include "app/ui/frame_recovery_sink.h"
#include "app/ui/main_frame.h"
#include "app/ui/text_convert.h"
#include "platform/text.h"

namespace qt {

RecoverySink& CMainFrame::GetRecoverySink() { return *m_sink; }

// Open: the settings dialog, the checks, then the operation is claimed (Open
// greyed) before the panes are reset and the worker of the chosen mode starts.
// The command returns at once; the worker reports through the sink.
void CMainFrame::OnStartRecovery(wxCommandEvent&) {
    if (m_bOpening) return;  // the dialog of an earlier press is still up
    if (RefuseWhileRunning()) return;

    // The reader of the last scan holds the file with an exclusive lock: it
    // lets go while the dialog runs, so that the dialog's detection can read
    // the same file again (to scan it in another mode), and takes it back
    // when no new scan starts.
    PstClass* held = m_scan && m_scan->m_pReader && m_scan->m_pReader->m_pstFile.IsOpen() ? m_scan->m_pReader.get()
                                                                                        : nullptr;
    if (held) held->CloseFile();
    auto keepLastScan = [&] {
        if (held) held->OpenPstFile(m_scan->m_settings.m_strPstFilePath);
    };

    m_bOpening = true;
    UpdateOpen();
    int answer = wxID_CANCEL;
    {
        CKorvidFileSettingDlg dialog(this);
        answer = dialog.ShowModal();
    }
    m_bOpening = false;
    UpdateOpen();
    if (answer != wxID_OK) {
        keepLastScan();
        return;
    }

    CQuillmendAppCore& app = AppCore();
    if (const std::u16string refusal = CheckRecoveryStart(app); !refusal.empty()) {
        keepLastScan();
        Notify(refusal);
        return;
    }
    if (!Gate().TryBegin()) {
        keepLastScan();
        Notify(kContinueRefusal);
        return;
    }
    UpdateStop();

    // The previous scan's reader goes with the previous scan.
    m_pPstReader = nullptr;
    m_scan = BeginRecovery(app, std::move(m_scan), *m_sink);
    m_strRecoveryPstPath = Utf16ToUtf8(app.m_strPstFilePath);
    m_pPstReader = m_scan->m_pReader.get();
    m_nUnnamedFolderCount = 0;
    m_nTreeProgressCount = 0;

    std::shared_ptr<ScanState> scan = m_scan;
    std::function<void()> before = m_beforeRecoveryWorker;
    const bool started = StartClaimedOperation(
        [this, scan, before] {
            if (before) before();
            RunRecoveryWorker(*scan, *m_sink);
        },
        [this, scan] {
            // An aborted scan has deleted its reader.
            if (m_scan == scan) m_pPstReader = scan->m_pReader.get();
            UpdateStop();
        });
    if (!started) {
        StopActivityTimer();
        ShowProgressBar(false);
        m_scan->m_pReader.reset();
        m_pPstReader = nullptr;
        Gate().End();
        UpdateStop();
        Log(kScanAbortedText);
        Notify(kScanAbortedText);
    }
}

// The tree reports a press on a label from inside its mouse handler: the
// listing starts once that handler has returned.
void CMainFrame::OnTreeFolderSelected(wxTreeEvent& event) {
    const wxTreeItemId item = event.GetItem();
    const auto flags = static_cast<std::uint64_t>(event.GetInt());
    CallAfter([this, item, flags] {
        Send(UWM_FOLDER_SELECTED, flags, static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(item.GetID())));
    });
}

// A click on a folder label: refused while an operation runs (the tree's
// selection goes back to the folder listed before); otherwise the operation
// is claimed before the grid is emptied and the listing worker starts.
void CMainFrame::OnFolderSelected(wxThreadEvent& event) {
    const wxTreeItemId item(reinterpret_cast<void*>(static_cast<std::intptr_t>(UwmLParam(event))));
    if (m_bOpening || Gate().IsRunning()) {
        if (GetFolderModelItem(m_hSelectedFolder) >= 0) m_pFolderTree->SelectItem(m_hSelectedFolder);
        Notify(kContinueRefusal);
        return;
    }
    const int modelItem = GetFolderModelItem(item);
    if (modelItem < 0) return;  // not an item of the current tree
    m_hSelectedFolder = item;
    // A Deep scan's grid already holds every item it found.
    if (!m_scan || m_scan->Mode() == 3) return;

    if (!Gate().TryBegin()) {
        Notify(kContinueRefusal);
        return;
    }
    UpdateStop();
    ShowBlankPreview();
    if (!BeginFolderListing(*m_scan, modelItem, *m_sink)) {
        Gate().End();
        UpdateStop();
        return;
    }
    std::shared_ptr<ScanState> scan = m_scan;
    if (!StartClaimedOperation([this, scan, modelItem] { FolderScanThreadProc(*scan, modelItem, *m_sink); })) {
        Gate().End();
        UpdateStop();
    }
}

// --- Panes ---------------------------------------------------------------------

void CMainFrame::ResetPanes(bool clearLog) {
    m_strPreviewFilePath.clear();
    if (clearLog && m_pLogList) m_pLogList->RemoveAll();
    m_folderItems.clear();
    m_folderTreeItems.clear();
    m_hSelectedFolder = wxTreeItemId();
    if (m_pFolderTree) m_pFolderTree->DeleteAllItems();
    ClearGridRows();
}

void CMainFrame::ClearGridRows() {
    {
        std::lock_guard<std::mutex> lock(m_rowsMutex);
        m_queuedRows.clear();
    }
    if (m_pItemGrid) {
        m_pItemGrid->RemoveAll();
        m_pItemGrid->Refresh();
    }
}

int CMainFrame::GetFolderModelItem(const wxTreeItemId& item) const {
    if (!item.IsOk()) return -1;
    const auto it = m_folderItems.find(item.GetID());
    return it == m_folderItems.end() ? -1 : it->second;
}

wxTreeItemId CMainFrame::GetFolderTreeItem(int modelItem) const {
    return modelItem >= 0 && static_cast<std::size_t>(modelItem) < m_folderTreeItems.size()
               ? m_folderTreeItems[static_cast<std::size_t>(modelItem)]
               : wxTreeItemId();
}

namespace {

// The label of a folder shown under its deepest shown ancestor: its path
// below that ancestor, kept to its first kPathHead and last kPathTail
// characters (each built from its parent's in constant time, so a chain of
// any length costs its length).
struct FlatPath {
    static constexpr std::size_t kPathHead = 40;
    static constexpr std::size_t kPathTail = 120;
    std::u16string head, tail;
    std::size_t length = 0;

    FlatPath Below(const std::u16string& name) const {
        FlatPath p;
        const std::u16string joined = length == 0 ? name : tail + u"/" + name;
        p.length = length == 0 ? name.size() : length + 1 + name.size();
        p.head = length >= kPathHead ? head : (length == 0 ? name : head + u"/" + name).substr(0, kPathHead);
        p.tail = joined.size() > kPathTail ? joined.substr(joined.size() - kPathTail) : joined;
        return p;
    }
    std::u16string Label() const {
        if (length <= kPathTail) return tail;
        const std::size_t tailStart = length - tail.size();  // where the tail begins in the whole path
        if (tailStart <= head.size()) return head + tail.substr(head.size() - tailStart);
        return head + u"\u2026" + tail;
    }
};

}  // namespace

void CMainFrame::FillFolderTree(const FolderTreeModel& model) {
    CXHtmlTree* tree = m_pFolderTree;
    if (!tree) return;
    tree->Freeze();
    m_folderItems.clear();
    m_folderTreeItems.clear();
    m_hSelectedFolder = wxTreeItemId();
    tree->DeleteAllItems();
    // Counting the checks once at the end, not at every insert, keeps a deep
    // tree's fill linear.
    tree->SetCheckPropagation(false);

    auto image = [](int index) {
        return index >= 0 && index < CXHtmlTree::kFolderImageCount ? index : int{CXHtmlTree::kImageFolder};
    };
    std::vector<wxTreeItemId> made(model.Size());
    auto describe = [&](int id, const wxTreeItemId& item) {
        const FolderTreeItem& it = model.Item(id);
        made[static_cast<std::size_t>(id)] = item;
        m_folderItems[item.GetID()] = id;
        if (it.m_kind == FolderItemKind::Node)
            tree->SetItemNode(item, it.m_nNodeIndex);
        else if (it.m_kind == FolderItemKind::DeepHits)
            tree->SetItemNode(item, CXHtmlTree::kDeepHitsNode);
        if (it.m_bBold) tree->SetItemBold(item);
    };

    // The tree shows one top-level item, the file; the children follow in
    // the model's display order, breadth first (no recursion: a damaged file
    // may nest deeply). Below CXHtmlTree::kMaxShownDepth levels a folder is shown
    // under its deepest shown ancestor, named by its path from there: the
    // tree control draws and deletes level by level on the stack.
    wxTreeItemId root;
    if (!model.Roots().empty()) {
        const int top = model.Roots().front();
        const FolderTreeItem& it = model.Item(top);
        root = tree->AddRoot(ToWx(it.m_strText), image(it.m_nImage), image(it.m_nImage));
        if (root.IsOk()) describe(top, root);
    }
    bool flattened = false;
    if (root.IsOk()) {
        std::vector<std::size_t> depth(model.Size(), 0);
        std::vector<wxTreeItemId> holder(model.Size());  // where an item's children are shown
        std::vector<FlatPath> flat(model.Size());        // the path of a folder shown flat
        holder[static_cast<std::size_t>(model.Roots().front())] = root;
        std::deque<int> pending{model.Roots().front()};
        while (!pending.empty()) {
            const int parent = pending.front();
            const std::size_t p = static_cast<std::size_t>(parent);
            pending.pop_front();
            for (int child : model.Children(parent)) {
                const std::size_t c = static_cast<std::size_t>(child);
                if (!model.Contains(child) || made[c].IsOk()) continue;
                const FolderTreeItem& it = model.Item(child);
                depth[c] = depth[p] + 1;
                wxString text = ToWx(it.m_strText);
                if (depth[c] > CXHtmlTree::kMaxShownDepth) {
                    flat[c] = flat[p].Below(it.m_strText);
                    text = ToWx(flat[c].Label());
                    flattened = true;
                }
                const wxTreeItemId item = tree->AppendItem(holder[p], text, image(it.m_nImage), image(it.m_nImage));
                if (!item.IsOk()) continue;
                describe(child, item);
                holder[c] = depth[c] > CXHtmlTree::kMaxShownDepth ? holder[p] : item;
                pending.push_back(child);
            }
            flat[p] = FlatPath{};  // its children have theirs now
        }
        tree->SetCheckPropagation(true);
        // Checks once every item stands, so that a checked folder's whole
        // branch reads as checked; then the expanded branches (a folder that
        // holds folders shown flat stays closed until it is opened).
        for (std::size_t id = 0; id < model.Size(); ++id)
            if (made[id].IsOk() && model.Item(static_cast<int>(id)).m_bChecked) tree->SetCheck(made[id], true);
        for (std::size_t id = 0; id < model.Size(); ++id)
            if (made[id].IsOk() && depth[id] < CXHtmlTree::kMaxShownDepth && model.Item(static_cast<int>(id)).m_bExpanded &&
                tree->ItemHasChildren(made[id]))
                tree->Expand(made[id]);
        if (tree->ItemHasChildren(root)) tree->Expand(root);
    }
    tree->SetCheckPropagation(true);
    m_folderTreeItems = std::move(made);
    tree->Thaw();
    if (root.IsOk()) tree->EnsureVisible(root);
    tree->Refresh();
    if (flattened)
        Log(u"Folders deeper than " + U16(std::to_string(CXHtmlTree::kMaxShownDepth)) +
            u" levels are shown under the folder of that level, named by their path below it.");
}

}  // namespace qt

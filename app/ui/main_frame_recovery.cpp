// The Open command and the folder listing.
#include <wx/thread.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/folder_listing.h"
#include "app/core/operation_gate.h"
#include "app/core/prompt.h"
#include "app/core/recovery_driver.h"
#include "app/ui/file_setting_dlg.h"
#include "app/ui/folder_tree_filler.h"
#include "app/ui/frame_recovery_sink.h"
#include "app/ui/main_frame.h"
#include "app/ui/text_convert.h"
#include "platform/text.h"

namespace qt {

RecoverySink& CMainFrame::GetRecoverySink() { return *m_sink; }

// Open: the settings dialog, the checks, then the operation is claimed (Open
// greyed) before the panes are reset and the worker of the chosen mode starts.
// The command returns at once; the worker reports through the sink.
void CMainFrame::OnStartRecovery(wxCommandEvent&) { StartRecovery({}); }

void CMainFrame::OpenPstFileAtStart(const std::string& path) {
    CallAfterPainted([this, path] {
        if (m_splash) m_splash->Hide();
        StartRecovery(path);
    });
}

void CMainFrame::CallAfterPainted(std::function<void()> fn) {
    if (m_bPainted)
        CallAfter(std::move(fn));
    else
        m_afterPainted.push_back(std::move(fn));
}

void CMainFrame::ShowMaximized() {
    m_bMaximizeWhenPainted = !m_bPaintSeen;
    m_normalPosition = GetPosition();
    Show();
    if (m_bPaintSeen) Maximize();
}

void CMainFrame::RunAfterPainted() {
    if (m_bPainted) return;
    m_bPainted = true;
    m_maximizeWaitTimer.Stop();
    for (auto& fn : std::exchange(m_afterPainted, {})) CallAfter(std::move(fn));
}

void CMainFrame::StartRecovery(const std::string& pstPath) {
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
        // Queued now, run by the dialog's own loop once it is shown.
        if (!pstPath.empty())
            dialog.CallAfter([&dialog, pstPath] { dialog.ChoosePstFile(pstPath); });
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
    m_strRecoveryPstPath = Utf16ToPath(app.m_strPstFilePath);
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
// A key that moves the tree's selection while a folder is being listed ends
// that listing as Stop does, and while an item is being previewed waits for
// it: the folder the keys end on is listed next, with no box. Keys held
// down or pressed quickly walk the tree as the grid's keys walk its rows.
void CMainFrame::OnFolderSelected(wxThreadEvent& event) {
    const wxTreeItemId item(reinterpret_cast<void*>(static_cast<std::intptr_t>(UwmLParam(event))));
    const bool byKey = (UwmWParam(event) & CXHtmlTree::kSelectedByKey) != 0;
    if (m_bOpening || Gate().IsRunning()) {
        if (byKey && !m_bOpening && (m_bListingRunning || m_bPreviewRunning) && GetFolderModelItem(item) >= 0) {
            m_hKeyFolder = item;
            if (m_bListingRunning && IsBusy()) Gate().RequestStop();
            UpdateStop();
            return;
        }
        // The folder listed before, or the one the keys wait to list.
        const wxTreeItemId back = GetFolderModelItem(m_hKeyFolder) >= 0 ? m_hKeyFolder : m_hSelectedFolder;
        if (GetFolderModelItem(back) >= 0) m_pFolderTree->SelectItem(back);
        Notify(kContinueRefusal);
        return;
    }
    ListFolder(item);
}

bool CMainFrame::ListFolder(const wxTreeItemId& item) {
    const int modelItem = GetFolderModelItem(item);
    if (modelItem < 0) return false;  // not an item of the current tree
    m_hSelectedFolder = item;
    // A Deep scan's grid already holds every item it found.
    if (!m_scan || m_scan->Mode() == 3) return false;

    if (!Gate().TryBegin()) {
        Notify(kContinueRefusal);
        return false;
    }
    UpdateStop();
    ShowBlankPreview();
    if (!BeginFolderListing(*m_scan, modelItem, *m_sink)) {
        Gate().End();
        UpdateStop();
        return false;
    }
    std::shared_ptr<ScanState> scan = m_scan;
    std::function<void()> before = m_beforeListingWorker;
    if (!StartClaimedOperation(
            [this, scan, modelItem, before] {
                if (before) before();
                FolderScanThreadProc(*scan, modelItem, *m_sink);
            },
            [this] { m_bListingRunning = false; })) {
        Gate().End();
        UpdateStop();
        return false;
    }
    m_bListingRunning = true;
    return true;
}

// --- Panes ---------------------------------------------------------------------

void CMainFrame::ResetPanes(bool clearLog) {
    CancelFolderTreeFill();
    m_strPreviewFilePath.clear();
    if (clearLog && m_pLogList) m_pLogList->RemoveAll();
    DropFolderItems();
    m_hSelectedFolder = wxTreeItemId();
    m_hKeyFolder = wxTreeItemId();
    // A large tree is emptied a slice at a time, as a fill would empty it
    // (a fill that follows takes over what is left).
    if (m_pFolderTree) {
        if (m_pFolderTree->GetCount() > CFolderTreeFiller::kClearAtOnce)
            FillFolderTree(nullptr);
        else
            m_pFolderTree->DeleteAllItems();
    }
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

// Freeing a map of a hundred thousand folders takes the window thread a few
// tens of milliseconds: a large one is freed on a thread of its own. The
// maps hold plain handles and numbers, nothing of the toolkit's.
void CMainFrame::DropFolderItems() {
    if (m_folderItems.size() > CFolderTreeFiller::kClearAtOnce) {
        if (m_freeThread.joinable()) m_freeThread.join();  // long done: the maps go one tree at a time
        try {
            m_freeThread =
                std::thread([items = std::move(m_folderItems), treeItems = std::move(m_folderTreeItems)] {});
        } catch (const std::system_error&) {
            // No thread to be had: the maps are freed here.
        }
    }
    m_folderItems.clear();
    m_folderTreeItems.clear();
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

// The fill runs a slice per turn of the event loop (the first at once), with
// a timer between the slices so that input and painting come in between.
void CMainFrame::FillFolderTree(std::shared_ptr<const FolderTreeModel> model, std::function<void()> filled,
                                bool atOnce) {
    CancelFolderTreeFill();
    if (!m_pFolderTree) {
        if (filled) filled();
        return;
    }
    DropFolderItems();
    m_hSelectedFolder = wxTreeItemId();
    m_hKeyFolder = wxTreeItemId();
    const bool modelGiven = model != nullptr;
    m_pTreeFiller = std::make_unique<CFolderTreeFiller>(*m_pFolderTree, std::move(model));
    m_treeFilled = std::move(filled);
    if (atOnce) {
        m_pTreeFiller->Run(std::chrono::steady_clock::duration::max());
        EndFolderTreeFill();
        return;
    }
    // Only emptying: it starts in a turn of its own, not in the caller's.
    if (!modelGiven) {
        m_fillTimer.StartOnce(1);
        return;
    }
    ContinueFolderTreeFill();
}

void CMainFrame::ContinueFolderTreeFill() {
    if (!m_pTreeFiller) return;
    if (!m_pTreeFiller->Run(kTreeFillSlice)) {
        m_fillTimer.StartOnce(1);
        return;
    }
    EndFolderTreeFill();
}

void CMainFrame::EndFolderTreeFill() {
    const bool flattened = m_pTreeFiller->Flattened();
    DropFolderItems();
    m_folderTreeItems = m_pTreeFiller->TakeTreeItems();
    m_folderItems = m_pTreeFiller->TakeModelItems();
    m_pTreeFiller.reset();
    if (flattened)
        Log(u"Folders deeper than " + U16(std::to_string(CXHtmlTree::kMaxShownDepth)) +
            u" levels are shown under the folder of that level, named by their path below it.");
    if (auto filled = std::move(m_treeFilled)) filled();
}

void CMainFrame::DiscardTree(CXHtmlTree* tree) {
    if (!tree) return;
    tree->Hide();
    tree->Reparent(this);
    m_discardedTrees.push_back({tree, std::make_unique<CFolderTreeFiller>(*tree, nullptr)});
    m_discardTimer.StartOnce(1);
}

void CMainFrame::ContinueDiscardingTrees() {
    if (m_discardedTrees.empty()) return;
    DiscardedTree& d = m_discardedTrees.front();
    if (!d.emptying->Run(kTreeFillSlice)) {
        m_discardTimer.StartOnce(1);
        return;
    }
    d.emptying.reset();
    d.tree->Destroy();
    m_discardedTrees.pop_front();
    if (!m_discardedTrees.empty()) m_discardTimer.StartOnce(1);
}

void CMainFrame::CancelFolderTreeFill() {
    m_fillTimer.Stop();
    if (!m_pTreeFiller) return;
    m_pTreeFiller.reset();  // the tree keeps the items that stand, thawed, but they lead nowhere
    DropFolderItems();
    if (auto filled = std::move(m_treeFilled)) filled();
}

}  // namespace qt

// The Save and Search commands.
#include "app/ui/main_frame.h"

#include "app/core/message_search.h"
#include "app/core/operation_gate.h"
#include "app/core/prompt.h"
#include "app/core/save_command.h"
#include "app/core/save_options.h"
#include "app/ui/folder_tree_filler.h"
#include "app/ui/frame_recovery_sink.h"
#include "app/ui/save_rec_data_dlg.h"
#include "app/ui/search_message_dlg.h"

namespace qt {

// Save: the checks, "Select Output Type", then the saving worker over the
// checked folders of the scan.
void CMainFrame::OnSaveRecoveredData(wxCommandEvent&) {
    const bool treeEmpty = !m_pFolderTree || m_pFolderTree->IsEmpty();
    if (auto refusal = CheckSaveStart(m_bOpening || Gate().IsRunning(), treeEmpty,
                                      treeEmpty ? 0 : m_pFolderTree->GetCheckedCount());
        !refusal.empty()) {
        Notify(refusal);
        return;
    }
    if (!m_scan) {
        Notify(u"Please select PST file to recover data.");
        return;
    }
    {
        CKorvidSaveRecDataDlg dialog(this);
        if (dialog.ShowModal() != wxID_OK) return;
    }
    const SaveOptions options = SaveOptionsFrom(AppCore());
    if (!HasWriter(options.type)) {
        Notify(OutputTypeUnavailableText(options.type));
        return;
    }
    // The jobs come from the scan's own tree, which keeps the folders' real
    // nesting where the folder tree shows deep ones flat; they are made on
    // the worker from the checks read here.
    std::vector<std::uint8_t> checked;
    std::vector<SaveFolderJob> jobs;
    if (m_scan->m_pTree) {
        checked.resize(m_scan->m_pTree->Size());
        for (std::size_t id = 0; id < checked.size(); ++id) {
            const wxTreeItemId item = GetFolderTreeItem(static_cast<int>(id));
            checked[id] = item.IsOk() && m_pFolderTree->GetCheck(item);
        }
    } else {
        jobs = SaveJobsFromTree(*m_pFolderTree);
    }
    if (!Gate().TryBegin()) {
        Notify(kContinueRefusal);
        return;
    }
    UpdateStop();
    BeginSave(options, *m_sink);
    std::shared_ptr<ScanState> scan = m_scan;
    if (!StartClaimedOperation([this, scan, jobs = std::move(jobs), checked = std::move(checked), options]() mutable {
            if (scan->m_pTree && !checked.empty())
                jobs = SaveJobsFromModel(*scan->m_pTree, [&](int id) { return checked[static_cast<std::size_t>(id)] != 0; });
            SaveRecoveredDataThreadProc(*scan, jobs, options, *m_sink);
        })) {
        Gate().End();
        UpdateStop();
    }
}

// Search: the checks, then the modal "Search Messages" over the scan.
void CMainFrame::OnSearchMessages(wxCommandEvent&) {
    const bool treeEmpty = !m_pFolderTree || m_pFolderTree->IsEmpty();
    if (auto refusal = CheckSearchStart(m_bOpening || Gate().IsRunning(), treeEmpty); !refusal.empty()) {
        Notify(refusal);
        return;
    }
    if (m_pOutputWnd) m_pOutputWnd->SelectTab(0);
    CKorvidSearchMessageDlg dialog(this, *m_pFolderTree, m_scan);
    dialog.ShowModal();
    // The dialog's copy of a large tree would be freed in one go with it.
    if (dialog.m_tree && dialog.m_tree->GetCount() > CFolderTreeFiller::kClearAtOnce)
        DiscardTree(dialog.ReleaseTree());
}

}  // namespace qt

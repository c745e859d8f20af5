// "Search Messages": an unchecked copy of the folder tree, the criteria
// (sender, recipient and subject texts, attachments, received before and
// after a day) and one worker that reads the messages of the checked folders,
// or every item hit of a Deep scan, and lists those that match.
//
//   if (auto t = CheckSearchStart(Gate().IsRunning(), m_pFolderTree->IsEmpty()); !t.empty()) {
//       Notify(t); return; }
//   select the "Log Window" tab;
//   CKorvidSearchMessageDlg dlg(this, *m_pFolderTree, m_scan);
//   dlg.ShowModal();
//
// The worker claims the program's operation gate for its run (Find refuses
// while another operation holds it) and only reads: the scan, the main tree
// and the grid stay as they are. It never touches a widget; rows reach the
// list through the dialog's event queue. Closing is refused while it runs;
// Enter and Escape do nothing. The keyboard starts on the folder tree, the
// first control (once its copy stands); while a search runs it is on Stop,
// and at the search's end on the result list's first row, or on Find when
// nothing was found: never on a greyed control.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treebase.h>

#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "app/core/message_search.h"
#include "app/core/scan_state.h"

namespace qt {

class CXHtmlTree;

// The folders a search of the tree covers: every checked item that stands
// for a node, in pre-order, with its text; and whether the Deep hits are
// searched (an item standing for them is checked).
struct SearchScope {
    std::vector<SearchFolder> folders;
    bool deepHits = false;
};

// The result list: a report list over rows held in memory.
class CKorvidSearchListCtrl : public wxListCtrl {
public:
    struct Row {
        int importanceImage = -1;
        int typeImage = -1;
        bool attachment = false;
        wxString from, subject, date, folder;
    };

    CKorvidSearchListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

    void AppendRows(std::vector<Row> rows);
    void DeleteAllRows();
    std::size_t GetRowCount() const { return m_rows.size(); }
    const Row& GetRow(std::size_t index) const { return m_rows[index]; }

    // Row built from a hit, as the worker hands it over.
    static Row MakeRow(const SearchHit& hit);

    // The window of the rows, which takes the keyboard for the list.
    wxWindow* RowsWindow() const;
    // The keyboard is in the list. Without rows the list is then framed in
    // the selection colour.
    bool HasKeyboard() const;

private:
    void OnPaintRows(wxPaintEvent& event);
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemColumnImage(long item, long column) const override;
    int OnGetItemImage(long item) const override { return OnGetItemColumnImage(item, 0); }

    std::vector<Row> m_rows;
    bool m_bPaintingRows = false;  // OnPaintRows has handed the paint to the list's own
};

class CKorvidSearchMessageDlg : public wxDialog {
public:
    enum : int {
        IDC_TREE = 1005,
        IDC_EDIT_TO = 1006,
        IDC_EDIT_SUBJECT = 1007,
        IDC_CHK_RECEIVED_AFTER = 1008,
        IDC_CHK_ATTACHMENTS = 1009,
        IDC_BTN_STOP = 1010,
        IDC_DTP_RECEIVED_BEFORE = 1011,
        IDC_DTP_RECEIVED_AFTER = 1012,
        IDC_EDIT_FROM = 1013,
        IDC_BTN_FIND = 1014,
        IDC_BTN_CLEAR = 1016,
        IDC_CHK_RECEIVED_BEFORE = 1017,
        IDC_LIST_RESULTS = 1018,
        IDC_STATIC_STATUS = 1036,
        IDC_PROGRESS = 1037,
        kTimerId = 1000,
        kSliceTimerId = 1001,
    };
    // Rows are handed to the list at least this often while a search runs.
    static constexpr int kRowPostMs = 100;
    static constexpr std::size_t kRowBatch = 256;

    // mainTree: the folder pane's tree, copied without its checks; scan: the
    // scan it shows, whose reader the search reads.
    CKorvidSearchMessageDlg(wxWindow* parent, const CXHtmlTree& mainTree, std::shared_ptr<ScanState> scan);
    ~CKorvidSearchMessageDlg() override;
    CKorvidSearchMessageDlg(const CKorvidSearchMessageDlg&) = delete;
    CKorvidSearchMessageDlg& operator=(const CKorvidSearchMessageDlg&) = delete;

    int DoModal() { return ShowModal(); }

    // Handlers (public so tests press the buttons as a click would).
    void OnBnClickedFind();
    void OnBnClickedStop();
    void OnBnClickedClear();

    // Criteria, tree, Find and Clear on or off; Stop as told.
    void EnableSearchControls(bool enable, bool enableStop);

    // The folder pane's tree is copied (in order, with text, images, bold
    // mark and node; nothing checked) a slice of about kSlice at a time, the
    // first in the constructor, with the event loop running in between; the
    // controls stay off until the copy stands.
    static constexpr std::chrono::milliseconds kSlice{20};
    bool IsCopyingTree() const { return m_bCopying; }
    // A search runs: from Find, through gathering the checked folders (a
    // slice at a time) and the worker's run, until its end has reached the
    // dialog.
    bool IsSearching() const { return m_bGathering || m_worker.joinable(); }
    const wxString& GetStatusText() const { return m_strStatus; }
    // Hands the folder tree over to the caller once the dialog is done with
    // it (the copy ended where it stood), so that a large one can be freed
    // a slice at a time after the dialog has gone; the dialog then has none.
    CXHtmlTree* ReleaseTree();

    CXHtmlTree* m_tree = nullptr;
    wxTextCtrl* m_editFrom = nullptr;
    wxTextCtrl* m_editTo = nullptr;
    wxTextCtrl* m_editSubject = nullptr;
    wxButton* m_btnFind = nullptr;
    wxButton* m_btnClear = nullptr;
    wxButton* m_btnStop = nullptr;
    wxCheckBox* m_chkAttachments = nullptr;
    wxCheckBox* m_chkReceivedBefore = nullptr;
    wxDatePickerCtrl* m_dtpReceivedBefore = nullptr;
    wxCheckBox* m_chkReceivedAfter = nullptr;
    wxDatePickerCtrl* m_dtpReceivedAfter = nullptr;
    CKorvidSearchListCtrl* m_listResults = nullptr;
    wxStaticText* m_staticStatus = nullptr;
    wxGauge* m_progress = nullptr;

private:
    void OnInitDialog(const CXHtmlTree& mainTree);
    // The filter laid out for a screen too narrow for its second row.
    void NarrowFilter();
    void OnTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void SetStatus(const wxString& text);
    // The criteria as the controls hold them (UI thread).
    SearchCriteria ReadCriteria() const;
    // The worker's reports, run on the UI thread.
    void AddRows(std::vector<CKorvidSearchListCtrl::Row> rows);
    void OnSearchEnded();
    // Puts the keyboard where a search's end leaves the user: the result
    // list when it found items, Find when it found none.
    void KeyboardToResults();
    // Joins the worker and releases the operation, once per run.
    void JoinWorker();
    // The copy of the tree and the gathering of the checked folders, each
    // a slice until `end`; true when it has finished.
    bool CopyTreeSlice(std::chrono::steady_clock::time_point end);
    bool GatherSlice(std::chrono::steady_clock::time_point end);
    void OnSliceTimer(wxTimerEvent& event);
    void EndCopy();
    // Gathering over: the worker starts, or (stopped) the run ends.
    void EndGathering();
    void StartWorker();
    // Gathering given up (closing): the operation is released.
    void DropGathering();

    std::shared_ptr<ScanState> m_scan;
    wxString m_strStatus;
    wxTimer m_timer;
    std::thread m_worker;
    bool m_bStopQuestionOpen = false;  // "Are you sure to stop the search process?" awaits its answer

    struct CopyPending {
        wxTreeItemId from, to;
        std::size_t depth = 0;
    };
    const CXHtmlTree* m_copySource = nullptr;
    std::deque<CopyPending> m_copyPending;  // items whose children are still to be copied
    wxTreeItemIdValue m_copyCookie = nullptr;
    bool m_bCopyStarted = false;  // the first pending item's children are being copied
    bool m_bCopyHadChildren = false;
    bool m_bCopying = false;

    bool m_bGathering = false;
    wxTreeItemId m_gatherNext;
    SearchScope m_gatherScope;
    SearchCriteria m_gatherCriteria;
    bool m_bGatherDeep = false;
    wxTimer m_sliceTimer;
};

SearchScope SearchScopeOfTree(const CXHtmlTree& tree, bool deepMode);

}  // namespace qt

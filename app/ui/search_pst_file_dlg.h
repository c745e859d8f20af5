// "Search PST files": the user picks a start folder, a worker walks the tree
// below it and lists every file with the extension "pst" in any case; OK
// leaves the chosen row in the application's PST path, Cancel empties it.
//
//   CKorvidSearchPSTFileDlg dlg(parent);
//   if (dlg.ShowModal() == wxID_OK) use(AppCore().m_strPstFilePath);
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <string>
#include <thread>
#include <vector>

#include "app/ui/text_convert.h"

namespace qt {

// The key filter of the program's dialogs: Enter and Escape key-downs are
// swallowed before the dialog sees them, so only the buttons and the close
// box end the dialog.
void BlockEnterAndEscape(wxWindow* dialog);

// A rectangle given in dialog units, in pixels of window's font.
wxRect DialogUnitsToPixels(wxWindow* window, int x, int y, int width, int height);

// Button images: the information symbol (16 pixels), the magnifier of the
// search buttons (20) and the stop symbol (24).
wxBitmap InfoButtonBitmap();
wxBitmap SearchButtonBitmap();
wxBitmap StopButtonBitmap();

// Ends a dialog with a code whether it runs modally or was only shown (tests).
void EndDialogWith(wxDialog* dialog, int code);

class CKorvidSearchPSTFileDlg : public wxDialog {
public:
    enum : int {
        IDC_OK = 1,
        IDC_CANCEL = 2,
        IDC_BTN_SEARCH = 1013,
        IDC_LIST_FILES = 1015,
        IDC_BTN_STOP = 1016,
        IDC_BTN_BROWSE = 1019,
        IDC_EDIT_PATH = 1029,
        IDC_STATIC_STATUS = 1036,
        IDC_PROGRESS = 1037,
        kTimerId = 1000,
    };

    explicit CKorvidSearchPSTFileDlg(wxWindow* parent = nullptr);
    ~CKorvidSearchPSTFileDlg() override;
    CKorvidSearchPSTFileDlg(const CKorvidSearchPSTFileDlg&) = delete;
    CKorvidSearchPSTFileDlg& operator=(const CKorvidSearchPSTFileDlg&) = delete;

    int DoModal() { return ShowModal(); }

    // Button handlers (public so tests press them as a click would).
    void OnBnClickedBrowse();
    void OnBnClickedSearch();
    void OnBnClickedStop();
    void OnBnClickedOk();
    void OnBnClickedCancel();

    // A search runs (from the click until its end reached the dialog).
    bool IsSearching() const { return m_worker.joinable(); }
    // The status line as last set (the control shows it wrapped).
    const wxString& GetStatusText() const { return m_strStatus; }
    // The rows' paths (the files' names as the system holds them, which
    // the rows show through DisplayPath), in list order.
    const std::vector<std::string>& GetRows() const { return m_rows; }

    wxStaticText* m_staticStatus = nullptr;
    wxTextCtrl* m_editPath = nullptr;
    wxButton* m_btnBrowse = nullptr;
    wxBitmapButton* m_btnSearch = nullptr;
    wxButton* m_btnStop = nullptr;
    wxGauge* m_progress = nullptr;
    wxListCtrl* m_listFiles = nullptr;
    wxButton* m_btnOk = nullptr;
    wxButton* m_btnCancel = nullptr;

private:
    void OnInitDialog();
    void OnTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void SetStatus(const wxString& text);
    void SetSearchingState(bool searching);
    // The worker's reports, run on the UI thread.
    void AddRow(const std::string& path);
    void OnSearchEnded();
    // Joins the worker and releases the operation (UI thread).
    void JoinWorker();

    wxString m_strStatus;
    ShownPath m_folder;              // the folder last chosen with "..."
    std::vector<std::string> m_rows;  // the path of each row
    wxTimer m_timer;
    std::thread m_worker;
};

}  // namespace qt

/*
 * Runs a folder search for PST files on a worker thread behind a modal dialog and lets the user
 * pick one result. Search takes the operation gate, disables the inputs, starts the progress timer
 * and moves a PstFileSearch into the worker. PostingEvents forwards each examined and found path
 * through CallAfter, so the status line and the list are touched only on the UI thread. The walk's
 * end is posted as OnSearchEnded, which joins the worker and releases the gate. A joinable
 * m_worker marks a running search, and OK, Cancel and closing all refuse while it is; OK stores
 * the selected row's system path in the application core before ending with wxID_OK.
 */
#include "app/ui/search_pst_file_dlg.h"

#include <wx/artprov.h>
#include <wx/image.h>
#include <wx/statbox.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/core/app_core.h"
#include "app/core/file_settings.h"
#include "app/core/operation_gate.h"
#include "app/core/prompt.h"
#include "app/core/pst_file_search.h"
#include "app/ui/text_convert.h"
#include "app/ui/work_area_fit.h"
#include "platform/text.h"

namespace qt {
namespace {


// Asks the art provider for id at size by size in the button client; when that id has no image the
// fallback id is tried, and the result may still be invalid.
wxBitmap ArtBitmap(const wxArtID& id, const wxArtID& fallback, int size) {
    wxBitmap bitmap = wxArtProvider::GetBitmap(id, wxART_BUTTON, wxSize(size, size));
    if (!bitmap.IsOk()) bitmap = wxArtProvider::GetBitmap(fallback, wxART_BUTTON, wxSize(size, size));
    return bitmap;
}

// Hands the walk's reports to the dialog's thread. The status line follows the
// walk at a rate a person can read; every file found is posted.
class PostingEvents final : public PstFileSearchEvents {
public:
    using Clock = std::chrono::steady_clock;
    // Both callbacks are copied into each posted call, so a report runs on the dialog's thread
    // with its own copy of the path after the worker has moved on.
    PostingEvents(wxEvtHandler* target, std::function<void(std::string)> status,
                  std::function<void(std::string)> found)
        : m_target(target), m_status(std::move(status)), m_found(std::move(found)) {}

    // Called on the worker thread, the only place m_last is read or written; a path within 40 ms
    // of the last posted one is dropped, so the status line changes at most about 25 times a
    // second however fast the walk goes.
    void Examined(const std::string& path) override {
        Clock::time_point now = Clock::now();
        if (now - m_last < std::chrono::milliseconds(40)) return;
        m_last = now;
        m_target->CallAfter([status = m_status, path] { status(path); });
    }
    // Never throttled: every found path becomes a row, in the order the walk reports them.
    void Found(const std::string& path) override {
        m_target->CallAfter([found = m_found, path] { found(path); });
    }

private:
    // Receives the posted calls; the dialog's destructor joins the worker, so the walk ends before
    // this handler goes away.
    wxEvtHandler* m_target;
    std::function<void(std::string)> m_status, m_found;
    Clock::time_point m_last{};
};

constexpr const char16_t* kInstructions =
    u"Click Browse button to select path for PST file. After selecting path for PST file, click "
    u"search button to find PST file.";

}  // namespace

void BlockEnterAndEscape(wxWindow* dialog) {
    dialog->Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& event) {
        switch (event.GetKeyCode()) {
            case WXK_RETURN:
            case WXK_NUMPAD_ENTER:
            case WXK_ESCAPE:
                return;  // swallowed
            default:
                // Every other key goes on to the dialog's normal handling.
                event.Skip();
        }
    });
}

wxRect DialogUnitsToPixels(wxWindow* window, int x, int y, int width, int height) {
    return wxRect(window->ConvertDialogToPixels(wxPoint(x, y)),
                  window->ConvertDialogToPixels(wxSize(width, height)));
}

wxBitmap InfoButtonBitmap() { return ArtBitmap(wxART_INFORMATION, wxART_TIP, 16); }
wxBitmap SearchButtonBitmap() { return ArtBitmap(wxART_FIND, wxART_FIND, 20); }
wxBitmap StopButtonBitmap() { return ArtBitmap("process-stop", wxART_CROSS_MARK, 24); }

void EndDialogWith(wxDialog* dialog, int code) {
    if (dialog->IsModal()) {
        dialog->EndModal(code);
    } else {
        dialog->SetReturnCode(code);
        dialog->Hide();
    }
}

CKorvidSearchPSTFileDlg::CKorvidSearchPSTFileDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Search PST files", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_timer(this, kTimerId) {
    // All positions below are in dialog units, converted through the dialog's font; the client
    // area is 370 by 242 units.
    SetClientSize(ConvertDialogToPixels(wxSize(370, 242)));
    auto at = [this](int x, int y, int w, int h) { return DialogUnitsToPixels(this, x, y, w, h); };

    wxRect r = at(10, 8, 343, 30);
    m_staticStatus = new wxStaticText(this, IDC_STATIC_STATUS, wxEmptyString, r.GetPosition(),
                                      r.GetSize(), wxST_NO_AUTORESIZE);
    r = at(7, 44, 282, 16);
    m_editPath = new wxTextCtrl(this, IDC_EDIT_PATH, wxEmptyString, r.GetPosition(), r.GetSize());
    r = at(294, 43, 18, 18);
    m_btnBrowse = new wxButton(this, IDC_BTN_BROWSE, "...", r.GetPosition(), r.GetSize(),
                               wxBU_EXACTFIT);
    r = at(319, 42, 25, 21);
    m_btnSearch = new wxBitmapButton(this, IDC_BTN_SEARCH, SearchButtonBitmap(), r.GetPosition(),
                                     r.GetSize());
    // Stop sits over Search's place (315,43 against 319,42); SetSearchingState shows exactly one
    // of the two.
    r = at(315, 43, 50, 17);
    m_btnStop = new wxButton(this, IDC_BTN_STOP, "Stop", r.GetPosition(), r.GetSize());
    r = at(7, 66, 354, 10);
    // The gauge counts 0 to 1000 and is moved by OnTimer as a running marker, not by how far the
    // walk has got.
    m_progress = new wxGauge(this, IDC_PROGRESS, 1000, r.GetPosition(), r.GetSize());
    r = at(6, 79, 355, 138);
    m_listFiles = new wxListCtrl(this, IDC_LIST_FILES, r.GetPosition(), r.GetSize(),
                                 wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES |
                                     wxBORDER_SUNKEN);
    r = at(129, 220, 55, 18);
    m_btnOk = new wxButton(this, IDC_OK, "OK", r.GetPosition(), r.GetSize());
    // OK is the default button, but BlockEnterAndEscape keeps Enter from pressing it.
    m_btnOk->SetDefault();
    r = at(188, 220, 55, 18);
    m_btnCancel = new wxButton(this, IDC_CANCEL, "Cancel", r.GetPosition(), r.GetSize());

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedBrowse(); }, IDC_BTN_BROWSE);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedSearch(); }, IDC_BTN_SEARCH);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedStop(); }, IDC_BTN_STOP);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedOk(); }, IDC_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedCancel(); }, IDC_CANCEL);
    Bind(wxEVT_TIMER, &CKorvidSearchPSTFileDlg::OnTimer, this, kTimerId);
    Bind(wxEVT_CLOSE_WINDOW, &CKorvidSearchPSTFileDlg::OnClose, this);
    BlockEnterAndEscape(this);

    // Runs only after every control above exists, since it configures them.
    OnInitDialog();
    // On a small screen the file list gives up height.
    FitToWorkArea(this, {nullptr, m_listFiles, ConvertDialogToPixels(wxSize(0, 40))});
}

CKorvidSearchPSTFileDlg::~CKorvidSearchPSTFileDlg() {
    // The window can only go under a running search when its parent goes:
    // stop the walk and wait for it, so it never reports to a freed dialog.
    if (m_worker.joinable()) {
        // The stop request comes before the join so the walk can end early instead of finishing
        // the whole tree.
        Gate().RequestStop();
        JoinWorker();
    }
}

void CKorvidSearchPSTFileDlg::OnInitDialog() {
    SetIcon(wxArtProvider::GetIcon(wxART_FIND, wxART_FRAME_ICON));
    m_listFiles->InsertColumn(0, "File Name", wxLIST_FORMAT_LEFT, 300);
    m_progress->SetValue(0);
    // The gauge and Stop start hidden and appear only while a search runs.
    m_progress->Hide();

    wxBitmap stop = StopButtonBitmap();
    m_btnStop->SetBitmap(stop);
    // When the stop image loaded, the hover image is the same picture made lighter (lightness
    // 130).
    if (stop.IsOk()) m_btnStop->SetBitmapCurrent(stop.ConvertToImage().ChangeLightness(130));
    m_btnStop->SetToolTip("Stop the running process.");
    m_btnStop->Hide();
    m_btnSearch->SetToolTip("Search file(s)...");

    m_editPath->SetValue(wxEmptyString);
    SetStatus(ToWx(kInstructions));
}

void CKorvidSearchPSTFileDlg::SetStatus(const wxString& text) {
    m_strStatus = text;
    m_staticStatus->SetLabelText(text);
}

void CKorvidSearchPSTFileDlg::OnBnClickedBrowse() {
    std::optional<std::string> chosen =
        Prompts().ChooseFolder(u"Select folder to search file(s)", m_folder.For(m_editPath->GetValue()));
    std::string path;
    if (chosen) {
        // White space at either end goes, as the toolkit's trim takes it.
        constexpr const char* kSpace = " \t\n\v\f\r";
        // Example: "  /data/mail \n" gives first 2 and last 11, so substr(2, 10) is "/data/mail";
        // an all-blank choice leaves path empty.
        const std::size_t first = chosen->find_first_not_of(kSpace);
        if (first != std::string::npos) path = chosen->substr(first, chosen->find_last_not_of(kSpace) - first + 1);
        // The trimmed choice becomes the remembered folder and is shown in both the edit and the
        // status line.
        m_folder = ShownPath::Of(path);
        m_editPath->SetValue(m_folder.text);
        SetStatus(m_folder.text);
    }
    if (!PathExists(PathToUtf16(path))) Notify(kMsgInvalidFolderPath);
}

void CKorvidSearchPSTFileDlg::OnBnClickedSearch() {
    // A click while the worker exists does nothing.
    if (IsSearching()) return;
    const std::string folder = m_folder.For(m_editPath->GetValue());
    const std::u16string path = PathToUtf16(folder);
    // A file is no place to search: say so rather than start a walk that
    // would find nothing and never end.
    if (!FolderExists(path)) {
        Notify(u"Please select folder path to search the files.");
        return;
    }
    // When TryBegin fails the search is refused before any control has changed, so there is
    // nothing to undo.
    if (!Gate().TryBegin()) {
        Notify(u"Please stop the running process to continue the process.");
        return;
    }
    SetSearchingState(true);
    m_progress->SetRange(1000);
    m_progress->Show();
    // Each 100 ms tick moves the gauge one step and it restarts at 1000, so one lap takes 100
    // seconds.
    m_timer.Start(100);

    // The search is built from the rows already listed and moved into the worker lambda, so the
    // dialog keeps no reference to it.
    PstFileSearch search(GetRows());
    // The events object is shared with the worker lambda so it lives as long as the walk; its
    // callbacks run on this thread and update the controls.
    auto events = std::make_shared<PostingEvents>(
        this, [this](std::string p) { SetStatus(DisplayPath(p)); }, [this](std::string p) { AddRow(p); });
    m_worker = std::thread([this, folder, search = std::move(search), events]() mutable {
        search.SearchFolder(folder, "pst", *events);
        // Posted after the walk returns and after every report it posted, so OnSearchEnded sees
        // the final list and its join does not wait on a running walk.
        CallAfter([this] { OnSearchEnded(); });
    });
}

void CKorvidSearchPSTFileDlg::AddRow(const std::string& path) {
    const wxString text = DisplayPath(path);
    // m_rows keeps the path as the system gave it while the list shows DisplayPath's text; both
    // grow together, so a list index is also an m_rows index.
    m_rows.push_back(path);
    long n = m_listFiles->GetItemCount();
    m_listFiles->InsertItem(n, text);
    // With n rows before the insert, row n-1 is scrolled into view; for the first row (n is 0)
    // nothing scrolls.
    if (n > 0) m_listFiles->EnsureVisible(n - 1);
    SetStatus(text);
}

// Ends the search's operation once, after its worker: never one it does not own.
void CKorvidSearchPSTFileDlg::JoinWorker() {
    if (!m_worker.joinable()) return;
    m_worker.join();
    // End comes after the join, so the gate stays taken until the worker has really stopped.
    Gate().End();
}

void CKorvidSearchPSTFileDlg::OnSearchEnded() {
    JoinWorker();
    SetSearchingState(false);
    m_timer.Stop();
    m_progress->Hide();
    // With 3 rows the status reads "Number of files found: 3".
    const int rows = m_listFiles->GetItemCount();
    if (rows == 0)
        SetStatus("No PST file found. Please select another path to search PST files.");
    else
        SetStatus(wxString::Format("%s%d", "Number of files found: ", rows));
}

void CKorvidSearchPSTFileDlg::SetSearchingState(bool searching) {
    // Stop is not in this list, so it stays enabled while everything else is off during a search.
    for (wxWindow* w : {static_cast<wxWindow*>(m_btnOk), static_cast<wxWindow*>(m_btnCancel),
                        static_cast<wxWindow*>(m_btnSearch), static_cast<wxWindow*>(m_editPath),
                        static_cast<wxWindow*>(m_btnBrowse)})
        w->Enable(!searching);
    m_btnSearch->Show(!searching);
    m_btnStop->Show(searching);
}

void CKorvidSearchPSTFileDlg::OnTimer(wxTimerEvent& event) {
    if (event.GetId() != kTimerId) return;
    int pos = m_progress->GetValue();
    // With pos at 999 a tick sets 1000; the next tick finds 1000 and restarts at 0.
    if (pos >= 1000) {
        m_progress->SetRange(1000);
        m_progress->SetValue(0);
    } else {
        m_progress->SetValue(pos + 1);
    }
}

void CKorvidSearchPSTFileDlg::OnBnClickedStop() {
    // Only asks the walk to stop; the dialog returns to idle when the walk's end posts
    // OnSearchEnded.
    if (AskYesNo(u"Are you sure to stop the running process?", PromptIcon::Information))
        Gate().RequestStop();
}

void CKorvidSearchPSTFileDlg::OnBnClickedOk() {
    // OK is disabled during a search; this check also covers a direct call.
    if (IsSearching()) return;
    if (m_listFiles->GetItemCount() == 0) {
        Notify(u"Please search PST file to continue the recovery process.");
        return;
    }
    // Searching from -1 returns the first selected row, or -1 when none is selected.
    long row = m_listFiles->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) {
        Notify(u"Please select PST file to continue the process.");
        return;
    }
    // The row's file, not its text: a name that is not UTF-8 shows otherwise.
    AppCore().m_strPstFilePath = PathToUtf16(m_rows[static_cast<std::size_t>(row)]);
    EndDialogWith(this, wxID_OK);
}

void CKorvidSearchPSTFileDlg::OnBnClickedCancel() {
    if (IsSearching()) return;
    // An empty stored path is how callers see that nothing was chosen.
    AppCore().m_strPstFilePath.clear();
    EndDialogWith(this, wxID_CANCEL);
}

void CKorvidSearchPSTFileDlg::OnClose(wxCloseEvent& event) {
    // While the walk runs the dialog cannot end (its Cancel is disabled too).
    if (IsSearching() && event.CanVeto()) {
        event.Veto();
        return;
    }
    if (IsSearching()) {
        event.Skip();  // forced: the destructor stops and joins the walk
        return;
    }
    // A close with no search running counts as Cancel: the stored path is cleared, the dialog ends
    // with wxID_CANCEL and the event is not skipped.
    OnBnClickedCancel();
}

}  // namespace qt

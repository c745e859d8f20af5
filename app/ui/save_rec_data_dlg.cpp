/*
 * Builds the "Select Output Type" dialog by placing each control at dialog-unit coordinates, then
 * widening controls and the dialog until the toolkit's font fits. Output-type clicks all go
 * through SelectOutputType, which sets every radio button of the set and applies the enable table.
 * Date ranges are kept in the DateRangeList m_ranges: the list control mirrors its rows, and
 * AppCore().m_arrDateRanges is replaced by its ranges after each accepted change. OK reads the
 * controls into a SaveDialogState, and the dialog ends only when ApplySaveOptions returns no
 * refusal. SaveJobsFromTree turns the checked folder-tree items into save jobs, each with its path
 * of folders.
 */
#include "app/ui/save_rec_data_dlg.h"

#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/core/app_core.h"
#include "app/core/prompt.h"
#include "app/core/save_command.h"
#include "app/ui/date_picker_day.h"
#include "app/ui/search_pst_file_dlg.h"
#include "app/ui/text_convert.h"
#include "app/ui/work_area_fit.h"
#include "app/ui/xhtml_tree.h"
#include "platform/text.h"

namespace qt {
namespace {

constexpr const char* kTipTopFolder = "Select this option to exclude Top of Personal Folder from hierarchy in Outlook";
constexpr const char* kTipAttachPst = "Select Attach PST file to add resultant PST file in MS outlook.";
constexpr const char* kTipArchive = "Select this option to save recovered data as .eml, .vcf, .ics and text format.";

// An empty path counts as no directory without asking the file system; other paths are taken as
// UTF-8.
bool IsDirectory(const std::string& path) {
    return !path.empty() && wxDirExists(wxString::FromUTF8(path));
}

}  // namespace

CKorvidSaveRecDataDlg::CKorvidSaveRecDataDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Select Output Type", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
    // The size is given in dialog units, so it follows the dialog's font: 378 by 255 units here.
    SetClientSize(ConvertDialogToPixels(wxSize(378, 255)));
    // Turns a template rectangle in dialog units into pixels; every helper below places its
    // control through it.
    auto at = [this](int x, int y, int w, int h) { return DialogUnitsToPixels(this, x, y, w, h); };
    auto box = [&](const char* text, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        return new wxStaticBox(this, wxID_ANY, text, r.GetPosition(), r.GetSize());
    };
    auto label = [&](const char* text, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        new wxStaticText(this, wxID_ANY, text, r.GetPosition(), r.GetSize());
    };
    auto button = [&](int id, const char* text, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        return new wxButton(this, id, text, r.GetPosition(), r.GetSize(), wxBU_EXACTFIT);
    };
    auto image = [&](int id, const wxBitmap& bitmap, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        return new wxBitmapButton(this, id, bitmap, r.GetPosition(), r.GetSize());
    };
    // The toolkit cannot clear a radio button that is a group of its own, so
    // each set is one group (its buttons made one after another) and the
    // handlers still set every button of the set.
    auto radio = [&](int id, const char* text, int x, int y, int w, int h, bool first = false) {
        wxRect r = at(x, y, w, h);
        // Only a set's first button passes wxRB_GROUP, so each button made after it joins that
        // group until the next first button.
        return new wxRadioButton(this, id, text, r.GetPosition(), r.GetSize(), first ? wxRB_GROUP : 0);
    };
    auto check = [&](int id, const char* text, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        return new wxCheckBox(this, id, text, r.GetPosition(), r.GetSize());
    };
    auto picker = [&](int id, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        auto* p = new wxDatePickerCtrl(this, id, wxDefaultDateTime, r.GetPosition(), wxSize(r.width, -1),
                                       wxDP_DROPDOWN | wxDP_SHOWCENTURY);
        // A picker keeps its natural height, centred on the template's.
        p->Move(r.x, r.y + (r.height - p->GetSize().y) / 2);
        return p;
    };
    // One bitmap is shared by the three info buttons.
    const wxBitmap info = InfoButtonBitmap();

    box("Select folder path to save files", 10, 4, 360, 34);
    wxRect r = at(16, 17, 327, 15);
    m_editSaveFolder = new wxTextCtrl(this, IDC_EDIT_SAVE_FOLDER, wxEmptyString, r.GetPosition(), r.GetSize());
    m_btnBrowseFolder = button(IDC_BTN_BROWSE_FOLDER, "....", 347, 16, 18, 16);

    // The first output-type button opens the group, and the five made right after it join it.
    m_radSaveEml = radio(IDC_RAD_SAVE_EML, "Save as EML", 10, 45, 56, 10, true);
    m_radSaveDbx = radio(IDC_RAD_SAVE_DBX, "Save as DBX", 130, 45, 56, 10);
    m_radSaveMsg = radio(IDC_RAD_SAVE_MSG, "Save as MSG", 250, 45, 57, 10);
    m_radSavePst = radio(IDC_RAD_SAVE_PST, "Save as PST", 10, 63, 55, 10);
    m_radSaveMbox = radio(IDC_RAD_SAVE_MBOX, "Save as MBOX", 130, 63, 62, 10);
    m_radSaveArchive = radio(IDC_RAD_SAVE_ARCHIVE, "Save for archive", 250, 63, 66, 10);
    m_btnInfoArchive = image(IDC_BTN_INFO_ARCHIVE, info, 322, 60, 16, 16);
    m_chkWithoutTopFolder = check(IDC_CHK_WITHOUT_TOP_FOLDER,
                                  "Hierarchy starts without Top of Personal Folder in MS Outlook", 10, 83, 213, 10);
    m_btnInfoTopFolder = image(IDC_BTN_INFO_TOP_FOLDER, info, 231, 80, 16, 16);
    m_chkAttachPst = check(IDC_CHK_ATTACH_PST, "Attach PST file to MS Outlook", 10, 102, 109, 10);
    m_btnInfoAttachPst = image(IDC_BTN_INFO_ATTACH_PST, info, 138, 100, 16, 16);

    // "Select Date Range" sits on the top edge of the group below it.
    box("", 10, 123, 360, 105);
    // The check box at y 120 lies across the top edge of the box drawn at y 123.
    m_chkSelectDateRange = check(IDC_CHK_SELECT_DATE_RANGE, "Select Date Range", 8, 120, 75, 10);
    // The first filter-mode button opens a second group, so the two modes stay apart from the
    // output types.
    m_radSaveBetween = radio(IDC_RAD_SAVE_BETWEEN, "Save between selected date range", 25, 135, 128, 10, true);
    m_radDoNotSaveBetween =
        radio(IDC_RAD_DO_NOT_SAVE_BETWEEN, "Do not save between selected date range", 182, 136, 151, 10);
    label("Start date:", 26, 154, 36, 8);
    m_dtpStartDate = picker(IDC_DTP_START_DATE, 72, 153, 80, 12);
    label("End date:", 165, 154, 32, 8);
    m_dtpEndDate = picker(IDC_DTP_END_DATE, 203, 153, 80, 15);
    r = at(24, 171, 232, 51);
    m_listDateRanges = new wxListCtrl(this, IDC_LIST_DATE_RANGES, r.GetPosition(), r.GetSize(),
                                      wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN);
    m_btnAddDateRange = button(IDC_BTN_ADD_DATE_RANGE, "Add Date range", 263, 173, 75, 16);
    m_btnRemoveDateRange = button(IDC_BTN_REMOVE_DATE_RANGE, "Remove Date range", 263, 193, 75, 16);

    m_btnOk = button(IDC_OK, "OK", 123, 234, 55, 18);
    m_btnOk->SetDefault();
    m_btnCancel = button(IDC_CANCEL, "Cancel", 183, 234, 55, 18);

    // The toolkit's font can be wider than the template's: a control grows to
    // show its whole text and the info button beside it moves right with it.
    const int gap = ConvertDialogToPixels(wxSize(6, 0)).x;
    // Widens a control to its best width but never narrows it. A control that is too short grows
    // evenly about its centre; for example, height 16 with best 20 moves y up 2 and sets height
    // 20. An info button left closer than gap to the control's right edge is moved right to that
    // gap.
    auto fit = [&](wxWindow* control, wxWindow* infoButton) {
        wxRect rect = control->GetRect();
        const wxSize best = control->GetBestSize();
        rect.width = std::max(rect.width, best.x);
        if (best.y > rect.height) {
            rect.y -= (best.y - rect.height) / 2;
            rect.height = best.y;
        }
        control->SetSize(rect);
        if (infoButton && infoButton->GetPosition().x < rect.GetRight() + gap)
            infoButton->Move(rect.GetRight() + gap, infoButton->GetPosition().y);
    };
    // These radio buttons have no info button beside them.
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_radSaveEml, m_radSaveDbx, m_radSaveMsg, m_radSavePst,
                                                        m_radSaveMbox, m_radSaveBetween, m_radDoNotSaveBetween})
        fit(w, nullptr);
    fit(m_radSaveArchive, m_btnInfoArchive);
    fit(m_chkWithoutTopFolder, m_btnInfoTopFolder);
    fit(m_chkAttachPst, m_btnInfoAttachPst);
    // The right edge of the widest control; the static boxes are left out because they are widened
    // below to match.
    int right = 0;
    for (wxWindow* child : GetChildren())
        if (!dynamic_cast<wxStaticBox*>(child)) right = std::max(right, child->GetRect().GetRight());
    const int margin = ConvertDialogToPixels(wxSize(8, 0)).x;
    // For example, right 700, margin 13 and client width 690 give grow 23: the dialog and every
    // box widen by 23 px, and OK and Cancel move 11 px right to stay centred.
    if (right + margin > GetClientSize().x) {
        const int grow = right + margin - GetClientSize().x;
        SetClientSize(GetClientSize().x + grow, GetClientSize().y);
        for (wxWindow* child : GetChildren())
            if (dynamic_cast<wxStaticBox*>(child)) child->SetSize(child->GetSize().x + grow, -1);
        for (wxWindow* w : {static_cast<wxWindow*>(m_btnOk), static_cast<wxWindow*>(m_btnCancel)})
            w->Move(w->GetPosition().x + grow / 2, w->GetPosition().y);
    }

    // Binds an id to a member handler and drops the event, so a handler called directly behaves as
    // a click does.
    auto on = [this](const auto& type, int id, void (CKorvidSaveRecDataDlg::*handler)()) {
        Bind(type, [this, handler](wxCommandEvent&) { (this->*handler)(); }, id);
    };
    on(wxEVT_BUTTON, IDC_OK, &CKorvidSaveRecDataDlg::OnBnClickedOk);
    on(wxEVT_RADIOBUTTON, IDC_RAD_SAVE_EML, &CKorvidSaveRecDataDlg::OnBnClickedSaveEml);
    on(wxEVT_RADIOBUTTON, IDC_RAD_SAVE_MSG, &CKorvidSaveRecDataDlg::OnBnClickedSaveMsg);
    on(wxEVT_RADIOBUTTON, IDC_RAD_SAVE_DBX, &CKorvidSaveRecDataDlg::OnBnClickedSaveDbx);
    on(wxEVT_RADIOBUTTON, IDC_RAD_SAVE_PST, &CKorvidSaveRecDataDlg::OnBnClickedSavePst);
    on(wxEVT_RADIOBUTTON, IDC_RAD_SAVE_ARCHIVE, &CKorvidSaveRecDataDlg::OnBnClickedSaveArchive);
    on(wxEVT_RADIOBUTTON, IDC_RAD_SAVE_MBOX, &CKorvidSaveRecDataDlg::OnBnClickedSaveMbox);
    on(wxEVT_RADIOBUTTON, IDC_RAD_SAVE_BETWEEN, &CKorvidSaveRecDataDlg::OnBnClickedSaveBetween);
    on(wxEVT_RADIOBUTTON, IDC_RAD_DO_NOT_SAVE_BETWEEN, &CKorvidSaveRecDataDlg::OnBnClickedDoNotSaveBetween);
    on(wxEVT_CHECKBOX, IDC_CHK_SELECT_DATE_RANGE, &CKorvidSaveRecDataDlg::OnBnClickedSelectDateRange);
    on(wxEVT_BUTTON, IDC_BTN_ADD_DATE_RANGE, &CKorvidSaveRecDataDlg::OnBnClickedAddDateRange);
    on(wxEVT_BUTTON, IDC_BTN_REMOVE_DATE_RANGE, &CKorvidSaveRecDataDlg::OnBnClickedRemoveDateRange);
    on(wxEVT_BUTTON, IDC_BTN_BROWSE_FOLDER, &CKorvidSaveRecDataDlg::OnBnClickedBrowseFolder);
    on(wxEVT_BUTTON, IDC_BTN_INFO_ARCHIVE, &CKorvidSaveRecDataDlg::OnBnClickedInfoArchive);
    on(wxEVT_BUTTON, IDC_BTN_INFO_TOP_FOLDER, &CKorvidSaveRecDataDlg::OnBnClickedInfoTopFolder);
    on(wxEVT_BUTTON, IDC_BTN_INFO_ATTACH_PST, &CKorvidSaveRecDataDlg::OnBnClickedInfoAttachPst);
    // The Cancel button and the window's close box both end the dialog with wxID_CANCEL.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndDialogWith(this, wxID_CANCEL); }, IDC_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndDialogWith(this, wxID_CANCEL); });
    BlockEnterAndEscape(this);

    // Defaults are set after the handlers are bound and the controls resized; FitToWorkArea runs
    // last, once the final size is known.
    OnInitDialog();
    FitToWorkArea(this);
}

// Defaults: EML output (its enable table applied), "save between" mode, no ranges, both hierarchy
// check boxes on, an empty folder and date filtering off.
void CKorvidSaveRecDataDlg::OnInitDialog() {
    m_radSaveEml->SetValue(true);
    OnBnClickedSaveEml();
    m_radSaveBetween->SetValue(true);
    OnBnClickedSaveBetween();
    m_btnInfoTopFolder->SetToolTip(kTipTopFolder);
    m_btnInfoAttachPst->SetToolTip(kTipAttachPst);
    m_btnInfoArchive->SetToolTip(kTipArchive);
    m_listDateRanges->InsertColumn(0, "Start Date", wxLIST_FORMAT_LEFT, 200);
    m_listDateRanges->InsertColumn(1, "End Date", wxLIST_FORMAT_LEFT, 200);
    m_ranges.Clear();
    // The application's range list is emptied with the model, so ranges from an earlier use of the
    // dialog do not carry into this one.
    AppCore().m_arrDateRanges.clear();
    m_chkWithoutTopFolder->SetValue(true);
    m_chkAttachPst->SetValue(true);
    m_editSaveFolder->SetValue(wxEmptyString);
    m_chkSelectDateRange->SetValue(false);
    UpdateDateRangeControls();
}

// The buttons are tested in this order and the first checked one wins; when none is checked, EML
// is returned.
SaveOutputType CKorvidSaveRecDataDlg::CheckedOutputType() const {
    if (m_radSaveDbx->GetValue()) return kSaveDbx;
    if (m_radSaveMsg->GetValue()) return kSaveMsg;
    if (m_radSavePst->GetValue()) return kSavePst;
    if (m_radSaveMbox->GetValue()) return kSaveMbox;
    if (m_radSaveArchive->GetValue()) return kSaveArchive;
    return kSaveEml;
}

void CKorvidSaveRecDataDlg::SelectOutputType(SaveOutputType type) {
    const std::pair<wxRadioButton*, SaveOutputType> radios[] = {
        {m_radSaveEml, kSaveEml},   {m_radSaveDbx, kSaveDbx},   {m_radSaveMsg, kSaveMsg},
        {m_radSavePst, kSavePst},   {m_radSaveMbox, kSaveMbox}, {m_radSaveArchive, kSaveArchive},
    };
    // Every button of the set is written, as the toolkit will not clear a button for the handlers.
    for (const auto& [button, t] : radios) button->SetValue(t == type);
    const OutputEnables e = EnablesFor(type);
    m_chkAttachPst->Enable(e.attachPst);
    m_chkWithoutTopFolder->Enable(e.withoutTopFolder);
    m_editSaveFolder->Enable(e.destination);
    m_btnBrowseFolder->Enable(e.destination);
    // The check box is cleared before it is disabled, so a type that unchecks it never leaves it
    // checked and greyed.
    if (e.uncheckDateRange) m_chkSelectDateRange->SetValue(false);
    m_chkSelectDateRange->Enable(e.selectDateRange);
    // The seven date controls then follow the check box's new state.
    UpdateDateRangeControls();
}

void CKorvidSaveRecDataDlg::OnBnClickedSaveEml() { SelectOutputType(kSaveEml); }
void CKorvidSaveRecDataDlg::OnBnClickedSaveMsg() { SelectOutputType(kSaveMsg); }
void CKorvidSaveRecDataDlg::OnBnClickedSaveDbx() { SelectOutputType(kSaveDbx); }
void CKorvidSaveRecDataDlg::OnBnClickedSavePst() { SelectOutputType(kSavePst); }
void CKorvidSaveRecDataDlg::OnBnClickedSaveArchive() { SelectOutputType(kSaveArchive); }
void CKorvidSaveRecDataDlg::OnBnClickedSaveMbox() { SelectOutputType(kSaveMbox); }

void CKorvidSaveRecDataDlg::UpdateDateRangeControls() {
    const bool on = m_chkSelectDateRange->GetValue();
    // All seven are enabled or disabled together, by the check box alone.
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_radSaveBetween, m_radDoNotSaveBetween, m_dtpStartDate,
                                                        m_dtpEndDate, m_listDateRanges, m_btnAddDateRange,
                                                        m_btnRemoveDateRange})
        w->Enable(on);
}

void CKorvidSaveRecDataDlg::OnBnClickedSelectDateRange() { UpdateDateRangeControls(); }

// Both buttons are written, keeping the two modes exclusive by hand.
void CKorvidSaveRecDataDlg::OnBnClickedSaveBetween() {
    m_radSaveBetween->SetValue(true);
    m_radDoNotSaveBetween->SetValue(false);
}

void CKorvidSaveRecDataDlg::OnBnClickedDoNotSaveBetween() {
    m_radDoNotSaveBetween->SetValue(true);
    m_radSaveBetween->SetValue(false);
}

bool CKorvidSaveRecDataDlg::IsDateRangeNew(const wxString& start, const wxString& end) const {
    // A linear scan of both columns with case ignored; an empty list always gives true.
    for (long row = 0; row < m_listDateRanges->GetItemCount(); ++row) {
        if (m_listDateRanges->GetItemText(row, 0).IsSameAs(start, false) &&
            m_listDateRanges->GetItemText(row, 1).IsSameAs(end, false))
            return false;
    }
    return true;
}

void CKorvidSaveRecDataDlg::OnBnClickedAddDateRange() {
    const CalendarDay start = DayOf(m_dtpStartDate), end = DayOf(m_dtpEndDate);
    // The list model refuses a range that does not end after its start (by
    // whole days) and a pair of day texts it holds already (IsDateRangeNew
    // on the rows); the rows shown are the model's.
    const std::u16string refusal = m_ranges.Add(start, end);
    if (!refusal.empty()) {
        Notify(refusal);
        return;
    }
    const std::u16string startText = FormatRangeDay(start), endText = FormatRangeDay(end);
    // The new row goes at the end, matching the model's order of ranges.
    const long row = m_listDateRanges->GetItemCount();
    m_listDateRanges->InsertItem(row, ToWx(startText));
    m_listDateRanges->SetItem(row, 1, ToWx(endText));
    AppCore().m_arrDateRanges = m_ranges.Ranges();
}

void CKorvidSaveRecDataDlg::OnBnClickedRemoveDateRange() {
    std::optional<std::size_t> selected;
    // GetNextItem gives -1 when no row is selected, and then selected stays empty for the model to
    // judge.
    const long row = m_listDateRanges->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row >= 0) selected = static_cast<std::size_t>(row);
    const std::u16string refusal = m_ranges.Remove(selected);
    if (!refusal.empty()) {
        Notify(refusal);
        return;
    }
    // Only a removal the model accepts deletes the row, so the list and the model stay row for
    // row.
    m_listDateRanges->DeleteItem(row);
    AppCore().m_arrDateRanges = m_ranges.Ranges();
}

void CKorvidSaveRecDataDlg::OnBnClickedBrowseFolder() {
    // The folder chooser starts from the text in the edit box.
    const std::optional<std::string> chosen =
        Prompts().ChooseFolder(u"Select location to select file(s).", m_editSaveFolder->GetValue().utf8_string());
    if (chosen) {
        wxString text = wxString::FromUTF8(*chosen);
        // The choice is trimmed at both ends before it is tested.
        text.Trim(true).Trim(false);
        if (IsDirectory(text.utf8_string())) {
            m_editSaveFolder->SetValue(text);
            return;
        }
    }
    // A cancelled chooser reaches this message too, as does a choice that is not an existing
    // directory.
    Notify(u"Please select valid folder path.");
}

// Each info button's click sets the same tooltip OnInitDialog gave it.
void CKorvidSaveRecDataDlg::OnBnClickedInfoArchive() { m_btnInfoArchive->SetToolTip(kTipArchive); }
void CKorvidSaveRecDataDlg::OnBnClickedInfoTopFolder() { m_btnInfoTopFolder->SetToolTip(kTipTopFolder); }
void CKorvidSaveRecDataDlg::OnBnClickedInfoAttachPst() { m_btnInfoAttachPst->SetToolTip(kTipAttachPst); }

void CKorvidSaveRecDataDlg::OnBnClickedOk() {
    SaveDialogState state;
    state.type = CheckedOutputType();
    state.destination = m_editSaveFolder->GetValue().utf8_string();
    state.selectDateRange = m_chkSelectDateRange->GetValue();
    state.doNotSaveBetween = m_radDoNotSaveBetween->GetValue();
    state.withoutTopFolder = m_chkWithoutTopFolder->GetValue();
    state.attachPst = m_chkAttachPst->GetValue();
    // ApplySaveOptions checks the state against the ranges and stores the choices in the
    // application core; a refusal keeps the dialog open.
    const std::u16string refusal = ApplySaveOptions(state, m_ranges, AppCore());
    if (!refusal.empty()) {
        Notify(refusal);
        return;
    }
    EndDialogWith(this, wxID_OK);
}

std::vector<SaveFolderJob> SaveJobsFromTree(const CXHtmlTree& tree) {
    // Each job's path runs up only to the nearest item an earlier job has
    // named (its depth known from then on), so a deep tree costs its size.
    std::vector<SaveFolderJob> jobs;
    // Maps each item's ID to its depth, once that item has been placed in some job's path.
    std::unordered_map<void*, std::size_t> depthOf;
    for (wxTreeItemId item = tree.GetFirstCheckedItem(); item.IsOk(); item = tree.GetNextCheckedItem(item)) {
        std::vector<wxTreeItemId> chain;
        wxTreeItemId at = item;
        // Walks up from the checked item and stops at the first item with a known depth, or above
        // the top item.
        for (; at.IsOk() && !depthOf.count(at.GetID()); at = tree.GetItemParent(at)) chain.push_back(at);
        std::reverse(chain.begin(), chain.end());
        SaveFolderJob job;
        // A walk that stopped at a known item goes on from it: depth one below it and parentKey
        // its ID. Otherwise the job keeps SaveFolderJob's own defaults. For example, after C under
        // B under A has been handled, a checked D under B stops at B and its path holds D alone.
        if (at.IsOk()) {
            job.depth = depthOf[at.GetID()] + 1;
            // The item's ID pointer, widened to 64 bits, serves as its key.
            job.parentKey = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(at.GetID()));
        }
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const std::size_t depth = job.depth + i;
            depthOf[chain[i].GetID()] = depth;
            const std::int64_t node = tree.GetItemNode(chain[i]);
            const bool deep = node == CXHtmlTree::kDeepHitsNode;
            const std::u16string text = Utf8ToUtf16(tree.GetItemText(chain[i]).utf8_string());
            job.path.push_back({SaveFolderNameOf(text, depth, deep),
                                static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(chain[i].GetID())),
                                node >= 0 ? node : -1});
            // deepHits is taken from the chain's last item, which is the checked item itself.
            if (i + 1 == chain.size()) job.deepHits = deep;
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace qt

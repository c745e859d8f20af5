#include "app/ui/search_message_dlg.h"

#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/imaglist.h>
#include <wx/settings.h>
#include <wx/statbox.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <utility>

#include "app/core/item_types.h"
#include "app/core/operation_gate.h"
#include "app/core/prompt.h"
#include "app/core/recovery_driver.h"
#include "app/core/save_options.h"
#include "app/ui/app_art.h"
#include "app/ui/date_picker_day.h"
#include "app/ui/search_pst_file_dlg.h"
#include "app/ui/text_convert.h"
#include "app/ui/work_area_fit.h"
#include "app/ui/xhtml_tree.h"
#include "platform/services.h"
#include "platform/text.h"

namespace qt {
namespace {

// The list's image strip: the item grid's 59 cell images at their indexes,
// then its three header images (centred on 16 x 16).
constexpr int kCellImageCount = 59;
constexpr int kHeaderImageBase = kCellImageCount;  // header image n is kHeaderImageBase + n

wxBitmap OnSixteen(const wxBitmap& bitmap) {
    wxImage out(16, 16);
    out.InitAlpha();
    std::fill_n(out.GetAlpha(), 16 * 16, static_cast<unsigned char>(0));
    if (bitmap.IsOk()) {
        wxImage in = bitmap.ConvertToImage();
        if (!in.HasAlpha()) in.InitAlpha();
        out.Paste(in, (16 - in.GetWidth()) / 2, (16 - in.GetHeight()) / 2, wxIMAGE_ALPHA_BLEND_COMPOSE);
    }
    return wxBitmap(out);
}

wxImageList* CreateResultImageList(const wxColour& background) {
    auto* list = new wxImageList(16, 16, false, kCellImageCount + 3);
    for (int i = 0; i < kCellImageCount; ++i) list->Add(OnSixteen(art::CellImage(i, background)));
    for (int i = 0; i < 3; ++i) list->Add(OnSixteen(art::HeaderImage(i, background)));
    return list;
}

// Hands the walk's hits to the dialog in batches: every kRowBatch rows and
// at least every kRowPostMs while rows wait.
class RowPoster {
public:
    using Clock = std::chrono::steady_clock;
    explicit RowPoster(CKorvidSearchMessageDlg* dialog, std::function<void(std::vector<CKorvidSearchListCtrl::Row>)> add)
        : m_dialog(dialog), m_add(std::move(add)) {}

    void Add(const SearchHit& hit) {
        if (m_rows.empty()) m_first = Clock::now();
        m_rows.push_back(CKorvidSearchListCtrl::MakeRow(hit));
        if (m_rows.size() >= CKorvidSearchMessageDlg::kRowBatch ||
            Clock::now() - m_first >= std::chrono::milliseconds(CKorvidSearchMessageDlg::kRowPostMs))
            Flush();
    }
    void Flush() {
        if (m_rows.empty()) return;
        m_dialog->CallAfter([add = m_add, rows = std::exchange(m_rows, {})]() mutable { add(std::move(rows)); });
    }

private:
    CKorvidSearchMessageDlg* m_dialog;
    std::function<void(std::vector<CKorvidSearchListCtrl::Row>)> m_add;
    std::vector<CKorvidSearchListCtrl::Row> m_rows;
    Clock::time_point m_first;
};

}  // namespace

// ---------------------------------------------------------------- result list

CKorvidSearchListCtrl::CKorvidSearchListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxListCtrl(parent, id, pos, size, wxLC_REPORT | wxLC_VIRTUAL | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN) {
    // The rows' window (below the header) takes the keyboard. Empty, it has
    // no row to show it on: it is framed instead, as the empty item grid and
    // folder tree are; the frame comes and goes with the keyboard and the
    // rows, and runs along the window's edges.
    wxWindow* rows = RowsWindow();
    auto refreshWhenEmpty = [this, rows](wxEvent& event) {
        event.Skip();
        if (m_rows.empty()) rows->Refresh();
    };
    rows->Bind(wxEVT_SET_FOCUS, refreshWhenEmpty);
    rows->Bind(wxEVT_KILL_FOCUS, refreshWhenEmpty);
    rows->Bind(wxEVT_SIZE, refreshWhenEmpty);
    rows->Bind(wxEVT_PAINT, &CKorvidSearchListCtrl::OnPaintRows, this);
}

wxWindow* CKorvidSearchListCtrl::RowsWindow() const {
    // The toolkit only declares the rows' window's class: it is found among
    // the children by its address (its one base is wxWindow).
    for (wxWindow* child : GetChildren())
        if (static_cast<const void*>(child) == static_cast<const void*>(m_mainWin)) return child;
    return const_cast<CKorvidSearchListCtrl*>(this);
}

bool CKorvidSearchListCtrl::HasKeyboard() const {
    const wxWindow* focus = FindFocus();
    return focus && (focus == this || focus == RowsWindow());
}

void CKorvidSearchListCtrl::OnPaintRows(wxPaintEvent& event) {
    if (m_bPaintingRows || !m_rows.empty() || !HasKeyboard()) {
        event.Skip();
        return;
    }
    // The list's own paint first, then the frame in the selection colour.
    art::PaintWithKeyboardFrame(*RowsWindow(), event, m_bPaintingRows);
}

CKorvidSearchListCtrl::Row CKorvidSearchListCtrl::MakeRow(const SearchHit& hit) {
    const MessageSummary& s = hit.summary;
    Row row;
    row.importanceImage = SearchResultImportanceImage(s.m_importance);
    row.typeImage = SearchResultTypeImage(s.m_messageClass);
    row.attachment = s.m_hasAttachments != 0;
    row.from = ToWx(s.m_sender);
    row.subject = ToWx(s.m_subject);
    row.date = s.m_deliveryTime.empty() ? wxString("N/A") : ToWx(s.m_deliveryTime);
    row.folder = ToWx(hit.folder);
    return row;
}

void CKorvidSearchListCtrl::AppendRows(std::vector<Row> rows) {
    if (rows.empty()) return;
    if (m_rows.empty()) {
        m_rows = std::move(rows);
    } else {
        m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    SetItemCount(static_cast<long>(m_rows.size()));
    Refresh();
}

void CKorvidSearchListCtrl::DeleteAllRows() {
    m_rows.clear();
    SetItemCount(0);
    Refresh();
}

wxString CKorvidSearchListCtrl::OnGetItemText(long item, long column) const {
    if (item < 0 || static_cast<std::size_t>(item) >= m_rows.size()) return {};
    const Row& row = m_rows[static_cast<std::size_t>(item)];
    switch (column) {
        case 3: return row.from;
        case 4: return row.subject;
        case 5: return row.date;
        case 6: return row.folder;
        default: return {};
    }
}

int CKorvidSearchListCtrl::OnGetItemColumnImage(long item, long column) const {
    if (item < 0 || static_cast<std::size_t>(item) >= m_rows.size()) return -1;
    const Row& row = m_rows[static_cast<std::size_t>(item)];
    switch (column) {
        case 0: return row.importanceImage;
        case 1: return row.typeImage;
        case 2: return row.attachment ? kSearchAttachmentImage : -1;
        default: return -1;
    }
}

// ---------------------------------------------------------------- dialog

CKorvidSearchMessageDlg::CKorvidSearchMessageDlg(wxWindow* parent, const CXHtmlTree& mainTree,
                                                 std::shared_ptr<ScanState> scan)
    : wxDialog(parent, wxID_ANY, "Search Messages", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_scan(std::move(scan)),
      m_timer(this, kTimerId),
      m_sliceTimer(this, kSliceTimerId) {
    SetClientSize(ConvertDialogToPixels(wxSize(535, 291)));
    auto at = [this](int x, int y, int w, int h) { return DialogUnitsToPixels(this, x, y, w, h); };
    auto box = [&](const char* text, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        new wxStaticBox(this, wxID_ANY, text, r.GetPosition(), r.GetSize());
    };
    auto label = [&](const char* text, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        new wxStaticText(this, wxID_ANY, text, r.GetPosition(), r.GetSize());
    };
    auto edit = [&](int id, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        return new wxTextCtrl(this, id, wxEmptyString, r.GetPosition(), r.GetSize());
    };
    auto button = [&](int id, const char* text, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        return new wxButton(this, id, text, r.GetPosition(), r.GetSize());
    };
    auto check = [&](int id, const char* text, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        auto* c = new wxCheckBox(this, id, text, r.GetPosition(), r.GetSize());
        const wxSize best = c->GetBestSize();
        if (best.x > r.width) c->SetSize(best.x, -1);
        return c;
    };
    auto picker = [&](int id, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        auto* p = new wxDatePickerCtrl(this, id, wxDefaultDateTime, r.GetPosition(), wxSize(r.width, -1),
                                       wxDP_DROPDOWN | wxDP_SHOWCENTURY);
        p->Move(r.x, r.y + (r.height - p->GetSize().y) / 2);
        return p;
    };

    box("Select Folder", 6, 3, 154, 283);
    wxRect r = at(13, 15, 140, 264);
    m_tree = new CXHtmlTree(this, IDC_TREE, r.GetPosition(), r.GetSize(),
                            CXHtmlTree::kDefaultStyle | wxBORDER_SUNKEN | wxHSCROLL);
    box("Select Search Filter", 165, 3, 364, 283);
    label("From:", 171, 20, 20, 8);
    m_editFrom = edit(IDC_EDIT_FROM, 208, 17, 254, 15);
    label("To:", 171, 43, 12, 8);
    m_editTo = edit(IDC_EDIT_TO, 208, 39, 254, 15);
    label("Subject:", 171, 65, 28, 8);
    m_editSubject = edit(IDC_EDIT_SUBJECT, 208, 61, 254, 15);
    m_btnFind = button(IDC_BTN_FIND, "Find", 467, 15, 55, 18);
    m_btnClear = button(IDC_BTN_CLEAR, "Clear", 467, 37, 55, 18);
    m_btnStop = button(IDC_BTN_STOP, "Stop", 467, 58, 55, 18);
    m_chkAttachments = check(IDC_CHK_ATTACHMENTS, "Message has attachments", 372, 85, 99, 10);
    box("Select Time Filter", 173, 80, 193, 51);
    m_chkReceivedBefore = check(IDC_CHK_RECEIVED_BEFORE, "Received Before", 180, 95, 69, 10);
    m_dtpReceivedBefore = picker(IDC_DTP_RECEIVED_BEFORE, 260, 91, 100, 15);
    m_chkReceivedAfter = check(IDC_CHK_RECEIVED_AFTER, "Received After", 180, 113, 64, 10);
    m_dtpReceivedAfter = picker(IDC_DTP_RECEIVED_AFTER, 260, 110, 100, 15);
    r = at(171, 136, 352, 130);
    m_listResults = new CKorvidSearchListCtrl(this, IDC_LIST_RESULTS, r.GetPosition(), r.GetSize());
    r = at(172, 271, 348, 10);
    m_staticStatus = new wxStaticText(this, IDC_STATIC_STATUS, wxEmptyString, r.GetPosition(), r.GetSize(),
                                      wxST_NO_AUTORESIZE);
    r = at(172, 270, 351, 11);
    m_progress = new wxGauge(this, IDC_PROGRESS, 1000, r.GetPosition(), r.GetSize());

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedFind(); }, IDC_BTN_FIND);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedClear(); }, IDC_BTN_CLEAR);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedStop(); }, IDC_BTN_STOP);
    Bind(wxEVT_TIMER, &CKorvidSearchMessageDlg::OnTimer, this, kTimerId);
    Bind(wxEVT_TIMER, &CKorvidSearchMessageDlg::OnSliceTimer, this, kSliceTimerId);
    Bind(wxEVT_CLOSE_WINDOW, &CKorvidSearchMessageDlg::OnClose, this);
    BlockEnterAndEscape(this);

    OnInitDialog(mainTree);
    // On a small screen the folder tree gives up width and the result list
    // height. On a narrow one (800 pixels) that is not enough: "Message has
    // attachments" goes below the time filter, and the text boxes give up
    // width, Find, Clear and Stop moving back beside them.
    FitToWorkArea(this, {m_tree, m_listResults, ConvertDialogToPixels(wxSize(80, 50))},
                  {[this] { NarrowFilter(); }, m_editFrom, ConvertDialogToPixels(wxSize(100, 0)).x});
}

void CKorvidSearchMessageDlg::NarrowFilter() {
    // The check's own row below the time filter; the result list starts that
    // much lower and keeps its bottom. The keyboard reaches the check after
    // the time filter, in the order they are seen.
    const wxRect row = DialogUnitsToPixels(this, 173, 136, 0, 15);
    m_chkAttachments->Move(row.x, row.y);
    const wxRect list = m_listResults->GetRect();
    const int top = row.GetBottom() + 1;
    m_listResults->SetSize(list.x, top, list.width, list.GetBottom() + 1 - top);
    m_chkAttachments->MoveAfterInTabOrder(m_dtpReceivedAfter);
}

CKorvidSearchMessageDlg::~CKorvidSearchMessageDlg() {
    m_sliceTimer.Stop();
    if (m_bCopying && m_tree) m_tree->Thaw();
    DropGathering();
    // The window can only go under a running search when its parent goes:
    // stop the walk and wait for it, so it never reports to a freed dialog.
    if (m_worker.joinable()) {
        Gate().RequestStop();
        JoinWorker();
    }
}

CXHtmlTree* CKorvidSearchMessageDlg::ReleaseTree() {
    if (m_bCopying) {
        m_sliceTimer.Stop();
        EndCopy();
    }
    return std::exchange(m_tree, nullptr);
}

void CKorvidSearchMessageDlg::OnInitDialog(const CXHtmlTree& mainTree) {
    m_listResults->AssignImageList(CreateResultImageList(m_listResults->GetBackgroundColour()), wxIMAGE_LIST_SMALL);
    auto imageColumn = [&](int column, int headerImage) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_IMAGE | wxLIST_MASK_WIDTH | wxLIST_MASK_FORMAT);
        item.SetImage(kHeaderImageBase + headerImage);
        item.SetWidth(24);
        item.SetAlign(wxLIST_FORMAT_LEFT);
        m_listResults->InsertColumn(column, item);
    };
    imageColumn(0, 1);
    imageColumn(1, 0);
    imageColumn(2, 2);
    m_listResults->InsertColumn(3, "From", wxLIST_FORMAT_LEFT, 300);
    m_listResults->InsertColumn(4, "Subject", wxLIST_FORMAT_LEFT, 300);
    m_listResults->InsertColumn(5, "Date/Time", wxLIST_FORMAT_LEFT, 100);
    m_listResults->InsertColumn(6, "Folder", wxLIST_FORMAT_LEFT, 250);

    m_tree->AssignImageList(CXHtmlTree::CreateFolderImageList(m_tree->GetBackgroundColour()));
    m_tree->Initialize(true, true);
    m_tree->SetCheckPropagation(true).SetImagesEnabled(true).SetReadOnly(false);
    m_progress->Hide();

    const wxTreeItemId sourceRoot = mainTree.GetRootItem();
    if (sourceRoot.IsOk()) {
        const wxTreeItemId root = m_tree->AddRoot(mainTree.GetItemText(sourceRoot), mainTree.GetItemImage(sourceRoot),
                                                  mainTree.GetItemImage(sourceRoot, wxTreeItemIcon_Selected));
        m_tree->SetItemBold(root, mainTree.GetItemBold(sourceRoot));
        m_tree->SetItemNode(root, mainTree.GetItemNode(sourceRoot));
        // The checks are counted once the copy stands, not at every insert.
        m_tree->SetCheckPropagation(false);
        m_tree->Freeze();
        m_copySource = &mainTree;
        m_copyPending.push_back({sourceRoot, root, 0});
        m_bCopying = true;
        if (!CopyTreeSlice(std::chrono::steady_clock::now() + kSlice)) {
            EnableSearchControls(false, false);
            m_sliceTimer.StartOnce(1);
        } else {
            EndCopy();
        }
    }
    m_btnStop->Disable();
    // The keyboard starts on the first control, the folder tree, so that
    // the first key acts there; a tree still being copied takes it once the
    // copy stands.
    if (!m_bCopying) m_tree->SetFocus();
    // Label presses in this tree only select: the dialog handles no folder
    // notice.
    m_tree->m_hNotifyWnd = this;
}

bool CKorvidSearchMessageDlg::CopyTreeSlice(std::chrono::steady_clock::time_point end) {
    // Breadth first with a queue of our own: a deeply nested tree of a
    // damaged file cannot exhaust the thread's stack. An item at the folder
    // pane's last shown level holds the deeper folders side by side: it
    // stays closed, as there, until it is opened.
    const CXHtmlTree& source = *m_copySource;
    int steps = 0;
    while (!m_copyPending.empty()) {
        if (++steps % 16 == 0 && std::chrono::steady_clock::now() >= end) return false;
        const CopyPending at = m_copyPending.front();
        wxTreeItemId child = m_bCopyStarted ? source.GetNextChild(at.from, m_copyCookie)
                                            : source.GetFirstChild(at.from, m_copyCookie);
        if (!m_bCopyStarted) {
            m_bCopyStarted = true;
            m_bCopyHadChildren = false;
        }
        if (!child.IsOk()) {
            if (m_bCopyHadChildren && at.depth < CXHtmlTree::kMaxShownDepth) m_tree->Expand(at.to);
            m_copyPending.pop_front();
            m_bCopyStarted = false;
            continue;
        }
        const wxString text = source.GetItemText(child);
        if (text.empty()) continue;
        const wxTreeItemId copy = m_tree->AppendItem(at.to, text, source.GetItemImage(child),
                                                     source.GetItemImage(child, wxTreeItemIcon_Selected));
        m_tree->SetItemBold(copy, source.GetItemBold(child));
        m_tree->SetItemNode(copy, source.GetItemNode(child));
        m_bCopyHadChildren = true;
        m_copyPending.push_back({child, copy, at.depth + 1});
    }
    return true;
}

void CKorvidSearchMessageDlg::EndCopy() {
    m_bCopying = false;
    m_copySource = nullptr;
    m_tree->SetCheckPropagation(true);
    const wxTreeItemId root = m_tree->GetRootItem();
    if (root.IsOk()) m_tree->Expand(root);
    m_tree->Thaw();
    EnableSearchControls(true, false);
}

void CKorvidSearchMessageDlg::OnSliceTimer(wxTimerEvent&) {
    const auto end = std::chrono::steady_clock::now() + kSlice;
    if (m_bCopying) {
        if (!CopyTreeSlice(end)) {
            m_sliceTimer.StartOnce(1);
            return;
        }
        EndCopy();
        // The tree was off while it was copied: the keyboard goes to it now
        // (nothing else of the dialog could take it meanwhile but the empty
        // result list).
        m_tree->SetFocus();
    } else if (m_bGathering) {
        if (!GatherSlice(end)) {
            m_sliceTimer.StartOnce(1);
            return;
        }
        EndGathering();
    }
}

void CKorvidSearchMessageDlg::EnableSearchControls(bool enable, bool enableStop) {
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_editFrom, m_editTo, m_editSubject, m_btnFind, m_btnClear,
                                                        m_chkAttachments, m_chkReceivedBefore, m_chkReceivedAfter,
                                                        m_dtpReceivedBefore, m_dtpReceivedAfter})
        w->Enable(enable);
    m_tree->EnableWindow(enable);
    m_btnStop->Enable(enableStop);
}

void CKorvidSearchMessageDlg::SetStatus(const wxString& text) {
    m_strStatus = text;
    m_staticStatus->SetLabelText(text);
}

SearchCriteria CKorvidSearchMessageDlg::ReadCriteria() const {
    SearchCriteria c;
    c.from = SearchUpper(FromWx(m_editFrom->GetValue()));
    c.to = SearchUpper(FromWx(m_editTo->GetValue()));
    c.subject = SearchUpper(FromWx(m_editSubject->GetValue()));
    c.attachments = m_chkAttachments->GetValue();
    // The pickers give days: before a day is before it starts, after a day
    // is after it ends.
    if (m_chkReceivedBefore->GetValue()) {
        const CalendarDay d = DayOf(m_dtpReceivedBefore);
        c.before = LocalDayStart(d.year, d.month, d.day);
    }
    if (m_chkReceivedAfter->GetValue()) {
        const CalendarDay d = DayOf(m_dtpReceivedAfter);
        c.after = LocalNextDayStart(d.year, d.month, d.day);
    }
    return c;
}

SearchScope SearchScopeOfTree(const CXHtmlTree& tree, bool deepMode) {
    SearchScope scope;
    const wxTreeItemId first = tree.GetFirstCheckedItem();
    if (!first.IsOk()) return scope;
    if (deepMode) {
        // The whole hit list, when the root is checked with "Lost & Found".
        scope.deepHits = first == tree.GetRootItem() && tree.GetNextCheckedItem(first).IsOk();
        return scope;
    }
    for (wxTreeItemId item = first; item.IsOk(); item = tree.GetNextCheckedItem(item)) {
        const std::int64_t node = tree.GetItemNode(item);
        if (node < 0) continue;
        scope.folders.push_back({node, FromWx(tree.GetItemText(item))});
    }
    return scope;
}

void CKorvidSearchMessageDlg::OnBnClickedFind() {
    if (IsSearching() || m_bCopying) return;
    if (m_tree->GetCheckedCount() == 0) {
        Notify(u"Please check folders in tree to search the items.");
        return;
    }
    const SearchCriteria criteria = ReadCriteria();
    if (criteria.from.empty() && criteria.to.empty() && criteria.subject.empty() && !m_chkAttachments->GetValue() &&
        !m_chkReceivedBefore->GetValue() && !m_chkReceivedAfter->GetValue()) {
        Notify(u"Please enter search criteria to find messages.");
        return;
    }
    // The operation is claimed and the controls are off before the worker
    // starts, so a second click cannot start a second one.
    if (!Gate().TryBegin()) {
        Notify(kBusyRefusalText);
        return;
    }
    m_bGatherDeep = m_scan && m_scan->Mode() == 3;
    m_gatherCriteria = criteria;
    m_gatherScope = SearchScope{};
    if (m_bGatherDeep) m_gatherScope = SearchScopeOfTree(*m_tree, true);
    m_gatherNext = m_bGatherDeep ? wxTreeItemId() : m_tree->GetFirstCheckedItem();
    m_listResults->DeleteAllRows();
    m_progress->SetRange(1000);
    m_progress->SetValue(0);
    m_progress->Show();
    m_staticStatus->Hide();
    m_timer.Start(1000);
    // The keyboard (on Find, which goes off) moves to Stop before the
    // controls go off, so it is never left on a greyed one: Stop is the
    // button a keyboard user needs while the search runs.
    m_btnStop->Enable();
    m_btnStop->SetFocus();
    EnableSearchControls(false, true);
    SetStatus(wxEmptyString);

    // The checked folders are gathered a slice at a time (a tree may hold
    // a great many); the worker starts once they all are.
    m_bGathering = true;
    if (!GatherSlice(std::chrono::steady_clock::now() + kSlice)) {
        m_sliceTimer.StartOnce(1);
        return;
    }
    EndGathering();
}

bool CKorvidSearchMessageDlg::GatherSlice(std::chrono::steady_clock::time_point end) {
    int steps = 0;
    while (m_gatherNext.IsOk() && IsBusy()) {
        if (++steps % 16 == 0 && std::chrono::steady_clock::now() >= end) return false;
        const std::int64_t node = m_tree->GetItemNode(m_gatherNext);
        if (node >= 0) m_gatherScope.folders.push_back({node, FromWx(m_tree->GetItemText(m_gatherNext))});
        m_gatherNext = m_tree->GetNextCheckedItem(m_gatherNext);
    }
    return true;
}

void CKorvidSearchMessageDlg::EndGathering() {
    m_bGathering = false;
    if (!IsBusy()) {
        // Stopped while gathering: nothing was searched.
        m_gatherScope = SearchScope{};
        Gate().End();
        OnSearchEnded();
        return;
    }
    StartWorker();
}

void CKorvidSearchMessageDlg::DropGathering() {
    if (!m_bGathering) return;
    m_sliceTimer.Stop();
    m_bGathering = false;
    m_gatherScope = SearchScope{};
    Gate().End();
}

void CKorvidSearchMessageDlg::StartWorker() {
    const bool deepMode = m_bGatherDeep;
    const SearchCriteria criteria = m_gatherCriteria;
    auto poster = std::make_shared<RowPoster>(this, [this](std::vector<CKorvidSearchListCtrl::Row> rows) {
        AddRows(std::move(rows));
    });
    m_worker = std::thread([this, scan = m_scan, scope = std::move(m_gatherScope), criteria, deepMode, poster] {
        StoppableWork stoppable;  // a stop also ends the reads inside one item
        if (scan && scan->m_pReader) {
            const SearchHitSink sink = [&](SearchHit&& hit) { poster->Add(hit); };
            if (deepMode) {
                if (scope.deepHits) SearchDeepHits(*scan->m_pReader, criteria, sink);
            } else {
                SearchFolders(*scan->m_pReader, scope.folders, criteria, sink);
            }
        }
        poster->Flush();
        CallAfter([this] { OnSearchEnded(); });
    });
}

void CKorvidSearchMessageDlg::AddRows(std::vector<CKorvidSearchListCtrl::Row> rows) {
    m_listResults->AppendRows(std::move(rows));
}

void CKorvidSearchMessageDlg::JoinWorker() {
    if (!m_worker.joinable()) return;
    m_worker.join();
    Gate().End();
}

void CKorvidSearchMessageDlg::OnSearchEnded() {
    // A stop question still open has nothing left to stop: it goes as No.
    if (m_bStopQuestionOpen) Prompts().WithdrawQuestion();
    JoinWorker();
    // The controls come back on before Stop goes off, with the keyboard.
    EnableSearchControls(true, true);
    m_timer.Stop();
    m_progress->Hide();
    m_staticStatus->Show();
    SetStatus(wxString::Format("%s%d", "Total number of items found: ", static_cast<int>(m_listResults->GetRowCount())));
    KeyboardToResults();
    m_btnStop->Disable();
}

void CKorvidSearchMessageDlg::KeyboardToResults() {
    // What was found is next: the keyboard goes to the list, on its first
    // row, selected so that it shows and Down moves on from it; a list the
    // keyboard was put on while the search ran keeps its row, selected too.
    // With nothing found it goes to Find, for a search with other criteria.
    if (m_listResults->GetRowCount() == 0) {
        m_btnFind->SetFocus();
        return;
    }
    constexpr long kMark = wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED;
    if (m_listResults->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) < 0) {
        const long row = std::max(0L, m_listResults->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED));
        m_listResults->SetItemState(row, kMark, kMark);
        m_listResults->EnsureVisible(row);
    }
    m_listResults->SetFocus();
}

void CKorvidSearchMessageDlg::OnTimer(wxTimerEvent& event) {
    if (event.GetId() != kTimerId) return;
    const int pos = m_progress->GetValue();
    if (pos >= 1000) {
        m_progress->SetRange(1000);
        m_progress->SetValue(0);
    } else {
        m_progress->SetValue(pos + 1);
    }
}

void CKorvidSearchMessageDlg::OnBnClickedStop() {
    if (!IsSearching() || !IsBusy() || m_bStopQuestionOpen) return;
    m_bStopQuestionOpen = true;
    const bool stop = AskWithdrawable(u"Are you sure to stop the search process?", PromptIcon::Question);
    m_bStopQuestionOpen = false;
    if (stop && IsSearching() && IsBusy()) Gate().RequestStop();
}

void CKorvidSearchMessageDlg::OnBnClickedClear() {
    m_editFrom->Clear();
    m_editTo->Clear();
    m_editSubject->Clear();
    m_chkAttachments->SetValue(false);
    m_chkReceivedBefore->SetValue(false);
    m_chkReceivedAfter->SetValue(false);
    m_listResults->DeleteAllRows();
    SetStatus(wxEmptyString);
}

void CKorvidSearchMessageDlg::OnClose(wxCloseEvent& event) {
    if (IsSearching() && event.CanVeto()) {
        if (IsBusy()) {
            Notify(u"Please stop the running process to close the search dialog.");
            event.Veto();
            return;
        }
        DropGathering();
        JoinWorker();  // stopping: the walk ends at its next test
    }
    if (m_bCopying) {
        m_sliceTimer.Stop();
        EndCopy();  // the copy so far stands
    }
    if (IsSearching()) {
        event.Skip();  // forced: the destructor stops and joins the walk
        return;
    }
    EndDialogWith(this, wxID_CANCEL);
}

}  // namespace qt

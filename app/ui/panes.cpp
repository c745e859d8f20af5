#include "app/ui/panes.h"

#include "app/ui/static_viewer.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include "app/core/viewer_geometry.h"
#include "app/ui/app_art.h"

namespace qt {
namespace {

constexpr int kLogColumnWidth = 1500;
constexpr long kTabStyle = wxAUI_NB_BOTTOM | wxAUI_NB_TAB_MOVE | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_EXTERNAL_MOVE |
                           wxAUI_NB_SCROLL_BUTTONS;

void NoContextMenu(wxWindow* window) {
    window->Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
}

// The page of "Log Window": the log list inside a frame, drawn in the
// selection colour while the list has the keyboard and grey without it, as
// the preview's frame is.
class CLogPage final : public wxPanel {
public:
    explicit CLogPage(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
        m_list = new CKorvidListCtrl(this, 332);
        NoContextMenu(this);
        Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
            e.Skip();
            const wxSize client = GetClientSize();
            m_list->SetSize(kFrame, kFrame, std::max(0, client.x - 2 * kFrame), std::max(0, client.y - 2 * kFrame));
            Refresh();
        });
        Bind(wxEVT_PAINT, &CLogPage::OnPaint, this);
    }
    CKorvidListCtrl* GetList() const { return m_list; }

private:
    static constexpr int kFrame = 2;

    void OnPaint(wxPaintEvent&) {
        wxPaintDC dc(this);
        const wxSize size = GetClientSize();
        const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
        const bool keyboard = m_list->HasKeyboard();
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(keyboard ? mark : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
        dc.DrawRectangle(0, 0, size.x, size.y);
        dc.SetPen(wxPen(keyboard ? mark : m_list->GetBackgroundColour()));
        dc.DrawRectangle(1, 1, size.x - 2, size.y - 2);
    }

    CKorvidListCtrl* m_list = nullptr;
};

}  // namespace

CKorvidListCtrl::CKorvidListCtrl(wxWindow* parent, wxWindowID id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_NO_HEADER | wxLC_SINGLE_SEL | wxBORDER_NONE) {
    InsertColumn(0, "rtrt", wxLIST_FORMAT_LEFT, kLogColumnWidth);
    NoContextMenu(this);
    // The list's inner window passes its focus events on to the list.
    Bind(wxEVT_SET_FOCUS, &CKorvidListCtrl::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &CKorvidListCtrl::OnFocus, this);
}

void CKorvidListCtrl::OnFocus(wxFocusEvent& event) {
    event.Skip();  // the list draws its selected line for the keyboard
    m_bKeyboard = event.GetEventType() == wxEVT_SET_FOCUS;
    if (GetParent()) GetParent()->Refresh();  // the frame
    const long count = GetItemCount();
    if (!m_bKeyboard || count == 0) return;
    // The keyboard lands on the selected line where it is in view (a click
    // or the keys chose it), else on the last line.
    if (SelectedLineInView() >= 0) return;
    SelectLine(count - 1);
}

long CKorvidListCtrl::SelectedLineInView() const {
    const long top = GetTopItem(), end = std::min<long>(GetItemCount(), top + GetCountPerPage());
    for (long line = top; line < end; ++line)
        if (IsLineSelected(line)) return line;
    return -1;
}

void CKorvidListCtrl::SelectLine(long line, bool scroll) {
    constexpr long kState = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
    SetItemState(line, kState, kState);
    if (scroll) EnsureVisible(line);
}

void CKorvidListCtrl::AppendLog(const wxString& line) {
    if (line.empty()) return;
    // A selected last line (the keyboard's place) moves on to the new line,
    // and so does the keyboard in a list that had no line. The view follows
    // while the last row is in view, unless a line other than the last is
    // selected there: the keyboard's line stays where it is. A reader who
    // scrolled up keeps his place.
    const long before = static_cast<long>(m_lines.size());
    const bool keyAtEnd = before > 0 ? IsLineSelected(before - 1) : m_bKeyboard;
    const bool atEnd = before == 0 || GetTopItem() + GetCountPerPage() >= before;
    m_lines.push_back(line);
    SetItemCount(before + 1);
    if (keyAtEnd)
        SelectLine(before, atEnd);
    else if (atEnd && SelectedLineInView() < 0)
        EnsureVisible(before);
}

void CKorvidListCtrl::ShowLastLine() {
    const long count = GetItemCount();
    if (count == 0) return;
    const long selected = SelectedLineInView();
    if (selected >= 0 && selected != count - 1) return;
    EnsureVisible(count - 1);
}

void CKorvidListCtrl::RemoveAll() {
    m_lines.clear();
    SetItemCount(0);
    Refresh();
}

wxString CKorvidListCtrl::OnGetItemText(long item, long column) const {
    if (column != 0 || item < 0 || static_cast<std::size_t>(item) >= m_lines.size()) return wxString();
    return m_lines[static_cast<std::size_t>(item)];
}

// ---------------------------------------------------------------------------

CFileView::CFileView(wxWindow* parent) : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(200, 200)) {
    m_pFolderTree = CreateFolderTree(this);
    NoContextMenu(this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        AdjustLayout();
        e.Skip();
    });
    Bind(wxEVT_PAINT, &CFileView::OnPaint, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent&) {
        if (m_pFolderTree) m_pFolderTree->SetFocus();
    });
    AdjustLayout();
}

CXHtmlTree* CFileView::CreateFolderTree(wxWindow* parent) {
    auto* tree = new CXHtmlTree(parent, 310, wxDefaultPosition, wxDefaultSize,
                                wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE | wxBORDER_NONE);
    tree->AssignImageList(CXHtmlTree::CreateFolderImageList(tree->GetBackgroundColour()));
    NoContextMenu(tree);
    return tree;
}

void CFileView::AdjustLayout() {
    if (!m_pFolderTree) return;
    wxSize client = GetClientSize();
    m_pFolderTree->SetSize(1, 1, std::max(0, client.x - 2), std::max(0, client.y - 2));
    Refresh();
}

void CFileView::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    if (!m_pFolderTree) return;
    wxRect rect = m_pFolderTree->GetRect().Inflate(1);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(rect);
}

// ---------------------------------------------------------------------------

CDockManager::CDockManager() {
    // The manager handles the host's events before the host does.
    Bind(wxEVT_SIZE, &CDockManager::OnHostSize, this);
    Bind(wxEVT_LEFT_UP, &CDockManager::OnMouseUp, this);
}

wxAuiDockInfo* CDockManager::FindDock(const wxAuiPaneInfo& pane) {
    for (std::size_t i = 0; i < m_docks.GetCount(); ++i) {
        wxAuiDockInfo& dock = m_docks.Item(i);
        if (dock.dock_direction == pane.dock_direction && dock.dock_layer == pane.dock_layer &&
            dock.dock_row == pane.dock_row)
            return &dock;
    }
    return nullptr;
}

int CDockManager::GetDockSize(const wxAuiPaneInfo& pane) {
    const wxAuiDockInfo* dock = FindDock(pane);
    return dock ? dock->size : -1;
}

void CDockManager::KeepOutputPaneSize(wxWindow* window) {
    m_pOutput = window;
    if (FitOutputPane()) Update();
}

bool CDockManager::FitOutputPane() {
    wxWindow* host = GetManagedWindow();
    if (!m_pOutput || !host) return false;
    wxAuiPaneInfo& pane = GetPane(m_pOutput);
    wxAuiDockInfo* dock = pane.IsOk() ? FindDock(pane) : nullptr;
    if (!dock || dock->fixed) return false;
    // The host's top in the window, from the positions of its parents (screen
    // positions are not known everywhere, nor before the window is shown).
    int hostTop = 0;
    const wxWindow* w = host;
    for (; w && !w->IsTopLevel(); w = w->GetParent()) hostTop += w->GetPosition().y;
    const int windowHeight = w ? w->GetSize().y : host->GetSize().y;
    const int size = OutputPaneHeight(windowHeight, hostTop, host->GetClientSize().y, m_dUserShare);
    m_nAppliedSize = size;
    if (dock->size == size) return false;
    dock->size = size;
    return true;
}

void CDockManager::OnHostSize(wxSizeEvent& event) {
    // A dock's size takes effect when the manager builds its layout anew.
    if (FitOutputPane()) Update();
    event.Skip();
}

// A drag of the pane's edge ends with the button's release; the manager
// resizes the dock in its own handler, after this one.
void CDockManager::OnMouseUp(wxMouseEvent& event) {
    event.Skip();
    CallAfter([this] {
        wxWindow* host = GetManagedWindow();
        if (!m_pOutput || !host || m_nAppliedSize < 0) return;
        const int size = GetDockSize(GetPane(m_pOutput));
        const int hostHeight = host->GetClientSize().y;
        if (size < 0 || size == m_nAppliedSize || hostHeight <= 0) return;
        m_dUserShare = static_cast<double>(size) / hostHeight;
        m_nAppliedSize = size;
    });
}

// ---------------------------------------------------------------------------

COutputWnd::COutputWnd(wxWindow* parent) : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(100, 100)) {
    m_pTabs = new wxAuiNotebook(this, 331, wxDefaultPosition, wxDefaultSize, kTabStyle);
    m_pViewer = CreateViewer(m_pTabs);
    auto* logPage = new CLogPage(m_pTabs);
    m_pLogPage = logPage;
    m_pLogList = logPage->GetList();
    // The tabs are drawn in the face colour of the theme's controls.
    const wxColour tabs = wxSystemSettings::GetColour(wxSYS_COLOUR_3DFACE);
    m_pTabs->AddPage(m_pLogPage, "Log Window", true, art::RibbonImage(5, 16, tabs));
    m_pTabs->AddPage(m_pViewer, "File Viewer", false, art::RibbonImage(3, 16, tabs));
    m_pTabs->SetSelection(0);
    m_pTabs->Bind(wxEVT_CHILD_FOCUS, &COutputWnd::OnChildFocus, this);
    NoContextMenu(m_pTabs);
    NoContextMenu(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pTabs, 1, wxEXPAND);
    SetSizer(sizer);
}

void COutputWnd::SelectTab(std::size_t tab) {
    // The tab window gives its tab strip the keyboard when the tab in front
    // is chosen again.
    if (tab >= m_pTabs->GetPageCount() || static_cast<int>(tab) == m_pTabs->GetSelection()) return;
    wxWeakRef<wxWindow> focus = wxWindow::FindFocus();
    m_pTabs->SetSelection(tab);
    if (!focus || focus == wxWindow::FindFocus()) return;
    // Focus inside the tabs (a page or the tab strip) may follow them.
    for (wxWindow* w = focus; w; w = w->GetParent())
        if (w == m_pTabs) return;
    focus->SetFocus();
}

wxWindow* COutputWnd::GetKeyboardTarget() const { return KeyboardTargetOf(m_pTabs->GetCurrentPage()); }

wxWindow* COutputWnd::KeyboardTargetOf(wxWindow* page) const {
    if (page == m_pLogPage) return m_pLogList;
    wxWindow* target = page == m_pViewer ? m_pViewer->GetKeyboardTarget() : nullptr;
    return target ? target : page;
}

// A click on a tab, or the tab window choosing the tab in front again, puts
// the keyboard on the tab strip, which draws no sign of it: the first key
// would go to the strip and the page would show no frame. The page in front
// of that strip takes it over once the strip's focus has settled.
void COutputWnd::OnChildFocus(wxChildFocusEvent& event) {
    event.Skip();
    auto* strip = dynamic_cast<wxAuiTabCtrl*>(event.GetWindow());
    if (!strip) return;
    CallAfter([this, strip = wxWeakRef<wxAuiTabCtrl>(strip)] {
        if (!strip || wxWindow::FindFocus() != strip.get()) return;
        wxWindow* page = strip->GetWindowFromIdx(static_cast<size_t>(std::max(0, strip->GetActivePage())));
        if (wxWindow* target = page ? KeyboardTargetOf(page) : nullptr) target->SetFocus();
    });
}

CKorvidStaticViewer* COutputWnd::CreateViewer(wxWindow* parent) {
    auto* viewer = new CKorvidStaticViewer(parent, 333);
    NoContextMenu(viewer);
    return viewer;
}

}  // namespace qt

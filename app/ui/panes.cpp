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

}  // namespace

CKorvidListCtrl::CKorvidListCtrl(wxWindow* parent, wxWindowID id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_NO_HEADER | wxLC_SINGLE_SEL | wxBORDER_NONE) {
    InsertColumn(0, "rtrt", wxLIST_FORMAT_LEFT, kLogColumnWidth);
    NoContextMenu(this);
}

void CKorvidListCtrl::AppendLog(const wxString& line) {
    if (line.empty()) return;
    // The list follows its end while the last row is in view; a reader who
    // scrolled up keeps his place.
    const long before = static_cast<long>(m_lines.size());
    const bool following = before == 0 || GetTopItem() + GetCountPerPage() >= before;
    m_lines.push_back(line);
    SetItemCount(before + 1);
    if (following) EnsureVisible(before);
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
    m_pLogList = new CKorvidListCtrl(m_pTabs, 332);
    // The tabs are drawn in the face colour of the theme's controls.
    const wxColour tabs = wxSystemSettings::GetColour(wxSYS_COLOUR_3DFACE);
    m_pTabs->AddPage(m_pLogList, "Log Window", true, art::RibbonImage(5, 16, tabs));
    m_pTabs->AddPage(m_pViewer, "File Viewer", false, art::RibbonImage(3, 16, tabs));
    m_pTabs->SetSelection(0);
    NoContextMenu(m_pTabs);
    NoContextMenu(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pTabs, 1, wxEXPAND);
    SetSizer(sizer);
}

void COutputWnd::SelectTab(std::size_t tab) {
    if (tab >= m_pTabs->GetPageCount()) return;
    wxWeakRef<wxWindow> focus = wxWindow::FindFocus();
    m_pTabs->SetSelection(tab);
    if (!focus || focus == wxWindow::FindFocus()) return;
    // Focus inside the tabs (a page or the tab strip) may follow them.
    for (wxWindow* w = focus; w; w = w->GetParent())
        if (w == m_pTabs) return;
    focus->SetFocus();
}

CKorvidStaticViewer* COutputWnd::CreateViewer(wxWindow* parent) {
    auto* viewer = new CKorvidStaticViewer(parent, 333);
    NoContextMenu(viewer);
    return viewer;
}

}  // namespace qt

#include "app/ui/main_frame.h"

#include <wx/config.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/ribbon/page.h>
#include <wx/ribbon/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "app/core/app_core.h"
#include "app/core/dialog_fit.h"
#include "app/core/operation_gate.h"
#include "app/core/prompt.h"
#include "app/ui/app_art.h"
#include "app/ui/folder_tree_filler.h"
#include "app/ui/frame_recovery_sink.h"
#include "app/ui/splash_screen.h"
#include "app/ui/static_viewer.h"
#include "app/ui/text_convert.h"
#include "platform/file.h"
#include "platform/text.h"

namespace qt {
namespace {

constexpr const char* kLookEntry = "ApplicationLook";
constexpr long kDefaultLook = 215;
constexpr int kProgressLeft = 250;
constexpr int kProgressTop = 3;
constexpr int kProgressBottom = 20;

struct RibbonButton {
    int id;
    const char* label;
    int image;
    const char* tooltip;
    int keyFlags;  // the command's key: wxACCEL_* modifiers and key code
    int keyCode;
    const char* keyText;  // the key as the tooltip and the README name it
};
struct RibbonPanel {
    const char* label;
    int icon;
    std::vector<RibbonButton> buttons;
};

// The keys: the desktop's usual ones where a command has one (Open, Save,
// Find, Help), the Shift variants of Open and Save for the snapshots, and
// keys no text box or list of the window takes for its own (Ctrl+A, Ctrl+C,
// Ctrl+V, Ctrl+X, Ctrl+Z stay theirs). Escape would not do for Stop: a box
// or dialog in front takes it first.
const std::vector<RibbonPanel>& RibbonLayout() {
    static const std::vector<RibbonPanel> layout = {
        {"Quenda Tessaloom", 1,
         {{ID_START_RECOVERY, "Open", 0, "Select PST file to recover.", wxACCEL_CTRL, 'O', "Ctrl+O"},
          {ID_STOP, "Stop", 1, "Stop the process.", wxACCEL_CTRL, '.', "Ctrl+."},
          {ID_SAVE_RECOVERED_DATA, "Save", 2, "Select folders to save data.", wxACCEL_CTRL, 'S', "Ctrl+S"},
          {ID_SEARCH_MESSAGES, "Search", 3, "Search messages.", wxACCEL_CTRL, 'F', "Ctrl+F"},
          {ID_EXPORT_LIST_TO_HTML, "Export", 4, "Save list data to HTML file..", wxACCEL_CTRL, 'E', "Ctrl+E"},
          {ID_SAVE_LOG, "Log", 5, "Save log file for the recovery process.", wxACCEL_CTRL, 'L', "Ctrl+L"}}},
        {"Recovery Snapshots", 2,
         {{ID_LOAD_SNAPSHOT, "Load", 6, "Load Tessaloom Snapshot.", wxACCEL_CTRL | wxACCEL_SHIFT, 'O',
           "Ctrl+Shift+O"},
          {ID_SAVE_SNAPSHOT, "Save", 7, "Save Tessaloom Snapshot.", wxACCEL_CTRL | wxACCEL_SHIFT, 'S',
           "Ctrl+Shift+S"}}},
        {"About Tessaloom", 1,
         {{ID_OPEN_HELP_PAGE, "Help", 8, "Help for Tessaloom.", wxACCEL_NORMAL, WXK_F1, "F1"},
          {ID_ABOUT, "About", 9, "About Tessaloom.", wxACCEL_SHIFT, WXK_F1, "Shift+F1"}}},
    };
    return layout;
}

// The main window's normal (restored) rectangle on the screen's work area.
wxRect NormalFrameRectOnScreen() {
    const wxRect area = wxGetClientDisplayRect();
    const FitRect r = NormalFrameRect({area.x, area.y, area.width, area.height});
    return {r.x, r.y, r.width, r.height};
}

}  // namespace

// ---------------------------------------------------------------------------

CRibbonStatusBarCls::CRibbonStatusBarCls(wxWindow* parent) : wxStatusBar(parent, wxID_ANY) {
    SetFieldsCount(1);
    SetStatusText(ToWx(kProductName), 0);
    m_wndProgress = new wxGauge(this, 337, kActivityRangeMax, wxDefaultPosition, wxDefaultSize,
                                wxGA_HORIZONTAL | wxGA_SMOOTH);
    Bind(wxEVT_SIZE, &CRibbonStatusBarCls::OnSize, this);
    Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
}

void CRibbonStatusBarCls::OnSize(wxSizeEvent& event) {
    event.Skip();
    if (!m_wndProgress) return;
    const int width = GetClientSize().x;
    m_wndProgress->SetSize(kProgressLeft, kProgressTop, std::max(1, width - 2 * kProgressLeft),
                           kProgressBottom - kProgressTop);
    m_wndProgress->Refresh();
}

// ---------------------------------------------------------------------------

// Quiets the ribbon as any modal dialog opens (CMainFrame::QuietRibbon), and
// re-syncs its lit buttons and panel headings once the last one has closed
// (CMainFrame::SyncRibbonHover): a box or chooser that closes over a dialog
// still up leaves the ribbon quiet, wherever the pointer rests.
class CRibbonHoverSync final : public wxModalDialogHook {
public:
    explicit CRibbonHoverSync(CMainFrame& frame) : m_frame(frame) { Register(); }
    ~CRibbonHoverSync() override { Unregister(); }

    bool DialogUp() const {
        return std::any_of(m_open.begin(), m_open.end(),
                           [](const wxWeakRef<wxDialog>& d) { return d && d->IsModal(); });
    }

protected:
    int Enter(wxDialog* dialog) override {
        // A dialog that another hook kept from showing never exits: its entry
        // goes with it, and it never counts as up.
        std::erase_if(m_open, [](const wxWeakRef<wxDialog>& d) { return !d; });
        m_open.emplace_back(dialog);
        m_frame.QuietRibbon();
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
            if (it->get() != dialog) continue;
            m_open.erase(std::next(it).base());
            break;
        }
        m_frame.CallAfter([frame = &m_frame] {
            if (!frame->m_ribbonHoverSync || !frame->m_ribbonHoverSync->DialogUp()) frame->SyncRibbonHover();
        });
    }

private:
    CMainFrame& m_frame;
    std::vector<wxWeakRef<wxDialog>> m_open;  // innermost last
};

// Gives the keyboard back to the frame's window that had it before a modal
// dialog, box or chooser, once that has closed: with no window manager to
// activate the frame again nothing would have it, and the next thing that
// asked for the focus (a tab of the output pane) would take it.
class CModalFocusKeeper final : public wxModalDialogHook {
public:
    explicit CModalFocusKeeper(CMainFrame& frame) : m_frame(frame) { Register(); }
    ~CModalFocusKeeper() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override {
        wxWindow* focus = wxWindow::FindFocus();
        // A dialog that another hook kept from showing never exits.
        if (m_before.size() > 16) m_before.erase(m_before.begin());
        m_before.emplace_back(dialog, focus && wxGetTopLevelParent(focus) == &m_frame ? focus : nullptr);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        for (auto it = m_before.rbegin(); it != m_before.rend(); ++it) {
            if (it->first != dialog) continue;
            wxWeakRef<wxWindow> before = it->second;
            m_before.erase(std::next(it).base());
            wxWindow* focus = wxWindow::FindFocus();
            if (before && (!focus || wxGetTopLevelParent(focus) == dialog)) before->SetFocus();
            return;
        }
    }

private:
    CMainFrame& m_frame;
    std::vector<std::pair<wxDialog*, wxWeakRef<wxWindow>>> m_before;
};

CMainFrame::CMainFrame(bool withSplash)
    : wxFrame(nullptr, wxID_ANY, ToWx(kProductName), NormalFrameRectOnScreen().GetPosition(),
              NormalFrameRectOnScreen().GetSize()),
      m_activityTimer(this, ID_ACTIVITY_TIMER),
      m_workerHost(this),
      m_sink(std::make_unique<CFrameRecoverySink>(*this)),
      m_rowsTimer(this, ID_GRID_ROWS_TIMER),
      m_fillTimer(this, ID_FOLDER_FILL_TIMER),
      m_discardTimer(this, ID_TREE_DISCARD_TIMER),
      m_maximizeWaitTimer(this, ID_MAXIMIZE_WAIT_TIMER) {
    AppCore().m_nUiLookId = static_cast<unsigned>(wxConfigBase::Get()->ReadLong(kLookEntry, kDefaultLook));
    // Each range of the PST file the disk cannot read is logged when a read
    // first meets it, whichever operation read.
    SetUnreadableReporter([this](const UnreadableRange& range) { Log(Utf8ToUtf16(UnreadableText(range))); });
    SetIcons(art::AppIcons());
    Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &CMainFrame::OnRibbonButton, this);
    Bind(wxEVT_MENU, &CMainFrame::OnRibbonButton, this, ID_START_RECOVERY, ID_EXPORT_LIST_TO_HTML);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { FocusRibbon(); }, ID_FOCUS_RIBBON);
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) { OnApplicationLook(e.GetId()); }, ID_VIEW_APPLOOK_FIRST,
         ID_VIEW_APPLOOK_LAST);
    Bind(wxEVT_UPDATE_UI,
         [](wxUpdateUIEvent& e) { e.Check(static_cast<unsigned>(e.GetId()) == AppCore().m_nUiLookId); },
         ID_VIEW_APPLOOK_FIRST, ID_VIEW_APPLOOK_LAST);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnViewCaptionBar(); }, ID_VIEW_CAPTION_BAR);
    Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(CanStop()); }, ID_STOP);

    Bind(EVT_UWM_FOLDER_SELECTED, &CMainFrame::OnFolderSelected, this);
    Bind(EVT_UWM_PROGRESS_RANGE, &CMainFrame::OnProgressRange, this);
    Bind(EVT_UWM_PROGRESS_POS, &CMainFrame::OnProgressPos, this);
    Bind(EVT_UWM_PREVIEW_ITEM, &CMainFrame::OnPreviewItem, this);
    Bind(EVT_UWM_SELECT_OUTPUT_TAB, &CMainFrame::OnSelectOutputTab, this);
    Bind(EVT_UWM_SET_CAPTION_TEXT, &CMainFrame::OnSetCaptionText, this);
    Bind(EVT_UWM_SHOW_PREVIEW_FILE, &CMainFrame::OnShowPreviewFile, this);
    Bind(EVT_UWM_APPEND_LOG, &CMainFrame::OnAppendLog, this);
    Bind(EVT_XHTMLTREE_FOLDER_SELECTED, &CMainFrame::OnTreeFolderSelected, this);
    // UWM_FOLDER_RIGHT_CLICK is left to default processing.

    Bind(wxEVT_TIMER, &CMainFrame::OnTimer, this, ID_ACTIVITY_TIMER);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { AddQueuedRows(); }, ID_GRID_ROWS_TIMER);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ContinueFolderTreeFill(); }, ID_FOLDER_FILL_TIMER);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ContinueDiscardingTrees(); }, ID_TREE_DISCARD_TIMER);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RunAfterPainted(); }, ID_MAXIMIZE_WAIT_TIMER);
    Bind(wxEVT_CHAR_HOOK, &CMainFrame::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_IDLE, &CMainFrame::OnIdle, this);
    Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});

    // The splash is shown once the frame is on the screen, so that it stands
    // above it even where no window manager keeps it on top.
    if (withSplash) CallAfter([this] { m_splash = ShowStartupSplash(this); });
    OnApplicationLook(static_cast<int>(AppCore().m_nUiLookId));
    CreateRibbon();
    // The ribbon spans the top of the frame: its first paint means that the
    // frame is on the screen.
    m_wndRibbonBar->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        event.Skip();
        if (m_bPaintSeen) return;
        m_bPaintSeen = true;
        if (!m_bMaximizeWhenPainted) return RunAfterPainted();
        // Maximised only now: a window maximised before the window manager
        // placed it would be restored to whatever size it had when it was
        // mapped (openbox and fluxbox give it 2x1 pixels).
        Bind(wxEVT_MAXIMIZE, [this](wxMaximizeEvent& e) {
            e.Skip();
            CallAfter([this] { RunAfterPainted(); });
        });
        m_maximizeWaitTimer.StartOnce(static_cast<int>(kMaximizeWait.count()));
        // Some window managers (openbox) place a new window by their own
        // rule: it is moved to its normal place first, where it is restored.
        Move(m_normalPosition);
        Maximize();
    });
    CreateStatusBarCls();
    CreateDockingWindows();
    CreateCaptionBar();

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_wndRibbonBar, 0, wxEXPAND);
    sizer->Add(m_pCaptionBar, 0, wxEXPAND);
    sizer->Add(m_pDockHost, 1, wxEXPAND);
    SetSizer(sizer);
    Layout();
    m_auiManager.Update();  // the docks take their sizes from the laid-out frame
    m_auiManager.KeepOutputPaneSize(m_pOutputWnd);

    m_pFolderTree = m_pFileView->GetTree();
    m_pOutputTabs = m_pOutputWnd->GetTabs();
    m_pLogList = m_pOutputWnd->GetLogList();
    m_pViewer = m_pOutputWnd->GetViewer();
    m_pViewerTextEdit = m_pViewer ? m_pViewer->GetTextEdit() : nullptr;
    m_pItemGrid = m_pView->GetGrid();
    m_pFolderTree->m_hNotifyWnd = this;
    // The keyboard starts in the folder tree, where the work starts.
    m_pFolderTree->SetFocus();
    ShowProgressBar(false);
    AppCore().CleanTempFolder();

    UpdateStop();
}

CMainFrame::~CMainFrame() {
    m_ribbonHoverSync.reset();
    m_modalFocusKeeper.reset();
    // A worker waiting for the folder tree's fill is let go before the join.
    CancelFolderTreeFill();
    // Trees still being emptied go with the frame's other windows.
    m_discardTimer.Stop();
    for (DiscardedTree& d : m_discardedTrees) d.emptying.reset();
    m_sink->ReleaseWaits();
    m_workerHost.StopAndJoin();
    SetUnreadableReporter(nullptr);
    m_activityTimer.Stop();
    m_rowsTimer.Stop();
    m_auiManager.UnInit();
    if (m_freeThread.joinable()) m_freeThread.join();
}

// --- Creation ---------------------------------------------------------------

void CMainFrame::CreateRibbon() {
    m_wndRibbonBar = new wxRibbonBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxRIBBON_BAR_FLOW_HORIZONTAL | wxRIBBON_BAR_SHOW_PAGE_LABELS |
                                         wxRIBBON_BAR_ALWAYS_SHOW_TABS);
    auto* page = new wxRibbonPage(m_wndRibbonBar, wxID_ANY, ToWx(kProductName));
    // The art provider takes its colours from the theme.
    const wxColour back = m_wndRibbonBar->GetArtProvider()->GetColour(wxRIBBON_ART_PAGE_BACKGROUND_COLOUR);
    for (const RibbonPanel& p : RibbonLayout()) {
        auto* panel = new wxRibbonPanel(page, wxID_ANY, p.label, art::PanelImage(p.icon, back), wxDefaultPosition,
                                        wxDefaultSize, wxRIBBON_PANEL_NO_AUTO_MINIMISE);
        auto* bar = new CRibbonButtonBarCls(panel);
        for (const RibbonButton& b : p.buttons)
            bar->AddButton(b.id, b.label, art::RibbonImage(b.image, 32, back), art::RibbonImage(b.image, 16, back),
                           wxNullBitmap, wxNullBitmap, wxRIBBON_BUTTON_NORMAL,
                           wxString::Format("%s (%s)", b.tooltip, b.keyText));
        bar->Bind(wxEVT_KEY_DOWN, &CMainFrame::OnRibbonKey, this);
        // A panel is as wide as its buttons: widen the buttons' text so that
        // the panel's label stays readable.
        const int share = (panel->GetTextExtent(p.label).x + 16) / static_cast<int>(p.buttons.size());
        for (const RibbonButton& b : p.buttons) bar->SetButtonTextMinWidth(b.id, share, share);
        m_buttonBars.push_back(bar);
    }
    m_wndRibbonBar->Realize();
    m_ribbonHoverSync = std::make_unique<CRibbonHoverSync>(*this);
    m_modalFocusKeeper = std::make_unique<CModalFocusKeeper>(*this);

    // The commands' keys reach the same handlers as the buttons' clicks (the
    // frame's menu events), and F10 puts the focus on the ribbon.
    std::vector<wxAcceleratorEntry> keys;
    for (const RibbonPanel& p : RibbonLayout())
        for (const RibbonButton& b : p.buttons) keys.emplace_back(b.keyFlags, b.keyCode, b.id);
    keys.emplace_back(wxACCEL_NORMAL, WXK_F10, ID_FOCUS_RIBBON);
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(keys.size()), keys.data()));
    m_wndRibbonBar->Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
}

CRibbonButtonBarCls* CMainFrame::GetButtonBar(int commandId) const {
    for (CRibbonButtonBarCls* bar : m_buttonBars)
        if (bar->GetItemById(commandId)) return bar;
    return nullptr;
}

// --- The ribbon from the keyboard ---------------------------------------------

std::vector<std::pair<CRibbonButtonBarCls*, int>> CMainFrame::RibbonKeyOrder() const {
    std::vector<std::pair<CRibbonButtonBarCls*, int>> order;
    for (CRibbonButtonBarCls* bar : m_buttonBars)
        for (int i = 0; i < static_cast<int>(bar->GetButtonCount()); ++i) order.emplace_back(bar, i);
    return order;
}

bool CMainFrame::IsRibbonCommandEnabled(int commandId) const {
    if (commandId == ID_STOP) return m_bStopEnabled;
    if (commandId == ID_START_RECOVERY) return m_bOpenEnabled;
    return true;
}

int CMainFrame::GetRibbonKeyCommand() const {
    for (CRibbonButtonBarCls* bar : m_buttonBars)
        if (bar->GetKeyButton() >= 0 && bar->HasFocus())
            return bar->GetItemId(bar->GetItem(static_cast<size_t>(bar->GetKeyButton())));
    return wxID_NONE;
}

void CMainFrame::FocusRibbon() {
    if (GetRibbonKeyCommand() != wxID_NONE) {
        LeaveRibbon();  // F10 again: back to where the keyboard was
        return;
    }
    m_ribbonReturnFocus = FindFocus();
    MoveRibbonKey(0, +1);
}

void CMainFrame::MoveRibbonKey(int from, int step) {
    const auto order = RibbonKeyOrder();
    const int count = static_cast<int>(order.size());
    if (count == 0) return;
    // The next button that a click would press, the greyed ones passed over;
    // the ends wrap round.
    for (int n = 0, at = from; n < count; ++n, at = (at + step + count) % count) {
        auto [bar, index] = order[static_cast<std::size_t>(at)];
        if (!IsRibbonCommandEnabled(bar->GetItemId(bar->GetItem(static_cast<size_t>(index))))) continue;
        for (CRibbonButtonBarCls* other : m_buttonBars)
            if (other != bar) other->SetKeyButton(-1);
        bar->SetKeyButton(index);
        if (!bar->HasFocus()) bar->TakeFocus();
        return;
    }
}

void CMainFrame::LeaveRibbon() {
    for (CRibbonButtonBarCls* bar : m_buttonBars) bar->SetKeyButton(-1);
    wxWindow* back = m_ribbonReturnFocus ? m_ribbonReturnFocus.get() : m_pFolderTree;
    m_ribbonReturnFocus = nullptr;
    if (back) back->SetFocus();
}

void CMainFrame::OnRibbonKey(wxKeyEvent& event) {
    auto* bar = dynamic_cast<CRibbonButtonBarCls*>(event.GetEventObject());
    if (!bar || event.HasAnyModifiers()) {
        event.Skip();
        return;
    }
    const auto order = RibbonKeyOrder();
    int at = 0;
    for (int i = 0; i < static_cast<int>(order.size()); ++i)
        if (order[static_cast<std::size_t>(i)] == std::make_pair(bar, bar->GetKeyButton())) at = i;
    const int last = static_cast<int>(order.size()) - 1;
    switch (event.GetKeyCode()) {
        case WXK_LEFT:
        case WXK_UP: MoveRibbonKey(at == 0 ? last : at - 1, -1); break;
        case WXK_RIGHT:
        case WXK_DOWN: MoveRibbonKey(at == last ? 0 : at + 1, +1); break;
        case WXK_HOME: MoveRibbonKey(0, +1); break;
        case WXK_END: MoveRibbonKey(last, -1); break;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
        case WXK_SPACE: {
            // As a click: a greyed button does nothing.
            const int index = bar->GetKeyButton();
            if (index >= 0 && IsRibbonCommandEnabled(bar->GetItemId(bar->GetItem(static_cast<size_t>(index)))))
                bar->PressButton(index);
            break;
        }
        case WXK_ESCAPE:
        case WXK_TAB: LeaveRibbon(); break;
        default: event.Skip(); break;
    }
}

// --- Tab through the panes ------------------------------------------------------

namespace {
// The places Tab goes through, in order: the folder tree, the grid's rows,
// the filter boxes over the From, Subject and Date/Time columns, and the
// output pane.
constexpr int kTreeStop = 0;
constexpr int kGridStop = 1;
constexpr int kFirstFilterStop = 2;
constexpr int kOutputStop = kFirstFilterStop + kGridColumnCount - kFirstFilterColumn;
constexpr int kKeyStopCount = kOutputStop + 1;
}  // namespace

CMainFrame::KeyPane CMainFrame::GetKeyPane(const wxWindow* window) const {
    for (const wxWindow* w = window; w && w != this; w = w->GetParent()) {
        if (w == m_pFileView) return KeyPane::FolderTree;
        if (w == m_pView) return KeyPane::ItemGrid;
        if (w == m_pOutputWnd) return KeyPane::Output;
    }
    return KeyPane::None;
}

void CMainFrame::FocusKeyPane(KeyPane pane) {
    wxWindow* target = nullptr;
    switch (pane) {
        case KeyPane::FolderTree: target = m_pFolderTree; break;
        case KeyPane::ItemGrid: target = m_pItemGrid ? m_pItemGrid->GetGridWindow() : nullptr; break;
        case KeyPane::Output: target = m_pOutputWnd ? m_pOutputWnd->GetKeyboardTarget() : nullptr; break;
        case KeyPane::None: break;
    }
    if (target) target->SetFocus();
}

void CMainFrame::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    wxWindow* focus = FindFocus();
    // Ctrl+Page Up and Ctrl+Page Down in the output pane bring its other tab
    // forward, with the keyboard on it.
    const bool page = key == WXK_PAGEUP || key == WXK_PAGEDOWN || key == WXK_NUMPAD_PAGEUP ||
                      key == WXK_NUMPAD_PAGEDOWN;
    if (page && event.GetModifiers() == wxMOD_CONTROL && GetKeyPane(focus) == KeyPane::Output && m_pOutputTabs &&
        m_pOutputTabs->GetPageCount() > 1) {
        const int count = static_cast<int>(m_pOutputTabs->GetPageCount());
        const int step = key == WXK_PAGEUP || key == WXK_NUMPAD_PAGEUP ? count - 1 : 1;
        m_pOutputWnd->SelectTab(static_cast<std::size_t>((m_pOutputTabs->GetSelection() + step) % count));
        FocusKeyPane(KeyPane::Output);
        return;
    }
    if ((key != WXK_TAB && key != WXK_NUMPAD_TAB) || event.AltDown() || event.MetaDown()) {
        event.Skip();
        return;
    }
    for (const wxWindow* w = focus; w; w = w->GetParent())
        if (w == m_wndRibbonBar) {
            LeaveRibbon();
            return;
        }
    // In a box or dialog that this frame owns, Tab is the dialog's.
    if (focus && wxGetTopLevelParent(focus) != this) {
        event.Skip();
        return;
    }
    const int at = GetKeyStop(focus);
    int next = 0;
    if (event.ShiftDown())
        next = at < 0 ? kKeyStopCount - 1 : (at + kKeyStopCount - 1) % kKeyStopCount;  // from nowhere: the last
    else
        next = at < 0 ? 0 : (at + 1) % kKeyStopCount;  // from nowhere: the first
    FocusKeyStop(next);
}

int CMainFrame::GetKeyStop(const wxWindow* window) const {
    const CKorvidFilterBar* bar = m_pView ? m_pView->GetFilterBar() : nullptr;
    for (const wxWindow* w = window; bar && w && w != this; w = w->GetParent())
        for (int c = kFirstFilterColumn; c < kGridColumnCount; ++c)
            if (w == bar->GetFilterBox(c)) return kFirstFilterStop + c - kFirstFilterColumn;
    switch (GetKeyPane(window)) {
        case KeyPane::FolderTree: return kTreeStop;
        case KeyPane::ItemGrid: return kGridStop;
        case KeyPane::Output: return kOutputStop;
        case KeyPane::None: break;
    }
    return -1;
}

void CMainFrame::FocusKeyStop(int stop) {
    if (stop == kTreeStop) {
        FocusKeyPane(KeyPane::FolderTree);
    } else if (stop == kGridStop) {
        FocusKeyPane(KeyPane::ItemGrid);
    } else if (stop == kOutputStop) {
        FocusKeyPane(KeyPane::Output);
    } else if (m_pView) {
        wxTextCtrl* box = m_pView->GetFilterBar()->GetFilterBox(kFirstFilterColumn + stop - kFirstFilterStop);
        if (box) box->SetFocus();
    }
}

void CMainFrame::CreateStatusBarCls() {
    m_wndStatusBar = new CRibbonStatusBarCls(this);
    SetStatusBar(m_wndStatusBar);
}

bool CMainFrame::CreateDockingWindows() {
    m_pDockHost = new wxPanel(this, wxID_ANY);
    m_auiManager.SetManagedWindow(m_pDockHost);
    m_pView = new CQuillmendView(m_pDockHost);
    m_pFileView = new CFileView(m_pDockHost);
    m_pOutputWnd = new COutputWnd(m_pDockHost);
    m_auiManager.AddPane(m_pView, wxAuiPaneInfo().Name("View").CenterPane().PaneBorder(false));
    m_auiManager.AddPane(m_pFileView, wxAuiPaneInfo()
                                          .Name("FolderList")
                                          .Caption("Folder List")
                                          .Left()
                                          .Layer(1)
                                          .BestSize(220, 200)
                                          .MinSize(120, 100)
                                          .CloseButton(false)
                                          .MaximizeButton(false)
                                          .MinimizeButton(false)
                                          .PinButton(false)
                                          .Floatable(false)
                                          .LeftDockable(true)
                                          .RightDockable(false)
                                          .TopDockable(false)
                                          .BottomDockable(false));
    m_auiManager.AddPane(m_pOutputWnd, wxAuiPaneInfo()
                                           .Name("Output")
                                           .Caption(" ")
                                           .CaptionVisible(false)
                                           .Bottom()
                                           .Layer(0)
                                           .BestSize(400, 220)
                                           .MinSize(100, 100)
                                           .CloseButton(false)
                                           .MaximizeButton(false)
                                           .Gripper(false)
                                           .Floatable(false)
                                           .Dockable(true));
    return true;
}

bool CMainFrame::CreateCaptionBar() {
    m_pCaptionBar = new wxPanel(this, 221, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
    m_pCaptionBar->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE).ChangeLightness(92));
    m_pCaptionText = new wxStaticText(m_pCaptionBar, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                      wxST_NO_AUTORESIZE | wxALIGN_LEFT | wxST_ELLIPSIZE_END);
    m_pCaptionText->SetFont(m_pCaptionText->GetFont().Bold());
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(m_pCaptionText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_pCaptionBar->SetSizer(sizer);
    m_pCaptionBar->Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
    SetCaptionText(kProductName);
    OnViewCaptionBar();
    return true;
}

// --- Worker side: callable from any thread -----------------------------------

long CMainFrame::Send(unsigned message, std::uint64_t wParam, std::int64_t lParam) {
    wxEventType type = UwmEventType(message);
    if (type == wxEVT_NULL) return 0;
    if (!wxThread::IsMain() && (message == UWM_PROGRESS_RANGE || message == UWM_PROGRESS_POS)) {
        QueueProgress(message, wParam, lParam);
        return 1;
    }
    DeliverUwm(this, MakeUwmEvent(type, wParam, lParam));
    return 1;
}

void CMainFrame::Log(const std::u16string& line) {
    if (line.empty()) return;
    DeliverUwm(this, MakeUwmEvent(EVT_UWM_APPEND_LOG, 0, 0, ToWx(line)));
}

void CMainFrame::ShowMessage(const std::u16string& text) {
    // A worker's last message (its busy flag already dropped) ends the Stop
    // question first: nothing is left to stop.
    auto show = [this, text] {
        if (!IsBusy()) WithdrawStopQuestion();
        Notify(text);
    };
    if (wxThread::IsMain())
        show();
    else
        CallAfter(show);
}

void CMainFrame::SetCaptionText(const std::u16string& text) {
    DeliverUwm(this, MakeUwmEvent(EVT_UWM_SET_CAPTION_TEXT, 0, 0, ToWx(text)));
}

void CMainFrame::ShowPreviewFile(const std::string& path) {
    DeliverUwm(this, MakeUwmEvent(EVT_UWM_SHOW_PREVIEW_FILE, 0, 0, PathToWx(path)));
}

void CMainFrame::AddGridRows(std::vector<GridItem> rows) {
    if (rows.empty()) return;
    std::lock_guard<std::mutex> lock(m_rowsMutex);
    if (wxThread::IsMain() && m_queuedRows.empty()) {
        m_pItemGrid->AddRows(rows);  // on the UI thread with nothing waiting: at once
        return;
    }
    m_queuedRows.push_back(std::move(rows));
    if (!m_bRowsScheduled) {
        m_bRowsScheduled = true;
        CallAfter(&CMainFrame::AddQueuedRows);
    }
}

void CMainFrame::AddQueuedRows() {
    // A slice ends after about 15 ms; the rest waits for a timer, so input,
    // painting and other events run in between, however fast rows come.
    constexpr auto kSlice = std::chrono::milliseconds(15);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<GridItem> batch;
        {
            std::lock_guard<std::mutex> lock(m_rowsMutex);
            if (m_queuedRows.empty()) {
                m_bRowsScheduled = false;
                return;
            }
            batch = std::move(m_queuedRows.front());
            m_queuedRows.pop_front();
        }
        m_pItemGrid->AddRows(batch);
        if (std::chrono::steady_clock::now() - start >= kSlice) break;
    }
    m_rowsTimer.StartOnce(1);
}

// --- Long operations ----------------------------------------------------------

bool CMainFrame::StartOperation(std::function<void()> work, std::function<void()> onEnded) {
    bool started = m_workerHost.Start(std::move(work), [this, onEnded = std::move(onEnded)] {
        WithdrawStopQuestion();
        UpdateStop();
        if (onEnded) onEnded();
        StartPendingWork();
    });
    UpdateStop();
    return started;
}

bool CMainFrame::StartClaimedOperation(std::function<void()> work, std::function<void()> onEnded) {
    bool started = m_workerHost.StartClaimed(std::move(work), [this, onEnded = std::move(onEnded)] {
        WithdrawStopQuestion();
        UpdateStop();
        if (onEnded) onEnded();
        StartPendingWork();
    });
    UpdateStop();
    return started;
}

bool CMainFrame::RefuseWhileRunning() {
    if (!Gate().IsRunning()) return false;
    Notify(kContinueRefusal);
    return true;
}

void CMainFrame::StartActivityTimer() { m_activityTimer.Start(kActivityTimerMs); }

void CMainFrame::StopActivityTimer() { m_activityTimer.Stop(); }

void CMainFrame::ShowProgressBar(bool show) {
    if (wxGauge* gauge = GetProgressBar()) gauge->Show(show);
}

bool CMainFrame::CanStop() const { return IsBusy() && m_workerHost.HasWorker(); }

void CMainFrame::UpdateStop() {
    UpdateOpen();
    const bool enable = CanStop();
    if (enable == m_bStopEnabled) return;
    m_bStopEnabled = enable;
    if (CRibbonButtonBarCls* bar = GetButtonBar(ID_STOP)) bar->EnableButton(ID_STOP, enable);
}

void CMainFrame::UpdateOpen() {
    const bool enable = !m_bOpening && !Gate().IsRunning();
    if (enable == m_bOpenEnabled) return;
    m_bOpenEnabled = enable;
    if (CRibbonButtonBarCls* bar = GetButtonBar(ID_START_RECOVERY)) bar->EnableButton(ID_START_RECOVERY, enable);
}

void CMainFrame::OnIdle(wxIdleEvent& event) {
    UpdateStop();
    event.Skip();
}

// --- Commands ---------------------------------------------------------------

void CMainFrame::OnRibbonButton(wxCommandEvent& event) {
    switch (event.GetId()) {
        case ID_START_RECOVERY: OnStartRecovery(event); break;
        case ID_STOP: OnStop(event); break;
        case ID_SAVE_RECOVERED_DATA: OnSaveRecoveredData(event); break;
        case ID_SEARCH_MESSAGES: OnSearchMessages(event); break;
        case ID_EXPORT_LIST_TO_HTML: OnExportListToHtml(event); break;
        case ID_SAVE_LOG: OnSaveLog(event); break;
        case ID_LOAD_SNAPSHOT: OnLoadSnapshot(event); break;
        case ID_SAVE_SNAPSHOT: OnSaveSnapshot(event); break;
        case ID_OPEN_HELP_PAGE: OnOpenHelpPage(event); break;
        case ID_ABOUT: OnAbout(event); break;
        default: event.Skip(); return;
    }
    SyncRibbonHover();
}

// A modal dialog or menu takes the pointer's crossing events while it is up:
// a button bar never hears the pointer leave for the dialog and keeps the
// button that opened it lit, and its panel keeps its heading lit, until the
// pointer passes over the ribbon again. Once the command is done, and once
// any modal dialog has closed (a box can come after its command, as when the
// desktop reports that it could not open something), each bar and each panel
// gets the event the pointer would have sent it: a move where it is over it,
// else a leave.
void CMainFrame::SyncRibbonHover() {
    const wxPoint pointer = wxGetMousePosition();
    auto send = [&pointer](wxWindow* window, bool over) {
        wxMouseEvent mouse(over ? wxEVT_MOTION : wxEVT_LEAVE_WINDOW);
        mouse.SetPosition(window->ScreenToClient(pointer));
        mouse.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(mouse);
    };
    auto isOver = [&pointer](wxWindow* window) {
        return window->IsShownOnScreen() && wxRect(window->GetSize()).Contains(window->ScreenToClient(pointer));
    };
    for (wxRibbonButtonBar* bar : m_buttonBars) {
        const bool over = isOver(bar);
        if (over || bar->GetHoveredItem()) send(bar, over);
        if (auto* panel = wxDynamicCast(bar->GetParent(), wxRibbonPanel)) {
            const bool overPanel = isOver(panel);
            if (overPanel != panel->IsHovered()) send(panel, overPanel);
        }
    }
}

// While a modal dialog is up the ribbon takes no click, and the tooltip
// window of a bar would stay on top of the dialog its button opened: the
// tooltips go and every button is drawn idle, the one whose command opened
// the dialog too, and no heading stays lit. A bar sets its tooltip again when
// the pointer next moves onto a button (SyncRibbonHover after the dialog, or
// the pointer itself).
void CMainFrame::QuietRibbon() {
    auto leave = [](wxWindow* window) {
        wxMouseEvent mouse(wxEVT_LEAVE_WINDOW);
        mouse.SetPosition(wxPoint(-1, -1));
        mouse.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(mouse);
    };
    for (CRibbonButtonBarCls* bar : m_buttonBars) {
        if (bar->GetToolTip()) bar->UnsetToolTip();
        bar->ShowIdle();
        // After the bar: the panel hears its child's leave as a point inside.
        if (auto* panel = wxDynamicCast(bar->GetParent(), wxRibbonPanel); panel && panel->IsHovered()) leave(panel);
    }
}

// The commands that start real work live beside this file, one file per
// topic: main_frame_recovery.cpp (Open, folder listing), main_frame_save.cpp
// (Save, Search), main_frame_preview.cpp (item preview), main_frame_snapshot.cpp
// (snapshot Load and Save), main_frame_report.cpp (Export, Log, Help, About).

// Stop asks the running operation to end; it counts as running (and Stop is
// greyed) until its worker has ended and been joined.
// The question goes away by itself (as No) when the operation ends before
// it is answered, so that no later operation is stopped by its answer.
void CMainFrame::OnStop(wxCommandEvent&) {
    if (!CanStop() || m_bStopQuestionOpen) return;
    m_bStopQuestionOpen = true;
    const bool stop = AskWithdrawable(kStopQuestion, PromptIcon::Information);
    m_bStopQuestionOpen = false;
    if (stop && IsBusy()) Gate().RequestStop();
    UpdateStop();
}

void CMainFrame::WithdrawStopQuestion() {
    if (m_bStopQuestionOpen) Prompts().WithdrawQuestion();
}

void CMainFrame::OnApplicationLook(int lookId) {
    wxBusyCursor wait;
    AppCore().m_nUiLookId = static_cast<unsigned>(lookId);
    // One look for every id: the toolkit's own.
    Refresh();
    wxConfigBase::Get()->Write(kLookEntry, static_cast<long>(lookId));
}

void CMainFrame::OnViewCaptionBar() {
    m_pCaptionBar->Show();
    Layout();
}

// Close refuses while an operation runs or is stopping; otherwise it asks,
// deletes the reader, removes the work folder and ends through the toolkit's
// normal exit (settings are written, the exit status is 0).
void CMainFrame::OnClose(wxCloseEvent& event) {
    if (Gate().IsRunning() || m_workerHost.HasWorker()) {
        if (event.CanVeto()) {
            Notify(kCloseRefusal);
            event.Veto();
            return;
        }
        // The session ends: nothing may wait for an answer, nor a worker for
        // the folder tree's fill.
        CancelFolderTreeFill();
        m_sink->ReleaseWaits();
        m_workerHost.StopAndJoin();
    } else if (event.CanVeto() && !AskYesNo(kCloseQuestion, PromptIcon::Question)) {
        event.Veto();
        return;
    }
    m_pPstReader = nullptr;
    m_scan.reset();
    AppCore().CleanTempFolder();
    m_activityTimer.Stop();
    Destroy();
}

// --- User messages ------------------------------------------------------------


void CMainFrame::OnProgressRange(wxThreadEvent& event) {
    SetProgressRange(static_cast<long>(UwmWParam(event)), static_cast<long>(UwmLParam(event)));
}

void CMainFrame::SetProgressRange(long lower, long upper) {
    m_nProgressLower = lower;
    m_nProgressUpper = upper;
    if (wxGauge* gauge = GetProgressBar()) gauge->SetRange(static_cast<int>(std::max(1L, upper - lower)));
    SetProgress(0);
}

void CMainFrame::QueueProgress(unsigned message, std::uint64_t wParam, std::int64_t lParam) {
    std::lock_guard<std::mutex> lock(m_progressMutex);
    QueuedProgress& q = m_queuedProgress;
    if (message == UWM_PROGRESS_RANGE) {
        q.lower = static_cast<long>(wParam);
        q.upper = static_cast<long>(lParam);
        q.range = true;
        q.position = false;
    } else {
        const auto pos = static_cast<std::int64_t>(wParam);
        if (pos <= 0) return;
        q.pos = static_cast<long>(pos);
        q.position = true;
    }
    if (!q.queued) {
        q.queued = true;
        CallAfter(&CMainFrame::ApplyQueuedProgress);
    }
}

void CMainFrame::ApplyQueuedProgress() {
    QueuedProgress q;
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        q = m_queuedProgress;
        m_queuedProgress = QueuedProgress{};
    }
    if (q.range) SetProgressRange(q.lower, q.upper);
    if (q.position) SetProgress(q.pos);
}

void CMainFrame::OnProgressPos(wxThreadEvent& event) {
    const auto pos = static_cast<std::int64_t>(UwmWParam(event));
    if (pos > 0) SetProgress(static_cast<long>(pos));
}

// The position is kept inside the range, as a progress control keeps it.
void CMainFrame::SetProgress(long pos) {
    const long high = std::max(m_nProgressLower, m_nProgressUpper);
    m_nProgressPos = std::clamp(pos, m_nProgressLower, high);
    if (wxGauge* gauge = GetProgressBar()) gauge->SetValue(static_cast<int>(m_nProgressPos - m_nProgressLower));
}


void CMainFrame::OnSelectOutputTab(wxThreadEvent& event) {
    const std::uint64_t tab = UwmWParam(event);
    if (m_pOutputWnd && tab < m_pOutputTabs->GetPageCount()) m_pOutputWnd->SelectTab(static_cast<std::size_t>(tab));
}

void CMainFrame::OnSetCaptionText(wxThreadEvent& event) {
    m_strCaptionText = event.GetString();
    m_pCaptionText->SetLabel(m_strCaptionText);
    m_pCaptionBar->Layout();
}


void CMainFrame::OnAppendLog(wxThreadEvent& event) {
    if (m_pLogList) m_pLogList->AppendLog(event.GetString());
}

void CMainFrame::OnTimer(wxTimerEvent& event) {
    if (event.GetId() == ID_ACTIVITY_TIMER) {
        if (m_nProgressPos == kActivityRangeMax) {
            SetProgressRange(0, kActivityRangeMax);
        } else if (m_nProgressPos >= 0 && m_nProgressPos < kActivityRangeMax) {
            SetProgress(m_nProgressPos + 1);
        }
    }
    event.Skip();
}

}  // namespace qt

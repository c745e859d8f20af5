// The program's main window: the ribbon with the command buttons, the caption
// bar, the "Folder List" pane, the item grid as its view, the output pane, and
// the status bar with the progress bar. It routes commands and the user
// messages; the work of the commands lives in their own files.
#pragma once

#include "app/ui/xhtml_tree.h"

#include <wx/aui/framemanager.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/core/folder_tree_model.h"
#include "app/core/frame_target.h"
#include "app/core/recovery_sink.h"
#include "app/core/scan_state.h"
#include "app/ui/frame_events.h"
#include "app/ui/korvid_grid.h"
#include "app/ui/panes.h"
#include "app/ui/ribbon_button_bar.h"
#include "app/ui/splash_screen.h"
#include "app/ui/worker_host.h"
#include "storage/pst_class.h"

namespace qt {

class CKorvidStaticViewer;
class CFrameRecoverySink;
class CFolderTreeFiller;
class CRibbonHoverSync;
class CModalFocusKeeper;
struct ItemPreview;
struct PreviewRow;

// Command ids of the ribbon buttons and of the frame's own commands.
enum : int {
    ID_VIEW_APPLOOK_FIRST = 210,
    ID_VIEW_APPLOOK_LAST = 218,
    ID_VIEW_CAPTION_BAR = 221,
    ID_START_RECOVERY = 313,
    ID_STOP = 314,
    ID_SAVE_RECOVERED_DATA = 315,
    ID_SEARCH_MESSAGES = 316,
    ID_SAVE_LOG = 317,
    ID_LOAD_SNAPSHOT = 318,
    ID_SAVE_SNAPSHOT = 319,
    ID_OPEN_HELP_PAGE = 322,
    ID_ABOUT = 323,
    ID_EXPORT_LIST_TO_HTML = 343,
    ID_ACTIVITY_TIMER = 1000,
    ID_GRID_ROWS_TIMER = 1001,
    ID_FOLDER_FILL_TIMER = 1002,
    ID_TREE_DISCARD_TIMER = 1003,
    ID_MAXIMIZE_WAIT_TIMER = 1004,
    ID_FOCUS_RIBBON = 1100,  // F10
};

inline constexpr int kActivityTimerMs = 100;
// At start-up, how long what waits for the frame's first paint also waits
// for the window manager to maximise it.
inline constexpr std::chrono::milliseconds kMaximizeWait{1000};
// The folder tree's fill holds the event loop at most about this long at a time.
inline constexpr std::chrono::milliseconds kTreeFillSlice{20};
inline constexpr int kActivityRangeMax = 1000;

// The texts of the frame's prompts.
inline constexpr const char16_t* kStopQuestion = u"Are you sure to stop the running process?";
inline constexpr const char16_t* kCloseRefusal = u"Please stop the running process to close the application.";
inline constexpr const char16_t* kCloseQuestion = u"Do you want to close the application?";
inline constexpr const char16_t* kContinueRefusal = u"Please stop the running process to continue the process.";

// The status bar with the progress bar between the product name and the
// right edge.
class CRibbonStatusBarCls : public wxStatusBar {
public:
    explicit CRibbonStatusBarCls(wxWindow* parent);
    wxGauge* m_wndProgress = nullptr;

private:
    void OnSize(wxSizeEvent& event);
};

class CMainFrame : public wxFrame, public FrameTarget {
public:
    // withSplash: show the start-up splash (tests build frames without it).
    explicit CMainFrame(bool withSplash = true);
    ~CMainFrame() override;

    // --- MessageTarget / FrameTarget: callable from any thread ---
    long Send(unsigned message, std::uint64_t wParam, std::int64_t lParam) override;
    void Log(const std::u16string& line) override;
    void ShowMessage(const std::u16string& text) override;
    void SetCaptionText(const std::u16string& text) override;
    void ShowPreviewFile(const std::string& path) override;
    void AddGridRows(std::vector<GridItem> rows) override;

    // --- Long operations (UI thread) ---
    // Starts work on a worker thread when no operation runs or is stopping;
    // false otherwise (the caller shows its refusal). onEnded runs on the UI
    // thread after the worker was joined and the gate released.
    bool StartOperation(std::function<void()> work, std::function<void()> onEnded = {});
    // The same for an operation the caller has claimed already (Gate().
    // TryBegin()) to prepare the panes first; false when nothing started,
    // and the claim is then still the caller's to end.
    bool StartClaimedOperation(std::function<void()> work, std::function<void()> onEnded = {});
    // Shows kContinueRefusal and returns true while an operation runs.
    bool RefuseWhileRunning();
    // The activity timer (id 1000, every 100 ms) that creeps the progress bar.
    void StartActivityTimer();
    void StopActivityTimer();
    void ShowProgressBar(bool show);

    // --- Panes, as the workers' sink asks for them (UI thread) ---
    // Empties the preview path, the log (unless clearLog is false), the
    // folder tree and the item grid. A large folder tree is emptied a slice
    // at a time from the next turn on (a fill without a model), and a fill
    // that follows takes over what is left of it.
    void ResetPanes(bool clearLog = true);
    // Replaces the folder tree's items with the scan's tree: texts, images,
    // bold marks, checks, expanded items; each item keeps its node index
    // (SetItemNode; kDeepHitsNode for a Deep scan's "Lost & Found"). The
    // items go in a slice of about kTreeFillSlice per turn of the event loop
    // (all at once when atOnce is set); filled runs after the last slice, or
    // when the fill is cancelled. A fill still running is cancelled first.
    // The old items go first, a slice at a time too; without a model the
    // fill only empties the tree, starting in the next turn.
    void FillFolderTree(std::shared_ptr<const FolderTreeModel> model, std::function<void()> filled = {},
                        bool atOnce = false);
    // Ends a running fill where it stands (its filled handler runs); the
    // items already in the tree no longer lead to the model.
    void CancelFolderTreeFill();
    bool IsFillingFolderTree() const { return m_pTreeFiller != nullptr; }
    // Takes a folder tree that a dialog is done with: hidden and moved under
    // the frame, it is emptied a slice at a time and then destroyed.
    void DiscardTree(CXHtmlTree* tree);
    bool IsDiscardingTrees() const { return !m_discardedTrees.empty(); }
    // Removes every grid row, also those still waiting in the row queue.
    void ClearGridRows();
    // The item of the scan's tree model a folder tree item shows, or -1.
    int GetFolderModelItem(const wxTreeItemId& item) const;
    // The folder tree item that shows an item of the scan's tree model.
    wxTreeItemId GetFolderTreeItem(int modelItem) const;
    // Where the recovery and listing workers report to.
    RecoverySink& GetRecoverySink();

    // --- Item preview (UI thread; main_frame_preview.cpp) ---
    // Previews the grid row with this id on a worker: refused with
    // kContinueRefusal while an operation runs; false when nothing started.
    bool PreviewRowItem(int rowId);
    // Shows a built preview in the viewer.
    void ShowItemPreview(const ItemPreview& preview);
    // Resets the viewer and shows a new blank page (a folder click).
    void ShowBlankPreview();
    // The preview folder of the current scan's work folder.
    std::string GetPreviewFolder() const;

    // --- Accessors (null when the part is missing) ---
    CXHtmlTree* GetFolderTree() const { return m_pFolderTree; }
    CKorvidStaticViewer* GetViewer() const { return m_pViewer; }
    wxWindow* GetViewerTextEdit() const { return m_pViewerTextEdit; }
    wxAuiNotebook* GetOutputTabs() const { return m_pOutputTabs; }
    CKorvidListCtrl* GetLogList() const { return m_pLogList; }
    CKorvidGridCtrl* GetItemGrid() const { return m_pItemGrid; }
    CQuillmendView* GetView() const { return m_pView; }
    CFileView* GetFileView() const { return m_pFileView; }
    COutputWnd* GetOutputWnd() const { return m_pOutputWnd; }
    wxRibbonBar* GetRibbonBar() const { return m_wndRibbonBar; }
    CRibbonButtonBarCls* GetButtonBar(int commandId) const;
    // The command of the ribbon button with the keyboard focus (after F10),
    // or wxID_NONE.
    int GetRibbonKeyCommand() const;
    // The panes that Tab and Shift+Tab go through, in this order and round:
    // the folder tree, the item grid (its rows, then its filter boxes from
    // left to right) and the output pane (the preview, or the log while its
    // tab is in front).
    enum class KeyPane { None, FolderTree, ItemGrid, Output };
    // The pane that holds window (None: the ribbon, the caption or nothing).
    KeyPane GetKeyPane(const wxWindow* window) const;
    // Puts the keyboard on the pane: the tree, the grid, or the output
    // pane's page in front (in the preview its first body control shown).
    void FocusKeyPane(KeyPane pane);
    wxStaticText* GetCaptionBar() const { return m_pCaptionText; }
    wxGauge* GetProgressBar() const { return m_wndStatusBar ? m_wndStatusBar->m_wndProgress : nullptr; }
    CDockManager& GetDockManager() { return m_auiManager; }
    // The state the Stop button was last given.
    bool IsStopEnabled() const { return m_bStopEnabled; }
    // Stop is offered (and shown red) only while a worker runs a scan, a
    // listing, a preview or a save and has not been asked to stop; a command
    // that holds the busy flag on the UI thread (Log while its chooser waits)
    // has nothing to stop.
    bool CanStop() const;
    bool IsOpenEnabled() const { return m_bOpenEnabled; }
    int GetPreviewRowId() const { return m_nPreviewRowId; }
    long GetProgressPos() const { return m_nProgressPos; }
    long GetProgressLower() const { return m_nProgressLower; }
    long GetProgressUpper() const { return m_nProgressUpper; }

    // --- Commands (ribbon) ---
    void OnStartRecovery(wxCommandEvent& event);
    // A PST file named on the command line: the splash makes way and the Open
    // command runs with the file chosen in its settings dialog, as its Browse
    // button would choose it (the detection included). Posted to run once
    // the frame has been painted on the screen (CallAfterPainted), so that
    // the dialog opens over a mapped, placed main window, centred on it.
    void OpenPstFileAtStart(const std::string& path);
    // Posts fn to the event loop once the frame has been painted (at once when
    // it has been already). A window manager stacks a dialog above its owner
    // only when it manages the owner first.
    void CallAfterPainted(std::function<void()> fn);
    bool HasBeenPainted() const { return m_bPainted; }
    // Start-up: the frame is shown at its normal size and place, then
    // maximised once it has been painted, so that the window manager knows
    // the normal size the window is restored to. What waits for the paint
    // (CallAfterPainted) then waits for the maximised size as well, at most
    // kMaximizeWait (no window manager maximises nothing).
    void ShowMaximized();
    void OnStop(wxCommandEvent& event);
    // The Stop question still waits for an answer.
    bool IsStopQuestionOpen() const { return m_bStopQuestionOpen; }
    void OnSaveRecoveredData(wxCommandEvent& event);
    void OnSearchMessages(wxCommandEvent& event);
    void OnExportListToHtml(wxCommandEvent& event);
    void OnSaveLog(wxCommandEvent& event);
    void OnLoadSnapshot(wxCommandEvent& event);
    void OnSaveSnapshot(wxCommandEvent& event);
    void OnOpenHelpPage(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnApplicationLook(int lookId);
    void OnViewCaptionBar();

    // The current scan: what it was started with, its reader and its folder
    // tree. Folder clicks and everything after a scan read this, never the
    // live settings. Replaced by the next Open.
    std::shared_ptr<ScanState> m_scan;
    // The reader of the current scan (owned by m_scan), or null.
    PstClass* m_pPstReader = nullptr;
    std::string m_strRecoveryPstPath;
    std::uint64_t m_nListRecordIndex = 0;
    unsigned m_nUnnamedFolderCount = 0;
    std::uint64_t m_nTreeProgressCount = 0;
    wxTreeItemId m_hSelectedFolder;
    int m_nPreviewRowId = 0;
    wxString m_strCaptionText;
    wxString m_strPreviewFilePath;
    CQuillmendDoc m_document;
    // Runs on the recovery worker before the scan (tests hold a scan there).
    std::function<void()> m_beforeRecoveryWorker;
    // Runs on the preview worker before the preview (tests hold one there).
    std::function<void()> m_beforePreviewWorker;
    // Runs on the listing worker before the listing (tests hold one there).
    std::function<void()> m_beforeListingWorker;
    // A folder listing is the running operation.
    bool IsListingRunning() const { return m_bListingRunning; }
    // Rows handed to the grid wait to go in (a slice at a time).
    bool IsAddingRows() const {
        std::lock_guard<std::mutex> lock(m_rowsMutex);
        return m_bRowsScheduled;
    }

private:
    // The Open command; a non-empty path is chosen in the dialog once it is up.
    void StartRecovery(const std::string& pstPath);
    void CreateRibbon();
    void CreateStatusBarCls();
    bool CreateDockingWindows();
    bool CreateCaptionBar();
    void UpdateStop();
    // Open is greyed while its settings dialog is up and while an operation
    // runs, so a second press cannot start a second scan.
    void UpdateOpen();
    void OnTreeFolderSelected(wxTreeEvent& event);
    // The preview worker (the worker thread of PreviewRowItem).
    void PreviewThreadProc(ScanState& scan, const PreviewRow& row);
    // Once an operation has ended: lists the folder the tree's keys moved to
    // meanwhile, else starts the preview a listing or a key asked for.
    void StartPendingWork();
    // Lists the folder of a folder tree item (the operation claimed first);
    // true when the listing started.
    bool ListFolder(const wxTreeItemId& item);

    // User messages (UI thread).
    void OnFolderSelected(wxThreadEvent& event);
    void OnProgressRange(wxThreadEvent& event);
    void OnProgressPos(wxThreadEvent& event);
    void OnPreviewItem(wxThreadEvent& event);
    void OnSelectOutputTab(wxThreadEvent& event);
    void OnSetCaptionText(wxThreadEvent& event);
    void OnShowPreviewFile(wxThreadEvent& event);
    void OnAppendLog(wxThreadEvent& event);

    void OnTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnRibbonButton(wxCommandEvent& event);
    // Tells every button bar where the pointer is now, so that only the
    // button under it stays lit. Runs after each ribbon command and after
    // each modal dialog.
    void SyncRibbonHover();
    // Takes the ribbon's tooltips away and un-lights its buttons and panel
    // headings (a modal dialog opens).
    void QuietRibbon();
    friend class CRibbonHoverSync;
    // The keyboard on the ribbon: F10 gives the first button that a click
    // would press the focus (F10 again, Escape or Tab give it back); the
    // arrow keys, Home and End move it along every panel's buttons, Enter
    // and Space press the button as a click does.
    void FocusRibbon();
    void MoveRibbonKey(int from, int step);
    void LeaveRibbon();
    void OnRibbonKey(wxKeyEvent& event);
    // Tab, Shift+Tab, and the same with Ctrl, from any window of the frame:
    // the keyboard goes to the next or previous pane, and no pane keeps Tab
    // for its own (on the ribbon they give the keyboard back, as Escape).
    // Ctrl+Page Up and Ctrl+Page Down in the output pane switch its tabs.
    void OnCharHook(wxKeyEvent& event);
    // The places Tab goes through in order: the tree, the grid's rows, each
    // filter box, the output pane. The place that holds window, or -1.
    int GetKeyStop(const wxWindow* window) const;
    void FocusKeyStop(int stop);
    bool IsRibbonCommandEnabled(int commandId) const;
    // Every panel's buttons in order, as (bar, index in the bar).
    std::vector<std::pair<CRibbonButtonBarCls*, int>> RibbonKeyOrder() const;
    void SetProgress(long pos);
    void SetProgressRange(long lower, long upper);
    // Progress from a worker: only the latest range and position are kept
    // and applied once on the UI thread, however fast the worker reports.
    void QueueProgress(unsigned message, std::uint64_t wParam, std::int64_t lParam);
    void ApplyQueuedProgress();
    // Rows from workers wait in a queue and go into the grid in slices of a
    // few milliseconds, with the event loop running between the slices.
    void AddQueuedRows();
    // The folder tree's fill: the next slice, and the end after the last.
    void ContinueFolderTreeFill();
    void EndFolderTreeFill();

    wxRibbonBar* m_wndRibbonBar = nullptr;
    std::vector<CRibbonButtonBarCls*> m_buttonBars;
    wxWeakRef<wxWindow> m_ribbonReturnFocus;  // where the keyboard was before F10
    std::unique_ptr<CModalFocusKeeper> m_modalFocusKeeper;
    std::unique_ptr<CRibbonHoverSync> m_ribbonHoverSync;
    CRibbonStatusBarCls* m_wndStatusBar = nullptr;
    wxPanel* m_pCaptionBar = nullptr;
    wxStaticText* m_pCaptionText = nullptr;
    wxPanel* m_pDockHost = nullptr;
    CDockManager m_auiManager;
    wxTimer m_activityTimer;
    CWorkerHost m_workerHost;

    COutputWnd* m_pOutputWnd = nullptr;
    CKorvidStaticViewer* m_pViewer = nullptr;
    CKorvidListCtrl* m_pLogList = nullptr;
    wxAuiNotebook* m_pOutputTabs = nullptr;
    wxWindow* m_pViewerTextEdit = nullptr;
    CFileView* m_pFileView = nullptr;
    CXHtmlTree* m_pFolderTree = nullptr;
    CQuillmendView* m_pView = nullptr;
    CKorvidGridCtrl* m_pItemGrid = nullptr;

    bool m_bStopEnabled = true;
    bool m_bStopQuestionOpen = false;
    // The operation the Stop question asks about has ended: the question
    // goes away as answered No (UI thread).
    void WithdrawStopQuestion();
    bool m_bOpenEnabled = true;
    bool m_bOpening = false;  // the Open command's settings dialog is up
    bool m_bPainted = false;  // the ribbon has been painted (and, at start-up, the frame maximised)
    bool m_bPaintSeen = false;  // the ribbon's first paint came
    bool m_bMaximizeWhenPainted = false;  // ShowMaximized: maximise at the first paint
    wxPoint m_normalPosition;  // where ShowMaximized found the frame
    std::vector<std::function<void()>> m_afterPainted;  // waiting for that
    void RunAfterPainted();
    wxWeakRef<CSplashScreenEx> m_splash;  // the start-up splash while it is shown
    int m_nPendingPreviewRow = -1;  // a listing's or a key's preview request, waiting for the operation's end
    bool m_bPreviewRunning = false;  // the running operation is an item preview
    bool m_bListingRunning = false;  // the running operation is a folder listing
    // The folder the tree's keys moved to while a listing or a preview ran,
    // listed once that operation has ended.
    wxTreeItemId m_hKeyFolder;
    std::unique_ptr<CFrameRecoverySink> m_sink;
    // Empties the two maps below (a large one is freed in a later turn).
    void DropFolderItems();
    // The scan's tree model item of each folder tree item, and back.
    std::unordered_map<void*, int> m_folderItems;
    std::vector<wxTreeItemId> m_folderTreeItems;
    std::thread m_freeThread;  // frees the maps above of a tree that has gone
    long m_nProgressLower = 0;
    long m_nProgressUpper = 100;
    long m_nProgressPos = 0;

    struct QueuedProgress {
        long lower = 0, upper = 0, pos = 0;
        bool range = false, position = false, queued = false;
    };
    std::mutex m_progressMutex;
    QueuedProgress m_queuedProgress;

    mutable std::mutex m_rowsMutex;
    std::deque<std::vector<GridItem>> m_queuedRows;
    bool m_bRowsScheduled = false;
    wxTimer m_rowsTimer;

    std::unique_ptr<CFolderTreeFiller> m_pTreeFiller;
    std::function<void()> m_treeFilled;
    wxTimer m_fillTimer;

    struct DiscardedTree {
        CXHtmlTree* tree = nullptr;
        std::unique_ptr<CFolderTreeFiller> emptying;
    };
    std::deque<DiscardedTree> m_discardedTrees;
    wxTimer m_discardTimer;
    wxTimer m_maximizeWaitTimer;
    void ContinueDiscardingTrees();
};

}  // namespace qt

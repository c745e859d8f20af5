// The keyboard reaches every command: each ribbon key against what a click
// on its button does (idle and while an operation runs), F10 and the arrows
// on the ribbon, and the keys of the folder tree and the item grid, which
// list and preview as clicks do; Tab and Shift+Tab round the panes, each of
// which shows that it has the keyboard; tree keys while a listing runs.
// Keys are real key presses on the display.
#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/settings.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>

#include "app/ui/korvid_tools_web_browser.h"
#include "app/ui/save_rec_data_dlg.h"
#include "app/ui/search_message_dlg.h"
#include "app/ui/static_viewer.h"
#include "open_fixture.h"
#include "pixels.h"
#include "withdrawable_prompter.h"

namespace qt {
namespace {

using namespace qt::open_test;

// The program's own dialogs (the boxes and choosers go to the prompter):
// each is answered Cancel before it shows, and its title kept.
class DialogCatcher : public wxModalDialogHook {
public:
    DialogCatcher() { Register(); }
    ~DialogCatcher() override { Unregister(); }
    std::vector<wxString> titles;

protected:
    int Enter(wxDialog* dialog) override {
        titles.push_back(dialog->GetTitle());
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// Runs a step inside the modal loop of the next dialog that opens (a key
// that opens it arrives at its own time).
class DialogDriver : public wxModalDialogHook {
public:
    explicit DialogDriver(std::function<void(wxDialog*)> step) : m_step(std::move(step)) { Register(); }
    ~DialogDriver() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override {
        if (m_step) wxTheApp->CallAfter([step = std::exchange(m_step, nullptr), dialog] { step(dialog); });
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    std::function<void(wxDialog*)> m_step;
};

void Press(int key, int modifiers = wxMOD_NONE) {
    wxUIActionSimulator sim;
    gui_test::Deliver([&] { sim.Char(key, modifiers); });
}

bool Within(wxWindow* window, wxWindow* outer) {
    for (wxWindow* w = window; w; w = w->GetParent())
        if (w == outer) return true;
    return false;
}

class KeyboardTest : public OpenRecoveryTest {
protected:
    // What a command did, in one line: the dialogs it opened, the boxes it
    // showed, the choosers it asked and what it handed to the desktop.
    std::string Outcome(const DialogCatcher& catcher, size_t boxesBefore, size_t choosersBefore,
                        size_t openedBefore) {
        std::string out;
        for (const wxString& title : catcher.titles) out += "dialog " + title.ToStdString() + "; ";
        const auto texts = Prompter().Texts();
        for (size_t i = boxesBefore; i < texts.size(); ++i) out += "box " + Utf16ToUtf8(texts[i]) + "; ";
        for (size_t i = choosersBefore; i < Prompter().chooserTitles.size(); ++i) out += "chooser; ";
        for (size_t i = openedBefore; i < Prompter().opened.size(); ++i) {
            const std::string& o = Prompter().opened[i];
            out += "open " + o.substr(o.rfind('/') + 1) + "; ";
        }
        return out;
    }
    // Runs the command through key or click (key 0) and says what it did.
    std::string Run(int id, int key, int modifiers, bool stopAnswer = false) {
        DialogCatcher catcher;
        const size_t boxes = Prompter().messages.size(), choosers = Prompter().chooserTitles.size(),
                     opened = Prompter().opened.size();
        if (stopAnswer) Prompter().answers = {PromptAnswer::No};
        if (key) {
            Press(key, modifiers);
        } else {
            wxCommandEvent click(wxEVT_RIBBONBUTTONBAR_CLICKED, id);
            frame->GetEventHandler()->ProcessEvent(click);
            gui_test::Settle();
        }
        return Outcome(catcher, boxes, choosers, opened);
    }
    // The tooltip the button's bar shows with the pointer over the button.
    wxString Tooltip(int id) {
        CRibbonButtonBarCls* bar = frame->GetButtonBar(id);
        wxMouseEvent move(wxEVT_MOTION);
        move.SetPosition(bar->GetItemRect(id).GetPosition() + wxPoint(4, 4));
        move.SetEventObject(bar);
        bar->GetEventHandler()->ProcessEvent(move);
        const wxString text = bar->GetToolTipText();
        wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
        leave.SetEventObject(bar);
        bar->GetEventHandler()->ProcessEvent(leave);
        return text;
    }
    // The log lines that announce a folder's listing.
    size_t Listings() const {
        size_t n = 0;
        for (const wxString& line : Log())
            if (line.StartsWith("Please wait while ")) ++n;
        return n;
    }
};

struct RibbonKey {
    int id;
    int key;
    int modifiers;
    const char* tooltip;
    const char* idle;  // what it does with no file opened
    const char* busy;  // what it does while an operation runs
};

const char* const kBusyBox = "box Please stop the running process to continue the process.; ";
const RibbonKey kRibbonKeys[] = {
    {ID_START_RECOVERY, 'o', wxMOD_CONTROL, "Select PST file to recover. (Ctrl+O)",
     "dialog Select Corrupted PST file; ", kBusyBox},
    {ID_STOP, '.', wxMOD_CONTROL, "Stop the process. (Ctrl+.)", "",
     "box Are you sure to stop the running process?; "},
    {ID_SAVE_RECOVERED_DATA, 's', wxMOD_CONTROL, "Select folders to save data. (Ctrl+S)",
     "box Please select PST file to recover data.; ", kBusyBox},
    {ID_SEARCH_MESSAGES, 'f', wxMOD_CONTROL, "Search messages. (Ctrl+F)",
     "box Please select PST file to recover data.; ", kBusyBox},
    {ID_EXPORT_LIST_TO_HTML, 'e', wxMOD_CONTROL, "Save list data to HTML file.. (Ctrl+E)",
     "box No item is present in the list to save the data as HTML.; ", kBusyBox},
    {ID_SAVE_LOG, 'l', wxMOD_CONTROL, "Save log file for the recovery process. (Ctrl+L)",
     "box Please select PST file to recover data.; ", kBusyBox},
    {ID_LOAD_SNAPSHOT, 'o', wxMOD_CONTROL | wxMOD_SHIFT, "Load Tessaloom Snapshot. (Ctrl+Shift+O)", "chooser; ",
     kBusyBox},
    {ID_SAVE_SNAPSHOT, 's', wxMOD_CONTROL | wxMOD_SHIFT, "Save Tessaloom Snapshot. (Ctrl+Shift+S)",
     "box Please select PST file to recover data.; ", kBusyBox},
    {ID_OPEN_HELP_PAGE, WXK_F1, wxMOD_NONE, "Help for Tessaloom. (F1)", "open help.html; ", "open help.html; "},
    {ID_ABOUT, WXK_F1, wxMOD_SHIFT, "About Tessaloom. (Shift+F1)", "dialog Quenda Tessaloom; ",
     "dialog Quenda Tessaloom; "},
};

TEST_F(KeyboardTest, EachRibbonKeyDoesWhatItsButtonsClickDoes) {
    for (const RibbonKey& k : kRibbonKeys) {
        SCOPED_TRACE(k.tooltip);
        // A greyed button shows no tooltip: Stop's is read while it runs.
        if (k.id != ID_STOP) {
            EXPECT_EQ(Tooltip(k.id), k.tooltip);
        }
        const std::string byKey = Run(k.id, k.key, k.modifiers);
        EXPECT_EQ(byKey, k.idle);
        EXPECT_EQ(Run(k.id, 0, 0), byKey);
        EXPECT_TRUE(Within(wxWindow::FindFocus(), frame->GetFolderTree()));
    }

    // While an operation runs each key is refused, or asks, as its click is.
    std::atomic<bool> release{false};
    ASSERT_TRUE(frame->StartOperation([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    EXPECT_EQ(Tooltip(ID_STOP), kRibbonKeys[1].tooltip);
    for (const RibbonKey& k : kRibbonKeys) {
        SCOPED_TRACE(k.tooltip);
        const std::string byKey = Run(k.id, k.key, k.modifiers, true);
        EXPECT_EQ(byKey, k.busy);
        EXPECT_EQ(Run(k.id, 0, 0, true), byKey);
    }
    EXPECT_TRUE(IsBusy());  // each Stop question was answered No
    release = true;
    ASSERT_TRUE(WaitUntil([] { return !Gate().IsRunning(); }));
}

TEST_F(KeyboardTest, F10PutsTheKeyboardOnTheRibbonWhoseButtonsArePressedByKey) {
    DialogCatcher catcher;
    CXHtmlTree* tree = frame->GetFolderTree();
    ASSERT_TRUE(Within(wxWindow::FindFocus(), tree));
    EXPECT_EQ(frame->GetRibbonKeyCommand(), wxID_NONE);
    Press(WXK_F10);
    // The display may take a moment over its first key.
    EXPECT_TRUE(WaitUntil([&] { return frame->GetRibbonKeyCommand() == ID_START_RECOVERY; }));
    EXPECT_EQ(wxWindow::FindFocus(), frame->GetButtonBar(ID_START_RECOVERY));
    gui_test::Screenshot(frame, "ribbon_key_focus_open");

    // The arrows walk every panel's buttons, the greyed Stop passed over,
    // and wrap round; Home and End go to the ends.
    struct Move {
        int key;
        int command;
    };
    for (const Move& m : {Move{WXK_RIGHT, ID_SAVE_RECOVERED_DATA}, Move{WXK_LEFT, ID_START_RECOVERY},
                          Move{WXK_LEFT, ID_ABOUT}, Move{WXK_RIGHT, ID_START_RECOVERY}, Move{WXK_END, ID_ABOUT},
                          Move{WXK_UP, ID_OPEN_HELP_PAGE}, Move{WXK_LEFT, ID_SAVE_SNAPSHOT},
                          Move{WXK_HOME, ID_START_RECOVERY}, Move{WXK_DOWN, ID_SAVE_RECOVERED_DATA}}) {
        Press(m.key);
        EXPECT_EQ(frame->GetRibbonKeyCommand(), m.command) << m.key;
        EXPECT_EQ(wxWindow::FindFocus(), frame->GetButtonBar(m.command)) << m.key;
    }
    Press(WXK_END);
    Press(WXK_LEFT);
    gui_test::Screenshot(frame, "ribbon_key_focus_help");
    // Enter and Space press the button; the keyboard stays on it.
    Press(WXK_RETURN);
    Press(WXK_SPACE);
    ASSERT_EQ(Prompter().opened.size(), 2u);
    EXPECT_NE(Prompter().opened[1].find("help.html"), std::string::npos);
    EXPECT_EQ(frame->GetRibbonKeyCommand(), ID_OPEN_HELP_PAGE);
    Press(WXK_RIGHT);
    Press(WXK_RETURN);
    EXPECT_EQ(catcher.titles, std::vector<wxString>{"Quenda Tessaloom"});
    EXPECT_EQ(frame->GetRibbonKeyCommand(), ID_ABOUT);

    // Escape gives the keyboard back to where it was before F10, and so do
    // Tab and F10 again.
    Press(WXK_ESCAPE);
    EXPECT_EQ(frame->GetRibbonKeyCommand(), wxID_NONE);
    EXPECT_TRUE(Within(wxWindow::FindFocus(), tree));
    for (int leave : {WXK_TAB, WXK_F10}) {
        Press(WXK_F10);
        ASSERT_EQ(frame->GetRibbonKeyCommand(), ID_START_RECOVERY);
        Press(leave);
        EXPECT_EQ(frame->GetRibbonKeyCommand(), wxID_NONE) << leave;
        EXPECT_TRUE(Within(wxWindow::FindFocus(), tree)) << leave;
    }

    // While an operation runs Open is greyed and Stop comes first; Enter
    // asks the Stop question as the click does.
    std::atomic<bool> release{false};
    ASSERT_TRUE(frame->StartOperation([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    Press(WXK_F10);
    EXPECT_EQ(frame->GetRibbonKeyCommand(), ID_STOP);
    Press(WXK_LEFT);
    EXPECT_EQ(frame->GetRibbonKeyCommand(), ID_ABOUT);
    Press(WXK_HOME);
    EXPECT_EQ(frame->GetRibbonKeyCommand(), ID_STOP);
    Prompter().answers = {PromptAnswer::Yes};
    Press(WXK_RETURN);
    EXPECT_EQ(Prompter().Texts().back(), kStopQuestion);
    EXPECT_FALSE(IsBusy());  // answered Yes: stopped
    release = true;
    EXPECT_TRUE(WaitUntil([] { return !Gate().IsRunning(); }));
}

TEST_F(KeyboardTest, TreeKeysMoveListAndTickFoldersAndTheTreeKeepsTheKeyboard) {
    OpenAndWait(BuildMailbox(Layout::Unicode, Encoding::None, u"", "keys tree.pst"), kStandard);
    CXHtmlTree* tree = frame->GetFolderTree();
    ClickLabel(FindItem("Inbox"));
    WaitForEnd();
    ASSERT_EQ(frame->GetCaptionBar()->GetLabel(), "Inbox [3]");
    EXPECT_TRUE(Within(wxWindow::FindFocus(), tree));

    // Each key that moves the selection lists the folder it lands on, as a
    // click on the label does; opening and closing a folder lists nothing.
    // The tree: the file, Top of Personal Folders, Deleted Items, Inbox with
    // Projects, Sent Items, Contacts, Deleted Items, Search Root.
    struct Step {
        int key;
        const char* folder;   // selected afterwards (null: the file's own item)
        bool lists;
        const char* caption;  // after the listing (null: not checked)
    };
    for (const Step& s : {Step{WXK_DOWN, "Projects", true, "Projects [2]"},
                          Step{WXK_DOWN, "Sent Items", true, "Sent Items [1]"},
                          Step{WXK_UP, "Projects", true, "Projects [2]"}, Step{WXK_LEFT, "Inbox", true, "Inbox [3]"},
                          Step{WXK_LEFT, "Inbox", false, nullptr}, Step{WXK_RIGHT, "Inbox", false, nullptr},
                          Step{WXK_RIGHT, "Projects", true, "Projects [2]"},
                          Step{WXK_END, "Search Root", true, nullptr}, Step{WXK_HOME, nullptr, true, nullptr},
                          Step{WXK_END, "Search Root", true, nullptr},
                          Step{WXK_UP, "Deleted Items", true, "Deleted Items"}}) {
        SCOPED_TRACE(s.folder ? s.folder : "file");
        const size_t before = Listings();
        Prompter().messages.clear();
        Press(s.key);
        WaitForEnd();
        const wxTreeItemId at = tree->GetSelection();
        EXPECT_EQ(tree->GetItemText(at), s.folder ? wxString(s.folder) : tree->GetItemText(tree->GetRootItem()));
        EXPECT_EQ(Listings(), before + (s.lists ? 1 : 0));
        if (s.lists) {
            EXPECT_EQ(frame->m_hSelectedFolder, at);
        }
        if (s.caption) {
            EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), s.caption);
        }
        EXPECT_TRUE(Prompter().messages.empty());
        EXPECT_TRUE(Within(wxWindow::FindFocus(), tree));
    }
    EXPECT_TRUE(tree->IsExpanded(FindItem("Inbox")));

    // Space ticks the selected folder's box, and again unticks it.
    const wxTreeItemId deleted = tree->GetSelection();
    Press(WXK_SPACE);
    EXPECT_TRUE(tree->GetCheck(deleted));
    Press(WXK_SPACE);
    EXPECT_FALSE(tree->GetCheck(deleted));

    // While an operation runs a key is refused as a click is: the box, and
    // the selection back on the folder listed last.
    ASSERT_TRUE(Gate().TryBegin());
    Press(WXK_UP);
    EXPECT_EQ(Prompter().Texts(), std::vector<std::u16string>{kBusyRefusalText});
    EXPECT_EQ(tree->GetSelection(), deleted);
    Gate().End();
}

TEST_F(KeyboardTest, GridKeysMoveTheSelectionAndThePreviewFollows) {
    OpenAndWait(BuildMailbox(Layout::Unicode, Encoding::None, u"", "keys grid.pst"), kStandard);
    ClickLabel(FindItem("Inbox"));
    WaitForEnd();
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    ASSERT_EQ(grid->GetNumberRows(), 3);

    // A click on the first row, then the keys.
    grid->MakeCellVisible(0, 4);
    const wxRect rect = grid->CellToRect(0, 4);
    wxUIActionSimulator sim;
    sim.MouseMove(grid->GetGridWindow()->ClientToScreen(
        grid->CalcScrolledPosition(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2))));
    Pump(50);
    gui_test::Deliver([&] { sim.MouseClick(); });
    WaitForEnd();
    ASSERT_EQ(grid->GetSelectedRowId(), grid->RowIdAt(0));
    Prompter().messages.clear();
    struct Step {
        int key;
        int row;
    };
    for (const Step& s : {Step{WXK_DOWN, 1}, Step{WXK_DOWN, 2}, Step{WXK_DOWN, 2}, Step{WXK_HOME, 0},
                          Step{WXK_PAGEDOWN, 2}, Step{WXK_UP, 1}, Step{WXK_PAGEUP, 0}, Step{WXK_END, 2}}) {
        SCOPED_TRACE(s.key);
        Press(s.key);
        WaitForEnd();
        EXPECT_EQ(grid->GetSelectedRowId(), grid->RowIdAt(s.row));
        EXPECT_EQ(frame->GetPreviewRowId(), grid->RowIdAt(s.row));
        EXPECT_EQ(frame->GetViewer()->GetSubject(), Cell(s.row, 4));
        EXPECT_TRUE(Within(wxWindow::FindFocus(), grid));
    }
    gui_test::Screenshot(frame, "grid_key_preview_last");
    EXPECT_TRUE(Prompter().messages.empty());

    // Keys pressed while a preview is still being made are no refusal: the
    // row the keys end on is previewed once that preview is done.
    std::atomic<bool> hold{true}, held{false};
    frame->m_beforePreviewWorker = [&] {
        held = true;
        while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    Press(WXK_UP);
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    frame->m_beforePreviewWorker = nullptr;
    Press(WXK_UP);
    EXPECT_EQ(grid->GetSelectedRowId(), grid->RowIdAt(0));
    hold = false;
    ASSERT_TRUE(WaitUntil([&] { return frame->GetPreviewRowId() == grid->RowIdAt(0) && !Gate().IsRunning(); }));
    WaitForEnd();
    EXPECT_EQ(frame->GetViewer()->GetSubject(), Cell(0, 4));
    EXPECT_TRUE(Prompter().messages.empty());

    // While any other operation runs a key is refused as a click is.
    ASSERT_TRUE(Gate().TryBegin());
    Press(WXK_DOWN);
    EXPECT_EQ(Prompter().Texts(), std::vector<std::u16string>{kBusyRefusalText});
    Gate().End();

    // With a scan on screen and a folder ticked, Ctrl+S opens the save dialog.
    frame->GetFolderTree()->SetCheck(FindItem("Inbox"));
    DialogCatcher catcher;
    Press('s', wxMOD_CONTROL);
    EXPECT_EQ(catcher.titles, std::vector<wxString>{"Select Output Type"});
}

// Inbox with an HTML mail, a plain-text mail and a contact: the preview
// shows the web view, the text boxes and the Name/Value list.
std::string BuildPreviewKindsMailbox() {
    PstBuilder b(Layout::Unicode, Encoding::None);
    const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    MessageData html = Mail(u"Styled", u"Anna");
    html.html = "<html><body><p>Styled <a href=\"#x\">link</a></p></body></html>";
    b.AddMessage(inbox, html);
    b.AddMessage(inbox, Mail(u"Plain", u"Bert"));
    b.AddMessage(inbox, Mail(u"Dora Example", u"Dora Example", u"IPM.Contact"));
    b.AddFolder(PstBuilder::kIpmSubtree, u"Sent Items");
    const std::string path = test::TempDir() + "/keys tab.pst";
    b.BuildToFile(path);
    return path;
}

TEST_F(KeyboardTest, TabAndShiftTabGoRoundTheTreeTheGridAndThePreview) {
    OpenAndWait(BuildPreviewKindsMailbox(), kStandard);
    ClickLabel(FindItem("Inbox"));
    WaitForEnd();
    CXHtmlTree* tree = frame->GetFolderTree();
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    CKorvidStaticViewer* viewer = frame->GetViewer();
    ASSERT_EQ(grid->GetNumberRows(), 3);
    auto preview = [&](const wxString& subject) {
        for (int row = 0; row < grid->GetNumberRows(); ++row) {
            if (Cell(row, 4) != subject) continue;
            grid->SelectRow(row);
            ASSERT_TRUE(frame->PreviewRowItem(grid->RowIdAt(row)));
            WaitForEnd();
            return;
        }
        FAIL() << subject;
    };
    Prompter().messages.clear();
    using Pane = CMainFrame::KeyPane;
    auto paneNow = [&] { return frame->GetKeyPane(wxWindow::FindFocus()); };
    CKorvidFilterBar* bar = frame->GetView()->GetFilterBar();

    // Each preview body, and the log in front in the output pane: from each
    // pane Tab goes to the next and Shift+Tab to the one before, and so with
    // Ctrl; in the grid's pane Tab goes from the rows through the filter
    // boxes (From, Subject, Date/Time) before it leaves.
    struct Case {
        const char* shot;
        bool preview;
        std::function<void()> show;  // brings the body or the log forward
        std::function<bool(wxWindow*)> isOutput;  // the output pane's window that takes the keyboard
    };
    const Case shows[] = {
        {"html_preview", true,
         [&] {
             preview("Styled");
             ASSERT_TRUE(WaitUntil([&] { return viewer->GetBrowser()->IsPageLoaded(); }));
         },
         [&](wxWindow* w) { return Within(w, viewer->GetBrowser()); }},
        {"text_preview", true, [&] { preview("Plain"); },
         [&](wxWindow* w) { return Within(w, viewer->GetTextEdit()); }},
        {"contact_preview", true, [&] { preview("Dora Example"); },
         [&](wxWindow* w) { return Within(w, viewer->GetDetailsList()); }},
        {"log", false, [&] { frame->GetOutputWnd()->SelectTab(0); },
         [&](wxWindow* w) { return Within(w, frame->GetLogList()); }},
    };
    struct Step {
        std::function<void()> from;
        int key;
        int modifiers;
        Pane to;
        int box = -1;  // in the grid's pane: the filter box's column (-1: the rows)
    };
    auto focusOutput = [&] { frame->FocusKeyPane(Pane::Output); };
    auto focusBox = [&](int column) { return [&, column] { bar->GetFilterBox(column)->SetFocus(); }; };
    constexpr int kFrom = 3, kSubject = 4, kDate = 5;
    constexpr size_t kShotStep = 4;  // the last filter box to the output pane
    const Step steps[] = {
        {[&] { tree->SetFocus(); }, WXK_TAB, wxMOD_NONE, Pane::ItemGrid},
        {[&] { grid->SetFocus(); }, WXK_TAB, wxMOD_NONE, Pane::ItemGrid, kFrom},
        {focusBox(kFrom), WXK_TAB, wxMOD_NONE, Pane::ItemGrid, kSubject},
        {focusBox(kSubject), WXK_TAB, wxMOD_NONE, Pane::ItemGrid, kDate},
        {focusBox(kDate), WXK_TAB, wxMOD_NONE, Pane::Output},
        {focusOutput, WXK_TAB, wxMOD_NONE, Pane::FolderTree},
        {[&] { tree->SetFocus(); }, WXK_TAB, wxMOD_SHIFT, Pane::Output},
        {focusOutput, WXK_TAB, wxMOD_SHIFT, Pane::ItemGrid, kDate},
        {focusBox(kDate), WXK_TAB, wxMOD_SHIFT, Pane::ItemGrid, kSubject},
        {focusBox(kFrom), WXK_TAB, wxMOD_SHIFT, Pane::ItemGrid},
        {[&] { grid->SetFocus(); }, WXK_TAB, wxMOD_SHIFT, Pane::FolderTree},
        {[&] { grid->SetFocus(); }, WXK_TAB, wxMOD_CONTROL, Pane::ItemGrid, kFrom},
        {focusBox(kDate), WXK_TAB, wxMOD_CONTROL, Pane::Output},
        {focusOutput, WXK_TAB, wxMOD_CONTROL | wxMOD_SHIFT, Pane::ItemGrid, kDate},
        {[&] { grid->SetFocus(); }, WXK_TAB, wxMOD_CONTROL | wxMOD_SHIFT, Pane::FolderTree},
        {focusOutput, WXK_TAB, wxMOD_CONTROL, Pane::FolderTree},
    };
    for (const Case& c : shows) {
        SCOPED_TRACE(c.shot);
        c.show();
        for (size_t i = 0; i < std::size(steps); ++i) {
            SCOPED_TRACE(i);
            steps[i].from();
            gui_test::Settle();
            const Pane from = paneNow();
            Press(steps[i].key, steps[i].modifiers);
            EXPECT_EQ(paneNow(), steps[i].to) << static_cast<int>(from);
            if (steps[i].to == Pane::ItemGrid) {
                if (steps[i].box < 0) {
                    EXPECT_TRUE(Within(wxWindow::FindFocus(), grid));
                } else {
                    EXPECT_EQ(wxWindow::FindFocus(), bar->GetFilterBox(steps[i].box));
                }
            }
            // The preview's frame shows that it has the keyboard.
            const bool inPreview = steps[i].to == Pane::Output && c.preview;
            EXPECT_TRUE(WaitUntil([&] { return viewer->HasKeyboard() == inPreview; }));
            if (steps[i].to == Pane::Output) {
                EXPECT_TRUE(c.isOutput(wxWindow::FindFocus()));
                if (i == kShotStep) gui_test::Screenshot(frame, std::string("keys_output_") + c.shot);
            }
        }
    }

    // In the output pane Ctrl+Page Down and Ctrl+Page Up bring the other tab
    // forward with the keyboard on it; elsewhere they are the pane's own.
    frame->FocusKeyPane(Pane::Output);
    ASSERT_EQ(frame->GetOutputTabs()->GetSelection(), 0);
    Press(WXK_PAGEDOWN, wxMOD_CONTROL);
    EXPECT_EQ(frame->GetOutputTabs()->GetSelection(), 1);
    EXPECT_TRUE(Within(wxWindow::FindFocus(), viewer));
    Press(WXK_PAGEUP, wxMOD_CONTROL);
    EXPECT_EQ(frame->GetOutputTabs()->GetSelection(), 0);
    EXPECT_TRUE(Within(wxWindow::FindFocus(), frame->GetLogList()));
    EXPECT_TRUE(frame->GetLogList()->HasKeyboard());
    EXPECT_EQ(frame->GetLogList()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED),
              frame->GetLogList()->GetItemCount() - 1);
    tree->SetFocus();
    Press(WXK_PAGEDOWN, wxMOD_CONTROL);
    EXPECT_EQ(frame->GetOutputTabs()->GetSelection(), 0);
    EXPECT_TRUE(Within(wxWindow::FindFocus(), tree));
    EXPECT_TRUE(Prompter().messages.empty());
}

TEST_F(KeyboardTest, TheArrowsWorkInEachPaneTabReaches) {
    OpenAndWait(BuildMailbox(Layout::Unicode, Encoding::None, u"", "keys round.pst"), kStandard);
    ClickLabel(FindItem("Inbox"));
    WaitForEnd();
    CXHtmlTree* tree = frame->GetFolderTree();
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    ASSERT_TRUE(Within(wxWindow::FindFocus(), tree));
    Prompter().messages.clear();
    gui_test::Screenshot(frame, "keys_tree_focused");

    // Tab to the grid: Down walks its rows, the tree stays where it is.
    Press(WXK_TAB);
    ASSERT_TRUE(Within(wxWindow::FindFocus(), grid));
    Press(WXK_DOWN);
    WaitForEnd();
    EXPECT_EQ(grid->GetSelectedRowId(), grid->RowIdAt(1));
    EXPECT_EQ(tree->GetSelection(), FindItem("Inbox"));
    gui_test::Screenshot(frame, "keys_grid_focused");

    // Tab on to the first filter box: what is typed there filters the grid,
    // and Backspace takes it away again.
    wxTextCtrl* from = frame->GetView()->GetFilterBar()->GetFilterBox(3);
    Press(WXK_TAB);
    ASSERT_EQ(wxWindow::FindFocus(), from);
    wxUIActionSimulator sim;
    sim.Text("bert");
    WaitUntil([&] { return from->GetValue() == "bert" && grid->GetNumberRows() == 1; });
    EXPECT_EQ(from->GetValue(), "bert");
    ASSERT_EQ(grid->GetNumberRows(), 1);
    EXPECT_EQ(Cell(0, 4), "Lunch on Friday");
    gui_test::Screenshot(frame, "keys_filter_box_focused");
    for (int i = 0; i < 4; ++i) Press(WXK_BACK);
    EXPECT_EQ(grid->GetNumberRows(), 3);

    // Round to the tree again (the other two filter boxes, the output pane,
    // the tree): Down moves the tree's selection and lists, the grid's keys
    // are no longer pressed.
    for (int i = 0; i < 4; ++i) Press(WXK_TAB);
    ASSERT_TRUE(Within(wxWindow::FindFocus(), tree));
    Press(WXK_DOWN);
    WaitForEnd();
    EXPECT_EQ(tree->GetSelection(), FindItem("Projects"));
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), "Projects [2]");

    // F10, then Shift+Tab: the keyboard is back where it was, and Shift+Tab
    // again goes on to the tree.
    Press(WXK_TAB);
    ASSERT_TRUE(Within(wxWindow::FindFocus(), grid));
    Press(WXK_F10);
    ASSERT_TRUE(WaitUntil([&] { return frame->GetRibbonKeyCommand() != wxID_NONE; }));
    Press(WXK_TAB, wxMOD_SHIFT);
    EXPECT_EQ(frame->GetRibbonKeyCommand(), wxID_NONE);
    EXPECT_TRUE(Within(wxWindow::FindFocus(), grid));
    Press(WXK_TAB, wxMOD_SHIFT);
    EXPECT_TRUE(Within(wxWindow::FindFocus(), tree));
    EXPECT_TRUE(Prompter().messages.empty());
}

using gui_test::Distance;
using gui_test::Dominant;
using gui_test::Grab;
using gui_test::SamePixels;

TEST_F(KeyboardTest, TheTreeAndTheGridDrawTheirRowApartWhileTheyHaveTheKeyboard) {
    OpenAndWait(BuildMailbox(Layout::Unicode, Encoding::None, u"", "keys look.pst"), kStandard);
    ClickLabel(FindItem("Inbox"));
    WaitForEnd();
    CXHtmlTree* tree = frame->GetFolderTree();
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    grid->SelectRow(1);
    wxRect folder;
    ASSERT_TRUE(tree->GetBoundingRect(FindItem("Inbox"), folder, true));
    const wxRect first = grid->CellToRect(1, 0), last = grid->CellToRect(1, grid->GetNumberCols() - 1);
    const wxRect row(grid->CalcScrolledPosition(first.GetTopLeft()),
                     grid->CalcScrolledPosition(last.GetBottomRight()));

    tree->SetFocus();
    const wxImage treeWith = Grab(tree, folder), gridWithout = Grab(grid->GetGridWindow(), row);
    frame->FocusKeyPane(CMainFrame::KeyPane::ItemGrid);
    const wxImage treeWithout = Grab(tree, folder), gridWith = Grab(grid->GetGridWindow(), row);
    // The tree's selected row changes its colour; the grid's row, selected
    // either way, gets a frame.
    EXPECT_GT(Distance(Dominant(treeWith), Dominant(treeWithout)), 90)
        << Dominant(treeWith).GetAsString(wxC2S_HTML_SYNTAX) << " "
        << Dominant(treeWithout).GetAsString(wxC2S_HTML_SYNTAX);
    EXPECT_FALSE(SamePixels(gridWith, gridWithout));
    // And back: the looks follow the keyboard, not the order of events.
    tree->SetFocus();
    EXPECT_TRUE(SamePixels(Grab(tree, folder), treeWith));
    EXPECT_TRUE(SamePixels(Grab(grid->GetGridWindow(), row), gridWithout));
}

TEST_F(KeyboardTest, TheKeyboardLandsOnTheLogsLastLineWhichFollowsNewLines) {
    CKorvidListCtrl* log = frame->GetLogList();
    for (int i = 0; i < 60; ++i) log->AppendLog(wxString::Format("Line %d", i));  // more than a page
    frame->GetOutputWnd()->SelectTab(0);
    frame->GetFolderTree()->SetFocus();
    gui_test::Settle();
    auto selected = [&] { return log->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); };
    auto inView = [&](long line) {
        return line >= log->GetTopItem() && line < log->GetTopItem() + log->GetCountPerPage();
    };
    // The log's frame: grey without the keyboard, the selection colour with it.
    wxWindow* page = log->GetParent();
    const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    auto frameColour = [&] { return Dominant(Grab(page, wxRect(0, 0, page->GetClientSize().x, 2))); };
    EXPECT_GT(Distance(frameColour(), mark), 60) << frameColour().GetAsString(wxC2S_HTML_SYNTAX);

    // From the tree Shift+Tab goes to the log: its last line selected and
    // in view, the frame marked.
    Press(WXK_TAB, wxMOD_SHIFT);
    ASSERT_TRUE(Within(wxWindow::FindFocus(), log));
    EXPECT_TRUE(log->HasKeyboard());
    EXPECT_EQ(selected(), 59);
    EXPECT_TRUE(inView(59));
    EXPECT_LT(Distance(frameColour(), mark), 10) << frameColour().GetAsString(wxC2S_HTML_SYNTAX);
    gui_test::Screenshot(frame, "keys_log_last_line");

    // A new line: the keyboard and the view follow it; Down stays there.
    frame->Log(u"Line 60");
    WaitUntil([&] { return selected() == 60; });
    EXPECT_EQ(selected(), 60);
    EXPECT_TRUE(inView(60));
    Press(WXK_DOWN);
    EXPECT_EQ(selected(), 60);
    // Up leaves the last line, and the keyboard stays where it is, in view,
    // while lines arrive (more than a page of them); End goes back to the
    // last line, which follows again.
    Press(WXK_UP);
    frame->Log(u"Line 61");
    WaitUntil([&] { return log->GetItemText(log->GetItemCount() - 1) == "Line 61"; });
    Pump(100);  // and the selection stays
    EXPECT_EQ(selected(), 59);
    Press(WXK_UP);
    ASSERT_EQ(selected(), 58);
    const long top = log->GetTopItem();
    for (int i = 62; i < 130; ++i) {
        frame->Log(Utf8ToUtf16("Line " + std::to_string(i)));
        if (i % 17 == 0) Pump(20);
    }
    WaitUntil([&] { return log->GetItemText(log->GetItemCount() - 1) == "Line 129"; });
    Pump(100);  // and neither the selection nor the view moves
    EXPECT_EQ(selected(), 58);
    EXPECT_TRUE(inView(58));
    EXPECT_EQ(log->GetTopItem(), top);
    Press(WXK_END);
    frame->Log(u"Line 130");
    WaitUntil([&] { return selected() == 130; });
    EXPECT_EQ(selected(), 130);
    EXPECT_TRUE(inView(130));

    // A reader who scrolled up (the mouse's wheel moves the view, not the
    // selection) keeps his place; the keyboard's last line moves on.
    log->EnsureVisible(0);
    WaitUntil([&] { return log->GetTopItem() == 0; });
    ASSERT_EQ(log->GetTopItem(), 0);
    frame->Log(u"Line 131");
    WaitUntil([&] { return selected() == 131; });
    Pump(100);  // and the view stays
    EXPECT_EQ(log->GetTopItem(), 0);
    EXPECT_EQ(selected(), 131);

    // Tab leaves the log, and its frame turns grey again.
    Press(WXK_TAB);
    EXPECT_TRUE(Within(wxWindow::FindFocus(), frame->GetFolderTree()));
    EXPECT_FALSE(log->HasKeyboard());
    EXPECT_GT(Distance(frameColour(), mark), 60) << frameColour().GetAsString(wxC2S_HTML_SYNTAX);
}

// The save dialog, opened with Ctrl+S from the log, takes the keyboard
// while it is up; once it has closed and the save has run (which brings the
// log's tab forward, already in front) the log has the keyboard again, shows
// it, and the first Up moves its selection.
TEST_F(KeyboardTest, AfterTheSaveDialogTheLogShowsTheKeyboardAndTheFirstUpMovesItsLine) {
    OpenAndWait(BuildMailbox(Layout::Unicode, Encoding::None, u"", "keys save.pst"), kStandard);
    CKorvidListCtrl* log = frame->GetLogList();
    auto selected = [&] { return log->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); };
    frame->GetFolderTree()->SetCheck(FindItem("Inbox"));
    frame->GetFolderTree()->SetFocus();
    gui_test::Settle();
    Press(WXK_TAB, wxMOD_SHIFT);
    ASSERT_TRUE(WaitUntil([&] { return log->HasKeyboard(); }));
    ASSERT_EQ(frame->GetOutputTabs()->GetSelection(), 0);
    Prompter().messages.clear();

    const std::string out = test::TempDir();
    bool drove = false;
    DialogDriver driver([&](wxDialog* dialog) {
        auto* dlg = dynamic_cast<CKorvidSaveRecDataDlg*>(dialog);
        if (!dlg) {
            dialog->EndModal(wxID_CANCEL);
            return;
        }
        Prompter().choices.push_back(out);
        Click(dlg, CKorvidSaveRecDataDlg::IDC_BTN_BROWSE_FOLDER);
        Click(dlg, CKorvidSaveRecDataDlg::IDC_OK);
        drove = true;
    });
    Press('s', wxMOD_CONTROL);
    ASSERT_TRUE(WaitUntil([&] { return drove && !Gate().IsRunning(); }));
    ASSERT_FALSE(Prompter().messages.empty());
    EXPECT_EQ(Prompter().Texts().back().rfind(u"Saving process completed: ", 0), 0u);

    const long last = log->GetItemCount() - 1;
    EXPECT_TRUE(WaitUntil([&] { return log->HasKeyboard(); }));
    EXPECT_TRUE(Within(wxWindow::FindFocus(), log));
    EXPECT_EQ(selected(), last);
    gui_test::Screenshot(frame, "keys_log_after_save");
    Press(WXK_UP);
    EXPECT_TRUE(WaitUntil([&] { return selected() == last - 1; })) << selected();
    EXPECT_TRUE(log->HasKeyboard());
}

// A grid without rows that has the keyboard (a filter that matched nothing)
// draws a frame in the selection colour round its rows' area; the frame
// goes with the keyboard, and with the rows' return.
TEST_F(KeyboardTest, AnEmptyGridWithTheKeyboardIsFramed) {
    OpenAndWait(BuildMailbox(Layout::Unicode, Encoding::None, u"", "keys empty.pst"), kStandard);
    ClickLabel(FindItem("Inbox"));
    WaitForEnd();
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    wxTextCtrl* from = frame->GetView()->GetFilterBar()->GetFilterBox(3);
    ASSERT_EQ(grid->GetNumberRows(), 3);
    const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    // The bottom edge of the rows' window: below the rows while there are any.
    wxWindow* rows = grid->GetGridWindow();
    auto edge = [&] {
        const wxSize size = rows->GetClientSize();
        return Dominant(Grab(rows, wxRect(0, size.y - 2, size.x, 2)));
    };

    from->SetFocus();
    gui_test::Settle();
    wxUIActionSimulator sim;
    sim.Text("zzz");
    ASSERT_TRUE(WaitUntil([&] { return grid->GetNumberRows() == 0; }));
    EXPECT_GT(Distance(edge(), mark), 60) << edge().GetAsString(wxC2S_HTML_SYNTAX);

    // Shift+Tab from the filter box: the empty grid has the keyboard.
    Press(WXK_TAB, wxMOD_SHIFT);
    ASSERT_TRUE(Within(wxWindow::FindFocus(), grid));
    EXPECT_LT(Distance(edge(), mark), 10) << edge().GetAsString(wxC2S_HTML_SYNTAX);
    gui_test::Screenshot(frame, "keys_empty_grid");

    // Tab goes on to From, as ever; the frame goes.
    Press(WXK_TAB);
    ASSERT_EQ(wxWindow::FindFocus(), from);
    EXPECT_GT(Distance(edge(), mark), 60) << edge().GetAsString(wxC2S_HTML_SYNTAX);

    // With its rows back the grid with the keyboard frames its row instead.
    for (int i = 0; i < 3; ++i) Press(WXK_BACK);
    ASSERT_TRUE(WaitUntil([&] { return grid->GetNumberRows() == 3; }));
    frame->FocusKeyPane(CMainFrame::KeyPane::ItemGrid);
    ASSERT_TRUE(Within(wxWindow::FindFocus(), grid));
    EXPECT_GT(Distance(edge(), mark), 60) << edge().GetAsString(wxC2S_HTML_SYNTAX);
}

// At start-up the keyboard is on the empty folder tree, which has no row to
// show it on: the tree is framed in the selection colour round its client
// area, as an empty grid is; the frame goes with the keyboard, and with the
// folders of an opened file.
TEST_F(KeyboardTest, TheEmptyTreeAtStartUpHasTheKeyboardAndIsFramed) {
    CXHtmlTree* tree = frame->GetFolderTree();
    ASSERT_TRUE(tree->IsEmpty());
    EXPECT_TRUE(Within(wxWindow::FindFocus(), tree));
    const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    // The four edges of the client area, each two pixels wide: the colour
    // furthest from the selection colour, and the bottom edge's (below the
    // folders while there are any).
    auto strip = [&](int side) {
        const wxSize size = tree->GetClientSize();
        const wxRect rects[] = {wxRect(0, 0, size.x, 2), wxRect(0, size.y - 2, size.x, 2), wxRect(0, 0, 2, size.y),
                                wxRect(size.x - 2, 0, 2, size.y)};
        return Dominant(Grab(tree, rects[side]));
    };
    auto framed = [&] {
        int furthest = 0;
        for (int side = 0; side < 4; ++side) furthest = std::max(furthest, Distance(strip(side), mark));
        return furthest < 10;
    };
    auto bottom = [&] { return strip(1); };
    EXPECT_TRUE(WaitUntil(framed)) << bottom().GetAsString(wxC2S_HTML_SYNTAX);
    gui_test::Screenshot(frame, "keys_empty_tree_start");

    // Tab: the empty grid has the keyboard, the tree's frame goes; Shift+Tab
    // brings both back.
    Press(WXK_TAB);
    ASSERT_TRUE(Within(wxWindow::FindFocus(), frame->GetItemGrid()));
    EXPECT_GT(Distance(bottom(), mark), 60) << bottom().GetAsString(wxC2S_HTML_SYNTAX);
    Press(WXK_TAB, wxMOD_SHIFT);
    ASSERT_TRUE(Within(wxWindow::FindFocus(), tree));
    EXPECT_TRUE(WaitUntil(framed)) << bottom().GetAsString(wxC2S_HTML_SYNTAX);

    // With a file's folders in it the tree shows the keyboard on its
    // selected row instead.
    OpenAndWait(BuildMailbox(Layout::Unicode, Encoding::None, u"", "keys empty tree.pst"), kStandard);
    ASSERT_FALSE(tree->IsEmpty());
    ASSERT_TRUE(Within(wxWindow::FindFocus(), tree));
    EXPECT_GT(Distance(bottom(), mark), 60) << bottom().GetAsString(wxC2S_HTML_SYNTAX);
}

// Search Messages opens with the keyboard on its first control, the folder
// tree, and shows it there (the selected folder in the selection colour):
// the first Down moves the selection, and so does a typed letter, to the
// next folder whose name starts with it.
TEST_F(KeyboardTest, SearchMessagesOpensWithTheKeyboardShownOnItsFolderTree) {
    OpenAndWait(BuildMailbox(Layout::Unicode, Encoding::None, u"", "keys search.pst"), kStandard);
    CXHtmlTree* mainTree = frame->GetFolderTree();
    ASSERT_TRUE(Within(wxWindow::FindFocus(), mainTree));
    const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    bool drove = false;
    DialogDriver driver([&](wxDialog* dialog) {
        auto* dlg = dynamic_cast<CKorvidSearchMessageDlg*>(dialog);
        if (!dlg) {
            dialog->EndModal(wxID_CANCEL);
            return;
        }
        CXHtmlTree* tree = dlg->m_tree;
        wxWindow* first = nullptr;
        for (wxWindow* child : dlg->GetChildren()) {
            if (child->IsShown() && child->IsEnabled() && child->AcceptsFocusFromKeyboard()) {
                first = child;
                break;
            }
        }
        EXPECT_EQ(first, tree);
        // A window manager gives the new dialog the display's keyboard; with
        // none here, Raise does.
        dlg->Raise();
        EXPECT_TRUE(WaitUntil([&] { return dlg->IsActive() && !dlg->IsCopyingTree() && tree->GetSelection().IsOk(); }));
        gui_test::Settle();
        EXPECT_TRUE(Within(wxWindow::FindFocus(), tree));
        const wxTreeItemId root = tree->GetRootItem();
        // The part of the selected row's label in view: a long one (the
        // file's path) runs past the tree's right edge, where nothing is drawn.
        auto selectedRow = [&] {
            wxRect label;
            EXPECT_TRUE(tree->GetBoundingRect(tree->GetSelection(), label, true));
            return Dominant(Grab(tree, label.Intersect(wxRect(tree->GetClientSize()))));
        };
        EXPECT_EQ(tree->GetSelection(), root);
        EXPECT_LT(Distance(selectedRow(), mark), 10) << selectedRow().GetAsString(wxC2S_HTML_SYNTAX);
        gui_test::DialogScreenshot(dlg, "keys_search_messages_open");

        wxTreeItemIdValue cookie;
        const wxTreeItemId top = tree->GetFirstChild(root, cookie);
        Press(WXK_DOWN);
        EXPECT_EQ(tree->GetSelection(), top);
        wxUIActionSimulator sim;
        gui_test::Deliver([&] { sim.Char('s'); });
        EXPECT_EQ(tree->GetItemText(tree->GetSelection()), "Sent Items");
        EXPECT_TRUE(Within(wxWindow::FindFocus(), tree));
        EXPECT_LT(Distance(selectedRow(), mark), 10) << selectedRow().GetAsString(wxC2S_HTML_SYNTAX);
        dlg->Close();
        drove = true;
    });
    const wxTreeItemId mainSelection = mainTree->GetSelection();
    Press('f', wxMOD_CONTROL);
    ASSERT_TRUE(WaitUntil([&] { return drove; }));
    // The keys acted in the dialog only.
    EXPECT_EQ(mainTree->GetSelection(), mainSelection);
}

// The frame's Stop question, asked alike for a running scan and a save:
// Escape and a close by the window manager (what Alt+F4 and the title bar's
// button send) answer No and the work goes on; only its Yes (Enter, the
// button in front) stops it. The scan is the real one, held before it reads;
// the save stands for any other operation, held on its worker.
TEST_F(KeyboardTest, EscapeOrClosingTheStopQuestionLeavesTheWorkRunning) {
    const std::string path = BuildMailbox(Layout::Unicode, Encoding::None, u"", "keys stop.pst");
    std::atomic<bool> held{false}, release{false};
    struct Release {  // whatever happens, no worker stays held
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } guard{release};
    auto hold = [&] {
        held = true;
        while (!release && IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // Stop, with its question answered by `answer` while it is up; true
    // when the question was shown and has gone.
    auto stopAnsweredBy = [&](const std::function<bool(wxGenericMessageDialog*)>& answer) {
        bool answered = false;
        frame->CallAfter([&] {
            wxGenericMessageDialog* question = nullptr;
            if (WaitUntil([&] { return (question = gui_test::ShownQuestion()) != nullptr; }))
                answered = answer(question);
        });
        wxCommandEvent stop(wxEVT_MENU, ID_STOP);
        frame->ProcessWindowEvent(stop);  // returns when the question has gone
        WaitUntil([&] { return answered; });
        return answered;
    };
    struct Work {
        const char* name;
        std::function<void()> start;
        const char16_t* endLine;  // a log line once stopped (null: not checked)
    };
    const Work works[] = {
        {"scan",
         [&] {
             frame->m_beforeRecoveryWorker = hold;
             Open(path, kDeep);
             frame->m_beforeRecoveryWorker = nullptr;
         },
         kScanStoppedText},
        {"save", [&] { ASSERT_TRUE(frame->StartOperation(hold)); }, nullptr},
    };
    for (const Work& work : works) {
        SCOPED_TRACE(work.name);
        held = false;
        work.start();
        ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
        gui_test::WithdrawablePrompter prompts;
        for (gui_test::PutAway how : {gui_test::PutAway::Escape, gui_test::PutAway::Close}) {
            SCOPED_TRACE(gui_test::Name(how));
            EXPECT_TRUE(stopAnsweredBy([&](wxGenericMessageDialog* question) {
                if (how == gui_test::PutAway::Escape)
                    gui_test::DialogScreenshot(question, std::string("stop_question_") + work.name);
                return gui_test::PutAwayQuestion(question, how);
            }));
            EXPECT_FALSE(gui_test::ShownQuestion());
            EXPECT_TRUE(IsBusy());
            EXPECT_FALSE(Gate().IsStopping());
            EXPECT_TRUE(frame->IsStopEnabled());
        }
        EXPECT_EQ(prompts.Texts(), std::vector<std::u16string>(2, kStopQuestion));
        EXPECT_TRUE(stopAnsweredBy([&](wxGenericMessageDialog* question) {
            if (!gui_test::GiveKeyboard(question)) return false;
            wxUIActionSimulator sim;
            sim.Char(WXK_RETURN);
            const bool gone = WaitUntil([&] { return !question->IsShown(); });
            if (!gone && question->IsModal()) question->EndModal(wxID_CANCEL);
            return gone;
        }));
        EXPECT_FALSE(IsBusy());
        WaitForEnd();
        if (work.endLine) {
            EXPECT_TRUE(Logged(work.endLine));
        }
    }
}

// Up and Down in a filter box over the grid keep the keyboard where it is
// shown: Up leaves it in the box, where the next key types; Down takes it to
// the grid's first row (not the one selected), selected, previewed and
// framed, from where the next Down goes on to the second. With no row
// listed Down leaves it in the box too. Each box is reached by Tab.
TEST_F(KeyboardTest, UpAndDownInAFilterBoxKeepTheKeyboardInView) {
    OpenAndWait(BuildMailbox(Layout::Unicode, Encoding::None, u"", "keys filter arrows.pst"), kStandard);
    ClickLabel(FindItem("Inbox"));
    WaitForEnd();
    CXHtmlTree* tree = frame->GetFolderTree();
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    CKorvidFilterBar* bar = frame->GetView()->GetFilterBar();
    ASSERT_EQ(grid->GetNumberRows(), 3);
    const wxRect first = grid->CellToRect(0, 0), last = grid->CellToRect(0, grid->GetNumberCols() - 1);
    const wxRect firstRow(grid->CalcScrolledPosition(first.GetTopLeft()),
                          grid->CalcScrolledPosition(last.GetBottomRight()));
    auto firstRowLooks = [&] { return Grab(grid->GetGridWindow(), firstRow); };
    // The first row selected without the keyboard: no frame.
    grid->SelectRow(0);
    tree->SetFocus();
    gui_test::Settle();
    const wxImage unframed = firstRowLooks();
    grid->SelectRow(2);
    Prompter().messages.clear();

    constexpr int kFrom = 3, kSubject = 4, kDate = 5;
    for (int column : {kFrom, kSubject, kDate}) {
        SCOPED_TRACE(column);
        wxTextCtrl* box = bar->GetFilterBox(column);
        tree->SetFocus();
        gui_test::Settle();
        for (int tab = 0; tab < 2 + column - kFrom; ++tab) Press(WXK_TAB);
        ASSERT_EQ(wxWindow::FindFocus(), box);

        Press(WXK_UP);
        ASSERT_EQ(wxWindow::FindFocus(), box);
        wxUIActionSimulator sim;
        gui_test::Deliver([&] { sim.Char('z'); });
        EXPECT_EQ(box->GetValue(), "z");
        ASSERT_TRUE(WaitUntil([&] { return grid->GetNumberRows() == 0; }));
        Press(WXK_DOWN);
        ASSERT_EQ(wxWindow::FindFocus(), box);
        Press(WXK_BACK);
        EXPECT_EQ(box->GetValue(), "");
        ASSERT_EQ(grid->GetNumberRows(), 3);

        Press(WXK_DOWN);
        WaitForEnd();
        EXPECT_TRUE(Within(wxWindow::FindFocus(), grid));
        EXPECT_EQ(grid->GetSelectedRowId(), grid->RowIdAt(0));
        EXPECT_EQ(frame->GetPreviewRowId(), grid->RowIdAt(0));
        EXPECT_FALSE(gui_test::SamePixels(firstRowLooks(), unframed));
        EXPECT_EQ(grid->GetFramedRow(), 0);
        if (column == kFrom) gui_test::Screenshot(frame, "keys_filter_box_down");
        Press(WXK_DOWN);
        WaitForEnd();
        EXPECT_EQ(grid->GetSelectedRowId(), grid->RowIdAt(1));
        EXPECT_TRUE(Within(wxWindow::FindFocus(), grid));
    }
    EXPECT_TRUE(Prompter().messages.empty());
}

// Five folders of 2,000 mails each under the top of the file.
std::string BuildLargeFolders() {
    PstBuilder b(Layout::Unicode, Encoding::None);
    for (int f = 1; f <= 5; ++f) {
        const Nid folder = b.AddFolder(PstBuilder::kIpmSubtree, u"Folder " + Utf8ToUtf16(std::to_string(f)));
        b.AddGeneratedMessages(folder, 2000, [f](std::size_t i) {
            return Mail(u"Mail " + Utf8ToUtf16(std::to_string(f) + "." + std::to_string(i)), u"Sender");
        });
    }
    const std::string path = test::TempDir() + "/keys large.pst";
    b.BuildToFile(path);
    return path;
}

TEST_F(KeyboardTest, QuickDownsOverLargeFoldersListTheLastFolderWithoutABox) {
    OpenAndWait(BuildLargeFolders(), kStandard);
    CXHtmlTree* tree = frame->GetFolderTree();
    ClickLabel(FindItem("Folder 1"));
    WaitForEnd();
    ASSERT_EQ(frame->GetCaptionBar()->GetLabel(), "Folder 1 [2000]");
    Prompter().messages.clear();

    // Four Downs, one after another with no wait between them.
    wxUIActionSimulator sim;
    for (int i = 0; i < 4; ++i) sim.Char(WXK_DOWN);
    const wxTreeItemId last = FindItem("Folder 5");
    EXPECT_TRUE(WaitUntil([&] {
        return frame->m_hSelectedFolder == last && !Gate().IsRunning() &&
               frame->GetItemGrid()->GetNumberRows() == 2000;
    }));
    WaitForEnd();
    EXPECT_TRUE(Prompter().messages.empty());
    EXPECT_EQ(tree->GetSelection(), last);
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), "Folder 5 [2000]");
    EXPECT_EQ(Column(4).front(), "Mail 5.0");
    EXPECT_TRUE(Within(wxWindow::FindFocus(), tree));
}

TEST_F(KeyboardTest, TreeKeysEndARunningListingOrWaitForAPreviewAndAClickStillGetsTheBox) {
    OpenAndWait(BuildMailbox(Layout::Unicode, Encoding::None, u"", "keys listing.pst"), kStandard);
    CXHtmlTree* tree = frame->GetFolderTree();
    ClickLabel(FindItem("Inbox"));
    WaitForEnd();
    Prompter().messages.clear();

    // Down to Projects: its listing is held on its worker.
    std::atomic<bool> holdListing{true}, listingHeld{false}, holdPreview{true}, previewHeld{false};
    struct Release {  // whatever happens, no worker stays held
        CMainFrame* frame;
        std::atomic<bool>& listing;
        std::atomic<bool>& preview;
        ~Release() {
            frame->m_beforeListingWorker = nullptr;
            frame->m_beforePreviewWorker = nullptr;
            listing = false;
            preview = false;
        }
    } release{frame, holdListing, holdPreview};
    frame->m_beforeListingWorker = [&] {
        listingHeld = true;
        while (holdListing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    Press(WXK_DOWN);
    ASSERT_TRUE(WaitUntil([&] { return listingHeld.load(); }));
    ASSERT_TRUE(frame->IsListingRunning());
    frame->m_beforeListingWorker = nullptr;
    const size_t listed = Listings();

    // Two more Downs while it runs: no box, the listing is asked to stop as
    // Stop would, and nothing else is listed yet.
    Press(WXK_DOWN);
    Press(WXK_DOWN);
    EXPECT_TRUE(Prompter().messages.empty());
    EXPECT_FALSE(IsBusy());
    EXPECT_TRUE(Gate().IsRunning());
    const wxTreeItemId contacts = FindItem("Contacts");
    EXPECT_EQ(tree->GetSelection(), contacts);

    // A click on another folder meanwhile is refused with the box; the
    // selection goes back to the folder the keys wait to list.
    ClickLabel(FindItem("Inbox"));
    WaitUntil([&] { return !Prompter().messages.empty(); });
    EXPECT_EQ(Prompter().Texts(), std::vector<std::u16string>{kBusyRefusalText});
    EXPECT_EQ(tree->GetSelection(), contacts);
    Prompter().messages.clear();

    // Once the held listing has ended, the folder the keys ended on is
    // listed, and its first row's preview is held in turn.
    frame->m_beforePreviewWorker = [&] {
        previewHeld = true;
        while (holdPreview) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    holdListing = false;
    ASSERT_TRUE(WaitUntil([&] { return previewHeld.load(); }));
    frame->m_beforePreviewWorker = nullptr;
    EXPECT_EQ(frame->m_hSelectedFolder, contacts);
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), "Contacts [1]");
    EXPECT_EQ(Listings(), listed + 1);

    // Up while that preview is made: no box; the preview ends as it would,
    // then Sent Items is listed.
    Press(WXK_UP);
    EXPECT_TRUE(Prompter().messages.empty());
    EXPECT_TRUE(IsBusy());
    const wxTreeItemId sent = FindItem("Sent Items");
    EXPECT_EQ(tree->GetSelection(), sent);
    holdPreview = false;
    ASSERT_TRUE(WaitUntil([&] { return frame->m_hSelectedFolder == sent && !Gate().IsRunning(); }));
    WaitForEnd();
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), "Sent Items [1]");
    EXPECT_EQ(Listings(), listed + 2);
    EXPECT_TRUE(Prompter().messages.empty());
    EXPECT_TRUE(Within(wxWindow::FindFocus(), tree));
}

}  // namespace
}  // namespace qt

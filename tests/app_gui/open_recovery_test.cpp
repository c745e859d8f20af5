// The program's main road on the real frame: Open, the settings dialog filled
// through its controls while it runs modally, the scan on its worker, the
// folder tree, a click on a folder label and its items in the grid; Enter and
// Escape in the dialogs; Close and Stop while a scan runs.
#include <wx/app.h>
#include <wx/uiaction.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/core/recovery_driver.h"
#include "app/ui/file_setting_dlg.h"
#include "app/ui/search_pst_file_dlg.h"
#include "app/ui/text_convert.h"
#include "dialog_screenshot.h"
#include "fixtures/pst_builder.h"
#include "open_fixture.h"
#include "shell_fixture.h"

namespace qt {
namespace {

using namespace qt::open_test;
using namespace qt::fixtures;
using Dlg = CKorvidFileSettingDlg;
using gui_test::Pump;
using gui_test::WaitUntil;


// Builds the fixture mailbox with non-ASCII text in one subject and one sender, opens it in
// Standard mode with the filled settings dialog captured, then checks the log, the tree, the
// listings of three folders and the refusal of a click while an operation is held.
TEST_F(OpenRecoveryTest, UnicodeFileStandardModeTreeAndAFolderListing) {
    const std::string path = BuildMailbox(Layout::Unicode, Encoding::Permute, u"Grüße Привет", "Unicode mail.pst");
    OpenAndWait(path, kStandard, "open_settings_dialog_filled");

    // The log of a Standard scan, in order.
    const std::vector<wxString> log = Log();
    // Only guards log[0], log[1] and the begin() + 2 slice; the exact length comes from the
    // comparison below, which expects nine lines after the first two.
    ASSERT_GE(log.size(), 9u);
    EXPECT_EQ(log[0], wxString::FromUTF8(path) + " File is selected for recovery....");
    // Only this fixed start of the second line is compared; whatever follows it is not checked.
    EXPECT_TRUE(log[1].StartsWith("Quenda PST file Recovery process starts.  ")) << log[1];
    const std::vector<wxString> steps(log.begin() + 2, log.end());
    EXPECT_EQ(steps, (std::vector<wxString>{"PST file recovery starts in Standard mode.",
                                            "Checking PST file integrity....", "Reading PST file header....",
                                            "Creating folder structure for PST file....", "Parsing file....",
                                            "Loading file attributes....",
                                            "Generating folder structure for corrupt PST file.....",
                                            "Displaying folder structure in tree control....",
                                            ToWx(kScanCompletedText)}));
    // The completion text is expected to be the only prompt the whole Open raised.
    EXPECT_EQ(Prompter().Texts(), std::vector<std::u16string>{kScanCompletedText});
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), ToWx(kClickFolderCaption));
    EXPECT_FALSE(frame->GetProgressBar()->IsShown());
    EXPECT_TRUE(frame->IsOpenEnabled());
    EXPECT_FALSE(frame->IsStopEnabled());
    ASSERT_TRUE(frame->m_scan);
    // The frame's reader is the one owned by the scan, so it lives only as long as m_scan holds
    // it.
    EXPECT_EQ(frame->m_pPstReader, frame->m_scan->m_pReader.get());
    ASSERT_NE(frame->m_pPstReader, nullptr);
    EXPECT_EQ(frame->m_strRecoveryPstPath, path);

    // The tree: the file expanded at the top, the folders with their images,
    // bold where they hold messages, each with its node.
    CXHtmlTree* tree = frame->GetFolderTree();
    const wxTreeItemId root = tree->GetRootItem();
    ASSERT_TRUE(root.IsOk());
    EXPECT_EQ(tree->GetItemText(root), wxString::FromUTF8(path));
    EXPECT_EQ(tree->GetItemImage(root), CXHtmlTree::kImageStore);
    EXPECT_TRUE(tree->IsExpanded(root));
    EXPECT_GE(tree->GetItemNode(root), 0);
    struct Expect {
        const char* text;
        int image;
        bool bold;
    };
    // Projects gets the plain folder image while the other four get images of their own; Deleted
    // Items is the only one not bold because the fixture gives it no messages.
    for (const Expect& e : {Expect{"Inbox", CXHtmlTree::kImageInbox, true},
                            Expect{"Projects", CXHtmlTree::kImageFolder, true},
                            Expect{"Sent Items", CXHtmlTree::kImageSentItems, true},
                            Expect{"Contacts", CXHtmlTree::kImageContacts, true},
                            Expect{"Deleted Items", CXHtmlTree::kImageDeletedItems, false}}) {
        const wxTreeItemId item = FindItem(e.text);
        ASSERT_TRUE(item.IsOk()) << e.text;
        EXPECT_EQ(tree->GetItemImage(item), e.image) << e.text;
        EXPECT_EQ(tree->GetItemImage(item, wxTreeItemIcon_Selected), e.image) << e.text;
        EXPECT_EQ(tree->GetItemBold(item), e.bold) << e.text;
        // Folders need a node above zero, whereas the file's root item was allowed zero.
        EXPECT_GT(tree->GetItemNode(item), 0) << e.text;
        EXPECT_GE(frame->GetFolderModelItem(item), 0) << e.text;
    }
    // Projects sits under Inbox only, not also at the top level.
    EXPECT_EQ(Children(FindItem("Inbox")), std::vector<wxString>{"Projects"});
    gui_test::Screenshot(frame, "open_unicode_tree");

    // A click on the label of Inbox lists its three mails.
    Prompter().messages.clear();
    const wxTreeItemId inbox = FindItem("Inbox");
    ClickLabel(inbox);
    WaitForEnd();
    // The rows are awaited apart from the end of the operation, polling until exactly Inbox's
    // three mails are in the grid.
    ASSERT_TRUE(WaitUntil([&] { return frame->GetItemGrid()->GetNumberRows() == 3; }));
    EXPECT_EQ(frame->m_hSelectedFolder, inbox);
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), "Inbox [3]");
    // The second-to-last line is the scanning line; the preview hint follows it as the last.
    EXPECT_EQ(Log().end()[-2], "Please wait while Inbox folder is scanning....");
    EXPECT_EQ(Log().back(), "Click on emails items to see preview.");
    // Column sorts its values, so these comparisons do not depend on the grid's row order; column
    // 4 holds subjects and column 3 senders.
    EXPECT_EQ(Column(4), (std::vector<wxString>{"Lunch on Friday", wxString::FromUTF8("Quarterly report Grüße Привет"),
                                                "Server down"}));
    EXPECT_EQ(Column(3), (std::vector<wxString>{wxString::FromUTF8("Anna Grüße Привет"), "Bert", "Ops"}));
    EXPECT_EQ(Cell(0, 0), "1");
    EXPECT_EQ(frame->GetPreviewRowId(), 0);  // the first row's preview was asked for
    EXPECT_FALSE(frame->GetProgressBar()->IsShown());
    EXPECT_TRUE(Prompter().messages.empty());
    gui_test::Screenshot(frame, "open_unicode_inbox_listed");

    // Contacts lists its contact; the empty Deleted Items ends at once with
    // its name as the caption and an empty grid.
    ClickLabel(FindItem("Contacts"));
    WaitForEnd();
    ASSERT_TRUE(WaitUntil([&] { return frame->GetItemGrid()->GetNumberRows() == 1; }));
    EXPECT_EQ(Cell(0, 1), "Contact");
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), "Contacts [1]");
    ClickLabel(FindItem("Deleted Items"));
    WaitForEnd();
    EXPECT_EQ(frame->GetItemGrid()->GetNumberRows(), 0);
    // An empty folder's caption has no bracketed count, and its log ends with the scanning line,
    // without the preview hint.
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), "Deleted Items");
    EXPECT_EQ(Log().back(), "Please wait while Deleted Items folder is scanning....");

    // While an operation runs a click is refused and the selection goes back
    // to the folder listed before.
    ASSERT_TRUE(Gate().TryBegin());
    ClickLabel(FindItem("Sent Items"));
    // The wait's result is not asserted; the next expectation reports a missing prompt.
    WaitUntil([&] { return !Prompter().messages.empty(); });
    EXPECT_EQ(Prompter().Texts(), std::vector<std::u16string>{kBusyRefusalText});
    EXPECT_EQ(tree->GetSelection(), FindItem("Deleted Items"));
    Gate().End();
}

// The ANSI layout with cyclic encoding, opened in Advanced mode.
TEST_F(OpenRecoveryTest, AnsiFileAdvancedModeWithLostAndFound) {
    const std::string path = BuildMailbox(Layout::Ansi, Encoding::Cyclic, u"Café", "ansi.pst");
    OpenAndWait(path, kAdvanced);
    // The file type that detection set through the browse button is expected both in the app core
    // and in the scan's own settings.
    EXPECT_EQ(AppCore().m_nPstFileType, 1);  // detected
    EXPECT_EQ(frame->m_scan->m_settings.m_nPstFileType, 1);
    EXPECT_TRUE(Logged(u"PST file recovery starts in Advanced mode."));
    // A Deleted Items step that Standard mode's exact log does not contain.
    EXPECT_TRUE(Logged(u"Scanning Deleted Items in PST file....."));
    EXPECT_EQ(Log().back(), ToWx(kScanCompletedText));

    CXHtmlTree* tree = frame->GetFolderTree();
    const wxTreeItemId root = tree->GetRootItem();
    ASSERT_TRUE(root.IsOk());
    EXPECT_TRUE(tree->IsExpanded(root));
    // "Lost & Found" comes first under the file, checked like the file.
    const std::vector<wxString> top = Children(root);
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.front(), "Lost & Found");
    EXPECT_TRUE(tree->GetCheck(FindItem("Lost & Found")));
    // Unlike real folders, whose nodes are above zero, Lost & Found carries node 0.
    EXPECT_EQ(tree->GetItemNode(FindItem("Lost & Found")), 0);
    gui_test::Screenshot(frame, "open_ansi_advanced_tree");

    ClickLabel(FindItem("Inbox"));
    WaitForEnd();
    ASSERT_TRUE(WaitUntil([&] { return frame->GetItemGrid()->GetNumberRows() == 3; }));
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), "Inbox [3]");
    EXPECT_EQ(Column(4), (std::vector<wxString>{"Lunch on Friday", wxString::FromUTF8("Quarterly report Café"),
                                                "Server down"}));
    gui_test::Screenshot(frame, "open_ansi_inbox_listed");
}

TEST_F(OpenRecoveryTest, DeepModeListsEverythingUnderLostAndFound) {
    const std::string path = BuildMailbox(Layout::Unicode, Encoding::None, u"Ωmega", "deep.pst");
    OpenAndWait(path, kDeep);
    EXPECT_TRUE(Logged(u"PST file recovery starts in Deep mode."));
    EXPECT_EQ(Log().back(), ToWx(kDeepScanCompletedText));
    EXPECT_EQ(Prompter().Texts(), std::vector<std::u16string>{kDeepScanCompletedText});

    CKorvidGridCtrl* grid = frame->GetItemGrid();
    // The fixture holds seven messages (three in Inbox, two in Projects, one in Sent Items, one
    // contact), so at least seven rows are awaited.
    ASSERT_TRUE(WaitUntil([&] { return grid->GetNumberRows() >= 7; }));
    const int rows = grid->GetNumberRows();
    // One bracketed count serves both labels: with 7 rows the caption reads "Total email items
    // found: [7]" and the tree item "Lost & Found[7]", without a space.
    const wxString count = wxString::Format("[%d]", rows);
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), "Total email items found: " + count);
    CXHtmlTree* tree = frame->GetFolderTree();
    const wxTreeItemId root = tree->GetRootItem();
    ASSERT_TRUE(root.IsOk());
    // In Deep mode the root carries kNoNode, where Standard gave it a node of zero or more.
    EXPECT_EQ(tree->GetItemNode(root), CXHtmlTree::kNoNode);
    EXPECT_EQ(Children(root), std::vector<wxString>{"Lost & Found" + count});
    const wxTreeItemId lost = FindItem("Lost & Found" + count);
    EXPECT_TRUE(tree->GetItemBold(lost));
    EXPECT_EQ(tree->GetItemNode(lost), CXHtmlTree::kDeepHitsNode);
    EXPECT_TRUE(tree->IsVisible(lost));
    const std::vector<wxString> subjects = Column(4);
    // Only these four subjects are checked for presence; more rows may be listed.
    for (const char* s : {"Kick-off", "Milestones", "Server down", "Re: Lunch on Friday"})
        EXPECT_NE(std::find(subjects.begin(), subjects.end(), s), subjects.end()) << s;

    // A click only records the folder: the grid keeps every item.
    ClickLabel(lost);
    // Nothing starts, so there is no end to wait for and a fixed pump is used instead.
    Pump(200);
    EXPECT_FALSE(Gate().IsRunning());
    EXPECT_EQ(frame->m_hSelectedFolder, lost);
    EXPECT_EQ(grid->GetNumberRows(), rows);
    gui_test::Screenshot(frame, "open_deep_lost_and_found");
}

// Prefers a corpus file named testPST.pst with exported items, else any file with items; in both
// loops the last match wins because they do not break.
TEST_F(OpenRecoveryTest, CorpusFileIsScannedAndAFolderListed) {
    const std::vector<test::CorpusFile> files = test::CorpusFiles();
    const test::CorpusFile* pick = nullptr;
    for (const test::CorpusFile& f : files)
        if (f.name.find("testPST.pst") != std::string::npos && f.pffexportItems > 0) pick = &f;
    if (!pick)
        for (const test::CorpusFile& f : files)
            if (f.pffexportItems > 0) pick = &f;
    if (!pick) GTEST_SKIP() << "no corpus";

    OpenAndWait(pick->path, kStandard);
    EXPECT_EQ(Log().back(), ToWx(kScanCompletedText));
    // The first bold folder in the tree holds messages: list it.
    CXHtmlTree* tree = frame->GetFolderTree();
    wxTreeItemId bold;
    // GetNextShown walks the tree in display order; the loop stops at the first bold item other
    // than the root.
    for (wxTreeItemId i = tree->GetRootItem(); i.IsOk() && !bold.IsOk(); i = tree->GetNextShown(i))
        if (i != tree->GetRootItem() && tree->GetItemBold(i)) bold = i;
    ASSERT_TRUE(bold.IsOk()) << pick->name;
    const wxString name = tree->GetItemText(bold);
    ClickLabel(bold);
    WaitForEnd();
    ASSERT_TRUE(WaitUntil([&] { return frame->GetItemGrid()->GetNumberRows() > 0; }));
    const int rows = frame->GetItemGrid()->GetNumberRows();
    // The caption is the folder's label followed by the listed row count, e.g. "Inbox [12]" for
    // twelve rows.
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), wxString::Format("%s [%d]", name, rows));
    gui_test::Screenshot(frame, "open_corpus_listed");
}

TEST_F(OpenRecoveryTest, EnterAndEscapeKeepTheSettingsAndSearchDialogsOpen) {
    // Raises the dialog, puts the focus on the given control, then types Return, Escape and keypad
    // Enter, pumping after each, and expects the dialog to stay shown and modal.
    auto keysKeepOpen = [](wxDialog* dlg, wxWindow* focus) {
        dlg->Raise();
        focus->SetFocus();
        EXPECT_TRUE(WaitUntil([&] { return wxWindow::FindFocus() == focus; }));
        wxUIActionSimulator sim;
        for (int key : {WXK_RETURN, WXK_ESCAPE, WXK_NUMPAD_ENTER}) {
            sim.Char(key);
            Pump(150);
            EXPECT_TRUE(dlg->IsShown()) << key;
            EXPECT_TRUE(dlg->IsModal()) << key;
        }
    };
    bool drove = false, droveSearch = false;
    // Runs inside the modal loop that PressOpen starts, since PressOpen returns only after the
    // settings dialog has closed.
    wxTheApp->CallAfter([&] {
        Dlg* dlg = FindModal<Dlg>();
        if (!dlg) return;
        keysKeepOpen(dlg, dlg->FindWindow(Dlg::IDC_OK));
        // The search dialog, opened from it, keeps them too.
        wxTheApp->CallAfter([&] {
            auto* search = FindModal<CKorvidSearchPSTFileDlg>();
            if (!search) return;
            keysKeepOpen(search, search->m_btnOk);
            Click(search, CKorvidSearchPSTFileDlg::IDC_CANCEL);
            droveSearch = true;
        });
        Click(dlg, Dlg::IDC_BTN_SEARCH_PST);
        // After the search dialog has been cancelled, the settings dialog is still shown.
        EXPECT_TRUE(dlg->IsShown());
        Click(dlg, Dlg::IDC_CANCEL);
        drove = true;
    });
    PressOpen();
    ASSERT_TRUE(drove);
    EXPECT_TRUE(droveSearch);
    // Cancel starts nothing.
    EXPECT_FALSE(Gate().IsRunning());
    // With Cancel there are no log lines, no scan object and Open stays enabled.
    EXPECT_TRUE(frame->GetLogList()->Lines().empty());
    EXPECT_FALSE(frame->m_scan);
    EXPECT_TRUE(frame->IsOpenEnabled());
}

TEST_F(OpenRecoveryTest, CloseDuringAScanIsRefusedAndTheScanGoesOn) {
    const std::string path = BuildMailbox(Layout::Unicode, Encoding::Permute, u"", "held.pst");
    std::atomic<bool> held{false}, release{false};
    // The hook spins on atomics, so the scan stays in progress until the test sets release; held
    // tells the test the hook has been reached.
    frame->m_beforeRecoveryWorker = [&] {
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    Open(path, kStandard);
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    EXPECT_TRUE(Gate().IsRunning());
    EXPECT_FALSE(frame->IsOpenEnabled());
    EXPECT_TRUE(frame->IsStopEnabled());
    EXPECT_TRUE(frame->GetProgressBar()->IsShown());

    // Close is refused; a second Open is refused without a dialog.
    EXPECT_FALSE(frame->Close());
    Pump(50);
    ASSERT_TRUE(frameRef);
    // No handler drives a dialog here, so this Open is expected to return with only the busy
    // refusal added to the prompts.
    PressOpen();
    EXPECT_EQ(Prompter().Texts(), (std::vector<std::u16string>{kCloseRefusal, kBusyRefusalText}));
    EXPECT_TRUE(IsBusy());

    // Lets the held scan continue to its normal end.
    release = true;
    WaitForEnd();
    EXPECT_EQ(Log().back(), ToWx(kScanCompletedText));
    EXPECT_TRUE(FindItem("Inbox").IsOk());
    EXPECT_TRUE(frame->IsOpenEnabled());
    // Cleared so that later scans in this test are not held.
    frame->m_beforeRecoveryWorker = nullptr;

    // Open cancelled: the scan keeps its reader with the file open.
    wxTheApp->CallAfter([&] {
        if (Dlg* dlg = FindModal<Dlg>()) Click(dlg, Dlg::IDC_CANCEL);
    });
    PressOpen();
    ASSERT_NE(frame->m_pPstReader, nullptr);
    EXPECT_TRUE(frame->m_pPstReader->m_pstFile.IsOpen());
    ClickLabel(FindItem("Inbox"));
    WaitForEnd();
    EXPECT_TRUE(WaitUntil([&] { return frame->GetItemGrid()->GetNumberRows() == 3; }));
}

TEST_F(OpenRecoveryTest, StopEndsTheScanAndANewOpenWorks) {
    const std::string path = BuildMailbox(Layout::Unicode, Encoding::Permute, u"", "stopped.pst");
    std::atomic<bool> held{false};
    std::atomic<int> workerThreads{0};
    // Waits on IsBusy rather than a flag, so the hook returns once Stop has cleared the busy
    // state; the counter records how often the hook ran.
    frame->m_beforeRecoveryWorker = [&] {
        ++workerThreads;
        held = true;
        while (IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    Open(path, kStandard);
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));

    // Stop asks for confirmation; the queued Yes answers it.
    Prompter().answers = {PromptAnswer::Yes};
    wxCommandEvent stop(wxEVT_MENU, ID_STOP);
    frame->ProcessWindowEvent(stop);
    // Busy is already cleared when the Stop event returns, before the worker has been joined.
    EXPECT_FALSE(IsBusy());
    WaitForEnd();  // the worker was joined and the operation released
    EXPECT_TRUE(Logged(kScanStoppedText));
    EXPECT_FALSE(frame->GetProgressBar()->IsShown());
    EXPECT_EQ(frame->m_pPstReader, frame->m_scan->m_pReader.get());

    // A new Open of the same file (its detection reads the file the stopped
    // scan's reader holds) scans it to the end.
    frame->m_beforeRecoveryWorker = nullptr;
    Prompter().messages.clear();
    OpenAndWait(path, kAdvanced);
    // The hook was cleared before the second Open, so only the stopped scan's worker is counted.
    EXPECT_EQ(workerThreads.load(), 1);
    // The stopped line must be gone, so the new Open's log holds only its own scan.
    EXPECT_FALSE(Logged(kScanStoppedText));
    EXPECT_EQ(Prompter().Texts(), std::vector<std::u16string>{kScanCompletedText});
    EXPECT_TRUE(FindItem("Inbox").IsOk());
    EXPECT_EQ(frame->m_scan->Mode(), 2);
    ASSERT_NE(frame->m_pPstReader, nullptr);
}

}  // namespace
}  // namespace qt

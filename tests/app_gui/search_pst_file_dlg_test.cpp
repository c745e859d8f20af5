// The PST file search dialog on a real temporary tree: the folder picker,
// the walk on its worker with the controls it disables, rows kept across
// searches, the status texts, Stop, OK and Cancel, and the key filter.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>

#include "app/core/app_core.h"
#include "app/core/operation_gate.h"
#include "app/ui/search_pst_file_dlg.h"
#include "dialog_screenshot.h"
#include "gui_support.h"
#include "platform/text.h"
#include "recording_prompter.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;
using Dlg = CKorvidSearchPSTFileDlg;

// Sends the button's command event straight to the control's own handler, without a real mouse
// click, so it runs at once and synchronously. The assertion stops the calling helper, not the
// test, when the id is not a child of the dialog.
void Click(wxWindow* dialog, int id) {
    wxWindow* button = dialog->FindWindow(id);
    ASSERT_NE(button, nullptr) << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// The unnamed ofstream is destroyed at the end of the statement, so the one-byte file is closed
// and on disk before the next line looks at it.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// The tree mixes names that the expected rows keep (a.PST, .pst, sub/c.pst) with ones they leave
// out (b.pst.bak, a file called just pst). sub/loop is a link back to the root, and no expected
// row has a path through it.
std::string MakeTree() {
    std::string root = test::TempDir();
    Touch(root + "/a.PST");
    Touch(root + "/b.pst.bak");
    Touch(root + "/pst");
    Touch(root + "/.pst");
    fs::create_directory(root + "/sub");
    Touch(root + "/sub/c.pst");
    fs::create_directory_symlink("..", root + "/sub/loop");
    return root;
}

// The dialog is shown modelessly, so the test can drive it while the walk runs; the caller must
// Destroy it and pump afterwards.
Dlg* ShowDialog() {
    auto* dlg = new Dlg(nullptr);
    dlg->Show();
    EXPECT_TRUE(gui_test::WaitUntil([&] { return dlg->IsShownOnScreen(); }));
    return dlg;
}

TEST(SearchPstFileDlg, FindsThePstFilesOfATreeOnItsWorkerAndHandsOneToTheCaller) {
    test::RecordingPrompter prompter;
    const std::string root = MakeTree();
    Dlg* dlg = ShowDialog();
    EXPECT_TRUE(dlg->GetStatusText().StartsWith("Click Browse button to select path"));
    EXPECT_TRUE(dlg->m_btnSearch->IsShown());
    EXPECT_FALSE(dlg->m_btnStop->IsShown());
    EXPECT_FALSE(dlg->m_progress->IsShown());

    // The queued choice is what the folder chooser returns, so Browse fills the path box and the
    // status line with root.
    prompter.choices.push_back(root);
    Click(dlg, Dlg::IDC_BTN_BROWSE);
    EXPECT_EQ(prompter.chooserTitles, std::vector<std::u16string>{u"Select folder to search file(s)"});
    EXPECT_EQ(dlg->m_editPath->GetValue().utf8_string(), root);
    EXPECT_EQ(dlg->GetStatusText().utf8_string(), root);

    Click(dlg, Dlg::IDC_BTN_SEARCH);
    // Until the end reaches the dialog, nothing may end it or start another walk.
    EXPECT_TRUE(dlg->IsSearching());
    EXPECT_TRUE(Gate().IsRunning());
    for (int id : {Dlg::IDC_OK, Dlg::IDC_CANCEL, Dlg::IDC_BTN_SEARCH, Dlg::IDC_EDIT_PATH,
                   Dlg::IDC_BTN_BROWSE})
        EXPECT_FALSE(dlg->FindWindow(id)->IsEnabled()) << id;
    EXPECT_FALSE(dlg->m_btnSearch->IsShown());
    EXPECT_TRUE(dlg->m_btnStop->IsShown());
    EXPECT_TRUE(dlg->m_progress->IsShown());
    // Close is refused while the walk runs, and silently: the prompter is still empty when the
    // walk ends.
    dlg->Close();
    EXPECT_TRUE(dlg->IsShown());

    ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsSearching(); }));
    // The rows sort by bytes: '.' (0x2E) comes before 'a' (0x61), which comes before 's', giving
    // /.pst, /a.PST, /sub/c.pst.
    const std::vector<std::string> expected = {root + "/.pst", root + "/a.PST", root + "/sub/c.pst"};
    EXPECT_EQ(dlg->GetRows(), expected);
    EXPECT_EQ(dlg->GetStatusText(), "Number of files found: 3");
    EXPECT_FALSE(Gate().IsRunning());
    EXPECT_TRUE(dlg->m_btnOk->IsEnabled());
    EXPECT_TRUE(dlg->m_btnSearch->IsShown());
    EXPECT_FALSE(dlg->m_btnStop->IsShown());
    EXPECT_FALSE(dlg->m_progress->IsShown());
    EXPECT_TRUE(prompter.messages.empty());

    // The same folder again: no row twice, the count includes the old rows.
    Click(dlg, Dlg::IDC_BTN_SEARCH);
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsSearching(); }));
    EXPECT_EQ(dlg->GetRows(), expected);
    EXPECT_EQ(dlg->GetStatusText(), "Number of files found: 3");
    gui_test::DialogScreenshot(dlg, "search_pst_file_dlg");

    // OK with no row selected only prompts and leaves the dialog open. Row 1 in the order above is
    // a.PST, which OK stores in AppCore.
    Click(dlg, Dlg::IDC_OK);
    EXPECT_EQ(prompter.Texts(), std::vector<std::u16string>{u"Please select PST file to continue the process."});
    EXPECT_TRUE(dlg->IsShown());
    dlg->m_listFiles->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Click(dlg, Dlg::IDC_OK);
    EXPECT_FALSE(dlg->IsShown());
    EXPECT_EQ(dlg->GetReturnCode(), wxID_OK);
    EXPECT_EQ(AppCore().m_strPstFilePath, Utf8ToUtf16(root + "/a.PST"));

    dlg->Destroy();
    gui_test::Pump();
    // AppCore is shared by every test, so the chosen path is cleared here.
    AppCore().m_strPstFilePath.clear();
}

// Names are bytes: names that differ only in case are different files, and a
// name that is not UTF-8 (a Latin-1 byte, here in the folder chosen too) is
// shown with a replacement character and handed over as the file's own path.
TEST(SearchPstFileDlg, ListsEveryFileByItsOwnNameAndHandsOverTheFileNotTheText) {
    test::RecordingPrompter prompter;
    const std::string parent = test::TempDir();
    const std::string root = parent + "/d\xE9p\xF4t";
    fs::create_directory(root);
    for (const char* name : {"Mail.pst", "mail.pst", "UPPER.PST", "caf\xE9.pst"}) Touch(root + "/" + name);
    Dlg* dlg = ShowDialog();

    prompter.choices.push_back(root);
    Click(dlg, Dlg::IDC_BTN_BROWSE);
    // Each non-UTF-8 byte of the folder name is shown as U+FFFD in the path box.
    const wxString shownRoot = wxString::FromUTF8(parent + "/d\uFFFDp\uFFFDt");
    EXPECT_EQ(dlg->m_editPath->GetValue(), shownRoot);
    Click(dlg, Dlg::IDC_BTN_SEARCH);
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsSearching(); }));
    // Byte order again: 'M' (0x4D), then 'U' (0x55), then 'c' (0x63), then 'm' (0x6D). Mail.pst
    // and mail.pst stay two rows.
    EXPECT_EQ(dlg->GetRows(), (std::vector<std::string>{root + "/Mail.pst", root + "/UPPER.PST",
                                                         root + "/caf\xE9.pst", root + "/mail.pst"}));
    EXPECT_EQ(dlg->GetStatusText(), "Number of files found: 4");
    EXPECT_EQ(dlg->m_listFiles->GetItemText(2), shownRoot + wxString::FromUTF8("/caf\uFFFD.pst"));
    EXPECT_EQ(dlg->m_listFiles->GetItemText(3), shownRoot + "/mail.pst");
    gui_test::DialogScreenshot(dlg, "search_pst_file_dlg_latin1");

    dlg->m_listFiles->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Click(dlg, Dlg::IDC_OK);
    EXPECT_EQ(dlg->GetReturnCode(), wxID_OK);
    // Row 2 is displayed with a replacement character, yet the stored path converts back to the
    // file's original Latin-1 bytes.
    EXPECT_EQ(Utf16ToPath(AppCore().m_strPstFilePath), root + "/caf\xE9.pst");
    EXPECT_TRUE(prompter.messages.empty());
    dlg->Destroy();
    gui_test::Pump();
    AppCore().m_strPstFilePath.clear();
}

TEST(SearchPstFileDlg, RefusesPathsThatAreNoFolderAndReportsAnEmptyResult) {
    test::RecordingPrompter prompter;
    const std::string root = test::TempDir();
    Touch(root + "/file.pst");
    fs::create_directory(root + "/empty");
    Dlg* dlg = ShowDialog();

    // Three prompts are expected, one for each of: OK before any search, the cancelled Browse (no
    // choice is queued), and Search on a path that is a file. None of them starts a walk.
    Click(dlg, Dlg::IDC_OK);
    Click(dlg, Dlg::IDC_BTN_BROWSE);  // the picker is cancelled
    EXPECT_EQ(dlg->m_editPath->GetValue(), "");
    dlg->m_editPath->SetValue(wxString::FromUTF8(root + "/file.pst"));
    Click(dlg, Dlg::IDC_BTN_SEARCH);
    EXPECT_FALSE(dlg->IsSearching());
    EXPECT_FALSE(dlg->m_progress->IsShown());
    EXPECT_EQ(prompter.Texts(), (std::vector<std::u16string>{
                                    u"Please search PST file to continue the recovery process.",
                                    u"Please select valid folder path.",
                                    u"Please select folder path to search the files."}));

    // An existing but empty folder does start a walk, and it ends with the no-file text instead of
    // a count.
    dlg->m_editPath->SetValue(wxString::FromUTF8(root + "/empty"));
    Click(dlg, Dlg::IDC_BTN_SEARCH);
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsSearching(); }));
    EXPECT_EQ(dlg->GetStatusText(),
              "No PST file found. Please select another path to search PST files.");

    // Cancel clears a path that was set before, so the caller sees no file chosen.
    AppCore().m_strPstFilePath = u"/somewhere.pst";
    Click(dlg, Dlg::IDC_CANCEL);
    EXPECT_FALSE(dlg->IsShown());
    EXPECT_EQ(dlg->GetReturnCode(), wxID_CANCEL);
    EXPECT_EQ(AppCore().m_strPstFilePath, u"");
    dlg->Destroy();
    gui_test::Pump();
}

TEST(SearchPstFileDlg, StopEndsTheWalkKeepingTheRowsFound) {
    test::RecordingPrompter prompter;
    const std::string root = test::TempDir();
    // There are enough folders that Stop is handled before the walk can finish, which lets the row
    // count below be checked as partial.
    const int folders = 2000;
    for (int i = 0; i < folders; ++i) {
        std::string dir = root + "/f" + std::to_string(10000 + i);
        fs::create_directory(dir);
        Touch(dir + "/x.pst");
    }
    Dlg* dlg = ShowDialog();
    dlg->m_editPath->SetValue(wxString::FromUTF8(root));
    Click(dlg, Dlg::IDC_BTN_SEARCH);
    // The prompter has no queued answer here; the comment records it as Yes, and the walk then
    // ends early.
    Click(dlg, Dlg::IDC_BTN_STOP);  // answered Yes
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsSearching(); }));

    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, u"Are you sure to stop the running process?");
    EXPECT_EQ(prompter.messages[0].icon, PromptIcon::Information);
    EXPECT_EQ(prompter.messages[0].buttons, PromptButtons::YesNo);
    const std::size_t rows = dlg->GetRows().size();
    EXPECT_LT(rows, static_cast<std::size_t>(folders));
    // A stop before any hit gives the no-file text. Otherwise the status is the count of rows
    // kept.
    EXPECT_EQ(dlg->GetStatusText(),
              rows ? wxString::Format("Number of files found: %d", int(rows))
                   : wxString("No PST file found. Please select another path to search PST files."));
    EXPECT_FALSE(Gate().IsRunning());
    EXPECT_TRUE(dlg->m_btnCancel->IsEnabled());

    // A dialog that goes while its walk runs stops and joins it first.
    Click(dlg, Dlg::IDC_BTN_SEARCH);
    EXPECT_TRUE(dlg->IsSearching());
    // Gate is not running right after delete, so the destructor ended the walk before it returned.
    delete dlg;
    EXPECT_FALSE(Gate().IsRunning());
    gui_test::Pump();
}

TEST(SearchPstFileDlg, EnterAndEscapeDoNotEndIt) {
    test::RecordingPrompter prompter;
    Dlg* dlg = ShowDialog();
    dlg->Raise();
    dlg->m_btnCancel->SetFocus();
    ASSERT_TRUE(gui_test::WaitUntil([&] { return wxWindow::FindFocus() == dlg->m_btnCancel; }));
    wxUIActionSimulator sim;
    // Cancel has the keyboard, yet none of these keys closes the dialog.
    for (int key : {WXK_RETURN, WXK_ESCAPE, WXK_NUMPAD_ENTER}) {
        sim.Char(key);
        gui_test::Pump(200);
        EXPECT_TRUE(dlg->IsShown()) << key;
    }
    // The keys do reach the dialog: a space presses the focused button.
    dlg->m_btnOk->SetFocus();
    ASSERT_TRUE(gui_test::WaitUntil([&] { return wxWindow::FindFocus() == dlg->m_btnOk; }));
    // Return on a focused OK is swallowed, since no prompt appears. Space presses OK, and OK with
    // no selection prompts, which shows that the keys do arrive.
    sim.Char(WXK_RETURN);
    gui_test::Pump(200);
    EXPECT_TRUE(prompter.messages.empty());
    sim.Char(' ');
    EXPECT_TRUE(gui_test::WaitUntil([&] { return !prompter.messages.empty(); }));
    dlg->Destroy();
    gui_test::Pump();
}

}  // namespace
}  // namespace qt

// Save and Search through the real frame after a recovery: the checks, the
// dialogs driven while they run modally, files on disk, rows found.
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>

#include "app/ui/save_rec_data_dlg.h"
#include "app/ui/search_message_dlg.h"
#include "app/ui/korvid_grid.h"
#include "app/ui/panes.h"
#include "open_fixture.h"

namespace qt {
namespace {

using namespace qt::open_test;
using namespace qt::fixtures;
using gui_test::Pump;
using gui_test::WaitUntil;
namespace fs = std::filesystem;

// Press sends a menu command to the frame and processes it at once; a command that opens a modal
// dialog returns only after that dialog closes.
class SaveSearchCommandsTest : public OpenRecoveryTest {
protected:
    void Press(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        frame->ProcessWindowEvent(event);
    }
};

TEST_F(SaveSearchCommandsTest, SaveWritesTheCheckedFolderAndRefusesWhatHasNoWriter) {
    // Before any file is opened, Save only prompts.
    Press(ID_SAVE_RECOVERED_DATA);
    EXPECT_EQ(Prompter().Texts().back(), u"Please select PST file to recover data.");

    const std::string path = BuildMailbox(Layout::Unicode, Encoding::Permute, u"é", "save.pst");
    OpenAndWait(path, kStandard);
    CXHtmlTree* tree = frame->GetFolderTree();
    // A scan leaves every folder unchecked: nothing to save yet.
    for (wxTreeItemId item = tree->GetFirstCheckedItem(); item.IsOk(); item = tree->GetFirstCheckedItem())
        tree->SetCheck(item, false);
    Press(ID_SAVE_RECOVERED_DATA);
    // With nothing checked, Save refuses with this prompt.
    EXPECT_EQ(Prompter().Texts().back(), u"Please select folder(s) to save.");

    const wxTreeItemId inbox = FindItem("Inbox");
    ASSERT_TRUE(inbox.IsOk());
    tree->SetCheck(inbox, true);
    const fs::path out = test::TempDir();
    bool drove = false;
    // CallAfter runs the lambda from inside the modal loop that Press starts: it finds the dialog,
    // picks archive, answers the chooser and clicks OK. If no modal dialog is up, it returns and
    // drove stays false.
    wxTheApp->CallAfter([&] {
        auto* dlg = FindModal<CKorvidSaveRecDataDlg>();
        if (!dlg) return;
        dlg->OnBnClickedSaveArchive();
        Prompter().choices.push_back(out.string());
        Click(dlg, CKorvidSaveRecDataDlg::IDC_BTN_BROWSE_FOLDER);
        gui_test::DialogScreenshot(dlg, "save_dialog_from_frame");
        Click(dlg, CKorvidSaveRecDataDlg::IDC_OK);
        drove = true;
    });
    Press(ID_SAVE_RECOVERED_DATA);
    // drove shows the dialog was driven, and not closed some other way.
    ASSERT_TRUE(drove);
    WaitForEnd();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Every file written lies under the chosen folder, by a prefix test.
        EXPECT_EQ(entry.path().string().rfind(out.string(), 0), 0u);
    }
    EXPECT_EQ(files, 5u);  // Inbox's three mails and Projects' two

    // DBX has no writer: one box, nothing written.
    const fs::path none = test::TempDir();
    // The same steps with DBX: the folder is chosen, but nothing may be written to it.
    wxTheApp->CallAfter([&] {
        auto* dlg = FindModal<CKorvidSaveRecDataDlg>();
        if (!dlg) return;
        dlg->OnBnClickedSaveDbx();
        Prompter().choices.push_back(none.string());
        Click(dlg, CKorvidSaveRecDataDlg::IDC_BTN_BROWSE_FOLDER);
        Click(dlg, CKorvidSaveRecDataDlg::IDC_OK);
    });
    const std::size_t before = Prompter().messages.size();
    Press(ID_SAVE_RECOVERED_DATA);
    WaitForEnd();
    // Exactly one new message, the refusal, is added.
    ASSERT_EQ(Prompter().messages.size(), before + 1);
    EXPECT_TRUE(fs::is_empty(none));

    // PST: one new file named after the source, every checked item in it.
    const fs::path pst = test::TempDir();
    wxTheApp->CallAfter([&] {
        auto* dlg = FindModal<CKorvidSaveRecDataDlg>();
        if (!dlg) return;
        dlg->OnBnClickedSavePst();
        Prompter().choices.push_back(pst.string());
        Click(dlg, CKorvidSaveRecDataDlg::IDC_BTN_BROWSE_FOLDER);
        gui_test::DialogScreenshot(dlg, "save_dialog_as_pst");
        Click(dlg, CKorvidSaveRecDataDlg::IDC_OK);
    });
    Press(ID_SAVE_RECOVERED_DATA);
    WaitForEnd();
    // The single output file is named after the source, "save", with " (recovered)" added.
    EXPECT_TRUE(fs::is_regular_file(pst / "save (recovered).pst"));
    EXPECT_EQ(Prompter().messages.back().text.rfind(u"Saving process completed: 5 items saved from ", 0), 0u)
        << Utf16ToUtf8(Prompter().messages.back().text);
}

TEST_F(SaveSearchCommandsTest, SearchBySenderListsTheRows) {
    Press(ID_SEARCH_MESSAGES);
    EXPECT_EQ(Prompter().Texts().back(), u"Please select PST file to recover data.");
    const std::string path = BuildMailbox(Layout::Unicode, Encoding::None, u"ü", "search.pst");
    OpenAndWait(path, kStandard);
    std::size_t rows = 0;
    // Inside the search dialog's modal loop, the whole tree is checked and the sender field set
    // before Find. The rows are counted only after the search ends and the display settles, and
    // Close then ends the loop so Press returns.
    wxTheApp->CallAfter([&] {
        auto* dlg = FindModal<CKorvidSearchMessageDlg>();
        if (!dlg) return;
        dlg->m_tree->SetCheck(dlg->m_tree->GetRootItem(), true);
        dlg->m_editFrom->SetValue("carla");
        dlg->OnBnClickedFind();
        WaitUntil([&] { return !dlg->IsSearching(); });
        gui_test::Settle();
        rows = static_cast<std::size_t>(dlg->m_listResults->GetItemCount());
        gui_test::DialogScreenshot(dlg, "search_dialog_from_frame");
        dlg->Close();
    });
    Press(ID_SEARCH_MESSAGES);
    EXPECT_EQ(rows, 2u);
}

}  // namespace
}  // namespace qt

namespace qt {
namespace {

using namespace qt::open_test;
using namespace qt::fixtures;
namespace fs = std::filesystem;

class SaveDamagedTest : public OpenRecoveryTest {
protected:
    // Saves the checked folders in archive mode into out through the Save
    // dialog; the end-of-save message.
    std::string SaveCheckedAsArchive(const fs::path& out) {
        // The lambda is queued before the menu event, so it runs once the dialog's modal loop is
        // up.
        wxTheApp->CallAfter([&] {
            auto* dlg = FindModal<CKorvidSaveRecDataDlg>();
            if (!dlg) return;
            dlg->OnBnClickedSaveArchive();
            Prompter().choices.push_back(out.string());
            Click(dlg, CKorvidSaveRecDataDlg::IDC_BTN_BROWSE_FOLDER);
            Click(dlg, CKorvidSaveRecDataDlg::IDC_OK);
        });
        wxCommandEvent event(wxEVT_MENU, ID_SAVE_RECOVERED_DATA);
        frame->ProcessWindowEvent(event);
        WaitForEnd();
        // The last prompt is taken as the end-of-save message.
        return Utf16ToUtf8(Prompter().messages.back().text);
    }
};

// A mail whose attachment block fails its check is saved, and the end of the
// save says it could not be saved whole; the log names the part.
TEST_F(SaveDamagedTest, AnItemWithADamagedBlockIsCountedAndNamed) {
    PstBuilder b(Layout::Unicode, Encoding::Permute);
    const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    // The attachment's 6000 identical bytes let its block be found by content below.
    const Bytes photo(6000, 'J');
    MessageData damaged = Mail(u"Holiday photos", u"Anna");
    damaged.attachments.push_back({u"beach.jpg", photo, u"image/jpeg", {}});
    b.AddMessage(inbox, damaged);
    b.AddMessage(inbox, Mail(u"Lunch on Friday", u"Bert"));
    const std::string path = test::TempDir() + "/damaged.pst";
    b.BuildToFile(path);
    std::uint64_t at = 0;
    // The block is matched by its plain content among the non-internal ones, and ib gives its
    // offset in the file.
    for (const fixtures::BlockRecord& block : b.Info().blocks)
        if (!block.internal && block.plain == photo) at = block.ib;
    // An offset of 0 means no block matched.
    ASSERT_NE(at, 0u);
    {
        // One byte 10 bytes into the block is overwritten in place; the scope closes the stream,
        // so the write is on disk before the file is opened.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at + 10));
        f.put('\0');
    }
    OpenAndWait(path, kStandard);
    CXHtmlTree* tree = frame->GetFolderTree();
    const wxTreeItemId item = FindItem("Inbox");
    ASSERT_TRUE(item.IsOk());
    tree->SetCheck(item, true);
    const fs::path out = test::TempDir();
    const std::string done = SaveCheckedAsArchive(out);
    // The damaged mail still gets its .eml, yet is counted as not saved whole, so only the other
    // mail counts as saved.
    EXPECT_EQ(done.rfind("Saving process completed: 1 item saved from ", 0), 0u) << done;
    EXPECT_NE(done.find("1 item could not be saved."), std::string::npos) << done;
    EXPECT_TRUE(fs::exists(out / "Inbox" / "Holiday photos.eml"));
    bool named = false;
    for (const wxString& line : frame->GetLogList()->Lines())
        named |= line.utf8_string().find("(attachment \"beach.jpg\": block 0x") != std::string::npos;
    EXPECT_TRUE(named);
    gui_test::Pump(200);
    gui_test::Screenshot(frame, "save_damaged_item_log");
}

// The test gets a fixture of its own name while reusing the save helper.
class UnreadableItemTest : public SaveDamagedTest {};

// A mail whose context block lies beyond the end of the file gets no row when
// its folder is listed, but the log names it and why; Save counts it.
TEST_F(UnreadableItemTest, IsNamedWhenItsFolderIsListedAndCountedBySave) {
    PstBuilder b(Layout::Unicode, Encoding::Permute);
    const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    b.AddMessage(inbox, Mail(u"Lunch on Friday", u"Bert"));
    // The node id is kept to build the log text expected below.
    const Nid lost = b.AddMessage(inbox, Mail(u"Holiday photos", u"Anna"));
    b.AddMessage(inbox, Mail(u"unknown", u"Carla"));  // a real subject, listed like any other
    b.AddDamage(Damage::NodeDataBeyondEnd(lost));
    const std::string path = test::TempDir() + "/unreadable.pst";
    b.BuildToFile(path);
    OpenAndWait(path, kStandard);

    const wxTreeItemId item = FindItem("Inbox");
    // Clicking the folder's label lists its items in the grid, and WaitForEnd waits for the
    // listing to finish.
    ClickLabel(item);
    WaitForEnd();
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    // Three mails give two rows: the unreadable one is left out.
    EXPECT_EQ(grid->GetNumberRows(), 2);
    char node[32];
    // The node is formatted as uppercase hex with 0x, as the log text is expected to show it.
    std::snprintf(node, sizeof node, "0x%llX", static_cast<unsigned long long>(lost));
    // The helper finds a line that starts with start and contains part anywhere after it, since
    // the block number between them varies.
    auto logged = [&](const std::string& start, const std::string& part) {
        for (const wxString& line : frame->GetLogList()->Lines()) {
            const std::string text = line.utf8_string();
            if (text.rfind(start, 0) == 0 && text.find(part) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(logged(std::string("The item of node ") + node + " could not be read (its properties: block 0x",
                       "lies beyond the end of the file)."));
    EXPECT_TRUE(Logged(u"1 item in Inbox could not be read."));
    gui_test::Pump(200);
    gui_test::Screenshot(frame, "unreadable_item_listed");

    frame->GetFolderTree()->SetCheck(item, true);
    const fs::path out = test::TempDir();
    const std::string done = SaveCheckedAsArchive(out);
    // Save counts the two readable mails as saved and the unreadable one as not saved.
    EXPECT_EQ(done.rfind("Saving process completed: 2 items saved from ", 0), 0u) << done;
    EXPECT_NE(done.find("1 item could not be saved."), std::string::npos) << done;
    EXPECT_TRUE(logged(std::string("Failed to read the item of node ") + node + " (its properties: block 0x",
                       "lies beyond the end of the file)."));
    gui_test::Pump(200);
    gui_test::Screenshot(frame, "unreadable_item_saved");
}

}  // namespace
}  // namespace qt

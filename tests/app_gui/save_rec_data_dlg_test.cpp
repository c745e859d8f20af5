// "Select Output Type" through its controls: the defaults, the six output
// types kept exclusive with the enable table, the date ranges and their
// refusals, the picker, OK's checks and the settings stored, the key filter,
// and a whole Save from a checked folder tree to files on disk.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <functional>
#include <set>

#include "app/core/app_core.h"
#include "app/core/message_search.h"
#include "app/core/recovery_driver.h"
#include "app/core/save_command.h"
#include "app/ui/save_rec_data_dlg.h"
#include "app/ui/xhtml_tree.h"
#include "dialog_screenshot.h"
#include "folder_tree_support.h"
#include "fixtures/pst_builder.h"
#include "gui_support.h"
#include "native_chooser.h"
#include "platform/text.h"
#include "recording_prompter.h"
#include "test_support.h"

namespace qt {
namespace {

using Dlg = CKorvidSaveRecDataDlg;
namespace fx = qt::fixtures;

// A click as the control would report it.
void Click(wxWindow* dialog, int id) {
    // The id is streamed into the failure message so a missing control can be told apart; the
    // ASSERT returns from Click only, and the calling test goes on.
    wxWindow* control = dialog->FindWindow(id);
    ASSERT_NE(control, nullptr) << id;
    // The event starts as a button click, and any control that is neither a check box nor a radio
    // button receives it as such.
    wxCommandEvent event(wxEVT_BUTTON, id);
    if (auto* box = dynamic_cast<wxCheckBox*>(control)) {
        // The box is flipped before the event is filled in, so the handler reads the new state, as
        // after a real click, and the event's int carries that same value.
        box->SetValue(!box->GetValue());
        event.SetEventType(wxEVT_CHECKBOX);
        event.SetInt(box->GetValue());
    } else if (auto* radio = dynamic_cast<wxRadioButton*>(control)) {
        // A radio button is only ever set on, as a click would leave it; clicking one that is
        // already on still sends the event.
        radio->SetValue(true);
        event.SetEventType(wxEVT_RADIOBUTTON);
        event.SetInt(1);
    }
    event.SetEventObject(control);
    // ProcessEvent runs the dialog's handler at once, on this thread, so what it changes can be
    // checked as soon as Click returns, without pumping the loop.
    control->GetEventHandler()->ProcessEvent(event);
}

// The dialog is shown modelessly so the test keeps control; the caller owns it and must Destroy
// it. EXPECT is used rather than ASSERT because a gtest ASSERT needs a function that returns void.
Dlg* ShowDialog() {
    auto* dlg = new Dlg(nullptr);
    dlg->Show();
    EXPECT_TRUE(gui_test::WaitUntil([&] { return dlg->IsShownOnScreen(); }));
    return dlg;
}

// Months are given 1-based and shifted to wxDateTime's 0-based enum. The start is set to 10:30 and
// the end to 9:00, so a same-day pair such as 2 May 10:30 to 2 May 9:00 ends before it starts.
void SetDays(Dlg* dlg, int y1, int m1, int d1, int y2, int m2, int d2) {
    dlg->m_dtpStartDate->SetValue(wxDateTime(d1, static_cast<wxDateTime::Month>(m1 - 1), y1, 10, 30));
    dlg->m_dtpEndDate->SetValue(wxDateTime(d2, static_cast<wxDateTime::Month>(m2 - 1), y2, 9, 0));
}

// The first checks read the dialog's defaults before any click.
TEST(SaveRecDataDlg, OutputTypesAreExclusiveAndFollowTheEnableTable) {
    test::RecordingPrompter prompter;
    Dlg* dlg = ShowDialog();
    EXPECT_EQ(dlg->GetTitle(), "Select Output Type");
    EXPECT_TRUE(dlg->m_radSaveEml->GetValue());
    EXPECT_TRUE(dlg->m_radSaveBetween->GetValue());
    EXPECT_FALSE(dlg->m_radDoNotSaveBetween->GetValue());
    EXPECT_FALSE(dlg->m_chkSelectDateRange->GetValue());
    EXPECT_FALSE(dlg->m_listDateRanges->IsEnabled());
    EXPECT_TRUE(dlg->m_chkAttachPst->GetValue());
    EXPECT_FALSE(dlg->m_chkAttachPst->IsEnabled());
    EXPECT_TRUE(dlg->m_chkWithoutTopFolder->GetValue());
    EXPECT_EQ(dlg->m_editSaveFolder->GetValue(), "");
    EXPECT_EQ(dlg->m_btnInfoArchive->GetToolTipText(),
              "Select this option to save recovered data as .eml, .vcf, .ics and text format.");
    EXPECT_EQ(dlg->m_btnInfoTopFolder->GetToolTipText(),
              "Select this option to exclude Top of Personal Folder from hierarchy in Outlook");
    EXPECT_EQ(dlg->m_listDateRanges->GetColumnCount(), 2);

    // Each radio id is paired with the type CheckedOutputType must report; EML comes last, so the
    // loop leaves the dialog back on its default type.
    const std::pair<int, SaveOutputType> types[] = {
        {Dlg::IDC_RAD_SAVE_DBX, kSaveDbx},   {Dlg::IDC_RAD_SAVE_MSG, kSaveMsg},
        {Dlg::IDC_RAD_SAVE_PST, kSavePst},   {Dlg::IDC_RAD_SAVE_MBOX, kSaveMbox},
        {Dlg::IDC_RAD_SAVE_ARCHIVE, kSaveArchive}, {Dlg::IDC_RAD_SAVE_EML, kSaveEml},
    };
    for (const auto& [id, type] : types) {
        // With the date range on, to see which types clear it.
        dlg->m_chkSelectDateRange->Enable();
        // Click toggles the box, so it is clicked only when off; a click when on would clear it.
        if (!dlg->m_chkSelectDateRange->GetValue()) Click(dlg, Dlg::IDC_CHK_SELECT_DATE_RANGE);
        ASSERT_TRUE(dlg->m_btnAddDateRange->IsEnabled());
        Click(dlg, id);
        // Lets any queued updates run before the states are read.
        gui_test::Pump(20);
        int checked = 0;
        // Every radio is read to show that exactly one is on and that it is the one just clicked.
        for (const auto& [other, t] : types) {
            const bool on = static_cast<wxRadioButton*>(dlg->FindWindow(other))->GetValue();
            checked += on;
            EXPECT_EQ(on, t == type) << id << " " << other;
        }
        EXPECT_EQ(checked, 1);
        EXPECT_EQ(dlg->CheckedOutputType(), type);
        // EnablesFor is the table the dialog is checked against: each control's enabled state must
        // match its entry for this type.
        const OutputEnables e = EnablesFor(type);
        EXPECT_EQ(dlg->m_chkAttachPst->IsEnabled(), e.attachPst) << id;
        EXPECT_EQ(dlg->m_chkWithoutTopFolder->IsEnabled(), e.withoutTopFolder) << id;
        EXPECT_EQ(dlg->m_editSaveFolder->IsEnabled(), e.destination) << id;
        EXPECT_EQ(dlg->m_btnBrowseFolder->IsEnabled(), e.destination) << id;
        EXPECT_EQ(dlg->m_chkSelectDateRange->IsEnabled(), e.selectDateRange) << id;
        // A type that clears the date range clears the box and disables the add button and the
        // start picker together.
        EXPECT_EQ(dlg->m_chkSelectDateRange->GetValue(), !e.uncheckDateRange) << id;
        EXPECT_EQ(dlg->m_btnAddDateRange->IsEnabled(), !e.uncheckDateRange) << id;
        EXPECT_EQ(dlg->m_dtpStartDate->IsEnabled(), !e.uncheckDateRange) << id;
    }
    // The filter modes are exclusive too.
    Click(dlg, Dlg::IDC_RAD_DO_NOT_SAVE_BETWEEN);
    EXPECT_TRUE(dlg->m_radDoNotSaveBetween->GetValue());
    EXPECT_FALSE(dlg->m_radSaveBetween->GetValue());
    Click(dlg, Dlg::IDC_RAD_SAVE_BETWEEN);
    EXPECT_FALSE(dlg->m_radDoNotSaveBetween->GetValue());
    // Switching types and filter modes raises no prompt.
    EXPECT_TRUE(prompter.messages.empty());
    dlg->Destroy();
    gui_test::Pump();
}

TEST(SaveRecDataDlg, DateRangesOkChecksAndStoredSettings) {
    test::RecordingPrompter prompter;
    const std::string dir = test::TempDir();
    // A stale range is pushed into the shared list to show that opening the dialog empties it.
    AppCore().m_arrDateRanges.push_back({1, 2});  // emptied when the dialog opens
    Dlg* dlg = ShowDialog();
    EXPECT_TRUE(AppCore().m_arrDateRanges.empty());
    // The date range starts off, so this click turns it on.
    Click(dlg, Dlg::IDC_CHK_SELECT_DATE_RANGE);

    // The same day at two times is no range; a reversed one neither.
    SetDays(dlg, 2024, 5, 2, 2024, 5, 2);
    Click(dlg, Dlg::IDC_BTN_ADD_DATE_RANGE);
    SetDays(dlg, 2024, 5, 3, 2024, 5, 2);
    Click(dlg, Dlg::IDC_BTN_ADD_DATE_RANGE);
    const std::u16string reversed =
        u"Please enter proper date time range. Start date time cannot be greater or equal to End date time.";
    // Both the same-day pair and the reversed pair are refused with the same text.
    EXPECT_EQ(prompter.Texts(), (std::vector<std::u16string>{reversed, reversed}));
    // 1 May 10:30 to 2 May 9:00 is accepted, and the list shows whole days by weekday name,
    // without the times.
    SetDays(dlg, 2024, 5, 1, 2024, 5, 2);
    Click(dlg, Dlg::IDC_BTN_ADD_DATE_RANGE);
    ASSERT_EQ(dlg->m_listDateRanges->GetItemCount(), 1);
    EXPECT_EQ(dlg->m_listDateRanges->GetItemText(0, 0), "Wednesday, May 01, 2024");
    EXPECT_EQ(dlg->m_listDateRanges->GetItemText(0, 1), "Thursday, May 02, 2024");
    // Rows that differ only in letter case count as already present.
    EXPECT_FALSE(dlg->IsDateRangeNew("WEDNESDAY, MAY 01, 2024", "thursday, may 02, 2024"));
    // The pickers still hold 1 May to 2 May, so this is refused as a duplicate.
    Click(dlg, Dlg::IDC_BTN_ADD_DATE_RANGE);  // the same days again
    EXPECT_EQ(prompter.messages.back().text,
              u"Selected time range is already present in the list, please select another time range.");
    SetDays(dlg, 2024, 7, 1, 2024, 7, 31);
    Click(dlg, Dlg::IDC_BTN_ADD_DATE_RANGE);
    ASSERT_EQ(dlg->m_listDateRanges->GetItemCount(), 2);
    // Each accepted range is also appended to the app core's list, which stays in step with the
    // rows.
    EXPECT_EQ(AppCore().m_arrDateRanges.size(), 2u);

    // Removing: nothing selected, then the first row.
    prompter.messages.clear();
    // With no row selected, Remove prompts and removes nothing.
    Click(dlg, Dlg::IDC_BTN_REMOVE_DATE_RANGE);
    EXPECT_EQ(prompter.Texts(), std::vector<std::u16string>{u"Please select item in the list to remove."});
    dlg->m_listDateRanges->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Click(dlg, Dlg::IDC_BTN_REMOVE_DATE_RANGE);
    ASSERT_EQ(dlg->m_listDateRanges->GetItemCount(), 1);
    EXPECT_EQ(dlg->m_listDateRanges->GetItemText(0, 0), "Monday, July 01, 2024");
    ASSERT_EQ(AppCore().m_arrDateRanges.size(), 1u);
    // The stored start is the local start of the first day, not the 10:30 picked.
    EXPECT_EQ(AppCore().m_arrDateRanges[0].start, LocalDayStart(2024, 7, 1));
    // With this filter mode on, the stored mode read after OK is 1.
    Click(dlg, Dlg::IDC_RAD_DO_NOT_SAVE_BETWEEN);
    gui_test::DialogScreenshot(dlg, "save_rec_data_dlg");

    // The picker: a chosen folder is trimmed; a missing one or none refused.
    prompter.messages.clear();
    // The chooser's answers are queued in order: an existing folder padded with spaces, a path
    // that does not exist, then a cancel.
    prompter.choices = {"  " + dir + "  ", std::string("/no/such/folder"), std::nullopt};
    Click(dlg, Dlg::IDC_BTN_BROWSE_FOLDER);
    // The spaces around the chosen folder are trimmed away.
    EXPECT_EQ(dlg->m_editSaveFolder->GetValue().utf8_string(), dir);
    EXPECT_EQ(prompter.chooserTitles.back(), u"Select location to select file(s).");
    Click(dlg, Dlg::IDC_BTN_BROWSE_FOLDER);
    Click(dlg, Dlg::IDC_BTN_BROWSE_FOLDER);
    // A missing folder and a cancel give the same prompt, and each leaves the edit as it was.
    EXPECT_EQ(prompter.Texts(), (std::vector<std::u16string>{u"Please select valid folder path.",
                                                             u"Please select valid folder path."}));
    EXPECT_EQ(dlg->m_editSaveFolder->GetValue().utf8_string(), dir);

    // OK: the destination first, then the range list.
    prompter.messages.clear();
    // OK checks the destination first: a missing folder is refused, though the range list is fine,
    // and the dialog stays up.
    dlg->m_editSaveFolder->SetValue(dir + "/missing");
    Click(dlg, Dlg::IDC_OK);
    EXPECT_EQ(prompter.Texts(),
              std::vector<std::u16string>{u"Please select valid folder path to save the recovered files."});
    EXPECT_TRUE(dlg->IsShown());
    dlg->m_editSaveFolder->SetValue(dir);
    // Removing the only range empties the list, so the next OK is refused for lack of a range.
    dlg->m_listDateRanges->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Click(dlg, Dlg::IDC_BTN_REMOVE_DATE_RANGE);
    Click(dlg, Dlg::IDC_OK);
    EXPECT_EQ(prompter.messages.back().text, u"Please add time range to process the application.");
    EXPECT_TRUE(dlg->IsShown());
    SetDays(dlg, 2024, 1, 1, 2024, 1, 31);
    Click(dlg, Dlg::IDC_BTN_ADD_DATE_RANGE);
    Click(dlg, Dlg::IDC_OK);
    EXPECT_FALSE(dlg->IsShown());
    EXPECT_EQ(dlg->GetReturnCode(), wxID_OK);
    CQuillmendAppCore& app = AppCore();
    // The stored path gets a trailing separator.
    EXPECT_EQ(Utf16ToUtf8(app.m_strSaveFolderPath), dir + "/");
    EXPECT_EQ(app.m_nSaveOutputType, kSaveEml);
    EXPECT_EQ(app.m_bSaveByDateRange, 1);
    EXPECT_EQ(app.m_nSaveDateFilterMode, 1);
    EXPECT_EQ(app.m_bSaveWithoutTopFolder, 1);
    EXPECT_EQ(app.m_bAttachPstToOutlook, 1);  // checked, though disabled
    ASSERT_EQ(app.m_arrDateRanges.size(), 1u);
    // The end is stored as the start of the next day, so 31 January becomes 1 February at local
    // midnight and the whole last day is covered.
    EXPECT_EQ(app.m_arrDateRanges[0].end, LocalDayStart(2024, 2, 1));
    dlg->Destroy();
    gui_test::Pump();

    // DBX: the destination is neither looked at nor stored.
    dlg = ShowDialog();
    // DBX disables the destination edit.
    Click(dlg, Dlg::IDC_RAD_SAVE_DBX);
    EXPECT_FALSE(dlg->m_editSaveFolder->IsEnabled());
    // The box is on by default, so this click turns it off and 0 is stored.
    Click(dlg, Dlg::IDC_CHK_WITHOUT_TOP_FOLDER);
    Click(dlg, Dlg::IDC_OK);
    EXPECT_EQ(dlg->GetReturnCode(), wxID_OK);
    EXPECT_EQ(app.m_nSaveOutputType, kSaveDbx);
    // The path stored by the previous OK is left unchanged.
    EXPECT_EQ(Utf16ToUtf8(app.m_strSaveFolderPath), dir + "/");
    EXPECT_EQ(app.m_bSaveByDateRange, 0);
    EXPECT_EQ(app.m_nSaveDateFilterMode, 1);  // kept
    EXPECT_EQ(app.m_bSaveWithoutTopFolder, 0);
    // DBX has no writer, so a Save with these settings writes nothing.
    EXPECT_FALSE(HasWriter(static_cast<SaveOutputType>(app.m_nSaveOutputType)));
    dlg->Destroy();
    gui_test::Pump();
}

TEST(SaveRecDataDlg, EnterAndEscapeDoNotCloseIt) {
    test::RecordingPrompter prompter;
    Dlg* dlg = ShowDialog();
    dlg->Raise();
    dlg->m_editSaveFolder->SetFocus();
    // The keys go where the display's focus is: the dialog must have it. A
    // test that ran the program on this display may have left the focus
    // later than this process's last event, so the toolkit's own request
    // for it would be ignored: it is given at the display's current time.
    void* display = gui_test::GtkCall<void* (*)()>("gdk_x11_get_default_xdisplay")();
    gui_test::GtkCall<int (*)(void*, unsigned long, int, unsigned long)>("XSetInputFocus")(
        display, gui_test::XWindowOf(dlg), 2 /* RevertToParent */, 0 /* CurrentTime */);
    // Without both the activation and the edit's focus, the keys would go elsewhere and the loop
    // below would prove nothing.
    ASSERT_TRUE(gui_test::WaitUntil([&] { return dlg->IsActive() && wxWindow::FindFocus() == dlg->m_editSaveFolder; }));
    wxUIActionSimulator sim;
    // Return, Escape and keypad Enter are each sent, and the 200 ms pump gives any close time to
    // happen before the dialog is checked.
    for (int key : {WXK_RETURN, WXK_ESCAPE, WXK_NUMPAD_ENTER}) {
        sim.Char(key);
        gui_test::Pump(200);
        EXPECT_TRUE(dlg->IsShown()) << key;
    }
    EXPECT_TRUE(prompter.messages.empty());  // OK was not pressed either
    // Typing does reach the edit.
    sim.Text("abc");
    // The wait's result is ignored; the EXPECT that follows reports the value on failure.
    gui_test::WaitUntil([&] { return dlg->m_editSaveFolder->GetValue() == "abc"; });
    EXPECT_EQ(dlg->m_editSaveFolder->GetValue(), "abc");
    dlg->Destroy();
    gui_test::Pump();
}

// The sink keeps log lines and messages and counts Done calls; every progress, pane and grid call
// is ignored.
class NullSink : public RecoverySink {
public:
    void AppendLog(const std::u16string& l) override { log.push_back(l); }
    void ShowProgress(bool) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
    void StartActivityTimer() override {}
    void KillActivityTimer() override {}
    void SetCaption(const std::u16string&) override {}
    void SelectOutputTab(int) override {}
    void ShowMessage(const std::u16string& t) override { messages.push_back(t); }
    void ResetPanes() override {}
    void SetFolderTree(std::shared_ptr<const FolderTreeModel>) override {}
    void ClearGrid() override {}
    void AddGridRows(std::vector<GridItem>) override {}
    void RequestPreview(std::int64_t) override {}
    void Done(bool) override { ++done; }
    std::vector<std::u16string> log, messages;
    int done = 0;
};

TEST(SaveRecDataDlg, ACheckedFolderIsSavedThroughTheDialog) {
    test::RecordingPrompter prompter;
    // The store holds Inbox with a Receipts subfolder, and Sent Items beside Inbox, each with one
    // mail.
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    const fx::Nid sub = b.AddFolder(inbox, u"Receipts");
    const fx::Nid sent = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Sent Items");
    auto mail = [&](fx::Nid folder, const char16_t* subject) {
        fx::MessageData m;
        m.subject = subject;
        m.senderName = u"Ann";
        m.senderEmail = u"ann@example.com";
        m.body = u"text";
        b.AddMessage(folder, m);
    };
    mail(inbox, u"first");
    mail(sub, u"receipt");
    mail(sent, u"sent one");
    const std::string pst = test::TempDir() + "/Mailbox.pst";
    b.BuildToFile(pst);

    // The path is set both in the scan state as UTF-16 and in its settings as UTF-8.
    auto scan = std::make_shared<ScanState>();
    scan->m_strPstFilePath = Utf8ToUtf16(pst);
    scan->m_settings.m_strPstFilePath = pst;
    scan->m_settings.m_strTempFolderPath = test::TempDir();
    scan->m_settings.m_nRecoveryMode = 1;
    scan->m_settings.m_nPstFileType = 2;
    scan->m_settings.m_nEncryptionType = 1;
    scan->m_pReader = CreateReader(scan->m_settings);
    NullSink scanSink;
    BusyFlag() = true;
    // The worker must return 1 for the test to go on; its tree model fills the tree built below.
    ASSERT_EQ(RunRecoveryWorker(*scan, scanSink), 1);

    // A bare frame hosts the tree, in place of the program's main frame.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "tree", wxPoint(20, 20), wxSize(300, 300));
    auto* tree = new CXHtmlTree(frame, wxID_ANY);
    tree->AssignImageList(CXHtmlTree::CreateFolderImageList(tree->GetBackgroundColour()));
    gui_test::FillTreeFromModel(tree, *scan->m_pTree);
    frame->Show();
    const wxTreeItemId inboxItem = gui_test::FindTreeItem(tree, "Inbox");
    ASSERT_TRUE(inboxItem.IsOk());
    // With nothing checked, the check returns the "nothing checked" text; after the check below,
    // the empty text means a save may start.
    EXPECT_EQ(CheckSaveStart(false, tree->IsEmpty(), tree->GetCheckedCount()), kSaveNothingCheckedText);
    // Sent Items stays unchecked, so two folders are checked.
    tree->SetCheck(inboxItem);  // and, by propagation, "Receipts"
    ASSERT_EQ(CheckSaveStart(false, tree->IsEmpty(), tree->GetCheckedCount()), u"");

    const std::string dest = test::TempDir();
    Dlg* dlg = ShowDialog();
    Click(dlg, Dlg::IDC_RAD_SAVE_ARCHIVE);
    prompter.choices.push_back(dest);
    Click(dlg, Dlg::IDC_BTN_BROWSE_FOLDER);
    Click(dlg, Dlg::IDC_OK);
    ASSERT_EQ(dlg->GetReturnCode(), wxID_OK);
    dlg->Destroy();

    // The options are read back from the app core state that OK stored.
    const SaveOptions options = SaveOptionsFrom(AppCore());
    ASSERT_TRUE(HasWriter(options.type));
    // There is one job per checked folder: the first job's path starts at the store's top, named
    // after the file, and the second ends at Receipts.
    const std::vector<SaveFolderJob> jobs = SaveJobsFromTree(*tree);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].path.front().name, u"Mailbox");
    EXPECT_EQ(jobs[1].path.back().name, u"Receipts");
    NullSink sink;
    BusyFlag() = true;
    BeginSave(options, sink);
    // The thread procedure runs here on the test thread, so its result and the sink can be checked
    // as soon as it returns.
    ASSERT_EQ(SaveRecoveredDataThreadProc(*scan, jobs, options, sink), 1);
    EXPECT_EQ(sink.done, 1);
    // "Save for archive" disables the hierarchy box, which stays checked and
    // counts: the store's top is left out.
    std::set<std::string> stems;
    // Paths are collected relative to dest without their extensions, so the check does not rest on
    // the file type archive mode writes.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dest))
        if (e.is_regular_file())
            stems.insert(std::filesystem::relative(e.path(), dest).replace_extension().string());
    // There is no level for the store's top and nothing from Sent Items.
    EXPECT_EQ(stems, (std::set<std::string>{"Inbox/first", "Inbox/Receipts/receipt"}));
    ASSERT_EQ(sink.messages.size(), 1u);
    // rfind at 0 is a prefix test; the destination path follows the prefix.
    EXPECT_EQ(sink.messages[0].rfind(u"Saving process completed: 2 items saved from 2 folders to ", 0), 0u);

    // "Save as MSG": one .msg per item below the folders without the top.
    const std::string msgDest = test::TempDir();
    dlg = ShowDialog();
    // The same scan and jobs are saved again, this time as MSG.
    Click(dlg, Dlg::IDC_RAD_SAVE_MSG);
    gui_test::DialogScreenshot(dlg, "save_rec_data_dlg_msg");
    prompter.choices.push_back(msgDest);
    Click(dlg, Dlg::IDC_BTN_BROWSE_FOLDER);
    Click(dlg, Dlg::IDC_OK);
    ASSERT_EQ(dlg->GetReturnCode(), wxID_OK);
    dlg->Destroy();
    const SaveOptions msgOptions = SaveOptionsFrom(AppCore());
    ASSERT_EQ(msgOptions.type, kSaveMsg);
    NullSink msgSink;
    BusyFlag() = true;
    BeginSave(msgOptions, msgSink);
    ASSERT_EQ(SaveRecoveredDataThreadProc(*scan, jobs, msgOptions, msgSink), 1);
    std::set<std::string> msgFiles;
    for (const auto& e : std::filesystem::recursive_directory_iterator(msgDest))
        if (e.is_regular_file()) msgFiles.insert(std::filesystem::relative(e.path(), msgDest).string());
    // Here the full names are compared, extension included.
    EXPECT_EQ(msgFiles, (std::set<std::string>{"Inbox/first.msg", "Inbox/Receipts/receipt.msg"}));
    frame->Destroy();
    gui_test::Pump();
    // Resets the flag set before each run, so later tests start idle.
    BusyFlag() = false;
}

}  // namespace
}  // namespace qt

// "Search Messages" through its controls: the unchecked copy of the folder
// tree, Find's refusals, a search by sender that lists the expected rows with
// their images while the tree is dimmed, the close veto and Stop, Clear, the
// day limits of the pickers, the key filter, where the keyboard is through
// searches run by keys, and a Deep-mode search.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "app/core/item_types.h"
#include "app/core/operation_gate.h"
#include "app/core/recovery_driver.h"
#include "app/ui/search_message_dlg.h"
#include "app/ui/xhtml_tree.h"
#include "dialog_screenshot.h"
#include "fixtures/pst_builder.h"
#include "folder_tree_support.h"
#include "gui_support.h"
#include "pixels.h"
#include "platform/filetime.h"
#include "platform/services.h"
#include "recording_prompter.h"
#include "withdrawable_prompter.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fx = qt::fixtures;
using Dlg = CKorvidSearchMessageDlg;
using gui_test::FindTreeItem;

void Click(wxWindow* dialog, int id) {
    wxWindow* control = dialog->FindWindow(id);
    ASSERT_NE(control, nullptr) << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    if (auto* box = dynamic_cast<wxCheckBox*>(control)) {
        box->SetValue(!box->GetValue());
        event.SetEventType(wxEVT_CHECKBOX);
        event.SetInt(box->GetValue());
    }
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
}

// A reader that can hold the search inside its next list-row read, so a
// test sees the dialog while its worker runs.
class HoldingReader final : public PstClass {
public:
    MessageSummary* ParseMessageSummary(const NamedPropertyList* names, Bytes buffer,
                                        const SubnodeList* subnodes) override {
        if (hold) {
            ++waiting;
            while (hold && IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return PstClass::ParseMessageSummary(names, std::move(buffer), subnodes);
    }
    std::atomic<bool> hold{false};
    std::atomic<int> waiting{0};
};

class NullSink : public RecoverySink {
public:
    void AppendLog(const std::u16string&) override {}
    void ShowProgress(bool) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
    void StartActivityTimer() override {}
    void KillActivityTimer() override {}
    void SetCaption(const std::u16string&) override {}
    void SelectOutputTab(int) override {}
    void ShowMessage(const std::u16string&) override {}
    void ResetPanes() override {}
    void SetFolderTree(std::shared_ptr<const FolderTreeModel>) override {}
    void ClearGrid() override {}
    void AddGridRows(std::vector<GridItem>) override {}
    void RequestPreview(std::int64_t) override {}
    void Done(bool) override {}
};

std::int64_t Noon(int y, int m, int d) { return LocalDayStart(y, m, d) + 12 * 3600; }

std::string BuildMailbox() {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    const fx::Nid projects = b.AddFolder(inbox, u"Projects");
    const fx::Nid sent = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Sent Items");
    auto mail = [&](const char16_t* subject, const char16_t* name, const char16_t* address,
                    std::int64_t when) {
        fx::MessageData m;
        m.subject = subject;
        m.senderName = name;
        m.senderEmail = address;
        m.deliveryTime = UnixToFileTime(when);
        m.recipients.push_back({u"Dana Reader", u"dana@corp.example", 1, {}});
        return m;
    };
    fx::MessageData report = mail(u"Status report", u"Alice Smith", u"alice@corp.example", Noon(2024, 3, 4));
    report.importance = 2;
    report.attachments.push_back({u"report.pdf", Bytes(300, 0x41), u"application/pdf", {}});
    b.AddMessage(inbox, report);
    b.AddMessage(inbox, mail(u"Lunch", u"Bob", u"bob@corp.example", Noon(2024, 3, 5)));
    b.AddMessage(inbox, mail(u"Re: Budget", u"ALICE smith", u"alice@corp.example", Noon(2024, 3, 6)));
    b.AddMessage(projects, mail(u"Plan", u"Alice Smith", u"alice@corp.example", Noon(2024, 3, 7)));
    b.AddMessage(sent, mail(u"Hello Alice", u"Carol", u"carol@corp.example", Noon(2024, 3, 8)));
    const std::string path = test::TempDir() + "/Mailbox.pst";
    b.BuildToFile(path);
    return path;
}

std::shared_ptr<ScanState> Scan(const std::string& path, int mode, std::unique_ptr<PstClass> reader = nullptr) {
    auto scan = std::make_shared<ScanState>();
    scan->m_strPstFilePath = Utf8ToUtf16(path);
    RecoverySettings& s = scan->m_settings;
    s.m_strPstFilePath = path;
    s.m_strTempFolderPath = test::TempDir();
    s.m_nRecoveryMode = mode;
    s.m_nPstFileType = 2;
    s.m_nEncryptionType = 1;
    scan->m_pReader = reader ? std::move(reader) : CreateReader(s);
    scan->m_pReader->m_nPstFileType = 2;
    scan->m_pReader->m_nEncryptionType = 1;
    NullSink sink;
    BusyFlag() = true;
    EXPECT_EQ(RunRecoveryWorker(*scan, sink), 1);
    return scan;
}

// The folder pane's tree in a frame of its own.
struct MainTree {
    explicit MainTree(const ScanState& scan) {
        frame = new wxFrame(nullptr, wxID_ANY, "folders", wxPoint(10, 10), wxSize(260, 300));
        tree = new CXHtmlTree(frame, wxID_ANY);
        tree->AssignImageList(CXHtmlTree::CreateFolderImageList(tree->GetBackgroundColour()));
        gui_test::FillTreeFromModel(tree, *scan.m_pTree);
        frame->Show();
    }
    ~MainTree() {
        frame->Destroy();
        gui_test::Pump();
    }
    wxFrame* frame;
    CXHtmlTree* tree;
};

Dlg* ShowDialog(const CXHtmlTree& tree, std::shared_ptr<ScanState> scan) {
    auto* dlg = new Dlg(nullptr, tree, std::move(scan));
    dlg->Show();
    EXPECT_TRUE(gui_test::WaitUntil([&] { return dlg->IsShownOnScreen(); }));
    return dlg;
}

std::vector<std::string> Column(const CKorvidSearchListCtrl* list, int column) {
    std::vector<std::string> out;
    for (long i = 0; i < list->GetItemCount(); ++i) out.push_back(list->GetItemText(i, column).utf8_string());
    return out;
}

TEST(SearchMessageDlg, SearchBySenderListsTheRowsWithTheTreeDimmedWhileItRuns) {
    test::RecordingPrompter prompter;
    auto holding = std::make_unique<HoldingReader>();
    HoldingReader* reader = holding.get();
    auto scan = Scan(BuildMailbox(), 1, std::move(holding));
    MainTree main(*scan);
    main.tree->SetCheck(FindTreeItem(main.tree, "Sent Items"));
    ASSERT_EQ(CheckSearchStart(false, main.tree->IsEmpty()), u"");
    EXPECT_EQ(CheckSearchStart(true, false), kBusyRefusalText);

    Dlg* dlg = ShowDialog(*main.tree, scan);
    CXHtmlTree* tree = dlg->m_tree;
    // The copy: same items, texts, bold marks and nodes; nothing checked.
    EXPECT_EQ(tree->GetCount(), main.tree->GetCount());
    EXPECT_EQ(tree->GetCheckedCount(), 0);
    const wxTreeItemId inbox = FindTreeItem(tree, "Inbox");
    ASSERT_TRUE(inbox.IsOk());
    EXPECT_EQ(tree->GetItemNode(inbox), main.tree->GetItemNode(FindTreeItem(main.tree, "Inbox")));
    EXPECT_EQ(tree->GetItemBold(inbox), main.tree->GetItemBold(FindTreeItem(main.tree, "Inbox")));
    EXPECT_TRUE(tree->IsExpanded(tree->GetRootItem()));
    EXPECT_FALSE(dlg->m_btnStop->IsEnabled());
    EXPECT_FALSE(dlg->m_progress->IsShown());
    EXPECT_EQ(dlg->m_listResults->GetColumnCount(), 7);
    EXPECT_EQ(dlg->m_listResults->GetColumnWidth(3), 300);

    // Refusals: nothing checked, then no criterion.
    Click(dlg, Dlg::IDC_BTN_FIND);
    tree->SetCheck(inbox);  // "Projects" too
    EXPECT_EQ(tree->GetCheckedCount(), 2);
    Click(dlg, Dlg::IDC_BTN_FIND);
    EXPECT_EQ(prompter.Texts(), (std::vector<std::u16string>{u"Please check folders in tree to search the items.",
                                                             u"Please enter search criteria to find messages."}));
    EXPECT_FALSE(dlg->IsSearching());

    // Find by sender, held inside the reader while the dialog is looked at.
    prompter.messages.clear();
    dlg->m_editFrom->SetValue("aLiCe");
    reader->hold = true;
    Click(dlg, Dlg::IDC_BTN_FIND);
    ASSERT_TRUE(dlg->IsSearching());
    ASSERT_TRUE(gui_test::WaitUntil([&] { return reader->waiting > 0; }));
    EXPECT_TRUE(Gate().IsRunning());
    EXPECT_FALSE(tree->IsEnabled());
    EXPECT_FALSE(dlg->m_btnFind->IsEnabled());
    EXPECT_FALSE(dlg->m_editFrom->IsEnabled());
    EXPECT_FALSE(dlg->m_dtpReceivedAfter->IsEnabled());
    EXPECT_TRUE(dlg->m_btnStop->IsEnabled());
    EXPECT_TRUE(dlg->m_progress->IsShown());
    gui_test::DialogScreenshot(dlg, "search_message_dlg_running");
    Click(dlg, Dlg::IDC_BTN_FIND);  // a second click starts nothing
    dlg->Close();                    // the close box is refused
    EXPECT_EQ(prompter.Texts(),
              std::vector<std::u16string>{u"Please stop the running process to close the search dialog."});
    EXPECT_TRUE(dlg->IsShown());
    reader->hold = false;
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsSearching(); }));
    gui_test::Settle();

    EXPECT_FALSE(Gate().IsRunning());
    EXPECT_TRUE(tree->IsEnabled());
    EXPECT_TRUE(dlg->m_btnFind->IsEnabled());
    EXPECT_FALSE(dlg->m_btnStop->IsEnabled());
    EXPECT_FALSE(dlg->m_progress->IsShown());
    EXPECT_EQ(dlg->GetStatusText(), "Total number of items found: 3");
    CKorvidSearchListCtrl* list = dlg->m_listResults;
    // Each folder's own messages, the folders in tree order.
    const std::vector<std::string> subjects = Column(list, 4);
    ASSERT_EQ(subjects.size(), 3u);
    EXPECT_EQ(std::set<std::string>(subjects.begin(), subjects.begin() + 2),
              (std::set<std::string>{"Status report", "Re: Budget"}));
    EXPECT_EQ(subjects[2], "Plan");
    EXPECT_EQ(Column(list, 6), (std::vector<std::string>{"Inbox", "Inbox", "Projects"}));
    const std::size_t report = subjects[0] == "Status report" ? 0 : 1, budget = 1 - report;
    EXPECT_NE(list->GetRow(report).from.Find("alice@corp.example"), wxNOT_FOUND);
    EXPECT_EQ(list->GetRow(report).importanceImage, kSearchHighImportanceImage);
    EXPECT_EQ(list->GetRow(budget).importanceImage, kSearchNormalImportanceImage);
    EXPECT_EQ(list->GetRow(report).typeImage, 38);
    EXPECT_TRUE(list->GetRow(report).attachment);
    EXPECT_FALSE(list->GetRow(budget).attachment);
    EXPECT_NE(list->GetRow(0).date, "");
    gui_test::DialogScreenshot(dlg, "search_message_dlg");

    // The pickers give days: after 5 March keeps the 6th and 7th, not the 5th.
    dlg->m_dtpReceivedAfter->SetValue(wxDateTime(5, wxDateTime::Mar, 2024, 23, 59));
    Click(dlg, Dlg::IDC_CHK_RECEIVED_AFTER);
    dlg->m_editFrom->Clear();
    Click(dlg, Dlg::IDC_BTN_FIND);
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsSearching(); }));
    gui_test::Settle();
    const std::vector<std::string> later = Column(list, 4);
    EXPECT_EQ(std::set<std::string>(later.begin(), later.end()), (std::set<std::string>{"Re: Budget", "Plan"}));
    // Before 6 March as well: nothing is both.
    dlg->m_dtpReceivedBefore->SetValue(wxDateTime(6, wxDateTime::Mar, 2024, 23, 59));
    Click(dlg, Dlg::IDC_CHK_RECEIVED_BEFORE);
    Click(dlg, Dlg::IDC_BTN_FIND);
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsSearching(); }));
    gui_test::Settle();
    EXPECT_EQ(dlg->GetStatusText(), "Total number of items found: 0");

    // Clear: texts, boxes, rows and status go; the tree's checks and the
    // pickers stay.
    dlg->m_editTo->SetValue("dana");
    Click(dlg, Dlg::IDC_BTN_CLEAR);
    EXPECT_EQ(dlg->m_editTo->GetValue(), "");
    EXPECT_FALSE(dlg->m_chkReceivedAfter->GetValue());
    EXPECT_FALSE(dlg->m_chkReceivedBefore->GetValue());
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(dlg->GetStatusText(), "");
    EXPECT_EQ(tree->GetCheckedCount(), 2);
    EXPECT_EQ(dlg->m_dtpReceivedAfter->GetValue().GetDay(), 5);

    // Enter and Escape do nothing.
    dlg->Raise();
    dlg->m_editSubject->SetFocus();
    ASSERT_TRUE(gui_test::WaitUntil([&] { return wxWindow::FindFocus() == dlg->m_editSubject; }));
    wxUIActionSimulator sim;
    for (int key : {WXK_RETURN, WXK_ESCAPE}) {
        sim.Char(key);
        gui_test::Pump(150);
        EXPECT_TRUE(dlg->IsShown()) << key;
    }
    dlg->Close();
    EXPECT_FALSE(dlg->IsShown());
    dlg->Destroy();
    gui_test::Pump();
}

// A tree too large to copy in one slice: the controls, the tree among them,
// stay off until the copy stands; then the keyboard goes to the tree, the
// dialog's first control, and the first key acts there.
TEST(SearchMessageDlg, ATreeCopiedInSlicesTakesTheKeyboardOnceItStands) {
    test::RecordingPrompter prompter;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "folders", wxPoint(10, 10), wxSize(260, 300));
    auto* big = new CXHtmlTree(frame, wxID_ANY);
    const wxTreeItemId root = big->AddRoot("Mailbox.pst");
    for (int f = 0; f < 50; ++f) {
        const wxTreeItemId folder = big->AppendItem(root, wxString::Format("Folder %d", f));
        for (int i = 0; i < 1000; ++i) big->AppendItem(folder, wxString::Format("Folder %d.%d", f, i));
    }
    frame->Show();

    auto* dlg = new Dlg(nullptr, *big, nullptr);
    ASSERT_TRUE(dlg->IsCopyingTree());
    EXPECT_FALSE(dlg->m_tree->IsEnabled());
    dlg->Show();
    dlg->Raise();  // as a window manager activates a new window
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsCopyingTree() && dlg->IsActive(); }));
    ASSERT_TRUE(gui_test::WaitUntil([&] { return dlg->m_tree->GetSelection().IsOk(); }));
    gui_test::Settle();
    EXPECT_EQ(wxWindow::FindFocus(), dlg->m_tree);
    EXPECT_EQ(dlg->m_tree->GetSelection(), dlg->m_tree->GetRootItem());
    wxUIActionSimulator sim;
    gui_test::Deliver([&] { sim.Char(WXK_DOWN); });
    EXPECT_EQ(dlg->m_tree->GetItemText(dlg->m_tree->GetSelection()), "Folder 0");
    gui_test::DialogScreenshot(dlg, "search_message_dlg_copied_keyboard");
    dlg->Destroy();
    frame->Destroy();
    gui_test::Pump();
}

// A search for "DANA" in every folder, held at the first item it reads.
struct HeldSearch {
    HeldSearch() {
        auto holding = std::make_unique<HoldingReader>();
        reader = holding.get();
        scan = Scan(BuildMailbox(), 1, std::move(holding));
        main = std::make_unique<MainTree>(*scan);
        dlg = ShowDialog(*main->tree, scan);
        dlg->m_tree->SetCheck(dlg->m_tree->GetRootItem());
        dlg->m_editTo->SetValue("DANA");
        reader->hold = true;
        Click(dlg, Dlg::IDC_BTN_FIND);
    }
    HoldingReader* reader = nullptr;
    std::shared_ptr<ScanState> scan;
    std::unique_ptr<MainTree> main;
    Dlg* dlg = nullptr;
};

TEST(SearchMessageDlg, StopKeepsTheRowsFoundSoFar) {
    test::RecordingPrompter prompter;
    HeldSearch held;
    HoldingReader* reader = held.reader;
    Dlg* dlg = held.dlg;
    ASSERT_TRUE(gui_test::WaitUntil([&] { return reader->waiting > 0; }));
    prompter.answers.push_back(PromptAnswer::No);
    Click(dlg, Dlg::IDC_BTN_STOP);
    EXPECT_TRUE(IsBusy());
    Click(dlg, Dlg::IDC_BTN_STOP);  // Yes
    EXPECT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[0].text, u"Are you sure to stop the search process?");
    EXPECT_EQ(prompter.messages[0].icon, PromptIcon::Question);
    EXPECT_FALSE(IsBusy());
    reader->hold = false;
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsSearching(); }));
    gui_test::Settle();
    EXPECT_LT(dlg->m_listResults->GetItemCount(), 5);
    EXPECT_EQ(dlg->GetStatusText(), wxString::Format("Total number of items found: %d",
                                                     dlg->m_listResults->GetItemCount()));
    EXPECT_FALSE(Gate().IsRunning());
    dlg->Destroy();
    gui_test::Pump();
}

// The search ends while "Are you sure to stop the search process?" waits:
// the question goes away as No, and the rows found stay.
TEST(SearchMessageDlg, TheStopQuestionGoesAwayWhenTheSearchEndsFirst) {
    gui_test::WithdrawablePrompter prompter;
    HeldSearch held;
    HoldingReader* reader = held.reader;
    Dlg* dlg = held.dlg;
    ASSERT_TRUE(gui_test::WaitUntil([&] { return reader->waiting > 0; }));

    bool shown = false, goneWhenEnded = false;
    dlg->CallAfter([&] {
        shown = gui_test::WaitUntil([] { return gui_test::ShownQuestion() != nullptr; });
        reader->hold = false;
        goneWhenEnded = gui_test::WaitUntil([&] { return !dlg->IsSearching(); }) && !gui_test::ShownQuestion();
        if (wxGenericMessageDialog* q = gui_test::ShownQuestion()) q->EndModal(wxID_CANCEL);  // never hang
    });
    Click(dlg, Dlg::IDC_BTN_STOP);  // returns when the question has gone
    EXPECT_TRUE(shown);
    EXPECT_TRUE(goneWhenEnded);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, u"Are you sure to stop the search process?");
    gui_test::Settle();
    EXPECT_EQ(dlg->m_listResults->GetItemCount(), 5);  // the whole search, not stopped
    EXPECT_FALSE(Gate().IsRunning());
    dlg->Destroy();
    gui_test::Pump();
}

// Escape and a close by the window manager (what Alt+F4 and the title bar's
// button send) put "Are you sure to stop the search process?" away as No:
// the search goes on. Its Yes stops it.
TEST(SearchMessageDlg, EscapeOrClosingTheStopQuestionLeavesTheSearchRunning) {
    gui_test::WithdrawablePrompter prompter;
    HeldSearch held;
    HoldingReader* reader = held.reader;
    Dlg* dlg = held.dlg;
    ASSERT_TRUE(gui_test::WaitUntil([&] { return reader->waiting > 0; }));
    // Stop, its question answered by `answer`; true when it was shown and
    // has gone.
    auto stopAnsweredBy = [&](const std::function<bool(wxGenericMessageDialog*)>& answer) {
        bool answered = false;
        dlg->CallAfter([&] {
            wxGenericMessageDialog* question = nullptr;
            if (gui_test::WaitUntil([&] { return (question = gui_test::ShownQuestion()) != nullptr; }))
                answered = answer(question);
        });
        Click(dlg, Dlg::IDC_BTN_STOP);  // returns when the question has gone
        gui_test::WaitUntil([&] { return answered; });
        return answered;
    };
    for (gui_test::PutAway how : {gui_test::PutAway::Escape, gui_test::PutAway::Close}) {
        SCOPED_TRACE(gui_test::Name(how));
        EXPECT_TRUE(stopAnsweredBy([&](wxGenericMessageDialog* question) {
            if (how == gui_test::PutAway::Escape) gui_test::DialogScreenshot(question, "search_stop_question");
            return gui_test::PutAwayQuestion(question, how);
        }));
        EXPECT_TRUE(IsBusy());
        EXPECT_TRUE(dlg->IsSearching());
    }
    EXPECT_TRUE(stopAnsweredBy([](wxGenericMessageDialog* question) {
        question->EndModal(wxID_YES);  // as its Yes button does
        return true;
    }));
    EXPECT_FALSE(IsBusy());
    reader->hold = false;
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsSearching(); }));
    EXPECT_EQ(prompter.Texts(), std::vector<std::u16string>(3, u"Are you sure to stop the search process?"));
    dlg->Destroy();
    gui_test::Pump();
}

bool Within(const wxWindow* window, const wxWindow* outer) {
    for (const wxWindow* w = window; w; w = w->GetParent())
        if (w == outer) return true;
    return false;
}

long SelectedRow(const CKorvidSearchListCtrl* list) {
    return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

// Searches started, stopped and cleared with real keys. While a search runs
// the keyboard is on Stop (Find, which had it, is greyed), and Tab reaches
// the result list and comes back; when the search ends it goes to the first
// row found, selected so that Down moves on, or with nothing found to Find;
// on the list already, it stays there. Stop by key: No leaves it on Stop,
// Yes ends the search as any end does. Clear keeps it. At every step it is
// on a control that is on and shown, and the control shows it.
TEST(SearchMessageDlg, TheKeyboardIsOnAShownControlThroughSearchesRunByKeys) {
    test::RecordingPrompter prompter;
    auto holding = std::make_unique<HoldingReader>();
    HoldingReader* reader = holding.get();
    auto scan = Scan(BuildMailbox(), 1, std::move(holding));
    MainTree main(*scan);
    Dlg* dlg = ShowDialog(*main.tree, scan);
    CKorvidSearchListCtrl* list = dlg->m_listResults;
    wxButton *find = dlg->m_btnFind, *clear = dlg->m_btnClear, *stop = dlg->m_btnStop;
    dlg->Raise();  // as a window manager activates a new window
    ASSERT_TRUE(gui_test::WaitUntil([&] { return dlg->IsActive() && Within(wxWindow::FindFocus(), dlg->m_tree); }));
    dlg->m_tree->SetCheck(dlg->m_tree->GetRootItem());

    wxUIActionSimulator sim;
    auto press = [&](int key, int modifiers = wxMOD_NONE) {
        ASSERT_TRUE(gui_test::Deliver([&] { sim.Char(key, modifiers); })) << key;
    };
    auto expectKeyboardOn = [&](wxWindow* control) {
        wxWindow* focus = wxWindow::FindFocus();
        EXPECT_TRUE(Within(focus, control)) << (focus ? focus->GetClassInfo()->GetClassName() : L"nothing");
        EXPECT_TRUE(control->IsEnabled());
        EXPECT_TRUE(control->IsShownOnScreen());
    };
    auto looks = [](wxWindow* control) { return gui_test::Grab(control, wxRect(control->GetClientSize())); };
    // The empty list with the keyboard is framed in the selection colour:
    // how far the colour of its rows' edges is from it (the edge furthest).
    const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    auto emptyListUnframed = [&] {
        wxWindow* rows = list->RowsWindow();
        const wxSize size = rows->GetClientSize();
        const wxRect edges[] = {wxRect(0, 0, size.x, 2), wxRect(0, size.y - 2, size.x, 2), wxRect(0, 0, 2, size.y),
                                wxRect(size.x - 2, 0, 2, size.y)};
        int furthest = 0;
        for (const wxRect& edge : edges)
            furthest = std::max(furthest, gui_test::Distance(gui_test::Dominant(gui_test::Grab(rows, edge)), mark));
        return furthest;
    };
    auto findByKey = [&](const char* to) {
        dlg->m_editTo->SetValue(to);
        find->SetFocus();
        gui_test::Settle();
        press(' ');
    };
    auto waitForEnd = [&] {
        ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsSearching(); }));
        gui_test::Settle();
    };

    // Held at the first item it reads.
    reader->hold = true;
    findByKey("DANA");
    ASSERT_TRUE(gui_test::WaitUntil([&] { return reader->waiting > 0; }));
    EXPECT_FALSE(find->IsEnabled());
    expectKeyboardOn(stop);
    const wxImage stopWith = looks(stop);
    gui_test::DialogScreenshot(dlg, "search_message_dlg_keys_running");
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_GT(emptyListUnframed(), 60);
    press(WXK_TAB);
    expectKeyboardOn(list);
    EXPECT_FALSE(gui_test::SamePixels(looks(stop), stopWith));
    EXPECT_LT(emptyListUnframed(), 10);
    gui_test::DialogScreenshot(dlg, "search_message_dlg_keys_empty_list");
    press(WXK_TAB, wxMOD_SHIFT);
    expectKeyboardOn(stop);
    EXPECT_GT(emptyListUnframed(), 60);
    reader->hold = false;
    waitForEnd();

    // Found: the first row, in the selection colour; Down moves on.
    ASSERT_EQ(list->GetItemCount(), 5);
    expectKeyboardOn(list);
    EXPECT_EQ(SelectedRow(list), 0);
    wxRect row;
    ASSERT_TRUE(list->GetItemRect(0, row));
    row.SetWidth(std::min(row.width, list->GetClientSize().x));
    const wxColour drawn = gui_test::Dominant(gui_test::Grab(list, row));
    EXPECT_LT(gui_test::Distance(drawn, mark), 10) << drawn.GetAsString(wxC2S_HTML_SYNTAX);
    gui_test::DialogScreenshot(dlg, "search_message_dlg_keys_found");
    press(WXK_DOWN);
    EXPECT_EQ(SelectedRow(list), 1);

    // Nothing found: Find again, which shows it has the keyboard.
    findByKey("nobody");
    waitForEnd();
    EXPECT_EQ(dlg->GetStatusText(), "Total number of items found: 0");
    expectKeyboardOn(find);
    const wxImage findWith = looks(find);
    press(WXK_TAB);
    expectKeyboardOn(clear);
    EXPECT_FALSE(gui_test::SamePixels(looks(find), findWith));

    // Clear by key keeps it.
    press(' ');
    EXPECT_EQ(dlg->m_editTo->GetValue(), "");
    expectKeyboardOn(clear);

    // From the tree Shift+Tab goes round to the empty list, the last
    // control, which shows it has the keyboard; the next key acts there:
    // Tab goes on round to the tree.
    dlg->m_tree->SetFocus();
    gui_test::Settle();
    press(WXK_TAB, wxMOD_SHIFT);
    expectKeyboardOn(list);
    EXPECT_LT(emptyListUnframed(), 10);
    press(WXK_TAB);
    expectKeyboardOn(dlg->m_tree);
    EXPECT_GT(emptyListUnframed(), 60);

    // The keyboard put on the list while the search runs, with a row listed
    // (as the rows of a long search arrive), stays there, on that row, which
    // it selects.
    reader->waiting = 0;
    reader->hold = true;
    findByKey("DANA");
    ASSERT_TRUE(gui_test::WaitUntil([&] { return reader->waiting > 0; }));
    list->AppendRows({CKorvidSearchListCtrl::Row{}});
    press(WXK_TAB);
    expectKeyboardOn(list);
    reader->hold = false;
    waitForEnd();
    ASSERT_EQ(list->GetItemCount(), 6);
    expectKeyboardOn(list);
    EXPECT_EQ(SelectedRow(list), 0);

    // Stop by key: No, then Yes.
    reader->waiting = 0;
    reader->hold = true;
    findByKey("DANA");
    ASSERT_TRUE(gui_test::WaitUntil([&] { return reader->waiting > 0; }));
    expectKeyboardOn(stop);
    prompter.answers = {PromptAnswer::No, PromptAnswer::Yes};
    press(' ');
    EXPECT_TRUE(dlg->IsSearching());
    EXPECT_TRUE(IsBusy());
    expectKeyboardOn(stop);
    press(' ');
    EXPECT_FALSE(IsBusy());
    EXPECT_EQ(prompter.Texts(), std::vector<std::u16string>(2, u"Are you sure to stop the search process?"));
    reader->hold = false;
    waitForEnd();
    EXPECT_FALSE(stop->IsEnabled());
    expectKeyboardOn(list->GetItemCount() > 0 ? static_cast<wxWindow*>(list) : find);
    dlg->Destroy();
    gui_test::Pump();
}

TEST(SearchMessageDlg, DeepModeSearchesEveryHitWhenLostAndFoundIsChecked) {
    test::RecordingPrompter prompter;
    auto scan = Scan(BuildMailbox(), 3);
    MainTree main(*scan);
    Dlg* dlg = ShowDialog(*main.tree, scan);
    const wxTreeItemId lost = dlg->m_tree->GetLastChild(dlg->m_tree->GetRootItem());
    ASSERT_TRUE(lost.IsOk());
    EXPECT_EQ(dlg->m_tree->GetItemNode(lost), CXHtmlTree::kDeepHitsNode);
    dlg->m_editSubject->SetValue("re: b");
    dlg->m_tree->SetCheck(lost);
    Click(dlg, Dlg::IDC_BTN_FIND);
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !dlg->IsSearching(); }));
    gui_test::Settle();
    EXPECT_EQ(Column(dlg->m_listResults, 4), std::vector<std::string>{"Re: Budget"});
    EXPECT_EQ(Column(dlg->m_listResults, 6), std::vector<std::string>{"Lost & Found"});
    EXPECT_TRUE(prompter.messages.empty());
    dlg->Destroy();
    gui_test::Pump();
}

}  // namespace
}  // namespace qt

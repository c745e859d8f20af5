// The program's dialogs on small screens' work areas (1024 x 600 and
// 800 x 600, set in place of the test display's 1400 x 900): each lies inside
// them with every button, "Search Messages" shrinking its folder tree and
// result list (and on 800 pixels its filter's text boxes, with "Message has
// attachments" below the time filter), and the dialogs that fit keep the size
// and places they have on a large screen.
#include <gtest/gtest.h>
#include <wx/anybutton.h>
#include <wx/frame.h>
#include <wx/statbox.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/ui/about_dlg.h"
#include "app/ui/file_setting_dlg.h"
#include "app/ui/save_rec_data_dlg.h"
#include "app/ui/search_message_dlg.h"
#include "app/ui/search_pst_file_dlg.h"
#include "app/ui/work_area_fit.h"
#include "app/ui/xhtml_tree.h"
#include "gui_support.h"
#include "recording_prompter.h"

namespace qt {
namespace {

const wxRect kSmallScreen(0, 0, 1024, 600);
const wxRect kNarrowScreen(0, 0, 800, 600);

// Sets the dialogs' work area for one scope.
struct WorkArea {
    explicit WorkArea(std::optional<wxRect> area) { SetDialogWorkArea(area); }
    ~WorkArea() { SetDialogWorkArea(std::nullopt); }
};

// The main window the dialogs open over: placed so that a dialog centred on
// it would reach past the small screen's right and bottom edges.
struct Parent {
    Parent() {
        frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(300, 250), wxSize(900, 600));
        tree = new CXHtmlTree(frame, wxID_ANY);
        frame->Show();
        gui_test::Pump();
    }
    ~Parent() { frame->Destroy(); }
    wxFrame* frame = nullptr;
    CXHtmlTree* tree = nullptr;
};

struct Kind {
    const char* name;
    std::function<wxDialog*(Parent&)> make;
};

const Kind kDialogs[] = {
    {"Select Corrupted PST file", [](Parent& p) { return new CKorvidFileSettingDlg(p.frame); }},
    {"Select Output Type", [](Parent& p) { return new CKorvidSaveRecDataDlg(p.frame); }},
    {"Search Messages", [](Parent& p) { return new CKorvidSearchMessageDlg(p.frame, *p.tree, nullptr); }},
    {"About", [](Parent& p) { return new CKorvidAboutDlg(p.frame, ProductLinks{}); }},
    {"Search PST files", [](Parent& p) { return new CKorvidSearchPSTFileDlg(p.frame); }},
};

struct Shown {
    wxSize client;
    std::vector<wxRect> rects;  // the controls', in their order
};

Shown Measure(wxDialog* dialog) {
    Shown shown{dialog->GetClientSize(), {}};
    for (wxWindow* child : dialog->GetChildren()) shown.rects.push_back(child->GetRect());
    return shown;
}

void ShowAndWait(wxDialog* dialog) {
    dialog->Show();
    ASSERT_TRUE(gui_test::WaitUntil([&] { return dialog->IsShownOnScreen(); }));
    gui_test::Pump(100);
}

// The dialog's frame, with the room the fit allows for the window manager's,
// and every control's screen rectangle lie inside the area.
void ExpectInside(wxDialog* dialog, const wxRect& area) {
    const wxSize client = dialog->GetClientSize();
    const wxRect frame(dialog->GetPosition(),
                       client + wxSize(kFrameAllowanceX, kFrameAllowanceY));
    EXPECT_TRUE(area.Contains(frame)) << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height;
    for (wxWindow* child : dialog->GetChildren()) {
        const wxRect r = child->GetRect();
        EXPECT_TRUE(wxRect(client).Contains(r)) << child->GetClassInfo()->GetClassName() << " " << r.x << ","
                                                << r.y << " " << r.width << "x" << r.height;
        if (dynamic_cast<wxAnyButton*>(child) && child->IsShown()) {
            EXPECT_TRUE(area.Contains(child->GetScreenRect())) << child->GetLabel();
        }
    }
}

// No two shown controls overlap, and a control that meets a box lies wholly
// inside it: nothing hides another.
void ExpectApart(wxDialog* dialog) {
    std::vector<wxWindow*> shown;
    for (wxWindow* child : dialog->GetChildren())
        if (child->IsShown()) shown.push_back(child);
    auto name = [](wxWindow* w) {
        return wxString(w->GetClassInfo()->GetClassName()).utf8_string() + " '" + w->GetLabel().utf8_string() + "'";
    };
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            wxWindow *a = shown[i], *b = shown[j];
            const bool aBox = dynamic_cast<wxStaticBox*>(a), bBox = dynamic_cast<wxStaticBox*>(b);
            const wxRect ra = a->GetRect(), rb = b->GetRect();
            if (!ra.Intersects(rb)) continue;
            if (aBox && ra.Contains(rb)) continue;
            if (bBox && rb.Contains(ra)) continue;
            ADD_FAILURE() << name(a) << " and " << name(b) << " overlap";
        }
}

TEST(WorkAreaFit, EveryDialogLiesInsideASmallScreenWithAllItsButtons) {
    test::RecordingPrompter prompter;
    Parent parent;
    for (const Kind& kind : kDialogs) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<wxDialog> large(kind.make(parent));
        ShowAndWait(large.get());
        const Shown specified = Measure(large.get());
        large->Hide();
        if (std::string(kind.name) != "Search Messages") {
            for (const wxRect& screen : {kSmallScreen, kNarrowScreen}) {
                SCOPED_TRACE(screen.width);
                WorkArea small(screen);
                const std::unique_ptr<wxDialog> dialog(kind.make(parent));
                ShowAndWait(dialog.get());
                ExpectInside(dialog.get(), screen);
                // It fits: the size and the places it has on a large screen.
                const Shown shown = Measure(dialog.get());
                EXPECT_EQ(shown.client, specified.client);
                EXPECT_EQ(shown.rects, specified.rects);
            }
            continue;
        }
        // (On 800 pixels: SearchMessagesFitsEachSmallScreenWithEveryControlReachable.)
        WorkArea small(kSmallScreen);
        const std::unique_ptr<wxDialog> dialog(kind.make(parent));
        ShowAndWait(dialog.get());
        ExpectInside(dialog.get(), kSmallScreen);
        const Shown shown = Measure(dialog.get());
        gui_test::Screenshot(dialog.get(), "search_messages_1024x600");
        const wxSize lost = specified.client - shown.client;
        EXPECT_GT(lost.x, 0);
        EXPECT_GT(lost.y, 0);
        // The tree gives up the width, the list the height; the filter keeps
        // its shape beside them.
        auto rect = [](const std::unique_ptr<wxDialog>& d, int id) { return d->FindWindow(id)->GetRect(); };
        using Dlg = CKorvidSearchMessageDlg;
        const wxRect tree = rect(large, Dlg::IDC_TREE), list = rect(large, Dlg::IDC_LIST_RESULTS);
        EXPECT_EQ(rect(dialog, Dlg::IDC_TREE), wxRect(tree.GetPosition(), tree.GetSize() - lost));
        EXPECT_EQ(rect(dialog, Dlg::IDC_LIST_RESULTS),
                  wxRect(list.GetPosition() - wxPoint(lost.x, 0), list.GetSize() - wxSize(0, lost.y)));
        for (int id : {Dlg::IDC_EDIT_FROM, Dlg::IDC_BTN_FIND, Dlg::IDC_BTN_STOP, Dlg::IDC_CHK_RECEIVED_AFTER,
                       Dlg::IDC_CHK_ATTACHMENTS}) {
            const wxRect before = rect(large, id);
            EXPECT_EQ(rect(dialog, id), wxRect(before.x - lost.x, before.y, before.width, before.height)) << id;
        }
        EXPECT_EQ(rect(dialog, Dlg::IDC_PROGRESS).y, rect(large, Dlg::IDC_PROGRESS).y - lost.y);
    }
}

// "Search Messages" on the screens of small notebooks and old monitors: the
// whole dialog, every control, lies on the screen and no control hides
// another. Where the folder tree alone can give the width, the filter keeps
// its shape; on an 800 pixel screen "Message has attachments" goes below the
// time filter, where Tab reaches it after the pickers, and the text boxes
// give up width, Find, Clear and Stop beside them.
TEST(WorkAreaFit, SearchMessagesFitsEachSmallScreenWithEveryControlReachable) {
    test::RecordingPrompter prompter;
    Parent parent;
    using Dlg = CKorvidSearchMessageDlg;
    const std::unique_ptr<Dlg> large(new Dlg(parent.frame, *parent.tree, nullptr));
    ShowAndWait(large.get());
    auto rect = [](wxDialog* d, int id) { return d->FindWindow(id)->GetRect(); };
    const wxRect edit = rect(large.get(), Dlg::IDC_EDIT_FROM), list = rect(large.get(), Dlg::IDC_LIST_RESULTS);
    large->Hide();
    struct Screen {
        wxRect area;
        bool narrow;  // the filter rearranged
    };
    for (const Screen& screen :
         {Screen{{0, 0, 1024, 600}, false}, Screen{{0, 0, 1024, 768}, false}, Screen{{0, 0, 800, 600}, true},
          Screen{{0, 24, 800, 552}, true}}) {  // under a panel and above a task bar
        const std::string name = std::to_string(screen.area.width) + "x" + std::to_string(screen.area.height);
        SCOPED_TRACE(name);
        WorkArea small(screen.area);
        const std::unique_ptr<Dlg> dialog(new Dlg(parent.frame, *parent.tree, nullptr));
        Dlg* dlg = dialog.get();
        ShowAndWait(dlg);
        gui_test::Screenshot(dlg, "search_messages_fit_" + name);
        ExpectInside(dlg, screen.area);
        ExpectApart(dlg);
        for (wxWindow* child : dlg->GetChildren())
            EXPECT_TRUE(screen.area.Contains(child->GetScreenRect())) << child->GetClassInfo()->GetClassName();

        std::vector<wxWindow*> order;
        wxRect timeBox;
        for (wxWindow* child : dlg->GetChildren()) {
            if (child->AcceptsFocusFromKeyboard()) order.push_back(child);
            if (child->GetLabel() == "Select Time Filter") timeBox = child->GetRect();
        }
        const wxRect attachments = dlg->m_chkAttachments->GetRect();
        if (!screen.narrow) {
            EXPECT_EQ(rect(dlg, Dlg::IDC_EDIT_FROM).GetSize(), edit.GetSize());
            EXPECT_EQ(attachments.y, rect(large.get(), Dlg::IDC_CHK_ATTACHMENTS).y);
            EXPECT_EQ(rect(dlg, Dlg::IDC_LIST_RESULTS).y, list.y);
            continue;
        }
        // Below the time filter and above the list; after the pickers and
        // before the list for Tab.
        EXPECT_EQ(attachments.x, timeBox.x);
        EXPECT_GT(attachments.y, timeBox.GetBottom());
        EXPECT_LT(attachments.GetBottom(), rect(dlg, Dlg::IDC_LIST_RESULTS).y);
        const auto at = [&](wxWindow* w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
        EXPECT_EQ(at(dlg->m_chkAttachments), at(dlg->m_dtpReceivedAfter) + 1);
        EXPECT_EQ(at(dlg->m_listResults), at(dlg->m_chkAttachments) + 1);
        // Find, Clear and Stop stay beside the text boxes, which keep a
        // useful width.
        const wxRect from = rect(dlg, Dlg::IDC_EDIT_FROM), find = rect(dlg, Dlg::IDC_BTN_FIND);
        EXPECT_EQ(find.x - from.GetRight(), rect(large.get(), Dlg::IDC_BTN_FIND).x - edit.GetRight());
        EXPECT_GE(from.width, dlg->ConvertDialogToPixels(wxSize(100, 0)).x);
    }
}

TEST(WorkAreaFit, OnAStillSmallerScreenTheFileSearchListGivesUpHeight) {
    test::RecordingPrompter prompter;
    Parent parent;
    const wxRect area(0, 0, 800, 480);
    WorkArea small(area);
    std::unique_ptr<wxDialog> dialog(kDialogs[4].make(parent));
    auto* search = static_cast<CKorvidSearchPSTFileDlg*>(dialog.get());
    ShowAndWait(dialog.get());
    ExpectInside(dialog.get(), area);
    EXPECT_EQ(search->GetClientSize().y, area.height - kFrameAllowanceY);
    EXPECT_LT(search->m_listFiles->GetSize().y, search->ConvertDialogToPixels(wxSize(0, 138)).y);
    EXPECT_GT(search->m_btnOk->GetPosition().y, search->m_listFiles->GetRect().GetBottom());
}

}  // namespace
}  // namespace qt

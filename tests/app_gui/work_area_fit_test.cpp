// The program's dialogs on a small screen's work area (1024 x 600, set in
// place of the test display's 1400 x 900): each lies inside it with every
// button, "Search Messages" shrinking its folder tree and result list, and
// the dialogs that fit keep the size and places they have on a large screen.
#include <gtest/gtest.h>
#include <wx/anybutton.h>
#include <wx/frame.h>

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

TEST(WorkAreaFit, EveryDialogLiesInsideASmallScreenWithAllItsButtons) {
    test::RecordingPrompter prompter;
    Parent parent;
    for (const Kind& kind : kDialogs) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<wxDialog> large(kind.make(parent));
        ShowAndWait(large.get());
        const Shown specified = Measure(large.get());
        large->Hide();
        WorkArea small(kSmallScreen);
        const std::unique_ptr<wxDialog> dialog(kind.make(parent));
        ShowAndWait(dialog.get());
        ExpectInside(dialog.get(), kSmallScreen);
        const Shown shown = Measure(dialog.get());
        if (std::string(kind.name) != "Search Messages") {
            // It fits: the size and the places it has on a large screen.
            EXPECT_EQ(shown.client, specified.client);
            EXPECT_EQ(shown.rects, specified.rects);
            continue;
        }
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
        for (int id : {Dlg::IDC_EDIT_FROM, Dlg::IDC_BTN_FIND, Dlg::IDC_BTN_STOP, Dlg::IDC_CHK_RECEIVED_AFTER}) {
            const wxRect before = rect(large, id);
            EXPECT_EQ(rect(dialog, id), wxRect(before.x - lost.x, before.y, before.width, before.height)) << id;
        }
        EXPECT_EQ(rect(dialog, Dlg::IDC_PROGRESS).y, rect(large, Dlg::IDC_PROGRESS).y - lost.y);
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

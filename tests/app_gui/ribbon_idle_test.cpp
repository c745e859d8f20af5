// The ribbon button whose click opened a modal dialog is drawn idle while the
// dialog is up, after the pointer has left for the dialog: neither pressed
// nor lit. The toolkit would keep it pressed until the click's handler
// returns, that is until the dialog closes. A box of the dialog's own that
// comes and goes, the pointer resting on the button meanwhile, lights
// nothing either.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
// After msgdlg.h, which declares its base.
#include <wx/generic/msgdlgg.h>
#include <wx/ribbon/art.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <map>

#include "open_fixture.h"

namespace qt {
namespace {

using open_test::OpenRecoveryTest;

// The ribbon's look, recording the state each button was last drawn in.
class RecordingArt : public wxRibbonAUIArtProvider {
public:
    void DrawButtonBarButton(wxDC& dc, wxWindow* bar, const wxRect& rect, wxRibbonButtonKind kind, long state,
                             const wxString& label, const wxBitmap& large, const wxBitmap& small) override {
        drawn[label] = state;
        wxRibbonAUIArtProvider::DrawButtonBarButton(dc, bar, rect, kind, state, label, large, small);
    }
    std::map<wxString, long> drawn;
};

// Draws one bar with the recording look for one scope.
class ArtOnBar {
public:
    ArtOnBar(wxRibbonButtonBar* bar, wxRibbonArtProvider* art) : m_bar(bar), m_previous(bar->GetArtProvider()) {
        m_bar->SetArtProvider(art);
        m_bar->Realize();
    }
    ~ArtOnBar() {
        m_bar->SetArtProvider(m_previous);
        m_bar->Realize();
    }

private:
    wxRibbonButtonBar* m_bar;
    wxRibbonArtProvider* m_previous;
};

wxDialog* ModalDialogOnShow() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal() && dialog->IsShownOnScreen())
            return dialog;
    return nullptr;
}

TEST_F(OpenRecoveryTest, TheButtonThatOpenedADialogIsDrawnIdleWhileTheDialogIsUp) {
    OpenAndWait(open_test::BuildMailbox(open_test::Layout::Unicode, open_test::Encoding::None, u"a", "idle.pst"),
                open_test::kStandard);
    ASSERT_FALSE(frame->GetFolderTree()->IsEmpty());
    frame->GetFolderTree()->SetCheck(frame->GetFolderTree()->GetRootItem(), true);  // for Save
    struct Case {
        const char* label;
        int button;
        bool boxInside = false;  // the pointer stays on the button while a box of the dialog comes and goes
    };
    const Case cases[] = {
        {"Open", ID_START_RECOVERY},
        {"Save", ID_SAVE_RECOVERED_DATA},
        {"Search", ID_SEARCH_MESSAGES},
        {"About", ID_ABOUT},
        {"About", ID_ABOUT, true},
    };
    wxUIActionSimulator sim;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + (c.boxInside ? ", a box inside" : ""));
        CRibbonButtonBarCls* bar = frame->GetButtonBar(c.button);
        ASSERT_NE(bar, nullptr);
        RecordingArt art;
        ArtOnBar recording(bar, &art);
        frame->Raise();
        gui_test::Pump(100);
        const wxRect rect = bar->GetItemRect(c.button);
        const wxPoint button = bar->ClientToScreen(rect.GetPosition() + rect.GetSize() / 2);
        sim.MouseMove(button);
        ASSERT_TRUE(gui_test::WaitUntil([&] { return bar->GetHoveredItem() == bar->GetItemById(c.button); }));

        // From inside the dialog's modal loop, a step at each tick of the
        // watch: the pointer moves onto the dialog (or a box comes and goes);
        // then the bar is drawn afresh and the dialog is closed.
        wxDialog* dialog = nullptr;
        bool stepped = false;
        long drawn = -1;
        wxTimer watch;
        watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!dialog) {
                dialog = ModalDialogOnShow();
                return;
            }
            if (!stepped) {
                stepped = true;
                if (!c.boxInside) {
                    sim.MouseMove(dialog->GetScreenRect().GetPosition() + dialog->GetSize() / 2);
                    return;
                }
                wxGenericMessageDialog box(dialog, "A step of the dialog.", "Quenda Tessaloom", wxOK);
                wxTheApp->CallAfter([&box] {
                    gui_test::WaitUntil([&] { return box.IsShownOnScreen(); });
                    box.EndModal(wxID_OK);
                });
                box.ShowModal();
                return;
            }
            watch.Stop();
            gui_test::Pump(200);
            art.drawn.clear();
            bar->Refresh();
            bar->Update();
            gui_test::Pump(100);
            if (art.drawn.count(c.label)) drawn = art.drawn[c.label];
            gui_test::DialogScreenshot(frame->GetRibbonBar(), std::string("ribbon_while_dialog_of_") + c.label +
                                                                  (c.boxInside ? "_after_a_box" : ""));
            dialog->EndModal(wxID_CANCEL);
        });
        watch.Start(100);
        sim.MouseClick();
        ASSERT_TRUE(gui_test::WaitUntil([&] { return dialog && !ModalDialogOnShow(); }));
        ASSERT_NE(drawn, -1) << "the button was not drawn";
        EXPECT_EQ(drawn & wxRIBBON_BUTTONBAR_BUTTON_ACTIVE_MASK, 0) << "drawn pressed";
        EXPECT_EQ(drawn & wxRIBBON_BUTTONBAR_BUTTON_HOVER_MASK, 0) << "drawn lit";
    }
}

}  // namespace
}  // namespace qt

/*
 * Drives the about dialog with simulated keys, a mouse drag, a link click and an OK press. It
 * checks the title, the links, the version label, and that only OK produces a button id. A second
 * test checks where the help page resolves with default and custom links.
 */
#include <gtest/gtest.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "app/ui/about_dlg.h"
#include "gui_support.h"
#include "recording_prompter.h"

namespace qt {
namespace {

TEST(AboutDialog, EnterAndEscapeKeepItOpenDragMovesItOkClosesIt) {
    test::RecordingPrompter prompter;
    auto* dlg = new CKorvidAboutDlg(nullptr, ProductLinks{});
    int result = -1;
    // Records the id of any button event reaching the dialog. Skip keeps default handling running;
    // -1 means no button event arrived.
    dlg->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) { result = e.GetId(); e.Skip(); });
    dlg->Show();
    ASSERT_TRUE(gui_test::WaitUntil([&] { return dlg->IsShownOnScreen(); }));
    gui_test::Pump(300);
    EXPECT_EQ(dlg->GetTitle(), "Quenda Tessaloom");
    EXPECT_EQ(dlg->SiteLink()->GetToolTipText(), "Company website");
    // rfind with position 0 returns 0 only when the URL starts with "mailto:".
    EXPECT_EQ(dlg->SupportLink()->GetURL().rfind("mailto:", 0), 0u);
    EXPECT_EQ(dlg->SalesLink()->GetToolTipText(), "Sales email address");
    // The version the build was made with, under the product name.
    ASSERT_TRUE(dlg->VersionText());
    EXPECT_EQ(dlg->VersionText()->GetLabel(), wxString("Version ") + QT_PROJECT_VERSION);
    EXPECT_TRUE(dlg->VersionText()->IsShownOnScreen());
    gui_test::Screenshot(dlg, "about_dialog");

    wxUIActionSimulator sim;
    // Raising and focusing the dialog makes the simulated keys go to it.
    dlg->Raise();
    dlg->SetFocus();
    gui_test::Pump(100);
    sim.Char(WXK_RETURN);
    gui_test::Pump(200);
    sim.Char(WXK_ESCAPE);
    gui_test::Pump(200);
    EXPECT_TRUE(dlg->IsShown());
    // A result still at -1 shows that neither Return nor Escape produced a button event.
    EXPECT_EQ(result, -1);

    // Press inside the box (below the banner, away from the controls) and drag.
    wxPoint before = dlg->GetPosition();
    // For a client height of 300 this presses at (8, 150) in client coordinates.
    wxPoint start = dlg->ClientToScreen(wxPoint(8, dlg->GetClientSize().y / 2));
    sim.MouseMove(start);
    gui_test::Pump(100);
    sim.MouseDown();
    gui_test::Pump(100);
    // Five steps of (12, 8) move the pointer 60 right and 40 down in total.
    for (int step = 1; step <= 5; ++step) {
        sim.MouseMove(start + wxPoint(12 * step, 8 * step));
        gui_test::Pump(60);
    }
    sim.MouseUp();
    EXPECT_TRUE(gui_test::WaitUntil([&] { return dlg->GetPosition() != before; }));

    // A link opens through the shell interface.
    wxHyperlinkEvent click(dlg->SiteLink(), dlg->SiteLink()->GetId(), dlg->SiteLink()->GetURL());
    dlg->SiteLink()->GetEventHandler()->ProcessEvent(click);
    ASSERT_EQ(prompter.opened.size(), 1u);

    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(dlg->FindWindow(wxID_OK));
    dlg->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
    gui_test::Pump(100);
    EXPECT_EQ(result, wxID_OK);
    dlg->Destroy();
    gui_test::Pump();
}

TEST(AboutDialog, HelpPageIsOurInstalledFile) {
    std::string where = HelpPageLocation(ProductLinks{});
    EXPECT_EQ(where.rfind("file://", 0), 0u);
    EXPECT_NE(where.find("help.html"), std::string::npos);
    ProductLinks custom;
    custom.helpPage = "https://example.invalid/help";
    EXPECT_EQ(HelpPageLocation(custom), custom.helpPage);
}

}  // namespace
}  // namespace qt

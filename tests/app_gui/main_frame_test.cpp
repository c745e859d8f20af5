#include <sys/stat.h>
#include <wx/ribbon/page.h>
#include <wx/ribbon/panel.h>
#include <wx/timer.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include "app/ui/app_art.h"
#include "app/ui/splash_screen.h"
#include "app/ui/text_convert.h"
#include "app/ui/wx_prompter.h"
#include "withdrawable_prompter.h"
#include "dialog_screenshot.h"
#include "shell_fixture.h"

namespace qt {
namespace {

using test::ShellTest;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST_F(ShellTest, StartsWithTheRibbonThePanesAndStopGreyed) {
    EXPECT_EQ(frame->GetTitle(), "Quenda Tessaloom");

    // One page, three panels, ten buttons in the order of their images.
    wxRibbonBar* ribbon = frame->GetRibbonBar();
    ASSERT_EQ(ribbon->GetPageCount(), 1u);
    wxRibbonPage* page = ribbon->GetPage(0);
    EXPECT_EQ(page->GetLabel(), "Quenda Tessaloom");
    std::vector<wxString> panels;
    std::vector<int> ids;
    for (wxWindow* child : page->GetChildren()) {
        auto* panel = wxDynamicCast(child, wxRibbonPanel);
        if (!panel) continue;
        panels.push_back(panel->GetLabel());
        for (wxWindow* inner : panel->GetChildren())
            if (auto* bar = wxDynamicCast(inner, wxRibbonButtonBar))
                for (size_t i = 0; i < bar->GetButtonCount(); ++i) ids.push_back(bar->GetItemId(bar->GetItem(i)));
    }
    EXPECT_EQ(panels, (std::vector<wxString>{"Quenda Tessaloom", "Recovery Snapshots", "About Tessaloom"}));
    EXPECT_EQ(ids, (std::vector<int>{313, 314, 315, 316, 343, 317, 318, 319, 322, 323}));
    EXPECT_FALSE(frame->IsStopEnabled());

    // The panes: "Folder List" on the left, the output tabs at the bottom.
    wxAuiPaneInfo& folders = frame->GetDockManager().GetPane(frame->GetFileView());
    EXPECT_EQ(folders.caption, "Folder List");
    EXPECT_EQ(folders.dock_direction, wxAUI_DOCK_LEFT);
    EXPECT_FALSE(folders.HasCloseButton());
    wxAuiPaneInfo& output = frame->GetDockManager().GetPane(frame->GetOutputWnd());
    EXPECT_EQ(output.dock_direction, wxAUI_DOCK_BOTTOM);
    EXPECT_FALSE(output.HasCaption());
    wxAuiNotebook* tabs = frame->GetOutputTabs();
    ASSERT_EQ(tabs->GetPageCount(), 2u);
    EXPECT_EQ(tabs->GetPageText(0), "Log Window");
    EXPECT_EQ(tabs->GetPageText(1), "File Viewer");
    EXPECT_EQ(tabs->GetSelection(), 0);
    EXPECT_EQ(frame->GetLogList()->GetColumnWidth(0), 1500);
    EXPECT_TRUE(frame->GetLogList()->HasFlag(wxLC_NO_HEADER));
    EXPECT_TRUE(frame->GetFolderTree() != nullptr);
    EXPECT_TRUE(frame->GetViewer() != nullptr);

    // Status bar, progress bar hidden at idle, caption bar.
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Quenda Tessaloom");
    EXPECT_FALSE(frame->GetProgressBar()->IsShown());
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), "Quenda Tessaloom");

    // The grid: six columns, the first three of fixed width and the others
    // fitted to the grid's width, a 30-pixel row header.
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    ASSERT_EQ(grid->GetNumberCols(), 6);
    int sum = 0;
    for (int c = 0; c < 6; ++c) sum += grid->GetColSize(c);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(grid->GetColSize(c), 20) << c;
    EXPECT_EQ(sum, grid->GetClientSize().x - 30);
    EXPECT_FALSE(grid->CanDragColSize(0));
    EXPECT_TRUE(grid->CanDragColSize(3));
    EXPECT_EQ(grid->GetRowLabelSize(), 30);
    EXPECT_EQ(grid->GetSelectionMode(), wxGrid::wxGridSelectRows);

    gui_test::Screenshot(frame, "main_frame");
}

TEST_F(ShellTest, UserMessagesFromAWorkerReachTheWidgetsOnTheUiThread) {
    const std::string preview = test::TempDir() + "/Tmp1.html";
    std::thread worker([&] {
        frame->Log(u"Checking PST file integrity....");
        frame->Log(u"");  // adds no row
        frame->Send(UWM_PROGRESS_RANGE, 10, 110);
        for (int i = 1; i <= 60; ++i) frame->Send(UWM_PROGRESS_POS, static_cast<std::uint64_t>(10 + i), 0);
        frame->Send(UWM_PROGRESS_POS, 0, 0);                                   // ignored
        frame->Send(UWM_PROGRESS_POS, static_cast<std::uint64_t>(-5), 0);      // ignored
        frame->SetCaptionText(u"Total email items found: [3]");
        frame->Send(UWM_SELECT_OUTPUT_TAB, 1, 0);
        frame->ShowPreviewFile(preview);
        frame->Log(std::u16string(400, u'w'));
    });
    worker.join();
    ASSERT_TRUE(gui_test::WaitUntil([&] { return frame->GetLogList()->GetItemCount() == 2; }));
    gui_test::Pump(100);
    EXPECT_EQ(frame->GetLogList()->GetItemText(0), "Checking PST file integrity....");
    EXPECT_EQ(frame->GetProgressLower(), 10);
    EXPECT_EQ(frame->GetProgressUpper(), 110);
    EXPECT_EQ(frame->GetProgressPos(), 70);
    EXPECT_EQ(frame->GetProgressBar()->GetValue(), 60);
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), "Total email items found: [3]");
    EXPECT_EQ(frame->GetOutputTabs()->GetSelection(), 1);
    EXPECT_EQ(frame->m_strPreviewFilePath, preview);

    // On the UI thread a message is handled before Send returns.
    frame->Send(UWM_SELECT_OUTPUT_TAB, 0, 0);
    EXPECT_EQ(frame->GetOutputTabs()->GetSelection(), 0);
    frame->Send(UWM_PROGRESS_POS, 500, 0);  // kept inside the range
    EXPECT_EQ(frame->GetProgressPos(), 110);
    EXPECT_EQ(frame->Send(0x123, 0, 0), 0);  // not one of ours
}

TEST_F(ShellTest, ActivityTimerCreepsAndWrapsAtOneThousand) {
    frame->Send(UWM_PROGRESS_RANGE, 0, 1000);
    frame->Send(UWM_PROGRESS_POS, 998, 0);
    wxTimer source(frame, ID_ACTIVITY_TIMER);
    auto tick = [&] {
        wxTimerEvent event(source);
        frame->ProcessWindowEvent(event);
    };
    tick();
    EXPECT_EQ(frame->GetProgressPos(), 999);
    tick();
    EXPECT_EQ(frame->GetProgressPos(), 1000);
    tick();
    EXPECT_EQ(frame->GetProgressPos(), 0);
    tick();
    EXPECT_EQ(frame->GetProgressPos(), 1);
}

TEST_F(ShellTest, StopAndCloseFollowTheOperation) {
    std::atomic<bool> ended{false};
    bool endHandled = false;
    // The worker goes on until it sees the stop request.
    ASSERT_TRUE(frame->StartOperation(
        [&] {
            while (IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ended = true;
        },
        [&] { endHandled = true; }));
    EXPECT_TRUE(frame->IsStopEnabled());
    EXPECT_FALSE(frame->StartOperation([] {}));  // one operation at a time

    // Close while it runs: refused with the text, the operation goes on.
    EXPECT_FALSE(frame->Close());
    gui_test::Pump(50);
    ASSERT_TRUE(frameRef);
    ASSERT_EQ(Prompter().messages.size(), 1u);
    EXPECT_EQ(Prompter().messages[0].text, kCloseRefusal);
    EXPECT_EQ(Prompter().messages[0].icon, PromptIcon::Information);
    EXPECT_TRUE(IsBusy());
    EXPECT_FALSE(ended);

    // Stop answered No: nothing changes. Yes: the stop is requested.
    wxCommandEvent stop(wxEVT_MENU, ID_STOP);
    Prompter().answers = {PromptAnswer::No};
    frame->ProcessWindowEvent(stop);
    EXPECT_EQ(Prompter().messages.back().text, kStopQuestion);
    EXPECT_EQ(Prompter().messages.back().icon, PromptIcon::Information);
    EXPECT_TRUE(IsBusy());
    Prompter().answers = {PromptAnswer::Yes};
    frame->ProcessWindowEvent(stop);
    EXPECT_FALSE(IsBusy());
    EXPECT_FALSE(frame->IsStopEnabled());

    // It counts as running until the worker is joined.
    ASSERT_TRUE(gui_test::WaitUntil([&] { return endHandled; }));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(Gate().IsRunning());

    // Idle: Close asks; No keeps the window; Yes ends it and removes the work
    // folder of this process.
    const std::string folder = AppCore().GetTempFolder();
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder + "Tmp1.html") << "<p>preview</p>";
    frame->m_scan = std::make_shared<ScanState>();
    frame->m_scan->m_pReader = std::make_unique<PstClass>();
    frame->m_pPstReader = frame->m_scan->m_pReader.get();
    Prompter().messages.clear();
    Prompter().answers = {PromptAnswer::No};
    EXPECT_FALSE(frame->Close());
    gui_test::Pump(50);
    ASSERT_TRUE(frameRef);
    ASSERT_EQ(Prompter().messages.size(), 1u);
    EXPECT_EQ(Prompter().messages[0].text, kCloseQuestion);
    EXPECT_EQ(Prompter().messages[0].icon, PromptIcon::Question);
    EXPECT_TRUE(Exists(folder));
    Prompter().answers = {PromptAnswer::Yes};
    frame->Close();
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !frameRef; }));
    EXPECT_FALSE(Exists(folder));
}

TEST_F(ShellTest, StopStaysGreyedWhileAStoppedOperationWindsDown) {
    std::atomic<bool> release{false};
    ASSERT_TRUE(frame->StartOperation([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    Prompter().answers = {PromptAnswer::Yes};
    wxCommandEvent stop(wxEVT_MENU, ID_STOP);
    frame->ProcessWindowEvent(stop);
    gui_test::Pump(50);
    EXPECT_TRUE(Gate().IsStopping());
    EXPECT_FALSE(frame->IsStopEnabled());
    EXPECT_FALSE(frame->Close());  // still stopping: refused
    EXPECT_EQ(Prompter().messages.back().text, kCloseRefusal);
    EXPECT_FALSE(frame->StartOperation([] {}));
    release = true;
    ASSERT_TRUE(gui_test::WaitUntil([] { return !Gate().IsRunning(); }));
}

// A save ends while "Are you sure to stop the running process?" waits: the
// question goes away as No before "Saving process completed" shows, and
// nothing is stopped.
TEST_F(ShellTest, TheStopQuestionGoesAwayWhenTheSaveEndsFirst) {
    gui_test::WithdrawablePrompter prompts;
    const std::u16string done = u"Saving process completed: 1 item saved from 1 folder to /tmp/out.";
    std::atomic<bool> release{false};
    bool ended = false;
    ASSERT_TRUE(frame->StartOperation(
        [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // As the save ends: its busy flag dropped, then its result shown.
            BusyFlag().store(false);
            frame->ShowMessage(done);
        },
        [&] { ended = true; }));

    bool ran = false, questionShown = false, goneAtNotice = false, goneAfterEnd = false;
    frame->CallAfter([&] {
        ran = true;
        wxGenericMessageDialog* question = nullptr;
        questionShown = gui_test::WaitUntil([&] { return (question = gui_test::ShownQuestion()) != nullptr; });
        if (!question) return;
        EXPECT_EQ(question->GetMessage(), ToWx(kStopQuestion));
        gui_test::DialogScreenshot(question, "stop_question_open");
        release = true;
        goneAtNotice = gui_test::WaitUntil([&] { return prompts.messages.size() == 2; }) && !gui_test::ShownQuestion();
        goneAfterEnd = gui_test::WaitUntil([&] { return ended; }) && !gui_test::ShownQuestion();
        if (question->IsModal()) question->EndModal(wxID_CANCEL);  // never leave the test waiting
    });
    wxCommandEvent stop(wxEVT_MENU, ID_STOP);
    frame->ProcessWindowEvent(stop);  // returns when the question has gone
    ASSERT_TRUE(gui_test::WaitUntil([&] { return ran; }));

    EXPECT_TRUE(questionShown);
    EXPECT_TRUE(goneAtNotice);
    EXPECT_TRUE(goneAfterEnd);
    EXPECT_FALSE(frame->IsStopQuestionOpen());
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(prompts.messages[0].text, kStopQuestion);
    EXPECT_EQ(prompts.messages[1].text, done);
    EXPECT_EQ(prompts.messages[1].buttons, PromptButtons::Ok);
    EXPECT_FALSE(Gate().IsRunning());
    EXPECT_FALSE(gui_test::ShownQuestion());
    gui_test::DialogScreenshot(frame, "stop_question_withdrawn");

    // A question answered while the operation still runs stops it as before.
    release = false;
    ASSERT_TRUE(frame->StartOperation([&] {
        while (IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    frame->CallAfter([&] {
        wxGenericMessageDialog* question = nullptr;
        if (gui_test::WaitUntil([&] { return (question = gui_test::ShownQuestion()) != nullptr; }))
            question->EndModal(wxID_YES);
    });
    frame->ProcessWindowEvent(stop);
    EXPECT_FALSE(IsBusy());
    EXPECT_TRUE(gui_test::WaitUntil([] { return !Gate().IsRunning(); }));
}

TEST(Splash, ShowsTheShapedPictureWithTheVersionAndGoesAway) {
    auto* splash = new CSplashScreenEx;
    wxWeakRef<CSplashScreenEx> ref(splash);
    ASSERT_TRUE(splash->Create(nullptr, wxEmptyString, 0, SPLASH_CENTER_SCREEN));
    ASSERT_TRUE(splash->SetBitmap(art::SplashPicture(), 255, 0, 255));
    splash->SetText("v17.0");
    splash->Show();
    ASSERT_TRUE(gui_test::WaitUntil([&] { return splash->IsShownOnScreen(); }));
    EXPECT_EQ(splash->GetSize(), wxSize(480, 269));
    wxRect screen = wxDisplay(0u).GetGeometry();
    EXPECT_EQ(splash->GetPosition(), wxPoint((screen.width - 480) / 2, (screen.height - 269) / 2));
    // The corners lie outside the rounded card: cut away by the shape.
    const auto& rects = splash->GetShapeRects();
    ASSERT_FALSE(rects.empty());
    for (const RegionRect& r : rects) {
        EXPECT_FALSE(r.top == 268 && r.left == 0);
        EXPECT_FALSE(r.top == 268 && r.right == 480);
    }
    EXPECT_EQ(splash->GetText(), "v17.0");
    gui_test::Pump(300);
    gui_test::Screenshot(splash, "splash");
    gui_test::Pump(300);
    EXPECT_TRUE(ref);  // a time-out of 0 keeps it
    splash->Hide();
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !ref; }));

    // The start-up splash removes itself after two seconds, and a second one
    // in the same process is made like the first.
    CSplashScreenEx* first = ShowStartupSplash(nullptr);
    wxWeakRef<CSplashScreenEx> firstRef(first);
    CSplashScreenEx* second = ShowStartupSplash(nullptr);
    wxWeakRef<CSplashScreenEx> secondRef(second);
    EXPECT_TRUE(firstRef && secondRef);
    gui_test::Pump(1200);
    EXPECT_TRUE(firstRef);
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !firstRef && !secondRef; }));
}

// The window icon is the SVG the installed icons are made of, at each size:
// the letter's paper white in the middle, the green badge at the lower
// right, and clear corners (an SVG the renderer cannot read gives nothing).
TEST(AppArt, WindowIconsAreTheInstalledSvgAtEachSize) {
    const wxIconBundle icons = art::AppIcons();
    ASSERT_EQ(icons.GetIconCount(), 7u);
    for (int size : {16, 32, 256}) {
        SCOPED_TRACE(size);
        const wxIcon icon = icons.GetIcon(wxSize(size, size), wxIconBundle::FALLBACK_NONE);
        ASSERT_TRUE(icon.IsOk());
        wxBitmap bitmap;
        bitmap.CopyFromIcon(icon);
        const wxImage image = bitmap.ConvertToImage();
        ASSERT_EQ(image.GetSize(), wxSize(size, size));
        auto at = [&](double x, double y) {  // a point of the 16-unit drawing
            return wxPoint(static_cast<int>(x * size / 16), static_cast<int>(y * size / 16));
        };
        const wxPoint paper = at(8, 11.5), badge = at(12.5, 11.2), corner = at(0.2, 0.2);
        EXPECT_GT(image.GetRed(paper.x, paper.y), 240);
        EXPECT_GT(image.GetGreen(badge.x, badge.y), 2 * image.GetRed(badge.x, badge.y));
        ASSERT_TRUE(image.HasAlpha());
        EXPECT_EQ(image.GetAlpha(corner.x, corner.y), 0);
        EXPECT_EQ(image.GetAlpha(badge.x, badge.y), 255);
    }
}

}  // namespace
}  // namespace qt

/*
 * Checks the GUI harness itself: a plain frame with one label is shown, waited on until it is on
 * screen, captured to a PNG of more than 100 bytes, then destroyed with events pumped.
 */
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include <filesystem>

#include "gui_support.h"

namespace qt {
namespace {

TEST(GuiHarness, ShowsAWindowAndTakesAScreenshot) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "harness", wxDefaultPosition, wxSize(300, 200));
    new wxStaticText(frame, wxID_ANY, "hello");
    frame->Show();
    ASSERT_TRUE(gui_test::WaitUntil([&] { return frame->IsShownOnScreen(); }));
    std::string png = gui_test::Screenshot(frame, "harness");
    EXPECT_GT(std::filesystem::file_size(png), 100u);
    frame->Destroy();
    gui_test::Pump();
}

}  // namespace
}  // namespace qt

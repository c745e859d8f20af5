// Helpers for GUI tests: pumping the event loop, waiting for a condition,
// screenshots into the build folder.
#pragma once

#include <wx/window.h>

#include <functional>
#include <string>

namespace qt::gui_test {

// Runs pending events for about ms milliseconds. Also how a test checks that
// something does NOT happen: it pumps a short, fixed time and looks.
void Pump(int ms = 50);
// Pumps until done(), for test::kHangBound at most: for waiting on work to
// end, however slow the machine; returns done().
bool WaitUntil(const std::function<bool()>& done);
// Writes a PNG of the window (with its frame's client area) to
// <build>/screenshots/<name>.png and returns the path.
std::string Screenshot(wxWindow* window, const std::string& name);

}  // namespace qt::gui_test

// Helpers for GUI tests: pumping the event loop, waiting for a condition,
// screenshots into the build folder.
#pragma once

#include <wx/toplevel.h>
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
// Waits until the display has handled everything sent to it so far and this
// process has handled the events it had sent back by then and the events
// their handlers queued, round after round until a round brings nothing new.
// What a command or a focus change does at once has then been done.
void Settle();
// Runs input (a wxUIActionSimulator's key or click on this program's
// windows) and waits until its first key or button released has reached
// them, up to test::kHangBound, and then settles (Settle): the handlers of
// the key or click have run, however busy the machine. False when nothing
// arrived. Work they hand to a thread or a timer is waited for with
// WaitUntil.
bool Deliver(const std::function<void()>& input);
// Gives the top-level window the display's keyboard, as a window manager
// does to the window in front, and waits until the toolkit sees it active.
// When the window goes, the keyboard follows the pointer again.
bool GiveKeyboard(wxTopLevelWindow* top);
// Sends the top-level window the close request a window manager sends for
// Alt+F4 or the title bar's close button (WM_DELETE_WINDOW).
void RequestClose(wxWindow* top);
// Writes a PNG of the window (with its frame's client area) to
// <build>/screenshots/<name>.png and returns the path.
std::string Screenshot(wxWindow* window, const std::string& name);

}  // namespace qt::gui_test

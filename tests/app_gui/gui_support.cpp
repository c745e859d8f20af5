#include "gui_support.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/event.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/utils.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "test_support.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>

namespace qt::gui_test {

void Pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        wxTheApp->ProcessPendingEvents();
        while (wxTheApp->Pending()) wxTheApp->Dispatch();
        wxTheApp->ProcessIdle();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

void Settle() {
    static const auto display = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "gdk_x11_get_default_xdisplay"));
    static const auto sync = reinterpret_cast<int (*)(void*, int)>(dlsym(RTLD_DEFAULT, "XSync"));
    if (!display || !sync) std::abort();  // the toolkit runs on X11
    for (int round = 0; round < 100; ++round) {
        // A round trip to the display: every event it sent before its answer
        // has arrived, and is dispatched below.
        sync(display(), 0);
        // (A timer that keeps firing ends a round after a thousand events.)
        int handled = 0;
        for (; handled < 1000 && (wxTheApp->HasPendingEvents() || wxTheApp->Pending()); ++handled) {
            wxTheApp->ProcessPendingEvents();
            if (wxTheApp->Pending()) wxTheApp->Dispatch();
        }
        wxTheApp->ProcessIdle();
        if (handled == 0) break;
    }
}

namespace {
// Counts the keys and buttons released over this program's windows.
class ReleaseCounter : public wxEventFilter {
public:
    ReleaseCounter() { wxEvtHandler::AddFilter(this); }
    ~ReleaseCounter() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        const wxEventType type = event.GetEventType();
        if (type == wxEVT_KEY_UP || type == wxEVT_LEFT_UP || type == wxEVT_RIGHT_UP || type == wxEVT_MIDDLE_UP)
            ++released;
        return Event_Skip;
    }
    int released = 0;
};
}  // namespace

bool Deliver(const std::function<void()>& input) {
    ReleaseCounter counter;
    input();
    const bool arrived = WaitUntil([&] { return counter.released > 0; });
    Settle();
    return arrived;
}

bool WaitUntil(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + test::kHangBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        Pump(20);
    }
    return true;
}

namespace {
// The toolkit's connection to the display, and the X window of a top-level
// window (GTK is reached through the loaded library: no GTK headers).
::Display* ToolkitDisplay() {
    static const auto display = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "gdk_x11_get_default_xdisplay"));
    return display ? static_cast<::Display*>(display()) : nullptr;
}
::Window XWindow(wxWindow* top) {
    static const auto gdkWindow = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto xid = reinterpret_cast<unsigned long (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    void* window = gdkWindow && xid && top->GetHandle() ? gdkWindow(top->GetHandle()) : nullptr;
    return window ? xid(window) : 0;
}
}  // namespace

bool GiveKeyboard(wxTopLevelWindow* top) {
    ::Display* display = ToolkitDisplay();
    const ::Window window = XWindow(top);
    if (!display || !window) return false;
    // The toolkit's own request, at the time of its last event: a later
    // request of its own (another window raised) is then granted too.
    top->Raise();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!top->IsActive() && std::chrono::steady_clock::now() < end) Pump(20);
    if (top->IsActive()) return true;
    // Refused: a program run on this display before may have left the focus
    // later than this process's last event. Given at the display's current
    // time, and once the window goes back to the window under the pointer,
    // as on a display without a window manager.
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XFlush(display);
    return WaitUntil([&] { return top->IsActive(); });
}

void RequestClose(wxWindow* top) {
    ::Display* display = ToolkitDisplay();
    const ::Window window = XWindow(top);
    if (!display || !window) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

std::string Screenshot(wxWindow* window, const std::string& name) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    Pump(100);
    wxWindow* top = wxGetTopLevelParent(window);
    if (!top) top = window;
    // From the window itself: a screen DC keeps giving the picture of its
    // first capture under GTK 3 (the root window's surface is cached), so a
    // second screenshot in the same process would show stale content.
    wxSize size = top->GetSize();
    wxWindowDC source(top);
    wxBitmap bitmap(size.x, size.y);
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, size.x, size.y, &source, 0, 0);
    memory.SelectObject(wxNullBitmap);
    std::filesystem::path folder = std::filesystem::path(QT_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    std::string path = (folder / (name + ".png")).string();
    bitmap.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

}  // namespace qt::gui_test

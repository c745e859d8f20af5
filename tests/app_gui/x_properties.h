// Reading the X server's view of a window, for the tests that drive the real
// program: its title and its 32-bit properties (_NET_WM_PID, _NET_WM_STATE,
// the window manager's lists).
#pragma once

#include <string>
#include <vector>

// Last: Xlib's macros (None, Status, Bool) would clash with other headers.
#include <X11/Xlib.h>

namespace qt::gui_test {

inline std::string XWindowTitle(Display* display, Window w) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, w, &name) && name) title = name;
    if (name) XFree(name);
    return title;
}

// The values of a property of format 32 and this type; empty when the
// window has none.
inline std::vector<long> XProperty32(Display* display, Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 1024, False, type, &actual, &format,
                           &items, &after, &data) == Success &&
        data && format == 32) {
        const long* v = reinterpret_cast<const long*>(data);
        values.assign(v, v + items);
    }
    if (data) XFree(data);
    return values;
}

}  // namespace qt::gui_test

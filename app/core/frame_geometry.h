// Where the main window lies when it is not maximised: the size and place a
// window manager gives back when the user restores the window.
#pragma once

namespace qt {

struct FrameRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const FrameRect&) const = default;
};

inline constexpr int kMinNormalFrameWidth = 640;
inline constexpr int kMinNormalFrameHeight = 400;

// The main window's normal (restored) rectangle in a work area: three
// quarters of its width and height, at least 640x400 where the work area has
// room for that, never larger than the work area, centred in it. An empty
// work area gives the minimum size at its origin.
FrameRect NormalFrameRect(const FrameRect& workArea);

}  // namespace qt

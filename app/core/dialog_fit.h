// Fitting a dialog laid out at its own size into a smaller work area, without
// a toolkit. A dialog that fits keeps every rectangle as it is. One that does
// not gives up width and height to its stretching controls (a result list, a
// folder tree): what lies beyond a stretching control moves back by the loss,
// what spans it shrinks with it, what lies before it stays. Where the first
// stretching control along the width cannot give enough, a second one (a
// column of text boxes) gives up width at its right end.
//
//   DialogFitLayout layout{client, controls, stretchX, stretchY, minStretch, tailX, minTailX};
//   DialogFit fit = FitDialog(layout, RoomForClient(workArea, frame));
//   place the controls at fit.rects, size the client to fit.client;
//   move the frame to PlaceFrame(frameRect, workArea).
#pragma once

#include <vector>

namespace qt {

struct FitSize {
    int width = 0;
    int height = 0;
    bool operator==(const FitSize&) const = default;
};

struct FitRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int Right() const { return x + width; }  // one past the last pixel
    int Bottom() const { return y + height; }
    bool operator==(const FitRect&) const = default;
};

struct FitControl {
    FitRect rect;
    // Buttons, check boxes, labels and pickers: moved, never resized. Boxes,
    // edits, lists, trees and bars take their share of a loss.
    bool keepsSize = false;
};

struct DialogFitLayout {
    FitSize client;                   // the dialog's own client size
    std::vector<FitControl> controls;  // rectangles in client coordinates
    int stretchX = -1;                // the control that gives up width; -1 none
    int stretchY = -1;                // the control that gives up height; -1 none
    FitSize minStretch;               // the smallest size the stretching controls keep
    // Gives up width at its right end, down to minTailX, where stretchX at
    // its minimum still leaves the client too wide; -1 none.
    int tailX = -1;
    int minTailX = 0;
};

struct DialogFit {
    FitSize client;
    std::vector<FitRect> rects;  // in the order of DialogFitLayout::controls
};

// The client size that fits the work area once the window manager's frame
// (borders, title bar) is added around it.
FitSize RoomForClient(FitRect workArea, FitSize frame);

// The layout shrunk towards room. Along each axis the stretching control
// loses what the client has too much, down to its minimum size; then, along
// the width, the tail control loses what is still too much, down to its
// minimum; the client stays larger than room when that is not enough.
// Positions along an axis map so: before the stretching control they stay,
// beyond it they move back by the loss, within it they follow it
// proportionally. The tail control loses its last pixels: positions up to its
// new right end stay, those beyond its old one move back by the loss, those
// in between go to the new right end. A control that keeps its size is placed
// by its centre and kept inside the client.
DialogFit FitDialog(const DialogFitLayout& layout, FitSize room);

// The frame moved the least distance that puts it inside the work area; a
// frame larger than the area keeps its top left corner inside it.
FitRect PlaceFrame(FitRect frame, FitRect workArea);

// The main window's normal (restored) rectangle in a work area: what the
// window manager gives back when the user restores the maximised window.
// Three quarters of the work area's width and height, at least 640x400
// where the work area has room for that, never larger than it, centred in
// it. An empty work area gives the minimum size at its origin.
inline constexpr int kMinNormalFrameWidth = 640;
inline constexpr int kMinNormalFrameHeight = 400;
FitRect NormalFrameRect(FitRect workArea);

}  // namespace qt

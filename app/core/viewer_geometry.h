// The preview viewer's geometry without a toolkit: where its child controls
// lie for a client size, the header box and its text positions, and the
// lines of the gradient frame around the pane.
#pragma once

#include <cstdint>
#include <vector>

namespace qt {

// Left, top, right, bottom; right and bottom are one past the last pixel.
struct ViewerRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const ViewerRect&) const = default;
};

struct ViewerLayout {
    ViewerRect attachments;
    ViewerRect browser;
    ViewerRect richEdit;
    ViewerRect textEdit;
    ViewerRect details;
};

// The child controls for a client area of cx by cy. While browserOnly is set
// the browser covers the pane; otherwise it lies below the header.
ViewerLayout ComputeViewerLayout(int cx, int cy, bool browserOnly);

// The header box: 6 pixels in from the sides, from y 6, 110 pixels high with
// the texts (65 without).
ViewerRect ViewerHeaderBox(int cx, bool withTexts = true);

// Text origins relative to the header box (subject and sender bold).
struct ViewerHeaderOffsets {
    static constexpr int kSubjectX = 9, kSubjectY = 4;
    static constexpr int kFromX = 9, kFromY = 23;
    static constexpr int kToX = 10, kToY = 45;
    static constexpr int kAttachmentsX = 10, kAttachmentsY = 72;
    static constexpr int kDateFromRight = 130, kDateY = 45;
};

struct ViewerColour {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const ViewerColour&) const = default;
};

inline constexpr ViewerColour kFrameOuterColour{138, 146, 166};
inline constexpr ViewerColour kFrameInnerColour{106, 112, 128};
inline constexpr int kFrameWidth = 6;

// One solid line of the frame, 1 pixel thick: horizontal (length to the
// right) or vertical (length downwards).
struct GradientLine {
    int x = 0;
    int y = 0;
    int length = 0;
    bool vertical = false;
    ViewerColour colour;
};

// The lines of a gradient frame n pixels wide inside rect, blending from the
// outer colour to the inner one: top edge (n lines), bottom, left and right
// edges (n-1 lines each). Lines may reach past the rectangle; the drawing
// clips them.
std::vector<GradientLine> GradientFrameLines(ViewerRect rect, int n, ViewerColour outer,
                                             ViewerColour inner);
// The black 1-pixel frame drawn last: rect narrowed by n-1 on every side.
ViewerRect GradientFrameInnerBorder(ViewerRect rect, int n);

}  // namespace qt

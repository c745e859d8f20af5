// The preview viewer's geometry without a toolkit: where its child controls
// lie for a client size, the header box and its text columns, the lines of
// the gradient frame around the pane, and the height of the docked pane that
// holds the viewer.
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

// What the viewer's fonts measure: the height of one header line and the
// widths of the texts whose columns depend on them.
struct ViewerHeaderMetrics {
    int lineHeight = 16;            // the taller of the bold and the normal font
    int dateWidth = 0;              // the date text, in the normal font
    int attachmentsLabelWidth = 0;  // "Attachments: ", in the normal font
};

// Where one header text starts, and how wide it may be drawn; a wider text is
// cut at its end with an ellipsis.
struct ViewerHeaderText {
    int x = 0;
    int y = 0;
    int maxWidth = 0;
    bool operator==(const ViewerHeaderText&) const = default;
};

// The header box and its texts: subject and sender on lines 1 and 2 (bold),
// the recipients on line 3 with the date right-aligned beside them and, when
// the item has attachments, the attachments label with its icon list on
// line 4. Each text keeps to its own column.
struct ViewerHeader {
    ViewerRect box;
    ViewerHeaderText subject, from, to, date, attachmentsLabel;
    ViewerRect attachments;  // the icon list; empty without attachments
};

ViewerHeader ComputeViewerHeader(int cx, const ViewerHeaderMetrics& metrics, bool withAttachments);

// The body panes an item has. Only these are shown; they share the width
// below the header side by side, the RTF body on the left.
struct ViewerBodies {
    bool browser = false;
    bool text = false;
    bool rtf = false;
    bool details = false;
};

struct ViewerLayout {
    ViewerRect body;  // the whole area below the header
    ViewerRect attachments;
    ViewerRect browser;
    ViewerRect richEdit;
    ViewerRect textEdit;
    ViewerRect details;
};

// The child controls for a client area of cx by cy. While browserOnly is set
// the browser covers the pane; otherwise every shown body pane lies below the
// header, down to the bottom of the pane. Panes not shown get empty
// rectangles.
ViewerLayout ComputeViewerLayout(int cx, int cy, bool browserOnly, const ViewerHeader& header,
                                 const ViewerBodies& bodies);

// The height of the docked output pane (log and viewer) at the bottom of the
// dock host, whose top lies hostTop pixels below the window's top. Until the
// user drags the pane's edge (userShare < 0) the pane's top edge lies at half
// the window's height; after a drag the pane keeps the dragged share of the
// host's height. The grid above keeps at least kMinGridHeight pixels and the
// pane at least kMinOutputHeight, as far as the host allows.
inline constexpr int kMinGridHeight = 120;
inline constexpr int kMinOutputHeight = 100;
int OutputPaneHeight(int windowHeight, int hostTop, int hostHeight, double userShare = -1);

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

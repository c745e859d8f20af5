#include <gtest/gtest.h>

#include "app/core/viewer_geometry.h"

namespace qt {
namespace {

// The frame around the dock host as GTK draws it under the default theme:
// ribbon and caption bar above, status bar below, the output pane's tab row
// and the folder pane beside the grid.
constexpr int kHostTop = 150, kStatusBar = 24, kTabRow = 31, kFolderPane = 226;
constexpr ViewerHeaderMetrics kMetrics{17, 130, 88};

struct Window {
    int width, height;
};

int ViewerHeight(Window w) {
    const int host = w.height - kHostTop - kStatusBar;
    return OutputPaneHeight(w.height, kHostTop, host) - kTabRow;
}

TEST(ViewerGeometry, OutputPaneStartsAtHalfTheWindowAndKeepsADraggedShare) {
    for (Window w : {Window{1400, 900}, Window{1920, 1080}, Window{1024, 768}, Window{3840, 2160}}) {
        SCOPED_TRACE(w.height);
        const int host = w.height - kHostTop - kStatusBar;
        const int pane = OutputPaneHeight(w.height, kHostTop, host);
        EXPECT_EQ(kHostTop + host - pane, w.height / 2);
        // A dragged edge keeps its share of the host through resizes.
        EXPECT_EQ(OutputPaneHeight(w.height, kHostTop, host, 0.25), (host + 2) / 4);
    }
    // Small windows: the grid keeps its minimum, then the pane keeps its own.
    EXPECT_EQ(OutputPaneHeight(480, kHostTop, 306), 306 - kMinGridHeight);
    EXPECT_EQ(OutputPaneHeight(480, kHostTop, 306, 0.9), 306 - kMinGridHeight);
    EXPECT_EQ(OutputPaneHeight(300, kHostTop, 150), kMinOutputHeight);
    EXPECT_EQ(OutputPaneHeight(300, kHostTop, 80), 80);
    EXPECT_EQ(OutputPaneHeight(300, kHostTop, 0), 0);
}

TEST(ViewerGeometry, BodyPanesFillTheRoomUnderTheHeader) {
    struct Case {
        Window window;
        ViewerBodies bodies;
        bool attachments;
        int shown;  // panes expected side by side (0: the browser)
        double minBodyShare;
    };
    const ViewerBodies html{.browser = true};
    const ViewerBodies plainOnly{.text = true};
    const ViewerBodies plainAndRtf{.text = true, .rtf = true};
    const ViewerBodies rtfOnly{.rtf = true};
    const ViewerBodies contact{.details = true};
    const ViewerBodies contactAndRtf{.rtf = true, .details = true};
    const Case cases[] = {
        {{1400, 900}, html, true, 0, 0.6},         {{1400, 900}, plainOnly, false, 1, 0.6},
        {{1400, 900}, plainAndRtf, true, 2, 0.6},  {{1400, 900}, rtfOnly, false, 1, 0.6},
        {{1400, 900}, contact, false, 1, 0.6},     {{1400, 900}, contactAndRtf, true, 2, 0.6},
        {{1920, 1080}, html, true, 0, 0.65},       {{1920, 1080}, plainAndRtf, false, 2, 0.65},
        {{1920, 1080}, contactAndRtf, true, 2, 0.65}, {{1024, 768}, plainAndRtf, true, 2, 0.5},
    };
    for (const Case& c : cases) {
        const int cx = c.window.width - kFolderPane, cy = ViewerHeight(c.window);
        SCOPED_TRACE(testing::Message() << c.window.width << "x" << c.window.height << " panes " << c.shown);
        const ViewerHeader h = ComputeViewerHeader(cx, kMetrics, c.attachments);
        const ViewerLayout l = ComputeViewerLayout(cx, cy, false, h, c.bodies);
        EXPECT_EQ(l.body, (ViewerRect{10, h.box.bottom + 6, cx - 10, cy - 10}));
        EXPECT_GE(l.body.Height(), c.minBodyShare * cy);
        EXPECT_EQ(l.browser, l.body);
        const ViewerRect* panes[] = {&l.richEdit, &l.textEdit, &l.details};
        const bool shown[] = {c.bodies.rtf, c.bodies.text, c.bodies.details};
        int x = l.body.left, count = 0;
        for (int i = 0; i < 3; ++i) {
            if (!shown[i] || c.shown == 0) {
                EXPECT_EQ(panes[i]->Width(), 0);
                continue;
            }
            // Side by side in order, equal widths, together the body's width.
            EXPECT_EQ(panes[i]->left, x);
            EXPECT_EQ(panes[i]->top, l.body.top);
            EXPECT_EQ(panes[i]->bottom, l.body.bottom);
            EXPECT_NEAR(panes[i]->Width(), (l.body.Width() - 6 * (c.shown - 1)) / c.shown, 1);
            x = panes[i]->right + 6;
            ++count;
        }
        EXPECT_EQ(count, c.shown);
        if (count) {
            EXPECT_EQ(x - 6, l.body.right);
        }
        EXPECT_EQ(l.attachments.Width() > 0, c.attachments);
    }
}

TEST(ViewerGeometry, HeaderTextsKeepToTheirColumns) {
    const ViewerHeader h = ComputeViewerHeader(800, kMetrics, true);
    EXPECT_EQ(h.box, (ViewerRect{6, 6, 794, h.box.bottom}));
    // Four lines, one below the other, inside the box.
    EXPECT_EQ(h.subject, (ViewerHeaderText{15, 10, 770}));
    EXPECT_EQ(h.from.y, h.subject.y + 22);
    EXPECT_EQ(h.to.y, h.from.y + 22);
    EXPECT_EQ(h.date.y, h.to.y);
    EXPECT_GE(h.attachmentsLabel.y, h.to.y + 22);
    EXPECT_LE(h.attachmentsLabel.y + kMetrics.lineHeight, h.attachments.bottom);
    EXPECT_LE(h.attachments.bottom, h.box.bottom);
    // The date is right-aligned, the recipients end before it, the icons
    // start after the label.
    EXPECT_EQ(h.date.x + h.date.maxWidth, 785);
    EXPECT_EQ(h.date.maxWidth, kMetrics.dateWidth);
    EXPECT_EQ(h.to.x + h.to.maxWidth + 12, h.date.x);
    EXPECT_EQ(h.attachments.left, h.attachmentsLabel.x + kMetrics.attachmentsLabelWidth + 6);
    // Without attachments the box ends after line 3.
    EXPECT_EQ(ComputeViewerHeader(800, kMetrics, false).box.bottom, h.attachments.top + 4);

    // A date wider than half the box takes the right half and is cut there;
    // a narrow pane leaves no negative widths.
    const ViewerHeader wide = ComputeViewerHeader(400, {17, 500, 88}, false);
    EXPECT_EQ(wide.date.x, 6 + 388 / 2);
    EXPECT_EQ(wide.date.x + wide.date.maxWidth, 385);
    EXPECT_EQ(wide.to.x + wide.to.maxWidth + 12, wide.date.x);
    const ViewerHeader tiny = ComputeViewerHeader(10, {17, 130, 88}, true);
    for (const ViewerHeaderText& t : {tiny.subject, tiny.from, tiny.to, tiny.date, tiny.attachmentsLabel})
        EXPECT_GE(t.maxWidth, 0);
    EXPECT_GE(tiny.attachments.Width(), 0);
    const ViewerLayout l = ComputeViewerLayout(10, 20, false, tiny, {.text = true, .rtf = true});
    EXPECT_GE(l.body.Height(), 0);
    EXPECT_GE(l.richEdit.Width(), 0);
    EXPECT_GE(l.textEdit.Width(), 0);
}

TEST(ViewerGeometry, BrowserOnlyCoversThePane) {
    const ViewerHeader h = ComputeViewerHeader(800, kMetrics, true);
    const ViewerLayout l = ComputeViewerLayout(800, 600, true, h, {.browser = true});
    EXPECT_EQ(l.browser, (ViewerRect{10, 10, 790, 590}));
    EXPECT_EQ(l.attachments.Width(), 0);
}

TEST(ViewerGeometry, GradientFrameBlendsAndTruncatesTowardZero) {
    ViewerRect r{0, 0, 200, 100};
    auto lines = GradientFrameLines(r, kFrameWidth, kFrameOuterColour, kFrameInnerColour);
    ASSERT_EQ(lines.size(), 6u + 3u * 5u);
    // Top edge: outermost is the outer colour; (106-138)*1/6 = -5.33 -> -5.
    EXPECT_EQ(lines[0].colour, kFrameOuterColour);
    EXPECT_EQ(lines[0].length, 200);
    EXPECT_EQ(lines[1].colour, (ViewerColour{133, 141, 160}));
    EXPECT_EQ(lines[5].colour, (ViewerColour{112, 118, 135}));
    EXPECT_EQ(lines[5].y, 5);
    // Bottom edge starts innermost with the inner colour, 5 pixels up.
    EXPECT_EQ(lines[6].colour, kFrameInnerColour);
    EXPECT_EQ(lines[6].y, 95);
    EXPECT_EQ(lines[10].y, 99);
    EXPECT_EQ(lines[10].colour, (ViewerColour{131, 139, 158}));
    // Left edge outermost first; right edge innermost first.
    EXPECT_TRUE(lines[11].vertical);
    EXPECT_EQ(lines[11].x, 0);
    EXPECT_EQ(lines[11].length, 100);
    EXPECT_EQ(lines[16].x, 195);
    EXPECT_EQ(lines[16].length, 90);
    EXPECT_EQ(lines[20].x, 199);
    EXPECT_EQ(GradientFrameInnerBorder(r, kFrameWidth), (ViewerRect{5, 5, 195, 95}));
    EXPECT_TRUE(GradientFrameLines(r, 1, kFrameOuterColour, kFrameInnerColour).empty());
}

}  // namespace
}  // namespace qt

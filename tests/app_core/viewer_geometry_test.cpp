#include <gtest/gtest.h>

#include "app/core/viewer_geometry.h"

namespace qt {
namespace {

TEST(ViewerGeometry, LayoutTable) {
    ViewerLayout full = ComputeViewerLayout(800, 600, true);
    EXPECT_EQ(full.browser, (ViewerRect{10, 10, 790, 590}));
    ViewerLayout l = ComputeViewerLayout(800, 600, false);
    EXPECT_EQ(l.attachments, (ViewerRect{120, 75, 790, 115}));
    EXPECT_EQ(l.browser, (ViewerRect{10, 125, 790, 580}));
    EXPECT_EQ(l.richEdit, (ViewerRect{10, 125, 500, 590}));
    EXPECT_EQ(l.textEdit, (ViewerRect{500, 125, 790, 590}));
    EXPECT_EQ(l.details, (ViewerRect{500, 125, 790, 590}));
    EXPECT_EQ(ViewerHeaderBox(800), (ViewerRect{6, 6, 794, 116}));
    EXPECT_EQ(ViewerHeaderBox(800, false).Height(), 65);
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

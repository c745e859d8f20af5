#include "app/core/frame_geometry.h"

#include <gtest/gtest.h>

namespace qt {
namespace {

TEST(NormalFrameRect, ThreeQuartersCentredAtLeast640x400NeverLargerThanTheWorkArea) {
    struct Case {
        const char* name;
        FrameRect workArea;
        FrameRect expected;
    };
    const Case cases[] = {
        {"1400x900", {0, 0, 1400, 900}, {175, 112, 1050, 675}},
        {"a panel above", {0, 30, 1920, 1050}, {240, 161, 1440, 787}},
        {"1024x600", {0, 0, 1024, 600}, {128, 75, 768, 450}},
        {"800x500: three quarters is below the minimum", {0, 0, 800, 500}, {80, 50, 640, 400}},
        {"smaller than the minimum", {10, 20, 600, 380}, {10, 20, 600, 380}},
        {"a second screen", {1400, 0, 800, 600}, {1480, 75, 640, 450}},
        {"no work area", {0, 0, 0, 0}, {0, 0, 640, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameRect r = NormalFrameRect(c.workArea);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

}  // namespace
}  // namespace qt

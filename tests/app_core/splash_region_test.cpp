#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "app/core/splash_region.h"

namespace qt {
namespace {

constexpr std::uint32_t kKey = 0xFF00FF;

// A picture from rows of 'K' (key colour) and 'x' (anything else).
std::vector<std::uint8_t> Picture(const std::vector<std::string>& rows, std::size_t stride) {
    std::vector<std::uint8_t> rgb(stride * rows.size(), 0x11);
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            std::uint8_t* p = &rgb[y * stride + x * 3];
            if (rows[y][x] == 'K') {
                p[0] = 0xFF, p[1] = 0x00, p[2] = 0xFF;
            } else {
                p[0] = 0xFF, p[1] = 0x00, p[2] = 0xFE;  // one step from the key is not the key
            }
        }
    return rgb;
}

TEST(SplashRegion, RunsOfNonKeyPixelsFromTheBottomRowUp) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::vector<RegionRect> rects;
    };
    const std::vector<Case> cases = {
        {"all key colour", {"KKK", "KKK"}, {}},
        {"lone pixel at the right border", {"KKx"}, {{2, 0, 3, 1}}},
        {"key pixel at the right border is cut", {"xxK"}, {{0, 0, 2, 1}}},
        {"one pixel runs", {"xKx"}, {{0, 0, 1, 1}, {2, 0, 3, 1}}},
        {"bottom row first", {"xKx", "xxx"}, {{0, 1, 3, 2}, {0, 0, 1, 1}, {2, 0, 3, 1}}},
    };
    for (const Case& c : cases) {
        const int width = static_cast<int>(c.rows[0].size());
        const std::size_t stride = static_cast<std::size_t>(width) * 3 + 5;  // padded rows
        auto rgb = Picture(c.rows, stride);
        EXPECT_EQ(RegionFromPixels(rgb.data(), width, static_cast<int>(c.rows.size()), stride, kKey), c.rects)
            << c.name;
    }
    EXPECT_TRUE(RegionFromPixels(nullptr, 4, 4, 12, kKey).empty());
}

TEST(SplashRegion, CoversExactlyTheNonKeyPixelsOfAPicture) {
    const int width = 480, height = 269;
    std::mt19937 random(7);
    std::vector<std::string> rows(height, std::string(width, 'K'));
    for (auto& row : rows)
        for (char& c : row) c = random() % 3 == 0 ? 'K' : 'x';
    auto rgb = Picture(rows, width * 3);
    auto rects = RegionFromPixels(rgb.data(), width, height, width * 3, kKey);
    std::vector<int> cover(static_cast<std::size_t>(width * height), 0);
    for (const RegionRect& r : rects) {
        ASSERT_EQ(r.bottom, r.top + 1);
        ASSERT_LT(r.left, r.right);
        for (int x = r.left; x < r.right; ++x) ++cover[static_cast<std::size_t>(r.top * width + x)];
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(cover[static_cast<std::size_t>(y * width + x)], rows[y][x] == 'x' ? 1 : 0) << x << "," << y;
}

}  // namespace
}  // namespace qt

// The shape of the splash window: every pixel of the picture that is not the
// key colour, as a list of one-row rectangles whose union is the window's
// region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qt {

struct RegionRect {
    int left = 0;    // first column of the run
    int top = 0;     // the row
    int right = 0;   // one past the last column
    int bottom = 0;  // the row + 1
    bool operator==(const RegionRect&) const = default;
};

// Walks the rows from the bottom up and each row from left to right and
// returns every maximal run of pixels whose colour differs from key (0xRRGGBB)
// as one rectangle. rgb holds height rows of width pixels, 3 bytes each (red,
// green, blue), rows stride bytes apart. Key pixels never belong to a
// rectangle; a picture that is all key colour gives none.
std::vector<RegionRect> RegionFromPixels(const std::uint8_t* rgb, int width, int height,
                                         std::size_t stride, std::uint32_t key);

}  // namespace qt

#include "app/core/splash_region.h"

namespace qt {

std::vector<RegionRect> RegionFromPixels(const std::uint8_t* rgb, int width, int height,
                                         std::size_t stride, std::uint32_t key) {
    std::vector<RegionRect> rects;
    if (!rgb || width <= 0 || height <= 0) return rects;
    const std::uint8_t kr = (key >> 16) & 0xFF, kg = (key >> 8) & 0xFF, kb = key & 0xFF;
    rects.reserve(40);
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* row = rgb + static_cast<std::size_t>(y) * stride;
        int x = 0;
        while (x < width) {
            auto isKey = [&](int px) {
                const std::uint8_t* p = row + static_cast<std::size_t>(px) * 3;
                return p[0] == kr && p[1] == kg && p[2] == kb;
            };
            while (x < width && isKey(x)) ++x;
            if (x >= width) break;
            int start = x;
            while (x < width && !isKey(x)) ++x;
            rects.push_back({start, y, x, y + 1});
        }
    }
    return rects;
}

}  // namespace qt

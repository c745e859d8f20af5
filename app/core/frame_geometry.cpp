#include "app/core/frame_geometry.h"

#include <algorithm>

namespace qt {

FrameRect NormalFrameRect(const FrameRect& workArea) {
    if (workArea.width <= 0 || workArea.height <= 0)
        return {workArea.x, workArea.y, kMinNormalFrameWidth, kMinNormalFrameHeight};
    auto side = [](int available, int minimum) {
        return std::min(available, std::max(minimum, available * 3 / 4));
    };
    FrameRect r;
    r.width = side(workArea.width, kMinNormalFrameWidth);
    r.height = side(workArea.height, kMinNormalFrameHeight);
    r.x = workArea.x + (workArea.width - r.width) / 2;
    r.y = workArea.y + (workArea.height - r.height) / 2;
    return r;
}

}  // namespace qt

#include "app/core/viewer_geometry.h"

namespace qt {

namespace {

// start + (end - start) * i / m, per channel, truncated toward zero.
ViewerColour Blend(ViewerColour from, ViewerColour to, int i, int m) {
    auto channel = [&](int a, int b) { return static_cast<std::uint8_t>(a + (b - a) * i / m); };
    return {channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue)};
}

}  // namespace

ViewerLayout ComputeViewerLayout(int cx, int cy, bool browserOnly) {
    ViewerLayout l;
    l.attachments = {120, 75, cx - 10, 115};
    l.browser = browserOnly ? ViewerRect{10, 10, cx - 10, cy - 10} : ViewerRect{10, 125, cx - 10, cy - 20};
    l.richEdit = {10, 125, 500, cy - 10};
    l.textEdit = {500, 125, cx - 10, cy - 10};
    l.details = {500, 125, cx - 10, cy - 10};
    return l;
}

ViewerRect ViewerHeaderBox(int cx, bool withTexts) {
    return {6, 6, cx - 6, 6 + (withTexts ? 110 : 65)};
}

std::vector<GradientLine> GradientFrameLines(ViewerRect r, int n, ViewerColour c1, ViewerColour c2) {
    std::vector<GradientLine> lines;
    if (n < 2) return lines;
    const int w = r.Width();
    const int h = r.Height();
    for (int i = 0; i < n; ++i)  // top edge
        lines.push_back({r.left + i, r.top + i, w - i, false, Blend(c1, c2, i, n)});
    const int m = n - 1;
    for (int i = 0; i < m; ++i)  // bottom edge, innermost first
        lines.push_back({r.left + m - i, r.bottom - m + i, w + m - i, false, Blend(c2, c1, i, m)});
    for (int i = 0; i < m; ++i)  // left edge, outermost first
        lines.push_back({r.left + i, r.top + i, h - 2 * i, true, Blend(c1, c2, i, m)});
    for (int i = 0; i < m; ++i)  // right edge, innermost first
        lines.push_back({r.right + i - m, r.top + m - i, h + 2 * i - 2 * m, true, Blend(c2, c1, i, m)});
    return lines;
}

ViewerRect GradientFrameInnerBorder(ViewerRect r, int n) {
    const int k = n > 0 ? n - 1 : 0;
    return {r.left + k, r.top + k, r.right - k, r.bottom - k};
}

}  // namespace qt

#include "app/core/viewer_geometry.h"

#include <algorithm>

namespace qt {

namespace {

// start + (end - start) * i / m, per channel, truncated toward zero.
ViewerColour Blend(ViewerColour from, ViewerColour to, int i, int m) {
    auto channel = [&](int a, int b) { return static_cast<std::uint8_t>(a + (b - a) * i / m); };
    return {channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue)};
}

}  // namespace

namespace {

constexpr int kBoxMargin = 6;       // the header box's distance from the pane's sides and top
constexpr int kTitleX = 9;          // subject and sender, from the box's left
constexpr int kTextX = 10;          // recipients and the attachments label
constexpr int kTextRight = 9;       // texts end this far inside the box's right edge
constexpr int kFirstLineY = 4;      // line 1, from the box's top
constexpr int kLineGap = 5;         // between one header line and the next
constexpr int kColumnGap = 12;      // between the recipients and the date
constexpr int kIconRowHeight = 24;  // one row of the attachment icon list
constexpr int kBodyMargin = 10;     // body panes from the pane's sides and bottom
constexpr int kBodyGap = 6;         // between the header and the bodies, and between two bodies

}  // namespace

ViewerHeader ComputeViewerHeader(int cx, const ViewerHeaderMetrics& m, bool withAttachments) {
    ViewerHeader h;
    h.box = {kBoxMargin, kBoxMargin, std::max(kBoxMargin, cx - kBoxMargin), kBoxMargin};
    const int pitch = m.lineHeight + kLineGap;
    const int top = h.box.top + kFirstLineY;
    const int textRight = h.box.right - kTextRight;
    auto upTo = [](int x, int right) { return std::max(0, right - x); };

    h.subject = {h.box.left + kTitleX, top, upTo(h.box.left + kTitleX, textRight)};
    h.from = {h.box.left + kTitleX, top + pitch, upTo(h.box.left + kTitleX, textRight)};
    // The date is right-aligned and takes at most the right half; the
    // recipients end before it.
    const int toX = h.box.left + kTextX;
    int dateX = textRight;
    if (m.dateWidth > 0) dateX = std::max(h.box.left + h.box.Width() / 2, textRight - m.dateWidth);
    h.date = {dateX, top + 2 * pitch, upTo(dateX, textRight)};
    h.to = {toX, top + 2 * pitch, upTo(toX, m.dateWidth > 0 ? dateX - kColumnGap : textRight)};
    h.box.bottom = top + 3 * pitch;

    if (withAttachments) {
        const int rowHeight = std::max(pitch, kIconRowHeight);
        const int rowTop = h.box.bottom;
        h.attachmentsLabel = {toX, rowTop + (rowHeight - m.lineHeight) / 2,
                              std::min(m.attachmentsLabelWidth, upTo(toX, textRight))};
        const int listLeft = toX + m.attachmentsLabelWidth + kBodyGap;
        h.attachments = {listLeft, rowTop, std::max(listLeft, h.box.right - kBoxMargin), rowTop + rowHeight};
        h.box.bottom = rowTop + rowHeight;
    }
    h.box.bottom += kFirstLineY;
    return h;
}

ViewerLayout ComputeViewerLayout(int cx, int cy, bool browserOnly, const ViewerHeader& header,
                                 const ViewerBodies& bodies) {
    ViewerLayout l;
    const int right = std::max(kBodyMargin, cx - kBodyMargin);
    if (browserOnly) {
        l.body = {kBodyMargin, kBodyMargin, right, std::max(kBodyMargin, cy - kBodyMargin)};
        l.browser = l.body;
        return l;
    }
    const int top = header.box.bottom + kBodyGap;
    l.body = {kBodyMargin, top, right, std::max(top, cy - kBodyMargin)};
    l.attachments = header.attachments;
    // The browser keeps the body's place also while hidden: after a reset it
    // shows the blank page there.
    l.browser = l.body;
    if (bodies.browser) return l;

    ViewerRect* panes[3]{};
    int n = 0;
    if (bodies.rtf) panes[n++] = &l.richEdit;
    if (bodies.text) panes[n++] = &l.textEdit;
    if (bodies.details) panes[n++] = &l.details;
    if (n == 0) return l;
    const int width = std::max(0, l.body.Width() - kBodyGap * (n - 1)) / n;
    int x = l.body.left;
    for (int i = 0; i < n; ++i) {
        const int paneRight = i == n - 1 ? l.body.right : std::min(l.body.right, x + width);
        *panes[i] = {x, l.body.top, std::max(x, paneRight), l.body.bottom};
        x = std::min(l.body.right, paneRight + kBodyGap);
    }
    return l;
}

int OutputPaneHeight(int windowHeight, int hostTop, int hostHeight, double userShare) {
    if (hostHeight <= 0) return 0;
    int height = userShare >= 0 ? static_cast<int>(userShare * hostHeight + 0.5)
                                : hostTop + hostHeight - windowHeight / 2;
    height = std::min(height, hostHeight - kMinGridHeight);
    height = std::max(height, kMinOutputHeight);
    return std::min(height, hostHeight);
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

#include "app/core/dialog_fit.h"

#include <algorithm>
#include <cstdint>

namespace qt {
namespace {

// One axis of the fit: the stretching control's span [start, end) gives up
// `loss` pixels.
class AxisSqueeze {
public:
    AxisSqueeze(int start, int length, int loss) : m_start(start), m_length(length), m_loss(loss) {}

    int Map(int x) const {
        if (m_loss <= 0 || x <= m_start) return x;
        if (x >= m_start + m_length) return x - m_loss;
        const std::int64_t inside = static_cast<std::int64_t>(x - m_start) * (m_length - m_loss) / m_length;
        return m_start + static_cast<int>(inside);
    }

    // A control's new start and length along this axis, inside [0, extent).
    void Place(int& start, int& length, bool keepsSize, int extent) const {
        if (!keepsSize) {
            const int end = Map(start + length);
            start = Map(start);
            length = end - start;
            return;
        }
        start = Map(start + length / 2) - length / 2;
        if (start + length > extent) start = extent - length;
        start = std::max(start, 0);
    }

private:
    int m_start;
    int m_length;
    int m_loss;
};

// What the stretching control gives up along one axis: the client's excess,
// at most down to the control's minimum.
int StretchLoss(int client, int room, int stretchLength, int minStretch) {
    const int excess = client - room;
    if (excess <= 0) return 0;
    return std::clamp(stretchLength - minStretch, 0, excess);
}

}  // namespace

FitSize RoomForClient(FitRect workArea, FitSize frame) {
    return {std::max(0, workArea.width - frame.width), std::max(0, workArea.height - frame.height)};
}

DialogFit FitDialog(const DialogFitLayout& layout, FitSize room) {
    DialogFit fit{layout.client, {}};
    fit.rects.reserve(layout.controls.size());
    for (const FitControl& control : layout.controls) fit.rects.push_back(control.rect);
    const int count = static_cast<int>(layout.controls.size());
    auto valid = [&](int index) { return index >= 0 && index < count; };

    // One axis: `loss` pixels out of [start, start + length), for the size of
    // the client and the position and length of every rectangle along it.
    auto squeeze = [&](int start, int length, int loss, int FitSize::*extent, int FitRect::*pos,
                       int FitRect::*span) {
        if (loss <= 0) return;
        const AxisSqueeze axis(start, length, loss);
        fit.client.*extent -= loss;
        for (int i = 0; i < count; ++i) {
            FitRect& r = fit.rects[static_cast<std::size_t>(i)];
            axis.Place(r.*pos, r.*span, layout.controls[static_cast<std::size_t>(i)].keepsSize, fit.client.*extent);
        }
    };
    if (valid(layout.stretchX)) {
        const FitRect& s = layout.controls[static_cast<std::size_t>(layout.stretchX)].rect;
        squeeze(s.x, s.width, StretchLoss(fit.client.width, room.width, s.width, layout.minStretch.width),
                &FitSize::width, &FitRect::x, &FitRect::width);
    }
    if (valid(layout.tailX)) {
        // Where it stands now: the first squeeze may have moved it.
        const FitRect t = fit.rects[static_cast<std::size_t>(layout.tailX)];
        const int loss = StretchLoss(fit.client.width, room.width, t.width, layout.minTailX);
        squeeze(t.Right() - loss, loss, loss, &FitSize::width, &FitRect::x, &FitRect::width);
    }
    if (valid(layout.stretchY)) {
        const FitRect& s = layout.controls[static_cast<std::size_t>(layout.stretchY)].rect;
        squeeze(s.y, s.height, StretchLoss(fit.client.height, room.height, s.height, layout.minStretch.height),
                &FitSize::height, &FitRect::y, &FitRect::height);
    }
    return fit;
}

FitRect PlaceFrame(FitRect frame, FitRect workArea) {
    frame.x = std::max(std::min(frame.x, workArea.Right() - frame.width), workArea.x);
    frame.y = std::max(std::min(frame.y, workArea.Bottom() - frame.height), workArea.y);
    return frame;
}

FitRect NormalFrameRect(FitRect workArea) {
    if (workArea.width <= 0 || workArea.height <= 0)
        return {workArea.x, workArea.y, kMinNormalFrameWidth, kMinNormalFrameHeight};
    auto side = [](int available, int minimum) { return std::min(available, std::max(minimum, available * 3 / 4)); };
    FitRect r;
    r.width = side(workArea.width, kMinNormalFrameWidth);
    r.height = side(workArea.height, kMinNormalFrameHeight);
    r.x = workArea.x + (workArea.width - r.width) / 2;
    r.y = workArea.y + (workArea.height - r.height) / 2;
    return r;
}

}  // namespace qt

// Reading what a window draws: the pixels of a part of its client area as
// drawn now, the colour most of them have, and how far apart two colours or
// pictures are; for tests that check a control shows it has the keyboard.
#pragma once

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/window.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "gui_support.h"

namespace qt::gui_test {

// The pixels of a rectangle of a window's client area as drawn now.
inline wxImage Grab(wxWindow* window, const wxRect& rect) {
    window->Refresh();
    window->Update();
    Pump(100);
    wxBitmap bitmap(rect.width, rect.height);
    {
        wxClientDC source(window);
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, rect.width, rect.height, &source, rect.x, rect.y);
    }
    return bitmap.ConvertToImage();
}

// The colour most pixels of the image have (a row's background).
inline wxColour Dominant(const wxImage& image) {
    std::map<std::uint32_t, int> counts;
    const unsigned char* p = image.GetData();
    for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i, p += 3)
        ++counts[static_cast<std::uint32_t>((p[0] << 16) | (p[1] << 8) | p[2])];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return wxColour((most->first >> 16) & 0xFF, (most->first >> 8) & 0xFF, most->first & 0xFF);
}

inline int Distance(const wxColour& a, const wxColour& b) {
    return std::abs(a.Red() - b.Red()) + std::abs(a.Green() - b.Green()) + std::abs(a.Blue() - b.Blue());
}

inline bool SamePixels(const wxImage& a, const wxImage& b) {
    return a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
}

}  // namespace qt::gui_test

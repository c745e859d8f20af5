#include "app/ui/app_art.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/bmpbndl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/ui/app_icon_svg.h"

namespace qt::art {
namespace {

// A transparent image with a graphics context whose units are a 16x16 design
// grid scaled to the image's size.
class Canvas {
public:
    Canvas(int width, int height, double design = 16.0) : m_image(width, height) {
        m_image.InitAlpha();
        std::fill(m_image.GetAlpha(), m_image.GetAlpha() + width * height, 0);
        m_gc.reset(wxGraphicsContext::Create(m_image));
        double s = std::min(width, height) / design;
        m_gc->Scale(s, s);
        m_gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    }
    wxGraphicsContext& gc() { return *m_gc; }
    wxImage Finish() {
        m_gc.reset();  // flushes the drawing into the image
        return m_image;
    }

private:
    wxImage m_image;
    std::unique_ptr<wxGraphicsContext> m_gc;
};

// Lightness as the eye weighs red, green and blue (0 to 255).
int Luma(int r, int g, int b) { return (299 * r + 587 * g + 114 * b) / 1000; }
int Luma(const wxColour& c) { return Luma(c.Red(), c.Green(), c.Blue()); }

// The largest difference in one of red, green and blue.
int Contrast(const unsigned char* rgb, const wxColour& c) {
    return std::max({std::abs(rgb[0] - c.Red()), std::abs(rgb[1] - c.Green()), std::abs(rgb[2] - c.Blue())});
}

constexpr int kMiddleGrey = 128;

const wxColour kInk(60, 60, 70);
const wxColour kPaper(252, 252, 248);
const wxColour kFolder(240, 196, 80);
const wxColour kFolderDark(196, 146, 40);
const wxColour kBlue(45, 110, 190);
const wxColour kRed(200, 40, 40);
const wxColour kGreen(40, 150, 70);

void Fill(wxGraphicsContext& gc, const wxColour& fill, const wxColour& line, double width = 1.0) {
    gc.SetBrush(wxBrush(fill));
    gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(line).Width(width)));
}

void Rect(wxGraphicsContext& gc, double x, double y, double w, double h, const wxColour& fill,
          const wxColour& line, double radius = 0.0) {
    Fill(gc, fill, line, 0.9);
    if (radius > 0)
        gc.DrawRoundedRectangle(x, y, w, h, radius);
    else
        gc.DrawRectangle(x, y, w, h);
}

void Line(wxGraphicsContext& gc, double x1, double y1, double x2, double y2, const wxColour& c,
          double width = 1.0) {
    gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(c).Width(width).Cap(wxCAP_ROUND)));
    gc.StrokeLine(x1, y1, x2, y2);
}

void Polygon(wxGraphicsContext& gc, std::initializer_list<wxPoint2DDouble> pts, const wxColour& fill,
             const wxColour& line, double width = 0.9) {
    wxGraphicsPath path = gc.CreatePath();
    bool first = true;
    for (const auto& p : pts) {
        if (first)
            path.MoveToPoint(p);
        else
            path.AddLineToPoint(p);
        first = false;
    }
    path.CloseSubpath();
    Fill(gc, fill, line, width);
    gc.DrawPath(path);
}

void Circle(wxGraphicsContext& gc, double cx, double cy, double r, const wxColour& fill, const wxColour& line) {
    Fill(gc, fill, line, 0.9);
    gc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);
}

void Text(wxGraphicsContext& gc, const wxString& text, double cx, double cy, double size, const wxColour& c,
          bool bold = true) {
    // The size is in design units: the context's scale applies to it.
    gc.SetFont(gc.CreateFont(size, "Sans", bold ? wxFONTFLAG_BOLD : wxFONTFLAG_DEFAULT, c));
    wxDouble w = 0, h = 0, d = 0, e = 0;
    gc.GetTextExtent(text, &w, &h, &d, &e);
    gc.DrawText(text, cx - w / 2, cy - h / 2);
}

// Small pictures shared by several sets.
void Page(wxGraphicsContext& gc, double x, double y, double w, double h) {
    Polygon(gc, {{x, y}, {x + w - 3, y}, {x + w, y + 3}, {x + w, y + h}, {x, y + h}}, kPaper, kInk);
    Polygon(gc, {{x + w - 3, y}, {x + w - 3, y + 3}, {x + w, y + 3}}, wxColour(220, 220, 215), kInk, 0.6);
}

void PageLines(wxGraphicsContext& gc, double x, double y, double w, int n, double step = 2.2) {
    for (int i = 0; i < n; ++i) Line(gc, x, y + i * step, x + w, y + i * step, wxColour(120, 130, 150), 0.8);
}

void Envelope(wxGraphicsContext& gc, const wxColour& body) {
    Rect(gc, 1.5, 4, 13, 9, body, kInk, 0.8);
    Line(gc, 1.8, 4.4, 8, 9, kInk, 0.9);
    Line(gc, 14.2, 4.4, 8, 9, kInk, 0.9);
}

void Badge(wxGraphicsContext& gc, const wxColour& c) { Circle(gc, 12.5, 12.5, 2.8, c, wxColour(255, 255, 255)); }

void Clip(wxGraphicsContext& gc, double x, double y, double h, const wxColour& c) {
    wxGraphicsPath p = gc.CreatePath();
    p.MoveToPoint(x + 1.5, y + h * 0.35);
    p.AddLineToPoint(x + 1.5, y + h - 2);
    p.AddArc(x + 3, y + h - 2, 1.5, M_PI, 0, false);
    p.AddLineToPoint(x + 4.5, y + 2);
    p.AddArc(x + 2.5, y + 2, 2.0, 0, M_PI, false);
    p.AddLineToPoint(x + 0.5, y + h - 3);
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(c).Width(1.2).Cap(wxCAP_ROUND)));
    gc.StrokePath(p);
}

void Person(wxGraphicsContext& gc, double cx, double cy, double s, const wxColour& c) {
    Circle(gc, cx, cy - 2.2 * s, 1.8 * s, c, c);
    Fill(gc, c, c);
    gc.DrawEllipse(cx - 3.2 * s, cy + 0.2 * s, 6.4 * s, 5.0 * s);
}

void CalendarPage(wxGraphicsContext& gc, const wxColour& top) {
    Rect(gc, 1.5, 2.5, 13, 12, kPaper, kInk, 1);
    Rect(gc, 1.5, 2.5, 13, 3.5, top, kInk, 1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) Rect(gc, 3 + c * 2.8, 7.3 + r * 2.3, 1.5, 1.3, wxColour(150, 160, 180), wxColour(150, 160, 180));
}

void Camera(wxGraphicsContext& gc) {
    Rect(gc, 1.5, 5, 13, 8.5, wxColour(90, 100, 115), kInk, 1.5);
    Rect(gc, 5, 3, 5, 2.5, wxColour(90, 100, 115), kInk, 0.5);
    Circle(gc, 8, 9.2, 3, wxColour(170, 200, 230), kInk);
    Circle(gc, 8, 9.2, 1.3, wxColour(40, 60, 90), wxColour(40, 60, 90));
}

void Arrow(wxGraphicsContext& gc, double x, double y, bool up, const wxColour& c) {
    double d = up ? -1 : 1;
    Polygon(gc, {{x, y + 3 * d}, {x + 3, y}, {x + 1.2, y}, {x + 1.2, y - 3 * d}, {x - 1.2, y - 3 * d}, {x - 1.2, y}, {x - 3, y}},
            c, wxColour(255, 255, 255), 0.6);
}

void DrawRibbon(wxGraphicsContext& gc, int index) {
    switch (index) {
        case 0:  // Open: an open folder with a mail page
            Polygon(gc, {{1, 3}, {6, 3}, {7.5, 4.5}, {14, 4.5}, {14, 13.5}, {1, 13.5}}, kFolderDark, kInk, 0.7);
            Page(gc, 4, 2, 8, 8);
            PageLines(gc, 5.5, 5, 4.5, 2);
            Polygon(gc, {{3, 7}, {15.5, 7}, {13.5, 14}, {1, 14}}, kFolder, kInk, 0.7);
            break;
        case 1: {  // Stop: a red octagon with a white bar
            const double r = 7, c = 8, k = r * 0.4142;
            Polygon(gc, {{c - k, c - r}, {c + k, c - r}, {c + r, c - k}, {c + r, c + k}, {c + k, c + r}, {c - k, c + r},
                         {c - r, c + k}, {c - r, c - k}},
                    kRed, wxColour(120, 20, 20));
            Rect(gc, 4, 7, 8, 2, wxColour(255, 255, 255), wxColour(255, 255, 255));
            break;
        }
        case 2:  // Save: a floppy disk
            Polygon(gc, {{1.5, 1.5}, {12.5, 1.5}, {14.5, 3.5}, {14.5, 14.5}, {1.5, 14.5}}, kBlue, wxColour(20, 50, 100));
            Rect(gc, 4, 1.5, 7, 4.5, wxColour(220, 225, 235), wxColour(20, 50, 100));
            Rect(gc, 8.3, 2.3, 1.6, 3, wxColour(20, 50, 100), wxColour(20, 50, 100));
            Rect(gc, 3.5, 8.5, 9, 6, kPaper, wxColour(20, 50, 100));
            break;
        case 3:  // Search: a magnifying glass over a page
            Page(gc, 1.5, 1.5, 9, 11);
            PageLines(gc, 3, 4.5, 5, 3);
            Line(gc, 10.5, 10.5, 14.5, 14.5, wxColour(90, 60, 30), 2.4);
            Circle(gc, 9, 9, 3.6, wxColour(200, 225, 250, 200), kInk);
            break;
        case 4:  // Export: a web page with an arrow out
            Page(gc, 1.5, 1.5, 10, 13);
            Circle(gc, 6.5, 8, 3.5, wxColour(120, 180, 230), wxColour(30, 80, 150));
            Line(gc, 3, 8, 10, 8, wxColour(30, 80, 150), 0.6);
            Line(gc, 6.5, 4.5, 6.5, 11.5, wxColour(30, 80, 150), 0.6);
            Polygon(gc, {{10, 9}, {13, 9}, {13, 7}, {16, 10.5}, {13, 14}, {13, 12}, {10, 12}}, kGreen, wxColour(20, 90, 40));
            break;
        case 5:  // Log: a page with lines and a pencil
            Page(gc, 2, 1.5, 10, 13);
            PageLines(gc, 3.5, 5, 7, 4);
            Polygon(gc, {{9.5, 14}, {10, 11.5}, {15, 6.5}, {16, 7.5}, {11, 12.5}}, wxColour(240, 170, 50), kInk, 0.6);
            break;
        case 6:  // Load a snapshot
            Camera(gc);
            Arrow(gc, 12.5, 4.5, true, kGreen);
            break;
        case 7:  // Save a snapshot
            Camera(gc);
            Arrow(gc, 12.5, 4, false, kBlue);
            break;
        case 8:  // Help
            Circle(gc, 8, 8, 7, kBlue, wxColour(20, 50, 100));
            Text(gc, "?", 8, 8, 11, *wxWHITE);
            break;
        case 9:  // About
            Circle(gc, 8, 8, 7, wxColour(60, 140, 110), wxColour(20, 80, 60));
            Text(gc, "i", 8, 8, 11, *wxWHITE);
            break;
        default:
            Page(gc, 3, 1.5, 10, 13);
            break;
    }
}

// Cell images: a picture by family, with a small badge that tells the
// variants of a family apart.
enum class Family { None, Task, Sticky, Journal, DistList, Contact, Calendar, Mail, Report, Post, Rss };

Family CellFamily(int index) {
    if (index >= 0 && index <= 5) return Family::Task;
    if (index == 7) return Family::Sticky;
    if (index == 8) return Family::Journal;
    if (index == 9) return Family::DistList;
    if (index == 10) return Family::Contact;
    if (index >= 11 && index <= 20) return Family::Calendar;
    if (index == 41 || index == 43 || index == 48) return Family::Report;
    if (index == 47) return Family::Post;
    if (index == 49) return Family::Rss;
    if ((index >= 22 && index <= 35) || (index >= 38 && index <= 46)) return Family::Mail;
    return Family::None;
}

wxColour VariantColour(int index) {
    static const std::array<wxColour, 7> colours = {wxColour(40, 150, 70),  wxColour(200, 40, 40),
                                                    wxColour(45, 110, 190), wxColour(230, 150, 30),
                                                    wxColour(130, 70, 170), wxColour(20, 150, 160),
                                                    wxColour(110, 110, 110)};
    return colours[static_cast<std::size_t>(index) % colours.size()];
}

void DrawCell(wxGraphicsContext& gc, int index) {
    switch (index) {
        case 53:  // high importance: a red angled arrow
            Polygon(gc, {{4, 14}, {4, 7}, {1.5, 7}, {6, 1.5}, {10.5, 7}, {8, 7}, {8, 10}, {13.5, 10}, {13.5, 14}},
                    kRed, wxColour(120, 20, 20));
            return;
        case 54:  // normal importance: a thick blue arrow
            Polygon(gc, {{5, 2}, {11, 2}, {11, 8}, {14, 8}, {8, 14.5}, {2, 8}, {5, 8}}, kBlue, wxColour(20, 50, 100));
            return;
        case 58:  // any other importance: a thin blue angled arrow
            Line(gc, 4, 2.5, 4, 11, kBlue, 1.4);
            Line(gc, 4, 11, 11, 11, kBlue, 1.4);
            Polygon(gc, {{10.5, 8}, {14, 11}, {10.5, 14}}, kBlue, kBlue);
            return;
        case 56:  // the attachment paper clip
            Clip(gc, 5.5, 1.5, 13, wxColour(90, 90, 100));
            return;
        default:
            break;
    }
    const wxColour v = VariantColour(index);
    switch (CellFamily(index)) {
        case Family::None:
            return;
        case Family::Task:
            Rect(gc, 2.5, 2.5, 11, 12.5, kPaper, kInk, 1);
            Rect(gc, 5.5, 1.2, 5, 2.6, wxColour(170, 170, 180), kInk, 0.8);
            Line(gc, 4.5, 9, 7, 11.5, kGreen, 1.6);
            Line(gc, 7, 11.5, 11.5, 5.5, kGreen, 1.6);
            if (index != 0) Badge(gc, v);
            return;
        case Family::Sticky:
            Polygon(gc, {{2, 2}, {14, 2}, {14, 10}, {10, 14}, {2, 14}}, wxColour(255, 230, 100), wxColour(170, 140, 30));
            PageLines(gc, 4, 5.5, 7, 2, 2.5);
            return;
        case Family::Journal:
            Rect(gc, 2.5, 1.5, 11, 13, wxColour(150, 90, 160), kInk, 1);
            Rect(gc, 5, 4, 6.5, 3, kPaper, kInk, 0.5);
            return;
        case Family::DistList:
            Person(gc, 6, 7.5, 1.0, wxColour(90, 120, 170));
            Person(gc, 10.5, 8.5, 1.0, wxColour(60, 150, 110));
            return;
        case Family::Contact:
            Rect(gc, 1.5, 3, 13, 10, kPaper, kInk, 1);
            Person(gc, 5.5, 8, 0.8, wxColour(90, 120, 170));
            PageLines(gc, 9, 6.5, 4, 3, 2);
            return;
        case Family::Calendar:
            CalendarPage(gc, index == 20 ? kRed : wxColour(45, 110, 190));
            if (index != 20) Badge(gc, v);
            return;
        case Family::Mail:
            Envelope(gc, index == 38 || index == 46 ? wxColour(250, 240, 200) : kPaper);
            if (index != 38 && index != 46) Badge(gc, v);
            return;
        case Family::Report:
            Envelope(gc, wxColour(230, 240, 250));
            Badge(gc, index == 41 ? kGreen : v);
            return;
        case Family::Post:
            Page(gc, 2.5, 1.5, 11, 13);
            PageLines(gc, 4, 5, 7, 4);
            Circle(gc, 8, 2.5, 1.5, kRed, kRed);
            return;
        case Family::Rss:
            Rect(gc, 1.5, 1.5, 13, 13, wxColour(240, 140, 30), wxColour(170, 90, 20), 2.5);
            Circle(gc, 4.5, 11.5, 1.4, *wxWHITE, *wxWHITE);
            gc.SetBrush(*wxTRANSPARENT_BRUSH);
            gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(*wxWHITE).Width(1.5)));
            {
                wxGraphicsPath p = gc.CreatePath();
                p.AddArc(4.5, 11.5, 4.5, -M_PI / 2, 0, true);
                gc.StrokePath(p);
                wxGraphicsPath q = gc.CreatePath();
                q.AddArc(4.5, 11.5, 7.5, -M_PI / 2, 0, true);
                gc.StrokePath(q);
            }
            return;
    }
}

void DrawHeader(wxGraphicsContext& gc, int index) {
    // Design grid 12x13.
    switch (index) {
        case 0:
            Page(gc, 2, 1, 8, 11);
            break;
        case 1:
            Rect(gc, 4.8, 1, 2.4, 7.5, kRed, kRed, 1);
            Circle(gc, 6, 10.8, 1.3, kRed, kRed);
            break;
        case 2:
            Clip(gc, 3.5, 0.5, 12, wxColour(70, 70, 80));
            break;
        case 3:
            Line(gc, 2.5, 1, 2.5, 12.5, kInk, 1.2);
            Polygon(gc, {{3, 1.5}, {10.5, 1.5}, {8.5, 4.5}, {10.5, 7.5}, {3, 7.5}}, kRed, wxColour(120, 20, 20));
            break;
        default:
            break;
    }
}

// A strip of pictures readied for each background it was asked for.
class Strip {
public:
    using Draw = void (*)(wxGraphicsContext& gc, int index);
    Strip(int count, int width, int height, double design, Draw draw)
        : m_count(count), m_width(width), m_height(height), m_design(design), m_draw(draw) {}

    const wxBitmap& Get(int index, const wxColour& background) {
        static const wxBitmap none;
        if (index < 0 || index >= m_count) return none;
        if (m_plain.empty()) {
            for (int i = 0; i < m_count; ++i) {
                Canvas c(m_width, m_height, m_design);
                m_draw(c.gc(), i);
                m_plain.push_back(c.Finish());
            }
        }
        std::vector<wxBitmap>& ready = m_ready[background.GetRGB()];
        if (ready.empty())
            for (const wxImage& plain : m_plain) ready.emplace_back(OnBackground(plain, background));
        return ready[static_cast<std::size_t>(index)];
    }

private:
    int m_count, m_width, m_height;
    double m_design;
    Draw m_draw;
    std::vector<wxImage> m_plain;
    std::unordered_map<std::uint32_t, std::vector<wxBitmap>> m_ready;
};

}  // namespace

bool IsDarkBackground(const wxColour& background) { return Luma(background) < kMiddleGrey; }

wxImage OnBackground(const wxImage& picture, const wxColour& background) {
    if (!picture.IsOk() || !picture.HasAlpha() || !IsDarkBackground(background)) return picture;
    wxImage out = picture.Copy();
    const int w = out.GetWidth(), h = out.GetHeight();
    unsigned char* rgb = out.GetData();
    const unsigned char* alpha = out.GetAlpha();
    const auto at = [w](int x, int y) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
    };
    // Calls visit(x, y) for the eight pixels around (x, y), those outside
    // the picture too.
    const auto around = [](int x, int y, auto&& visit) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx || dy) visit(x + dx, y + dy);
    };
    const auto inside = [w, h](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h; };
    // Where the background shows: outside the picture, or mostly undrawn.
    const auto clear = [&](int x, int y) { return !inside(x, y) || alpha[at(x, y)] < 128; };

    // Whether a line across (x, y) in the direction (dx, dy) meets the
    // background within two pixels: a line a pixel or so wide, which
    // smoothing shares out between two pixels.
    const auto thinAcross = [&](int x, int y, int dx, int dy) {
        return (clear(x - dx, y - dy) && (clear(x + dx, y + dy) || clear(x + 2 * dx, y + 2 * dy))) ||
               (clear(x + dx, y + dy) && clear(x - 2 * dx, y - 2 * dy));
    };

    // Parts that would sink into the background, and light parts beside
    // which a dark line reads. A thin line shows at some three quarters of
    // its colour once smoothed, so its colour needs a third more.
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<char> sinks(n), light(n), kept(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = at(x, y);
            const unsigned char* p = rgb + 3 * i;
            const int contrast = Contrast(p, background);
            // A shape's corner is thin across one diagonal only.
            const bool thin = thinAcross(x, y, 1, 0) + thinAcross(x, y, 0, 1) + thinAcross(x, y, 1, 1) +
                                  thinAcross(x, y, 1, -1) >= 2;
            sinks[i] = alpha[i] > 0 && contrast < (thin ? kReadableContrast * 4 / 3 : kReadableContrast);
            light[i] = alpha[i] >= 128 && contrast >= kReadableContrast && Luma(p[0], p[1], p[2]) >= kMiddleGrey;
        }
    // A sinking part beside a light one stays as it is, and so does the
    // fainter rim of its smoothed edge.
    std::deque<std::pair<int, int>> queue;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!sinks[at(x, y)]) continue;
            bool beside = false;
            around(x, y, [&](int nx, int ny) { beside = beside || (inside(nx, ny) && light[at(nx, ny)]); });
            if (beside) {
                kept[at(x, y)] = 1;
                queue.emplace_back(x, y);
            }
        }
    while (!queue.empty()) {
        const auto [x, y] = queue.front();
        queue.pop_front();
        around(x, y, [&](int nx, int ny) {
            if (!inside(nx, ny)) return;
            const std::size_t j = at(nx, ny);
            if (sinks[j] && !kept[j] && alpha[j] < alpha[at(x, y)]) {
                kept[j] = 1;
                queue.emplace_back(nx, ny);
            }
        });
    }
    // The others are lifted where the background shows beside them: a line
    // all through, a wider dark area along its edge.
    const int backLuma = Luma(background);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = at(x, y);
            if (!sinks[i] || kept[i]) continue;
            bool edge = false;
            around(x, y, [&](int nx, int ny) { edge = edge || clear(nx, ny); });
            if (!edge) continue;
            unsigned char* p = rgb + 3 * i;
            const int luma = Luma(p[0], p[1], p[2]);
            const int lift = std::max(0, std::min(255, backLuma + (255 - luma)) - luma);
            for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::min(255, p[c] + lift));
        }
    return out;
}

wxBitmap OnOwnBackground(const wxBitmap& drawn, const wxColour& background) {
    if (!drawn.IsOk() || !IsDarkBackground(background)) return drawn;
    // Only what is darker than the background can sink into it; the rest
    // (a box's inside, a checked box's colour) counts as background here.
    constexpr int kDarker = 8;
    const int backLuma = Luma(background);
    wxImage image = drawn.ConvertToImage();
    if (image.HasAlpha()) image.ClearAlpha();
    image.InitAlpha();
    const std::size_t n = static_cast<std::size_t>(image.GetWidth()) * static_cast<std::size_t>(image.GetHeight());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* p = image.GetData() + 3 * i;
        image.GetAlpha()[i] = Luma(p[0], p[1], p[2]) + kDarker <= backLuma ? 255 : 0;
    }
    image = OnBackground(image, background);
    image.ClearAlpha();  // the background pixels kept their own colour
    return wxBitmap(image, 24);
}

wxBitmap RibbonImage(int index, int size, const wxColour& background) {
    Canvas c(size, size);
    DrawRibbon(c.gc(), index);
    return wxBitmap(OnBackground(c.Finish(), background));
}

wxBitmap PanelImage(int index, const wxColour& background) {
    Canvas c(16, 16);
    if (index == 1) {
        Envelope(c.gc(), kPaper);
        Badge(c.gc(), kGreen);
    } else if (index == 2) {
        Camera(c.gc());
    } else {
        Page(c.gc(), 3, 1.5, 10, 13);
    }
    return wxBitmap(OnBackground(c.Finish(), background));
}

const wxBitmap& CellImage(int index, const wxColour& background) {
    static Strip cells(59, 16, 16, 16.0, DrawCell);
    return cells.Get(index, background);
}

const wxBitmap& HeaderImage(int index, const wxColour& background) {
    static Strip headers(kHeaderImageCount, 12, 13, 12.0, DrawHeader);
    return headers.Get(index, background);
}

wxIconBundle AppIcons() {
    const wxBitmapBundle drawing = wxBitmapBundle::FromSVG(kAppIconSvg, wxSize(32, 32));
    wxIconBundle icons;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icons.AddIcon(drawing.GetIcon(wxSize(size, size)));
    return icons;
}

wxBitmap SplashPicture() {
    const int w = kSplashWidth, h = kSplashHeight;
    wxBitmap bitmap(w, h, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(wxColour(kSplashKeyRed, kSplashKeyGreen, kSplashKeyBlue)));
        dc.Clear();
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        // The outline is drawn without smoothing, so every pixel outside it
        // keeps the exact key colour and the window's shape follows it.
        gc->SetAntialiasMode(wxANTIALIAS_NONE);
        const wxColour deep(22, 74, 96), light(246, 242, 230);
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(deep));
        gc->DrawRoundedRectangle(8, 30, w - 16, h - 38, 22);
        // A quill that reaches above the card, at the top right.
        wxGraphicsPath quill = gc->CreatePath();
        quill.MoveToPoint(w - 150, 96);
        quill.AddCurveToPoint(w - 120, 40, w - 70, 10, w - 22, 2);
        quill.AddCurveToPoint(w - 40, 40, w - 90, 80, w - 132, 100);
        quill.CloseSubpath();
        gc->SetBrush(wxBrush(wxColour(236, 200, 96)));
        gc->DrawPath(quill);

        gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
        // The light field in the middle, where the version stands.
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(gc->CreateLinearGradientBrush(0, 104, 0, 166, light, wxColour(222, 232, 236)));
        gc->DrawRoundedRectangle(28, 104, w - 56, 62, 14);
        gc->SetPen(gc->CreatePen(wxGraphicsPenInfo(wxColour(180, 140, 50)).Width(2)));
        gc->StrokeLine(w - 138, 96, w - 40, 12);
        // An envelope with a green check: the mail kept safe.
        gc->SetPen(gc->CreatePen(wxGraphicsPenInfo(*wxWHITE).Width(3)));
        gc->SetBrush(wxBrush(wxColour(60, 140, 170)));
        gc->DrawRoundedRectangle(30, 44, 64, 44, 6);
        gc->StrokeLine(32, 46, 62, 70);
        gc->StrokeLine(92, 46, 62, 70);
        gc->SetBrush(wxBrush(wxColour(50, 170, 90)));
        gc->DrawEllipse(78, 70, 26, 26);
        gc->SetPen(gc->CreatePen(wxGraphicsPenInfo(*wxWHITE).Width(3).Cap(wxCAP_ROUND)));
        gc->StrokeLine(84, 83, 89, 89);
        gc->StrokeLine(89, 89, 98, 77);
        gc->SetFont(gc->CreateFont(30, "Sans", wxFONTFLAG_BOLD, *wxWHITE));
        gc->DrawText("Quenda Tessaloom", 116, 46);
        gc->SetFont(gc->CreateFont(15, "Sans", wxFONTFLAG_DEFAULT, wxColour(200, 225, 235)));
        gc->DrawText("Mail, contacts and calendars", 40, 186);
        gc->DrawText("rescued from damaged PST files", 40, 208);
    }
    return bitmap;
}

void PaintWithKeyboardFrame(wxWindow& window, wxPaintEvent& event, bool& painting) {
    constexpr int kFrameWidth = 2;
    painting = true;
    window.GetEventHandler()->ProcessEventLocally(event);  // the window's own paint
    painting = false;
    event.Skip(false);
    wxPaintDC dc(&window);
    const wxSize size = window.GetClientSize();
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
    for (int inset = 0; inset < kFrameWidth; ++inset)
        dc.DrawRectangle(inset, inset, size.x - 2 * inset, size.y - 2 * inset);
}

}  // namespace qt::art

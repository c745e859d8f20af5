// The program's own pictures on light and dark themes: the grid's, the
// tree's and the ribbon's icons keep an outline that reads against the
// background they are drawn on.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/imaglist.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/app_art.h"
#include "app/ui/korvid_grid.h"
#include "app/ui/xhtml_tree.h"

namespace qt {
namespace {

struct Theme {
    const char* name;
    wxColour back;
};
// A light theme's base, Adwaita:dark's (the list view's base and header, the
// controls' face, the ribbon's page), and black.
const Theme kThemes[] = {
    {"white", wxColour(255, 255, 255)},         {"dark base", wxColour(0x2D, 0x2D, 0x2D)},
    {"dark face", wxColour(0x33, 0x33, 0x33)},  {"dark ribbon", wxColour(0x37, 0x37, 0x37)},
    {"black", wxColour(0, 0, 0)},
};

int Contrast(const wxColour& a, const wxColour& b) {
    return std::max({std::abs(a.Red() - b.Red()), std::abs(a.Green() - b.Green()), std::abs(a.Blue() - b.Blue())});
}

// The picture laid on its background, as the screen shows it.
wxImage Composed(const wxBitmap& picture, const wxColour& back) {
    wxBitmap out(picture.GetWidth(), picture.GetHeight(), 24);
    {
        wxMemoryDC dc(out);
        dc.SetBackground(wxBrush(back));
        dc.Clear();
        dc.DrawBitmap(picture, 0, 0, true);
    }
    return out.ConvertToImage();
}

wxColour Pixel(const wxImage& image, int x, int y) {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// The largest difference of any pixel in the rectangle from the background.
int StrongestContrast(const wxImage& image, const wxRect& rect, const wxColour& back) {
    int best = 0;
    for (int y = rect.y; y < rect.GetBottom() + 1; ++y)
        for (int x = rect.x; x < rect.GetRight() + 1; ++x) best = std::max(best, Contrast(Pixel(image, x, y), back));
    return best;
}

// Pixels on the picture's outer edge (mostly drawn, beside one mostly not)
// that neither stand out from the background themselves nor lie within two
// pixels of one that does: the places where the icon's outline sinks into
// the background. (A dark rim of smoothing along a light shape is allowed.)
int SunkenEdgePixels(const wxBitmap& picture, const wxColour& back) {
    const wxImage drawn = picture.ConvertToImage();
    const wxImage shown = Composed(picture, back);
    const int w = drawn.GetWidth(), h = drawn.GetHeight();
    auto opaque = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && drawn.GetAlpha(x, y) >= 128; };
    auto reads = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h && Contrast(Pixel(shown, x, y), back) >= art::kReadableContrast;
    };
    int sunken = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!opaque(x, y)) continue;
            bool edge = false, seen = false;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    if (std::abs(dx) <= 1 && std::abs(dy) <= 1) edge = edge || !opaque(x + dx, y + dy);
                    seen = seen || reads(x + dx, y + dy);
                }
            if (edge && !seen) ++sunken;
        }
    return sunken;
}

struct Icon {
    std::string name;
    wxBitmap picture;
};

// Every picture the program draws for its grid, tree and ribbon, readied
// for one background.
std::vector<Icon> AllIcons(const wxColour& back) {
    std::vector<Icon> icons;
    for (int i = 0; i < art::kHeaderImageCount; ++i)
        icons.push_back({"header " + std::to_string(i), art::HeaderImage(i, back)});
    for (int i = 0; i < 59; ++i) icons.push_back({"cell " + std::to_string(i), art::CellImage(i, back)});
    for (int size : {16, 32})
        for (int i = 0; i < art::kRibbonImageCount; ++i)
            icons.push_back(
                {"ribbon " + std::to_string(i) + " at " + std::to_string(size), art::RibbonImage(i, size, back)});
    for (int i = 0; i < 3; ++i) icons.push_back({"panel " + std::to_string(i), art::PanelImage(i, back)});
    std::unique_ptr<wxImageList> folders(CXHtmlTree::CreateFolderImageList(back));
    for (int i = 0; i < folders->GetImageCount(); ++i)
        icons.push_back({"folder " + std::to_string(i), folders->GetBitmap(i)});
    return icons;
}

// A sheet of every icon on every background, twice the size, for a person
// to look at: <build>/screenshots/icons_on_themes.png.
void SaveSheet() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    const int cell = 36, columns = 20;  // a 32-pixel picture is shown at its own size
    const std::size_t count = AllIcons(*wxWHITE).size();
    const int rows = static_cast<int>((count + columns - 1) / columns);
    wxBitmap sheet(columns * cell, rows * cell * static_cast<int>(std::size(kThemes)), 24);
    {
        wxMemoryDC dc(sheet);
        int top = 0;
        for (const Theme& theme : kThemes) {
            dc.SetBrush(wxBrush(theme.back));
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.DrawRectangle(0, top, sheet.GetWidth(), rows * cell);
            const std::vector<Icon> icons = AllIcons(theme.back);
            for (std::size_t i = 0; i < icons.size(); ++i) {
                const wxBitmap& b = icons[i].picture;
                const int scale = b.GetWidth() > 16 ? 1 : 2;
                const wxImage big =
                    b.ConvertToImage().Scale(b.GetWidth() * scale, b.GetHeight() * scale, wxIMAGE_QUALITY_NEAREST);
                dc.DrawBitmap(wxBitmap(big), static_cast<int>(i % columns) * cell + 2,
                              top + static_cast<int>(i / columns) * cell + 2, true);
            }
            top += rows * cell;
        }
    }
    const std::filesystem::path folder = std::filesystem::path(QT_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    sheet.SaveFile((folder / "icons_on_themes.png").string(), wxBITMAP_TYPE_PNG);
}

TEST(IconContrast, EveryIconKeepsAnOutlineThatReadsOnLightAndDarkThemes) {
    SaveSheet();
    for (const Theme& theme : kThemes)
        for (const Icon& icon : AllIcons(theme.back))
            EXPECT_EQ(SunkenEdgePixels(icon.picture, theme.back), 0) << icon.name << " on " << theme.name;
}

TEST(IconContrast, GridHeaderAndCellPaperClipsStandOutOnTheGridsOwnBackground) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "grid");
    auto* grid = new CKorvidGridCtrl(frame);
    MessageSummary s;
    s.m_messageClass = u"IPM.Note";
    s.m_importance = u"Normal";
    s.m_hasAttachments = 1;
    grid->AddRows({GridItem{s, 1}});
    ASSERT_EQ(grid->GetNumberRows(), 1);
    const int clipColumn = 2;
    const wxRect rect(0, 0, 20, 24);

    for (const Theme& theme : {kThemes[0], kThemes[1], kThemes[4]}) {
        SCOPED_TRACE(theme.name);
        grid->SetDefaultCellBackgroundColour(theme.back);
        // The header's label and the cell, each drawn by the grid's own
        // renderer over its background.
        wxBitmap header(rect.width, rect.height, 24), cell(rect.width, rect.height, 24);
        {
            wxMemoryDC dc(header);
            dc.SetBackground(wxBrush(theme.back));
            dc.Clear();
            grid->GetTable()->GetAttrProvider()->GetColumnHeaderRenderer(clipColumn).DrawLabel(
                *grid, dc, "Attachment", rect, wxALIGN_CENTRE, wxALIGN_CENTRE, wxHORIZONTAL);
        }
        {
            wxMemoryDC dc(cell);
            wxGridCellAttrPtr attr = grid->GetOrCreateCellAttrPtr(0, clipColumn);
            grid->GetCellRenderer(0, clipColumn)->Draw(*grid, *attr, dc, rect, 0, clipColumn, false);
        }
        // The clip only: the header shows no title beside it; the cell's
        // "Yes" is cut off after the image in so narrow a column.
        EXPECT_GE(StrongestContrast(header.ConvertToImage(), wxRect(0, 0, rect.width, rect.height), theme.back),
                  art::kReadableContrast);
        EXPECT_GE(StrongestContrast(cell.ConvertToImage(), wxRect(2, 4, 16, 16), theme.back), art::kReadableContrast);
        EXPECT_EQ(SunkenEdgePixels(art::HeaderImage(2, theme.back), theme.back), 0);
    }
    // On a light theme the clip keeps its own grey ink.
    const wxImage light = art::HeaderImage(2, *wxWHITE).ConvertToImage();
    bool ink = false;
    for (int y = 0; y < light.GetHeight(); ++y)
        for (int x = 0; x < light.GetWidth(); ++x)
            ink = ink || (light.GetAlpha(x, y) == 255 && Pixel(light, x, y) == wxColour(70, 70, 80));
    EXPECT_TRUE(ink);
    frame->Destroy();
}

TEST(IconContrast, ADarkThemesCheckBoxFrameIsLiftedAndItsInsideKept) {
    // As Adwaita:dark draws an empty box: a frame darker than the tree's
    // background around a slightly lighter inside.
    const wxColour back(0x2D, 0x2D, 0x2D), frame(7, 7, 7), inside(0x3A, 0x3A, 0x3A);
    wxBitmap box(16, 16, 24);
    {
        wxMemoryDC dc(box);
        dc.SetBackground(wxBrush(back));
        dc.Clear();
        dc.SetPen(wxPen(frame));
        dc.SetBrush(wxBrush(inside));
        dc.DrawRectangle(1, 1, 14, 14);
    }
    const wxImage dark = art::OnOwnBackground(box, back).ConvertToImage();
    EXPECT_EQ(Pixel(dark, 0, 0), back);
    EXPECT_GE(Contrast(Pixel(dark, 1, 8), back), art::kReadableContrast);
    EXPECT_GE(Contrast(Pixel(dark, 14, 1), back), art::kReadableContrast);
    EXPECT_EQ(Pixel(dark, 8, 8), inside);
    // A light theme's box is left as the theme drew it.
    const wxImage light = art::OnOwnBackground(box, *wxWHITE).ConvertToImage();
    EXPECT_EQ(Pixel(light, 1, 8), frame);
}

}  // namespace
}  // namespace qt

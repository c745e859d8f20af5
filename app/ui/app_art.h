// The program's pictures, drawn by our own code at run time: ribbon button
// images, the ribbon panels' icons, the item grid's cell and header images,
// the folder images and the splash picture; the application icon is rendered
// from the SVG the desktop icons are made of. Each picture is asked for with
// the background it will stand on: on a dark one (a dark theme's), its dark
// lines are lifted so that they still read (see OnBackground).
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/imaglist.h>

namespace qt::art {

inline constexpr int kRibbonImageCount = 10;   // Open .. About, in button order
inline constexpr int kHeaderImageCount = 4;    // page, exclamation mark, paper clip, flag
inline constexpr int kSplashWidth = 480;
inline constexpr int kSplashHeight = 269;
inline constexpr unsigned char kSplashKeyRed = 255, kSplashKeyGreen = 0, kSplashKeyBlue = 255;

// The least difference in one of red, green and blue that makes a line read
// against its background.
inline constexpr int kReadableContrast = 90;

// Whether a background is darker than middle grey.
bool IsDarkBackground(const wxColour& background);
// A picture made for a light background, readied for this one. On a light
// background it is returned as it is. On a dark one, a part that differs
// from the background by less than kReadableContrast (a line about a pixel
// wide by less than a third more, for smoothing shows it fainter) is lifted
// where the background shows beside it (a thin line all through, a wider
// area along its edge) unless it lies beside a light part of the picture,
// where it reads as that part's edge (a page's outline). A lifted part takes
// the light tone of its hue that stands as far off the background as the
// part stood off white.
wxImage OnBackground(const wxImage& picture, const wxColour& background);
// The same for a picture drawn opaque onto the background colour itself (as
// the theme draws its check boxes): only its parts darker than the
// background (a dark theme's frames) are readied, the rest is kept as drawn.
wxBitmap OnOwnBackground(const wxBitmap& drawn, const wxColour& background);

// Ribbon button image (index 0 to 9) at size 16 or 32.
wxBitmap RibbonImage(int index, int size, const wxColour& background);
// Ribbon panel icon (16x16): 1 the product, 2 snapshots; 0 and others a page.
wxBitmap PanelImage(int index, const wxColour& background);
// Cell image of the item grid's strip (0 to 58), 16x16 with transparency;
// images the grid never shows are empty (fully transparent).
const wxBitmap& CellImage(int index, const wxColour& background);
// Header image of the grid (0 to 3), 12 wide and 13 high.
const wxBitmap& HeaderImage(int index, const wxColour& background);
// The application's icon at the sizes a window manager picks from.
wxIconBundle AppIcons();
// The splash picture, 480x269, its background in the key colour
// RGB(255, 0, 255); the picture carries no text of the version.
wxBitmap SplashPicture();

// Lets `window` paint itself, then frames its client area in the selection
// colour, two pixels wide: how an empty tree, grid or list shows that it
// holds the keyboard. Called from a paint handler of the window; `painting`
// is set while the window's own paint runs, which comes back to that
// handler (it then lets the event go on).
void PaintWithKeyboardFrame(wxWindow& window, wxPaintEvent& event, bool& painting);

}  // namespace qt::art

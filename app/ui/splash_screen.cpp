/*
 * Shows a borderless, topmost splash picture with one centred line of text, optionally shaped to
 * the picture and faded in and out, and removes it after a time-out or on input. Create must come
 * first, since SetBitmap reads the style flags and owner it stores, and SetBitmap fixes the size
 * and place that Show applies. Two timers drive it: a one-shot time-out that calls Hide, and a 25
 * ms fade timer whose steps set the window's transparency. The window ends by Destroy, either in
 * Hide or at the last step of a fade-out.
 */
#include "app/ui/splash_screen.h"

#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/region.h>
#include <wx/settings.h>

#include "app/ui/app_art.h"

namespace qt {
namespace {
// The two timers are told apart by these IDs in the Bind calls.
constexpr int kTimerId = 0;
constexpr int kFadeTimerId = 1;
// A fade runs duration / kFadeTickMs steps: 500/25 = 20 to appear, 200/25 = 8 to vanish.
constexpr int kFadeInMs = 500;
constexpr int kFadeOutMs = 200;
constexpr int kFadeTickMs = 25;
constexpr int kTextHeight = 25;
}  // namespace

CSplashScreenEx::CSplashScreenEx() : m_timer(this, kTimerId), m_fadeTimer(this, kFadeTimerId) { SetDefaultTextFont(); }

bool CSplashScreenEx::Create(wxWindow* owner, const wxString& text, unsigned timeoutMs, unsigned styleFlags) {
    m_pOwnerWnd = owner;
    m_strText = text;
    m_nTimeoutMs = timeoutMs;
    m_nStyleFlags = styleFlags;
    // Each splash is a window of its own: a second one in the same process is
    // created like the first.
    if (!wxFrame::Create(owner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(1, 1),
                         wxFRAME_SHAPED | wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR |
                             (owner ? wxFRAME_FLOAT_ON_PARENT : 0)))
        return false;
    // A paint-only background lets OnPaint draw everything through a buffered DC with no erase
    // first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CSplashScreenEx::OnPaint, this);
    Bind(wxEVT_TIMER, &CSplashScreenEx::OnTimer, this, kTimerId);
    Bind(wxEVT_TIMER, &CSplashScreenEx::OnFade, this, kFadeTimerId);
    // Keys and mouse buttons hide the splash only when SPLASH_HIDE_ON_INPUT is set.
    if (m_nStyleFlags & SPLASH_HIDE_ON_INPUT) {
        Bind(wxEVT_KEY_DOWN, &CSplashScreenEx::OnInput, this);
        Bind(wxEVT_LEFT_DOWN, &CSplashScreenEx::OnInput, this);
        Bind(wxEVT_RIGHT_DOWN, &CSplashScreenEx::OnInput, this);
        Bind(wxEVT_MIDDLE_DOWN, &CSplashScreenEx::OnInput, this);
    }
    return true;
}

void CSplashScreenEx::SetDefaultTextFont() {
    m_fontText = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    m_fontText.SetPixelSize(wxSize(0, kTextHeight));
}

bool CSplashScreenEx::SetBitmap(const wxBitmap& bitmap, int red, int green, int blue) {
    if (!bitmap.IsOk()) return false;
    m_bmpSplash = bitmap;
    m_cxBitmap = bitmap.GetWidth();
    m_cyBitmap = bitmap.GetHeight();
    // The text box is the whole picture, so the text is centred on it.
    m_rcText = wxRect(0, 0, m_cxBitmap, m_cyBitmap);
    if (m_nStyleFlags & SPLASH_CENTER_SCREEN) {
        wxRect screen = wxDisplay(0u).GetGeometry();
        // Example: a screen 1920 wide at x 0 and a picture 600 wide give x = 660. Without either
        // centring flag the window keeps its earlier place, (0,0) by default.
        m_xWindow = screen.x + (screen.width - m_cxBitmap) / 2;
        m_yWindow = screen.y + (screen.height - m_cyBitmap) / 2;
    } else if ((m_nStyleFlags & SPLASH_CENTER_PARENT) && m_pOwnerWnd) {
        wxRect owner = m_pOwnerWnd->GetScreenRect();
        m_xWindow = owner.x + (owner.width - m_cxBitmap) / 2;
        m_yWindow = owner.y + (owner.height - m_cyBitmap) / 2;
    }
    if (red >= 0 && green >= 0 && blue >= 0) {
        wxImage image = bitmap.ConvertToImage();
        // Packs the key as red, green and blue bytes from high to low, each component cut to its
        // low byte.
        const std::uint32_t key = (static_cast<std::uint32_t>(red & 0xFF) << 16) |
                                  (static_cast<std::uint32_t>(green & 0xFF) << 8) | static_cast<std::uint32_t>(blue & 0xFF);
        // The row stride is width times 3, the RGB layout of wxImage data.
        m_shape = RegionFromPixels(image.GetData(), image.GetWidth(), image.GetHeight(),
                                   static_cast<std::size_t>(image.GetWidth()) * 3, key);
        wxRegion region;
        // Right and bottom are exclusive, so a rectangle's width is right minus left.
        for (const RegionRect& r : m_shape) region.Union(r.left, r.top, r.right - r.left, r.bottom - r.top);
        SetSize(m_xWindow, m_yWindow, m_cxBitmap, m_cyBitmap);
        SetShape(region);
    }
    return true;
}

void CSplashScreenEx::SetText(const wxString& text) {
    m_strText = text;
    Refresh();
    Update();
}

void CSplashScreenEx::Show() {
    SetSize(m_xWindow, m_yWindow, m_cxBitmap, m_cyBitmap);
    if ((m_nStyleFlags & SPLASH_FADE_IN) && CanSetTransparent()) {
        // Starts fully transparent; OnFade raises it step by step.
        SetTransparent(0);
        m_nFadeStep = 0;
        m_bFadingOut = false;
        m_fadeTimer.Start(kFadeTickMs);
    }
    ShowWithoutActivating();
    // A time-out of 0 leaves the splash up until Hide or input.
    if (m_nTimeoutMs != 0) m_timer.StartOnce(static_cast<int>(m_nTimeoutMs));
}

void CSplashScreenEx::Hide() {
    // The time-out stops first so it cannot call Hide again after an input or a direct Hide.
    m_timer.Stop();
    // The first Hide with fade-out only starts the fade and returns; OnFade hides and destroys at
    // its end, while a Hide during the fade-out destroys at once.
    if ((m_nStyleFlags & SPLASH_FADE_OUT) && CanSetTransparent() && IsShown() && !m_bFadingOut) {
        m_bFadingOut = true;
        m_nFadeStep = 0;
        m_fadeTimer.Start(kFadeTickMs);
        return;
    }
    m_fadeTimer.Stop();
    wxFrame::Hide();
    Destroy();  // the toolkit deletes the object
}

void CSplashScreenEx::OnFade(wxTimerEvent&) {
    const int total = (m_bFadingOut ? kFadeOutMs : kFadeInMs) / kFadeTickMs;
    ++m_nFadeStep;
    // Example fade-in: step 1 of 20 gives 255*1/20 = 12 and step 20 gives 255; fading out uses 255
    // minus that.
    const int alpha = std::min(255, 255 * m_nFadeStep / total);
    SetTransparent(static_cast<wxByte>(m_bFadingOut ? 255 - alpha : alpha));
    // At the end of a fade-in the window stays opaque and only the timer stops.
    if (m_nFadeStep < total) return;
    m_fadeTimer.Stop();
    if (m_bFadingOut) {
        wxFrame::Hide();
        Destroy();
    }
}

void CSplashScreenEx::OnTimer(wxTimerEvent&) { Hide(); }

void CSplashScreenEx::OnInput(wxEvent&) { Hide(); }

void CSplashScreenEx::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    DrawWindow(dc);
}

void CSplashScreenEx::DrawWindow(wxDC& dc) {
    if (m_bmpSplash.IsOk()) dc.DrawBitmap(m_bmpSplash, 0, 0, false);
    dc.SetFont(m_fontText);
    dc.SetBackgroundMode(wxTRANSPARENT);
    dc.SetTextForeground(m_crText);
    // The text is drawn over the picture with a transparent background, centred in m_rcText.
    dc.DrawLabel(m_strText, m_rcText, wxALIGN_CENTRE);
}

CSplashScreenEx* ShowStartupSplash(wxWindow* owner) {
    auto* splash = new CSplashScreenEx;
    // Create comes before SetBitmap, which reads the flags it stores, and SetBitmap before Show,
    // which applies the size and place it sets.
    splash->Create(owner, wxEmptyString, 2000,
                   SPLASH_FADE_IN | SPLASH_FADE_OUT | SPLASH_DROP_SHADOW | SPLASH_CENTER_SCREEN);
    splash->SetBitmap(art::SplashPicture(), art::kSplashKeyRed, art::kSplashKeyGreen, art::kSplashKeyBlue);
    splash->SetText("v17.0");
    splash->Show();
    return splash;
}

}  // namespace qt

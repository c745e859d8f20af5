// The splash window: a borderless, topmost window that shows a picture shaped
// by its key colour with one line of text over it, and removes itself after a
// time-out. Allocate it with new: it deletes itself when it is destroyed.
#pragma once

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <vector>

#include "app/core/splash_region.h"

namespace qt {

enum : unsigned {
    SPLASH_FADE_IN = 0x01,
    SPLASH_FADE_OUT = 0x02,
    SPLASH_DROP_SHADOW = 0x04,
    SPLASH_CENTER_SCREEN = 0x08,
    SPLASH_CENTER_PARENT = 0x10,
    SPLASH_HIDE_ON_INPUT = 0x20,
};

class CSplashScreenEx : public wxFrame {
public:
    CSplashScreenEx();

    // Creates the (hidden) window owned by owner.
    bool Create(wxWindow* owner, const wxString& text, unsigned timeoutMs, unsigned styleFlags);
    // Takes the picture; sizes and places the window; when no component is
    // -1, shapes the window to the picture's pixels that differ from the key.
    bool SetBitmap(const wxBitmap& bitmap, int red, int green, int blue);
    void SetText(const wxString& text);
    void Show();
    void Hide();

    const std::vector<RegionRect>& GetShapeRects() const { return m_shape; }
    const wxString& GetText() const { return m_strText; }

private:
    void SetDefaultTextFont();
    void DrawWindow(wxDC& dc);
    void OnPaint(wxPaintEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnInput(wxEvent& event);
    void OnFade(wxTimerEvent& event);

    wxWindow* m_pOwnerWnd = nullptr;
    wxBitmap m_bmpSplash;
    wxFont m_fontText;
    std::vector<RegionRect> m_shape;
    unsigned m_nStyleFlags = 0;
    unsigned m_nTimeoutMs = 2000;
    wxString m_strText;
    wxRect m_rcText;
    wxColour m_crText = *wxBLACK;
    int m_cxBitmap = 0, m_cyBitmap = 0;
    int m_xWindow = 0, m_yWindow = 0;
    wxTimer m_timer;
    wxTimer m_fadeTimer;
    int m_nFadeStep = 0;
    bool m_bFadingOut = false;
};

// Shows the program's splash for two seconds over owner (the main frame's
// start-up); returns the window, which removes itself.
CSplashScreenEx* ShowStartupSplash(wxWindow* owner);

}  // namespace qt

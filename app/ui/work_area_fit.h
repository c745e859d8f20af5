// Every dialog of the program opens wholly inside the work area of the
// display it opens on. A dialog built at its own size calls FitToWorkArea in
// place of centring itself: one that fits keeps its size and its controls'
// places; one that does not gives up width and height to the controls named
// as stretching (its result list, its folder tree), the controls beyond them
// moving back so every button stays on the screen (see app/core/dialog_fit.h).
//
//   ... create the controls at their own rectangles ...
//   FitToWorkArea(this, {m_tree, m_listResults, ConvertDialogToPixels(wxSize(80, 60))});
#pragma once

#include <wx/dialog.h>
#include <wx/gdicmn.h>

#include <functional>
#include <optional>

namespace qt {

// What the window manager adds around a dialog's client area while the
// toolkit cannot know it yet (before the first dialog is shown): borders and
// a title bar.
inline constexpr int kFrameAllowanceX = 10;
inline constexpr int kFrameAllowanceY = 40;

// The work area a window's dialogs fit into: the client area of the display
// the window is on, or of the first display when it is on none; the area set
// by SetDialogWorkArea when there is one.
wxRect DialogWorkArea(const wxWindow* window);
// Replaces the displays' work area for every dialog opened from now on
// (tests give a small screen's); std::nullopt returns to the displays'.
void SetDialogWorkArea(std::optional<wxRect> area);

struct DialogStretch {
    wxWindow* x = nullptr;  // gives up width; nullptr: the width stays
    wxWindow* y = nullptr;  // gives up height; nullptr: the height stays
    wxSize min;             // the smallest width and height they keep
};

// What a dialog does where its width-stretching control at its minimum still
// leaves it wider than the work area: rearrange (when given) lays the
// controls out for a narrower dialog, e.g. puts a row's last control below
// it; then tail gives up width at its right end, down to tailMin.
struct DialogNarrowing {
    std::function<void()> rearrange;
    wxWindow* tail = nullptr;
    int tailMin = 0;
};

// Shrinks the dialog to the work area of the display its parent is on (its
// own without a parent) as far as its stretching controls allow, centres it
// on its parent and moves it inside that work area.
void FitToWorkArea(wxDialog* dialog, const DialogStretch& stretch = {}, const DialogNarrowing& narrowing = {});

// Keeps one of the desktop's choosers (wxFileDialog, wxDirDialog: GTK's own
// window, whose size the toolkit neither sets nor follows) inside the same
// work area, with the same room for the window manager's frame: GTK opens
// its chooser at a size it saved or computed from the font, which may be
// larger than a small screen, and a window manager may then place its title
// bar and path bar off the screen. Called before the chooser is shown; the
// chooser opens centred on its parent.
void FitChooserToWorkArea(wxDialog* chooser);

}  // namespace qt

// A ribbon button bar the keyboard reaches: one of its buttons can hold the
// keyboard focus (the main frame moves it with the arrow keys after F10),
// drawn as a frame around the button while the bar has the focus, and can
// be pressed as a click presses it.
#pragma once

#include <wx/ribbon/buttonbar.h>

namespace qt {

class CRibbonButtonBarCls : public wxRibbonButtonBar {
public:
    explicit CRibbonButtonBarCls(wxWindow* parent);

    // The index of the button with the keyboard focus, or -1.
    int GetKeyButton() const { return m_nKeyButton; }
    // Gives the focus frame to the button at index (-1: to none).
    void SetKeyButton(int index);
    // Sends the button's click event, as a press with the pointer does.
    void PressButton(int index);
    // Draws every button as idle: neither lit by the pointer nor pressed,
    // also while the click on a button is still being handled (its command
    // has opened a modal dialog).
    void ShowIdle();

    // Only F10 puts the focus here, neither a click nor Tab: a click on a
    // button leaves the keyboard where the user works.
    bool AcceptsFocus() const override { return m_bTakingFocus; }
    bool AcceptsFocusFromKeyboard() const override { return false; }
    // Takes the keyboard focus (for the frame's F10).
    void TakeFocus();

private:
    void OnPaintWithKey(wxPaintEvent& event);

    int m_nKeyButton = -1;
    bool m_bTakingFocus = false;
};

}  // namespace qt

#include "app/ui/ribbon_button_bar.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

namespace qt {

CRibbonButtonBarCls::CRibbonButtonBarCls(wxWindow* parent) : wxRibbonButtonBar(parent) {
    Bind(wxEVT_PAINT, &CRibbonButtonBarCls::OnPaintWithKey, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    });
}

void CRibbonButtonBarCls::SetKeyButton(int index) {
    if (index < -1 || index >= static_cast<int>(GetButtonCount())) index = -1;
    if (index == m_nKeyButton) return;
    m_nKeyButton = index;
    Refresh();
}

void CRibbonButtonBarCls::TakeFocus() {
    m_bTakingFocus = true;
    SetFocus();
    m_bTakingFocus = false;
}

void CRibbonButtonBarCls::PressButton(int index) {
    if (index < 0 || index >= static_cast<int>(GetButtonCount())) return;
    wxRibbonButtonBarButtonBase* button = GetItem(static_cast<size_t>(index));
    wxRibbonButtonBarEvent event(wxEVT_RIBBONBUTTONBAR_CLICKED, GetItemId(button), this, button);
    event.SetEventObject(this);
    ProcessWindowEvent(event);
}

void CRibbonButtonBarCls::ShowIdle() {
    if (!GetHoveredItem() && !GetActiveItem()) return;
    // The toolkit keeps the pressed look of the clicked button until its
    // click handler returns, whatever the pointer does meanwhile; the leave
    // it hears here, with that hold lifted, clears the lit and pressed looks.
    // The click still ends as usual once the handler returns.
    const bool held = m_lock_active_state;
    m_lock_active_state = false;
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    leave.SetPosition(wxPoint(-1, -1));
    leave.SetEventObject(this);
    GetEventHandler()->ProcessEvent(leave);
    m_lock_active_state = held;
}

void CRibbonButtonBarCls::OnPaintWithKey(wxPaintEvent& event) {
    wxRibbonButtonBar::OnPaint(event);
    if (m_nKeyButton < 0 || !HasFocus()) return;
    const wxRect rect = GetItemRect(GetItemId(GetItem(static_cast<size_t>(m_nKeyButton)))).Deflate(1);
    wxPaintDC dc(this);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT), 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRoundedRectangle(rect, 3);
}

}  // namespace qt

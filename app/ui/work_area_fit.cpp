#include "app/ui/work_area_fit.h"

#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <vector>

#include "app/core/dialog_fit.h"

namespace qt {
namespace {

std::optional<wxRect>& WorkAreaOverride() {
    static std::optional<wxRect> area;
    return area;
}

// Boxes, edits, lists, trees, bars and status lines take a share of a loss;
// every other control (buttons, check boxes, labels, pickers) keeps its size.
bool KeepsSize(const wxWindow* control) {
    if (dynamic_cast<const wxStaticBox*>(control) || dynamic_cast<const wxTextCtrl*>(control) ||
        dynamic_cast<const wxListCtrl*>(control) || dynamic_cast<const wxTreeCtrl*>(control) ||
        dynamic_cast<const wxGauge*>(control))
        return false;
    if (dynamic_cast<const wxStaticText*>(control)) return !control->HasFlag(wxST_NO_AUTORESIZE);
    return true;
}

FitRect ToFitRect(const wxRect& r) { return {r.x, r.y, r.width, r.height}; }
wxRect FromFitRect(const FitRect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

wxRect DialogWorkArea(const wxWindow* window) {
    if (WorkAreaOverride()) return *WorkAreaOverride();
    int index = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    if (index == wxNOT_FOUND) index = 0;
    return wxDisplay(static_cast<unsigned>(index)).GetClientArea();
}

void SetDialogWorkArea(std::optional<wxRect> area) { WorkAreaOverride() = area; }

void FitToWorkArea(wxDialog* dialog, const DialogStretch& stretch) {
    wxWindow* parent = dialog->GetParent();
    const wxRect area = DialogWorkArea(parent ? parent : dialog);
    // The toolkit knows the frame once a window has been shown; before, it
    // may say nothing.
    const wxSize decoration = dialog->GetSize() - dialog->GetClientSize();
    const FitSize frame{std::max(decoration.x, kFrameAllowanceX), std::max(decoration.y, kFrameAllowanceY)};

    std::vector<wxWindow*> children;
    DialogFitLayout layout;
    const wxSize client = dialog->GetClientSize();
    layout.client = {client.x, client.y};
    layout.minStretch = {stretch.min.x, stretch.min.y};
    for (wxWindow* child : dialog->GetChildren()) {
        if (child->IsTopLevel()) continue;
        if (child == stretch.x) layout.stretchX = static_cast<int>(children.size());
        if (child == stretch.y) layout.stretchY = static_cast<int>(children.size());
        children.push_back(child);
        layout.controls.push_back({ToFitRect(child->GetRect()), KeepsSize(child)});
    }

    const DialogFit fit = FitDialog(layout, RoomForClient(ToFitRect(area), frame));
    if (!(fit.client == layout.client)) {
        dialog->SetClientSize(fit.client.width, fit.client.height);
        for (std::size_t i = 0; i < children.size(); ++i)
            if (!(fit.rects[i] == layout.controls[i].rect)) children[i]->SetSize(FromFitRect(fit.rects[i]));
    }

    dialog->CentreOnParent();
    const wxRect placed = FromFitRect(PlaceFrame(
        {dialog->GetPosition().x, dialog->GetPosition().y, fit.client.width + frame.width,
         fit.client.height + frame.height},
        ToFitRect(area)));
    if (placed.GetPosition() != dialog->GetPosition()) dialog->Move(placed.GetPosition());
}

}  // namespace qt

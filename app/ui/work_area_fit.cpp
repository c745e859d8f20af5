#include "app/ui/work_area_fit.h"

#include <dlfcn.h>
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

// GTK's own calls for a chooser's size limit and place: wxWidgets sets
// neither for its choosers (their SetSize does nothing). They are looked up in
// the GTK library that wxWidgets has loaded, since the program builds without
// GTK's headers; where one is missing the chooser opens as GTK makes it.
template <typename Fn>
Fn GtkChooserCall(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// GdkGeometry, of which GTK reads only the fields its mask names.
struct ChooserGeometry {
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    int baseWidth = 0, baseHeight = 0, widthInc = 0, heightInc = 0;
    double minAspect = 0, maxAspect = 0;
    int winGravity = 0;
};
struct ChooserRect {  // GdkRectangle
    int x = 0, y = 0, width = 0, height = 0;
};
constexpr int kGdkHintMaxSize = 1 << 2;      // GDK_HINT_MAX_SIZE
constexpr int kGtkWinPosCenterOnParent = 4;  // GTK_WIN_POS_CENTER_ON_PARENT

// The largest client size GTK itself and the window manager give the
// chooser; GTK keeps it no smaller than its controls need.
void LimitChooserSize(void* window, FitSize room) {
    static const auto setHints =
        GtkChooserCall<void (*)(void*, void*, ChooserGeometry*, int)>("gtk_window_set_geometry_hints");
    if (!setHints) return;
    ChooserGeometry geometry;
    geometry.maxWidth = std::max(1, room.width);
    geometry.maxHeight = std::max(1, room.height);
    setHints(window, nullptr, &geometry, kGdkHintMaxSize);
}

// One chooser on show: its work area's owner, how often it was put back, and
// whether it has lain inside the work area in the manager's frame (a place
// the user gives it later is the user's).
struct ChooserPlacing {
    wxDialog* chooser;
    int corrections = 0;
    bool placed = false;
};
// A window manager that keeps placing the chooser elsewhere wins after this
// many corrections (no endless tug of war).
constexpr int kMaxChooserCorrections = 4;

// GTK's "configure-event": the window manager has framed, placed or sized the
// chooser. Some managers place a window of their own accord (fluxbox from the
// top left of the free space, over its toolbar): a frame that reaches past
// the work area is made to fit the frame the manager really draws and moved
// back inside.
int OnChooserConfigured(void* window, void*, void* data) {
    static const auto gdkWindowOf = GtkChooserCall<void* (*)(void*)>("gtk_widget_get_window");
    static const auto frameExtents = GtkChooserCall<void (*)(void*, ChooserRect*)>("gdk_window_get_frame_extents");
    static const auto getSize = GtkChooserCall<void (*)(void*, int*, int*)>("gtk_window_get_size");
    static const auto resize = GtkChooserCall<void (*)(void*, int, int)>("gtk_window_resize");
    static const auto move = GtkChooserCall<void (*)(void*, int, int)>("gtk_window_move");
    auto* placing = static_cast<ChooserPlacing*>(data);
    void* gdkWindow = gdkWindowOf ? gdkWindowOf(window) : nullptr;
    if (!gdkWindow || !frameExtents || !getSize || !resize || !move || placing->placed ||
        placing->corrections >= kMaxChooserCorrections)
        return 0;
    wxWindow* parent = placing->chooser->GetParent();
    const FitRect area = ToFitRect(DialogWorkArea(parent ? parent : placing->chooser));
    ChooserRect outer;
    frameExtents(gdkWindow, &outer);
    FitRect frame{outer.x, outer.y, outer.width, outer.height};
    if (area.width <= 0 || area.height <= 0) return 0;
    if (frame.x >= area.x && frame.y >= area.y && frame.Right() <= area.Right() && frame.Bottom() <= area.Bottom()) {
        int width = 0, height = 0;
        getSize(window, &width, &height);
        placing->placed = frame.width > width || frame.height > height;
        return 0;
    }
    ++placing->corrections;
    if (frame.width > area.width || frame.height > area.height) {
        int width = 0, height = 0;
        getSize(window, &width, &height);
        const FitSize room = RoomForClient(area, {frame.width - width, frame.height - height});
        const FitSize fitted{std::max(1, std::min(room.width, width)), std::max(1, std::min(room.height, height))};
        LimitChooserSize(window, fitted);
        resize(window, fitted.width, fitted.height);
        frame.width -= width - fitted.width;
        frame.height -= height - fitted.height;
    }
    const FitRect placed = PlaceFrame(frame, area);
    // GTK moves the window so that the manager's frame starts there.
    if (placed.x != frame.x || placed.y != frame.y) move(window, placed.x, placed.y);
    return 0;  // the toolkit's own handlers run too
}

void ForgetChooserPlacing(void* data, void*) { delete static_cast<ChooserPlacing*>(data); }

}  // namespace

wxRect DialogWorkArea(const wxWindow* window) {
    if (WorkAreaOverride()) return *WorkAreaOverride();
    int index = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    if (index == wxNOT_FOUND) index = 0;
    return wxDisplay(static_cast<unsigned>(index)).GetClientArea();
}

void SetDialogWorkArea(std::optional<wxRect> area) { WorkAreaOverride() = area; }

void FitChooserToWorkArea(wxDialog* chooser) {
    void* window = chooser->GetHandle();
    static const auto setPosition = GtkChooserCall<void (*)(void*, int)>("gtk_window_set_position");
    static const auto connect =
        GtkChooserCall<unsigned long (*)(void*, const char*, void*, void*, void (*)(void*, void*), int)>(
            "g_signal_connect_data");
    if (!window) return;
    wxWindow* parent = chooser->GetParent();
    LimitChooserSize(window, RoomForClient(ToFitRect(DialogWorkArea(parent ? parent : chooser)),
                                           {kFrameAllowanceX, kFrameAllowanceY}));
    // Centred on the parent, GTK itself keeps the window inside the work area
    // of the parent's monitor.
    if (setPosition) setPosition(window, kGtkWinPosCenterOnParent);
    if (connect)
        connect(window, "configure-event", reinterpret_cast<void*>(&OnChooserConfigured), new ChooserPlacing{chooser},
                &ForgetChooserPlacing, 0);
}

void FitToWorkArea(wxDialog* dialog, const DialogStretch& stretch, const DialogNarrowing& narrowing) {
    wxWindow* parent = dialog->GetParent();
    const wxRect area = DialogWorkArea(parent ? parent : dialog);
    // The toolkit knows the frame once a window has been shown; before, it
    // may say nothing.
    const wxSize decoration = dialog->GetSize() - dialog->GetClientSize();
    const FitSize frame{std::max(decoration.x, kFrameAllowanceX), std::max(decoration.y, kFrameAllowanceY)};

    // The controls as they stand, with the stretching ones' indexes.
    std::vector<wxWindow*> children;
    DialogFitLayout layout;
    auto measure = [&] {
        children.clear();
        layout = DialogFitLayout{};
        const wxSize client = dialog->GetClientSize();
        layout.client = {client.x, client.y};
        layout.minStretch = {stretch.min.x, stretch.min.y};
        layout.minTailX = narrowing.tailMin;
        for (wxWindow* child : dialog->GetChildren()) {
            if (child->IsTopLevel()) continue;
            const int index = static_cast<int>(children.size());
            if (child == stretch.x) layout.stretchX = index;
            if (child == stretch.y) layout.stretchY = index;
            if (child == narrowing.tail) layout.tailX = index;
            children.push_back(child);
            layout.controls.push_back({ToFitRect(child->GetRect()), KeepsSize(child)});
        }
    };
    measure();
    const FitSize room = RoomForClient(ToFitRect(area), frame);
    // First the stretching controls alone; where they cannot give enough
    // width, the controls are rearranged and the tail gives up width too.
    DialogFitLayout first = layout;
    first.tailX = -1;
    DialogFit fit = FitDialog(first, room);
    if (fit.client.width > room.width && (narrowing.rearrange || layout.tailX >= 0)) {
        if (narrowing.rearrange) {
            narrowing.rearrange();
            measure();
        }
        fit = FitDialog(layout, room);
    }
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

// The GTK file choosers that wxWidgets shows for wxFileDialog and
// wxDirDialog: caught as they start their modal loop (they are no top-level
// windows of wxWidgets' list) and asked about through GTK itself. The program
// reaches GTK only through wxWidgets and no GTK headers are installed, so the
// few GTK 3 calls are looked up in the loaded library.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

#include <string>

namespace qt::gui_test {

template <typename Fn>
Fn GtkCall(const char* name) {
    auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
    EXPECT_NE(fn, nullptr) << name;
    return fn;
}

// The X window of a toolkit window; 0 while it has none.
inline unsigned long XWindowOf(wxWindow* window) {
    void* gdk = GtkCall<void* (*)(void*)>("gtk_widget_get_window")(window->GetHandle());
    return gdk ? GtkCall<unsigned long (*)(void*)>("gdk_x11_window_get_xid")(gdk) : 0;
}

// The caption GTK shows on the chooser's window.
inline std::string ChooserTitle(wxDialog* chooser) {
    const char* title = GtkCall<const char* (*)(void*)>("gtk_window_get_title")(chooser->GetHandle());
    return title ? title : "";
}

// Answers the chooser as its Open/Save (accept) or Cancel button would,
// through the toolkit's own response handler.
inline void AnswerChooser(wxDialog* chooser, bool accept) {
    const int kAccept = -3, kCancel = -6;  // GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL
    GtkCall<void (*)(void*, int)>("gtk_dialog_response")(chooser->GetHandle(), accept ? kAccept : kCancel);
}

// The chooser of this kind on show, null when none is.
template <class Chooser>
class ChooserCatcher : public wxModalDialogHook {
public:
    ChooserCatcher() { Register(); }
    ~ChooserCatcher() override { Unregister(); }
    Chooser* shown = nullptr;

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* chooser = dynamic_cast<Chooser*>(dialog)) shown = chooser;
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if (dialog == shown) shown = nullptr;
    }
};

}  // namespace qt::gui_test

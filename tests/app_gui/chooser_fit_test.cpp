// The desktop's choosers, opened by the program's own commands, lie wholly
// inside the work area of the screen they open on, the window manager's frame
// included. The test measures on the display it runs on (the large one of
// xvfb-run, without a window manager); WindowManagers.EveryChooserLies-
// InsideSmallScreens runs it again on small screens of its own under fluxbox
// and openbox, where GTK's saved or computed size is larger than the screen.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/file_setting_dlg.h"
#include "app/ui/korvid_grid.h"
#include "app/ui/save_rec_data_dlg.h"
#include "app/ui/search_pst_file_dlg.h"
#include "app/ui/wx_prompter.h"
#include "native_chooser.h"
#include "open_fixture.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_properties.h"

namespace qt {
namespace {

// The toolkit's choosers; every other prompt is recorded.
class ToolkitChoosers : public test::RecordingPrompter {
public:
    std::optional<std::string> ChooseFolder(const std::u16string& title, const std::string& start) override {
        return m_real.ChooseFolder(title, start);
    }
    std::optional<std::string> ChooseOpenFile(const std::u16string& title, const std::u16string& wildcard) override {
        return m_real.ChooseOpenFile(title, wildcard);
    }
    std::optional<std::string> ChooseSaveFile(const std::u16string& title, const std::u16string& wildcard,
                                              const std::u16string& defaultName) override {
        return m_real.ChooseSaveFile(title, wildcard, defaultName);
    }

private:
    CWxPrompter m_real;
};

struct ScreenRect {
    long x = 0, y = 0, width = 0, height = 0;
    bool Contains(const ScreenRect& r) const {
        return r.x >= x && r.y >= y && r.x + r.width <= x + width && r.y + r.height <= y + height;
    }
};

std::ostream& operator<<(std::ostream& out, const ScreenRect& r) {
    return out << r.width << "x" << r.height << " at " << r.x << "," << r.y;
}

// The X server's view: the work area the window manager announces (the
// whole screen without one), and a window's outer frame on the screen.
class Screen {
public:
    Screen() : m_display(XOpenDisplay(nullptr)) {}
    ~Screen() {
        if (m_display) XCloseDisplay(m_display);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool Ok() const { return m_display != nullptr; }

    ScreenRect WorkArea() {
        const std::vector<long> area = gui_test::XProperty32(m_display, Root(), "_NET_WORKAREA", XA_CARDINAL);
        if (area.size() >= 4) return {area[0], area[1], area[2], area[3]};
        return {0, 0, DisplayWidth(m_display, DefaultScreen(m_display)),
                DisplayHeight(m_display, DefaultScreen(m_display))};
    }

    // The window manager's name, "none" without one.
    std::string WindowManager() {
        const std::vector<long> check = gui_test::XProperty32(m_display, Root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        if (check.empty()) return "none";
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string name = "unnamed";
        if (XGetWindowProperty(m_display, static_cast<Window>(check[0]), XInternAtom(m_display, "_NET_WM_NAME", False),
                               0, 256, False, AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
            data && format == 8)
            name.assign(reinterpret_cast<const char*>(data), items);
        if (data) XFree(data);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        return name;
    }

    bool Viewable(Window w) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, w, &attributes) && attributes.map_state == IsViewable;
    }

    // The window with the frame the window manager put around it: the
    // ancestor that is a child of the root.
    ScreenRect OuterFrame(Window w) {
        Window top = w;
        for (;;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_display, top, &root, &parent, &children, &count)) break;
            if (children) XFree(children);
            if (parent == root || parent == 0) break;
            top = parent;
        }
        XWindowAttributes a{};
        if (!XGetWindowAttributes(m_display, top, &a)) return {};
        return {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
    }

    // A picture of the whole screen in <build>/screenshots/<name>.png.
    void Picture(const std::string& name) {
        const int width = DisplayWidth(m_display, DefaultScreen(m_display));
        const int height = DisplayHeight(m_display, DefaultScreen(m_display));
        XImage* shot = XGetImage(m_display, Root(), 0, 0, width, height, AllPlanes, ZPixmap);
        if (!shot) return;
        wxImage image(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(shot, x, y);
                image.SetRGB(x, y, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
            }
        XDestroyImage(shot);
        const std::filesystem::path folder = std::filesystem::path(QT_BINARY_DIR) / "screenshots";
        std::filesystem::create_directories(folder);
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        image.SaveFile(wxString::FromUTF8((folder / (name + ".png")).string()), wxBITMAP_TYPE_PNG);
    }

private:
    Window Root() { return DefaultRootWindow(m_display); }
    Display* m_display;
};

// Measures each chooser from its own modal loop once the window manager has
// placed it, then cancels it.
class ChooserMeasure : public wxModalDialogHook {
public:
    explicit ChooserMeasure(Screen& screen) : m_screen(screen) { Register(); }
    ~ChooserMeasure() override { Unregister(); }

    std::string name;  // the picture's name
    bool measured = false;
    ScreenRect frame, area;  // the chooser's frame and the work area

protected:
    int Enter(wxDialog* dialog) override {
        if (!dynamic_cast<wxFileDialog*>(dialog) && !dynamic_cast<wxDirDialog*>(dialog)) return wxID_NONE;
        // A chooser's modal loop is entered twice (its own and its base's).
        if (std::exchange(m_chooser, dialog) == dialog) return wxID_NONE;
        wxTheApp->CallAfter([this, dialog] { Measure(dialog); });
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if (dialog == m_chooser) m_chooser = nullptr;
    }

private:
    void Measure(wxDialog* chooser) {
        const Window w = gui_test::XWindowOf(chooser);
        if (w && gui_test::WaitUntil([&] { return m_screen.Viewable(w); })) {
            area = m_screen.WorkArea();
            // The window manager frames and places the window after it maps.
            gui_test::WaitUntil([&] { return area.Contains(frame = m_screen.OuterFrame(w)); });
            gui_test::Pump(500);
            frame = m_screen.OuterFrame(w);
            measured = true;
            m_screen.Picture(name);
        }
        gui_test::AnswerChooser(chooser, false);
    }

    Screen& m_screen;
    wxDialog* m_chooser = nullptr;
};

// The dialog runs modally while its steps run from inside its loop, as a
// user's clicks do.
template <class Dialog>
void RunModal(CMainFrame* frame, int button) {
    Dialog dialog(frame);
    wxTheApp->CallAfter([&] {
        if (gui_test::WaitUntil([&] { return dialog.IsShownOnScreen(); })) {
            wxCommandEvent click(wxEVT_BUTTON, button);
            click.SetEventObject(dialog.FindWindow(button));
            dialog.FindWindow(button)->GetEventHandler()->ProcessEvent(click);
        }
        dialog.EndModal(wxID_CANCEL);
    });
    dialog.ShowModal();
}

void RunCommand(CMainFrame* frame, int id) {
    wxCommandEvent event(wxEVT_RIBBONBUTTONBAR_CLICKED, id);
    frame->GetEventHandler()->ProcessEvent(event);
}

using ChooserFit = open_test::OpenRecoveryTest;

TEST_F(ChooserFit, EveryChooserLiesInsideTheWorkArea) {
    Screen screen;
    ASSERT_TRUE(screen.Ok());
    // A file listed, and a folder's items in the grid: what Export, Log and
    // the snapshot commands need before they open a chooser.
    OpenAndWait(open_test::BuildMailbox(open_test::Layout::Unicode, open_test::Encoding::Cyclic, u"a", "fit.pst"),
                open_test::kStandard);
    ClickLabel(FindItem("Inbox"));
    ASSERT_TRUE(gui_test::WaitUntil([&] { return frame->GetItemGrid()->Model().RowCount() > 0; }));
    WaitForEnd();
    ToolkitChoosers choosers;
    ChooserMeasure measure(screen);

    using Settings = CKorvidFileSettingDlg;
    using Save = CKorvidSaveRecDataDlg;
    using Search = CKorvidSearchPSTFileDlg;
    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"browse", [&] { RunModal<Settings>(frame, Settings::IDC_BTN_BROWSE_PST); }},
        {"temporary_folder", [&] { RunModal<Settings>(frame, Settings::IDC_BTN_BROWSE_TEMP); }},
        {"search_folder", [&] { RunModal<Search>(frame, Search::IDC_BTN_BROWSE); }},
        {"save_folder", [&] { RunModal<Save>(frame, Save::IDC_BTN_BROWSE_FOLDER); }},
        {"export", [&] { RunCommand(frame, ID_EXPORT_LIST_TO_HTML); }},
        {"log", [&] { RunCommand(frame, ID_SAVE_LOG); }},
        {"snapshot_load", [&] { RunCommand(frame, ID_LOAD_SNAPSHOT); }},
        {"snapshot_save", [&] { RunCommand(frame, ID_SAVE_SNAPSHOT); }},
    };
    const ScreenRect area = screen.WorkArea();
    const std::string where =
        screen.WindowManager() + "_" + std::to_string(area.width) + "x" + std::to_string(area.height);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        measure.measured = false;
        measure.name = "chooser_" + where + "_" + c.name;
        c.open();
        ASSERT_TRUE(measure.measured);
        EXPECT_TRUE(measure.area.Contains(measure.frame)) << measure.frame << " in " << measure.area;
    }
}

}  // namespace
}  // namespace qt

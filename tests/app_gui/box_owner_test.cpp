// Boxes belong to the window in front: a box that a dialog's step shows is
// transient for that dialog on the X server (so every window manager keeps it
// above the dialog), a box of the main window's own command for the main
// window. And the folder choosers open in a real folder. Everything runs
// through the toolkit's own boxes and choosers, answered from their loops.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/core/file_settings.h"
#include "app/ui/file_setting_dlg.h"
#include "app/ui/save_rec_data_dlg.h"
#include "app/ui/wx_prompter.h"
#include "dialog_screenshot.h"
#include "fixtures/pst_builder.h"
#include "native_chooser.h"
#include "shell_fixture.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qt {
namespace {

using gui_test::GtkCall;
using gui_test::XWindowOf;
namespace fs = std::filesystem;

// Every prompt goes to the toolkit, as in the program.
class ToolkitPrompts {
public:
    ToolkitPrompts() : m_previous(SetPrompter(&prompts)) {}
    ~ToolkitPrompts() { SetPrompter(m_previous); }
    CWxPrompter prompts;

private:
    Prompter* m_previous;
};

// Answers the program's boxes and choosers from their own modal loops. A box
// is recorded with the X window it is transient for, as the window manager
// reads it, and closed; a chooser gets the path of the next answer (an
// empty one cancels it).
class PromptAnswerer : public wxModalDialogHook {
public:
    struct Box {
        std::string text;
        unsigned long transientFor = 0;
    };

    PromptAnswerer() : m_display(XOpenDisplay(nullptr)) { Register(); }
    ~PromptAnswerer() override {
        Unregister();
        if (m_display) XCloseDisplay(m_display);
    }

    std::vector<Box> boxes;
    std::vector<std::string> chooserAnswers;  // in order; cancel when none is left

protected:
    int Enter(wxDialog* dialog) override {
        // A chooser's modal loop is entered twice (its own and its base's).
        const bool again = std::find(m_open.begin(), m_open.end(), dialog) != m_open.end();
        m_open.push_back(dialog);
        if (again) return wxID_NONE;
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            wxTheApp->CallAfter([this, box] { AnswerBox(box); });
        } else if (dynamic_cast<wxDirDialog*>(dialog) || dynamic_cast<wxFileDialog*>(dialog)) {
            std::string answer;
            if (!chooserAnswers.empty()) {
                answer = chooserAnswers.front();
                chooserAnswers.erase(chooserAnswers.begin());
            }
            wxTheApp->CallAfter([dialog, answer] { AnswerChooser(dialog, answer); });
        }
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if (auto it = std::find(m_open.rbegin(), m_open.rend(), dialog); it != m_open.rend())
            m_open.erase(std::next(it).base());
    }

private:
    void AnswerBox(wxMessageDialog* box) {
        Box seen;
        seen.text = box->GetMessage().utf8_string();
        unsigned long self = 0;
        gui_test::WaitUntil([&] {
            if (!box->GetHandle() || !(self = XWindowOf(box))) return false;
            XWindowAttributes attributes{};
            return XGetWindowAttributes(m_display, self, &attributes) && attributes.map_state == IsViewable;
        });
        Window owner = 0;
        if (self && XGetTransientForHint(m_display, self, &owner)) seen.transientFor = owner;
        boxes.push_back(seen);
        const int kOk = -5;  // GTK_RESPONSE_OK
        if (box->GetHandle()) GtkCall<void (*)(void*, int)>("gtk_dialog_response")(box->GetHandle(), kOk);
    }

    static void AnswerChooser(wxDialog* chooser, const std::string& answer) {
        gui_test::Pump(100);
        if (auto* files = dynamic_cast<wxFileDialog*>(chooser); files && !answer.empty()) {
            files->SetPath(wxString::FromUTF8(answer));
            gui_test::WaitUntil([&] { return files->GetPath().utf8_string() == answer; });
        }
        gui_test::AnswerChooser(chooser, !answer.empty());
    }

    Display* m_display;
    std::vector<wxDialog*> m_open;
};

using BoxOwnerTest = test::ShellTest;

// The steps of a dialog run from inside its modal loop, as a user's clicks
// do; the dialog's X window is what its boxes must be transient for.
template <class Dialog>
unsigned long RunModal(Dialog& dialog, const std::function<void(Dialog&)>& steps) {
    unsigned long window = 0;
    wxTheApp->CallAfter([&] {
        if (gui_test::WaitUntil([&] { return dialog.IsShownOnScreen(); })) {
            gui_test::Pump(100);
            window = XWindowOf(&dialog);
            steps(dialog);
        }
        dialog.EndModal(wxID_CANCEL);
    });
    dialog.ShowModal();
    return window;
}

void Click(wxWindow* dialog, int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(dialog->FindWindow(id));
    dialog->FindWindow(id)->GetEventHandler()->ProcessEvent(event);
}

TEST_F(BoxOwnerTest, TheDialogsBoxesAreTransientForTheDialogTheMainWindowsForTheMainWindow) {
    ToolkitPrompts prompts;
    PromptAnswerer answerer;
    const fs::path dir = test::TempDir();
    const std::string locked = (dir / "locked.pst").string();
    {
        fixtures::PstBuilder builder(fixtures::Layout::Unicode, fixtures::Encoding::Cyclic);
        builder.AddFolder(fixtures::PstBuilder::kIpmSubtree, u"Inbox");
        builder.BuildToFile(locked);
    }
    // Another program holds the file.
    const int holder = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    using Settings = CKorvidFileSettingDlg;
    using Save = CKorvidSaveRecDataDlg;
    struct Case {
        const char* name;
        std::function<unsigned long()> run;  // the X window the boxes belong to
        std::vector<std::string> answers;    // the choosers' answers
        std::vector<std::string> texts;      // the boxes, in order (a prefix of each)
    };
    const std::string folderPath = Utf16ToUtf8(kMsgInvalidFolderPath);
    const Case cases[] = {
        {"settings: Browse picks a locked file",
         [&] {
             Settings dialog(frame);
             return RunModal<Settings>(dialog, [](Settings& d) { Click(&d, Settings::IDC_BTN_BROWSE_PST); });
         },
         {locked},
         {Utf16ToUtf8(kMsgFileInUse)}},
        {"settings: Escape in the temporary-folder chooser, then OK",
         [&] {
             Settings dialog(frame);
             return RunModal<Settings>(dialog, [](Settings& d) {
                 Click(&d, Settings::IDC_BTN_BROWSE_TEMP);
                 Click(&d, Settings::IDC_OK);
             });
         },
         {},
         {folderPath, Utf16ToUtf8(kMsgInvalidPstPath)}},
        {"save: Escape in the folder chooser, then OK",
         [&] {
             Save dialog(frame);
             return RunModal<Save>(dialog, [](Save& d) {
                 Click(&d, Save::IDC_BTN_BROWSE_FOLDER);
                 Click(&d, Save::IDC_OK);
             });
         },
         {},
         {folderPath, ""}},
        {"main window: Export with an empty list",
         [&] {
             wxCommandEvent event(wxEVT_RIBBONBUTTONBAR_CLICKED, ID_EXPORT_LIST_TO_HTML);
             frame->GetEventHandler()->ProcessEvent(event);
             return XWindowOf(frame);
         },
         {},
         {"No item is present in the list to save the data as HTML."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerer.boxes.clear();
        answerer.chooserAnswers = c.answers;
        const unsigned long owner = c.run();
        ASSERT_NE(owner, 0u);
        ASSERT_EQ(answerer.boxes.size(), c.texts.size());
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(answerer.boxes[i].text.substr(0, c.texts[i].size()), c.texts[i]) << i;
            EXPECT_EQ(answerer.boxes[i].transientFor, owner) << answerer.boxes[i].text;
        }
    }
    ::close(holder);
}

// The chooser's folder as GTK shows it; empty on its "Recent" list.
std::string ChooserFolder(wxDialog* chooser) {
    char* folder = GtkCall<char* (*)(void*)>("gtk_file_chooser_get_current_folder")(chooser->GetHandle());
    std::string text = folder ? folder : "";
    if (folder) GtkCall<void (*)(void*)>("g_free")(folder);
    return text;
}

// The folder given, else the one last chosen, else the home folder; never
// GTK's "Recent" list, where a typed path is not taken.
TEST(FolderChooser, StartsInTheFolderGivenElseTheLastChosenElseHome) {
    const std::string given = fs::canonical(test::TempDir()).string();
    const std::string home = fs::canonical(wxGetHomeDir().utf8_string()).string();
    CWxPrompter prompts;  // one prompter, which remembers the last folder chosen
    struct Step {
        const char* name;
        std::string start;
        bool choose;  // accept the folder the chooser opened in
        std::string opened;
    };
    const Step steps[] = {
        {"nothing given or chosen", "", false, home},
        {"a folder given", given, true, given},
        {"nothing given", "", false, given},
        {"a folder that does not exist", given + "/gone", false, given},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        gui_test::ChooserCatcher<wxDirDialog> catcher;
        std::string opened = "(no chooser)";
        wxTheApp->CallAfter([&] {
            if (!gui_test::WaitUntil([&] { return catcher.shown != nullptr; })) return;
            gui_test::Pump(100);
            opened = ChooserFolder(catcher.shown);
            if (&s == &steps[0]) {
                const wxSize size(GtkCall<int (*)(void*)>("gtk_widget_get_allocated_width")(catcher.shown->GetHandle()),
                                  GtkCall<int (*)(void*)>("gtk_widget_get_allocated_height")(catcher.shown->GetHandle()));
                gui_test::DialogScreenshot(catcher.shown, "folder_chooser_at_home", size);
            }
            gui_test::AnswerChooser(catcher.shown, s.choose);
        });
        const std::optional<std::string> chosen = prompts.ChooseFolder(u"Select location to select file(s).", s.start);
        EXPECT_EQ(opened, s.opened);
        if (s.choose) {
            ASSERT_TRUE(chosen);
            EXPECT_EQ(*chosen, s.opened);
        }
    }
}

}  // namespace
}  // namespace qt

// The program's command line: a PST file named there opens "Select Corrupted
// PST file" with that file chosen and its layout detected (the frame's call
// that start-up makes), and the real program answers --help, --version and a
// wrong option without a display.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/modalhook.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/core/command_line.h"
#include "app/core/file_settings.h"
#include "app/ui/file_setting_dlg.h"
#include "dialog_screenshot.h"
#include "fixtures/pst_builder.h"
#include "open_fixture.h"
#include "test_support.h"

namespace qt {
namespace {

using namespace qt::open_test;
using namespace qt::fixtures;
using gui_test::Pump;
using gui_test::WaitUntil;

class CommandLineOpenTest : public OpenRecoveryTest {
protected:
    // Starts as the program does with these arguments in this folder, and
    // runs drive on the settings dialog once it shows the chosen path.
    void StartWith(const std::vector<std::string>& args, const std::string& cwd,
                   const std::function<void(Dlg*)>& drive) {
        const CommandLine line = ParseCommandLine(args, cwd);
        ASSERT_EQ(line.action, CommandLine::Action::Run);
        ASSERT_TRUE(line.pstPath);
        bool drove = false;
        frame->OpenPstFileAtStart(*line.pstPath);
        wxTheApp->CallAfter([&] {
            Dlg* dlg = FindModal<Dlg>();
            if (!dlg) return;
            EXPECT_TRUE(WaitUntil([&] { return !dlg->m_editPstPath->GetValue().empty(); }));
            drive(dlg);
            drove = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return drove; }));
    }
};

TEST_F(CommandLineOpenTest, AFileWithSpacesAndALatin1ByteOpensTheDialogDetectedAndOkRecoversIt) {
    const std::string folder = test::TempDir() + "/old disk";
    std::filesystem::create_directories(folder);
    const std::string built = BuildMailbox(Layout::Unicode4k, Encoding::None, u"", "x.pst");
    const std::string path = folder + "/My M\xE4il.pst";
    std::filesystem::rename(built, path);

    // A relative name, as typed in the folder; the dialog shows the full path,
    // the byte that is not UTF-8 as a replacement character.
    StartWith({"My M\xE4il.pst"}, folder, [&](Dlg* dlg) {
        EXPECT_EQ(dlg->m_editPstPath->GetValue(), wxString::FromUTF8(folder + "/My M\uFFFDil.pst"));
        // Detected, as after Browse: the defaults would be ANSI and
        // "Compressible Encryption".
        EXPECT_EQ(dlg->m_cmbPstFileType->GetStringSelection(), "64-bit-version[UNICODE]");
        EXPECT_EQ(dlg->m_cmbEncryption->GetStringSelection(), "Deflect Encryption");
        EXPECT_TRUE(dlg->m_chkAutoDetect->GetValue());
        EXPECT_EQ(dlg->m_cmbRecoveryMode->GetStringSelection(), "Standard Mode");
        EXPECT_TRUE(Prompter().Texts().empty());
        gui_test::DialogScreenshot(dlg, "command_line_settings_dialog");
        Click(dlg, Dlg::IDC_OK);
    });
    WaitForEnd();
    EXPECT_EQ(frame->m_strRecoveryPstPath, path);
    EXPECT_TRUE(FindItem("Inbox").IsOk());
}

TEST_F(CommandLineOpenTest, AMissingFileGetsTheDialogsOwnMessage) {
    const std::string path = test::TempDir() + "/gone away.pst";
    StartWith({path}, "/", [&](Dlg* dlg) {
        EXPECT_EQ(dlg->m_editPstPath->GetValue().utf8_string(), path);
        EXPECT_EQ(Prompter().Texts(), std::vector<std::u16string>{kMsgInvalidPstPath});
        // A failed detection unchecks "Auto Detect" and leaves the defaults.
        EXPECT_FALSE(dlg->m_chkAutoDetect->GetValue());
        EXPECT_EQ(dlg->m_cmbPstFileType->GetStringSelection(), "32-bit-version[ANSI]");
        Click(dlg, Dlg::IDC_CANCEL);
    });
    Pump(50);
    EXPECT_FALSE(frame->m_scan);
    EXPECT_TRUE(frame->IsOpenEnabled());
}

// The real program posts the dialog for a file it is given until the main
// window has been painted: a window manager stacks a dialog above its owner
// only when it manages the owner first.
class StartWithFileTest : public CommandLineOpenTest {
protected:
    StartWithFileTest() { showFrame = false; }
};

// Catches the settings dialog as its modal loop starts.
class SettingsDialogCatcher : public wxModalDialogHook {
public:
    explicit SettingsDialogCatcher(std::function<void(Dlg*)> entered) : m_entered(std::move(entered)) { Register(); }
    ~SettingsDialogCatcher() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* dlg = dynamic_cast<Dlg*>(dialog)) m_entered(dlg);
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    std::function<void(Dlg*)> m_entered;
};

TEST_F(StartWithFileTest, TheDialogOpensOnceTheMainWindowIsPaintedOwnedByItAndCentredOnIt) {
    const std::string path = BuildMailbox(Layout::Unicode, Encoding::None, u"", "given.pst");
    bool painted = false, closed = false;
    wxWindow* parent = nullptr;
    void* transientFor = nullptr;
    wxRect dialogRect;
    SettingsDialogCatcher catcher([&](Dlg* dlg) {
        painted = frame->HasBeenPainted();
        parent = dlg->GetParent();
        auto transient = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_window_get_transient_for"));
        if (transient) transientFor = transient(dlg->GetHandle());
        dialogRect = dlg->GetScreenRect();
        dlg->CallAfter([dlg, &closed] {
            WaitUntil([dlg] { return dlg->IsShownOnScreen() && !dlg->m_editPstPath->GetValue().empty(); });
            Click(dlg, Dlg::IDC_CANCEL);
            closed = true;
        });
    });

    frame->OpenPstFileAtStart(path);
    Pump(300);  // nothing opens over a window that is not on the screen
    EXPECT_FALSE(frame->HasBeenPainted());
    EXPECT_FALSE(closed);
    frame->Show();
    ASSERT_TRUE(WaitUntil([&] { return closed; }));

    EXPECT_TRUE(painted);
    EXPECT_EQ(parent, frame);
    EXPECT_EQ(transientFor, frame->GetHandle());
    const wxRect frameRect = frame->GetScreenRect();
    const wxPoint centre(frameRect.x + frameRect.width / 2, frameRect.y + frameRect.height / 2);
    EXPECT_NEAR(dialogRect.x + dialogRect.width / 2, centre.x, 2);
    EXPECT_NEAR(dialogRect.y + dialogRect.height / 2, centre.y, 2);
}

// The real program, without a display: these answer before the toolkit
// starts (it would fail without one) and open no window.
TEST(ProgramCommandLine, HelpVersionAndAWrongOptionAnswerWithoutADisplay) {
    struct Case {
        const char* args;
        int status;
        std::string out, err;
    };
    const std::string usage = UsageText();
    const Case cases[] = {
        {"--version", 0, std::string("Quenda Tessaloom ") + QT_PROJECT_VERSION + "\n", ""},
        {"--help", 0, usage, ""},
        {"-h 'some file.pst'", 0, usage, ""},
        {"--verbose", 2, "", "quenda-tessaloom: unrecognized option '--verbose'\n" + usage},
    };
    const std::string dir = test::TempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string errFile = dir + "/err";
        std::string out;
        const int status = test::RunCommand(std::string("(env -u DISPLAY -u WAYLAND_DISPLAY '") + QT_PROGRAM_PATH +
                                                "' " + c.args + " 2>'" + errFile + "')",
                                            &out);
        std::ifstream errStream(errFile);
        std::stringstream err;
        err << errStream.rdbuf();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err.str(), c.err);
    }
}

}  // namespace
}  // namespace qt

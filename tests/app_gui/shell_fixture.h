// A fixture for tests of the program's main window: a real CMainFrame (no
// splash) filling the virtual screen, its settings in a temporary store, its
// work folder in a temporary folder, prompts answered by a RecordingPrompter,
// and the busy flag off as in the program at rest. Everything is restored and
// the frame destroyed at the end.
#pragma once

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/weakref.h>

#include <memory>

#include "app/core/app_core.h"
#include "app/core/operation_gate.h"
#include "app/ui/main_frame.h"
#include "gui_support.h"
#include "platform/services.h"
#include "platform/text.h"
#include "recording_prompter.h"
#include "test_support.h"

namespace qt::test {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tempBase = TempDir();
        m_oldConfig = wxConfigBase::Set(new wxFileConfig("qt-gui-test", wxEmptyString,
                                                         wxString::FromUTF8(m_tempBase + "/settings.ini"),
                                                         wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
        m_oldTemp = AppCore().m_strTempFolderPath;
        AppCore().m_strTempFolderPath = Utf8ToUtf16(m_tempBase);
        m_oldBusy = BusyFlag().load();
        BusyFlag() = false;
        m_prompter = std::make_unique<RecordingPrompter>();
        frame = new CMainFrame(false);
        frameRef = frame;
        frame->SetSize(wxDisplay(0u).GetClientArea());
        if (!showFrame) return;  // the test shows it
        frame->Show();
        ASSERT_TRUE(gui_test::WaitUntil([&] { return frame->IsShownOnScreen(); }));
        gui_test::Pump(100);
    }

    void TearDown() override {
        if (frameRef) {
            // Nothing may be left running when the frame goes.
            gui_test::WaitUntil([] { return !Gate().IsRunning(); });
            frameRef->Destroy();
        }
        gui_test::Pump(50);
        m_prompter.reset();
        delete wxConfigBase::Set(m_oldConfig);
        AppCore().ReleaseTempFolders();
        AppCore().m_strTempFolderPath = m_oldTemp;
        BusyFlag() = m_oldBusy;
    }

    RecordingPrompter& Prompter() { return *m_prompter; }

    CMainFrame* frame = nullptr;
    wxWeakRef<CMainFrame> frameRef;
    bool showFrame = true;  // set to false in a constructor: SetUp leaves the frame hidden

private:
    std::string m_tempBase;
    wxConfigBase* m_oldConfig = nullptr;
    std::u16string m_oldTemp;
    bool m_oldBusy = true;
    std::unique_ptr<RecordingPrompter> m_prompter;
};

}  // namespace qt::test

#include "app/ui/quillmend_app.h"

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "app/core/prompt.h"
#include "app/ui/end_signals.h"
#include "app/ui/main_frame.h"
#include "app/ui/text_convert.h"
#include "platform/text.h"

namespace qt {

// Start-up, in this order: the prompts answered by the toolkit, the settings
// store under its key, the work folder emptied, the main frame (with its
// splash) shown at its normal size and maximised once painted, then a PST
// file named on the command line opened in the settings dialog once the main
// window has been painted and maximised (posted, so the dialog is owned by a
// window the window manager already placed). A second instance starts and
// runs like the first.
bool CQuillmendApp::OnInit() {
    SetPrompter(&m_prompter);
    m_endTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { EndStep(); });
    WatchEndSignals([this] { OnEndSignal(); });
    SetAppName(kSettingsKey);
    SetAppDisplayName(ToWx(kProductName));
    // The settings store: "<user config folder>/QuendaPSTRep6Fullv17.0.conf".
    // A new account has no config folder yet (nor has a $XDG_CONFIG_HOME
    // that names a new folder): it is made, private, as the XDG rules ask.
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    const wxString configDir = wxStandardPaths::Get().GetUserConfigDir();
    if (!wxDirExists(configDir)) {
        wxLogNull quiet;  // a folder that cannot be made is told at exit
        wxFileName::Mkdir(configDir, 0700, wxPATH_MKDIR_FULL);
    }
    m_settingsPath = configDir + "/" + kSettingsKey + ".conf";
    wxConfigBase::Set(
        new wxFileConfig(kSettingsKey, wxEmptyString, m_settingsPath, wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    // The default code page for 8-bit text, kept in the store so it can be changed there.
    wxConfigBase* config = wxConfigBase::Get();
    if (!config->Exists(kDefaultCodePageEntry)) config->Write(kDefaultCodePageEntry, kDefaultCodePage);
    SetAnsiCodePage(DefaultCodePageSetting(config->ReadLong(kDefaultCodePageEntry, kDefaultCodePage)));
    CleanTempFolder();
    wxInitAllImageHandlers();

    m_pMainFrame = new CMainFrame();
    SetTopWindow(m_pMainFrame);
    // Made at a normal size and place of its own (what the window manager
    // gives back when the user restores the window), then maximised.
    m_pMainFrame->ShowMaximized();
    if (m_startupPstPath) m_pMainFrame->OpenPstFileAtStart(*m_startupPstPath);
    return true;
}

// The normal end (Close): the settings store is written, the work folders of
// this process are removed, and the exit status is 0. The main window is gone
// by now, so nothing may open a window any more: the toolkit's messages go to
// stderr, and a store that cannot be written costs one line there.
int CQuillmendApp::OnExit() {
    m_endTimer.Stop();
    m_pMainFrame = nullptr;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    FlushSettings();
    CleanTempFolder();
    ReleaseTempFolders();
    SetPrompter(nullptr);
    return wxApp::OnExit();
}

void CQuillmendApp::FlushSettings() {
    if (std::unique_ptr<wxConfigBase> config{wxConfigBase::Set(nullptr)}) {
        wxLogNull quiet;  // the toolkit's own complaints, replaced by the line below
        if (!config->Flush())
            std::cerr << "quenda-tessaloom: cannot write the settings file " << m_settingsPath.utf8_string()
                      << "\n";
        config.reset();  // flushes again when the first one failed: still quiet
    }
}

// The end by a signal (a log-out, the terminal gone, Ctrl-C) is the end by
// Close without the question: a running operation is stopped as Stop stops
// it, the main window closes the normal way and the work folder goes. The
// modal dialogs on show are ended first (as if cancelled), so the close runs
// from the main loop; a box that cannot be ended that way, or a dialog that
// keeps coming back, does not hold the end up: the window is closed inside
// its loop and the program ends there, as OnExit would end it.
void CQuillmendApp::OnEndSignal() {
    if (!m_pMainFrame) {
        // Before the main window (OnInit) or after it: the exit is on its way.
        ExitMainLoop();
        return;
    }
    // A second signal while the first is handled: no more waiting.
    if (m_endTimer.IsRunning()) EndRegardless();
    // From here on nothing asks the user: a box of the operation being
    // stopped would hold the end up.
    m_prompter.EndSession();
    m_endSteps = 0;
    m_endTimer.Start(50);
    EndStep();
}

void CQuillmendApp::EndStep() {
    if (!m_pMainFrame) return;
    constexpr int kMaxSteps = 20;          // a second of dialogs that keep coming back
    constexpr int kMaxClosingSteps = 600;  // half a minute for the window to go
    if (m_endClosing) {
        // Closed: the window is deleted at the next idle time and the main
        // loop ends. A modal loop met on the way would hold that up.
        if (ModalDialogUp() || ++m_endSteps > kMaxClosingSteps) EndRegardless();
        return;
    }
    const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!ModalDialogUp() && (!loop || loop->IsMain())) {
        m_endClosing = true;
        m_endSteps = 0;
        m_pMainFrame->Close(true);  // ends through OnExit once the window is gone
        return;
    }
    if (!EndModalDialogs() || ++m_endSteps > kMaxSteps) EndRegardless();
}

void CQuillmendApp::EndRegardless() {
    m_endTimer.Stop();
    // The window's Close stops the operation, joins its worker and removes
    // the reader's work folder; the rest is OnExit's.
    if (m_pMainFrame && !m_endClosing) m_pMainFrame->Close(true);
    m_endClosing = true;
    m_pMainFrame = nullptr;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    FlushSettings();
    CleanTempFolder();
    ReleaseTempFolders();
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace qt

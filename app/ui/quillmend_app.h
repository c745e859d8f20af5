// The application object: the toolkit's application with the settings and
// services of CQuillmendAppCore.
#pragma once

#include <wx/app.h>
#include <wx/timer.h>

#include <memory>
#include <optional>
#include <string>

#include "app/core/app_core.h"
#include "app/ui/wx_prompter.h"

namespace qt {

class CMainFrame;

class CQuillmendApp : public wxApp, public CQuillmendAppCore {
public:
    bool OnInit() override;
    int OnExit() override;

    CMainFrame* GetMainFrame() const { return m_pMainFrame; }
    // A PST file named on the command line: once the main window is up,
    // "Select Corrupted PST file" opens with it chosen.
    void SetStartupPstPath(const std::string& path) { m_startupPstPath = path; }

private:
    // SIGTERM, SIGHUP or SIGINT: the program ends as its Close does.
    void OnEndSignal();
    void EndStep();
    [[noreturn]] void EndRegardless();
    // Writes the settings store (a line on stderr when it cannot).
    void FlushSettings();

    wxTimer m_endTimer;         // steps the end by a signal until the program ends
    int m_endSteps = 0;         // steps taken in the current phase of that end
    bool m_endClosing = false;  // the main window was asked to close
    std::optional<std::string> m_startupPstPath;
    wxString m_settingsPath;  // the settings store's file
    CWxPrompter m_prompter;
    CMainFrame* m_pMainFrame = nullptr;
};

}  // namespace qt

wxDECLARE_APP(qt::CQuillmendApp);

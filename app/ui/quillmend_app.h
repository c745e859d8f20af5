// The application object: the toolkit's application with the settings and
// services of CQuillmendAppCore.
#pragma once

#include <wx/app.h>

#include <memory>

#include "app/core/app_core.h"
#include "app/ui/wx_prompter.h"

namespace qt {

class CMainFrame;

class CQuillmendApp : public wxApp, public CQuillmendAppCore {
public:
    bool OnInit() override;
    int OnExit() override;

    CMainFrame* GetMainFrame() const { return m_pMainFrame; }

private:
    CWxPrompter m_prompter;
    CMainFrame* m_pMainFrame = nullptr;
};

}  // namespace qt

wxDECLARE_APP(qt::CQuillmendApp);

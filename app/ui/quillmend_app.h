// The application object: the toolkit's application with the settings and
// services of CQuillmendAppCore.
#pragma once

#include <wx/app.h>

#include "app/core/app_core.h"

namespace qt {

class CQuillmendApp : public wxApp, public CQuillmendAppCore {
public:
    bool OnInit() override;
    int OnExit() override;
};

}  // namespace qt

wxDECLARE_APP(qt::CQuillmendApp);

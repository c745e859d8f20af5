#include "app/ui/quillmend_app.h"

#include <wx/frame.h>

namespace qt {

bool CQuillmendApp::OnInit() {
    CleanTempFolder();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Quenda Tessaloom");
    frame->Maximize();
    frame->Show();
    return true;
}

int CQuillmendApp::OnExit() {
    CleanTempFolder();
    return wxApp::OnExit();
}

}  // namespace qt

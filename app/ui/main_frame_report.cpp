// The HTML report, the log export, Help and About.
#include "app/ui/main_frame.h"

namespace qt {

void CMainFrame::OnExportListToHtml(wxCommandEvent&) {}
void CMainFrame::OnSaveLog(wxCommandEvent&) {}
void CMainFrame::OnOpenHelpPage(wxCommandEvent&) {}
void CMainFrame::OnAbout(wxCommandEvent&) {}

}  // namespace qt

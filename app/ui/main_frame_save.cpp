// The Save and Search commands.
#include "app/ui/main_frame.h"

namespace qt {

void CMainFrame::OnSaveRecoveredData(wxCommandEvent&) {}
void CMainFrame::OnSearchMessages(wxCommandEvent&) {}

}  // namespace qt

// Snapshot files: Load and Save.
#include "app/ui/main_frame.h"

namespace qt {

void CMainFrame::OnLoadSnapshot(wxCommandEvent&) {}
void CMainFrame::OnSaveSnapshot(wxCommandEvent&) {}

}  // namespace qt

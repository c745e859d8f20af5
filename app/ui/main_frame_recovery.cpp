// The Open command and the folder listing.
#include "app/ui/main_frame.h"

namespace qt {

void CMainFrame::OnStartRecovery(wxCommandEvent&) {}

// A click on a folder label.
void CMainFrame::OnFolderSelected(wxThreadEvent&) {}

}  // namespace qt

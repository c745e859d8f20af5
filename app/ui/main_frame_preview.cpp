// The item preview.
#include "app/ui/main_frame.h"

#include "app/ui/static_viewer.h"

namespace qt {

// A click on a grid row.
void CMainFrame::OnPreviewItem(wxThreadEvent& event) { m_nPreviewRowId = static_cast<int>(UwmWParam(event)); }

// The viewer shows the file.
void CMainFrame::OnShowPreviewFile(wxThreadEvent& event) {
    m_strPreviewFilePath = event.GetString();
    if (m_pViewer) m_pViewer->Refresh();
}

}  // namespace qt

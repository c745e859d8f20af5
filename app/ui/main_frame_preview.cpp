// The item preview: a row click, or the listing's request for its first row,
// previews the item on a worker. The worker shows a blank page at once, then
// reads the item and builds its preview without touching a widget
// (app/core/item_preview.h); the UI thread shows the result in the viewer.
#include <memory>
#include <utility>

#include "app/core/app_core.h"
#include "app/core/item_preview.h"
#include "app/core/operation_gate.h"
#include "app/core/prompt.h"
#include "app/ui/main_frame.h"
#include "app/ui/static_viewer.h"
#include "app/ui/text_convert.h"
#include "platform/services.h"

namespace qt {

std::string CMainFrame::GetPreviewFolder() const {
    return PreviewFolder(m_scan ? m_scan->WorkFolder() : AppCore().GetTempFolder());
}

// UWM_PREVIEW_ITEM: a click on a grid row (lParam 0), a key that moved the
// grid's selection (kPreviewFromKey), or the request a listing makes at its
// end (kPreviewAfterOperation). A listing's request waits until the
// listing's operation has ended, so that the preview is an operation of its
// own and never ends the listing's. A key pressed while the preview of the
// row before is still being made is no refusal: the newest row waits for
// that preview and follows it (a held arrow key walks the rows). While any
// other operation runs, a key is refused as a click is.
void CMainFrame::OnPreviewItem(wxThreadEvent& event) {
    const int rowId = static_cast<int>(UwmWParam(event));
    const bool running = Gate().IsRunning() || m_workerHost.HasWorker();
    if (running && (UwmLParam(event) == kPreviewAfterOperation ||
                    (UwmLParam(event) == kPreviewFromKey && m_bPreviewRunning && !m_bOpening))) {
        m_nPendingPreviewRow = rowId;
        return;
    }
    PreviewRowItem(rowId);
}

bool CMainFrame::PreviewRowItem(int rowId) {
    if (m_bOpening || Gate().IsRunning() || m_workerHost.HasWorker()) {
        Notify(kContinueRefusal);
        return false;
    }
    m_nPreviewRowId = rowId;
    if (!m_pItemGrid || !m_scan || !m_scan->m_pReader) return false;
    const GridModel& model = m_pItemGrid->Model();
    if (rowId < 0 || static_cast<std::size_t>(rowId) >= model.RowCount()) return false;
    const GridRow& r = model.Row(rowId);
    PreviewRow row{r.rowData, r.cells[3], r.cells[4], r.cells[5]};

    if (!Gate().TryBegin()) {
        Notify(kContinueRefusal);
        return false;
    }
    UpdateStop();
    if (m_pViewer) m_pViewer->ResetView();
    std::shared_ptr<ScanState> scan = m_scan;
    const bool started = StartClaimedOperation([this, scan, row = std::move(row)] { PreviewThreadProc(*scan, row); },
                                               [this] { m_bPreviewRunning = false; });
    if (!started) {
        Gate().End();
        UpdateStop();
    }
    m_bPreviewRunning = started;
    return started;
}

// The preview worker: a new blank page in an emptied preview folder, the
// "File Viewer" tab in front, then the item read and its preview built and
// handed to the UI thread, unless Stop was answered Yes meanwhile.
void CMainFrame::PreviewThreadProc(ScanState& scan, const PreviewRow& row) {
    if (m_beforePreviewWorker) m_beforePreviewWorker();
    const std::string folder = PreviewFolder(scan.WorkFolder());
    CleanPreviewFolder(folder);
    ShowPreviewFile(CreateBlankPreviewPage(folder));
    Send(UWM_SELECT_OUTPUT_TAB, 1, 0);
    if (!scan.m_pReader) return;
    auto preview = std::make_shared<ItemPreview>(BuildItemPreview(*scan.m_pReader, scan.Mode(), row, folder));
    if (!IsBusy()) return;  // stopped: the blank page stays
    CallAfter([this, preview] { ShowItemPreview(*preview); });
}

void CMainFrame::ShowItemPreview(const ItemPreview& p) {
    AppCore().m_nPreviewKind = p.kind;
    AppCore().m_strContactPicturePath = p.contactPicturePath;
    CKorvidStaticViewer* viewer = m_pViewer;
    if (!viewer || !p.read) return;
    viewer->SetHeaderTexts(ToWx(p.subject), ToWx(p.from), ToWx(p.to), ToWx(p.date));
    std::vector<wxString> names;
    names.reserve(p.attachments.size());
    for (const std::u16string& name : p.attachments) names.push_back(ToWx(name));
    viewer->SetAttachments(names);

    switch (p.kind) {
        case kPreviewMail:
            if (p.htmlBody) {
                // Without its MHTML page the blank page stays.
                if (p.page) {
                    viewer->ShowBody(ViewerBody::Browser);
                    viewer->ShowHtmlDocument(*p.page);
                    m_strPreviewFilePath = PathToWx(p.mhtPath);
                }
            } else {
                viewer->ShowBody(ViewerBody::TextAndRtf);
                if (const std::u16string text = p.ShownPlainText(); !text.empty()) viewer->SetPlainText(ToWx(text));
                viewer->SetRtfBody(p.rtf);
            }
            break;
        case kPreviewContact:
        case kPreviewAppointment:
        case kPreviewDistList: {
            viewer->ShowBody(ViewerBody::DetailsAndRtf);
            viewer->SetRtfBody(p.rtf);
            std::vector<std::pair<wxString, wxString>> rows;
            rows.reserve(p.details.size());
            for (const DetailRow& d : p.details) rows.emplace_back(ToWx(d.first), ToWx(d.second));
            viewer->SetDetails(rows);
            break;
        }
        default:
            break;
    }
    viewer->Refresh();
}

// A folder click: the viewer emptied and a new blank page on show.
void CMainFrame::ShowBlankPreview() {
    if (m_pViewer) m_pViewer->ResetView();
    m_strPreviewFilePath.clear();
    const std::string folder = GetPreviewFolder();
    CleanPreviewFolder(folder);
    ShowPreviewFile(CreateBlankPreviewPage(folder));
}

// Once an operation has ended. A folder the tree's keys moved to comes
// first: the rows a preview request points at are about to go.
void CMainFrame::StartPendingWork() {
    const wxTreeItemId folder = std::exchange(m_hKeyFolder, wxTreeItemId());
    const int row = std::exchange(m_nPendingPreviewRow, -1);
    if (Gate().IsRunning() || m_workerHost.HasWorker()) return;
    if (folder.IsOk() && GetFolderModelItem(folder) >= 0 && ListFolder(folder)) return;
    if (row >= 0) PreviewRowItem(row);
}

// UWM_SHOW_PREVIEW_FILE: the browser shows the file (the blank page).
void CMainFrame::OnShowPreviewFile(wxThreadEvent& event) {
    m_strPreviewFilePath = event.GetString();
    if (!m_pViewer) return;
    if (!m_strPreviewFilePath.empty()) m_pViewer->NavigateTo(m_strPreviewFilePath);
    m_pViewer->Refresh();
}

}  // namespace qt

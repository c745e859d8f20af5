#include "app/ui/frame_recovery_sink.h"

#include <wx/thread.h>

#include <utility>

#include "app/ui/main_frame.h"

namespace qt {

template <class Call>
void CFrameRecoverySink::OnUiThread(Call&& call) {
    if (wxThread::IsMain())
        call();
    else
        m_frame.CallAfter(std::forward<Call>(call));
}

void CFrameRecoverySink::AppendLog(const std::u16string& line) { m_frame.Log(line); }

void CFrameRecoverySink::ShowProgress(bool visible) {
    OnUiThread([this, visible] { m_frame.ShowProgressBar(visible); });
}

void CFrameRecoverySink::SetProgressRange(std::int64_t lower, std::int64_t upper) {
    m_frame.Send(UWM_PROGRESS_RANGE, static_cast<std::uint64_t>(lower), upper);
}

void CFrameRecoverySink::SetProgressPos(std::int64_t pos) {
    m_frame.Send(UWM_PROGRESS_POS, static_cast<std::uint64_t>(pos), 0);
}

void CFrameRecoverySink::StartActivityTimer() {
    OnUiThread([this] { m_frame.StartActivityTimer(); });
}

void CFrameRecoverySink::KillActivityTimer() {
    OnUiThread([this] { m_frame.StopActivityTimer(); });
}

void CFrameRecoverySink::SetCaption(const std::u16string& text) { m_frame.SetCaptionText(text); }

void CFrameRecoverySink::SelectOutputTab(int tab) {
    m_frame.Send(UWM_SELECT_OUTPUT_TAB, static_cast<std::uint64_t>(tab), 0);
}

void CFrameRecoverySink::ShowMessage(const std::u16string& text) { m_frame.ShowMessage(text); }

void CFrameRecoverySink::ResetPanes() {
    OnUiThread([this] { m_frame.ResetPanes(); });
}

void CFrameRecoverySink::SetFolderTree(std::shared_ptr<const FolderTreeModel> tree) {
    if (!tree) return;
    if (wxThread::IsMain()) {
        m_frame.FillFolderTree(std::move(tree), {}, true);
        return;
    }
    WaitForUi([this, tree = std::move(tree)](std::function<void()> done) {
        m_frame.FillFolderTree(tree, std::move(done));
    });
}

void CFrameRecoverySink::RunOnUiThread(std::function<void()> call) {
    if (wxThread::IsMain()) {
        call();
        return;
    }
    WaitForUi([call = std::move(call)](std::function<void()> done) {
        call();
        done();
    });
}

void CFrameRecoverySink::WaitForUi(std::function<void(std::function<void()> done)> start) {
    auto finished = std::make_shared<bool>(false);  // guarded by m_waitMutex
    m_frame.CallAfter([this, start = std::move(start), finished] {
        start([this, finished] {
            std::lock_guard<std::mutex> lock(m_waitMutex);
            *finished = true;
            m_waitDone.notify_all();
        });
    });
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_waitDone.wait(lock, [&] { return *finished || m_bReleased; });
}

void CFrameRecoverySink::ReleaseWaits() {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_bReleased = true;
    m_waitDone.notify_all();
}

void CFrameRecoverySink::ClearGrid() {
    OnUiThread([this] { m_frame.ClearGridRows(); });
}

void CFrameRecoverySink::AddGridRows(std::vector<GridItem> rows) { m_frame.AddGridRows(std::move(rows)); }

void CFrameRecoverySink::RequestPreview(std::int64_t rowId) {
    m_frame.Send(UWM_PREVIEW_ITEM, static_cast<std::uint64_t>(rowId), kPreviewAfterOperation);
}

void CFrameRecoverySink::Done(bool) {}

}  // namespace qt

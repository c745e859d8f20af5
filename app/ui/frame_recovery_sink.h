// The recovery and listing workers' sink in the desktop program. Every call
// is handed to the main frame on the UI thread, in the order of the calls and
// without waiting for it, but SetFolderTree: the worker waits there until the
// frame has filled its folder tree (a slice at a time), so that what the
// worker reports after it, and the end of the operation, come after the last
// slice (RunOnUiThread waits the same way). A call made on the UI thread itself runs at once (the fill too).
// Grid rows go through the frame's row queue, which feeds them to the grid in
// time slices; progress goes through the frame's progress queue, which keeps
// only the latest range and position.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/core/recovery_sink.h"

namespace qt {

class CMainFrame;

class CFrameRecoverySink : public RecoverySink {
public:
    explicit CFrameRecoverySink(CMainFrame& frame) : m_frame(frame) {}

    void AppendLog(const std::u16string& line) override;
    void ShowProgress(bool visible) override;
    void SetProgressRange(std::int64_t lower, std::int64_t upper) override;
    void SetProgressPos(std::int64_t pos) override;
    void StartActivityTimer() override;
    void KillActivityTimer() override;
    void SetCaption(const std::u16string& text) override;
    void SelectOutputTab(int tab) override;
    void ShowMessage(const std::u16string& text) override;
    void ResetPanes() override;
    void SetFolderTree(std::shared_ptr<const FolderTreeModel> tree) override;
    void ClearGrid() override;
    void AddGridRows(std::vector<GridItem> rows) override;
    void RequestPreview(std::int64_t rowId) override;
    // The worker's last call. The frame's worker host joins the thread and
    // releases the operation once the worker has returned, right after this.
    void Done(bool success) override;

    // Runs call on the UI thread and returns once it has run (at once on
    // the UI thread itself).
    void RunOnUiThread(std::function<void()> call);
    // Lets go of a worker waiting in SetFolderTree or RunOnUiThread, now and
    // for good (the frame is closing and joins its worker; what the worker
    // waited for may then not have run).
    void ReleaseWaits();

private:
    template <class Call>
    void OnUiThread(Call&& call);
    // Posts start to the UI thread and waits until it calls the function it
    // is given, or the waits are released.
    void WaitForUi(std::function<void(std::function<void()> done)> start);

    CMainFrame& m_frame;
    std::mutex m_waitMutex;
    std::condition_variable m_waitDone;
    bool m_bReleased = false;
};

}  // namespace qt

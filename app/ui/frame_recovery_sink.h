// The recovery and listing workers' sink in the desktop program. Every call
// is handed to the main frame on the UI thread, in the order of the calls and
// without waiting for it; a call made on the UI thread itself runs at once.
// Grid rows go through the frame's row queue, which feeds them to the grid in
// time slices; progress goes through the frame's progress queue, which keeps
// only the latest range and position.
#pragma once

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

private:
    template <class Call>
    void OnUiThread(Call&& call);

    CMainFrame& m_frame;
};

}  // namespace qt

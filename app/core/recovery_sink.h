// Where the recovery and listing workers report to. The workers run on a
// worker thread and never touch a widget: every call carries its data by value
// and the desktop program's implementation posts it to the UI thread, in the
// order of the calls, without waiting. Tests record the calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/folder_tree_model.h"
#include "app/core/grid_model.h"
#include "items/message_summary.h"
#include "platform/services.h"

namespace qt {

class RecoverySink {
public:
    virtual ~RecoverySink() = default;

    // Log window: one new line at the end.
    virtual void AppendLog(const std::u16string& line) = 0;
    // Status bar progress control.
    virtual void ShowProgress(bool visible) = 0;
    virtual void SetProgressRange(std::int64_t lower, std::int64_t upper) = 0;
    virtual void SetProgressPos(std::int64_t pos) = 0;
    // The frame's activity timer that advances the bar while the phases run.
    virtual void StartActivityTimer() = 0;
    virtual void KillActivityTimer() = 0;
    // Caption bar text.
    virtual void SetCaption(const std::u16string& text) = 0;
    // Output pane tab (0 the log window).
    virtual void SelectOutputTab(int tab) = 0;
    // A notice (product caption, information icon, owner the frame). The
    // worker does not wait for it to be closed.
    virtual void ShowMessage(const std::u16string& text) = 0;
    // Empties the preview, the log, the folder tree and the item grid.
    virtual void ResetPanes() = 0;
    // The folder tree as the scan left it; replaces the tree's items.
    virtual void SetFolderTree(std::shared_ptr<const FolderTreeModel> tree) = 0;
    // Item grid: remove every row; append rows at the end, in order. A row is
    // an item's list row with the row's data (the low 32 bits of the item's
    // node index, or its index in the Deep hit list); the grid builds its six
    // cells from it.
    virtual void ClearGrid() = 0;
    virtual void AddGridRows(std::vector<GridItem> rows) = 0;
    // Preview of a grid row by its row id (0 the first row listed).
    virtual void RequestPreview(std::int64_t rowId) = 0;
    // The worker's last call (the UI then joins the thread and ends the
    // operation): true after a scan or listing that ran, false after an abort
    // or when there was nothing to list.
    virtual void Done(bool success) = 0;
};

// The reader's message target for a worker: progress messages, log lines and
// the reader's own message boxes go to the sink. Positions are kept inside the
// range and passed on only when they have moved by a thousandth of it (and
// always the range's ends), so a scan of a large file does not flood the UI
// thread.
class SinkMessageTarget : public MessageTarget {
public:
    explicit SinkMessageTarget(RecoverySink& sink) : m_sink(sink) {}
    long Send(unsigned message, std::uint64_t wParam, std::int64_t lParam) override;
    void Log(const std::u16string& line) override { m_sink.AppendLog(line); }
    // The reader's boxes; none once a stop was asked (the reads the stop cut
    // short say nothing of the file).
    void ShowMessage(const std::u16string& text) override;

    // The same, called by the drivers themselves.
    void Range(std::int64_t lower, std::int64_t upper);
    void Pos(std::int64_t pos);

private:
    RecoverySink& m_sink;
    std::int64_t m_lower = 0, m_upper = 0;
    std::int64_t m_lastPos = -1;
    bool m_sent = false;
};

}  // namespace qt

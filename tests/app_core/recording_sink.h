// A sink for the driver tests: records every call in order, keeps the log,
// the message boxes, the captions, the grid rows and the last tree, and can
// run a hook on each call (to stop a worker at a chosen point).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/recovery_sink.h"
#include "platform/text.h"

namespace qt::test {

// Every override stores its argument in a public field for the tests to read and then calls
// Record, so calls holds the whole sequence in order while the fields keep the latest or
// accumulated values.
class RecordingSink : public RecoverySink {
public:
    // One call: its name and its text (log line, caption, message) if any.
    struct Call {
        std::string name;
        std::u16string text;
    };

    void AppendLog(const std::u16string& line) override {
        log.push_back(line);
        Record("log", line);
    }
    // Visibility, timer, tab and pane calls set no field; tests see them only by their names in
    // calls.
    void ShowProgress(bool visible) override { Record(visible ? "progress-show" : "progress-hide"); }
    void SetProgressRange(std::int64_t lower, std::int64_t upper) override {
        rangeLower = lower;
        rangeUpper = upper;
        Record("range");
    }
    // lastPos starts at -1, so a run that never moves the bar differs from one left at 0;
    // positions counts every call, not distinct values.
    void SetProgressPos(std::int64_t pos) override {
        lastPos = pos;
        ++positions;
        Record("pos");
    }
    void StartActivityTimer() override { Record("timer-start"); }
    void KillActivityTimer() override { Record("timer-kill"); }
    void SetCaption(const std::u16string& text) override {
        captions.push_back(text);
        Record("caption", text);
    }
    void SelectOutputTab(int tab) override { Record("tab " + std::to_string(tab)); }
    void ShowMessage(const std::u16string& text) override {
        messages.push_back(text);
        Record("message", text);
    }
    void ResetPanes() override { Record("reset"); }
    void SetFolderTree(std::shared_ptr<const FolderTreeModel> t) override {
        tree = std::move(t);
        Record("tree");
    }
    // Only rows is emptied; batches and previews keep what earlier calls added.
    void ClearGrid() override {
        rows.clear();
        Record("grid-clear");
    }
    // batches gets one size per call, so two calls of 3 and 5 rows leave 8 rows and batches {3,
    // 5}.
    void AddGridRows(std::vector<GridItem> batch) override {
        rows.insert(rows.end(), batch.begin(), batch.end());
        batches.push_back(batch.size());
        Record("rows");
    }
    void RequestPreview(std::int64_t rowId) override {
        previews.push_back(rowId);
        Record("preview");
    }
    // done counts calls so a test can demand exactly one; succeeded keeps the flag of the last.
    void Done(bool success) override {
        ++done;
        succeeded = success;
        Record(success ? "done" : "done-abort");
    }

    std::vector<std::string> LogUtf8() const {
        std::vector<std::string> out;
        for (const auto& l : log) out.push_back(Utf16ToUtf8(l));
        return out;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.name);
        return out;
    }

    std::vector<Call> calls;
    std::vector<std::u16string> log, captions, messages;
    std::vector<GridItem> rows;
    std::vector<std::size_t> batches;
    std::vector<std::int64_t> previews;
    std::shared_ptr<const FolderTreeModel> tree;
    std::int64_t rangeLower = 0, rangeUpper = 0, lastPos = -1;
    std::size_t positions = 0;
    int done = 0;
    bool succeeded = false;
    std::function<void(const Call&)> onCall;

private:
    // The call is stored before onCall runs, so the hook sees it as calls.back(), and a stop it
    // requests comes after this call is recorded.
    void Record(std::string name, std::u16string text = {}) {
        calls.push_back({std::move(name), std::move(text)});
        if (onCall) onCall(calls.back());
    }
};

}  // namespace qt::test

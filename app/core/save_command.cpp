#include "app/core/save_command.h"

#include <algorithm>

#include "app/core/recovery_driver.h"
#include "platform/services.h"
#include "platform/text.h"
#include "storage/pst_class.h"

namespace qt {
namespace {

// Restores the reader's message target when the worker ends.
class TargetBinding {
public:
    TargetBinding(PstClass& reader, MessageTarget* target) : m_reader(reader), m_old(reader.m_hProgressWnd) {
        reader.m_hProgressWnd = target;
    }
    ~TargetBinding() { m_reader.m_hProgressWnd = m_old; }
    TargetBinding(const TargetBinding&) = delete;
    TargetBinding& operator=(const TargetBinding&) = delete;

private:
    PstClass& m_reader;
    MessageTarget* m_old;
};

}  // namespace

std::u16string CheckSaveStart(bool busy, bool treeEmpty, int checkedCount) {
    if (busy) return kBusyRefusalText;
    if (treeEmpty) return kSaveNoTreeText;
    if (checkedCount <= 0) return kSaveNothingCheckedText;
    return {};
}

std::u16string SaveFolderNameOf(const std::u16string& text, std::size_t depth, bool deepHits) {
    if (deepHits) return kLostAndFoundText;
    if (depth != 0) return text;
    std::u16string name = text;
    const std::size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    const std::size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0) {
        std::u16string ext = name.substr(dot);
        for (char16_t& c : ext) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        if (ext == u".pst" || ext == u".ost") name.erase(dot);
    }
    return name.empty() ? text : name;
}

std::vector<SaveFolderJob> SaveJobsFromModel(const FolderTreeModel& tree,
                                             const std::function<bool(int item)>& checked) {
    // Pre-order with a stack of our own. Each job's path runs up only to the
    // nearest item an earlier job has named, so every item is named once.
    std::vector<SaveFolderJob> jobs;
    std::vector<std::size_t> depth(tree.Size(), 0);
    std::vector<std::uint8_t> named(tree.Size(), 0);
    std::vector<int> pending(tree.Roots().rbegin(), tree.Roots().rend());
    while (!pending.empty()) {
        const int id = pending.back();
        pending.pop_back();
        const FolderTreeItem& item = tree.Item(id);
        for (auto c = item.m_children.rbegin(); c != item.m_children.rend(); ++c) {
            if (!tree.Contains(*c)) continue;
            depth[static_cast<std::size_t>(*c)] = depth[static_cast<std::size_t>(id)] + 1;
            pending.push_back(*c);
        }
        if (!checked(id)) continue;
        SaveFolderJob job;
        int at = id;
        for (; at != FolderTreeModel::kNoItem && !named[static_cast<std::size_t>(at)]; at = tree.Item(at).m_nParent) {
            const FolderTreeItem& step = tree.Item(at);
            const bool deep = step.m_kind == FolderItemKind::DeepHits;
            named[static_cast<std::size_t>(at)] = 1;
            job.path.push_back({SaveFolderNameOf(step.m_strText, depth[static_cast<std::size_t>(at)], deep),
                                static_cast<std::uint64_t>(at),
                                step.m_kind == FolderItemKind::Node ? step.m_nNodeIndex : -1});
        }
        std::reverse(job.path.begin(), job.path.end());
        job.deepHits = item.m_kind == FolderItemKind::DeepHits;
        if (job.deepHits) job.rows = item.m_nMessageCount;
        if (at != FolderTreeModel::kNoItem) {
            job.depth = depth[static_cast<std::size_t>(at)] + 1;
            job.parentKey = static_cast<std::uint64_t>(at);
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void BeginSave(const SaveOptions& options, RecoverySink& sink) {
    sink.SelectOutputTab(0);
    sink.AppendLog(u"Saving recovered items to " + Utf8ToUtf16(options.destination) + u"....");
    sink.ShowProgress(true);
    sink.SetProgressRange(0, 1000);
    sink.SetProgressPos(0);
}

std::u16string SaveResultText(const SaveCounts& counts, const SaveOptions& options) {
    if (!counts.error.empty()) return counts.error;
    std::u16string text = !counts.gone.empty() ? counts.gone + u". Saving process ended: "
                          : counts.stopped     ? u"Saving process was stopped: "
                                               : u"Saving process completed: ";
    text += CountText(counts.written, u"item", u"items") + u" saved from " +
            CountText(counts.folders, u"folder", u"folders") + u" to " + Utf8ToUtf16(options.destination) + u".";
    if (counts.asText != 0)
        text += u" " + CountText(counts.asText, u"item was", u"items were") + u" saved as text only.";
    if (counts.failed != 0)
        text += u" " + CountText(counts.failed, u"item", u"items") + u" could not be saved.";
    if (counts.skipped != 0)
        text += u" " + CountText(counts.skipped, u"item was", u"items were") + u" left out by the date range.";
    return text;
}

int SaveRecoveredDataThreadProc(ScanState& scan, const std::vector<SaveFolderJob>& jobs,
                                const SaveOptions& options, RecoverySink& sink, SaveCounts* result) {
    if (!scan.m_pReader) {
        sink.ShowProgress(false);
        BusyFlag().store(false);
        sink.ShowMessage(kSaveNoTreeText);
        sink.Done(false);
        return 0;
    }
    SaveCounts counts;
    {
        SinkMessageTarget target(sink);
        TargetBinding binding(*scan.m_pReader, &target);
        std::int64_t range = -1;
        SaveCallbacks callbacks;
        callbacks.log = [&](const std::u16string& line) { sink.AppendLog(line); };
        callbacks.progress = [&](std::int64_t done, std::int64_t total) {
            if (total != range) {
                range = total;
                target.Range(0, total);
            }
            target.Pos(done);
        };
        counts = RunSaveWalk(*scan.m_pReader, jobs, options, callbacks);
    }
    if (result) *result = counts;
    const std::u16string text = SaveResultText(counts, options);
    sink.AppendLog(text);
    sink.ShowProgress(false);
    BusyFlag().store(false);
    sink.ShowMessage(text);
    sink.Done(true);
    return 1;
}

}  // namespace qt

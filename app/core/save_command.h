// The Save command without widgets: its checks, the folders to save taken
// from the folder tree, the worker, and the texts it shows. The main frame
// runs, on the UI thread:
//
//   if (auto t = CheckSaveStart(Gate().IsRunning(), tree empty, tree->GetCheckedCount());
//       !t.empty()) { Notify(t); return; }
//   CKorvidSaveRecDataDlg dlg(this);
//   if (dlg.ShowModal() != wxID_OK) return;
//   const SaveOptions options = SaveOptionsFrom(AppCore());
//   if (!HasWriter(options.type)) { Notify(OutputTypeUnavailableText(options.type)); return; }
//   std::vector<SaveFolderJob> jobs = SaveJobsFromTree(*tree);   (app/ui/save_rec_data_dlg.h)
//   if (!Gate().TryBegin()) { Notify(kBusyRefusalText); return; }   (Save disabled from here)
//   BeginSave(options, sink);
//   start a thread running SaveRecoveredDataThreadProc(*m_scan, jobs, options, sink)
//   sink.Done: join the thread, Gate().End()
//
// Stop is Gate().RequestStop(): the walk ends before its next item.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/core/folder_tree_model.h"
#include "app/core/recovery_sink.h"
#include "app/core/save_options.h"
#include "app/core/save_walk.h"
#include "app/core/scan_state.h"

namespace qt {

inline constexpr const char16_t* kSaveNoTreeText = u"Please select PST file to recover data.";
inline constexpr const char16_t* kSaveNothingCheckedText = u"Please select folder(s) to save.";

// The command's checks before its dialog: the refusal to show, or empty.
std::u16string CheckSaveStart(bool busy, bool treeEmpty, int checkedCount);

// The folder name a tree item's text gives: the file's own item (depth 0)
// names the file, without folders and extension; Deep mode's
// "Lost & Found[n]" loses its count.
std::u16string SaveFolderNameOf(const std::u16string& text, std::size_t depth, bool deepHits);

// The checked items of a scan's tree model in pre-order, each with the part
// of its path that no earlier job named (SaveFolderJob); `checked` tells
// which items are checked as shown. Linear in the tree's size, whatever its
// depth.
std::vector<SaveFolderJob> SaveJobsFromModel(const FolderTreeModel& tree,
                                             const std::function<bool(int item)>& checked);

// UI-thread preparation once the operation is claimed: the log tab in front,
// the start line, the progress bar shown at 0.
void BeginSave(const SaveOptions& options, RecoverySink& sink);

// The worker: saves the jobs' items with the scan's reader, a log line per
// folder and progress through the sink; ends with the closing notice (also
// written to the log), the busy flag cleared and sink.Done. 1 after a run,
// 0 when there was no reader. The run's counts go to *counts when given.
int SaveRecoveredDataThreadProc(ScanState& scan, const std::vector<SaveFolderJob>& jobs,
                                const SaveOptions& options, RecoverySink& sink, SaveCounts* counts = nullptr);

// The closing notice for a run's counts.
std::u16string SaveResultText(const SaveCounts& counts, const SaveOptions& options);

}  // namespace qt

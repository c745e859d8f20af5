// The recovery drivers without widgets: the Open command's checks and
// preparation, and the workers of the three modes. The desktop program runs
// a worker on a thread of its own and turns the sink's calls into UI events:
//
//   UI thread:  if (Gate().IsRunning()) { Notify(kBusyRefusalText); return; }
//               run the settings dialog; anything but OK ends the command
//               if (auto t = CheckRecoveryStart(app); !t.empty()) { Notify(t); return; }
//               if (!Gate().TryBegin()) return;        (disable Open first)
//               m_scan = BeginRecovery(app, m_scan, sink);
//               start a thread running RunRecoveryWorker(*m_scan, sink)
//   sink.Done:  join the thread, Gate().End()
//
// Stop is Gate().RequestStop(): the reader's loops, the tree fill and the
// Deep loop end at their next test and the worker ends as usual.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>

#include "app/core/recovery_sink.h"
#include "app/core/scan_state.h"

namespace qt {

class CQuillmendAppCore;

inline constexpr const char16_t* kBusyRefusalText = u"Please stop the running process to continue the process.";
inline constexpr const char16_t* kInvalidPstPathText = u"Please select valid PST file path to start recovery process.";
inline constexpr const char16_t* kDeepHighEncryptionText =
    u"Deep mode does not work in High Encryption, please select another encryption option.";
inline constexpr const char16_t* kDeepDeflectEncryptionText =
    u"Deep mode does not work in Deflect Encryption, please select another encryption option.";
inline constexpr const char16_t* kScanAbortedText =
    u"Scanning process aborted for selected PST file, select another recovery mode or change the PST file type.";
// A scan that ended because the work folder failed it (its work file cannot
// be made or written), not the PST file: "Scanning process aborted: " and
// the fault ('unable to write to work folder "X": No space left on device'),
// without the advice on mode and file type.
std::u16string ScanAbortedByWorkFolderText(const std::string& fault);
inline constexpr const char16_t* kScanCompletedText =
    u"Scanning process completed for selected PST file, click on folder to see recovered email items.";
inline constexpr const char16_t* kDeepScanCompletedText = u"Scanning process completed for selected PST file.";
inline constexpr const char16_t* kScanStoppedText = u"Scanning process was stopped before it finished.";
inline constexpr const char16_t* kClickFolderCaption = u"Click on folder to see recovered emails.";
inline constexpr const char16_t* kLostAndFoundText = u"Lost & Found";

// Rows handed to the grid in one call.
inline constexpr std::size_t kGridRowBatch = 256;

// The checks of the Open command once the settings dialog has closed with
// OK: the notice to show (the path is missing; Deep mode with high or
// 4 KB-page encoding), or an empty text when the recovery may start.
std::u16string CheckRecoveryStart(const CQuillmendAppCore& app);

// A local time as the log shows it: "%b-%d-%Y(%I-%M-%S-%p)".
std::u16string RecoveryTimeText(std::time_t when);

// The Open command's preparation on the UI thread, once the operation is
// claimed: resets the panes, empties the work folder, logs the start, closes
// the previous scan's reader, captures the settings with a new reader and
// shows the progress bar with the activity timer running. Returns the new
// scan state, which replaces `previous`.
std::shared_ptr<ScanState> BeginRecovery(CQuillmendAppCore& app, std::shared_ptr<ScanState> previous,
                                         RecoverySink& sink);

// The workers: 1 after success, 0 after an abort (the reader is then deleted).
// Each ends with sink.Done and leaves the busy flag cleared.
int StandardRecoveryThreadProc(ScanState& scan, RecoverySink& sink);
int AdvancedRecoveryThreadProc(ScanState& scan, RecoverySink& sink);
int DeepRecoveryThreadProc(ScanState& scan, RecoverySink& sink, std::size_t rowBatch = kGridRowBatch);
// The folder trees of the modes from a reader's linked node list (also used
// when a snapshot is loaded): Standard's from the store's root record,
// Advanced's with "Lost & Found" (the pseudo root's children) first below
// the root, items checked as `checked` says. A file without the store's root
// gets, in both, a root item that stands for no node and holds "Lost &
// Found" (Standard's only when the pseudo root has children). Deep's holds the root and
// "Lost & Found[rows]" when there are rows.
std::shared_ptr<FolderTreeModel> BuildStandardFolderTree(PstClass& reader, const std::u16string& rootText,
                                                         SinkMessageTarget* target);
std::shared_ptr<FolderTreeModel> BuildAdvancedFolderTree(PstClass& reader, const std::u16string& rootText,
                                                         SinkMessageTarget* target, bool checked);
std::shared_ptr<FolderTreeModel> BuildDeepFolderTree(const std::u16string& rootText, std::int64_t rows);
// The grid rows of the reader's Deep hits (Outlook's bookkeeping left out),
// in batches; returns how many.
std::int64_t ListDeepHits(PstClass& reader, RecoverySink& sink, SinkMessageTarget* target,
                          std::size_t rowBatch = kGridRowBatch);

// The worker of the scan's mode (1 Standard, 2 Advanced, 3 Deep); any other
// mode aborts.
int RunRecoveryWorker(ScanState& scan, RecoverySink& sink);

}  // namespace qt

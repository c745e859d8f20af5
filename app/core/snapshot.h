// Snapshot files (".PSTRECZORBEX"): the PST path, six settings and the
// reader's scan state of a finished scan, little-endian, field by field, then
// a sample record of what the PST file held when the snapshot was saved (a
// few hundred stretches of it with a digest of each; older snapshots end
// before it). Loading checks every count and length against what the file
// holds and never writes anywhere but our own work folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/app_core.h"
#include "storage/pst_class.h"

namespace qt {

inline constexpr const char16_t* kSnapshotFilter =
    u".QuendaPSTREC Files (*.PSTRECZORBEX)|*PSTRECZORBEX||";
inline constexpr const char16_t* kSnapshotLoadFailed = u"Load recovery snapshot process failed.";
// A load that the work folder failed (the work file cannot be made or
// written): "Load recovery snapshot process failed: " and the fault.
std::u16string SnapshotLoadFailedText(const std::string& fault);
inline constexpr const char16_t* kSnapshotLoadStopped = u"Loading snapshot process was stopped.";
inline constexpr const char16_t* kSnapshotTooLarge =
    u"The snapshot file is too large or damaged: it cannot be loaded.";

using SnapshotLog = std::function<void(const std::u16string&)>;

// The settings block of a snapshot.
struct SnapshotSettings {
    std::u16string pstPath;
    std::uint32_t layout = 0, encryption = 0, alignment = 0, mode = 0, nonEnglish = 0, extra = 0;
};

SnapshotSettings SnapshotSettingsOf(const CQuillmendAppCore& app);

// Writes the snapshot (the work file's records streamed from the reader, so
// memory does not grow with it) as a file the user named (UserFileWrite).
// Every write and the close are checked; on failure nothing of the new file
// is left, 0 is returned and the reason goes to *error. The mode that picks
// the variant is the scan's own.
int WriteSnapshot(const std::string& snapshotPath, const SnapshotSettings& settings,
                  PstClass* reader, const SnapshotLog& log, std::string* error = nullptr);

enum class SnapshotLoadResult {
    Loaded,
    CannotOpen,    // "Failed to open snapshot file to load recovery snapshot."
    // Refused before the scan on screen was let go; the refusal says why:
    // the snapshot is damaged (naming the field) or too large, or its PST
    // file is missing, not a regular file, not a PST file, not of the stored
    // length, no longer what the snapshot says of it (changed since, or
    // another file) or in use by another process.
    Refused,
    Stopped,       // kSnapshotLoadStopped, before the scan on screen was let go
    Failed,        // kSnapshotLoadFailed, or the refusal when it names why
};

struct LoadedSnapshot {
    SnapshotLoadResult result = SnapshotLoadResult::Failed;
    SnapshotSettings settings;
    // The message of Refused and Stopped; of Failed when the work folder
    // failed the load (SnapshotLoadFailedText), else empty.
    std::u16string refusal;
    std::unique_ptr<PstClass> reader;  // set when Loaded
};

// Looks at the PST file a snapshot names without blocking and without
// locking it: empty when it is a regular file that starts with the PST
// signature (at the header's place, after a positive adjustment factor) and
// has the stored length; else the message that refuses it (an empty path
// has its own). A file of the kernel's own (/proc, /sys) is no regular file.
// A header the disk cannot read is passed over: *headerUnread (when given)
// receives its range, nothing when it was read.
std::u16string CheckSnapshotPst(const std::u16string& pstPath, std::uint64_t length, std::int64_t adjustment,
                                std::optional<UnreadableRange>* headerUnread = nullptr);

// Reads a snapshot. The snapshot file (a regular file only, never blocking)
// is read and checked whole, and the PST file it names looked at
// (CheckSnapshotPst), the stretches of its sample record read and found as
// they were when it was saved (a snapshot without one: its sampled blocks,
// Deep mode its hits, not replaced by others), and the file opened with its
// lock, before anything else changes: a refused load leaves app as it was.
// Every count is bounded by what the PST file can hold before its list is
// read, every Deep hit and sampled stretch must lie inside the PST file, and
// the reading stops when the busy flag is cleared. Then
// `accepted` runs (the caller lets go of its current scan), the settings go
// into app and the scan state is restored (work file re-created in app's
// work folder under the mode's own name, named-property map loaded). On any
// failure the new reader is dropped.
// heldPst names the PST file the caller's current scan holds open (and
// locked), if any: when the snapshot names that same file, the lock is our
// own, so `accepted` runs before the file is opened.
LoadedSnapshot LoadSnapshot(const std::string& snapshotPath, CQuillmendAppCore& app,
                            MessageTarget* progress, const SnapshotLog& log,
                            const std::function<void()>& accepted = {}, const std::string& heldPst = {});
// The same from a snapshot file already open for reading at its start
// (LoadSnapshot after its checks of the file).
LoadedSnapshot LoadSnapshotFrom(int fd, CQuillmendAppCore& app, MessageTarget* progress, const SnapshotLog& log,
                                const std::function<void()>& accepted = {}, const std::string& heldPst = {});

}  // namespace qt

// Snapshot files (".PSTRECZORBEX"): the PST path, six settings and the
// reader's scan state of a finished scan, little-endian, field by field.
// Loading checks every count and length against what the file holds and never
// writes anywhere but our own work folder.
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

using SnapshotLog = std::function<void(const std::u16string&)>;

// The settings block of a snapshot.
struct SnapshotSettings {
    std::u16string pstPath;
    std::uint32_t layout = 0, encryption = 0, alignment = 0, mode = 0, nonEnglish = 0, extra = 0;
};

SnapshotSettings SnapshotSettingsOf(const CQuillmendAppCore& app);

// Writes the snapshot (the work file's records streamed from the reader, so
// memory does not grow with it). Every write and the close are checked; on
// failure the partial file is removed and 0 returned. The mode that picks
// the variant is the scan's own.
int WriteSnapshot(const std::string& snapshotPath, const SnapshotSettings& settings,
                  PstClass* reader, const SnapshotLog& log);

enum class SnapshotLoadResult {
    Loaded,
    CannotOpen,    // "Failed to open snapshot file to load recovery snapshot."
    PstNotFound,   // stored path + " file not found to load recovery snapshot."
    PstRefused,    // the stored path is no PST file of the stored length (refusal says why)
    Failed,        // kSnapshotLoadFailed
};

struct LoadedSnapshot {
    SnapshotLoadResult result = SnapshotLoadResult::Failed;
    SnapshotSettings settings;
    std::u16string refusal;            // the message of PstRefused
    std::unique_ptr<PstClass> reader;  // set when Loaded
};

// Looks at the PST file a snapshot names without blocking and without
// locking it: empty when it is a regular file that starts with the PST
// signature (at the header's place, after a positive adjustment factor) and
// has the stored length; else the message that refuses it.
std::u16string CheckSnapshotPst(const std::u16string& pstPath, std::uint64_t length, std::int64_t adjustment);

// Reads a snapshot. The snapshot file (a regular file only, never blocking)
// is read and checked whole, and the PST file it names looked at
// (CheckSnapshotPst), before anything else changes: a refused load leaves
// app as it was. Then `accepted` runs (the caller lets go of its current
// scan, which may hold the same PST file locked), the settings go into app,
// the PST file is opened and the scan state restored (work file re-created
// in app's work folder under the mode's own name, block records and
// named-property map loaded). On any failure the new reader is dropped.
LoadedSnapshot LoadSnapshot(const std::string& snapshotPath, CQuillmendAppCore& app,
                            MessageTarget* progress, const SnapshotLog& log,
                            const std::function<void()>& accepted = {});
// The same from a snapshot file already open for reading at its start
// (LoadSnapshot after its checks of the file).
LoadedSnapshot LoadSnapshotFrom(int fd, CQuillmendAppCore& app, MessageTarget* progress, const SnapshotLog& log,
                                const std::function<void()>& accepted = {});

}  // namespace qt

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
    Failed,        // kSnapshotLoadFailed
};

struct LoadedSnapshot {
    SnapshotLoadResult result = SnapshotLoadResult::Failed;
    SnapshotSettings settings;
    std::unique_ptr<PstClass> reader;  // set when Loaded
};

// Reads a snapshot: the settings go into app (as a load does) once the head
// is valid, then the reader is made, the PST opened, and its scan state
// restored (work file re-created in app's work folder under the mode's own
// name, block records and named-property map loaded). On any failure the new
// reader is dropped.
LoadedSnapshot LoadSnapshot(const std::string& snapshotPath, CQuillmendAppCore& app,
                            MessageTarget* progress, const SnapshotLog& log);
// The same from a snapshot file already open for reading at its start
// (LoadSnapshot after its checks of the file).
LoadedSnapshot LoadSnapshotFrom(int fd, CQuillmendAppCore& app, MessageTarget* progress, const SnapshotLog& log);

}  // namespace qt

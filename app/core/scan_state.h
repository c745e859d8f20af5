// Everything one scan was started with and everything it produced. The Open
// command captures the settings when the recovery starts; the folder listing,
// the preview, the search, saving and snapshot saving read them from here, so
// a dialog that changes the application's settings afterwards cannot make
// them read the file with another layout or mode than it was scanned with.
#pragma once

#include <memory>
#include <string>

#include "app/core/folder_tree_model.h"
#include "items/recovery.h"
#include "storage/pst_class.h"

namespace qt {

class CQuillmendAppCore;

struct ScanState {
    std::u16string m_strPstFilePath;  // as the user named it (the tree's root text)
    // Path in the file system's encoding, layout, encoding, mode, options and
    // the work folder's base.
    RecoverySettings m_settings;
    // The scan's reader; null before a scan and after a failed one. Only the
    // worker that runs uses it.
    std::unique_ptr<PstClass> m_pReader;
    // The folder tree the scan built (empty until its worker has filled it).
    std::shared_ptr<FolderTreeModel> m_pTree = std::make_shared<FolderTreeModel>();

    int Mode() const { return m_settings.m_nRecoveryMode; }
    // The work folder of this scan (created when missing; empty when it
    // cannot be had).
    std::string WorkFolder() const;
};

// A scan state with the application's current recovery settings and a new
// reader of the chosen layout with the four settings copied in (no reader
// for a layout other than 1 or 2).
std::shared_ptr<ScanState> CaptureScanState(const CQuillmendAppCore& app);

}  // namespace qt

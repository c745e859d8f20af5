// The recovery drivers without any user interface: each runs the phases of
// one recovery mode on a reader, with the log lines the program shows, and
// is called by the desktop program from its worker thread (and by tests).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/services.h"
#include "storage/pst_class.h"

namespace qt {

// The recovery settings of one run.
struct RecoverySettings {
    std::string m_strPstFilePath;
    std::string m_strTempFolderPath;  // empty: the system temporary folder
    int m_nRecoveryMode = 1;          // 1 Standard, 2 Advanced, 3 Deep
    int m_nPstFileType = 2;           // 1 ANSI, 2 Unicode
    int m_nEncryptionType = 1;        // 0 none, 1 compressible, 2 high, 3 4 KB compressed
    bool m_bHandleAlignmentErrors = false;
    bool m_bSupportNonEnglish = false;
    int m_nExtraOption = 0;
};

// A new reader for the layout setting (1 ANSI, 2 Unicode; none for any other
// value) with the four settings copied in.
std::unique_ptr<PstClass> CreateReader(const RecoverySettings& settings);

// Standard mode: open, optional adjustment, header, node index, work file,
// block index, named-property map, folder tree. 1 on success; on failure the
// file is closed, the reader deleted, the work file removed, and 0 returned.
// A failure of the work folder rather than of the PST file (its work file
// cannot be made or written: the disk is full, ...) is told in *workFault
// (WorkFolderWriteText's words, or the folder that cannot be had); it is
// left empty otherwise.
int RunStandardPhases(std::unique_ptr<PstClass>& reader, const RecoverySettings& settings,
                      MessageTarget* frame, std::string* workFault = nullptr);

// Advanced mode: open, optional adjustment, page scan into the work file,
// named-property map, folder tree, deleted items, block scan. Failures as in
// Standard mode.
int RunAdvancedPhases(std::unique_ptr<PstClass>& reader, const RecoverySettings& settings,
                      MessageTarget* frame, std::string* workFault = nullptr);

// Deep mode: opens the file (on failure the reader is deleted and 0
// returned), then finds every raw item and hands each hit's list row to
// visit. 1 when the scan ran.
int RunDeepScan(std::unique_ptr<PstClass>& reader, const RecoverySettings& settings, MessageTarget* frame,
                const std::function<void(const HeapBlockHit&, const MessageSummary&)>& visit);

// An ASCII log line as UTF-16.
std::u16string U16Line(const char* line);

// The work file's path for a mode ("stdTmp.txt" or "AdvTmp.txt" in the work
// folder); empty when the work folder cannot be made (*fault then says why).
std::string WorkFilePath(const RecoverySettings& settings, const char* name, std::string* fault = nullptr);

}  // namespace qt

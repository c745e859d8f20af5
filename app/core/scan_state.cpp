/*
 * Copies the application's recovery settings into a new ScanState, converting the paths to the
 * file system's encoding and UTF-8, then builds that scan's reader from the copy.
 */
#include "app/core/scan_state.h"

#include "app/core/app_core.h"
#include "platform/text.h"
#include "platform/workfolder.h"

namespace qt {

std::string ScanState::WorkFolder() const { return GetWorkFolder(m_settings.m_strTempFolderPath); }

std::shared_ptr<ScanState> CaptureScanState(const CQuillmendAppCore& app) {
    auto scan = std::make_shared<ScanState>();
    scan->m_strPstFilePath = app.m_strPstFilePath;
    RecoverySettings& s = scan->m_settings;
    s.m_strPstFilePath = Utf16ToPath(app.m_strPstFilePath);
    s.m_strTempFolderPath = Utf16ToUtf8(app.m_strTempFolderPath);
    s.m_nRecoveryMode = app.m_nRecoveryMode;
    s.m_nPstFileType = app.m_nPstFileType;
    s.m_nEncryptionType = app.m_nEncryptionType;
    // Alignment handling is on only for a stored value of exactly 1, while any nonzero value turns
    // on non-English support.
    s.m_bHandleAlignmentErrors = app.m_bHandleAlignmentErrors == 1;
    s.m_bSupportNonEnglish = app.m_bSupportNonEnglish != 0;
    s.m_nExtraOption = app.m_nExtraOption;
    // The reader is built from the captured settings, not from the application's.
    scan->m_pReader = CreateReader(s);
    return scan;
}

}  // namespace qt

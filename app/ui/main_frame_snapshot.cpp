// Snapshot files: Save writes the finished scan's state, Load replaces the
// current scan with one read back (tree or Deep grid rebuilt). Both run on
// the UI thread, holding the operation while they read or write.
#include "app/ui/main_frame.h"

#include <wx/utils.h>

#include <ctime>

#include "app/core/operation_gate.h"
#include "app/core/prompt.h"
#include "app/core/recovery_driver.h"
#include "app/core/snapshot.h"
#include "app/ui/frame_recovery_sink.h"
#include "app/ui/panes.h"
#include "app/ui/static_viewer.h"
#include "app/ui/text_convert.h"
#include "platform/text.h"

namespace qt {
namespace {

// The snapshot settings of a scan: what it was started with, whatever the
// dialogs have changed since.
SnapshotSettings SettingsOfScan(const ScanState& scan) {
    SnapshotSettings s;
    s.pstPath = scan.m_strPstFilePath;
    s.layout = static_cast<std::uint32_t>(scan.m_settings.m_nPstFileType);
    s.encryption = static_cast<std::uint32_t>(scan.m_settings.m_nEncryptionType);
    s.alignment = scan.m_settings.m_bHandleAlignmentErrors ? 1 : 0;
    s.mode = static_cast<std::uint32_t>(scan.m_settings.m_nRecoveryMode);
    s.nonEnglish = scan.m_settings.m_bSupportNonEnglish ? 1 : 0;
    s.extra = static_cast<std::uint32_t>(scan.m_settings.m_nExtraOption);
    return s;
}

std::string WithSnapshotExtension(std::string path) {
    const std::string ext = ".PSTRECZORBEX";
    if (path.size() < ext.size() ||
        wxString(path.substr(path.size() - ext.size())).Lower() != wxString(ext).Lower()) {
        path += ext;
    }
    return path;
}

}  // namespace

void CMainFrame::OnSaveSnapshot(wxCommandEvent&) {
    if (m_bOpening || Gate().IsRunning()) {
        Notify(kContinueRefusal);
        return;
    }
    if (!m_pFolderTree || m_pFolderTree->IsEmpty() || !m_scan) {
        Notify(u"Please select PST file to recover data.");
        return;
    }
    wxBusyCursor wait;
    std::optional<std::string> chosen = Prompts().ChooseSaveFile(u"", kSnapshotFilter, u"");
    if (!chosen || chosen->empty()) {
        Notify(u"Please select valid file path to save Tessaloom snapshot.");
        return;
    }
    if (!Gate().TryBegin()) return;
    const std::string path = WithSnapshotExtension(*chosen);
    auto log = [this](const std::u16string& line) {
        if (m_pLogList) m_pLogList->AppendLog(ToWx(line));
    };
    if (m_pOutputTabs) m_pOutputTabs->SetSelection(0);
    log(Utf8ToUtf16(path) + u" file is saving for Tessaloom Snapshot.    " + RecoveryTimeText(std::time(nullptr)));
    const int written = WriteSnapshot(path, SettingsOfScan(*m_scan), m_scan->m_pReader.get(), log);
    Gate().End();
    if (written != 1) {
        Notify(u"Failed to save snapshot for Tessaloom process.");
        return;
    }
    log(u"Saving of Tessaloom Snapshot has been completed successfully.    " + RecoveryTimeText(std::time(nullptr)));
    if (m_pLogList && m_pLogList->GetItemCount() > 0) m_pLogList->EnsureVisible(m_pLogList->GetItemCount() - 1);
    Notify(u"Saving of Tessaloom Snapshot has been completed successfully.");
}

void CMainFrame::OnLoadSnapshot(wxCommandEvent&) {
    if (m_bOpening || Gate().IsRunning()) {
        Notify(kContinueRefusal);
        return;
    }
    std::optional<std::string> chosen = Prompts().ChooseOpenFile(u"", kSnapshotFilter);
    if (!chosen || chosen->empty()) return;
    if (!Gate().TryBegin()) return;
    wxBusyCursor wait;

    if (m_pOutputTabs) m_pOutputTabs->SetSelection(0);
    auto log = [this](const std::u16string& line) {
        if (m_pLogList) m_pLogList->AppendLog(ToWx(line));
    };
    log(Utf8ToUtf16(*chosen) + u" file is selected to load Tessaloom snapshot." + RecoveryTimeText(std::time(nullptr)));
    ShowProgressBar(true);

    // The scan on screen stays until the snapshot and its PST file have
    // passed their checks; then everything of it goes, its reader included
    // (it may hold the same PST file locked).
    auto dropCurrentScan = [this] {
        ClearGridRows();
        ResetPanes(false);
        m_scan.reset();
        m_pPstReader = nullptr;
        AppCore().CleanTempFolder();
        if (m_pViewer) m_pViewer->ResetView();
    };
    LoadedSnapshot loaded = LoadSnapshot(*chosen, AppCore(), nullptr, log, dropCurrentScan);
    auto fail = [&](const std::u16string& text) {
        ShowProgressBar(false);
        Gate().End();
        log(text);
        Notify(text);
    };
    switch (loaded.result) {
        case SnapshotLoadResult::CannotOpen:
            return fail(u"Failed to open snapshot file to load recovery snapshot.");
        case SnapshotLoadResult::PstNotFound:
            return fail(loaded.settings.pstPath + u" file not found to load recovery snapshot.");
        case SnapshotLoadResult::PstRefused:
            return fail(loaded.refusal);
        case SnapshotLoadResult::Failed:
            return fail(kSnapshotLoadFailed);
        case SnapshotLoadResult::Loaded:
            break;
    }

    auto scan = std::make_shared<ScanState>();
    scan->m_strPstFilePath = loaded.settings.pstPath;
    RecoverySettings& settings = scan->m_settings;
    settings.m_strPstFilePath = Utf16ToUtf8(loaded.settings.pstPath);
    settings.m_strTempFolderPath = Utf16ToUtf8(AppCore().m_strTempFolderPath);
    settings.m_nRecoveryMode = static_cast<int>(loaded.settings.mode);
    settings.m_nPstFileType = static_cast<int>(loaded.settings.layout);
    settings.m_nEncryptionType = static_cast<int>(loaded.settings.encryption);
    settings.m_bHandleAlignmentErrors = loaded.settings.alignment != 0;
    settings.m_bSupportNonEnglish = loaded.settings.nonEnglish != 0;
    settings.m_nExtraOption = static_cast<int>(loaded.settings.extra);
    scan->m_pReader = std::move(loaded.reader);

    // The tree (or the Deep grid) is rebuilt on a worker: a deep or wide
    // tree reads every folder's name, which would hold up the window.
    m_scan = scan;
    m_pPstReader = m_scan->m_pReader.get();
    auto build = [this, scan] {
        PstClass& reader = *scan->m_pReader;
        const int mode = scan->m_settings.m_nRecoveryMode;
        if (mode == 3) {
            const std::int64_t rows = ListDeepHits(reader, *m_sink, nullptr);
            scan->m_pTree = BuildDeepFolderTree(scan->m_strPstFilePath, rows);
            if (rows > 0) m_sink->SetCaption(u"Total items found: [" + U16(std::to_string(rows)) + u"]");
        } else {
            m_sink->AppendLog(u"Displaying folder structure in tree.");
            scan->m_pTree = mode == 2 ? BuildAdvancedFolderTree(reader, scan->m_strPstFilePath, nullptr, false)
                                      : BuildStandardFolderTree(reader, scan->m_strPstFilePath, nullptr);
        }
    };
    auto finish = [this, scan, log] {
        if (m_scan == scan) FillFolderTree(*scan->m_pTree);
        ShowProgressBar(false);
        log(u"Loading snapshot process completed.");
        Notify(u"Loading snapshot process completed.");
    };
    if (!StartClaimedOperation(build, finish)) {
        // No worker: the rebuild runs here, to its end.
        const bool wasBusy = BusyFlag().exchange(true);
        build();
        BusyFlag().store(wasBusy);
        Gate().End();
        finish();
    }
}

}  // namespace qt

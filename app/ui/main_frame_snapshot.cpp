// Snapshot files: Save writes the finished scan's state, Load replaces the
// current scan with one read back (the tree or Deep grid rebuilt). Both run
// on a worker and hold the operation while they write or read.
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
    const SaveFileChoice choice = ChooseSaveFileCompleted(kSnapshotFilter, WithSnapshotExtension);
    const std::optional<std::string>& chosen = choice.path;
    if (!chosen || chosen->empty()) {
        // A No to replacing an existing file was the user's own answer.
        if (!choice.declined) Notify(u"Please select valid file path to save Tessaloom snapshot.");
        return;
    }
    if (!Gate().TryBegin()) return;
    const std::string path = *chosen;
    if (m_pOutputWnd) m_pOutputWnd->SelectTab(0);
    Log(Utf8ToUtf16(path) + u" file is saving for Tessaloom Snapshot.    " + RecoveryTimeText(std::time(nullptr)));

    // Written on a worker: the work file of a large scan takes a while.
    auto written = std::make_shared<int>(0);
    auto error = std::make_shared<std::string>();
    auto work = [this, written, error, scan = m_scan, settings = SettingsOfScan(*m_scan), path] {
        CFrameRecoverySink& sink = *m_sink;
        *written = WriteSnapshot(
            path, settings, scan->m_pReader.get(), [&sink](const std::u16string& line) { sink.AppendLog(line); },
            error.get());
    };
    auto finish = [this, written, error] {
        if (*written != 1) {
            Notify(u"Failed to save snapshot for Tessaloom process." +
                   (error->empty() ? std::u16string() : u"\n\n" + Utf8ToUtf16(*error)));
            return;
        }
        Log(u"Saving of Tessaloom Snapshot has been completed successfully.    " +
            RecoveryTimeText(std::time(nullptr)));
        if (m_pLogList) m_pLogList->ShowLastLine();
        Notify(u"Saving of Tessaloom Snapshot has been completed successfully.");
    };
    if (!StartClaimedOperation(work, finish)) {
        // No worker: the file is written here.
        work();
        Gate().End();
        finish();
    }
}

// The snapshot is read, its PST file opened and the tree rebuilt on a
// worker: a large scan's snapshot takes a while to read, and a deep or wide
// tree reads every folder's name. The worker then waits while the folder
// pane fills its tree a slice at a time, so the operation ends after the
// last slice; a refused snapshot is reported once the worker has ended.
void CMainFrame::OnLoadSnapshot(wxCommandEvent&) {
    if (m_bOpening || Gate().IsRunning()) {
        Notify(kContinueRefusal);
        return;
    }
    std::optional<std::string> chosen = Prompts().ChooseOpenFile(u"", kSnapshotFilter);
    if (!chosen || chosen->empty()) return;
    if (!Gate().TryBegin()) return;

    if (m_pOutputWnd) m_pOutputWnd->SelectTab(0);
    Log(Utf8ToUtf16(*chosen) + u" file is selected to load Tessaloom snapshot." + RecoveryTimeText(std::time(nullptr)));
    ShowProgressBar(true);

    auto loaded = std::make_shared<LoadedSnapshot>();
    // The PST file the scan on screen holds locked: when the snapshot names
    // it, the scan lets go of it before the loader opens it.
    std::string held = m_scan && m_scan->m_pReader ? m_scan->m_pReader->m_pstFile.Path() : std::string();
    auto work = [this, loaded, path = *chosen, held = std::move(held)] {
        CFrameRecoverySink& sink = *m_sink;
        auto log = [&sink](const std::u16string& line) { sink.AppendLog(line); };
        // The scan on screen stays until the snapshot has passed its checks
        // and its PST file is opened and locked; then everything of it goes,
        // its reader included. The panes are emptied on the UI thread; the
        // scan itself is freed here.
        auto dropCurrentScan = [this, &sink] {
            auto old = std::make_shared<std::shared_ptr<ScanState>>();
            sink.RunOnUiThread([this, old] {
                ClearGridRows();
                ResetPanes(false);
                *old = std::move(m_scan);
                m_pPstReader = nullptr;
                if (m_pViewer) m_pViewer->ResetView();
            });
            old->reset();
            AppCore().CleanTempFolder();
        };
        *loaded = LoadSnapshot(path, AppCore(), nullptr, log, dropCurrentScan, held);
        if (loaded->result != SnapshotLoadResult::Loaded) return;

        auto scan = std::make_shared<ScanState>();
        scan->m_strPstFilePath = loaded->settings.pstPath;
        RecoverySettings& settings = scan->m_settings;
        settings.m_strPstFilePath = Utf16ToPath(loaded->settings.pstPath);
        settings.m_strTempFolderPath = Utf16ToUtf8(AppCore().m_strTempFolderPath);
        settings.m_nRecoveryMode = static_cast<int>(loaded->settings.mode);
        settings.m_nPstFileType = static_cast<int>(loaded->settings.layout);
        settings.m_nEncryptionType = static_cast<int>(loaded->settings.encryption);
        settings.m_bHandleAlignmentErrors = loaded->settings.alignment != 0;
        settings.m_bSupportNonEnglish = loaded->settings.nonEnglish != 0;
        settings.m_nExtraOption = static_cast<int>(loaded->settings.extra);
        scan->m_pReader = std::move(loaded->reader);
        sink.RunOnUiThread([this, scan] {
            m_scan = scan;
            m_pPstReader = scan->m_pReader.get();
        });

        PstClass& reader = *scan->m_pReader;
        const int mode = settings.m_nRecoveryMode;
        if (mode == 3) {
            const std::int64_t rows = ListDeepHits(reader, sink, nullptr);
            scan->m_pTree = BuildDeepFolderTree(scan->m_strPstFilePath, rows);
            if (rows > 0) sink.SetCaption(u"Total items found: [" + U16(std::to_string(rows)) + u"]");
        } else {
            sink.AppendLog(u"Displaying folder structure in tree.");
            scan->m_pTree = mode == 2 ? BuildAdvancedFolderTree(reader, scan->m_strPstFilePath, nullptr, false)
                                      : BuildStandardFolderTree(reader, scan->m_strPstFilePath, nullptr);
        }
        sink.SetFolderTree(scan->m_pTree);
    };
    auto finish = [this, loaded] {
        ShowProgressBar(false);
        std::u16string text;
        switch (loaded->result) {
            case SnapshotLoadResult::CannotOpen:
                text = u"Failed to open snapshot file to load recovery snapshot.";
                break;
            case SnapshotLoadResult::Refused:
            case SnapshotLoadResult::Stopped:
                text = loaded->refusal;
                break;
            case SnapshotLoadResult::Failed:
                text = loaded->refusal.empty() ? std::u16string(kSnapshotLoadFailed) : loaded->refusal;
                break;
            case SnapshotLoadResult::Loaded:
                text = u"Loading snapshot process completed.";
                break;
        }
        Log(text);
        Notify(text);
    };
    if (!StartClaimedOperation(work, finish)) {
        // No worker: the load runs here, to its end.
        const bool wasBusy = BusyFlag().exchange(true);
        work();
        BusyFlag().store(wasBusy);
        Gate().End();
        finish();
    }
}

}  // namespace qt

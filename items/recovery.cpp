#include "items/recovery.h"

#include <unistd.h>

#include "items/message_summary.h"
#include "platform/text.h"
#include "platform/workfolder.h"

namespace qt {

std::unique_ptr<PstClass> CreateReader(const RecoverySettings& settings) {
    std::unique_ptr<PstClass> reader;
    if (settings.m_nPstFileType == 1)
        reader = std::make_unique<Pst32Class>();
    else if (settings.m_nPstFileType == 2)
        reader = std::make_unique<PstClass>();
    else
        return nullptr;
    reader->m_nPstFileType = static_cast<std::uint32_t>(settings.m_nPstFileType);
    reader->m_bSupportNonEnglish = settings.m_bSupportNonEnglish ? 1 : 0;
    reader->m_nEncryptionType = static_cast<std::uint32_t>(settings.m_nEncryptionType);
    reader->m_nExtraOption = static_cast<std::uint32_t>(settings.m_nExtraOption);
    reader->UseTempFolder(settings.m_strTempFolderPath);
    return reader;
}

std::string WorkFilePath(const RecoverySettings& settings, const char* name, std::string* fault) {
    TempFolderFault why;
    std::string folder = GetWorkFolder(settings.m_strTempFolderPath, &why);
    if (folder.empty() && fault) *fault = TempFolderFaultText(why);
    return folder.empty() ? std::string() : folder + name;
}

namespace {

void Log(MessageTarget* frame, const char* line) {
    if (frame) frame->Log(U16Line(line));
}

// After a failed open: a line saying so when another process holds the file.
void LogInUse(MessageTarget* frame, const PstClass& reader, const std::string& path) {
    if (frame && reader.m_pstFile.InUse()) frame->Log(FileInUseText(Utf8ToUtf16(path)) + u".");
}

}  // namespace

std::u16string U16Line(const char* line) {
    std::u16string out;
    for (const char* p = line; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
    return out;
}

namespace {

// The steps both index-building modes share: opening, the adjustment factor,
// the work file, and the clean-up of a failed run.
class PhaseRun {
public:
    PhaseRun(std::unique_ptr<PstClass>& reader, const RecoverySettings& settings, MessageTarget* frame,
             std::string* workFault)
        : m_reader(reader), m_settings(settings), m_frame(frame), m_workFault(workFault) {
        if (m_workFault) m_workFault->clear();
    }

    // Opens the file and logs the integrity step and, when asked, finds the
    // adjustment factor.
    bool Open() {
        m_reader->m_hProgressWnd = m_frame;
        // A reader already served from memory (tests, fuzzing) is used as it is.
        if (!m_reader->m_pstFile.IsOpen() && m_reader->OpenPstFile(m_settings.m_strPstFilePath) != 1) {
            LogInUse(m_frame, *m_reader, m_settings.m_strPstFilePath);
            return false;
        }
        Log(m_frame, "Checking PST file integrity....");
        if (m_settings.m_bHandleAlignmentErrors) {
            Log(m_frame, "Checking adjustment factor in PST file....");
            m_reader->m_nAdjustment = m_reader->FindAdjustmentFactor();
        }
        return true;
    }
    bool CreateWorkFile(const char* name) {
        // The reader's temporary files go where its work file goes.
        m_reader->UseTempFolder(m_settings.m_strTempFolderPath);
        m_workFile = WorkFilePath(m_settings, name, m_workFault);
        return !m_workFile.empty() && m_reader->m_tempFile.CreateReadWrite(m_workFile);
    }
    std::uint8_t Method() const { return static_cast<std::uint8_t>(m_settings.m_nEncryptionType & 0xFF); }
    void LinkFolders() {
        m_reader->m_nodes = m_reader->BuildFolderTree();
        m_reader->InvalidateNodeLookup();
    }
    // A failed step: the file closed, the reader deleted, the work file
    // removed; a work file that could not be made or written is told.
    int Fail() {
        if (m_workFault && !m_workFile.empty() && m_reader->m_tempFile.WriteError() != 0)
            *m_workFault = WorkFolderWriteText(m_workFile, m_reader->m_tempFile.WriteError());
        m_reader->CloseFile();
        m_reader.reset();
        if (!m_workFile.empty()) RemoveWorkFile(m_workFile);
        return 0;
    }

private:
    std::unique_ptr<PstClass>& m_reader;
    const RecoverySettings& m_settings;
    MessageTarget* m_frame;
    std::string* m_workFault;
    std::string m_workFile;
};

}  // namespace

int RunStandardPhases(std::unique_ptr<PstClass>& reader, const RecoverySettings& settings,
                      MessageTarget* frame, std::string* workFault) {
    if (!reader) return 0;
    UnreadableScope reads;  // the ranges this scan's reads meet, named when it ends
    PhaseRun run(reader, settings, frame, workFault);
    if (!run.Open()) return run.Fail();
    Log(frame, "Reading PST file header....");
    if (reader->ReadHeader(run.Method()) != 1) return run.Fail();
    Log(frame, "Creating folder structure for PST file....");
    if (reader->BuildNodeIndex() != 1) return run.Fail();
    if (!run.CreateWorkFile(kStandardWorkFile)) return run.Fail();
    Log(frame, "Parsing file....");
    if (reader->BuildBlockIndex() != 1) return run.Fail();
    Log(frame, "Loading file attributes....");
    if (reader->LoadNamedPropertyMap() == -1) return run.Fail();
    Log(frame, "Generating folder structure for corrupt PST file.....");
    run.LinkFolders();
    return 1;
}

int RunAdvancedPhases(std::unique_ptr<PstClass>& reader, const RecoverySettings& settings,
                      MessageTarget* frame, std::string* workFault) {
    if (!reader) return 0;
    UnreadableScope reads;  // the ranges this scan's reads meet, named when it ends
    PhaseRun run(reader, settings, frame, workFault);
    if (!run.Open()) return run.Fail();
    Log(frame, "Scanning PST file....");
    if (!run.CreateWorkFile(kAdvancedWorkFile)) return run.Fail();
    Log(frame, "Parsing file....");
    if (reader->ScanPages(run.Method()) != 1) return run.Fail();
    Log(frame, "Loading file attributes ....");
    if (reader->LoadNamedPropertyMap() == -1) return run.Fail();
    Log(frame, "Creating internal tree structure of file..");
    run.LinkFolders();
    Log(frame, "Scanning Deleted Items in PST file.....");
    if (reader->ScanDeletedItems() == 0) return run.Fail();
    Log(frame, "Displaying folder structure in tree control....");
    if (reader->ScanBlocks() == 0) return run.Fail();
    return 1;
}

int RunDeepScan(std::unique_ptr<PstClass>& reader, const RecoverySettings& settings, MessageTarget* frame,
                const std::function<void(const HeapBlockHit&, const MessageSummary&)>& visit) {
    if (!reader) return 0;
    UnreadableScope reads;  // the ranges this scan's reads meet, named when it ends
    reader->m_hProgressWnd = frame;
    if (!reader->m_pstFile.IsOpen() && reader->OpenPstFile(settings.m_strPstFilePath) != 1) {
        LogInUse(frame, *reader, settings.m_strPstFilePath);
        reader.reset();
        return 0;
    }
    const std::vector<HeapBlockHit> hits =
        reader->ScanHeapBlocks(static_cast<std::uint8_t>(settings.m_nEncryptionType & 0xFF));
    reader->PrepareDeepLinks();
    for (const HeapBlockHit& hit : hits) {
        if (!IsBusy()) break;
        // The row is copied: the reader reuses its summary for the next hit.
        const MessageSummary row = *reader->ReadMessageSummaryAt(hit.m_offset, hit.m_length);
        if (visit) visit(hit, row);
    }
    return 1;
}

}  // namespace qt

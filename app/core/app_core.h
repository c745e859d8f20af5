// The application's settings and services that need no widget: the recovery
// settings, the busy flag, the work folder and safe file names. The desktop
// application object derives from CQuillmendAppCore; code of the core reaches
// the one instance through AppCore().
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace qt {

// The key the settings store lives under.
inline constexpr const char* kSettingsKey = "QuendaPSTRep6Fullv17.0";
// The settings-store entry of the default code page for 8-bit text: the code
// page of 8-bit text that names none and whose file shows none.
inline constexpr const char* kDefaultCodePageEntry = "DefaultCodePage";
inline constexpr long kDefaultCodePage = 1252;
// The default code page a stored value gives: the value when it names an
// 8-bit code page, else 1252.
unsigned DefaultCodePageSetting(long stored);

// One date filter of the save options: start then end (local calendar days).
struct DateRange {
    std::time_t start = 0;
    std::time_t end = 0;
};

class CQuillmendAppCore {
public:
    CQuillmendAppCore();
    virtual ~CQuillmendAppCore();

    int IsBusy() const;
    void SetBusy(int value);

    // The work folder (see GetTempFolder in app_core.cpp), created on the way;
    // always ends with '/'. Empty when no safe folder can be had.
    std::string GetTempFolder();
    // Deletes everything below path and keeps the folder; links are removed,
    // never followed.
    static void DeleteFolderContents(const std::string& path);
    // Removes work folders of ended instances and this process's own one.
    void CleanTempFolder();
    // Removes every work folder of this process, whatever base it lies in
    // (at exit, when the temporary-folder setting changed during the run).
    static void ReleaseTempFolders();
    static std::u16string MakeSafeFileName(const std::u16string& name);

    unsigned m_nUiLookId = 215;
    int m_bHighColorIcons = 1;
    std::vector<DateRange> m_arrDateRanges;
    int m_bSupportNonEnglish = 0;
    int m_nPstFileType = 0;
    int m_nExtraOption = 0;
    std::u16string m_strPstFilePath;
    std::u16string m_strTempFolderPath;
    int m_nEncryptionType = 0;
    int m_nRecoveryMode = 0;
    int m_bHandleAlignmentErrors = 0;
    int m_nPreviewKind = 0;
    // The contact picture the last preview saved (file system encoding).
    std::string m_strContactPicturePath;
    int m_nSaveDateFilterMode = 0;
    int m_bSaveByDateRange = 0;
    int m_nSaveOutputType = 0;
    int m_bSaveWithoutTopFolder = 0;
    int m_bAttachPstToOutlook = 0;
    std::u16string m_strSaveFolderPath;
};

// The process's application object (registered by its constructor).
CQuillmendAppCore& AppCore();

}  // namespace qt

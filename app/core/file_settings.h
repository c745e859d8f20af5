// The recovery settings chosen in the file settings dialog, without widgets:
// the combo tables, the layout and encoding detection through a throw-away
// reader, and the checks of OK with the settings they store.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/core/app_core.h"

namespace qt {

// Combo entries, index order as shown, and the setting each one stores.
inline constexpr std::array<const char16_t*, 3> kRecoveryModeTexts = {
    u"Standard Mode", u"Advanced Mode", u"Deep Mode"};
inline constexpr std::array<int, 3> kRecoveryModeValues = {1, 2, 3};
inline constexpr std::array<const char16_t*, 2> kPstFileTypeTexts = {
    u"32-bit-version[ANSI]", u"64-bit-version[UNICODE]"};
inline constexpr std::array<int, 2> kPstFileTypeValues = {1, 2};
inline constexpr std::array<const char16_t*, 4> kEncryptionTexts = {
    u"Compressible Encryption", u"High Encryption", u"No Encryption", u"Deflect Encryption"};
inline constexpr std::array<int, 4> kEncryptionValues = {1, 2, 0, 3};

// The messages of the dialog.
inline constexpr const char16_t* kMsgInvalidPstPath =
    u"Please select valid PST file path to continue the recovery process.";
inline constexpr const char16_t* kMsgFileInUse =
    u"File is already in use, please select another file to recover.";
inline constexpr const char16_t* kMsgNoFileInformation =
    u"Unable to get file information. Please select it manually.";
inline constexpr const char16_t* kMsgNoFileVersion =
    u"Unable to detect file version, please select file settings manually.";
inline constexpr const char16_t* kMsgNoEncryption =
    u"Unable to detect file encryption, please select file settings manually.";
inline constexpr const char16_t* kMsgInvalidTempPath =
    u"Please select valid temporary folder path to create temporary files during recovery process.";
inline constexpr const char16_t* kMsgCheckFileDetails =
    u"Make sure that file details you select are correct, this setting helps in file recovery process.";
inline constexpr const char16_t* kMsgDeepHighEncryption =
    u"Deep mode recovery does not support high encryption type, please select another encryption type to continue the process.";
inline constexpr const char16_t* kMsgInvalidFilePath =
    u"Please select valid file path to continue the recovery process.";
inline constexpr const char16_t* kMsgInvalidFolderPath = u"Please select valid folder path.";
inline constexpr const char16_t* kMsgPstIsFolder =
    u"Selected path is a folder, please select a PST file to recover.";
inline constexpr const char16_t* kMsgNoReadPermission =
    u"You do not have permission to read this file, please select another file to recover.";
inline constexpr const char16_t* kMsgCannotOpenFile =
    u"Unable to open selected file, please select another file to recover.";
// The work folder inside a chosen temporary folder that cannot be used.
std::u16string WorkFolderOfOtherUserText(const std::u16string& folder);
std::u16string WorkFolderNotMadeText(const std::u16string& folder);
// A temporary folder, or a folder above it, that other users may change: one
// they may write into that has no sticky bit, or one of another user.
std::u16string TempFolderOpenToOthersText(const std::u16string& folder);
std::u16string TempFolderOfOtherUserText(const std::u16string& folder);
std::u16string TempFolderLinkOfOtherUserText(const std::u16string& folder);

// True when the path holds ".pst" anywhere, in any case ("x.PST.bak" does).
bool ContainsPstNoCase(const std::u16string& path);
// True when the path names a regular file (links followed). A folder, pipe or
// device named like a PST file does not count: opening a pipe would block.
bool PstFileExists(const std::u16string& path);
// True when anything exists at the path.
bool PathExists(const std::u16string& path);
// True when the path names a folder (links followed).
bool FolderExists(const std::u16string& path);
// The temporary folder the dialog starts with, with a trailing separator: the
// user's private folder on disk ($TMPDIR or /tmp, then
// "quenda-tessaloom-<uid>"), made when missing; the folder standing in for it
// when another user has taken that name (the one the work files go to); its
// path also when it cannot be had, so that OK names it.
std::u16string SystemTempPath();
// Why OK cannot use the temporary folder: the message naming the folder that
// other users may change (the chosen folder or any folder above it, links
// resolved; for the private folder, the folder it is made in and those
// above), or the one that belongs to another user or cannot be made (the
// folder's "QuendaPSTVoVevuTmpv17", or the private folder itself), made as it
// goes; empty when the work folder can be had there.
std::u16string WorkFolderRefusal(const std::u16string& tempPath);
// The combo index that shows an encryption setting (index 2, "No Encryption",
// for a value the combo does not hold).
int EncryptionIndexOf(int value);

// What one detection did. failed is the dialog's "detection failed" flag;
// message is the box to show (empty when none); an index of -1 leaves that
// combo as it is.
struct DetectionOutcome {
    int failed = 0;
    std::u16string message;
    int layoutIndex = -1;
    int encryptionIndex = -1;
};

// Opens the file with a throw-away reader and reads layout and encoding from
// its header; writes m_nPstFileType and m_nEncryptionType of app as it goes.
DetectionOutcome DetectFileSettings(const std::u16string& path, CQuillmendAppCore& app);

// The dialog's controls as OK reads them.
struct FileSettingsChoice {
    std::u16string pstPath;
    std::u16string tempPath;
    int modeIndex = 0;
    int layoutIndex = 0;
    int encryptionIndex = 0;
    bool handleAlignment = false;
    bool autoDetect = true;
    bool supportNonEnglish = true;
};

// What OK did: the boxes in the order shown, and whether the dialog ends.
struct OkOutcome {
    std::vector<std::u16string> messages;
    bool accepted = false;
};

// The checks of OK in order, storing into app what each passed step stores
// (also when a later step keeps the dialog open).
OkOutcome ApplyFileSettings(const FileSettingsChoice& choice, CQuillmendAppCore& app);

}  // namespace qt

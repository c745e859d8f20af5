#include "app/core/file_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/text.h"
#include "platform/workfolder.h"
#include "storage/pst_class.h"

namespace qt {
namespace {

template <class Array>
auto ValueAt(const Array& values, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= values.size()) index = 0;
    return values[static_cast<std::size_t>(index)];
}

bool StatPath(const std::u16string& path, struct stat& st) {
    if (path.empty()) return false;
    return ::stat(Utf16ToPath(path).c_str(), &st) == 0;
}

// The message for a PST file that the reader could not open, by the cause.
const char16_t* OpenFailureText(const PlatformFile& file) {
    if (file.InUse()) return kMsgFileInUse;
    switch (file.OpenError()) {
        case EACCES:
        case EPERM: return kMsgNoReadPermission;
        case ENOENT: return kMsgInvalidPstPath;  // removed since it was checked
        default: return kMsgCannotOpenFile;
    }
}

// The check of OK's first step: the message for a path that names no PST file
// the user can read, else nullptr.
const char16_t* PstPathRefusal(const std::u16string& path) {
    if (FolderExists(path)) return kMsgPstIsFolder;
    if (!ContainsPstNoCase(path) || !PstFileExists(path)) return kMsgInvalidPstPath;
    const int fd = OpenRegularFileReadOnly(Utf16ToPath(path));
    if (fd >= 0) ::close(fd);
    return fd < 0 && (errno == EACCES || errno == EPERM) ? kMsgNoReadPermission : nullptr;
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// True when the path names the user's private folder (SystemTempPath, or its
// fixed name when another folder stands in for it), with or without a
// trailing separator.
bool IsPrivateTempPath(const std::u16string& path) { return !path.empty() && IsPrivateBase(Utf16ToUtf8(path)); }

}  // namespace

bool ContainsPstNoCase(const std::u16string& path) {
    static constexpr char16_t kNeedle[] = u".PST";
    if (path.size() < 4) return false;
    for (std::size_t i = 0; i + 4 <= path.size(); ++i) {
        std::size_t k = 0;
        for (; k < 4; ++k) {
            char16_t c = path[i + k];
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
            if (c != kNeedle[k]) break;
        }
        if (k == 4) return true;
    }
    return false;
}

bool PstFileExists(const std::u16string& path) {
    struct stat st {};
    return StatPath(path, st) && S_ISREG(st.st_mode);
}

bool PathExists(const std::u16string& path) {
    if (path.empty()) return false;
    return ::access(Utf16ToPath(path).c_str(), F_OK) == 0;
}

bool FolderExists(const std::u16string& path) {
    struct stat st {};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

std::u16string SystemTempPath() {
    std::string path = PrivateBaseFolder();
    if (path.empty()) path = PrivateBasePath();
    return Utf8ToUtf16(path + "/");
}

std::u16string WorkFolderOfOtherUserText(const std::u16string& folder) {
    return u"Work folder \"" + folder + u"\" belongs to another user, please select another temporary folder path.";
}

std::u16string WorkFolderNotMadeText(const std::u16string& folder) {
    return u"Unable to create work folder \"" + folder + u"\", please select another temporary folder path.";
}

std::u16string TempFolderOpenToOthersText(const std::u16string& folder) {
    return u"Temporary folder \"" + folder +
           u"\" can be written by other users and has no sticky bit, please select another temporary folder path.";
}

std::u16string TempFolderOfOtherUserText(const std::u16string& folder) {
    return u"Temporary folder \"" + folder +
           u"\" belongs to another user who can rename what is in it, please select another temporary folder path.";
}

std::u16string TempFolderLinkOfOtherUserText(const std::u16string& folder) {
    return u"Temporary folder \"" + folder +
           u"\" is a link that belongs to another user, please select another temporary folder path.";
}

std::u16string WorkFolderRefusal(const std::u16string& tempPath) {
    const TempFolderFault fault = CheckTempFolder(WithoutTrailingSlash(Utf16ToUtf8(tempPath)));
    const std::u16string folder = Utf8ToUtf16(fault.folder);
    switch (fault.kind) {
        case TempFolderFault::Kind::kNone: return {};
        case TempFolderFault::Kind::kOpenToOthers: return TempFolderOpenToOthersText(folder);
        case TempFolderFault::Kind::kOtherOwner: return TempFolderOfOtherUserText(folder);
        case TempFolderFault::Kind::kLinkOfOtherUser: return TempFolderLinkOfOtherUserText(folder);
        case TempFolderFault::Kind::kWorkFolderNotOurs: return WorkFolderOfOtherUserText(folder);
        case TempFolderFault::Kind::kCannotMake: return WorkFolderNotMadeText(folder);
    }
    return WorkFolderNotMadeText(folder);
}

int EncryptionIndexOf(int value) {
    for (std::size_t i = 0; i < kEncryptionValues.size(); ++i)
        if (kEncryptionValues[i] == value) return static_cast<int>(i);
    return 2;
}

DetectionOutcome DetectFileSettings(const std::u16string& path, CQuillmendAppCore& app) {
    DetectionOutcome out;
    auto fail = [&out](const char16_t* message) {
        out.failed = 1;
        out.message = message;
        return out;
    };
    if (FolderExists(path)) return fail(kMsgPstIsFolder);
    if (!ContainsPstNoCase(path) || !PstFileExists(path)) return fail(kMsgInvalidPstPath);

    PstClass reader;  // the file is closed when the reader goes
    if (reader.OpenPstFile(Utf16ToPath(path)) != 1) return fail(OpenFailureText(reader.m_pstFile));
    // A file whose device went (or had gone before) says so, not that its
    // header or layout could not be told.
    auto failOrGone = [&](const char16_t* message) {
        const std::u16string why = Utf8ToUtf16(reader.m_pstFile.GoneText());
        fail(message);
        if (!why.empty()) out.message = why;
        return out;
    };
    if (reader.CheckHeader() != 1) return failOrGone(kMsgNoFileInformation);

    int layout = reader.DetectFileType();
    if (layout == 1) {
        app.m_nPstFileType = 2;
        out.layoutIndex = 1;
    } else if (layout == 0) {
        app.m_nPstFileType = 1;
        out.layoutIndex = 0;
    } else {
        out.layoutIndex = 0;
        return failOrGone(kMsgNoFileVersion);
    }

    int crypt = reader.DetectCryptMethod(layout);
    if (crypt < 0 || crypt > 3) {
        out.encryptionIndex = 2;
        return failOrGone(kMsgNoEncryption);
    }
    reader.CloseFile();
    app.m_nEncryptionType = crypt;
    out.encryptionIndex = EncryptionIndexOf(crypt);
    return out;
}

OkOutcome ApplyFileSettings(const FileSettingsChoice& choice, CQuillmendAppCore& app) {
    OkOutcome out;
    if (const char16_t* refusal = PstPathRefusal(choice.pstPath)) {
        out.messages.push_back(refusal);
        return out;
    }
    app.m_strPstFilePath = choice.pstPath;

    // The private folder the dialog starts with may be missing because it
    // cannot be made; the refusal below names it.
    if (!IsPrivateTempPath(choice.tempPath) && !PathExists(choice.tempPath)) {
        out.messages.push_back(kMsgInvalidTempPath);
        return out;
    }
    // The scan's work folder goes inside the chosen folder: one that other
    // users may change, or whose work folder belongs to someone else or
    // cannot be made, is refused here, before a scan would start only to
    // stop.
    if (std::u16string refusal = WorkFolderRefusal(choice.tempPath); !refusal.empty()) {
        out.messages.push_back(std::move(refusal));
        return out;
    }
    app.m_strTempFolderPath = choice.tempPath;
    app.m_nRecoveryMode = ValueAt(kRecoveryModeValues, choice.modeIndex);
    app.m_bHandleAlignmentErrors = choice.handleAlignment ? 1 : 0;

    if (!choice.autoDetect) out.messages.push_back(kMsgCheckFileDetails);

    app.m_nPstFileType = ValueAt(kPstFileTypeValues, choice.layoutIndex);
    app.m_nEncryptionType = ValueAt(kEncryptionValues, choice.encryptionIndex);

    if (choice.encryptionIndex == 1 && choice.modeIndex == 2) {
        out.messages.push_back(kMsgDeepHighEncryption);
        return out;
    }
    app.m_bSupportNonEnglish = choice.supportNonEnglish ? 1 : 0;
    out.accepted = true;
    return out;
}

}  // namespace qt

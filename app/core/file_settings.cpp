#include "app/core/file_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/text.h"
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
    std::string p = Utf16ToUtf8(path);
    return ::stat(p.c_str(), &st) == 0;
}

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
    return ::access(Utf16ToUtf8(path).c_str(), F_OK) == 0;
}

bool FolderExists(const std::u16string& path) {
    struct stat st {};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

std::u16string SystemTempPath() {
    std::error_code ec;
    std::string path = std::filesystem::temp_directory_path(ec).string();
    if (ec || path.empty()) path = "/tmp";
    if (path.back() != '/') path += '/';
    return Utf8ToUtf16(path);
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
    if (!ContainsPstNoCase(path) || !PstFileExists(path)) return fail(kMsgInvalidPstPath);

    PstClass reader;  // the file is closed when the reader goes
    if (reader.OpenPstFile(Utf16ToUtf8(path)) != 1) return fail(kMsgFileInUse);
    if (reader.CheckHeader() != 1) return fail(kMsgNoFileInformation);

    int layout = reader.DetectFileType();
    if (layout == 1) {
        app.m_nPstFileType = 2;
        out.layoutIndex = 1;
    } else if (layout == 0) {
        app.m_nPstFileType = 1;
        out.layoutIndex = 0;
    } else {
        out.layoutIndex = 0;
        reader.CloseFile();
        return fail(kMsgNoFileVersion);
    }

    int crypt = reader.DetectCryptMethod(layout);
    reader.CloseFile();
    if (crypt < 0 || crypt > 3) {
        out.encryptionIndex = 2;
        return fail(kMsgNoEncryption);
    }
    app.m_nEncryptionType = crypt;
    out.encryptionIndex = EncryptionIndexOf(crypt);
    return out;
}

OkOutcome ApplyFileSettings(const FileSettingsChoice& choice, CQuillmendAppCore& app) {
    OkOutcome out;
    if (!ContainsPstNoCase(choice.pstPath) || !PstFileExists(choice.pstPath)) {
        out.messages.push_back(kMsgInvalidPstPath);
        return out;
    }
    app.m_strPstFilePath = choice.pstPath;

    if (!PathExists(choice.tempPath)) {
        out.messages.push_back(kMsgInvalidTempPath);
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

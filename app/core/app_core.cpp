#include "app/core/app_core.h"

#include "platform/services.h"
#include "platform/text.h"
#include "platform/workfolder.h"

namespace qt {
namespace {
CQuillmendAppCore* g_app = nullptr;
}

CQuillmendAppCore::CQuillmendAppCore() { g_app = this; }
CQuillmendAppCore::~CQuillmendAppCore() {
    if (g_app == this) g_app = nullptr;
}

CQuillmendAppCore& AppCore() {
    static CQuillmendAppCore fallback;  // command-line tools and core tests
    return g_app ? *g_app : fallback;
}

unsigned DefaultCodePageSetting(long stored) {
    if (stored > 0 && stored <= 0xFFFF && IsEightBitCodePage(static_cast<unsigned>(stored)))
        return static_cast<unsigned>(stored);
    return static_cast<unsigned>(kDefaultCodePage);
}

int CQuillmendAppCore::IsBusy() const { return qt::IsBusy(); }
void CQuillmendAppCore::SetBusy(int value) { BusyFlag().store(value != 0); }

// This process's work folder: <chosen folder or private base>/
// QuendaPSTVoVevuTmpv17/run-<pid>/ (platform/workfolder.h), created private and
// locked on the way, so another running instance never removes it.
std::string CQuillmendAppCore::GetTempFolder() {
    return GetWorkFolder(Utf16ToUtf8(m_strTempFolderPath));
}

void CQuillmendAppCore::DeleteFolderContents(const std::string& path) { EmptyWorkFolder(path); }

// Removes the folders that ended instances left behind, then this process's
// own work folder (the next GetTempFolder makes it again).
void CQuillmendAppCore::CleanTempFolder() {
    std::string base = Utf16ToUtf8(m_strTempFolderPath);
    CleanStaleWorkFolders(base);
    ReleaseWorkFolder(base);
}

void CQuillmendAppCore::ReleaseTempFolders() { ReleaseAllWorkFolders(); }

std::u16string CQuillmendAppCore::MakeSafeFileName(const std::u16string& name) {
    std::u16string out = name;
    for (char16_t& c : out) {
        switch (c) {
            case u'\n': case u'\r': case u'/': case u':': case u'*': case u'?':
            case u'<': case u'>': case u'|': case u'"': case u'\\': case u'\t':
                c = u' ';
                break;
            default:
                break;
        }
    }
    return out;
}

}  // namespace qt

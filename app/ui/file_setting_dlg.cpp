#include "app/ui/file_setting_dlg.h"

#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

#include "app/core/app_core.h"
#include "app/core/file_settings.h"
#include "app/core/prompt.h"
#include "app/ui/search_pst_file_dlg.h"
#include "app/ui/text_convert.h"
#include "app/ui/work_area_fit.h"
#include "platform/text.h"

namespace qt {
namespace {


template <std::size_t N>
void Fill(wxChoice* combo, const std::array<const char16_t*, N>& texts) {
    combo->Clear();
    for (const char16_t* text : texts) combo->Append(ToWx(text));
    combo->SetSelection(0);
}

// Tooltips of the info buttons: as the dialog opens, and after a click.
constexpr const char* kTipMode =
    "Standard Recovery Mode:(Fastest mode), Advanced Mode:(Handle moderate corruption.),Deep "
    "Mode:(Handle severely corrupt PST files)";
constexpr const char* kTipModeClicked =
    "Standard Recovery Mode(Fastest mode), Advanced Mode(Handle moderate corruption), Deep "
    "Mode(Handle severely corrupt PST files)";
constexpr const char* kTipAlignment =
    "Helps in recovering data from PST files which are recovered after media corruption.";
constexpr const char* kTipFileType = "Select PST file as ANSI or UNICODE.";
constexpr const char* kTipEncryption = "Select PST file encryption.";
constexpr const char* kTipAutoDetect =
    "Select this option if you do not know the file format of selected PST file. Software will "
    "detect it automatically.";
constexpr const char* kTipNonEnglish =
    "Support Non-English characters while recovering corrupt PST file.";

}  // namespace

CKorvidFileSettingDlg::CKorvidFileSettingDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Select Corrupted PST file", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
    SetClientSize(ConvertDialogToPixels(wxSize(387, 205)));
    auto at = [this](int x, int y, int w, int h) { return DialogUnitsToPixels(this, x, y, w, h); };
    auto box = [&](const char* text, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        new wxStaticBox(this, wxID_ANY, text, r.GetPosition(), r.GetSize());
    };
    auto label = [&](const char* text, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        new wxStaticText(this, wxID_ANY, text, r.GetPosition(), r.GetSize());
    };
    auto edit = [&](int id, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        return new wxTextCtrl(this, id, wxEmptyString, r.GetPosition(), r.GetSize(), wxTE_READONLY);
    };
    auto button = [&](int id, const char* text, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        return new wxButton(this, id, text, r.GetPosition(), r.GetSize(), wxBU_EXACTFIT);
    };
    auto image = [&](int id, const wxBitmap& bitmap, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        return new wxBitmapButton(this, id, bitmap, r.GetPosition(), r.GetSize());
    };
    auto check = [&](int id, const char* text, int x, int y, int w, int h) {
        wxRect r = at(x, y, w, h);
        return new wxCheckBox(this, id, text, r.GetPosition(), r.GetSize());
    };
    // A drop-down list keeps its natural height; the template's height is
    // that of the open list.
    auto combo = [&](int id, int x, int y, int w) {
        wxRect r = at(x, y, w, 12);
        return new wxChoice(this, id, r.GetPosition(), wxSize(r.width, -1));
    };
    const wxBitmap info = InfoButtonBitmap();

    box("Select required files:", 5, 6, 377, 54);
    box("Recovery Settings:", 5, 65, 377, 52);
    box("PST file Details:", 5, 122, 376, 58);

    label("Select PST file:", 10, 21, 50, 8);
    m_editPstPath = edit(IDC_EDIT_PST_PATH, 75, 18, 242, 15);
    button(IDC_BTN_BROWSE_PST, "...", 321, 17, 25, 16);
    m_btnSearchPst = image(IDC_BTN_SEARCH_PST, SearchButtonBitmap(), 351, 16, 25, 21);
    label("Select temp path:", 10, 40, 58, 8);
    m_editTempPath = edit(IDC_EDIT_TEMP_PATH, 75, 38, 242, 14);
    button(IDC_BTN_BROWSE_TEMP, "...", 321, 38, 25, 16);

    label("Select Recovery Mode:", 11, 79, 75, 8);
    m_cmbRecoveryMode = combo(IDC_CMB_RECOVERY_MODE, 106, 78, 105);
    m_btnInfoMode = image(IDC_BTN_INFO_MODE, info, 239, 76, 16, 16);
    m_chkHandleAlignment = check(IDC_CHK_HANDLE_ALIGNMENT, "Handle Alignment errors in PST files",
                                 106, 99, 124, 10);
    m_btnInfoAlignment = image(IDC_BTN_INFO_ALIGNMENT, info, 239, 97, 16, 16);

    label("Select PST file Type:", 10, 136, 68, 8);
    m_cmbPstFileType = combo(IDC_CMB_PST_FILE_TYPE, 105, 136, 105);
    m_btnInfoFileType = image(IDC_BTN_INFO_FILE_TYPE, info, 215, 135, 16, 16);
    m_chkAutoDetect = check(IDC_CHK_AUTO_DETECT, "Auto Detect", 241, 138, 55, 10);
    m_btnInfoAutoDetect = image(IDC_BTN_INFO_AUTO_DETECT, info, 302, 135, 16, 16);
    label("Select PST file Encryption:", 10, 158, 86, 8);
    m_cmbEncryption = combo(IDC_CMB_ENCRYPTION, 105, 155, 105);
    m_btnInfoEncryption = image(IDC_BTN_INFO_ENCRYPTION, info, 215, 154, 16, 16);
    m_chkSupportNonEnglish = check(IDC_CHK_NON_ENGLISH, "Support Non-english characters", 240,
                                   159, 112, 10);
    m_btnInfoNonEnglish = image(IDC_BTN_INFO_NON_ENGLISH, info, 360, 155, 16, 16);

    wxButton* ok = button(IDC_OK, "OK", 133, 186, 55, 16);
    wxButton* cancel = button(IDC_CANCEL, "Cancel", 191, 186, 55, 16);

    // The toolkit's font can be wider than the template's: a check box grows
    // to show its whole text and the info buttons of its group move right
    // with it, together; the dialog widens when they pass its edge.
    const int gap = ConvertDialogToPixels(wxSize(6, 0)).x;
    auto fit = [&](wxCheckBox* check, std::initializer_list<wxWindow*> infos) {
        wxRect r = check->GetRect();
        const wxSize best = check->GetBestSize();
        r.width = std::max(r.width, best.x);
        if (best.y > r.height) {
            r.y -= (best.y - r.height) / 2;
            r.height = best.y;
        }
        check->SetSize(r);
        for (wxWindow* info : infos) {
            const wxPoint at = info->GetPosition();
            if (at.x < r.GetRight() + gap) info->Move(r.GetRight() + gap, at.y);
        }
    };
    fit(m_chkHandleAlignment, {m_btnInfoAlignment, m_btnInfoMode});
    fit(m_chkAutoDetect, {m_btnInfoAutoDetect});
    fit(m_chkSupportNonEnglish, {m_btnInfoNonEnglish});
    int right = 0;
    for (wxWindow* child : GetChildren())
        if (!dynamic_cast<wxStaticBox*>(child)) right = std::max(right, child->GetRect().GetRight());
    const int width = GetClientSize().x;
    const int margin = ConvertDialogToPixels(wxSize(11, 0)).x;
    if (right + margin > width) {
        const int grow = right + margin - width;
        SetClientSize(width + grow, GetClientSize().y);
        for (wxWindow* child : GetChildren())
            if (dynamic_cast<wxStaticBox*>(child)) child->SetSize(child->GetSize().x + grow, -1);
        for (wxWindow* w : {static_cast<wxWindow*>(ok), static_cast<wxWindow*>(cancel)})
            w->Move(w->GetPosition().x + grow / 2, w->GetPosition().y);
    }

    auto on = [this](int id, void (CKorvidFileSettingDlg::*handler)()) {
        Bind(wxEVT_BUTTON, [this, handler](wxCommandEvent&) { (this->*handler)(); }, id);
    };
    on(IDC_BTN_BROWSE_PST, &CKorvidFileSettingDlg::OnBnClickedBrowsePst);
    on(IDC_BTN_SEARCH_PST, &CKorvidFileSettingDlg::OnBnClickedSearchPst);
    on(IDC_BTN_BROWSE_TEMP, &CKorvidFileSettingDlg::OnBnClickedBrowseTemp);
    on(IDC_BTN_INFO_MODE, &CKorvidFileSettingDlg::OnBnClickedInfoMode);
    on(IDC_BTN_INFO_ALIGNMENT, &CKorvidFileSettingDlg::OnBnClickedInfoAlignment);
    on(IDC_BTN_INFO_FILE_TYPE, &CKorvidFileSettingDlg::OnBnClickedInfoFileType);
    on(IDC_BTN_INFO_ENCRYPTION, &CKorvidFileSettingDlg::OnBnClickedInfoEncryption);
    on(IDC_BTN_INFO_AUTO_DETECT, &CKorvidFileSettingDlg::OnBnClickedInfoAutoDetect);
    on(IDC_BTN_INFO_NON_ENGLISH, &CKorvidFileSettingDlg::OnBnClickedInfoNonEnglish);
    on(IDC_OK, &CKorvidFileSettingDlg::OnBnClickedOk);
    on(IDC_CANCEL, &CKorvidFileSettingDlg::OnBnClickedCancel);
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnBnClickedAutoDetect(); }, IDC_CHK_AUTO_DETECT);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnBnClickedCancel(); });
    BlockEnterAndEscape(this);

    OnInitDialog();
    FitToWorkArea(this);
}

void CKorvidFileSettingDlg::OnInitDialog() {
    m_editTempPath->SetValue(ToWx(SystemTempPath()));

    m_btnSearchPst->SetToolTip("Search file(s)...");
    m_btnInfoMode->SetToolTip(kTipMode);
    m_btnInfoAlignment->SetToolTip(kTipAlignment);
    m_btnInfoFileType->SetToolTip(kTipFileType);
    m_btnInfoEncryption->SetToolTip(kTipEncryption);
    m_btnInfoAutoDetect->SetToolTip(kTipAutoDetect);
    m_btnInfoNonEnglish->SetToolTip(kTipNonEnglish);

    Fill(m_cmbRecoveryMode, kRecoveryModeTexts);
    Fill(m_cmbPstFileType, kPstFileTypeTexts);
    Fill(m_cmbEncryption, kEncryptionTexts);
    m_chkSupportNonEnglish->SetValue(true);
    m_chkAutoDetect->SetValue(true);
    m_chkHandleAlignment->SetValue(false);
    m_editPstPath->SetValue(wxEmptyString);
}

void CKorvidFileSettingDlg::DetectSettings() {
    DetectionOutcome out;
    {
        wxBusyCursor wait;
        out = DetectFileSettings(PstPath(), AppCore());
    }
    if (out.layoutIndex >= 0) m_cmbPstFileType->SetSelection(out.layoutIndex);
    if (out.encryptionIndex >= 0) m_cmbEncryption->SetSelection(out.encryptionIndex);
    if (out.failed) m_bDetectFailed = 1;
    if (!out.message.empty()) Notify(out.message);
}

void CKorvidFileSettingDlg::DetectAfterPick() {
    m_bDetectFailed = 0;
    DetectSettings();
    if (m_bDetectFailed == 1) m_chkAutoDetect->SetValue(false);
}

void CKorvidFileSettingDlg::OnBnClickedBrowsePst() {
    std::optional<std::string> chosen = Prompts().ChooseOpenFile(u"Open", u".pst Files (*.pst)|*pst");
    if (chosen) ChoosePstFile(*chosen);
}

void CKorvidFileSettingDlg::ChoosePstFile(const std::string& path) {
    m_chkAutoDetect->SetValue(true);
    m_pstPath = ShownPath::Of(path);
    m_editPstPath->SetValue(m_pstPath.text);
    DetectAfterPick();
}

void CKorvidFileSettingDlg::OnBnClickedSearchPst() {
    CKorvidSearchPSTFileDlg search(this);
    if (search.ShowModal() != wxID_OK) return;
    const std::u16string path = AppCore().m_strPstFilePath;
    m_pstPath = ShownPath::Of(Utf16ToPath(path));
    m_editPstPath->SetValue(m_pstPath.text);
    if (!PathExists(path)) {
        Notify(kMsgInvalidFilePath);
        return;
    }
    DetectAfterPick();
}

void CKorvidFileSettingDlg::OnBnClickedAutoDetect() { DetectSettings(); }

void CKorvidFileSettingDlg::OnBnClickedBrowseTemp() {
    std::optional<std::string> chosen = Prompts().ChooseFolder(
        u"Select location to select PST file(s).", m_editTempPath->GetValue().utf8_string());
    std::u16string path;
    if (chosen) {
        wxString text = wxString::FromUTF8(*chosen);
        text.Trim(true).Trim(false);
        path = FromWx(text);
        if (FolderExists(path)) m_editTempPath->SetValue(text);
    }
    if (!PathExists(path)) Notify(kMsgInvalidFolderPath);
}

void CKorvidFileSettingDlg::OnBnClickedInfoMode() { m_btnInfoMode->SetToolTip(kTipModeClicked); }
void CKorvidFileSettingDlg::OnBnClickedInfoAlignment() { m_btnInfoAlignment->SetToolTip(kTipAlignment); }
void CKorvidFileSettingDlg::OnBnClickedInfoFileType() { m_btnInfoFileType->SetToolTip(kTipFileType); }
void CKorvidFileSettingDlg::OnBnClickedInfoEncryption() {
    m_btnInfoEncryption->SetToolTip(kTipEncryption);
}
void CKorvidFileSettingDlg::OnBnClickedInfoAutoDetect() {
    m_btnInfoAutoDetect->SetToolTip(kTipAutoDetect);
}
void CKorvidFileSettingDlg::OnBnClickedInfoNonEnglish() {
    m_btnInfoNonEnglish->SetToolTip(kTipNonEnglish);
}

void CKorvidFileSettingDlg::OnBnClickedOk() {
    FileSettingsChoice choice;
    choice.pstPath = PstPath();
    choice.tempPath = FromWx(m_editTempPath->GetValue());
    choice.modeIndex = m_cmbRecoveryMode->GetSelection();
    choice.layoutIndex = m_cmbPstFileType->GetSelection();
    choice.encryptionIndex = m_cmbEncryption->GetSelection();
    choice.handleAlignment = m_chkHandleAlignment->GetValue();
    choice.autoDetect = m_chkAutoDetect->GetValue();
    choice.supportNonEnglish = m_chkSupportNonEnglish->GetValue();
    OkOutcome out = ApplyFileSettings(choice, AppCore());
    for (const std::u16string& message : out.messages) Notify(message);
    if (out.accepted) EndDialogWith(this, wxID_OK);
}

void CKorvidFileSettingDlg::OnBnClickedCancel() { EndDialogWith(this, wxID_CANCEL); }

}  // namespace qt

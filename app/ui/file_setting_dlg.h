// "Select Corrupted PST file": the settings of one recovery. The user names
// the PST file (browsed, or found with the PST file search dialog), a folder
// for temporary files, the mode, layout, encryption and two options; the
// detection reads layout and encryption from the file's header. OK checks the
// paths and stores everything in the application's recovery settings.
//
//   CKorvidFileSettingDlg dlg(frame);
//   if (dlg.ShowModal() == wxID_OK) {
//       // AppCore().m_strPstFilePath, m_strTempFolderPath, m_nRecoveryMode,
//       // m_bHandleAlignmentErrors, m_nPstFileType, m_nEncryptionType and
//       // m_bSupportNonEnglish hold the user's choices.
//   }
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <string>

#include "app/ui/text_convert.h"

namespace qt {

class CKorvidFileSettingDlg : public wxDialog {
public:
    enum : int {
        IDC_OK = 3,
        IDC_CANCEL = 4,
        IDC_EDIT_PST_PATH = 1000,
        IDC_BTN_BROWSE_PST = 1001,
        IDC_BTN_SEARCH_PST = 1003,
        IDC_EDIT_TEMP_PATH = 1004,
        IDC_BTN_INFO_AUTO_DETECT = 1005,
        IDC_BTN_BROWSE_TEMP = 1006,
        IDC_BTN_INFO_NON_ENGLISH = 1010,
        IDC_CHK_HANDLE_ALIGNMENT = 1037,
        IDC_CHK_AUTO_DETECT = 1038,
        IDC_BTN_INFO_ALIGNMENT = 1045,
        IDC_CMB_RECOVERY_MODE = 1046,
        IDC_CMB_PST_FILE_TYPE = 1047,
        IDC_BTN_INFO_FILE_TYPE = 1048,
        IDC_BTN_INFO_ENCRYPTION = 1049,
        IDC_CMB_ENCRYPTION = 1050,
        IDC_BTN_INFO_MODE = 1052,
        IDC_CHK_NON_ENGLISH = 1054,
    };

    explicit CKorvidFileSettingDlg(wxWindow* parent = nullptr);
    CKorvidFileSettingDlg(const CKorvidFileSettingDlg&) = delete;
    CKorvidFileSettingDlg& operator=(const CKorvidFileSettingDlg&) = delete;

    int DoModal() { return ShowModal(); }

    // Takes a PST file as Browse takes the chosen one: "Auto Detect" checked,
    // the path shown, the detection run, and "Auto Detect" unchecked when it
    // failed. (The Open command passes a file named on the command line here.)
    // The path is the file's name as the system holds it, UTF-8 or not.
    void ChoosePstFile(const std::string& path);

    // Handlers (public so tests press the buttons as a click would).
    void OnBnClickedBrowsePst();
    void OnBnClickedSearchPst();
    void OnBnClickedAutoDetect();
    void OnBnClickedBrowseTemp();
    void OnBnClickedInfoMode();
    void OnBnClickedInfoAlignment();
    void OnBnClickedInfoFileType();
    void OnBnClickedInfoEncryption();
    void OnBnClickedInfoAutoDetect();
    void OnBnClickedInfoNonEnglish();
    void OnBnClickedOk();
    void OnBnClickedCancel();

    wxTextCtrl* m_editPstPath = nullptr;
    wxCheckBox* m_chkAutoDetect = nullptr;
    wxTextCtrl* m_editTempPath = nullptr;
    wxBitmapButton* m_btnInfoMode = nullptr;
    wxBitmapButton* m_btnSearchPst = nullptr;
    wxChoice* m_cmbRecoveryMode = nullptr;
    wxBitmapButton* m_btnInfoAlignment = nullptr;
    wxChoice* m_cmbPstFileType = nullptr;
    wxBitmapButton* m_btnInfoFileType = nullptr;
    wxChoice* m_cmbEncryption = nullptr;
    wxBitmapButton* m_btnInfoEncryption = nullptr;
    wxBitmapButton* m_btnInfoNonEnglish = nullptr;
    wxBitmapButton* m_btnInfoAutoDetect = nullptr;
    wxCheckBox* m_chkSupportNonEnglish = nullptr;
    // Set by every failure of the detection; read and reset by the pickers.
    int m_bDetectFailed = 0;
    wxCheckBox* m_chkHandleAlignment = nullptr;

private:
    void OnInitDialog();
    // The PST file the path field names.
    std::u16string PstPath() const { return PathToUtf16(m_pstPath.For(m_editPstPath->GetValue())); }
    // Reads layout and encryption from the named file into the combos and the
    // application's settings.
    void DetectSettings();
    // Runs the detection for a path a picker just put in, unchecking "Auto
    // Detect" when it fails.
    void DetectAfterPick();

    ShownPath m_pstPath;  // the file last picked, shown in the path field
};

}  // namespace qt

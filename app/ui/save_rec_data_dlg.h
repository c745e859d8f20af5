// "Select Output Type": the options of one Save command. The user names the
// destination folder, picks one of six output types, may filter by a list of
// date ranges and chooses how the folder hierarchy starts. OK checks the
// choices and stores them in the application's save settings.
//
//   CKorvidSaveRecDataDlg dlg(frame);
//   if (dlg.ShowModal() == wxID_OK) {
//       // AppCore().m_strSaveFolderPath, m_nSaveOutputType, m_bSaveByDateRange,
//       // m_nSaveDateFilterMode, m_bSaveWithoutTopFolder, m_bAttachPstToOutlook
//       // and m_arrDateRanges hold the user's choices (see save_command.h).
//   }
//
// Each radio button is a group of its own; the handlers keep the output
// types, and the two filter modes, exclusive. Enter and Escape do nothing.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <vector>

#include "app/core/save_options.h"
#include "app/core/save_walk.h"

namespace qt {

class CXHtmlTree;

class CKorvidSaveRecDataDlg : public wxDialog {
public:
    enum : int {
        IDC_OK = 1,
        IDC_CANCEL = 2,
        IDC_CHK_WITHOUT_TOP_FOLDER = 1000,
        IDC_CHK_ATTACH_PST = 1001,
        IDC_BTN_INFO_ATTACH_PST = 1002,
        IDC_BTN_INFO_TOP_FOLDER = 1003,
        IDC_BTN_INFO_ARCHIVE = 1010,
        IDC_BTN_BROWSE_FOLDER = 1013,
        IDC_RAD_SAVE_ARCHIVE = 1020,
        IDC_RAD_SAVE_MBOX = 1021,
        IDC_RAD_SAVE_EML = 1024,
        IDC_RAD_SAVE_MSG = 1025,
        IDC_RAD_SAVE_DBX = 1026,
        IDC_RAD_SAVE_PST = 1027,
        IDC_BTN_ADD_DATE_RANGE = 1036,
        IDC_BTN_REMOVE_DATE_RANGE = 1037,
        IDC_RAD_SAVE_BETWEEN = 1039,
        IDC_RAD_DO_NOT_SAVE_BETWEEN = 1040,
        IDC_DTP_START_DATE = 1041,
        IDC_DTP_END_DATE = 1042,
        IDC_CHK_SELECT_DATE_RANGE = 1050,
        IDC_EDIT_SAVE_FOLDER = 1051,
        IDC_LIST_DATE_RANGES = 1052,
    };

    explicit CKorvidSaveRecDataDlg(wxWindow* parent = nullptr);
    CKorvidSaveRecDataDlg(const CKorvidSaveRecDataDlg&) = delete;
    CKorvidSaveRecDataDlg& operator=(const CKorvidSaveRecDataDlg&) = delete;

    int DoModal() { return ShowModal(); }

    // Handlers (public so tests press the buttons as a click would).
    void OnBnClickedOk();
    void OnBnClickedSaveEml();
    void OnBnClickedSaveMsg();
    void OnBnClickedSaveDbx();
    void OnBnClickedSavePst();
    void OnBnClickedSaveArchive();
    void OnBnClickedSaveMbox();
    void OnBnClickedSaveBetween();
    void OnBnClickedDoNotSaveBetween();
    void OnBnClickedSelectDateRange();
    void OnBnClickedAddDateRange();
    void OnBnClickedRemoveDateRange();
    void OnBnClickedBrowseFolder();
    void OnBnClickedInfoArchive();
    void OnBnClickedInfoTopFolder();
    void OnBnClickedInfoAttachPst();

    // Whether no row of the list holds this pair of texts (ignoring case).
    bool IsDateRangeNew(const wxString& start, const wxString& end) const;
    // The output type whose button is checked.
    SaveOutputType CheckedOutputType() const;

    wxTextCtrl* m_editSaveFolder = nullptr;
    wxButton* m_btnBrowseFolder = nullptr;
    wxRadioButton* m_radSaveEml = nullptr;
    wxRadioButton* m_radSaveDbx = nullptr;
    wxRadioButton* m_radSaveMsg = nullptr;
    wxRadioButton* m_radSavePst = nullptr;
    wxRadioButton* m_radDoNotSaveBetween = nullptr;
    wxRadioButton* m_radSaveBetween = nullptr;
    wxCheckBox* m_chkSelectDateRange = nullptr;
    wxCheckBox* m_chkAttachPst = nullptr;
    wxBitmapButton* m_btnInfoAttachPst = nullptr;
    wxDatePickerCtrl* m_dtpStartDate = nullptr;
    wxDatePickerCtrl* m_dtpEndDate = nullptr;
    wxListCtrl* m_listDateRanges = nullptr;
    wxButton* m_btnAddDateRange = nullptr;
    wxButton* m_btnRemoveDateRange = nullptr;
    wxButton* m_btnOk = nullptr;
    wxButton* m_btnCancel = nullptr;
    wxCheckBox* m_chkWithoutTopFolder = nullptr;
    wxRadioButton* m_radSaveArchive = nullptr;
    wxBitmapButton* m_btnInfoArchive = nullptr;
    wxRadioButton* m_radSaveMbox = nullptr;
    wxBitmapButton* m_btnInfoTopFolder = nullptr;

private:
    void OnInitDialog();
    // Checks one output type, unchecks the others and applies the enable table.
    void SelectOutputType(SaveOutputType type);
    void UpdateDateRangeControls();

    DateRangeList m_ranges;
};

// The folders checked in the folder tree, in pre-order, each with its path
// from the tree's top item (the Save command's jobs).
std::vector<SaveFolderJob> SaveJobsFromTree(const CXHtmlTree& tree);

}  // namespace qt

// The file settings dialog through its controls: the defaults, the pickers,
// detection switching the combos, the OK checks and the settings stored, the
// search dialog run from it, the real file chooser of its Browse button, and
// the key filter.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>

#include "app/core/app_core.h"
#include "app/core/file_settings.h"
#include "app/ui/file_setting_dlg.h"
#include "app/ui/search_pst_file_dlg.h"
#include "app/ui/text_convert.h"
#include "app/ui/wx_prompter.h"
#include "fixtures/pst_builder.h"
#include "dialog_screenshot.h"
#include "gui_support.h"
#include "native_chooser.h"
#include "platform/text.h"
#include "recording_prompter.h"
#include "test_support.h"

namespace qt {
namespace {

using namespace qt::fixtures;
using Dlg = CKorvidFileSettingDlg;

void Click(wxWindow* dialog, int id) {
    wxWindow* control = dialog->FindWindow(id);
    ASSERT_NE(control, nullptr) << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    if (auto* box = dynamic_cast<wxCheckBox*>(control)) {
        box->SetValue(!box->GetValue());
        event.SetEventType(wxEVT_CHECKBOX);
        event.SetInt(box->GetValue());
    }
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
}

std::string BuildFile(const std::string& dir, Layout layout, Encoding encoding, const char* name) {
    PstBuilder b(layout, encoding);
    b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    std::string path = dir + "/" + name;
    b.BuildToFile(path);
    return path;
}

Dlg* ShowDialog() {
    auto* dlg = new Dlg(nullptr);
    dlg->Show();
    EXPECT_TRUE(gui_test::WaitUntil([&] { return dlg->IsShownOnScreen(); }));
    return dlg;
}

void ExpectDefaults(Dlg* dlg) {
    EXPECT_EQ(dlg->m_editPstPath->GetValue(), "");
    EXPECT_EQ(dlg->m_editTempPath->GetValue().utf8_string(), Utf16ToUtf8(SystemTempPath()));
    EXPECT_EQ(dlg->m_cmbRecoveryMode->GetStringSelection(), "Standard Mode");
    EXPECT_EQ(dlg->m_cmbPstFileType->GetStringSelection(), "32-bit-version[ANSI]");
    EXPECT_EQ(dlg->m_cmbEncryption->GetStringSelection(), "Compressible Encryption");
    EXPECT_TRUE(dlg->m_chkSupportNonEnglish->GetValue());
    EXPECT_TRUE(dlg->m_chkAutoDetect->GetValue());
    EXPECT_FALSE(dlg->m_chkHandleAlignment->GetValue());
}

TEST(FileSettingDlg, FilledThroughItsControlsStoresTheSettingsOnOk) {
    test::RecordingPrompter prompter;
    const std::string dir = test::TempDir();
    const std::string wide = BuildFile(dir, Layout::Unicode4k, Encoding::None, "wide4k.pst");
    const std::string ansi = BuildFile(dir, Layout::Ansi, Encoding::Cyclic, "narrow.pst");
    Dlg* dlg = ShowDialog();
    ExpectDefaults(dlg);
    ASSERT_EQ(dlg->m_cmbRecoveryMode->GetCount(), 3u);
    ASSERT_EQ(dlg->m_cmbEncryption->GetCount(), 4u);
    EXPECT_EQ(dlg->m_cmbEncryption->GetString(3), "Deflect Encryption");
    EXPECT_EQ(dlg->m_btnInfoAutoDetect->GetToolTipText(),
              "Select this option if you do not know the file format of selected PST file. "
              "Software will detect it automatically.");

    // Browsing detects the layout and the encryption and switches the combos.
    prompter.choices.push_back(wide);
    Click(dlg, Dlg::IDC_BTN_BROWSE_PST);
    EXPECT_EQ(dlg->m_editPstPath->GetValue().utf8_string(), wide);
    EXPECT_EQ(dlg->m_cmbPstFileType->GetStringSelection(), "64-bit-version[UNICODE]");
    EXPECT_EQ(dlg->m_cmbEncryption->GetStringSelection(), "Deflect Encryption");
    EXPECT_EQ(AppCore().m_nPstFileType, 2);
    EXPECT_EQ(AppCore().m_nEncryptionType, 3);
    prompter.choices.push_back(ansi);
    Click(dlg, Dlg::IDC_BTN_BROWSE_PST);
    EXPECT_EQ(dlg->m_cmbPstFileType->GetStringSelection(), "32-bit-version[ANSI]");
    EXPECT_EQ(dlg->m_cmbEncryption->GetStringSelection(), "High Encryption");
    EXPECT_TRUE(dlg->m_chkAutoDetect->GetValue());
    EXPECT_TRUE(prompter.messages.empty());

    prompter.choices.push_back("  " + dir + " ");
    Click(dlg, Dlg::IDC_BTN_BROWSE_TEMP);
    EXPECT_EQ(prompter.chooserTitles.back(), u"Select location to select PST file(s).");
    EXPECT_EQ(dlg->m_editTempPath->GetValue().utf8_string(), dir);  // trimmed
    dlg->m_cmbRecoveryMode->SetSelection(2);
    dlg->m_chkHandleAlignment->SetValue(true);
    dlg->m_chkSupportNonEnglish->SetValue(false);
    gui_test::DialogScreenshot(dlg, "file_setting_dlg");

    // Deep mode cannot read high encryption: the dialog stays, with the
    // settings of the steps before already stored.
    Click(dlg, Dlg::IDC_OK);
    EXPECT_EQ(prompter.Texts(), std::vector<std::u16string>{kMsgDeepHighEncryption});
    EXPECT_TRUE(dlg->IsShown());
    EXPECT_EQ(AppCore().m_nRecoveryMode, 3);
    EXPECT_EQ(AppCore().m_nEncryptionType, 2);

    dlg->m_cmbRecoveryMode->SetSelection(1);
    Click(dlg, Dlg::IDC_OK);
    EXPECT_EQ(prompter.messages.size(), 1u);
    EXPECT_FALSE(dlg->IsShown());
    EXPECT_EQ(dlg->GetReturnCode(), wxID_OK);
    CQuillmendAppCore& app = AppCore();
    EXPECT_EQ(app.m_strPstFilePath, Utf8ToUtf16(ansi));
    EXPECT_EQ(Utf16ToUtf8(app.m_strTempFolderPath), dir);
    EXPECT_EQ(app.m_nRecoveryMode, 2);
    EXPECT_EQ(app.m_bHandleAlignmentErrors, 1);
    EXPECT_EQ(app.m_nPstFileType, 1);
    EXPECT_EQ(app.m_nEncryptionType, 2);
    EXPECT_EQ(app.m_bSupportNonEnglish, 0);
    dlg->Destroy();
    gui_test::Pump();

    // A new opening shows the defaults, not the last choices.
    dlg = ShowDialog();
    ExpectDefaults(dlg);
    dlg->Destroy();
    gui_test::Pump();
}

TEST(FileSettingDlg, FailedDetectionUnchecksAutoDetectAfterAPickOnly) {
    test::RecordingPrompter prompter;
    const std::string dir = test::TempDir();
    {
        std::ofstream zeros(dir + "/zeros.pst", std::ios::binary);
        zeros << std::string(0x5000, '\0');
    }
    Dlg* dlg = ShowDialog();

    prompter.choices.push_back(dir + "/zeros.pst");
    Click(dlg, Dlg::IDC_BTN_BROWSE_PST);
    EXPECT_FALSE(dlg->m_chkAutoDetect->GetValue());
    EXPECT_EQ(dlg->m_bDetectFailed, 1);
    EXPECT_EQ(dlg->m_cmbPstFileType->GetSelection(), 0);

    // A click on "Auto Detect" runs the detection whatever the new state, and
    // the failure leaves the box as the user set it.
    Click(dlg, Dlg::IDC_CHK_AUTO_DETECT);
    EXPECT_TRUE(dlg->m_chkAutoDetect->GetValue());
    Click(dlg, Dlg::IDC_CHK_AUTO_DETECT);
    EXPECT_FALSE(dlg->m_chkAutoDetect->GetValue());

    // A cancelled folder picker leaves the temporary path as it was.
    const wxString temp = dlg->m_editTempPath->GetValue();
    Click(dlg, Dlg::IDC_BTN_BROWSE_TEMP);
    EXPECT_EQ(dlg->m_editTempPath->GetValue(), temp);

    // Without "Auto Detect" OK reminds the user to check the details first.
    dlg->m_cmbEncryption->SetSelection(2);
    Click(dlg, Dlg::IDC_OK);
    EXPECT_EQ(prompter.Texts(), (std::vector<std::u16string>{
                                    kMsgNoFileInformation, kMsgNoFileInformation,
                                    kMsgNoFileInformation, kMsgInvalidFolderPath,
                                    kMsgCheckFileDetails}));
    EXPECT_EQ(dlg->GetReturnCode(), wxID_OK);
    EXPECT_EQ(AppCore().m_nEncryptionType, 0);

    Click(dlg, Dlg::IDC_BTN_INFO_MODE);
    EXPECT_EQ(dlg->m_btnInfoMode->GetToolTipText(),
              "Standard Recovery Mode(Fastest mode), Advanced Mode(Handle moderate corruption), "
              "Deep Mode(Handle severely corrupt PST files)");
    dlg->Destroy();
    gui_test::Pump();
}

TEST(FileSettingDlg, SearchButtonRunsTheSearchDialogAndDetectsTheFileItFinds) {
    test::RecordingPrompter prompter;
    const std::string dir = test::TempDir();
    std::filesystem::create_directory(dir + "/deeper");
    // A name that is not UTF-8 (a Latin-1 byte): the search hands over the
    // file itself, which the detection opens.
    const std::string found = BuildFile(dir + "/deeper", Layout::Unicode, Encoding::Permute, "F\xF6und.PST");
    Dlg* dlg = ShowDialog();
    dlg->m_chkAutoDetect->SetValue(false);

    // The search dialog runs modally: drive it from inside its own loop.
    bool drove = false;
    wxTheApp->CallAfter([&] {
        CKorvidSearchPSTFileDlg* search = nullptr;
        gui_test::WaitUntil([&] {
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* s = dynamic_cast<CKorvidSearchPSTFileDlg*>(w); s && s->IsModal()) search = s;
            return search != nullptr;
        });
        if (!search) return;
        search->m_editPath->SetValue(wxString::FromUTF8(dir));
        Click(search, CKorvidSearchPSTFileDlg::IDC_BTN_SEARCH);
        gui_test::WaitUntil([&] { return !search->IsSearching(); });
        gui_test::DialogScreenshot(search, "search_pst_file_dlg_from_settings");
        search->m_listFiles->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        Click(search, CKorvidSearchPSTFileDlg::IDC_OK);
        drove = true;
    });
    Click(dlg, Dlg::IDC_BTN_SEARCH_PST);
    ASSERT_TRUE(drove);

    EXPECT_EQ(dlg->m_editPstPath->GetValue(), wxString::FromUTF8(dir + "/deeper/F\uFFFDund.PST"));
    EXPECT_EQ(dlg->m_cmbPstFileType->GetStringSelection(), "64-bit-version[UNICODE]");
    EXPECT_EQ(dlg->m_cmbEncryption->GetStringSelection(), "Compressible Encryption");
    EXPECT_FALSE(dlg->m_chkAutoDetect->GetValue());  // the search does not check it
    EXPECT_TRUE(prompter.messages.empty());
    dlg->m_chkAutoDetect->SetValue(true);
    Click(dlg, Dlg::IDC_OK);
    EXPECT_EQ(dlg->GetReturnCode(), wxID_OK);
    EXPECT_EQ(Utf16ToPath(AppCore().m_strPstFilePath), found);
    dlg->Destroy();
    gui_test::Pump();
}

// GTK's own answers about the chooser wxWidgets shows.
struct GtkFilterInfo {
    int contains;  // GTK_FILE_FILTER_DISPLAY_NAME is 1 << 2
    const char* filename;
    const char* uri;
    const char* display_name;
    const char* mime_type;
};

using gui_test::GtkCall;

void* ChooserFilter(wxFileDialog* chooser) {
    return GtkCall<void* (*)(void*)>("gtk_file_chooser_get_filter")(chooser->GetHandle());
}

// True when the filter the chooser applies lets GTK list a file of this name.
bool ChooserLists(wxFileDialog* chooser, const char* name) {
    const GtkFilterInfo info{1 << 2, nullptr, nullptr, name, nullptr};
    return GtkCall<int (*)(void*, const GtkFilterInfo*)>("gtk_file_filter_filter")(ChooserFilter(chooser), &info);
}

// The size GTK gives the chooser (wxWidgets does not follow a native
// dialog's size).
wxSize ChooserSize(wxFileDialog* chooser) {
    return {GtkCall<int (*)(void*)>("gtk_widget_get_allocated_width")(chooser->GetHandle()),
            GtkCall<int (*)(void*)>("gtk_widget_get_allocated_height")(chooser->GetHandle())};
}

// The file name GTK's chooser holds, as the system names the file.
std::string ChooserFilename(wxFileDialog* chooser) {
    char* name = GtkCall<char* (*)(void*)>("gtk_file_chooser_get_filename")(chooser->GetHandle());
    const std::string bytes = name ? name : "";
    GtkCall<void (*)(void*)>("g_free")(name);
    return bytes;
}

// The toolkit's open chooser; every other prompt is recorded.
class RealOpenChooser : public test::RecordingPrompter {
public:
    std::optional<std::string> ChooseOpenFile(const std::u16string& title, const std::u16string& wildcard) override {
        return CWxPrompter().ChooseOpenFile(title, wildcard);
    }
};

TEST(FileSettingDlg, BrowseChooserListsPstFilesInAnyCaseAndPicksAnUpperCaseOne) {
    RealOpenChooser prompter;
    const std::string dir = test::TempDir();
    const std::string upper = BuildFile(dir, Layout::Unicode, Encoding::Cyclic, "X.PST");
    for (const char* name : {"Mail.Pst", "a.pst", "note.txt"}) std::ofstream(dir + "/" + name) << "x";
    Dlg* dlg = ShowDialog();

    // The chooser runs modally: look at it and answer it from its own loop.
    std::map<std::string, bool> listed;
    std::string caption, title;
    bool picked = false;
    gui_test::ChooserCatcher<wxFileDialog> catcher;
    wxTheApp->CallAfter([&] {
        if (!gui_test::WaitUntil([&] { return catcher.shown != nullptr; })) return;
        wxFileDialog* chooser = catcher.shown;
        chooser->SetDirectory(wxString::FromUTF8(dir));
        title = gui_test::ChooserTitle(chooser);
        caption = GtkCall<const char* (*)(void*)>("gtk_file_filter_get_name")(ChooserFilter(chooser));
        for (const char* name : {"X.PST", "Mail.Pst", "a.pst", "note.txt"}) listed[name] = ChooserLists(chooser, name);
        gui_test::Pump(1000);  // the folder loads in the background
        gui_test::DialogScreenshot(chooser, "file_setting_browse_chooser", ChooserSize(chooser));
        chooser->SetPath(wxString::FromUTF8(upper));
        picked = gui_test::WaitUntil([&] { return chooser->GetPath().utf8_string() == upper; });
        // Open, or Cancel when nothing could be picked.
        gui_test::AnswerChooser(chooser, picked);
    });
    Click(dlg, Dlg::IDC_BTN_BROWSE_PST);

    EXPECT_EQ(title, "Open");
    EXPECT_EQ(caption, ".pst Files (*.pst)");
    EXPECT_EQ(listed, (std::map<std::string, bool>{
                          {"X.PST", true}, {"Mail.Pst", true}, {"a.pst", true}, {"note.txt", false}}));
    ASSERT_TRUE(picked);
    EXPECT_EQ(dlg->m_editPstPath->GetValue().utf8_string(), upper);
    EXPECT_EQ(dlg->m_cmbPstFileType->GetStringSelection(), "64-bit-version[UNICODE]");
    EXPECT_EQ(dlg->m_cmbEncryption->GetStringSelection(), "High Encryption");
    EXPECT_TRUE(prompter.messages.empty());
    dlg->Destroy();
    gui_test::Pump();
}

// A name that is not UTF-8 (a Latin-1 byte) comes from the chooser as the
// file's bytes: shown with a replacement character, detected and stored as
// that file.
TEST(FileSettingDlg, BrowseChooserPicksAFileWhoseNameIsNotUtf8) {
    RealOpenChooser prompter;
    const std::string dir = test::TempDir();
    const std::string latin1 = BuildFile(dir, Layout::Unicode4k, Encoding::None, "caf\xE9.pst");
    Dlg* dlg = ShowDialog();

    bool picked = false;
    gui_test::ChooserCatcher<wxFileDialog> catcher;
    wxTheApp->CallAfter([&] {
        if (!gui_test::WaitUntil([&] { return catcher.shown != nullptr; })) return;
        wxFileDialog* chooser = catcher.shown;
        GtkCall<int (*)(void*, const char*)>("gtk_file_chooser_set_filename")(chooser->GetHandle(), latin1.c_str());
        // The toolkit's own path is empty for such a name.
        picked = gui_test::WaitUntil([&] { return ChooserFilename(chooser) == latin1; });
        gui_test::AnswerChooser(chooser, picked);
    });
    Click(dlg, Dlg::IDC_BTN_BROWSE_PST);

    ASSERT_TRUE(picked);
    EXPECT_EQ(dlg->m_editPstPath->GetValue(), wxString::FromUTF8(dir + "/caf\xEF\xBF\xBD.pst"));
    EXPECT_EQ(dlg->m_cmbPstFileType->GetStringSelection(), "64-bit-version[UNICODE]");
    EXPECT_EQ(dlg->m_cmbEncryption->GetStringSelection(), "Deflect Encryption");
    Click(dlg, Dlg::IDC_OK);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(dlg->GetReturnCode(), wxID_OK);
    EXPECT_EQ(Utf16ToPath(AppCore().m_strPstFilePath), latin1);
    dlg->Destroy();
    gui_test::Pump();
}

TEST(FileSettingDlg, EnterAndEscapeDoNotEndIt) {
    test::RecordingPrompter prompter;
    Dlg* dlg = ShowDialog();
    dlg->Raise();
    wxWindow* ok = dlg->FindWindow(Dlg::IDC_OK);
    ok->SetFocus();
    ASSERT_TRUE(gui_test::WaitUntil([&] { return wxWindow::FindFocus() == ok; }));
    wxUIActionSimulator sim;
    for (int key : {WXK_RETURN, WXK_ESCAPE, WXK_NUMPAD_ENTER}) {
        sim.Char(key);
        gui_test::Pump(200);
        EXPECT_TRUE(dlg->IsShown()) << key;
    }
    EXPECT_TRUE(prompter.messages.empty());
    // The keys do reach the dialog: a space presses OK, which names the
    // missing PST path.
    sim.Char(' ');
    ASSERT_TRUE(gui_test::WaitUntil([&] { return !prompter.messages.empty(); }));
    EXPECT_EQ(prompter.messages[0].text, kMsgInvalidPstPath);
    EXPECT_TRUE(dlg->IsShown());
    dlg->Destroy();
    gui_test::Pump();
}

}  // namespace
}  // namespace qt

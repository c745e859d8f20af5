// The HTML report, the log export, Help and About.
#include "app/ui/main_frame.h"

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "app/core/operation_gate.h"
#include "app/core/prompt.h"
#include "app/core/report_export.h"
#include "app/ui/about_dlg.h"
#include "app/ui/korvid_grid.h"
#include "app/ui/panes.h"
#include "app/ui/text_convert.h"
#include "platform/user_file.h"

namespace qt {
namespace {

// The addresses are settings: the configuration may override the defaults.
ProductLinks LoadProductLinks() {
    // Starts from the defaults ProductLinks holds, and each of the four keys replaces its default
    // only when the configuration holds it with a non-empty value, so an empty setting keeps the
    // default.
    ProductLinks links;
    // Get(false) yields null rather than creating a configuration when none is set, and then every
    // default stands.
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
        wxString value;
        if (config->Read("WebSite", &value) && !value.empty()) links.webSite = value.utf8_string();
        if (config->Read("SupportEmail", &value) && !value.empty()) links.supportEmail = value.utf8_string();
        if (config->Read("SalesEmail", &value) && !value.empty()) links.salesEmail = value.utf8_string();
        if (config->Read("HelpPage", &value) && !value.empty()) links.helpPage = value.utf8_string();
    }
    return links;
}

// The chosen path with the default extension when it has none.
std::string WithExtension(const std::string& path, const char* extension) {
    wxFileName name(PathToWx(path));
    // Only a missing extension is added: "list" becomes "list.HTML", while "list.htm" keeps its
    // own.
    if (name.GetExt().empty()) name.SetExt(extension);
    return PathFromWx(name.GetFullPath());
}

}  // namespace

void CMainFrame::OnExportListToHtml(wxCommandEvent&) {
    if (Gate().IsRunning()) {
        Notify(u"Please stop the running process to continue the process.");
        return;
    }
    const GridModel& model = m_pItemGrid->Model();
    // The report holds only the rows from VisibleRow, indexes 0 up to VisibleCount.
    if (model.VisibleCount() == 0) {
        Notify(u"No item is present in the list to save the data as HTML.");
        return;
    }
    // The busy cursor lasts until this method returns, the dialog included.
    wxBusyCursor wait;
    const SaveFileChoice choice = ChooseSaveFileCompleted(
        u".HTML Files (*.html)|*html", [](const std::string& path) { return WithExtension(path, "HTML"); });
    const std::optional<std::string>& chosen = choice.path;
    if (!chosen || chosen->empty()) {
        // A No to replacing an existing file was the user's own answer.
        if (!choice.declined) Notify(u"Please select valid HTML path to save the data.");
        return;
    }
    // The gate is claimed only after the dialog, so if another operation began meanwhile the
    // export ends here with no message.
    if (!Gate().TryBegin()) return;
    if (m_pOutputWnd) m_pOutputWnd->SelectTab(0);
    std::vector<std::u16string> captions;
    // One caption per grid column, in column order, taken from the labels the grid shows, so the
    // header lines up with each row's cells.
    for (int col = 0; col < kGridColumnCount; ++col) {
        captions.push_back(FromWx(m_pItemGrid->GetTable()->GetColLabelValue(col)));
    }
    std::vector<std::vector<std::u16string>> rows;
    rows.reserve(model.VisibleCount());
    for (std::size_t i = 0; i < model.VisibleCount(); ++i) {
        const GridRow& row = model.VisibleRow(i);
        // Every cell of the row is copied, in the grid's column order.
        rows.emplace_back(row.cells.begin(), row.cells.end());
    }
    const std::string& path = *chosen;
    const std::string error = WriteUserFile(path, BuildHtmlReport(captions, rows));
    // The claim covers only the write: it ends before any message box appears.
    Gate().End();
    if (!error.empty()) {
        Notify(u"Failed to create HTML file for recovered list data.\n\n" + Utf8ToUtf16(error));
        return;
    }
    Notify(u"Saving completed, list data is saved in HTML file.");
    // The path is converted to UTF-16 once here and captured for the failure message.
    Prompts().OpenWithDefaultApp(path, [report = FromWx(PathToWx(path))] {
        Notify(u"The HTML file could not be opened:\n" + report + u"\n\nPlease open it in a web browser.");
    });
}

void CMainFrame::OnSaveLog(wxCommandEvent&) {
    if (Gate().IsRunning()) {
        Notify(u"Please stop the running process to continue the process.");
        return;
    }
    if (!m_pFolderTree || m_pFolderTree->GetCount() == 0) {
        Notify(u"Please select PST file to recover data.");
        return;
    }
    // Here the gate is claimed before the dialog, unlike the HTML export, so each return after
    // this point must end it: the cancel path below and the write.
    if (!Gate().TryBegin()) return;
    const std::optional<std::string> chosen =
        ChooseSaveFileCompleted(u"Text Files (*.TXT)|*.txt", [](const std::string& path) {
            return WithExtension(path, "txt");
        }).path;
    if (!chosen || chosen->empty()) {
        // A cancelled dialog (or a No to replacing the file with the
        // extension added) writes nothing and says nothing.
        Gate().End();
        return;
    }
    std::vector<std::u16string> lines;
    if (m_pLogList) {
        for (const wxString& line : m_pLogList->Lines()) lines.push_back(FromWx(line));
    }
    const std::string error = WriteUserFile(*chosen, BuildLogFile(lines));
    Gate().End();
    if (!error.empty()) {
        // The error text from WriteUserFile is UTF-8 and is shown unchanged.
        Notify(Utf8ToUtf16(error));
        return;
    }
    // An empty log still writes its file, but no log line or notice follows.
    if (lines.empty()) return;
    if (m_pLogList) m_pLogList->AppendLog("Log for Tessaloom process has been saved.");
    Notify(u"Log for Tessaloom process has been saved.");
}

void CMainFrame::OnOpenHelpPage(wxCommandEvent&) {
    // The links are read from the configuration at each press, so a changed HelpPage setting
    // applies the next time.
    const std::string page = HelpPageLocation(LoadProductLinks());
    Prompts().OpenUrl(page, [address = Utf8ToUtf16(page)] {
        Notify(u"The help page could not be opened:\n" + address + u"\n\nPlease open this address in a web browser.");
    });
}

void CMainFrame::OnAbout(wxCommandEvent&) {
    // The dialog gets the links loaded now; ShowModal blocks until it closes, and the dialog goes
    // when this method returns.
    CKorvidAboutDlg about(this, LoadProductLinks());
    about.ShowModal();
}

}  // namespace qt

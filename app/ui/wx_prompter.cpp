#include "app/ui/wx_prompter.h"

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
// After msgdlg.h, which declares its base.
#include <wx/generic/msgdlgg.h>
#include <wx/utils.h>

#include "app/ui/text_convert.h"

namespace qt {
namespace {

// The owner of a prompt: the active top-level window, else the main window.
wxWindow* Owner() {
    wxWindow* active = wxGetActiveWindow();
    if (active) active = wxGetTopLevelParent(active);
    return active ? active : (wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
}

// The chooser's filter: "text|pattern|..." as the Windows dialogs take it,
// without the closing "||" that the toolkit would read as an empty entry.
wxString Wildcard(const std::u16string& filter) {
    wxString w = ToWx(filter);
    while (w.EndsWith("|")) w.RemoveLast();
    return w.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : w;
}

// A chooser without a title of its own gets the desktop's usual one (GTK
// leaves the caption empty).
wxString TitleOr(const std::u16string& title, const wxString& usual) { return title.empty() ? usual : ToWx(title); }

long IconStyle(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Information: return wxICON_INFORMATION;
        case PromptIcon::Question: return wxICON_QUESTION;
        case PromptIcon::Warning: return wxICON_WARNING;
        case PromptIcon::Error: return wxICON_ERROR;
    }
    return 0;
}

}  // namespace

PromptAnswer CWxPrompter::Message(const std::u16string& text, PromptIcon icon, PromptButtons buttons) {
    const long style = (buttons == PromptButtons::YesNo ? wxYES_NO : wxOK) | IconStyle(icon);
    int answer = wxMessageBox(ToWx(text), ToWx(kProductName), style, Owner());
    if (buttons == PromptButtons::Ok) return PromptAnswer::Ok;
    return answer == wxYES ? PromptAnswer::Yes : PromptAnswer::No;
}

std::optional<std::string> CWxPrompter::ChooseFolder(const std::u16string& title, const std::string& start) {
    wxDirDialog dialog(Owner(), TitleOr(title, wxDirSelectorPromptStr), PathToWx(start),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return PathFromWx(dialog.GetPath());
}

// GTK matches the patterns case-sensitively: the open chooser gets patterns
// that list "OUTLOOK.PST" beside "a.pst". The save chooser keeps them as
// given, since the toolkit appends the first pattern's extension to a default
// name that has none and a set there would become part of the name.
std::optional<std::string> CWxPrompter::ChooseOpenFile(const std::u16string& title, const std::u16string& wildcard) {
    wxFileDialog dialog(Owner(), TitleOr(title, "Open"), wxEmptyString, wxEmptyString,
                        Wildcard(AnyCaseWildcard(wildcard)), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return PathFromWx(dialog.GetPath());
}

std::optional<std::string> CWxPrompter::ChooseSaveFile(const std::u16string& title, const std::u16string& wildcard,
                                                       const std::u16string& defaultName) {
    wxFileDialog dialog(Owner(), TitleOr(title, "Save As"), wxEmptyString, ToWx(defaultName), Wildcard(wildcard),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return PathFromWx(dialog.GetPath());
}

bool CWxPrompter::OpenWithDefaultApp(const std::string& path) { return wxLaunchDefaultApplication(PathToWx(path)); }

PromptAnswer CWxPrompter::WithdrawableQuestion(const std::u16string& text, PromptIcon icon) {
    wxGenericMessageDialog dialog(Owner(), ToWx(text), ToWx(kProductName), wxYES_NO | IconStyle(icon));
    m_questions.push_back(&dialog);
    const int answer = dialog.ShowModal();
    std::erase(m_questions, &dialog);
    return answer == wxID_YES ? PromptAnswer::Yes : PromptAnswer::No;
}

void CWxPrompter::WithdrawQuestion() {
    if (m_questions.empty()) return;
    wxDialog* question = m_questions.back();
    if (question->IsModal()) question->EndModal(wxID_NO);
}

bool CWxPrompter::OpenUrl(const std::string& url) { return wxLaunchDefaultBrowser(wxString::FromUTF8(url)); }

}  // namespace qt

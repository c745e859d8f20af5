#include "app/ui/wx_prompter.h"

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/modalhook.h>
#include <wx/module.h>
#include <wx/msgdlg.h>
// After msgdlg.h, which declares its base.
#include <wx/generic/msgdlgg.h>
#include <wx/process.h>
#include <wx/utils.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <vector>

#include "app/ui/text_convert.h"
#include "app/ui/work_area_fit.h"

namespace qt {
namespace {

// The modal dialogs on show, innermost last. Every modal loop of the program
// starts and ends through the toolkit's hook: its own dialogs, the desktop's
// choosers and the boxes themselves.
class ModalDialogs final : public wxModalDialogHook {
public:
    const std::vector<wxDialog*>& Dialogs() const { return m_dialogs; }

    // The innermost one that has a window, or null.
    wxDialog* Front() const {
        for (auto it = m_dialogs.rbegin(); it != m_dialogs.rend(); ++it)
            if ((*it)->GetHandle() && !(*it)->IsBeingDeleted()) return *it;
        return nullptr;
    }

protected:
    int Enter(wxDialog* dialog) override {
        m_dialogs.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        auto it = std::find(m_dialogs.rbegin(), m_dialogs.rend(), dialog);
        if (it != m_dialogs.rend()) m_dialogs.erase(std::next(it).base());
    }

private:
    std::vector<wxDialog*> m_dialogs;
};

ModalDialogs* g_modalDialogs = nullptr;

// Watches the modal dialogs from the toolkit's start to its end, so that a
// dialog opened before the first prompt is known too.
class CModalDialogsModule final : public wxModule {
public:
    bool OnInit() override {
        g_modalDialogs = new ModalDialogs;
        g_modalDialogs->Register();
        return true;
    }
    void OnExit() override {
        if (!g_modalDialogs) return;
        g_modalDialogs->Unregister();
        delete g_modalDialogs;
        g_modalDialogs = nullptr;
    }

private:
    wxDECLARE_DYNAMIC_CLASS(CModalDialogsModule);
};

wxIMPLEMENT_DYNAMIC_CLASS(CModalDialogsModule, wxModule);

// The owner of every box and chooser: the modal dialog in front, so that the
// window manager keeps the box above the dialog whose step showed it; the
// main window when no dialog is up.
wxWindow* Owner() {
    if (wxDialog* front = g_modalDialogs ? g_modalDialogs->Front() : nullptr) return front;
    return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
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

// xdg-open ends soon with a non-zero code when it finds nothing to open the
// item with (3 when no opener is installed, 4 when the one it found fails).
// A desktop's opener hands the item over and ends at once with 0; without a
// desktop, xdg-open runs the browser itself and ends when the browser ends,
// so an end after this long is the browser's own and no failed hand-over.
constexpr std::chrono::seconds kHandOverTime{20};

// Watches one run of xdg-open; deletes itself when it ends.
class DesktopOpener final : public wxProcess {
public:
    explicit DesktopOpener(Prompter::LaunchFailed failed)
        : m_failed(std::move(failed)), m_start(std::chrono::steady_clock::now()) {}

    void OnTerminate(int, int status) override {
        const bool failed = status != 0 && std::chrono::steady_clock::now() - m_start < kHandOverTime;
        Prompter::LaunchFailed report = std::move(m_failed);
        delete this;
        // The box comes from the event loop, not from inside the toolkit's
        // handling of the child's end.
        if (failed && report && wxTheApp) wxTheApp->CallAfter(std::move(report));
    }

private:
    Prompter::LaunchFailed m_failed;
    std::chrono::steady_clock::time_point m_start;
};

// Runs xdg-open on the one argument, without a shell, so that nothing in the
// argument can change the command. Never waits for it.
void OpenOnDesktop(const wxString& item, Prompter::LaunchFailed failed) {
    auto* opener = new DesktopOpener(failed);
    const wxWX2WCbuf argument = item.wc_str();
    const wchar_t* argv[] = {L"xdg-open", argument, nullptr};
    if (wxExecute(argv, wxEXEC_ASYNC, opener) > 0) return;
    // Nothing started (no xdg-open is reported later, as an exit code).
    delete opener;
    if (failed) failed();
}

// The path a chooser that was answered holds, as the system names the file.
// The toolkit reads GTK's file name as UTF-8 and gives an empty path for a
// name that is not; GTK's own answer is the bytes. (No GTK headers are
// needed: the toolkit has loaded GTK, whose functions are looked up there.)
std::string ChosenPath(const wxDialog& chooser, const wxString& path) {
#ifdef __WXGTK__
    using GetFilename = char* (*)(void*);
    using Free = void (*)(void*);
    static const auto getFilename = reinterpret_cast<GetFilename>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filename"));
    static const auto freeName = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_free"));
    if (getFilename && freeName && chooser.GetHandle()) {
        if (char* name = getFilename(chooser.GetHandle())) {
            std::string bytes(name);
            freeName(name);
            return bytes;
        }
    }
#endif
    return PathFromWx(path);
}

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

bool ModalDialogUp() { return g_modalDialogs && !g_modalDialogs->Dialogs().empty(); }

bool EndModalDialogs() {
    if (!g_modalDialogs) return true;
    bool ended = true;
    const std::vector<wxDialog*> dialogs = g_modalDialogs->Dialogs();  // ending one changes the list
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        if ((*it)->IsModal())
            (*it)->EndModal(wxID_CANCEL);
        else
            ended = false;
    }
    return ended;
}

PromptAnswer CWxPrompter::Message(const std::u16string& text, PromptIcon icon, PromptButtons buttons) {
    if (m_ending) {
        std::cerr << "quenda-tessaloom: " << ToWx(text).utf8_string() << "\n";
        return buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::No;
    }
    const long style = (buttons == PromptButtons::YesNo ? wxYES_NO : wxOK) | IconStyle(icon);
    int answer = wxMessageBox(ToWx(text), ToWx(kProductName), style, Owner());
    if (buttons == PromptButtons::Ok) return PromptAnswer::Ok;
    return answer == wxYES ? PromptAnswer::Yes : PromptAnswer::No;
}

// The chooser opens in a real folder: the one given, else the last one
// chosen, else the home folder (GTK would show its "Recent" list, where a
// typed path is not taken).
std::optional<std::string> CWxPrompter::ChooseFolder(const std::u16string& title, const std::string& start) {
    if (m_ending) return std::nullopt;
    wxString folder = wxGetHomeDir();
    for (const std::string& candidate : {start, m_lastFolder}) {
        if (!candidate.empty() && wxDirExists(PathToWx(candidate))) {
            folder = PathToWx(candidate);
            break;
        }
    }
    wxDirDialog dialog(Owner(), TitleOr(title, wxDirSelectorPromptStr), folder,
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    FitChooserToWorkArea(&dialog);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    std::string chosen = ChosenPath(dialog, dialog.GetPath());
    if (wxDirExists(PathToWx(chosen))) m_lastFolder = chosen;
    return chosen;
}

// GTK matches the patterns case-sensitively: the open chooser gets patterns
// that list "OUTLOOK.PST" beside "a.pst". The save chooser keeps them as
// given, since the toolkit appends the first pattern's extension to a default
// name that has none and a set there would become part of the name.
std::optional<std::string> CWxPrompter::ChooseOpenFile(const std::u16string& title, const std::u16string& wildcard) {
    if (m_ending) return std::nullopt;
    wxFileDialog dialog(Owner(), TitleOr(title, "Open"), wxEmptyString, wxEmptyString,
                        Wildcard(AnyCaseWildcard(wildcard)), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    FitChooserToWorkArea(&dialog);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return ChosenPath(dialog, dialog.GetPath());
}

std::optional<std::string> CWxPrompter::ChooseSaveFile(const std::u16string& title, const std::u16string& wildcard,
                                                       const std::u16string& defaultName) {
    if (m_ending) return std::nullopt;
    wxFileDialog dialog(Owner(), TitleOr(title, "Save As"), wxEmptyString, ToWx(defaultName), Wildcard(wildcard),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    FitChooserToWorkArea(&dialog);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return PathFromWx(dialog.GetPath());
}

void CWxPrompter::OpenWithDefaultApp(const std::string& path, LaunchFailed failed) {
    OpenOnDesktop(PathToWx(path), std::move(failed));
}

PromptAnswer CWxPrompter::WithdrawableQuestion(const std::u16string& text, PromptIcon icon) {
    if (m_ending) return PromptAnswer::No;
    wxGenericMessageDialog dialog(Owner(), ToWx(text), ToWx(kProductName), wxYES_NO | IconStyle(icon));
    // Escape and a close of the window (Alt+F4, the title bar's button) keep
    // the work going: they answer No. The toolkit would take a box without
    // Cancel as answered by its affirmative button, Yes; Yes is the one way
    // to stop. (Handled before the dialog's own handlers, which would.)
    dialog.Bind(wxEVT_CHAR_HOOK, [&dialog](wxKeyEvent& event) {
        if (event.GetKeyCode() != WXK_ESCAPE) {
            event.Skip();
            return;
        }
        if (dialog.IsModal()) dialog.EndModal(wxID_NO);
    });
    dialog.Bind(wxEVT_CLOSE_WINDOW, [&dialog](wxCloseEvent&) {
        if (dialog.IsModal()) dialog.EndModal(wxID_NO);
    });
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

void CWxPrompter::OpenUrl(const std::string& url, LaunchFailed failed) {
    OpenOnDesktop(wxString::FromUTF8(url), std::move(failed));
}

}  // namespace qt

// The toolkit's answers to the program's prompts: message boxes with the
// product name as caption, the folder and file choosers and the desktop's
// launchers. Installed by the application at start-up. Every box and chooser
// belongs to the modal dialog in front (the main window when none is up), so
// it stays above the dialog whose step showed it.
#pragma once

#include <vector>

#include "app/core/prompt.h"

class wxDialog;

namespace qt {

// True while a modal dialog (the program's, a chooser or a box) is on show.
bool ModalDialogUp();

// Ends the modal dialogs on show as if cancelled, innermost first, where the
// toolkit runs their modal loop; false when one is left that runs a loop of
// its own (a box of the desktop's kind), which no call here can end.
bool EndModalDialogs();

class CWxPrompter final : public Prompter {
public:
    PromptAnswer Message(const std::u16string& text, PromptIcon icon, PromptButtons buttons) override;
    std::optional<std::string> ChooseFolder(const std::u16string& title, const std::string& start) override;
    std::optional<std::string> ChooseOpenFile(const std::u16string& title, const std::u16string& wildcard) override;
    std::optional<std::string> ChooseSaveFile(const std::u16string& title, const std::u16string& wildcard,
                                              const std::u16string& defaultName) override;
    // Both run the desktop's opener, xdg-open, and watch how it ends.
    void OpenWithDefaultApp(const std::string& path, LaunchFailed failed) override;
    void OpenUrl(const std::string& url, LaunchFailed failed) override;
    // The toolkit's own message dialog (not the desktop's native one), whose
    // modal loop the program can end. Escape and a close by the window
    // manager answer No.
    PromptAnswer WithdrawableQuestion(const std::u16string& text, PromptIcon icon) override;
    void WithdrawQuestion() override;
    // The program is ending (by a signal): no box or chooser may wait for an
    // answer any more. A box's text goes to stderr, a question is answered
    // No and a chooser cancelled.
    void EndSession() { m_ending = true; }

private:
    bool m_ending = false;
    std::string m_lastFolder;              // the folder last chosen in a folder chooser
    std::vector<wxDialog*> m_questions;  // the withdrawable questions on show, innermost last
};

}  // namespace qt

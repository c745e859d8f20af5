// Every message box, file chooser and shell launch of the program goes through
// one replaceable interface, so tests answer the prompts and record the texts
// and nothing is launched while they run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qt {

inline constexpr const char16_t* kProductName = u"Quenda Tessaloom";

enum class PromptIcon { Information, Question, Warning, Error };
enum class PromptButtons { Ok, YesNo };
enum class PromptAnswer { Ok, Yes, No };

class Prompter {
public:
    virtual ~Prompter() = default;
    // A message box with the product name as caption.
    virtual PromptAnswer Message(const std::u16string& text, PromptIcon icon,
                                 PromptButtons buttons) = 0;
    // Pickers: nullopt when cancelled. Paths are in the file system's encoding.
    // An empty title stands for the desktop's usual one ("Open", "Save As").
    // A wildcard is "description|pattern|description|pattern..." with
    // patterns separated by ';'. The open chooser matches names to them in
    // any case, with '[' an ordinary character.
    virtual std::optional<std::string> ChooseFolder(const std::u16string& title,
                                                    const std::string& start) = 0;
    virtual std::optional<std::string> ChooseOpenFile(const std::u16string& title,
                                                      const std::u16string& wildcard) = 0;
    virtual std::optional<std::string> ChooseSaveFile(const std::u16string& title,
                                                      const std::u16string& wildcard,
                                                      const std::u16string& defaultName) = 0;
    // Hands a file to the desktop's default application for it, or a URL to
    // the browser, and returns at once. When the desktop cannot open it,
    // `failed` runs on the UI thread: later, or before the call returns when
    // nothing could be started.
    using LaunchFailed = std::function<void()>;
    virtual void OpenWithDefaultApp(const std::string& path, LaunchFailed failed) = 0;
    virtual void OpenUrl(const std::string& url, LaunchFailed failed) = 0;
    // A Yes/No question that WithdrawQuestion may take back before it is
    // answered (it then gives No): "stop the running process?" whose process
    // can end while it waits. Only Yes gives Yes: Escape and closing the
    // question's window answer No.
    virtual PromptAnswer WithdrawableQuestion(const std::u16string& text, PromptIcon icon) {
        return Message(text, icon, PromptButtons::YesNo);
    }
    // Ends the innermost withdrawable question on show as answered No;
    // nothing when none is on show.
    virtual void WithdrawQuestion() {}
};

// The save chooser of a file with a default extension: `complete` gives the
// name to write from the name chosen (the extension added where it lacks
// it). The chooser asks before it lets a name of an existing file be taken;
// when `complete` changes the name and a file of the completed name exists,
// the same question is asked here ("A file named "X" already exists. Do you
// want to replace it?"). No writes nothing, and the user, who chose so
// himself, is told nothing more.
struct SaveFileChoice {
    // The completed name; nullopt when nothing is to be written.
    std::optional<std::string> path;
    // No to replacing the file: not a cancelled chooser, nothing to report.
    bool declined = false;
};
SaveFileChoice ChooseSaveFileCompleted(const std::u16string& wildcard,
                                       const std::function<std::string(const std::string&)>& complete);

// The prompter in use (the toolkit's by default once the program has set it).
Prompter& Prompts();
// Replaces the prompter; returns the previous one. Not owned.
Prompter* SetPrompter(Prompter* prompter);

// The wildcard with each pattern rewritten for a chooser whose glob patterns
// are case-sensitive and treat '[' as the start of a set: an ASCII letter
// becomes the set of both its cases and '[' the set holding only '['
// ("Text|*.txt" gives "Text|*.[tT][xX][tT]"). Descriptions are kept as they
// are, so the chooser shows the same text.
std::u16string AnyCaseWildcard(std::u16string_view wildcard);

// Short forms: a notice with the information icon, a Yes/No question.
void Notify(const std::u16string& text);
bool AskYesNo(const std::u16string& text, PromptIcon icon = PromptIcon::Question);
// The same through Prompter::WithdrawableQuestion.
bool AskWithdrawable(const std::u16string& text, PromptIcon icon = PromptIcon::Question);

}  // namespace qt

#include "app/core/prompt.h"

#include <sys/stat.h>

#include "platform/text.h"

namespace qt {
namespace {

// Answers every prompt with its default (used before the program sets its own
// and by command-line tools).
class SilentPrompter final : public Prompter {
public:
    PromptAnswer Message(const std::u16string&, PromptIcon, PromptButtons buttons) override {
        return buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Ok;
    }
    std::optional<std::string> ChooseFolder(const std::u16string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseOpenFile(const std::u16string&,
                                              const std::u16string&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseSaveFile(const std::u16string&, const std::u16string&,
                                              const std::u16string&) override {
        return std::nullopt;
    }
    // Nothing is opened.
    void OpenWithDefaultApp(const std::string&, LaunchFailed failed) override {
        if (failed) failed();
    }
    void OpenUrl(const std::string&, LaunchFailed failed) override {
        if (failed) failed();
    }
};

SilentPrompter g_silent;
Prompter* g_prompter = &g_silent;

}  // namespace

Prompter& Prompts() { return *g_prompter; }

Prompter* SetPrompter(Prompter* prompter) {
    Prompter* previous = g_prompter;
    g_prompter = prompter ? prompter : &g_silent;
    return previous;
}

std::u16string AnyCaseWildcard(std::u16string_view wildcard) {
    std::u16string out;
    out.reserve(wildcard.size() * 4);
    bool inPattern = false;  // the fields alternate: description, pattern
    for (char16_t c : wildcard) {
        if (c == u'|') {
            inPattern = !inPattern;
            out += c;
        } else if (!inPattern) {
            out += c;
        } else if (c == u'[') {
            out += u"[[]";
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            const char16_t lower = c | 0x20;
            out += {u'[', lower, char16_t(lower - 0x20), u']'};
        } else {
            out += c;
        }
    }
    return out;
}

SaveFileChoice ChooseSaveFileCompleted(const std::u16string& wildcard,
                                       const std::function<std::string(const std::string&)>& complete) {
    std::optional<std::string> chosen = Prompts().ChooseSaveFile(u"", wildcard, u"");
    if (!chosen || chosen->empty()) return {chosen, false};
    const std::string path = complete(*chosen);
    struct stat st {};
    if (path != *chosen && ::lstat(path.c_str(), &st) == 0) {
        const std::string name = path.substr(path.rfind('/') + 1);
        if (!AskYesNo(u"A file named \"" + Utf8ToUtf16(name) + u"\" already exists. Do you want to replace it?",
                      PromptIcon::Warning))
            return {std::nullopt, true};
    }
    return {path, false};
}

void Notify(const std::u16string& text) {
    Prompts().Message(text, PromptIcon::Information, PromptButtons::Ok);
}

bool AskYesNo(const std::u16string& text, PromptIcon icon) {
    return Prompts().Message(text, icon, PromptButtons::YesNo) == PromptAnswer::Yes;
}

bool AskWithdrawable(const std::u16string& text, PromptIcon icon) {
    return Prompts().WithdrawableQuestion(text, icon) == PromptAnswer::Yes;
}

}  // namespace qt

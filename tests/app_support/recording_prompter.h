// A prompter for tests: records every prompt and answers from queues set by
// the test (Yes/Ok and "cancelled" when a queue is empty).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/core/prompt.h"

namespace qt::test {

class RecordingPrompter : public Prompter {
public:
    struct Shown {
        std::u16string text;
        PromptIcon icon;
        PromptButtons buttons;
    };

    RecordingPrompter() { previous_ = SetPrompter(this); }
    ~RecordingPrompter() override { SetPrompter(previous_); }

    PromptAnswer Message(const std::u16string& text, PromptIcon icon,
                         PromptButtons buttons) override {
        messages.push_back({text, icon, buttons});
        if (buttons == PromptButtons::Ok) return PromptAnswer::Ok;
        if (answers.empty()) return PromptAnswer::Yes;
        PromptAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    std::optional<std::string> ChooseFolder(const std::u16string& title,
                                            const std::string&) override {
        return Take(title);
    }
    std::optional<std::string> ChooseOpenFile(const std::u16string& title,
                                              const std::u16string&) override {
        return Take(title);
    }
    std::optional<std::string> ChooseSaveFile(const std::u16string& title,
                                              const std::u16string&,
                                              const std::u16string&) override {
        return Take(title);
    }
    void OpenWithDefaultApp(const std::string& path, LaunchFailed) override { opened.push_back(path); }
    void OpenUrl(const std::string& url, LaunchFailed) override { opened.push_back(url); }

    std::vector<std::u16string> Texts() const {
        std::vector<std::u16string> out;
        for (const auto& m : messages) out.push_back(m.text);
        return out;
    }

    std::vector<Shown> messages;
    std::deque<PromptAnswer> answers;                 // for Yes/No questions
    std::deque<std::optional<std::string>> choices;   // for the pickers, in order
    std::vector<std::u16string> chooserTitles;
    std::vector<std::string> opened;                  // files and URLs launched

private:
    std::optional<std::string> Take(const std::u16string& title) {
        chooserTitles.push_back(title);
        if (choices.empty()) return std::nullopt;
        auto c = choices.front();
        choices.pop_front();
        return c;
    }
    Prompter* previous_ = nullptr;
};

}  // namespace qt::test

// A prompter for GUI tests of questions that go away by themselves: those
// questions are shown in the toolkit's dialog, every other prompt is
// recorded.
#pragma once

#include <wx/msgdlg.h>
// After msgdlg.h, which declares its base.
#include <wx/generic/msgdlgg.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "app/ui/wx_prompter.h"
#include "gui_support.h"
#include "recording_prompter.h"

namespace qt::gui_test {

class WithdrawablePrompter : public test::RecordingPrompter {
public:
    PromptAnswer WithdrawableQuestion(const std::u16string& text, PromptIcon icon) override {
        messages.push_back({text, icon, PromptButtons::YesNo});
        return m_wx.WithdrawableQuestion(text, icon);
    }
    void WithdrawQuestion() override { m_wx.WithdrawQuestion(); }

private:
    CWxPrompter m_wx;
};

// The withdrawable question on screen, or null.
inline wxGenericMessageDialog* ShownQuestion() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxGenericMessageDialog*>(w); d && d->IsShown()) return d;
    return nullptr;
}

// The ways to put a question away without pressing one of its buttons.
enum class PutAway { Escape, Close };
inline const char* Name(PutAway how) { return how == PutAway::Escape ? "Escape" : "close"; }

// Gives the question the keyboard and puts it away by Escape, or by the close
// request a window manager sends for Alt+F4 and the title bar's button;
// true when it has gone. (A question left up is ended as Cancel, so that no
// test hangs.)
inline bool PutAwayQuestion(wxGenericMessageDialog* question, PutAway how) {
    if (!GiveKeyboard(question)) return false;
    if (how == PutAway::Escape) {
        wxUIActionSimulator sim;
        sim.Char(WXK_ESCAPE);
    } else {
        RequestClose(question);
    }
    const bool gone = WaitUntil([&] { return !question->IsShown(); });
    if (!gone && question->IsModal()) question->EndModal(wxID_CANCEL);
    return gone;
}

}  // namespace qt::gui_test

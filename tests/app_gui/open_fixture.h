// The main road on the real frame for GUI tests: a builder mailbox, Open
// through the settings dialog driven while it runs modally, waiting for the
// worker, finding and clicking folder labels, reading grid cells.
#pragma once

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <functional>

#include "app/core/recovery_driver.h"
#include "app/ui/file_setting_dlg.h"
#include "app/ui/search_pst_file_dlg.h"
#include "app/ui/text_convert.h"
#include "dialog_screenshot.h"
#include "fixtures/pst_builder.h"
#include "shell_fixture.h"

namespace qt {
namespace open_test {

using namespace qt::fixtures;
using Dlg = CKorvidFileSettingDlg;
using gui_test::Pump;
using gui_test::WaitUntil;
using test::ShellTest;

inline constexpr int kStandard = 0, kAdvanced = 1, kDeep = 2;  // rows of the mode combo

// A press on a dialog's button or check box, as a click delivers it.
inline void Click(wxWindow* dialog, int id) {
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

template <class Dialog>
Dialog* FindModal() {
    Dialog* found = nullptr;
    WaitUntil([&] {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<Dialog*>(w); d && d->IsModal() && d->IsShownOnScreen()) found = d;
        return found != nullptr;
    });
    return found;
}

inline MessageData Mail(std::u16string subject, std::u16string sender, std::u16string cls = u"IPM.Note") {
    MessageData m;
    m.messageClass = std::move(cls);
    m.subject = std::move(subject);
    m.senderName = std::move(sender);
    m.body = u"body";
    return m;
}

// Inbox with three mails and the sub-folder Projects (two), Sent Items (one),
// Contacts (one contact) and an empty Deleted Items.
inline std::string BuildMailbox(Layout layout, Encoding encoding, const std::u16string& accent, const char* name) {
    PstBuilder b(layout, encoding);
    const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    b.AddMessage(inbox, Mail(u"Quarterly report " + accent, u"Anna " + accent));
    b.AddMessage(inbox, Mail(u"Lunch on Friday", u"Bert"));
    MessageData high = Mail(u"Server down", u"Ops");
    high.importance = 2;
    b.AddMessage(inbox, high);
    const Nid projects = b.AddFolder(inbox, u"Projects");
    b.AddMessage(projects, Mail(u"Kick-off", u"Carla"));
    b.AddMessage(projects, Mail(u"Milestones", u"Carla"));
    const Nid sent = b.AddFolder(PstBuilder::kIpmSubtree, u"Sent Items");
    b.AddMessage(sent, Mail(u"Re: Lunch on Friday", u"Me"));
    const Nid contacts = b.AddFolder(PstBuilder::kIpmSubtree, u"Contacts", u"IPF.Contact");
    b.AddMessage(contacts, Mail(u"Dora Example", u"Dora Example", u"IPM.Contact"));
    b.AddFolder(PstBuilder::kIpmSubtree, u"Deleted Items");
    const std::string path = test::TempDir() + "/" + name;
    b.BuildToFile(path);
    return path;
}

class OpenRecoveryTest : public ShellTest {
protected:
    // Presses Open; while the settings dialog runs modally, picks the file
    // with its browse button (detection fills layout and encryption), picks
    // the mode and presses OK. Returns once the command has returned.
    void Open(const std::string& path, int mode, const std::string& shot = {}) {
        bool drove = false;
        wxTheApp->CallAfter([&] {
            Dlg* dlg = FindModal<Dlg>();
            if (!dlg) return;
            Prompter().choices.push_back(path);
            Click(dlg, Dlg::IDC_BTN_BROWSE_PST);
            dlg->m_cmbRecoveryMode->SetSelection(mode);
            if (!shot.empty()) gui_test::DialogScreenshot(dlg, shot);
            Click(dlg, Dlg::IDC_OK);
            drove = true;
        });
        PressOpen();
        ASSERT_TRUE(drove);
    }
    void PressOpen() {
        wxCommandEvent open(wxEVT_MENU, ID_START_RECOVERY);
        frame->ProcessWindowEvent(open);
    }
    // Waits until the operation has ended and its rows are in the grid.
    void WaitForEnd() {
        ASSERT_TRUE(WaitUntil([] { return !Gate().IsRunning(); }));
        gui_test::Settle();
        ASSERT_TRUE(WaitUntil([&] { return !frameRef || !frameRef->IsAddingRows(); }));
    }
    void OpenAndWait(const std::string& path, int mode, const std::string& shot = {}) {
        Open(path, mode, shot);
        WaitForEnd();
    }

    std::vector<wxString> Log() const { return frame->GetLogList()->Lines(); }
    bool Logged(const std::u16string& line) const {
        for (const wxString& l : Log())
            if (l == ToWx(line)) return true;
        return false;
    }

    wxTreeItemId FindItem(const wxString& text) const {
        CXHtmlTree* tree = frame->GetFolderTree();
        std::function<wxTreeItemId(const wxTreeItemId&)> walk = [&](const wxTreeItemId& item) -> wxTreeItemId {
            if (!item.IsOk()) return {};
            if (tree->GetItemText(item) == text) return item;
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
                if (wxTreeItemId hit = walk(c); hit.IsOk()) return hit;
            return {};
        };
        return walk(tree->GetRootItem());
    }
    std::vector<wxString> Children(const wxTreeItemId& item) const {
        CXHtmlTree* tree = frame->GetFolderTree();
        std::vector<wxString> out;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
            out.push_back(tree->GetItemText(c));
        return out;
    }

    // A real mouse click on the middle of the item's label.
    void ClickLabel(const wxTreeItemId& item) {
        CXHtmlTree* tree = frame->GetFolderTree();
        ASSERT_TRUE(item.IsOk());
        tree->EnsureVisible(item);
        Pump(100);
        wxRect row;
        ASSERT_TRUE(tree->GetBoundingRect(item, row, true));
        const int y = row.y + row.height / 2;
        int first = -1, last = -1;
        for (int x = 0; x < tree->GetClientSize().x; ++x) {
            int hit = 0;
            if (tree->HitTest(wxPoint(x, y), hit) == item && (hit & wxTREE_HITTEST_ONITEMLABEL)) {
                if (first < 0) first = x;
                last = x;
            }
        }
        ASSERT_GE(first, 0) << "no label point";
        frame->Raise();
        wxUIActionSimulator sim;
        // The pointer over the label where the tree is now: a window manager
        // may still be placing the frame it has just shown.
        const wxPoint middle((first + last) / 2, y);
        ASSERT_TRUE(WaitUntil([&] {
            const wxPoint at = tree->ClientToScreen(middle);
            if (wxGetMousePosition() != at) sim.MouseMove(at);
            int hit = 0;
            return tree->HitTest(tree->ScreenToClient(wxGetMousePosition()), hit) == item &&
                   (hit & wxTREE_HITTEST_ONITEMLABEL);
        }));
        Pump(50);
        gui_test::Deliver([&] { sim.MouseClick(); });
    }

    wxString Cell(int row, int col) const { return frame->GetItemGrid()->GetCellValue(row, col); }
    std::vector<wxString> Column(int col) const {
        std::vector<wxString> out;
        for (int r = 0; r < frame->GetItemGrid()->GetNumberRows(); ++r) out.push_back(Cell(r, col));
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace open_test
}  // namespace qt

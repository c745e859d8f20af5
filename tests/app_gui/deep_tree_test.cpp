// A file whose folders form one chain 100,000 deep, through the real frame:
// open, check the top, save, search, report and a snapshot round trip end
// without a crash and without holding up the event loop, and the message in
// the deepest folder is saved and found.
#include <wx/timer.h>

#include <chrono>
#include <filesystem>

#include "app/ui/save_rec_data_dlg.h"
#include "app/ui/search_message_dlg.h"
#include "open_fixture.h"

namespace qt {
namespace {

using namespace qt::open_test;
using namespace qt::fixtures;
using gui_test::Pump;
using gui_test::WaitUntil;
namespace fs = std::filesystem;

constexpr int kDepth = 100000;
constexpr int kLongWaitMs = 600000;

// The longest time between two ticks of a 10 ms timer: how long the event
// loop was held up at most while it ran.
class GapMeter : public wxTimer {
public:
    GapMeter() { Start(10); }
    void Notify() override {
        const auto now = std::chrono::steady_clock::now();
        if (m_last) m_max = std::max(m_max, now - *m_last);
        m_last = now;
    }
    long long MaxMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(m_max).count(); }
    void Reset() {
        m_last.reset();
        m_max = {};
    }

private:
    std::optional<std::chrono::steady_clock::time_point> m_last;
    std::chrono::steady_clock::duration m_max{};
};

// The longest the event loop may stand still in a step. The steps take a few
// milliseconds each on an idle machine; the bound is well above that because
// test programs run side by side, where the scheduler alone can hold this one
// back for a tenth of a second. It still catches a step that works through
// the folder chain on the window thread (seconds).
constexpr long long kStepGapMs = 500;

class DeepTreeTest : public OpenRecoveryTest {
protected:
    void Press(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        frame->ProcessWindowEvent(event);
    }
    void WaitLong() {
        ASSERT_TRUE(WaitUntil([] { return !Gate().IsRunning(); }, kLongWaitMs));
        Pump(150);
    }
    // The depth of the deepest item of the folder tree (the top item is 0).
    std::size_t ShownDepth() const {
        CXHtmlTree* tree = frame->GetFolderTree();
        std::size_t deepest = 0;
        std::vector<std::pair<wxTreeItemId, std::size_t>> pending{{tree->GetRootItem(), 0}};
        while (!pending.empty()) {
            const auto [item, depth] = pending.back();
            pending.pop_back();
            deepest = std::max(deepest, depth);
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
                pending.emplace_back(c, depth + 1);
        }
        return deepest;
    }
};

std::string BuildChain() {
    PstBuilder b(Layout::Unicode, Encoding::Permute);
    Nid folder = PstBuilder::kIpmSubtree;
    for (int i = 0; i < kDepth; ++i) folder = b.AddFolder(folder, u"Folder " + U16(std::to_string(i + 1)));
    b.AddMessage(folder, Mail(u"At the bottom", u"Deep Sender"));
    const std::string path = test::TempDir() + "/chain.pst";
    b.BuildToFile(path);
    return path;
}

TEST_F(DeepTreeTest, AChainOfAHundredThousandFoldersStaysUsable) {
    const std::string path = BuildChain();
    GapMeter gaps;
    OpenAndWait(path, kStandard);
    WaitLong();
    // Putting 100,000 items into the toolkit's tree control is one step on
    // the window thread (well under a second, where it took minutes); the
    // steps after it stay under 100 ms each.
    EXPECT_LT(gaps.MaxMs(), 2000) << "open";
    gui_test::Screenshot(frame, "deep_tree_open");

    // Shown at most the stated depth, the rest flat below its last level.
    CXHtmlTree* tree = frame->GetFolderTree();
    EXPECT_GE(tree->GetCount(), static_cast<unsigned>(kDepth + 2));  // the file, its top and the chain at least
    EXPECT_EQ(ShownDepth(), CXHtmlTree::kMaxShownDepth + 1);
    EXPECT_TRUE(Logged(u"Folders deeper than 256 levels are shown under the folder of that level, named by their "
                       u"path below it."));

    gaps.Reset();
    tree->SetCheck(tree->GetRootItem(), true);
    Pump(100);
    EXPECT_LT(gaps.MaxMs(), kStepGapMs) << "check";
    EXPECT_EQ(tree->GetCheckedCount(), static_cast<int>(tree->GetCount()));

    // Save: the bottom message is written, nesting stopped at its depth.
    const fs::path out = test::TempDir() + "/saved";
    fs::create_directories(out);
    wxTheApp->CallAfter([&] {
        auto* dlg = FindModal<CKorvidSaveRecDataDlg>();
        if (!dlg) return;
        dlg->OnBnClickedSaveEml();
        Prompter().choices.push_back(out.string());
        Click(dlg, CKorvidSaveRecDataDlg::IDC_BTN_BROWSE_FOLDER);
        Click(dlg, CKorvidSaveRecDataDlg::IDC_OK);
    });
    gaps.Reset();
    Press(ID_SAVE_RECOVERED_DATA);
    WaitLong();
    EXPECT_LT(gaps.MaxMs(), kStepGapMs) << "save";
    std::size_t mails = 0;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file() && e.path().filename() == "At the bottom.eml") ++mails;
    EXPECT_EQ(mails, 1u);

    // Search: the dialog's copy of the tree, every folder checked.
    std::size_t rows = 0;
    long long searchGap = 0;
    wxTheApp->CallAfter([&] {
        auto* dlg = FindModal<CKorvidSearchMessageDlg>();
        if (!dlg) return;
        gaps.Reset();
        dlg->m_tree->SetCheck(dlg->m_tree->GetRootItem(), true);
        dlg->m_editFrom->SetValue("deep");
        dlg->OnBnClickedFind();
        WaitUntil([&] { return !dlg->IsSearching(); }, kLongWaitMs);
        Pump(200);
        searchGap = gaps.MaxMs();
        rows = static_cast<std::size_t>(dlg->m_listResults->GetItemCount());
        gui_test::DialogScreenshot(dlg, "deep_tree_search");
        dlg->Close();
    });
    gaps.Reset();
    Press(ID_SEARCH_MESSAGES);
    EXPECT_LT(gaps.MaxMs(), kStepGapMs) << "search dialog";
    EXPECT_LT(searchGap, kStepGapMs) << "search";
    EXPECT_EQ(rows, 1u);

    // The bottom folder lists its message; the report holds it.
    // The chain runs down from "Top of Personal Folders" to its last shown
    // level, whose last child is the deepest folder.
    wxTreeItemId at = FindItem("Folder 1");
    ASSERT_TRUE(at.IsOk());
    while (tree->GetChildrenCount(at, false) == 1) {
        wxTreeItemIdValue cookie;
        at = tree->GetFirstChild(at, cookie);
    }
    const wxTreeItemId deepest = tree->GetLastChild(at);
    ASSERT_TRUE(deepest.IsOk());
    EXPECT_EQ(tree->GetItemText(at), "Folder 255");
    EXPECT_TRUE(tree->GetItemText(deepest).EndsWith("Folder 99999/Folder 100000")) << tree->GetItemText(deepest);
    EXPECT_TRUE(tree->GetItemText(deepest).StartsWith("Folder 256/Folder 257/")) << tree->GetItemText(deepest);
    // Opening the folder that holds 99,745 folders side by side lays them
    // all out: the toolkit's tree measures each one (seconds, not measured).
    tree->Expand(at);
    tree->EnsureVisible(deepest);
    Pump(1000);
    gaps.Reset();
    // The press on its label, as the tree reports it (the label lies far to
    // the right, past 256 indents).
    frame->Send(UWM_FOLDER_SELECTED, CXHtmlTree::kHitOnItemLabel,
                static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(deepest.GetID())));
    WaitLong();
    EXPECT_LT(gaps.MaxMs(), kStepGapMs) << "listing";
    EXPECT_EQ(frame->GetItemGrid()->GetNumberRows(), 1);
    const fs::path report = fs::path(test::TempDir()) / "deep";
    Prompter().choices.push_back(report.string());
    gaps.Reset();
    Press(ID_EXPORT_LIST_TO_HTML);
    Pump(100);
    EXPECT_LT(gaps.MaxMs(), kStepGapMs) << "report";

    // Snapshot round trip: the same tree comes back.
    const unsigned count = tree->GetCount();
    const fs::path snapshot = fs::path(test::TempDir()) / "deep";
    Prompter().choices.push_back(snapshot.string());
    gaps.Reset();
    Press(ID_SAVE_SNAPSHOT);
    Pump(100);
    EXPECT_LT(gaps.MaxMs(), kStepGapMs) << "snapshot save";
    EXPECT_EQ(Prompter().Texts().back(), u"Saving of Tessaloom Snapshot has been completed successfully.");
    Prompter().choices.push_back(snapshot.string() + ".PSTRECZORBEX");
    gaps.Reset();
    Press(ID_LOAD_SNAPSHOT);
    WaitLong();
    EXPECT_LT(gaps.MaxMs(), 2000) << "snapshot load";  // the tree control's fill, as at open
    EXPECT_EQ(Prompter().Texts().back(), u"Loading snapshot process completed.");
    EXPECT_EQ(tree->GetCount(), count);
    EXPECT_EQ(ShownDepth(), CXHtmlTree::kMaxShownDepth + 1);
    gui_test::Screenshot(frame, "deep_tree_snapshot");
}

}  // namespace
}  // namespace qt

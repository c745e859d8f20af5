// A file whose folders form one chain 100,000 deep, through the real frame:
// open, check the top, save, search, report and a snapshot round trip end
// without a crash and without holding up the event loop, and the message in
// the deepest folder is saved and found.
#include <wx/timer.h>

#include <algorithm>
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
    GapMeter() {
        Reset();
        Start(10);
    }
    void Notify() override {
        const auto now = std::chrono::steady_clock::now();
        if (m_last) m_max = std::max(m_max, now - *m_last);
        m_last = now;
    }
    long long MaxMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(m_max).count(); }
    // The gap of a step, also printed, so that a run shows the figures.
    long long Of(const char* step) const {
        const long long ms = MaxMs();
        std::printf("event-loop gap, %s: %lld ms\n", step, ms);
        return ms;
    }
    // Measures from now on: a step that runs at once after the reset counts.
    void Reset() {
        m_last = std::chrono::steady_clock::now();
        m_max = {};
    }

private:
    std::optional<std::chrono::steady_clock::time_point> m_last;
    std::chrono::steady_clock::duration m_max{};
};

// The longest the event loop may stand still in a step. Each step holds it
// for a few tens of milliseconds at most on an idle machine (the folder
// tree's fills and copies run in slices of 20 ms); the bound leaves room for
// test programs running side by side, where the scheduler alone holds this
// one back for a tenth of a second (seen: 90 ms with the main thread not
// running). It still catches a step that works through the folder chain on
// the window thread in one go (a few hundred milliseconds to seconds).
constexpr long long kStepGapMs = 250;
// Two steps still do one larger piece on the window thread, each under
// 100 ms on an idle machine: the search dialog's construction (its icons
// drawn, besides the first slice of its tree copy), and emptying the folder
// tree of 100,000 items when a snapshot is loaded (the toolkit's tree
// deletes its items in one call).
constexpr long long kOneGoGapMs = 500;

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

std::string BuildChain(int depth = kDepth) {
    PstBuilder b(Layout::Unicode, Encoding::Permute);
    Nid folder = PstBuilder::kIpmSubtree;
    for (int i = 0; i < depth; ++i) folder = b.AddFolder(folder, u"Folder " + U16(std::to_string(i + 1)));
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
    // The 100,000 items go into the toolkit's tree control a slice at a
    // time; the operation holds until the last slice is in.
    EXPECT_LT(gaps.Of("open"), kStepGapMs);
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
    EXPECT_LT(gaps.Of("check"), kStepGapMs);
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
    EXPECT_LT(gaps.Of("save"), kStepGapMs);
    std::size_t mails = 0;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file() && e.path().filename() == "At the bottom.eml") ++mails;
    EXPECT_EQ(mails, 1u);

    // Search: the dialog's copy of the tree, every folder checked.
    std::size_t rows = 0;
    long long searchGap = 0;
    long long dialogGap = 0;
    wxTheApp->CallAfter([&] {
        auto* dlg = FindModal<CKorvidSearchMessageDlg>();
        if (!dlg) return;
        // The dialog copies the folder tree a slice at a time.
        WaitUntil([&] { return !dlg->IsCopyingTree(); }, kLongWaitMs);
        dialogGap = gaps.Of("search dialog open");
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
    EXPECT_LT(dialogGap, kOneGoGapMs) << "search dialog open";
    std::printf("event-loop gap, search: %lld ms\n", searchGap);
    EXPECT_LT(searchGap, kStepGapMs) << "search";
    EXPECT_LT(gaps.Of("search and close"), kStepGapMs);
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
    EXPECT_LT(gaps.Of("listing"), kStepGapMs);
    EXPECT_EQ(frame->GetItemGrid()->GetNumberRows(), 1);
    const fs::path report = fs::path(test::TempDir()) / "deep";
    Prompter().choices.push_back(report.string());
    gaps.Reset();
    Press(ID_EXPORT_LIST_TO_HTML);
    Pump(100);
    EXPECT_LT(gaps.Of("report"), kStepGapMs);

    // Snapshot round trip: the same tree comes back.
    const unsigned count = tree->GetCount();
    const fs::path snapshot = fs::path(test::TempDir()) / "deep";
    Prompter().choices.push_back(snapshot.string());
    gaps.Reset();
    Press(ID_SAVE_SNAPSHOT);
    WaitLong();
    EXPECT_LT(gaps.Of("snapshot save"), kStepGapMs);
    EXPECT_EQ(Prompter().Texts().back(), u"Saving of Tessaloom Snapshot has been completed successfully.");
    Prompter().choices.push_back(snapshot.string() + ".PSTRECZORBEX");
    gaps.Reset();
    Press(ID_LOAD_SNAPSHOT);
    WaitLong();
    EXPECT_LT(gaps.Of("snapshot load"), kOneGoGapMs);
    EXPECT_EQ(Prompter().Texts().back(), u"Loading snapshot process completed.");
    EXPECT_EQ(tree->GetCount(), count);
    EXPECT_EQ(ShownDepth(), CXHtmlTree::kMaxShownDepth + 1);
    gui_test::Screenshot(frame, "deep_tree_snapshot");
}

// The folder tree fills a slice at a time while the scan holds the
// operation: commands and Close are refused, Stop leaves the fill to finish,
// and a Close that cannot be refused ends the fill and the scan at once.
TEST_F(DeepTreeTest, TheOperationHoldsWhileTheTreeFills) {
    constexpr int kShorterChain = 50000;
    const std::string path = BuildChain(kShorterChain);
    Open(path, kStandard);
    ASSERT_TRUE(WaitUntil([&] { return frame->IsFillingFolderTree(); }, kLongWaitMs));
    EXPECT_TRUE(Gate().IsRunning());
    Press(ID_SAVE_RECOVERED_DATA);
    EXPECT_EQ(Prompter().Texts().back(), kBusyRefusalText);
    EXPECT_FALSE(frame->Close());
    EXPECT_EQ(Prompter().Texts().back(), kCloseRefusal);
    Prompter().answers = {PromptAnswer::Yes};
    Press(ID_STOP);
    WaitLong();
    EXPECT_FALSE(frame->IsFillingFolderTree());
    EXPECT_GE(frame->GetFolderTree()->GetCount(), static_cast<unsigned>(kShorterChain + 2));
    // The scan's last lines come after the fill's.
    const std::vector<wxString> log = Log();
    const auto flat = std::find(log.begin(), log.end(),
                                "Folders deeper than 256 levels are shown under the folder of that level, named by "
                                "their path below it.");
    ASSERT_NE(flat, log.end());
    EXPECT_NE(flat + 1, log.end());

    Open(path, kStandard);
    ASSERT_TRUE(WaitUntil([&] { return frame->IsFillingFolderTree(); }, kLongWaitMs));
    frame->Close(true);
    ASSERT_TRUE(WaitUntil([&] { return !frameRef; }, 5000));
    EXPECT_FALSE(Gate().IsRunning());
}

}  // namespace
}  // namespace qt

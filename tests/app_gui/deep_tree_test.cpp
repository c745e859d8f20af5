// A file whose folders form one chain 100,000 deep, through the real frame:
// open, check the top, save, search, opening the folders shown flat, report
// and a snapshot round trip end without a crash and without holding up the
// event loop (no gap of 100 ms of the window thread's work), and the message
// in the deepest folder is saved and found.
#include <dlfcn.h>
#include <wx/thread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/ui/folder_tree_filler.h"
#include "app/ui/save_rec_data_dlg.h"
#include "app/ui/search_message_dlg.h"
#include "open_fixture.h"
#include "test_support.h"

namespace qt {
namespace {

using namespace qt::open_test;
using namespace qt::fixtures;
using gui_test::Pump;
using gui_test::WaitUntil;
namespace fs = std::filesystem;

constexpr int kDepth = 100000;

using test::ThreadCpuTime;

// The longest stretch of work the event loop did between two looks at its
// input (two calls of the toolkit main loop's poll), as the window thread's
// own processor time and as wall time. A turn of the loop dispatches what is
// ready, then polls again: what one turn takes is how long the window does
// not answer. Measured turn by turn, a machine busy with other programs does
// not join several short turns into one gap (as the time between two ticks
// of a timer would, the timer's tick waiting for the thread). Wall time
// includes what other programs take from this one and is only printed.
class GapMeter {
public:
    struct Gap {
        long long wallMs = 0;
        long long cpuMs = 0;
    };

    GapMeter() {
        Reset();
        using PollFunc = int (*)(void*, unsigned, int);
        void* context = GlibCall<void* (*)()>("g_main_context_default")();
        s_poll = GlibCall<PollFunc (*)(void*)>("g_main_context_get_poll_func")(context);
        s_meter = this;
        GlibCall<void (*)(void*, PollFunc)>("g_main_context_set_poll_func")(context, &Poll);
    }
    ~GapMeter() {
        GlibCall<void (*)(void*, int (*)(void*, unsigned, int))>("g_main_context_set_poll_func")(
            GlibCall<void* (*)()>("g_main_context_default")(), s_poll);
        s_meter = nullptr;
    }
    GapMeter(const GapMeter&) = delete;
    GapMeter& operator=(const GapMeter&) = delete;

    // The longest turn so far, the one still going on included.
    Gap Max() const {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        const auto wall = std::max(m_wall, std::chrono::steady_clock::now() - m_last);
        const auto cpu = std::max(m_cpu, ThreadCpuTime() - m_lastCpu);
        return {duration_cast<milliseconds>(wall).count(), duration_cast<milliseconds>(cpu).count()};
    }
    // The gap of a step, also printed, so that a run shows the figures.
    Gap Of(const char* step) const {
        const Gap gap = Max();
        std::printf("event-loop gap, %s: %lld ms wall, %lld ms processor\n", step, gap.wallMs, gap.cpuMs);
        return gap;
    }
    // Measures from now on: a step that runs at once after the reset counts.
    void Reset() {
        m_last = std::chrono::steady_clock::now();
        m_lastCpu = ThreadCpuTime();
        m_wall = {};
        m_cpu = {};
    }

private:
    template <class Fn>
    static Fn GlibCall(const char* name) {
        auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
        if (!fn) std::abort();  // GLib is loaded with the toolkit
        return fn;
    }
    // The loop's poll: the turn before it ends where it starts, the next
    // begins where it returns. Only the window thread's turns count.
    static int Poll(void* fds, unsigned count, int timeout) {
        GapMeter* meter = wxIsMainThread() ? s_meter : nullptr;
        if (meter) meter->EndTurn();
        const int result = s_poll(fds, count, timeout);
        if (meter) meter->StartTurn();
        return result;
    }
    void EndTurn() {
        m_wall = std::max(m_wall, std::chrono::steady_clock::now() - m_last);
        m_cpu = std::max(m_cpu, ThreadCpuTime() - m_lastCpu);
    }
    void StartTurn() {
        m_last = std::chrono::steady_clock::now();
        m_lastCpu = ThreadCpuTime();
    }

    static inline GapMeter* s_meter = nullptr;
    static inline int (*s_poll)(void*, unsigned, int) = nullptr;
    std::chrono::steady_clock::time_point m_last;
    std::chrono::nanoseconds m_lastCpu{};
    std::chrono::steady_clock::duration m_wall{};
    std::chrono::nanoseconds m_cpu{};
};

// The most work the window thread may do in one go in any step: each step
// does at most a few tens of milliseconds in one turn of the event loop
// (the folder tree is emptied and filled, and copied, in slices of 20 ms; a
// group of folders shown flat is laid out in one go). Counted in
// the thread's processor time, so that other programs running on the
// machine do not add to it; the wall time of the same gap is printed
// beside it, and says as much about the machine as about the program.
constexpr long long kStepCpuMs = 100;

#define EXPECT_SMOOTH(gap, step)                   \
    do {                                           \
        const GapMeter::Gap g_ = (gap);            \
        EXPECT_LT(g_.cpuMs, kStepCpuMs) << (step); \
    } while (false)

class DeepTreeTest : public OpenRecoveryTest {
protected:
    void Press(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        frame->ProcessWindowEvent(event);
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
    // The 100,000 items go into the toolkit's tree control a slice at a
    // time; the operation holds until the last slice is in.
    EXPECT_SMOOTH(gaps.Of("open"), "open");
    gui_test::Screenshot(frame, "deep_tree_open");

    // Shown at most the stated depth, the rest flat below its last level,
    // in groups.
    CXHtmlTree* tree = frame->GetFolderTree();
    constexpr int kFlat = kDepth - static_cast<int>(CXHtmlTree::kMaxShownDepth) + 1;  // Folder 256 and below
    constexpr int kGroup = static_cast<int>(CFolderTreeFiller::kFlatGroupSize);
    constexpr int kGroups = (kFlat + kGroup - 1) / kGroup;
    static_assert(kFlat % kGroup != 0, "the last group holds fewer");
    // The file, its top, the chain and the groups at least.
    EXPECT_GE(tree->GetCount(), static_cast<unsigned>(kDepth + 2 + kGroups));
    EXPECT_EQ(ShownDepth(), CXHtmlTree::kMaxShownDepth + 2);
    EXPECT_TRUE(Logged(u"Folders deeper than 256 levels are shown under the folder of that level, named by their "
                       u"path below it."));

    gaps.Reset();
    tree->SetCheck(tree->GetRootItem(), true);
    Pump(100);
    EXPECT_SMOOTH(gaps.Of("check"), "check");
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
    WaitForEnd();
    EXPECT_SMOOTH(gaps.Of("save"), "save");
    std::size_t mails = 0;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file() && e.path().filename() == "At the bottom.eml") ++mails;
    EXPECT_EQ(mails, 1u);

    // Search: the dialog's copy of the tree, every folder checked.
    std::size_t rows = 0;
    GapMeter::Gap searchGap;
    GapMeter::Gap dialogGap;
    wxTheApp->CallAfter([&] {
        auto* dlg = FindModal<CKorvidSearchMessageDlg>();
        if (!dlg) return;
        // The dialog copies the folder tree a slice at a time.
        WaitUntil([&] { return !dlg->IsCopyingTree(); });
        dialogGap = gaps.Of("search dialog open");
        gaps.Reset();
        dlg->m_tree->SetCheck(dlg->m_tree->GetRootItem(), true);
        dlg->m_editFrom->SetValue("deep");
        dlg->OnBnClickedFind();
        WaitUntil([&] { return !dlg->IsSearching(); });
        Pump(200);
        searchGap = gaps.Of("search");
        rows = static_cast<std::size_t>(dlg->m_listResults->GetItemCount());
        gui_test::DialogScreenshot(dlg, "deep_tree_search");
        dlg->Close();
    });
    gaps.Reset();
    Press(ID_SEARCH_MESSAGES);
    EXPECT_SMOOTH(dialogGap, "search dialog open");
    EXPECT_SMOOTH(searchGap, "search");
    EXPECT_EQ(rows, 1u);
    // The dialog's copy of the tree is emptied a slice at a time once the
    // dialog has gone.
    EXPECT_TRUE(frame->IsDiscardingTrees());
    EXPECT_TRUE(WaitUntil([&] { return !frame->IsDiscardingTrees(); }));
    Pump(50);
    EXPECT_SMOOTH(gaps.Of("search and close"), "search and close");

    // The chain runs down from "Top of Personal Folders" to its last shown
    // level, which holds the groups of the deeper folders; the last group's
    // last folder is the deepest.
    wxTreeItemId at = FindItem("Folder 1");
    ASSERT_TRUE(at.IsOk());
    while (tree->GetChildrenCount(at, false) == 1) {
        wxTreeItemIdValue cookie;
        at = tree->GetFirstChild(at, cookie);
    }
    EXPECT_EQ(tree->GetItemText(at), "Folder 255");
    ASSERT_EQ(tree->GetChildrenCount(at, false), static_cast<std::size_t>(kGroups));
    wxTreeItemIdValue cookie;
    auto label = [](int first, int last) {
        return wxString::FromUTF8("Folders " + std::to_string(first) + "\u2013" + std::to_string(last) + " of " +
                                  std::to_string(kFlat));
    };
    EXPECT_EQ(tree->GetItemText(tree->GetFirstChild(at, cookie)), label(1, kGroup));
    const wxTreeItemId lastGroup = tree->GetLastChild(at);
    EXPECT_EQ(tree->GetItemText(lastGroup), label((kGroups - 1) * kGroup + 1, kFlat));
    EXPECT_EQ(tree->GetChildrenCount(lastGroup, false), static_cast<std::size_t>(kFlat % kGroup));
    EXPECT_EQ(tree->GetItemNode(lastGroup), CXHtmlTree::kNoNode);
    EXPECT_TRUE(tree->GetCheck(lastGroup));
    const wxTreeItemId deepest = tree->GetLastChild(lastGroup);
    ASSERT_TRUE(deepest.IsOk());
    EXPECT_TRUE(tree->GetItemText(deepest).EndsWith("Folder 99999/Folder 100000")) << tree->GetItemText(deepest);
    EXPECT_TRUE(tree->GetItemText(deepest).StartsWith("Folder 256/Folder 257/")) << tree->GetItemText(deepest);

    // Opening the folder that shows the deeper folders lays out its groups;
    // opening a group lays out its folders.
    gaps.Reset();
    tree->Expand(at);
    tree->EnsureVisible(lastGroup);
    Pump(200);
    EXPECT_SMOOTH(gaps.Of("expand the flat folder"), "expand the flat folder");
    gaps.Reset();
    wxTreeItemId firstGroup = tree->GetFirstChild(at, cookie);
    tree->Expand(firstGroup);
    tree->EnsureVisible(tree->GetFirstChild(firstGroup, cookie));
    Pump(200);
    EXPECT_SMOOTH(gaps.Of("expand a group"), "expand a group");
    EXPECT_EQ(tree->GetStateIndex(tree->GetFirstChild(firstGroup, cookie)) & 3, kStateChecked);
    {
        // The picture shows the rows from the last shown level on, far to
        // the right of the tree's left edge.
        tree->EnsureVisible(at);
        Pump(100);
        wxRect rect;
        int unitX = 1, unitY = 1;
        tree->GetScrollPixelsPerUnit(&unitX, &unitY);
        if (tree->GetBoundingRect(at, rect, true) && unitX > 0) {
            const int x = tree->GetViewStart().x * unitX + rect.x - 2 * CXHtmlTree::kCheckboxSize;
            tree->Scroll(std::max(0, x / unitX), -1);
        }
        gui_test::Screenshot(frame, "deep_tree_flat_expanded");
    }
    gaps.Reset();
    tree->Expand(lastGroup);
    tree->EnsureVisible(deepest);
    Pump(200);
    EXPECT_SMOOTH(gaps.Of("expand the last group"), "expand the last group");

    // The bottom folder lists its message; the report holds it.
    gaps.Reset();
    // The press on its label, as the tree reports it (the label lies far to
    // the right, past 258 indents).
    frame->Send(UWM_FOLDER_SELECTED, CXHtmlTree::kHitOnItemLabel,
                static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(deepest.GetID())));
    WaitForEnd();
    EXPECT_SMOOTH(gaps.Of("listing"), "listing");
    EXPECT_EQ(frame->GetItemGrid()->GetNumberRows(), 1);
    // A press on a group's label lists nothing: it stands for no folder.
    frame->Send(UWM_FOLDER_SELECTED, CXHtmlTree::kHitOnItemLabel,
                static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(lastGroup.GetID())));
    Pump(100);
    EXPECT_FALSE(Gate().IsRunning());
    EXPECT_EQ(frame->GetItemGrid()->GetNumberRows(), 1);
    const fs::path report = fs::path(test::TempDir()) / "deep";
    Prompter().choices.push_back(report.string());
    gaps.Reset();
    Press(ID_EXPORT_LIST_TO_HTML);
    Pump(100);
    EXPECT_SMOOTH(gaps.Of("report"), "report");

    // Snapshot round trip: the same tree comes back. The old tree is
    // emptied a slice at a time before the new one goes in.
    const unsigned count = tree->GetCount();
    const fs::path snapshot = fs::path(test::TempDir()) / "deep";
    Prompter().choices.push_back(snapshot.string());
    gaps.Reset();
    Press(ID_SAVE_SNAPSHOT);
    WaitForEnd();
    EXPECT_SMOOTH(gaps.Of("snapshot save"), "snapshot save");
    EXPECT_EQ(Prompter().Texts().back(), u"Saving of Tessaloom Snapshot has been completed successfully.");
    Prompter().choices.push_back(snapshot.string() + ".PSTRECZORBEX");
    gaps.Reset();
    Press(ID_LOAD_SNAPSHOT);
    WaitForEnd();
    EXPECT_SMOOTH(gaps.Of("snapshot load"), "snapshot load");
    EXPECT_EQ(Prompter().Texts().back(), u"Loading snapshot process completed.");
    EXPECT_EQ(tree->GetCount(), count);
    EXPECT_EQ(ShownDepth(), CXHtmlTree::kMaxShownDepth + 2);
    gui_test::Screenshot(frame, "deep_tree_snapshot");
}

// The folder tree fills a slice at a time while the scan holds the
// operation: commands and Close are refused, Stop leaves the fill to finish,
// and a Close that cannot be refused ends the fill and the scan at once.
TEST_F(DeepTreeTest, TheOperationHoldsWhileTheTreeFills) {
    constexpr int kShorterChain = 50000;
    const std::string path = BuildChain(kShorterChain);
    Open(path, kStandard);
    ASSERT_TRUE(WaitUntil([&] { return frame->IsFillingFolderTree(); }));
    EXPECT_TRUE(Gate().IsRunning());
    Press(ID_SAVE_RECOVERED_DATA);
    EXPECT_EQ(Prompter().Texts().back(), kBusyRefusalText);
    EXPECT_FALSE(frame->Close());
    EXPECT_EQ(Prompter().Texts().back(), kCloseRefusal);
    Prompter().answers = {PromptAnswer::Yes};
    Press(ID_STOP);
    WaitForEnd();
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
    ASSERT_TRUE(WaitUntil([&] { return frame->IsFillingFolderTree(); }));
    frame->Close(true);
    ASSERT_TRUE(WaitUntil([&] { return !frameRef; }));
    EXPECT_FALSE(Gate().IsRunning());
}

}  // namespace
}  // namespace qt

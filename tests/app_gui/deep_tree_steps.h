// A file whose folders form one chain 100,000 deep, through the real frame:
// open, check the top, save, search, opening the folders shown flat, report
// and a snapshot round trip, each step checked for what it does and measured
// for the longest turn of the event loop it took (gap_meter.h). The deep
// tree's test bounds those turns; bench_deep_tree prints them.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/ui/folder_tree_filler.h"
#include "app/ui/save_rec_data_dlg.h"
#include "app/ui/search_message_dlg.h"
#include "gap_meter.h"
#include "open_fixture.h"
#include "test_support.h"

namespace qt::deep_tree {

using namespace qt::open_test;
using namespace qt::fixtures;
using gui_test::Pump;
using gui_test::WaitUntil;
namespace fs = std::filesystem;

inline constexpr int kDepth = 100000;

inline std::string BuildChain(int depth = kDepth) {
    PstBuilder b(Layout::Unicode, Encoding::Permute);
    Nid folder = PstBuilder::kIpmSubtree;
    for (int i = 0; i < depth; ++i) folder = b.AddFolder(folder, u"Folder " + U16(std::to_string(i + 1)));
    b.AddMessage(folder, Mail(u"At the bottom", u"Deep Sender"));
    const std::string path = test::TempDir() + "/chain.pst";
    b.BuildToFile(path);
    return path;
}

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

    // Runs every step, checking what each does; seen(step, gap) is told the
    // longest turn of the event loop of each.
    void RunSteps(const std::function<void(const char*, const gui_test::GapMeter::Gap&)>& seen) {
        const std::string path = BuildChain();
        gui_test::GapMeter gaps;
        OpenAndWait(path, kStandard);
        // The 100,000 items go into the toolkit's tree control a slice at a
        // time; the operation holds until the last slice is in.
        seen("open", gaps.Max());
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
        seen("check", gaps.Max());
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
        seen("save", gaps.Max());
        std::size_t mails = 0;
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (e.is_regular_file() && e.path().filename() == "At the bottom.eml") ++mails;
        EXPECT_EQ(mails, 1u);

        // Search: the dialog's copy of the tree, every folder checked.
        std::size_t rows = 0;
        gui_test::GapMeter::Gap searchGap;
        gui_test::GapMeter::Gap dialogGap;
        wxTheApp->CallAfter([&] {
            auto* dlg = FindModal<CKorvidSearchMessageDlg>();
            if (!dlg) return;
            // The dialog copies the folder tree a slice at a time.
            WaitUntil([&] { return !dlg->IsCopyingTree(); });
            dialogGap = gaps.Max();
            gaps.Reset();
            dlg->m_tree->SetCheck(dlg->m_tree->GetRootItem(), true);
            dlg->m_editFrom->SetValue("deep");
            dlg->OnBnClickedFind();
            WaitUntil([&] { return !dlg->IsSearching(); });
            Pump(200);
            searchGap = gaps.Max();
            rows = static_cast<std::size_t>(dlg->m_listResults->GetItemCount());
            gui_test::DialogScreenshot(dlg, "deep_tree_search");
            dlg->Close();
        });
        gaps.Reset();
        Press(ID_SEARCH_MESSAGES);
        seen("search dialog open", dialogGap);
        seen("search", searchGap);
        EXPECT_EQ(rows, 1u);
        // The dialog's copy of the tree is emptied a slice at a time once the
        // dialog has gone.
        EXPECT_TRUE(frame->IsDiscardingTrees());
        EXPECT_TRUE(WaitUntil([&] { return !frame->IsDiscardingTrees(); }));
        Pump(50);
        seen("search and close", gaps.Max());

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
        seen("expand the flat folder", gaps.Max());
        gaps.Reset();
        wxTreeItemId firstGroup = tree->GetFirstChild(at, cookie);
        tree->Expand(firstGroup);
        tree->EnsureVisible(tree->GetFirstChild(firstGroup, cookie));
        Pump(200);
        seen("expand a group", gaps.Max());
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
        seen("expand the last group", gaps.Max());

        // The bottom folder lists its message; the report holds it.
        gaps.Reset();
        // The press on its label, as the tree reports it (the label lies far to
        // the right, past 258 indents).
        frame->Send(UWM_FOLDER_SELECTED, CXHtmlTree::kHitOnItemLabel,
                    static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(deepest.GetID())));
        WaitForEnd();
        seen("listing", gaps.Max());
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
        seen("report", gaps.Max());

        // Snapshot round trip: the same tree comes back. The old tree is
        // emptied a slice at a time before the new one goes in.
        const unsigned count = tree->GetCount();
        const fs::path snapshot = fs::path(test::TempDir()) / "deep";
        Prompter().choices.push_back(snapshot.string());
        gaps.Reset();
        Press(ID_SAVE_SNAPSHOT);
        WaitForEnd();
        seen("snapshot save", gaps.Max());
        EXPECT_EQ(Prompter().Texts().back(), u"Saving of Tessaloom Snapshot has been completed successfully.");
        Prompter().choices.push_back(snapshot.string() + ".PSTRECZORBEX");
        gaps.Reset();
        Press(ID_LOAD_SNAPSHOT);
        WaitForEnd();
        seen("snapshot load", gaps.Max());
        EXPECT_EQ(Prompter().Texts().back(), u"Loading snapshot process completed.");
        EXPECT_EQ(tree->GetCount(), count);
        EXPECT_EQ(ShownDepth(), CXHtmlTree::kMaxShownDepth + 2);
        gui_test::Screenshot(frame, "deep_tree_snapshot");
    }
};

}  // namespace qt::deep_tree

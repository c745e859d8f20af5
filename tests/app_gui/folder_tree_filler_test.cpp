// The folder pane's fill from a scan's tree model: folders below the last
// shown level go flat under the folder of that level, in groups when there
// are more than a group holds; the checks reach through the groups; a large
// tree already in the control is emptied a slice at a time and leaves the
// control and its check model as if it had been empty.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/core/folder_tree_model.h"
#include "app/ui/folder_tree_filler.h"
#include "app/ui/xhtml_tree.h"
#include "gui_support.h"

namespace qt {
namespace {

constexpr std::size_t kShown = CXHtmlTree::kMaxShownDepth;
constexpr std::size_t kGroup = CFolderTreeFiller::kFlatGroupSize;

// The file at the top, a chain of kShown folders below it, and `flat`
// folders below the chain's last one: half of them a chain on, the rest side
// by side under its first (the order of a breadth-first walk is not the
// order of the model's ids).
struct DeepModel {
    std::shared_ptr<FolderTreeModel> model = std::make_shared<FolderTreeModel>();
    int last = FolderTreeModel::kNoItem;  // the chain's last shown folder
    std::vector<int> flat;

    explicit DeepModel(std::size_t flatCount) {
        int at = model->InsertItem(u"file.pst", 0, FolderTreeModel::kNoItem, false);
        for (std::size_t i = 1; i <= kShown; ++i)
            at = model->InsertItem(u"Folder " + Num(i), 10, at, false);
        last = at;
        for (std::size_t i = 0; i < flatCount; ++i) {
            const int parent = i < flatCount / 2 ? at : (flat.empty() ? last : flat.front());
            const int id = model->InsertItem(u"Deep " + Num(i + 1), 10, parent, false);
            if (i < flatCount / 2) at = id;
            flat.push_back(id);
        }
    }
    static std::u16string Num(std::size_t n) {
        const std::string s = std::to_string(n);
        return std::u16string(s.begin(), s.end());
    }
};

class FolderTreeFillerTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "folder tree", wxPoint(40, 40), wxSize(400, 400));
        tree = new CXHtmlTree(frame, wxID_ANY);
        tree->AssignImageList(CXHtmlTree::CreateFolderImageList(tree->GetBackgroundColour()));
        frame->Show();
        gui_test::Pump(50);
    }
    void TearDown() override {
        filler.reset();
        frame->Destroy();
        gui_test::Pump(20);
    }
    // Fills in slices with no time to spare; returns the number of slices.
    int Fill(std::shared_ptr<const FolderTreeModel> model) {
        filler = std::make_unique<CFolderTreeFiller>(*tree, std::move(model));
        int slices = 1;
        while (!filler->Run(std::chrono::steady_clock::duration::zero())) ++slices;
        items = filler->TakeTreeItems();
        return slices;
    }
    std::size_t Children(const wxTreeItemId& item) const { return tree->GetChildrenCount(item, false); }

    wxFrame* frame = nullptr;
    CXHtmlTree* tree = nullptr;
    std::unique_ptr<CFolderTreeFiller> filler;
    std::vector<wxTreeItemId> items;  // by model id
};

TEST_F(FolderTreeFillerTest, FoldersShownFlatGoIntoGroupsWhenThereAreMoreThanAGroupHolds) {
    struct Case {
        std::size_t flat;
        std::size_t groups;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {kGroup, 0}, {kGroup + 1, 2}, {2 * kGroup + kGroup / 2, 3}};
    auto label = [](std::size_t first, std::size_t last, std::size_t of) {
        return wxString::FromUTF8("Folders " + std::to_string(first) + "\u2013" + std::to_string(last) + " of " +
                                  std::to_string(of));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flat);
        DeepModel deep(c.flat);
        Fill(deep.model);
        const wxTreeItemId holder = items[static_cast<std::size_t>(deep.last)];
        ASSERT_TRUE(holder.IsOk());
        EXPECT_EQ(tree->GetCount(), deep.model->Size() + c.groups);
        EXPECT_EQ(filler->Flattened(), c.flat > 0);
        EXPECT_EQ(Children(holder), c.groups ? c.groups : c.flat);
        // Each flat folder sits in the group of its place in the walk, or
        // right under the last shown folder; each group is full but
        // the last.
        for (std::size_t i = 0; i < deep.flat.size(); ++i) {
            const wxTreeItemId item = items[static_cast<std::size_t>(deep.flat[i])];
            ASSERT_TRUE(item.IsOk());
            const wxTreeItemId parent = tree->GetItemParent(item);
            if (c.groups == 0) {
                EXPECT_EQ(parent, holder);
                continue;
            }
            EXPECT_EQ(tree->GetItemParent(parent), holder);
            EXPECT_EQ(tree->GetItemNode(parent), CXHtmlTree::kNoNode);
        }
        if (c.groups > 0) {
            wxTreeItemIdValue cookie;
            const wxTreeItemId first = tree->GetFirstChild(holder, cookie);
            EXPECT_EQ(tree->GetItemText(first), label(1, kGroup, c.flat));
            EXPECT_EQ(Children(first), kGroup);
            EXPECT_EQ(tree->GetItemText(tree->GetLastChild(holder)),
                      label((c.groups - 1) * kGroup + 1, c.flat, c.flat));
            EXPECT_EQ(Children(tree->GetLastChild(holder)), c.flat - (c.groups - 1) * kGroup);
        }
        // A flat folder is named by its path below the last shown folder.
        if (c.flat >= 2) {
            EXPECT_EQ(tree->GetItemText(items[static_cast<std::size_t>(deep.flat[1])]), "Deep 1/Deep 2");
        }
    }
}

TEST_F(FolderTreeFillerTest, ChecksReachThroughTheGroups) {
    DeepModel deep(2 * kGroup + 1);
    deep.model->Item(deep.last).m_bChecked = true;
    Fill(deep.model);
    const wxTreeItemId holder = items[static_cast<std::size_t>(deep.last)];
    wxTreeItemIdValue cookie;
    const wxTreeItemId firstGroup = tree->GetFirstChild(holder, cookie);
    const wxTreeItemId lastGroup = tree->GetLastChild(holder);
    // The checked folder's branch is checked, groups included.
    EXPECT_TRUE(tree->GetCheck(holder));
    EXPECT_TRUE(tree->GetCheck(firstGroup));
    EXPECT_TRUE(tree->GetCheck(lastGroup));
    EXPECT_TRUE(tree->GetCheck(items[static_cast<std::size_t>(deep.flat.back())]));
    // One folder unchecked: its group and the folders above read as partly
    // checked, the other groups stay checked.
    const wxTreeItemId one = tree->GetFirstChild(firstGroup, cookie);
    tree->SetCheck(one, false);
    EXPECT_EQ(tree->GetStateIndex(firstGroup) & 3, kStateTriState);
    EXPECT_EQ(tree->GetStateIndex(holder) & 3, kStateTriState);
    EXPECT_EQ(tree->GetStateIndex(lastGroup) & 3, kStateChecked);
    // A group's check sets its folders, and only those.
    tree->SetCheck(lastGroup, false);
    EXPECT_FALSE(tree->GetCheck(tree->GetLastChild(lastGroup)));
    EXPECT_TRUE(tree->GetCheck(tree->GetLastChild(tree->GetPrevSibling(lastGroup))));
    tree->SetCheck(firstGroup, true);
    EXPECT_TRUE(tree->GetCheck(one));
    // The folders' checks as the save walk reads them: by model item.
    std::size_t checked = 0;
    for (const int id : deep.flat) checked += tree->GetCheck(items[static_cast<std::size_t>(id)]) ? 1 : 0;
    EXPECT_EQ(checked, 2 * kGroup);
}

TEST_F(FolderTreeFillerTest, ALargeTreeIsEmptiedInSlicesBeforeTheNextFill) {
    DeepModel big(CFolderTreeFiller::kClearAtOnce);
    Fill(big.model);
    ASSERT_GT(tree->GetCount(), CFolderTreeFiller::kClearAtOnce);
    tree->SetCheck(tree->GetRootItem(), true);

    // A small tree after it: the old items go a piece per step.
    DeepModel small(3);
    const int slices = Fill(small.model);
    EXPECT_GT(slices, 10);
    EXPECT_EQ(tree->GetCount(), small.model->Size());
    EXPECT_EQ(tree->GetCheckedCount(), 0);
    tree->SetCheck(tree->GetRootItem(), true);
    EXPECT_EQ(tree->GetCheckedCount(), static_cast<int>(small.model->Size()));
    EXPECT_EQ(tree->GetItemText(items[static_cast<std::size_t>(small.flat.back())]), "Deep 1/Deep 3");

    // The same large tree twice: the second fill stands as the first did.
    Fill(big.model);
    const unsigned count = tree->GetCount();
    Fill(big.model);
    EXPECT_EQ(tree->GetCount(), count);
    EXPECT_TRUE(items[static_cast<std::size_t>(big.flat.back())].IsOk());

    // Without a model the fill only empties the tree.
    Fill(nullptr);
    EXPECT_EQ(tree->GetCount(), 0u);
    EXPECT_FALSE(tree->GetRootItem().IsOk());
    EXPECT_EQ(tree->GetCheckedCount(), 0);
}

}  // namespace
}  // namespace qt

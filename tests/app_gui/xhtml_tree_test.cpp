#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "app/ui/xhtml_tree.h"
#include "gui_support.h"

namespace qt {
namespace {

using gui_test::Pump;
using gui_test::WaitUntil;

// A frame with a folder tree like the one a scan leaves:
//   Mailbox.pst
//   +- Inbox (bold)
//   |  +- Projects (bold)
//   |  +- Receipts
//   +- Sent Items (bold)
//   +- Deleted Items
//   +- a folder with a long name
class TreeWindow {
public:
    explicit TreeWindow(const wxSize& size = wxSize(360, 320)) {
        frame = new wxFrame(nullptr, wxID_ANY, "folder tree", wxPoint(40, 40), size);
        tree = new CXHtmlTree(frame, 310);
        tree->AssignImageList(CXHtmlTree::CreateFolderImageList(tree->GetBackgroundColour()));
        tree->m_hNotifyWnd = &notify;
        notify.Bind(EVT_XHTMLTREE_FOLDER_SELECTED, [this](wxTreeEvent& e) {
            selected.push_back(e.GetItem());
            flags.push_back(e.GetInt());
        });
        root = tree->AddRoot("C:\\mail\\Mailbox.pst", CXHtmlTree::kImageStore, CXHtmlTree::kImageStore);
        // Children go in at the first place, as the tree fill does.
        other = tree->PrependItem(root, std::string(120, 'x') + " archive of older mail", CXHtmlTree::kImageFolder,
                                  CXHtmlTree::kImageFolder);
        deleted = tree->PrependItem(root, "Deleted Items", CXHtmlTree::kImageDeletedItems,
                                    CXHtmlTree::kImageDeletedItems);
        sent = tree->PrependItem(root, "Sent Items", CXHtmlTree::kImageSentItems, CXHtmlTree::kImageSentItems);
        inbox = tree->PrependItem(root, "Inbox", CXHtmlTree::kImageInbox, CXHtmlTree::kImageInbox);
        receipts = tree->PrependItem(inbox, "Receipts <2023> & more", CXHtmlTree::kImageFolder,
                                     CXHtmlTree::kImageFolder);
        projects = tree->PrependItem(inbox, "Projects", CXHtmlTree::kImageFolder, CXHtmlTree::kImageFolder);
        tree->SetItemNode(inbox, 17);
        tree->SetItemBold(inbox);
        tree->SetItemBold(projects);
        tree->SetItemBold(sent);
        tree->ExpandAll();
        frame->Show();
        frame->Raise();
        EXPECT_TRUE(WaitUntil([&] { return frame->IsShownOnScreen(); }));
        tree->SetFocus();
        EXPECT_TRUE(WaitUntil([&] { return wxWindow::FindFocus() == tree; }));
        gui_test::Settle();
    }
    ~TreeWindow() {
        frame->Destroy();
        Pump();
    }

    // A point on the item's row, in screen coordinates, where the hit test
    // gives the wanted flag.
    wxPoint Find(const wxTreeItemId& item, int wanted) {
        wxRect row;
        tree->GetBoundingRect(item, row);
        int y = row.y + row.height / 2;
        for (int x = 0; x < tree->GetClientSize().x; ++x) {
            int hit = 0;
            if (tree->HitTest(wxPoint(x, y), hit) == item && (hit & wanted)) {
                // Aim at the middle of the run of points with this flag.
                int end = x;
                while (end + 1 < tree->GetClientSize().x && tree->HitTest(wxPoint(end + 1, y), hit) == item &&
                       (hit & wanted))
                    ++end;
                return tree->ClientToScreen(wxPoint((x + end) / 2, y));
            }
        }
        ADD_FAILURE() << "no point with flag " << wanted;
        return wxPoint();
    }
    void Click(const wxPoint& screen) {
        wxUIActionSimulator sim;
        sim.MouseMove(screen);
        Pump(30);
        gui_test::Deliver([&] { sim.MouseClick(); });
    }
    void Key(int key) {
        wxUIActionSimulator sim;
        gui_test::Deliver([&] { sim.Char(key); });
    }

    wxFrame* frame;
    CXHtmlTree* tree;
    wxEvtHandler notify;
    std::vector<wxTreeItemId> selected;
    std::vector<int> flags;
    wxTreeItemId root, inbox, projects, receipts, sent, deleted, other;
};

TEST(XHtmlTree, SpaceTogglesTheSelectedItemsBranch) {
    TreeWindow w;
    w.tree->SelectItem(w.inbox);
    Pump();
    w.Key(WXK_SPACE);
    EXPECT_TRUE(w.tree->GetCheck(w.inbox));
    EXPECT_TRUE(w.tree->GetCheck(w.projects));
    EXPECT_TRUE(w.tree->GetCheck(w.receipts));
    EXPECT_EQ(w.tree->GetStateIndex(w.root), kStateTriState);
    EXPECT_FALSE(w.tree->GetCheck(w.root));
    // The checked walk in pre-order.
    EXPECT_EQ(w.tree->GetFirstCheckedItem(), w.inbox);
    EXPECT_EQ(w.tree->GetNextCheckedItem(w.inbox), w.projects);
    EXPECT_EQ(w.tree->GetNextCheckedItem(w.projects), w.receipts);
    EXPECT_FALSE(w.tree->GetNextCheckedItem(w.receipts).IsOk());
    w.Key(WXK_SPACE);
    EXPECT_EQ(w.tree->GetCheckedCount(), 0);
    EXPECT_TRUE(w.selected.empty());

    // Read-only: the space bar toggles nothing.
    w.tree->SetReadOnly(true);
    w.Key(WXK_SPACE);
    EXPECT_FALSE(w.tree->GetCheck(w.inbox));
}

TEST(XHtmlTree, ClickOnTheBoxTogglesAndSelectsWithoutNotice) {
    TreeWindow w;
    std::vector<wxTreeItemId> notices;
    w.tree->Bind(EVT_XHTMLTREE_CHECKBOX_CLICKED, [&](wxTreeEvent& e) { notices.push_back(e.GetItem()); });
    w.Click(w.Find(w.receipts, wxTREE_HITTEST_ONITEMSTATEICON));
    EXPECT_TRUE(w.tree->GetCheck(w.receipts));
    EXPECT_EQ(w.tree->GetSelection(), w.receipts);
    EXPECT_EQ(w.tree->GetStateIndex(w.receipts), kStateChecked + kStateHot);
    EXPECT_EQ(w.tree->GetStateIndex(w.inbox), kStateTriState);
    EXPECT_EQ(notices, std::vector<wxTreeItemId>{w.receipts});
    EXPECT_TRUE(w.selected.empty());

    // A click on the tri-state box of the parent checks the whole branch,
    // and the next one clears it.
    w.Click(w.Find(w.inbox, wxTREE_HITTEST_ONITEMSTATEICON));
    EXPECT_TRUE(w.tree->GetCheck(w.inbox));
    EXPECT_TRUE(w.tree->GetCheck(w.projects));
    EXPECT_EQ(w.tree->GetStateIndex(w.receipts), kStateChecked);  // the hot look went with the new image
    Pump(700);  // past the double-click time: a double click toggles the expansion instead
    w.Click(w.Find(w.inbox, wxTREE_HITTEST_ONITEMSTATEICON));
    EXPECT_EQ(w.tree->GetCheckedCount(), 0);
    EXPECT_TRUE(w.selected.empty());
}

TEST(XHtmlTree, ClickOnTheLabelSendsTheFolderOnceAndDoesNotToggle) {
    TreeWindow w;
    w.Click(w.Find(w.sent, wxTREE_HITTEST_ONITEMLABEL));
    ASSERT_EQ(w.selected.size(), 1u);
    EXPECT_EQ(w.selected[0], w.sent);
    EXPECT_EQ(w.flags[0], CXHtmlTree::kHitOnItemLabel);
    EXPECT_EQ(w.tree->GetSelection(), w.sent);
    EXPECT_FALSE(w.tree->GetCheck(w.sent));

    // The icon and the row beside the label select but send nothing.
    w.Click(w.Find(w.inbox, wxTREE_HITTEST_ONITEMICON));
    EXPECT_EQ(w.tree->GetSelection(), w.inbox);
    w.Click(w.Find(w.deleted, wxTREE_HITTEST_ONITEMRIGHT));
    EXPECT_EQ(w.selected.size(), 1u);
    EXPECT_EQ(w.tree->GetCheckedCount(), 0);
    EXPECT_EQ(w.tree->GetItemNode(w.inbox), 17);
    EXPECT_EQ(w.tree->GetItemNode(w.sent), CXHtmlTree::kNoNode);
}

TEST(XHtmlTree, DisabledItemIsSkippedByTheArrowsAndKeepsItsCheck) {
    TreeWindow w;
    w.tree->EnableItem(w.sent, false);
    w.tree->SelectItem(w.receipts);
    Pump();
    w.Key(WXK_DOWN);
    EXPECT_EQ(w.tree->GetSelection(), w.deleted);
    w.Key(WXK_UP);
    EXPECT_EQ(w.tree->GetSelection(), w.receipts);
    w.tree->SelectItem(w.sent);
    EXPECT_EQ(w.tree->GetSelection(), w.receipts);

    w.tree->SetCheck(w.root, true);
    EXPECT_FALSE(w.tree->GetCheck(w.sent));
    EXPECT_EQ(w.tree->GetStateIndex(w.sent), kStateUnchecked + kStateDisabled);
    EXPECT_EQ(w.tree->GetStateIndex(w.root), kStateTriState);
    // A click on its box changes nothing.
    w.Click(w.Find(w.sent, wxTREE_HITTEST_ONITEMSTATEICON));
    EXPECT_FALSE(w.tree->GetCheck(w.sent));
}

TEST(XHtmlTree, DeletingItemsKeepsTheCountsInStep) {
    TreeWindow w;
    // Every way in gives exactly one checkable item, in the toolkit's order.
    wxTreeItemId between = w.tree->InsertItem(w.root, w.sent, "Between");
    wxTreeItemId third = w.tree->InsertItem(w.inbox, 1, "Second");
    w.tree->SetCheck(w.root, true);
    EXPECT_EQ(w.tree->GetCheckedCount(), static_cast<int>(w.tree->GetCount()));
    std::vector<wxTreeItemId> walk;
    for (wxTreeItemId i = w.tree->GetFirstCheckedItem(); i.IsOk(); i = w.tree->GetNextCheckedItem(i)) walk.push_back(i);
    EXPECT_EQ(walk, (std::vector<wxTreeItemId>{w.root, w.inbox, w.projects, third, w.receipts, w.sent, between,
                                                w.deleted, w.other}));
    w.tree->SetCheck(w.root, false);
    w.tree->Delete(between);
    w.tree->Delete(third);

    w.tree->SetCheck(w.projects, true);
    w.tree->Delete(w.receipts);
    EXPECT_TRUE(w.tree->GetCheck(w.inbox));
    EXPECT_EQ(w.tree->GetCheckedCount(), 2);
    w.tree->DeleteChildren(w.root);
    EXPECT_EQ(w.tree->GetCheckedCount(), 0);
    EXPECT_EQ(w.tree->GetStateIndex(w.root), kStateUnchecked);
    // The one root stays the only root; children under it are fine.
    EXPECT_FALSE(w.tree->AddRoot("second").IsOk());
    wxTreeItemId child = w.tree->AppendItem(w.root, "Lost & Found", CXHtmlTree::kImageStore);
    w.tree->SetCheck(child, true);
    EXPECT_EQ(w.tree->GetFirstCheckedItem(), w.root);
    w.tree->DeleteAllItems();
    EXPECT_EQ(w.tree->GetCheckedCount(), 0);
    EXPECT_EQ(w.tree->GetItemText(wxTreeItemId()), "");
    EXPECT_FALSE(w.tree->GetItemBold(wxTreeItemId()));
}

TEST(XHtmlTree, RightClickReachesTheTopWindowOnlyWhenTheTreeHasItems) {
    TreeWindow w;
    wxWindow* oldTop = wxTheApp->GetTopWindow();
    wxTheApp->SetTopWindow(w.frame);
    std::vector<wxTreeItemId> clicks;
    w.frame->Bind(EVT_XHTMLTREE_FOLDER_RIGHT_CLICK, [&](wxTreeEvent& e) { clicks.push_back(e.GetItem()); });
    wxUIActionSimulator sim;
    wxPoint blank = w.tree->ClientToScreen(wxPoint(20, w.tree->GetClientSize().y - 10));
    sim.MouseMove(blank);
    Pump(30);
    gui_test::Deliver([&] { sim.MouseClick(wxMOUSE_BTN_RIGHT); });
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_FALSE(clicks[0].IsOk());
    w.tree->DeleteAllItems();
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    Pump(100);
    EXPECT_EQ(clicks.size(), 1u);
    wxTheApp->SetTopWindow(oldTop);
}

TEST(XHtmlTree, TooltipShowsTheWholeLabelCutOffAtTheRightEdge) {
    TreeWindow w(wxSize(300, 320));
    wxString full = w.tree->GetItemText(w.other);
    ASSERT_GT(full.length(), 78u);
    EXPECT_EQ(w.tree->GetTooltipText(w.other), full);
    EXPECT_EQ(w.tree->GetTooltipText(w.inbox), "");
    // A label past any sensible tooltip keeps its start and its end.
    const wxString path = "Top/" + wxString('a', 3000) + "/" + wxString('b', 3000) + "/Bottom";
    wxTreeItemId deep = w.tree->AppendItem(w.root, path, CXHtmlTree::kImageFolder, CXHtmlTree::kImageFolder);
    w.tree->EnsureVisible(deep);
    const wxString tip = w.tree->GetTooltipText(deep);
    EXPECT_EQ(tip.length(), CXHtmlTree::kTooltipMaxChars);
    EXPECT_TRUE(tip.StartsWith("Top/aaaa"));
    EXPECT_TRUE(tip.EndsWith("bbbb/Bottom"));
    EXPECT_NE(tip.Find(wxString::FromUTF8("a\xE2\x80\xA6" "b")), wxNOT_FOUND);
    w.tree->Delete(deep);
    // Hovering shows it: over the long label, then nothing over a short one.
    wxUIActionSimulator sim;
    sim.MouseMove(w.Find(w.other, wxTREE_HITTEST_ONITEMLABEL));
    WaitUntil([&] { return w.tree->GetToolTipText() == full; });
    EXPECT_EQ(w.tree->GetToolTipText(), full);
    sim.MouseMove(w.Find(w.inbox, wxTREE_HITTEST_ONITEMLABEL));
    WaitUntil([&] { return w.tree->GetToolTipText().empty(); });
    EXPECT_EQ(w.tree->GetToolTipText(), "");
}

TEST(XHtmlTree, ScreenshotsOfTheTriStateTreeAndTheDisabledLook) {
    TreeWindow w;
    w.tree->SetCheck(w.projects, true);
    w.tree->SetCheck(w.deleted, true);
    w.tree->EnableItem(w.receipts, false);
    w.tree->SelectItem(w.sent);
    Pump(200);
    gui_test::Screenshot(w.frame, "xhtml_tree_tristate");

    bool was = w.tree->EnableWindow(false);
    EXPECT_TRUE(was);
    wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    EXPECT_EQ(w.tree->GetBackgroundColour().Red(), window.Red() >= 10 ? window.Red() - 10 : window.Red());
    EXPECT_EQ(w.tree->GetForegroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    Pump(200);
    gui_test::Screenshot(w.frame, "xhtml_tree_disabled");
    EXPECT_FALSE(w.tree->EnableWindow(true));
    EXPECT_EQ(w.tree->GetBackgroundColour(), window);
}

}  // namespace
}  // namespace qt

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "app/core/check_model.h"

namespace qt {
namespace {

using Id = CheckModel::ItemId;

// A small named tree:
//   R
//   +- A
//   |  +- A1
//   |  +- A2
//   +- B
struct Tree {
    CheckModel model;
    std::map<std::string, Id> ids;
    std::map<Id, std::string> names;
    int notices = 0;  // items reported to the state listener

    Tree() {
        model.SetStateListener([this](Id) { ++notices; });
        Add("R", CheckModel::kNoItem);
        Add("A", ids["R"]);
        Add("A1", ids["A"]);
        Add("A2", ids["A"]);
        Add("B", ids["R"]);
    }
    Id Add(const std::string& name, Id parent, bool checked = false, Id after = CheckModel::kLast) {
        Id id = model.Insert(parent, after, checked);
        ids[name] = id;
        names[id] = name;
        return id;
    }
    Id operator[](const std::string& name) { return ids.at(name); }

    // "R=3 A=2 ..." over the whole tree in pre-order (state image with the
    // hot bit).
    std::string States() const {
        std::string out;
        for (Id i = model.GetFirstRoot(); i != CheckModel::kNoItem; i = model.GetNextPreorder(i)) {
            if (!out.empty()) out += ' ';
            out += names.at(i) + "=" + std::to_string(model.GetStateIndex(i));
        }
        return out;
    }
    // The checked walk: names in the order GetFirst/GetNextCheckedItem give.
    std::string Checked() const {
        std::string out;
        for (Id i = model.GetFirstCheckedItem(); i != CheckModel::kNoItem; i = model.GetNextCheckedItem(i)) {
            if (!out.empty()) out += ' ';
            out += names.at(i);
        }
        return out;
    }
};

struct Case {
    const char* name;
    std::function<void(Tree&)> act;
    const char* states;   // after act
    const char* checked;  // the checked walk after act
};

TEST(CheckModel, EdgeCases) {
    const Case cases[] = {
        {"fresh tree is all unchecked", [](Tree&) {}, "R=1 A=1 A1=1 A2=1 B=1", ""},
        {"checking a parent checks its descendants, the root turns tri-state",
         [](Tree& t) { EXPECT_TRUE(t.model.SetCheck(t["A"], true)); }, "R=3 A=2 A1=2 A2=2 B=1", "A A1 A2"},
        {"checking the last unchecked leaf makes every ancestor checked; the root is the first checked item",
         [](Tree& t) {
             t.model.SetCheck(t["A"], true);
             t.model.SetCheck(t["B"], true);
         },
         "R=2 A=2 A1=2 A2=2 B=2", "R A A1 A2 B"},
        {"unchecking one leaf under a fully checked branch turns each ancestor tri-state",
         [](Tree& t) {
             t.model.SetCheck(t["R"], true);
             t.model.SetCheck(t["A1"], false);
         },
         "R=3 A=3 A1=1 A2=2 B=2", "A2 B"},
        {"unchecking the only checked leaf leaves every ancestor unchecked",
         [](Tree& t) {
             t.model.SetCheck(t["A1"], true);
             t.model.SetCheck(t["A1"], false);
         },
         "R=1 A=1 A1=1 A2=1 B=1", ""},
        {"a click on a tri-state box (toggling its own flag) checks the whole branch",
         [](Tree& t) {
             t.model.SetCheck(t["A1"], true);
             EXPECT_FALSE(t.model.GetCheckFlag(t["R"]));
             t.model.SetCheck(t["R"], !t.model.GetCheckFlag(t["R"]));
         },
         "R=2 A=2 A1=2 A2=2 B=2", "R A A1 A2 B"},
        {"SetCheck 0 on a tri-state item changes nothing but still counts as a call",
         [](Tree& t) {
             t.model.SetCheck(t["A1"], true);
             EXPECT_TRUE(t.model.SetCheck(t["R"], false));
         },
         "R=3 A=3 A1=2 A2=1 B=1", "A1"},
        {"a tri-state parent does not read as checked",
         [](Tree& t) {
             t.model.SetCheck(t["A2"], true);
             t.model.SetCheck(t["B"], true);
             EXPECT_FALSE(t.model.GetCheck(t["R"]));
             EXPECT_FALSE(t.model.GetCheck(t["A"]));
             EXPECT_EQ(t.model.GetCheckedCount(), 2);
         },
         "R=3 A=3 A1=1 A2=2 B=2", "A2 B"},
        {"an unchecked child under a checked leaf turns it and every fully checked ancestor unchecked",
         [](Tree& t) {
             t.model.SetCheck(t["R"], true);
             t.Add("B1", t["B"]);
             EXPECT_FALSE(t.model.GetCheck(t["B"]));
             EXPECT_FALSE(t.model.GetCheck(t["R"]));
         },
         "R=3 A=2 A1=2 A2=2 B=1 B1=1", "A A1 A2"},
        {"a checked child under an unchecked leaf makes the leaf checked",
         [](Tree& t) { t.Add("B1", t["B"], true); }, "R=3 A=1 A1=1 A2=1 B=2 B1=2", "B B1"},
        {"inserting at the first place reverses the order of insertion",
         [](Tree& t) {
             t.Add("B1", t["B"], false, CheckModel::kFirst);
             t.Add("B2", t["B"], false, CheckModel::kFirst);
             t.Add("B3", t["B"], false, t["B2"]);
         },
         "R=1 A=1 A1=1 A2=1 B=1 B2=1 B3=1 B1=1", ""},
        {"a disabled item keeps its check and refuses SetCheck",
         [](Tree& t) {
             t.model.SetEnabled(t["A2"], false);
             t.model.SetCheck(t["R"], true);
             EXPECT_FALSE(t.model.SetCheck(t["A2"], true));
             EXPECT_EQ(t.model.GetDescendantCount(t["R"]), 4);
             EXPECT_EQ(t.model.GetCheckedDescendantCount(t["R"]), 2);  // A1 and B; A is tri-state
         },
         "R=3 A=3 A1=2 A2=5 B=2", "A1 B"},
        {"a disabled branch keeps its descendants as they are",
         [](Tree& t) {
             t.model.SetEnabled(t["A"], false);
             t.model.SetCheck(t["R"], true);
             t.model.SetCheck(t["R"], false);
             t.model.SetCheck(t["B"], true);
         },
         "R=3 A=5 A1=1 A2=1 B=2", "B"},
        {"removing the only unchecked child makes its parent checked",
         [](Tree& t) {
             t.model.SetCheck(t["A1"], true);
             t.model.SetCheck(t["B"], true);
             auto removed = t.model.Remove(t["A2"]);
             EXPECT_EQ(removed.size(), 1u);
             EXPECT_EQ(t.model.GetCount(), 4u);
         },
         "R=2 A=2 A1=2 B=2", "R A A1 B"},
        {"removing a branch removes its sub-tree and the counts follow",
         [](Tree& t) {
             t.model.SetCheck(t["A1"], true);
             auto removed = t.model.Remove(t["A"]);
             EXPECT_EQ(removed.size(), 3u);
             EXPECT_EQ(t.model.GetDescendantCount(t["R"]), 1);
             EXPECT_FALSE(t.model.IsValid(t["A1"]));
         },
         "R=1 B=1", ""},
        {"a click leaves the hot look until the item's state image is next set",
         [](Tree& t) {
             t.model.SetCheck(t["B"], true);
             t.model.SetHot(t["B"]);
             t.model.SetHot(t["A1"]);
             t.model.SetCheck(t["A1"], true);
         },
         "R=3 A=3 A1=2 A2=1 B=10", "A1 B"},
        {"without propagation checks are independent",
         [](Tree& t) {
             t.model.SetCheckPropagation(false);
             t.model.SetCheck(t["A"], true);
             EXPECT_TRUE(t.model.GetCheck(t["A"]));
         },
         "R=1 A=2 A1=1 A2=1 B=1", "A"},
        {"switching propagation on recounts the tree",
         [](Tree& t) {
             t.model.SetCheckPropagation(false);
             t.model.SetCheck(t["A1"], true);
             t.model.SetCheck(t["A2"], true);
             t.model.SetCheckPropagation(true);
         },
         "R=3 A=2 A1=2 A2=2 B=1", "A A1 A2"},
        {"without check boxes nothing is checked and SetCheck does nothing",
         [](Tree& t) {
             t.model.SetCheck(t["A1"], true);
             t.model.SetCheckBoxes(false);
             EXPECT_FALSE(t.model.SetCheck(t["B"], true));
             EXPECT_EQ(t.model.GetCheckedCount(), 0);
             EXPECT_FALSE(t.model.GetCheck(t["A1"]));
         },
         "R=3 A=3 A1=2 A2=1 B=1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        c.act(t);
        EXPECT_EQ(t.States(), c.states);
        EXPECT_EQ(t.Checked(), c.checked);
    }
}

// In Deep mode the tree is the root with "Lost & Found" as its only child:
// checking that child makes the root the first checked item.
TEST(CheckModel, OnlyChildCheckedMakesTheRootFirst) {
    CheckModel model;
    Id root = model.Insert(CheckModel::kNoItem, CheckModel::kLast);
    Id lost = model.Insert(root, CheckModel::kFirst);
    model.SetCheck(lost, true);
    EXPECT_EQ(model.GetFirstCheckedItem(), root);
    EXPECT_EQ(model.GetNextCheckedItem(root), lost);
    EXPECT_EQ(model.GetNextCheckedItem(lost), CheckModel::kNoItem);
}

TEST(CheckModel, InvalidItemsAndUserData) {
    CheckModel model;
    EXPECT_EQ(model.Insert(7, CheckModel::kLast), CheckModel::kNoItem);
    Id root = model.Insert(CheckModel::kNoItem, CheckModel::kLast);
    Id other = model.Insert(CheckModel::kNoItem, CheckModel::kLast);
    // The sibling to insert after must share the parent.
    EXPECT_EQ(model.Insert(root, other), CheckModel::kNoItem);
    EXPECT_FALSE(model.SetCheck(CheckModel::kNoItem, true));
    EXPECT_FALSE(model.GetCheck(42));
    EXPECT_EQ(model.GetStateIndex(42), kStateNone);
    EXPECT_EQ(model.GetUserData(root), CheckModel::kNoUserData);
    model.SetUserData(root, 1234567890123);
    EXPECT_EQ(model.GetUserData(root), 1234567890123);
    // Removed ids are reused with fresh records.
    model.Remove(root);
    Id again = model.Insert(other, CheckModel::kLast);
    EXPECT_EQ(again, root);
    EXPECT_EQ(model.GetUserData(again), CheckModel::kNoUserData);
    EXPECT_EQ(model.GetPrevPreorder(again), other);
    model.Clear();
    EXPECT_EQ(model.GetCount(), 0u);
    EXPECT_EQ(model.GetFirstCheckedItem(), CheckModel::kNoItem);
}

}  // namespace
}  // namespace qt

// Copies a scan's folder tree model into the folder pane's tree control a
// slice at a time, so that a tree of any size leaves the event loop running
// between the slices. The tree stays frozen (not painted) from the first
// slice to the last.
//
// The items go in breadth first, in the model's display order (no recursion:
// a damaged file may nest deeply). Below CXHtmlTree::kMaxShownDepth levels a
// folder is shown under its deepest shown ancestor, named by its path from
// there: the tree control draws and deletes level by level on the stack.
// Then the checks (counted once every item stands, so that a checked
// folder's whole branch reads as checked) and the expanded branches (a
// folder that holds folders shown flat stays closed until it is opened).
#pragma once

#include <wx/treebase.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/folder_tree_model.h"

namespace qt {

class CXHtmlTree;

class CFolderTreeFiller {
public:
    // Empties the tree, freezes it and puts in the top item.
    CFolderTreeFiller(CXHtmlTree& tree, std::shared_ptr<const FolderTreeModel> model);
    // A fill that did not finish leaves the tree with the items it has, thawed.
    ~CFolderTreeFiller();
    CFolderTreeFiller(const CFolderTreeFiller&) = delete;
    CFolderTreeFiller& operator=(const CFolderTreeFiller&) = delete;

    // Goes on until the fill has finished (true; the tree is thawed) or the
    // budget is spent (false: call again).
    bool Run(std::chrono::steady_clock::duration budget);
    bool Finished() const { return m_phase == Phase::Finished; }
    // Some folder is shown flat below the deepest shown level.
    bool Flattened() const { return m_bFlattened; }

    // The tree item of each model item (invalid where none was made), and
    // the model item of each tree item; taken once the fill has finished.
    std::vector<wxTreeItemId> TakeTreeItems() { return std::move(m_made); }
    std::unordered_map<void*, int> TakeModelItems() { return std::move(m_modelItems); }

private:
    enum class Phase { Insert, Check, Expand, Finished };

    // The path of a folder shown flat below its deepest shown ancestor, kept
    // to its first kPathHead and last kPathTail characters (each built from
    // its parent's in constant time, so a chain of any length costs its
    // length).
    struct FlatPath {
        static constexpr std::size_t kPathHead = 40;
        static constexpr std::size_t kPathTail = 120;
        std::u16string head, tail;
        std::size_t length = 0;
        FlatPath Below(const std::u16string& name) const;
        std::u16string Label() const;
    };

    void Describe(int id, const wxTreeItemId& item);
    // Inserts the next child of the first pending item (or moves on to the
    // next pending item when it has none left).
    void InsertNext();
    void Finish();

    CXHtmlTree& m_tree;
    std::shared_ptr<const FolderTreeModel> m_model;
    Phase m_phase = Phase::Insert;
    bool m_bFrozen = false;
    bool m_bFlattened = false;
    std::vector<wxTreeItemId> m_made;
    std::unordered_map<void*, int> m_modelItems;
    std::vector<std::size_t> m_depth;
    std::vector<wxTreeItemId> m_holder;  // where an item's children are shown
    std::vector<FlatPath> m_flat;        // the path of a folder shown flat
    std::deque<int> m_pending;           // items whose children are still to go in
    std::size_t m_nextChild = 0;         // of the first pending item
    std::size_t m_next = 0;              // the next model item of the Check and Expand phases
    wxTreeItemId m_root;
};

}  // namespace qt

// Copies a scan's folder tree model into the folder pane's tree control a
// slice at a time, so that a tree of any size leaves the event loop running
// between the slices. The tree stays frozen (not painted) from the first
// slice to the last.
//
// First the items the tree holds go, a bounded piece per step: the toolkit's
// tree frees its items one by one and finds each in its parent's list, so
// one call on a large tree holds the event loop, and so would deleting its
// items one at a time.
//
// Then the items go in breadth first, in the model's display order (no
// recursion: a damaged file may nest deeply). Below CXHtmlTree::kMaxShownDepth
// levels a folder is shown under its deepest shown ancestor, named by its
// path from there: the tree control draws and deletes level by level on the
// stack. Where more than kFlatGroupSize folders are shown so under one
// folder, they go into group items of kFlatGroupSize each, labelled by the
// range they hold, so that opening one measures a bounded number of labels;
// a group stands for no folder (no model item, no node) and its check
// follows its folders'. Then the checks (counted once every item stands, so
// that a checked folder's whole branch reads as checked) and the expanded
// branches (a folder that holds folders shown flat stays closed until it is
// opened).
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
    // Folders shown flat under one folder go into groups of this many when
    // there are more of them (opening a group measures its labels: about
    // 20 ms for 500).
    static constexpr std::size_t kFlatGroupSize = 500;
    // A tree of at most this many items is emptied in one call.
    static constexpr unsigned kClearAtOnce = 4096;

    // Freezes the tree; the slices empty it and fill it. Without a model (or
    // with an empty one) the fill only empties the tree.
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
    // The largest branch deleted in one step (a group of folders shown flat
    // fits), and the most children a parent may have for its branches to go
    // one by one (the toolkit looks each up in the parent's list).
    static constexpr std::size_t kClearPiece = 2 * kFlatGroupSize + 48;
    static constexpr std::size_t kClearWideParent = 4096;

    enum class Phase { Collect, Clear, Insert, Check, Expand, Finished };

    // What the tree held before, breadth first, while it is emptied.
    struct OldItem {
        wxTreeItemId item;
        std::size_t parent = 0;    // index of the parent (the top item: itself)
        std::size_t children = 0;  // direct children
        std::size_t size = 1;      // items in its branch, itself included
    };

    // Folders shown flat under one shown folder.
    struct FlatGroup {
        std::size_t total = 0;   // the folders below it
        std::size_t placed = 0;  // inserted so far
        wxTreeItemId group;      // the group the next one goes into (grouped only)
    };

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

    // One step of the fill; returns its rough cost in inserts.
    std::size_t Step();
    // Adds the next child of the first old item still to be walked.
    std::size_t CollectNext();
    // Deletes the next branch of at most kClearPiece items; the rest in one
    // call once none is left.
    std::size_t ClearNext();
    // Puts in the top item and starts the inserts.
    void StartInsert();
    void Describe(int id, const wxTreeItemId& item);
    // Inserts the next child of the first pending item (or moves on to the
    // next pending item when it has none left).
    void InsertNext();
    // Where the next folder shown flat under owner goes.
    wxTreeItemId FlatParent(int owner);
    // The number of folders below the item in the model.
    std::size_t CountBelow(int id);
    void Finish();

    CXHtmlTree& m_tree;
    std::shared_ptr<const FolderTreeModel> m_model;
    Phase m_phase = Phase::Insert;
    std::vector<OldItem> m_old;
    std::size_t m_collectAt = 0;  // the old item whose children are walked
    bool m_bCollectStarted = false;
    wxTreeItemIdValue m_collectCookie = nullptr;
    std::size_t m_clearAt = 0;  // old items from here on are done
    bool m_bFrozen = false;
    bool m_bFlattened = false;
    std::vector<wxTreeItemId> m_made;
    std::unordered_map<void*, int> m_modelItems;
    std::vector<std::size_t> m_depth;
    std::vector<int> m_shownAt;          // the item itself when shown at its level, else its deepest shown ancestor
    std::unordered_map<int, FlatGroup> m_groups;  // by the shown folder
    std::vector<char> m_counted;         // items counted below a shown folder
    std::vector<FlatPath> m_flat;        // the path of a folder shown flat
    std::deque<int> m_pending;           // items whose children are still to go in
    std::size_t m_nextChild = 0;         // of the first pending item
    std::size_t m_next = 0;              // the next model item of the Check and Expand phases
    wxTreeItemId m_root;
};

}  // namespace qt

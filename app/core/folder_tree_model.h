// The folder tree as a scan builds it, without any widget: the items the
// folder pane shows (text, image, bold, check and expand state) with what the
// folder listing needs behind each one (the node it stands for and its
// message count). The recovery workers fill one model; the folder pane copies
// it into its tree control on the UI thread and keeps each item's id as the
// control's item data.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace qt {

// What a tree item stands for.
enum class FolderItemKind {
    None,      // nothing behind it (the root item of a Deep scan)
    Node,      // a node of the reader's node list (m_nNodeIndex)
    DeepHits,  // the Deep scan's hit list ("Lost & Found" of a Deep scan)
};

struct FolderTreeItem {
    std::u16string m_strText;
    int m_nImage = 0;  // index into the folder pane's image list (image and selected image)
    bool m_bBold = false;
    bool m_bChecked = false;
    bool m_bExpanded = false;
    std::int64_t m_nMessageCount = 0;  // messages directly inside; set with bold
    FolderItemKind m_kind = FolderItemKind::None;
    std::int64_t m_nNodeIndex = -1;  // index into PstClass::m_nodes for FolderItemKind::Node
    int m_nParent = -1;              // -1 for a top-level item
    std::deque<int> m_children;      // in display order
};

class FolderTreeModel {
public:
    static constexpr int kNoItem = -1;

    // Inserts an item under parent (kNoItem: at the top level), as its first
    // or its last child; returns its id (ids count from 0 in insertion order).
    int InsertItem(const std::u16string& text, int image, int parent, bool first);
    FolderTreeItem& Item(int id) { return m_items[static_cast<std::size_t>(id)]; }
    const FolderTreeItem& Item(int id) const { return m_items[static_cast<std::size_t>(id)]; }
    bool Contains(int id) const { return id >= 0 && static_cast<std::size_t>(id) < m_items.size(); }
    std::size_t Size() const { return m_items.size(); }
    bool Empty() const { return m_items.empty(); }
    // The top-level items in display order.
    const std::deque<int>& Roots() const { return m_roots; }
    const std::deque<int>& Children(int id) const {
        return id == kNoItem ? m_roots : Item(id).m_children;
    }

private:
    std::vector<FolderTreeItem> m_items;
    std::deque<int> m_roots;
};

// The folder pane's image for a folder name (ignoring case): the well-known
// folders have their own, any other name gets 10. Image 0 marks the root and
// "Lost & Found".
int FolderImageForName(const std::u16string& name);

}  // namespace qt

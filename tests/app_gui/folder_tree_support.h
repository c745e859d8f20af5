// A scan's folder tree model copied into a folder tree control, as the folder
// pane does, and a look-up of items by text.
#pragma once

#include <functional>

#include "app/core/folder_tree_model.h"
#include "app/ui/xhtml_tree.h"
#include "platform/text.h"

namespace qt::gui_test {

// Copies the model depth first: a model root becomes the control's root item, and each item's
// children are appended under it in the order of m_children, so siblings keep the model's order.
// All items are expanded at the end.
inline void FillTreeFromModel(CXHtmlTree* tree, const FolderTreeModel& model) {
    std::function<void(int, const wxTreeItemId&)> add = [&](int id, const wxTreeItemId& parent) {
        const FolderTreeItem& it = model.Item(id);
        const wxString text = wxString::FromUTF8(Utf16ToUtf8(it.m_strText));
        wxTreeItemId item = parent.IsOk() ? tree->AppendItem(parent, text, it.m_nImage, it.m_nImage)
                                          : tree->AddRoot(text, it.m_nImage, it.m_nImage);
        // Only Node items carry their node index; DeepHits items get kDeepHitsNode, and every
        // other kind gets kNoNode.
        tree->SetItemNode(item, it.m_kind == FolderItemKind::Node       ? it.m_nNodeIndex
                                : it.m_kind == FolderItemKind::DeepHits ? CXHtmlTree::kDeepHitsNode
                                                                        : CXHtmlTree::kNoNode);
        tree->SetItemBold(item, it.m_bBold);
        for (int child : it.m_children) add(child, item);
    };
    for (int root : model.Roots()) add(root, wxTreeItemId());
    tree->ExpandAll();
}

inline wxTreeItemId FindTreeItem(const wxTreeCtrl* tree, const wxString& text) {
    // Searches depth first, an item before its children and earlier siblings before later ones, so
    // the first item with that text in that order is returned.
    std::function<wxTreeItemId(const wxTreeItemId&)> find = [&](const wxTreeItemId& at) -> wxTreeItemId {
        if (tree->GetItemText(at) == text) return at;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = tree->GetFirstChild(at, cookie); c.IsOk(); c = tree->GetNextChild(at, cookie))
            if (wxTreeItemId hit = find(c); hit.IsOk()) return hit;
        return {};
    };
    const wxTreeItemId root = tree->GetRootItem();
    // An empty tree, or no item with that text, gives an invalid id.
    return root.IsOk() ? find(root) : wxTreeItemId();
}

}  // namespace qt::gui_test

#include "app/ui/folder_tree_filler.h"

#include "app/ui/text_convert.h"
#include "app/ui/xhtml_tree.h"

namespace qt {

namespace {

int ShownImage(int index) {
    return index >= 0 && index < CXHtmlTree::kFolderImageCount ? index : int{CXHtmlTree::kImageFolder};
}

// How many steps run between two looks at the clock.
constexpr int kStepsPerClockCheck = 16;

}  // namespace

CFolderTreeFiller::FlatPath CFolderTreeFiller::FlatPath::Below(const std::u16string& name) const {
    FlatPath p;
    const std::u16string joined = length == 0 ? name : tail + u"/" + name;
    p.length = length == 0 ? name.size() : length + 1 + name.size();
    p.head = length >= kPathHead ? head : (length == 0 ? name : head + u"/" + name).substr(0, kPathHead);
    p.tail = joined.size() > kPathTail ? joined.substr(joined.size() - kPathTail) : joined;
    return p;
}

std::u16string CFolderTreeFiller::FlatPath::Label() const {
    if (length <= kPathTail) return tail;
    const std::size_t tailStart = length - tail.size();  // where the tail begins in the whole path
    if (tailStart <= head.size()) return head + tail.substr(head.size() - tailStart);
    return head + u"\u2026" + tail;
}

CFolderTreeFiller::CFolderTreeFiller(CXHtmlTree& tree, std::shared_ptr<const FolderTreeModel> model)
    : m_tree(tree), m_model(std::move(model)) {
    const std::size_t size = m_model ? m_model->Size() : 0;
    m_tree.Freeze();
    m_bFrozen = true;
    m_tree.DeleteAllItems();
    // Counting the checks once at the end, not at every insert, keeps a deep
    // tree's fill linear.
    m_tree.SetCheckPropagation(false);
    m_made.resize(size);
    m_depth.assign(size, 0);
    m_holder.resize(size);
    m_flat.resize(size);
    if (!m_model || m_model->Roots().empty()) {
        m_phase = Phase::Expand;
        m_next = size;
        return;
    }
    // The tree shows one top-level item, the file.
    const int top = m_model->Roots().front();
    const FolderTreeItem& it = m_model->Item(top);
    m_root = m_tree.AddRoot(ToWx(it.m_strText), ShownImage(it.m_nImage), ShownImage(it.m_nImage));
    if (!m_root.IsOk()) {
        m_phase = Phase::Expand;
        m_next = size;
        return;
    }
    Describe(top, m_root);
    m_holder[static_cast<std::size_t>(top)] = m_root;
    m_pending.push_back(top);
}

CFolderTreeFiller::~CFolderTreeFiller() {
    if (m_bFrozen) {
        m_tree.SetCheckPropagation(true);
        m_tree.Thaw();
    }
}

void CFolderTreeFiller::Describe(int id, const wxTreeItemId& item) {
    const FolderTreeItem& it = m_model->Item(id);
    m_made[static_cast<std::size_t>(id)] = item;
    m_modelItems[item.GetID()] = id;
    if (it.m_kind == FolderItemKind::Node)
        m_tree.SetItemNode(item, it.m_nNodeIndex);
    else if (it.m_kind == FolderItemKind::DeepHits)
        m_tree.SetItemNode(item, CXHtmlTree::kDeepHitsNode);
    if (it.m_bBold) m_tree.SetItemBold(item);
}

void CFolderTreeFiller::InsertNext() {
    const FolderTreeModel& model = *m_model;
    const int parent = m_pending.front();
    const std::size_t p = static_cast<std::size_t>(parent);
    const std::deque<int>& children = model.Children(parent);
    if (m_nextChild >= children.size()) {
        m_flat[p] = FlatPath{};  // its children have theirs now
        m_pending.pop_front();
        m_nextChild = 0;
        return;
    }
    const int child = children[m_nextChild++];
    const std::size_t c = static_cast<std::size_t>(child);
    if (!model.Contains(child) || m_made[c].IsOk()) return;
    const FolderTreeItem& it = model.Item(child);
    m_depth[c] = m_depth[p] + 1;
    wxString text = ToWx(it.m_strText);
    if (m_depth[c] > CXHtmlTree::kMaxShownDepth) {
        m_flat[c] = m_flat[p].Below(it.m_strText);
        text = ToWx(m_flat[c].Label());
        m_bFlattened = true;
    }
    const wxTreeItemId item =
        m_tree.AppendItem(m_holder[p], text, ShownImage(it.m_nImage), ShownImage(it.m_nImage));
    if (!item.IsOk()) return;
    Describe(child, item);
    m_holder[c] = m_depth[c] > CXHtmlTree::kMaxShownDepth ? m_holder[p] : item;
    m_pending.push_back(child);
}

bool CFolderTreeFiller::Run(std::chrono::steady_clock::duration budget) {
    const auto end = std::chrono::steady_clock::now() + budget;
    int steps = 0;
    while (m_phase != Phase::Finished) {
        if (++steps % kStepsPerClockCheck == 0 && std::chrono::steady_clock::now() >= end) return false;
        switch (m_phase) {
            case Phase::Insert:
                if (!m_pending.empty()) {
                    InsertNext();
                    break;
                }
                m_tree.SetCheckPropagation(true);
                m_phase = Phase::Check;
                m_next = 0;
                break;
            case Phase::Check:
                if (m_next < m_made.size()) {
                    const std::size_t id = m_next++;
                    if (m_made[id].IsOk() && m_model->Item(static_cast<int>(id)).m_bChecked)
                        m_tree.SetCheck(m_made[id], true);
                    break;
                }
                m_phase = Phase::Expand;
                m_next = 0;
                break;
            case Phase::Expand:
                if (m_next < m_made.size()) {
                    const std::size_t id = m_next++;
                    if (m_made[id].IsOk() && m_depth[id] < CXHtmlTree::kMaxShownDepth &&
                        m_model->Item(static_cast<int>(id)).m_bExpanded && m_tree.ItemHasChildren(m_made[id]))
                        m_tree.Expand(m_made[id]);
                    break;
                }
                Finish();
                break;
            case Phase::Finished:
                break;
        }
    }
    return true;
}

void CFolderTreeFiller::Finish() {
    if (m_root.IsOk() && m_tree.ItemHasChildren(m_root)) m_tree.Expand(m_root);
    m_tree.SetCheckPropagation(true);
    m_tree.Thaw();
    m_bFrozen = false;
    if (m_root.IsOk()) m_tree.EnsureVisible(m_root);
    m_tree.Refresh();
    m_phase = Phase::Finished;
}

}  // namespace qt

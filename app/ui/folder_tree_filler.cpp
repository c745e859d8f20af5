#include "app/ui/folder_tree_filler.h"

#include "app/ui/text_convert.h"
#include "app/ui/xhtml_tree.h"

#include <algorithm>
#include <string>

namespace qt {

namespace {

int ShownImage(int index) {
    return index >= 0 && index < CXHtmlTree::kFolderImageCount ? index : int{CXHtmlTree::kImageFolder};
}

// How much work (in inserts) is done between two looks at the clock.
constexpr std::size_t kWorkPerClockCheck = 16;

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
    m_tree.Freeze();
    m_bFrozen = true;
    // Counting the checks once at the end, not at every insert, keeps a deep
    // tree's fill linear; it also keeps each delete from walking up the tree.
    m_tree.SetCheckPropagation(false);
    const wxTreeItemId root = m_tree.GetRootItem();
    if (root.IsOk() && m_tree.GetCount() > kClearAtOnce) {
        m_old.push_back({root, 0, 0, 1});
        m_phase = Phase::Collect;
        return;
    }
    m_tree.DeleteAllItems();
    StartInsert();
}

void CFolderTreeFiller::StartInsert() {
    m_old = {};
    const std::size_t size = m_model ? m_model->Size() : 0;
    m_made.resize(size);
    m_depth.assign(size, 0);
    m_shownAt.assign(size, FolderTreeModel::kNoItem);
    m_flat.resize(size);
    m_phase = Phase::Insert;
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
    m_shownAt[static_cast<std::size_t>(top)] = top;
    m_pending.push_back(top);
}

std::size_t CFolderTreeFiller::CollectNext() {
    if (m_collectAt >= m_old.size()) {
        // Every branch's size, children before their parents.
        for (std::size_t i = m_old.size(); i-- > 1;) m_old[m_old[i].parent].size += m_old[i].size;
        m_clearAt = m_old.size();
        m_phase = Phase::Clear;
        return m_old.size() / 64;
    }
    const wxTreeItemId at = m_old[m_collectAt].item;
    const wxTreeItemId child = m_bCollectStarted ? m_tree.GetNextChild(at, m_collectCookie)
                                                 : m_tree.GetFirstChild(at, m_collectCookie);
    m_bCollectStarted = true;
    if (!child.IsOk()) {
        ++m_collectAt;
        m_bCollectStarted = false;
        return 1;
    }
    m_old.push_back({child, m_collectAt, 0, 1});
    ++m_old[m_collectAt].children;
    return 1;
}

std::size_t CFolderTreeFiller::ClearNext() {
    // The largest branches of at most kClearPiece items go whole, deepest
    // first; what stays (the branches above them, and the children of a
    // parent too wide to take them one by one) goes in one call at the end.
    while (m_clearAt > 1) {
        const OldItem& old = m_old[--m_clearAt];
        const OldItem& parent = m_old[old.parent];
        if (old.size > kClearPiece || parent.size <= kClearPiece || parent.children > kClearWideParent) continue;
        m_tree.Delete(old.item);
        return 1 + old.size / 4;
    }
    m_tree.DeleteAllItems();
    StartInsert();
    return kWorkPerClockCheck;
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
        // Its children have theirs now: taken out, so that its strings are
        // freed now and not all at the end.
        FlatPath done = std::move(m_flat[p]);
        m_pending.pop_front();
        m_nextChild = 0;
        return;
    }
    const int child = children[m_nextChild++];
    const std::size_t c = static_cast<std::size_t>(child);
    if (!model.Contains(child) || m_made[c].IsOk()) return;
    const FolderTreeItem& it = model.Item(child);
    m_depth[c] = m_depth[p] + 1;
    const bool flat = m_depth[c] > CXHtmlTree::kMaxShownDepth;
    wxString text = ToWx(it.m_strText);
    wxTreeItemId under = m_made[p];
    if (flat) {
        m_flat[c] = m_flat[p].Below(it.m_strText);
        text = ToWx(m_flat[c].Label());
        m_bFlattened = true;
        under = FlatParent(m_shownAt[p]);
    }
    if (!under.IsOk()) return;
    const wxTreeItemId item = m_tree.AppendItem(under, text, ShownImage(it.m_nImage), ShownImage(it.m_nImage));
    if (!item.IsOk()) return;
    Describe(child, item);
    m_shownAt[c] = flat ? m_shownAt[p] : child;
    m_pending.push_back(child);
}

wxTreeItemId CFolderTreeFiller::FlatParent(int owner) {
    const wxTreeItemId shown = m_made[static_cast<std::size_t>(owner)];
    FlatGroup& g = m_groups[owner];
    if (g.placed == 0) g.total = CountBelow(owner);
    const std::size_t index = g.placed++;
    if (g.total <= kFlatGroupSize) return shown;
    if (index % kFlatGroupSize == 0) {
        const std::size_t first = index + 1;
        const std::size_t last = std::max(first, std::min(index + kFlatGroupSize, g.total));
        const std::string label = "Folders " + std::to_string(first) + "\u2013" + std::to_string(last) + " of " +
                                  std::to_string(g.total);
        g.group = m_tree.AppendItem(shown, wxString::FromUTF8(label), CXHtmlTree::kImageFolder,
                                    CXHtmlTree::kImageFolder);
    }
    return g.group;
}

std::size_t CFolderTreeFiller::CountBelow(int id) {
    const FolderTreeModel& model = *m_model;
    if (m_counted.empty()) m_counted.assign(model.Size(), 0);
    std::size_t count = 0;
    std::vector<int> pending{id};
    while (!pending.empty()) {
        const int at = pending.back();
        pending.pop_back();
        for (const int child : model.Children(at)) {
            if (!model.Contains(child) || m_counted[static_cast<std::size_t>(child)]) continue;
            m_counted[static_cast<std::size_t>(child)] = 1;
            ++count;
            pending.push_back(child);
        }
    }
    return count;
}

std::size_t CFolderTreeFiller::Step() {
    switch (m_phase) {
        case Phase::Collect:
            return CollectNext();
        case Phase::Clear:
            return ClearNext();
        case Phase::Insert:
            if (!m_pending.empty()) {
                InsertNext();
                return 1;
            }
            m_tree.SetCheckPropagation(true);
            m_phase = Phase::Check;
            m_next = 0;
            return 1;
        case Phase::Check:
            if (m_next < m_made.size()) {
                const std::size_t id = m_next++;
                if (m_made[id].IsOk() && m_model->Item(static_cast<int>(id)).m_bChecked)
                    m_tree.SetCheck(m_made[id], true);
                return 1;
            }
            m_phase = Phase::Expand;
            m_next = 0;
            return 1;
        case Phase::Expand:
            if (m_next < m_made.size()) {
                const std::size_t id = m_next++;
                if (m_made[id].IsOk() && m_depth[id] < CXHtmlTree::kMaxShownDepth &&
                    m_model->Item(static_cast<int>(id)).m_bExpanded && m_tree.ItemHasChildren(m_made[id]))
                    m_tree.Expand(m_made[id]);
                return 1;
            }
            Finish();
            return 1;
        case Phase::Finished:
            break;
    }
    return 0;
}

bool CFolderTreeFiller::Run(std::chrono::steady_clock::duration budget) {
    const auto now = std::chrono::steady_clock::now();
    const auto end = budget >= std::chrono::steady_clock::time_point::max() - now
                         ? std::chrono::steady_clock::time_point::max()
                         : now + budget;
    std::size_t work = 0;
    while (m_phase != Phase::Finished) {
        work += Step();
        if (work >= kWorkPerClockCheck) {
            work = 0;
            if (m_phase != Phase::Finished && std::chrono::steady_clock::now() >= end) return false;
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

#include "app/core/check_model.h"

#include <algorithm>

namespace qt {

CheckModel::Item* CheckModel::Find(ItemId item) {
    if (item < 0 || static_cast<std::size_t>(item) >= m_items.size()) return nullptr;
    Item& it = m_items[static_cast<std::size_t>(item)];
    return it.m_bUsed ? &it : nullptr;
}

const CheckModel::Item* CheckModel::Find(ItemId item) const {
    return const_cast<CheckModel*>(this)->Find(item);
}

bool CheckModel::IsValid(ItemId item) const { return Find(item) != nullptr; }

void CheckModel::StateChanged(ItemId item) {
    if (Item* it = Find(item)) it->m_bHot = false;
    if (m_listener) m_listener(item);
}

void CheckModel::SetCheckPropagation(bool on) {
    bool was = m_bCheckPropagation;
    m_bCheckPropagation = on;
    if (on && !was) RecountAll();
}

CheckModel::ItemId CheckModel::Insert(ItemId parent, ItemId insertAfter, bool checked, bool enabled) {
    if (parent != kNoItem && !Find(parent)) return kNoItem;
    if (insertAfter != kFirst && insertAfter != kLast) {
        const Item* after = Find(insertAfter);
        if (!after || after->m_parent != parent) return kNoItem;
    }

    ItemId id;
    if (!m_free.empty()) {
        id = m_free.back();
        m_free.pop_back();
        m_items[static_cast<std::size_t>(id)] = Item{};
    } else {
        id = static_cast<ItemId>(m_items.size());
        m_items.emplace_back();
    }
    Item& it = m_items[static_cast<std::size_t>(id)];
    it.m_bUsed = true;
    it.m_bChecked = checked;
    it.m_bEnabled = enabled;
    it.m_parent = parent;
    ++m_nCount;

    // Link among the siblings.
    ItemId& first = parent == kNoItem ? m_firstRoot : m_items[static_cast<std::size_t>(parent)].m_firstChild;
    ItemId& last = parent == kNoItem ? m_lastRoot : m_items[static_cast<std::size_t>(parent)].m_lastChild;
    ItemId prev = insertAfter == kFirst ? kNoItem : insertAfter == kLast ? last : insertAfter;
    ItemId next = prev == kNoItem ? first : m_items[static_cast<std::size_t>(prev)].m_next;
    it.m_prev = prev;
    it.m_next = next;
    if (prev != kNoItem) m_items[static_cast<std::size_t>(prev)].m_next = id;
    else first = id;
    if (next != kNoItem) m_items[static_cast<std::size_t>(next)].m_prev = id;
    else last = id;

    if (m_bCheckPropagation) {
        int delta = checked ? 1 : 0;
        for (ItemId a = parent; a != kNoItem; a = m_items[static_cast<std::size_t>(a)].m_parent) {
            m_items[static_cast<std::size_t>(a)].m_nDescendants += 1;
            delta = UpdateParentCheckCount(a, delta);
        }
    }
    return id;
}

std::vector<CheckModel::ItemId> CheckModel::SubtreePreorder(ItemId item) const {
    std::vector<ItemId> order;
    std::vector<ItemId> stack{item};
    while (!stack.empty()) {
        ItemId p = stack.back();
        stack.pop_back();
        order.push_back(p);
        for (ItemId c = m_items[static_cast<std::size_t>(p)].m_lastChild; c != kNoItem;
             c = m_items[static_cast<std::size_t>(c)].m_prev)
            stack.push_back(c);
    }
    return order;
}

std::vector<CheckModel::ItemId> CheckModel::Remove(ItemId item) {
    Item* it = Find(item);
    if (!it) return {};

    std::vector<ItemId> preorder = SubtreePreorder(item);
    int size = static_cast<int>(preorder.size());
    int checkedInside = it->m_nCheckedDescendants + (it->m_bChecked ? 1 : 0);
    ItemId parent = it->m_parent;

    // Unlink.
    ItemId& first = parent == kNoItem ? m_firstRoot : m_items[static_cast<std::size_t>(parent)].m_firstChild;
    ItemId& last = parent == kNoItem ? m_lastRoot : m_items[static_cast<std::size_t>(parent)].m_lastChild;
    if (it->m_prev != kNoItem) m_items[static_cast<std::size_t>(it->m_prev)].m_next = it->m_next;
    else first = it->m_next;
    if (it->m_next != kNoItem) m_items[static_cast<std::size_t>(it->m_next)].m_prev = it->m_prev;
    else last = it->m_prev;

    for (ItemId r : preorder) {
        m_items[static_cast<std::size_t>(r)] = Item{};
        m_free.push_back(r);
    }
    m_nCount -= preorder.size();

    if (m_bCheckPropagation) {
        int delta = -checkedInside;
        for (ItemId a = parent; a != kNoItem; a = m_items[static_cast<std::size_t>(a)].m_parent) {
            Item& anc = m_items[static_cast<std::size_t>(a)];
            anc.m_nDescendants = std::max(0, anc.m_nDescendants - size);
            delta = UpdateParentCheckCount(a, delta);
        }
    }
    return preorder;
}

void CheckModel::Clear() {
    m_items.clear();
    m_free.clear();
    m_nCount = 0;
    m_firstRoot = m_lastRoot = kNoItem;
}

CheckModel::ItemId CheckModel::GetParent(ItemId item) const {
    const Item* it = Find(item);
    return it ? it->m_parent : kNoItem;
}
CheckModel::ItemId CheckModel::GetFirstChild(ItemId item) const {
    const Item* it = Find(item);
    return it ? it->m_firstChild : kNoItem;
}
CheckModel::ItemId CheckModel::GetLastChild(ItemId item) const {
    const Item* it = Find(item);
    return it ? it->m_lastChild : kNoItem;
}
CheckModel::ItemId CheckModel::GetNextSibling(ItemId item) const {
    const Item* it = Find(item);
    return it ? it->m_next : kNoItem;
}
CheckModel::ItemId CheckModel::GetPrevSibling(ItemId item) const {
    const Item* it = Find(item);
    return it ? it->m_prev : kNoItem;
}

CheckModel::ItemId CheckModel::GetNextPreorder(ItemId item) const {
    const Item* it = Find(item);
    if (!it) return kNoItem;
    if (it->m_firstChild != kNoItem) return it->m_firstChild;
    for (ItemId a = item; a != kNoItem; a = m_items[static_cast<std::size_t>(a)].m_parent) {
        ItemId next = m_items[static_cast<std::size_t>(a)].m_next;
        if (next != kNoItem) return next;
    }
    return kNoItem;
}

CheckModel::ItemId CheckModel::GetPrevPreorder(ItemId item) const {
    const Item* it = Find(item);
    if (!it) return kNoItem;
    if (it->m_prev == kNoItem) return it->m_parent;
    ItemId last = it->m_prev;
    while (m_items[static_cast<std::size_t>(last)].m_lastChild != kNoItem)
        last = m_items[static_cast<std::size_t>(last)].m_lastChild;
    return last;
}

int CheckModel::UpdateParentCheckCount(ItemId ancestor, int delta) {
    Item& a = m_items[static_cast<std::size_t>(ancestor)];
    a.m_nCheckedDescendants = std::clamp(a.m_nCheckedDescendants + delta, 0, a.m_nDescendants);
    bool was = a.m_bChecked;
    // An item that has just lost its last child keeps the flag it had.
    if (a.m_nDescendants > 0) a.m_bChecked = a.m_nCheckedDescendants == a.m_nDescendants;
    if (a.m_bChecked != was) delta += a.m_bChecked ? 1 : -1;
    StateChanged(ancestor);
    return delta;
}

void CheckModel::PropagateUp(ItemId from, int delta) {
    for (ItemId a = GetParent(from); a != kNoItem; a = m_items[static_cast<std::size_t>(a)].m_parent)
        delta = UpdateParentCheckCount(a, delta);
}

bool CheckModel::SetCheck(ItemId item, bool check) {
    Item* it = Find(item);
    if (!it || !m_bCheckBoxes || !it->m_bEnabled) return false;
    bool old = it->m_bChecked;
    int before = it->m_nCheckedDescendants + (old ? 1 : 0);
    it->m_bChecked = check;
    if (m_bCheckPropagation && old != check) {
        SetChildrenCheck(item, check);
        const Item& now = m_items[static_cast<std::size_t>(item)];
        int after = now.m_nCheckedDescendants + (now.m_bChecked ? 1 : 0);
        PropagateUp(item, after - before);
    } else {
        StateChanged(item);
    }
    return true;
}

void CheckModel::SetChildrenCheck(ItemId item, bool check) {
    // Breadth-first over the enabled part of the sub-tree; a disabled item
    // and everything below it stay as they are.
    std::vector<ItemId> visited{item};
    for (std::size_t i = 0; i < visited.size(); ++i) {
        ItemId p = visited[i];
        for (ItemId c = m_items[static_cast<std::size_t>(p)].m_firstChild; c != kNoItem;
             c = m_items[static_cast<std::size_t>(c)].m_next) {
            Item& child = m_items[static_cast<std::size_t>(c)];
            if (!child.m_bEnabled) continue;
            child.m_bChecked = check;
            visited.push_back(c);
        }
    }
    // Every visited item comes after its parent, so going backwards recounts
    // children before their parents.
    for (auto r = visited.rbegin(); r != visited.rend(); ++r) {
        Recount(*r);
        StateChanged(*r);
    }
}

void CheckModel::Recount(ItemId item) {
    Item& it = m_items[static_cast<std::size_t>(item)];
    int descendants = 0;
    int checked = 0;
    for (ItemId c = it.m_firstChild; c != kNoItem; c = m_items[static_cast<std::size_t>(c)].m_next) {
        const Item& child = m_items[static_cast<std::size_t>(c)];
        descendants += child.m_nDescendants + 1;
        checked += child.m_nCheckedDescendants + (child.m_bChecked ? 1 : 0);
    }
    it.m_nDescendants = descendants;
    it.m_nCheckedDescendants = checked;
    if (descendants > 0) it.m_bChecked = checked == descendants;
}

void CheckModel::RecountAll() {
    std::vector<ItemId> order;
    for (ItemId r = m_firstRoot; r != kNoItem; r = GetNextPreorder(r)) order.push_back(r);
    for (auto r = order.rbegin(); r != order.rend(); ++r) {
        Recount(*r);
        StateChanged(*r);
    }
}

bool CheckModel::GetCheckFlag(ItemId item) const {
    const Item* it = Find(item);
    return it && it->m_bChecked;
}

bool CheckModel::GetCheck(ItemId item) const {
    const Item* it = Find(item);
    if (!it || !m_bCheckBoxes) return false;
    if (!m_bCheckPropagation || it->m_nDescendants == 0) return it->m_bChecked;
    return it->m_nCheckedDescendants == it->m_nDescendants;
}

int CheckModel::GetStateImage(ItemId item) const {
    const Item* it = Find(item);
    if (!it) return kStateNone;
    int state;
    if (!m_bCheckPropagation || it->m_nDescendants == 0)
        state = it->m_bChecked ? kStateChecked : kStateUnchecked;
    else if (it->m_nCheckedDescendants == 0)
        state = kStateUnchecked;
    else if (it->m_nCheckedDescendants == it->m_nDescendants)
        state = kStateChecked;
    else
        state = kStateTriState;
    return it->m_bEnabled ? state : state + kStateDisabled;
}

int CheckModel::GetStateIndex(ItemId item) const {
    const Item* it = Find(item);
    if (!it) return kStateNone;
    return GetStateImage(item) + (it->m_bHot ? kStateHot : 0);
}

void CheckModel::SetHot(ItemId item) {
    Item* it = Find(item);
    if (!it) return;
    it->m_bHot = true;
    if (m_listener) m_listener(item);
}

CheckModel::ItemId CheckModel::GetFirstCheckedItem() const {
    if (!m_bCheckBoxes) return kNoItem;
    for (ItemId i = m_firstRoot; i != kNoItem; i = GetNextPreorder(i))
        if (GetCheck(i)) return i;
    return kNoItem;
}

CheckModel::ItemId CheckModel::GetNextCheckedItem(ItemId item) const {
    if (!m_bCheckBoxes || !Find(item)) return kNoItem;
    for (ItemId i = GetNextPreorder(item); i != kNoItem; i = GetNextPreorder(i))
        if (GetCheck(i)) return i;
    return kNoItem;
}

int CheckModel::GetCheckedCount() const {
    if (!m_bCheckBoxes) return 0;
    int count = 0;
    for (ItemId i = m_firstRoot; i != kNoItem; i = GetNextPreorder(i))
        if (GetCheck(i)) ++count;
    return count;
}

int CheckModel::GetDescendantCount(ItemId item) const {
    const Item* it = Find(item);
    return it ? it->m_nDescendants : 0;
}

int CheckModel::GetCheckedDescendantCount(ItemId item) const {
    const Item* it = Find(item);
    return it ? it->m_nCheckedDescendants : 0;
}

void CheckModel::SetEnabled(ItemId item, bool enabled) {
    Item* it = Find(item);
    if (!it || it->m_bEnabled == enabled) return;
    it->m_bEnabled = enabled;
    StateChanged(item);
}

bool CheckModel::IsEnabled(ItemId item) const {
    const Item* it = Find(item);
    return it && it->m_bEnabled;
}

void CheckModel::SetUserData(ItemId item, std::int64_t value) {
    if (Item* it = Find(item)) it->m_userData = value;
}

std::int64_t CheckModel::GetUserData(ItemId item) const {
    const Item* it = Find(item);
    return it ? it->m_userData : kNoUserData;
}

}  // namespace qt

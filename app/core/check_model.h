// The three-state check logic of the folder tree, without any widget: a tree
// of items with a check flag, an enabled flag and, while propagation is on,
// per-item counts of descendants and checked descendants. A check change
// spreads down to every enabled descendant and up through every ancestor; an
// item with descendants reads as checked exactly when all of them are checked
// and shows the tri-state image when only some are.
//
// The tree control keeps one of these beside its widget and maps its own item
// handles to ItemId. Not thread-safe: the UI thread owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qt {

// State image indexes of an item: one of the first four, plus kStateDisabled
// for a disabled item and kStateHot for the look after a click on the box.
enum CheckState : int {
    kStateNone = 0,
    kStateUnchecked = 1,
    kStateChecked = 2,
    kStateTriState = 3,
    kStateDisabled = 4,
    kStateHot = 8,
};

class CheckModel {
public:
    using ItemId = std::int32_t;
    static constexpr ItemId kNoItem = -1;
    // Insert positions among the parent's children besides "after this item".
    static constexpr ItemId kFirst = -2;
    static constexpr ItemId kLast = -3;
    // The value of an item's user data before anyone sets it.
    static constexpr std::int64_t kNoUserData = -1;

    CheckModel() = default;
    CheckModel(const CheckModel&) = delete;
    CheckModel& operator=(const CheckModel&) = delete;

    // Check boxes shown at all: without them no item reads as checked and
    // SetCheck does nothing.
    void SetCheckBoxes(bool on) { m_bCheckBoxes = on; }
    bool HasCheckBoxes() const { return m_bCheckBoxes; }
    // Propagation and counting. Switching it on recounts the whole tree (an
    // item with descendants then reads as checked when all of them are).
    void SetCheckPropagation(bool on);
    bool GetCheckPropagation() const { return m_bCheckPropagation; }

    // Called with every item whose state image may have changed (not for the
    // item that Insert returns: the caller sets that one itself).
    void SetStateListener(std::function<void(ItemId)> listener) { m_listener = std::move(listener); }

    // Inserts a new item under parent (kNoItem: at the top level) at the first
    // or last place or after the sibling insertAfter; kNoItem when the parent
    // or the sibling is not valid.
    ItemId Insert(ItemId parent, ItemId insertAfter, bool checked = false, bool enabled = true);
    // Removes the item with its sub-tree; the ancestors' counts follow.
    // Returns the removed ids, the item's own first, in pre-order.
    std::vector<ItemId> Remove(ItemId item);
    void Clear();

    bool IsValid(ItemId item) const;
    std::size_t GetCount() const { return m_nCount; }

    ItemId GetParent(ItemId item) const;
    ItemId GetFirstChild(ItemId item) const;
    ItemId GetLastChild(ItemId item) const;
    ItemId GetNextSibling(ItemId item) const;
    ItemId GetPrevSibling(ItemId item) const;
    ItemId GetFirstRoot() const { return m_firstRoot; }
    // Pre-order: first child, else the next sibling of the item or of its
    // nearest ancestor that has one.
    ItemId GetNextPreorder(ItemId item) const;
    // The last descendant of the previous sibling, else the parent.
    ItemId GetPrevPreorder(ItemId item) const;

    // Sets the item's check and propagates it. Returns false (and does
    // nothing) for an invalid or disabled item or without check boxes; true
    // otherwise, also when nothing changed (the caller's notice goes out).
    bool SetCheck(ItemId item, bool check);
    // Checked as the user sees it: a leaf by its own flag; an item with
    // descendants (while propagating) only when all of them are checked.
    bool GetCheck(ItemId item) const;
    // The item's own flag (what a click toggles).
    bool GetCheckFlag(ItemId item) const;
    // 1 unchecked, 2 checked, 3 tri-state, plus 4 when disabled; no hot bit.
    int GetStateImage(ItemId item) const;
    // GetStateImage plus the hot bit while it lasts (until the item's state
    // image is next set); 0 for an invalid item.
    int GetStateIndex(ItemId item) const;
    void SetHot(ItemId item);

    ItemId GetFirstCheckedItem() const;
    ItemId GetNextCheckedItem(ItemId item) const;
    int GetCheckedCount() const;

    int GetDescendantCount(ItemId item) const;
    int GetCheckedDescendantCount(ItemId item) const;

    // A disabled item keeps its check (and so does everything below it) when
    // an ancestor's check changes, and SetCheck on it does nothing.
    void SetEnabled(ItemId item, bool enabled);
    bool IsEnabled(ItemId item) const;

    void SetUserData(ItemId item, std::int64_t value);
    std::int64_t GetUserData(ItemId item) const;

private:
    struct Item {
        bool m_bUsed = false;
        bool m_bChecked = false;
        bool m_bEnabled = true;
        bool m_bHot = false;
        ItemId m_parent = kNoItem;
        ItemId m_firstChild = kNoItem;
        ItemId m_lastChild = kNoItem;
        ItemId m_prev = kNoItem;
        ItemId m_next = kNoItem;
        std::int32_t m_nDescendants = 0;
        std::int32_t m_nCheckedDescendants = 0;
        std::int64_t m_userData = kNoUserData;
    };

    Item* Find(ItemId item);
    const Item* Find(ItemId item) const;
    void StateChanged(ItemId item);
    // Adds delta to the ancestor's checked count, re-derives its flag and
    // returns the delta for the next ancestor up.
    int UpdateParentCheckCount(ItemId ancestor, int delta);
    void PropagateUp(ItemId from, int delta);
    // Sets every enabled descendant of item to check, skipping disabled
    // sub-trees, and recounts what lies below item.
    void SetChildrenCheck(ItemId item, bool check);
    void Recount(ItemId item);
    std::vector<ItemId> SubtreePreorder(ItemId item) const;
    void RecountAll();

    std::vector<Item> m_items;
    std::vector<ItemId> m_free;
    std::size_t m_nCount = 0;
    ItemId m_firstRoot = kNoItem;
    ItemId m_lastRoot = kNoItem;
    bool m_bCheckBoxes = true;
    bool m_bCheckPropagation = true;
    std::function<void(ItemId)> m_listener;
};

}  // namespace qt

// The folder tree: a tree control with three-state check boxes (drawn by the
// toolkit's native renderer as state images), bold items, disabled items, a
// dimmed look while the whole tree is disabled, a frame in the selection
// colour while it is empty and has the keyboard, a tooltip with the full text
// of a label cut off at the right edge, and a notice to its owner when a
// label is pressed. The check logic lives in CheckModel (app/core); this
// class keeps one model item per tree item and mirrors its state images.
//
// Every item inserted through the tree control's own operations (AddRoot,
// AppendItem, PrependItem, InsertItem) gets a model item; Delete,
// DeleteChildren and DeleteAllItems keep the model in step. The tree's own
// wxTreeItemData stays free for its users; the folder's node index rides in
// SetItemNode / GetItemNode.
//
// UI thread only: workers hand their results to the UI thread, which fills
// the tree.
#pragma once

#include <wx/imaglist.h>
#include <wx/treectrl.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "app/core/check_model.h"

namespace qt {

// A press on an item's label, or a key that moved the selection to an item
// (arrows, Home, End). Processed by the notify window
// (m_hNotifyWnd) when there is one; GetItem() is the item, GetInt() the
// hit-test value the folder-selected message carries (kHitOnItemLabel, with
// kSelectedByKey added for a key).
wxDECLARE_EVENT(EVT_XHTMLTREE_FOLDER_SELECTED, wxTreeEvent);
// A right press on a tree that holds items, sent to the application's top
// window; GetItem() is the item under the pointer (may be invalid), GetInt()
// the toolkit's hit-test flags.
wxDECLARE_EVENT(EVT_XHTMLTREE_FOLDER_RIGHT_CLICK, wxTreeEvent);
// After every SetCheck on an item that takes a check (also when nothing
// changed), processed by the tree and passed on to its parents; GetItem() is
// the item, GetInt() the value asked for (0 or 1).
wxDECLARE_EVENT(EVT_XHTMLTREE_CHECKBOX_CLICKED, wxTreeEvent);

class CXHtmlTree : public wxTreeCtrl {
public:
    // The hit-test value of a press on a label, as the main frame's
    // folder-selected message carries it.
    static constexpr int kHitOnItemLabel = 4;
    // Added to kHitOnItemLabel when a key, not the mouse, moved the selection.
    static constexpr int kSelectedByKey = 0x10000;
    // Item node values: none, and the Deep scan's "Lost & Found", which
    // stands for the reader's list of raw item hits.
    static constexpr std::int64_t kNoNode = -1;
    static constexpr std::int64_t kDeepHitsNode = -2;
    static constexpr int kCheckboxSize = 16;
    // Tooltips show a label whole up to this many characters; a longer one
    // keeps its start and its end, with an ellipsis in the middle.
    static constexpr std::size_t kTooltipMaxChars = 2000;
    static constexpr long kDefaultStyle = wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE;
    // The toolkit's tree draws and deletes its items level by level on the
    // stack: its owners show items at most this many levels below the top
    // item, and deeper folders under their ancestor of that level.
    static constexpr std::size_t kMaxShownDepth = 256;

    // Indexes into CreateFolderImageList (18 images of 16 x 16).
    enum FolderImage : int {
        kImageStore = 0,  // the file's root item and "Lost & Found"
        kImageCalendar = 1,
        kImageDrafts = 2,
        kImageInbox = 3,
        kImageJournal = 4,
        kImageNotes = 5,
        kImageOutbox = 6,
        kImageSentItems = 7,
        kImageTasks = 8,
        kImageFolderOpen = 9,
        kImageFolder = 10,  // any other folder
        kImageContacts = 11,
        kImageFolderShared = 12,
        kImageFolderLocked = 13,
        kImageJunk = 14,
        kImageSearch = 15,
        kImageDeletedItems = 16,
        kImageRss = 17,
        kFolderImageCount = 18,
    };
    // The folder icons, drawn by this program and readied for a tree of this
    // background (see art::OnBackground); the caller owns the list (or hands
    // it to AssignImageList).
    static wxImageList* CreateFolderImageList(const wxColour& background);

    // Ready for use as the folder pane's tree: check boxes and tooltips on,
    // check propagation on, images on, not read-only.
    CXHtmlTree(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = kDefaultStyle);
    ~CXHtmlTree() override;

    // Empties the tree and starts again with these options; propagation is
    // then off until SetCheckPropagation(true).
    void Initialize(bool checkBoxes, bool tooltips);
    CXHtmlTree& SetCheckPropagation(bool on);
    CXHtmlTree& SetImagesEnabled(bool on);
    CXHtmlTree& SetReadOnly(bool on);
    bool IsReadOnly() const { return m_bReadOnly; }

    // Receives EVT_XHTMLTREE_FOLDER_SELECTED; none until the owner sets it.
    wxEvtHandler* m_hNotifyWnd = nullptr;

    // Checks or unchecks the item with its enabled descendants and updates
    // its ancestors; sends EVT_XHTMLTREE_CHECKBOX_CLICKED.
    void SetCheck(const wxTreeItemId& item, bool check = true);
    // Checked as shown: an item with descendants only when all are checked.
    bool GetCheck(const wxTreeItemId& item) const;
    // The state image index shown (CheckState values: 1-3, +4 disabled,
    // +8 hot after a click on the box); 0 for an unknown item.
    int GetStateIndex(const wxTreeItemId& item) const;
    // Checked items in pre-order, and their number.
    wxTreeItemId GetFirstCheckedItem() const;
    wxTreeItemId GetNextCheckedItem(const wxTreeItemId& item) const;
    int GetCheckedCount() const;

    // A disabled item is greyed, cannot be selected and keeps its check.
    void EnableItem(const wxTreeItemId& item, bool enable = true);
    bool IsItemEnabled(const wxTreeItemId& item) const;

    // False for an invalid item (where the toolkit's IsBold would assert).
    bool GetItemBold(const wxTreeItemId& item) const;

    // The folder's index in the reader's node list (kNoNode when unset).
    void SetItemNode(const wxTreeItemId& item, std::int64_t node);
    std::int64_t GetItemNode(const wxTreeItemId& item) const;

    // Enables or disables the whole tree, switching to the dimmed colours
    // while disabled; returns whether it was enabled before.
    bool EnableWindow(bool enable);
    bool Enable(bool enable = true) override;

    // The tooltip for the item: its whole label (up to kTooltipMaxChars)
    // when the label runs past the right edge (less 3 pixels), else empty.
    wxString GetTooltipText(const wxTreeItemId& item) const;

    // Empty for an invalid item.
    wxString GetItemText(const wxTreeItemId& item) const override;
    // A disabled item is not selected (the selection stays).
    void SelectItem(const wxTreeItemId& item, bool select = true) override;
    // A second top-level item is refused (an invalid id comes back).
    wxTreeItemId AddRoot(const wxString& text, int image = -1, int selImage = -1,
                         wxTreeItemData* data = nullptr) override;
    void Delete(const wxTreeItemId& item) override;
    void DeleteChildren(const wxTreeItemId& item) override;
    void DeleteAllItems() override;

    // The next and previous items in the order shown (children of collapsed
    // items skipped), whether or not they are scrolled into view.
    wxTreeItemId GetNextShown(const wxTreeItemId& item) const;
    wxTreeItemId GetPrevShown(const wxTreeItemId& item) const;

protected:
    wxTreeItemId DoInsertItem(const wxTreeItemId& parent, size_t previous, const wxString& text,
                              int image, int selImage, wxTreeItemData* data) override;
    wxTreeItemId DoInsertAfter(const wxTreeItemId& parent, const wxTreeItemId& idPrevious,
                               const wxString& text, int image, int selImage,
                               wxTreeItemData* data) override;

private:
    using ItemId = CheckModel::ItemId;

    ItemId ToId(const wxTreeItemId& item) const;
    wxTreeItemId ToItem(ItemId id) const;
    wxTreeItemId Register(ItemId id, const wxTreeItemId& item);
    void Forget(const std::vector<ItemId>& ids);
    // Sets the item's state image from the model; an item inside a closed
    // folder waits for the folder to open unless hidden is true.
    void ShowState(ItemId id, bool hidden = false);
    void CreateCheckboxImages();
    void SetDefaultColors();
    void OnPaint(wxPaintEvent& event);

    void OnLeftDown(wxMouseEvent& event);
    void OnLeftDClick(wxMouseEvent& event);
    void OnRightDown(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    // A key moved the selection away from before: the notify window hears
    // of the new item as of a press on its label, so that the keyboard
    // lists folders as the mouse does.
    void NotifyKeySelection(const wxTreeItemId& before);
    void OnSelChanging(wxTreeEvent& event);
    void OnGetToolTip(wxTreeEvent& event);

    CheckModel m_model;
    std::unordered_map<void*, ItemId> m_ids;
    std::vector<wxTreeItemId> m_items;  // by model id
    bool m_bReadOnly = false;
    bool m_bCheckBoxes = true;
    bool m_bTooltips = true;
    bool m_bImages = true;
    bool m_bSelectOnCheck = true;
    bool m_bPainting = false;  // OnPaint has handed the paint to the toolkit's tree
};

}  // namespace qt

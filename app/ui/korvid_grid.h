// The item grid: a virtual wxGrid over the toolkit-free GridModel. Nothing
// is stored per cell in the widget: the table answers each visible cell from
// the model, so 100,000 rows cost the model's memory only.
#pragma once

#include <wx/grid.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <array>
#include <cstdint>
#include <vector>

#include "app/core/grid_model.h"

namespace qt {

class CKorvidGridCtrl : public wxGrid {
public:
    CKorvidGridCtrl(wxWindow* parent, wxWindowID id = wxID_ANY);

    // Appends rows (the listing's, the Deep scan's and the snapshot loader's
    // batches arrive here on the UI thread); numbers continue the count.
    void AddRows(const std::vector<GridItem>& items);
    // Removes every row (before a listing, a recovery or a snapshot load).
    void RemoveAll();

    const GridModel& Model() const { return m_model; }
    // The id (append index) of the row shown at a display position, or -1.
    int RowIdAt(int displayRow) const;
    // The selected row's id, or -1.
    int GetSelectedRowId() const;
    // Selects the row with this id (when shown).
    void SelectRowById(int id);
    // The row the keys move from, and the one framed while the grid has the
    // keyboard: the first selected row, else the cursor's; -1 for none. Read
    // from the selection's blocks, not row by row: its cost does not grow
    // with the rows selected.
    int GetKeyRow() const;
    // The row framed in the paint under way (-1: none), found once as the
    // paint starts: the cells ask for it, not for the selection.
    int GetFramedRow() const { return m_nFramedRow; }

    // Puts the keyboard on the first row, selected, in view and previewed
    // as a key there would (kept as it is when it is the one selected
    // already), where the grid frames it; false, and nothing done, when the
    // grid has no rows.
    bool KeyboardToFirstRow();

    // A header click: sorts by the column, ascending first, then descending.
    void SortByColumn(int column);
    void SetColumnFilter(int column, const wxString& text);

    // Left and right edge of a column in the grid's unscrolled space.
    int ColumnLeft(int column) const { return GetColLeft(column); }
    int ColumnRight(int column) const { return GetColRight(column); }

    // Called after the visible rows changed in any other way than at the end.
    void ViewChanged(std::size_t oldVisible, int keepId);

    // Fits the columns to the width the grid shows: the first three keep
    // their widths, the others share the rest (at each resize, and after the
    // user resized one of them, which then keeps its new width).
    void FitColumns(int pinned = -1);

private:
    void OnCellLeftClick(wxGridEvent& event);
    void OnCellRightClick(wxGridEvent& event);
    void OnLabelLeftClick(wxGridEvent& event);
    void OnColSort(wxGridEvent& event);
    // Up, Down, Page Up, Page Down, Home and End move the selection by rows
    // (Ctrl+Home and Ctrl+End too), and the preview follows.
    void OnKeyDown(wxKeyEvent& event);
    void OnContextMenu(wxContextMenuEvent&) {}
    // The paint of the rows' window: finds the framed row, and frames an
    // empty grid that has the keyboard.
    void OnPaintRows(wxPaintEvent& event);
    void ApplyColumnAttrs();
    int ShownWidth() const;
    // Selects the row and sends the preview request for its id; how is the
    // request's lParam (0 for a click, kPreviewFromKey).
    void ClickRow(int displayRow, std::int64_t how = 0);
    // The first selected row, or -1.
    int FirstSelectedRow() const;

    GridModel m_model;
    // The widths the columns are fitted from: the created widths, then the
    // widths after the user's last column drag.
    GridColumnWidths m_columnWeights{};
    int m_nFittedWidth = -1;
    int m_nFramedRow = -1;
    bool m_bPaintingRows = false;  // the grid's own paint runs inside OnPaintRows
};

// The filter bar: one text box with the prompt "<Filter>" over each of the
// From, Subject and Date/Time columns, kept in line with the grid's columns.
// Up in a box keeps the keyboard there; Down takes it to the grid's first
// row (with no rows listed it too stays in the box).
class CKorvidFilterBar : public wxPanel {
public:
    CKorvidFilterBar(wxWindow* parent, CKorvidGridCtrl* grid);
    wxTextCtrl* GetFilterBox(int column) const;
    // Places the boxes over their columns (on idle, when the grid scrolled or
    // a column changed width).
    void Align();

private:
    void OnIdle(wxIdleEvent& event);
    void OnBoxKeyDown(wxKeyEvent& event);

    CKorvidGridCtrl* m_grid;
    std::array<wxTextCtrl*, kGridColumnCount> m_boxes{};
    std::array<int, kGridColumnCount + 2> m_layout{};
};

// The document of the single-document frame: it holds no data.
class CQuillmendDoc {
public:
    void Serialize() {}  // stores and loads nothing
};

// The view: the filter bar over the item grid, filling the frame's centre.
class CQuillmendView : public wxPanel {
public:
    explicit CQuillmendView(wxWindow* parent);
    CKorvidGridCtrl* GetGrid() const { return m_pGrid; }
    CKorvidFilterBar* GetFilterBar() const { return m_pFilterBar; }

private:
    // Makes the grid the view hosts.
    CKorvidGridCtrl* CreateGrid();

    CKorvidGridCtrl* m_pGrid = nullptr;
    CKorvidFilterBar* m_pFilterBar = nullptr;
};

}  // namespace qt

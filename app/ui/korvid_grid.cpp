#include "app/ui/korvid_grid.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

#include "app/ui/app_art.h"
#include "app/ui/frame_events.h"
#include "app/ui/text_convert.h"

namespace qt {
namespace {

struct ColumnSpec {
    const char* title;
    int width;
    int headerImage;  // -1: the title is shown
};
constexpr ColumnSpec kColumns[kGridColumnCount] = {
    {"S.No.", 20, 1}, {"Item Type", 20, 0}, {"Attachment", 20, 2},
    {"From", 150, -1}, {"Subject", 200, -1}, {"Date/Time", 200, -1},
};
constexpr int kRowHeaderWidth = 30;
constexpr int kImageMargin = 2;

// The table the grid reads: every answer comes from the model.
class CKorvidGridTable final : public wxGridTableBase {
public:
    explicit CKorvidGridTable(const GridModel& model) : m_model(model) {}
    int GetNumberRows() override { return static_cast<int>(m_model.VisibleCount()); }
    int GetNumberCols() override { return kGridColumnCount; }
    bool IsEmptyCell(int row, int col) override { return Cell(row, col).empty(); }
    wxString GetValue(int row, int col) override { return ToWx(Cell(row, col)); }
    void SetValue(int, int, const wxString&) override {}
    wxString GetColLabelValue(int col) override {
        return col >= 0 && col < kGridColumnCount ? wxString(kColumns[col].title) : wxString();
    }
    wxString GetRowLabelValue(int) override { return wxString(); }

private:
    const std::u16string& Cell(int row, int col) const {
        static const std::u16string none;
        if (row < 0 || static_cast<std::size_t>(row) >= m_model.VisibleCount() || col < 0 || col >= kGridColumnCount)
            return none;
        return m_model.VisibleRow(static_cast<std::size_t>(row)).cells[static_cast<std::size_t>(col)];
    }
    const GridModel& m_model;
};

// Column headers: the image in place of the title for the first three
// columns, the title for the others.
class CKorvidHeaderRenderer final : public wxGridColumnHeaderRendererDefault {
public:
    void SetImage(int image) { m_image = image; }
    void DrawLabel(const wxGrid& grid, wxDC& dc, const wxString& value, const wxRect& rect, int horizAlign,
                   int vertAlign, int textOrientation) const override {
        if (m_image < 0) {
            wxGridColumnHeaderRendererDefault::DrawLabel(grid, dc, value, rect, horizAlign, vertAlign, textOrientation);
            return;
        }
        // The native header is drawn in the view's base colour, the cells'.
        const wxBitmap& bitmap = art::HeaderImage(m_image, grid.GetDefaultCellBackgroundColour());
        wxDCClipper clip(dc, rect);
        dc.DrawBitmap(bitmap, rect.x + (rect.width - bitmap.GetWidth()) / 2,
                      rect.y + (rect.height - bitmap.GetHeight()) / 2, true);
    }

private:
    int m_image = -1;
};

class CKorvidAttrProvider final : public wxGridCellAttrProvider {
public:
    CKorvidAttrProvider() {
        for (int c = 0; c < kGridColumnCount; ++c) m_headers[c].SetImage(kColumns[c].headerImage);
    }
    const wxGridColumnHeaderRenderer& GetColumnHeaderRenderer(int col) override {
        if (col >= 0 && col < kGridColumnCount) return m_headers[col];
        return wxGridCellAttrProvider::GetColumnHeaderRenderer(col);
    }

private:
    std::array<CKorvidHeaderRenderer, kGridColumnCount> m_headers;
};

// A cell's background: a selected row in the theme's selection colour,
// whether the grid has the focus or not.
void DrawCellBackground(const wxGrid& grid, const wxGridCellAttr& attr, wxDC& dc, const wxRect& rect,
                        bool isSelected) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(isSelected ? grid.GetSelectionBackground() : attr.GetBackgroundColour()));
    dc.DrawRectangle(rect);
}

void SetCellTextColours(const wxGrid& grid, const wxGridCellAttr& attr, wxDC& dc, bool isSelected) {
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(isSelected ? grid.GetSelectionForeground() : attr.GetTextColour());
    dc.SetFont(attr.GetFont());
}

// The row with the keyboard: while the grid has the keyboard, a dotted frame
// runs round the row its keys move from (each cell draws its part of it).
void DrawRowFocus(const wxGrid& grid, wxDC& dc, const wxRect& rect, int row, int col, bool isSelected) {
    const auto* korvid = dynamic_cast<const CKorvidGridCtrl*>(&grid);
    if (!korvid || row < 0 || row != korvid->GetFramedRow()) return;
    dc.SetPen(wxPen(isSelected ? grid.GetSelectionForeground() : grid.GetDefaultCellTextColour(), 1, wxPENSTYLE_DOT));
    const int left = rect.x, right = rect.GetRight(), top = rect.y + 1, bottom = rect.GetBottom() - 1;
    dc.DrawLine(left, top, right + 1, top);
    dc.DrawLine(left, bottom, right + 1, bottom);
    if (col == 0) dc.DrawLine(left + 1, top, left + 1, bottom + 1);
    if (col == grid.GetNumberCols() - 1) dc.DrawLine(right - 1, top, right - 1, bottom + 1);
}

// Cells of the text columns: a text wider than its column is cut at its end
// with an ellipsis (the column's fit mode).
class CKorvidTextRenderer final : public wxGridCellStringRenderer {
public:
    void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
              bool isSelected) override {
        DrawCellBackground(grid, attr, dc, rect, isSelected);
        SetCellTextColours(grid, attr, dc, isSelected);
        wxRect text = rect;
        text.Deflate(2, 1);
        if (text.width > 0) grid.DrawTextRectangle(dc, grid.GetCellValue(row, col), text, attr);
        DrawRowFocus(grid, dc, rect, row, col, isSelected);
    }
    wxGridCellRenderer* Clone() const override { return new CKorvidTextRenderer; }
};

// Cells of the first three columns: the cell's image, then its text.
class CKorvidImageRenderer final : public wxGridCellStringRenderer {
public:
    explicit CKorvidImageRenderer(const GridModel& model) : m_model(model) {}
    void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
              bool isSelected) override {
        DrawCellBackground(grid, attr, dc, rect, isSelected);
        if (row < 0 || static_cast<std::size_t>(row) >= m_model.VisibleCount() || col < 0 || col >= kImageColumnCount)
            return;
        DrawCells(grid, attr, dc, rect, row, col, isSelected);
        DrawRowFocus(grid, dc, rect, row, col, isSelected);
    }
    wxGridCellRenderer* Clone() const override { return new CKorvidImageRenderer(m_model); }

private:
    void DrawCells(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
                   bool isSelected) {
        const GridRow& r = m_model.VisibleRow(static_cast<std::size_t>(row));
        wxDCClipper clip(dc, rect);
        int x = rect.x + kImageMargin;
        const int image = r.images[static_cast<std::size_t>(col)];
        if (image >= 0) {
            // A selected row shows the images made for the row's own colour.
            const wxBitmap& bitmap = art::CellImage(image, attr.GetBackgroundColour());
            dc.DrawBitmap(bitmap, x, rect.y + (rect.height - bitmap.GetHeight()) / 2, true);
            x += bitmap.GetWidth() + kImageMargin;
        }
        const std::u16string& text = r.cells[static_cast<std::size_t>(col)];
        wxRect textRect(x, rect.y, rect.GetRight() - x, rect.height);
        if (text.empty() || textRect.width <= 0) return;
        SetCellTextColours(grid, attr, dc, isSelected);
        grid.DrawTextRectangle(dc, ToWx(text), textRect, wxALIGN_LEFT, wxALIGN_CENTRE);
    }
    const GridModel& m_model;
};

}  // namespace

CKorvidGridCtrl::CKorvidGridCtrl(wxWindow* parent, wxWindowID id)
    : wxGrid(parent, id, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxBORDER_NONE) {
    auto* table = new CKorvidGridTable(m_model);
    table->SetAttrProvider(new CKorvidAttrProvider);
    SetTable(table, true, wxGridSelectRows);
    // The sorted column's background is marked (see ApplyColumnAttrs); a
    // header click sorts; a 30-pixel row header; whole rows are selected.
    SetUseNativeColLabels(true);
    SetRowLabelSize(kRowHeaderWidth);
    SetSelectionMode(wxGridSelectRows);
    EnableEditing(false);
    EnableDragRowSize(false);
    EnableDragGridSize(false);
    SetCellHighlightPenWidth(0);
    SetCellHighlightROPenWidth(0);
    for (int c = 0; c < kGridColumnCount; ++c) {
        SetColSize(c, kColumns[c].width);
        m_columnWeights[static_cast<std::size_t>(c)] = kColumns[c].width;
        if (c < kImageColumnCount) DisableColResize(c);
    }
    // The theme's selection colours, also while another window has the focus.
    SetSelectionBackground(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    SetSelectionForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
    ApplyColumnAttrs();
    UnsetToolTip();

    Bind(wxEVT_GRID_CELL_LEFT_CLICK, &CKorvidGridCtrl::OnCellLeftClick, this);
    Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &CKorvidGridCtrl::OnCellRightClick, this);
    Bind(wxEVT_GRID_LABEL_LEFT_CLICK, &CKorvidGridCtrl::OnLabelLeftClick, this);
    // The second of two quick clicks on a header sorts again.
    Bind(wxEVT_GRID_LABEL_LEFT_DCLICK, [this](wxGridEvent& e) {
        if (e.GetRow() < 0 && e.GetCol() >= 0) SortByColumn(e.GetCol());
    });
    Bind(wxEVT_GRID_COL_SORT, &CKorvidGridCtrl::OnColSort, this);
    Bind(wxEVT_KEY_DOWN, &CKorvidGridCtrl::OnKeyDown, this);
    Bind(wxEVT_CONTEXT_MENU, &CKorvidGridCtrl::OnContextMenu, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        FitColumns();
    });
    // A scroll bar that comes or goes changes the width without a resize.
    Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
        e.Skip();
        if (ShownWidth() != m_nFittedWidth) FitColumns();
    });
    Bind(wxEVT_GRID_COL_SIZE, [this](wxGridSizeEvent& e) {
        e.Skip();
        FitColumns(e.GetRowOrCol());
    });
    // The focus frame of the cursor's row comes and goes with the keyboard,
    // and moves with the cursor.
    auto refreshRows = [this](wxEvent& e) {
        e.Skip();
        GetGridWindow()->Refresh();
    };
    GetGridWindow()->Bind(wxEVT_SET_FOCUS, refreshRows);
    GetGridWindow()->Bind(wxEVT_KILL_FOCUS, refreshRows);
    Bind(wxEVT_GRID_SELECT_CELL, refreshRows);
    // The framed row is found once for each paint of the rows, before the
    // grid draws them.
    GetGridWindow()->Bind(wxEVT_PAINT, &CKorvidGridCtrl::OnPaintRows, this);
    // The frame of an empty grid runs along the window's edges.
    GetGridWindow()->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        if (GetNumberRows() == 0) GetGridWindow()->Refresh();
    });
}

// An empty grid with the keyboard has no row to frame: a frame in the
// selection colour runs round the rows' area instead, drawn over what the
// grid draws there.
void CKorvidGridCtrl::OnPaintRows(wxPaintEvent& event) {
    const bool keyboard = HasFocus();
    m_nFramedRow = keyboard ? GetKeyRow() : -1;
    if (m_bPaintingRows || !keyboard || GetNumberRows() > 0) {
        event.Skip();
        return;
    }
    art::PaintWithKeyboardFrame(*GetGridWindow(), event, m_bPaintingRows);
}

int CKorvidGridCtrl::ShownWidth() const { return GetClientSize().x - GetRowLabelSize(); }

void CKorvidGridCtrl::FitColumns(int pinned) {
    const int width = ShownWidth();
    if (width <= 0) return;
    GridColumnWidths from = m_columnWeights;
    if (pinned >= 0)
        for (int c = 0; c < kGridColumnCount; ++c) from[static_cast<std::size_t>(c)] = GetColSize(c);
    const GridColumnWidths fitted = FitGridColumns(from, width, pinned);
    if (pinned >= kImageColumnCount) m_columnWeights = fitted;
    m_nFittedWidth = width;
    bool changed = false;
    BeginBatch();
    for (int c = 0; c < kGridColumnCount; ++c) {
        if (GetColSize(c) == fitted[static_cast<std::size_t>(c)]) continue;
        SetColSize(c, fitted[static_cast<std::size_t>(c)]);
        changed = true;
    }
    EndBatch();
    if (changed) ForceRefresh();
}

void CKorvidGridCtrl::ApplyColumnAttrs() {
    const wxColour window = GetDefaultCellBackgroundColour();
    const wxColour marked = window.ChangeLightness(94);
    for (int c = 0; c < kGridColumnCount; ++c) {
        auto* attr = new wxGridCellAttr;
        attr->SetReadOnly(true);
        if (c < kImageColumnCount) attr->SetRenderer(new CKorvidImageRenderer(m_model));
        if (c >= kFirstFilterColumn) {
            attr->SetRenderer(new CKorvidTextRenderer);
            attr->SetAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
            attr->SetFitMode(wxGridFitMode::Ellipsize(wxELLIPSIZE_END));
        }
        if (c == m_model.SortColumn()) attr->SetBackgroundColour(marked);
        SetColAttr(c, attr);
    }
}

void CKorvidGridCtrl::AddRows(const std::vector<GridItem>& items) {
    if (items.empty()) return;
    const std::size_t oldVisible = m_model.VisibleCount();
    const int keep = GetSelectedRowId();
    GridModel::AppendResult result = m_model.Append(items);
    if (result.visibleAdded == 0) return;
    if (result.atEnd) {
        wxGridTableMessage msg(GetTable(), wxGRIDTABLE_NOTIFY_ROWS_APPENDED, static_cast<int>(result.visibleAdded));
        ProcessTableMessage(msg);
        if (oldVisible == 0) GetGridWindow()->Refresh();  // the empty grid's frame goes
    } else {
        ViewChanged(oldVisible, keep);
    }
}

void CKorvidGridCtrl::RemoveAll() {
    const std::size_t oldVisible = m_model.VisibleCount();
    m_model.Clear();
    ClearSelection();
    if (oldVisible > 0) {
        wxGridTableMessage msg(GetTable(), wxGRIDTABLE_NOTIFY_ROWS_DELETED, 0, static_cast<int>(oldVisible));
        ProcessTableMessage(msg);
    }
    ForceRefresh();
}

void CKorvidGridCtrl::ViewChanged(std::size_t oldVisible, int keepId) {
    const std::size_t now = m_model.VisibleCount();
    ClearSelection();
    if (now > oldVisible) {
        wxGridTableMessage msg(GetTable(), wxGRIDTABLE_NOTIFY_ROWS_APPENDED, static_cast<int>(now - oldVisible));
        ProcessTableMessage(msg);
    } else if (now < oldVisible) {
        wxGridTableMessage msg(GetTable(), wxGRIDTABLE_NOTIFY_ROWS_DELETED, static_cast<int>(now),
                               static_cast<int>(oldVisible - now));
        ProcessTableMessage(msg);
    }
    if (keepId >= 0) SelectRowById(keepId);
    ForceRefresh();
}

int CKorvidGridCtrl::RowIdAt(int displayRow) const {
    if (displayRow < 0 || static_cast<std::size_t>(displayRow) >= m_model.VisibleCount()) return -1;
    return m_model.VisibleId(static_cast<std::size_t>(displayRow));
}

int CKorvidGridCtrl::FirstSelectedRow() const {
    // Whole rows are selected: each block spans every column, and a block's
    // top row is its first. (wxGrid's list of selected rows costs the square
    // of their number.)
    int first = -1;
    for (const wxGridBlockCoords& block : GetSelectedBlocks())
        if (first < 0 || block.GetTopRow() < first) first = block.GetTopRow();
    return first;
}

int CKorvidGridCtrl::GetSelectedRowId() const { return RowIdAt(FirstSelectedRow()); }

int CKorvidGridCtrl::GetKeyRow() const {
    const int selected = FirstSelectedRow();
    return selected >= 0 ? selected : GetGridCursorRow();
}

void CKorvidGridCtrl::SelectRowById(int id) {
    int row = m_model.DisplayIndexOf(id);
    if (row >= 0) SelectRow(row);
}

void CKorvidGridCtrl::SortByColumn(int column) {
    const std::size_t oldVisible = m_model.VisibleCount();
    const int keep = GetSelectedRowId();
    m_model.ToggleSort(column);
    SetSortingColumn(m_model.SortColumn(), m_model.SortAscending());
    ApplyColumnAttrs();
    ViewChanged(oldVisible, keep);
}

void CKorvidGridCtrl::SetColumnFilter(int column, const wxString& text) {
    if (!GridModel::IsFilterColumn(column)) return;
    std::u16string value = FromWx(text);
    if (value == m_model.Filter(column)) return;
    const std::size_t oldVisible = m_model.VisibleCount();
    const int keep = GetSelectedRowId();
    m_model.SetFilter(column, std::move(value));
    ViewChanged(oldVisible, keep);
}

void CKorvidGridCtrl::ClickRow(int displayRow, std::int64_t how) {
    const int id = RowIdAt(displayRow);
    if (id < 0) return;
    SelectRow(displayRow);
    // Sent, not posted: the frame's handler has run when the click returns.
    wxWindow* top = wxGetTopLevelParent(this);
    DeliverUwm(top ? top->GetEventHandler() : nullptr,
               MakeUwmEvent(EVT_UWM_PREVIEW_ITEM, static_cast<std::uint64_t>(id), how));
}

void CKorvidGridCtrl::OnKeyDown(wxKeyEvent& event) {
    const int rows = GetNumberRows();
    const int key = event.GetKeyCode();
    const bool ends = key == WXK_HOME || key == WXK_END;
    if (rows == 0 || event.AltDown() || event.ShiftDown() || event.MetaDown() || (event.ControlDown() && !ends)) {
        event.Skip();
        return;
    }
    // From the selected row, else from the cursor's (the row the listing
    // previewed first), else from before the first row.
    const bool selected = FirstSelectedRow() >= 0;
    const int from = GetKeyRow();
    const int page = std::max(1, GetGridWindow()->GetClientSize().y / std::max(1, GetDefaultRowSize()) - 1);
    int to = 0;
    switch (key) {
        case WXK_UP:
        case WXK_NUMPAD_UP: to = from - 1; break;
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN: to = from + 1; break;
        case WXK_PAGEUP:
        case WXK_NUMPAD_PAGEUP: to = from - page; break;
        case WXK_PAGEDOWN:
        case WXK_NUMPAD_PAGEDOWN: to = from + page; break;
        case WXK_HOME:
        case WXK_NUMPAD_HOME: to = 0; break;
        case WXK_END:
        case WXK_NUMPAD_END: to = rows - 1; break;
        default: event.Skip(); return;
    }
    to = std::clamp(to, 0, rows - 1);
    if (to == from && selected) return;  // at the edge already
    SetGridCursor(to, std::max(0, GetGridCursorCol()));
    MakeCellVisible(to, std::max(0, GetGridCursorCol()));
    ClickRow(to, kPreviewFromKey);
}

bool CKorvidGridCtrl::KeyboardToFirstRow() {
    if (GetNumberRows() == 0) return false;
    GetGridWindow()->SetFocus();
    const int column = std::max(0, GetGridCursorCol());
    MakeCellVisible(0, column);
    if (FirstSelectedRow() == 0) return true;
    SetGridCursor(0, column);
    ClickRow(0, kPreviewFromKey);
    return true;
}

void CKorvidGridCtrl::OnCellLeftClick(wxGridEvent& event) {
    SetFocus();
    SetGridCursor(event.GetRow(), event.GetCol());
    ClickRow(event.GetRow());
}

void CKorvidGridCtrl::OnCellRightClick(wxGridEvent& event) {
    if (RowIdAt(event.GetRow()) >= 0) {
        SetGridCursor(event.GetRow(), event.GetCol());
        SelectRow(event.GetRow());
    }
}

void CKorvidGridCtrl::OnLabelLeftClick(wxGridEvent& event) {
    if (event.GetRow() < 0 && event.GetCol() >= 0) {
        SortByColumn(event.GetCol());
    } else if (event.GetRow() >= 0) {
        SetFocus();
        ClickRow(event.GetRow());
    }
}

void CKorvidGridCtrl::OnColSort(wxGridEvent& event) {
    event.Veto();  // sorting goes through the model (OnLabelLeftClick)
}

// ---------------------------------------------------------------------------

CKorvidFilterBar::CKorvidFilterBar(wxWindow* parent, CKorvidGridCtrl* grid)
    : wxPanel(parent, wxID_ANY), m_grid(grid) {
    int height = 0;
    for (int c = kFirstFilterColumn; c < kGridColumnCount; ++c) {
        auto* box = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
        box->SetHint("<Filter>");
        box->Bind(wxEVT_TEXT, [this, c, box](wxCommandEvent&) { m_grid->SetColumnFilter(c, box->GetValue()); });
        box->Bind(wxEVT_KEY_DOWN, &CKorvidFilterBar::OnBoxKeyDown, this);
        m_boxes[static_cast<std::size_t>(c)] = box;
        height = std::max(height, box->GetBestSize().y);
    }
    SetMinSize(wxSize(-1, height + 2));
    Bind(wxEVT_IDLE, &CKorvidFilterBar::OnIdle, this);
    Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
}

wxTextCtrl* CKorvidFilterBar::GetFilterBox(int column) const {
    return GridModel::IsFilterColumn(column) ? m_boxes[static_cast<std::size_t>(column)] : nullptr;
}

void CKorvidFilterBar::Align() {
    int viewX = 0, viewY = 0, unitX = 0, unitY = 0;
    m_grid->GetViewStart(&viewX, &viewY);
    m_grid->GetScrollPixelsPerUnit(&unitX, &unitY);
    const int origin = m_grid->GetRowLabelSize() - viewX * unitX;
    std::array<int, kGridColumnCount + 2> layout{};
    layout[0] = origin;
    layout[1] = GetClientSize().y;
    for (int c = kFirstFilterColumn; c < kGridColumnCount; ++c) layout[static_cast<std::size_t>(c)] = m_grid->ColumnLeft(c);
    layout[kGridColumnCount + 1] = m_grid->ColumnRight(kGridColumnCount - 1);
    if (layout == m_layout) return;
    m_layout = layout;
    // A bar squeezed below its boxes' frame (a window made very small) gives
    // them no height rather than a negative one.
    const int boxHeight = std::max(0, GetClientSize().y - 2);
    for (int c = kFirstFilterColumn; c < kGridColumnCount; ++c)
        m_boxes[static_cast<std::size_t>(c)]->SetSize(origin + m_grid->ColumnLeft(c), 1,
                                                      std::max(0, m_grid->GetColSize(c)), boxHeight);
}

// A one-line box has no use for Up and Down, and the toolkit would hand them
// on as a move of the keyboard to whatever window lies above or below the
// box (GTK moves by the windows' places): a place that shows nothing of it,
// or the grid without its row marked. They stay the box's own here.
void CKorvidFilterBar::OnBoxKeyDown(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const bool up = key == WXK_UP || key == WXK_NUMPAD_UP;
    const bool down = key == WXK_DOWN || key == WXK_NUMPAD_DOWN;
    if ((!up && !down) || event.AltDown()) {
        event.Skip();
        return;
    }
    if (down) m_grid->KeyboardToFirstRow();
}

void CKorvidFilterBar::OnIdle(wxIdleEvent& event) {
    Align();
    event.Skip();
}

// ---------------------------------------------------------------------------

CQuillmendView::CQuillmendView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    m_pGrid = CreateGrid();
    m_pFilterBar = new CKorvidFilterBar(this, m_pGrid);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pFilterBar, 0, wxEXPAND);
    sizer->Add(m_pGrid, 1, wxEXPAND);
    SetSizer(sizer);
    Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
}

CKorvidGridCtrl* CQuillmendView::CreateGrid() { return new CKorvidGridCtrl(this); }

}  // namespace qt

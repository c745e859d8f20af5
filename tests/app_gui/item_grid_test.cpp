#include <wx/uiaction.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/core/grid_row_batcher.h"
#include "shell_fixture.h"

namespace qt {
namespace {

using test::ShellTest;

MessageSummary Row(int i) {
    static const char16_t* senders[] = {u"Anna Berg", u"bob@example.org", u"Carla Diaz", u"dave", u"Erik Falk"};
    static const char16_t* subjects[] = {u"Quarterly report", u"Lunch?", u"RE: report draft", u"Party", u"Invoice"};
    static const char16_t* classes[] = {u"IPM.Note", u"IPM.Appointment", u"IPM.Contact", u"IPM.Task",
                                        u"IPM.Note.Custom", u"", u"IPM.StickyNote"};
    static const char16_t* importance[] = {u"Normal", u"High", u"Low"};
    MessageSummary s;
    s.m_sender = senders[i % 5];
    s.m_subject = std::u16string(subjects[(i * 3) % 5]) + u" " + Utf8ToUtf16(std::to_string(i));
    s.m_messageClass = classes[i % 7];
    s.m_importance = importance[i % 3];
    s.m_hasAttachments = i % 4 == 0;
    s.m_deliveryTime = i % 6 == 5 ? u"N/A" : Utf8ToUtf16("0" + std::to_string(1 + i % 9) + "/03/2021 10:" +
                                                          std::to_string(10 + i));
    return s;
}

// Feeds rows from a worker through the batch path, as the listing does.
void FeedRows(CMainFrame* frame, int count) {
    std::thread worker([frame, count] {
        GridRowBatcher batcher(frame, 7);
        for (int i = 0; i < count; ++i) batcher.Add({Row(i), static_cast<std::uint32_t>(1000 + i)});
    });
    worker.join();
    ASSERT_TRUE(gui_test::WaitUntil(
        [&] { return frame->GetItemGrid()->Model().RowCount() == static_cast<std::size_t>(count); }));
    gui_test::Pump(100);
}

// The centre of a cell (display row) or of a column header, on the screen.
wxPoint CellOnScreen(CKorvidGridCtrl* grid, int row, int col) {
    wxRect rect = grid->CellToRect(row, col);
    wxPoint logical(rect.x + rect.width / 2, rect.y + rect.height / 2);
    wxPoint client = grid->CalcScrolledPosition(logical);
    return grid->GetGridWindow()->ClientToScreen(client);
}
wxPoint HeaderOnScreen(CKorvidGridCtrl* grid, int col) {
    int x = grid->ColumnLeft(col) + grid->GetColSize(col) / 2;
    int unused = 0;
    grid->CalcScrolledPosition(x, 0, &x, &unused);
    return grid->GetGridColLabelWindow()->ClientToScreen(wxPoint(x, grid->GetColLabelSize() / 2));
}

void Click(const wxPoint& where) {
    wxUIActionSimulator sim;
    sim.MouseMove(where);
    gui_test::Pump(50);
    gui_test::Deliver([&] { sim.MouseClick(); });
}

TEST_F(ShellTest, GridFillsInBatchesSortsAndFiltersByHeaderAndFilterBar) {
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    FeedRows(frame, 30);
    ASSERT_EQ(grid->GetNumberRows(), 30);
    EXPECT_EQ(grid->GetCellValue(0, 0), "1");
    EXPECT_EQ(grid->GetCellValue(29, 0), "30");
    EXPECT_EQ(grid->Model().Row(3).rowData, 1003u);

    // A click on the "From" header sorts ascending, a second one descending.
    Click(HeaderOnScreen(grid, 3));
    EXPECT_EQ(grid->Model().SortColumn(), 3);
    EXPECT_TRUE(grid->Model().SortAscending());
    EXPECT_EQ(grid->GetCellValue(0, 3), "Anna Berg");
    Click(HeaderOnScreen(grid, 3));
    EXPECT_FALSE(grid->Model().SortAscending());
    EXPECT_EQ(grid->GetCellValue(0, 3), "Erik Falk");
    EXPECT_EQ(grid->GetSortingColumn(), 3);
    EXPECT_FALSE(grid->IsSortOrderAscending());

    // The filter bar narrows the rows; ids stay those of the appended rows.
    frame->GetView()->GetFilterBar()->GetFilterBox(4)->SetValue("REPORT");
    gui_test::Pump(50);
    const int shown = grid->GetNumberRows();
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 30);
    for (int r = 0; r < shown; ++r) {
        EXPECT_NE(grid->GetCellValue(r, 4).Lower().Find("report"), wxNOT_FOUND);
        const int id = grid->RowIdAt(r);
        EXPECT_EQ(grid->GetCellValue(r, 0), wxString::Format("%d", id + 1));
    }
    // More rows arrive while sorted and filtered: they take their places.
    std::thread more([this] {
        std::vector<GridItem> batch;
        for (int i = 30; i < 40; ++i) batch.push_back({Row(i), static_cast<std::uint32_t>(1000 + i)});
        frame->AddGridRows(std::move(batch));
    });
    more.join();
    ASSERT_TRUE(gui_test::WaitUntil([&] { return grid->Model().RowCount() == 40; }));
    for (int r = 1; r < grid->GetNumberRows(); ++r)
        EXPECT_GE(grid->GetCellValue(r - 1, 3).CmpNoCase(grid->GetCellValue(r, 3)), 0);
    gui_test::Screenshot(frame, "grid_sorted_filtered");

    frame->GetView()->GetFilterBar()->GetFilterBox(4)->SetValue("");
    EXPECT_EQ(grid->GetNumberRows(), 40);
    grid->RemoveAll();
    EXPECT_EQ(grid->GetNumberRows(), 0);
}

TEST_F(ShellTest, ALeftClickOnARowSendsThePreviewRequestWithItsId) {
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    FeedRows(frame, 12);
    grid->SortByColumn(4);
    grid->SortByColumn(4);  // descending by subject: display order differs from append order
    const int expected = grid->RowIdAt(2);
    ASSERT_NE(expected, 2);

    frame->m_nPreviewRowId = -7;
    Click(CellOnScreen(grid, 2, 4));
    EXPECT_EQ(frame->GetPreviewRowId(), expected);
    EXPECT_EQ(grid->GetSelectedRowId(), expected);

    // A click on the header or below the last row asks for no preview.
    frame->m_nPreviewRowId = -7;
    Click(HeaderOnScreen(grid, 5));
    EXPECT_EQ(frame->GetPreviewRowId(), -7);
    wxRect last = grid->CellToRect(11, 4);
    wxPoint below = grid->GetGridWindow()->ClientToScreen(
        grid->CalcScrolledPosition(wxPoint(last.x + 10, last.GetBottom() + 40)));
    Click(below);
    EXPECT_EQ(frame->GetPreviewRowId(), -7);

    // A right click selects the row and nothing else.
    wxUIActionSimulator sim;
    sim.MouseMove(CellOnScreen(grid, 5, 3));
    gui_test::Pump(50);
    gui_test::Deliver([&] { sim.MouseClick(wxMOUSE_BTN_RIGHT); });
    EXPECT_EQ(grid->GetSelectedRowId(), grid->RowIdAt(5));
    EXPECT_EQ(frame->GetPreviewRowId(), -7);
}

// Every row of a large folder selected from the keyboard: a repaint of the
// grid costs what it costs with one row selected, and the keys still move
// from the first selected row.
TEST_F(ShellTest, ARepaintWithEveryRowOfALargeFolderSelectedTakesLittleProcessorTime) {
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    constexpr int kRows = 100000;
    std::vector<GridItem> items;
    items.reserve(kRows);
    for (int i = 0; i < kRows; ++i) items.push_back({Row(i), static_cast<std::uint32_t>(i)});
    grid->AddRows(items);
    ASSERT_EQ(grid->GetNumberRows(), kRows);

    // The first row clicked, then Ctrl+Shift+End selects down to the last.
    Click(CellOnScreen(grid, 0, 4));
    wxUIActionSimulator sim;
    gui_test::Deliver([&] { sim.Char(WXK_END, wxMOD_CONTROL | wxMOD_SHIFT); });
    ASSERT_TRUE(grid->IsInSelection(0, 0));
    ASSERT_TRUE(grid->IsInSelection(kRows - 1, grid->GetNumberCols() - 1));

    auto paints = std::make_shared<int>(0);
    grid->GetGridWindow()->Bind(wxEVT_PAINT, [paints](wxPaintEvent& e) {
        e.Skip();
        ++*paints;
    });
    const auto start = test::ThreadCpuTime();
    grid->GetGridWindow()->Refresh();
    grid->GetGridWindow()->Update();
    const auto spent = test::ThreadCpuTime() - start;
    EXPECT_GT(*paints, 0);
    // About 6 ms on an idle machine (bench_grid prints it); the bound is over
    // ten times that.
    EXPECT_LT(spent, std::chrono::milliseconds(100))
        << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() << " ms";
    EXPECT_EQ(grid->GetFramedRow(), 0);

    gui_test::Deliver([&] { sim.Char(WXK_DOWN); });
    EXPECT_EQ(grid->GetSelectedRowId(), grid->RowIdAt(1));
    EXPECT_FALSE(grid->IsInSelection(kRows - 1, 0));
}

}  // namespace
}  // namespace qt

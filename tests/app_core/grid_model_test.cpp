#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/grid_model.h"
#include "platform/text.h"

namespace qt {
namespace {

MessageSummary Summary(std::u16string sender, std::u16string subject = u"", std::u16string time = u"N/A",
                       std::u16string messageClass = u"IPM.Note", std::u16string importance = u"Normal",
                       std::uint8_t attachments = 0) {
    MessageSummary s;
    s.m_sender = std::move(sender);
    s.m_subject = std::move(subject);
    s.m_deliveryTime = std::move(time);
    s.m_messageClass = std::move(messageClass);
    s.m_importance = std::move(importance);
    s.m_hasAttachments = attachments;
    return s;
}

std::vector<int> VisibleIds(const GridModel& m) {
    std::vector<int> ids;
    for (std::size_t i = 0; i < m.VisibleCount(); ++i) ids.push_back(m.VisibleId(i));
    return ids;
}

std::vector<std::u16string> Column(const GridModel& m, int column) {
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < m.VisibleCount(); ++i) out.push_back(m.VisibleRow(i).cells[column]);
    return out;
}

TEST(GridTypeTable, EveryClassGetsItsLabelAndImage) {
    struct Case {
        std::u16string messageClass;
        std::u16string label;
        int image;
    };
    const std::vector<Case> cases = {
        {u"IPM.Task", u"Task", 0}, {u"IPM.TaskRequest.Update", u"Task", 1}, {u"IPM.TaskRequest", u"Task", 2},
        {u"IPM.TaskRequest.Decline", u"Task", 3}, {u"IPM.TaskRequest.Accept", u"Task", 4},
        {u"IPM.TaskRequest.*", u"Task", 5}, {u"IPM.Activity", u"Journal", 8}, {u"IPM.Contact", u"Contact", 10},
        {u"IPM.Schedule.Meeting", u"Calendar", 11}, {u"IPM.Schedule.Meeting.Notification", u"Calendar", 12},
        {u"IPM.Schedule.Meeting.Resp.*", u"Calendar", 13}, {u"IPM.Schedule.Meeting.Resp.Tent", u"Calendar", 14},
        {u"IPM.Schedule.Meeting.Resp.Pos", u"Calendar", 15}, {u"IPM.Schedule.Meeting.Resp.Neg", u"Calendar", 16},
        {u"IPM.Schedule.Meeting.Request", u"Calendar", 17}, {u"IPM.Schedule.Meeting.Canceled", u"Calendar", 18},
        {u"IPM.Schedule.Meeting.*", u"Calendar", 19}, {u"IPM.Appointment", u"Calendar", 20},
        {u"IPM.StickyNote", u"Email", 7}, {u"IPM.DistList", u"Email", 9}, {u"IPM.Note.my custem email", u"Email", 22},
        {u"IPM.Sharing.*", u"Email", 23}, {u"IPM.Sharing", u"Email", 24}, {u"IPM.Document", u"Email", 25},
        {u"IPM.OLE.Class", u"Email", 26}, {u"IPM.Outlook.Recall", u"Email", 27}, {u"IPM.Remote", u"Email", 28},
        {u"IPM.Resend", u"Email", 29}, {u"IPM.Note.SMIME.MultipartSigned", u"Email", 30},
        {u"IPM.Note.SMIME", u"Email", 31}, {u"IPM.Note.Mobile.MMS", u"Email", 32},
        {u"IPM.Note.Mobile.SMS", u"Email", 33}, {u"IPM.Note.Microsoft.Fax", u"Email", 34},
        {u"IPM.Note.Microsoft.Voicemail", u"Email", 35}, {u"IPM.Note", u"Email", 38}, {u"", u"Email", 38},
        {u"IPM.Note.Secure.Sign", u"Email", 39}, {u"IPM.Note.Secure", u"Email", 40}, {u"IPM.Report", u"Email", 41},
        {u"IPM.Note.Rules.ReplyTemplate.Microsoft", u"Email", 42}, {u"IPM.Recall.Report", u"Email", 43},
        {u"IPM.Note.Rules.Oof.Template.Microsoft", u"Email", 44}, {u"IPM.Note.IMC.Notification", u"Email", 45},
        {u"IPM", u"Email", 46}, {u"IPM.Post", u"Email", 47}, {u"REPORT.IPM.*", u"Email", 48},
        {u"IPM.Post.Rss", u"Email", 49},
        // The table ignores case and matches whole texts only: ".*" is no pattern.
        {u"IPM.NOTE", u"Email", 38}, {u"ipm.contact", u"Contact", 10}, {u"IPM.Note.Custom", u"", kNoImage},
        {u"IPM.TaskRequest.Foo", u"", kNoImage}, {u"REPORT.IPM.Note.NDR", u"", kNoImage},
        {u"IPM.Note ", u"", kNoImage}, {u"N/A", u"", kNoImage},
    };
    for (const Case& c : cases) {
        MessageType t = LookupMessageType(c.messageClass);
        EXPECT_EQ(t.label, c.label) << Utf16ToUtf8(c.messageClass);
        EXPECT_EQ(t.image, c.image) << Utf16ToUtf8(c.messageClass);
    }
    // Every entry is covered above, and "IPM.Note" is the one listed twice.
    int notes = 0;
    for (const MessageTypeEntry& e : MessageTypeTable()) notes += e.messageClass == u"IPM.Note";
    EXPECT_EQ(notes, 2);
    EXPECT_EQ(MessageTypeTable().size(), 48u);
}

TEST(GridTypeTable, ImportanceImages) {
    const std::vector<std::pair<std::u16string, int>> cases = {
        {u"High", 53}, {u"HIGH", 53}, {u"high", 53}, {u"Normal", 54}, {u"nOrMaL", 54},
        {u"Low", 58}, {u"LOW", 58}, {u"", 58}, {u"N/A", 58}, {u"High ", 58},
    };
    for (const auto& [text, image] : cases) EXPECT_EQ(ImportanceImage(text), image) << Utf16ToUtf8(text);
}

TEST(GridRowBuilder, BuildsTheSixCellsFromAListRow) {
    GridRow r = BuildGridRow(Summary(u"Ann", u"Hi", u"03/04/2021 10:00", u"IPM.Contact", u"High", 1), 77, 41);
    EXPECT_EQ(r.cells[0], u"42");
    EXPECT_EQ(r.images[0], 53);
    EXPECT_EQ(r.cells[1], u"Contact");
    EXPECT_EQ(r.images[1], 10);
    EXPECT_EQ(r.cells[2], u"Yes");
    EXPECT_EQ(r.images[2], kImageAttachment);
    EXPECT_EQ(r.cells[3], u"Ann");
    EXPECT_EQ(r.cells[4], u"Hi");
    EXPECT_EQ(r.cells[5], u"03/04/2021 10:00");
    EXPECT_EQ(r.rowData, 77u);
    EXPECT_EQ(r.id, 41);

    GridRow plain = BuildGridRow(Summary(u"", u"", u"N/A", u"IPM.Note.Custom", u"Low", 0), 0, 0);
    EXPECT_EQ(plain.cells[0], u"1");
    EXPECT_EQ(plain.cells[1], u"");
    EXPECT_EQ(plain.images[1], kNoImage);
    EXPECT_EQ(plain.cells[2], u"");
    EXPECT_EQ(plain.images[2], kNoImage);
    EXPECT_EQ(plain.cells[5], u"N/A");
}

class GridModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Senders with mixed case and a tie ("bob" twice) to show stability.
        m.Append({{Summary(u"carol", u"Report May"), 100},
                  {Summary(u"Bob", u"lunch"), 101},
                  {Summary(u"alice", u"REPORT june"), 102},
                  {Summary(u"bob", u"Party"), 103}});
    }
    GridModel m;
};

TEST_F(GridModelTest, HeaderClicksToggleAscendingAndDescendingIgnoringCase) {
    EXPECT_EQ(VisibleIds(m), (std::vector<int>{0, 1, 2, 3}));
    m.ToggleSort(3);
    EXPECT_EQ(m.SortColumn(), 3);
    EXPECT_TRUE(m.SortAscending());
    EXPECT_EQ(VisibleIds(m), (std::vector<int>{2, 1, 3, 0}));  // Bob before bob: append order
    m.ToggleSort(3);
    EXPECT_FALSE(m.SortAscending());
    EXPECT_EQ(VisibleIds(m), (std::vector<int>{0, 1, 3, 2}));  // ties keep append order too
    m.ToggleSort(3);
    EXPECT_TRUE(m.SortAscending());
    m.ToggleSort(3);
    m.ToggleSort(4);  // another column starts ascending
    EXPECT_EQ(m.SortColumn(), 4);
    EXPECT_TRUE(m.SortAscending());
    EXPECT_EQ(Column(m, 4), (std::vector<std::u16string>{u"lunch", u"Party", u"REPORT june", u"Report May"}));
}

TEST_F(GridModelTest, RowNumbersSortAsText) {
    std::vector<GridItem> more;
    for (int i = 0; i < 8; ++i) more.push_back({Summary(u"x"), static_cast<std::uint32_t>(i)});
    m.Append(more);
    m.ToggleSort(0);
    EXPECT_EQ(Column(m, 0), (std::vector<std::u16string>{u"1", u"10", u"11", u"12", u"2", u"3", u"4", u"5", u"6",
                                                         u"7", u"8", u"9"}));
}

TEST_F(GridModelTest, FilterNarrowsOverFromSubjectAndDateIgnoringCase) {
    m.SetFilter(4, u"report");
    EXPECT_EQ(VisibleIds(m), (std::vector<int>{0, 2}));
    m.SetFilter(3, u"AL");
    EXPECT_EQ(VisibleIds(m), (std::vector<int>{2}));
    m.SetFilter(3, u"");
    EXPECT_EQ(VisibleIds(m), (std::vector<int>{0, 2}));
    m.SetFilter(5, u"2021");
    EXPECT_EQ(m.VisibleCount(), 0u);
    m.SetFilter(5, u"N/A");
    EXPECT_EQ(VisibleIds(m), (std::vector<int>{0, 2}));
    m.SetFilter(1, u"nothing");  // not a filter column: ignored
    EXPECT_EQ(m.Filter(1), u"");
    EXPECT_EQ(VisibleIds(m), (std::vector<int>{0, 2}));
    m.SetFilter(4, u"");
    m.SetFilter(5, u"");
    EXPECT_EQ(VisibleIds(m), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(GridModelTest, RowsKeepTheirIdsAndDataThroughSortFilterAndLaterBatches) {
    m.ToggleSort(3);
    m.ToggleSort(3);  // descending: carol, Bob, bob, alice
    m.SetFilter(4, u"r");  // hides "lunch"
    EXPECT_EQ(VisibleIds(m), (std::vector<int>{0, 3, 2}));
    // A later batch merges into the sorted, filtered view; numbering counts
    // every row, shown or not.
    GridModel::AppendResult r = m.Append({{Summary(u"dave", u"Repair"), 200},
                                          {Summary(u"aaron", u"hidden"), 201},
                                          {Summary(u"Bob", u"Roof"), 202}});
    EXPECT_EQ(r.visibleAdded, 2u);
    EXPECT_FALSE(r.atEnd);
    EXPECT_EQ(VisibleIds(m), (std::vector<int>{4, 0, 3, 6, 2}));
    EXPECT_EQ(m.Row(6).cells[0], u"7");
    EXPECT_EQ(m.Row(6).rowData, 202u);
    EXPECT_EQ(m.DisplayIndexOf(6), 3);
    EXPECT_EQ(m.DisplayIndexOf(5), -1);  // filtered out
    for (std::size_t i = 0; i < m.VisibleCount(); ++i) EXPECT_EQ(m.VisibleRow(i).id, m.VisibleId(i));

    // In append order a batch goes at the end.
    m.SetSort(-1, true);
    r = m.Append({{Summary(u"zed", u"rr"), 300}});
    EXPECT_TRUE(r.atEnd);
    EXPECT_EQ(VisibleIds(m).back(), 7);

    m.Clear();
    EXPECT_EQ(m.RowCount(), 0u);
    m.Append({{Summary(u"again", u"r"), 1}});
    EXPECT_EQ(m.Row(0).cells[0], u"1");
    EXPECT_EQ(m.Row(0).id, 0);
}

TEST(GridColumns, FitToTheWidthKeepingTheImageColumnsAndTheShares) {
    const GridColumnWidths base{20, 20, 20, 150, 200, 200};
    struct Case {
        GridColumnWidths widths;
        int available;
        int pinned;
        GridColumnWidths expected;
    };
    const Case cases[] = {
        {base, 610, -1, base},                                     // exactly the widths
        {base, 1000, -1, {20, 20, 20, 256, 341, 343}},             // 940 shared 3:4:4, rest to the last
        {base, 1920, -1, {20, 20, 20, 507, 676, 677}},
        {base, 400, -1, {20, 20, 20, 92, 123, 125}},               // narrower than the widths
        {base, 100, -1, {20, 20, 20, 40, 40, 40}},                 // the minimum; the grid scrolls
        {{20, 20, 20, 400, 200, 200}, 1000, 3, {20, 20, 20, 400, 270, 270}},  // a dragged column keeps its width
        {{20, 20, 20, 150, 200, 50}, 1000, 5, {20, 20, 20, 381, 509, 50}},
        {{20, 20, 20, 900, 200, 200}, 1000, 3, {20, 20, 20, 860, 40, 40}},    // but leaves the others their minimum
        {{20, 20, 20, 10, 200, 200}, 1000, 3, {20, 20, 20, 40, 450, 450}},
        {base, 1000, 1, {20, 20, 20, 256, 341, 343}},              // image columns are never pinned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.available << " pinned " << c.pinned);
        const GridColumnWidths fitted = FitGridColumns(c.widths, c.available, c.pinned);
        EXPECT_EQ(fitted, c.expected);
        int sum = 0;
        for (int w : fitted) sum += w;
        if (c.available >= 60 + 3 * kMinFittedColumnWidth) {
            EXPECT_EQ(sum, c.available);
        }
    }
    // Fitting again at the same width changes nothing.
    const GridColumnWidths at1000 = FitGridColumns(base, 1000);
    EXPECT_EQ(FitGridColumns(at1000, 1000), at1000);
}

}  // namespace
}  // namespace qt

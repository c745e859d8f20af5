#include <gtest/gtest.h>

#include "app/core/message_search.h"
#include "app/core/save_options.h"
#include "test_support.h"

namespace qt {
namespace {

TEST(SaveOptions, EnableTablePerOutputType) {
    struct Row {
        SaveOutputType type;
        OutputEnables e;
    } rows[] = {
        {kSaveEml, {false, true, true, true, false}},
        {kSaveMsg, {false, true, true, true, false}},
        {kSaveDbx, {false, true, false, true, false}},
        {kSavePst, {true, true, true, true, false}},
        {kSaveMbox, {false, true, true, true, true}},
        {kSaveArchive, {false, false, true, false, true}},
    };
    for (const Row& r : rows) {
        OutputEnables e = EnablesFor(r.type);
        EXPECT_EQ(e.attachPst, r.e.attachPst) << r.type;
        EXPECT_EQ(e.withoutTopFolder, r.e.withoutTopFolder) << r.type;
        EXPECT_EQ(e.destination, r.e.destination) << r.type;
        EXPECT_EQ(e.selectDateRange, r.e.selectDateRange) << r.type;
        EXPECT_EQ(e.uncheckDateRange, r.e.uncheckDateRange) << r.type;
    }
    EXPECT_TRUE(HasWriter(kSaveEml) && HasWriter(kSaveArchive) && HasWriter(kSaveMbox) && HasWriter(kSavePst));
    EXPECT_FALSE(HasWriter(kSaveMsg) || HasWriter(kSaveDbx));
}

TEST(SaveOptions, DateRangesAreWholeDaysWithoutDuplicates) {
    DateRangeList list;
    EXPECT_NE(list.Add({2024, 5, 2}, {2024, 5, 2}), u"");  // start equals end
    EXPECT_NE(list.Add({2024, 5, 3}, {2024, 5, 2}), u"");  // start after end
    EXPECT_EQ(list.Add({2024, 5, 1}, {2024, 5, 2}), u"");
    EXPECT_EQ(list.Add({2024, 5, 1}, {2024, 5, 2}),
              u"Selected time range is already present in the list, please select another time range.");
    EXPECT_EQ(list.Rows()[0].first, u"Wednesday, May 01, 2024");
    EXPECT_EQ(list.Ranges()[0].start, LocalDayStart(2024, 5, 1));
    EXPECT_EQ(list.Ranges()[0].end, LocalDayStart(2024, 5, 3));
    EXPECT_EQ(list.Add({2024, 6, 1}, {2024, 6, 30}), u"");
    EXPECT_EQ(list.Remove(std::nullopt), u"Please select item in the list to remove.");
    EXPECT_EQ(list.Remove(0), u"");
    ASSERT_EQ(list.Rows().size(), 1u);
    EXPECT_EQ(list.Ranges().size(), 1u);
    EXPECT_EQ(list.Rows()[0].first, u"Saturday, June 01, 2024");
    list.Remove(0);
    EXPECT_EQ(list.Remove(0), u"No item is present in the list to remove.");
}

TEST(SaveOptions, OkChecksInOrderAndStoresResults) {
    CQuillmendAppCore app;
    DateRangeList none;
    SaveDialogState s;
    s.destination = "/no/such/folder";
    EXPECT_EQ(ApplySaveOptions(s, none, app), u"Please select valid folder path to save the recovered files.");
    std::string dir = test::TempDir();
    s.destination = dir;
    s.selectDateRange = true;
    EXPECT_EQ(ApplySaveOptions(s, none, app), u"Please add time range to process the application.");
    EXPECT_TRUE(app.m_strSaveFolderPath.empty());
    DateRangeList ranges;
    ranges.Add({2024, 1, 1}, {2024, 1, 31});
    s.doNotSaveBetween = true;
    EXPECT_EQ(ApplySaveOptions(s, ranges, app), u"");
    EXPECT_EQ(app.m_nSaveOutputType, kSaveEml);
    EXPECT_EQ(app.m_bSaveByDateRange, 1);
    EXPECT_EQ(app.m_nSaveDateFilterMode, 1);
    std::u16string stored = app.m_strSaveFolderPath;
    EXPECT_EQ(stored.back(), u'/');
    EXPECT_FALSE(PassesDateFilter(app, LocalDayStart(2024, 1, 31) + 3600));
    EXPECT_TRUE(PassesDateFilter(app, LocalDayStart(2024, 2, 1)));
    app.m_nSaveDateFilterMode = 2;
    EXPECT_TRUE(PassesDateFilter(app, LocalDayStart(2024, 1, 1)));
    EXPECT_FALSE(PassesDateFilter(app, LocalDayStart(2024, 1, 1) - 1));

    // DBX ignores the destination and keeps the stored one.
    SaveDialogState dbx;
    dbx.type = kSaveDbx;
    dbx.destination = "/no/such/folder";
    EXPECT_EQ(ApplySaveOptions(dbx, none, app), u"");
    EXPECT_EQ(app.m_nSaveOutputType, kSaveDbx);
    EXPECT_EQ(app.m_strSaveFolderPath, stored);
    EXPECT_EQ(app.m_bSaveByDateRange, 0);
}

}  // namespace
}  // namespace qt

/*
 * Checks the table that maps a message class to a search-result image number, and an importance
 * text to its own image number.
 */
#include <gtest/gtest.h>

#include "app/core/item_types.h"
#include "platform/text.h"

namespace qt {
namespace {

TEST(SearchResultImages, TypeTableWithoutTaskAndImportance) {
    const std::pair<std::u16string, int> types[] = {
        {u"IPM.Note", 38},          {u"ipm.NOTE", 38},          {u"", 38},
        {u"IPM.Task", 1},           {u"IPM.Note.Custom", 1},    {u"IPM.TaskRequest.Foo", 1},
        {u"IPM.TaskRequest.*", 5},  {u"IPM.Contact", 10},       {u"IPM.Schedule.Meeting.Request", 17},
        {u"REPORT.IPM.*", 48},      {u"report.ipm.note.ndr", 1}, {u"IPM.Post.Rss", 49},
        {u"IPM.StickyNote", 7},     {u"IPM.Appointment", 20},
    };
    // Matching ignores case and an empty class counts as IPM.Note; entries ending in '*' match
    // only that literal text, so derived or longer classes fall back to 1.
    for (const auto& [cls, image] : types) EXPECT_EQ(SearchResultTypeImage(cls), image) << Utf16ToUtf8(cls);
    EXPECT_EQ(SearchResultImportanceImage(u"High"), 53);
    EXPECT_EQ(SearchResultImportanceImage(u"NORMAL"), 54);
    EXPECT_EQ(SearchResultImportanceImage(u"Low"), -1);
    EXPECT_EQ(SearchResultImportanceImage(u""), -1);
}

}  // namespace
}  // namespace qt

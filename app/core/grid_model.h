// The item grid's rows without any widget: the row built from a list row
// (MessageSummary), the message-class table that gives a row its type label
// and image, text sorting by a column and the filter over From, Subject and
// Date/Time. The widget shows the visible rows in display order; a row keeps
// its id (its append index) whatever the sort or the filter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "items/message_summary.h"

namespace qt {

inline constexpr int kGridColumnCount = 6;
// Columns: 0 "S.No.", 1 "Item Type", 2 "Attachment", 3 "From", 4 "Subject",
// 5 "Date/Time". The filter bar covers the last three.
inline constexpr int kFirstFilterColumn = 3;
inline constexpr int kImageColumnCount = 3;

// Fits the columns to the width the grid shows (row header and scroll bar
// left out). The image columns keep their widths; the others share what is
// left in proportion to their widths so far, none narrower than
// kMinFittedColumnWidth, and together fill the width exactly when it allows.
// A column the user has just resized (pinned) keeps its width too, as far as
// the others keep their minimum.
inline constexpr int kMinFittedColumnWidth = 40;
using GridColumnWidths = std::array<int, kGridColumnCount>;
GridColumnWidths FitGridColumns(const GridColumnWidths& widths, int available, int pinned = -1);

// Indexes into the grid's cell image strip (59 images of 16x16).
inline constexpr int kCellImageCount = 59;
inline constexpr int kNoImage = -1;
inline constexpr int kImageHighImportance = 53;
inline constexpr int kImageNormalImportance = 54;
inline constexpr int kImageOtherImportance = 58;
inline constexpr int kImageAttachment = 56;

// One entry of the message-class table.
struct MessageTypeEntry {
    std::u16string_view messageClass;
    std::u16string_view label;
    int image;
};

// The table in its order; "IPM.Note" is listed twice (the later entry wins).
const std::vector<MessageTypeEntry>& MessageTypeTable();

struct MessageType {
    std::u16string label;  // empty when no entry names the class
    int image = kNoImage;
};
// Compares the class with every entry in turn, ignoring case, on the whole
// text; the last match wins. ".*" in an entry is plain text, not a pattern.
MessageType LookupMessageType(std::u16string_view messageClass);

// "High" 53, "Normal" 54 (ignoring case), anything else 58.
int ImportanceImage(std::u16string_view importance);

// An item as a worker hands it over: its list row and the row data (node
// index, or hit index in Deep mode).
struct GridItem {
    MessageSummary summary;
    std::uint32_t rowData = 0;
};

struct GridRow {
    std::array<std::u16string, kGridColumnCount> cells;
    std::array<int, kImageColumnCount> images{kNoImage, kNoImage, kNoImage};
    std::uint32_t rowData = 0;
    int id = -1;  // append index
};

// The row for a list row appended as the (n+1)-th row of the grid.
GridRow BuildGridRow(const MessageSummary& summary, std::uint32_t rowData, std::size_t n);

class GridModel {
public:
    struct AppendResult {
        std::size_t visibleAdded = 0;
        bool atEnd = true;  // the new visible rows all went after the old ones
    };

    // Builds and appends one row per item; row numbers continue the count.
    AppendResult Append(const std::vector<GridItem>& items);
    void Clear();

    std::size_t RowCount() const { return m_rows.size(); }
    const GridRow& Row(int id) const { return m_rows[static_cast<std::size_t>(id)]; }

    // The rows shown, in display order.
    std::size_t VisibleCount() const { return m_view.size(); }
    int VisibleId(std::size_t displayIndex) const { return m_view[displayIndex]; }
    const GridRow& VisibleRow(std::size_t displayIndex) const { return Row(m_view[displayIndex]); }
    // Display index of a row, or -1 when the filter hides it.
    int DisplayIndexOf(int id) const;

    // A header click: ascending when the column is unsorted or sorted
    // descending, descending otherwise. Texts compare ignoring case; equal
    // texts keep their append order.
    void ToggleSort(int column);
    void SetSort(int column, bool ascending);  // column -1: append order
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_ascending; }

    static bool IsFilterColumn(int column) {
        return column >= kFirstFilterColumn && column < kGridColumnCount;
    }
    // A row is shown when each filtered column contains its filter text,
    // ignoring case. An empty text filters nothing.
    void SetFilter(int column, std::u16string text);
    const std::u16string& Filter(int column) const;

private:
    bool Passes(const GridRow& row) const;
    bool Less(int a, int b) const;
    void Rebuild();

    std::vector<GridRow> m_rows;
    std::vector<int> m_view;
    int m_sortColumn = -1;
    bool m_ascending = true;
    std::array<std::u16string, kGridColumnCount> m_filters;
    std::array<std::u16string, kGridColumnCount> m_foldedFilters;
};

}  // namespace qt

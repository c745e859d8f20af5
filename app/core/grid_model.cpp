#include "app/core/grid_model.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

namespace qt {
namespace {

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    return u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                            static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &status);
}

std::u16string Fold(std::u16string_view text) {
    if (text.empty()) return {};
    std::u16string out(text.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                  static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), u'\0');
            continue;
        }
        if (U_FAILURE(status)) return std::u16string(text);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::u16string(text);
}

}  // namespace

const std::vector<MessageTypeEntry>& MessageTypeTable() {
    static const std::vector<MessageTypeEntry> table = {
        {u"IPM.Task", u"Task", 0},
        {u"IPM.TaskRequest.Update", u"Task", 1},
        {u"IPM.TaskRequest", u"Task", 2},
        {u"IPM.TaskRequest.Decline", u"Task", 3},
        {u"IPM.TaskRequest.Accept", u"Task", 4},
        {u"IPM.TaskRequest.*", u"Task", 5},
        {u"IPM.StickyNote", u"Email", 7},
        {u"IPM.Activity", u"Journal", 8},
        {u"IPM.DistList", u"Email", 9},
        {u"IPM.Contact", u"Contact", 10},
        {u"IPM.Schedule.Meeting", u"Calendar", 11},
        {u"IPM.Schedule.Meeting.Notification", u"Calendar", 12},
        {u"IPM.Schedule.Meeting.Resp.*", u"Calendar", 13},
        {u"IPM.Schedule.Meeting.Resp.Tent", u"Calendar", 14},
        {u"IPM.Schedule.Meeting.Resp.Pos", u"Calendar", 15},
        {u"IPM.Schedule.Meeting.Resp.Neg", u"Calendar", 16},
        {u"IPM.Schedule.Meeting.Request", u"Calendar", 17},
        {u"IPM.Schedule.Meeting.Canceled", u"Calendar", 18},
        {u"IPM.Schedule.Meeting.*", u"Calendar", 19},
        {u"IPM.Appointment", u"Calendar", 20},
        {u"IPM.Note.my custem email", u"Email", 22},
        {u"IPM.Sharing.*", u"Email", 23},
        {u"IPM.Sharing", u"Email", 24},
        {u"IPM.Document", u"Email", 25},
        {u"IPM.OLE.Class", u"Email", 26},
        {u"IPM.Outlook.Recall", u"Email", 27},
        {u"IPM.Remote", u"Email", 28},
        {u"IPM.Resend", u"Email", 29},
        {u"IPM.Note.SMIME.MultipartSigned", u"Email", 30},
        {u"IPM.Note.SMIME", u"Email", 31},
        {u"IPM.Note.Mobile.MMS", u"Email", 32},
        {u"IPM.Note.Mobile.SMS", u"Email", 33},
        {u"IPM.Note.Microsoft.Fax", u"Email", 34},
        {u"IPM.Note.Microsoft.Voicemail", u"Email", 35},
        {u"IPM.Note", u"Email", 37},  // overridden by the later entry
        {u"IPM.Note", u"Email", 38},
        {u"", u"Email", 38},
        {u"IPM.Note.Secure.Sign", u"Email", 39},
        {u"IPM.Note.Secure", u"Email", 40},
        {u"IPM.Report", u"Email", 41},
        {u"IPM.Note.Rules.ReplyTemplate.Microsoft", u"Email", 42},
        {u"IPM.Recall.Report", u"Email", 43},
        {u"IPM.Note.Rules.Oof.Template.Microsoft", u"Email", 44},
        {u"IPM.Note.IMC.Notification", u"Email", 45},
        {u"IPM", u"Email", 46},
        {u"IPM.Post", u"Email", 47},
        {u"REPORT.IPM.*", u"Email", 48},
        {u"IPM.Post.Rss", u"Email", 49},
    };
    return table;
}

MessageType LookupMessageType(std::u16string_view messageClass) {
    MessageType type;
    for (const MessageTypeEntry& e : MessageTypeTable()) {
        if (e.messageClass.size() == messageClass.size() && CompareNoCase(e.messageClass, messageClass) == 0) {
            type.label = std::u16string(e.label);
            type.image = e.image;
        }
    }
    return type;
}

int ImportanceImage(std::u16string_view importance) {
    if (CompareNoCase(importance, u"High") == 0) return kImageHighImportance;
    if (CompareNoCase(importance, u"Normal") == 0) return kImageNormalImportance;
    return kImageOtherImportance;
}

GridRow BuildGridRow(const MessageSummary& summary, std::uint32_t rowData, std::size_t n) {
    GridRow row;
    std::string number = std::to_string(static_cast<long long>(n) + 1);
    row.cells[0].assign(number.begin(), number.end());
    row.images[0] = ImportanceImage(summary.m_importance);
    MessageType type = LookupMessageType(summary.m_messageClass);
    row.cells[1] = std::move(type.label);
    row.images[1] = type.image;
    if (summary.m_hasAttachments != 0) {
        row.cells[2] = u"Yes";
        row.images[2] = kImageAttachment;
    }
    row.rowData = rowData;
    row.cells[3] = summary.m_sender;
    row.cells[4] = summary.m_subject;
    row.cells[5] = summary.m_deliveryTime;
    row.id = static_cast<int>(n);
    return row;
}

GridModel::AppendResult GridModel::Append(const std::vector<GridItem>& items) {
    AppendResult result;
    const std::size_t oldVisible = m_view.size();
    if (m_rows.capacity() < m_rows.size() + items.size())  // grow geometrically, never batch by batch
        m_rows.reserve(std::max(m_rows.size() + items.size(), 2 * m_rows.capacity()));
    for (const GridItem& item : items) {
        m_rows.push_back(BuildGridRow(item.summary, item.rowData, m_rows.size()));
        if (Passes(m_rows.back())) m_view.push_back(m_rows.back().id);
    }
    result.visibleAdded = m_view.size() - oldVisible;
    if (m_sortColumn >= 0 && result.visibleAdded > 0) {
        auto mid = m_view.begin() + static_cast<std::ptrdiff_t>(oldVisible);
        auto less = [this](int a, int b) { return Less(a, b); };
        std::stable_sort(mid, m_view.end(), less);
        result.atEnd = oldVisible == 0 || !less(*mid, *(mid - 1));
        if (!result.atEnd) std::inplace_merge(m_view.begin(), mid, m_view.end(), less);
    }
    return result;
}

void GridModel::Clear() {
    m_rows.clear();
    m_view.clear();
}

int GridModel::DisplayIndexOf(int id) const {
    auto it = std::find(m_view.begin(), m_view.end(), id);
    return it == m_view.end() ? -1 : static_cast<int>(it - m_view.begin());
}

void GridModel::ToggleSort(int column) {
    if (column < 0 || column >= kGridColumnCount) return;
    SetSort(column, !(column == m_sortColumn && m_ascending));
}

void GridModel::SetSort(int column, bool ascending) {
    m_sortColumn = column >= 0 && column < kGridColumnCount ? column : -1;
    m_ascending = ascending;
    Rebuild();
}

void GridModel::SetFilter(int column, std::u16string text) {
    if (!IsFilterColumn(column)) return;
    m_foldedFilters[column] = Fold(text);
    m_filters[column] = std::move(text);
    Rebuild();
}

const std::u16string& GridModel::Filter(int column) const {
    static const std::u16string none;
    return IsFilterColumn(column) ? m_filters[column] : none;
}

bool GridModel::Passes(const GridRow& row) const {
    for (int c = kFirstFilterColumn; c < kGridColumnCount; ++c) {
        const std::u16string& f = m_foldedFilters[c];
        if (!f.empty() && Fold(row.cells[c]).find(f) == std::u16string::npos) return false;
    }
    return true;
}

bool GridModel::Less(int a, int b) const {
    int cmp = CompareNoCase(Row(a).cells[m_sortColumn], Row(b).cells[m_sortColumn]);
    return m_ascending ? cmp < 0 : cmp > 0;
}

void GridModel::Rebuild() {
    m_view.clear();
    for (const GridRow& row : m_rows)
        if (Passes(row)) m_view.push_back(row.id);
    if (m_sortColumn >= 0)
        std::stable_sort(m_view.begin(), m_view.end(), [this](int a, int b) { return Less(a, b); });
}

GridColumnWidths FitGridColumns(const GridColumnWidths& widths, int available, int pinned) {
    GridColumnWidths fitted = widths;
    if (pinned < kImageColumnCount || pinned >= kGridColumnCount) pinned = -1;
    int room = available;
    for (int c = 0; c < kImageColumnCount; ++c) room -= widths[static_cast<std::size_t>(c)];
    const int shared = kGridColumnCount - kImageColumnCount - (pinned >= 0 ? 1 : 0);
    if (pinned >= 0) {
        int& w = fitted[static_cast<std::size_t>(pinned)];
        w = std::clamp(w, kMinFittedColumnWidth, std::max(kMinFittedColumnWidth, room - shared * kMinFittedColumnWidth));
        room -= w;
    }
    long long total = 0;
    for (int c = kImageColumnCount; c < kGridColumnCount; ++c)
        if (c != pinned) total += std::max(1, widths[static_cast<std::size_t>(c)]);
    // Shares in proportion; the rounding's rest goes to the last shared column.
    int last = -1;
    for (int c = kImageColumnCount; c < kGridColumnCount; ++c)
        if (c != pinned) last = c;
    int given = 0;
    for (int c = kImageColumnCount; c < kGridColumnCount; ++c) {
        if (c == pinned) continue;
        const long long weight = std::max(1, widths[static_cast<std::size_t>(c)]);
        const int w = c == last ? room - given : static_cast<int>(std::max(0, room) * weight / total);
        fitted[static_cast<std::size_t>(c)] = std::max(kMinFittedColumnWidth, w);
        given += w;
    }
    return fitted;
}

}  // namespace qt

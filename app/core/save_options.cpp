#include "app/core/save_options.h"

#include <sys/stat.h>

#include <ctime>

#include "app/core/message_search.h"
#include "platform/text.h"

namespace qt {

OutputEnables EnablesFor(SaveOutputType type) {
    switch (type) {
        case kSaveEml:
        case kSaveMsg: return {false, true, true, true, false};
        case kSaveDbx: return {false, true, false, true, false};
        case kSavePst: return {true, true, true, true, false};
        case kSaveMbox: return {false, true, true, true, true};
        case kSaveArchive: return {false, false, true, false, true};
    }
    return {false, true, true, true, false};
}

bool HasWriter(SaveOutputType type) {
    return type == kSaveEml || type == kSaveMsg || type == kSaveArchive || type == kSaveMbox || type == kSavePst;
}

std::u16string OutputTypeUnavailableText(SaveOutputType type) {
    const char16_t* name = type == kSavePst ? u"Save as PST"
                           : type == kSaveDbx ? u"Save as DBX"
                                              : u"The selected output type";
    return std::u16string(name) +
           u" is not available, so nothing was saved. Please select Save as EML, Save as MSG, Save as PST, "
           u"Save as MBOX or Save for archive.";
}

std::u16string FormatRangeDay(const CalendarDay& day) {
    std::tm tm{};
    tm.tm_year = day.year - 1900;
    tm.tm_mon = day.month - 1;
    tm.tm_mday = day.day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    std::mktime(&tm);  // fills the weekday
    char text[96];
    std::strftime(text, sizeof text, "%A, %B %d, %Y", &tm);
    return Utf8ToUtf16(text);
}

namespace {

std::u16string Lower(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return text;
}

}  // namespace

std::u16string DateRangeList::Add(const CalendarDay& start, const CalendarDay& end) {
    const std::int64_t from = LocalDayStart(start.year, start.month, start.day);
    const std::int64_t to = LocalDayStart(end.year, end.month, end.day);
    if (from >= to) {
        return u"Please enter proper date time range. Start date time cannot be greater or equal "
               u"to End date time.";
    }
    std::u16string a = FormatRangeDay(start), b = FormatRangeDay(end);
    for (const auto& [s, e] : m_rows) {
        if (Lower(s) == Lower(a) && Lower(e) == Lower(b)) {
            return u"Selected time range is already present in the list, please select another "
                   u"time range.";
        }
    }
    m_ranges.push_back({from, LocalNextDayStart(end.year, end.month, end.day)});
    m_rows.emplace_back(a, b);
    return {};
}

std::u16string DateRangeList::Remove(std::optional<std::size_t> selected) {
    if (m_rows.empty()) return u"No item is present in the list to remove.";
    if (!selected || *selected >= m_rows.size()) return u"Please select item in the list to remove.";
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(*selected));
    m_ranges.erase(m_ranges.begin() + static_cast<std::ptrdiff_t>(*selected));
    return {};
}

void DateRangeList::Clear() {
    m_ranges.clear();
    m_rows.clear();
}

std::u16string ApplySaveOptions(const SaveDialogState& state, const DateRangeList& ranges,
                                CQuillmendAppCore& app) {
    if (state.type != kSaveDbx) {
        struct stat st {};
        if (state.destination.empty() || ::stat(state.destination.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode)) {
            return u"Please select valid folder path to save the recovered files.";
        }
        std::string folder = state.destination;
        if (folder.back() != '/') folder += '/';
        if (state.selectDateRange && ranges.Ranges().empty()) {
            return u"Please add time range to process the application.";
        }
        app.m_strSaveFolderPath = Utf8ToUtf16(folder);
    } else if (state.selectDateRange && ranges.Ranges().empty()) {
        return u"Please add time range to process the application.";
    }
    app.m_nSaveOutputType = state.type;
    if (state.selectDateRange) {
        app.m_bSaveByDateRange = 1;
        app.m_nSaveDateFilterMode = state.doNotSaveBetween ? 1 : 2;
    } else {
        app.m_bSaveByDateRange = 0;
    }
    app.m_arrDateRanges = ranges.Ranges();
    app.m_bSaveWithoutTopFolder = state.withoutTopFolder ? 1 : 0;
    app.m_bAttachPstToOutlook = state.attachPst ? 1 : 0;
    return {};
}

SaveOptions SaveOptionsFrom(const CQuillmendAppCore& app) {
    SaveOptions o;
    o.type = static_cast<SaveOutputType>(app.m_nSaveOutputType);
    o.destination = Utf16ToUtf8(app.m_strSaveFolderPath);
    if (!o.destination.empty() && o.destination.back() != '/') o.destination += '/';
    o.byDateRange = app.m_bSaveByDateRange != 0;
    o.dateFilterMode = app.m_nSaveDateFilterMode;
    o.ranges = app.m_arrDateRanges;
    o.sourcePath = Utf16ToUtf8(app.m_strPstFilePath);
    // A checked hierarchy box counts also while it is disabled (archive).
    o.withoutTopFolder = app.m_bSaveWithoutTopFolder != 0;
    return o;
}

bool PassesDateFilter(const SaveOptions& options, std::int64_t when) {
    if (!options.byDateRange) return true;
    bool inside = false;
    for (const DateRange& r : options.ranges) {
        if (when >= r.start && when < r.end) inside = true;
    }
    return options.dateFilterMode == 2 ? inside : !inside;
}

bool PassesDateFilter(const CQuillmendAppCore& app, std::int64_t when) {
    return PassesDateFilter(SaveOptionsFrom(app), when);
}

}  // namespace qt

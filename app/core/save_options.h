// The rules of "Select Output Type" that need no widget: which controls each
// output type enables, the date-range list, and OK's checks and results.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/app_core.h"

namespace qt {

// The output types as the application stores them.
enum SaveOutputType { kSavePst = 1, kSaveMsg = 2, kSaveEml = 3, kSaveDbx = 4, kSaveArchive = 5,
                      kSaveMbox = 6 };

struct OutputEnables {
    bool attachPst;          // "Attach PST file to MS Outlook"
    bool withoutTopFolder;   // "Hierarchy starts without Top of Personal Folder in MS Outlook"
    bool destination;        // the destination edit and "...."
    bool selectDateRange;    // the "Select Date Range" check box
    bool uncheckDateRange;   // the output type clears "Select Date Range"
};
OutputEnables EnablesFor(SaveOutputType type);

// The output types that have a writer here.
bool HasWriter(SaveOutputType type);
// The one notice after OK for an output type without a writer (MSG, PST,
// DBX): the type is not available and nothing is written.
std::u16string OutputTypeUnavailableText(SaveOutputType type);

// One calendar day picked in a date picker.
struct CalendarDay {
    int year = 1970, month = 1, day = 1;
};

// The list of date ranges as the dialog shows it, in step with the vector it
// stores. Days are whole days: a range runs from the start of its first day
// to the end of its last.
class DateRangeList {
public:
    // Refusal text, or empty when the range was appended.
    std::u16string Add(const CalendarDay& start, const CalendarDay& end);
    std::u16string Remove(std::optional<std::size_t> selected);
    const std::vector<DateRange>& Ranges() const { return m_ranges; }
    const std::vector<std::pair<std::u16string, std::u16string>>& Rows() const { return m_rows; }
    void Clear();

private:
    std::vector<DateRange> m_ranges;
    std::vector<std::pair<std::u16string, std::u16string>> m_rows;
};

// "%A, %B %d, %Y" of a day (local names of the C locale).
std::u16string FormatRangeDay(const CalendarDay& day);

struct SaveDialogState {
    SaveOutputType type = kSaveEml;
    std::string destination;  // the edit's text (UTF-8)
    bool selectDateRange = false;
    bool doNotSaveBetween = false;  // else "Save between selected date range"
    bool withoutTopFolder = true;
    bool attachPst = true;
};

// OK's checks in order; on success the results are stored in app and an
// empty text returned, else the refusal text (the dialog stays).
std::u16string ApplySaveOptions(const SaveDialogState& state, const DateRangeList& ranges,
                                CQuillmendAppCore& app);

// What a save run works with, taken from the application's settings when the
// run starts, so nothing the user changes afterwards reaches the worker.
struct SaveOptions {
    SaveOutputType type = kSaveEml;
    std::string destination;  // existing folder, UTF-8, ends with '/'
    bool byDateRange = false;
    int dateFilterMode = 2;   // 1: outside every range, 2: inside one of them
    std::vector<DateRange> ranges;
    bool withoutTopFolder = false;
    std::string sourcePath;   // the PST file the items come from (UTF-8)
};
SaveOptions SaveOptionsFrom(const CQuillmendAppCore& app);

// Whether an item dated at the UTC instant passes the date filter.
bool PassesDateFilter(const SaveOptions& options, std::int64_t when);
bool PassesDateFilter(const CQuillmendAppCore& app, std::int64_t when);

}  // namespace qt

// The day a date picker shows, as the core's calendar day.
#pragma once

#include <wx/datectrl.h>

#include "app/core/save_options.h"

namespace qt {

// An empty day when the picker holds no valid date.
inline CalendarDay DayOf(const wxDatePickerCtrl* picker) {
    const wxDateTime d = picker->GetValue();
    if (!d.IsValid()) return {};
    return {d.GetYear(), static_cast<int>(d.GetMonth()) + 1, d.GetDay()};
}

}  // namespace qt

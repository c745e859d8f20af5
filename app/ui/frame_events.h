// The main frame's user messages as toolkit events. Each carries its data:
// wParam as the event's extra long, lParam as its int64 payload, a text as
// its string. A worker queues them (wxQueueEvent) and never touches a
// widget; on the UI thread they are processed at once, like a sent message.
#pragma once

#include <wx/event.h>

#include <cstdint>

namespace qt {

wxDECLARE_EVENT(EVT_UWM_FOLDER_SELECTED, wxThreadEvent);      // wParam hit flags, lParam tree item id
wxDECLARE_EVENT(EVT_UWM_FOLDER_RIGHT_CLICK, wxThreadEvent);   // the same
wxDECLARE_EVENT(EVT_UWM_PROGRESS_RANGE, wxThreadEvent);       // wParam lower, lParam upper
wxDECLARE_EVENT(EVT_UWM_PROGRESS_POS, wxThreadEvent);         // wParam position (signed)
wxDECLARE_EVENT(EVT_UWM_PREVIEW_ITEM, wxThreadEvent);         // wParam grid row id, lParam who asks (below)
wxDECLARE_EVENT(EVT_UWM_SELECT_OUTPUT_TAB, wxThreadEvent);    // wParam 0 "Log Window", 1 "File Viewer"
wxDECLARE_EVENT(EVT_UWM_SET_CAPTION_TEXT, wxThreadEvent);     // string: the caption text
wxDECLARE_EVENT(EVT_UWM_SHOW_PREVIEW_FILE, wxThreadEvent);    // string: the file's path
wxDECLARE_EVENT(EVT_UWM_APPEND_LOG, wxThreadEvent);           // string: the log line

// UWM_PREVIEW_ITEM's lParam: 0 for a click on a grid row; a request made by
// a worker at its end (the listing's first row), which runs once that
// operation has ended; a key that moved the grid's selection.
inline constexpr std::int64_t kPreviewAfterOperation = 1;
inline constexpr std::int64_t kPreviewFromKey = 2;

// The event type of a user message id (UWM_* of platform/services.h), or
// wxEVT_NULL for an unknown id.
wxEventType UwmEventType(unsigned message);

// A new event for a user message with its data.
wxThreadEvent* MakeUwmEvent(wxEventType type, std::uint64_t wParam, std::int64_t lParam,
                            const wxString& text = wxString());
std::uint64_t UwmWParam(const wxThreadEvent& event);
std::int64_t UwmLParam(const wxThreadEvent& event);

// Delivers a user message to a handler: processed at once on the UI thread
// (like a sent message), queued from any other thread.
void DeliverUwm(wxEvtHandler* target, wxThreadEvent* event);

}  // namespace qt

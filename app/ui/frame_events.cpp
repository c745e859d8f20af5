#include "app/ui/frame_events.h"

#include <wx/thread.h>

#include <memory>

#include "platform/services.h"

namespace qt {

wxDEFINE_EVENT(EVT_UWM_FOLDER_SELECTED, wxThreadEvent);
wxDEFINE_EVENT(EVT_UWM_FOLDER_RIGHT_CLICK, wxThreadEvent);
wxDEFINE_EVENT(EVT_UWM_PROGRESS_RANGE, wxThreadEvent);
wxDEFINE_EVENT(EVT_UWM_PROGRESS_POS, wxThreadEvent);
wxDEFINE_EVENT(EVT_UWM_PREVIEW_ITEM, wxThreadEvent);
wxDEFINE_EVENT(EVT_UWM_SELECT_OUTPUT_TAB, wxThreadEvent);
wxDEFINE_EVENT(EVT_UWM_SET_CAPTION_TEXT, wxThreadEvent);
wxDEFINE_EVENT(EVT_UWM_SHOW_PREVIEW_FILE, wxThreadEvent);
wxDEFINE_EVENT(EVT_UWM_APPEND_LOG, wxThreadEvent);

wxEventType UwmEventType(unsigned message) {
    switch (message) {
        case UWM_FOLDER_SELECTED: return EVT_UWM_FOLDER_SELECTED;
        case UWM_FOLDER_RIGHT_CLICK: return EVT_UWM_FOLDER_RIGHT_CLICK;
        case UWM_PROGRESS_RANGE: return EVT_UWM_PROGRESS_RANGE;
        case UWM_PROGRESS_POS: return EVT_UWM_PROGRESS_POS;
        case UWM_PREVIEW_ITEM: return EVT_UWM_PREVIEW_ITEM;
        case UWM_SELECT_OUTPUT_TAB: return EVT_UWM_SELECT_OUTPUT_TAB;
        case UWM_SET_CAPTION_TEXT: return EVT_UWM_SET_CAPTION_TEXT;
        case UWM_SHOW_PREVIEW_FILE: return EVT_UWM_SHOW_PREVIEW_FILE;
        case UWM_APPEND_LOG: return EVT_UWM_APPEND_LOG;
        default: return wxEVT_NULL;
    }
}

wxThreadEvent* MakeUwmEvent(wxEventType type, std::uint64_t wParam, std::int64_t lParam, const wxString& text) {
    auto* event = new wxThreadEvent(type);
    event->SetExtraLong(static_cast<long>(wParam));
    event->SetPayload<std::int64_t>(lParam);
    if (!text.empty()) event->SetString(text.Clone());  // the copy is not shared with the sender
    return event;
}

std::uint64_t UwmWParam(const wxThreadEvent& event) { return static_cast<std::uint64_t>(event.GetExtraLong()); }

std::int64_t UwmLParam(const wxThreadEvent& event) { return event.GetPayload<std::int64_t>(); }

void DeliverUwm(wxEvtHandler* target, wxThreadEvent* event) {
    if (!target) {
        delete event;
        return;
    }
    if (wxThread::IsMain()) {
        std::unique_ptr<wxThreadEvent> owned(event);
        target->SafelyProcessEvent(*owned);
    } else {
        wxQueueEvent(target, event);
    }
}

}  // namespace qt

// What a worker of the desktop program may ask of the main frame, beyond the
// reader's MessageTarget (progress, log lines, message boxes). Every call may
// come from any thread: the frame hands the data over to its UI thread, where
// the widgets change; a worker never touches a widget.
#pragma once

#include <string>
#include <vector>

#include "app/core/grid_model.h"
#include "platform/services.h"

namespace qt {

class FrameTarget : public MessageTarget {
public:
    // UWM_SET_CAPTION_TEXT with its text.
    virtual void SetCaptionText(const std::u16string& text) = 0;
    // UWM_SHOW_PREVIEW_FILE with its path (file system encoding).
    virtual void ShowPreviewFile(const std::string& path) = 0;
    // A batch of item rows for the grid (the listing, the Deep scan and the
    // snapshot loader send their rows in batches, see GridRowBatcher).
    virtual void AddGridRows(std::vector<GridItem> rows) = 0;
};

}  // namespace qt

// A picture of a dialog's client area read from its own window. The screen
// capture of gui_support's Screenshot repeats the first picture it took in a
// process (the root window's pixels are not read again), so pictures of
// dialogs shown one after another go through the window itself.
#pragma once

#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <filesystem>
#include <string>

#include "gui_support.h"

namespace qt::gui_test {

// A native dialog (the file chooser) whose size wxWidgets does not follow
// passes the size its toolkit gives.
inline std::string DialogScreenshot(wxWindow* dialog, const std::string& name, wxSize size = wxDefaultSize) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    dialog->Refresh();
    Pump(150);
    if (size == wxDefaultSize) size = dialog->GetClientSize();
    wxBitmap bitmap(size.x, size.y);
    {
        wxClientDC window(dialog);
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, size.x, size.y, &window, 0, 0);
    }
    std::filesystem::path folder = std::filesystem::path(QT_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    std::string path = (folder / (name + ".png")).string();
    bitmap.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

}  // namespace qt::gui_test

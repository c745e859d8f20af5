// File-type icons for attachment names, judged by the extension alone: the
// extension's MIME type (the system's MIME database through
// wxMimeTypesManager) picks an icon of the desktop's icon theme through
// wxArtProvider. The icons live in one process-wide image list per size,
// which controls use but never own.
#pragma once

#include <wx/imaglist.h>
#include <wx/string.h>

namespace qt {

class CUseShGetFileInfo {
public:
    virtual ~CUseShGetFileInfo() = default;

    // The list of 16x16 (small) or 32x32 icons; it lives until the process ends.
    static wxImageList* GetSystemImageList(bool small);
    // The index in that list of the icon for the file name's extension: the
    // type's own icon, else the generic icon of its family, else the generic
    // file icon; a name without an extension gets the plain file icon.
    static int GetIconIndex(const wxString& fileName, bool small);
    // The theme icon name GetIconIndex looks for first.
    static wxString IconNameFor(const wxString& fileName);
};

}  // namespace qt

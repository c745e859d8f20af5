/*
 * Maps attachment file names to icons in two process-wide image lists, 16 and 32 pixels, keyed by
 * lowercased extension. The extension's MIME type from the system database names a theme icon;
 * failing that, the type's family icon or a generic one is tried through wxArtProvider. The first
 * bitmap found is rescaled to the list's size and added once. Later calls with the same extension
 * reuse the cached index, -1 included.
 */
#include "app/ui/use_sh_get_file_info.h"

#include <wx/artprov.h>
#include <wx/mimetype.h>

#include <map>
#include <memory>

namespace qt {

namespace {

constexpr const char* kPlainFileIcon = "text-x-generic";
constexpr const char* kGenericFileIcon = "application-x-generic";

// The last dot is searched from the end, so "a.tar.GZ" gives "gz". A slash or backslash after it
// means the dot was in a folder name, as in "v1.2/readme", so the extension is empty.
wxString Extension(const wxString& fileName) {
    int dot = fileName.Find('.', true);
    if (dot == wxNOT_FOUND) return wxString();
    wxString ext = fileName.Mid(dot + 1);
    if (ext.find_first_of("/\\") != wxString::npos) return wxString();
    return ext.Lower();
}

// The wxFileType is owned by the unique_ptr. An extension the database does not know yields an
// empty string.
wxString MimeTypeOf(const wxString& ext) {
    if (ext.empty()) return wxString();
    std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(ext));
    wxString mime;
    if (type && type->GetMimeType(&mime)) return mime.Lower();
    return wxString();
}

// A plain substring test, so "application/x-7z-compressed" matches both "7z" and "compress".
bool Has(const wxString& mime, std::initializer_list<const char*> parts) {
    for (const char* p : parts)
        if (mime.Contains(p)) return true;
    return false;
}

// The generic icon of a type's family.
wxString FamilyIcon(const wxString& mime) {
    // The first match wins, so order matters: "text/csv" becomes a spreadsheet before the later
    // "text/" prefix rule can make it plain text.
    if (mime == "text/html") return "text-html";
    if (mime == "text/calendar") return "x-office-calendar";
    if (Has(mime, {"vcard", "directory"})) return "x-office-address-book";
    if (Has(mime, {"spreadsheet", "excel", "text/csv"})) return "x-office-spreadsheet";
    if (Has(mime, {"presentation", "powerpoint"})) return "x-office-presentation";
    if (Has(mime, {"msword", "wordprocessing", "opendocument.text", "rtf", "application/pdf"}))
        return "x-office-document";
    if (Has(mime, {"zip", "tar", "compress", "rar", "7z", "bzip", "xz", "archive"}))
        return "package-x-generic";
    if (Has(mime, {"executable", "msdos-program", "msdownload", "sharedlib"}))
        return "application-x-executable";
    if (mime.StartsWith("text/") || mime.StartsWith("message/")) return kPlainFileIcon;
    if (mime.StartsWith("image/")) return "image-x-generic";
    if (mime.StartsWith("audio/")) return "audio-x-generic";
    if (mime.StartsWith("video/")) return "video-x-generic";
    if (mime.StartsWith("font/")) return "font-x-generic";
    return kGenericFileIcon;
}

struct IconList {
    explicit IconList(int size) : list(new wxImageList(size, size, true)), size(size) {}
    wxImageList* list;  // never deleted: controls may hold it until the end
    int size;
    // An empty key holds names without an extension. A value of -1 records that no bitmap was
    // found.
    std::map<wxString, int> byExtension;
};

// Built on first use and never freed, so controls may keep these lists until exit.
IconList& ListFor(bool small) {
    static IconList* smallList = new IconList(16);
    static IconList* largeList = new IconList(32);
    return small ? *smallList : *largeList;
}

wxBitmap ThemeIcon(const wxString& name, int size) {
    return wxArtProvider::GetBitmap(name, wxART_OTHER, wxSize(size, size));
}

}  // namespace

wxImageList* CUseShGetFileInfo::GetSystemImageList(bool small) { return ListFor(small).list; }

// For example, "Report.PDF" with type "application/pdf" gives "application-pdf".
wxString CUseShGetFileInfo::IconNameFor(const wxString& fileName) {
    wxString ext = Extension(fileName);
    if (ext.empty()) return kPlainFileIcon;
    wxString mime = MimeTypeOf(ext);
    if (mime.empty()) return kGenericFileIcon;
    wxString name = mime;
    name.Replace("/", "-");
    return name;
}

int CUseShGetFileInfo::GetIconIndex(const wxString& fileName, bool small) {
    IconList& icons = ListFor(small);
    const wxString ext = Extension(fileName);
    auto cached = icons.byExtension.find(ext);
    if (cached != icons.byExtension.end()) return cached->second;

    wxString mime = MimeTypeOf(ext);
    wxBitmap bitmap;
    // Candidates are tried in order, and the first valid bitmap stops the loop.
    for (const wxString& name : {IconNameFor(fileName), ext.empty() ? wxString(kPlainFileIcon) : FamilyIcon(mime),
                                 wxString(kGenericFileIcon)}) {
        bitmap = ThemeIcon(name, icons.size);
        if (bitmap.IsOk()) break;
    }
    if (!bitmap.IsOk()) bitmap = wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_OTHER, wxSize(icons.size, icons.size));
    int index = -1;
    if (bitmap.IsOk()) {
        // Theme icons may come in another size, and the image list needs its own size.
        if (bitmap.GetWidth() != icons.size || bitmap.GetHeight() != icons.size) {
            wxImage image = bitmap.ConvertToImage();
            image.Rescale(icons.size, icons.size, wxIMAGE_QUALITY_HIGH);
            bitmap = wxBitmap(image);
        }
        index = icons.list->Add(bitmap);
    }
    // Failures are cached too, so a missing icon is not looked up again.
    icons.byExtension[ext] = index;
    return index;
}

}  // namespace qt

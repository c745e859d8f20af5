// Conversions between the core's UTF-16 strings and the toolkit's strings.
#pragma once

#include <wx/string.h>

#include <string>

#include "platform/text.h"

namespace qt {

inline wxString ToWx(const std::u16string& text) { return wxString::FromUTF8(Utf16ToUtf8(text)); }
inline std::u16string FromWx(const wxString& text) {
    wxScopedCharBuffer utf8 = text.utf8_str();
    return Utf8ToUtf16(std::string_view(utf8.data(), utf8.length()));
}
// A path in the file system's encoding, and back.
inline wxString PathToWx(const std::string& path) { return wxString(path.c_str(), *wxConvFileName); }
inline std::string PathFromWx(const wxString& path) {
    wxScopedCharBuffer bytes = path.fn_str();
    return std::string(bytes.data(), bytes.length());
}

// A path as the user reads it: the bytes that are not UTF-8 shown as U+FFFD,
// as file managers show them.
inline wxString DisplayPath(const std::string& path) { return ToWx(PathToUtf16(path)); }

// A path in a text control: the file's name kept beside the text that shows
// it, since that text need not name the file (DisplayPath).
struct ShownPath {
    std::string path;
    wxString text;

    static ShownPath Of(const std::string& path) { return {path, DisplayPath(path)}; }
    // The path the control's text stands for: the kept one while the text is
    // still the one shown for it, else the text itself (as typed).
    std::string For(const wxString& shown) const {
        return !text.empty() && shown == text ? path : Utf16ToPath(FromWx(shown));
    }
};

}  // namespace qt

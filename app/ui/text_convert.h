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

}  // namespace qt

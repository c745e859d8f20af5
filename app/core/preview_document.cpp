#include "app/core/preview_document.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/text.h"

namespace qt {

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
        else return false;
        if (n >= s.size() - i) return false;  // cut short
        for (std::size_t k = 1; k <= n; ++k) {
            auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string FileName(std::string_view location) {
    std::size_t cut = location.find_first_of("?#");
    if (cut != std::string_view::npos) location = location.substr(0, cut);
    std::size_t slash = location.find_last_of("/\\");
    if (slash != std::string_view::npos) location = location.substr(slash + 1);
    return PercentDecode(location);
}

}  // namespace

std::string PreviewContentSecurityPolicy() {
    std::string own = "cid: data: " + std::string(kPreviewScheme) + ":";
    return "default-src 'none'; img-src " + own + "; style-src 'unsafe-inline' " + own +
           "; font-src " + own + "; base-uri 'none'; form-action 'none'";
}

std::string WithContentSecurityPolicy(std::string_view html) {
    const std::string head = "<meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                             PreviewContentSecurityPolicy() + "\">";
    std::size_t start = 0;
    while (start < html.size() && std::isspace(static_cast<unsigned char>(html[start]))) ++start;
    // An HTML tokenizer ends a DOCTYPE at its first '>', quoted or not.
    if (StartsWithNoCase(html.substr(start), "<!doctype")) {
        std::size_t end = html.find('>', start);
        if (end != std::string_view::npos) {
            std::string out(html.substr(0, end + 1));
            out += head;
            out += html.substr(end + 1);
            return out;
        }
    }
    std::string out = head;
    out += html;
    return out;
}

std::string HtmlBytesToUtf8(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2;
        return Utf16ToUtf8(Utf16FromLe(p, bytes.size() - 2));
    }
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF) {
        std::u16string text;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                                 static_cast<unsigned char>(bytes[i + 1])));
        return Utf16ToUtf8(text);
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return Utf16ToUtf8(AnsiToUtf16(bytes));
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = Hex(text[i + 1]);
            int lo = Hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string PreviewPageUrl(int documentId) {
    return std::string(kPreviewScheme) + "://doc/" + std::to_string(documentId) + "/" +
           std::string(kPreviewPageName);
}

std::optional<PreviewUrl> ParsePreviewUrl(std::string_view url) {
    const std::string prefix = std::string(kPreviewScheme) + "://doc/";
    if (!StartsWithNoCase(url, prefix)) return std::nullopt;
    url.remove_prefix(prefix.size());
    std::size_t slash = url.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash > 9) return std::nullopt;
    int id = 0;
    for (char c : url.substr(0, slash)) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    std::string_view path = url.substr(slash + 1);
    std::size_t cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    return PreviewUrl{id, PercentDecode(path)};
}

const PreviewPart* FindPartByContentId(const PreviewDocument& doc, std::string_view cidUrlBody) {
    std::string id = PercentDecode(cidUrlBody);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    auto it = doc.partsByContentId.find(id);
    return it == doc.partsByContentId.end() ? nullptr : &it->second;
}

const PreviewPart* FindPartByLocation(const PreviewDocument& doc, std::string_view path) {
    if (path.empty()) return nullptr;
    auto it = doc.partsByLocation.find(std::string(path));
    if (it != doc.partsByLocation.end()) return &it->second;
    std::string name = FileName(path);
    if (name.empty()) return nullptr;
    const PreviewPart* found = nullptr;
    for (const auto& [location, part] : doc.partsByLocation) {
        if (FileName(location) != name) continue;
        if (found) return nullptr;  // two candidates: neither is certain
        found = &part;
    }
    return found;
}

}  // namespace qt

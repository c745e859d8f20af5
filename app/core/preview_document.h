// An HTML page for the preview browser, with the parts it references held in
// memory: the browser asks for them through the "qtpreview" and "cid" URL
// schemes and never touches the disk or the network. The MHT reader fills
// one from a message; the toolkit-free helpers here build the page we serve:
// a content security policy in front of the mail's own HTML, the charset
// normalised to UTF-8, and the lookups of the served URLs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qt {

struct PreviewPart {
    std::string mimeType;  // e.g. "image/png"; empty: "application/octet-stream"
    std::string bytes;
};

struct PreviewDocument {
    std::string html;  // UTF-8
    // Parts referenced as "cid:<id>", keyed by the Content-ID without its
    // angle brackets.
    std::map<std::string, PreviewPart> partsByContentId;
    // Parts referenced by a relative URL, keyed by their Content-Location.
    std::map<std::string, PreviewPart> partsByLocation;
};

// The URL scheme of our pages and of the parts they reference by location.
inline constexpr std::string_view kPreviewScheme = "qtpreview";

// The policy every page we show carries: no script, no plug-in, no frame, no
// form target, nothing from the network; images, styles and fonts only from
// our own parts or inline data.
std::string PreviewContentSecurityPolicy();

// The page as served: a UTF-8 charset declaration and the policy as the first
// elements of the document (after a leading DOCTYPE, which must stay first),
// ahead of anything the mail's HTML holds.
std::string WithContentSecurityPolicy(std::string_view html);

// The bytes of an HTML file as UTF-8: a byte-order mark selects UTF-16LE,
// UTF-16BE or UTF-8; without one, valid UTF-8 stays as it is and anything
// else is read in the ANSI code page.
std::string HtmlBytesToUtf8(std::string_view bytes);

// "%41" -> "A"; a '%' not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text);

// "qtpreview://doc/<id>/index.html"
std::string PreviewPageUrl(int documentId);
inline constexpr std::string_view kPreviewPageName = "index.html";

struct PreviewUrl {
    int documentId = 0;
    std::string path;  // percent-decoded, without query or fragment
};
// Splits "qtpreview://doc/<id>/<path>"; nullopt for any other form.
std::optional<PreviewUrl> ParsePreviewUrl(std::string_view url);

// The part a "cid:" URL names (its text after "cid:", percent-encoded, with or
// without angle brackets); null when there is none.
const PreviewPart* FindPartByContentId(const PreviewDocument& doc, std::string_view cidUrlBody);
// The part at a location relative to the page: its Content-Location, else the
// only part whose location ends in the same file name. Null when none fits.
const PreviewPart* FindPartByLocation(const PreviewDocument& doc, std::string_view path);

}  // namespace qt

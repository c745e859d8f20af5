// The preview page of an MHTML message from hostile bytes: the page it builds
// carries the content policy ahead of the mail's HTML, and every part it keeps
// is found again by the name it is kept under.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/core/item_preview.h"
#include "app/core/preview_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read past the text is an overflow.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view view(bytes.data(), bytes.size());
    (void)qt::HtmlBytesToUtf8(view);
    (void)qt::PercentDecode(view);
    (void)qt::ParsePreviewUrl(view);

    const auto doc = qt::ReadMhtDocument(view);
    if (!doc) return 0;
    const std::string page = qt::WithContentSecurityPolicy(doc->html);
    const std::size_t policy = page.find(qt::PreviewContentSecurityPolicy());
    if (policy == std::string::npos) std::abort();
    // A "cid:" URL is percent-decoded, so only ids without a '%' are named
    // by themselves.
    for (const auto& [id, part] : doc->partsByContentId)
        if (id.find('%') == std::string::npos && qt::FindPartByContentId(*doc, "<" + id + ">") != &part)
            std::abort();
    for (const auto& [location, part] : doc->partsByLocation)
        if (!location.empty() && qt::FindPartByLocation(*doc, location) != &part) std::abort();
    return 0;
}

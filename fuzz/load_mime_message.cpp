// A mail's own MIME text from hostile bytes (an attached message, a stored
// body): Load reads nothing past the text and consumes at most all of it, and
// what it loaded stores back within the length GetLength promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "writers/mime/mime_body.h"

namespace {

// Every part's fields and parameters, as the preview and the writers ask them.
void Visit(const qt::CMimeBody& body, int depth) {
    (void)body.GetFieldValue("Content-ID");
    (void)body.GetParameter("Content-Type", "name");
    (void)body.GetParameter("Content-Disposition", "filename");
    if (body.GetContentLength() > 0 && !body.GetContent()) std::abort();
    if (depth > 1000) std::abort();  // Load bounds the nesting
    for (const auto& part : body.Parts()) Visit(*part, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy without a terminating NUL, so that a read past the
    // text is an overflow.
    std::vector<char> text(data, data + size);
    qt::CMimeMessage message;
    const std::uint64_t used = message.Load(text.data(), text.size());
    if (used > size) std::abort();
    if (used == 0) return 0;
    Visit(message, 0);
    const std::uint64_t length = message.GetLength();
    if (length > 64u * size + (1u << 20)) return 0;  // a bound, not a size to allocate
    std::vector<char> stored(static_cast<std::size_t>(length));
    if (message.Store(stored.data(), stored.size()) > length) std::abort();
    return 0;
}

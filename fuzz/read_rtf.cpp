// RTF bodies from hostile bytes: the reader never fails, keeps its output
// within its caps, and its plain text can always be had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/core/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read past the text is an overflow.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const qt::RtfDocument doc = qt::ReadRtf(std::string_view(text.data(), text.size()));
    if (doc.paragraphs.size() > qt::kRtfMaxParagraphs) std::abort();
    std::size_t units = doc.html.size() + doc.text.size();
    for (const qt::RtfParagraph& p : doc.paragraphs)
        for (const qt::RtfRun& run : p.runs) units += run.text.size();
    if (units > qt::kRtfMaxOutputUnits) std::abort();
    (void)doc.PlainText();
    return 0;
}

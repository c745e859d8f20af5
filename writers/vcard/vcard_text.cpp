#include "writers/vcard/vcard_text.h"

namespace qt {

namespace {

constexpr std::size_t kMaxQpLine = 76;  // characters, the soft break's "=" included

}  // namespace

std::string QuotedPrintableEncode(std::string_view bytes, std::size_t firstLineUsed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3 / 2 + 8);
    std::size_t column = firstLineUsed;
    auto softBreak = [&] {
        out += "=\r\n";
        column = 0;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const bool last = i + 1 == bytes.size();
        const bool literal = (b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !last);
        const std::size_t width = literal ? 1 : 3;
        // Leave room for the "=" of a soft break after this piece.
        if (column + width > kMaxQpLine - 1) softBreak();
        if (literal) {
            out += static_cast<char>(b);
        } else {
            out += '=';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
        column += width;
        // After an encoded line break (LF, or a CR not followed by LF) the
        // physical line ends too.
        const bool lineEnd = b == '\n' || (b == '\r' && (last || bytes[i + 1] != '\n'));
        if (lineEnd && !last) softBreak();
    }
    return out;
}

std::u16string EscapeVcardValue(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + 4);
    for (char16_t c : text) {
        if (c == u'\\' || c == u';' || c == u',') out += u'\\';
        out += c;
    }
    return out;
}

bool HasLineBreak(std::u16string_view text) { return text.find_first_of(u"\r\n") != std::u16string_view::npos; }

}  // namespace qt

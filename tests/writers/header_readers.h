// How mail readers decode the encoded words (RFC 2047) of a header value, in
// the two ways that matter for how words may be cut:
// - joined, as GMime does (mu, notmuch): adjacent encoded words of one
//   charset (only blanks between them) make one run; the base64 texts of a
//   run's adjacent "B" words are joined and decoded as one text, which ends
//   at its first "=" of padding; the run's decoded bytes are joined and then
//   converted, with iconv;
// - each word alone (Python's email, ...): every word's bytes converted on
//   their own, which must hold whole characters.
// Both give the value's text in UTF-8 (blanks between encoded words
// dropped, other text as it stands), or nothing where iconv finds a broken
// or unknown character.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "writers/mime/mime_coders.h"

namespace qt::test {

// Bytes in a charset as UTF-8, through the C library's iconv (what GMime
// converts with); nothing for a broken character or an unknown charset.
inline std::optional<std::string> IconvToUtf8(std::string_view bytes, const std::string& charset) {
    const iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size(), outLeft = out.size();
    char* to = out.data();
    const bool ok = iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &to, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// One token of an unfolded header value: an encoded word (its charset,
// letter and payload) or other text (blanks included).
struct HeaderToken {
    bool word = false;
    std::string text, charset, payload;
    char letter = 0;
};

inline std::vector<HeaderToken> HeaderTokens(std::string_view value) {
    std::string unfolded;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value.substr(i, 2) == "\r\n") {
            ++i;
            continue;
        }
        unfolded += value[i];
    }
    std::vector<HeaderToken> tokens;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (std::size_t at = 0; at < unfolded.size();) {
        std::size_t end = at;
        const bool blanks = blank(unfolded[at]);
        while (end < unfolded.size() && blank(unfolded[end]) == blanks) ++end;
        HeaderToken t;
        t.text = unfolded.substr(at, end - at);
        const std::size_t q1 = t.text.find('?', 2), q2 = q1 == std::string::npos ? q1 : t.text.find('?', q1 + 1);
        if (!blanks && t.text.starts_with("=?") && t.text.ends_with("?=") && q2 == q1 + 2 &&
            t.text.find('?', q2 + 1) == t.text.size() - 2) {
            t.word = true;
            t.charset = t.text.substr(2, q1 - 2);
            t.letter = static_cast<char>(t.text[q1 + 1] & ~0x20);
            t.payload = t.text.substr(q2 + 1, t.text.size() - q2 - 3);
        }
        tokens.push_back(std::move(t));
        at = end;
    }
    // Blanks between two encoded words are no text.
    for (std::size_t i = 1; i + 1 < tokens.size(); ++i)
        if (!tokens[i].word && tokens[i].text.find_first_not_of(" \t") == std::string::npos && tokens[i - 1].word &&
            tokens[i + 1].word)
            tokens[i].text.clear();
    return tokens;
}

inline std::string DecodeWordBytes(const HeaderToken& word) {
    CMimeEncodedWord decoder;
    decoder.SetInput(word.text.data(), word.text.size(), 0);
    std::string bytes(word.text.size(), '\0');
    bytes.resize(static_cast<std::size_t>(decoder.GetOutput(bytes.data(), bytes.size())));
    return bytes;
}

inline std::optional<std::string> ReadJoined(std::string_view value) {
    const std::vector<HeaderToken> tokens = HeaderTokens(value);
    std::string out;
    for (std::size_t i = 0; i < tokens.size();) {
        if (!tokens[i].word) {
            out += tokens[i++].text;
            continue;
        }
        // The run: the words of this charset, the empty blanks between them skipped.
        const std::string charset = tokens[i].charset;
        std::string bytes;
        while (i < tokens.size()) {
            std::size_t next = i;
            if (!tokens[next].word && tokens[next].text.empty()) ++next;
            if (next >= tokens.size() || !tokens[next].word || !MimeEqualNoCase(tokens[next].charset, charset)) break;
            i = next;
            if (tokens[i].letter == 'B') {
                std::string payloads;  // the base64 of adjacent "B" words, decoded as one
                for (;;) {
                    payloads += tokens[i++].payload;
                    const std::size_t after = i < tokens.size() && !tokens[i].word && tokens[i].text.empty() ? i + 1 : i;
                    if (after >= tokens.size() || !tokens[after].word || tokens[after].letter != 'B' ||
                        !MimeEqualNoCase(tokens[after].charset, charset))
                        break;
                    i = after;
                }
                CMimeCodeBase64 base64;  // ends at the first byte no base64 digit: the padding
                base64.SetInput(payloads.data(), payloads.size(), 0);
                std::string decoded(static_cast<std::size_t>(base64.GetOutputLength()), '\0');
                decoded.resize(static_cast<std::size_t>(base64.GetOutput(decoded.data(), decoded.size())));
                bytes += decoded;
            } else {
                bytes += DecodeWordBytes(tokens[i++]);
            }
        }
        const std::optional<std::string> text = IconvToUtf8(bytes, charset);
        if (!text) return std::nullopt;
        out += *text;
    }
    return out;
}

inline std::optional<std::string> ReadEachAlone(std::string_view value) {
    std::string out;
    for (const HeaderToken& t : HeaderTokens(value)) {
        if (!t.word) {
            out += t.text;
            continue;
        }
        const std::optional<std::string> text = IconvToUtf8(DecodeWordBytes(t), t.charset);
        if (!text) return std::nullopt;
        out += *text;
    }
    return out;
}

// The padded "B" words that another encoded word of their charset follows
// in a header value (only blanks between them): none where the words are
// cut for readers that join them.
inline std::vector<std::string> PaddedBeforeItsRun(std::string_view value) {
    const std::vector<HeaderToken> tokens = HeaderTokens(value);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].word || tokens[i].letter != 'B' || !tokens[i].payload.ends_with('=')) continue;
        std::size_t next = i + 1;
        if (next < tokens.size() && !tokens[next].word && tokens[next].text.empty()) ++next;
        if (next < tokens.size() && tokens[next].word && tokens[next].letter == 'B' &&
            MimeEqualNoCase(tokens[next].charset, tokens[i].charset))
            out.push_back(tokens[i].text);
    }
    return out;
}

}  // namespace qt::test

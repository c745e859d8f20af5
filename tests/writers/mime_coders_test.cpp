// The MIME coders: quoted-printable, base64, encoded words and field coders
// byte for byte on their edge cases, the registry, and seeded random inputs
// round-tripped through Python's quopri, binascii and base64.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <typeinfo>

#include "mime_support.h"
#include "platform/text.h"
#include "writers/mime/mime_coders.h"

namespace qt {
namespace {

std::string Code(CMimeCodeBase& coder, const std::string& input, int direction) {
    coder.SetInput(input.data(), input.size(), direction);
    std::string out(static_cast<std::size_t>(coder.GetOutputLength()), '\0');
    out.resize(static_cast<std::size_t>(coder.GetOutput(out.data(), out.size())));
    EXPECT_TRUE(coder.IsComplete());
    return out;
}

std::string QpEncode(const std::string& in, bool raw = false) {
    CMimeCodeQP qp;
    qp.SetRawBytes(raw);
    return Code(qp, in, 1);
}

std::string Base64Encode(const std::string& in) {
    CMimeCodeBase64 b;
    return Code(b, in, 1);
}

TEST(MimeCoders, QuotedPrintableEncodesItsEdgeCases) {
    const std::string words = [] {
        std::string s;
        for (int i = 0; i < 14; ++i) s += "abcdef ";
        return s;
    }();
    struct Case {
        std::string in, out;
        bool raw;
    } cases[] = {
        {"a=b", "a=3Db", false},
        {std::string(100, 'x'), std::string(75, 'x') + "=\r\n" + std::string(25, 'x'), false},
        {"ab \r\ncd", "ab=20\r\ncd", false},
        {"ab\t\ncd", "ab=09\ncd", false},
        {"a\r\n.\r\nb", "a\r\n=2E\r\nb", false},
        {"a.b\r\n..\r\n", "a.b\r\n..\r\n", false},
        {"caf\xE9", "caf=E9", false},
        {"end ", "end=20", false},
        {"lone\rcr", "lone=0Dcr", false},
        // The break goes behind the line's last blank; the blank ends the line.
        {words, words.substr(0, 70) + "=\r\n" + words.substr(70, 27) + "=20", false},
        {"a\r\nb", "a=0D=0Ab", true},
        {"", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(QpEncode(c.in, c.raw), c.out) << c.in;
}

TEST(MimeCoders, QuotedPrintableDecodesAsStored) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"=41", "A"},
        {"ab=4", "ab"},         // an "=" with one byte behind it ends decoding
        {"a=\r\nb", "ab"},      // soft break
        {"=e9", "e9"},          // a lower-case first digit is no digit
        {"=3d", "="},           // the second digit is not checked
        {"a=\nb", "a\nb"},
        {"plain text\r\n", "plain text\r\n"},
    };
    for (const Case& c : cases) {
        CMimeCodeQP qp;
        EXPECT_EQ(Code(qp, c.in, 0), c.out) << c.in;
    }
}

TEST(MimeCoders, Base64LinesAndPadding) {
    const std::string line = [] {
        std::string s;
        for (int i = 0; i < 19; ++i) s += "QUFB";
        return s;
    }();
    EXPECT_EQ(Base64Encode(std::string(57, 'A')), line + "\r\n");
    EXPECT_EQ(Base64Encode(std::string(58, 'A')), line + "\r\nQQ==\r\n");
    EXPECT_EQ(Base64Encode(std::string(114, 'A')), line + "\r\n" + line + "\r\n");
    EXPECT_EQ(Base64Encode("ab"), "YWI=\r\n");
    EXPECT_EQ(Base64Encode(""), "");
    CMimeCodeBase64 noBreaks;
    noBreaks.SetLineBreaks(false);
    EXPECT_EQ(Code(noBreaks, std::string(58, 'A'), 1), line + "QQ==");
    CMimeCodeBase64 decoder;
    EXPECT_EQ(Code(decoder, "QUFB\r\nQQ==", 0), "AAAA");
    CMimeCodeBase64 stops;
    EXPECT_EQ(Code(stops, "QUFB*QUFB", 0), "AAA");  // the first byte outside the alphabet ends it
}

TEST(MimeCoders, OutputThatDoesNotFitIsReportedIncomplete) {
    const std::string input(200, '=');
    for (int kind = 0; kind < 3; ++kind) {
        std::unique_ptr<CMimeCodeBase> c(kind == 0   ? static_cast<CMimeCodeBase*>(new CMimeCodeQP)
                                         : kind == 1 ? static_cast<CMimeCodeBase*>(new CMimeCodeBase64)
                                                     : new CMimeCodeBase);
        c->SetInput(input.data(), input.size(), 1);
        std::string out(static_cast<std::size_t>(c->GetOutputLength()) + 8, '#');
        const std::uint64_t room = 50;
        const std::uint64_t n = c->GetOutput(out.data(), room);
        EXPECT_FALSE(c->IsComplete()) << kind;
        EXPECT_LE(n, room);
        EXPECT_EQ(out.substr(room), std::string(out.size() - room, '#')) << "wrote past its room";
    }
}

// The dynamic type of what a coder factory made.
template <class T>
const std::type_info& TypeOf(const T& object) {
    return typeid(object);
}

TEST(MimeCoders, RegistryPicksCodersByName) {
    for (const char* name : {static_cast<const char*>(nullptr), "", "7bit", "8bit", "x-unknown"}) {
        std::unique_ptr<CMimeCodeBase> c(MimeCreateCoder(name));
        EXPECT_EQ(TypeOf(*c), typeid(CMimeCodeBase)) << (name ? name : "null");
    }
    std::unique_ptr<CMimeCodeBase> b64(MimeCreateCoder("BASE64"));
    EXPECT_EQ(TypeOf(*b64), typeid(CMimeCodeBase64));
    std::unique_ptr<CMimeCodeBase> qp(MimeCreateCoder("Quoted-Printable"));
    EXPECT_EQ(TypeOf(*qp), typeid(CMimeCodeQP));
    for (const char* field : {"CC", "BCC", "to", "Resent-Reply-To"}) {
        std::unique_ptr<CFieldCodeBase> f(MimeCreateFieldCoder(field));
        EXPECT_EQ(TypeOf(*f), typeid(CFieldCodeAddress)) << field;
    }
    std::unique_ptr<CFieldCodeBase> date(MimeCreateFieldCoder("Date"));
    EXPECT_EQ(TypeOf(*date), typeid(CFieldCodeBase));

    // Registering again replaces; a null factory removes.
    MimeRegisterCoder("x-test", CMimeCodeBase64::CreateInstance);
    MimeRegisterCoder("X-TEST", CMimeCodeQP::CreateInstance);
    std::unique_ptr<CMimeCodeBase> replaced(MimeCreateCoder("x-test"));
    EXPECT_EQ(TypeOf(*replaced), typeid(CMimeCodeQP));
    MimeRegisterCoder("x-test", nullptr);
    std::unique_ptr<CMimeCodeBase> removed(MimeCreateCoder("x-test"));
    EXPECT_EQ(TypeOf(*removed), typeid(CMimeCodeBase));
    EXPECT_EQ(g_mimeBodyCoders.size(), 2u);
    EXPECT_EQ(g_mimeFieldCoders.size(), 14u);
}

TEST(MimeCoders, FieldCodersCopyWithoutCharsetAndEncodeWithOne) {
    CFieldCodeAddress plain;
    EXPECT_EQ(Code(plain, "a, b \xE9", 1), "a, b \xE9");

    CFieldCodeAddress address;
    address.SetCharset("utf-8");
    EXPECT_EQ(Code(address, "a, b", 1), "a,\r\n\tb");

    CFieldCodeText text;
    text.SetCharset("utf-8");
    const std::string value = "Gr\xC3\xBC\xC3\x9F" "e aus Berlin";
    const std::string encoded = Code(text, value, 1);
    EXPECT_EQ(encoded.rfind("=?utf-8?", 0), 0u) << encoded;
    CFieldCodeText decoder;
    EXPECT_EQ(Code(decoder, encoded, 0), value);
    EXPECT_STREQ(decoder.GetCharset(), "utf-8");
}

TEST(MimeCoders, EncodedWordsDecodeAndJoin) {
    CMimeEncodedWord w;
    EXPECT_EQ(Code(w, "=?utf-8?B?SGVsbG8=?= =?utf-8?Q?W=C3=B6rld_x?= and more", 0),
              "HelloW\xC3\xB6rld x and more");
    EXPECT_STREQ(w.GetCharset(), "utf-8");

}

// Text too long for one encoded word is split into words of at most 75
// characters, between the charset's characters: each word decodes to whole
// characters, a letter keeps its combining accent, and the words decode
// back to the text.
TEST(MimeCoders, LongEncodedWordsSplitBetweenCharacters) {
    struct Case {
        const char* charset;
        std::vector<std::string> chars;  // the text is these characters, repeated
    };
    const Case cases[] = {
        {"utf-8", {"y"}},
        {"utf-8", {"\xC3\xA9", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80", "e\xCC\x81", " "}},  // é 漢 😀, e + U+0301
        {"utf-8", {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "a"}},  // a ZWJ sequence
        {"Shift_JIS", {"\x83\x5C", "\x95\x5C", "a", "\x93\xFA"}},  // trail bytes that look like '\\'
        {"GB18030", {"\x81\x30\x81\x30", "\xD6\xD0", "b"}},
        {"EUC-JP", {"\x8F\xB0\xA1", "\xA4\xA2", "\x8E\xB1", "c"}},
        {"windows-1252", {"\xE9", "\x80", "d"}},
    };
    for (const Case& c : cases) {
        std::string text;
        std::vector<std::size_t> boundaries;  // where a character (with its accent) ends
        for (std::size_t i = 0; text.size() < 400; ++i) {
            text += c.chars[i % c.chars.size()];
            boundaries.push_back(text.size());
        }
        for (const int encoding : {'B', 'Q'}) {
            SCOPED_TRACE(std::string(c.charset) + " " + static_cast<char>(encoding) + " " + c.chars[0]);
            CMimeEncodedWord coder;
            coder.SetEncoding(encoding, c.charset);
            const std::string words = Code(coder, text, 1);
            std::size_t decoded = 0, count = 0;
            for (std::size_t start = 0; start < words.size(); ++count) {
                const std::size_t end = std::min(words.find(' ', start), words.size());
                const std::string word = words.substr(start, end - start);
                EXPECT_LE(word.size(), 75u) << word;
                EXPECT_EQ(word.rfind("=?" + std::string(c.charset) + "?", 0), 0u) << word;
                CMimeEncodedWord one;
                decoded += Code(one, word, 0).size();
                EXPECT_TRUE(std::binary_search(boundaries.begin(), boundaries.end(), decoded)) << word;
                start = end + 1;
            }
            EXPECT_GT(count, 5u);
            CMimeEncodedWord back;
            EXPECT_EQ(Code(back, words, 0), text);
        }
    }
}

// Text in a stateful charset is split between characters, and each word is
// its own characters encoded from the charset's initial state back to it:
// every word decoded alone gives whole characters, and the words in order
// give the text (ASCII between the shifts included).
TEST(MimeCoders, StatefulCharsetWordsEachReadAlone) {
    struct Case {
        const char* charset;
        std::u16string text;
    };
    const Case cases[] = {
        {"ISO-2022-JP", u"\u6765\u9031\u306e\u5b9a\u4f8b\u4f1a\u8b70 Tokyo \u306f\u5348\u5f8c\u4e09\u6642\u304b\u3089"
                        u"\u7b2c\u4e8c\u4f1a\u8b70\u5ba4\u3067\u884c\u3044\u307e\u3059\u3002"},
        {"ISO-2022-KR", u"\ub2e4\uc74c \uc8fc \uc815\uae30 \ud68c\uc758\ub294 \uc624\ud6c4 \uc138 \uc2dc\ubd80\ud130 "
                        u"\uc81c\uc774 \ud68c\uc758\uc2e4\uc5d0\uc11c"},
        {"HZ-GB-2312", u"\u4e0b\u5468\u7684\u4f8b\u4f1a ~ \u5c06\u4e8e\u4e0b\u5348\u4e09\u70b9\u5728\u7b2c\u4e8c"},
        {"UTF-7", u"R\u00e9union + caf\u00e9: \u6765\u9031\u306e\u4f1a\u8b70 \U0001F600 \uc790\ub8cc"},
    };
    for (const Case& c : cases) {
        std::u16string text;
        while (text.size() < 150) text += c.text;
        const std::string bytes = Utf16ToCharset(text, c.charset);
        ASSERT_EQ(CharsetToUtf16(bytes, c.charset), text) << c.charset;
        for (const int encoding : {'B', 'Q'}) {
            SCOPED_TRACE(std::string(c.charset) + " " + static_cast<char>(encoding));
            CMimeEncodedWord coder;
            coder.SetEncoding(encoding, c.charset);
            const std::string words = Code(coder, bytes, 1);
            std::u16string joined;
            std::size_t count = 0;
            for (std::size_t start = 0; start < words.size(); ++count) {
                const std::size_t end = std::min(words.find(' ', start), words.size());
                const std::string word = words.substr(start, end - start);
                EXPECT_LE(word.size(), 75u) << word;
                CMimeEncodedWord one;
                const std::u16string alone = CharsetToUtf16(Code(one, word, 0), c.charset);
                EXPECT_EQ(alone.find(u'\uFFFD'), std::u16string::npos) << word;
                EXPECT_EQ(text.compare(joined.size(), alone.size(), alone), 0) << word;
                joined += alone;
                start = end + 1;
            }
            EXPECT_GT(count, 3u);
            EXPECT_EQ(joined, text);
        }
    }
}

// The encoded words of a header text, split at its blanks.
std::vector<std::string> WordsOf(const std::string& words) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < words.size();) {
        const std::size_t end = std::min(words.find(' ', start), words.size());
        out.push_back(words.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The encoding letter of an encoded word.
char LetterOf(const std::string& word) {
    const std::size_t q = word.find('?', 2);
    return q == std::string::npos || q + 1 >= word.size() ? '\0' : word[q + 1];
}

// The bytes a reader built on GMime decodes from encoded words of one
// charset: each run of words of one encoding decoded as one text (their
// payloads joined, so that the first "=" of padding ends a run of "B" words).
std::string JoinedBeforeDecoding(const std::vector<std::string>& words, const std::string& charset) {
    std::string out;
    for (std::size_t i = 0; i < words.size();) {
        std::string payloads, run;
        const char letter = LetterOf(words[i]);
        for (; i < words.size() && LetterOf(words[i]) == letter; ++i) {
            payloads += words[i].substr(charset.size() + 5, words[i].size() - charset.size() - 7);
            run += words[i];
        }
        if (letter == 'B') {
            CMimeCodeBase64 b64;
            out += Code(b64, payloads, 0);
        } else {
            CMimeEncodedWord q;
            out += Code(q, run, 0);
        }
    }
    return out;
}

// Long text of ASCII and CJK characters in "B" words: every word that
// another "B" word follows ends where its bytes are a multiple of three (no
// "=" padding), or, where no end in it does, a "Q" word of one character
// follows it. So the words read the same whether each is decoded alone (each
// holds whole characters; in a stateful charset, from its initial state back
// to it) or their payloads are joined first and decoded as one.
TEST(MimeCoders, AdjacentBase64WordsReadAloneAndJoined) {
    const std::u16string japanese =
        u"\u6765\u9031\u306e\u5b9a\u4f8b\u4f1a\u8b70 (Tokyo) \u306f\u5348\u5f8c3\u6642\u304b\u3089\u7b2c2\u4f1a"
        u"\u8b70\u5ba4\u3067\u884c\u3044\u307e\u3059\u3002\u8cc7\u6599: Q3 report v2.1 \u3092\u78ba\u8a8d\u3057"
        u"\u3066\u304f\u3060\u3055\u3044\u3002";
    const std::u16string chinese =
        u"\u4e0b\u5468\u4f8b\u4f1a\u5c06\u4e8e\u4e0b\u5348 3 \u70b9\u5728\u7b2c\u4e8c\u4f1a\u8bae\u5ba4\u4e3e"
        u"\u884c, \u8bf7\u63d0\u524d\u67e5\u770b PPT \u548c Excel \u8d44\u6599\u3002";
    const std::u16string korean =
        u"\ub2e4\uc74c \uc8fc \uc815\uae30 \ud68c\uc758\ub294 \uc624\ud6c4 3\uc2dc\ubd80\ud130 \uc81c2 "
        u"\ud68c\uc758\uc2e4\uc5d0\uc11c \uc5f4\ub9bd\ub2c8\ub2e4 (\uc790\ub8cc \ud655\uc778).";
    std::u16string cjk;  // the Japanese without its ASCII, long
    while (cjk.size() < 500)
        for (const char16_t ch : japanese) cjk += ch > 0x2000 ? std::u16string(1, ch) : u"";
    struct Case {
        const char* charset;
        std::u16string text;
    };
    const Case cases[] = {
        {"utf-8", japanese},
        {"utf-8", chinese + u" \U0001F600 Cafe\u0301 \u00e9t\u00e9 " + korean},
        {"utf-8", u"RE: " + cjk},  // no end of its first word on a multiple of three
        {"Shift_JIS", japanese},
        {"EUC-JP", japanese + u"\uff71\uff72"},  // half-width katakana: two bytes
        {"GBK", chinese},
        {"GB18030", chinese + u"\u20ac\u00e9\U00020000"},  // four-byte forms
        {"EUC-KR", korean},
        {"ISO-2022-JP", japanese},
        {"ISO-2022-KR", korean},
        {"HZ-GB-2312", chinese + u" ~ \u4f1a"},
        {"UTF-7", japanese + u" + caf\u00e9 " + korean},
    };
    for (const Case& c : cases) {
        std::u16string text;
        while (text.size() < 500) text += c.text;
        const std::string bytes = Utf16ToCharset(text, c.charset);
        ASSERT_EQ(CharsetToUtf16(bytes, c.charset), text) << c.charset;
        for (const std::size_t firstWord : {kMimeMaxEncodedWord, std::size_t(40), std::size_t(32)}) {
            SCOPED_TRACE(std::string(c.charset) + ", first word " + std::to_string(firstWord));
            const std::vector<std::string> words = WordsOf(MimeEncodedWords(bytes, c.charset, 'B', firstWord));
            ASSERT_GT(words.size(), 10u);
            std::u16string alone;
            std::string aloneBytes;
            std::size_t qWords = 0;
            for (std::size_t i = 0; i < words.size(); ++i) {
                const std::string& word = words[i];
                EXPECT_LE(word.size(), i == 0 ? firstWord : kMimeMaxEncodedWord) << word;
                EXPECT_EQ(word.rfind("=?" + std::string(c.charset) + "?", 0), 0u) << word;
                if (LetterOf(word) == 'Q') {
                    ++qWords;
                    ASSERT_GT(i, 0u);
                    EXPECT_TRUE(words[i - 1].ends_with("=?=")) << "a Q word after an unpadded one: " << word;
                    // Letters and digits as they are, fit for any place an encoded word may stand.
                    const std::string text = word.substr(word.find("?Q?") + 3, word.size() - word.find("?Q?") - 5);
                    EXPECT_EQ(text.find_first_not_of("=0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                              std::string::npos) << word;
                } else if (i + 1 < words.size() && LetterOf(words[i + 1]) == 'B') {
                    EXPECT_FALSE(word.ends_with("=?=")) << "padded: " << word;
                }
                CMimeEncodedWord one;
                const std::string decoded = Code(one, word, 0);
                const std::u16string part = CharsetToUtf16(decoded, c.charset);
                EXPECT_EQ(part.find(u'\uFFFD'), std::u16string::npos) << word;
                EXPECT_EQ(text.compare(alone.size(), part.size(), part), 0) << word;
                alone += part;
                aloneBytes += decoded;
            }
            EXPECT_EQ(alone, text);
            // Joined first: the same bytes (in a charset without states, the text's own).
            EXPECT_EQ(JoinedBeforeDecoding(words, c.charset), aloneBytes);
            if (!IsStatefulCharset(c.charset)) {
                EXPECT_EQ(aloneBytes, bytes);
            }
            EXPECT_LT(qWords, words.size() / 2) << "mostly B words";
        }
    }
}

// Seeded random inputs: ours encoded, Python decoded (and the other way for
// base64 and binary quoted-printable), byte for byte; no quoted-printable
// line longer than 76 characters.
TEST(MimeCoders, RandomInputsRoundTripThroughPython) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    const std::string dir = test::TempDir();
    std::mt19937 rng(20240613);
    const char alphabet[] = "abc XYZ\t.=\r\n\r\n-_?\x80\xE9\xFF";
    constexpr int kInputs = 120;
    std::vector<std::string> inputs;
    for (int i = 0; i < kInputs; ++i) {
        const std::size_t n = rng() % (i % 10 == 0 ? 20000 : 600);
        std::string s(n, '\0');
        const bool binary = i % 2 == 0;
        for (char& c : s) c = binary ? static_cast<char>(rng()) : alphabet[rng() % (sizeof alphabet - 1)];
        inputs.push_back(s);
        test::WriteFile(dir + "/" + std::to_string(i) + ".in", s);
        test::WriteFile(dir + "/" + std::to_string(i) + ".qp", QpEncode(s, binary));
        test::WriteFile(dir + "/" + std::to_string(i) + ".b64", Base64Encode(s));
    }
    const std::string script = R"(
import base64, binascii, quopri, sys
d, n = sys.argv[1], int(sys.argv[2])
bad = 0
for i in range(n):
    src = open(f'{d}/{i}.in', 'rb').read()
    qp = open(f'{d}/{i}.qp', 'rb').read()
    if quopri.decodestring(qp) != src: print('qp', i); bad += 1
    for line in qp.replace(b'\r\n', b'\n').split(b'\n'):
        if len(line) > 76: print('long', i, len(line)); bad += 1
    if base64.decodebytes(open(f'{d}/{i}.b64', 'rb').read()) != src: print('b64', i); bad += 1
    open(f'{d}/{i}.pyb64', 'wb').write(base64.encodebytes(src))
    ours = binascii.b2a_qp(src, quotetabs=True, istext=False)
    open(f'{d}/{i}.pyqp', 'wb').write(ours.replace(b'=\r\n', b'=\n').replace(b'=\n', b'=\r\n'))
print('bad', bad)
)";
    std::string out;
    ASSERT_EQ(test::RunPython(script, "'" + dir + "' " + std::to_string(kInputs), &out), 0) << out;
    EXPECT_NE(out.find("bad 0"), std::string::npos) << out;
    for (int i = 0; i < kInputs; ++i) {
        CMimeCodeBase64 b;
        EXPECT_EQ(Code(b, test::ReadText(dir + "/" + std::to_string(i) + ".pyb64"), 0), inputs[i]) << i;
        CMimeCodeQP qp;
        EXPECT_EQ(Code(qp, test::ReadText(dir + "/" + std::to_string(i) + ".pyqp"), 0), inputs[i]) << i;
    }
}

}  // namespace
}  // namespace qt

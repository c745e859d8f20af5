/*
 * Tests ReadRtf against small RTF inputs. A parameterised suite compares PlainText with the
 * expected text for decoding, skipping and special control words. Separate tests check the
 * formatting runs, paragraph alignment, encapsulated HTML and text bodies, the depth and paragraph
 * caps with the damaged flag, and a seeded random loop that checks the output is well-formed
 * UTF-16. Texts are compared after conversion to UTF-8, so a mismatch prints as readable text
 * rather than as code units.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/core/rtf_reader.h"
#include "platform/text.h"

namespace qt {
namespace {

// Converts to UTF-8 only so that gtest failure output shows text.
std::string Utf8(const std::u16string& s) { return Utf16ToUtf8(s); }

// The visible text of small RTF snippets: decoding, skipping, special words.
struct TextCase {
    // It becomes the instantiated test's name through the lambda at the end of the list, so it may
    // hold only letters, digits and underscores.
    const char* name;
    std::string rtf;
    std::u16string text;
};

class RtfText : public ::testing::TestWithParam<TextCase> {};

// Every snippet, including one with no group and one whose \fromhtml1 comes after text, must read
// as a styled body rather than an encapsulated one.
TEST_P(RtfText, ShowsTheExpectedText) {
    const TextCase& c = GetParam();
    RtfDocument doc = ReadRtf(c.rtf);
    EXPECT_EQ(doc.kind, RtfBodyKind::Styled);
    EXPECT_EQ(Utf8(doc.PlainText()), Utf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Snippets, RtfText,
    ::testing::Values(
        TextCase{"Plain", R"({\rtf1\ansi plain text})", u"plain text"},
        TextCase{"NoGroupAtAll", "hello", u"hello"},
        TextCase{"ParagraphsTabsAndLineBreaks", R"({\rtf1 one\par two\tab x\line y\par})",
                 u"one\ntwo\tx\ny"},
        TextCase{"EmptyParagraphsKept", R"({\rtf1 a\par\par b})", u"a\n\nb"},
        TextCase{"LineBreakAfterAnAngleBracketAndAChangeOfStyle",
                 R"({\rtf1 {\b To:}{ Allison, Timothy B. <tallison@mitre.org>\line }{\b Subject:}{ x\par}})",
                 u"To: Allison, Timothy B. <tallison@mitre.org>\nSubject: x"},
        TextCase{"EscapedBracesAndBackslash", R"({\rtf1 \{a\}\\b})", u"{a}\\b"},
        TextCase{"SpecialCharacters",
                 R"({\rtf1 \lquote x\rquote \ldblquote y\rdblquote \bullet\~\endash\emdash})",
                 u"\u2018x\u2019\u201Cy\u201D\u2022\u00A0\u2013\u2014"},
        TextCase{"HexInAnsiCodePage", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8})", u"\u041F\u0440\u0438"},
        TextCase{"HexInWindows1252ByDefault", R"({\rtf1 caf\'e9 \'80})", u"caf\u00E9 \u20AC"},
        TextCase{"FontCharsetChoosesTheCodePage",
                 R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fswiss\fcharset0 Arial;}{\f1\fnil\fcharset204 Tahoma;}}\f1 \'cf\f0 \'e9})",
                 u"\u041F\u00E9"},
        TextCase{"DoubleByteCodePage", R"({\rtf1\ansi\ansicpg932 \'82\'a0})", u"\u3042"},
        TextCase{"DoubleByteWithEscapedTrailByte", R"({\rtf1\ansi\ansicpg932 \'95\\})", u"\u8868"},
        TextCase{"UnicodeSkipsOneFallbackByDefault", R"({\rtf1 \u233\'e9z})", u"\u00E9z"},
        TextCase{"UnicodeWithUc0", R"({\rtf1\uc0\u233 x})", u"\u00E9x"},
        TextCase{"UnicodeWithUc2", R"({\rtf1\uc2\u8364\'80\'80!})", u"\u20AC!"},
        TextCase{"NegativeUnicodeMakesASurrogatePair", R"({\rtf1\uc1\u-10179?\u-8704?})",
                 u"\U0001F600"},
        TextCase{"FallbackSkippingEndsAtTheGroup", R"({\rtf1{\uc3\u233 a}b})", u"\u00E9b"},
        TextCase{"UnpairedSurrogateAndNulDropped", R"({\rtf1\uc0\u-10179 x\u0 y})", u"\uFFFDxy"},
        TextCase{"TablesInfoPicturesAndStarredDestinationsSkipped",
                 R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red1\green2\blue3;}{\stylesheet{\s0 Normal;}})"
                 R"({\info{\title T}}{\*\generator Gen;}{\pict\pngblip 89504e47}{\*\unknown x})"
                 R"({\field{\*\fldinst HYPERLINK "u"}{\fldrslt link}} body})",
                 u"link body"},
        TextCase{"BinaryDataIsSkippedEvenWithBraces", "{\\rtf1 a{\\pict\\bin4 }}{}}b}", u"ab"},
        TextCase{"HiddenTextNotShown", R"({\rtf1 a{\v hidden}b\v c\v0 d})", u"abd"},
        TextCase{"TextAfterTheDocumentIgnored", R"({\rtf1 in}out)", u"in"},
        TextCase{"FromHtmlAfterTextIsIgnored", R"({\rtf1 hi\fromhtml1 there})", u"hithere"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// The colour table starts with an empty entry, so \cf1 is red and \cf2 is blue. \deff0 makes Arial
// the default font, so the first run equals a default format with only the font name set.
TEST(RtfReader, RunsCarryBoldItalicUnderlineStrikeColourSizeAndFont) {
    RtfDocument doc = ReadRtf(
        R"({\rtf1\deff0{\fonttbl{\f0 Arial;}{\f1 Courier New;}})"
        R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
        R"(a{\b b}\i c\i0 d\ul e\ulnone\strike f\strike0\cf1 g\cf2\fs32 h\cf0 i\cf9 j\f1 k\plain l})");
    ASSERT_EQ(doc.paragraphs.size(), 1u);
    const auto& runs = doc.paragraphs[0].runs;
    // Twelve letters give eleven runs because i (\cf0) and j (\cf9, outside the table) both fall
    // back to no colour and merge into one run.
    ASSERT_EQ(runs.size(), 11u);
    std::u16string texts;
    for (const auto& r : runs) texts += r.text;
    EXPECT_EQ(Utf8(texts), "abcdefghijkl");
    RtfCharFormat arial;
    arial.fontName = u"Arial";
    EXPECT_EQ(runs[0].format, arial);
    EXPECT_TRUE(runs[1].format.bold);
    EXPECT_TRUE(runs[2].format.italic);
    EXPECT_FALSE(runs[3].format.italic);
    EXPECT_TRUE(runs[4].format.underline);
    EXPECT_TRUE(runs[5].format.strike);
    EXPECT_FALSE(runs[5].format.underline);
    EXPECT_TRUE(runs[6].format.hasColour);
    EXPECT_EQ(runs[6].format.colour, (RtfColour{255, 0, 0}));
    EXPECT_EQ(runs[7].format.colour, (RtfColour{0, 0, 255}));
    // \fs32 is stored as 32 half-points, which is 16 points.
    EXPECT_EQ(runs[7].format.halfPoints, 32);
    EXPECT_FALSE(runs[8].format.hasColour);  // \cf0: the table's "auto" entry
    EXPECT_EQ(runs[8].text, u"ij");          // \cf9 is out of the table: also default
    EXPECT_EQ(runs[9].format.fontName, u"Courier New");
    // \plain returns to the document default, including the \deff0 font, rather than to a blank
    // format.
    EXPECT_EQ(runs[10].format, arial);  // \plain
}

// \pard resets the alignment to left. The last paragraph has no closing \par but still counts,
// giving four paragraphs.
TEST(RtfReader, ParagraphsKeepTheirAlignment) {
    RtfDocument doc = ReadRtf(R"({\rtf1\qc centre\par\pard left\par\qr right\par\qj just})");
    ASSERT_EQ(doc.paragraphs.size(), 4u);
    EXPECT_EQ(doc.paragraphs[0].alignment, RtfAlignment::Centre);
    EXPECT_EQ(doc.paragraphs[1].alignment, RtfAlignment::Left);
    EXPECT_EQ(doc.paragraphs[2].alignment, RtfAlignment::Right);
    EXPECT_EQ(doc.paragraphs[3].alignment, RtfAlignment::Justify);
}

// Only htmltag contents and the text outside \htmlrtf ... \htmlrtf0 reach the HTML. The mhtmltag
// image and "RTF only" are dropped, the escaped braces become literal braces, and \'e9 is decoded
// with code page 1252. The raw CR LF after the font table adds nothing, so the CR LF after
// </title> comes from the \par inside htmltag2.
TEST(RtfReader, EncapsulatedHtmlGivesTheOriginalHtml) {
    RtfDocument doc = ReadRtf(
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
        "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}{\\*\\htmltag161 <title>}"
        "\\htmlrtf {\\htmlrtf0 T\\'e9st{\\*\\htmltag169 </title>}\\htmlrtf }\\htmlrtf0 \r\n"
        "{\\*\\htmltag2 \\par }{\\*\\htmltag50 <body>}"
        "\\htmlrtf {\\b\\htmlrtf0 Hello \\{x\\}\\htmlrtf\\par}\\htmlrtf0 {\\*\\htmltag58 </body>}"
        "{\\*\\mhtmltag84 <img src=\"file.png\">}{\\*\\htmltag84 <img src=\"cid:a\">}"
        "\\htmlrtf RTF only\\htmlrtf0 {\\*\\htmltag27 </html>}}");
    EXPECT_EQ(doc.kind, RtfBodyKind::Html);
    EXPECT_EQ(Utf8(doc.html),
              "<html><head><title>T\xC3\xA9st</title>\r\n<body>Hello {x}</body>"
              "<img src=\"cid:a\"></html>");
    EXPECT_TRUE(doc.paragraphs.empty());
    EXPECT_FALSE(doc.damaged);
}

// The attribute's \'e9 uses font 0 (charset 0) and decodes to é, and the text after \f1 (charset
// 204) decodes to Cyrillic. The code page therefore follows the current font even inside tags.
TEST(RtfReader, EncapsulatedHtmlDecodesTextInTheFontsCodePage) {
    RtfDocument doc = ReadRtf(
        R"({\rtf1\ansi\ansicpg1252\fromhtml1 {\fonttbl{\f0\fcharset0 Arial;}{\f1\fcharset204 Arial Cyr;}})"
        R"({\*\htmltag64 <p title="\'e9">}\f1 \'cf\'f0{\*\htmltag72 </p>}})");
    EXPECT_EQ(doc.kind, RtfBodyKind::Html);
    EXPECT_EQ(Utf8(doc.html), "<p title=\"\xC3\xA9\">\xD0\x9F\xD1\x80</p>");
}

// The empty bold group and the final \par both sit inside \htmlrtf, so neither appears, and the
// text ends without a newline.
TEST(RtfReader, EncapsulatedTextGivesThePlainText) {
    RtfDocument doc = ReadRtf(
        R"({\rtf1\ansi\fromtext \deff0{\fonttbl{\f0 Courier;}}\htmlrtf{\b}\htmlrtf0 )"
        R"(line one\par line\tab two\htmlrtf\par\htmlrtf0})");
    EXPECT_EQ(doc.kind, RtfBodyKind::Text);
    EXPECT_EQ(Utf8(doc.text), "line one\nline\ttwo");
}

TEST(RtfReader, HostileInputIsBoundedAndMarkedDamaged) {
    struct Case {
        const char* name;
        std::string rtf;
        std::u16string text;
        bool damaged;
    };
    const Case cases[] = {
        {"DeepNesting", std::string(100000, '{') + "x" + std::string(100000, '}'), u"", true},
        {"NestingAtTheLimit",
         std::string(kRtfMaxGroupDepth, '{') + "x" + std::string(kRtfMaxGroupDepth, '}'), u"x", false},
        {"Truncated", R"({\rtf1 abc\'4)", u"abc", true},
        {"CloseBeforeOpen", R"(}}{\rtf1 x})", u"x", true},
        {"HugeNumbers",
         R"({\rtf1\fs99999999999999999999 a\u99999999999 b\ansicpg-5 c\cf-1 d\uc-7 e\bin999999999999 })",
         u"a\uFFFDcde", true},
        {"OverlongControlWord", "{\\rtf1 " + std::string(5000, 'x').insert(0, "\\") + " y}", u"y", false},
        {"BackslashAtTheEnd", "{\\rtf1 a\\", u"a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtfDocument doc = ReadRtf(c.rtf);
        EXPECT_EQ(Utf8(doc.PlainText()), Utf8(c.text));
        EXPECT_EQ(doc.damaged, c.damaged);
    }
}

// Ten \par words beyond the cap are dropped, and the document is marked damaged.
TEST(RtfReader, ParagraphCountIsCapped) {
    std::string rtf = "{\\rtf1 ";
    for (std::size_t i = 0; i < kRtfMaxParagraphs + 10; ++i) rtf += "\\par ";
    rtf += "}";
    RtfDocument doc = ReadRtf(rtf);
    EXPECT_EQ(doc.paragraphs.size(), kRtfMaxParagraphs);
    EXPECT_TRUE(doc.damaged);
}

// The fixed seed makes the 3000 rounds repeat exactly. The tripled backslash in the alphabet makes
// control words more likely, and about one token in four comes from the word list. The output may
// never hold NUL or unpaired surrogates.
TEST(RtfReader, RandomInputNeverFails) {
    std::mt19937 rng(1234);
    const std::string alphabet = "{}\\\\\\'*uc0123456789-abfhlmnoprstx ;\r\n\xE9\x82";
    const char* words[] = {"\\fromhtml1 ", "\\*\\htmltag4 ", "\\htmlrtf ", "\\htmlrtf0 ", "\\u-10179 ",
                           "\\uc2 ", "\\'82", "\\bin3 ", "{\\fonttbl{\\f1\\fcharset128 X;}}",
                           "\\f1 ", "{\\colortbl;\\red9;}", "\\cf1 ", "\\par ", "\\fromtext "};
    for (int round = 0; round < 3000; ++round) {
        std::string rtf = "{\\rtf1 ";
        int len = static_cast<int>(rng() % 400);
        for (int i = 0; i < len; ++i) {
            if (rng() % 4 == 0) rtf += words[rng() % std::size(words)];
            else rtf += alphabet[rng() % alphabet.size()];
        }
        RtfDocument doc = ReadRtf(rtf);
        std::u16string all = doc.PlainText();
        for (std::size_t i = 0; i < all.size(); ++i) {
            char16_t c = all[i];
            ASSERT_NE(c, 0);
            if (c >= 0xD800 && c <= 0xDBFF) {
                ASSERT_LT(i + 1, all.size());
                ASSERT_TRUE(all[i + 1] >= 0xDC00 && all[i + 1] <= 0xDFFF);
                // Skips the low half already checked, so that it is not seen as a lone low
                // surrogate.
                ++i;
            } else {
                ASSERT_FALSE(c >= 0xDC00 && c <= 0xDFFF);
            }
        }
    }
}

}  // namespace
}  // namespace qt

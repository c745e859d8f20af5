// The value coding of vCard lines: quoted-printable (exact forms, and seeded
// random bytes decoded by Python's quopri), escaping, iCalendar TEXT and
// folding.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/text.h"
#include "test_support.h"
#include "writers/icalendar/icalendar_text.h"
#include "writers/vcard/vcard_text.h"

namespace qt {
namespace {

// The physical lines of an encoded value (split at CR LF).
std::vector<std::string> PhysicalLines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t crlf; (crlf = s.find("\r\n", at)) != std::string::npos; at = crlf + 2)
        out.push_back(s.substr(at, crlf - at));
    out.push_back(s.substr(at));
    return out;
}

TEST(VcardQuotedPrintable, ExactForms) {
    const struct {
        std::string in;
        std::size_t used;
        std::string out;
    } cases[] = {
        {"", 0, ""},
        {"Plain text, 100%!", 0, "Plain text, 100%!"},
        {"a=b", 0, "a=3Db"},
        {"caf\xC3\xA9", 0, "caf=C3=A9"},
        {"\xE9\x01\x7F", 0, "=E9=01=7F"},
        {"a b ", 0, "a b=20"},  // a blank that ends the value is encoded
        {"a\t", 0, "a=09"},
        // Line breaks are encoded and end the physical line with a soft break.
        {"12 Main St\r\nSpringfield", 0, "12 Main St=0D=0A=\r\nSpringfield"},
        {"a\nb", 0, "a=0A=\r\nb"},
        {"a\rb", 0, "a=0D=\r\nb"},
        {"a\r\n", 0, "a=0D=0A"},
        {"a \r\nb", 0, "a =0D=0A=\r\nb"},
        // Long values: no line over 76 characters, the first counting what
        // stands before the value; an escape is never split.
        {std::string(100, 'x'), 0, std::string(75, 'x') + "=\r\n" + std::string(25, 'x')},
        {"abcdefgh", 70, "abcde=\r\nfgh"},
        {"ab=", 73, "ab=\r\n=3D"},
        {"x", 80, "=\r\nx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(QuotedPrintableEncode(c.in, c.used), c.out);
    }
}

TEST(VcardQuotedPrintable, RandomBytesRoundTripThroughPythonQuopri) {
    std::mt19937 rng(20240517);
    const std::string alphabet = std::string("aZ09 =\t\r\n.;,\\") + std::string("\x00\x80\xC3\xA9\xFF", 5);
    std::vector<std::string> inputs;
    std::vector<std::size_t> used;
    for (int i = 0; i < 300; ++i) {
        std::string s(rng() % 400, '\0');
        for (char& c : s)
            c = (rng() % 3 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        inputs.push_back(s);
        used.push_back(rng() % 50);
    }
    inputs.push_back(std::string(1000, ' '));
    used.push_back(0);
    inputs.push_back(std::string(300, '='));
    used.push_back(74);

    const std::string dir = test::TempDir();
    {
        std::ofstream list(dir + "/qp.txt", std::ios::binary);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string encoded = QuotedPrintableEncode(inputs[i], used[i]);
            const std::vector<std::string> lines = PhysicalLines(encoded);
            for (std::size_t k = 0; k < lines.size(); ++k) {
                ASSERT_LE(lines[k].size() + (k == 0 ? used[i] : 0), 76u) << "input " << i << " line " << k;
                for (char c : lines[k]) ASSERT_TRUE((c >= 32 && c < 127) || c == '\t') << "input " << i;
                // Only the soft break's "=" may end a line, and a blank never.
                if (k + 1 < lines.size()) {
                    ASSERT_EQ(lines[k].back(), '=');
                } else if (!lines[k].empty()) {
                    ASSERT_TRUE(lines[k].back() != ' ' && lines[k].back() != '\t');
                }
            }
            for (unsigned char c : encoded) list << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
            list << "\n";
        }
    }
    std::string out;
    ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c \"import sys, quopri\n"
                               "for l in open(sys.argv[1]):\n"
                               "    print(quopri.decodestring(bytes.fromhex(l.strip())).hex())\" " +
                                   dir + "/qp.txt",
                               &out),
              0)
        << out;
    std::istringstream decoded(out);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string hex;
        ASSERT_TRUE(std::getline(decoded, hex));
        std::string bytes;
        for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
        EXPECT_EQ(bytes, inputs[i]) << "input " << i;
    }
}

TEST(VcardIcalendarValues, VcardAndIcalendarEscaping) {
    EXPECT_EQ(EscapeVcardValue(u"Doe, Jr.; a\\b"), u"Doe\\, Jr.\\; a\\\\b");
    EXPECT_EQ(EscapeVcardValue(u"line\r\nbreak"), u"line\r\nbreak");  // line breaks go to quoted-printable
    EXPECT_EQ(EscapeIcalText(u"a,b;c\\d"), u"a\\,b\\;c\\\\d");
    EXPECT_EQ(EscapeIcalText(u"a\r\nb\nc\rd\r\n"), u"a\\nb\\nc\\nd\\n");
    EXPECT_EQ(QuotedParamText(u"Jo \"JJ\"\r\nSmith"), u"Jo 'JJ'  Smith");
    EXPECT_EQ(WithoutControls(u"a@b\r\n"), u"a@b  ");
}

TEST(VcardIcalendarValues, TriggerDurations) {
    EXPECT_EQ(IcalTriggerDuration(15), "-PT15M");
    EXPECT_EQ(IcalTriggerDuration(0), "PT0M");
    EXPECT_EQ(IcalTriggerDuration(-5), "PT5M");
    EXPECT_EQ(IcalTriggerDuration(INT32_MIN), "PT2147483648M");
}

TEST(VcardIcalendarValues, FoldingKeepsLinesShortAndCharactersWhole) {
    // 3-byte UTF-8 characters and a surrogate pair in a long line.
    std::u16string line = u"DESCRIPTION:";
    for (int i = 0; i < 40; ++i) line += u"\u65E5\U0001F600a";
    const std::string folded = IcalContentLine(line, OutputCharset::kUtf8, 1252);
    ASSERT_GE(folded.size(), 2u);
    ASSERT_EQ(folded.substr(folded.size() - 2), "\r\n");
    const std::vector<std::string> lines = PhysicalLines(folded.substr(0, folded.size() - 2));
    ASSERT_GT(lines.size(), 1u);
    std::string unfolded;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_LE(lines[k].size(), 75u);
        if (k) {
            ASSERT_EQ(lines[k][0], ' ');
            // A continuation never starts inside a UTF-8 sequence.
            ASSERT_GT(lines[k].size(), 1u);
            EXPECT_NE(static_cast<unsigned char>(lines[k][1]) & 0xC0, 0x80);
        }
        unfolded += k ? lines[k].substr(1) : lines[k];
    }
    EXPECT_EQ(unfolded, Utf16ToUtf8(line));
    // A short line is left whole.
    EXPECT_EQ(IcalContentLine(u"END:VEVENT", OutputCharset::kAnsi, 1252), "END:VEVENT\r\n");
}

}  // namespace
}  // namespace qt

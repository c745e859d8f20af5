// MIME header fields, headers, bodies and messages: parameters, the typed
// accessors, the stored layout byte for byte, bounds of Store, Load back,
// the Date field, and a composed message read by Python's email package.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>

#include "header_readers.h"
#include "mime_support.h"
#include "platform/text.h"
#include "writers/mime/mime_body.h"
#include "writers/mime/mime_coders.h"

namespace qt {
namespace {

std::string Stored(const CMimeHeader& h) {
    std::string out(static_cast<std::size_t>(h.GetLength()), '\0');
    out.resize(static_cast<std::size_t>(h.Store(out.data(), out.size())));
    return out;
}

CMimeHeaderField Field(const char* name, const char* value) {
    CMimeHeaderField f;
    f.SetName(name);
    f.SetValue(value);
    return f;
}

TEST(MimeHeader, ParametersAreQuotedEscapedAndReplacedInPlace) {
    CMimeHeaderField f = Field("Content-Type", "text/plain");
    f.SetParameter("name", "\"already quoted\"");
    f.SetParameter("charset", nullptr);
    f.SetParameter("title", "say \"hi\" \\ bye");
    EXPECT_STREQ(f.GetValue(), "text/plain; name=\"already quoted\"; charset=\"\"; title=\"say \\\"hi\\\" \\\\ bye\"");
    std::string out;
    ASSERT_TRUE(f.GetParameter("title", out));
    EXPECT_EQ(out, "say \"hi\" \\ bye");

    f.SetParameter("NAME", "x");
    EXPECT_STREQ(f.GetValue(), "text/plain; name=\"x\"; charset=\"\"; title=\"say \\\"hi\\\" \\\\ bye\"");
    EXPECT_FALSE(f.GetParameter("missing", out));
    EXPECT_EQ(out, "");

    // The byte after the name must be a blank or "=".
    CMimeHeaderField g = Field("Content-Type", "a/b; namex=\"1\"; NAME =\"2\"");
    ASSERT_TRUE(g.GetParameter("name", out));
    EXPECT_EQ(out, "2");
    std::string bare;
    g.GetBareValue(bare);
    EXPECT_EQ(bare, "a/b");
}

TEST(MimeHeader, TypedAccessors) {
    CMimeHeader h;
    EXPECT_EQ(h.GetMediaType(), kMimeText);
    EXPECT_EQ(h.GetMainType(), "text");
    h.SetCharset("utf-8");
    EXPECT_STREQ(h.GetContentType(), "text/plain; charset=\"utf-8\"");
    h.SetName("a.txt");
    h.SetContentType("Multipart/Mixed");  // replaces the field with its parameters
    EXPECT_STREQ(h.GetContentType(), "Multipart/Mixed");
    EXPECT_EQ(h.GetMediaType(), kMimeMultipart);
    h.SetContentType("model/vrml");
    EXPECT_EQ(h.GetMediaType(), kMimeOther);
    EXPECT_EQ(h.GetMainType(), "model");

    struct {
        const char* name;
        const char* type;
    } names[] = {{"photo.JPG", "image/jpeg; name=\"photo.JPG\""},
                 {"x.tar", "application/octet-stream; name=\"x.tar\""},
                 {"noext", "application/octet-stream; name=\"noext\""}};
    for (const auto& n : names) {
        CMimeHeader k;
        k.SetName(n.name);
        EXPECT_STREQ(k.GetContentType(), n.type);
    }

    CMimeHeader alt;
    alt.SetContentType("multipart/alternative; charset=\"x\"");
    alt.SetBoundary("B1");
    EXPECT_STREQ(alt.GetContentType(), "multipart/mixed; boundary=\"B1\"");
    CMimeHeader bare;
    bare.SetContentType("multipart; foo=\"1\"");
    bare.SetBoundary("B2");
    EXPECT_STREQ(bare.GetContentType(), "multipart; foo=\"1\"; boundary=\"B2\"");
    EXPECT_EQ(bare.GetBoundary(), "B2");

    g_nMimeBoundaryCounter = 0;
    std::string counters;
    for (int i = 0; i < 10; ++i) {
        CMimeHeader b;
        b.SetBoundary();
        const std::string text = b.GetBoundary();
        ASSERT_EQ(text.rfind("__=_Part_Boundary_", 0), 0u) << text;
        counters += text.substr(20, 1);
    }
    EXPECT_EQ(counters, "1234567891");
}

TEST(MimeHeader, StoredFieldsAreOneLineEach) {
    CMimeHeader empty;
    EXPECT_EQ(Stored(empty), "\r\n");

    CMimeHeader h;
    h.SetFieldValue("X-Empty", "");
    h.SetFieldValue("Subject", "first\r\nBcc: injected\x01\t!");
    h.SetFieldValue("subject", "again");  // the same field, its place kept
    h.SetFieldValue("To", "a\nb");
    EXPECT_EQ(Stored(h), "X-Empty: \r\nsubject: again\r\nTo: a b\r\n\r\n");
    h.SetFieldValue("Subject", "first\r\nBcc: injected\x01\t!");
    EXPECT_EQ(Stored(h), "X-Empty: \r\nSubject: first  Bcc: injected  !\r\nTo: a b\r\n\r\n");

    // Too small a buffer: nothing is claimed, nothing written past it.
    std::string buffer(40, '#');
    EXPECT_EQ(h.Store(buffer.data(), 20), 0u);
    EXPECT_EQ(buffer.substr(20), std::string(20, '#'));
}

TEST(MimeHeader, LongAddressListsFoldBetweenAddresses) {
    // Names with a comma inside their quotes, and a line break smuggled in.
    std::string list;
    for (int i = 0; i < 40; ++i) {
        if (i) list += ", ";
        list += "\"Doe, Jane " + std::to_string(i) + "\" <jane" + std::to_string(i) + "@example.com>";
    }
    CMimeHeader h;
    h.SetFieldValue("Cc", (list + "\r\nBcc: x@y").c_str());
    h.SetFieldValue("Subject", list.c_str());  // not an address list: folded at any blank
    const std::string stored = Stored(h);
    const std::size_t subject = stored.find("\r\nSubject: ");
    ASSERT_NE(subject, std::string::npos);
    const auto lines = [](const std::string& field) {
        std::size_t n = 0;
        for (std::size_t start = 0; start < field.size(); ++n) {
            const std::size_t end = std::min(field.find("\r\n", start), field.size());
            EXPECT_LE(end - start, 78u) << field.substr(start, end - start);
            if (start > 0) { EXPECT_EQ(field[start], ' '); }
            start = end + 2;
        }
        return n;
    };
    // Unfolded, a value is the one given, each break a blank.
    const auto unfolded = [](std::string field) {
        for (std::size_t p; (p = field.find("\r\n")) != std::string::npos;) field.erase(p, 2);
        return field;
    };
    const std::string cc = stored.substr(0, subject);
    EXPECT_GT(lines(cc), 20u);
    EXPECT_EQ(unfolded(cc), "Cc: " + list + "  Bcc: x@y");
    const std::string text = stored.substr(subject + 2, stored.size() - 4 - subject - 2);
    EXPECT_GT(lines(text), 15u);
    EXPECT_EQ(unfolded(text), "Subject: " + list);
    EXPECT_EQ(h.GetLength(), stored.size());

    CMimeHeader shortList;
    shortList.SetFieldValue("To", "\"A, B\" <a@b.c>, d@e.f");
    EXPECT_EQ(Stored(shortList), "To: \"A, B\" <a@b.c>, d@e.f\r\n\r\n");
}

// A line is folded only at a blank that stands alone (never inside a run of
// blanks, which readers that fold white space would shorten), and in an
// address field never inside a quoted string or an address's angle
// brackets, so unfolding gives the value back as it was.
TEST(MimeHeader, FoldsOnlyAtALoneBlankOutsideQuotesAndAngleBrackets) {
    const std::string a30(30, 'a'), c29(29, 'c'), b20(20, 'b'), d70(70, 'd');
    struct Case {
        const char* name;
        std::string value, stored;
    } const cases[] = {
        {"To", "\"All Enron Worldwide Employees, North America\" <All Enron Employees N America@ENRON>",
         "To: \"All Enron Worldwide Employees, North America\"\r\n <All Enron Employees N America@ENRON>"},
        {"To", "x@example.com, <All Enron Employees of the Whole North American Continent N America@ENRON>",
         "To: x@example.com,\r\n <All Enron Employees of the Whole North American Continent N America@ENRON>"},
        {"Cc", "\"Doe, Jane Q. and the rest of the team at the regional office\" <jane.doe.team@example.com>",
         "Cc: \"Doe, Jane Q. and the rest of the team at the regional office\"\r\n <jane.doe.team@example.com>"},
        {"Subject", a30 + " " + c29 + "  " + b20, "Subject: " + a30 + "\r\n " + c29 + "  " + b20},
        {"Subject", d70 + "  " + b20, "Subject: " + d70 + "  " + b20},
        {"Subject", "<" + a30 + " " + c29 + " " + b20 + ">", "Subject: <" + a30 + " " + c29 + "\r\n " + b20 + ">"},
        // A '<' or '"' that nothing closes opens nothing.
        {"To", "I <3 NY; " + a30 + " " + c29 + " " + b20, "To: I <3 NY; " + a30 + " " + c29 + "\r\n " + b20},
        {"Cc", "5\" screen; " + a30 + " " + c29 + " " + b20, "Cc: 5\" screen; " + a30 + " " + c29 + "\r\n " + b20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CMimeHeader h;
        h.SetFieldValue(c.name, c.value.c_str());
        EXPECT_EQ(Stored(h), c.stored + "\r\n\r\n");
    }
}

// No header line passes 998 characters, whatever its value: a line its
// field's rules leave longer is folded at its lone blanks anyway (inside
// angle brackets or quotes), else the stretch that keeps it from folding (a
// token too long for a line, a run of blanks) is written as encoded words;
// no line is blanks alone.
// Unfolded, every value decodes (RFC 2047, as Python's email reads
// unstructured text) to the value given.
TEST(MimeHeader, NoLinePassesNineHundredNinetyEightCharacters) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    const auto repeat = [](const std::string& unit, std::size_t size) {
        std::string out;
        while (out.size() < size) out += unit;
        return out;
    };
    const std::string x1200(1200, 'x'), blanks1500(1500, ' '), blanks2500(2500, ' ');
    const std::string e = "=?utf-8?B?w6k=?=";  // "é"
    const std::string names = repeat("Ann Lee; Bob Doe; ", 1300);
    struct Case {
        const char* name;
        std::string value;
        const char* charset;
        std::string decoded;  // when not the value itself
    } const cases[] = {
        {"Subject", x1200, nullptr, {}},
        {"To", "I<3NY;" + x1200, nullptr, {}},
        {"Subject", x1200, "utf-8", {}},  // through the field's coder
        {"Comments", "caf\xC3\xA9" + repeat("\xC3\xA9", 1200), nullptr, {}},  // 8-bit, UTF-8
        {"Subject", "a" + blanks1500 + "b", nullptr, {}},
        {"Subject", "lead" + blanks2500 + "tail and more", nullptr, {}},
        {"Subject", "trailing" + blanks2500, nullptr, {}},
        {"Subject", repeat("x  ", 1200), nullptr, {}},
        {"To", "I <3 NY; " + names + "Zed <zed@example.com>", nullptr, {}},
        {"To", "\"" + names + "\" <team@example.com>", nullptr, {}},
        {"Cc", "Bob <bob@example.com>, " + x1200 + ", Carol <carol@example.com>", nullptr, {}},
        // Beside encoded words: their blanks stay what a reader reads.
        {"Subject", e + " " + x1200 + " " + e, nullptr, "\xC3\xA9 " + x1200 + " \xC3\xA9"},
        {"Subject", e + blanks1500 + "x" + blanks1500 + e, nullptr,
         "\xC3\xA9" + blanks1500 + "x" + blanks1500 + "\xC3\xA9"},
        {"To", e + blanks2500 + e, nullptr, "\xC3\xA9\xC3\xA9"},
        {"Subject", "=?us-ascii?Q?" + x1200 + "?=", nullptr, x1200},  // one encoded word too long
    };
    std::string values;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value.substr(0, 40));
        CMimeHeader h;
        h.SetFieldValue(c.name, c.value.c_str(), c.charset);
        const std::string stored = Stored(h);
        ASSERT_TRUE(stored.ends_with("\r\n\r\n"));
        EXPECT_EQ(h.GetLength(), stored.size());
        std::string unfolded;
        for (std::size_t start = 0; start + 2 < stored.size();) {
            const std::size_t end = stored.find("\r\n", start);
            EXPECT_LE(end - start, 998u) << stored.substr(start, 80);
            if (start > 0) {
                EXPECT_TRUE(stored[start] == ' ' || stored[start] == '\t') << stored.substr(start, 80);
                EXPECT_NE(stored.find_first_not_of(" \t", start), end) << "a line of blanks";
            }
            unfolded += stored.substr(start, end - start);
            start = end + 2;
        }
        ASSERT_EQ(unfolded.rfind(std::string(c.name) + ": ", 0), 0u);
        values += unfolded.substr(std::strlen(c.name) + 2) + "\n";
    }
    const std::string path = test::TempDir() + "/values";
    test::WriteFile(path, values);
    std::string out;
    ASSERT_EQ(test::RunPython("import sys\n"
                              "from email import policy\n"
                              "for v in open(sys.argv[1], 'rb').read().decode('utf-8').split('\\n')[:-1]:\n"
                              "    print(str(policy.default.header_factory('X-Text', v)).encode().hex())\n",
                              "'" + path + "'", &out),
              0)
        << out;
    std::istringstream lines(out);
    for (const Case& c : cases) {
        std::string hex;
        std::getline(lines, hex);
        std::string decoded;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            decoded.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        EXPECT_EQ(decoded, c.decoded.empty() ? c.value : c.decoded) << c.name << ": " << c.value.substr(0, 40);
    }
}

// A file name too long for a line of its own, where no line may pass 998
// characters and no encoded word may stand: RFC 2231 continuations, which
// Python's email joins back (a quoted name cut never inside an escape, an
// extended one between whole UTF-8 characters).
TEST(MimeHeader, LongParametersContinueOnLinesOfTheirOwn) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    std::string utf8 = "Bericht ";
    while (utf8.size() < 1500) utf8 += "\xE6\x97\xA5\xE6\x9C\xAC-\xC3\xA9t\xC3\xA9_\xF0\x9F\x98\x80";
    std::string ascii = std::string(1100, 'a');
    while (ascii.size() < 1400) ascii += "\"q\"\\";  // escaped in its quotes
    const std::string names[] = {ascii + ".txt", utf8};
    const std::string dir = test::TempDir();
    std::string expected;
    for (int extended = 0; extended < 2; ++extended) {
        CMimeHeader h;
        if (extended)
            h.SetExtendedName(names[1]);
        else
            h.SetName(names[0].c_str());
        const std::string stored = Stored(h);
        for (std::size_t start = 0; start < stored.size();) {
            const std::size_t end = stored.find("\r\n", start);
            EXPECT_LE(end - start, 998u) << stored.substr(start, 80);
            start = end + 2;
        }
        EXPECT_NE(stored.find(extended ? " name*1*=" : " name*1=\""), std::string::npos) << stored;
        test::WriteFile(dir + "/" + std::to_string(extended) + ".eml", stored);
        for (const char c : names[extended]) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
            expected += two;
        }
        expected += " 0\n";  // no defects
    }
    std::string out;
    ASSERT_EQ(test::RunPython("import email, sys\n"
                              "from email import policy\n"
                              "for i in (0, 1):\n"
                              "    m = email.message_from_bytes(open(f'{sys.argv[1]}/{i}.eml', 'rb').read(),\n"
                              "                                 policy=policy.default)\n"
                              "    print(m.get_filename().encode().hex(), len(m.defects))\n",
                              "'" + dir + "'", &out),
              0)
        << out;
    EXPECT_EQ(out, expected);
}

// The value of a stored header's one field, as written (folded).
std::string StoredValue(const CMimeHeader& h, const char* name) {
    const std::string stored = Stored(h);
    const std::size_t at = std::strlen(name) + 2;
    return stored.size() < at + 4 ? std::string() : stored.substr(at, stored.size() - at - 4);
}

// Encoded words beside each other where readers join them: after CJK text a
// joined emoji too wide for the "Q" word that would end a run of "B" words;
// stretches the line limit encodes beside each other and beside encoded
// words (a display name before a long raw UTF-8 address, as a mailbox is
// built). No padded "B" word stands before another of its charset, and the
// text reads whole both joined as GMime joins it and word by word; no word
// passes 75 characters, no line 998.
TEST(MimeHeader, EncodedWordsReadWholeJoinedAndAlone) {
    const auto repeat = [](const std::string& unit, std::size_t size) {
        std::string out;
        while (out.size() < size) out += unit;
        return out;
    };
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
                               "\xF0\x9F\x91\xA6";  // 25 bytes
    const std::string kiss = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x92\x8B\xE2"
                             "\x80\x8D\xF0\x9F\x91\xA8";  // 27 bytes
    const std::string flag = "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88";
    const std::string cjk = "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xAD\xB0\xE9\xA1\x8C\xE3\x81\xAB\xE3\x81\xA4"
                            "\xE3\x81\x84\xE3\x81\xA6";  // 会議の議題について
    struct Case {
        const char* field;
        std::string value, text;  // as set, as read
    };
    std::vector<Case> cases;
    const auto words = [](const std::string& text) { return MimeEncodedWords(text, "utf-8", 'B', 66); };
    for (const char* prefix : {"Meeting ", "RE: ", "x"})
        for (std::size_t n = 0; n <= cjk.size(); n += 3)
            for (const std::string& emoji : {family, kiss, flag}) {
                const std::string text = prefix + cjk.substr(0, n) + emoji + emoji + " ok";
                cases.push_back({"Subject", words(text), text});
            }
    const std::string x1000(1000, 'x'), y1000(1000, 'y'), z1000(1000, 'z');
    cases.push_back({"To", x1000 + "  " + y1000 + "  " + z1000, x1000 + "  " + y1000 + "  " + z1000});
    const std::string address = repeat("\xE6\x97\xA5\xE6\x9C\xAC", 1200) + "@example.jp";
    for (const std::string name : {"\xE5\xB1\xB1", "\xE5\xB1\xB1\xE7\x94\xB0", "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA",
                                   "Zo\xC3\xAB"})
        cases.push_back({"To", words(name) + " <" + address + ">", name + " <" + address + ">"});
    cases.push_back({"Subject", words(cjk) + " " + std::string(1200, 'x'), cjk + " " + std::string(1200, 'x')});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + ": " + c.text.substr(0, 60));
        CMimeHeader h;
        h.SetFieldValue(c.field, c.value.c_str());
        const std::string value = StoredValue(h, c.field);
        for (std::size_t start = 0; start < value.size();) {
            const std::size_t end = std::min(value.find("\r\n", start), value.size());
            EXPECT_LE(end - start + (start == 0 ? std::strlen(c.field) + 2 : 0), 998u);
            start = end + 2;
        }
        for (const test::HeaderToken& t : test::HeaderTokens(value))
            if (t.word) {
                EXPECT_LE(t.text.size(), kMimeMaxEncodedWord) << t.text;
            }
        EXPECT_EQ(test::PaddedBeforeItsRun(value), std::vector<std::string>()) << value;
        EXPECT_EQ(test::ReadJoined(value), c.text) << value;
        EXPECT_EQ(test::ReadEachAlone(value), c.text) << value;
    }
}

// A quoted file name of 8-bit text too long for a line, in a multibyte
// charset (UTF-8, also when the field names none; Shift_JIS, whose
// characters may end in a '\\' that is escaped; GBK): its RFC 2231 pieces
// are cut between characters, so that each reads whole alone (as GMime reads
// them), and they join to the name.
TEST(MimeHeader, LongQuotedNamesContinueBetweenCharacters) {
    // 表ソ日本語の資料, without a blank the name could be folded at.
    const std::u16string unit = u"\u8868\u30bd\u65e5\u672c\u8a9e\u306e\u8cc7\u6599\"q\"v2_";
    struct Case {
        const char* charset;
        bool named;  // the field knows the charset
    } const cases[] = {{"utf-8", true}, {"utf-8", false}, {"Shift_JIS", true}, {"GBK", true}};
    for (const Case& c : cases) {
        for (const std::u16string prefix : {u"", u"a", u"ab"}) {
            SCOPED_TRACE(std::string(c.charset) + (c.named ? "" : " (not named), ") + Utf16ToUtf8(prefix));
            std::u16string name = prefix;
            while (name.size() < 700) name += unit;
            const std::string bytes = Utf16ToCharset(name, c.charset);
            ASSERT_GT(bytes.size(), 990u);
            CMimeHeader h;
            h.SetContentType("application/octet-stream");
            h.SetName(bytes.c_str(), c.named ? c.charset : nullptr);
            const std::string value = StoredValue(h, "Content-Type");
            std::string joined;
            std::size_t pieces = 0;
            for (std::size_t at = value.find("name*"); at != std::string::npos; at = value.find("name*", at)) {
                const std::size_t quote = value.find("=\"", at);
                ASSERT_NE(quote, std::string::npos) << value;
                std::string piece;
                for (at = quote + 2; at < value.size() && value[at] != '"'; ++at) {
                    if (value[at] == '\\') ++at;
                    piece += value[at];
                }
                const std::optional<std::string> alone = test::IconvToUtf8(piece, c.charset);
                ASSERT_TRUE(alone) << "piece " << pieces << " cut inside a character: " << value.substr(0, 400);
                joined += *alone;
                ++pieces;
            }
            EXPECT_GT(pieces, 10u) << value.substr(0, 400);
            EXPECT_EQ(joined, Utf16ToUtf8(name));
            for (std::size_t start = 0; start < value.size();) {
                const std::size_t end = std::min(value.find("\r\n", start), value.size());
                EXPECT_LE(end - start, 998u);
                start = end + 2;
            }
        }
    }
}

TEST(MimeHeader, LoadKeepsContinuationLines) {
    const std::string data = "A: 1\r\n 2\r\nB:\t3\r\n\r\nrest";
    CMimeHeader h;
    EXPECT_EQ(h.Load(data.data(), data.size()), data.size() - 4);
    EXPECT_STREQ(h.GetFieldValue("a"), "1\r\n 2");
    EXPECT_STREQ(h.GetFieldValue("B"), "3");

    for (const std::string bad : {"A: 1", "A: 1\r\n", " lead\r\n"}) {
        CMimeHeader k;
        const std::uint64_t n = k.Load(bad.data(), bad.size());
        if (bad == "A: 1\r\n")
            EXPECT_EQ(n, bad.size());  // a header that reaches the end of the data
        else
            EXPECT_EQ(n, 0u) << bad;
    }
}

std::string StoredBody(const CMimeBody& b, std::uint64_t* length = nullptr) {
    const std::uint64_t n = b.GetLength();
    if (length) *length = n;
    std::string out(static_cast<std::size_t>(n), '\0');
    out.resize(static_cast<std::size_t>(b.Store(out.data(), out.size())));
    return out;
}

TEST(MimeBody, StoredLayout) {
    CMimeMessage m;
    m.SetFrom("a");
    m.SetContentType("multipart/mixed");
    m.SetBoundary("B");
    m.CreatePart()->SetContentType("text/plain");
    m.CreatePart();
    EXPECT_EQ(StoredBody(m),
              "From: a\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n"
              "\r\n--B\r\nContent-Type: text/plain\r\n\r\n"
              "\r\n--B\r\n\r\n"
              "\r\n--B--\r\n");

    // Content ending in CR LF gives those two bytes to the first delimiter.
    CMimeBody pre;
    pre.SetBoundary("B");
    pre.SetText("pre\r\n");
    pre.CreatePart()->SetText("x\r\n");
    EXPECT_EQ(StoredBody(pre), "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\npre\r\n--B\r\n\r\nx\r\n\r\n--B--\r\n");

    // Without parts the boundary is not used.
    CMimeBody single;
    single.SetBoundary("B");
    single.SetText("only");
    EXPECT_EQ(StoredBody(single), "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\nonly");

    // Parts without a boundary cannot be stored.
    CMimeBody noBoundary;
    noBoundary.CreatePart();
    std::string buffer(static_cast<std::size_t>(noBoundary.GetLength()), '\0');
    EXPECT_EQ(noBoundary.Store(buffer.data(), buffer.size()), 0u);

    // CreatePart with a part that is not its own appends.
    CMimeBody other;
    CMimeBody* stranger = other.CreatePart();
    CMimeBody* first = m.CreatePart(nullptr, stranger);
    EXPECT_EQ(m.Parts().back().get(), first);
    CMimeBody* front = m.CreatePart(nullptr, m.Parts().front().get());
    EXPECT_EQ(m.Parts().front().get(), front);
    m.ErasePart(front);
    EXPECT_EQ(m.Parts().size(), 3u);
}

TEST(MimeBody, StoreFailsWholeWhenTheBufferIsShort) {
    CMimeMessage m;
    m.SetSubject("s");
    m.SetBoundary();
    m.CreatePart()->SetText("hello");
    CMimeBody* a = m.CreatePart();
    a->SetTransferEncoding("base64");
    a->AttachFromMemory("x.bin", "abcdef", 6);
    const std::string whole = StoredBody(m);
    ASSERT_FALSE(whole.empty());
    for (std::size_t size : {std::size_t(0), std::size_t(10), whole.size() / 2, whole.size() - 1}) {
        std::string buffer(whole.size() + 16, '#');
        EXPECT_EQ(m.Store(buffer.data(), size), 0u) << size;
        EXPECT_EQ(buffer.substr(size), std::string(buffer.size() - size, '#')) << size;
    }
}

TEST(MimeBody, ContentSetters) {
    CMimeBody b;
    EXPECT_EQ(b.SetText("ab\0cd", 0), 2);
    EXPECT_EQ(b.SetText("ab\0cd", 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetContent()), 5), std::string("ab\0cd", 5));

    CMimeBody empty;
    empty.SetContentType("application/octet-stream");
    EXPECT_TRUE(empty.AttachFromMemory("C:\\dir\\file.txt", "", 0));
    EXPECT_EQ(empty.GetContentLength(), 0u);
    EXPECT_EQ(empty.GetParameter("Content-Type", "name"), "file.txt");

    // Large content is carried whole.
    const std::string big(30 * 1048576 + 1, 'z');
    CMimeBody large;
    large.SetContentType("application/octet-stream");
    EXPECT_TRUE(large.AttachFromMemory("big", big.data(), big.size()));
    EXPECT_EQ(large.GetContentLength(), big.size());
}

struct ZoneGuard {
    explicit ZoneGuard(const char* zone) {
        const char* old = std::getenv("TZ");
        m_old = old ? old : "";
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        ::setenv("TZ", m_old.c_str(), 1);
        ::tzset();
    }
    std::string m_old;
};

TEST(MimeMessage, DateCarriesTheRealOffset) {
    struct Case {
        const char* zone;
        int y, mo, d, h, mi, s;
        const char* text;
    } cases[] = {
        {"Europe/Berlin", 2013, 2, 29, 12, 0, 0, "Fri, 1 Mar 2013 12:00:00 +0100"},
        {"Europe/Berlin", 2020, 7, 1, 12, 0, 0, "Wed, 1 Jul 2020 12:00:00 +0200"},
        {"EST5", 2012, 12, 31, 22, 0, 0, "Mon, 31 Dec 2012 22:00:00 -0500"},
        {"XYZ-1:30", 2013, 3, 5, 14, 7, 9, "Tue, 5 Mar 2013 14:07:09 +0130"},
        {"UTC0", 1965, 6, 1, 8, 30, 0, "Tue, 1 Jun 1965 08:30:00 +0000"},
    };
    for (const Case& c : cases) {
        ZoneGuard zone(c.zone);
        CMimeMessage m;
        m.SetDate(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_STREQ(m.GetFieldValue("Date"), c.text) << c.zone;
    }
    ZoneGuard zone("America/New_York");
    EXPECT_EQ(MimeDateText(1593604800), "Wed, 1 Jul 2020 08:00:00 -0400");
}

TEST(MimeBody, LoadReadsBackWhatStoreWrote) {
    CMimeMessage m;
    m.SetSubject("nested");
    m.SetBoundary("outer");
    CMimeBody* text = m.CreatePart();
    text->SetContentType("text/html");
    text->SetTransferEncoding("quoted-printable");
    text->SetText("<p>caf\xE9 = ok</p>\r\n");
    CMimeBody* inner = m.CreatePart();
    inner->SetBoundary("inner");
    CMimeBody* bin = inner->CreatePart();
    bin->SetContentType("application/octet-stream");
    bin->SetTransferEncoding("base64");
    const std::string data("\0\1\2\r\n--outer\r\n", 15);
    bin->AttachFromMemory("d.bin", data.data(), data.size());
    inner->CreatePart();
    m.CreatePart();

    const std::string stored = StoredBody(m);
    CMimeMessage back;
    EXPECT_EQ(back.Load(stored.data(), stored.size()), stored.size());
    EXPECT_STREQ(back.GetFieldValue("Subject"), "nested");
    ASSERT_EQ(back.Parts().size(), 3u);
    const CMimeBody& t = *back.Parts()[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.GetContent()), t.GetContentLength()),
              "<p>caf\xE9 = ok</p>\r\n");
    const CMimeBody& in = *back.Parts()[1];
    ASSERT_EQ(in.Parts().size(), 2u);
    const CMimeBody& b = *in.Parts()[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetContent()), b.GetContentLength()), data);
    EXPECT_EQ(b.GetParameter("Content-Type", "name"), "d.bin");
    EXPECT_EQ(in.Parts()[1]->GetContentLength(), 0u);
    EXPECT_EQ(back.Parts()[2]->GetContentLength(), 0u);

    // Damaged copies never read outside the data.
    for (std::size_t cut = 0; cut < stored.size(); cut += 7) {
        CMimeMessage part;
        const std::string head = stored.substr(0, cut);
        part.Load(head.data(), head.size());
    }
}

// A message of every kind of part, stored into exactly GetLength bytes, read
// by Python's email package: parts, types, names and payloads.
TEST(MimeMessage, ComposedMessageParsesWithPythonEmail) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    std::mt19937 rng(7);
    std::string binary(1 << 20, '\0');
    for (char& c : binary) c = static_cast<char>(rng());
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e,\r\nline two with trailing blank \r\n.\r\nend";
    const std::string html = "<html><body><p>" + std::string(300, 'h') + " = caf\xC3\xA9</p>\r\n</body></html>";

    CMimeMessage m;
    m.SetFrom("Sender <sender@example.com>");
    m.SetTo("to@example.com");
    m.SetSubject("Composed");
    m.SetDate(1700000000);
    m.SetVersion();
    m.SetContentType("multipart/mixed");
    m.SetBoundary();
    CMimeBody* p = m.CreatePart();
    p->SetContentType("text/plain");
    p->SetCharset("UTF-8");
    p->SetTransferEncoding("8bit");
    p->SetText(text.c_str());
    p = m.CreatePart();
    p->SetContentType("text/html");
    p->SetCharset("UTF-8");
    p->SetTransferEncoding("quoted-printable");
    p->SetText(html.c_str());
    m.CreatePart();  // empty
    p = m.CreatePart();
    p->SetTransferEncoding("base64");
    p->SetContentType("application/octet-stream");
    p->AttachFromMemory("empty.dat", "", 0);
    p = m.CreatePart();
    p->SetTransferEncoding("base64");
    p->SetContentType("application/octet-stream");
    p->AttachFromMemory("big \"one\".bin", binary.data(), binary.size());

    const std::uint64_t length = m.GetLength();
    std::string buffer(static_cast<std::size_t>(length), '\0');
    const std::uint64_t written = m.Store(buffer.data(), length);
    ASSERT_GT(written, 0u);
    ASSERT_LE(written, length);
    buffer.resize(static_cast<std::size_t>(written));
    const std::string dir = test::TempDir();
    test::WriteFile(dir + "/m.eml", buffer);

    const std::string script = R"(
import email, sys
from email import policy
d = sys.argv[1]
msg = email.message_from_bytes(open(d + '/m.eml', 'rb').read(), policy=policy.default)
print('version', msg['MIME-Version'])
print('subject', msg['subject'])
print('from', msg['from'].addresses[0].addr_spec)
print('date', int(msg['date'].datetime.timestamp()))
print('defects', len(msg.defects))
for i, part in enumerate(msg.iter_parts()):
    open(f'{d}/{i}.bin', 'wb').write(part.get_payload(decode=True) or b'')
    print('part', i, part.get_content_type(), part.get_filename(), len(part.defects))
)";
    std::string out;
    ASSERT_EQ(test::RunPython(script, "'" + dir + "'", &out), 0) << out;
    EXPECT_EQ(out,
              "version 1.0\nsubject Composed\nfrom sender@example.com\ndate 1700000000\ndefects 0\n"
              "part 0 text/plain None 0\npart 1 text/html None 0\npart 2 text/plain None 0\n"
              "part 3 application/octet-stream empty.dat 0\n"
              "part 4 application/octet-stream big \"one\".bin 0\n");
    EXPECT_EQ(test::ReadText(dir + "/0.bin"), text);
    EXPECT_EQ(test::ReadText(dir + "/1.bin"), html);
    EXPECT_EQ(test::ReadText(dir + "/2.bin"), "");
    EXPECT_EQ(test::ReadText(dir + "/3.bin"), "");
    EXPECT_TRUE(test::ReadText(dir + "/4.bin") == binary) << "the 1 MiB attachment differs";
}

}  // namespace
}  // namespace qt

// The vCard writer of both readers on items made by hand: the lines and their
// order, escaping, quoted-printable values, charsets, dates, the contact
// picture and the reader's staging members, and the failure paths.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "items/attachment_record.h"
#include "items/contact_record.h"
#include "items/message_record.h"
#include "storage/pst_class.h"
#include "vcard_icalendar_support.h"

namespace qt {
namespace {

using test::TextField;
using test::TimeField;

// The three ways a card is written: Unicode reader with the non-English
// option off and on, and the ANSI reader.
enum class Mode { kUnicode, kUnicodeUtf8, kAnsi };
constexpr Mode kModes[] = {Mode::kUnicode, Mode::kUnicodeUtf8, Mode::kAnsi};

std::unique_ptr<PstClass> ReaderFor(Mode mode) {
    std::unique_ptr<PstClass> r =
        mode == Mode::kAnsi ? std::make_unique<Pst32Class>() : std::make_unique<PstClass>();
    r->m_bSupportNonEnglish = mode == Mode::kUnicodeUtf8 ? 1 : 0;
    return r;
}

struct Card {
    std::unique_ptr<ItemRecord> item = std::make_unique<ItemRecord>();
    bool ansi;
    explicit Card(Mode mode) : ansi(mode == Mode::kAnsi) { item->m_pContact = std::make_unique<ContactRecord>(); }
    ContactRecord& c() { return *item->m_pContact; }
    FieldBuffer Text(const std::u16string& s) const { return TextField(s, ansi); }
};

// Writes the item's card and returns the file's text ("" when there is none).
std::string Write(PstClass& r, ItemRecord* item, std::string* pathOut = nullptr) {
    const std::string path = test::TempDir() + "/card.vcf";
    const std::u16string wpath = Utf8ToUtf16(path);
    EXPECT_EQ(r.SaveAsVcf(item, wpath), wpath);
    if (pathOut) *pathOut = path;
    return test::FileExists(path) ? test::FileText(path) : std::string();
}

bool HasLine(const std::string& card, const std::string& line) {
    return ("\r\n" + card).find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(VcardWriter, NameOnlyCardInEachMode) {
    for (Mode mode : kModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto r = ReaderFor(mode);
        test::LogRecorder log;
        r->m_hProgressWnd = &log;
        Card card(mode);
        card.c().m_pGivenName = card.Text(u"John");
        card.c().m_pSurname = card.Text(u"Smith");
        const std::string utf8 = mode == Mode::kUnicodeUtf8 ? ";CHARSET=utf-8" : "";
        EXPECT_EQ(Write(*r, card.item.get()),
                  "BEGIN:VCARD\r\nVERSION:2.1\r\n"
                  "N" + utf8 + ":Smith;John;;;\r\n"
                  "FN" + utf8 + ":John Smith \r\n"
                  "ADR;TYPE=home" + utf8 + ":;;;;;;\r\n"
                  "ADR;TYPE=work" + utf8 + ":;;;;;;\r\n"
                  "ADR;TYPE=postal" + utf8 + ":;;;;;;\r\n"
                  "END:VCARD\r\n");
        EXPECT_EQ(r->m_nLastWriteResult, 1);
        EXPECT_TRUE(log.lines.empty());
    }
}

// The first line of the card with this property name, without its end; ""
// when there is none.
std::string PropertyLine(const std::string& card, const std::string& name) {
    for (std::size_t at = 0; at < card.size();) {
        std::size_t end = card.find("\r\n", at);
        if (end == std::string::npos) end = card.size();
        const std::string line = card.substr(at, end - at);
        if (line.rfind(name + ":", 0) == 0 || line.rfind(name + ";", 0) == 0) return line;
        at = end + 2;
    }
    return "";
}

// Every named contact gets N and FN. With a given name the lines are as
// they always were (FN ending in a blank); without one N holds the other
// parts and FN those that hold text, else the display name, the subject or
// the "file under" name. A contact with no name at all has neither line.
TEST(VcardWriter, NameLinesWithAndWithoutAGivenName) {
    struct Case {
        const char* what;
        const char16_t *given, *surname, *middle, *prefix, *generation, *display, *subject, *fileUnder;
        const char *n, *fn;  // the values; nullptr: no line
    };
    const Case cases[] = {
        {"given name alone", u"John", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ";John;;;",
         "John "},
        {"given name before display name", u"John", nullptr, nullptr, nullptr, nullptr, u"Johnny", u"S", u"F",
         ";John;;;", "John "},
        {"surname alone", nullptr, u"Smith", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Smith;;;;",
         "Smith"},
        {"all parts but the given name", nullptr, u"Smith", u"Q", u"Dr.", u"Jr.", u"Shown", nullptr, nullptr,
         "Smith;;Q;Dr.;Jr.", "Dr. Q Smith Jr."},
        {"display name alone", nullptr, nullptr, nullptr, nullptr, nullptr, u"Wichert Kroos", u"S", u"F", ";;;;",
         "Wichert Kroos"},
        {"subject alone", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"Wichert Kroos", u"F", ";;;;",
         "Wichert Kroos"},
        {"file under alone", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"Kroos, Wichert",
         ";;;;", "Kroos\\, Wichert"},
        {"empty surname, display name", nullptr, u"", nullptr, nullptr, nullptr, u"Ann", nullptr, nullptr, ";;;;",
         "Ann"},
        {"nothing", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"only empty and blank names", nullptr, u"", nullptr, nullptr, nullptr, u"  ", u"", nullptr, nullptr,
         nullptr},
    };
    for (Mode mode : kModes) {
        auto r = ReaderFor(mode);
        const std::string utf8 = mode == Mode::kUnicodeUtf8 ? ";CHARSET=utf-8" : "";
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + ", mode " + std::to_string(static_cast<int>(mode)));
            Card card(mode);
            ContactRecord& c = card.c();
            auto set = [&](FieldBuffer& f, const char16_t* v) {
                if (v) f = card.Text(v);
            };
            set(c.m_pGivenName, k.given);
            set(c.m_pSurname, k.surname);
            set(c.m_pMiddleName, k.middle);
            set(c.m_pDisplayNamePrefix, k.prefix);
            set(c.m_pGeneration, k.generation);
            set(card.item->m_pDisplayName, k.display);
            set(c.m_pFileUnder, k.fileUnder);
            if (k.subject) {
                card.item->m_pMessage = std::make_unique<MessageRecord>();
                card.item->m_pMessage->m_pSubject = std::make_unique<SubjectRecord>();
                card.item->m_pMessage->m_pSubject->m_pText = card.Text(k.subject);
            }
            const std::string text = Write(*r, card.item.get());
            EXPECT_EQ(PropertyLine(text, "N"), k.n ? "N" + utf8 + ":" + k.n : "") << text;
            EXPECT_EQ(PropertyLine(text, "FN"), k.fn ? "FN" + utf8 + ":" + k.fn : "") << text;
        }
    }
}

// Without the non-English option a line the code page holds stays 8-bit
// and names it; one it cannot hold is UTF-8 and says so, never '?'.
TEST(VcardWriter, TextTheCodePageCannotHoldIsUtf8) {
    auto r = ReaderFor(Mode::kUnicode);
    Card card(Mode::kUnicode);
    card.c().m_pGivenName = card.Text(u"\u592A\u90CE");
    card.c().m_pSurname = card.Text(u"M\u00FCller");
    const std::string text = Write(*r, card.item.get());
    EXPECT_TRUE(HasLine(text, "N;CHARSET=utf-8:M\xC3\xBCller;\xE5\xA4\xAA\xE9\x83\x8E;;;")) << text;
    EXPECT_EQ(text.find('?'), std::string::npos) << text;
    card.c().m_pGivenName = card.Text(u"J\u00F6rg");
    const std::string fits = Write(*r, card.item.get());
    EXPECT_TRUE(HasLine(fits, "N;CHARSET=windows-1252:M\xFCller;J\xF6rg;;;")) << fits;
}

TEST(VcardWriter, ValuesAreEscapedAndLineBreaksGoQuotedPrintable) {
    for (Mode mode : kModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        const bool utf8 = mode == Mode::kUnicodeUtf8;
        const std::string cs = utf8 ? ";CHARSET=utf-8" : "";
        auto r = ReaderFor(mode);
        Card card(mode);
        ContactRecord& c = card.c();
        c.m_pGivenName = card.Text(u"Zo\u00EB");
        c.m_pSurname = card.Text(u"Doe, Jr.");
        c.m_pCompanyName = card.Text(u"A;B\\C");
        c.m_pDepartmentName = card.Text(u"R&D, East");
        c.m_pHomeAddressStreet = card.Text(u"1 Main St\r\nApt 2");
        c.m_pHomeAddress = card.Text(u"12 Main St\r\nSpringfield");
        c.m_pTitle = card.Text(u"a\nb");
        c.m_pProfession = card.Text(u"");
        c.m_pMobileTelephoneNumber = card.Text(u"+1 555 0100");
        c.m_pAltEmailAddress = card.Text(u"alt@example.com");
        c.m_pFreeBusyLocation = card.Text(u"http://fb/x");
        card.item->m_pMessage = std::make_unique<MessageRecord>();
        card.item->m_pMessage->m_pBody = card.Text(u"x = 1, caf\u00E9");
        const std::string text = Write(*r, card.item.get());

        // An 8-bit line in the ANSI code page names it.
        const std::string zoe = utf8 ? "N;CHARSET=utf-8:Doe\\, Jr.;Zo\xC3\xAB;;;"
                                     : "N;CHARSET=windows-1252:Doe\\, Jr.;Zo\xEB;;;";
        EXPECT_TRUE(HasLine(text, zoe)) << text;
        EXPECT_TRUE(HasLine(text, "ORG" + cs + ":A\\;B\\\\C;R&D\\, East")) << text;
        EXPECT_TRUE(HasLine(text, "ADR;TYPE=home" + cs + ";ENCODING=QUOTED-PRINTABLE:;;1 Main St=0D=0A=\r\nApt 2;;;;"))
            << text;
        EXPECT_TRUE(
            HasLine(text, "LABEL;TYPE=home" + cs + ";ENCODING=QUOTED-PRINTABLE:12 Main St=0D=0A=\r\nSpringfield"))
            << text;
        EXPECT_TRUE(HasLine(text, "TITLE" + cs + ";ENCODING=QUOTED-PRINTABLE:a=0A=\r\nb")) << text;
        EXPECT_TRUE(HasLine(text, "ROLE" + cs + ":")) << text;  // present but empty
        // Telephone numbers are never labelled, also in UTF-8 mode.
        EXPECT_TRUE(HasLine(text, "TEL;TYPE=cell,voice:+1 555 0100")) << text;
        EXPECT_TRUE(HasLine(text, utf8 ? "NOTE;CHARSET=utf-8;ENCODING=QUOTED-PRINTABLE:x =3D 1\\, caf=C3=A9"
                                       : "NOTE;CHARSET=windows-1252;ENCODING=QUOTED-PRINTABLE:x =3D 1\\, caf=E9"))
            << text;
        if (mode == Mode::kAnsi) {
            EXPECT_EQ(text.find("alt@example.com"), std::string::npos);
            EXPECT_TRUE(HasLine(text, "FBURL:http://fb/x"));
        } else {
            EXPECT_TRUE(HasLine(text, "EMAIL;CHARSET=utf-8:alt@example.com"));
            EXPECT_TRUE(HasLine(text, "FBURL;CHARSET=utf-8:http://fb/x"));
        }
        // No raw line break anywhere but at the end of a line or a soft break.
        for (std::size_t at = 0; (at = text.find_first_of("\r\n", at)) != std::string::npos; at += 2)
            ASSERT_EQ(text.compare(at, 2, "\r\n"), 0) << at;
    }
}

TEST(VcardWriter, LinesFollowTheOrderOfTheCard) {
    auto r = ReaderFor(Mode::kUnicode);
    Card card(Mode::kUnicode);
    ContactRecord& c = card.c();
    c.m_pGivenName = card.Text(u"G");
    c.m_pDisplayNamePrefix = card.Text(u"Dr.");
    c.m_pMiddleName = card.Text(u"M");
    c.m_pGeneration = card.Text(u"III");
    c.m_pCompanyName = card.Text(u"Co");
    c.m_pNickname = card.Text(u"Nick");
    c.m_pEmail1OriginalDisplayName = card.Text(u"e1@x");
    c.m_pEmail2OriginalDisplayName = card.Text(u"e2@x");
    c.m_pEmail3OriginalDisplayName = card.Text(u"e3@x");
    c.m_pBusinessFaxNumber = card.Text(u"1");
    c.m_pTelexNumber = card.Text(u"2");
    c.m_pAssistantTelephoneNumber = card.Text(u"3");
    c.m_pBusinessHomePage = card.Text(u"http://w");
    c.m_pInstantMessagingAddress = card.Text(u"im");
    c.m_pWeddingAnniversary = TimeField(test::FileTimeUtc(2001, 6, 9, 12));
    const std::string text = Write(*r, card.item.get());
    const char* order[] = {"BEGIN:VCARD", "VERSION:2.1", "N:;G;M;Dr.;III", "FN:Dr. G M III", "ORG:Co;",
                           "NICKNAME:Nick", "EMAIL:e1@x", "EMAIL:e2@x", "EMAIL:e3@x", "ADR;TYPE=home:",
                           "ADR;TYPE=work:", "ADR;TYPE=postal:", "TEL;TYPE=work,fax:1", "EMAIL;TLX:2",
                           "TEL;VOICE;ASSISTANT:3", "URL;WORK:http://w", "X-MS-IMADDRESS:im",
                           "X-MS-ANNIVERSARY:2001-06-09", "END:VCARD"};
    std::size_t at = 0;
    for (const char* line : order) {
        const std::size_t found = text.find(std::string(line), at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found;
    }
}

TEST(VcardWriter, DatesAreTheLocalDateOfAnyYear) {
    const struct {
        const char* zone;
        std::uint64_t fileTime;
        const char* line;  // nullptr: no BDAY line
    } cases[] = {
        {"Europe/Berlin", test::FileTimeUtc(1980, 5, 16, 22), "BDAY:1980-05-17"},  // local midnight
        {"America/New_York", test::FileTimeUtc(1980, 5, 16, 22), "BDAY:1980-05-16"},
        {"Europe/Berlin", test::FileTimeUtc(1965, 3, 2, 11), "BDAY:1965-03-02"},
        {"Europe/Berlin", test::FileTimeUtc(1850, 1, 1, 12), "BDAY:1850-01-01"},
        {"UTC", 0, "BDAY:1601-01-01"},
        {"UTC", 0x7FFFFFFFFFFFFFFFull, nullptr},  // the year 30828
        {"UTC", 0xFFFFFFFFFFFFFFFFull, nullptr},
    };
    for (Mode mode : {Mode::kUnicode, Mode::kAnsi}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.fileTime));
            test::ZoneScope zone(c.zone);
            auto r = ReaderFor(mode);
            Card card(mode);
            card.c().m_pBirthday = TimeField(c.fileTime);
            const std::string text = Write(*r, card.item.get());
            if (c.line)
                EXPECT_TRUE(HasLine(text, c.line)) << text;
            else
                EXPECT_EQ(text.find("BDAY"), std::string::npos) << text;
            EXPECT_EQ(text.find("UNKNOWN"), std::string::npos);
        }
        // A value too short to be a time gives no line.
        auto r = ReaderFor(mode);
        Card card(mode);
        card.c().m_pWeddingAnniversary = Bytes{1, 2, 3, 0, 0};
        EXPECT_EQ(Write(*r, card.item.get()).find("X-MS-ANNIVERSARY"), std::string::npos);
    }
}

AttachmentRecord& AddAttachment(ItemRecord& item, const std::u16string& name, const std::string& data) {
    auto a = std::make_unique<AttachmentRecord>();
    a->m_pLongFileName = Utf16Field(name);
    if (!data.empty()) {
        a->m_pData = Bytes(data.begin(), data.end());
        a->m_pData->push_back(0);
        a->m_pData->push_back(0);
        a->m_cbData = data.size();
        a->m_bid = ~0ull;
    }
    std::unique_ptr<AttachmentRecord>* slot = &item.m_pAttachments;
    while (*slot) slot = &(*slot)->m_pNext;
    *slot = std::move(a);
    return **slot;
}

TEST(VcardWriter, PictureIsTheFirstContactPictureAttachment) {
    for (Mode mode : kModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto r = ReaderFor(mode);
        Bytes callerBuffer{9};
        r->m_pDataBuffer = &callerBuffer;  // whatever the caller held comes back
        r->m_bFillDataBuffer = 0;
        r->m_pDataBufferPos = 5;
        Card card(mode);
        AddAttachment(*card.item, u"photo.jpg", "zzz");
        AddAttachment(*card.item, u"contactpicture.jpg", "yyy");
        AddAttachment(*card.item, u"ContactPicture.jpg", "abc");
        AddAttachment(*card.item, u"ContactPicture2.jpg", "xxx");
        const std::string text = Write(*r, card.item.get());
        const std::string tail = ":;;;;;;\r\nPHOTO;ENCODING=BASE64:\r\n YWJj\r\n\r\nEND:VCARD\r\n";
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
        EXPECT_EQ(r->m_pDataBuffer, &callerBuffer);
        EXPECT_EQ(r->m_bFillDataBuffer, 0);
        EXPECT_EQ(r->m_pDataBufferPos, 5u);
    }
}

TEST(VcardWriter, LongPictureLinesEachBeginWithOneBlank) {
    auto r = ReaderFor(Mode::kUnicode);
    Card card(Mode::kUnicode);
    std::string data(200, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    AddAttachment(*card.item, u"ContactPicture.jpg", data);
    const std::string text = Write(*r, card.item.get());
    const std::size_t start = text.find("PHOTO;ENCODING=BASE64:\r\n");
    ASSERT_NE(start, std::string::npos);
    std::string base64;
    std::size_t at = start + 24;
    for (std::size_t end; (end = text.find("\r\n", at)) != at; at = end + 2) {
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at, end - at);
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line[0], ' ');
        EXPECT_NE(line[1], ' ');
        EXPECT_LE(line.size(), 76u);
        base64 += line.substr(1);
    }
    EXPECT_EQ(base64, r->m_strBase64);
    EXPECT_EQ(base64.size(), 268u);
    EXPECT_EQ(text.substr(at), "\r\nEND:VCARD\r\n");
}

TEST(VcardWriter, UnreadablePictureIsLeftOutAndStagingRestored) {
    for (Mode mode : {Mode::kUnicode, Mode::kAnsi}) {
        auto r = ReaderFor(mode);
        Card card(mode);
        AttachmentRecord& a = AddAttachment(*card.item, u"ContactPicture.jpg", "");
        a.m_bid = 0x1234;  // not in the (empty) block index
        a.m_cbData = 5000;
        const std::string text = Write(*r, card.item.get());
        EXPECT_EQ(text.find("PHOTO"), std::string::npos);
        EXPECT_NE(text.find("END:VCARD"), std::string::npos);
        EXPECT_EQ(r->m_nLastWriteResult, 1);
        EXPECT_EQ(r->m_pDataBuffer, nullptr);
        EXPECT_EQ(r->m_bFillDataBuffer, 0);
    }
}

TEST(VcardWriter, NothingToWriteAndFailuresLeaveNoFile) {
    for (Mode mode : {Mode::kUnicode, Mode::kAnsi}) {
        auto r = ReaderFor(mode);
        test::LogRecorder log;
        r->m_hProgressWnd = &log;

        // An item without a contact: no file, the path, result 0, one log line.
        ItemRecord noContact;
        std::string path;
        EXPECT_EQ(Write(*r, &noContact, &path), "");
        EXPECT_FALSE(test::FileExists(path));
        EXPECT_EQ(r->m_nLastWriteResult, 0);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(path), std::string::npos);

        // A folder that does not exist.
        Card card(mode);
        card.c().m_pGivenName = card.Text(u"John");
        const std::u16string missing = Utf8ToUtf16(test::TempDir() + "/no/such/card.vcf");
        EXPECT_EQ(r->SaveAsVcf(card.item.get(), missing), missing);
        EXPECT_EQ(r->m_nLastWriteResult, -1);
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_NE(log.lines[1].find("Failed to write vCard file"), std::string::npos);

        // A write that fails part-way removes the file, also one that was
        // there before.
        const std::string full = test::TempDir() + "/full.vcf";
        std::ofstream(full) << "old";
        {
            test::FileSizeLimit limit(16);
            r->SaveAsVcf(card.item.get(), Utf8ToUtf16(full));
        }
        EXPECT_EQ(r->m_nLastWriteResult, -1);
        EXPECT_FALSE(test::FileExists(full));
        EXPECT_EQ(log.lines.size(), 3u);
    }
}

}  // namespace
}  // namespace qt

// The iCalendar writer of both readers on items made by hand: the whole file
// of a full appointment, the lines that depend on one field, charsets, and
// the failure paths.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "items/appointment_record.h"
#include "items/message_record.h"
#include "storage/pst_class.h"
#include "vcard_icalendar_support.h"

namespace qt {
namespace {

using test::TextField;
using test::TimeField;

// Reader makes a PstClass for the ANSI file format (as Pst32Class) or for the Unicode one, with
// m_bSupportNonEnglish set to 1 only when utf8 is asked. The writer's choice of charset follows
// that flag, as CharsetFollowsTheNonEnglishOption checks.
std::unique_ptr<PstClass> Reader(bool ansi, bool utf8 = false) {
    std::unique_ptr<PstClass> r = ansi ? std::make_unique<Pst32Class>() : std::make_unique<PstClass>();
    r->m_bSupportNonEnglish = utf8 ? 1 : 0;
    return r;
}

// Event holds an ItemRecord under construction. e() and a() create the message and appointment
// records on first use, so a case that sets one appointment field leaves the message record
// absent. ansi picks the text form TextField builds, which must match the reader's format.
struct Event {
    std::unique_ptr<ItemRecord> item = std::make_unique<ItemRecord>();
    bool ansi;
    explicit Event(bool ansiFile) : ansi(ansiFile) {}
    MessageRecord& e() {
        if (!item->m_pMessage) item->m_pMessage = std::make_unique<MessageRecord>();
        return *item->m_pMessage;
    }
    AppointmentRecord& a() {
        if (!item->m_pAppointment) item->m_pAppointment = std::make_unique<AppointmentRecord>();
        return *item->m_pAppointment;
    }
    FieldBuffer Text(const std::u16string& s) const { return TextField(s, ansi); }
    // Each call replaces any earlier subject record with a new one holding only s.
    void Subject(const std::u16string& s) {
        e().m_pSubject = std::make_unique<SubjectRecord>();
        e().m_pSubject->m_pText = Text(s);
    }
};

// Saves the item as event.ics in the test's temp directory and expects SaveAsIcs to return the
// path it was given. It returns the file's text, or an empty string when no file exists, so a
// failed write shows as a mismatch and not a crash. pathOut, when given, receives the path.
std::string Write(PstClass& r, ItemRecord* item, std::string* pathOut = nullptr) {
    const std::string path = test::TempDir() + "/event.ics";
    const std::u16string wpath = Utf8ToUtf16(path);
    EXPECT_EQ(r.SaveAsIcs(item, wpath), wpath);
    if (pathOut) *pathOut = path;
    return test::FileExists(path) ? test::FileText(path) : std::string();
}

// Matches whole lines only. The leading "\r\n" lets the first line match, and the trailing one
// keeps "SUMMARY:" from matching "SUMMARY:x": the empty-subject case needs exactly "SUMMARY:".
bool HasLine(const std::string& text, const std::string& line) {
    return ("\r\n" + text).find("\r\n" + line + "\r\n") != std::string::npos;
}

// Fills every field the full-file test checks. The subject and time zone text hold commas and a
// semicolon, the organizer name holds double quotes, and the body holds a CRLF and a backslash.
// Busy status 2, color 2 and a 15-minute reminder give STATUS, CATEGORIES and VALARM lines.
Event FullAppointment(bool ansi) {
    Event ev(ansi);
    ev.item->m_pCreationTime = TimeField(test::FileTimeUtc(2013, 3, 5, 13, 7, 9));
    ev.item->m_pLastModificationTime = TimeField(test::FileTimeUtc(2013, 3, 6, 8, 0, 0));
    ev.Subject(u"Team, sync; weekly");
    ev.e().m_pSentRepresentingName = ev.Text(u"Ann \"A\" Lee");
    ev.e().m_pSentRepresentingEmailAddress = ev.Text(u"ann@example.com");
    ev.e().m_pBody = ev.Text(u"Agenda:\r\n1. a\\b");
    ev.e().m_importance = 1;
    ev.a().m_pAppointmentStartWhole = TimeField(test::FileTimeUtc(2013, 3, 5, 13));
    ev.a().m_pAppointmentEndWhole = TimeField(test::FileTimeUtc(2013, 3, 5, 14));
    ev.a().m_pLocation = ev.Text(u"Room 1");
    ev.a().m_pTimeZoneDescription = ev.Text(u"(UTC+01:00) Amsterdam, Berlin");
    ev.a().m_busyStatus = 2;
    ev.a().m_appointmentColor = 2;
    ev.a().m_reminderSet = 1;
    ev.a().m_reminderDelta = 15;
    return ev;
}

// The same UTC times are expected under two zone names, so the writer must not shift times by the
// process zone. The expected escaping is: comma and semicolon get a backslash, CRLF becomes \n, a
// backslash is doubled, and double quotes in CN become single quotes. An ANSI reader is expected
// to write no CATEGORIES line.
TEST(IcalendarWriter, FullAppointmentIsTheSameInEveryZone) {
    for (bool ansi : {false, true}) {
        for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
            SCOPED_TRACE(std::string(zone) + (ansi ? " ANSI" : " Unicode"));
            test::ZoneScope scope(zone);
            auto r = Reader(ansi);
            test::LogRecorder log;
            r->m_hProgressWnd = &log;
            Event ev = FullAppointment(ansi);
            EXPECT_EQ(Write(*r, ev.item.get()),
                      "BEGIN:VCALENDAR\r\n"
                      "VERSION:2.0\r\n"
                      "PRODID:-//Quenda Tessaloom//Quenda Tessaloom//EN\r\n"
                      "BEGIN:VEVENT\r\n"
                      "CREATED:20130305T130709Z\r\n"
                      "DTEND:20130305T140000Z\r\n"
                      "DTSTART:20130305T130000Z\r\n"
                      "LAST-MODIFIED:20130306T080000Z\r\n"
                      "SUMMARY:Team\\, sync\\; weekly\r\n"
                      "ORGANIZER;CN=\"Ann 'A' Lee\":mailto:ann@example.com\r\n"
                      "DESCRIPTION:Agenda:\\n1. a\\\\b\r\n"
                      "LOCATION:Room 1\r\n"
                      "X-TIMEZONE-DESCRIPTION:(UTC+01:00) Amsterdam\\, Berlin\r\n"
                      "STATUS:CONFIRMED\r\n" +
                          std::string(ansi ? "" : "CATEGORIES:BUSINESS\r\n") +
                          "X-MICROSOFT-CDO-IMPORTANCE:1\r\n"
                          "BEGIN:VALARM\r\n"
                          "TRIGGER:-PT15M\r\n"
                          "ACTION:DISPLAY\r\n"
                          "DESCRIPTION:Reminder\r\n"
                          "END:VALARM\r\n"
                          "END:VEVENT\r\n"
                          "END:VCALENDAR\r\n");
            // A write that succeeds sets the result to 1 and logs nothing.
            EXPECT_EQ(r->m_nLastWriteResult, 1);
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

// Each case starts from an empty Event and sets one field. present must be a whole line of the
// file; absent must appear nowhere in it. Worked examples: busy status 0 gives TRANSP:TRANSPARENT
// with no STATUS, status 4 gives neither line, and colors 11 and -1 both give CATEGORIES:NONE.
TEST(IcalendarWriter, LinesThatDependOnOneField) {
    const struct {
        const char* name;
        void (*set)(Event&);
        const char* present;  // a line the file holds (nullptr: none)
        const char* absent;   // text the file does not hold (nullptr: none)
    } cases[] = {
        {"free", [](Event& e) { e.a().m_busyStatus = 0; }, "TRANSP:TRANSPARENT", "STATUS"},
        {"tentative", [](Event& e) { e.a().m_busyStatus = 1; }, "STATUS:TENTATIVE", "TRANSP"},
        {"out of office", [](Event& e) { e.a().m_busyStatus = 3; }, "STATUS:CONFIRMED", nullptr},
        {"working elsewhere", [](Event& e) { e.a().m_busyStatus = 4; }, nullptr, "STATUS"},
        {"label 10", [](Event& e) { e.a().m_appointmentColor = 10; }, "CATEGORIES:PHONE-CALL", nullptr},
        {"label 11", [](Event& e) { e.a().m_appointmentColor = 11; }, "CATEGORIES:NONE", nullptr},
        {"label -1", [](Event& e) { e.a().m_appointmentColor = -1; }, "CATEGORIES:NONE", nullptr},
        {"reminder at the start",
         [](Event& e) {
             e.a().m_reminderSet = 1;
             e.a().m_reminderDelta = 0;
         },
         "TRIGGER:PT0M", nullptr},
        {"reminder after the start",
         [](Event& e) {
             e.a().m_reminderSet = 1;
             // A negative delta puts the reminder after the start, so -5 is expected as the
             // positive trigger PT5M, while 15 in the full test gives -PT15M.
             e.a().m_reminderDelta = -5;
         },
         "TRIGGER:PT5M", nullptr},
        {"reminder not set", [](Event& e) { e.a().m_reminderDelta = 15; }, nullptr, "VALARM"},
        {"organizer without address",
         [](Event& e) { e.e().m_pSentRepresentingName = e.Text(u"Ann"); }, nullptr, "ORGANIZER"},
        {"organizer without name",
         [](Event& e) { e.e().m_pSentRepresentingEmailAddress = e.Text(u"a@b.example"); },
         "ORGANIZER:mailto:a@b.example", nullptr},
        {"organizer address with a line break",
         [](Event& e) { e.e().m_pSentRepresentingEmailAddress = e.Text(u"a@b\r\n"); },
         "ORGANIZER:mailto:a@b  ", nullptr},
        {"subject without text", [](Event& e) { e.e().m_pSubject = std::make_unique<SubjectRecord>(); },
         "SUMMARY:", nullptr},
        {"lone line breaks in the body", [](Event& e) { e.e().m_pBody = e.Text(u"a\nb\rc"); },
         "DESCRIPTION:a\\nb\\nc", nullptr},
        {"start too short to be a time", [](Event& e) { e.a().m_pAppointmentStartWhole = Bytes{1, 2, 0, 0}; },
         nullptr, "DTSTART"},
        {"start beyond the year 9999",
         [](Event& e) { e.a().m_pAppointmentStartWhole = TimeField(0xFFFFFFFFFFFFFFFFull); }, nullptr,
         "DTSTART"},
        {"creation before 1970",
         [](Event& e) { e.item->m_pCreationTime = TimeField(test::FileTimeUtc(1969, 7, 20, 20, 17, 40)); },
         "CREATED:19690720T201740Z", nullptr},
    };
    for (bool ansi : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (ansi ? " ANSI" : " Unicode"));
            auto r = Reader(ansi);
            Event ev(ansi);
            c.set(ev);
            const std::string text = Write(*r, ev.item.get());
            // rfind with position 0 is a starts-with test. CATEGORIES lines are expected only from
            // a Unicode reader, so for ANSI the present check is skipped and the check below
            // asserts that no CATEGORIES text appears.
            const bool categories = std::string(c.present ? c.present : "").rfind("CATEGORIES", 0) == 0;
            if (c.present && !(ansi && categories)) {
                EXPECT_TRUE(HasLine(text, c.present)) << text;
            }
            if (c.absent) {
                EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
            }
            if (ansi) {
                EXPECT_EQ(text.find("CATEGORIES"), std::string::npos);
            }
            // Across all these cases, including missing or out-of-range times, no error text and
            // no time zone reference may reach the file; every time is written as UTC with a Z.
            EXPECT_EQ(text.find("Invalid"), std::string::npos);
            EXPECT_EQ(text.find("TIMEZONE:"), std::string::npos);
            EXPECT_EQ(text.find("TZID"), std::string::npos);
        }
    }
}

// With no message or appointment record, only the calendar and event frame is written, and the
// write still counts as a success.
TEST(IcalendarWriter, ItemWithoutRecordsGivesTheFrame) {
    for (bool ansi : {false, true}) {
        auto r = Reader(ansi);
        ItemRecord item;
        EXPECT_EQ(Write(*r, &item),
                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quenda Tessaloom//Quenda Tessaloom//EN\r\n"
                  "BEGIN:VEVENT\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        EXPECT_EQ(r->m_nLastWriteResult, 1);
    }
}

TEST(IcalendarWriter, CharsetFollowsTheNonEnglishOption) {
    // UTF-8 mode; without it 8-bit text in the code page, or UTF-8 throughout
    // when a line holds text the code page cannot (one file, one encoding).
    struct Case {
        bool utf8;
        std::u16string subject;
        bool utf8Out;
    };
    const Case cases[] = {{true, u"Caf\u00E9 \u2615", true}, {false, u"Caf\u00E9", false}, {false, u"Caf\u00E9 \u2615", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.subject) + (c.utf8 ? " UTF-8 mode" : " ANSI mode"));
        auto r = Reader(false, c.utf8);
        Event ev(false);
        ev.Subject(c.subject);
        ev.e().m_pSentRepresentingName = ev.Text(u"J\u00F6rg");
        ev.e().m_pSentRepresentingEmailAddress = ev.Text(u"j@x.example");
        ev.a().m_pLocation = ev.Text(u"M\u00FCnchen");
        const std::string text = Write(*r, ev.item.get());
        // In the third case Jörg and München fit windows-1252, yet they are expected in UTF-8,
        // because the ☕ in the subject moves the whole file to UTF-8. The CN parameter never gets
        // a CHARSET parameter in either form.
        if (c.utf8Out) {
            EXPECT_TRUE(HasLine(text, "SUMMARY;CHARSET=utf-8:" + Utf16ToUtf8(c.subject))) << text;
            EXPECT_TRUE(HasLine(text, "ORGANIZER;CN=\"J\xC3\xB6rg\":mailto:j@x.example")) << text;
            EXPECT_TRUE(HasLine(text, "LOCATION;CHARSET=utf-8:M\xC3\xBCnchen")) << text;
        } else {
            // 8-bit text other than ASCII names its code page.
            EXPECT_TRUE(HasLine(text, "SUMMARY;CHARSET=windows-1252:Caf\xE9")) << text;
            EXPECT_TRUE(HasLine(text, "ORGANIZER;CN=\"J\xF6rg\":mailto:j@x.example")) << text;
            EXPECT_TRUE(HasLine(text, "LOCATION;CHARSET=windows-1252:M\xFCnchen")) << text;
        }
    }
}

// The body is 300 copies of "éx", which is 900 UTF-8 bytes, far more than one line can hold.
TEST(IcalendarWriter, LongLinesAreFolded) {
    auto r = Reader(false, true);
    Event ev(false);
    std::u16string body;
    for (int i = 0; i < 300; ++i) body += u"\u00E9x";
    ev.e().m_pBody = ev.Text(body);
    const std::string text = Write(*r, ev.item.get());
    // end - at counts bytes between CRLFs, including the leading space of a continuation line, so
    // each physical line must stay within 75 bytes.
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        EXPECT_LE(end - at, 75u);
    std::string unfolded = text;
    // Erasing each CRLF followed by a space rebuilds the logical line. Finding the whole body
    // again shows that folding inserted nothing else.
    for (std::size_t at; (at = unfolded.find("\r\n ")) != std::string::npos;) unfolded.erase(at, 3);
    EXPECT_TRUE(HasLine(unfolded, "DESCRIPTION;CHARSET=utf-8:" + Utf16ToUtf8(body)));
}

// Two failure paths are tested: a directory that does not exist, and a 64-byte size limit, which
// is far less than the full appointment's text. Each sets the result to -1 and adds one log line.
// SaveAsIcs still returns the path it was given.
TEST(IcalendarWriter, FailuresLeaveNoFile) {
    for (bool ansi : {false, true}) {
        auto r = Reader(ansi);
        test::LogRecorder log;
        r->m_hProgressWnd = &log;
        Event ev = FullAppointment(ansi);
        const std::u16string missing = Utf8ToUtf16(test::TempDir() + "/no/such/event.ics");
        EXPECT_EQ(r->SaveAsIcs(ev.item.get(), missing), missing);
        EXPECT_EQ(r->m_nLastWriteResult, -1);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("Failed to write iCalendar file"), std::string::npos);

        const std::string full = test::TempDir() + "/full.ics";
        {
            // The limit lives only inside the braces, so the checks after it run without it.
            test::FileSizeLimit limit(64);
            r->SaveAsIcs(ev.item.get(), Utf8ToUtf16(full));
        }
        EXPECT_EQ(r->m_nLastWriteResult, -1);
        // A write cut short must leave no partial file behind.
        EXPECT_FALSE(test::FileExists(full));
        // The second failure adds its own log line, making two in all.
        EXPECT_EQ(log.lines.size(), 2u);
    }
}

}  // namespace
}  // namespace qt

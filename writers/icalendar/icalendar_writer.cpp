// The iCalendar writer (SaveAsIcs) of both readers: one item as a calendar
// with one event (RFC 5545). The file is composed in memory, written with one
// write, and its outcome recorded in PstClass::m_nLastWriteResult; the path is
// returned in every case.
//
// Times are written in UTC, so the event keeps its instant wherever it is
// read; the item's time-zone description travels as an X- property. With the
// non-English option on, the Unicode reader writes the whole file in UTF-8,
// else in the ANSI code page; the ANSI reader writes its 8-bit text as stored
// and no category line.
#include <algorithm>
#include <exception>
#include <string>

#include "items/appointment_record.h"
#include "items/message_record.h"
#include "platform/text.h"
#include "storage/pst_class.h"
#include "writers/icalendar/icalendar_text.h"
#include "writers/text_output.h"

namespace qt {

namespace {

constexpr const char16_t* kProductId = u"PRODID:-//Quenda Tessaloom//Quenda Tessaloom//EN";
constexpr const char16_t* kTimeZoneDescription = u"X-TIMEZONE-DESCRIPTION";

template <class Width>
class IcsComposer {
public:
    IcsComposer(PstClass& reader, const ItemRecord& item)
        : m_reader(reader),
          m_item(item),
          m_e(item.m_pMessage.get()),
          m_a(item.m_pAppointment.get()),
          m_utf8(!Width::kAnsiFile && reader.m_bSupportNonEnglish != 0),
          m_codePage(OutputCodePage<Width>(item)) {}

    // The calendar; 8-bit text in the code page, or, when a line holds text
    // the code page cannot, UTF-8 throughout (as in UTF-8 mode): one file is
    // in one encoding.
    std::string Compose() {
        std::string calendar = ComposeOnce();
        if (!m_utf8 && m_lossy) {
            m_utf8 = true;
            calendar = ComposeOnce();
        }
        return calendar;
    }

private:
    std::string ComposeOnce() {
        m_out.clear();
        Line(u"BEGIN:VCALENDAR");
        Line(u"VERSION:2.0");
        Line(kProductId);
        Line(u"BEGIN:VEVENT");
        Time(u"CREATED", m_item.m_pCreationTime);
        if (m_a) {
            Time(u"DTEND", m_a->m_pAppointmentEndWhole);
            Time(u"DTSTART", m_a->m_pAppointmentStartWhole);
        }
        Time(u"LAST-MODIFIED", m_item.m_pLastModificationTime);
        if (m_e && m_e->m_pSubject) Text(u"SUMMARY", Field(m_e->m_pSubject->m_pText), true);
        if (m_e) Organizer();
        if (m_e && m_e->m_pBody) Text(u"DESCRIPTION", Field(m_e->m_pBody), true);
        if (m_a && m_a->m_pLocation) Text(u"LOCATION", Field(m_a->m_pLocation), true);
        if (m_a && m_a->m_pTimeZoneDescription)
            Text(kTimeZoneDescription, Field(m_a->m_pTimeZoneDescription), false);
        if (m_a) {
            switch (m_a->m_busyStatus) {
                case 0: Line(u"TRANSP:TRANSPARENT"); break;
                case 1: Line(u"STATUS:TENTATIVE"); break;
                case 2: case 3: Line(u"STATUS:CONFIRMED"); break;
                default: break;
            }
            if (!Width::kAnsiFile) Line(Category(m_a->m_appointmentColor));
        }
        if (m_e) Line(U16("X-MICROSOFT-CDO-IMPORTANCE:" + std::to_string(m_e->m_importance)));
        if (m_a && m_a->m_reminderSet != 0) {
            Line(u"BEGIN:VALARM");
            Line(U16("TRIGGER:" + IcalTriggerDuration(m_a->m_reminderDelta)));
            Line(u"ACTION:DISPLAY");
            Line(u"DESCRIPTION:Reminder");
            Line(u"END:VALARM");
        }
        Line(u"END:VEVENT");
        Line(u"END:VCALENDAR");
        return std::move(m_out);
    }

    std::u16string Field(const FieldBuffer& f) const { return FieldString<Width>(f, m_item.m_nCodePage); }
    OutputCharset Charset() const { return m_utf8 ? OutputCharset::kUtf8 : OutputCharset::kAnsi; }

    void Line(std::u16string_view line) {
        if (!m_utf8 && FittingCharset(line, Charset(), m_codePage) == OutputCharset::kUtf8) m_lossy = true;
        m_out += IcalContentLine(line, Charset(), m_codePage);
    }

    // A DATE-TIME property in UTC; left out when the value is not a time that
    // can be written.
    void Time(std::u16string_view name, const FieldBuffer& f) {
        const std::optional<std::uint64_t> ft = FieldFileTime(f);
        if (!ft) return;
        if (const std::optional<std::string> text = IcalUtcTime(*ft))
            Line(std::u16string(name) + u":" + U16(*text));
    }

    // A TEXT property; the properties the Unicode reader labels carry
    // "CHARSET=utf-8" in UTF-8 mode.
    void Text(std::u16string_view name, std::u16string_view value, bool labelled) {
        std::u16string line(name);
        if (labelled && m_utf8) line += u";CHARSET=utf-8";
        // 8-bit text other than ASCII names its code page, so it can be read back.
        if (labelled && !m_utf8 && std::any_of(value.begin(), value.end(), [](char16_t c) { return c >= 0x80; }))
            line += u";CHARSET=" + U16(CodePageCharsetName(m_codePage));
        line += u':';
        line += EscapeIcalText(value);
        Line(line);
    }

    // The organizer is an address: without one there is no ORGANIZER line.
    void Organizer() {
        const std::u16string address = Field(m_e->m_pSentRepresentingEmailAddress);
        if (address.empty()) return;
        std::u16string line = u"ORGANIZER";
        const std::u16string name = Field(m_e->m_pSentRepresentingName);
        if (!name.empty()) line += u";CN=\"" + QuotedParamText(name) + u"\"";
        line += u":mailto:" + WithoutControls(address);
        Line(line);
    }

    // The category line of a colour label; "CATEGORIES:NONE" for 0 and for a
    // label outside the table.
    std::u16string Category(std::int32_t label) const {
        const auto& table = m_reader.m_categories;
        const auto index = static_cast<std::uint32_t>(label);
        if (index < table.size()) return table[index];
        return u"CATEGORIES:NONE";
    }

    PstClass& m_reader;
    const ItemRecord& m_item;
    const MessageRecord* m_e;
    const AppointmentRecord* m_a;
    bool m_utf8;
    bool m_lossy = false;      // a line held text the code page cannot
    std::uint32_t m_codePage;  // of 8-bit lines
    std::string m_out;
};

template <class Width>
std::u16string SaveCalendar(PstClass& reader, ItemRecord* item, const std::u16string& path) {
    int result = -1;
    std::string reason;
    try {
        if (!item) {
            result = 0;
            reason = "no item";
        } else {
            const std::string calendar = IcsComposer<Width>(reader, *item).Compose();
            result = WriteFileInPlace(path, calendar, &reason) ? 1 : -1;
        }
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unexpected error";
    }
    ReportWrite(reader, result, "iCalendar", path, reason);
    return path;
}

}  // namespace

std::u16string PstClass::SaveAsIcs(ItemRecord* item, const std::u16string& path) {
    return SaveCalendar<UnicodeItemText>(*this, item, path);
}

std::u16string Pst32Class::SaveAsIcs(ItemRecord* item, const std::u16string& path) {
    return SaveCalendar<AnsiItemText>(*this, item, path);
}

}  // namespace qt

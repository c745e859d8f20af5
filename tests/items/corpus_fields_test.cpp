// Contacts, appointments, distribution lists and RTF bodies of the sample
// files against two independent readers: the vCards and iCalendar files that
// readpst writes, and the Message.rtf files that pffexport writes. Each side is
// brought to the same small set of named fields, which are compared one by
// one. Also damaged copies of those files, and what pstdump shows of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "items/appointment_record.h"
#include "items/contact_record.h"
#include "items/current_item.h"
#include "items/field_rules.h"
#include "items/message_record.h"
#include "items/rtf.h"
#include "message_support.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;
using Fields = std::map<std::string, std::string>;

// Times are compared in UTC; the readers run with the same zone.
class UtcZone {
public:
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) m_old = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~UtcZone() {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_old;
};

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<fs::path> FilesEndingIn(const fs::path& dir, const std::string& ext) {
    std::vector<fs::path> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// ---------------------------------------------------------------- our side

// The stored bytes of a member without its two trailing zero bytes.
ByteView StoredValue(const FieldBuffer& f) {
    if (!f) return {};
    return ByteView(f->data(), f->size() >= 2 ? f->size() - 2 : 0);
}

// A text member as the reference writes it: UTF-8 from a Unicode file, the
// stored 8-bit bytes from an ANSI file (readpst keeps them as they are).
std::string Text(const FieldBuffer& f, bool ansi) {
    if (!f) return {};
    if (ansi) {
        const std::string s(reinterpret_cast<const char*>(f->data()), f->size());
        return s.substr(0, s.find('\0'));
    }
    return Utf16ToUtf8(FieldText(f, false, 0));
}

std::string UtcText(const FieldBuffer& f, const char* format) {
    const ByteView b = StoredValue(f);
    if (b.size() < 8) return {};
    const auto tm = FileTimeToUtc(b.U64(0));
    if (!tm) return {};
    char text[40];
    std::strftime(text, sizeof text, format, &*tm);
    return text;
}
constexpr const char* kIcalTime = "%Y%m%dT%H%M%SZ";

std::string Subject(const ItemRecord& item, bool ansi) {
    const MessageRecord* m = item.m_pMessage.get();
    return m && m->m_pSubject ? Text(m->m_pSubject->m_pText, ansi) : std::string();
}

// Every item of a recovered reader with a class that starts with the prefix.
std::vector<std::unique_ptr<ItemRecord>> ItemsOfClass(PstClass& r, const std::string& prefix) {
    std::vector<std::unique_ptr<ItemRecord>> out;
    const bool ansi = r.m_nPstFileType == 1;
    for (std::uint64_t nid : test::MessageNids(r)) {
        auto item = r.ReadMessageWithEntryId(nid);
        if (!item) continue;
        const std::string cls = Utf16ToUtf8(FieldText(item->m_pClass, ansi, 0));
        if (cls.compare(0, prefix.size(), prefix) == 0) out.push_back(std::move(item));
    }
    return out;
}

// Drops keys whose value is empty, so that a field one side leaves out and
// one it writes empty compare equal.
Fields NonEmpty(Fields f) {
    for (auto it = f.begin(); it != f.end();) {
        const bool empty = it->second.find_first_not_of(";\n") == std::string::npos;
        it = empty ? f.erase(it) : std::next(it);
    }
    return f;
}

// ---------------------------------------------------------------- the reference's side

// Content lines of a vCard or iCalendar file (RFC 6350 / 5545), unfolded:
// name with its parameters, and the value as written (still escaped).
std::vector<std::pair<std::string, std::string>> ContentLines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
    }
    for (const std::string& l : lines) {
        const auto colon = l.find(':');
        if (colon == std::string::npos) continue;
        out.emplace_back(l.substr(0, colon), l.substr(colon + 1));
    }
    return out;
}

// Undoes the TEXT escapes; components separated by an unescaped ';' stay
// separated by ';'.
std::string Unescape(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char c = v[++i];
        out += (c == 'n' || c == 'N') ? '\n' : c;
    }
    return out;
}

// Pairs each reference record with the unused one of ours that shares the
// most fields; required fields must be equal for a pair.
std::vector<std::optional<std::size_t>> Pair(const std::vector<Fields>& theirs, const std::vector<Fields>& ours,
                                             const std::vector<std::string>& required) {
    std::vector<std::optional<std::size_t>> pairs;
    std::vector<bool> used(ours.size());
    for (const Fields& t : theirs) {
        std::optional<std::size_t> best;
        int bestScore = -1;
        for (std::size_t k = 0; k < ours.size(); ++k) {
            if (used[k]) continue;
            bool ok = true;
            for (const std::string& key : required) {
                auto a = t.find(key), b = ours[k].find(key);
                ok &= (a == t.end()) == (b == ours[k].end()) && (a == t.end() || a->second == b->second);
            }
            if (!ok) continue;
            int score = 0;
            for (const auto& [key, value] : t) {
                auto it = ours[k].find(key);
                score += it != ours[k].end() && it->second == value;
            }
            if (score > bestScore) bestScore = score, best = k;
        }
        if (best) used[*best] = true;
        pairs.push_back(best);
    }
    return pairs;
}

// Every field of either side, compared, but those named in skip.
void ExpectSameFields(const Fields& theirs, const Fields& ours, const std::vector<std::string>& skip = {}) {
    Fields all = theirs;
    all.insert(ours.begin(), ours.end());
    for (const auto& [key, unused] : all) {
        if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
        auto a = theirs.find(key), b = ours.find(key);
        EXPECT_EQ(b == ours.end() ? "(absent)" : b->second, a == theirs.end() ? "(absent)" : a->second)
            << "field " << key;
    }
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// readpst's output for one file, in a folder of its own; the zone is UTC for
// it too.
fs::path RunReadpst(const test::CorpusFile& f) {
    const fs::path dir = test::TempDir();
    test::RunCommand("TZ=UTC readpst -q -o " + Quote(dir.string()) + " -j 0 -e -D " + Quote(f.path));
    return dir;
}

bool HaveTool(const char* name) { return test::RunCommand(std::string("command -v ") + name) == 0; }

// ---------------------------------------------------------------- compressed RTF

// pffexport -f all writes each item's RTF body as Message.rtf: the decoded
// text followed by the terminator of a C string. Messages inside attachments
// are not items of their own and are left out.
TEST(CorpusFields, RtfBodiesMatchPffexport) {
    const auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    if (!HaveTool("pffexport")) GTEST_SKIP() << "pffexport is not installed";
    auto trimmed = [](Bytes b) {
        while (!b.empty() && b.back() == 0) b.pop_back();
        return b;
    };
    int compared = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string target = test::TempDir() + "/x";
        test::RunCommand("pffexport -q -f all -m all -t " + Quote(target) + " " + Quote(f.path));
        std::vector<fs::path> theirs;
        for (const fs::path& p : FilesEndingIn(target + ".export", ".rtf"))
            if (p.filename() == "Message.rtf" && p.string().find("/Attachments/") == std::string::npos)
                theirs.push_back(p);
        if (theirs.empty()) continue;
        auto r = test::Recover(f);
        ASSERT_TRUE(r);
        std::vector<Bytes> ours;
        for (std::uint64_t nid : test::MessageNids(*r)) {
            auto item = r->ReadMessageWithEntryId(nid);
            if (!item || !item->m_pMessage || !item->m_pMessage->m_pRtfCompressed) continue;
            std::size_t n = 0;
            const auto text = PstClass::DecompressRtf(StoredValue(item->m_pMessage->m_pRtfCompressed), &n);
            ASSERT_TRUE(text);
            ours.push_back(trimmed(Bytes(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(n))));
        }
        for (const fs::path& p : theirs) {
            SCOPED_TRACE(p.string());
            const std::string data = ReadText(p);
            const Bytes want = trimmed(Bytes(data.begin(), data.end()));
            auto it = std::find(ours.begin(), ours.end(), want);
            EXPECT_NE(it, ours.end()) << "no item has this RTF body (" << want.size() << " bytes)";
            if (it == ours.end()) continue;
            ours.erase(it);
            ++compared;
        }
    }
    EXPECT_GE(compared, 13);
}

// ---------------------------------------------------------------- contacts

// readpst's vCard lines and the contact members they come from.
struct TelType {
    const char* type;
    FieldBuffer ContactRecord::*member;
};
constexpr TelType kTelTypes[] = {
    {"TEL;TYPE=work,voice", &ContactRecord::m_pBusinessTelephoneNumber},
    {"TEL;TYPE=work,fax", &ContactRecord::m_pBusinessFaxNumber},
    {"TEL;TYPE=home,voice", &ContactRecord::m_pHomeTelephoneNumber},
    {"TEL;TYPE=cell,voice", &ContactRecord::m_pMobileTelephoneNumber},
    {"TEL;TYPE=phone,pref", &ContactRecord::m_pPrimaryTelephoneNumber},
};

Fields ReadpstContact(const std::string& vcard) {
    Fields f;
    for (const auto& [name, value] : ContentLines(vcard)) {
        if (name == "BEGIN" || name == "END" || name == "VERSION" || name == "NOTE") continue;
        std::string v = Unescape(value);
        // readpst prints a missing file-as text with printf's "(null)".
        if (name == "FN" && v == "(null)") v.clear();
        if (name == "EMAIL" && f.count("EMAIL")) {
            f["EMAIL"] += "\n" + v;
            continue;
        }
        f[name] = v;
    }
    return NonEmpty(f);
}

Fields OurContact(const ItemRecord& item, bool ansi) {
    const ContactRecord& c = *item.m_pContact;
    auto t = [&](const FieldBuffer& m) { return Text(m, ansi); };
    Fields f;
    f["FN"] = t(c.m_pFileUnder);
    f["N"] = t(c.m_pSurname) + ";" + t(c.m_pGivenName) + ";" + t(c.m_pMiddleName) + ";" +
             t(c.m_pDisplayNamePrefix) + ";" + t(c.m_pGeneration);
    std::string emails;
    for (const FieldBuffer* m : {&c.m_pEmail1EmailAddress, &c.m_pEmail2EmailAddress, &c.m_pEmail3EmailAddress}) {
        const std::string e = t(*m);
        if (!e.empty()) emails += (emails.empty() ? "" : "\n") + e;
    }
    f["EMAIL"] = emails;
    for (const TelType& tel : kTelTypes) f[tel.type] = t(c.*tel.member);
    // Post office box; extended address (not kept); street; city; region;
    // postal code; country.
    f["ADR;TYPE=work"] = t(c.m_pPostOfficeBox) + ";;" + t(c.m_pStreetAddress) + ";" + t(c.m_pLocality) + ";" +
                         t(c.m_pStateOrProvince) + ";" + t(c.m_pPostalCode) + ";" + t(c.m_pCountry);
    std::string label = t(c.m_pWorkAddress);
    label.erase(std::remove(label.begin(), label.end(), '\r'), label.end());
    f["LABEL;TYPE=work"] = label;
    f["TITLE"] = t(c.m_pTitle);
    f["ORG"] = t(c.m_pCompanyName);
    f["BDAY"] = UtcText(c.m_pBirthday, "%Y-%m-%dT%H:%M:%SZ");
    return NonEmpty(f);
}

TEST(CorpusFields, ContactsMatchReadpst) {
    const auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    if (!HaveTool("readpst")) GTEST_SKIP() << "readpst is not installed";
    UtcZone utc;
    int contacts = 0, emails = 0, phones = 0, addresses = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const auto cards = FilesEndingIn(RunReadpst(f), ".vcf");
        if (cards.empty()) continue;
        auto r = test::Recover(f);
        ASSERT_TRUE(r);
        const bool ansi = r->m_nPstFileType == 1;
        std::vector<Fields> theirs, ours;
        for (const fs::path& p : cards) theirs.push_back(ReadpstContact(ReadText(p)));
        for (const auto& item : ItemsOfClass(*r, "IPM.Contact"))
            if (item->m_pContact) ours.push_back(OurContact(*item, ansi));
        EXPECT_EQ(ours.size(), theirs.size());
        const auto pairs = Pair(theirs, ours, {});
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            SCOPED_TRACE(cards[i].string());
            ASSERT_TRUE(pairs[i]) << "no contact left to compare with";
            ExpectSameFields(theirs[i], ours[*pairs[i]]);
            ++contacts;
            for (const auto& [key, value] : theirs[i]) {
                emails += key == "EMAIL";
                phones += key.compare(0, 3, "TEL") == 0;
                addresses += key.compare(0, 3, "ADR") == 0 || key.compare(0, 5, "LABEL") == 0;
            }
        }
    }
    // Both contact files, the 18 contacts of the OST and the lists' contacts.
    EXPECT_GE(contacts, 23);
    EXPECT_GE(emails, 15);
    EXPECT_GE(phones, 15);
    EXPECT_GE(addresses, 10);
}

// ---------------------------------------------------------------- appointments

const char* FrequencyName(int frequency) {
    switch (frequency) {
        case kRecurDaily: return "DAILY";
        case kRecurWeekly: return "WEEKLY";
        case kRecurMonthly: return "MONTHLY";
        case kRecurYearly: return "YEARLY";
        default: return "?";
    }
}

// PidLidRecurrenceType ([MS-OXOCAL] 2.2.1.45) as a pattern frequency.
int FrequencyOfRecurrenceType(int type) {
    switch (type) {
        case 1: return kRecurDaily;
        case 2: return kRecurWeekly;
        case 3: case 5: return kRecurMonthly;
        case 4: case 6: return kRecurYearly;
        default: return 0;
    }
}

// The month of a yearly pattern from the low 16 bits of its FirstDateTime:
// the minutes from 1601-01-01 to the first of that month in 1601. The twelve
// values differ in their low 16 bits.
int MonthOfYearlyWord(std::uint16_t word) {
    static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    for (int m = 0; m < 12; ++m)
        if (static_cast<std::uint16_t>(kDaysBefore[m] * 1440u) == word) return m + 1;
    return 0;
}

std::string DayList(std::uint8_t mask) {
    static constexpr const char* kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    std::string out;
    for (int d = 0; d < 7; ++d)
        if (mask & (1u << d)) out += (out.empty() ? "" : ",") + std::string(kDays[d]);
    return out;
}

// An RRULE as its parts in order, without the default INTERVAL=1.
std::string SortedRule(const std::string& rule) {
    std::vector<std::string> parts;
    std::istringstream in(rule);
    std::string part;
    while (std::getline(in, part, ';'))
        if (!part.empty() && part != "INTERVAL=1") parts.push_back(part);
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ";") + p;
    return out;
}

std::string OurRule(const AppointmentRecord& a) {
    if (a.m_recurFrequency == 0) return {};
    std::string rule = std::string("FREQ=") + FrequencyName(a.m_recurFrequency);
    if (a.m_endType == kRecurEndAfterCount) rule += ";COUNT=" + std::to_string(a.m_occurrenceCount);
    if (a.m_interval > 1) rule += ";INTERVAL=" + std::to_string(a.m_interval);
    if (a.m_recurFrequency == kRecurWeekly) rule += ";BYDAY=" + DayList(a.m_dayMask);
    if (a.m_everyWeekday) rule += ";BYDAY=" + DayList(0x3E);
    if (a.m_recurFrequency == kRecurMonthly && !a.m_monthlyNth)
        rule += ";BYMONTHDAY=" + std::to_string(a.m_dayOfMonth);
    if (a.m_recurFrequency == kRecurYearly && !a.m_yearlyNth)
        rule += ";BYMONTHDAY=" + std::to_string(a.m_dayOfMonth) +
                ";BYMONTH=" + std::to_string(MonthOfYearlyWord(a.m_yearlyWord));
    return SortedRule(rule);
}

Fields ReadpstAppointment(const std::string& ics) {
    Fields f;
    for (const auto& [name, value] : ContentLines(ics)) {
        if (name == "SUMMARY" || name == "CREATED" || name == "LOCATION" || name == "STATUS" || name == "TRANSP")
            f[name] = Unescape(value);
        else if (name == "DTSTART;VALUE=DATE-TIME")
            f["DTSTART"] = value;
        else if (name == "DTEND;VALUE=DATE-TIME")
            f["DTEND"] = value;
        else if (name == "TRIGGER")
            f["ALARM"] = value;
        else if (name == "RRULE")
            f["RRULE"] = SortedRule(value);
    }
    return NonEmpty(f);
}

Fields OurAppointment(const ItemRecord& item, bool ansi) {
    const AppointmentRecord& a = *item.m_pAppointment;
    Fields f;
    f["SUMMARY"] = Subject(item, ansi);
    f["CREATED"] = UtcText(item.m_pCreationTime, kIcalTime);
    f["DTSTART"] = UtcText(a.m_pAppointmentStartWhole, kIcalTime);
    f["DTEND"] = UtcText(a.m_pAppointmentEndWhole, kIcalTime);
    f["LOCATION"] = Text(a.m_pLocation, ansi);
    if (a.m_reminderSet) f["ALARM"] = "-PT" + std::to_string(a.m_reminderDelta) + "M";
    // Busy status: 0 free, 1 tentative, 2 busy, 3 out of office.
    f["STATUS"] = a.m_busyStatus == 1 ? "TENTATIVE" : "CONFIRMED";
    if (a.m_busyStatus == 0) f["TRANSP"] = "TRANSPARENT";
    f["RRULE"] = OurRule(a);
    return NonEmpty(f);
}

TEST(CorpusFields, AppointmentsMatchReadpst) {
    const auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    if (!HaveTool("readpst")) GTEST_SKIP() << "readpst is not installed";
    UtcZone utc;
    int appointments = 0, rules = 0, alarms = 0, locations = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const auto events = FilesEndingIn(RunReadpst(f), ".ics");
        if (events.empty()) continue;
        auto r = test::Recover(f);
        ASSERT_TRUE(r);
        const bool ansi = r->m_nPstFileType == 1;
        std::vector<Fields> theirs, ours;
        std::vector<bool> withAttachments;
        for (const fs::path& p : events) theirs.push_back(ReadpstAppointment(ReadText(p)));
        for (const auto& item : ItemsOfClass(*r, "IPM.Appointment")) {
            ASSERT_NE(item->m_pAppointment, nullptr);
            const AppointmentRecord& a = *item->m_pAppointment;
            // The recurrence type property and the pattern agree.
            if (a.m_recurrenceType != 0) {
                EXPECT_EQ(FrequencyOfRecurrenceType(a.m_recurrenceType), a.m_recurFrequency)
                    << Subject(*item, ansi);
            }
            ours.push_back(OurAppointment(*item, ansi));
            withAttachments.push_back(item->m_pAttachments != nullptr);
        }
        EXPECT_EQ(ours.size(), theirs.size());
        const auto pairs = Pair(theirs, ours, {"SUMMARY"});
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            SCOPED_TRACE(events[i].string());
            ASSERT_TRUE(pairs[i]) << "no appointment with this subject";
            // readpst lets the creation time of an item's attachment replace
            // the item's own (in the OST: "meeting with attachments (jpg, pdf,
            // text)" gets that of text.txt); pffexport shows the item's, as
            // we do. The creation time is compared for items without
            // attachments only.
            ExpectSameFields(theirs[i], ours[*pairs[i]],
                             withAttachments[*pairs[i]] ? std::vector<std::string>{"CREATED"}
                                                        : std::vector<std::string>{});
            ++appointments;
            rules += theirs[i].count("RRULE") > 0;
            alarms += theirs[i].count("ALARM") > 0;
            locations += theirs[i].count("LOCATION") > 0;
        }
    }
    EXPECT_GE(appointments, 171);
    EXPECT_GE(rules, 17);
    EXPECT_GE(alarms, 10);
    EXPECT_GE(locations, 160);
}

// ---------------------------------------------------------------- distribution lists

// The lists of java-libpst's test files (readpst writes no lists; pffexport
// gives only their names): three one-off members each.
TEST(CorpusFields, DistributionListGivesItsMembers) {
    if (test::CorpusFiles().empty()) GTEST_SKIP() << "../shared/corpus is absent";
    const char* names[] = {"rjohnsondev__java-libpst__src_test_resources_dist-list.pst",
                           "rjohnsondev__java-libpst__src_test_resources_dist-list@43266d7752.pst",
                           "rjohnsondev__java-libpst__src_test_resources_passworded.pst"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const test::CorpusFile f = test::FindCorpusFile(name);
        ASSERT_FALSE(f.path.empty());
        auto r = test::Recover(f);
        ASSERT_TRUE(r);
        auto lists = ItemsOfClass(*r, "IPM.DistList");
        ASSERT_EQ(lists.size(), 1u);
        const ItemRecord& list = *lists[0];
        ASSERT_NE(list.m_pContact, nullptr);
        EXPECT_EQ(Text(list.m_pContact->m_pDistributionListName, false), "test dist list");
        EXPECT_EQ(Subject(list, false), "test dist list");
        ASSERT_TRUE(list.m_pDistListMembers);
        std::vector<std::string> members;
        for (const DistListMember& m : *list.m_pDistListMembers)
            members.push_back(Utf16ToUtf8(m.m_displayName + u" <" + m.m_emailAddress + u"> " + m.m_addressType +
                                          u" " + m.m_tag));
        const std::vector<std::string> expected = {
            "contact name 1 <contact1@rjohnson.id.au> SMTP Incoming Member",
            "dist name 1 <dist1@rjohnson.id.au> SMTP Incoming Member",
            "dist name 2 <dist2@rjohnson.id.au> SMTP Incoming Member",
        };
        EXPECT_EQ(members, expected);
        // The list's members are its own: a second item read does not add to them.
        auto again = ItemsOfClass(*r, "IPM.DistList");
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0]->m_pDistListMembers->size(), 3u);
    }
}

// ---------------------------------------------------------------- damage

// Copies of the contact, list and appointment files with bytes of their items'
// property contexts overwritten: values cut short or claiming more than is
// there, recurrence patterns, time-zone definitions, one-off entries and RTF
// headers gone wrong. Every item is read, loaded into the current-item record
// and its RTF body expanded; the sanitizer build checks that no read leaves
// its buffer.
TEST(CorpusFields, DamagedItemsNeverReadPastTheirValues) {
    if (test::CorpusFiles().empty()) GTEST_SKIP() << "../shared/corpus is absent";
    const char* names[] = {"HiraokaHyperTools__pst_to_msg__pst_contacts.pst",
                           "HiraokaHyperTools__pst_to_msg__pst_contacts97-2002.pst",
                           "rjohnsondev__java-libpst__src_test_resources_dist-list@43266d7752.pst",
                           "mooijtech__go-pst__data_32-bit.pst"};
    auto readAll = [](PstClass& r) {
        int n = 0;
        for (std::uint64_t nid : test::MessageNids(r)) {
            auto item = r.ReadMessageWithEntryId(nid);
            if (!item) continue;
            ++n;
            EXPECT_EQ(r.LoadItemRecord(item.get()), 1);
            if (item->m_pMessage && item->m_pMessage->m_pRtfCompressed)
                PstClass::DecompressRtf(StoredValue(item->m_pMessage->m_pRtfCompressed));
        }
        return n;
    };
    // A data block of an item, and where its heap's page map lies in it
    // (the encodings keep every byte in its place).
    struct Target {
        BlockRecord block;
        std::uint64_t map = 0, mapLength = 0;
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const test::CorpusFile f = test::FindCorpusFile(name);
        ASSERT_FALSE(f.path.empty());
        const Bytes clean = test::ReadWholeFile(f.path);
        std::vector<Target> targets;
        {
            auto r = test::Recover(f);
            ASSERT_TRUE(r);
            EXPECT_GT(readAll(*r), 0);
            for (const NodeRecord& n : r->m_nodes) {
                if (PstClass::GetNidType(n.m_nid) != 4) continue;
                for (const BlockRecord& b : r->m_blockRecords) {
                    if ((b.m_bid & ~1ull) != (n.m_bidData & ~1ull) || b.m_cb < 4 || b.m_ib + b.m_cb > clean.size())
                        continue;
                    Target t{b};
                    Bytes data;
                    if (r->ReadBlock(b.m_bid, data) > 0 && data.size() >= 4) {
                        // [MS-PST] 2.3.1.2 HNHDR: ibHnpm at 0; HNPAGEMAP: cAlloc, cFree, rgibAlloc.
                        const ByteView d(data);
                        t.map = d.U16(0);
                        if (d.Has(t.map, 2)) t.mapLength = 4 + 2 * (d.U16(t.map) + 1ull);
                    }
                    targets.push_back(t);
                }
            }
        }
        ASSERT_FALSE(targets.empty());
        std::mt19937 rng(77);
        for (int round = 0; round < 120; ++round) {
            Bytes bytes = clean;
            const Target& t = targets[rng() % targets.size()];
            for (int k = 0, hits = 1 + round % 3; k < hits; ++k) {
                // Every other round moves the start or end of heap items, so
                // that values are cut short or run into their neighbours.
                const bool inMap = round % 2 == 0 && t.mapLength > 0;
                const std::uint64_t at = inMap ? t.block.m_ib + t.map + 4 + rng() % (t.mapLength - 4)
                                               : t.block.m_ib + rng() % t.block.m_cb;
                if (at >= t.block.m_ib + t.block.m_cb) continue;
                bytes[static_cast<std::size_t>(at)] =
                    static_cast<std::uint8_t>(round % 3 == 0 ? bytes[static_cast<std::size_t>(at)] ^ (1u << (rng() % 8))
                                                             : rng());
            }
            if (auto r = test::Recover(f, std::make_shared<const Bytes>(std::move(bytes)))) readAll(*r);
        }
    }
}

// ---------------------------------------------------------------- pstdump

TEST(CorpusFields, PstdumpShowsTheSubRecordsAndTheRtfBody) {
    if (test::CorpusFiles().empty()) GTEST_SKIP() << "../shared/corpus is absent";
    const std::string tool = QT_PSTDUMP_PATH;
    auto path = [](const char* name) { return test::FindCorpusFile(name).path; };
    const std::string contacts = path("HiraokaHyperTools__pst_to_msg__pst_contacts.pst");
    const std::string list = path("rjohnsondev__java-libpst__src_test_resources_dist-list.pst");
    const std::string calendar = path("mooijtech__go-pst__data_32-bit.pst");
    ASSERT_FALSE(contacts.empty() || list.empty() || calendar.empty());
    const struct {
        std::string file;
        std::vector<std::string> lines;
    } cases[] = {
        {contacts,
         {"contact.givenName\tコム", "contact.surname\tイグザンプル", "contact.email1EmailAddress\ttest@example.com",
          "contact.businessFaxNumber\t06-0001-0003", "contact.country\t日本", "contact.birthday\t1999-12-31 15:00:00"}},
        {list,
         {"contact.distributionListName\ttest dist list", "contact.distributionListChecksum\t0xFAA61F37",
          "distlist.member\tdist name 2 <dist2@rjohnson.id.au> (SMTP) Incoming Member"}},
        {calendar,
         {"appointment.start\t2004-08-19 18:30:00", "appointment.end\t2004-08-19 19:30:00",
          "appointment.busyStatus\t1", "appointment.reminderDelta\t15"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string out;
        ASSERT_EQ(test::RunCommand(tool + " item " + Quote(c.file) + " 0x200024", &out), 0) << out;
        for (const std::string& line : c.lines) EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line;
    }
    // The RTF body of an item: the bytes the decoder gives, and nothing else.
    const std::string rtf = test::TempDir() + "/body.rtf";
    ASSERT_EQ(test::RunCommand("(" + tool + " rtf " + Quote(contacts) + " 0x200024 2>/dev/null) > " + Quote(rtf)), 0);
    auto r = test::Recover(test::FindCorpusFile("HiraokaHyperTools__pst_to_msg__pst_contacts.pst"));
    ASSERT_TRUE(r);
    auto item = r->ReadMessageWithEntryId(0x200024);
    ASSERT_TRUE(item && item->m_pMessage && item->m_pMessage->m_pRtfCompressed);
    std::size_t n = 0;
    const auto text = PstClass::DecompressRtf(StoredValue(item->m_pMessage->m_pRtfCompressed), &n);
    ASSERT_TRUE(text);
    EXPECT_EQ(ReadText(rtf), std::string(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_EQ(ReadText(rtf).substr(0, 6), "{\\rtf1");
    // A node without an RTF body is an error.
    EXPECT_NE(test::RunCommand(tool + " rtf " + Quote(list) + " 0x200024"), 0);
}

}  // namespace
}  // namespace qt

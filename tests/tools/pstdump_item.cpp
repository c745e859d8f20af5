// pstdump item FILE NID [--body] [--codepage N]: one whole item as the
// message reader makes it: kind, class, subject, identities, recipients,
// times, bodies (length and SHA-256, or the text with --body), code page, RTF,
// entry id, each attachment with the SHA-256 of its data, then one section per
// sub-record that the item has (contact, distribution list, appointment, task,
// journal) listing the members that hold something, one "section.member"
// line each. --codepage sets the code page of 8-bit text (default 1252).
#include <array>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "items/appointment_record.h"
#include "items/attachment_record.h"
#include "items/contact_record.h"
#include "items/field_rules.h"
#include "items/message_record.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "tools/pstdump.h"

namespace qt::pstdump {
namespace {

// FIPS 180-4 SHA-256, enough for checking bodies and attachment data.
class Sha256 {
public:
    static std::string Hex(const std::uint8_t* data, std::size_t n) {
        Sha256 s;
        s.Update(data, n);
        return s.Final();
    }

private:
    static constexpr std::uint32_t kK[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    static std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void Block(const std::uint8_t* p) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t(p[4 * i]) << 24 | std::uint32_t(p[4 * i + 1]) << 16 |
                   std::uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6],
                      h = m_h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
            const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        m_h[0] += a, m_h[1] += b, m_h[2] += c, m_h[3] += d, m_h[4] += e, m_h[5] += f, m_h[6] += g, m_h[7] += h;
    }
    void Update(const std::uint8_t* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            m_buf[m_used++] = data[i];
            if (m_used == 64) {
                Block(m_buf.data());
                m_used = 0;
            }
        }
        m_bits += std::uint64_t(n) * 8;
    }
    std::string Final() {
        const std::uint64_t bits = m_bits;
        const std::uint8_t one = 0x80, zero = 0;
        Update(&one, 1);
        while (m_used != 56) Update(&zero, 1);
        std::uint8_t len[8];
        for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        Update(len, 8);
        std::string out;
        char hex[9];
        for (std::uint32_t v : m_h) {
            std::snprintf(hex, sizeof hex, "%08x", v);
            out += hex;
        }
        return out;
    }

    std::array<std::uint32_t, 8> m_h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> m_buf{};
    std::size_t m_used = 0;
    std::uint64_t m_bits = 0;
};


// A FILETIME member as UTC text.
std::string Time(const FieldBuffer& f) {
    if (!f || f->size() < 8) return "-";
    const auto tm = FileTimeToUtc(ByteView(*f).U64(0));
    if (!tm) return "-";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &*tm);
    return text;
}

const char* KindName(std::int32_t kind) {
    switch (kind) {
        case kItemMail: return "mail";
        case kItemAppointment: return "appointment";
        case kItemContact: return "contact";
        case kItemJournal: return "journal";
        case kItemStickyNote: return "sticky note";
        case kItemTask: return "task";
        case kItemOther: return "other";
        case kItemReport: return "report";
        default: return "none";
    }
}

// ---------------------------------------------------------------- sections per sub-record

std::string HexBytes(ByteView b) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < b.size(); ++i) std::snprintf(two, sizeof two, "%02X", b.data()[i]), out += two;
    return out;
}
// The stored bytes of a member, without its two trailing zero bytes.
ByteView StoredBytes(const FieldBuffer& f) {
    if (!f) return {};
    return ByteView(f->data(), f->size() >= 2 ? f->size() - 2 : 0);
}

// The code page of the 8-bit text of the item being printed.
std::uint32_t t_itemCodePage = 0;

// Prints the members of one record that hold something.
template <class R>
class Section {
public:
    Section(const char* name, const R& r, bool ansi) : m_name(name), m_r(r), m_ansi(ansi) {}
    // Text in the file's width.
    void Text(const char* member, FieldBuffer R::*m) { Line(member, Utf8(FieldText(m_r.*m, m_ansi, t_itemCodePage)), m_r.*m); }
    // UTF-16 in every layout.
    void Wide(const char* member, FieldBuffer R::*m) { Line(member, Utf8(FieldText(m_r.*m, false, 0)), m_r.*m); }
    void When(const char* member, FieldBuffer R::*m) {
        if (m_r.*m) Print(member, Time(m_r.*m));
    }
    void Binary(const char* member, FieldBuffer R::*m) {
        if (m_r.*m) Print(member, HexBytes(StoredBytes(m_r.*m)));
    }
    template <class N>
    void Number(const char* member, N R::*m) {
        if (m_r.*m != 0) Print(member, std::to_string(m_r.*m));
    }
    template <class N>
    void HexNumber(const char* member, N R::*m) {
        if (m_r.*m == 0) return;
        char text[24];
        std::snprintf(text, sizeof text, "0x%llX",
                      static_cast<unsigned long long>(static_cast<std::make_unsigned_t<N>>(m_r.*m)));
        Print(member, text);
    }

private:
    void Line(const char* member, const std::string& text, const FieldBuffer& f) {
        if (f) Print(member, text);
    }
    void Print(const char* member, const std::string& value) {
        std::printf("%s.%s\t%s\n", m_name, member, value.c_str());
    }
    const char* m_name;
    const R& m_r;
    bool m_ansi;
};

void PrintContact(const ContactRecord& c, bool ansi) {
    using R = ContactRecord;
    Section<R> s("contact", c, ansi);
    s.Text("displayNamePrefix", &R::m_pDisplayNamePrefix);
    s.Text("givenName", &R::m_pGivenName);
    s.Text("middleName", &R::m_pMiddleName);
    s.Text("surname", &R::m_pSurname);
    s.Text("generation", &R::m_pGeneration);
    s.Text("initials", &R::m_pInitials);
    s.Text("nickname", &R::m_pNickname);
    s.Text("fileUnder", &R::m_pFileUnder);
    s.Number("fileUnderId", &R::m_fileUnderId);
    s.Text("yomiFirstName", &R::m_pYomiFirstName);
    s.Text("yomiLastName", &R::m_pYomiLastName);
    s.Text("yomiCompanyName", &R::m_pYomiCompanyName);
    s.Text("reservedText1", &R::m_pReservedText1);
    s.Text("reservedText2", &R::m_pReservedText2);
    s.Text("account", &R::m_pAccount);
    s.Text("email1DisplayName", &R::m_pEmail1DisplayName);
    s.Text("email1EmailAddress", &R::m_pEmail1EmailAddress);
    s.Text("email1AddressType", &R::m_pEmail1AddressType);
    s.Text("email1OriginalDisplayName", &R::m_pEmail1OriginalDisplayName);
    s.Text("email2DisplayName", &R::m_pEmail2DisplayName);
    s.Text("email2EmailAddress", &R::m_pEmail2EmailAddress);
    s.Text("email2AddressType", &R::m_pEmail2AddressType);
    s.Text("email2OriginalDisplayName", &R::m_pEmail2OriginalDisplayName);
    s.Text("email3DisplayName", &R::m_pEmail3DisplayName);
    s.Text("email3EmailAddress", &R::m_pEmail3EmailAddress);
    s.Text("email3AddressType", &R::m_pEmail3AddressType);
    s.Text("email3OriginalDisplayName", &R::m_pEmail3OriginalDisplayName);
    s.Text("altEmailAddress", &R::m_pAltEmailAddress);
    s.Text("instantMessagingAddress", &R::m_pInstantMessagingAddress);
    s.Text("freeBusyLocation", &R::m_pFreeBusyLocation);
    s.Text("companyName", &R::m_pCompanyName);
    s.Text("departmentName", &R::m_pDepartmentName);
    s.Text("title", &R::m_pTitle);
    s.Text("officeLocation", &R::m_pOfficeLocation);
    s.Text("profession", &R::m_pProfession);
    s.Text("managerName", &R::m_pManagerName);
    s.Text("assistant", &R::m_pAssistant);
    s.Text("workAddress", &R::m_pWorkAddress);
    s.Text("streetAddress", &R::m_pStreetAddress);
    s.Text("postOfficeBox", &R::m_pPostOfficeBox);
    s.Text("locality", &R::m_pLocality);
    s.Text("stateOrProvince", &R::m_pStateOrProvince);
    s.Text("postalCode", &R::m_pPostalCode);
    s.Text("country", &R::m_pCountry);
    s.Text("homeAddress", &R::m_pHomeAddress);
    s.Text("homeAddressStreet", &R::m_pHomeAddressStreet);
    s.Text("homeAddressPostOfficeBox", &R::m_pHomeAddressPostOfficeBox);
    s.Text("homeAddressCity", &R::m_pHomeAddressCity);
    s.Text("homeAddressStateOrProvince", &R::m_pHomeAddressStateOrProvince);
    s.Text("homeAddressPostalCode", &R::m_pHomeAddressPostalCode);
    s.Text("homeAddressCountry", &R::m_pHomeAddressCountry);
    s.Text("otherAddress", &R::m_pOtherAddress);
    s.Text("otherAddressStreet", &R::m_pOtherAddressStreet);
    s.Text("otherAddressPostOfficeBox", &R::m_pOtherAddressPostOfficeBox);
    s.Text("otherAddressCity", &R::m_pOtherAddressCity);
    s.Text("otherAddressStateOrProvince", &R::m_pOtherAddressStateOrProvince);
    s.Text("otherAddressPostalCode", &R::m_pOtherAddressPostalCode);
    s.Text("otherAddressCountry", &R::m_pOtherAddressCountry);
    s.Text("postalAddress", &R::m_pPostalAddress);
    s.Number("postalAddressId", &R::m_postalAddressId);
    s.Text("primaryTelephoneNumber", &R::m_pPrimaryTelephoneNumber);
    s.Text("businessTelephoneNumber", &R::m_pBusinessTelephoneNumber);
    s.Text("business2TelephoneNumber", &R::m_pBusiness2TelephoneNumber);
    s.Text("businessFaxNumber", &R::m_pBusinessFaxNumber);
    s.Text("homeTelephoneNumber", &R::m_pHomeTelephoneNumber);
    s.Text("home2TelephoneNumber", &R::m_pHome2TelephoneNumber);
    s.Text("homeFaxNumber", &R::m_pHomeFaxNumber);
    s.Text("mobileTelephoneNumber", &R::m_pMobileTelephoneNumber);
    s.Text("carTelephoneNumber", &R::m_pCarTelephoneNumber);
    s.Text("pagerTelephoneNumber", &R::m_pPagerTelephoneNumber);
    s.Text("radioTelephoneNumber", &R::m_pRadioTelephoneNumber);
    s.Text("otherTelephoneNumber", &R::m_pOtherTelephoneNumber);
    s.Text("callbackTelephoneNumber", &R::m_pCallbackTelephoneNumber);
    s.Text("companyMainTelephoneNumber", &R::m_pCompanyMainTelephoneNumber);
    s.Text("assistantTelephoneNumber", &R::m_pAssistantTelephoneNumber);
    s.Text("primaryFaxNumber", &R::m_pPrimaryFaxNumber);
    s.Text("isdnNumber", &R::m_pIsdnNumber);
    s.Text("telexNumber", &R::m_pTelexNumber);
    s.Text("ttyTddNumber", &R::m_pTelecommunicationsDeviceForDeafTelephoneNumber);
    s.Text("businessHomePage", &R::m_pBusinessHomePage);
    s.Text("personalHomePage", &R::m_pPersonalHomePage);
    s.Text("html", &R::m_pHtml);
    s.Text("ftpSite", &R::m_pFtpSite);
    s.When("birthday", &R::m_pBirthday);
    s.When("weddingAnniversary", &R::m_pWeddingAnniversary);
    s.Text("spouseName", &R::m_pSpouseName);
    s.Text("childrensNames", &R::m_pChildrensNames);
    s.Text("hobbies", &R::m_pHobbies);
    s.Number("gender", &R::m_gender);
    s.Text("language", &R::m_pLanguage);
    s.Text("location", &R::m_pLocation);
    s.Text("keyword", &R::m_pKeyword);
    s.Text("referredByName", &R::m_pReferredByName);
    s.Text("referredBy", &R::m_pReferredBy);
    s.Text("computerNetworkName", &R::m_pComputerNetworkName);
    s.Text("customerId", &R::m_pCustomerId);
    s.Text("governmentIdNumber", &R::m_pGovernmentIdNumber);
    s.Text("organizationalIdNumber", &R::m_pOrganizationalIdNumber);
    s.Text("billing", &R::m_pBilling);
    s.Text("mileage", &R::m_pMileage);
    s.Text("flagRequest", &R::m_pFlagRequest);
    s.Text("contactUserField1", &R::m_pContactUserField1);
    s.Text("contactUserField2", &R::m_pContactUserField2);
    s.Text("contactUserField3", &R::m_pContactUserField3);
    s.Text("contactUserField4", &R::m_pContactUserField4);
    s.Number("hasPicture", &R::m_hasPicture);
    s.Number("mailPermission", &R::m_mailPermission);
    s.Number("sendRichInfo", &R::m_sendRichInfo);
    s.Binary("lid8081", &R::m_pLid8081);
    s.Binary("lid8091", &R::m_pLid8091);
    s.Binary("lid80A1", &R::m_pLid80A1);
    s.Binary("userCertificate", &R::m_pUserCertificate);
    s.Text("distributionListName", &R::m_pDistributionListName);
    s.HexNumber("distributionListChecksum", &R::m_distributionListChecksum);
}

void PrintDistributionList(const ItemRecord& item) {
    if (item.m_pDistListMembers)
        for (const DistListMember& m : *item.m_pDistListMembers)
            std::printf("distlist.member\t%s <%s> (%s) %s\n", Utf8(m.m_displayName).c_str(),
                        Utf8(m.m_emailAddress).c_str(), Utf8(m.m_addressType).c_str(), Utf8(m.m_tag).c_str());
    if (item.m_pMultiStrings)
        for (const std::u16string& v : *item.m_pMultiStrings) std::printf("item.multiString\t%s\n", Utf8(v).c_str());
}

void PrintAppointment(const AppointmentRecord& a, bool ansi) {
    using R = AppointmentRecord;
    Section<R> s("appointment", a, ansi);
    s.When("start", &R::m_pAppointmentStartWhole);
    s.When("end", &R::m_pAppointmentEndWhole);
    s.Wide("startTimeZoneKeyName", &R::m_pStartTimeZoneKeyName);
    s.Wide("endTimeZoneKeyName", &R::m_pEndTimeZoneKeyName);
    s.Text("timeZoneDescription", &R::m_pTimeZoneDescription);
    s.Text("location", &R::m_pLocation);
    s.Number("reminderSet", &R::m_reminderSet);
    s.Number("reminderDelta", &R::m_reminderDelta);
    s.When("reminderSignalTime", &R::m_pReminderSignalTime);
    s.Text("reminderFileParameter", &R::m_pReminderFileParameter);
    s.Number("hasBusyStatus", &R::m_hasBusyStatus);
    s.Number("busyStatus", &R::m_busyStatus);
    s.Number("appointmentColor", &R::m_appointmentColor);
    s.Number("appointmentSubType", &R::m_appointmentSubType);
    s.HexNumber("appointmentStateFlags", &R::m_appointmentStateFlags);
    s.Number("responseStatus", &R::m_responseStatus);
    s.Text("recurrencePattern", &R::m_pRecurrencePattern);
    s.Number("recurrenceType", &R::m_recurrenceType);
    s.When("clipStart", &R::m_pClipStart);
    s.When("clipEnd", &R::m_pClipEnd);
    s.Number("recurFrequency", &R::m_recurFrequency);
    s.Number("interval", &R::m_interval);
    s.HexNumber("endType", &R::m_endType);
    s.Number("occurrenceCount", &R::m_occurrenceCount);
    s.Number("everyWeekday", &R::m_everyWeekday);
    s.HexNumber("dayMask", &R::m_dayMask);
    s.Number("dayOfMonth", &R::m_dayOfMonth);
    s.Number("monthlyNth", &R::m_monthlyNth);
    s.HexNumber("yearlyWord", &R::m_yearlyWord);
    s.Number("yearlyNth", &R::m_yearlyNth);
    s.Text("toAttendeesString", &R::m_pToAttendeesString);
    s.Text("allAttendeesString", &R::m_pAllAttendeesString);
    s.Text("meetingWorkspaceUrl", &R::m_pMeetingWorkspaceUrl);
    s.Number("conferencingCheck", &R::m_conferencingCheck);
    s.Number("conferencingType", &R::m_conferencingType);
    s.Text("directory", &R::m_pDirectory);
    s.Text("organizerAlias", &R::m_pOrganizerAlias);
    s.Number("autoStartCheck", &R::m_autoStartCheck);
    s.Text("collaborateDoc", &R::m_pCollaborateDoc);
    s.Text("netShowUrl", &R::m_pNetShowUrl);
    s.Number("allowExternalCheck", &R::m_allowExternalCheck);
    s.Text("onlinePassword", &R::m_pOnlinePassword);
}

// The task members of the message record.
void PrintTask(const MessageRecord& m, bool ansi) {
    using R = MessageRecord;
    Section<R> s("task", m, ansi);
    s.Text("owner", &R::m_pTaskOwner);
    s.Text("assigner", &R::m_pTaskAssigner);
    s.When("startDate", &R::m_pTaskStartDate);
    s.When("dueDate", &R::m_pTaskDueDate);
    s.When("dateCompleted", &R::m_pTaskDateCompleted);
    s.Text("role", &R::m_pTaskRole);
    s.Number("statusSet", &R::m_taskStatusSet);
    s.Number("status", &R::m_taskStatus);
    s.Number("teamTask", &R::m_teamTask);
    s.Number("complete", &R::m_taskComplete);
    s.Number("actualEffort", &R::m_taskActualEffort);
    s.Number("estimatedEffort", &R::m_taskEstimatedEffort);
    s.Number("acceptanceState", &R::m_taskAcceptanceState);
    if (m.m_percentComplete != 0)
        std::printf("task.percentComplete\t%g\n", std::bit_cast<double>(m.m_percentComplete));
    s.Binary("globalId", &R::m_pTaskGlobalId);
    s.Number("ordinal", &R::m_taskOrdinal);
    s.Number("ownership", &R::m_taskOwnership);
}

void PrintJournal(const JournalRecord& j, bool ansi) {
    using R = JournalRecord;
    Section<R> s("journal", j, ansi);
    s.When("start", &R::m_pLogStart);
    s.When("end", &R::m_pLogEnd);
    s.Text("type", &R::m_pLogType);
    s.Number("duration", &R::m_logDuration);
    s.Number("documentSaved", &R::m_logDocumentSaved);
    s.Number("documentRouted", &R::m_logDocumentRouted);
    s.Number("documentPrinted", &R::m_logDocumentPrinted);
    s.Number("documentPosted", &R::m_logDocumentPosted);
}

int Item(const Options& o) {
    if (o.args.empty()) {
        std::fprintf(stderr, "usage: pstdump item FILE NID [--body] [--codepage N]\n");
        return 2;
    }
    bool body = false;
    for (std::size_t i = 0; i < o.args.size(); ++i) {
        body |= o.args[i] == "--body";
        if (o.args[i] == "--codepage" && i + 1 < o.args.size())
            SetAnsiCodePage(static_cast<unsigned>(std::strtoul(o.args[i + 1].c_str(), nullptr, 0)));
    }
    const std::uint64_t nid = std::strtoull(o.args[0].c_str(), nullptr, 0);
    StderrTarget target;
    auto r = OpenIndexed(o, target, true);
    if (!r) return 1;
    r->LoadNamedPropertyMap();
    r->m_nodes = r->BuildFolderTree();
    r->InvalidateNodeLookup();
    auto item = r->ReadMessageWithEntryId(nid);
    if (!item) {
        std::fprintf(stderr, "pstdump: node 0x%" PRIX64 " cannot be read as an item\n", nid);
        return 1;
    }
    const bool ansi = r->m_nPstFileType == 1;
    t_itemCodePage = item->m_nCodePage;
    auto text = [&](const FieldBuffer& f) { return Utf8(FieldText(f, ansi, t_itemCodePage)); };
    std::printf("kind\t%d %s\n", item->m_kind, KindName(item->m_kind));
    std::printf("class\t%s\n", text(item->m_pClass).c_str());
    std::printf("created\t%s\n", Time(item->m_pCreationTime).c_str());
    std::printf("entry id\t%s\n", item->m_pEntryIdHex ? Utf8(*item->m_pEntryIdHex).c_str() : "-");
    if (const MessageRecord* m = item->m_pMessage.get()) {
        std::printf("subject\t%s\n",
                    m->m_pSubject ? text(m->m_pSubject->m_pText).c_str() : "");
        std::printf("representing\t%s <%s> (%s)\n", text(m->m_pSentRepresentingName).c_str(),
                    text(m->m_pSentRepresentingEmailAddress).c_str(),
                    text(m->m_pSentRepresentingAddressType).c_str());
        std::printf("sender\t<%s> (%s)\n", text(m->m_pSenderEmailAddress).c_str(),
                    text(m->m_pSenderAddressType).c_str());
        std::printf("to\t%s\ncc\t%s\nbcc\t%s\n", text(m->m_pDisplayTo).c_str(), text(m->m_pDisplayCc).c_str(),
                    text(m->m_pDisplayBcc).c_str());
        std::printf("delivered\t%s\n", Time(m->m_pMessageDeliveryTime).c_str());
        std::printf("code page\t%d\n", m->m_internetCodepage);
        std::printf("rtf\t%s\n", m->m_pRtfCompressed ? "yes" : "no");
        if (m->m_pBody) {
            const std::string plain = text(m->m_pBody);
            std::printf("body\t%zu bytes (UTF-8) sha256 %s\n", plain.size(),
                        Sha256::Hex(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()).c_str());
            if (body) std::printf("%s\n", plain.c_str());
        }
        if (m->m_pHtml) {
            std::printf("html\t%" PRIu64 " bytes sha256 %s\n", m->m_cbHtml,
                        Sha256::Hex(m->m_pHtml->data(), m->m_pHtml->size() - 2).c_str());
            if (body) std::fwrite(m->m_pHtml->data(), 1, m->m_pHtml->size() - 2, stdout), std::printf("\n");
        }
    }
    int index = 0;
    for (AttachmentRecord* a = item->m_pAttachments.get(); a; a = a->m_pNext.get()) {
        Bytes data;
        int rc = 1;
        if (a->m_pData) {
            data.assign(a->m_pData->begin(), a->m_pData->end() - 2);
        } else {
            r->m_bFillDataBuffer = 1;
            r->m_pDataBuffer = &data;
            r->m_pDataBufferPos = 0;
            rc = r->ReadAttachmentData(r->m_ppNamedProps.get(), a, nullptr);
            r->m_pDataBuffer = nullptr;
            r->m_bFillDataBuffer = 0;
            if (data.size() > a->m_cbData) data.resize(static_cast<std::size_t>(a->m_cbData));
        }
        const FieldBuffer& name = a->m_pLongFileName ? a->m_pLongFileName : a->m_pFileName;
        std::printf("attachment %d\tname=%s\tmime=%s\tcid=%s\tmethod=%d\tnid=0x%X\tbid=0x%" PRIX64
                    "\tsize=%zu\tsha256=%s%s\n",
                    ++index, Utf8(FieldText(name, false, 0)).c_str(), Utf8(FieldText(a->m_pMimeTag, false, 0)).c_str(),
                    Utf8(FieldText(a->m_pContentId, false, 0)).c_str(), a->m_method, a->m_nid, a->m_bid, data.size(),
                    Sha256::Hex(data.data(), data.size()).c_str(), rc == 1 ? "" : "\t(incomplete)");
    }
    if (item->m_pContact) PrintContact(*item->m_pContact, ansi);
    PrintDistributionList(*item);
    if (item->m_pAppointment) PrintAppointment(*item->m_pAppointment, ansi);
    if (item->m_pMessage) PrintTask(*item->m_pMessage, ansi);
    if (item->m_pJournal) PrintJournal(*item->m_pJournal, ansi);
    return 0;
}

Registration itemCommand("item", Item);

}  // namespace
}  // namespace qt::pstdump

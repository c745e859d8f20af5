#include "app/core/item_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>

#include "app/core/app_core.h"
#include "items/appointment_record.h"
#include "items/attachment_record.h"
#include "items/contact_record.h"
#include "items/field_rules.h"
#include "items/message_record.h"
#include "platform/file.h"
#include "platform/filetime.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/workfolder.h"
#include "storage/pst_class.h"
#include "writers/mime/mime_body.h"
#include "writers/mime/mime_coders.h"
#include "writers/mime/message_writer.h"
#include "writers/text_output.h"
#include "writers/writer_files.h"

namespace qt {

namespace {

constexpr const char* kPreviewFolderName = "preview";
// The FILETIME of 1970-01-01 00:00:00 UTC, the one instant whose calendar
// time is 0.
constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ULL;

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// ------------------------------------------------------------------ texts

// A text member of an item: 8-bit text (ansi) in the item's code page.
std::u16string Text(const FieldBuffer& field, bool ansi, std::uint32_t codePage) {
    return field ? FieldText(field, ansi, codePage) : std::u16string();
}

// A UTF-16 text of the attachment records (UTF-16 in both layouts).
std::u16string AttachmentText(const FieldBuffer& field) { return Text(field, false, 0); }

std::u16string AttachmentName(const AttachmentRecord& a) {
    if (a.m_pLongFileName) return AttachmentText(a.m_pLongFileName);
    if (a.m_pFileName) return AttachmentText(a.m_pFileName);
    return {};
}

std::u16string Format(const std::tm& t, const char* format) {
    char text[128];
    const std::size_t n = std::strftime(text, sizeof text, format, &t);
    return U16(std::string_view(text, n));
}

std::optional<std::tm> LocalOf(std::int64_t calendarTime) {
    const auto t = static_cast<std::time_t>(calendarTime);
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::nullopt;
    return local;
}

// A time field through the calendar-time conversion: nothing when absent,
// *failed set when the value cannot be converted, else the local time.
std::optional<std::tm> CalendarLocal(const FieldBuffer& field, bool* failed) {
    *failed = false;
    const std::optional<std::uint64_t> ft = FieldFileTime(field);
    if (!ft) return std::nullopt;
    const std::int64_t calendar = PstClass::FileTimeToCTime(*ft);
    if (calendar == 0 && *ft != kUnixEpochFileTime) {
        *failed = true;
        return std::nullopt;
    }
    return LocalOf(calendar);
}

// ------------------------------------------------------------------ files

bool WriteFile(const std::string& path, std::string_view bytes) {
    std::string error;
    return WriteOutputFile(Utf8ToUtf16(path), ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                       bytes.size()),
                           false, &error) == WriteOutcome::kWritten;
}

bool ReadFile(const std::string& path, std::string& out) {
    const std::optional<Bytes> bytes = ReadWholeFile(Utf8ToUtf16(path));
    if (!bytes) return false;
    out.assign(bytes->begin(), bytes->end());
    return true;
}

// ------------------------------------------------------------------ MHT

std::string Base64Decode(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = MimeBase64DecodeChar(static_cast<unsigned char>(c));
        if (v >= 64) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// A header value as UTF-8: one encoded word "=?charset?B?...?=" (as the
// writer makes them) decoded, any other text taken as UTF-8 when valid and in
// the ANSI code page otherwise.
std::string HeaderTextToUtf8(std::string_view value) {
    const std::string v = Trim(value);
    if (v.size() > 8 && v.compare(0, 2, "=?") == 0 && v.compare(v.size() - 2, 2, "?=") == 0) {
        const std::size_t q1 = v.find('?', 2);
        const std::size_t q2 = q1 == std::string::npos ? q1 : v.find('?', q1 + 1);
        if (q2 != std::string::npos && q2 == q1 + 2 && (v[q1 + 1] == 'B' || v[q1 + 1] == 'b')) {
            const std::string charset = Lower(v.substr(2, q1 - 2));
            const std::string bytes = Base64Decode(std::string_view(v).substr(q2 + 1, v.size() - 2 - (q2 + 1)));
            if (charset == "utf-8" || charset == "utf8") return HtmlBytesToUtf8(bytes);
            return Utf16ToUtf8(CharsetToUtf16(bytes, charset));
        }
    }
    return HtmlBytesToUtf8(v);
}

std::string MediaTypeOf(const CMimeBody& part) {
    const CMimeHeaderField* field = part.GetField(CMimeConst::ContentType());
    if (!field) return {};
    std::string bare;
    field->GetBareValue(bare);
    return Lower(Trim(bare));
}

// The type a part is served with: what the bytes of a common image format
// say, else its declared type.
std::string ServedType(const std::string& declared, std::string_view bytes) {
    auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
    if (starts("\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (starts("BM")) return "image/bmp";
    if (bytes.size() >= 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return declared;
}

std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
        }
    }
    return out;
}

void CollectParts(const CMimeBody& body, const CMimeBody*& html, const CMimeBody*& plain,
                  std::vector<const CMimeBody*>& all, int depth) {
    if (depth > 64) return;
    for (const auto& part : body.Parts()) {
        if (!part) continue;
        const std::string type = MediaTypeOf(*part);
        if (!part->Parts().empty()) {
            CollectParts(*part, html, plain, all, depth + 1);
            continue;
        }
        all.push_back(part.get());
        if (!html && type == "text/html") html = part.get();
        if (!plain && type == "text/plain" && part->GetContentLength() > 0) plain = part.get();
    }
}

std::string_view ContentOf(const CMimeBody& part) {
    const std::uint8_t* data = part.GetContent();
    return data ? std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(part.GetContentLength()))
                : std::string_view();
}

// A text part as UTF-8: in the charset it names, else as HtmlBytesToUtf8 finds it.
std::string TextOf(const CMimeBody& part) {
    const std::string charset = Lower(Trim(part.GetParameter(CMimeConst::ContentType(), "charset")));
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return HtmlBytesToUtf8(ContentOf(part));
    return Utf16ToUtf8(CharsetToUtf16(ContentOf(part), charset));
}

}  // namespace

// ---------------------------------------------------------------------- kind

int DecidePreviewKind(std::int32_t itemKind, std::u16string_view classText) {
    switch (itemKind) {
        case kItemMail: case kItemJournal: case kItemStickyNote: case kItemTask: case kItemOther: case kItemReport:
            if (classText != u"IPM.DistList") return kPreviewMail;
            return itemKind == kItemOther ? kPreviewDistList : kPreviewNone;
        case kItemContact: return kPreviewContact;
        case kItemAppointment: return kPreviewAppointment;
        default: return kPreviewNone;
    }
}

std::u16string ItemPreview::AttachmentsLabel() const {
    return ShownAttachments().empty() ? std::u16string() : std::u16string(u"Attachments: ");
}

std::u16string ItemPreview::ShownPlainText() const {
    return note.empty() ? plainText : note + u"\n\n" + plainText;
}

std::vector<std::u16string> ItemPreview::ShownAttachments() const {
    std::vector<std::u16string> out;
    for (const std::u16string& name : attachments)
        if (!name.empty() && !EqualsAsciiNoCase(name, kRtfBodyAttachmentName)) out.push_back(name);
    return out;
}

// --------------------------------------------------------------------- files

std::string PreviewFolder(const std::string& workFolder) {
    if (workFolder.empty()) return {};
    std::string dir = workFolder;
    if (dir.back() != '/') dir += '/';
    dir += kPreviewFolderName;
    if (!MakeWorkSubFolder(dir)) return {};
    return dir + '/';
}

void CleanPreviewFolder(const std::string& previewFolder) {
    if (!previewFolder.empty()) EmptyWorkFolder(previewFolder);
}

std::string UniquePreviewName(const std::string& folder) {
    if (folder.empty()) return {};
    std::string name = folder;
    if (name.back() != '/') name += '/';
    name = MakeUniqueFile(name, "Tmp", ".tmp");
    if (name.empty()) return {};
    RemoveWorkFile(name);
    name.resize(name.size() - 4);  // without ".tmp"
    return name;
}

std::string CreateBlankPreviewPage(const std::string& folder) {
    if (folder.empty()) return {};  // never a relative path
    std::string base = UniquePreviewName(folder);
    if (base.empty()) base = folder + (folder.back() == '/' ? "" : "/") + "TmpBlank";
    const std::string path = base + ".html";
    std::string bytes = "\xFF\xFE";
    bytes += Utf16ToLeBytes(u"<html><head><title></title></head><body></body></html>");
    WriteFile(path, bytes);
    return path;
}

// --------------------------------------------------------------------- panes

std::vector<DetailRow> ContactDetails(const ItemRecord& item, bool ansi) {
    std::vector<DetailRow> rows;
    if (!item.m_pContact) return rows;
    const ContactRecord& c = *item.m_pContact;
    auto text = [&](const FieldBuffer& f) { return Text(f, ansi, item.m_nCodePage); };
    auto add = [&](const char16_t* label, const FieldBuffer& f) { rows.emplace_back(label, text(f)); };

    std::u16string fullName;
    for (const FieldBuffer* part :
         {&c.m_pDisplayNamePrefix, &c.m_pGivenName, &c.m_pMiddleName, &c.m_pSurname, &c.m_pGeneration})
        if (*part) fullName += text(*part) + u" ";
    rows.emplace_back(u"Full Name", fullName);
    add(u"Company", c.m_pCompanyName);
    add(u"Job Title", c.m_pTitle);
    if (c.m_pEmail1OriginalDisplayName || ansi)
        add(u"Email Address1", c.m_pEmail1OriginalDisplayName);
    else
        add(u"Email Address1", c.m_pAltEmailAddress);
    add(u"Email Address2", c.m_pEmail2OriginalDisplayName);
    add(u"Email Address3", c.m_pEmail3OriginalDisplayName);
    add(u"Home Page", c.m_pBusinessHomePage);
    rows.emplace_back(u"Note", item.m_pMessage ? text(item.m_pMessage->m_pBody) : std::u16string());
    add(u"Business Fax Number", c.m_pBusinessFaxNumber);
    add(u"Business Phone Number", c.m_pBusinessTelephoneNumber);
    add(u"Business Phone Number 2", c.m_pBusiness2TelephoneNumber);
    add(u"Car Phone Number", c.m_pCarTelephoneNumber);
    add(u"Home Fax Number", c.m_pHomeFaxNumber);
    add(u"Home Phone Number", c.m_pHomeTelephoneNumber);
    add(u"Home Phone Number 2", c.m_pHome2TelephoneNumber);
    add(u"ISDN Phone Number", c.m_pIsdnNumber);
    add(u"Mobile Phone Number", c.m_pMobileTelephoneNumber);
    add(u"Other Phone Number", c.m_pOtherTelephoneNumber);
    add(u"Pager phone Number", c.m_pPagerTelephoneNumber);
    add(u"Primary Fax Number", c.m_pPrimaryFaxNumber);
    add(u"Primary Phone Number", c.m_pPrimaryTelephoneNumber);
    add(u"Radio Phone Number", c.m_pRadioTelephoneNumber);
    add(u"Telex Number", c.m_pTelexNumber);
    add(u"TTY/TDD Number", c.m_pTelecommunicationsDeviceForDeafTelephoneNumber);
    add(u"Callback Number", c.m_pCallbackTelephoneNumber);
    add(u"Company Main Phone Number", c.m_pCompanyMainTelephoneNumber);
    add(u"Assistant Phone Number", c.m_pAssistantTelephoneNumber);
    add(u"Home Street", c.m_pHomeAddressStreet);
    add(u"Home City", c.m_pHomeAddressCity);
    add(u"Home State", c.m_pHomeAddressStateOrProvince);
    add(u"Home Postal Code", c.m_pHomeAddressPostalCode);
    add(u"Home Country", c.m_pHomeAddressCountry);
    add(u"Business Street", c.m_pStreetAddress);
    add(u"Business City", c.m_pLocality);
    add(u"Business State", c.m_pStateOrProvince);
    add(u"Business Postal Code", c.m_pPostalCode);
    add(u"Business Country", c.m_pCountry);
    add(u"Other Street", c.m_pOtherAddressStreet);
    add(u"Other City", c.m_pOtherAddressCity);
    add(u"Other State", c.m_pOtherAddressStateOrProvince);
    add(u"Other Postal Code", c.m_pOtherAddressPostalCode);
    add(u"Other Country", c.m_pOtherAddressCountry);
    add(u"Department", c.m_pDepartmentName);
    add(u"Manager Name", c.m_pManagerName);
    add(u"Assistant Name", c.m_pAssistant);
    add(u"Office Location", c.m_pOfficeLocation);
    add(u"Profession", c.m_pProfession);
    add(u"NickName", c.m_pNickname);
    add(u"Spouse/Partner Name", c.m_pSpouseName);
    add(u"Display Name prefix", c.m_pDisplayNamePrefix);
    add(u"Display Name Suffix", c.m_pGeneration);

    // A date that cannot be converted: "Unknown" for the birthday, nothing
    // for the anniversary; one that cannot be shown in local time: nothing.
    auto date = [](const FieldBuffer& f, const char16_t* onFailure) {
        bool failed = false;
        const std::optional<std::tm> local = CalendarLocal(f, &failed);
        if (failed) return std::u16string(onFailure);
        return local ? Format(*local, "%Y,%m,%d") : std::u16string();
    };
    rows.emplace_back(u"Birthday", date(c.m_pBirthday, u"Unknown"));
    rows.emplace_back(u"Wedding Anniversary", date(c.m_pWeddingAnniversary, u""));
    add(u"Internet Free Busy Address", c.m_pFreeBusyLocation);
    return rows;
}

std::vector<DetailRow> AppointmentDetails(const ItemRecord& item, bool ansi) {
    std::vector<DetailRow> rows;
    if (!item.m_pAppointment) return rows;
    const AppointmentRecord& a = *item.m_pAppointment;
    const MessageRecord* e = item.m_pMessage.get();
    auto text = [&](const FieldBuffer& f) { return Text(f, ansi, item.m_nCodePage); };

    auto whole = [](const FieldBuffer& f) -> std::u16string {
        const std::optional<std::uint64_t> ft = FieldFileTime(f);
        if (!ft) return {};
        const std::optional<std::tm> local = FileTimeToLocal(*ft);
        return local ? Format(*local, "%Y/%m/%d %H:%M:%S") : std::u16string(u"Invalid DateTime");
    };
    auto stamp = [](const FieldBuffer& f) -> std::u16string {
        bool failed = false;
        const std::optional<std::tm> local = CalendarLocal(f, &failed);
        return local ? Format(*local, "%Y%m%dT%H%MZ") : std::u16string();
    };
    static constexpr const char16_t* kShowAs[] = {u"TRANSP:TRANSPARENT", u"STATUS:TENTATIVE", u"STATUS:CONFIRMED",
                                                  u"STATUS:CONFIRMED"};
    static constexpr const char16_t* kLabels[] = {
        u"CATEGORIES:NONE",     u"CATEGORIES:IMPORTANT",         u"CATEGORIES:BUSINESS",
        u"CATEGORIES:PERSONAL", u"CATEGORIES:VACATION",          u"CATEGORIES:MUST-ATTEND",
        u"CATEGORIES:TRAVEL-REQUIRED", u"CATEGORIES:NEEDS-PREPARATION", u"CATEGORIES:BIRTHDAY",
        u"CATEGORIES:ANNIVERSARY", u"CATEGORIES:PHONE-CALL"};

    rows.emplace_back(u"Time Zone String", text(a.m_pTimeZoneDescription));
    rows.emplace_back(u"Appointment Start", whole(a.m_pAppointmentStartWhole));
    rows.emplace_back(u"Appointment End", whole(a.m_pAppointmentEndWhole));
    rows.emplace_back(u"Location", text(a.m_pLocation));
    rows.emplace_back(u"Show As", a.m_hasBusyStatus && a.m_busyStatus >= 0 && a.m_busyStatus <= 3
                                      ? std::u16string(kShowAs[a.m_busyStatus])
                                      : std::u16string());
    rows.emplace_back(u"Label", a.m_appointmentColor >= 0 && a.m_appointmentColor <= 10
                                    ? std::u16string(kLabels[a.m_appointmentColor])
                                    : std::u16string());
    rows.emplace_back(u"Alarm Minutes", a.m_reminderSet != 0 && a.m_reminderDelta != 0
                                            ? U16(std::to_string(a.m_reminderDelta))
                                            : std::u16string());
    rows.emplace_back(u"Importance",
                      e && e->m_importance != 0 ? U16(std::to_string(e->m_importance)) : std::u16string());
    rows.emplace_back(u"Summary", e && e->m_pSubject ? text(e->m_pSubject->m_pText) : std::u16string());
    rows.emplace_back(u"Description", e ? text(e->m_pBody) : std::u16string());
    rows.emplace_back(u"Date Created", stamp(item.m_pCreationTime));
    rows.emplace_back(u"Modify date", stamp(item.m_pLastModificationTime));
    return rows;
}

std::vector<DetailRow> DistListMemberRows(const ItemRecord& item) {
    std::vector<DetailRow> rows;
    if (!item.m_pDistListMembers) return rows;
    for (const DistListMember& m : *item.m_pDistListMembers)
        rows.emplace_back(m.m_displayName, m.m_addressType + u" " + m.m_emailAddress + u" " + m.m_tag);
    return rows;
}

// ----------------------------------------------------------------------- MHT

std::optional<PreviewDocument> ReadMhtDocument(std::string_view mht) {
    if (mht.empty()) return std::nullopt;
    CMimeMessage message;
    if (message.Load(mht.data(), mht.size()) == 0) return std::nullopt;

    const CMimeBody* html = nullptr;
    const CMimeBody* plain = nullptr;
    std::vector<const CMimeBody*> parts;
    const std::string topType = MediaTypeOf(message);
    if (message.Parts().empty()) {
        parts.push_back(&message);
        if (topType == "text/html") html = &message;
        else if ((topType.empty() || topType == "text/plain") && message.GetContentLength() > 0) plain = &message;
    } else {
        CollectParts(message, html, plain, parts, 0);
    }
    if (!html && !plain) return std::nullopt;

    PreviewDocument doc;
    if (html) {
        doc.html = TextOf(*html);
    } else {
        std::string text = TextOf(*plain);
        doc.html = "<html><head><title></title></head><body><pre style=\"white-space: pre-wrap\">" +
                   EscapeHtml(text) + "</pre></body></html>";
    }
    // Only the parts the page can name are kept: a message's other
    // attachments may be large and the page never asks for them.
    std::optional<std::string> decoded;
    auto named = [&](const std::string& key) {
        if (key.empty()) return false;
        if (doc.html.find(key) != std::string::npos) return true;
        if (!decoded) decoded = PercentDecode(doc.html);
        return decoded->find(key) != std::string::npos;
    };
    for (const CMimeBody* part : parts) {
        if (part == html || part == plain) continue;
        const std::string_view bytes = ContentOf(*part);
        std::string id;
        if (const char* value = part->GetFieldValue(CMimeConst::ContentId())) id = Trim(value);
        if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
        std::string name;
        std::string raw = part->GetParameter(CMimeConst::ContentType(), CMimeConst::Name());
        if (!raw.empty()) name = HeaderTextToUtf8(raw);
        std::string location;
        if (const char* value = part->GetFieldValue("Content-Location")) location = Trim(value);
        const bool byId = named(id), byLocation = named(location), byName = named(name);
        if (!byId && !byLocation && !byName) continue;
        PreviewPart served{ServedType(MediaTypeOf(*part), bytes), std::string(bytes)};
        if (byLocation) doc.partsByLocation.emplace(location, served);
        if (byName) doc.partsByLocation.emplace(name, served);
        if (byId) doc.partsByContentId.emplace(id, std::move(served));
    }
    return doc;
}

// ------------------------------------------------------------------- preview

ItemPreview BuildPreviewOfItem(PstClass& reader, ItemRecord& item, std::uint64_t nid, const PreviewRow& row,
                               const std::string& previewFolder) {
    ItemPreview p;
    if (!item.m_pMessage) return p;
    const bool ansi = reader.m_nPstFileType == 1;
    MessageRecord& message = *item.m_pMessage;
    p.read = true;
    p.kind = DecidePreviewKind(item.m_kind, Text(item.m_pClass, ansi, item.m_nCodePage));

    // A file the preview folder cannot take (the disk is full, ...) is the
    // work folder's fault, told in the note of a mail.
    std::string workFault;
    bool rtfLost = false;
    auto noteFailedWrite = [&](const std::string& path, int error) {
        if (error && workFault.empty()) workFault = WorkFolderWriteText(path, error);
    };
    ForgetFailedWrite();
    const std::string base = UniquePreviewName(previewFolder);
    if (base.empty() && !previewFolder.empty()) noteFailedWrite(previewFolder, errno);
    if (p.kind == kPreviewMail && !base.empty()) {
        p.mhtPath = base + ".mht";
        // The page shows the body and the parts it names: the data of the
        // other attachments are neither read nor written.
        SaveEmlOfPage(reader, &item, Utf8ToUtf16(p.mhtPath), nid, 0, Utf8ToUtf16(previewFolder));
        if (reader.m_nLastWriteResult != 1) {
            noteFailedWrite(p.mhtPath, FailedWriteError(p.mhtPath));
            p.mhtPath.clear();
        }
    }
    if (p.kind == kPreviewMail) p.plainText = Text(message.m_pBody, ansi, item.m_nCodePage);
    if ((p.kind == kPreviewMail || p.kind == kPreviewContact || p.kind == kPreviewAppointment) && !base.empty() &&
        message.m_pRtfCompressed) {
        std::size_t decoded = 0;
        const Bytes& stored = *message.m_pRtfCompressed;
        const ByteView stream(stored.data(), stored.size() >= 2 ? stored.size() - 2 : 0);
        if (std::optional<Bytes> text = PstClass::DecompressRtf(stream, &decoded)) {
            const std::string_view file(reinterpret_cast<const char*>(text->data()), text->size());
            const std::string path = base + ".rtf";
            if (WriteFile(path, file)) {
                p.rtfPath = path;
                p.rtf.assign(file.substr(0, std::min(decoded, file.size())));
            } else if (const int error = FailedWriteError(path)) {
                noteFailedWrite(path, error);
                rtfLost = true;
            }
        }
    }

    p.to = Text(message.m_pDisplayTo, ansi, item.m_nCodePage);
    p.from = row.from;
    p.subject = row.subject;
    p.date = row.date;
    for (const AttachmentRecord* a = item.m_pAttachments.get(); a; a = a->m_pNext.get())
        p.attachments.push_back(AttachmentName(*a));

    switch (p.kind) {
        case kPreviewMail:
            p.htmlBody = message.m_pHtml.has_value();
            if (p.htmlBody && !p.mhtPath.empty()) {
                std::string mht;
                if (ReadFile(p.mhtPath, mht)) p.page = ReadMhtDocument(mht);
            }
            if (!workFault.empty() && ((p.htmlBody && !p.page) || rtfLost)) {
                // Without its page an HTML mail shows its plain text, saying why.
                const bool fallBack = p.htmlBody && !p.page;
                if (fallBack) p.htmlBody = false;
                p.note = u"[" + std::u16string(fallBack ? u"Shown as plain text" : u"The RTF body is not shown") +
                         u": " + Utf8ToUtf16(workFault) + u".]";
            }
            break;
        case kPreviewContact: p.details = ContactDetails(item, ansi); break;
        case kPreviewAppointment: p.details = AppointmentDetails(item, ansi); break;
        case kPreviewDistList: p.details = DistListMemberRows(item); break;
        default: break;
    }

    // The contact picture: the first attachment named "ContactPicture.jpg".
    if (p.kind == kPreviewContact || p.kind == kPreviewAppointment || p.kind == kPreviewDistList) {
        std::int32_t number = 0;
        for (const AttachmentRecord* a = item.m_pAttachments.get(); a; a = a->m_pNext.get()) {
            ++number;
            const std::u16string name = CQuillmendAppCore::MakeSafeFileName(AttachmentName(*a));
            if (!EqualsAsciiNoCase(name, kContactPictureName) || previewFolder.empty()) continue;
            const std::u16string saved =
                reader.SaveAttachment(&item, Utf8ToUtf16(previewFolder) + name, number, nid);
            if (reader.m_nLastWriteResult == 1) p.contactPicturePath = PathToUtf8(saved);
            break;
        }
    }
    return p;
}

ItemPreview BuildItemPreview(PstClass& reader, int mode, const PreviewRow& row, const std::string& previewFolder) {
    try {
        std::unique_ptr<ItemRecord> item;
        std::uint64_t nid = 0;
        if (mode == 3) {
            if (row.rowData < reader.m_heapBlockHits.size()) {
                const HeapBlockHit hit = reader.m_heapBlockHits[row.rowData];
                item = reader.ReadMessageAtOffset(hit.m_offset, hit.m_length);
            }
        } else if (row.rowData < reader.m_nodes.size()) {
            nid = reader.m_nodes[row.rowData].m_nid;
            item = reader.ReadMessageWithEntryId(nid);
        }
        if (!item) return {};
        ItemPreview p = BuildPreviewOfItem(reader, *item, nid, row, previewFolder);
        reader.FreeItemRecord(item);
        if (StopRequested()) return {};  // a stopped preview shows nothing
        return p;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace qt

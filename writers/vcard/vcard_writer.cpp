// The vCard writer (SaveAsVcf) of both readers: one contact as a vCard 2.1
// file. The card is composed in memory, written with one write, and its
// outcome recorded in PstClass::m_nLastWriteResult; the path is returned in
// every case.
//
// The two readers differ in the width of the item's text and in a few lines:
// the Unicode reader writes UTF-8 lines labelled "CHARSET=utf-8" when the
// non-English option is on (else text in the ANSI code page, a line it cannot
// hold in UTF-8, labelled so), the ANSI reader
// writes every line in the item's code page, without the alternate e-mail
// line. An 8-bit line that holds other than ASCII names its code page
// ("CHARSET=windows-1252"), so that its bytes, quoted-printable ones too, can
// be read back.
#include <cstdio>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "items/attachment_record.h"
#include "items/contact_record.h"
#include "items/message_record.h"
#include "platform/filetime.h"
#include "storage/pst_class.h"
#include "writers/mime/message_writer.h"
#include "writers/text_output.h"
#include "writers/vcard/vcard_text.h"

namespace qt {

namespace {

using C = ContactRecord;

// Base64 data lines: this many characters each, after one leading blank.
constexpr std::size_t kPhotoLine = 72;

// How a line's text is encoded. Switchable lines follow the non-English
// option (Unicode reader only); narrow lines are always in the ANSI code
// page, UTF-8 lines always UTF-8 (and say so).
enum class Form { kSwitchable, kNarrow, kUtf8 };

// A date as vCard writes it (1980-05-17): the local date of the instant. Any
// date the C library can show is written, before 1970 too; nothing for a
// value that is not a time or lies beyond the year 9999.
std::optional<std::string> VcardDate(const FieldBuffer& field) {
    const std::optional<std::uint64_t> ft = FieldFileTime(field);
    if (!ft) return std::nullopt;
    const std::optional<std::tm> local = FileTimeToLocal(*ft);
    if (!local || local->tm_year + 1900 > 9999) return std::nullopt;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday);
    return std::string(text);
}

// True when the text holds more than blanks.
bool HoldsText(std::u16string_view text) { return text.find_first_not_of(u" \t") != std::u16string_view::npos; }

bool IsAscii(std::string_view bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Attachment names are UTF-16 in both layouts.
bool NameContains(const FieldBuffer& name, std::u16string_view part) {
    return name && FieldText(name, false, 0).find(part) != std::u16string::npos;
}

template <class Width>
class VcardComposer {
public:
    VcardComposer(PstClass& reader, const ItemRecord& item)
        : m_reader(reader),
          m_item(item),
          m_c(*item.m_pContact),
          m_utf8(!Width::kAnsiFile && reader.m_bSupportNonEnglish != 0),
          m_codePage(OutputCodePage<Width>(item)) {}

    std::string Compose() {
        m_out.clear();
        Raw("BEGIN:VCARD");
        Raw("VERSION:2.1");
        if (m_c.m_pGivenName) {
            Compound("N", {&m_c.m_pSurname, &m_c.m_pGivenName, &m_c.m_pMiddleName, &m_c.m_pDisplayNamePrefix,
                           &m_c.m_pGeneration});
            Line("FN", FullName(), Form::kSwitchable);
        } else if (const std::u16string name = NameWithoutGivenName(); !name.empty()) {
            Compound("N", {&m_c.m_pSurname, nullptr, &m_c.m_pMiddleName, &m_c.m_pDisplayNamePrefix,
                           &m_c.m_pGeneration});
            Line("FN", EscapeVcardValue(name), Form::kSwitchable);
        }
        if (m_c.m_pCompanyName) {
            std::vector<std::u16string> org{Text(m_c.m_pCompanyName), Text(m_c.m_pDepartmentName)};
            CompoundText("ORG", org, Form::kSwitchable);
        }
        Field("NICKNAME", m_c.m_pNickname);
        Field("EMAIL", m_c.m_pEmail1OriginalDisplayName);
        if (!Width::kAnsiFile) Field("EMAIL", m_c.m_pAltEmailAddress, Form::kUtf8);
        Field("EMAIL", m_c.m_pEmail2OriginalDisplayName);
        Field("EMAIL", m_c.m_pEmail3OriginalDisplayName);
        Compound("ADR;TYPE=home", {&m_c.m_pHomeAddressPostOfficeBox, nullptr, &m_c.m_pHomeAddressStreet,
                                   &m_c.m_pHomeAddressCity, &m_c.m_pHomeAddressStateOrProvince,
                                   &m_c.m_pHomeAddressPostalCode, &m_c.m_pHomeAddressCountry});
        Label("LABEL;TYPE=home", m_c.m_pHomeAddress);
        Compound("ADR;TYPE=work", {&m_c.m_pPostOfficeBox, &m_c.m_pOfficeLocation, &m_c.m_pStreetAddress,
                                   &m_c.m_pLocality, &m_c.m_pStateOrProvince, &m_c.m_pPostalCode,
                                   &m_c.m_pCountry});
        Label("LABEL;TYPE=work", m_c.m_pWorkAddress);
        Compound("ADR;TYPE=postal", {&m_c.m_pOtherAddressPostOfficeBox, nullptr, &m_c.m_pOtherAddressStreet,
                                     &m_c.m_pOtherAddressCity, &m_c.m_pOtherAddressStateOrProvince,
                                     &m_c.m_pOtherAddressPostalCode, &m_c.m_pOtherAddressCountry});
        Label("LABEL;TYPE=postal", m_c.m_pOtherAddress);
        static constexpr struct {
            const char* name;
            FieldBuffer C::*field;
        } kPhones[] = {
            {"TEL;TYPE=work,fax", &C::m_pBusinessFaxNumber},
            {"TEL;TYPE=work,voice", &C::m_pBusinessTelephoneNumber},
            {"TEL;TYPE=work,voice", &C::m_pBusiness2TelephoneNumber},
            {"TEL;TYPE=car,voice", &C::m_pCarTelephoneNumber},
            {"TEL;TYPE=home,fax", &C::m_pHomeFaxNumber},
            {"TEL;TYPE=home,voice", &C::m_pHomeTelephoneNumber},
            {"TEL;TYPE=home,voice", &C::m_pHome2TelephoneNumber},
            {"TEL;TYPE=isdn", &C::m_pIsdnNumber},
            {"TEL;TYPE=cell,voice", &C::m_pMobileTelephoneNumber},
            {"TEL;TYPE=msg", &C::m_pOtherTelephoneNumber},
            {"TEL;TYPE=pager", &C::m_pPagerTelephoneNumber},
            {"TEL;TYPE=fax,pref", &C::m_pPrimaryFaxNumber},
            {"TEL;TYPE=phone,pref", &C::m_pPrimaryTelephoneNumber},
            {"TEL;VOICE;RADIO", &C::m_pRadioTelephoneNumber},
            {"EMAIL;TLX", &C::m_pTelexNumber},
            {"TEL;TTYTDD", &C::m_pTelecommunicationsDeviceForDeafTelephoneNumber},
            {"TEL;VOICE;CALLBACK", &C::m_pCallbackTelephoneNumber},
            {"TEL;VOICE;COMPANY", &C::m_pCompanyMainTelephoneNumber},
            {"TEL;VOICE;ASSISTANT", &C::m_pAssistantTelephoneNumber},
        };
        for (const auto& phone : kPhones) Field(phone.name, m_c.*phone.field, Form::kNarrow);
        Field("TITLE", m_c.m_pTitle);
        Field("ROLE", m_c.m_pProfession);
        Field("URL;WORK", m_c.m_pBusinessHomePage);
        Field("X-MS-ASSISTANT", m_c.m_pAssistant);
        Field("X-MS-MANAGER", m_c.m_pManagerName);
        Field("X-MS-SPOUSE", m_c.m_pSpouseName);
        Field("X-MS-IMADDRESS", m_c.m_pInstantMessagingAddress);
        if (const auto date = VcardDate(m_c.m_pBirthday)) Raw("BDAY:" + *date);
        if (const auto date = VcardDate(m_c.m_pWeddingAnniversary)) Raw("X-MS-ANNIVERSARY:" + *date);
        Field("FBURL", m_c.m_pFreeBusyLocation, Form::kUtf8);
        if (m_item.m_pMessage && m_item.m_pMessage->m_pBody)
            Line("NOTE", EscapeVcardValue(Text(m_item.m_pMessage->m_pBody)), Form::kSwitchable, true);
        Photo();
        Raw("END:VCARD");
        return std::move(m_out);
    }

private:
    std::u16string Text(const FieldBuffer& f) const { return FieldString<Width>(f, m_item.m_nCodePage); }

    OutputCharset CharsetOf(Form form) const {
        if (Width::kAnsiFile) return OutputCharset::kAnsi;
        switch (form) {
            case Form::kNarrow: return OutputCharset::kAnsi;
            case Form::kUtf8: return OutputCharset::kUtf8;
            case Form::kSwitchable: break;
        }
        return m_utf8 ? OutputCharset::kUtf8 : OutputCharset::kAnsi;
    }

    void Raw(const std::string& line) {
        m_out += line;
        m_out += "\r\n";
    }

    // One content line of an escaped value. A value that holds a line break,
    // and a line that is quoted-printable by its kind, is written
    // quoted-printable; no raw line break ever ends a line early.
    void Line(const std::string& name, const std::u16string& value, Form form, bool quotedPrintable = false) {
        const OutputCharset charset = FittingCharset(value, CharsetOf(form), m_codePage);
        const bool qp = quotedPrintable || HasLineBreak(value);
        const std::string bytes = EncodeText(value, charset, m_codePage);
        std::string head = name;
        if (charset == OutputCharset::kUtf8)
            head += ";CHARSET=utf-8";
        else if (!IsAscii(bytes))
            head += ";CHARSET=" + CodePageCharsetName(m_codePage);
        if (qp) head += ";ENCODING=QUOTED-PRINTABLE";
        head += ':';
        m_out += head;
        m_out += qp ? QuotedPrintableEncode(bytes, head.size()) : bytes;
        m_out += "\r\n";
    }

    // A single-valued text field, written when it exists (also when empty).
    void Field(const std::string& name, const FieldBuffer& f, Form form = Form::kSwitchable) {
        if (f) Line(name, EscapeVcardValue(Text(f)), form);
    }

    void Label(const std::string& name, const FieldBuffer& f) {
        if (f) Line(name, EscapeVcardValue(Text(f)), Form::kSwitchable, true);
    }

    void CompoundText(const std::string& name, const std::vector<std::u16string>& parts, Form form) {
        std::u16string value;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) value += u';';
            value += EscapeVcardValue(parts[i]);
        }
        Line(name, value, form);
    }

    // Absent fields (null) give empty components.
    void Compound(const std::string& name, std::initializer_list<const FieldBuffer*> fields) {
        std::vector<std::u16string> parts;
        for (const FieldBuffer* f : fields) parts.push_back(f ? Text(*f) : std::u16string());
        CompoundText(name, parts, Form::kSwitchable);
    }

    // Prefix, given, middle and surname, each followed by a blank, then the
    // generation.
    std::u16string FullName() const {
        std::u16string fn;
        for (const FieldBuffer* f : {&m_c.m_pDisplayNamePrefix, &m_c.m_pGivenName, &m_c.m_pMiddleName,
                                     &m_c.m_pSurname})
            if (*f) fn += Text(*f) + u' ';
        if (m_c.m_pGeneration) fn += Text(m_c.m_pGeneration);
        return EscapeVcardValue(fn);
    }

    // The formatted name of a contact without a given name: its prefix,
    // middle name, surname and generation, the ones that hold text joined by
    // one blank; else the first of the display name, the subject and the
    // "file under" name that holds text. Empty when the contact has no name.
    std::u16string NameWithoutGivenName() const {
        std::u16string name;
        for (const FieldBuffer* f : {&m_c.m_pDisplayNamePrefix, &m_c.m_pMiddleName, &m_c.m_pSurname,
                                     &m_c.m_pGeneration}) {
            const std::u16string part = Text(*f);
            if (!HoldsText(part)) continue;
            if (!name.empty()) name += u' ';
            name += part;
        }
        if (!name.empty()) return name;
        const SubjectRecord* subject = m_item.m_pMessage ? m_item.m_pMessage->m_pSubject.get() : nullptr;
        for (const FieldBuffer* f : {&m_item.m_pDisplayName, subject ? &subject->m_pText : nullptr,
                                     &m_c.m_pFileUnder})
            if (f && HoldsText(Text(*f))) return Text(*f);
        return {};
    }

    // The first attachment whose long file name contains "ContactPicture"
    // (case-sensitive), as base64 lines that each begin with one blank, then
    // an empty line. Nothing when its data cannot be read or is empty.
    void Photo() {
        AttachmentRecord* picture = nullptr;
        for (AttachmentRecord* a = m_item.m_pAttachments.get(); a && !picture; a = a->m_pNext.get())
            if (NameContains(a->m_pLongFileName, u"ContactPicture")) picture = a;
        if (!picture) return;
        Bytes staged;
        std::string_view data;
        if (picture->m_pData) {
            data = FieldBytes(picture->m_pData, picture->m_cbData);
        } else {
            if (LoadAttachmentData(m_reader, *picture, staged) != 1) return;
            data = std::string_view(reinterpret_cast<const char*>(staged.data()), staged.size());
        }
        if (data.empty()) return;
        m_reader.Base64EncodeToString(
            ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
        const std::string& text = m_reader.m_strBase64;
        Raw("PHOTO;ENCODING=BASE64:");
        for (std::size_t at = 0; at < text.size(); at += kPhotoLine) {
            m_out += ' ';
            m_out.append(text, at, kPhotoLine);
            m_out += "\r\n";
        }
        m_out += "\r\n";
    }

    PstClass& m_reader;
    const ItemRecord& m_item;
    const ContactRecord& m_c;
    bool m_utf8;
    std::uint32_t m_codePage;  // of 8-bit lines
    std::string m_out;
};

template <class Width>
std::u16string SaveCard(PstClass& reader, ItemRecord* item, const std::u16string& path) {
    int result = -1;
    std::string reason;
    try {
        if (!item || !item->m_pContact) {
            result = 0;
            reason = "the item holds no contact";
        } else {
            const std::string card = VcardComposer<Width>(reader, *item).Compose();
            result = WriteFileInPlace(path, card, &reason) ? 1 : -1;
        }
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unexpected error";
    }
    ReportWrite(reader, result, "vCard", path, reason);
    return path;
}

}  // namespace

std::u16string PstClass::SaveAsVcf(ItemRecord* item, const std::u16string& path) {
    return SaveCard<UnicodeItemText>(*this, item, path);
}

std::u16string Pst32Class::SaveAsVcf(ItemRecord* item, const std::u16string& path) {
    return SaveCard<AnsiItemText>(*this, item, path);
}

}  // namespace qt

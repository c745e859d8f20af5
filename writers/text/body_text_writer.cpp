// The body-text writer (SaveBodyAsText) of both readers: an item's plain-text
// body, else its HTML body, as a text file. Unicode files give UTF-16LE after
// the byte-order mark FF FE: the plain body as stored, an HTML body converted
// from its code page (0 meaning 1252). ANSI files give the body's bytes as
// stored, without a mark. Results: 1 written, 0 failed (no file left);
// PstClass::m_nLastWriteResult and a log line say the same.
#include <exception>
#include <string>

#include "items/message_record.h"
#include "platform/text.h"
#include "storage/pst_class.h"
#include "writers/text_output.h"

namespace qt {

namespace {

constexpr unsigned kDefaultHtmlCodePage = 1252;

template <class Width>
std::string BodyText(const ItemRecord& item) {
    std::string out = Width::kAnsiFile ? std::string() : std::string("\xFF\xFE");
    const MessageRecord* m = item.m_pMessage.get();
    if (!m) return out;
    if (m->m_pBody && m->m_cbBody != 0) {
        out += FieldBytes(m->m_pBody, m->m_cbBody);
    } else if (m->m_pHtml && m->m_cbHtml != 0) {
        const std::string_view html = FieldBytes(m->m_pHtml, m->m_cbHtml);
        if (Width::kAnsiFile) {
            out += html;
        } else {
            const unsigned cp = m->m_internetCodepage > 0 ? static_cast<unsigned>(m->m_internetCodepage)
                                                          : kDefaultHtmlCodePage;
            out += Utf16ToLeBytes(CodePageToUtf16(html, cp));
        }
    }
    return out;
}

template <class Width>
int SaveBody(PstClass& reader, ItemRecord* item, const std::u16string& path) {
    int result = -1;
    std::string reason;
    try {
        const std::string text = item ? BodyText<Width>(*item) : BodyText<Width>(ItemRecord());
        result = WriteFileInPlace(path, text, &reason) ? 1 : -1;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unexpected error";
    }
    ReportWrite(reader, result, "text", path, reason);
    return result == 1 ? 1 : 0;
}

}  // namespace

int PstClass::SaveBodyAsText(ItemRecord* item, const std::u16string& path) {
    return SaveBody<UnicodeItemText>(*this, item, path);
}

int Pst32Class::SaveBodyAsText(ItemRecord* item, const std::u16string& path) {
    return SaveBody<AnsiItemText>(*this, item, path);
}

}  // namespace qt

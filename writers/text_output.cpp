#include "writers/text_output.h"

#include "writers/writer_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/services.h"
#include "platform/text.h"
#include "storage/pst_class.h"

namespace qt {

std::string EncodeText(std::u16string_view text, OutputCharset charset, std::uint32_t ansiCodePage) {
    return charset == OutputCharset::kUtf8 ? Utf16ToUtf8(text) : Utf16ToCodePage(text, ansiCodePage);
}

OutputCharset FittingCharset(std::u16string_view text, OutputCharset charset, std::uint32_t ansiCodePage) {
    if (charset == OutputCharset::kUtf8 || Utf16ToCodePageExact(text, ansiCodePage)) return charset;
    return OutputCharset::kUtf8;
}

std::optional<std::uint64_t> FieldFileTime(const FieldBuffer& field) {
    if (!field) return std::nullopt;
    const ByteView b(*field);
    if (!b.Has(0, 8)) return std::nullopt;
    return b.U64(0);
}

std::string_view FieldBytes(const FieldBuffer& field, std::uint64_t length) {
    if (!field) return {};
    const std::size_t held = field->size() >= 2 ? field->size() - 2 : 0;
    const std::size_t n = length < held ? static_cast<std::size_t>(length) : held;
    return std::string_view(reinterpret_cast<const char*>(field->data()), n);
}

bool WriteFileInPlace(const std::u16string& path, std::string_view bytes, std::string* error) {
    const ByteView data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return WriteOutputFile(path, data, false, error) == WriteOutcome::kWritten;
}

void ReportWrite(PstClass& reader, int result, const char* kind, const std::u16string& path,
                 const std::string& reason) {
    reader.m_nLastWriteResult = result;
    if (result == 1) return;
    // A scope that collects failures takes it in place of the log.
    if (NoteWriteFailure(path, !reason.empty() ? reason
                               : result == 0   ? std::string("nothing to write")
                                               : std::string("the file cannot be written")))
        return;
    if (!reader.m_hProgressWnd) return;
    const std::string head = std::string(result == 0 ? "Nothing written to " : "Failed to write ") + kind + " file ";
    std::u16string line = U16(head) + path;
    if (!reason.empty()) line += U16(" (" + reason + ")");
    reader.m_hProgressWnd->Log(line);
}

}  // namespace qt

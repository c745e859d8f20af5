// The message writers' entry points: PstClass::SaveAsEml (both layouts),
// the MIME-body writers of both classes and Pst32Class::BuildEmbeddedMessage.
// Each builds the whole file in memory first, so a failure leaves no file
// behind; the result is reported in m_nLastWriteResult and, for a failure, in a
// log line.
#include <string>

#include "platform/text.h"
#include "storage/pst_class.h"
#include "writers/mime/message_writer.h"
#include "writers/text_output.h"
#include "writers/writer_files.h"

namespace qt {

namespace {

// Retry names of SaveAsEml: numbers counted up from the first one while taken.
constexpr std::uint64_t kMaxRetryNames = 1000000;

std::optional<Bytes> BuildMessage(PstClass& r, MessageStyle style, ItemRecord* item, std::uint64_t nid) {
    if (!item) return std::nullopt;
    try {
        return MessageWriter(r, style).Build(*item, nid);
    } catch (...) {
        return std::nullopt;
    }
}

const char* kNoMessage = "the item has no message to write";

// Writes the built file to path (no second name); returns path.
std::u16string WriteTo(PstClass& r, const std::optional<Bytes>& file, const std::u16string& path) {
    if (!file) {
        ReportWrite(r, -1, "EML", path, kNoMessage);
        return path;
    }
    std::string error;
    const bool ok = WriteOutputFile(path, *file, false, &error) == WriteOutcome::kWritten;
    ReportWrite(r, ok ? 1 : -1, "EML", path, error);
    return path;
}

}  // namespace

std::u16string PstClass::SaveAsEml(ItemRecord* item, const std::u16string& path, std::uint64_t nid,
                                   std::uint64_t counter, const std::u16string& baseName) {
    const std::optional<Bytes> file = BuildMessage(*this, MessageStyle::kEml, item, nid);
    if (!file) {
        ReportWrite(*this, -1, "EML", path, kNoMessage);
        return path;
    }
    std::string error;
    const WriteOutcome first = WriteOutputFile(path, *file, false, &error);
    if (first != WriteOutcome::kCannotCreate) {
        ReportWrite(*this, first == WriteOutcome::kWritten ? 1 : -1, "EML", path, error);
        return path;
    }
    // The path cannot be made: the first free name of base name + number +
    // ".eml", counting up from counter.
    std::u16string name;
    WriteOutcome outcome = WriteOutcome::kCannotCreate;
    for (std::uint64_t k = 0; k < kMaxRetryNames; ++k) {
        name = baseName + U16(std::to_string(counter + k)) + u".eml";
        outcome = WriteOutputFile(name, *file, true, &error);
        if (outcome != WriteOutcome::kExists) break;
    }
    ReportWrite(*this, outcome == WriteOutcome::kWritten ? 1 : -1, "EML", name, error);
    return name;
}

std::u16string PstClass::SaveMimeBody(ItemRecord* item, const std::u16string& path, std::uint64_t parentNid) {
    if (!item) {
        m_nLastWriteResult = 0;
        return path;
    }
    return WriteTo(*this, BuildMessage(*this, MessageStyle::kMimeBody, item, parentNid), path);
}

std::u16string Pst32Class::SaveMimeBody(ItemRecord* item, const std::u16string& path, std::uint64_t parentNid) {
    if (!item) {
        m_nLastWriteResult = 0;
        return path;
    }
    return WriteTo(*this, BuildMessage(*this, MessageStyle::kAnsiBody, item, parentNid), path);
}

std::u16string Pst32Class::BuildEmbeddedMessage(ItemRecord* item, const std::u16string& path,
                                                std::uint64_t parentNid) {
    return WriteTo(*this, BuildMessage(*this, MessageStyle::kAnsiMessage, item, parentNid), path);
}

}  // namespace qt

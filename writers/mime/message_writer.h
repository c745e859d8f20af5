// The MIME message writers of both reader classes, written once: an item's
// envelope, bodies, attachments, nested items and RTF body built into one
// CMimeMessage and stored into one buffer. The four writers differ in the
// points MessageStyle names; the attachment saver shares the attachment and
// nested-item steps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "items/item_record.h"
#include "platform/bytes.h"
#include "storage/pst_class.h"
#include "writers/mime/mime_body.h"
#include "writers/writer_files.h"

namespace qt {

class PstClass;
class CMimeBody;
class CMimeMessage;
struct AttachmentRecord;
struct MessageRecord;

enum class MessageStyle {
    kEml,          // PstClass::SaveAsEml: envelope; UTF-8 or ANSI output of UTF-16 text
    kMimeBody,     // PstClass::SaveMimeBody: the same without envelope
    kAnsiBody,     // Pst32Class::SaveMimeBody: no envelope, 8-bit text as stored
    kAnsiMessage,  // Pst32Class::BuildEmbeddedMessage: envelope, 8-bit text as stored
};

// How a nested item of each kind is written and attached.
struct NestedKind {
    const char* encoding;   // Content-Transfer-Encoding of its part
    const char* type;       // Content-Type of its part
    const char* extension;  // of its file name
};
// The row of an item kind; null for kinds that are not written.
const NestedKind* NestedKindOf(std::int32_t kind);

// The bytes of an attachment: inline data, or its block or data tree read
// through the reader's staging buffer (restored afterwards). 1, or -1 when
// the data cannot be read whole.
int LoadAttachmentData(PstClass& reader, AttachmentRecord& attachment, Bytes& data);

// The size of an attachment's data when a data tree holds kLargeValueSize
// bytes and more of them (PstClass::kLargeValueSize): such data are checked
// with CheckAttachmentData and streamed with StreamAttachmentData, never
// loaded. Nothing for smaller, inline or unreadable data.
std::optional<std::uint64_t> LargeAttachmentSize(PstClass& reader, const AttachmentRecord& attachment);
// Reads an attachment's data block by block and keeps nothing: 1 whole (its
// m_cbData then gives their size), -1 not (the damage noted as
// LoadAttachmentData notes it), 0 stopped.
int CheckAttachmentData(PstClass& reader, AttachmentRecord& attachment);
// An attachment's data, as LoadAttachmentData gives them, to consume block
// by block (inline data in one call).
ValueStream StreamAttachmentData(PstClass& reader, const AttachmentRecord& attachment,
                                 const ValueConsumer& consume);
// Tests: SetStreamedBlockHook, which tells of each block of attachment data
// streamed into what is written (StreamAttachmentData with a consumer, the
// large attachments of a stored message) and of every other large value.
void SetAttachmentBlockHook(std::function<void(std::uint64_t bytes)> hook);

// The block of the subnode level that holds an item's attachment objects: the
// item's own when it was read from an attachment, else that of its node.
std::uint64_t HolderLevelOf(PstClass& reader, const ItemRecord& item, std::uint64_t nid);

// The item embedded in an attachment (method 5), with its own attachments;
// null when it cannot be read.
std::unique_ptr<ItemRecord> ReadNestedItem(PstClass& reader, std::uint64_t holderLevel,
                                           AttachmentRecord& attachment);

// A file of a nested item's writer of kLargeValueSize bytes and more, as
// the content of its part: read in pieces when the message is stored, and
// removed when the last holder lets it go.
class NestedFileContent : public CMimeContentSource {
public:
    NestedFileContent(std::u16string path, std::uint64_t size) : m_path(std::move(path)), m_size(size) {}
    ~NestedFileContent() override;
    NestedFileContent(const NestedFileContent&) = delete;
    NestedFileContent& operator=(const NestedFileContent&) = delete;

    std::uint64_t Size() const override { return m_size; }
    Delivery Deliver(const MimeSink& consume) const override;
    std::string NotWholeReason() const override { return m_reason; }
    // What a store tells when the file cannot be read back whole.
    void SetNotWholeReason(std::string reason) { m_reason = std::move(reason); }

private:
    std::u16string m_path;
    std::uint64_t m_size;
    std::string m_reason = "its temporary file cannot be read back";
};

// What a nested item's writer wrote: its bytes, or its file when that is
// large (then bytes is empty).
struct NestedContent {
    Bytes bytes;
    std::shared_ptr<NestedFileContent> file;
};

// Writes a nested item with the writer of its kind (through the reader's
// virtual operations, or BuildEmbeddedMessage for the ANSI writers) to a
// private file in the work folder and reads it back, or, when the file holds
// kLargeValueSize bytes and more, keeps the file to be read when it is
// written; the file is removed then.
// Nothing when the kind has no writer, the writer fails or nests too deep.
// What could not be written (all of it, or parts of a file that was
// written) goes to *lost, empty when nothing was lost.
std::optional<NestedContent> WriteNestedItem(PstClass& reader, ItemRecord& nested, bool ansiWriters,
                                             std::string* lost = nullptr);

class MessageWriter {
public:
    MessageWriter(PstClass& reader, MessageStyle style);

    // The stored message of an item; nothing when the item has no message
    // record or the message cannot be stored.
    std::optional<Bytes> Build(ItemRecord& item, std::uint64_t nid);
    // Build in two steps: the message with every part in memory (it holds
    // copies of all it needs: nothing of the item or the reader), then its
    // stored bytes.
    std::unique_ptr<CMimeMessage> Compose(ItemRecord& item, std::uint64_t nid);
    static std::optional<Bytes> Store(const CMimeMessage& msg);

    // For a page that shows the message (the preview): an attachment whose
    // Content-ID or file name the HTML body does not hold (as it is or
    // percent-decoded) gets a part with its name and no data, and its data
    // are not read; one the body names is written whole. Off by default.
    void LeaveOutUnreferencedData(bool leaveOut) { m_bReferencedDataOnly = leaveOut; }

    // The parts of the last Build that could not be written (an attachment
    // whose data cannot be read, a nested item that cannot be read or
    // written), each with its reason; their parts stay empty.
    const std::vector<std::string>& LostParts() const { return m_lost; }
    // The last Compose was ended by a stop request of the thread's long
    // operation (in the check of a large attachment): its message must not
    // be written.
    bool Stopped() const { return m_stopped; }

private:
    void Lose(std::string what) const { m_lost.push_back(std::move(what)); }

    bool Ansi() const { return m_style == MessageStyle::kAnsiBody || m_style == MessageStyle::kAnsiMessage; }
    // A UTF-16 text in the output's form: an encoded word in UTF-8 mode, else
    // 8-bit text in the output code page, as an encoded word that names it
    // when it is not ASCII, or a UTF-8 encoded word when the code page cannot
    // hold the text.
    // column: what stands on the value's line before it (FieldColumn).
    std::string Value(const std::u16string& text, std::size_t column) const;
    // A display name in an address field: as it is when it is a plain ASCII
    // phrase, quoted when it holds specials, an encoded word (as Value) when
    // it is not ASCII; empty for an empty name.
    std::string DisplayName(const std::u16string& name, std::size_t column) const;
    // One recipient: "name <address>", or, without an address, the name as
    // an empty group ("name:;"), which keeps the field an address list.
    std::string Mailbox(const std::u16string& name, const std::u16string& address, std::size_t column) const;
    // The envelope's From address (an SMTP address for an Exchange sender)
    // and value, and From with Sender (for a message sent on behalf of
    // another) set on the message.
    std::u16string FromAddress(const MessageRecord& m) const;
    std::string FromValue(const MessageRecord& m, const std::u16string& address) const;
    void SetFromAndSender(CMimeMessage& msg, const MessageRecord& m) const;
    // To, CC and BCC from the recipient table, else from the display
    // summaries; no field for an empty list.
    void SetRecipients(CMimeMessage& msg, const ItemRecord& item, const MessageRecord& m) const;
    // Content and name parameter of an attachment part; a name the output
    // code page cannot hold goes in its RFC 2231 form.
    void AttachNamed(CMimeBody& part, const std::u16string& name, bool encodedWord, const Bytes& data) const;
    std::string AnsiForm(const std::u16string& text) const;
    // Text in the output code page where that holds it and its label reads
    // it whole (CodePageLabelReadsWhole); nothing where it does not: such
    // text goes out as text a Unicode file gives, in UTF-8.
    std::optional<std::string> InCodePage(const std::u16string& text) const;
    // Stored 8-bit text in the code page as a text part's content, labelled
    // with the code page's charset; in UTF-8 where that label would not read
    // it whole.
    static void SetStoredText(CMimeBody& part, ByteView bytes, std::uint32_t codePage);
    // 8-bit header text in the output code page, as encoded words that name
    // it when it is not ASCII text (in UTF-8 where that name would not read it
    // whole).
    std::string Labelled(const std::string& bytes, std::size_t column) const;
    // A message text member as UTF-16 (8-bit members widened with the item's
    // code page).
    std::u16string Text(const FieldBuffer& member) const;

    void SetEnvelope(CMimeMessage& msg, const ItemRecord& item, const MessageRecord& m) const;
    void SetAnsiEnvelope(CMimeMessage& msg, const ItemRecord& item, const MessageRecord& m) const;
    void LeadingText(CMimeBody& part, const MessageRecord& m) const;
    void BodyPart(CMimeBody& part, MessageRecord& m) const;
    // number: the attachment's place in the item's list, counted from 1,
    // which names it in reasons when it has no file name.
    void Attachment(CMimeBody& part, AttachmentRecord& a, std::size_t number, std::uint64_t holderLevel) const;
    void NestedAttachment(CMimeBody& part, AttachmentRecord& a, std::size_t number, std::uint64_t holderLevel) const;
    void RtfPart(CMimeMessage& msg, ItemRecord& item, const MessageRecord& m) const;
    // LeaveOutUnreferencedData: whether html names the attachment, and the
    // part of one it does not name.
    static bool ReferencedBy(const std::string& html, const AttachmentRecord& a);
    void NameOnlyPart(CMimeBody& part, const AttachmentRecord& a) const;

    PstClass& m_r;
    MessageStyle m_style;
    bool m_bUtf8;      // UTF-8 output (the non-English option, Unicode styles)
    bool m_bAnsiFile;  // message text members are 8-bit
    mutable std::vector<std::string> m_lost;
    bool m_bReferencedDataOnly = false;
    mutable bool m_stopped = false;
    // Of the item being built: the code page of its 8-bit text, and that of
    // 8-bit output (the item's own in ANSI files, its stored bytes' code page,
    // else the default code page).
    std::uint32_t m_nItemCodePage = 0;
    std::uint32_t m_nOutputCodePage = 0;
};

// SaveAsEml in steps, for a caller that builds and writes apart.
// ComposeEmlFile: the message SaveAsEml writes for an item, composed in
// memory, with the parts it had to leave empty in *lost; null when the item
// has no message to write. StoreEmlFile: its bytes (MessageWriter::Store);
// nothing when it cannot be stored.
// *stopped (when given) tells that a stop request ended the composing: the
// message must not be written.
std::unique_ptr<CMimeMessage> ComposeEmlFile(PstClass& reader, ItemRecord& item, std::uint64_t nid,
                                             std::vector<std::string>* lost, bool* stopped = nullptr);
std::optional<Bytes> StoreEmlFile(const CMimeMessage& msg);
// SaveAsEml for a page that shows the message: the same file, written and
// reported the same way, without the data of the attachments its HTML body
// does not name (MessageWriter::LeaveOutUnreferencedData).
std::u16string SaveEmlOfPage(PstClass& reader, ItemRecord* item, const std::u16string& path, std::uint64_t nid,
                             std::uint64_t counter, const std::u16string& baseName);
// WriteBuiltEml: SaveAsEml's write of a built file: to path, else (when the
// path cannot be made) to the first free name of baseName + number + ".eml",
// counting up from counter. exclusive: path must be new (as under a
// NewFilesOnlyScope). Touches no reader state; result 1 written, -1 not,
// with the name used and the reason of a failure.
struct EmlWrite {
    int result = -1;
    std::u16string name;
    std::string error;
    bool stopped = false;  // a stop request ended the write (no file left)
};
EmlWrite WriteBuiltEml(ByteView file, const std::u16string& path, std::uint64_t counter,
                       const std::u16string& baseName, bool exclusive);
// The same for a message holding deferred content (CMimeBody::
// HasDeferredContent), streamed into the file: a store that fails or is
// stopped removes the file.
EmlWrite WriteStreamedEml(const CMimeMessage& msg, const std::u16string& path, std::uint64_t counter,
                          const std::u16string& baseName, bool exclusive);

// A new file (with WriteOutputFile's rules) written from what produce hands
// its sink, piece by piece; when produce does not end whole the file is
// removed and the outcome is kFailed, with the reason in *error: the
// content's own (not whole), "the save was stopped" (*stopped set), the
// write's, or failure. WriteMessageFile: a composed message stored into it.
WriteOutcome WriteStreamedFile(const std::u16string& path, bool exclusive, std::string* error, bool* stopped,
                               const std::function<MimeStoreResult(const MimeSink&)>& produce,
                               const char* failure);
WriteOutcome WriteMessageFile(const CMimeMessage& msg, const std::u16string& path, bool exclusive,
                              std::string* error, bool* stopped);

// The stored form of pieces the writers share.
// What stands on a header line before a value: the field's name and ": ".
inline std::size_t FieldColumn(std::string_view field) { return field.size() + 2; }
// What stands on the line of a name parameter's encoded words once its
// field is folded before it: ' name="', and the closing quote after them.
inline constexpr std::size_t kNameParameterColumn = 8;
// Text as encoded words ("B", MimeEncodedWords): UTF-8 text, or 8-bit text in
// the named charset, split between characters where one word would pass
// kMimeMaxEncodedWord characters, one blank between two, the first short
// enough for the line it starts after `column` characters (FieldColumn). In a
// stateful charset (ISO-2022-JP, ...) each word reads on its own. Empty text
// gives one empty word.
std::string EncodedWord(const std::string& utf8, std::size_t column);
std::string EncodedWord(const std::string& bytes, const std::string& charset, std::size_t column);
// The bytes of a text member up to its first zero byte (8-bit text).
std::string StoredText(const FieldBuffer& member);
// The bytes of a buffer member without its two trailing zero bytes, at most
// limit of them.
ByteView StoredBytes(const FieldBuffer& member, std::uint64_t limit);

}  // namespace qt

// The EML, MIME-body and ANSI message writers and the attachment saver on
// builder files of every layout: what Python's email package reads back, the
// failure table (names taken, files that cannot be made, one attachment that
// cannot be read), the RTF pseudo attachment, and safe attachment names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "eml_support.h"
#include "header_readers.h"
#include "vcard_icalendar_support.h"
#include "fixtures/pst_builder.h"
#include "fixtures/pst_ltp_writer.h"
#include "fixtures/pst_variants.h"
#include "items/attachment_record.h"
#include "items/field_rules.h"
#include "items/message_record.h"
#include "items/message_support.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "writers/mime/message_writer.h"
#include "writers/mime/mime_body.h"
#include "writers/mime/mime_coders.h"
#include "writers/pst/pst_props.h"
#include "writers/text_output.h"
#include "writers/writer_files.h"

namespace qt {
namespace {

namespace fs = std::filesystem;
using namespace qt::fixtures;

const std::string kHtml = "<html><body><p>Quarterly caf\xC3\xA9 = numbers</p></body></html>";

// A Standard-mode reader over a builder file.
std::unique_ptr<PstClass> Open(Layout layout, Encoding encoding, const Bytes& file) {
    test::CorpusFile f;
    f.layout = layout == Layout::Ansi ? "ANSI" : layout == Layout::Unicode4k ? "Unicode4K" : "Unicode";
    f.cryptMethod = static_cast<int>(encoding);
    return test::Recover(f, std::make_shared<const Bytes>(file));
}

// "MELA" (stored, not compressed) RTF: a header naming rawSize, then text.
Bytes RtfStream(const std::string& text, std::uint32_t rawSize) {
    Bytes s;
    AppendLe(s, 12 + text.size(), 4);
    AppendLe(s, rawSize, 4);
    AppendLe(s, 0x414C454D, 4);
    AppendLe(s, 0, 4);
    s.insert(s.end(), text.begin(), text.end());
    return s;
}

MessageData RichMessage() {
    MessageData m;
    m.subject = u"Quarterly numbers";
    m.subjectPrefix = u"RE: ";
    m.senderName = u"Example, Ann";
    m.senderEmail = u"ann@example.com";
    for (int i = 0; i < 40; ++i) m.body += u"Line " + U16(std::to_string(i)) + u" of the b\u00F6dy.\r\n";
    m.html = kHtml;
    m.recipients.push_back({u"Bob", u"bob@example.com", 1, {}});
    m.recipients.push_back({u"Carol", u"carol@example.com", 1, {}});
    m.attachments.push_back({u"small.txt", Bytes{'h', 'i', 0, 'x'}, u"text/plain", {}});
    m.attachments.push_back({u"large.bin", PatternBytes(9000, 1), u"application/octet-stream", {}});
    m.attachments.push_back({u"caf\u00E9.png", PatternBytes(2600, 2), u"image/png", {}});
    m.attachments.push_back({u"empty.dat", Bytes{}, u"", {}});
    return m;
}

struct Store {
    std::unique_ptr<PstClass> reader;
    std::uint64_t nid = 0;
    std::unique_ptr<ItemRecord> Item() const { return reader->ReadMessageWithEntryId(nid); }
};

Store MakeStore(Layout layout, Encoding encoding, const MessageData& m, unsigned ansiCodePage = 1252) {
    BuilderOptions o;
    o.layout = layout;
    o.encoding = encoding;
    o.ansiCodePage = ansiCodePage;
    o.dataBlockSize = 1000;
    PstBuilder b(o);
    const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    Store s;
    s.nid = b.AddMessage(inbox, m);
    s.reader = Open(layout, encoding, b.Build());
    return s;
}

std::string Ansi(const std::u16string& s) { return Utf16ToCodePage(s, AnsiCodePage()); }

// Sets the default code page for one test.
class DefaultCodePageScope {
public:
    explicit DefaultCodePageScope(unsigned cp) : m_saved(AnsiCodePage()) { SetAnsiCodePage(cp); }
    ~DefaultCodePageScope() { SetAnsiCodePage(m_saved); }
    DefaultCodePageScope(const DefaultCodePageScope&) = delete;
    DefaultCodePageScope& operator=(const DefaultCodePageScope&) = delete;

private:
    unsigned m_saved;
};

// The hex of text's UTF-8 bytes, as the Python scripts print text.
std::string Utf8Hex(const std::u16string& text) {
    std::string h;
    for (const char ch : Utf16ToUtf8(text)) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(ch));
        h += two;
    }
    return h;
}

// RichMessage's recipients as Python reads them back.
const std::vector<std::pair<std::string, std::string>> kBobAndCarol = {{"Bob", "bob@example.com"}, {"Carol", "carol@example.com"}};


// The attachment names of an item in list order (the order of its parts).
std::vector<std::u16string> ListNames(const ItemRecord& item) {
    std::vector<std::u16string> names;
    for (const AttachmentRecord* a = item.m_pAttachments.get(); a; a = a->m_pNext.get())
        names.push_back(FieldText(a->m_pLongFileName, false, 0));
    return names;
}

const Bytes& DataOf(const MessageData& m, const std::u16string& name) {
    static const Bytes none;
    for (const AttachmentData& a : m.attachments)
        if (a.filename == name) return a.data;
    return none;
}

class EmlOnBuilderFiles : public ::testing::TestWithParam<Variant> {};
INSTANTIATE_TEST_SUITE_P(AllLayouts, EmlOnBuilderFiles, ::testing::ValuesIn(kAllVariants),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole message in both character modes, as Python reads it.
TEST_P(EmlOnBuilderFiles, WholeMessageReadsBack) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    const Variant v = GetParam();
    const MessageData data = RichMessage();
    Store s = MakeStore(v.layout, v.encoding, data);
    ASSERT_TRUE(s.reader);
    const std::string dir = test::TempDir();
    for (int utf8 = 0; utf8 < 2; ++utf8) {
        SCOPED_TRACE(utf8 ? "UTF-8 mode" : "ANSI mode");
        auto item = s.Item();
        ASSERT_TRUE(item && item->m_pMessage);
        s.reader->m_bSupportNonEnglish = utf8;
        const std::string path = dir + "/m" + std::to_string(utf8) + ".eml";
        EXPECT_EQ(s.reader->SaveAsEml(item.get(), Utf8ToUtf16(path), s.nid, 1, u""), Utf8ToUtf16(path));
        EXPECT_EQ(s.reader->m_nLastWriteResult, 1);
        const std::string raw = test::ReadText(path);
        EXPECT_NE(raw.find("\r\nMIME-Version: 1.0\r\n"), std::string::npos);
        EXPECT_NE(raw.find("Content-Type: text/html; charset=\"UTF-8\"\r\n"), std::string::npos);

        std::string log;
        const test::EmlMessage m = test::ReadEmlFile(path, &log);
        ASSERT_EQ(m.parts.size(), 5u) << log;
        EXPECT_EQ(m.defects, 0);
        const qt::MessageRecord& rec = *item->m_pMessage;
        const bool ansiFile = v.layout == Layout::Ansi;
        EXPECT_EQ(m.subject, Utf16ToUtf8(FieldText(rec.m_pSubject->m_pText, ansiFile, 0)));
        EXPECT_EQ(m.subject, "RE: Quarterly numbers");
        EXPECT_EQ(m.fromName, "Example, Ann");
        EXPECT_EQ(m.fromAddress, "ann@example.com");
        EXPECT_EQ(m.to, "Bob <bob@example.com>, Carol <carol@example.com>");
        EXPECT_EQ(m.toList, kBobAndCarol);
        EXPECT_EQ(m.date, FileTimeToUnix(ByteView(*rec.m_pMessageDeliveryTime).U64(0)));
        EXPECT_EQ(m.parts[0].type, "text/html");
        EXPECT_EQ(test::AsString(m.parts[0].payload), kHtml);
        const std::vector<std::u16string> names = ListNames(*item);
        ASSERT_EQ(names.size(), 4u);
        for (std::size_t k = 0; k < names.size(); ++k) {
            const test::EmlPart& p = m.parts[k + 1];
            if (names[k] == u"empty.dat") {  // an attachment of 0 bytes leaves an empty part
                EXPECT_EQ(p.type, "text/plain");
                EXPECT_FALSE(p.name);
                EXPECT_TRUE(p.payload.empty());
                continue;
            }
            EXPECT_EQ(p.type, "application/octet-stream");
            EXPECT_EQ(p.payload, DataOf(data, names[k])) << k;
            if (utf8)
                EXPECT_EQ(p.name, Utf16ToUtf8(names[k]));
            else  // 8-bit names: what the code page holds, labelled with it
                EXPECT_EQ(p.name, Utf16ToUtf8(CodePageToUtf16(Ansi(names[k]), AnsiCodePage()))) << k;
        }
    }
}

TEST(EmlWriter, PlainBodyExtraPartAndMimeBodyWithoutEnvelope) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    MessageData data = RichMessage();
    data.html.clear();
    data.attachments.clear();
    data.body += u"smile \U0001F600, lone \xD800 surrogate, \u20AC sign\r\n";
    Store s = MakeStore(Layout::Unicode, Encoding::Permute, data);
    ASSERT_TRUE(s.reader);
    const std::string dir = test::TempDir();
    auto item = s.Item();
    const std::string body = Utf16ToUtf8(FieldText(item->m_pMessage->m_pBody, false, 0));
    ASSERT_NE(body.find("smile \xF0\x9F\x98\x80, lone \xEF\xBF\xBD surrogate, \xE2\x82\xAC sign"), std::string::npos);
    s.reader->m_nExtraOption = 1;
    s.reader->m_bSupportNonEnglish = 1;
    s.reader->SaveAsEml(item.get(), Utf8ToUtf16(dir + "/a.eml"), s.nid, 0, u"");
    // Without the non-English option a leading part the code page cannot
    // hold is UTF-8 too.
    s.reader->m_bSupportNonEnglish = 0;
    s.reader->SaveAsEml(item.get(), Utf8ToUtf16(dir + "/c.eml"), s.nid, 0, u"");
    s.reader->m_nExtraOption = 0;
    s.reader->SaveMimeBody(item.get(), Utf8ToUtf16(dir + "/b.eml"), s.nid);
    auto all = test::ReadEmlFiles({dir + "/a.eml", dir + "/b.eml", dir + "/c.eml"}, nullptr);
    const test::EmlMessage& c = all[dir + "/c.eml"];
    ASSERT_EQ(c.parts.size(), 2u);
    EXPECT_EQ(test::AsString(c.parts[0].payload), body);
    const test::EmlMessage& a = all[dir + "/a.eml"];
    ASSERT_EQ(a.parts.size(), 2u);
    for (const auto& p : a.parts) {
        EXPECT_EQ(p.type, "text/plain");
        EXPECT_EQ(test::AsString(p.payload), body);
    }
    const test::EmlMessage& b = all[dir + "/b.eml"];
    EXPECT_FALSE(b.subject);
    EXPECT_FALSE(b.fromAddress);
    EXPECT_FALSE(b.date);
    ASSERT_EQ(b.parts.size(), 1u);
    EXPECT_EQ(test::AsString(b.parts[0].payload), body);
}

// The failure table: names taken, files that cannot be made, one attachment
// that cannot be read, an item without a message, a null item.
TEST(EmlWriter, FailureTable) {
    Store s = MakeStore(Layout::Unicode, Encoding::Permute, RichMessage());
    ASSERT_TRUE(s.reader);
    struct LogTarget : MessageTarget {
        long Send(unsigned, std::uint64_t, std::int64_t) override { return 1; }
        void Log(const std::u16string& line) override { lines.push_back(Utf16ToUtf8(line)); }
        std::vector<std::string> lines;
    } log;
    s.reader->m_hProgressWnd = &log;
    const std::string dir = test::TempDir();

    // The path cannot be made: the first free retry name, counting from 3.
    test::WriteFile(dir + "/F3.eml", "taken");
    test::WriteFile(dir + "/F4.eml", "taken");
    auto item = s.Item();
    const std::u16string retry =
        s.reader->SaveAsEml(item.get(), Utf8ToUtf16(dir + "/missing/x.eml"), s.nid, 3, Utf8ToUtf16(dir + "/F"));
    EXPECT_EQ(retry, Utf8ToUtf16(dir + "/F5.eml"));
    EXPECT_EQ(s.reader->m_nLastWriteResult, 1);
    EXPECT_EQ(test::ReadText(dir + "/F3.eml"), "taken");
    EXPECT_EQ(test::ReadText(dir + "/F5.eml").rfind("From: ", 0), 0u);

    // Nothing can be made: failure reported, the retry name returned, no file.
    const std::u16string nowhere = s.reader->SaveAsEml(item.get(), Utf8ToUtf16(dir + "/missing/x.eml"), s.nid, 0,
                                                       Utf8ToUtf16(dir + "/missing/G"));
    EXPECT_EQ(nowhere, Utf8ToUtf16(dir + "/missing/G0.eml"));
    EXPECT_EQ(s.reader->m_nLastWriteResult, -1);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back().rfind("Failed to write EML file " + dir + "/missing/G0.eml (cannot create the file", 0), 0u)
        << log.lines.back();

    // An item without a message record: failure and no file (nor an empty one).
    ItemRecord bare;
    EXPECT_EQ(s.reader->SaveAsEml(&bare, Utf8ToUtf16(dir + "/bare.eml"), 0, 0, u""), Utf8ToUtf16(dir + "/bare.eml"));
    EXPECT_EQ(s.reader->m_nLastWriteResult, -1);
    EXPECT_FALSE(fs::exists(dir + "/bare.eml"));
    EXPECT_EQ(s.reader->SaveMimeBody(nullptr, Utf8ToUtf16(dir + "/null.eml"), 0), Utf8ToUtf16(dir + "/null.eml"));
    EXPECT_FALSE(fs::exists(dir + "/null.eml"));
    EXPECT_EQ(s.reader->SaveMimeBody(&bare, Utf8ToUtf16(dir + "/bare2.eml"), 0), Utf8ToUtf16(dir + "/bare2.eml"));
    EXPECT_EQ(s.reader->m_nLastWriteResult, -1);
    EXPECT_FALSE(fs::exists(dir + "/bare2.eml"));

    // Attachment 2 of 4 cannot be read: its part stays empty, 1, 3 and 4 are written.
    AttachmentRecord* second = item->m_pAttachments->m_pNext.get();
    second->m_pData.reset();
    second->m_bid = 0x7777770;  // not in the block index
    const std::string path = dir + "/partial.eml";
    s.reader->SaveAsEml(item.get(), Utf8ToUtf16(path), s.nid, 0, u"");
    EXPECT_EQ(s.reader->m_nLastWriteResult, 1);
    EXPECT_EQ(s.reader->m_pDataBuffer, nullptr);
    EXPECT_EQ(s.reader->m_bFillDataBuffer, 0);
    if (!test::HavePython()) return;
    const test::EmlMessage m = test::ReadEmlFile(path);
    const std::vector<std::u16string> names = ListNames(*item);
    const MessageData data = RichMessage();
    ASSERT_EQ(m.parts.size(), 5u);
    for (std::size_t k = 0; k < names.size(); ++k) {
        const test::EmlPart& p = m.parts[k + 1];
        if (k == 1 || names[k] == u"empty.dat") {
            EXPECT_FALSE(p.name) << k;
            EXPECT_TRUE(p.payload.empty()) << k;
        } else {
            EXPECT_EQ(p.payload, DataOf(data, names[k]));
        }
    }
}

// The decompressed RTF body as the last part and as the pseudo attachment at
// the head of the item's list: exactly the bytes the stream gave.
TEST(EmlWriter, RtfBodyPartAndPseudoAttachment) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    MessageData data = RichMessage();
    data.attachments.resize(1);
    const std::string rtf = "{\\rtf1 short}";
    data.extra.SetBinary(0x1009, RtfStream(rtf, 40));  // claims 40 bytes, holds 13
    Store s = MakeStore(Layout::Unicode, Encoding::None, data);
    ASSERT_TRUE(s.reader);
    const std::string dir = test::TempDir();
    auto item = s.Item();
    s.reader->SaveAsEml(item.get(), Utf8ToUtf16(dir + "/1.eml"), s.nid, 0, u"");
    s.reader->SaveAsEml(item.get(), Utf8ToUtf16(dir + "/2.eml"), s.nid, 0, u"");
    auto all = test::ReadEmlFiles({dir + "/1.eml", dir + "/2.eml"}, nullptr);
    const test::EmlMessage& first = all[dir + "/1.eml"];
    ASSERT_EQ(first.parts.size(), 3u);
    EXPECT_EQ(first.parts[2].type, "application/rtf");
    EXPECT_EQ(first.parts[2].name, "rtf-body.rtf");
    EXPECT_EQ(test::AsString(first.parts[2].payload), rtf);
    // The second write meets the pseudo attachment of the first: a part with
    // its fields only, then its own RTF part.
    const test::EmlMessage& second = all[dir + "/2.eml"];
    ASSERT_EQ(second.parts.size(), 4u);
    EXPECT_EQ(second.parts[1].type, "application/octet-stream");
    EXPECT_TRUE(second.parts[1].payload.empty());
    EXPECT_EQ(test::AsString(second.parts[3].payload), rtf);

    ASSERT_TRUE(item->m_pAttachments);
    EXPECT_EQ(FieldText(item->m_pAttachments->m_pLongFileName, false, 0), u"rtf-body.rtf");
    EXPECT_EQ(item->m_pAttachments->m_cbData, rtf.size());
    EXPECT_EQ(item->m_pCurrentAttachment, item->m_pAttachments.get());
    // Position 1 is now the RTF body.
    const std::u16string saved = s.reader->SaveAttachment(item.get(), Utf8ToUtf16(dir + "/body.rtf"), 1, s.nid);
    EXPECT_EQ(saved, Utf8ToUtf16(dir + "/body.rtf"));
    EXPECT_EQ(test::ReadText(dir + "/body.rtf"), rtf);
}

// Attachments without a name are named in reasons by their place in the
// item's list, as the reads name them; also when the item is composed again
// and meets the RTF pseudo attachment the first composition put first.
TEST(EmlWriter, AttachmentsWithoutANameAreNamedByTheirNumber) {
    MessageData data = RichMessage();
    data.attachments.resize(2);
    for (AttachmentData& a : data.attachments) a.filename.clear();
    data.extra.SetBinary(0x1009, RtfStream("{\\rtf1 short}", 13));
    Store s = MakeStore(Layout::Unicode, Encoding::None, data);
    ASSERT_TRUE(s.reader);
    auto item = s.Item();
    for (AttachmentRecord* a = item->m_pAttachments.get(); a; a = a->m_pNext.get()) {
        a->m_pData.reset();
        a->m_bid = 0x7777770;  // not in the block index
    }
    const std::vector<std::string> want = {"attachment 1: its data cannot be read whole",
                                           "attachment 2: its data cannot be read whole"};
    for (int time = 1; time <= 2; ++time) {
        std::vector<std::string> lost;
        ASSERT_TRUE(ComposeEmlFile(*s.reader, *item, s.nid, &lost));
        EXPECT_EQ(lost, want) << time;
    }
    EXPECT_EQ(FieldText(item->m_pAttachments->m_pLongFileName, false, 0), u"rtf-body.rtf");
}

TEST(AttachmentSaver, WritesBytesUnderSafeNames) {
    Store s = MakeStore(Layout::Unicode4k, Encoding::Cyclic, RichMessage());
    ASSERT_TRUE(s.reader);
    const std::string dir = test::TempDir();
    auto item = s.Item();
    auto save = [&](const std::string& path, int number) {
        return Utf16ToUtf8(s.reader->SaveAttachment(item.get(), Utf8ToUtf16(path), number, s.nid));
    };
    // No such attachment: the path, no file.
    EXPECT_EQ(save(dir + "/none", 0), dir + "/none");
    EXPECT_EQ(save(dir + "/none", 5), dir + "/none");
    EXPECT_FALSE(fs::exists(dir + "/none"));
    EXPECT_EQ(s.reader->m_nLastWriteResult, 0);

    const std::vector<std::u16string> names = ListNames(*item);
    auto position = [&](const std::u16string& name) {
        return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin()) + 1;
    };
    EXPECT_EQ(save(dir + "/large.bin", position(u"large.bin")), dir + "/large.bin");
    EXPECT_EQ(s.reader->m_nLastWriteResult, 1);
    const std::string large = test::ReadText(dir + "/large.bin");
    EXPECT_TRUE(Bytes(large.begin(), large.end()) == PatternBytes(9000, 1));
    EXPECT_EQ(save(dir + "/empty.dat", position(u"empty.dat")), dir + "/empty.dat");
    EXPECT_TRUE(fs::exists(dir + "/empty.dat"));
    EXPECT_EQ(fs::file_size(dir + "/empty.dat"), 0u);

    // Names from the file never leave the chosen folder.
    struct {
        std::string given, written;
    } unsafe[] = {
        {"/../../escape.txt", "/.._.._escape.txt"},
        {"/sub/dir/name.txt", "/sub_dir_name.txt"},
        {"/bad\x01\x1F" "name.txt", "/badname.txt"},
        {"/..", "/attachment"},
        {"/" + std::string(300, 'n') + ".txt", "/" + std::string(196, 'n') + ".txt"},
    };
    for (const auto& n : unsafe) {
        EXPECT_EQ(save(dir + n.given, position(u"small.txt")), dir + n.written) << n.given;
        EXPECT_EQ(test::ReadText(dir + n.written), std::string("hi\0x", 4)) << n.given;
    }
    for (const auto& e : fs::directory_iterator(fs::path(dir).parent_path()))
        EXPECT_NE(e.path().filename(), "escape.txt");

    // A data block that is missing: failure, no file.
    item->m_pAttachments->m_pData.reset();
    item->m_pAttachments->m_bid = 0x7777770;
    EXPECT_EQ(save(dir + "/missing.txt", 1), dir + "/missing.txt");
    EXPECT_EQ(s.reader->m_nLastWriteResult, -1);
    EXPECT_FALSE(fs::exists(dir + "/missing.txt"));
}

// The ANSI writers hand the stored 8-bit text on: the conversation topic as
// subject, the plain body without fields, an empty attachment named.
// Recipients from the recipient table as mailboxes, the SMTP address of an
// Exchange sender, and text the default code page cannot hold: in both
// character modes and both layouts, as Python's email package reads them.
MessageData AddressedMessage(bool cjk) {
    MessageData m;
    m.subject = cjk ? u"\u4F1A\u8B70 plan" : u"Caf\u00E9 plan";
    m.senderName = u"Allison, Timothy B.";
    m.senderEmail = u"/O=EXCHANGELABS/OU=EXCHANGE ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=TBA";
    m.extra.SetString(pst::pid::kSentRepresentingAddressType, u"EX");
    m.extra.SetString(0x5D02, u"tim@example.com");  // PidTagSentRepresentingSmtpAddress
    m.body = u"Body";
    m.recipients.push_back({u"Bob", u"bob@example.com", 1, {}});
    RecipientData ex{u"Doe, Jane", u"/O=EXCHANGELABS/OU=X/CN=JDOE", 1, {}};
    ex.extra.SetString(pst::pid::kAddressType, u"EX").SetString(pst::pid::kSmtpAddress, u"jane@example.com");
    m.recipients.push_back(ex);
    RecipientData none{u"Nobody, Known", u"/O=EXCHANGELABS/OU=X/CN=NOBODY", 2, {}};
    none.extra.SetString(pst::pid::kAddressType, u"EX").SetString(pst::pid::kSmtpAddress, u"");
    m.recipients.push_back(none);
    m.recipients.push_back({cjk ? u"\u5C71\u7530 \u592A\u90CE" : u"Zo\u00EB", u"yamada@example.jp", 2, {}});
    m.recipients.push_back({u"Hidden", u"hidden@example.com", 3, {}});
    m.attachments.push_back({cjk ? u"C \u4F60\u597D.png" : u"caf\u00E9.png", PatternBytes(300, 3), u"image/png", {}});
    return m;
}

TEST(EmlAddresses, RecipientTableSenderAndTextOutsideTheCodePage) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    for (const Layout layout : {Layout::Unicode, Layout::Ansi}) {
        // An ANSI file's 8-bit text holds no CJK: its case stays in 1252.
        for (const bool cjk : {false, true}) {
            if (cjk && layout == Layout::Ansi) continue;
            const MessageData data = AddressedMessage(cjk);
            Store s = MakeStore(layout, Encoding::Permute, data);
            ASSERT_TRUE(s.reader);
            for (int utf8 = 0; utf8 < 2; ++utf8) {
                SCOPED_TRACE(std::string(layout == Layout::Ansi ? "ANSI file, " : "Unicode file, ") +
                             (cjk ? "CJK, " : "Latin-1, ") + (utf8 ? "UTF-8 mode" : "ANSI mode"));
                auto item = s.Item();
                ASSERT_TRUE(item && item->m_pRecipients);
                s.reader->m_bSupportNonEnglish = utf8;
                const std::string path = test::TempDir() + "/a.eml";
                s.reader->SaveAsEml(item.get(), Utf8ToUtf16(path), s.nid, 0, u"");
                ASSERT_EQ(s.reader->m_nLastWriteResult, 1);
                const std::string raw = test::ReadText(path);
                std::string log;
                const test::EmlMessage m = test::ReadEmlFile(path, &log);
                EXPECT_EQ(m.defects, 0) << raw;
                const std::string yamada = cjk ? "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E" : "Zo\xC3\xAB";
                EXPECT_EQ(m.toList, (Pairs{{"Bob", "bob@example.com"}, {"Doe, Jane", "jane@example.com"}})) << raw;
                EXPECT_EQ(m.ccList, (Pairs{{"Nobody, Known", ""}, {yamada, "yamada@example.jp"}})) << raw;
                EXPECT_EQ(m.bccList, (Pairs{{"Hidden", "hidden@example.com"}})) << raw;
                EXPECT_EQ(m.fromName, "Allison, Timothy B.");
                EXPECT_EQ(m.fromAddress, "tim@example.com");
                EXPECT_EQ(raw.find("/O="), std::string::npos) << raw;
                EXPECT_EQ(m.subject, cjk ? "\xE4\xBC\x9A\xE8\xAD\xB0 plan" : "Caf\xC3\xA9 plan");
                ASSERT_EQ(m.parts.size(), 2u) << log;
                EXPECT_EQ(m.parts[1].name, cjk ? "C \xE4\xBD\xA0\xE5\xA5\xBD.png" : "caf\xC3\xA9.png");
                if (!utf8) {
                    // What 1252 holds stays in it, byte for byte; the rest is UTF-8.
                    EXPECT_NE(raw.find(cjk ? "Subject: =?utf-8?B?" : "Subject: =?windows-1252?B?"), std::string::npos);
                    if (cjk)
                        EXPECT_NE(raw.find(";\r\n name*=utf-8''C%20%E4%BD%A0%E5%A5%BD.png\r\n"), std::string::npos) << raw;
                    else
                        EXPECT_NE(raw.find("; name=\"=?windows-1252?B?"), std::string::npos) << raw;
                }
                // The compat32 address parser finds every address too.
                std::string out;
                EXPECT_EQ(test::RunPython("import email, sys\n"
                                          "from email.utils import getaddresses\n"
                                          "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
                                          "for f in ('To', 'CC', 'BCC'):\n"
                                          "    print(' '.join(a for n, a in getaddresses(m.get_all(f, [])) if a))\n",
                                          "'" + path + "'", &out),
                          0);
                EXPECT_EQ(out, "bob@example.com jane@example.com\nyamada@example.jp\nhidden@example.com\n");
            }
        }
    }
}

// Long text in a header is written as several encoded words: none longer
// than 75 characters, none cut inside a character (UTF-8 of 2, 3 and 4 bytes,
// a letter with its combining accent; 8-bit text in its code page), none
// padded before another "B" word, each header line within 78 characters, the
// Subject line's first word included.
// Python's email reads every text back whole: the subject with
// policy.default, the attachment's name, and the display name as RFC 2047
// says (compat32's decode_header: Python 3.11's policy.default puts a blank
// between a phrase's encoded words).
TEST(EmlEncodedWords, LongTextIsSplitBetweenCharactersIntoWordsThatFitTheirLines) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    const auto repeat = [](const std::u16string& unit, std::size_t chars) {
        std::u16string out;
        while (out.size() < chars) out += unit;
        return out;
    };
    struct Case {
        const char* name;
        bool utf8;
        std::u16string unit;  // repeated to make the texts
        const char* charset;
    };
    const Case cases[] = {
        {"UTF-8 mode", true, u"\u00E9\u6F22\U0001F600e\u0301 ", "utf-8"},
        {"ANSI mode, text 1252 holds", false, u"\u00E9\u00FC\u20AC\u00F1 ", "windows-1252"},
        {"ANSI mode, text it does not", false, u"\u00E9\u6F22\U0001F600", "utf-8"},
    };
    const std::string script = R"(
import email, sys
from email import policy
from email.header import decode_header, make_header
from email.utils import parseaddr
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw, policy=policy.default)
name = parseaddr(email.message_from_bytes(raw)['to'])[0]
files = [p.get_filename() for p in m.iter_attachments()]
for text in [m['subject'], str(make_header(decode_header(name))), files[0] if files else '']:
    print(text.encode('utf-8', 'surrogateescape').hex())
print(len(m.defects), len(m['subject'].defects))
)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageData data;
        data.subject = repeat(c.unit, 200);
        data.senderName = u"Ann";
        data.senderEmail = u"ann@example.com";
        data.body = u"Body";
        const std::u16string display = repeat(c.unit, 90);
        data.recipients.push_back({display, u"bob@example.com", 1, {}});
        const std::u16string file = repeat(c.unit, 60) + u".png";
        data.attachments.push_back({file, PatternBytes(30, 3), u"image/png", {}});
        Store s = MakeStore(Layout::Unicode, Encoding::Permute, data);
        ASSERT_TRUE(s.reader);
        auto item = s.Item();
        ASSERT_TRUE(item);
        s.reader->m_bSupportNonEnglish = c.utf8;
        const std::string path = test::TempDir() + "/long.eml";
        s.reader->SaveAsEml(item.get(), Utf8ToUtf16(path), s.nid, 0, u"");
        ASSERT_EQ(s.reader->m_nLastWriteResult, 1);
        const std::string raw = test::ReadText(path);

        std::size_t words = 0;
        std::size_t paddedEnd = std::string::npos;  // the end of the last word, when a padded "B" word
        for (std::size_t at = raw.find("=?"); at != std::string::npos; at = raw.find("=?", at + 2)) {
            const std::size_t letter = raw.find('?', at + 2) + 1;
            const std::size_t end = raw.find("?=", raw.find('?', letter) + 1);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(raw.compare(at + 2, std::strlen(c.charset), c.charset), 0) << raw.substr(at, end + 2 - at);
            EXPECT_LE(end + 2 - at, 75u) << raw.substr(at, end + 2 - at);
            // No "B" word right after a padded one: GMime would stop reading at its "=".
            if (raw[letter] == 'B' && paddedEnd != std::string::npos) {
                EXPECT_NE(raw.find_first_not_of(" \r\n", paddedEnd), at) << raw.substr(at, end + 2 - at);
            }
            paddedEnd = raw[letter] == 'B' && raw[end - 1] == '=' ? end + 2 : std::string::npos;
            ++words;
            at = end;
        }
        EXPECT_GT(words, 5u) << raw;
        // The header lines: the message's, then those of the attachment's
        // with encoded words (an RFC 2231 name is not folded).
        const std::size_t body = raw.find("\r\n\r\n");
        const std::size_t part = raw.find("Content-Type: application/octet-stream;");
        ASSERT_NE(part, std::string::npos) << raw;
        const std::string headers[] = {raw.substr(0, body), raw.substr(part, raw.find("\r\n\r\n", part) - part)};
        for (const std::string& header : headers) {
            for (std::size_t start = 0; start < header.size();) {
                const std::size_t end = std::min(header.find("\r\n", start), header.size());
                const std::string line = header.substr(start, end - start);
                if (&header == &headers[0] || line.find("=?") != std::string::npos) {
                    EXPECT_LE(line.size(), 78u) << line;
                }
                start = end + 2;
            }
        }
        EXPECT_NE(raw.find("\r\nSubject: =?"), std::string::npos) << raw;  // the first word on the Subject line

        std::string out;
        ASSERT_EQ(test::RunPython(script, "'" + path + "'", &out), 0) << out;
        std::istringstream lines(out);
        std::string subject, name, attachment, defects;
        lines >> subject >> name >> attachment;
        std::getline(lines >> std::ws, defects);
        EXPECT_EQ(subject, Utf8Hex(data.subject)) << raw;
        EXPECT_EQ(name, Utf8Hex(display)) << raw;
        EXPECT_EQ(attachment, Utf8Hex(file)) << raw;
        EXPECT_EQ(defects, "0 0") << raw;
    }
}

// A default code page whose charset shifts between states (ISO-2022-JP,
// ISO-2022-KR, HZ, UTF-7): a subject and a display name too long for one
// encoded word are written in that charset, each word its own characters
// from the charset's initial state back to it. Python decodes every word on
// its own (decode_header, strict) to its part of the text, and reads the
// whole subject and name back; the address stays readable in UTF-8.
TEST(EmlEncodedWords, StatefulCodePageWordsEachReadAlone) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    struct Case {
        unsigned codePage;
        const char* charset;
        std::u16string text;
    };
    const Case cases[] = {
        // 33 characters of Japanese.
        {50220, "ISO-2022-JP",
         u"\u6765\u9031\u306e\u5b9a\u4f8b\u4f1a\u8b70\u306f\u5348\u5f8c\u4e09\u6642\u304b\u3089\u7b2c\u4e8c"
         u"\u4f1a\u8b70\u5ba4\u3067\u884c\u3044\u307e\u3059\u3002\u8cc7\u6599\u3092\u78ba\u8a8d\u4e0b\u3055\u3044"},
        // 40 characters of Korean.
        {50225, "ISO-2022-KR",
         u"\ub2e4\uc74c \uc8fc \uc815\uae30 \ud68c\uc758\ub294 \uc624\ud6c4 \uc138 \uc2dc\ubd80\ud130 \uc81c\uc774 "
         u"\ud68c\uc758\uc2e4\uc5d0\uc11c \uc5f4\ub9bd\ub2c8\ub2e4 \uc790\ub8cc \ud655\uc778"},
        {52936, "HZ-GB-2312",
         u"\u4e0b\u5468\u7684\u4f8b\u4f1a\u5c06\u4e8e\u4e0b\u5348\u4e09\u70b9\u5728\u7b2c\u4e8c\u4f1a\u8bae"
         u"\u5ba4\u4e3e\u884c ~ \u8bf7\u63d0\u524d\u67e5\u770b\u4f1a\u8bae\u8d44\u6599"},
        {65000, "UTF-7", u"R\u00e9union + caf\u00e9: \u6765\u9031\u306e\u4f1a\u8b70 ~ \uc790\ub8cc \ud655\uc778 \u2014 merci"},
    };
    const std::string script = R"(
import email, sys
from email import policy
from email.header import decode_header, make_header
from email.utils import parseaddr
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw, policy=policy.default)
old = email.message_from_bytes(raw)
print(str(m['subject']).encode().hex())
print(str(make_header(decode_header(parseaddr(old['to'])[0]))).encode().hex())
for field in ('Subject', 'To'):
    words = []
    for w in old[field].split():
        if w.startswith('=?'):
            (data, charset), = decode_header(w)
            words.append(data.decode(charset).encode().hex() + ':' + charset)
    print(' '.join(words))
print(len(m.defects), len(m['subject'].defects), parseaddr(old['to'])[1])
)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        DefaultCodePageScope page(c.codePage);
        MessageData data;
        data.subject = c.text;
        data.senderName = u"Ann";
        data.senderEmail = u"ann@example.com";
        data.body = u"Body";
        data.recipients.push_back({c.text, u"bob@example.com", 1, {}});
        Store s = MakeStore(Layout::Unicode, Encoding::Permute, data);
        ASSERT_TRUE(s.reader);
        auto item = s.Item();
        ASSERT_TRUE(item);
        s.reader->m_bSupportNonEnglish = 0;
        const std::string path = test::TempDir() + "/stateful.eml";
        s.reader->SaveAsEml(item.get(), Utf8ToUtf16(path), s.nid, 0, u"");
        ASSERT_EQ(s.reader->m_nLastWriteResult, 1);
        const std::string raw = test::ReadText(path);
        const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
        for (std::size_t start = 0; start < head.size();) {
            const std::size_t end = std::min(head.find("\r\n", start), head.size());
            EXPECT_LE(end - start, 78u) << head.substr(start, end - start);
            start = end + 2;
        }

        std::string out;
        ASSERT_EQ(test::RunPython(script, "'" + path + "'", &out), 0) << out << raw;
        std::istringstream lines(out);
        std::string subject, name, subjectWords, toWords, rest;
        std::getline(lines, subject);
        std::getline(lines, name);
        std::getline(lines, subjectWords);
        std::getline(lines, toWords);
        std::getline(lines, rest);
        EXPECT_EQ(subject, Utf8Hex(c.text)) << raw;
        EXPECT_EQ(name, Utf8Hex(c.text)) << raw;
        EXPECT_EQ(rest, "0 0 bob@example.com") << raw;
        // Each word alone: its part of the text, in the charset the code page names.
        for (const std::string& words : {subjectWords, toWords}) {
            std::istringstream each(words);
            std::string joined, word;
            std::size_t count = 0;
            for (; each >> word; ++count) {
                const std::size_t colon = word.find(':');
                EXPECT_TRUE(MimeEqualNoCase(word.substr(colon + 1), c.charset)) << word;
                joined += word.substr(0, colon);
            }
            EXPECT_GE(count, 2u) << raw;
            EXPECT_EQ(joined, Utf8Hex(c.text)) << raw;
        }
    }
}

// A row without an address whose display name (or 7-bit name, or
// PidTagRecipientDisplayName) is one is written as that address, as is a
// sender known by such a name alone; a name that is no address stays an empty
// group.
TEST(EmlAddresses, NameThatIsAnAddressIsWrittenAsTheAddress) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::vector<std::uint16_t> noAddress = {pst::pid::kAddressType, pst::pid::kEmailAddress,
                                                  pst::pid::kSmtpAddress};
    MessageData data;
    data.subject = u"Draft";
    data.senderName = u"sender@example.com";
    data.senderEmail = u"";
    data.body = u"Body";
    data.recipients.push_back({u"nobody@example.com", u"", 1, {}, noAddress});
    RecipientData sevenBit{u"Draft Person", u"", 1, {}, noAddress};
    sevenBit.extra.SetString(pst::pid::kDisplayName7Bit, u"draft@example.com");
    data.recipients.push_back(sevenBit);
    RecipientData recipientName{u"", u"", 2, {}, noAddress};
    recipientName.absent.push_back(pst::pid::kDisplayName);
    recipientName.absent.push_back(pst::pid::kDisplayName7Bit);
    recipientName.extra.SetString(0x5FF6, u"rdn@example.org");  // PidTagRecipientDisplayName
    data.recipients.push_back(recipientName);
    data.recipients.push_back({u"'one.off@example.net'", u"", 2, {}, noAddress});
    data.recipients.push_back({u"Doe, Jane", u"", 2, {}, noAddress});
    data.recipients.push_back({u"see me@example.com", u"", 3, {}, noAddress});
    for (const Layout layout : {Layout::Unicode, Layout::Ansi}) {
        Store s = MakeStore(layout, Encoding::None, data);
        ASSERT_TRUE(s.reader);
        auto item = s.Item();
        ASSERT_TRUE(item && item->m_pRecipients);
        for (int utf8 = 0; utf8 < 2; ++utf8) {
            SCOPED_TRACE(std::string(layout == Layout::Ansi ? "ANSI file, " : "Unicode file, ") +
                         (utf8 ? "UTF-8 mode" : "ANSI mode"));
            s.reader->m_bSupportNonEnglish = utf8;
            const std::string path = test::TempDir() + "/n.eml";
            s.reader->SaveAsEml(item.get(), Utf8ToUtf16(path), s.nid, 0, u"");
            ASSERT_EQ(s.reader->m_nLastWriteResult, 1);
            const std::string raw = test::ReadText(path);
            const test::EmlMessage m = test::ReadEmlFile(path);
            EXPECT_EQ(m.defects, 0) << raw;
            EXPECT_EQ(m.fromAddress, "sender@example.com") << raw;
            EXPECT_EQ(m.toList, (Pairs{{"nobody@example.com", "nobody@example.com"},
                                       {"Draft Person", "draft@example.com"}}))
                << raw;
            EXPECT_EQ(m.ccList, (Pairs{{"rdn@example.org", "rdn@example.org"},
                                       {"'one.off@example.net'", "one.off@example.net"},
                                       {"Doe, Jane", ""}}))
                << raw;
            EXPECT_EQ(m.bccList, (Pairs{{"see me@example.com", ""}})) << raw;
            std::string out;
            EXPECT_EQ(test::RunPython("import email, sys\n"
                                      "from email.utils import getaddresses\n"
                                      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
                                      "for f in ('From', 'To', 'CC'):\n"
                                      "    print(' '.join(a for n, a in getaddresses(m.get_all(f, [])) if a))\n",
                                      "'" + path + "'", &out),
                      0);
            EXPECT_EQ(out, "sender@example.com\nnobody@example.com draft@example.com\n"
                           "rdn@example.org one.off@example.net\n");
        }
    }
}

// Without a recipient table that names anyone the display summaries stand
// in; an empty summary gives no field.
TEST(EmlAddresses, SummariesWithoutRecipientRows) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    MessageData data;
    data.subject = u"No table";
    data.senderName = u"Ann";
    data.senderEmail = u"ann@example.com";
    data.displayTo = u"Somebody; Other";
    data.body = u"Body";
    Store s = MakeStore(Layout::Unicode, Encoding::None, data);
    ASSERT_TRUE(s.reader);
    auto item = s.Item();
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->m_pRecipients);
    for (int utf8 = 0; utf8 < 2; ++utf8) {
        s.reader->m_bSupportNonEnglish = utf8;
        const std::string path = test::TempDir() + "/s.eml";
        s.reader->SaveAsEml(item.get(), Utf8ToUtf16(path), s.nid, 0, u"");
        const std::string raw = test::ReadText(path);
        const test::EmlMessage m = test::ReadEmlFile(path);
        EXPECT_EQ(m.to, "Somebody; Other") << raw;
        EXPECT_EQ(raw.find("\r\nCC:"), std::string::npos) << raw;
        EXPECT_EQ(raw.find("\r\nBCC:"), std::string::npos) << raw;
    }
}

// Values the fields' rules find nowhere to fold: a subject of 1,200
// characters without a blank, recipient summaries whose "<" opens no
// address or one far on, and an attachment's name of 400 CJK characters
// (in ANSI mode an RFC 2231 name). In both modes no header line passes 998
// characters, and Python reads the texts back as they were.
TEST(EmlWriter, NoHeaderLinePassesNineHundredNinetyEightCharacters) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    std::u16string names;
    while (names.size() < 1300) names += u"Ann Lee; Bob Doe; ";
    MessageData data;
    data.subject = std::u16string(1200, u'x');
    data.senderName = u"Ann";
    data.senderEmail = u"ann@example.com";
    data.displayTo = u"I <3 NY; " + names + u"Zed";
    const std::u16string cc = u"I <3 NY; " + names + u"Zed <zed@example.com>";
    data.extra.SetString(pst::pid::kDisplayCc, cc);
    data.body = u"Body";
    std::u16string file;
    while (file.size() < 400) file += u"\u6765\u9031\u306e\u5b9a\u4f8b\u4f1a\u8b70\u8cc7\u6599";
    file += u".pdf";
    data.attachments.push_back({file, PatternBytes(30, 3), u"application/pdf", {}});
    Store s = MakeStore(Layout::Unicode, Encoding::None, data);
    ASSERT_TRUE(s.reader);
    auto item = s.Item();
    ASSERT_TRUE(item);
    for (int utf8 = 0; utf8 < 2; ++utf8) {
        SCOPED_TRACE(utf8 ? "UTF-8 mode" : "ANSI mode");
        s.reader->m_bSupportNonEnglish = utf8;
        const std::string path = test::TempDir() + "/long.eml";
        s.reader->SaveAsEml(item.get(), Utf8ToUtf16(path), s.nid, 0, u"");
        ASSERT_EQ(s.reader->m_nLastWriteResult, 1);
        const std::string raw = test::ReadText(path);
        const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
        for (std::size_t start = 0; start < head.size();) {
            const std::size_t end = std::min(head.find("\r\n", start), head.size());
            EXPECT_LE(end - start, 998u) << head.substr(start, 80);
            start = end + 2;
        }
        // Unfolded: a plain value comes back with its line breaks.
        const auto unfolded = [](std::optional<std::string> text) {
            for (std::size_t p; text && (p = text->find("\r\n")) != std::string::npos;) text->erase(p, 2);
            return text;
        };
        const test::EmlMessage m = test::ReadEmlFile(path);
        EXPECT_EQ(unfolded(m.subject), Utf16ToUtf8(data.subject));
        EXPECT_EQ(unfolded(m.to), Utf16ToUtf8(data.displayTo));
        EXPECT_EQ(unfolded(m.cc), Utf16ToUtf8(cc));
        ASSERT_EQ(m.parts.size(), 2u) << raw;
        EXPECT_EQ(m.parts[1].name, Utf16ToUtf8(file)) << raw.substr(raw.find("\r\n\r\n--"), 2000);
    }
}

// The From address of an Exchange sender: 0x5D02, then 0x5D01, then the
// stored Internet headers, else the name alone.
TEST(EmlAddresses, ExchangeSenderFallbacks) {
    struct Case {
        const char* what;
        std::u16string representing, sender, headers;
        const char* from;
    };
    const std::vector<Case> cases = {
        {"0x5D02", u"rep@example.com", u"snd@example.com", u"From: x <hdr@example.com>\r\n", "\"Allison, Timothy B.\" <rep@example.com>"},
        {"0x5D01", u"", u"snd@example.com", u"From: hdr@example.com\r\n", "\"Allison, Timothy B.\" <snd@example.com>"},
        {"headers", u"", u"", u"Received: by x\r\nFrom: \"T. Allison\"\r\n <hdr@example.com>\r\nTo: a@b.c\r\n",
         "\"Allison, Timothy B.\" <hdr@example.com>"},
        {"name", u"", u"", u"", "\"Allison, Timothy B.\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageData data;
        data.subject = u"x";
        data.senderName = u"Allison, Timothy B.";
        data.senderEmail = u"/O=EXCHANGELABS/OU=X/CN=TBA";
        data.extra.SetString(pst::pid::kSentRepresentingAddressType, u"EX");
        data.extra.SetString(0x0C1E, u"EX");  // PidTagSenderAddressType
        if (!c.representing.empty()) data.extra.SetString(0x5D02, c.representing);
        if (!c.sender.empty()) data.extra.SetString(0x5D01, c.sender);
        if (!c.headers.empty()) data.extra.SetString(pst::pid::kTransportMessageHeaders, c.headers);
        Store s = MakeStore(Layout::Unicode, Encoding::None, data);
        ASSERT_TRUE(s.reader);
        auto item = s.Item();
        ASSERT_TRUE(item);
        s.reader->m_bSupportNonEnglish = 0;
        const std::string path = test::TempDir() + "/f.eml";
        s.reader->SaveAsEml(item.get(), Utf8ToUtf16(path), s.nid, 0, u"");
        const std::string raw = test::ReadText(path);
        EXPECT_NE(raw.find(std::string("From: ") + c.from + "\r\n"), std::string::npos) << raw;
        EXPECT_EQ(raw.find("/O="), std::string::npos) << raw;
    }
}

TEST(AnsiWriters, EnvelopeAndPartsAsStored) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    MessageData data = RichMessage();
    data.html.clear();
    Store s = MakeStore(Layout::Ansi, Encoding::Permute, data);
    ASSERT_TRUE(s.reader);
    auto* ansi = dynamic_cast<Pst32Class*>(s.reader.get());
    ASSERT_TRUE(ansi);
    const std::string dir = test::TempDir();
    auto item = s.Item();
    ansi->BuildEmbeddedMessage(item.get(), Utf8ToUtf16(dir + "/full.eml"), 0);
    EXPECT_EQ(ansi->m_nLastWriteResult, 1);
    ansi->SaveMimeBody(item.get(), Utf8ToUtf16(dir + "/body.eml"), s.nid);
    auto all = test::ReadEmlFiles({dir + "/full.eml", dir + "/body.eml"}, nullptr);
    const test::EmlMessage& full = all[dir + "/full.eml"];
    EXPECT_EQ(full.subject, "Quarterly numbers");  // the topic, without the prefix
    EXPECT_EQ(full.toList, kBobAndCarol);
    ASSERT_EQ(full.parts.size(), 5u);
    EXPECT_EQ(full.parts[0].type, "text/plain");
    EXPECT_EQ(test::AsString(full.parts[0].payload), Ansi(data.body));
    const std::vector<std::u16string> names = ListNames(*item);
    const std::string raw = test::ReadText(dir + "/full.eml");
    for (std::size_t k = 0; k < names.size(); ++k) {  // named, also when empty
        EXPECT_NE(raw.find("; name=\"" + Ansi(names[k]) + "\"\r\n"), std::string::npos) << k;
        EXPECT_EQ(full.parts[k + 1].payload, DataOf(data, names[k]));
    }
    const test::EmlMessage& body = all[dir + "/body.eml"];
    EXPECT_FALSE(body.subject);
    EXPECT_EQ(body.parts.size(), 5u);
    EXPECT_NE(raw.find("From: \"Example, Ann\" <ann@example.com>\r\n"), std::string::npos);
    EXPECT_EQ(full.fromName, "Example, Ann");
    EXPECT_EQ(full.fromAddress, "ann@example.com");
}


// 8-bit text of an ANSI file that names no code page, with a default code
// page that is MIME-only (ISO-2022-JP): it is read as its script's Windows
// code page, and written and labelled as the bytes it is (Shift_JIS), by
// the EML writer and by the ANSI writer that hands the stored bytes on.
TEST(AnsiWriters, TextWithoutCodePageIsLabelledAsItsBytes) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    DefaultCodePageScope page(50220);
    const std::u16string subject = u"\u4F1A\u8B70\u306E\u4EF6\u306B\u3064\u3044\u3066";
    const std::u16string name = u"\u5C71\u7530\u592A\u90CE";
    MessageData data;
    data.subject = subject;
    data.senderName = u"Ann";
    data.senderEmail = u"ann@example.com";
    data.recipients.push_back({name, u"to@example.com", 1, {}});
    data.body = u"Body";
    data.extra.SetInt32(pst::pid::kMessageCodepage, 0);
    Store s = MakeStore(Layout::Ansi, Encoding::Permute, data, 932);
    ASSERT_TRUE(s.reader);
    EXPECT_EQ(s.reader->FileCodePage(), 932u);
    auto item = s.Item();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->m_nCodePage, 932u);
    const std::string dir = test::TempDir();
    s.reader->m_bSupportNonEnglish = 0;
    s.reader->SaveAsEml(item.get(), Utf8ToUtf16(dir + "/eml.eml"), s.nid, 0, u"");
    auto* ansi = dynamic_cast<Pst32Class*>(s.reader.get());
    ASSERT_TRUE(ansi);
    ansi->BuildEmbeddedMessage(item.get(), Utf8ToUtf16(dir + "/ansi.eml"), 0);
    for (const char* file : {"/eml.eml", "/ansi.eml"}) {
        SCOPED_TRACE(file);
        const std::string raw = test::ReadText(dir + file);
        const test::EmlMessage m = test::ReadEmlFile(dir + file);
        EXPECT_NE(raw.find("\r\nSubject: =?Shift_JIS?B?"), std::string::npos) << raw;
        EXPECT_EQ(raw.find("ISO-2022-JP"), std::string::npos) << raw;
        EXPECT_EQ(m.subject, Utf16ToUtf8(subject)) << raw;
        ASSERT_EQ(m.toList.size(), 1u) << raw;
        EXPECT_EQ(m.toList[0].first, Utf16ToUtf8(name)) << raw;
    }
}

// The unfolded value of a message's first field of that name in raw text.
std::string RawField(const std::string& raw, const std::string& name) {
    std::size_t at = raw.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += name.size() + 4;
    std::string value;
    for (std::size_t end; (end = raw.find("\r\n", at)) != std::string::npos; at = end + 2) {
        value += raw.substr(at, end - at);
        if (raw[end + 2] != ' ' && raw[end + 2] != '\t') break;
    }
    return value;
}

// Code page 932 text holding characters the Shift_JIS label does not read
// whole (NEC and IBM extensions, a character plain Shift_JIS maps elsewhere,
// and '\' and '~', which iconv reads as yen sign and overline) goes out in
// UTF-8 as text of a Unicode file does, in a subject, a body and an
// attachment's name: from a Unicode file in ANSI mode, from an ANSI file
// through the EML writer and through the ANSI writer. Python's email reads
// each back whole, and so does iconv (GMime) from the raw subject, body
// bytes and name; plain Japanese text keeps its Shift_JIS label (the ANSI
// writer's name: its stored bytes).
TEST(AnsiWriters, CodePage932TextEveryReaderReadsWhole) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    DefaultCodePageScope page(932);
    const std::u16string specials[] = {u"\u2460", u"\u3231", u"\u9AD9", u"\\", u"~", u"\uFF5E", u""};
    const std::string script = R"(
import email, sys
from email import policy
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    m = email.message_from_bytes(data, policy=policy.default)
    body = next(m.iter_parts())
    names = []
    for p, old in zip(m.walk(), email.message_from_bytes(data).walk()):
        if p.get_filename() is None: continue
        raw = old.get_param('name')
        raw = raw[0] + ':' + raw[2].encode('latin-1').hex() if isinstance(raw, tuple) else 'W' + raw.encode().hex()
        names.append(p.get_filename().encode().hex() + ' ' + raw)
    print(str(m['subject']).encode().hex(), body.get_content().encode().hex(), body.get_content_charset(),
          body.get_payload(decode=True).hex(), len(m.defects), ' '.join(names))
)";
    const auto unhex = [](const std::string& hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    };
    struct Written {
        std::string path, what;
        std::u16string subject, body, name;
        bool plain, plainName;
    };
    std::vector<Written> written;
    const std::string dir = test::TempDir();
    for (const std::u16string& special : specials) {
        MessageData data;
        data.subject = u"\u4F1A\u8B70 " + special + u" \u8CC7\u6599";
        data.senderName = u"Ann";
        data.senderEmail = u"ann@example.com";
        data.body = u"\u672C\u6587 " + special + u" \u3067\u3059";
        // A backslash in a name ends the path before it: not in the name.
        const std::u16string name = u"\u8CC7\u6599" + (special == u"\\" ? u"" : special) + u".txt";
        data.attachments.push_back({name, PatternBytes(30, 3), u"text/plain", {}});
        for (const Layout layout : {Layout::Unicode, Layout::Ansi}) {
            Store s = MakeStore(layout, Encoding::None, data, 932);
            ASSERT_TRUE(s.reader);
            auto item = s.Item();
            ASSERT_TRUE(item);
            s.reader->m_bSupportNonEnglish = 0;
            const std::string tag = std::to_string(written.size());
            written.push_back({dir + "/" + tag + ".eml", layout == Layout::Ansi ? "ANSI file, EML" : "Unicode file, EML",
                               data.subject, data.body, name, special.empty(), special.empty() || special == u"\\"});
            s.reader->SaveAsEml(item.get(), Utf8ToUtf16(written.back().path), s.nid, 0, u"");
            ASSERT_EQ(s.reader->m_nLastWriteResult, 1);
            if (layout == Layout::Ansi) {
                auto* ansi = dynamic_cast<Pst32Class*>(s.reader.get());
                ASSERT_TRUE(ansi);
                written.push_back(written.back());
                written.back().path = dir + "/" + tag + "a.eml";
                written.back().what = "ANSI file, ANSI writer";
                ansi->BuildEmbeddedMessage(item.get(), Utf8ToUtf16(written.back().path), 0);
                ASSERT_EQ(ansi->m_nLastWriteResult, 1);
            }
        }
    }
    std::string args;
    for (const Written& w : written) args += " '" + w.path + "'";
    std::string out;
    ASSERT_EQ(test::RunPython(script, args, &out), 0) << out;
    std::istringstream lines(out);
    for (const Written& w : written) {
        SCOPED_TRACE(w.what + ": " + Utf16ToUtf8(w.subject));
        const std::string raw = test::ReadText(w.path);
        std::string line;
        std::getline(lines, line);
        std::istringstream fields(line);
        std::string subject, body, charset, payload, defects, name, rawName;
        fields >> subject >> body >> charset >> payload >> defects >> name >> rawName;
        // Python.
        const bool ansiWriter = w.what.ends_with("ANSI writer");
        EXPECT_EQ(unhex(subject), Utf16ToUtf8(w.subject)) << raw;
        EXPECT_EQ(unhex(body).substr(0, Utf16ToUtf8(w.body).size()), Utf16ToUtf8(w.body)) << raw;
        EXPECT_EQ(defects, "0");
        // iconv.
        const std::string subjectField = RawField(raw, "Subject");
        EXPECT_EQ(test::ReadJoined(subjectField), Utf16ToUtf8(w.subject)) << raw;
        const std::optional<std::string> bodyText = test::IconvToUtf8(unhex(payload), charset);
        ASSERT_TRUE(bodyText) << charset << " " << raw;
        EXPECT_EQ(bodyText->substr(0, Utf16ToUtf8(w.body).size()), Utf16ToUtf8(w.body)) << raw;
        // Labels: Shift_JIS for plain Japanese only (the EML writer's body is UTF-8 text).
        EXPECT_EQ(subjectField.find("Shift_JIS") != std::string::npos, w.plain) << raw;
        EXPECT_EQ(charset, w.plain && ansiWriter ? "shift_jis" : "utf-8");
        if (ansiWriter && w.plainName) {
            const std::string stored = *Utf16ToCodePageExact(w.name, 932);
            EXPECT_NE(raw.find("; name=\"" + stored + "\"\r\n"), std::string::npos) << raw;
            continue;
        }
        EXPECT_EQ(unhex(name), Utf16ToUtf8(w.name)) << raw;
        const std::size_t colon = rawName.find(':');
        EXPECT_EQ(rawName.starts_with("W") ? test::ReadJoined(unhex(rawName.substr(1)))
                                           : test::IconvToUtf8(unhex(rawName.substr(colon + 1)), rawName.substr(0, colon)),
                  Utf16ToUtf8(w.name))
            << raw;
        EXPECT_EQ(rawName.find(Utf8Hex(u"Shift_JIS")) != std::string::npos, w.plainName) << raw;
    }
}

// A name of 8-bit text over 990 bytes in a multibyte code page (65001, 932,
// 936), written as it is stored by the ANSI writer: its RFC 2231 pieces each
// read whole on their own in the code page's charset.
TEST(AnsiWriters, LongNamesContinueBetweenCharacters) {
    for (const unsigned codePage : {65001u, 932u, 936u}) {
        SCOPED_TRACE(codePage);
        std::u16string name = u"a";
        while (name.size() < 600) name += u"\u65E5\u672C\u8A9E\u8CC7\u6599\u8868-";
        name += u".txt";
        MessageData data;
        data.subject = u"x";
        data.senderName = u"Ann";
        data.senderEmail = u"ann@example.com";
        data.body = u"Body";
        data.attachments.push_back({name, PatternBytes(30, 3), u"text/plain", {}});
        Store s = MakeStore(Layout::Ansi, Encoding::None, data, codePage);
        ASSERT_TRUE(s.reader);
        auto item = s.Item();
        ASSERT_TRUE(item);
        auto* ansi = dynamic_cast<Pst32Class*>(s.reader.get());
        ASSERT_TRUE(ansi);
        const std::string path = test::TempDir() + "/long.eml";
        ansi->BuildEmbeddedMessage(item.get(), Utf8ToUtf16(path), 0);
        ASSERT_EQ(ansi->m_nLastWriteResult, 1);
        const std::string raw = test::ReadText(path);
        std::string joined;
        std::size_t pieces = 0;
        for (std::size_t at = raw.find(" name*"); at != std::string::npos; at = raw.find(" name*", at), ++pieces) {
            at = raw.find("=\"", at) + 2;
            std::string piece;
            for (; raw[at] != '"'; ++at) piece += raw[at += raw[at] == '\\' ? 1 : 0];
            const std::optional<std::string> alone = test::IconvToUtf8(piece, CodePageCharsetName(codePage));
            ASSERT_TRUE(alone) << "piece " << pieces << ": " << raw;
            joined += *alone;
        }
        EXPECT_GT(pieces, 10u) << raw;
        EXPECT_EQ(joined, Utf16ToUtf8(name)) << raw;
    }
}

// An attachment above 30 MiB is carried whole, in the message and by the
// attachment saver.
TEST(EmlWriter, LargeAttachmentIsWrittenWhole) {
    MessageData data;
    data.subject = u"big";
    const Bytes big = PatternBytes(31 * 1048576 + 123, 9);
    data.attachments.push_back({u"big.bin", big, u"", {}});
    BuilderOptions o;
    o.layout = Layout::Unicode;
    o.recordBlocks = false;
    PstBuilder b(o);
    Store s;
    s.nid = b.AddMessage(b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox"), data);
    s.reader = Open(Layout::Unicode, Encoding::None, b.Build());
    ASSERT_TRUE(s.reader);
    auto item = s.Item();
    const std::string dir = test::TempDir();
    s.reader->SaveAsEml(item.get(), Utf8ToUtf16(dir + "/big.eml"), s.nid, 0, u"");
    ASSERT_EQ(s.reader->m_nLastWriteResult, 1);
    const std::string file = test::ReadText(dir + "/big.eml");
    CMimeMessage m;
    ASSERT_EQ(m.Load(file.data(), file.size()), file.size());
    ASSERT_EQ(m.Parts().size(), 2u);
    const CMimeBody& part = *m.Parts()[1];
    EXPECT_TRUE(Bytes(part.GetContent(), part.GetContent() + part.GetContentLength()) == big);
    s.reader->SaveAttachment(item.get(), Utf8ToUtf16(dir + "/big.bin"), 1, s.nid);
    EXPECT_EQ(fs::file_size(dir + "/big.bin"), big.size());
}

// A reader whose vCard and iCalendar writers write a fixed text, to follow
// nested contacts and appointments through the message writers.
class FixedCardWriters : public PstClass {
public:
    std::u16string SaveAsVcf(ItemRecord*, const std::u16string& path) override {
        WriteFileInPlace(path, kCard, nullptr);
        return path;
    }
    std::u16string SaveAsIcs(ItemRecord*, const std::u16string& path) override {
        WriteFileInPlace(path, kCalendar, nullptr);
        return path;
    }
    static constexpr std::string_view kCard = "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n";
    static constexpr std::string_view kCalendar = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
};

// An attachment holding an item inline (its property context).
std::unique_ptr<AttachmentRecord> EmbeddedProps(const PropList& p, const std::u16string& name) {
    LtpOptions options;
    SubnodeIds ids;
    const NodeContent pc = BuildPropertyContext(p, options, ids);
    auto a = std::make_unique<AttachmentRecord>();
    Bytes data = pc.blocks.at(0);
    a->m_cbData = data.size();
    data.push_back(0);
    data.push_back(0);
    a->m_pData = std::move(data);
    a->m_bid = ~std::uint64_t(0);
    a->m_method = 5;
    a->m_pLongFileName = Utf16Field(name);
    return a;
}

// An attachment holding an item of a class, named by its subject and given name.
std::unique_ptr<AttachmentRecord> EmbeddedItem(const std::u16string& messageClass, const std::u16string& name) {
    PropList p;
    p.SetString(pid::kMessageClass, messageClass);
    p.SetString(pid::kSubject, name);
    p.SetString(0x3A06, name);  // a contact's given name
    return EmbeddedProps(p, name);
}

std::unique_ptr<ItemRecord> MailWithEmbeddedItems() {
    auto item = std::make_unique<ItemRecord>();
    item->m_pMessage = std::make_unique<qt::MessageRecord>();
    item->m_pMessage->m_pBody = Utf16Field(u"see attached");
    item->m_pMessage->m_cbBody = 24;
    item->m_pAttachments = EmbeddedItem(u"IPM.Contact", u"Ann");
    item->m_pAttachments->m_pNext = EmbeddedItem(u"IPM.Appointment", u"Meeting");
    item->m_pAttachments->m_pNext->m_pNext = EmbeddedItem(u"IPM.Note", u"Forwarded");
    return item;
}

TEST(EmlWriter, NestedContactsAndAppointmentsGoThroughTheirWriters) {
    if (!test::HavePython()) GTEST_SKIP() << "no /usr/bin/python3";
    FixedCardWriters r;
    r.m_nPstFileType = 2;
    auto item = MailWithEmbeddedItems();
    const std::string dir = test::TempDir();
    r.SaveAsEml(item.get(), Utf8ToUtf16(dir + "/m.eml"), 0, 0, u"");
    ASSERT_EQ(r.m_nLastWriteResult, 1);
    const test::EmlMessage m = test::ReadEmlFile(dir + "/m.eml");
    ASSERT_EQ(m.parts.size(), 4u);
    EXPECT_EQ(m.parts[1].type, "text/x-vcard");
    EXPECT_EQ(m.parts[1].name, "Ann.vcf");
    EXPECT_EQ(test::AsString(m.parts[1].payload), FixedCardWriters::kCard);
    EXPECT_EQ(m.parts[2].type, "application/octet-stream");
    EXPECT_EQ(m.parts[2].name, "Meeting.ics");
    EXPECT_EQ(test::AsString(m.parts[2].payload), FixedCardWriters::kCalendar);
    EXPECT_EQ(m.parts[3].type, "message/rfc822");
    EXPECT_EQ(m.parts[3].name, "Forwarded.eml");
    ASSERT_TRUE(m.parts[3].nested);
    EXPECT_EQ(m.parts[3].nested->subject, "Forwarded");

    // The reader's own vCard and iCalendar writers: what they attach parses.
    PstClass plain;
    plain.m_nPstFileType = 2;
    auto again = MailWithEmbeddedItems();
    plain.SaveAsEml(again.get(), Utf8ToUtf16(dir + "/n.eml"), 0, 0, u"");
    ASSERT_EQ(plain.m_nLastWriteResult, 1);
    const test::EmlMessage n = test::ReadEmlFile(dir + "/n.eml");
    ASSERT_EQ(n.parts.size(), 4u);
    EXPECT_EQ(n.parts[1].type, "text/x-vcard");
    EXPECT_EQ(n.parts[2].name, "Meeting.ics");
    test::WriteFile(dir + "/nested.vcf", test::AsString(n.parts[1].payload));
    test::WriteFile(dir + "/nested.ics", test::AsString(n.parts[2].payload));
    const std::vector<test::Parsed> cards = test::ParseVcards({dir + "/nested.vcf"});
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].error, "");
    ASSERT_EQ(cards[0].One("N").size(), 5u);
    EXPECT_EQ(cards[0].One("N")[1], "Ann");

    // A nested contact without a given name is named by its display name.
    PropList bo;
    bo.SetString(pid::kMessageClass, u"IPM.Contact");
    bo.SetString(pid::kSubject, u"Bo (subject)");
    bo.SetString(0x3001, u"Bo Berg");
    bo.SetString(0x3A16, u"Acme");  // company
    auto mail = MailWithEmbeddedItems();
    mail->m_pAttachments = EmbeddedProps(bo, u"Bo");
    plain.SaveAsEml(mail.get(), Utf8ToUtf16(dir + "/bo.eml"), 0, 0, u"");
    ASSERT_EQ(plain.m_nLastWriteResult, 1);
    const test::EmlMessage b = test::ReadEmlFile(dir + "/bo.eml");
    ASSERT_EQ(b.parts.size(), 2u);
    test::WriteFile(dir + "/bo.vcf", test::AsString(b.parts[1].payload));
    const std::vector<test::Parsed> bos = test::ParseVcards({dir + "/bo.vcf"});
    ASSERT_EQ(bos.size(), 1u);
    EXPECT_EQ(bos[0].error, "");
    EXPECT_EQ(bos[0].One("N"), std::vector<std::string>(5, "")) << test::AsString(b.parts[1].payload);
    EXPECT_EQ(bos[0].One("FN"), std::vector<std::string>{"Bo Berg"});
    const std::vector<test::Parsed> calendars = test::ParseCalendars({{dir + "/nested.ics", "cp1252"}});
    ASSERT_EQ(calendars.size(), 1u);
    EXPECT_EQ(calendars[0].error, "");
    EXPECT_EQ(calendars[0].One("SUMMARY"), std::vector<std::string>{"Meeting"});
}

}  // namespace
}  // namespace qt

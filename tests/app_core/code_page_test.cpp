// 8-bit text of ANSI files in other scripts than the Western one: the folder
// tree, the grid rows, the preview and the EML file give the text's own
// characters, from the item's code page, else the one the file shows, else the
// default code page setting.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>

#include "app/core/folder_listing.h"
#include "app/core/grid_model.h"
#include "app/core/item_preview.h"
#include "app/core/recovery_driver.h"
#include "driver_support.h"
#include "items/item_record.h"
#include "recording_sink.h"
#include "storage/pst_class.h"
#include "writers/mime/mime_body.h"
#include "writers/mime/mime_coders.h"
#include "writers/writer_files.h"

namespace qt {
namespace {

using namespace qt::test;

// Sets the default code page for one test.
class DefaultCodePage {
public:
    explicit DefaultCodePage(unsigned cp) : m_saved(AnsiCodePage()) { SetAnsiCodePage(cp); }
    ~DefaultCodePage() { SetAnsiCodePage(m_saved); }
    DefaultCodePage(const DefaultCodePage&) = delete;
    DefaultCodePage& operator=(const DefaultCodePage&) = delete;

private:
    unsigned m_saved;
};

struct Script {
    const char* name;
    unsigned codePage;
    std::u16string folder, subject, sender, to, body, unlabelled;
};

const Script kScripts[] = {
    {"Japanese932", 932, u"受信トレイ", u"会議の件について", u"山田太郎", u"佐藤花子", u"明日の会議は十時からです。\r\nよろしく。",
     u"日本語の件名"},
    {"Cyrillic1251", 1251, u"Входящие", u"Привет из Москвы", u"Иван Петров", u"Анна Смирнова",
     u"Встреча завтра в десять.\r\nИван", u"Без кодовой страницы"},
    {"Western1252", 1252, u"Boîte de réception", u"Réunion déjà prévue", u"Zoë Müller", u"François Æther",
     u"À demain, café crème.\r\nZoë", u"Ça va très bien"},
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

fx::MessageData Mail(const Script& s, const std::u16string& subject) {
    fx::MessageData m;
    m.subject = subject;
    m.senderName = s.sender;
    m.senderEmail = u"sender@example.com";
    m.recipients.push_back({s.to, u"to@example.com", 1, {}});
    m.body = s.body;
    m.codePage = s.codePage;
    return m;
}

struct ListedRow {
    MessageSummary summary;
    GridRow grid;
};

class CodePages : public ::testing::TestWithParam<Script> {
protected:
    void TearDown() override { BusyFlag() = true; }

    // An ANSI file in the script's code page: one folder, a message that
    // names its code page and one that does not (its file shows it).
    void Build(const std::vector<fx::MessageData>& messages, unsigned fileCodePage) {
        fx::BuilderOptions o;
        o.layout = fx::Layout::Ansi;
        o.encoding = fx::Encoding::Permute;
        o.ansiCodePage = fileCodePage;
        fx::PstBuilder b(o);
        const fx::Nid folder = b.AddFolder(fx::PstBuilder::kIpmSubtree, GetParam().folder);
        for (const fx::MessageData& m : messages) b.AddMessage(folder, m);
        m_scan = ScanOf(WriteStore(b, std::string(GetParam().name) + ".pst"), {fx::Layout::Ansi, fx::Encoding::Permute, ""},
                        1);
        RecordingSink sink;
        BusyFlag() = true;
        ASSERT_EQ(RunRecoveryWorker(*m_scan, sink), 1);
    }

    int FolderItem() const {
        for (std::size_t id = 0; id < m_scan->m_pTree->Size(); ++id)
            if (m_scan->m_pTree->Item(static_cast<int>(id)).m_strText == GetParam().folder) return static_cast<int>(id);
        return -1;
    }

    std::vector<ListedRow> List() {
        RecordingSink sink;
        BusyFlag() = true;
        const int item = FolderItem();
        if (item < 0 || !BeginFolderListing(*m_scan, item, sink)) return {};
        FolderScanThreadProc(*m_scan, item, sink);
        std::vector<ListedRow> rows;
        for (std::size_t n = 0; n < sink.rows.size(); ++n)
            rows.push_back({sink.rows[n].summary, BuildGridRow(sink.rows[n].summary, sink.rows[n].rowData, n)});
        return rows;
    }

    const ListedRow* Row(const std::vector<ListedRow>& rows, const std::u16string& subject) {
        for (const ListedRow& r : rows)
            if (r.summary.m_subject == subject) return &r;
        ADD_FAILURE() << "no row with the subject " << Utf16ToUtf8(subject);
        return nullptr;
    }

    std::shared_ptr<ScanState> m_scan;
};
INSTANTIATE_TEST_SUITE_P(Scripts, CodePages, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

// The text of a header value: its encoded words decoded in the charset each
// names, other text as it stands (ASCII).
std::u16string HeaderText(const std::string& value) {
    static const std::regex word(R"(=\?([^?]+)\?[Bb]\?([^?]*)\?=)");
    std::u16string out;
    std::size_t at = 0;
    for (std::sregex_iterator it(value.begin(), value.end(), word), end; it != end; ++it) {
        out += Utf8ToUtf16(value.substr(at, static_cast<std::size_t>(it->position()) - at));
        std::string bytes;
        std::uint32_t bits = 0;
        int count = 0;
        for (char c : (*it)[2].str()) {
            const int v = MimeBase64DecodeChar(static_cast<unsigned char>(c));
            if (v >= 64) continue;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            if ((count += 6) >= 8) bytes.push_back(static_cast<char>((bits >> (count -= 8)) & 0xFF));
        }
        out += CharsetToUtf16(bytes, (*it)[1].str());
        at = static_cast<std::size_t>(it->position() + it->length());
    }
    out += Utf8ToUtf16(value.substr(at));
    return out;
}

// The value of a header field as written (one line: the writer folds none of
// these).
std::string HeaderLine(const std::string& eml, const std::string& name) {
    const std::string text = "\r\n" + eml;
    const std::size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 4;
    return text.substr(start, text.find("\r\n", start) - start);
}

TEST_P(CodePages, TreeGridPreviewAndEmlShowTheScript) {
    const Script& s = GetParam();
    DefaultCodePage western(1252);
    fx::MessageData unlabelled = Mail(s, s.unlabelled);
    unlabelled.extra.SetInt32(fx::pid::kMessageCodepage, 0);  // no code page of its own
    unlabelled.codePage = 0;                                 // written in the file's code page
    Build({unlabelled, Mail(s, s.subject)}, s.codePage);

    // The tree: the folder name, which has no code page of its own.
    ASSERT_GE(FolderItem(), 0) << DumpTree(*m_scan->m_pTree);

    // The grid: both rows, the one without a code page through the file's.
    const std::vector<ListedRow> rows = List();
    ASSERT_EQ(rows.size(), 2u);
    Row(rows, s.unlabelled);
    const ListedRow* row = Row(rows, s.subject);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->grid.cells[3], s.sender + u" <sender@example.com>");
    EXPECT_EQ(row->grid.cells[4], s.subject);
    EXPECT_EQ(row->summary.m_displayTo, s.to);

    // The preview.
    const std::string previewFolder = PreviewFolder(m_scan->WorkFolder());
    ASSERT_FALSE(previewFolder.empty());
    const PreviewRow previewRow{row->grid.rowData, row->grid.cells[3], row->grid.cells[4], row->grid.cells[5]};
    const ItemPreview p = BuildItemPreview(*m_scan->m_pReader, 1, previewRow, previewFolder);
    ASSERT_TRUE(p.read);
    EXPECT_EQ(p.plainText, s.body);
    EXPECT_EQ(p.to, s.to);
    EXPECT_EQ(p.subject, s.subject);

    // The EML file, with the non-English option off and on: every header and
    // the body name the charset their bytes are in.
    PstClass& reader = *m_scan->m_pReader;
    for (std::uint32_t utf8 : {0u, 1u}) {
        SCOPED_TRACE(utf8 ? "UTF-8 output" : "8-bit output");
        reader.m_bSupportNonEnglish = utf8;
        std::unique_ptr<ItemRecord> item = reader.ReadMessageWithEntryId(reader.m_nodes[row->grid.rowData].m_nid);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->m_nCodePage, s.codePage);
        const std::u16string path = Utf8ToUtf16(TempDir() + "/" + s.name + std::to_string(utf8) + ".eml");
        reader.SaveAsEml(item.get(), path, 0, 0, Utf8ToUtf16(TempDir() + "/"));
        reader.FreeItemRecord(item);
        const std::optional<Bytes> eml = ReadWholeFile(path);
        ASSERT_TRUE(eml);
        const std::string text(eml->begin(), eml->end());
        CMimeMessage msg;
        ASSERT_GT(msg.Load(text.data(), text.size()), 0u);
        EXPECT_EQ(HeaderText(HeaderLine(text, "Subject")), s.subject) << text.substr(0, 400);
        EXPECT_EQ(HeaderText(HeaderLine(text, "To")), s.to + u" <to@example.com>");
        EXPECT_EQ(HeaderText(HeaderLine(text, "From")), s.sender + u" <sender@example.com>");
        ASSERT_FALSE(msg.Parts().empty());
        const CMimeBody& body = *msg.Parts().front();
        const std::string charset = body.GetParameter("Content-Type", "charset");
        ASSERT_FALSE(charset.empty()) << text;
        const std::string content(reinterpret_cast<const char*>(body.GetContent()),
                                  static_cast<std::size_t>(body.GetContentLength()));
        EXPECT_EQ(CharsetToUtf16(content, charset), s.body);
    }
}

TEST_P(CodePages, AnUnknownCodePageFallsBackToTheSetting) {
    const Script& s = GetParam();
    fx::MessageData m = Mail(s, s.subject);
    m.extra.SetInt32(fx::pid::kMessageCodepage, 12345);
    m.extra.SetInt32(fx::pid::kInternetCodepage, 12345);
    {
        // The setting names the script: the text reads right.
        DefaultCodePage setting(s.codePage);
        Build({m}, s.codePage);
        ASSERT_GE(FolderItem(), 0) << DumpTree(*m_scan->m_pTree);
        const std::vector<ListedRow> rows = List();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].summary.m_subject, s.subject);
        EXPECT_EQ(rows[0].summary.m_sender, s.sender + u" <sender@example.com>");
    }
    {
        // Another setting: other characters, never an empty text.
        DefaultCodePage setting(s.codePage == 1251 ? 1253 : 1251);
        m_scan->m_pReader->InvalidateNodeLookup();
        const std::vector<ListedRow> rows = List();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_FALSE(rows[0].summary.m_subject.empty());
        EXPECT_FALSE(rows[0].summary.m_sender.empty());
    }
}

// A real file whose Japanese contacts carry only the MIME code page 50220
// (ISO-2022-JP) while their 8-bit text is Shift-JIS.
TEST(CodePageCorpus, IsoJapaneseInternetCodePageReadsShiftJis) {
    const std::string path = CorpusDir() + "/HiraokaHyperTools__pst_to_msg__pst_contacts97-2002.pst";
    if (!std::ifstream(path).good()) GTEST_SKIP() << "corpus absent";
    DefaultCodePage western(1252);
    auto scan = ScanOf(path, {fx::Layout::Ansi, fx::Encoding::Permute, ""}, 1);
    RecordingSink sink;
    BusyFlag() = true;
    ASSERT_EQ(RunRecoveryWorker(*scan, sink), 1);
    PstClass& reader = *scan->m_pReader;
    EXPECT_EQ(reader.FileCodePage(), 932u);
    std::size_t japanese = 0;
    for (const NodeRecord& n : reader.m_nodes) {
        if (PstClass::GetNidType(n.m_nid) != 4) continue;
        const std::u16string subject = reader.ReadMessageSummary(n.m_nid)->m_subject;
        EXPECT_EQ(subject.find(u'\uFFFD'), std::u16string::npos) << Utf16ToUtf8(subject);
        for (char16_t c : subject)
            if (c >= 0x3040 && c <= 0x30FF) {  // kana
                ++japanese;
                break;
            }
    }
    EXPECT_GT(japanese, 0u);
    BusyFlag() = true;
}

}  // namespace
}  // namespace qt

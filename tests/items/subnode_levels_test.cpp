// Subnode levels: a table held in a subnode is read through that subnode's own
// level, and a value held in a subnode is looked up only in the level of the
// context being read, never in a nested level with an equal local id. Builder
// files of every layout, against the builder's data and against what
// pffexport exports for the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fixtures/pst_builder.h"
#include "fixtures/pst_variants.h"
#include "items/field_rules.h"
#include "items/message_record.h"
#include "items/message_summary.h"
#include "mapping_support.h"
#include "message_support.h"
#include "platform/text.h"

namespace qt {
namespace {

namespace fs = std::filesystem;
using namespace qt::fixtures;
using test::Stored;

constexpr std::size_t kAttachments = 70;

// Text of plain ASCII, so that it is the same in every layout.
std::u16string AsciiText(const std::string& line, std::size_t lines) {
    std::u16string text;
    for (std::size_t i = 0; i < lines; ++i) text += U16(line + std::to_string(i) + "\r\n");
    return text;
}

struct LevelStore {
    Bytes file;
    BuildInfo info;
    Nid many = 0, headers = 0, subject = 0;
    MessageData manyData, headersData, subjectData;
};

// Three messages whose tables hold their rows in a subnode of the table's
// own level, numbered from the first local id as the message numbers its own
// subnodes:
// - 70 attachments (a few too large for the heap, in the attachment object's
//   level) and a body held in the message's level under the id of the
//   attachment table's row matrix;
// - transport headers held in the message's level under the id of the
//   recipient table's row matrix, after the recipient table in file order;
// - the same for a subject too large for the heap.
//
// Small subnode blocks make each level of the first message an SIBLOCK over
// several SLBLOCKs.
LevelStore MakeLevelStore(const Variant& v) {
    BuilderOptions o;
    o.layout = v.layout;
    o.encoding = v.encoding;
    o.seed = 21;
    o.slblockFanout = 4;
    PstBuilder b(o);
    const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    LevelStore s;

    MessageData& many = s.manyData;
    many.subject = u"Seventy attachments";
    many.body = AsciiText("A body line held in a subnode of the message, number ", 80);
    many.tableRowsInSubnode = true;
    for (std::size_t i = 0; i < kAttachments; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "part%02zu.bin", i);
        const std::size_t size = i % 10 == 3 ? 5000 + i : 17 + 31 * i;
        many.attachments.push_back({U16(name), PatternBytes(size, static_cast<unsigned>(i + 1)), {}, {}});
    }
    s.many = b.AddMessage(inbox, many);

    MessageData& headers = s.headersData;
    headers.subject = u"Headers below the recipients";
    headers.body = u"short";
    headers.recipients.push_back({u"Bob", u"bob@example.com", 1, {}});
    headers.tableRowsInSubnode = true;
    headers.extra.SetString(pid::kTransportMessageHeaders, AsciiText("Received: from relay", 200));
    s.headers = b.AddMessage(inbox, headers);

    MessageData& subject = s.subjectData;
    subject.subject = AsciiText("A subject too long for the heap ", 200);
    subject.recipients.push_back({u"Carol", u"carol@example.com", 1, {}});
    subject.tableRowsInSubnode = true;
    s.subject = b.AddMessage(inbox, subject);

    s.file = b.Build();
    s.info = b.Info();
    return s;
}

// The local ids used twice below a message (in two levels).
std::set<Nid> RepeatedIds(const BuildInfo& info, Nid message) {
    std::map<Nid, int> seen;
    for (const SubnodeRecord& r : info.subnodes)
        if (r.owner == message) ++seen[r.nid];
    std::set<Nid> out;
    for (const auto& [nid, n] : seen)
        if (n > 1) out.insert(nid);
    return out;
}

std::unique_ptr<PstClass> Open(const Variant& v, const Bytes& file) {
    test::CorpusFile f;
    f.layout = v.layout == Layout::Ansi ? "ANSI" : v.layout == Layout::Unicode4k ? "Unicode4K" : "Unicode";
    f.cryptMethod = static_cast<int>(v.encoding);
    return test::Recover(f, std::make_shared<const Bytes>(file));
}

// Text as the file stores it: code page 1252 bytes in ANSI files, UTF-16LE in
// Unicode files.
Bytes StoredText(const std::u16string& text, bool ansi) {
    if (ansi) {
        const std::string s = Utf16ToCodePage(text, 1252);
        return Bytes(s.begin(), s.end());
    }
    return test::Le16(text);
}

std::map<std::u16string, Bytes> Attachments(PstClass& r, ItemRecord& item) {
    std::map<std::u16string, Bytes> out;
    for (AttachmentRecord* a = item.m_pAttachments.get(); a; a = a->m_pNext.get()) {
        int rc = 0;
        Bytes data = test::AttachmentData(r, *a, &rc);
        EXPECT_EQ(rc, 1) << Utf16ToUtf8(FieldText(a->m_pLongFileName, false, 0));
        out[FieldText(a->m_pLongFileName, false, 0)] = std::move(data);
    }
    return out;
}

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The message folder pffexport wrote for a subject.
fs::path PffMessage(const fs::path& folder, const std::u16string& subject) {
    const std::string line = "Subject:\t\t\t\t" + Utf16ToUtf8(subject) + "\n";
    for (const auto& d : fs::directory_iterator(folder))
        if (ReadText(d.path() / "OutlookHeaders.txt").find(line) != std::string::npos) return d.path();
    return {};
}

class SubnodeLevels : public ::testing::TestWithParam<Variant> {};
INSTANTIATE_TEST_SUITE_P(AllLayouts, SubnodeLevels, ::testing::ValuesIn(kAllVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SubnodeLevels, AttachmentTableRowsComeFromTheTablesOwnLevel) {
    const Variant v = GetParam();
    const LevelStore s = MakeLevelStore(v);
    // The file has the shape meant: ids repeat across the message's levels.
    EXPECT_FALSE(RepeatedIds(s.info, s.many).empty());
    auto r = Open(v, s.file);
    ASSERT_TRUE(r);
    auto many = r->ReadMessageWithEntryId(s.many);
    ASSERT_TRUE(many);
    EXPECT_EQ(FieldText(many->m_pMessage->m_pBody, v.layout == Layout::Ansi, 0), s.manyData.body);
    // Each attachment's data comes from the attachment object's own level.
    const std::map<std::u16string, Bytes> got = Attachments(*r, *many);
    EXPECT_EQ(got.size(), kAttachments);
    for (const AttachmentData& want : s.manyData.attachments) {
        auto it = got.find(want.filename);
        if (it == got.end()) {
            ADD_FAILURE() << "no attachment " << Utf16ToUtf8(want.filename);
            continue;
        }
        EXPECT_TRUE(it->second == want.data) << Utf16ToUtf8(want.filename);
    }
}

TEST_P(SubnodeLevels, AValueNeverComesFromAnotherLevel) {
    const Variant v = GetParam();
    const bool ansi = v.layout == Layout::Ansi;
    const LevelStore s = MakeLevelStore(v);
    EXPECT_FALSE(RepeatedIds(s.info, s.headers).empty());
    EXPECT_FALSE(RepeatedIds(s.info, s.subject).empty());
    auto r = Open(v, s.file);
    ASSERT_TRUE(r);
    auto headers = r->ReadMessageWithEntryId(s.headers);
    ASSERT_TRUE(headers);
    EXPECT_EQ(Stored(headers->m_pMessage->m_pTransportMessageHeaders),
              StoredText(s.headersData.extra.Find(pid::kTransportMessageHeaders)->text, ansi));
    EXPECT_FALSE(headers->m_pAttachments);
    auto subject = r->ReadMessageWithEntryId(s.subject);
    ASSERT_TRUE(subject);
    EXPECT_EQ(FieldText(subject->m_pMessage->m_pSubject->m_pText, ansi, 0), s.subjectData.subject);

    // List rows read the message's own level too; the has-attachments test
    // looks at it alone.
    EXPECT_EQ(r->ReadMessageSummary(s.subject)->m_subject, s.subjectData.subject);
    EXPECT_EQ(r->ReadMessageSummary(s.subject)->m_hasAttachments, 0);
    EXPECT_EQ(r->ReadMessageSummary(s.headers)->m_hasAttachments, 0);
    EXPECT_EQ(r->ReadMessageSummary(s.many)->m_hasAttachments, 1);
}

TEST_P(SubnodeLevels, AttachmentsAndHeadersEqualPffexport) {
    if (test::RunCommand("command -v pffexport") != 0) GTEST_SKIP() << "pffexport is not installed";
    const Variant v = GetParam();
    const bool ansi = v.layout == Layout::Ansi;
    const LevelStore s = MakeLevelStore(v);
    const std::string dir = test::TempDir();
    {
        std::ofstream out(dir + "/s.pst", std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.file.data()), static_cast<std::streamsize>(s.file.size()));
    }
    std::string log;
    ASSERT_EQ(test::RunCommand("cd " + dir + " && pffexport -q -f all -m items -t out s.pst", &log), 0) << log;
    const fs::path inbox = fs::path(dir) / "out.export" / "Top of Personal Folders" / "Inbox";
    auto r = Open(v, s.file);
    ASSERT_TRUE(r);

    // Every attachment, by name and bytes.
    const fs::path many = PffMessage(inbox, s.manyData.subject);
    ASSERT_FALSE(many.empty());
    std::map<std::u16string, Bytes> theirs;
    for (const auto& a : fs::directory_iterator(many / "Attachments")) {
        std::string name = a.path().filename().string();
        name.erase(0, name.find('_') + 1);  // "N_name"
        const std::string data = ReadText(a.path());
        theirs[U16(name)] = Bytes(data.begin(), data.end());
    }
    auto item = r->ReadMessage(r->m_ppNamedProps.get(), s.many);
    ASSERT_TRUE(item);
    const std::map<std::u16string, Bytes> ours = Attachments(*r, *item);
    EXPECT_EQ(theirs.size(), kAttachments);
    EXPECT_TRUE(ours == theirs);

    // The transport headers, as pffexport writes them (UTF-8).
    const fs::path headers = PffMessage(inbox, s.headersData.subject);
    ASSERT_FALSE(headers.empty());
    item = r->ReadMessage(r->m_ppNamedProps.get(), s.headers);
    ASSERT_TRUE(item);
    const Bytes stored = Stored(item->m_pMessage->m_pTransportMessageHeaders);
    const std::u16string text = ansi ? CodePageToUtf16(std::string(stored.begin(), stored.end()), 1252)
                                     : Utf16FromLe(stored.data(), stored.size());
    std::string theirHeaders = ReadText(headers / "InternetHeaders.txt");
    while (!theirHeaders.empty() && theirHeaders.back() == '\0') theirHeaders.pop_back();
    EXPECT_EQ(Utf16ToUtf8(text), theirHeaders);
    EXPECT_FALSE(PffMessage(inbox, s.subjectData.subject).empty());
}

}  // namespace
}  // namespace qt

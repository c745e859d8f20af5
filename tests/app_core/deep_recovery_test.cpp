// Deep mode saves what the file still holds: an item found at a raw offset
// gets its subnodes (bodies too large for its heap, recipients, attachments,
// embedded messages) and its named properties, through the node index when it
// can be read and by matching its subnode block when it cannot; what cannot
// be found is named per item and the item counted as not saved whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "app/core/message_search.h"
#include "app/core/recovery_driver.h"
#include "app/core/save_command.h"
#include "driver_support.h"
#include "fixtures/pst_ltp_writer.h"
#include "items/message_summary.h"
#include "platform/filetime.h"
#include "recording_sink.h"
#include "storage/pst_class.h"

namespace qt {
namespace {

using namespace qt::test;
namespace fs = std::filesystem;

constexpr fx::Nid kNameToIdMap = 0x61;

// An attachment holding a mail: the embedded item's property context as the
// attachment's data.
fx::AttachmentData EmbeddedMail(const std::u16string& subject) {
    fx::PropList p;
    p.SetString(fx::pid::kMessageClass, u"IPM.Note");
    p.SetString(fx::pid::kSubject, subject);
    p.SetString(fx::pid::kBody, u"The body of " + subject);
    fx::SubnodeIds ids;
    fx::AttachmentData a;
    a.filename = subject;
    a.data = fx::BuildPropertyContext(p, fx::LtpOptions{}, ids).blocks.at(0);
    a.extra.SetInt32(fx::pid::kAttachMethod, 5);
    return a;
}

fx::MessageData Mail(const std::u16string& subject, std::u16string body) {
    fx::MessageData m;
    m.subject = subject;
    m.senderName = u"Ann Example";
    m.senderEmail = u"ann@example.com";
    m.body = std::move(body);
    // Recipients of their own, as real mails mostly have: what tells two
    // otherwise alike subnode blocks apart.
    m.recipients.push_back({u"Bob on " + subject, u"bob@example.com", 1, {}});
    m.recipients.push_back({u"Carla", u"carla@example.com", 2, {}});
    return m;
}

// A mail with attachments (one a data tree), a body and an HTML body larger
// than a heap, an embedded message and recipients; small mails; an
// appointment and a contact whose times, place and address are named
// properties.
void AddItems(fx::PstBuilder& b) {
    const fx::Guid appointment = fx::GuidFromString("00062002-0000-0000-C000-000000000046");
    auto named = [&](const fx::Guid& g, std::uint32_t lid) { return b.NamedPropertyId({g, lid, {}}); };
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    std::u16string big;
    for (int i = 0; big.size() < 20000; ++i) big += u"Line " + U16(std::to_string(i)) + u" of a long body.\r\n";
    fx::MessageData full = Mail(u"Everything", u"Plain twin.");
    full.html = "<html><body>" + std::string(12000, 'h') + "</body></html>";
    full.attachments.push_back({u"notes.txt", Bytes{'h', 'i'}, u"text/plain", {}});
    Bytes large(30000);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
    full.attachments.push_back({u"large.bin", large, u"application/octet-stream", {}});
    full.attachments.push_back(EmbeddedMail(u"Inner"));
    b.AddMessage(inbox, full);
    b.AddMessage(inbox, Mail(u"Short one", u"Hi."));
    fx::MessageData second = Mail(u"Long text", big);
    second.attachments.push_back({u"two.txt", Bytes{'t', 'w', 'o'}, u"text/plain", {}});
    b.AddMessage(inbox, second);

    const fx::Nid calendar = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Calendar", u"IPF.Appointment");
    fx::MessageData a = Mail(u"Review", u"Agenda");
    a.messageClass = u"IPM.Appointment";
    a.extra.SetTime(named(appointment, 0x820D), UnixToFileTime(1700000000));
    a.extra.SetTime(named(appointment, 0x820E), UnixToFileTime(1700003600));
    a.extra.SetString(named(appointment, 0x8208), u"Room 4");
    b.AddMessage(calendar, a);

    const fx::Nid contacts = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Contacts", u"IPF.Contact");
    fx::MessageData c;
    c.messageClass = u"IPM.Contact";
    c.subject = u"Zoe Doe";
    c.extra.SetString(fx::pid::kDisplayName, u"Zoe Doe");
    c.extra.SetString(0x3A06, u"Zoe");
    c.extra.SetString(0x3A11, u"Doe");
    c.extra.SetString(named(fx::kPsetidAddress, 0x8083), u"zoe@example.com");
    c.extra.SetString(named(fx::kPsetidAddress, 0x8084), u"Zoe (zoe@example.com)");
    b.AddMessage(contacts, c);
}

// Every file saved below dest, by file name, with the parts that differ
// between two runs (MIME boundaries) made equal.
std::map<std::string, std::string> SavedFiles(const fs::path& dest) {
    static const std::regex boundary("__=_Part_Boundary_[0-9_.]+");
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        files[e.path().filename().string()] = std::regex_replace(text, boundary, "BOUNDARY");
    }
    return files;
}

// Writes the builder's file with every B-tree page of the given types
// zeroed (0x80 block B-tree, 0x81 node B-tree); returns its path.
std::string WriteWithPagesZeroed(fx::PstBuilder& b, std::initializer_list<int> types) {
    Bytes file = b.Build();
    const std::size_t pageSize = b.Info().layout == fx::Layout::Unicode4k ? 4096 : 512;
    for (const pst::PageRecord& page : b.Info().pages)
        if (std::find(types.begin(), types.end(), page.ptype) != types.end())
            std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(page.ib), pageSize, 0);
    const std::string path = TempDir() + "/damaged.pst";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    return path;
}

struct SaveRun {
    std::map<std::string, std::string> files;
    std::vector<std::u16string> log;  // the scan's and the save's lines
    SaveCounts counts;
};

SaveRun SaveAll(const std::string& path, int mode, const fx::Variant& v, SaveOutputType type = kSaveArchive) {
    SaveRun run;
    auto scan = ScanOf(path, v, mode);
    RecordingSink sink;
    BusyFlag() = true;
    EXPECT_EQ(RunRecoveryWorker(*scan, sink), 1);
    const std::vector<SaveFolderJob> jobs = SaveJobsFromModel(*scan->m_pTree, [](int) { return true; });
    SaveOptions options;
    options.type = type;
    options.destination = TempDir() + "/" + std::to_string(type) + "/";
    fs::create_directories(options.destination);
    BusyFlag() = true;
    BeginSave(options, sink);
    SaveCallbacks cb;
    cb.log = [&](const std::u16string& l) { sink.AppendLog(l); };
    run.counts = RunSaveWalk(*scan->m_pReader, jobs, options, cb);
    run.files = SavedFiles(options.destination);
    run.log = sink.log;
    return run;
}

bool Logged(const SaveRun& run, const std::string& part) {
    return std::any_of(run.log.begin(), run.log.end(),
                       [&](const std::u16string& l) { return Utf16ToUtf8(l).find(part) != std::string::npos; });
}

// The line that counts the item of that title failed; empty when none does.
std::string FailureLine(const SaveRun& run, const std::string& title) {
    const std::string start = "Failed to save the item \"" + title + "\"";
    for (const std::u16string& l : run.log)
        if (Utf16ToUtf8(l).rfind(start, 0) == 0) return Utf16ToUtf8(l);
    return {};
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string LogText(const SaveRun& run) {
    std::string out;
    for (const std::u16string& l : run.log) out += Utf16ToUtf8(l) + "\n";
    return out;
}

// Every file Standard mode saves, Deep mode saves with the same content.
void ExpectSameItems(const SaveRun& standard, const SaveRun& deep) {
    EXPECT_GE(standard.files.size(), 5u);
    for (const auto& [name, text] : standard.files) {
        auto it = deep.files.find(name);
        ASSERT_NE(it, deep.files.end()) << name << "\n" << LogText(deep);
        EXPECT_EQ(it->second, text) << name;
    }
}


// The attachment flag of each listed message by subject: Standard mode's
// rows of the message nodes, Deep mode's grid rows.
using AttachmentFlags = std::map<std::u16string, int>;

AttachmentFlags StandardFlags(const std::string& path, const fx::Variant& v) {
    auto scan = ScanOf(path, v, 1);
    RecordingSink sink;
    BusyFlag() = true;
    EXPECT_EQ(RunRecoveryWorker(*scan, sink), 1);
    AttachmentFlags flags;
    PstClass& reader = *scan->m_pReader;
    for (const NodeRecord& node : std::vector<NodeRecord>(reader.m_nodes)) {
        if (PstClass::GetNidType(node.m_nid) != 4) continue;
        const MessageSummary& row = *reader.ReadMessageSummary(node.m_nid);
        flags[row.m_subject] = row.m_hasAttachments;
    }
    return flags;
}

struct DeepRun {
    std::shared_ptr<ScanState> scan;
    AttachmentFlags flags;  // of the rows whose subject Standard mode lists
};

DeepRun DeepRows(const std::string& path, const fx::Variant& v, const AttachmentFlags& listed) {
    DeepRun run{ScanOf(path, v, 3), {}};
    RecordingSink sink;
    BusyFlag() = true;
    EXPECT_EQ(RunRecoveryWorker(*run.scan, sink), 1);
    for (const GridItem& row : sink.rows)
        if (listed.count(row.summary.m_subject)) run.flags[row.summary.m_subject] = row.summary.m_hasAttachments;
    return run;
}

class DeepRecovery : public ::testing::TestWithParam<fx::Variant> {
protected:
    void TearDown() override { BusyFlag() = true; }
};

TEST_P(DeepRecovery, SavesEveryItemAsStandardModeDoes) {
    fx::PstBuilder b(GetParam().layout, GetParam().encoding);
    AddItems(b);
    const std::string path = WriteStore(b);
    const SaveRun standard = SaveAll(path, 1, GetParam());
    const SaveRun deep = SaveAll(path, 3, GetParam());
    // The contents checked are really there.
    ASSERT_TRUE(standard.files.count("Everything.eml"));
    const std::string& full = standard.files.at("Everything.eml");
    for (const char* part : {"notes.txt", "large.bin", "Inner", "hhhhhhhh"})
        EXPECT_NE(full.find(part), std::string::npos) << part;
    ASSERT_TRUE(standard.files.count("Long text.eml"));
    EXPECT_NE(standard.files.at("Long text.eml").find("Line 500 of a long body"), std::string::npos);
    ASSERT_TRUE(standard.files.count("Review.ics"));
    EXPECT_NE(standard.files.at("Review.ics").find("LOCATION:Room 4"), std::string::npos);
    ASSERT_TRUE(standard.files.count("Zoe Doe.vcf"));
    EXPECT_NE(standard.files.at("Zoe Doe.vcf").find("zoe@example.com"), std::string::npos);

    ExpectSameItems(standard, deep);
    EXPECT_EQ(deep.counts.failed, 0u);
    EXPECT_FALSE(Logged(deep, "cannot be found")) << LogText(deep);
    EXPECT_FALSE(Logged(deep, "cannot be read")) << LogText(deep);
}

// A Deep row is flagged as having attachments when the subnode level its hit
// is tied to holds an attachment table, as a Standard row is; the search for
// messages with attachments finds them by that flag.
TEST_P(DeepRecovery, RowsAreFlaggedWithAttachmentsAsStandardRowsAre) {
    fx::PstBuilder b(GetParam().layout, GetParam().encoding);
    AddItems(b);
    const std::string path = WriteStore(b);
    const AttachmentFlags standard = StandardFlags(path, GetParam());
    ASSERT_EQ(standard.at(u"Everything"), 1);
    ASSERT_EQ(standard.at(u"Long text"), 1);
    ASSERT_EQ(standard.at(u"Short one"), 0);
    const DeepRun deep = DeepRows(path, GetParam(), standard);
    EXPECT_EQ(deep.flags, standard);

    SearchCriteria withAttachments;
    withAttachments.attachments = true;
    std::set<std::u16string> found;
    BusyFlag() = true;
    SearchDeepHits(*deep.scan->m_pReader, withAttachments,
                   [&](SearchHit&& hit) { found.insert(hit.summary.m_subject); });
    EXPECT_EQ(found, (std::set<std::u16string>{u"Everything", u"Long text"}));
}

// Without the node B-tree's root the leaf pages found anywhere give the
// nodes (as Advanced mode reads them).
TEST_P(DeepRecovery, WithoutTheNodeRootTheLeafPagesGiveTheNodes) {
    fx::BuilderOptions o;
    o.layout = GetParam().layout;
    o.encoding = GetParam().encoding;
    o.nbtMinLevels = 2;
    o.nbtFanout = 8;
    fx::PstBuilder b(o);
    AddItems(b);
    const SaveRun standard = SaveAll(WriteStore(b), 1, GetParam());
    b.AddDamage(fx::Damage::ZeroNbtRoot());
    const SaveRun deep = SaveAll(WriteStore(b, "damaged.pst"), 3, GetParam());
    EXPECT_TRUE(Logged(deep, "The indexes of the file cannot be read whole")) << LogText(deep);
    ExpectSameItems(standard, deep);
    EXPECT_FALSE(Logged(deep, "cannot be found")) << LogText(deep);
}

// Without any page of the node B-tree the hits' subnode blocks are matched
// by the ids the hits refer to, and the name-to-id map is read from its hit.
TEST_P(DeepRecovery, WithoutTheNodeIndexTheSubnodeBlocksAreMatched) {
    fx::PstBuilder b(GetParam().layout, GetParam().encoding);
    AddItems(b);
    const SaveRun standard = SaveAll(WriteStore(b), 1, GetParam());
    const std::string damaged = WriteWithPagesZeroed(b, {0x81});
    const SaveRun deep = SaveAll(damaged, 3, GetParam());
    EXPECT_TRUE(Logged(deep, "The indexes of the file cannot be read whole")) << LogText(deep);
    ExpectSameItems(standard, deep);
    EXPECT_FALSE(Logged(deep, "cannot be found")) << LogText(deep);
    // The rows of the matched levels are flagged as well.
    const AttachmentFlags flags = StandardFlags(WriteStore(b, "whole.pst"), GetParam());
    EXPECT_EQ(DeepRows(damaged, GetParam(), flags).flags, flags);
}

// With the map's block zeroed every item is still saved; the log says once
// what is lost, and the named values are not there.
TEST_P(DeepRecovery, WithoutTheNameMapTheItemsAreStillSaved) {
    fx::PstBuilder b(GetParam().layout, GetParam().encoding);
    AddItems(b);
    const std::string path = TempDir() + "/nomap.pst";
    Bytes file = b.Build();
    const fx::BuildInfo& info = b.Info();
    const pst::NodeRecord* map = info.FindNode(kNameToIdMap);
    ASSERT_NE(map, nullptr);
    const pst::BlockRecord* block = info.FindBlock(map->bidData);
    ASSERT_NE(block, nullptr);
    std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(block->ib), block->cbStored, 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));

    const SaveRun deep = SaveAll(path, 3, GetParam());
    EXPECT_EQ(std::count_if(deep.log.begin(), deep.log.end(),
                            [](const std::u16string& l) {
                                return l.find(u"The name-to-id map of the file cannot be read") == 0;
                            }),
              1)
        << LogText(deep);
    for (const char* name : {"Everything.eml", "Short one.eml", "Long text.eml", "Review.ics", "Zoe Doe.vcf"})
        EXPECT_TRUE(deep.files.count(name)) << name << "\n" << LogText(deep);
    if (deep.files.count("Review.ics")) {
        EXPECT_EQ(deep.files.at("Review.ics").find("LOCATION:Room 4"), std::string::npos);
    }
    // The rest of each item is there.
    if (deep.files.count("Everything.eml")) {
        EXPECT_NE(deep.files.at("Everything.eml").find("large.bin"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DeepRecovery,
                         ::testing::Values(fx::Variant{fx::Layout::Unicode, fx::Encoding::Permute, "unicode"},
                                           fx::Variant{fx::Layout::Ansi, fx::Encoding::None, "ansi"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A property context larger than a heap block is a data tree; the Deep hit is
// its first block. Where that block holds none of the subject, the sender and
// the class (values allocated before them fill it), the row is read from the
// whole context, so the mail is listed and saved as in Standard mode.
class DeepTreeContext : public ::testing::TestWithParam<fx::Variant> {
protected:
    void TearDown() override { BusyFlag() = true; }
};

TEST_P(DeepTreeContext, IsListedAndSavedFromItsWholeContext) {
    fx::BuilderOptions o;
    o.layout = GetParam().layout;
    o.encoding = GetParam().encoding;
    o.heapBlockSize = 1024;
    fx::PstBuilder b(o);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    fx::MessageData spread = Mail(u"Spread out", u"The body of a spread context.");
    // Two values of ids below the class's fill the first heap block.
    spread.extra.SetBinary(0x0010, fx::PatternBytes(600, 1));
    spread.extra.SetBinary(0x0011, fx::PatternBytes(600, 2));
    spread.attachments.push_back({u"kept.txt", Bytes{'k', 'e', 'p', 't'}, u"text/plain", {}});
    const fx::Nid nid = b.AddMessage(inbox, spread);
    b.AddMessage(inbox, Mail(u"Small", u"Hi."));
    const std::string path = WriteStore(b);

    // The shape the test is about: a data tree whose first block holds the
    // heap's header and neither the subject nor the class.
    const fx::BuildInfo& info = b.Info();
    const pst::BlockRecord* tree = info.FindBlock(info.FindNode(nid)->bidData);
    ASSERT_TRUE(tree && tree->internal && tree->plain.size() >= 16);
    const bool ansi = GetParam().layout == fx::Layout::Ansi;
    const pst::BlockRecord* first = info.FindBlock(ansi ? ByteView(tree->plain).U32(8) : ByteView(tree->plain).U64(8));
    ASSERT_NE(first, nullptr);
    const std::string firstBytes(first->plain.begin(), first->plain.end());
    for (const std::string& text : {std::string("Spread"), std::string("S\0p\0r\0e\0a\0d", 11),
                                   std::string("IPM"), std::string("I\0P\0M", 5)})
        ASSERT_EQ(firstBytes.find(text), std::string::npos);

    const AttachmentFlags standard = StandardFlags(path, GetParam());
    ASSERT_EQ(standard.at(u"Spread out"), 1);
    EXPECT_EQ(DeepRows(path, GetParam(), standard).flags, standard);

    const SaveRun standardSave = SaveAll(path, 1, GetParam(), kSaveEml);
    const SaveRun deepSave = SaveAll(path, 3, GetParam(), kSaveEml);
    ASSERT_TRUE(standardSave.files.count("Spread out.eml"));
    ASSERT_TRUE(deepSave.files.count("Spread out.eml")) << LogText(deepSave);
    EXPECT_EQ(deepSave.files.at("Spread out.eml"), standardSave.files.at("Spread out.eml"));
    EXPECT_NE(deepSave.files.at("Spread out.eml").find("kept.txt"), std::string::npos);
    EXPECT_EQ(deepSave.counts.failed, 0u) << LogText(deepSave);
}

INSTANTIATE_TEST_SUITE_P(Variants, DeepTreeContext, ::testing::ValuesIn(fx::kAllVariants),
                         [](const auto& info) { return std::string(info.param.name); });

// An item whose subnodes cannot be found at all (no block index): saved with
// what its own block holds, each missing part named once, counted as not
// saved whole.
TEST(DeepRecoveryLost, MissingPartsAreNamedPerItem) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    AddItems(b);
    const fx::Variant v{fx::Layout::Unicode, fx::Encoding::Permute, "unicode"};
    const std::string damaged = WriteWithPagesZeroed(b, {0x80, 0x81});
    const SaveRun deep = SaveAll(damaged, 3, v);
    EXPECT_TRUE(Logged(deep, "The block index of the file cannot be read")) << LogText(deep);
    EXPECT_TRUE(deep.files.count("Everything.eml")) << LogText(deep);
    const std::map<std::string, std::vector<std::string>> missing = {
        {"Everything",
         {"its HTML body cannot be found", "its recipients cannot be found", "its attachments cannot be found"}},
        {"Long text", {"its text body cannot be found", "its attachments cannot be found"}}};
    auto namedOnce = [&](const SaveRun& run, SaveOutputType type) {
        for (const auto& [title, parts] : missing)
            for (const std::string& part : parts)
                EXPECT_EQ(Occurrences(FailureLine(run, title), part), 1u)
                    << type << " " << title << ": " << part << "\n" << LogText(run);
    };
    namedOnce(deep, kSaveArchive);
    EXPECT_GE(deep.counts.failed, 1u);
    // The writers that copy every property count and name the same losses,
    // once: the MSG writer reads the item again and names them itself.
    for (const SaveOutputType type : {kSaveMsg, kSavePst}) {
        const SaveRun copy = SaveAll(damaged, 3, v, type);
        EXPECT_EQ(copy.counts.failed, deep.counts.failed) << type << "\n" << LogText(copy);
        namedOnce(copy, type);
    }
}

// A hit whose level lacks the subnode of a value its context refers to (the
// level's entry names another node): the value is named once, as a Deep hit
// names what it cannot find, not again by the read that misses the subnode;
// the changed level is the item's subnodes.
TEST(DeepRecoveryLost, AValueItsLevelLacksIsNamedOnce) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    fx::MessageData m = Mail(u"Lacking", u"Plain twin.");
    m.html = "<html><body>" + std::string(5000, 'h') + "</body></html>";
    const fx::Nid nid = b.AddMessage(inbox, m);
    Bytes file = b.Build();
    const fx::BuildInfo& info = b.Info();
    fx::Bid html = 0;
    for (const pst::BlockRecord& block : info.blocks)
        if (!block.internal && block.plain == Bytes(m.html.begin(), m.html.end())) html = block.bid;
    ASSERT_NE(html, 0u);
    // The SLBLOCK's entries: nid, data block and subnode block, 8 bytes each,
    // after an 8-byte header.
    const pst::BlockRecord* level = info.FindBlock(info.FindNode(nid)->bidSub);
    ASSERT_TRUE(level && level->internal);
    bool changed = false;
    for (std::size_t at = 8; at + 24 <= level->plain.size(); at += 24) {
        if (ByteView(level->plain).U64(at + 8) != html) continue;
        file[level->ib + at + 2] ^= 0x01;  // the entry now names another node
        changed = true;
    }
    ASSERT_TRUE(changed);
    const std::string path = TempDir() + "/lacking.pst";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));

    const fx::Variant v{fx::Layout::Unicode, fx::Encoding::Permute, "unicode"};
    for (const SaveOutputType type : {kSaveArchive, kSaveMsg, kSavePst}) {
        const SaveRun deep = SaveAll(path, 3, v, type);
        static const std::regex reason(
            R"(.* \(its HTML body cannot be found; its subnodes: block 0x[0-9A-F]+ does not match its CRC\)\.)");
        EXPECT_TRUE(std::regex_match(FailureLine(deep, "Lacking"), reason)) << type << "\n" << LogText(deep);
    }
}

// Two subnode blocks that fit two hits alike are given to neither: an item
// never gets another item's body.
TEST(DeepRecoveryLost, AmbiguousSubnodeBlocksAreNotGuessed) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    for (const char16_t* twin : {u"Twin A", u"Twin B"}) {
        fx::MessageData m;
        m.subject = twin;
        m.body = std::u16string(twin) + u" " + std::u16string(12000, u'x');
        m.recipients.push_back({u"Bob", u"bob@example.com", 1, {}});
        b.AddMessage(inbox, m);
    }
    const fx::Variant v{fx::Layout::Unicode, fx::Encoding::Permute, "unicode"};
    const SaveRun deep = SaveAll(WriteWithPagesZeroed(b, {0x81}), 3, v);
    for (const char* twin : {"Twin A", "Twin B"}) {
        const std::string name = std::string(twin) + ".eml";
        ASSERT_TRUE(deep.files.count(name)) << LogText(deep);
        EXPECT_EQ(deep.files.at(name).find(twin == std::string("Twin A") ? "Twin B" : "Twin A"), std::string::npos);
        EXPECT_TRUE(Logged(deep, "Failed to save the item \"" + std::string(twin) + "\"")) << LogText(deep);
    }
    EXPECT_TRUE(Logged(deep, "its text body cannot be found")) << LogText(deep);
    EXPECT_EQ(deep.counts.failed, 2u);
}

}  // namespace
}  // namespace qt

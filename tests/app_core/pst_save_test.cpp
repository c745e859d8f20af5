// "Save as PST" through the saving walk: every sample file saved whole and
// read back (our reader item by item, readpst and pffexport by counts and
// attachment bytes, the structural validator), Deep-mode hits, the date
// filter, a stopped save, a failed write, and items cut back out of the
// file at a stop or a failed second read.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "app/core/folder_tree_fill.h"
#include "app/core/pst_save_target.h"
#include "app/core/recovery_driver.h"
#include "app/core/save_command.h"
#include "app/core/save_walk.h"
#include "driver_support.h"
#include "full_folder.h"
#include "fixtures/pst_validator.h"
#include "fixtures/pst_variants.h"
#include "items/message_summary.h"
#include "platform/filetime.h"
#include "platform/services.h"
#include "recording_sink.h"
#include "storage/pst_codec.h"
#include "storage/pst_class.h"
#include "writers/item_source.h"
#include "writers/source_value.h"

namespace qt {
namespace {

using namespace qt::test;
namespace fs = std::filesystem;

std::shared_ptr<ScanState> Scan(const std::string& path, const std::string& layout, int crypt, int mode = 1) {
    auto scan = std::make_shared<ScanState>();
    scan->m_strPstFilePath = Utf8ToUtf16(path);
    RecoverySettings& s = scan->m_settings;
    s.m_strPstFilePath = path;
    s.m_strTempFolderPath = TempDir();
    s.m_nRecoveryMode = mode;
    s.m_nPstFileType = layout == "ANSI" ? 1 : 2;
    s.m_nEncryptionType = layout == "Unicode4K" ? 3 : crypt;
    scan->m_pReader = CreateReader(s);
    RecordingSink sink;
    BusyFlag() = true;
    if (RunRecoveryWorker(*scan, sink) != 1) return nullptr;
    return scan;
}

SaveCounts SaveAsPst(ScanState& scan, const std::string& source, const std::string& dest,
                     std::vector<std::u16string>* log = nullptr,
                     std::function<void(std::uint64_t, std::uint64_t)> valueProgress = {}) {
    SaveOptions o;
    o.type = kSavePst;
    o.destination = dest + "/";
    o.withoutTopFolder = true;
    o.sourcePath = source;
    SaveCallbacks cb;
    cb.log = [&](const std::u16string& line) {
        if (log) log->push_back(line);
    };
    cb.valueProgress = std::move(valueProgress);
    BusyFlag() = true;
    const auto jobs = SaveJobsFromModel(*scan.m_pTree, [](int) { return true; });
    return RunSaveWalk(*scan.m_pReader, jobs, o, cb);
}

std::string Hex(const std::uint8_t* d, std::size_t n) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) (s += k[d[i] >> 4]) += k[d[i] & 15];
    return s;
}

// The named properties the new file cannot keep: nothing says what they are.
bool Kept(const SourceProperty& p) { return p.m_id < 0x8000 || p.m_name; }

// One property list as sorted text lines: the name (named ids by their full
// name, as the new file numbers them anew), type, size and CRC of the value.
std::string Lines(const SourcePropertyList& list) {
    std::multiset<std::string> lines;
    for (const SourceProperty& p : list) {
        if (!Kept(p)) continue;
        std::string key = p.m_name ? Hex(p.m_name->m_guid.data(), 16) + "/" +
                                         (p.m_name->m_bString ? Utf16ToUtf8(p.m_name->m_name)
                                                              : std::to_string(p.m_name->m_lid))
                                   : std::to_string(p.m_id);
        lines.insert(key + " " + std::to_string(p.m_type) + " " + std::to_string(p.m_data.size()) + " " +
                     std::to_string(PstCrc32(p.m_data.data(), p.m_data.size())));
    }
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::string Fingerprint(const SourceItem& item) {
    std::string out = Lines(item.m_properties);
    for (const auto& r : item.m_recipients) out += "recipient\n" + Lines(r);
    for (const auto& a : item.m_attachments) {
        out += "attachment\n" + Lines(a.m_properties);
        if (a.m_embedded) out += "embedded{\n" + Fingerprint(*a.m_embedded) + "}\n";
    }
    return out;
}

// Folder path in the new file's terms -> the fingerprints of the items the
// walk saves from it: below the IPM subtree its path from there ("" for the
// subtree itself); outside it, "/" and its path from the tree's top item
// joined by "/" (the name of the folder made for it below the top).
struct Folder {
    bool inside = false;      // in the IPM subtree
    bool search = false;      // a search folder, or below one
    std::multiset<std::string> items;
};
using Content = std::map<std::string, Folder>;

// Each job's whole path from the tree's top item: a job names only the steps
// below the item the jobs before it named last.
std::vector<std::vector<SavePathStep>> WholePaths(const std::vector<SaveFolderJob>& jobs) {
    std::map<std::uint64_t, std::vector<SavePathStep>> byKey;
    std::vector<std::vector<SavePathStep>> out;
    for (const SaveFolderJob& job : jobs) {
        std::vector<SavePathStep> path;
        if (job.depth > 0)
            if (auto above = byKey.find(job.parentKey); above != byKey.end()) path = above->second;
        for (const SavePathStep& step : job.path) {
            path.push_back(step);
            byKey[step.key] = path;
        }
        out.push_back(std::move(path));
    }
    return out;
}

// The node id of the IPM subtree: the folder the store names, else the
// "Top of ..." folder (0x8022) below the tree's top item, else an OST's
// "IPM_SUBTREE" below "Root - Mailbox".
std::uint64_t IpmSubtreeOf(PstClass& r, const std::vector<std::vector<SavePathStep>>& whole) {
    ItemSource source(r);
    std::set<std::uint64_t> nids;
    for (const NodeRecord& n : r.m_nodes) nids.insert(n.m_nid);
    if (const auto store = source.Load(0x21))
        if (const SourceProperty* p = FindProperty(store->m_properties, 0x35E0); p && p->m_data.size() >= 24)
            if (nids.count(ByteView(p->m_data).U32(20))) return ByteView(p->m_data).U32(20);
    for (const auto& path : whole)
        if (path.size() > 1 && path[1].nodeIndex >= 0 &&
            (r.m_nodes[static_cast<std::size_t>(path[1].nodeIndex)].m_nid == 0x8022 ||
             path[1].name.rfind(u"Top of ", 0) == 0))
            return r.m_nodes[static_cast<std::size_t>(path[1].nodeIndex)].m_nid;
    for (const auto& path : whole)
        for (std::size_t i = 1; i < path.size(); ++i)
            if (path[i].name == u"IPM_SUBTREE" && path[i - 1].name == u"Root - Mailbox" && path[i].nodeIndex >= 0)
                return r.m_nodes[static_cast<std::size_t>(path[i].nodeIndex)].m_nid;
    return 0;
}

Content ContentOf(ScanState& scan) {
    PstClass& r = *scan.m_pReader;
    ItemSource source(r);
    Content out;
    const std::vector<SaveFolderJob> jobs = SaveJobsFromModel(*scan.m_pTree, [](int) { return true; });
    const auto whole = WholePaths(jobs);
    const std::uint64_t ipm = IpmSubtreeOf(r, whole);
    auto nidOf = [&](const SavePathStep& step) -> std::uint64_t {
        return step.nodeIndex >= 0 ? r.m_nodes[static_cast<std::size_t>(step.nodeIndex)].m_nid : 0;
    };
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const SaveFolderJob& job = jobs[j];
        if (job.deepHits || job.path.back().nodeIndex < 0) continue;
        const auto& steps = whole[j];
        std::size_t from = 1;
        Folder folder;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (nidOf(steps[i]) == ipm) {
                folder.inside = true;
                from = i + 1;
            }
            folder.search = folder.search || (nidOf(steps[i]) & 0x1F) == 0x03;
        }
        if (steps.size() == 1) continue;  // the file's own item
        std::string path;
        if (folder.inside) {
            for (std::size_t i = from; i < steps.size(); ++i) path += "/" + Utf16ToUtf8(steps[i].name);
        } else {
            path = "/";
            for (std::size_t i = 1; i < steps.size(); ++i) path += (i > 1 ? "/" : "") + Utf16ToUtf8(steps[i].name);
        }
        for (std::int64_t c = r.m_nodes[static_cast<std::size_t>(job.path.back().nodeIndex)].m_iFirstChild;
             c >= 0 && static_cast<std::size_t>(c) < r.m_nodes.size();
             c = r.m_nodes[static_cast<std::size_t>(c)].m_iNextSibling) {
            const std::uint64_t nid = r.m_nodes[static_cast<std::size_t>(c)].m_nid;
            const MessageSummary summary = *r.ReadMessageSummary(nid);
            if (KindOfChild(r, nid, summary) != ChildKind::Listed) continue;
            if (auto item = source.Load(nid)) folder.items.insert(Fingerprint(*item));
        }
        out[path] = std::move(folder);
    }
    return out;
}

std::string PstIn(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pst") return e.path().string();
    return {};
}

// readpst: the number of items written; pffexport: the number of items and
// the attachment files' bytes.
struct OtherReaders {
    int readpstStatus = -1, pffexportStatus = -1;
    std::size_t readpstItems = 0, pffexportItems = 0;
    std::multiset<std::string> attachments;
};

OtherReaders ReadWithOthers(const std::string& pst) {
    OtherReaders o;
    const std::string rp = TempDir(), pf = TempDir();
    o.readpstStatus = RunCommand("readpst -q -j 0 -e -D -o '" + rp + "' '" + pst + "' >/dev/null 2>&1");
    for (const auto& e : fs::recursive_directory_iterator(rp))
        if (e.is_regular_file()) ++o.readpstItems;
    o.pffexportStatus = RunCommand("cd '" + pf + "' && pffexport -q -m items -t out '" + pst + "' >/dev/null 2>&1");
    if (!fs::exists(pf + "/out.export")) return o;
    for (const auto& e : fs::recursive_directory_iterator(pf + "/out.export")) {
        const fs::path p = e.path();
        if (e.is_directory() && p.parent_path().filename() != "Attachments" &&
            p.filename().string().find_first_of("0123456789") != std::string::npos &&
            fs::exists(p / "OutlookHeaders.txt"))
            ++o.pffexportItems;
        // Attachments at every depth: those of embedded messages too.
        if (e.is_regular_file() && p.parent_path().filename() == "Attachments") {
            const Bytes b = ReadWholeFile(p.string());
            o.attachments.insert(std::to_string(b.size()) + ":" + std::to_string(PstCrc32(b.data(), b.size())));
        }
    }
    return o;
}

fixtures::MessageData Mail(const std::u16string& subject, std::int64_t when) {
    fixtures::MessageData m;
    m.subject = subject;
    m.body = u"Body of " + subject;
    m.recipients.push_back({u"Bob", u"bob@example.com", 1, {}});
    m.attachments.push_back({u"a.txt", Bytes{'h', 'i'}, u"text/plain", {}});
    m.deliveryTime = UnixToFileTime(when);
    return m;
}

class PstSaveBuilt : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::PstBuilder b(fixtures::Layout::Unicode, fixtures::Encoding::Permute);
        const fixtures::Nid inbox = b.AddFolder(fixtures::PstBuilder::kIpmSubtree, u"Inbox");
        b.AddFolder(inbox, u"Empty");
        for (int i = 0; i < 6; ++i) b.AddMessage(inbox, Mail(u"item " + U16(std::to_string(i)), 1500000000 + i * 86400 * 30));
        m_path = WriteStore(b);
    }
    std::string m_path;
};

std::map<std::string, std::size_t> Folders(const std::string& pst) {
    auto scan = Scan(pst, "Unicode", 1);
    std::map<std::string, std::size_t> out;
    if (!scan) return out;
    PstClass& r = *scan->m_pReader;
    for (const SaveFolderJob& job : SaveJobsFromModel(*scan->m_pTree, [](int) { return true; })) {
        if (job.depth + job.path.size() < 2 || job.path.back().nodeIndex < 0) continue;
        std::size_t n = 0;
        for (std::int64_t c = r.m_nodes[static_cast<std::size_t>(job.path.back().nodeIndex)].m_iFirstChild;
             c >= 0 && static_cast<std::size_t>(c) < r.m_nodes.size();
             c = r.m_nodes[static_cast<std::size_t>(c)].m_iNextSibling)
            if ((r.m_nodes[static_cast<std::size_t>(c)].m_nid & 0x1F) == 0x04) ++n;
        out[Utf16ToUtf8(job.path.back().name)] = n;
    }
    return out;
}

TEST_F(PstSaveBuilt, DeepHitsGoToLostAndFoundAndASecondSaveGetsANewName) {
    auto scan = Scan(m_path, "Unicode", 1, 3);
    ASSERT_TRUE(scan);
    const std::string dest = TempDir();
    SaveCounts counts = SaveAsPst(*scan, m_path, dest);
    EXPECT_EQ(counts.written, 6u);
    const std::string pst = dest + "/store (recovered).pst";
    ASSERT_TRUE(fs::exists(pst));
    for (const std::string& fault : fixtures::ValidatePst(ReadWholeFile(pst))) ADD_FAILURE() << fault;
    counts = SaveAsPst(*scan, m_path, dest);
    EXPECT_EQ(counts.written, 6u);
    EXPECT_TRUE(fs::exists(dest + "/store (recovered) (2).pst"));
    scan.reset();
    const auto folders = Folders(pst);
    ASSERT_TRUE(folders.count("Lost & Found"));
    EXPECT_EQ(folders.at("Lost & Found"), 6u);
}

TEST_F(PstSaveBuilt, TheDateFilterAndAStopLeaveAValidFileOfWhatWasSaved) {
    auto scan = Scan(m_path, "Unicode", 1);
    ASSERT_TRUE(scan);
    const auto jobs = SaveJobsFromModel(*scan->m_pTree, [](int) { return true; });
    SaveOptions o;
    o.type = kSavePst;
    o.destination = TempDir() + "/";
    o.sourcePath = m_path;
    o.byDateRange = true;
    o.dateFilterMode = 2;
    o.ranges.push_back({1500000000 - 86400, 1500000000 + 86400 * 70});  // the first three items
    BusyFlag() = true;
    SaveCounts counts = RunSaveWalk(*scan->m_pReader, jobs, o, {});
    EXPECT_EQ(counts.written, 3u);
    EXPECT_EQ(counts.skipped, 3u);
    const std::string filtered = PstIn(o.destination);
    for (const std::string& fault : fixtures::ValidatePst(ReadWholeFile(filtered))) ADD_FAILURE() << fault;

    o.byDateRange = false;
    o.destination = TempDir() + "/";
    // Inbox alone, stopped after its third child: what was written is there.
    std::vector<SaveFolderJob> inbox;
    for (const SaveFolderJob& job : jobs)
        if (job.path.back().name == u"Inbox") inbox.push_back(job);
    ASSERT_EQ(inbox.size(), 1u);
    SaveCallbacks cb;
    cb.progress = [&](std::int64_t done, std::int64_t) {
        if (done >= 3) BusyFlag() = false;
    };
    BusyFlag() = true;
    counts = RunSaveWalk(*scan->m_pReader, inbox, o, cb);
    BusyFlag() = true;
    EXPECT_TRUE(counts.stopped);
    EXPECT_GT(counts.written, 0u);
    EXPECT_LT(counts.written, 6u);
    const std::string stopped = PstIn(o.destination);
    ASSERT_FALSE(stopped.empty());
    for (const std::string& fault : fixtures::ValidatePst(ReadWholeFile(stopped))) ADD_FAILURE() << fault;
    scan.reset();
    EXPECT_EQ(Folders(filtered).at("Inbox"), 3u);
    EXPECT_EQ(Folders(stopped).at("Inbox"), counts.written);
}

TEST_F(PstSaveBuilt, AFailedWriteRemovesTheFileAndCountsNothing) {
    auto scan = Scan(m_path, "Unicode", 1);
    ASSERT_TRUE(scan);
    const std::string dest = TempDir();
    // The file may not grow past 20 KB: the first flush of the store fails.
    SaveCounts counts;
    {
        test::FileSizeLimit small(20000);
        counts = SaveAsPst(*scan, m_path, dest);
    }
    EXPECT_EQ(counts.written, 0u);
    EXPECT_EQ(counts.folders, 0u);
    EXPECT_NE(counts.error.find(u"could not be written"), std::u16string::npos) << Utf16ToUtf8(counts.error);
    EXPECT_EQ(SaveResultText(counts, SaveOptions()), counts.error);
    EXPECT_TRUE(fs::is_empty(dest));

    // A destination that is not there: refused before anything is written.
    const SaveCounts missing = SaveAsPst(*scan, m_path, dest + "/missing");
    EXPECT_FALSE(missing.error.empty());
    EXPECT_EQ(missing.written, 0u);
}

// The folders of the new file: the source's IPM subtree is its top, with
// the subtree's name, whatever "Hierarchy starts without Top of Personal
// Folder" says; a folder outside the subtree is kept below the top, named by
// its path, when it holds items, and not at all when it holds none (the
// source's own search root among them); the store's deleted items stay its
// deleted items.
TEST(PstSave, TheIpmSubtreeBecomesTheTopAndOnlyFoldersWithItemsOutsideItAreKept) {
    using fixtures::PstBuilder;
    PstBuilder b(fixtures::Layout::Unicode, fixtures::Encoding::Permute);
    const std::u16string top = u"D\u00E9but du fichier de donn\u00E9es Outlook";
    b.FolderProps(PstBuilder::kIpmSubtree).SetString(fixtures::pid::kDisplayName, top);
    const fixtures::Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    b.AddFolder(inbox, u"Empty");
    for (int i = 0; i < 2; ++i) b.AddMessage(inbox, Mail(u"inbox " + U16(std::to_string(i)), 1500000000));
    b.AddMessage(PstBuilder::kDeletedItems, Mail(u"deleted", 1500000000));
    const fixtures::Nid outside = b.AddFolder(PstBuilder::kRootFolder, u"Outside");
    b.AddMessage(outside, Mail(u"outside", 1500000000));
    b.AddMessage(b.AddFolder(outside, u"Nested"), Mail(u"nested", 1500000000));
    b.AddFolder(PstBuilder::kRootFolder, u"Views");
    const std::string path = WriteStore(b);
    auto scan = Scan(path, "Unicode", 1);
    ASSERT_TRUE(scan);
    for (bool withoutTop : {true, false}) {
        SCOPED_TRACE(withoutTop);
        SaveOptions o;
        o.type = kSavePst;
        o.destination = TempDir() + "/";
        o.withoutTopFolder = withoutTop;
        o.sourcePath = path;
        BusyFlag() = true;
        const SaveCounts counts =
            RunSaveWalk(*scan->m_pReader, SaveJobsFromModel(*scan->m_pTree, [](int) { return true; }), o, {});
        EXPECT_EQ(counts.written, 5u);
        const std::string pst = PstIn(o.destination);
        for (const std::string& fault : fixtures::ValidatePst(ReadWholeFile(pst))) ADD_FAILURE() << fault;
        auto back = Scan(pst, "Unicode", 1);
        ASSERT_TRUE(back);
        PstClass& r = *back->m_pReader;
        EXPECT_EQ(r.GetFolderName(0x8022), top);
        std::map<std::u16string, std::size_t> below;  // folder name: messages
        std::set<std::uint64_t> underRoot;
        for (const NodeRecord& n : r.m_nodes) {
            if ((n.m_nid & 0x1F) == 0x02 && n.m_nidParent == 0x122 && n.m_nid != 0x122) underRoot.insert(n.m_nid);
            if ((n.m_nid & 0x1F) != 0x02 || n.m_nidParent == 0x122) continue;
            std::size_t messages = 0;
            for (const NodeRecord& m : r.m_nodes) messages += (m.m_nid & 0x1F) == 0x04 && m.m_nidParent == n.m_nid;
            below[r.GetFolderName(n.m_nid)] = messages;
        }
        const std::map<std::u16string, std::size_t> want = {
            {u"Inbox", 2}, {u"Empty", 0}, {u"Deleted Items", 1}, {u"Outside", 1}, {u"Outside/Nested", 1}};
        EXPECT_EQ(below, want);
        EXPECT_EQ(underRoot, (std::set<std::uint64_t>{0x8022, 0x8042}));
        ItemSource source(r);
        const auto store = source.Load(0x21);
        ASSERT_TRUE(store);
        const SourceProperty* bin = FindProperty(store->m_properties, 0x35E3);
        ASSERT_TRUE(bin && bin->m_data.size() == 24);
        EXPECT_EQ(r.GetFolderName(ByteView(bin->m_data).U32(20)), u"Deleted Items");
    }
    BusyFlag() = true;
}

// Messages are written on a thread of their own: a write that fails there,
// while the walk still reads, fails the items after it and the whole file.
TEST(PstSave, AWriteThatFailsWhileTheWalkReadsFailsTheFile) {
    fixtures::PstBuilder b(fixtures::Layout::Unicode, fixtures::Encoding::Permute);
    const fixtures::Nid inbox = b.AddFolder(fixtures::PstBuilder::kIpmSubtree, u"Inbox");
    for (int i = 0; i < 60; ++i) {
        fixtures::MessageData m = Mail(u"item " + U16(std::to_string(i)), 1500000000);
        m.attachments[0].data.assign(64 << 10, static_cast<std::uint8_t>(i));  // a few MB in all
        b.AddMessage(inbox, m);
    }
    const std::string path = WriteStore(b);
    auto scan = Scan(path, "Unicode", 1);
    ASSERT_TRUE(scan);
    const std::string dest = TempDir();
    std::vector<std::u16string> log;
    SaveCounts counts;
    {
        test::FileSizeLimit small(20000);
        counts = SaveAsPst(*scan, path, dest, &log);
    }
    EXPECT_EQ(counts.written, 0u);
    EXPECT_GT(counts.failed, 0u);  // refused once the failure was known
    EXPECT_NE(counts.error.find(u"could not be written"), std::u16string::npos) << Utf16ToUtf8(counts.error);
    EXPECT_TRUE(fs::is_empty(dest));
    // Each item refused is named in the log, with the reason.
    std::size_t named = 0;
    for (const std::u16string& line : log) {
        if (line.rfind(u"Failed to save the item \"item ", 0) != 0) continue;
        ++named;
        EXPECT_NE(line.find(u".pst ("), std::u16string::npos) << Utf16ToUtf8(line);
    }
    EXPECT_EQ(named, counts.failed);
}

// A compressed-RTF stream of the text as literals and the end marker, with
// the CRC of its data.
Bytes LzfuRtf(const std::string& text) {
    Bytes data;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n + 1; i += 8) {
        const std::size_t control = data.size();
        data.push_back(0);
        for (std::size_t k = 0; k < 8 && i + k < n + 1; ++k) {
            if (i + k < n) {
                data.push_back(static_cast<std::uint8_t>(text[i + k]));
                continue;
            }
            data[control] |= static_cast<std::uint8_t>(1u << k);
            const unsigned word = ((207 + n) & 0xFFF) << 4;  // the dictionary's write position
            data.push_back(static_cast<std::uint8_t>(word >> 8));
            data.push_back(static_cast<std::uint8_t>(word));
        }
    }
    Bytes out;
    AppendLe(out, data.size() + 12, 4);
    AppendLe(out, n, 4);
    AppendLe(out, 0x75465A4C, 4);  // "LZFu"
    AppendLe(out, PstCrc32(data.data(), data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A one-off entry id of Unicode strings ([MS-OXCDATA] 2.2.5.1).
Bytes OneOffEntryId(const std::u16string& name, const std::u16string& email) {
    Bytes e(4, 0);
    for (std::uint8_t b : {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54,
                           0x02})
        e.push_back(b);
    AppendLe(e, 0, 2);
    AppendLe(e, 0x8000, 2);  // MAPI_UNICODE
    for (const std::u16string& s : {name, std::u16string(u"SMTP"), email}) {
        const std::string le = Utf16ToLeBytes(s);
        e.insert(e.end(), le.begin(), le.end());
        AppendLe(e, 0, 2);
    }
    return e;
}

// What pffexport says it could not read in a file (it ends with status 0
// all the same).
std::string PffexportComplaints(const std::string& pst) {
    std::string out;
    RunCommand("cd '" + TempDir() + "' && pffexport -q -t out '" + pst + "' 2>&1", &out);
    std::string complaints;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = std::min(out.find('\n', start), out.size());
        const std::string line = out.substr(start, end - start);
        if (line.find("unable") != std::string::npos || line.find("error") != std::string::npos)
            complaints += line + "\n";
        start = end + 1;
    }
    return complaints;
}

// The messages of a file read whole, by subject.
std::map<std::u16string, std::unique_ptr<SourceItem>> ItemsBySubject(PstClass& r) {
    ItemSource source(r);
    std::map<std::u16string, std::unique_ptr<SourceItem>> out;
    for (const NodeRecord& n : r.m_nodes) {
        if ((n.m_nid & 0x1F) != 0x04) continue;
        auto item = source.Load(n.m_nid);
        if (!item) continue;
        const SourceProperty* subject = FindProperty(item->m_properties, 0x0037, pt::kUnicode);
        std::u16string text = subject ? Utf16FromLe(subject->m_data.data(), subject->m_data.size()) : u"";
        if (text.size() >= 2 && text[0] == u'\x01') text.erase(0, 2);  // the prefix marker
        out[text] = std::move(item);
    }
    return out;
}

// An item whose attachment, compressed-RTF body or distribution-list member
// cannot be read whole is written without it: pffexport and readpst read
// the new file without a complaint, the item counts failed with the part it
// lacks named once (an RTF body whose block fails its check too is named as
// the reads name it, "its RTF body"), and the undamaged items count saved.
// A method that cannot be read is set from the content. With the name map
// lost as well, a distribution list loses its lists and keeps them empty.
TEST(PstSave, PartsThatCannotBeReadWholeAreLeftOutNamedAndTheFileReadsCleanly) {
    fixtures::PstBuilder b(fixtures::Layout::Unicode, fixtures::Encoding::Permute);
    const fixtures::Nid inbox = b.AddFolder(fixtures::PstBuilder::kIpmSubtree, u"Inbox");
    const Bytes rtf = LzfuRtf("{\\rtf1\\ansi Whole}");
    fixtures::MessageData whole = Mail(u"Whole", 1500000000);
    whole.extra.SetBinary(static_cast<std::uint16_t>(0x1009), rtf);
    b.AddMessage(inbox, whole);
    const Bytes lostData(6000, 'Z');
    fixtures::MessageData data = Mail(u"Lost data", 1500000000);
    data.attachments.push_back({u"big.bin", lostData, u"application/octet-stream", {}});
    b.AddMessage(inbox, data);
    fixtures::MessageData method = Mail(u"Method", 1500000000);
    method.attachments[0].extra.Set(fixtures::pid::kAttachMethod, {fixtures::ptype::kBinary, Bytes{1, 0x35}, {}});
    b.AddMessage(inbox, method);
    Bytes badCrc = rtf, cut = rtf;
    badCrc.back() ^= 0x20;
    cut.resize(cut.size() - 3);
    const std::vector<std::pair<std::u16string, Bytes>> rtfCases = {
        {u"RTF CRC", badCrc}, {u"RTF cut", cut}, {u"RTF header", Bytes(rtf.begin(), rtf.begin() + 10)},
        {u"RTF zeroed", Bytes(64, 0x47)}};  // a page of zeros, permutation-decoded
    for (const auto& [subject, value] : rtfCases) {
        fixtures::MessageData m = Mail(subject, 1500000000);
        m.extra.SetBinary(static_cast<std::uint16_t>(0x1009), value);
        b.AddMessage(inbox, m);
    }
    // A whole stream in a block of its own, a byte of which is changed in
    // the file below: the block fails its check and the stream its CRC.
    const Bytes bigRtf = LzfuRtf("{\\rtf1\\ansi " + std::string(6000, 'r') + "}");
    fixtures::MessageData rtfBlock = Mail(u"RTF block", 1500000000);
    rtfBlock.extra.SetBinary(static_cast<std::uint16_t>(0x1009), bigRtf);
    b.AddMessage(inbox, rtfBlock);
    const Bytes alice = OneOffEntryId(u"Alice", u"alice@example.com");
    Bytes bob = OneOffEntryId(u"Bob", u"bob@example.com");
    bob.resize(bob.size() - 5);  // its address not ended
    fixtures::MessageData list;
    list.messageClass = u"IPM.DistList";
    list.subject = u"Members";
    list.deliveryTime = UnixToFileTime(1500000000);
    for (std::uint32_t lid : {0x8054u, 0x8055u})
        list.extra.Set(b.NamedPropertyId({fixtures::kPsetidAddress, lid, {}}),
                       {static_cast<std::uint16_t>(0x1102), JoinMultiValues({alice, bob}), {}});
    b.AddMessage(inbox, list);
    b.Build();
    fixtures::Bid dataBlock = 0, rtfData = 0;
    for (const fixtures::BlockRecord& block : b.Info().blocks) {
        if (!block.internal && block.plain == lostData) dataBlock = block.bid;
        if (!block.internal && block.plain == bigRtf) rtfData = block.bid;
    }
    ASSERT_NE(dataBlock, 0u);
    ASSERT_NE(rtfData, 0u);
    b.AddDamage(fixtures::Damage::DropBlock(dataBlock));

    const bool others = RunCommand("command -v pffexport >/dev/null && command -v readpst >/dev/null") == 0;
    for (bool mapLost : {false, true}) {
        SCOPED_TRACE(mapLost);
        if (mapLost) b.AddDamage(fixtures::Damage::DropNodeData(fixtures::PstBuilder::kNameToIdMap));
        const std::string path = WriteStore(b);
        {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(b.Info().FindBlock(rtfData)->ib + 100));
            f.put('\0');
        }
        auto scan = Scan(path, "Unicode", 1);
        ASSERT_TRUE(scan);
        std::vector<std::u16string> log;
        const std::string dest = TempDir();
        const SaveCounts counts = SaveAsPst(*scan, path, dest, &log);
        const std::string notWhole = ": its data cannot be read whole";
        std::map<std::string, std::string> want = {
            {"Lost data", "attachment \"big.bin\"" + notWhole},
            // Without the map its named properties are lost too, and said so.
            {"Members", mapLost ? "its named properties: the file's name-to-id map does not name them; "
                                  "distribution list members: they cannot be read"
                                : "distribution list members: some cannot be read whole"}};
        for (const auto& c : rtfCases) want[Utf16ToUtf8(c.first)] = "its RTF body" + notWhole;
        want["RTF block"] = "its RTF body" + notWhole;
        std::map<std::string, std::string> failed;  // subject: reason
        for (const std::u16string& line : log) {
            const std::string text = Utf16ToUtf8(line);
            const std::string head = "Failed to save the item \"";
            if (text.rfind(head, 0) != 0) continue;
            const std::size_t quote = text.find('"', head.size()), open = text.rfind(" (");
            failed[text.substr(head.size(), quote - head.size())] = text.substr(open + 2, text.size() - open - 4);
        }
        EXPECT_EQ(failed, want);
        EXPECT_EQ(counts.failed, want.size());
        EXPECT_EQ(counts.written, 2u);  // "Whole" and "Method"

        const std::string pst = PstIn(dest);
        ASSERT_FALSE(pst.empty());
        for (const std::string& fault : fixtures::ValidatePst(ReadWholeFile(pst))) ADD_FAILURE() << fault;
        if (others) {
            EXPECT_EQ(PffexportComplaints(pst), "");
            EXPECT_EQ(RunCommand("readpst -q -j 0 -D -o '" + TempDir() + "' '" + pst + "' >/dev/null 2>&1"), 0);
        }
        auto back = Scan(pst, "Unicode", 1);
        ASSERT_TRUE(back);
        const auto items = ItemsBySubject(*back->m_pReader);
        ASSERT_EQ(items.size(), 9u);
        auto method32 = [](const SourceAttachment& a) {
            const SourceProperty* p = FindProperty(a.m_properties, 0x3705, pt::kInt32);
            return p ? static_cast<int>(ByteView(p->m_data).U32(0)) : -1;
        };
        const SourceItem& kept = *items.at(u"Whole");
        const SourceProperty* keptRtf = FindProperty(kept.m_properties, 0x1009);
        ASSERT_TRUE(keptRtf);
        EXPECT_EQ(keptRtf->m_data, rtf);
        for (const auto& c : rtfCases) EXPECT_FALSE(FindProperty(items.at(c.first)->m_properties, 0x1009));
        EXPECT_FALSE(FindProperty(items.at(u"RTF block")->m_properties, 0x1009));
        // The attachment without its data is left out; the other stays.
        const SourceItem& lost = *items.at(u"Lost data");
        ASSERT_EQ(lost.m_attachments.size(), 1u);
        EXPECT_EQ(method32(lost.m_attachments[0]), 1);
        ASSERT_TRUE(FindProperty(lost.m_attachments[0].m_properties, 0x3701, pt::kBinary));
        EXPECT_EQ(FindProperty(lost.m_attachments[0].m_properties, 0x3701)->m_data, (Bytes{'h', 'i'}));
        const SourceItem& repaired = *items.at(u"Method");
        ASSERT_EQ(repaired.m_attachments.size(), 1u);
        EXPECT_EQ(method32(repaired.m_attachments[0]), 1);
        // The lists keep the whole entries, in both.
        const SourceItem& members = *items.at(u"Members");
        for (std::uint32_t lid : {0x8054u, 0x8055u}) {
            const SourceProperty* p = nullptr;
            for (const SourceProperty& q : members.m_properties)
                if (q.m_name && q.m_name->m_lid == lid) p = &q;
            ASSERT_TRUE(p) << lid;
            const std::vector<ByteView> values = MultiValues(*p);
            ASSERT_EQ(values.size(), mapLost ? 0u : 1u) << lid;
            if (!mapLost) {
                EXPECT_EQ(values[0].Copy(), alice);
            }
        }
    }
    BusyFlag() = true;
}

using test::ValueBytes;

// An attachment of a few megabytes over hundreds of blocks, between two
// small items, saved as PST: its value is read again block by block into
// the new file. Whole, it reads back byte for byte with our reader, readpst
// and pffexport. A block of it lost in the middle fails the item at its
// read, named as a small attachment's is. The source changed while the
// value is written again: a byte of a block makes the item written in part,
// the block named under the attachment as a first read names it; the file
// cut short leaves the item out, counted failed with its part named. A stop
// in the middle of the value leaves it out counted nowhere and ends the
// save. Every time the file is closed whole and reads cleanly.
TEST(PstSave, ALargeAttachmentIsWrittenBlockByBlockAndLeftOutWhenItsSecondReadFails) {
    const Bytes big = fixtures::PatternBytes((3u << 20) + 12345, 7);
    fixtures::PstBuilder b(fixtures::Layout::Unicode, fixtures::Encoding::Permute);
    const fixtures::Nid inbox = b.AddFolder(fixtures::PstBuilder::kIpmSubtree, u"Inbox");
    // The walk meets a folder's items last added first: "Before", "Large",
    // "After"; the file holds them in the other order.
    b.AddMessage(inbox, Mail(u"After", 1500000000));
    fixtures::MessageData large = Mail(u"Large", 1500000000);
    large.attachments.push_back({u"big.bin", big, u"application/octet-stream", {}});
    b.AddMessage(inbox, large);
    b.AddMessage(inbox, Mail(u"Before", 1500000000));
    b.Build();
    // The attachment's data blocks, in their order in the value (each build
    // of the same store places them alike).
    std::vector<fixtures::BlockRecord> pieces;
    for (const fixtures::BlockRecord& block : b.Info().blocks)
        if (!block.internal && block.plain.size() > 4096 &&
            std::search(big.begin(), big.end(), block.plain.begin(), block.plain.end()) != big.end())
            pieces.push_back(block);
    ASSERT_GT(pieces.size(), 300u);
    const bool others = RunCommand("command -v pffexport >/dev/null && command -v readpst >/dev/null") == 0;

    enum Case { kWhole, kDamaged, kChanged, kCut, kStopped };
    for (Case c : {kWhole, kDamaged, kChanged, kCut, kStopped}) {
        SCOPED_TRACE(c);
        b.ClearDamage();
        if (c == kDamaged) b.AddDamage(fixtures::Damage::DropBlock(pieces[pieces.size() / 2].bid));
        const std::string path = WriteStore(b);
        auto scan = Scan(path, "Unicode", 1);
        ASSERT_TRUE(scan);
        std::vector<std::u16string> log;
        const std::string dest = TempDir();
        std::uint64_t seen = 0;
        auto progress = [&](std::uint64_t written, std::uint64_t size) {
            EXPECT_EQ(size, big.size());
            EXPECT_GT(written, seen);
            seen = written;
            const std::uint64_t later = pieces[pieces.size() * 3 / 4].ib;
            if (c == kChanged && written <= 8176) {  // a block near its end fails its check now
                std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
                f.seekp(static_cast<std::streamoff>(later + 10));
                f.put('\x55').put('\x55');
            }
            if (c == kCut && written <= 8176) fs::resize_file(path, later);
            if (c == kStopped && written >= (1u << 20)) BusyFlag() = false;
        };
        SaveCounts counts;
        {
            StoppableWork work;
            counts = SaveAsPst(*scan, path, dest, &log, progress);
        }
        BusyFlag() = true;
        std::vector<std::string> failures;
        for (const std::u16string& line : log)
            if (line.rfind(u"Failed to save the item", 0) == 0) failures.push_back(Utf16ToUtf8(line));
        const std::string pst = PstIn(dest);
        ASSERT_FALSE(pst.empty());
        const std::string head = "Failed to save the item \"Large\" to " + pst + " (attachment \"big.bin\": ";
        std::vector<std::string> told;
        if (c == kDamaged || c == kCut) told = {head + "its data cannot be read whole)."};
        if (c == kChanged) {
            char id[32];
            std::snprintf(id, sizeof id, "0x%llX", static_cast<unsigned long long>(pieces[pieces.size() * 3 / 4].bid));
            told = {head + "block " + id + " does not match its CRC)."};
        }
        EXPECT_EQ(counts.stopped, c == kStopped);
        EXPECT_EQ(counts.written, c == kWhole ? 3u : c == kStopped ? 1u : 2u);
        EXPECT_EQ(failures, told);
        EXPECT_EQ(counts.failed, failures.size());
        // The damaged value is checked at its read and never written; the others stream.
        EXPECT_EQ(seen == 0, c == kDamaged);
        if (c == kWhole) { EXPECT_EQ(seen, big.size()); }

        for (const std::string& fault : fixtures::ValidatePst(ReadWholeFile(pst))) ADD_FAILURE() << fault;
        auto back = Scan(pst, "Unicode", 1);
        ASSERT_TRUE(back);
        const auto items = ItemsBySubject(*back->m_pReader);
        std::set<std::u16string> subjects;
        for (const auto& [subject, item] : items) subjects.insert(subject);
        std::set<std::u16string> want = {u"Before", u"Large", u"After"};
        if (c == kCut) want = {u"Before", u"After"};
        if (c == kStopped) want = {u"Before"};
        EXPECT_EQ(subjects, want);
        if (c == kWhole) {
            const SourceItem& item = *items.at(u"Large");
            ASSERT_EQ(item.m_attachments.size(), 2u);  // Mail's own, then big.bin
            const SourceProperty* data = FindProperty(item.m_attachments[1].m_properties, 0x3701, pt::kBinary);
            ASSERT_TRUE(data);
            EXPECT_TRUE(ValueBytes(*data) == big);
        }
        if (c == kDamaged) {  // written without the attachment it could not read
            EXPECT_EQ(items.at(u"Large")->m_attachments.size(), 1u);
        }
        if (!others) continue;
        const std::string rp = TempDir();
        EXPECT_EQ(RunCommand("readpst -q -S -D -o '" + rp + "' '" + pst + "' >/dev/null 2>&1"), 0);
        EXPECT_EQ(PffexportComplaints(pst), "");
        if (c != kWhole) continue;
        std::size_t found = 0;
        for (const auto& e : fs::recursive_directory_iterator(rp)) {
            const std::string name = e.path().filename().string();
            if (!e.is_regular_file() || name.size() < 7 || name.substr(name.size() - 7) != "big.bin") continue;
            ++found;
            EXPECT_TRUE(ReadWholeFile(e.path().string()) == big) << name;
        }
        EXPECT_EQ(found, 1u);
        const OtherReaders out = ReadWithOthers(pst);
        EXPECT_EQ(out.attachments.count(std::to_string(big.size()) + ":" +
                                        std::to_string(PstCrc32(big.data(), big.size()))),
                  1u);
    }
}

// Two folders with one message each, each message with an attachment over
// hundreds of blocks. A stop in the middle of the second's value, or a
// second read of it that fails, cuts the file back to where that item
// began: it holds the first alone, in its own folder (the second's folder,
// left empty, goes), no larger than a save of the first alone (within a
// page), and reads cleanly with the validator, readpst and pffexport. A stop
// in the middle of the first leaves no file, and the log says so.
TEST(PstSave, AnItemStoppedOrFailedPartWayIsCutBackOutOfTheFile) {
    const Bytes first = fixtures::PatternBytes((2u << 20) + 100, 3), second = fixtures::PatternBytes((3u << 20) + 7, 5);
    auto build = [&](bool withSecond) {
        fixtures::PstBuilder b(fixtures::Layout::Unicode, fixtures::Encoding::Permute);
        const fixtures::Nid inbox = b.AddFolder(fixtures::PstBuilder::kIpmSubtree, u"Inbox");
        fixtures::MessageData m = Mail(u"First", 1500000000);
        m.attachments.push_back({u"first.bin", first, u"application/octet-stream", {}});
        b.AddMessage(inbox, m);
        if (withSecond) {
            const fixtures::Nid later = b.AddFolder(fixtures::PstBuilder::kIpmSubtree, u"Later");
            m = Mail(u"Second", 1500000000);
            m.attachments.push_back({u"second.bin", second, u"application/octet-stream", {}});
            b.AddMessage(later, m);
        }
        b.Build();
        std::uint64_t late = 0;  // a data block near the end of the second's value
        for (const fixtures::BlockRecord& block : b.Info().blocks)
            if (!block.internal && block.plain.size() > 4096 &&
                std::search(second.end() - 200000, second.end(), block.plain.begin(), block.plain.end()) !=
                    second.end())
                late = block.ib;
        return std::make_pair(WriteStore(b), late);
    };
    const bool others = RunCommand("command -v pffexport >/dev/null && command -v readpst >/dev/null") == 0;
    const auto [alonePath, unused] = build(false);
    const std::string aloneDest = TempDir();
    SaveCounts alone;
    {
        auto scan = Scan(alonePath, "Unicode", 1);
        ASSERT_TRUE(scan);
        alone = SaveAsPst(*scan, alonePath, aloneDest);
        EXPECT_EQ(alone.written, 1u);
    }
    const std::uintmax_t aloneSize = fs::file_size(PstIn(aloneDest));
    const auto [path, late] = build(true);
    ASSERT_NE(late, 0u);

    enum Case { kStopSecond, kSecondReadFails, kStopFirst };
    for (Case c : {kStopSecond, kSecondReadFails, kStopFirst}) {
        SCOPED_TRACE(c);
        fs::copy_file(path, path + ".copy", fs::copy_options::overwrite_existing);
        const std::string source = path + ".copy";
        auto scan = Scan(source, "Unicode", 1);
        ASSERT_TRUE(scan);
        const std::string dest = TempDir();
        std::vector<std::u16string> log;
        auto progress = [&, late = late](std::uint64_t written, std::uint64_t size) {
            const bool stopHere = c == kStopFirst ? size == first.size() : size == second.size();
            if (c != kSecondReadFails && stopHere && written >= (1u << 20)) BusyFlag() = false;
            if (c == kSecondReadFails && size == second.size() && written <= 8176) fs::resize_file(source, late);
        };
        SaveCounts counts;
        {
            StoppableWork work;
            counts = SaveAsPst(*scan, source, dest, &log, progress);
        }
        BusyFlag() = true;
        scan.reset();
        EXPECT_EQ(counts.stopped, c != kSecondReadFails);
        EXPECT_EQ(counts.written, c == kStopFirst ? 0u : 1u);
        EXPECT_EQ(counts.failed, c == kSecondReadFails ? 1u : 0u);
        // Later, emptied and taken out again, is not counted or logged as
        // saved; a stop in it also leaves the builder's "Search Root", after
        // it, unsaved.
        EXPECT_EQ(counts.folders, c == kStopFirst ? 0u : c == kStopSecond ? alone.folders - 1 : alone.folders);
        for (const std::u16string& line : log) EXPECT_FALSE(line.starts_with(u"Later folder saved")) << Utf16ToUtf8(line);
        for (const std::u16string& line : log) EXPECT_EQ(line.find(u"Items saved to"), std::u16string::npos);
        const std::string pst = PstIn(dest);
        if (c == kStopFirst) {
            EXPECT_EQ(pst, "");
            EXPECT_TRUE(fs::is_empty(dest));
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back().rfind(u"The save was stopped before any item was saved: ", 0), 0u) << Utf16ToUtf8(log.back());
            continue;
        }
        ASSERT_FALSE(pst.empty());
        EXPECT_EQ(log.back(), u"The PST file " + Utf8ToUtf16(pst) + u" holds 1 item.");
        EXPECT_LE(fs::file_size(pst), aloneSize + 512);
        for (const std::string& fault : fixtures::ValidatePst(ReadWholeFile(pst))) ADD_FAILURE() << fault;
        const std::map<std::string, std::size_t> folders = Folders(pst);
        EXPECT_EQ(folders.count("Later"), 0u);
        EXPECT_EQ(folders.count("Inbox") ? folders.at("Inbox") : 0u, 1u);
        {
            auto back = Scan(pst, "Unicode", 1);
            ASSERT_TRUE(back);
            const auto items = ItemsBySubject(*back->m_pReader);
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items.begin()->first, u"First");
        }
        if (!others) continue;
        EXPECT_EQ(PffexportComplaints(pst), "");
        const OtherReaders out = ReadWithOthers(pst);
        EXPECT_EQ(out.readpstStatus, 0);
        EXPECT_EQ(out.pffexportItems, 1u);
        EXPECT_EQ(out.attachments.count(std::to_string(first.size()) + ":" +
                                        std::to_string(PstCrc32(first.data(), first.size()))),
                  1u);
    }
}

TEST(PstSave, EverySampleFileRoundTripsThroughOurReaderAndTheOthers) {
    const std::vector<CorpusFile> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    std::size_t items = 0;
    for (const CorpusFile& f : files) {
        SCOPED_TRACE(f.name);
        auto source = Scan(f.path, f.layout, f.cryptMethod);
        if (!source) continue;  // the recovery tests judge that
        const std::string dest = TempDir();
        const SaveCounts counts = SaveAsPst(*source, f.path, dest);
        ASSERT_TRUE(counts.error.empty()) << Utf16ToUtf8(counts.error);
        EXPECT_EQ(counts.failed, 0u);
        const std::string pst = PstIn(dest);
        ASSERT_FALSE(pst.empty());
        EXPECT_EQ(fs::path(pst).filename().string(), fs::path(f.path).stem().string() + " (recovered).pst");
        const Bytes written = ReadWholeFile(pst);
        for (const std::string& fault : fixtures::ValidatePst(written)) ADD_FAILURE() << fault;

        auto back = Scan(pst, "Unicode", 1);
        ASSERT_TRUE(back);
        const Content before = ContentOf(*source), after = ContentOf(*back);
        // Every folder of the IPM subtree but search folders, and every
        // other folder with items, each with its items; nothing else but
        // the store's own folders.
        std::size_t n = 0;
        std::set<std::string> want, have;
        for (const auto& [path, folder] : before) {
            if (folder.search) {
                EXPECT_TRUE(folder.items.empty()) << path;
                continue;
            }
            n += folder.items.size();
            if (folder.inside || !folder.items.empty()) want.insert(path);
            if (folder.items.empty()) continue;
            auto it = after.find(path);
            ASSERT_NE(it, after.end()) << path;
            EXPECT_EQ(it->second.items, folder.items) << path;
        }
        for (const auto& [path, folder] : after)
            if (folder.inside && !(path == "/Deleted Items" && !want.count(path))) have.insert(path);
        EXPECT_EQ(have, want);
        EXPECT_EQ(n, counts.written);
        items += n;

        const OtherReaders src = ReadWithOthers(f.path), out = ReadWithOthers(pst);
        EXPECT_EQ(out.readpstStatus, 0);
        EXPECT_EQ(out.pffexportStatus, 0);
        if (src.readpstStatus == 0) {
            EXPECT_GE(out.readpstItems, src.readpstItems);
        }
        if (src.pffexportStatus == 0) {
            EXPECT_EQ(out.pffexportItems, src.pffexportItems);
            EXPECT_EQ(out.attachments, src.attachments);
        }
    }
    EXPECT_GT(items, 0u);
    BusyFlag() = true;
}

}  // namespace
}  // namespace qt

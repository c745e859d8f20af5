// Standard recovery end to end on the sample files: the folder tree and the
// list rows against what pffexport exports, and damaged copies that never
// crash or hang.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "items/message_summary.h"
#include "items/recovery.h"
#include "platform/text.h"
#include "test_support.h"

namespace qt {
namespace {

class RecordingTarget : public MessageTarget {
public:
    long Send(unsigned message, std::uint64_t wParam, std::int64_t) override {
        if (message == UWM_PROGRESS_POS) lastPos = wParam;
        return 1;
    }
    void Log(const std::u16string& line) override { lines.push_back(Utf16ToUtf8(line)); }
    void ShowMessage(const std::u16string& text) override { messages.push_back(Utf16ToUtf8(text)); }
    std::vector<std::string> lines, messages;
    std::uint64_t lastPos = 0;
};

RecoverySettings SettingsFor(const test::CorpusFile& f) {
    RecoverySettings s;
    s.m_strPstFilePath = f.path;
    s.m_strTempFolderPath = test::TempDir();
    s.m_nPstFileType = f.layout == "ANSI" ? 1 : 2;
    s.m_nEncryptionType = f.layout == "Unicode4K" ? 3 : f.cryptMethod;
    return s;
}

// Runs the Standard phases on bytes held in memory.
std::unique_ptr<PstClass> Recover(const RecoverySettings& s, std::shared_ptr<const Bytes> data,
                                  RecordingTarget* target, int* result = nullptr) {
    auto reader = CreateReader(s);
    reader->OpenPstMemory(std::move(data));
    int rc = RunStandardPhases(reader, s, target);
    if (result) *result = rc;
    return reader;
}

using FolderCounts = std::map<std::string, int>;  // folder path -> number of items

// pffexport replaces some characters of folder names; compare both sides in
// that plain form.
std::string PlainName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) out.push_back(c < 0x80 && !std::isalnum(c) && !std::strchr(" .-()", c) ? '_' : c);
    return out;
}

void WalkOurs(PstClass& r, std::size_t index, const std::string& path, FolderCounts& out, int depth) {
    if (depth > 40) return;
    int items = 0;
    for (std::int64_t c = r.m_nodes[index].m_iFirstChild; c >= 0; c = r.m_nodes[c].m_iNextSibling) {
        const auto type = PstClass::GetNidType(r.m_nodes[c].m_nid);
        if (type == 4) ++items;
        if (type == 2 || type == 3) {
            const std::string name = PlainName(Utf16ToUtf8(r.GetFolderName(r.m_nodes[c].m_nid)));
            WalkOurs(r, static_cast<std::size_t>(c), path + "/" + name, out, depth + 1);
        }
    }
    out[path] = items;
}

void WalkExport(const std::string& dir, const std::string& path, FolderCounts& out) {
    static const std::regex item("^[A-Za-z]+[0-9]{5}$");
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    int items = 0;
    std::vector<std::string> folders;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || e->d_type != DT_DIR) continue;
        if (std::regex_match(name, item)) ++items;
        else folders.push_back(name);
    }
    closedir(d);
    out[path] = items;
    for (const auto& f : folders) WalkExport(dir + "/" + f, path + "/" + PlainName(f), out);
}

TEST(StandardRecovery, LogsEveryPhaseAndBuildsTheTree) {
    auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    const auto& f = files.front();
    RecordingTarget target;
    int rc = 0;
    auto r = Recover(SettingsFor(f), std::make_shared<const Bytes>(test::ReadWholeFile(f.path)), &target, &rc);
    ASSERT_EQ(rc, 1);
    EXPECT_EQ(target.lines, (std::vector<std::string>{
                                "Checking PST file integrity....", "Reading PST file header....",
                                "Creating folder structure for PST file....", "Parsing file....",
                                "Loading file attributes....", "Generating folder structure for corrupt PST file....."}));
    EXPECT_EQ(target.lastPos, 100u);
    EXPECT_TRUE(r->m_nodeMap.empty());
    EXPECT_FALSE(r->m_storeRecordKey.m_data.empty());
    ASSERT_NE(r->m_nDeletedItemsIndex, 0u);
    EXPECT_EQ(r->m_nodes[r->m_nDeletedItemsIndex].m_nid, 0x8062u);
}

TEST(StandardRecovery, FolderTreeAndCountsMatchPffexport) {
    auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    if (test::RunCommand("command -v pffexport") != 0) GTEST_SKIP() << "pffexport is not installed";
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        RecordingTarget target;
        auto r = Recover(SettingsFor(f), std::make_shared<const Bytes>(test::ReadWholeFile(f.path)), &target);
        ASSERT_TRUE(r);
        FolderCounts ours;
        for (std::size_t i = 0; i < r->m_nodes.size(); ++i)
            if (r->m_nodes[i].m_nid != 0 && r->m_nodes[i].m_nid == r->m_nodes[i].m_nidParent)
                WalkOurs(*r, i, "", ours, 0);
        const std::string out = test::TempDir() + "/x";
        std::string log;
        ASSERT_EQ(test::RunCommand("pffexport -m all -t '" + out + "' '" + f.path + "'", &log), 0);
        FolderCounts theirs;
        WalkExport(out + ".export", "", theirs);
        // pffexport skips some kinds of message (posts, for example) and says
        // so; we list them. So we follow pffexport's counts except for the
        // items it reports as skipped, which we must find on top.
        int skipped = 0;
        const std::size_t end = log.find("Exporting recovered items");
        for (std::size_t at = log.find("Skipped item"); at < end; at = log.find("Skipped item", at + 1)) ++skipped;
        // Names of ANSI files are in the file's own code page; compare counts
        // by path only where the names are plain ASCII on both sides.
        int compared = 0, extra = 0;
        for (const auto& [path, count] : theirs) {
            auto it = ours.find(path);
            if (f.layout == "ANSI" && it == ours.end()) continue;
            if (path.rfind("/Root - Public", 0) == 0 && it == ours.end()) continue;  // no node in the file
            ASSERT_NE(it, ours.end()) << "folder " << path << " is missing";
            EXPECT_GE(it->second, count) << "items in " << path;
            extra += it->second - count;
            ++compared;
        }
        EXPECT_EQ(extra, skipped);
        EXPECT_GT(compared, 0);
    }
}

// The subject and delivery time of every message row equal pffexport's.
TEST(StandardRecovery, ListRowsMatchPffexport) {
    auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    if (test::RunCommand("command -v pffexport") != 0) GTEST_SKIP() << "pffexport is not installed";
    const test::TimeZone utc("UTC");
    int checked = 0;
    for (const auto& f : files) {
        if (f.layout == "ANSI") continue;  // subjects in the file's code page
        SCOPED_TRACE(f.name);
        RecordingTarget target;
        auto r = Recover(SettingsFor(f), std::make_shared<const Bytes>(test::ReadWholeFile(f.path)), &target);
        ASSERT_TRUE(r);
        std::multiset<std::string> ours;
        for (const auto& n : r->m_nodes) {
            if (PstClass::GetNidType(n.m_nid) != 4) continue;
            const MessageSummary& s = *r->ReadMessageSummary(n.m_nid);
            if (s.m_messageClass.rfind(u"IPM.Note", 0) != 0) continue;
            ours.insert(Utf16ToUtf8(s.m_subject) + " | " + Utf16ToUtf8(s.m_sender) + " | " +
                        Utf16ToUtf8(s.m_deliveryTime));
        }
        const std::string out = test::TempDir() + "/x";
        ASSERT_EQ(test::RunCommand("pffexport -q -m items -t '" + out + "' '" + f.path + "'"), 0);
        std::string listing;
        test::RunCommand("find '" + out + ".export' -name OutlookHeaders.txt -path '*Message*' -not -path '*/Attachments/*'", &listing);
        std::istringstream paths(listing);
        std::multiset<std::string> theirs;
        std::string p;
        while (std::getline(paths, p)) {
            std::ifstream in(p);
            std::string line, subject, delivered, representing, email;
            bool hasSubject = false;
            while (std::getline(in, line)) {
                auto value = [&] { auto t = line.find('\t'); return line.substr(line.find_first_not_of('\t', t)); };
                if (line.rfind("Subject:", 0) == 0) subject = value(), hasSubject = true;
                if (line.rfind("Delivery time:", 0) == 0) delivered = value();
                if (line.rfind("Sent representing name:", 0) == 0) representing = value();
                if (line.rfind("Sender email address:", 0) == 0) email = value();
            }
            if (!hasSubject || delivered.empty()) continue;
            std::tm tm{};
            if (!strptime(delivered.c_str(), "%b %d, %Y %H:%M:%S", &tm)) continue;
            char buf[64];
            std::strftime(buf, sizeof buf, "%Y-%m-%d T %H:%M:%S", &tm);
            // The row's sender: the representing name, then the sender's address.
            std::string sender = representing;
            if (!email.empty() && email[0] != '.') sender += " <" + email + ">";
            theirs.insert(subject + " | " + sender + " | " + buf);
            ++checked;
        }
        // Every row pffexport exports is ours too (as often as it has it).
        for (const auto& key : theirs) EXPECT_GE(ours.count(key), theirs.count(key)) << key;
    }
    EXPECT_GT(checked, 10);
}

TEST(StandardRecovery, StoppingKeepsWhatWasFound) {
    auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    const auto& f = files.front();
    RecordingTarget target;
    auto r = Recover(SettingsFor(f), std::make_shared<const Bytes>(test::ReadWholeFile(f.path)), &target);
    ASSERT_TRUE(r);
    // Link again from scratch with the busy flag dropping after k nodes.
    class StopAfter : public MessageTarget {
    public:
        long Send(unsigned message, std::uint64_t, std::int64_t) override {
            if (message == UWM_PROGRESS_POS && ++calls == 6) BusyFlag() = false;
            return 1;
        }
        int calls = 0;
    } stopper;
    for (auto& n : r->m_nodes) n.m_iFirstChild = n.m_iParent = n.m_iNextSibling = -1;
    for (std::size_t i = 0; i < r->m_nodes.size(); ++i) r->m_nodeMap.emplace(r->m_nodes[i].m_nid, i);
    r->m_hProgressWnd = &stopper;
    auto nodes = r->BuildFolderTree();
    BusyFlag() = true;
    ASSERT_GT(nodes.size(), 10u);
    EXPECT_NE(nodes[3].m_iParent, -1);
    EXPECT_EQ(nodes[9].m_iParent, -1);
    EXPECT_TRUE(r->m_nodeMap.empty());
}

TEST(StandardRecovery, CyclesAndOrphansAreLinkedSafely) {
    PstClass r;
    r.m_nodes.resize(5);
    const std::uint64_t nids[] = {0, 0x122, 0x8022, 0x8042, 0x8062};
    const std::uint32_t parents[] = {1, 0x122, 0x8042, 0x8022, 0x9999};  // 0x8022 <-> 0x8042 cycle
    for (std::size_t i = 0; i < 5; ++i) {
        r.m_nodes[i].m_nid = nids[i];
        r.m_nodes[i].m_nidParent = parents[i];
        r.m_nodeMap.emplace(nids[i], static_cast<std::uint32_t>(i));
    }
    auto nodes = r.BuildFolderTree();
    EXPECT_EQ(nodes[1].m_iParent, 1);  // the root folder is its own parent, in no list
    EXPECT_EQ(nodes[4].m_iParent, 0);  // the orphan hangs under the pseudo root
    EXPECT_EQ(r.m_nDeletedItemsIndex, 4u);
    // Walking up from any node ends; the pseudo root is never its own child.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::int64_t p = static_cast<std::int64_t>(i);
        int steps = 0;
        while (p > 0 && nodes[p].m_iParent != p && steps < 10) p = nodes[p].m_iParent, ++steps;
        EXPECT_LT(steps, 10) << i;
    }
    EXPECT_NE(nodes[0].m_iFirstChild, 0);
}

TEST(StandardRecovery, DamagedCopiesNeverCrashOrHang) {
    auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    const bool sanitized = std::getenv("QT_SANITIZED") != nullptr;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const Bytes all = test::ReadWholeFile(f.path);
        const std::size_t step = all.size() > 1000000 ? 524309 : (sanitized ? 32771 : 8209);
        auto run = [&](Bytes data) {
            RecordingTarget target;
            auto r = Recover(SettingsFor(f), std::make_shared<const Bytes>(std::move(data)), &target);
            if (!r) return;
            for (const auto& n : r->m_nodes) {
                r->GetFolderName(n.m_nid);
                if (PstClass::GetNidType(n.m_nid) == 4) r->ReadMessageSummary(n.m_nid);
            }
        };
        for (std::size_t n = 0x4400; n < all.size(); n += step) run(Bytes(all.begin(), all.begin() + n));
        for (std::size_t at = 0x4400; at + 512 <= all.size(); at += step) {  // a zeroed page
            Bytes copy = all;
            std::fill(copy.begin() + at, copy.begin() + at + 512, 0);
            run(std::move(copy));
        }
    }
}

}  // namespace
}  // namespace qt

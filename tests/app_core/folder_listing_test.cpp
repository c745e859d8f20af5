// Listing a folder into grid rows with a recording sink: the captions and
// counts, which children are listed, the empty and childless folders, Deep
// scans, and a cycle in the sibling links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "app/core/folder_listing.h"
#include "app/core/item_preview.h"
#include "platform/workfolder.h"
#include "app/core/recovery_driver.h"
#include "driver_support.h"
#include "recording_sink.h"

namespace qt {
namespace {

using namespace qt::test;
using fx::Variant;

fx::MessageData Message(const std::u16string& subject, const std::u16string& cls = u"IPM.Note") {
    fx::MessageData m;
    m.messageClass = cls;
    m.subject = subject;
    m.senderName = u"Ann";
    m.senderEmail = u"ann@example.com";
    return m;
}

class Listing : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        fx::PstBuilder b(GetParam().layout, GetParam().encoding);
        const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
        // A readable message whose subject is "unknown" is listed like any other.
        for (const char16_t* subject : {u"one", u"unknown", u"two", u"unknown", u"three"})
            m_inboxRows.insert(b.AddMessage(inbox, Message(subject)));
        fx::MessageData fai = Message(u"settings", u"IPM.Configuration.Test");
        fai.associated = true;
        b.AddMessage(inbox, fai);
        b.AddFolder(inbox, u"Sub");

        // Class tests are exact: a contact whose class is in small letters and
        // which has a display name is not considered; a class in capitals
        // without a display name is, through its node's type name.
        const fx::Nid mixed = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Mixed");
        fx::MessageData contact = Message(u"Bob", u"ipm.contact");
        contact.extra.SetString(fx::pid::kDisplayName, u"Bob");
        b.AddMessage(mixed, contact);
        m_mixedRows.insert(b.AddMessage(mixed, Message(u"shouting", u"IPM.NOTE")));
        fx::MessageData list = Message(u"team", u"IPM.DistList");
        list.extra.SetString(fx::pid::kDisplayName, u"team");
        m_mixedRows.insert(b.AddMessage(mixed, list));
        b.AddMessage(mixed, Message(u"classless", u""));

        const fx::Nid empty = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Empty");
        b.AddFolder(empty, u"Inner");
        b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Leaf");
        m_path = WriteStore(b);
    }
    void TearDown() override { BusyFlag() = true; }

    // A finished scan of the store in the given mode.
    std::shared_ptr<ScanState> Scan(int mode) {
        auto scan = ScanOf(m_path, GetParam(), mode);
        RecordingSink sink;
        BusyFlag() = true;
        EXPECT_EQ(RunRecoveryWorker(*scan, sink), 1);
        return scan;
    }
    static int ItemNamed(const ScanState& scan, const std::u16string& text) {
        for (std::size_t id = 0; id < scan.m_pTree->Size(); ++id)
            if (scan.m_pTree->Item(static_cast<int>(id)).m_strText == text) return static_cast<int>(id);
        ADD_FAILURE() << "no item " << Utf16ToUtf8(text);
        return -1;
    }
    // Begin on the UI thread, then the worker.
    static int List(ScanState& scan, int item, RecordingSink& sink, std::size_t batch = kGridRowBatch) {
        BusyFlag() = true;
        if (!BeginFolderListing(scan, item, sink)) return -1;
        return FolderScanThreadProc(scan, item, sink, batch);
    }
    std::set<fx::Nid> RowNids(const ScanState& scan, const RecordingSink& sink) {
        std::set<fx::Nid> out;
        for (const GridItem& r : sink.rows) {
            EXPECT_LT(r.rowData, scan.m_pReader->m_nodes.size());
            out.insert(static_cast<fx::Nid>(scan.m_pReader->m_nodes[r.rowData].m_nid));
        }
        return out;
    }

    std::string m_path;
    std::set<fx::Nid> m_inboxRows, m_mixedRows;
};
INSTANTIATE_TEST_SUITE_P(Layouts, Listing, ::testing::ValuesIn(fx::kAllVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Listing, CaptionsCountRowsAgainstTheFolderMessageCount) {
    auto scan = Scan(1);
    const int inbox = ItemNamed(*scan, u"Inbox");
    RecordingSink sink;
    ASSERT_EQ(List(*scan, inbox, sink, 1), 1);
    EXPECT_EQ(sink.captions, (std::vector<std::u16string>{u"Inbox", u"Inbox [1 / 5]", u"Inbox [2 / 5]",
                                                          u"Inbox [3 / 5]", u"Inbox [4 / 5]", u"Inbox [5 / 5]",
                                                          u"Inbox [5]"}));
    EXPECT_EQ(sink.LogUtf8(), (std::vector<std::string>{"Please wait while Inbox folder is scanning....",
                                                        "Click on emails items to see preview."}));
    EXPECT_EQ(RowNids(*scan, sink), m_inboxRows);
    std::multiset<std::u16string> subjects;
    for (const GridItem& r : sink.rows) subjects.insert(r.summary.m_subject);
    EXPECT_EQ(subjects, (std::multiset<std::u16string>{u"one", u"unknown", u"two", u"unknown", u"three"}));
    EXPECT_EQ(sink.rangeUpper, 5);
    EXPECT_EQ(sink.lastPos, 5);
    EXPECT_EQ(sink.previews, std::vector<std::int64_t>{0});
    EXPECT_EQ(sink.Names().front(), "tab 0");
    EXPECT_EQ(sink.Names().back(), "done");
    EXPECT_FALSE(IsBusy());
    EXPECT_EQ(scan->m_pReader->m_hProgressWnd, nullptr);

    // In batches: one caption per batch.
    RecordingSink batched;
    ASSERT_EQ(List(*scan, inbox, batched, 2), 1);
    EXPECT_EQ(batched.batches, (std::vector<std::size_t>{2, 2, 1}));
    EXPECT_EQ(batched.captions, (std::vector<std::u16string>{u"Inbox", u"Inbox [2 / 5]", u"Inbox [4 / 5]",
                                                             u"Inbox [5 / 5]", u"Inbox [5]"}));
}

TEST_P(Listing, OnlyMessagesContactsAndListsAreListed) {
    auto scan = Scan(1);
    RecordingSink sink;
    ASSERT_EQ(List(*scan, ItemNamed(*scan, u"Mixed"), sink), 1);
    EXPECT_EQ(RowNids(*scan, sink), m_mixedRows);
    EXPECT_EQ(sink.captions.back(), u"Mixed [2]");
    // A message without a class is no row, but it is counted and named.
    const std::vector<std::string> log = sink.LogUtf8();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.rfind("The item of node 0x", 0) == 0 &&
                                       l.find("holds no message class).") != std::string::npos;
                            }),
              1)
        << testing::PrintToString(log);
    EXPECT_EQ(std::count(log.begin(), log.end(), "1 item in Mixed could not be read."), 1);
}

TEST_P(Listing, FoldersWithoutRowsOrChildren) {
    auto scan = Scan(1);
    {
        // Children, but none gives a row: the caption is emptied, no preview.
        RecordingSink sink;
        ASSERT_EQ(List(*scan, ItemNamed(*scan, u"Empty"), sink), 1);
        EXPECT_TRUE(sink.rows.empty());
        EXPECT_EQ(sink.captions, (std::vector<std::u16string>{u"Empty", u""}));
        EXPECT_EQ(sink.log.back(), u"Select another folder to recover items.");
        EXPECT_TRUE(sink.previews.empty());
        EXPECT_FALSE(IsBusy());
    }
    {
        // No child at all: the worker ends at once; the caption keeps the
        // folder's name, no log line follows, the bar stays hidden.
        RecordingSink sink;
        ASSERT_EQ(List(*scan, ItemNamed(*scan, u"Leaf"), sink), 0);
        EXPECT_EQ(sink.captions, std::vector<std::u16string>{u"Leaf"});
        EXPECT_EQ(sink.log.size(), 1u);
        EXPECT_EQ(sink.Names().back(), "done-abort");
        const auto names = sink.Names();
        EXPECT_EQ(std::count(names.begin(), names.end(), "progress-show"), 0);
        EXPECT_FALSE(IsBusy());
    }
    {
        // An id the tree does not have.
        RecordingSink sink;
        BusyFlag() = true;
        EXPECT_FALSE(BeginFolderListing(*scan, 10000, sink));
        EXPECT_EQ(FolderScanThreadProc(*scan, 10000, sink), 0);
        EXPECT_FALSE(IsBusy());
    }
}

TEST_P(Listing, AdvancedScansListTheSameRows) {
    auto scan = Scan(2);
    RecordingSink sink;
    ASSERT_EQ(List(*scan, ItemNamed(*scan, u"Inbox"), sink), 1);
    EXPECT_EQ(RowNids(*scan, sink), m_inboxRows);
    EXPECT_EQ(sink.captions.back(), u"Inbox [5]");
}

TEST_P(Listing, DeepScansListNothingOnAClick) {
    auto scan = Scan(3);
    ASSERT_FALSE(scan->m_pTree->Empty());
    RecordingSink sink;
    EXPECT_FALSE(BeginFolderListing(*scan, scan->m_pTree->Item(scan->m_pTree->Roots()[0]).m_children[0], sink));
    EXPECT_TRUE(sink.calls.empty());
}

TEST_P(Listing, ACycleInTheSiblingLinksEndsTheListing) {
    auto scan = Scan(1);
    const int inbox = ItemNamed(*scan, u"Inbox");
    std::vector<NodeRecord>& nodes = scan->m_pReader->m_nodes;
    const std::int64_t first = nodes[static_cast<std::size_t>(scan->m_pTree->Item(inbox).m_nNodeIndex)].m_iFirstChild;
    std::int64_t last = first;
    while (nodes[static_cast<std::size_t>(last)].m_iNextSibling != -1)
        last = nodes[static_cast<std::size_t>(last)].m_iNextSibling;
    nodes[static_cast<std::size_t>(last)].m_iNextSibling = first;
    RecordingSink sink;
    ASSERT_EQ(List(*scan, inbox, sink), 1);
    EXPECT_EQ(RowNids(*scan, sink), m_inboxRows);
    EXPECT_EQ(sink.rows.size(), 5u);
}

// A folder click deletes the earlier previews but never the work folder's
// lock: an instance started long after this one leaves the folder of this
// live process alone. Nothing the scan, the listing and the preview make in
// the work folder is open to group or others.
TEST_P(Listing, TheWorkFolderKeepsItsLockAndStaysPrivateThroughClicksAndPreviews) {
    namespace fs = std::filesystem;
    auto scan = Scan(1);
    const std::string work = scan->WorkFolder();
    ASSERT_FALSE(work.empty());
    for (const char16_t* folder : {u"Inbox", u"Mixed", u"Inbox"}) {
        RecordingSink sink;
        ASSERT_EQ(List(*scan, ItemNamed(*scan, folder), sink), 1);
        ASSERT_FALSE(sink.rows.empty());
        const std::string previews = PreviewFolder(work);
        ASSERT_FALSE(previews.empty());
        PreviewRow row;
        row.rowData = sink.rows[0].rowData;
        EXPECT_TRUE(BuildItemPreview(*scan->m_pReader, 1, row, previews).read);
        EXPECT_FALSE(fs::is_empty(previews));
    }
    EXPECT_TRUE(fs::exists(work + ".lock"));
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(work)) {
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u) << e.path();
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << e.path();
        ++files;
    }
    EXPECT_GE(files, 3u);  // the work file, the lock, the preview folder and its pages

    // Another instance cleans up as if the folder had been left a minute ago.
    const timeval old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes(work.c_str(), old), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) ::_exit(CleanStaleWorkFolders(scan->m_settings.m_strTempFolderPath));
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(work + ".lock"));
    EXPECT_TRUE(fs::exists(work + kStandardWorkFile));
}

}  // namespace
}  // namespace qt

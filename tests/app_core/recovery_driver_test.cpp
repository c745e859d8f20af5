// The recovery workers with a recording sink on builder files of every
// layout and encoding: the log of each mode, the abort path, the folder tree,
// the Deep rows and a stop request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>

#include "app/core/folder_tree_fill.h"
#include "app/core/recovery_driver.h"
#include "platform/workfolder.h"
#include "storage/pst_codec.h"
#include "driver_support.h"
#include "full_folder.h"
#include "recording_sink.h"

namespace qt {
namespace {

using namespace qt::test;
using fx::Variant;

// Message counts per folder here are what the trees below expect: Inbox 3, Projects 1, 2023 2,
// Contacts 1. The associated message in Contacts is left out of that count but is still listed by
// the Deep scan.
fx::PstBuilder TreeStore(const Variant& v) {
    fx::PstBuilder b(v.layout, v.encoding);
    auto message = [](const std::string& subject, std::u16string cls = u"IPM.Note") {
        fx::MessageData m;
        m.messageClass = std::move(cls);
        m.subject = Utf8ToUtf16(subject);
        m.senderName = u"Ann";
        m.senderEmail = u"ann@example.com";
        return m;
    };
    // The trailing space stays in the name; kStandardTree still shows this folder as "Inbox" with
    // image 3.
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox ");
    for (int i = 0; i < 3; ++i) b.AddMessage(inbox, message("inbox " + std::to_string(i)));
    const fx::Nid projects = b.AddFolder(inbox, u"Projects");
    b.AddMessage(projects, message("project"));
    // Folders with an empty name appear in the tree as "Folder #n".
    b.AddFolder(inbox, u"");
    b.AddFolder(fx::PstBuilder::kIpmSubtree, u"sent items");
    const fx::Nid archive = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Archive");
    b.AddFolder(archive, u"");
    const fx::Nid year = b.AddFolder(archive, u"2023");
    b.AddMessage(year, message("old 1"));
    b.AddMessage(year, message("old 2"));
    const fx::Nid contacts = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Contacts", u"IPF.Contact");
    b.AddMessage(contacts, message("Bob", u"IPM.Contact"));
    fx::MessageData hidden = message("view settings", u"IPM.Microsoft.FolderDesign");
    hidden.associated = true;
    b.AddMessage(contacts, hidden);
    return b;
}

// BusyFlag true means keep running and the hooks below set it false to request a stop, so it is
// reset before and after each test to keep a stop from one test out of the next.
class Drivers : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override { BusyFlag() = true; }
    void TearDown() override { BusyFlag() = true; }
};
// One instance per entry of fx::kAllVariants, named after the variant, so each layout and encoding
// runs every test.
INSTANTIATE_TEST_SUITE_P(Layouts, Drivers, ::testing::ValuesIn(fx::kAllVariants),
                         [](const auto& info) { return std::string(info.param.name); });

// Logs are compared whole, so every dot and space counts, e.g. "Loading file attributes ...." in
// Advanced has a space that Standard lacks.
const std::vector<std::string> kStandardLog = {
    "PST file recovery starts in Standard mode.",
    "Checking PST file integrity....",
    "Reading PST file header....",
    "Creating folder structure for PST file....",
    "Parsing file....",
    "Loading file attributes....",
    "Generating folder structure for corrupt PST file.....",
    "Displaying folder structure in tree control....",
    "Scanning process completed for selected PST file, click on folder to see recovered email items.",
};
const std::vector<std::string> kAdvancedLog = {
    "PST file recovery starts in Advanced mode.",
    "Checking PST file integrity....",
    "Scanning PST file....",
    "Parsing file....",
    "Loading file attributes ....",
    "Creating internal tree structure of file..",
    "Scanning Deleted Items in PST file.....",
    "Displaying folder structure in tree control....",
    "Displaying folder structure in tree control....",
    "Scanning process completed for selected PST file, click on folder to see recovered email items.",
};
const std::vector<std::string> kDeepLog = {
    "PST file recovery starts in Deep mode.",
    "Checking PST file integrity....",
    "Displaying folder structure in tree control....",
    "Scanning process completed for selected PST file.",
};

// The log with the adjustment-factor line after the integrity line.
std::vector<std::string> WithAlignment(std::vector<std::string> log) {
    // Index 2 puts the line after the start and integrity lines, so the Standard log grows from 9
    // to 10 lines.
    log.insert(log.begin() + 2, "Checking adjustment factor in PST file....");
    return log;
}

// Keeps the scan and the sink of one run together; result stays -1 until the worker returns.
struct Run {
    std::shared_ptr<ScanState> scan;
    RecordingSink sink;
    int result = -1;
};

// BusyFlag is set just before the worker runs so that a stop left by an earlier run cannot end
// this one; the worker runs on the calling thread and the run is returned when it has finished.
std::unique_ptr<Run> RunMode(const std::string& path, const Variant& v, int mode, bool align = false) {
    auto run = std::make_unique<Run>();
    run->scan = ScanOf(path, v, mode, align);
    BusyFlag() = true;
    run->result = RunRecoveryWorker(*run->scan, run->sink);
    return run;
}

TEST_P(Drivers, EachModeLogsItsStepsInOrderAndEndsOnce) {
    fx::PstBuilder b = TreeStore(GetParam());
    const std::string path = WriteStore(b);
    struct Case {
        int mode;
        bool align;
        std::vector<std::string> log;
        const char16_t* box;
    };
    // Modes 1, 2 and 3 are Standard, Advanced and Deep, as the first log line of each shows; only
    // the first two are run with alignment.
    const Case cases[] = {
        {1, false, kStandardLog, kScanCompletedText},
        {1, true, WithAlignment(kStandardLog), kScanCompletedText},
        {2, false, kAdvancedLog, kScanCompletedText},
        {2, true, WithAlignment(kAdvancedLog), kScanCompletedText},
        {3, false, kDeepLog, kDeepScanCompletedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " align " << c.align);
        auto run = RunMode(path, GetParam(), c.mode, c.align);
        EXPECT_EQ(run->result, 1);
        EXPECT_EQ(run->sink.LogUtf8(), c.log);
        EXPECT_EQ(run->sink.messages, std::vector<std::u16string>{c.box});
        EXPECT_EQ(run->sink.done, 1);
        EXPECT_TRUE(run->sink.succeeded);
        EXPECT_EQ(run->sink.calls.back().name, "done");
        EXPECT_FALSE(IsBusy());
        // After success the reader stays in the scan, with no progress window and adjustment 0,
        // and the scan and sink share the same tree object.
        ASSERT_TRUE(run->scan->m_pReader);
        EXPECT_EQ(run->scan->m_pReader->m_hProgressWnd, nullptr);
        EXPECT_EQ(run->scan->m_pReader->m_nAdjustment, 0);
        EXPECT_EQ(run->scan->m_pTree, run->sink.tree);
        // The activity timer is stopped before anything is shown, the bar
        // hidden at the end.
        const auto names = run->sink.Names();
        // If "timer-kill" is missing, kill is names.end() and the EXPECT_LT fails, so this also
        // checks that the timer is stopped at all.
        const auto kill = std::find(names.begin(), names.end(), "timer-kill");
        const auto tree = std::find(names.begin(), names.end(), "tree");
        EXPECT_LT(kill, tree);
        // The search starts at the tree call, so the bar must be hidden after the tree is shown.
        EXPECT_NE(std::find(tree, names.end(), "progress-hide"), names.end());
        // Deep leaves the bar at its range's upper end; the other modes end at 100.
        EXPECT_EQ(run->sink.lastPos, c.mode == 3 ? run->sink.rangeUpper : 100);
        // Deep's caption is the item count, checked in the Deep test.
        if (c.mode != 3) {
            EXPECT_EQ(run->sink.captions, std::vector<std::u16string>{kClickFolderCaption});
        }
    }
}

// DumpTree writes one line per item, indented two spaces per level, with the image in brackets,
// "*n" for a bold item's message count and "+" for a checked item; the top item is written as
// "<root>" whatever its text. Top of Personal Folders, Deleted Items and Search Root come from the
// builder, not from TreeStore.
constexpr const char* kStandardTree =
    "<root> [0]\n"
    "  Top of Personal Folders [10]\n"
    "    Deleted Items [16]\n"
    "    Inbox [3] *3\n"
    "      Projects [10] *1\n"
    "      Folder #2 [10]\n"
    "    sent items [7]\n"
    "    Archive [10]\n"
    "      Folder #1 [10]\n"
    "      2023 [10] *2\n"
    "    Contacts [11] *1\n"
    "  Search Root [10]\n";

TEST_P(Drivers, TreeShowsFoldersWithImagesCountsAndUnnamedNumbers) {
    fx::PstBuilder b = TreeStore(GetParam());
    const std::string path = WriteStore(b);
    auto standard = RunMode(path, GetParam(), 1);
    ASSERT_TRUE(standard->sink.tree);
    const FolderTreeModel& tree = *standard->sink.tree;
    EXPECT_EQ(DumpTree(tree), kStandardTree);
    ASSERT_EQ(tree.Roots().size(), 1u);
    // The root item's text is the store's path.
    EXPECT_EQ(tree.Item(tree.Roots()[0]).m_strText, Utf8ToUtf16(path));

    // Every folder item stands for its node; the counts the listing reads are
    // those of the bold items.
    PstClass& reader = *standard->scan->m_pReader;
    std::size_t bold = 0;
    // Ids run from 0 to Size() - 1, so the root and every folder are checked.
    for (std::size_t id = 0; id < tree.Size(); ++id) {
        const FolderTreeItem& it = tree.Item(static_cast<int>(id));
        ASSERT_EQ(it.m_kind, FolderItemKind::Node);
        ASSERT_LT(static_cast<std::size_t>(it.m_nNodeIndex), reader.m_nodes.size());
        const auto type = PstClass::GetNidType(reader.m_nodes[static_cast<std::size_t>(it.m_nNodeIndex)].m_nid);
        EXPECT_TRUE(type == 2 || type == 3);
        if (it.m_bBold) {
            ++bold;
            // m_folderMessageCounts is keyed by item id and, by the size check below, holds
            // exactly the bold items.
            EXPECT_EQ(reader.m_folderMessageCounts.at(id), it.m_nMessageCount);
        }
        // A parent is expanded once it has children.
        EXPECT_EQ(it.m_bExpanded, !it.m_children.empty()) << id;
    }
    EXPECT_EQ(reader.m_folderMessageCounts.size(), bold);
    standard->scan->m_pReader.reset();  // the file is opened exclusively

    // Advanced: the same folders, the root and "Lost & Found" checked; nothing
    // is lost in an undamaged file.
    auto advanced = RunMode(path, GetParam(), 2);
    ASSERT_TRUE(advanced->sink.tree);
    std::string expected = kStandardTree;
    // Advanced differs only in the first line: the root is checked and gets a checked "Lost &
    // Found" child with image 0 before Top of Personal Folders.
    expected.replace(0, std::string("<root> [0]\n").size(), "<root> [0] +\n  Lost & Found [0] +\n");
    EXPECT_EQ(DumpTree(*advanced->sink.tree), expected);
}

// With the node root zeroed, Standard stops after the folder-structure line and logs the abort
// text last.
TEST_P(Drivers, StandardAbortsWhenTheNodeRootIsZeroed) {
    fx::PstBuilder b = TreeStore(GetParam());
    b.AddDamage(fx::Damage::ZeroNbtRoot());
    const std::string path = WriteStore(b);
    auto run = RunMode(path, GetParam(), 1);
    EXPECT_EQ(run->result, 0);
    EXPECT_EQ(run->sink.LogUtf8(), (std::vector<std::string>{
                                       "PST file recovery starts in Standard mode.",
                                       "Checking PST file integrity....",
                                       "Reading PST file header....",
                                       "Creating folder structure for PST file....",
                                       Utf16ToUtf8(kScanAbortedText),
                                   }));
    // The root message depends on the layout; an extra spaced wording is accepted as well.
    const char16_t* rootMessage = GetParam().layout == fx::Layout::Ansi ? kAnsiRootMessage : kUnicodeRootMessage;
    ASSERT_EQ(run->sink.messages.size(), 2u);
    EXPECT_TRUE(run->sink.messages[0] == rootMessage || run->sink.messages[0] == kAnsiRootMessageSpaced);
    EXPECT_EQ(run->sink.messages[1], kScanAbortedText);
    // An abort drops the reader and shows no tree and no rows, yet it still clears the busy flag,
    // kills the timer, hides the bar and ends with done-abort.
    EXPECT_FALSE(run->scan->m_pReader);
    EXPECT_FALSE(run->sink.tree);
    EXPECT_TRUE(run->sink.rows.empty());
    EXPECT_FALSE(IsBusy());
    EXPECT_EQ(run->sink.Names().back(), "done-abort");
    const auto names = run->sink.Names();
    EXPECT_NE(std::find(names.begin(), names.end(), "timer-kill"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "progress-hide"), names.end());
}

// The folder named "Other" holds a message with no class whose subject is "Messages"; it must not
// appear among the subjects below.
TEST_P(Drivers, DeepListsEveryItemUnderLostAndFound) {
    fx::PstBuilder b = TreeStore(GetParam());
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Other");
    fx::MessageData hidden;
    hidden.subject = u"Messages";  // Outlook's own bookkeeping: never listed
    b.AddMessage(inbox, hidden);
    const std::string path = WriteStore(b);
    auto run = RunMode(path, GetParam(), 3);
    ASSERT_EQ(run->result, 1);
    std::multiset<std::string> subjects;
    std::set<std::uint32_t> data;
    const PstClass& reader = *run->scan->m_pReader;
    // Each row's rowData indexes m_heapBlockHits and is unique across rows.
    for (const GridItem& row : run->sink.rows) {
        subjects.insert(Utf16ToUtf8(row.summary.m_subject));
        ASSERT_LT(row.rowData, reader.m_heapBlockHits.size());
        EXPECT_TRUE(data.insert(row.rowData).second);
    }
    // A multiset equality fixes the row count too, so n is 8 here and the caption reads "Total
    // email items found: [8]"; "view settings", the associated message, is listed while "Messages"
    // is not.
    EXPECT_EQ(subjects, (std::multiset<std::string>{"inbox 0", "inbox 1", "inbox 2", "project", "old 1", "old 2",
                                                    "Bob", "view settings"}));
    const std::string n = std::to_string(run->sink.rows.size());
    EXPECT_EQ(run->sink.captions, std::vector<std::u16string>{Utf8ToUtf16("Total email items found: [" + n + "]")});
    ASSERT_TRUE(run->sink.tree);
    // The root stands for no node and has one DeepHits child whose text carries the count, e.g.
    // "Lost & Found[8] [0] *8".
    EXPECT_EQ(DumpTree(*run->sink.tree), "<root> [0]\n  Lost & Found[" + n + "] [0] *" + n + "\n");
    const FolderTreeModel& tree = *run->sink.tree;
    EXPECT_EQ(tree.Item(tree.Roots()[0]).m_kind, FolderItemKind::None);
    EXPECT_EQ(tree.Item(tree.Item(tree.Roots()[0]).m_children[0]).m_kind, FolderItemKind::DeepHits);
    // Deep's bar range runs over the heap block hits, which is why its final position is
    // rangeUpper in the mode test.
    EXPECT_EQ(run->sink.rangeUpper, static_cast<std::int64_t>(reader.m_heapBlockHits.size()));
}

// Writes a new id over a node's entry in every node B-tree leaf page that
// holds it (with the page's CRC made to match again).
void RenameNode(Bytes& file, const fx::BuildInfo& info, fx::Layout layout, fx::Nid from, fx::Nid to) {
    // Offsets follow the layout: entries of 16 or 32 bytes and a CRC at trailerAt + 8 or + 4; for
    // the Unicode layout, entry 2 starts at byte 64 and the CRC at byte 500.
    const bool ansi = layout == fx::Layout::Ansi;
    const std::size_t entrySize = ansi ? 16 : 32;
    const std::size_t trailerAt = ansi ? 500 : layout == fx::Layout::Unicode ? 496 : 4072;
    const std::size_t crcAt = trailerAt + (ansi ? 8 : 4);
    for (const fx::PageRecord& p : info.pages) {
        // Only pages with ptype 0x81 at level 0 are changed.
        if (p.ptype != 0x81 || p.level != 0) continue;
        std::uint8_t* page = file.data() + p.ib;
        for (unsigned k = 0; k < p.entries; ++k) {
            std::uint8_t* e = page + k * entrySize;
            if (ByteView(e, 4).U32(0) != from) continue;
            // The id is written low byte first over the entry's first 4 bytes.
            for (int i = 0; i < 4; ++i) e[i] = static_cast<std::uint8_t>(to >> (8 * i));
            // The CRC covers the page bytes before trailerAt and is recomputed after each rewrite,
            // so it includes the new id.
            const std::uint32_t crc = PstCrc32(page, trailerAt);
            for (int i = 0; i < 4; ++i) page[crcAt + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
    }
}

// Without a root folder (no node is its own parent) both modes list the
// orphaned folders under "Lost & Found", below a root item that stands for no
// node (Lost & Found lists the pseudo root's items, once).
TEST_P(Drivers, WithoutRootFolderBothModesListOrphansUnderLostAndFound) {
    fx::PstBuilder b = TreeStore(GetParam());
    // Build gives the bytes so they can be changed before being written; WriteStore is not used
    // here.
    Bytes file = b.Build();
    RenameNode(file, b.Info(), GetParam().layout, fx::PstBuilder::kRootFolder, 0x142);
    const std::string path = TempDir() + "/rootless.pst";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    // Only Standard and Advanced build a folder tree from the nodes.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        auto run = RunMode(path, GetParam(), mode);
        ASSERT_EQ(run->result, 1);
        EXPECT_EQ(run->sink.messages, std::vector<std::u16string>{kScanCompletedText});
        ASSERT_TRUE(run->sink.tree);
        const FolderTreeModel& tree = *run->sink.tree;
        ASSERT_EQ(tree.Roots().size(), 1u);
        const FolderTreeItem& root = tree.Item(tree.Roots()[0]);
        EXPECT_EQ(root.m_kind, FolderItemKind::None);
        // Only Advanced checks the root.
        EXPECT_EQ(root.m_bChecked, mode == 2);
        ASSERT_EQ(root.m_children.size(), 1u);
        const FolderTreeItem& lost = tree.Item(root.m_children[0]);
        EXPECT_EQ(lost.m_strText, kLostAndFoundText);
        EXPECT_EQ(lost.m_kind, FolderItemKind::Node);
        // Lost & Found is tied to node index 0 rather than left without a node.
        EXPECT_EQ(lost.m_nNodeIndex, 0);
        std::set<std::string> orphans;
        for (int c : lost.m_children) orphans.insert(Utf16ToUtf8(tree.Item(c).m_strText));
        EXPECT_TRUE(orphans.count("Top of Personal Folders")) << DumpTree(tree);
        EXPECT_TRUE(orphans.count("Search Root")) << DumpTree(tree);
        // Six spaces put Inbox three levels down: root, Lost & Found, Top of Personal Folders.
        EXPECT_NE(DumpTree(tree).find("      Inbox [3] *3\n"), std::string::npos) << DumpTree(tree);
        // Releases the file so the next mode can open it.
        run->scan->m_pReader.reset();
    }
}

// A work file that cannot be written (a full disk; a file size limit) is the
// work folder's fault, not the PST file's: a Standard scan ends naming the
// folder and the system's reason, without the advice on mode and file type,
// in the log and the box; pstdump says the same and fails. Advanced mode
// keeps what its page scan found in memory and goes on to its end. The full
// tmpfs needs root to be mounted and is left out without it.
TEST(DriverWorkFolder, AWorkFileThatCannotBeWrittenNamesTheFolderAndTheReason) {
    namespace fs = std::filesystem;
    // One variant is enough, since the failure is in the work folder and not in the store.
    const Variant v = fx::kAllVariants[4];
    fx::PstBuilder b = TreeStore(v);
    const std::string path = WriteStore(b);
    // Mounted() is false without root, and then the tmpfs case is skipped.
    const FullTmpfs tmpfs;
    struct Case {
        const char* name;
        bool tmpfs;
        const char* reason;
    };
    for (const Case c : {Case{"file size limit", false, FileSizeLimit::kReason},
                         Case{"full tmpfs", true, FullTmpfs::kReason}}) {
        if (c.tmpfs && !tmpfs.Mounted()) continue;
        for (int mode : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
            auto scan = ScanOf(path, v, mode);
            if (c.tmpfs) scan->m_settings.m_strTempFolderPath = tmpfs.Path();
            // ASSERT_FALSE keeps pop_back off an empty string; the last character is dropped so
            // the folder matches the form it takes in the abort text.
            std::string folder = scan->WorkFolder();  // made before the disk fills
            ASSERT_FALSE(folder.empty());
            folder.pop_back();
            RecordingSink sink;
            BusyFlag() = true;
            int result = -1;
            {
                std::optional<FileSizeLimit> limit;
                if (c.tmpfs) {
                    ASSERT_TRUE(tmpfs.Fill());
                } else {
                    limit.emplace();
                }
                result = RunRecoveryWorker(*scan, sink);
            }
            // The generic abort text never appears; Standard aborts with its own text naming the
            // folder.
            for (const std::u16string& line : sink.log) EXPECT_NE(line, kScanAbortedText);
            EXPECT_FALSE(IsBusy());
            // Advanced still succeeds, since what its page scan found stays in memory.
            if (mode == 2) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(sink.messages, std::vector<std::u16string>{kScanCompletedText});
                continue;
            }
            EXPECT_EQ(result, 0);
            // For a folder "/tmp/w" this is `Scanning process aborted: unable to write to work
            // folder "/tmp/w": ` followed by the reason and a full stop.
            const std::u16string text = Utf8ToUtf16("Scanning process aborted: unable to write to work folder \"" +
                                                    folder + "\": " + c.reason + ".");
            ASSERT_FALSE(sink.log.empty());
            EXPECT_EQ(sink.log.back(), text);
            EXPECT_EQ(sink.messages, std::vector<std::u16string>{text});
            // The Standard work file is not left in the folder.
            EXPECT_FALSE(fs::exists(folder + "/" + kStandardWorkFile));
            EXPECT_EQ(sink.Names().back(), "done-abort");
        }
        // pstdump, in a shell whose file size limit is 0 (SIGXFSZ ignored),
        // or with the full tmpfs as its temporary folder.
        SCOPED_TRACE(std::string(c.name) + " pstdump");
        const std::string temp = c.tmpfs ? tmpfs.Path() : TempDir();
        // The tmpfs is filled again before pstdump runs.
        if (c.tmpfs) {
            ASSERT_TRUE(tmpfs.Fill());
        }
        std::string out;
        // In the size-limit case the shell ignores SIGXFSZ and sets the limit to 0 before starting
        // pstdump, so the write fails with an error instead of killing the process.
        const int rc = RunCommand(std::string(c.tmpfs ? "" : "trap '' XFSZ; ulimit -f 0; ") + QT_PSTDUMP_PATH +
                                      " tree '" + path + "' --temp '" + temp + "'",
                                  &out);
        EXPECT_EQ(rc, 1) << out;
        // Regex metacharacters in the path are escaped so that it matches literally, e.g.
        // "/tmp/a.b" becomes "/tmp/a\.b".
        const std::string quoted = std::regex_replace(temp, std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&");
        // The line must start the output or follow a newline, and it names the run folder inside
        // the temporary folder.
        const std::regex line("(^|\n)pstdump: unable to write to work folder \"" + quoted +
                              "/QuendaPSTVoVevuTmpv17/run-[0-9]+\": " + c.reason + "\n");
        EXPECT_TRUE(std::regex_search(out, line)) << out;
        // pstdump gives only the work-folder reason, not a general failure line.
        EXPECT_EQ(out.find("the recovery failed"), std::string::npos) << out;
    }
}

class DriverStops : public ::testing::Test {
protected:
    // Restores the flag that the hooks below clear.
    void TearDown() override { BusyFlag() = true; }
};

// A stop request ends the scan at its next test; the log says so before the
// completion text, and the worker still ends normally.
TEST_F(DriverStops, StoppedScansSayTheyWereStopped) {
    const Variant v = fx::kAllVariants[4];
    fx::PstBuilder b = TreeStore(v);
    const std::string path = WriteStore(b);
    {
        auto scan = ScanOf(path, v, 1);
        RecordingSink sink;
        // The hook runs as the tree line is logged, so the stop comes before any folder is
        // inserted and the tree stays empty.
        sink.onCall = [](const RecordingSink::Call& c) {
            if (c.text == u"Displaying folder structure in tree control....") BusyFlag() = false;
        };
        BusyFlag() = true;
        EXPECT_EQ(RunRecoveryWorker(*scan, sink), 1);
        ASSERT_TRUE(sink.tree);
        EXPECT_TRUE(sink.tree->Empty());
        ASSERT_GE(sink.log.size(), 2u);
        // The stop line comes just before the completion text, and the box shows only the
        // completion text.
        EXPECT_EQ(sink.log[sink.log.size() - 2], kScanStoppedText);
        EXPECT_EQ(sink.log.back(), kScanCompletedText);
        EXPECT_EQ(sink.messages, std::vector<std::u16string>{kScanCompletedText});
    }
    {
        // Stopped during the tree fill: the folders inserted so far stay.
        auto scan = ScanOf(path, v, 1);
        RecordingSink sink;
        int positions = 0;
        bool filling = false;
        // Only position calls after the tree line count, so the stop falls on the third step of
        // the tree fill.
        sink.onCall = [&](const RecordingSink::Call& c) {
            if (c.text == u"Displaying folder structure in tree control....") filling = true;
            if (c.name == "pos" && filling && ++positions == 3) BusyFlag() = false;
        };
        BusyFlag() = true;
        EXPECT_EQ(RunRecoveryWorker(*scan, sink), 1);
        ASSERT_TRUE(sink.tree);
        EXPECT_GT(sink.tree->Size(), 0u);
        // kStandardTree has 12 lines, so fewer than 12 items shows that the fill stopped partway.
        EXPECT_LT(sink.tree->Size(), 12u);
        EXPECT_EQ(sink.log[sink.log.size() - 2], kScanStoppedText);
    }
    {
        auto scan = ScanOf(path, v, 3);
        RecordingSink sink;
        sink.onCall = [](const RecordingSink::Call& c) {
            // Stops at the first batch of rows; that batch is kept and counted in the caption.
            if (c.name == "rows") BusyFlag() = false;
        };
        BusyFlag() = true;
        // Calls the Deep procedure directly with 2 as its third argument, and it returns 1 even
        // though it was stopped.
        EXPECT_EQ(DeepRecoveryThreadProc(*scan, sink, 2), 1);
        EXPECT_EQ(sink.rows.size(), 2u);
        EXPECT_EQ(sink.captions, std::vector<std::u16string>{u"Total email items found: [2]"});
        EXPECT_EQ(sink.log[sink.log.size() - 2], kScanStoppedText);
        EXPECT_EQ(sink.log.back(), kDeepScanCompletedText);
    }
}

// A stop is no damage: wherever it comes, in every mode, the stopped scan
// logs only lines the whole scan logs, and the stop's own line.
TEST_F(DriverStops, AStoppedScanLogsNoDamage) {
    const Variant v = fx::kAllVariants[4];
    fx::PstBuilder b = TreeStore(v);
    const std::string path = WriteStore(b);
    for (const int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        std::size_t calls = 0;
        std::set<std::u16string> lines = {kScanStoppedText};
        {
            auto scan = ScanOf(path, v, mode);
            RecordingSink sink;
            BusyFlag() = true;
            // A full run first gives the number of sink calls and every line a complete scan logs.
            EXPECT_EQ(RunRecoveryWorker(*scan, sink), 1);
            calls = sink.calls.size();
            lines.insert(sink.log.begin(), sink.log.end());
        }
        // Then a stop is requested at each call in turn, from the first to the last; the result is
        // ignored because only the logged lines matter here.
        for (std::size_t stopAt = 1; stopAt <= calls; ++stopAt) {
            SCOPED_TRACE(stopAt);
            auto scan = ScanOf(path, v, mode);
            RecordingSink sink;
            std::size_t seen = 0;
            // seen also counts the calls made after the stop, so the stop is requested only once.
            sink.onCall = [&](const RecordingSink::Call&) {
                if (++seen == stopAt) BusyFlag() = false;
            };
            BusyFlag() = true;
            RunRecoveryWorker(*scan, sink);
            for (const std::u16string& line : sink.log)
                EXPECT_TRUE(lines.count(line)) << Utf16ToUtf8(line);
        }
    }
}

// Every walk over node links visits a node once: a cycle in the links ends
// that chain.
TEST(FolderTreeFillTest, CyclesInNodeLinksEnd) {
    // This uses another variant; the links are changed in memory after a normal Standard run.
    const Variant v = fx::kAllVariants[3];
    fx::PstBuilder b = TreeStore(v);
    auto run = RunMode(WriteStore(b), v, 1);
    ASSERT_EQ(run->result, 1);
    PstClass& reader = *run->scan->m_pReader;
    const FolderTreeModel& tree = *run->sink.tree;
    // Returns the node of the first tree item with that text by reference, so edits change the
    // reader; a missing name throws and fails the test.
    auto nodeOf = [&](const char* name) -> NodeRecord& {
        for (std::size_t id = 0; id < tree.Size(); ++id)
            if (tree.Item(static_cast<int>(id)).m_strText == Utf8ToUtf16(name))
                return reader.m_nodes[static_cast<std::size_t>(tree.Item(static_cast<int>(id)).m_nNodeIndex)];
        throw std::runtime_error(name);
    };
    const std::int64_t rootIndex = tree.Item(tree.Roots()[0]).m_nNodeIndex;
    // Inbox's sibling chain runs back to its start; "2023" names the root
    // folder as its first child.
    NodeRecord& inbox = nodeOf("Inbox");
    // Walks to Inbox's last child and links it back to the first child, closing the sibling chain
    // into a cycle.
    std::int64_t last = inbox.m_iFirstChild;
    while (reader.m_nodes[static_cast<std::size_t>(last)].m_iNextSibling != -1)
        last = reader.m_nodes[static_cast<std::size_t>(last)].m_iNextSibling;
    reader.m_nodes[static_cast<std::size_t>(last)].m_iNextSibling = inbox.m_iFirstChild;
    // Points a child link back up at the root, so the walk would meet the root again.
    nodeOf("2023").m_iFirstChild = rootIndex;

    FolderTreeModel again;
    // A fresh model is filled from the changed reader with a null third argument.
    FolderTreeFill fill(reader, again, nullptr);
    BusyFlag() = true;
    // The root's text does not matter, since the dump writes it as "<root>".
    const int root = again.InsertItem(u"root", 0, FolderTreeModel::kNoItem, false);
    fill.AddFolderChildren(root, static_cast<std::uint64_t>(rootIndex));
    // The same folders as before; the messages of "2023" are no longer
    // reached, so it is no longer bold.
    std::string expected = kStandardTree;
    // The 12 characters replaced are "2023 [10] *2", so only the bold mark disappears.
    expected.replace(expected.find("2023 [10] *2"), 12, "2023 [10]");
    EXPECT_EQ(DumpTree(again), expected);
}

TEST(SinkMessageTargetTest, PositionsStayInRangeAndAreThinnedOut) {
    RecordingSink sink;
    SinkMessageTarget target(sink);
    // The range arrives as the third argument of Send.
    target.Send(UWM_PROGRESS_RANGE, 0, 100000);
    for (std::int64_t pos = 0; pos <= 100000; ++pos) target.Send(UWM_PROGRESS_POS, static_cast<std::uint64_t>(pos), 0);
    EXPECT_EQ(sink.rangeUpper, 100000);
    // The sink sees 1001 of the 100001 positions, and the last one, 100000, is among them.
    EXPECT_EQ(sink.positions, 1001u);
    EXPECT_EQ(sink.lastPos, 100000);
    // With the range 0 to 0, the 50 positions give one more call, at 0, and Range itself is not
    // counted in positions.
    target.Range(0, 0);
    for (std::int64_t pos = 1; pos <= 50; ++pos) target.Pos(pos);
    EXPECT_EQ(sink.positions, 1002u);
    EXPECT_EQ(sink.lastPos, 0);
}

TEST(FolderImages, ByNameIgnoringCase) {
    // Names match whole and ignore case: "Inbox2", "Inbo", the empty name and unknown names get
    // the default 10, and several search-related names share 15.
    const std::pair<const char16_t*, int> cases[] = {
        {u"Calendar", 1}, {u"DRAFTS", 2}, {u"inbox", 3}, {u"Journal", 4}, {u"notes", 5}, {u"Outbox", 6},
        {u"sent items", 7}, {u"Tasks", 8}, {u"Contacts", 11}, {u"junk e-mail", 14}, {u"Large Mail", 15},
        {u"Unread Mail", 15}, {u"Categorized Mail", 15}, {u"Search Folders", 15}, {u"search", 15},
        {u"Deleted Items", 16}, {u"RSS Feeds", 17}, {u"Inbox2", 10}, {u"Inbo", 10}, {u"", 10}, {u"Postfach", 10},
    };
    for (const auto& [name, image] : cases) EXPECT_EQ(FolderImageForName(name), image) << Utf16ToUtf8(name);
}

}  // namespace
}  // namespace qt

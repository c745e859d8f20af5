// Bytes the disk could not read are never read as the zero bytes given for
// them: nothing is named, listed, previewed or saved from them, and the
// items that lose them are counted failed with the bytes named.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/core/folder_listing.h"
#include "app/core/grid_model.h"
#include "app/core/item_preview.h"
#include "app/core/recovery_driver.h"
#include "app/core/save_command.h"
#include "driver_support.h"
#include "platform/file.h"
#include "platform/services.h"
#include "recording_sink.h"

namespace qt {
namespace {

using namespace qt::test;
namespace fs = std::filesystem;

// What the zero bytes given for unreadable ones read as through the file's
// permutation, again and again.
const std::string kFiller = Utf16ToUtf8(u"\u4747");

fx::MessageData Mail(const std::u16string& subject) {
    fx::MessageData m;
    m.subject = subject;
    m.senderName = u"Ann Example";
    m.senderEmail = u"ann@example.com";
    m.body = u"The body of " + subject + u".\r\n";
    m.recipients.push_back({u"Bob", u"bob@example.com", 1, {}});
    return m;
}

bool HasFiller(const std::u16string& text) { return Utf16ToUtf8(text).find(kFiller) != std::string::npos; }

// A store of three mails; the middle one's subject is long, so that its
// property context is a heap of two blocks, and a whole 4 KiB page of the
// file holding part of the subject lies over that mail's blocks only, inside
// the first block: that page is the hole. The block's heap header and page
// map lie outside it, so that Deep finds the block.
struct Store {
    std::string path;
    fx::Nid lost = 0;
    UnreadableRange hole;
};

Store MakeStore() {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    fx::MessageData before = Mail(u"Before");
    before.body += std::u16string(128, u'x');
    b.AddMessage(inbox, before);
    std::u16string subject = u"Lost";
    while (subject.size() < 1700) subject += u" and lost";
    Store s;
    s.lost = b.AddMessage(inbox, Mail(subject));
    const fx::Nid after = b.AddMessage(inbox, Mail(u"After"));
    s.path = WriteStore(b);
    // The mail's first block holding its subject (its blocks follow one
    // another up to the next mail's first, its context).
    const fx::BuildInfo& info = b.Info();
    const std::u16string words = u" and lost and lost";
    const std::string needle(reinterpret_cast<const char*>(words.data()), words.size() * 2);
    const fx::BlockRecord* block = nullptr;
    for (const fx::BlockRecord& r : info.blocks)
        if (!block && std::string(r.plain.begin(), r.plain.end()).find(needle) != std::string::npos) block = &r;
    const fx::BlockRecord* next = info.FindBlock(info.FindNode(after)->bidData);
    EXPECT_TRUE(block && next);
    if (!block || !next) return s;
    const std::string plain(block->plain.begin(), block->plain.end());
    const std::uint64_t subjectFirst = block->ib + plain.find(needle), subjectLast = block->ib + plain.rfind(needle);
    s.hole = {(block->ib + 4095) / 4096 * 4096, 0, EIO};
    s.hole.last = s.hole.first + 4095;
    EXPECT_LE(s.hole.last, next->ib) << "the page reaches the next mail";
    EXPECT_LT(block->ib, s.hole.first);
    EXPECT_GT(block->ib + block->cbStored, s.hole.last + 1) << "the block's page map lies in the page";
    EXPECT_TRUE(subjectFirst <= s.hole.last && s.hole.first <= subjectLast) << "no part of the subject in the page";
    return s;
}

std::set<std::string> FileNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The item whose context lies in part in the hole is listed nowhere but in
// the log, previewed and saved from nothing of it, and counted failed with
// the hole named, in every mode and save type; the mails beside it are
// listed and saved whole.
TEST(UnreadBytes, AnItemWhoseSubjectTheDiskCannotReadIsMadeOfNothingInIt) {
    const Store store = MakeStore();
    const std::string bytes = UnreadableText(store.hole);
    char node[24];
    std::snprintf(node, sizeof node, "0x%llX", static_cast<unsigned long long>(store.lost));
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        test::UnreadableBytes unreadable(store.path, {{store.hole.first, store.hole.last}});
        auto scan = ScanOf(store.path, {fx::Layout::Unicode, fx::Encoding::Permute, "store"}, mode);
        RecordingSink found;
        BusyFlag() = true;
        ASSERT_EQ(RunRecoveryWorker(*scan, found), 1);

        // The rows: Deep lists its hits as it finds them, the others a
        // folder when it is clicked.
        RecordingSink listing;
        if (mode != 3) {
            int inbox = -1;
            for (std::size_t id = 0; id < scan->m_pTree->Size(); ++id)
                if (scan->m_pTree->Item(static_cast<int>(id)).m_strText == u"Inbox") inbox = static_cast<int>(id);
            ASSERT_GE(inbox, 0);
            BusyFlag() = true;
            ASSERT_TRUE(BeginFolderListing(*scan, inbox, listing));
            ASSERT_EQ(FolderScanThreadProc(*scan, inbox, listing), 1);
            const std::vector<std::string> log = listing.LogUtf8();
            EXPECT_EQ(std::count(log.begin(), log.end(),
                                 "The item of node " + std::string(node) + " could not be read (its properties: " +
                                     bytes + ")."),
                      1)
                << testing::PrintToString(log);
        }
        const std::vector<GridItem>& items = mode == 3 ? found.rows : listing.rows;
        std::multiset<std::u16string> subjects;
        const std::string previews = PreviewFolder(scan->WorkFolder());
        for (std::size_t n = 0; n < items.size(); ++n) {
            const MessageSummary& row = items[n].summary;
            subjects.insert(row.m_subject);
            EXPECT_FALSE(HasFiller(row.m_subject + row.m_sender + row.m_displayTo)) << Utf16ToUtf8(row.m_subject);
            const GridRow cells = BuildGridRow(row, items[n].rowData, n);
            CleanPreviewFolder(previews);
            const ItemPreview p =
                BuildItemPreview(*scan->m_pReader, mode, {cells.rowData, cells.cells[3], cells.cells[4], cells.cells[5]},
                                 previews);
            EXPECT_FALSE(HasFiller(p.subject + p.from + p.to + p.plainText)) << Utf16ToUtf8(p.subject);
        }
        // Deep finds the context's first block, and lists it as a hit it
        // cannot read.
        std::multiset<std::u16string> listed{u"Before", u"After"};
        if (mode == 3) listed.insert(u"unknown");
        EXPECT_EQ(subjects, listed);

        for (SaveOutputType type : {kSaveEml, kSaveMbox, kSaveMsg, kSavePst}) {
            SCOPED_TRACE(type);
            SaveOptions options;
            options.type = type;
            const std::string dest = TempDir();
            options.destination = dest + "/";
            options.withoutTopFolder = true;
            options.sourcePath = store.path;
            RecordingSink saved;
            BusyFlag() = true;
            BeginSave(options, saved);
            SaveCallbacks cb;
            cb.log = [&](const std::u16string& l) { saved.AppendLog(l); };
            const SaveCounts counts =
                RunSaveWalk(*scan->m_pReader, SaveJobsFromModel(*scan->m_pTree, [](int) { return true; }), options, cb);
            EXPECT_EQ(counts.written, 2u);
            EXPECT_EQ(counts.failed, 1u);
            std::vector<std::string> failures;
            for (const std::string& line : saved.LogUtf8())
                if (line.find("Failed") != std::string::npos) failures.push_back(line);
            const std::string title = mode == 3 ? "the item \"unknown\"" : "the item of node " + std::string(node);
            EXPECT_EQ(failures, std::vector<std::string>{"Failed to read " + title + " (its properties: " + bytes + ")."});
            for (const std::string& name : FileNames(dest)) EXPECT_EQ(name.find(kFiller), std::string::npos) << name;
            if (type == kSaveEml || type == kSaveMbox) {
                EXPECT_EQ(SavedMessageLines(dest), (std::multiset<std::string>{"Before", "After"}));
            }
        }
        BusyFlag() = true;
    }
}

// The name-to-id map's block unreadable: the items with named properties are
// counted failed with the map's bytes named, not as properties the map does
// not name; the others are saved whole.
TEST(UnreadBytes, AnUnreadableNameToIdMapIsTheReasonItsItemsFail) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    b.AddMessage(inbox, Mail(u"Plain"));
    fx::MessageData named = Mail(u"Named");
    named.extra.SetString(b.NamedPropertyId({fx::kPsetidCommon, 0x8580, {}}), u"a named value");
    b.AddMessage(inbox, named);
    const std::string path = WriteStore(b);
    const fx::BlockRecord* map = b.Info().FindBlock(b.Info().FindNode(fx::PstBuilder::kNameToIdMap)->bidData);
    ASSERT_TRUE(map);
    const UnreadableRange hole{map->ib / kSectorSize * kSectorSize,
                               (map->ib + map->cbStored - 1) / kSectorSize * kSectorSize + kSectorSize - 1, EIO};
    for (SaveOutputType type : {kSaveEml, kSaveMsg, kSavePst}) {
        SCOPED_TRACE(type);
        test::UnreadableBytes unreadable(path, {{hole.first, hole.last}});
        auto scan = ScanOf(path, {fx::Layout::Unicode, fx::Encoding::Permute, "store"}, 1);
        RecordingSink found;
        BusyFlag() = true;
        ASSERT_EQ(RunRecoveryWorker(*scan, found), 1);
        SaveOptions options;
        options.type = type;
        const std::string dest = TempDir();
        options.destination = dest + "/";
        options.withoutTopFolder = true;
        options.sourcePath = path;
        RecordingSink saved;
        BusyFlag() = true;
        BeginSave(options, saved);
        SaveCallbacks cb;
        cb.log = [&](const std::u16string& l) { saved.AppendLog(l); };
        const SaveCounts counts =
            RunSaveWalk(*scan->m_pReader, SaveJobsFromModel(*scan->m_pTree, [](int) { return true; }), options, cb);
        EXPECT_EQ(counts.written, 1u);
        EXPECT_EQ(counts.failed, 1u);
        std::vector<std::string> failures;
        for (const std::string& line : saved.LogUtf8())
            if (line.find("Failed") != std::string::npos) failures.push_back(line);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].rfind("Failed to save the item \"Named\"", 0), 0u) << failures[0];
        // A file on disk fails a page at a time: the range named is the
        // page that holds the map's bytes.
        const UnreadableRange page{hole.first / PageUnit() * PageUnit(),
                                   hole.last / PageUnit() * PageUnit() + PageUnit() - 1, EIO};
        EXPECT_NE(failures[0].find("(its named properties: " + UnreadableText(page) + ")."), std::string::npos)
            << failures[0];
        BusyFlag() = true;
    }
}

}  // namespace
}  // namespace qt

// Snapshot Save and Load through the real frame: a scan saved, the frame
// reset by the load, the same tree (or Deep grid) back.
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ui/korvid_grid.h"
#include "open_fixture.h"

namespace qt {
namespace {

using namespace qt::open_test;
using namespace qt::fixtures;
using gui_test::Pump;
using gui_test::WaitUntil;
namespace fs = std::filesystem;

class SnapshotCommandsTest : public OpenRecoveryTest {
protected:
    void Press(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        frame->ProcessWindowEvent(event);
        gui_test::Settle();
    }
    // Every item's text in pre-order, with its depth.
    std::vector<wxString> TreeDump() const {
        std::vector<wxString> out;
        CXHtmlTree* tree = frame->GetFolderTree();
        std::function<void(const wxTreeItemId&, int)> walk = [&](const wxTreeItemId& item, int depth) {
            if (!item.IsOk()) return;
            out.push_back(wxString(' ', depth * 2) + tree->GetItemText(item) +
                          (tree->IsBold(item) ? " (bold)" : ""));
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
                walk(c, depth + 1);
        };
        walk(tree->GetRootItem(), 0);
        return out;
    }
};

TEST_F(SnapshotCommandsTest, StandardAndDeepScansComeBackFromTheirSnapshots) {
    Press(ID_SAVE_SNAPSHOT);
    EXPECT_EQ(Prompter().Texts().back(), u"Please select PST file to recover data.");

    const std::string path = BuildMailbox(Layout::Unicode, Encoding::Permute, u"ß", "snap.pst");
    std::string saved;
    HeapBlockHit firstHit;
    for (int mode : {kStandard, kDeep}) {
        OpenAndWait(path, mode);
        if (mode == kDeep) firstHit = frame->m_scan->m_pReader->m_heapBlockHits.at(0);
        const std::vector<wxString> before = TreeDump();
        const int rowsBefore = frame->GetItemGrid()->GetNumberRows();
        ASSERT_GT(before.size(), 1u);
        const fs::path file = fs::path(test::TempDir()) / "scan";
        Prompter().choices.push_back(file.string());
        Press(ID_SAVE_SNAPSHOT);
        ASSERT_TRUE(WaitUntil([&] { return !Gate().IsRunning(); }));
        gui_test::Settle();
        EXPECT_EQ(Prompter().Texts().back(), u"Saving of Tessaloom Snapshot has been completed successfully.");
        saved = file.string() + ".PSTRECZORBEX";
        ASSERT_TRUE(fs::exists(saved));

        Prompter().choices.push_back(saved);
        Press(ID_LOAD_SNAPSHOT);
        ASSERT_TRUE(WaitUntil([&] { return !Gate().IsRunning(); }));
        gui_test::Settle();
        EXPECT_EQ(Prompter().Texts().back(), u"Loading snapshot process completed.");
        EXPECT_EQ(TreeDump(), before) << mode;
        EXPECT_EQ(frame->GetItemGrid()->GetNumberRows(), mode == kDeep ? rowsBefore : 0);
        gui_test::Screenshot(frame, mode == kDeep ? "snapshot_loaded_deep" : "snapshot_loaded_standard");

        // The loaded scan lists a folder like a fresh one.
        if (mode == kStandard) {
            ClickLabel(FindItem("Inbox"));
            WaitForEnd();
            EXPECT_EQ(frame->GetItemGrid()->GetNumberRows(), 3);
        }
    }

    // A file that is not a snapshot, and a FIFO that no one writes to, are
    // refused without blocking (the worker reads the snapshot); the scan on
    // screen stays.
    const std::vector<wxString> onScreen = TreeDump();
    const fs::path junk = fs::path(test::TempDir()) / "junk.PSTRECZORBEX";
    { std::ofstream(junk) << "not a snapshot at all, not even close to one"; }
    const fs::path fifo = fs::path(test::TempDir()) / "fifo.PSTRECZORBEX";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [file, text] :
         {std::pair{junk, u"The snapshot file is damaged: its PST path length 544501614 is more than 65536 bytes."},
          std::pair{fifo, u"Failed to open snapshot file to load recovery snapshot."}}) {
        Prompter().choices.push_back(file.string());
        Press(ID_LOAD_SNAPSHOT);
        ASSERT_TRUE(WaitUntil([&] { return !Gate().IsRunning(); }));
        gui_test::Settle();
        EXPECT_EQ(Prompter().Texts().back(), text);
        EXPECT_FALSE(Gate().IsRunning());
        EXPECT_EQ(TreeDump(), onScreen);
        ASSERT_NE(frame->m_scan, nullptr);
    }

    // The snapshot's PST file held by someone else: the scan on screen (of
    // another file) stays, and the message says the file is in use.
    const std::string other = BuildMailbox(Layout::Unicode, Encoding::Permute, u"other", "other.pst");
    OpenAndWait(other, kStandard);
    const std::vector<wxString> otherTree = TreeDump();
    const int lock = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    Prompter().choices.push_back(saved);
    Press(ID_LOAD_SNAPSHOT);
    ASSERT_TRUE(WaitUntil([&] { return !Gate().IsRunning(); }));
    gui_test::Settle();
    ::close(lock);
    EXPECT_EQ(Prompter().Texts().back(),
              U16(path) + u" is in use by another process: the snapshot cannot be loaded.");
    EXPECT_EQ(TreeDump(), otherTree);
    ASSERT_NE(frame->m_scan, nullptr);
    EXPECT_EQ(frame->m_scan->m_strPstFilePath, U16(other));

    OpenAndWait(path, kStandard);
    EXPECT_TRUE(FindItem("Inbox").IsOk());

    // The PST file changed in place since the Deep snapshot was saved (the
    // first hit's heap rewritten) while the scan on screen holds it: the
    // load is refused, and that scan stays as it was.
    const std::vector<wxString> heldTree = TreeDump();
    {
        std::fstream pst(path, std::ios::binary | std::ios::in | std::ios::out);
        pst.seekp(static_cast<std::streamoff>(firstHit.m_offset));
        pst.put('\x7F');
    }
    Prompter().choices.push_back(saved);
    Press(ID_LOAD_SNAPSHOT);
    ASSERT_TRUE(WaitUntil([&] { return !Gate().IsRunning(); }));
    gui_test::Settle();
    const std::u16string changed =
        U16(path) + u" has changed since the snapshot was saved: the snapshot cannot be loaded.";
    EXPECT_EQ(Prompter().Texts().back(), changed);
    EXPECT_EQ(Log().back(), ToWx(changed));
    EXPECT_EQ(TreeDump(), heldTree);
    ASSERT_NE(frame->m_scan, nullptr);
    EXPECT_EQ(frame->m_scan->m_strPstFilePath, U16(path));
}

}  // namespace
}  // namespace qt

/*
 * Lists the child nodes of one folder into the item grid through a RecoverySink on a worker
 * thread. BeginFolderListing runs first on the UI thread and prepares the log, caption and an
 * empty grid. FolderScanThreadProc then walks the folder's sibling chain in the reader's node
 * table and sends readable items in batches. It logs each unreadable message and reports progress
 * through a SinkMessageTarget hooked into the reader. It ends by clearing the busy flag and
 * calling sink.Done, which tells the frame to join the thread.
 */
#include "app/core/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "app/core/folder_tree_fill.h"
#include "items/message_summary.h"
#include "platform/text.h"
#include "platform/workfolder.h"

namespace qt {

namespace {

// Deletes the preview files of the work folder. The scan's block-record work
// file stays: the reader keeps it open and snapshot saving copies it; and so
// does the lock, which tells other instances that the folder is in use.
void DeletePreviewFiles(const std::string& folder) {
    if (folder.empty()) return;
    const int dfd = OpenWorkFolder(folder);
    if (dfd < 0) return;
    // fdopendir takes over dfd, so dfd is closed by hand only when that fails; closedir at the end
    // closes it otherwise.
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return;
    }
    // Names are gathered before any is unlinked, so deleting does not disturb the readdir walk.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..") || !std::strcmp(name, kStandardWorkFile) ||
            !std::strcmp(name, kAdvancedWorkFile) || IsWorkFolderLockName(name))
            continue;
        names.emplace_back(name);
    }
    for (const std::string& name : names) {
        struct stat st {};
        // Without following links, a link is removed itself rather than its target, and subfolders
        // are left alone.
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            ::unlinkat(dfd, name.c_str(), 0);
    }
    ::closedir(dir);
}

std::u16string Number(std::int64_t n) { return U16(std::to_string(n)); }

// The node an item stands for, or -1.
std::int64_t NodeOf(const ScanState& scan, int item) {
    // -1 unless the item is a Node item whose index lies inside the reader's node table.
    if (!scan.m_pReader || !scan.m_pTree || !scan.m_pTree->Contains(item)) return -1;
    const FolderTreeItem& it = scan.m_pTree->Item(item);
    if (it.m_kind != FolderItemKind::Node || it.m_nNodeIndex < 0 ||
        static_cast<std::uint64_t>(it.m_nNodeIndex) >= scan.m_pReader->m_nodes.size())
        return -1;
    return it.m_nNodeIndex;
}

// Clears the busy flag before Done(false), so the frame sees the gate free when it handles Done.
int EndWithoutListing(RecoverySink& sink) {
    BusyFlag().store(false);
    sink.Done(false);
    return 0;
}

}  // namespace

bool BeginFolderListing(const ScanState& scan, int item, RecoverySink& sink) {
    // Mode 3 is refused because its grid already holds every item found.
    if (scan.Mode() == 3 || !scan.m_pTree || !scan.m_pTree->Contains(item)) return false;
    const std::u16string& text = scan.m_pTree->Item(item).m_strText;
    sink.SelectOutputTab(0);
    sink.SetCaption(text);
    sink.AppendLog(u"Please wait while " + text + u" folder is scanning....");
    sink.ClearGrid();
    return true;
}

int FolderScanThreadProc(ScanState& scan, int item, RecoverySink& sink, std::size_t rowBatch) {
    const std::int64_t folder = NodeOf(scan, item);
    if (folder < 0) return EndWithoutListing(sink);
    PstClass& reader = *scan.m_pReader;
    const std::u16string name = scan.m_pTree->Item(item).m_strText;
    std::int64_t index = reader.m_nodes[static_cast<std::size_t>(folder)].m_iFirstChild;
    if (index == -1) return EndWithoutListing(sink);

    SinkMessageTarget target(sink);
    // The reader reports progress to this local target; the pointer is reset to null before
    // returning, while target still exists.
    reader.m_hProgressWnd = &target;
    std::int64_t total = 0;
    // The total is the count the tree fill stored under this tree item's id; it stays 0 for a
    // folder never counted.
    if (auto it = reader.m_folderMessageCounts.find(static_cast<std::uint64_t>(item));
        it != reader.m_folderMessageCounts.end())
        total = it->second;
    sink.ShowProgress(true);
    target.Range(0, total);

    // A batch of 0 would never reach the flush size, so it is treated as 1.
    if (rowBatch == 0) rowBatch = 1;
    std::int64_t rows = 0, unread = 0;
    std::vector<GridItem> batch;
    auto flush = [&] {
        if (batch.empty()) return;
        sink.AddGridRows(std::exchange(batch, {}));
        sink.SetCaption(name + u" [" + Number(rows) + u" / " + Number(total) + u"]");
    };
    // Each node once: a cycle in the sibling links ends the chain.
    std::vector<std::uint8_t> visited(reader.m_nodes.size(), 0);
    visited[static_cast<std::size_t>(folder)] = 1;
    // When busy is cleared, the loop stops early, but the rows gathered so far are still flushed
    // and the listing ends normally.
    while (index != -1 && IsBusy()) {
        if (index < 0 || static_cast<std::uint64_t>(index) >= reader.m_nodes.size() ||
            visited[static_cast<std::size_t>(index)])
            break;
        visited[static_cast<std::size_t>(index)] = 1;
        const NodeRecord& node = reader.m_nodes[static_cast<std::size_t>(index)];
        const std::int64_t current = index;
        index = node.m_iNextSibling;

        const MessageSummary s = *reader.ReadMessageSummary(node.m_nid);
        const ChildKind kind = KindOfChild(reader, node.m_nid, s);
        if (kind == ChildKind::Other) continue;
        // Counts only shown children, 1-based: after 3 rows and 1 unread item, the next one sets
        // position 5.
        target.Pos(rows + unread + 1);
        if (kind == ChildKind::Unread) {
            // No row, but never a word less: the log names the item and why.
            ++unread;
            // Pending rows go out before the log line, so the grid holds everything listed before
            // the unread item when it is reported.
            flush();
            sink.AppendLog(u"The item of node " + NodeIdText(node.m_nid) + u" could not be read (" +
                           Utf8ToUtf16(UnreadRowReason(reader, node.m_nid)) + u").");
            continue;
        }
        // Only the low 32 bits of the node index fit the row's field.
        batch.push_back({s, static_cast<std::uint32_t>(current & 0xFFFFFFFF)});
        ++rows;
        // With rowBatch 50 and 120 rows, batches go out at 50 and 100, and the final flush after
        // the loop sends the last 20.
        if (batch.size() >= rowBatch) flush();
    }
    flush();

    if (unread > 0)
        sink.AppendLog(Number(unread) + (unread == 1 ? u" item in " : u" items in ") + name + u" could not be read.");
    std::u16string caption;
    if (rows > 0) {
        caption = name + u" [" + Number(rows) + u"]";
        sink.AppendLog(u"Click on emails items to see preview.");
    } else {
        sink.AppendLog(u"Select another folder to recover items.");
    }
    // Stale preview files are deleted before the first row's preview is requested.
    DeletePreviewFiles(scan.WorkFolder());
    if (rows > 0) sink.RequestPreview(0);
    target.Pos(total);
    sink.ShowProgress(false);
    sink.SetCaption(caption);
    reader.m_hProgressWnd = nullptr;
    BusyFlag().store(false);
    sink.Done(true);
    return 1;
}

}  // namespace qt

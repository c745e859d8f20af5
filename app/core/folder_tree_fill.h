// Builds folder tree items from the reader's linked node list: the folders
// below a node, recursively, with their names, images, message counts and
// bold marks. Used by the Standard and Advanced workers and by snapshot
// loading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/folder_tree_model.h"
#include "storage/pst_class.h"

namespace qt {

class SinkMessageTarget;

class FolderTreeFill {
public:
    // progress receives the fill's positions (0..100); it may be null.
    FolderTreeFill(PstClass& reader, FolderTreeModel& tree, SinkMessageTarget* progress);

    // Inserts the child folders of node `parentIndex` below `parentItem`,
    // recursively, each at the first position (so siblings appear in the
    // reverse order of the node list's sibling chain); marks every item with
    // messages bold and stores its count (also in the reader's
    // m_folderMessageCounts, keyed by the item id). Returns the message count
    // of the parent.
    //
    // Every node is visited once per fill: a link to a node already visited
    // (a cycle or a node linked twice) ends that sibling chain. The walk keeps
    // its own stack, so a deeply nested damaged file cannot exhaust the
    // thread's stack. Stops early when the busy flag is cleared.
    std::int64_t AddFolderChildren(int parentItem, std::uint64_t parentIndex);

    // Running number of unnamed folders ("Folder #n") and the nodes handled
    // so far (the progress position is count * 100 / node count).
    std::uint32_t m_nUnnamedFolderCount = 0;
    std::uint64_t m_nTreeProgressCount = 0;

private:
    void SendProgress();
    bool Visit(std::int64_t index);

    PstClass& m_reader;
    FolderTreeModel& m_tree;
    SinkMessageTarget* m_progress;
    std::vector<std::uint8_t> m_visited;
};

// "IPM.Contact", "IPM.Note" or "IPM.DistList", compared exactly.
bool IsListedItemClass(const std::u16string& messageClass);

// A list row the reader could not read: the failure strings' class
// "unknown", or no class at all (a block that holds no message). A readable
// message whose subject happens to be "unknown" has a real class.
bool IsUnreadRow(const MessageSummary& row);

// What a folder's walk makes of a child node, given its list row: an item it
// lists (a message, contact or distribution list, the listing's rule), a
// message node whose row cannot be read, or a node that is no item (a
// sub-folder, an associated item).
enum class ChildKind { Other, Listed, Unread };
ChildKind KindOfChild(PstClass& reader, std::uint64_t nid, const MessageSummary& row);

// Why a message node's row cannot be read, in the words of the damage notes
// ("its properties: block 0x8C lies beyond the end of the file"), read again
// with a damage log; several notes are joined by "; ".
std::string UnreadRowReason(PstClass& reader, std::uint64_t nid);

// The notes of a damage log, joined by "; "; a general reason when it has none.
std::string UnreadReasonOf(const DamageLog& log);

// "0x200024".
std::u16string NodeIdText(std::uint64_t nid);

}  // namespace qt

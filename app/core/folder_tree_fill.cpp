#include "app/core/folder_tree_fill.h"

#include <cstdio>

#include "app/core/recovery_sink.h"
#include "items/message_summary.h"
#include "platform/text.h"

namespace qt {

namespace {

constexpr const char16_t* kNormalMessageName = u"NID_TYPE_NORMAL_MESSAGE";
constexpr const char16_t* kNormalFolderName = u"NID_TYPE_NORMAL_FOLDER";

// Names of node types that are never shown as folders: every type name but
// the two folder types and the normal message (which is counted instead).
bool IsSkippedTypeName(const std::u16string& name) {
    for (std::uint64_t type = 0; type < 32; ++type) {
        if (type == 2 || type == 3 || type == 4) continue;
        if (name == PstClass::GetNidTypeName(type)) return true;
    }
    return false;
}

// A list row that stands for a folder: not one of the listed item classes,
// subject "unknown" (the row of a node that is not a message) and a class.
bool LooksLikeFolder(const MessageSummary& s) {
    return !IsListedItemClass(s.m_messageClass) && s.m_subject == u"unknown" && !s.m_messageClass.empty();
}

std::u16string UnnamedFolderName(std::uint32_t number) { return u"Folder #" + U16(std::to_string(number)); }

void TrimTrailingSpace(std::u16string& text) {
    while (!text.empty()) {
        const char16_t c = text.back();
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r' && c != u'\v' && c != u'\f') break;
        text.pop_back();
    }
}

}  // namespace

bool IsListedItemClass(const std::u16string& messageClass) {
    return messageClass == u"IPM.Contact" || messageClass == u"IPM.Note" || messageClass == u"IPM.DistList";
}

bool IsUnreadRow(const MessageSummary& row) { return row.m_messageClass.empty() || row.m_messageClass == u"unknown"; }

ChildKind KindOfChild(PstClass& reader, std::uint64_t nid, const MessageSummary& row) {
    if (IsUnreadRow(row)) return PstClass::GetNidType(nid) == 4 ? ChildKind::Unread : ChildKind::Other;
    // The listed classes first: the node's name (another read of its block)
    // only for the others.
    if (IsListedItemClass(row.m_messageClass) || reader.GetFolderName(nid) == kNormalMessageName)
        return ChildKind::Listed;
    return ChildKind::Other;
}

std::string UnreadReasonOf(const DamageLog& log) {
    std::string reason;
    for (const std::string& note : log.Notes()) reason += (reason.empty() ? "" : "; ") + note;
    return reason.empty() ? "its list row cannot be read" : reason;
}

std::string UnreadRowReason(PstClass& reader, std::uint64_t nid) {
    DamageLog log;
    DamageScope scope(reader, &log);
    reader.ReadMessageSummary(nid);
    return UnreadReasonOf(log);
}

std::u16string NodeIdText(std::uint64_t nid) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(nid));
    return U16(text);
}

FolderTreeFill::FolderTreeFill(PstClass& reader, FolderTreeModel& tree, SinkMessageTarget* progress)
    : m_reader(reader), m_tree(tree), m_progress(progress), m_visited(reader.m_nodes.size(), 0) {}

void FolderTreeFill::SendProgress() {
    const std::uint64_t count = m_reader.m_nodes.size();
    if (m_progress && count) m_progress->Pos(static_cast<std::int64_t>(m_nTreeProgressCount * 100 / count));
}

bool FolderTreeFill::Visit(std::int64_t index) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= m_visited.size()) return false;
    std::uint8_t& seen = m_visited[static_cast<std::size_t>(index)];
    if (seen) return false;
    seen = 1;
    return true;
}

std::int64_t FolderTreeFill::AddFolderChildren(int parentItem, std::uint64_t parentIndex) {
    std::vector<NodeRecord>& nodes = m_reader.m_nodes;
    if (parentIndex >= nodes.size()) return 0;
    if (m_visited.size() != nodes.size()) m_visited.assign(nodes.size(), 0);
    m_visited[parentIndex] = 1;

    // One frame per open level: the item whose children are being inserted,
    // the next child to look at and the messages counted so far.
    struct Frame {
        int item;
        std::int64_t child;
        std::int64_t messages;
    };
    std::vector<Frame> stack;
    auto enter = [&](int item, std::uint64_t index) {
        SendProgress();
        const std::int64_t first = nodes[index].m_iFirstChild;
        if (first != -1) stack.push_back({item, first, 0});
    };
    enter(parentItem, parentIndex);
    if (stack.empty()) return 0;

    std::int64_t result = 0;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.child == -1 || !IsBusy()) {
            if (frame.messages != 0 && m_tree.Contains(frame.item)) {
                FolderTreeItem& item = m_tree.Item(frame.item);
                item.m_nMessageCount = frame.messages;
                item.m_bBold = true;
                m_reader.m_folderMessageCounts[static_cast<std::uint64_t>(frame.item)] = frame.messages;
            }
            if (stack.size() == 1) result = frame.messages;
            stack.pop_back();
            continue;
        }
        const std::int64_t index = frame.child;
        if (!Visit(index)) {
            frame.child = -1;  // a cycle, a second link or a link out of the list: the chain ends
            continue;
        }
        const NodeRecord& node = nodes[static_cast<std::size_t>(index)];
        frame.child = node.m_iNextSibling;

        const std::uint32_t type = PstClass::GetNidType(node.m_nid);
        if (type != 2 && type != 3) {
            ++m_nTreeProgressCount;
            if (type == 4) ++frame.messages;
            SendProgress();
            continue;
        }
        std::u16string name = m_reader.GetFolderName(node.m_nid);
        if (name.empty() && LooksLikeFolder(*m_reader.ReadMessageSummary(node.m_nid)))
            name = UnnamedFolderName(++m_nUnnamedFolderCount);
        if (name == kNormalMessageName) {
            ++m_nTreeProgressCount;
            ++frame.messages;
            SendProgress();
            continue;
        }
        if (name.empty() || IsSkippedTypeName(name)) continue;

        ++m_nTreeProgressCount;
        SendProgress();
        const MessageSummary& row = *m_reader.ReadMessageSummary(node.m_nid);
        if (IsListedItemClass(row.m_messageClass)) ++frame.messages;
        if (!LooksLikeFolder(row)) continue;
        if (name == kNormalFolderName) name = UnnamedFolderName(++m_nUnnamedFolderCount);
        TrimTrailingSpace(name);
        const int parent = frame.item;
        const int item = m_tree.InsertItem(name, FolderImageForName(name), parent, true);
        FolderTreeItem& inserted = m_tree.Item(item);
        inserted.m_kind = FolderItemKind::Node;
        inserted.m_nNodeIndex = index;
        if (m_tree.Contains(parent)) m_tree.Item(parent).m_bExpanded = true;
        enter(item, static_cast<std::uint64_t>(index));  // may reallocate the stack: frame is not used after
    }
    return result;
}

}  // namespace qt

// The node and block B-trees: walking them from the header's roots into the
// node array / node map and the block map / block-record work file.
//
// Pages are read whole, once each. A child page must sit exactly one level
// below its parent and no page is walked twice, so damaged trees (cycles,
// pages shared between branches) end quickly.
#include <algorithm>
#include <unordered_set>

#include "storage/layout.h"
#include "storage/pst_class.h"

namespace qt {

namespace {

// Passed as the expected level when the caller starts at a page of unknown depth, such as
// WalkNodePage, so that the level test is skipped for that first page only; its children are still
// held to one level below it.
constexpr int kAnyLevel = -1;

// A B-tree page as read: its bytes and the fields of its tail.
struct Page {
    Bytes bytes;
    // The count as stored, which may claim more entries than the page holds; BranchCount and the
    // leaf limits bound it before any entry is read.
    unsigned count = 0;
    // Level 0 marks a leaf; a branch at level n must have children at level n - 1.
    unsigned level = 0;
    std::uint8_t type = 0;
};

// Nothing is read when AdjustedRange gives no position for the page and false is returned;
// otherwise the whole page is read once and count, level and type come from its tail.
template <class L>
bool ReadPage(PstClass& r, std::uint64_t ib, Page& page) {
    auto pos = r.AdjustedRange(ib, L::kPageSize);
    if (!pos) return false;
    page.bytes.assign(L::kPageSize, 0);
    r.m_pstFile.ReadExact(*pos, page.bytes.data(), L::kPageSize);
    ByteView tail = ByteView(page.bytes).Sub(L::kTailOffset, L::kTailSize);
    page.count = static_cast<unsigned>(tail.Le(0, L::kCountWidth));
    page.level = tail.U8(L::kLevelAt);
    page.type = tail.U8(L::kTypeAt);
    return true;
}

// Branch entries that fit the page's entry area (a larger stored count is
// clamped to what the page can hold).
template <class L>
unsigned BranchCount(const Page& page) {
    // For example, with an entry area of 480 bytes and 24-byte entries, fit is 20, so a stored
    // count of 200 walks only 20 children.
    unsigned fit = static_cast<unsigned>(L::kTailOffset / L::kBranchEntrySize);
    return page.count < fit ? page.count : fit;
}

template <class L>
std::uint64_t ChildOffset(const Page& page, unsigned k) {
    // The child's page offset is the third field of branch entry k; with 8-byte ids and 24-byte
    // entries, entry 3's is read at byte 3*24 + 16 = 88.
    return ByteView(page.bytes).Le(k * L::kBranchEntrySize + 2 * L::kIdWidth, L::kIdWidth);
}

template <class L>
NodeRecord NodeEntryAt(const Page& page, unsigned k) {
    // Nothing is bounds-checked here: InsertNodeLeaf stops before an entry that would cross
    // kTailOffset.
    ByteView e = ByteView(page.bytes).Sub(k * L::kNodeEntrySize, L::kNodeEntrySize);
    NodeRecord n;
    n.m_nid = e.Le(0, L::kIdWidth);
    n.m_bidData = e.Le(L::kIdWidth, L::kIdWidth);
    n.m_bidSub = e.Le(2 * L::kIdWidth, L::kIdWidth);
    n.m_nidParent = e.U32(3 * L::kIdWidth);
    return n;
}

template <class L>
BlockRecord BlockEntryAt(const Page& page, unsigned k) {
    ByteView e = ByteView(page.bytes).Sub(k * L::kBlockEntrySize, L::kBlockEntrySize);
    BlockRecord b;
    b.m_bid = e.Le(0, L::kIdWidth);
    b.m_ib = e.Le(L::kIdWidth, L::kIdWidth);
    b.m_cb = e.U16(2 * L::kIdWidth);
    b.m_cRef = e.U16(2 * L::kIdWidth + 2);
    // Only the Unicode layouts read this 32-bit field, at a fixed byte 20 that does not scale with
    // the id width.
    if constexpr (!L::kAnsi) b.m_reserved = e.U32(20);
    return b;
}

// One walk of one B-tree: remembers the pages seen.
template <class L>
class TreeWalk {
public:
    // The seen-set lives in the walk object, so each Build or Walk call starts with no page seen.
    explicit TreeWalk(PstClass& r) : m_r(r) {}

    // Node pages: 0 done, skipped or stopped; -1 the page is invalid.
    int WalkNodes(std::uint64_t ib, int expectedLevel) {
        // A stop returns 0, so stopping is never reported as an invalid page.
        if (!IsBusy()) return 0;
        Page page;
        if (!ReadPage<L>(m_r, ib, page)) return -1;
        // A page of the wrong type is invalid here, while WalkBlocks skips one with 0.
        if (page.type != kNodePageType) return -1;
        // Holding each child exactly one level below its parent means a pointer back up the tree
        // fails this test instead of recursing.
        if (expectedLevel != kAnyLevel && static_cast<int>(page.level) != expectedLevel) return -1;
        // Checked only after the page is validated, so a repeated page returns 0 and is not walked
        // twice.
        if (!m_seen.insert(ib).second) return 0;
        if (page.level > 0) {
            // A child's -1 stops its remaining siblings, but this branch still returns 0, so the
            // failure goes no higher than one level. The ANSI layout also checks for a stop before
            // each child.
            for (unsigned k = 0, n = BranchCount<L>(page); k < n; ++k) {
                if constexpr (L::kAnsi) {
                    if (!IsBusy()) break;
                }
                if (WalkNodes(ChildOffset<L>(page, k), static_cast<int>(page.level) - 1) == -1)
                    break;
            }
            return 0;
        }
        return InsertNodeLeaf(page);
    }

    int InsertNodeLeaf(const Page& page) {
        // A count above the leaf limit rejects the whole page before any entry is inserted.
        if (page.count > L::kNodeLeafLimit) return -1;
        for (unsigned k = 0; k < page.count; ++k) {
            if constexpr (L::kAnsi) {
                if (!IsBusy()) break;
            }
            // For example, with 32-byte entries and kTailOffset 488, entry 15 would end at 512 and
            // is not read, so at most 15 entries are taken.
            if ((k + 1) * L::kNodeEntrySize > L::kTailOffset) break;  // entry area ends
            // InsertNode keeps the first record for a nid, so leaves seen through other branches
            // add nothing.
            m_r.InsertNode(NodeEntryAt<L>(page, k));
        }
        return 0;
    }

    // Block pages: 0 done, skipped or stopped; -1 the page is invalid. The
    // Unicode walk passes a child's -1 up; the ANSI walk keeps it local.
    int WalkBlocks(std::uint64_t ib, int expectedLevel) {
        if (!IsBusy()) return 0;
        Page page;
        if (!ReadPage<L>(m_r, ib, page)) return -1;
        // A page that is not a block page is skipped as done, unlike in the node walk.
        if (page.type != kBlockPageType) return 0;
        if (expectedLevel != kAnyLevel && static_cast<int>(page.level) != expectedLevel) return -1;
        if (!m_seen.insert(ib).second) return 0;
        if (page.level > 0) {
            for (unsigned k = 0, n = BranchCount<L>(page); k < n; ++k) {
                if constexpr (L::kAnsi) {
                    if (!IsBusy()) break;
                }
                int rc = WalkBlocks(ChildOffset<L>(page, k), static_cast<int>(page.level) - 1);
                // Under the Unicode layouts a child's -1 returns straight up through every branch
                // and ends the root loop in BuildUnicodeBlockIndex. The ANSI walk only stops this
                // page's siblings.
                if (rc == -1) {
                    if constexpr (L::kAnsi) break;
                    else return -1;
                }
            }
            return 0;
        }
        return InsertBlockLeaf(page);
    }

    int InsertBlockLeaf(const Page& page) {
        if (page.count > L::kBlockLeafLimit) return -1;
        for (unsigned k = 0; k < page.count; ++k) {
            if constexpr (L::kAnsi) {
                if (!IsBusy()) break;
            }
            if ((k + 1) * L::kBlockEntrySize > L::kTailOffset) break;
            m_r.InsertBlock(BlockEntryAt<L>(page, k));
        }
        return 0;
    }

    // The root is marked before its children are walked, so a child pointing back at the root is
    // skipped.
    void MarkSeen(std::uint64_t ib) { m_seen.insert(ib); }

private:
    PstClass& m_r;
    std::unordered_set<std::uint64_t> m_seen;
};

// The Unicode header holds 64-bit root offsets; the ANSI ones below are 32-bit, widened to 64
// bits.
std::uint64_t NodeRootOffset(const PstClass& r) { return ByteView(r.m_header.data(), 564).U64(224); }
std::uint64_t BlockRootOffset(const PstClass& r) { return ByteView(r.m_header.data(), 564).U64(240); }
std::uint64_t AnsiNodeRootOffset(const Pst32Class& r) {
    return ByteView(r.m_header32.data(), 512).U32(188);
}
std::uint64_t AnsiBlockRootOffset(const Pst32Class& r) {
    return ByteView(r.m_header32.data(), 512).U32(196);
}

// Slot 0 of the node array holds a root record with parent 1. The emplace pushes it only on the
// first call, and m_nNextNodeIndex then starts at 1 so the first inserted node gets index 1.
void StartNodeArray(PstClass& r) {
    r.m_nFileLength = r.m_pstFile.Length();
    NodeRecord root;
    root.m_nidParent = 1;
    r.m_nodeScratch = root;
    if (r.m_nodeMap.emplace(0, 0).second) {
        r.m_nodes.push_back(root);
        if (r.m_nNextNodeIndex == 0) r.m_nNextNodeIndex = 1;
    }
}

// The Unicode node index for one page geometry.
template <class L>
int BuildUnicodeNodeIndex(PstClass& r) {
    StartNodeArray(r);
    const std::uint64_t rootIb = NodeRootOffset(r);
    TreeWalk<L> walk(r);
    Page root;
    // An unreadable root or one of the wrong type gives the message and 0, and leaves only slot 0
    // in the array.
    if (!ReadPage<L>(r, rootIb, root) || root.type != kNodePageType) {
        r.ShowReaderMessage(kUnicodeRootMessage);
        return 0;
    }
    walk.MarkSeen(rootIb);
    if (root.level == 0) {  // a root that is itself a leaf
        if (walk.InsertNodeLeaf(root) == -1) {
            r.ShowReaderMessage(kUnicodeRootMessage);
            return 0;
        }
        return 1;
    }
    for (unsigned k = 0, n = BranchCount<L>(root); k < n; ++k) {
        if (!IsBusy()) break;
        const std::uint64_t child = ChildOffset<L>(root, k);
        // A child outside the file ends the build with 0 and no message.
        if (!r.AdjustedRange(child, 1)) return 0;
        // Only failures of the root's direct children reach here, because deeper failures are
        // absorbed by WalkNodes.
        if (walk.WalkNodes(child, static_cast<int>(root.level) - 1) == -1) {
            r.ShowReaderMessage(kUnicodeRootMessage);
            return 0;
        }
    }
    return 1;
}

template <class L>
int BuildUnicodeBlockIndex(PstClass& r) {
    r.m_nFileLength = r.m_pstFile.Length();
    const std::uint64_t rootIb = BlockRootOffset(r);
    // A root outside the file returns 0 without a message.
    if (!r.AdjustedRange(rootIb, L::kPageSize)) return 0;
    TreeWalk<L> walk(r);
    Page root;
    if (!ReadPage<L>(r, rootIb, root) || root.type != kBlockPageType) {
        r.ShowReaderMessage(kUnicodeRootMessage);
        return 0;
    }
    walk.MarkSeen(rootIb);
    int rc = 0;
    if (root.level == 0) {
        rc = walk.InsertBlockLeaf(root);
    } else {
        for (unsigned k = 0, n = BranchCount<L>(root); k < n && rc != -1; ++k) {
            if (!IsBusy()) break;
            rc = walk.WalkBlocks(ChildOffset<L>(root, k), static_cast<int>(root.level) - 1);
        }
    }
    // Runs before rc is tested, so the records inserted before a failure still reach the work
    // file.
    r.FlushBlockRecords();
    if (rc == -1) {
        r.ShowReaderMessage(kUnicodeRootMessage);
        return 0;
    }
    // The sentinel maps to the next free record number and is added only when the build succeeds.
    r.m_blockMap.emplace(kBlockMapSentinel, r.m_nNextBlockRecord);
    return 1;
}

}  // namespace

void PstClass::InsertNode(const NodeRecord& node) {
    m_nodeScratch.m_nid = node.m_nid;
    m_nodeScratch.m_bidData = node.m_bidData;
    m_nodeScratch.m_bidSub = node.m_bidSub;
    m_nodeScratch.m_nidParent = node.m_nidParent;
    // The map value is the index at which the record is pushed, which matches its place in m_nodes
    // while m_nNextNodeIndex equals m_nodes.size(); a duplicate nid changes nothing.
    if (m_nodeMap.emplace(node.m_nid, static_cast<std::uint32_t>(m_nNextNodeIndex)).second) {
        m_nodes.push_back(m_nodeScratch);
        ++m_nNextNodeIndex;
    }
}

void PstClass::InsertBlock(const BlockRecord& block) {
    m_blockScratch = block;
    // A duplicate key stores nothing, though m_blockScratch is still overwritten.
    if (m_blockMap.emplace(BlockKey(block.m_bid), m_nNextBlockRecord).second) {
        // Record numbers are 1-based in the vector: with m_nNextBlockRecord 5 and two records
        // held, the vector is padded to 4, so record 5 lands at index 4.
        if (m_blockRecords.size() + 1 < m_nNextBlockRecord) m_blockRecords.resize(m_nNextBlockRecord - 1);
        m_blockRecords.push_back(block);
        ++m_nNextBlockRecord;
    }
}

void PstClass::FlushBlockRecords() {
    if (!m_tempFile.IsOpen()) {
        // With no work file open, every held record counts as written, so no later flush writes
        // anything.
        m_nRecordsOnDisk = m_blockRecords.size();
        return;
    }
    // In pieces of a few thousand records, so the records are never held
    // twice in memory.
    constexpr std::size_t kRecordsPerWrite = 4096;
    Bytes out;
    // Only records not yet written are sent, each at byte i * kSize, so repeated flushes append.
    // For example, 10000 new records are written as 4096, 4096 and 1808.
    while (m_nRecordsOnDisk < m_blockRecords.size()) {
        const std::size_t n = std::min<std::size_t>(kRecordsPerWrite, m_blockRecords.size() - m_nRecordsOnDisk);
        out.resize(n * BlockRecord::kSize);
        for (std::size_t i = 0; i < n; ++i)
            m_blockRecords[m_nRecordsOnDisk + i].WriteTo(out.data() + i * BlockRecord::kSize);
        m_tempFile.WriteAt(m_nRecordsOnDisk * BlockRecord::kSize, out.data(), out.size());
        m_nRecordsOnDisk += n;
    }
}

int PstClass::LoadBlockRecordsFromWorkFile() {
    return Guarded(0, [&] {
        m_blockRecords.clear();
        const std::uint64_t length = m_tempFile.Length();
        // A trailing partial record is dropped: were kSize 24, a 100-byte file gives 96 bytes,
        // which is 4 records.
        Bytes all(static_cast<std::size_t>(length - length % BlockRecord::kSize));
        m_tempFile.ReadExact(0, all.data(), all.size());
        for (std::size_t off = 0; off < all.size(); off += BlockRecord::kSize)
            m_blockRecords.push_back(BlockRecord::ReadFrom(ByteView(all).Sub(off, BlockRecord::kSize)));
        m_nRecordsOnDisk = m_blockRecords.size();
        return 1;
    });
}

int PstClass::BuildNodeIndex() {
    return Guarded(0, [&] {
        // m_b4KPages picks the page geometry for the whole walk.
        return m_b4KPages ? BuildUnicodeNodeIndex<Unicode4KLayout>(*this)
                          : BuildUnicodeNodeIndex<UnicodeLayout>(*this);
    });
}

int PstClass::WalkNodePage(std::uint64_t pageOffset) {
    // A fresh walk with kAnyLevel, so pages shared with earlier calls are walked again.
    return Guarded(-1, [&] { return TreeWalk<UnicodeLayout>(*this).WalkNodes(pageOffset, kAnyLevel); });
}

int PstClass::WalkNodePage4K(std::uint64_t pageOffset) {
    return Guarded(-1, [&] { return TreeWalk<Unicode4KLayout>(*this).WalkNodes(pageOffset, kAnyLevel); });
}

int PstClass::BuildBlockIndex() {
    return Guarded(0, [&] {
        return m_b4KPages ? BuildUnicodeBlockIndex<Unicode4KLayout>(*this)
                          : BuildUnicodeBlockIndex<UnicodeLayout>(*this);
    });
}

int PstClass::WalkBlockPage(std::uint64_t pageOffset) {
    return Guarded(-1, [&] {
        int rc = TreeWalk<UnicodeLayout>(*this).WalkBlocks(pageOffset, kAnyLevel);
        // Flushed whatever rc is, so the records of a partly valid page are written.
        FlushBlockRecords();
        return rc;
    });
}

int PstClass::WalkBlockPage4K(std::uint64_t pageOffset) {
    return Guarded(-1, [&] {
        int rc = TreeWalk<Unicode4KLayout>(*this).WalkBlocks(pageOffset, kAnyLevel);
        FlushBlockRecords();
        return rc;
    });
}

int Pst32Class::BuildNodeIndex() {
    return Guarded(0, [&] {
        StartNodeArray(*this);
        const std::uint64_t rootIb = AnsiNodeRootOffset(*this);
        Page root;
        // An unreadable root gets the spaced message; a rejected one gets the other.
        if (!ReadPage<AnsiLayout>(*this, rootIb, root)) {
            ShowReaderMessage(kAnsiRootMessageSpaced);
            return 0;
        }
        // The root's 16 tail bytes are kept in m_pageTail32 before the root is judged.
        std::copy_n(root.bytes.begin() + AnsiLayout::kTailOffset, 16, m_pageTail32.begin());
        if (m_pageTail32[1] > 41 || root.type != kNodePageType) {
            ShowReaderMessage(kAnsiRootMessage);
            return 0;
        }
        TreeWalk<AnsiLayout> walk(*this);
        walk.MarkSeen(rootIb);
        // A leaf root that fails is reported by 0 alone, without a message.
        if (root.level == 0) return walk.InsertNodeLeaf(root) == -1 ? 0 : 1;
        int rc = 0;
        for (unsigned k = 0, n = BranchCount<AnsiLayout>(root); k < n; ++k) {
            if (!IsBusy()) break;
            rc = walk.WalkNodes(ChildOffset<AnsiLayout>(root, k), static_cast<int>(root.level) - 1);
            if (rc == -1) break;
        }
        return rc == -1 ? 0 : 1;
    });
}

int Pst32Class::WalkNodePage(std::uint64_t pageOffset) {
    return Guarded(-1, [&] { return TreeWalk<AnsiLayout>(*this).WalkNodes(pageOffset, kAnyLevel); });
}

int Pst32Class::BuildBlockIndex() {
    return Guarded(0, [&] {
        m_nFileLength = m_pstFile.Length();
        const std::uint64_t rootIb = AnsiBlockRootOffset(*this);
        Page root;
        // An unreadable ANSI block root returns 0 without a message.
        if (!ReadPage<AnsiLayout>(*this, rootIb, root)) return 0;
        if (root.type != kBlockPageType) {
            ShowReaderMessage(kAnsiRootMessage);
            return 0;
        }
        TreeWalk<AnsiLayout> walk(*this);
        walk.MarkSeen(rootIb);
        int rc = 0;
        if (root.level == 0) {
            rc = walk.InsertBlockLeaf(root);
        } else {
            for (unsigned k = 0, n = BranchCount<AnsiLayout>(root); k < n; ++k) {
                if (!IsBusy()) break;
                rc = walk.WalkBlocks(ChildOffset<AnsiLayout>(root, k), static_cast<int>(root.level) - 1);
                if (rc == -1) break;
            }
        }
        // Flushed before the result is tested, as in the Unicode build.
        FlushBlockRecords();
        if (rc == -1) return 0;
        m_blockMap.emplace(kBlockMapSentinel, m_nNextBlockRecord);
        return 1;
    });
}

int Pst32Class::WalkBlockPage(std::uint64_t pageOffset) {
    return Guarded(-1, [&] {
        int rc = TreeWalk<AnsiLayout>(*this).WalkBlocks(pageOffset, kAnyLevel);
        FlushBlockRecords();
        return rc;
    });
}

}  // namespace qt

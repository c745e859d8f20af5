// Heap-on-node lookups ([MS-PST] 2.3.1): items of a single-block heap, items
// of a heap stored as a data tree, and a subnode's data read block by block.
#include <algorithm>

#include "storage/layout.h"
#include "storage/ltp.h"
#include "storage/pst_class.h"

namespace qt {

namespace {

// A row matrix read block by block, or the blocks of one heap, never grow
// beyond this, whatever a damaged tree declares.
constexpr std::uint64_t kMaxSubnodeData = std::uint64_t(256) << 20;

}  // namespace

std::optional<HeapHeader> HeapHeader::Read(ByteView buffer) {
    if (!buffer.Has(0, 8)) return std::nullopt;
    HeapHeader h;
    h.m_ibHnpm = buffer.U16(0);
    h.m_sig = buffer.U16(2);
    h.m_hidUserRoot = buffer.U32(4);
    return h;
}

// [MS-PST] 2.3.1.5 HNPAGEMAP: cAlloc, cFree, then rgibAlloc. The item with
// index k (hid >> 5) runs from rgibAlloc[k - 1] to rgibAlloc[k], found at
// ibHnpm + 2 + (hid >> 4).
int LookupHeapItem(ByteView heap, std::uint32_t ibHnpm, std::uint32_t hid, HeapItemRange* out) {
    if (!out || heap.empty()) return -1;
    if (hid == 0 || static_cast<std::int32_t>(hid) < 0) return -1;
    const std::uint64_t at = std::uint64_t(ibHnpm) + 2 + (hid >> 4);
    if (!heap.Has(at, 4)) return -1;
    const std::uint16_t start = heap.U16(at);
    std::uint16_t end = heap.U16(at + 2);
    if (start > heap.size()) return -1;
    if (end > heap.size()) end = static_cast<std::uint16_t>(heap.size());
    out->m_start = start;
    out->m_end = end;
    return 0;
}

int LookupHeapItemInBlock(ByteView block, std::uint32_t ibHnpm, std::uint32_t id, HeapItemRange* out) {
    if (!out || block.empty() || ibHnpm == 0) return 0;
    if ((id & 0xF) != 0) return 0;
    const std::uint64_t at = std::uint64_t(ibHnpm) + 2 + (id >> 4);
    if (!block.Has(at, 4)) return 0;
    const std::uint16_t start = block.U16(at);
    const std::uint16_t end = block.U16(at + 2);
    if (end < start || end > block.size()) return 0;
    out->m_start = start;
    out->m_end = end;
    return 1;
}

int FreePropertyRows(PropertyRowList& rows) {
    rows.clear();
    rows.shrink_to_fit();
    return 1;
}

int FreeMultiBlockHeap(MultiBlockHeap& heap, std::initializer_list<HeapItemView*> views) {
    heap = MultiBlockHeap{};
    for (HeapItemView* v : views)
        if (v) *v = HeapItemView{};
    return 1;
}

// ------------------------------------------------------------ multi-block heaps

bool PstClass::AssembleMultiBlockHeap(ByteView xblock, MultiBlockHeap& heap) {
    heap = MultiBlockHeap{};
    return Guarded(false, [&] {
        // [MS-PST] 2.2.2.8.3.2.1 XBLOCK: btype 1, cLevel 1, cEnt, lcbTotal, rgbid.
        if (!xblock.Has(0, 8) || xblock.U16(0) != 0x0101) return false;
        const unsigned width = ltp::IsAnsiReader(*this) ? 4 : 8;
        const unsigned count = xblock.U16(2);
        heap.m_cbTotal = xblock.U32(4);
        std::uint64_t total = 0;
        for (unsigned i = 0; i < count; ++i) {
            const std::uint64_t at = 8 + std::uint64_t(i) * width;
            if (!xblock.Has(at, width)) break;
            HeapBlockEntry entry;
            // Blocks past the cap stay unread (their items are not found).
            if (total <= kMaxSubnodeData && ReadBlock(xblock.Le(at, width), entry.m_data) > 0 &&
                entry.m_data.size() >= 2) {
                total += entry.m_data.size();
                entry.m_ibHnpm = ByteView(entry.m_data).U16(0);
                entry.m_bRead = true;
            } else {
                entry.m_data.clear();
            }
            heap.m_blocks.push_back(std::move(entry));
        }
        heap.m_nBlocks = heap.m_blocks.size();
        if (heap.m_blocks.empty() || !heap.m_blocks[0].m_bRead || heap.m_blocks[0].m_data.size() < 8) {
            heap = MultiBlockHeap{};
            return false;
        }
        return true;
    });
}

int PstClass::ReadHeapItemMulti(const NamedPropertyList* names, const SubnodeList* subnodes,
                                const MultiBlockHeap& heap, std::uint32_t id, HeapItemView& view) {
    view = HeapItemView{};
    if (id == 0) return 0;
    if (IsSubnodeId(id)) {
        Bytes data;
        const std::int64_t n = ReadSubnodeValue(names, id, subnodes, data);
        if (n > 0) {
            data.resize(std::min<std::uint64_t>(data.size(), static_cast<std::uint64_t>(n)));
            view.m_owned = std::move(data);
            view.m_bOwned = true;
        }
        return 0;
    }
    const unsigned shift = HidBlockShift(m_b4KPages != 0);
    const std::uint64_t index = id >> shift;
    if (index >= heap.m_nBlocks || index >= heap.m_blocks.size()) return 1;
    const HeapBlockEntry& block = heap.m_blocks[index];
    HeapItemRange range;
    if (!LookupHeapItemInBlock(ByteView(block.m_data), block.m_ibHnpm, id & ((1u << shift) - 1), &range))
        return 1;
    view.m_view = ByteView(block.m_data).Sub(range.m_start, range.m_end - range.m_start);
    return 0;
}

// ------------------------------------------------------ subnode data by blocks

namespace ltp {

bool IsAnsiReader(const PstClass& reader) { return dynamic_cast<const Pst32Class*>(&reader) != nullptr; }

namespace {

class BlockCollector {
public:
    BlockCollector(PstClass& r, unsigned width) : m_r(r), m_width(width) {}

    // Appends the data blocks below a block; false when the walk must end (a
    // missing or unreadable block).
    bool Collect(const BlockDescriptor& block, int depth, std::vector<Bytes>& out) {
        Bytes tree;
        if (!m_r.ReadBlockBytes(block, tree, false) || tree.empty()) return false;
        if (!IsInternalBid(block.m_bid) || tree[0] != 1) {  // a plain data block
            m_r.DecodeDataBlock(block.m_bid, tree);  // 4 KB files too, after inflation
            return Add(std::move(tree), out);
        }
        if (depth >= kMaxDataTreeDepth) return false;
        ByteView t(tree);
        if (!t.Has(0, 8)) return false;
        const unsigned level = t.U8(1);
        const unsigned count = t.U16(2);
        if (depth == 0) m_limit = std::min<std::uint64_t>(t.U32(4), kMaxSubnodeData);
        for (unsigned i = 0; i < count; ++i) {
            const std::uint64_t at = 8 + std::uint64_t(i) * m_width;
            if (!t.Has(at, m_width)) break;
            const std::uint64_t bid = t.Le(at, m_width);
            const BlockDescriptor* d = m_r.LookupBlock(bid);
            if (!d) {
                m_r.NoteBlockDamage(bid, "is not in the block index");
                return false;
            }
            BlockDescriptor child = *d;
            if (level == 1) {
                Bytes data;
                if (!m_r.ReadBlockBytes(child, data, true) || data.empty()) return false;
                if (!Add(std::move(data), out)) return false;
            } else if (!Collect(child, depth + 1, out)) {
                return false;
            }
        }
        return true;
    }

private:
    bool Add(Bytes data, std::vector<Bytes>& out) {
        if (m_total + data.size() > m_limit) return false;
        m_total += data.size();
        out.push_back(std::move(data));
        return true;
    }

    PstClass& m_r;
    unsigned m_width;
    std::uint64_t m_total = 0;
    std::uint64_t m_limit = kMaxSubnodeData;
};

}  // namespace

std::vector<Bytes> ReadSubnodeBlocks(PstClass& reader, const SubnodeList* subnodes, std::uint32_t nid) {
    std::vector<Bytes> blocks;
    const BlockDescriptor* d = PstClass::FindSubnode(subnodes, nid);
    if (!d) return blocks;
    const BlockDescriptor block = *d;
    BlockCollector(reader, IsAnsiReader(reader) ? 4 : 8).Collect(block, 0, blocks);
    return blocks;
}

}  // namespace ltp
}  // namespace qt

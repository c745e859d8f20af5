// Reading a node's own data block as heap bytes, for the folder-name, store
// key and list-row readers.
#include "storage/pst_class.h"

namespace qt {

std::optional<Bytes> PstClass::ReadNodeBlock(std::uint64_t nid, bool* beyond, bool* xblock,
                                             BlockDescriptor* found) {
    if (beyond) *beyond = false;
    if (xblock) *xblock = false;
    auto block = GetNodeDataBlock(nid);
    if (!block) return std::nullopt;
    if (found) *found = *block;
    if (m_nFileLength == 0) m_nFileLength = m_pstFile.Length();
    Bytes raw;
    if (!m_b4KPages) {
        // The block as stored (its trailer checked when damage is noted).
        if (!ReadBlockBytes(*block, raw, false)) {
            if (beyond) *beyond = true;
            return Bytes{};
        }
    } else {
        auto pos = AdjustedRange(block->m_ib, block->m_cb);
        raw.assign(block->m_cb, 0);
        if (!pos || m_pstFile.ReadAt(*pos, raw.data(), raw.size()) != raw.size()) {
            if (beyond) *beyond = true;
            NoteBlockDamage(block->m_bid, "cannot be read");
            return Bytes{};
        }
        if (BytesUnread(*pos, block->m_cb)) {
            if (beyond) *beyond = true;
            return Bytes{};
        }
    }
    // An XBLOCK is recognised by its bytes as stored.
    if (raw.size() > 4 && raw[0] == 0x01 && raw[1] == 0x01) {
        if (xblock) *xblock = true;
        Bytes checked;
        if (m_b4KPages && m_pDamageLog) ReadBlockBytes(*block, checked, false);  // notes a bad trailer
        return raw;
    }
    if (!m_b4KPages) {  // the bytes already read are the whole block
        DecodeDataBlock(block->m_bid, raw);
        return raw;
    }
    Bytes heap;
    if (!ReadBlockBytes(*block, heap, true)) {
        if (beyond) *beyond = true;
        return Bytes{};
    }
    return heap;
}

std::vector<Bytes> PstClass::ReadXBlockLeaves(const Bytes& xblock) {
    std::vector<Bytes> leaves;
    ByteView x(xblock);
    if (!x.Has(0, 8) || x.U8(0) != 1 || x.U8(1) != 1) return leaves;
    const unsigned width = m_nPstFileType == 1 ? 4 : 8;
    const unsigned count = x.U16(2);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t at = 8 + std::uint64_t(i) * width;
        if (!x.Has(at, width)) break;
        Bytes leaf;
        if (ReadBlock(x.Le(at, width), leaf) <= 0) break;
        leaves.push_back(std::move(leaf));
    }
    return leaves;
}

}  // namespace qt

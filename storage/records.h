// In-memory records of the storage layer, independent of the on-disk layout.
// NodeRecord and BlockRecord also have a fixed byte form (snapshot files and
// the block-record work file); it is written and read field by field.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace qt {

// A block id with the internal bit set names an XBLOCK/XXBLOCK (data tree)
// or SLBLOCK/SIBLOCK, not a data block.
inline bool IsInternalBid(std::uint64_t bid) { return (bid & 2) != 0; }

// One node of either layout, ids widened to 64 bits. The links are indexes
// into the node array, -1 for none; they hold signed 40-bit values.
struct NodeRecord {
    static constexpr std::size_t kSize = 52;
    std::uint64_t m_nid = 0;
    std::uint64_t m_bidData = 0;
    std::uint64_t m_bidSub = 0;
    std::uint32_t m_nidParent = 0;
    std::int64_t m_iFirstChild = -1;
    std::int64_t m_iParent = -1;
    std::int64_t m_iNextSibling = -1;

    // The 52-byte little-endian form; links as 40-bit two's complement in a
    // 64-bit unit whose upper 24 bits are zero.
    void WriteTo(std::uint8_t* out) const;
    static NodeRecord ReadFrom(ByteView in);
};

// One block of the block index as stored in the work file (24 bytes).
struct BlockRecord {
    static constexpr std::size_t kSize = 24;
    std::uint64_t m_bid = 0;
    std::uint64_t m_ib = 0;  // file offset without the adjustment factor
    std::uint16_t m_cb = 0;  // stored size
    std::uint16_t m_cRef = 0;
    std::uint32_t m_reserved = 0;

    void WriteTo(std::uint8_t* out) const;
    static BlockRecord ReadFrom(ByteView in);
};

// What a block lookup gives for reading.
struct BlockDescriptor {
    std::uint64_t m_nidOwner = 0;
    std::uint64_t m_bid = 0;
    std::uint64_t m_ib = 0;  // unadjusted
    std::uint16_t m_cb = 0;
    std::uint16_t m_cRef = 0;
    std::uint8_t m_bValid = 0;
};

// ANSI on-disk entries, widened into the records above.
struct NodeEntry32 {
    std::uint32_t m_nid = 0, m_bidData = 0, m_bidSub = 0, m_nidParent = 0;
    std::uint32_t m_reserved[3] = {0, 0, 0};
};
struct BlockEntry32 {
    std::uint32_t m_bid = 0, m_ib = 0;
    std::uint16_t m_cb = 0, m_cRef = 0;
};

// One subnode of a node: its local id, its data block, and the block that
// lists its own subnodes (0 when it has none).
struct SubnodeEntry {
    std::uint32_t m_nid = 0;
    BlockDescriptor m_block;
    std::uint64_t m_bidSub = 0;
};
// One level of subnodes, in file order: the subnodes of one node, or of one
// subnode. A local id is unique only within its level, so a list never holds
// the entries of a nested level; lookups take the first match.
using SubnodeList = std::vector<SubnodeEntry>;

// Where data read from a block or data tree goes. Buffer mode: the bytes are
// appended to *m_pOutput. Copy mode (no output, a target): the bytes reach the
// caller only through the reader's data buffer.
struct DataSink {
    Bytes* m_pOutput = nullptr;
    void* m_pTarget = nullptr;
    std::uint32_t m_nMode = 0;
    std::uint8_t m_carry[3] = {0, 0, 0};
    std::uint32_t m_cbCarry = 0;
};

// One Deep-mode candidate block: raw file offset and length.
struct HeapBlockHit {
    std::uint64_t m_offset = 0;
    std::uint32_t m_length = 0;
};

// A counted byte array.
struct ByteBuffer {
    Bytes m_data;
};

// One member of a distribution list.
struct DistListMember {
    std::u16string m_displayName;
    std::u16string m_addressType;
    std::u16string m_emailAddress;
    std::u16string m_tag;
};

}  // namespace qt

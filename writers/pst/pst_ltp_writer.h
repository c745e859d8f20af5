// The LTP layer of the fixture builder: heap-on-node (one or many blocks),
// B-trees on the heap, property contexts and table contexts. Its output is a
// NodeContent (heap blocks plus subnodes for values too large for the heap),
// which the NDB layer writes.
#pragma once

#include <cstdint>
#include <vector>

#include "writers/pst/pst_layout.h"
#include "writers/pst/pst_ndb_writer.h"
#include "writers/pst/pst_props.h"

namespace qt::pst {

using Hid = std::uint32_t;

// [MS-PST] 2.3.1.1: no heap allocation is larger than this.
inline constexpr std::size_t kMaxHeapAllocation = 3580;
inline constexpr std::uint8_t kClientSigTc = 0x7C;
inline constexpr std::uint8_t kClientSigBth = 0xB5;
inline constexpr std::uint8_t kClientSigPc = 0xBC;
inline constexpr Nid kNidTypeLtp = 0x1F;

// Hands out the nids of one node's subnodes.
class SubnodeIds {
public:
    Nid Next(std::uint8_t nidType) { return (m_next++ << 5) | nidType; }

private:
    std::uint32_t m_next = 0x401;
};

// How the LTP layer lays out what it writes.
struct LtpOptions {
    const LayoutTraits* traits = &kUnicodeTraits;
    std::size_t heapBlockSize = 0;  // largest heap block (0: the layout's largest block)
    std::size_t dataBlockSize = 0;  // pieces of values stored in subnodes (0: largest block)
    unsigned codePage = 1252;       // of text written as 8-bit text (ANSI files)
    std::size_t HeapBlock() const;
    std::size_t DataBlock() const;
    // The largest value this heap can hold (kMaxHeapAllocation unless the blocks are smaller).
    std::size_t MaxAllocation() const;
};

// [MS-PST] 2.3.1 HN. Allocations fill one block after another.
class HeapWriter {
public:
    HeapWriter(std::uint8_t clientSig, const LtpOptions& options);
    Hid Allocate(const std::uint8_t* data, std::size_t n);
    Hid Allocate(const Bytes& b) { return Allocate(b.data(), b.size()); }
    // Room for n bytes now, its bytes given later by Fill (of the same size):
    // a header that names allocations made after it can still come first.
    Hid Reserve(std::size_t n);
    void Fill(Hid hid, const Bytes& b);
    void SetUserRoot(Hid hid) { m_userRoot = hid; }
    // The heap's blocks (the writer is spent).
    std::vector<Bytes> Finish();

private:
    static std::size_t HeaderSize(std::size_t block);
    void AddBlock();
    std::uint8_t m_clientSig;
    std::size_t m_limit;
    unsigned m_indexBits;
    Hid m_userRoot = 0;
    // Each block's bytes so far: room for its header, then its allocations
    // one after another; and where each allocation starts.
    std::vector<Bytes> m_blocks;
    std::vector<std::vector<std::uint16_t>> m_starts;
    Bytes m_scratch;  // the zeros of a reservation
};

// [MS-PST] 2.3.2 BTH over sorted records (key followed by data). Its
// BTHHEADER goes into `header`, reserved (kBthHeaderSize bytes) before the
// records' allocations: Outlook puts a context's BTHHEADER first, at HID
// 0x20, and some readers look for it nowhere else.
inline constexpr std::size_t kBthHeaderSize = 8;
void WriteBth(HeapWriter& heap, Hid header, std::size_t maxAllocation, std::uint8_t cbKey, std::uint8_t cbEnt,
              std::vector<Bytes> records);

// The bytes a value is stored as in this layout, and its type there (Unicode
// text becomes code page 1252 text in ANSI files).
struct StoredValue {
    std::uint16_t type;
    Bytes bytes;
};
StoredValue ToStored(const PropValue& v, const LayoutTraits& traits, unsigned codePage = 1252);
// The same without a copy: the value's own bytes when they are stored as
// they are, else the converted bytes, put in `converted`. converted.type is
// the stored type either way.
const Bytes& StoredBytes(const PropValue& v, const LayoutTraits& traits, unsigned codePage, StoredValue& converted);

// [MS-PST] 2.3.3 PC.
NodeContent BuildPropertyContext(const PropList& props, const LtpOptions& options, SubnodeIds& ids);

// [MS-PST] 2.3.4 TC. Columns are given as tags (id and type, the type as in
// the PropList: Unicode text); PidTagLtpRowId and PidTagLtpRowVer are added.
// The heap starts as Outlook's do: the row index's BTHHEADER (HID 0x20),
// then TCINFO (0x40).
struct TableRow {
    std::uint32_t rowId = 0;
    PropList values;
};
// The row matrix goes to a subnode when it is too large for the heap, or
// always when rowsInSubnode is set; there every block but the last holds
// RowsPerBlock rows and is padded to RowBlockSize bytes, so that a row's
// place follows from its index alone ([MS-PST] 2.3.4.4).
std::size_t RowBlockSize(const LayoutTraits& traits);
std::size_t RowsPerBlock(const LayoutTraits& traits, std::size_t rowSize);
NodeContent BuildTableContext(const std::vector<std::uint32_t>& columns, const std::vector<TableRow>& rows,
                              const LtpOptions& options, SubnodeIds& ids, bool rowsInSubnode = false);

}  // namespace qt::pst

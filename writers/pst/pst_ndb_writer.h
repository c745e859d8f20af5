// The node database layer of the fixture builder: blocks with their trailers,
// data trees, subnode trees, the two B-trees, the allocation maps and the
// header. It knows nothing of properties or messages.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "writers/pst/pst_layout.h"
#include "platform/bytes.h"

struct z_stream_s;

namespace qt::pst {

using Nid = std::uint32_t;
using Bid = std::uint64_t;

// One block as written. Offsets are those of the undamaged file; add
// BuildInfo::shift for a file with bytes prepended or removed.
struct BlockRecord {
    Bid bid = 0;
    std::uint64_t ib = 0;
    std::uint32_t cbStored = 0;   // BLOCKTRAILER cb (compressed size when compressed)
    std::uint32_t cbPlain = 0;    // bytes after inflating and decoding
    bool internal = false;        // XBLOCK, XXBLOCK, SLBLOCK or SIBLOCK (never encoded)
    bool compressed = false;      // zlib (4 KB layout only)
    bool inBbt = true;            // false when damage dropped its BBT entry
    Bytes plain;                  // the decoded, inflated bytes (empty unless recorded)
};

struct PageRecord {
    std::uint64_t ib = 0;
    Bid bid = 0;
    std::uint8_t ptype = 0;       // 0x80 BBT, 0x81 NBT, 0x83 PMap, 0x84 AMap, 0x86 DList
    std::uint8_t level = 0;       // B-tree pages: cLevel
    std::uint16_t entries = 0;    // B-tree pages: cEnt
};

struct NodeRecord {
    Nid nid = 0;
    Bid bidData = 0;
    Bid bidSub = 0;
    Nid parent = 0;
};

// A subnode inside a node's subnode tree (recursively through bidSub).
struct SubnodeRecord {
    Nid owner = 0;                // the top-level node whose tree holds it
    Nid nid = 0;
    Bid bidData = 0;
    Bid bidSub = 0;
};

// What the writer laid out: roots, pages, blocks and nodes. Tests check a
// reader against it; the program's writer keeps none of the lists
// (NdbOptions::recordLayout).
struct NdbInfo {
    std::uint64_t fileSize = 0;        // of the undamaged file
    std::uint64_t nbtRoot = 0, bbtRoot = 0;
    Bid nbtRootBid = 0, bbtRootBid = 0;
    unsigned nbtLevels = 0, bbtLevels = 0;   // 1 = the root is a leaf
    std::vector<std::uint64_t> amapPages;
    std::vector<PageRecord> pages;
    std::vector<BlockRecord> blocks;   // in the order written (BIDs ascending)
    std::vector<NodeRecord> nodes;     // sorted by nid
    std::vector<SubnodeRecord> subnodes;

    const BlockRecord* FindBlock(Bid bid) const;
    const NodeRecord* FindNode(Nid nid) const;
};

// Where the file's bytes go: memory for tests, a file for pstgen.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) = 0;
    // Cuts the file at `size`: what was written past it is gone.
    virtual void Truncate(std::uint64_t size) = 0;
    // Called once at the end with the file's final length.
    virtual void Finish(std::uint64_t size) = 0;
};

class MemorySink final : public ByteSink {
public:
    void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override;
    void Truncate(std::uint64_t size) override { m_data.resize(size); }
    void Finish(std::uint64_t size) override { m_data.resize(size); }
    Bytes Take() { return std::move(m_data); }

private:
    Bytes m_data;
};

// Appends go through a buffer; writes elsewhere (the maps, the header) go
// straight to the file.
class FileSink final : public ByteSink {
public:
    explicit FileSink(const std::string& path);  // throws std::runtime_error
    explicit FileSink(int fd);                   // a file opened for writing; the sink closes it
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override;
    void Truncate(std::uint64_t size) override;
    void Finish(std::uint64_t size) override;

private:
    void Flush();
    void Put(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
    int m_fd = -1;
    Bytes m_buffer;
    std::uint64_t m_bufferStart = 0;
};

// Forwards to another sink with every offset moved by `shift` (bytes before 0
// are dropped), then cuts the file at `truncateAt` when that is set.
class ShiftedSink final : public ByteSink {
public:
    ShiftedSink(ByteSink& inner, std::int64_t shift, std::uint64_t truncateAt)
        : m_inner(inner), m_shift(shift), m_truncateAt(truncateAt) {}
    void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override;
    void Truncate(std::uint64_t size) override;
    void Finish(std::uint64_t size) override;

private:
    ByteSink& m_inner;
    std::int64_t m_shift;
    std::uint64_t m_truncateAt;  // 0: no truncation
};

struct NdbOptions {
    Encoding encoding = Encoding::None;
    unsigned nbtFanout = 0;        // entries per NBT page (0: as many as fit)
    unsigned bbtFanout = 0;
    unsigned nbtMinLevels = 1;     // grow the tree to at least this many levels
    unsigned bbtMinLevels = 1;
    unsigned xblockFanout = 0;     // BIDs per XBLOCK (0: as many as fit)
    unsigned slblockFanout = 0;    // entries per SLBLOCK (0: as many as fit); more makes an SIBLOCK
    bool padToAMapEnd = true;      // the file ends where its last AMap's range ends, as real files do
    bool recordLayout = true;      // keep pages, blocks, nodes and subnodes in NdbInfo
    bool recordBlocks = true;      // and each block's plaintext
    // The BBT's pages and each finished region's allocation maps are written
    // as the file grows, and the NBT's pages from its records at Finish, so
    // memory holds neither the block index nor the file's allocation bits.
    // Blocks must not be dropped, nor the trees' roots damaged, in this mode.
    bool streamIndex = false;
    int compressLevel = 6;         // zlib level for 4 KB files (0: never compress)
    unsigned uncompressedEvery = 4;// 4 KB: every Nth data block is stored uncompressed (0: none)
    std::uint64_t zeroPageAt = 0;  // damage (see Damage); 0 for none
    bool zeroNbtRoot = false, zeroBbtRoot = false;
    bool nbtSelfLoop = false, bbtSelfLoop = false, dataTreeSelfLoop = false;
    std::set<Bid> dropBlocks;
    std::set<Bid> blocksBeyondEnd;  // damage: the BBT places these far beyond the end of the file
};

// The content of a node: its data (one piece per data block, each no larger
// than the layout's block) and its subnodes.
struct NodeContent {
    std::vector<Bytes> blocks;
    // Set when the node's data tree is in the file already (written as its
    // bytes came: DataTreeWriter); blocks are then empty.
    std::uint64_t writtenData = 0;
    struct Subnode;
    std::vector<Subnode> subnodes;
};
struct NodeContent::Subnode {
    Nid nid = 0;
    NodeContent content;
};

struct NodeBids {
    Bid data = 0;
    Bid sub = 0;
};

// Values for the header that the layers above decide.
struct HeaderValues {
    std::uint32_t dwUnique = 0;
    std::uint32_t rgnid[32] = {};
};

class NdbWriter {
public:
    NdbWriter(const LayoutTraits& traits, const NdbOptions& options, ByteSink& sink, NdbInfo& info);
    ~NdbWriter();
    NdbWriter(const NdbWriter&) = delete;
    NdbWriter& operator=(const NdbWriter&) = delete;

    const LayoutTraits& Traits() const { return m_t; }

    // An external data block (encoded, and compressed in 4 KB files).
    Bid WriteDataBlock(const Bytes& plain);
    // A data tree over pieces: the block itself for one piece, else XBLOCKs
    // (and an XXBLOCK above them when one XBLOCK cannot list every piece).
    Bid WriteDataTree(const std::vector<Bytes>& pieces);
    // The same over data blocks written already, given their ids and sizes
    // in order (one block: that block).
    Bid WriteDataTreeOver(const std::vector<Bid>& leaves, const std::vector<std::uint32_t>& sizes);
    // A node's data tree and subnode tree; records the subnodes under `owner`.
    NodeBids WriteNode(const NodeContent& content, Nid owner);
    void AddNode(Nid nid, NodeBids bids, Nid parent);
    // Damage: leave this block out of the BBT.
    void DropBlock(Bid bid) { m_opt.dropBlocks.insert(bid); }
    // Damage: the BBT places this block beyond the end of the file.
    void MoveBlockBeyondEnd(Bid bid) { m_opt.blocksBeyondEnd.insert(bid); }
    // The B-trees, allocation maps, density list and header; then the sink's Finish.
    void Finish(const HeaderValues& header);

    // A point the file can be cut back to. CutBack takes back everything
    // written after it: the file is truncated there, and the allocation
    // cursor and maps, the block and page ids, the index entries and the
    // block index's pages are as they were, so what is written next lands
    // where it would have without the part cut. A mark costs a copy of the
    // open region's allocation bits and of the block index's open pages
    // (a few kilobytes).
    struct Mark;
    Mark MarkEnd() const;
    void CutBack(const Mark& mark);

    // Splits a stream into pieces of the layout's block size (at least one piece).
    std::vector<Bytes> Split(const Bytes& data, std::size_t pieceSize = 0) const;

private:
    struct BbtEntry { Bid bid; std::uint64_t ib; std::uint16_t cb; std::uint16_t cbInflated; };
    // A node's NBT entry as kept until Finish: NodeRecord without its padding.
    struct NbtEntry {
        Bid bidData, bidSub;
        Nid nid, parent;
    };
    struct PageEntry { std::uint64_t key; Bytes bytes; };
    struct BuiltPage { std::uint64_t firstKey; Bid bid; std::uint64_t ib; };
    class TreeStream;

    Bid NextBid(bool internal);
    Bid WriteInternalBlock(const Bytes& bytes, Bid bid = 0);
    // Writes a block of these stored bytes, encoded on the way when `encode`.
    void PlaceBlock(Bid bid, const Bytes& stored, std::size_t cbInflated, bool internal, bool compressed,
                    const Bytes* plain, bool encode = false);
    Bid WriteSubnodeTree(std::vector<std::pair<Nid, NodeBids>> entries);
    std::uint64_t Allocate(std::size_t size, std::size_t align);
    void MarkAllocated(std::uint64_t ib, std::uint64_t size);
    std::uint64_t ReservedEnd(std::uint64_t regionStart) const;
    bool HasFMap(std::uint64_t region) const;
    std::uint8_t LongestFreeRun(std::uint64_t region, std::uint64_t units) const;
    BuiltPage WriteTree(std::uint8_t ptype, std::vector<PageEntry> leaves, std::size_t leafEntrySize,
                        unsigned fanout, unsigned minLevels, bool zeroRoot, bool selfLoop, unsigned* levels);
    void WritePage(std::uint64_t ib, Bytes& page, std::uint8_t ptype, Bid bid, bool signature);
    void PutBbtEntry(std::uint8_t* e, const BbtEntry& b) const;
    void PutNbtEntry(std::uint8_t* e, const NbtEntry& n) const;
    void PutPageHeader(Bytes& page, std::size_t count, std::size_t entrySize, std::uint8_t level) const;
    void CloseRegionsBefore(std::uint64_t region);
    void WriteRegionMaps(std::uint64_t region, Bytes& amap);
    std::uint64_t RegionUnits(std::uint64_t region, std::uint64_t end) const;
    std::uint64_t FreeUnits(std::uint64_t region, std::uint64_t units) const;
    void PutId(std::uint8_t* p, std::uint64_t v) const { PutLe(p, v, m_t.idSize); }
    Bytes Deflate(const Bytes& in);

    const LayoutTraits& m_t;
    NdbOptions m_opt;
    ByteSink& m_sink;
    NdbInfo& m_info;
    std::uint64_t m_next;          // allocation cursor
    std::uint64_t m_blockIndex = 1;
    std::uint64_t m_pageBid = 0x100;
    std::uint64_t m_dataBlocks = 0;
    bool m_loopDone = false;
    // One bit per amapUnit from the first region not yet closed, MSB first.
    std::vector<std::uint8_t> m_amapBits;
    // streamIndex: regions before m_openRegion have their AMap (and PMap)
    // written; what their FMap bytes say, and how many units they left free.
    std::uint64_t m_openRegion = 0;
    std::vector<std::uint8_t> m_closedFreeRuns;
    std::uint64_t m_closedFreeUnits = 0;
    std::vector<BbtEntry> m_bbt;
    std::unique_ptr<TreeStream> m_bbtStream;
    Bid m_lastBid = 0;
    std::deque<NbtEntry> m_nbt;
    std::unique_ptr<z_stream_s> m_zlib;
    Bytes m_block;  // the block being placed, with its trailer
};

struct NdbWriter::Mark {
    std::uint64_t next = 0;
    std::uint64_t blockIndex = 0, pageBid = 0, dataBlocks = 0;
    bool loopDone = false;
    std::vector<std::uint8_t> amapBits;
    std::uint64_t openRegion = 0;
    std::size_t closedRegions = 0;
    std::uint64_t closedFreeUnits = 0;
    std::size_t bbtEntries = 0, nbtEntries = 0;
    std::shared_ptr<const TreeStream> bbtStream;
    Bid lastBid = 0;
    std::size_t infoPages = 0, infoAMaps = 0, infoBlocks = 0, infoNodes = 0, infoSubnodes = 0;
};

// A data tree written as its bytes come, for a value too large to hold: the
// bytes are cut into blocks of the size given (as Split cuts them), each
// written when it is full; Finish writes the last one and the XBLOCKs (and
// XXBLOCK) over them from their ids. It keeps one block of bytes and the
// ids and sizes of the blocks written (12 bytes a block). A tree never
// finished leaves its blocks in the file, named by the block index and by
// nothing else, unless the file is cut back (NdbWriter::CutBack).
class DataTreeWriter {
public:
    explicit DataTreeWriter(NdbWriter& ndb, std::size_t blockSize = 0);  // 0: the layout's largest block
    void Write(ByteView bytes);
    std::uint64_t Size() const { return m_size; }
    // The tree's root (its only block for a value of one block).
    Bid Finish();

private:
    void Flush();
    NdbWriter& m_ndb;
    std::size_t m_blockSize;
    Bytes m_pending;
    std::vector<Bid> m_leaves;
    std::vector<std::uint32_t> m_sizes;
    std::uint64_t m_size = 0;
};

}  // namespace qt::pst

// Blocks: lookups in the block index, reading and decoding one block, subnode
// trees and data trees.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "platform/services.h"
#include "platform/text.h"
#include "storage/layout.h"
#include "storage/pst_class.h"
#include "storage/pst_codec.h"

namespace qt {

namespace {

// Per-thread callback set by SetStreamedBlockHook. After each block handed to a consumer it
// receives the running byte total of the value being streamed. Only streams on the thread that set
// it see it.
thread_local std::function<void(std::uint64_t)> t_streamedBlockHook;

// A subnode level is an SLBLOCK or an SIBLOCK over SLBLOCKs; damaged files
// may chain SIBLOCKs, never deeper than this.
constexpr int kMaxSubnodeDepth = 16;
// No value grows beyond this, whatever a damaged tree declares.
constexpr std::uint64_t kMaxValueSize = std::uint64_t(2) << 30;

}  // namespace

// ---------------------------------------------------------------- damage

void DamageLog::Note(const std::string& part, const std::string& what, bool unread) {
    // Only the first note for a part is kept, so later damage found in the same part is dropped.
    // The three vectors grow together and stay index-aligned, which Rename relies on.
    if (std::find(m_parts.begin(), m_parts.end(), part) != m_parts.end()) return;
    m_parts.push_back(part);
    m_notes.push_back(part + ": " + what);
    m_unread.push_back(unread);
}

// Maps a property id to the part label used in damage notes. Ids without a named case get their
// hex form; for example, 0x0E1F gives "its property 0x0E1F", which fits easily in the 32-byte
// buffer.
std::string ValuePartLabel(std::uint16_t propertyId) {
    switch (propertyId) {
        case 0x1000: return "its text body";
        case 0x1013: return "its HTML body";
        case 0x1009: return "its RTF body";
        case 0x3701: return "its attachment data";
        default: break;
    }
    char label[32];
    std::snprintf(label, sizeof label, "its property 0x%04X", propertyId);
    return label;
}

// Unnamed parts fall back to their number. For example, (true, empty name, 2) gives "embedded item
// 2", and (false, u"a.txt", 2) gives "attachment \"a.txt\"".
std::string AttachmentPartLabel(bool embedded, const std::u16string& name, std::size_t number) {
    const std::string what = embedded ? "embedded item" : "attachment";
    if (name.empty()) return what + " " + std::to_string(number);
    return what + " \"" + Utf16ToUtf8(name) + "\"";
}

// Relabels a part's note. When `to` already has a note, the note for `from` is dropped instead, so
// each part keeps a single note, as in Note. Otherwise the note's leading label is swapped: "old:
// what" becomes "new: what" because the text after from.size() is kept.
void DamageLog::Rename(const std::string& from, const std::string& to) {
    if (from == to) return;
    const auto at = std::find(m_parts.begin(), m_parts.end(), from);
    if (at == m_parts.end()) return;
    const std::size_t i = static_cast<std::size_t>(at - m_parts.begin());
    if (std::find(m_parts.begin(), m_parts.end(), to) != m_parts.end()) {
        m_parts.erase(at);
        m_notes.erase(m_notes.begin() + static_cast<std::ptrdiff_t>(i));
        m_unread.erase(m_unread.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
    *at = to;
    m_notes[i] = to + m_notes[i].substr(from.size());
}

// Once the file is gone every read fails: what a read then seems to find
// (a block not in the index, a row without a class) is the file's going,
// and nothing of it was read.
void PstClass::NoteDamage(const std::string& what, bool unread) {
    // With no log attached, damage is silently ignored. Notes go under the current part label, or
    // "its properties" when none is set. Once the file reports itself gone, its text replaces
    // `what` and the note is marked unread.
    if (!m_pDamageLog) return;
    const std::string gone = m_pstFile.GoneText();
    m_pDamageLog->Note(m_partLabel.empty() ? "its properties" : m_partLabel, gone.empty() ? what : gone,
                       unread || !gone.empty());
}

// Prefixes the block id in hex. For example, bid 0x2A4 with "cannot be read" gives "block 0x2A4
// cannot be read".
void PstClass::NoteBlockDamage(std::uint64_t bid, const char* what) {
    if (!m_pDamageLog) return;
    char id[32];
    std::snprintf(id, sizeof id, "block 0x%llX ", static_cast<unsigned long long>(bid));
    NoteDamage(id + std::string(what));
}

// Unlike BytesUnread, this returns false without even checking when no damage log is attached. It
// is used only for the trailer bytes, whose loss does not fail the read.
bool PstClass::NoteUnreadable(std::uint64_t offset, std::uint64_t n) {
    if (!m_pDamageLog) return false;
    const std::optional<UnreadableRange> range = m_pstFile.UnreadableIn(offset, n);
    if (range) NoteDamage(UnreadableText(*range), true);
    return range.has_value();
}

// Asks the platform file whether any byte of [offset, offset+n) could not be read. If so, it notes
// the range as unread damage and returns true so the caller drops the data.
bool PstClass::BytesUnread(std::uint64_t offset, std::uint64_t n) {
    const std::optional<UnreadableRange> range = m_pstFile.UnreadableIn(offset, n);
    if (range) NoteDamage(UnreadableText(*range), true);
    return range.has_value();
}

namespace {

// [MS-PST] 2.2.2.8.1 BLOCKTRAILER: where its fields lie in each layout.
struct TrailerFields {
    // Byte size of the trailer, offsets of its signature, CRC and id fields, and the id width in
    // bytes.
    unsigned size, sigAt, crcAt, bidAt, bidWidth;
};
constexpr TrailerFields kAnsiTrailerFields{12, 2, 8, 4, 4};
constexpr TrailerFields kUnicodeTrailerFields{16, 2, 4, 8, 8};
constexpr TrailerFields k4KTrailerFields{24, 2, 4, 8, 8};
// The ANSI layout is recognised by dynamic type, so one PstClass method serves both layouts.
bool IsAnsiLayout(const PstClass& r) { return dynamic_cast<const Pst32Class*>(&r) != nullptr; }
// Allocation unit of a block: 64 bytes, 512 in 4 KB-page files.
constexpr std::uint64_t BlockSpanOf(std::uint64_t cb, unsigned trailer, unsigned unit) {
    // Rounds block bytes plus trailer up to whole units. For example, cb 100 with a 16-byte
    // trailer in 64-byte units gives (100+16+63)/64*64 = 128.
    return (cb + trailer + unit - 1) / unit * unit;
}

}  // namespace

// Records at most one fault per block, checking in order: trailer present, then size, id and
// signature together, then CRC. `stored` must be the raw on-disk bytes, since the CRC is computed
// over them.
void PstClass::CheckBlockTrailer(const BlockDescriptor& block, ByteView stored, ByteView trailer) {
    if (!m_pDamageLog) return;
    const TrailerFields& f = m_b4KPages ? k4KTrailerFields
                             : IsAnsiLayout(*this) ? kAnsiTrailerFields
                                                   : kUnicodeTrailerFields;
    // An empty view, passed when the read stopped short of the trailer, lands here.
    if (!trailer.Has(0, f.size)) {
        NoteBlockDamage(block.m_bid, "has no trailer");
        return;
    }
    const std::uint64_t bid = trailer.Le(f.bidAt, f.bidWidth);
    // ANSI trailers hold only 32-bit ids, so only the low half of the descriptor's id is compared.
    const std::uint64_t want = f.bidWidth == 4 ? block.m_bid & 0xFFFFFFFFull : block.m_bid;
    if (trailer.U16(0) != block.m_cb || bid != want ||
        trailer.U16(f.sigAt) != ComputeSig(block.m_ib, block.m_bid)) {
        NoteBlockDamage(block.m_bid, "is not the block its trailer names");
        return;
    }
    // A CRC of 0 is none stored.
    const std::uint32_t crc = trailer.U32(f.crcAt);
    // The CRC covers the stored bytes before any decoding or inflating.
    if (crc != 0 && crc != PstCrc32(stored.data(), stored.size())) NoteBlockDamage(block.m_bid, "does not match its CRC");
}

// Returns the file range a block record occupies including padding and trailer, or nothing when
// AdjustedRange rejects it. The length is the BlockSpanOf size in 64-byte units, or 512 for 4 KB
// pages.
std::optional<PstClass::FileSpan> PstClass::BlockRecordSpan(const BlockRecord& record) const {
    const TrailerFields& f = m_b4KPages ? k4KTrailerFields
                             : IsAnsiLayout(*this) ? kAnsiTrailerFields
                                                   : kUnicodeTrailerFields;
    const std::uint64_t span = BlockSpanOf(record.m_cb, f.size, m_b4KPages ? 512 : 64);
    const auto pos = AdjustedRange(record.m_ib, span);
    if (!pos) return std::nullopt;
    return FileSpan{*pos, span};
}

// Classifies a block record found by scanning against what the file holds at its place. Agrees
// means the trailer matches and so does the CRC when one is stored. Altered means the trailer
// matches but the CRC does not. Superseded or Replaced means another block's trailer ends there.
// Garbled means anything else. Outside means the span is beyond the file or short. Garbled is the
// fallback value given to Guarded.
PstClass::RecordCheck PstClass::CheckBlockRecord(const BlockRecord& record) {
    return Guarded(RecordCheck::Garbled, [&] {
        const TrailerFields& f = m_b4KPages ? k4KTrailerFields
                                 : IsAnsiLayout(*this) ? kAnsiTrailerFields
                                                       : kUnicodeTrailerFields;
        const unsigned unit = m_b4KPages ? 512 : 64;
        const auto where = BlockRecordSpan(record);
        if (!where) return RecordCheck::Outside;
        const std::uint64_t span = where->length;
        Bytes bytes(static_cast<std::size_t>(span));
        if (m_pstFile.ReadAt(where->offset, bytes.data(), bytes.size()) != bytes.size()) return RecordCheck::Outside;
        // The trailer is the last f.size bytes of the padded span.
        const ByteView trailer(bytes.data() + span - f.size, f.size);
        const std::uint16_t cb = trailer.U16(0);
        const std::uint64_t bid = trailer.Le(f.bidAt, f.bidWidth);
        const std::uint16_t sig = trailer.U16(f.sigAt);
        const std::uint64_t want = f.bidWidth == 4 ? record.m_bid & 0xFFFFFFFFull : record.m_bid;
        if (cb == record.m_cb && bid == want && sig == ComputeSig(record.m_ib, record.m_bid)) {
            // A CRC of 0 is none stored.
            const std::uint32_t crc = trailer.U32(f.crcAt);
            // CRC is taken over the record's cb bytes only, not the padding.
            return crc != 0 && crc != PstCrc32(bytes.data(), record.m_cb) ? RecordCheck::Altered
                                                                          : RecordCheck::Agrees;
        }
        // The trailer of another block ends here when its signature is the
        // one of its id at the place where a block of its size begins. When
        // the block index holds that block there too, the record is an older
        // entry of the place (the indexes found anywhere keep them).
        const std::uint64_t otherSpan = BlockSpanOf(cb, f.size, unit);
        // Rejects id 0, and a block too large to start at or after offset 0, which would underflow
        // otherIb.
        if (bid == 0 || otherSpan > record.m_ib + span) return RecordCheck::Garbled;
        // The other block must end where this span ends. For example, record ib 0x1000 with span
        // 0x80, and a trailer cb of 0x100 (Unicode: span 0x140), gives otherIb 0x1080-0x140 =
        // 0xF40.
        const std::uint64_t otherIb = record.m_ib + span - otherSpan;
        if (sig != ComputeSig(otherIb, bid)) return RecordCheck::Garbled;
        // Superseded means the index agrees on that other block's place and size; Replaced means
        // it does not.
        const BlockDescriptor* other = LookupBlock(bid);
        return other && other->m_ib == otherIb && other->m_cb == cb ? RecordCheck::Superseded
                                                                    : RecordCheck::Replaced;
    });
}

// ---------------------------------------------------------------- decoding

int PstClass::DecodeBlock(std::uint64_t key, std::uint8_t* buffer, std::uint64_t length,
                          std::uint8_t method) {
    // Decodes in place. Method 1 applies PermuteDecode, and method 2 applies CyclicCode keyed by
    // the low 32 bits of `key` (the block id). Other methods, or a null buffer, leave the bytes
    // untouched and return -1, which DecodeDataBlock ignores.
    if (!buffer) return -1;
    if (method == 1) {
        PermuteDecode(buffer, static_cast<std::size_t>(length));
        return 0;
    }
    if (method == 2) {
        CyclicCode(buffer, static_cast<std::size_t>(length), static_cast<std::uint32_t>(key));
        return 0;
    }
    return -1;
}

std::optional<std::uint32_t> PstClass::ReadBlockTrailer(std::uint32_t storedSize, std::uint64_t blockOffset) {
    // Finds the 24-byte trailer of a 4 KB-page block at the end of the 512-byte unit the data ends
    // in, or of the next unit when fewer than 24 bytes are left. For example, storedSize 1000
    // gives e 24 and a trailer at +1000..1023. storedSize 1010 gives e 14, so the trailer is at
    // +1512..1535. The trailer lands in m_blockTrailer, which CheckBlockTrailer reads next, and
    // its word at 18 is returned as the inflated size.
    const std::uint64_t e = 512 - (storedSize % 512);
    const std::uint64_t at =
        e >= 24 ? blockOffset + storedSize + e - 24 : blockOffset + storedSize + e + 488;
    if (!FitsWithin(at, m_blockTrailer.size(), m_nFileLength))
        throw PstFormatError("block trailer beyond the end of the file", at, 24, m_nFileLength);
    m_pstFile.ReadExact(at, m_blockTrailer.data(), m_blockTrailer.size());
    // Zero bytes returned for an unreadable range would give a false size, so nothing is returned
    // instead.
    if (BytesUnread(at, m_blockTrailer.size())) return std::nullopt;
    return ByteView(m_blockTrailer.data(), m_blockTrailer.size()).U16(18);
}

// Reads once and caches the byte 513 bytes past the start of the moved file; a negative adjustment
// counts as 0. A failed read caches 0 and is never retried.
std::uint8_t PstClass::FileCryptMethod() {
    if (!m_fileCryptMethod) {
        std::uint8_t b = 0;
        const std::uint64_t at = (m_nAdjustment > 0 ? static_cast<std::uint64_t>(m_nAdjustment) : 0) + 513;
        if (m_pstFile.ReadAt(at, &b, 1) != 1) b = 0;
        m_fileCryptMethod = b;
    }
    return *m_fileCryptMethod;
}

void PstClass::DecodeDataBlock(std::uint64_t bid, Bytes& data) {
    // 4 KB-page files take the method from the file byte; other layouts use m_nCryptMethod.
    const std::uint8_t method = m_b4KPages ? FileCryptMethod() : m_nCryptMethod;
    DecodeBlock(bid, data.data(), data.size(), method);
}

// Reads one block into `out`, returning false with `out` empty on failure. Decoding happens only
// when `decode` is set, so internal blocks can be read raw. Without 4 KB pages the stored bytes
// are the data. With them the trailer gives the inflated size, and a differing stored size means
// zlib data. An exception from the trailer read is noted and rethrown.
bool PstClass::ReadBlockBytes(const BlockDescriptor& block, Bytes& out, bool decode) {
    out.clear();
    if (m_nFileLength == 0) m_nFileLength = m_pstFile.Length();
    auto pos = AdjustedRange(block.m_ib, block.m_cb);
    if (!pos) {
        NoteBlockDamage(block.m_bid, "lies beyond the end of the file");
        return false;
    }
    if (!m_b4KPages) {
        // The block and its trailer in one read, when a damage log wants the
        // trailer; room for the two zero bytes a text value gets when kept.
        const unsigned trailerSize = IsAnsiLayout(*this) ? kAnsiTrailerFields.size : kUnicodeTrailerFields.size;
        // With a log, the read also takes the padding and trailer (BlockSpanOf), so the trailer
        // can be checked without a second read.
        const std::uint64_t span = m_pDamageLog ? BlockSpanOf(block.m_cb, trailerSize, 64) : block.m_cb;
        // Clipped at end of file; a block whose trailer falls past the end still reads, and then
        // gets "has no trailer".
        const std::uint64_t want = std::min<std::uint64_t>(span, m_nFileLength - *pos);
        out.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(want, std::uint64_t(block.m_cb) + 2)));
        out.assign(static_cast<std::size_t>(want), 0);
        const std::size_t got = m_pstFile.ReadAt(*pos, out.data(), out.size());
        if (got < block.m_cb) {
            out.clear();
            NoteBlockDamage(block.m_bid, "cannot be read");
            return false;
        }
        if (BytesUnread(*pos, block.m_cb)) {
            out.clear();
            return false;
        }
        if (m_pDamageLog) {
            // The trailer's unreadable bytes are noted as damage but do not fail the block.
            if (got == span) NoteUnreadable(*pos + span - trailerSize, trailerSize);
            const ByteView trailer = got == span ? ByteView(out.data() + span - trailerSize, trailerSize) : ByteView();
            CheckBlockTrailer(block, ByteView(out.data(), block.m_cb), trailer);
        }
        // Drops padding and trailer, leaving exactly m_cb bytes with the reserved room behind
        // them.
        out.resize(block.m_cb);
        if (decode) DecodeDataBlock(block.m_bid, out);
        return true;
    }
    std::optional<std::uint32_t> trailerSize;
    try {
        trailerSize = ReadBlockTrailer(block.m_cb, *pos);
    } catch (...) {
        NoteBlockDamage(block.m_bid, "has no trailer");
        throw;
    }
    if (!trailerSize) return false;  // its size would be made of zero bytes given for it
    const std::uint32_t size = *trailerSize;
    Bytes stored(block.m_cb, 0);
    if (m_pstFile.ReadAt(*pos, stored.data(), stored.size()) != stored.size()) {
        NoteBlockDamage(block.m_bid, "cannot be read");
        return false;
    }
    if (BytesUnread(*pos, block.m_cb)) return false;
    CheckBlockTrailer(block, ByteView(stored), ByteView(m_blockTrailer.data(), m_blockTrailer.size()));
    // Equal sizes mean the block was stored uncompressed.
    if (size == block.m_cb) {
        out = std::move(stored);
    } else {
        out.assign(size, 0);
        uLongf destLen = size;
        // Inflation must fill exactly the trailer's size; a shorter result counts as failure too.
        if (uncompress(out.data(), &destLen, stored.data(), stored.size()) != Z_OK || destLen != size) {
            out.clear();
            NoteBlockDamage(block.m_bid, "does not inflate");
            return false;
        }
    }
    if (decode) DecodeDataBlock(block.m_bid, out);
    return true;
}

// Returns the decoded block's length, or 0 when it is missing or unreadable. Id 0 is an absent
// reference and is not noted as damage.
std::int64_t PstClass::ReadBlock(std::uint64_t bid, Bytes& out) {
    out.clear();
    return Guarded<std::int64_t>(0, [&]() -> std::int64_t {
        const BlockDescriptor* d = LookupBlock(bid);
        if (!d) {
            if (bid != 0) NoteBlockDamage(bid, "is not in the block index");
            return 0;
        }
        // Copied because the pointer refers to m_blockDescriptor, which the next lookup
        // overwrites.
        BlockDescriptor block = *d;
        if (!ReadBlockBytes(block, out, true)) return 0;
        return static_cast<std::int64_t>(out.size());
    });
}

// ---------------------------------------------------------------- lookups

BlockRecord PstClass::ReadBlockRecord(std::uint64_t recordNumber) {
    // Record numbers are 1-based: in-memory records first, else the temp file at (n-1)*kSize. For
    // example, n 3 reads at 2*kSize. Number 0, or a short read, gives a default BlockRecord.
    if (recordNumber >= 1 && recordNumber - 1 < m_blockRecords.size())
        return m_blockRecords[recordNumber - 1];
    BlockRecord r;
    if (recordNumber >= 1 && m_tempFile.IsOpen()) {
        std::uint8_t raw[BlockRecord::kSize] = {};
        if (m_tempFile.ReadAt((recordNumber - 1) * BlockRecord::kSize, raw, sizeof raw) == sizeof raw)
            r = BlockRecord::ReadFrom(ByteView(raw, sizeof raw));
    }
    return r;
}

// Builds a descriptor marked valid from a stored record, tagged with the owning node id (0 when
// none).
static BlockDescriptor DescriptorFrom(const BlockRecord& rec, std::uint64_t owner) {
    BlockDescriptor d;
    d.m_nidOwner = owner;
    d.m_bid = rec.m_bid;
    d.m_ib = rec.m_ib;
    d.m_cb = rec.m_cb;
    d.m_cRef = rec.m_cRef;
    d.m_bValid = 1;
    return d;
}

// Tries the id as given, then BlockKey(bid). The result points at m_blockDescriptor, which is
// reset first, so every call invalidates what the previous one returned.
const BlockDescriptor* PstClass::LookupBlock(std::uint64_t bid) {
    m_blockDescriptor = BlockDescriptor{};
    auto it = m_blockMap.find(bid);
    if (it == m_blockMap.end()) it = m_blockMap.find(BlockKey(bid));
    if (it == m_blockMap.end()) return nullptr;
    m_blockDescriptor = DescriptorFrom(ReadBlockRecord(it->second), 0);
    return &m_blockDescriptor;
}

// The ANSI map is looked up only by BlockKey(bid).
const BlockDescriptor* Pst32Class::LookupBlock(std::uint64_t bid) {
    m_blockDescriptor = BlockDescriptor{};
    auto it = m_blockMap.find(BlockKey(bid));
    if (it == m_blockMap.end()) return nullptr;
    m_blockDescriptor = DescriptorFrom(ReadBlockRecord(it->second), 0);
    return &m_blockDescriptor;
}

// The first node with this id (in node-array order) whose block, named by
// `field` exactly as stored, is in the block map.
std::unique_ptr<BlockDescriptor> PstClass::FirstNodeBlock(std::uint64_t nid, std::uint64_t NodeRecord::*field) {
    // NodeLookup is searched as sorted by node id, with duplicates adjacent. Each duplicate is
    // tried in order until its data or subnode id (as chosen by `field`) is found in the block
    // map.
    const auto& lookup = NodeLookup();
    auto it = std::lower_bound(lookup.begin(), lookup.end(), std::make_pair(nid, 0u),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    for (; it != lookup.end() && it->first == nid; ++it) {
        auto found = m_blockMap.find(m_nodes[it->second].*field);
        if (found != m_blockMap.end())
            return std::make_unique<BlockDescriptor>(DescriptorFrom(ReadBlockRecord(found->second), nid));
    }
    return nullptr;
}

std::unique_ptr<BlockDescriptor> PstClass::GetSubnodeBlock(std::uint64_t nid) {
    return FirstNodeBlock(nid, &NodeRecord::m_bidSub);
}

std::unique_ptr<BlockDescriptor> PstClass::GetNodeDataBlock(std::uint64_t nid) {
    return FirstNodeBlock(nid, &NodeRecord::m_bidData);
}

const NodeRecord* PstClass::FirstNodeRecord(std::uint64_t nid) {
    const auto& lookup = NodeLookup();
    auto it = std::lower_bound(lookup.begin(), lookup.end(), std::make_pair(nid, 0u),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    // Only the first record for the id is returned, even when later duplicates exist.
    return it == lookup.end() || it->first != nid ? nullptr : &m_nodes[it->second];
}

// Unlike GetSubnodeBlock, this looks only at the first record. It returns nothing for a node
// without subnodes (id 0), and notes damage when the named block is missing from the map.
std::unique_ptr<BlockDescriptor> PstClass::FindSubnodeBlock(std::uint64_t nid) {
    const NodeRecord* record = FirstNodeRecord(nid);
    if (!record) return nullptr;
    const NodeRecord& node = *record;
    if (node.m_bidSub == 0) return nullptr;
    auto found = m_blockMap.find(node.m_bidSub);
    if (found == m_blockMap.end()) {
        PartScope part(*this, "its subnodes");
        NoteBlockDamage(node.m_bidSub, "is not in the block index");
        return nullptr;
    }
    return std::make_unique<BlockDescriptor>(DescriptorFrom(ReadBlockRecord(found->second), nid));
}

// ---------------------------------------------------------------- subnodes

namespace {

// Reads one level of subnodes: an SLBLOCK, or the SLBLOCKs an SIBLOCK names,
// appended in file order. An entry's own subnode block is noted in the entry
// and never entered: its ids belong to another level. False when the block is
// not a subnode block.
template <class L>
class SubnodeReader {
public:
    explicit SubnodeReader(PstClass& r) : m_r(r) {}

    // Recursion is capped at kMaxSubnodeDepth and at one visit per file offset, which stops cycles
    // in damaged trees. An unreadable or too-short block returns true if earlier blocks already
    // filled the list, so partial results still count.
    bool Read(const BlockDescriptor& block, SubnodeList& list, int depth) {
        if (depth > kMaxSubnodeDepth) return false;
        if (!m_seen.insert(block.m_ib).second) return false;  // never revisit a block
        Bytes raw;
        if (!ReadRaw(block, raw)) return !list.empty();
        ByteView b(raw);
        if (!b.Has(0, 4)) {
            m_r.NoteBlockDamage(block.m_bid, "is no subnode block");
            return !list.empty();
        }
        const std::uint16_t head = b.U16(0);
        // Read as signed, so a count above 0x7FFF becomes negative and the loop reads no entries.
        const auto count = static_cast<std::int16_t>(b.U16(2));
        if (head == 0x0102) {  // SIBLOCK: entries name SLBLOCKs of the same level
            for (int i = 0; i < count; ++i) {
                // Entries start at the layout's offset. Each intermediate entry holds a node id,
                // then the child block id at kIdWidth.
                const std::uint64_t at = L::kSubnodeEntriesAt + i * L::kSubnodeIntermediateEntrySize;
                if (!b.Has(at, L::kSubnodeIntermediateEntrySize)) break;
                const std::uint64_t bid = b.Le(at + L::kIdWidth, L::kIdWidth);
                const BlockDescriptor* d = m_r.LookupBlock(bid);
                if (!d) {
                    m_r.NoteBlockDamage(bid, "is not in the block index");
                    continue;
                }
                // Copied before recursing, because the lookup's shared buffer is overwritten
                // inside Read.
                BlockDescriptor child = *d;
                Read(child, list, depth + 1);
            }
            // An SIBLOCK counts as read even when some children are missing or unreadable.
            return true;
        }
        if (head != 0x0002) {
            m_r.NoteBlockDamage(block.m_bid, "is no subnode block");
            return false;
        }
        for (int i = 0; i < count; ++i) {
            const std::uint64_t at = L::kSubnodeEntriesAt + i * L::kSubnodeLeafEntrySize;
            if (!b.Has(at, L::kSubnodeLeafEntrySize)) break;
            // A leaf entry holds the node id (low 32 bits), the data block id and the subnode
            // block id, each kIdWidth bytes wide.
            const auto nid = static_cast<std::uint32_t>(b.U32(at));
            const std::uint64_t bidData = b.Le(at + L::kIdWidth, L::kIdWidth);
            const std::uint64_t bidSub = b.Le(at + 2 * L::kIdWidth, L::kIdWidth);
            const BlockDescriptor* d = m_r.LookupBlock(bidData);
            if (!d) {
                // Entries whose data block is missing are skipped; id 0 is treated as no data, not
                // damage.
                if (bidData != 0) m_r.NoteBlockDamage(bidData, "is not in the block index");
                continue;
            }
            list.push_back(SubnodeEntry{nid, *d, bidSub});
        }
        return true;
    }

private:
    // Internal blocks are stored as they are (inflated in 4 KB files).
    bool ReadRaw(const BlockDescriptor& block, Bytes& raw) {
        return m_r.ReadBlockBytes(block, raw, false);
    }

    PstClass& m_r;
    // File offsets already read; one set per top-level ReadSubnodeBlock call.
    std::unordered_set<std::uint64_t> m_seen;
};

}  // namespace

bool PstClass::ReadSubnodeBlock(const BlockDescriptor& block, SubnodeList& list) {
    // Guarded's fallback here is whether the list already held entries.
    return Guarded(!list.empty(), [&] {
        return m_b4KPages ? SubnodeReader<Unicode4KLayout>(*this).Read(block, list, 0)
                          : SubnodeReader<UnicodeLayout>(*this).Read(block, list, 0);
    });
}

bool Pst32Class::ReadSubnodeBlock(const BlockDescriptor& block, SubnodeList& list) {
    return Guarded(!list.empty(), [&] { return SubnodeReader<AnsiLayout>(*this).Read(block, list, 0); });
}

const SubnodeEntry* PstClass::FindSubnodeEntry(const SubnodeList* list, std::uint64_t nid) {
    // Entries hold 32-bit ids, so a larger id cannot match. The first match in list order wins.
    if (!list || nid > 0xFFFFFFFFull) return nullptr;
    for (const SubnodeEntry& e : *list)
        if (e.m_nid == nid) return &e;
    return nullptr;
}

const BlockDescriptor* PstClass::FindSubnode(const SubnodeList* list, std::uint64_t nid) {
    const SubnodeEntry* e = FindSubnodeEntry(list, nid);
    return e ? &e->m_block : nullptr;
}

bool PstClass::ReadNestedSubnodes(const SubnodeEntry& entry, SubnodeList& list) {
    if (entry.m_bidSub == 0) return false;
    const BlockDescriptor* d = LookupBlock(entry.m_bidSub);
    if (!d) return false;
    const BlockDescriptor block = *d;  // the lookup's buffer is shared
    return ReadSubnodeBlock(block, list);
}

// Always returns 1 and releases the list's storage.
int PstClass::FreeSubnodeList(SubnodeList& list) {
    list.clear();
    list.shrink_to_fit();
    return 1;
}

// ---------------------------------------------------------------- data trees

namespace {

// Reads a block or data tree, appending every leaf to the sink in order.
template <unsigned IdWidth>
class TreeReader {
public:
    // Collecting reader: appends to `sink`, and never grows a value past the declared total or 2
    // GiB.
    TreeReader(PstClass& r, DataSink* sink) : m_r(r), m_sink(sink) {}
    // Streams to consume (null: reads and checks only), keeping nothing; a
    // tree's declared total is its only limit, and a stop request ends it.
    TreeReader(PstClass& r, const ValueConsumer* consume) : m_r(r), m_sink(nullptr), m_consume(consume), m_streaming(true) {}

    // Appends the leaves below bid. False when the read must end here (a
    // missing or unreadable child, or a leaf of length 0).
    bool Append(std::uint64_t bid, int depth, bool& zeroLength) {
        // A data tree root is an internal id whose block starts with byte 1. Byte 1 is the level,
        // bytes 2-3 the child count, bytes 4-7 the declared total, and child ids start at 8. Level
        // 1 children are data blocks; higher levels recurse. Plain blocks read raw are decoded
        // here.
        if (Stopped()) return false;
        const BlockDescriptor* d = m_r.LookupBlock(bid);
        if (!d) {
            m_r.NoteBlockDamage(bid, "is not in the block index");
            return false;
        }
        BlockDescriptor block = *d;
        Bytes data;
        if (!m_r.ReadBlockBytes(block, data, false)) return false;
        if (data.empty()) {
            zeroLength = true;
            return false;
        }
        if (!(IsInternalBid(bid) && data[0] == 1)) {  // a plain data block
            m_r.DecodeDataBlock(block.m_bid, data);
            return Deliver(data);
        }
        if (depth >= kMaxDataTreeDepth) return false;
        ByteView tree(data);
        const unsigned level = tree.U8(1);
        const unsigned count = tree.U16(2);
        // The root alone sets the limit; collecting reads cap it at kMaxValueSize, streams do not.
        if (depth == 0) m_limit = m_streaming ? tree.U32(4) : std::min<std::uint64_t>(tree.U32(4), kMaxValueSize);
        // A declared total of 0 is a complete empty value.
        if (depth == 0 && m_limit == 0) return true;  // an empty tree
        for (unsigned i = 0; i < count; ++i) {
            const std::uint64_t at = 8 + std::uint64_t(i) * IdWidth;
            if (!tree.Has(at, IdWidth)) break;
            const std::uint64_t child = tree.Le(at, IdWidth);
            // Level 1 children are read with decoding through AppendLeaf; deeper levels recurse
            // through Append.
            if (level == 1) {
                if (!AppendLeaf(child, zeroLength)) return false;
            } else if (!Append(child, depth + 1, zeroLength)) {
                return false;
            }
        }
        return true;
    }

    std::uint64_t Total() const { return m_total; }
    // The tree's declared total (0 for a plain block or an empty tree).
    std::uint64_t Declared() const { return m_limit; }
    bool WasStopped() const { return m_stopped; }

private:
    // A stream ends between blocks when its operation is asked to stop.
    bool Stopped() {
        // Checked before every block, so a stop lands between blocks, never inside one.
        if (m_streaming && StopRequested()) m_stopped = true;
        return m_stopped;
    }

    bool AppendLeaf(std::uint64_t bid, bool& zeroLength) {
        if (Stopped()) return false;
        const BlockDescriptor* d = m_r.LookupBlock(bid);
        if (!d) {
            m_r.NoteBlockDamage(bid, "is not in the block index");
            return false;
        }
        BlockDescriptor block = *d;
        Bytes data;
        if (!m_r.ReadBlockBytes(block, data, true)) return false;
        if (data.empty()) {
            zeroLength = true;
            return false;
        }
        return Deliver(data);
    }

    // Appends one block to every target in turn: the staging buffer, the sink and the consumer. A
    // block that would exceed the limit is refused whole. For example, with declared 10000 and
    // 8192 already delivered, another 8192-byte block is refused and the total stays 8192.
    bool Deliver(const Bytes& data) {
        // Never grow beyond the tree's declared total size (nor 2 GiB).
        const std::uint64_t limit = m_limit ? m_limit : kMaxValueSize;
        if (m_total + data.size() > limit) return false;
        if (m_r.m_bFillDataBuffer && m_r.m_pDataBuffer) {
            Bytes& staged = *m_r.m_pDataBuffer;
            const std::uint64_t pos = m_r.m_pDataBufferPos;
            // The staging buffer grows as needed and is written from m_pDataBufferPos, which
            // callers reset to 0 before a tree.
            if (staged.size() < pos + data.size()) staged.resize(pos + data.size());
            std::copy(data.begin(), data.end(), staged.begin() + static_cast<std::ptrdiff_t>(pos));
            m_r.m_pDataBufferPos = pos + data.size();
        }
        if (m_sink && m_sink->m_pOutput)
            m_sink->m_pOutput->insert(m_sink->m_pOutput->end(), data.begin(), data.end());
        if (m_consume && *m_consume && !(*m_consume)(ByteView(data))) {
            m_stopped = true;  // what it writes to refused it
            return false;
        }
        m_total += data.size();
        // The hook receives the running total after each consumed block, not the block's own size.
        if (m_consume && *m_consume && t_streamedBlockHook) t_streamedBlockHook(m_total);
        return true;
    }

    PstClass& m_r;
    DataSink* m_sink;
    const ValueConsumer* m_consume = nullptr;
    bool m_streaming = false;
    bool m_stopped = false;
    std::uint64_t m_total = 0;
    std::uint64_t m_limit = 0;
};

// A stream is kWhole only when every block was read, none was empty, and the bytes sent equal the
// root's declared total. A stop gives kStopped; otherwise `end` keeps its default.
template <unsigned IdWidth>
ValueStream StreamTree(PstClass& r, const BlockDescriptor& block, const ValueConsumer* consume) {
    ValueStream result;
    TreeReader<IdWidth> reader(r, consume);
    bool zeroLength = false;
    const bool whole = reader.Append(block.m_bid, 0, zeroLength);
    result.bytes = reader.Total();
    if (reader.WasStopped())
        result.end = ValueStream::kStopped;
    else if (whole && !zeroLength && reader.Total() == reader.Declared())
        result.end = ValueStream::kWhole;
    return result;
}

// Appends a tree, ignoring a failure part way. It returns 0 when an empty leaf was met, the bytes
// read for a plain block, or `start` plus the bytes read for a tree, so partial reads report what
// was gathered.
template <unsigned IdWidth>
std::int64_t ReadTree(PstClass& r, std::uint64_t bid, DataSink* sink, std::uint64_t start) {
    TreeReader<IdWidth> reader(r, sink);
    bool zeroLength = false;
    const bool tree = IsInternalBid(bid);
    reader.Append(bid, 0, zeroLength);
    if (zeroLength) return 0;
    if (!tree) return static_cast<std::int64_t>(reader.Total());
    return static_cast<std::int64_t>(start + reader.Total());
}

}  // namespace

// 8-byte child ids; the named-property list is not used.
std::int64_t PstClass::ReadDataTree(const NamedPropertyList*, std::uint64_t bid, DataSink* sink,
                                    std::uint64_t start) {
    return Guarded<std::int64_t>(0, [&] { return ReadTree<8>(*this, bid, sink, start); });
}

// ANSI trees carry 4-byte child ids.
std::int64_t Pst32Class::ReadDataTree(const NamedPropertyList*, std::uint64_t bid, DataSink* sink,
                                      std::uint64_t start) {
    return Guarded<std::int64_t>(0, [&] { return ReadTree<4>(*this, bid, sink, start); });
}

// Reads a block's whole value into `sink`. Trees go through ReadDataTree with staging reset to the
// start. A plain block is decoded, copied to the start of the staging buffer, and moved into an
// empty output or appended to a non-empty one. It returns the byte count, or 0 on failure.
std::int64_t PstClass::ReadBlockData(BlockDescriptor block, DataSink* sink) {
    return Guarded<std::int64_t>(0, [&]() -> std::int64_t {
        if (IsInternalBid(block.m_bid)) {
            m_pDataBufferPos = 0;
            return ReadDataTree(m_ppNamedProps.get(), block.m_bid, sink, 0);
        }
        Bytes data;
        if (!ReadBlockBytes(block, data, true)) return 0;
        if (m_bFillDataBuffer && m_pDataBuffer) {
            if (m_pDataBuffer->size() < data.size()) m_pDataBuffer->resize(data.size());
            std::copy(data.begin(), data.end(), m_pDataBuffer->begin());
            m_pDataBufferPos = data.size();
        }
        const auto size = static_cast<std::int64_t>(data.size());
        if (sink && sink->m_pOutput) {
            if (sink->m_pOutput->empty())
                *sink->m_pOutput = std::move(data);  // the block is the whole output
            else
                sink->m_pOutput->insert(sink->m_pOutput->end(), data.begin(), data.end());
        }
        return size;
    });
}

// Gives a value's declared size without reading its data blocks. That is the stored size for a
// plain block, or the trailer's inflated size with 4 KB pages. For a tree it is the root's 32-bit
// total, and for anything unreadable it is nothing.
std::optional<std::uint64_t> PstClass::DeclaredDataSize(const BlockDescriptor& block) {
    return Guarded<std::optional<std::uint64_t>>(std::nullopt, [&]() -> std::optional<std::uint64_t> {
        if (!IsInternalBid(block.m_bid)) {
            if (!m_b4KPages) return block.m_cb;
            // 4 KB files: the inflated size its trailer gives.
            if (m_nFileLength == 0) m_nFileLength = m_pstFile.Length();
            const auto pos = AdjustedRange(block.m_ib, block.m_cb);
            if (!pos) return std::nullopt;
            const std::optional<std::uint32_t> size = ReadBlockTrailer(block.m_cb, *pos);
            return size ? std::optional<std::uint64_t>(*size) : std::nullopt;
        }
        Bytes root;
        if (!ReadBlockBytes(block, root, false) || root.empty() || root[0] != 1 || !ByteView(root).Has(4, 4))
            return std::nullopt;
        return ByteView(root).U32(4);
    });
}

ValueStream PstClass::StreamBlockData(const BlockDescriptor& block, const ValueConsumer& consume) {
    // An empty consumer becomes null, so the data is read and checked but sent nowhere.
    const ValueConsumer* target = consume ? &consume : nullptr;
    return Guarded<ValueStream>(ValueStream{}, [&]() -> ValueStream {
        if (IsInternalBid(block.m_bid))
            return IsAnsiLayout(*this) ? StreamTree<4>(*this, block, target) : StreamTree<8>(*this, block, target);
        ValueStream result;
        if (StopRequested()) {
            result.end = ValueStream::kStopped;
            return result;
        }
        Bytes data;
        if (!ReadBlockBytes(block, data, true)) return result;
        // An empty result from a non-empty stored block is not whole; end stays at its default.
        if (data.empty() && block.m_cb != 0) return result;
        if (target && !data.empty() && !(*target)(ByteView(data))) {
            result.end = ValueStream::kStopped;
            return result;
        }
        result.bytes = data.size();
        result.end = ValueStream::kWhole;
        // A plain block is one piece, so the hook gets its size once.
        if (target && t_streamedBlockHook) t_streamedBlockHook(result.bytes);
        return result;
    });
}

// Replaces the calling thread's hook; an empty function turns it off.
void SetStreamedBlockHook(std::function<void(std::uint64_t)> hook) { t_streamedBlockHook = std::move(hook); }

// Finds the subnode in `list` and reads its whole value into `out`. It returns the byte count, or
// 0 with `out` empty when the node is missing or unreadable.
std::int64_t PstClass::ReadSubnodeValue(const NamedPropertyList*, std::uint64_t nid,
                                        const SubnodeList* list, Bytes& out) {
    const BlockDescriptor* d = FindSubnode(list, nid);
    if (!d) {
        // A context read without its level (an attachment object's, whose
        // data is read later through its own level) misses nothing; a level
        // that is not there at all is noted where it was to be read.
        if (m_pDamageLog && list && !list->empty()) {
            char id[40];
            std::snprintf(id, sizeof id, "subnode 0x%llX is missing", static_cast<unsigned long long>(nid));
            NoteDamage(id);
        }
        return 0;
    }
    out.clear();
    DataSink sink;
    sink.m_pOutput = &out;
    std::int64_t n = ReadBlockData(*d, &sink);
    // A failed read may have appended part of the value; it is dropped.
    if (n <= 0) out.clear();
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(n));
}

}  // namespace qt

// Deep mode: no index is trusted. The scan looks at every byte of the file
// for the place where a property-context heap ([MS-PST] 2.3.1.2 HNHDR,
// bClientSig 0xBC) may begin. Plain and permuted files show the heap header's
// signature as stored; in cyclic-encoded and zlib-compressed (4 KB) files the
// header is hidden, and the block is found through the block trailer that
// ends it instead, which names the block id (the cyclic key) and the stored
// and inflated sizes. Offsets are raw: the adjustment factor is not applied.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <unordered_set>

#include "items/message_summary.h"
#include "storage/ltp.h"
#include "storage/pst_class.h"
#include "storage/pst_codec.h"
#include "storage/scan_window.h"

namespace qt {

namespace {

constexpr std::uint16_t kPlainSig = 0xBCEC;     // bytes 0xEC 0xBC
constexpr std::uint16_t kPermutedSig = 0x93FF;  // the same bytes, permutation-encoded
// The longest heap block the signature search takes (8193 + 2 bytes).
constexpr std::uint64_t kMaxHit = 8195;
constexpr std::uint64_t kPollStep = 0x10000;
constexpr std::uint64_t kProgressHigh = 10000;

// Progress in ten steps: every multiple of 1000 once, as the scan passes it.
class DeepProgress {
public:
    DeepProgress(MessageTarget* target, std::uint64_t length) : m_progress(target), m_length(length) {
        m_progress.Range(kProgressHigh);
    }
    void At(std::uint64_t p) {
        if (p < m_next || m_length == 0) return;
        const std::uint64_t v = Value(p) / 1000 * 1000;
        if (v > m_last && v < kProgressHigh) m_progress.Pos(v);
        m_last = std::max(m_last, v);
        // The first position whose value reaches the next multiple.
        const std::uint64_t target = m_last + 1000;
        m_next = (target * m_length + kProgressHigh - 1) / kProgressHigh;
    }
    void Done() { m_progress.Pos(kProgressHigh); }

private:
    std::uint64_t Value(std::uint64_t p) const { return p * kProgressHigh / m_length; }
    scan::Progress m_progress;
    std::uint64_t m_length;
    std::uint64_t m_last = 0;
    std::uint64_t m_next = 0;
};

// Modes 0 and 1: the heap header as stored (permuted in mode 1, whose bytes
// are decoded before they are read). A candidate whose page map does not end
// the heap within kMaxHit bytes (scan::HeapEnd) is not a heap, and the next
// position is tested.
void SignatureScan(PstClass& r, bool permuted, DeepProgress& progress) {
    const std::uint64_t length = r.m_nFileLength;
    const std::uint8_t lo = permuted ? kPermutedSig & 0xFF : kPlainSig & 0xFF;
    const std::uint8_t hi = permuted ? kPermutedSig >> 8 : kPlainSig >> 8;
    scan::FileWindow window(r.m_pstFile, length, scan::kChunk, 0, kMaxHit);
    auto word = [&](std::uint64_t at) {
        std::uint8_t b[2] = {window.At(at)[0], window.At(at)[1]};
        if (permuted) PermuteDecode(b, 2);
        return static_cast<std::uint64_t>(b[0] | (b[1] << 8));
    };
    std::uint64_t p = 0, limit = 0;
    while (p < window.Length() && IsBusy()) {
        if (p >= limit) limit = window.MoveTo(p);
        progress.At(p);
        const std::uint64_t stop = std::min(limit, p + kPollStep);
        while (p < stop) {
            // The next candidate: the signature word at p + 2.
            const std::uint64_t from = p + 2;
            const std::uint64_t to = std::min(stop + 2, window.End() > 0 ? window.End() - 1 : 0);
            if (from >= to) {
                p = std::max(p, stop);
                break;
            }
            const auto* base = window.At(from);
            const void* found = std::memchr(base, lo, static_cast<std::size_t>(to - from));
            if (!found) {
                p = to - 2;
                continue;
            }
            p = from + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(found) - base) - 2;
            if (*window.At(p + 3) != hi) {
                ++p;
                continue;
            }
            const std::uint64_t avail = std::min<std::uint64_t>(kMaxHit, window.Length() - p);
            const std::uint64_t end = scan::HeapEnd(avail, [&](std::uint64_t at) { return word(p + at); });
            if (end == 0) {
                ++p;
                continue;
            }
            r.m_heapBlockHit = HeapBlockHit{p, static_cast<std::uint32_t>(end)};
            r.m_heapBlockHits.push_back(r.m_heapBlockHit);
            p += end;
        }
    }
}

// True when the stored bytes of the block a trailer names (t.cb of them)
// open a property-context heap: in 4 KB files inflated when compressed, then
// decoded by the file's own method; else cyclic-decoded with the block id.
bool StoredBlockOpensHeap(PstClass& r, const scan::TrailerForm& form, const scan::Trailer& t,
                          const std::uint8_t* stored, std::uint8_t fileMethod, scan::HeadInflater& inflater) {
    std::uint8_t head[4];
    if (form.inflated) {
        if (t.inflated == t.cb)
            std::copy_n(stored, 4, head);
        else if (!inflater.Head(stored, t.cb, head, 4))
            return false;
        if (fileMethod == 1 || fileMethod == 2) r.DecodeBlock(t.bid, head, 4, fileMethod);
    } else {
        std::copy_n(stored, 4, head);
        CyclicCode(head, 4, static_cast<std::uint32_t>(t.bid));
    }
    return scan::OpensPropertyContext(head, t.inflated);
}

// Modes 2 and 3: every byte position is tried as the start of a block
// trailer; a trailer that names a data block whose stored bytes, decoded with
// that block id or inflated, open a property-context heap gives a hit (the
// block's offset and stored size). Hits never overlap.
template <scan::TrailerForm F>
void TrailerScan(PstClass& r, DeepProgress& progress) {
    const std::uint64_t length = r.m_nFileLength;
    scan::FileWindow window(r.m_pstFile, length, scan::kChunk, F.maxSpan, F.size);
    scan::HeadInflater inflater;
    // 4 KB files encode their blocks before compressing them: the inflated
    // bytes are decoded by the header's own encoding byte.
    const std::uint8_t fileMethod = F.inflated ? r.FileCryptMethod() : 0;
    std::uint64_t t = 0, limit = 0, lastEnd = 0;
    while (t + F.size <= window.Length() && IsBusy()) {
        if (t >= limit) limit = window.MoveTo(t);
        progress.At(t);
        const std::uint64_t stop = std::min({limit, t + kPollStep, window.Length() - F.size + 1});
        for (; t < stop; ++t) {
            const std::uint8_t* q = window.At(t);
            // Cheap tests first.
            if (!scan::MayEndHeapBlock(F, q)) continue;
            const scan::Trailer trailer = scan::ParseTrailer(F, q);
            const std::uint16_t cb = trailer.cb;
            const std::uint64_t end = t + F.size;
            const std::uint64_t span = scan::BlockSpan(F, cb);
            if (span > end) continue;
            const std::uint64_t start = end - span;
            if (start < lastEnd || !window.Has(start, cb)) continue;
            if (!StoredBlockOpensHeap(r, F, trailer, window.At(start), fileMethod, inflater)) continue;
            r.m_heapBlockHit = HeapBlockHit{start, cb};
            r.m_heapBlockHits.push_back(r.m_heapBlockHit);
            lastEnd = end;
            t = end - 1;  // go on right after the block
        }
    }
}

bool IsAnsiReader(const PstClass& r) { return dynamic_cast<const Pst32Class*>(&r) != nullptr; }

// A hit's stored bytes against the CRC of the trailer that names their size
// (a CRC of 0 is none stored); a mismatch is noted as damage.
void CheckHitCrc(PstClass& r, const scan::TrailerForm& form, const std::uint8_t* trailer, const Bytes& stored) {
    if (!r.m_pDamageLog) return;
    const scan::Trailer t = scan::ParseTrailer(form, trailer);
    if (t.cb != stored.size()) return;
    const std::uint32_t crc = scan::Load32(trailer + (form.bidWidth == 4 ? 8 : 4));
    if (crc != 0 && crc != PstCrc32(stored.data(), stored.size())) r.NoteBlockDamage(t.bid, "does not match its CRC");
}

// The plain bytes of a hit (may throw: file errors, allocation).
bool ReadHit(PstClass& r, std::uint64_t offset, std::uint32_t length, Bytes& out) {
    out.clear();
    if (r.m_nFileLength == 0) r.m_nFileLength = r.m_pstFile.Length();
    // Checked before anything is allocated: a hit from a damaged snapshot may
    // name anything.
    if (length == 0 || length > 0xFFFF || !FitsWithin(offset, length, r.m_nFileLength)) return false;
    const std::uint8_t method = r.m_nCryptMethod;
    if (method == 2 || method == 3) {
        const scan::TrailerForm& form = method == 3       ? scan::k4KTrailer
                                        : IsAnsiReader(r) ? scan::kAnsiTrailer
                                                          : scan::kUnicodeTrailer;
        const std::uint64_t span = scan::BlockSpan(form, length);
        if (!FitsWithin(offset, span, r.m_nFileLength)) return false;
        std::uint8_t raw[24];
        if (r.m_pstFile.ReadAt(offset + span - form.size, raw, form.size) != form.size) return false;
        const scan::Trailer t = scan::ParseTrailer(form, raw);
        if (t.cb != length) return false;
        Bytes stored(length);
        if (r.m_pstFile.ReadAt(offset, stored.data(), stored.size()) != stored.size()) return false;
        // Nothing is made of bytes the disk could not read: the trailer gives
        // the key and the size.
        if (r.BytesUnread(offset, length) || r.BytesUnread(offset + span - form.size, form.size)) return false;
        CheckHitCrc(r, form, raw, stored);
        if (method == 2) {
            CyclicCode(stored.data(), stored.size(), static_cast<std::uint32_t>(t.bid));
            out = std::move(stored);
            return true;
        }
        std::copy_n(raw, form.size, r.m_blockTrailer.begin());
        if (t.inflated == t.cb) {
            out = std::move(stored);
        } else {
            out.assign(t.inflated, 0);
            uLongf destLen = t.inflated;
            if (uncompress(out.data(), &destLen, stored.data(), stored.size()) != Z_OK || destLen != t.inflated) {
                out.clear();
                return false;
            }
        }
        const std::uint8_t fileMethod = r.FileCryptMethod();
        if (fileMethod == 1 || fileMethod == 2) r.DecodeBlock(t.bid, out.data(), out.size(), fileMethod);
        return true;
    }
    out.assign(length, 0);
    if (r.m_pstFile.ReadAt(offset, out.data(), out.size()) != out.size()) {
        out.clear();
        return false;
    }
    if (r.BytesUnread(offset, length)) {
        out.clear();
        return false;
    }
    if (r.m_pDamageLog) {
        // The heap found by its header: its block's trailer follows when the
        // heap fills the block.
        const scan::TrailerForm& form = IsAnsiReader(r) ? scan::kAnsiTrailer : scan::kUnicodeTrailer;
        const std::uint64_t span = scan::BlockSpan(form, length);
        std::uint8_t raw[24];
        if (FitsWithin(offset, span, r.m_nFileLength) &&
            r.m_pstFile.ReadAt(offset + span - form.size, raw, form.size) == form.size)
            CheckHitCrc(r, form, raw, out);
    }
    r.DecodeBlock(0, out.data(), out.size(), method);
    return true;
}

}  // namespace

std::vector<HeapBlockHit> PstClass::ScanHeapBlocks(std::uint8_t mode) {
    m_nCryptMethod = mode;
    if (mode == 3) m_b4KPages = 1;  // the heaps of 4 KB files number their items differently
    Guarded(0, [&] {
        m_nFileLength = m_pstFile.Length();
        return 1;
    });
    DeepProgress progress(m_hProgressWnd, m_nFileLength);
    Guarded(0, [&] {
        switch (mode) {
            case 0:
                SignatureScan(*this, false, progress);
                break;
            case 1:
                SignatureScan(*this, true, progress);
                break;
            case 2:
                if (IsAnsiReader(*this))
                    TrailerScan<scan::kAnsiTrailer>(*this, progress);
                else
                    TrailerScan<scan::kUnicodeTrailer>(*this, progress);
                break;
            case 3:
                TrailerScan<scan::k4KTrailer>(*this, progress);
                break;
            default:
                break;
        }
        return 1;
    });
    progress.Done();
    return m_heapBlockHits;
}

bool PstClass::HoldsHeapBlockHit(const HeapBlockHit& hit) {
    return Guarded(false, [&] {
        if (m_nFileLength == 0) m_nFileLength = m_pstFile.Length();
        const std::uint64_t offset = hit.m_offset;
        const std::uint32_t length = hit.m_length;
        if (length == 0 || !FitsWithin(offset, length, m_nFileLength)) return false;
        const std::uint8_t method = m_nCryptMethod;
        if (method == 2 || method == 3) {
            // The trailer at the end of the hit's allocation units, naming
            // its size, and the block's bytes as the scan tested them.
            const scan::TrailerForm& form = method == 3          ? scan::k4KTrailer
                                            : IsAnsiReader(*this) ? scan::kAnsiTrailer
                                                                  : scan::kUnicodeTrailer;
            std::uint8_t raw[24] = {};
            const std::uint64_t span = scan::BlockSpan(form, length);
            if (!FitsWithin(offset, span, m_nFileLength) ||
                m_pstFile.ReadAt(offset + span - form.size, raw, form.size) != form.size ||
                !scan::MayEndHeapBlock(form, raw) || scan::ParseTrailer(form, raw).cb != length)
                return false;
            Bytes stored(length);
            if (m_pstFile.ReadAt(offset, stored.data(), stored.size()) != stored.size()) return false;
            scan::HeadInflater inflater;
            const std::uint8_t fileMethod = method == 3 ? FileCryptMethod() : 0;
            return StoredBlockOpensHeap(*this, form, scan::ParseTrailer(form, raw), stored.data(), fileMethod,
                                        inflater);
        }
        // The heap header's signature and its page map, as the scan tested
        // them, over the bytes the scan had (at most kMaxHit).
        Bytes stored(static_cast<std::size_t>(std::min<std::uint64_t>(kMaxHit, m_nFileLength - offset)));
        if (length > stored.size() || m_pstFile.ReadAt(offset, stored.data(), stored.size()) != stored.size())
            return false;
        auto word = [&](std::uint64_t at) {
            std::uint8_t b[2] = {stored[at], stored[at + 1]};
            if (method == 1) PermuteDecode(b, 2);
            return static_cast<std::uint64_t>(b[0] | (b[1] << 8));
        };
        return stored.size() >= 4 && word(2) == kPlainSig && scan::HeapEnd(stored.size(), word) == length;
    });
}

PstClass::FileSpan PstClass::HeapBlockHitSpan(const HeapBlockHit& hit) const {
    if (hit.m_offset >= m_nFileLength) return FileSpan{hit.m_offset, 0};
    const scan::TrailerForm& form = m_nCryptMethod == 3   ? scan::k4KTrailer
                                    : IsAnsiReader(*this) ? scan::kAnsiTrailer
                                                          : scan::kUnicodeTrailer;
    const std::uint64_t span = std::max<std::uint64_t>(hit.m_length, scan::BlockSpan(form, hit.m_length));
    return FileSpan{hit.m_offset, std::min(span, m_nFileLength - hit.m_offset)};
}

bool PstClass::ReadHeapBlockAt(std::uint64_t offset, std::uint32_t length, Bytes& out) {
    const bool read = Guarded(false, [&] { return ReadHit(*this, offset, length, out); });
    if (!read) out.clear();
    return read;
}

// ---------------------------------------------------------------- what a hit refers to

// What a Deep hit refers to. A hit is an item's property context found at a
// raw offset; its bodies held outside the heap, its recipient and attachment
// tables and its attachments are subnodes ([MS-PST] 2.2.2.8.3.3 SLBLOCK,
// 2.3.3.2 HNID), and its named properties need the name-to-id map (node
// 0x61). The hits themselves are found as before; this ties each of them to
// its subnode level:
//   - through the node index: the node whose data block is the hit's block
//     (or the first block of its data tree) names its subnode block. The
//     index is read from its root, and from the leaf pages found anywhere
//     when the root walk cannot be whole;
//   - else by the subnode blocks no node claims: the one level whose ids,
//     tables and MAPI_TO recipients are what the hit refers to, used only
//     when no other level and no other hit fit alike.
// Reading goes through the block index; without it nothing below a hit can
// be reached, and each item says what it lacks.
namespace deeplink {

constexpr std::uint32_t kRecipientTableNid = 0x692;   // [MS-PST] 2.4.5.2
constexpr std::uint32_t kAttachmentTableNid = 0x671;  // [MS-PST] 2.4.6.1
constexpr std::uint32_t kNidTypeAttachment = 0x05;
constexpr std::uint64_t kNameToIdMapNid = 0x61;       // [MS-PST] 2.4.7
constexpr std::uint16_t kMessageFlags = 0x0E07;       // PidTagMessageFlags
constexpr std::uint32_t kHasAttachments = 0x10;       // MSGFLAG_HASATTACH
constexpr int kMaxBthDepth = 8;

// What one hit's property context refers to outside its heap.
struct HitRefs {
    std::vector<std::pair<std::uint16_t, std::uint32_t>> values;  // property id, subnode id
    bool hasAttachments = false;
    bool hasRecipients = false;
    bool nameMap = false;  // holds the name-to-id map's streams (0x0001, 0x0002, 0x0003)
    bool message = false;  // has a message class (an item, not an attachment object)
    bool read = false;     // the context could be walked
    // PidTagDisplayTo as stored (its text in the heap), when it is there.
    std::optional<Bytes> displayTo;

    std::set<std::uint32_t> Needed() const {
        std::set<std::uint32_t> ids;
        for (const auto& v : values) ids.insert(v.second);
        if (hasAttachments) ids.insert(kAttachmentTableNid);
        if (hasRecipients) ids.insert(kRecipientTableNid);
        return ids;
    }
};

// Value types a property context keeps in the record itself ([MS-PST]
// 2.3.3.3): every other type's record holds an HNID.
bool InlineType(std::uint16_t type) {
    switch (type) {
        case 0x0001: case 0x0002: case 0x0003: case 0x0004: case 0x000A: case 0x000B: return true;
        default: return false;
    }
}

class RefWalk {
public:
    explicit RefWalk(ByteView heap) : m_heap(heap) {}

    std::optional<ByteView> Item(std::uint32_t hid) const {
        if (hid == 0 || (hid & 0x1F) != 0 || !m_heap.Has(0, 8)) return std::nullopt;
        HeapItemRange range;
        if (LookupHeapItem(m_heap, m_heap.U16(0), hid, &range) != 0 || range.m_end < range.m_start)
            return std::nullopt;
        return m_heap.Sub(range.m_start, std::uint64_t(range.m_end) - range.m_start);
    }

    // [MS-PST] 2.3.2 BTH over 2-byte keys and 6-byte records. A node met
    // twice is damage (a tree holds each once); walking it again would let
    // a heap whose index entries name their own node cost exponential time.
    bool Walk(std::uint32_t hid, int levels, HitRefs& out) {
        if (!m_seen.insert(hid).second) return false;
        const auto node = Item(hid);
        if (!node) return false;
        const unsigned size = levels > 0 ? 6 : 8;
        for (std::uint64_t at = 0; at + size <= node->size(); at += size) {
            const std::uint16_t id = node->U16(at);
            if (levels > 0) {
                if (!Walk(node->U32(at + 2), levels - 1, out)) return false;
                continue;
            }
            const std::uint16_t type = node->U16(at + 2);
            const std::uint32_t value = node->U32(at + 4);
            if (id == kMessageFlags && type == 0x0003 && (value & kHasAttachments)) out.hasAttachments = true;
            if (id == 0x0E04 && !InlineType(type)) {
                if (value == 0) {
                    out.displayTo = Bytes();
                } else if ((value & 0x1F) == 0) {
                    if (const auto text = Item(value)) out.displayTo = text->Copy();
                }
            }
            if ((id == 0x0E02 || id == 0x0E03 || id == 0x0E04) && !InlineType(type) && value != 0) {
                // Display To, Cc or Bcc not empty: the item has recipients.
                if ((value & 0x1F) != 0) {
                    out.hasRecipients = true;
                } else if (const auto text = Item(value); text && !text->empty() &&
                                                         !(text->size() <= 2 && text->U8(0) == 0)) {
                    out.hasRecipients = true;
                }
            }
            if (id >= 0x0001 && id <= 0x0003) m_mapStreams |= 1u << id;
            if (id == 0x001A) out.message = true;  // PidTagMessageClass
            if (!InlineType(type) && (value & 0x1F) != 0) out.values.emplace_back(id, value);
        }
        return true;
    }

    HitRefs Read() {
        HitRefs out;
        if (!m_heap.Has(0, 8) || m_heap.U8(2) != 0xEC || m_heap.U8(3) != 0xBC) return out;
        const auto header = Item(m_heap.U32(4));
        if (!header || !header->Has(0, 8) || header->U8(0) != 0xB5 || header->U8(1) != 2 || header->U8(2) != 6)
            return out;
        const int levels = header->U8(3);
        if (levels > kMaxBthDepth) return out;
        const std::uint32_t root = header->U32(4);
        out.read = root == 0 || Walk(root, levels, out);
        out.nameMap = m_mapStreams == 0x0E;
        return out;
    }

private:
    ByteView m_heap;
    unsigned m_mapStreams = 0;
    std::unordered_set<std::uint32_t> m_seen;  // BTH nodes walked
};

HitRefs ReadRefs(ByteView heap) { return RefWalk(heap).Read(); }

// How a missing part is named in the log.
std::string PartName(std::uint16_t id) {
    switch (id) {
        case 0x1000: return "its text body";
        case 0x1013: return "its HTML body";
        case 0x1009: return "its RTF body";
        case 0x0E04: case 0x0E03: case 0x0E02: return "its recipient names";
        default: break;
    }
    char text[48];
    std::snprintf(text, sizeof text, "its property 0x%04X", id);
    return text;
}

// A subnode block that may be the top of a message's level.
struct LevelCandidate {
    BlockDescriptor block;
    std::vector<std::uint32_t> nids;  // the level's ids, sorted
    SubnodeList level;
    std::optional<std::vector<Bytes>> toNames;  // display names of its MAPI_TO recipients, once read
};

// A display-to text (as stored) as the sorted list of the names it joins
// with "; ", each as stored; what a level's recipient table must hold as its
// MAPI_TO rows.
std::vector<Bytes> SplitDisplayTo(const Bytes& text, bool wide) {
    std::vector<Bytes> names;
    const std::size_t unit = wide ? 2 : 1;
    Bytes current;
    auto at = [&](std::size_t i) -> unsigned { return wide ? text[i] | (text[i + 1] << 8) : text[i]; };
    for (std::size_t i = 0; i + unit <= text.size(); i += unit) {
        const unsigned c = at(i);
        if (c == 0) break;
        if (c == ';') {
            names.push_back(std::move(current));
            current.clear();
            if (i + 2 * unit <= text.size() && at(i + unit) == ' ') i += unit;
            continue;
        }
        current.insert(current.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                       text.begin() + static_cast<std::ptrdiff_t>(i + unit));
    }
    if (!current.empty() || !names.empty()) names.push_back(std::move(current));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace deeplink

MessageSummary* PstClass::ReadMessageSummaryAt(std::uint64_t offset, std::uint32_t length) {
    Bytes data;
    bool read = false;
    try {
        read = ReadHit(*this, offset, length, data);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (...) {
        read = false;
    }
    // What the hit is tied to (PrepareDeepLinks): its subnode level, read
    // as a Standard row reads its node's, and the data tree of a context
    // that does not fit one block. A hit tied to nothing costs no read.
    DeepHitLink link;
    SubnodeList level;
    if (read) Guarded(0, [&] {
        if (const DeepHitLink* found = DeepLinkOf(offset)) link = *found;
        ReadDeepHitLevel(link, level);
        return 1;
    });
    MessageSummary* summary = nullptr;
    if (read && link.bidTree) {
        // The row of the whole context: the hit is only its first block,
        // which may hold none of the subject, the sender or the class.
        summary = Guarded<MessageSummary*>(nullptr, [&]() -> MessageSummary* {
            const BlockDescriptor* tree = LookupBlock(link.bidTree);
            if (!tree) return nullptr;
            const BlockDescriptor block = *tree;  // the lookup's buffer is shared
            Bytes xblock;
            if (!ReadBlockBytes(block, xblock, false)) return nullptr;
            return ParseMessageSummaryXBlock(m_ppNamedProps.get(), std::move(xblock), &level);
        });
    }
    if (read && !summary)
        summary = Guarded<MessageSummary*>(
            nullptr, [&] { return ParseMessageSummary(m_ppNamedProps.get(), std::move(data), &level); });
    if (!summary) {
        *m_summary = MessageSummary{};
        m_summary->m_displayTo = u"unknown";
        m_summary->m_sender = u"unknown";
        m_summary->m_subject = u"unknown";
        summary = m_summary.get();
    }
    // As in a Standard row: the level holds an attachment table.
    summary->m_hasAttachments = FindSubnode(&level, deeplink::kAttachmentTableNid) ? 1 : 0;
    return summary;
}

std::vector<std::string> PstClass::DeepHitLostParts(ByteView heap, const SubnodeList& level) {
    std::vector<std::string> lost;
    const deeplink::HitRefs refs = deeplink::ReadRefs(heap);
    if (!refs.read) return lost;
    std::set<std::uint16_t> named;
    for (const auto& [id, nid] : refs.values)
        if (!FindSubnodeEntry(&level, nid) && named.insert(id).second)
            lost.push_back(deeplink::PartName(id) + std::string(kPartNotFound));
    if (refs.hasRecipients && !FindSubnodeEntry(&level, deeplink::kRecipientTableNid))
        lost.push_back("its recipients" + std::string(kPartNotFound));
    if (refs.hasAttachments && !FindSubnodeEntry(&level, deeplink::kAttachmentTableNid))
        lost.push_back("its attachments" + std::string(kPartNotFound));
    return lost;
}

void PstClass::ReadDeepHitLevel(const DeepHitLink& link, SubnodeList& level) {
    level.clear();
    if (link.bidSub == 0) return;
    const BlockDescriptor* d = LookupBlock(link.bidSub);
    if (!d) return;
    const BlockDescriptor block = *d;  // the lookup's buffer is shared
    PartScope part(*this, ItemPartLabel(*this, "its subnodes"));
    ReadSubnodeBlock(block, level);
}

const DeepHitLink* PstClass::DeepLinkOf(std::uint64_t offset) {
    // A reader without hits (one that reads a context at an offset of its
    // own) has nothing to tie.
    if (m_heapBlockHits.empty()) return nullptr;
    if (!m_bDeepLinksReady || m_deepLinks.size() != m_heapBlockHits.size()) PrepareDeepLinks();
    if (m_deepLinks.size() != m_heapBlockHits.size()) return nullptr;
    auto it = std::lower_bound(m_heapBlockHits.begin(), m_heapBlockHits.end(), offset,
                               [](const HeapBlockHit& h, std::uint64_t at) { return h.m_offset < at; });
    if (it == m_heapBlockHits.end() || it->m_offset != offset)
        it = std::find_if(m_heapBlockHits.begin(), m_heapBlockHits.end(),
                          [&](const HeapBlockHit& h) { return h.m_offset == offset; });
    if (it == m_heapBlockHits.end()) return nullptr;
    return &m_deepLinks[static_cast<std::size_t>(it - m_heapBlockHits.begin())];
}

int PstClass::PrepareDeepLinks() {
    // Reads of the whole file, not of the item that may have asked.
    DamageScope quiet(*this, nullptr);
    m_bDeepLinksReady = true;
    m_deepLinks.assign(m_heapBlockHits.size(), DeepHitLink{});
    m_deepNameMapHit.reset();
    if (m_nFileLength == 0) Guarded(0, [&] {
        m_nFileLength = m_pstFile.Length();
        return 1;
    });
    MessageTarget* const target = m_hProgressWnd;
    // What a stop left unread is no damage of the file: a stopped run tells
    // nothing of what it could not read. Nor does a run during which the
    // file went: what its indexes seem to lack is the file's going, which
    // the scan's end names.
    auto log = [&](const char* line) {
        if (!target || !IsBusy() || !m_pstFile.GoneText().empty()) return;
        std::u16string text;
        for (const char* p = line; *p; ++p) text.push_back(static_cast<unsigned char>(*p));
        target->Log(text);
    };
    const bool ansi = ltp::IsAnsiReader(*this);
    const std::uint8_t method = m_nCryptMethod;
    const std::uint8_t fourK = m_b4KPages;
    // Reads the reader's indexes quietly (a root that cannot be read is what
    // Deep mode is for) and puts back what the header read changes.
    auto quietly = [&](auto&& read) {
        m_hProgressWnd = nullptr;
        Guarded(0, [&] { return read(); });
        m_nCryptMethod = method;
        if (fourK) m_b4KPages = 1;
        InvalidateNodeLookup();
        m_hProgressWnd = target;
    };

    // The file's own indexes from their roots. A reader that has them
    // already keeps them.
    bool indexesWhole = m_nodes.size() > 1;
    const bool ownIndexes = m_blockMap.empty() && m_nodes.size() <= 1;
    if (ownIndexes) {
        quietly([&] {
            if (ReadHeader(method) != 1) return 0;
            const bool nodesWhole = BuildNodeIndex() == 1;
            if (nodesWhole) m_nodeMap.clear();  // only the node list is read from here on
            indexesWhole = BuildBlockIndex() == 1 && nodesWhole;
            return 1;
        });
    }

    // Hits by offset: the scan gives them in order; a snapshot may not.
    const bool sorted =
        std::is_sorted(m_heapBlockHits.begin(), m_heapBlockHits.end(),
                       [](const HeapBlockHit& x, const HeapBlockHit& y) { return x.m_offset < y.m_offset; });
    std::vector<std::pair<std::uint64_t, std::size_t>> byOffset;
    if (!sorted) {
        byOffset.reserve(m_heapBlockHits.size());
        for (std::size_t i = 0; i < m_heapBlockHits.size(); ++i) byOffset.emplace_back(m_heapBlockHits[i].m_offset, i);
        std::sort(byOffset.begin(), byOffset.end());
    }
    auto hitAt = [&](std::uint64_t ib) -> std::optional<std::size_t> {
        const std::uint64_t raw = AdjustOffset(ib);
        if (sorted) {
            auto it = std::lower_bound(m_heapBlockHits.begin(), m_heapBlockHits.end(), raw,
                                       [](const HeapBlockHit& h, std::uint64_t at) { return h.m_offset < at; });
            if (it == m_heapBlockHits.end() || it->m_offset != raw) return std::nullopt;
            return static_cast<std::size_t>(it - m_heapBlockHits.begin());
        }
        auto it = std::lower_bound(byOffset.begin(), byOffset.end(), std::make_pair(raw, std::size_t(0)));
        if (it == byOffset.end() || it->first != raw) return std::nullopt;
        return it->second;
    };

    // Through the node index: the node whose data block is the hit's (or
    // the first block of whose data tree it is). The first node holds it.
    auto linkByNodes = [&] {
        Guarded(0, [&] {
            for (const NodeRecord& node : m_nodes) {
                if (node.m_bidData == 0) continue;
                std::uint64_t bid = node.m_bidData;
                for (int depth = 0; depth < 2 && IsInternalBid(bid); ++depth) {
                    const BlockDescriptor* x = LookupBlock(bid);
                    Bytes tree;
                    if (!x || !ReadBlockBytes(BlockDescriptor(*x), tree, false)) break;
                    const ByteView t(tree);
                    const std::uint64_t width = ansi ? 4 : 8;
                    if (!t.Has(0, 8 + width) || t.U8(0) != 0x01 || t.U16(2) == 0) break;
                    bid = width == 4 ? t.U32(8) : t.U64(8);
                }
                if (IsInternalBid(bid)) continue;
                const BlockDescriptor* d = LookupBlock(bid);
                if (!d) continue;
                const auto hit = hitAt(d->m_ib);
                if (!hit || m_deepLinks[*hit].nid != 0) continue;
                DeepHitLink& link = m_deepLinks[*hit];
                link.nid = node.m_nid;
                link.bidTree = bid != node.m_bidData ? node.m_bidData : 0;
                link.bidSub = node.m_bidSub && LookupBlock(node.m_bidSub) ? node.m_bidSub : 0;
            }
            return 1;
        });
    };
    // The hits no node holds that refer to subnodes: items whose node is
    // lost, embedded messages, older copies.
    std::vector<std::pair<std::size_t, deeplink::HitRefs>> wanting;
    auto findWanting = [&] {
        wanting.clear();
        Guarded(0, [&] {
            for (std::size_t i = 0; i < m_heapBlockHits.size() && IsBusy(); ++i) {
                if (m_deepLinks[i].nid != 0) continue;
                Bytes heap;
                if (!ReadHeapBlockAt(m_heapBlockHits[i].m_offset, m_heapBlockHits[i].m_length, heap)) continue;
                deeplink::HitRefs refs = deeplink::ReadRefs(ByteView(heap));
                // Attachment objects are no items: their levels lie below a
                // message's, found through it.
                if (refs.read && (refs.message || refs.nameMap) && !refs.Needed().empty())
                    wanting.emplace_back(i, std::move(refs));
            }
            return 1;
        });
    };
    linkByNodes();
    findWanting();

    // A B-tree that could not be walked whole from its root, or hits that
    // no node holds: the leaf pages found anywhere in the file, as Advanced
    // mode reads them, give the nodes of the rest.
    const bool mapNode = std::any_of(m_nodes.begin(), m_nodes.end(),
                                     [](const NodeRecord& n) { return n.m_nid == deeplink::kNameToIdMapNid; });
    if (ownIndexes && (!indexesWhole || !wanting.empty() || !mapNode)) {
        quietly([&] { return ScanPages(method); });
        linkByNodes();
        if (!wanting.empty()) findWanting();
    }
    if (ownIndexes && m_nodes.size() > 1) Guarded(0, [&] { return LoadStoreRecordKey(0x21); });
    if (m_blockMap.empty())
        log("The block index of the file cannot be read: what the found items keep outside their own block "
            "cannot be reached.");
    else if (!indexesWhole)
        log("The indexes of the file cannot be read whole from their roots: the found items are tied to the "
            "nodes of the pages found anywhere, the others' subnodes matched by their ids.");

    // The subnode blocks no node claims, matched by the ids the hits refer to.
    if (!wanting.empty() && !m_blockMap.empty()) Guarded(0, [&] {
        std::unordered_set<std::uint64_t> levelsOfNodes;
        for (const NodeRecord& node : m_nodes)
            if (node.m_bidSub) levelsOfNodes.insert(BlockKey(node.m_bidSub));
        std::vector<deeplink::LevelCandidate> candidates;
        std::unordered_set<std::uint64_t> nested;
        for (const auto& [key, record] : m_blockMap) {
            if (!IsBusy()) return 1;
            if (key == kBlockMapSentinel) continue;
            const BlockRecord rec = ReadBlockRecord(record);
            if (!IsInternalBid(rec.m_bid) || levelsOfNodes.count(BlockKey(rec.m_bid))) continue;
            const BlockDescriptor* d = LookupBlock(rec.m_bid);
            if (!d) continue;
            const BlockDescriptor block = *d;
            Bytes raw;
            if (!ReadBlockBytes(block, raw, false) || raw.size() < 8 || raw[0] != 0x02) continue;
            const ByteView b(raw);
            if (raw[1] == 1) {
                // An SIBLOCK: its SLBLOCKs are parts of its level, not levels.
                const std::uint64_t first = ansi ? 4 : 8, size = ansi ? 8 : 16;
                for (std::uint64_t at = first, n = 0; n < b.U16(2) && b.Has(at, size); at += size, ++n)
                    nested.insert(BlockKey(ansi ? b.U32(at + 4) : b.U64(at + 8)));
            }
            deeplink::LevelCandidate c;
            c.block = block;
            if (!ReadSubnodeBlock(block, c.level) || c.level.empty()) continue;
            for (const SubnodeEntry& e : c.level) {
                c.nids.push_back(e.m_nid);
                if (e.m_bidSub) nested.insert(BlockKey(e.m_bidSub));  // an attachment's own level
            }
            std::sort(c.nids.begin(), c.nids.end());
            candidates.push_back(std::move(c));
        }
        std::erase_if(candidates,
                      [&](const deeplink::LevelCandidate& c) { return nested.count(BlockKey(c.block.m_bid)) != 0; });
        if (candidates.empty()) return 1;

        // The MAPI_TO names of a level's recipient table, sorted.
        auto toNames = [&](deeplink::LevelCandidate& c) -> const std::vector<Bytes>& {
            if (c.toNames) return *c.toNames;
            c.toNames.emplace();
            const SubnodeEntry* table = FindSubnodeEntry(&c.level, deeplink::kRecipientTableNid);
            if (!table) return *c.toNames;
            SubnodeList tableLevel;
            ReadNestedSubnodes(*table, tableLevel);
            Bytes buffer;
            PropertyRowList rows;
            if (IsInternalBid(table->m_block.m_bid)) {
                if (ReadBlockBytes(table->m_block, buffer, false))
                    rows = ReadTableOverXBlock(nullptr, std::move(buffer), &tableLevel);
            } else if (ReadBlockBytes(table->m_block, buffer, true)) {
                rows = ParsePropertyBuffer(nullptr, std::move(buffer), &tableLevel);
            }
            for (const PropertyRow& row : rows) {
                const PropertyValue* name = nullptr;
                std::uint32_t type = 0;
                for (const PropertyValue& v : row.m_values) {
                    if (v.m_rawId == 0x3001 && v.m_bHasData) name = &v;
                    if (v.m_rawId == 0x0C15 && v.m_data.size() >= 4) type = ByteView(v.m_data).U32(0);
                }
                if (type != 1 || !name) continue;
                Bytes text = name->m_data;
                while (!text.empty() && text.back() == 0) text.pop_back();
                if (!ansi && text.size() % 2) text.push_back(0);
                c.toNames->push_back(std::move(text));
            }
            std::sort(c.toNames->begin(), c.toNames->end());
            return *c.toNames;
        };

        // Levels sorted by what a hit can tell of them: the ids besides the
        // recipient table and the attachment objects, whether those are
        // there, and the names of the MAPI_TO recipients.
        struct Shape {
            std::vector<std::uint32_t> ids;
            bool recipients = false, attachments = false;
            std::vector<Bytes> to;
            bool operator<(const Shape& o) const {
                return std::tie(ids, recipients, attachments, to) < std::tie(o.ids, o.recipients, o.attachments, o.to);
            }
        };
        std::map<Shape, std::vector<std::size_t>> levelsByShape;
        for (std::size_t k = 0; k < candidates.size() && IsBusy(); ++k) {
            Shape shape;
            for (std::uint32_t id : candidates[k].nids) {
                if (id == deeplink::kRecipientTableNid) shape.recipients = true;
                else if ((id & 0x1F) == deeplink::kNidTypeAttachment) shape.attachments = true;
                else shape.ids.push_back(id);
            }
            shape.to = toNames(candidates[k]);
            levelsByShape[shape].push_back(k);
            candidates[k].level = {};  // only its block is wanted from here on
            candidates[k].toNames.reset();
        }
        // The shapes each hit fits; a level is used only where its shape
        // holds that one level and only that hit fits it.
        std::vector<std::vector<const std::vector<std::size_t>*>> fits(wanting.size());
        std::map<const std::vector<std::size_t>*, std::size_t> fitters;
        for (std::size_t w = 0; w < wanting.size() && IsBusy(); ++w) {
            const deeplink::HitRefs& refs = wanting[w].second;
            if (m_deepLinks[wanting[w].first].nid != 0 || (refs.hasRecipients && !refs.displayTo)) continue;
            Shape shape;
            for (std::uint32_t id : refs.Needed())
                if (id != deeplink::kRecipientTableNid) shape.ids.push_back(id);
            if (refs.displayTo) shape.to = deeplink::SplitDisplayTo(*refs.displayTo, !ansi);
            for (const bool recipients : {true, false}) {
                if (!recipients && refs.hasRecipients) continue;
                for (const bool attachments : {true, false}) {
                    if (attachments && !refs.hasAttachments) continue;
                    shape.recipients = recipients;
                    shape.attachments = attachments;
                    const auto it = levelsByShape.find(shape);
                    if (it == levelsByShape.end()) continue;
                    fits[w].push_back(&it->second);
                    ++fitters[&it->second];
                }
            }
        }
        for (std::size_t w = 0; w < wanting.size(); ++w) {
            if (fits[w].size() != 1 || fits[w][0]->size() != 1 || fitters[fits[w][0]] != 1) continue;
            DeepHitLink& link = m_deepLinks[wanting[w].first];
            link.bidSub = candidates[fits[w][0]->front()].block.m_bid;
            link.matched = true;
        }
        return 1;
    });

    // The name-to-id map: node 0x61, else its context among the hits.
    const bool haveMap = m_ppNamedProps && !m_ppNamedProps->empty();
    if (!haveMap && LoadNamedPropertyMap() != 1) {
        Guarded(0, [&] {
            for (std::size_t i = 0; i < m_heapBlockHits.size() && IsBusy(); ++i) {
                Bytes heap;
                if (!ReadHeapBlockAt(m_heapBlockHits[i].m_offset, m_heapBlockHits[i].m_length, heap)) continue;
                if (!deeplink::ReadRefs(ByteView(heap)).nameMap) continue;
                SubnodeList level;
                ReadDeepHitLevel(m_deepLinks[i], level);
                if (LoadNamedPropertyMapFrom(std::move(heap), level) == 1) {
                    m_deepNameMapHit = i;
                    return 1;
                }
            }
            return 0;
        });
        if (!m_deepNameMapHit)
            log("The name-to-id map of the file cannot be read: named properties (appointment times and places, "
                "contact addresses, categories) are left out of the found items.");
    } else if (m_ppNamedProps && !m_ppNamedProps->empty()) {
        // The map's own hit, for the readers that take the map whole.
        for (std::size_t i = 0; i < m_deepLinks.size(); ++i)
            if (m_deepLinks[i].nid == deeplink::kNameToIdMapNid) m_deepNameMapHit = i;
    }
    // What the hits need of the node index is in their links now; a Deep
    // reader keeps no node list (as before), which spares its memory.
    std::vector<NodeRecord>().swap(m_nodes);
    m_nodeMap.clear();
    InvalidateNodeLookup();
    return 1;
}

}  // namespace qt

// Helpers of the recovery scans (adjustment search, page and block scans,
// Deep scan): a window that slides over the file so that every byte is read
// once, in large chunks, and the block-trailer forms of the three layouts.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/services.h"

namespace qt::scan {

// Bytes read per refill of a window.
inline constexpr std::size_t kChunk = std::size_t(8) << 20;

// A window over [Start(), End()) of a file. MoveTo(p) makes the window cover
// p with `behind` bytes before it and `ahead` bytes after the positions the
// caller tests; bytes it already holds are moved, never read again, so a scan
// that only moves forward reads each byte of the file once.
class FileWindow {
public:
    FileWindow(const PlatformFile& file, std::uint64_t length, std::size_t chunk, std::size_t behind,
               std::size_t ahead)
        : m_file(file),
          m_length(length),
          m_chunk(chunk),
          m_behind(behind),
          m_ahead(ahead),
          m_buf(static_cast<std::size_t>(
              std::min<std::uint64_t>(length, std::uint64_t(chunk) + behind + ahead))) {}

    // Covers [p - behind, p + chunk + ahead), cut to the file, and returns the
    // end of the positions that may be tested before the next move: each of
    // them has its full `ahead` bytes inside the window, or the file ends
    // inside the window.
    std::uint64_t MoveTo(std::uint64_t p) {
        const std::uint64_t newStart = p > m_behind ? p - m_behind : 0;
        if (newStart >= m_length) {
            m_start = newStart;
            m_size = 0;
            return p;
        }
        const std::uint64_t want = std::uint64_t(m_chunk) + m_behind + m_ahead;
        const std::uint64_t newEnd = newStart + std::min(want, m_length - newStart);
        std::size_t kept = 0;
        const std::uint64_t end = m_start + m_size;
        if (newStart >= m_start && newStart < end) {
            kept = static_cast<std::size_t>(std::min(end, newEnd) - newStart);
            std::memmove(m_buf.data(), m_buf.data() + (newStart - m_start), kept);
        }
        m_start = newStart;
        const std::size_t need = static_cast<std::size_t>(newEnd - newStart);
        std::size_t got = kept;
        if (need > kept) got += m_file.ReadAt(newStart + kept, m_buf.data() + kept, need - kept);
        m_size = got;
        if (got < need) m_length = newStart + got;  // the file ended early
        const std::uint64_t stop = m_start + m_size;
        if (stop >= m_length) return m_length;
        return std::max(p + 1, stop - m_ahead);
    }

    std::uint64_t Start() const { return m_start; }
    std::uint64_t End() const { return m_start + m_size; }
    std::uint64_t Length() const { return m_length; }
    // True when [off, off + n) lies inside the window.
    bool Has(std::uint64_t off, std::uint64_t n) const {
        return off >= m_start && FitsWithin(off - m_start, n, m_size);
    }
    // The bytes at file offset off; the caller has checked Has(off, n).
    const std::uint8_t* At(std::uint64_t off) const { return m_buf.data() + (off - m_start); }

private:
    const PlatformFile& m_file;
    std::uint64_t m_length;
    std::size_t m_chunk, m_behind, m_ahead;
    std::vector<std::uint8_t> m_buf;
    std::uint64_t m_start = 0;
    std::size_t m_size = 0;
};

// Sends progress to the reader's window, never the same position twice in a
// row (a scan of a large file would otherwise send the same value thousands of
// times).
class Progress {
public:
    explicit Progress(MessageTarget* target) : m_target(target) {}
    void Range(std::uint64_t high) {
        SendTo(m_target, UWM_PROGRESS_RANGE, 0, static_cast<std::int64_t>(high));
        Pos(0);
    }
    void Pos(std::uint64_t pos) {
        if (m_sent && pos == m_last) return;
        SendTo(m_target, UWM_PROGRESS_POS, pos, 0);
        m_sent = true;
        m_last = pos;
    }

private:
    MessageTarget* m_target;
    bool m_sent = false;
    std::uint64_t m_last = 0;
};

// [MS-PST] 2.2.2.8.1 BLOCKTRAILER: the last bytes of a block's last
// allocation unit. 512-byte layouts allocate 64-byte units; the 4 KB layout
// allocates 512-byte units and adds the inflated size of the block.
struct TrailerForm {
    unsigned unit;      // allocation unit
    unsigned size;      // bytes of the trailer
    unsigned bidAt;     // where the block id lies inside the trailer
    unsigned bidWidth;  // 4 or 8
    bool inflated;      // the trailer carries the inflated size (u16 at 18)
    unsigned maxSpan;   // most bytes a block takes, trailer included
};
// Unicode: cb u16, wSig u16, dwCRC u32, bid u64.
inline constexpr TrailerForm kUnicodeTrailer{64, 16, 8, 8, false, 0x2040};
// ANSI: cb u16, wSig u16, bid u32, dwCRC u32.
inline constexpr TrailerForm kAnsiTrailer{64, 12, 4, 4, false, 0x2040};
// 4 KB pages: cb u16, wSig u16, dwCRC u32, bid u64, u16, inflated size u16, u32.
inline constexpr TrailerForm k4KTrailer{512, 24, 8, 8, true, 0x10000};

// Little-endian loads from bytes the caller has checked.
inline std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Load32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline std::uint64_t Load64(const std::uint8_t* p) { return Load32(p) | std::uint64_t(Load32(p + 4)) << 32; }

// What a trailer names.
struct Trailer {
    std::uint16_t cb = 0;  // stored size
    std::uint64_t bid = 0;
    std::uint16_t inflated = 0;  // 4 KB layout: size after inflation; else cb
};

inline Trailer ParseTrailer(const TrailerForm& form, const std::uint8_t* t) {
    Trailer r;
    r.cb = Load16(t);
    r.bid = form.bidWidth == 8 ? Load64(t + form.bidAt) : Load32(t + form.bidAt);
    r.inflated = form.inflated ? Load16(t + 18) : r.cb;
    return r;
}

// Bytes a block of cb stored bytes takes, its trailer included.
inline std::uint64_t BlockSpan(const TrailerForm& form, std::uint64_t cb) {
    return (cb + form.size + form.unit - 1) / form.unit * form.unit;
}

// [MS-PST] 2.3.1.2 HNHDR: ibHnpm u16, bSig 0xEC, bClientSig 0xBC (property
// context).
inline constexpr std::uint8_t kHeapSig = 0xEC, kPcClientSig = 0xBC;
// The smallest heap: the 12-byte header and a page map of 4 bytes.
inline constexpr std::uint64_t kMinHeap = 16;

// True when the first four plain bytes of a block open a property-context
// heap whose page map lies inside the block.
inline bool OpensPropertyContext(const std::uint8_t* head, std::uint64_t size) {
    if (head[2] != kHeapSig || head[3] != kPcClientSig) return false;
    const std::uint64_t ibHnpm = head[0] | (head[1] << 8);
    return ibHnpm >= 12 && ibHnpm + 4 <= size;
}

// Plain and permuted files: where the property-context heap that starts at
// p ends, found through its page map ([MS-PST] 2.3.1.5 HNPAGEMAP: cAlloc,
// cFree, rgibAlloc[cAlloc + 1]) at p + ibHnpm, whose last entry is where the
// last allocation ends: ibHnpm itself, or one less when the page map was
// moved to an even offset. 0 when the bytes at p are no such heap. p holds
// `avail` bytes; `word` gives the plain u16 at an offset from p.
template <typename Word>
std::uint64_t HeapEnd(std::uint64_t avail, Word word) {
    const std::uint64_t ibHnpm = word(0);
    if (ibHnpm < 12 || ibHnpm + 6 > avail) return 0;
    const std::uint64_t end = ibHnpm + 4 + 2 * (word(ibHnpm) + 1);
    if (end > avail) return 0;
    const std::uint64_t last = word(end - 2);
    return last == ibHnpm || last == ibHnpm - 1 ? end : 0;
}

// The cheap tests of a trailer that may end a heap's block: a data block id
// (not internal, never 0, far below 2^48) and sizes that fit a heap.
inline bool MayEndHeapBlock(const TrailerForm& form, const std::uint8_t* raw) {
    if (form.bidWidth == 8 && Load16(raw + form.bidAt + 6) != 0) return false;
    const std::uint16_t cb = Load16(raw);
    if (cb < (form.inflated ? 1 : kMinHeap) || cb > form.maxSpan - form.size) return false;
    const std::uint64_t bid = form.bidWidth == 8 ? Load64(raw + form.bidAt) : Load32(raw + form.bidAt);
    if (bid == 0 || (bid & 2) != 0) return false;
    return (form.inflated ? Load16(raw + 18) : cb) >= kMinHeap;
}

// Inflates the first bytes of a zlib stream, reusing one stream state.
class HeadInflater {
public:
    HeadInflater() { m_ok = inflateInit(&m_z) == Z_OK; }
    ~HeadInflater() {
        if (m_ok) inflateEnd(&m_z);
    }
    HeadInflater(const HeadInflater&) = delete;
    HeadInflater& operator=(const HeadInflater&) = delete;

    // Fills out[0..n) from the stream in [in, in + cb); false when the stream
    // does not give n bytes.
    bool Head(const std::uint8_t* in, std::size_t cb, std::uint8_t* out, unsigned n) {
        if (!m_ok || cb < 2) return false;
        // RFC 1950 header: deflate, a window of at most 32 KB, no dictionary.
        if ((in[0] & 0x0F) != 8 || (in[0] >> 4) > 7 || (in[1] & 0x20) != 0 ||
            ((in[0] << 8) | in[1]) % 31 != 0)
            return false;
        if (inflateReset(&m_z) != Z_OK) return false;
        m_z.next_in = const_cast<Bytef*>(in);  // zlib's interface is not const
        m_z.avail_in = static_cast<uInt>(cb);
        m_z.next_out = out;
        m_z.avail_out = n;
        const int rc = inflate(&m_z, Z_SYNC_FLUSH);
        return (rc == Z_OK || rc == Z_STREAM_END) && m_z.avail_out == 0;
    }

private:
    z_stream m_z{};
    bool m_ok = false;
};

}  // namespace qt::scan

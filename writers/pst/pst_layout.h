// What differs between the three on-disk layouts the fixture builder writes:
// one traits value per layout, read by the writers (no layout is handled by
// code of its own).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qt::pst {

enum class Layout {
    Ansi,       // wVer 14: 32-bit ids and offsets, 512-byte pages
    Unicode,    // wVer 23: 64-bit ids and offsets, 512-byte pages
    Unicode4k,  // wVer 36: 64-bit, 4 KB pages, 512-byte block alignment, zlib blocks
};

enum class Encoding : std::uint8_t { None = 0, Permute = 1, Cyclic = 2 };  // bCryptMethod

struct LayoutTraits {
    Layout layout;
    std::uint16_t wVer;
    unsigned idSize;                 // width of a BID and of a file offset (IB)
    std::size_t headerSize;          // bytes of HEADER the CRCs and fields cover
    // Pages. [MS-PST] 2.2.2.7 (512-byte pages); the 4 KB form was read off real files.
    std::size_t pageSize;
    std::size_t pageTrailerSize;     // PAGETRAILER (4 KB: 8 more bytes, always 1 in real files)
    std::size_t btEntryBytes;        // room for rgentries in a BTPAGE
    bool wideEntryCounts;            // cEnt and cEntMax are 16-bit (4 KB pages)
    std::size_t nbtEntrySize, bbtEntrySize, btEntrySize;
    // Blocks. [MS-PST] 2.2.2.8
    std::size_t blockAlign;
    std::size_t blockTrailerSize;    // BLOCKTRAILER (4 KB: then 2 bytes, cbInflated, 4 bytes of padding)
    std::size_t maxBlockData;        // largest cb of one block
    std::size_t slEntrySize, siEntrySize;
    std::size_t slHeaderSize;        // SLBLOCK/SIBLOCK header (Unicode has dwPadding)
    bool compressesBlocks;           // zlib data blocks with an inflated size
    // Allocation maps. [MS-PST] 2.2.2.7.2 - 2.2.2.7.4
    std::uint64_t firstAMap;         // first AMap page; later ones follow every amapSpan bytes
    std::uint64_t amapSpan;          // bytes one AMap page describes (its own page included)
    std::size_t amapUnit;            // bytes per AMap bit
    std::size_t amapPadding;         // bytes before rgbAMapBits (ANSI: dwPadding)
    bool hasPMap;                    // a PMap page after every eighth AMap
    std::uint64_t dlistOffset;       // density list page
    // LTP. [MS-PST] 2.3.1.1 HID: 5 type bits, then the allocation index, then
    // the block index. 4 KB files widen the allocation index to 14 bits (so the
    // block index starts at bit 19), as other readers of such files expect.
    unsigned hidIndexBits;
    // [MS-PST] 2.3.4.3.1 TCROWID
    unsigned rowIndexDataSize;

    constexpr std::size_t AMapBits() const { return (pageSize - pageTrailerSize - amapPadding) * 8; }
    constexpr std::size_t MaxEntries(std::size_t entrySize) const { return btEntryBytes / entrySize; }
};

inline constexpr LayoutTraits kAnsiTraits{
    Layout::Ansi, 14, 4, 512,
    512, 12, 496, false, 16, 12, 12,
    64, 12, 8180, 12, 8, 4, false,
    0x4400, 0x3E000, 64, 4, true, 0x4200,
    11, 2};

inline constexpr LayoutTraits kUnicodeTraits{
    Layout::Unicode, 23, 8, 564,
    512, 16, 488, false, 32, 24, 24,
    64, 16, 8176, 24, 16, 8, false,
    0x4400, 0x3E000, 64, 0, true, 0x4200,
    11, 4};

inline constexpr LayoutTraits kUnicode4kTraits{
    Layout::Unicode4k, 36, 8, 564,
    4096, 24, 4056, true, 32, 24, 24,
    512, 24, 65512, 24, 16, 8, true,
    0x22000, 0xFE8000, 512, 0, false, 0x21000,
    14, 4};

inline const LayoutTraits& TraitsOf(Layout layout) {
    switch (layout) {
        case Layout::Ansi: return kAnsiTraits;
        case Layout::Unicode: return kUnicodeTraits;
        default: return kUnicode4kTraits;
    }
}

static_assert(kUnicodeTraits.MaxEntries(kUnicodeTraits.nbtEntrySize) == 15);
static_assert(kUnicodeTraits.MaxEntries(kUnicodeTraits.bbtEntrySize) == 20);
static_assert(kAnsiTraits.MaxEntries(kAnsiTraits.bbtEntrySize) == 41);
static_assert(kUnicode4kTraits.MaxEntries(kUnicode4kTraits.bbtEntrySize) == 169);
static_assert(kUnicode4kTraits.MaxEntries(kUnicode4kTraits.nbtEntrySize) == 126);
static_assert(kAnsiTraits.AMapBits() * kAnsiTraits.amapUnit == kAnsiTraits.amapSpan);
static_assert(kUnicodeTraits.AMapBits() * kUnicodeTraits.amapUnit == kUnicodeTraits.amapSpan);
static_assert(kUnicode4kTraits.AMapBits() * kUnicode4kTraits.amapUnit == kUnicode4kTraits.amapSpan);

}  // namespace qt::pst

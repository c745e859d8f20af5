// The on-disk geometry of the three page layouts. The B-tree and subnode code
// is written once over these traits ([MS-PST] 2.2.2.7 pages, 2.2.2.8 blocks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qt {

struct UnicodeLayout {
    static constexpr bool kAnsi = false;
    static constexpr std::size_t kPageSize = 512;
    static constexpr std::size_t kTailOffset = 488;  // BTPAGE cEnt...; trailer
    static constexpr std::size_t kTailSize = 24;
    static constexpr unsigned kCountWidth = 1;       // cEnt
    static constexpr std::size_t kLevelAt = 3;       // cLevel
    static constexpr std::size_t kTypeAt = 8;        // PAGETRAILER ptype
    static constexpr std::size_t kBranchEntrySize = 24;  // BTENTRY
    static constexpr std::size_t kNodeEntrySize = 32;    // NBTENTRY
    static constexpr std::size_t kBlockEntrySize = 24;   // BBTENTRY
    static constexpr unsigned kNodeLeafLimit = 16;
    static constexpr unsigned kBlockLeafLimit = 21;
    static constexpr unsigned kIdWidth = 8;
    // Subnode blocks: SLBLOCK / SIBLOCK entries and where they start.
    static constexpr std::size_t kSubnodeEntriesAt = 8;
    static constexpr std::size_t kSubnodeLeafEntrySize = 24;
    static constexpr std::size_t kSubnodeIntermediateEntrySize = 16;
};
static_assert(UnicodeLayout::kTailOffset + UnicodeLayout::kTailSize == UnicodeLayout::kPageSize);

struct Unicode4KLayout {
    static constexpr bool kAnsi = false;
    static constexpr std::size_t kPageSize = 4096;
    static constexpr std::size_t kTailOffset = 4056;
    static constexpr std::size_t kTailSize = 32;
    static constexpr unsigned kCountWidth = 2;
    static constexpr std::size_t kLevelAt = 5;
    static constexpr std::size_t kTypeAt = 16;
    static constexpr std::size_t kBranchEntrySize = 24;
    static constexpr std::size_t kNodeEntrySize = 32;
    static constexpr std::size_t kBlockEntrySize = 24;
    static constexpr unsigned kNodeLeafLimit = 126;
    static constexpr unsigned kBlockLeafLimit = 169;
    static constexpr unsigned kIdWidth = 8;
    static constexpr std::size_t kSubnodeEntriesAt = 8;
    static constexpr std::size_t kSubnodeLeafEntrySize = 24;
    static constexpr std::size_t kSubnodeIntermediateEntrySize = 16;
};

struct AnsiLayout {
    static constexpr bool kAnsi = true;
    static constexpr std::size_t kPageSize = 512;
    static constexpr std::size_t kTailOffset = 496;
    static constexpr std::size_t kTailSize = 16;
    static constexpr unsigned kCountWidth = 1;
    static constexpr std::size_t kLevelAt = 3;
    static constexpr std::size_t kTypeAt = 4;
    static constexpr std::size_t kBranchEntrySize = 12;
    static constexpr std::size_t kNodeEntrySize = 16;
    static constexpr std::size_t kBlockEntrySize = 12;
    static constexpr unsigned kNodeLeafLimit = 32;
    static constexpr unsigned kBlockLeafLimit = 42;
    static constexpr unsigned kIdWidth = 4;
    static constexpr std::size_t kSubnodeEntriesAt = 4;
    static constexpr std::size_t kSubnodeLeafEntrySize = 12;
    static constexpr std::size_t kSubnodeIntermediateEntrySize = 8;
};
static_assert(AnsiLayout::kTailOffset + AnsiLayout::kTailSize == AnsiLayout::kPageSize);

inline constexpr std::uint8_t kNodePageType = 0x81;
inline constexpr std::uint8_t kBlockPageType = 0x80;
// Data trees are at most two levels deep (XXBLOCK over XBLOCKs over data).
inline constexpr int kMaxDataTreeDepth = 2;

}  // namespace qt

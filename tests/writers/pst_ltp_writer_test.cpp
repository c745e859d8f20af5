// The heaps and tables the LTP writer lays out, in each of the three
// layouts, read back from their bytes: each context's BTHHEADER is the
// heap's first allocation (HID 0x20) and a table's TCINFO the second, as
// Outlook writes them; a row matrix in a subnode fills every block but the
// last with whole rows up to the block size readers step by.
#include "writers/pst/pst_ltp_writer.h"

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/text.h"

namespace qt {
namespace {

using namespace qt::pst;

// The bytes of one allocation of a heap's first block.
ByteView Allocation(const Bytes& block, Hid hid) {
    const ByteView b(block);
    const std::uint16_t map = b.U16(0);
    const std::size_t index = (hid >> 5) - 1;
    if (index >= b.U16(map)) return {};
    const std::uint16_t start = b.U16(map + 4 + 2 * index), end = b.U16(map + 4 + 2 * (index + 1));
    return b.Sub(start, end - start);
}

struct LayoutCase {
    const char* name;
    const LayoutTraits* traits;
    std::size_t rowBlock;  // the bytes of every row-matrix block but the last
};

class LtpLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LtpLayouts, ContextsStartWithTheirBthHeader) {
    LtpOptions opt;
    opt.traits = GetParam().traits;
    PropList props;
    props.SetString(pid::kSubject, u"a subject").SetInt32(pid::kMessageFlags, 1).SetInt64(0x6F10, 5);
    SubnodeIds ids;
    const NodeContent pc = BuildPropertyContext(props, opt, ids);
    ASSERT_FALSE(pc.blocks.empty());
    EXPECT_EQ(ByteView(pc.blocks[0]).U32(4), 0x20u);  // hidUserRoot
    const ByteView header = Allocation(pc.blocks[0], 0x20);
    ASSERT_EQ(header.size(), 8u);
    EXPECT_EQ(header.U8(0), 0xB5);
    EXPECT_EQ(header.U8(1), 2);                            // cbKey
    EXPECT_EQ(Allocation(pc.blocks[0], header.U32(4)).size(), 3u * 8);  // the three records

    std::vector<TableRow> rows;
    for (std::uint32_t i = 0; i < 3; ++i) {
        PropList r;
        r.SetString(pid::kDisplayName, u"row " + U16(std::to_string(i)));
        rows.push_back({0x100 + i, r});
    }
    const NodeContent tc = BuildTableContext({Tag(pid::kDisplayName, ptype::kUnicode)}, rows, opt, ids);
    ASSERT_FALSE(tc.blocks.empty());
    EXPECT_EQ(ByteView(tc.blocks[0]).U32(4), 0x40u);
    const ByteView index = Allocation(tc.blocks[0], 0x20);
    ASSERT_EQ(index.size(), 8u);
    EXPECT_EQ(index.U8(0), 0xB5);
    EXPECT_EQ(index.U8(1), 4);
    const ByteView info = Allocation(tc.blocks[0], 0x40);
    ASSERT_GE(info.size(), 22u);
    EXPECT_EQ(info.U8(0), 0x7C);
    EXPECT_EQ(info.U32(10), 0x20u);  // hidRowIndex
    EXPECT_EQ(Allocation(tc.blocks[0], index.U32(4)).size(), 3u * (4 + opt.traits->rowIndexDataSize));
}

TEST_P(LtpLayouts, RowMatrixBlocksHoldWholeRowsUpToTheBlockSize) {
    LtpOptions opt;
    opt.traits = GetParam().traits;
    const std::vector<std::uint32_t> columns = {Tag(pid::kDisplayName, ptype::kUnicode),
                                                Tag(pid::kRecipientType, ptype::kInt32),
                                                Tag(pid::kMessageDeliveryTime, ptype::kTime)};
    for (std::size_t count : {std::size_t(1), GetParam().rowBlock / 21, GetParam().rowBlock / 21 * 2 + 7}) {
        SCOPED_TRACE(count);
        std::vector<TableRow> rows;
        for (std::uint32_t i = 0; i < count; ++i) {
            PropList r;
            r.SetString(pid::kDisplayName, u"R").SetInt32(pid::kRecipientType, 1);
            rows.push_back({i + 1, r});
        }
        SubnodeIds ids;
        const NodeContent tc = BuildTableContext(columns, rows, opt, ids, true);
        const ByteView info = Allocation(tc.blocks[0], ByteView(tc.blocks[0]).U32(4));
        const std::size_t rowSize = info.U16(8);  // rgib[TCI_bm]
        ASSERT_EQ(rowSize, 8u + 4 + 4 + 8 + 1);  // row id, version, two cells of 4, one of 8, the CEB
        const std::uint32_t hnidRows = info.U32(14);
        const NodeContent::Subnode* matrix = nullptr;
        for (const NodeContent::Subnode& s : tc.subnodes)
            if (s.nid == hnidRows) matrix = &s;
        ASSERT_TRUE(matrix);
        const std::size_t perBlock = GetParam().rowBlock / rowSize;
        const std::vector<Bytes>& blocks = matrix->content.blocks;
        ASSERT_EQ(blocks.size(), (count + perBlock - 1) / perBlock);
        for (std::size_t b = 0; b + 1 < blocks.size(); ++b) {
            EXPECT_EQ(blocks[b].size(), GetParam().rowBlock);
            // Row k of the table lies at (k / perBlock) blocks, (k % perBlock) rows in.
            const std::size_t k = (b + 1) * perBlock - 1;
            EXPECT_EQ(ByteView(blocks[b]).U32((k % perBlock) * rowSize), k + 1);
        }
        EXPECT_EQ(blocks.back().size(), (count - (blocks.size() - 1) * perBlock) * rowSize);
        EXPECT_EQ(ByteView(blocks.back()).U32(0), (blocks.size() - 1) * perBlock + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LtpLayouts,
                         ::testing::Values(LayoutCase{"Ansi", &kAnsiTraits, 8176},
                                           LayoutCase{"Unicode", &kUnicodeTraits, 8176},
                                           LayoutCase{"Unicode4k", &kUnicode4kTraits, 65512}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qt

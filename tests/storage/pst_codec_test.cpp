// The block encodings, CRC and signature, against round trips, known values
// and the bytes of real files from the sample corpus.
#include "storage/pst_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <numeric>
#include <string>

#include "platform/bytes.h"
#include "test_support.h"

namespace qt {
namespace {

Bytes AllByteValues() {
    Bytes b(256);
    std::iota(b.begin(), b.end(), 0);
    return b;
}

Bytes ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PstCodec, PermuteIsABijectionAndDecodeUndoesEncode) {
    Bytes b = AllByteValues();
    PermuteEncode(b.data(), b.size());
    Bytes seen(256, 0);
    for (auto v : b) ++seen[v];
    EXPECT_EQ(seen, Bytes(256, 1));
    EXPECT_NE(b, AllByteValues());
    PermuteDecode(b.data(), b.size());
    EXPECT_EQ(b, AllByteValues());
    // First values of the published table.
    Bytes first{0, 1, 2, 3};
    PermuteEncode(first.data(), first.size());
    EXPECT_EQ(first, (Bytes{65, 54, 19, 98}));
}

TEST(PstCodec, CyclicIsItsOwnInverseAndDependsOnTheKey) {
    for (std::uint32_t key : {0u, 1u, 0x4u, 0x12345678u, 0xFFFFFFFFu, 0xFFFF0000u}) {
        SCOPED_TRACE(key);
        Bytes b = AllByteValues();
        b.insert(b.end(), 300, 0x5A);  // long enough for the 16-bit key to run on
        const Bytes plain = b;
        CyclicCode(b.data(), b.size(), key);
        EXPECT_NE(b, plain);
        CyclicCode(b.data(), b.size(), key);
        EXPECT_EQ(b, plain);
    }
    Bytes a(16, 0), c(16, 0);
    CyclicCode(a.data(), a.size(), 0x104);
    CyclicCode(c.data(), c.size(), 0x108);
    EXPECT_NE(a, c);
    // Keys that fold to the same 16 bits encode alike.
    Bytes d(16, 0);
    CyclicCode(d.data(), d.size(), 0x00010105);
    EXPECT_EQ(a, d);
}

TEST(PstCodec, CrcAndSignatureKnownValues) {
    const std::string text = "123456789";
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    // The usual CRC-32 of "123456789" is 0xCBF43926, with inversion before and
    // after; without either it is this value.
    EXPECT_EQ(PstCrc32(p, text.size(), 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0xCBF43926u);
    EXPECT_EQ(PstCrc32(p, 0), 0u);
    // Computing in two parts gives the same result as in one.
    EXPECT_EQ(PstCrc32(p + 4, 5, PstCrc32(p, 4)), PstCrc32(p, 9));
    // Every length and alignment (eight bytes a step plus the rest) agrees
    // with zlib's CRC-32.
    // (Long runs take the folding path where the processor has one.)
    Bytes data(3000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7 + (i >> 9));
    for (std::size_t at : {0, 1, 3, 5}) {
        for (std::size_t n = 0; n + at <= data.size(); n += (n < 300 ? 7 : 61)) {
            const std::uint32_t z = static_cast<std::uint32_t>(crc32(0, data.data() + at, static_cast<uInt>(n)));
            EXPECT_EQ(PstCrc32(data.data() + at, n, 0xFFFFFFFFu) ^ 0xFFFFFFFFu, z) << at << " " << n;
            const std::uint32_t z2 = static_cast<std::uint32_t>(crc32(0x1234567u, data.data() + at, static_cast<uInt>(n)));
            EXPECT_EQ(PstCrc32(data.data() + at, n, ~0x1234567u) ^ 0xFFFFFFFFu, z2) << at << " " << n;
        }
    }

    EXPECT_EQ(ComputeSig(0x4C00, 0x4), 0x4C04);
    EXPECT_EQ(ComputeSig(0x8400, 0x20B), 0x860B);
    EXPECT_EQ(ComputeSig(0x0001234500000000ull, 0), 0);  // high 32 bits play no part
    EXPECT_EQ(ComputeSig(0x12340000, 0x5678), 0x1234 ^ 0x5678);
}

// A real Unicode file (bCryptMethod 1): its header CRCs, a BBT leaf page's
// trailer and every block the leaf lists (trailer CRC over the stored bytes,
// signature), and heap blocks that decode to the 0xEC heap signature.
TEST(PstCodec, MatchesARealUnicodeFile) {
    const std::string dir = test::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "no corpus";
    const Bytes file = ReadWholeFile(dir + "/emk__pstsdk__fairport_test_sample1.pst");
    if (file.empty()) GTEST_SKIP() << "sample missing";
    const ByteView f(file);
    ASSERT_EQ(f.U16(10), 23);
    ASSERT_EQ(f.U8(513), 1);
    EXPECT_EQ(PstCrc32(f.data() + 8, 471), f.U32(4));
    EXPECT_EQ(PstCrc32(f.data() + 8, 516), f.U32(524));

    // Walk down the leftmost branch of the BBT to a leaf page.
    std::uint64_t ib = f.U64(180 + 52 + 8);
    ByteView page = f.Sub(ib, 512);
    while (page.U8(491) > 0) {
        ib = page.U64(16);  // first BTENTRY's BREF.ib
        page = f.Sub(ib, 512);
    }
    EXPECT_EQ(page.U8(496), 0x80);
    EXPECT_EQ(page.U16(498), ComputeSig(ib, page.U64(504)));
    EXPECT_EQ(page.U32(500), PstCrc32(page.data(), 496));

    int heaps = 0;
    const unsigned count = page.U8(488), size = page.U8(490);
    ASSERT_GT(count, 0u);
    for (unsigned i = 0; i < count; ++i) {
        const ByteView e = page.Sub(i * size, size);
        const std::uint64_t bid = e.U64(0), off = e.U64(8), cb = e.U16(16);
        const std::uint64_t total = (cb + 16 + 63) / 64 * 64;
        const ByteView block = f.Sub(off, total);
        const ByteView trailer = block.Sub(total - 16, 16);
        EXPECT_EQ(trailer.U16(0), cb);
        EXPECT_EQ(trailer.U16(2), ComputeSig(off, bid));
        EXPECT_EQ(trailer.U32(4), PstCrc32(block.data(), cb));
        EXPECT_EQ(trailer.U64(8), bid);
        if ((bid & 2) == 0 && cb >= 4) {
            Bytes data = block.Sub(0, cb).Copy();
            PermuteDecode(data.data(), data.size());
            if (data[2] == 0xEC) ++heaps;
        }
    }
    EXPECT_GE(heaps, 5);
}

TEST(PstCodec, MatchesARealAnsiHeader) {
    const std::string dir = test::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "no corpus";
    const Bytes file = ReadWholeFile(dir + "/emk__pstsdk__fairport_test_sample2.pst");
    if (file.empty()) GTEST_SKIP() << "sample missing";
    const ByteView f(file);
    ASSERT_EQ(f.U16(10), 14);
    EXPECT_EQ(PstCrc32(f.data() + 8, 471), f.U32(4));
}

}  // namespace
}  // namespace qt

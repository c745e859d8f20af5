// The adjustment factor: how far the whole file has moved from the offsets
// its header and B-trees name. The first pages of every file carry known
// page-trailer signatures ([MS-PST] 2.2.2.7.1 PAGETRAILER ptype and
// ptypeRepeat): the search looks for them where they belong and then anywhere
// in the first 5 MB. All offsets here are absolute file offsets.
#include <cstring>

#include "storage/pst_class.h"

namespace qt {

namespace {

// How much of the file's start is searched for the first map pages' trailers.
constexpr std::uint64_t kAdjustmentSearchSize = 0x500000;
constexpr std::size_t kPollEvery = 0x10000;

// Two page-trailer words `distance` bytes apart; `home` is where the first
// one lies in a file that has not moved.
struct Signature {
    std::uint64_t home;
    std::uint16_t first, second;
    std::uint64_t distance;
};
// The first allocation-map page (0x4400) and the page-map page after it.
constexpr Signature kUnicodeSig{0x45F0, 0x8484, 0x8383, 0x200};
constexpr Signature kAnsiSig{0x45F4, 0x8484, 0x8383, 0x200};
// 4 KB pages: the density-list page (0x21000) and the allocation map after it.
constexpr Signature k4KSig{0x21FE8, 0x8686, 0x8484, 0x1000};

std::uint16_t WordAt(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool WordInFile(const PlatformFile& file, std::uint64_t at, std::uint16_t want) {
    std::uint8_t b[2];
    return file.ReadAt(at, b, 2) == 2 && WordAt(b) == want;
}

// The signed distance from the signature's home to where it is found, or
// nothing (not found, or stopped by the user).
std::optional<std::int64_t> Search(const PstClass& r, const Signature& sig) {
    if (WordInFile(r.m_pstFile, sig.home, sig.first) &&
        WordInFile(r.m_pstFile, sig.home + sig.distance, sig.second))
        return 0;
    const std::uint64_t length = r.m_pstFile.Length();
    Bytes buf(static_cast<std::size_t>(std::min(length, kAdjustmentSearchSize)));
    buf.resize(r.m_pstFile.ReadAt(0, buf.data(), buf.size()));
    // Both words must lie wholly inside the buffer.
    if (buf.size() < sig.distance + 2) return std::nullopt;
    const std::size_t last = buf.size() - sig.distance - 2;  // the last offset tested
    const std::uint8_t lo = static_cast<std::uint8_t>(sig.first),
                       hi = static_cast<std::uint8_t>(sig.first >> 8);
    std::size_t i = 0;
    while (i <= last) {
        if (!IsBusy()) return std::nullopt;
        const std::size_t stop = std::min(last + 1, i + kPollEvery);
        while (i < stop) {
            const void* hit = std::memchr(buf.data() + i, lo, stop - i);
            if (!hit) {
                i = stop;
                break;
            }
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buf.data());
            if (buf[i + 1] == hi && WordAt(&buf[i + sig.distance]) == sig.second)
                return static_cast<std::int64_t>(i) - static_cast<std::int64_t>(sig.home);
            ++i;
        }
    }
    return std::nullopt;
}

std::int64_t FindAdjustment(PstClass& r, const Signature& sig) {
    return Guarded<std::int64_t>(0, [&] {
        if (auto adjustment = Search(r, sig)) r.m_nAdjustment = *adjustment;
        return r.m_nAdjustment;
    });
}

}  // namespace

std::int64_t PstClass::FindAdjustmentFactor() {
    return FindAdjustment(*this, m_nEncryptionType == 3 ? k4KSig : kUnicodeSig);
}

std::int64_t Pst32Class::FindAdjustmentFactor() { return FindAdjustment(*this, kAnsiSig); }

}  // namespace qt

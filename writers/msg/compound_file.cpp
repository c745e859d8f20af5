#include "writers/msg/compound_file.h"

#include <algorithm>

#include <unicode/uchar.h>

namespace qt {

namespace {

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint32_t kMiniStreamCutoff = 4096;
constexpr std::uint32_t kEntriesPerSector = kSectorSize / 4;  // FAT, mini FAT
constexpr std::uint32_t kDifatInHeader = 109;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

std::uint64_t Ceil(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit; }

// The simple upper-case mapping of one UTF-16 unit (surrogates unchanged).
char16_t Upper(char16_t c) {
    if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    const UChar32 upper = u_toupper(c);
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

// Chains sectors [first, first + count) one after another in a table.
void Chain(std::vector<std::uint32_t>& table, std::uint64_t first, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
        table[first + i] = i + 1 < count ? static_cast<std::uint32_t>(first + i + 1) : kEndOfChain;
}

void Put32(std::uint8_t* p, std::uint64_t v) { PutLe(p, v, 4); }

}  // namespace

CompoundFileWriter::CompoundFileWriter() {
    Entry root;
    root.name = u"Root Entry";
    root.type = 5;
    m_entries.push_back(root);
}

int CompoundFileWriter::CompareNames(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = Upper(a[i]), y = Upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

CompoundFileWriter::EntryId CompoundFileWriter::Add(EntryId parent, const std::u16string& name, std::uint8_t type) {
    Entry e;
    e.name = name.substr(0, kMaxNameLength);
    e.type = type;
    const auto id = static_cast<EntryId>(m_entries.size());
    m_entries.push_back(std::move(e));
    m_entries[parent].children.push_back(id);
    return id;
}

CompoundFileWriter::EntryId CompoundFileWriter::AddStorage(EntryId parent, const std::u16string& name) {
    return Add(parent, name, 1);
}

CompoundFileWriter::EntryId CompoundFileWriter::AddStream(EntryId parent, const std::u16string& name,
                                                          ByteView data) {
    const EntryId id = Add(parent, name, 2);
    m_entries[id].data = data;
    return id;
}

CompoundFileWriter::EntryId CompoundFileWriter::AddStream(EntryId parent, const std::u16string& name, Bytes data) {
    const EntryId id = Add(parent, name, 2);
    m_entries[id].owned = m_owned.size();
    m_owned.push_back(std::move(data));
    return id;
}

void CompoundFileWriter::SetClsid(EntryId storage, const std::array<std::uint8_t, 16>& clsid) {
    m_entries[storage].clsid = clsid;
}

ByteView CompoundFileWriter::DataOf(const Entry& e) const {
    return e.owned != SIZE_MAX ? ByteView(m_owned[e.owned]) : e.data;
}

// A tree balanced by size over sorted[lo, hi): every empty link lies on the
// deepest two levels, so with the nodes of the deepest level red (when it is
// not full) every path holds the same number of black nodes.
std::uint32_t CompoundFileWriter::BuildTree(std::vector<EntryId>& sorted, std::size_t lo, std::size_t hi, int depth,
                                            int redDepth) {
    if (lo >= hi) return kNoStream;
    const std::size_t mid = lo + (hi - lo) / 2;
    Entry& e = m_entries[sorted[mid]];
    e.red = depth == redDepth;
    const std::uint32_t left = BuildTree(sorted, lo, mid, depth + 1, redDepth);
    const std::uint32_t right = BuildTree(sorted, mid + 1, hi, depth + 1, redDepth);
    m_entries[sorted[mid]].left = left;
    m_entries[sorted[mid]].right = right;
    return sorted[mid];
}

WriteOutcome CompoundFileWriter::Write(const std::u16string& path, bool exclusive, std::string* error) {
    // The sibling trees.
    for (Entry& storage : m_entries) {
        if (storage.children.empty()) continue;
        std::vector<EntryId> sorted = storage.children;
        std::sort(sorted.begin(), sorted.end(),
                  [&](EntryId x, EntryId y) { return CompareNames(m_entries[x].name, m_entries[y].name) < 0; });
        const std::size_t n = sorted.size();
        int deepest = 0;
        while ((std::size_t(2) << deepest) <= n) ++deepest;  // floor(log2 n)
        const bool full = ((n + 1) & n) == 0;
        storage.child = BuildTree(sorted, 0, n, 0, full ? -1 : deepest);
    }

    // Where everything goes: big streams, the mini stream, the mini FAT, the
    // directory, the FAT, the DIFAT.
    std::uint64_t sector = 0, miniSector = 0;
    for (Entry& e : m_entries) {
        if (e.type != 2) continue;
        const std::uint64_t size = DataOf(e).size();
        if (size == 0) {
            e.start = kEndOfChain;
        } else if (size < kMiniStreamCutoff) {
            e.start = static_cast<std::uint32_t>(miniSector);
            miniSector += Ceil(size, kMiniSectorSize);
        } else {
            e.start = static_cast<std::uint32_t>(sector);
            sector += Ceil(size, kSectorSize);
        }
    }
    const std::uint64_t bigSectors = sector;
    const std::uint64_t miniStreamSectors = Ceil(miniSector * kMiniSectorSize, kSectorSize);
    const std::uint64_t miniFatSectors = Ceil(miniSector, kEntriesPerSector);
    const std::uint64_t dirSectors = Ceil(m_entries.size(), kSectorSize / 128);
    const std::uint64_t dataSectors = bigSectors + miniStreamSectors + miniFatSectors + dirSectors;
    std::uint64_t fatSectors = 0, difatSectors = 0;
    for (;;) {
        const std::uint64_t total = dataSectors + fatSectors + difatSectors;
        const std::uint64_t needFat = Ceil(total, kEntriesPerSector);
        const std::uint64_t needDifat = needFat > kDifatInHeader ? Ceil(needFat - kDifatInHeader, 127) : 0;
        if (needFat == fatSectors && needDifat == difatSectors) break;
        fatSectors = std::max(fatSectors, needFat);
        difatSectors = std::max(difatSectors, needDifat);
    }
    const std::uint64_t totalSectors = dataSectors + fatSectors + difatSectors;
    if (totalSectors >= kDifSect) {
        if (error) *error = "the compound file would be too large";
        return WriteOutcome::kFailed;
    }
    const std::uint64_t miniStreamStart = bigSectors;
    const std::uint64_t miniFatStart = miniStreamStart + miniStreamSectors;
    const std::uint64_t dirStart = miniFatStart + miniFatSectors;
    const std::uint64_t fatStart = dirStart + dirSectors;
    const std::uint64_t difatStart = fatStart + fatSectors;

    std::vector<std::uint32_t> fat(fatSectors * kEntriesPerSector, kFreeSect);
    for (const Entry& e : m_entries) {
        const std::uint64_t size = DataOf(e).size();
        if (e.type == 2 && size >= kMiniStreamCutoff) Chain(fat, e.start, Ceil(size, kSectorSize));
    }
    Chain(fat, miniStreamStart, miniStreamSectors);
    Chain(fat, miniFatStart, miniFatSectors);
    Chain(fat, dirStart, dirSectors);
    for (std::uint64_t i = 0; i < fatSectors; ++i) fat[fatStart + i] = kFatSect;
    for (std::uint64_t i = 0; i < difatSectors; ++i) fat[difatStart + i] = kDifSect;

    Entry& root = m_entries[kRoot];
    root.start = miniStreamSectors ? static_cast<std::uint32_t>(miniStreamStart) : kEndOfChain;

    OutputFile out;
    const WriteOutcome opened = out.Open(path, exclusive, error);
    if (opened != WriteOutcome::kWritten) return opened;
    const Bytes zeros(kSectorSize, 0);
    auto pad = [&](std::uint64_t written, std::uint32_t unit) {
        const std::uint64_t rest = written % unit;
        if (rest) out.Write(ByteView(zeros.data(), unit - rest));
    };

    // [MS-CFB] 2.2 header.
    Bytes header(kSectorSize, 0);
    const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(signature, signature + 8, header.begin());
    PutLe(&header[24], 0x003E, 2);  // minor version
    PutLe(&header[26], 0x0003, 2);  // major version 3
    PutLe(&header[28], 0xFFFE, 2);  // little-endian
    PutLe(&header[30], 9, 2);       // 512-byte sectors
    PutLe(&header[32], 6, 2);       // 64-byte mini sectors
    Put32(&header[44], fatSectors);
    Put32(&header[48], dirStart);
    Put32(&header[56], kMiniStreamCutoff);
    Put32(&header[60], miniFatSectors ? miniFatStart : kEndOfChain);
    Put32(&header[64], miniFatSectors);
    Put32(&header[68], difatSectors ? difatStart : kEndOfChain);
    Put32(&header[72], difatSectors);
    for (std::uint32_t i = 0; i < kDifatInHeader; ++i)
        Put32(&header[76 + 4 * i], i < fatSectors ? fatStart + i : kFreeSect);
    out.Write(header);

    for (const Entry& e : m_entries) {
        const ByteView data = DataOf(e);
        if (e.type != 2 || data.size() < kMiniStreamCutoff) continue;
        out.Write(data);
        pad(data.size(), kSectorSize);
    }
    std::vector<std::uint32_t> miniFat(miniFatSectors * kEntriesPerSector, kFreeSect);
    for (const Entry& e : m_entries) {
        const ByteView data = DataOf(e);
        if (e.type != 2 || data.empty() || data.size() >= kMiniStreamCutoff) continue;
        out.Write(data);
        pad(data.size(), kMiniSectorSize);
        Chain(miniFat, e.start, Ceil(data.size(), kMiniSectorSize));
    }
    pad(miniSector * kMiniSectorSize, kSectorSize);
    Bytes table;
    auto writeTable = [&](const std::vector<std::uint32_t>& t) {
        table.resize(t.size() * 4);
        for (std::size_t i = 0; i < t.size(); ++i) Put32(&table[4 * i], t[i]);
        out.Write(table);
    };
    writeTable(miniFat);

    // [MS-CFB] 2.6 directory entries, in id order.
    for (std::uint64_t i = 0; i < dirSectors * 4; ++i) {
        std::uint8_t d[128] = {};
        if (i < m_entries.size()) {
            const Entry& e = m_entries[i];
            for (std::size_t k = 0; k < e.name.size(); ++k) PutLe(d + 2 * k, e.name[k], 2);
            PutLe(d + 64, (e.name.size() + 1) * 2, 2);
            d[66] = e.type;
            d[67] = e.red ? 0 : 1;
            Put32(d + 68, e.left);
            Put32(d + 72, e.right);
            Put32(d + 76, e.child);
            std::copy(e.clsid.begin(), e.clsid.end(), d + 80);
            if (e.type == 2) {
                Put32(d + 116, e.start);
                Put32(d + 120, DataOf(e).size());
            } else if (e.type == 5) {
                Put32(d + 116, e.start);
                Put32(d + 120, miniSector * kMiniSectorSize);
            }
        } else {
            Put32(d + 68, kNoStream);
            Put32(d + 72, kNoStream);
            Put32(d + 76, kNoStream);
        }
        out.Write(ByteView(d, sizeof d));
    }
    writeTable(fat);
    std::vector<std::uint32_t> difat(difatSectors * kEntriesPerSector, kFreeSect);
    for (std::uint64_t i = kDifatInHeader; i < fatSectors; ++i) {
        const std::uint64_t k = i - kDifatInHeader;
        difat[(k / 127) * kEntriesPerSector + k % 127] = static_cast<std::uint32_t>(fatStart + i);
    }
    for (std::uint64_t s = 0; s < difatSectors; ++s)
        difat[s * kEntriesPerSector + 127] =
            s + 1 < difatSectors ? static_cast<std::uint32_t>(difatStart + s + 1) : kEndOfChain;
    writeTable(difat);
    return out.Finish(error);
}

}  // namespace qt

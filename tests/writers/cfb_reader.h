// A strict reader of compound files for the tests of the MSG writer (version
// 3 with 512-byte sectors, version 4 with 4,096-byte ones): checks the
// header, that every FAT, mini FAT and DIFAT chain ends inside the file
// without a loop, that no sector belongs to two chains, that each storage's
// children form an ordered red-black tree, and that the mini stream holds
// the small streams. Gives every stream by its path ("a/b/c").
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/text.h"
#include "writers/msg/compound_file.h"

namespace qt::test {

struct CfbContents {
    std::string error;  // empty when the file passed every check
    std::map<std::string, Bytes> streams;
    std::set<std::string> storages;
    std::size_t difatSectors = 0;
    unsigned version = 0;  // the major version
};

inline CfbContents ReadCompoundFile(const Bytes& file) {
    CfbContents out;
    constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFat = 0xFFFFFFFD;
    const ByteView f(file);
    auto fail = [&](const std::string& why) {
        if (out.error.empty()) out.error = why;
        return out;
    };
    if (!f.Has(0, 512) || f.U64(0) != 0xE11AB1A1E011CFD0ull) return fail("no header");
    out.version = f.U16(26);
    const bool v4 = out.version == 4;
    if ((out.version != 3 && !v4) || f.U16(30) != (v4 ? 12 : 9) || f.U16(32) != 6 || f.U32(56) != 4096)
        return fail("neither version 3 nor version 4");
    const std::size_t size = v4 ? 4096 : 512;  // of a sector, and of the header with its padding
    if (file.size() < size || (file.size() - size) % size != 0) return fail("not whole sectors");
    for (std::size_t i = 512; i < size; ++i)
        if (file[i] != 0) return fail("header padding not zero");
    const std::uint64_t sectors = (file.size() - size) / size;
    auto sector = [&](std::uint64_t s) { return f.Sub(size + s * size, size); };
    const std::size_t perSector = size / 4;
    std::vector<int> owner(sectors, 0);  // which chain took a sector

    // DIFAT, FAT.
    std::vector<std::uint32_t> fatSectors;
    for (int i = 0; i < 109; ++i)
        if (f.U32(76 + 4 * i) != kFree) fatSectors.push_back(f.U32(76 + 4 * i));
    std::uint32_t dif = f.U32(68);
    out.difatSectors = f.U32(72);
    for (std::size_t n = 0; n < out.difatSectors; ++n) {
        if (dif >= sectors) return fail("DIFAT chain leaves the file");
        const ByteView d = sector(dif);
        for (std::size_t i = 0; i + 1 < perSector; ++i)
            if (d.U32(4 * i) != kFree) fatSectors.push_back(d.U32(4 * i));
        dif = d.U32(size - 4);
    }
    if (out.difatSectors && dif != kEnd) return fail("DIFAT chain does not end");
    if (fatSectors.size() != f.U32(44)) return fail("FAT sector count");
    std::vector<std::uint32_t> fat;
    for (std::uint32_t s : fatSectors) {
        if (s >= sectors) return fail("FAT sector outside the file");
        const ByteView d = sector(s);
        for (std::size_t i = 0; i < perSector; ++i) fat.push_back(d.U32(4 * i));
    }
    if (fat.size() < sectors) return fail("FAT too short");
    for (std::uint32_t s : fatSectors)
        if (fat[s] != kFat) return fail("FAT sector not marked");

    int chainNumber = 0;
    auto chain = [&](std::uint32_t start, std::vector<std::uint32_t>& list) {
        ++chainNumber;
        for (std::uint32_t s = start; s != kEnd; s = fat[s]) {
            if (s >= sectors) return false;
            if (owner[s] != 0) return false;  // a loop, or shared with another chain
            owner[s] = chainNumber;
            list.push_back(s);
        }
        return true;
    };
    auto read = [&](const std::vector<std::uint32_t>& list) {
        Bytes data;
        for (std::uint32_t s : list) {
            const ByteView d = sector(s);
            data.insert(data.end(), d.data(), d.data() + size);
        }
        return data;
    };

    std::vector<std::uint32_t> dirChain, miniFatChain;
    if (!chain(f.U32(48), dirChain)) return fail("directory chain");
    if (f.U32(40) != (v4 ? dirChain.size() : 0)) return fail("directory sector count");
    if (f.U32(64) && !chain(f.U32(60), miniFatChain)) return fail("mini FAT chain");
    if (miniFatChain.size() != f.U32(64)) return fail("mini FAT sector count");
    const Bytes dir = read(dirChain);
    const Bytes miniFatBytes = read(miniFatChain);
    std::vector<std::uint32_t> miniFat;
    for (std::size_t i = 0; i + 4 <= miniFatBytes.size(); i += 4) miniFat.push_back(ByteView(miniFatBytes).U32(i));

    struct Entry {
        std::u16string name;
        int type;
        bool red;
        std::uint32_t left, right, child, start;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    for (std::size_t at = 0; at + 128 <= dir.size(); at += 128) {
        const ByteView e = ByteView(dir).Sub(at, 128);
        const unsigned len = e.U16(64);
        Entry x{};
        if (len >= 2 && len <= 64) x.name = Utf16FromLe(e.data(), len - 2);
        x.type = e.U8(66);
        x.red = e.U8(67) == 0;
        x.left = e.U32(68), x.right = e.U32(72), x.child = e.U32(76), x.start = e.U32(116);
        x.size = v4 ? e.U64(120) : e.U32(120);
        entries.push_back(x);
    }
    if (entries.empty() || entries[0].type != 5) return fail("no root entry");
    std::vector<std::uint32_t> miniChain;
    if (entries[0].size && !chain(entries[0].start, miniChain)) return fail("mini stream chain");
    const Bytes mini = read(miniChain);
    if (mini.size() < entries[0].size) return fail("mini stream shorter than the root says");
    std::vector<char> miniOwner(mini.size() / 64, 0);

    auto streamData = [&](const Entry& e, std::string& why) {
        Bytes data;
        if (e.size == 0) return data;
        if (e.size < 4096) {
            std::uint64_t n = 0;
            for (std::uint32_t s = e.start; s != kEnd; s = miniFat[s]) {
                if (s >= miniFat.size() || s >= miniOwner.size() || miniOwner[s]) {
                    why = "mini chain";
                    return data;
                }
                miniOwner[s] = 1;
                data.insert(data.end(), mini.begin() + s * 64, mini.begin() + s * 64 + 64);
                ++n;
            }
            if (n != (e.size + 63) / 64) why = "mini chain length";
        } else {
            std::vector<std::uint32_t> list;
            if (!chain(e.start, list)) why = "stream chain";
            if (list.size() != (e.size + size - 1) / size) why = "stream chain length";
            data = read(list);
        }
        data.resize(std::min<std::size_t>(data.size(), e.size));
        return data;
    };

    // Each storage's tree: in order, strictly ascending; red-black.
    std::set<std::uint32_t> seen;
    std::string why;
    std::function<void(std::uint32_t, const std::string&)> storage;
    std::function<int(std::uint32_t, bool, std::vector<std::uint32_t>&)> walk =
        [&](std::uint32_t id, bool parentRed, std::vector<std::uint32_t>& order) -> int {
        if (id == kFree) return 1;
        if (id >= entries.size() || !seen.insert(id).second) {
            why = "sibling tree link";
            return 0;
        }
        const Entry& e = entries[id];
        if (parentRed && e.red) why = "red node under a red node";
        const int l = walk(e.left, e.red, order);
        order.push_back(id);
        const int r = walk(e.right, e.red, order);
        if (l != r) why = "black heights differ";
        return l + (e.red ? 0 : 1);
    };
    storage = [&](std::uint32_t id, const std::string& path) {
        std::vector<std::uint32_t> order;
        if (entries[id].child != kFree && entries[entries[id].child < entries.size() ? entries[id].child : 0].red)
            why = "red tree root";
        walk(entries[id].child, false, order);
        for (std::size_t i = 1; i < order.size(); ++i)
            if (CompoundFileWriter::CompareNames(entries[order[i - 1]].name, entries[order[i]].name) >= 0)
                why = "siblings out of order";
        for (std::uint32_t c : order) {
            const std::string name = path + (path.empty() ? "" : "/") + Utf16ToUtf8(entries[c].name);
            if (entries[c].type == 1) {
                out.storages.insert(name);
                storage(c, name);
            } else if (entries[c].type == 2) {
                out.streams[name] = streamData(entries[c], why);
            } else {
                why = "unknown entry type";
            }
        }
    };
    storage(0, "");
    if (!why.empty()) return fail(why);
    return out;
}

}  // namespace qt::test

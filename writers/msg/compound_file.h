// A compound-file writer ([MS-CFB] version 3, 512-byte sectors): storages and
// streams are added as a tree, then the file is laid out and written in one
// pass. Streams under 4,096 bytes go to the mini stream; the FAT grows a
// DIFAT past 109 sectors. Each storage's children form a red-black tree
// ordered as [MS-CFB] 2.6.4 says (shorter names first, then by upper case).
//
// Stream data given as a view is not copied: it must stay alive until Write
// returns. Memory beyond the data is a few bytes per sector.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "writers/writer_files.h"

namespace qt {

class CompoundFileWriter {
public:
    using EntryId = std::uint32_t;
    static constexpr EntryId kRoot = 0;
    static constexpr std::size_t kMaxNameLength = 31;  // UTF-16 units

    CompoundFileWriter();

    // A storage or stream below parent (a storage); names longer than
    // kMaxNameLength are cut.
    EntryId AddStorage(EntryId parent, const std::u16string& name);
    EntryId AddStream(EntryId parent, const std::u16string& name, ByteView data);
    EntryId AddStream(EntryId parent, const std::u16string& name, Bytes data);
    void SetClsid(EntryId storage, const std::array<std::uint8_t, 16>& clsid);

    // Lays the file out and writes it to path (see OutputFile for exclusive).
    WriteOutcome Write(const std::u16string& path, bool exclusive, std::string* error);

    // [MS-CFB] 2.6.4: the order of two sibling names (<0, 0, >0).
    static int CompareNames(const std::u16string& a, const std::u16string& b);

private:
    struct Entry {
        std::u16string name;
        std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
        std::array<std::uint8_t, 16> clsid{};
        std::vector<EntryId> children;
        ByteView data;
        std::size_t owned = SIZE_MAX;  // index into m_owned, else data is the caller's
        // Laid out by Write:
        std::uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
        bool red = false;
        std::uint32_t start = 0;
    };
    EntryId Add(EntryId parent, const std::u16string& name, std::uint8_t type);
    ByteView DataOf(const Entry& e) const;
    std::uint32_t BuildTree(std::vector<EntryId>& sorted, std::size_t lo, std::size_t hi, int depth, int redDepth);

    std::vector<Entry> m_entries;
    std::vector<Bytes> m_owned;
};

}  // namespace qt

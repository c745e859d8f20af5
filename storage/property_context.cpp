// Property and table contexts ([MS-PST] 2.3.3 PC, 2.3.4 TC) parsed into
// PropertyRow records. One walker serves all four parsers (a property buffer,
// an embedded message's buffer, a property block read by id, a heap over a data
// tree); ParseRules names the parser and the walker applies its few rules.
#include <algorithm>

#include "storage/ltp.h"
#include "storage/pst_class.h"

namespace qt {

namespace ltp {

namespace {

// Little-endian fields of a record already known to lie inside its buffer.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool IsInlineType(std::uint16_t type) { return type == 0x0002 || type == 0x0003 || type == 0x000B; }

// The types whose value is a reference to the heap or a subnode (or, in a
// table row, an 8-byte cell).
bool IsVariableType(std::uint16_t type, bool with101F) {
    switch (type) {
    case 0x0005: case 0x000D: case 0x0014: case 0x001E: case 0x001F: case 0x0040:
    case 0x0048: case 0x0102: case 0x1003: case 0x1014: case 0x101E: case 0x1102:
        return true;
    case 0x101F:
        return with101F;
    default:
        return false;
    }
}

// A heap item: the block it lies in and its range there. The range lies inside
// the block, except that its end can be below its start.
struct Item {
    ByteView block;
    std::uint32_t start = 0, end = 0;
    std::uint32_t Size() const { return end > start ? end - start : 0; }
    ByteView Bytes() const { return block.Sub(start, Size()); }
    // From the item's start to the end of its block: the headers that start an
    // item are read from here.
    ByteView From() const { return block.From(start); }
};

// One column descriptor ([MS-PST] 2.3.4.2 TCOLDESC).
struct Column {
    std::uint32_t tag = 0;
    std::uint16_t ib = 0;
    std::uint8_t cb = 0;
};

// A table cell: the 32-bit value of a narrow cell, or the bytes of a wide one.
struct Cell {
    std::uint32_t value = 0;
    ByteView wide;
    bool isWide = false;
};

enum class Outcome { Kept, Dropped, Abort };

// (A braced list would copy the row: its elements are const.)
PropertyRowList OneRow(PropertyRow row) {
    PropertyRowList rows;
    rows.push_back(std::move(row));
    return rows;
}

class ContextParser {
public:
    ContextParser(PstClass& reader, const NamedPropertyList* names, const HeapSource& heap,
                  const SubnodeList* subnodes, const ParseRules& rules)
        : m_r(reader), m_names(names), m_heap(heap), m_subnodes(subnodes), m_rules(rules) {}

    PropertyRowList Run() {
        if (!m_heap.multi && m_heap.header.m_ibHnpm > m_heap.single.size()) return {};
        switch (m_heap.header.m_sig) {
        case HeapHeader::kPropertyContext: return ParsePc();
        case HeapHeader::kTableContext: return ParseTc();
        default: return {};
        }
    }

private:
    bool Is(ParseMode m) const { return m_rules.mode == m; }

    std::optional<Item> Find(std::uint32_t hid) const {
        HeapItemRange range;
        if (!m_heap.multi) {
            if (LookupHeapItem(m_heap.single, m_heap.header.m_ibHnpm, hid, &range) != 0) return std::nullopt;
            return Item{m_heap.single, range.m_start, range.m_end};
        }
        if (hid == 0) return Item{};  // an empty item
        const unsigned shift = HidBlockShift(m_r.m_b4KPages != 0);
        const std::uint64_t index = hid >> shift;
        const MultiBlockHeap& heap = *m_heap.multi;
        if (index >= heap.m_nBlocks || index >= heap.m_blocks.size()) return std::nullopt;
        const HeapBlockEntry& block = heap.m_blocks[index];
        if (!LookupHeapItemInBlock(ByteView(block.m_data), block.m_ibHnpm, hid & ((1u << shift) - 1), &range))
            return std::nullopt;
        return Item{ByteView(block.m_data), range.m_start, range.m_end};
    }

    // [MS-PST] 2.3.3 PC: a BTH of 2-byte property ids and 6-byte entries (type,
    // then the value or a reference to it).
    PropertyRowList ParsePc() {
        const auto root = Find(m_heap.header.m_hidUserRoot);
        if (!root) return {};
        const ByteView bth = root->From();
        if (!bth.Has(0, 8)) return {};
        if (Is(ParseMode::XBlock) && (bth.U16(0) != 0x02B5 || bth.U16(2) != 6)) return {};
        PropertyRow row;
        row.m_nRows = 1;
        const auto records = Find(bth.U32(4));
        if (!records || records->end < records->start) {
            if (Is(ParseMode::PropertyBlock)) return OneRow(std::move(row));
            return {};
        }
        const ByteView recs = records->Bytes();
        const std::size_t count = recs.size() / 8;
        row.m_values.reserve(count);
        const std::uint8_t* p = recs.data();  // count * 8 bytes lie inside recs
        for (std::size_t k = 0; k < count; ++k, p += 8) {
            if (!AddValue(row, Le16(p), Le16(p + 2), Le32(p + 4), nullptr)) return {};
        }
        return OneRow(std::move(row));
    }

    // [MS-PST] 2.3.4 TC: TCINFO, a row index (BTH of row ids) and the row matrix.
    PropertyRowList ParseTc() {
        const auto info = Find(m_heap.header.m_hidUserRoot);
        if (!info) return {};
        const ByteView tc = info->From();
        if (!tc.Has(0, 22) || tc.U8(0) != 0x7C) return {};
        const unsigned nColumns = tc.U8(1);
        const std::uint32_t rowSize = tc.U16(8);  // rgib[TCI_bm]
        const std::uint32_t hidRowIndex = tc.U32(10);
        const std::uint32_t hnidRows = tc.U32(14);
        std::vector<Column> columns;
        columns.reserve(nColumns);
        for (unsigned k = 0; k < nColumns; ++k) {
            const std::uint64_t at = 22 + std::uint64_t(k) * 8;
            if (!tc.Has(at, 8)) break;  // a descriptor cut by the end of the heap
            columns.push_back(Column{tc.U32(at), tc.U16(at + 4), tc.U8(at + 6)});
        }

        const auto index = Find(hidRowIndex);
        if (!index) return {};
        const ByteView bth = index->From();
        if (!bth.Has(0, 8) || bth.U16(0) != 0x04B5 || bth.U32(4) == 0) return {};
        const auto records = Find(bth.U32(4));
        if (!records || records->end < records->start) return {};
        std::uint32_t recordSize;
        if (Is(ParseMode::XBlock))
            recordSize = bth.U16(2) + 4u;
        else if (m_rules.ansi && (Is(ParseMode::Buffer) || Is(ParseMode::PropertyBlock)))
            recordSize = 6;
        else
            recordSize = bth.U8(2) + 4u;
        std::uint64_t rowCount = records->Size() / recordSize;

        // The row matrix, block by block: rows never straddle a block.
        std::vector<Bytes> owned;
        std::vector<ByteView> blocks;
        if (IsSubnodeId(hnidRows) && (Is(ParseMode::Buffer) || Is(ParseMode::XBlock))) {
            owned = ReadSubnodeBlocks(m_r, m_subnodes, hnidRows);
            for (const Bytes& b : owned) blocks.emplace_back(b);
        } else if (const auto matrix = Find(hnidRows)) {
            if (matrix->Size() > 0) blocks.push_back(matrix->Bytes());
        } else if (Is(ParseMode::XBlock)) {
            return {};
        }
        std::uint64_t matrixRows = 0;
        if (rowSize > 0)
            for (const ByteView& b : blocks) matrixRows += b.size() / rowSize;
        rowCount = std::min(rowCount, matrixRows);
        if (rowCount == 0) return {};

        PropertyRowList rows;
        rows.reserve(static_cast<std::size_t>(rowCount));
        std::size_t block = 0;
        std::uint64_t local = 0;  // the row's index inside its block
        for (std::uint64_t j = 0; j < rowCount; ++j, ++local) {
            while (block < blocks.size() && local >= blocks[block].size() / rowSize) {
                ++block;
                local = 0;
            }
            if (block == blocks.size()) break;
            const ByteView matrix = blocks[block];
            const std::uint64_t rowStart = local * rowSize;
            PropertyRow row;
            row.m_nRows = static_cast<std::uint32_t>(rowCount);
            row.m_values.reserve(columns.size());
            for (const Column& c : columns) {
                const Cell cell = ReadCell(matrix, rowStart, c);
                const auto id = static_cast<std::uint16_t>(c.tag >> 16);
                const auto type = static_cast<std::uint16_t>(c.tag & 0xFFFF);
                if (!AddValue(row, id, type, cell.value, cell.isWide ? &cell.wide : nullptr)) return {};
            }
            rows.push_back(std::move(row));
        }
        std::reverse(rows.begin(), rows.end());  // last row first
        return rows;
    }

    // A cell is read only when it lies wholly inside the row matrix, with its
    // own width: up to 4 bytes zero-extended, wider cells as their bytes.
    Cell ReadCell(ByteView matrix, std::uint64_t rowStart, const Column& c) const {
        Cell cell;
        if (c.ib == 0 && (Is(ParseMode::BufferEx) || Is(ParseMode::PropertyBlock))) return cell;
        if (!matrix.Has(rowStart + c.ib, c.cb)) return cell;
        if (c.cb > 4) {
            cell.wide = matrix.Sub(rowStart + c.ib, c.cb);
            cell.isWide = true;
        } else if (c.cb > 0) {
            cell.value = static_cast<std::uint32_t>(matrix.Le(rowStart + c.ib, c.cb));
        }
        return cell;
    }

    // Makes a value at the end of the row (dropped values are taken off
    // again); false when the whole parse must end.
    bool AddValue(PropertyRow& row, std::uint16_t rawId, std::uint16_t type, std::uint32_t ref,
                  const ByteView* wide) {
        PropertyValue& v = row.m_values.emplace_back();
        switch (MakeValue(rawId, type, ref, wide, v)) {
        case Outcome::Kept: return true;
        case Outcome::Dropped: row.m_values.pop_back(); return true;
        case Outcome::Abort: return false;
        }
        return false;
    }

    // Reads a subnode's data into the value; false when it gives nothing.
    bool ReadSubnode(std::uint32_t nid, PropertyValue& v) {
        Bytes data;
        // A value of a part already named (an attachment) is that part.
        PartScope part(m_r, m_r.m_pDamageLog && m_r.m_partLabel.empty() ? ValuePartLabel(v.m_rawId) : std::string());
        const std::int64_t n = m_r.ReadSubnodeValue(m_names, nid, m_subnodes, data);
        if (n <= 0) return false;
        data.resize(std::min<std::uint64_t>(data.size(), static_cast<std::uint64_t>(n)));
        v.m_data = std::move(data);
        v.m_cbData = v.m_data.size();
        v.m_bHasData = true;
        return true;
    }

    static void SetNoData(PropertyValue& v) {
        v.m_data.clear();
        v.m_cbData = 0;
        v.m_bHasData = false;
    }

    void SetData(PropertyValue& v, ByteView bytes) {
        v.m_data.assign(bytes.data(), bytes.data() + bytes.size());
        v.m_cbData = bytes.size();
        v.m_bHasData = true;
    }

    // Makes the value of one record or cell (ref: the record's value or the
    // cell's 32 bits; wide: the bytes of a wide cell).
    Outcome MakeValue(std::uint16_t rawId, std::uint16_t type, std::uint32_t ref, const ByteView* wide,
                      PropertyValue& v) {
        v.m_rawId = rawId;
        v.m_type = type;
        const NamedPropertyEntry* named = FindNamedProperty(m_names, rawId);
        if (Is(ParseMode::PropertyBlock)) {
            v.m_id = rawId;
            if (named && named->m_kind == 2) v.m_name = named->m_name;
        } else if (named && named->m_kind == 1) {
            v.m_id = static_cast<std::int32_t>(named->m_numericName);
        } else if (named && named->m_kind == 2) {
            v.m_id = -1;
            v.m_name = named->m_name;
        } else {
            v.m_id = rawId;
        }

        if (IsInlineType(type)) {
            v.m_data = {static_cast<std::uint8_t>(ref), static_cast<std::uint8_t>(ref >> 8),
                        static_cast<std::uint8_t>(ref >> 16), static_cast<std::uint8_t>(ref >> 24)};
            v.m_cbData = 4;
            v.m_bHasData = true;
            v.m_tag = type;
            return Outcome::Kept;
        }
        const bool with101F = (Is(ParseMode::Buffer) && !m_rules.ansi) || Is(ParseMode::XBlock);
        if (!IsVariableType(type, with101F)) {
            if (Is(ParseMode::PropertyBlock)) return Outcome::Abort;
            return Outcome::Kept;  // the id alone: no data, tag 0
        }

        const bool tagIsType = Is(ParseMode::PropertyBlock) || Is(ParseMode::XBlock);
        if (wide) {
            SetData(v, *wide);
            if (tagIsType) v.m_tag = type;
        } else if (IsSubnodeId(ref)) {
            if (Is(ParseMode::BufferEx) && m_rules.bodyIds) {
                if (rawId == 0x1000) m_rules.bodyIds->m_nidBody = ref;
                if (rawId == 0x1013) m_rules.bodyIds->m_nidBodyHtml = ref;
            }
            if (!ReadSubnode(ref, v))
                v.m_tag = ref;
            else if (Is(ParseMode::PropertyBlock))
                v.m_tag = type;
        } else if (ref == 0) {
            return Outcome::Dropped;
        } else {
            // A reference far beyond the tree's data is damage. (In 4 KB-page
            // files the block index sits higher in the id, so the test would
            // drop every value outside the first block; the lookup decides.)
            if (Is(ParseMode::XBlock) && !m_r.m_b4KPages &&
                (ref >> 4) + std::uint64_t(257) > m_heap.multi->m_cbTotal)
                return Outcome::Dropped;
            const auto item = Find(ref);
            if (!item) return Outcome::Dropped;
            const ByteView bytes = item->Bytes();
            if (Is(ParseMode::XBlock)) {
                if (!bytes.empty()) {
                    SetData(v, bytes);
                    v.m_tag = type;
                }
            } else {
                SetData(v, bytes);
                if (tagIsType) v.m_tag = type;
            }
            // [MS-PST] 2.3.3.5 PtypObject: the item holds the subnode id.
            if (type == 0x000D && !bytes.empty()) {
                const auto nid = static_cast<std::uint32_t>(bytes.Le(0, std::min<std::size_t>(4, bytes.size())));
                if (!ReadSubnode(nid, v)) {
                    SetNoData(v);
                    v.m_tag = nid;
                }
            }
            if (Is(ParseMode::Buffer) && !m_rules.ansi) {
                if (rawId == 0x807F) v.m_id = 0x807F;
                if (rawId == 0x800F && v.m_id == -1) v.m_id = 0x800F;
            }
        }
        if (v.m_tag == 0) v.m_tag = rawId;
        return Outcome::Kept;
    }

    PstClass& m_r;
    const NamedPropertyList* m_names;
    const HeapSource& m_heap;
    const SubnodeList* m_subnodes;
    ParseRules m_rules;
};

}  // namespace

PropertyRowList ParseContext(PstClass& reader, const NamedPropertyList* names, const HeapSource& heap,
                             const SubnodeList* subnodes, const ParseRules& rules) {
    return ContextParser(reader, names, heap, subnodes, rules).Run();
}

}  // namespace ltp

namespace {

PropertyRowList ParseSingleBlock(PstClass& r, const NamedPropertyList* names, ByteView buffer,
                                 const SubnodeList* subnodes, const ltp::ParseRules& rules) {
    const auto header = HeapHeader::Read(buffer);
    if (!header) return {};
    ltp::HeapSource heap;
    heap.single = buffer;
    heap.header = *header;
    return ltp::ParseContext(r, names, heap, subnodes, rules);
}

PropertyRowList ParseBuffer(PstClass& r, const NamedPropertyList* names, Bytes buffer,
                            const SubnodeList* subnodes, bool ansi) {
    return Guarded(PropertyRowList{}, [&] {
        return ParseSingleBlock(r, names, ByteView(buffer), subnodes, {ltp::ParseMode::Buffer, ansi});
    });
}

// The block is read and decoded (inflated in 4 KB files) whole.
PropertyRowList ReadBlockAndParse(PstClass& r, const NamedPropertyList* names, std::uint64_t bid,
                                  const SubnodeList* subnodes, bool ansi) {
    return Guarded(PropertyRowList{}, [&]() -> PropertyRowList {
        const BlockDescriptor* d = r.LookupBlock(bid);
        if (!d) return {};
        const BlockDescriptor block = *d;
        Bytes data;
        if (!r.ReadBlockBytes(block, data, true)) return {};
        return ParseSingleBlock(r, names, ByteView(data), subnodes, {ltp::ParseMode::PropertyBlock, ansi});
    });
}

}  // namespace

PropertyRowList PstClass::ParsePropertyBuffer(const NamedPropertyList* names, Bytes buffer,
                                              const SubnodeList* subnodes) {
    return ParseBuffer(*this, names, std::move(buffer), subnodes, false);
}

PropertyRowList Pst32Class::ParsePropertyBuffer(const NamedPropertyList* names, Bytes buffer,
                                                const SubnodeList* subnodes) {
    return ParseBuffer(*this, names, std::move(buffer), subnodes, true);
}

PropertyRowList PstClass::ParsePropertyBufferEx(const NamedPropertyList* names, ByteView buffer,
                                                const SubnodeList* subnodes, BodySubnodeIds* ids) {
    return Guarded(PropertyRowList{}, [&] {
        ltp::ParseRules rules{ltp::ParseMode::BufferEx, ltp::IsAnsiReader(*this), ids};
        return ParseSingleBlock(*this, names, buffer, subnodes, rules);
    });
}

PropertyRowList PstClass::ReadPropertyBlock(const NamedPropertyList* names, std::uint64_t bid,
                                            const SubnodeList* subnodes) {
    return ReadBlockAndParse(*this, names, bid, subnodes, false);
}

PropertyRowList Pst32Class::ReadPropertyBlock(const NamedPropertyList* names, std::uint64_t bid,
                                              const SubnodeList* subnodes) {
    return ReadBlockAndParse(*this, names, bid, subnodes, true);
}

}  // namespace qt

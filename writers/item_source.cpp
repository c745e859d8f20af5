// Reads an item whole for the copying writers: its own heap-on-node walk over
// the property context, the recipient and attachment tables and the
// attachment objects ([MS-PST] 2.3 LTP, 2.4.5 messages, 2.4.6 attachments),
// keeping every value whatever the item model does with it.
#include "writers/item_source.h"

#include <algorithm>
#include <cstdio>

#include "platform/text.h"
#include "storage/ltp.h"
#include "storage/pst_class.h"
#include "writers/writer_files.h"

namespace qt {

const std::array<std::uint8_t, 16> kPsMapiGuid = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<std::uint8_t, 16> kPsPublicStringsGuid = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

unsigned FixedTypeSize(std::uint16_t type) {
    switch (type & ~pt::kMultiValue) {
    case pt::kInt16: return 2;
    case pt::kInt32: case pt::kFloat: case pt::kError: return 4;
    case pt::kDouble: case pt::kCurrency: case pt::kAppTime: case pt::kInt64: case pt::kTime: return 8;
    case pt::kBoolean: return 1;
    case pt::kGuid: return 16;
    default: return 0;
    }
}

bool IsKnownPropertyType(std::uint16_t type) {
    if (FixedTypeSize(type) != 0) return type != (pt::kMultiValue | pt::kError) && type != (pt::kMultiValue | pt::kBoolean);
    switch (type) {
    case pt::kObject: case pt::kString8: case pt::kUnicode: case pt::kBinary:
    case pt::kMultiValue | pt::kString8: case pt::kMultiValue | pt::kUnicode: case pt::kMultiValue | pt::kBinary:
        return true;
    default:
        return false;
    }
}

std::uint64_t SourceItemBytes(const SourceItem& item) {
    std::uint64_t n = 0;
    for (const SourceProperty& p : item.m_properties) n += p.m_data.size();
    for (const SourcePropertyList& r : item.m_recipients)
        for (const SourceProperty& p : r) n += p.m_data.size();
    for (const SourceAttachment& a : item.m_attachments) {
        for (const SourceProperty& p : a.m_properties) n += p.m_data.size();
        if (a.m_embedded) n += SourceItemBytes(*a.m_embedded);
    }
    return n;
}

bool HasLargeValue(const SourceItem& item) {
    const auto any = [](const SourcePropertyList& list) {
        return std::any_of(list.begin(), list.end(), [](const SourceProperty& p) { return p.m_large != nullptr; });
    };
    if (any(item.m_properties)) return true;
    for (const SourceAttachment& a : item.m_attachments)
        if (any(a.m_properties) || (a.m_embedded && HasLargeValue(*a.m_embedded))) return true;
    return false;
}

ValueStream LargeValue::Stream(const ValueConsumer& consume) const {
    ValueStream read = m_reader->StreamBlockData(m_block, consume);
    if (read.Whole() && read.bytes != m_size) read.end = ValueStream::kNotWhole;
    return read;
}

const SourceProperty* FindProperty(const SourcePropertyList& list, std::uint16_t id, std::uint16_t type) {
    for (const SourceProperty& p : list)
        if (p.m_id == id && (type == 0 || p.m_type == type)) return &p;
    return nullptr;
}

Bytes JoinMultiValues(const std::vector<Bytes>& values) {
    Bytes out;
    AppendLe(out, values.size(), 4);
    std::uint64_t offset = 4 + 4 * values.size();
    for (const Bytes& v : values) {
        AppendLe(out, offset, 4);
        offset += v.size();
    }
    for (const Bytes& v : values) out.insert(out.end(), v.begin(), v.end());
    return out;
}

std::vector<ByteView> MultiValues(const SourceProperty& property) {
    std::vector<ByteView> values;
    if (!(property.m_type & pt::kMultiValue)) return values;
    const ByteView data(property.m_data);
    if (const unsigned size = FixedTypeSize(property.m_type)) {
        if (data.size() % size != 0) return values;
        for (std::size_t at = 0; at < data.size(); at += size) values.push_back(data.Sub(at, size));
        return values;
    }
    // [MS-PST] 2.3.3.4.2: ulCount, rgulDataOffsets[ulCount], then the values.
    if (data.empty()) return values;
    if (!data.Has(0, 4)) return values;
    const std::uint64_t count = data.U32(0);
    if (count > (data.size() - 4) / 4) return values;
    values.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t start = data.U32(4 + 4 * i);
        const std::uint64_t end = i + 1 < count ? data.U32(4 + 4 * (i + 1)) : data.size();
        if (start < 4 + 4 * count || end < start || end > data.size()) return {};
        values.push_back(data.Sub(start, end - start));
    }
    return values;
}

namespace {

constexpr std::uint64_t kNameToIdMapNid = 0x61;
constexpr std::uint32_t kRecipientTableNid = 0x692;
constexpr std::uint32_t kAttachmentTableNid = 0x671;
constexpr std::uint16_t kLtpRowId = 0x67F2;
constexpr std::uint16_t kLtpRowVersion = 0x67F3;
constexpr std::uint16_t kAttachSize = 0x0E20;
constexpr std::uint16_t kDisplayName = 0x3001;
constexpr std::uint16_t kAttachMethod = 0x3705;
constexpr std::uint16_t kAttachLongFilename = 0x3707;
constexpr std::uint16_t kMessageFlags = 0x0E07;    // PidTagMessageFlags
constexpr std::uint32_t kHasAttachments = 0x10;    // MSGFLAG_HASATTACH
constexpr std::uint16_t kInternetCodepage = 0x3FDE;
constexpr std::uint16_t kMessageCodepage = 0x3FFD;
// BTH index levels followed ([MS-PST] 2.3.2.1 bIdxLevels); files write few.
constexpr int kMaxBthLevels = 8;

// A heap-on-node: one block, or the blocks of a data tree in order. Every
// block begins with its page-map offset.
class Heap {
public:
    Heap(std::vector<Bytes> blocks, bool fourK) : m_blocks(std::move(blocks)), m_shift(HidBlockShift(fourK)) {}

    bool Valid() const { return !m_blocks.empty() && m_blocks[0].size() >= 8; }
    std::uint8_t ClientSig() const { return ByteView(m_blocks[0]).U8(3); }
    std::uint32_t UserRoot() const { return ByteView(m_blocks[0]).U32(4); }

    // The bytes of a heap item; nothing when the id names none. Id 0 is the
    // empty item.
    std::optional<ByteView> Item(std::uint32_t hid) const {
        if (hid == 0) return ByteView();
        if ((hid & 0x1F) != 0) return std::nullopt;  // hidType must be 0 (a heap id)
        const std::uint64_t block = hid >> m_shift;
        const std::uint32_t index = (hid & ((1u << m_shift) - 1)) >> 5;
        if (block >= m_blocks.size() || index == 0) return std::nullopt;
        const ByteView b(m_blocks[block]);
        if (!b.Has(0, 2)) return std::nullopt;
        const std::uint64_t map = b.U16(0);
        if (!b.Has(map, 4)) return std::nullopt;
        const std::uint32_t count = b.U16(map);
        if (index > count || !b.Has(map + 4, (std::uint64_t(index) + 1) * 2)) return std::nullopt;
        const std::uint32_t start = b.U16(map + 4 + 2 * (index - 1));
        const std::uint32_t end = b.U16(map + 4 + 2 * index);
        if (end < start || end > b.size()) return std::nullopt;
        return b.Sub(start, end - start);
    }

private:
    std::vector<Bytes> m_blocks;
    unsigned m_shift;
};

// The leaf records of a BTH ([MS-PST] 2.3.2): key and data bytes of each.
struct BthRecords {
    unsigned keySize = 0, dataSize = 0;
    std::vector<ByteView> records;  // each keySize + dataSize bytes
};

bool CollectBth(const Heap& heap, std::uint32_t hid, unsigned keySize, unsigned entrySize, int level,
                BthRecords& out) {
    const auto node = heap.Item(hid);
    if (!node) return false;
    const unsigned size = keySize + (level > 0 ? 4 : entrySize);
    for (std::uint64_t at = 0; at + size <= node->size(); at += size) {
        const ByteView record = node->Sub(at, size);
        if (level > 0) {
            if (!CollectBth(heap, record.U32(keySize), keySize, entrySize, level - 1, out)) return false;
        } else {
            out.records.push_back(record);
        }
    }
    return true;
}

std::optional<BthRecords> ReadBth(const Heap& heap, std::uint32_t hid) {
    const auto header = heap.Item(hid);
    if (!header || !header->Has(0, 8) || header->U8(0) != 0xB5) return std::nullopt;
    BthRecords out;
    out.keySize = header->U8(1);
    out.dataSize = header->U8(2);
    const int levels = header->U8(3);
    if (out.keySize == 0 || out.keySize > 16 || levels > kMaxBthLevels) return std::nullopt;
    const std::uint32_t root = header->U32(4);
    if (root == 0) return out;  // an empty tree
    if (!CollectBth(heap, root, out.keySize, out.dataSize, levels, out)) return std::nullopt;
    return out;
}

// The converted form of 8-bit text: trailing NULs dropped, UTF-16LE bytes.
Bytes ToUnicode(ByteView text, unsigned codePage) {
    std::size_t n = text.size();
    while (n > 0 && text.data()[n - 1] == 0) --n;
    const std::u16string wide =
        CodePageToUtf16(std::string_view(reinterpret_cast<const char*>(text.data()), n), codePage);
    const std::string le = Utf16ToLeBytes(wide);
    return Bytes(le.begin(), le.end());
}

void ConvertText(SourceProperty& p, unsigned codePage) {
    if (p.m_type == pt::kString8) {
        p.m_data = ToUnicode(ByteView(p.m_data), codePage);
        p.m_type = pt::kUnicode;
    } else if (p.m_type == (pt::kMultiValue | pt::kString8)) {
        const std::vector<ByteView> values = MultiValues(p);
        std::vector<Bytes> wide;
        wide.reserve(values.size());
        for (const ByteView& v : values) wide.push_back(ToUnicode(v, codePage));
        p.m_data = JoinMultiValues(wide);
        p.m_type = pt::kMultiValue | pt::kUnicode;
    }
}

std::optional<std::uint32_t> Int32Of(const SourcePropertyList& list, std::uint16_t id) {
    const SourceProperty* p = FindProperty(list, id, pt::kInt32);
    if (!p || p->m_data.size() < 4) return std::nullopt;
    return static_cast<std::uint32_t>(ByteView(p->m_data).U32(0));
}

}  // namespace

std::string SourceAttachmentLabel(const SourcePropertyList& attachment, std::size_t number) {
    const SourceProperty* name = FindProperty(attachment, kAttachLongFilename, pt::kUnicode);
    if (!name) name = FindProperty(attachment, kDisplayName, pt::kUnicode);
    std::u16string text = name ? Utf16FromLe(name->m_data.data(), name->m_data.size()) : std::u16string();
    text = text.substr(0, text.find(u'\0'));
    const auto method = Int32Of(attachment, kAttachMethod);
    return AttachmentPartLabel(method && *method == 5, text, number);
}

class ItemSource::Impl {
public:
    explicit Impl(PstClass& reader) : m_r(reader) { LoadNames(); }

    std::unique_ptr<SourceItem> Load(std::uint64_t nid) {
        return Guarded<std::unique_ptr<SourceItem>>(nullptr, [&]() -> std::unique_ptr<SourceItem> {
            SubnodeList level;
            if (auto sub = m_r.FindSubnodeBlock(nid)) {
                const BlockDescriptor block = *sub;
                PartScope part(m_r, "its subnodes");
                m_r.ReadSubnodeBlock(block, level);
            }
            auto data = m_r.GetNodeDataBlock(nid);
            if (!data) return nullptr;
            return ReadMessage(*data, level, m_r.FileCodePage(), 0);
        });
    }

    std::unique_ptr<SourceItem> LoadDeepHit(std::uint64_t offset, std::uint32_t length) {
        return Guarded<std::unique_ptr<SourceItem>>(nullptr, [&]() -> std::unique_ptr<SourceItem> {
            if (m_r.m_nFileLength == 0) m_r.m_nFileLength = m_r.m_pstFile.Length();
            if (offset >= m_r.m_nFileLength || length == 0) return nullptr;
            const auto n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>({length, m_r.m_nFileLength - offset, 0xFFFF}));
            Bytes buffer;
            if (!m_r.ReadHeapBlockAt(offset, n, buffer) || buffer.empty()) return nullptr;
            // Its subnode level, through the node whose block it is or
            // matched by its entries (none when neither finds it).
            SubnodeList level;
            const DeepHitLink* link = m_r.DeepLinkOf(offset);
            if (link) m_r.ReadDeepHitLevel(*link, level);
            // What the context refers to and the level lacks: the copy is
            // written without it and counted failed.
            std::vector<std::string> lost = m_r.DeepHitLostParts(ByteView(buffer), level);
            std::vector<Bytes> blocks;
            blocks.push_back(std::move(buffer));
            std::optional<Heap> heap;
            // The hit is the first block of a context spread over a data tree:
            // the whole context, through the tree.
            if (const BlockDescriptor* tree = link && link->bidTree ? m_r.LookupBlock(link->bidTree) : nullptr)
                heap = ReadHeap(BlockDescriptor(*tree));
            if (!heap) heap.emplace(std::move(blocks), m_r.m_b4KPages != 0);
            auto item = std::make_unique<SourceItem>();
            if (!ReadPc(*heap, level, item->m_properties, item->m_nUnreadable)) return nullptr;
            item->m_lostParts = std::move(lost);
            const unsigned codePage = CodePageOf(*item, m_r.FileCodePage());
            std::vector<std::uint32_t> ids;
            item->m_recipients = ReadTable(level, kRecipientTableNid, ids, item->m_nUnreadable);
            ReadAttachments(level, *item, codePage, 0);
            // Tables the item has and its level lacks.
            const std::optional<std::uint32_t> flags = Int32Of(item->m_properties, kMessageFlags);
            if (flags && (*flags & kHasAttachments) && !PstClass::FindSubnodeEntry(&level, kAttachmentTableNid))
                ++item->m_nUnreadable;
            Finish(*item, codePage);
            NoteMissingTables(*item);
            return item;
        });
    }

    std::shared_ptr<const PropertyName> NameOf(std::uint16_t id) const {
        if (id < 0x8000 || id - 0x8000u >= m_names.size()) return nullptr;
        return m_names[id - 0x8000u];
    }

private:
    // ------------------------------------------------------------- reading

    // The heap held in a block: the block itself, or the blocks its XBLOCK
    // names.
    std::optional<Heap> ReadHeap(const BlockDescriptor& block) {
        std::vector<Bytes> blocks;
        Bytes data;
        if (IsInternalBid(block.m_bid)) {
            if (!m_r.ReadBlockBytes(block, data, false)) return std::nullopt;
            MultiBlockHeap multi;
            if (!m_r.AssembleMultiBlockHeap(ByteView(data), multi)) return std::nullopt;
            for (HeapBlockEntry& e : multi.m_blocks) blocks.push_back(std::move(e.m_data));
        } else {
            if (!m_r.ReadBlockBytes(block, data, true)) return std::nullopt;
            blocks.push_back(std::move(data));
        }
        Heap heap(std::move(blocks), m_r.m_b4KPages != 0);
        if (!heap.Valid()) return std::nullopt;
        return heap;
    }

    // A value held in a subnode of the level, read whole (a data tree must
    // give its declared total).
    // With large set, attachment data of kLargeValueSize and more are read
    // and checked only, and handed back there (the bytes returned empty).
    std::optional<Bytes> ReadSubnodeData(const SubnodeList& level, std::uint32_t nid,
                                         std::shared_ptr<const LargeValue>* large = nullptr) {
        const BlockDescriptor* d = PstClass::FindSubnode(&level, nid);
        if (!d) {
            // A level that is not there at all is noted where it was read.
            if (!level.empty()) {
                char text[40];
                std::snprintf(text, sizeof text, "subnode 0x%X is missing", nid);
                m_r.NoteDamage(text);
            }
            return std::nullopt;
        }
        const BlockDescriptor block = *d;
        std::uint64_t expected = 0;
        if (IsInternalBid(block.m_bid)) {
            Bytes root;
            if (!m_r.ReadBlockBytes(block, root, false) || !ByteView(root).Has(4, 4)) return std::nullopt;
            expected = ByteView(root).U32(4);
            if (large && expected >= PstClass::kLargeValueSize) {
                const ValueStream read = m_r.StreamBlockData(block, {});
                if (!read.Whole()) return std::nullopt;
                auto value = std::make_shared<LargeValue>();
                value->m_reader = &m_r;
                value->m_block = block;
                value->m_size = read.bytes;
                *large = std::move(value);
                return Bytes();
            }
        }
        Bytes out;
        DataSink sink;
        sink.m_pOutput = &out;
        const std::uint8_t fill = m_r.m_bFillDataBuffer;
        m_r.m_bFillDataBuffer = 0;  // nothing goes to the writers' staging buffer
        const std::int64_t n = m_r.ReadBlockData(block, &sink);
        m_r.m_bFillDataBuffer = fill;
        if (IsInternalBid(block.m_bid) ? out.size() != expected : (n <= 0 && block.m_cb != 0))
            return std::nullopt;
        return out;
    }

    // The value behind a heap-or-node id: a heap item or a subnode's data.
    std::optional<Bytes> ReadHnid(const Heap& heap, const SubnodeList& level, std::uint32_t hnid,
                                  std::shared_ptr<const LargeValue>* large = nullptr) {
        if ((hnid & 0x1F) != 0) return ReadSubnodeData(level, hnid, large);  // hidType not 0: a subnode id
        const auto item = heap.Item(hnid);
        if (!item) return std::nullopt;
        return item->Copy();
    }

    // Makes one property from its stored reference. inlineSize: how many
    // bytes of a fixed value the reference itself holds (4 in a property
    // context, 8 in a table cell).
    bool MakeProperty(const Heap& heap, const SubnodeList& level, std::uint16_t id, std::uint16_t type,
                      ByteView stored, unsigned inlineSize, SourceProperty& p) {
        p.m_id = id;
        p.m_type = type;
        if (id >= 0x8000) p.m_name = NameOf(id);
        const unsigned fixed = (type & pt::kMultiValue) ? 0 : FixedTypeSize(type);
        if (fixed != 0 && fixed <= inlineSize) {
            if (!stored.Has(0, fixed)) return false;
            p.m_data = stored.Sub(0, fixed).Copy();
            return true;
        }
        if (!stored.Has(0, 4)) return false;
        const std::uint32_t hnid = stored.U32(0);
        // A value of a part already named (an attachment) is that part.
        PartScope part(m_r, m_r.m_pDamageLog && m_r.m_partLabel.empty() && (hnid & 0x1F) != 0 ? ValuePartLabel(id)
                                                                                                 : std::string());
        const bool mayBeLarge = id == kAttachDataObject && type == pt::kBinary;  // PidTagAttachDataBinary
        auto value = ReadHnid(heap, level, hnid, mayBeLarge ? &p.m_large : nullptr);
        if (!value) return false;
        if (fixed != 0 && value->size() != fixed) return false;
        p.m_data = std::move(*value);
        return true;
    }

    // [MS-PST] 2.3.3 PC: a BTH of 2-byte ids and 6-byte entries.
    bool ReadPc(const Heap& heap, const SubnodeList& level, SourcePropertyList& out, std::size_t& unreadable) {
        if (heap.ClientSig() != 0xBC) return false;
        const auto bth = ReadBth(heap, heap.UserRoot());
        if (!bth || bth->keySize != 2 || bth->dataSize != 6) return false;
        out.reserve(bth->records.size());
        for (const ByteView& r : bth->records) {
            const std::uint16_t id = r.U16(0), type = r.U16(2);
            if (!IsKnownPropertyType(type)) {
                ++unreadable;
                continue;
            }
            SourceProperty p;
            if (MakeProperty(heap, level, id, type, r.Sub(4, 4), 4, p))
                out.push_back(std::move(p));
            else
                ++unreadable;
        }
        return true;
    }

    // [MS-PST] 2.3.4 TC: every row of the matrix, each with the columns its
    // cell-existence bitmap marks. The row matrix lies in the heap or in a
    // subnode whose blocks each hold whole rows. The row id and version
    // columns are not properties of the row; rowIds gets each row's id.
    bool ReadTc(const Heap& heap, const SubnodeList& level, std::vector<SourcePropertyList>& rows,
                std::vector<std::uint32_t>& rowIds, std::size_t& unreadable) {
        if (heap.ClientSig() != 0x7C) return false;
        const auto info = heap.Item(heap.UserRoot());
        if (!info || !info->Has(0, 22) || info->U8(0) != 0x7C) return false;
        const unsigned nColumns = info->U8(1);
        const std::uint32_t cebStart = info->U16(6), rowSize = info->U16(8);
        const std::uint32_t hnidRows = info->U32(14);
        struct Column {
            std::uint16_t id, type, ib;
            std::uint8_t cb, bit;
        };
        std::vector<Column> columns;
        for (unsigned k = 0; k < nColumns && info->Has(22 + 8 * k, 8); ++k) {
            const ByteView c = info->Sub(22 + 8 * k, 8);
            columns.push_back({static_cast<std::uint16_t>(c.U32(0) >> 16), static_cast<std::uint16_t>(c.U32(0)),
                               c.U16(4), c.U8(6), c.U8(7)});
        }
        const auto index = ReadBth(heap, info->U32(10));
        if (!index) return false;
        std::uint64_t rowCount = index->records.size();
        if (rowSize == 0 || rowCount == 0) return true;

        std::vector<Bytes> owned;
        std::vector<ByteView> blocks;
        if ((hnidRows & 0x1F) != 0) {
            owned = ltp::ReadSubnodeBlocks(m_r, &level, hnidRows);
            for (const Bytes& b : owned) blocks.emplace_back(b);
        } else if (const auto matrix = heap.Item(hnidRows)) {
            blocks.push_back(*matrix);
        }
        for (const ByteView& b : blocks) {
            for (std::uint64_t at = 0; at + rowSize <= b.size() && rowCount > 0; at += rowSize, --rowCount) {
                const ByteView row = b.Sub(at, rowSize);
                SourcePropertyList props;
                std::uint32_t rowId = 0;
                for (const Column& c : columns) {
                    if (!row.Has(cebStart + c.bit / 8, 1) || !(row.U8(cebStart + c.bit / 8) & (0x80 >> (c.bit % 8))))
                        continue;
                    if (c.id == kLtpRowId || c.id == kLtpRowVersion) {
                        if (c.id == kLtpRowId && c.cb == 4 && row.Has(c.ib, 4)) rowId = row.U32(c.ib);
                        continue;
                    }
                    if (!IsKnownPropertyType(c.type) || !row.Has(c.ib, c.cb)) {
                        ++unreadable;
                        continue;
                    }
                    SourceProperty p;
                    if (MakeProperty(heap, level, c.id, c.type, row.Sub(c.ib, c.cb), c.cb, p))
                        props.push_back(std::move(p));
                    else
                        ++unreadable;
                }
                std::sort(props.begin(), props.end(), [](const auto& x, const auto& y) { return x.m_id < y.m_id; });
                rows.push_back(std::move(props));
                rowIds.push_back(rowId);
            }
        }
        if (rowCount > 0) unreadable += static_cast<std::size_t>(rowCount);  // rows the matrix lacks
        return true;
    }

    // The rows of the table held in a subnode of the message's level.
    std::vector<SourcePropertyList> ReadTable(const SubnodeList& level, std::uint32_t nid,
                                              std::vector<std::uint32_t>& rowIds, std::size_t& unreadable) {
        std::vector<SourcePropertyList> rows;
        const SubnodeEntry* entry = PstClass::FindSubnodeEntry(&level, nid);
        if (!entry) return rows;
        const char* label = nid == kRecipientTableNid ? "its recipient table" : "its attachment table";
        PartScope part(m_r, ItemPartLabel(m_r, label));
        const SubnodeEntry e = *entry;
        SubnodeList own;
        m_r.ReadNestedSubnodes(e, own);
        const auto heap = ReadHeap(e.m_block);
        if (!heap || !ReadTc(*heap, own, rows, rowIds, unreadable)) ++unreadable;
        return rows;
    }

    // The code page of an item's 8-bit text: its own code-page values read as
    // the reader reads them, else the one it inherits.
    static unsigned CodePageOf(const SourceItem& item, unsigned inherited) {
        const auto message = Int32Of(item.m_properties, kMessageCodepage);
        const auto internet = Int32Of(item.m_properties, kInternetCodepage);
        const std::uint32_t own = PstClass::CodePageOfValues(message ? static_cast<std::uint32_t>(*message) : 0,
                                                             internet ? static_cast<std::uint32_t>(*internet) : 0);
        return own ? own : inherited;
    }

    // A message's property context, recipients and attachments; level is its
    // own subnode level.
    std::unique_ptr<SourceItem> ReadMessage(const BlockDescriptor& block, const SubnodeList& level,
                                            unsigned inheritedCodePage, int depth) {
        const auto heap = ReadHeap(block);
        if (!heap) return nullptr;
        auto item = std::make_unique<SourceItem>();
        if (!ReadPc(*heap, level, item->m_properties, item->m_nUnreadable)) return nullptr;
        const unsigned codePage = CodePageOf(*item, inheritedCodePage);

        std::vector<std::uint32_t> ids;
        item->m_recipients = ReadTable(level, kRecipientTableNid, ids, item->m_nUnreadable);
        ReadAttachments(level, *item, codePage, depth);
        Finish(*item, codePage);
        if (depth == 0) NoteMissingTables(*item);
        return item;
    }

    // One attachment per row of the attachment table; the row id names the
    // attachment object, whose own context is read. An object that cannot be
    // read leaves the row's columns.
    void ReadAttachments(const SubnodeList& level, SourceItem& item, unsigned codePage, int depth) {
        const bool named = NamesItemParts(m_r);
        std::vector<std::uint32_t> ids;
        const std::vector<SourcePropertyList> rows = ReadTable(level, kAttachmentTableNid, ids, item.m_nUnreadable);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SourceAttachment a;
            const std::size_t number = i + 1;
            // Named by its number until its object gives its name.
            const std::string provisional = named ? AttachmentPartLabel(false, {}, number) : std::string();
            const bool read = Guarded(false, [&] {
                PartScope part(m_r, provisional);
                return ReadAttachmentObject(level, ids[i], number, a, codePage, depth, item);
            });
            if (!read) {
                ++item.m_nUnreadable;
                a = SourceAttachment{};
                a.m_properties = rows[i];
                ConvertAll(a.m_properties, codePage);
                // What the row promises is missing: the embedded message, or
                // data of the size it gives.
                const auto size = Int32Of(a.m_properties, kAttachSize);
                if (IsEmbedding(a.m_properties))
                    item.m_lostParts.push_back(SourceAttachmentLabel(a.m_properties, number) + ": " + kPartCannotBeRead);
                else if (size && *size != 0)
                    item.m_lostParts.push_back(SourceAttachmentLabel(a.m_properties, number) + ": " + kPartDataNotWhole);
            }
            if (named) m_r.m_pDamageLog->Rename(provisional, SourceAttachmentLabel(a.m_properties, number));
            item.m_attachments.push_back(std::move(a));
        }
    }

    bool ReadAttachmentObject(const SubnodeList& level, std::uint32_t nid, std::size_t number, SourceAttachment& a,
                              unsigned codePage, int depth, SourceItem& item) {
        std::size_t& unreadable = item.m_nUnreadable;
        bool dataLost = false, embeddedLost = false;
        const SubnodeEntry* entry = PstClass::FindSubnodeEntry(&level, nid);
        if (!entry) return false;
        const SubnodeEntry e = *entry;
        SubnodeList own;
        m_r.ReadNestedSubnodes(e, own);
        const auto heap = ReadHeap(e.m_block);
        if (!heap) return false;
        // The embedded message's reference is read here rather than as a value.
        if (heap->ClientSig() != 0xBC) return false;
        const auto bth = ReadBth(*heap, heap->UserRoot());
        if (!bth || bth->keySize != 2 || bth->dataSize != 6) return false;
        for (const ByteView& r : bth->records) {
            const std::uint16_t id = r.U16(0), type = r.U16(2);
            if (id == kAttachDataObject && type == pt::kObject) {
                a.m_embedded = ReadEmbedded(*heap, own, r.U32(4), codePage, depth);
                if (!a.m_embedded) {
                    ++unreadable;
                    embeddedLost = true;
                }
                continue;
            }
            if (!IsKnownPropertyType(type)) {
                ++unreadable;
                continue;
            }
            SourceProperty p;
            if (MakeProperty(*heap, own, id, type, r.Sub(4, 4), 4, p)) {
                a.m_properties.push_back(std::move(p));
            } else {
                ++unreadable;
                dataLost |= id == kAttachDataObject;  // PidTagAttachDataBinary
            }
        }
        ConvertAll(a.m_properties, codePage);
        // The parts lost, named as every save type names them.
        const std::string name = SourceAttachmentLabel(a.m_properties, number);
        if (embeddedLost || (dataLost && IsEmbedding(a.m_properties)))
            item.m_lostParts.push_back(name + ": " + kPartCannotBeRead);
        else if (dataLost)
            item.m_lostParts.push_back(name + ": " + kPartDataNotWhole);
        if (a.m_embedded && !a.m_embedded->m_lostParts.empty()) {
            std::string inner;
            for (const std::string& lost : a.m_embedded->m_lostParts) inner += (inner.empty() ? "" : "; ") + lost;
            item.m_lostParts.push_back(name + ": " + inner);
        }
        return true;
    }

    // An attachment that holds an item (PidTagAttachMethod afEmbeddedMessage).
    static bool IsEmbedding(const SourcePropertyList& list) {
        const auto method = Int32Of(list, kAttachMethod);
        return method && *method == 5;
    }

    // [MS-PST] 2.3.3.5 PtypObject: the heap item holds the subnode id of the
    // embedded message (and its size); the message lies in the attachment
    // object's level and its own level below that entry.
    std::unique_ptr<SourceItem> ReadEmbedded(const Heap& heap, const SubnodeList& level, std::uint32_t hnid,
                                             unsigned codePage, int depth) {
        if (depth + 1 > ItemSource::kMaxNesting) return nullptr;
        const auto ref = heap.Item(hnid);
        if (!ref || !ref->Has(0, 4)) return nullptr;
        const SubnodeEntry* entry = PstClass::FindSubnodeEntry(&level, ref->U32(0));
        if (!entry) return nullptr;
        const SubnodeEntry e = *entry;
        SubnodeList own;
        m_r.ReadNestedSubnodes(e, own);
        return ReadMessage(e.m_block, own, codePage, depth + 1);
    }

    void ConvertAll(SourcePropertyList& list, unsigned codePage) {
        for (SourceProperty& p : list) ConvertText(p, codePage);
    }

    // A message whose flags say it has attachments but that has none, or
    // whose display summaries name recipients but that has no recipient
    // rows, lost them (as the item reader says).
    void NoteMissingTables(SourceItem& item) const {
        auto noted = [&](std::string_view part) {
            return std::any_of(item.m_lostParts.begin(), item.m_lostParts.end(),
                               [&](const std::string& lost) { return lost.starts_with(part); });
        };
        const auto flags = Int32Of(item.m_properties, kMessageFlags);
        if (flags && (*flags & kHasAttachments) != 0 && item.m_attachments.empty() && !noted("its attachments"))
            item.m_lostParts.push_back(kAttachmentsMissing);
        bool named = false;
        for (const std::uint16_t id : {0x0E04, 0x0E03, 0x0E02})  // PidTagDisplayTo, Cc, Bcc
            for (const SourceProperty& p : item.m_properties)
                if (p.m_id == id && (p.m_type == pt::kUnicode || p.m_type == pt::kString8))
                    named |= std::any_of(p.m_data.begin(), p.m_data.end(), [](std::uint8_t b) { return b != 0; });
        if (named && item.m_recipients.empty() && !noted("its recipients"))
            item.m_lostParts.push_back(kRecipientsMissing);
        // Named ids the map does not hold are left out by every writer.
        if (std::any_of(item.m_properties.begin(), item.m_properties.end(),
                        [](const SourceProperty& p) { return p.m_id >= 0x8000 && !p.m_name; }) &&
            !noted("its named properties"))
            item.m_lostParts.push_back(m_r.UnnamedPropertiesNote());
    }

    void Finish(SourceItem& item, unsigned codePage) {
        item.m_codePage = codePage;
        ConvertAll(item.m_properties, codePage);
        for (SourcePropertyList& row : item.m_recipients) ConvertAll(row, codePage);
    }

    // ------------------------------------------------------------- names

    // [MS-PST] 2.4.7: the GUID stream (0x0002), the entry stream (0x0003,
    // NAMEID records) and the string stream (0x0004) of node 0x61.
    void LoadNames() {
        DamageScope quiet(m_r, nullptr);  // the file's map, no item's part
        // A Deep scan's hits may hold the map where node 0x61 cannot be read.
        if (!m_r.m_heapBlockHits.empty() && !m_r.m_bDeepLinksReady) m_r.PrepareDeepLinks();
        Guarded(0, [&] {
            SubnodeList level;
            if (auto sub = m_r.FindSubnodeBlock(kNameToIdMapNid)) {
                const BlockDescriptor block = *sub;
                m_r.ReadSubnodeBlock(block, level);
            }
            std::optional<Heap> heap;
            if (auto data = m_r.GetNodeDataBlock(kNameToIdMapNid)) {
                heap = ReadHeap(*data);
            } else if (m_r.m_deepNameMapHit && *m_r.m_deepNameMapHit < m_r.m_heapBlockHits.size() &&
                       *m_r.m_deepNameMapHit < m_r.m_deepLinks.size()) {
                // Deep mode without the node: the map's context among the hits.
                const HeapBlockHit hit = m_r.m_heapBlockHits[*m_r.m_deepNameMapHit];
                const DeepHitLink link = m_r.m_deepLinks[*m_r.m_deepNameMapHit];
                m_r.ReadDeepHitLevel(link, level);
                if (const BlockDescriptor* tree = link.bidTree ? m_r.LookupBlock(link.bidTree) : nullptr) {
                    heap = ReadHeap(BlockDescriptor(*tree));  // a map spread over a data tree
                } else {
                    Bytes bytes;
                    if (!m_r.ReadHeapBlockAt(hit.m_offset, hit.m_length, bytes)) return 0;
                    std::vector<Bytes> blocks;
                    blocks.push_back(std::move(bytes));
                    heap.emplace(std::move(blocks), m_r.m_b4KPages != 0);
                }
            }
            if (!heap || !heap->Valid()) return 0;
            SourcePropertyList props;
            std::size_t unreadable = 0;
            if (!ReadPc(*heap, level, props, unreadable)) return 0;
            const SourceProperty* guids = FindProperty(props, 0x0002, pt::kBinary);
            const SourceProperty* entries = FindProperty(props, 0x0003, pt::kBinary);
            const SourceProperty* strings = FindProperty(props, 0x0004, pt::kBinary);
            if (!entries) return 0;
            const ByteView g = guids ? ByteView(guids->m_data) : ByteView();
            const ByteView s = strings ? ByteView(strings->m_data) : ByteView();
            const ByteView stream(entries->m_data);
            for (std::uint64_t at = 0; stream.Has(at, 8); at += 8) {
                const std::uint32_t propertyId = stream.U32(at);
                const std::uint16_t guidAndKind = stream.U16(at + 4);
                const std::uint16_t index = stream.U16(at + 6);
                auto name = std::make_shared<PropertyName>();
                const unsigned guidIndex = guidAndKind >> 1;
                if (guidIndex == 1) {
                    name->m_guid = kPsMapiGuid;
                } else if (guidIndex == 2) {
                    name->m_guid = kPsPublicStringsGuid;
                } else if (guidIndex >= 3 && g.Has((guidIndex - 3) * 16ull, 16)) {
                    std::copy_n(g.Sub((guidIndex - 3) * 16ull, 16).data(), 16, name->m_guid.begin());
                } else {
                    continue;  // no property set: the name is incomplete
                }
                if (guidAndKind & 1) {
                    if (!s.Has(propertyId, 4)) continue;
                    const std::uint32_t length = s.U32(propertyId);
                    if (!s.Has(std::uint64_t(propertyId) + 4, length)) continue;
                    const ByteView text = s.Sub(std::uint64_t(propertyId) + 4, length);
                    name->m_bString = true;
                    name->m_name = Utf16FromLe(text.data(), text.size());
                } else {
                    name->m_lid = propertyId;
                }
                if (m_names.size() <= index) m_names.resize(std::size_t(index) + 1);
                m_names[index] = std::move(name);
            }
            return 1;
        });
    }

    PstClass& m_r;
    std::vector<std::shared_ptr<const PropertyName>> m_names;  // by named id - 0x8000
};

ItemSource::ItemSource(PstClass& reader) : m_impl(std::make_unique<Impl>(reader)) {}
ItemSource::~ItemSource() = default;

std::unique_ptr<SourceItem> ItemSource::Load(std::uint64_t nid) { return m_impl->Load(nid); }

std::unique_ptr<SourceItem> ItemSource::LoadDeepHit(std::uint64_t offset, std::uint32_t length) {
    return m_impl->LoadDeepHit(offset, length);
}

std::shared_ptr<const PropertyName> ItemSource::NameOf(std::uint16_t id) const { return m_impl->NameOf(id); }

}  // namespace qt

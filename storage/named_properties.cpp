// The named-property map ([MS-PST] 2.4.7 Named Property Lookup Map, node
// 0x61) and the case-insensitive compares of message classes.
#include <algorithm>

#include "storage/ltp.h"
#include "storage/pst_class.h"

namespace qt {

namespace {

constexpr std::uint64_t kNameToIdMapNid = 0x61;
constexpr std::int32_t kEntryStreamId = 0x0003;   // PidTagNameidStreamEntry
constexpr std::int32_t kStringStreamId = 0x0004;  // PidTagNameidStreamString

// ASCII letters only; every other byte as it is.
unsigned Upper(unsigned c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// The units of a and b as the compares see them: a's bytes, b's units by
// their low byte; past the end of a string its unit is 0.
unsigned UnitA(const std::string& a, std::size_t i) {
    return i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
}
unsigned UnitB(const std::u16string& b, std::size_t i) { return i < b.size() ? b[i] : 0; }
unsigned LowByte(unsigned unit) { return unit & 0xFF; }

int Sign(unsigned a, unsigned b) { return a == b ? 0 : (a < b ? -1 : 1); }

int CompareN(const std::string& a, const std::u16string& b, std::size_t n) {
    std::size_t pos = 0, i = 0;
    while (UnitA(a, pos) != 0 && UnitB(b, pos) != 0 && i < n) {
        ++i;
        if (Upper(UnitA(a, pos)) != Upper(LowByte(UnitB(b, pos)))) break;
        ++pos;
    }
    if (UnitA(a, pos) == 0 || UnitB(b, pos) == 0) return 0;
    return Sign(Upper(UnitA(a, pos)), Upper(LowByte(UnitB(b, pos))));
}

int Compare(const std::string& a, const std::u16string& b) {
    std::size_t pos = 0;
    while (UnitA(a, pos) != 0 && UnitB(b, pos) != 0 &&
           Upper(UnitA(a, pos)) == Upper(LowByte(UnitB(b, pos))))
        ++pos;
    return Sign(Upper(UnitA(a, pos)), Upper(LowByte(UnitB(b, pos))));
}

// Builds the map from the name-to-id map's property context: the entry
// stream's NAMEID records, with string names from the string stream.
// Nothing when there is no entry stream.
std::optional<NamedPropertyList> BuildMap(const PropertyRow& row, bool ansi) {
    const PropertyValue* entries = nullptr;
    const PropertyValue* strings = nullptr;
    for (const PropertyValue& v : row.m_values) {
        if (v.m_id == kEntryStreamId) entries = &v;
        if (v.m_id == kStringStreamId) strings = &v;
    }
    if (!entries || !entries->m_bHasData) return std::nullopt;
    const ByteView stream(entries->m_data);
    const ByteView names = strings && strings->m_bHasData ? ByteView(strings->m_data) : ByteView();

    NamedPropertyList list;
    list.reserve(stream.size() / 8);
    for (std::uint64_t at = 0; stream.Has(at, 8); at += 8) {
        // [MS-PST] 2.4.7.1 NAMEID: dwPropertyID, N + wGuid, wPropIdx.
        const std::uint16_t guid = stream.U16(at + 4);
        if (guid == 0) break;
        NamedPropertyEntry e;
        e.m_wGuid = guid;
        e.m_namedId = 0x8000u + stream.U16(at + 6);
        const std::uint32_t propertyId = ansi ? stream.U16(at) : stream.U32(at);
        if (guid & 1) {
            e.m_kind = 2;
            if (names.Has(propertyId, 4)) {
                const std::uint32_t length = names.U32(propertyId);
                if (length >= 1 && names.Has(std::uint64_t(propertyId) + 4, length))
                    e.m_name = NarrowUnicodeName(names.Sub(std::uint64_t(propertyId) + 4, length), length);
            }
        } else {
            e.m_kind = 1;
            e.m_numericName = propertyId;
        }
        list.push_back(std::move(e));
    }
    // Sorted by named id; of equal named ids the later entry comes first.
    std::reverse(list.begin(), list.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& x, const auto& y) { return x.m_namedId < y.m_namedId; });
    return list;
}

// Reads the map once its data block is known: one block, or a heap over the
// blocks of a data tree (a map of many named properties); the subnode list
// holds the streams too large for the heap.
int LoadMap(PstClass& r, const BlockDescriptor& block, const SubnodeList& subnodes, bool ansi) {
    PropertyRowList rows;
    if (IsInternalBid(block.m_bid)) {
        Bytes tree;
        if (!r.ReadBlockBytes(block, tree, false)) return 0;
        rows = r.ReadTableOverXBlock(r.m_ppNamedProps.get(), std::move(tree), &subnodes);
    } else {
        rows = r.ReadPropertyBlock(r.m_ppNamedProps.get(), block.m_bid, &subnodes);
    }
    if (rows.empty()) return 0;
    auto list = BuildMap(rows.front(), ansi);
    if (!list) return 0;
    if (!r.m_ppNamedProps)
        r.m_ppNamedProps = std::make_unique<NamedPropertyList>(std::move(*list));
    else
        *r.m_ppNamedProps = std::move(*list);
    return 1;
}

// Loads the map under a damage log of its own, to keep the bytes its reads
// found the disk could not read.
template <class Load>
int LoadNoting(PstClass& r, Load load) {
    DamageLog log;
    int result = 0;
    {
        DamageScope scope(r, &log);
        result = load();
    }
    r.m_nameMapUnread.clear();
    for (std::size_t i = 0; i < log.Notes().size() && r.m_nameMapUnread.empty(); ++i)
        if (log.Unread(i)) {
            const std::string& note = log.Notes()[i];
            r.m_nameMapUnread = note.substr(NotedPart(note).size() + 2);
        }
    return result;
}

SubnodeList MapSubnodes(PstClass& r) {
    SubnodeList subnodes;
    if (auto block = r.GetSubnodeBlock(kNameToIdMapNid)) r.ReadSubnodeBlock(*block, subnodes);
    return subnodes;
}

}  // namespace

const NamedPropertyEntry* FindNamedProperty(const NamedPropertyList* names, std::uint32_t namedId) {
    if (!names || namedId < 0x8000) return nullptr;
    auto it = std::lower_bound(names->begin(), names->end(), namedId,
                               [](const NamedPropertyEntry& e, std::uint32_t id) { return e.m_namedId < id; });
    return it != names->end() && it->m_namedId == namedId ? &*it : nullptr;
}

std::string NarrowUnicodeName(ByteView text, std::int64_t byteCount) {
    std::string out;
    if (byteCount <= 0) return out;
    const std::uint64_t bytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(byteCount), text.size());
    out.reserve(static_cast<std::size_t>(bytes / 2));
    for (std::uint64_t at = 0; at + 2 <= bytes; at += 2) {
        const std::uint8_t low = text.U8(at);
        if (low == 0) break;
        out.push_back(static_cast<char>(low));
    }
    return out;
}

int FreeNamedPropertyList(NamedPropertyList& list) {
    list.clear();
    list.shrink_to_fit();
    return 1;
}

int PstClass::CompareNameNoCaseN(const std::string& a, const std::u16string& b, std::size_t count) {
    return CompareN(a, b, count);
}
int Pst32Class::CompareNameNoCaseN(const std::string& a, const std::u16string& b, std::size_t count) {
    return CompareN(a, b, count);
}
int PstClass::CompareNameNoCase(const std::string& a, const std::u16string& b) { return Compare(a, b); }
int Pst32Class::CompareNameNoCase(const std::string& a, const std::u16string& b) { return Compare(a, b); }

// The map's property context found elsewhere (a Deep hit), with the subnode
// level its large streams are in.
int PstClass::LoadNamedPropertyMapFrom(Bytes heap, const SubnodeList& level) {
    return Guarded(0, [&] {
        const PropertyRowList rows = ParsePropertyBuffer(nullptr, std::move(heap), &level);
        if (rows.empty()) return 0;
        auto list = BuildMap(rows.front(), ltp::IsAnsiReader(*this));
        if (!list || list->empty()) return 0;
        if (!m_ppNamedProps)
            m_ppNamedProps = std::make_unique<NamedPropertyList>(std::move(*list));
        else
            *m_ppNamedProps = std::move(*list);
        return 1;
    });
}

std::string PstClass::UnnamedPropertiesNote() const {
    return m_nameMapUnread.empty() ? kUnnamedProperties : "its named properties: " + m_nameMapUnread;
}

// The first node 0x61 whose data block is indexed holds the map.
int PstClass::LoadNamedPropertyMap() {
    return LoadNoting(*this, [&] {
        return Guarded(-1, [&] {
            const SubnodeList subnodes = MapSubnodes(*this);
            const auto data = GetNodeDataBlock(kNameToIdMapNid);
            if (!data) return 0;
            return LoadMap(*this, *data, subnodes, false);
        });
    });
}

// Only the first node 0x61 is looked at; the scan stops when the busy flag
// goes off.
int Pst32Class::LoadNamedPropertyMap() {
    return LoadNoting(*this, [&] { return Guarded(-1, [&] {
        const SubnodeList subnodes = MapSubnodes(*this);
        const NodeRecord* map = nullptr;
        for (const NodeRecord& node : m_nodes) {
            if (!IsBusy()) return 0;
            if (node.m_nid == kNameToIdMapNid) {
                map = &node;
                break;
            }
        }
        const BlockDescriptor* block = map ? LookupBlock(map->m_bidData) : nullptr;
        if (!block) return 0;
        return LoadMap(*this, BlockDescriptor(*block), subnodes, true);
    }); });
}

}  // namespace qt

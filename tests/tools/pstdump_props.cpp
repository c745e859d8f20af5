// pstdump props FILE NID[/SUBNID...]: the rows of a node's property or table
// context (or of one of its subnodes, each further id one level deeper), one
// value a line: raw id, mapped id, type, size and the value as text or hex.
// pstdump names FILE: the named-property map.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "storage/ltp.h"
#include "storage/pst_class.h"
#include "tools/pstdump.h"

using namespace qt;
using namespace qt::pstdump;

namespace {

std::string Hex(const Bytes& data, std::size_t limit) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < data.size() && i < limit; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        s += buf;
    }
    if (data.size() > limit) s += "...";
    return s;
}

// Printable ASCII as it is, everything else escaped.
std::string Escape(const std::string& text, std::size_t limit) {
    std::string s;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        }
    }
    if (text.size() > limit) s += "...";
    return s;
}

std::string ValueText(const PropertyValue& v) {
    if (!v.m_bHasData) return "(no data)";
    const ByteView d(v.m_data);
    switch (v.m_type) {
    case 0x0002: return std::to_string(static_cast<std::int16_t>(d.U16(0)));
    case 0x0003: return std::to_string(static_cast<std::int32_t>(d.U32(0)));
    case 0x000B: return d.U32(0) & 0xFF ? "true" : "false";
    case 0x001F: {
        std::u16string text = Utf16FromLe(v.m_data.data(), v.m_data.size());
        return "\"" + Escape(Utf16ToUtf8(text), 200) + "\"";
    }
    case 0x001E:
        return "\"" + Escape(std::string(v.m_data.begin(), v.m_data.end()), 200) + "\"";
    default:
        return Hex(v.m_data, 64);
    }
}

void PrintRows(const PropertyRowList& rows) {
    std::printf("rows %zu\n", rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const PropertyRow& row = rows[r];
        std::printf("row %zu values %zu\n", r, row.m_values.size());
        for (const PropertyValue& v : row.m_values) {
            std::string id;
            char buf[64];
            std::snprintf(buf, sizeof buf, "0x%04X", v.m_rawId);
            id = buf;
            if (v.m_id == -1) {
                id += " name=" + (v.m_name ? Escape(*v.m_name, 80) : std::string("(unreadable)"));
            } else if (v.m_id != v.m_rawId) {
                std::snprintf(buf, sizeof buf, " lid=0x%04X", static_cast<unsigned>(v.m_id));
                id += buf;
            }
            std::printf("  %s type=0x%04X tag=0x%X size=%" PRIu64 " %s\n", id.c_str(), v.m_type, v.m_tag,
                        v.m_cbData, ValueText(v).c_str());
        }
    }
}

int Props(const Options& o) {
    if (o.args.empty()) {
        std::fprintf(stderr, "usage: pstdump props FILE NID[/SUBNID...]\n");
        return 2;
    }
    StderrTarget target;
    auto r = OpenIndexed(o, target, true);
    if (!r) return 1;
    r->LoadNamedPropertyMap();
    const std::string arg = o.args[0];
    const std::uint64_t nid = std::strtoull(arg.c_str(), nullptr, 0);

    // The context is read through its own subnode level: the node's, or the
    // level below the last subnode named.
    SubnodeList subnodes;
    if (auto s = r->FindSubnodeBlock(nid)) r->ReadSubnodeBlock(*s, subnodes);
    BlockDescriptor block;
    if (auto d = r->GetNodeDataBlock(nid)) block = *d;
    bool found = block.m_bid != 0;
    for (std::size_t slash = arg.find('/'); slash != std::string::npos; slash = arg.find('/', slash + 1)) {
        const std::uint64_t subnid = std::strtoull(arg.c_str() + slash + 1, nullptr, 0);
        const SubnodeEntry* e = PstClass::FindSubnodeEntry(&subnodes, subnid);
        if (!e) {
            std::fprintf(stderr, "pstdump: %s has no subnode 0x%" PRIX64 "\n", arg.substr(0, slash).c_str(), subnid);
            return 1;
        }
        block = e->m_block;
        found = true;
        SubnodeList below;
        r->ReadNestedSubnodes(*e, below);
        subnodes = std::move(below);
    }
    if (!found) {
        std::fprintf(stderr, "pstdump: node 0x%" PRIX64 " has no data block\n", nid);
        return 1;
    }
    Bytes data;
    PropertyRowList rows;
    if (block.m_bid & 2) {  // a heap over a data tree
        if (!r->ReadBlockBytes(block, data, false)) {
            std::fprintf(stderr, "pstdump: block 0x%" PRIX64 " cannot be read\n", block.m_bid);
            return 1;
        }
        std::printf("heap over a data tree\n");
        rows = r->ReadTableOverXBlock(r->m_ppNamedProps.get(), std::move(data), &subnodes);
    } else {
        if (r->ReadBlock(block.m_bid, data) <= 0) {
            std::fprintf(stderr, "pstdump: block 0x%" PRIX64 " cannot be read\n", block.m_bid);
            return 1;
        }
        rows = r->ParsePropertyBuffer(r->m_ppNamedProps.get(), std::move(data), &subnodes);
    }
    PrintRows(rows);
    return 0;
}

int Names(const Options& o) {
    StderrTarget target;
    auto r = OpenIndexed(o, target, true);
    if (!r) return 1;
    const int loaded = r->LoadNamedPropertyMap();
    const NamedPropertyList& names = *r->m_ppNamedProps;
    std::printf("LoadNamedPropertyMap %d\nentries %zu\n", loaded, names.size());
    for (const NamedPropertyEntry& e : names) {
        if (e.m_kind == 1)
            std::printf("0x%04X guid=0x%04X lid=0x%04X\n", e.m_namedId, e.m_wGuid, e.m_numericName);
        else
            std::printf("0x%04X guid=0x%04X name=%s\n", e.m_namedId, e.m_wGuid,
                        e.m_name ? Escape(*e.m_name, 200).c_str() : "(unreadable)");
    }
    return 0;
}

Registration regProps("props", Props);
Registration regNames("names", Names);

}  // namespace

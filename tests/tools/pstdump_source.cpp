// pstdump source FILE NID: the item as the copying writers read it (every
// property with its id, type and size, named properties with their names),
// its recipient rows and attachments, embedded items indented below their
// attachment. pstdump source FILE --hit N reads the Nth Deep-mode hit (from 1).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "storage/pst_class.h"
#include "tools/pstdump.h"
#include "writers/item_source.h"

namespace qt::pstdump {
namespace {

std::string NameText(const PropertyName& n) {
    char buf[96];
    const auto& g = n.m_guid;
    std::snprintf(buf, sizeof buf, "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g[3], g[2],
                  g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    if (n.m_bString) return std::string(buf) + " name=" + Utf16ToUtf8(n.m_name);
    std::snprintf(buf + std::strlen(buf), sizeof buf - std::strlen(buf), " lid=0x%04X", n.m_lid);
    return buf;
}

void PrintList(const SourcePropertyList& list, const std::string& indent) {
    for (const SourceProperty& p : list) {
        std::printf("%s0x%04X type=0x%04X size=%zu", indent.c_str(), p.m_id, p.m_type, p.m_data.size());
        if (p.m_name) std::printf(" %s", NameText(*p.m_name).c_str());
        if (p.m_type == pt::kUnicode && p.m_data.size() <= 160)
            std::printf(" \"%s\"", Utf16ToUtf8(Utf16FromLe(p.m_data.data(), p.m_data.size())).c_str());
        std::printf("\n");
    }
}

void PrintItem(const SourceItem& item, const std::string& indent) {
    std::printf("%sproperties %zu codepage %u unreadable %zu\n", indent.c_str(), item.m_properties.size(),
                item.m_codePage, item.m_nUnreadable);
    PrintList(item.m_properties, indent + "  ");
    for (std::size_t i = 0; i < item.m_recipients.size(); ++i) {
        std::printf("%srecipient %zu\n", indent.c_str(), i);
        PrintList(item.m_recipients[i], indent + "  ");
    }
    for (std::size_t i = 0; i < item.m_attachments.size(); ++i) {
        std::printf("%sattachment %zu\n", indent.c_str(), i);
        PrintList(item.m_attachments[i].m_properties, indent + "  ");
        if (item.m_attachments[i].m_embedded) {
            std::printf("%s  embedded\n", indent.c_str());
            PrintItem(*item.m_attachments[i].m_embedded, indent + "    ");
        }
    }
}

int Source(const Options& o) {
    if (o.args.empty()) {
        std::fprintf(stderr, "usage: pstdump source FILE NID | pstdump source FILE --hit N\n");
        return 2;
    }
    StderrTarget target;
    auto r = OpenIndexed(o, target, true);
    if (!r) return 1;
    ItemSource source(*r);
    std::unique_ptr<SourceItem> item;
    if (o.args[0] == "--hit" && o.args.size() > 1) {
        const std::uint64_t n = std::strtoull(o.args[1].c_str(), nullptr, 0);
        r->ScanHeapBlocks(r->m_nCryptMethod);
        if (n == 0 || n > r->m_heapBlockHits.size()) {
            std::fprintf(stderr, "pstdump: %zu hits\n", r->m_heapBlockHits.size());
            return 1;
        }
        const HeapBlockHit hit = r->m_heapBlockHits[n - 1];
        item = source.LoadDeepHit(hit.m_offset, hit.m_length);
    } else {
        item = source.Load(std::strtoull(o.args[0].c_str(), nullptr, 0));
    }
    if (!item) {
        std::fprintf(stderr, "pstdump: the item cannot be read\n");
        return 1;
    }
    PrintItem(*item, "");
    return 0;
}

Registration regSource("source", Source);

}  // namespace
}  // namespace qt::pstdump

// The code pages of 8-bit text: an item's own, and the one its file shows.
#include "items/heap_walk.h"
#include "platform/text.h"
#include "storage/ltp.h"
#include "storage/pst_class.h"

namespace qt {

namespace {

constexpr std::uint16_t kMessageCodepage = 0x3FFD;   // PidTagMessageCodepage
constexpr std::uint16_t kInternetCodepage = 0x3FDE;  // PidTagInternetCodepage
// The messages (or Deep-mode hits) the file's code page is looked for in.
constexpr std::size_t kCodePageProbe = 64;

// The two code-page values of one heap (0 when absent).
std::pair<std::uint32_t, std::uint32_t> HeapCodePages(const HeapView& heap, unsigned rowEntrySize) {
    std::uint32_t message = 0, internet = 0;
    WalkHeap(heap, rowEntrySize, [&](const HeapEntry& e) {
        if (e.hasValue && e.type == 0x0003 && e.id == kMessageCodepage) message = e.value;
        if (e.hasValue && e.type == 0x0003 && e.id == kInternetCodepage) internet = e.value;
        return true;
    });
    return {message, internet};
}

}  // namespace

std::uint32_t PstClass::CodePageOfValues(std::uint32_t messageCodePage, std::uint32_t internetCodePage) {
    if (const unsigned cp = TextCodePageOf(messageCodePage)) return cp;
    // The internet code page names the body's MIME charset; UTF-8 there says
    // nothing about the 8-bit properties.
    if (internetCodePage != 65001)
        if (const unsigned cp = TextCodePageOf(internetCodePage)) return cp;
    return 0;
}

std::uint32_t PstClass::ItemCodePage(std::uint32_t messageCodePage, std::uint32_t internetCodePage) {
    if (const std::uint32_t cp = CodePageOfValues(messageCodePage, internetCodePage)) return cp;
    return FileCodePage();
}

std::uint32_t PstClass::ItemCodePage(const PropertyRowList& rows) {
    std::uint32_t message = 0, internet = 0;
    for (const PropertyRow& row : rows)
        for (const PropertyValue& v : row.m_values) {
            if (v.m_rawId != kMessageCodepage && v.m_rawId != kInternetCodepage) continue;
            if (v.m_type != 0x0003 || !v.m_bHasData || v.m_data.size() < 4) continue;
            (v.m_rawId == kMessageCodepage ? message : internet) = ByteView(v.m_data).U32(0);
        }
    return ItemCodePage(message, internet);
}

std::uint32_t PstClass::FileCodePage() {
    if (m_nFileCodePage != 0) return m_nFileCodePage;
    if (m_nodes.empty() && m_heapBlockHits.empty()) return DefaultTextCodePage();
    DamageScope quiet(*this, nullptr);  // other items' blocks: no damage of the one being read
    const unsigned rowEntrySize = m_nPstFileType == 1 ? 6 : 8;
    auto fromHeap = [&](Bytes data, bool xblock) -> std::uint32_t {
        return Guarded(std::uint32_t{0}, [&] {
            std::pair<std::uint32_t, std::uint32_t> cps;
            if (xblock) {
                const std::vector<Bytes> leaves = ReadXBlockLeaves(data);
                if (leaves.empty()) return std::uint32_t{0};
                cps = HeapCodePages(HeapView(std::vector<ByteView>(leaves.begin(), leaves.end()), m_b4KPages != 0),
                                    rowEntrySize);
            } else {
                cps = HeapCodePages(HeapView(ByteView(data), m_b4KPages != 0), rowEntrySize);
            }
            return CodePageOfValues(cps.first, cps.second);
        });
    };
    auto fromNode = [&](std::uint64_t nid) -> std::uint32_t {
        bool beyond = false, xblock = false;
        std::optional<Bytes> heap = Guarded(std::optional<Bytes>(), [&] { return ReadNodeBlock(nid, &beyond, &xblock); });
        if (!heap || beyond) return 0;
        return fromHeap(std::move(*heap), xblock);
    };
    std::uint32_t cp = m_nodes.empty() ? 0 : fromNode(0x21);  // the message store
    std::size_t probed = 0;
    for (std::size_t i = 0; cp == 0 && i < m_nodes.size() && probed < kCodePageProbe; ++i) {
        if (GetNidType(m_nodes[i].m_nid) != 4) continue;
        ++probed;
        cp = fromNode(m_nodes[i].m_nid);
    }
    for (std::size_t i = 0; cp == 0 && m_nodes.empty() && i < m_heapBlockHits.size() && i < kCodePageProbe; ++i) {
        Bytes data;
        if (ReadHeapBlockAt(m_heapBlockHits[i].m_offset, m_heapBlockHits[i].m_length, data))
            cp = fromHeap(std::move(data), false);
    }
    m_nFileCodePage = cp != 0 ? cp : DefaultTextCodePage();
    return m_nFileCodePage;
}

}  // namespace qt

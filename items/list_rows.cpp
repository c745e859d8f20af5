// Item-list rows: a short summary of a message straight from its property
// context, without building an item record.
#include <ctime>

#include "items/heap_walk.h"
#include "items/message_summary.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "storage/pst_class.h"

namespace qt {

namespace {

void Clear(MessageSummary& s) { s = MessageSummary{}; }

void FailureStrings(MessageSummary& s) {
    s.m_displayTo = u"Unknown";
    s.m_sender = u"unknown";
    s.m_subject = u"unknown";
    s.m_messageClass = u"unknown";
}

// A text value as UTF-16: UTF-16LE when wide, else 8-bit text in codePage.
std::u16string Text(ByteView bytes, bool wide, std::uint32_t codePage) {
    if (wide) {
        std::u16string t = Utf16FromLe(bytes.data(), bytes.size());
        return t.substr(0, t.find(u'\0'));
    }
    std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return CodePageToUtf16(s.substr(0, s.find('\0')), codePage);
}

}  // namespace

// Local time of a FILETIME as "%Y-%m-%d T %H:%M:%S", with the UTC offset in
// force at that date; "Invalid DateTime" when it cannot be shown.
std::u16string FormatListTime(ByteView bytes) {
    std::uint8_t raw[8] = {};
    for (std::size_t i = 0; i < 8 && i < bytes.size(); ++i) raw[i] = bytes.data()[i];
    const std::uint64_t ft = ByteView(raw, 8).U64(0);
    if (ft >= 0x8000000000000000ull) return u"Invalid DateTime";
    auto tm = FileTimeToLocal(ft);
    if (!tm || tm->tm_year + 1900 > 9999) return u"Invalid DateTime";
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d T %H:%M:%S", &*tm);
    return U16(buf);
}

namespace {

// Walks one heap block into the summary. Null only where the table checks
// say so.
MessageSummary* Summarise(PstClass& r, MessageSummary& s, const HeapView& heap, const SubnodeList* subnodes,
                          bool ansiReader) {
    Clear(s);
    enum Counted : unsigned { kSubject = 1, kAddress = 2, kTo = 4, kClass = 8, kSubmit = 16, kDelivery = 32,
                              kCreation = 64, kModification = 128, kAll = 255 };
    unsigned stored = 0;
    // Text values are kept as read and converted after the walk, once the
    // item's code page is known (its values come after the texts).
    struct TextValue {
        std::uint16_t id;
        bool wide;
        Bytes bytes;
    };
    std::vector<TextValue> texts;
    std::uint32_t messageCodePage = 0, internetCodePage = 0;
    bool messageCodePageSeen = false;
    auto done = [&](std::uint16_t id) { return stored == kAll && (messageCodePageSeen || id > 0x3FFD); };
    auto visit = [&](const HeapEntry& e) {
        if (!e.hasValue) return true;
        switch (e.id) {
            case 0x0017:
            case 0x0E07: {
                if (e.type != 0x0002 && e.type != 0x0003 && e.type != 0x000B) return true;
                const std::uint32_t n = e.type == 0x0002 || e.type == 0x000B ? (e.value & 0xFFFF) : e.value;
                if (e.id == 0x0017) {
                    if (n == 0) s.m_importance = u"LOW";
                    else if (n == 1) s.m_importance = u"Normal";
                    else if (n == 2) s.m_importance = u"High";
                } else {
                    static constexpr const char16_t* kWords[] = {u"Read",     u"Unmodified", u"Submit",
                                                                 u"unsent",   u"Attachment", u"From Me",
                                                                 u"Associated", u"Resend",   u"NR Pending",
                                                                 u"NRN pending"};
                    for (unsigned bit = 0; bit < 10; ++bit)
                        if (n & (1u << bit)) (s.m_flags += kWords[bit]) += u",";
                    while (!s.m_flags.empty() && s.m_flags.back() == u',') s.m_flags.pop_back();
                }
                return true;
            }
            case 0x3FFD:
            case 0x3FDE:
                if (e.type == 0x0003) {
                    (e.id == 0x3FFD ? messageCodePage : internetCodePage) = e.value;
                    if (e.id == 0x3FFD) messageCodePageSeen = true;
                }
                return !done(e.id);
            case 0x0037: case 0x0042: case 0x0C1F: case 0x0E04: case 0x001A:
            case 0x0039: case 0x0E06: case 0x3007: case 0x3008:
                break;
            default:
                return !done(e.id);
        }
        // The value's bytes: a subnode, a heap item, or a table cell of its own width.
        Bytes owned;
        ByteView bytes;
        const bool time = e.id == 0x0039 || e.id == 0x0E06 || e.id == 0x3007 || e.id == 0x3008;
        if (time && e.cell.size() == 8) {
            bytes = e.cell;
        } else if ((e.value & 0xF) == 0xF) {
            r.ReadSubnodeValue(r.m_ppNamedProps.get(), e.value, subnodes, owned);
            bytes = ByteView(owned);
        } else if (e.value == 0) {
            return true;
        } else if (auto item = heap.Item(e.value)) {
            bytes = *item;
        } else {
            return true;
        }
        const bool wide = ansiReader ? e.type != 0x001E : e.type == 0x001F;
        switch (e.id) {
            case 0x0037: stored |= kSubject; break;
            case 0x0C1F: stored |= kAddress; break;
            case 0x0E04: stored |= kTo; break;
            case 0x001A: stored |= kClass; break;
            case 0x0039: s.m_submitTime = FormatListTime(bytes); stored |= kSubmit; break;
            case 0x0E06: s.m_deliveryTime = FormatListTime(bytes); stored |= kDelivery; break;
            case 0x3007: s.m_creationTime = FormatListTime(bytes); stored |= kCreation; break;
            case 0x3008: s.m_modificationTime = FormatListTime(bytes); stored |= kModification; break;
        }
        if (!time) texts.push_back({e.id, wide, bytes.Copy()});
        return !done(e.id);
    };
    auto rowMatrix = [&](std::uint32_t nid) -> std::optional<Bytes> {
        Bytes rows;
        if (r.ReadSubnodeValue(r.m_ppNamedProps.get(), nid, subnodes, rows) <= 0) return std::nullopt;
        return rows;
    };
    if (heap.Signature() == 0x7CEC) {
        // The table checks: which failures give a null row differs by reader.
        auto info = heap.Item(heap.UserRoot());
        const bool typeOk = info && info->Has(0, 22) && info->U8(0) == 0x7C;
        if (!typeOk) return ansiReader ? nullptr : &s;
        auto start = heap.ItemStart(info->U32(10));
        if (!start || *start > heap.Data().size()) return ansiReader ? &s : nullptr;
        auto index = heap.Item(info->U32(10));
        if (!index || !index->Has(0, 8) || index->U16(0) != 0x04B5 || index->U32(4) == 0)
            return ansiReader ? nullptr : &s;
    }
    WalkHeap(heap, ansiReader ? 6 : 8, visit, rowMatrix);
    const std::uint32_t codePage = r.ItemCodePage(messageCodePage, internetCodePage);
    for (const TextValue& v : texts) {
        const ByteView bytes(v.bytes);
        switch (v.id) {
            case 0x0037: {
                // A marked subject loses its marker and prefix length: two
                // characters of UTF-16 text, two bytes of 8-bit text.
                std::u16string t;
                if (!v.wide && !bytes.empty() && bytes.data()[0] == 0x01)
                    t = Text(bytes.From(bytes.size() >= 2 ? 2 : 1), false, codePage);
                else
                    t = Text(bytes, v.wide, codePage);
                if (v.wide && !t.empty() && t[0] == 0x01) t.erase(0, t.size() >= 2 ? 2 : 1);
                s.m_subject = t;
                break;
            }
            case 0x0042: s.m_sender += Text(bytes, v.wide, codePage); break;
            case 0x0C1F: {
                std::u16string t = Text(bytes, v.wide, codePage);
                if (t.empty() || t[0] != u'.') s.m_sender += u" <" + t + u">";
                break;
            }
            case 0x0E04: s.m_displayTo = Text(bytes, v.wide, codePage); break;
            case 0x001A: s.m_messageClass = Text(bytes, v.wide, codePage); break;
        }
    }
    return &s;
}

}  // namespace

MessageSummary* PstClass::ParseMessageSummary(const NamedPropertyList*, Bytes buffer, const SubnodeList* subnodes) {
    return Summarise(*this, *m_summary, HeapView(ByteView(buffer), m_b4KPages != 0), subnodes, false);
}

MessageSummary* Pst32Class::ParseMessageSummary(const NamedPropertyList*, Bytes buffer,
                                                const SubnodeList* subnodes) {
    return Guarded<MessageSummary*>(nullptr, [&] {
        return Summarise(*this, *m_summary, HeapView(ByteView(buffer)), subnodes, true);
    });
}

// A property context spread over the leaves of an XBLOCK (in both layouts).
MessageSummary* PstClass::ParseMessageSummaryXBlock(const NamedPropertyList*, Bytes buffer,
                                                    const SubnodeList* subnodes) {
    Clear(*m_summary);
    return Guarded<MessageSummary*>(nullptr, [&]() -> MessageSummary* {
        const std::vector<Bytes> leaves = ReadXBlockLeaves(buffer);
        if (leaves.empty()) return nullptr;
        std::vector<ByteView> blocks(leaves.begin(), leaves.end());
        return Summarise(*this, *m_summary, HeapView(std::move(blocks), m_b4KPages != 0), subnodes, m_nPstFileType == 1);
    });
}

// Why a message's row gave nothing, for a damage log: the part is its
// properties, so a note the reads made of that part already says more.
void PstClass::NoteUnreadRow(std::uint64_t nid, std::uint64_t bid, const char* what) {
    if (!m_pDamageLog) return;
    PartScope part(*this, "its properties");
    if (bid == 0) {
        // No block to name: the node's own entry says what is missing.
        const NodeRecord* node = FirstNodeRecord(nid);
        if (!node) return NoteDamage("the node is not in the node index");
        bid = node->m_bidData;
        if (bid == 0) return NoteDamage("the node has no data block");
        return NoteBlockDamage(bid, "is not in the block index");
    }
    NoteBlockDamage(bid, what);
}

MessageSummary* PstClass::ReadMessageSummary(std::uint64_t nid, MessageBlocks* keep) {
    MessageSummary& s = *m_summary;
    SubnodeList subnodes;
    MessageSummary* result = nullptr;
    // What an unread row is put down to (NoteUnreadRow).
    std::uint64_t unreadBid = 0;
    const char* unreadWhat = "cannot be read";
    if (keep) {
        keep->nid = nid;
        keep->subnodesRead = keep->heapRead = false;
        keep->subnodes.clear();
        keep->heap.clear();
    }
    try {
        if (GetNidType(nid) != 4) {
            FailureStrings(s);
            return &s;
        }
        if (auto sub = FindSubnodeBlock(nid)) {
            PartScope part(*this, "its subnodes");
            ReadSubnodeBlock(*sub, subnodes);
        }
        if (keep) {
            keep->subnodes = subnodes;
            keep->subnodesRead = true;
        }
        bool beyond = false, xblock = false;
        BlockDescriptor block;
        std::optional<Bytes> heap = ReadNodeBlock(nid, &beyond, &xblock, &block);
        // A plain heap block decodes to the bytes the whole item's read
        // would get from it (a data tree is read its own way there).
        if (keep && heap && !beyond && !xblock && (block.m_bid & 2) == 0) {
            keep->heap = *heap;
            keep->heapRead = true;
        }
        if (heap) unreadBid = block.m_bid;
        if (heap && !beyond) {
            // A heap-on-node of a property context: 0xEC, then client signature 0xBC.
            const bool context = xblock || (heap->size() >= 4 && (*heap)[2] == 0xEC && (*heap)[3] == 0xBC);
            unreadWhat = context ? "holds no message class" : "holds no property context";
            result = xblock ? ParseMessageSummaryXBlock(m_ppNamedProps.get(), std::move(*heap), &subnodes)
                            : ParseMessageSummary(m_ppNamedProps.get(), std::move(*heap), &subnodes);
            if (!result && context) unreadWhat = "holds no readable property context";
        }
    } catch (...) {
        result = nullptr;
    }
    if (!result || s.m_messageClass.empty()) NoteUnreadRow(nid, unreadBid, unreadWhat);
    if (!result) {
        FailureStrings(s);
        return &s;
    }
    for (std::u16string* t : {&s.m_submitTime, &s.m_deliveryTime, &s.m_creationTime, &s.m_modificationTime})
        if (t->empty()) *t = u"N/A";
    s.m_hasAttachments = FindSubnode(&subnodes, 0x671) ? 1 : 0;
    return &s;
}

}  // namespace qt

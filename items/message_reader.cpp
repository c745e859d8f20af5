// Reading whole items: a message by node id with its attachment list, the
// context at a raw file offset (Deep mode), an attachment's data, and the
// entry id text.
#include <algorithm>
#include <optional>

#include "items/attachment_record.h"
#include "items/field_rules.h"
#include "items/message_record.h"
#include "storage/ltp.h"
#include "platform/text.h"
#include "storage/pst_class.h"

namespace qt {

namespace {

constexpr std::uint64_t kAttachmentTableNid = 0x671;  // [MS-PST] 2.4.6.1 attachment table
constexpr std::uint64_t kRecipientTableNid = 0x692;   // [MS-PST] 2.4.4.5 recipient table
constexpr std::uint64_t kInlineData = ~std::uint64_t(0);

// The property or table context held in a block: one block read whole, or a
// heap spread over the blocks of a data tree.
PropertyRowList ReadContext(PstClass& r, const NamedPropertyList* names, const BlockDescriptor& block,
                            const SubnodeList* subnodes) {
    Bytes buffer;
    if (IsInternalBid(block.m_bid)) {
        if (!r.ReadBlockBytes(block, buffer, false)) return {};
        return r.ReadTableOverXBlock(names, std::move(buffer), subnodes);
    }
    if (!r.ReadBlockBytes(block, buffer, true)) return {};
    return r.ParsePropertyBuffer(names, std::move(buffer), subnodes);
}

// How damage notes name an attachment once its object is read: as the
// writers name its lost parts, by its long file name, else its number.
std::string AttachmentLabelOf(const AttachmentRecord& a, std::size_t number) {
    return AttachmentPartLabel(a.m_method == 5, FieldText(a.m_pLongFileName, false, 0), number);
}

// Builds the item's attachment list from the attachment table and maps each
// attachment object's own context into its node. `subnodes` is the message's
// own level: the table and the attachment objects are entries of it; what
// they hold in subnodes lies in each entry's own level below.
void ReadAttachments(PstClass& r, const NamedPropertyList* names, const SubnodeList& subnodes, ItemRecord& item) {
    const SubnodeEntry* table = PstClass::FindSubnodeEntry(&subnodes, kAttachmentTableNid);
    if (!table) return;
    const bool named = NamesItemParts(r);
    PartScope part(r, ItemPartLabel(r, "its attachment table"));
    SubnodeList tableLevel;
    r.ReadNestedSubnodes(*table, tableLevel);
    PropertyRowList rows = ReadContext(r, names, table->m_block, &tableLevel);
    if (rows.empty()) return;

    // One node per table row; the rows fill them in order.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto node = std::make_unique<AttachmentRecord>();
        node->m_pNext = std::move(item.m_pAttachments);
        item.m_pAttachments = std::move(node);
    }
    item.m_pCurrentAttachment = item.m_pAttachments.get();
    MapRows(r, rows, item, MapScope::kAttachmentOnly);

    // Each attachment object's own context. One that cannot be read keeps
    // what its table row gave; it never costs the message.
    std::size_t number = 0;
    for (AttachmentRecord* node = item.m_pAttachments.get(); node; node = node->m_pNext.get()) {
        ++number;
        // Named by its number until its object gives its name.
        const std::string provisional = named ? AttachmentPartLabel(false, {}, number) : std::string();
        Guarded(0, [&] {
            PartScope object(r, provisional);
            const SubnodeEntry* entry = PstClass::FindSubnodeEntry(&subnodes, node->m_nid);
            if (!entry) {
                r.NoteDamage("its attachment object is missing");
                return 0;
            }
            PropertyRowList own = ReadContext(r, names, entry->m_block, nullptr);
            if (own.empty()) return 0;
            item.m_pCurrentAttachment = node;
            MapRows(r, own, item, MapScope::kAttachmentOnly);
            if (node->m_pData) {
                node->m_bid = kInlineData;
                return 1;
            }
            // Data the parse left in a subnode (the bytes, or an embedded
            // message) lie in the attachment object's own level, never in
            // the message's nor below another attachment.
            SubnodeList inner;
            r.ReadNestedSubnodes(*entry, inner);
            if (const BlockDescriptor* data = PstClass::FindSubnode(&inner, node->m_nid)) node->m_bid = data->m_bid;
            return 1;
        });
        if (named) r.m_pDamageLog->Rename(provisional, AttachmentLabelOf(*node, number));
    }
    item.m_pCurrentAttachment = item.m_pAttachments.get();
}

// A text cell of a table row as UTF-16: PT_UNICODE as stored, PT_STRING8 in
// the item's code page; empty for any other type.
std::u16string CellText(const PropertyValue& v, std::uint32_t codePage) {
    const ByteView d = DataOf(v).Sub(0, std::min<std::uint64_t>(SizeOf(v), DataOf(v).size()));
    std::u16string text;
    if (v.m_type == 0x001F) {
        text = Utf16FromLe(d.data(), d.size());
    } else if (v.m_type == 0x001E) {
        std::string_view bytes(reinterpret_cast<const char*>(d.data()), d.size());
        text = CodePageToUtf16(bytes.substr(0, bytes.find('\0')), codePage);
    }
    return text.substr(0, text.find(u'\0'));
}

// One recipient row: its type, its name and its SMTP address (the e-mail
// address of an SMTP row, else PidTagSmtpAddress; an address of a row without
// an address type when it looks like one). An X.500 (EX) address is no SMTP
// address: such a row without PidTagSmtpAddress has none. A row left without
// an address whose display name is one (a draft's, a one-off's) has that
// address: the display name, else the 7-bit one, else PidTagRecipientDisplayName.
RecipientEntry RecipientOf(const PropertyRow& row, std::uint32_t codePage) {
    RecipientEntry e;
    std::u16string displayName, sevenBitName, recipientName, addressType, email, smtp;
    bool typed = false;
    for (const PropertyValue& v : row.m_values) {
        switch (v.m_rawId) {
            case 0x0C15:  // PidTagRecipientType
                if (SizeOf(v) >= 4) e.m_type = static_cast<std::int32_t>(DataOf(v).U32(0) & 0x0F);
                break;
            case 0x3001: displayName = CellText(v, codePage); break;    // PidTagDisplayName
            case 0x39FF: sevenBitName = CellText(v, codePage); break;   // PidTag7BitDisplayName
            case 0x5FF6: recipientName = CellText(v, codePage); break;  // PidTagRecipientDisplayName
            case 0x3002:                                                 // PidTagAddressType
                addressType = CellText(v, codePage);
                typed = true;
                break;
            case 0x3003: email = CellText(v, codePage); break;  // PidTagEmailAddress
            case 0x39FE: smtp = CellText(v, codePage); break;   // PidTagSmtpAddress
            default: break;
        }
    }
    e.m_name = !displayName.empty() ? displayName : !recipientName.empty() ? recipientName : sevenBitName;
    if (!email.empty() && EqualsAsciiNoCase(addressType, u"SMTP"))
        e.m_address = email;
    else if (!smtp.empty())
        e.m_address = smtp;
    else if (!typed && email.find(u'@') != std::u16string::npos && email[0] != u'/')
        e.m_address = email;
    if (e.m_address.empty()) {
        for (const std::u16string* name : {&displayName, &sevenBitName, &recipientName}) {
            if (std::optional<std::u16string> address = AddressOfText(*name)) {
                e.m_address = std::move(*address);
                break;
            }
        }
    }
    return e;
}

// The recipient table of a message: its rows in table order. A table that
// cannot be read leaves the item without a list.
void ReadRecipients(PstClass& r, const NamedPropertyList* names, const SubnodeList& subnodes, ItemRecord& item) {
    const SubnodeEntry* table = PstClass::FindSubnodeEntry(&subnodes, kRecipientTableNid);
    if (!table) return;
    PartScope part(r, ItemPartLabel(r, "its recipient table"));
    SubnodeList tableLevel;
    r.ReadNestedSubnodes(*table, tableLevel);
    const PropertyRowList rows = ReadContext(r, names, table->m_block, &tableLevel);
    if (rows.empty()) return;
    std::vector<RecipientEntry> list;
    list.reserve(rows.size());
    // The parse gives the rows last first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) list.push_back(RecipientOf(*it, item.m_nCodePage));
    item.m_pRecipients = std::move(list);
}

bool HasText(const FieldBuffer& field) {
    return field && std::any_of(field->begin(), field->end(), [](std::uint8_t b) { return b != 0; });
}

// A message whose flags say it has attachments but that has none, or whose
// display summaries name recipients but that has no recipient rows, lost
// them: its tables are missing, empty or unreadable.
// (A Deep hit may have named them lost already.)
void NoteMissingTables(ItemRecord& item) {
    const MessageRecord* m = item.m_pMessage.get();
    if (!m) return;
    auto noted = [&](std::string_view part) {
        return std::any_of(item.m_lostParts.begin(), item.m_lostParts.end(),
                           [&](const std::string& lost) { return lost.starts_with(part); });
    };
    if ((m->m_messageFlags & 0x10) != 0 && !item.m_pAttachments && !noted("its attachments"))  // MSGFLAG_HASATTACH
        item.m_lostParts.push_back(kAttachmentsMissing);
    if ((HasText(m->m_pDisplayTo) || HasText(m->m_pDisplayCc) || HasText(m->m_pDisplayBcc)) &&
        (!item.m_pRecipients || item.m_pRecipients->empty()) && !noted("its recipients"))
        item.m_lostParts.push_back(kRecipientsMissing);
}

// Named properties the file's name-to-id map does not name are values no
// writer can use: the map (node 0x61) is damaged or lost.
void NoteUnnamedProperties(const PstClass& r, const PropertyRowList& rows, const NamedPropertyList* names,
                           ItemRecord& item) {
    for (const PropertyRow& row : rows)
        for (const PropertyValue& v : row.m_values)
            if (v.m_rawId >= 0x8000 && !FindNamedProperty(names, v.m_rawId)) {
                item.m_lostParts.push_back(r.UnnamedPropertiesNote());
                return;
            }
}

}  // namespace

// ---------------------------------------------------------------- messages

std::unique_ptr<ItemRecord> PstClass::ReadMessage(const NamedPropertyList* names, std::uint64_t nid,
                                                  MessageBlocks* kept) {
    if (kept && kept->nid != nid) kept = nullptr;
    return Guarded<std::unique_ptr<ItemRecord>>(nullptr, [&]() -> std::unique_ptr<ItemRecord> {
        if (m_nFileLength == 0) m_nFileLength = m_pstFile.Length();
        // The message's own subnode level: its values held in subnodes, its
        // tables and its attachment objects.
        SubnodeList subnodes;
        if (kept && kept->subnodesRead) {
            subnodes = std::move(kept->subnodes);
        } else if (auto sub = FindSubnodeBlock(nid)) {
            PartScope part(*this, "its subnodes");
            ReadSubnodeBlock(*sub, subnodes);
        }

        PropertyRowList rows;
        if (kept && kept->heapRead) {
            rows = ParsePropertyBuffer(names, std::move(kept->heap), &subnodes);
        } else {
            auto block = GetNodeDataBlock(nid);
            if (!block) return nullptr;
            rows = ReadContext(*this, names, *block, &subnodes);
        }
        if (kept) kept->subnodesRead = kept->heapRead = false;
        if (rows.empty()) return nullptr;

        auto item = std::make_unique<ItemRecord>();
        MapPropertiesToItem(&rows, item.get());
        NoteUnnamedProperties(*this, rows, names, *item);

        // A recipient or attachment list that cannot be read leaves the
        // message without it.
        try {
            ReadRecipients(*this, names, subnodes, *item);
        } catch (...) {
            item->m_pRecipients.reset();
        }
        try {
            ReadAttachments(*this, names, subnodes, *item);
        } catch (...) {
            item->m_pCurrentAttachment = item->m_pAttachments.get();
        }
        NoteMissingTables(*item);
        return item;
    });
}

std::u16string PstClass::EntryIdText(std::uint64_t nid) const {
    const Bytes& key = m_storeRecordKey.m_data;
    if (key.empty()) return {};
    // [MS-PST] 2.4.3.2 entry id: rgbFlags (4 zero bytes), the store's record
    // key, then the NID.
    Bytes id(4, 0);
    id.insert(id.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(key.size(), 0xFFFF)));
    const bool wide = m_nPstFileType == 2 && (nid >> 32) != 0;
    AppendLe(id, wide ? nid : nid & 0xFFFFFFFFull, wide ? 8 : 4);
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    text.reserve(id.size() * 2);
    for (std::uint8_t b : id) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

std::unique_ptr<ItemRecord> PstClass::ReadMessageWithEntryId(std::uint64_t nid, MessageBlocks* kept) {
    std::unique_ptr<ItemRecord> item = ReadMessage(m_ppNamedProps.get(), nid, kept);
    if (!item || m_storeRecordKey.m_data.empty()) return item;
    std::u16string text = EntryIdText(nid);
    item->m_cbEntryIdHex = static_cast<std::int32_t>(text.size() * 2);
    item->m_pEntryIdHex = std::move(text);
    return item;
}

std::unique_ptr<ItemRecord> PstClass::ReadMessageAtOffset(std::uint64_t offset, std::uint32_t length) {
    return Guarded<std::unique_ptr<ItemRecord>>(nullptr, [&]() -> std::unique_ptr<ItemRecord> {
        if (m_nFileLength == 0) m_nFileLength = m_pstFile.Length();
        if (offset >= m_nFileLength || length == 0) return nullptr;
        // Never past the end of the file, nor beyond what one heap block holds.
        const auto n = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({length, m_nFileLength - offset, 0xFFFF}));
        // The hit's bytes as the Deep scan reads them: decoded, and in cyclic
        // and 4 KB files through the block's trailer (its id, its inflated size).
        Bytes buffer;
        if (!ReadHeapBlockAt(offset, n, buffer) || buffer.empty()) return nullptr;
        // Its subnode level, through the node whose block it is or matched
        // by its entries; what it refers to and the level lacks is named.
        const DeepHitLink* link = DeepLinkOf(offset);
        SubnodeList level;
        if (link) ReadDeepHitLevel(*link, level);
        std::vector<std::string> lost = DeepHitLostParts(ByteView(buffer), level);
        const NamedPropertyList* names = m_ppNamedProps.get();
        PropertyRowList rows;
        const BlockDescriptor* tree = link && link->bidTree ? LookupBlock(link->bidTree) : nullptr;
        if (tree)  // the hit is the first block of a context spread over a data tree
            rows = ReadContext(*this, names, BlockDescriptor(*tree), &level);
        else
            rows = ParsePropertyBuffer(names, std::move(buffer), &level);
        if (rows.empty()) return nullptr;
        auto item = std::make_unique<ItemRecord>();
        MapPropertiesToItem(&rows, item.get());
        item->m_lostParts = std::move(lost);
        NoteUnnamedProperties(*this, rows, names, *item);
        if (link && link->nid != 0 && !m_storeRecordKey.m_data.empty()) {
            std::u16string text = EntryIdText(link->nid);
            item->m_cbEntryIdHex = static_cast<std::int32_t>(text.size() * 2);
            item->m_pEntryIdHex = std::move(text);
        }
        if (level.empty()) return item;
        item->m_bidSubnodeLevel = link->bidSub;
        try {
            ReadRecipients(*this, names, level, *item);
        } catch (...) {
            item->m_pRecipients.reset();
        }
        try {
            ReadAttachments(*this, names, level, *item);
        } catch (...) {
            item->m_pCurrentAttachment = item->m_pAttachments.get();
        }
        NoteMissingTables(*item);
        return item;
    });
}

// ---------------------------------------------------------------- attachment data

int PstClass::ReadAttachmentData(const NamedPropertyList*, AttachmentRecord* node, void* target) {
    if (!node) return 1;
    if (node->m_bid == kInlineData) return 1;
    return Guarded(-1, [&] {
        const BlockDescriptor* d = LookupBlock(node->m_bid);
        if (!d) return -1;
        m_attachmentBlock = *d;
        // The size the data must reach: a data tree's declared total, or the
        // one block's own size.
        std::uint64_t expected = 0;
        if (IsInternalBid(m_attachmentBlock.m_bid)) {
            Bytes root;
            if (!ReadBlockBytes(m_attachmentBlock, root, false) || !ByteView(root).Has(4, 4)) return -1;
            expected = ByteView(root).U32(4);
        }
        DataSink sink;
        sink.m_pTarget = target;
        sink.m_nMode = 1;
        m_pDataBufferPos = 0;
        const std::int64_t length = ReadBlockData(m_attachmentBlock, &sink);
        const auto got = static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0));
        node->m_cbData = got;
        const bool whole = IsInternalBid(m_attachmentBlock.m_bid) ? got == expected
                                                                   : got > 0 || m_attachmentBlock.m_cb == 0;
        return whole ? 1 : -1;
    });
}

// ---------------------------------------------------------------- embedded items

std::unique_ptr<ItemRecord> PstClass::ReadEmbeddedItem(std::uint64_t holderLevelBid, const AttachmentRecord& a) {
    if (a.m_method != 5 || a.m_bid == kInlineData || a.m_bid == 0) return nullptr;
    return Guarded<std::unique_ptr<ItemRecord>>(nullptr, [&]() -> std::unique_ptr<ItemRecord> {
        if (m_nFileLength == 0) m_nFileLength = m_pstFile.Length();
        const NamedPropertyList* names = m_ppNamedProps.get();
        // The embedded item is a subnode of its attachment object, which is a
        // subnode of the holder: its entry there names its own level.
        SubnodeList holder, own;
        std::uint64_t bidSub = 0;
        if (const BlockDescriptor* d = holderLevelBid ? LookupBlock(holderLevelBid) : nullptr) {
            const BlockDescriptor level = *d;  // the lookup's buffer is shared
            ReadSubnodeBlock(level, holder);
        }
        for (const SubnodeEntry& object : holder) {
            SubnodeList inner;
            if (!ReadNestedSubnodes(object, inner)) continue;
            const SubnodeEntry* e = FindSubnodeEntry(&inner, a.m_nid);
            if (e && e->m_block.m_bid == a.m_bid) {
                bidSub = e->m_bidSub;
                ReadNestedSubnodes(*e, own);
                break;
            }
        }
        const BlockDescriptor* d = LookupBlock(a.m_bid);
        if (!d) return nullptr;
        const BlockDescriptor block = *d;
        PropertyRowList rows = ReadContext(*this, names, block, &own);
        if (rows.empty()) return nullptr;
        auto item = std::make_unique<ItemRecord>();
        MapPropertiesToItem(&rows, item.get());
        item->m_bidSubnodeLevel = bidSub;
        try {
            ReadRecipients(*this, names, own, *item);
        } catch (...) {
            item->m_pRecipients.reset();
        }
        try {
            ReadAttachments(*this, names, own, *item);
        } catch (...) {
            item->m_pCurrentAttachment = item->m_pAttachments.get();
        }
        return item;
    });
}

int PstClass::WalkSubnodeList(const SubnodeList&) { return 0; }

}  // namespace qt

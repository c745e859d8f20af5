#include "writers/pst/pst_item_copy.h"

#include <algorithm>
#include <optional>

#include "items/rtf.h"
#include "platform/text.h"
#include "storage/pst_class.h"
#include "storage/pst_codec.h"
#include "writers/writer_files.h"

namespace qt::pst {

namespace {

constexpr std::uint16_t kContainerClass = 0x3613;
constexpr std::uint16_t kMessageDeliveryTime = 0x0E06, kCreationTime = 0x3007;
constexpr std::uint16_t kMessageClass = 0x001A, kRtfBody = 0x1009, kDisplayName = 0x3001;
constexpr std::uint16_t kAttachMethod = 0x3705, kAttachLongFilename = 0x3707;
// PidTagAttachMethod ([MS-OXCMSG] 2.2.2.9): afByValue 1, afEmbeddedMessage 5,
// afStorage 6; the last is afByWebReference 7.
constexpr std::uint32_t kAfByValue = 1, kAfEmbeddedMessage = 5, kAfStorage = 6, kNoMethod = 8;
// PSETID_Address: PidLidDistributionListOneOffMembers and
// PidLidDistributionListMembers ([MS-OXOCNTC] 2.2.2.1), both PT_MV_BINARY.
constexpr std::array<std::uint8_t, 16> kPsetidAddress = {0x04, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kLidOneOffMembers = 0x8054, kLidMembers = 0x8055;
constexpr std::uint16_t kMultipleBinary = pt::kMultiValue | pt::kBinary;
// [MS-OXCDATA] 2.2.5.1 One-Off EntryID: the provider UID, then version and
// flags (MAPI_UNICODE 0x8000) and three terminated strings.
constexpr std::array<std::uint8_t, 16> kOneOffProvider = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                                          0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
constexpr std::size_t kEntryIdHeader = 20;  // flags and provider UID

// Reads a large value again and writes it to the new file as its blocks
// come. False when it does not come whole (how its read ended in copy.end);
// a write that fails throws, as every write of the file does.
bool WriteLargeValue(const LargeValue& large, std::uint16_t type, PstStoreWriter& writer, PropValue& v,
                     LargeValueCopy& copy, const std::string& part) {
    // What this read finds damaged is noted as the first read noted it: under
    // the item's outermost attachment.
    PartScope scope(*large.m_reader, part);
    DataTreeWriter tree = writer.WriteValue();
    std::exception_ptr failed;
    const ValueStream read = large.Stream([&](ByteView bytes) {
        try {
            tree.Write(bytes);
            if (copy.progress) copy.progress(tree.Size(), large.m_size);
        } catch (...) {
            failed = std::current_exception();
            return false;
        }
        return true;
    });
    if (failed) std::rethrow_exception(failed);
    if (!read.Whole()) {
        copy.end = read.end;
        return false;
    }
    v.type = type;
    v.writtenTree = tree.Finish();
    v.writtenSize = tree.Size();
    return true;
}

// Takes the values out of the list; large values are written to the file
// (false, *large naming the value, when one does not come whole).
bool CopyProperties(SourcePropertyList& list, PstStoreWriter& writer, PropList& out, LargeValueCopy& large,
                    const std::string& part) {
    out.Reserve(list.size());
    for (SourceProperty& p : list) {
        std::uint16_t id = p.m_id;
        if (id >= 0x8000) {
            if (!p.m_name) continue;
            PropertyKey key;
            std::copy(p.m_name->m_guid.begin(), p.m_name->m_guid.end(), key.guid.begin());
            key.isString = p.m_name->m_bString;
            key.lid = p.m_name->m_lid;
            key.name = p.m_name->m_name;
            id = writer.NamedId(key);
            if (id == 0) continue;
        }
        PropValue v;
        if (p.m_large) {
            if (!WriteLargeValue(*p.m_large, p.m_type, writer, v, large, part)) {
                large.part = ValuePartLabel(p.m_id);
                return false;
            }
            p.m_large.reset();
            out.Set(id, std::move(v));
            continue;
        }
        v.type = p.m_type;
        v.bytes = std::move(p.m_data);  // text too: its UTF-16LE bytes, whole units only
        if (p.m_type == pt::kUnicode && v.bytes.size() % 2) v.bytes.pop_back();
        out.Set(id, std::move(v));
    }
    return true;
}

// The parts LeaveOutBrokenParts names, each once by its label.
class Losses {
public:
    explicit Losses(SourceItem& item) : m_item(item) {}
    void Add(const std::string& label, const std::string& reason) {
        const std::string prefix = label + ": ";
        for (const std::string& lost : m_item.m_lostParts)
            if (lost.compare(0, prefix.size(), prefix) == 0) return;
        AddText(prefix + reason);
    }
    void AddText(std::string text) {
        m_item.m_lostParts.push_back(text);
        m_added.push_back(std::move(text));
    }
    std::vector<std::string> Take() { return std::move(m_added); }

private:
    SourceItem& m_item;
    std::vector<std::string> m_added;
};

std::optional<std::uint32_t> Int32Value(const SourcePropertyList& list, std::uint16_t id) {
    const SourceProperty* p = FindProperty(list, id, pt::kInt32);
    if (!p || p->m_data.size() != 4) return std::nullopt;
    return ByteView(p->m_data).U32(0);
}

void EraseProperty(SourcePropertyList& list, std::uint16_t id) {
    list.erase(std::remove_if(list.begin(), list.end(), [id](const SourceProperty& p) { return p.m_id == id; }),
               list.end());
}

void SetInt32(SourcePropertyList& list, std::uint16_t id, std::uint32_t value) {
    EraseProperty(list, id);
    SourceProperty p;
    p.m_id = id;
    p.m_type = pt::kInt32;
    AppendLe(p.m_data, value, 4);
    list.push_back(std::move(p));
}

// As the item's reader names an attachment: by its long file name, else its
// display name, else its number in the table; "embedded item" by its method
// or its item.
std::string AttachmentLabel(const SourceAttachment& a, std::size_t number) {
    const SourceProperty* name = FindProperty(a.m_properties, kAttachLongFilename, pt::kUnicode);
    if (!name) name = FindProperty(a.m_properties, kDisplayName, pt::kUnicode);
    std::u16string text = name ? Utf16FromLe(name->m_data.data(), name->m_data.size()) : std::u16string();
    text = text.substr(0, text.find(u'\0'));
    const bool embedded = a.m_embedded || Int32Value(a.m_properties, kAttachMethod) == kAfEmbeddedMessage;
    return AttachmentPartLabel(embedded, text, number);
}

bool HoldsLargeValue(const SourceAttachment& a) {
    return std::any_of(a.m_properties.begin(), a.m_properties.end(),
                       [](const SourceProperty& p) { return p.m_large != nullptr; }) ||
           (a.m_embedded && HasLargeValue(*a.m_embedded));
}

// Keeps the attachment (its method set from what it holds when its own
// cannot be read), or says why it is left out.
const char* FixAttachment(SourceAttachment& a) {
    SourcePropertyList& props = a.m_properties;
    // A method or data of another type than theirs is damage.
    const SourceProperty* m = FindProperty(props, kAttachMethod);
    if (m && !Int32Value(props, kAttachMethod)) EraseProperty(props, kAttachMethod);
    const SourceProperty* d = FindProperty(props, kAttachDataObject);
    if (d && d->m_type != pt::kBinary) EraseProperty(props, kAttachDataObject);
    // A value past the last method is none.
    const std::uint32_t method = std::min(Int32Value(props, kAttachMethod).value_or(kNoMethod), kNoMethod);
    const bool data = FindProperty(props, kAttachDataObject) != nullptr;
    if (a.m_embedded) {
        if (method != kAfEmbeddedMessage) SetInt32(props, kAttachMethod, kAfEmbeddedMessage);
        return nullptr;
    }
    if (data) {
        if (method == kNoMethod) SetInt32(props, kAttachMethod, kAfByValue);
        return nullptr;
    }
    if (method == kNoMethod || method == kAfEmbeddedMessage) return kPartCannotBeRead;
    if (method == kAfByValue || method == kAfStorage) return kPartDataNotWhole;
    return nullptr;  // none, or a reference: nothing to hold
}

// [MS-OXRTFCP] 2.1.3.1: the header whole, COMPSIZE counting the rest of the
// value, and the content what the header says (LZFu: the CRC of the data
// and its expanded size; MELA: the raw text inside the value).
bool WholeCompressedRtf(ByteView value) {
    const std::optional<CompressedRtfHeader> h = CompressedRtfHeader::Read(value);
    if (!h || std::uint64_t{h->m_compSize} + 4 != value.size()) return false;
    const ByteView data = value.From(CompressedRtfHeader::kSize);
    if (h->m_compType == kRtfUncompressed) return h->m_rawSize <= data.size();
    if (h->m_compType != kRtfCompressed || PstCrc32(data.data(), data.size()) != h->m_crc) return false;
    std::size_t decoded = 0;
    return PstClass::DecompressRtf(value, &decoded) && decoded == h->m_rawSize;
}

// [MS-OXCDATA] 2.2.5.1: a one-off entry id whose three strings end inside it.
bool WholeOneOffEntryId(ByteView id) {
    if (!id.Has(0, 24) || !std::equal(kOneOffProvider.begin(), kOneOffProvider.end(), id.data() + 4)) return false;
    const bool unicode = id.U16(22) & 0x8000;
    std::uint64_t at = 24;
    for (int field = 0; field < 3; ++field) {
        for (;; at += unicode ? 2 : 1) {
            if (!id.Has(at, unicode ? 2 : 1)) return false;
            if ((unicode ? id.U16(at) : id.U8(at)) == 0) break;
        }
        at += unicode ? 2 : 1;
    }
    return true;
}

// A member entry id: a one-off one whole, any other at least its flags and
// provider UID.
bool WholeMemberEntryId(ByteView id) {
    if (id.Has(4, kOneOffProvider.size()) &&
        std::equal(kOneOffProvider.begin(), kOneOffProvider.end(), id.data() + 4))
        return WholeOneOffEntryId(id);
    return id.size() >= kEntryIdHeader;
}

// A multi-valued binary value's entries; nothing when it cannot be split.
std::optional<std::vector<ByteView>> BinaryValues(const SourceProperty& p) {
    if (p.m_type != kMultipleBinary) return std::nullopt;
    std::vector<ByteView> values = MultiValues(p);
    // MultiValues gives no entries both for an empty list and a damaged one.
    if (values.empty() && !(p.m_data.size() >= 4 && ByteView(p.m_data).U32(0) == 0)) return std::nullopt;
    return values;
}

SourceProperty* FindNamed(SourcePropertyList& list, std::uint32_t lid) {
    for (SourceProperty& p : list)
        if (p.m_name && !p.m_name->m_bString && p.m_name->m_lid == lid && p.m_name->m_guid == kPsetidAddress)
            return &p;
    return nullptr;
}

// The two member lists of a distribution list, entry by entry: an entry
// either list does not hold whole is left out of both. A list that cannot
// be read (or whose name the source lost with its name map) leaves both
// empty, as other readers want them there.
void FixDistributionList(SourceItem& item, Losses& losses) {
    static constexpr const char* kLabel = "distribution list members";
    SourceProperty* oneOff = FindNamed(item.m_properties, kLidOneOffMembers);
    SourceProperty* members = FindNamed(item.m_properties, kLidMembers);
    const auto oneOffValues = oneOff ? BinaryValues(*oneOff) : std::nullopt;
    const auto memberValues = members ? BinaryValues(*members) : std::nullopt;
    std::vector<Bytes> keptOneOff, keptMembers;
    auto set = [&](std::uint32_t lid, const std::vector<Bytes>& values) {
        SourceProperty* p = FindNamed(item.m_properties, lid);
        if (!p) {
            auto name = std::make_shared<PropertyName>();
            name->m_guid = kPsetidAddress;
            name->m_lid = lid;
            SourceProperty made;
            made.m_id = 0x8000;  // the copy gives it the new file's id
            made.m_name = std::move(name);
            item.m_properties.push_back(std::move(made));
            p = &item.m_properties.back();
        }
        p->m_type = kMultipleBinary;
        p->m_data = JoinMultiValues(values);
    };
    if (!oneOffValues || (members && !memberValues)) {
        // Named properties the source's map does not name are left out of
        // the copy: the lists are lost when any are.
        const bool unnamed = std::any_of(item.m_properties.begin(), item.m_properties.end(),
                                         [](const SourceProperty& p) { return p.m_id >= 0x8000 && !p.m_name; });
        const bool lost = oneOff || members || unnamed;
        set(kLidOneOffMembers, {});
        set(kLidMembers, {});
        if (lost) losses.Add(kLabel, "they cannot be read");
        return;
    }
    bool lost = false;
    const std::size_t n = std::max(oneOffValues->size(), memberValues ? memberValues->size() : 0);
    for (std::size_t i = 0; i < n; ++i) {
        const bool whole = i < oneOffValues->size() && WholeOneOffEntryId((*oneOffValues)[i]) &&
                           (!memberValues || (i < memberValues->size() && WholeMemberEntryId((*memberValues)[i])));
        if (!whole) {
            lost = true;
            continue;
        }
        keptOneOff.push_back((*oneOffValues)[i].Copy());
        if (memberValues) keptMembers.push_back((*memberValues)[i].Copy());
    }
    if (!lost) return;
    const bool hasMembers = memberValues.has_value();
    set(kLidOneOffMembers, keptOneOff);
    if (hasMembers) set(kLidMembers, keptMembers);
    losses.Add(kLabel, "some cannot be read whole");
}

}  // namespace

std::vector<std::string> LeaveOutBrokenParts(SourceItem& item) {
    Losses losses(item);
    std::vector<SourceAttachment> kept;
    kept.reserve(item.m_attachments.size());
    for (std::size_t i = 0; i < item.m_attachments.size(); ++i) {
        SourceAttachment& a = item.m_attachments[i];
        const std::string label = AttachmentLabel(a, i + 1);
        if (a.m_embedded) {
            std::string inner;
            for (const std::string& lost : LeaveOutBrokenParts(*a.m_embedded))
                inner += (inner.empty() ? "" : "; ") + lost;
            if (!inner.empty()) losses.AddText(label + ": " + inner);
        }
        if (const char* reason = FixAttachment(a)) {
            losses.Add(label, reason);
            continue;
        }
        kept.push_back(std::move(a));
    }
    item.m_attachments = std::move(kept);

    SourceProperty* rtf = nullptr;
    for (SourceProperty& p : item.m_properties)
        if (p.m_id == kRtfBody) rtf = &p;
    if (rtf && (rtf->m_type != pt::kBinary || !WholeCompressedRtf(ByteView(rtf->m_data)))) {
        EraseProperty(item.m_properties, kRtfBody);
        losses.Add(ValuePartLabel(kRtfBody), kPartDataNotWhole);
    }

    const SourceProperty* cls = FindProperty(item.m_properties, kMessageClass, pt::kUnicode);
    const std::u16string messageClass = cls ? Utf16FromLe(cls->m_data.data(), cls->m_data.size()) : u"";
    static constexpr std::u16string_view kDistList = u"IPM.DistList";
    if (messageClass.size() >= kDistList.size() &&
        EqualsAsciiNoCase(std::u16string_view(messageClass).substr(0, kDistList.size()), kDistList))
        FixDistributionList(item, losses);
    return losses.Take();
}

namespace {

// part: the label of the attachment of the saved item that holds this one
// (empty for the saved item itself).
MessageContent CopyMessage(SourceItem&& item, PstStoreWriter& writer, LargeValueCopy& large,
                           const std::string& part) {
    MessageContent m;
    if (!CopyProperties(item.m_properties, writer, m.props, large, part)) return m;
    m.recipients.resize(item.m_recipients.size());
    for (std::size_t i = 0; i < item.m_recipients.size(); ++i)
        if (!CopyProperties(item.m_recipients[i], writer, m.recipients[i], large, part)) return m;
    m.attachments.reserve(item.m_attachments.size());
    for (std::size_t i = 0; i < item.m_attachments.size(); ++i) {
        SourceAttachment& a = item.m_attachments[i];
        MessageContent::Attachment copy;
        // Named before its values move, for a large value that does not come whole.
        const std::string label = HoldsLargeValue(a) ? AttachmentLabel(a, i + 1) : std::string();
        const std::string& outer = part.empty() ? label : part;
        if (!CopyProperties(a.m_properties, writer, copy.props, large, outer)) {
            large.part = label;
            return m;
        }
        if (a.m_embedded) {
            copy.embedded =
                std::make_unique<MessageContent>(CopyMessage(std::move(*a.m_embedded), writer, large, outer));
            if (!large.Whole()) {
                large.part = label + ": " + large.part;
                return m;
            }
        }
        m.attachments.push_back(std::move(copy));
    }
    return m;
}

}  // namespace

MessageContent CopyItem(SourceItem&& item, PstStoreWriter& writer, LargeValueCopy& large) {
    return CopyMessage(std::move(item), writer, large, std::string());
}

std::uint64_t SourceItemFileTime(const SourceItem& item) {
    for (std::uint16_t id : {kMessageDeliveryTime, kCreationTime}) {
        const SourceProperty* p = FindProperty(item.m_properties, id, pt::kTime);
        if (p && p->m_data.size() >= 8) {
            const std::uint64_t t = ByteView(p->m_data).Le(0, 8);
            if (t != 0) return t;
        }
    }
    return 0;
}

std::u16string SourceContainerClass(ItemSource& source, std::uint64_t folderNid) {
    const std::unique_ptr<SourceItem> folder = source.Load(folderNid);
    if (!folder) return {};
    const SourceProperty* p = FindProperty(folder->m_properties, kContainerClass, pt::kUnicode);
    return p ? Utf16FromLe(p->m_data.data(), p->m_data.size()) : std::u16string();
}

}  // namespace qt::pst

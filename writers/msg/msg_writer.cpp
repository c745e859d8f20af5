#include "writers/msg/msg_writer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "platform/services.h"
#include "platform/text.h"
#include "storage/pst_class.h"
#include "writers/msg/compound_file.h"

namespace qt {

namespace {

using EntryId = CompoundFileWriter::EntryId;

constexpr std::uint32_t kFlagsReadWrite = 0x6;  // PROPATTR_READABLE | PROPATTR_WRITABLE
constexpr std::uint16_t kSubject = 0x0037;
constexpr std::uint16_t kStoreSupportMask = 0x340D;
constexpr std::uint32_t kStoreUnicodeOk = 0x00040000;
constexpr std::uint32_t kLastNamedId = 0xFFFE;

thread_local std::function<void(std::uint64_t)> t_largeValueObserver;

// {00020D0B-0000-0000-C000-000000000046}, the class of a message file's root.
constexpr std::array<std::uint8_t, 16> kMessageClsid = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

std::u16string Hex(std::uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return U16(buf);
}

std::u16string StreamName(std::uint32_t tag) { return u"__substg1.0_" + Hex(tag, 8); }

void Append32(Bytes& out, std::uint64_t v) { AppendLe(out, v, 4); }

// Text as the PST may store it, without the terminating NULs some items
// keep (unit: 2 for UTF-16, 1 for 8-bit text): a stream holds the text alone.
ByteView WithoutTerminator(ByteView text, unsigned unit) {
    std::size_t n = text.size() - text.size() % unit;
    for (; n >= unit; n -= unit) {
        if (text.data()[n - 1] != 0 || (unit == 2 && text.data()[n - 2] != 0)) break;
    }
    return text.Sub(0, n);
}

// True when the properties hold 8-bit text (and so are not all Unicode).
bool HoldsString8(const SourcePropertyList& list) {
    return std::any_of(list.begin(), list.end(), [](const SourceProperty& p) {
        return (p.m_type & ~pt::kMultiValue) == pt::kString8;
    });
}

// The order of two names of the name map.
struct NameLess {
    bool operator()(const PropertyName& a, const PropertyName& b) const {
        if (a.m_guid != b.m_guid) return a.m_guid < b.m_guid;
        if (a.m_bString != b.m_bString) return a.m_bString < b.m_bString;
        return a.m_bString ? a.m_name < b.m_name : a.m_lid < b.m_lid;
    }
};

class MsgBuilder {
public:
    WriteOutcome Write(const SourceItem& item, const std::u16string& path, bool exclusive, std::string* error,
                       std::uint64_t version4Size) {
        m_cfb.SetClsid(CompoundFileWriter::kRoot, kMessageClsid);
        WriteMessage(CompoundFileWriter::kRoot, item, true);
        WriteNameMap();
        const WriteOutcome written = m_cfb.Write(path, exclusive, error, version4Size);
        if (written != WriteOutcome::kWritten && m_largeEnd != ValueStream::kWhole && error)
            *error = m_largeEnd == ValueStream::kStopped && StopRequested() ? std::string("the save was stopped")
                                                                              : m_largePart + ": " + kPartDataNotWhole;
        return written;
    }

private:
    // The file's own id for a name, allocated on first use; 0 when the ids
    // are used up.
    std::uint16_t NamedId(const PropertyName& name) {
        auto found = m_ids.find(name);
        if (found != m_ids.end()) return found->second;
        if (0x8000 + m_names.size() > kLastNamedId) return 0;
        const auto id = static_cast<std::uint16_t>(0x8000 + m_names.size());
        m_ids.emplace(name, id);
        m_names.push_back(name);
        return id;
    }

    // [MS-OXMSG] 2.4: the property stream (header, then a 16-byte entry per
    // property) and a stream for each value that does not fit an entry.
    // part: the label of the item's attachment that holds the list (empty
    // for the item's own properties and recipients).
    void WriteProperties(EntryId storage, const SourcePropertyList& list, Bytes stream, bool topLevel,
                         bool embeddedObject, const std::string& part = {}) {
        std::set<std::uint16_t> written;
        for (const SourceProperty& p : list) {
            std::uint16_t id = p.m_id;
            if (id >= 0x8000) {
                if (!p.m_name) continue;  // a named id without a name says nothing
                id = NamedId(*p.m_name);
                if (id == 0) continue;
            }
            if (p.m_type == pt::kObject || !written.insert(id).second) continue;
            if (topLevel && id == kStoreSupportMask && p.m_type == pt::kInt32 && p.m_data.size() >= 4 &&
                !HoldsString8(list)) {
                // The strings written are Unicode: the copied mask says so.
                SourceProperty mask = p;
                mask.m_data[2] |= static_cast<std::uint8_t>(kStoreUnicodeOk >> 16);
                AddProperty(storage, stream, id, mask, part);
                continue;
            }
            AddProperty(storage, stream, id, p, part);
        }
        if (topLevel && !written.count(kStoreSupportMask)) {
            Append32(stream, std::uint32_t(kStoreSupportMask) << 16 | pt::kInt32);
            Append32(stream, kFlagsReadWrite);
            AppendLe(stream, kStoreUnicodeOk, 8);
        }
        if (embeddedObject) {  // the entry of an embedded message's storage
            Append32(stream, std::uint32_t(kAttachDataObject) << 16 | pt::kObject);
            Append32(stream, kFlagsReadWrite);
            Append32(stream, 0xFFFFFFFF);
            Append32(stream, 0);
        }
        m_cfb.AddStream(storage, u"__properties_version1.0", std::move(stream));
    }

    void AddProperty(EntryId storage, Bytes& stream, std::uint16_t id, const SourceProperty& p,
                     const std::string& part) {
        const std::uint32_t tag = std::uint32_t(id) << 16 | p.m_type;
        ByteView data(p.m_data);
        Append32(stream, tag);
        Append32(stream, kFlagsReadWrite);
        const unsigned fixed = FixedTypeSize(p.m_type);
        if (!(p.m_type & pt::kMultiValue) && fixed != 0 && fixed <= 8) {
            Bytes value(8, 0);
            std::copy_n(data.data(), std::min<std::size_t>(data.size(), 8), value.begin());
            stream.insert(stream.end(), value.begin(), value.end());
            return;
        }
        if (p.m_large) {
            // Streamed from the PST file into the compound file as it is
            // written, block by block. What this read finds damaged is noted
            // as the item's read noted it: under the attachment.
            const std::shared_ptr<const LargeValue> large = p.m_large;
            m_cfb.AddStream(storage, StreamName(tag), large->m_size,
                            [this, large, part, label = m_part.empty() ? ValuePartLabel(p.m_id) : m_part](
                                const std::function<bool(ByteView)>& write) {
                                PartScope damage(*large->m_reader, part);
                                std::uint64_t written = 0;
                                const ValueStream read = large->Stream([&](ByteView piece) {
                                    if (!write(piece)) return false;
                                    if (t_largeValueObserver) t_largeValueObserver(written += piece.size());
                                    return true;
                                });
                                if (!read.Whole()) {
                                    m_largeEnd = read.end;
                                    m_largePart = label;
                                }
                                return read.Whole();
                            });
            Append32(stream, large->m_size);
            Append32(stream, 0);
            return;
        }
        std::uint64_t size = data.size();
        if (p.m_type == pt::kUnicode) {
            // A subject kept with its prefix marker (U+0001, prefix length) is
            // written as the text alone.
            if (id == kSubject && data.size() >= 4 && data.U16(0) == 1) data = data.Sub(4, data.size() - 4);
            data = WithoutTerminator(data, 2);
            size = data.size() + 2;  // the terminator the stream leaves out
        } else if (p.m_type == pt::kString8) {
            data = WithoutTerminator(data, 1);
            size = data.size() + 1;
        } else if ((p.m_type & pt::kMultiValue) && fixed == 0) {
            size = AddMultiValues(storage, tag, p);
            Append32(stream, size);
            Append32(stream, 0);
            return;
        }
        m_cfb.AddStream(storage, StreamName(tag), data);
        Append32(stream, size);
        Append32(stream, 0);
    }

    // [MS-OXMSG] 2.1.4.2: a length stream and one stream per value; returns
    // the length stream's size.
    std::uint64_t AddMultiValues(EntryId storage, std::uint32_t tag, const SourceProperty& p) {
        const std::vector<ByteView> values = MultiValues(p);
        const bool binary = (p.m_type & ~pt::kMultiValue) == pt::kBinary;
        Bytes lengths;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::u16string name = StreamName(tag) + u"-" + Hex(static_cast<std::uint32_t>(i), 8);
            if (binary) {
                Append32(lengths, values[i].size());
                Append32(lengths, 0);
                m_cfb.AddStream(storage, name, values[i]);
            } else {  // strings end with one terminator here
                const unsigned unit = (p.m_type & 0xFFF) == pt::kUnicode ? 2 : 1;
                Bytes text = WithoutTerminator(values[i], unit).Copy();
                text.resize(text.size() + unit, 0);
                Append32(lengths, text.size());
                m_cfb.AddStream(storage, name, std::move(text));
            }
        }
        const std::uint64_t size = lengths.size();
        m_cfb.AddStream(storage, StreamName(tag), std::move(lengths));
        return size;
    }

    // [MS-OXMSG] 2.4.1: the top-level header (32 bytes) or an embedded
    // message's (24), then the recipient and attachment storages. part: the
    // label of the saved item's attachment that holds an embedded one.
    void WriteMessage(EntryId storage, const SourceItem& item, bool topLevel, const std::string& part = {}) {
        const auto recipients = static_cast<std::uint32_t>(item.m_recipients.size());
        const auto attachments = static_cast<std::uint32_t>(item.m_attachments.size());
        Bytes header(8, 0);
        Append32(header, recipients);   // next recipient id
        Append32(header, attachments);  // next attachment id
        Append32(header, recipients);
        Append32(header, attachments);
        if (topLevel) header.resize(32, 0);
        WriteProperties(storage, item.m_properties, std::move(header), topLevel, false, part);
        for (std::uint32_t i = 0; i < recipients; ++i) {
            const EntryId r = m_cfb.AddStorage(storage, u"__recip_version1.0_#" + Hex(i, 8));
            WriteProperties(r, item.m_recipients[i], Bytes(8, 0), false, false, part);
        }
        for (std::uint32_t i = 0; i < attachments; ++i) {
            const SourceAttachment& a = item.m_attachments[i];
            const std::string outer = part.empty() ? SourceAttachmentLabel(a.m_properties, i + 1) : part;
            const std::string chain = m_part;
            m_part = (chain.empty() ? "" : chain + ": ") + SourceAttachmentLabel(a.m_properties, i + 1);
            const EntryId at = m_cfb.AddStorage(storage, u"__attach_version1.0_#" + Hex(i, 8));
            WriteProperties(at, a.m_properties, Bytes(8, 0), false, a.m_embedded != nullptr, outer);
            if (a.m_embedded) {
                const EntryId sub = m_cfb.AddStorage(at, StreamName(std::uint32_t(kAttachDataObject) << 16 | pt::kObject));
                m_cfb.SetClsid(sub, kMessageClsid);
                WriteMessage(sub, *a.m_embedded, false, outer);
            }
            m_part = chain;
        }
    }

    // [MS-OXMSG] 2.2.3: the GUID, entry and string streams and the mapping
    // streams of the named properties, for the file's ids in order.
    void WriteNameMap() {
        const EntryId map = m_cfb.AddStorage(CompoundFileWriter::kRoot, u"__nameid_version1.0");
        Bytes guids, entries, strings;
        std::map<std::array<std::uint8_t, 16>, std::uint32_t> guidIndex;
        std::map<std::uint32_t, Bytes> buckets;  // mapping stream id -> its entries
        for (std::size_t k = 0; k < m_names.size(); ++k) {
            const PropertyName& n = m_names[k];
            std::uint32_t g;
            if (n.m_guid == kPsMapiGuid) {
                g = 1;
            } else if (n.m_guid == kPsPublicStringsGuid) {
                g = 2;
            } else {
                auto [it, added] = guidIndex.emplace(n.m_guid, 3 + static_cast<std::uint32_t>(guidIndex.size()));
                if (added) guids.insert(guids.end(), n.m_guid.begin(), n.m_guid.end());
                g = it->second;
            }
            const std::uint32_t kind = n.m_bString ? 1 : 0;
            const std::uint32_t indexAndKind = static_cast<std::uint32_t>(k) << 16 | g << 1 | kind;
            std::uint32_t nameId;
            if (n.m_bString) {
                Append32(entries, strings.size());
                const std::string text = Utf16ToLeBytes(n.m_name);
                Append32(strings, text.size());
                strings.insert(strings.end(), text.begin(), text.end());
                strings.resize((strings.size() + 3) & ~std::size_t(3), 0);
                nameId = MsgNameCrc(n.m_name);
            } else {
                Append32(entries, n.m_lid);
                nameId = n.m_lid;
            }
            Append32(entries, indexAndKind);
            Bytes& bucket = buckets[0x1000 + ((nameId ^ (g << 1 | kind)) % 0x1F)];
            Append32(bucket, nameId);
            Append32(bucket, indexAndKind);
        }
        m_cfb.AddStream(map, u"__substg1.0_00020102", std::move(guids));
        m_cfb.AddStream(map, u"__substg1.0_00030102", std::move(entries));
        m_cfb.AddStream(map, u"__substg1.0_00040102", std::move(strings));
        for (auto& [id, bucket] : buckets) m_cfb.AddStream(map, u"__substg1.0_" + Hex(id, 4) + u"0102", std::move(bucket));
    }

    CompoundFileWriter m_cfb;
    ValueStream::End m_largeEnd = ValueStream::kWhole;  // how a large value that could not be streamed ended
    std::string m_largePart;  // and the part it belongs to ("attachment \"a.bin\"")
    std::string m_part;       // the attachment being written, in those above it ("embedded item \"b\": ...")
    std::map<PropertyName, std::uint16_t, NameLess> m_ids;
    std::vector<PropertyName> m_names;
};

}  // namespace

std::uint32_t MsgNameCrc(const std::u16string& name) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (char16_t unit : name) {
        for (std::uint8_t b : {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)})
            crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

WriteOutcome WriteMsgFile(const SourceItem& item, const std::u16string& path, bool exclusive, std::string* error,
                          std::uint64_t version4Size) {
    return Guarded(WriteOutcome::kFailed,
                   [&] { return MsgBuilder().Write(item, path, exclusive, error, version4Size); });
}

int WriteMsgItem(const SourceItem& item, const std::u16string& path) {
    std::string error;
    const WriteOutcome written = WriteMsgFile(item, path, false, &error);
    if (written == WriteOutcome::kWritten) {
        NoteLostParts(item, path);
        return 1;
    }
    if (written != WriteOutcome::kExists && !error.empty()) NoteWriteFailure(path, error);
    return written == WriteOutcome::kFailed && HasLargeValue(item) ? 0 : -1;
}

int SaveItemAsMsg(ItemSource& source, std::uint64_t nid, const HeapBlockHit* hit, const std::u16string& path) {
    const std::unique_ptr<SourceItem> item = hit ? source.LoadDeepHit(hit->m_offset, hit->m_length) : source.Load(nid);
    if (!item) return -1;
    return WriteMsgItem(*item, path);
}

void SetLargeValueWriteObserver(std::function<void(std::uint64_t)> observer) {
    t_largeValueObserver = std::move(observer);
}

void NoteLostParts(const SourceItem& item, const std::u16string& path) {
    for (const std::string& lost : item.m_lostParts) NoteWriteFailure(path, lost);
}

}  // namespace qt

#include "writers/pst/pst_item_copy.h"

#include <algorithm>

#include "platform/text.h"

namespace qt::pst {

namespace {

constexpr std::uint16_t kContainerClass = 0x3613;
constexpr std::uint16_t kMessageDeliveryTime = 0x0E06, kCreationTime = 0x3007;

// Takes the values out of the list.
PropList CopyProperties(SourcePropertyList& list, PstStoreWriter& writer) {
    PropList out;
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
        v.type = p.m_type;
        v.bytes = std::move(p.m_data);  // text too: its UTF-16LE bytes, whole units only
        if (p.m_type == pt::kUnicode && v.bytes.size() % 2) v.bytes.pop_back();
        out.Set(id, std::move(v));
    }
    return out;
}

}  // namespace

MessageContent CopyItem(SourceItem&& item, PstStoreWriter& writer) {
    MessageContent m;
    m.props = CopyProperties(item.m_properties, writer);
    m.recipients.reserve(item.m_recipients.size());
    for (SourcePropertyList& r : item.m_recipients) m.recipients.push_back(CopyProperties(r, writer));
    m.attachments.reserve(item.m_attachments.size());
    for (SourceAttachment& a : item.m_attachments) {
        MessageContent::Attachment copy;
        copy.props = CopyProperties(a.m_properties, writer);
        if (a.m_embedded)
            copy.embedded = std::make_unique<MessageContent>(CopyItem(std::move(*a.m_embedded), writer));
        m.attachments.push_back(std::move(copy));
    }
    return m;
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

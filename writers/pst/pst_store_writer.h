// A new Unicode PST file (512-byte pages, permutation encoding) written as a
// stream: each message goes to the file as it is added, a folder's contents
// tables when the folder is closed, and the folders' property contexts,
// the store, the name-to-id map, the B-trees, the allocation maps and the
// header at Finish (with a "Deleted Items" folder when none was named).
// Memory holds the node index, the folders and the open folder's table rows,
// never the file: the block index's pages and the allocation maps are
// written as the file grows.
//
//   FileSink sink(path);
//   PstStoreWriter pst(sink, u"sample (recovered)");
//   Nid inbox = pst.AddFolder(pst.TopFolder(), u"Inbox", u"IPF.Note");
//   pst.AddMessage(inbox, message);
//   pst.Finish();
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "writers/pst/pst_ltp_writer.h"
#include "writers/pst/pst_ndb_writer.h"
#include "writers/pst/pst_props.h"

namespace qt::pst {

// A named property's full name: numeric (lid) or string (name) in a set.
struct PropertyKey {
    Guid guid{};
    bool isString = false;
    std::uint32_t lid = 0;
    std::u16string name;
    bool operator<(const PropertyKey& o) const {
        return std::tie(guid, isString, lid, name) < std::tie(o.guid, o.isString, o.lid, o.name);
    }
};

// The properties of the name-to-id map node listing these names, the first
// as id 0x8000, the next as 0x8001 and so on.
PropList NameMapProperties(const std::vector<PropertyKey>& names);

// One message as it is written: its properties (named ids already those of
// the new file), its recipient rows and its attachments.
struct MessageContent {
    struct Attachment {
        PropList props;                            // PidTagAttachDataBinary among them when by value
        std::unique_ptr<MessageContent> embedded;  // PidTagAttachDataObject
    };
    PropList props;
    std::vector<PropList> recipients;
    std::vector<Attachment> attachments;
};

class PstStoreWriter {
public:
    // The store's display name; the root folder's "Top of Personal Folders".
    PstStoreWriter(ByteSink& sink, const std::u16string& displayName);
    ~PstStoreWriter();
    PstStoreWriter(const PstStoreWriter&) = delete;
    PstStoreWriter& operator=(const PstStoreWriter&) = delete;

    // The store's folder tree top ("Top of Personal Folders" unless renamed).
    static constexpr Nid kIpmSubtree = 0x8022;
    Nid TopFolder() const { return kIpmSubtree; }

    Nid AddFolder(Nid parent, const std::u16string& name, const std::u16string& containerClass);
    // A folder's new name (the top's too: it keeps the name the source's has).
    void SetFolderName(Nid folder, const std::u16string& name);
    // The folder the store names as its deleted items (the wastebasket);
    // Finish makes "Deleted Items" below the top when none was named.
    void SetDeletedItems(Nid folder);
    bool HasDeletedItems() const { return m_deletedItems != 0; }
    // The id a named property has in the new file (0x8000 and up; 0 when the
    // map is full).
    std::uint16_t NamedId(const PropertyKey& key);
    // A value too large to hold (attachment data), written to the file as
    // its bytes come: Write them in order, then put its Finish and Size in a
    // PropValue (writtenTree, writtenSize) of the message added next. The
    // writer takes nothing else meanwhile.
    DataTreeWriter WriteValue() { return DataTreeWriter(m_ndb, m_ltp.DataBlock()); }
    // Writes the message now; its contents-table row waits for the folder.
    void AddMessage(Nid folder, const MessageContent& message);
    // Writes the folder's contents tables (the folder takes no more messages).
    void CloseFolder(Nid folder);
    // Everything still open, the store nodes, the indexes and the header.
    // Throws std::runtime_error when the sink fails.
    void Finish();

    std::size_t MessageCount() const { return m_messageCount; }

    // The file as it is now, to go back to when a message cannot be
    // finished (its large value stopped, or not read whole): CutBack takes
    // back the blocks written since (NdbWriter::CutBack) and the named ids
    // given since. No message may be added in between.
    struct Mark {
        NdbWriter::Mark ndb;
        std::size_t named = 0;
        std::size_t messages = 0;
    };
    Mark MarkEnd() const { return {m_ndb.MarkEnd(), m_namedOrder.size(), m_messageCount}; }
    void CutBack(const Mark& mark);
    // Takes back the folder made last when it holds nothing (no message, no
    // folder below it, contents not yet written); false when it is not that
    // folder or holds something. The folder made next takes its id.
    bool RemoveEmptyFolder(Nid folder);

private:
    struct Folder {
        Nid nid = 0;
        Nid parent = 0;
        std::u16string name;
        std::u16string containerClass;
        std::vector<Nid> children;
        std::vector<TableRow> rows, assocRows;
        std::size_t count = 0, unread = 0, assocCount = 0;
        bool closed = false;
    };

    Folder& FolderOf(Nid nid);
    void AddNode(Nid nid, const NodeContent& content, Nid parent);
    Bytes EntryId(Nid nid) const;
    NodeContent BuildMessage(const MessageContent& m, SubnodeIds& ids);
    PropList FolderProps(const Folder& f) const;
    void WriteFolder(const Folder& f);
    void WriteStore();
    void WriteNameMap();
    void WriteTemplates();

    NdbInfo m_info;
    NdbWriter m_ndb;
    LtpOptions m_ltp;
    std::u16string m_displayName;
    Guid m_recordKey{};
    std::vector<Folder> m_folders;
    std::map<Nid, std::size_t> m_folderIndex;
    std::map<PropertyKey, std::uint16_t> m_named;
    std::vector<const PropertyKey*> m_namedOrder;
    std::uint32_t m_nextFolder = 0x401, m_nextMessage = 0x401;
    Nid m_deletedItems = 0;
    std::size_t m_messageCount = 0;
    bool m_finished = false;
};

}  // namespace qt::pst

// One mailbox item of any kind, filled from property rows by
// PstClass::MapPropertiesToItem and released by PstClass::FreeItemRecord.
//
// Buffer members are FieldBuffer: absent (never stored) or the stored bytes
// followed by two zero bytes, text in the file's width unless a member says
// otherwise. Sub-records are created on first use and owned by the item.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "storage/records.h"

namespace qt {

enum ItemKind : std::int32_t {
    kItemNone = 0,
    kItemMail = 1,
    kItemAppointment = 8,
    kItemContact = 9,
    kItemJournal = 10,
    kItemStickyNote = 11,
    kItemTask = 12,
    kItemOther = 13,
    kItemReport = 14,
};

using FieldBuffer = std::optional<Bytes>;

struct MessageRecord;
struct SubjectRecord;
struct FolderCounts;
struct ContactRecord;
struct AttachmentRecord;
struct StoreRecord;
struct JournalRecord;
struct AppointmentRecord;

// One row of a message's recipient table, with what the writers need of it.
struct RecipientEntry {
    std::int32_t m_type = 1;   // PidTagRecipientType: 1 To, 2 Cc, 3 Bcc
    std::u16string m_name;     // PidTagDisplayName (else PidTagRecipientDisplayName, else the 7-bit one)
    std::u16string m_address;  // its SMTP address, else a name that is one; empty when the row has none
};

struct ItemRecord {
    ItemRecord();
    ~ItemRecord();
    ItemRecord(const ItemRecord&) = delete;
    ItemRecord& operator=(const ItemRecord&) = delete;

    std::unique_ptr<MessageRecord> m_pMessage;
    std::unique_ptr<FolderCounts> m_pFolderCounts;
    std::unique_ptr<ContactRecord> m_pContact;
    std::unique_ptr<AttachmentRecord> m_pAttachments;  // head of the list (AttachmentRecord::m_pNext)
    AttachmentRecord* m_pCurrentAttachment = nullptr;  // not owned
    std::unique_ptr<StoreRecord> m_pStore;
    std::unique_ptr<JournalRecord> m_pJournal;
    std::unique_ptr<AppointmentRecord> m_pAppointment;
    std::int32_t m_kind = kItemNone;
    std::optional<std::u16string> m_pEntryIdHex;  // upper-case hex, UTF-16 in every layout
    std::int32_t m_cbEntryIdHex = 0;
    FieldBuffer m_pClass;
    FieldBuffer m_pComment;
    std::int32_t m_messageSize = 0;
    FieldBuffer m_pCurrentVersionName;
    FieldBuffer m_pRecordKey;
    std::uint64_t m_cbRecordKey = 0;
    std::int32_t m_responseRequested = 0;
    FieldBuffer m_pCreationTime;
    FieldBuffer m_pLastModificationTime;
    FieldBuffer m_pFirstCompany;
    FieldBuffer m_pContactLinkName;
    FieldBuffer m_pDisplayName;  // 0x3001 of the item's own context
    std::int32_t m_recurring = 0;
    // Decoded lists; each item owns its own copy.
    std::optional<std::vector<DistListMember>> m_pDistListMembers;
    std::optional<std::vector<std::u16string>> m_pMultiStrings;
    std::optional<std::vector<std::u16string>> m_pContacts;
    std::int32_t m_reassignmentProhibited = 0;
    // An item read from an attachment (ReadEmbeddedItem): the block of its own
    // subnode level, through which its own embedded items are found; 0 else.
    std::uint64_t m_bidSubnodeLevel = 0;
    // The parts the item lacks, named for the log: what a Deep-mode item's
    // context refers to that could not be found (its body held in a subnode,
    // its attachments, ...), tables its flags or display summaries promise,
    // named properties the file's map does not name.
    std::vector<std::string> m_lostParts;
    // The code page of the item's 8-bit text members (PstClass::ItemCodePage),
    // set when its own property context is mapped; 0 before.
    std::uint32_t m_nCodePage = 0;
    // The rows of a message's recipient table in table order; nullopt when
    // the item has no table that could be read (a Deep-mode hit, damage).
    std::optional<std::vector<RecipientEntry>> m_pRecipients;
};

}  // namespace qt

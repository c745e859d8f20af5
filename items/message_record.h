// The message side of an item and its subject.
//
// Every FieldBuffer holds the stored bytes and two zero bytes: text in the
// file's width (8-bit in ANSI files, UTF-16LE in Unicode files), times as the
// stored 8-byte FILETIME. The conversation index in hexadecimal and the
// reply-to folders are UTF-16 in every layout.
#pragma once

#include "items/item_record.h"

namespace qt {

// A subject split from its prefix marker (a first character 0x01 followed by
// the prefix length).
struct SubjectRecord {
    std::uint32_t m_prefix0 = 0;  // first byte of a marked subject, else 0
    std::uint32_t m_prefix1 = 0;  // second byte of a marked subject, else 0
    FieldBuffer m_pText;          // the subject text (file width)
};

struct MessageRecord {
    FieldBuffer m_pMessageDeliveryTime;           // 0x0E06
    FieldBuffer m_pDeferredDeliveryTime;          // 0x000F
    FieldBuffer m_pProperty3FEF;                  // 0x3FEF
    FieldBuffer m_pExpiryTime;                    // 0x0015
    FieldBuffer m_pInternetAccountName;           // 0x8580
    std::int32_t m_alternateRecipientAllowed = 0;  // 0x0002: 1, -1, or 0 when absent
    FieldBuffer m_pBody;                          // 0x1000 plain-text body
    std::uint64_t m_cbBody = 0;
    FieldBuffer m_pDisplayCc;                     // 0x0E03
    FieldBuffer m_pDisplayBcc;                    // 0x0E02
    FieldBuffer m_pMessageHandlingSystemCommonName;  // 0x3A0F
    FieldBuffer m_pConversationIndexHex;          // 0x0071 as upper-case hex, UTF-16
    std::uint64_t m_cbConversationIndexHex = 0;   // its length in bytes, no terminator
    std::int32_t m_internetCodepage = 0;          // 0x3FDE, code page of the HTML body
    std::int32_t m_conversionProhibited = 0;      // 0x3A03
    std::int32_t m_deleteAfterSubmit = 0;         // 0x0E01
    std::int32_t m_originatorDeliveryReportRequested = 0;  // 0x0023
    FieldBuffer m_pProperty6F04;                  // 0x6F04
    std::uint32_t m_cbProperty6F04 = 0;
    FieldBuffer m_pProperty6F02;                  // 0x6F02
    std::uint32_t m_cbProperty6F02 = 0;
    std::int32_t m_messageFlags = 0;              // 0x0E07
    FieldBuffer m_pTransportMessageHeaders;       // 0x007D
    FieldBuffer m_pHtml;                          // 0x1013, bytes in the message's code page
    std::uint64_t m_cbHtml = 0;
    std::uint8_t m_importanceSet = 0;             // 1 once an importance was stored
    std::int32_t m_importance = 0;                // 0x0017
    FieldBuffer m_pInReplyToId;                   // 0x1042
    std::int32_t m_messageCcMe = 0;               // 0x0058
    std::int32_t m_messageRecipientMe = 0;        // 0x0059
    std::int32_t m_messageToMe = 0;               // 0x0057
    FieldBuffer m_pInternetMessageId;             // 0x1035
    std::int32_t m_originalSensitivity = 0;       // 0x002E
    FieldBuffer m_pReceivedBySearchKey;           // 0x0051
    FieldBuffer m_pReceivedRepresentingSearchKey; // 0x0052
    FieldBuffer m_pSentRepresentingSearchKey;     // 0x003B
    FieldBuffer m_pSentRepresentingName;          // 0x0042, the writers' sender name
    FieldBuffer m_pSenderSearchKey;               // 0x0C1D
    FieldBuffer m_pSenderEntryId;                 // 0x0C19
    std::uint64_t m_cbSenderEntryId = 0;
    FieldBuffer m_pSentRepresentingEntryId;       // 0x0041
    std::uint64_t m_cbSentRepresentingEntryId = 0;
    std::int32_t m_priority = 0;                  // 0x0026
    FieldBuffer m_pConversationTopic;             // 0x0070
    std::int32_t m_readReceiptRequested = 0;      // 0x0029
    FieldBuffer m_pReceivedByAddressType;         // 0x0075
    FieldBuffer m_pReceivedByEmailAddress;        // 0x0076
    FieldBuffer m_pReceivedRepresentingAddressType;   // 0x0077
    FieldBuffer m_pReceivedRepresentingEmailAddress;  // 0x0078
    std::int32_t m_replyRequested = 0;            // 0x0C17
    FieldBuffer m_pReplyRecipientNames;           // 0x0050
    FieldBuffer m_pOriginalMessageId;             // 0x1046
    FieldBuffer m_pReceivedByName;                // 0x0040
    FieldBuffer m_pReceivedByEntryId;             // 0x003F
    std::uint32_t m_cbReceivedByEntryId = 0;
    FieldBuffer m_pReceivedRepresentingName;      // 0x0044
    FieldBuffer m_pReceivedRepresentingEntryId;   // 0x0043
    std::uint32_t m_cbReceivedRepresentingEntryId = 0;
    std::int32_t m_rtfSyncBodyCount = 0;          // 0x1007
    std::int32_t m_rtfSyncBodyCrc = 0;            // 0x1006
    FieldBuffer m_pRtfSyncBodyTag;                // 0x1008
    FieldBuffer m_pRtfCompressed;                 // 0x1009, compressed RTF as stored
    FieldBuffer m_pReportText;                    // 0x1001
    std::int32_t m_rtfInSync = 0;                 // 0x0E1F
    std::int32_t m_conversationIndexTracking = 0; // 0x3016
    std::int32_t m_rtfSyncPrefixCount = 0;        // 0x1010
    std::int32_t m_rtfSyncTrailingCount = 0;      // 0x1011
    std::int32_t m_agingDontAgeMe = 0;            // 0x850E
    FieldBuffer m_pSentRepresentingAddressType;   // 0x0064
    FieldBuffer m_pSentRepresentingEmailAddress;  // 0x0065, the writers' sender address
    FieldBuffer m_pSenderAddressType;             // 0x0C1E
    FieldBuffer m_pSenderEmailAddress;            // 0x0C1F
    FieldBuffer m_pSenderSmtpAddress;             // 0x5D01
    FieldBuffer m_pSentRepresentingSmtpAddress;   // 0x5D02
    std::int32_t m_sensitivity = 0;               // 0x0036
    FieldBuffer m_pClientSubmitTime;              // 0x0039
    FieldBuffer m_pDisplayTo;                     // 0x0E04
    std::unique_ptr<SubjectRecord> m_pSubject;    // 0x0037; null for an empty subject
    FieldBuffer m_pVerbResponse;                  // 0x8524
    FieldBuffer m_pReplyToFolders;                // 0x8520 decoded, UTF-16
    std::int32_t m_flagStatus = 0;                // 0x1090
    FieldBuffer m_pTaskOwner;                     // 0x811F (raw id 0x821A)
    FieldBuffer m_pTaskAssigner;                  // 0x8121 (raw id 0x8219)
    FieldBuffer m_pTaskStartDate;                 // 0x8104 (raw id 0x81E4)
    FieldBuffer m_pTaskDueDate;                   // 0x8105 (raw id 0x81E3)
    FieldBuffer m_pTaskDateCompleted;             // 0x810F (raw id 0x81E2)
    FieldBuffer m_pTaskRole;                      // 0x8127 (0x820E without a name map)
    std::uint8_t m_taskStatusSet = 0;             // 1 once a task status was stored
    std::int32_t m_taskStatus = 0;                // 0x8101 (raw id 0x81E8)
    std::int32_t m_teamTask = 0;                  // 0x8103 (raw id 0x821C)
    std::int32_t m_taskComplete = 0;              // 0x811C (raw id 0x81E5)
    std::int32_t m_taskActualEffort = 0;          // 0x8110 (raw id 0x81FF)
    std::int32_t m_taskEstimatedEffort = 0;       // 0x8111 (raw id 0x8200)
    std::int32_t m_taskAcceptanceState = 0;       // 0x812A (0x8209 without a name map)
    std::int64_t m_percentComplete = 0;           // 0x8102 (raw id 0x81F6): a double, bit for bit
    FieldBuffer m_pTaskGlobalId;                  // 0x8519
    std::uint64_t m_cbTaskGlobalId = 0;
    std::int32_t m_taskOrdinal = 0;               // 0x8123 (raw id 0x81EB)
    std::int32_t m_taskOwnership = 0;             // 0x8129
    std::int32_t m_noteColor = 0;                 // 0x8B00
    std::int32_t m_noteWidth = 0;                 // 0x8B02
    std::int32_t m_noteHeight = 0;                // 0x8B03
    std::int32_t m_noteX = 0;                     // 0x8B04
    std::int32_t m_noteY = 0;                     // 0x8B05
    FieldBuffer m_pPostRssChannelLink;            // 0x8900
    FieldBuffer m_pPostRssItemLink;               // 0x8901
    std::int32_t m_postRssItemHash = 0;           // 0x8902
    FieldBuffer m_pPostRssItemGuid;               // 0x8903
    FieldBuffer m_pPostRssChannel;                // 0x8904
    FieldBuffer m_pPostRssItemXml;                // 0x8905
    FieldBuffer m_pPostRssSubscription;           // 0x8906
};

}  // namespace qt

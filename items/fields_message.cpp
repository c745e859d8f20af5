// The message fields of an item: MessageRecord and its SubjectRecord, and the
// decoding of the verb stream into the reply-to folders.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "items/field_rules.h"
#include "items/message_record.h"
#include "platform/text.h"
#include "storage/pst_class.h"

namespace qt {

std::u16string PstClass::DecodeReplyToFolder(const std::uint8_t* stream, std::uint32_t length) {
    if (!stream) return {};
    ByteView s(stream, length);
    // [MS-OXOMSG] 2.2.1.73 PidLidVerbStream: the 8-bit part ends with the
    // last 0xFFFFFFFF; the version word 0x0104 opens the UTF-16 display names.
    std::uint64_t marker = 0;
    for (std::uint64_t p = length >= 4 ? length - 4 + 1 : 0; p-- > 0;) {
        if (s.U32(p) == 0xFFFFFFFFu) {
            marker = p;
            break;
        }
    }
    std::vector<std::u16string> names;
    if (s.Has(marker + 4, 2) && s.U16(marker + 4) == 0x0104) {
        bool collecting = false;
        std::uint64_t pos = marker + 6;
        while (pos < length) {
            const std::uint64_t n = s.U8(pos);
            if (!s.Has(pos + 1, 2 * n)) break;  // a name cut by the end of the stream
            std::u16string name;
            for (std::uint64_t i = 0; i < n; ++i) {
                const char16_t unit = s.U16(pos + 1 + 2 * i);
                if (unit == 0) break;
                name.push_back(unit);
            }
            pos += 1 + 2 * n;
            if (name == u"Reply to Folder")
                collecting = true;
            else if (collecting && !name.empty())
                names.push_back(std::move(name));
        }
    }
    // Each name is followed by its repeat: a pair of equal neighbours gives
    // the name once; an entry without its pair is given only when another
    // entry follows it.
    std::u16string out;
    const std::size_t c = names.size();
    for (std::size_t i = 0; i + 1 < c;) {
        out += names[i];
        out += u',';
        i += names[i] == names[i + 1] ? 2 : 1;
    }
    while (!out.empty() && out.back() == u',') out.pop_back();
    return out;
}

namespace {

MessageRecord& Msg(MapContext& c) { return c.Message(); }

// 0x0037: the subject, split from its prefix marker. Only a first character
// 0x01 is a marker; its next character counts the prefix (Re:, Fw:) kept in
// the text that follows.
void Subject(MapContext& c, PropertyValue& v) {
    MessageRecord& m = c.Message();
    if (!m.m_pSubject) m.m_pSubject = std::make_unique<SubjectRecord>();
    SubjectRecord& s = *m.m_pSubject;
    s = SubjectRecord{};
    const std::uint64_t size = SizeOf(v);
    if (size == 0) {
        m.m_pSubject.reset();
        return;
    }
    ByteView d = DataOf(v).Sub(0, size);
    const unsigned width = c.IsAnsi() ? 1 : 2;
    const bool marked = d.Has(0, width) && d.Le(0, width) == 0x01;
    if (!marked) {
        RawCopy(s.m_pText, v);
        return;
    }
    if (size < 2) return;
    s.m_prefix0 = d.U8(0);
    s.m_prefix1 = d.U8(1);
    Bytes text;
    const std::uint64_t skip = 2 * width;  // the marker and the prefix length
    if ((c.reader.m_nPstFileType == 1 || c.reader.m_nPstFileType == 2) && size >= skip)
        text = d.From(skip).Copy();
    text.insert(text.end(), 2, 0);
    s.m_pText = std::move(text);
}

// 0x0071: the conversation index as upper-case hexadecimal UTF-16 text.
void ConversationIndex(MapContext& c, PropertyValue& v) {
    MessageRecord& m = c.Message();
    if (!HasData(v)) return;
    ByteView d = DataOf(v).Sub(0, SizeOf(v));
    std::u16string hex;
    hex.reserve(d.size() * 2);
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (std::size_t i = 0; i < d.size(); ++i) {
        hex.push_back(kDigits[d.data()[i] >> 4]);
        hex.push_back(kDigits[d.data()[i] & 0xF]);
    }
    m.m_pConversationIndexHex = Utf16Field(hex);
    m.m_cbConversationIndexHex = hex.size() * 2;
}

// 0x8520: the folders named after the verb "Reply to Folder".
void ReplyToFolders(MapContext& c, PropertyValue& v) {
    MessageRecord& m = c.Message();
    if (!HasData(v)) return;
    ByteView d = DataOf(v).Sub(0, SizeOf(v));
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(d.size(), 0xFFFFFFFFu));
    m.m_pReplyToFolders = Utf16Field(c.reader.DecodeReplyToFolder(d.data(), length));
}

// 0x002E: the record is made only for a value with data.
void OriginalSensitivity(MapContext& c, PropertyValue& v) {
    if (!HasData(v)) return;
    Int32(c.Message().m_originalSensitivity, v);
}

// 0x1009: only a value of non-zero size makes the record and is kept.
void RtfCompressed(MapContext& c, PropertyValue& v) {
    if (SizeOf(v) == 0) return;
    RawCopy(c.Message().m_pRtfCompressed, v);
}

// 0x820E and 0x8209 are task fields only while the reader has no named-
// property map; with a map they are the appointment's.
void TaskRoleOrAppointment(MapContext& c, PropertyValue& v) {
    if (c.NamedMapEmpty())
        RawCopy(c.Message().m_pTaskRole, v);
    else
        ApplyRuleFrom(AppointmentFieldRules(), c, v);
}
void TaskAcceptanceOrAppointment(MapContext& c, PropertyValue& v) {
    if (c.NamedMapEmpty())
        Int32IfSize4(c.Message().m_taskAcceptanceState, v);
    else
        ApplyRuleFrom(AppointmentFieldRules(), c, v);
}

#define RAW(id, member) {id, [](MapContext& c, PropertyValue& v) { RawCopy(Msg(c).member, v); }}
#define RAW_IF_EMPTY(id, member) {id, [](MapContext& c, PropertyValue& v) { RawCopyIfEmpty(Msg(c).member, v); }}
#define RAW32(id, member, length) \
    {id, [](MapContext& c, PropertyValue& v) { RawCopyLength32(Msg(c).member, Msg(c).length, v); }}
#define RAW64(id, member, length) \
    {id, [](MapContext& c, PropertyValue& v) { RawTakeLength64(Msg(c).member, Msg(c).length, v); }}
#define RULE(id, fn, member) {id, [](MapContext& c, PropertyValue& v) { fn(Msg(c).member, v); }}

constexpr FieldRule kMessageRules[] = {
    RAW(0x0E06, m_pMessageDeliveryTime),
    RAW(0x000F, m_pDeferredDeliveryTime),
    RAW(0x3FEF, m_pProperty3FEF),
    RAW(0x0015, m_pExpiryTime),
    RAW(0x8580, m_pInternetAccountName),
    RULE(0x0002, FlagPlusMinus, m_alternateRecipientAllowed),
    RAW64(0x1000, m_pBody, m_cbBody),
    RAW(0x0E03, m_pDisplayCc),
    RAW(0x0E02, m_pDisplayBcc),
    RAW(0x3A0F, m_pMessageHandlingSystemCommonName),
    {0x0071, ConversationIndex},
    RULE(0x3FDE, Int32IfSize4, m_internetCodepage),
    RULE(0x3A03, Flag, m_conversionProhibited),
    RULE(0x0E01, Flag, m_deleteAfterSubmit),
    RULE(0x0023, Flag, m_originatorDeliveryReportRequested),
    RAW32(0x6F04, m_pProperty6F04, m_cbProperty6F04),
    RAW32(0x6F02, m_pProperty6F02, m_cbProperty6F02),
    RULE(0x0E07, Int32, m_messageFlags),
    RAW(0x007D, m_pTransportMessageHeaders),
    RAW64(0x1013, m_pHtml, m_cbHtml),
    {0x0017, [](MapContext& c, PropertyValue& v) { Int32SetByte(Msg(c).m_importance, Msg(c).m_importanceSet, v); }},
    RAW(0x1042, m_pInReplyToId),
    RULE(0x0058, Flag, m_messageCcMe),
    RULE(0x0059, Flag, m_messageRecipientMe),
    RULE(0x0057, Flag, m_messageToMe),
    RAW(0x1035, m_pInternetMessageId),
    {0x002E, OriginalSensitivity},
    RAW(0x0051, m_pReceivedBySearchKey),
    RAW(0x0052, m_pReceivedRepresentingSearchKey),
    RAW(0x003B, m_pSentRepresentingSearchKey),
    RAW(0x0042, m_pSentRepresentingName),
    RAW(0x0C1D, m_pSenderSearchKey),
    RAW64(0x0C19, m_pSenderEntryId, m_cbSenderEntryId),
    RAW64(0x0041, m_pSentRepresentingEntryId, m_cbSentRepresentingEntryId),
    RULE(0x0026, Int32, m_priority),
    RAW(0x0070, m_pConversationTopic),
    RULE(0x0029, Flag, m_readReceiptRequested),
    RAW(0x0075, m_pReceivedByAddressType),
    RAW(0x0076, m_pReceivedByEmailAddress),
    RAW(0x0077, m_pReceivedRepresentingAddressType),
    RAW(0x0078, m_pReceivedRepresentingEmailAddress),
    RULE(0x0C17, Flag, m_replyRequested),
    RAW(0x0050, m_pReplyRecipientNames),
    RAW(0x1046, m_pOriginalMessageId),
    RAW(0x0040, m_pReceivedByName),
    RAW32(0x003F, m_pReceivedByEntryId, m_cbReceivedByEntryId),
    RAW(0x0044, m_pReceivedRepresentingName),
    RAW32(0x0043, m_pReceivedRepresentingEntryId, m_cbReceivedRepresentingEntryId),
    RULE(0x1007, Int32, m_rtfSyncBodyCount),
    RULE(0x1006, Int32, m_rtfSyncBodyCrc),
    RAW(0x1008, m_pRtfSyncBodyTag),
    {0x1009, RtfCompressed},
    RAW(0x1001, m_pReportText),
    RULE(0x0E1F, Flag, m_rtfInSync),
    RULE(0x3016, Flag, m_conversationIndexTracking),
    RULE(0x1010, Int32, m_rtfSyncPrefixCount),
    RULE(0x1011, Int32, m_rtfSyncTrailingCount),
    RULE(0x850E, Flag, m_agingDontAgeMe),
    RAW(0x0064, m_pSentRepresentingAddressType),
    RAW(0x0065, m_pSentRepresentingEmailAddress),
    RAW(0x0C1E, m_pSenderAddressType),
    RAW(0x0C1F, m_pSenderEmailAddress),
    RAW(0x5D01, m_pSenderSmtpAddress),
    RAW(0x5D02, m_pSentRepresentingSmtpAddress),
    RULE(0x0036, Int32, m_sensitivity),
    RAW(0x0039, m_pClientSubmitTime),
    RAW(0x0E04, m_pDisplayTo),
    {0x0037, Subject},
    RAW(0x8524, m_pVerbResponse),
    {0x8520, ReplyToFolders},
    RULE(0x1090, Int32, m_flagStatus),
    // Task fields; the raw ids are the same properties reaching the mapping
    // without a name-map entry. The dates and names keep a value already
    // stored; the numbers take the last value.
    RAW(0x811F, m_pTaskOwner),
    RAW_IF_EMPTY(0x821A, m_pTaskOwner),
    RAW(0x8121, m_pTaskAssigner),
    RAW_IF_EMPTY(0x8219, m_pTaskAssigner),
    RAW(0x8104, m_pTaskStartDate),
    RAW_IF_EMPTY(0x81E4, m_pTaskStartDate),
    RAW(0x8105, m_pTaskDueDate),
    RAW_IF_EMPTY(0x81E3, m_pTaskDueDate),
    RAW(0x810F, m_pTaskDateCompleted),
    RAW_IF_EMPTY(0x81E2, m_pTaskDateCompleted),
    RAW(0x8127, m_pTaskRole),
    {0x820E, TaskRoleOrAppointment},
    {0x8101, [](MapContext& c, PropertyValue& v) { Int32SetByte(Msg(c).m_taskStatus, Msg(c).m_taskStatusSet, v); }},
    {0x81E8, [](MapContext& c, PropertyValue& v) { Int32SetByte(Msg(c).m_taskStatus, Msg(c).m_taskStatusSet, v); }},
    RULE(0x8103, Int32IfSize4, m_teamTask),
    RULE(0x821C, Int32IfSize4, m_teamTask),
    RULE(0x811C, Int32IfSize4, m_taskComplete),
    RULE(0x81E5, Int32IfSize4, m_taskComplete),
    RULE(0x8110, Int32IfSize4, m_taskActualEffort),
    RULE(0x81FF, Int32IfSize4, m_taskActualEffort),
    RULE(0x8111, Int32IfSize4, m_taskEstimatedEffort),
    RULE(0x8200, Int32IfSize4, m_taskEstimatedEffort),
    RULE(0x812A, Int32IfSize4, m_taskAcceptanceState),
    {0x8209, TaskAcceptanceOrAppointment},
    RULE(0x8102, Int64IfSize8, m_percentComplete),
    RULE(0x81F6, Int64IfSize8, m_percentComplete),
    RAW64(0x8519, m_pTaskGlobalId, m_cbTaskGlobalId),
    RULE(0x8123, Int32IfSize4, m_taskOrdinal),
    RULE(0x81EB, Int32IfSize4, m_taskOrdinal),
    RULE(0x8129, Int32IfSize4, m_taskOwnership),
    // Sticky-note geometry and RSS fields.
    RULE(0x8B00, Int32IfData4, m_noteColor),
    RULE(0x8B02, Int32IfData4, m_noteWidth),
    RULE(0x8B03, Int32IfData4, m_noteHeight),
    RULE(0x8B04, Int32IfData4, m_noteX),
    RULE(0x8B05, Int32IfData4, m_noteY),
    RAW(0x8900, m_pPostRssChannelLink),
    RAW(0x8901, m_pPostRssItemLink),
    RULE(0x8902, Int32IfSize4, m_postRssItemHash),
    RAW(0x8903, m_pPostRssItemGuid),
    RAW(0x8904, m_pPostRssChannel),
    RAW(0x8905, m_pPostRssItemXml),
    RAW(0x8906, m_pPostRssSubscription),
    // Known and stored nowhere, but it makes the record.
    {0x3A12, [](MapContext& c, PropertyValue&) { c.Message(); }},
};

#undef RAW
#undef RAW_IF_EMPTY
#undef RAW32
#undef RAW64
#undef RULE

}  // namespace

std::span<const FieldRule> MessageFieldRules() { return kMessageRules; }

}  // namespace qt

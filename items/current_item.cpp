// The current-item record: LoadItemRecord copies an item into the reader's
// m_currentItem, with every text as UTF-16, every time as one 64-bit value
// and byte arrays as upper-case hexadecimal text. The two readers differ only
// in how text in the file's width is read: UTF-16LE for the Unicode layout,
// 8-bit text in the ANSI code page for the ANSI layout.
#include "items/current_item.h"

#include <algorithm>
#include <bit>

#include "items/appointment_record.h"
#include "items/attachment_record.h"
#include "items/contact_record.h"
#include "items/field_rules.h"
#include "items/message_record.h"
#include "platform/text.h"
#include "storage/pst_class.h"

namespace qt {

namespace {

// The stored bytes of a member, without the two zero bytes every buffer
// member ends in.
ByteView Stored(const FieldBuffer& member) {
    if (!member) return {};
    ByteView b(*member);
    return b.Sub(0, b.size() >= 2 ? b.size() - 2 : 0);
}

// A FILETIME member as one value; 0 when absent or shorter than 8 bytes.
std::uint64_t Time(const FieldBuffer& member) {
    ByteView b = Stored(member);
    return b.size() >= 8 ? b.U64(0) : 0;
}

// Two upper-case digits per byte for the first length bytes of the member.
// The length is taken signed (a negative one gives no digits) and never
// reaches past the bytes the member holds.
std::u16string Hex(const FieldBuffer& member, std::int64_t length) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    ByteView b = Stored(member);
    const std::uint64_t n = length > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(length), b.size()) : 0;
    std::u16string out;
    out.reserve(static_cast<std::size_t>(n) * 2);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t v = b.U8(i);
        out.push_back(kDigits[v >> 4]);
        out.push_back(kDigits[v & 0x0F]);
    }
    return out;
}

// A 64-bit byte length compared signed, as the hex rule asks.
std::int64_t Signed(std::uint64_t length) { return static_cast<std::int64_t>(length); }

// UTF-16 text stored without a terminator of its own: half its byte length in
// units, never more than the member holds.
std::u16string CountedWideText(const FieldBuffer& member, std::uint64_t bytes) {
    if (!member) return {};
    const std::u16string all = Utf16FromLe(member->data(), member->size());
    return all.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes / 2, all.size())));
}

template <class L>
L Units(const std::u16string& s) {
    return static_cast<L>(s.size());
}

class Loader {
public:
    Loader(CurrentItemRecord& out, bool ansi) : m_out(out), m_ansi(ansi) {}

    void Load(const ItemRecord& item) {
        m_codePage = item.m_nCodePage;
        CurrentItemRecord& o = m_out;
        if (item.m_pAppointment) LoadAppointment(*item.m_pAppointment);
        o.m_class = Text(item.m_pClass);
        o.m_pAttachments = item.m_pAttachments.get();
        o.m_pCurrentAttachment = item.m_pCurrentAttachment;
        o.m_comment = Text(item.m_pComment);
        o.m_firstCompany = Text(item.m_pFirstCompany);
        if (item.m_pContact) LoadContact(*item.m_pContact);
        o.m_contactLinkName = Text(item.m_pContactLinkName);
        o.m_creationTime = Time(item.m_pCreationTime);
        o.m_pDistListMembers = item.m_pDistListMembers ? &*item.m_pDistListMembers : nullptr;
        if (item.m_pMessage) LoadMessage(*item.m_pMessage);
        if (item.m_pEntryIdHex && item.m_cbEntryIdHex > 0) {
            // No terminator: exactly half the stored byte length.
            const std::size_t units = std::min<std::size_t>(static_cast<std::size_t>(item.m_cbEntryIdHex) / 2,
                                                            item.m_pEntryIdHex->size());
            o.m_entryIdHex = item.m_pEntryIdHex->substr(0, units);
        }
        o.m_cchEntryIdHex = Units<std::int32_t>(o.m_entryIdHex);
        o.m_pFolderCounts = item.m_pFolderCounts.get();
        o.m_pMultiStrings = item.m_pMultiStrings ? &*item.m_pMultiStrings : nullptr;
        if (item.m_pJournal) LoadJournal(*item.m_pJournal);
        o.m_pContacts = item.m_pContacts ? &*item.m_pContacts : nullptr;
        o.m_pStore = item.m_pStore.get();
        o.m_lastModificationTime = Time(item.m_pLastModificationTime);
        // The whole key, as long as it was stored (it may hold zero bytes).
        o.m_recordKey = Hex(item.m_pRecordKey, Signed(item.m_cbRecordKey));
        o.m_cchRecordKey = Units<std::int64_t>(o.m_recordKey);
        o.m_currentVersionName = Text(item.m_pCurrentVersionName);
        o.m_kind = item.m_kind;
        o.m_messageSize = item.m_messageSize;
        o.m_responseRequested = item.m_responseRequested;
        o.m_recurring = item.m_recurring;
        o.m_reassignmentProhibited = item.m_reassignmentProhibited;
    }

private:
    // Text in the file's width, up to its first terminator.
    std::u16string Text(const FieldBuffer& m) const { return FieldText(m, m_ansi, m_codePage); }
    // UTF-16 in every layout.
    static std::u16string WideText(const FieldBuffer& m) { return FieldText(m, false, 0); }
    // 8-bit in every layout.
    std::u16string ByteText(const FieldBuffer& m) const { return FieldText(m, true, m_codePage); }

    void LoadAppointment(const AppointmentRecord& a) {
        CurrentAppointmentRecord& o = m_out.m_appointment;
        o.m_appointmentEndWhole = Time(a.m_pAppointmentEndWhole);
        o.m_startTimeZoneKeyName = WideText(a.m_pStartTimeZoneKeyName);
        o.m_endTimeZoneKeyName = WideText(a.m_pEndTimeZoneKeyName);
        o.m_location = Text(a.m_pLocation);
        o.m_reminderSet = a.m_reminderSet;
        o.m_reminderSignalTime = Time(a.m_pReminderSignalTime);
        o.m_reminderDelta = a.m_reminderDelta;
        o.m_reminderFileParameter = Text(a.m_pReminderFileParameter);
        o.m_appointmentStartWhole = Time(a.m_pAppointmentStartWhole);
        o.m_timeZoneDescription = Text(a.m_pTimeZoneDescription);
        o.m_hasBusyStatus = a.m_hasBusyStatus;
        o.m_busyStatus = a.m_busyStatus;
        o.m_appointmentColor = a.m_appointmentColor;
        o.m_appointmentSubType = a.m_appointmentSubType;
        o.m_recurrencePattern = Text(a.m_pRecurrencePattern);
        o.m_recurrenceType = a.m_recurrenceType;
        o.m_clipStart = Time(a.m_pClipStart);
        o.m_clipEnd = Time(a.m_pClipEnd);
        o.m_appointmentStateFlags = a.m_appointmentStateFlags;
        o.m_responseStatus = a.m_responseStatus;
        o.m_meetingWorkspaceUrl = Text(a.m_pMeetingWorkspaceUrl);
        o.m_toAttendeesString = Text(a.m_pToAttendeesString);
        o.m_allAttendeesString = Text(a.m_pAllAttendeesString);
        o.m_conferencingCheck = a.m_conferencingCheck;
        o.m_conferencingType = a.m_conferencingType;
        o.m_directory = Text(a.m_pDirectory);
        o.m_organizerAlias = Text(a.m_pOrganizerAlias);
        o.m_autoStartCheck = a.m_autoStartCheck;
        o.m_collaborateDoc = Text(a.m_pCollaborateDoc);
        o.m_netShowUrl = Text(a.m_pNetShowUrl);
        o.m_allowExternalCheck = a.m_allowExternalCheck;
        o.m_onlinePassword = Text(a.m_pOnlinePassword);
        o.m_recurFrequency = a.m_recurFrequency;
        o.m_recurReserved = a.m_recurReserved;
        o.m_occurrenceCount = a.m_occurrenceCount;
        o.m_interval = a.m_interval;
        o.m_endType = a.m_endType;
        o.m_everyWeekday = a.m_everyWeekday;
        o.m_dayMask = a.m_dayMask;
        o.m_dayOfMonth = a.m_dayOfMonth;
        o.m_monthlyNth = a.m_monthlyNth;
        o.m_yearlyWord = a.m_yearlyWord;
        o.m_yearlyNth = a.m_yearlyNth;
    }

    void LoadContact(const ContactRecord& c) {
        CurrentContactRecord& o = m_out.m_contact;
        o.m_reservedText1 = Text(c.m_pReservedText1);
        o.m_account = Text(c.m_pAccount);
        o.m_email1EmailAddress = Text(c.m_pEmail1EmailAddress);
        o.m_email1OriginalDisplayName = Text(c.m_pEmail1OriginalDisplayName);
        o.m_email1AddressType = Text(c.m_pEmail1AddressType);
        o.m_email2EmailAddress = Text(c.m_pEmail2EmailAddress);
        o.m_email2OriginalDisplayName = Text(c.m_pEmail2OriginalDisplayName);
        o.m_email2AddressType = Text(c.m_pEmail2AddressType);
        o.m_email3EmailAddress = Text(c.m_pEmail3EmailAddress);
        o.m_email3OriginalDisplayName = Text(c.m_pEmail3OriginalDisplayName);
        o.m_email3AddressType = Text(c.m_pEmail3AddressType);
        o.m_assistant = Text(c.m_pAssistant);
        o.m_assistantTelephoneNumber = Text(c.m_pAssistantTelephoneNumber);
        o.m_billing = Text(c.m_pBilling);
        o.m_birthday = Time(c.m_pBirthday);
        o.m_workAddress = Text(c.m_pWorkAddress);
        o.m_locality = Text(c.m_pLocality);
        o.m_country = Text(c.m_pCountry);
        o.m_businessFaxNumber = Text(c.m_pBusinessFaxNumber);
        o.m_businessHomePage = Text(c.m_pBusinessHomePage);
        o.m_businessTelephoneNumber = Text(c.m_pBusinessTelephoneNumber);
        o.m_business2TelephoneNumber = Text(c.m_pBusiness2TelephoneNumber);
        o.m_postOfficeBox = Text(c.m_pPostOfficeBox);
        o.m_postalCode = Text(c.m_pPostalCode);
        o.m_stateOrProvince = Text(c.m_pStateOrProvince);
        o.m_streetAddress = Text(c.m_pStreetAddress);
        o.m_callbackTelephoneNumber = Text(c.m_pCallbackTelephoneNumber);
        o.m_carTelephoneNumber = Text(c.m_pCarTelephoneNumber);
        o.m_companyMainTelephoneNumber = Text(c.m_pCompanyMainTelephoneNumber);
        o.m_companyName = Text(c.m_pCompanyName);
        o.m_computerNetworkName = Text(c.m_pComputerNetworkName);
        o.m_customerId = Text(c.m_pCustomerId);
        o.m_postalAddress = Text(c.m_pPostalAddress);
        o.m_departmentName = Text(c.m_pDepartmentName);
        o.m_displayNamePrefix = Text(c.m_pDisplayNamePrefix);
        o.m_givenName = Text(c.m_pGivenName);
        o.m_flagRequest = Text(c.m_pFlagRequest);
        o.m_freeBusyLocation = Text(c.m_pFreeBusyLocation);
        o.m_reservedText2 = Text(c.m_pReservedText2);
        o.m_ftpSite = Text(c.m_pFtpSite);
        o.m_fileUnder = Text(c.m_pFileUnder);
        o.m_fileUnderId = c.m_fileUnderId;
        o.m_hasPicture = c.m_hasPicture;
        o.m_gender = c.m_gender;
        o.m_governmentIdNumber = Text(c.m_pGovernmentIdNumber);
        o.m_hobbies = Text(c.m_pHobbies);
        o.m_homeAddress = Text(c.m_pHomeAddress);
        o.m_homeAddressCity = Text(c.m_pHomeAddressCity);
        o.m_homeAddressCountry = Text(c.m_pHomeAddressCountry);
        o.m_homeFaxNumber = Text(c.m_pHomeFaxNumber);
        o.m_homeTelephoneNumber = Text(c.m_pHomeTelephoneNumber);
        o.m_home2TelephoneNumber = Text(c.m_pHome2TelephoneNumber);
        o.m_homeAddressPostOfficeBox = Text(c.m_pHomeAddressPostOfficeBox);
        o.m_homeAddressPostalCode = Text(c.m_pHomeAddressPostalCode);
        o.m_homeAddressStateOrProvince = Text(c.m_pHomeAddressStateOrProvince);
        o.m_homeAddressStreet = Text(c.m_pHomeAddressStreet);
        o.m_initials = Text(c.m_pInitials);
        o.m_isdnNumber = Text(c.m_pIsdnNumber);
        o.m_title = Text(c.m_pTitle);
        o.m_keyword = Text(c.m_pKeyword);
        o.m_language = Text(c.m_pLanguage);
        o.m_location = Text(c.m_pLocation);
        o.m_mailPermission = c.m_mailPermission;
        o.m_managerName = Text(c.m_pManagerName);
        o.m_middleName = Text(c.m_pMiddleName);
        o.m_mileage = Text(c.m_pMileage);
        o.m_mobileTelephoneNumber = Text(c.m_pMobileTelephoneNumber);
        o.m_nickname = Text(c.m_pNickname);
        o.m_officeLocation = Text(c.m_pOfficeLocation);
        o.m_organizationalIdNumber = Text(c.m_pOrganizationalIdNumber);
        o.m_otherAddress = Text(c.m_pOtherAddress);
        o.m_otherAddressCity = Text(c.m_pOtherAddressCity);
        o.m_otherAddressCountry = Text(c.m_pOtherAddressCountry);
        o.m_otherTelephoneNumber = Text(c.m_pOtherTelephoneNumber);
        o.m_otherAddressPostOfficeBox = Text(c.m_pOtherAddressPostOfficeBox);
        o.m_otherAddressPostalCode = Text(c.m_pOtherAddressPostalCode);
        o.m_otherAddressStateOrProvince = Text(c.m_pOtherAddressStateOrProvince);
        o.m_otherAddressStreet = Text(c.m_pOtherAddressStreet);
        o.m_pagerTelephoneNumber = Text(c.m_pPagerTelephoneNumber);
        o.m_personalHomePage = Text(c.m_pPersonalHomePage);
        o.m_referredByName = Text(c.m_pReferredByName);
        o.m_primaryFaxNumber = Text(c.m_pPrimaryFaxNumber);
        o.m_primaryTelephoneNumber = Text(c.m_pPrimaryTelephoneNumber);
        o.m_profession = Text(c.m_pProfession);
        o.m_radioTelephoneNumber = Text(c.m_pRadioTelephoneNumber);
        o.m_sendRichInfo = c.m_sendRichInfo;
        o.m_spouseName = Text(c.m_pSpouseName);
        o.m_generation = Text(c.m_pGeneration);
        o.m_surname = Text(c.m_pSurname);
        o.m_telexNumber = Text(c.m_pTelexNumber);
        o.m_altEmailAddress = Text(c.m_pAltEmailAddress);
        o.m_telecommunicationsDeviceForDeafTelephoneNumber = Text(c.m_pTelecommunicationsDeviceForDeafTelephoneNumber);
        o.m_instantMessagingAddress = Text(c.m_pInstantMessagingAddress);
        o.m_postalAddressId = c.m_postalAddressId;
        o.m_referredBy = Text(c.m_pReferredBy);
        o.m_email1DisplayName = Text(c.m_pEmail1DisplayName);
        o.m_email2DisplayName = Text(c.m_pEmail2DisplayName);
        o.m_email3DisplayName = Text(c.m_pEmail3DisplayName);
        o.m_weddingAnniversary = Time(c.m_pWeddingAnniversary);
        o.m_childrensNames = Text(c.m_pChildrensNames);
        o.m_contactUserField1 = Text(c.m_pContactUserField1);
        o.m_contactUserField2 = Text(c.m_pContactUserField2);
        o.m_contactUserField3 = Text(c.m_pContactUserField3);
        o.m_contactUserField4 = Text(c.m_pContactUserField4);
        o.m_yomiFirstName = Text(c.m_pYomiFirstName);
        o.m_yomiLastName = Text(c.m_pYomiLastName);
        o.m_yomiCompanyName = Text(c.m_pYomiCompanyName);
        o.m_lid8081 = Hex(c.m_pLid8081, Signed(c.m_cbLid8081));
        o.m_cchLid8081 = Units<std::int64_t>(o.m_lid8081);
        o.m_lid8091 = Hex(c.m_pLid8091, Signed(c.m_cbLid8091));
        o.m_cchLid8091 = Units<std::int64_t>(o.m_lid8091);
        o.m_lid80A1 = Hex(c.m_pLid80A1, Signed(c.m_cbLid80A1));
        o.m_cchLid80A1 = Units<std::int64_t>(o.m_lid80A1);
        o.m_userCertificate = Text(c.m_pUserCertificate);
        o.m_html = Text(c.m_pHtml);
        o.m_distributionListChecksum = c.m_distributionListChecksum;
        o.m_distributionListName = Text(c.m_pDistributionListName);
    }

    void LoadMessage(const MessageRecord& m) {
        CurrentMessageRecord& o = m_out.m_message;
        o.m_messageDeliveryTime = Time(m.m_pMessageDeliveryTime);
        o.m_deferredDeliveryTime = Time(m.m_pDeferredDeliveryTime);
        o.m_property3FEF = Time(m.m_pProperty3FEF);
        o.m_expiryTime = Time(m.m_pExpiryTime);
        o.m_internetAccountName = Text(m.m_pInternetAccountName);
        o.m_alternateRecipientAllowed = m.m_alternateRecipientAllowed;
        o.m_body = Text(m.m_pBody);
        o.m_cchBody = Units<std::int64_t>(o.m_body);
        o.m_displayCc = Text(m.m_pDisplayCc);
        o.m_displayBcc = Text(m.m_pDisplayBcc);
        o.m_messageHandlingSystemCommonName = Text(m.m_pMessageHandlingSystemCommonName);
        o.m_conversationIndexHex = CountedWideText(m.m_pConversationIndexHex, m.m_cbConversationIndexHex);
        o.m_cchConversationIndexHex = Units<std::int64_t>(o.m_conversationIndexHex);
        o.m_internetCodepage = m.m_internetCodepage;
        o.m_conversionProhibited = m.m_conversionProhibited;
        o.m_deleteAfterSubmit = m.m_deleteAfterSubmit;
        o.m_originatorDeliveryReportRequested = m.m_originatorDeliveryReportRequested;
        o.m_property6F04 = Text(m.m_pProperty6F04);
        o.m_cchProperty6F04 = Units<std::int32_t>(o.m_property6F04);
        o.m_property6F02 = Text(m.m_pProperty6F02);
        o.m_cchProperty6F02 = Units<std::int32_t>(o.m_property6F02);
        o.m_messageFlags = m.m_messageFlags;
        o.m_transportMessageHeaders = Text(m.m_pTransportMessageHeaders);
        o.m_html = ByteText(m.m_pHtml);
        o.m_cchHtml = Units<std::int64_t>(o.m_html);
        o.m_importanceSet = m.m_importanceSet;
        o.m_importance = m.m_importance;
        o.m_inReplyToId = Text(m.m_pInReplyToId);
        o.m_messageCcMe = m.m_messageCcMe;
        o.m_messageRecipientMe = m.m_messageRecipientMe;
        o.m_messageToMe = m.m_messageToMe;
        o.m_internetMessageId = Text(m.m_pInternetMessageId);
        o.m_originalSensitivity = m.m_originalSensitivity;
        o.m_receivedBySearchKey = ByteText(m.m_pReceivedBySearchKey);
        o.m_receivedRepresentingSearchKey = ByteText(m.m_pReceivedRepresentingSearchKey);
        o.m_sentRepresentingSearchKey = ByteText(m.m_pSentRepresentingSearchKey);
        o.m_sentRepresentingName = Text(m.m_pSentRepresentingName);
        o.m_senderSearchKey = ByteText(m.m_pSenderSearchKey);
        o.m_senderEntryId = Hex(m.m_pSenderEntryId, Signed(m.m_cbSenderEntryId));
        o.m_cchSenderEntryId = Units<std::int64_t>(o.m_senderEntryId);
        o.m_sentRepresentingEntryId = Hex(m.m_pSentRepresentingEntryId, Signed(m.m_cbSentRepresentingEntryId));
        o.m_cchSentRepresentingEntryId = Units<std::int64_t>(o.m_sentRepresentingEntryId);
        o.m_priority = m.m_priority;
        o.m_conversationTopic = Text(m.m_pConversationTopic);
        o.m_readReceiptRequested = m.m_readReceiptRequested;
        o.m_receivedByAddressType = Text(m.m_pReceivedByAddressType);
        o.m_receivedByEmailAddress = Text(m.m_pReceivedByEmailAddress);
        o.m_receivedRepresentingAddressType = Text(m.m_pReceivedRepresentingAddressType);
        o.m_receivedRepresentingEmailAddress = Text(m.m_pReceivedRepresentingEmailAddress);
        o.m_replyRequested = m.m_replyRequested;
        o.m_replyRecipientNames = Text(m.m_pReplyRecipientNames);
        o.m_originalMessageId = Text(m.m_pOriginalMessageId);
        o.m_receivedByName = Text(m.m_pReceivedByName);
        // 32-bit lengths are taken signed: 2^31 and more give no digits.
        o.m_receivedByEntryId = Hex(m.m_pReceivedByEntryId, static_cast<std::int32_t>(m.m_cbReceivedByEntryId));
        o.m_cchReceivedByEntryId = Units<std::int32_t>(o.m_receivedByEntryId);
        o.m_receivedRepresentingName = Text(m.m_pReceivedRepresentingName);
        o.m_receivedRepresentingEntryId =
            Hex(m.m_pReceivedRepresentingEntryId, static_cast<std::int32_t>(m.m_cbReceivedRepresentingEntryId));
        o.m_cchReceivedRepresentingEntryId = Units<std::int32_t>(o.m_receivedRepresentingEntryId);
        o.m_rtfSyncBodyCount = m.m_rtfSyncBodyCount;
        o.m_rtfSyncBodyCrc = m.m_rtfSyncBodyCrc;
        o.m_rtfSyncBodyTag = Text(m.m_pRtfSyncBodyTag);
        o.m_pRtfCompressed = m.m_pRtfCompressed ? &*m.m_pRtfCompressed : nullptr;
        o.m_reportText = Text(m.m_pReportText);
        o.m_rtfInSync = m.m_rtfInSync;
        o.m_conversationIndexTracking = m.m_conversationIndexTracking;
        o.m_rtfSyncPrefixCount = m.m_rtfSyncPrefixCount;
        o.m_rtfSyncTrailingCount = m.m_rtfSyncTrailingCount;
        o.m_agingDontAgeMe = m.m_agingDontAgeMe;
        o.m_sentRepresentingAddressType = Text(m.m_pSentRepresentingAddressType);
        o.m_sentRepresentingEmailAddress = Text(m.m_pSentRepresentingEmailAddress);
        o.m_senderAddressType = Text(m.m_pSenderAddressType);
        o.m_senderEmailAddress = Text(m.m_pSenderEmailAddress);
        o.m_sensitivity = m.m_sensitivity;
        o.m_clientSubmitTime = Time(m.m_pClientSubmitTime);
        o.m_displayTo = Text(m.m_pDisplayTo);
        if (m.m_pSubject) {
            o.m_subject.m_prefix0 = m.m_pSubject->m_prefix0;
            o.m_subject.m_prefix1 = m.m_pSubject->m_prefix1;
            o.m_subject.m_text = Text(m.m_pSubject->m_pText);
        }
        o.m_verbResponse = Text(m.m_pVerbResponse);
        o.m_replyToFolders = WideText(m.m_pReplyToFolders);
        o.m_flagStatus = m.m_flagStatus;
        o.m_taskOwner = Text(m.m_pTaskOwner);
        o.m_taskAssigner = Text(m.m_pTaskAssigner);
        o.m_taskStartDate = Time(m.m_pTaskStartDate);
        o.m_taskDueDate = Time(m.m_pTaskDueDate);
        o.m_taskDateCompleted = Time(m.m_pTaskDateCompleted);
        o.m_taskRole = Text(m.m_pTaskRole);
        o.m_taskStatusSet = m.m_taskStatusSet;
        o.m_taskStatus = m.m_taskStatus;
        o.m_teamTask = m.m_teamTask;
        o.m_taskComplete = m.m_taskComplete;
        o.m_taskActualEffort = m.m_taskActualEffort;
        o.m_taskEstimatedEffort = m.m_taskEstimatedEffort;
        o.m_taskAcceptanceState = m.m_taskAcceptanceState;
        o.m_percentComplete = std::bit_cast<double>(m.m_percentComplete);
        o.m_taskGlobalId = Hex(m.m_pTaskGlobalId, Signed(m.m_cbTaskGlobalId));
        o.m_cchTaskGlobalId = Units<std::int64_t>(o.m_taskGlobalId);
        o.m_taskOrdinal = m.m_taskOrdinal;
        o.m_taskOwnership = m.m_taskOwnership;
        o.m_noteColor = m.m_noteColor;
        o.m_noteWidth = m.m_noteWidth;
        o.m_noteHeight = m.m_noteHeight;
        o.m_noteX = m.m_noteX;
        o.m_noteY = m.m_noteY;
        o.m_postRssChannelLink = Text(m.m_pPostRssChannelLink);
        o.m_postRssItemLink = Text(m.m_pPostRssItemLink);
        o.m_postRssItemHash = m.m_postRssItemHash;
        o.m_postRssItemGuid = Text(m.m_pPostRssItemGuid);
        o.m_postRssChannel = Text(m.m_pPostRssChannel);
        o.m_postRssItemXml = Text(m.m_pPostRssItemXml);
        o.m_postRssSubscription = Text(m.m_pPostRssSubscription);
    }

    void LoadJournal(const JournalRecord& j) {
        CurrentJournalRecord& o = m_out.m_journal;
        o.m_logEnd = Time(j.m_pLogEnd);
        o.m_logStart = Time(j.m_pLogStart);
        o.m_logType = Text(j.m_pLogType);
        o.m_logDuration = j.m_logDuration;
        o.m_logDocumentSaved = j.m_logDocumentSaved;
        o.m_logDocumentRouted = j.m_logDocumentRouted;
        o.m_logDocumentPrinted = j.m_logDocumentPrinted;
        o.m_logDocumentPosted = j.m_logDocumentPosted;
    }

    CurrentItemRecord& m_out;
    bool m_ansi;
    std::uint32_t m_codePage = 0;
};

}  // namespace

int PstClass::ClearCurrentItemRecord() {
    if (m_currentItem)
        *m_currentItem = CurrentItemRecord{};
    else
        m_currentItem = std::make_unique<CurrentItemRecord>();
    return 1;
}

// Results: 1 (also for a null item). A failure to allocate a string leaves
// the Unicode reader's operation.
int PstClass::LoadItemRecord(ItemRecord* item) {
    ClearCurrentItemRecord();
    if (item) Loader(*m_currentItem, false).Load(*item);
    return 1;
}

// Results: 1 (also for a null item), 0 when loading failed; what was loaded
// before the failure stays.
int Pst32Class::LoadItemRecord(ItemRecord* item) {
    return Guarded(0, [&] {
        ClearCurrentItemRecord();
        if (item) Loader(*m_currentItem, true).Load(*item);
        return 1;
    });
}

}  // namespace qt

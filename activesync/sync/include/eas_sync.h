// The Sync command: the item records of the four classes with their element tables and change
// masks, the Sync request builder and the Sync response handler with its two-phase sync keys.
#pragma once

#include <zjx/base/export.h>

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "eas_engine.h"
#include "eas_wbxml.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EAS_MAX_ATTACHMENTS 100
#define EAS_MAX_ATTENDEES 1000
#define EAS_MAX_EXCEPTIONS 100
#define EAS_MAX_CATEGORIES 300
#define EAS_MAX_CHILDREN 30
#define EAS_CATEGORY_GROUP_SLOTS 10
#define EAS_TIMEZONE_SIZE 172

// One category: a separately allocated cell holding the text pointer.
typedef struct EASCategory {
    char* pcCategory;
} EASCategory;

typedef struct EASAttachment {
    char* pcAttName;
    int32_t nAttSize;
    char* pcAttOid;
    int32_t nAttMethod;
    char* pcDisplayName;
    int32_t nIsInline;
} EASAttachment;

typedef struct EASRecurrence {
    int32_t nType;
    int32_t nOccurrences;
    int32_t nInterval;
    int32_t nDayOfWeek;
    int32_t nDayOfMonth;
    int32_t nWeekOfMonth;
    int32_t nMonthOfYear;
    char* pcUntil;
} EASRecurrence;

typedef struct EASTimeZone {
    uint8_t abData[EAS_TIMEZONE_SIZE];
} EASTimeZone;

typedef struct EASMeetingRequest {
    int32_t nAllDayEvent;
    char* pcStartTime;
    char* pcDtStamp;
    char* pcEndTime;
    int32_t nInstanceType;
    char* pcLocation;
    char* pcOrganizer;
    char* pcRecurrenceId;
    int32_t nReminder;
    int32_t nResponseRequested;
    int32_t nSensitivity;
    int32_t nBusyStatus;
    EASTimeZone stTimeZone;
    char* pcGlobalObjId;
    EASCategory* apstCategories[EAS_MAX_CATEGORIES];
    EASRecurrence stRecurrence;
} EASMeetingRequest;

typedef struct EASEmailItem {
    EASAttachment* apstAttachments[EAS_MAX_ATTACHMENTS];
    char* pcBody;
    int32_t nBodySize;
    int32_t nBodyTruncated;
    char* pcCc;
    char* pcDateReceived;
    char* pcDisplayTo;
    char* pcFrom;
    int32_t nImportance;
    char* pcInternetCPID;
    EASMeetingRequest stMeetingRequest;
    char* pcMessageClass;
    int32_t nRead;
    char* pcReplyTo;
    char* pcSubject;
    char* pcThreadTopic;
    char* pcTo;
    int32_t nMIMETruncated;
    char* pcMIMEData;
    int32_t nType;
    int32_t nEstimatedDataSize;
    int32_t nTruncated;
    char* pcData;
    char* pcContentClass;
    int32_t nNativeBodyType;
} EASEmailItem;

typedef struct EASAttendee {
    char* pcName;
    char* pcEmail;
    int32_t nStatus;
    int32_t nType;
} EASAttendee;

typedef struct EASCalException {
    int32_t nAllDayEvent;
    char* pcBody;
    int32_t nBodyTruncated;
    int32_t nBusyStatus;
    EASCategory* apstCategories[EAS_MAX_CATEGORIES];
    char* pcCreationTime;
    char* pcDTStamp;
    char* pcEndTime;
    char* pcExceptionStartTime;
    char* pcLocation;
    int32_t nSensitivity;
    char* pcStartTime;
    int32_t nReminderMinsBefore;
    char* pcSubject;
    int32_t nIsDeleted;
} EASCalException;

typedef struct EASCalendarItem {
    int32_t nAllDayEvent;
    EASAttendee* apstAttendees[EAS_MAX_ATTENDEES];
    char* pcBody;
    int32_t nBodyTruncated;
    int32_t nBusyStatus;
    EASCategory* apstCategories[EAS_MAX_CATEGORIES];
    char* pcDtStamp;
    char* pcEndTime;
    EASCalException* apstExceptions[EAS_MAX_EXCEPTIONS];
    char* pcLocation;
    int32_t nMeetingStatus;
    int32_t nNativeBodyType;
    char* pcOrganizerEmail;
    char* pcOrganizerName;
    EASRecurrence stRecurrence;
    int32_t nReminder;
    int32_t nSensitivity;
    char* pcStartTime;
    char* pcSubject;
    EASTimeZone stTimeZone;
    char* pcUID;
} EASCalendarItem;

// A contact category group: up to ten category texts of one Categories element.
typedef struct EASContactCategoryGroup {
    char* apcCategory[EAS_CATEGORY_GROUP_SLOTS];
} EASContactCategoryGroup;

typedef struct EASContactItem {
    char* pcAnniversary;
    char* pcAssistantName;
    char* pcAssistantPhoneNumber;
    char* pcBirthday;
    char* pcBody;
    int32_t nBodySize;
    int32_t nBodyTruncated;
    char* pcBusiness2PhoneNumber;
    char* pcBusinessAddressCity;
    char* pcBusinessAddressCountry;
    char* pcBusinessAddressPostalCode;
    char* pcBusinessAddressState;
    char* pcBusinessAddressStreet;
    char* pcBusinessFaxNumber;
    char* pcBusinessPhoneNumber;
    char* pcCarPhoneNumber;
    EASContactCategoryGroup* apstCategoryGroups[EAS_MAX_CATEGORIES];
    char* apcChildren[EAS_MAX_CHILDREN];
    char* pcCompanyName;
    char* pcDepartment;
    char* pcEmail1Address;
    char* pcEmail2Address;
    char* pcEmail3Address;
    char* pcFileAs;
    char* pcFirstName;
    char* pcHome2PhoneNumber;
    char* pcHomeAddressCity;
    char* pcHomeAddressCountry;
    char* pcHomeAddressPostalCode;
    char* pcHomeAddressState;
    char* pcHomeAddressStreet;
    char* pcHomeFaxNumber;
    char* pcHomePhoneNumber;
    char* pcJobTitle;
    char* pcLastName;
    char* pcMiddleName;
    char* pcMobilePhoneNumber;
    int32_t nNativeBodyType;
    char* pcOtherAddressCity;
    char* pcOtherAddressCountry;
    char* pcOtherAddressPostalCode;
    char* pcOtherAddressState;
    char* pcOtherAddressStreet;
    char* pcOfficeLocation;
    char* pcPagerNumber;
    char* pcPicture;
    char* pcRadioPhoneNumber;
    char* pcSpouse;
    char* pcSuffix;
    char* pcTitle;
    char* pcWebPage;
    char* pcYomiCompanyName;
    char* pcYomiFirstName;
    char* pcYomiLastName;
} EASContactItem;

typedef struct EASContact2Item {
    char* apcText[10];
} EASContact2Item;

typedef struct EASTaskRecurrence {
    int32_t nType;
    int32_t nDayOfMonth;
    int32_t nDayOfWeek;
    int32_t nDeadOccur;
    int32_t nOccurrences;
    int32_t nInterval;
    int32_t nMonthOfYear;
    int32_t nRegenerate;
    char* pcStart;
    char* pcUntil;
    int32_t nWeekOfMonth;
} EASTaskRecurrence;

typedef struct EASTaskItem {
    char* pcBody;
    int32_t nBodySize;
    int32_t nBodyTruncated;
    EASCategory* apstCategories[EAS_MAX_CATEGORIES];
    int32_t nComplete;
    char* pcDateCompleted;
    char* pcDueDate;
    int32_t nImportance;
    int32_t nIsRecurring;
    EASTaskRecurrence stRecurrence;
    int32_t nReminderSet;
    char* pcReminderTime;
    int32_t nSensitivity;
    char* pcStartDate;
    char* pcSubject;
    char* pcUtcDueDate;
    char* pcUtcStartDate;
} EASTaskItem;

// Wrapper handed to the store adapters.
typedef struct EASRespData {
    void* pstItem; // EASEmailItem, EASCalendarItem or EASTaskItem
    char* pcServerId;
    char* pcCollectionId;
} EASRespData;
typedef struct EASContactRespData {
    EASContactItem* pstContact;
    EASContact2Item* pstContact2;
    char* pcServerId;
    char* pcCollectionId;
} EASContactRespData;

// Change masks: counts followed by element indices, in arrival order.
typedef struct EASEmailChanged {
    uint16_t ausSlots[1366];
} EASEmailChanged;
typedef struct EASCalChanged {
    uint16_t ausSlots[9248];
} EASCalChanged;
typedef struct EASConChanged {
    uint16_t usConChangedCnt;
    uint16_t ausConChangedEle[66];
    uint16_t usCon2ChangedCnt;
    uint16_t ausCon2ChangedEle[10];
    uint16_t usCategoryGroupCnt;
} EASConChanged;
typedef struct EASTaskChanged {
    uint16_t ausSlots[46];
} EASTaskChanged;
static_assert(sizeof(EASEmailChanged) == 1366 * 2, "email change mask");
static_assert(sizeof(EASCalChanged) == 9248 * 2, "calendar change mask");
static_assert(sizeof(EASConChanged) == 79 * 2, "contact change mask");
static_assert(sizeof(EASTaskChanged) == 46 * 2, "task change mask");

// Element tables (order = element index).
extern const char* const g_EASEmailElements[28];
extern const char* const g_EASEmailAttachment[12];
extern const char* const g_EASEmailMeetingRequest[18];
extern const char* const g_EASRecurrence[16];
extern const char* const g_EASCalendarEle[29];
extern const char* const g_EASCalAttendeeEle[6];
extern const char* const g_EASCalExceptionEle[20];
extern const char* const g_EASContactElements[66];
extern const char* const g_EASContact2Elements[10];
extern const char* const g_EASTaskElements[21];
extern const char* const g_EASTaskRecurrence[22];

void Sync_FreeEmailClassData(EASRespData* pstWrap);
void Sync_FreeCalendarClassData(EASRespData* pstWrap);
void Sync_FreeTaskClassData(EASRespData* pstWrap);
void Sync_FreeContactsClassData(EASContactRespData* pstWrap);
void Sync_FreeContainer(int32_t nClass, EASEmailItem* pstEmail, EASCalendarItem* pstCal,
    EASTaskItem* pstTask, EASContactItem* pstContact);

// Client item lists (local changes), read by the builder.
typedef struct EASSyncNode {
    char* pcId;
    struct EASSyncNode* next;
} EASSyncNode;
typedef struct EASSyncClientItems {
    EASSyncNode* pstChange;
    EASSyncNode* pstDelete;
    EASSyncNode* pstAdd;
    EASSyncNode* pstFetch;
} EASSyncClientItems;

extern char* g_pcCollectionId;
extern int32_t g_bSyncReqForMoreAvailable;
extern uint32_t g_uiLimitValue;
extern int32_t g_bIsMoreAvailable;

EASWbxmlDoc* Sync_BuildReqBody(int32_t nKind, int32_t nFolderIdx, EASSyncClientItems* pstItems);
EASWbxmlDoc* Sync_MakeInitialSyncReqBody(int32_t nFolderIdx);
EASWbxmlDoc* Sync_MakeFullSyncReqBody(int32_t nFolderIdx, EASSyncClientItems* pstItems);
ZJX_EXPORT EASWbxmlDoc* Sync_MakeWaitSyncReqBody(int32_t nFolderIdx);
EASWbxmlDoc* Sync_MakeOptions(EASWbxmlDoc* pDoc, const char* pcClass, int32_t bWithFetch);
[[nodiscard]] int32_t Sync_NeedGetChanges(const char* pcClass);
const char* Sync_GetClassType(int32_t nFolderType);
[[nodiscard]] int32_t Sync_GetClassTableIndex(const char* pcCollectionId);

[[nodiscard]] EASResp Sync_ProcessResponse(EASXMLData* pstDoc);
[[nodiscard]] EASResp Sync_GetSyncRespStatus(int32_t nStatus);
[[nodiscard]] EASResp Sync_AddAppData(
    EASXMLData* pstDoc, int32_t* pnPos, int32_t nClass, const char* pcCollectionId);
[[nodiscard]] EASResp Sync_ChangeAppData(EASXMLData* pstDoc, int32_t* pnPos, int32_t nClass);
EASResp Sync_DeleteAppData(EASXMLData* pstDoc, int32_t* pnPos, int32_t nClass);
[[nodiscard]] EASResp Sync_FetchAppData(EASXMLData* pstDoc, int32_t* pnPos, int32_t nClass);
[[nodiscard]] EASResp Sync_ProcessFetchResponse(EASXMLData* pstDoc, int32_t* pnPos, int32_t nClass);

// Class handlers: read one ApplicationData (the position is on its first child).
[[nodiscard]] EASResp Sync_AddEmailData(
    EASXMLData* d, int32_t* pnPos, const char* pcServerId, const char* pcColl);
[[nodiscard]] EASResp Sync_AddCalendarData(
    EASXMLData* d, int32_t* pnPos, const char* pcServerId, const char* pcColl);
[[nodiscard]] EASResp Sync_AddTasksData(
    EASXMLData* d, int32_t* pnPos, const char* pcServerId, const char* pcColl);
[[nodiscard]] EASResp Sync_AddContactData(
    EASXMLData* d, int32_t* pnPos, const char* pcServerId, const char* pcColl);
[[nodiscard]] EASResp Sync_ChangeEmailData(EASXMLData* d, int32_t* pnPos, const char* pcServerId);
// The meeting request of a mail: 1, 5 for an empty Category (or missing arguments), 6 when
// memory fails. bTake: texts taken over from the element list; the mask may be null.
[[nodiscard]] int32_t Sync_GetMeetingReqDataFromSyncResponse(EASXMLData* pstDoc, int32_t* pnPos,
    EASMeetingRequest* pstMeeting, int32_t bTake, EASEmailChanged* pstMask);
// Time stamps (year, month, day, hour, minute) and the time-zone record.
[[nodiscard]] int32_t Sync_IsLeapYear(int32_t nYear);
// Moves a time stamp by an hour and a minute offset (each below one unit of the next); 0, or
// -1 without a record.
[[nodiscard]] int32_t Sync_GetUpdatedTimeStamp(
    const int32_t* pnTimeIn, int32_t nHourOffset, int32_t nMinuteOffset, int32_t* pnTimeOut);
// The record as the 172-byte wire structure in a new heap buffer: 1, or 0 (length 0).
[[nodiscard]] int32_t Sync_MakeTimeZoneString(
    uint8_t** ppOut, uint32_t* pulLen, const EASTimeZone* pstTz);
// The wire structure into the record: 1; 6 without buffer, record or size, or when the
// structure is shorter than 172 bytes.
[[nodiscard]] int32_t Sync_ParseTimeZoneString(
    const uint8_t* pWire, uint32_t ulSize, EASTimeZone* pstTz);
// Rewrite the time texts of a record into the canonical form; -1 without a record or memory.
[[nodiscard]] int32_t Sync_UpdateEmailEleWithLocalTime(EASEmailItem* pstItem);
[[nodiscard]] int32_t Sync_UpdateCalendarEleWithLocalTime(EASCalendarItem* pstItem);
[[nodiscard]] int32_t Sync_UpdateCalendarEleTimeFormatToUTCTime(EASCalendarItem* pstItem);
[[nodiscard]] int32_t Sync_UpdateTaskEleTimeFormatToUTCTime(EASTaskItem* pstItem);
// Marks every attachment as not inline (a mail larger than the account accepts).
void Sync_SetInlineToActualAttach(EASEmailItem* pstItem);
[[nodiscard]] EASResp Sync_ChangeCalendarData(
    EASXMLData* d, int32_t* pnPos, const char* pcServerId);
// A new event as the Sync command expects it before reading an add: cleared, the recurrence
// type, occurrences and interval and the reminder -1 (absent).
void CalendarAdapt_InitCalElementData(EASCalendarItem* pstItem);
// The recurrence elements from *pnPos on (both vocabularies); with a count and a list, the
// indices found are appended.
void Sync_GetRecurrenceDataFromSyncResponse(EASXMLData* d, int32_t* pnPos, EASRecurrence* pstRec,
    int32_t bTake, uint16_t* pnCount, uint16_t* pnList);
// A run of Exception elements into the exception slots: 1, 5 (an empty category) or 6.
[[nodiscard]] int32_t Sync_GetCalExceptionDataFromSyncResponse(
    EASXMLData* d, int32_t* pnPos, EASCalException** ppstSlots, int32_t bTake, void* pvMask);
// One "Name=value" line of the recording store (the nested parts of an event or a task:
// recurrence, attendees, categories, exceptions, time zone) back into the record (1 taken,
// 0 not one of them, -1 no memory).
[[nodiscard]] int32_t Sync_TaskPartFromText(
    EASTaskItem* pstItem, const char* pcName, const char* pcValue);
[[nodiscard]] int32_t Sync_CalendarPartFromText(
    EASCalendarItem* pstItem, const char* pcName, const char* pcValue);
[[nodiscard]] EASResp Sync_ChangeTasksData(EASXMLData* d, int32_t* pnPos, const char* pcServerId);
[[nodiscard]] EASResp Sync_ChangeContactData(EASXMLData* d, int32_t* pnPos, const char* pcServerId);

// The ActiveSync language table of libwbxml names some contact elements in an older form
// ("BusinessCity" for "BusinessAddressCity", "HomePhoneNumber" for "HomeTelephoneNumber");
// these map a name between the two forms (null when the name has no other form).
const char* Sync_WbxmlContactName(const char* pcName);
const char* Sync_ContactElementName(const char* pcWbxmlName);

// Fills a cleared record from the "Name=value" lines Sync_ItemText wrote (unknown names are
// passed over); 1 on success, 0 on a bad argument or when memory runs out.
[[nodiscard]] int32_t Sync_TextToItem(
    int32_t nClass, const char* pcText, void* pstItem, void* pstItem2);

// ApplicationData builders used by the request builder (mode 0 add, 2 change).
EASWbxmlDoc* Sync_BuildEmailAppData(EASWbxmlDoc* pDoc, EASRespData* pstItem);
EASWbxmlDoc* Sync_BuildCalendarAppData(EASWbxmlDoc* pDoc, EASRespData* pstItem, int32_t nMode);
EASWbxmlDoc* Sync_BuildTaskAppData(EASWbxmlDoc* pDoc, EASRespData* pstItem);
EASWbxmlDoc* Sync_BuildContactsAppData(
    EASWbxmlDoc* pDoc, EASContactRespData* pstItem, int32_t nMode);

#ifdef __cplusplus
}
#endif

// The "Name=value" lines of a record (plain fields and nested parts) and of an event's or a
// task's nested parts alone, whole whatever their length (empty without a record).
std::string Sync_ItemText(int32_t nClass, const void* pstItem, const void* pstItem2);
std::string Sync_CalendarPartsText(const EASCalendarItem* pstItem);
std::string Sync_TaskPartsText(const EASTaskItem* pstItem);

// Item records of the Sync command: element tables, release operations, and the reading and
// writing of one ApplicationData block per class. The class handlers here fill the records'
// plain fields (texts and numbers named by the element tables) and hand them to the stores;
// nested blocks (attachments, attendees, exceptions, recurrences) are left to the classes'
// own modules and passed over here.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_sync.h"

extern "C" {
const char* const g_EASEmailElements[28]
    = {"Attachments", "Body", "BodySize", "BodyTruncated", "Cc", "DateReceived", "DisplayTo",
        "From", "Importance", "InternetCPID", "MeetingRequest", "MessageClass", "Read", "Reply-To",
        "Subject", "ThreadTopic", "To", "CC", "ReplyTo", "MIMETruncated", "MIMEData", "Type",
        "EstimatedDataSize", "Truncated", "Data", "Flag", "ContentClass", "NativeBodyType"};
const char* const g_EASEmailAttachment[12]
    = {"AttName", "AttSize", "AttOid", "AttMethod", "DisplayName", "AttOId", "FileReference",
        "EstimatedDataSize", "ContentId", "ContentLocation", "Method", "IsInline"};
const char* const g_EASEmailMeetingRequest[18]
    = {"AllDayEvent", "StartTime", "DtStamp", "EndTime", "InstanceType", "Location", "Organizer",
        "RecurrenceId", "Reminder", "ResponseRequested", "Sensitivity", "BusyStatus", "TimeZone",
        "GlobalObjId", "Categories", "Recurrences", "DTStamp", "IntDBusyStatus"};
const char* const g_EASRecurrence[16]
    = {"Type", "Occurrences", "Interval", "DayOfWeek", "DayOfMonth", "WeekOfMonth", "MonthOfYear",
        "Until", "Recurrence_Type", "Recurrence_Occurrences", "Recurrence_Interval",
        "Recurrence_DayOfWeek", "Recurrence_DayOfMonth", "Recurrence_WeekOfMonth",
        "Recurrence_MonthOfYear", "Recurrence_Until"};
const char* const g_EASCalendarEle[29] = {"AllDayEvent", "Attendees", "Body", "BodyTruncated",
    "BusyStatus", "Categories", "DtStamp", "EndTime", "Exceptions", "Location", "MeetingStatus",
    "NativeBodyType", "OrganizerEmail", "OrganizerName", "Recurrence", "Reminder", "Sensitivity",
    "StartTime", "Subject", "Timezone", "UID", "DTStamp", "Organizer_Email", "Organizer_Name",
    "Reminder_MinsBefore", "Type", "EstimatedDataSize", "Truncated", "Data"};
const char* const g_EASCalAttendeeEle[6]
    = {"Name", "Email", "Attendee_Name", "Attendee_Email", "Attendee_Status", "Attendee_Type"};
const char* const g_EASCalExceptionEle[20] = {"AllDayEvent", "Body", "BodyTruncated", "BusyStatus",
    "Categories", "CreationTime", "DTStamp", "EndTime", "ExceptionStartTime", "Location",
    "Sensitivity", "StartTime", "Reminder_MinsBefore", "Subject", "Exception_StartTime",
    "Exception_IsDeleted", "Type", "EstimatedDataSize", "Truncated", "Data"};
const char* const g_EASContactElements[66] = {"Anniversary", "AssistantName",
    "AssistnamePhoneNumber", "Birthday", "Body", "BodySize", "BodyTruncated",
    "Business2PhoneNumber", "BusinessAddressCity", "BusinessAddressCountry",
    "BusinessAddressPostalCode", "BusinessAddressState", "BusinessAddressStreet",
    "BusinessFaxNumber", "BusinessPhoneNumber", "CarPhoneNumber", "Categories", "Children",
    "CompanyName", "Department", "Email1Address", "Email2Address", "Email3Address", "FileAs",
    "FirstName", "Home2PhoneNumber", "HomeAddressCity", "HomeAddressCountry",
    "HomeAddressPostalCode", "HomeAddressState", "HomeAddressStreet", "HomeFaxNumber",
    "HomePhoneNumber", "JobTitle", "LastName", "MiddleName", "MobilePhoneNumber", "NativeBodyType",
    "OtherAddressCity", "OtherAddressCountry", "OtherAddressPostalCode", "OtherAddressState",
    "OtherAddressStreet", "OfficeLocation", "PagerNumber", "Picture", "RadioPhoneNumber", "Spouse",
    "Suffix", "Title", "WebPage", "YomiCompanyName", "YomiFirstName", "YomiLastName",
    "AssistantTelephoneNumber", "Business2TelephoneNumber", "BusinessTelephoneNumber",
    "CarTelephoneNumber", "Home2TelephoneNumber", "HomeTelephoneNumber", "MobileTelephoneNumber",
    "RadioTelephoneNumber", "Type", "EstimatedDataSize", "Truncated", "Data"};
const char* const g_EASContact2Elements[10] = {"AccountName", "CompanyMainPhone", "CustomerId",
    "GovernmentId", "IMAddress", "IMAddress2", "IMAddress3", "ManagerName", "MMS", "NickName"};
const char* const g_EASTaskElements[21] = {"Body", "BodySize", "BodyTruncated", "Categories",
    "Complete", "DateCompleted", "DueDate", "Importance", "IsRecurring", "Recurrence",
    "ReminderSet", "ReminderTime", "RTF", "Sensitivity", "StartDate", "Subject", "UtcDueDate",
    "UtcStartDate", "CompressedRTF", "UTCStartDate", "UTCDueDate"};
const char* const g_EASTaskRecurrence[22] = {"Type", "DayOfMonth", "DayOfWeek", "DeadOccur",
    "Occurrences", "Interval", "MonthOfYear", "Regenerate", "Start", "Until", "WeekOfMonth",
    "RecurrenceType", "RecurrenceDayOfMonth", "RecurrenceDayOfWeek", "RecurrenceDeadOccur",
    "RecurrenceOccurrences", "RecurrenceInterval", "RecurrenceMonthOfYear", "RecurrenceRegenerate",
    "RecurrenceStart", "RecurrenceUntil", "RecurrenceWeekOfMonth"};
}

namespace {

enum FieldKind : uint8_t { kNone = 0, kText, kInt };
struct Field {
    uint16_t offset;
    FieldKind kind;
    const char* page; // code page for writing
};

#define T(type, member, page)                                                                      \
    {                                                                                              \
        static_cast<uint16_t>(offsetof(type, member)), kText, page                                 \
    }
#define I(type, member, page)                                                                      \
    {                                                                                              \
        static_cast<uint16_t>(offsetof(type, member)), kInt, page                                  \
    }
#define N                                                                                          \
    {                                                                                              \
        0, kNone, nullptr                                                                          \
    }

const Field kEmailFields[28] = {N, T(EASEmailItem, pcBody, "Email"),
    I(EASEmailItem, nBodySize, "Email"), I(EASEmailItem, nBodyTruncated, "Email"),
    T(EASEmailItem, pcCc, "Email"), T(EASEmailItem, pcDateReceived, "Email"),
    T(EASEmailItem, pcDisplayTo, "Email"), T(EASEmailItem, pcFrom, "Email"),
    I(EASEmailItem, nImportance, "Email"), T(EASEmailItem, pcInternetCPID, "Email"), N,
    T(EASEmailItem, pcMessageClass, "Email"), I(EASEmailItem, nRead, "Email"),
    T(EASEmailItem, pcReplyTo, "Email"), T(EASEmailItem, pcSubject, "Email"),
    T(EASEmailItem, pcThreadTopic, "Email"), T(EASEmailItem, pcTo, "Email"),
    T(EASEmailItem, pcCc, "Email"), T(EASEmailItem, pcReplyTo, "Email"),
    I(EASEmailItem, nMIMETruncated, "AirSyncBase"), T(EASEmailItem, pcMIMEData, "AirSyncBase"),
    I(EASEmailItem, nType, "AirSyncBase"), I(EASEmailItem, nEstimatedDataSize, "AirSyncBase"),
    I(EASEmailItem, nTruncated, "AirSyncBase"), T(EASEmailItem, pcData, "AirSyncBase"), N,
    T(EASEmailItem, pcContentClass, "AirSyncBase"),
    I(EASEmailItem, nNativeBodyType, "AirSyncBase")};

const Field kCalendarFields[29] = {I(EASCalendarItem, nAllDayEvent, "Cal"), N,
    T(EASCalendarItem, pcBody, "Cal"), I(EASCalendarItem, nBodyTruncated, "Cal"),
    I(EASCalendarItem, nBusyStatus, "Cal"), N, T(EASCalendarItem, pcDtStamp, "Cal"),
    T(EASCalendarItem, pcEndTime, "Cal"), N, T(EASCalendarItem, pcLocation, "Cal"),
    I(EASCalendarItem, nMeetingStatus, "Cal"), I(EASCalendarItem, nNativeBodyType, "AirSyncBase"),
    T(EASCalendarItem, pcOrganizerEmail, "Cal"), T(EASCalendarItem, pcOrganizerName, "Cal"), N,
    I(EASCalendarItem, nReminder, "Cal"), I(EASCalendarItem, nSensitivity, "Cal"),
    T(EASCalendarItem, pcStartTime, "Cal"), T(EASCalendarItem, pcSubject, "Cal"), N,
    T(EASCalendarItem, pcUID, "Cal"), T(EASCalendarItem, pcDtStamp, "Cal"),
    T(EASCalendarItem, pcOrganizerEmail, "Cal"), T(EASCalendarItem, pcOrganizerName, "Cal"),
    I(EASCalendarItem, nReminder, "Cal"), N, N, N, T(EASCalendarItem, pcBody, "AirSyncBase")};

const Field kTaskFields[21] = {T(EASTaskItem, pcBody, "Tasks"), I(EASTaskItem, nBodySize, "Tasks"),
    I(EASTaskItem, nBodyTruncated, "Tasks"), N, I(EASTaskItem, nComplete, "Tasks"),
    T(EASTaskItem, pcDateCompleted, "Tasks"), T(EASTaskItem, pcDueDate, "Tasks"),
    I(EASTaskItem, nImportance, "Tasks"), I(EASTaskItem, nIsRecurring, "Tasks"), N,
    I(EASTaskItem, nReminderSet, "Tasks"), T(EASTaskItem, pcReminderTime, "Tasks"), N,
    I(EASTaskItem, nSensitivity, "Tasks"), T(EASTaskItem, pcStartDate, "Tasks"),
    T(EASTaskItem, pcSubject, "Tasks"), T(EASTaskItem, pcUtcDueDate, "Tasks"),
    T(EASTaskItem, pcUtcStartDate, "Tasks"), N, T(EASTaskItem, pcUtcStartDate, "Tasks"),
    T(EASTaskItem, pcUtcDueDate, "Tasks")};

#define CT(member) T(EASContactItem, member, "Contacts")
const Field kContactFields[66] = {CT(pcAnniversary), CT(pcAssistantName),
    CT(pcAssistantPhoneNumber), CT(pcBirthday), CT(pcBody),
    I(EASContactItem, nBodySize, "Contacts"), I(EASContactItem, nBodyTruncated, "Contacts"),
    CT(pcBusiness2PhoneNumber), CT(pcBusinessAddressCity), CT(pcBusinessAddressCountry),
    CT(pcBusinessAddressPostalCode), CT(pcBusinessAddressState), CT(pcBusinessAddressStreet),
    CT(pcBusinessFaxNumber), CT(pcBusinessPhoneNumber), CT(pcCarPhoneNumber), N, N,
    CT(pcCompanyName), CT(pcDepartment), CT(pcEmail1Address), CT(pcEmail2Address),
    CT(pcEmail3Address), CT(pcFileAs), CT(pcFirstName), CT(pcHome2PhoneNumber),
    CT(pcHomeAddressCity), CT(pcHomeAddressCountry), CT(pcHomeAddressPostalCode),
    CT(pcHomeAddressState), CT(pcHomeAddressStreet), CT(pcHomeFaxNumber), CT(pcHomePhoneNumber),
    CT(pcJobTitle), CT(pcLastName), CT(pcMiddleName), CT(pcMobilePhoneNumber),
    I(EASContactItem, nNativeBodyType, "AirSyncBase"), CT(pcOtherAddressCity),
    CT(pcOtherAddressCountry), CT(pcOtherAddressPostalCode), CT(pcOtherAddressState),
    CT(pcOtherAddressStreet), CT(pcOfficeLocation), CT(pcPagerNumber), CT(pcPicture),
    CT(pcRadioPhoneNumber), CT(pcSpouse), CT(pcSuffix), CT(pcTitle), CT(pcWebPage),
    CT(pcYomiCompanyName), CT(pcYomiFirstName), CT(pcYomiLastName), CT(pcAssistantPhoneNumber),
    CT(pcBusiness2PhoneNumber), CT(pcBusinessPhoneNumber), CT(pcCarPhoneNumber),
    CT(pcHome2PhoneNumber), CT(pcHomePhoneNumber), CT(pcMobilePhoneNumber), CT(pcRadioPhoneNumber),
    N, I(EASContactItem, nBodySize, "AirSyncBase"), N, T(EASContactItem, pcBody, "AirSyncBase")};
#undef CT
#undef T
#undef I
#undef N

struct ClassTable {
    const char* const* names;
    const Field* fields;
    int32_t count;
};
const ClassTable kTables[4]
    = {{g_EASEmailElements, kEmailFields, 28}, {g_EASCalendarEle, kCalendarFields, 29},
        {g_EASTaskElements, kTaskFields, 21}, {g_EASContactElements, kContactFields, 66}};

char*& TextAt(void* rec, const Field& f)
{
    return *reinterpret_cast<char**>(static_cast<uint8_t*>(rec) + f.offset);
}
int32_t& IntAt(void* rec, const Field& f)
{
    return *reinterpret_cast<int32_t*>(static_cast<uint8_t*>(rec) + f.offset);
}

int32_t Lookup(const char* const* names, int32_t count, const char* name)
{
    for (int32_t i = 0; name && i < count; ++i)
        if (strcmp(names[i], name) == 0)
            return i;
    return -1;
}

// Element names of the contact tables beside the names libwbxml's table gives the same tokens.
const char* const kContactAliases[][2] = {{"BusinessAddressCity", "BusinessCity"},
    {"BusinessAddressCountry", "BusinessCountry"},
    {"BusinessAddressPostalCode", "BusinessPostalCode"}, {"BusinessAddressState", "BusinessState"},
    {"BusinessAddressStreet", "BusinessStreet"}, {"HomeAddressCity", "HomeCity"},
    {"HomeAddressCountry", "HomeCountry"}, {"HomeAddressPostalCode", "HomePostalCode"},
    {"HomeAddressState", "HomeState"}, {"HomeAddressStreet", "HomeStreet"},
    {"OtherAddressCity", "OtherCity"}, {"OtherAddressCountry", "OtherCountry"},
    {"OtherAddressPostalCode", "OtherPostalCode"}, {"OtherAddressState", "OtherState"},
    {"OtherAddressStreet", "OtherStreet"}, {"AssistantTelephoneNumber", "AssistnamePhoneNumber"},
    {"Business2TelephoneNumber", "Business2PhoneNumber"},
    {"BusinessTelephoneNumber", "BusinessPhoneNumber"}, {"CarTelephoneNumber", "CarPhoneNumber"},
    {"Home2TelephoneNumber", "Home2PhoneNumber"}, {"HomeTelephoneNumber", "HomePhoneNumber"},
    {"MobileTelephoneNumber", "MobilePhoneNumber"}, {"RadioTelephoneNumber", "RadioPhoneNumber"}};

// Reads the children of one ApplicationData block into rec. With bTake the texts are taken
// over from the element list (the add path); otherwise borrowed (the change path). Element
// indices that arrived go to mask[1..], their count to mask[0].
EASResp ReadAppData(EASXMLData* d, int32_t* pos, int32_t nClass, void* rec, void* rec2, bool bTake,
    uint16_t* mask, uint16_t* mask2)
{
    if (*pos <= 0 || *pos > d->nCount)
        return enEASResp_Success;
    int32_t base = d->pstElemInfo[*pos - 1].nDepth; // ApplicationData itself
    const ClassTable& table = kTables[nClass];
    EASResp result = enEASResp_Success;
    int32_t open = -1;                        // the contact list element being read
    EASContactCategoryGroup* group = nullptr; // its category group
    int32_t children = 0;
    auto put = [&](EASElemInfo& e, char** slot) {
        if (bTake) {
            EAS_freemem(slot);
            *slot = e.pcValue;
            e.pcValue = nullptr;
        } else {
            *slot = e.pcValue;
        }
    };
    while (*pos < d->nCount && d->pstElemInfo[*pos].nDepth > base) {
        EASElemInfo& e = d->pstElemInfo[*pos];
        ++*pos;
        if (nClass == 3 && e.nDepth > base + 1 && e.pcName) {
            // A contact's nested parts: the AirSyncBase body, categories and children.
            EASContactItem* c = static_cast<EASContactItem*>(rec);
            bool empty = !e.pcValue || !e.pcValue[0];
            if (strcmp(e.pcName, "Data") == 0 && !empty) {
                put(e, &c->pcBody);
            } else if (strcmp(e.pcName, "EstimatedDataSize") == 0 && !empty) {
                c->nBodySize = EAS_atoi(e.pcValue);
            } else if (open == 16 && strcmp(e.pcName, "Category") == 0) {
                if (empty)
                    result = enEASResp_BadResponse;
                for (int i = 0; group && !empty && i < EAS_CATEGORY_GROUP_SLOTS; ++i) {
                    if (!group->apcCategory[i]) {
                        put(e, &group->apcCategory[i]);
                        break;
                    }
                }
            } else if (open == 17 && strcmp(e.pcName, "Child") == 0) {
                if (empty)
                    result = enEASResp_BadResponse;
                else if (children < EAS_MAX_CHILDREN)
                    put(e, &c->apcChildren[children++]);
            }
            continue;
        }
        if (e.nDepth != base + 1)
            continue; // nested blocks belong to the classes' own modules
        int32_t idx = Lookup(table.names, table.count, e.pcName);
        if (idx < 0 && nClass == 3)
            idx = Lookup(table.names, table.count, Sync_ContactElementName(e.pcName));
        if (idx < 0 && nClass == 3 && rec2) {
            int32_t idx2 = Lookup(g_EASContact2Elements, 10, e.pcName);
            if (idx2 >= 0) {
                char*& slot = static_cast<EASContact2Item*>(rec2)->apcText[idx2];
                if (mask2 && mask2[0] < 10)
                    mask2[1 + mask2[0]++] = static_cast<uint16_t>(idx2);
                if (bTake) {
                    EAS_freemem(&slot);
                    slot = e.pcValue;
                    e.pcValue = nullptr;
                } else {
                    slot = e.pcValue;
                }
            }
            continue;
        }
        if (idx < 0)
            continue;
        if (mask && mask[0] < table.count)
            mask[1 + mask[0]++] = static_cast<uint16_t>(idx);
        open = idx;
        if (nClass == 3 && idx == 16) { // Categories: a new group of category slots
            EASContactItem* c = static_cast<EASContactItem*>(rec);
            group = nullptr;
            for (auto& g : c->apstCategoryGroups) {
                if (!g) {
                    g = static_cast<EASContactCategoryGroup*>(
                        EAS_malloc(sizeof(EASContactCategoryGroup)));
                    if (!g)
                        result = enEASResp_ClientError;
                    group = g;
                    break;
                }
            }
            if (mask) // (the contact mask's first member)
                ++reinterpret_cast<EASConChanged*>(mask)->usCategoryGroupCnt;
            continue;
        }
        if (nClass == 3 && (idx == 4 || idx == 5) && g_pstSessionData
            && g_pstSessionData->bSupportBodyPrefElm)
            continue; // with body preferences the body comes as AirSyncBase Data
        const Field& f = table.fields[idx];
        if (f.kind == kInt) {
            IntAt(rec, f) = e.pcValue ? EAS_atoi(e.pcValue) : 0;
        } else if (f.kind == kText) {
            bool bodyPref = g_pstSessionData && g_pstSessionData->bSupportBodyPrefElm;
            if (nClass == 0 && idx == 1 && bodyPref && bTake)
                continue; // body comes as Data
            char*& slot = TextAt(rec, f);
            if (bTake) {
                EAS_freemem(&slot);
                slot = e.pcValue;
                e.pcValue = nullptr;
            } else {
                slot = e.pcValue;
            }
            if (nClass == 0 && idx == 24)
                IntAt(rec, kEmailFields[2]) = e.nValueLen;
        }
    }
    return result;
}

void FreeTexts(void* rec, int32_t nClass)
{
    const ClassTable& table = kTables[nClass];
    for (int32_t i = 0; i < table.count; ++i) {
        const Field& f = table.fields[i];
        if (f.kind == kText)
            EAS_freemem(&TextAt(rec, f));
    }
}

void FreeCategories(EASCategory** list)
{
    if (!list[0])
        return;
    for (int i = 0; i < EAS_MAX_CATEGORIES; ++i) {
        if (!list[i])
            continue;
        EAS_freemem(&list[i]->pcCategory);
        EAS_freemem(&list[i]);
    }
}
void FreeCategoryCells(EASCategory** list)
{ // borrowed texts: only the cells
    if (!list[0])
        return;
    for (int i = 0; i < EAS_MAX_CATEGORIES; ++i)
        EAS_freemem(&list[i]);
}

// A category group or child line of a stored contact: 1 taken, 0 not one (or no memory).
int32_t ContactListFromText(EASContactItem* c, const std::string& name, const std::string& value)
{
    if (name.compare(0, 11, "Categories.") == 0) {
        int g = atoi(name.c_str() + 11);
        if (g < 0 || g >= EAS_MAX_CATEGORIES)
            return 1;
        EASContactCategoryGroup*& group = c->apstCategoryGroups[g];
        if (!group
            && !(group = static_cast<EASContactCategoryGroup*>(
                     EAS_malloc(sizeof(EASContactCategoryGroup)))))
            return 0;
        int slot = 0;
        std::string cur;
        auto flush = [&]() {
            if (slot < EAS_CATEGORY_GROUP_SLOTS && !cur.empty()) {
                EAS_freemem(&group->apcCategory[slot]);
                group->apcCategory[slot++] = EAS_strdup(cur.c_str());
            }
            cur.clear();
        };
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '|') {
                flush();
            } else if (value[i] == '%' && i + 2 < value.size()) {
                cur += static_cast<char>(strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            } else {
                cur += value[i];
            }
        }
        flush();
        return 1;
    }
    if (name.compare(0, 6, "Child.") == 0) {
        int i = atoi(name.c_str() + 6);
        if (i >= 0 && i < EAS_MAX_CHILDREN) {
            EAS_freemem(&c->apcChildren[i]);
            c->apcChildren[i] = EAS_strdup(value.c_str());
        }
        return 1;
    }
    return 0;
}

EASResp StoreResult(int32_t r)
{
    if (r == 1)
        return enEASResp_Success;
    if (r == 7)
        return 7; // the store is full
    return enEASResp_ClientError;
}

} // namespace

extern "C" {

const char* Sync_WbxmlContactName(const char* pcName)
{
    for (auto& a : kContactAliases)
        if (pcName && strcmp(a[0], pcName) == 0)
            return a[1];
    return nullptr;
}

const char* Sync_ContactElementName(const char* pcWbxmlName)
{
    for (auto& a : kContactAliases)
        if (pcWbxmlName && strcmp(a[1], pcWbxmlName) == 0)
            return a[0];
    return nullptr;
}

void Sync_FreeEmailClassData(EASRespData* w)
{
    if (!w)
        return;
    EAS_freemem(&w->pcServerId);
    EAS_freemem(&w->pcCollectionId);
    EASEmailItem* e = static_cast<EASEmailItem*>(w->pstItem);
    if (e) {
        for (auto& a : e->apstAttachments) {
            if (!a)
                break;
            EAS_freemem(&a->pcAttName);
            EAS_freemem(&a->pcAttOid);
            EAS_freemem(&a->pcDisplayName);
            EAS_freemem(&a);
        }
        EASMeetingRequest& m = e->stMeetingRequest;
        FreeCategories(m.apstCategories);
        for (char** p : {&m.pcStartTime, &m.pcDtStamp, &m.pcEndTime, &m.pcLocation, &m.pcOrganizer,
                 &m.pcRecurrenceId, &m.pcGlobalObjId, &m.stRecurrence.pcUntil})
            EAS_freemem(p);
        FreeTexts(e, 0);
        EAS_freemem(&w->pstItem);
    }
}

void Sync_FreeCalendarClassData(EASRespData* w)
{
    if (!w)
        return;
    EAS_freemem(&w->pcServerId);
    EAS_freemem(&w->pcCollectionId);
    EASCalendarItem* c = static_cast<EASCalendarItem*>(w->pstItem);
    if (c) {
        for (auto& a : c->apstAttendees) {
            if (!a)
                break;
            EAS_freemem(&a->pcName);
            EAS_freemem(&a->pcEmail);
            EAS_freemem(&a);
        }
        for (auto& x : c->apstExceptions) {
            if (!x)
                break;
            for (char** p : {&x->pcBody, &x->pcCreationTime, &x->pcDTStamp, &x->pcEndTime,
                     &x->pcExceptionStartTime, &x->pcLocation, &x->pcStartTime, &x->pcSubject})
                EAS_freemem(p);
            FreeCategories(x->apstCategories);
            EAS_freemem(&x);
        }
        FreeCategories(c->apstCategories);
        EAS_freemem(&c->stRecurrence.pcUntil);
        FreeTexts(c, 1);
        EAS_freemem(&w->pstItem);
    }
    EAS_LOG("[Sync_FreeCalendarClassData] *************** After freeing ****************");
    EAS_LOG("[Sync_FreeCalendarClassData] pstCalendarReqItem = %p", w->pstItem);
}

void Sync_FreeTaskClassData(EASRespData* w)
{
    if (!w)
        return;
    EAS_freemem(&w->pcServerId);
    EAS_freemem(&w->pcCollectionId);
    EASTaskItem* t = static_cast<EASTaskItem*>(w->pstItem);
    if (t) {
        FreeCategories(t->apstCategories);
        EAS_freemem(&t->stRecurrence.pcStart);
        EAS_freemem(&t->stRecurrence.pcUntil);
        FreeTexts(t, 2);
        EAS_freemem(&w->pstItem);
    }
    EAS_LOG("[Sync_FreeTaskClassData] *************** After freeing ****************");
    EAS_LOG("[Sync_FreeTaskClassData] pstTaskReqItem = %p", w->pstItem);
}

void Sync_FreeContactsClassData(EASContactRespData* w)
{
    if (!w)
        return;
    EAS_freemem(&w->pcServerId);
    EAS_freemem(&w->pcCollectionId);
    if (EASContactItem* c = w->pstContact) {
        if (c->apstCategoryGroups[0]) {
            for (auto& g : c->apstCategoryGroups) {
                if (!g)
                    continue;
                for (auto& t : g->apcCategory)
                    EAS_freemem(&t);
                EAS_freemem(&g);
            }
        }
        for (auto& child : c->apcChildren)
            EAS_freemem(&child);
        FreeTexts(c, 3);
        EAS_freemem(&w->pstContact);
    }
    if (EASContact2Item* c2 = w->pstContact2) {
        for (auto& t : c2->apcText)
            EAS_freemem(&t);
        EAS_freemem(&w->pstContact2);
    }
    EAS_LOG("[Sync_FreeContactsClassData] *************** After freeing ****************");
    EAS_LOG(
        "[Sync_FreeContactsClassData] pstContactReqItem = %p", static_cast<void*>(w->pstContact));
}

void Sync_FreeContainer(
    int32_t nClass, EASEmailItem* e, EASCalendarItem* c, EASTaskItem* t, EASContactItem* k)
{
    switch (nClass) {
    case 0:
        if (!e)
            return;
        for (auto& a : e->apstAttachments) {
            if (!a)
                break;
            EAS_freemem(&a);
        }
        FreeCategoryCells(e->stMeetingRequest.apstCategories);
        break;
    case 1:
        if (!c)
            return;
        for (auto& a : c->apstAttendees) {
            if (!a)
                break;
            EAS_freemem(&a);
        }
        FreeCategoryCells(c->apstCategories);
        for (auto& x : c->apstExceptions) {
            if (!x)
                break;
            FreeCategoryCells(x->apstCategories);
            EAS_freemem(&x);
        }
        break;
    case 2:
        if (t)
            FreeCategoryCells(t->apstCategories);
        break;
    case 3:
        if (!k)
            return;
        for (auto& g : k->apstCategoryGroups)
            EAS_freemem(&g);
        break;
    default:
        break;
    }
}

// ---- class handlers

EASResp Sync_AddContactData(EASXMLData* d, int32_t* pos, const char* sid, const char* coll)
{
    EASContactRespData wrap = {static_cast<EASContactItem*>(EAS_malloc(sizeof(EASContactItem))),
        static_cast<EASContact2Item*>(EAS_malloc(sizeof(EASContact2Item))), EAS_strdup(sid),
        EAS_strdup(coll)};
    EASResp r = enEASResp_ClientError;
    if (wrap.pstContact && wrap.pstContact2 && wrap.pcServerId && wrap.pcCollectionId) {
        r = ReadAppData(d, pos, 3, wrap.pstContact, wrap.pstContact2, true, nullptr, nullptr);
        if (r == enEASResp_Success)
            r = StoreResult(ContactAdapt_AddItem(&wrap));
    }
    EAS_LOG("[Sync_AddContactData] pstContactRespItem = %p", static_cast<void*>(wrap.pstContact));
    Sync_FreeContactsClassData(&wrap);
    return r;
}
EASResp Sync_ChangeContactData(EASXMLData* d, int32_t* pos, const char* sid)
{
    EASContactItem* item = static_cast<EASContactItem*>(EAS_malloc(sizeof(EASContactItem)));
    EASContact2Item* item2 = static_cast<EASContact2Item*>(EAS_malloc(sizeof(EASContact2Item)));
    EASConChanged* mask = static_cast<EASConChanged*>(EAS_malloc(sizeof(EASConChanged)));
    char* id = EAS_strdup(sid);
    EASResp r = enEASResp_ClientError;
    if (item && item2 && mask && id) {
        r = ReadAppData(
            d, pos, 3, item, item2, false, &mask->usConChangedCnt, &mask->usCon2ChangedCnt);
        EASContactRespData wrap = {item, item2, id, nullptr};
        if (r == enEASResp_Success)
            r = StoreResult(ContactAdapt_ChangeItem(&wrap, mask));
    }
    Sync_FreeContainer(3, nullptr, nullptr, nullptr, item);
    EAS_freemem(&id);
    EAS_freemem(&mask);
    EAS_freemem(&item2);
    EAS_freemem(&item);
    return r;
}

extern "C++" std::string Sync_ItemText(int32_t nClass, const void* rec, const void* rec2)
{
    std::string out;
    if (nClass < 0 || nClass > 3 || !rec)
        return out;
    const ClassTable& table = kTables[nClass];
    // One line a field; a newline or backslash inside a value is written as \n or \\ so that
    // multi-line texts (bodies) keep one line each.
    auto add = [&](const char* name, const char* value) {
        out += name;
        out += '=';
        for (const char* c = value; *c; ++c) {
            if (*c == '\n')
                out += "\\n";
            else if (*c == '\\')
                out += "\\\\";
            else
                out += *c;
        }
        out += '\n';
    };
    for (int32_t i = 0; i < table.count; ++i) {
        const Field& f = table.fields[i];
        bool first = true;
        for (int32_t j = 0; j < i; ++j)
            if (table.fields[j].kind != kNone && table.fields[j].offset == f.offset)
                first = false;
        if (f.kind == kNone || !first)
            continue;
        void* r = const_cast<void*>(rec);
        if (f.kind == kText && TextAt(r, f))
            add(table.names[i], TextAt(r, f));
        if (f.kind == kInt && IntAt(r, f)) {
            char num[16];
            snprintf(num, sizeof(num), "%d", IntAt(r, f));
            add(table.names[i], num);
        }
    }
    if (nClass == 2)
        out += Sync_TaskPartsText(static_cast<const EASTaskItem*>(rec));
    if (nClass == 1)
        out += Sync_CalendarPartsText(static_cast<const EASCalendarItem*>(rec));
    if (nClass == 3 && rec2) {
        const EASContact2Item* c2 = static_cast<const EASContact2Item*>(rec2);
        for (int i = 0; i < 10; ++i)
            if (c2->apcText[i])
                add(g_EASContact2Elements[i], c2->apcText[i]);
    }
    if (nClass == 3) {
        // Category groups as "Categories.G=a|b" ('|' and '%' escaped), children one a line.
        const EASContactItem* c = static_cast<const EASContactItem*>(rec);
        for (int g = 0; g < EAS_MAX_CATEGORIES && c->apstCategoryGroups[g]; ++g) {
            std::string line;
            for (const char* k : c->apstCategoryGroups[g]->apcCategory) {
                if (!k)
                    break;
                if (!line.empty())
                    line += '|';
                for (const char* ch = k; *ch; ++ch)
                    line += *ch == '|' ? std::string("%7C")
                        : *ch == '%'   ? std::string("%25")
                                       : std::string(1, *ch);
            }
            add(("Categories." + std::to_string(g)).c_str(), line.c_str());
        }
        for (int i = 0; i < EAS_MAX_CHILDREN && c->apcChildren[i]; ++i)
            add(("Child." + std::to_string(i)).c_str(), c->apcChildren[i]);
    }
    return out;
}

int32_t Sync_TextToItem(int32_t nClass, const char* pcText, void* rec, void* rec2)
{
    if (nClass < 0 || nClass > 3 || !pcText || !rec)
        return 0;
    const ClassTable& table = kTables[nClass];
    if (nClass == 1) {
        // What the store does not hold is absent (-1) in an event read back.
        EASCalendarItem* c = static_cast<EASCalendarItem*>(rec);
        for (int32_t* v : {&c->nAllDayEvent, &c->nBodyTruncated, &c->nBusyStatus,
                 &c->nMeetingStatus, &c->nNativeBodyType, &c->nReminder, &c->nSensitivity,
                 &c->stRecurrence.nType, &c->stRecurrence.nOccurrences, &c->stRecurrence.nInterval})
            *v = -1;
    }
    const char* p = pcText;
    while (*p) {
        const char* end = strchr(p, '\n');
        if (!end)
            end = p + strlen(p);
        const char* eq = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
        if (eq) {
            std::string name(p, static_cast<size_t>(eq - p));
            std::string value;
            for (const char* c = eq + 1; c < end; ++c) {
                if (*c == '\\' && c + 1 < end) {
                    ++c;
                    value += *c == 'n' ? '\n' : *c;
                } else {
                    value += *c;
                }
            }
            int32_t idx = Lookup(table.names, table.count, name.c_str());
            int32_t part = 0; // the nested parts of events and tasks
            if (nClass == 1)
                part = Sync_CalendarPartFromText(
                    static_cast<EASCalendarItem*>(rec), name.c_str(), value.c_str());
            else if (nClass == 2)
                part = Sync_TaskPartFromText(
                    static_cast<EASTaskItem*>(rec), name.c_str(), value.c_str());
            if (part < 0)
                return 0;
            if (part > 0) {
                // taken by the event's nested parts
            } else if (idx >= 0 && table.fields[idx].kind != kNone) {
                const Field& f = table.fields[idx];
                if (f.kind == kInt) {
                    IntAt(rec, f) = EAS_atoi(value.c_str());
                } else {
                    char* copy = EAS_strdup(value.c_str());
                    if (!copy)
                        return 0;
                    EAS_freemem(&TextAt(rec, f));
                    TextAt(rec, f) = copy;
                }
            } else if (nClass == 3
                && ContactListFromText(static_cast<EASContactItem*>(rec), name, value) != 0) {
                // a category group or a child
            } else if (nClass == 3 && rec2) {
                int32_t idx2 = Lookup(g_EASContact2Elements, 10, name.c_str());
                if (idx2 >= 0) {
                    char* copy = EAS_strdup(value.c_str());
                    if (!copy)
                        return 0;
                    char*& slot = static_cast<EASContact2Item*>(rec2)->apcText[idx2];
                    EAS_freemem(&slot);
                    slot = copy;
                }
            }
        }
        p = *end ? end + 1 : end;
    }
    return 1;
}

// A mail's only client change is its read flag.
EASWbxmlDoc* Sync_BuildEmailAppData(EASWbxmlDoc* doc, EASRespData* w)
{
    if (!doc || !w || !w->pstItem)
        return doc;
    char read[12];
    snprintf(read, sizeof(read), "%d", static_cast<const EASEmailItem*>(w->pstItem)->nRead);
    EASDoc_Open(doc, "AirSync:ApplicationData");
    EASDoc_Text(doc, "Email:Read", read);
    return EASDoc_Close(doc, "AirSync:ApplicationData");
}
EASWbxmlDoc* Sync_BuildContactsAppData(EASWbxmlDoc* doc, EASContactRespData* w, int32_t mode)
{
    if (!doc || !w || !w->pstContact)
        return doc;
    EASContactItem* c = w->pstContact;
    const EASContact2Item* c2 = w->pstContact2;
    // A text field under its element name (the WBXML table's spelling where it differs);
    // written empty in a change when marked so and the field has no text.
    auto text = [&](const char* element, bool emptyInChange) {
        int32_t idx = Lookup(g_EASContactElements, 66, element);
        if (idx < 0)
            return;
        const char* value = TextAt(c, kContactFields[idx]);
        char name[96];
        snprintf(name, sizeof(name), "Contacts:%s", element);
        if (!EASCvt_GetTag(name) && Sync_WbxmlContactName(element))
            snprintf(name, sizeof(name), "Contacts:%s", Sync_WbxmlContactName(element));
        if (value && value[0])
            EASDoc_Text(doc, name, value);
        else if (emptyInChange && mode == 2)
            EASDoc_Empty(doc, name);
    };
    EASDoc_Open(doc, "AirSync:ApplicationData");
    text("Anniversary", false);
    text("AssistantName", false);
    text("AssistantTelephoneNumber", false);
    text("Birthday", false);
    if (!(g_pstSessionData && g_pstSessionData->bSupportBodyPrefElm)) {
        text("Body", true);
    } else if (c->pcBody && c->pcBody[0]) {
        EASDoc_Open(doc, "AirSyncBase:Body");
        EASDoc_Text(doc, "AirSyncBase:Type", "1");
        EASDoc_Int(doc, "AirSyncBase:EstimatedDataSize",
            static_cast<int32_t>(static_cast<uint16_t>(EAS_strlen(c->pcBody))));
        EASDoc_Text(doc, "AirSyncBase:Data", c->pcBody);
        EASDoc_Close(doc, "AirSyncBase:Body");
    } else if (mode == 2) {
        EASDoc_Open(doc, "AirSyncBase:Body");
        EASDoc_Text(doc, "AirSyncBase:Type", "1");
        EASDoc_Empty(doc, "AirSyncBase:Data");
        EASDoc_Close(doc, "AirSyncBase:Body");
    }
    text("Business2TelephoneNumber", true);
    for (const char* e :
        {"BusinessAddressCity", "BusinessAddressCountry", "BusinessAddressPostalCode",
            "BusinessAddressState", "BusinessAddressStreet", "BusinessFaxNumber"})
        text(e, false);
    text("BusinessTelephoneNumber", true);
    text("CarTelephoneNumber", false);
    for (const EASContactCategoryGroup* g : c->apstCategoryGroups) {
        if (!g)
            break;
        EASDoc_Open(doc, "Contacts:Categories");
        for (const char* k : g->apcCategory) {
            if (!k)
                break;
            EASDoc_Text(doc, "Contacts:Category", k);
        }
        EASDoc_Close(doc, "Contacts:Categories");
    }
    if (c->apcChildren[0]) {
        EASDoc_Open(doc, "Contacts:Children");
        for (const char* k : c->apcChildren) {
            if (!k)
                break;
            EASDoc_Text(doc, "Contacts:Child", k);
        }
        EASDoc_Close(doc, "Contacts:Children");
    }
    const struct {
        const char* element;
        bool emptyInChange;
    } rest[] = {{"CompanyName", true}, {"Department", false}, {"Email1Address", true},
        {"Email2Address", true}, {"Email3Address", true}, {"FileAs", true}, {"FirstName", false},
        {"MiddleName", false}, {"Home2TelephoneNumber", true}, {"HomeAddressCity", false},
        {"HomeAddressCountry", false}, {"HomeAddressPostalCode", false},
        {"HomeAddressState", false}, {"HomeAddressStreet", false}, {"HomeFaxNumber", true},
        {"HomeTelephoneNumber", true}, {"JobTitle", true}, {"LastName", false},
        {"MobileTelephoneNumber", true}, {"OfficeLocation", false}, {"OtherAddressCity", false},
        {"OtherAddressCountry", false}, {"OtherAddressPostalCode", false},
        {"OtherAddressState", false}, {"OtherAddressStreet", false}, {"PagerNumber", true},
        {"Picture", false}, {"RadioTelephoneNumber", false}, {"Spouse", false}, {"Suffix", false},
        {"Title", false}, {"WebPage", true}, {"YomiCompanyName", false}, {"YomiFirstName", false},
        {"YomiLastName", false}};
    for (const auto& r : rest)
        text(r.element, r.emptyInChange);
    // Contacts2, in the protocol's order (indices of the second record's table).
    const struct {
        int32_t idx;
        bool emptyInChange;
    } second[] = {{2, false}, {3, false}, {4, true}, {5, false}, {6, false}, {7, false}, {1, false},
        {0, false}, {9, true}, {8, false}};
    for (const auto& r : second) {
        const char* value = c2 ? c2->apcText[r.idx] : nullptr;
        char name[64];
        snprintf(name, sizeof(name), "Contacts2:%s", g_EASContact2Elements[r.idx]);
        if (value && value[0])
            EASDoc_Text(doc, name, value);
        else if (r.emptyInChange && mode == 2)
            EASDoc_Empty(doc, name);
    }
    return EASDoc_Close(doc, "AirSync:ApplicationData");
}

} // extern "C"

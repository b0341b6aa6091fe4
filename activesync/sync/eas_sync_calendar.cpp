// The Calendar class of Sync: server adds and changes with attendees, categories, exceptions,
// the recurrence and the time zone, and the ApplicationData of an event made or changed on the
// device. Also the text form of those nested parts in the recording store.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "eas_engine.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_sync.h"
#include "eas_sync_walk.h"

namespace {

using namespace eas_walk;

// Element indices of the calendar table.
enum : int32_t {
    kAllDayEvent = 0,
    kAttendees = 1,
    kBody = 2,
    kBodyTruncated = 3,
    kBusyStatus = 4,
    kCategories = 5,
    kDtStamp = 6,
    kEndTime = 7,
    kExceptions = 8,
    kLocation = 9,
    kMeetingStatus = 10,
    kNativeBodyType = 11,
    kOrganizerEmail = 12,
    kOrganizerName = 13,
    kRecurrence = 14,
    kReminder = 15,
    kSensitivity = 16,
    kStartTime = 17,
    kSubject = 18,
    kTimezone = 19,
    kUID = 20,
    kDTStamp = 21,
    kOrganizerEmail2 = 22,
    kOrganizerName2 = 23,
    kReminderMins = 24,
    kType = 25,
    kEstimatedDataSize = 26,
    kTruncated = 27,
    kData = 28,
};

// Slots of the EASCalChanged mask this module fills: the calendar list, attendees, the
// recurrence list and the category count.
constexpr int kMaskCalCount = 0;
constexpr int kMaskCalList = 1;
constexpr int kMaskAttendeeCount = 30;
constexpr int kMaskRecurrenceCount = 31;
constexpr int kMaskRecurrenceList = 32;
constexpr int kMaskCategoryCount = 48;
constexpr int kMaskExceptionCount = 49;

// Calendar names as the WBXML tables spell them beside the engine's own table.
int32_t CalendarIndex(const char* name)
{
    int32_t idx = Find(g_EASCalendarEle, 29, name);
    if (idx >= 0 || !name)
        return idx;
    if (strcasecmp(name, "TimeZone") == 0)
        return kTimezone;
    return -1;
}
int32_t ExceptionIndex(const char* name)
{
    int32_t idx = Find(g_EASCalExceptionEle, 20, name);
    if (idx >= 0 || !name)
        return idx;
    if (strcmp(name, "Exception_Deleted") == 0 || strcmp(name, "Deleted") == 0)
        return 15;
    if (strcmp(name, "Reminder") == 0)
        return 12;
    return -1;
}

bool BodyPref() { return g_pstSessionData && g_pstSessionData->bSupportBodyPrefElm; }

// A run of Category elements into the category slots; 5 for an empty one, 6 without memory.
EASResp ReadCategories(EASXMLData* d, int32_t* pos, EASCategory** slots, bool take, uint16_t* count)
{
    int32_t slot = 0;
    while (slot < EAS_MAX_CATEGORIES && slots[slot])
        ++slot;
    while (*pos < d->nCount && d->pstElemInfo[*pos].pcName
        && strcmp(d->pstElemInfo[*pos].pcName, "Category") == 0) {
        EASElemInfo& c = d->pstElemInfo[(*pos)++];
        if (slot >= EAS_MAX_CATEGORIES)
            continue;
        if (Empty(c))
            return enEASResp_BadResponse;
        EASCategory* cell = static_cast<EASCategory*>(EAS_malloc(sizeof(EASCategory)));
        if (!cell)
            return enEASResp_ClientError;
        slots[slot++] = cell;
        PutText(c, &cell->pcCategory, take);
        if (count)
            ++*count;
    }
    return enEASResp_Success;
}

// A run of Attendee elements, each followed by its own fields.
EASResp ReadAttendees(EASXMLData* d, int32_t* pos, EASCalendarItem* item, bool take, uint16_t* mask)
{
    int32_t slot = 0;
    while (slot < EAS_MAX_ATTENDEES && item->apstAttendees[slot])
        ++slot;
    while (*pos < d->nCount && d->pstElemInfo[*pos].pcName
        && strcmp(d->pstElemInfo[*pos].pcName, "Attendee") == 0) {
        ++*pos;
        if (slot >= EAS_MAX_ATTENDEES)
            continue;
        EASAttendee* a = static_cast<EASAttendee*>(EAS_malloc(sizeof(EASAttendee)));
        if (!a)
            return enEASResp_ClientError;
        item->apstAttendees[slot++] = a;
        if (mask)
            ++mask[kMaskAttendeeCount];
        while (*pos < d->nCount) {
            EASElemInfo& e = d->pstElemInfo[*pos];
            int32_t idx = Find(g_EASCalAttendeeEle, 6, e.pcName);
            if (idx < 0)
                break;
            ++*pos;
            switch (idx) {
            case 0:
            case 2:
                PutText(e, &a->pcName, take);
                break;
            case 1:
            case 3:
                PutText(e, &a->pcEmail, take);
                break;
            case 4:
                PutInt(e, &a->nStatus);
                break;
            default:
                PutInt(e, &a->nType);
                break;
            }
        }
    }
    return enEASResp_Success;
}

EASResp ReadTimeZone(EASElemInfo& e, EASTimeZone* tz)
{
    if (Empty(e))
        return enEASResp_ClientError;
    int32_t len = static_cast<int32_t>(strlen(e.pcValue));
    int32_t size = (len + 1) * 5 / 4 + 1;
    uint8_t* raw = static_cast<uint8_t*>(EAS_malloc(static_cast<uint32_t>(size)));
    if (!raw)
        return enEASResp_ClientError;
    int32_t left = len;
    int32_t n = EASEngine_DecodeB64(raw, size, e.pcValue, &left);
    int32_t r = n > 0 ? Sync_ParseTimeZoneString(raw, static_cast<uint32_t>(n), tz) : 6;
    EAS_freemem(&raw);
    return r == 1 ? enEASResp_Success : enEASResp_ClientError;
}

// The walk of one event's ApplicationData.
EASResp ReadCalendar(EASXMLData* d, int32_t* pos, EASCalendarItem* item, bool take, uint16_t* mask)
{
    EASResp r = enEASResp_Success;
    while (*pos < d->nCount) {
        EASElemInfo& e = d->pstElemInfo[*pos];
        if (EndsItem(e.pcName))
            break;
        ++*pos;
        if (r != enEASResp_Success)
            continue;
        int32_t idx = CalendarIndex(e.pcName);
        if (idx < 0)
            continue;
        Append(mask, kMaskCalCount, kMaskCalList, 29, idx);
        if (Empty(e)
            && (idx == kBusyStatus || idx == kDtStamp || idx == kDTStamp || idx == kEndTime
                || idx == kSensitivity || idx == kStartTime || idx == kUID)) {
            r = enEASResp_BadResponse;
            continue;
        }
        switch (idx) {
        case kAllDayEvent:
            PutInt(e, &item->nAllDayEvent);
            break;
        case kBodyTruncated:
            PutInt(e, &item->nBodyTruncated);
            break;
        case kMeetingStatus:
            PutInt(e, &item->nMeetingStatus);
            break;
        case kNativeBodyType:
            PutInt(e, &item->nNativeBodyType);
            break;
        case kReminder:
        case kReminderMins:
            PutInt(e, &item->nReminder);
            break;
        case kBusyStatus:
            item->nBusyStatus = EAS_atoi(e.pcValue);
            break;
        case kSensitivity:
            item->nSensitivity = EAS_atoi(e.pcValue);
            break;
        case kBody:
            if (!BodyPref())
                PutText(e, &item->pcBody, take);
            break;
        case kData:
            if (e.nValueLen != 0 || BodyPref())
                PutText(e, &item->pcBody, take);
            break;
        case kDtStamp:
        case kDTStamp:
            PutText(e, &item->pcDtStamp, take);
            break;
        case kEndTime:
            PutText(e, &item->pcEndTime, take);
            break;
        case kLocation:
            PutText(e, &item->pcLocation, take);
            break;
        case kOrganizerEmail:
        case kOrganizerEmail2:
            PutText(e, &item->pcOrganizerEmail, take);
            break;
        case kOrganizerName:
        case kOrganizerName2:
            PutText(e, &item->pcOrganizerName, take);
            break;
        case kStartTime:
            PutText(e, &item->pcStartTime, take);
            break;
        case kSubject:
            PutText(e, &item->pcSubject, take);
            break;
        case kUID:
            PutText(e, &item->pcUID, take);
            break;
        case kAttendees:
            r = ReadAttendees(d, pos, item, take, mask);
            break;
        case kCategories:
            r = ReadCategories(
                d, pos, item->apstCategories, take, mask ? &mask[kMaskCategoryCount] : nullptr);
            break;
        case kExceptions:
            r = static_cast<EASResp>(Sync_GetCalExceptionDataFromSyncResponse(
                d, pos, item->apstExceptions, take ? 1 : 0, mask));
            break;
        case kRecurrence:
            Sync_GetRecurrenceDataFromSyncResponse(d, pos, &item->stRecurrence, take ? 1 : 0,
                mask ? &mask[kMaskRecurrenceCount] : nullptr,
                mask ? &mask[kMaskRecurrenceList] : nullptr);
            break;
        case kTimezone:
            r = ReadTimeZone(e, &item->stTimeZone);
            break;
        default: // Type, EstimatedDataSize, Truncated
            break;
        }
    }
    return r;
}

// ---- Writing.

void Text(EASWbxmlDoc* doc, const char* name, const char* value, bool emptyInChange, int32_t mode)
{
    if (value && value[0])
        EASDoc_Text(doc, name, value);
    else if (emptyInChange && mode == 2)
        EASDoc_Empty(doc, name);
}

void WriteBody(EASWbxmlDoc* doc, const char* body, int32_t mode, const char* plainName)
{
    if (!BodyPref()) {
        Text(doc, plainName, body, true, mode);
        return;
    }
    if (body && body[0]) {
        EASDoc_Open(doc, "AirSyncBase:Body");
        EASDoc_Text(doc, "AirSyncBase:Type", "1");
        EASDoc_Int(doc, "AirSyncBase:EstimatedDataSize",
            static_cast<int32_t>(static_cast<uint16_t>(EAS_strlen(body))));
        EASDoc_Text(doc, "AirSyncBase:Data", body);
        EASDoc_Close(doc, "AirSyncBase:Body");
    } else if (mode == 2) {
        EASDoc_Open(doc, "AirSyncBase:Body");
        EASDoc_Text(doc, "AirSyncBase:Type", "1");
        EASDoc_Empty(doc, "AirSyncBase:Data");
        EASDoc_Close(doc, "AirSyncBase:Body");
    }
}

void WriteCategories(EASWbxmlDoc* doc, EASCategory* const* slots)
{
    if (!slots[0])
        return;
    EASDoc_Open(doc, "Cal:Categories");
    for (int i = 0; i < EAS_MAX_CATEGORIES; ++i)
        if (slots[i] && slots[i]->pcCategory)
            EASDoc_Text(doc, "Cal:Category", slots[i]->pcCategory);
    EASDoc_Close(doc, "Cal:Categories");
}

void WriteTimeZone(EASWbxmlDoc* doc, const EASTimeZone* tz)
{
    uint8_t* wire = nullptr;
    uint32_t len = 0;
    if (!Sync_MakeTimeZoneString(&wire, &len, tz) || !wire)
        return; // without the structure the element is left out
    int32_t size = static_cast<int32_t>((len + 1) + (len + 1) * 4 / 5 + 8);
    char* text = static_cast<char*>(EAS_malloc(static_cast<uint32_t>(size)));
    if (text) {
        int32_t inLen = static_cast<int32_t>(len);
        (void)EASEngine_EncodeB64(text, size, wire, &inLen, nullptr, 1, nullptr);
        std::string clean;
        for (const char* c = text; *c; ++c)
            if (*c != '\r' && *c != '\n')
                clean += *c;
        EASDoc_Text(doc, "Cal:TimeZone", clean.c_str());
    }
    EAS_freemem(&text);
    EAS_freemem(&wire);
}

// ---- The store's text form of the nested parts: one line a part, sub-fields separated by
// '|' with '%' escapes.
std::string Escape(const char* t)
{
    std::string out;
    for (const char* c = t ? t : ""; *c; ++c) {
        if (*c == '%' || *c == '|' || *c == '\n' || *c == '\\') {
            out += '%';
            out += std::to_string(static_cast<int>(static_cast<unsigned char>(*c)) + 100);
        } else {
            out += *c;
        }
    }
    return out;
}
std::string Unescape(const std::string& t)
{
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '%' && i + 3 < t.size()) {
            out += static_cast<char>(atoi(t.substr(i + 1, 3).c_str()) - 100);
            i += 3;
        } else {
            out += t[i];
        }
    }
    return out;
}
std::string Parts(std::initializer_list<std::string> parts)
{
    std::string out;
    bool first = true;
    for (const std::string& p : parts) {
        if (!first)
            out += '|';
        out += p;
        first = false;
    }
    return out;
}
std::vector<std::string> Split(const std::string& v)
{
    std::vector<std::string> out(1);
    for (char c : v) {
        if (c == '|')
            out.emplace_back();
        else
            out.back() += c;
    }
    for (auto& p : out)
        p = Unescape(p);
    return out;
}
char* Dup(const std::string& s) { return s.empty() ? nullptr : EAS_strdup(s.c_str()); }

} // namespace

extern "C" {

void CalendarAdapt_InitCalElementData(EASCalendarItem* pstItem)
{
    if (!pstItem)
        return;
    memset(pstItem, 0, sizeof(*pstItem));
    pstItem->stRecurrence.nType = -1;
    pstItem->stRecurrence.nOccurrences = -1;
    pstItem->stRecurrence.nInterval = -1;
    pstItem->nReminder = -1;
}

void Sync_GetRecurrenceDataFromSyncResponse(EASXMLData* d, int32_t* pos, EASRecurrence* r,
    int32_t bTake, uint16_t* pnCount, uint16_t* pnList)
{
    if (!d || !pos || !r)
        return;
    while (*pos < d->nCount) {
        EASElemInfo& e = d->pstElemInfo[*pos];
        int32_t idx = Find(g_EASRecurrence, 16, e.pcName);
        if (idx < 0)
            return;
        if (pnCount && pnList && *pnCount < 16)
            pnList[(*pnCount)++] = static_cast<uint16_t>(idx);
        int32_t* ints[] = {&r->nType, &r->nOccurrences, &r->nInterval, &r->nDayOfWeek,
            &r->nDayOfMonth, &r->nWeekOfMonth, &r->nMonthOfYear};
        int32_t field = idx % 8;
        if (field < 7)
            PutInt(e, ints[field]);
        else
            PutText(e, &r->pcUntil, bTake != 0);
        ++*pos;
    }
}

int32_t Sync_GetCalExceptionDataFromSyncResponse(
    EASXMLData* d, int32_t* pos, EASCalException** slots, int32_t bTake, void* pvMask)
{
    if (!d || !pos || !slots)
        return enEASResp_ClientError;
    uint16_t* mask = static_cast<uint16_t*>(pvMask);
    bool take = bTake != 0;
    int32_t slot = 0;
    while (slot < EAS_MAX_EXCEPTIONS && slots[slot])
        ++slot;
    int32_t r = enEASResp_Success;
    while (r == enEASResp_Success && *pos < d->nCount && d->pstElemInfo[*pos].pcName
        && strcmp(d->pstElemInfo[*pos].pcName, "Exception") == 0) {
        ++*pos;
        if (slot >= EAS_MAX_EXCEPTIONS)
            return enEASResp_Success;
        EASCalException* x = static_cast<EASCalException*>(EAS_malloc(sizeof(EASCalException)));
        if (!x)
            return enEASResp_ClientError;
        slots[slot++] = x;
        if (mask)
            ++mask[kMaskExceptionCount];
        int32_t depth = *pos < d->nCount ? d->pstElemInfo[*pos].nDepth : 0;
        while (r == enEASResp_Success && *pos < d->nCount) {
            EASElemInfo& e = d->pstElemInfo[*pos];
            // A shallower element ends the exception even when its name is one of the
            // exception's (the event's own Subject or Location after the Exceptions block).
            if (e.nDepth < depth)
                break;
            int32_t idx = ExceptionIndex(e.pcName);
            if (idx < 0) {
                ++*pos;
                continue;
            }
            ++*pos;
            switch (idx) {
            case 0:
                PutInt(e, &x->nAllDayEvent);
                break;
            case 2:
                PutInt(e, &x->nBodyTruncated);
                break;
            case 3:
                PutInt(e, &x->nBusyStatus);
                break;
            case 10:
                PutInt(e, &x->nSensitivity);
                break;
            case 12:
                PutInt(e, &x->nReminderMinsBefore);
                break;
            case 15:
                PutInt(e, &x->nIsDeleted);
                break;
            case 1:
                if (!BodyPref())
                    PutText(e, &x->pcBody, take);
                break;
            case 19:
                PutText(e, &x->pcBody, take);
                break;
            case 4:
                r = ReadCategories(d, pos, x->apstCategories, take, nullptr);
                break;
            case 5:
                PutText(e, &x->pcCreationTime, take);
                break;
            case 6:
                PutText(e, &x->pcDTStamp, take);
                break;
            case 7:
                PutText(e, &x->pcEndTime, take);
                break;
            case 8:
            case 14:
                PutText(e, &x->pcExceptionStartTime, take);
                break;
            case 9:
                PutText(e, &x->pcLocation, take);
                break;
            case 11:
                PutText(e, &x->pcStartTime, take);
                break;
            case 13:
                PutText(e, &x->pcSubject, take);
                break;
            default: // Type, EstimatedDataSize, Truncated
                break;
            }
        }
    }
    return r;
}

EASResp Sync_AddCalendarData(EASXMLData* d, int32_t* pos, const char* sid, const char* coll)
{
    EASRespData wrap = {EAS_malloc(sizeof(EASCalendarItem)), nullptr, nullptr};
    if (!wrap.pstItem)
        return enEASResp_ClientError;
    EASCalendarItem* item = static_cast<EASCalendarItem*>(wrap.pstItem);
    CalendarAdapt_InitCalElementData(item);
    EASResp r = ReadCalendar(d, pos, item, true, nullptr);
    if (r == enEASResp_Success && Sync_UpdateCalendarEleWithLocalTime(item) == -1)
        r = enEASResp_ClientError;
    if (r == enEASResp_Success) {
        wrap.pcServerId = EAS_strdup(sid);
        wrap.pcCollectionId = EAS_strdup(coll);
        r = wrap.pcServerId && wrap.pcCollectionId && CalendarAdapt_AddItem(&wrap) == 1
            ? enEASResp_Success
            : enEASResp_ClientError;
    } else {
        EAS_LOG("[Sync_AddCalendarData] pstCalRespItem = %p", static_cast<void*>(item));
    }
    Sync_FreeCalendarClassData(&wrap);
    return r;
}

EASResp Sync_ChangeCalendarData(EASXMLData* d, int32_t* pos, const char* sid)
{
    // The texts are taken over (the time rewrite replaces some of them).
    EASRespData wrap = {EAS_malloc(sizeof(EASCalendarItem)), EAS_strdup(sid), nullptr};
    EASCalChanged* mask = static_cast<EASCalChanged*>(EAS_malloc(sizeof(EASCalChanged)));
    EASResp r = enEASResp_ClientError;
    if (wrap.pstItem && wrap.pcServerId && mask) {
        // Only what the change carries is set: a zero field is not written to the store, and
        // no recurrence unless one arrived.
        EASCalendarItem* item = static_cast<EASCalendarItem*>(wrap.pstItem);
        item->stRecurrence.nType = -1;
        r = ReadCalendar(d, pos, item, true, mask->ausSlots);
        if (r == enEASResp_Success && Sync_UpdateCalendarEleWithLocalTime(item) == -1)
            r = enEASResp_ClientError;
        if (r == enEASResp_Success)
            r = CalendarAdapt_ChangeItem(&wrap, mask) == 1 ? enEASResp_Success
                                                           : enEASResp_ClientError;
    }
    Sync_FreeCalendarClassData(&wrap);
    EAS_freemem(&mask);
    return r;
}

EASWbxmlDoc* Sync_BuildCalendarAppData(EASWbxmlDoc* doc, EASRespData* w, int32_t mode)
{
    if (!doc || !w || !w->pstItem)
        return doc;
    const EASCalendarItem* c = static_cast<const EASCalendarItem*>(w->pstItem);
    EASDoc_Open(doc, "AirSync:ApplicationData");
    WriteTimeZone(doc, &c->stTimeZone);
    Text(doc, "Cal:DTStamp", c->pcDtStamp, false, mode);
    Text(doc, "Cal:StartTime", c->pcStartTime, false, mode);
    Text(doc, "Cal:Subject", c->pcSubject, true, mode);
    Text(doc, "Cal:UID", c->pcUID, false, mode);
    Text(doc, "Cal:Organizer_Name", c->pcOrganizerName, false, mode);
    Text(doc, "Cal:Organizer_Email", c->pcOrganizerEmail, false, mode);
    if (c->apstAttendees[0]) {
        EASDoc_Open(doc, "Cal:Attendees");
        for (const EASAttendee* a : c->apstAttendees) {
            if (!a)
                continue;
            EASDoc_Open(doc, "Cal:Attendee");
            Text(doc, "Cal:Attendee_Email", a->pcEmail, false, mode);
            Text(doc, "Cal:Attendee_Name", a->pcName, false, mode);
            EASDoc_Close(doc, "Cal:Attendee");
        }
        EASDoc_Close(doc, "Cal:Attendees");
    }
    Text(doc, "Cal:Location", c->pcLocation, true, mode);
    Text(doc, "Cal:EndTime", c->pcEndTime, false, mode);
    const EASRecurrence& r = c->stRecurrence;
    if (r.nType != -1) {
        EASDoc_Open(doc, "Cal:Recurrence");
        EASDoc_Int(doc, "Cal:Recurrence_Type", r.nType);
        EASDoc_Int(doc, "Cal:Recurrence_Interval", r.nInterval);
        if (r.nOccurrences > 0)
            EASDoc_Int(doc, "Cal:Recurrence_Occurrences", r.nOccurrences);
        if (r.nDayOfWeek != 0)
            EASDoc_Int(doc, "Cal:Recurrence_DayOfWeek", r.nDayOfWeek);
        if (r.nDayOfMonth != 0 && (r.nType == 2 || r.nType == 5))
            EASDoc_Int(doc, "Cal:Recurrence_DayOfMonth", r.nDayOfMonth);
        if (r.nWeekOfMonth != 0 && (r.nType == 3 || r.nType == 6))
            EASDoc_Int(doc, "Cal:Recurrence_WeekOfMonth", r.nWeekOfMonth);
        if (r.nMonthOfYear != 0 && (r.nType == 5 || r.nType == 6))
            EASDoc_Int(doc, "Cal:Recurrence_MonthOfYear", r.nMonthOfYear);
        Text(doc, "Cal:Recurrence_Until", r.pcUntil, false, mode);
        EASDoc_Close(doc, "Cal:Recurrence");
    }
    WriteBody(doc, c->pcBody, mode, "Cal:Body");
    WriteCategories(doc, c->apstCategories);
    if (c->nSensitivity != -1)
        EASDoc_Int(doc, "Cal:Sensitivity", c->nSensitivity);
    if (c->nBusyStatus != -1)
        EASDoc_Int(doc, "Cal:BusyStatus", c->nBusyStatus);
    if (c->nAllDayEvent == 0 || c->nAllDayEvent == 1)
        EASDoc_Int(doc, "Cal:AllDayEvent", c->nAllDayEvent);
    if (c->nReminder != -1)
        EASDoc_Int(doc, "Cal:Reminder", c->nReminder);
    if (c->apstExceptions[0]) {
        EASDoc_Open(doc, "Cal:Exceptions");
        for (const EASCalException* x : c->apstExceptions) {
            if (!x)
                break;
            EASDoc_Open(doc, "Cal:Exception");
            if (x->nIsDeleted == 1) {
                EASDoc_Text(doc, "Cal:Exception_Deleted", "1");
                Text(doc, "Cal:Exception_StartTime", x->pcExceptionStartTime, false, mode);
            } else {
                EASDoc_Text(doc, "Cal:Exception_Deleted", "0");
                Text(doc, "Cal:Exception_StartTime", x->pcExceptionStartTime, false, mode);
                Text(doc, "Cal:Subject", x->pcSubject, false, mode);
                Text(doc, "Cal:Location", x->pcLocation, false, mode);
                Text(doc, "Cal:StartTime", x->pcStartTime, false, mode);
                Text(doc, "Cal:EndTime", x->pcEndTime, false, mode);
                if (x->nAllDayEvent == 0 || x->nAllDayEvent == 1)
                    EASDoc_Int(doc, "Cal:AllDayEvent", x->nAllDayEvent);
                WriteBody(doc, x->pcBody, mode, "Cal:Body"); // as the event's own body
                if (x->nBusyStatus != -1)
                    EASDoc_Int(doc, "Cal:BusyStatus", x->nBusyStatus);
                if (x->nReminderMinsBefore != 0)
                    EASDoc_Int(doc, "Cal:Reminder", x->nReminderMinsBefore);
                WriteCategories(doc, x->apstCategories);
            }
            EASDoc_Close(doc, "Cal:Exception");
        }
        EASDoc_Close(doc, "Cal:Exceptions");
    }
    if (c->nMeetingStatus != -1)
        EASDoc_Int(doc, "Cal:MeetingStatus", c->nMeetingStatus);
    return EASDoc_Close(doc, "AirSync:ApplicationData");
}

extern "C++" std::string Sync_CalendarPartsText(const EASCalendarItem* c)
{
    std::string out;
    if (!c)
        return out;
    auto line = [&](const std::string& name, const std::string& value) {
        out += name + "=" + value + "\n";
    };
    const EASRecurrence& r = c->stRecurrence;
    if (r.nType != -1)
        line("Recurrence",
            Parts({std::to_string(r.nType), std::to_string(r.nOccurrences),
                std::to_string(r.nInterval), std::to_string(r.nDayOfWeek),
                std::to_string(r.nDayOfMonth), std::to_string(r.nWeekOfMonth),
                std::to_string(r.nMonthOfYear), Escape(r.pcUntil)}));
    int n = 0;
    for (const EASAttendee* a : c->apstAttendees)
        if (a)
            line("Attendee." + std::to_string(n++),
                Parts({Escape(a->pcEmail), Escape(a->pcName), std::to_string(a->nStatus),
                    std::to_string(a->nType)}));
    n = 0;
    for (const EASCategory* k : c->apstCategories)
        if (k && k->pcCategory)
            line("Category." + std::to_string(n++), Escape(k->pcCategory));
    n = 0;
    for (const EASCalException* x : c->apstExceptions) {
        if (!x)
            break;
        line("Exception." + std::to_string(n++),
            Parts({std::to_string(x->nIsDeleted), Escape(x->pcExceptionStartTime),
                Escape(x->pcStartTime), Escape(x->pcEndTime), Escape(x->pcSubject),
                Escape(x->pcLocation), std::to_string(x->nAllDayEvent),
                std::to_string(x->nBusyStatus), std::to_string(x->nReminderMinsBefore),
                Escape(x->pcBody)}));
    }
    static const EASTimeZone kNone = {};
    if (memcmp(&c->stTimeZone, &kNone, sizeof(kNone)) != 0) {
        std::string hex;
        char b[3];
        for (uint8_t byte : c->stTimeZone.abData) {
            snprintf(b, sizeof(b), "%02x", byte);
            hex += b;
        }
        line("TimeZone", hex);
    }
    return out;
}

int32_t Sync_CalendarPartFromText(EASCalendarItem* c, const char* name, const char* value)
{
    if (!c || !name || !value)
        return 0;
    std::string n = name;
    std::vector<std::string> p = Split(value);
    auto num = [&](size_t i) { return i < p.size() ? atoi(p[i].c_str()) : 0; };
    auto text = [&](size_t i) { return i < p.size() ? p[i] : std::string(); };
    auto index = [&](const char* prefix) {
        size_t len = strlen(prefix);
        return n.compare(0, len, prefix) == 0 ? atoi(n.c_str() + len) : -1;
    };
    if (n == "Recurrence") {
        EASRecurrence& r = c->stRecurrence;
        r.nType = num(0);
        r.nOccurrences = num(1);
        r.nInterval = num(2);
        r.nDayOfWeek = num(3);
        r.nDayOfMonth = num(4);
        r.nWeekOfMonth = num(5);
        r.nMonthOfYear = num(6);
        EAS_freemem(&r.pcUntil);
        r.pcUntil = Dup(text(7));
        return 1;
    }
    if (n == "TimeZone") {
        for (size_t i = 0; i < EAS_TIMEZONE_SIZE && 2 * i + 1 < strlen(value); ++i) {
            char b[3] = {value[2 * i], value[2 * i + 1], 0};
            c->stTimeZone.abData[i] = static_cast<uint8_t>(strtoul(b, nullptr, 16));
        }
        return 1;
    }
    int32_t i;
    if ((i = index("Attendee.")) >= 0 && i < EAS_MAX_ATTENDEES) {
        EASAttendee*& a = c->apstAttendees[i];
        if (!a && !(a = static_cast<EASAttendee*>(EAS_malloc(sizeof(EASAttendee)))))
            return -1;
        EAS_freemem(&a->pcEmail);
        EAS_freemem(&a->pcName);
        a->pcEmail = Dup(text(0));
        a->pcName = Dup(text(1));
        a->nStatus = num(2);
        a->nType = num(3);
        return 1;
    }
    if ((i = index("Category.")) >= 0 && i < EAS_MAX_CATEGORIES) {
        EASCategory*& k = c->apstCategories[i];
        if (!k && !(k = static_cast<EASCategory*>(EAS_malloc(sizeof(EASCategory)))))
            return -1;
        EAS_freemem(&k->pcCategory);
        k->pcCategory = Dup(text(0));
        return 1;
    }
    if ((i = index("Exception.")) >= 0 && i < EAS_MAX_EXCEPTIONS) {
        EASCalException*& x = c->apstExceptions[i];
        if (!x && !(x = static_cast<EASCalException*>(EAS_malloc(sizeof(EASCalException)))))
            return -1;
        for (char** t : {&x->pcExceptionStartTime, &x->pcStartTime, &x->pcEndTime, &x->pcSubject,
                 &x->pcLocation, &x->pcBody})
            EAS_freemem(t);
        x->nIsDeleted = num(0);
        x->pcExceptionStartTime = Dup(text(1));
        x->pcStartTime = Dup(text(2));
        x->pcEndTime = Dup(text(3));
        x->pcSubject = Dup(text(4));
        x->pcLocation = Dup(text(5));
        x->nAllDayEvent = num(6);
        x->nBusyStatus = num(7);
        x->nReminderMinsBefore = num(8);
        x->pcBody = Dup(text(9));
        return 1;
    }
    return 0;
}

} // extern "C"

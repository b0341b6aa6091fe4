// The Email class of the Sync command: a server Add or Change read into the mail record (with
// its attachments and meeting request), the reply to a Fetch handed to the mail store, and
// the ApplicationData of a client change (the read flag).
#include <stdio.h>
#include <string.h>

#include "eas_email_adapt.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_sync.h"
#include "eas_sync_walk.h"

namespace {

using namespace eas_walk;

// EASEmailChanged slots.
constexpr int kMaskEmailCount = 0;
constexpr int kMaskEmailList = 1;
constexpr int kMaskAttCounts = 29;
constexpr int kMaskAttLists = 129;
constexpr int kMaskMeetingCount = 1329;
constexpr int kMaskMeetingList = 1330;
constexpr int kMaskRecurrenceCount = 1348;
constexpr int kMaskRecurrenceList = 1349;
constexpr int kMaskCategoryCount = 1365;

// Element indices of the email table.
enum : int32_t {
    kAttachments = 0,
    kBody = 1,
    kBodySize = 2,
    kBodyTruncated = 3,
    kCc = 4,
    kDateReceived = 5,
    kDisplayTo = 6,
    kFrom = 7,
    kImportance = 8,
    kInternetCPID = 9,
    kMeetingRequest = 10,
    kMessageClass = 11,
    kRead = 12,
    kReplyTo1 = 13,
    kSubject = 14,
    kThreadTopic = 15,
    kTo = 16,
    kCC = 17,
    kReplyTo2 = 18,
    kMIMETruncated = 19,
    kMIMEData = 20,
    kType = 21,
    kEstimatedDataSize = 22,
    kTruncated = 23,
    kData = 24,
    kFlag = 25,
    kContentClass = 26,
    kNativeBodyType = 27,
};

// The recurrence of a meeting request: the elements of the recurrence table after
// Recurrence (both vocabularies land in the same fields).
void ReadRecurrence(EASXMLData* d, int32_t* pos, EASRecurrence* r, bool take, uint16_t* mask)
{
    while (*pos < d->nCount) {
        EASElemInfo& e = d->pstElemInfo[*pos];
        int32_t idx = Find(g_EASRecurrence, 16, e.pcName);
        if (idx < 0)
            return;
        Append(mask, kMaskRecurrenceCount, kMaskRecurrenceList, 16, idx);
        int32_t* ints[] = {&r->nType, &r->nOccurrences, &r->nInterval, &r->nDayOfWeek,
            &r->nDayOfMonth, &r->nWeekOfMonth, &r->nMonthOfYear};
        int32_t field = idx % 8;
        if (field < 7)
            PutInt(e, ints[field]);
        else
            PutText(e, &r->pcUntil, take);
        ++*pos;
    }
}

// Attachments: a run of Attachment elements, each followed by its own elements.
EASResp ReadAttachments(
    EASXMLData* d, int32_t* pos, EASEmailItem* item, bool take, uint16_t* mask, int64_t* size)
{
    int32_t slot = 0;
    while (slot < EAS_MAX_ATTACHMENTS && item->apstAttachments[slot])
        ++slot;
    while (*pos < d->nCount && slot < EAS_MAX_ATTACHMENTS) {
        if (!d->pstElemInfo[*pos].pcName || strcmp(d->pstElemInfo[*pos].pcName, "Attachment") != 0)
            return enEASResp_Success;
        ++*pos;
        EASAttachment* a = static_cast<EASAttachment*>(EAS_malloc(sizeof(EASAttachment)));
        if (!a)
            return static_cast<EASResp>(6);
        item->apstAttachments[slot] = a;
        while (*pos < d->nCount) {
            EASElemInfo& e = d->pstElemInfo[*pos];
            int32_t idx = Find(g_EASEmailAttachment, 12, e.pcName);
            if (idx < 0)
                break;
            ++*pos;
            Append(mask, kMaskAttCounts + slot, kMaskAttLists + slot * 12, 12, idx);
            if (!take && idx >= 6)
                continue; // the change path keeps the first six names only
            switch (idx) {
            case 0: // AttName
            case 6: // FileReference
                PutText(e, &a->pcAttName, take);
                break;
            case 1: // AttSize
            case 7: // EstimatedDataSize
                PutInt(e, &a->nAttSize);
                if (size && !Empty(e))
                    *size += a->nAttSize;
                break;
            case 2: // AttOid
            case 5: // AttOId
            case 8: // ContentId
                PutText(e, &a->pcAttOid, take);
                break;
            case 3:  // AttMethod
            case 10: // Method
                PutInt(e, &a->nAttMethod);
                break;
            case 4: // DisplayName
                PutText(e, &a->pcDisplayName, take);
                break;
            case 11: // IsInline
                PutInt(e, &a->nIsInline);
                break;
            default: // ContentLocation
                break;
            }
        }
        ++slot;
    }
    return enEASResp_Success;
}

// One ApplicationData of the Email class. take: the add path (texts taken over, session body
// rules); mask: the change path. The running size adds body, attachment and estimated sizes.
EASResp ReadEmail(EASXMLData* d, int32_t* pos, EASEmailItem* item, bool take, bool fetch,
    uint16_t* mask, int64_t* size, uint32_t* mimeLen)
{
    bool bodyPref = g_pstSessionData && g_pstSessionData->bSupportBodyPrefElm;
    static const char* const kFetchEnds[]
        = {"MoreAvailable", "Commands", "Add", "Fetch", "Delete", "SoftDelete", "Change"};
    // The walk stays inside the item's ApplicationData (the element before the position).
    int32_t base = *pos > 0 && *pos <= d->nCount ? d->pstElemInfo[*pos - 1].nDepth : 0;
    while (*pos < d->nCount) {
        EASElemInfo& e = d->pstElemInfo[*pos];
        if (e.nDepth <= base || (fetch ? Find(kFetchEnds, 7, e.pcName) >= 0 : EndsItem(e.pcName)))
            return enEASResp_Success;
        int32_t idx = Find(g_EASEmailElements, 28, e.pcName);
        ++*pos;
        if (idx < 0 || (fetch && idx > 20))
            continue;
        if (fetch && (idx == kBodySize || idx == kCc || idx == kCC))
            continue;
        Append(mask, kMaskEmailCount, kMaskEmailList, 28, idx);
        if (!take && !fetch && idx >= kMIMETruncated)
            continue; // counted in the change mask only
        EASResp r = enEASResp_Success;
        switch (idx) {
        case kAttachments:
            r = ReadAttachments(d, pos, item, take, mask, size);
            break;
        case kMeetingRequest:
            r = Sync_GetMeetingReqDataFromSyncResponse(d, pos, &item->stMeetingRequest,
                take ? 1 : 0, reinterpret_cast<EASEmailChanged*>(mask));
            break;
        case kBody:
            if (take && !fetch && bodyPref)
                break;
            PutText(e, &item->pcBody, take);
            break;
        case kBodySize:
            PutInt(e, &item->nBodySize);
            if (size && !Empty(e))
                *size += item->nBodySize;
            break;
        case kEstimatedDataSize:
            PutInt(e, &item->nEstimatedDataSize);
            if (size && !Empty(e))
                *size += item->nEstimatedDataSize;
            break;
        case kData:
            if (e.nValueLen != 0 || !Empty(e)) {
                int32_t len = e.nValueLen ? e.nValueLen : static_cast<int32_t>(strlen(e.pcValue));
                PutText(e, &item->pcData, take);
                item->nBodySize = len; // its size already counted through EstimatedDataSize
            }
            break;
        case kMIMEData:
            if (fetch && e.nValueLen != 0) {
                EAS_LOG("[EAS_Sync] ProcessFetchResponse() - MIMEData length = %d", e.nValueLen);
                item->pcMIMEData = e.pcValue;
                if (mimeLen)
                    *mimeLen = static_cast<uint32_t>(e.nValueLen);
            }
            break;
        case kMIMETruncated:
            if (fetch)
                PutInt(e, &item->nMIMETruncated);
            break;
        case kFlag:
            break;
        case kBodyTruncated:
            PutInt(e, &item->nBodyTruncated);
            break;
        case kImportance:
            PutInt(e, &item->nImportance);
            break;
        case kRead:
            PutInt(e, &item->nRead);
            break;
        case kType:
            PutInt(e, &item->nType);
            break;
        case kTruncated:
            PutInt(e, &item->nTruncated);
            break;
        case kNativeBodyType:
            PutInt(e, &item->nNativeBodyType);
            break;
        case kCc:
        case kCC:
            PutText(e, &item->pcCc, take);
            break;
        case kDateReceived:
            PutText(e, &item->pcDateReceived, take);
            break;
        case kDisplayTo:
            PutText(e, &item->pcDisplayTo, take);
            break;
        case kFrom:
            PutText(e, &item->pcFrom, take);
            break;
        case kInternetCPID:
            PutText(e, &item->pcInternetCPID, take);
            break;
        case kMessageClass:
            PutText(e, &item->pcMessageClass, take);
            break;
        case kReplyTo1:
        case kReplyTo2:
            PutText(e, &item->pcReplyTo, take);
            break;
        case kSubject:
            PutText(e, &item->pcSubject, take);
            break;
        case kThreadTopic:
            PutText(e, &item->pcThreadTopic, take);
            break;
        case kTo:
            PutText(e, &item->pcTo, take);
            break;
        case kContentClass:
            PutText(e, &item->pcContentClass, take);
            break;
        default:
            break;
        }
        if (r != enEASResp_Success)
            return r;
    }
    return enEASResp_Success;
}

} // namespace

extern "C" {

int32_t Sync_GetMeetingReqDataFromSyncResponse(
    EASXMLData* d, int32_t* pos, EASMeetingRequest* m, int32_t bTake, EASEmailChanged* pstMask)
{
    if (!d || !pos || !m)
        return 5;
    bool take = bTake != 0;
    uint16_t* mask = pstMask ? pstMask->ausSlots : nullptr;
    while (*pos < d->nCount) {
        EASElemInfo& e = d->pstElemInfo[*pos];
        int32_t idx = Find(g_EASEmailMeetingRequest, 18, e.pcName);
        if (idx < 0)
            return 1;
        ++*pos;
        Append(mask, kMaskMeetingCount, kMaskMeetingList, 18, idx);
        switch (idx) {
        case 0:
            PutInt(e, &m->nAllDayEvent);
            break;
        case 4:
            PutInt(e, &m->nInstanceType);
            break;
        case 8:
            PutInt(e, &m->nReminder);
            break;
        case 9:
            PutInt(e, &m->nResponseRequested);
            break;
        case 10:
            PutInt(e, &m->nSensitivity);
            break;
        case 11:
        case 17:
            PutInt(e, &m->nBusyStatus);
            break;
        case 1:
            PutText(e, &m->pcStartTime, take);
            break;
        case 2:
        case 16:
            PutText(e, &m->pcDtStamp, take);
            break;
        case 3:
            PutText(e, &m->pcEndTime, take);
            break;
        case 5:
            PutText(e, &m->pcLocation, take);
            break;
        case 6:
            PutText(e, &m->pcOrganizer, take);
            break;
        case 7:
            PutText(e, &m->pcRecurrenceId, take);
            break;
        case 13:
            PutText(e, &m->pcGlobalObjId, take);
            break;
        case 14: { // Categories: a run of Category elements
            int32_t slot = 0;
            while (slot < EAS_MAX_CATEGORIES && m->apstCategories[slot])
                ++slot;
            while (*pos < d->nCount && d->pstElemInfo[*pos].pcName
                && strcmp(d->pstElemInfo[*pos].pcName, "Category") == 0
                && slot < EAS_MAX_CATEGORIES) {
                EASElemInfo& c = d->pstElemInfo[*pos];
                if (Empty(c))
                    return 5;
                EASCategory* cell = static_cast<EASCategory*>(EAS_malloc(sizeof(EASCategory)));
                if (!cell)
                    return 6;
                m->apstCategories[slot++] = cell;
                PutText(c, &cell->pcCategory, take);
                if (mask)
                    ++mask[kMaskCategoryCount];
                ++*pos;
            }
            break;
        }
        case 15: // Recurrences
            if (*pos < d->nCount && d->pstElemInfo[*pos].pcName
                && strcmp(d->pstElemInfo[*pos].pcName, "Recurrence") == 0) {
                ++*pos;
                ReadRecurrence(d, pos, &m->stRecurrence, take, mask);
            }
            break;
        default: // TimeZone
            break;
        }
    }
    return 1;
}

void Sync_SetInlineToActualAttach(EASEmailItem* pstItem)
{
    if (!pstItem)
        return;
    for (auto* a : pstItem->apstAttachments) {
        if (!a)
            break;
        a->nIsInline = 0;
    }
}

EASResp Sync_AddEmailData(EASXMLData* d, int32_t* pos, const char* sid, const char* coll)
{
    EASRespData wrap = {EAS_malloc(sizeof(EASEmailItem)), nullptr, nullptr};
    if (!wrap.pstItem)
        return static_cast<EASResp>(6);
    EASEmailItem* item = static_cast<EASEmailItem*>(wrap.pstItem);
    int64_t size = 0;
    EASResp r = ReadEmail(d, pos, item, true, false, nullptr, &size, nullptr);
    if (r != enEASResp_Success) {
        Sync_FreeEmailClassData(&wrap);
        return r;
    }
    (void)Sync_UpdateEmailEleWithLocalTime(item);
    wrap.pcCollectionId = EAS_strdup(coll);
    wrap.pcServerId = EAS_strdup(sid);
    if (!wrap.pcCollectionId || !wrap.pcServerId) {
        Sync_FreeEmailClassData(&wrap);
        return static_cast<EASResp>(6);
    }
    if (g_pstSessionData && g_pstSessionData->nBodyTruncationSize < size)
        Sync_SetInlineToActualAttach(item);
    EAS_Sleep(0);
    int32_t stored = EmailAdapt_AddItem(&wrap);
    Sync_FreeEmailClassData(&wrap);
    return stored == 1 ? enEASResp_Success : static_cast<EASResp>(stored == 5 ? 7 : 6);
}

EASResp Sync_ChangeEmailData(EASXMLData* d, int32_t* pos, const char* sid)
{
    EASEmailItem* item = static_cast<EASEmailItem*>(EAS_malloc(sizeof(EASEmailItem)));
    EASEmailChanged* mask = static_cast<EASEmailChanged*>(EAS_malloc(sizeof(EASEmailChanged)));
    EASResp r = static_cast<EASResp>(6);
    if (item && mask) {
        r = ReadEmail(d, pos, item, false, false, mask->ausSlots, nullptr, nullptr);
        if (r == enEASResp_Success) {
            EASRespData wrap = {item, const_cast<char*>(sid), nullptr};
            if (EmailAdapt_ChangeItem(&wrap, mask) != 1)
                r = static_cast<EASResp>(6);
        }
    }
    Sync_FreeContainer(0, item, nullptr, nullptr, nullptr);
    EAS_freemem(&mask);
    EAS_freemem(&item); // texts stay with the element list
    return r;
}

EASResp Sync_ProcessFetchResponse(EASXMLData* d, int32_t* pos, int32_t nClass)
{
    EAS_LOG("[EAS_Sync] ------------------------------------------------------------");
    EAS_LOG("[EAS_Sync] Sync_ProcessFetchResponse() Start ------------------------>");
    EAS_LOG("[EAS_Sync] ------------------------------------------------------------");
    if (*pos >= d->nCount || !d->pstElemInfo[*pos].pcName
        || strcmp(d->pstElemInfo[*pos].pcName, "ServerId") != 0 || Empty(d->pstElemInfo[*pos]))
        return static_cast<EASResp>(5);
    char* sid = EAS_strdup(d->pstElemInfo[*pos].pcValue);
    ++*pos;
    if (*pos >= d->nCount || !d->pstElemInfo[*pos].pcName
        || strcmp(d->pstElemInfo[*pos].pcName, "Status") != 0 || Empty(d->pstElemInfo[*pos])) {
        EAS_freemem(&sid);
        return static_cast<EASResp>(5);
    }
    EASResp r = Sync_GetSyncRespStatus(EAS_atoi(d->pstElemInfo[*pos].pcValue));
    ++*pos;
    if (!sid)
        return static_cast<EASResp>(6);
    EASEmailItem* item = static_cast<EASEmailItem*>(EAS_malloc(sizeof(EASEmailItem)));
    if (!item) {
        EAS_freemem(&sid);
        return static_cast<EASResp>(6);
    }
    uint32_t mimeLen = 0;
    bool hasData = *pos < d->nCount && d->pstElemInfo[*pos].pcName
        && strcmp(d->pstElemInfo[*pos].pcName, "ApplicationData") == 0;
    if (hasData) {
        ++*pos;
        if (nClass == 0 && r == enEASResp_Success) {
            r = ReadEmail(d, pos, item, false, true, nullptr, nullptr, &mimeLen);
        } else {
            static const char* const kEnds[]
                = {"MoreAvailable", "Commands", "Add", "Fetch", "Delete", "SoftDelete", "Change"};
            while (*pos < d->nCount && Find(kEnds, 7, d->pstElemInfo[*pos].pcName) < 0)
                ++*pos;
        }
    }
    if (hasData && nClass == 0 && r == enEASResp_Success) {
        EASRespData wrap = {item, sid, nullptr};
        bool mime = g_pstSessionData && g_pstSessionData->nEmailMIMESupport != 0;
        int32_t stored = mime ? EmailAdapt_ProcessFetchedMIMEData(&wrap, mimeLen)
                              : EmailAdapt_ProcessFetchedData(&wrap);
        if (stored != 1)
            r = static_cast<EASResp>(6);
    }
    Sync_FreeContainer(0, item, nullptr, nullptr, nullptr);
    EAS_freemem(&item);
    EAS_freemem(&sid);
    return r;
}

} // extern "C"

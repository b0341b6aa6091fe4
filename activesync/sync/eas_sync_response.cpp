// Sync response processing: checks the collection header, stores the folder's new sync key
// in two phases (at once as the sync key, committed as the previous key only once every
// command was applied), answers the replies to the client's own commands, applies the
// server's commands through the class handlers and notes MoreAvailable.
#include <string.h>

#include "eas_folder_adapt.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_sync.h"

extern "C" {
int32_t g_bIsMoreAvailable = 0;
}

namespace {

using eas_xml::Is;
using eas_xml::Value;

bool IsCommand(const EASXMLData* d, int32_t i)
{
    return Is(d, i, "Add") || Is(d, i, "Delete") || Is(d, i, "SoftDelete") || Is(d, i, "Change")
        || Is(d, i, "Fetch");
}

int32_t ChangeServerId(int32_t c, const char* cid, const char* sid)
{
    switch (c) {
    case 0:
        return EmailAdapt_ChangeServerId(cid, sid);
    case 1:
        return CalendarAdapt_ChangeServerId(cid, sid);
    case 2:
        return TaskAdapt_ChangeServerId(cid, sid);
    case 3:
        return ContactAdapt_ChangeServerId(cid, sid);
    default:
        return 1;
    }
}

// Reads "ServerId" with a value at *pos (moving past it); null when missing or empty.
const char* TakeServerId(EASXMLData* d, int32_t* pos)
{
    if (!Is(d, *pos, "ServerId") || !Value(d, *pos))
        return nullptr;
    return Value(d, (*pos)++);
}

void SkipOptional(EASXMLData* d, int32_t* pos)
{
    if (Is(d, *pos, "MoreAvailable")) {
        g_bIsMoreAvailable = 1;
        ++*pos;
    }
}

// One Responses entry; *pos is on the element after its name.
EASResp ResponseEntry(EASXMLData* d, int32_t* pos, const char* kind, int32_t nClass)
{
    if (strcmp(kind, "Add") == 0) {
        if (!Is(d, *pos, "ClientId") || !Value(d, *pos))
            return enEASResp_BadResponse;
        const char* cid = Value(d, (*pos)++);
        const char* sid = nullptr;
        if (Is(d, *pos, "ServerId")) {
            if (!Value(d, *pos))
                return enEASResp_BadResponse;
            sid = Value(d, (*pos)++);
        }
        if (!Is(d, *pos, "Status") || !Value(d, *pos))
            return enEASResp_BadResponse;
        EASResp st = Sync_GetSyncRespStatus(EAS_atoi(Value(d, (*pos)++)));
        if (st == enEASResp_Success && sid && ChangeServerId(nClass, cid, sid) != 1)
            st = enEASResp_ClientError;
        return st;
    }
    if (strcmp(kind, "Change") == 0) {
        if (!TakeServerId(d, pos))
            return enEASResp_BadResponse;
        if (!Is(d, *pos, "Status") || !Value(d, *pos))
            return enEASResp_BadResponse;
        return Sync_GetSyncRespStatus(EAS_atoi(Value(d, (*pos)++)));
    }
    if (strcmp(kind, "Fetch") == 0)
        return Sync_ProcessFetchResponse(d, pos, nClass);
    return TakeServerId(d, pos) ? enEASResp_Success : enEASResp_BadResponse; // Delete, SoftDelete
}

// Writes one key field of the folder named by the collection id.
int UpdateFolderKey(const char* coll, const char* key, EASFolderField field)
{
    EASFolderRec rec;
    memset(&rec, 0, sizeof(rec));
    rec.pcServerId = const_cast<char*>(coll);
    if (field == enFolderField_SyncKey)
        rec.pcSyncKey = const_cast<char*>(key);
    else
        rec.pcPrevSyncKey = const_cast<char*>(key);
    return FolderAdapt_UpdateItem(&rec, field) == 1;
}

} // namespace

extern "C" {

EASResp Sync_GetSyncRespStatus(int32_t n)
{
    if (n == 1)
        return enEASResp_Success;
    if (n >= 2 && n <= 16)
        return 128 + n;
    return enEASResp_UnknownStatus;
}

EASResp Sync_AddAppData(EASXMLData* d, int32_t* pos, int32_t nClass, const char* coll)
{
    const char* sidValue = TakeServerId(d, pos);
    if (!sidValue)
        return enEASResp_BadResponse;
    char* sid = EAS_strdup(sidValue);
    if (!sid)
        return enEASResp_ClientError;
    EASResp r = enEASResp_Success;
    if (Is(d, *pos, "ApplicationData")) {
        ++*pos;
        switch (nClass) {
        case 0:
            r = Sync_AddEmailData(d, pos, sid, coll);
            break;
        case 1:
            r = Sync_AddCalendarData(d, pos, sid, coll);
            break;
        case 2:
            r = Sync_AddTasksData(d, pos, sid, coll);
            break;
        case 3:
            r = Sync_AddContactData(d, pos, sid, coll);
            break;
        default: { // an unknown class: its data is passed over
            int32_t base = d->pstElemInfo[*pos - 1].nDepth;
            while (*pos < d->nCount && d->pstElemInfo[*pos].nDepth > base)
                ++*pos;
        }
        }
    }
    EAS_freemem(&sid);
    return r;
}

EASResp Sync_ChangeAppData(EASXMLData* d, int32_t* pos, int32_t nClass)
{
    const char* sidValue = TakeServerId(d, pos);
    if (!sidValue) {
        ++*pos;
        return enEASResp_BadResponse;
    }
    char* sid = EAS_strdup(sidValue);
    if (!sid)
        return enEASResp_ClientError;
    EASResp r = enEASResp_Success;
    if (Is(d, *pos, "ApplicationData")) {
        ++*pos;
        switch (nClass) {
        case 0:
            r = Sync_ChangeEmailData(d, pos, sid);
            break;
        case 1:
            r = Sync_ChangeCalendarData(d, pos, sid);
            break;
        case 2:
            r = Sync_ChangeTasksData(d, pos, sid);
            break;
        case 3:
            r = Sync_ChangeContactData(d, pos, sid);
            break;
        default: {
            int32_t base = d->pstElemInfo[*pos - 1].nDepth;
            while (*pos < d->nCount && d->pstElemInfo[*pos].nDepth > base)
                ++*pos;
        }
        }
    }
    EAS_freemem(&sid);
    return r;
}

EASResp Sync_DeleteAppData(EASXMLData* d, int32_t* pos, int32_t nClass)
{
    const char* sidValue = TakeServerId(d, pos);
    if (!sidValue) {
        ++*pos;
        return enEASResp_BadResponse;
    }
    if (nClass < 0 || nClass > 3)
        return enEASResp_Success;
    char* sid = EAS_strdup(sidValue);
    if (!sid)
        return enEASResp_ClientError;
    int32_t r = nClass == 0 ? EmailAdapt_DeleteItem(sid)
        : nClass == 1       ? CalendarAdapt_DeleteItem(sid)
        : nClass == 2       ? TaskAdapt_DeleteItem(sid)
                            : ContactAdapt_DeleteItem(sid);
    EAS_freemem(&sid);
    return r == 1 ? enEASResp_Success : enEASResp_ClientError;
}

EASResp Sync_FetchAppData(EASXMLData* d, int32_t* pos, int32_t nClass)
{
    const char* sidValue = TakeServerId(d, pos);
    if (!sidValue)
        return enEASResp_BadResponse;
    if (nClass < 0 || nClass > 3)
        return enEASResp_Success;
    int32_t r;
    if (nClass == 3) {
        EASContactRespData w = {static_cast<EASContactItem*>(EAS_malloc(sizeof(EASContactItem))),
            static_cast<EASContact2Item*>(EAS_malloc(sizeof(EASContact2Item))),
            EAS_strdup(sidValue), nullptr};
        r = (w.pstContact && w.pstContact2 && w.pcServerId) ? ContactAdapt_FetchItem(&w) : 0;
        Sync_FreeContactsClassData(&w);
    } else {
        size_t size = nClass == 0 ? sizeof(EASEmailItem)
            : nClass == 1         ? sizeof(EASCalendarItem)
                                  : sizeof(EASTaskItem);
        EASRespData w = {EAS_malloc(static_cast<uint32_t>(size)), EAS_strdup(sidValue), nullptr};
        r = 0;
        if (w.pstItem && w.pcServerId)
            r = nClass == 0   ? EmailAdapt_FetchItem(&w)
                : nClass == 1 ? CalendarAdapt_FetchItem(&w)
                              : TaskAdapt_FetchItem(&w);
        if (nClass == 0)
            Sync_FreeEmailClassData(&w);
        else if (nClass == 1)
            Sync_FreeCalendarClassData(&w);
        else
            Sync_FreeTaskClassData(&w);
    }
    return r == 1 ? enEASResp_Success : enEASResp_ClientError;
}

EASResp Sync_ProcessResponse(EASXMLData* d)
{
    EASResp result = enEASResp_Success;
    int32_t pos = 1;
    int32_t nClass = -1;
    char* newKey = nullptr;
    char* serverId = nullptr;
    bool walkedResponses = false;
    int32_t handled = 0;
    int32_t v = g_pstSessionData ? g_pstSessionData->enProtoVersion : -1;
    g_bIsMoreAvailable = 0;
    auto fail = [&](EASResp r) {
        result = r;
        EAS_LOG("enResult = %d", result);
    };
    if (!d || d->nCount < 1)
        fail(enEASResp_BadResponse);
    // 1. optional top-level Status
    if (result == 1 && Is(d, pos, "Status")) {
        if (!Value(d, pos))
            fail(enEASResp_BadResponse);
        else
            result = Sync_GetSyncRespStatus(EAS_atoi(Value(d, pos++)));
    }
    // 2. Collections, Collection
    if (result == 1) {
        if (Is(d, pos, "Collections") && Is(d, pos + 1, "Collection"))
            pos += 2;
        else
            fail(enEASResp_BadResponse);
    }
    // 3. Class (2.5, 12.0)
    if (result == 1 && v < 2) {
        if (!Is(d, pos, "Class") || !Value(d, pos)) {
            fail(enEASResp_BadResponse);
        } else {
            nClass = 4;
            for (int i = 0; i < 4; ++i)
                if (strcmp(Value(d, pos), g_pcClassTbl[i]) == 0)
                    nClass = i;
            ++pos;
        }
    }
    // 4. SyncKey
    if (result == 1) {
        if (!Is(d, pos, "SyncKey") || !Value(d, pos)) {
            fail(enEASResp_BadResponse);
        } else if (!(newKey = EAS_strdup(Value(d, pos++)))) {
            EAS_LOG("[Sync_ProcessResponse] enEASResp_ClientError 1");
            fail(enEASResp_ClientError);
        }
    }
    // 5. optional CollectionId
    if (result == 1 && Is(d, pos, "CollectionId")) {
        if (!Value(d, pos)) {
            fail(enEASResp_BadResponse);
        } else {
            if (v >= 2) {
                nClass = Sync_GetClassTableIndex(Value(d, pos));
                if (nClass < 0)
                    fail(enEASResp_ClientError);
            }
            ++pos;
        }
    }
    // 6. Status of the collection; the new key becomes the folder's sync key at once.
    if (result == 1) {
        if (!Is(d, pos, "Status") || !Value(d, pos)) {
            fail(enEASResp_BadResponse);
        } else {
            result = Sync_GetSyncRespStatus(EAS_atoi(Value(d, pos++)));
            if (result == 1) {
                serverId = EAS_strdup(g_pcCollectionId ? g_pcCollectionId : "");
                if (!serverId) {
                    EAS_LOG("[Sync_ProcessResponse] enEASResp_ClientError 2");
                    fail(enEASResp_ClientError);
                } else {
                    UpdateFolderKey(serverId, newKey, enFolderField_SyncKey);
                }
            }
        }
    }
    if (result == 1)
        SkipOptional(d, &pos);
    // 8. Responses to the client's own commands
    if (result == 1 && Is(d, pos, "Responses")) {
        ++pos;
        walkedResponses = true;
        while (pos < d->nCount && IsCommand(d, pos)) {
            const char* kind = d->pstElemInfo[pos].pcName;
            ++pos;
            EASResp entry = ResponseEntry(d, &pos, kind, nClass);
            if (entry == enEASResp_BadResponse) {
                fail(enEASResp_BadResponse);
                break;
            }
        }
    }
    if (result == 1)
        SkipOptional(d, &pos);
    // 10. Commands from the server
    bool full = false;
    if (result == 1 && Is(d, pos, "Commands")) {
        ++pos;
        while (pos < d->nCount && IsCommand(d, pos)) {
            const char* kind = d->pstElemInfo[pos].pcName;
            int32_t depth = d->pstElemInfo[pos].nDepth;
            ++pos;
            EASResp r;
            if (strcmp(kind, "Add") == 0)
                r = Sync_AddAppData(d, &pos, nClass, g_pcCollectionId);
            else if (strcmp(kind, "Change") == 0)
                r = Sync_ChangeAppData(d, &pos, nClass);
            else if (strcmp(kind, "Fetch") == 0)
                r = Sync_FetchAppData(d, &pos, nClass);
            else
                r = Sync_DeleteAppData(d, &pos, nClass);
            if (r == 7) {
                full = true;
                break;
            }
            if (r == 1)
                ++handled;
            // A dropped command leaves its rest behind: resume at the next sibling.
            while (pos < d->nCount && d->pstElemInfo[pos].nDepth > depth)
                ++pos;
        }
    }
    if (full) {
        // 11. The store is full: the key goes back to the committed one; the batch comes again.
        EAS_LOG("[EAS_Sync] Storage Full");
        EASFolderRec rec;
        int32_t folder = FolderAdapt_SearchServerId(g_pcCollectionId);
        if (folder < 0 || !FolderAdapt_LoadDBRec(folder, &rec)) {
            result = enEASResp_ClientError;
        } else {
            EAS_LOG(
                "[EAS_Sync] Sync_ProcessResponse() Restore SyncKey : stFolderRec.pcSyncKey = %s",
                rec.pcPrevSyncKey);
            UpdateFolderKey(rec.pcServerId, rec.pcPrevSyncKey, enFolderField_SyncKey);
            FolderAdapt_FreeAllocatedDBFields(&rec);
            result = 7;
        }
        g_bSyncRespEmptyCmd = 0;
    } else {
        g_bSyncRespEmptyCmd = handled > 0 ? 0 : 1;
    }
    if (result == 1)
        SkipOptional(d, &pos);
    // 14. Commit
    if (result == 1) {
        int32_t folder = FolderAdapt_SearchServerId(g_pcCollectionId);
        EASFolderRec rec;
        if (folder < 0) {
            EAS_LOG("[Sync_ProcessResponse] enEASResp_ClientError 13");
            result = enEASResp_ClientError;
        } else if (!FolderAdapt_LoadDBRec(folder, &rec)) {
            EAS_LOG("[Sync_ProcessResponse] enEASResp_ClientError 12");
            result = enEASResp_ClientError;
        } else {
            if (rec.nEstimate != 0) {
                int32_t left = rec.nEstimate - handled;
                rec.nEstimate = (handled == 0 || left < 0) ? 0 : left;
                (void)FolderAdapt_UpdateItem(&rec, enFolderField_Estimate);
            }
            EAS_freemem(&rec.pcPrevSyncKey);
            rec.pcPrevSyncKey = EAS_strdup(rec.pcSyncKey);
            (void)FolderAdapt_UpdateItem(&rec, enFolderField_PrevSyncKey);
            FolderAdapt_FreeAllocatedDBFields(&rec);
        }
    }
    EAS_freemem(&newKey);
    EAS_freemem(&serverId);
    EAS_freemem(&g_pcCollectionId);
    if (g_bIsMoreAvailable == 1 && result == 1) {
        g_bIsMoreAvailable = 0;
        if (walkedResponses || handled > 0)
            result = enEASResp_Sync_MoreAvailable;
    }
    EAS_LOG("[EAS_Sync] Sync_ProcessResponse() returns %d", result);
    return result;
}

} // extern "C"

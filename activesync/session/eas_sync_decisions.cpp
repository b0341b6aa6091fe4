// Folder and item synchronisation decisions: which folders take part (class and per-type
// switches, parent folders of user-made PIM folders), which folder still needs its first sync
// key, and for the chosen folder whether to ask for an estimate, send the device's own changes
// from the sync queue, ask for the server's changes, or do nothing.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "eas_engine.h"
#include "eas_folder_adapt.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_session_manager.h"
#include "eas_sync.h"

namespace {

// Default folder type of a synchronisation goal (3 mail, 4 contacts, 5 calendar, 6 tasks).
int32_t DefaultTypeOfGoal(int32_t goal)
{
    switch (goal) {
    case EAS_REQ_START_FULLSYNC_EMAIL:
        return 2;
    case EAS_REQ_START_FULLSYNC_CONTACT:
        return 9;
    case EAS_REQ_START_FULLSYNC_CALENDAR:
        return 8;
    case EAS_REQ_START_FULLSYNC_TASK:
        return 7;
    default:
        return -1;
    }
}

// Class of a folder type: 1 email, 2 calendar, 3 tasks, 4 contacts, 0 none.
int32_t ClassOfType(int32_t type)
{
    switch (type) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 12:
        return 1;
    case 8:
    case 13:
        return 2;
    case 7:
    case 15:
        return 3;
    case 9:
    case 14:
        return 4;
    default:
        return 0;
    }
}

struct Folder {
    EASFolderRec rec;
    bool ok;
    explicit Folder(int32_t idx) : rec{}, ok(idx >= 0 && FolderAdapt_LoadDBRec(idx, &rec)) { }
    ~Folder()
    {
        if (ok)
            FolderAdapt_FreeAllocatedDBFields(&rec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

int32_t Build(const char* cmd, int32_t idx, int32_t kind, void* lists, const EASMngrOut* out)
{
    return EASEngine_StartRequest(cmd, idx, kind, lists, g_pstEASReqData, out->ppcLine,
               out->pulLineLen, out->ppcHdr, out->pulHdrLen, out->ppBody, out->pulBodyLen)
            == enReqBuild_Ready
        ? 1
        : 2;
}

int32_t State() { return g_pstSessionData ? g_pstSessionData->enState : 0; }

// A request that could not be built gives its entries back to the sync queue, so that nothing
// the user changed is lost; an add or change of an item the store no longer holds has nothing
// to send and is dropped (it would fail every later request too).
void Requeue(int32_t nFolderIdx, const EASSyncClientItems* lists)
{
    EASFolderRec rec;
    int32_t c = -1;
    if (FolderAdapt_LoadDBRec(nFolderIdx, &rec)) {
        c = EASEngine_GetClassFromFolderType(rec.nType);
        FolderAdapt_FreeAllocatedDBFields(&rec);
    }
    for (EASSyncNode* list : {lists->pstChange, lists->pstAdd}) {
        for (EASSyncNode* n = list; n && c >= 0; n = n->next) {
            if (!ItemAdapt_HasItem(c, n->pcId)) {
                EAS_LOG("[EAS_SessionManager] %s is no longer stored: its queue entry is dropped",
                    n->pcId);
                (void)SQTAdapt_DropSent(n->pcId);
            }
        }
    }
    (void)SQTAdapt_RestoreSent();
}

} // namespace

extern "C" {

void EASMngr_FreeClientSyncList(EASSyncClientItems** ppstLists)
{
    if (!ppstLists || !*ppstLists)
        return;
    EASSyncClientItems* l = *ppstLists;
    for (EASSyncNode* head : {l->pstChange, l->pstDelete, l->pstAdd, l->pstFetch}) {
        while (head) {
            EASSyncNode* next = head->next;
            EAS_freemem(&head->pcId);
            EAS_freemem(&head);
            head = next;
        }
    }
    EAS_freemem(ppstLists);
}

int32_t EASMngr_CheckClientItemToBeSynced(EASSyncClientItems** ppstLists)
{
    EAS_LOG("[EAS_SessionManager] EASMngr_CheckClientItemToBeSynced() start");
    // Entries sent with a request that got no answer wait again (one request at a time: any
    // entry still marked as sent belongs to a request that is over).
    (void)SQTAdapt_RestoreSent();
    int32_t num = SQTAdapt_GetDBNum();
    EAS_LOG("[EAS_TRACE]$$$$[EASMngr_CheckClientItemToBeSynced] nSQTDBNum = %d", num);
    if (num <= 0 || !ppstLists || !*ppstLists || g_bFetchEmail == 1) {
        EAS_LOG("[EASMngr_CheckClientItemToBeSynced] nSQTDBNum = %d, *ppstSyncList = %p, "
                "g_bFetchEmail = %d",
            num, ppstLists ? static_cast<void*>(*ppstLists) : nullptr, g_bFetchEmail);
        EAS_LOG("[EASMngr_CheckClientItemToBeSynced] --> there's no item to be synced on the "
                "client side.");
        g_bFetchEmail = 0;
        return 0;
    }
    EASSyncClientItems* l = *ppstLists;
    *l = EASSyncClientItems{nullptr, nullptr, nullptr, nullptr};
    if (g_nFolderDBIndex < 0) {
        EAS_LOG("[EASMngr_CheckClientItemToBeSynced] Error --> g_nFolderDBIndex LT 0 !!!!!!");
        return 0;
    }
    EASFolderRec rec;
    if (!FolderAdapt_LoadDBRec(g_nFolderDBIndex, &rec))
        return 0;
    char* parent = EAS_strdup(rec.pcServerId ? rec.pcServerId : "");
    FolderAdapt_FreeAllocatedDBFields(&rec);
    if (!parent)
        return 2;
    EAS_LOG("[EASMngr_CheckClientItemToBeSynced] stFolderRec.pcServerId = %s", parent);

    int32_t result = 0;
    // Moves the folder's entries of one kind, in queue order, to the tail of a list; false
    // when memory ran out (entries already moved stay in the list).
    auto take = [&](int32_t kind, EASSyncNode** list, const char* label) {
        EASSyncNode** tail = list;
        while (*tail)
            tail = &(*tail)->next;
        for (;;) {
            char* id = SQTAdapt_SearchSQTItemToBeSynced(parent, kind);
            if (!id)
                return true;
            EASSyncNode* n = static_cast<EASSyncNode*>(EAS_malloc(sizeof(EASSyncNode)));
            if (!n) {
                EAS_freemem(&id);
                return false;
            }
            n->pcId = id;
            *tail = n;
            tail = &n->next;
            result = 1;
            EAS_LOG("[EASMngr_CheckClientItemToBeSynced] %s->pcServerId = %s", label, id);
            if (!SQTAdapt_DeleteItem(id)) {
                // An entry that cannot be removed would be found again and again.
                EAS_LOG("[EASMngr_CheckClientItemToBeSynced] %s cannot leave the queue", id);
                return true;
            }
        }
    };
    bool ok = take(3, &l->pstFetch, "pstFetch");
    if (l->pstFetch)
        g_bFetchEmail = 1;
    EAS_LOG("[EAS_TRACE][EASMngr_CheckClientItemToBeSynced] After Fetch : SQTDB Num = %d",
        SQTAdapt_GetDBNum());
    if (ok && !l->pstFetch) {
        ok = take(2, &l->pstChange, "pstChange") && take(1, &l->pstDelete, "pstDelete")
            && take(0, &l->pstAdd, "pstAdd");
    }
    if (!ok)
        result = 2;
    EAS_freemem(&parent);
    EAS_LOG("[EAS_SessionManager] EASMngr_CheckClientItemToBeSynced() End : SQTDB Num = %d",
        SQTAdapt_GetDBNum());
    EAS_LOG("[EAS_SessionManager] EASMngr_CheckClientItemToBeSynced() End : enRet = %d", result);
    return result;
}

int32_t EASMngr_CheckServerItemToBeSynced(int32_t nFolderIdx)
{
    EAS_LOG("[EAS_SessionManager] EASMngr_CheckServerItemToBeSynced() Start - nFolderDBIdx = %d",
        nFolderIdx);
    Folder f(nFolderIdx);
    if (!f.ok)
        return 0;
    int32_t estimate = f.rec.nEstimate;
    EAS_LOG("[EAS_SessionManager] EASMngr_CheckServerItemToBeSynced() : stFolderRec.nEstimate = "
            "%d ----> Get Server Item",
        estimate);
    switch (g_pstSessionData ? g_pstSessionData->enProtoVersion : -1) {
    case 0:
    case 1:
        return estimate > 0 ? 4 : 0;
    case 2:
    case 3:
        if (estimate <= 0 && g_stEmptyReq[2] != 1)
            return 0;
        return (g_stEmptyReq[0] == 1 && g_pcCurCmd && strcmp(g_pcCurCmd, "Sync") == 0) ? 5 : 4;
    default:
        return 0;
    }
}

// The class operation: the device's own changes first, then the server's.
static int32_t SyncClass(int32_t nClass, const EASMngrOut* out)
{
    bool email = nClass == 1;
    if (email)
        EAS_LOG("[EAS_TRACE][EASMngr_SyncEmailClass] Start");
    EASSyncClientItems* lists
        = static_cast<EASSyncClientItems*>(EAS_malloc(sizeof(EASSyncClientItems)));
    if (!lists)
        return 2;
    int32_t result = 1;
    int32_t c = EASMngr_CheckClientItemToBeSynced(&lists);
    if (c == 1 && email && lists->pstAdd) {
        // Mail made on the device travels with SendMail, never as a Sync add: such entries
        // are done with (they have left the queue).
        EAS_LOG("[EAS_SessionManager] EASMngr_SyncEmailClass() - client adds of mail are not "
                "synchronised");
        for (EASSyncNode* n = lists->pstAdd; n; n = n->next)
            (void)SQTAdapt_DropSent(n->pcId);
        EASSyncClientItems* adds
            = static_cast<EASSyncClientItems*>(EAS_malloc(sizeof(EASSyncClientItems)));
        if (adds) {
            adds->pstAdd = lists->pstAdd;
            EASMngr_FreeClientSyncList(&adds);
        }
        lists->pstAdd = nullptr;
        if (!lists->pstChange && !lists->pstDelete && !lists->pstFetch)
            c = 0;
    }
    if (c == 1) {
        if (lists->pstChange || lists->pstDelete || lists->pstAdd || lists->pstFetch) {
            if (email)
                EAS_LOG("[EAS_SessionManager] EASMngr_SyncEmailClass() - There's client item to be "
                        "synced !!!!!!!!!!!!!!!!!");
            result = Build("Sync", g_nFolderDBIndex, 2, lists, out);
            if (result != 1) {
                EAS_LOG("[EAS_SessionManager] the client's changes cannot be sent");
                Requeue(g_nFolderDBIndex, lists);
            }
        }
    } else if (c == 2) {
        result = 2;
    } else {
        int32_t server = EASMngr_CheckServerItemToBeSynced(g_nFolderDBIndex);
        if (server == 4 || State() == EAS_STATE_PING)
            result = Build("Sync", g_nFolderDBIndex, 3, nullptr, out);
        else
            result = server == 0 ? 5 : server;
    }
    EASMngr_FreeClientSyncList(&lists);
    if (email)
        EAS_LOG("[EAS_TRACE][EASMngr_SyncEmailClass] End");
    return result;
}

int32_t EASMngr_SyncEmailClass(const EASMngrOut* out) { return SyncClass(1, out); }
int32_t EASMngr_SyncCalendarClass(const EASMngrOut* out) { return SyncClass(2, out); }
int32_t EASMngr_SyncTasksClass(const EASMngrOut* out) { return SyncClass(3, out); }
int32_t EASMngr_SyncContactsClass(const EASMngrOut* out) { return SyncClass(4, out); }

int32_t EASMngr_SyncItems(int32_t nFolderIdx, const EASMngrOut* out)
{
    if (!out)
        return 2;
    if (g_bGetItemEstimate == 0 && State() != EAS_STATE_PING)
        return Build("GetItemEstimate", nFolderIdx, 0, nullptr, out);
    Folder f(nFolderIdx);
    switch (f.ok ? ClassOfType(f.rec.nType) : 0) {
    case 1:
        return EASMngr_SyncEmailClass(out);
    case 2:
        return EASMngr_SyncCalendarClass(out);
    case 3:
        return EASMngr_SyncTasksClass(out);
    case 4:
        return EASMngr_SyncContactsClass(out);
    default:
        return 1;
    }
}

int32_t EASMngr_CheckFolderWhoseSyncKeyIsZero(void)
{
    auto first = [](int32_t type) {
        EASFolderRec search;
        memset(&search, 0, sizeof(search));
        search.nDBIndex = -1;
        search.nEstimate = -1;
        search.nType = type;
        char zero[] = "0";
        search.pcSyncKey = zero;
        int32_t* list = nullptr;
        int32_t n = FolderAdapt_GetMatchedDBIdList(&search, &list);
        int32_t idx = -1;
        // (the store matches by type; the key is checked on each match)
        for (int32_t i = 0; i < n && idx < 0; ++i) {
            Folder f(list[i]);
            if (f.ok && f.rec.pcSyncKey && strcmp(f.rec.pcSyncKey, "0") == 0)
                idx = list[i];
        }
        free(list);
        return idx;
    };
    int32_t idx = -1;
    switch (g_enReqCode) {
    case EAS_REQ_START_INITIALSYNC:
        if ((idx = first(2)) >= 0) {
            EAS_LOG("[EAS_SessionManager] EASMngr_CheckFolderWhoseSyncKeyIsZero() End - Default "
                    "Inbox --> nFolderDBIndex : %d",
                idx);
        } else if ((idx = first(9)) >= 0) {
            EAS_LOG("[EAS_SessionManager] EASMngr_CheckFolderWhoseSyncKeyIsZero() End - Default "
                    "Contact --> nFolderDBIndex : %d",
                idx);
        } else if ((idx = first(8)) >= 0) {
            EAS_LOG("[EAS_SessionManager] EASMngr_CheckFolderWhoseSyncKeyIsZero() End - Default "
                    "Calendar --> nFolderDBIndex : %d",
                idx);
        } else {
            EAS_LOG("[EAS_SessionManager] EASMngr_CheckFolderWhoseSyncKeyIsZero() End - No 0 "
                    "SyncKey for Default Folders ---> nFolderDBIndex : %d",
                idx);
        }
        break;
    case EAS_REQ_START_FULLSYNC_CONTACT:
        idx = first(9);
        break;
    case EAS_REQ_START_FULLSYNC_CALENDAR:
        idx = first(8);
        break;
    default: {
        Folder f(g_nFolderDBIndex);
        idx = f.ok && f.rec.pcSyncKey && strcmp(f.rec.pcSyncKey, "0") == 0 ? g_nFolderDBIndex : -1;
        break;
    }
    }
    EAS_LOG("[EAS_SessionManager] 2. EASMngr_CheckFolderWhoseSyncKeyIsZero() returns "
            "nFolderDBIndex : %d",
        idx);
    return idx;
}

int32_t EASMngr_IsFetchSession(int32_t nFolderIdx)
{
    if (nFolderIdx < 0 || SQTAdapt_GetDBNum() <= 0)
        return 0;
    Folder f(nFolderIdx);
    if (!f.ok)
        return 0;
    EAS_LOG("[EASMngr_IsFetchSession] pcServerId = %s", f.rec.pcServerId ? f.rec.pcServerId : "");
    char* id = SQTAdapt_SearchSQTItemToBeSynced(f.rec.pcServerId, 3);
    int32_t found = id ? 1 : 0;
    EAS_freemem(&id);
    EAS_LOG("[EASMngr_IsFetchSession] bRet = %d", found);
    return found;
}

int32_t EASMngr_GetClassType(int32_t nFolderIdx)
{
    Folder f(nFolderIdx);
    int32_t c = f.ok ? EASEngine_GetClassFromFolderType(f.rec.nType) : -1;
    EAS_LOG("[EAS_SessionManager] EASMngr_GetClassType() : nFolderDBIndex = %d, enClass = %d",
        nFolderIdx, c);
    return c;
}

int32_t EASMngr_GetClassFolderServerId(EASReqCode code)
{
    int32_t type = DefaultTypeOfGoal(code);
    if (type < 0)
        return -1;
    int32_t* list = nullptr;
    int32_t n = FolderAdapt_GetDBIdList(&list);
    int32_t found = -1;
    for (int32_t i = 0; i < n && found < 0; ++i) {
        Folder f(list[i]);
        if (f.ok && f.rec.nType == type)
            found = list[i];
    }
    free(list);
    return found;
}

int32_t EASMngr_CheckParent(int32_t nFolderIdx)
{
    EAS_LOG("[EAS_TRACE][EASMngr_CheckParent] Start");
    int32_t answer = 0;
    int32_t current = nFolderIdx;
    // A parent chain is finite; the bound guards against a loop in a damaged store.
    for (int32_t depth = 0; depth < 64 && FolderAdapt_GetDBNum() > 0; ++depth) {
        Folder f(current);
        if (!f.ok || !f.rec.pcParentId || strcmp(f.rec.pcParentId, "0") == 0
            || !f.rec.pcParentId[0])
            break;
        int32_t parent = FolderAdapt_SearchServerId(f.rec.pcParentId);
        Folder p(parent);
        if (!p.ok)
            break;
        if (p.rec.nType >= 2 && p.rec.nType <= 11) {
            answer = EASMngr_CheckFolderIfItShouldBeSynced(parent);
            break;
        }
        current = parent;
    }
    EAS_LOG("[EAS_TRACE][EASMngr_CheckParent] End");
    return answer;
}

int32_t EASMngr_CheckFolderIfItShouldBeSynced(int32_t nFolderIdx)
{
    EAS_LOG("[EAS_TRACE][EASMngr_CheckFolderIfItShouldBeSynced] Start");
    Folder f(nFolderIdx);
    EASSessionData* s = g_pstSessionData;
    if (!f.ok || !s)
        return 0;
    int32_t type = f.rec.nType;
    // (one switch a folder type, types from 1 on)
    bool typeOn = type >= 1 && type <= EAS_SYNC_FOLDER_TYPES && s->abSyncFolderType[type - 1] == 1;
    bool yes = false;
    switch (type) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 12:
        yes = s->bSyncEmail == 1 && typeOn;
        break;
    case 7:
        yes = s->bSyncTasks == 1 && typeOn;
        break;
    case 8:
        yes = s->bSyncCalendar == 1 && typeOn;
        break;
    case 9:
        yes = s->bSyncContacts == 1 && typeOn;
        break;
    case 13:
        yes = s->bSyncCalendar == 1 && typeOn && EASMngr_CheckParent(nFolderIdx);
        break;
    case 14:
        yes = s->bSyncContacts == 1 && typeOn && EASMngr_CheckParent(nFolderIdx);
        break;
    case 15:
        yes = s->bSyncTasks == 1 && typeOn && EASMngr_CheckParent(nFolderIdx);
        break;
    default:
        break;
    }
    const char* key = f.rec.pcSyncKey ? f.rec.pcSyncKey : "";
    const char* prev = f.rec.pcPrevSyncKey ? f.rec.pcPrevSyncKey : "";
    if (strcmp(key, prev) != 0)
        g_bRecoverySession = 1;
    EAS_LOG("[EAS_TRACE][EASMngr_CheckFolderIfItShouldBeSynced] End");
    return yes ? 1 : 0;
}

int32_t EASMngr_CopyPIMClassItemsToSQTDB(int32_t)
{
    EAS_LOG("[EAS_TRACE][EASMngr_CopyPIMClassItemsToSQTDB] Start");
    Folder f(g_nFolderDBIndex);
    EASSessionData* s = g_pstSessionData;
    int32_t result = 1;
    if (f.ok && s) {
        if (f.rec.nType == 8 && s->bSyncCalendar == 1)
            result = CalendarAdapt_InitialSQTDBUpdate() ? 1 : 2;
        else if (f.rec.nType == 9 && s->bSyncContacts == 1)
            result = ContactAdapt_InitialSQTDBUpdate() ? 1 : 2;
        else if (f.rec.nType == 7 && s->bSyncTasks == 1)
            result = TaskAdapt_InitialSQTDBUpdate() ? 1 : 2;
    }
    EAS_LOG("[EAS_TRACE][EASMngr_CopyPIMClassItemsToSQTDB] End");
    return result;
}

} // extern "C"

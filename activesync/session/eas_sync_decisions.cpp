// Folder and item synchronisation decisions in the form this build needs: the initial
// synchronisation walks the default mail, calendar and contacts folders whose key is "0", and
// a class synchronisation first sends the device's own changes from the sync queue, then
// repeats Sync on its folder until an answer brings no command. The decisions' own module
// (estimates, per-class rules) replaces the weak forms.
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

#define EAS_WEAK __attribute__((weak))

namespace {
int32_t s_lastSyncedFolder = -1; // folder of the last Sync built by EASMngr_SyncItems

int32_t ClassOfReq(EASReqCode code)
{
    switch (code) {
    case EAS_REQ_START_FULLSYNC_EMAIL:
        return 0;
    case EAS_REQ_START_FULLSYNC_CONTACT:
        return 3;
    case EAS_REQ_START_FULLSYNC_CALENDAR:
        return 1;
    case EAS_REQ_START_FULLSYNC_TASK:
        return 2;
    default:
        return -1;
    }
}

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
                SQTAdapt_DropSent(n->pcId);
            }
        }
    }
    SQTAdapt_RestoreSent();
}

bool ClassSwitchedOn(int32_t nClass)
{
    EASSessionData* s = g_pstSessionData;
    if (!s)
        return false;
    switch (nClass) {
    case 0:
        return s->bSyncEmail == 1;
    case 1:
        return s->bSyncPIM == 1 && s->bSyncCalendar == 1;
    case 2:
        return s->bSyncPIM == 1 && s->bSyncTasks == 1;
    case 3:
        return s->bSyncPIM == 1 && s->bSyncContacts == 1;
    default:
        return false;
    }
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
    SQTAdapt_RestoreSent();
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

EAS_WEAK int32_t EASMngr_SyncItems(int32_t nFolderIdx, const EASMngrOut* out)
{
    if (nFolderIdx < 0 || !out)
        return 0;
    // Changes made on the device go first, in a Sync of their own.
    if (SQTAdapt_GetDBNum() > 0) {
        EASSyncClientItems* lists
            = static_cast<EASSyncClientItems*>(EAS_malloc(sizeof(EASSyncClientItems)));
        if (!lists)
            return 2;
        int32_t c = EASMngr_CheckClientItemToBeSynced(&lists);
        bool any = lists->pstChange || lists->pstDelete || lists->pstAdd || lists->pstFetch;
        int32_t result = c == 2 ? 2 : 0;
        if (c == 1 && any) {
            EASReqBuildRet r = EASEngine_StartRequest("Sync", nFolderIdx, 2, lists, g_pstEASReqData,
                out->ppcLine, out->pulLineLen, out->ppcHdr, out->pulHdrLen, out->ppBody,
                out->pulBodyLen);
            if (r != enReqBuild_Ready) {
                EAS_LOG("[EAS_SessionManager] EASMngr_SyncItems() - the client's changes cannot be "
                        "sent");
                Requeue(nFolderIdx, lists);
            }
            result = r == enReqBuild_Ready ? 1 : 2;
        }
        EASMngr_FreeClientSyncList(&lists);
        if (result != 0) {
            s_lastSyncedFolder = result == 1 ? nFolderIdx : -1;
            return result;
        }
    }
    if (s_lastSyncedFolder == nFolderIdx && g_bSyncRespEmptyCmd == 1) {
        s_lastSyncedFolder = -1;
        return 5; // the folder has nothing more to bring
    }
    EASReqBuildRet r = EASEngine_StartRequest("Sync", nFolderIdx, 3, nullptr, g_pstEASReqData,
        out->ppcLine, out->pulLineLen, out->ppcHdr, out->pulHdrLen, out->ppBody, out->pulBodyLen);
    if (r != enReqBuild_Ready)
        return 0;
    s_lastSyncedFolder = nFolderIdx;
    return 1;
}

EAS_WEAK int32_t EASMngr_CheckFolderWhoseSyncKeyIsZero(void)
{
    static const int32_t order[] = {0, 3, 1}; // mail, contacts, calendar
    for (int32_t c : order) {
        if (!ClassSwitchedOn(c))
            continue;
        char* coll = FolderAdapt_GetClassCollectionID(c);
        int32_t folder = coll ? FolderAdapt_SearchServerId(coll) : -1;
        EAS_freemem(&coll);
        EASFolderRec rec;
        if (folder < 0 || !FolderAdapt_LoadDBRec(folder, &rec))
            continue;
        bool zero = rec.pcSyncKey && strcmp(rec.pcSyncKey, "0") == 0;
        FolderAdapt_FreeAllocatedDBFields(&rec);
        if (zero)
            return folder;
    }
    return -1;
}

int32_t EASMngr_IsFetchSession(int32_t nFolderIdx)
{
    if (nFolderIdx < 0 || SQTAdapt_GetDBNum() <= 0)
        return 0;
    EASFolderRec rec;
    if (!FolderAdapt_LoadDBRec(nFolderIdx, &rec))
        return 0;
    EAS_LOG("[EASMngr_IsFetchSession] pcServerId = %s", rec.pcServerId ? rec.pcServerId : "");
    char* id = SQTAdapt_SearchSQTItemToBeSynced(rec.pcServerId, 3);
    FolderAdapt_FreeAllocatedDBFields(&rec);
    int32_t found = id ? 1 : 0;
    EAS_freemem(&id);
    EAS_LOG("[EASMngr_IsFetchSession] bRet = %d", found);
    return found;
}

EAS_WEAK int32_t EASMngr_GetClassType(int32_t nFolderIdx)
{
    EASFolderRec rec;
    if (nFolderIdx < 0 || !FolderAdapt_LoadDBRec(nFolderIdx, &rec))
        return -1;
    int32_t c = EASEngine_GetClassFromFolderType(rec.nType);
    FolderAdapt_FreeAllocatedDBFields(&rec);
    return c;
}

EAS_WEAK int32_t EASMngr_GetClassFolderServerId(EASReqCode code)
{
    char* coll = FolderAdapt_GetClassCollectionID(ClassOfReq(code));
    int32_t folder = coll ? FolderAdapt_SearchServerId(coll) : -1;
    EAS_freemem(&coll);
    return folder;
}

EAS_WEAK int32_t EASMngr_CheckFolderIfItShouldBeSynced(int32_t nFolderIdx)
{
    return nFolderIdx >= 0 ? 1 : 0;
}
EAS_WEAK int32_t EASMngr_CopyPIMClassItemsToSQTDB(int32_t) { return 1; }
} // extern "C"

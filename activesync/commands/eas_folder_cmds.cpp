// Folder hierarchy commands: FolderSync brings the account's folders up to date with the
// server's, FolderCreate/Delete/Update change one folder. A FolderSync child that arrives
// before its parent waits in a small buffer until the parent exists.
#include <string.h>

#include "eas_commands.h"
#include "eas_folder_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"

namespace {

constexpr int kBufferSlots = 100;
EASFolderRec g_stTempFolderRecBuffer[kBufferSlots];

// Remembered request values (they point into the request data, alive until the answer).
const char* s_createParent = nullptr;
const char* s_createName = nullptr;
const char* s_deleteServerId = nullptr;
const char* s_updateServerId = nullptr;
const char* s_updateParent = nullptr;
const char* s_updateName = nullptr;

using eas_xml::Is;

// The element at i is name and carries a non-empty value.
const char* ValueOf(const EASXMLData* d, int32_t i, const char* name)
{
    if (!Is(d, i, name))
        return nullptr;
    const char* v = d->pstElemInfo[i].pcValue;
    return (v && *v) ? v : nullptr;
}

bool ParentStored(const char* parent)
{
    return !parent || !*parent || strcmp(parent, "0") == 0
        || FolderAdapt_SearchServerId(parent) >= 0;
}

EASResp ReplaceSyncKey(const char* key)
{
    char* copy = EAS_strdup(key);
    if (!copy)
        return enEASResp_ClientError;
    if (g_pstSessionData) {
        EAS_freemem(&g_pstSessionData->pcSessionSyncKey);
        g_pstSessionData->pcSessionSyncKey = copy;
    } else {
        EAS_freemem(&copy);
    }
    return enEASResp_Success;
}

EASWbxmlDoc* StartHierarchyDoc(const char* root)
{
    if (!g_pstSessionData || !g_pstSessionData->pcSessionSyncKey)
        return nullptr;
    EASWbxmlDoc* d = EASCvt_BuildWbxml_Init();
    if (!d)
        return nullptr;
    EASDoc_Open(d, root);
    EASDoc_Text(d, "FolderHierarchy:SyncKey", g_pstSessionData->pcSessionSyncKey);
    return d;
}

EASResp MapStatus(int32_t status, const int32_t* list, int32_t count, int32_t base)
{
    for (int32_t i = 0; i < count; ++i)
        if (list[i] == status)
            return base + i;
    return enEASResp_UnknownStatus;
}

} // namespace

extern "C" {

void FolderSync_InitFolderBuffer(void)
{
    for (auto& slot : g_stTempFolderRecBuffer)
        FolderAdapt_FreeAllocatedDBFields(&slot);
    memset(g_stTempFolderRecBuffer, 0, sizeof(g_stTempFolderRecBuffer));
}

int32_t FolderSync_FindEmptyBufferIndex(void)
{
    for (int i = 0; i < kBufferSlots; ++i) {
        const EASFolderRec& s = g_stTempFolderRecBuffer[i];
        if (!s.pcServerId && !s.pcParentId && !s.pcDisplayName)
            return i;
    }
    return -1;
}

void FolderSync_SaveFolderInTempBuffer(int32_t nSlot, const char* pcServerId,
    const char* pcParentId, const char* pcName, int32_t nType)
{
    if (nSlot < 0 || nSlot >= kBufferSlots)
        return;
    EASFolderRec& s = g_stTempFolderRecBuffer[nSlot];
    FolderAdapt_FreeAllocatedDBFields(&s);
    s.pcServerId = EAS_strdup(pcServerId);
    s.pcParentId = EAS_strdup(pcParentId);
    s.pcDisplayName = EAS_strdup(pcName);
    s.nType = nType;
}

int32_t FolderSync_ChildFolderExistsInBuff(const char* pcServerId)
{
    if (!pcServerId)
        return -1;
    for (int i = 0; i < kBufferSlots; ++i) {
        const EASFolderRec& s = g_stTempFolderRecBuffer[i];
        if (s.pcParentId && strcmp(s.pcParentId, pcServerId) == 0)
            return i;
    }
    return -1;
}

void FolderSync_ClearChildFolderInTempBuffer(const char* pcServerId)
{
    if (!pcServerId)
        return;
    for (auto& s : g_stTempFolderRecBuffer) {
        if (s.pcParentId && strcmp(s.pcParentId, pcServerId) == 0) {
            FolderAdapt_FreeAllocatedDBFields(&s);
            memset(&s, 0, sizeof(s));
        }
    }
}

void FolderSync_CreateFolder(
    const char* pcServerId, const char* pcParentId, const char* pcName, int32_t nType)
{
    if (!ParentStored(pcParentId)) {
        int32_t slot = FolderSync_FindEmptyBufferIndex();
        if (slot >= 0)
            FolderSync_SaveFolderInTempBuffer(slot, pcServerId, pcParentId, pcName, nType);
        return;
    }
    int32_t id = FolderAdapt_AddFolder(pcServerId, pcParentId, pcName, nType);
    if (id <= 0) {
        // A folder that is not stored takes its waiting subtree with it, level by level.
        int32_t child;
        while ((child = FolderSync_ChildFolderExistsInBuff(pcServerId)) >= 0) {
            EASFolderRec rec = g_stTempFolderRecBuffer[child];
            memset(&g_stTempFolderRecBuffer[child], 0, sizeof(EASFolderRec));
            FolderSync_ClearChildFolderInTempBuffer(rec.pcServerId);
            FolderAdapt_FreeAllocatedDBFields(&rec);
        }
        return;
    }
    int32_t child;
    while ((child = FolderSync_ChildFolderExistsInBuff(pcServerId)) >= 0) {
        EASFolderRec rec = g_stTempFolderRecBuffer[child];
        memset(&g_stTempFolderRecBuffer[child], 0, sizeof(EASFolderRec));
        FolderSync_CreateFolder(rec.pcServerId, rec.pcParentId, rec.pcDisplayName, rec.nType);
        FolderAdapt_FreeAllocatedDBFields(&rec);
    }
}

EASWbxmlDoc* FolderSync_BuildReqBody(void)
{
    EASWbxmlDoc* d = StartHierarchyDoc("FolderHierarchy:FolderSync");
    EASDoc_Close(d, "FolderHierarchy:FolderSync");
    return d;
}

EASWbxmlDoc* FolderCreate_BuildReqBody(const char* pcParentId, const char* pcName)
{
    EASWbxmlDoc* d = StartHierarchyDoc("FolderHierarchy:FolderCreate");
    if (!d)
        return nullptr;
    EASDoc_Text(d, "FolderHierarchy:ParentId", pcParentId);
    EASDoc_Text(d, "FolderHierarchy:DisplayName", pcName);
    EASDoc_Text(d, "FolderHierarchy:Type", "12");
    EASDoc_Close(d, "FolderHierarchy:FolderCreate");
    s_createParent = pcParentId;
    s_createName = pcName;
    return d;
}

EASWbxmlDoc* FolderDelete_BuildReqBody(const char* pcServerId)
{
    EASWbxmlDoc* d = StartHierarchyDoc("FolderHierarchy:FolderDelete");
    if (!d)
        return nullptr;
    EASDoc_Text(d, "FolderHierarchy:ServerId", pcServerId);
    EASDoc_Close(d, "FolderHierarchy:FolderDelete");
    s_deleteServerId = pcServerId;
    return d;
}

EASWbxmlDoc* FolderUpdate_BuildReqBody(
    const char* pcServerId, const char* pcParentId, const char* pcName)
{
    EASWbxmlDoc* d = StartHierarchyDoc("FolderHierarchy:FolderUpdate");
    if (!d)
        return nullptr;
    EASDoc_Text(d, "FolderHierarchy:ServerId", pcServerId);
    EASDoc_Text(d, "FolderHierarchy:ParentId", pcParentId);
    EASDoc_Text(d, "FolderHierarchy:DisplayName", pcName);
    EASDoc_Close(d, "FolderHierarchy:FolderUpdate");
    s_updateServerId = pcServerId;
    s_updateParent = pcParentId;
    s_updateName = pcName;
    return d;
}

static EASResp FolderSyncWalk(EASXMLData* d)
{
    const char* status = ValueOf(d, 1, "Status");
    if (!status)
        return enEASResp_BadResponse;
    int32_t st = EAS_atoi(status);
    if (st >= 6 && st <= 12)
        return 40 + (st - 6);
    if (st != 1)
        return enEASResp_UnknownStatus;
    const char* key = ValueOf(d, 2, "SyncKey");
    if (!key)
        return enEASResp_BadResponse;
    if (ReplaceSyncKey(key) != enEASResp_Success)
        return enEASResp_ClientError;
    const char* count = ValueOf(d, 4, "Count");
    if (!Is(d, 3, "Changes") || !count)
        return enEASResp_BadResponse;
    if (EAS_atoi(count) == 0) {
        g_bFolderSync = 1;
        return enEASResp_Success;
    }
    g_bFolderChange = 1;
    for (int32_t i = 5; i < d->nCount;) {
        if (Is(d, i, "Add") || Is(d, i, "Update")) {
            const char* sid = ValueOf(d, i + 1, "ServerId");
            const char* pid = ValueOf(d, i + 2, "ParentId");
            const char* name = ValueOf(d, i + 3, "DisplayName");
            const char* type = ValueOf(d, i + 4, "Type");
            if (!sid || !pid || !name || !type)
                return enEASResp_BadResponse;
            int32_t t = EAS_atoi(type);
            if (Is(d, i, "Add")) {
                if (!FolderAdapt_CheckDuplication(sid, pid, name, t))
                    FolderSync_CreateFolder(sid, pid, name, t);
            } else {
                (void)FolderAdapt_UpdateFolder(sid, pid, name, t);
            }
            i += 5;
        } else if (Is(d, i, "Delete")) {
            const char* sid = ValueOf(d, i + 1, "ServerId");
            if (!sid)
                return enEASResp_BadResponse;
            FolderAdapt_DeleteFolder(sid);
            i += 2;
        } else {
            ++i;
        }
    }
    g_bFolderSync = 1;
    return enEASResp_Success;
}

EASResp FolderSync_ProcessResponse(EASXMLData* d)
{
    FolderSync_InitFolderBuffer();
    EASResp r = FolderSyncWalk(d);
    FolderSync_InitFolderBuffer();
    return r;
}

EASResp FolderCreate_ProcessResponse(EASXMLData* d)
{
    const char* status = ValueOf(d, 1, "Status");
    if (!status)
        return enEASResp_BadResponse;
    int32_t st = EAS_atoi(status);
    if (st == 1) {
        const char* key = ValueOf(d, 2, "SyncKey");
        if (!key)
            return enEASResp_BadResponse;
        if (ReplaceSyncKey(key) != enEASResp_Success)
            return enEASResp_ClientError;
        const char* sid = ValueOf(d, 3, "ServerId");
        if (!sid)
            return enEASResp_BadResponse;
        if (FolderAdapt_AddFolder(sid, s_createParent, s_createName, 12) <= 0)
            return enEASResp_ClientError;
        g_bFolderChange = 1;
        return enEASResp_Success;
    }
    static const int32_t list[] = {2, 5, 6, 7, 8, 9, 10, 11};
    return MapStatus(st, list, 8, 20);
}

EASResp FolderDelete_ProcessResponse(EASXMLData* d)
{
    const char* status = ValueOf(d, 1, "Status");
    if (!status)
        return enEASResp_BadResponse;
    int32_t st = EAS_atoi(status);
    if (st == 1) {
        const char* key = ValueOf(d, 2, "SyncKey");
        if (!key)
            return enEASResp_BadResponse;
        if (ReplaceSyncKey(key) != enEASResp_Success)
            return enEASResp_ClientError;
        FolderAdapt_DeleteFolder(s_deleteServerId);
        return enEASResp_Success;
    }
    static const int32_t list[] = {3, 4, 6, 7, 8, 9, 10, 11};
    return MapStatus(st, list, 8, 30);
}

EASResp FolderUpdate_ProcessResponse(EASXMLData* d)
{
    const char* status = ValueOf(d, 1, "Status");
    if (!status)
        return enEASResp_BadResponse;
    int32_t st = EAS_atoi(status);
    if (st == 1) {
        const char* key = ValueOf(d, 2, "SyncKey");
        if (!key)
            return enEASResp_BadResponse;
        if (ReplaceSyncKey(key) != enEASResp_Success)
            return enEASResp_ClientError;
        (void)FolderAdapt_UpdateFolder(s_updateServerId, s_updateParent, s_updateName, 12);
        return enEASResp_Success;
    }
    if (st >= 2 && st <= 11)
        return 50 + (st - 2);
    return enEASResp_UnknownStatus;
}

} // extern "C"

// Services of the session manager that outlive one session: the Ping heartbeat interval that
// adapts to the network (its slots live in the session file), the wipe of the synchronised
// PIM data and sync queue, and the backup of a request that provisioning interrupted.
#include <string.h>

#include <initializer_list>

#include "eas_commands.h"
#include "eas_email_adapt.h"
#include "eas_session.h"
#include "eas_timers.h"
#include "eas_folder_adapt.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_session_manager.h"

namespace {

// Heartbeat slots of the session file.
enum : int32_t {
    kSlotStart = 0,
    kSlotRaised = 1,
    kSlotLimit = 2,
    kSlotStep = 3,
    kSlotCurrent = 4,
    kSlotHold = 5,
    kSlotCounter = 6,
};
constexpr int32_t kHoldSteps = 5;

int32_t Slot(int32_t n) { return SessionDataAdapt_GetHeartbeatAdjustData(n); }
void Put(int32_t n, int32_t v) { (void)SessionDataAdapt_UpdateHBStatusInDB(n, v); }

void Mirror(int32_t interval)
{
    if (g_pstSessionData)
        g_pstSessionData->nHeartBeatInterval = interval;
}

// A Ping came back expired without changes: one step longer, up to the limit.
void Raise()
{
    int32_t current = Slot(kSlotCurrent), step = Slot(kSlotStep), limit = Slot(kSlotLimit);
    int32_t hold = Slot(kSlotHold), counter = Slot(kSlotCounter);
    if (current == -1 || step == -1 || limit == -1 || hold == -1 || counter == -1) {
        if (current >= 0)
            Mirror(current);
        return;
    }
    auto next = [&] { return current + step > limit ? current : current + step; };
    int32_t interval = current;
    if (hold != 1) {
        interval = next();
        Put(kSlotCurrent, interval);
        Put(kSlotHold, hold);
        Put(kSlotCounter, counter);
    } else if (counter + 1 != kHoldSteps) {
        Put(kSlotHold, 1);
        Put(kSlotCounter, counter + 1);
    } else {
        interval = next();
        Put(kSlotCurrent, interval);
        Put(kSlotHold, 0);
        Put(kSlotCounter, 0);
    }
    Mirror(interval);
}

// The server rejected the interval and named the one it allows.
void ServerLimit(int32_t value)
{
    int32_t current = Slot(kSlotCurrent), hold = Slot(kSlotHold), counter = Slot(kSlotCounter);
    if (value < current) {
        Put(kSlotCurrent, value);
        Put(kSlotLimit, value);
    } else if (value > current) {
        Put(kSlotCurrent, value);
        Put(kSlotRaised, value);
    }
    if (hold == 1 && counter > 0)
        Put(kSlotCounter, 0);
    Mirror(value);
}

// The heartbeat timer fired before the Ping's answer: back to the starting interval.
void Reset()
{
    int32_t start = Slot(kSlotStart), hold = Slot(kSlotHold), counter = Slot(kSlotCounter);
    Put(kSlotCurrent, start);
    if (hold == 1 && counter > 0)
        Put(kSlotCounter, 0);
    Mirror(start);
}

// A copy of text (length len) into len + 1 zeroed bytes; false when it could not be made.
bool CopyText(const char* text, uint32_t len, char** out, uint32_t* outLen)
{
    if (!text || !len)
        return true;
    char* copy = static_cast<char*>(EAS_malloc(len + 1));
    if (!copy)
        return false;
    memcpy(copy, text, len);
    *out = copy;
    *outLen = len;
    return true;
}

} // namespace

extern "C" {

void EASMngr_AdjustHeartbeatInterval(int32_t nMode, int32_t nValue)
{
    if (nMode == 1 && nValue == 0)
        Raise();
    else if (nMode == 0 && nValue > 0)
        ServerLimit(nValue);
    else
        Reset();
    EAS_LOG("[EAS_SessionManager] EASMngr_AdjustHeartbeatInterval(%d, %d) : interval = %d", nMode,
        nValue, Slot(kSlotCurrent));
}

void EASMngr_WipeEASData(void)
{
    EAS_LOG("[EAS_SessionManager] EASMngr_WipeEASData() Start");
    ContactAdapt_ClearDB();
    CalendarAdapt_ClearDB();
    TaskAdapt_ClearDB();
    for (int32_t c : {0, 3, 1, 2})
        SQTAdapt_ClearDB(c);
    if (g_bEnableLog) {
        EAS_LOG("***********************************************************************");
        EAS_LOG("[EAS_SessionManager] EASMngr_WipeEASData() End : Folder DB Num = %d",
            FolderAdapt_GetDBNum());
        EAS_LOG("[EAS_SessionManager] EASMngr_WipeEASData() End : SQT DB Num = %d",
            SQTAdapt_GetDBNum());
        EAS_LOG("[EAS_SessionManager] EASMngr_WipeEASData() End : Email DB Num = %d",
            EmailAdapt_GetRxDBNum());
        EAS_LOG("[EAS_SessionManager] EASMngr_WipeEASData() End : Contact DB Num = %d",
            EASItemStore_Count(3));
        EAS_LOG("[EAS_SessionManager] EASMngr_WipeEASData() End : Calendar DB Num = %d",
            EASItemStore_Count(1));
        EAS_LOG("[EAS_SessionManager] EASMngr_WipeEASData() End : Task DB Num = %d",
            EASItemStore_Count(2));
        EAS_LOG("***********************************************************************");
    }
    EASMngr_FreeSessionData();
    ProcessEASFreeEASReqData(&g_pstEASReqData);
    g_bFolderSync = 0;
    g_bFolderChange = 0;
    g_bIsFolderManagement = 0;
    g_bGetItemEstimate = 0;
    g_bSentPingReq = 0;
    g_bSyncRespEmptyCmd = 0;
    g_bPingResponseWithNoUpdate = 0;
    g_enReqCode = 0;
    g_nChangedFolderIdx = -1;
    g_nFolderDBIndex = -1;
}

int32_t EASMngr_BackupSessionDataForResumeProvision(void)
{
    EAS_LOG("[Prov_Rev]");
    EAS_LOG("[Prov_Rev] ***********************************************************");
    EASSessionData* s = g_pstSessionData;
    if (!s)
        return 0;
    EASBackupData* b = static_cast<EASBackupData*>(EAS_malloc(sizeof(EASBackupData)));
    if (!b)
        return 0;
    if (s->pstEASBackupData) {
        ProcessEASFreeEASReqData(&s->pstEASBackupData->pstReqDataBackup);
        EAS_freemem(&s->pstEASBackupData);
    }
    s->pstEASBackupData = b;
    int32_t result = 1;
    b->nEASOperationState = s->enState;
    if (g_nReqCode == EAS_REQ_SERVER_RESPONSE)
        g_nReqCode = EAS_REQ_START_PING;
    b->nEASReqCode = static_cast<EASReqCode>(g_nReqCode);
    EAS_LOG("[Prov_Rev] EASMngr_Backup() : g_pstSessionData->pstEASBackupData->nEASOperationState "
            "= %d",
        b->nEASOperationState);
    EAS_LOG("[Prov_Rev] EASMngr_Backup() : g_pstSessionData->pstEASBackupData->nEASReqCode = %d",
        b->nEASReqCode);
    EAS_LOG(
        "[Prov_Rev] EASMngr_Backup() : g_pstEASReqData = %p", static_cast<void*>(g_pstEASReqData));
    if (const EASReqData* r = g_pstEASReqData) {
        EASReqData* c = static_cast<EASReqData*>(EAS_malloc(sizeof(EASReqData)));
        if (!c) {
            result = 0;
        } else {
            b->pstReqDataBackup = c;
            bool ok = CopyText(r->pcServerID, r->ulServerIDLen, &c->pcServerID, &c->ulServerIDLen);
            ok = CopyText(r->pcSearchString, r->ulSearchStringLen, &c->pcSearchString,
                     &c->ulSearchStringLen)
                && ok;
            ok = CopyText(r->pcFilePath, r->ulFilePathLen, &c->pcFilePath, &c->ulFilePathLen) && ok;
            ok = CopyText(r->pcFileName, r->ulFileNameLen, &c->pcFileName, &c->ulFileNameLen) && ok;
            ok = CopyText(r->pcParentId, r->ulParentIdLen, &c->pcParentId, &c->ulParentIdLen) && ok;
            ok = CopyText(
                     r->pcDisplayName, r->ulDisplayNameLen, &c->pcDisplayName, &c->ulDisplayNameLen)
                && ok;
            if (!ok)
                result = 0;
            c->enUserMeetingResp = r->enUserMeetingResp;
            c->bIsAcknowledged = r->bIsAcknowledged;
            c->nAckPolicyStatus = r->nAckPolicyStatus;
            c->nAckRemoteWipeSatus = r->nAckRemoteWipeSatus;
        }
    }
    if (const EASPolicyData* p = stRespProvisionData.pstSecurityPolicyData) {
        int32_t version = p->anWord[EAS_POLICY_PROTO_VERSION];
        int32_t value
            = version == 0 ? p->anWord[EAS_POLICY_SECURITY] : p->anWord[EAS_POLICY_DEVICE_PASSWORD];
        if (version == 0)
            b->bEnforceSecurity = value == 0 ? 1 : 0;
        else if (version > 0)
            b->bEnforceSecurity = value == 1 ? 1 : 0;
    }
    EAS_LOG("[Prov_Rev] EASMngr_Backup() : bResult = %d", result);
    EAS_LOG("[Prov_Rev] ***********************************************************");
    EAS_LOG("[Prov_Rev]");
    return result;
}

// reach-kept: release of a provisioning answer; nothing here holds one
void EASMngr_FreeProvRespData(EASProvDocData* pstDoc)
{
    if (!pstDoc)
        return;
    for (int32_t i = 0; pstDoc->pstEntry && i < pstDoc->nCount; ++i) {
        EASProvDocEntry* e = &pstDoc->pstEntry[i];
        EAS_freemem(&e->pcName);
        for (int32_t k = 0; e->ppcParams && k < 2 * e->nParamCount; ++k)
            EAS_freemem(&e->ppcParams[k]);
        EAS_freemem(&e->ppcParams);
    }
    EAS_freemem(&pstDoc->pstEntry);
    EAS_freemem(&pstDoc);
}

// reach-kept: folder-change check that nothing in this system calls
int32_t EASMngr_CheckPIMSyncFolderChanged(EASPingResp* pstResp)
{
    if (!pstResp)
        return -1;
    int32_t n = pstResp->nFolderCount;
    char** kept = n > 0 ? static_cast<char**>(EAS_malloc(static_cast<uint32_t>(sizeof(char*) * n)))
                        : nullptr;
    if (n > 0 && !kept)
        return -1;
    int32_t count = 0;
    for (int32_t i = 0; i < n && pstResp->ppcFolderId && pstResp->ppcFolderId[i]; ++i) {
        const char* id = pstResp->ppcFolderId[i];
        int32_t c = EASMngr_GetClassType(FolderAdapt_SearchServerId(id));
        if (c == 3) {
            (void)ContactAdapt_ContactSyncRequestToSyncManager(3);
        } else if (c == 1) {
            (void)CalendarAdapt_CalendarSyncRequestToSyncManager(1);
        } else {
            kept[count] = EAS_strdup(id);
            if (!kept[count]) {
                for (int32_t k = 0; k < count; ++k)
                    EAS_freemem(&kept[k]);
                EAS_freemem(&kept);
                return -1;
            }
            ++count;
        }
    }
    for (int32_t i = 0; pstResp->ppcFolderId && i < n; ++i)
        EAS_freemem(&pstResp->ppcFolderId[i]);
    EAS_freemem(&pstResp->ppcFolderId);
    pstResp->ppcFolderId = kept;
    pstResp->nFolderCount = count;
    return count;
}

} // extern "C"

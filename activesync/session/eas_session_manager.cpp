// Session manager main step. Each call takes the previous answer apart through the engine,
// moves the session state on and builds the next request; the result tells the dispatcher
// whether to send, ping, end, restart, provision or report an error. The session record is
// saved (and freed) on every path that ends the session.
#include "eas_session_manager.h"

#include <string.h>

#include "eas_commands.h"
#include "eas_email_adapt.h"
#include "eas_engine.h"
#include "eas_folder_adapt.h"
#include "eas_session.h"
#include "eas_timers.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"

namespace {

// State of one EASMngr_Main call. The pointers in out belong to the caller, an empty cmd means
// that no command was named, and msgIdx -1 means no message. The longest command name,
// MeetingResponse, needs 16 of the 20 bytes.
struct Step {
    EASMngrOut out;
    char cmd[20];
    int32_t msgIdx;
};

void SetState(EASSessionState s)
{
    // The global copy keeps the state readable after the session record has been saved and freed.
    if (g_pstSessionData)
        g_pstSessionData->enState = s;
    g_nSessionMngrState = s;
}
int32_t State() { return g_pstSessionData ? g_pstSessionData->enState : 0; }

void Save() { (void)EASMngr_SaveSessionData(); }

bool Build(Step& st, const char* cmd, int32_t idx, int32_t kind, EASReqData* data)
{
    // The global state is brought up to date before the engine is called. idx is -1 for requests
    // without a folder or message; kind is 0 for plain commands, 1 for the first sync of a folder
    // and 4 when more items are available.
    if (g_pstSessionData)
        g_nSessionMngrState = g_pstSessionData->enState;
    return EASEngine_StartRequest(cmd, idx, kind, nullptr, data, st.out.ppcLine, st.out.pulLineLen,
               st.out.ppcHdr, st.out.pulHdrLen, st.out.ppBody, st.out.pulBodyLen)
        == enReqBuild_Ready;
}

EASSessionMngrRet End(EASSessionMngrRet r)
{
    EAS_LOG("[EAS_TRACE][EASMngr_Main] EASMngr_Main() End - enSessionMngrResult : %d", r);
    return r;
}

EASSessionMngrRet ErrorMapping(EASSessionMngrRet r, int32_t e)
{
    // The result passed in is written to the log and then replaced by what the engine's result e
    // maps to. With e = 25, for instance, the caller gets 19 whatever r was.
    EAS_LOG("[EAS_TRACE][EASMngr_Main] Error case - enSessionMngrResult = %d", r);
    EAS_LOG("[EAS_TRACE][EASMngr_Main] Error case - 1 enEASEngRespResult = %d", e);
    r = EASMngr_ProcessServerRespErr(e);
    EAS_LOG("[EAS_TRACE][EASMngr_Main] Error case - 2 enSessionMngrResult = %d", r);
    Save();
    return End(r);
}

EASSessionMngrRet BuildFailure()
{
    Save();
    SessionDBAdapt_InitDB();
    return enSessionMngrRet_Error;
}

void ClassDone()
{
    EASSessionData* s = g_pstSessionData;
    if (!s)
        return;
    // Classes are numbered 0 mail, 1 calendar, 2 tasks and 3 contacts throughout this code. The
    // flags set here are read at the next session start to see whether an enabled class still
    // lacks its full sync.
    switch (EASMngr_GetClassType(g_nFolderDBIndex)) {
    case 0:
        s->bEmailFullSyncOver = 1;
        EAS_LOG("[EAS_TRACE][EAS_SessionManager] EASMngr_Main() - Email Full Sync Over");
        if (g_pstEASReqData && g_pstEASReqData->pcServerID)
            FolderAdapt_UpdateTime(g_pstEASReqData->pcServerID);
        break;
    case 1:
        s->bCalendarFullSyncOver = 1;
        EAS_LOG("[EAS_TRACE][EAS_SessionManager] EASMngr_Main() - Calendar Full Sync Over");
        break;
    case 2:
        s->bTasksFullSyncOver = 1;
        EAS_LOG("[EAS_TRACE][EAS_SessionManager] EASMngr_Main() - Task Full Sync Over");
        break;
    case 3:
        s->bContactsFullSyncOver = 1;
        EAS_LOG("[EAS_TRACE][EAS_SessionManager] EASMngr_Main() - Contacts Full Sync Over");
        break;
    default:
        break;
    }
    // Ends the use of the session record, so s must not be touched after this.
    Save();
}

EASSessionMngrRet BuildPing(Step& st)
{
    // The state is PING while the request is built and IDLE before the save, so the stored record
    // does not claim a ping in progress. g_bSentPingReq is raised after a successful build;
    // otherwise Idle would wait for an answer to a ping that was not sent.
    SetState(EAS_STATE_PING);
    if (!Build(st, "Ping", -1, 0, nullptr)) {
        Save();
        return ErrorMapping(enSessionMngrRet_Unknown, enEASResp_Success);
    }
    *st.out.pnSendKind = 2;
    g_bSentPingReq = 1;
    SetState(EAS_STATE_IDLE);
    Save();
    return End(enSessionMngrRet_PingReq);
}

EASSessionMngrRet BuildProvision(Step& st)
{
    // Clears the previous provisioning answer, so that ProvisionAnswer judges the new one by
    // itself. The state changes after the build, and that state is what lets ResultDispatch route
    // the answer there.
    memset(&stRespProvisionData, 0, sizeof(stRespProvisionData));
    if (!Build(st, "Provision", -1, 0, g_pstEASReqData)) {
        Save();
        return ErrorMapping(enSessionMngrRet_Unknown, enEASResp_Success);
    }
    SetState(EAS_STATE_PROVISION);
    *st.out.pnSendKind = 2;
    return End(enSessionMngrRet_ProvisionReq);
}

EASSessionMngrRet SyncItemsStep(Step& st, int32_t e, EASSessionMngrRet onBuilt)
{
    // EASMngr_SyncItems gives 1 when a request was built and 5 when the class has nothing left to
    // exchange. Other values end in an error mapped from e.
    int32_t r = EASMngr_SyncItems(g_nFolderDBIndex, &st.out);
    if (r == 1) {
        *st.out.pnSendKind = 2;
        return End(onBuilt);
    }
    if (r == 5) {
        ClassDone();
        return End(enSessionMngrRet_SessionEnd);
    }
    Save();
    return ErrorMapping(enSessionMngrRet_Unknown, e);
}

EASSessionMngrRet ProvisionAnswer(Step& st)
{
    EAS_LOG("[EAS_Prov][EAS_SessionManager] EASMngr_Main() - Provision Response Start : "
            "g_pstEASReqData = %p",
        static_cast<void*>(g_pstEASReqData));
    EASReqData* r = g_pstEASReqData;
    if (!r)
        return End(enSessionMngrRet_ProvisionResp);
    EASProvisionResp& p = stRespProvisionData;
    // Provisioning takes two rounds, and bIsAcknowledged in the kept request data tells them
    // apart. The first answer brings the policy and triggers an acknowledgement; the second
    // confirms it. EASMngr_CheckRequestType resets the flag when provisioning starts.
    if (r->bIsAcknowledged != 1) {
        if (!p.pstSecurityPolicyData) {
            EAS_LOG("[Prov_Rev] [EAS_SessionManager] stRespProvisionData.bRespRemoteWipe == %d",
                p.bRespRemoteWipe);
            // Without a policy and without a wipe order there is nothing to acknowledge.
            if (p.bRespRemoteWipe != 1)
                return End(enSessionMngrRet_ProvisionResp);
            // The wipe order is acknowledged to the server first. The answer to that comes back
            // here with nAckRemoteWipeSatus at 1, and then the wipe is reported to the dispatcher.
            r->bIsAcknowledged = 1;
            r->nAckPolicyStatus = 1;
            r->nAckRemoteWipeSatus = 1;
            if (Build(st, "Provision", -1, 0, r)) {
                *st.out.pnSendKind = 2;
                return End(enSessionMngrRet_ProvisionReq);
            }
            Save();
            return ErrorMapping(enSessionMngrRet_Unknown, enEASResp_Success);
        }
        // State 1 marks an acknowledgement under way. If it has not become 2 when the second
        // answer is handled, the result is ProvisionFailed.
        p.enProvisionState = 1;
        r->bIsAcknowledged = 1;
        // The status received with the policy goes back to the server in the acknowledgement.
        r->nAckPolicyStatus = p.nPolicyStatus;
        bool ok = Build(st, "Provision", -1, 0, r);
        EAS_LOG("[EAS_Prov][EAS_SessionManager] EASEngine_StartRequest Provision: %d", ok ? 1 : 0);
        if (ok) {
            *st.out.pnSendKind = 2;
            return End(enSessionMngrRet_ProvisionReq);
        }
        Save();
        return ErrorMapping(enSessionMngrRet_Unknown, enEASResp_ProvisionDone);
    }
    EASSessionMngrRet result;
    if (r->nAckRemoteWipeSatus == 1)
        return End(enSessionMngrRet_ProvisionDeviceWipe);
    EAS_LOG("[EAS_Prov_Chg][EAS_SessionManager] stRespProvisionData.enProvisionState = %d",
        p.enProvisionState);
    if (p.enProvisionState == 2) {
        // The policy read from the first answer stays attached through the acknowledgement.
        const EASPolicyData* policy = p.pstSecurityPolicyData;
        // The two policy words have opposite senses. For version 0, a security word of 1 means no
        // password is needed; for higher versions a device password word of 0 does. Without a
        // session record v is -1 and the password branch is taken.
        int32_t v = g_pstSessionData ? g_pstSessionData->enProtoVersion : -1;
        bool noPassword = v >= 0 && policy
            && (v == 0 ? policy->anWord[EAS_POLICY_SECURITY] == 1
                       : policy->anWord[EAS_POLICY_DEVICE_PASSWORD] == 0);
        if (noPassword) {
            // The backup comes before the save, which frees the session record.
            // ProcessEASHandleResponse restores from it and posts the interrupted request again.
            EASMngr_BackupSessionDataForResumeProvision();
            Save();
            (void)SessionDataAdapt_UpdatePermanentPolicyKeyInDB();
            EAS_LOG("[EAS_Prov][EAS_SessionManager] Provision complete!!!!!!!!!! ");
            result = enSessionMngrRet_ProvisionComplete;
        } else {
            EAS_LOG("[ChgPolicy] [EAS_SessionManager] EASMngr_Main() - "
                    "g_pstSessionData->bInitialSyncCompleted = %d",
                g_pstSessionData ? g_pstSessionData->bInitialSyncCompleted : -1);
            // An initial sync that is not finished is backed up, so that it can resume once the
            // password is dealt with. The flag has to be read before Save frees the record.
            if (g_pstSessionData && g_pstSessionData->bInitialSyncCompleted == 0)
                EASMngr_BackupSessionDataForResumeProvision();
            Save();
            result = enSessionMngrRet_ProvisionPassword;
            EAS_LOG(
                "[EAS_Prov][EAS_SessionManager] Provision 2 - enSessionMngrResult = %d", result);
        }
    } else {
        result = enSessionMngrRet_ProvisionFailed;
    }
    // Frees the policy before the structure is zeroed; in the reverse order the pointer to it
    // would be lost. The early returns for the acknowledgement skip this, as the policy is needed
    // for the second answer.
    Provision_FreePolicyData();
    memset(&p, 0, sizeof(p));
    return End(result);
}

EASSessionMngrRet StartState(Step& st)
{
    EASSessionData* s = g_pstSessionData;
    EAS_LOG("[EAS_SessionManager] EASMngr_Main() : g_pstSessionData->enProtoVersion = %d, pcCmd = "
            "%s, nEmailMsgDBIdx = %d",
        s->enProtoVersion, st.cmd, st.msgIdx);
    // With no known protocol version and no command, the server is first asked for its options.
    // Once the version is known, a named command picks its own state, and that decides how its
    // answer is handled in NextRequest.
    if (s->enProtoVersion == -1 && st.cmd[0] == '\0' && st.msgIdx == -1) {
        strcpy(st.cmd, "HTTP_OPTIONS");
        *st.out.pnSendKind = 1;
    } else if (s->bProtoVersionKnown == 1 && st.cmd[0]) {
        if (!strcmp(st.cmd, "FolderCreate") || !strcmp(st.cmd, "FolderDelete")
            || !strcmp(st.cmd, "FolderUpdate"))
            SetState(EAS_STATE_FOLDER_MGMT);
        else
            SetState(EAS_STATE_COMMAND);
        *st.out.pnSendKind = 2;
    }
    if (!strcmp(st.cmd, "HTTP_OPTIONS") || State() == EAS_STATE_FOLDER_MGMT
        || State() == EAS_STATE_COMMAND) {
        if (Build(st, st.cmd, st.msgIdx, 0, g_pstEASReqData))
            return enSessionMngrRet_Continue;
        if (State() == EAS_STATE_COMMAND)
            return enSessionMngrRet_Continue;
        return BuildFailure();
    }
    // For a sync the steps run in a fixed order: folder list, then folders without a sync key,
    // then the requested class. Each call issues one request and leaves the state at start, so the
    // next answer comes back here and moves one step on.
    if (g_bFolderSync == 0) {
        if (!Build(st, "FolderSync", -1, 0, g_pstEASReqData))
            return BuildFailure();
        *st.out.pnSendKind = 2;
        return enSessionMngrRet_Continue;
    }
    // A zero sync key marks a folder that has not been synced or was reset. With three such
    // folders, three calls send one Sync apiece, and the following call gets a negative index and
    // goes on below.
    int32_t f = EASMngr_CheckFolderWhoseSyncKeyIsZero();
    if (f >= 0) {
        EAS_LOG("[EAS_TRACE]*********************************************************************");
        EAS_LOG("[EAS_TRACE][EAS_SessionManager] EASMngr_Main() - Start Sync for Folder SyncKey");
        EAS_LOG("[EAS_TRACE]*********************************************************************");
        // Recorded because the handling of the answer, including a sync key reset on error, finds
        // the folder through this global.
        g_nFolderDBIndex = f;
        if (!Build(st, "Sync", f, 1, g_pstEASReqData))
            return BuildFailure();
        *st.out.pnSendKind = 2;
        return enSessionMngrRet_Continue;
    }
    g_bFolderChange = 0;
    // No folder is left without a key, so the initial sync is complete. The session counts as
    // ended only if that mark could be saved; s is not used after the save.
    if (g_enReqCode == EAS_REQ_START_INITIALSYNC) {
        s->bInitialSyncCompleted = 1;
        if (EASMngr_SaveSessionData()) {
            EAS_LOG("[EAS_TRACE][EAS_SessionManager] EASMngr_Main() - Initial Sync is Over");
            return End(enSessionMngrRet_SessionEnd);
        }
        return ErrorMapping(enSessionMngrRet_Unknown, enEASResp_Success);
    }
    // The range test relies on the four full-sync codes being consecutive, with mail first and
    // tasks last.
    if (g_enReqCode >= EAS_REQ_START_FULLSYNC_EMAIL && g_enReqCode <= EAS_REQ_START_FULLSYNC_TASK) {
        EAS_LOG("[EAS_TRACE][EAS_SessionManager] EASMngr_Main() - Initial Sync is Over");
        // A request without a folder id falls back to the folder of its class.
        if (g_nFolderDBIndex < 0)
            g_nFolderDBIndex = EASMngr_GetClassFolderServerId(g_enReqCode);
        // With no folder for the class the initial sync is marked as open again and the session
        // ends without a request.
        if (g_nFolderDBIndex < 0) {
            s->bInitialSyncCompleted = 0;
            if (!EASMngr_SaveSessionData())
                return ErrorMapping(enSessionMngrRet_Unknown, enEASResp_Success);
            return End(enSessionMngrRet_SessionEnd);
        }
        s->bInitialSyncCompleted = 1;
        if (!EASMngr_CheckFolderIfItShouldBeSynced(g_nFolderDBIndex)) {
            Save();
            return End(enSessionMngrRet_SessionEnd);
        }
        // Local calendar, contact and task changes have to be in the SQT store before the sync
        // request is built, or this session would not carry them to the server.
        if (EASMngr_CopyPIMClassItemsToSQTDB(g_nFolderDBIndex) != 1
            || EASMngr_SyncItems(g_nFolderDBIndex, &st.out) != 1) {
            Save();
            return ErrorMapping(enSessionMngrRet_Unknown, enEASResp_Success);
        }
        *st.out.pnSendKind = 2;
        // From now on answers go to SyncItemsStep, which keeps syncing this folder until
        // EASMngr_SyncItems reports 5.
        SetState(EAS_STATE_ITEM_SYNC);
        return End(enSessionMngrRet_Continue);
    }
    return End(enSessionMngrRet_Continue);
}

EASSessionMngrRet PingFollowUp(Step& st)
{
    // One empty Sync answer during the walk over the changed folders is enough to make the whole
    // round count as a ping without update.
    if (g_bSyncRespEmptyCmd == 1)
        g_bPingResponseWithNoUpdate = 1;
    g_bSyncRespEmptyCmd = 0;
    // The folder just answered is marked as synced before the index moves on to the next one.
    int32_t c = EASMngr_GetClassType(g_nFolderDBIndex);
    if (g_pstSessionData) {
        if (c == 0)
            g_pstSessionData->bEmailFullSyncOver = 1;
        if (c == 1)
            g_pstSessionData->bCalendarFullSyncOver = 1;
        if (c == 2)
            g_pstSessionData->bTasksFullSyncOver = 1;
        if (c == 3)
            g_pstSessionData->bContactsFullSyncOver = 1;
    }
    // Walks the changed folders from last to first. With three folders PingAnswer syncs index 2;
    // was = 2 then leads to index 1, was = 1 to index 0, and was = 0 ends the walk with the index
    // at -1.
    int32_t was = g_nChangedFolderIdx--;
    if (was > 0 && g_nChangedFolderIdx < stPingRespData.nFolderCount
        && stPingRespData.ppcFolderId) {
        g_nFolderDBIndex
            = FolderAdapt_SearchServerId(stPingRespData.ppcFolderId[g_nChangedFolderIdx]);
        if (EASMngr_SyncItems(g_nFolderDBIndex, &st.out) == 1) {
            *st.out.pnSendKind = 2;
            return End(enSessionMngrRet_Continue);
        }
        Save();
        return ErrorMapping(enSessionMngrRet_Unknown, enEASResp_Success);
    }
    // The folder ids are needed until the last folder is done, so the ping answer is freed here
    // and not earlier.
    EASMngr_FreePingRespData();
    EASSessionMngrRet r = g_bPingResponseWithNoUpdate == 1 ? enSessionMngrRet_PingNoUpdate
                                                           : enSessionMngrRet_SessionEnd;
    if (r == enSessionMngrRet_SessionEnd)
        EAS_LOG("***************** 7 *****************");
    // Reset after the result has been chosen, so that the next round starts without this one's
    // mark.
    g_bPingResponseWithNoUpdate = 0;
    Save();
    return End(r);
}

// Chooses the next request by state; a request type that is not "go on" is handed back in
// *pnDispatch for the result dispatch.
EASSessionMngrRet NextRequest(Step& st, EASReqCode code, int32_t* pnDispatch)
{
    // Fills st.cmd and st.msgIdx for command requests. For syncs and server answers cmd stays
    // empty, which StartState relies on.
    int32_t r = EASMngr_CheckRequestType(code, g_pstEASReqData, st.cmd, &st.msgIdx);
    EAS_LOG("[EAS_SessionManager] EASMngr_CheckRequestType() returns : %d", r);
    if (EASMngr_IsFetchSession(g_nFolderDBIndex)) {
        // A fetch does not need the folder list, so both flags are set as if those steps were done
        // and StartState skips its FolderSync.
        g_bFolderSync = 1;
        g_bGetItemEstimate = 1;
        EAS_LOG("[EAS_SessionManager] g_bFolderSync = %d, g_bGetItemEstimate = %d --> Fetch",
            g_bFolderSync, g_bGetItemEstimate);
    }
    // The returned 0 is not a result: EASMngr_Main sees that *pnDispatch is no longer -1 and uses
    // that value. This works for 0 as well, which EASMngr_CheckRequestType gives when memory runs
    // out.
    if (r != 1) {
        *pnDispatch = r;
        return 0;
    }
    EAS_LOG("[EAS_SessionManager] EASMngr_Main() : g_pstSessionData->enState = %d", State());
    switch (State()) {
    case EAS_STATE_START:
        return StartState(st);
    case EAS_STATE_FOLDER_MGMT:
        // The answer to a folder command arrives here. If it changed the hierarchy, the state
        // returns to start and the record stays loaded for the restart; if not, the session is
        // over.
        if (g_bFolderChange == 1) {
            SetState(EAS_STATE_START);
            return End(enSessionMngrRet_Restart);
        }
        Save();
        return End(enSessionMngrRet_SessionEnd);
    case EAS_STATE_ITEM_SYNC:
        return SyncItemsStep(st, enEASResp_Success, enSessionMngrRet_Continue);
    // A command is one request and one answer, so its answer ends the session.
    case EAS_STATE_COMMAND:
        Save();
        return End(enSessionMngrRet_SessionEnd);
    case EAS_STATE_PING:
        return PingFollowUp(st);
    default:
        return End(enSessionMngrRet_Continue);
    }
}

EASSessionMngrRet ResultDispatch(Step& st, int32_t r, int32_t e)
{
    // Order matters: the result r is tested for ping and provisioning first, then the engine's e
    // for cases that a new request can cure, and what is left is handed back or mapped as an
    // error.
    if (r == enSessionMngrRet_PingReq)
        return BuildPing(st);
    if (r == enSessionMngrRet_ProvisionReq)
        return BuildProvision(st);
    // An answer is taken as part of the handshake when this session sent a Provision request,
    // which the state records.
    if (r == enSessionMngrRet_ProvisionResp)
        return State() == EAS_STATE_PROVISION ? ProvisionAnswer(st)
                                              : End(enSessionMngrRet_ProvisionResp);
    // The folder list known here is out of date, so it is fetched again before the sync can go on.
    if (e == enEASResp_Sync_FolderHierarchyChanged) {
        EAS_LOG("[EAS_SessionManager] EASMngr_Main() - Start FolderSync again ");
        g_stEmptyReq[0] = g_stEmptyReq[1] = 0;
        if (!Build(st, "FolderSync", -1, 0, g_pstEASReqData))
            return BuildFailure();
        *st.out.pnSendKind = 2;
        return enSessionMngrRet_Continue;
    }
    if (e == enEASResp_Sync_IndeterminateState || e == enEASResp_Sync_EmptyRequest) {
        // The marks of an empty request are cleared before the sync is built anew. If that fails,
        // e is kept for the error mapping.
        g_stEmptyReq[0] = g_stEmptyReq[1] = 0;
        EAS_LOG("[EAS_TRACE][EAS_SessionManager] EASMngr_Main() - "
                "enEASResp_Sync_IndeterminateState and enEASResp_Sync_EmptyRequest");
        return SyncItemsStep(st, e, enSessionMngrRet_Continue);
    }
    switch (r) {
    case 3:
    case 5:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
        // These results mean something to the dispatcher as they are. Others, such as 2 for a
        // rejected request, go through the mapping, which also saves the session.
        return End(r);
    default:
        return ErrorMapping(r, e);
    }
}

EASSessionMngrRet PingAnswer(Step& st)
{
    EAS_LOG("[EAS_TRACE] Ping Response Sleep 500ms");
    // Blocks the engine's thread for half a second before each ping answer is handled, which also
    // limits how fast pings can follow one another.
    EAS_Sleep(500);
    // The ping has been answered. BuildPing raises the flag again if a new one follows; left
    // standing, it would make Idle refuse further pings.
    g_bSentPingReq = 0;
    int32_t status = stPingRespData.nStatus;
    switch (status) {
    // The interval passed without a change, so the heartbeat is adjusted and the next ping goes
    // out in the same step. The adjustment comes first because the new request is built after it.
    case 1:
        SetState(EAS_STATE_PING);
        EAS_LOG("[EAS_TRACE][EAS_SessionManager] EASMNGR_PING_HEARTBEATINTERVAL_EXPIRED - Ping "
                "Request Start");
        EASMngr_AdjustHeartbeatInterval(1, 0);
        return BuildPing(st);
    case 2:
        EAS_LOG("[EAS_TRACE]Ping Resp - EASMNGR_PING_FOLDER_CHANGED");
        if (stPingRespData.nFolderCount <= 0 || !stPingRespData.ppcFolderId)
            return End(enSessionMngrRet_Continue); // like status 0
        // Starts a new walk over the changed folders; PingFollowUp continues it after each answer.
        // For nFolderCount = 3 the first index is 2.
        g_bPingResponseWithNoUpdate = 0;
        SetState(EAS_STATE_PING);
        g_nChangedFolderIdx = stPingRespData.nFolderCount - 1;
        g_nFolderDBIndex
            = FolderAdapt_SearchServerId(stPingRespData.ppcFolderId[g_nChangedFolderIdx]);
        if (EASMngr_SyncItems(g_nFolderDBIndex, &st.out) == 1) {
            *st.out.pnSendKind = 2;
            // Distinct from Continue, because the dispatcher has to turn the waiting ping into a
            // running session first.
            return End(enSessionMngrRet_PingSync);
        }
        Save();
        return ErrorMapping(enSessionMngrRet_Unknown, enEASResp_Success);
    case 5:
        SetState(EAS_STATE_PING);
        EAS_LOG("[EAS_TRACE][EAS_SessionManager] EASMNGR_PING_HEARTBEATINTERVAL_OUT_OF_RANGE - "
                "Ping Request Start");
        // The server names an interval it accepts; that value is taken over before pinging again.
        EASMngr_AdjustHeartbeatInterval(0, stPingRespData.nHeartbeatInterval);
        return BuildPing(st);
    case 7:
        SetState(EAS_STATE_START);
        // The server no longer knows a pinged folder. Switching the request to an initial sync
        // makes StartState refresh the folders and sync those without a key after this FolderSync.
        g_enReqCode = EAS_REQ_START_INITIALSYNC;
        EAS_LOG("[EAS_TRACE][EAS_SessionManager] EASMNGR_PING_SPECIFIED_FOLDER_NOT_PRESENT - Start "
                "FolderSync");
        if (Build(st, "FolderSync", -1, 0, g_pstEASReqData)) {
            *st.out.pnSendKind = 2;
            return enSessionMngrRet_Continue;
        }
        Save();
        return enSessionMngrRet_Error;
    case 3:
    case 4:
    case 6:
    case 8:
        Save();
        return ErrorMapping(enSessionMngrRet_Unknown, enEASResp_Ping_HeartbeatExpired);
    default:
        return End(enSessionMngrRet_Continue);
    }
}

} // namespace

extern "C" {

int32_t EASMngr_CheckSetting(EASReqCode code)
{
    EASSessionData* s = g_pstSessionData;
    if (!s)
        return 0;
    // Both variables are set in the four class cases. The ping and default cases return from the
    // switch, so past it they are valid.
    int32_t nClass = -1;
    int32_t* over = nullptr;
    bool pass = true;
    switch (code) {
    case EAS_REQ_START_FULLSYNC_EMAIL:
        pass = s->bSyncEmail == 1;
        nClass = 0;
        over = &s->bEmailFullSyncOver;
        break;
    case EAS_REQ_START_FULLSYNC_CONTACT:
        // The three non-mail classes need the common switch as well as their own. With bSyncPIM =
        // 1 and bSyncContacts = 0, a contact sync clears class 3 and returns 0.
        pass = s->bSyncPIM == 1 && s->bSyncContacts == 1;
        nClass = 3;
        over = &s->bContactsFullSyncOver;
        break;
    case EAS_REQ_START_FULLSYNC_CALENDAR:
        pass = s->bSyncPIM == 1 && s->bSyncCalendar == 1;
        nClass = 1;
        over = &s->bCalendarFullSyncOver;
        break;
    case EAS_REQ_START_FULLSYNC_TASK:
        pass = s->bSyncPIM == 1 && s->bSyncTasks == 1;
        nClass = 2;
        over = &s->bTasksFullSyncOver;
        break;
    case EAS_REQ_START_PING:
        EAS_LOG("[EAS_SessionManager] CheckSetting() - bPingInbox = %d, bPingContact = %d, "
                "bPingCalendar = %d, bPingTask = %d",
            s->bPingInbox, s->bPingContact, s->bPingCalendar, s->bPingTask);
        // One folder to watch is enough for a ping; with none the session ends before a request is
        // built.
        return (s->bPingInbox || s->bPingContact || s->bPingCalendar || s->bPingTask) ? 1 : 0;
    default:
        return 1;
    }
    if (pass)
        return 1;
    // A class that is switched off loses its folder data, its waiting changes and its done mark,
    // so switching it on later starts with a full sync.
    FolderAdapt_ClearDB(nClass);
    SQTAdapt_ClearDB(nClass);
    *over = 0;
    return 0;
}

static bool CopyText(const char* text, uint32_t len, char** out, uint32_t* outLen)
{
    // Empty text counts as success and leaves both outputs as they were; false is returned just
    // for failed memory.
    if (!text || !*text || !len)
        return true;
    char* copy = static_cast<char*>(EAS_malloc(len + 1));
    if (!copy)
        return false;
    EAS_strncpy(copy, text, len);
    *out = copy;
    *outLen = len;
    return true;
}

int32_t EASMngr_CopyEASReqData(const EASReqParams* p)
{
    // A call without parameters keeps the request data of the session before it and succeeds.
    if (!p)
        return 1;
    EASReqData* d = static_cast<EASReqData*>(EAS_malloc(sizeof(EASReqData)));
    if (!d)
        return 0;
    uint32_t nameLen = p->ulFileNameLen;
    // A length that is too small would cut the file name, so the real one is used: report.pdf with
    // a given length of 4 is copied with 10. A larger given length is kept.
    if (p->pcFileName && nameLen < strlen(p->pcFileName)) {
        EAS_LOG("[EAS_SessionManager] EASMngr_CopyEASReqData() - pstReqData->ulFileNameLen = %ld, "
                "nFileNameLen = %d",
            static_cast<long>(nameLen), static_cast<int>(strlen(p->pcFileName)));
        nameLen = static_cast<uint32_t>(strlen(p->pcFileName));
    }
    bool ok = CopyText(p->pcServerId, p->ulServerIdLen, &d->pcServerID, &d->ulServerIDLen)
        && CopyText(p->pcSearchStr, p->ulSearchStrLen, &d->pcSearchString, &d->ulSearchStringLen)
        && CopyText(p->pcFilePath, p->ulFilePathLen, &d->pcFilePath, &d->ulFilePathLen)
        && CopyText(p->pcFileName, nameLen, &d->pcFileName, &d->ulFileNameLen)
        && CopyText(p->pcParentId, p->ulParentIdLen, &d->pcParentId, &d->ulParentIdLen)
        && CopyText(p->pcDisplayName, p->ulDisplayNameLen, &d->pcDisplayName, &d->ulDisplayNameLen);
    if (!ok) {
        // Frees the partly filled copy; the previous request data is still in place at this point.
        ProcessEASFreeEASReqData(&d);
        return 0;
    }
    d->enUserMeetingResp = p->enUserMeetingResp;
    // The old data is released after the new copy is complete, so a failure above does not leave
    // the session without request data.
    ProcessEASFreeEASReqData(&g_pstEASReqData);
    g_pstEASReqData = d;
    return 1;
}

int32_t EASMngr_InitializeSession(EASReqCode code, EASReqParams* params)
{
    // A loaded record means the session is under way: its later answers pass through with 1 and
    // their parameters are not looked at. The set-up below therefore runs once per session, until
    // a save frees the record.
    if (g_pstSessionData)
        return 1;
    EAS_LOG("[EAS_SessionManager] g_pstSessionData EQ NULL");
    int32_t ret;
    if (!EASMngr_LoadSessionData()) {
        EAS_LOG("[EAS_SessionManager] Error --> EASMngr_LoadSessionData() returned FALSE");
        Save();
        return 2;
    }
    // The command table outlives a session, so it is loaded the first time and kept.
    if (!g_pcCmdTbl[0]) {
        EAS_LOG("[EAS_SessionManager] g_pcCmdTbl EQ NULL- ");
        EASEngine_LoadCmdTable();
    }
    // Needs the loaded record for the settings. The 5 travels through ResultDispatch unchanged and
    // ends the session without a request.
    if (!EASMngr_CheckSetting(code)) {
        EAS_LOG("[EAS_SessionManager] EASMngr_CheckSetting() returned FALSE --> SessionEnd");
        Save();
        return 5;
    }
    if (!EASMngr_CopyEASReqData(params)) {
        EAS_LOG("[EAS_SessionManager] Error --> EASMngr_CopyEASReqData() returned FALSE");
        Save();
        return 2;
    }
    // The same variable receives the code of a cancel that arrives while the step runs, which is
    // how the dispatcher notices it afterwards.
    g_nReqCode = code;
    EAS_LOG("[EAS_SessionManager] EASMngr_InitializeSession() - g_nReqCode = %d", g_nReqCode);
    EASSessionData* s = g_pstSessionData;
    // An enabled class that has not had its full sync marks the folders as changed. StartState
    // lowers the mark once the folder list is read and no folder has a zero sync key.
    if (s->bSyncPIM == 1
        && ((s->bSyncContacts && !s->bContactsFullSyncOver)
            || (s->bSyncCalendar && !s->bCalendarFullSyncOver)
            || (s->bSyncTasks && !s->bTasksFullSyncOver)))
        g_bFolderChange = 1;
    SetState(EAS_STATE_START);
    ret = 1;
    EAS_LOG("[EAS_SessionManager] EASMngr_InitializeSession() End : enMngrRet = %d", ret);
    return ret;
}

int32_t EASMngr_CheckRequestType(EASReqCode code, EASReqData* d, char* cmd, int32_t* msgIdx)
{
    // 1 lets the state machine go on and 2 rejects the request; 9 for a ping and 12 for
    // provisioning leave the state machine and go to ResultDispatch.
    int32_t r = 1;
    const char* name = "";
    switch (code) {
    case EAS_REQ_START_INITIALSYNC:
        g_enReqCode = code;
        break;
    case EAS_REQ_START_FULLSYNC_EMAIL:
    case EAS_REQ_START_FULLSYNC_CONTACT:
    case EAS_REQ_START_FULLSYNC_CALENDAR:
    case EAS_REQ_START_FULLSYNC_TASK:
        g_enReqCode = code;
        // The server's folder id is turned into the database index that the following steps work
        // with.
        if (d && d->pcServerID)
            g_nFolderDBIndex = FolderAdapt_SearchServerId(d->pcServerID);
        break;
    case EAS_REQ_SERVER_RESPONSE:
        // An answer has no command of its own; the state alone decides what follows.
        break;
    case EAS_REQ_FOLDER_CREATE:
        if (d && d->pcParentId && d->ulParentIdLen && (d->pcDisplayName || d->ulDisplayNameLen))
            name = "FolderCreate";
        else
            r = 2;
        break;
    case EAS_REQ_FOLDER_DELETE:
        if (d && d->pcServerID)
            name = "FolderDelete";
        else
            r = 2;
        break;
    case EAS_REQ_FOLDER_UPDATE:
        if (d && d->pcServerID && d->ulServerIDLen && d->pcParentId && d->ulParentIdLen
            && d->pcDisplayName && d->ulDisplayNameLen)
            name = "FolderUpdate";
        else
            r = 2;
        break;
    case EAS_REQ_MSG_SENDMAIL:
    case EAS_REQ_MSG_SMARTREPLY:
    case EAS_REQ_MSG_SMARTFORWARD:
        name = code == EAS_REQ_MSG_SENDMAIL  ? "SendMail"
            : code == EAS_REQ_MSG_SMARTREPLY ? "SmartReply"
                                             : "SmartForward";
        if (d && d->pcServerID) {
            *msgIdx = -1; // the outgoing message store's own module finds the message
        } else {
            EAS_LOG("[EAS_TRACE][EASMngr_CheckRequestType] Error 4");
            r = 2;
        }
        break;
    case EAS_REQ_MSG_MEETINGRESPONSE:
        g_enReqCode = code;
        name = "MeetingResponse";
        *msgIdx = (d && d->pcServerID) ? EmailAdapt_SearchServerId(d->pcServerID) : -1;
        // A meeting answer needs the message in the mail store. An absent id or a failed lookup
        // gives -1 and the request is rejected.
        if (*msgIdx < 0) {
            EAS_LOG("[EAS_TRACE][EASMngr_CheckRequestType] Error 7");
            r = 2;
        }
        break;
    case EAS_REQ_MSG_GETATTACHMENT:
    case EAS_REQ_MSG_SAVEATTACHMENT:
        g_enReqCode = code;
        name = "GetAttachment";
        break;
    case EAS_REQ_MSG_MOVEITEMS:
        name = "MoveItems";
        break;
    case EAS_REQ_MSG_SEARCH:
        name = "Search";
        break;
    case EAS_REQ_START_PING:
        r = 9;
        break;
    case EAS_REQ_PROVISION_REQUIRED:
        // The server can demand provisioning during a session started without parameters, so the
        // structure that carries the acknowledgement is created here if needed.
        if (!g_pstEASReqData) {
            g_pstEASReqData = static_cast<EASReqData*>(EAS_malloc(sizeof(EASReqData)));
            if (!g_pstEASReqData)
                return 0;
        }
        // Puts the handshake back to its first round; a leftover 1 would make ProvisionAnswer take
        // the first answer for the confirmation.
        g_pstEASReqData->bIsAcknowledged = 0;
        g_pstEASReqData->nAckPolicyStatus = 0;
        g_pstEASReqData->nAckRemoteWipeSatus = 0;
        r = 12;
        break;
    default:
        EAS_LOG("[EAS_TRACE][EASMngr_CheckRequestType] Error 8");
        r = 2;
    }
    // With an empty name cmd is left alone. The limit of 19 plus a terminator matches the 20 bytes
    // of Step::cmd.
    if (cmd && *name) {
        strncpy(cmd, name, 19);
        cmd[19] = '\0';
    }
    EAS_LOG("[Prov_Rev] EASMngr_CheckRequestType() - enReqType = %d, pstEASReqData = %p, pcCommand "
            "= %s",
        code, static_cast<void*>(d), cmd ? cmd : "");
    return r;
}

EASSessionMngrRet EASMngr_ProcessServerRespErr(int32_t e)
{
    EASSessionMngrRet r;
    // Several engine results share one session result, for example 23, 33, 41 and 55 all give 22.
    // Numbers not listed become enSessionMngrRet_Unknown.
    switch (e) {
    case 20:
        r = 20;
        break;
    case 21:
        r = 21;
        break;
    case 23:
    case 33:
    case 41:
    case 55:
        r = 22;
        break;
    case 25:
    case 35:
    case 43:
    case 57:
        r = 19;
        break;
    case 30:
    case 51:
        r = 23;
        break;
    case 31:
    case 52:
        r = 24;
        break;
    case 50:
        r = 28;
        break;
    case 82:
        r = 25;
        break;
    case 84:
        r = 26;
        break;
    case 120:
        r = 27;
        break;
    case 62:
    case enEASResp_Sync_InvalidSyncKey: {
        r = enSessionMngrRet_InvalidSyncKey;
        // With its key at zero the folder is picked up again by the next initial sync, which is
        // what the dispatcher starts for this result. If the reset fails, the result becomes
        // Unknown, as a recovery would meet the same key again.
        if (!FolderAdapt_SetSynckeyZerobyDBIndex(g_nFolderDBIndex)) {
            EAS_LOG("[EAS_SessionManager] EASMngr_ProcessServerRespErr() - Error while resetting "
                    "Folder SyncKey");
            r = enSessionMngrRet_Unknown;
        }
        // Local items fetched under the old key have to go, or the full sync would come on top of
        // them. Mail is cleared for this folder alone, but its waiting changes for the whole
        // class.
        switch (EASMngr_GetClassType(g_nFolderDBIndex)) {
        case 0:
            EmailAdapt_ClearDBbyFolderId(g_nFolderDBIndex);
            SQTAdapt_ClearDB(0);
            break;
        case 1:
            CalendarAdapt_ClearDB();
            SQTAdapt_ClearDB(1);
            break;
        case 2:
            SQTAdapt_ClearDB(2);
            break;
        case 3:
            ContactAdapt_ClearDB();
            SQTAdapt_ClearDB(3);
            break;
        default:
            EAS_LOG("[EAS_SessionManager] EASMngr_ProcessServerRespErr() : Every SQT item will be "
                    "cleared!");
            // The class of the folder is not known, so the waiting changes of all four classes are
            // dropped.
            SQTAdapt_ClearDB(0);
            SQTAdapt_ClearDB(3);
            SQTAdapt_ClearDB(1);
            SQTAdapt_ClearDB(2);
        }
        break;
    }
    default:
        r = enSessionMngrRet_Unknown;
    }
    EAS_LOG("[EAS_TRACE][EASMngr_ProcessServerRespErr] enMngrRet : %d", r);
    return r;
}

EASSessionMngrRet EASMngr_Main(const char* pcRespHdr, uint32_t* pulRespHdrLen,
    const unsigned char* pRespBody, uint32_t ulRespBodyLen, EASReqCode code, EASReqParams* params,
    int32_t* pnSendKind, char** ppcLine, uint32_t* pulLineLen, char** ppcHdr, uint32_t* pulHdrLen,
    unsigned char** ppBody, uint32_t* pulBodyLen)
{
    EAS_LOG("[EAS_SessionManager] EASMngr_Main() Start");
    // Stands in when the caller passes no send kind, so later steps can write through the pointer
    // without a test.
    int32_t dummyKind = 0;
    Step st;
    st.out = {pnSendKind ? pnSendKind : &dummyKind, ppcLine, pulLineLen, ppcHdr, pulHdrLen, ppBody,
        pulBodyLen};
    memset(st.cmd, 0, sizeof(st.cmd));
    st.msgIdx = -1;
    int32_t r = EASMngr_InitializeSession(code, params);
    // Set-up did not allow the session to go on: 5 ends it quietly, 2 is mapped as an error.
    if (r != 1)
        return ResultDispatch(st, r, enEASResp_Success);
    // Both pointers are needed to parse an answer. The dispatcher leaves the length out for a 449,
    // so that call goes directly to NextRequest and starts provisioning.
    if (pcRespHdr && pulRespHdrLen) {
        g_nSessionMngrState = State();
        int32_t e = EASEngine_ProcessResponse(pcRespHdr, pRespBody, *pulRespHdrLen, ulRespBodyLen);
        // The server answered the Sync that carried the device's changes: they are done.
        if ((e == enEASResp_Success || e == enEASResp_Sync_MoreAvailable) && g_pcCurCmd
            && strcmp(g_pcCurCmd, "Sync") == 0)
            (void)SQTAdapt_CommitSent();
        // Success leaves the switch and falls through to NextRequest, which picks the following
        // request by state. The other cases settle the step here.
        switch (e) {
        case enEASResp_Success:
            break;
        // The engine uses this result for ping answers in general; the actual status is read from
        // stPingRespData.
        case enEASResp_Ping_HeartbeatExpired:
            return PingAnswer(st);
        case enEASResp_ProvisionDone:
            return ResultDispatch(st, enSessionMngrRet_ProvisionResp, e);
        case enEASResp_Sync_MoreAvailable:
            // Asks for the next portion of the same folder at once, with the state unchanged.
            if (Build(st, "Sync", g_nFolderDBIndex, 4, g_pstEASReqData)) {
                *st.out.pnSendKind = 2;
                return End(enSessionMngrRet_MoreAvailable);
            }
            Save();
            return ErrorMapping(enSessionMngrRet_Unknown, e);
        case enEASResp_AttachRefused:
            return End(enSessionMngrRet_Stop);
        default:
            return ResultDispatch(st, enSessionMngrRet_Unknown, e);
        }
    }
    // -1 lies outside what EASMngr_CheckRequestType returns, so a value of 0 or more shows that
    // NextRequest handed the request type back and did not choose a request itself.
    int32_t dispatch = -1;
    EASSessionMngrRet next = NextRequest(st, code, &dispatch);
    if (dispatch >= 0)
        return ResultDispatch(st, dispatch, enEASResp_Success);
    return next;
}

} // extern "C"

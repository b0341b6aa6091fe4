// Ping and Provision in the least form that lets a session push and provision, and the
// commands that this build does not carry (search, recipients, certificates). Each is a weak definition so that the command's
// own module replaces it without touching its callers.
#include <string.h>

#include "eas_commands.h"
#include "eas_folder_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"

#define EAS_WEAK __attribute__((weak))

extern "C" {

EASPingResp stPingRespData = {0, 0, 0, nullptr};
EASProvisionResp stRespProvisionData = {0, nullptr, 0, 0, 0, 0};

static bool Is(const EASXMLData* d, int32_t i, const char* name)
{
    return d && i >= 0 && i < d->nCount && d->pstElemInfo[i].pcName
        && strcmp(d->pstElemInfo[i].pcName, name) == 0;
}

EAS_WEAK void EASMngr_FreePingRespData(void)
{
    for (int32_t i = 0; i < stPingRespData.nFolderCount; ++i)
        EAS_freemem(&stPingRespData.ppcFolderIds[i]);
    EAS_freemem(&stPingRespData.ppcFolderIds);
    stPingRespData.nFolderCount = 0;
}

// Ping watches the mail class's default folder with the session's heartbeat.
EAS_WEAK EASWbxmlDoc* Ping_BuildReqBody(void)
{
    char* inbox = FolderAdapt_GetClassCollectionID(0);
    if (!inbox)
        return nullptr;
    int32_t hb = SessionDataAdapt_GetHeartbeatAdjustData(4);
    if (hb <= 0)
        hb = 480;
    EASWbxmlDoc* d = EASCvt_BuildWbxml_Init();
    EASDoc_Open(d, "Ping:Ping");
    EASDoc_Int(d, "Ping:HeartbeatInterval", hb);
    EASDoc_Open(d, "Ping:Folders");
    EASDoc_Open(d, "Ping:Folder");
    EASDoc_Text(d, "Ping:Id", inbox);
    EASDoc_Text(d, "Ping:Class", "Email");
    EASDoc_Close(d, "Ping:Folder");
    EASDoc_Close(d, "Ping:Folders");
    EASDoc_Close(d, "Ping:Ping");
    EAS_freemem(&inbox);
    return d;
}

EAS_WEAK EASResp Ping_ProcessResponse(EASXMLData* d)
{
    EASMngr_FreePingRespData();
    stPingRespData.nStatus = 0;
    for (int32_t i = 1; i < d->nCount; ++i) {
        const char* v = d->pstElemInfo[i].pcValue;
        if (Is(d, i, "Status") && v)
            stPingRespData.nStatus = EAS_atoi(v);
        if (Is(d, i, "HeartbeatInterval") && v)
            stPingRespData.nHeartbeatInterval = EAS_atoi(v);
        if (Is(d, i, "Folder") && v && *v) {
            char** grown = static_cast<char**>(EAS_malloc(
                static_cast<uint32_t>(sizeof(char*) * (stPingRespData.nFolderCount + 1))));
            if (!grown)
                return enEASResp_ClientError;
            for (int32_t k = 0; k < stPingRespData.nFolderCount; ++k)
                grown[k] = stPingRespData.ppcFolderIds[k];
            EAS_freemem(&stPingRespData.ppcFolderIds);
            grown[stPingRespData.nFolderCount++] = EAS_strdup(v);
            stPingRespData.ppcFolderIds = grown;
        }
    }
    return enEASResp_Ping_HeartbeatExpired;
}

EAS_WEAK void Provision_FreePolicyData(void)
{
    EASPolicyData* p = static_cast<EASPolicyData*>(stRespProvisionData.pstPolicyData);
    if (p)
        EAS_freemem(&p->pcPolicyKey);
    EAS_freemem(&stRespProvisionData.pstPolicyData);
}

EAS_WEAK EASWbxmlDoc* Provision_BuildReqBody(
    int32_t bAck, int32_t nPolicyStatus, int32_t nWipeStatus)
{
    EASSessionData* s = g_pstSessionData;
    if (!s)
        return nullptr;
    EASWbxmlDoc* d = EASCvt_BuildWbxml_Init();
    EASDoc_Open(d, "Provision:Provision");
    if (bAck && nWipeStatus && !stRespProvisionData.pstPolicyData) {
        EASDoc_Open(d, "Provision:RemoteWipe");
        EASDoc_Int(d, "Provision:Status", 1);
        EASDoc_Close(d, "Provision:RemoteWipe");
    } else {
        EASDoc_Open(d, "Provision:Policies");
        EASDoc_Open(d, "Provision:Policy");
        EASDoc_Text(d, "Provision:PolicyType",
            s->enProtoVersion == 0 ? "MS-WAP-Provisioning-XML" : "MS-EAS-Provisioning-WBXML");
        if (bAck) {
            EASDoc_Text(d, "Provision:PolicyKey", s->pcPolicyKey ? s->pcPolicyKey : "0");
            EASDoc_Int(d, "Provision:Status", nPolicyStatus ? nPolicyStatus : 1);
        }
        EASDoc_Close(d, "Provision:Policy");
        EASDoc_Close(d, "Provision:Policies");
    }
    EASDoc_Close(d, "Provision:Provision");
    return d;
}

// Reads Status, the policy (type, status, key, data with DevicePasswordEnabled) and a
// RemoteWipe request. The policy key replaces the session's (temporary, then final).
EAS_WEAK EASResp Provision_ProcessResponse(EASXMLData* d)
{
    EASProvisionResp& r = stRespProvisionData;
    bool inPolicy = false, haveData = false;
    int32_t password = 0;
    const char* key = nullptr;
    for (int32_t i = 1; i < d->nCount; ++i) {
        const char* v = d->pstElemInfo[i].pcValue;
        if (Is(d, i, "Policy"))
            inPolicy = true;
        if (Is(d, i, "Status") && v) {
            if (inPolicy)
                r.nPolicyStatus = EAS_atoi(v);
            else
                r.nStatus = EAS_atoi(v);
        }
        if (Is(d, i, "PolicyKey") && v)
            key = v;
        if (Is(d, i, "Data") || Is(d, i, "EASProvisionDoc"))
            haveData = true;
        if (Is(d, i, "DevicePasswordEnabled") && v)
            password = EAS_atoi(v);
        if (Is(d, i, "RemoteWipe"))
            r.bRespRemoteWipe = 1;
    }
    if (r.nStatus != 1)
        return 100 + (r.nStatus == 3 ? 3 : r.nStatus == 4 ? 4 : 0);
    if (key && g_pstSessionData) {
        char* copy = EAS_strdup(key);
        if (!copy)
            return enEASResp_ClientError;
        EAS_freemem(&g_pstSessionData->pcPolicyKey);
        g_pstSessionData->pcPolicyKey = copy;
    }
    if (haveData) {
        Provision_FreePolicyData();
        EASPolicyData* p = static_cast<EASPolicyData*>(EAS_malloc(sizeof(EASPolicyData)));
        if (!p)
            return enEASResp_ClientError;
        p->enDevicePasswordEnabled = password;
        p->enSecurityPolicy = password ? 0 : 1;
        r.pstPolicyData = p;
    } else if (key) {
        r.enProvisionState = 2;
    }
    return enEASResp_ProvisionDone;
}

EAS_WEAK EASWbxmlDoc* Search_BuildReqBody(const char*) { return nullptr; }
EAS_WEAK EASResp ResolveRecipients_ProcessResponse(EASXMLData*) { return enEASResp_Success; }
EAS_WEAK EASResp Search_ProcessResponse(EASXMLData*) { return enEASResp_Success; }
EAS_WEAK EASResp ValidateCert_ProcessResponse(EASXMLData*) { return enEASResp_Success; }
EAS_WEAK void ValidateCert_ClearResult(void) { }

} // extern "C"

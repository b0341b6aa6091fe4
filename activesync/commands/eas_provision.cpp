// Provision: the initial request, the acknowledgement of a policy and of a remote wipe; the
// answer's status, policy type and status, policy key, the policy itself (the XML provisioning
// document of 2.5 or the WBXML policy elements of 12.x) and a remote-wipe order. A complete
// policy goes to the email application when the final policy key arrived.
#include <string.h>

#include "eas_commands.h"
#include "eas_email_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "zjx/base/export.h"

extern "C" {

ZJX_EXPORT EASProvisionResp stRespProvisionData = {0, 0, nullptr, 0, 0, 0};

// Parameter names of the XML provisioning document, in lookup order.
const char* const g_EASPoliciesElements[8] = {"4131", "4133", "AEFrequencyType", "AEFrequencyValue",
    "DeviceWipeThreshold", "CodewordFrequency", "MinimumPasswordLength", "PasswordComplexity"};

} // extern "C"

namespace {

static_assert(sizeof(EASPolicyData) == 50 * 4, "policy record: fifty words");

// Elements of the EASProvisionDoc in the order of the policy words 7 to 48.
const char* const kWbxmlPolicy[42] = {"DevicePasswordEnabled", "AlphanumericDevicePasswordRequired",
    "PasswordRecoveryEnabled", "DeviceEncryptionEnabled", "AttachmentsEnabled",
    "MinDevicePasswordLength", "MaxInactivityTimeDeviceLock", "MaxDevicePasswordFailedAttempts",
    "MaxAttachmentSize", "AllowSimpleDevicePassword", "DevicePasswordExpiration",
    "DevicePasswordHistory", "AllowStorageCard", "AllowCamera", "RequireDeviceEncryption",
    "AllowUnsignedApplications", "AllowUnsignedInstallationPackages",
    "MinDevicePasswordComplexCharacters", "AllowWiFi", "AllowTextMessaging", "AllowPOPIMAPEmail",
    "AllowBluetooth", "AllowIrDA", "RequireManualSyncWhenRoaming", "AllowDesktopSync",
    "MaxCalendarAgeFilter", "AllowHTMLEmail", "MaxEmailAgeFilter", "MaxEmailBodyTruncationSize",
    "MaxEmailHTMLBodyTruncationSize", "RequireSignedSMIMEMessages", "RequireEncryptedSMIMEMessages",
    "RequireSignedSMIMEAlgorithm", "RequireEncryptionSMIMEAlgorithm",
    "AllowSMIMEEncryptionAlgorithmNegotiation", "AllowSMIMESoftCerts", "AllowBrowser",
    "AllowConsumerEmail", "AllowRemoteDesktop", "AllowInternetSharing",
    "UnapprovedInROMApplicationList", "ApprovedApplicationList"};

using eas_xml::Is;
using eas_xml::Value;

int32_t Version() { return g_pstSessionData ? g_pstSessionData->enProtoVersion : -1; }

int32_t* Word(EASPolicyData* p, int32_t w) { return &p->anWord[w]; }

EASPolicyData* NewPolicy()
{
    return static_cast<EASPolicyData*>(EAS_malloc(sizeof(EASPolicyData)));
}

void PolicyType(EASWbxmlDoc* d)
{
    int32_t v = Version();
    if (v == 0)
        EASDoc_Text(d, "Provision:PolicyType", "MS-WAP-Provisioning-XML");
    else if (v >= 1 && v <= 3)
        EASDoc_Text(d, "Provision:PolicyType", "MS-EAS-Provisioning-WBXML");
    else
        EASDoc_Empty(d, "Provision:PolicyType");
}

} // namespace

extern "C" {

void Provision_FreePolicyData(void)
{
    EAS_freemem(&stRespProvisionData.pstSecurityPolicyData);
    stRespProvisionData.bPolicyReady = 0;
}

EASWbxmlDoc* Provision_BuildReqBody(int32_t bAck, int32_t nPolicyStatus, int32_t nWipeStatus)
{
    EAS_LOG("[EAS_TRACE] Provisioning Request Sleep 500ms");
    EAS_Sleep(500);
    EASWbxmlDoc* d = EASCvt_BuildWbxml_Init();
    EASDoc_Open(d, "Provision:Provision");
    if (bAck == 0) {
        EASDoc_Open(d, "Provision:Policies");
        EASDoc_Open(d, "Provision:Policy");
        PolicyType(d);
        EASDoc_Close(d, "Provision:Policy");
        EASDoc_Close(d, "Provision:Policies");
    } else if (bAck == 1) {
        if (nPolicyStatus != 0) {
            EASDoc_Open(d, "Provision:Policies");
            EASDoc_Open(d, "Provision:Policy");
            PolicyType(d);
            const char* key = g_pstSessionData ? g_pstSessionData->pcPolicyKey : nullptr;
            if (key && strcmp(key, "0") != 0) {
                EASDoc_Text(d, "Provision:PolicyKey", key);
                EASDoc_Int(d, "Provision:Status", nPolicyStatus);
            }
            EASDoc_Close(d, "Provision:Policy");
            EASDoc_Close(d, "Provision:Policies");
        }
        if (nWipeStatus != 0) {
            EASDoc_Open(d, "Provision:RemoteWipe");
            EASDoc_Int(d, "Provision:Status", nWipeStatus);
            EASDoc_Close(d, "Provision:RemoteWipe");
        }
    }
    EASDoc_Close(d, "Provision:Provision");
    return d;
}

int32_t EAS_GetWBXMLPolicyData(const EASXMLData* d, int32_t* pnIdx, EASPolicyData* p)
{
    if (!d || !pnIdx || !p || *pnIdx >= d->nCount)
        return enEASResp_ClientError;
    int32_t n = Version() == 2 ? 42 : 12;
    for (int32_t k = 0; k < n; ++k) {
        if (Is(d, *pnIdx + k, kWbxmlPolicy[k])) {
            const char* v = Value(d, *pnIdx + k);
            *Word(p, 7 + k) = v ? EAS_atoi(v) : 0;
        }
    }
    *pnIdx += n;
    return 1;
}

int32_t EAS_GetWAPPolicyData(const EASXMLData* d, EASPolicyData* p)
{
    if (!d || !p)
        return enEASResp_ClientError;
    // Words of the parameters in g_EASPoliciesElements order (-1: recognised, not stored).
    static const int32_t kWords[8] = {0, -1, 1, 2, 5, 6, 3, 4};
    for (int32_t i = 0; i < d->nCount; ++i) {
        const EASElemInfo& e = d->pstElemInfo[i];
        if (!e.pcName || strcmp(e.pcName, "parm") != 0 || e.nAttrCount < 2 || !e.pstAttr)
            continue;
        const char* name = e.pstAttr[0].pcValue;
        const char* value = e.pstAttr[1].pcValue;
        if (!name)
            continue;
        for (int32_t k = 0; k < 8; ++k) {
            if (strcmp(name, g_EASPoliciesElements[k]) == 0) {
                if (kWords[k] >= 0)
                    *Word(p, kWords[k]) = value ? EAS_atoi(value) : 0;
                break;
            }
        }
    }
    return 1;
}

// reach-kept: adapter and session interface; nothing in the engine calls it
int32_t EAS_SetProvisionReqStatus(void) { return 1; }

EASResp Provision_ProcessResponse(EASXMLData* d)
{
    EASProvisionResp& r = stRespProvisionData;
    if (!d)
        return enEASResp_ClientError;
    if (d->nCount < 2)
        return enEASResp_ProvisionDone;
    if (!Is(d, 1, "Status") || !Value(d, 1))
        return enEASResp_BadResponse;
    switch (EAS_atoi(Value(d, 1))) {
    case 1:
        break;
    case 2:
        return static_cast<EASResp>(100);
    case 3:
        return static_cast<EASResp>(103);
    case 4:
        return static_cast<EASResp>(104);
    default:
        return enEASResp_UnknownStatus;
    }
    int32_t v = Version();
    int32_t i = 2;
    if (Is(d, i, "Policies")) {
        if (!Is(d, ++i, "Policy"))
            return enEASResp_BadResponse;
        if (!Is(d, ++i, "PolicyType") || !Value(d, i))
            return enEASResp_BadResponse;
        const char* type = Value(d, i);
        r.enPolicyType = strcmp(type, "MS-WAP-Provisioning-XML") == 0 ? 1
            : strcmp(type, "MS-EAS-Provisioning-WBXML") == 0          ? 2
                                                                      : 0;
        ++i;
        if (Is(d, i, "Status")) {
            if (!Value(d, i))
                return enEASResp_BadResponse;
            r.nPolicyStatus = EAS_atoi(Value(d, i));
            ++i;
        }
    }
    bool keyRead = false;
    if (Is(d, i, "PolicyKey")) {
        if (!Value(d, i))
            return enEASResp_BadResponse;
        char* key = EAS_strdup(Value(d, i));
        if (!key)
            return enEASResp_ClientError;
        if (r.enProvisionState == 1) {
            EAS_freemem(&g_pcPermanentPolicyKey);
            g_pcPermanentPolicyKey = key;
            r.enProvisionState = 2;
        } else if (g_pstSessionData) {
            EAS_freemem(&g_pstSessionData->pcPolicyKey);
            g_pstSessionData->pcPolicyKey = key;
        } else {
            EAS_freemem(&key);
        }
        keyRead = true;
        ++i;
    }
    if (!keyRead && r.enProvisionState == 1)
        r.enProvisionState = 3;

    char* xmlDoc = nullptr;
    EASPolicyData* wbxmlPolicy = nullptr;
    EASResp result = enEASResp_ProvisionDone;
    if (Is(d, i, "Data")) {
        if (v == 0) {
            if (!Value(d, i))
                return enEASResp_BadResponse;
            xmlDoc = EAS_strdup(Value(d, i));
            if (!xmlDoc)
                return enEASResp_ClientError;
            ++i;
        } else if (Is(d, i + 1, "EASProvisionDoc")) {
            wbxmlPolicy = NewPolicy();
            if (!wbxmlPolicy)
                return enEASResp_ClientError;
            i += 2;
            result = static_cast<EASResp>(EAS_GetWBXMLPolicyData(d, &i, wbxmlPolicy));
            if (result == 1)
                result = enEASResp_ProvisionDone;
        } else {
            ++i;
        }
    }
    if (result == enEASResp_ProvisionDone && Is(d, i, "RemoteWipe"))
        r.bRespRemoteWipe = 1;

    if (result == enEASResp_ProvisionDone && r.bRespRemoteWipe != 1) {
        EASPolicyData* policy = nullptr;
        if (v == 0 && xmlDoc) {
            policy = NewPolicy();
            if (!policy) {
                result = enEASResp_ClientError;
            } else {
                policy->anWord[49] = 0;
                EASXMLData* x = EASXML_ParseMsgBody(xmlDoc, EAS_longstrlen(xmlDoc));
                if (!x) {
                    EAS_freemem(&policy);
                    result = enEASResp_ClientError;
                } else {
                    (void)EAS_GetWAPPolicyData(x, policy);
                    EASXML_FreeXMLData(x);
                }
            }
        } else if (v > 0 && wbxmlPolicy) {
            wbxmlPolicy->anWord[49] = v;
            policy = wbxmlPolicy;
            wbxmlPolicy = nullptr;
        }
        if (policy) {
            Provision_FreePolicyData();
            r.pstSecurityPolicyData = policy;
            r.bPolicyReady = 1;
        }
        // The final key arrived: the policy (read now or with the first answer) is stored.
        if (result == enEASResp_ProvisionDone && r.enProvisionState == 2 && r.pstSecurityPolicyData)
            EmailAdapt_SavePolicyData(r.pstSecurityPolicyData,
                g_pstSessionData ? g_pstSessionData->bInitialSyncCompleted : 0);
    }
    EAS_freemem(&wbxmlPolicy); // a policy that came with a remote-wipe order is not kept
    EAS_freemem(&xmlDoc);
    return result;
}

} // extern "C"

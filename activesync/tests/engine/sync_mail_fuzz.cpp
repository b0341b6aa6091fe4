// Fuzz target of the items of server answers: any bytes the WBXML reader accepts are walked as
// Sync mail adds, changes and fetch replies into the mail store, as calendar, task and contact
// items into their stores, and as the answers of the item commands, the GAL search,
// ResolveRecipients, Ping and Provision (with the policy records of 2.5 and 12.x); the same
// bytes are read as a calendar time-zone structure.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <letterbase/pimstore.h>

#include <initializer_list>
#include <string>

#include "eas_commands.h"
#include "eas_email_adapt.h"
#include "eas_folder_adapt.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session.h"
#include "eas_session_data.h"
#include "eas_sync.h"
#include "eas_wbxml.h"

namespace {

void SetUpOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    EASSession_BindModules();
    // The item stores live in a scratch folder of memory-backed storage when there is one.
    static char dir[] = "/dev/shm/zjx-eas-fuzz.XXXXXX";
    static char fallback[] = "/tmp/zjx-eas-fuzz.XXXXXX";
    const char* made = mkdtemp(dir);
    if (!made)
        made = mkdtemp(fallback);
    if (made) {
        emStorage_SetDataDir(made);
        atexit([] {
            emPimStore_Close();
            const char* d = emStorage_GetDataDir();
            for (const char* name : {"/letterbase.db", "/letterbase.db-journal"})
                unlink((std::string(d) + name).c_str());
            rmdir(d);
        });
    }
    emEmailAccount_RemoveAll();
    emEmailAccount_Add("127.0.0.1:9", 0, "alice", "s3cret", "", EM_ACCOUNT_KIND_EAS);
    (void)FolderAdapt_AddFolder("5", "0", "Inbox", 2);
    static EASSessionData session;
    session.enProtoVersion = 2;
    session.bSupportBodyPrefElm = 1;
    session.nBodyTruncationSize = 1000;
    g_pstSessionData = &session;
}

bool Is(const EASXMLData* d, int32_t i, const char* name)
{
    return d->pstElemInfo[i].pcName && strcmp(d->pstElemInfo[i].pcName, name) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18))
        return 0;
    SetUpOnce();
    EASTimeZone tz;
    (void)Sync_ParseTimeZoneString(data, static_cast<uint32_t>(size), &tz);
    uint32_t len = static_cast<uint32_t>(size);
    EASXMLData* doc = EASCvt_WbxmlParser(data, len);
    if (!doc)
        return 0;
    for (int32_t i = 0; i < doc->nCount; ++i) {
        int32_t pos = i + 1;
        if (Is(doc, i, "ApplicationData")) {
            // Every class reads the same block, added or changed.
            int32_t start = pos;
            if (i % 2 == 0)
                (void)Sync_AddEmailData(doc, &pos, "5:1", "5");
            else
                (void)Sync_ChangeEmailData(doc, &pos, "5:1");
            for (int32_t c = 1; c <= 3; ++c) {
                int32_t p = start;
                if (c == 1)
                    (void)(i % 2 == 0 ? Sync_AddCalendarData(doc, &p, "8:1", "8")
                                      : Sync_ChangeCalendarData(doc, &p, "8:1"));
                else if (c == 2)
                    (void)(i % 2 == 0 ? Sync_AddTasksData(doc, &p, "7:1", "7")
                                      : Sync_ChangeTasksData(doc, &p, "7:1"));
                else
                    (void)(i % 2 == 0 ? Sync_AddContactData(doc, &p, "9:1", "9")
                                      : Sync_ChangeContactData(doc, &p, "9:1"));
                if (p < start || p > doc->nCount)
                    abort();
            }
        } else if (Is(doc, i, "Fetch")) {
            (void)Sync_ProcessFetchResponse(doc, &pos, 0);
        }
        if (pos < i + 1 || pos > doc->nCount)
            abort(); // a walk never goes back or past the list
    }
    // Push and provisioning answers, under 2.5 (XML policy document) and 12.1, in and out of
    // the provisioning state.
    (void)Ping_ProcessResponse(doc);
    EASMngr_FreePingRespData();
    for (int32_t version : {0, 2}) {
        g_pstSessionData->enProtoVersion = version;
        memset(&stRespProvisionData, 0, sizeof(stRespProvisionData));
        stRespProvisionData.enProvisionState = size % 2 ? 1 : 0;
        (void)Provision_ProcessResponse(doc);
        Provision_FreePolicyData();
        EASPolicyData policy;
        memset(&policy, 0, sizeof(policy));
        int32_t idx = 0;
        (void)EAS_GetWBXMLPolicyData(doc, &idx, &policy);
        (void)EAS_GetWAPPolicyData(doc, &policy);
    }
    g_pstSessionData->enProtoVersion = 2;
    EAS_freemem(&g_pcPermanentPolicyKey);
    EAS_freemem(&g_pstSessionData->pcPolicyKey);
    (void)GetItemEstimate_ProcessResponse(doc);
    (void)MoveItems_ProcessResponse(doc);
    (void)MeetingResponse_ProcessResponse(doc);
    (void)Search_ProcessResponse(doc);
    (void)ResolveRecipients_ProcessResponse(doc);
    EASXML_FreeXMLData(doc);
    EmailAdapt_ClearDB();
    EASItemStore_Reset();
    return 0;
}

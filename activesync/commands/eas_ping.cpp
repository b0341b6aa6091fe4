// Ping: the push request. The body names the default folder of each class the user pushes
// (mail, tasks, calendar, contacts, in that order) and the session's heartbeat interval; the
// answer's status, changed folders, allowed interval or folder limit go into the Ping response
// record, from which the session manager decides what comes next.
#include <string.h>

#include "eas_commands.h"
#include "eas_folder_adapt.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "zjx/base/export.h"

extern "C" {

ZJX_EXPORT EASPingResp stPingRespData = {0, 0, 0, 0, nullptr};

} // extern "C"

namespace {

using eas_xml::Is;
using eas_xml::Value;

} // namespace

extern "C" {

void EASMngr_FreePingRespData(void)
{
    if (stPingRespData.ppcFolderId) {
        for (int32_t i = 0; i < stPingRespData.nFolderCount; ++i)
            EAS_freemem(&stPingRespData.ppcFolderId[i]);
    }
    EAS_freemem(&stPingRespData.ppcFolderId);
}

int32_t Ping_CalculateNumofChangedFolders(const EASXMLData* pstDoc, int32_t nStart)
{
    int32_t n = 0;
    while (Is(pstDoc, nStart + n, "Folder") && Value(pstDoc, nStart + n))
        ++n;
    return n;
}

EASWbxmlDoc* Ping_BuildReqBody(void)
{
    EASSessionData* s = g_pstSessionData;
    int32_t folders = FolderAdapt_GetDBNum();
    if (!s || folders <= 0) {
        EAS_LOG("[Ping_BuildReqBody] Error !!! g_pstSessionData = %p, nFolderDBNum = %d",
            static_cast<void*>(s), folders);
        return nullptr;
    }
    EASWbxmlDoc* d = EASCvt_BuildWbxml_Init();
    EASDoc_Open(d, "Ping:Ping");
    EASDoc_Int(d, "Ping:HeartbeatInterval", s->nHeartBeatInterval);
    EASDoc_Open(d, "Ping:Folders");
    const struct {
        bool on;
        int32_t nClass; // class of the folder store (0 mail, 1 calendar, 2 tasks, 3 contacts)
        const char* name;
    } classes[] = {
        {s->bSyncEmail == 1 && s->bPingInbox == 1, 0, "Email"},
        {s->bSyncTasks == 1 && s->bPingTask == 1, 2, "Tasks"},
        {s->bSyncCalendar == 1 && s->bPingCalendar == 1 && !g_bReqCalendarSyncToSyncAdapter, 1,
            "Calendar"},
        {s->bSyncContacts == 1 && s->bPingContact == 1 && !g_bReqContactSyncToSyncAdapter, 3,
            "Contacts"},
    };
    for (const auto& c : classes) {
        if (!c.on)
            continue;
        char* id = FolderAdapt_GetClassCollectionID(c.nClass);
        if (!id)
            continue;
        EASDoc_Open(d, "Ping:Folder");
        EASDoc_Text(d, "Ping:Id", id);
        EASDoc_Text(d, "Ping:Class", c.name);
        EASDoc_Close(d, "Ping:Folder");
        EAS_freemem(&id);
    }
    EASDoc_Close(d, "Ping:Folders");
    EASDoc_Close(d, "Ping:Ping");
    return d;
}

EASResp Ping_ProcessResponse(EASXMLData* d)
{
    EASPingResp& r = stPingRespData;
    EASMngr_FreePingRespData();
    memset(&r, 0, sizeof(r));
    if (!d)
        return enEASResp_ClientError;
    if (d->nCount <= 1)
        return enEASResp_Ping_HeartbeatExpired;
    if (!Is(d, 1, "Status") || !Value(d, 1))
        return enEASResp_BadResponse;
    r.nStatus = EAS_atoi(Value(d, 1));
    if (r.nStatus <= 0 || r.nStatus > 8)
        return enEASResp_UnknownStatus;
    switch (r.nStatus) {
    case 2:
        if (Is(d, 2, "Folders")) {
            int32_t n = Ping_CalculateNumofChangedFolders(d, 3);
            if (n > 0) {
                r.ppcFolderId = static_cast<char**>(
                    EAS_malloc(static_cast<uint32_t>(sizeof(char*)) * static_cast<uint32_t>(n)));
                if (!r.ppcFolderId)
                    return enEASResp_ClientError;
                r.nFolderCount = n;
                for (int32_t i = 0; i < n; ++i) {
                    r.ppcFolderId[i] = EAS_strdup(Value(d, 3 + i));
                    if (!r.ppcFolderId[i]) {
                        r.nFolderCount = i;
                        return enEASResp_ClientError;
                    }
                }
            }
        }
        break;
    case 5:
        if (Is(d, 2, "HeartbeatInterval") && Value(d, 2))
            r.nHeartbeatInterval = EAS_atoi(Value(d, 2));
        break;
    case 6:
        if (Is(d, 2, "MaxFolders") && Value(d, 2))
            r.nMaxFolders = EAS_atoi(Value(d, 2));
        break;
    default:
        break;
    }
    return enEASResp_Ping_HeartbeatExpired;
}

} // extern "C"

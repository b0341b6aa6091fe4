// Telling the screens how a session ended: the session manager's result becomes a user
// interface response, routed by the request that ran to the mail list, the contacts,
// calendar or tasks screen, or the settings screen.
#include <stdlib.h>
#include <string.h>

#include "eas_dispatcher.h"
#include "eas_email_adapt.h"
#include "eas_engine.h"
#include "eas_session.h"
#include "eas_timers.h"
#include "eas_item_adapt.h"
#include "eas_jni_bridge.h"
#include "eas_platform.h"
#include "eas_request.h"
#include "zjx/base/export.h"

extern "C" {

ZJX_EXPORT int32_t g_nNewEmailCnt = 0;

} // extern "C"

namespace {

int32_t Response(int32_t result)
{
    switch (result) {
    case 5:
        return 1;
    case 3:
        return 6;
    case 6:
        return 20;
    case 15:
        return 3;
    case 17:
        return 28;
    case 18:
        return 22;
    case 19:
        return 29;
    case 28:
        return 25;
    case 29:
        return 15;
    case 30:
        return 16;
    case 31:
        return 19;
    case 32:
        return 21;
    case 33:
        return 22;
    case 34:
        return 23;
    case 35:
        return 24;
    case 36:
        return 17;
    case 37:
        return 18;
    case 39:
        return 30;
    default:
        return result >= 20 && result <= 27 ? result - 13 : 2;
    }
}

void ClearAttachment()
{
    ulAttachmentId = 0;
    memset(pcAttFilePath, 0, sizeof(pcAttFilePath));
}

bool PingRunning() { return g_nReqCode == EAS_REQ_START_PING; }

void MailList(int32_t code, int32_t response, int32_t msgId)
{
    if (g_nReqCode == EAS_REQ_START_PING || g_nReqCode == EAS_REQ_SERVER_RESPONSE)
        return;
    const char* sid = g_pstCurrentReq ? g_pstCurrentReq->pServerId : "";
    if (code != EAS_REQ_MSG_GETATTACHMENT) {
        EmailAdapt_PostInfoToEmailList(response, msgId, -1);
        return;
    }
    int32_t id = EmailAdapt_UpdateAttStatus(sid, pcAttFilePath, response == 1 ? 2 : 0);
    if (id >= 0 && static_cast<uint32_t>(id) == ulAttachmentId)
        EmailAdapt_PostInfoToEmailList(response, msgId, id);
    else
        EAS_LOG("Can't find Att ID");
    ClearAttachment();
}

} // namespace

extern "C" {

void ProcessEASNotifyProgress(int32_t nValue) { EAS_LOG("[EASHttpQ] progress %d", nValue); }

void ProcessEASNotifyUI(int32_t result)
{
    int32_t code = g_pstCurrentReq ? g_pstCurrentReq->enReqCode : 0;
    const char* sid = g_pstCurrentReq ? g_pstCurrentReq->pServerId : "";
    if (code == EAS_REQ_MSG_SAVEATTACHMENT) {
        if (result == 5) {
            (void)EmailAdapt_UpdateAttStatus(sid, pcAttFilePath, 2);
        } else {
            EAS_LOG("[EAS_TRACE] Save Attachment Fail! eEMAIL_ATTACHMENT_STATUS_UNKNOWN");
            (void)EmailAdapt_UpdateAttStatus(sid, pcAttFilePath, 3);
        }
        ClearAttachment();
        return;
    }
    int32_t response = Response(result);
    if (result == 5) {
        EAS_LOG("[EAS_TRACE] ProcessEASNotifyUI() success of %s", g_pcCurCmd ? g_pcCurCmd : "");
        if (g_nNewEmailCnt > 0)
            g_nNewEmailCnt = 0;
    }
    if (response == 3)
        g_nReqCode = EAS_REQ_ACCOUNT_DELETED; // a remote wipe is always told
    switch (code) {
    case EAS_REQ_START_FULLSYNC_EMAIL:
    case EAS_REQ_FOLDER_CREATE:
    case EAS_REQ_FOLDER_DELETE:
    case EAS_REQ_FOLDER_UPDATE:
    case EAS_REQ_MSG_SMARTREPLY:
    case EAS_REQ_MSG_SMARTFORWARD:
    case EAS_REQ_MSG_MEETINGRESPONSE:
    case EAS_REQ_MSG_GETATTACHMENT:
    case EAS_REQ_MSG_MOVEITEMS:
    case EAS_REQ_MSG_SEARCH:
    case 18:
    case 19:
        MailList(code, response, 0);
        break;
    case EAS_REQ_MSG_SENDMAIL: {
        int32_t msgId = EmailAdapt_SearchTxServerId(sid);
        if (response == 1)
            EmailAdapt_DeleteItem(sid); // sent: it leaves the outbox
        MailList(code, response, msgId);
        break;
    }
    case EAS_REQ_START_FULLSYNC_CONTACT:
        ContactAdapt_PostInfoToContact(response); // the class's synchronisation is over
        break;
    case EAS_REQ_START_FULLSYNC_CALENDAR:
        CalendarAdapt_PostInfoToCalendar(response);
        break;
    case EAS_REQ_START_FULLSYNC_TASK:
        TaskAdapt_PostInfoTask(response);
        break;
    case EAS_REQ_MSG_SEND_CANCEL:
    case EAS_REQ_MSG_ATTACH_CANCEL:
        if (g_nReqCode == EAS_REQ_MSG_SENDMAIL || g_nReqCode == EAS_REQ_MSG_SMARTREPLY
            || g_nReqCode == EAS_REQ_MSG_SMARTFORWARD) {
            EmailAdapt_PostInfoToEmailList(
                response, EmailAdapt_SearchTxServerId(g_pCancelledMailServerId), -1);
            memset(g_pCancelledMailServerId, 0, sizeof(g_pCancelledMailServerId));
        } else if (g_nReqCode == EAS_REQ_MSG_GETATTACHMENT) {
            EmailAdapt_PostInfoToEmailList(response, 0, static_cast<int32_t>(ulAttachmentId));
            ClearAttachment();
        } else if (!PingRunning()) {
            EmailAdapt_PostInfoToEmailList(response, 0, -1);
        }
        break;
    case EAS_REQ_SYNC_CANCEL:
        if (!PingRunning())
            EmailAdapt_PostInfoToEmailList(response, 0, -1);
        break;
    case EAS_REQ_SETTINGS_RESULT:
        EmailAdapt_PostInfoToEmailSettings(response);
        break;
    default:
        if (!PingRunning())
            EmailAdapt_PostInfoToEmailList(response, 0, -1);
        break;
    }
    g_nReqCode = 0;
}

} // extern "C"

// The records of operations through which the lower layers reach this one and the engine's
// stores: the dispatcher and the UI settings file (session start and end, timers and push, the
// HTTP queue, the folder, mail, contacts and calendar stores) and the HTTP queue (answers and
// progress). EASSession_BindModules binds them at engine start-up.
#include "eas_dispatch_ops.h"
#include "eas_email_adapt.h"
#include "eas_folder_adapt.h"
#include "eas_httpq.h"
#include "eas_item_adapt.h"
#include "eas_session.h"
#include "eas_session_manager.h"
#include "eas_timers.h"

namespace {

const EASDispatchOps kDispatchOps = {
    .startSession = ProcessEASReqStartSession,
    .closeSession = ProcessEASCloseSession,
    .cancelSession = ProcessEASSessionCancel,
    .cancelMessageRequest = ProcessEASCancelMsgRequest,
    .cancelSyncSession = ProcessEASCancelSyncSession,
    .saveSessionState = ProcessEASSaveSessionStateInDB,
    .outboxSessionClose = ProcessEASOutboxSessionClose,
    .setSleepEnable = ProcessEASSetSleepEnable,
    .notifyUI = ProcessEASNotifyUI,
    .wipeData = EASMngr_WipeEASData,
    .timeout = ProcessEASTimeout,
    .setAutoRetrieveTimer = ProcessEASSetAutoRetrieveTimer,
    .unsetAutoRetrieveTimer = ProcessEASUnSetAutoRetrieveTimer,
    .checkPushSetting = ProcessEASCheckPushSetting,
    .httpCloseSession = EASHttpQ_CloseSession,
    .httpCancelRequest = EASHttpQ_CancelRequest,
    .folderSearchServerId = FolderAdapt_SearchServerId,
    .mailMaxMessageSize = EmailAdapt_GetEmailMsgMaxSize,
    .mailReceivedCount = EmailAdapt_GetRxDBNum,
    .mailSearchServerId = EmailAdapt_SearchServerId,
    .mailUpdateAttachmentStatus = EmailAdapt_UpdateAttStatus,
    .mailInlineAttachmentToDownload = EmailAdapt_GetInlineAttachInfoToDownload,
    .contactsDeleteAccount = ContactAdapt_DeleteAccountOnContacDB,
    .calendarDeleteAccount = CalendarAdapt_DeleteAccountOnCalendarDB,
};

const EASHttpQOps kHttpQOps = {
    .handleResponse = ProcessEASHandleResponse,
    .notifyProgress = ProcessEASNotifyProgress,
};

} // namespace

void EASSession_BindModules(void)
{
    EASDispatch_BindOps(&kDispatchOps);
    EASHttpQ_BindOps(&kHttpQOps);
}

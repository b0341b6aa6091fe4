// The record of operations through which the dispatcher and the UI settings file reach the
// modules above them, and the record that stands in until the session layer binds its own.
#include "eas_dispatch_ops.h"

#include <atomic>

#include "eas_platform.h"

namespace {

int NoStart(EASReqCode code, void*, int32_t)
{
    EAS_LOG("[EAS_Dispatch] no session module bound: request %d not started", code);
    return 0;
}
void NoResult(int32_t) { }
void NoCode(EASReqCode) { }
void NoMessageCancel(EASReqCode, EASReqCode, const char*, const char*) { }
int NoCancel(EASReqCode) { return 0; }
int NoStatus() { return 0; }
void Nothing() { }
void NoTimeout(uint32_t, int32_t) { }
int NoPush(const EASSettingData*) { return 0; }
int32_t NoId(const char*) { return -1; }
int32_t NoCount() { return 0; }
int32_t NoAttachment(const char*, const char*, int32_t) { return -1; }
int NoInline(EASReqParams**) { return 0; }

const EASDispatchOps kUnbound = {
    .startSession = NoStart,
    .closeSession = NoResult,
    .cancelSession = NoCode,
    .cancelMessageRequest = NoMessageCancel,
    .cancelSyncSession = NoCancel,
    .saveSessionState = NoStatus,
    .outboxSessionClose = NoResult,
    .setSleepEnable = Nothing,
    .notifyUI = NoResult,
    .wipeData = Nothing,
    .timeout = NoTimeout,
    .setAutoRetrieveTimer = Nothing,
    .unsetAutoRetrieveTimer = Nothing,
    .checkPushSetting = NoPush,
    .httpCloseSession = Nothing,
    .httpCancelRequest = NoStatus,
    .folderSearchServerId = NoId,
    .mailMaxMessageSize = NoCount,
    .mailReceivedCount = NoCount,
    .mailSearchServerId = NoId,
    .mailUpdateAttachmentStatus = NoAttachment,
    .mailInlineAttachmentToDownload = NoInline,
    .contactsDeleteAccount = NoStatus,
    .calendarDeleteAccount = NoStatus,
};

std::atomic<const EASDispatchOps*> s_ops{nullptr};

} // namespace

void EASDispatch_BindOps(const EASDispatchOps* ops) { s_ops.store(ops); }

const EASDispatchOps& EASDispatch_Ops()
{
    const EASDispatchOps* ops = s_ops.load();
    return ops ? *ops : kUnbound;
}

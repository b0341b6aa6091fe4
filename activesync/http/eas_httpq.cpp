// HTTP transport queue over libletterbase's client. The client's callbacks run on its worker
// thread: they touch only the transaction's body buffer, state and held request pieces (under
// one lock) and post the finished answer to the host, which brings it back on the engine's
// thread through EASHttpQ_EvHandler.
#include "eas_httpq.h"

#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include <letterbase/letterbase.h>

#include "eas_dispatcher.h"
#include "eas_engine.h"
#include "eas_jni_bridge.h"
#include "eas_platform.h"
#include "zjx/base/export.h"

extern "C" {
// Carries one request at a time through a single transaction object and hands its answer up.
// EASHttpQ_SendRequest empties that object, gives it the next number and starts the client; the
// data callback then gathers the body in it, while the stop or authenticate callback packs header,
// status and number into an event. EASHttpQ_EvHandler compares the event's number with the
// transaction's, so a late answer cannot be taken for the current one, and passes header and body
// to the bound handler. EASHttpQ_OpenSession must have succeeded before a request is sent, and
// EASHttpQ_CloseSession undoes it.
int32_t g_HttpTimeout = 3600;
uint32_t g_ulHttpMaxBody = EAS_HTTP_MAX_BODY_DEFAULT;
int32_t s_RequestId = 0;
int32_t g_nHttpProgressCBCnt = 0;
ZJX_EXPORT uint32_t g_ulProgTimeStamp = 0;
ZJX_EXPORT uint32_t ulSessionTimerId = 0;
}

namespace {

EASHttpObj* s_EASHttpObj = nullptr;
std::mutex s_trLock; // guards the transaction object between the two threads
// Atomic because the progress callback reads it on the client's thread, while binding and answer
// handling happen elsewhere.
std::atomic<const EASHttpQOps*> s_ops{nullptr};
// The answer in flight passed g_ulHttpMaxBody (guarded by s_trLock; cleared with the
// transaction object).
bool s_bodyRefused = false;

constexpr int32_t kCommandTimeout = 90;
constexpr uint32_t kSessionTimerMs = 60000;
constexpr uint32_t kBodyStep = 200000;

const emHTTPCallbackSet MSHttpCBSet = {EASHttpQ_BEGINPROTOCOL_CB, EASHttpQ_DATA_CB,
    EASHttpQ_STOP_CB, EASHttpQ_AUTHENTICATE_CB, EASHttpQ_PROGRESS_CB, EASHttpQ_DELETE_CB};

// For these commands the transaction takes over the request pieces once the client has started,
// and the stop or delete callback frees them. Adding a command here therefore also changes who
// frees the buffers given to EASHttpQ_SendRequest.
bool IsMailCmd(const char* c)
{
    return c && (!strcmp(c, "SendMail") || !strcmp(c, "SmartReply") || !strcmp(c, "SmartForward"));
}
bool IsPing(const char* c) { return c && !strcmp(c, "Ping"); }

void ReleaseHeld(EASHttpTrObj* tr)
{
    EAS_freemem(&tr->pcReqLine);
    EAS_freemem(&tr->pcReqHdr);
    EAS_freemem(&tr->pcReqBody);
}

void RestartSessionTimer()
{
    // The old timer is killed first, so at most one session timer runs and its id is not lost. An
    // id of 0 stands for no timer.
    if (ulSessionTimerId)
        EAS_KillTimer(ulSessionTimerId);
    ulSessionTimerId = EAS_SetTimer(kSessionTimerMs);
}

void KillSessionTimer()
{
    if (ulSessionTimerId)
        EAS_KillTimer(ulSessionTimerId);
    ulSessionTimerId = 0;
}

// Appends to the body buffer, growing in steps of 200000 bytes beyond the data.
bool AppendBody(EASHttpTrObj* tr, const void* data, uint32_t len)
{
    if (!len)
        return true;
    // With an empty buffer, a first piece of 1000 bytes allocates 201000, and later pieces are
    // copied in without a new allocation until the total would pass 201000. The sum cannot wrap
    // because KeepBody has already held it to g_ulHttpMaxBody.
    if (tr->ulBodyLen + len > tr->ulBodyCapacity) {
        uint32_t cap = tr->ulBodyLen + len + kBodyStep;
        unsigned char* grown = static_cast<unsigned char*>(EAS_malloc(cap));
        if (!grown)
            return false;
        if (tr->pBody)
            EAS_memcpy(grown, tr->pBody, tr->ulBodyLen);
        EAS_freemem(&tr->pBody);
        tr->pBody = grown;
        tr->ulBodyCapacity = cap;
    }
    EAS_memcpy(tr->pBody + tr->ulBodyLen, data, len);
    tr->ulBodyLen += len;
    return true;
}

// Takes a piece of the answer unless the body would pass its bound: then what had come is
// released and the answer refused (false). Called under s_trLock.
bool KeepBody(EASHttpTrObj* tr, const void* data, uint32_t len)
{
    // The bound is tested by subtraction because adding the lengths could wrap in 32 bits. With a
    // bound of 100 and 90 bytes held, a piece of 10 still fits (90 <= 90), while one of 20 is
    // refused (90 <= 80 fails).
    if (!s_bodyRefused && len <= g_ulHttpMaxBody && tr->ulBodyLen <= g_ulHttpMaxBody - len) {
        (void)AppendBody(tr, data, len); // a chunk that cannot be kept is lost; the answer goes on
        return true;
    }
    if (!s_bodyRefused)
        EAS_LOG("[EASHttpQ] answer of request %d refused: its body passes %u bytes", tr->nReqId,
            g_ulHttpMaxBody);
    // The refusal sticks: later pieces fail the test above even if they are small, so the tail of
    // a refused answer cannot pass for a whole one. EASHttpQ_ClearTrObj lifts it for the next
    // request.
    s_bodyRefused = true;
    EAS_freemem(&tr->pBody);
    tr->ulBodyLen = 0;
    tr->ulBodyCapacity = 0;
    return false;
}

EASHttpEvent* NewEvent(void* hHttp)
{
    EASHttpEvent* ev = static_cast<EASHttpEvent*>(EAS_malloc(sizeof(EASHttpEvent)));
    if (!ev)
        return nullptr;
    ev->pcHeader = static_cast<char*>(EAS_malloc(EAS_HTTP_HEADER_SIZE));
    if (!ev->pcHeader) {
        EAS_freemem(&ev);
        return nullptr;
    }
    // The length goes in as the room available, 4999 bytes with one left for a terminator, and
    // comes back as the length of the header. A failed call is recorded as length 0, which the
    // callbacks read as no header.
    ev->ulHeaderLen = EAS_HTTP_HEADER_SIZE - 1;
    int32_t status = 0;
    int r = emHTTP_GetResponseHeader(hHttp, ev->pcHeader, &ev->ulHeaderLen, &status);
    if (r != 1)
        ev->ulHeaderLen = 0;
    ev->nHttpStatus = status;
    return ev;
}

void FreeEvent(EASHttpEvent** ev)
{
    if (!*ev)
        return;
    EAS_freemem(&(*ev)->pData);
    EAS_freemem(&(*ev)->pcHeader);
    EAS_freemem(ev);
}

void NotifyProgress(int32_t value)
{
    // The pointer is loaded once and kept in a local, so unbinding between the test and the call
    // cannot turn it into null.
    if (const EASHttpQOps* ops = s_ops.load())
        ops->notifyProgress(value);
}

// Callbacks compare their handle with the current one, so a call for a handle that has been
// replaced or closed is turned away before it touches the transaction.
bool OwnHandle(void* hHttp) { return s_EASHttpObj && hHttp && hHttp == s_EASHttpObj->pvHttpHdl; }

} // namespace

extern "C" {

void EASHttpQ_BindOps(const EASHttpQOps* ops) { s_ops.store(ops); }

void* EASHttpQ_GetHttpHdl(void) { return s_EASHttpObj ? s_EASHttpObj->pvHttpHdl : nullptr; }
EASHttpTrObj* EASHttpQ_GetTrObj(void) { return s_EASHttpObj ? s_EASHttpObj->pstTrObj : nullptr; }

// Resets what belongs to the answer. The request number, the command and the held request pieces
// stay as they are, so the sender has to set the first two itself.
void EASHttpQ_ClearTrObj(EASHttpTrObj* tr)
{
    if (!tr)
        return;
    tr->enState = 0;
    s_bodyRefused = false;
    EAS_freemem(&tr->pBody);
    if (tr->pcHeader)
        EAS_memset(tr->pcHeader, 0, EAS_HTTP_HEADER_SIZE);
    tr->ulHeaderLen = 0;
    tr->ulBodyLen = 0;
    tr->ulBodyCapacity = 0;
    tr->nHttpStatus = 0;
}

int EASHttpQ_OpenSession(int32_t nProfile, int32_t nTimeoutSec)
{
    (void)nProfile;
    // Taken over even when the session is already open, so a repeated call changes the wait of the
    // next Ping without touching the handle.
    g_HttpTimeout = nTimeoutSec;
    if (s_EASHttpObj && s_EASHttpObj->pvHttpHdl)
        return 1;
    void* hdl = emHTTP_CreateHandle();
    if (!hdl)
        return 0;
    EASHttpObj* obj = static_cast<EASHttpObj*>(EAS_malloc(sizeof(EASHttpObj)));
    EASHttpTrObj* tr = static_cast<EASHttpTrObj*>(EAS_malloc(sizeof(EASHttpTrObj)));
    char* hdr = static_cast<char*>(EAS_malloc(EAS_HTTP_HEADER_SIZE));
    if (!obj || !tr || !hdr) {
        emHTTP_DestroyHandle(hdl);
        EAS_freemem(&obj);
        EAS_freemem(&tr);
        EAS_freemem(&hdr);
        return 0;
    }
    tr->pcHeader = hdr;
    obj->pvHttpHdl = hdl;
    obj->pstTrObj = tr;
    // Published last, when handle, transaction and header buffer are all in place, because the
    // accessors and callbacks reach everything through this pointer.
    s_EASHttpObj = obj;
    return 1;
}

void EASHttpQ_CloseSession(void)
{
    if (!s_EASHttpObj)
        return;
    // Destroying the handle waits for the client's thread, so no callback runs afterwards.
    emHTTP_DestroyHandle(s_EASHttpObj->pvHttpHdl);
    s_EASHttpObj->pvHttpHdl = nullptr;
    EASHttpTrObj* tr = s_EASHttpObj->pstTrObj;
    if (tr) {
        ReleaseHeld(tr);
        EAS_freemem(&tr->pBody);
        EAS_freemem(&tr->pcHeader);
        EAS_freemem(&s_EASHttpObj->pstTrObj);
    }
    EAS_freemem(&s_EASHttpObj);
    // The first request of the next session gets number 1 again.
    s_RequestId = 0;
}

// Swaps the client handle and keeps the transaction object. Do not call it with s_trLock held:
// destroying the handle waits for the client's thread, which may itself be waiting for that lock
// in a callback. The old handle remains the current one until the destruction returns, so
// callbacks made during it are still accepted.
void EASHttpQ_UpdateHttpHdl(void)
{
    if (!s_EASHttpObj)
        return;
    emHTTP_DestroyHandle(s_EASHttpObj->pvHttpHdl);
    s_EASHttpObj->pvHttpHdl = emHTTP_CreateHandle();
}

int EASHttpQ_CancelRequest(void)
{
    if (s_EASHttpObj && s_EASHttpObj->pvHttpHdl) {
        emHTTP_StopRequest(s_EASHttpObj->pvHttpHdl);
        EASHttpQ_UpdateHttpHdl();
    }
    return 1;
}

// reach-kept: adapter and session interface; nothing in the engine calls it
int EASHttpQ_CancelAllRequest(void) { return 1; }

int EASHttpQ_SendRequest(const char* pcCmd, int32_t nKind, char* pcLine, char* pcHdr,
    unsigned char* pBody, uint32_t ulBodyLen)
{
    if (!EASHttpQ_GetHttpHdl()) {
        EAS_LOG("[EASHttpQ_SendRequest] Error - pvHttpHdl is NULL");
        return -1;
    }
    int method;
    switch (nKind) {
    case 0:
        method = EM_HTTP_METHOD_GET;
        break;
    case 1:
        method = EM_HTTP_METHOD_POST;
        break;
    case 2:
        method = EM_HTTP_METHOD_OPTIONS;
        break;
    default:
        EAS_LOG("[EASHttpQ_SendRequest] Error - eMethod is eHTTP_METHOD_NONE");
        return -1;
    }
    EASHttpTrObj* tr = EASHttpQ_GetTrObj();
    if (!tr)
        return -1;
    // A Ping can stay open for as long as g_HttpTimeout, so a new request ends it instead of
    // waiting for it. This comes before the lock is taken because cancelling destroys the handle,
    // which waits for callbacks that need the lock.
    if (IsPing(tr->pcCmd))
        (void)EASHttpQ_CancelRequest();
    {
        std::lock_guard<std::mutex> guard(s_trLock);
        EASHttpQ_ClearTrObj(tr);
        // Numbers run from 1 to 1000 and then start at 1 again. 0 is never given out, so the stop
        // callback can use it for an answer without a number.
        s_RequestId = s_RequestId >= 1000 ? 1 : s_RequestId + 1;
        tr->nReqId = s_RequestId;
        tr->pcCmd = pcCmd;
    }
    char* host = nullptr;
    int32_t port = 0;
    // The settings are asked for again at each request, so a change takes effect with the next
    // one. The handle outlives a request, which is why a proxy set earlier must be cleared
    // explicitly in the other branch.
    if (JNI_GetProxyinfo(&host, &port) == 1 && host) {
        emHTTP_SetProxyHost(s_EASHttpObj->pvHttpHdl, host, static_cast<uint16_t>(port));
        EAS_freemem(&host);
    } else {
        emHTTP_SetProxyHost(s_EASHttpObj->pvHttpHdl, nullptr, 0);
    }
    if (!pcCmd) {
        EAS_LOG("[SendMailChg][EASHttpQ_SendRequest] Fatal Error !!! -----> pcCmd EQ NULL");
        return -1;
    }
    bool mail = IsMailCmd(pcCmd);
    int32_t timeout = IsPing(pcCmd) ? g_HttpTimeout : kCommandTimeout;
    int r = 0;
    // A busy client is tried up to three times with a pause after each refusal; any other result,
    // good or bad, ends the loop at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = emHTTP_StartRequest(s_EASHttpObj->pvHttpHdl, pcLine, method, pcHdr, pBody, ulBodyLen,
            &MSHttpCBSet, timeout, &tr->nReqId, mail ? 1 : 0);
        if (r != EM_HTTP_BUSY)
            break;
        EAS_Sleep(500);
    }
    // A handle that failed to start is replaced, so the next request does not inherit its
    // condition.
    if (r != 1)
        EASHttpQ_UpdateHttpHdl();
    // Ownership of the three pieces passes to the transaction only for a mail command that has
    // started. In the other cases the queue keeps no pointer to them.
    if (mail && r == 1) {
        std::lock_guard<std::mutex> guard(s_trLock);
        tr->pcReqLine = pcLine;
        tr->pcReqHdr = pcHdr;
        tr->pcReqBody = pBody;
    }
    // A Ping is left out because it is meant to stay open far longer than the 60000 ms of the
    // session timer.
    if (!IsPing(pcCmd))
        RestartSessionTimer();
    if (r != 1)
        return -1;
    std::lock_guard<std::mutex> guard(s_trLock);
    // The client's thread may already have delivered data and set state 3 by now, so state 2 is
    // written only over the idle state and never moves the transaction backwards.
    if (tr->enState == 0)
        tr->enState = 2;
    return 1;
}

// ---- callbacks on the client's thread

int EASHttpQ_BEGINPROTOCOL_CB(void* hHttp)
{
    if (!OwnHandle(hHttp)) {
        EAS_LOG("[EASHttpQ] Error --> eMSR_FAIL_UNKNOWN");
        return -1;
    }
    g_nHttpProgressCBCnt = 0;
    return 1;
}

int EASHttpQ_DATA_CB(void* hHttp, const void* pData, uint32_t ulLen)
{
    if (!OwnHandle(hHttp)) {
        EAS_LOG("[EASHttpQ] EASHttpQ_DATA_CB() Error --> eMSR_FAIL_UNKNOWN");
        return -1;
    }
    std::lock_guard<std::mutex> guard(s_trLock);
    EASHttpTrObj* tr = EASHttpQ_GetTrObj();
    if (!tr)
        return 0;
    tr->enState = 3;
    // Beyond the body's bound the client is told to stop reading (-1).
    return KeepBody(tr, pData, ulLen) ? 1 : -1;
}

int EASHttpQ_PROGRESS_CB(void* hHttp, uint32_t, uint32_t)
{
    if (!OwnHandle(hHttp)) {
        EAS_LOG("[EASHttpQ] EASHttpQ_PROGRESS_CB() Error --> eMSR_FAIL_UNKNOWN");
        return -1;
    }
    g_ulProgTimeStamp = static_cast<uint32_t>(time(nullptr));
    std::lock_guard<std::mutex> guard(s_trLock);
    EASHttpTrObj* tr = EASHttpQ_GetTrObj();
    const char* cmd = tr ? tr->pcCmd : nullptr;
    bool send = cmd && !strcmp(cmd, "SendMail");
    bool attach = cmd && !strcmp(cmd, "GetAttachment");
    if (send || attach) {
        // One callback in twenty is reported: the counter runs from 0 to 19 and the report goes
        // out at 0, that is at calls 1, 21, 41 and so on. SendMail reports 0, an attachment the
        // bytes gathered so far. The receiver is called with s_trLock held, and that mutex is not
        // recursive, so it must not call back into queue functions that lock it.
        if (g_nHttpProgressCBCnt == 0)
            NotifyProgress(send ? 0 : static_cast<int32_t>(tr->ulBodyLen));
        g_nHttpProgressCBCnt = (g_nHttpProgressCBCnt + 1) % 20;
    }
    return 1;
}

int EASHttpQ_STOP_CB(void* hHttp, int32_t* pnReqId)
{
    if (!OwnHandle(hHttp)) {
        EAS_LOG("[EASHttpQ] EASHttpQ_STOP_CB() Error --> eMSR_FAIL_UNKNOWN");
        return -1;
    }
    int32_t id = pnReqId ? *pnReqId : 0;
    {
        std::lock_guard<std::mutex> guard(s_trLock);
        EASHttpTrObj* tr = EASHttpQ_GetTrObj();
        // The number is compared so that the late stop of an earlier request cannot free the
        // pieces of a mail that is now being sent.
        if (tr && id == tr->nReqId && IsMailCmd(tr->pcCmd))
            ReleaseHeld(tr);
    }
    g_nHttpProgressCBCnt = 0;
    EASHttpEvent* ev = NewEvent(hHttp);
    if (!ev)
        return 1;
    // Neither header nor status means that no answer came. 600 lies outside the HTTP status range,
    // so the session layer can tell this from a server's reply.
    if (ev->ulHeaderLen == 0 && ev->nHttpStatus == 0)
        ev->nHttpStatus = 600;
    ev->nReqId = id;
    // The event now belongs to the receiving side, and EASHttpQ_EvHandler frees it.
    JNI_PostEventToEAS(5, EAS_HTTP_EVENT_END, ev);
    return 1;
}

int EASHttpQ_AUTHENTICATE_CB(void* hHttp)
{
    if (!OwnHandle(hHttp)) {
        EAS_LOG("[EASHttpQ] EASHttpQ_AUTHENTICATE_CB() Error --> eMSR_FAIL_UNKNOWN");
        return -1;
    }
    EASHttpEvent* ev = NewEvent(hHttp);
    if (!ev)
        return -1;
    // Without a header there is no challenge to pass on, so the event is freed here and the client
    // gets -1.
    if (ev->ulHeaderLen == 0) {
        FreeEvent(&ev);
        return -1;
    }
    {
        // This callback is given no request number, so the event takes the one of the transaction
        // in flight.
        std::lock_guard<std::mutex> guard(s_trLock);
        EASHttpTrObj* tr = EASHttpQ_GetTrObj();
        ev->nReqId = tr ? tr->nReqId : 0;
    }
    JNI_PostEventToEAS(5, EAS_HTTP_EVENT_AUTHENTICATE, ev);
    return 1;
}

int EASHttpQ_DELETE_CB(void* hHttp, int32_t* pnReqId)
{
    if (!OwnHandle(hHttp)) {
        EAS_LOG("[EASHttpQ] EASHttpQ_DELETE_CB() Error --> eMSR_FAIL_UNKNOWN");
        return -1;
    }
    std::lock_guard<std::mutex> guard(s_trLock);
    EASHttpTrObj* tr = EASHttpQ_GetTrObj();
    // A missing number counts as the current request. Clearing the command also keeps the next
    // EASHttpQ_SendRequest from cancelling a Ping that is already gone.
    if (tr && tr->pcCmd && (!pnReqId || *pnReqId == tr->nReqId)) {
        if (IsMailCmd(tr->pcCmd))
            ReleaseHeld(tr);
        tr->pcCmd = nullptr;
    }
    return 1;
}

// ---- back on the engine's thread

void EASHttpQ_EvHandler(int32_t nEvent, EASHttpEvent* ev)
{
    EASHttpTrObj* tr = EASHttpQ_GetTrObj();
    // An answer of a request that is no longer in flight (cancelled, superseded) is dropped.
    bool current = tr && ev && ev->nReqId == tr->nReqId;
    if (current && nEvent == EAS_HTTP_EVENT_DATA) {
        if (!IsPing(tr->pcCmd))
            RestartSessionTimer();
        std::lock_guard<std::mutex> guard(s_trLock);
        tr->enState = 3;
        (void)KeepBody(tr, ev->pData, ev->ulDataLen);
    } else if (current && (nEvent == EAS_HTTP_EVENT_END || nEvent == EAS_HTTP_EVENT_AUTHENTICATE)) {
        if (nEvent == EAS_HTTP_EVENT_AUTHENTICATE)
            EAS_LOG("[EASHttpQ] EASHttpQ_EvHandler() nRspEvent == "
                    "EAS_HTTP_INFRA_AUTHENTICATE_EVENT (%d)",
                nEvent);
        // A Ping started no session timer, so its end leaves the timer alone. A command already
        // cleared by the delete callback counts as not a Ping.
        if (!IsPing(tr->pcCmd) || !tr->pcCmd)
            KillSessionTimer();
        unsigned char* body;
        uint32_t bodyLen;
        {
            std::lock_guard<std::mutex> guard(s_trLock);
            tr->enState = 4;
            if (s_bodyRefused) {
                // Refused while it arrived: handed on as an answer that never came whole.
                ev->nHttpStatus = 600;
                ev->ulHeaderLen = 0;
            }
            tr->nHttpStatus = ev->nHttpStatus;
            // Cut to at most 4999 bytes: the 5000-byte buffer is zeroed first, so the copied
            // header always ends in a zero byte.
            uint32_t n = ev->ulHeaderLen < EAS_HTTP_HEADER_SIZE ? ev->ulHeaderLen
                                                                : EAS_HTTP_HEADER_SIZE - 1;
            EAS_memset(tr->pcHeader, 0, EAS_HTTP_HEADER_SIZE);
            EAS_memcpy(tr->pcHeader, ev->pcHeader, n);
            tr->ulHeaderLen = n;
            tr->pcCmd = nullptr;
            body = tr->pBody;
            bodyLen = tr->ulBodyLen;
        }
        // Called after the lock is released, because the handler may send the next request and
        // EASHttpQ_SendRequest takes the same lock. Body and header still belong to the
        // transaction, and that next request clears both, so the handler must be done with them
        // before it sends.
        if (const EASHttpQOps* ops = s_ops.load()) {
            ops->handleResponse(
                ev->nHttpStatus, tr->ulHeaderLen ? tr->pcHeader : nullptr, body, bodyLen);
        } else {
            EAS_LOG("[EASHttpQ] EASHttpQ_EvHandler() no session module bound: answer dropped");
        }
    } else if (ev) {
        EAS_LOG(
            "[EASHttpQ] EASHttpQ_EvHandler() event %d of request %d dropped", nEvent, ev->nReqId);
    }
    // Reached on every path, so dropped events are freed just like handled ones.
    FreeEvent(&ev);
}

// ---- packet log

void EAS_SaveLogDataFile(int32_t nDirection, const char* pcFirst, const char* pcSecond,
    const unsigned char* pBody, uint32_t ulBodyLen)
{
    char title[128] = {0};
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    asctime_r(&local, stamp);
    // asctime_r ends its text with a newline, which would break the title line in two.
    stamp[strcspn(stamp, "\n")] = '\0';
    if (nDirection == 1)
        snprintf(title, sizeof(title), "\n%s\n##Pkg%02d  Sendig --> ##", stamp, 1);
    if (nDirection == 2)
        snprintf(title, sizeof(title), "\n%s\n##Pkg%02d  Receiving <-- ##", stamp, 1);
    // Appended to: opened for update (created when missing) and written at its end.
    FILE* f = EAS_fopen(EAS_PACKET_LOG_FILE, "a+b");
    if (!f)
        f = EAS_fcreate(EAS_PACKET_LOG_FILE, "a+b");
    if (f)
        (void)EAS_fseek(f, 0, SEEK_END);
    if (!f) {
        EAS_LOG("[EASHttpQ] EAS_SaveLogDataFile() - Error : hFile is NULL !!");
        return;
    }
    // Writes text line by line, leaving out the credential line.
    auto writeMasked = [f](const char* text) {
        // The line break is written before a line rather than after it, so a line left out leaves
        // no gap: "A", "Authorization: x", "B" come out as "A", "B" with a single break between
        // them.
        const char* p = text;
        bool first = true;
        while (*p) {
            const char* end = strstr(p, "\r\n");
            size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
            if (strncmp(p, "Authorization:", 14) != 0) {
                if (!first)
                    fwrite("\r\n", 1, 2, f);
                fwrite(p, 1, len, f);
                first = false;
            }
            p += len + (end ? 2 : 0);
        }
    };
    // The title goes out with the first text, and the second text is looked at only when the first
    // is given. The body below does not depend on either.
    if (pcFirst) {
        fwrite(title, 1, strlen(title), f);
        fwrite("\r\n", 1, 2, f);
        writeMasked(pcFirst);
        if (pcSecond) {
            fwrite("\r\n", 1, 2, f);
            writeMasked(pcSecond);
        }
    }
    if (pBody && ulBodyLen) {
        // A SendMail body is written as it is; other bodies are taken as WBXML and converted to
        // readable XML first.
        if (g_pcCurCmd && !strcmp(g_pcCurCmd, "SendMail")) {
            fwrite(pBody, 1, ulBodyLen, f);
        } else {
            char* xml = nullptr;
            uint32_t len = 0;
            // A body that does not convert leaves nothing in the record.
            if (EASCvt_Wbxml2Xml(pBody, ulBodyLen, &xml, &len, 1) == 0 && xml)
                fwrite(xml, 1, len, f);
            free(xml);
        }
    }
    EAS_fclose(f);
}

} // extern "C"

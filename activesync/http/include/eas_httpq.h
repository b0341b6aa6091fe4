// HTTP transport queue: carries one ActiveSync request at a time over the email core
// library's HTTP client, collects the answer on the client's thread and brings it back to the
// engine's thread as an event through the Java host. Also the packet log writer.
#pragma once

#include <zjx/base/export.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EAS_HTTP_HEADER_SIZE 5000
#define EAS_PACKET_LOG_FILE "/data/data/com.zjx.email/EASPkg.dat"

typedef int32_t EASHttpState; // 0 idle, 2 sent, 3 receiving, 4 complete

typedef struct EASHttpTrObj {
    int32_t nReqId;
    EASHttpState enState;
    int32_t nHttpStatus;
    const char* pcCmd;
    char* pcReqLine;
    char* pcReqHdr;
    unsigned char* pcReqBody;
    char* pcHeader; // EAS_HTTP_HEADER_SIZE bytes
    uint32_t ulHeaderLen;
    unsigned char* pBody;
    uint32_t ulBodyLen;
    uint32_t ulBodyCapacity;
} EASHttpTrObj;

typedef struct EASHttpObj {
    void* pvHttpHdl;
    EASHttpTrObj* pstTrObj;
} EASHttpObj;

// Travels from the HTTP thread through the host back to the engine.
typedef struct EASHttpEvent {
    int32_t nReqId;
    int32_t nHttpStatus;
    char* pcHeader; // EAS_HTTP_HEADER_SIZE bytes, owned
    uint32_t ulHeaderLen;
    unsigned char* pData; // owned
    uint32_t ulDataLen;
} EASHttpEvent;

enum { EAS_HTTP_EVENT_DATA = 1, EAS_HTTP_EVENT_END = 2, EAS_HTTP_EVENT_AUTHENTICATE = 3 };

extern int32_t g_HttpTimeout;

// The largest answer body the queue keeps, in bytes. An answer that grows beyond it is refused
// while it arrives: the client stops reading it, what had come is released, and the session
// manager gets an answer without header (status 600), as for a connection lost mid-answer.
// The largest answers are attachments, which GetAttachment fetches whole into this buffer, and
// Sync windows of mail with full MIME bodies: servers accept messages up to 10 MB by default
// (some 13.5 MB once MIME-encoded), and a phone with a few hundred MB for all its applications
// cannot hold much more; 32 MiB takes such an attachment or several such mails in one window.
#define EAS_HTTP_MAX_BODY_DEFAULT (32u << 20)
extern uint32_t g_ulHttpMaxBody;
extern int32_t s_RequestId;
extern int32_t g_nHttpProgressCBCnt;
extern ZJX_EXPORT uint32_t g_ulProgTimeStamp;

[[nodiscard]] int EASHttpQ_OpenSession(int32_t nProfile, int32_t nTimeoutSec);
void EASHttpQ_CloseSession(void);
[[nodiscard]] int EASHttpQ_SendRequest(const char* pcCmd, int32_t nKind, char* pcLine, char* pcHdr,
    unsigned char* pBody, uint32_t ulBodyLen);
[[nodiscard]] int EASHttpQ_CancelRequest(void);
[[nodiscard]] int EASHttpQ_CancelAllRequest(void);
void EASHttpQ_UpdateHttpHdl(void);
void* EASHttpQ_GetHttpHdl(void);
EASHttpTrObj* EASHttpQ_GetTrObj(void);
void EASHttpQ_ClearTrObj(EASHttpTrObj* pstTr);
ZJX_EXPORT void EASHttpQ_EvHandler(int32_t nEvent, EASHttpEvent* pstEvent);

[[nodiscard]] int EASHttpQ_BEGINPROTOCOL_CB(void* hHttp);
[[nodiscard]] int EASHttpQ_DATA_CB(void* hHttp, const void* pData, uint32_t ulLen);
[[nodiscard]] int EASHttpQ_STOP_CB(void* hHttp, int32_t* pnReqId);
[[nodiscard]] int EASHttpQ_AUTHENTICATE_CB(void* hHttp);
[[nodiscard]] int EASHttpQ_PROGRESS_CB(void* hHttp, uint32_t ulReceived, uint32_t ulTotal);
int EASHttpQ_DELETE_CB(void* hHttp, int32_t* pnReqId);

ZJX_EXPORT void EAS_SaveLogDataFile(int32_t nDirection, const char* pcFirst, const char* pcSecond,
    const unsigned char* pBody, uint32_t ulBodyLen);

// The session timer the queue runs while a request is out (0: none).
extern ZJX_EXPORT uint32_t ulSessionTimerId;

// What the queue hands up: a request's answer to the session layer's response handler (on the
// engine's thread), and the progress of a mail send or an attachment download to the screens.
// One record, bound once at start-up by the session layer (EASSession_BindModules); until
// then answers and progress are dropped.
typedef struct EASHttpQOps {
    void (*handleResponse)(
        int32_t nHttpStatus, char* pcHdr, unsigned char* pBody, uint32_t ulBodyLen);
    void (*notifyProgress)(int32_t nValue);
} EASHttpQOps;

// Binds the record (kept, not copied; null unbinds).
void EASHttpQ_BindOps(const EASHttpQOps* ops);

#ifdef __cplusplus
}
#endif

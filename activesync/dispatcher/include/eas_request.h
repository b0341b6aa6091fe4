// Request vocabulary of the ActiveSync engine: the request codes of EAS_ProcessEvent, the
// parameter records that carry a request, the queue of requests waiting for the running
// session to end, and the record naming the running session's request.
#pragma once

#include <stdint.h>
#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t EASReqCode;
enum {
    EAS_REQ_START_INITIALSYNC = 2,
    EAS_REQ_START_FULLSYNC_EMAIL = 3,
    EAS_REQ_START_FULLSYNC_CONTACT = 4,
    EAS_REQ_START_FULLSYNC_CALENDAR = 5,
    EAS_REQ_START_FULLSYNC_TASK = 6,
    EAS_REQ_FOLDER_CREATE = 7,
    EAS_REQ_FOLDER_DELETE = 8,
    EAS_REQ_FOLDER_UPDATE = 9,
    EAS_REQ_MSG_SENDMAIL = 10,
    EAS_REQ_MSG_SMARTREPLY = 11,
    EAS_REQ_MSG_SMARTFORWARD = 12,
    EAS_REQ_MSG_MEETINGRESPONSE = 13,
    EAS_REQ_MSG_GETATTACHMENT = 14,
    EAS_REQ_MSG_SAVEATTACHMENT = 15,
    EAS_REQ_MSG_MOVEITEMS = 16,
    EAS_REQ_MSG_SEARCH = 17,
    EAS_REQ_MSG_SEND_CANCEL = 20,
    EAS_REQ_MSG_ATTACH_CANCEL = 21,
    EAS_REQ_START_PING = 22,
    EAS_REQ_PROVISION_REQUIRED = 23,
    EAS_REQ_SYNC_CANCEL = 24,
    EAS_REQ_SETTINGS_RESULT = 25,
    EAS_REQ_ACCOUNT_DELETED = 26,
    EAS_REQ_SERVER_RESPONSE = 27,
    EAS_REQ_TIMER_EXPIRED = 30,
    EAS_REQ_SETTING_CHANGED = 32,
    EAS_REQ_PROVISION_COMPLETE = 33,
    EAS_REQ_PROVISION_CANCEL = 34,
    EAS_REQ_MAX = 34
};

// Attachment paths at least this long are not recorded.
#define EAS_ATT_SERVER_PATH_LEN 512
// Capacity of EASCurrentReq.pServerId (64 characters and a terminator).
#define EAS_CURRENT_SERVER_ID_SIZE 65

// Parameters handed to EAS_ProcessEvent; the caller owns them, the engine copies what it keeps.
typedef struct EASReqParams {
    char* pcServerId;
    uint32_t ulServerIdLen;
    int32_t enUserMeetingResp;
    char* pcSearchStr;
    uint32_t ulSearchStrLen;
    char* pcFilePath;
    uint32_t ulFilePathLen;
    char* pcFileName;
    uint32_t ulFileNameLen;
    char* pcParentId;
    uint32_t ulParentIdLen;
    char* pcDisplayName;
    uint32_t ulDisplayNameLen;
    int32_t nReserved;
} EASReqParams;

// The engine's working copy of the running session's parameters (g_pstEASReqData).
typedef struct EASReqData {
    char* pcServerID;
    uint32_t ulServerIDLen;
    int32_t enUserMeetingResp;
    char* pcSearchString;
    uint32_t ulSearchStringLen;
    int32_t bIsAcknowledged;
    int32_t nAckPolicyStatus;
    int32_t nAckRemoteWipeSatus;
    char* pcFilePath;
    uint32_t ulFilePathLen;
    char* pcFileName;
    uint32_t ulFileNameLen;
    char* pcParentId;
    uint32_t ulParentIdLen;
    char* pcDisplayName;
    uint32_t ulDisplayNameLen;
} EASReqData;

// One queue entry; pstReqData is an owned deep copy (null for code 2).
typedef struct EASReqItem {
    EASReqCode enReqCode;
    EASReqParams* pstReqData;
    struct EASReqItem* next;
} EASReqItem;

// The request of the running session.
typedef struct EASCurrentReq {
    EASReqCode enReqCode;
    char pServerId[EAS_CURRENT_SERVER_ID_SIZE];
    int32_t nFolderDBIdx;
} EASCurrentReq;

extern EASReqItem* g_pstReqList;
extern int32_t g_nQueueCount;
extern ZJX_EXPORT EASCurrentReq* g_pstCurrentReq;
extern ZJX_EXPORT EASReqData* g_pstEASReqData;
extern ZJX_EXPORT EASReqCode g_nReqCode;
extern ZJX_EXPORT EASReqCode enCancelledReq;

[[nodiscard]] int ProcessEASInsertReqInQueue(EASReqCode code, const EASReqParams* params);
void ProcessEASFreeReqData(EASReqParams** params);
void ProcessEASRemoveFirstQueueItem(EASReqItem** item);
void ProcessEASFreeRequestQueue(void);
[[nodiscard]] int ProcessEASRestoreRequestData(EASReqCode* code, EASReqParams** params);
// Runs the head of the queue through EAS_ProcessEvent and releases it afterwards.
void ProcessEASRunQueueHead(void);

// Clears the current request (nFolderDBIdx -1), sets its code and copies at most 64
// characters of the server id when given.
void ProcessEASTakeOverCurrentReq(EASReqCode code, const char* pcServerId);
// Frees an EASReqData with its strings and clears the pointer.
void ProcessEASFreeEASReqData(EASReqData** data);

#ifdef __cplusplus
}
#endif

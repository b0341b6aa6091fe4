// The email core library stand-in: accounts, folders, messages and an HTTP client (libcurl,
// one worker thread per handle, callbacks on that thread). Only the calls the ActiveSync
// engine makes exist. Status calls return EM_OK (1) on success.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EM_OK 1
#define EM_ERR_FAIL 0
#define EM_ERR_INVALID_ARG 0x20000003
#define EM_ERR_NOT_FOUND 0x20000014
#define EM_ERR_BOX_LOADED 0x20000009
#define EM_ERR_NO_MEMORY 0x2000000b
#define EM_HTTP_BUSY 0x30000031

// ---- Accounts: EMAccountInfo is the library's 2244-byte record, addressed by byte offset.
#define EM_ACCOUNT_INFO_SIZE 2244
#define EM_ACC_OFF_ROOT_FOLDER 0
#define EM_ACC_OFF_INBOX 4
#define EM_ACC_OFF_OUTBOX 8
#define EM_ACC_OFF_SENT 12
#define EM_ACC_OFF_DRAFTS 16
#define EM_ACC_OFF_DELETED 20
#define EM_ACC_OFF_SPECIAL_EXTRA 24
#define EM_ACC_OFF_ACCOUNT_STRING 354
#define EM_ACC_LEN_ACCOUNT_STRING 518
#define EM_ACC_OFF_USER_NAME 872
#define EM_ACC_LEN_USER_NAME 65
#define EM_ACC_OFF_PASSWORD 937
#define EM_ACC_LEN_PASSWORD 65
#define EM_ACC_OFF_HOST 1002
#define EM_ACC_LEN_HOST 514
#define EM_ACC_OFF_SSL 1516
#define EM_ACC_OFF_DOMAIN 1528
#define EM_ACC_LEN_DOMAIN 256
#define EM_ACC_OFF_KIND 2196
#define EM_ACCOUNT_KIND_EAS 1

typedef struct EMAccountInfo {
    uint8_t abData[EM_ACCOUNT_INFO_SIZE];
} EMAccountInfo;

// Little-endian word and text accessors of the byte records.
int32_t emRecord_GetWord(const void* rec, uint32_t offset);
void emRecord_SetWord(void* rec, uint32_t offset, int32_t value);
// Copies text into a field of size bytes (cut to size-1, terminated, rest cleared).
void emRecord_SetText(void* rec, uint32_t offset, uint32_t size, const char* text);
const char* emRecord_Text(const void* rec, uint32_t offset);

// Number of accounts to walk with emEmailAccount_GetInfo (all kinds; kind is informative).
int emEmailAccount_GetCount(int kind);
int emEmailAccount_GetInfo(int index, EMAccountInfo* out);
int emEmailAccount_Update(int index, const EMAccountInfo* info);
// Messages stored in the account's folders (folderId 0 = all folders of the account).
int emEmailAccount_GetMessageCount(int index, int32_t folderId);
// Host side (the application's account set-up): adds an account, creating its root
// folder; returns its index or -1. emEmailAccount_RemoveAll drops every account, folder
// and message.
int emEmailAccount_Add(const char* host, int useSSL, const char* user, const char* password,
    const char* domain, int kind);
void emEmailAccount_RemoveAll(void);

// ---- Folders: the library's 1000-byte folder information.
typedef struct EMFolderInfo {
    int32_t nParentFolderId; // -1 for none
    int32_t nFolderId;
    char acName[772];
    int32_t nType;
    char acServerId[68];
    char acPrevSyncKey[68];
    char acSyncKey[68];
    int32_t nEstimate;
    int32_t nDate;
    uint8_t abReserved[4];
} EMFolderInfo;

int emStorage_CreateFolder(const EMFolderInfo* info, int32_t* pnFolderId);
int emStorage_GetFolderInfo(int32_t folderId, EMFolderInfo* out);
int emStorage_SetFolderInfo(int32_t folderId, const EMFolderInfo* info);
int emStorage_SetFolderDate(int32_t folderId, int32_t date);
// withContent 1 also removes the folder's messages; EM_ERR_BOX_LOADED while its box is loaded.
int emStorage_DeleteFolder(int32_t folderId, int withContent);
int emStorage_UnloadMessageBox(int32_t folderId);
int emStorage_LoadMessageBox(int32_t folderId);
int emEmailStorage_GetChildFolderCount(int32_t parentId, int recursive, int32_t* pnCount);
// Child folder ids (recursive when asked); *ppIds is malloc'ed, caller frees.
int emEmailStorage_GetChildFolderList(
    int32_t parentId, int recursive, int32_t** ppIds, int32_t* pnCount);
int emEmailStorage_GetFolderIDList(int32_t rootId, int32_t** ppIds, int32_t* pnCount);
// Matching: fields of the pattern that are set (type >= 0, non-empty server id, name) must equal.
int emEmailStorage_GetMatchedFolderCount(
    int32_t rootId, const EMFolderInfo* pattern, int32_t* pnCount);
int emEmailStorage_GetMatchedFolderIDList(
    int32_t rootId, const EMFolderInfo* pattern, int32_t** ppIds, int32_t* pnCount);
int emailAdapt_GetMsgBoxIDByServerID(const char* serverId, int32_t* pnFolderId);
int emailAdapt_GetServerIDByMsgBoxID(int32_t folderId, char* buf, uint32_t size);

// ---- Messages (a small store: enough for adapters that record what the application keeps).
typedef struct EMMessage EMMessage;
EMMessage* emMessage_Create(int kind);
void emMessage_Destroy(EMMessage* msg);
int emMessage_SetAddress(EMMessage* msg, int list, const char* text);
int emMessage_GetAddressLength(EMMessage* msg, int list);
int emMessage_GetAddress(EMMessage* msg, int list, char* buf, uint32_t size);
int emMessage_SetSubject(EMMessage* msg, const char* text);
int emMessage_GetSubjectLength(EMMessage* msg);
int emMessage_GetSubject(EMMessage* msg, char* buf, uint32_t size);
int emMessage_SetReadMark(EMMessage* msg, int read);
int emMessage_GetReadMark(EMMessage* msg);
int emMessage_RemoveContent(EMMessage* msg);
int emMessage_AddTextContent(EMMessage* msg, const char* text, uint32_t len);
int emMessage_GetTextContentLength(EMMessage* msg);
int emMessage_GetTextContent(EMMessage* msg, char* buf, uint32_t size);
int emEmailMessage_GetExternalData(EMMessage* msg, void* buf, uint32_t size);
int emEmailMessage_SetExternalData(EMMessage* msg, const void* data, uint32_t size);
int emStorage_SaveMessage(int32_t folderId, EMMessage* msg, int32_t* pnMsgId);
int emStorage_LoadMessage(int32_t msgId, EMMessage** ppMsg);
int emStorage_RemoveMessageAndLog(int accountIndex, int32_t folderId, int32_t msgId, int log);
int emStorage_RemoveAll(int32_t folderId);
// Message ids of a folder (malloc'ed list).
int emStorage_GetMessageIDList(int32_t folderId, int32_t** ppIds, int32_t* pnCount);
// Pointer to a configuration value; id 192 is the maximum message size (int32).
const void* emMessageService_GetConfig(int id);
#define EM_CONFIG_MAX_MESSAGE_SIZE 192
// Host side: sets a configuration value (the application's settings screen).
int emMessageService_SetConfig(int id, int32_t value);

// ---- Mail records of the library, addressed by byte offset.
#define EM_ERR_STORAGE_FULL 0x2000000b
// EMExternalData: the application's own block kept with each message.
#define EM_EXTERNAL_DATA_SIZE 2464
// EMAttachInfo: one attachment of a message.
#define EM_ATTACH_INFO_SIZE 3752
#define EM_ATT_OFF_FILE_NAME 0
#define EM_ATT_LEN_FILE_NAME 1028
#define EM_ATT_OFF_SIZE 1028
#define EM_ATT_OFF_STATUS 1032
#define EM_ATT_OFF_FLAGS 1039
#define EM_ATT_OFF_DISPLAY_NAME 1040
#define EM_ATT_LEN_DISPLAY_NAME 1024
#define EM_ATT_OFF_MSG_SERVER_ID 2064
#define EM_ATT_LEN_MSG_SERVER_ID 68
#define EM_ATT_OFF_ID 2132
#define EM_ATT_OFF_CONTENT_ID 2181
#define EM_ATT_LEN_CONTENT_ID 546
#define EM_ATT_OFF_FILE_REF 2727
#define EM_ATT_LEN_FILE_REF 1025
#define EM_ATT_STATUS_NOT_DOWNLOADED 0
#define EM_ATT_STATUS_DOWNLOADED 2
#define EM_ATT_STATUS_UNKNOWN 3
#define EM_ATT_FLAG_ORDINARY 1
#define EM_ATT_FLAG_INLINE 2
// EMMsgOption: the first word is the priority (1 low, 2 normal, 3 high).
#define EM_MSG_OPTION_SIZE 520
// EMMoveLogItem: server id of a message the user moved, then the server id of its old folder.
#define EM_MOVE_LOG_ITEM_SIZE 130

int emEmailMessage_GetOption(EMMessage* msg, void* buf, uint32_t size);
int emEmailMessage_SetOption(EMMessage* msg, const void* data, uint32_t size);
// Date received: a UTC text as the server sends it (ISO 8601), or "now" with SetRetrieved.
int emailAdapt_SetDateByUTC(EMMessage* msg, const char* utc);
int emailAdapt_SetRetrieved(EMMessage* msg);
// The date received as "YYYY-MM-DDTHH:MM:SS.000Z" into buf.
int emailAdapt_GetUTC(EMMessage* msg, uint32_t size, char* buf);
// Body text (kind 0 plain, 1 structured); fullSize is the body's size on the server.
int emailAdapt_AppendBodyData(EMMessage* msg, const char* text, int32_t fullSize, int kind);
// Attachments: records by position. SetAttachInfo also updates the saved message at once.
int emailAdapt_GetAttachCount(EMMessage* msg);
int emMessage_GetAttachmentCount(EMMessage* msg);
int emailAdapt_GetAttachInfo(EMMessage* msg, int position, void* rec);
int emEmailMessage_GetAttachmentInfo(EMMessage* msg, int position, void* rec);
int emailAdapt_SetAttachInfo(EMMessage* msg, int position, const void* rec, int32_t* pnId);
// First attachment of the account waiting for download (kind 2 inline); *pnCount = waiting.
int emailAdapt_GetPreparingAttachInfo(
    int accountIndex, int kind, int first, void* rec, int32_t* pnWord, int32_t* pnCount);
// Writes an attachment file under the library's data folder (relative path).
int emailAdapt_SaveAttachFile(const void* data, uint32_t len, const char* path, int append);
// The data folder: LETTERBASE_DATA_DIR at start-up, else the working directory.
void emStorage_SetDataDir(const char* path);
const char* emStorage_GetDataDir(void);
// Lookups between server ids, message ids and folders (server id: offset 0 of the
// message's external data).
int emailAdapt_GetMsgIDByServerID(const char* serverId, int32_t* pnFolderId, int32_t* pnMsgId);
int emailAdapt_GetMsgBoxIDByMsgID(int32_t msgId, int32_t* pnFolderId);
int emailAdapt_GetServerIDByMsgID(int32_t msgId, char* buf, uint32_t size);
// Stores MIME text as a message of the folder (*pnMsgId 0: a new one).
int emEmailStorage_SaveMIMEToHNEML(
    int32_t folderId, const char* mime, uint32_t len, int32_t* pnMsgId);
// MIME text of a message (headers and body) into buf.
int emailAdapt_GetMsgBodyData(EMMessage* msg, char* buf, uint32_t size);
// The move log: accounts' moves between folders (the engine passes 1 and 4 as the kind).
int emailAdapt_GetAccountID(int32_t* pnAccountId);
int emailAdapt_GetLogItemCount(int32_t accountId, int a, int b, int32_t* pnCount);
int emailAdapt_GetLogItems(int32_t accountId, int a, int b, void* items, uint32_t size);
int emailAdapt_RemoveLogItems(int32_t accountId, int a, int b);
// Host side: records a move made by the user; limits the number of messages (-1: none).
int emailAdapt_LogMove(const char* serverId, const char* fromFolderServerId);
void emStorage_SetCapacity(int32_t maxMessages);

// ---- HTTP client.
#define EM_HTTP_METHOD_GET 1
#define EM_HTTP_METHOD_POST 7
#define EM_HTTP_METHOD_OPTIONS 15

// Callbacks, called on the handle's worker thread. A result of -1 from DATA aborts the
// transfer. STOP is called once per request that ran (also after failures and stops, with
// no response header then); DELETE once when the request is dropped.
typedef struct emHTTPCallbackSet {
    int (*pfnBeginProtocol)(void* hHttp);
    int (*pfnData)(void* hHttp, const void* pData, uint32_t ulLen);
    int (*pfnStop)(void* hHttp, int32_t* pnReqId);
    int (*pfnAuthenticate)(void* hHttp);
    int (*pfnProgress)(void* hHttp, uint32_t ulReceived, uint32_t ulTotal);
    int (*pfnDelete)(void* hHttp, int32_t* pnReqId);
} emHTTPCallbackSet;

void* emHTTP_CreateHandle(void);
void emHTTP_DestroyHandle(void* hHttp);
int emHTTP_StopRequest(void* hHttp);
// pcUrl: absolute http:// or https:// URL; pcHeaders: "Name: value\r\n" lines. The request id
// is read from *pnReqId at the start. With bKeep the client reads url, headers and body until
// the request ends (the caller keeps them alive); otherwise they are copied.
int emHTTP_StartRequest(void* hHttp, const char* pcUrl, int nMethod, const char* pcHeaders,
    const void* pBody, uint32_t ulBodyLen, const emHTTPCallbackSet* pCB, int nTimeoutSec,
    int32_t* pnReqId, int bKeep);
int emHTTP_SetProxyHost(void* hHttp, const char* pcHost, uint16_t usPort);
int emHTTP_GetProxyHost(void* hHttp, char* pcBuf64, uint16_t* pusPort);
// Header text of the last answer: 1, or -1 when there is none; *pulLen in: capacity.
int emHTTP_GetResponseHeader(void* hHttp, char* pcBuf, uint32_t* pulLen, int32_t* pnStatus);
// Trusted CA bundle for https (PEM file); null restores the system default. The environment
// variable LETTERBASE_CA_BUNDLE sets the same at start-up.
void emHTTP_SetCABundle(const char* pcPath);
// Hooks run by every HTTP worker thread when it starts and before it ends (the application
// attaches its threads to its runtime here, e.g. a Java VM); set before creating handles.
typedef void (*emThreadHook)(void* pUser);
void emHTTP_SetThreadHooks(emThreadHook onStart, emThreadHook onEnd, void* pUser);

#ifdef __cplusplus
}
#endif

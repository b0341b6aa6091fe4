// The email store adapter: every operation of the engine on stored mail, over the email core
// library's message objects, and the notification record that tells the email application
// what happened. (The Sync operations are declared with the other item stores.)
#pragma once

#include <stdint.h>

#include <letterbase/letterbase.h>

#include "eas_item_adapt.h"
#include "eas_request.h"

#ifdef __cplusplus
extern "C" {
#endif

// Adapter results.
#define EMAIL_ADAPT_DONE 1
#define EMAIL_ADAPT_FAILED 2
#define EMAIL_ADAPT_FAILED_20002 3
#define EMAIL_ADAPT_NO_MEMORY 4
#define EMAIL_ADAPT_STORAGE_FULL 5

// Store operations of the notification record.
#define EAS_UI_OP_NONE 0
#define EAS_UI_OP_MAIL_ADDED 1
#define EAS_UI_OP_MAIL_CHANGED 2
#define EAS_UI_OP_MAIL_DELETED 3
#define EAS_UI_OP_LIST_REFRESH 4

// The notification record handed by address to the Java engine object.
typedef struct EASUINotifyData {
    int32_t enReqCode;
    int32_t enEASOperation;
    int32_t bIsSuccess;
    int32_t bIsEnd;
    char* pcFileName;
    int32_t nMsgId;
    int32_t nAccIdx;
    int32_t ulAttachID;
    int32_t ulRcvdAttachSize;
    void* pvExtraData;
} EASUINotifyData;

[[nodiscard]] int32_t MakeEmailResult(int nLibResult);
// Mail adds, changes and deletes stored since start-up (the read-back of tests and the demo).
[[nodiscard]] int32_t EmailAdapt_StoredChangeCount(void);

[[nodiscard]] int32_t EmailAdapt_AddMimeItem(EASRespData* pstItem, uint32_t ulMimeLen);
[[nodiscard]] int32_t EmailAdapt_ProcessFetchedData(EASRespData* pstItem);
[[nodiscard]] int32_t EmailAdapt_ProcessFetchedMIMEData(EASRespData* pstItem, uint32_t ulMimeLen);
[[nodiscard]] int32_t EmailAdapt_SaveAttachData(
    const char* pcMsgServerId, const void* pData, uint32_t ulLen, const char* pcFileName);
[[nodiscard]] int32_t EmailAdapt_UpdateAttStatus(
    const char* pcServerId, const char* pcFileRef, int32_t nStatus);
[[nodiscard]] int EmailAdapt_GetInlineAttachInfoToDownload(EASReqParams** ppstRequest);
uint8_t* EmailAdapt_GetMoveItems(int32_t* pnCount);
void EmailAdapt_UnSetMoveFlag(void);
char* EmailAdapt_GetMsgBody(int32_t nMsgId);
[[nodiscard]] int32_t EmailAdapt_GetEmailMsgMaxSize(void);
[[nodiscard]] int32_t EmailAdapt_GetRxDBNum(void);
[[nodiscard]] int32_t EmailAdapt_SearchServerId(const char* pcServerId);
[[nodiscard]] int32_t EmailAdapt_SearchTxServerId(const char* pcServerId);
char* EmailAdapt_GetRxDBFieldData(int32_t nMsgId, int32_t nField);
char* EmailAdapt_GetTxDBFieldData(int32_t nMsgId, int32_t nField);
int32_t EmailAdapt_ClearDB(void);
[[nodiscard]] int32_t EmailAdapt_DoesEASAccExist(void);
[[nodiscard]] int32_t EmailAdapt_CheckItemDuplication(void);
void EmailAdapt_GetParentId(void);

void EmailAdapt_PostProgressInfoToEmailList(int32_t nReqCode, int32_t nOperation,
    const char* pcFileName, int32_t bSuccess, int32_t bEnd, int32_t nMsgId, int32_t nAccIdx,
    int32_t nAttachId, int32_t nRcvdSize);
void EmailAdapt_PostInfoToEmailList(int32_t nRespCode, int32_t nMsgId, int32_t nAttachId);
void EmailAdapt_PostInfoToEmailSettings(int32_t nRespCode);
// The end of a session of another class (1 calendar, 3 contacts): a record of the running
// request's code, success and end, no message and no attachment, with the response code.
void EmailAdapt_PostEndInfoToClass(int32_t nClass, int32_t nRespCode);
void EmailAdapt_RequestListUpdateToEmailList(void);
void EmailAdapt_SavePolicyData(void* pstPolicy, int32_t bAccountSetupComplete);
void EmailAdapt_AddGalDataBySearchCommand(void* pstGalEntry);

#ifdef __cplusplus
}
#endif

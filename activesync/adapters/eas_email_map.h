// Mapping between the Sync command's email record and a message of the email core library,
// and the small codecs it needs: base64 and hexadecimal for meeting identifiers, organizer
// parsing, the compact time form and the attachment path.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <letterbase/letterbase.h>

#include "eas_sync.h"

#ifdef __cplusplus
extern "C" {
#endif

// EMExternalData: the engine's block stored with each message.
#define EM_EXT_OFF_SERVER_ID 0
#define EM_EXT_LEN_SERVER_ID 65
#define EM_EXT_OFF_TRUNCATED 65
#define EM_EXT_OFF_MEETING 68
#define EM_EXT_OFF_START 73
#define EM_EXT_OFF_END 105
#define EM_EXT_OFF_DTSTAMP 137
#define EM_EXT_LEN_TIME 32
#define EM_EXT_OFF_LOCATION 169
#define EM_EXT_LEN_LOCATION 1024
#define EM_EXT_OFF_ORG_NAME 1193
#define EM_EXT_LEN_ORG_NAME 257
#define EM_EXT_OFF_ORG_ADDR 1450
#define EM_EXT_LEN_ORG_ADDR 513
#define EM_EXT_OFF_GLOBAL_OBJ_ID 1963
#define EM_EXT_LEN_GLOBAL_OBJ_ID 256
#define EM_EXT_OFF_RESPONSE_REQUESTED 2219
#define EM_EXT_OFF_PLAIN_FULL 2396
#define EM_EXT_OFF_PLAIN_STORED 2400
#define EM_EXT_OFF_DATA_FULL 2416
#define EM_EXT_OFF_DATA_STORED 2420

int32_t MappingItem2Msg(EASRespData* pstWrap, EMMessage* pMsg);
int32_t MappingMsg2Item(EMMessage* pMsg, EASRespData* pstWrap);
// 1 (also for an empty list), 2 when memory fails, or the library's result.
int32_t GetAddress(EMMessage* pMsg, int nList, char** ppcText);
int32_t FreeEmailElementItem(EASRespData* pstWrap);
int32_t MappingImportance2Priority(int32_t nImportance);
int32_t MappingPriority2Importance(int32_t nPriority);

uint32_t EBase64_DecodeLen(uint32_t ulLen);
uint32_t EBase64_Decode(uint8_t* pOut, const char* pcText);
char* B64DecodeGlobalObjId(const char* pcText);
char* ExtractOrganizerName(const char* pcValue);
char* ExtractOrganizerEmailAddr(const char* pcValue);
void ConvertTimeFormat(const char* pcTime, char* pcBuf, uint32_t ulSize);
// "Messaging/Data/Email/<message id>/<file name>": 1, 3 when it does not fit, 0x20000003
// without a buffer or name.
int32_t GetFileFullPath(int32_t nMsgId, const char* pcFileName, char* pcBuf, uint32_t ulSize);
const char* GetFileName(const char* pcPath);

#ifdef __cplusplus
}
#endif

// The calendar and contact stores of the email application's Java side: each store operation
// is a method of the Java engine object, and the Sync command's item records travel as the
// application's data objects (com/zjx/email/jni/eas), filled and read field by field.
// Results: 1 when Java answered true, else 2 (fetches store the record read in the wrapper).
#pragma once

#include <stdint.h>

#include "eas_sync.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the engine object offers the store of the class (1 calendar, 3 contacts); without it
// the items go to this build's recording store.
int32_t JNI_PimStoreAvailable(int32_t nClass);

int32_t JNI_CalendarDB_AddItem(EASRespData* pstItem);
int32_t JNI_CalendarDB_ChangeItem(EASRespData* pstItem, EASCalChanged* pstMask);
int32_t JNI_CalendarDB_FetchItem(EASRespData* pstItem);
int32_t JNI_ContactDB_AddItem(EASContactRespData* pstItem);
int32_t JNI_ContactDB_ChangeItem(EASContactRespData* pstItem, EASConChanged* pstMask);
int32_t JNI_ContactDB_FetchItem(EASContactRespData* pstItem);

// 1 when the Java store of the class (1 or 3) gives an object for the server id.
int32_t JNI_PimDB_Holds(int32_t nClass, const char* pcServerId);

// The plain calls: a method "(Ljava/lang/String;)Z" (delete, parent id update), one taking two
// texts (server id change; a missing text gives 0 without a call), "()Z" (clear, sync queue
// update), "(I)Z" and "()I" (item count; 0 when the call cannot be made).
int32_t JNI_PimDB_CallText(const char* pcMethod, const char* pcText);
int32_t JNI_PimDB_CallTwoTexts(const char* pcMethod, const char* pcFirst, const char* pcSecond);
int32_t JNI_PimDB_CallNoArg(const char* pcMethod);
int32_t JNI_PimDB_CallInt(const char* pcMethod, int32_t nValue);
int32_t JNI_PimDB_GetCount(const char* pcMethod);

// The application's sync queue (EAS_SQTDB_* methods of the engine object): 1 when the engine
// object offers it; without it the queue is this build's table in the email core library.
int32_t JNI_SQTStoreAvailable(void);
// The server id of one queued entry of the folder and kind, read from the engine object's
// SQTServerId field after the Java search said true (a new copy, released as the engine's other texts); null for none.
char* JNI_SQTDB_SearchSQTItemToBeSynced(const char* pcParentId, int32_t nKind);

#ifdef __cplusplus
}
#endif

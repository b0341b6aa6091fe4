// Item store adapters as the Sync command sees them: mail, calendar, tasks and contacts, and
// the sync queue. Mail is kept by the email core library (eas_email_adapt.cpp); this build's
// calendar, task and contact stores record what the application would keep (server id,
// folder, the item's fields) in the application's SQLite store. Tests and the demo read every class back here.
#pragma once

#include <zjx/base/export.h>

#include <stdint.h>

#include "eas_sync.h"

#ifdef __cplusplus
extern "C" {
#endif

[[nodiscard]] int32_t EmailAdapt_AddItem(
    EASRespData* pstItem); // 1, 5 when the store is full, else 2-4
[[nodiscard]] int32_t EmailAdapt_ChangeItem(EASRespData* pstItem, EASEmailChanged* pstMask);
int32_t EmailAdapt_DeleteItem(const char* pcServerId);
[[nodiscard]] int32_t EmailAdapt_ChangeServerId(const char* pcClientId, const char* pcServerId);
[[nodiscard]] int32_t EmailAdapt_FetchItem(EASRespData* pstItem);
int32_t EmailAdapt_ClearDBbyFolderId(int32_t nFolderId);
[[nodiscard]] int32_t CalendarAdapt_AddItem(EASRespData* pstItem);
[[nodiscard]] int32_t CalendarAdapt_ChangeItem(EASRespData* pstItem, EASCalChanged* pstMask);
int32_t CalendarAdapt_DeleteItem(const char* pcServerId);
[[nodiscard]] int32_t CalendarAdapt_ChangeServerId(const char* pcClientId, const char* pcServerId);
[[nodiscard]] int32_t CalendarAdapt_FetchItem(EASRespData* pstItem);
int32_t CalendarAdapt_ClearDB(void);
[[nodiscard]] int32_t TaskAdapt_AddItem(EASRespData* pstItem);
[[nodiscard]] int32_t TaskAdapt_ChangeItem(EASRespData* pstItem, EASTaskChanged* pstMask);
int32_t TaskAdapt_DeleteItem(const char* pcServerId);
[[nodiscard]] int32_t TaskAdapt_ChangeServerId(const char* pcClientId, const char* pcServerId);
[[nodiscard]] int32_t TaskAdapt_FetchItem(EASRespData* pstItem);
[[nodiscard]] int32_t ContactAdapt_AddItem(EASContactRespData* pstItem);
[[nodiscard]] int32_t ContactAdapt_ChangeItem(EASContactRespData* pstItem, EASConChanged* pstMask);
int32_t ContactAdapt_DeleteItem(const char* pcServerId);
[[nodiscard]] int32_t ContactAdapt_ChangeServerId(const char* pcClientId, const char* pcServerId);
[[nodiscard]] int32_t ContactAdapt_FetchItem(EASContactRespData* pstItem);
int32_t ContactAdapt_ClearDB(void);

// Item counts of the calendar and contact stores; the class folder's collection id handed to
// the store (1 done, 2 refused); the contacts' account entry; duplicates are never checked (1).
[[nodiscard]] int32_t CalendarAdapt_GetDBNum(void);
[[nodiscard]] int32_t ContactAdapt_GetDBNum(void);
[[nodiscard]] int32_t CalendarAdapt_InitialParentIdUpdate(const char* pcCollectionId);
[[nodiscard]] int32_t ContactAdapt_InitialParentIdUpdate(const char* pcCollectionId);
[[nodiscard]] int32_t ContactAdapt_AddAccountOnContacDB(void);
// Removal of the ActiveSync account when the user switches the class off: the stores keep no
// account of their own, so nothing changes (1).
int ContactAdapt_DeleteAccountOnContacDB(void);
int CalendarAdapt_DeleteAccountOnCalendarDB(void);
[[nodiscard]] int32_t CalendarAdapt_CheckItemDuplication(void);
[[nodiscard]] int32_t ContactAdapt_CheckItemDuplication(void);

// Set while a synchronisation of that class asked of the application's sync manager is
// outstanding (such a class is left out of Ping); cleared when the class's session ends.
extern int32_t g_bReqCalendarSyncToSyncAdapter;
extern int32_t g_bReqContactSyncToSyncAdapter;
// A Ping reported the class's folder changed: the application's sync manager is asked once
// (class 1 calendar, 3 contacts); nothing while a request is outstanding.
[[nodiscard]] int32_t CalendarAdapt_CalendarSyncRequestToSyncManager(int32_t nClass);
[[nodiscard]] int32_t ContactAdapt_ContactSyncRequestToSyncManager(int32_t nClass);
// End of a calendar or contact session: clears the class's flag and tells the class's
// screen (with the end record); the tasks screen gets the response code alone.
void CalendarAdapt_PostInfoToCalendar(int32_t nRespCode);
void ContactAdapt_PostInfoToContact(int32_t nRespCode);
void TaskAdapt_PostInfoTask(int32_t nRespCode);
// The phone's own items of the class enter the sync queue as adds (before the first
// synchronisation of the class's folder); 1 done.
[[nodiscard]] int32_t CalendarAdapt_InitialSQTDBUpdate(void);
[[nodiscard]] int32_t ContactAdapt_InitialSQTDBUpdate(void);
[[nodiscard]] int32_t TaskAdapt_InitialSQTDBUpdate(void);
int32_t TaskAdapt_ClearDB(void);

// The sync queue (classes 0 email, 1 calendar, 2 tasks, 3 contacts; kinds 0 add, 1 delete,
// 2 change, 3 fetch). The search gives a new copy of the id of one entry of that folder and
// kind (the caller frees it), or null.
char* SQTAdapt_SearchSQTItemToBeSynced(const char* pcParentId, int32_t nKind);
[[nodiscard]] int32_t SQTAdapt_DeleteItem(const char* pcServerId); // 1 when an entry was removed
[[nodiscard]] int32_t SQTAdapt_GetDBNum(void);
// Taken entries stay in the table, marked as sent, until the server's answer to their Sync
// is in (commit: gone for good) or the request ended without one (restore: waiting again, in
// their old order). Both return the number of entries. Drop removes one sent entry for good
// (an item that can never be sent); 1 when it was there.
[[nodiscard]] int32_t SQTAdapt_CommitSent(void);
[[nodiscard]] int32_t SQTAdapt_RestoreSent(void);
[[nodiscard]] int32_t SQTAdapt_DropSent(const char* pcId);
// 1 when the class's store holds an item under this id (server id, or client id of an add).
[[nodiscard]] int32_t ItemAdapt_HasItem(int32_t nClass, const char* pcId);
[[nodiscard]] int32_t SQTAdapt_GetDBFieldData(int32_t nRow, int32_t nField); // always 0
int32_t SQTAdapt_ClearDB(int32_t nClass);

// The recording store (read by tests and the demo).
[[nodiscard]] ZJX_EXPORT int32_t EASItemStore_Count(int32_t nClass);
// "Name=value" lines of a stored item, or null; valid until the store changes.
ZJX_EXPORT const char* EASItemStore_Get(int32_t nClass, const char* pcServerId);
ZJX_EXPORT const char* EASItemStore_GetCollection(int32_t nClass, const char* pcServerId);
// Items created on the device, waiting for their server id (client id as key).
[[nodiscard]] ZJX_EXPORT int32_t EASItemStore_PutLocal(
    int32_t nClass, const char* pcClientId, const char* pcText);
// A change made on the device: merges "Name=value" lines into a stored item (1 when held).
[[nodiscard]] ZJX_EXPORT int32_t EASItemStore_Change(
    int32_t nClass, const char* pcServerId, const char* pcText);
// A calendar, task or contact the user deletes on the device leaves the store (1 when it was
// held); its delete for the server is entered in the sync queue apart.
[[nodiscard]] ZJX_EXPORT int32_t EASItemStore_Remove(int32_t nClass, const char* pcServerId);
// Enters a local add, delete, change or fetch into the sync queue.
[[nodiscard]] ZJX_EXPORT int32_t EASItemStore_Queue(
    int32_t nClass, const char* pcParentId, int32_t nKind, const char* pcId);
ZJX_EXPORT void EASItemStore_SetCapacity(int32_t nClass, int32_t nMax); // -1: no limit
ZJX_EXPORT void EASItemStore_Reset(void);
// Writes every stored item as text lines "class serverid collection: fields"; 1 on success.
ZJX_EXPORT int EASItemStore_Dump(const char* pcPath);
// Number of changes applied so far (adds, changes, deletes) per class.
[[nodiscard]] ZJX_EXPORT int32_t EASItemStore_ChangeCount(int32_t nClass);
// Entries waiting in the sync queue.
[[nodiscard]] ZJX_EXPORT int32_t EASItemStore_QueueCount(void);
// The folder of a server id as "name|type|synckey|prevsynckey" (valid until the next call),
// or null; the number of stored folders.
ZJX_EXPORT const char* EASItemStore_Folder(const char* pcServerId);
[[nodiscard]] ZJX_EXPORT int32_t EASItemStore_FolderCount(void);

#ifdef __cplusplus
}
#endif

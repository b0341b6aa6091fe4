// The application's item stores and sync queue, kept in the SQLite database "letterbase.db" of
// the library's data folder (emStorage_GetDataDir), so that they outlive the process. The
// database is opened on first use and again whenever the data folder changes.
//
// Sync queue: changes made on the device (classes 0 email, 1 calendar, 2 tasks, 3 contacts;
// kinds 0 add, 1 delete, 2 change, 3 fetch) waiting for a Sync request to carry them. An entry
// the engine takes for a request stays in the table, marked as sent, until the server's
// answer is in (emSyncQueue_CommitSent) or the request failed (emSyncQueue_RestoreSent), so
// that an interrupted session or a restart loses nothing.
//
// Item stores: calendar, task and contact items by class and id (server id, or the client id
// of an item made on the device), with the collection id of their folder and their fields as
// "Name=value" lines.
//
// Status calls return EM_OK (1) on success.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Enters an entry; an identical entry still waiting is not entered twice.
int emSyncQueue_Add(int32_t nClass, const char* parent, int32_t kind, const char* id);
// The oldest waiting entry of the folder and kind: its id into buf and its sequence number.
// EM_ERR_NOT_FOUND when there is none.
int emSyncQueue_Find(const char* parent, int32_t kind, char* buf, uint32_t size, int64_t* pSeq);
// The oldest waiting entry with this id, as emSyncQueue_Find.
int emSyncQueue_FindId(const char* id, int64_t* pSeq);
// Marks a waiting entry as sent.
int emSyncQueue_MarkSent(int64_t seq);
// The server answered: the sent entries are gone. Returns the number removed.
int emSyncQueue_CommitSent(void);
// The request did not complete: sent entries wait again, in their old order. Returns how many.
int emSyncQueue_RestoreSent(void);
// Removes one sent entry of this id for good (an item that can never be sent).
int emSyncQueue_DropSent(const char* id);
// Removes every entry of a class (waiting or sent).
int emSyncQueue_ClearClass(int32_t nClass);
// Entries waiting (not sent); -1 when the database cannot be opened.
int emSyncQueue_Count(void);
// Entries marked as sent.
int emSyncQueue_SentCount(void);

// Adds or replaces an item.
int emPimStore_Put(int32_t nClass, const char* id, const char* collection, const char* fields);
// Reads an item: malloc'ed copies the caller frees (either pointer may be null).
// EM_ERR_NOT_FOUND when the class holds no such item.
int emPimStore_Get(int32_t nClass, const char* id, char** pFields, char** pCollection);
int emPimStore_Delete(int32_t nClass, const char* id);
// Gives an item a new id (the server's id for an item made on the device).
int emPimStore_Rename(int32_t nClass, const char* oldId, const char* newId);
// Items of a class; -1 when the database cannot be opened.
int emPimStore_Count(int32_t nClass);
int emPimStore_Clear(int32_t nClass);
// Calls fn for each item of a class in id order; stops when fn returns 0.
typedef int (*emPimVisit)(void* user, const char* id, const char* collection, const char* fields);
int emPimStore_ForEach(int32_t nClass, emPimVisit fn, void* user);

// Closes the database (it opens again on the next call).
void emPimStore_Close(void);

#ifdef __cplusplus
}
#endif

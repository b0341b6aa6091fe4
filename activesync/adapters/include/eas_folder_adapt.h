// Folder storage adapter: the engine's only way to the account's folders in the email core
// library. Turns the core's folder information into EASFolderRec and back, finds folders by
// server id or type, and keeps each folder's sync keys and estimate.
#pragma once

#include <stdint.h>

#include <letterbase/letterbase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EASFolderRec {
    int32_t nDBIndex;
    char* pcServerId;
    char* pcParentId;
    char* pcDisplayName;
    int32_t nType;
    char* pcPrevSyncKey;
    char* pcSyncKey;
    int32_t nEstimate;
} EASFolderRec;

typedef int32_t EASFolderField;
enum {
    enFolderField_Parent = 2,
    enFolderField_Name = 3,
    enFolderField_Type = 4,
    enFolderField_PrevSyncKey = 5,
    enFolderField_SyncKey = 6,
    enFolderField_Estimate = 7
};

typedef int32_t EASFolderResult; // 1 ok, 2 failed, 3 not found / no id, 4, 5 no memory

[[nodiscard]] int32_t FolderAdapt_GetDBNum(void);
[[nodiscard]] int32_t FolderAdapt_GetDBIdList(int32_t** ppnList);
[[nodiscard]] int32_t FolderAdapt_GetMatchedDBIdList(
    const EASFolderRec* pstSearch, int32_t** ppnList);
[[nodiscard]] int32_t FolderAdapt_SearchServerId(const char* pcServerId);
[[nodiscard]] int FolderAdapt_LoadDBRec(int32_t nFolderId, EASFolderRec* pstRec);
void FolderAdapt_FreeAllocatedDBFields(EASFolderRec* pstRec);
char* FolderAdapt_GetClassCollectionID(int32_t nClass);
[[nodiscard]] int FolderAdapt_CheckDuplication(
    const char* pcServerId, const char* pcParentId, const char* pcName, int32_t nType);
[[nodiscard]] int32_t FolderAdapt_AddFolder(
    const char* pcServerId, const char* pcParentId, const char* pcName, int32_t nType);
[[nodiscard]] int32_t FolderAdapt_UpdateFolder(
    const char* pcServerId, const char* pcParentId, const char* pcName, int32_t nType);
EASFolderResult FolderAdapt_DeleteFolder(const char* pcServerId);
[[nodiscard]] EASFolderResult FolderAdapt_UpdateItem(
    const EASFolderRec* pstRec, EASFolderField enField);
[[nodiscard]] int FolderAdapt_SetSynckeyZero(int32_t nClass);
[[nodiscard]] int FolderAdapt_SetSynckeyZerobyDBIndex(int32_t nFolderId);
int FolderAdapt_ClearDB(int32_t nClass);
void FolderAdapt_UpdateTime(const char* pcServerId);
[[nodiscard]] EASFolderResult MakeFolderResult(int nCoreResult);
[[nodiscard]] int MappingFolderInfo(const EASFolderRec* pstRec, EMFolderInfo* pstInfo);
// Whether a folder type is mirrored in the store.
[[nodiscard]] int FolderAdapt_IsStoredType(int32_t nType);
// Last folder id found by FolderAdapt_SearchServerId.
extern int32_t g_nLastFoundFolderId;

#ifdef __cplusplus
}
#endif

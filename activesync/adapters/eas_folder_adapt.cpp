// Folder storage adapter over the email core library's folder calls. The account record
// names the root folder and the five special folders; everything else is read afresh from the
// store at every call.
#include "eas_folder_adapt.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "eas_account.h"
#include "eas_engine.h"
#include "eas_platform.h"

extern "C" {
int32_t g_nLastFoundFolderId = -1;
}

namespace {

constexpr uint32_t kNameMax = 768;
constexpr uint32_t kKeyMax = 64;

int32_t DefaultType(int32_t nClass)
{
    switch (nClass) {
    case 0:
        return 2;
    case 1:
        return 8;
    case 2:
        return 7;
    case 3:
        return 9;
    default:
        return -1;
    }
}

void CopyField(char* dst, size_t size, const char* src, size_t max)
{
    memset(dst, 0, size);
    if (!src)
        return;
    size_t n = strlen(src);
    if (n > max)
        n = max;
    if (n > size - 1)
        n = size - 1;
    memcpy(dst, src, n);
}

int32_t RootFolder(EMAccountInfo* account, int* index)
{
    int i = GetEmailAccount(EM_ACCOUNT_KIND_EAS, account);
    if (index)
        *index = i;
    return i < 0 ? -1 : emRecord_GetWord(account, EM_ACC_OFF_ROOT_FOLDER);
}

int32_t LocalTimeStamp()
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    int64_t value = static_cast<int64_t>(now) + local.tm_gmtoff;
    // tm_gmtoff already carries daylight saving; the stored value keeps the phone's form of
    // standard offset plus one hour while it is in force.
    (void)local.tm_isdst;
    return static_cast<int32_t>(value);
}

// "0" (or nothing) is the server's name of the hierarchy root.
bool IsTop(const char* pcParentId)
{
    return !pcParentId || !*pcParentId || strcmp(pcParentId, "0") == 0;
}

// The folder identifier a server parent id names: the account's root folder for the top.
bool ParentFolder(const char* pcParentId, int32_t* parent)
{
    if (IsTop(pcParentId)) {
        EMAccountInfo account;
        *parent = RootFolder(&account, nullptr);
        return *parent >= 0;
    }
    return emailAdapt_GetMsgBoxIDByServerID(pcParentId, parent) == EM_OK;
}

} // namespace

extern "C" {

int FolderAdapt_IsStoredType(int32_t t)
{
    return !(t == 0 || t == 1 || t == 10 || t == 11 || (t >= 13 && t <= 18));
}

EASFolderResult MakeFolderResult(int r)
{
    if (r == 1)
        return 1;
    if (r == 2)
        return 4;
    if (r == 0x20002 || r == 0x20000014)
        return 3;
    if (r == 0x2000000b)
        return 5;
    return 2;
}

int MappingFolderInfo(const EASFolderRec* rec, EMFolderInfo* info)
{
    if (!rec || !info)
        return 0;
    memset(info, 0, sizeof(*info));
    CopyField(info->acServerId, sizeof(info->acServerId), rec->pcServerId, kKeyMax);
    info->nParentFolderId = -1;
    if (rec->pcParentId && *rec->pcParentId) {
        int32_t parent = -1;
        if (emailAdapt_GetMsgBoxIDByServerID(rec->pcParentId, &parent) != EM_OK)
            return 0;
        info->nParentFolderId = parent;
    }
    CopyField(info->acPrevSyncKey, sizeof(info->acPrevSyncKey), rec->pcPrevSyncKey, kKeyMax);
    CopyField(info->acSyncKey, sizeof(info->acSyncKey), rec->pcSyncKey, kKeyMax);
    CopyField(info->acName, sizeof(info->acName), rec->pcDisplayName, kNameMax);
    info->nType = rec->nType;
    info->nEstimate = rec->nEstimate;
    return 1;
}

int32_t FolderAdapt_GetDBNum(void)
{
    EMAccountInfo account;
    int32_t root = RootFolder(&account, nullptr);
    int32_t count = 0;
    if (root < 0 || !GetFolderCount(root, &count))
        return 0;
    return count;
}

int32_t FolderAdapt_GetDBIdList(int32_t** ppnList)
{
    if (!ppnList)
        return 0;
    *ppnList = nullptr;
    EMAccountInfo account;
    int32_t root = RootFolder(&account, nullptr);
    int32_t count = 0;
    if (root < 0 || emEmailStorage_GetFolderIDList(root, ppnList, &count) != EM_OK)
        return 0;
    if (count <= 0) {
        free(*ppnList);
        *ppnList = nullptr;
        return 0;
    }
    return count;
}

int32_t FolderAdapt_GetMatchedDBIdList(const EASFolderRec* search, int32_t** ppnList)
{
    if (!ppnList || !search)
        return 0;
    *ppnList = nullptr;
    EMAccountInfo account;
    int32_t root = RootFolder(&account, nullptr);
    if (root < 0)
        return 0;
    EMFolderInfo pattern;
    if (!MappingFolderInfo(search, &pattern))
        return 0;
    pattern.nEstimate = -1;
    int32_t count = 0;
    if (emEmailStorage_GetMatchedFolderIDList(root, &pattern, ppnList, &count) != EM_OK
        || count <= 0) {
        free(*ppnList);
        *ppnList = nullptr;
        return 0;
    }
    return count;
}

int32_t FolderAdapt_SearchServerId(const char* pcServerId)
{
    if (!pcServerId || !*pcServerId)
        return -1;
    int32_t folder = -1;
    if (emailAdapt_GetMsgBoxIDByServerID(pcServerId, &folder) != EM_OK)
        return -1;
    g_nLastFoundFolderId = folder;
    return folder;
}

void FolderAdapt_FreeAllocatedDBFields(EASFolderRec* rec)
{
    if (!rec)
        return;
    EAS_freemem(&rec->pcServerId);
    EAS_freemem(&rec->pcParentId);
    EAS_freemem(&rec->pcDisplayName);
    EAS_freemem(&rec->pcPrevSyncKey);
    EAS_freemem(&rec->pcSyncKey);
}

int FolderAdapt_LoadDBRec(int32_t nFolderId, EASFolderRec* rec)
{
    if (!rec)
        return 0;
    memset(rec, 0, sizeof(*rec));
    EMFolderInfo info;
    int rc = emStorage_GetFolderInfo(nFolderId, &info);
    if (rc != EM_OK) {
        EAS_LOG("[FolderAdapt_LoadDBRec] Error 1, rc = %d", rc);
        return 0;
    }
    char parent[kKeyMax + 1] = {0};
    if (info.nParentFolderId >= 0)
        emailAdapt_GetServerIDByMsgBoxID(info.nParentFolderId, parent, sizeof(parent));
    rec->nDBIndex = nFolderId;
    rec->pcServerId = EAS_strdup(info.acServerId);
    rec->pcParentId = EAS_strdup(parent);
    rec->pcDisplayName = EAS_strdup(info.acName);
    rec->nType = info.nType;
    rec->pcPrevSyncKey = EAS_strdup(info.acPrevSyncKey);
    rec->pcSyncKey = EAS_strdup(info.acSyncKey);
    rec->nEstimate = info.nEstimate;
    if (!rec->pcServerId || !rec->pcParentId || !rec->pcDisplayName || !rec->pcPrevSyncKey
        || !rec->pcSyncKey) {
        EAS_LOG("[FolderAdapt_LoadDBRec] Error 7");
        FolderAdapt_FreeAllocatedDBFields(rec);
        return 0;
    }
    return 1;
}

static int32_t ClassDefaultFolder(int32_t nClass)
{
    int32_t type = DefaultType(nClass);
    if (type < 0)
        return -1;
    EASFolderRec search;
    memset(&search, 0, sizeof(search));
    search.nDBIndex = -1;
    search.nEstimate = -1;
    search.nType = type;
    int32_t* list = nullptr;
    int32_t n = FolderAdapt_GetMatchedDBIdList(&search, &list);
    int32_t folder = n > 0 ? list[0] : -1;
    free(list);
    return folder;
}

char* FolderAdapt_GetClassCollectionID(int32_t nClass)
{
    int32_t folder = ClassDefaultFolder(nClass);
    if (folder < 0)
        return nullptr;
    EASFolderRec rec;
    if (!FolderAdapt_LoadDBRec(folder, &rec))
        return nullptr;
    char* id = rec.pcServerId;
    rec.pcServerId = nullptr;
    FolderAdapt_FreeAllocatedDBFields(&rec);
    return id;
}

int FolderAdapt_CheckDuplication(
    const char* pcServerId, const char* pcParentId, const char* pcName, int32_t nType)
{
    int32_t folder = FolderAdapt_SearchServerId(pcServerId);
    if (folder < 0)
        return 0;
    EASFolderRec rec;
    if (!FolderAdapt_LoadDBRec(folder, &rec))
        return 0;
    const char* parent = (pcParentId && strcmp(pcParentId, "0") != 0) ? pcParentId : "";
    int same = strcmp(rec.pcParentId, parent) == 0
        && strcmp(rec.pcDisplayName, pcName ? pcName : "") == 0 && rec.nType == nType;
    FolderAdapt_FreeAllocatedDBFields(&rec);
    return same;
}

int32_t FolderAdapt_AddFolder(
    const char* pcServerId, const char* pcParentId, const char* pcName, int32_t nType)
{
    if (!FolderAdapt_IsStoredType(nType))
        return 0;
    EMFolderInfo info;
    memset(&info, 0, sizeof(info));
    CopyField(info.acServerId, sizeof(info.acServerId), pcServerId, kKeyMax);
    CopyField(info.acName, sizeof(info.acName), pcName, kNameMax);
    info.nType = nType;
    strcpy(info.acPrevSyncKey, "0");
    strcpy(info.acSyncKey, "0");
    EMAccountInfo account;
    int accountIndex = -1;
    int32_t root = RootFolder(&account, &accountIndex);
    // "0" is the server's name of the hierarchy root.
    if (pcParentId && *pcParentId && strcmp(pcParentId, "0") != 0) {
        int32_t parent = -1;
        int rc = emailAdapt_GetMsgBoxIDByServerID(pcParentId, &parent);
        if (rc != EM_OK) {
            EAS_LOG("[EAS_FolderAdapt] FolderAdapt_AddFolder() Error 2, rc = %x", rc);
            return -1;
        }
        info.nParentFolderId = parent;
    } else {
        if (root < 0)
            return -1;
        info.nParentFolderId = root;
    }
    int32_t id = -1;
    if (emStorage_CreateFolder(&info, &id) != EM_OK)
        return -1;
    uint32_t special = 0;
    switch (nType) {
    case 2:
        special = EM_ACC_OFF_INBOX;
        break;
    case 6:
        special = EM_ACC_OFF_OUTBOX;
        break;
    case 5:
        special = EM_ACC_OFF_SENT;
        break;
    case 3:
        special = EM_ACC_OFF_DRAFTS;
        break;
    case 4:
        special = EM_ACC_OFF_DELETED;
        break;
    default:
        break;
    }
    if (special && accountIndex >= 0) {
        emRecord_SetWord(&account, special, id);
        emEmailAccount_Update(accountIndex, &account);
    }
    emStorage_SetFolderDate(id, LocalTimeStamp());
    return id;
}

int32_t FolderAdapt_UpdateFolder(
    const char* pcServerId, const char* pcParentId, const char* pcName, int32_t nType)
{
    if (!FolderAdapt_IsStoredType(nType))
        return -1;
    int32_t folder = FolderAdapt_SearchServerId(pcServerId);
    if (folder < 0) {
        EAS_LOG("[FolderAdapt_UpdateFolder] Error 1 -------------------------");
        return -1;
    }
    EMFolderInfo info;
    if (emStorage_GetFolderInfo(folder, &info) != EM_OK) {
        EAS_LOG("[FolderAdapt_UpdateFolder] Error 2 -------------------------");
        return -1;
    }
    char parent[kKeyMax + 1] = {0};
    if (info.nParentFolderId >= 0)
        emailAdapt_GetServerIDByMsgBoxID(info.nParentFolderId, parent, sizeof(parent));
    const char* newParent = pcParentId ? pcParentId : "";
    // A move to the top ("0") goes under the account's root folder, as an add there does.
    if (strcmp(newParent, parent) != 0) {
        int32_t id = -1;
        if (!ParentFolder(newParent, &id)) {
            EAS_LOG("[FolderAdapt_UpdateFolder] Error 3 -------------------------");
            return -1;
        }
        info.nParentFolderId = id;
    }
    CopyField(info.acName, sizeof(info.acName), pcName, kNameMax);
    info.nType = nType;
    if (emStorage_SetFolderInfo(folder, &info) != EM_OK) {
        EAS_LOG("[FolderAdapt_UpdateFolder] Error 4 -------------------------");
        return -1;
    }
    emStorage_SetFolderDate(folder, LocalTimeStamp());
    return folder;
}

static int DeleteById(int32_t folder)
{
    int rc = emStorage_DeleteFolder(folder, 1);
    if (rc == EM_ERR_BOX_LOADED) {
        emStorage_UnloadMessageBox(folder);
        rc = emStorage_DeleteFolder(folder, 1);
    }
    return rc;
}

EASFolderResult FolderAdapt_DeleteFolder(const char* pcServerId)
{
    if (!pcServerId)
        return 3;
    int32_t folder = FolderAdapt_SearchServerId(pcServerId);
    if (folder < 0)
        return 1;
    return MakeFolderResult(DeleteById(folder));
}

EASFolderResult FolderAdapt_UpdateItem(const EASFolderRec* rec, EASFolderField field)
{
    if (!rec)
        return 2;
    int32_t folder = FolderAdapt_SearchServerId(rec->pcServerId);
    if (folder < 0)
        return 3;
    EMFolderInfo info;
    int rc = emStorage_GetFolderInfo(folder, &info);
    if (rc != EM_OK)
        return MakeFolderResult(rc);
    switch (field) {
    case enFolderField_Parent: {
        int32_t parent = -1;
        if (!ParentFolder(rec->pcParentId, &parent))
            return 3;
        info.nParentFolderId = parent;
        break;
    }
    case enFolderField_Name:
        CopyField(info.acName, sizeof(info.acName), rec->pcDisplayName, kNameMax);
        break;
    case enFolderField_Type:
        info.nType = rec->nType;
        break;
    case enFolderField_PrevSyncKey:
        CopyField(info.acPrevSyncKey, sizeof(info.acPrevSyncKey), rec->pcPrevSyncKey, kKeyMax);
        break;
    case enFolderField_SyncKey:
        CopyField(info.acSyncKey, sizeof(info.acSyncKey), rec->pcSyncKey, kKeyMax);
        break;
    case enFolderField_Estimate:
        info.nEstimate = rec->nEstimate;
        break;
    default:
        break;
    }
    return MakeFolderResult(emStorage_SetFolderInfo(folder, &info));
}

static int SetKeysZero(int32_t folder)
{
    EMFolderInfo info;
    if (folder < 0 || emStorage_GetFolderInfo(folder, &info) != EM_OK)
        return 0;
    strcpy(info.acPrevSyncKey, "0");
    strcpy(info.acSyncKey, "0");
    return emStorage_SetFolderInfo(folder, &info) == EM_OK ? 1 : 0;
}

// reach-kept: adapter and session interface; nothing in the engine calls it
int FolderAdapt_SetSynckeyZero(int32_t nClass) { return SetKeysZero(ClassDefaultFolder(nClass)); }
int FolderAdapt_SetSynckeyZerobyDBIndex(int32_t nFolderId) { return SetKeysZero(nFolderId); }

int FolderAdapt_ClearDB(int32_t nClass)
{
    int32_t* list = nullptr;
    int32_t n = FolderAdapt_GetDBIdList(&list);
    int result = 1;
    for (int32_t i = 0; i < n; ++i) {
        EMFolderInfo info;
        if (emStorage_GetFolderInfo(list[i], &info) != EM_OK) {
            result = 0;
            break;
        }
        if (EASEngine_GetClassFromFolderType(info.nType) == nClass)
            result = DeleteById(list[i]) == EM_OK ? 1 : 0;
    }
    free(list);
    if (nClass == 0) {
        EMAccountInfo account;
        int index = GetEmailAccount(EM_ACCOUNT_KIND_EAS, &account);
        if (index >= 0) {
            for (uint32_t off = EM_ACC_OFF_INBOX; off <= EM_ACC_OFF_SPECIAL_EXTRA; off += 4)
                emRecord_SetWord(&account, off, 0);
            emEmailAccount_Update(index, &account);
        }
    }
    return result;
}

void FolderAdapt_UpdateTime(const char* pcServerId)
{
    int32_t folder = FolderAdapt_SearchServerId(pcServerId);
    if (folder >= 0)
        emStorage_SetFolderDate(folder, LocalTimeStamp());
}

} // extern "C"

// The settings screen's entries over the UI configuration file and the folder store.
#include "eas_settings.h"

#include <string.h>

#include "eas_account.h"
#include "eas_folder_adapt.h"
#include "eas_platform.h"
#include "zjx/base/export.h"

extern "C" {

ZJX_EXPORT EASClientMsg* g_pstClientMsg = nullptr;

namespace {

bool HasAccount()
{
    EMAccountInfo account;
    return GetEmailAccount(EM_ACCOUNT_KIND_EAS, &account) >= 0;
}

void LogSettings(const char* prefix, const EASUIConfigData* d)
{
    EAS_LOG("[EAS_Settings] %s bSyncEmail = %d, bSyncContacts = %d, bSyncCalendar = %d, "
            "bPushOn = %d, eAutoRetreiveInterval = %d, nEmailFilterType = %d",
        prefix, d->bSyncEmail, d->bSyncContacts, d->bSyncCalendar, d->bAutoPush,
        d->nAutoRetreiveInterval, d->nEmailFilterType);
    EAS_LOG("[EAS_Settings] %s nEmailMIMETruncation = %d, bSaveInSent = %d, bDeletesAsMoves = "
            "%d, bAttachEnabled = %d, nMaxAttachSize = %d",
        prefix, d->nEmailMIMETruncation, d->bSaveInSent, d->bDeletesAsMoves, d->bAttachEnabled,
        d->nMaxAttachSize);
}

} // namespace

int32_t ProcessEASGetSettingData(EASUIConfigData* pstData)
{
    if (!pstData)
        return 0;
    if (!HasAccount()) {
        EAS_LOG("[EAS_Settings] ProcessEASGetSettingData() nNum <= 0");
        return 0;
    }
    EASUIConfigData* rec = static_cast<EASUIConfigData*>(EAS_malloc(sizeof(EASUIConfigData)));
    if (!rec)
        return 0;
    int ok = SessionDBAdapt_LoadUISettingData(rec);
    if (ok) {
        LogSettings("To UI :", rec);
        memcpy(pstData, rec, sizeof(*rec));
    }
    EAS_freemem(&rec);
    return ok ? 1 : 0;
}

int32_t ProcessEASUpdateSettingData(const EASUIConfigData* pstData)
{
    if (!pstData || !HasAccount())
        return 0;
    EASUIConfigData* rec = static_cast<EASUIConfigData*>(EAS_malloc(sizeof(EASUIConfigData)));
    if (!rec)
        return 0;
    memcpy(rec, pstData, sizeof(*rec));
    // Deletes always move the mail to Deleted Items.
    EAS_LOG("[EAS_Settings] bDeletesAsMoves received %d, stored 1", pstData->bDeletesAsMoves);
    rec->bDeletesAsMoves = 1;
    LogSettings("From UI :", rec);
    (void)SessionDBAdapt_SaveUISettingData(rec);
    EAS_freemem(&rec);
    return 1;
}

int32_t ProcessEASGetTaskSyncSetting(void)
{
    int32_t on = SessionDBAdapt_LoadTaskSyncSetting();
    EAS_LOG("[EAS_Settings] To UI : bSyncTasks = %d", on);
    return on;
}

int32_t ProcessEASUpdateTaskSyncSetting(int32_t bSyncTasks)
{
    EAS_LOG("[EAS_Settings] From UI : bSyncTasks = %d", bSyncTasks);
    return SessionDBAdapt_SaveTaskSyncSetting(bSyncTasks) == 1 ? 1 : 0;
}

void ProcessEASFreeClientRequest(void)
{
    if (!g_pstClientMsg)
        return;
    EAS_freemem(&g_pstClientMsg->pcText1);
    EAS_freemem(&g_pstClientMsg->pcText2);
    EAS_freemem(&g_pstClientMsg->pcText3);
    EAS_freemem(&g_pstClientMsg);
}

int32_t ProcessEASSaveClientRequest(int32_t nValue1, int32_t nValue2, const char* pcText1,
    const char* pcText2, const char* pcText3, uint32_t ulText3Len)
{
    if (!pcText1 || !pcText2 || !pcText3)
        return 0;
    EASClientMsg* m = static_cast<EASClientMsg*>(EAS_malloc(sizeof(EASClientMsg)));
    if (!m)
        return 0;
    m->nValue1 = nValue1;
    m->nValue2 = nValue2;
    m->pcText1 = EAS_strdup(pcText1);
    m->pcText2 = EAS_strdup(pcText2);
    m->pcText3 = static_cast<char*>(EAS_malloc(ulText3Len + 1));
    if (!m->pcText1 || !m->pcText2 || !m->pcText3) {
        EAS_freemem(&m->pcText1);
        EAS_freemem(&m->pcText2);
        EAS_freemem(&m->pcText3);
        EAS_freemem(&m);
        return 0;
    }
    memcpy(m->pcText3, pcText3, strnlen(pcText3, ulText3Len));
    m->ulText3Len = ulText3Len;
    ProcessEASFreeClientRequest();
    g_pstClientMsg = m;
    return 1;
}

char* EAS_ProcessGetClassCollectionID(int32_t nClass)
{
    return FolderAdapt_GetClassCollectionID(nClass);
}

void ProcessEASUpdatePrevSyncKey(int32_t nFolderIndex)
{
    if (nFolderIndex == -1)
        return;
    EASFolderRec rec;
    if (!FolderAdapt_LoadDBRec(nFolderIndex, &rec))
        return;
    char* prev = rec.pcPrevSyncKey;
    rec.pcPrevSyncKey = rec.pcSyncKey;
    if (FolderAdapt_UpdateItem(&rec, enFolderField_PrevSyncKey) != 1)
        EAS_LOG("[EAS_Settings] ProcessEASUpdatePrevSyncKey() folder %d not updated", nFolderIndex);
    rec.pcPrevSyncKey = prev;
    FolderAdapt_FreeAllocatedDBFields(&rec);
}

} // extern "C"

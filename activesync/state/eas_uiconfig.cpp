// UI configuration file "EAS_UICONFIG.EAS": the options the user edits in the account
// settings, fourteen little-endian words. Saving also derives the Ping switches of the PIM
// classes and drops a PIM class's account data when it is switched off.
#include "eas_dispatch_ops.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_session_image.h"

using namespace eas_session_image;

namespace {

bool HasAccount()
{
    int32_t n = 0;
    return SessionDBAdapt_GetDBNum(&n) == 1;
}

} // namespace

void SessionDBAdapt_InitUIConfigDB(void)
{
    UIImage img = DefaultUIImage();
    FILE* f = nullptr;
    if (EAS_FSIsFileExist(EAS_UICONFIG_FILE_NAME)) {
        EAS_LOG("[UICon][EAS_SessionDataAdapt] SessionDBAdapt_InitUIConfigDB() - EAS UI Config DB "
                "exist --> overwrite");
        // Created afresh so that a damaged, longer file is cut back to its 56 bytes.
        f = EAS_fcreate(EAS_UICONFIG_FILE_NAME, "w+b");
    } else {
        EAS_LOG("[UICon][EAS_SessionDataAdapt] SessionDBAdapt_InitUIConfigDB() - EAS UI Config DB "
                "doesn't Exist --> create");
        f = EAS_fcreate(EAS_UICONFIG_FILE_NAME, "w+b");
    }
    if (!f) {
        EAS_LOG(
            "[UICon][EAS_SessionDataAdapt] SessionDBAdapt_InitUIConfigDB() Error - fp is NULL !!");
        return;
    }
    EAS_fwrite(img.bytes.data(), kUISize, 1, f);
    EAS_fclose(f);
}

int SessionDBAdapt_LoadUISettingData(EASUIConfigData* rec)
{
    if (!rec || !HasAccount())
        return 0;
    if (!EAS_FSIsFileExist(EAS_UICONFIG_FILE_NAME)) {
        EAS_LOG("[UICon][EAS_SessionDataAdapt] SessionDBAdapt_LoadUISettingData() UI config file "
                "doesn't Exist !!! --> SessionDBAdapt_InitDB()");
        SessionDBAdapt_InitDB();
    }
    FILE* f = EAS_fopen(EAS_UICONFIG_FILE_NAME, "r+b");
    if (!f) {
        EAS_LOG("[UICon][EAS_SessionDataAdapt] SessionDBAdapt_LoadUISettingData() Error - fp Is "
                "NULL!!!");
        return 1;
    }
    UIImage img;
    uint8_t extra;
    bool ok
        = EAS_fread(img.bytes.data(), kUISize, 1, f) == kUISize && EAS_fread(&extra, 1, 1, f) == 0;
    EAS_fclose(f);
    if (!ok) {
        EAS_LOG("[UICon][EAS_SessionDataAdapt] SessionDBAdapt_LoadUISettingData() - Error : failed "
                "to read file");
        return 0;
    }
    const uint32_t offsets[] = {kUiSyncEmail, kUiSyncContacts, kUiSyncCalendar, kUiAutoPush,
        kUiAutoRetrieve, kUiEmailFilter, kUiMimeTruncation, kUiSaveInSent, kUiDeletesAsMoves,
        kUiAttachEnabled, kUiMaxAttachSize};
    int32_t* fields = &rec->bSyncEmail;
    for (size_t i = 0; i < sizeof(offsets) / sizeof(offsets[0]); ++i)
        fields[i] = img.Word(offsets[i]);
    return 1;
}

int SessionDBAdapt_SaveUISettingData(const EASUIConfigData* rec)
{
    if (!rec || !HasAccount())
        return 0;
    FILE* f = EAS_fopen(EAS_UICONFIG_FILE_NAME, "r+b");
    if (!f) {
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_SaveUISettingData() End - Error !!!! fp == "
                "NULL");
        return 0;
    }
    UIImage img;
    uint8_t extra;
    if (EAS_fread(img.bytes.data(), kUISize, 1, f) != kUISize || EAS_fread(&extra, 1, 1, f) != 0) {
        EAS_fclose(f);
        return 0;
    }
    bool contactsChanged = img.Word(kUiSyncContacts) != rec->bSyncContacts;
    bool calendarChanged = img.Word(kUiSyncCalendar) != rec->bSyncCalendar;
    img.SetWord(kUiSyncEmail, rec->bSyncEmail);
    img.SetWord(kUiSyncContacts, rec->bSyncContacts);
    img.SetWord(kUiSyncCalendar, rec->bSyncCalendar);

    if (rec->bSyncContacts == 1) {
        if (rec->bAutoPush == 1)
            img.SetWord(kUiPingContact, 1);
    } else {
        if (contactsChanged)
            EASDispatch_Ops().contactsDeleteAccount();
        img.SetWord(kUiPingContact, 0);
    }
    if (rec->bSyncCalendar == 1) {
        if (rec->bAutoPush == 1)
            img.SetWord(kUiPingCalendar, 1);
    } else {
        if (calendarChanged)
            EASDispatch_Ops().calendarDeleteAccount();
        img.SetWord(kUiPingCalendar, 0);
    }
    if (rec->bSyncContacts == 1 || rec->bSyncCalendar == 1)
        img.SetWord(kUiSyncPIM, 1);

    img.SetWord(kUiAutoPush, rec->bAutoPush);
    img.SetWord(kUiAutoRetrieve, rec->nAutoRetreiveInterval);
    img.SetWord(kUiEmailFilter, rec->nEmailFilterType);
    img.SetWord(kUiMimeTruncation, rec->nEmailMIMETruncation);
    img.SetWord(kUiSaveInSent, rec->bSaveInSent);
    img.SetWord(kUiDeletesAsMoves, rec->bDeletesAsMoves);
    img.SetWord(kUiAttachEnabled, rec->bAttachEnabled);
    img.SetWord(kUiMaxAttachSize, rec->nMaxAttachSize);

    bool ok = EAS_fseek(f, 0, 0) == 0 && EAS_fwrite(img.bytes.data(), kUISize, 1, f) == kUISize;
    if (fflush(f) != 0)
        ok = false;
    EAS_fclose(f);
    int rc = ok ? 1 : 0;
    EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_SaveUISettingData() End - rc = %d", rc);
    return rc;
}

// Session file "EAS_SESSION.EAS": its 3224-byte little-endian image, the setting record built
// from it, the UI file and the email account, and the live session record of a running
// session. Every operation reads the whole file, changes fields and writes it back whole.
#include "eas_session_data.h"

#include <string.h>

#include <array>

#include "eas_account.h"
#include "eas_platform.h"
#include "eas_session_image.h"
#include "zjx/base/export.h"

// Globals that a successful session save resets (the session manager gives them their
// meaning).
extern "C" {
EASSessionData* g_pstSessionData = nullptr;
char* g_pcPermanentPolicyKey = nullptr;
ZJX_EXPORT int32_t g_bFolderSync = 0;
ZJX_EXPORT int32_t g_bFolderChange = 0;
int32_t g_bIsFolderManagement = 0;
ZJX_EXPORT int32_t g_bGetItemEstimate = 0;
ZJX_EXPORT int32_t g_bSentPingReq = 0;
int32_t g_bFetchEmail = 0;
int32_t g_bSyncReqForMoreAvailable = 0;
int32_t g_bRecoverySession = 0;
ZJX_EXPORT int32_t g_bSyncRespEmptyCmd = 0;
ZJX_EXPORT int32_t g_bPingResponseWithNoUpdate = 0;
ZJX_EXPORT int32_t g_nChangedFolderIdx = -1;
ZJX_EXPORT int32_t g_nFolderDBIndex = -1;
ZJX_EXPORT int32_t g_enReqCode = 0;
}

using namespace eas_session_image;

namespace {

// Reads the whole session file; false on open failure or a wrong size.
enum class ReadResult { kOk, kOpenFailed, kShort };

ReadResult ReadImage(const char* path, uint8_t* image, uint32_t size, FILE** keepOpen)
{
    FILE* f = EAS_fopen(path, "r+b");
    if (!f)
        return ReadResult::kOpenFailed;
    uint32_t n = EAS_fread(image, size, 1, f);
    // A file longer than its record is as damaged as a short one.
    uint8_t extra;
    bool longer = n == size && EAS_fread(&extra, 1, 1, f) == 1;
    if (n != size || longer) {
        EAS_fclose(f);
        return ReadResult::kShort;
    }
    if (keepOpen) {
        *keepOpen = f;
    } else {
        EAS_fclose(f);
    }
    return ReadResult::kOk;
}

bool WriteBack(FILE* f, const uint8_t* image, uint32_t size)
{
    bool ok = EAS_fseek(f, 0, 0) == 0 && EAS_fwrite(image, size, 1, f) == size;
    if (fflush(f) != 0)
        ok = false;
    EAS_fclose(f);
    return ok;
}

bool WriteNew(const char* path, const uint8_t* image, uint32_t size)
{
    FILE* f = EAS_fcreate(path, "w+b");
    if (!f)
        return false;
    return WriteBack(f, image, size);
}

bool HasAccount()
{
    int32_t n = 0;
    return SessionDBAdapt_GetDBNum(&n) == 1;
}

// One word of the session file, or false without an account or a whole file.
bool StoredWord(uint32_t off, int32_t* value)
{
    SessionImage img;
    if (!HasAccount()
        || ReadImage(EAS_SESSION_FILE_NAME, img.bytes.data(), kSessionSize, nullptr)
            != ReadResult::kOk)
        return false;
    *value = img.Word(off);
    return true;
}

// Copies a stored text with its stored length when that length is non-zero.
char* CopyBackupText(
    const SessionImage& img, uint32_t off, uint32_t size, uint32_t lenOff, uint32_t* len)
{
    uint32_t stored = static_cast<uint32_t>(img.Word(lenOff));
    if (stored == 0)
        return nullptr;
    char* copy = EAS_strdup(img.Text(off, size).c_str());
    if (copy)
        *len = EAS_longstrlen(copy);
    return copy;
}

void StoreBackupText(
    SessionImage& img, uint32_t off, uint32_t size, uint32_t lenOff, const char* text, uint32_t len)
{
    if (!text || len == 0)
        return;
    img.SetText(off, size, text);
    img.SetWord(lenOff, static_cast<int32_t>(EAS_longstrlen(img.Text(off, size).c_str())));
}

EASReqData* CopyReqData(const EASReqData* src, const char* ownerLog)
{
    EASReqData* d = static_cast<EASReqData*>(EAS_malloc(sizeof(EASReqData)));
    if (!d)
        return nullptr;
    d->enUserMeetingResp = src->enUserMeetingResp;
    d->bIsAcknowledged = src->bIsAcknowledged;
    d->nAckPolicyStatus = src->nAckPolicyStatus;
    d->nAckRemoteWipeSatus = src->nAckRemoteWipeSatus;
    struct Field {
        char* const* from;
        uint32_t fromLen;
        char** to;
        uint32_t* toLen;
        const char* what;
    } fields[] = {
        {&src->pcServerID, src->ulServerIDLen, &d->pcServerID, &d->ulServerIDLen, "Server ID"},
        {&src->pcSearchString, src->ulSearchStringLen, &d->pcSearchString, &d->ulSearchStringLen,
            "Search String"},
        {&src->pcFilePath, src->ulFilePathLen, &d->pcFilePath, &d->ulFilePathLen, "File Path"},
        {&src->pcFileName, src->ulFileNameLen, &d->pcFileName, &d->ulFileNameLen, "File Name"},
        {&src->pcParentId, src->ulParentIdLen, &d->pcParentId, &d->ulParentIdLen, "Parent ID"},
        {&src->pcDisplayName, src->ulDisplayNameLen, &d->pcDisplayName, &d->ulDisplayNameLen,
            "Display Name"},
    };
    for (const Field& f : fields) {
        if (!*f.from || f.fromLen == 0)
            continue;
        *f.to = EAS_strdup(*f.from);
        if (*f.to) {
            *f.toLen = EAS_longstrlen(*f.to);
        } else {
            EAS_LOG("%s - Error : Failed to alloc %s", ownerLog, f.what);
        }
    }
    return d;
}

} // namespace

// ---- Account

int SessionDBAdapt_GetDBNum(int32_t* pnNum)
{
    EMAccountInfo account;
    int has = GetEmailAccount(EM_ACCOUNT_KIND_EAS, &account) >= 0 ? 1 : 0;
    if (pnNum)
        *pnNum = has;
    return has;
}

// reach-kept: adapter and session interface; nothing in the engine calls it
int SessionDBAdapt_ChangeAccount(void) { return 1; }

// reach-kept: session adapter interface; the engine copies its strings itself
char* SessionDBAdapt_CopyEASMemory(const char* text) { return text ? EAS_strdup(text) : nullptr; }

// ---- Initialisation

void SessionDBAdapt_InitDB(void)
{
    SessionImage image = DefaultSessionImage();
    SessionImage old;
    FILE* f = nullptr;
    ReadResult r = ReadImage(EAS_SESSION_FILE_NAME, old.bytes.data(), kSessionSize, &f);
    if (r != ReadResult::kOpenFailed) {
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_InitDB() - EAS_SESSION_FILE_NAME exist --> "
                "overwrite");
        if (r == ReadResult::kOk) {
            image.SetText(kOffUniqueId, kLenUniqueId, old.Text(kOffUniqueId, kLenUniqueId).c_str());
            WriteBack(f, image.bytes.data(), kSessionSize);
        } else {
            // Damaged file: replaced whole by the defaults.
            WriteNew(EAS_SESSION_FILE_NAME, image.bytes.data(), kSessionSize);
        }
    } else {
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_InitDB() - EAS_SESSION_FILE_NAME doesn't "
                "Exist --> create");
        if (!WriteNew(EAS_SESSION_FILE_NAME, image.bytes.data(), kSessionSize)) {
            EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_InitDB() Error - fp is NULL !!");
            return;
        }
    }
    SessionDBAdapt_InitUIConfigDB();
}

int SessionDBAdapt_RepairDamagedFiles(void)
{
    int repaired = 0;
    uint32_t size = 0;
    if (EAS_FSFileSize(EAS_SESSION_FILE_NAME, &size) && size != kSessionSize) {
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_RepairDamagedFiles() - session file of %u "
                "bytes --> defaults",
            size);
        SessionImage image = DefaultSessionImage();
        if (WriteNew(EAS_SESSION_FILE_NAME, image.bytes.data(), kSessionSize))
            ++repaired;
    }
    if (EAS_FSFileSize(EAS_UICONFIG_FILE_NAME, &size) && size != kUISize) {
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_RepairDamagedFiles() - UI file of %u bytes "
                "--> defaults",
            size);
        SessionDBAdapt_InitUIConfigDB();
        ++repaired;
    }
    return repaired;
}

// ---- Setting record

void SessionDBAdapt_FreeBackupData(EASBackupData** ppstBackup)
{
    if (!ppstBackup || !*ppstBackup)
        return;
    ProcessEASFreeEASReqData(&(*ppstBackup)->pstReqDataBackup);
    EAS_freemem(ppstBackup);
}

void SessionDBAdapt_FreeSettingData(EASSettingData** pp)
{
    if (!pp || !*pp)
        return;
    EASSettingData* s = *pp;
    EAS_freemem(&s->pcServerName);
    EAS_freemem(&s->pcAccountString);
    EAS_freemem(&s->pcUserName);
    EAS_freemem(&s->pcPassword);
    EAS_freemem(&s->pcDomain);
    EAS_freemem(&s->pcSessionSyncKey);
    EAS_freemem(&s->pcPolicyKey);
    EAS_freemem(&s->pcUniqueIdentifier);
    SessionDBAdapt_FreeBackupData(&s->pstProvBackupData);
    EAS_freemem(pp);
}

int SessionDBAdapt_LoadSettingData(EASSettingData* s)
{
    if (!s || !HasAccount())
        return 0;
    EMAccountInfo account;
    if (GetEmailAccount(EM_ACCOUNT_KIND_EAS, &account) < 0) {
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_LoadSettingData() - GetEmailAccount() LT 0 "
                ": return 0");
        return 0;
    }
    if (!EAS_FSIsFileExist(EAS_SESSION_FILE_NAME))
        SessionDBAdapt_InitDB();
    SessionImage img;
    ReadResult r = ReadImage(EAS_SESSION_FILE_NAME, img.bytes.data(), kSessionSize, nullptr);
    if (r == ReadResult::kOpenFailed)
        return 1;
    if (r == ReadResult::kShort)
        return 0;

    if (!EAS_FSIsFileExist(EAS_UICONFIG_FILE_NAME))
        SessionDBAdapt_InitDB();
    UIImage ui;
    r = ReadImage(EAS_UICONFIG_FILE_NAME, ui.bytes.data(), kUISize, nullptr);
    if (r == ReadResult::kOpenFailed) {
        EAS_LOG("[UICon][EAS_SessionDataAdapt] SessionDBAdapt_LoadSettingData() Error - "
                "fp_UIConfig Is NULL!!!");
        return 0;
    }
    if (r == ReadResult::kShort)
        return 0;

    s->pcServerName = EAS_strdup(emRecord_Text(&account, EM_ACC_OFF_HOST));
    s->pcAccountString = EAS_strdup(emRecord_Text(&account, EM_ACC_OFF_ACCOUNT_STRING));
    s->bUseSSL = emRecord_GetWord(&account, EM_ACC_OFF_SSL) != 0 ? 1 : 0;
    s->pcUserName = EAS_strdup(emRecord_Text(&account, EM_ACC_OFF_USER_NAME));
    s->pcPassword = EAS_strdup(emRecord_Text(&account, EM_ACC_OFF_PASSWORD));
    s->pcDomain = EAS_strdup(emRecord_Text(&account, EM_ACC_OFF_DOMAIN));

    s->bSyncPIM = ui.Word(kUiSyncPIM);
    s->nReserved1616 = img.Word(1616);
    s->bSyncEmail = ui.Word(kUiSyncEmail);
    s->bSyncContacts = ui.Word(kUiSyncContacts);
    s->bSyncCalendar = ui.Word(kUiSyncCalendar);
    s->bSyncTasks = img.Word(kOffSyncTasks);
    s->bAutoPush = ui.Word(kUiAutoPush);
    s->nAutoRetreiveInterval = ui.Word(kUiAutoRetrieve);
    s->nReserved1624 = img.Word(1624);
    s->nReserved1628 = img.Word(1628);
    s->nInternetProfileIndex = img.Word(1632);
    s->bSaveInSent = ui.Word(kUiSaveInSent);
    s->nWindowSize = img.Word(1636);
    s->bDeletesAsMoves = ui.Word(kUiDeletesAsMoves);
    s->nHeartBeatInterval = img.Word(kOffHeartbeat + 4 * 4);
    s->nEmailFilterType = ui.Word(kUiEmailFilter);
    s->nCalendarFilterType = img.Word(1640);
    s->nReserved1644 = img.Word(1644);
    int32_t* syncOptions = &s->nEmailTruncation; // 11 consecutive words, file order
    for (int i = 0; i < 11; ++i)
        syncOptions[i] = img.Word(1648 + 4 * i);
    s->nEmailMIMETruncation = ui.Word(kUiMimeTruncation);
    s->nEmailMIMESupport = img.Word(1692);
    for (int i = 0; i < EAS_SYNC_FOLDER_TYPES; ++i)
        s->abSyncFolderType[i] = img.Word(1696 + 4 * i);
    s->bPingInbox = img.Word(1768);
    s->bPingContact = ui.Word(kUiPingContact);
    s->bPingCalendar = ui.Word(kUiPingCalendar);
    s->bPingTask = img.Word(kOffPingTask);
    s->bIsInSession = img.Word(kOffIsInSession);
    int32_t* flags = &s->bProtoVersionKnown; // 1808..1836: 7 flags and the truncation size
    for (int i = 0; i < 7; ++i)
        flags[i] = img.Word(1808 + 4 * i);
    s->nBodyTruncationSize = img.Word(1836);

    if (img.Word(kOffBackupFlag) == 1) {
        EASBackupData* b = static_cast<EASBackupData*>(EAS_malloc(sizeof(EASBackupData)));
        if (!b) {
            EAS_LOG("[Prov_Rev] SessionDBAdapt_LoadSettingData() - 41 Error !!!! - Failed to alloc "
                    "Failed to alloc [pstSettingData->pstProvBackupData]");
        } else {
            b->nEASOperationState = img.Word(1844);
            b->nEASReqCode = img.Word(1848);
            b->bEnforceSecurity = img.Word(3068);
            EASReqData* d = static_cast<EASReqData*>(EAS_malloc(sizeof(EASReqData)));
            if (!d) {
                EAS_LOG("[Prov_Rev] SessionDBAdapt_LoadSettingData() - 40 Error !!!! - Failed to "
                        "alloc [pstSettingData->pstProvBackupData->pstEASReqData]");
            } else {
                d->pcServerID = CopyBackupText(img, 1852, 65, 1920, &d->ulServerIDLen);
                d->enUserMeetingResp = img.Word(1924);
                d->pcSearchString = CopyBackupText(img, 1928, 257, 2188, &d->ulSearchStringLen);
                d->bIsAcknowledged = img.Word(2192);
                d->nAckPolicyStatus = img.Word(2196);
                d->nAckRemoteWipeSatus = img.Word(2200);
                d->pcFilePath = CopyBackupText(img, 2204, 257, 2464, &d->ulFilePathLen);
                d->pcFileName = CopyBackupText(img, 2468, 257, 2728, &d->ulFileNameLen);
                d->pcParentId = CopyBackupText(img, 2732, 65, 2800, &d->ulParentIdLen);
                d->pcDisplayName = CopyBackupText(img, 2804, 257, 3064, &d->ulDisplayNameLen);
                b->pstReqDataBackup = d;
            }
            s->pstProvBackupData = b;
        }
    }
    s->enProtoVersion = img.Word(kOffProtoVersion);
    s->pcSessionSyncKey = EAS_strdup(img.Text(kOffSyncKey, kLenKey).c_str());
    s->pcPolicyKey = EAS_strdup(img.Text(kOffPolicyKey, kLenKey).c_str());
    s->pcUniqueIdentifier = EAS_strdup(img.Text(kOffUniqueId, kLenUniqueId).c_str());
    return 1;
}

int SessionDBAdapt_SaveSettingData(const EASSettingData* s)
{
    if (!s || !HasAccount())
        return 0;
    SessionImage img;
    FILE* f = nullptr;
    if (ReadImage(EAS_SESSION_FILE_NAME, img.bytes.data(), kSessionSize, &f) != ReadResult::kOk)
        return 0;

    img.SetWord(kOffIsInSession, s->bIsInSession);
    const int32_t* flags = &s->bProtoVersionKnown;
    for (int i = 0; i < 7; ++i)
        img.SetWord(1808 + 4 * i, flags[i]);

    const EASBackupData* b = s->pstProvBackupData;
    if (b) {
        img.SetWord(kOffBackupFlag, 1);
        img.SetWord(1844, b->nEASOperationState);
        img.SetWord(1848, b->nEASReqCode);
        img.SetWord(3068, b->bEnforceSecurity);
        const EASReqData* d = b->pstReqDataBackup;
        if (d) {
            img.SetWord(1924, d->enUserMeetingResp);
            img.SetWord(2192, d->bIsAcknowledged);
            img.SetWord(2196, d->nAckPolicyStatus);
            img.SetWord(2200, d->nAckRemoteWipeSatus);
            StoreBackupText(img, 1852, 65, 1920, d->pcServerID, d->ulServerIDLen);
            StoreBackupText(img, 1928, 257, 2188, d->pcSearchString, d->ulSearchStringLen);
            StoreBackupText(img, 2204, 257, 2464, d->pcFilePath, d->ulFilePathLen);
            StoreBackupText(img, 2468, 257, 2728, d->pcFileName, d->ulFileNameLen);
            StoreBackupText(img, 2732, 65, 2800, d->pcParentId, d->ulParentIdLen);
            StoreBackupText(img, 2804, 257, 3064, d->pcDisplayName, d->ulDisplayNameLen);
        }
    } else if (img.Word(kOffBackupFlag) == 1) {
        EAS_LOG("[Prov_Rev] SessionDBAdapt_SaveSettingData() - stSettingData.bProvDataBackedup = "
                "%d <-- if T, release every backup",
            img.Word(kOffBackupFlag));
        img.Clear(kOffBackupFlag, kOffProtoVersion - kOffBackupFlag);
    }
    if (s->pcSessionSyncKey)
        img.SetText(kOffSyncKey, kLenKey, s->pcSessionSyncKey);
    if (s->pcPolicyKey)
        img.SetText(kOffPolicyKey, kLenKey, s->pcPolicyKey);
    if (s->enProtoVersion >= 0)
        img.SetWord(kOffProtoVersion, s->enProtoVersion);

    int rc = WriteBack(f, img.bytes.data(), kSessionSize) ? 1 : 0;
    EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_SaveSettingData() End - rc = %d", rc);
    return rc;
}

int SessionDBAdapt_SaveOemData(int32_t nMaxMsgSize, const char* pcDeviceID)
{
    SessionImage img;
    FILE* f = nullptr;
    ReadResult r = ReadImage(EAS_SESSION_FILE_NAME, img.bytes.data(), kSessionSize, &f);
    if (r != ReadResult::kOk) {
        if (r == ReadResult::kOpenFailed)
            EAS_LOG(
                "[EAS_SessionDataAdapt] SessionDBAdapt_SaveOemData() End - Error !!!! fp == NULL");
        return 0;
    }
    img.SetWord(1836, nMaxMsgSize);
    img.SetWord(1648, EmailTruncationCode(nMaxMsgSize));
    if (!pcDeviceID || EAS_longstrlen(pcDeviceID) > kLenUniqueId - 1) {
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_SaveOemData() - pcDeviceID is NULL or "
                "longer than buffer !!");
    } else if (img.Text(kOffUniqueId, kLenUniqueId) == "0") {
        img.SetText(kOffUniqueId, kLenUniqueId, pcDeviceID);
    }
    return WriteBack(f, img.bytes.data(), kSessionSize) ? 1 : 0;
}

int SessionDataAdapt_UpdatePermanentPolicyKeyInDB(void)
{
    // The key itself is a credential of the device: the log names only whether one is present.
    EAS_LOG("[EAS_Prov_Chg][EAS_SessionDataAdapt] SessionDataAdapt_UpdatePermanentPolicyKeyInDB() "
            "- g_pcPermanentPolicyKey = %s",
        g_pcPermanentPolicyKey ? "(set)" : "(null)");
    if (!g_pcPermanentPolicyKey || !HasAccount())
        return 0;
    SessionImage img;
    if (ReadImage(EAS_SESSION_FILE_NAME, img.bytes.data(), kSessionSize, nullptr)
        != ReadResult::kOk)
        return 0;
    img.SetText(kOffPolicyKey, kLenKey, g_pcPermanentPolicyKey);
    EAS_freemem(&g_pcPermanentPolicyKey);
    FILE* f = EAS_fopen(EAS_SESSION_FILE_NAME, "r+b");
    if (!f)
        return 0;
    return WriteBack(f, img.bytes.data(), kSessionSize) ? 1 : 0;
}

int SessionDBAdapt_ClearProvisionBackupDB(void)
{
    if (!HasAccount() || !EAS_FSIsFileExist(EAS_SESSION_FILE_NAME)) {
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_ClearProvisionBackupDB() - Error : No DB");
        return 0;
    }
    SessionImage img;
    FILE* f = nullptr;
    ReadResult r = ReadImage(EAS_SESSION_FILE_NAME, img.bytes.data(), kSessionSize, &f);
    if (r == ReadResult::kOpenFailed) {
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_ClearProvisionBackupDB() - Error : DB open "
                "error");
        return 0;
    }
    if (r == ReadResult::kShort) {
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_ClearProvisionBackupDB() - Error : DB read "
                "error");
        return 0;
    }
    img.Clear(kOffBackupFlag, kOffProtoVersion - kOffBackupFlag);
    if (!WriteBack(f, img.bytes.data(), kSessionSize)) {
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_ClearProvisionBackupDB() - Error : DB write "
                "error");
        return 0;
    }
    return 1;
}

int32_t SessionDBAdapt_GetInternetProfileIndex(void)
{
    int32_t index = -1;
    return StoredWord(1632, &index) ? index : -1;
}

int32_t SessionDataAdapt_GetHeartbeatAdjustData(int32_t nSlot)
{
    if (nSlot < 0 || nSlot >= EAS_HEARTBEAT_SLOTS || !HasAccount())
        return -1;
    SessionImage img;
    ReadResult r = ReadImage(EAS_SESSION_FILE_NAME, img.bytes.data(), kSessionSize, nullptr);
    if (r == ReadResult::kOpenFailed) {
        EAS_LOG("[SessionDataAdapt_GetHeartbeatAdjustData] Error - fp is NULL !!");
        return -1;
    }
    if (r == ReadResult::kShort) {
        EAS_LOG("[SessionDataAdapt_GetHeartbeatAdjustData] Error - read fail !!");
        return -1;
    }
    int32_t value = img.Word(kOffHeartbeat + 4 * static_cast<uint32_t>(nSlot));
    if (nSlot == 4)
        EAS_LOG("[EAS_Session] Current Intr : %d", value);
    return value;
}

int SessionDataAdapt_UpdateHBStatusInDB(int32_t nSlot, int32_t nValue)
{
    if (nSlot < 0 || nSlot >= EAS_HEARTBEAT_SLOTS || !HasAccount())
        return 0;
    SessionImage img;
    FILE* f = nullptr;
    if (ReadImage(EAS_SESSION_FILE_NAME, img.bytes.data(), kSessionSize, &f) != ReadResult::kOk)
        return 0;
    if (nSlot != 0 && nSlot != 3)
        img.SetWord(kOffHeartbeat + 4 * static_cast<uint32_t>(nSlot), nValue);
    return WriteBack(f, img.bytes.data(), kSessionSize) ? 1 : 0;
}

// ---- Tasks class switch
//
// The settings record the screen exchanges has no word for the tasks class; its switch lives in
// the session file alone (1620), beside its Ping switch (1772).

int32_t SessionDBAdapt_LoadTaskSyncSetting(void)
{
    int32_t on = 0;
    if (!StoredWord(kOffSyncTasks, &on))
        return -1;
    return on == 1 ? 1 : 0;
}

int SessionDBAdapt_SaveTaskSyncSetting(int32_t bSyncTasks)
{
    if (!HasAccount())
        return 0;
    bool on = bSyncTasks == 1;
    UIImage ui;
    FILE* uf = nullptr;
    if (ReadImage(EAS_UICONFIG_FILE_NAME, ui.bytes.data(), kUISize, &uf) != ReadResult::kOk) {
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_SaveTaskSyncSetting() - Error : no UI "
                "config DB");
        return 0;
    }
    SessionImage img;
    FILE* f = nullptr;
    if (ReadImage(EAS_SESSION_FILE_NAME, img.bytes.data(), kSessionSize, &f) != ReadResult::kOk) {
        EAS_fclose(uf);
        EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_SaveTaskSyncSetting() - Error : no DB");
        return 0;
    }
    img.SetWord(kOffSyncTasks, on ? 1 : 0);
    // As with the contacts and calendar switches: switched on, the folder joins Ping when push
    // is on; switched off, it is taken out of Ping.
    if (!on)
        img.SetWord(kOffPingTask, 0);
    else if (ui.Word(kUiAutoPush) == 1)
        img.SetWord(kOffPingTask, 1);
    bool ok = WriteBack(f, img.bytes.data(), kSessionSize);
    // A PIM class is on: the class gate and the session's class check ask for both.
    if (ok && on && ui.Word(kUiSyncPIM) != 1) {
        ui.SetWord(kUiSyncPIM, 1);
        ok = WriteBack(uf, ui.bytes.data(), kUISize);
    } else {
        EAS_fclose(uf);
    }
    EAS_LOG("[EAS_SessionDataAdapt] SessionDBAdapt_SaveTaskSyncSetting(%d) End - rc = %d",
        bSyncTasks, ok ? 1 : 0);
    return ok ? 1 : 0;
}

// ---- Live session record

void EASMngr_FreeSessionData(void)
{
    EASSessionData* s = g_pstSessionData;
    if (!s)
        return;
    EAS_freemem(&s->pcServerName);
    EAS_freemem(&s->pcAccountString);
    EAS_freemem(&s->pcUserName);
    EAS_freemem(&s->pcPassword);
    EAS_freemem(&s->pcDomain);
    EAS_freemem(&s->pcSessionSyncKey);
    EAS_freemem(&s->pcPolicyKey);
    EAS_freemem(&s->pcUniqueIdentifier);
    SessionDBAdapt_FreeBackupData(&s->pstEASBackupData);
    EAS_freemem(&g_pstSessionData);
}

int EASMngr_LoadSessionData(void)
{
    if (!HasAccount())
        return 0;
    EASSettingData* st = static_cast<EASSettingData*>(EAS_malloc(sizeof(EASSettingData)));
    if (!st)
        return 0;
    if (!SessionDBAdapt_LoadSettingData(st)) {
        SessionDBAdapt_FreeSettingData(&st);
        return 0;
    }
    EASMngr_FreeSessionData();
    EASSessionData* s = static_cast<EASSessionData*>(EAS_malloc(sizeof(EASSessionData)));
    if (!s) {
        SessionDBAdapt_FreeSettingData(&st);
        return 0;
    }
    g_pstSessionData = s;
    s->pcServerName = EAS_strdup(st->pcServerName);
    s->pcAccountString = EAS_strdup(st->pcAccountString);
    s->bUseSSL = st->bUseSSL;
    s->pcUserName = EAS_strdup(st->pcUserName);
    s->pcPassword = EAS_strdup(st->pcPassword);
    s->pcDomain = EAS_strdup(st->pcDomain);
    s->bSyncPIM = st->bSyncPIM;
    s->nReserved1616 = st->nReserved1616;
    s->bSyncEmail = st->bSyncEmail;
    s->bSyncContacts = st->bSyncContacts;
    s->bSyncCalendar = st->bSyncCalendar;
    s->bSyncTasks = st->bSyncTasks;
    s->bAutoPush = st->bAutoPush;
    s->nReserved1624 = st->nReserved1624;
    s->nReserved1628 = st->nReserved1628;
    s->nInternetProfileIndex = st->nInternetProfileIndex;
    s->bSaveInSent = st->bSaveInSent;
    s->nWindowSize = st->nWindowSize;
    s->bDeletesAsMoves = st->bDeletesAsMoves;
    s->nHeartBeatInterval = st->nHeartBeatInterval;
    s->nEmailFilterType = st->nEmailFilterType;
    s->nCalendarFilterType = st->nCalendarFilterType;
    memcpy(&s->nEmailTruncation, &st->nEmailTruncation, 11 * sizeof(int32_t));
    s->nEmailMIMETruncation = st->nEmailMIMETruncation;
    s->nEmailMIMESupport = st->nEmailMIMESupport;
    memcpy(s->abSyncFolderType, st->abSyncFolderType, sizeof(s->abSyncFolderType));
    s->bPingInbox = st->bPingInbox;
    s->bPingContact = st->bPingContact;
    s->bPingCalendar = st->bPingCalendar;
    s->bPingTask = st->bPingTask;
    memcpy(&s->bProtoVersionKnown, &st->bProtoVersionKnown, 7 * sizeof(int32_t));
    s->nBodyTruncationSize = st->nBodyTruncationSize;

    if (st->pstProvBackupData) {
        EASBackupData* b = static_cast<EASBackupData*>(EAS_malloc(sizeof(EASBackupData)));
        if (!b) {
            EAS_LOG("[Prov_Rev] EASMngr_LoadSessionData() - Error !!!! - Failed to alloc "
                    "g_pstSessionData->pstEASBackupData");
            EASMngr_FreeSessionData();
            SessionDBAdapt_FreeSettingData(&st);
            return 0;
        }
        s->pstEASBackupData = b;
        b->nEASOperationState = st->pstProvBackupData->nEASOperationState;
        b->nEASReqCode = st->pstProvBackupData->nEASReqCode;
        b->bEnforceSecurity = st->pstProvBackupData->bEnforceSecurity;
        if (st->pstProvBackupData->pstReqDataBackup) {
            b->pstReqDataBackup = CopyReqData(st->pstProvBackupData->pstReqDataBackup,
                "[EAS_SessionManager] EASMngr_LoadSessionData()");
            if (!b->pstReqDataBackup) {
                EAS_LOG("[Prov_Rev] EASMngr_LoadSessionData() - Error !!!! - Failed to alloc "
                        "g_pstSessionData->pstEASBackupData->pstReqDataBackup");
                EASMngr_FreeSessionData();
                SessionDBAdapt_FreeSettingData(&st);
                return 0;
            }
        }
    }
    s->enProtoVersion = st->enProtoVersion;
    s->pcSessionSyncKey = EAS_strdup(st->pcSessionSyncKey);
    s->pcPolicyKey = EAS_strdup(st->pcPolicyKey);
    s->pcUniqueIdentifier = EAS_strdup(st->pcUniqueIdentifier);
    if ((st->pcSessionSyncKey && !s->pcSessionSyncKey) || (st->pcPolicyKey && !s->pcPolicyKey)
        || (st->pcUniqueIdentifier && !s->pcUniqueIdentifier)) {
        EASMngr_FreeSessionData();
        SessionDBAdapt_FreeSettingData(&st);
        return 0;
    }
    s->enState = 1;
    EAS_LOG(
        "[EASMngr_LoadSessionData] g_pstSessionData->pcSessionSyncKey = %s", s->pcSessionSyncKey);
    EAS_LOG("[EASMngr_LoadSessionData] g_pstSessionData->bSupportBodyPrefElm = %d",
        s->bSupportBodyPrefElm);
    SessionDBAdapt_FreeSettingData(&st);
    return 1;
}

int EASMngr_SaveSessionData(void)
{
    int result = 1;
    EASSessionData* s = g_pstSessionData;
    if (s) {
        result = 0;
        EASSettingData* st = static_cast<EASSettingData*>(EAS_malloc(sizeof(EASSettingData)));
        if (st) {
            st->bPingInbox = s->bPingInbox;
            st->bPingContact = s->bPingContact;
            st->bPingCalendar = s->bPingCalendar;
            st->bPingTask = s->bPingTask;
            st->bAutoPush = s->bAutoPush;
            s->bProtoVersionKnown = s->bInitialSyncCompleted == 1 ? 1 : 0;
            memcpy(&st->bProtoVersionKnown, &s->bProtoVersionKnown, 7 * sizeof(int32_t));
            if (s->pstEASBackupData) {
                EASBackupData* b = static_cast<EASBackupData*>(EAS_malloc(sizeof(EASBackupData)));
                if (b) {
                    b->nEASOperationState = s->pstEASBackupData->nEASOperationState;
                    b->nEASReqCode = s->pstEASBackupData->nEASReqCode;
                    b->bEnforceSecurity = s->pstEASBackupData->bEnforceSecurity;
                    if (s->pstEASBackupData->pstReqDataBackup)
                        b->pstReqDataBackup = CopyReqData(s->pstEASBackupData->pstReqDataBackup,
                            "[Prov_Rev] EASMngr_SaveSessionData()");
                    st->pstProvBackupData = b;
                }
            }
            st->pcSessionSyncKey = EAS_strdup(s->pcSessionSyncKey);
            if (s->pcSessionSyncKey && !st->pcSessionSyncKey)
                EAS_LOG("[Prov_Rev] EASMngr_SaveSessionData() - Error : "
                        "pstDBSettingData->pcSessionSyncKey alloc Failed !!!!!!!!");
            st->pcPolicyKey = EAS_strdup(s->pcPolicyKey);
            if (s->pcPolicyKey && !st->pcPolicyKey)
                EAS_LOG("[Prov_Rev] EASMngr_SaveSessionData() - Error : "
                        "pstDBSettingData->pcPolicyKey alloc Failed !!!!!!!!");
            st->enProtoVersion = s->enProtoVersion;
            if (SessionDBAdapt_SaveSettingData(st)) {
                g_bFolderSync = 0;
                g_bFolderChange = 0;
                g_bIsFolderManagement = 0;
                g_bGetItemEstimate = 0;
                g_bSentPingReq = 0;
                g_bFetchEmail = 0;
                g_bSyncReqForMoreAvailable = 0;
                g_bRecoverySession = 0;
                g_bSyncRespEmptyCmd = 0;
                g_bPingResponseWithNoUpdate = 0;
                g_nChangedFolderIdx = -1;
                g_nFolderDBIndex = -1;
                g_enReqCode = 0;
                result = 1;
            }
            SessionDBAdapt_FreeSettingData(&st);
        }
        EASMngr_FreeSessionData();
    }
    ProcessEASFreeEASReqData(&g_pstEASReqData);
    EAS_LOG("[Prov_Rev] EASMngr_SaveSessionData() End - bResult = %d", result);
    return result;
}

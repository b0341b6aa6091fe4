// Persisted engine state: the session file "EAS_SESSION.EAS" (3224 bytes) and the UI
// configuration file "EAS_UICONFIG.EAS" (56 bytes), the records built from them and the
// operations that read and write them. Files are always read and written whole.
#pragma once

#include <zjx/base/export.h>

#include <stdint.h>

#include "eas_request.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EAS_SESSION_FILE_NAME "/data/data/com.zjx.email/EAS_SESSION.EAS"
#define EAS_UICONFIG_FILE_NAME "/data/data/com.zjx.email/EAS_UICONFIG.EAS"
#define EAS_SESSION_FILE_SIZE 3224
#define EAS_UICONFIG_FILE_SIZE 56
#define EAS_SYNC_FOLDER_TYPES 18
#define EAS_HEARTBEAT_SLOTS 7

// Backup of a request interrupted by provisioning.
typedef struct EASBackupData {
    int32_t nEASOperationState;
    EASReqCode nEASReqCode;
    EASReqData* pstReqDataBackup;
    int32_t bEnforceSecurity;
} EASBackupData;

// Transfer record between the two files (plus the email account) and the session record.
typedef struct EASSettingData {
    char* pcServerName;
    char* pcAccountString;
    int32_t bUseSSL;
    char* pcUserName;
    char* pcPassword;
    char* pcDomain;
    int32_t bSyncPIM;
    int32_t nReserved1616;
    int32_t bSyncEmail;
    int32_t bSyncContacts;
    int32_t bSyncCalendar;
    int32_t bSyncTasks;
    int32_t bAutoPush;
    int32_t nAutoRetreiveInterval;
    int32_t nReserved1624;
    int32_t nReserved1628;
    int32_t nInternetProfileIndex;
    int32_t bSaveInSent;
    int32_t nWindowSize;
    int32_t bDeletesAsMoves;
    int32_t nHeartBeatInterval;
    int32_t nEmailFilterType;
    int32_t nCalendarFilterType;
    int32_t nReserved1644;
    int32_t nEmailTruncation;
    int32_t nContactsTruncation;
    int32_t nCalendarTruncation;
    int32_t nTasksTruncation;
    int32_t nContactsRtfTruncation;
    int32_t nCalendarRtfTruncation;
    int32_t nTasksRtfTruncation;
    int32_t nEmailConflict;
    int32_t nContactsConflict;
    int32_t nCalendarConflict;
    int32_t nTasksConflict;
    int32_t nEmailMIMETruncation;
    int32_t nEmailMIMESupport;
    int32_t abSyncFolderType[EAS_SYNC_FOLDER_TYPES];
    int32_t bPingInbox;
    int32_t bPingContact;
    int32_t bPingCalendar;
    int32_t bPingTask;
    int32_t bIsInSession;
    int32_t bProtoVersionKnown;
    int32_t bInitialSyncCompleted;
    int32_t bEmailFullSyncOver;
    int32_t bContactsFullSyncOver;
    int32_t bCalendarFullSyncOver;
    int32_t bTasksFullSyncOver;
    int32_t bSupportBodyPrefElm;
    int32_t nBodyTruncationSize;
    EASBackupData* pstProvBackupData;
    int32_t enProtoVersion;
    char* pcSessionSyncKey;
    char* pcPolicyKey;
    char* pcUniqueIdentifier;
} EASSettingData;

// Live session record (g_pstSessionData), present only while a session runs.
typedef struct EASSessionData {
    char* pcServerName;
    char* pcAccountString;
    int32_t bUseSSL;
    char* pcUserName;
    char* pcPassword;
    char* pcDomain;
    int32_t bSyncPIM;
    int32_t nReserved1616;
    int32_t bSyncEmail;
    int32_t bSyncContacts;
    int32_t bSyncCalendar;
    int32_t bSyncTasks;
    int32_t bAutoPush;
    int32_t nReserved1624;
    int32_t nReserved1628;
    int32_t nInternetProfileIndex;
    int32_t bSaveInSent;
    int32_t nWindowSize;
    int32_t bDeletesAsMoves;
    int32_t nHeartBeatInterval;
    int32_t nEmailFilterType;
    int32_t nCalendarFilterType;
    int32_t nEmailTruncation;
    int32_t nContactsTruncation;
    int32_t nCalendarTruncation;
    int32_t nTasksTruncation;
    int32_t nContactsRtfTruncation;
    int32_t nCalendarRtfTruncation;
    int32_t nTasksRtfTruncation;
    int32_t nEmailConflict;
    int32_t nContactsConflict;
    int32_t nCalendarConflict;
    int32_t nTasksConflict;
    int32_t nEmailMIMETruncation;
    int32_t nEmailMIMESupport;
    int32_t abSyncFolderType[EAS_SYNC_FOLDER_TYPES];
    int32_t bPingInbox;
    int32_t bPingContact;
    int32_t bPingCalendar;
    int32_t bPingTask;
    int32_t bProtoVersionKnown;
    int32_t bInitialSyncCompleted;
    int32_t bEmailFullSyncOver;
    int32_t bContactsFullSyncOver;
    int32_t bCalendarFullSyncOver;
    int32_t bTasksFullSyncOver;
    int32_t bSupportBodyPrefElm;
    int32_t nBodyTruncationSize;
    EASBackupData* pstEASBackupData;
    int32_t enProtoVersion;
    char* pcSessionSyncKey;
    char* pcPolicyKey;
    char* pcUniqueIdentifier;
    int32_t enState;
} EASSessionData;

// Options the user edits (UI configuration file).
typedef struct EASUIConfigData {
    int32_t bSyncEmail;
    int32_t bSyncContacts;
    int32_t bSyncCalendar;
    int32_t bAutoPush;
    int32_t nAutoRetreiveInterval;
    int32_t nEmailFilterType;
    int32_t nEmailMIMETruncation;
    int32_t bSaveInSent;
    int32_t bDeletesAsMoves;
    int32_t bAttachEnabled;
    int32_t nMaxAttachSize;
} EASUIConfigData;

extern EASSessionData* g_pstSessionData;
extern char* g_pcPermanentPolicyKey;

// Session globals that a successful session save resets (owned here).
extern ZJX_EXPORT int32_t g_bFolderSync;
extern ZJX_EXPORT int32_t g_bFolderChange;
extern int32_t g_bIsFolderManagement;
extern ZJX_EXPORT int32_t g_bGetItemEstimate;
extern ZJX_EXPORT int32_t g_bSentPingReq;
extern int32_t g_bFetchEmail;
extern int32_t g_bSyncReqForMoreAvailable;
extern int32_t g_bRecoverySession;
extern ZJX_EXPORT int32_t g_bSyncRespEmptyCmd;
extern ZJX_EXPORT int32_t g_bPingResponseWithNoUpdate;
extern ZJX_EXPORT int32_t g_nChangedFolderIdx;
extern ZJX_EXPORT int32_t g_nFolderDBIndex;
extern ZJX_EXPORT int32_t g_enReqCode;

[[nodiscard]] int SessionDBAdapt_GetDBNum(int32_t* pnNum);
void SessionDBAdapt_InitDB(void);
[[nodiscard]] int SessionDBAdapt_LoadSettingData(EASSettingData* pstSettingData);
[[nodiscard]] int SessionDBAdapt_SaveSettingData(const EASSettingData* pstSettingData);
void SessionDBAdapt_FreeSettingData(EASSettingData** ppstSettingData);
char* SessionDBAdapt_CopyEASMemory(const char* text);
[[nodiscard]] int SessionDBAdapt_SaveOemData(int32_t nMaxMsgSize, const char* pcDeviceID);
[[nodiscard]] int SessionDataAdapt_UpdatePermanentPolicyKeyInDB(void);
int SessionDBAdapt_ClearProvisionBackupDB(void);
[[nodiscard]] int32_t SessionDBAdapt_GetInternetProfileIndex(void);
[[nodiscard]] int32_t SessionDataAdapt_GetHeartbeatAdjustData(int32_t nSlot);
[[nodiscard]] int SessionDataAdapt_UpdateHBStatusInDB(int32_t nSlot, int32_t nValue);
[[nodiscard]] int SessionDBAdapt_ChangeAccount(void);
[[nodiscard]] int EASMngr_LoadSessionData(void);
[[nodiscard]] int EASMngr_SaveSessionData(void);
void EASMngr_FreeSessionData(void);
// Engine start: a session or UI file of the wrong size is rewritten with its defaults, each
// alone, so that a damaged file neither blocks the engine nor costs the other file. Returns
// the number of files rewritten.
[[nodiscard]] int SessionDBAdapt_RepairDamagedFiles(void);
// Releases a backup with its request copy and clears the pointer.
void SessionDBAdapt_FreeBackupData(EASBackupData** ppstBackup);

// Tasks class switch of the session file: 1 on, 0 off, -1 without an account or the file.
[[nodiscard]] int32_t SessionDBAdapt_LoadTaskSyncSetting(void);
// Stores it (on also marks a PIM class switched on and, with push on, the tasks folder in
// Ping; off takes the tasks folder out of Ping); 1 written, 0 without an account or a file.
[[nodiscard]] int SessionDBAdapt_SaveTaskSyncSetting(int32_t bSyncTasks);

// UI configuration file.
void SessionDBAdapt_InitUIConfigDB(void);
[[nodiscard]] ZJX_EXPORT int SessionDBAdapt_LoadUISettingData(EASUIConfigData* pstUISettingData);
[[nodiscard]] ZJX_EXPORT int SessionDBAdapt_SaveUISettingData(
    const EASUIConfigData* pstUISettingData);

#ifdef __cplusplus
}
#endif

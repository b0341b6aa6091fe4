// The settings screen's entries: reading and writing the user's options (the UI
// configuration record), the client message kept until the session closes, the collection
// id of a class's folder and the previous sync key of a folder.
#pragma once

#include <zjx/base/export.h>

#include <stdint.h>

#include "eas_session_data.h"

#ifdef __cplusplus
extern "C" {
#endif

// The message handed over by the application; the engine keeps it, reads nothing of it.
typedef struct EASClientMsg {
    int32_t nValue1;
    int32_t nValue2;
    char* pcText1;
    char* pcText2;
    char* pcText3;
    uint32_t ulText3Len;
} EASClientMsg;
extern ZJX_EXPORT EASClientMsg* g_pstClientMsg;

// 1 with the eleven words filled, 0 without a record, an account or the file.
ZJX_EXPORT int32_t ProcessEASGetSettingData(EASUIConfigData* pstData);
// 1 once stored (deletes are always kept as moves), 0 without an account.
ZJX_EXPORT int32_t ProcessEASUpdateSettingData(const EASUIConfigData* pstData);
// The tasks class switch, which the eleven words do not carry: 1 on, 0 off, -1 without an
// account or the session file.
ZJX_EXPORT int32_t ProcessEASGetTaskSyncSetting(void);
// Switches the tasks class on (1) or off (anything else); 1 once stored, 0 without an account
// or the files. On also counts as a PIM class switched on, and puts the tasks folder in Ping
// when push is on; off takes it out of Ping.
ZJX_EXPORT int32_t ProcessEASUpdateTaskSyncSetting(int32_t bSyncTasks);
ZJX_EXPORT int32_t ProcessEASSaveClientRequest(int32_t nValue1, int32_t nValue2,
    const char* pcText1, const char* pcText2, const char* pcText3, uint32_t ulText3Len);
// Releases the kept client message (at session close).
void ProcessEASFreeClientRequest(void);
// The collection id of the class's folder (0 mail, 1 calendar, 2 tasks, 3 contacts): a new
// text, or null.
ZJX_EXPORT char* EAS_ProcessGetClassCollectionID(int32_t nClass);
ZJX_EXPORT void ProcessEASUpdatePrevSyncKey(int32_t nFolderIndex);

#ifdef __cplusplus
}
#endif

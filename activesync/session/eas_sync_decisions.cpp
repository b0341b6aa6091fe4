// Folder and item synchronisation decisions in the form this build needs: the initial
// synchronisation walks the default mail, calendar and contacts folders whose key is "0", and
// a class synchronisation repeats Sync on its folder until an answer brings no command. The
// decisions' own module (estimates, local changes, the sync queue) replaces these weak forms.
#include <stdlib.h>
#include <string.h>

#include "eas_engine.h"
#include "eas_folder_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_session_manager.h"

#define EAS_WEAK __attribute__((weak))

namespace {
int32_t s_lastSyncedFolder = -1;  // folder of the last Sync built by EASMngr_SyncItems

int32_t ClassOfReq(EASReqCode code) {
  switch (code) {
    case EAS_REQ_START_FULLSYNC_EMAIL: return 0;
    case EAS_REQ_START_FULLSYNC_CONTACT: return 3;
    case EAS_REQ_START_FULLSYNC_CALENDAR: return 1;
    case EAS_REQ_START_FULLSYNC_TASK: return 2;
    default: return -1;
  }
}

bool ClassSwitchedOn(int32_t nClass) {
  EASSessionData* s = g_pstSessionData;
  if (!s) return false;
  switch (nClass) {
    case 0: return s->bSyncEmail == 1;
    case 1: return s->bSyncPIM == 1 && s->bSyncCalendar == 1;
    case 2: return s->bSyncPIM == 1 && s->bSyncTasks == 1;
    case 3: return s->bSyncPIM == 1 && s->bSyncContacts == 1;
    default: return false;
  }
}
}  // namespace

extern "C" {

EAS_WEAK int32_t EASMngr_SyncItems(int32_t nFolderIdx, const EASMngrOut* out) {
  if (nFolderIdx < 0 || !out) return 0;
  if (s_lastSyncedFolder == nFolderIdx && g_bSyncRespEmptyCmd == 1) {
    s_lastSyncedFolder = -1;
    return 5;  // the folder has nothing more to bring
  }
  EASReqBuildRet r = EASEngine_StartRequest("Sync", nFolderIdx, 3, nullptr, g_pstEASReqData,
                                            out->ppcLine, out->pulLineLen, out->ppcHdr,
                                            out->pulHdrLen, out->ppBody, out->pulBodyLen);
  if (r != enReqBuild_Ready) return 0;
  s_lastSyncedFolder = nFolderIdx;
  return 1;
}

EAS_WEAK int32_t EASMngr_CheckFolderWhoseSyncKeyIsZero(void) {
  static const int32_t order[] = {0, 3, 1};  // mail, contacts, calendar
  for (int32_t c : order) {
    if (!ClassSwitchedOn(c)) continue;
    char* coll = FolderAdapt_GetClassCollectionID(c);
    int32_t folder = coll ? FolderAdapt_SearchServerId(coll) : -1;
    EAS_freemem(&coll);
    EASFolderRec rec;
    if (folder < 0 || !FolderAdapt_LoadDBRec(folder, &rec)) continue;
    bool zero = rec.pcSyncKey && strcmp(rec.pcSyncKey, "0") == 0;
    FolderAdapt_FreeAllocatedDBFields(&rec);
    if (zero) return folder;
  }
  return -1;
}

EAS_WEAK int32_t EASMngr_IsFetchSession(int32_t) { return 0; }

EAS_WEAK int32_t EASMngr_GetClassType(int32_t nFolderIdx) {
  EASFolderRec rec;
  if (nFolderIdx < 0 || !FolderAdapt_LoadDBRec(nFolderIdx, &rec)) return -1;
  int32_t c = EASEngine_GetClassFromFolderType(rec.nType);
  FolderAdapt_FreeAllocatedDBFields(&rec);
  return c;
}

EAS_WEAK int32_t EASMngr_GetClassFolderServerId(EASReqCode code) {
  char* coll = FolderAdapt_GetClassCollectionID(ClassOfReq(code));
  int32_t folder = coll ? FolderAdapt_SearchServerId(coll) : -1;
  EAS_freemem(&coll);
  return folder;
}

EAS_WEAK int32_t EASMngr_CheckFolderIfItShouldBeSynced(int32_t nFolderIdx) {
  return nFolderIdx >= 0 ? 1 : 0;
}
EAS_WEAK int32_t EASMngr_CopyPIMClassItemsToSQTDB(int32_t) { return 1; }
EAS_WEAK void EASMngr_AdjustHeartbeatInterval(int32_t, int32_t) {}

// Keeps the request that provisioning interrupted, so that it runs again afterwards.
EAS_WEAK void EASMngr_BackupSessionDataForResumeProvision(void) {
  EASSessionData* s = g_pstSessionData;
  if (!s || s->pstEASBackupData) return;
  EASBackupData* b = static_cast<EASBackupData*>(EAS_malloc(sizeof(EASBackupData)));
  if (!b) return;
  b->nEASReqCode = g_nReqCode == EAS_REQ_PROVISION_REQUIRED ? EAS_REQ_START_INITIALSYNC : g_nReqCode;
  b->nEASOperationState = 1;
  // The request's own data (its folder, message or attachment) goes with it.
  if (const EASReqData* r = g_pstEASReqData) {
    EASReqData* copy = static_cast<EASReqData*>(EAS_malloc(sizeof(EASReqData)));
    if (copy) {
      struct {
        char* const* from;
        uint32_t len;
        char** to;
        uint32_t* toLen;
      } texts[] = {{&r->pcServerID, r->ulServerIDLen, &copy->pcServerID, &copy->ulServerIDLen},
                   {&r->pcSearchString, r->ulSearchStringLen, &copy->pcSearchString, &copy->ulSearchStringLen},
                   {&r->pcFilePath, r->ulFilePathLen, &copy->pcFilePath, &copy->ulFilePathLen},
                   {&r->pcFileName, r->ulFileNameLen, &copy->pcFileName, &copy->ulFileNameLen},
                   {&r->pcParentId, r->ulParentIdLen, &copy->pcParentId, &copy->ulParentIdLen},
                   {&r->pcDisplayName, r->ulDisplayNameLen, &copy->pcDisplayName, &copy->ulDisplayNameLen}};
      for (auto& t : texts) {
        if (!*t.from) continue;
        *t.to = EAS_strdup(*t.from);
        if (*t.to) *t.toLen = EAS_longstrlen(*t.to);
      }
      copy->enUserMeetingResp = r->enUserMeetingResp;
      b->pstReqDataBackup = copy;
    }
  }
  s->pstEASBackupData = b;
}

}  // extern "C"

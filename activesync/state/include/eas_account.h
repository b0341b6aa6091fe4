// Account lookup in the email core library: the engine's ActiveSync account (kind 1) and the
// number of its folders. Shared by the session files and the folder storage.
#pragma once

#include <stdint.h>

#include <letterbase/letterbase.h>

#ifdef __cplusplus
extern "C" {
#endif

// Index of the first account of this kind (its record copied to out), or -1.
[[nodiscard]] int GetEmailAccount(int kind, EMAccountInfo* out);
// emEmailStorage_GetChildFolderCount(root, 1, count); returns 1.
[[nodiscard]] int GetFolderCount(int32_t rootFolderId, int32_t* pnCount);

#ifdef __cplusplus
}
#endif

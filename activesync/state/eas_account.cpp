// Account lookup in the email core library: the first account of the asked kind, and the
// number of folders under its root.
#include "eas_account.h"

#include <string.h>

int GetEmailAccount(int kind, EMAccountInfo* out)
{
    if (!out)
        return -1;
    int count = emEmailAccount_GetCount(kind);
    EMAccountInfo rec;
    for (int index = 0; index < count; ++index) {
        if (emEmailAccount_GetInfo(index, &rec) != EM_OK)
            return -1;
        if (emRecord_GetWord(&rec, EM_ACC_OFF_KIND) == kind) {
            memcpy(out, &rec, sizeof(rec));
            return index;
        }
    }
    return -1;
}

int GetFolderCount(int32_t rootFolderId, int32_t* pnCount)
{
    emEmailStorage_GetChildFolderCount(rootFolderId, 1, pnCount);
    return 1;
}

// The clip manager as the feature engine holds it today: video files are not played yet, so
// an open is refused and the feature stays closed.
#include <cstring>

#include "KBTEVTELS_managers.h"
#include "M4OSA_Memory.h"

struct KBTEVTELS_vpsmgr_Context {
    KBTEVTELS_vpsmgr_Params params;
    M4OSA_Void* mpal;
};

M4OSA_ERR KBTEVTELS_vpsmgr_init(
    KBTEVTELS_vpsmgr_Context** context, const KBTEVTELS_vpsmgr_Params* params)
{
    if (!context || !params)
        return M4ERR_PARAMETER;
    auto* v = static_cast<KBTEVTELS_vpsmgr_Context*>(
        M4OSA_malloc(sizeof(KBTEVTELS_vpsmgr_Context), KBTEVTELS_VPSMGR_ID, "apContext"));
    if (!v)
        return M4ERR_ALLOC;
    v->params = *params;
    v->mpal = nullptr;
    *context = v;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_vpsmgr_cleanUp(KBTEVTELS_vpsmgr_Context** context)
{
    if (!context || !*context)
        return M4ERR_PARAMETER;
    M4OSA_free(*context);
    *context = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_vpsmgr_reset(KBTEVTELS_vpsmgr_Context*) { return M4NO_ERROR; }

M4OSA_ERR KBTEVTELS_vpsmgr_open(
    KBTEVTELS_vpsmgr_Context*, const M4OSA_Char*, M4OSA_UInt32, M4OSA_UInt32)
{
    return KBTEVTELS_VPSMGR_ERR_NOT_SUPPORTED;
}
M4OSA_ERR KBTEVTELS_vpsmgr_start(KBTEVTELS_vpsmgr_Context*)
{
    return KBTEVTELS_VPSMGR_ERR_NOT_SUPPORTED;
}
M4OSA_ERR KBTEVTELS_vpsmgr_stop(KBTEVTELS_vpsmgr_Context*) { return M4NO_ERROR; }
M4OSA_ERR KBTEVTELS_vpsmgr_close(KBTEVTELS_vpsmgr_Context*) { return M4NO_ERROR; }
M4OSA_ERR KBTEVTELS_vpsmgr_process(KBTEVTELS_vpsmgr_Context*) { return M4NO_ERROR; }

M4OSA_ERR KBTEVTELS_vpsmgr_setMPALinterface(KBTEVTELS_vpsmgr_Context* v, M4OSA_Void* table)
{
    if (!v)
        return M4ERR_PARAMETER;
    v->mpal = table;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_vpsmgr_getMpalContext(KBTEVTELS_vpsmgr_Context* v, M4OSA_Context* out)
{
    if (!v || !out)
        return M4ERR_PARAMETER;
    *out = nullptr;
    return M4NO_ERROR;
}

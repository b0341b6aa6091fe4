// Engine API getters: the control state, the version and the capability word. A missing out
// argument raises the control's error request.
#include "KBTVTELS_api.h"
#include "KBTVTELS_dbg.h"

#define CTRL_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_CONTROL, (level), __VA_ARGS__)

namespace {

constexpr M4OSA_UInt32 kCapabilities = 0x08DD;

M4OSA_ERR missing(KBTVTELS_CtrlContext* c, const char* trace)
{
    if (trace)
        CTRL_TRACE(1, "%s", trace);
    (void)KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR);
    return M4ERR_PARAMETER;
}

} // namespace

M4OSA_ERR KBTVTELS_getCallState(KBTVTELS_CtrlContext* c, M4OSA_UInt32* callState)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    if (!callState)
        return missing(c, "VTCtrL: KBTVTELS_getCallState: pCallState is NULL");
    *callState = c->ctrlState;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_getVersion(KBTVTELS_CtrlContext* c, KBTVTELS_versionInfo* version)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    if (!version)
        return missing(c, nullptr);
    *version = KBTVTELS_versionInfo{1, 4, 1, 16};
    return M4NO_ERROR;
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_getCapabilities(KBTVTELS_CtrlContext* c, M4OSA_UInt32* capabilities)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    if (!capabilities)
        return missing(c, "VTCtrL: KBTVTELS_getCapabilities: pCapabilities is NULL");
    *capabilities = kCapabilities;
    return M4NO_ERROR;
}

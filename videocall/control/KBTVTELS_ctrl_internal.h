// What the engine control's modules share: the sub-module contexts by type, the callback
// tables the sub-modules report through, the refusal and report patterns of the state
// machine, and the steps that end a call.
#ifndef KBTVTELS_CTRL_INTERNAL_H
#define KBTVTELS_CTRL_INTERNAL_H

#include "KBTVTELS_api.h"
#include "KBTVTELS_avs_api.h"
#include "KBTVTELS_buffmgr.h"
#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_mux_api.h"

#define CTRL_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_CONTROL, (level), __VA_ARGS__)

inline KBTVTELS_CcContext* ctrl_cc(KBTVTELS_CtrlContext* c)
{
    return static_cast<KBTVTELS_CcContext*>(c->pCcContext);
}
inline KBTVTELS_mux_Context* ctrl_mux(KBTVTELS_CtrlContext* c)
{
    return static_cast<KBTVTELS_mux_Context*>(c->pMuxContext);
}
inline KBTVTELS_AvsContext* ctrl_avs(KBTVTELS_CtrlContext* c)
{
    return static_cast<KBTVTELS_AvsContext*>(c->pAvsContext);
}
inline KBTVTELS_BuffMgrContext* ctrl_buffmgr(KBTVTELS_CtrlContext* c)
{
    return static_cast<KBTVTELS_BuffMgrContext*>(c->pBuffMgrContext);
}

extern const KBTVTELS_AvsCallbackTable KBTVTELS_ctrl_avsCallbacks;
extern const KBTVTELS_CcCallbackTable KBTVTELS_ctrl_ccCallbacks;
extern const KBTVTELS_MuxCallbackTable KBTVTELS_ctrl_muxCallbacks;

// Sub-module results that count as success: 0 and the four pending codes.
bool KBTVTELS_ctrl_isSuccess(M4OSA_ERR result);
// Trace "incorrect state", submit the error request, M4ERR_STATE.
[[nodiscard]] M4OSA_ERR KBTVTELS_ctrl_refuse(KBTVTELS_CtrlContext* context);
// Submits a request: 0 when allowed, else the refusal pattern.
[[nodiscard]] M4OSA_ERR KBTVTELS_ctrl_report(
    KBTVTELS_CtrlContext* context, KBTVTELS_REQUEST_FSM request);
// Submits the error request (its answer is not looked at).
void KBTVTELS_ctrl_errorRequest(KBTVTELS_CtrlContext* context);
// 0 while hanging up, in error or resetting; the result otherwise.
[[nodiscard]] M4OSA_ERR KBTVTELS_ctrl_checkErrorType(
    KBTVTELS_CtrlContext* context, M4OSA_ERR result);
// Runs a stored completion record with the value, frees it and clears the slot.
void KBTVTELS_ctrl_complete(KBTVTELS_CallBackContext** slot, M4OSA_ERR value);
// Frees a stored record unrun and clears the slot.
void KBTVTELS_ctrl_drop(KBTVTELS_CallBackContext** slot);
// The per-call part of the context back to its start (state idle).
[[nodiscard]] M4OSA_ERR KBTVTELS_ctrl_initContextParams(
    KBTVTELS_CtrlContext* context, const KBTVTELS_userParams* userParams);
// The end of a call: pools emptied, per-call part re-initialised, channel records freed.
void KBTVTELS_ctrl_endOfCall(KBTVTELS_CtrlContext* context);
// The internal reset: 0 when it finished at once, else KBTVTELS_IO_PENDING.
[[nodiscard]] M4OSA_ERR KBTVTELS_ctrl_resetVtels(KBTVTELS_CtrlContext* context);
// Starts the media once every ready channel is started (step 4 of the protocol tick).
[[nodiscard]] M4OSA_ERR KBTVTELS_ctrlrunloop(KBTVTELS_CtrlContext* context);
// A missing argument of a call operation: the error request; accepted gives
// M4ERR_PARAMETER, refused the refusal pattern.
[[nodiscard]] M4OSA_ERR KBTVTELS_ctrl_badArgument(KBTVTELS_CtrlContext* context);
// The event-log line of a dropped call.
void KBTVTELS_ctrl_logDrop(const char* reason);
// The length of a video decoder configuration up to its first group-of-VOP (00 00 01 B3) or
// VOP (00 00 01 B6) start code; the whole length without one.
M4OSA_UInt32 KBTVTELS_ctrl_decoderConfigHeaders(const M4OSA_UInt8* dci, M4OSA_UInt32 size);
// The application's record made from a slot of its callback table, run with the value.
void KBTVTELS_ctrl_runAppSlot(
    KBTVTELS_CtrlContext* context, KBTVTELS_AppCbFct slot, M4OSA_UInt32 value);

#endif

// Configuration options of the engine API: most edit the stack's local H.245 configuration
// through the stack adapter or switch call options in the control context, and only while no
// call is being set up or running.
#include <cstring>

#include "KBTVTELS_api.h"
#include "KBTVTELS_avs_api.h"
#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_mux_api.h"

// Applies settings to a control context, either by writing the context's own fields and tables or
// by handing the value to the stack adapter, call control, multiplexer or audio/video module. Most
// entry points run through idle_option, which traces the call, refuses a null context or a
// non-idle state, and then runs a lambda holding the option's own checks and work. The rest do
// their own checks and also take effect in some or all other states. Every public function returns
// through leave, so its result is traced once. A refusal can itself change ctrlState, because
// refuse submits the error request to the state machine.
#define CTRL_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_CONTROL, (level), __VA_ARGS__)

namespace {

// Gives null for a code outside this list; leave then traces the number in hex instead of a name.
const char* result_name(M4OSA_ERR e)
{
    switch (e) {
    case M4NO_ERROR:
        return "M4NO_ERROR";
    case M4ERR_PARAMETER:
        return "M4ERR_PARAMETER";
    case M4ERR_STATE:
        return "M4ERR_STATE";
    case M4ERR_API_NOT_SUPPORTED:
        return "M4ERR_API_NOT_SUPPORTED";
    case KBTVTELS_ERR_NULL_CONTEXT:
        return "KBTVTELS_ERR_NULL_CONTEXT";
    default:
        return nullptr;
    }
}

M4OSA_ERR leave(const char* op, M4OSA_ERR e)
{
    if (const char* name = result_name(e))
        CTRL_TRACE(2, "VTCtrL: %s returning %s", op, name);
    else
        CTRL_TRACE(2, "VTCtrL: %s returning 0x%x", op, e);
    return e;
}

// The refusal of an option: traced, the control's error request raised, code returned.
M4OSA_ERR refuse(KBTVTELS_CtrlContext* c, const char* op, M4OSA_ERR e)
{
    // Every code except M4ERR_STATE is traced as an invalid parameter, so a new kind of refusal
    // needs its own branch here.
    if (e == M4ERR_STATE)
        CTRL_TRACE(1, "VTCtrL: Error, incorrect state ");
    else
        CTRL_TRACE(1, "VTCtrL: %s: invalid parameter", op);
    (void)KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR);
    // The error request leaves idle unchanged but moves states 1 to 5 and 7 to state 6. An
    // idle-only option called in state 4 therefore returns M4ERR_STATE and also puts the control
    // in state 6.
    return e;
}

bool idle(const KBTVTELS_CtrlContext* c) { return c->ctrlState == KBTVTELS_STATE_IDLE; }

// Runs an option that needs the idle state; body gives the result.
template <typename Body> M4OSA_ERR idle_option(KBTVTELS_CtrlContext* c, const char* op, Body body)
{
    // The cast keeps only the low 32 bits of the pointer where pointers are wider, so the traced
    // value identifies a context but is not its full address.
    CTRL_TRACE(2, "VTCtrL: ENTER - %s(M4OSA_Void* 0x%x)", op,
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)));
    // Must come before the state test, which dereferences c. No error request is possible here, as
    // there is no state to change.
    if (!c)
        return leave(op, KBTVTELS_ERR_NULL_CONTEXT);
    if (!idle(c))
        return leave(op, refuse(c, op, M4ERR_STATE));
    // The body runs before this function returns, so lambdas may capture the caller's arguments by
    // reference. Only c has been checked by now: a body must test any sub-module pointer it uses,
    // and must not call leave itself or the result is traced twice.
    return leave(op, body());
}

KBTVTELS_CcContext* cc(KBTVTELS_CtrlContext* c)
{
    return static_cast<KBTVTELS_CcContext*>(c->pCcContext);
}

// Rates are in tenths of a frame per second, so 75 means 7.5 and is accepted, while 70 is refused.
// The list matches the six rates that tenths() produces when the control context fills its default
// table.
bool known_frame_rate(M4OSA_UInt32 tenths)
{
    static const M4OSA_UInt32 rates[] = {25, 50, 75, 100, 125, 150};
    for (M4OSA_UInt32 r : rates)
        if (r == tenths)
            return true;
    return false;
}

} // namespace

// Makes no state check of its own and passes the value on unchecked; only the adapter's result
// tells whether it was accepted.
M4OSA_ERR KBTVTELS_setTerminalType(KBTVTELS_CtrlContext* c, M4OSA_UInt32 value)
{
    const char* op = "KBTVTELS_setTerminalType";
    CTRL_TRACE(2, "VTCtrL: ENTER - %s(%u)", op, value);
    if (!c || !c->pRvalContext)
        return leave(op, KBTVTELS_ERR_NULL_CONTEXT);
    return leave(op, KBTVTELS_rval_ForceTerminalType(c->pRvalContext, value));
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_configureTSTO(KBTVTELS_CtrlContext* c, const KBTVTELS_TSTOConfig* config)
{
    const char* op = "KBTVTELS_configureTSTO";
    return idle_option(c, op, [&]() -> M4OSA_ERR {
        // Either array may be null, which leaves that table as it was; with both null the call
        // succeeds and changes nothing.
        if (!config || !c->pTSTOTableStruct)
            return refuse(c, op, M4ERR_PARAMETER);
        // Every value is checked before anything is copied.
        if (config->pTSTOValues)
            for (int i = 0; i < 6; ++i)
                if (config->pTSTOValues[i] > 31)
                    return refuse(c, op, M4ERR_PARAMETER);
        // One bad rate refuses the whole call, even if pTSTOValues was valid.
        if (config->pTSTOToFpsMap)
            for (int i = 0; i < 32; ++i)
                if (!known_frame_rate(config->pTSTOToFpsMap[i]))
                    return refuse(c, op, M4ERR_PARAMETER);
        // The copy sizes, 6 and 32 entries, must stay equal to those allocated in
        // KBTVTELS_ctrl_allocControllerContext.
        if (config->pTSTOValues)
            std::memcpy(
                c->pTSTOTableStruct->pFpsToTSTOMap, config->pTSTOValues, 6 * sizeof(M4OSA_UInt32));
        if (config->pTSTOToFpsMap)
            std::memcpy(c->pTSTOTableStruct->pTSTOToFpsMap, config->pTSTOToFpsMap,
                32 * sizeof(M4OSA_UInt32));
        return M4NO_ERROR;
    });
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_configureMONA(KBTVTELS_CtrlContext* c, M4OSA_Bool enable, M4OSA_Void*)
{
    const char* op = "KBTVTELS_configureMONA";
    CTRL_TRACE(2, "VTCtrL: ENTER - %s(%u)", op, enable);
    if (!c)
        return leave(op, KBTVTELS_ERR_NULL_CONTEXT);
    // The enable value is only traced. The error request still goes out, so a call outside idle
    // changes the state although nothing is configured.
    CTRL_TRACE(1, "VTCtrL: %s: not supported", op);
    (void)KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR);
    return leave(op, M4ERR_API_NOT_SUPPORTED);
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_configureTimers(KBTVTELS_CtrlContext* c, M4OSA_UInt32 timer, M4OSA_UInt32 value)
{
    return idle_option(c, "KBTVTELS_configureTimers", [&]() -> M4OSA_ERR {
        // A missing stack is reported without the error request, and only after the idle test has
        // passed.
        if (!c->pRvalContext)
            return KBTVTELS_ERR_NULL_CONTEXT;
        return KBTVTELS_rval_configureTimers(c->pRvalContext, timer, value);
    });
}

M4OSA_ERR KBTVTELS_disableVideoCodec(KBTVTELS_CtrlContext* c, M4OSA_UInt32 codec)
{
    return idle_option(c, "KBTVTELS_disableVideoCodec", [&]() -> M4OSA_ERR {
        // Codecs 0 and 1 pass. This test precedes the stack check, so codec 2 gives
        // M4ERR_PARAMETER even without a stack.
        if (codec > 1) {
            // Not a video codec: refused without the error request.
            CTRL_TRACE(1, "VTCtrL: KBTVTELS_disableVideoCodec: unknown codec %u", codec);
            return M4ERR_PARAMETER;
        }
        if (!c->pRvalContext)
            return KBTVTELS_ERR_NULL_CONTEXT;
        return KBTVTELS_rval_removeAVCodecSupport(c->pRvalContext, codec);
    });
}

M4OSA_ERR KBTVTELS_disableUIISupport(KBTVTELS_CtrlContext* c)
{
    return idle_option(c, "KBTVTELS_disableUIISupport", [&]() -> M4OSA_ERR {
        if (!c->pRvalContext)
            return KBTVTELS_ERR_NULL_CONTEXT;
        return KBTVTELS_rval_removeUIISupport(c->pRvalContext);
    });
}

M4OSA_ERR KBTVTELS_disableMaxPDUSizeCommand(KBTVTELS_CtrlContext* c)
{
    return idle_option(c, "KBTVTELS_disableMaxPDUSizeCommand", [&]() -> M4OSA_ERR {
        // Allocation sets this flag to 1; clearing it touches no sub-module, so none needs to
        // exist yet.
        c->sendMaxPduSize = 0;
        return M4NO_ERROR;
    });
}

M4OSA_ERR KBTVTELS_disableSkewIndication(KBTVTELS_CtrlContext* c)
{
    return idle_option(c, "KBTVTELS_disableSkewIndication", [&]() -> M4OSA_ERR {
        c->sendSkewIndication = 0;
        return M4NO_ERROR;
    });
}

M4OSA_ERR KBTVTELS_configureVendorIdenfication(KBTVTELS_CtrlContext* c, M4OSA_UInt32 configuration)
{
    return idle_option(c, "KBTVTELS_configureVendorIdenfication", [&]() -> M4OSA_ERR {
        if (!c->pCcContext)
            return KBTVTELS_ERR_NULL_CONTEXT;
        return KBTVTELS_cc_changeVendorIDConfiguration(cc(c), configuration);
    });
}

M4OSA_ERR KBTVTELS_disableTSTOSupport(KBTVTELS_CtrlContext* c)
{
    return idle_option(c, "KBTVTELS_disableTSTOSupport", [&]() -> M4OSA_ERR {
        if (!c->pCcContext)
            return KBTVTELS_ERR_NULL_CONTEXT;
        return KBTVTELS_cc_disableTSTOSupport(cc(c));
    });
}

M4OSA_ERR KBTVTELS_disableMuxLevelChange(KBTVTELS_CtrlContext* c)
{
    return idle_option(c, "KBTVTELS_disableMuxLevelChange", [&]() -> M4OSA_ERR {
        if (!c->pCcContext)
            return KBTVTELS_ERR_NULL_CONTEXT;
        return KBTVTELS_cc_disableMuxLevelChangeSupport(cc(c));
    });
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_setFastCallSetupScheme(KBTVTELS_CtrlContext* c, M4OSA_UInt32 scheme)
{
    const char* op = "KBTVTELS_setFastCallSetupScheme";
    CTRL_TRACE(2, "VTCtrL: ENTER - %s(%u)", op, scheme);
    if (!c || !c->pCcContext)
        return leave(op, KBTVTELS_ERR_NULL_CONTEXT);
    // Only these two states refuse, so the scheme can also be set in other non-idle states. State
    // is tested before the value: scheme 3 during a call gives M4ERR_STATE.
    if (c->ctrlState == KBTVTELS_STATE_IN_CALL || c->ctrlState == KBTVTELS_STATE_STARTING)
        return leave(op, refuse(c, op, M4ERR_STATE));
    if (scheme > 2)
        return leave(op, refuse(c, op, M4ERR_PARAMETER));
    return leave(op, KBTVTELS_cc_setFastCallSetupScheme(cc(c), scheme));
}

M4OSA_ERR KBTVTELS_setAudioDelay(KBTVTELS_CtrlContext* c, M4OSA_UInt32 ms)
{
    const char* op = "KBTVTELS_setAudioDelay";
    CTRL_TRACE(2, "VTCtrL: ENTER - %s(%u)", op, ms);
    if (!c || !c->pMuxContext)
        return leave(op, KBTVTELS_ERR_NULL_CONTEXT);
    M4OSA_ERR e
        = KBTVTELS_mux_setAudioDelay(static_cast<KBTVTELS_mux_Context*>(c->pMuxContext), ms);
    // Results that the macro does not class as errors are returned without touching the state; an
    // error outside idle leaves the control in state 6.
    if (M4OSA_ERR_IS_ERROR(e))
        (void)KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR);
    return leave(op, e);
}

M4OSA_ERR KBTVTELS_setIFrameInterval(KBTVTELS_CtrlContext* c, M4OSA_UInt32 seconds)
{
    const char* op = "KBTVTELS_setIFrameInterval";
    CTRL_TRACE(2, "VTCtrL: ENTER - %s(%u)", op, seconds);
    if (!c || !c->pAvsContext)
        return leave(op, KBTVTELS_ERR_NULL_CONTEXT);
    // Unlike the audio delay, a failure here is only returned and raises no error request, so
    // ctrlState is not changed by this function.
    return leave(op,
        KBTVTELS_avs_setIFrameInterval(static_cast<KBTVTELS_AvsContext*>(c->pAvsContext), seconds));
}

M4OSA_ERR KBTVTELS_setIFrameQPValue(KBTVTELS_CtrlContext* c, M4OSA_UInt32 qp)
{
    const char* op = "KBTVTELS_setIFrameQPValue";
    CTRL_TRACE(2, "VTCtrL: ENTER - %s(%u)", op, qp);
    if (!c || !c->pAvsContext)
        return leave(op, KBTVTELS_ERR_NULL_CONTEXT);
    return leave(
        op, KBTVTELS_avs_setIFrameQPValue(static_cast<KBTVTELS_AvsContext*>(c->pAvsContext), qp));
}

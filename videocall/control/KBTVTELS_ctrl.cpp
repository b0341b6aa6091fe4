// Control state machine, completion records and the control context's own parts.
#include "KBTVTELS_ctrl.h"

#include <cstring>
#include <initializer_list>

#include "KBTVTELS_ctrl_internal.h"
#include "KBTVTELS_dbg.h"
#include "M4OSA_Memory.h"

#define CTRL_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_CONTROL, (level), __VA_ARGS__)

namespace {

constexpr M4OSA_CoreID kControlCore = 0x1001;
constexpr M4OSA_CoreID kCallBackCore = 371;

// One row per request, one column per state (idle .. resetting): 's' allowed and the state
// stays, a digit allowed with that next state, '.' refused.
// clang-format off
const char kTransitions[KBTVTELS_REQ_COUNT][9] = {
    "s.......", // init
    "s.......", // configure
    "1.......", // pre-start
    "...4....", // call start
    ".7577sss", // hang-up
    "......7.", // protocol tick (error state only)
    ".66666s6", // error
    "s.......", // clean-up
    "ssssss.s", // media selection
    "s.ss....", // reserved 9
    "..s.....", // reserved 10
    "..s.....", // reserved 11
    "s.......", // grabber, presenter and recording registrations
    "....s...", // transmit media start
    "....s...", // reserved 14
    "..s.....", // TSTO
    "........", // reserved 16
    "....s...", // call control started
    "..5..s..", // call control hung up
    ".......s", // call control reset
    "..s.ssss", // logical channel closed
    ".3..s...", // audio/video prepared
    "....s...", // audio encoder prepared
    "....2...", // audio/video started
    ".....s..", // audio/video stopped
    ".......s", // audio/video reset
    ".ssss.s.", // media mode set
    "..s.....", // reserved 27
    "........", // reserved 28
    "....6.s.", // call control start failed
    "..6..6s.", // call control hang-up failed
    "......s6", // call control reset failed
    ".6..6.s.", // audio/video prepare failed
    "....6...", // audio encoder prepare failed
    "....6.s.", // audio/video start failed
    ".....6s.", // audio/video stop failed
    "......s6", // audio/video reset failed
    ".sssssss", // media mode failed
};
// clang-format on

// The frame rates (per second) the TSTO values 0-31 stand for, as the engine has them.
const double kTSTOFrameRates[32]
    = {5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0,
        7.0, 7.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0};

M4OSA_UInt32 tenths(double fps)
{
    static const struct {
        double fps;
        M4OSA_UInt32 tenths;
    } known[] = {{2.5, 25}, {5.0, 50}, {7.5, 75}, {10.0, 100}, {12.5, 125}, {15.0, 150}};
    for (const auto& k : known)
        if (fps == k.fps)
            return k.tenths;
    return 150;
}

} // namespace

M4OSA_Bool KBTVTELS_ctrl_isActivityAllowed(KBTVTELS_CtrlContext* c, KBTVTELS_REQUEST_FSM request)
{
    CTRL_TRACE(2,
        "VTCtrL: ENTER - KBTVTELS_ctrl_isActivityAllowed(M4OSA_Void* 0x%x, KBTVTELS_REQUEST_FSM "
        "0x%x)",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)), request);
    M4OSA_Bool refused = M4OSA_TRUE;
    if (c) {
        KBTVTELS_CTRL_STATE state = c->ctrlState;
        KBTVTELS_CTRL_STATE next = KBTVTELS_STATE_IDLE;
        if (state <= KBTVTELS_STATE_RESETTING) {
            next = state;
            char cell = request < KBTVTELS_REQ_COUNT ? kTransitions[request][state] : '.';
            if (cell == 's') {
                refused = M4OSA_FALSE;
            } else if (cell >= '0' && cell <= '7') {
                refused = M4OSA_FALSE;
                next = static_cast<KBTVTELS_CTRL_STATE>(cell - '0');
            }
        }
        c->ctrlState = next;
    }
    CTRL_TRACE(2, "VTCtrL: LEAVE - KBTVTELS_ctrl_isActivityAllowed()");
    return refused;
}

M4OSA_ERR KBTVTELS_initCallback(
    KBTVTELS_CallBackContext** record, M4OSA_Context context, KBTVTELS_CallBackPtrFct function)
{
    if (!record)
        return M4ERR_PARAMETER;
    auto* r = static_cast<KBTVTELS_CallBackContext*>(
        M4OSA_malloc(sizeof(KBTVTELS_CallBackContext), kCallBackCore, "KBTVTELS_CallBackContext"));
    if (!r)
        return M4ERR_ALLOC;
    r->function = function;
    r->context = context;
    *record = r;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_executeCallback(KBTVTELS_CallBackContext* record, M4OSA_ERR value)
{
    if (!record || !record->function)
        return M4NO_ERROR;
    return record->function(record->context, value);
}

M4OSA_ERR KBTVTELS_freeCallback(KBTVTELS_CallBackContext* record)
{
    M4OSA_free(record);
    return M4NO_ERROR;
}

KBTVTELS_CtrlContext* KBTVTELS_ctrl_allocControllerContext(const KBTVTELS_Vtels_CBTbl* callbacks)
{
    auto* c = static_cast<KBTVTELS_CtrlContext*>(
        M4OSA_malloc(sizeof(KBTVTELS_CtrlContext), kControlCore, "VTELS MEMORY"));
    if (!c) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_init()\tFailed to allocate memory for Context");
        return nullptr;
    }
    std::memset(c, 0, sizeof *c);
    c->pCallStruct = M4OSA_malloc(8, kControlCore, "CallStruct");
    c->pUserParams = static_cast<KBTVTELS_userParams*>(
        M4OSA_malloc(sizeof(KBTVTELS_userParams), kControlCore, "UserParams"));
    c->pTSTOTableStruct = static_cast<KBTVTELS_TSTOTableStruct*>(
        M4OSA_malloc(sizeof(KBTVTELS_TSTOTableStruct), kControlCore, "pTSTOTableStruct"));
    if (c->pTSTOTableStruct) {
        c->pTSTOTableStruct->pFpsToTSTOMap = static_cast<M4OSA_UInt32*>(
            M4OSA_malloc(6 * sizeof(M4OSA_UInt32), kControlCore, "pFpsToTSTOMap"));
        c->pTSTOTableStruct->pTSTOToFpsMap = static_cast<M4OSA_UInt32*>(
            M4OSA_malloc(32 * sizeof(M4OSA_UInt32), kControlCore, "pTSTOToFpsMap"));
    }
    const char* missing = !c->pCallStruct     ? "CallStruct"
        : !c->pUserParams                     ? "UserParams"
        : !c->pTSTOTableStruct                ? "pTSTOTableStruct"
        : !c->pTSTOTableStruct->pFpsToTSTOMap ? "pFpsToTSTOMap"
        : !c->pTSTOTableStruct->pTSTOToFpsMap ? "pTSTOToFpsMap"
                                              : nullptr;
    if (missing) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_init()\tFailed to allocate memory for %s", missing);
        if (c->pTSTOTableStruct) {
            M4OSA_free(c->pTSTOTableStruct->pTSTOToFpsMap);
            M4OSA_free(c->pTSTOTableStruct->pFpsToTSTOMap);
        }
        M4OSA_free(c->pTSTOTableStruct);
        M4OSA_free(c->pUserParams);
        M4OSA_free(c->pCallStruct);
        M4OSA_free(c);
        return nullptr;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&c->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    std::memset(c->pUserParams, 0, sizeof *c->pUserParams);
    std::memset(c->pCallStruct, 0, 8);
    c->ctrlState = KBTVTELS_STATE_IDLE;
    c->self = c;
    c->sendSkewIndication = 1;
    c->sendMaxPduSize = 1;
    c->dciReceived = 0;
    c->callParams = KBTVTELS_kDefaultCallParams;
    c->pAppCallbacks = callbacks;
    static const M4OSA_UInt32 fpsToTsto[6] = {6, 11, 16, 21, 26, 31};
    std::memcpy(c->pTSTOTableStruct->pFpsToTSTOMap, fpsToTsto, sizeof fpsToTsto);
    for (int i = 0; i < 32; ++i)
        c->pTSTOTableStruct->pTSTOToFpsMap[i] = tenths(kTSTOFrameRates[i]);
    return c;
}

M4OSA_ERR KBTVTELS_ctrl_freeControllerContext(KBTVTELS_CtrlContext* c)
{
    if (!c || !c->pTSTOTableStruct || !c->pTSTOTableStruct->pTSTOToFpsMap
        || !c->pTSTOTableStruct->pFpsToTSTOMap || !c->pUserParams || !c->pCallStruct)
        return KBTVTELS_ERR_NULL_CONTEXT;
    // Requests that never completed leave their records here.
    for (KBTVTELS_CallBackContext** slot : {&c->preStartCb, &c->startCb, &c->stopCb,
             &c->hangupNotifyCb, &c->lcOpenCb, &c->firstFrameCb, &c->txModeCb, &c->rxModeCb,
             &c->handoverCb, &c->handoverStartCb, &c->rtdCb})
        KBTVTELS_ctrl_drop(slot);
    M4OSA_free(c->pTSTOTableStruct->pTSTOToFpsMap);
    M4OSA_free(c->pTSTOTableStruct->pFpsToTSTOMap);
    M4OSA_free(c->pTSTOTableStruct);
    M4OSA_free(c->pUserParams);
    M4OSA_free(c->pCallStruct);
    pthread_mutex_destroy(&c->lock);
    M4OSA_free(c);
    return M4NO_ERROR;
}

// What the multiplexer adapter's modules share among themselves.
#ifndef KBTVTELS_MUX_INTERNAL_H
#define KBTVTELS_MUX_INTERNAL_H

#include "KBTVTELS_dbg.h"
#include "KBTVTELS_mux_api.h"

#define MUX_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_MUX, (level), __VA_ARGS__)

// Data taps of the multiplexer.
enum : M4OSA_UInt32 {
    KBTVTELS_MUX_TAP_TX_AUDIO = 4,
    KBTVTELS_MUX_TAP_TX_VIDEO = 5,
    KBTVTELS_MUX_TAP_TX_PDU = 6,
    KBTVTELS_MUX_TAP_RX_PDU = 7,
    KBTVTELS_MUX_TAP_RX_AUDIO_SDU = 8,
    KBTVTELS_MUX_TAP_RX_VIDEO_SDU = 9,
    KBTVTELS_MUX_TAP_RX_AUDIO_FRAME = 10,
    KBTVTELS_MUX_TAP_RX_VIDEO = 11,
};

inline KBTVTELS_mux_Context* KBTVTELS_mux_of(HAPPCALL haCall)
{
    auto* rval = reinterpret_cast<KBTVTELS_rval_Context*>(haCall);
    return rval ? static_cast<KBTVTELS_mux_Context*>(rval->muxContext) : nullptr;
}

inline HCALL KBTVTELS_mux_call(KBTVTELS_mux_Context* c)
{
    return c->params.rvalContext ? c->params.rvalContext->hCall : nullptr;
}

inline KBTVTELS_BuffMgrContext* KBTVTELS_mux_pools(KBTVTELS_mux_Context* c)
{
    return static_cast<KBTVTELS_BuffMgrContext*>(c->params.buffMgrContext);
}

inline M4OSA_UInt32 KBTVTELS_mux_clock(KBTVTELS_MuxClockFct f)
{
    return f ? static_cast<M4OSA_UInt32>(f(nullptr)) : 0;
}

// Runs one slot of the callback table with the control context.
inline M4OSA_ERR KBTVTELS_mux_report(KBTVTELS_mux_Context* c,
    KBTVTELS_MuxCallbackFct KBTVTELS_MuxCallbackTable::*slot, M4OSA_ERR value)
{
    if (!c->callbacks || !(c->callbacks->*slot))
        return M4NO_ERROR;
    return (c->callbacks->*slot)(c->params.ctrlContext, value);
}

// Empties both sent-SDU rings (every entry free).
void KBTVTELS_mux_clearRings(KBTVTELS_mux_Context* c);
// Drops the received video frame being gathered and gives its reservation back.
void KBTVTELS_mux_dropPendingVideo(KBTVTELS_mux_Context* c);

#endif

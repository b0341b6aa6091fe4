// The media buffer manager: the four media pools that hand frames between the media path and
// the multiplexer (0 Avs2MuxVideoPool, 1 Avs2MuxAudioPool, 2 Mux2AvsVideoPool,
// 3 Mux2AvsAudioPool). The engine creates it, empties it at the end of every call and flushes
// single pools around a handover.
#ifndef KBTVTELS_BUFFMGR_H
#define KBTVTELS_BUFFMGR_H

#include "M4OSA_Types.h"

#define KBTVTELS_BUFFMGR_POOLS 4

typedef double (*KBTVTELS_BuffMgrClockFct)(M4OSA_Context appContext);

struct KBTVTELS_BuffMgrParams {
    KBTVTELS_BuffMgrClockFct systemClock;
};

struct KBTVTELS_BuffMgrContext {
    KBTVTELS_BuffMgrParams params;
    M4OSA_UInt32 framesWaiting[KBTVTELS_BUFFMGR_POOLS];
    M4OSA_UInt32 resets;
};

M4OSA_ERR KBTVTELS_buffmgr_init(
    KBTVTELS_BuffMgrContext** context, const KBTVTELS_BuffMgrParams* params);
M4OSA_ERR KBTVTELS_buffmgr_reset(KBTVTELS_BuffMgrContext* context);
M4OSA_ERR KBTVTELS_buffmgr_flushPool(KBTVTELS_BuffMgrContext* context, M4OSA_UInt32 pool);
M4OSA_ERR KBTVTELS_buffmgr_cleanup(KBTVTELS_BuffMgrContext** context);

#endif

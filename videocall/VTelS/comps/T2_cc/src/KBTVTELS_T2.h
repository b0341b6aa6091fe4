// The loopback test terminal T2: a second, reduced 3G-324M terminal inside the library with its
// own stack instance, which answers the engine's call over the in-memory link of the network
// context, takes the first codecs the engine offers (it is always the slave), and sends every
// media SDU it receives straight back.
#ifndef KBTVTELS_T2_H
#define KBTVTELS_T2_H

#include "KBTVTELS_Network.h"
#include "KBTVTELS_rval.h"
#include "M4OSA_Types.h"

// Results of the test terminal (components 0x1008 control, 0x1009 call control).
#define KBTVTELS_T2_PENDING ((M4OSA_ERR)0x50080002)
#define KBTVTELS_T2_ERR_STACK ((M4OSA_ERR)0x90090001)

// T2 states: 0 idle, 4 starting, 2 in call, 5 hanging up.
enum : M4OSA_UInt32 {
    KBTVTELS_T2_STATE_IDLE = 0,
    KBTVTELS_T2_STATE_IN_CALL = 2,
    KBTVTELS_T2_STATE_STARTING = 4,
    KBTVTELS_T2_STATE_HANGING_UP = 5,
};

struct KBTVTELS_T2_Channel {
    HCHAN h;
    M4OSA_Int32 media; // 0 audio, 1 video
    M4OSA_Bool outgoing;
    M4OSA_Bool connected;
    M4OSA_Char name[32];
};

#define KBTVTELS_T2_CHANNELS 8
#define KBTVTELS_T2_ECHO_SLOTS 64
#define KBTVTELS_T2_ECHO_SIZE 512

struct KBTVTELS_T2_Context {
    KBTVTELS_rval_Context* rval;
    KBTVTELS_NetworkContext* network;
    M4OSA_UInt32 state;
    M4OSA_UInt32 frameRate, frameSize; // choose T2's own MPEG-4 decoder configuration
    KBTVTELS_T2_Channel channels[KBTVTELS_T2_CHANNELS];
    M4OSA_UInt32 channelCount;
    Rv3G324mCallEvHandlers callEvents;
    cmChanEvent channelEvents;
    cmControlEvent controlEvents;
    // SDUs sent back, kept until the stack gives them back.
    M4OSA_UInt8 echo[KBTVTELS_T2_ECHO_SLOTS][KBTVTELS_T2_ECHO_SIZE];
    M4OSA_Bool echoBusy[KBTVTELS_T2_ECHO_SLOTS];
    M4OSA_UInt32 echoed; // SDUs sent back in the call
    M4OSA_UInt8 slice[160];
};

M4OSA_ERR KBTVTELS_T2_init(KBTVTELS_T2_Context** context, KBTVTELS_NetworkContext* network);
M4OSA_ERR KBTVTELS_T2_cleanUp(KBTVTELS_T2_Context* context);
// Opens T2's call at the engine's preferred frame rate and size: KBTVTELS_T2_PENDING.
M4OSA_ERR KBTVTELS_T2_callStart(
    KBTVTELS_T2_Context* context, M4OSA_UInt32 frameRate, M4OSA_UInt32 frameSize);
M4OSA_ERR KBTVTELS_T2_callHangUp(KBTVTELS_T2_Context* context);
// One 20 ms tick: what the engine sent into T2's stack, one slice of T2's stream to the engine.
M4OSA_ERR KBTVTELS_T2_protocolRunLoop(KBTVTELS_T2_Context* context);
M4OSA_ERR KBTVTELS_T2_getState(KBTVTELS_T2_Context* context, M4OSA_UInt32* state);

#endif

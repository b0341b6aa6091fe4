// The multiplexer adapter's context: creation with the engine, its user parameters, and the
// playout delay of received audio.
#include <cstring>

#include "KBTVTELS_Network.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_mux_api.h"
#include "M4OSA_Memory.h"

// Moves the multiplexed stream between the data channel and the stack in slices of at most 160
// bytes, and counts the media payload the stack hands back. Init registers the context and its two
// data events with the stack adapter; start then picks up the stack handles and opens the state
// gate that on_received_data checks. Each tick, rxThread feeds received slices to the stack and
// lets it process its events, while txThread fetches one slice and sends it. The setters store
// values in the shared context and take no lock.
#define MUX_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_MUX, (level), __VA_ARGS__)

namespace {

constexpr M4OSA_CoreID kMuxCore = 0x1003;
constexpr M4OSA_UInt32 kDefaultAudioDelay = 700;
constexpr M4OSA_UInt32 kAudioDelayLimit = 2000;
// Must not exceed the size of lastMuxRxPdu and lastMuxTxPdu, since it is the length offered for
// both buffers.
constexpr M4OSA_UInt32 kSlice = 160;

// The application handle of the stack call is the stack adapter's context, which carries the
// multiplexer context. Null at either step gives null, so an event that arrives without a
// multiplexer is ignored.
KBTVTELS_mux_Context* mux_of(HAPPCALL haCall)
{
    auto* rval = reinterpret_cast<KBTVTELS_rval_Context*>(haCall);
    return rval ? static_cast<KBTVTELS_mux_Context*>(rval->muxContext) : nullptr;
}

// One AL-SDU received on a logical channel (the channel's handle is call control's record).
int on_received_data(HAPPCALL haCall, HCALL, HAPPCHAN haChan, HCHAN, RvUint8*, RvUint32 size,
    RvInt32, RvBool corrupted)
{
    KBTVTELS_mux_Context* c = mux_of(haCall);
    auto* ch = reinterpret_cast<KBTVTELS_CcChannelContext*>(haChan);
    // Payload counts only between start and stop, when it is undamaged and no handover is running.
    // Dropped data still returns 0 to the stack, as counted data does.
    if (!c || !ch || corrupted || c->state != KBTVTELS_MUX_STATE_STARTED || c->handover)
        return 0;
    // Media 1 is video and 0 is audio; data of another kind is left uncounted.
    if (ch->media == 1)
        c->receivedVideoBytes += size;
    else if (ch->media == 0)
        c->receivedAudioBytes += size;
    return 0;
}

int on_release_buffer(HAPPCALL, HCALL, HAPPCHAN, HCHAN, RvUint8*, RvUint32) { return 0; }

// Reads the handle from the stack adapter on each use instead of the copy in hCall, so both thread
// steps see the adapter's current call and do nothing while it is null.
HCALL stack_call(KBTVTELS_mux_Context* c)
{
    return c->params.rvalContext ? c->params.rvalContext->hCall : nullptr;
}

} // namespace

M4OSA_ERR KBTVTELS_mux_init(KBTVTELS_mux_Context** context, const KBTVTELS_mux_userParams* params,
    const KBTVTELS_MuxCallbackTable* callbacks)
{
    if (!context || !params)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* c = static_cast<KBTVTELS_mux_Context*>(
        M4OSA_malloc(sizeof(KBTVTELS_mux_Context), kMuxCore, "KBTVTELS_mux_Context"));
    if (!c) {
        MUX_TRACE(1, "MUX : context allocation failed");
        return M4ERR_ALLOC;
    }
    // Zeroing first leaves the recorder pointers, stack handles and codec flags unset until their
    // setters or start fill them.
    std::memset(c, 0, sizeof *c);
    c->params = *params;
    c->callbacks = callbacks;
    c->state = KBTVTELS_MUX_STATE_RESET;
    c->audioDelay = kDefaultAudioDelay;
    c->linkGood = 1;
    // Minus one stands until setMuxLevel stores a level.
    c->muxLevel = -1;
    c->remoteMaxSduSize = 140;
    // Both handlers must be in the table before it is passed to KBTVTELS_rval_muxInit below.
    c->callEvents.Rv3G324mEvCallLogicalChannelReleaseSendBuffer = on_release_buffer;
    c->callEvents.Rv3G324mEvMediaCallLogicalChannelReceivedDataExt = on_received_data;
    // Without a stack adapter the registration is skipped and creation still succeeds. If
    // registration fails, the new context is freed and the caller's pointer stays null.
    if (c->params.rvalContext
        && KBTVTELS_rval_muxInit(c->params.rvalContext, c, &c->callEvents, nullptr, nullptr)
            != M4NO_ERROR) {
        M4OSA_free(c);
        return M4ERR_PARAMETER;
    }
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_cleanUp(KBTVTELS_mux_Context** context)
{
    if (!context || !*context)
        return M4ERR_PARAMETER;
    M4OSA_free(*context);
    *context = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_configure(KBTVTELS_mux_Context* c, const KBTVTELS_mux_userParams* params)
{
    if (!c || !params)
        return M4ERR_PARAMETER;
    // Replaces the whole set, so a field left null here overwrites the value given at creation.
    c->params = *params;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setAudioDelay(KBTVTELS_mux_Context* c, M4OSA_UInt32 ms)
{
    if (!c)
        return M4ERR_PARAMETER;
    // A value out of range falls back to the default instead of being cut to the limit: 1999 is
    // kept, while 2500 becomes 700. The delay outlasts a call, as start, stop and reset do not
    // touch it.
    if (ms >= kAudioDelayLimit) {
        MUX_TRACE(1, "MUX : audio delay %u ms out of range, using %u", ms, kDefaultAudioDelay);
        c->audioDelay = kDefaultAudioDelay;
        return KBTVTELS_MUX_WAR_AUDIO_DELAY;
    }
    c->audioDelay = ms;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_start(KBTVTELS_mux_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    // The handles belong to the current call, so they are taken afresh at each start. rxThread
    // needs hStack from here before it processes stack events.
    if (c->params.rvalContext) {
        c->hStack = c->params.rvalContext->hStack;
        c->hCall = c->params.rvalContext->hCall;
    }
    c->state = KBTVTELS_MUX_STATE_STARTED;
    c->linkGood = 1;
    c->handover = 0;
    // The byte counts cover one call, so they restart here and can still be read after stop.
    c->receivedAudioBytes = c->receivedVideoBytes = 0;
    c->audioMuteTime = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_stop(KBTVTELS_mux_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->state = KBTVTELS_MUX_STATE_STOPPED;
    c->handover = 0;
    // Clearing this lets the first skew of the next call count as newly received.
    c->skewState = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_reset(KBTVTELS_mux_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->state = KBTVTELS_MUX_STATE_RESET;
    c->handover = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_rxThread(KBTVTELS_mux_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    HCALL call = stack_call(c);
    if (!call || !c->params.networkContext)
        return M4NO_ERROR;
    // The stack keeps running while call control ends the call, so the end-of-session
    // exchange still reaches it after the multiplexer has stopped carrying media.
    for (int pieces = 0; pieces < 64; ++pieces) {
        // Size goes in as the room in the buffer and comes back as the bytes read, so it must be
        // set again on each pass. The 64 passes limit one tick to 10240 bytes, which keeps a busy
        // channel from holding the thread.
        M4OSA_UInt32 size = kSlice;
        if (KBTVTELS_recvDataFromNetwork(c->params.networkContext, c->lastMuxRxPdu, &size)
                != M4NO_ERROR
            || size == 0)
            break;
        // During a handover the data is still read, so the channel drains, but it is dropped
        // before it reaches the stack.
        if (!c->handover)
            (void)Rv3G324mCallReceive(call, c->lastMuxRxPdu, size);
    }
    // Runs even when no data came in, so the stack's pending events still get their turn.
    if (c->hStack)
        (void)Rv3G324mProcessEvents(c->hStack);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_txThread(KBTVTELS_mux_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    HCALL call = stack_call(c);
    if (!call || !c->params.networkContext)
        return M4NO_ERROR;
    RvUint32 size = kSlice;
    // The stack overwrites size with the number of bytes it produced. Having nothing to send is a
    // normal tick, not an error.
    if (Rv3G324mCallSend(call, c->lastMuxTxPdu, &size) != RV_OK || size == 0)
        return M4NO_ERROR;
    M4OSA_ERR e = KBTVTELS_sendDataOverNetwork(c->params.networkContext, c->lastMuxTxPdu, size);
    // Only real errors reach the caller; other result codes from the network become M4NO_ERROR.
    return M4OSA_ERR_IS_ERROR(e) ? e : M4NO_ERROR;
}

M4OSA_UInt32 KBTVTELS_mux_GetNetworkLinkStatus(KBTVTELS_mux_Context* c, M4OSA_UInt32 running)
{
    if (!c)
        return 0;
    // Starts at 1 so that a query which leaves the value unwritten counts as a good link. The
    // second argument carries a plain number in a pointer-sized slot: 160 while running, otherwise
    // 0.
    M4OSA_UInt32 good = 1;
    (void)KBTVTELS_isNetworkLinkGood(
        &good, reinterpret_cast<M4OSA_Context>(static_cast<uintptr_t>(running ? kSlice : 0)));
    c->linkGood = good ? 1 : 0;
    return c->linkGood;
}

M4OSA_ERR KBTVTELS_getMuxState(KBTVTELS_mux_Context* c, M4OSA_UInt32* started)
{
    if (!c || !started)
        return M4ERR_PARAMETER;
    *started = c->state == KBTVTELS_MUX_STATE_STARTED ? 1 : 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setHandover(KBTVTELS_mux_Context* c, M4OSA_Bool handover)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->handover = handover;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_flushNwBuffer(KBTVTELS_mux_Context* c, M4OSA_UInt32 mask)
{
    if (!c)
        return M4ERR_PARAMETER;
    // The two bits are tested separately, so 0x11 flushes both sides and other bits have no
    // effect.
    if (mask & 0x01)
        (void)KBTVTELS_flushNetworkBuffers(c->params.networkContext, 1);
    if (mask & 0x10)
        (void)KBTVTELS_flushNetworkBuffers(c->params.networkContext, 16);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_flushMediaBuffer(KBTVTELS_mux_Context* c, M4OSA_UInt32)
{
    return c ? M4NO_ERROR : M4ERR_PARAMETER;
}

M4OSA_ERR KBTVTELS_mux_setRemoteSduSize(KBTVTELS_mux_Context* c, M4OSA_UInt32 size)
{
    if (!c)
        return M4ERR_PARAMETER;
    // The limit can be lowered but not raised: 100 gives 100, while 500 gives 140.
    c->remoteMaxSduSize = size < 140 ? size : 140;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setVideoCodec(
    KBTVTELS_mux_Context* c, M4OSA_UInt32 codec, M4OSA_UInt32 direction)
{
    if (!c)
        return M4ERR_PARAMETER;
    (direction == 1 ? c->outVideoCodec : c->inVideoCodec) = codec;
    // Codec 0 with a short video header is recorded as an H.263 stream, so setSVHFlag must come
    // before this call to have an effect here.
    if (codec == 1)
        c->h263Stream = 1;
    else if (codec == 0)
        (c->shortVideoHeader ? c->h263Stream : c->mpeg4Stream) = 1;
    else
        MUX_TRACE(1, "MUX : Unsupported codec type");
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setAudioCodec(
    KBTVTELS_mux_Context* c, M4OSA_UInt32 codec, M4OSA_UInt32 direction)
{
    if (!c)
        return M4ERR_PARAMETER;
    (direction == 1 ? c->outAudioCodec : c->inAudioCodec) = codec;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setDSIFlag(KBTVTELS_mux_Context* c, M4OSA_Bool flag)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->dsiSignalled = flag;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setSVHFlag(KBTVTELS_mux_Context* c, M4OSA_Bool flag)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->shortVideoHeader = flag;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setSkew(KBTVTELS_mux_Context* c, M4OSA_Int32 skew)
{
    if (!c)
        return M4ERR_PARAMETER;
    // A negative skew is stored as 0. The state moves from 0 to 1 on the first value, and a state
    // already at 1 or 2 is kept.
    c->skew = skew < 0 ? 0 : skew;
    if (c->skewState == 0)
        c->skewState = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setMuxLevel(KBTVTELS_mux_Context* c, M4OSA_UInt32 level)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->muxLevel = static_cast<M4OSA_Int32>(level);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setFileRecordMgrContext(
    KBTVTELS_mux_Context* c, M4OSA_Context recorder, M4OSA_Void** interface)
{
    if (!c)
        return M4ERR_PARAMETER;
    // The interface array needs at least two entries, the write function first and the set-info
    // function second. The two pointers are copied, not the array; a null array clears both.
    c->recorderContext = recorder;
    c->recorderWrite = interface ? interface[0] : nullptr;
    c->recorderSetInfo = interface ? interface[1] : nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_getAudioMuteTime(M4OSA_Context context, M4OSA_UInt32* ms)
{
    auto* c = static_cast<KBTVTELS_mux_Context*>(context);
    if (!c || !ms)
        return M4ERR_PARAMETER;
    *ms = c->audioMuteTime;
    return M4NO_ERROR;
}

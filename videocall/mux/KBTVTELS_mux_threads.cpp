// The multiplexer's steps of a protocol tick: receive (everything the data channel holds into
// the stack, whose received-data events fill the receive pools) and transmit (the frames of the
// transmit pools to the stack as AL-SDUs, then one 160-byte slice of the multiplexed stream onto
// the data channel). The stack is driven while a call exists even after the multiplexer stopped
// carrying media, so that the end of the call still reaches the remote.
#include <cstring>

#include "KBTVTELS_Network.h"
#include "KBTVTELS_mux_internal.h"
#include "M4OSA_Trace.h"

namespace {

constexpr M4OSA_UInt32 kSlice = 160;
constexpr M4OSA_UInt32 kMaxVideoSdu = 140;

struct Attached {
    HAPP app;
    Attached(HAPP a, const char* name) : app(a)
    {
        if (app)
            (void)Rv3G324mAttachThread(app, name);
    }
    ~Attached()
    {
        if (app)
            (void)Rv3G324mDetachThread(app);
    }
};

bool stack_running(const KBTVTELS_mux_Context* c)
{
    return c->state == KBTVTELS_MUX_STATE_STARTED || c->state == KBTVTELS_MUX_STATE_STOPPED;
}

void log_drop(const char* text)
{
    M4OSA_Trace_IntoFile(text, static_cast<M4OSA_UInt32>(std::strlen(text)));
}

// For the trace only: I or P picture at the start of a frame.
void trace_frame_type(KBTVTELS_mux_Context* c, const M4OSA_UInt8* data, M4OSA_UInt32 size)
{
    const M4OSA_UInt32 now = KBTVTELS_mux_clock(c->params.systemClock);
    if (c->outVideoCodec == 0) {
        for (M4OSA_UInt32 i = 0; i + 4 < size && i < 56; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
                if ((data[i + 4] >> 6) == 0)
                    MUX_TRACE(1, "%u: Tx Video MUX: I VOP generated ", now);
                else
                    MUX_TRACE(1, "%u: Tx Video MUX: P VOP generated", now);
                return;
            }
    } else {
        for (M4OSA_UInt32 i = 0; i + 4 < size && i < 5; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] & 0xFC) == 0x80) {
                // PTYPE bit 9 (picture coding type) sits in the fifth byte after the start.
                const bool inter = i + 4 < size && (data[i + 4] & 0x02);
                MUX_TRACE(1,
                    inter ? "%u: Tx Video MUX: P VOP generated"
                          : "%u: Tx Video MUX: I VOP generated ",
                    now);
                return;
            }
    }
}

} // namespace

M4OSA_ERR KBTVTELS_mux_sendVideoData(KBTVTELS_mux_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (c->state != KBTVTELS_MUX_STATE_STARTED) {
        MUX_TRACE(1, "MUX: KBTVTELS_mux_sendVideoData()\tIncorrect Mux state %d",
            static_cast<int>(c->state));
        return M4ERR_STATE;
    }
    HCHAN channel = nullptr;
    (void)KBTVTELS_rval_getChannelHandle(c->params.rvalContext, 1, 1, &channel, nullptr);
    KBTVTELS_mux_SentRing& ring = c->sent[1];
    // A remote that names no SDU size leaves ours, which the remote must take anyway.
    const M4OSA_UInt32 sduLimit = c->remoteMaxSduSize == 0 || c->remoteMaxSduSize > kMaxVideoSdu
        ? kMaxVideoSdu
        : c->remoteMaxSduSize;
    for (;;) {
        if (!c->videoNext) {
            M4OSA_UInt8* data = nullptr;
            M4OSA_UInt32 size = 0;
            M4OSA_ERR e = KBTVTELS_buffmgr_consumeReq(
                KBTVTELS_mux_pools(c), Avs2MuxVideoPool, &data, &size, nullptr);
            if (e == M4NO_ERROR && data && (!channel || (!c->linkGood && !c->handover))) {
                (void)KBTVTELS_buffmgr_consumeDone(KBTVTELS_mux_pools(c), Avs2MuxVideoPool);
                continue;
            }
            if (e != M4NO_ERROR || !data || size == 0) {
                if (e == M4NO_ERROR)
                    (void)KBTVTELS_buffmgr_consumeDone(KBTVTELS_mux_pools(c), Avs2MuxVideoPool);
                MUX_TRACE(3, "MUX: WARNING -> No BM Video data available to transmit");
                return M4NO_ERROR;
            }
            (void)KBTVTELS_dbg_dataTapFunction(KBTVTELS_MUX_TAP_TX_VIDEO, data, size);
            trace_frame_type(c, data, size);
            c->videoNext = data;
            c->videoRemaining = size;
            MUX_TRACE(1, "%u: Tx Video MUX: First SDU sent of %d bytes ",
                KBTVTELS_mux_clock(c->params.systemClock),
                static_cast<int>(size < sduLimit ? size : sduLimit));
        }
        if (!ring.entries[ring.tail].released) {
            MUX_TRACE(1,
                "MUX: ERROR -> Callback not yet provided for the first SDU out of "
                "sendQueueSizePerChannel SDUs. Hence Video not transmitted");
            return KBTVTELS_MUX_ERR_STACK;
        }
        while (c->videoRemaining > 0) {
            const M4OSA_UInt32 sdu = c->videoRemaining < sduLimit ? c->videoRemaining : sduLimit;
            RvStatus s = Rv3G324mCallLogicalChannelSendData(
                KBTVTELS_mux_call(c), channel, c->videoNext, static_cast<RvUint16>(sdu));
            if (s == -2) {
                MUX_TRACE(3, "MUX: WARNING -> 3G324M Stack Video buffer full");
                return M4NO_ERROR;
            }
            if (s != RV_OK) {
                MUX_TRACE(1,
                    "MUX: ERROR -> CallLogicalChannelSendData for Video Failure in "
                    "KBTVTELS_mux_sendVideoData");
                return KBTVTELS_MUX_ERR_STACK;
            }
            ring.entries[ring.tail].buffer = c->videoNext;
            c->lastVideoSduSize = sdu;
            c->videoNext += sdu;
            c->videoRemaining -= sdu;
        }
        ring.entries[ring.tail].released = 0;
        ring.tail = (ring.tail + 1) % ring.size;
        c->videoNext = nullptr;
    }
}

M4OSA_ERR KBTVTELS_mux_sendAudioData(KBTVTELS_mux_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (c->state != KBTVTELS_MUX_STATE_STARTED) {
        MUX_TRACE(1, "MUX: KBTVTELS_mux_sendAudioData()\tIncorrect Mux state %d",
            static_cast<int>(c->state));
        return M4ERR_STATE;
    }
    HCHAN channel = nullptr;
    (void)KBTVTELS_rval_getChannelHandle(c->params.rvalContext, 0, 1, &channel, nullptr);
    KBTVTELS_mux_SentRing& ring = c->sent[0];
    for (;;) {
        if (!c->audioSdu) {
            M4OSA_UInt8* data = nullptr;
            M4OSA_UInt32 size = 0;
            M4OSA_ERR e = KBTVTELS_buffmgr_consumeReq(
                KBTVTELS_mux_pools(c), Avs2MuxAudioPool, &data, &size, nullptr);
            if (e == M4NO_ERROR && data && (!channel || (!c->linkGood && !c->handover))) {
                (void)KBTVTELS_buffmgr_consumeDone(KBTVTELS_mux_pools(c), Avs2MuxAudioPool);
                continue;
            }
            if (e != M4NO_ERROR || !data || size == 0) {
                if (e == M4NO_ERROR)
                    (void)KBTVTELS_buffmgr_consumeDone(KBTVTELS_mux_pools(c), Avs2MuxAudioPool);
                MUX_TRACE(3, "MUX: WARNING -> No BM Audio data available to transmit");
                return M4NO_ERROR;
            }
            (void)KBTVTELS_dbg_dataTapFunction(KBTVTELS_MUX_TAP_TX_AUDIO, data, size);
            c->audioSdu = data;
            c->audioSduSize = size;
        }
        if (!ring.entries[ring.tail].released) {
            MUX_TRACE(1,
                "MUX: ERROR -> Callback not yet provided for the first SDU out of "
                "sendQueueSizePerChannel SDUs. Hence Audio not transmitted");
            return KBTVTELS_MUX_ERR_STACK;
        }
        RvStatus s = Rv3G324mCallLogicalChannelSendData(
            KBTVTELS_mux_call(c), channel, c->audioSdu, static_cast<RvUint16>(c->audioSduSize));
        if (s == -2)
            return M4NO_ERROR;
        if (s != RV_OK) {
            MUX_TRACE(1,
                "MUX: ERROR -> CallLogicalChannelSendData for Audio Failure in "
                "KBTVTELS_mux_sendAudioData");
            return KBTVTELS_MUX_ERR_STACK;
        }
        ring.entries[ring.tail].buffer = c->audioSdu;
        ring.entries[ring.tail].released = 0;
        ring.tail = (ring.tail + 1) % ring.size;
        c->audioSdu = nullptr;
        c->audioSduSize = 0;
    }
}

M4OSA_ERR KBTVTELS_mux_txThread(KBTVTELS_mux_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    HCALL call = KBTVTELS_mux_call(c);
    if (!stack_running(c) || !call)
        return M4NO_ERROR;
    Attached attached(c->params.rvalContext->hStack, " Tx ");
    if (c->state == KBTVTELS_MUX_STATE_STARTED && !c->handover) {
        if (!c->linkGood && c->txLinkSeen) {
            MUX_TRACE(1, "MUX: txThread() detected BAD Radio link");
            (void)KBTVTELS_mux_report(c, &KBTVTELS_MuxCallbackTable::txLinkStatus, 0);
        } else if (c->linkGood && !c->txLinkSeen) {
            MUX_TRACE(1, "MUX: txThread() detected GOOD radio link");
            (void)KBTVTELS_flushNetworkBuffers(c->params.networkContext, 1);
            (void)KBTVTELS_mux_report(c, &KBTVTELS_MuxCallbackTable::txLinkStatus, 1);
        }
    }
    c->txLinkSeen = c->linkGood;
    if (c->params.disconnectRequest && *c->params.disconnectRequest) {
        RvStatus s = Rv3G324mCallDisconnected(call);
        if (s != RV_OK) {
            MUX_TRACE(1,
                "MUX: ERROR -> KBTVTELS_mux_txThread()\t Rv3G324mCallDisconnected returned 0x%x",
                static_cast<unsigned>(s));
            return KBTVTELS_MUX_ERR_STACK;
        }
        *c->params.disconnectRequest = 0;
        if (c->params.dropCallRequest)
            *c->params.dropCallRequest = 0;
    }
    if (c->params.dropCallRequest && *c->params.dropCallRequest) {
        RvStatus s = Rv3G324mCallDrop(call);
        if (s != RV_OK) {
            MUX_TRACE(1, "MUX: ERROR -> KBTVTELS_mux_txThread()\t Rv3G324mCallDrop returned 0x%x",
                static_cast<unsigned>(s));
            return KBTVTELS_MUX_ERR_STACK;
        }
        *c->params.dropCallRequest = 0;
    }
    // A call that ended inside the drop or the disconnection has no stack call any more.
    call = KBTVTELS_mux_call(c);
    if (!call)
        return M4NO_ERROR;
    if (c->state == KBTVTELS_MUX_STATE_STARTED && !c->handover && KBTVTELS_mux_pools(c)) {
        (void)KBTVTELS_mux_sendVideoData(c);
        (void)KBTVTELS_mux_sendAudioData(c);
    }
    RvUint32 size = kSlice;
    if (Rv3G324mCallSend(call, c->lastMuxTxPdu, &size) != RV_OK) {
        MUX_TRACE(1, "MUX: KBTVTELS_mux_txThread()\t RvCallSend Failed");
        size = 0;
    }
    M4OSA_ERR result = M4NO_ERROR;
    if (size > 0 && c->params.networkContext) {
        // The send bit-reverses the bytes in place for the data channel: the dump after it
        // holds them as they went on the line.
        result = KBTVTELS_sendDataOverNetwork(c->params.networkContext, c->lastMuxTxPdu, size);
        (void)KBTVTELS_dbg_dataTapFunction(KBTVTELS_MUX_TAP_TX_PDU, c->lastMuxTxPdu, size);
        if (M4OSA_ERR_IS_ERROR(result)) {
            MUX_TRACE(1, "MUX: KBTVTELS_mux_txThread()\t Send Data to Network Failed");
            MUX_TRACE(1, "%u: MUX: KBTVTELS_sendDataOverNetwork  returned err = 0x%x,dataSize =%d",
                KBTVTELS_mux_clock(c->params.systemClock), static_cast<unsigned>(result),
                static_cast<int>(size));
            log_drop("Brightane: CSVT call got dropped due to CSD device error in write operation");
            return KBTVTELS_MUX_ERR_NETWORK_WRITE;
        }
    }
    for (int i = 0; i < 3; ++i)
        (void)Rv3G324mProcessEvents(c->params.rvalContext->hStack);
    return result;
}

M4OSA_ERR KBTVTELS_mux_rxThread(KBTVTELS_mux_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (!stack_running(c))
        return M4NO_ERROR;
    if (c->failures & 0x2) {
        c->failures &= ~0x2u;
        MUX_TRACE(1, "MUX : KBTVTELS_mux_rxThread()\t Video Production Req Failed");
        return KBTVTELS_MUX_ERR_VIDEO_PRODUCTION;
    }
    if (c->failures & 0x1) {
        c->failures &= ~0x1u;
        MUX_TRACE(1, "MUX : KBTVTELS_mux_rxThread()\t Audio Production Req Failed");
        return KBTVTELS_MUX_ERR_AUDIO_PRODUCTION;
    }
    HAPP app = c->params.rvalContext ? c->params.rvalContext->hStack : nullptr;
    Attached attached(app, " Rx ");
    if (c->state == KBTVTELS_MUX_STATE_STARTED && !c->handover) {
        if (!c->linkGood && c->rxLinkSeen) {
            MUX_TRACE(1, "MUX: rxThread() detected BAD radio link");
            (void)KBTVTELS_flushNetworkBuffers(c->params.networkContext, 16);
            KBTVTELS_mux_dropPendingVideo(c);
            (void)KBTVTELS_mux_report(c, &KBTVTELS_MuxCallbackTable::rxLinkStatus, 0);
        } else if (c->linkGood && !c->rxLinkSeen) {
            MUX_TRACE(1, "MUX: rxThread() detected GOOD radio link");
            (void)KBTVTELS_flushNetworkBuffers(c->params.networkContext, 16);
            (void)KBTVTELS_mux_report(c, &KBTVTELS_MuxCallbackTable::rxLinkStatus, 1);
        }
    }
    c->rxLinkSeen = c->linkGood;
    HCALL call = KBTVTELS_mux_call(c);
    if (!app || !call) {
        MUX_TRACE(1, "MUX : KBTVTELS_mux_rxThread()\t NULL stack handle");
        return KBTVTELS_MUX_ERR_STACK;
    }
    if (!c->params.networkContext)
        return M4NO_ERROR;
    M4OSA_ERR last = M4NO_ERROR;
    int reads = 0;
    for (;;) {
        M4OSA_UInt32 size = kSlice;
        last = KBTVTELS_recvDataFromNetwork(c->params.networkContext, c->lastMuxRxPdu, &size);
        ++reads;
        if (M4OSA_ERR_IS_ERROR(last)) {
            MUX_TRACE(1, "MUX : KBTVTELS_mux_rxThread()\t No data received from NW");
            MUX_TRACE(1, "%u: MUX: KBTVTELS_recvDataFromNetwork returned err = 0x%x, dataSize =%d",
                KBTVTELS_mux_clock(c->params.systemClock), static_cast<unsigned>(last),
                static_cast<int>(size));
            log_drop("Brightane: CSVT call got dropped due to CSD device error in read operation");
            return KBTVTELS_MUX_WAR_NETWORK_READ;
        }
        if (size == 0)
            break;
        (void)KBTVTELS_dbg_dataTapFunction(KBTVTELS_MUX_TAP_RX_PDU, c->lastMuxRxPdu, size);
        // The call may end, and its stack call go, inside any of these bytes' events.
        call = KBTVTELS_mux_call(c);
        if (!c->handover && c->linkGood && call)
            (void)Rv3G324mCallReceive(call, c->lastMuxRxPdu, size);
    }
    for (int i = 0; i < 3; ++i)
        (void)Rv3G324mProcessEvents(app);
    if (reads > 1 && M4OSA_ERR_IS_WARNING(last))
        return M4NO_ERROR;
    return last;
}

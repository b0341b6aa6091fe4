// Call control over the 3G-324M stack: the stack call's life (construct, open, drop, destruct),
// the stack's call, channel and control events, the logical channels this terminal opens and
// those it accepts, and the commands the engine queues for the protocol tick. Everything here
// runs on the protocol thread: the stack calls the handlers from inside the calls that the
// multiplexer's steps and the protocol tick make.
#include <cstring>
#include <string>

#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_dbg.h"
#include "M4OSA_Memory.h"

// Binds this module's number to the shared trace macro. Level 1 carries call events and failures,
// level 2 the names of H.245 messages and the call counters, so a quiet trace still shows how a
// call went.
#define CC_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_CC, (level), __VA_ARGS__)

namespace {

// Component tag passed to M4OSA_malloc, so that the blocks allocated here (channel records and
// queued user input) are accounted to call control.
constexpr M4OSA_CoreID kCcCore = 0x1002;
// Name under which StackEntry attaches the running thread to the stack.
// KBTVTELS_cc_sendVendorIdentification attaches under a different name of its own.
constexpr const char* kThreadName = "VTELS_PROTOCOL";

// The stack's application handle for a call is the KBTVTELS_rval_Context that KBTVTELS_cc_start
// passes to Rv3G324mCallConstruct; its ccContext leads back to call control. A null handle gives
// null, which is why the call handlers test the result before touching anything.
KBTVTELS_CcContext* cc_of(HAPPCALL haCall)
{
    auto* rval = reinterpret_cast<KBTVTELS_rval_Context*>(haCall);
    return rval ? static_cast<KBTVTELS_CcContext*>(rval->ccContext) : nullptr;
}

// The application handle of a channel is its record in the channel list; on_new_channel gives it
// to the stack through lphaChan. It is null when no record could be allocated, so the channel
// handlers test it and leave such a channel alone.
KBTVTELS_CcChannelContext* channel_of(HAPPCHAN haChan)
{
    return reinterpret_cast<KBTVTELS_CcChannelContext*>(haChan);
}

// Both accessors accept a context without a stack adapter and then yield null. call() also turns
// null once release_call has destructed the call, so code that can run after the Idle state tests
// it before calling the stack.
HAPP stack(KBTVTELS_CcContext* c) { return c->rvalContext ? c->rvalContext->hStack : nullptr; }
HCALL call(KBTVTELS_CcContext* c) { return c->rvalContext ? c->rvalContext->hCall : nullptr; }

// Reports to the engine control through one slot of the callback table.
M4OSA_ERR report(KBTVTELS_CcContext* c, KBTVTELS_CtrlCallbackFct slot, M4OSA_ERR value)
{
    // An empty slot counts as success, so the engine control may leave out callbacks it has no use
    // for. The table itself is not tested here: the slot is read from it in the argument, so
    // callers check c->callbacks first.
    return slot ? slot(c->ctrlContext, value) : M4NO_ERROR;
}

// Scope guard around stack calls made from outside a stack event: the constructor attaches the
// running thread and the destructor detaches it on whatever path leaves the scope. The handle is
// copied into app so that both ends use the same stack, and a null one makes both do nothing.
struct StackEntry {
    HAPP app;
    explicit StackEntry(KBTVTELS_CcContext* c) : app(stack(c))
    {
        if (app)
            (void)Rv3G324mAttachThread(app, kThreadName);
    }
    ~StackEntry()
    {
        if (app)
            (void)Rv3G324mDetachThread(app);
    }
};

// Sorts a codec name into the media codes used throughout: 1 video, 0 audio, 2 anything else.
// "genericVideoCapability" gives 1, "genericAudioCapability" and "g7231" give 0. Video is tested
// first, so a name containing both words would count as video.
M4OSA_Int32 media_of(const char* name)
{
    if (std::strstr(name, "Video") || std::strstr(name, "h263"))
        return 1;
    if (std::strstr(name, "Audio") || std::strstr(name, "g7231"))
        return 0;
    return 2;
}

// Frees the whole list at the end of a call. The stack adapter was given the head and tail
// earlier, so it is handed nulls at the end; otherwise it would go on pointing at freed records.
void free_channels(KBTVTELS_CcContext* c)
{
    for (KBTVTELS_CcChannelContext* ch = c->channelHead; ch;) {
        // The link is read before the record is freed, because it lives inside that record.
        KBTVTELS_CcChannelContext* next = ch->next;
        M4OSA_free(ch);
        ch = next;
    }
    c->channelHead = c->channelTail = nullptr;
    c->channelCount = 0;
    if (c->rvalContext)
        (void)KBTVTELS_rval_updateLogicalChnlInfo(c->rvalContext, nullptr, nullptr);
}

// The engine control's code for a channel: outgoing video, incoming video, outgoing audio,
// incoming audio.
M4OSA_ERR channel_code(const KBTVTELS_CcChannelContext* ch)
{
    // A nonzero origin means this terminal opened the channel. The same four codes serve the open
    // report (olc) and the close report (clc), so the engine control can pair them.
    if (ch->media == 1)
        return ch->origin ? KBTVTELS_CC_IND_TX_VIDEO_OPEN : KBTVTELS_CC_IND_RX_VIDEO_OPEN;
    return ch->origin ? KBTVTELS_CC_IND_TX_AUDIO_OPEN : KBTVTELS_CC_IND_RX_AUDIO_OPEN;
}

void send_vendor_identification(KBTVTELS_CcContext* c)
{
    cmNonStandardIdentifier id{};
    // Vendor kind 0 identifies by object identifier, but only when one is configured; in the other
    // cases the T.35 country, extension and manufacturer codes are sent. The identifier starts
    // zeroed, so objectLength stays 0 in the second form.
    if (c->vendorIdKind == 0 && c->objectId) {
        // The length is cut to 128 before it is narrowed to 8 bits. Narrowing first would turn a
        // length of 300 into 44 and send a shortened identifier without notice.
        id.objectLength = static_cast<RvUint8>(c->objectIdLength > 128 ? 128 : c->objectIdLength);
        std::memcpy(id.object, c->objectId, id.objectLength);
    } else {
        id.t35CountryCode = c->t35CountryCode;
        id.t35Extension = c->t35Extension;
        id.manufacturerCode = c->manufacturerCode;
    }
    // Absent texts go out as empty strings, since strlen below needs a valid pointer.
    const char* product = c->productNumber ? c->productNumber : "";
    const char* version = c->version ? c->version : "";
    if (Rv3G324mCallSendVendorIdentification(call(c), &id,
            reinterpret_cast<const RvUint8*>(product), static_cast<RvUint16>(std::strlen(product)),
            reinterpret_cast<const RvUint8*>(version), static_cast<RvUint16>(std::strlen(version)))
        != RV_OK)
        CC_TRACE(1, "CC: vendor identification not sent");
}

// The call's counters, at level 2 of the trace.
void log_statistics(KBTVTELS_CcContext* c)
{
    Rv3G324mCallStatistics st{};
    // The counters belong to the live stack call, so this has to run before release_call destructs
    // it. Without a call, or when the stack gives no counters, nothing is traced.
    if (!call(c) || Rv3G324mCallGetStatistics(call(c), &st) != RV_OK)
        return;
    CC_TRACE(2, "-- Call Statistics \n");
    CC_TRACE(2, "                   outgoing \t\t incoming");
    CC_TRACE(2, "Bytes processed     %8d \t\t %8d", static_cast<int>(st.outBytes),
        static_cast<int>(st.inBytes));
    CC_TRACE(2, "Total stuffing      %8d \t\t %8d", static_cast<int>(st.outStuffing),
        static_cast<int>(st.inStuffing));
    CC_TRACE(2, "MUX-PDUs(size)      %8d \t\t %8d", static_cast<int>(st.outMuxPduBytes),
        static_cast<int>(st.inMuxPduBytes));
    CC_TRACE(2, "MUX-PDUs(count)     %6d \t\t %6d", static_cast<int>(st.outMuxPdus),
        static_cast<int>(st.inMuxPdus));
    CC_TRACE(2, "Media data(bytes)   %8d \t\t %8d", static_cast<int>(st.outMediaBytes),
        static_cast<int>(st.inMediaBytes));
    CC_TRACE(2, "Media data(packets) %6d \t\t %6d", static_cast<int>(st.outMediaPackets),
        static_cast<int>(st.inMediaPackets));
    CC_TRACE(2, "CRC errors on media: %d", static_cast<int>(st.crcErrors));
}

void release_call(KBTVTELS_CcContext* c);

// ---- Stack events ------------------------------------------------------------------------

int on_call_state(HAPPCALL haCall, HCALL, int state, int mode)
{
    KBTVTELS_CcContext* c = cc_of(haCall);
    if (!c)
        return 0;
    CC_TRACE(1, "CC: call state %d mode %d", state, mode);
    switch (state) {
    case Rv3G324mCallStateConnected:
        // Channels are opened only while the call is starting. A Connected event that arrives once
        // a stop or reset is under way must not open channels on a call that is being dropped.
        if (c->state == KBTVTELS_CC_STATE_STARTING) {
            CC_TRACE(1, "CC: CALL CONNECTED. CHANNELS CAN BE CREATED\n");
            // The order is fixed: the remote's parameters are fetched first, and the outgoing
            // channels are created only when that succeeded. An error of either step lands in e
            // and is handled in one place below.
            M4OSA_ERR e = KBTVTELS_cc_getRemoteParameters(c);
            if (e != M4NO_ERROR)
                CC_TRACE(
                    1, "CC: error in getting remote params in KBTVTELS_cc_rvCallStateChangedEv\n");
            else if ((e = KBTVTELS_cc_createOutgoingLogicalChannels(c)) != M4NO_ERROR
                && e != (M4OSA_ERR)0x5002001c && e != (M4OSA_ERR)0x5002001a
                && e != (M4OSA_ERR)0x5002001b)
                CC_TRACE(
                    1, "CC: error in creation of channels in KBTVTELS_cc_rvCallStateChangedEv\n");
            // The result is kept even when it is one of the three codes 0x5002001a to 0x5002001c.
            // Those three are let through: they are not reported to the engine control as a failed
            // start, while any other error is.
            c->negotiation = e;
            // From here on this terminal's codecs are chosen. resolve_video_conflict reads the
            // flag: before it is set, a slave accepts the master's video without reopening its
            // own, because the choice is still to come.
            c->negotiated = 1;
            if (e != M4NO_ERROR && e != (M4OSA_ERR)0x5002001c && e != (M4OSA_ERR)0x5002001a
                && e != (M4OSA_ERR)0x5002001b && c->callbacks)
                (void)report(c, c->callbacks->start, e);
        }
        break;
    case Rv3G324mCallStateConnectedChannels:
        if (c->state == KBTVTELS_CC_STATE_STARTING) {
            RvInt32 wnsrp = 0;
            (void)Rv3G324mCallGetParam(call(c), Rv3G324mCallParamWnsrp, &wnsrp);
            CC_TRACE(1, wnsrp > 0 ? "CC: CALL USED WNSRP\n" : "CC: CALL DID NOT USE WNSRP\n");
            // The state changes before the request below is queued. The fast update itself goes
            // out later, when KBTVTELS_cc_runLoop takes it from the command queue, not from inside
            // this event.
            c->state = KBTVTELS_CC_STATE_IN_CALL;
            // The remote's video starts with an intra picture. The call's start is reported
            // once all its channels are connected.
            (void)KBTVTELS_cc_sendVideoFastUpdatePicture(c);
        }
        break;
    case Rv3G324mCallStateSynchronized: {
        // The engine's coding of the level both ends synchronised at.
        static const M4OSA_Int32 levels[] = {0, 1, 3, 5};
        // The offset from level 0 indexes the table: synchronised level 2 gives i = 2 and is
        // stored as 3, level 3 is stored as 5. An offset outside 0 to 3 is stored as -1 converted
        // to unsigned, which equals none of the four codes.
        const int i = mode - Rv3G324mCallStateModeSynchronizedMuxLevel0;
        c->muxLevel = static_cast<M4OSA_UInt32>(i >= 0 && i < 4 ? levels[i] : -1);
        if (i >= 0 && i < 4)
            CC_TRACE(1, "CC: Mux Level Synchronized at Mux Level %d\n", i);
        else
            CC_TRACE(1, "CC: Mux Level Synchronized at UNKNOWN MUX LEVEL-ERROR");
        if (c->callbacks)
            (void)report(c, c->callbacks->muxSync, M4NO_ERROR);
        break;
    }
    case Rv3G324mCallStateDisconnected:
        // Only remembered here. The Idle state that follows reads it to tell a call that never
        // synchronised from one that failed for another reason while starting.
        if (mode == Rv3G324mCallStateModeDisconnectedUnSynchronized)
            c->muxSyncLost = 1;
        break;
    case Rv3G324mCallStateLostSynch:
        if (!c->callbacks)
            break;
        // The same loss is reported through the slot the engine control is waiting on in the
        // present state: start while starting, reset while resetting, hangUp otherwise. The state
        // itself is left as it is; the Idle event changes it.
        if (c->state == KBTVTELS_CC_STATE_STARTING)
            (void)report(c, c->callbacks->start, (M4OSA_ERR)0x9002000f);
        else if (c->state == KBTVTELS_CC_STATE_RESETTING)
            (void)report(c, c->callbacks->reset, (M4OSA_ERR)0x9002000f);
        else
            (void)report(c, c->callbacks->hangUp, (M4OSA_ERR)0x9002000f);
        break;
    case Rv3G324mCallStateIdle: {
        // Tells KBTVTELS_cc_runLoop that a call has ended, and keeps KBTVTELS_cc_reset from
        // dropping it a second time. KBTVTELS_cc_start clears it for the next call.
        c->callEnded = 1;
        // The syntax tree was built by KBTVTELS_cc_start for this call. Clearing the pointer keeps
        // a second Idle event from destructing it again.
        if (c->mesSyntax) {
            (void)pstDestruct(c->mesSyntax);
            c->mesSyntax = nullptr;
        }
        // The counters are read while the stack call still exists; release_call below takes it
        // away.
        log_statistics(c);
        // The stack call goes with its Idle state, from inside this event.
        release_call(c);
        // From the first ended call on, KBTVTELS_cc_start asks the stack for WNSRP when it sets up
        // the next one. reset_call_fields leaves this field alone, so the setting survives into
        // that call.
        c->fastCallSetup = 1;
        c->remoteDciReceived = 0;
        c->remoteDciLength = 0;
        // Engine control hears of the end while call control still shows the state the call
        // ended in; the call counts as idle once the report is made.
        const M4OSA_UInt32 was = c->state;
        CC_TRACE(1, "CC: CALLING VTELS CTRL STOP\n");
        if (!c->callbacks) {
            c->state = KBTVTELS_CC_STATE_IDLE;
            break;
        }
        if (was == KBTVTELS_CC_STATE_STARTING) {
            // A call that never synchronised, or one that ended for any other reason.
            (void)report(c, c->callbacks->start,
                c->muxSyncLost ? (M4OSA_ERR)0x9002000f : (M4OSA_ERR)0x900200ff);
            c->muxSyncLost = 0;
        } else if (was == KBTVTELS_CC_STATE_RESETTING) {
            (void)report(c, c->callbacks->reset, M4NO_ERROR);
        } else {
            // A stop, or the remote ending a running call: the call is hung up.
            (void)report(c, c->callbacks->hangUp, M4NO_ERROR);
        }
        // A new call started from inside the report keeps its own state.
        if (c->state == was)
            c->state = KBTVTELS_CC_STATE_IDLE;
        break;
    }
    default:
        break;
    }
    return 0;
}

int on_new_channel(HAPPCALL haCall, HCALL, HCHAN hsChan, HAPPCHAN* lphaChan)
{
    KBTVTELS_CcContext* c = cc_of(haCall);
    if (!c || !lphaChan)
        return 0;
    CC_TRACE(1, "CC: New incoming Channel event handler\n");
    // The record is created with origin 0, as a channel the remote opens. Its codec and medium are
    // still unknown: on_channel_parameters and on_channel_handle fill them in before the channel
    // is offered and answer_incoming decides on it.
    KBTVTELS_CcChannelContext* ch = nullptr;
    (void)KBTVTELS_cc_createLogicalChannel(c, hsChan, 0, &ch);
    if (ch)
        ch->lcn = static_cast<M4OSA_UInt32>(cmChannelGetNumber(hsChan));
    // channelsToConnect counts channels that are announced but neither connected nor refused. This
    // increment is undone once: by channel_connected, by reject_announced or when answer_incoming
    // refuses the channel. An extra or missing decrement would upset the tests for a count of 0 or
    // less.
    ++c->channelsToConnect;
    *lphaChan = reinterpret_cast<HAPPCHAN>(ch);
    return 0;
}

int on_channel_parameters(HAPPCHAN haChan, HCHAN, const char* name)
{
    KBTVTELS_CcChannelContext* ch = channel_of(haChan);
    // Only the first name is taken; later parameter events find codecName filled and change
    // nothing. The test relies on KBTVTELS_cc_createLogicalChannel having zeroed the record.
    if (ch && name && ch->codecName[0] == '\0') {
        CC_TRACE(1, "CC: New Incoming channel parameters arrived \n");
        // Copying one byte less than the buffer leaves the last zero byte of the record in place,
        // so a longer name is cut but stays terminated.
        std::strncpy(ch->codecName, name, sizeof ch->codecName - 1);
        ch->media = media_of(name);
        CC_TRACE(1, "CC: The new incoming channel is %s\n", ch->codecName);
    }
    return 0;
}

// An incoming channel refused as soon as it is announced: dataTypeNotSupported.
void reject_announced(KBTVTELS_CcContext* c, KBTVTELS_CcChannelContext* ch, HCHAN h)
{
    // The channel was counted by on_new_channel and will not connect, so it leaves the count here.
    // The record stays in the list, marked disconnected, until the call's channels are freed.
    --c->channelsToConnect;
    ch->state = cmChannelStateDisconnected;
    if (cmChannelRejectReason(h, 2) != RV_OK)
        CC_TRACE(1, "CC: Channel reject Failed \n");
}

// An incoming channel's data type: its codec must be one of this terminal's capabilities of
// that kind (the first of the kind and those following it), and an MPEG-4 channel must carry
// the parameters of its decoder configuration; the configuration itself is kept.
int on_channel_handle(HAPPCHAN haChan, HCHAN h, RvPvtNodeId dataType, int capDataType)
{
    KBTVTELS_CcChannelContext* ch = channel_of(haChan);
    if (!ch) {
        CC_TRACE(1, "CC: Channel Ptr NULL in cmEvChannelHandle\n");
        return -1;
    }
    // Channel handlers reach call control through the adapter context stored in the record at
    // creation, since a channel event carries no call handle.
    auto* c = static_cast<KBTVTELS_CcContext*>(ch->rvalContext->ccContext);
    CC_TRACE(1, "CC: New incoming Channel Handle arrived\n");
    ch->dataTypeNode = dataType;
    cmCapStruct caps[100];
    const int n
        = call(c) ? cmCallGetLocalCapabilities(call(c), caps, 100, nullptr, 0, nullptr) : -1;
    // Without local capabilities there is nothing to compare the codec with, so the event fails
    // instead of accepting a channel unseen.
    if (n <= 0) {
        CC_TRACE(1, "CC: LOCAL CAPABILITIES ABSENT \n");
        return -1;
    }
    int i = 0;
    // Two steps: skip to the first capability of the wanted kind, then compare names while the
    // kind stays the same. With the list audio, audio, video, video, a video channel is compared
    // with entries 2 and 3. The bound of 100 guards the array should the stack return a larger
    // count.
    while (i < n && i < 100 && caps[i].type != capDataType)
        ++i;
    bool listed = false;
    for (; i < n && i < 100 && caps[i].type == capDataType && !listed; ++i)
        listed = caps[i].name && std::strcmp(caps[i].name, ch->codecName) == 0;
    if (!listed) {
        reject_announced(c, ch, h);
        return static_cast<int>(0x90020006);
    }
    // The kind announced by the stack replaces the guess media_of made from the name. Data other
    // than audio and video becomes -1 here.
    ch->media = capDataType == cmCapVideo ? 1 : capDataType == cmCapAudio ? 0 : -1;
    // The read has a lasting effect besides its result: it stores the remote's decoder
    // configuration, which evalDCI and KBTVTELS_cc_getLCParams use later. Because of the short
    // circuit it runs for MPEG-4 video alone.
    if (ch->media == 1 && std::strcmp(ch->codecName, "genericVideoCapability") == 0
        && KBTVTELS_cc_readRemoteDci(c, dataType) == KBTVTELS_CC_DCI_NO_PARAMETERS) {
        CC_TRACE(1, "CC: No MPEG decoder info found. Reject channel\n");
        reject_announced(c, ch, h);
        return static_cast<int>(0x90020005);
    }
    return 0;
}

// The start of media on an outgoing channel, once per medium.
void report_started(KBTVTELS_CcContext* c, KBTVTELS_CcChannelContext* ch)
{
    if (!c->callbacks)
        return;
    // Video counts whichever side opened the channel, because a bidirectional channel of the
    // remote also carries this terminal's video. Audio counts only on a channel opened here. The
    // flag is set before the report, so a callback that leads back here cannot cause a second one.
    if (ch->media == 1 && !c->videoStartedReported) {
        c->videoStartedReported = 1;
        (void)report(c, c->callbacks->olcStart, KBTVTELS_CC_IND_TX_VIDEO_ACK);
    } else if (ch->media == 0 && ch->origin && !c->audioStartedReported) {
        c->audioStartedReported = 1;
        (void)report(c, c->callbacks->olcStart, KBTVTELS_CC_IND_TX_AUDIO_ACK);
    }
}

// The remote lists a receive-and-transmit capability for that video codec (MPEG-4 only with an
// H.245 identifier): the master's video in that codec may go both ways.
bool remote_rxtx_video(KBTVTELS_CcContext* c, const char* codec)
{
    // The remote's capability set is wanted only as a node in the stack's value tree, so the two
    // output arrays of the call are passed as null.
    RvPvtNodeId remote = RV_PVT_INVALID_NODEID;
    if (!call(c) || cmCallGetRemoteCapabilities(call(c), nullptr, 0, nullptr, 0, &remote) < 0
        || remote < 0) {
        CC_TRACE(1, "CC: ERROR Remote capabilities not present \n");
        return false;
    }
    HPVT t = Rv3G324mGetValTree(stack(c));
    if (!t) {
        CC_TRACE(1, "CC: ERROR - PVT handle retrieval failed \n");
        return false;
    }
    RvPvtNodeId table = pvtGetNodeIdByPath(t, remote, "capabilityTable");
    if (table < 0) {
        CC_TRACE(1, "CC: ERROR - cap table fetch failed \n");
        return false;
    }
    RvPvtNodeId e = pvtChild(t, table);
    if (e < 0) {
        CC_TRACE(1, "CC: ERROR - cap table child fetch failed\n");
        return false;
    }
    const bool mpeg4 = std::strcmp(codec, "genericVideoCapability") == 0;
    // For H.263 this gives "capability.receiveAndTransmitVideoCapability.h263VideoCapability",
    // looked up under each table entry. Entries that list the codec as receive only or transmit
    // only do not have that path and are passed over.
    const std::string path = std::string("capability.receiveAndTransmitVideoCapability.") + codec;
    for (; e >= 0; e = pvtBrother(t, e)) {
        RvPvtNodeId cap = pvtGetNodeIdByPath(t, e, path.c_str());
        if (cap < 0)
            continue;
        // For a codec other than MPEG-4 the presence of the entry is enough. A generic capability
        // could stand for some other codec, so its identifier is checked as well.
        if (!mpeg4)
            return true;
        // An MPEG-4 capability without an identifier ends the search.
        if (pvtGetNodeIdByPath(t, cap, "capabilityIdentifier.standard") < 0)
            return false;
        // A generic entry with a different standard identifier does not end the search: a later
        // entry may still be the one looked for.
        if (KBTVTELS_cc_isH245Identifier(c, cap))
            return true;
    }
    return false;
}

// What becomes of an incoming video channel against this terminal's own video.
enum class Verdict { accept, conflict, settled };

// An incoming video channel against the video this terminal chose. The slave follows the
// master: a one-way channel in a codec both ends take both ways becomes the codec of its own
// video, opened again; a bidirectional MPEG-4 channel with a real reverse is replaced by one of
// its own (settled: refused already). The master refuses a channel that conflicts with its own
// video (conflict).
Verdict resolve_video_conflict(KBTVTELS_CcContext* c, KBTVTELS_CcChannelContext* ch, HCHAN h)
{
    // nullReverse is read only for a duplex channel. A value of 1 means that the reverse direction
    // carries nothing, so such a channel is in effect one-way; any other value is a real reverse.
    const bool bidirectional = cmChannelIsDuplex(h) != 0;
    RvInt32 nullReverse = 0;
    if (bidirectional)
        (void)cmChannelGetParam(h, 1009, &nullReverse, nullptr);
    // Without a call the status is cmMSError. That is neither slave nor master, so the channel is
    // accepted further down without touching this terminal's own video.
    const int status = call(c) ? cmCallMasterSlaveStatus(call(c)) : cmMSError;
    const bool mpeg4 = std::strcmp(ch->codecName, "genericVideoCapability") == 0;
    const bool differs = std::strcmp(ch->codecName, c->videoDesc.codecName) != 0;
    if (status == cmMSSlave && !c->negotiated && !(bidirectional && mpeg4 && nullReverse != 1)) {
        // The master's video came before this terminal chose its codecs: the choice follows
        // it (KBTVTELS_cc_followMastersVideo).
        ch->bidirectional = bidirectional ? 1 : 0;
        return Verdict::accept;
    }
    if (status == cmMSSlave) {
        if (bidirectional) {
            CC_TRACE(2, "CC: Incoming video channel is duplex \n");
            ch->bidirectional = 1;
            // A duplex MPEG-4 channel with a real reverse would also carry this terminal's video.
            // When there is video to send, the channel is replaced, and settled tells
            // answer_incoming that the refusal has gone out, so it must neither answer nor reject
            // the channel again.
            if (mpeg4 && nullReverse != 1 && c->videoToOpen)
                return KBTVTELS_cc_resolveMpegVideoConflict(c, ch, h) == M4NO_ERROR
                    ? Verdict::settled
                    : Verdict::conflict;
            // The master's channel has an empty reverse, so it cannot carry this terminal's video.
            // If the video chosen here relied on a duplex channel, one is opened separately. A
            // failure is traced and the incoming channel is still accepted, since receiving does
            // not depend on it.
            const bool open = mpeg4
                ? nullReverse == 1 && !c->reverseNull && c->outVideoBidirectional
                : nullReverse == 1 && !c->reverseNull && !c->outVideoOneWay;
            if (open && c->videoToOpen
                && KBTVTELS_cc_openLogicalChannel(c, &c->videoDesc, 1) != M4NO_ERROR)
                CC_TRACE(1, "CC: Failed to open unidirectional logical channel");
            return Verdict::accept;
        }
        bool changed = false;
        // The slave gives up its own codec only when the remote can both receive and transmit the
        // master's one; otherwise the two directions keep different codecs. Example: own choice
        // MPEG-4, the master opens H.263 and lists it for both directions, so videoDesc becomes
        // H.263.
        if (differs && remote_rxtx_video(c, ch->codecName)) {
            CC_TRACE(1, "CC: Slave follows the master's video codec %s\n", ch->codecName);
            KBTVTELS_cc_setCodecName(c->videoDesc.codecName, ch->codecName);
            changed = true;
        }
        ch->bidirectional = 0;
        c->videoDesc.alCode = 2;
        // An MPEG-4 channel has to be opened with the decoder configuration in its parameters, so
        // that is added to videoDesc before the channel is opened below. Failing here refuses the
        // incoming channel as a conflict.
        if (mpeg4 && KBTVTELS_cc_addMpegDecoderConfigInfo(c) != M4NO_ERROR) {
            CC_TRACE(1, "CC: MPEG INFO ADDITION FAILED\n");
            return Verdict::conflict;
        }
        // The own video channel is opened again in two cases: the codec has just changed, or the
        // video was to travel on a duplex channel which the master's one-way channel now rules
        // out.
        if (changed
            || (c->outVideoBidirectional && !c->outVideoOneWay && !c->reverseNull
                && c->videoToOpen)) {
            if (KBTVTELS_cc_openLogicalChannel(c, &c->videoDesc, 0) != M4NO_ERROR) {
                CC_TRACE(1,
                    "CC: Failed to open unidirectional logical channelin "
                    "KBTVTELS_cc_resolveConflictForVideoChannel\n");
                return Verdict::conflict;
            }
            // The new channel needs its entry in the multiplex table.
            (void)Rv3G324mCallSendMultiplexEntryTable(call(c));
        }
        return Verdict::accept;
    }
    if (status != cmMSMaster)
        return Verdict::accept;
    bool reject;
    // One-way channel at the master. If its own video is one-way too, only a different codec
    // conflicts, and only when the chosen codec is one for both directions and there is video to
    // open. If its own video is duplex, the remote's extra channel conflicts whatever its codec.
    if (!bidirectional) {
        if (c->outVideoOneWay || c->reverseNull)
            reject = c->chosenVideoRxTx && differs && c->videoToOpen;
        else
            reject = c->outVideoBidirectional;
    } else {
        // Duplex channel at the master. It is taken when this terminal has no outgoing video
        // channel it could clash with, or when the channel's reverse is empty and the own video is
        // one-way or duplex with an empty reverse. In the other cases it is refused and the
        // master's own channel stands.
        const bool noOutgoing = !c->outVideoOneWay && !c->outVideoBidirectional;
        reject = !(noOutgoing || (nullReverse == 1 && (c->reverseNull || c->outVideoOneWay)));
    }
    if (reject)
        CC_TRACE(1, "CC: Reject reason=MasterSlaveConflict");
    return reject ? Verdict::conflict : Verdict::accept;
}

// An incoming channel offered: a second channel of a medium already received, a rate above
// what this terminal takes, a segmentable audio channel or, at the master, a channel that
// conflicts with the codec it chose is rejected with its cause.
void answer_incoming(KBTVTELS_CcContext* c, KBTVTELS_CcChannelContext* ch, HCHAN h)
{
    CC_TRACE(1, "CC: Incoming channel state offering\n");
    // A cause below 0 means accept. The tests below form a chain in which the first match sets the
    // cause; error is set only for a second channel of a medium, which the engine control hears
    // about as well.
    int cause = -1;
    M4OSA_ERR error = M4NO_ERROR;
    // A channel offered while the call is stopping, resetting or idle is refused outright, before
    // any parameter of it is read or changed.
    if (c->state != KBTVTELS_CC_STATE_STARTING && c->state != KBTVTELS_CC_STATE_IN_CALL) {
        cause = 0;
    } else if (ch->media == 0) {
        (void)cmChannelSetParam(h, 1008, 0, nullptr);
        RvInt32 segmentable = 0;
        (void)cmChannelGetParam(h, 1001, &segmentable, nullptr);
        const bool amr = std::strcmp(ch->codecName, "genericAudioCapability") == 0;
        // audioRxSettled becomes 1 when an incoming audio channel connects and is not cleared when
        // that channel closes, unlike incomingAudioConnected. The cause therefore tells the two
        // cases apart: 3 while the first channel is still there, 0 afterwards.
        if (c->audioRxSettled) {
            cause = c->incomingAudioConnected ? 3 : 0;
            // Chosen codec for both directions, audio to send and a different codec offered: the
            // remote's channel would break the symmetry, so it is refused as a conflict.
            error = (M4OSA_ERR)0x90020007;
        } else if (c->chosenAudioRxTx && c->audioToOpen
            && std::strcmp(ch->codecName, c->audioDesc.codecName) != 0) {
            CC_TRACE(1, "CC: Reject reason=MasterSlaveConflict");
            cause = 10;
        } else if (c->remoteAudioBitRate > (amr ? 12200u : 6300u)) {
            CC_TRACE(1, "CC: Reject reason=insufficientBandwidth");
            cause = 7;
        } else if (segmentable == 1) {
            CC_TRACE(1, "CC: Reject reason=unspecified");
            cause = 0;
        }
    } else if (ch->media == 1) {
        (void)cmChannelSetParam(h, 1008, 0, nullptr);
        const bool mpeg4 = std::strcmp(ch->codecName, "genericVideoCapability") == 0;
        // Same rule as for audio: once incoming video has connected in this call, a further video
        // channel is refused and reported.
        if (c->videoRxSettled) {
            cause = c->incomingVideoConnected ? 3 : 0;
            error = (M4OSA_ERR)0x90020008;
        } else if (mpeg4 && c->remoteVideoIdNotH245) {
            CC_TRACE(1, "CC: Reject reason=unspecified");
            cause = 0;
        } else if (mpeg4 && c->remoteDciReceived && c->callbacks && c->callbacks->evalDCI
            && (c->callbacks->evalDCI(c->ctrlContext, M4NO_ERROR) & 0xFF) != 0) {
            // The engine judged the remote's decoder configuration (it reads it with
            // KBTVTELS_cc_getDCI) and cannot decode it.
            CC_TRACE(1, "CC: Reject reason=unspecified");
            cause = 0;
        } else if (const Verdict v = resolve_video_conflict(c, ch, h); v == Verdict::settled) {
            --c->channelsToConnect; // refused (and replaced) already
            ch->state = cmChannelStateDisconnected;
            return;
        } else if (v == Verdict::conflict) {
            cause = 10;
        } else if (mpeg4 && !c->mpeg4ProfileOk) {
            CC_TRACE(1, "CC: Reject reason=Unspecified");
            cause = 0;
        } else if (mpeg4 && c->remoteMpeg4Above64k) {
            CC_TRACE(1, "CC: Reject reason=insufficientBandwidth");
            cause = 7;
        }
    }
    if (cause < 0) {
        (void)cmChannelAnswer(h);
        return;
    }
    // A refused channel leaves the count and is marked before the rejection is sent. The mark also
    // keeps KBTVTELS_cc_followMastersVideo from adopting the codec of a refused channel.
    --c->channelsToConnect;
    ch->state = cmChannelStateDisconnected;
    (void)cmChannelRejectReason(h, cause);
    if (error != M4NO_ERROR && c->callbacks)
        (void)report(c, c->callbacks->error, error);
}

// The channel list handed to the stack adapter, every channel in the table about to go out.
void mark_in_table(KBTVTELS_CcContext* c)
{
    (void)KBTVTELS_rval_updateLogicalChnlInfo(c->rvalContext, c->channelHead, c->channelTail);
    // The flag is set on incoming channels too, since the whole list is handed over at this point
    // and the table covers it as one.
    for (KBTVTELS_CcChannelContext* ch = c->channelHead; ch; ch = ch->next)
        ch->inTable = 1;
}

// A channel connected: the multiplex table for a further channel, its open report, the start
// of its media once a table covering it was acknowledged, the connection flags, and the call's
// start once all its channels are connected.
void channel_connected(KBTVTELS_CcContext* c, KBTVTELS_CcChannelContext* ch, HCHAN h,
    M4OSA_UInt32 previousMode, int mode)
{
    // A video channel both ways with a real reverse carries the remote's video as well.
    RvInt32 nullReverse = 0;
    // The reverse is asked for only on duplex video. Duplex audio therefore keeps 0 and counts as
    // having a real reverse in the next step, which the video tests below do not look at.
    if (ch->bidirectional && ch->media == 1)
        (void)cmChannelGetParam(h, 1009, &nullReverse, nullptr);
    const bool realReverse = ch->bidirectional && nullReverse != 1;
    // The remote's video has just gone from off to on, so its next picture may depend on ones not
    // received. Asking for an intra picture gives the decoder a starting point. A failure is
    // traced, and the connection is handled as usual.
    if (ch->media == 1 && !ch->origin && previousMode == cmChannelStateModeOff
        && mode == cmChannelStateModeOn && KBTVTELS_cc_sendVideoFastUpdatePicture(c) != M4NO_ERROR)
        CC_TRACE(1,
            "CC: fast update picture command failed "
            "in KBTVTELS_cc_rvcmEvChannelStateChanged\n");
    // With no channel awaited and no mode above off, this event is not a new connection. Counting
    // it would push channelsToConnect below zero.
    if (c->channelsToConnect <= 0 && mode <= cmChannelStateModeOff)
        return;
    ch->state = cmChannelStateConnected;
    --c->channelsToConnect;
    // An audio channel other than the first one opened here is not in the table already sent, so
    // the table goes out again. audioTablePending holds back the report that media has started
    // until on_mes_response sees the new table acknowledged.
    if (ch->media == 0 && ch->origin && ch->lcn != c->firstAudioLcn) {
        (void)Rv3G324mCallSendMultiplexEntryTable(call(c));
        c->audioTablePending = 1;
    } else if (ch->media == 1
        && ((ch->origin && ch->lcn != c->firstVideoLcn) || (!ch->origin && realReverse))) {
        (void)Rv3G324mCallSendMultiplexEntryTable(call(c));
        c->videoTablePending = 1;
    }
    CC_TRACE(1,
        "CC: Channels remaining to get connected"
        "are %d\n",
        c->channelsToConnect);
    // Neither audio nor video: the channel plays no part in the start of the call. A duplex one is
    // reported as an error once, and none of the connection flags is touched.
    if (ch->media > 1) {
        if (c->callbacks && ch->bidirectional && !ch->openReported)
            (void)report(c, c->callbacks->error, (M4OSA_ERR)0x50020019);
        ch->openReported = 1;
        return;
    }
    if (!c->callbacks) {
        ch->openReported = 1;
    } else if (!ch->openReported) {
        ch->openReported = 1;
        if (ch->media == 1 && ch->bidirectional) {
            // A duplex video channel with an empty reverse is one direction, named by its origin.
            // With a real reverse it is two: incoming video is reported in any case, outgoing
            // video only if there is video to send.
            if (!realReverse) {
                (void)report(c, c->callbacks->olc,
                    ch->origin ? KBTVTELS_CC_IND_TX_VIDEO_OPEN : KBTVTELS_CC_IND_RX_VIDEO_OPEN);
            } else {
                if (c->videoToOpen)
                    (void)report(c, c->callbacks->olc, KBTVTELS_CC_IND_TX_VIDEO_OPEN);
                (void)report(c, c->callbacks->olc, KBTVTELS_CC_IND_RX_VIDEO_OPEN);
            }
        } else if (!ch->bidirectional) {
            (void)report(c, c->callbacks->olc, channel_code(ch));
        }
    }
    // Media may go out once the multiplex table covering the channel was acknowledged.
    if (ch->media == 0 && ch->origin && !c->audioTablePending && c->mesSucceeded)
        report_started(c, ch);
    else if (ch->media == 1 && (ch->origin || realReverse) && !c->videoTablePending
        && c->mesSucceeded)
        report_started(c, ch);
    // The connection flags follow the same split as the reports. videoRxSettled goes along with
    // the incoming flag but outlives a close, so that answer_incoming can refuse a later second
    // video channel.
    if (ch->media == 1 && ch->bidirectional) {
        if (realReverse) {
            c->incomingVideoConnected = c->videoRxSettled = 1;
            if (c->videoToOpen)
                c->outgoingVideoConnected = 1;
        } else if (ch->origin) {
            c->outgoingVideoConnected = 1;
        } else {
            c->incomingVideoConnected = c->videoRxSettled = 1;
        }
    } else if (!ch->bidirectional) {
        if (ch->origin)
            (ch->media == 0 ? c->outgoingAudioConnected : c->outgoingVideoConnected) = 1;
        else if (ch->media == 0)
            c->incomingAudioConnected = c->audioRxSettled = 1;
        else
            c->incomingVideoConnected = c->videoRxSettled = 1;
    }
    // The call counts as started when all four directions are connected, or when both incoming
    // ones are and this terminal has neither audio nor video to send. Three connected directions
    // are not enough: the next channel's event runs this test again.
    const bool incoming = c->incomingVideoConnected && c->incomingAudioConnected;
    const bool all = incoming && c->outgoingVideoConnected && c->outgoingAudioConnected;
    const bool nothingToOpen = !c->audioToOpen && !c->videoToOpen;
    if (!(all || (incoming && nothingToOpen)) || c->startReported || !c->callbacks)
        return;
    // The engine takes one start report per call (a second would be refused as out of turn).
    c->startReported = 1;
    // State and flags are settled before the report, because the engine control may call back into
    // call control from inside it and must find the call running.
    c->state = KBTVTELS_CC_STATE_IN_CALL;
    c->answerRemoteTable = 0;
    mark_in_table(c);
    if (all)
        CC_TRACE(1,
            "CC: MES Send in"
            "channelStateConnected \n");
    (void)report(c, c->callbacks->start, M4NO_ERROR);
}

int on_channel_state(HAPPCHAN haChan, HCHAN hsChan, int state, int mode)
{
    KBTVTELS_CcChannelContext* ch = channel_of(haChan);
    if (!ch)
        return 0;
    // The old values are copied before they are overwritten. They decide below whether a Connected
    // event is new or a mode change, and whether video has just been switched on.
    const M4OSA_UInt32 was = ch->state, previousMode = ch->stateMode;
    ch->state = static_cast<M4OSA_UInt32>(state);
    ch->stateMode = static_cast<M4OSA_UInt32>(mode);
    // The stack is asked who opened the channel, since the record may have been created before
    // that was certain. If it cannot say, the value in the record stands.
    RvBool origin = ch->origin ? 1 : 0;
    if (cmChannelGetOrigin(hsChan, &origin) == RV_OK)
        ch->origin = origin ? 1 : 0;
    ch->bidirectional = cmChannelIsDuplex(hsChan) ? 1 : 0;
    auto* c = static_cast<KBTVTELS_CcContext*>(ch->rvalContext->ccContext);
    CC_TRACE(1, "CC: channel %s (%s) state %d mode %d", ch->codecName, ch->origin ? "out" : "in",
        state, mode);
    // The channel is answered or refused inside this event; the Connected state then arrives as an
    // event of its own.
    if (state == cmChannelStateOffering) {
        answer_incoming(c, ch, hsChan);
        return 0;
    }
    if (state == cmChannelStateConnected) {
        // A second Connected event of a channel already counted only updates its mode.
        if (was == cmChannelStateConnected && mode <= cmChannelStateModeOff) {
            if (ch->media == 1 && !ch->origin && previousMode == cmChannelStateModeOff
                && mode == cmChannelStateModeOn
                && KBTVTELS_cc_sendVideoFastUpdatePicture(c) != M4NO_ERROR)
                CC_TRACE(1,
                    "CC: fast update picture command failed "
                    "in KBTVTELS_cc_rvcmEvChannelStateChanged\n");
            return 0;
        }
        channel_connected(c, ch, hsChan, previousMode, mode);
        return 0;
    }
    if (!c->callbacks || ch->media > 1)
        return 0;
    // A close is reported only for a channel whose opening was reported, so the engine control
    // sees the two in pairs. A Disconnected event followed by Idle yields one report, as the first
    // clears openReported.
    if ((state == cmChannelStateDisconnected || state == cmChannelStateIdle) && ch->openReported) {
        ch->openReported = 0;
        RvInt32 nullReverse = 0;
        if (ch->bidirectional && ch->media == 1)
            (void)cmChannelGetParam(hsChan, 1009, &nullReverse, nullptr);
        // Duplex video closes both directions at once, whichever side opened it, so both codes are
        // reported and both flags cleared.
        if (ch->bidirectional && ch->media == 1) {
            (void)report(c, c->callbacks->clc, KBTVTELS_CC_IND_TX_VIDEO_OPEN);
            c->outgoingVideoConnected = 0;
            (void)report(c, c->callbacks->clc, KBTVTELS_CC_IND_RX_VIDEO_OPEN);
            c->incomingVideoConnected = 0;
        } else if (!ch->bidirectional) {
            (void)report(c, c->callbacks->clc, channel_code(ch));
            if (ch->media == 0)
                (ch->origin ? c->outgoingAudioConnected : c->incomingAudioConnected) = 0;
            else
                (ch->origin ? c->outgoingVideoConnected : c->incomingVideoConnected) = 0;
        }
    }
    return 0;
}

// The remote acknowledged (or refused) our multiplex table: the outgoing channels already open
// may start their media.
int on_mes_response(HAPPCALL haCall, HCALL, RvBool success, RvBool validDescriptors)
{
    KBTVTELS_CcContext* c = cc_of(haCall);
    if (!c)
        return 0;
    // A refusal, or a table without valid descriptors, leaves mesSucceeded and the pending flags
    // unchanged: media waiting for this table does not start, and the engine control gets the
    // error.
    if (!success || !validDescriptors) {
        CC_TRACE(1,
            success ? "CC: Multiplex Entry Send (MES) successbut no valid MES descriptors.\n"
                    : "CC: Multiplex Entry Send (MES) Failed \n");
        if (c->callbacks)
            (void)report(c, c->callbacks->error, (M4OSA_ERR)0x90020003);
        return 0;
    }
    // Stays set for the rest of the call. A channel that connects later and needs no new table can
    // then report its media as started directly from channel_connected.
    c->mesSucceeded = 1;
    for (KBTVTELS_CcChannelContext* ch = c->channelHead; ch; ch = ch->next) {
        if (!ch->openReported || !(ch->origin || ch->bidirectional))
            continue;
        // The pending flag is cleared before the start report. report_started keeps its own
        // once-per-medium flags, so a further acknowledgement later in the call reports nothing
        // twice.
        if (ch->media == 1)
            c->videoTablePending = 0;
        else if (ch->media == 0 && ch->origin)
            c->audioTablePending = 0;
        report_started(c, ch);
    }
    CC_TRACE(1, "CC: Multiplex Entry Send (MES) Success! \n");
    return 0;
}

// The remote's multiplex table arrived: ours goes to it once all its channels are here.
int on_multiplex_entry(HAPPCALL haCall, HCALL hsCall)
{
    KBTVTELS_CcContext* c = cc_of(haCall);
    if (!c)
        return 0;
    CC_TRACE(1, "CC: Multiplex Entry procedure has arrived from remote\n");
    // The remote's table came before any channel exists. The request is remembered in
    // answerRemoteTable and nothing is sent, as there is no channel the own table could describe.
    if (!c->channelHead) {
        c->answerRemoteTable = 1;
        return 0;
    }
    for (KBTVTELS_CcChannelContext* ch = c->channelHead; ch; ch = ch->next) {
        // While a channel is still unconnected, the answer is put off if the channel is a duplex
        // one of the remote or if nothing is left to wait for. KBTVTELS_cc_channelsConnected also
        // demands at least one channel that sends.
        if (((!ch->origin && ch->bidirectional) || c->channelsToConnect <= 0)
            && !KBTVTELS_cc_channelsConnected(c)) {
            c->answerRemoteTable = 1;
            return 0;
        }
        if (ch->origin || ch->bidirectional)
            ch->inTable = 1;
    }
    // The own table answers the remote's once: the answer must still be owed, no channel may be
    // awaited and both incoming media must be connected. The flag is cleared before sending, so a
    // further table from the remote does not by itself cause another answer.
    if (c->answerRemoteTable && c->channelsToConnect <= 0 && c->incomingVideoConnected
        && c->incomingAudioConnected) {
        c->answerRemoteTable = 0;
        (void)KBTVTELS_rval_updateLogicalChnlInfo(c->rvalContext, c->channelHead, c->channelTail);
        if (Rv3G324mCallSendMultiplexEntryTable(hsCall) != RV_OK) {
            CC_TRACE(1, "CC: MES Send FAILED in MultiplexEv()\n");
            if (c->callbacks)
                (void)report(c, c->callbacks->error, (M4OSA_ERR)0x90020011);
            return 0;
        }
        for (KBTVTELS_CcChannelContext* ch = c->channelHead; ch; ch = ch->next)
            ch->inTable = 1;
    }
    return 0;
}

int on_master_slave(HAPPCALL haCall, HCALL, RvUint32 terminalType, RvUint32)
{
    KBTVTELS_CcContext* c = cc_of(haCall);
    if (c) {
        // Kept and also passed on as the value of the report: the msdRx slot receives the terminal
        // type, not an error code.
        c->remoteTerminalType = terminalType;
        if (c->callbacks)
            (void)report(c, c->callbacks->msdRx, terminalType);
    }
    return 0;
}

int on_master_slave_status(HAPPCALL haCall, HCALL, RvUint32 status)
{
    KBTVTELS_CcContext* c = cc_of(haCall);
    if (!c)
        return 0;
    if (status == cmMSMaster) {
        CC_TRACE(1, "CC: Terminal is a Master \n");
    } else if (status == cmMSSlave) {
        CC_TRACE(1, "CC: Terminal is a Slave \n");
    } else {
        CC_TRACE(1, "CC: MSD failed. Closing the call \n");
        // The trace speaks of closing the call, but this handler only reports the failure through
        // the start slot; nothing here drops the call.
        if (c->callbacks)
            (void)report(c, c->callbacks->start, (M4OSA_ERR)0x9002000b);
        return 0;
    }
    // Setting 2 sends the vendor identification once the master and slave roles are settled.
    // Setting 1 sends it from on_send_message, when the terminal capability set goes out.
    if (c->vendorIdConfiguration == 2)
        send_vendor_identification(c);
    return 0;
}

int on_capabilities_response(HAPPCALL haCall, HCALL, RvUint32 status)
{
    KBTVTELS_CcContext* c = cc_of(haCall);
    if (!c)
        return 0;
    // Acceptance needs no action, as the channels are opened on the Connected state. A rejection
    // and an unknown status share one report, and the trace alone tells them apart.
    if (status == cmCapAccept) {
        CC_TRACE(1, "CC: Received Capability Accept Message from remote\n");
        return 0;
    }
    if (status == cmCapReject)
        CC_TRACE(1, "CC: Capabilities Reject Received from the remote.Stopping the call.\n");
    else
        CC_TRACE(1, "CC: Unknown capability status message from remote.");
    if (c->callbacks)
        (void)report(c, c->callbacks->start, (M4OSA_ERR)0x9002000a);
    return 0;
}

// A channel message about to go to the remote. Our openLogicalChannel carries the rate of the
// channel as opened (video in 100 bit/s, AMR in kbit/s), G.723.1 without silence suppression
// unless the remote announced it; its reverse parameters tell whether the remote's video takes
// trade-off commands.
std::string message_name(KBTVTELS_CcContext* c, HPVT t, RvPvtNodeId root);

// The channel a message event names, its call and the stack's value tree: 1 when all three are
// there; 0 for a channel we do not know; the stack error, traced, without a value tree.
int channel_message_tree(
    HAPPCHAN haChan, KBTVTELS_CcChannelContext** ch, KBTVTELS_CcContext** c, HPVT* t)
{
    *ch = channel_of(haChan);
    if (!*ch)
        return 0;
    *c = static_cast<KBTVTELS_CcContext*>((*ch)->rvalContext->ccContext);
    *t = Rv3G324mGetValTree(stack(*c));
    if (!*t) {
        CC_TRACE(1, "CC:Failed to get H245 syntax root in the routine send channel message \n");
        return static_cast<int>(KBTVTELS_CC_ERR_STACK);
    }
    return 1;
}

int on_channel_send_message(HAPPCHAN haChan, HCHAN, RvPvtNodeId message)
{
    KBTVTELS_CcChannelContext* ch = nullptr;
    KBTVTELS_CcContext* c = nullptr;
    HPVT t = nullptr;
    // The helper returns 1 to go on; 0 and the stack error are returned to the stack as they are.
    if (const int rc = channel_message_tree(haChan, &ch, &c, &t); rc != 1)
        return rc;
    const std::string name = message_name(c, t, message);
    // A miscellaneous command is only traced, with its type. The steps below concern an outgoing
    // openLogicalChannel, whose tree is changed in place just before it is encoded.
    if (name == "miscellaneousCommand") {
        RvPvtNodeId type
            = pvtChild(t, pvtGetNodeIdByPath(t, message, "command.miscellaneousCommand.type"));
        RvPstFieldId field = -1;
        char kind[64] = {};
        if (type >= 0 && pvtGet(t, type, &field, nullptr, nullptr, nullptr) >= 0)
            (void)pstGetFieldName(cmEmGetH245Syntax(stack(c)), field, sizeof kind, kind);
        CC_TRACE(2, "CC: Misc channel command being sent is -> %s \n", kind);
        return 0;
    }
    CC_TRACE(2, "CC: new channel message sent is -> %s \n", name.c_str());
    if (name != "openLogicalChannel")
        return 0;
    const char* reverse
        = "request.openLogicalChannel.reverseLogicalChannelParameters.dataType.videoData.";
    RvInt32 tsto = 0;
    // Reverse parameters are present only when the channel is opened in both directions. H.263
    // states its trade-off support in a field of its own; a generic capability is taken to support
    // it.
    if (pvtGetNodeIdByPath(t, message, (std::string(reverse) + "h263VideoCapability").c_str())
        >= 0) {
        (void)pvtGetByPath(t, message,
            (std::string(reverse) + "h263VideoCapability.temporalSpatialTradeOffCapability")
                .c_str(),
            nullptr, &tsto, nullptr);
        ch->remoteTstoSupport = tsto == 1 ? 1 : 0;
    } else if (pvtGetNodeIdByPath(
                   t, message, (std::string(reverse) + "genericVideoCapability").c_str())
        >= 0) {
        ch->remoteTstoSupport = 1;
    }
    const std::string forward
        = "request.openLogicalChannel.forwardLogicalChannelParameters.dataType.";
    RvPvtNodeId node = -1;
    if ((node = pvtGetNodeIdByPath(
             t, message, (forward + "videoData.genericVideoCapability").c_str()))
            >= 0
        || (node = pvtGetNodeIdByPath(
                t, message, (forward + "videoData.h263VideoCapability").c_str()))
            >= 0) {
        // The video rate is written as it stands in the record, in units of 100 bit/s: 640 stands
        // for 64 kbit/s.
        if (ch->bitRate > 0) // a record without a rate keeps the configured one
            (void)pvtSetByPath(t, node, "maxBitRate", static_cast<RvInt32>(ch->bitRate), nullptr);
    } else if ((node = pvtGetNodeIdByPath(
                    t, message, (forward + "audioData.genericAudioCapability").c_str()))
        >= 0) {
        // The audio record holds bit/s while the message takes units of 100 bit/s, so 12200 goes
        // out as 122. A value below 100 would divide to 0 and is therefore not written; the
        // configured rate stays.
        if (ch->bitRate >= 100)
            (void)pvtSetByPath(
                t, node, "maxBitRate", static_cast<RvInt32>(ch->bitRate / 100), nullptr);
    } else if ((node = pvtGetNodeIdByPath(t, message, (forward + "audioData.g7231").c_str())) >= 0
        && !c->g7231SilenceSuppression) {
        (void)pvtSetByPath(t, node, "silenceSuppression", 0, nullptr);
    }
    return 0;
}

// A channel message from the remote: its openLogicalChannel tells what it sends, its
// openLogicalChannelReject refuses one of ours.
int on_channel_recv_message(HAPPCHAN haChan, HCHAN, RvPvtNodeId message)
{
    KBTVTELS_CcChannelContext* ch = nullptr;
    KBTVTELS_CcContext* c = nullptr;
    HPVT t = nullptr;
    if (const int rc = channel_message_tree(haChan, &ch, &c, &t); rc != 1)
        return rc;
    RvPvtNodeId h263 = pvtGetNodeIdByPath(t, message,
        "request.openLogicalChannel.forwardLogicalChannelParameters.dataType.videoData."
        "h263VideoCapability");
    if (h263 >= 0) {
        RvInt32 tsto = 0;
        (void)pvtGetByPath(t, h263, "temporalSpatialTradeOffCapability", nullptr, &tsto, nullptr);
        ch->remoteTstoSupport = tsto == 1 ? 1 : 0;
        // If the remote lists both picture sizes, QCIF wins, so at most one of the two flags is
        // set by a message. KBTVTELS_cc_getLCParams reads them when no decoder configuration gives
        // the size.
        if (pvtGetNodeIdByPath(t, h263, "qcifMPI") >= 0)
            ch->remoteQcif = 1;
        else if (pvtGetNodeIdByPath(t, h263, "sqcifMPI") >= 0)
            ch->remoteSqcif = 1;
        return 0;
    }
    RvPvtNodeId mpeg4 = pvtGetNodeIdByPath(t, message,
        "request.openLogicalChannel.forwardLogicalChannelParameters.dataType.videoData."
        "genericVideoCapability");
    if (mpeg4 >= 0) {
        // What the remote's MPEG-4 would need of our decoder: a rate above 64 kbit/s or a
        // profile and level other than simple profile levels 0 and 3 is refused at offering.
        ch->remoteTstoSupport = 1;
        RvInt32 max = 0, profile = -1;
        (void)pvtGetByPath(t, mpeg4, "maxBitRate", nullptr, &max, nullptr);
        // maxBitRate counts in units of 100 bit/s: 640 is exactly 64 kbit/s and passes, 641 is the
        // first value above. The flag is only noted here; answer_incoming acts on it when the
        // channel is offered.
        c->remoteMpeg4Above64k = max >= 641 ? 1 : 0;
        RvPvtNodeId first = pvtChild(t, pvtGetNodeIdByPath(t, mpeg4, "nonCollapsing"));
        // Only the first non-collapsing parameter is looked at, and its value has to be 8 or 1. A
        // missing parameter, or one of another type, fails as well. reset_call_fields sets the
        // flag to 1 at the start of a call.
        if (first < 0
            || pvtGetByPath(t, first, "parameterValue.unsignedMax", nullptr, &profile, nullptr) < 0
            || (profile != 8 && profile != 1))
            c->mpeg4ProfileOk = 0;
        if (pvtGetNodeIdByPath(t, mpeg4, "capabilityIdentifier.standard") >= 0)
            c->remoteVideoIdNotH245 = KBTVTELS_cc_isH245Identifier(c, mpeg4) ? 0 : 1;
        return 0;
    }
    RvPvtNodeId amr = pvtGetNodeIdByPath(t, message,
        "request.openLogicalChannel.forwardLogicalChannelParameters.dataType.audioData."
        "genericAudioCapability");
    if (amr >= 0) {
        RvInt32 max = 0;
        (void)pvtGetByPath(t, amr, "maxBitRate", nullptr, &max, nullptr);
        static const RvInt32 rates[][2] = {{102, 10200}, {475, 4750}, {515, 5150}, {590, 5900},
            {670, 6700}, {740, 7400}, {795, 7950}};
        // The table translates the rate in the message into bit/s, for instance 795 into 7950. A
        // value that is not listed, such as 122 or a missing rate, keeps the default of 12200,
        // which still passes the limit in answer_incoming.
        c->remoteAudioBitRate = 12200;
        for (const auto& r : rates)
            if (r[0] == max)
                c->remoteAudioBitRate = static_cast<M4OSA_UInt32>(r[1]);
        return 0;
    }
    if (pvtGetNodeIdByPath(t, message,
            "request.openLogicalChannel.forwardLogicalChannelParameters.dataType.audioData.g7231")
        >= 0) {
        c->remoteAudioBitRate = 6300;
        return 0;
    }
    RvPvtNodeId cause = pvtGetNodeIdByPath(t, message, "response.openLogicalChannelReject.cause");
    if (pvtGetNodeIdByPath(t, message, "response.openLogicalChannelReject") < 0)
        return 0;
    // The message is a reject of a channel opened here, so that channel is no longer awaited. It
    // is taken off the count before the cause is examined, because a replacement opened below is a
    // new channel.
    --c->channelsToConnect;
    ch->state = cmChannelStateDisconnected; // marks the channel rejected
    if (cause >= 0 && pvtGetNodeIdByPath(t, cause, "masterSlaveConflict") >= 0) {
        CC_TRACE(1, "CC: OLC rejectReason = masterSlaveConflict\n");
        // A conflict over video is not handled further here. Audio is opened anew only if the
        // refused channel was the one-way audio of this terminal.
        if (ch->media != 0 || !c->outAudioOneWay)
            return 0;
        // Our audio refused by the master: take the codec of the master's own audio channel.
        for (KBTVTELS_CcChannelContext* in = c->channelHead; in; in = in->next) {
            if (in->media != 0 || in->state != cmChannelStateConnected
                || !(in->origin == 0 || in->bidirectional))
                continue;
            // Nothing is gained by trying again with the same codec, which was just refused.
            // Clearing outAudioOneWay records that there is no outgoing audio channel and ends the
            // attempt.
            if (in->alCode > 3 || std::strcmp(in->codecName, c->audioDesc.codecName) == 0) {
                c->outAudioOneWay = 0;
                return 0;
            }
            // The refused codec is replaced by the one the master is already sending, with its
            // highest rate: 6300 bit/s for G.723.1 and 12200 for other audio. The new channel then
            // needs a table entry, so the multiplex table is sent again after a successful open.
            KBTVTELS_cc_setCodecName(c->audioDesc.codecName, in->codecName);
            c->audioDesc.bitRate = std::strcmp(in->codecName, "g7231") == 0 ? 6300 : 12200;
            const M4OSA_ERR e = KBTVTELS_cc_openLogicalChannel(c, &c->audioDesc, 0);
            if (e != M4NO_ERROR)
                CC_TRACE(1,
                    "CC: Failed to open unidirectional audio logical channelin "
                    "KBTVTELS_cc_rvcmEvChannelRecvMessage\n");
            else
                (void)Rv3G324mCallSendMultiplexEntryTable(call(c));
            return static_cast<int>(e);
        }
        return 0;
    }
    if (cause >= 0 && pvtGetNodeIdByPath(t, cause, "unsuitableReverseParameters") >= 0) {
        CC_TRACE(1, "CC:OLC rejectReason=unsuitableReverseParameters\n");
        // The flag of the form that was refused is cleared, duplex or one-way.
        // resolve_video_conflict reads both flags to learn what video this terminal still has
        // open, so they must follow the refusal.
        if (ch->bidirectional)
            c->outVideoBidirectional = 0;
        else
            c->outVideoOneWay = 0;
        return 0;
    }
    CC_TRACE(1, "CC: Stopping call as channel reject receivedwith no reason \n");
    if (c->callbacks)
        (void)report(c, c->callbacks->error, (M4OSA_ERR)0x90020006);
    return 0;
}

int on_round_trip(HAPPCALL haCall, HCALL, RvInt32 delay)
{
    KBTVTELS_CcContext* c = cc_of(haCall);
    if (c) {
        c->roundTripDelay = delay;
        // A negative delay means that the measurement failed, and is reported as a stack error.
        // The value is stored either way, for KBTVTELS_cc_getRoundTripDelay.
        if (c->callbacks)
            (void)report(c, c->callbacks->rtd, delay < 0 ? KBTVTELS_CC_ERR_STACK : M4NO_ERROR);
    }
    return 0;
}

int on_user_input(HAPPCALL haCall, HCALL, RvPvtNodeId userInput)
{
    KBTVTELS_CcContext* c = cc_of(haCall);
    if (!c)
        return 0;
    cmUserInputIndication kind = cmUserInputUnknown;
    RvPvtNodeId detail = cmUserInputGetDetail(stack(c), userInput, &kind);
    KBTVTELS_CcUserInput& r = c->received;
    // The previous input is wiped first, so fields that the new kind does not fill read as zero.
    // Reading at most KBTVTELS_CC_UII_SIZE - 1 bytes then leaves the text terminated.
    std::memset(&r, 0, sizeof r);
    if (kind == cmUserInputAlphanumeric) {
        RvInt32 n
            = pvtGetString(Rv3G324mGetValTree(stack(c)), detail, KBTVTELS_CC_UII_SIZE - 1, r.text);
        r.type = 2;
        r.length = n > 0 ? static_cast<M4OSA_UInt32>(n) : 0;
    } else if (kind == cmUserInputNonStandard) {
        cmNonStandardIdentifier id{};
        RvInt32 n = KBTVTELS_CC_UII_SIZE - 1;
        if (cmNonStandardParameterGet(stack(c), detail, &id, r.text, &n) == RV_OK) {
            r.length = n > 0 ? static_cast<M4OSA_UInt32>(n) : 0;
            // The type numbers match those KBTVTELS_cc_sendUserInputData takes: 2 is plain text, 0
            // non-standard data with an object identifier, 1 non-standard data with T.35 codes. A
            // nonzero identifier length tells 0 from 1.
            r.type = id.objectLength ? 0 : 1;
            r.objectIdLength = id.objectLength;
            std::memcpy(r.objectId, id.object, id.objectLength);
            r.t35CountryCode = id.t35CountryCode;
            r.t35Extension = id.t35Extension;
            r.manufacturerCode = id.manufacturerCode;
        }
    } else {
        return 0;
    }
    if (c->callbacks)
        (void)report(c, c->callbacks->indication, KBTVTELS_CC_IND_USER_INPUT);
    return 0;
}

int on_tsto(HAPPCHAN haChan, HCHAN, RvInt32 isCommand, RvInt32 value)
{
    KBTVTELS_CcChannelContext* ch = channel_of(haChan);
    // The stack raises this event for commands and indications alike. Only a command asks this
    // terminal to change its video; an indication is ignored.
    if (!ch || !isCommand)
        return 0;
    auto* c = static_cast<KBTVTELS_CcContext*>(ch->rvalContext->ccContext);
    CC_TRACE(1, "CC: Received TSTO Command. val = %d\n", static_cast<int>(value));
    // Without trade-off support the remote is told so with functionNotSupported. Otherwise the
    // value travels to the engine control in the argument that normally carries an error code.
    if (!c->tstoSupport)
        return static_cast<int>(KBTVTELS_cc_functionNotSupported(c, ch->hsChan));
    if (c->callbacks)
        (void)report(c, c->callbacks->tsto, static_cast<M4OSA_ERR>(value));
    return 0;
}

int on_fast_update_gob(HAPPCHAN haChan, HCHAN hsChan, int, int)
{
    KBTVTELS_CcChannelContext* ch = channel_of(haChan);
    if (!ch)
        return 0;
    auto* c = static_cast<KBTVTELS_CcContext*>(ch->rvalContext->ccContext);
    // Updates of single groups of blocks are not offered, so the remote gets functionNotSupported.
    // Unlike the macroblock form below, this one is also reported to the engine control.
    M4OSA_ERR e = KBTVTELS_cc_functionNotSupported(c, hsChan);
    if (c->callbacks)
        (void)report(c, c->callbacks->error, (M4OSA_ERR)0x50020001);
    return static_cast<int>(e);
}

int on_fast_update_mb(HAPPCHAN haChan, HCHAN hsChan, int, int, int)
{
    KBTVTELS_CcChannelContext* ch = channel_of(haChan);
    if (!ch)
        return 0;
    auto* c = static_cast<KBTVTELS_CcContext*>(ch->rvalContext->ccContext);
    return static_cast<int>(KBTVTELS_cc_functionNotSupported(c, hsChan));
}

// The remote asks to close one of our channels or to loop its media back: refused.
int on_request_close(HAPPCHAN, HCHAN hsChan, int status)
{
    if (status == 0)
        (void)cmChannelRequestCloseReject(hsChan);
    return 0;
}

int on_media_loop(HAPPCHAN haChan, HCHAN hsChan, int status)
{
    KBTVTELS_CcChannelContext* ch = channel_of(haChan);
    if (!ch || status != 0)
        return 0;
    auto* c = static_cast<KBTVTELS_CcContext*>(ch->rvalContext->ccContext);
    return static_cast<int>(KBTVTELS_cc_functionNotSupported(c, hsChan));
}

int on_request_mode(HAPPCALL haCall, HCALL hsCall, int status, RvPvtNodeId)
{
    // A mode request by the remote is turned down as unavailable; other status values need no
    // answer.
    if (status == 0 && cc_of(haCall))
        (void)cmCallRequestModeReject(hsCall, "modeUnavailable");
    return 0;
}

int on_fast_update(HAPPCHAN haChan, HCHAN)
{
    KBTVTELS_CcChannelContext* ch = channel_of(haChan);
    if (!ch)
        return 0;
    auto* c = static_cast<KBTVTELS_CcContext*>(ch->rvalContext->ccContext);
    // The request is passed on as an indication: the engine control has the encoder produce the
    // picture, not this file.
    if (c->callbacks)
        (void)report(c, c->callbacks->indication, KBTVTELS_CC_IND_FAST_UPDATE);
    return 0;
}

int on_max_skew(HAPPCHAN, HCHAN, HAPPCHAN haChan2, HCHAN, RvUint32 skew)
{
    // The event names two channels. The record of the second serves only to find the call control
    // context, so the first handle is not used.
    KBTVTELS_CcChannelContext* ch = channel_of(haChan2);
    if (!ch)
        return 0;
    auto* c = static_cast<KBTVTELS_CcContext*>(ch->rvalContext->ccContext);
    c->remoteSkew = static_cast<M4OSA_Int32>(skew);
    if (c->callbacks)
        (void)report(c, c->callbacks->indication, KBTVTELS_CC_IND_SKEW);
    return 0;
}

// The remote's vendor identification, kept and reported.
void take_vendor_identification(KBTVTELS_CcContext* c, HPVT t, RvPvtNodeId v)
{
    KBTVTELS_CcVendorId& r = c->remoteVendor;
    // Clearing the record first keeps parts of an earlier identification from showing through and
    // supplies the terminating zero of the two texts, which are read with one byte to spare.
    std::memset(&r, 0, sizeof r);
    RvPvtNodeId object = pvtGetNodeIdByPath(t, v, "vendor.object");
    // An object identifier gives kind 0, the H.221 codes kind 1, the same meaning vendorIdKind has
    // for sending. A code missing from the message stays 0.
    if (object >= 0) {
        RvInt32 n = pvtGetString(t, object, sizeof r.objectId, r.objectId);
        r.kind = 0;
        r.objectIdLength = n > 0 ? static_cast<M4OSA_UInt32>(n) : 0;
    } else {
        RvInt32 country = 0, extension = 0, manufacturer = 0;
        pvtGetByPath(t, v, "vendor.h221NonStandard.t35CountryCode", nullptr, &country, nullptr);
        pvtGetByPath(t, v, "vendor.h221NonStandard.t35Extension", nullptr, &extension, nullptr);
        pvtGetByPath(
            t, v, "vendor.h221NonStandard.manufacturerCode", nullptr, &manufacturer, nullptr);
        r.kind = 1;
        r.t35CountryCode = static_cast<M4OSA_UInt8>(country);
        r.t35Extension = static_cast<M4OSA_UInt8>(extension);
        r.manufacturerCode = static_cast<M4OSA_UInt16>(manufacturer);
    }
    // Texts are kept NUL-terminated within their buffers.
    RvPvtNodeId product = pvtGetNodeIdByPath(t, v, "productNumber");
    if (product >= 0)
        (void)pvtGetString(t, product, sizeof r.productNumber - 1, r.productNumber);
    RvPvtNodeId version = pvtGetNodeIdByPath(t, v, "versionNumber");
    if (version >= 0)
        (void)pvtGetString(t, version, sizeof r.version - 1, r.version);
    if (c->callbacks)
        (void)report(c, c->callbacks->indication, KBTVTELS_CC_IND_VENDOR_ID);
}

// The remote's requestMultiplexEntry: the entry numbers asked for (at most 16) are kept, and
// the table goes out again so that its send hook can cut it down to them. A request naming no
// entry is refused.
void take_multiplex_entry_request(KBTVTELS_CcContext* c, HPVT t, RvPvtNodeId request)
{
    KBTVTELS_rval_Context* rv = c->rvalContext;
    // A new request replaces one not yet answered. The bound of 16 in the loop guards
    // requestedEntries; numbers beyond it are dropped.
    rv->requestedEntryCount = 0;
    const RvPvtNodeId numbers = pvtGetNodeIdByPath(t, request, "entryNumbers");
    for (RvPvtNodeId n = numbers >= 0 ? pvtChild(t, numbers) : RV_PVT_INVALID_NODEID;
         n >= 0 && rv->requestedEntryCount < 16; n = pvtBrother(t, n)) {
        RvInt32 v = 0;
        if (pvtGet(t, n, nullptr, nullptr, &v, nullptr) >= 0)
            rv->requestedEntries[rv->requestedEntryCount++] = static_cast<M4OSA_UInt32>(v);
    }
    if (rv->requestedEntryCount > 0) {
        // Set before the table is sent, because on_send_message runs from inside the send and
        // decides by this flag to cut the table down. If the send fails, the flag is taken back;
        // otherwise the next ordinary table would be cut instead.
        rv->answerRequestedEntries = 1;
        if (Rv3G324mCallSendMultiplexEntryTable(call(c)) != RV_OK) {
            CC_TRACE(1, "CC: no multiplex table to answer the remote's request with\n");
            rv->answerRequestedEntries = 0;
        }
        return;
    }
    // Nothing usable was asked for, so a reject is built by hand: the entry numbers echoed, and a
    // cause for each. With an empty list both parts go out empty.
    RvPvtNodeId root = RV_PVT_INVALID_NODEID;
    if (cmBuildMultimediaSystemControlMessage(stack(c), cmMsgEmpty, 0, &root, nullptr) != RV_OK)
        return;
    const RvPvtNodeId reject
        = pvtSetByPath(t, root, "response.requestMultiplexEntryReject", 0, nullptr);
    const RvPvtNodeId echoed
        = reject >= 0 ? pvtSetByPath(t, reject, "entryNumbers", 0, nullptr) : RV_PVT_INVALID_NODEID;
    const RvPvtNodeId causes = reject >= 0
        ? pvtSetByPath(t, reject, "rejectionDescriptions", 0, nullptr)
        : RV_PVT_INVALID_NODEID;
    for (RvPvtNodeId n = numbers >= 0 ? pvtChild(t, numbers) : RV_PVT_INVALID_NODEID;
         n >= 0 && echoed >= 0 && causes >= 0; n = pvtBrother(t, n)) {
        RvInt32 v = 0;
        (void)pvtGet(t, n, nullptr, nullptr, &v, nullptr);
        (void)pvtAdd(t, echoed, -1, v, nullptr, nullptr);
        const RvPvtNodeId d = pvtAdd(t, causes, -1, 0, nullptr, nullptr);
        (void)pvtSetByPath(t, d, "multiplexTableEntryNumber", v, nullptr);
        (void)pvtSetByPath(t, d, "cause.unspecifiedCause", 0, nullptr);
    }
    if (Rv3G324mCallSendMessage(call(c), root) != RV_OK)
        CC_TRACE(1, "CC: requestMultiplexEntryReject not sent\n");
    (void)pvtDelete(t, root);
}

// Our multiplex table is about to go out while the remote's requested entries are to be
// answered: it is replaced by an acknowledgement of the entries the table holds and a table of
// just those. Returns 1 when the full table is to be kept back.
int answer_requested_entries(KBTVTELS_CcContext* c, HPVT t, RvPvtNodeId message)
{
    KBTVTELS_rval_Context* rv = c->rvalContext;
    // Cleared first. The cut-down table sent below is a multiplexEntrySend too and passes through
    // on_send_message again; with the flag still set it would be taken apart a second time.
    rv->answerRequestedEntries = 0;
    const RvPvtNodeId table
        = pvtGetNodeIdByPath(t, message, "request.multiplexEntrySend.multiplexEntryDescriptors");
    if (table < 0)
        return 0;
    RvPvtNodeId ackRoot = RV_PVT_INVALID_NODEID;
    if (cmBuildMultimediaSystemControlMessage(stack(c), cmMsgEmpty, 0, &ackRoot, nullptr) != RV_OK)
        return 0;
    const RvPvtNodeId acked
        = pvtSetByPath(t, ackRoot, "response.requestMultiplexEntryAck.entryNumbers", 0, nullptr);
    // The reduced list gets a root of its own, built on the syntax KBTVTELS_cc_start prepared for
    // this purpose. Both this tree and the acknowledgement are deleted at the end, whether or not
    // they were sent.
    const RvPvtNodeId reduced = pvtAddRoot(t, c->mesSyntax, 0, nullptr);
    int found = 0;
    // The requested numbers in the order the remote gave them, each with its descriptor.
    for (M4OSA_UInt32 k = 0; k < rv->requestedEntryCount && acked >= 0 && reduced >= 0; ++k) {
        for (RvPvtNodeId d = pvtChild(t, table); d >= 0; d = pvtBrother(t, d)) {
            RvInt32 number = -1;
            pvtGetByPath(t, d, "multiplexTableEntryNumber", nullptr, &number, nullptr);
            if (number < 0 || static_cast<M4OSA_UInt32>(number) != rv->requestedEntries[k])
                continue;
            // The descriptor is copied into the reduced list and its number into the
            // acknowledgement, so the two stay in step. Requested 3, 9, 1 with a table holding 1,
            // 2, 3 gives found = 2 and the order 3, 1; 9 is left out.
            if (pvtAddTree(t, reduced, t, d) >= 0
                && pvtAdd(t, acked, -1, number, nullptr, nullptr) >= 0)
                ++found;
            break;
        }
    }
    int keepBack = 0;
    if (found > 0) {
        // Set as soon as one entry matched, even if a send below fails: the full table is then
        // held back in any case, as the remote asked for part of it.
        keepBack = 1;
        if (Rv3G324mCallSendMessage(call(c), ackRoot) != RV_OK)
            CC_TRACE(1, "CC: requestMultiplexEntryAck not sent\n");
        else if (cmCallMultiplexEntrySend(call(c), reduced) != RV_OK)
            CC_TRACE(1, "CC: the requested multiplex entries were not sent\n");
    } else {
        // None of the entries asked for is in our table: the full table answers instead.
        CC_TRACE(1, "CC: the remote asked for multiplex entries we do not have\n");
    }
    (void)pvtDelete(t, ackRoot);
    if (reduced >= 0)
        (void)pvtDelete(t, reduced);
    return keepBack;
}

// The kind of a MultimediaSystemControlMessage: the name of the choice under its request,
// response, command or indication.
std::string message_name(KBTVTELS_CcContext* c, HPVT t, RvPvtNodeId root)
{
    // Two steps down the tree: the root's child is request, response, command or indication, and
    // the child of that is the message. For request.openLogicalChannel the result is
    // "openLogicalChannel". If a step fails the name is empty, which matches none of the names the
    // callers compare with.
    RvPvtNodeId kind = pvtChild(t, root);
    RvPvtNodeId msg = kind >= 0 ? pvtChild(t, kind) : RV_PVT_INVALID_NODEID;
    RvPstFieldId field = -1;
    if (msg < 0 || pvtGet(t, msg, &field, nullptr, nullptr, nullptr) < 0)
        return {};
    char name[64] = {};
    if (pstGetFieldName(cmEmGetH245Syntax(stack(c)), field, sizeof name, name) < 0)
        return {};
    return name;
}

// Every H.245 message received: 1 makes the stack ignore it.
int on_receive_message(HAPPCALL haCall, HCALL, RvPvtNodeId message)
{
    KBTVTELS_CcContext* c = cc_of(haCall);
    if (!c)
        return 0;
    HPVT t = Rv3G324mGetValTree(stack(c));
    const std::string name = message_name(c, t, message);
    CC_TRACE(2, "CC: new message received <- %s on H245\n", name.c_str());
    if (name == "vendorIdentification") {
        take_vendor_identification(
            c, t, pvtGetNodeIdByPath(t, message, "indication.vendorIdentification"));
    } else if (name == "flowControlCommand") {
        // The rate limit asked for is not applied. The remote is told that the function is not
        // supported, and the message still goes on to the stack.
        if (KBTVTELS_cc_functionNotSupported(c, nullptr) != M4NO_ERROR) {
            CC_TRACE(1, "CC: Failed to send the functionNotSupported msg\n");
            CC_TRACE(1, "CC: for the incomming flow control command\n");
        }
    } else if (name == "h223MultiplexReconfiguration") {
        if (!c->muxReconfigurationSupport) {
            if (KBTVTELS_cc_functionNotSupported(c, nullptr) != M4NO_ERROR) {
                CC_TRACE(1, "CC: Failed to send the functionNotSupported msg\n");
                CC_TRACE(1, "CC: for the incomming mux level change command\n");
            }
            // Keeps the stack from changing the multiplex level, which this terminal has just
            // declined. With support configured, the message passes and the stack acts on it.
            return 1;
        }
    } else if (name == "endSessionCommand") {
        // Read by on_send_message: once the remote has ended the session, an own end of session or
        // channel close is pointless and is kept back.
        c->endSessionReceived = 1;
    } else if (name == "requestMultiplexEntry") {
        take_multiplex_entry_request(
            c, t, pvtGetNodeIdByPath(t, message, "request.requestMultiplexEntry"));
    }
    return 0;
}

// Every H.245 message about to be sent: 1 keeps it back.
int on_send_message(HAPPCALL haCall, HCALL, RvPvtNodeId message)
{
    KBTVTELS_CcContext* c = cc_of(haCall);
    if (!c)
        return 0;
    HPVT t = Rv3G324mGetValTree(stack(c));
    const std::string name = message_name(c, t, message);
    if (name == "closeLogicalChannel") {
        // KBTVTELS_cc_stop and KBTVTELS_cc_reset clear closingAllowed: when the whole call goes
        // down, its channels are not closed one by one.
        if (c->endSessionReceived || !c->closingAllowed)
            return 1;
        // A channel closing while the call is starting or running was not asked for by a stop, so
        // it is reported through the start slot before the message goes out.
        if ((c->state == KBTVTELS_CC_STATE_STARTING || c->state == KBTVTELS_CC_STATE_IN_CALL)
            && c->callbacks)
            (void)report(c, c->callbacks->start, (M4OSA_ERR)0x90020008);
    } else if (name == "endSessionCommand") {
        if (c->endSessionReceived)
            return 1;
    } else if (name == "terminalCapabilitySet") {
        if (c->vendorIdConfiguration == 1)
            send_vendor_identification(c);
    } else if (name == "terminalCapabilitySetRelease") {
        if (c->callbacks)
            (void)report(c, c->callbacks->start, (M4OSA_ERR)0x90020013);
    } else if (name == "multiplexEntrySend") {
        // Both conditions matter: an ordinary table passes, and one meant for the remote's request
        // is kept back only if a cut-down table took its place. When none of the requested entries
        // exists, the full table goes out after all.
        if (c->rvalContext->answerRequestedEntries && answer_requested_entries(c, t, message))
            return 1;
    }
    CC_TRACE(2, "CC: new message sent -> %s on h245\n", name.c_str());
    return 0;
}

// The origin has to match exactly. A duplex channel opened by the remote has origin 0 and is not
// found as an outgoing one, though it may carry outgoing video; callers that care test
// bidirectional themselves.
KBTVTELS_CcChannelContext* connected(KBTVTELS_CcContext* c, M4OSA_Int32 media, M4OSA_UInt32 origin)
{
    for (KBTVTELS_CcChannelContext* ch = c->channelHead; ch; ch = ch->next)
        if (ch->media == media && ch->origin == origin && ch->state == cmChannelStateConnected)
            return ch;
    return nullptr;
}

// A video fast update to the remote's video: at most one a second.
M4OSA_ERR internal_fast_update(KBTVTELS_CcContext* c)
{
    const M4OSA_UInt32 now = c->clock ? static_cast<M4OSA_UInt32>(c->clock(nullptr)) : 0;
    // Either the flag or a connected incoming channel will do, as the flag covers duplex channels
    // and the search covers a channel whose flag is not yet set.
    if (!c->incomingVideoConnected && !connected(c, 1, 0)) {
        CC_TRACE(1, "CC: VideoFastUpdate Called In Invalid State\n");
        return M4ERR_STATE;
    }
    // The clock is in milliseconds: requests 1000 ms apart count as too close, 1001 ms passes. The
    // unsigned difference stays right when the clock wraps. A request that comes too soon is
    // dropped and still returns success, so the caller does not treat it as an error.
    if (now - c->lastFastUpdate < 1001) {
        CC_TRACE(1, "CC: Not allowed to send VIDEOFASTUPDATE Command");
        CC_TRACE(1, "CC: Reason:- trying to send more than one VFU req in one sec\n");
        c->lastFastUpdate = now;
        return M4NO_ERROR;
    }
    c->lastFastUpdate = now;
    KBTVTELS_CcChannelContext* ch = c->channelHead;
    for (; ch; ch = ch->next)
        if (ch->media == 1 && ch->state == cmChannelStateConnected
            && (ch->origin == 0 || ch->bidirectional))
            break;
    if (!ch) {
        CC_TRACE(1, "CC: Error in sending VIDEOFASTUPDATE Command");
        CC_TRACE(1, "CC: Reason:- Couldn't find the channel\n");
        return M4NO_ERROR;
    }
    if (cmChannelVideoFastUpdatePicture(ch->hsChan) != RV_OK) {
        CC_TRACE(
            1, "CC: Error in sending VIDEOFASTUPDATE Commandin the routine sendVideoFastUpdate\n");
        return KBTVTELS_CC_ERR_STACK;
    }
    return M4NO_ERROR;
}

// The stack's call and the records of its channels are released once it has gone idle, or
// when a new call starts.
void release_call(KBTVTELS_CcContext* c)
{
    // Works on any state of the context and may run twice: the Idle event, KBTVTELS_cc_runLoop and
    // KBTVTELS_cc_start all call it. Once hCall is null, only the records and the command queue
    // are cleared.
    if (c->rvalContext && c->rvalContext->hCall) {
        StackEntry entry(c);
        (void)Rv3G324mCallDestruct(c->rvalContext->hCall);
        c->rvalContext->hCall = nullptr;
    }
    // The records go after the stack call, because the stack holds them as its channel handles and
    // may still raise channel events while the call is being destructed.
    free_channels(c);
    (void)KBTVTELS_cc_flushCommandFifo(c);
}

M4OSA_ERR push(KBTVTELS_CcContext* c, M4OSA_UInt32 command, M4OSA_UInt32 value,
    KBTVTELS_CcUserInput* userInput = nullptr)
{
    // A ring buffer in which equal indices mean empty. One slot is therefore left unused, and a
    // ring of KBTVTELS_CC_FIFO_SIZE slots holds one command fewer; filling the last one would make
    // a full ring look empty.
    M4OSA_UInt32 next = (c->fifoWrite + 1) % KBTVTELS_CC_FIFO_SIZE;
    if (next == c->fifoRead) {
        CC_TRACE(1, "CC: command FIFO full, command %u dropped", command);
        // The queue owns userInput from the moment push is called. A dropped command frees it
        // here, so the caller must not touch it again after either result.
        M4OSA_free(userInput);
        return KBTVTELS_CC_ERR_STACK;
    }
    c->fifo[c->fifoWrite] = KBTVTELS_CcCommand{command, value, userInput};
    c->fifoWrite = next;
    return M4NO_ERROR;
}

// The per-call fields, as a call starts.
void reset_call_fields(KBTVTELS_CcContext* c)
{
    // These values must be in place before the first event of the new call, since the handlers add
    // to them or test them. fastCallSetup and the reported multiplex level are not part of the set
    // and carry over.
    c->channelsToConnect = 0;
    c->closingAllowed = 1;
    c->endSessionReceived = 0;
    c->muxSyncLost = 0;
    c->mesSucceeded = 0;
    // Assumed good until an MPEG-4 channel of the remote says otherwise in
    // on_channel_recv_message.
    c->mpeg4ProfileOk = 1;
    c->remoteMpeg4Above64k = 0;
    c->remoteVideoIdNotH245 = 0;
    c->audioStartedReported = c->videoStartedReported = 0;
    c->audioTablePending = c->videoTablePending = 0;
    c->outgoingAudioConnected = c->outgoingVideoConnected = 0;
    c->startReported = 0;
    // Starts as owed: the remote's first multiplex table is answered with the own one, unless
    // channel_connected has taken over by then and cleared the flag.
    c->answerRemoteTable = 1;
    c->lastFastUpdate = 0;
    c->negotiated = 0;
    c->negotiation = M4NO_ERROR;
    // Both media are to be sent unless the negotiation decides against one. channel_connected
    // reads these flags to know whether the call can start with incoming channels alone.
    c->audioToOpen = c->videoToOpen = 1;
    c->firstAudioMarker = c->firstVideoMarker = 1;
    c->firstAudioLcn = c->firstVideoLcn = 0;
    c->chosenAudioRxTx = c->chosenVideoRxTx = c->remoteFirstRxTx = 0;
    c->incomingAudioConnected = c->incomingVideoConnected = 0;
    c->audioRxSettled = c->videoRxSettled = 0;
    c->outVideoOneWay = c->outVideoBidirectional = c->outAudioOneWay = c->reverseNull = 0;
    c->remoteVideoAl2 = c->remoteVideoAl3 = 0;
    c->remoteAl2SduSize = c->remoteAl3SduSize = 0;
    c->remoteMpeg4MaxRate = c->remoteH263MaxRate = c->remoteAmrMaxRate = 0;
    c->remoteH263Tsto = c->remoteQcif = c->remoteSqcif = 0;
    c->amrCollapsing = c->g7231Frames = 0;
    c->g7231SilenceSuppression = 0;
    c->remoteAudioBitRate = 0;
    c->remoteDciLength = 0;
    c->remoteDciReceived = 0;
    c->remoteDciMaxRate = 0;
    if (c->rvalContext) {
        // A table request left from the previous call would otherwise cut down the first table of
        // the new one.
        c->rvalContext->requestedEntryCount = 0;
        c->rvalContext->answerRequestedEntries = 0;
    }
    // Placeholders until codecs are chosen. "nocodec" equals no codec name of the remote, so a
    // comparison made too early counts as different.
    c->videoDesc = KBTVTELS_CcChannelDesc{1, 2, 0, 512, "nocodec", 400};
    c->audioDesc = KBTVTELS_CcChannelDesc{0, 2, 7, 0, "nocodec", 122};
}

} // namespace

// The handlers are private to this file, and this is the one place that hands them out. Slots not
// named here keep what the caller put in them, so the caller has to clear the tables beforehand.
void KBTVTELS_cc_fillEventTables(KBTVTELS_CcContext* c)
{
    c->callEvents.Rv3G324mEvCallStateChanged = on_call_state;
    c->callEvents.Rv3G324mEvCallReceiveMessage = on_receive_message;
    c->callEvents.Rv3G324mEvCallSendMessage = on_send_message;
    c->channelEvents.cmEvChannelVideoFastUpdateGOB = on_fast_update_gob;
    c->channelEvents.cmEvChannelVideoFastUpdateMB = on_fast_update_mb;
    c->channelEvents.cmEvChannelRequestCloseStatus = on_request_close;
    c->channelEvents.cmEvChannelMediaLoopStatus = on_media_loop;
    c->controlEvents.cmEvCallRequestMode = on_request_mode;
    c->channelEvents.cmEvChannelStateChanged = on_channel_state;
    c->channelEvents.cmEvChannelMaxSkew = on_max_skew;
    c->channelEvents.cmEvChannelParameters = on_channel_parameters;
    c->channelEvents.cmEvChannelVideoFastUpdatePicture = on_fast_update;
    c->channelEvents.cmEvChannelTSTO = on_tsto;
    c->channelEvents.cmEvChannelHandle = on_channel_handle;
    c->channelEvents.cmEvChannelRecvMessage = on_channel_recv_message;
    c->channelEvents.cmEvChannelSendMessage = on_channel_send_message;
    c->controlEvents.cmEvCallCapabilitiesResponse = on_capabilities_response;
    c->controlEvents.cmEvCallMultiplexEntryResponse = on_mes_response;
    c->controlEvents.cmEvCallMultiplexEntry = on_multiplex_entry;
    c->controlEvents.cmEvCallNewChannel = on_new_channel;
    c->controlEvents.cmEvCallMasterSlaveStatus = on_master_slave_status;
    c->controlEvents.cmEvCallRoundTripDelay = on_round_trip;
    c->controlEvents.cmEvCallUserInput = on_user_input;
    c->controlEvents.cmEvCallMasterSlave = on_master_slave;
}

// Gives the rest of call control access to the release, which itself stays private to this file.
void KBTVTELS_cc_releaseCall(KBTVTELS_CcContext* c) { release_call(c); }

M4OSA_ERR KBTVTELS_cc_flushCommandFifo(KBTVTELS_CcContext* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    // All slots are visited, not just those between the two indices. That frees nothing twice,
    // because KBTVTELS_cc_runLoop empties a slot when it takes the command out.
    for (KBTVTELS_CcCommand& cmd : c->fifo) {
        M4OSA_free(cmd.userInput);
        cmd = KBTVTELS_CcCommand{};
    }
    c->fifoRead = c->fifoWrite = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_functionNotSupported(KBTVTELS_CcContext* c, HCHAN hsChan)
{
    if (!c || !c->rvalContext || !call(c))
        return KBTVTELS_CC_ERR_NO_CALL;
    RvPvtNodeId root = -1, message = -1;
    // Without a channel the message is built for channel number 0; on_receive_message uses this
    // form for messages that concern the whole call.
    const int lcn = hsChan ? cmChannelGetNumber(hsChan) : 0;
    if (cmBuildMultimediaSystemControlMessage(
            stack(c), cmMsgFunctionNotSupported, lcn, &root, &message)
        != RV_OK)
        return KBTVTELS_CC_ERR_STACK;
    HPVT t = Rv3G324mGetValTree(stack(c));
    // From here the message tree exists and has to be deleted on both outcomes, so a failure is
    // noted in result instead of returning at once.
    M4OSA_ERR result = M4NO_ERROR;
    if (pvtSetByPath(t, message, "cause.unknownFunction", 0, nullptr) < 0
        || Rv3G324mCallSendMessage(call(c), root) != RV_OK)
        result = KBTVTELS_CC_ERR_STACK;
    (void)pvtDelete(t, root);
    return result;
}

M4OSA_ERR KBTVTELS_cc_createLogicalChannel(
    KBTVTELS_CcContext* c, HCHAN hsChan, M4OSA_UInt32 origin, KBTVTELS_CcChannelContext** record)
{
    *record = nullptr;
    auto* ch = static_cast<KBTVTELS_CcChannelContext*>(
        M4OSA_malloc(sizeof(KBTVTELS_CcChannelContext), kCcCore, "pCcChannelContext"));
    if (!ch)
        return M4ERR_ALLOC;
    // Handlers rely on the zeroed record: the empty codecName marks a channel whose parameters
    // have not come yet, and openReported and inTable start cleared.
    std::memset(ch, 0, sizeof *ch);
    ch->hsChan = hsChan;
    ch->origin = origin;
    // Not known yet. The value differs from audio (0) and video (1), so an unclassified channel is
    // not taken for either.
    ch->media = -1;
    ch->state = cmChannelStateIdle;
    ch->rvalContext = c->rvalContext;
    // Appended at the tail, so the list keeps the order in which channels appeared; searches that
    // stop at the first match therefore find the oldest. The list owns the record until
    // KBTVTELS_cc_freeLogicalChannel or the release of the call.
    ch->prev = c->channelTail;
    if (c->channelTail)
        c->channelTail->next = ch;
    else
        c->channelHead = ch;
    c->channelTail = ch;
    ++c->channelCount;
    (void)KBTVTELS_rval_updateLogicalChnlInfo(c->rvalContext, c->channelHead, c->channelTail);
    *record = ch;
    return M4NO_ERROR;
}

M4OSA_UInt32 KBTVTELS_cc_channelsConnected(KBTVTELS_CcContext* c)
{
    // Two conditions: no channel in the list is unconnected, and at least one carries data from
    // this terminal. An empty list gives 0, as does a list of incoming one-way channels, since
    // there would be nothing for a multiplex table to describe.
    bool sending = false;
    for (KBTVTELS_CcChannelContext* ch = c->channelHead; ch; ch = ch->next) {
        if (ch->state != cmChannelStateConnected)
            return 0;
        sending = sending || ch->origin || ch->bidirectional;
    }
    return sending ? 1 : 0;
}

M4OSA_ERR KBTVTELS_cc_freeLogicalChannel(KBTVTELS_CcContext* c, KBTVTELS_CcChannelContext* ch)
{
    if (!ch)
        return KBTVTELS_CC_ERR_NULL_CONTEXT;
    (ch->prev ? ch->prev->next : c->channelHead) = ch->next;
    (ch->next ? ch->next->prev : c->channelTail) = ch->prev;
    // The record is already out of the list when the adapter is updated and the stack closes the
    // channel, so nothing that walks the list during the close meets it.
    if (c->channelCount > 0)
        --c->channelCount;
    (void)KBTVTELS_rval_updateLogicalChnlInfo(c->rvalContext, c->channelHead, c->channelTail);
    M4OSA_ERR result = M4NO_ERROR;
    // A failed close is returned, but the record is freed all the same: it has left the list, and
    // nobody else would free it.
    if (ch->hsChan && cmChannelClose(ch->hsChan) != RV_OK) {
        CC_TRACE(1, "CC: Failed to close logical channel in KBTVTELS_cc_freeLogicalChannel \n");
        result = KBTVTELS_CC_ERR_NO_CALL;
    }
    M4OSA_free(ch);
    return result;
}

M4OSA_ERR KBTVTELS_cc_start(
    KBTVTELS_CcContext* c, KBTVTELS_CcDecoderConfig* decoderConfig, const KBTVTELS_callParams* p)
{
    if (c) {
        // The encoder's decoder configuration; a longer one than the buffer is not kept.
        c->localDciLength = 0;
        if (decoderConfig && decoderConfig->buffer
            && decoderConfig->length <= KBTVTELS_CC_DCI_SIZE) {
            std::memcpy(c->localDci, decoderConfig->buffer, decoderConfig->length);
            c->localDciLength = decoderConfig->length;
        }
    }
    // The buffer passes to this function whatever the outcome, even without a context or
    // parameters. It is freed once and the pointer cleared, so the caller cannot free it again.
    if (decoderConfig) {
        M4OSA_free(decoderConfig->buffer);
        decoderConfig->buffer = nullptr;
    }
    if (!c || !p)
        return M4ERR_PARAMETER;
    // The defaults come before the preferences; the other way round they would wipe what
    // KBTVTELS_cc_setPrefParams has just stored.
    reset_call_fields(c);
    KBTVTELS_cc_setPrefParams(c, p);
    if (!c->rvalContext || !stack(c))
        return KBTVTELS_CC_ERR_NO_CALL;
    // Clears away a call that is still there, for example one whose start failed after its
    // construction. It also empties the command queue, so the new call begins without old
    // commands.
    release_call(c);
    StackEntry entry(c);
    HCALL h = nullptr;
    if (Rv3G324mCallConstruct(stack(c), reinterpret_cast<HAPPCALL>(c->rvalContext), &h) != RV_OK
        || !h) {
        CC_TRACE(1, "CC: Rv3G324mCallConstruct failed");
        return KBTVTELS_CC_ERR_STACK;
    }
    // Stored before anything else is set, because the event handlers and helpers reach the call
    // through the adapter context and would otherwise find none.
    c->rvalContext->hCall = h;
    // Descriptor lists cut from our multiplex table for the remote's requests.
    c->mesSyntax
        = pstConstruct(cmEmGetH245Syntax(stack(c)), "MultiplexEntrySend.multiplexEntryDescriptors");
    c->txVideoCodec = p->txVideoCodec;
    c->txMediaMode = p->txMediaMode;
    c->callEnded = 0;
    c->startReported = 0;
    c->roundTripDelay = 0;
    c->remoteSkew = 0;
    std::memset(&c->remoteVendor, 0, sizeof c->remoteVendor);
    // This and the following required settings end the start when refused. The constructed call
    // then stays in hCall and the state is unchanged; the next start releases it.
    if (Rv3G324mCallSetParam(h, Rv3G324mCallParamMultipleMessagesInPdu, 1) != RV_OK) {
        CC_TRACE(1, "CC: Setting multiple h245 msgs in a PDU failed\n");
        return KBTVTELS_CC_ERR_STACK;
    }
    // WNSRP is optional: a refusal is traced and the call goes on without it. The
    // Connected-channels event later traces whether it was really used.
    if (c->fastCallSetup) {
        if (Rv3G324mCallSetParam(h, Rv3G324mCallParamWnsrp, 1) != RV_OK)
            CC_TRACE(1, "CC: Setting WNSRP Mode For Transmission Failed\n");
        else
            CC_TRACE(2, "CC: Successfully SET WNSRP MODE\n");
    }
    // Level synchronisation gives up after 13 s; control frames are not repeated blindly.
    if (Rv3G324mCallSetParam(h, Rv3G324mCallParamMuxLevelSyncTimeout, 13000) != RV_OK) {
        CC_TRACE(1, "CC: Setting Mux-level Sync timeout failed\n");
        return KBTVTELS_CC_ERR_STACK;
    }
    if (Rv3G324mCallSetParam(h, Rv3G324mCallParamNsrpRetransmissions, 0) != RV_OK) {
        CC_TRACE(1, "CC: Setting NSRP/WNSRP retransmissions failed\n");
        return KBTVTELS_CC_ERR_STACK;
    }
    if (Rv3G324mCallSetStreamingBuffer(h, nullptr, 1024) != RV_OK) {
        CC_TRACE(1, "CC: Rv3G324mCallSetStreamingBuffer failed in cc_start\n");
        return KBTVTELS_CC_ERR_STACK;
    }
    (void)Rv3G324mCallSetMuxLevel(h, static_cast<int>(p->muxLevel), 160);
    // The preferred codecs go first in the capability set the call is about to send.
    (void)KBTVTELS_cc_setAudioPrefParams(c, p);
    (void)KBTVTELS_cc_setVideoPrefParams(c, p);
    // The settings above come first, because opening the call begins the exchange with the remote
    // that they govern.
    if (Rv3G324mCallOpen(h) != RV_OK) {
        CC_TRACE(1, "CC: the stack refused to open the call");
        return KBTVTELS_CC_ERR_STACK;
    }
    c->state = KBTVTELS_CC_STATE_STARTING;
    // Pending means that the call is under way, not that it is up. The outcome comes later through
    // the start callback, as success from channel_connected or as an error from one of the event
    // handlers.
    return KBTVTELS_CC_PENDING;
}

M4OSA_ERR KBTVTELS_cc_stop(KBTVTELS_CcContext* c, M4OSA_UInt32 linkGone)
{
    if (!c)
        return M4ERR_PARAMETER;
    // Stopping when there is no call is a success without any callback, so the engine control must
    // not wait for a hang-up report after M4NO_ERROR.
    if (c->state == KBTVTELS_CC_STATE_INIT || c->state == KBTVTELS_CC_STATE_IDLE || !call(c))
        return M4NO_ERROR;
    // The multiplexer acts on the flag at its next transmit step: it drops the call, or reports
    // the circuit as gone; the end comes back as the Idle call state.
    c->closingAllowed = 0;
    c->remoteDciReceived = 0;
    (void)KBTVTELS_cc_flushCommandFifo(c); // commands queued for this call never reach the next
    // linkGone chooses which flag the multiplexer sees. If that flag was not supplied, the call is
    // dropped directly, also in the case of a lost link.
    M4OSA_Bool* flag = linkGone ? c->linkGoneFlag : c->dropFlag;
    if (flag)
        *flag = 1;
    else if (Rv3G324mCallDrop(call(c)) != RV_OK)
        return KBTVTELS_CC_ERR_STACK;
    c->state = KBTVTELS_CC_STATE_STOPPING;
    return KBTVTELS_CC_PENDING;
}

M4OSA_ERR KBTVTELS_cc_reset(KBTVTELS_CcContext* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->lastFastUpdate = 0;
    // A second reset while the first is still running is refused, so that one reset yields one
    // report.
    if (c->state == KBTVTELS_CC_STATE_RESETTING)
        return M4ERR_STATE;
    (void)KBTVTELS_cc_flushCommandFifo(c);
    if (c->dropFlag)
        *c->dropFlag = 1;
    if (call(c) && !c->callEnded
        && (c->state == KBTVTELS_CC_STATE_STARTING || c->state == KBTVTELS_CC_STATE_IN_CALL
            || c->state == KBTVTELS_CC_STATE_STOPPING)) {
        // The state is set before the drop, because the Idle event reads it to choose the reset
        // slot, and the stack raises its events from inside the calls made to it.
        c->state = KBTVTELS_CC_STATE_RESETTING;
        c->closingAllowed = 0;
        if (!c->dropFlag) {
            StackEntry entry(c);
            (void)Rv3G324mCallDrop(call(c));
        }
        return KBTVTELS_CC_PENDING;
    }
    // No live call to wait for: the reset is complete at once and no callback follows.
    c->state = KBTVTELS_CC_STATE_INIT;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_runLoop(KBTVTELS_CcContext* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    // Clears up after an ended call at the next tick. A call that is starting is left alone, since
    // a new one may have been begun from inside the report of the old one's end.
    if (c->callEnded && c->state != KBTVTELS_CC_STATE_STARTING) {
        release_call(c);
        c->callEnded = 0;
        return M4NO_ERROR;
    }
    if (c->fifoRead == c->fifoWrite)
        return M4NO_ERROR;
    // One command is handled per tick. It is copied and its slot emptied before it runs, so that a
    // flush during the stack call cannot free the user input still in use here.
    KBTVTELS_CcCommand cmd = c->fifo[c->fifoRead];
    c->fifo[c->fifoRead] = KBTVTELS_CcCommand{};
    c->fifoRead = (c->fifoRead + 1) % KBTVTELS_CC_FIFO_SIZE;
    M4OSA_ERR result = M4NO_ERROR;
    // Made only when there is a command to run, so an idle tick does not attach and detach the
    // thread.
    StackEntry entry(c);
    KBTVTELS_CcChannelContext* rxVideo = connected(c, 1, 0);
    switch (cmd.command) {
    case KBTVTELS_CC_CMD_FAST_UPDATE:
        result = internal_fast_update(c);
        break;
    case KBTVTELS_CC_CMD_TSTO:
        // The trade-off command concerns the picture the remote sends, so it goes out on the
        // incoming video channel; without one the command fails.
        if (!rxVideo || cmChannelTSTOCommand(rxVideo->hsChan, static_cast<int>(cmd.value)) != RV_OK)
            result = KBTVTELS_CC_ERR_STACK;
        break;
    case KBTVTELS_CC_CMD_ROUND_TRIP:
        if (!call(c) || cmCallRoundTripDelay(call(c), static_cast<RvInt32>(cmd.value)) != RV_OK)
            result = KBTVTELS_CC_ERR_STACK;
        break;
    case KBTVTELS_CC_CMD_USER_INPUT: {
        const KBTVTELS_CcUserInput* u = cmd.userInput;
        RvPvtNodeId node = -1;
        if (u && u->type == 2) {
            node = cmUserInputBuildAlphanumeric(stack(c), u->text, static_cast<int>(u->length));
        } else if (u) {
            cmNonStandardIdentifier id{};
            // Only type 0 carries an object identifier. For type 1 the length is 0, which marks
            // the T.35 codes below as the identification.
            id.objectLength = static_cast<RvUint8>(u->type == 0 ? u->objectIdLength : 0);
            std::memcpy(id.object, u->objectId, id.objectLength);
            id.t35CountryCode = u->t35CountryCode;
            id.t35Extension = u->t35Extension;
            id.manufacturerCode = u->manufacturerCode;
            node = cmUserInputBuildNonStandard(stack(c), &id, u->text, static_cast<int>(u->length));
        }
        if (node < 0 || !call(c) || cmCallSendUserInput(call(c), node) != RV_OK)
            result = KBTVTELS_CC_ERR_STACK;
        break;
    }
    default:
        break;
    }
    // The single place where a command's user input is released, reached by every case including a
    // failed one.
    M4OSA_free(cmd.userInput);
    return result;
}

M4OSA_ERR KBTVTELS_cc_getTxLCopenStatus(KBTVTELS_CcContext* c, M4OSA_UInt32* bits)
{
    if (!c || !bits)
        return M4ERR_PARAMETER;
    *bits = (c->videoToOpen ? 0x40u : 0u) | (c->audioToOpen ? 0x10u : 0u);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_getLCParams(
    KBTVTELS_CcContext* c, M4OSA_UInt32 which, KBTVTELS_CcLCParams* out)
{
    if (!c || !out || which > 3)
        return (M4OSA_ERR)0x90020015;
    // which counts 0 outgoing video, 1 incoming video, 2 outgoing audio, 3 incoming audio. For 3
    // this gives media 0 and origin 0. A duplex channel answers for both directions.
    const M4OSA_Int32 media = which < 2 ? 1 : 0;
    const M4OSA_UInt32 origin = (which % 2) == 0 ? 1 : 0;
    KBTVTELS_CcChannelContext* ch = c->channelHead;
    for (; ch; ch = ch->next)
        if (ch->media == media && ch->state == cmChannelStateConnected
            && (ch->origin == origin || ch->bidirectional))
            break;
    if (!ch)
        return (M4OSA_ERR)0x90020015;
    if (media == 0) {
        // Audio codes are 1 for the generic capability, 2 for G.723.1 and 0 for anything else; for
        // video below, 1 is H.263 and 0 any other codec.
        out->codec = std::strcmp(ch->codecName, "genericAudioCapability") == 0 ? 1
            : std::strcmp(ch->codecName, "g7231") == 0                         ? 2
                                                                               : 0;
        out->resolutionOrBitRate = origin ? c->audioDesc.bitRate : c->remoteAudioBitRate;
        // A remote rate that was never received reads as 0; the codec's highest rate is then given
        // instead.
        if (!origin && out->resolutionOrBitRate == 0)
            out->resolutionOrBitRate = out->codec == 2 ? 6300 : 12200;
        return M4NO_ERROR;
    }
    out->codec = std::strcmp(ch->codecName, "h263VideoCapability") == 0 ? 1 : 0;
    // Picture size codes are 0 for 176 x 144 and 2 for 128 x 96. Any other size, including the 0 x
    // 0 of a configuration that could not be read, gives the fallback.
    auto dci_resolution = [&](M4OSA_UInt32 otherwise) {
        M4OSA_UInt32 w = 0, h = 0;
        KBTVTELS_cc_getVideoSizeFromDCI(c->remoteDci, c->remoteDciLength, &w, &h);
        return w == 176 && h == 144 ? 0u : w == 128 && h == 96 ? 2u : otherwise;
    };
    auto remote_format = [&](M4OSA_UInt32 otherwise) {
        return ch->remoteQcif ? 0u : ch->remoteSqcif ? 2u : otherwise;
    };
    const M4OSA_UInt32 preferred = c->prefs.txVideoFrameSize;
    if (origin) {
        out->videoBitRate = c->prefs.txVideoBitRate;
        out->resolutionOrBitRate = preferred;
        // On a duplex channel this terminal does not lead as master, its video follows the size
        // the remote announced. With neither size flag set, the preference stands.
        if (ch->bidirectional && cmCallMasterSlaveStatus(c->rvalContext->hCall) != cmMSMaster
            && !c->remoteDciReceived)
            out->resolutionOrBitRate = remote_format(preferred);
        out->decoderConfig = nullptr;
        out->decoderConfigLength = 0;
    } else if (c->remoteDciReceived) {
        // The pointer leads into call control's own buffer, not to a copy: the caller must not
        // free it, and a later channel or call may overwrite it.
        out->decoderConfig = c->remoteDci;
        out->decoderConfigLength = c->remoteDciLength;
        out->resolutionOrBitRate
            = dci_resolution(ch->bidirectional ? preferred : out->resolutionOrBitRate);
    } else {
        // No configuration was received, so the size comes from the remote's H.263 parameters. On
        // a one-way channel the fallback is the value the caller had in the field, which is why it
        // must be set beforehand.
        out->resolutionOrBitRate
            = remote_format(ch->bidirectional ? preferred : out->resolutionOrBitRate);
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_getRemoteSduSize(KBTVTELS_CcContext* c, M4OSA_UInt32* size)
{
    if (!c || !size)
        return M4ERR_PARAMETER;
    // The smaller of the two, a zero size counting as absent.
    const M4OSA_UInt32 al2 = c->remoteAl2SduSize, al3 = c->remoteAl3SduSize;
    *size = al2 == 0 ? al3 : al3 == 0 ? al2 : (al2 < al3 ? al2 : al3);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_getVideoAlType(KBTVTELS_CcContext* c, M4OSA_Int32* code)
{
    if (!c || !code)
        return M4ERR_PARAMETER;
    *code = c->videoDesc.alCode;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_sendVideoFastUpdatePicture(KBTVTELS_CcContext* c)
{
    // Success means queued. Whether a channel is there and a second has passed is checked when the
    // command runs, and the result then goes to the caller of KBTVTELS_cc_runLoop.
    return c ? push(c, KBTVTELS_CC_CMD_FAST_UPDATE, 0) : M4ERR_PARAMETER;
}

M4OSA_ERR KBTVTELS_cc_sendVideoTemporalSpatialTradeOff(KBTVTELS_CcContext* c, M4OSA_UInt32 value)
{
    return c ? push(c, KBTVTELS_CC_CMD_TSTO, value) : M4ERR_PARAMETER;
}

M4OSA_ERR KBTVTELS_cc_sendRoundTripDelay(KBTVTELS_CcContext* c, M4OSA_UInt32 maxDelay)
{
    return c ? push(c, KBTVTELS_CC_CMD_ROUND_TRIP, maxDelay) : M4ERR_PARAMETER;
}

M4OSA_ERR KBTVTELS_cc_sendUserInputData(KBTVTELS_CcContext* c, M4OSA_UInt32 type,
    const M4OSA_Char* text, M4OSA_UInt32 length, const M4OSA_Char* objectId,
    M4OSA_UInt32 objectIdLength, M4OSA_UInt32 t35)
{
    if (!c || !text)
        return M4ERR_PARAMETER;
    auto* u = static_cast<KBTVTELS_CcUserInput*>(
        M4OSA_malloc(sizeof(KBTVTELS_CcUserInput), kCcCore, "CC user input"));
    if (!u)
        return M4ERR_ALLOC;
    std::memset(u, 0, sizeof *u);
    u->type = type;
    // Longer text is cut to one byte less than the buffer, so the zeroed record leaves it
    // terminated.
    u->length = length < KBTVTELS_CC_UII_SIZE - 1 ? length : KBTVTELS_CC_UII_SIZE - 1;
    std::memcpy(u->text, text, u->length);
    if (objectId) {
        u->objectIdLength = objectIdLength < 128 ? objectIdLength : 128;
        std::memcpy(u->objectId, objectId, u->objectIdLength);
    }
    // The three codes are packed in one word: country in the low byte, extension in the next,
    // manufacturer in the upper half. 0x12340256 gives country 0x56, extension 0x02 and
    // manufacturer 0x1234.
    u->t35CountryCode = static_cast<M4OSA_UInt8>(t35 & 0xFF);
    u->t35Extension = static_cast<M4OSA_UInt8>((t35 >> 8) & 0xFF);
    u->manufacturerCode = static_cast<M4OSA_UInt16>(t35 >> 16);
    // Ownership of the record goes to the queue, which frees it after sending, on a flush or when
    // it is full.
    return push(c, KBTVTELS_CC_CMD_USER_INPUT, 0, u);
}

M4OSA_ERR KBTVTELS_cc_sendVideoTSTOIndication(KBTVTELS_CcContext* c, M4OSA_UInt32 value)
{
    if (!c)
        return M4ERR_PARAMETER;
    // The indication tells the remote about the video sent here, so it needs an outgoing channel;
    // without one there is nothing to announce and the call succeeds. It goes to the stack at
    // once, not through the queue.
    KBTVTELS_CcChannelContext* txVideo = connected(c, 1, 1);
    if (!txVideo)
        return M4NO_ERROR;
    StackEntry entry(c);
    return cmChannelTSTOIndication(txVideo->hsChan, static_cast<int>(value)) == RV_OK
        ? M4NO_ERROR
        : KBTVTELS_CC_ERR_STACK;
}

M4OSA_ERR KBTVTELS_cc_sendSkewIndication(KBTVTELS_CcContext* c, M4OSA_Int32 skew)
{
    if (!c)
        return M4ERR_PARAMETER;
    KBTVTELS_CcChannelContext* video = connected(c, 1, 1);
    KBTVTELS_CcChannelContext* audio = connected(c, 0, 1);
    // The skew relates two channels, so both outgoing ones must be connected. A duplex channel
    // opened by the remote does not count here, as connected() matches the origin.
    if (!video || !audio)
        return (M4OSA_ERR)0x50020019;
    StackEntry entry(c);
    // The message has no sign, so a negative skew is sent as 0 instead of turning into a huge
    // unsigned number.
    return cmChannelH223MaxSkew(
               video->hsChan, audio->hsChan, static_cast<RvUint32>(skew < 0 ? 0 : skew))
            == RV_OK
        ? M4NO_ERROR
        : KBTVTELS_CC_ERR_STACK;
}

M4OSA_ERR KBTVTELS_cc_sendMaxPDUSize(KBTVTELS_CcContext* c, M4OSA_UInt32 size)
{
    if (!c)
        return M4ERR_PARAMETER;
    // Without a call this is a success that does nothing. The size is narrowed to 16 bits, so the
    // caller has to keep it at or below 65535.
    if (call(c)) {
        StackEntry entry(c);
        (void)Rv3G324mCallSendMaxH223MuxPduSize(call(c), static_cast<RvUint16>(size));
    }
    return M4NO_ERROR;
}

// reach-kept: call control's request in its interface; nothing in the system makes it
M4OSA_ERR KBTVTELS_cc_sendVideoFastUpdateGOB(
    KBTVTELS_CcContext* c, M4OSA_UInt32 firstGob, M4OSA_UInt32 gobCount)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (!c->incomingVideoConnected) {
        CC_TRACE(1, "CC: VideoFastUpdateGOB Called In Invalid State\n");
        return (M4OSA_ERR)0x80000002;
    }
    // Every video channel the remote opened is asked; the last answer is the result.
    M4OSA_ERR result = M4NO_ERROR;
    // The loop passes over duplex channels opened here. If no channel qualifies, the result stays
    // a success.
    StackEntry entry(c);
    for (KBTVTELS_CcChannelContext* ch = c->channelHead; ch; ch = ch->next) {
        if (ch->media != 1 || ch->origin != 0 || !ch->hsChan)
            continue;
        result = cmChannelVideoFastUpdateGOB(
                     ch->hsChan, static_cast<int>(firstGob), static_cast<int>(gobCount))
                == RV_OK
            ? M4NO_ERROR
            : KBTVTELS_CC_ERR_STACK;
    }
    return result;
}

// reach-kept: the queued form of the identification; the call's own hooks send it directly
M4OSA_ERR KBTVTELS_cc_sendVendorIdentification(KBTVTELS_CcContext* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (!stack(c) || Rv3G324mAttachThread(stack(c), "APPLICATION") != RV_OK) {
        CC_TRACE(1, "CC: Rv3G324mAttachThread failed in KBTVTELS_cc_sendVendorIdentification \n");
        return KBTVTELS_CC_ERR_STACK;
    }
    send_vendor_identification(c);
    if (Rv3G324mDetachThread(stack(c)) != RV_OK) {
        CC_TRACE(1, "CC: Rv3G324mDetachThread failed in KBTVTELS_cc_sendVendorIdentification \n");
        return KBTVTELS_CC_ERR_STACK;
    }
    return M4NO_ERROR;
}

// reach-kept: call control's request in its interface; nothing in the system makes it
M4OSA_ERR KBTVTELS_cc_sendMultiplexReconfiguration(
    KBTVTELS_CcContext* c, M4OSA_UInt32 muxLevel, M4OSA_Int32 doubleFlag)
{
    if (!c)
        return M4ERR_PARAMETER;
    // c->muxLevel holds the engine's code of the level from the last synchronisation; asking for
    // that same code sends nothing.
    if (muxLevel == c->muxLevel)
        return M4NO_ERROR;
    if (!call(c)
        || Rv3G324mCallSendH223MultiplexReconfiguration(
               call(c), static_cast<int>(muxLevel), 160, static_cast<int>(doubleFlag))
            != RV_OK) {
        CC_TRACE(1, "CC: multiplex reconfiguration to level %u refused", muxLevel);
        return KBTVTELS_CC_ERR_STACK;
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_getUserInputData(KBTVTELS_CcContext* c, M4OSA_Char* text,
    M4OSA_UInt32* length, M4OSA_UInt32* type, KBTVTELS_CcUserInput* nonStandard)
{
    if (!c || !text || !length || !type)
        return M4ERR_PARAMETER;
    // The caller's capacity comes in through length.
    M4OSA_UInt32 n = c->received.length < *length ? c->received.length : *length;
    std::memcpy(text, c->received.text, n);
    *length = n;
    *type = c->received.type;
    if (nonStandard)
        *nonStandard = c->received;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_getRemoteVendorIdParam(KBTVTELS_CcContext* c, KBTVTELS_CcVendorId* out)
{
    if (!c || !out)
        return M4ERR_PARAMETER;
    *out = c->remoteVendor;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_getRoundTripDelay(KBTVTELS_CcContext* c, M4OSA_Int32* delay)
{
    if (!c || !delay)
        return M4ERR_PARAMETER;
    *delay = c->roundTripDelay;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_getRemoteSkewValue(KBTVTELS_CcContext* c, M4OSA_Int32* skew)
{
    if (!c || !skew)
        return M4ERR_PARAMETER;
    *skew = c->remoteSkew;
    return M4NO_ERROR;
}

void KBTVTELS_cc_followMastersVideo(KBTVTELS_CcContext* c)
{
    // Only a slave yields; a master keeps its codec. resolve_video_conflict accepted the master's
    // early channel without touching videoDesc and left the adjustment to this function.
    if (!c || !call(c) || cmCallMasterSlaveStatus(call(c)) != cmMSSlave)
        return;
    for (KBTVTELS_CcChannelContext* ch = c->channelHead; ch; ch = ch->next) {
        // Passes over channels opened here, duplex ones and those refused or closed. The first
        // channel left decides, and the search ends with it whether or not its codec is adopted.
        if (ch->origin || ch->media != 1 || ch->bidirectional
            || ch->state == cmChannelStateDisconnected || ch->state == cmChannelStateIdle)
            continue;
        // Nothing to do when the codecs already agree. If the remote cannot take the codec in both
        // directions, the own choice is kept, as sending in it would not be understood.
        if (std::strcmp(ch->codecName, c->videoDesc.codecName) == 0
            || !remote_rxtx_video(c, ch->codecName))
            return;
        CC_TRACE(1, "CC: Slave follows the master's video codec %s\n", ch->codecName);
        KBTVTELS_cc_setCodecName(c->videoDesc.codecName, ch->codecName);
        if (std::strcmp(ch->codecName, "genericVideoCapability") == 0
            && KBTVTELS_cc_addMpegDecoderConfigInfo(c) != M4NO_ERROR)
            CC_TRACE(1, "CC: MPEG INFO ADDITION FAILED\n");
        return;
    }
}

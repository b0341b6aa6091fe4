// The loopback test terminal T2 over its own stack instance, built from its own embedded
// configuration (a low terminal type, so that the engine is always the master). T2 answers
// every channel, opens audio and video with the first codecs of the engine's capability set,
// and echoes every SDU it receives on its channel of that medium. Its calls follow its own
// state table; a failure puts it into its error state and the next tick resets it.
#include "KBTVTELS_T2.h"

#include <cstring>

#include "KBTVTELS_T2_rval.h"
#include "M4OSA_Memory.h"

namespace {

constexpr M4OSA_CoreID kT2Core = 0x1008;

// The state table, a row per request and a column per state (idle, starting, in call, hanging
// up, error, resetting): kNo refused, kStay allowed in the same state, else the next state.
constexpr M4OSA_Int8 kNo = -1, kStay = -2;
// State number of each column in kTable, in the same order as the entries of Row::next. The
// numbers are not column indexes: state 4 is column 1 and state 2 is column 2.
constexpr M4OSA_UInt32 kStates[6] = {0, 4, 2, 5, 7, 8};
// One request with its outcome per column. A value of 0 or more is the number of the next state,
// not a column.
struct Row {
    M4OSA_UInt32 request;
    M4OSA_Int8 next[6];
};
// clang-format off
constexpr Row kTable[] = {
    {KBTVTELS_T2_REQ_INIT,            {kStay, kNo, kNo,  kNo,  kNo,  kNo}},
    {KBTVTELS_T2_REQ_CONFIGURE,       {kStay, kNo, kNo,  kNo,  kNo,  kNo}},
    {KBTVTELS_T2_REQ_CLEAN_UP,        {kStay, kNo, kNo,  kNo,  kNo,  kNo}},
    {KBTVTELS_T2_REQ_CALL_START,      {4,     kNo, kNo,  kNo,  kNo,  kNo}},
    {KBTVTELS_T2_REQ_HANG_UP,         {kNo,   8,   5,    kStay, kStay, kStay}},
    {KBTVTELS_T2_REQ_ERROR_TICK,      {kNo,   kNo, kNo,  kNo,  8,    kNo}},
    {KBTVTELS_T2_REQ_ERROR,           {kNo,   7,   7,    7,    kStay, 7}},
    {KBTVTELS_T2_REQ_SEND_UII,        {kNo,   kNo, kStay, kNo, kNo,  kNo}},
    {KBTVTELS_T2_REQ_RECEIVE_UII,     {kNo,   kNo, kStay, kNo, kNo,  kNo}},
    {KBTVTELS_T2_REQ_CC_START_OK,     {kNo,   2,   kNo,  kNo,  kNo,  kNo}},
    {KBTVTELS_T2_REQ_CC_HANGUP_OK,    {kNo,   kNo, 5,    kStay, kNo, kNo}},
    {KBTVTELS_T2_REQ_CC_RESET_OK,     {kNo,   kNo, kNo,  kNo,  kNo,  kStay}},
    {KBTVTELS_T2_REQ_CHANNEL_CLOSED,  {kNo,   kNo, 5,    kStay, kNo, kStay}},
    {KBTVTELS_T2_REQ_CC_START_FAIL,   {kNo,   7,   kNo,  kNo,  kStay, kNo}},
    {KBTVTELS_T2_REQ_CC_HANGUP_FAIL,  {kNo,   kNo, 7,    7,    kStay, kNo}},
    {KBTVTELS_T2_REQ_CC_RESET_FAIL,   {kNo,   kNo, kNo,  kNo,  kStay, 7}},
};
// clang-format on

// T2's own MPEG-4 decoder configurations: QCIF and SQCIF at 5, 7.5, 10, 12.5 and 15 frames/s.
// clang-format off
const M4OSA_UInt8 cc_DSI_array[10][30] = {
    {0x00,0x00,0x01,0xb0,0x08,0x00,0x00,0x01,0xb5,0x89,0x13,0x00,0x00,0x01,0x00,0x00,0x00,0x01,0x20,0x00,0xc4,0x90,0x80,0x02,0xd0,0x58,0x41,0x21,0x46,0x3f},
    {0x00,0x00,0x01,0xb0,0x08,0x00,0x00,0x01,0xb5,0x89,0x13,0x00,0x00,0x01,0x00,0x00,0x00,0x01,0x20,0x00,0xc4,0x90,0x80,0x02,0xd0,0x40,0x40,0xc1,0x46,0x3f},
    {0x00,0x00,0x01,0xb0,0x08,0x00,0x00,0x01,0xb5,0x89,0x13,0x00,0x00,0x01,0x00,0x00,0x00,0x01,0x20,0x00,0xc4,0x90,0x80,0x07,0xd0,0x58,0x41,0x21,0x46,0x3f},
    {0x00,0x00,0x01,0xb0,0x08,0x00,0x00,0x01,0xb5,0x89,0x13,0x00,0x00,0x01,0x00,0x00,0x00,0x01,0x20,0x00,0xc4,0x90,0x80,0x07,0xd0,0x40,0x40,0xc1,0x46,0x3f},
    {0x00,0x00,0x01,0xb0,0x08,0x00,0x00,0x01,0xb5,0x89,0x13,0x00,0x00,0x01,0x00,0x00,0x00,0x01,0x20,0x00,0xc4,0x90,0x80,0x05,0x50,0x58,0x41,0x21,0x46,0x3f},
    {0x00,0x00,0x01,0xb0,0x08,0x00,0x00,0x01,0xb5,0x89,0x13,0x00,0x00,0x01,0x00,0x00,0x00,0x01,0x20,0x00,0xc4,0x90,0x80,0x05,0x50,0x40,0x40,0xc1,0x46,0x3f},
    {0x00,0x00,0x01,0xb0,0x03,0x00,0x00,0x01,0xb5,0x89,0x13,0x00,0x00,0x01,0x00,0x00,0x00,0x01,0x20,0x00,0xc4,0x90,0x80,0x0c,0xd0,0x58,0x41,0x21,0x46,0x3f},
    {0x00,0x00,0x01,0xb0,0x03,0x00,0x00,0x01,0xb5,0x89,0x13,0x00,0x00,0x01,0x00,0x00,0x00,0x01,0x20,0x00,0xc4,0x90,0x80,0x0c,0xd0,0x40,0x40,0xc1,0x46,0x3f},
    {0x00,0x00,0x01,0xb0,0x08,0x00,0x00,0x01,0xb5,0x89,0x13,0x00,0x00,0x01,0x00,0x00,0x00,0x01,0x20,0x00,0xc4,0x90,0x80,0x07,0xd0,0x58,0x41,0x21,0x46,0x3f},
    {0x00,0x00,0x01,0xb0,0x08,0x00,0x00,0x01,0xb5,0x89,0x13,0x00,0x00,0x01,0x00,0x00,0x00,0x01,0x20,0x00,0xc4,0x90,0x80,0x07,0xd0,0x40,0x40,0xc1,0x46,0x3f},
};
// clang-format on

KBTVTELS_T2_Context* t2_of(HAPPCALL h) { return reinterpret_cast<KBTVTELS_T2_Context*>(h); }
// Gives null for a channel that found no free record in on_new_channel, so the channel callbacks
// test the result before using it.
KBTVTELS_T2_Channel* channel_of(HAPPCHAN h) { return reinterpret_cast<KBTVTELS_T2_Channel*>(h); }
// Reads the handle afresh at each use, because call_ended sets it to null when the call goes idle.
HCALL call(KBTVTELS_T2_Context* t) { return t->rval->hCall; }

// Hands out the next record of the fixed array, or null once all are taken. Records are not given
// back one by one: callStart sets the count to 0 for the next call. Their addresses stay put
// meanwhile, which lets them serve as the stack's channel handles.
KBTVTELS_T2_Channel* new_channel(KBTVTELS_T2_Context* t, M4OSA_Bool outgoing)
{
    if (t->channelCount >= KBTVTELS_T2_CHANNELS)
        return nullptr;
    KBTVTELS_T2_Channel* ch = &t->channels[t->channelCount++];
    std::memset(ch, 0, sizeof *ch);
    // -1 stands for a medium not known yet, since 0 already means audio. An incoming channel keeps
    // it until on_channel_handle reports the data type.
    ch->media = -1;
    ch->outgoing = outgoing;
    ch->owner = t;
    return ch;
}

// T2's MPEG-4 data type carries its decoder configuration, chosen by frame rate and size.
void put_decoder_configuration(KBTVTELS_T2_Context* t)
{
    // The rate is in tenths of a frame per second, and each rate has two neighbouring rows, the
    // second for frame size 2. A rate of 125 with size 2 gives row 6 + 1 = 7; a rate not listed,
    // such as 100, falls to row 4 or 5.
    const M4OSA_UInt32 r = t->frameRate;
    int row = r == 50 ? 0 : r == 75 ? 2 : r == 125 ? 6 : r == 150 ? 8 : 4;
    if (t->frameSize == 2)
        ++row;
    HPVT tree = Rv3G324mGetValTree(t->rval->hStack);
    RvPvtNodeId channels
        = pvtGetNodeIdByPath(tree, cmGetH245ConfigurationHandle(t->rval->hStack), "channels");
    // The configuration goes into every entry under "channels" that has the generic video
    // parameters, not only into the one opened next. A negative node ends the walk.
    for (RvPvtNodeId c = pvtChild(tree, channels); c >= 0; c = pvtBrother(tree, c)) {
        RvPvtNodeId params = pvtGetNodeIdByPath(
            tree, c, "dataType.videoData.genericVideoCapability.nonCollapsing");
        // The value belongs to the third entry of the parameter list, reached as the second
        // brother of the first child. Where the lookup gives a negative node, the entry is left as
        // it is.
        RvPvtNodeId third = pvtBrother(tree, pvtBrother(tree, pvtChild(tree, params)));
        if (third >= 0)
            (void)pvtSetByPath(tree, third, "parameterValue.octetString", 30,
                reinterpret_cast<const char*>(cc_DSI_array[row]));
    }
}

// Takes a record first, because its address is the handle passed to cmChannelNew. With no record
// left the medium is simply not opened, and the call goes on without it.
void open_channel(KBTVTELS_T2_Context* t, const char* name, M4OSA_Int32 media)
{
    KBTVTELS_T2_Channel* ch = new_channel(t, 1);
    if (!ch)
        return;
    // new_channel has zeroed the record, so copying at most one byte less than the array keeps the
    // name terminated.
    std::strncpy(ch->name, name, sizeof ch->name - 1);
    ch->media = media;
    // On failure the record stays counted but is not marked connected here, so on_received passes
    // over it.
    if (cmChannelNew(call(t), reinterpret_cast<HAPPCHAN>(ch), &ch->h) != RV_OK)
        return;
    (void)cmChannelSetParam(ch->h, 1000, 2, nullptr); // AL2 with sequence numbers
    (void)cmChannelSetParam(ch->h, 1003, 1, nullptr);
    (void)cmChannelSetParam(ch->h, 1001, media == 1 ? 1 : 0, nullptr);
    (void)cmChannelSetParam(ch->h, media == 1 ? 1007 : 1006, media == 1 ? 400 : 7, nullptr);
    (void)cmChannelSetParam(ch->h, 1008, 0, nullptr);
    (void)cmChannelOpen(ch->h, name, nullptr, nullptr);
}

// As slave: the first audio and the first video codec of the engine's first capability
// descriptor, in its order.
void open_outgoing(KBTVTELS_T2_Context* t)
{
    // Both arrays have 100 entries, the limits given to the stack, and the scan below stops at the
    // same bound.
    cmCapStruct caps[100];
    cmCapStruct* descriptors[100];
    if (cmCallGetRemoteCapabilities(call(t), caps, 100, descriptors, 100, nullptr) < 0)
        return;
    const char* audio = nullptr;
    const char* video = nullptr;
    int nulls = 0;
    // A single null entry separates groups and is stepped over; two in a row end the list. For A,
    // null, B, null, null the scan looks at A and B and stops at the fifth entry.
    for (int i = 0; i < 100 && nulls < 2; ++i) {
        const cmCapStruct* c = descriptors[i];
        if (!c) {
            ++nulls;
            continue;
        }
        nulls = 0;
        if (!c->name)
            continue;
        // The first match stays, so the engine's order decides. With g7231 listed before
        // genericAudioCapability, g7231 is opened.
        if (!audio
            && (!std::strcmp(c->name, "genericAudioCapability") || !std::strcmp(c->name, "g7231")))
            audio = c->name;
        if (!video
            && (!std::strcmp(c->name, "genericVideoCapability")
                || !std::strcmp(c->name, "h263VideoCapability")))
            video = c->name;
    }
    // The decoder configuration has to be in the tree before the video channel is opened by name
    // below.
    if (video && !std::strcmp(video, "genericVideoCapability"))
        put_decoder_configuration(t);
    if (audio)
        open_channel(t, audio, 0);
    if (video)
        open_channel(t, video, 1);
    (void)Rv3G324mCallSendMultiplexEntryTable(call(t));
}

// Back to idle with nothing of the call kept.
void reinitialise(KBTVTELS_T2_Context* t)
{
    // Sets the state directly, because the table has no request that leads from hanging up or
    // resetting back to idle. The callers ask for the matching OK request first and come here only
    // when it is allowed.
    t->state = KBTVTELS_T2_STATE_IDLE;
    t->pendingError = M4NO_ERROR;
}

// The stack call went idle: it is destroyed here, and the step under way completes: a start
// fails, a reset or a hang-up (also the engine's) is done.
void call_ended(KBTVTELS_T2_Context* t)
{
    // The handle is cleared along with the call, since reset, callHangUp and the run loop take a
    // non-null handle to mean that a call exists.
    if (t->rval->hCall) {
        (void)Rv3G324mCallDestruct(t->rval->hCall);
        t->rval->hCall = nullptr;
    }
    // The state still tells which step the call was in. Starting goes to the error state, so the
    // next tick resets T2; resetting, in call and hanging up end in idle.
    switch (t->state) {
    case KBTVTELS_T2_STATE_STARTING:
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CC_START_FAIL);
        break;
    case KBTVTELS_T2_STATE_RESETTING:
        if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CC_RESET_OK) == 0)
            reinitialise(t);
        break;
    case KBTVTELS_T2_STATE_IN_CALL:
    case KBTVTELS_T2_STATE_HANGING_UP:
        if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CC_HANGUP_OK) == 0)
            reinitialise(t);
        break;
    default: // the error state: the next tick resets T2
        break;
    }
}

// Drives the start in two steps: connected opens T2's own channels, and connected channels moves
// the state from 4 to 2. Both count only while starting, so a late or repeated event does not open
// channels twice in a running call. Idle is handled in every state.
int on_call_state(HAPPCALL a, HCALL, int state, int)
{
    KBTVTELS_T2_Context* t = t2_of(a);
    if (state == Rv3G324mCallStateConnected && t->state == KBTVTELS_T2_STATE_STARTING)
        open_outgoing(t);
    else if (state == Rv3G324mCallStateConnectedChannels && t->state == KBTVTELS_T2_STATE_STARTING)
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CC_START_OK);
    else if (state == Rv3G324mCallStateIdle)
        call_ended(t);
    return 0;
}

// The engine's user input, taken in call: non-standard (kind 0) or alphanumeric (kind 1).
int on_user_input(HAPPCALL a, HCALL, RvPvtNodeId node)
{
    KBTVTELS_T2_Context* t = t2_of(a);
    if (t->state != KBTVTELS_T2_STATE_IN_CALL)
        return 0;
    // Other kinds leave without touching the stored input, so the last accepted text stays
    // readable.
    cmUserInputIndication kind = cmUserInputUnknown;
    RvPvtNodeId detail = cmUserInputGetDetail(t->rval->hStack, node, &kind);
    RvInt32 n = -1;
    if (kind == cmUserInputAlphanumeric) {
        n = pvtGetString(Rv3G324mGetValTree(t->rval->hStack), detail, KBTVTELS_T2_UII_SIZE - 1,
            reinterpret_cast<char*>(t->userInput));
    } else if (kind == cmUserInputNonStandard) {
        cmNonStandardIdentifier id{};
        // n goes in as the room in the buffer and is then used as the length. One byte is held
        // back for the terminator written below.
        n = KBTVTELS_T2_UII_SIZE - 1;
        if (cmNonStandardParameterGet(
                t->rval->hStack, detail, &id, reinterpret_cast<char*>(t->userInput), &n)
            != RV_OK)
            n = -1;
    } else {
        return 0;
    }
    if (n < 0)
        return 0;
    t->userInputLength = static_cast<M4OSA_UInt32>(n);
    t->userInput[t->userInputLength] = 0;
    t->userInputKind = kind == cmUserInputAlphanumeric ? 1 : 0;
    // Counts the inputs accepted since callStart, so a repeat of the same text still shows as a
    // new input.
    ++t->userInputCount;
    return 0;
}

// Gives an incoming channel its record. When none is left the handle is null: the channel is still
// answered in on_channel_state, but what it receives is not echoed.
int on_new_channel(HAPPCALL a, HCALL, HCHAN h, HAPPCHAN* out)
{
    KBTVTELS_T2_Channel* ch = new_channel(t2_of(a), 0);
    if (ch)
        ch->h = h;
    *out = reinterpret_cast<HAPPCHAN>(ch);
    return 0;
}

// Sets the medium by which on_received pairs an incoming channel with an outgoing one. Types other
// than audio and video give -1.
int on_channel_handle(HAPPCHAN c, HCHAN, RvPvtNodeId, int type)
{
    if (KBTVTELS_T2_Channel* ch = channel_of(c))
        ch->media = type == cmCapVideo ? 1 : type == cmCapAudio ? 0 : -1;
    return 0;
}

int on_channel_state(HAPPCHAN c, HCHAN h, int state, int)
{
    KBTVTELS_T2_Channel* ch = channel_of(c);
    // The answer comes before the null test, so a channel without a record is accepted too.
    if (state == cmChannelStateOffering)
        (void)cmChannelAnswer(h);
    if (!ch)
        return 0;
    // Uses the connected flag from before this event and so must come before the update below. A
    // channel that goes idle without ever having connected does not count as closed.
    const bool closed
        = ch->connected && (state == cmChannelStateDisconnected || state == cmChannelStateIdle);
    ch->connected = state == cmChannelStateConnected ? 1 : 0;
    // In call, a single closed channel moves T2 from state 2 to 5, which also stops the echo.
    // While starting, the table refuses the request and the state stays as it is.
    if (closed && ch->owner)
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&ch->owner->state, KBTVTELS_T2_REQ_CHANNEL_CLOSED);
    return 0;
}

// Sends an SDU back on the first connected outgoing channel of the same medium. It is dropped when
// the channel has no record, the data is marked bad, it is larger than an echo slot, T2 is hanging
// up, or no channel or slot is free.
int on_received(
    HAPPCALL a, HCALL, HAPPCHAN c, HCHAN, RvUint8* data, RvUint32 size, RvInt32, RvBool bad)
{
    KBTVTELS_T2_Context* t = t2_of(a);
    KBTVTELS_T2_Channel* in = channel_of(c);
    if (!in || bad || size > KBTVTELS_T2_ECHO_SIZE || t->state == KBTVTELS_T2_STATE_HANGING_UP)
        return 0;
    for (M4OSA_UInt32 i = 0; i < t->channelCount; ++i) {
        KBTVTELS_T2_Channel& out = t->channels[i];
        if (!out.outgoing || !out.connected || out.media != in->media)
            continue;
        for (int s = 0; s < KBTVTELS_T2_ECHO_SLOTS; ++s) {
            if (t->echoBusy[s])
                continue;
            // The data is copied because the stack keeps the send buffer until on_release hands it
            // back, while the received data belongs to this callback.
            std::memcpy(t->echo[s], data, size);
            if (Rv3G324mCallLogicalChannelSendData(
                    call(t), out.h, t->echo[s], static_cast<RvUint16>(size))
                == RV_OK) {
                // The slot is taken only when the stack accepted the buffer. After a refused send
                // it stays free, and the SDU is neither counted nor tried again.
                t->echoBusy[s] = 1;
                ++t->echoed;
            }
            break;
        }
        break;
    }
    return 0;
}

// The buffer address identifies the slot, so the stack must return the same pointer that
// on_received sent. Other addresses change nothing.
int on_release(HAPPCALL a, HCALL, HAPPCHAN, HCHAN, RvUint8* buffer, RvUint32)
{
    KBTVTELS_T2_Context* t = t2_of(a);
    for (int s = 0; s < KBTVTELS_T2_ECHO_SLOTS; ++s)
        if (t->echo[s] == buffer)
            t->echoBusy[s] = 0;
    return 0;
}

} // namespace

// Builds the context, its stack and the event handlers, and fills *context only when all of it
// worked; after a failure it is null and what was built is released. The network is kept by
// pointer and so must outlive T2.
M4OSA_ERR KBTVTELS_T2_init(KBTVTELS_T2_Context** context, KBTVTELS_NetworkContext* network)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* t = static_cast<KBTVTELS_T2_Context*>(
        M4OSA_malloc(sizeof(KBTVTELS_T2_Context), kT2Core, "VTELS MEMORY"));
    if (!t)
        return (M4OSA_ERR)0x80000003;
    // Zeroing also sets the state to idle, the only one in which the table allows the INIT request
    // below.
    std::memset(t, 0, sizeof *t);
    t->network = network;
    if (KBTVTELS_T2_rval_init(&t->rval) != M4NO_ERROR) {
        M4OSA_free(t);
        return M4ERR_ALLOC;
    }
    t->callEvents.Rv3G324mEvCallStateChanged = on_call_state;
    t->callEvents.Rv3G324mEvMediaCallLogicalChannelReceivedDataExt = on_received;
    t->callEvents.Rv3G324mEvCallLogicalChannelReleaseSendBuffer = on_release;
    t->channelEvents.cmEvChannelStateChanged = on_channel_state;
    t->channelEvents.cmEvChannelHandle = on_channel_handle;
    t->controlEvents.cmEvCallNewChannel = on_new_channel;
    t->controlEvents.cmEvCallUserInput = on_user_input;
    HAPP app = t->rval->hStack;
    if (Rv3G324mCallSetEvHandlers(app, &t->callEvents, 19) != RV_OK
        || cmSetChannelEventHandler(app, &t->channelEvents, 18) != RV_OK
        || cmSetControlEventHandler(app, &t->controlEvents, 17) != RV_OK
        || KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_INIT) != 0) {
        (void)KBTVTELS_T2_rval_cleanup(&t->rval);
        M4OSA_free(t);
        return KBTVTELS_T2_ERR_STACK;
    }
    *context = t;
    return M4NO_ERROR;
}

// Returns 0 when the request is allowed and 1 when it is refused, and moves the state in the same
// call, so asking is not free of effect. For a normal call, CALL_START takes 0 to 4, CC_START_OK
// takes 4 to 2 and HANG_UP takes 2 to 5. HANG_UP while still starting takes 4 to 8 instead.
M4OSA_UInt32 KBTVTELS_T2_ctrl_isActivityAllowed(M4OSA_UInt32* state, M4OSA_UInt32 request)
{
    if (!state)
        return 1;
    int column = -1;
    for (int i = 0; i < 6; ++i)
        if (kStates[i] == *state)
            column = i;
    const Row* row = nullptr;
    for (const Row& r : kTable)
        if (r.request == request)
            row = &r;
    // A number outside kStates is put back to idle, but the request is still refused; the caller
    // has to ask again.
    if (column < 0) {
        *state = KBTVTELS_T2_STATE_IDLE;
        return 1;
    }
    // An unknown request is refused and leaves the state alone.
    if (!row)
        return 1;
    const M4OSA_Int8 next = row->next[column];
    if (next == kNo)
        return 1;
    if (next != kStay)
        *state = static_cast<M4OSA_UInt32>(next);
    return 0;
}

// Starts a call from idle and returns before it is up. PENDING means that on_call_state finishes
// the start during later ticks; the caller follows it with getState. A failure here leaves T2 in
// the error state, not in idle.
M4OSA_ERR KBTVTELS_T2_callStart(
    KBTVTELS_T2_Context* t, M4OSA_UInt32 frameRate, M4OSA_UInt32 frameSize)
{
    if (!t)
        return M4ERR_PARAMETER;
    if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CALL_START) != 0)
        return KBTVTELS_T2_ERR_STATE;
    if (t->rval->hCall) { // a call left over from before: gone with the new one
        (void)Rv3G324mCallDestruct(t->rval->hCall);
        t->rval->hCall = nullptr;
    }
    t->frameRate = frameRate;
    t->frameSize = frameSize;
    // Frees all channel records for the new call, so handles from an earlier call must not be used
    // after this point.
    t->channelCount = 0;
    t->echoed = 0;
    t->userInputLength = t->userInputCount = 0;
    std::memset(t->echoBusy, 0, sizeof t->echoBusy);
    HCALL h = nullptr;
    if (Rv3G324mCallConstruct(t->rval->hStack, reinterpret_cast<HAPPCALL>(t), &h) != RV_OK) {
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_ERROR);
        return KBTVTELS_T2_ERR_STACK;
    }
    // Stored before the call is opened, because the callbacks reach it through the context. If
    // opening then fails, the handle lets the next tick drop the call.
    t->rval->hCall = h;
    (void)Rv3G324mCallSetParam(h, Rv3G324mCallParamMultipleMessagesInPdu, 1);
    (void)Rv3G324mCallSetParam(h, Rv3G324mCallParamWnsrp, 1);
    (void)Rv3G324mCallSetStreamingBuffer(h, nullptr, 1024);
    (void)Rv3G324mCallSetMuxLevel(h, Rv3G324mMuxLevel2, 160);
    if (Rv3G324mCallOpen(h) != RV_OK) {
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_ERROR);
        return KBTVTELS_T2_ERR_STACK;
    }
    return KBTVTELS_T2_PENDING;
}

namespace {

// Drops the call; T2 is reset once the stack lets the call go (at once when there is none).
M4OSA_ERR reset(KBTVTELS_T2_Context* t)
{
    if (!t->rval->hCall) {
        if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CC_RESET_OK) == 0)
            reinitialise(t);
        return M4NO_ERROR;
    }
    // A refused drop takes T2 from 8 back to 7, so the following tick tries the reset again.
    if (Rv3G324mCallDrop(t->rval->hCall) != RV_OK) {
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CC_RESET_FAIL);
        return KBTVTELS_T2_ERR_STACK;
    }
    // The idle event may already have come during the drop; call_ended has then set the state to
    // idle and nothing is left to wait for.
    return t->state == KBTVTELS_T2_STATE_IDLE ? M4NO_ERROR : KBTVTELS_T2_PENDING;
}

// In states 5, 7 and 8 T2 is ending its call anyway: a failure then counts as none.
M4OSA_ERR filtered(const KBTVTELS_T2_Context* t, M4OSA_ERR e)
{
    const M4OSA_UInt32 s = t->state;
    return s == KBTVTELS_T2_STATE_HANGING_UP || s == KBTVTELS_T2_STATE_ERROR
            || s == KBTVTELS_T2_STATE_RESETTING
        ? M4NO_ERROR
        : e;
}

} // namespace

// What happens depends on the state: idle refuses, starting turns into a reset, in call ends the
// call, and the error state is left for its tick. PENDING asks the caller to keep ticking until
// the state is idle.
M4OSA_ERR KBTVTELS_T2_callHangUp(KBTVTELS_T2_Context* t)
{
    if (!t)
        return M4ERR_PARAMETER;
    // A second hang-up must not drop or disconnect the call again, so it only reports that the
    // first is still under way.
    if (t->state == KBTVTELS_T2_STATE_RESETTING || t->state == KBTVTELS_T2_STATE_HANGING_UP)
        return KBTVTELS_T2_PENDING;
    if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_HANG_UP) != 0)
        return KBTVTELS_T2_ERR_STATE;
    if (t->state == KBTVTELS_T2_STATE_RESETTING)
        return reset(t);
    if (t->state != KBTVTELS_T2_STATE_HANGING_UP)
        return KBTVTELS_T2_PENDING; // the error state: its tick resets T2
    // In call: the call ends here; its idle event completes the hang-up.
    if (t->rval->hCall) {
        (void)Rv3G324mCallDisconnected(t->rval->hCall);
        // Gives the stack a bounded number of rounds to deliver the idle event, so the hang-up
        // often needs no further tick. If the event does not come in time, PENDING is returned and
        // later ticks go on processing events.
        for (int i = 0; i < 50; ++i)
            (void)Rv3G324mProcessEvents(t->rval->hStack);
    } else {
        // Without a call no idle event will come, so the state step from 5 to idle is made
        // directly.
        call_ended(t);
    }
    return t->state == KBTVTELS_T2_STATE_IDLE ? M4NO_ERROR : KBTVTELS_T2_PENDING;
}

// One tick sends first, then receives. In the error state it does neither and only starts the
// reset. Errors met here put T2 into that state, so recovery begins with the following tick.
M4OSA_ERR KBTVTELS_T2_protocolRunLoop(KBTVTELS_T2_Context* t)
{
    if (!t)
        return M4ERR_PARAMETER;
    if (t->state == KBTVTELS_T2_STATE_ERROR) {
        if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_ERROR_TICK) != 0)
            return KBTVTELS_T2_ERR_STATE;
        const M4OSA_ERR e = reset(t);
        // A reset still waiting for the stack is normal progress for a tick, not a result to
        // report.
        return e == KBTVTELS_T2_PENDING ? M4NO_ERROR : e;
    }
    M4OSA_ERR result = M4NO_ERROR;
    // Transmit: one slice of T2's stream to the engine.
    if (t->rval->hCall) {
        // n goes in as the size of the slice and comes back as the bytes to send. A full slice of
        // 160 bytes per 20 ms is 1280 bits, or 64 kbit/s.
        RvUint32 n = sizeof t->slice;
        if (Rv3G324mCallSend(t->rval->hCall, t->slice, &n) == RV_OK && n > 0
            && KBTVTELS_T2_sendDataOverNetwork(t->network, t->slice, n) != M4NO_ERROR)
            result = filtered(t, KBTVTELS_T2_ERR_SEND);
        for (int i = 0; i < 3; ++i)
            (void)Rv3G324mProcessEvents(t->rval->hStack);
    }
    // Receive: what the engine sent, until a read gives nothing (the call may end inside).
    while (result == M4NO_ERROR && t->rval->hCall) {
        // Set again on each pass, since the read replaces it with the number of bytes received.
        // The handle is tested again as well, because processing events can end the call.
        M4OSA_UInt32 n = sizeof t->slice;
        (void)KBTVTELS_T2_recvDataFromNetwork(t->network, t->slice, &n);
        if (n == 0)
            break;
        (void)Rv3G324mCallReceive(t->rval->hCall, t->slice, n);
        for (int i = 0; i < 3; ++i)
            (void)Rv3G324mProcessEvents(t->rval->hStack);
    }
    // A pending error is reported once and cleared even when filtered turns it into none. After a
    // failed send it is not looked at, and the send error is returned.
    if (result == M4NO_ERROR && t->pendingError != M4NO_ERROR) {
        result = filtered(t, t->pendingError);
        t->pendingError = M4NO_ERROR;
    }
    // filtered has already removed errors from states 5, 7 and 8, so this moves T2 from starting
    // or in call to the error state.
    if (result != M4NO_ERROR)
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_ERROR);
    return result;
}

// Makes no request of the table, so it works in every state and changes nothing.
M4OSA_ERR KBTVTELS_T2_getState(KBTVTELS_T2_Context* t, M4OSA_UInt32* state)
{
    if (!t || !state)
        return M4ERR_PARAMETER;
    *state = t->state;
    return M4NO_ERROR;
}

// Allowed only in call. A failure to build or send the text is returned to the caller but does not
// put T2 into the error state.
M4OSA_ERR KBTVTELS_T2_sendUserInput(KBTVTELS_T2_Context* t, const M4OSA_Char* text)
{
    if (!t || !text)
        return M4ERR_PARAMETER;
    if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_SEND_UII) != 0)
        return KBTVTELS_T2_ERR_STATE;
    const char* s = reinterpret_cast<const char*>(text);
    RvPvtNodeId node
        = cmUserInputBuildAlphanumeric(t->rval->hStack, s, static_cast<int>(std::strlen(s)));
    if (node < 0 || !t->rval->hCall || cmCallSendUserInput(t->rval->hCall, node) != RV_OK)
        return KBTVTELS_T2_ERR_USER_INPUT;
    return M4NO_ERROR;
}

// Copies the last input without consuming it, so a second call returns the same text. The length
// is the buffer size on entry and the bytes copied on return: 5 stored bytes and a length of 3
// give 3 bytes. No terminator is added.
M4OSA_ERR KBTVTELS_T2_receiveUserInput(
    KBTVTELS_T2_Context* t, M4OSA_Char* buffer, M4OSA_UInt32* length, M4OSA_UInt32* kind)
{
    if (!t || !buffer || !length || !kind)
        return M4ERR_PARAMETER;
    if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_RECEIVE_UII) != 0)
        return KBTVTELS_T2_ERR_STATE;
    const M4OSA_UInt32 n = t->userInputLength < *length ? t->userInputLength : *length;
    std::memcpy(buffer, t->userInput, n);
    *length = n;
    *kind = t->userInputKind;
    return M4NO_ERROR;
}

// Frees the context in every state. ERR_STATE only tells that T2 was not idle; the pointer is gone
// then too, so the call must not be repeated.
M4OSA_ERR KBTVTELS_T2_cleanUp(KBTVTELS_T2_Context* t)
{
    if (!t)
        return M4ERR_PARAMETER;
    const bool refused
        = KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CLEAN_UP) != 0;
    // The call goes before the stack it belongs to, and the context last, since callbacks hold its
    // address.
    if (t->rval->hCall)
        (void)Rv3G324mCallDestruct(t->rval->hCall);
    t->rval->hCall = nullptr;
    (void)KBTVTELS_T2_rval_cleanup(&t->rval);
    M4OSA_free(t);
    return refused ? KBTVTELS_T2_ERR_STATE : M4NO_ERROR;
}

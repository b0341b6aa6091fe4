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
constexpr M4OSA_UInt32 kStates[6] = {0, 4, 2, 5, 7, 8};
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
KBTVTELS_T2_Channel* channel_of(HAPPCHAN h) { return reinterpret_cast<KBTVTELS_T2_Channel*>(h); }
HCALL call(KBTVTELS_T2_Context* t) { return t->rval->hCall; }

KBTVTELS_T2_Channel* new_channel(KBTVTELS_T2_Context* t, M4OSA_Bool outgoing)
{
    if (t->channelCount >= KBTVTELS_T2_CHANNELS)
        return nullptr;
    KBTVTELS_T2_Channel* ch = &t->channels[t->channelCount++];
    std::memset(ch, 0, sizeof *ch);
    ch->media = -1;
    ch->outgoing = outgoing;
    ch->owner = t;
    return ch;
}

// T2's MPEG-4 data type carries its decoder configuration, chosen by frame rate and size.
void put_decoder_configuration(KBTVTELS_T2_Context* t)
{
    const M4OSA_UInt32 r = t->frameRate;
    int row = r == 50 ? 0 : r == 75 ? 2 : r == 125 ? 6 : r == 150 ? 8 : 4;
    if (t->frameSize == 2)
        ++row;
    (void)KBTVTELS_cc_putDecoderConfig(t->rval->hStack, cc_DSI_array[row], 30);
}

bool is_name(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }
bool is_audio_codec(const char* n)
{
    return is_name(n, "genericAudioCapability") || is_name(n, "g7231");
}
bool is_video_codec(const char* n)
{
    return is_name(n, "genericVideoCapability") || is_name(n, "h263VideoCapability");
}
constexpr const char* kNoCodec = "nocodec";

// The audio rates (bit/s) by H.245 audio mode code: AMR-NB 4.75 to 10.2 kbit/s for 0 to 6,
// 12.2 kbit/s for 7, G.723.1 5.3 and 6.3 kbit/s for 8 and 9.
constexpr M4OSA_UInt32 kAudioRates[]
    = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200, 5300, 6300};

// The H.245 audio mode code of a rate (bit/s); 7 (12.2 kbit/s) for a rate not listed.
M4OSA_Int32 audio_code(M4OSA_UInt32 rate)
{
    for (M4OSA_Int32 i = 0; i < 10; ++i)
        if (kAudioRates[i] == rate)
            return i;
    return 7;
}

// The rate T2's audio announces: the preferred one, unless it belongs to the other codec.
M4OSA_UInt32 outgoing_audio_rate(const KBTVTELS_T2_Context* t, const char* codec)
{
    const M4OSA_UInt32 r = t->params.txAudioBitRate;
    const bool g7231Rate = r == 5300 || r == 6300;
    if (is_name(codec, "g7231"))
        return g7231Rate ? r : 6300;
    return g7231Rate ? 12200 : r;
}

// Opens an outgoing channel of T2: 0, or a failure of the stack.
M4OSA_ERR open_channel(KBTVTELS_T2_Context* t, const char* name, M4OSA_Int32 media)
{
    KBTVTELS_T2_Channel* ch = new_channel(t, 1);
    if (!ch)
        return KBTVTELS_T2_ERR_STACK;
    std::strncpy(ch->name, name, sizeof ch->name - 1);
    ch->media = media;
    if (cmChannelNew(call(t), reinterpret_cast<HAPPCHAN>(ch), &ch->h) != RV_OK)
        return KBTVTELS_T2_ERR_STACK;
    (void)cmChannelSetParam(ch->h, 1000, 2, nullptr); // AL2 with sequence numbers
    if (media == 1)
        t->videoAlCode = 2;
    (void)cmChannelSetParam(ch->h, 1003, 1, nullptr);
    (void)cmChannelSetParam(ch->h, 1001, media == 1 ? 1 : 0, nullptr);
    (void)cmChannelSetParam(ch->h, media == 1 ? 1007 : 1006,
        media == 1 ? 400 : audio_code(outgoing_audio_rate(t, name)), nullptr);
    (void)cmChannelSetParam(ch->h, 1008, 0, nullptr);
    if (cmChannelOpen(ch->h, name, nullptr, nullptr) != RV_OK)
        return KBTVTELS_T2_ERR_STACK;
    if (media == 1)
        t->outVideoOneWay = 1;
    return M4NO_ERROR;
}

// A failure met inside a stack event: reported by the next tick, which puts T2 into its error
// state. Results that are not failures (a missing codec, a channel refused for a reason T2
// expects) are only informative.
void report(KBTVTELS_T2_Context* t, M4OSA_ERR e)
{
    if ((static_cast<M4OSA_UInt32>(e) & 0x80000000u) && t->pendingError == M4NO_ERROR)
        t->pendingError = e;
}

M4OSA_ERR open_video(KBTVTELS_T2_Context* t)
{
    if (is_name(t->codecs.video, "genericVideoCapability"))
        put_decoder_configuration(t);
    else if (KBTVTELS_T2_rval_setVideoResolution(t->rval, t->params.txVideoFrameSize) != M4NO_ERROR)
        return KBTVTELS_T2_ERR_STACK;
    return open_channel(t, t->codecs.video, 1);
}

// The codecs of the call, chosen by the master/slave role, and T2's outgoing channels opened
// with them, followed by its multiplex table.
M4OSA_ERR create_outgoing(KBTVTELS_T2_Context* t)
{
    cmCapStruct caps[100];
    cmCapStruct* descriptors[100];
    cmCapStruct remote[100];
    const int status = cmCallMasterSlaveStatus(call(t));
    M4OSA_ERR choice;
    if (status == cmMSSlave) {
        if (cmCallGetRemoteCapabilities(call(t), caps, 100, descriptors, 100, nullptr) < 0)
            return KBTVTELS_T2_ERR_CHOICE;
        choice = KBTVTELS_T2_cc_chooseCodecs(descriptors, 100, nullptr, 0, &t->codecs);
    } else if (status == cmMSMaster) {
        const int n = cmCallGetRemoteCapabilities(call(t), remote, 100, nullptr, 0, nullptr);
        if (n < 0 || cmCallGetLocalCapabilities(call(t), caps, 100, descriptors, 100, nullptr) < 0)
            return KBTVTELS_T2_ERR_CHOICE;
        choice = KBTVTELS_T2_cc_chooseCodecs(descriptors, 100, remote, n, &t->codecs);
    } else {
        return KBTVTELS_T2_ERR_MS_STATUS;
    }
    report(t, choice);
    if (!is_name(t->codecs.audio, kNoCodec) && open_channel(t, t->codecs.audio, 0) != M4NO_ERROR)
        return KBTVTELS_T2_ERR_AUDIO_OPEN;
    // The video may be open already: the master's one-way video came first.
    if (!is_name(t->codecs.video, kNoCodec) && !t->outVideoOneWay && !t->outVideoBidirectional
        && open_video(t) != M4NO_ERROR)
        return KBTVTELS_T2_ERR_VIDEO_OPEN;
    (void)Rv3G324mCallSendMultiplexEntryTable(call(t));
    return M4NO_ERROR;
}

// Runs a completion record with a result and frees it.
void complete(KBTVTELS_CallBackContext*& record, M4OSA_ERR result)
{
    KBTVTELS_CallBackContext* r = record;
    record = nullptr;
    if (r) {
        (void)KBTVTELS_executeCallback(r, result);
        (void)KBTVTELS_freeCallback(r);
    }
}

void drop(KBTVTELS_CallBackContext*& record)
{
    (void)KBTVTELS_freeCallback(record);
    record = nullptr;
}

// Back to idle with nothing of the call kept; the stop record learns that T2 is done.
void reinitialise(KBTVTELS_T2_Context* t)
{
    t->state = KBTVTELS_T2_STATE_IDLE;
    t->pendingError = M4NO_ERROR;
    t->ccStarted = t->muxStopped = t->ccStopped = t->muxResetDone = t->ccResetDone = 0;
    t->muxIgnoreInput = 1;
    t->framingError = 0;
    drop(t->startCb);
    complete(t->stopCb, M4NO_ERROR);
}

// The channel-open callback: the parameters of the channel just opened are kept in the record
// of its kind (a channel both ways fills the outgoing and the incoming record).
void channel_opened(KBTVTELS_T2_Context* t, M4OSA_ERR code)
{
    const M4OSA_UInt32 which = static_cast<M4OSA_UInt32>(code) & 0xFFFFu;
    KBTVTELS_CcLCParams lc{};
    if (which > 3 || KBTVTELS_T2_cc_getLCParams(t, which, &lc) != M4NO_ERROR)
        return;
    switch (which) {
    case 0:
        t->txVideoParams = {lc.codec, lc.resolutionOrBitRate};
        break;
    case 1:
        t->rxVideoParams
            = {lc.codec, lc.resolutionOrBitRate, lc.decoderConfig, lc.decoderConfigLength};
        break;
    case 2:
        t->txAudioParams = {lc.codec, lc.resolutionOrBitRate};
        break;
    default:
        t->rxAudioParams = {lc.codec, lc.resolutionOrBitRate, nullptr, 0};
        break;
    }
}

// The stack call went idle: it is destroyed here, and the step under way completes: a start
// fails, a reset or a hang-up (also the engine's) is done.
void call_ended(KBTVTELS_T2_Context* t)
{
    if (t->rval->hCall) {
        (void)Rv3G324mCallDestruct(t->rval->hCall);
        t->rval->hCall = nullptr;
    }
    switch (t->state) {
    case KBTVTELS_T2_STATE_STARTING:
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CC_START_FAIL);
        complete(t->startCb, KBTVTELS_T2_ERR_STACK);
        break;
    case KBTVTELS_T2_STATE_RESETTING:
        if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CC_RESET_OK) == 0) {
            t->ccResetDone = t->muxResetDone = 1;
            reinitialise(t);
        }
        break;
    case KBTVTELS_T2_STATE_IN_CALL:
    case KBTVTELS_T2_STATE_HANGING_UP:
        if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CC_HANGUP_OK) == 0) {
            t->ccStopped = t->muxStopped = 1;
            reinitialise(t);
        }
        break;
    default: // the error state: the next tick resets T2
        break;
    }
}

int on_call_state(HAPPCALL a, HCALL, int state, int)
{
    KBTVTELS_T2_Context* t = t2_of(a);
    if (state == Rv3G324mCallStateConnected && t->state == KBTVTELS_T2_STATE_STARTING) {
        report(t, create_outgoing(t));
    } else if (state == Rv3G324mCallStateConnectedChannels
        && t->state == KBTVTELS_T2_STATE_STARTING) {
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CC_START_OK);
        t->ccStarted = 1;
        complete(t->startCb, M4NO_ERROR);
        t->muxIgnoreInput = 0;
        // The remote's video starts with an intra picture.
        for (M4OSA_UInt32 i = 0; i < t->channelCount; ++i) {
            const KBTVTELS_T2_Channel& ch = t->channels[i];
            if (ch.media == 1 && ch.connected && (!ch.outgoing || ch.bidirectional))
                (void)cmChannelVideoFastUpdatePicture(ch.h);
        }
    } else if (state == Rv3G324mCallStateIdle)
        call_ended(t);
    return 0;
}

// The engine's user input, taken in call: non-standard (kind 0) or alphanumeric (kind 1).
int on_user_input(HAPPCALL a, HCALL, RvPvtNodeId node)
{
    KBTVTELS_T2_Context* t = t2_of(a);
    if (t->state != KBTVTELS_T2_STATE_IN_CALL)
        return 0;
    cmUserInputIndication kind = cmUserInputUnknown;
    RvPvtNodeId detail = cmUserInputGetDetail(t->rval->hStack, node, &kind);
    RvInt32 n = -1;
    if (kind == cmUserInputAlphanumeric) {
        n = pvtGetString(Rv3G324mGetValTree(t->rval->hStack), detail, KBTVTELS_T2_UII_SIZE - 1,
            reinterpret_cast<char*>(t->userInput));
    } else if (kind == cmUserInputNonStandard) {
        cmNonStandardIdentifier id{};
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
    ++t->userInputCount;
    return 0;
}

int on_new_channel(HAPPCALL a, HCALL, HCHAN h, HAPPCHAN* out)
{
    KBTVTELS_T2_Channel* ch = new_channel(t2_of(a), 0);
    if (ch)
        ch->h = h;
    *out = reinterpret_cast<HAPPCHAN>(ch);
    return 0;
}

int on_channel_parameters(HAPPCHAN c, HCHAN, const char* name)
{
    KBTVTELS_T2_Channel* ch = channel_of(c);
    if (ch && name && !ch->outgoing)
        std::strncpy(ch->name, name, sizeof ch->name - 1);
    return 0;
}

// T2 lists a capability of that name and medium.
bool local_capability(KBTVTELS_T2_Context* t, const char* name, int type)
{
    cmCapStruct caps[100];
    const int n = cmCallGetLocalCapabilities(call(t), caps, 100, nullptr, 0, nullptr);
    for (int i = 0; i < n && i < 100; ++i)
        if (caps[i].type == type && is_name(caps[i].name, name))
            return true;
    return false;
}

// An incoming channel announced: its codec must be one of T2's own for that medium, and an
// MPEG-4 channel must carry the remote's decoder configuration, which T2 keeps.
int on_channel_handle(HAPPCHAN c, HCHAN h, RvPvtNodeId dataType, int type)
{
    KBTVTELS_T2_Channel* ch = channel_of(c);
    if (!ch)
        return 0;
    KBTVTELS_T2_Context* t = ch->owner;
    ch->media = type == cmCapVideo ? 1 : type == cmCapAudio ? 0 : -1;
    if (!local_capability(t, reinterpret_cast<const char*>(ch->name), type)) {
        ch->rejected = 1;
        (void)cmChannelRejectReason(h, 2); // dataTypeNotSupported
        return static_cast<int>(KBTVTELS_T2_ERR_CHANNEL);
    }
    if (!is_name(reinterpret_cast<const char*>(ch->name), "genericVideoCapability"))
        return 0;
    // A configuration too long for T2 counts as none.
    switch (KBTVTELS_cc_readDecoderConfig(Rv3G324mGetValTree(t->rval->hStack), dataType,
        t->remoteDci, sizeof t->remoteDci, &t->remoteDciLength, &t->remoteDciMaxRate)) {
    case KBTVTELS_CC_DCI_READ:
        return 0;
    case KBTVTELS_CC_DCI_NO_PARAMETERS:
        ch->rejected = 1;
        (void)cmChannelRejectReason(h, 2);
        return static_cast<int>(KBTVTELS_T2_ERR_NO_DCI);
    default:
        // The remote cannot send what T2 could decode: it is asked to close the channel again.
        (void)cmChannelRequestClose(h, 0);
        return static_cast<int>(KBTVTELS_T2_ERR_NO_DCI);
    }
}

// The audio rate of an H.245 audio mode code (bit/s); 12.2 kbit/s for a code not listed.
M4OSA_UInt32 audio_rate(RvInt32 code) { return code >= 0 && code <= 9 ? kAudioRates[code] : 12200; }

// The remote's MPEG-4 both ways is refused as to its reverse parameters and replaced by T2's
// own MPEG-4 channel both ways, whose reverse is the remote's forward data type.
M4OSA_ERR resolve_mpeg_video_conflict(KBTVTELS_T2_Context* t, HCHAN h)
{
    RvInt32 forward = -1, cfo = 0;
    if (cmChannelGetParam(h, 0, &forward, nullptr) != RV_OK || forward < 0)
        return KBTVTELS_T2_ERR_STACK;
    (void)cmChannelGetParam(h, 1004, &cfo, nullptr);
    if (cmChannelRejectReason(h, 1) != RV_OK) // unsuitableReverseParameters
        return KBTVTELS_T2_ERR_STACK;
    HPVT tree = Rv3G324mGetValTree(t->rval->hStack);
    const RvPvtNodeId reverse = pvtAddTree(tree, -1, tree, forward);
    if (reverse < 0)
        return KBTVTELS_T2_ERR_STACK;
    M4OSA_ERR result = KBTVTELS_T2_ERR_STACK;
    KBTVTELS_T2_Channel* ch = new_channel(t, 1);
    if (ch && cmChannelNew(call(t), reinterpret_cast<HAPPCHAN>(ch), &ch->h) == RV_OK) {
        std::strncpy(ch->name, "genericVideoCapability", sizeof ch->name - 1);
        ch->media = 1;
        ch->bidirectional = 1;
        put_decoder_configuration(t);
        (void)cmChannelDuplex(ch->h);
        (void)cmChannelSetParam(ch->h, 1000, 3, nullptr);
        (void)cmChannelSetParam(ch->h, 1004, cfo, nullptr);
        // T2 names its SDU size only without control field octets; call control always does.
        if (KBTVTELS_cc_openMpegBothWays(call(t), ch->h, reverse, cfo == 0 ? 512 : -1)
            == M4NO_ERROR) {
            t->outVideoBidirectional = 1;
            t->outVideoOneWay = 0;
            result = M4NO_ERROR;
        }
    }
    (void)pvtDelete(tree, reverse);
    return result;
}

// The remote's video channel against T2's own video: -1 to answer it, else T2 refused it (or
// replaced it) already, or the cause to refuse it with.
int video_verdict(KBTVTELS_T2_Context* t, KBTVTELS_T2_Channel* ch, HCHAN h)
{
    const bool both = cmChannelIsDuplex(h) > 0;
    RvInt32 nullReverse = 0;
    if (both)
        (void)cmChannelGetParam(h, 1009, &nullReverse, nullptr);
    ch->bidirectional = both ? 1 : 0;
    const int status = cmCallMasterSlaveStatus(call(t));
    const bool mpeg4 = is_name(reinterpret_cast<const char*>(ch->name), "genericVideoCapability");
    if (status == cmMSSlave) {
        if (both && mpeg4 && nullReverse != 1) {
            ch->rejected = 1;
            report(t, resolve_mpeg_video_conflict(t, h));
            return -2;
        }
        if (!both) {
            // The master's one-way video: T2's video goes the same way (once T2 has chosen it).
            t->videoAlCode = 2;
            if (!t->outVideoOneWay && !t->outVideoBidirectional
                && !is_name(t->codecs.video, kNoCodec) && open_video(t) != M4NO_ERROR)
                report(t, KBTVTELS_T2_ERR_VIDEO_OPEN);
        }
        return -1;
    }
    if (status != cmMSMaster)
        return -1;
    if (!both && t->outVideoBidirectional && !t->outVideoOneWay)
        return 10; // masterSlaveConflict
    if (both && (t->outVideoOneWay || t->outVideoBidirectional))
        return 10;
    return -1;
}

int on_channel_state(HAPPCHAN c, HCHAN h, int state, int)
{
    KBTVTELS_T2_Channel* ch = channel_of(c);
    if (state == cmChannelStateOffering) {
        int cause = -1;
        if (ch && ch->media == 1) {
            cause = video_verdict(ch->owner, ch, h);
        } else if (ch && ch->media == 0) {
            RvInt32 code = -1;
            (void)cmChannelGetParam(h, 1006, &code, nullptr);
            ch->owner->remoteAudioBitRate = audio_rate(code);
        }
        // The answer may connect the channel from inside this event: its state is the stack's
        // word from then on.
        if (cause == -1) {
            (void)cmChannelAnswer(h);
        } else if (cause >= 0) {
            ch->rejected = 1;
            (void)cmChannelRejectReason(h, cause);
        }
        return 0;
    }
    if (!ch)
        return 0;
    const bool closed
        = ch->connected && (state == cmChannelStateDisconnected || state == cmChannelStateIdle);
    const bool opened = !ch->connected && state == cmChannelStateConnected;
    ch->connected = state == cmChannelStateConnected ? 1 : 0;
    if (opened && ch->owner) {
        const bool audio = ch->media == 0;
        if (ch->outgoing)
            channel_opened(
                ch->owner, audio ? KBTVTELS_T2_IND_TX_AUDIO_OPEN : KBTVTELS_T2_IND_TX_VIDEO_OPEN);
        if (!ch->outgoing || ch->bidirectional)
            channel_opened(
                ch->owner, audio ? KBTVTELS_T2_IND_RX_AUDIO_OPEN : KBTVTELS_T2_IND_RX_VIDEO_OPEN);
    }
    if (closed && ch->owner)
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&ch->owner->state, KBTVTELS_T2_REQ_CHANNEL_CLOSED);
    return 0;
}

// The remote's answer to one of T2's channels: a refusal as master/slave conflict or as to the
// reverse parameters is expected (T2 opens nothing again); any other refusal is a failure.
int on_channel_message(HAPPCHAN c, HCHAN, RvPvtNodeId message)
{
    KBTVTELS_T2_Channel* ch = channel_of(c);
    if (!ch)
        return 0;
    KBTVTELS_T2_Context* t = ch->owner;
    HPVT tree = Rv3G324mGetValTree(t->rval->hStack);
    if (!ch->outgoing) {
        // The remote's H.263 names its picture format.
        const RvPvtNodeId h263 = pvtGetNodeIdByPath(tree, message,
            "request.openLogicalChannel.forwardLogicalChannelParameters.dataType.videoData."
            "h263VideoCapability");
        if (h263 >= 0) {
            ch->remoteQcif = pvtGetNodeIdByPath(tree, h263, "qcifMPI") >= 0 ? 1 : 0;
            ch->remoteSqcif = pvtGetNodeIdByPath(tree, h263, "sqcifMPI") >= 0 ? 1 : 0;
        }
        return 0;
    }
    const RvPvtNodeId reject
        = pvtGetNodeIdByPath(tree, message, "response.openLogicalChannelReject");
    if (reject < 0)
        return 0;
    ch->rejected = 1;
    const RvPvtNodeId cause = pvtGetNodeIdByPath(tree, reject, "cause");
    if (cause >= 0 && pvtGetNodeIdByPath(tree, cause, "masterSlaveConflict") >= 0) {
        ch->bidirectional = 0;
    } else if (cause >= 0 && pvtGetNodeIdByPath(tree, cause, "unsuitableReverseParameters") >= 0) {
        if (ch->media == 1) {
            if (ch->bidirectional)
                t->outVideoBidirectional = 0;
            else
                t->outVideoOneWay = 0;
        }
    } else {
        report(t, KBTVTELS_T2_ERR_CHANNEL);
    }
    return 0;
}

// Requests T2 does not carry out: answered with functionNotSupported.
M4OSA_ERR function_not_supported(KBTVTELS_T2_Context* t, HCHAN h)
{
    HAPP app = t->rval->hStack;
    RvPvtNodeId root = -1, message = -1;
    if (!call(t)
        || cmBuildMultimediaSystemControlMessage(
               app, cmMsgFunctionNotSupported, h ? cmChannelGetNumber(h) : 0, &root, &message)
            != RV_OK)
        return KBTVTELS_T2_ERR_STACK;
    HPVT tree = Rv3G324mGetValTree(app);
    const bool sent = pvtSetByPath(tree, message, "cause.unknownFunction", 0, nullptr) >= 0
        && Rv3G324mCallSendMessage(call(t), root) == RV_OK;
    (void)pvtDelete(tree, root);
    return sent ? M4NO_ERROR : KBTVTELS_T2_ERR_STACK;
}

KBTVTELS_T2_Context* owner_of(HAPPCHAN c)
{
    KBTVTELS_T2_Channel* ch = channel_of(c);
    return ch ? ch->owner : nullptr;
}

int on_fast_update_gob(HAPPCHAN c, HCHAN h, int, int)
{
    if (KBTVTELS_T2_Context* t = owner_of(c))
        (void)function_not_supported(t, h);
    return 0;
}

int on_fast_update_mb(HAPPCHAN c, HCHAN h, int, int, int)
{
    if (KBTVTELS_T2_Context* t = owner_of(c))
        (void)function_not_supported(t, h);
    return 0;
}

int on_tsto(HAPPCHAN c, HCHAN h, RvInt32 isCommand, RvInt32)
{
    KBTVTELS_T2_Context* t = owner_of(c);
    if (t && isCommand)
        (void)function_not_supported(t, h);
    return 0;
}

int on_media_loop(HAPPCHAN c, HCHAN h, int status)
{
    KBTVTELS_T2_Context* t = owner_of(c);
    if (t && status == 0)
        (void)function_not_supported(t, h);
    return 0;
}

// The remote's skew between two of its channels, kept negated when told on a video channel.
int on_max_skew(HAPPCHAN c1, HCHAN, HAPPCHAN, HCHAN, RvUint32 skew)
{
    KBTVTELS_T2_Channel* ch = channel_of(c1);
    if (ch)
        ch->owner->remoteSkew
            = ch->media == 1 ? -static_cast<M4OSA_Int32>(skew) : static_cast<M4OSA_Int32>(skew);
    return 0;
}

// After master/slave determination, whatever its outcome, T2 names its vendor.
int on_master_slave_status(HAPPCALL a, HCALL h, RvUint32 status)
{
    KBTVTELS_T2_Context* t = t2_of(a);
    const KBTVTELS_T2_VendorId& v = t->vendor;
    cmNonStandardIdentifier id{};
    id.objectLength = v.objectLength > sizeof id.object ? sizeof id.object : v.objectLength;
    std::memcpy(id.object, v.object, id.objectLength);
    id.t35CountryCode = v.t35CountryCode;
    id.t35Extension = v.t35Extension;
    id.manufacturerCode = v.manufacturerCode;
    const char* product = reinterpret_cast<const char*>(v.productNumber);
    const char* version = reinterpret_cast<const char*>(v.versionNumber);
    (void)Rv3G324mCallSendVendorIdentification(h, &id, reinterpret_cast<const RvUint8*>(product),
        static_cast<RvUint16>(strnlen(product, sizeof v.productNumber)),
        reinterpret_cast<const RvUint8*>(version),
        static_cast<RvUint16>(strnlen(version, sizeof v.versionNumber)));
    if (status != cmMSMaster && status != cmMSSlave)
        report(t, KBTVTELS_T2_ERR_MS_STATUS);
    return 0;
}

// Bytes per audio frame by frame type: AMR-NB in its IF2 form (type in the low 4 bits of the
// frame's first byte; 0 for the types that carry no frame) and G.723.1 (low 2 bits).
// clang-format off
constexpr M4OSA_UInt8 kAmrFrameSize[16] = {13, 14, 16, 18, 19, 21, 26, 31, 6, 6, 6, 6, 0, 0, 0, 1};
constexpr M4OSA_UInt8 kG7231FrameSize[4] = {24, 20, 4, 1};
// clang-format on

// The size of the audio frame starting at byte b under the incoming audio codec (2 G.723.1,
// anything else AMR-NB); 0 when the type names no frame.
M4OSA_UInt32 audio_frame_size(const KBTVTELS_T2_Context* t, M4OSA_UInt8 b)
{
    return t->rxAudioParams.codec == 2 ? kG7231FrameSize[b & 0x03u] : kAmrFrameSize[b & 0x0Fu];
}

// An MPEG-4 visual object sequence, group of VOPs or VOP start code, or an H.263 picture start.
bool starts_picture(const RvUint8* d, RvUint32 size)
{
    if (size >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1
        && (d[3] == 0xB0 || d[3] == 0xB3 || d[3] == 0xB6))
        return true;
    return size >= 3 && d[0] == 0 && d[1] == 0 && (d[2] & 0xFCu) == 0x80;
}

// Sends bytes back on T2's first connected outgoing channel of the medium, from a copy kept
// until the stack gives it back. False when nothing took them.
bool send_back(KBTVTELS_T2_Context* t, M4OSA_Int32 media, const RvUint8* data, RvUint32 size)
{
    if (size == 0 || size > KBTVTELS_T2_ECHO_SIZE)
        return false;
    for (M4OSA_UInt32 i = 0; i < t->channelCount; ++i) {
        KBTVTELS_T2_Channel& out = t->channels[i];
        if (!out.outgoing || !out.connected || out.media != media)
            continue;
        for (int s = 0; s < KBTVTELS_T2_ECHO_SLOTS; ++s) {
            if (t->echoBusy[s])
                continue;
            std::memcpy(t->echo[s], data, size);
            if (Rv3G324mCallLogicalChannelSendData(
                    call(t), out.h, t->echo[s], static_cast<RvUint16>(size))
                != RV_OK)
                return false;
            t->echoBusy[s] = 1;
            ++t->echoed;
            return true;
        }
        return false;
    }
    return false;
}

// Audio goes back frame by frame; an SDU that ends inside a frame (or names a frame type
// without a size) loses its rest and sets the framing flag.
void echo_audio(KBTVTELS_T2_Context* t, const RvUint8* data, RvUint32 size)
{
    RvUint32 at = 0;
    while (at < size) {
        const M4OSA_UInt32 n = audio_frame_size(t, data[at]);
        if (n == 0 || size - at < n) {
            t->framingError = 1;
            return;
        }
        if (send_back(t, 0, data + at, n))
            t->audioTimeMs += 20;
        at += n;
    }
}

// Video goes back SDU by SDU: a start code begins a picture, which is sent back until it has
// gone past its limit; past that, data is dropped until the next start code.
void echo_video(KBTVTELS_T2_Context* t, const RvUint8* data, RvUint32 size)
{
    if (starts_picture(data, size)) {
        ++t->pictures;
        t->pictureBytes = 0;
        t->pictureDropping = 0;
    } else if (t->pictureDropping) {
        return;
    }
    (void)send_back(t, 1, data, size);
    t->pictureBytes += size;
    if (t->pictureBytes > KBTVTELS_T2_PICTURE_LIMIT)
        t->pictureDropping = 1;
}

int on_received(
    HAPPCALL a, HCALL, HAPPCHAN c, HCHAN, RvUint8* data, RvUint32 size, RvInt32, RvBool bad)
{
    KBTVTELS_T2_Context* t = t2_of(a);
    KBTVTELS_T2_Channel* in = channel_of(c);
    if (!in || bad || !data || size == 0 || t->muxIgnoreInput
        || t->state == KBTVTELS_T2_STATE_HANGING_UP)
        return 0;
    if (in->media == 0)
        echo_audio(t, data, size);
    else if (in->media == 1)
        echo_video(t, data, size);
    return 0;
}

int on_release(HAPPCALL a, HCALL, HAPPCHAN, HCHAN, RvUint8* buffer, RvUint32)
{
    KBTVTELS_T2_Context* t = t2_of(a);
    for (int s = 0; s < KBTVTELS_T2_ECHO_SLOTS; ++s)
        if (t->echo[s] == buffer)
            t->echoBusy[s] = 0;
    return 0;
}

void free_context(KBTVTELS_T2_Context* t)
{
    drop(t->preStartCb);
    drop(t->startCb);
    drop(t->stopCb);
    M4OSA_free(t->pUserParams);
    M4OSA_free(t->pCallStruct);
    M4OSA_free(t);
}

} // namespace

M4OSA_ERR KBTVTELS_T2_init(KBTVTELS_T2_Context** context, const KBTVTELS_userParams* userParams)
{
    if (!context || !userParams)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* t = static_cast<KBTVTELS_T2_Context*>(
        M4OSA_malloc(sizeof(KBTVTELS_T2_Context), kT2Core, "VTELS MEMORY"));
    if (!t)
        return KBTVTELS_T2_ERR_ALLOC;
    std::memset(t, 0, sizeof *t);
    t->pCallStruct = static_cast<M4OSA_UInt8*>(M4OSA_malloc(8, kT2Core, "VTELS MEMORY"));
    t->pUserParams = static_cast<KBTVTELS_userParams*>(
        M4OSA_malloc(sizeof(KBTVTELS_userParams), kT2Core, "VTELS MEMORY"));
    if (!t->pCallStruct || !t->pUserParams) {
        free_context(t);
        return KBTVTELS_T2_ERR_ALLOC;
    }
    std::memset(t->pCallStruct, 0, 8);
    *t->pUserParams = *userParams;
    t->params = KBTVTELS_kDefaultCallParams;
    t->self = t;
    t->muxIgnoreInput = 1;
    t->pCcContext = t->pMuxContext = t;
    t->network = static_cast<KBTVTELS_NetworkContext*>(userParams->networkContext);
    t->codecs = KBTVTELS_T2_CodecChoice{kNoCodec, kNoCodec};
    if (KBTVTELS_T2_rval_init(&t->rval) != M4NO_ERROR) {
        free_context(t);
        return M4ERR_ALLOC;
    }
    t->callEvents.Rv3G324mEvCallStateChanged = on_call_state;
    t->callEvents.Rv3G324mEvMediaCallLogicalChannelReceivedDataExt = on_received;
    t->callEvents.Rv3G324mEvCallLogicalChannelReleaseSendBuffer = on_release;
    t->channelEvents.cmEvChannelStateChanged = on_channel_state;
    t->channelEvents.cmEvChannelHandle = on_channel_handle;
    t->channelEvents.cmEvChannelParameters = on_channel_parameters;
    t->channelEvents.cmEvChannelRecvMessage = on_channel_message;
    t->channelEvents.cmEvChannelVideoFastUpdateGOB = on_fast_update_gob;
    t->channelEvents.cmEvChannelVideoFastUpdateMB = on_fast_update_mb;
    t->channelEvents.cmEvChannelTSTO = on_tsto;
    t->channelEvents.cmEvChannelMediaLoopStatus = on_media_loop;
    t->channelEvents.cmEvChannelMaxSkew = on_max_skew;
    t->controlEvents.cmEvCallMasterSlaveStatus = on_master_slave_status;
    t->controlEvents.cmEvCallNewChannel = on_new_channel;
    t->controlEvents.cmEvCallUserInput = on_user_input;
    HAPP app = t->rval->hStack;
    if (Rv3G324mCallSetEvHandlers(app, &t->callEvents, 19) != RV_OK
        || cmSetChannelEventHandler(app, &t->channelEvents, 18) != RV_OK
        || cmSetControlEventHandler(app, &t->controlEvents, 17) != RV_OK
        || KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_INIT) != 0) {
        (void)KBTVTELS_T2_rval_cleanup(&t->rval);
        free_context(t);
        return KBTVTELS_T2_ERR_STACK;
    }
    *context = t;
    return M4NO_ERROR;
}

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_init(KBTVTELS_T2_Context** context, KBTVTELS_NetworkContext* network)
{
    KBTVTELS_userParams u{};
    u.networkContext = network;
    return KBTVTELS_T2_init(context, &u);
}

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_configure(KBTVTELS_T2_Context* t, const KBTVTELS_userParams* userParams)
{
    if (!t || !userParams)
        return M4ERR_PARAMETER;
    if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CONFIGURE) != 0)
        return KBTVTELS_T2_ERR_STATE;
    *t->pUserParams = *userParams;
    t->userInputLength = t->userInputCount = t->userInputKind = 0;
    t->network = static_cast<KBTVTELS_NetworkContext*>(userParams->networkContext);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_T2_callPreStart(
    KBTVTELS_T2_Context* t, KBTVTELS_CallBackContext* preStart, KBTVTELS_CallBackContext* stop)
{
    if (!t) {
        (void)KBTVTELS_freeCallback(preStart);
        (void)KBTVTELS_freeCallback(stop);
        return M4ERR_PARAMETER;
    }
    (void)KBTVTELS_freeCallback(preStart);
    if (stop != t->stopCb) {
        drop(t->stopCb);
        t->stopCb = stop;
    }
    return M4NO_ERROR;
}

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_getCallInfo(KBTVTELS_T2_Context* t, KBTVTELS_callInfo* info)
{
    if (!t || !info)
        return M4ERR_PARAMETER;
    if (t->state != KBTVTELS_T2_STATE_IN_CALL)
        return KBTVTELS_T2_ERR_STATE;
    const KBTVTELS_callParams& p = t->params;
    const M4OSA_Int32 al = t->videoAlCode;
    *info = KBTVTELS_callInfo{};
    info->muxLevel = p.muxLevel;
    info->videoAl = al == 2 || al == 3 ? 1 : al >= 4 && al <= 6 ? 2 : 0;
    info->txMediaMode = p.txMediaMode;
    info->txVideoFrameSize = p.txVideoFrameSize;
    info->txVideoCodec = t->txVideoParams.codec;
    info->txVideoBitRate = p.txVideoBitRate;
    info->txVideoFrameRate = p.txVideoFrameRate;
    info->txAudioCodec = t->txAudioParams.codec;
    info->txAudioBitRate = t->txAudioParams.resolutionOrBitRate;
    info->rxMediaMode = p.rxMediaMode;
    info->rxVideoFrameSize = t->rxVideoParams.resolutionOrBitRate;
    info->rxVideoCodec = t->rxVideoParams.codec;
    info->rxVideoBitRate = p.rxVideoBitRate;
    info->rxVideoFrameRate = 0; // T2 decodes nothing
    info->rxAudioCodec = t->rxAudioParams.codec;
    info->rxAudioBitRate = t->rxAudioParams.resolutionOrBitRate;
    return M4NO_ERROR;
}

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
    if (column < 0) {
        *state = KBTVTELS_T2_STATE_IDLE;
        return 1;
    }
    if (!row)
        return 1;
    const M4OSA_Int8 next = row->next[column];
    if (next == kNo)
        return 1;
    if (next != kStay)
        *state = static_cast<M4OSA_UInt32>(next);
    return 0;
}

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_callStart(
    KBTVTELS_T2_Context* t, M4OSA_UInt32 frameRate, M4OSA_UInt32 frameSize)
{
    if (!t)
        return M4ERR_PARAMETER;
    // The engine's defaults but for the frame rate and size.
    KBTVTELS_callParams p = KBTVTELS_kDefaultCallParams;
    p.txVideoFrameSize = frameSize;
    p.txVideoFrameRate = frameRate;
    return KBTVTELS_T2_callStart(t, t->network, &p);
}

namespace {

// T2's audio alternatives in its first capability descriptor: AMR-NB first for audio codec 1,
// G.723.1 first for 2.
void set_audio_preference(KBTVTELS_T2_Context* t, M4OSA_UInt32 codec)
{
    if (codec != 1 && codec != 2)
        return;
    HPVT tree = Rv3G324mGetValTree(t->rval->hStack);
    const RvPvtNodeId set = pvtGetNodeIdByPath(tree, cmGetH245ConfigurationHandle(t->rval->hStack),
        "capabilities.terminalCapabilitySet.capabilityDescriptors.1.simultaneousCapabilities.2");
    if (set < 0)
        return;
    (void)pvtSetByPath(tree, set, "1", codec == 1 ? 475 : 7231, nullptr);
    (void)pvtSetByPath(tree, set, "2", codec == 1 ? 7231 : 475, nullptr);
}

} // namespace

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_callStart(
    KBTVTELS_T2_Context* t, KBTVTELS_NetworkContext* network, const KBTVTELS_callParams* params)
{
    return KBTVTELS_T2_callStart(t, network, params, nullptr);
}

M4OSA_ERR KBTVTELS_T2_callStart(KBTVTELS_T2_Context* t, KBTVTELS_NetworkContext* network,
    const KBTVTELS_callParams* params, KBTVTELS_CallBackContext* start)
{
    if (!t || !params) {
        (void)KBTVTELS_freeCallback(start);
        return M4ERR_PARAMETER;
    }
    if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CALL_START) != 0) {
        (void)KBTVTELS_freeCallback(start);
        return KBTVTELS_T2_ERR_STATE;
    }
    t->params = *params;
    drop(t->startCb);
    t->startCb = start;
    if (network) {
        t->network = network;
        t->pUserParams->networkContext = network;
    }
    t->rxVideoParams = t->rxAudioParams = KBTVTELS_T2_RxLCParams{};
    t->txVideoParams = t->txAudioParams = KBTVTELS_T2_TxLCParams{};
    const M4OSA_UInt32 frameRate = params->txVideoFrameRate;
    const M4OSA_UInt32 frameSize = params->txVideoFrameSize;
    if (t->rval->hCall) { // a call left over from before: gone with the new one
        (void)Rv3G324mCallDestruct(t->rval->hCall);
        t->rval->hCall = nullptr;
    }
    t->frameRate = frameRate;
    t->frameSize = frameSize;
    t->channelCount = 0;
    t->echoed = 0;
    t->framingError = t->pictureDropping = 0;
    t->audioTimeMs = t->pictures = t->pictureBytes = 0;
    t->userInputLength = t->userInputCount = 0;
    std::memset(t->echoBusy, 0, sizeof t->echoBusy);
    t->codecs = KBTVTELS_T2_CodecChoice{kNoCodec, kNoCodec};
    t->outVideoOneWay = t->outVideoBidirectional = 0;
    t->videoAlCode = 0;
    t->remoteDciLength = t->remoteDciMaxRate = t->remoteAudioBitRate = 0;
    t->remoteSkew = 0;
    HCALL h = nullptr;
    if (Rv3G324mCallConstruct(t->rval->hStack, reinterpret_cast<HAPPCALL>(t), &h) != RV_OK) {
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_ERROR);
        return KBTVTELS_T2_ERR_STACK;
    }
    t->rval->hCall = h;
    (void)Rv3G324mCallSetParam(h, Rv3G324mCallParamMultipleMessagesInPdu, 1);
    (void)Rv3G324mCallSetParam(h, Rv3G324mCallParamWnsrp, 1);
    (void)Rv3G324mCallSetStreamingBuffer(h, nullptr, 1024);
    (void)Rv3G324mCallSetMuxLevel(h, static_cast<int>(t->params.muxLevel), 160);
    set_audio_preference(t, t->params.txAudioCodec);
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
    if (Rv3G324mCallDrop(t->rval->hCall) != RV_OK) {
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CC_RESET_FAIL);
        return KBTVTELS_T2_ERR_STACK;
    }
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

M4OSA_ERR KBTVTELS_T2_callHangUp(KBTVTELS_T2_Context* t)
{
    if (!t)
        return M4ERR_PARAMETER;
    if (t->state == KBTVTELS_T2_STATE_RESETTING || t->state == KBTVTELS_T2_STATE_HANGING_UP)
        return KBTVTELS_T2_PENDING;
    if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_HANG_UP) != 0)
        return KBTVTELS_T2_ERR_STATE;
    drop(t->startCb);
    if (t->state == KBTVTELS_T2_STATE_RESETTING)
        return reset(t);
    if (t->state != KBTVTELS_T2_STATE_HANGING_UP)
        return KBTVTELS_T2_PENDING; // the error state: its tick resets T2
    // In call: the call ends here; its idle event completes the hang-up.
    if (t->rval->hCall) {
        (void)Rv3G324mCallDisconnected(t->rval->hCall);
        for (int i = 0; i < 50; ++i)
            (void)Rv3G324mProcessEvents(t->rval->hStack);
    } else {
        call_ended(t);
    }
    return t->state == KBTVTELS_T2_STATE_IDLE ? M4NO_ERROR : KBTVTELS_T2_PENDING;
}

M4OSA_ERR KBTVTELS_T2_protocolRunLoop(KBTVTELS_T2_Context* t)
{
    if (!t)
        return M4ERR_PARAMETER;
    if (t->state == KBTVTELS_T2_STATE_ERROR) {
        if (KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_ERROR_TICK) != 0)
            return KBTVTELS_T2_ERR_STATE;
        const M4OSA_ERR e = reset(t);
        return e == KBTVTELS_T2_PENDING ? M4NO_ERROR : e;
    }
    M4OSA_ERR result = M4NO_ERROR;
    // Transmit: up to three slices of T2's stream to the engine, the first of 160 bytes and
    // each later one as long as the one before, sent in one piece.
    if (t->rval->hCall) {
        RvUint32 total = 0, ask = 160;
        for (int i = 0; i < 3 && ask > 0 && total + ask <= sizeof t->transmit; ++i) {
            RvUint32 n = ask;
            if (Rv3G324mCallSend(t->rval->hCall, t->transmit + total, &n) != RV_OK)
                break;
            total += n;
            ask = n;
        }
        if (total > 0
            && KBTVTELS_T2_sendDataOverNetwork(t->network, t->transmit, total) != M4NO_ERROR)
            result = filtered(t, KBTVTELS_T2_ERR_SEND);
        for (int i = 0; i < 3; ++i)
            (void)Rv3G324mProcessEvents(t->rval->hStack);
    }
    // Receive: a framing fault of the last step is reported first, in place of reading.
    if (result == M4NO_ERROR && t->framingError) {
        t->framingError = 0;
        result = filtered(t, KBTVTELS_T2_ERR_FRAMING);
    }
    // Then what the engine sent, until a read gives nothing (the call may end inside).
    // The first read asks for 480 bytes, each later one for as many as the one before gave.
    M4OSA_UInt32 ask = 480;
    while (result == M4NO_ERROR && t->rval->hCall) {
        M4OSA_UInt32 n = ask;
        (void)KBTVTELS_T2_recvDataFromNetwork(t->network, t->received, &n);
        if (n == 0)
            break;
        ask = n;
        (void)Rv3G324mCallReceive(t->rval->hCall, t->received, n);
        for (int i = 0; i < 3; ++i)
            (void)Rv3G324mProcessEvents(t->rval->hStack);
    }
    if (result == M4NO_ERROR && t->pendingError != M4NO_ERROR) {
        result = filtered(t, t->pendingError);
        t->pendingError = M4NO_ERROR;
    }
    if (result != M4NO_ERROR) {
        // A call that fails while starting tells its start record.
        if (t->state == KBTVTELS_T2_STATE_STARTING)
            complete(t->startCb, result);
        (void)KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_ERROR);
    }
    return result;
}

// reach-kept: the terminal's state under its call-state name; nothing in the system asks it
M4OSA_ERR KBTVTELS_T2_getCallState(KBTVTELS_T2_Context* t, M4OSA_UInt32* state)
{
    return KBTVTELS_T2_getState(t, state);
}

M4OSA_ERR KBTVTELS_T2_getState(KBTVTELS_T2_Context* t, M4OSA_UInt32* state)
{
    if (!t || !state)
        return M4ERR_PARAMETER;
    *state = t->state;
    return M4NO_ERROR;
}

// reach-kept: the test terminal's control for the tests that drive it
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

// reach-kept: the test terminal's control for the tests that drive it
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

M4OSA_ERR KBTVTELS_T2_cleanUp(KBTVTELS_T2_Context* t)
{
    if (!t)
        return M4ERR_PARAMETER;
    const bool refused
        = KBTVTELS_T2_ctrl_isActivityAllowed(&t->state, KBTVTELS_T2_REQ_CLEAN_UP) != 0;
    if (t->rval->hCall)
        (void)Rv3G324mCallDestruct(t->rval->hCall);
    t->rval->hCall = nullptr;
    (void)KBTVTELS_T2_rval_cleanup(&t->rval);
    free_context(t);
    return refused ? KBTVTELS_T2_ERR_STATE : M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_T2_cc_chooseCodecs(cmCapStruct* const* descriptor, int descriptorSize,
    const cmCapStruct* remote, int remoteCount, KBTVTELS_T2_CodecChoice* choice)
{
    if (!descriptor || !choice)
        return M4ERR_PARAMETER;
    choice->audio = choice->video = kNoCodec;
    // As master: the remote must be able to receive the capability.
    const auto remote_takes = [&](const char* name) {
        if (!remote)
            return true;
        for (int i = 0; i < remoteCount; ++i)
            if (is_name(remote[i].name, name)
                && (remote[i].direction == cmCapReceive
                    || remote[i].direction == cmCapReceiveAndTransmit))
                return true;
        return false;
    };
    int nulls = 0;
    for (int i = 0; i < descriptorSize && nulls < 2; ++i) {
        const cmCapStruct* c = descriptor[i];
        if (!c) {
            ++nulls;
            continue;
        }
        nulls = 0;
        if (is_name(choice->audio, kNoCodec) && is_audio_codec(c->name) && remote_takes(c->name))
            choice->audio = is_name(c->name, "g7231") ? "g7231" : "genericAudioCapability";
        if (is_name(choice->video, kNoCodec) && is_video_codec(c->name) && remote_takes(c->name))
            choice->video = is_name(c->name, "h263VideoCapability") ? "h263VideoCapability"
                                                                    : "genericVideoCapability";
    }
    const bool audio = !is_name(choice->audio, kNoCodec);
    const bool video = !is_name(choice->video, kNoCodec);
    return audio && video ? M4NO_ERROR
        : audio           ? KBTVTELS_T2_NO_VIDEO
        : video           ? KBTVTELS_T2_NO_AUDIO
                          : KBTVTELS_T2_NO_CODEC;
}

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_setVendorIdentification(
    KBTVTELS_T2_Context* t, const KBTVTELS_T2_VendorId* vendor)
{
    if (!t || !vendor)
        return M4ERR_PARAMETER;
    t->vendor = *vendor;
    t->vendor.productNumber[sizeof t->vendor.productNumber - 1] = 0;
    t->vendor.versionNumber[sizeof t->vendor.versionNumber - 1] = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_T2_callHangUp(KBTVTELS_T2_Context* t, M4OSA_UInt32)
{
    return KBTVTELS_T2_callHangUp(t);
}

M4OSA_ERR KBTVTELS_T2_cc_getLCParams(
    KBTVTELS_T2_Context* t, M4OSA_UInt32 which, KBTVTELS_CcLCParams* out)
{
    if (!t || !out || which > 3)
        return KBTVTELS_T2_ERR_NO_CHANNEL;
    const M4OSA_Int32 media = which < 2 ? 1 : 0;
    const bool outgoing = which % 2 == 0;
    const KBTVTELS_T2_Channel* ch = nullptr;
    for (M4OSA_UInt32 i = 0; i < t->channelCount && !ch; ++i) {
        const KBTVTELS_T2_Channel& c = t->channels[i];
        if (c.connected && c.media == media && (c.outgoing == outgoing || c.bidirectional))
            ch = &c;
    }
    if (!ch)
        return KBTVTELS_T2_ERR_NO_CHANNEL;
    const char* name = reinterpret_cast<const char*>(ch->name);
    out->decoderConfig = nullptr;
    out->decoderConfigLength = 0;
    if (media == 0) {
        out->codec = is_name(name, "g7231") ? 2 : 1;
        out->resolutionOrBitRate = outgoing ? outgoing_audio_rate(t, name) : t->remoteAudioBitRate;
        return M4NO_ERROR;
    }
    out->codec = is_name(name, "h263VideoCapability") ? 1 : 0;
    out->videoBitRate = t->params.txVideoBitRate;
    if (outgoing) {
        out->resolutionOrBitRate = t->params.txVideoFrameSize;
    } else if (t->remoteDciLength > 0) {
        out->decoderConfig = t->remoteDci;
        out->decoderConfigLength = t->remoteDciLength;
    } else if (ch->remoteQcif || ch->remoteSqcif) {
        out->resolutionOrBitRate = ch->remoteQcif ? 0 : 2;
    }
    return M4NO_ERROR;
}

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_getVersion(KBTVTELS_T2_Context* t, KBTVTELS_versionInfo* version)
{
    if (!t || !version)
        return M4ERR_PARAMETER;
    *version = KBTVTELS_versionInfo{4, 1, 1, 16};
    return M4NO_ERROR;
}

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_getVersion(KBTVTELS_T2_Context* t, M4OSA_UInt8 version[4])
{
    if (!t || !version)
        return M4ERR_PARAMETER;
    version[0] = 4;
    version[1] = 1;
    version[2] = 1;
    version[3] = 16;
    return M4NO_ERROR;
}

namespace {

// A connected channel of T2 of that medium: received (the remote's) or sent (T2's own).
HCHAN connected_channel(KBTVTELS_T2_Context* t, M4OSA_Int32 media, bool received)
{
    for (M4OSA_UInt32 i = 0; i < t->channelCount; ++i) {
        const KBTVTELS_T2_Channel& c = t->channels[i];
        if (c.connected && c.media == media
            && (received ? !c.outgoing || c.bidirectional : c.outgoing))
            return c.h;
    }
    return nullptr;
}

M4OSA_ERR sent(RvStatus s) { return s == RV_OK ? M4NO_ERROR : KBTVTELS_T2_ERR_STACK; }

} // namespace

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_cc_sendVideoFastUpdateGOB(
    KBTVTELS_T2_Context* t, M4OSA_UInt32 firstGob, M4OSA_UInt32 gobCount)
{
    if (!t)
        return M4ERR_PARAMETER;
    HCHAN video = connected_channel(t, 1, true);
    if (!video)
        return KBTVTELS_T2_ERR_STATE;
    return sent(
        cmChannelVideoFastUpdateGOB(video, static_cast<int>(firstGob), static_cast<int>(gobCount)));
}

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_cc_sendVideoTemporalSpatialTradeOff(
    KBTVTELS_T2_Context* t, M4OSA_UInt32 value)
{
    if (!t)
        return M4ERR_PARAMETER;
    HCHAN video = connected_channel(t, 1, true);
    if (!video)
        return KBTVTELS_T2_ERR_STATE;
    return sent(cmChannelTSTOCommand(video, static_cast<int>(value)));
}

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_cc_sendRoundTripDelay(KBTVTELS_T2_Context* t, M4OSA_UInt32 maxDelay)
{
    if (!t)
        return M4ERR_PARAMETER;
    if (!call(t))
        return KBTVTELS_T2_ERR_STATE;
    return sent(cmCallRoundTripDelay(call(t), static_cast<RvInt32>(maxDelay)));
}

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_cc_sendMultiplexReconfiguration(KBTVTELS_T2_Context* t, M4OSA_UInt32 muxLevel)
{
    if (!t)
        return M4ERR_PARAMETER;
    if (!call(t))
        return KBTVTELS_T2_ERR_STATE;
    return sent(
        Rv3G324mCallSendH223MultiplexReconfiguration(call(t), static_cast<int>(muxLevel), 160, 0));
}

// reach-kept: the test terminal's control for the tests that drive it
M4OSA_ERR KBTVTELS_T2_cc_sendSkewIndication(KBTVTELS_T2_Context* t, M4OSA_UInt32 skew)
{
    if (!t)
        return M4ERR_PARAMETER;
    HCHAN video = connected_channel(t, 1, false);
    HCHAN audio = connected_channel(t, 0, false);
    if (!video || !audio)
        return KBTVTELS_T2_ERR_STATE;
    return sent(cmChannelH223MaxSkew(video, audio, skew));
}

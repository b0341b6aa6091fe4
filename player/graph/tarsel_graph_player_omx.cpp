// The playback graph's running: clock, time scale, direct and deferred seek, position and
// duration, render callbacks, single-frame rendering, the first-buffer wait and the merging of
// the renders' ends of stream.
#include "tarsel_graph_manager.h"
#include "tarsel_graph_omx.h"
#include "tarsel_graph_proxy.h"
#include "tarsel_oa.h"

#include <android/log.h>

#include <OMX_Other.h>

#include <algorithm>
#include <cstring>
#include <vector>

#define PO_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-PlayerOMX", __VA_ARGS__)

namespace {

// Stands for "no sync point on this side"; setPosition() also preloads it, so a field the demuxer
// leaves untouched reads as missing.
constexpr int64_t kNoSyncPoint = 0x7FFFFFFFFFFFFFFFLL;
constexpr int32_t kSingleFrameWaitMs = 5000;
constexpr uint32_t kColourQcomSemiPlanar = 0x7FA30C00;

// Zeroes the whole structure before it stamps size and version, so a field the caller does not set
// reaches the component as 0. Call it first: fields filled in earlier would be wiped.
template <typename T> void init_header(T* p)
{
    memset(p, 0, sizeof *p);
    p->nSize = sizeof *p;
    p->nVersion.s.nVersionMajor = 1;
    p->nVersion.s.nVersionMinor = 1;
}

// The demuxer's sync-point answer.
struct SyncPoints {
    uint32_t position;
    uint32_t zero;
    int64_t previous;
    int64_t next;
};

// The demuxer's per-port duration answer.
struct DurationConfig {
    uint32_t nSize;
    uint32_t nVersion;
    uint32_t nPortIndex;
    uint32_t pad;
    int64_t duration;
};
// Four 32-bit words and one 64-bit value give 4 * 4 + 8 = 24; pad keeps duration on an 8-byte
// boundary without hidden padding.
static_assert(sizeof(DurationConfig) == 24, "duration record is 24 bytes");

// A render that calls back is executing; the graph may not have seen the completion of the
// command yet (the state word then still holds the move, (from << 8) | Executing).
bool render_executing(TarselGraphComponent* render)
{
    const TARSEL_E_GRAPH_STATE s = render->stateSyncGet();
    // The low byte is the state being moved to: 0x203 (Idle to Executing, still pending) gives 3
    // and passes, while 0x304 (Executing to Pause) gives 4 and does not.
    return (s & 0xFFu) == static_cast<TARSEL_E_GRAPH_STATE>(OMX_StateExecuting);
}

bool context_ok(const TarselGraphPlayerOMX::RenderContext* c)
{
    return c != nullptr && c->graph != nullptr && c->render != nullptr && c->util != nullptr;
}

} // namespace

// Picks the nearer of the two sync points around ms. Without a previous point the request is
// returned as it is, even if a next one exists; without a next point the previous one is taken.
unsigned long TarselGraphPlayerOMX::chooseSeekPosition(
    unsigned long ms, int64_t previous, int64_t next)
{
    if (previous == kNoSyncPoint) {
        return ms;
    }
    if (next == kNoSyncPoint) {
        return static_cast<unsigned long>(static_cast<uint32_t>(previous));
    }
    // The sign tells which neighbour is closer without a division. With previous 1000 and next
    // 3000, ms 2100 gives 4200 - 4000 = 200 and picks 3000; ms 2000 gives 0, and a tie goes to
    // previous. The sum is done in 64 bits so that doubling ms cannot overflow.
    const int64_t bias = 2 * static_cast<int64_t>(ms) - previous - next;
    return static_cast<unsigned long>(static_cast<uint32_t>(bias > 0 ? next : previous));
}

// Sets up the clock once: reference clock, start state for one family of clocks, then normal
// speed. clock_pending_ is cleared only after all steps succeed, so a failed call, or one made
// before a clock or render exists, is repeated in full by the next call.
int TarselGraphPlayerOMX::setClockParameter()
{
    if (clock_pending_ == 0) {
        return 0;
    }
    TarselGraphComponentPtr clock = getComponent(TARSEL_E_GRAPH_CLOCK);
    if (clock == nullptr) {
        return 0;
    }
    OMX_TIME_CONFIG_ACTIVEREFCLOCKTYPE ref;
    init_header(&ref);
    // Audio is preferred as the reference when both renders exist; video leads only in a graph
    // without an audio render. With neither there is nothing to follow, and the setup stays
    // pending.
    if (getComponent(TARSEL_E_GRAPH_AUDIO_RENDER) != nullptr) {
        ref.eClock = OMX_TIME_RefClockAudio;
    } else if (getComponent(TARSEL_E_GRAPH_VIDEO_RENDER) != nullptr) {
        ref.eClock = OMX_TIME_RefClockVideo;
    } else {
        return 0;
    }
    int r = clock->setConfig(OMX_IndexConfigTimeActiveRefClock, &ref);
    if (r != 0) {
        PO_LOG("[SetClockParameter] OMX_SetConfig TimeActiveRefClock ret=0x%x \n", r);
        return 1;
    }
    const char* name = clock->getComponentName();
    if (name != nullptr) {
        // At most 13 characters are compared, and fewer for a shorter name, so the name only has
        // to agree over its own length; n > 0 keeps an empty name from matching everything.
        const size_t n = strlen(name) < 13 ? strlen(name) : 13;
        if (n > 0 && strncmp(name, "OMX.zjx.clock", n) == 0) {
            OMX_TIME_CONFIG_CLOCKSTATETYPE state;
            init_header(&state);
            // The state is read first so that fields not changed below go back with the clock's
            // own values.
            r = clock->getConfig(OMX_IndexConfigTimeClockState, &state);
            if (r == 0) {
                state.eState = OMX_TIME_ClockStateWaitingForStartTime;
                // The mask has one bit per clock port, so 1 makes the clock wait for a start time
                // from port 0 only.
                state.nWaitMask = 1;
                r = clock->setConfig(OMX_IndexConfigTimeClockState, &state);
            }
            if (r != 0) {
                PO_LOG("[SetClockParameter] OMX_SetConfig TimeClockState ret=0x%x \n", r);
                return 1;
            }
        }
    }
    OMX_TIME_CONFIG_SCALETYPE scale;
    init_header(&scale);
    // xScale is a 16.16 fixed-point number, so 0x10000 is 1.0, normal speed.
    scale.xScale = 0x10000;
    r = clock->setConfig(OMX_IndexConfigTimeScale, &scale);
    if (r != 0) {
        PO_LOG("[SetClockParameter] OMX_SetConfig TimeScale ret=0x%x \n", r);
        return 1;
    }
    clock_pending_ = 0;
    return 0;
}

// Takes a whole-number speed; fractions cannot be expressed here. Unlike setClockParameter(), a
// missing clock is an error.
int TarselGraphPlayerOMX::setTimeScale(long value)
{
    TarselGraphComponentPtr clock = getComponent(TARSEL_E_GRAPH_CLOCK);
    if (clock == nullptr) {
        return 1;
    }
    OMX_TIME_CONFIG_SCALETYPE scale;
    init_header(&scale);
    // Converts to 16.16: 2 becomes 0x20000, and -1 becomes 0xFFFF0000, which read as signed is
    // -1.0. The product is unsigned, so a large value wraps instead of overflowing a signed type;
    // from 32768 up the result no longer fits.
    scale.xScale = static_cast<OMX_S32>(static_cast<uint32_t>(value) * 65536u);
    int r = clock->setConfig(OMX_IndexConfigTimeScale, &scale);
    if (r != 0) {
        PO_LOG("[setTimeScale] OMX_SetConfig TimeScale ret=0x%x \n", r);
        return 1;
    }
    return 0;
}

// Seeks at once: the target is moved to a sync point, then the same stamp goes to the demuxer and
// to whichever renders exist. The demuxer is required, the renders are optional. A render's
// failure returns 1 with the demuxer already moved; nothing is rolled back.
int TarselGraphPlayerOMX::setPosition(unsigned long ms)
{
    TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
    if (demuxer == nullptr) {
        return 1;
    }
    // Both neighbours start as missing. If the demuxer cannot answer, target simply stays at the
    // requested ms.
    SyncPoints sync{static_cast<uint32_t>(ms), 0, kNoSyncPoint, kNoSyncPoint};
    unsigned long target = ms;
    if (demuxer->getConfig(kIndexSyncPoints, &sync) == 0) {
        target = chooseSeekPosition(ms, sync.previous, sync.next);
    }
    // A direct seek overrides a prepared one: with prepared_valid_ at 0, getPrepareSetPosition()
    // refuses even if prepared_pending_ is still set.
    prepared_valid_ = 0;
    prepared_ms_ = 0;
    OMX_TIME_CONFIG_TIMESTAMPTYPE stamp;
    init_header(&stamp);
    stamp.nPortIndex = 0;
    stamp.nTimestamp = static_cast<OMX_TICKS>(target);
    int r = demuxer->setConfig(OMX_IndexConfigTimePosition, &stamp);
    if (r != 0) {
        PO_LOG("[setPosition] Demuxer OMX_SetConfig =0x%x \n", r);
        return 1;
    }
    TarselGraphComponentPtr audio = getComponent(TARSEL_E_GRAPH_AUDIO_RENDER);
    if (audio != nullptr && (r = audio->setConfig(OMX_IndexConfigTimePosition, &stamp)) != 0) {
        PO_LOG("[setPosition] audio render OMX_SetConfig =0x%x \n", r);
        return 1;
    }
    TarselGraphComponentPtr video = getComponent(TARSEL_E_GRAPH_VIDEO_RENDER);
    if (video != nullptr && (r = video->setConfig(OMX_IndexConfigTimePosition, &stamp)) != 0) {
        PO_LOG("[setPosition] video render OMX_SetConfig =0x%x \n", r);
        return 1;
    }
    return 0;
}

// Only stores the request; a render callback collects it through getPrepareSetPosition() and
// starts the seek. There is one slot, so of several requests made before a callback runs, the last
// one wins.
int TarselGraphPlayerOMX::prepareSetPosition(unsigned long ms)
{
    if (prepared_pending_ != 0 && util_ != nullptr && util_->pStatusEvent != nullptr) {
        // The superseded request counts as finished.
        util_->pStatusEvent->HandleStatusEvent(TARSEL_MSG_AsyncComplete, 13, 0);
    }
    prepared_ms_ = ms;
    prepared_pending_ = 1;
    prepared_valid_ = 1;
    return 0;
}

// Hands the stored seek to one render callback, side 0 for audio and 1 for video. Taking it clears
// prepared_pending_, so the next callback does not start it again. *ms is written only when the
// result is true.
bool TarselGraphPlayerOMX::getPrepareSetPosition(int side, unsigned long* ms)
{
    // While video is configured and has not ended, the audio side leaves the request to the video
    // callback; once video has ended, no more pictures may come, so audio may take it.
    if (side == 0 && video_configured_ != 0 && video_end_ == 0) {
        return false;
    }
    // During a running seek the request is kept, not dropped, and a later callback can collect it.
    if (prepared_valid_ == 0 || prepared_pending_ == 0 || seek_in_progress_ != 0) {
        return false;
    }
    *ms = prepared_ms_;
    prepared_pending_ = 0;
    return true;
}

int TarselGraphPlayerOMX::doSetPosition(unsigned long ms)
{
    // Raised before the request goes out, so that a completion which runs at once and writes to
    // the flag is not overwritten here.
    seek_in_progress_ = 1;
    if (proxy_ != nullptr) {
        TarselGraphFuture f = proxy_->setPosition(ms);
        // The completion object is given the flag's address, so this graph must outlive the
        // pending seek.
        f.attach(new TarselGraphCompleteCallBackSetPositionAsync(util_, &seek_in_progress_));
    }
    return 0;
}

// Reports the larger of the two renders' positions. A render that is missing or does not answer is
// left out, and if neither answers the result is 0 with a success code.
int TarselGraphPlayerOMX::getPosition(unsigned long* ms)
{
    if (ms == nullptr) {
        return 1;
    }
    uint32_t best = 0;
    for (TARSEL_E_GRAPH_COMPONENT_TYPE type :
        {TARSEL_E_GRAPH_AUDIO_RENDER, TARSEL_E_GRAPH_VIDEO_RENDER}) {
        TarselGraphComponentPtr c = getComponent(type);
        if (c == nullptr) {
            continue;
        }
        OMX_TIME_CONFIG_TIMESTAMPTYPE stamp;
        init_header(&stamp);
        if (c->getConfig(OMX_IndexConfigTimePosition, &stamp) == 0) {
            // Only the low 32 bits are kept, and the comparison is unsigned.
            const uint32_t low = static_cast<uint32_t>(stamp.nTimestamp);
            best = low > best ? low : best;
        }
    }
    *ms = best;
    return 0;
}

// Takes the longest duration among the demuxer's ports. Ports that refuse the query or report a
// negative value are passed over; if none is left, the answer is 0 and still a success.
int TarselGraphPlayerOMX::getDuration(unsigned long* ms)
{
    TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
    if (ms == nullptr || demuxer == nullptr) {
        return 1;
    }
    (void)demuxer->getPortNumByOMX();
    const unsigned long ports = demuxer->getOMXPortNum();
    int64_t best = -1;
    // The last port is left out: with 3 ports, 0 and 1 are asked. Written as port + 1 < ports
    // because ports - 1 would wrap round to a huge number when there are no ports.
    for (unsigned long port = 0; port + 1 < ports; ++port) {
        DurationConfig d{};
        d.nSize = sizeof d;
        d.nVersion = 0x00000101; // 1.1
        d.nPortIndex = static_cast<uint32_t>(port);
        if (demuxer->getConfig(kIndexDuration, &d) != 0 || d.duration < 0) {
            continue;
        }
        best = d.duration > best ? d.duration : best;
    }
    *ms = best < 0 ? 0 : static_cast<unsigned long>(static_cast<uint32_t>(best));
    return 0;
}

// Merges the two ends of stream into one: a render's end is recorded, and the event goes on to the
// base class only when both flags are set. In a graph with a single render, the other flag must
// therefore already be 1, or the end is never reported. Other events pass straight through.
int TarselGraphPlayerOMX::sendStatusEvent(int event, int arg1, int arg2)
{
    if (event == TARSEL_MSG_EndOfStream) {
        if (arg2 == TARSEL_E_GRAPH_AUDIO_RENDER) {
            audio_end_ = 1;
        } else if (arg2 == TARSEL_E_GRAPH_VIDEO_RENDER) {
            video_end_ = 1;
        }
        if (audio_end_ == 0 || video_end_ == 0) {
            return 0;
        }
        // The last argument becomes 0 because the merged end belongs to the whole graph and not to
        // the render that finished last.
        return TarselGraphOMX::sendStatusEvent(event, arg1, 0);
    }
    return TarselGraphOMX::sendStatusEvent(event, arg1, arg2);
}

// Registers the static callbacks with the renders. The contexts hold raw pointers to the render
// and to util_ as they are now, so this has to run again if either is replaced. Context and
// callback records are members, not locals, so their addresses stay valid after the return.
int TarselGraphPlayerOMX::setRenderCallback()
{
    TarselGraphComponentPtr audio = getComponent(TARSEL_E_GRAPH_AUDIO_RENDER);
    if (audio != nullptr) {
        audio_context_ = {this, audio.get(), util_};
        audio_callback_ = {&audioRenderBufferProc, &audio_context_, 0};
        (void)audio->setParameter(kIndexRenderCallback, &audio_callback_);
    }
    TarselGraphComponentPtr video = getComponent(TARSEL_E_GRAPH_VIDEO_RENDER);
    if (video != nullptr) {
        video_context_ = {this, video.get(), util_};
        video_callback_ = {&videoRenderBufferProc, &video_context_, 6};
        (void)video->setParameter(kIndexRenderCallback, &video_callback_);
    }
    return 0;
}

// Marks a callback as running, kind 0 for audio and 1 for video. flush() polls these flags, so
// each way out of a callback that set one has to clear it.
int TarselGraphPlayerOMX::setIsRenderCB(int kind, int value)
{
    if (kind == 0) {
        audio_busy_ = value;
    } else if (kind == 1) {
        video_busy_ = value;
    }
    return 0;
}

OMX_ERRORTYPE TarselGraphPlayerOMX::audioRenderBufferProc(
    void*, void* context, OMX_BUFFERHEADERTYPE* header, OMX_INDEXTYPE, void* extra)
{
    auto* c = static_cast<RenderContext*>(context);
    if (!context_ok(c)) {
        PO_LOG("=====> [audioRenderBufferProc] pAppData fail");
        return OMX_ErrorNone;
    }
    TarselGraphPlayerOMX* graph = c->graph;
    // The flag goes up before the state check, so flush() also sees a callback that is about to
    // return early.
    graph->setIsRenderCB(0, 1);
    if (!render_executing(c->render)) {
        graph->setIsRenderCB(0, 0);
        return OMX_ErrorNone;
    }
    // The format is checked before the samples are handed over, so a change is noticed ahead of
    // the first data it applies to.
    if (extra != nullptr) {
        const auto* pcm = static_cast<const OMX_AUDIO_PARAM_PCMMODETYPE*>(extra);
        (void)graph->checkAudioPCMParameter(static_cast<int>(pcm->nSamplingRate),
            static_cast<int>(pcm->nChannels), static_cast<int>(pcm->nBitPerSample));
    }
    if (c->util->pAudRenderEvent != nullptr && header != nullptr) {
        c->util->pAudRenderEvent->HandleAudRenderEvent(TARSEL_MSG_RenderAudio,
            header->pBuffer + header->nOffset, static_cast<int32_t>(header->nFilledLen));
        // The buffer is finished with, so the flag is dropped before a deferred seek starts; a
        // flush made for that seek need not wait for this callback.
        graph->setIsRenderCB(0, 0);
        unsigned long ms = 0;
        if (graph->getPrepareSetPosition(0, &ms)) {
            (void)graph->doSetPosition(ms);
        }
    } else {
        graph->setIsRenderCB(0, 0);
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE TarselGraphPlayerOMX::videoRenderBufferProc(
    void*, void* context, OMX_BUFFERHEADERTYPE* header, OMX_INDEXTYPE index, void* extra)
{
    auto* c = static_cast<RenderContext*>(context);
    if (!context_ok(c)) {
        PO_LOG("=====> [videoRenderBufferProc] pAppData fail");
        return OMX_ErrorNone;
    }
    TarselGraphPlayerOMX* graph = c->graph;
    graph->setIsRenderCB(1, 1);
    if (!render_executing(c->render)) {
        graph->setIsRenderCB(1, 0);
        return OMX_ErrorNone;
    }
    // Only the picture index is handled; anything else is refused, and the payload is not touched
    // because its type would be unknown.
    if (index != kIndexVideoPicture) {
        graph->setIsRenderCB(1, 0);
        return OMX_ErrorNotImplemented;
    }
    const int r = graph->tarselRenderVideo(static_cast<const VideoBuffer*>(extra), header);
    graph->setIsRenderCB(1, 0);
    unsigned long ms = 0;
    if (graph->getPrepareSetPosition(1, &ms)) {
        (void)graph->doSetPosition(ms);
        // When a seek was started, the render is told all is well and the picture's own result is
        // dropped.
        return OMX_ErrorNone;
    }
    return static_cast<OMX_ERRORTYPE>(r);
}

// Repackages the picture for the client and, if renderSingleFrame() is waiting, wakes it. A null
// picture returns before that point, so it does not count as the awaited frame.
int TarselGraphPlayerOMX::tarselRenderVideo(const VideoBuffer* picture, OMX_BUFFERHEADERTYPE*)
{
    if (picture == nullptr) {
        return 0;
    }
    TARSEL_BUFFERTYPE buffer{};
    buffer.pY = picture->pY;
    buffer.pU = picture->pU;
    buffer.pV = picture->pV;
    buffer.picture[0] = picture->picture[0];
    buffer.picture[1] = picture->picture[1];
    buffer.picture[2] = picture->picture[2];
    const uint32_t colour = picture->eColorFormat;
    // Two semi-planar codes are folded into one, so the client has a single case to handle. The
    // list below passes unchanged, and any other code is reported as planar YUV 4:2:0.
    if (colour == kColourQcomSemiPlanar || colour == OMX_COLOR_FormatYUV420SemiPlanar) {
        buffer.colorType = kColourQcomSemiPlanar;
    } else if (colour == OMX_COLOR_Format16bitRGB565 || colour == OMX_COLOR_FormatCbYCrY
        || colour == 0x7FA30C03u || colour == OMX_COLOR_FormatYUV420PackedSemiPlanar) {
        buffer.colorType = colour;
    } else {
        buffer.colorType = OMX_COLOR_FormatYUV420Planar;
    }
    (void)checkVideoResolution(
        static_cast<int>(picture->nWidth), static_cast<int>(picture->nHeight));
    if (util_ != nullptr && util_->pVidRenderEvent != nullptr) {
        // The size is counted as two bytes a pixel whatever the colour type: 640 x 480 gives
        // 614400.
        util_->pVidRenderEvent->HandleVidRenderEvent(TARSEL_MSG_RenderVideo, &buffer,
            static_cast<int32_t>(picture->nWidth * picture->nHeight * 2));
    }
    // The wait is released only after the client has had the picture. Clearing the wish makes this
    // a one-time signal, so later pictures leave the sync value alone.
    if (single_frame_wanted_ != 0) {
        (void)single_frame_.set(single_frame_wanted_);
        single_frame_wanted_ = 0;
    }
    return 0;
}

// Runs the graph just long enough to show one picture and leaves it paused. Single-frame mode is
// switched on before the components start, then come the states, the clock, the first buffers and
// the wait.
int TarselGraphPlayerOMX::renderSingleFrame()
{
    if (getComponent(TARSEL_E_GRAPH_DEMUXER) == nullptr) {
        PO_LOG("Cannot find demuxer");
        return -20;
    }
    if (getComponent(TARSEL_E_GRAPH_VIDEO_RENDER) == nullptr) {
        PO_LOG("Cannot find video render");
        return -20;
    }
    auto single_mode = [this](uint32_t on) {
        for (const TarselGraphComponentPtr& c : m_TGComponentContainer) {
            uint32_t flag = on;
            if (c != nullptr) {
                (void)c->setConfig(kIndexSingleFrame, &flag);
            }
        }
    };
    single_mode(1);
    TarselGraphComponentPtr first = getComponent(0ul);
    int r = 0;
    // A Loaded graph has to pass through Idle, where the buffers are set up; from other states it
    // goes straight on to Executing.
    if (first != nullptr
        && first->stateSyncGet() == static_cast<TARSEL_E_GRAPH_STATE>(OMX_StateLoaded)) {
        r = setState(OMX_StateIdle);
        if (r != 0) {
            PO_LOG("[renderSingleFrame] setState1 Ret = %d \n", r);
            return r;
        }
    }
    r = setState(OMX_StateExecuting);
    if (r != 0) {
        PO_LOG("[renderSingleFrame] setState Ret = %d \n", r);
        return r;
    }
    r = setClockParameter();
    if (r != 0) {
        PO_LOG("[renderSingleFrame] setClockParameter Ret = %d \n", r);
        return r;
    }
    r = fillThisBuffer();
    if (r != 0) {
        PO_LOG("[renderSingleFrame] fillThisBuffer Ret = %d \n", r);
        return r;
    }
    (void)single_frame_.set(0);
    single_frame_wanted_ = 1;
    // The outcome is only logged: after a timeout or a failure the graph is still paused, and 0
    // can be returned without a picture having been shown.
    const int w = single_frame_.waitValue(1, kSingleFrameWaitMs);
    if (w == 0) {
        PO_LOG("[renderSingleFrame] go nWantedPortSyncNum ");
    } else if (w == -11) {
        PO_LOG("[renderSingleFrame] go nWantedPortSyncNum timeout Error");
    } else {
        PO_LOG("[renderSingleFrame] go nWantedPortSyncNum fail ");
    }
    r = setState(OMX_StatePause);
    if (r != 0) {
        PO_LOG("[renderSingleFrame] OMX_StatePause Ret = %d \n", r);
        return r;
    }
    single_mode(0);
    return 0;
}

// Sets the sync value only while the wait is armed. arm equal to 1 arms it and sets the value in
// the same call; any other arm value just updates a wait that is already armed.
int TarselGraphPlayerOMX::firstBufferSyncSet(unsigned long arm, unsigned long value)
{
    if (arm == 1) {
        first_buffer_armed_ = 1;
    }
    if (first_buffer_armed_ != 0) {
        (void)first_buffer_.set(value);
    }
    return 0;
}

// Returns 0 at once if nothing was armed. One wait uses up the arming, whatever its result, so
// firstBufferSyncSet() must arm it again before the next wait.
int TarselGraphPlayerOMX::firstBufferSyncWait(unsigned long wanted)
{
    if (first_buffer_armed_ == 0) {
        return 0;
    }
    const int r = first_buffer_.waitValue(wanted, 0);
    first_buffer_armed_ = 0;
    if (r == -11) {
        PO_LOG("[firstBufferSyncWait] go nWantedBufferState %ld timeout Error",
            static_cast<long>(wanted));
    }
    return r;
}

namespace {

constexpr int32_t kFlushSettleMs = 30;
constexpr int kFlushBusyRetries = 2;

// Moves taken from the first component to the last; every other move runs from the last
// component to the first (sinks before sources when starting, and the reverse when stopping).
bool forward_order(OMX_STATETYPE from, OMX_STATETYPE to)
{
    return (from == OMX_StateIdle && to == OMX_StateLoaded)
        || (from == OMX_StateExecuting && to == OMX_StatePause)
        || (from == OMX_StatePause && to == OMX_StateIdle);
}

} // namespace

// Moves all components to target and waits for them. The first component's state stands for the
// whole graph. The order is: commands, buffers, then the waits, because OMX finishes a move into
// Idle or Loaded only once the buffers have been supplied or freed.
int TarselGraphPlayerOMX::setState(OMX_STATETYPE target)
{
    TarselGraphComponentPtr first = getComponent(0ul);
    if (first == nullptr) {
        return 1;
    }
    // A pending move counts as its destination: 0x102 gives 2, so asking for Idle again returns 0
    // without another command or wait.
    const auto from = static_cast<OMX_STATETYPE>(first->stateSyncGet() & 0xFFu);
    if (from == target) {
        return 0;
    }
    // Accepted without doing anything: no command is sent and the graph stays Idle.
    if (from == OMX_StateIdle && target == OMX_StatePause) {
        return 0;
    }
    // A copy is reversed, so the container keeps its own order, and the copied pointers hold the
    // components through the waits.
    std::vector<TarselGraphComponentPtr> order = m_TGComponentContainer;
    if (!forward_order(from, target)) {
        std::reverse(order.begin(), order.end());
    }
    TarselGraphComponentPtr clock = getComponent(TARSEL_E_GRAPH_CLOCK);
    // The clock leads on moves to other states than Idle and follows last on the way to Idle. A
    // refusal here returns before any other component has had a command.
    if (clock != nullptr && target != OMX_StateIdle) {
        int r = clock->setState(target);
        if (r != 0) {
            return r;
        }
    }
    // A refusal is returned, but the components that took the command still get (or give
    // back) their buffers and are waited for: an OMX component stays in the middle of a move
    // to Idle or Loaded until then, and could not be freed.
    int refused = 0;
    for (const TarselGraphComponentPtr& c : order) {
        if (c->getComponentType() == TARSEL_E_GRAPH_CLOCK) {
            continue;
        }
        int r = c->setState(target);
        if (r != 0 && refused == 0) {
            refused = r;
        }
    }
    if (clock != nullptr && target == OMX_StateIdle) {
        int r = clock->setState(target);
        if (r != 0 && refused == 0) {
            refused = r;
        }
    }
    int r = 0;
    const TARSEL_E_GRAPH_STATE pending = first->stateSyncGet();
    // The word is (from << 8) | to: 0x102 is Loaded to Idle, which needs buffers, and 0x201 is
    // Idle to Loaded, which gives them back. Allocation comes before use because a using port
    // needs its peer's memory.
    if (pending == 0x102) {
        r = allocateBuffer();
        if (r == 0) {
            r = useBuffer();
        }
    } else if (pending == 0x201) {
        r = freeBuffer();
    }
    int waited = 0;
    // The clock was skipped in the command loop but is in this list, so it is waited for as well.
    // Each component is waited for even after one has failed.
    for (const TarselGraphComponentPtr& c : order) {
        int w = c->stateSyncWait(target, kTarselComponentWaitMs);
        if (w != 0 && waited == 0) {
            waited = w;
        }
    }
    // The earliest cause wins: a refused command, then a buffer error, then a failed wait.
    return refused != 0 ? refused : r != 0 ? r : waited;
}

// Flushes from the last component to the first, after giving the callbacks time to end and telling
// the audio client to drop its data. The first failure ends the whole flush.
int TarselGraphPlayerOMX::flush()
{
    // Let render callbacks in progress finish (at most three settling periods).
    TarselOA_UTIL::sleep(kFlushSettleMs);
    for (int i = 0; i < kFlushBusyRetries && (audio_busy_ != 0 || video_busy_ != 0); ++i) {
        TarselOA_UTIL::sleep(kFlushSettleMs);
    }
    if (util_ != nullptr && util_->pAudRenderEvent != nullptr) {
        util_->pAudRenderEvent->HandleAudRenderEvent(TARSEL_MSG_AudioFlush, nullptr, 0);
    }
    // All flush commands go out before any completion is awaited, so the components empty side by
    // side. Those marked by checkOddFilter(1) are left out of both passes.
    for (auto it = m_TGComponentContainer.rbegin(); it != m_TGComponentContainer.rend(); ++it) {
        if (!(*it)->checkOddFilter(1)) {
            const int r = (*it)->flush();
            if (r != 0) {
                return r;
            }
        }
    }
    for (auto it = m_TGComponentContainer.rbegin(); it != m_TGComponentContainer.rend(); ++it) {
        if (!(*it)->checkOddFilter(1)) {
            const int r = (*it)->flushDone();
            if (r != 0) {
                return r;
            }
        }
    }
    int r = 0;
    // A marked video decoder is flushed on its own, once the others have finished.
    TarselGraphComponentPtr decoder = getComponent(TARSEL_E_GRAPH_VIDEO_DECODER);
    if (decoder != nullptr && decoder->checkOddFilter(1)) {
        r = decoder->flush();
        if (r == 0) {
            r = decoder->flushDone();
        }
    }
    return r;
}

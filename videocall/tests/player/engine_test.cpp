// The player engine over a scripted medium: a reader, video and audio decoders built from the
// shared tables, and presenters that record what they are given, all on a stepped clock that
// only the engine's wait moves. Checks the requests' refusals, the ring, opening, playing to
// the end, pausing, stopping, jumping to the random-access point the engine must choose, and
// the failures of a damaged medium.
#include "M4OSA_Clock.h"
#include "M4OSA_Memory.h"
#include "M4READER_Net.h"
#include "M4VPS_API.h"
#include "M4VPS_internal.h"
#include "pass_video_decoder.h"

#include "zjx/base/clock.h"
#include "zjx/testing/fast_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <vector>

namespace {

// ---- The scripted medium -----------------------------------------------------------------

struct Unit {
    double cts;
    M4OSA_UInt32 size;
    bool sync;
};

struct Stream {
    M4_StreamType type;
    std::vector<Unit> units;
    M4OSA_Int32 duration;
    float frameRate = 15.0f;
    M4OSA_UInt32 channels = 1, frameLength = 160, frequency = 8000;
};

struct Medium {
    std::vector<Stream> streams;
    M4OSA_ERR openError = M4NO_ERROR;
    M4OSA_ERR unitError = M4NO_ERROR; // returned by getNextAu once this unit index is reached
    size_t unitErrorAt = SIZE_MAX;
};

std::vector<Unit> unitsEvery(double step, double end, int syncEvery, M4OSA_UInt32 size)
{
    std::vector<Unit> out;
    int i = 0;
    for (double t = 0.0; t < end - 1e-9; t += step, ++i) {
        out.push_back({t, size, syncEvery <= 1 || i % syncEvery == 0});
    }
    return out;
}

struct ReaderCtx {
    const Medium* medium = nullptr;
    std::vector<std::unique_ptr<M4_VideoStreamHandler>> video;
    std::vector<std::unique_ptr<M4_AudioStreamHandler>> audio;
    std::vector<M4_StreamHandler*> handlers;
    std::vector<size_t> position;
    // Where each handler's units come from: its medium and the stream in it.
    std::vector<const Medium*> mediumOf;
    std::vector<size_t> streamOf;
    size_t handed = 0;
    std::vector<M4OSA_UInt8> bytes = std::vector<M4OSA_UInt8>(4096, 0x5A);
    int stops = 0;
    // A network switch: the medium given with option 0x8104003B (its streams get ids from
    // 101), the ids of the handlers given back, the starts and how many of them answer pending.
    const Medium* next = nullptr;
    std::vector<M4OSA_UInt32> givenBack;
    int starts = 0, pendingStarts = 0;
    // Stops answered pending before the stop goes through.
    int pendingStops = 0;
    std::vector<M4OSA_UInt32> unitsAsked; // stream ids of getNextAu
    // The records of option 0x41040032: (stream id, time in ms of the library's clock).
    std::vector<std::pair<M4OSA_UInt32, M4OSA_UInt32>> resumed;
    // When the session was told to send its reports (0x8104002A) and kept alive (0x81040035).
    std::vector<double> reportsAt, keepAlivesAt;
};

ReaderCtx* R(M4OSA_Context c) { return static_cast<ReaderCtx*>(c); }

// The stream a handler reads, by its stream id (a switched handler reads the new medium's).
int streamIndex(ReaderCtx* r, M4_StreamHandler* h)
{
    for (size_t i = r->handlers.size(); i-- > 0;) {
        if (r->handlers[i]->m_streamId == h->m_streamId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
const Stream& streamAt(ReaderCtx* r, int i)
{
    return r->mediumOf[static_cast<size_t>(i)]->streams[r->streamOf[static_cast<size_t>(i)]];
}

M4OSA_ERR rCreate(M4OSA_Context* c)
{
    *c = new ReaderCtx;
    return M4NO_ERROR;
}
M4OSA_ERR rDestroy(M4OSA_Context c)
{
    delete R(c);
    return M4NO_ERROR;
}
double nowMs();
// A reader given text instead of a scripted medium notes it and refuses it.
bool gSourceIsText = false;
std::string gOpenedText;
M4OSA_ERR rOpen(M4OSA_Context c, M4OSA_Void* source)
{
    ReaderCtx* r = R(c);
    if (gSourceIsText) {
        gOpenedText = static_cast<const char*>(source);
        return 0x80130008;
    }
    const auto* medium = static_cast<const Medium*>(source);
    M4OSA_UInt32 idBase = 1;
    if (r->next != nullptr) {
        // The switch's description: its streams follow the first session's.
        medium = r->next;
        idBase = 101;
        r->handed = r->handlers.size();
    } else {
        r->medium = medium;
    }
    if (medium->openError != M4NO_ERROR) {
        return medium->openError;
    }
    for (size_t i = 0; i < medium->streams.size(); ++i) {
        const Stream& s = medium->streams[i];
        M4_StreamHandler* h = nullptr;
        if (s.type == M4DA_StreamTypeVideoMpeg4 || s.type == M4DA_StreamTypeVideoH263
            || s.type == M4DA_StreamTypeVideoMpeg4Avc || s.type == M4DA_StreamTypeVideoMJpeg
            || s.type == 99) {
            auto v = std::make_unique<M4_VideoStreamHandler>();
            std::memset(v.get(), 0, sizeof(*v));
            v->m_videoWidth = 176;
            v->m_videoHeight = 144;
            v->m_averageFrameRate = s.frameRate;
            h = &v->m_basicProperties;
            r->video.push_back(std::move(v));
        } else {
            auto a = std::make_unique<M4_AudioStreamHandler>();
            std::memset(a.get(), 0, sizeof(*a));
            a->m_nbChannels = s.channels;
            a->m_byteFrameLength = s.frameLength;
            a->m_byteSampleSize = 2;
            a->m_samplingFrequency = s.frequency;
            h = &a->m_basicProperties;
            r->audio.push_back(std::move(a));
        }
        h->m_streamType = s.type;
        h->m_streamId = static_cast<M4OSA_UInt32>(i) + idBase;
        h->m_duration = s.duration;
        h->m_maxAUSize = 4096;
        r->handlers.push_back(h);
        r->position.push_back(0);
        r->mediumOf.push_back(medium);
        r->streamOf.push_back(i);
    }
    return M4NO_ERROR;
}
M4OSA_ERR rClose(M4OSA_Context) { return M4NO_ERROR; }
// The buffer status a scripted network reader reports for every stream.
M4VPS_BufferStatus gStatus{};
// When set, the first buffered time each stream reports (by its stream id).
std::function<double(M4OSA_UInt32)> gBufferedStart;
// Whether a scripted network reader calls its session live (option 0x81040037).
bool gLive = false;
// When set, the session state a scripted network reader reports (option 0x4100003D).
std::function<M4OSA_UInt32()> gSessionState;
// When set, the keep-alive period in ms a scripted network reader advises (option 0x4104002E).
std::function<M4OSA_UInt32()> gAdvisedPeriod;
// When set, what a scripted network reader answers to the metadata option.
std::function<M4OSA_ERR(M4READER_NET_Metadata*)> gNetMetadata;
M4OSA_ERR rGetOption(M4OSA_Context c, M4OSA_OptionID id, M4OSA_DataOption value)
{
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (id == M4READER_kOptionID_Duration) {
        M4OSA_Int32 d = 0;
        for (const Stream& s : R(c)->medium->streams) {
            d = std::max(d, s.duration);
        }
        *static_cast<M4OSA_UInt32*>(value) = static_cast<M4OSA_UInt32>(d);
        return M4NO_ERROR;
    }
    if (id == M4VPS_kReaderBufferStatus) {
        auto* st = static_cast<M4VPS_BufferStatus*>(value);
        M4OSA_UInt32 stream = st->streamId;
        *st = gStatus;
        st->streamId = stream;
        if (gBufferedStart) {
            st->bufferedStart = gBufferedStart(stream);
        }
        return M4NO_ERROR;
    }
    if (id == 0x81040037) {
        *static_cast<M4OSA_Bool*>(value) = gLive ? 1 : 0;
        return M4NO_ERROR;
    }
    if (id == M4READER_kOptionID_BufferingTime && gSessionState) {
        *static_cast<M4OSA_UInt32*>(value) = gSessionState();
        return M4NO_ERROR;
    }
    if (id == M4READER_kOptionID_Metadata && gNetMetadata) {
        return gNetMetadata(static_cast<M4READER_NET_Metadata*>(value));
    }
    if (id == 0x4104002E && gAdvisedPeriod) {
        *static_cast<M4OSA_UInt32*>(value) = gAdvisedPeriod();
        return M4NO_ERROR;
    }
    return M4ERR_BAD_OPTION_ID;
}
M4OSA_ERR rSetOption(M4OSA_Context c, M4OSA_OptionID id, M4OSA_DataOption value)
{
    if (id == 0x8104003B) {
        R(c)->next = static_cast<const Medium*>(value);
    } else if (id == M4READER_kOptionID_Switch) {
        R(c)->givenBack.push_back(static_cast<M4_StreamHandler*>(value)->m_streamId);
    } else if (id == 0x41040032) {
        const auto* words = static_cast<const M4OSA_UInt32*>(value);
        R(c)->resumed.emplace_back(words[0], words[1]);
    } else if (id == 0x8104002A) {
        R(c)->reportsAt.push_back(nowMs());
    } else if (id == 0x81040035) {
        R(c)->keepAlivesAt.push_back(nowMs());
    }
    return M4NO_ERROR;
}
M4OSA_ERR rStart(M4OSA_Context c)
{
    ReaderCtx* r = R(c);
    r->starts++;
    if (r->pendingStarts > 0) {
        r->pendingStarts--;
        return 0x41000003;
    }
    return M4NO_ERROR;
}
M4OSA_ERR rNextStream(M4OSA_Context c, M4OSA_UInt32* family, M4_StreamHandler** h)
{
    ReaderCtx* r = R(c);
    if (r->handed >= r->handlers.size()) {
        return M4WAR_NO_MORE_STREAM;
    }
    M4_StreamHandler* s = r->handlers[r->handed++];
    if (s->m_streamType == 99) {
        return M4ERR_READER_UNKNOWN_STREAM_TYPE;
    }
    *h = s;
    bool video = s->m_streamType == M4DA_StreamTypeVideoMpeg4
        || s->m_streamType == M4DA_StreamTypeVideoH263
        || s->m_streamType == M4DA_StreamTypeVideoMpeg4Avc
        || s->m_streamType == M4DA_StreamTypeVideoMJpeg;
    *family = video ? M4READER_kMediaFamilyVideo : M4READER_kMediaFamilyAudio;
    return M4NO_ERROR;
}
M4OSA_ERR rFill(M4OSA_Context, M4_StreamHandler* h, M4_AccessUnit* au)
{
    std::memset(au, 0, sizeof(*au));
    au->m_streamID = h->m_streamId;
    au->m_maxsize = h->m_maxAUSize;
    au->m_structSize = 48;
    return M4NO_ERROR;
}
M4OSA_ERR rNextAu(M4OSA_Context c, M4_StreamHandler* h, M4_AccessUnit* au)
{
    ReaderCtx* r = R(c);
    int i = streamIndex(r, h);
    if (i < 0) {
        return M4ERR_PARAMETER;
    }
    r->unitsAsked.push_back(h->m_streamId);
    const Stream& s = streamAt(r, i);
    size_t& p = r->position[static_cast<size_t>(i)];
    if (p >= r->medium->unitErrorAt && r->medium->unitError != M4NO_ERROR) {
        return r->medium->unitError;
    }
    if (p >= s.units.size()) {
        au->m_size = 0;
        au->m_dataAddress = nullptr;
        return M4WAR_NO_MORE_AU;
    }
    const Unit& u = s.units[p++];
    au->m_dataAddress = r->bytes.data();
    au->m_size = u.size;
    au->m_CTS = u.cts;
    au->m_DTS = u.cts;
    au->m_attribute = u.sync ? M4SYS_kFragAttrOk : 0;
    return M4NO_ERROR;
}
M4OSA_ERR rStop(M4OSA_Context c)
{
    ReaderCtx* r = R(c);
    r->stops++;
    if (r->pendingStops > 0) {
        r->pendingStops--;
        return 0x41000003;
    }
    return M4NO_ERROR;
}
// The times the engine asked the video stream to jump to.
std::vector<M4OSA_Int32> gVideoJumps;
// Positions at the last sync unit at or before the time.
M4OSA_ERR rJump(M4OSA_Context c, M4_StreamHandler* h, M4OSA_Int32* time)
{
    ReaderCtx* r = R(c);
    int i = streamIndex(r, h);
    if (i < 0) {
        return M4ERR_PARAMETER;
    }
    const Stream& s = streamAt(r, i);
    if (h->m_streamType == M4DA_StreamTypeVideoMpeg4) {
        gVideoJumps.push_back(*time);
    }
    if (*time > s.duration) {
        return 0x40000003;
    }
    size_t at = 0;
    for (size_t k = 0; k < s.units.size(); ++k) {
        if (s.units[k].cts <= *time && s.units[k].sync) {
            at = k;
        }
    }
    r->position[static_cast<size_t>(i)] = at;
    *time = static_cast<M4OSA_Int32>(s.units.empty() ? 0 : s.units[at].cts);
    return M4NO_ERROR;
}
M4OSA_ERR rReset(M4OSA_Context c, M4_StreamHandler* h)
{
    ReaderCtx* r = R(c);
    int i = streamIndex(r, h);
    if (i < 0) {
        return M4ERR_PARAMETER;
    }
    r->position[static_cast<size_t>(i)] = 0;
    return M4NO_ERROR;
}
M4OSA_ERR rPrevRap(M4OSA_Context c, M4_StreamHandler* h, M4OSA_Int32* time)
{
    ReaderCtx* r = R(c);
    int i = streamIndex(r, h);
    if (i < 0) {
        return M4ERR_PARAMETER;
    }
    const Stream& s = streamAt(r, i);
    M4OSA_Int32 rap = 0;
    for (const Unit& u : s.units) {
        if (u.sync && u.cts <= *time) {
            rap = static_cast<M4OSA_Int32>(u.cts);
        }
    }
    *time = rap;
    return M4NO_ERROR;
}

void registerFakeReader(M4OSA_Context player, M4READER_MediaType slot = M4READER_kMediaTypeAMR)
{
    auto* g = static_cast<M4READER_GlobalInterface*>(
        M4OSA_malloc(sizeof(M4READER_GlobalInterface), 0, "test"));
    auto* d = static_cast<M4READER_DataInterface*>(
        M4OSA_malloc(sizeof(M4READER_DataInterface), 0, "test"));
    *g = {rCreate, rDestroy, rOpen, nullptr, rClose, rGetOption, rSetOption, rNextStream, rFill,
        slot == M4READER_kMediaTypeNET ? rStart : nullptr, rStop, rJump, rReset, rPrevRap};
    *d = {rNextAu, nullptr};
    // The scripted reader takes the AMR slot (media type 2) or the network one, in place of the
    // built-in reader there; the built-in 3GP reader stays in slot 0.
    ASSERT_EQ(M4VPS_unRegisterAllReaders(player), M4NO_ERROR);
    M4READER_MediaType type{};
    M4READER_GlobalInterface* g3 = nullptr;
    M4READER_DataInterface* d3 = nullptr;
    ASSERT_EQ(M4READER_3GP_getInterfaces(&type, &g3, &d3), M4NO_ERROR);
    ASSERT_EQ(M4VPS_registerReader(player, type, g3, d3), M4NO_ERROR);
    ASSERT_EQ(M4VPS_registerReader(player, slot, g, d), M4NO_ERROR);
}

// ---- Decoders ----------------------------------------------------------------------------

M4OSA_ERR gCreateError = M4NO_ERROR;
const M4OSA_UInt8* gLastDecodedData = nullptr;
int gVideoDestroyed = 0;

M4OSA_ERR vCreate(M4OSA_Context* c, M4_StreamHandler* h, M4READER_DataInterface* r,
    M4_AccessUnit* au, M4OSA_Void*)
{
    auto* d = playertest::newPassVideo(h, r, au);
    *c = d;
    if (gCreateError != M4NO_ERROR && gCreateError != 0x81220001 && gCreateError != 0x81220002) {
        delete d; // a decoder that fails otherwise leaves nothing to destroy
        *c = nullptr;
    }
    return gCreateError;
}
M4OSA_ERR vDestroy(M4OSA_Context c)
{
    gVideoDestroyed++;
    return playertest::passDestroy(c);
}
M4OSA_ERR vGetOption(M4OSA_Context, M4OSA_OptionID id, M4OSA_DataOption value)
{
    if (id == M4DECODER_kOptionID_VideoSize) {
        auto* s = static_cast<M4DECODER_VideoSize*>(value);
        s->m_uiWidth = 176;
        s->m_uiHeight = 144;
        return M4NO_ERROR;
    }
    return M4ERR_BAD_OPTION_ID;
}
M4OSA_ERR vSetOption(M4OSA_Context, M4OSA_OptionID, M4OSA_DataOption) { return M4NO_ERROR; }
struct AudioDecoder {
    int resets = 0;
};
M4OSA_ERR aCreate(M4OSA_Context* c, M4_AudioStreamHandler*, M4OSA_Void*)
{
    *c = new AudioDecoder;
    return M4NO_ERROR;
}
M4OSA_ERR aDestroy(M4OSA_Context c)
{
    delete static_cast<AudioDecoder*>(c);
    return M4NO_ERROR;
}
// One 32-byte frame a step into a full PCM buffer; an empty input is the end.
M4OSA_ERR aStep(M4OSA_Context, M4AD_Buffer* in, M4AD_Buffer* out, M4OSA_Bool)
{
    if (in->m_bufferSize == 0) {
        out->m_bufferSize = 0;
        return M4WAR_NO_MORE_AU;
    }
    in->m_bufferSize = std::min<M4OSA_UInt32>(32, in->m_bufferSize);
    std::memset(out->m_dataAddress, 1, out->m_bufferSize);
    return M4NO_ERROR;
}
M4OSA_ERR aReset(M4OSA_Context c)
{
    static_cast<AudioDecoder*>(c)->resets++;
    return M4NO_ERROR;
}

// ---- Presenters --------------------------------------------------------------------------

struct VideoPresenter {
    M4VIFI_ImagePlane plane{};
    std::vector<double> shown;
    int begins = 0, skipped = 0, staleShown = 0;
    M4VP_OutputFilter filter = nullptr;
};
M4OSA_ERR vpBegin(M4OSA_Context c, M4VIFI_ImagePlane** p)
{
    auto* vp = static_cast<VideoPresenter*>(c);
    vp->begins++;
    vp->plane.u_topleft = 0xFFFFFFFFu;
    *p = &vp->plane;
    return M4NO_ERROR;
}
M4OSA_ERR vpEnd(M4OSA_Context c, M4OSA_UInt8 skip)
{
    auto* vp = static_cast<VideoPresenter*>(c);
    if (skip) {
        vp->skipped++;
    } else if (vp->plane.u_topleft != 0xFFFFFFFFu) {
        vp->shown.push_back(static_cast<double>(vp->plane.u_topleft));
    } else {
        vp->staleShown++; // shown with nothing new drawn into it
    }
    return M4NO_ERROR;
}
M4OSA_ERR vpSetFilter(M4OSA_Context c, M4VP_OutputFilter f, M4OSA_Void*)
{
    static_cast<VideoPresenter*>(c)->filter = f;
    return M4NO_ERROR;
}
M4OSA_ERR vpGetFilter(M4OSA_Context c, M4VP_OutputFilter* f, M4OSA_Void** d)
{
    *f = static_cast<VideoPresenter*>(c)->filter;
    *d = nullptr;
    return M4NO_ERROR;
}

// Its clock counts the time played since its start, frozen while paused or stopped.
struct AudioPresenter {
    double played = 0.0, since = 0.0;
    bool running = false;
    double clock() const;
    M4OSA_UInt32 stored = 0;
    int starts = 0, stops = 0, toggles = 0, opens = 0, closes = 0;
    M4OSA_UInt32 kind = 0, frequency = 0, channels = 0, bufferSize = 0;
};
AudioPresenter* A(M4OSA_Context c) { return static_cast<AudioPresenter*>(c); }
M4OSA_ERR apOpen(M4OSA_Context c, M4OSA_UInt32 kind, M4OSA_UInt32)
{
    A(c)->opens++;
    A(c)->kind = kind;
    return M4NO_ERROR;
}
M4OSA_ERR apClose(M4OSA_Context c)
{
    A(c)->closes++;
    return M4NO_ERROR;
}
double nowMs() { return static_cast<double>(zjx::now_ms()); }
double AudioPresenter::clock() const { return played + (running ? nowMs() - since : 0.0); }
M4OSA_ERR apStart(M4OSA_Context c)
{
    A(c)->starts++;
    A(c)->played = 0.0;
    A(c)->since = nowMs();
    A(c)->running = true;
    return M4NO_ERROR;
}
M4OSA_ERR apStop(M4OSA_Context c)
{
    A(c)->stops++;
    A(c)->played = A(c)->clock();
    A(c)->running = false;
    return M4NO_ERROR;
}
M4OSA_ERR apToggle(M4OSA_Context c)
{
    AudioPresenter* a = A(c);
    a->toggles++;
    a->played = a->clock();
    a->running = !a->running;
    a->since = nowMs();
    return M4NO_ERROR;
}
M4OSA_ERR apPlay(M4OSA_Context) { return M4NO_ERROR; }
// Over once its clock has played what it was given (8 kHz mono: 16 bytes a millisecond).
M4OSA_ERR apOver(M4OSA_Context c, M4OSA_Bool* over)
{
    *over = A(c)->clock() >= A(c)->stored / 16.0 ? 1 : 0;
    return M4NO_ERROR;
}
M4OSA_ERR apStore(M4OSA_Context c, const M4OSA_UInt8*, M4OSA_UInt32 size)
{
    A(c)->stored += size;
    return M4NO_ERROR;
}
M4OSA_ERR apBufferSize(M4OSA_Context c, M4OSA_UInt32 v)
{
    A(c)->bufferSize = v;
    return M4NO_ERROR;
}
M4OSA_ERR apFrequency(M4OSA_Context c, M4OSA_UInt32 v)
{
    A(c)->frequency = v;
    return M4NO_ERROR;
}
M4OSA_ERR apChannels(M4OSA_Context c, M4OSA_UInt32 v)
{
    A(c)->channels = v;
    return M4NO_ERROR;
}

// ---- Clocks: stepped protocol time that only the engine's waits move ----

double clockNow(M4OSA_Context) { return nowMs(); }
AudioPresenter* gAudioPresenter = nullptr;
double audioClockNow(M4OSA_Context) { return gAudioPresenter->clock(); }
M4OSA_Void clockWait(M4OSA_Context, M4OSA_UInt32 ms)
{
    zjx::advance_time(std::chrono::milliseconds(ms));
}

// ---- Callback records that note their result ----

struct Outcome {
    std::vector<M4OSA_ERR> results;
};
M4OSA_ERR note(M4OSA_Context c, M4OSA_ERR result)
{
    static_cast<Outcome*>(c)->results.push_back(result);
    return M4NO_ERROR;
}
M4CB_CallBackContext* record(Outcome& o)
{
    M4CB_CallBackContext* cb = nullptr;
    EXPECT_EQ(M4CB_initCallback(&cb, &o, note), M4NO_ERROR);
    return cb;
}

class Player : public ::testing::Test {
protected:
    void SetUp() override
    {
        gCreateError = M4NO_ERROR;
        gVideoDestroyed = 0;
        playertest::onDecoded
            = [](const M4_AccessUnit& au) { gLastDecodedData = au.m_dataAddress; };
        ASSERT_EQ(M4VPS_init(&player, nullptr, nullptr, nullptr), M4NO_ERROR);
        gAudioPresenter = &ap;
        ASSERT_EQ(M4VPS_initClocks(player, clockNow, audioClockNow, clockWait), M4NO_ERROR);
        registerFakeReader(player);
        auto* vd = static_cast<M4DECODER_VideoInterface*>(
            M4OSA_malloc(sizeof(M4DECODER_VideoInterface), 0, "test"));
        *vd = {vCreate, vDestroy, vGetOption, vSetOption, playertest::passDecode,
            playertest::passRender};
        ASSERT_EQ(M4VPS_internalRegisterVideoDecoder(player, 0, vd), M4NO_ERROR);
        auto* ad = static_cast<M4AD_Interface*>(M4OSA_malloc(sizeof(M4AD_Interface), 0, "test"));
        *ad = {aCreate, nullptr, aStep, nullptr, aDestroy, aReset, nullptr, nullptr};
        ASSERT_EQ(M4VPS_internalRegisterAudioDecoder(player, 0, ad), M4NO_ERROR);
        vpTable = {vpBegin, vpEnd, vpSetFilter, vpGetFilter};
        apTable = {apOpen, apClose, apStart, apStop, apToggle, apPlay, apOver, apStore,
            apBufferSize, apFrequency, apChannels};
        ASSERT_EQ(M4VPS_setVideoPresenter(player, &vp, &vpTable), M4NO_ERROR);
        ASSERT_EQ(M4VPS_setAudioPresenter(player, &ap, &apTable), M4NO_ERROR);
    }
    void TearDown() override { EXPECT_EQ(M4VPS_cleanUp(player), M4NO_ERROR); }

    M4OSA_UInt32 state()
    {
        M4OSA_UInt32 s = 99;
        EXPECT_EQ(M4VPS_getState(player, &s), M4NO_ERROR);
        return s;
    }
    // Runs the loop until the predicate holds; a bound on turns stands for a hang.
    M4OSA_ERR runUntil(const std::function<bool(M4OSA_ERR)>& done, int turns = 20000)
    {
        for (int i = 0; i < turns; ++i) {
            M4OSA_ERR err = M4VPS_runLoop(player);
            results.push_back(err);
            if (done(err)) {
                return err;
            }
        }
        ADD_FAILURE() << "the engine did not get there in " << turns << " turns";
        return M4ERR_STATE;
    }
    void open(const Medium& m, M4OSA_ERR expected = M4NO_ERROR)
    {
        Outcome o;
        ASSERT_EQ(M4VPS_open(player, const_cast<Medium*>(&m), M4VPS_kMediaAMR, record(o)),
            M4WAR_VPS_PENDING);
        (void)M4VPS_runLoop(player);
        ASSERT_EQ(o.results.size(), 1u);
        EXPECT_EQ(o.results[0], expected);
    }
    void playToEnd()
    {
        Outcome o;
        ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
        results.clear();
        runUntil([](M4OSA_ERR e) { return e == M4WAR_NO_MORE_AU || M4OSA_ERR_IS_ERROR(e); });
        ASSERT_EQ(o.results.size(), 1u);
        EXPECT_EQ(o.results[0], M4NO_ERROR);
    }

    zjx::testing::SteppedClock clock;
    M4OSA_Context player = nullptr;
    VideoPresenter vp;
    AudioPresenter ap;
    M4VP_Interface vpTable{};
    M4AP_Interface apTable{};
    std::vector<M4OSA_ERR> results;
};

// 3 s of 15 frames/s video with a sync frame every second and 20 ms AMR frames.
Medium avMedium()
{
    Medium m;
    m.streams.push_back(
        {M4DA_StreamTypeVideoMpeg4, unitsEvery(1000.0 / 15.0, 3000.0, 15, 500), 3000});
    m.streams.push_back({M4DA_StreamTypeAudioAmrNarrowBand, unitsEvery(20.0, 3000.0, 1, 32), 3000});
    return m;
}

// ---- Requests and ring ----

TEST_F(Player, RequestsRefusedInTheirWrongStatesFreeTheirRecordUncalled)
{
    Outcome o;
    EXPECT_EQ(M4VPS_play(player, record(o)), M4ERR_STATE);
    EXPECT_EQ(M4VPS_pause(player, record(o)), M4ERR_STATE);
    EXPECT_EQ(M4VPS_stop(player, record(o)), M4ERR_STATE);
    EXPECT_EQ(M4VPS_jump(player, record(o), -1.0), M4ERR_PARAMETER);
    EXPECT_EQ(M4VPS_jump(player, record(o), 10.0), M4ERR_STATE);
    EXPECT_EQ(M4VPS_stepNextVideoFrame(player, record(o)), M4ERR_STATE);
    EXPECT_EQ(M4VPS_setSpeedMode(player, record(o), 8, 0), M4ERR_PARAMETER);
    EXPECT_EQ(M4VPS_changeDisplayMode(player, nullptr), M4ERR_PARAMETER);
    EXPECT_TRUE(o.results.empty());
    M4OSA_Bool has = 0;
    EXPECT_EQ(M4VPS_hasVideo(player, &has), M4ERR_STATE);
    double d = 0;
    EXPECT_EQ(M4VPS_getMovieDuration(player, &d), M4ERR_STATE);

    // The empty ring waits one tick and answers 0.
    double before = clockNow(nullptr);
    EXPECT_EQ(M4VPS_runLoop(player), M4NO_ERROR);
    double increment = 0;
    ASSERT_EQ(M4VPS_getTimeIncrement(player, &increment), M4NO_ERROR);
    EXPECT_EQ(clockNow(nullptr) - before, std::floor(increment));
}

TEST_F(Player, RingKeepsOrderAcrossItsWrapAndFlushFreesEverything)
{
    for (int round = 0; round < 3; ++round) {
        for (M4OSA_UInt32 i = 1; i <= 40; ++i) {
            ASSERT_EQ(
                M4VPS_pushCommand(player, i % 23, M4OSA_malloc(8, 0, "p"), nullptr), M4NO_ERROR);
        }
        for (M4OSA_UInt32 i = 1; i <= 30; ++i) {
            M4CB_CallBackContext* cb = nullptr;
            M4OSA_Void* p = nullptr;
            ASSERT_EQ(M4VPS_getHeadCommand(player), i % 23);
            ASSERT_EQ(M4VPS_popCommand(player, &cb, &p), i % 23);
            M4OSA_free(p);
        }
        M4VPS_flushCommands(player); // the remaining ten parameters are freed (leak check)
        EXPECT_EQ(M4VPS_getHeadCommand(player), 0u);
    }
    // 49 requests wait at most; the next is refused and its record freed uncalled.
    Outcome o;
    Medium m;
    for (int i = 0; i < 49; ++i) {
        ASSERT_EQ(M4VPS_open(player, &m, M4VPS_kMediaAMR, record(o)), M4WAR_VPS_PENDING) << i;
    }
    EXPECT_EQ(M4VPS_open(player, &m, M4VPS_kMediaAMR, record(o)), M4ERR_ALLOC);
    M4VPS_flushCommands(player);
    EXPECT_TRUE(o.results.empty());
}

TEST_F(Player, OptionsStoreRefuseAndResetToDefaults)
{
    EXPECT_EQ(M4VPS_setOption(player, 0x81700038, nullptr), M4ERR_VPS_REFUSED_OPTION);
    EXPECT_EQ(M4VPS_setOption(player, 0x81700099, nullptr), M4ERR_BAD_OPTION_ID);
    EXPECT_EQ(M4VPS_setOption(player, 0x8170003D, const_cast<char*>("rtsp://proxy")), M4NO_ERROR);
    EXPECT_EQ(M4VPS_setOption(player, 0x8170003D, const_cast<char*>("")), M4NO_ERROR);
    double margin = 500.0;
    EXPECT_EQ(M4VPS_setOption(player, 0x81700013, &margin), M4NO_ERROR);

    Medium m = avMedium();
    open(m);
    double got = 0;
    // The margin is answered by 3GP and download readers only; the scripted reader is neither.
    EXPECT_EQ(M4VPS_getOption(player, 0x81700013, &got), M4WAR_VPS_NOT_POSSIBLE);
    EXPECT_EQ(M4VPS_setOption(player, 0x8170003D, const_cast<char*>("x")), M4ERR_STATE);
    EXPECT_EQ(M4VPS_close(player), M4NO_ERROR);
    // Close restores the jump margin; the proxy URL can be set again once nothing is open.
    EXPECT_EQ(M4VPS_setOption(player, 0x8170003D, const_cast<char*>("rtsp://proxy")), M4NO_ERROR);
}

// ---- Opening ----

TEST_F(Player, OpenSelectsOneStreamOfEachKindAndSetsUpPresenters)
{
    Medium m = avMedium();
    m.streams.push_back({M4DA_StreamTypeAudioAmrNarrowBand, unitsEvery(20.0, 100.0, 1, 32), 100});
    open(m);
    EXPECT_EQ(state(), M4VPS_kStateOpened);
    M4OSA_UInt32 flags = 0;
    ASSERT_EQ(M4VPS_getStreamsTypes(player, &flags), M4NO_ERROR);
    EXPECT_EQ(flags, 0x1000u | 0x2000u | 0x1u | 0x4u);
    double d = 0;
    EXPECT_EQ(M4VPS_getMovieDuration(player, &d), M4NO_ERROR);
    EXPECT_EQ(d, 3000.0);
    // AMR narrow band: kind 259; 160 samples x 2 bytes x 1 channel = 320 bytes.
    EXPECT_EQ(ap.kind, 259u);
    EXPECT_EQ(ap.bufferSize, 320u);
    EXPECT_EQ(ap.frequency, 8000u);
    M4OSA_UInt32 w = 0, h = 0;
    EXPECT_EQ(M4VPS_getVideoStreamSize(player, &w, &h), M4NO_ERROR);
    EXPECT_EQ(w, 176u);
}

TEST_F(Player, TimeIncrementFollowsTheFrameRateCappedAt100)
{
    struct Case {
        float rate;
        double increment;
    };
    for (Case c : {Case{0.0f, 1000.0 / 15.0}, Case{5.0f, 100.0}, Case{25.0f, 40.0}}) {
        Medium m;
        m.streams.push_back(
            {M4DA_StreamTypeVideoMpeg4, unitsEvery(100.0, 1000.0, 1, 100), 1000, c.rate});
        open(m);
        double inc = 0;
        ASSERT_EQ(M4VPS_getTimeIncrement(player, &inc), M4NO_ERROR);
        EXPECT_NEAR(inc, c.increment, 1e-9) << "frame rate " << c.rate;
        ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    }
    // Frames every 200 ms on a 100 ms tick: every other tick draws nothing new and drops its
    // plane; only the end shows the last picture once more.
    Medium m;
    m.streams.push_back({M4DA_StreamTypeVideoMpeg4, unitsEvery(200.0, 2000.0, 1, 100), 2000, 5.0f});
    open(m);
    playToEnd();
    EXPECT_EQ(vp.shown.size(), 10u);
    EXPECT_GE(vp.skipped, 8);
    EXPECT_LE(vp.staleShown, 1);
}

// A decoder with scripted answers over the pass decoder: decode and render answer what the
// case says (render writing back its own time) once the pass decoder has done its part.
M4OSA_ERR gDecodeAnswer = M4NO_ERROR, gRenderAnswer = M4NO_ERROR;
double gRenderWritten = -1.0;
M4OSA_ERR scriptedDecode(M4OSA_Context c, M4OSA_Double* time, M4OSA_Bool jump)
{
    M4OSA_ERR err = playertest::passDecode(c, time, jump);
    return gDecodeAnswer != M4NO_ERROR ? gDecodeAnswer : err;
}
M4OSA_ERR scriptedRender(
    M4OSA_Context c, M4OSA_Double* time, M4VIFI_ImagePlane* plane, M4OSA_Bool force)
{
    (void)playertest::passRender(c, time, plane, force);
    *time = gRenderWritten;
    return gRenderAnswer;
}

TEST_F(Player, AVideoStepWithNothingNewOrAFailedRenderKeepsThePresenterAsTheStepLeftIt)
{
    struct Case {
        const char* what;
        M4OSA_ERR decode, render, result;
        int begins, skipped, shown;
        M4OSA_Bool rendered;
        double timestamp; // the video timestamp after the step (< 0: the step's target time)
    };
    const Case cases[] = {
        // Nothing new decoded: no plane is taken, the presenter is told to skip.
        {"nothing new", 0x41200001, M4NO_ERROR, M4NO_ERROR, 0, 1, 0, 0, -1.0},
        // A render that fails is returned as it is, its plane not ended; the time it wrote back
        // is the video timestamp.
        {"render fails", M4NO_ERROR, M4ERR_ALLOC, M4ERR_ALLOC, 1, 0, 0, 7, 40.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto* vd = static_cast<M4DECODER_VideoInterface*>(
            M4OSA_malloc(sizeof(M4DECODER_VideoInterface), 0, "test"));
        *vd = {vCreate, vDestroy, vGetOption, vSetOption, scriptedDecode, scriptedRender};
        ASSERT_EQ(M4VPS_internalRegisterVideoDecoder(player, 0, vd), M4NO_ERROR);
        Medium m;
        m.streams.push_back(
            {M4DA_StreamTypeVideoMpeg4, unitsEvery(100.0, 1000.0, 1, 100), 1000, 10.0f});
        open(m);
        vp = VideoPresenter{};
        gDecodeAnswer = k.decode;
        gRenderAnswer = k.render;
        gRenderWritten = 40.0;
        M4OSA_Bool rendered = 7;
        EXPECT_EQ(M4VPS_stepVideo(player, &rendered), k.result);
        gDecodeAnswer = gRenderAnswer = M4NO_ERROR;
        EXPECT_EQ(rendered, k.rendered);
        EXPECT_EQ(vp.begins, k.begins);
        EXPECT_EQ(vp.skipped, k.skipped);
        EXPECT_EQ(
            vp.shown.size() + static_cast<size_t>(vp.staleShown), static_cast<size_t>(k.shown));
        // The step aims at the current time (0) less the video start offset's 1 ms plus one
        // increment of the 10 frames/s stream.
        double ts = 0.0;
        ASSERT_EQ(M4VPS_getVideoTimestamp(player, &ts), M4NO_ERROR);
        EXPECT_DOUBLE_EQ(ts, k.timestamp < 0.0 ? 99.0 : k.timestamp);
        ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    }
}

TEST_F(Player, DamagedMediaEndInTheErrorState)
{
    struct Case {
        const char* what;
        M4OSA_ERR openError;
        M4_StreamType videoType;
        M4OSA_ERR createError;
        M4OSA_ERR expected;
        int destroyed;
    };
    const Case cases[] = {
        {"the file cannot be opened", 0x80130008, M4DA_StreamTypeVideoMpeg4, 0,
            M4ERR_VPS_OPEN_FAILED, 0},
        {"the reader refuses it", 0x81030001, M4DA_StreamTypeVideoMpeg4, 0, 0x81030001, 0},
        {"no stream of a known type", 0, 99, 0, M4WAR_VPS_NO_READER, 0},
        {"a video stream without decoder", 0, M4DA_StreamTypeVideoMJpeg, 0, M4WAR_VPS_NO_READER, 0},
        {"an unsupported decoder configuration", 0, M4DA_StreamTypeVideoMpeg4, 0x81220001,
            M4WAR_VPS_NO_READER, 1},
        {"another decoder failure", 0, M4DA_StreamTypeVideoMpeg4, 0x81220010, M4WAR_VPS_NO_READER,
            0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gCreateError = c.createError;
        gVideoDestroyed = 0;
        Medium m;
        m.openError = c.openError;
        m.streams.push_back({c.videoType, unitsEvery(100.0, 1000.0, 1, 100), 1000});
        open(m, c.expected);
        EXPECT_EQ(state(), M4VPS_kStateError);
        EXPECT_EQ(gVideoDestroyed, c.destroyed);
        Outcome o;
        EXPECT_EQ(M4VPS_play(player, record(o)), M4ERR_STATE);
        ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
        EXPECT_EQ(state(), M4VPS_kStateIdle);
    }
    gCreateError = M4NO_ERROR;
}

TEST_F(Player, AnUnsupportedVideoStreamLeavesTheAudioPlaying)
{
    gCreateError = 0x81220002;
    Medium m = avMedium();
    open(m);
    M4OSA_Bool has = 1;
    ASSERT_EQ(M4VPS_hasVideo(player, &has), M4NO_ERROR);
    EXPECT_EQ(has, 0);
    ASSERT_EQ(M4VPS_hasAudio(player, &has), M4NO_ERROR);
    EXPECT_EQ(has, 1);
    EXPECT_EQ(gVideoDestroyed, 1);
    gCreateError = M4NO_ERROR;
}

// ---- Playing ----

TEST_F(Player, PlaysToTheEndShowingFramesInOrderOnTime)
{
    Medium m = avMedium();
    open(m);
    double start = clockNow(nullptr);
    playToEnd();
    EXPECT_EQ(state(), M4VPS_kStateStopped);
    EXPECT_EQ(M4VPS_getHeadCommand(player), 0u);
    // M4WAR_NO_MORE_AU once, as the last answer.
    EXPECT_EQ(std::count(results.begin(), results.end(), M4WAR_NO_MORE_AU), 1);
    // Every frame shown once, in order; at most one a tick.
    ASSERT_FALSE(vp.shown.empty());
    for (size_t i = 1; i < vp.shown.size(); ++i) {
        EXPECT_LT(vp.shown[i - 1], vp.shown[i]);
    }
    EXPECT_GE(vp.shown.size(), 40u); // 45 frames; a late tick may pass one over
    EXPECT_LE(vp.staleShown, 1);
    EXPECT_EQ(vp.shown.back(), std::floor(m.streams[0].units.back().cts));
    // All audio decoded and handed on: 150 frames of 320 bytes.
    EXPECT_EQ(ap.stored, 150u * 320u);
    // The play took the medium's time on the stepped clock, within a few ticks.
    double took = clockNow(nullptr) - start;
    EXPECT_GT(took, 2900.0);
    EXPECT_LT(took, 3400.0);
}

TEST_F(Player, PlayAfterTheEndStartsAgainFromTheBeginning)
{
    Medium m = avMedium();
    open(m);
    playToEnd();
    size_t first = vp.shown.size();
    vp.shown.clear();
    ap.stored = 0;
    playToEnd();
    EXPECT_EQ(vp.shown.size(), first);
    ASSERT_FALSE(vp.shown.empty());
    EXPECT_EQ(vp.shown.front(), 0.0);
    EXPECT_EQ(ap.stored, 150u * 320u);
}

TEST_F(Player, AudioOnlyPlaysOnAndSpeedLimitsApply)
{
    Medium m;
    m.streams.push_back({M4DA_StreamTypeAudioAmrNarrowBand, unitsEvery(20.0, 2000.0, 1, 32), 2000});
    open(m);
    Outcome o;
    ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return state() == M4VPS_kStatePlaying; });
    EXPECT_EQ(M4VPS_setSpeedMode(player, record(o), 7, 0), M4WAR_VPS_NOT_POSSIBLE);
    EXPECT_EQ(M4VPS_setSpeedMode(player, record(o), 2, 0), M4WAR_VPS_PENDING);
    EXPECT_EQ(M4VPS_stepNextVideoFrame(player, record(o)), M4ERR_STATE);
    EXPECT_EQ(M4VPS_audioMute(player, record(o)), M4WAR_VPS_NOT_POSSIBLE);
    (void)M4VPS_runLoop(player);
    runUntil([](M4OSA_ERR e) { return e == M4WAR_NO_MORE_AU; });
}

TEST_F(Player, PauseTogglesAndStopEnds)
{
    Medium m = avMedium();
    open(m);
    Outcome o;
    ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return state() == M4VPS_kStatePlaying && vp.shown.size() >= 5; });

    Outcome p;
    ASSERT_EQ(M4VPS_pause(player, record(p)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return !p.results.empty(); });
    EXPECT_EQ(p.results[0], M4NO_ERROR);
    EXPECT_EQ(state(), M4VPS_kStatePaused);
    EXPECT_EQ(ap.toggles, 1);
    size_t shown = vp.shown.size();
    double t = 0;
    ASSERT_EQ(M4VPS_getCurrentTime(player, &t), M4NO_ERROR);
    for (int i = 0; i < 20; ++i) {
        (void)M4VPS_runLoop(player);
    }
    EXPECT_EQ(vp.shown.size(), shown) << "nothing is shown while paused";

    // Pausing again resumes from where it stood.
    ASSERT_EQ(M4VPS_pause(player, record(p)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return p.results.size() == 2; });
    EXPECT_EQ(state(), M4VPS_kStatePlaying);
    runUntil([&](M4OSA_ERR) { return vp.shown.size() > shown; });
    EXPECT_GT(vp.shown.back(), t - 100.0);
    EXPECT_LT(vp.shown.back(), t + 200.0);

    Outcome s;
    ASSERT_EQ(M4VPS_stop(player, record(s)), M4WAR_VPS_PENDING);
    EXPECT_EQ(runUntil([&](M4OSA_ERR) { return !s.results.empty(); }), M4WAR_VPS_STOPPED);
    EXPECT_EQ(s.results[0], M4NO_ERROR);
    EXPECT_EQ(state(), M4VPS_kStateStopped);
    EXPECT_EQ(M4VPS_getHeadCommand(player), 0u);
}

// ---- Jumps ----

struct JumpCase {
    const char* what;
    double target;
    bool paused;
    double margin;
    M4OSA_Int32 videoJump; // the time the video stream is asked to jump to
};

TEST_F(Player, JumpLandsOnTheRandomAccessPointOrTheMargin)
{
    // Sync frames every second (at 0, 1000, 2000, ...), frames every 100 ms for 5 s.
    const JumpCase cases[] = {
        {"point 500 ms before, within the margin", 2500.0, false, 2000.0, 2000},
        {"point 900 ms before, within a 1500 ms margin", 3900.0, false, 1500.0, 3000},
        {"point 900 ms before, beyond a 400 ms margin", 3900.0, false, 400.0, 3500},
        {"exactly on a point: the margin before it", 3000.0, false, 2000.0, 1000},
        {"paused: no search, the target itself", 2500.0, true, 2000.0, 2500},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.what);
        Medium m;
        m.streams.push_back(
            {M4DA_StreamTypeVideoMpeg4, unitsEvery(100.0, 5000.0, 10, 100), 5000, 10.0f});
        m.streams.push_back(
            {M4DA_StreamTypeAudioAmrNarrowBand, unitsEvery(20.0, 5000.0, 1, 32), 5000});
        ASSERT_EQ(M4VPS_setOption(player, 0x81700013, const_cast<double*>(&c.margin)), M4NO_ERROR);
        open(m);
        Outcome o;
        ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
        runUntil([&](M4OSA_ERR) { return state() == M4VPS_kStatePlaying && vp.shown.size() >= 3; });
        if (c.paused) {
            ASSERT_EQ(M4VPS_pause(player, record(o)), M4WAR_VPS_PENDING);
            runUntil([&](M4OSA_ERR) { return state() == M4VPS_kStatePaused; });
        }
        vp.shown.clear();
        gVideoJumps.clear();
        Outcome j;
        ASSERT_EQ(M4VPS_jump(player, record(j), c.target), M4WAR_VPS_PENDING);
        // The tick queued before the request runs first.
        while (M4VPS_getHeadCommand(player) != 10) {
            (void)M4VPS_runLoop(player);
        }
        vp.shown.clear();
        runUntil([&](M4OSA_ERR) { return !j.results.empty(); });
        EXPECT_TRUE(vp.shown.empty()) << "frames decoded while catching up are not shown";
        EXPECT_EQ(j.results[0], M4NO_ERROR);
        ASSERT_EQ(gVideoJumps.size(), 1u);
        EXPECT_EQ(gVideoJumps[0], c.videoJump);
        EXPECT_EQ(state(), M4VPS_kStatePlaying);
        // Catching up shows nothing; the first picture shown is the one due at the target.
        runUntil([&](M4OSA_ERR) { return !vp.shown.empty(); });
        EXPECT_GE(vp.shown.front(), c.target - 100.0);
        EXPECT_LE(vp.shown.front(), c.target + 200.0);
        double t = 0;
        ASSERT_EQ(M4VPS_getCurrentTime(player, &t), M4NO_ERROR);
        EXPECT_GE(t, c.target - 1.0);
        ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
        vp.shown.clear();
    }
}

TEST_F(Player, VideoGoesOnOnTheSystemClockAfterTheAudioEnds)
{
    Medium m;
    m.streams.push_back(
        {M4DA_StreamTypeVideoMpeg4, unitsEvery(100.0, 3000.0, 10, 100), 3000, 10.0f});
    m.streams.push_back({M4DA_StreamTypeAudioAmrNarrowBand, unitsEvery(20.0, 1000.0, 1, 32), 1000});
    open(m);
    playToEnd();
    EXPECT_EQ(ap.stored, 50u * 320u);
    ASSERT_FALSE(vp.shown.empty());
    EXPECT_EQ(vp.shown.back(), 2900.0);
    // No picture is passed over where the clocks change hands (no jump in time).
    for (size_t i = 1; i < vp.shown.size(); ++i) {
        EXPECT_LE(vp.shown[i] - vp.shown[i - 1], 200.0) << "after " << vp.shown[i - 1];
    }
}

TEST_F(Player, AUnitOfSeveralAudioFramesIsDecodedWhole)
{
    // 60 ms units of three 32-byte frames: each step decodes one frame of the unit.
    Medium m;
    m.streams.push_back({M4DA_StreamTypeAudioAmrNarrowBand, unitsEvery(60.0, 1200.0, 1, 96), 1200});
    open(m);
    // Each AMR frame of a unit takes the audio 20 ms further: 20, 40, 60, then the next unit.
    M4VPS_Context* ctx = M4VPS_ctx(player);
    for (double end : {20.0, 40.0, 60.0, 80.0}) {
        ASSERT_EQ(M4VPS_stepAudio(player), M4NO_ERROR);
        EXPECT_DOUBLE_EQ(ctx->lastAudioTime, end);
    }
    ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    ap.stored = 0;
    open(m);
    double start = clockNow(nullptr);
    playToEnd();
    EXPECT_EQ(ap.stored, 20u * 3u * 320u);
    EXPECT_NEAR(clockNow(nullptr) - start, 1200.0, 150.0);
}

TEST_F(Player, MuteStopsTheAudioAndUnmuteResynchronisesByAJump)
{
    Medium m = avMedium();
    open(m);
    Outcome o;
    ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return state() == M4VPS_kStatePlaying && vp.shown.size() >= 5; });
    Outcome mute;
    ASSERT_EQ(M4VPS_audioMute(player, record(mute)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return !mute.results.empty(); });
    EXPECT_EQ(mute.results[0], M4NO_ERROR);
    int stops = ap.stops;
    M4OSA_UInt32 stored = ap.stored;
    size_t shown = vp.shown.size();
    runUntil([&](M4OSA_ERR) { return vp.shown.size() >= shown + 5; });
    EXPECT_EQ(ap.stored, stored) << "no audio while muted";
    EXPECT_GE(stops, 1);

    gVideoJumps.clear();
    ASSERT_EQ(M4VPS_audioMute(player, record(mute)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return mute.results.size() == 2; });
    EXPECT_EQ(mute.results[1], M4NO_ERROR);
    EXPECT_EQ(gVideoJumps.size(), 1u);
    EXPECT_EQ(state(), M4VPS_kStatePlaying);
    runUntil([&](M4OSA_ERR) { return ap.stored > stored; });
}

TEST_F(Player, FrameStepsWhilePausedAndTheResumeSeeksFirst)
{
    Medium m;
    m.streams.push_back(
        {M4DA_StreamTypeVideoMpeg4, unitsEvery(100.0, 3000.0, 10, 100), 3000, 10.0f});
    open(m);
    Outcome o;
    ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return state() == M4VPS_kStatePlaying && vp.shown.size() >= 5; });
    ASSERT_EQ(M4VPS_pause(player, record(o)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return state() == M4VPS_kStatePaused; });
    double last = vp.shown.back();
    Outcome step;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(M4VPS_stepNextVideoFrame(player, record(step)), M4WAR_VPS_PENDING);
        runUntil([&](M4OSA_ERR) { return step.results.size() == static_cast<size_t>(i); });
        EXPECT_EQ(step.results.back(), M4NO_ERROR);
        EXPECT_EQ(vp.shown.back(), last + 100.0 * i) << "step " << i;
    }
    EXPECT_EQ(M4VPS_stepPreviousVideoFrame(player, record(step)), M4WAR_VPS_NOT_POSSIBLE);
    gVideoJumps.clear();
    Outcome resume;
    ASSERT_EQ(M4VPS_pause(player, record(resume)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return !resume.results.empty(); });
    EXPECT_EQ(resume.results[0], M4NO_ERROR);
    EXPECT_EQ(gVideoJumps.size(), 1u) << "the resume after steps re-seeks to the current time";
    EXPECT_EQ(state(), M4VPS_kStatePlaying);
}

TEST_F(Player, DoubleSpeedRunsThePlayTimeTwiceAsFast)
{
    Medium m;
    m.streams.push_back(
        {M4DA_StreamTypeVideoMpeg4, unitsEvery(100.0, 5000.0, 10, 100), 5000, 10.0f});
    m.streams.push_back({M4DA_StreamTypeAudioAmrNarrowBand, unitsEvery(20.0, 5000.0, 1, 32), 5000});
    open(m);
    Outcome o;
    ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return state() == M4VPS_kStatePlaying && vp.shown.size() >= 3; });
    Outcome speed;
    ASSERT_EQ(M4VPS_setSpeedMode(player, record(speed), 6, 0), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return !speed.results.empty(); });
    EXPECT_EQ(speed.results[0], M4NO_ERROR);
    M4OSA_UInt32 stored = ap.stored;
    double t0 = 0, t1 = 0;
    ASSERT_EQ(M4VPS_getCurrentTime(player, &t0), M4NO_ERROR);
    double c0 = clockNow(nullptr);
    runUntil([&](M4OSA_ERR) { return clockNow(nullptr) - c0 >= 1000.0; });
    ASSERT_EQ(M4VPS_getCurrentTime(player, &t1), M4NO_ERROR);
    EXPECT_NEAR(t1 - t0, 2.0 * (clockNow(nullptr) - c0), 250.0);
    EXPECT_EQ(ap.stored, stored) << "audio is suspended while the speed is not 1";
}

TEST_F(Player, DirectDecodingShowsThePictureAsked)
{
    Medium m;
    m.streams.push_back(
        {M4DA_StreamTypeVideoMpeg4, unitsEvery(100.0, 3000.0, 10, 100), 3000, 10.0f});
    open(m);
    ASSERT_EQ(M4VPS_decodeFirstFrame(player), M4NO_ERROR);
    ASSERT_EQ(vp.shown.size(), 1u);
    EXPECT_EQ(vp.shown[0], 0.0);
    EXPECT_EQ(M4VPS_decodeLastDecodedFrame(player), M4ERR_STATE);

    // One coded picture: the unit handed to the decoder starts at its picture start code,
    // past a configuration start code (00 00 01 20) that is not one.
    M4OSA_UInt8 coded[] = {0x12, 0x00, 0x00, 0x01, 0x20, 0x44, 0x00, 0x00, 0x01, 0xB6, 0x55, 0x66};
    M4VIFI_ImagePlane planes[3]{};
    gLastDecodedData = nullptr;
    ASSERT_EQ(M4VPS_decodeOneFrame(player, 0, coded, sizeof(coded), planes), M4NO_ERROR);
    EXPECT_EQ(gLastDecodedData, coded + 6);
    EXPECT_EQ(planes[0].u_width, 176u);
    EXPECT_EQ(planes[1].u_height, 72u);
    EXPECT_EQ(planes[2].u_stride, 88u);
    for (M4VIFI_ImagePlane& p : planes) {
        M4OSA_free(p.pac_data);
    }
    EXPECT_EQ(M4VPS_decodeOneFrame(player, 4, coded, sizeof(coded), planes), M4ERR_PARAMETER);
}

TEST_F(Player, ANetworkStreamEndsByItsReceptionGap)
{
    registerFakeReader(player, M4READER_kMediaTypeNET);
    struct Case {
        M4OSA_Int32 duration;
        double position, gap;
        M4OSA_ERR expected;
    };
    const Case cases[] = {
        {0, 5000.0, 60000.0, M4WAR_NO_DATA_YET},    // live: never ends by time
        {20000, 10000.0, 9000.0, M4WAR_NO_MORE_AU}, // 10 s left, gap above the 8 s target
        {20000, 10000.0, 7000.0, M4WAR_NO_DATA_YET},
        {20000, 17000.0, 2500.0, M4WAR_NO_MORE_AU}, // 3 s left: a quarter of the target
        {20000, 17000.0, 1500.0, M4WAR_NO_DATA_YET},
        {20000, 20000.0, 0.0, M4WAR_NO_MORE_AU}, // at its duration
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        Medium m;
        m.streams.push_back(
            {M4DA_StreamTypeVideoMpeg4, unitsEvery(100.0, 1000.0, 1, 100), c.duration});
        Outcome o;
        ASSERT_EQ(M4VPS_open(player, &m, M4VPS_kMediaURL, record(o)), M4WAR_VPS_PENDING);
        (void)M4VPS_runLoop(player);
        ASSERT_EQ(o.results.size(), 1u);
        M4VPS_Context* ctx = M4VPS_ctx(player);
        ctx->videoTargetTime = c.position;
        gStatus.receptionGap = c.gap;
        EXPECT_EQ(M4VPS_checkEndOfStreaming(player, 1), c.expected);
        ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    }
    gStatus = {};
}

TEST_F(Player, AnSdpDescriptionPicksTheReaderByItsControlUrl)
{
    registerFakeReader(player, M4READER_kMediaType3GPHTTP);
    gSourceIsText = true;
    const char* http = "v=0\r\ns=clip\r\na=control:http://host/clip.3gp/\r\na=X-FileSize:123456\r\n"
                       "a=x-purge\r\na=x-launch_url:http://host/next\r\n";
    Outcome o;
    ASSERT_EQ(
        M4VPS_open(player, const_cast<char*>(http), M4VPS_kMediaSDP, record(o)), M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(o.results.size(), 1u);
    // Opened with the download reader on the control URL, without its trailing slash.
    EXPECT_EQ(o.results[0], M4ERR_VPS_OPEN_FAILED);
    EXPECT_EQ(gOpenedText, "http://host/clip.3gp");
    M4VPS_SdpFlags flags{};
    ASSERT_EQ(M4VPS_getOption(player, 0x41700030, &flags), M4NO_ERROR);
    EXPECT_EQ(flags.purge, 1);
    EXPECT_EQ(flags.fileSize, 123456u);
    EXPECT_EQ(flags.forwardAllowed, 0);
    const char* launch = nullptr;
    ASSERT_EQ(M4VPS_getOption(player, 0x41700036, &launch), M4NO_ERROR);
    EXPECT_STREQ(launch, "http://host/next");
    ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);

    const char* other = "v=0\r\na=control:ftp://host/clip\r\n";
    ASSERT_EQ(M4VPS_open(player, const_cast<char*>(other), M4VPS_kMediaSDP, record(o)),
        M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(o.results.size(), 2u);
    EXPECT_EQ(o.results[1], M4ERR_PARAMETER);
    EXPECT_EQ(state(), M4VPS_kStateError);
    gSourceIsText = false;
}

TEST_F(Player, ANetworkSourceThatDoesNotFillItsBufferTimesOutOrIsStopped)
{
    registerFakeReader(player, M4READER_kMediaTypeNET);
    gStatus = {};
    for (bool emergency : {false, true}) {
        SCOPED_TRACE(emergency);
        Medium m;
        m.streams.push_back({M4DA_StreamTypeVideoMpeg4, unitsEvery(100.0, 1000.0, 1, 100), 20000});
        Outcome o;
        ASSERT_EQ(M4VPS_open(player, &m, M4VPS_kMediaURL, record(o)), M4WAR_VPS_PENDING);
        (void)M4VPS_runLoop(player);
        ASSERT_EQ(o.results, std::vector<M4OSA_ERR>{M4NO_ERROR});
        double start = clockNow(nullptr);
        ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
        if (emergency) {
            (void)M4VPS_runLoop(player); // the start of buffering
            (void)M4VPS_runLoop(player); // one buffering tick
            ASSERT_EQ(M4VPS_emergencyStop(player), M4NO_ERROR);
        }
        M4OSA_ERR last = runUntil([&](M4OSA_ERR) { return o.results.size() == 2; });
        M4OSA_ERR expected = emergency ? M4ERR_VPS_OPEN_FAILED : M4WAR_VPS_BUFFERING_TIMEOUT;
        EXPECT_EQ(o.results[1], expected);
        EXPECT_EQ(last, expected);
        EXPECT_EQ(state(), M4VPS_kStateStopped);
        if (!emergency) {
            EXPECT_GT(clockNow(nullptr) - start, 20000.0);
            EXPECT_LT(clockNow(nullptr) - start, 20100.0);
        }
        ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    }
}

// An application's decoder plugged in through the outside-decoder shell: it is the one the
// engine opens for an MPEG-4 stream, with the application's user data.
struct Outside {
    int inits = 0;
    M4OSA_Void* userData = nullptr;
};
Outside gOutside;
M4OSA_ERR odInit(M4OSA_Context* c, M4VD_SignalingInterface*)
{
    gOutside.inits++;
    *c = &gOutside;
    return M4NO_ERROR;
}
M4OSA_ERR odOpen(M4OSA_Context, M4OSA_Bool, M4VD_StreamInfo*, M4OSA_Void**, M4OSA_Void* userData)
{
    gOutside.userData = userData;
    return 0x81220001; // refuses the stream: the engine destroys the shell and goes on without video
}
M4OSA_ERR odNone(M4OSA_Context) { return M4NO_ERROR; }

TEST_F(Player, AnOutsideVideoDecoderTakesItsSlot)
{
    M4VD_Interface outside{};
    outside.init = odInit;
    outside.open = odOpen;
    outside.stop = odNone;
    outside.cleanUp = odNone;
    int mine = 0;
    EXPECT_EQ(M4VPS_registerVideoDecoder(player, 3, &outside, &mine), M4ERR_PARAMETER);
    ASSERT_EQ(M4VPS_registerVideoDecoder(player, 1, &outside, &mine), M4NO_ERROR);
    gOutside = {};
    Medium m = avMedium();
    open(m);
    EXPECT_EQ(gOutside.inits, 1);
    EXPECT_EQ(gOutside.userData, &mine);
    M4OSA_Bool has = 1;
    ASSERT_EQ(M4VPS_hasVideo(player, &has), M4NO_ERROR);
    EXPECT_EQ(has, 0);
}

} // namespace

namespace {

// A network session that buffers at once and never pauses in reception.
void bufferedSession()
{
    gStatus = {};
    gStatus.bufferedDuration = 100000.0;
    gStatus.bufferedStart = -1.0;
    gStatus.switchPosition = -1.0;
    gBufferedStart = nullptr;
    gSessionState = nullptr;
    gAdvisedPeriod = nullptr;
}

} // namespace

TEST_F(Player, ANetworkSessionThatStartsLateIsPlayedFromItsFirstBufferedUnit)
{
    // The session's units start at 3 s (a presentation played from its middle): the buffer
    // offset is the first buffered time, so the presenter is filled before play starts and
    // the three seconds of sound play out in three seconds.
    registerFakeReader(player, M4READER_kMediaTypeNET);
    bufferedSession();
    gBufferedStart = [](M4OSA_UInt32 id) { return id == 1 ? 3000.0 : -1.0; };
    Medium m;
    std::vector<Unit> audio = unitsEvery(20.0, 3000.0, 1, 32);
    for (Unit& u : audio) {
        u.cts += 3000.0;
    }
    m.streams.push_back({M4DA_StreamTypeAudioAmrNarrowBand, audio, 6000});
    Outcome o;
    ASSERT_EQ(M4VPS_open(player, &m, M4VPS_kMediaURL, record(o)), M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(o.results, std::vector<M4OSA_ERR>{M4NO_ERROR});
    const double start = clockNow(nullptr);
    ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return o.results.size() == 2; });
    EXPECT_EQ(o.results[1], M4NO_ERROR);
    EXPECT_GE(ap.stored, 16u * 780u) << "800 ms of sound are stored before play starts";
    runUntil([](M4OSA_ERR e) { return e == M4WAR_NO_MORE_AU || M4OSA_ERR_IS_ERROR(e); });
    EXPECT_EQ(ap.stored, 150u * 320u) << "every frame is played";
    EXPECT_LT(clockNow(nullptr) - start, 3300.0);
    EXPECT_GE(clockNow(nullptr) - start, 2900.0);
    ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    bufferedSession();
}

TEST_F(Player, ANetworkSourceIsToldOfEachStreamGoingOnAfterAPauseAndAJump)
{
    // The reader restarts each stream's silence measure from the time given: the time of the
    // library's clock when play resumes and when a jump has moved both streams.
    registerFakeReader(player, M4READER_kMediaTypeNET);
    bufferedSession();
    Medium m = avMedium();
    Outcome o;
    ASSERT_EQ(M4VPS_open(player, &m, M4VPS_kMediaURL, record(o)), M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(o.results, std::vector<M4OSA_ERR>{M4NO_ERROR});
    ReaderCtx* r = R(M4VPS_ctx(player)->reader);
    ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return state() == M4VPS_kStatePlaying && vp.shown.size() >= 3; });
    EXPECT_TRUE(r->resumed.empty()) << "a first play is no resumption";

    auto now = [] {
        M4OSA_Int32 t = 0;
        EXPECT_EQ(M4OSA_clockGetTime(&t, 1000), M4NO_ERROR);
        return static_cast<M4OSA_UInt32>(t);
    };
    auto expectBothStreamsAt = [&](M4OSA_UInt32 before, M4OSA_UInt32 after) {
        ASSERT_EQ(r->resumed.size(), 2u);
        std::vector<M4OSA_UInt32> ids{r->resumed[0].first, r->resumed[1].first};
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<M4OSA_UInt32>{1, 2}));
        for (const auto& [id, ms] : r->resumed) {
            EXPECT_LE(ms - before, after - before) << id; // 32-bit milliseconds, wrapping
        }
    };
    Outcome p;
    ASSERT_EQ(M4VPS_pause(player, record(p)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return !p.results.empty(); });
    EXPECT_TRUE(r->resumed.empty()) << "a pause tells nothing";
    M4OSA_UInt32 before = now();
    ASSERT_EQ(M4VPS_pause(player, record(p)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return p.results.size() == 2; });
    expectBothStreamsAt(before, now());

    r->resumed.clear();
    Outcome j;
    before = now();
    ASSERT_EQ(M4VPS_jump(player, record(j), 2000.0), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return !j.results.empty(); });
    EXPECT_EQ(j.results[0], M4NO_ERROR);
    expectBothStreamsAt(before, now());
    ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    bufferedSession();
}

TEST_F(Player, AnOpenedOrPausedNetworkSessionIsKeptAliveWhileNothingIsQueued)
{
    // Nothing is queued while a session waits opened or paused; the turns of the loop that only
    // wait still tell the reader, at their two periods, to report and to keep the session.
    registerFakeReader(player, M4READER_kMediaTypeNET);
    bufferedSession();
    Medium m = avMedium();
    Outcome o;
    ASSERT_EQ(M4VPS_open(player, &m, M4VPS_kMediaURL, record(o)), M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(o.results, std::vector<M4OSA_ERR>{M4NO_ERROR});
    ReaderCtx* r = R(M4VPS_ctx(player)->reader);
    auto idleFor = [&](double ms) {
        double end = nowMs() + ms;
        runUntil([&](M4OSA_ERR) { return nowMs() >= end; });
    };
    auto expectEvery = [](const std::vector<double>& at, double period, size_t least) {
        ASSERT_GE(at.size(), least);
        for (size_t i = 1; i < at.size(); ++i) {
            EXPECT_GE(at[i] - at[i - 1], period) << i;
            EXPECT_LT(at[i] - at[i - 1], period + 200.0) << i;
        }
    };
    ASSERT_EQ(state(), M4VPS_kStateOpened);
    idleFor(21000.0);
    expectEvery(r->reportsAt, 5000.0, 4);
    expectEvery(r->keepAlivesAt, 10000.0, 2);

    ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return state() == M4VPS_kStatePlaying && vp.shown.size() >= 3; });
    Outcome p;
    ASSERT_EQ(M4VPS_pause(player, record(p)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return !p.results.empty(); });
    ASSERT_EQ(state(), M4VPS_kStatePaused);
    r->reportsAt.clear();
    r->keepAlivesAt.clear();
    idleFor(21000.0);
    expectEvery(r->reportsAt, 5000.0, 4);
    expectEvery(r->keepAlivesAt, 10000.0, 2);
    ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    bufferedSession();
}

TEST_F(Player, ANetworkPauseAnsweredLaterStaysPausedOnceTheSessionIsPaused)
{
    // The session answers the pause later: the engine waits until the session says it is
    // paused (state 5), asks the stop again for its outcome and stays paused; no play is sent
    // and the audio stays paused until the pause is asked again.
    registerFakeReader(player, M4READER_kMediaTypeNET);
    bufferedSession();
    Medium m = avMedium();
    Outcome o;
    ASSERT_EQ(M4VPS_open(player, &m, M4VPS_kMediaURL, record(o)), M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(o.results, std::vector<M4OSA_ERR>{M4NO_ERROR});
    ReaderCtx* r = R(M4VPS_ctx(player)->reader);
    ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return state() == M4VPS_kStatePlaying && vp.shown.size() >= 3; });

    const int starts = r->starts, stops = r->stops;
    r->pendingStops = 1;
    gSessionState = [r, stops] { return r->stops > stops ? 5u : 4u; };
    Outcome p;
    ASSERT_EQ(M4VPS_pause(player, record(p)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return !p.results.empty(); });
    EXPECT_EQ(p.results, std::vector<M4OSA_ERR>{M4NO_ERROR});
    EXPECT_EQ(state(), M4VPS_kStatePaused);
    EXPECT_EQ(r->starts, starts) << "a pause sends no play";
    EXPECT_EQ(r->stops, stops + 2) << "the stop answered later is asked again for its outcome";
    EXPECT_FALSE(ap.running);
    const size_t shown = vp.shown.size();
    const double end = nowMs() + 1000.0;
    runUntil([&](M4OSA_ERR) { return nowMs() >= end; });
    EXPECT_EQ(vp.shown.size(), shown);
    EXPECT_EQ(state(), M4VPS_kStatePaused);

    ASSERT_EQ(M4VPS_pause(player, record(p)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return p.results.size() == 2; });
    EXPECT_EQ(p.results[1], M4NO_ERROR);
    EXPECT_EQ(state(), M4VPS_kStatePlaying);
    EXPECT_EQ(r->starts, starts + 1);
    EXPECT_TRUE(ap.running);
    ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    bufferedSession();
}

TEST_F(Player, ANetworkSessionsKeepAlivePeriodIsRaisedToTheOneItsReaderAdvisesAtItsStart)
{
    // A start of the session reads the period its reader advises: a longer one than the
    // engine's (5 s) becomes the period between the reports, a shorter one leaves it.
    registerFakeReader(player, M4READER_kMediaTypeNET);
    bufferedSession();
    Medium m = avMedium();
    Outcome o;
    ASSERT_EQ(M4VPS_open(player, &m, M4VPS_kMediaURL, record(o)), M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(o.results, std::vector<M4OSA_ERR>{M4NO_ERROR});
    ReaderCtx* r = R(M4VPS_ctx(player)->reader);
    M4OSA_UInt32 advised = 3000;
    gAdvisedPeriod = [&advised] { return advised; };
    auto period = [&] {
        double v = 0.0;
        EXPECT_EQ(M4VPS_getOption(player, 0xC1700023, &v), M4NO_ERROR);
        return v;
    };
    for (double expected : {5000.0, 8000.0}) {
        Outcome p;
        ASSERT_EQ(M4VPS_play(player, record(p)), M4WAR_VPS_PENDING);
        runUntil([&](M4OSA_ERR) { return !p.results.empty(); });
        ASSERT_EQ(p.results, std::vector<M4OSA_ERR>{M4NO_ERROR});
        EXPECT_EQ(period(), expected) << advised;
        ASSERT_EQ(M4VPS_stop(player, record(p)), M4WAR_VPS_PENDING);
        runUntil([&](M4OSA_ERR) { return p.results.size() == 2; });
        ASSERT_EQ(state(), M4VPS_kStateStopped);
        r->reportsAt.clear();
        const double end = nowMs() + 3 * expected + 500.0;
        runUntil([&](M4OSA_ERR) { return nowMs() >= end; });
        ASSERT_GE(r->reportsAt.size(), 3u) << advised;
        for (size_t i = 1; i < r->reportsAt.size(); ++i) {
            EXPECT_GE(r->reportsAt[i] - r->reportsAt[i - 1], expected) << advised << " " << i;
            EXPECT_LT(r->reportsAt[i] - r->reportsAt[i - 1], expected + 200.0) << advised;
        }
        advised = 8000;
    }
    ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    bufferedSession();
}

TEST_F(Player, ANetworkVideoBufferedFromBeforeItsAudioWaitsOnlyForTheDifferenceMore)
{
    // While buffering, the video's threshold (2 s of quick start) grows by how much earlier
    // its first buffered unit lies than the audio's (1 s against 3 s): 4.5 s buffered of each
    // stream is enough, and play starts at the first check.
    registerFakeReader(player, M4READER_kMediaTypeNET);
    bufferedSession();
    gStatus.bufferedDuration = 4500.0;
    gBufferedStart = [](M4OSA_UInt32 id) { return id == 1 ? 1000.0 : 3000.0; }; // 1 video
    Medium m = avMedium();
    for (Stream& s : m.streams) {
        s.duration = 60000;
    }
    Outcome o;
    ASSERT_EQ(M4VPS_open(player, &m, M4VPS_kMediaURL, record(o)), M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(o.results, std::vector<M4OSA_ERR>{M4NO_ERROR});
    const double start = nowMs();
    ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return o.results.size() == 2; });
    EXPECT_EQ(o.results[1], M4NO_ERROR);
    EXPECT_LT(nowMs() - start, 1000.0);
    ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    bufferedSession();
}

TEST_F(Player, ANetworkSourceAnswersItsLiveFlagBufferingLevelsAndRedirection)
{
    struct Query {
        M4OSA_OptionID id;
        const char* what;
    };
    const Query networkOnly[] = {{0x81700038, "live"}, {0x4170001E, "redirection"},
        {0x4170001F, "audio level"}, {0x41700020, "video level"}};
    open(avMedium());
    for (const Query& q : networkOnly) {
        M4OSA_UInt32 v[2] = {};
        EXPECT_EQ(M4VPS_getOption(player, q.id, v), M4WAR_VPS_NOT_POSSIBLE) << q.what;
    }
    ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);

    registerFakeReader(player, M4READER_kMediaTypeNET);
    bufferedSession();
    Medium m = avMedium();
    Outcome o;
    ASSERT_EQ(M4VPS_open(player, &m, M4VPS_kMediaURL, record(o)), M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(o.results, std::vector<M4OSA_ERR>{M4NO_ERROR});
    M4OSA_Bool live = 9;
    EXPECT_EQ(M4VPS_getOption(player, 0x81700038, &live), M4NO_ERROR);
    EXPECT_EQ(live, 0);
    gLive = true;
    EXPECT_EQ(M4VPS_getOption(player, 0x81700038, &live), M4NO_ERROR);
    EXPECT_EQ(live, 1);
    gLive = false;

    // Buffered time against the buffering target (8000 ms by default), nothing below 0.
    struct Level {
        double buffered;
        M4OSA_UInt32 percent;
    };
    for (const Level& l : {Level{2000.0, 25}, Level{8000.0, 100}, Level{-40.0, 0}}) {
        gStatus.bufferedDuration = l.buffered;
        M4OSA_UInt32 audio = 999, video = 999;
        EXPECT_EQ(M4VPS_getOption(player, 0x4170001F, &audio), M4NO_ERROR);
        EXPECT_EQ(M4VPS_getOption(player, 0x41700020, &video), M4NO_ERROR);
        EXPECT_EQ(audio, l.percent) << l.buffered;
        EXPECT_EQ(video, l.percent) << l.buffered;
    }

    M4OSA_Char* uri = reinterpret_cast<M4OSA_Char*>(1);
    EXPECT_EQ(M4VPS_getOption(player, 0x4170001E, &uri), M4NO_ERROR);
    EXPECT_EQ(uri, nullptr);
    const char* address = "rtsp://other.example/clip.sdp";
    ASSERT_EQ(M4VPS_redirect(player, address), M4NO_ERROR);
    EXPECT_EQ(M4VPS_getOption(player, 0x4170001E, &uri), M4NO_ERROR);
    ASSERT_NE(uri, nullptr);
    EXPECT_STREQ(uri, address);
    EXPECT_NE(uri, M4VPS_ctx(player)->redirectAddress) << "the caller's own copy";
    M4OSA_free(uri);
    ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    bufferedSession();
}

// The metadata option of a network session whose description names no asset texts but a cover
// picture: a coded MPEG-4 picture (kind 7) is decoded with the video decoder of slot 0 from its
// picture start code into the planes of the one entry (kind 6, three plane records); a picture
// of another kind is not decoded.
TEST_F(Player, ANetworkSessionsCodedCoverPictureIsDecodedIntoItsMetadata)
{
    static M4OSA_UInt8 coded[]
        = {0x12, 0x00, 0x00, 0x01, 0x20, 0x44, 0x00, 0x00, 0x01, 0xB6, 0x55, 0x66};
    registerFakeReader(player, M4READER_kMediaTypeNET);
    bufferedSession();
    for (M4OSA_UInt32 kind : {7u, 5u}) {
        SCOPED_TRACE(kind);
        gNetMetadata = [kind](M4READER_NET_Metadata* md) {
            *md = {0, nullptr, kind, sizeof(coded), coded, {0, 0}};
            return M4OSA_ERR(0x41000001); // no asset instances
        };
        gLastDecodedData = nullptr;
        Medium m = avMedium();
        Outcome o;
        ASSERT_EQ(M4VPS_open(player, &m, M4VPS_kMediaURL, record(o)), M4WAR_VPS_PENDING);
        (void)M4VPS_runLoop(player);
        ASSERT_EQ(o.results, std::vector<M4OSA_ERR>{M4NO_ERROR});
        M4VPS_MetaData md{};
        ASSERT_EQ(M4VPS_getOption(player, 0x41700028, &md), M4NO_ERROR);
        ASSERT_EQ(md.count, 1u);
        const M4MDP_MetaDataFields& f = md.entries[0].fields;
        if (kind == 7) {
            EXPECT_EQ(gLastDecodedData, coded + 6) << "from the picture start code";
            ASSERT_EQ(f.m_pictureKind, 6u);
            EXPECT_EQ(f.m_pictureSize, 3 * sizeof(M4VIFI_ImagePlane));
            const auto* planes = reinterpret_cast<const M4VIFI_ImagePlane*>(f.m_pPicture);
            ASSERT_NE(planes, nullptr);
            EXPECT_EQ(planes[0].u_width, 176u);
            EXPECT_EQ(planes[0].u_height, 144u);
            EXPECT_EQ(planes[1].u_height, 72u);
            EXPECT_EQ(planes[2].u_stride, 88u);
            for (int i = 0; i < 3; ++i)
                EXPECT_NE(planes[i].pac_data, nullptr) << i;
        } else {
            EXPECT_EQ(gLastDecodedData, nullptr) << "nothing decoded";
            EXPECT_NE(f.m_pictureKind, 6u);
        }
        ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    }
    gNetMetadata = nullptr;
    bufferedSession();
}

TEST_F(Player, ANetworkSwitchTakesTheNewSessionsStreamsAndGivesTheOthersBack)
{
    registerFakeReader(player, M4READER_kMediaTypeNET);
    struct Case {
        const char* name;
        std::vector<M4_StreamType> next; // the new session's streams, ids from 101
        M4OSA_UInt32 audioId, videoId;   // the ids read after the switch (0: none)
        // Handlers the engine keeps no record of (the ids it took are copied out of theirs).
        std::vector<M4OSA_UInt32> givenBack;
    };
    const Case cases[] = {
        {"both kinds and a second video",
            {M4DA_StreamTypeVideoMpeg4, M4DA_StreamTypeAudioAmrNarrowBand,
                M4DA_StreamTypeVideoMpeg4},
            102, 101, {101, 102, 103}},
        {"two audio streams, no video",
            {M4DA_StreamTypeAudioAmrNarrowBand, M4DA_StreamTypeAudioAmrNarrowBand}, 101, 0,
            {101, 102}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bufferedSession();
        Medium first;
        first.streams.push_back(
            {M4DA_StreamTypeVideoMpeg4, unitsEvery(100.0, 6000.0, 10, 200), 6000});
        first.streams.push_back(
            {M4DA_StreamTypeAudioAmrNarrowBand, unitsEvery(20.0, 6000.0, 1, 32), 6000});
        Medium next;
        for (M4_StreamType type : c.next) {
            if (type == M4DA_StreamTypeVideoMpeg4) {
                next.streams.push_back({type, unitsEvery(100.0, 6000.0, 10, 200), 6000});
            } else {
                next.streams.push_back({type, unitsEvery(20.0, 6000.0, 1, 32), 6000});
            }
        }
        Outcome o, switched;
        ASSERT_EQ(M4VPS_open(player, &first, M4VPS_kMediaURL, record(o)), M4WAR_VPS_PENDING);
        (void)M4VPS_runLoop(player);
        ASSERT_EQ(o.results, std::vector<M4OSA_ERR>{M4NO_ERROR});
        const double start = clockNow(nullptr);
        ASSERT_EQ(M4VPS_play(player, record(o)), M4WAR_VPS_PENDING);
        runUntil([&](M4OSA_ERR) { return clockNow(nullptr) - start > 1000.0; });
        ReaderCtx* r = R(M4VPS_ctx(player)->reader);
        const int startsBefore = r->starts;
        r->pendingStarts = 1; // the new session's start answers pending once
        ASSERT_EQ(
            M4VPS_switch(player, &next, M4VPS_kMediaURL, record(switched)), M4WAR_VPS_PENDING);
        runUntil([&](M4OSA_ERR) { return r->starts == startsBefore + 2; });
        EXPECT_EQ(r->givenBack, c.givenBack);
        // The new session has buffered enough: it takes over at 1.5 s through a jump.
        gStatus.switchBufferedDuration = 5000.0;
        gStatus.switchPosition = 1500.0;
        r->unitsAsked.clear();
        runUntil([&](M4OSA_ERR) { return switched.results.size() == 1; });
        EXPECT_EQ(switched.results[0], M4NO_ERROR);
        gStatus.switchBufferedDuration = 0.0;
        gStatus.switchPosition = -1.0;
        runUntil([](M4OSA_ERR e) { return e == M4WAR_NO_MORE_AU || M4OSA_ERR_IS_ERROR(e); });
        // Only the new session's streams are read after the switch, the ones taken.
        std::vector<M4OSA_UInt32> expected{c.audioId};
        if (c.videoId != 0) {
            expected.push_back(c.videoId);
        }
        std::sort(expected.begin(), expected.end());
        std::vector<M4OSA_UInt32> read = r->unitsAsked;
        std::sort(read.begin(), read.end());
        read.erase(std::unique(read.begin(), read.end()), read.end());
        EXPECT_EQ(read, expected);
        ASSERT_EQ(M4VPS_close(player), M4NO_ERROR);
    }
    bufferedSession();
}

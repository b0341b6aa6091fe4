// The audio drivers and AMR-NB shells over real pools, writer and reader: a 1 kHz tone from the
// microphone comes out of the decoder at 1 kHz; the decoder keeps pace with the clock (silence
// when nothing arrived, late frames dropped); IF2 frames are what the multiplexer cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KBTVTELS_H223R.h"
#include "KBTVTELS_H223W.h"
#include "KBTVTELS_audio.h"
#include "KBTVTELS_avs_api.h"
#include "KBTVTELS_buffmgr.h"
#include "KBTVTELS_recorder.h"
#include "M4OSA_Memory.h"
#include "M4VT_Glue.h"

namespace {

using Bytes = std::vector<M4OSA_UInt8>;

double gNow = 0;
double test_clock(M4OSA_Context) { return gNow; }

// Signal power at frequency f (Goertzel), relative to the whole signal's power.
double share_at(const std::vector<int16_t>& s, double f)
{
    const double w = 2 * M_PI * f / 8000.0, k = 2 * std::cos(w);
    double a = 0, b = 0, total = 0;
    for (int16_t x : s) {
        const double y = x + k * a - b;
        b = a;
        a = y;
        total += double(x) * x;
    }
    const double power = a * a + b * b - k * a * b;
    return total > 0 ? 2 * power / (total * double(s.size())) : 0;
}

std::vector<int16_t> tone(size_t samples, double f, double amplitude, size_t from = 0)
{
    std::vector<int16_t> s(samples);
    for (size_t i = 0; i < samples; ++i)
        s[i] = int16_t(amplitude * std::sin(2 * M_PI * f * double(i + from) / 8000.0));
    return s;
}

TEST(AmrFraming, If2SizesAreTheMultiplexersAndBitsKeepTheirOrder)
{
    // The frame sizes the multiplexer cuts received SDUs by.
    const M4OSA_UInt32 sizes[16] = {13, 14, 16, 18, 19, 21, 26, 31, 6, 0, 0, 0, 0, 0, 0, 1};
    for (M4OSA_UInt8 type = 0; type < 16; ++type) {
        SCOPED_TRACE(int(type));
        EXPECT_EQ(KBTVTELS_amr_if2FrameSize(M4OSA_UInt8(0xA0 | type)), sizes[type]);
    }
    // A 4.75 kbit/s storage frame whose first and last speech bits are set: in IF2 the first
    // lands just above the frame type, the last at bit 98 (byte 12, bit 2).
    Bytes storage(1 + 12, 0);
    storage[0] = 0 << 3 | 0x04;
    storage[1] = 0x80;
    storage[12] = 0x02; // bit 94
    M4OSA_UInt8 if2[40] = {};
    ASSERT_EQ(KBTVTELS_amr_storageToIf2(storage.data(), 13, if2, sizeof if2), 13u);
    EXPECT_EQ(if2[0], 0x10);
    EXPECT_EQ(if2[12], 0x04);
    for (int i = 1; i < 12; ++i)
        EXPECT_EQ(if2[i], 0) << i;
    M4OSA_UInt8 back[40] = {};
    ASSERT_EQ(KBTVTELS_amr_if2ToStorage(if2, 13, back, sizeof back), 13u);
    EXPECT_EQ(Bytes(back, back + 13), storage);
    // Cut short, unknown types and too little room are refused.
    EXPECT_EQ(KBTVTELS_amr_if2ToStorage(if2, 12, back, sizeof back), 0u);
    const M4OSA_UInt8 unknown = 0x0C;
    EXPECT_EQ(KBTVTELS_amr_if2ToStorage(&unknown, 1, back, sizeof back), 0u);
    EXPECT_EQ(KBTVTELS_amr_storageToIf2(storage.data(), 13, if2, 12), 0u);
}

TEST(AmrEncoderShell, BitRatesPickTheModeAndFramesAreIf2)
{
    M4OSA_Context e = nullptr;
    ASSERT_EQ(M4AE_init_AMRNB_AudioEncoder(&e, 0), M4NO_ERROR);
    const struct {
        M4OSA_UInt32 rate, type;
    } rows[] = {{4750, 0}, {5150, 1}, {5900, 2}, {6700, 3}, {7400, 4}, {7950, 5}, {10200, 6},
        {12200, 7}, {12345, 7}};
    const auto pcm = tone(160 * 3, 1000, 8000);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.rate);
        ASSERT_EQ(M4AE_setOption_AMRNB_AudioEncoder(e, M4AE_AMRNB_OPTION_BITRATE,
                      reinterpret_cast<M4OSA_DataOption>(uintptr_t(r.rate))),
            M4NO_ERROR);
        M4OSA_UInt32 inSize = 320 * 3, outSize = 100;
        M4OSA_UInt8 out[100];
        M4AE_Buffer in{reinterpret_cast<M4OSA_UInt8*>(const_cast<int16_t*>(pcm.data())), &inSize};
        M4AE_Buffer o{out, &outSize};
        ASSERT_EQ(M4AE_step_AMRNB_AudioEncoder(e, &in, &o), M4NO_ERROR);
        const M4OSA_UInt32 frame = KBTVTELS_amr_if2FrameSize(r.type);
        ASSERT_EQ(outSize, 3 * frame);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[i * frame] & 0x0F, r.type);
    }
    EXPECT_EQ(M4AE_setOption_AMRNB_AudioEncoder(e, 0x1234, nullptr), M4ERR_BAD_OPTION_ID);
    EXPECT_EQ(M4AE_cleanUp_AMRNB_AudioEncoder(e), M4NO_ERROR);
}

// The whole audio path of one direction without the line: microphone PCM encoded into the
// transmit pool, the blocks handed to the receive pool as the multiplexer does (due 700 ms
// later), then decoded tick by tick.
struct AudioPath : ::testing::Test {
    KBTVTELS_BuffMgrContext* bm = nullptr;
    M4WRITER_GlobalInterface* wg = nullptr;
    M4WRITER_DataInterface* wd = nullptr;
    M4READER_GlobalInterface* rg = nullptr;
    M4READER_DataInterface* rd = nullptr;
    M4OSA_Context writer = nullptr, reader = nullptr;
    KBTVTELS_ae_Context* ae = nullptr;
    KBTVTELS_ad_Context* ad = nullptr;
    M4_StreamHandler* handler = nullptr;

    void SetUp() override
    {
        gNow = 10000;
        KBTVTELS_BuffMgrParams params{nullptr};
        ASSERT_EQ(KBTVTELS_buffmgr_init(&bm, &params), M4NO_ERROR);
        M4OSA_UInt32 type = 0;
        ASSERT_EQ(KBTVTELS_H223W_getInterfaces(&type, &wg, &wd), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_H223R_getInterfaces(&type, &rg, &rd), M4NO_ERROR);
        ASSERT_EQ(wg->pFctOpen(&writer, nullptr, bm, nullptr, nullptr), M4NO_ERROR);
        wd->pWriterContext = writer;
        ASSERT_EQ(rg->m_pFctCreate(&reader), M4NO_ERROR);
        rd->m_readerContext = reader;
        ASSERT_EQ(rg->m_pFctSetOption(reader, KBTVTELS_kOptionID_BuffMgrContext, bm), M4NO_ERROR);
        ASSERT_EQ(rg->m_pFctSetOption(reader, KBTVTELS_kOptionID_AudioStreamType,
                      reinterpret_cast<M4OSA_DataOption>(uintptr_t(2))),
            M4NO_ERROR);
        ASSERT_EQ(rg->m_pFctOpen(reader, nullptr), M4NO_ERROR);
        M4OSA_UInt32 family = 0;
        ASSERT_EQ(rg->m_pFctGetNextStreamHandler(reader, &family, &handler), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_ae_init(&ae), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_ad_init(&ad), M4NO_ERROR);
    }
    void TearDown() override
    {
        EXPECT_EQ(KBTVTELS_ae_cleanUp(&ae), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_ad_cleanUp(&ad), M4NO_ERROR);
        EXPECT_EQ(rg->m_pFctClose(reader), M4NO_ERROR);
        EXPECT_EQ(rg->m_pFctDestroy(reader), M4NO_ERROR);
        EXPECT_EQ(wg->pFctCloseWrite(writer), M4NO_ERROR);
        for (void* t : {static_cast<void*>(wg), static_cast<void*>(wd), static_cast<void*>(rg),
                 static_cast<void*>(rd)})
            M4OSA_free(t);
        EXPECT_EQ(KBTVTELS_buffmgr_cleanup(&bm), M4NO_ERROR);
    }
    M4OSA_ERR start_encoder(M4OSA_UInt32 rate, M4OSA_UInt32 format = 0, M4OSA_UInt32 codec = 1)
    {
        KBTVTELS_ae_UserParams p{rate, format, codec, writer, wg, wd, 60.0, test_clock, 0};
        return KBTVTELS_ae_start(ae, &p);
    }
    M4OSA_ERR start_decoder()
    {
        KBTVTELS_ad_UserParams p{handler, reader, rg, rd, 60.0, 0, test_clock};
        return KBTVTELS_ad_start(ad, &p);
    }
    // What the multiplexer does with a received frame: into the receive pool, due later.
    void deliver(const Bytes& frame, M4OSA_UInt32 due)
    {
        M4OSA_UInt8* room = nullptr;
        ASSERT_EQ(
            KBTVTELS_buffmgr_productionReq(bm, Mux2AvsAudioPool, &room, M4OSA_UInt32(frame.size())),
            M4NO_ERROR);
        std::memcpy(room, frame.data(), frame.size());
        M4OSA_UInt8 info[12] = {};
        std::memcpy(info, &due, 4);
        ASSERT_EQ(
            KBTVTELS_buffmgr_productionDone(bm, Mux2AvsAudioPool, M4OSA_UInt32(frame.size()), info),
            M4NO_ERROR);
    }
    // The frames the encoder committed, moved to the receive side.
    size_t transmit(M4OSA_UInt32 due)
    {
        size_t n = 0;
        M4OSA_UInt8 *data = nullptr, *info = nullptr;
        M4OSA_UInt32 size = 0;
        while (KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxAudioPool, &data, &size, &info) == M4NO_ERROR
            && data) {
            deliver(Bytes(data, data + size), due);
            EXPECT_EQ(KBTVTELS_buffmgr_consumeDone(bm, Avs2MuxAudioPool), M4NO_ERROR);
            ++n;
        }
        return n;
    }
    // One 20 ms tick of the decoder: the PCM it gave.
    std::vector<int16_t> tick(M4OSA_ERR* result = nullptr)
    {
        M4OSA_UInt8* pcm = nullptr;
        M4OSA_UInt32 size = 0;
        const M4OSA_ERR e = KBTVTELS_ad_process(ad, &pcm, &size);
        if (result)
            *result = e;
        else
            EXPECT_EQ(e, M4NO_ERROR);
        std::vector<int16_t> out(size / 2);
        if (size)
            std::memcpy(out.data(), pcm, size);
        return out;
    }
};

TEST_F(AudioPath, AToneComesOutAtItsFrequency)
{
    ASSERT_EQ(start_encoder(12200), M4NO_ERROR);
    ASSERT_EQ(start_decoder(), M4NO_ERROR);
    const int frames = 50;
    const auto mic = tone(160 * frames, 1000, 6000);
    std::vector<int16_t> heard;
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(
            KBTVTELS_ae_process(ae,
                reinterpret_cast<M4OSA_UInt8*>(const_cast<int16_t*>(mic.data() + 160 * i)), 320),
            M4NO_ERROR);
        ASSERT_EQ(transmit(M4OSA_UInt32(gNow) + 40), 1u);
    }
    // Every tick decodes one frame; the first two are silence (the frames are due 40 ms later).
    for (int i = 0; i < frames + 2; ++i) {
        const auto pcm = tick();
        ASSERT_EQ(pcm.size(), 160u) << i;
        heard.insert(heard.end(), pcm.begin(), pcm.end());
        gNow += 20;
    }
    ASSERT_EQ(heard.size(), size_t(160 * (frames + 2)));
    // The settled second half: the tone, and nearly nothing else.
    const std::vector<int16_t> settled(heard.begin() + heard.size() / 2, heard.end());
    EXPECT_GT(share_at(settled, 1000), 0.8);
    EXPECT_LT(share_at(settled, 700), 0.02);
    EXPECT_LT(share_at(settled, 1500), 0.02);
    // The first tick had nothing due: AMR-NB silence decodes to (near) silence.
    for (int i = 0; i < 160; ++i)
        EXPECT_LT(std::abs(heard[i]), 200) << i;
}

// With ticks 25 ms apart the decoder falls behind: on the sixth tick lateness passes one frame
// and, with two or more frames waiting, one is dropped from the loudspeaker; the call recorder
// is handed every frame taken, the dropped one too.
TEST_F(AudioPath, LateTicksDropAWaitingFrame)
{
    static int recorded;
    recorded = 0;
    // The recorder's write function, of the type the decoder calls it by.
    const KBTVTELS_RecWriteFct write
        = [](M4OSA_Context, KBTVTELS_RecStreamDescription*, KBTVTELS_RecAccessUnit*, M4OSA_UInt32,
              M4OSA_UInt32*) -> M4OSA_ERR {
        ++recorded;
        return M4NO_ERROR;
    };
    const KBTVTELS_ad_RecordInterface recorder{
        reinterpret_cast<KBTVTELS_ad_RecordWriteFct>(write), nullptr};
    int me = 0;
    ASSERT_EQ(KBTVTELS_ad_setFileRecordMgrContext(ad, &me, &recorder), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_ad_setAudioStreamDescriptors(ad, handler->m_streamType, 1), M4NO_ERROR);
    ASSERT_EQ(start_decoder(), M4NO_ERROR);
    const Bytes nodata{0x0F};
    for (int i = 0; i < 12; ++i)
        deliver(nodata, 0);
    M4OSA_UInt32 waiting = 0;
    auto pending = [&] {
        waiting = 0;
        (void)rg->m_pFctGetOption(reader, KBTVTELS_kOptionID_DataAvailable, &waiting);
        return waiting;
    };
    const M4OSA_UInt32 expected[] = {11, 10, 9, 8, 7, 5, 4, 3};
    for (M4OSA_UInt32 left : expected) {
        SCOPED_TRACE(left);
        EXPECT_EQ(tick().size(), 160u);
        EXPECT_EQ(pending(), left);
        gNow += 25;
    }
    EXPECT_EQ(recorded, 12 - 3) << "eight frames played and the one dropped";
}

TEST_F(AudioPath, NothingReceivedGivesSilenceAndNoOutputStillDrains)
{
    ASSERT_EQ(start_decoder(), M4NO_ERROR);
    for (int i = 0; i < 3; ++i) {
        const auto pcm = tick();
        ASSERT_EQ(pcm.size(), 160u);
        gNow += 20;
    }
    // Without an output the due frames are taken off the reader all the same.
    deliver(Bytes{0x0F}, 0);
    deliver(Bytes{0x0F}, 0);
    M4OSA_UInt32 size = 99;
    EXPECT_EQ(KBTVTELS_ad_process(ad, nullptr, &size), M4NO_ERROR);
    EXPECT_EQ(size, 0u);
    M4OSA_UInt32 waiting = 0;
    (void)rg->m_pFctGetOption(reader, KBTVTELS_kOptionID_DataAvailable, &waiting);
    EXPECT_EQ(waiting, 1u);
    // A garbled frame (an unknown type) is concealed, not fatal.
    deliver(Bytes{0x0C, 1, 2}, 0);
    gNow += 20;
    (void)tick();
    gNow += 20;
    EXPECT_EQ(tick().size(), 160u);
}

TEST_F(AudioPath, StartsRefusedAndStopsChecked)
{
    EXPECT_EQ(start_encoder(12000), M4ERR_BAD_OPTION_ID);
    EXPECT_EQ(start_encoder(12200, 3), KBTVTELS_AE_ERR_FORMAT);
    EXPECT_EQ(start_encoder(6300, 0, 2), KBTVTELS_AE_ERR_FORMAT); // no G.723.1 encoder here
    // A G.723.1 stream has no decoder to create.
    handler->m_streamType = M4DA_StreamTypeAudioG7231;
    EXPECT_EQ(start_decoder(), KBTVTELS_AD_ERR_CREATE);
    handler->m_streamType = 99;
    EXPECT_EQ(start_decoder(), KBTVTELS_AD_ERR_STREAM_TYPE);
    handler->m_streamType = M4DA_StreamTypeAudioAmrNarrowBand;
    ASSERT_EQ(start_decoder(), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_ad_stop(ad), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_ad_stop(ad), KBTVTELS_AD_ERR_STOP);
}

} // namespace

namespace {

// A microphone stand-in that counts the chunks taken.
struct Mic {
    M4AG_StatusCallback status = nullptr;
    M4OSA_Context user = nullptr;
    int taken = 0;
    M4OSA_UInt8 chunk[320] = {};
};
Mic gMic;

M4OSA_ERR mic_callback(M4OSA_Context, M4OSA_Context user, M4AG_StatusCallback cb)
{
    gMic.user = user;
    gMic.status = cb;
    return M4NO_ERROR;
}
M4OSA_ERR mic_open(M4OSA_Context, const M4AG_OpenConfig*, M4CB_CallBackContext*)
{
    return gMic.status(gMic.user, M4NO_ERROR, M4CB_kAudioGrabOpen);
}
M4OSA_ERR mic_start(M4OSA_Context)
{
    return gMic.status(gMic.user, M4NO_ERROR, M4CB_kAudioGrabStart);
}
M4OSA_ERR mic_ok(M4OSA_Context) { return M4NO_ERROR; }
M4OSA_ERR mic_chunk(M4OSA_Context, M4OSA_UInt32* size, M4OSA_UInt8** data)
{
    ++gMic.taken;
    *size = 320;
    *data = gMic.chunk;
    return M4NO_ERROR;
}
M4OSA_ERR mic_option(M4OSA_Context, M4OSA_UInt32, M4OSA_Void*) { return M4NO_ERROR; }
M4OSA_ERR mic_size(M4OSA_Context, M4OSA_UInt32) { return M4NO_ERROR; }

// The subsystem takes the microphone's chunks by the clock: a first tick 45 ms after the start
// takes two and keeps 5 ms, the next, 16 ms later, one (1 ms kept), and one 19 ms later the
// frame the kept milliseconds complete; they are dropped until audio transmit starts, then
// encoded into the transmit pool.
TEST(AudioRunLoop, TakesTheMicrophoneByTheClockAndSendsOnceTransmitStarts)
{
    gNow = 5000;
    gMic = Mic{};
    KBTVTELS_BuffMgrContext* bm = nullptr;
    KBTVTELS_BuffMgrParams bp{nullptr};
    ASSERT_EQ(KBTVTELS_buffmgr_init(&bm, &bp), M4NO_ERROR);
    KBTVTELS_AvsUserParams params{nullptr, bm, test_clock, test_clock, 0, 2, 0};
    KBTVTELS_AvsContext* avs = nullptr;
    ASSERT_EQ(KBTVTELS_avs_init(&avs, &params, nullptr), M4NO_ERROR);
    static M4AG_Interface mic{mic_callback, mic_open, mic_ok, mic_start, mic_ok, mic_chunk,
        mic_option, mic_option, mic_size};
    int micContext = 0;
    ASSERT_EQ(KBTVTELS_avs_setAudioGrabberContext(avs, &micContext, &mic), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_avs_prepare(avs), M4AVS_IO_PENDING);
    while (avs->state != 2)
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    KBTVTELS_AvsAudioEncParams enc{17, 0, 1, 12200, 0};
    ASSERT_EQ(KBTVTELS_avs_prepareAudioEncoder(avs, &enc), M4AVS_IO_PENDING);
    while (avs->state != 4)
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    const int before = gMic.taken;
    gNow += 45;
    ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    EXPECT_EQ(gMic.taken - before, 2);
    EXPECT_EQ(avs->audioRemainder, 5u);
    gNow += 16;
    ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    EXPECT_EQ(gMic.taken - before, 3);
    EXPECT_EQ(avs->audioRemainder, 1u);
    // 19 ms more: the remainder reaches a whole frame, which is taken now, nothing kept.
    gNow += 19;
    ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    EXPECT_EQ(gMic.taken - before, 4);
    EXPECT_EQ(avs->audioRemainder, 0u);
    M4OSA_UInt32 pending = 0;
    M4OSA_Bool any = 0;
    ASSERT_EQ(KBTVTELS_buffmgr_dataAvailable(bm, Avs2MuxAudioPool, 0, &any, &pending), M4NO_ERROR);
    EXPECT_EQ(pending, 0u);

    ASSERT_EQ(KBTVTELS_avs_startMedia(avs, 0x10), M4NO_ERROR);
    gNow += 60;
    ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    EXPECT_EQ(gMic.taken - before, 7);
    ASSERT_EQ(KBTVTELS_buffmgr_dataAvailable(bm, Avs2MuxAudioPool, 0, &any, &pending), M4NO_ERROR);
    EXPECT_EQ(pending, 3u);
    M4OSA_UInt8 *data = nullptr, *info = nullptr;
    M4OSA_UInt32 size = 0;
    ASSERT_EQ(KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxAudioPool, &data, &size, &info), M4NO_ERROR);
    EXPECT_EQ(size, 31u); // 12.2 kbit/s in IF2
    EXPECT_EQ(data[0] & 0x0F, 7);
    EXPECT_EQ(KBTVTELS_avs_cleanUp(&avs), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_buffmgr_cleanup(&bm), M4NO_ERROR);
}

} // namespace

namespace {

// A camera that reports its steps at once and delivers each frame asked for through the frame
// record (a moving gradient over planar QCIF), and a loudspeaker that asks to be played now and
// then.
struct Devices {
    int asked = 0, stored = 0, played = 0;
    bool playDue = false, storedWhilePlayDue = false;
    M4OSA_UInt8 scene = 0;
    M4OSA_Context user = nullptr;
    M4VG_GrabCallback events = nullptr;
    M4CB_CallBackContext* frameReady = nullptr;
    std::vector<std::string> steps;
};
Devices gDevices;

M4OSA_ERR camera_request(M4OSA_Context, M4VIFI_ImagePlane** out)
{
    static std::vector<M4OSA_UInt8> pictures[2] = {
        std::vector<M4OSA_UInt8>(176 * 144 * 3 / 2), std::vector<M4OSA_UInt8>(176 * 144 * 3 / 2)};
    static M4VIFI_ImagePlane planes[2][3];
    const int k = gDevices.asked++ % 2;
    M4OSA_UInt8* buffer = pictures[k].data();
    for (int i = 0; i < 176 * 144; ++i)
        buffer[i] = M4OSA_UInt8((i % 176 + i / 176 + 7 * gDevices.scene) & 0xFF);
    std::memset(buffer + 176 * 144, 128, 176 * 144 / 2);
    planes[k][0] = {176, 144, 0, 176, buffer};
    planes[k][1] = {88, 72, 0, 88, buffer + 176 * 144};
    planes[k][2] = {88, 72, 0, 88, buffer + 176 * 144 * 5 / 4};
    *out = planes[k];
    ++gDevices.scene;
    return M4CB_executeCallback(gDevices.frameReady, M4NO_ERROR);
}
M4OSA_ERR camera_callback(M4OSA_Context, M4OSA_Context user, M4VG_GrabCallback cb)
{
    gDevices.user = user;
    gDevices.events = cb;
    return M4NO_ERROR;
}
M4OSA_ERR camera_step(const char* name, M4OSA_UInt32 event)
{
    gDevices.steps.push_back(name);
    return gDevices.events(gDevices.user, M4NO_ERROR, event);
}
M4OSA_ERR camera_open(M4OSA_Context, const M4VG_OpenParams* p, M4CB_CallBackContext* record)
{
    gDevices.frameReady = record;
    gDevices.steps.push_back("format " + std::to_string(p->reserved));
    return camera_step("open", M4VG_kGrabOpened);
}
M4OSA_ERR camera_close(M4OSA_Context) { return camera_step("close", M4VG_kGrabClosed); }
M4OSA_ERR camera_on(M4OSA_Context) { return camera_step("on", M4VG_kGrabPoweredOn); }
M4OSA_ERR camera_off(M4OSA_Context) { return camera_step("off", M4VG_kGrabPoweredOff); }
M4OSA_ERR camera_au(M4OSA_Context, M4OSA_Void*) { return M4NO_ERROR; }
M4OSA_ERR camera_option(M4OSA_Context, M4OSA_UInt32, M4OSA_Void*) { return M4NO_ERROR; }

M4OSA_ERR speaker_store(M4OSA_Context, const M4OSA_UInt8*, M4OSA_UInt32 size)
{
    if (size != 320)
        return M4ERR_PARAMETER;
    if (gDevices.playDue)
        gDevices.storedWhilePlayDue = true;
    gDevices.playDue = ++gDevices.stored % 2 == 0;
    return gDevices.playDue ? M4WAR_AP_IO_PENDING : M4NO_ERROR;
}
M4OSA_ERR speaker_play(M4OSA_Context)
{
    ++gDevices.played;
    gDevices.playDue = false;
    return M4NO_ERROR;
}
M4OSA_ERR speaker_ok(M4OSA_Context) { return M4NO_ERROR; }
M4OSA_ERR speaker_open(M4OSA_Context, M4OSA_UInt32, M4OSA_UInt32) { return M4NO_ERROR; }
M4OSA_ERR speaker_over(M4OSA_Context, M4OSA_Bool*) { return M4NO_ERROR; }
M4OSA_ERR speaker_set(M4OSA_Context, M4OSA_UInt32) { return M4NO_ERROR; }

// The media ticks of a call's subsystem: the prepare opens and powers the camera and completes
// with its first frame; each audio tick takes the frame delivered and asks for the next, each
// media tick encodes the newest (one handed again with its old time is skipped); a loudspeaker
// asking to be played is played before the next frame is stored; the stop powers the camera
// off and closes it once the media thread has seen it.
TEST(MediaTicks, PreviewFramesAreEncodedOnceEachAndTheLoudspeakerPlaysWhenItAsks)
{
    gNow = 20000;
    gDevices = Devices{};
    KBTVTELS_BuffMgrContext* bm = nullptr;
    KBTVTELS_BuffMgrParams bp{nullptr};
    ASSERT_EQ(KBTVTELS_buffmgr_init(&bm, &bp), M4NO_ERROR);
    KBTVTELS_AvsUserParams params{nullptr, bm, test_clock, test_clock, 0, 0, 0};
    KBTVTELS_AvsContext* avs = nullptr;
    ASSERT_EQ(KBTVTELS_avs_init(&avs, &params, nullptr), M4NO_ERROR);
    static M4VG_Interface camera{camera_callback, camera_open, camera_close, camera_au,
        camera_request, camera_on, camera_off, camera_option, camera_option};
    static M4AP_Interface speaker{speaker_open, speaker_ok, speaker_ok, speaker_ok, speaker_ok,
        speaker_play, speaker_over, speaker_store, speaker_set, speaker_set, speaker_set};
    int cameraContext = 0, speakerContext = 0;
    ASSERT_EQ(KBTVTELS_avs_setVideoGrabberContext(avs, &cameraContext, &camera), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_avs_setAudioPresenterContext(avs, &speakerContext, &speaker), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_avs_prepare(avs), M4AVS_IO_PENDING);
    int ticks = 0;
    for (; ticks < 10 && avs->state != 2; ++ticks)
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    ASSERT_EQ(avs->state, 2);
    // Open (tick 1), opened event then power on (tick 2), powered event then the first frame
    // (tick 3), the first frame taken (tick 4).
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(gDevices.steps, (std::vector<std::string>{"format 0", "open", "on"}));
    EXPECT_EQ(gDevices.asked, 2);
    KBTVTELS_AvsVideoEncParams video{17, 1, 48000, 75, 0}; // H.263 QCIF, 7.5 per second
    ASSERT_EQ(KBTVTELS_avs_prepareVideoEncoder(avs, &video), M4NO_ERROR);
    KBTVTELS_AvsAudioDecParams audio{17, {0, 0}, 1, 0, 12200};
    ASSERT_EQ(KBTVTELS_avs_startAudioDecoder(avs, &audio), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_avs_startMedia(avs, 0x40 | 0x01), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_avs_start(avs), M4AVS_IO_PENDING);

    // Media ticks every 134 ms with an audio tick before each: a new frame every time, each
    // encoded; then two media ticks on the same frame give one unit.
    M4OSA_UInt32 units = 0;
    M4OSA_Bool any = 0;
    for (int tick = 0; tick < 6; ++tick) {
        gNow += 134;
        EXPECT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR) << tick;
        EXPECT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR) << tick;
    }
    EXPECT_EQ(avs->state, 6);
    ASSERT_EQ(KBTVTELS_buffmgr_dataAvailable(bm, Avs2MuxVideoPool, 0, &any, &units), M4NO_ERROR);
    EXPECT_EQ(units, 6u);
    gNow += 134;
    EXPECT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    for (int tick = 0; tick < 3; ++tick) {
        gNow += 134;
        EXPECT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    }
    ASSERT_EQ(KBTVTELS_buffmgr_dataAvailable(bm, Avs2MuxVideoPool, 0, &any, &units), M4NO_ERROR);
    EXPECT_EQ(units, 7u);

    // Audio ticks: a decoded frame stored per tick, played whenever the loudspeaker asks.
    const int storedBefore = gDevices.stored, playedBefore = gDevices.played;
    for (int tick = 0; tick < 6; ++tick) {
        EXPECT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
        gNow += 20;
    }
    EXPECT_EQ(gDevices.stored - storedBefore, 6);
    EXPECT_EQ(gDevices.played - playedBefore, 3);
    EXPECT_FALSE(gDevices.storedWhilePlayDue);

    ASSERT_EQ(KBTVTELS_avs_stop(avs), M4AVS_IO_PENDING);
    for (int tick = 0; tick < 10 && avs->state != 0; ++tick) {
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    }
    EXPECT_EQ(avs->state, 0);
    EXPECT_EQ(gDevices.steps, (std::vector<std::string>{"format 0", "open", "on", "off", "close"}));
    EXPECT_EQ(KBTVTELS_avs_cleanUp(&avs), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_buffmgr_cleanup(&bm), M4NO_ERROR);
}

} // namespace

namespace {

// The completions the subsystem ran, as "slot:result" in order.
std::vector<std::string> gDone;
template <int Slot> M4OSA_ERR done(M4OSA_Context, M4OSA_ERR result)
{
    gDone.push_back(std::to_string(Slot) + ":" + std::to_string(result));
    return M4NO_ERROR;
}
const KBTVTELS_AvsCallbackTable kDoneTable{done<0>, done<1>, done<2>, done<3>, done<4>, done<5>,
    done<6>, done<7>, done<8>, done<9>, done<10>, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr};

// A call's media with a microphone that reports its open, start, stop and close, on the
// command path: each step waits for the grabber's event in the grab-event FIFO, each request
// completes once, and the stop waits for the media thread to have seen it.
struct CommandPath : ::testing::Test {
    KBTVTELS_BuffMgrContext* bm = nullptr;
    KBTVTELS_AvsContext* avs = nullptr;
    int micContext = 0;
    std::vector<std::string> micCalls;
    static CommandPath* self;
    M4AG_Interface mic{mic_callback, record_open, record_close, record_start, record_stop,
        mic_chunk, mic_option, mic_option, mic_size};
    static M4OSA_ERR record_open(
        M4OSA_Context c, const M4AG_OpenConfig* config, M4CB_CallBackContext* record)
    {
        self->micCalls.push_back("open");
        return mic_open(c, config, record);
    }
    static M4OSA_ERR record_start(M4OSA_Context c)
    {
        self->micCalls.push_back("start");
        return mic_start(c);
    }
    static M4OSA_ERR record_stop(M4OSA_Context)
    {
        self->micCalls.push_back("stop");
        return gMic.status(gMic.user, M4NO_ERROR, M4CB_kAudioGrabStop);
    }
    static M4OSA_ERR record_close(M4OSA_Context)
    {
        self->micCalls.push_back("close");
        return gMic.status(gMic.user, M4NO_ERROR, M4CB_kAudioGrabClose);
    }
    void SetUp() override
    {
        self = this;
        gNow = 9000;
        gMic = Mic{};
        gDone.clear();
        KBTVTELS_BuffMgrParams bp{nullptr};
        ASSERT_EQ(KBTVTELS_buffmgr_init(&bm, &bp), M4NO_ERROR);
        KBTVTELS_AvsUserParams params{nullptr, bm, test_clock, test_clock, 0, 2, 0};
        ASSERT_EQ(KBTVTELS_avs_init(&avs, &params, &kDoneTable), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_avs_setAudioGrabberContext(avs, &micContext, &mic), M4NO_ERROR);
    }
    void TearDown() override
    {
        EXPECT_EQ(KBTVTELS_avs_cleanUp(&avs), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_buffmgr_cleanup(&bm), M4NO_ERROR);
    }
    // Audio ticks, 20 ms apart, until the state is reached (at most n); the ticks it took.
    int ticks_until(M4OSA_Int32 state, int n = 10)
    {
        for (int i = 1; i <= n; ++i) {
            gNow += 20;
            EXPECT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR) << i;
            if (avs->state == state)
                return i;
        }
        return -1;
    }
    void prepare_encoders(M4OSA_UInt32 bitRate = 12200)
    {
        ASSERT_EQ(KBTVTELS_avs_prepare(avs), M4AVS_IO_PENDING);
        ASSERT_GT(ticks_until(2), 0);
        KBTVTELS_AvsAudioEncParams enc{17, 0, 1, bitRate, 0};
        ASSERT_EQ(KBTVTELS_avs_prepareAudioEncoder(avs, &enc), M4AVS_IO_PENDING);
    }
};
CommandPath* CommandPath::self = nullptr;

TEST_F(CommandPath, ACallsMediaStepsWaitForTheGrabbersEventsAndTheStopForTheMediaThread)
{
    prepare_encoders();
    // Tick 1 starts the encoder and opens the microphone (state 3); tick 2 takes its open event
    // and asks it to record; tick 3 takes its start event and finds it started.
    EXPECT_EQ(ticks_until(3, 1), 1);
    EXPECT_EQ(micCalls, (std::vector<std::string>{"open"}));
    EXPECT_EQ(ticks_until(4), 2);
    EXPECT_EQ(micCalls, (std::vector<std::string>{"open", "start"}));
    EXPECT_EQ(avs->agStatus, 0x5u);
    EXPECT_EQ(gDone, (std::vector<std::string>{"0:0", "1:0"}));

    ASSERT_EQ(KBTVTELS_avs_start(avs), M4AVS_IO_PENDING);
    EXPECT_EQ(KBTVTELS_avs_start(avs), M4AVS_IO_PENDING); // queued again, refused when run
    EXPECT_EQ(ticks_until(6), 1); // the start's own step runs on the tick that takes it
    EXPECT_EQ(gDone.back(), "2:0");
    gNow += 20;
    EXPECT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4ERR_STATE); // the second start, in state 6
    EXPECT_EQ(KBTVTELS_avs_stop(avs), M4AVS_IO_PENDING);

    // Stopping: nothing stops until the media thread has seen it, however many audio ticks.
    EXPECT_EQ(ticks_until(0, 6), -1);
    EXPECT_EQ(avs->state, 7);
    EXPECT_EQ(micCalls.size(), 2u);
    EXPECT_EQ(avs->writerStatus, 1u);
    ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    EXPECT_EQ(avs->videoLoopHandshake, 2u);
    // Then the drivers, reader and writer, the microphone's stop, its close, and the end.
    EXPECT_GT(ticks_until(0), 0);
    EXPECT_EQ(micCalls, (std::vector<std::string>{"open", "start", "stop", "close"}));
    EXPECT_EQ(avs->writerStatus | avs->readerStatus | avs->agStatus, 0u);
    EXPECT_EQ(gDone, (std::vector<std::string>{"0:0", "1:0", "2:0", "3:0"}));
    EXPECT_EQ(avs->txMode, 17u);
    // The next call starts from the defaults.
    ASSERT_EQ(KBTVTELS_avs_prepare(avs), M4AVS_IO_PENDING);
    EXPECT_GT(ticks_until(2), 0);
}

TEST_F(CommandPath, GrabEventsAndInternalFailures)
{
    struct Case {
        const char* name;
        std::function<void(CommandPath&)> run;
    };
    const Case cases[] = {
        {"an event of another kind is refused and queues nothing",
            [](CommandPath& t) {
                EXPECT_EQ(
                    KBTVTELS_avs_executeAudioGrabCallback(t.avs, M4NO_ERROR, 5), M4ERR_PARAMETER);
                EXPECT_EQ(
                    KBTVTELS_avs_executeVideoGrabCallback(t.avs, M4NO_ERROR, 0), M4ERR_PARAMETER);
                EXPECT_EQ(t.avs->grabEventFifo.read, t.avs->grabEventFifo.write);
            }},
        {"an event in a state that does not take it ends the tick with M4ERR_STATE, once",
            [](CommandPath& t) {
                t.prepare_encoders();
                ASSERT_GT(t.ticks_until(4), 0);
                ASSERT_EQ(KBTVTELS_avs_executeAudioGrabCallback(t.avs, M4NO_ERROR, 4),
                    M4NO_ERROR); // stopped, in state 4
                EXPECT_EQ(KBTVTELS_avs_audioRunLoop(t.avs), M4ERR_STATE);
                EXPECT_EQ(KBTVTELS_avs_audioRunLoop(t.avs), M4NO_ERROR);
                EXPECT_EQ(t.avs->agStatus, 0x5u);
            }},
        {"an event carrying an error completes the request with it once",
            [](CommandPath& t) {
                t.prepare_encoders();
                ASSERT_EQ(t.ticks_until(3, 1), 1);
                // The open event is taken first; this one follows with the microphone's error.
                ASSERT_EQ(KBTVTELS_avs_executeAudioGrabCallback(t.avs, M4ERR_ALLOC, 1), M4NO_ERROR);
                // The steps go on; the request learnt of the error and completes no more.
                EXPECT_EQ(t.ticks_until(4, 5), 3);
                EXPECT_EQ(gDone.size(), 2u);
                EXPECT_EQ(
                    std::count(gDone.begin(), gDone.end(), "1:" + std::to_string(M4ERR_ALLOC)), 1);
            }},
        {"a bit rate the microphone has no code for fails the step: error state",
            [](CommandPath& t) {
                t.prepare_encoders(8000);
                EXPECT_EQ(t.ticks_until(-1, 1), 1);
                ASSERT_EQ(gDone.size(), 2u);
                EXPECT_EQ(gDone.back().rfind("1:", 0), 0u);
                EXPECT_NE(gDone.back(), "1:0");
                EXPECT_EQ(KBTVTELS_avs_start(t.avs), M4ERR_STATE);
                ASSERT_EQ(KBTVTELS_avs_reset(t.avs), M4AVS_IO_PENDING);
                for (int i = 0; i < 6 && t.avs->state != 0; ++i) {
                    ASSERT_EQ(KBTVTELS_avs_audioRunLoop(t.avs), M4NO_ERROR);
                    ASSERT_EQ(KBTVTELS_avs_videoRunLoop(t.avs), M4NO_ERROR);
                }
                EXPECT_EQ(t.avs->state, 0);
                EXPECT_EQ(gDone.back(), "4:0");
            }},
        {"the video encoder's failure reaches the next audio tick: error state, its error",
            [](CommandPath& t) {
                t.prepare_encoders();
                ASSERT_GT(t.ticks_until(4), 0);
                ASSERT_EQ(KBTVTELS_avs_start(t.avs), M4AVS_IO_PENDING);
                ASSERT_GT(t.ticks_until(6), 0);
                const M4OSA_ERR failure = static_cast<M4OSA_ERR>(0x80150007);
                ASSERT_EQ(
                    KBTVTELS_avs_pushCommand(t.avs, &t.avs->internalFifo, 8, failure, nullptr),
                    M4NO_ERROR);
                M4OSA_ERR r = M4NO_ERROR;
                for (int i = 0; i < 3 && r == M4NO_ERROR; ++i)
                    r = KBTVTELS_avs_audioRunLoop(t.avs);
                EXPECT_EQ(r, failure);
                EXPECT_EQ(t.avs->state, -1);
                EXPECT_EQ(KBTVTELS_avs_stop(t.avs), M4ERR_STATE);
            }},
        {"49 commands wait in a FIFO in their order; one more is refused",
            [](CommandPath& t) {
                KBTVTELS_AvsCommandFifo& f = t.avs->newDataFifo;
                for (M4OSA_UInt32 i = 1; i <= 49; ++i)
                    ASSERT_EQ(
                        KBTVTELS_avs_pushCommand(t.avs, &f, i, M4OSA_ERR(i), nullptr), M4NO_ERROR);
                EXPECT_EQ(KBTVTELS_avs_pushCommand(t.avs, &f, 50, 0, nullptr), M4ERR_ALLOC);
                for (M4OSA_UInt32 i = 1; i <= 49; ++i) {
                    M4OSA_UInt32 code = 0;
                    M4OSA_ERR result = 0;
                    KBTVTELS_AvsCallbackFct record = nullptr;
                    ASSERT_EQ(KBTVTELS_avs_getCommand(t.avs, &f, &code), M4NO_ERROR);
                    ASSERT_EQ(KBTVTELS_avs_getData(t.avs, &f, &record, &result), M4NO_ERROR);
                    EXPECT_EQ(code, i);
                    EXPECT_EQ(result, M4OSA_ERR(i));
                    ASSERT_EQ(KBTVTELS_avs_popCommand(t.avs, &f), M4NO_ERROR);
                }
                M4OSA_UInt32 code = 7;
                ASSERT_EQ(KBTVTELS_avs_getCommand(t.avs, &f, &code), M4NO_ERROR);
                EXPECT_EQ(code, 0u);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.run(*this);
    }
}

// A reset while the prepare is still under way, taken on the tick that also takes the camera's
// powered-on event (the call hung up as the camera came on, before the prepare's first frame):
// the camera the prepare powered on is powered off and closed, and the reset completes, as one
// taken after the prepare has ended does.
TEST(ResetDuringPrepare, PowersOffTheCameraThePrepareTurnedOnAndCompletes)
{
    gNow = 30000;
    gDevices = Devices{};
    gDone.clear();
    KBTVTELS_BuffMgrContext* bm = nullptr;
    KBTVTELS_BuffMgrParams bp{nullptr};
    ASSERT_EQ(KBTVTELS_buffmgr_init(&bm, &bp), M4NO_ERROR);
    KBTVTELS_AvsUserParams params{nullptr, bm, test_clock, test_clock, 0, 0, 0};
    KBTVTELS_AvsContext* avs = nullptr;
    ASSERT_EQ(KBTVTELS_avs_init(&avs, &params, &kDoneTable), M4NO_ERROR);
    static M4VG_Interface camera{camera_callback, camera_open, camera_close, camera_au,
        camera_request, camera_on, camera_off, camera_option, camera_option};
    int cameraContext = 0;
    ASSERT_EQ(KBTVTELS_avs_setVideoGrabberContext(avs, &cameraContext, &camera), M4NO_ERROR);
    struct Case {
        const char* name;
        int ticksBeforeReset; // audio ticks of the prepare before the reset is asked
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        // Tick 1 opens the camera; tick 2 takes its opened event and powers it on; the reset
        // then comes with the powered-on event.
        {"camera powered on, first frame not asked yet", 2,
            {"format 0", "open", "on", "off", "close"}},
        // The opened event is still to be taken: the camera is only opened, and closed.
        {"camera opened only", 1, {"format 0", "open", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gDevices.steps.clear();
        gDone.clear();
        ASSERT_EQ(KBTVTELS_avs_prepare(avs), M4AVS_IO_PENDING);
        for (int i = 0; i < c.ticksBeforeReset; ++i) {
            gNow += 20;
            ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
        }
        ASSERT_EQ(avs->state, 1);
        ASSERT_EQ(KBTVTELS_avs_reset(avs), M4AVS_IO_PENDING);
        for (int tick = 0; tick < 20 && avs->state != 0; ++tick) {
            gNow += 20;
            ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR) << tick;
            ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR) << tick;
        }
        EXPECT_EQ(avs->state, 0);
        EXPECT_EQ(avs->vgStatus, 0u);
        EXPECT_EQ(gDevices.steps, c.steps);
        // The prepare never completes; the reset completes once, with 0.
        EXPECT_EQ(gDone, (std::vector<std::string>{"4:0"}));
    }
    // The next call's prepare goes as on a fresh subsystem.
    gDevices.steps.clear();
    ASSERT_EQ(KBTVTELS_avs_prepare(avs), M4AVS_IO_PENDING);
    for (int tick = 0; tick < 10 && avs->state != 2; ++tick)
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    EXPECT_EQ(avs->state, 2);
    EXPECT_EQ(gDevices.steps, (std::vector<std::string>{"format 0", "open", "on"}));
    EXPECT_EQ(KBTVTELS_avs_cleanUp(&avs), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_buffmgr_cleanup(&bm), M4NO_ERROR);
}

} // namespace

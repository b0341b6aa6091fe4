// The player engine over files that ffmpeg writes (3GP with H.263 and AMR-NB, MP4 with MPEG-4,
// H.264 and AAC), opened through the built-in 3GP reader, played to the end, jumped in, paused
// and stopped through the ring, checked against ffprobe's reading of the same files: the
// duration, every access unit handed to the decoders (count, bytes, time), the pictures shown
// in order on the stepped clock, and the sync sample a jump lands on; then through the built-in
// decoder shells against ffmpeg's own decoding: the picture size, every picture shown, and the
// sound within a stated difference.
#include "ffprobe_truth.h"

#include <opencore-amrnb/interf_dec.h>

#include "M43GPR_Parser.h"
#include "M4OSA_FileCommon.h"
#include "M4OSA_Memory.h"
#include "M4VPS_API.h"
#include "child_process.h"
#include "posix_net.h"
#include "script_server.h"
#include "stack_script.h"
#include "pass_video_decoder.h"

#include "zjx/base/clock.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace mp4test;

namespace {

// ---- Decoders that hand on what they are given, recording it ----

struct SeenUnit {
    double cts;
    std::string md5;
};

struct Recorder {
    std::vector<SeenUnit> video;
    std::vector<std::string> audio;
};
Recorder gSeen;
M4_AudioStreamHandler* gAudioHandler = nullptr;

M4OSA_ERR pvCreate(M4OSA_Context* c, M4_StreamHandler* h, M4READER_DataInterface* r,
    M4_AccessUnit* au, M4OSA_Void*)
{
    *c = playertest::newPassVideo(h, r, au);
    return M4NO_ERROR;
}
M4OSA_ERR pvGetOption(M4OSA_Context, M4OSA_OptionID, M4OSA_DataOption)
{
    return M4ERR_BAD_OPTION_ID;
}
M4OSA_ERR pvSetOption(M4OSA_Context, M4OSA_OptionID, M4OSA_DataOption) { return M4NO_ERROR; }

// The first unit each new audio decoder was given through the AAC readers' record ("" when
// none).
std::vector<std::string> gFirstUnits;

M4OSA_ERR paCreate(M4OSA_Context* c, M4_AudioStreamHandler* h, M4OSA_Void*)
{
    gAudioHandler = h;
    const auto* user
        = static_cast<const M4READER_AudioSbrUserdata*>(h->m_basicProperties.m_pUserData);
    const bool aac = h->m_basicProperties.m_streamType == M4DA_StreamTypeAudioAac;
    gFirstUnits.push_back(
        aac && user != nullptr && user->m_pFirstAU != nullptr && user->m_pFirstAU->m_size > 0
            ? md5(user->m_pFirstAU->m_dataAddress, user->m_pFirstAU->m_size)
            : "");
    *c = new int(0);
    return M4NO_ERROR;
}
// As the shells do at their start: the handler's frame length (160 samples for AMR, 1024 for
// AAC) when the reader could not give it.

M4OSA_ERR paStart(M4OSA_Context)
{
    if (gAudioHandler->m_byteFrameLength == 0) {
        gAudioHandler->m_byteFrameLength
            = gAudioHandler->m_basicProperties.m_streamType == M4DA_StreamTypeAudioAmrNarrowBand
            ? 160
            : 1024;
    }
    if (gAudioHandler->m_nbChannels == 0) {
        gAudioHandler->m_nbChannels = 1;
    }
    return M4NO_ERROR;
}
M4OSA_ERR paDestroy(M4OSA_Context c)
{
    delete static_cast<int*>(c);
    return M4NO_ERROR;
}
// Takes a whole unit a step and gives a full buffer of silence for it.
M4OSA_ERR paStep(M4OSA_Context, M4AD_Buffer* in, M4AD_Buffer* out, M4OSA_Bool)
{
    if (in->m_bufferSize == 0) {
        out->m_bufferSize = 0;
        return M4WAR_NO_MORE_AU;
    }
    gSeen.audio.push_back(md5(in->m_dataAddress, in->m_bufferSize));
    std::memset(out->m_dataAddress, 0, out->m_bufferSize);
    return M4NO_ERROR;
}

// ---- Presenters and clocks ----

struct Shown {
    M4VIFI_ImagePlane plane{};
    std::vector<double> times;
    double audioSince = 0.0, audioPlayed = 0.0;
    bool audioRunning = false;
    double audioClock() const
    {
        return audioPlayed + (audioRunning ? static_cast<double>(zjx::now_ms()) - audioSince : 0.0);
    }
};
Shown gShown;

M4OSA_ERR vpBegin(M4OSA_Context, M4VIFI_ImagePlane** p)
{
    gShown.plane.u_topleft = 0xFFFFFFFFu;
    *p = &gShown.plane;
    return M4NO_ERROR;
}
M4OSA_ERR vpEnd(M4OSA_Context, M4OSA_UInt8 skip)
{
    if (!skip && gShown.plane.u_topleft != 0xFFFFFFFFu) {
        gShown.times.push_back(static_cast<double>(gShown.plane.u_topleft));
    }
    return M4NO_ERROR;
}
M4OSA_ERR vpSetFilter(M4OSA_Context, M4VP_OutputFilter, M4OSA_Void*) { return M4NO_ERROR; }
M4OSA_ERR vpGetFilter(M4OSA_Context, M4VP_OutputFilter* f, M4OSA_Void** d)
{
    *f = nullptr;
    *d = nullptr;
    return M4NO_ERROR;
}
M4OSA_ERR apNone(M4OSA_Context) { return M4NO_ERROR; }
M4OSA_ERR apStart(M4OSA_Context)
{
    gShown.audioPlayed = 0.0;
    gShown.audioSince = static_cast<double>(zjx::now_ms());
    gShown.audioRunning = true;
    return M4NO_ERROR;
}
M4OSA_ERR apStop(M4OSA_Context)
{
    gShown.audioPlayed = gShown.audioClock();
    gShown.audioRunning = false;
    return M4NO_ERROR;
}
M4OSA_ERR apToggle(M4OSA_Context)
{
    gShown.audioPlayed = gShown.audioClock();
    gShown.audioRunning = !gShown.audioRunning;
    gShown.audioSince = static_cast<double>(zjx::now_ms());
    return M4NO_ERROR;
}
M4OSA_ERR apOpen(M4OSA_Context, M4OSA_UInt32, M4OSA_UInt32) { return M4NO_ERROR; }
M4OSA_ERR apOver(M4OSA_Context, M4OSA_Bool* over)
{
    *over = 1;
    return M4NO_ERROR;
}
M4OSA_ERR apStore(M4OSA_Context, const M4OSA_UInt8*, M4OSA_UInt32) { return M4NO_ERROR; }
M4OSA_ERR apWord(M4OSA_Context, M4OSA_UInt32) { return M4NO_ERROR; }

double clockNow(M4OSA_Context) { return static_cast<double>(zjx::now_ms()); }
double audioNow(M4OSA_Context) { return gShown.audioClock(); }
M4OSA_Void clockWait(M4OSA_Context, M4OSA_UInt32 ms)
{
    zjx::advance_time(std::chrono::milliseconds(ms));
}

M4OSA_ERR note(M4OSA_Context c, M4OSA_ERR result)
{
    static_cast<std::vector<M4OSA_ERR>*>(c)->push_back(result);
    return M4NO_ERROR;
}

struct PlayCase {
    const char* name;
    const char* ffmpegArgs;
    bool amrInput;
    M4OSA_UInt32 streamsTypes;
};

// 2 s of ffmpeg's test picture at 15 frames/s with a 1 kHz tone (AMR-NB from Debian's
// encoder, or ffmpeg's), as the case asks.
std::string makeFile(
    const std::string& ffmpeg, const zjx::testing::ScratchDir& dir, const PlayCase& c)
{
    std::string audio = "-f lavfi -i sine=frequency=1000:sample_rate=8000";
    if (c.amrInput) {
        writeAmr(dir.file("tone.amr"));
        audio = "-i '" + dir.file("tone.amr") + "'";
    }
    std::string path = dir.file(c.name);
    run(ffmpeg + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 " + audio + " -t 2 "
        + c.ffmpegArgs + " '" + path + "'");
    return path;
}

class PlayFiles : public ::testing::TestWithParam<PlayCase> {
protected:
    void SetUp() override
    {
        gSeen = {};
        gShown = {};
        gFirstUnits.clear();
        playertest::onFetched = [](const M4_AccessUnit& au) {
            gSeen.video.push_back({au.m_CTS, md5(au.m_dataAddress, au.m_size)});
        };
        // The network functions serve the streamed sessions.
        ASSERT_EQ(M4VPS_init(&player, const_cast<M4OSA_FileReaderOps*>(&M4OSA_kFileReaderOps),
                      nullptr, const_cast<M4STACK_NetFunctions*>(&streaming_test::posix_net())),
            M4NO_ERROR);
        ASSERT_EQ(M4VPS_initClocks(player, clockNow, audioNow, clockWait), M4NO_ERROR);
        auto* vd = static_cast<M4DECODER_VideoInterface*>(
            M4OSA_malloc(sizeof(M4DECODER_VideoInterface), 0, "test"));
        *vd = {pvCreate, playertest::passDestroy, pvGetOption, pvSetOption, playertest::passDecode,
            playertest::passRender};
        auto* vd2 = static_cast<M4DECODER_VideoInterface*>(
            M4OSA_malloc(sizeof(M4DECODER_VideoInterface), 0, "test"));
        *vd2 = *vd;
        ASSERT_EQ(M4VPS_internalRegisterVideoDecoder(player, 0, vd), M4NO_ERROR);
        ASSERT_EQ(M4VPS_internalRegisterVideoDecoder(player, 2, vd2), M4NO_ERROR);
        for (M4OSA_UInt32 slot : {0u, 2u}) {
            auto* ad
                = static_cast<M4AD_Interface*>(M4OSA_malloc(sizeof(M4AD_Interface), 0, "test"));
            *ad = {paCreate, paStart, paStep, nullptr, paDestroy, nullptr, nullptr, nullptr};
            ASSERT_EQ(M4VPS_internalRegisterAudioDecoder(player, slot, ad), M4NO_ERROR);
        }
        vpTable = {vpBegin, vpEnd, vpSetFilter, vpGetFilter};
        apTable = {apOpen, apNone, apStart, apStop, apToggle, apNone, apOver, apStore, apWord,
            apWord, apWord};
        ASSERT_EQ(M4VPS_setVideoPresenter(player, &vpTable, &vpTable), M4NO_ERROR);
        ASSERT_EQ(M4VPS_setAudioPresenter(player, &apTable, &apTable), M4NO_ERROR);
    }
    void TearDown() override { EXPECT_EQ(M4VPS_cleanUp(player), M4NO_ERROR); }

    M4OSA_UInt32 state()
    {
        M4OSA_UInt32 s = 99;
        EXPECT_EQ(M4VPS_getState(player, &s), M4NO_ERROR);
        return s;
    }
    M4OSA_ERR runUntil(const std::function<bool(M4OSA_ERR)>& done)
    {
        for (int i = 0; i < 20000; ++i) {
            M4OSA_ERR err = M4VPS_runLoop(player);
            if (done(err)) {
                return err;
            }
        }
        ADD_FAILURE() << "the engine did not get there";
        return M4ERR_STATE;
    }
    M4CB_CallBackContext* record(std::vector<M4OSA_ERR>& into)
    {
        M4CB_CallBackContext* cb = nullptr;
        EXPECT_EQ(M4CB_initCallback(&cb, &into, note), M4NO_ERROR);
        return cb;
    }

    zjx::testing::SteppedClock clock;
    M4OSA_Context player = nullptr;
    M4VP_Interface vpTable{};
    M4AP_Interface apTable{};
};

TEST_P(PlayFiles, PlaysSeeksPausesAndStopsAsFfprobeReadsTheFile)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    const PlayCase& c = GetParam();
    zjx::testing::ScratchDir dir("playfiles");
    std::string path = makeFile(ffmpeg, dir, c);
    std::vector<StreamTruth> truth = probe(ffprobe, path);
    ASSERT_EQ(truth.size(), 2u);
    const StreamTruth& video = truth[0];
    const StreamTruth& sound = truth[1];
    auto ms = [](const StreamTruth& t, int64_t ts) {
        return double(ts - t.packets[0].dts) * 1000.0 / t.timeScale;
    };

    std::vector<M4OSA_ERR> opened;
    ASSERT_EQ(M4VPS_open(player, path.data(), M4VPS_kMedia3GP, record(opened)), M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(opened, std::vector<M4OSA_ERR>{M4NO_ERROR});
    M4OSA_UInt32 flags = 0;
    ASSERT_EQ(M4VPS_getStreamsTypes(player, &flags), M4NO_ERROR);
    EXPECT_EQ(flags, c.streamsTypes);
    double duration = 0;
    ASSERT_EQ(M4VPS_getMovieDuration(player, &duration), M4NO_ERROR);
    // The longer stream's decoding time at its end (the reader reads no edit lists, so what an
    // edit list cuts from the start, as the AAC encoder's priming, is given back).
    EXPECT_NEAR(duration, std::max(ms(video, video.durationTs), ms(sound, sound.durationTs)), 1.0);

    // To the end: every unit once, in order, with its bytes and time.
    std::vector<M4OSA_ERR> played;
    ASSERT_EQ(M4VPS_play(player, record(played)), M4WAR_VPS_PENDING);
    double start = clockNow(nullptr);
    EXPECT_EQ(runUntil([](M4OSA_ERR e) { return e == M4WAR_NO_MORE_AU || M4OSA_ERR_IS_ERROR(e); }),
        M4WAR_NO_MORE_AU);
    EXPECT_EQ(state(), M4VPS_kStateStopped);
    ASSERT_EQ(gSeen.video.size(), video.packets.size());
    for (size_t i = 0; i < video.packets.size(); ++i) {
        EXPECT_EQ(gSeen.video[i].md5, video.packets[i].md5) << i;
        EXPECT_NEAR(gSeen.video[i].cts, ms(video, video.packets[i].dts), 1.0) << i;
    }
    ASSERT_EQ(gSeen.audio.size(), sound.packets.size());
    for (size_t i = 0; i < sound.packets.size(); ++i) {
        EXPECT_EQ(gSeen.audio[i], sound.packets[i].md5) << i;
    }
    ASSERT_FALSE(gShown.times.empty());
    // Each picture once, in order: shown times strictly increase.
    EXPECT_EQ(
        std::adjacent_find(gShown.times.begin(), gShown.times.end(), std::greater_equal<double>()),
        gShown.times.end());
    EXPECT_NEAR(clockNow(nullptr) - start, duration, 300.0);

    // A jump lands the video on the last sync sample at or before the target (within the
    // 2000 ms margin in a 2 s file); nothing before it is handed to the decoder.
    for (double target : {1450.0, 700.0}) {
        SCOPED_TRACE(target);
        size_t sync = 0;
        for (size_t i = 0; i < video.packets.size(); ++i) {
            if (video.packets[i].key && ms(video, video.packets[i].dts) <= target) {
                sync = i;
            }
        }
        std::vector<M4OSA_ERR> jumped;
        ASSERT_EQ(M4VPS_jump(player, record(jumped), target), M4WAR_VPS_PENDING);
        while (M4VPS_getHeadCommand(player) != 10) {
            (void)M4VPS_runLoop(player); // the tick queued before the request
        }
        gSeen.video.clear();
        runUntil([&](M4OSA_ERR) { return !jumped.empty(); });
        EXPECT_EQ(jumped[0], M4NO_ERROR);
        ASSERT_FALSE(gSeen.video.empty());
        EXPECT_EQ(gSeen.video[0].md5, video.packets[sync].md5);
        EXPECT_EQ(state(), M4VPS_kStatePlaying);
        gShown.times.clear();
        runUntil([&](M4OSA_ERR) { return !gShown.times.empty(); });
        EXPECT_GE(gShown.times.front(), target - 100.0);
        EXPECT_LE(gShown.times.front(), target + 150.0);
    }

    // Pause, resume and stop through the ring.
    std::vector<M4OSA_ERR> paused;
    ASSERT_EQ(M4VPS_pause(player, record(paused)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return !paused.empty(); });
    EXPECT_EQ(state(), M4VPS_kStatePaused);
    ASSERT_EQ(M4VPS_pause(player, record(paused)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return paused.size() == 2; });
    EXPECT_EQ(state(), M4VPS_kStatePlaying);
    std::vector<M4OSA_ERR> stopped;
    ASSERT_EQ(M4VPS_stop(player, record(stopped)), M4WAR_VPS_PENDING);
    runUntil([&](M4OSA_ERR) { return !stopped.empty(); });
    EXPECT_EQ(stopped[0], M4NO_ERROR);
    EXPECT_EQ(state(), M4VPS_kStateStopped);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayFiles,
    ::testing::Values(PlayCase{"h263_amr.3gp", "-c:v h263 -g 8 -c:a copy -f 3gp", true,
                          0x1000 | 0x4000 | 0x1 | 0x4},
        PlayCase{"mpeg4_aac.mp4", "-c:v mpeg4 -g 10 -bf 0 -c:a aac -b:a 16k", false,
            0x1000 | 0x2000 | 0x1 | 0x2},
        PlayCase{"h264_aac.mp4",
            "-c:v libx264 -preset ultrafast -profile:v baseline -pix_fmt yuv420p -g 12 -c:a aac "
            "-b:a 16k",
            false, 0x1000 | 0x10000 | 0x1 | 0x2}),
    [](const ::testing::TestParamInfo<PlayCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return n;
    });

// A damaged or missing file: the open fails with the reader's failure and the engine stays in
// its error state until closed.
TEST(PlayDamagedFiles, CutAndMissingFilesEndInTheErrorState)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::SteppedClock clock;
    zjx::testing::ScratchDir dir("playdamaged");
    std::string whole = dir.file("whole.mp4");
    run(ffmpeg + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 1 -c:v mpeg4 '" + whole
        + "'");
    std::vector<uint8_t> bytes = readFile(whole);
    std::string cut = dir.file("cut.mp4");
    {
        std::ofstream out(cut, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size() / 3));
    }
    // The reader's failure is the open's: no movie box in what is left of the file; no file.
    const std::pair<std::string, M4OSA_ERR> cases[]
        = {{cut, M4ERR_3GPR_NO_MOOV}, {dir.file("missing.mp4"), M4ERR_FILE_NOT_FOUND}};
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        M4OSA_Context player = nullptr;
        ASSERT_EQ(M4VPS_init(&player, const_cast<M4OSA_FileReaderOps*>(&M4OSA_kFileReaderOps),
                      nullptr, nullptr),
            M4NO_ERROR);
        ASSERT_EQ(M4VPS_initClocks(player, clockNow, clockNow, clockWait), M4NO_ERROR);
        std::vector<M4OSA_ERR> opened;
        M4CB_CallBackContext* cb = nullptr;
        ASSERT_EQ(M4CB_initCallback(&cb, &opened, note), M4NO_ERROR);
        std::string p = path;
        ASSERT_EQ(M4VPS_open(player, p.data(), M4VPS_kMedia3GP, cb), M4WAR_VPS_PENDING);
        (void)M4VPS_runLoop(player);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], expected) << std::hex << opened[0];
        M4OSA_Bool has = 0;
        EXPECT_EQ(M4VPS_hasVideo(player, &has), M4NO_ERROR);
        EXPECT_EQ(has, 0);
        double duration = 0;
        EXPECT_EQ(M4VPS_getMovieDuration(player, &duration), M4ERR_STATE);
        M4OSA_UInt32 s = 0;
        ASSERT_EQ(M4VPS_getState(player, &s), M4NO_ERROR);
        EXPECT_EQ(s, M4VPS_kStateError);
        EXPECT_EQ(M4VPS_cleanUp(player), M4NO_ERROR);
    }
}

// ---- Through the built-in decoder shells ----

struct Decoded {
    M4OSA_UInt8 y[176 * 144], u[88 * 72], v[88 * 72];
    M4VIFI_ImagePlane planes[3];
    M4VP_OutputFilter filter = nullptr;
    M4OSA_Void* filterContext = nullptr;
    std::vector<std::vector<uint8_t>> frames; // the Y, U and V planes of each picture shown
    std::vector<int16_t> pcm;
};
Decoded* gDecoded = nullptr;

M4OSA_ERR dvBegin(M4OSA_Context, M4VIFI_ImagePlane** p)
{
    Decoded* d = gDecoded;
    d->planes[0] = {176, 144, 0, 176, d->y};
    d->planes[1] = {88, 72, 0, 88, d->u};
    d->planes[2] = {88, 72, 0, 88, d->v};
    *p = d->planes;
    return M4NO_ERROR;
}
M4OSA_ERR dvEnd(M4OSA_Context, M4OSA_UInt8 skip)
{
    if (!skip) {
        std::vector<uint8_t> all(gDecoded->y, gDecoded->y + sizeof(gDecoded->y));
        all.insert(all.end(), gDecoded->u, gDecoded->u + sizeof(gDecoded->u));
        all.insert(all.end(), gDecoded->v, gDecoded->v + sizeof(gDecoded->v));
        gDecoded->frames.push_back(std::move(all));
    }
    return M4NO_ERROR;
}
M4OSA_ERR dvSetFilter(M4OSA_Context, M4VP_OutputFilter f, M4OSA_Void* c)
{
    gDecoded->filter = f;
    gDecoded->filterContext = c;
    return M4NO_ERROR;
}
M4OSA_ERR dvGetFilter(M4OSA_Context, M4VP_OutputFilter* f, M4OSA_Void** c)
{
    *f = gDecoded->filter;
    *c = gDecoded->filterContext;
    return M4NO_ERROR;
}
M4OSA_ERR daStore(M4OSA_Context, const M4OSA_UInt8* data, M4OSA_UInt32 size)
{
    const auto* s = reinterpret_cast<const int16_t*>(data);
    gDecoded->pcm.insert(gDecoded->pcm.end(), s, s + size / 2);
    return M4NO_ERROR;
}

// Signal-to-difference ratio in dB of b against a over the samples both hold, b shifted by k.
double snrAt(
    const std::vector<int16_t>& a, const std::vector<int16_t>& b, long k, size_t from, size_t to)
{
    double signal = 0, noise = 0;
    for (size_t i = from; i < to && i < a.size(); ++i) {
        long j = static_cast<long>(i) + k;
        if (j < 0 || j >= static_cast<long>(b.size())) {
            continue;
        }
        double d = double(a[i]) - double(b[static_cast<size_t>(j)]);
        signal += double(a[i]) * a[i];
        noise += d * d;
    }
    return signal == 0 ? -200.0 : noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

// The shift of b (within max samples) that fits a best, judged on a window in a's middle, and
// the ratio over the whole of a at that shift.
double bestSnr(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int max, int* offset)
{
    const size_t mid = a.size() / 2;
    double best = -1e9;
    for (int k = -max; k <= max; ++k) {
        double snr = snrAt(a, b, k, mid, mid + 800);
        if (snr > best) {
            best = snr;
            *offset = k;
        }
    }
    return snrAt(a, b, *offset, 0, a.size());
}

// Matches the pictures shown, in order, to ffmpeg's (within 2 levels a sample, as two decoders
// of one library may round apart); a picture shown again at the end counts once. Answers how
// many matched and where the first one is.
size_t matchInOrder(const std::vector<std::vector<uint8_t>>& frames, const std::string& pictures,
    size_t frameBytes, size_t* first)
{
    const size_t count = pictures.size() / frameBytes;
    size_t at = 0, matched = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const std::vector<uint8_t>& f = frames[k];
        auto close = [&](size_t i) {
            const auto* ref = reinterpret_cast<const uint8_t*>(pictures.data()) + i * frameBytes;
            for (size_t b = 0; b < frameBytes; ++b) {
                if (std::abs(int(f[b]) - int(ref[b])) > 2) {
                    return false;
                }
            }
            return true;
        };
        if (k > 0 && at > 0 && close(at - 1)) {
            ++matched;
            continue;
        }
        while (at < count && !close(at)) {
            ++at;
        }
        if (at == count) {
            break; // none ffmpeg decoded, or out of order
        }
        if (k == 0) {
            *first = at;
        }
        ++matched;
        ++at;
    }
    return matched;
}

class DecodeFiles : public ::testing::TestWithParam<PlayCase> { };

TEST_P(DecodeFiles, PicturesAndSoundAsFfmpegDecodesThem)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    const PlayCase& c = GetParam();
    zjx::testing::SteppedClock clock;
    zjx::testing::ScratchDir dir("decodefiles");
    std::string path = makeFile(ffmpeg, dir, c);
    // ffmpeg's own decoding: every picture as planar YUV 4:2:0, and the sound as 16-bit mono PCM.
    const size_t frameBytes = 176 * 144 * 3 / 2;
    std::string pictures
        = run(ffmpeg + " -v error -i '" + path + "' -map 0:v -f rawvideo -pix_fmt yuv420p -");
    const size_t truthFrames = pictures.size() / frameBytes;
    // The sound's truth: ffmpeg's decoding of AAC; for AMR-NB the reference decoder (Debian's
    // AMR-NB library) over the storage file that went into the 3GP file, since ffmpeg's own
    // AMR-NB decoder does not keep the reference output level.
    std::vector<int16_t> truthPcm;
    if (c.amrInput) {
        const std::vector<uint8_t> amr = readFile(dir.file("tone.amr"));
        void* direct = Decoder_Interface_init();
        for (size_t at = 6; at + 32 <= amr.size(); at += 32) {
            short frame[160];
            Decoder_Interface_Decode(direct, &amr[at], frame, 0);
            truthPcm.insert(truthPcm.end(), frame, frame + 160);
        }
        Decoder_Interface_exit(direct);
    } else {
        std::string raw
            = run(ffmpeg + " -v error -i '" + path + "' -map 0:a -f s16le -ac 1 -ar 8000 -");
        truthPcm.resize(raw.size() / 2);
        std::memcpy(truthPcm.data(), raw.data(), truthPcm.size() * 2);
    }
    ASSERT_GT(truthFrames, 20u);
    ASSERT_GT(truthPcm.size(), 8000u);

    Decoded decoded;
    gDecoded = &decoded;
    gShown = {};
    M4OSA_Context player = nullptr;
    ASSERT_EQ(M4VPS_init(&player, const_cast<M4OSA_FileReaderOps*>(&M4OSA_kFileReaderOps), nullptr,
                  nullptr),
        M4NO_ERROR);
    ASSERT_EQ(M4VPS_initClocks(player, clockNow, audioNow, clockWait), M4NO_ERROR);
    decoded.filter = M4VIFI_YUV420toYUV420;
    M4VP_Interface vp{dvBegin, dvEnd, dvSetFilter, dvGetFilter};
    M4AP_Interface ap{
        apOpen, apNone, apStart, apStop, apToggle, apNone, apOver, daStore, apWord, apWord, apWord};
    ASSERT_EQ(M4VPS_setVideoPresenter(player, &vp, &vp), M4NO_ERROR);
    ASSERT_EQ(M4VPS_setAudioPresenter(player, &ap, &ap), M4NO_ERROR);
    std::vector<M4OSA_ERR> results;
    M4CB_CallBackContext* cb = nullptr;
    ASSERT_EQ(M4CB_initCallback(&cb, &results, note), M4NO_ERROR);
    ASSERT_EQ(M4VPS_open(player, path.data(), M4VPS_kMedia3GP, cb), M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(results, std::vector<M4OSA_ERR>{M4NO_ERROR});
    ASSERT_EQ(M4CB_initCallback(&cb, &results, note), M4NO_ERROR);
    ASSERT_EQ(M4VPS_play(player, cb), M4WAR_VPS_PENDING);
    M4OSA_ERR last = 0;
    for (int i = 0; i < 20000; ++i) {
        last = M4VPS_runLoop(player);
        if (last == M4WAR_NO_MORE_AU || M4OSA_ERR_IS_ERROR(last)) {
            break;
        }
    }
    EXPECT_EQ(last, M4WAR_NO_MORE_AU);
    // The picture size the decoder found in the stream (known once it decoded).
    M4OSA_UInt32 w = 0, h = 0;
    EXPECT_EQ(M4VPS_getVideoStreamSize(player, &w, &h), M4NO_ERROR);
    EXPECT_EQ(w, 176u);
    EXPECT_EQ(h, 144u);

    // Every picture shown is one ffmpeg decoded (within 2 levels a sample, as two decoders
    // of the same library may round apart), in order; a tick shows at most one, so on the
    // 15 frames/s time increment at most a couple are passed over.
    ASSERT_FALSE(decoded.frames.empty());
    size_t first = 99, matched = matchInOrder(decoded.frames, pictures, frameBytes, &first);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(matched, decoded.frames.size());
    EXPECT_GE(decoded.frames.size() + 2, truthFrames);

    // The sound: at least 60 dB above its difference from the truth once aligned (the AAC
    // encoder's priming, 1024 samples, is played where ffmpeg's edit list cuts it).
    int offset = 0;
    double snr = bestSnr(truthPcm, decoded.pcm, 2048, &offset);
    EXPECT_GE(snr, 60.0) << "offset " << offset;
    std::printf("%s: %zu of %zu pictures shown, sound %.1f dB at offset %d\n", c.name,
        decoded.frames.size(), truthFrames, snr, offset);

    // A jump to 1000 ms, played to the end: the play resumes where the audio landed (the unit
    // at or before 1000 ms), so the first picture shown is within two frame periods of the one
    // due at 1000 ms (frame 15), and the rest follow in order; the sound is the truth's from
    // about there on.
    decoded.frames.clear();
    decoded.pcm.clear();
    ASSERT_EQ(M4CB_initCallback(&cb, &results, note), M4NO_ERROR);
    ASSERT_EQ(M4VPS_jump(player, cb, 1000.0), M4WAR_VPS_PENDING);
    for (int i = 0; i < 20000; ++i) {
        last = M4VPS_runLoop(player);
        if (last == M4WAR_NO_MORE_AU || M4OSA_ERR_IS_ERROR(last)) {
            break;
        }
    }
    EXPECT_EQ(last, M4WAR_NO_MORE_AU);
    ASSERT_FALSE(decoded.frames.empty());
    matched = matchInOrder(decoded.frames, pictures, frameBytes, &first);
    EXPECT_EQ(matched, decoded.frames.size());
    EXPECT_GE(first, 13u);
    EXPECT_LE(first, 17u);
    // The sound after the jump lasts from about 1000 ms to the end of the stream.
    const double endMs = c.amrInput ? 2000.0 : 2128.0;
    EXPECT_NEAR(double(decoded.pcm.size()) / 8.0, endMs - 1000.0, 200.0);
    // Where it sits in the truth: an AAC stream decoded after the jump is the truth's from
    // about 1000 ms on (less the 1024 priming samples ffmpeg cut), past its first 200 ms, where
    // the decoder starts afresh, at least 40 dB. A tone coded in AMR-NB repeats every 8 samples,
    // so it cannot show where it sits; there the decoder carries its state over the jump (the
    // shell has no reset), and at least 20 dB is asked.
    std::vector<int16_t> after(
        decoded.pcm.begin() + std::min<size_t>(1600, decoded.pcm.size()), decoded.pcm.end());
    int shift = 0;
    double jumped = bestSnr(after, truthPcm, 12000, &shift);
    const int startSample = shift - 1600;
    if (c.amrInput) {
        EXPECT_GE(jumped, 20.0);
    } else {
        EXPECT_GE(jumped, 40.0);
        EXPECT_NEAR(startSample, 8000 - 1024, 1600);
    }
    std::printf("%s after a jump to 1000 ms: first picture %zu, sound %.1f dB from sample %d\n",
        c.name, first, jumped, startSample);
    EXPECT_EQ(M4VPS_cleanUp(player), M4NO_ERROR);
}

// An ASF file ffmpeg wrote with Windows Media Video 8 and Audio 2 plays through the engine:
// every picture shown is one ffmpeg decodes, in order, and the sound is ffmpeg's decoding.
TEST(DecodeAsf, PicturesAndSoundAsFfmpegDecodesThem)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::SteppedClock clock;
    zjx::testing::ScratchDir dir("decodeasf");
    const std::string path = dir.file("wmv2_wma.asf");
    run(ffmpeg + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i"
        + " sine=frequency=1000:sample_rate=8000 -t 2 -c:v wmv2 -b:v 300k -g 8 -c:a wmav2"
        + " -b:a 32k -ac 1 -f asf '" + path + "'");
    const size_t frameBytes = 176 * 144 * 3 / 2;
    const std::string pictures
        = run(ffmpeg + " -v error -i '" + path + "' -map 0:v -f rawvideo -pix_fmt yuv420p -");
    const size_t truthFrames = pictures.size() / frameBytes;
    const std::string raw = run(ffmpeg + " -v error -i '" + path + "' -map 0:a -f s16le -");
    std::vector<int16_t> truthPcm(raw.size() / 2);
    std::memcpy(truthPcm.data(), raw.data(), truthPcm.size() * 2);
    ASSERT_GT(truthFrames, 20u);
    ASSERT_GT(truthPcm.size(), 8000u);

    Decoded decoded;
    gDecoded = &decoded;
    gShown = {};
    M4OSA_Context player = nullptr;
    ASSERT_EQ(M4VPS_init(&player, const_cast<M4OSA_FileReaderOps*>(&M4OSA_kFileReaderOps), nullptr,
                  nullptr),
        M4NO_ERROR);
    ASSERT_EQ(M4VPS_initClocks(player, clockNow, audioNow, clockWait), M4NO_ERROR);
    decoded.filter = M4VIFI_YUV420toYUV420;
    M4VP_Interface vp{dvBegin, dvEnd, dvSetFilter, dvGetFilter};
    M4AP_Interface ap{
        apOpen, apNone, apStart, apStop, apToggle, apNone, apOver, daStore, apWord, apWord, apWord};
    ASSERT_EQ(M4VPS_setVideoPresenter(player, &vp, &vp), M4NO_ERROR);
    ASSERT_EQ(M4VPS_setAudioPresenter(player, &ap, &ap), M4NO_ERROR);
    std::vector<M4OSA_ERR> results;
    M4CB_CallBackContext* cb = nullptr;
    ASSERT_EQ(M4CB_initCallback(&cb, &results, note), M4NO_ERROR);
    std::string name = path;
    ASSERT_EQ(M4VPS_open(player, name.data(), M4VPS_kMediaASF, cb), M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(results, std::vector<M4OSA_ERR>{M4NO_ERROR});
    ASSERT_EQ(M4CB_initCallback(&cb, &results, note), M4NO_ERROR);
    ASSERT_EQ(M4VPS_play(player, cb), M4WAR_VPS_PENDING);
    M4OSA_ERR last = 0;
    for (int i = 0; i < 20000; ++i) {
        last = M4VPS_runLoop(player);
        if (last == M4WAR_NO_MORE_AU || M4OSA_ERR_IS_ERROR(last)) {
            break;
        }
    }
    EXPECT_EQ(last, M4WAR_NO_MORE_AU);
    ASSERT_FALSE(decoded.frames.empty());
    size_t first = 99;
    const size_t matched = matchInOrder(decoded.frames, pictures, frameBytes, &first);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(matched, decoded.frames.size());
    EXPECT_GE(decoded.frames.size() + 2, truthFrames);
    // The sound: ffmpeg's decoding sample for sample (within one level), then silence filling
    // the last buffer of 4096 samples.
    ASSERT_GE(decoded.pcm.size(), truthPcm.size());
    EXPECT_LT(decoded.pcm.size(), truthPcm.size() + 4096);
    size_t same = 0;
    while (same < truthPcm.size() && std::abs(decoded.pcm[same] - truthPcm[same]) <= 1) {
        ++same;
    }
    EXPECT_EQ(same, truthPcm.size()) << "the sound parts from ffmpeg's there";
    for (size_t k = truthPcm.size(); k < decoded.pcm.size(); ++k) {
        ASSERT_EQ(decoded.pcm[k], 0) << k;
    }
    std::printf("asf: %zu of %zu pictures shown, %zu samples as ffmpeg decodes them\n",
        decoded.frames.size(), truthFrames, same);
    EXPECT_EQ(M4VPS_cleanUp(player), M4NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeFiles,
    ::testing::Values(PlayCase{"h263_amr.3gp", "-c:v h263 -g 8 -c:a copy -f 3gp", true, 0},
        PlayCase{"mpeg4_aac.mp4", "-c:v mpeg4 -g 10 -bf 0 -c:a aac -b:a 16k", false, 0},
        PlayCase{"h264_aac.mp4",
            "-c:v libx264 -preset ultrafast -profile:v baseline -pix_fmt yuv420p -g 12 -c:a aac "
            "-b:a 16k",
            false, 0}),
    [](const ::testing::TestParamInfo<PlayCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return n;
    });

} // namespace

namespace {

// A streamed session played through the engine's network reader, the streaming stack and the
// real RTSP test server. The engine runs on the stepped clock; the server sends in real time, so
// the engine is stepped until the awaited event, within a wall-clock deadline.
class PlayNetwork : public PlayFiles { };

TEST_F(PlayNetwork, AStreamedSessionPlaysToTheEndAsFfprobeReadsTheServedFile)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    zjx::testing::ScratchDir dir("playnet");
    // AMR-NB in a 3GP file, so that the session's description gives its length.
    const std::string amr = dir.file("tone.amr");
    writeAmr(amr);
    const std::string path = dir.file("tone.3gp");
    run(ffmpeg + " -v error -y -i '" + amr + "' -c:a copy -f 3gp '" + path + "'");
    std::vector<StreamTruth> truth = probe(ffprobe, path);
    ASSERT_EQ(truth.size(), 1u);
    ASSERT_EQ(truth[0].packets.size(), 100u);

    // The server notes each SETUP's client ports as its own parser reads them.
    const std::string setups = dir.file("setups");
    videocall_test::Child server(
        {"/usr/bin/python3", RTSP_SERVER_SCRIPT, path, "--codec", "amr3gp", "--setups", setups});
    std::string port, why;
    ASSERT_TRUE(videocall_test::read_port(server, &port, &why)) << why;

    // Steps the engine until done says so, with the wall clock's deadline of the waits.
    auto stepUntil = [&](const std::function<bool(M4OSA_ERR)>& done) {
        return zjx::testing::wait_until(
            [&] { return done(M4VPS_runLoop(player)); }, std::chrono::seconds(20));
    };
    M4OSA_UInt32 rtpPort = streaming_test::free_port_pair();
    ASSERT_NE(rtpPort, 0u);
    ASSERT_EQ(M4VPS_setOption(player, 0x81700029, &rtpPort), M4NO_ERROR);
    // The play starts once the whole clip (2 s) is buffered, so that it does not hang on the
    // server's pace; a buffering target of 400 ms makes the end of the stream (no data for a
    // quarter of it) come soon after the last frame.
    ASSERT_EQ(M4VPS_setBufferingTime(player, 1950.0, 1950.0), M4NO_ERROR);
    M4OSA_UInt32 target = 400;
    ASSERT_EQ(M4VPS_setOption(player, 0x81700009, &target), M4NO_ERROR);
    // The stepped clock runs ahead of the server: the buffering time-out is left to the wall
    // clock's deadline.
    M4OSA_UInt32 bufferingTimeout = 0x7FFFFFFF;
    ASSERT_EQ(M4VPS_setOption(player, 0x81700008, &bufferingTimeout), M4NO_ERROR);
    std::string url = "rtsp://127.0.0.1:" + std::to_string(std::stoi(port)) + "/stream";
    std::vector<M4OSA_ERR> opened;
    ASSERT_EQ(M4VPS_open(player, url.data(), M4VPS_kMediaURL, record(opened)), M4WAR_VPS_PENDING);
    ASSERT_TRUE(stepUntil([&](M4OSA_ERR) { return !opened.empty(); }));
    ASSERT_EQ(opened, std::vector<M4OSA_ERR>{M4NO_ERROR});
    M4OSA_UInt32 flags = 0;
    ASSERT_EQ(M4VPS_getStreamsTypes(player, &flags), M4NO_ERROR);
    EXPECT_EQ(flags, 0x1u | 0x4u) << std::hex << flags; // AMR audio with its decoder

    std::vector<M4OSA_ERR> played;
    ASSERT_EQ(M4VPS_play(player, record(played)), M4WAR_VPS_PENDING);
    // The end of the stream stops the engine (the network reader's stop is waited for).
    EXPECT_TRUE(stepUntil([&](M4OSA_ERR e) {
        return M4OSA_ERR_IS_ERROR(e) || (state() == M4VPS_kStateStopped && gSeen.audio.size() > 0);
    }));
    EXPECT_EQ(played, std::vector<M4OSA_ERR>{M4NO_ERROR});
    // The stream's SETUP asked for the port given and the RTCP port after it, where the RTP
    // reader takes the server's reports.
    const std::vector<uint8_t> asked = readFile(setups);
    EXPECT_EQ(std::string(asked.begin(), asked.end()),
        "client_port=" + std::to_string(rtpPort) + "-" + std::to_string(rtpPort + 1) + "\n");
    // Every frame of the file, in order, as ffprobe reads it.
    ASSERT_EQ(gSeen.audio.size(), truth[0].packets.size());
    for (size_t i = 0; i < gSeen.audio.size(); ++i) {
        EXPECT_EQ(gSeen.audio[i], truth[0].packets[i].md5) << i;
    }
    // The session was torn down with the stop: another stop is refused.
    std::vector<M4OSA_ERR> stopped;
    EXPECT_EQ(M4VPS_stop(player, record(stopped)), M4ERR_STATE);
}

// An AAC session: the decoder made at the open had no unit to look at, so once the buffering
// is done it is made again with the stream's first unit (the one ffprobe reads first in the
// served file), once, and the held-back audio gives the presenter nothing.
TEST_F(PlayNetwork, AnAacDecoderIsMadeAgainWithTheFirstUnitOnceBuffered)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    zjx::testing::ScratchDir dir("playnetaac");
    const std::string path = dir.file("tone.mp4");
    run(ffmpeg + " -v error -y -f lavfi -i sine=frequency=1000:sample_rate=16000:duration=2"
        + " -c:a aac -b:a 32k '" + path + "'");
    std::vector<StreamTruth> truth = probe(ffprobe, path);
    ASSERT_EQ(truth.size(), 1u);
    ASSERT_GT(truth[0].packets.size(), 10u);

    videocall_test::Child server({"/usr/bin/python3", RTSP_SERVER_SCRIPT, path, "--codec", "aac"});
    std::string port, why;
    ASSERT_TRUE(videocall_test::read_port(server, &port, &why)) << why;
    auto stepUntil = [&](const std::function<bool(M4OSA_ERR)>& done) {
        return zjx::testing::wait_until(
            [&] { return done(M4VPS_runLoop(player)); }, std::chrono::seconds(8));
    };
    M4OSA_UInt32 rtpPort = streaming_test::free_port_pair();
    ASSERT_NE(rtpPort, 0u);
    ASSERT_EQ(M4VPS_setOption(player, 0x81700029, &rtpPort), M4NO_ERROR);
    ASSERT_EQ(M4VPS_setBufferingTime(player, 500.0, 500.0), M4NO_ERROR);
    M4OSA_UInt32 bufferingTimeout = 0x7FFFFFFF;
    ASSERT_EQ(M4VPS_setOption(player, 0x81700008, &bufferingTimeout), M4NO_ERROR);
    std::string url = "rtsp://127.0.0.1:" + std::to_string(std::stoi(port)) + "/stream";
    std::vector<M4OSA_ERR> opened;
    ASSERT_EQ(M4VPS_open(player, url.data(), M4VPS_kMediaURL, record(opened)), M4WAR_VPS_PENDING);
    ASSERT_TRUE(stepUntil([&](M4OSA_ERR) { return !opened.empty(); }));
    ASSERT_EQ(opened, std::vector<M4OSA_ERR>{M4NO_ERROR});
    ASSERT_EQ(gFirstUnits, std::vector<std::string>{""}) << "made at the open without a unit";

    std::vector<M4OSA_ERR> played;
    ASSERT_EQ(M4VPS_play(player, record(played)), M4WAR_VPS_PENDING);
    ASSERT_TRUE(stepUntil([&](M4OSA_ERR e) { return M4OSA_ERR_IS_ERROR(e) || !played.empty(); }));
    EXPECT_EQ(played, std::vector<M4OSA_ERR>{M4NO_ERROR});
    ASSERT_EQ(gFirstUnits.size(), 2u);
    // The server sends the presentation from its time 0: the encoder's priming frame before it
    // (negative time in ffprobe's reading of the edit list) is not sent.
    const auto first = std::find_if(truth[0].packets.begin(), truth[0].packets.end(),
        [](const Packet& p) { return p.dts >= 0; });
    ASSERT_NE(first, truth[0].packets.end());
    EXPECT_EQ(gFirstUnits[1], first->md5) << "made again with the first unit";
    // Playing on (and buffering again as the server's pace asks) makes no further decoder.
    EXPECT_TRUE(stepUntil(
        [&](M4OSA_ERR e) { return M4OSA_ERR_IS_ERROR(e) || state() == M4VPS_kStateStopped; }));
    EXPECT_EQ(gFirstUnits.size(), 2u);
    EXPECT_TRUE(gSeen.audio.empty()) << "held back until the application sets its features";
}

} // namespace

namespace {

// A 3GP download played through the engine and the download reader that the engine registers,
// from a scripted loop-back HTTP server that sends the head of an ffmpeg-made file (movie box
// first) and holds the rest back until the test releases it. The engine's download options are
// checked against the file and ffprobe's packet positions; the engine's own estimate keeps a
// short clip buffering until it is whole, and a minimum buffering time set in its place lets it
// play from the part present.
class PlayDownload : public PlayFiles {
protected:
    struct Served {
        std::string body;
        size_t firstPart = 0;
        std::vector<StreamTruth> truth;
    };

    // 2 s of MPEG-4 video and AAC, the movie box first; the first part ends where the first
    // packet past the middle of the media data begins.
    Served makeServed(
        const std::string& ffmpeg, const std::string& ffprobe, const zjx::testing::ScratchDir& dir)
    {
        Served s;
        const std::string path = dir.file("clip.mp4");
        run(ffmpeg
            + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i "
              "sine=frequency=1000:sample_rate=16000 -t 2 -c:v mpeg4 -bf 0 -c:a aac -b:a 32k "
              "-movflags +faststart '"
            + path + "'");
        const std::vector<uint8_t> bytes = readFile(path);
        s.body.assign(bytes.begin(), bytes.end());
        s.truth = probe(ffprobe, path);
        int64_t first = INT64_MAX, last = 0;
        for (const StreamTruth& t : s.truth) {
            for (const Packet& p : t.packets) {
                first = std::min(first, p.pos);
                last = std::max(last, p.pos);
            }
        }
        s.firstPart = bytes.size();
        for (const StreamTruth& t : s.truth) {
            for (const Packet& p : t.packets) {
                if (p.pos >= (first + last) / 2) {
                    s.firstPart = std::min(s.firstPart, size_t(p.pos));
                }
            }
        }
        return s;
    }

    // The play time that the bytes before an offset hold, as ffprobe places the packets: for
    // each stream the time of its last packet that lies there, the smaller of the two.
    static M4OSA_UInt32 playableBefore(const Served& s, size_t offset)
    {
        M4OSA_UInt32 smallest = UINT32_MAX;
        for (const StreamTruth& t : s.truth) {
            int64_t at = 0;
            for (const Packet& p : t.packets) {
                if (size_t(p.pos) + p.size <= offset) {
                    at = p.dts - t.packets[0].dts;
                }
            }
            smallest = std::min(smallest, M4OSA_UInt32(at * 1000 / t.timeScale));
        }
        return smallest;
    }

    M4OSA_UInt32 word(M4OSA_OptionID id, M4OSA_ERR expect = M4NO_ERROR)
    {
        M4OSA_UInt32 v = 0xDEADBEEF;
        EXPECT_EQ(M4VPS_getOption(player, id, &v), expect) << std::hex << id;
        return v;
    }

    bool stepUntil(const std::function<bool(M4OSA_ERR)>& done)
    {
        return zjx::testing::wait_until(
            [&] { return done(M4VPS_runLoop(player)); }, std::chrono::seconds(8));
    }

    // Opens the served clip through the 3GP download reader and checks the download options
    // while the second part is held back.
    void openHeld(zjx::testing::ScratchDir& dir, const Served& s,
        streaming_test::ScriptServer& server, std::string& url)
    {
        local = dir.file("local.mp4");
        ASSERT_EQ(M4VPS_setOption(player, 0x81700000, local.data()), M4NO_ERROR);
        ASSERT_EQ(M4VPS_setOption(
                      player, 0x81700017, const_cast<M4OSA_FileWriterOps*>(&M4OSA_kFileWriterOps)),
            M4NO_ERROR);
        url = server.url("/clip.mp4");
        std::vector<M4OSA_ERR> opened;
        EXPECT_EQ(M4VPS_getOption(player, 0x8170000E, &opened), M4ERR_PARAMETER)
            << "no download yet";
        ASSERT_EQ(M4VPS_open(player, url.data(), M4VPS_kMedia3GPDownload, record(opened)),
            M4WAR_VPS_PENDING);
        ASSERT_TRUE(stepUntil([&](M4OSA_ERR) { return !opened.empty(); }));
        ASSERT_EQ(opened, std::vector<M4OSA_ERR>{M4NO_ERROR});
        EXPECT_EQ(word(0x8170000E), s.body.size()) << "the whole download's size";
        ASSERT_TRUE(zjx::testing::wait_until([&] { return word(0x4170002D) == s.firstPart; }))
            << "the bytes present: " << word(0x4170002D) << " of " << s.firstPart;
        EXPECT_EQ(word(0x8170000C), playableBefore(s, s.firstPart));
        word(0x41700034, M4ERR_PARAMETER); // the picture flag is the second reader's alone
    }

    std::string local;
};

std::string servedHead(size_t length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(length)
        + "\r\n\r\n";
}

TEST_F(PlayDownload, AShortClipBuffersUntilItIsWholeThenPlaysEveryPicture)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("playdl");
    const Served s = makeServed(ffmpeg, ffprobe, dir);
    ASSERT_EQ(s.truth.size(), 2u);
    ASSERT_LT(s.firstPart, s.body.size());
    streaming_test::ScriptServer server(
        [&](streaming_test::ScriptServer& srv, int fd, const std::string&) {
            streaming_test::ScriptServer::send_all(
                fd, servedHead(s.body.size()) + s.body.substr(0, s.firstPart));
            srv.hold();
            streaming_test::ScriptServer::send_all(fd, s.body.substr(s.firstPart));
        });
    std::string url;
    openHeld(dir, s, server, url);
    if (HasFatalFailure()) {
        return;
    }

    // Half of the clip is present, more than the download check asks, but at the pace seen a
    // 2 s clip with 4 s to spare is not ready before it is whole: the engine keeps buffering
    // (the stepped clock passes 4 s of waits).
    std::vector<M4OSA_ERR> played;
    ASSERT_EQ(M4VPS_play(player, record(played)), M4WAR_VPS_PENDING);
    const double start = static_cast<double>(zjx::now_ms());
    while (static_cast<double>(zjx::now_ms()) - start < 4000.0) {
        ASSERT_EQ(M4VPS_runLoop(player), M4NO_ERROR);
    }
    EXPECT_TRUE(played.empty());
    EXPECT_EQ(state(), M4VPS_kStateOpened);
    EXPECT_TRUE(gSeen.video.empty());

    // The rest arrives: the clip plays to its end, every picture as ffprobe reads the file.
    server.release();
    EXPECT_TRUE(stepUntil([&](M4OSA_ERR e) {
        return M4OSA_ERR_IS_ERROR(e) || (!played.empty() && state() == M4VPS_kStateStopped);
    }));
    EXPECT_EQ(played, std::vector<M4OSA_ERR>{M4NO_ERROR});
    const StreamTruth& video = s.truth[0]; // ffmpeg writes the video stream first
    ASSERT_EQ(gSeen.video.size(), video.packets.size());
    for (size_t i = 0; i < video.packets.size(); ++i) {
        EXPECT_EQ(gSeen.video[i].md5, video.packets[i].md5) << i;
    }
    EXPECT_EQ(word(0x4170002D), s.body.size());
    EXPECT_EQ(M4VPS_close(player), M4NO_ERROR);
}

TEST_F(PlayDownload, AMinimumBufferingTimePlaysFromThePartPresent)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("playdl");
    const Served s = makeServed(ffmpeg, ffprobe, dir);
    ASSERT_EQ(s.truth.size(), 2u);
    streaming_test::ScriptServer server(
        [&](streaming_test::ScriptServer& srv, int fd, const std::string&) {
            streaming_test::ScriptServer::send_all(
                fd, servedHead(s.body.size()) + s.body.substr(0, s.firstPart));
            srv.hold();
            streaming_test::ScriptServer::send_all(fd, s.body.substr(s.firstPart));
        });
    double minimum = 500.0;
    ASSERT_EQ(M4VPS_setOption(player, 0xC170001A, &minimum), M4NO_ERROR);
    std::string url;
    openHeld(dir, s, server, url);
    if (HasFatalFailure()) {
        return;
    }
    std::vector<M4OSA_ERR> played;
    ASSERT_EQ(M4VPS_play(player, record(played)), M4WAR_VPS_PENDING);
    const bool started
        = stepUntil([&](M4OSA_ERR e) { return M4OSA_ERR_IS_ERROR(e) || !played.empty(); });
    // Both streams have more than the minimum ahead: the progress is full.
    const M4OSA_UInt32 audioProgress = word(0x4170003A), videoProgress = word(0x4170003B);
    server.release();
    ASSERT_TRUE(started);
    EXPECT_EQ(played, std::vector<M4OSA_ERR>{M4NO_ERROR});
    EXPECT_EQ(state(), M4VPS_kStatePlaying);
    EXPECT_EQ(audioProgress, 100u);
    EXPECT_EQ(videoProgress, 100u);
    EXPECT_LT(word(0x4170002D), s.body.size()) << "played before the download was whole";
    EXPECT_TRUE(stepUntil(
        [&](M4OSA_ERR e) { return M4OSA_ERR_IS_ERROR(e) || state() == M4VPS_kStateStopped; }));
    EXPECT_EQ(gSeen.video.size(), s.truth[0].packets.size());
    EXPECT_EQ(M4VPS_close(player), M4NO_ERROR);
}

} // namespace

namespace {

std::map<std::string, std::string> formatTags(const std::string& ffprobe, const std::string& path)
{
    std::map<std::string, std::string> tags;
    std::stringstream in(
        run(ffprobe + " -v error -show_entries format_tags -of default '" + path + "'"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("TAG:", 0) == 0) {
            const size_t eq = line.find('=');
            tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
        }
    }
    return tags;
}

std::string text(const M4MDP_MetaDataString& s)
{
    return s.m_pString == nullptr
        ? "<none>"
        : std::string(reinterpret_cast<const char*>(s.m_pString), s.m_length).c_str();
}

// The engine's metadata of an opened medium and its file typing, both through the media data
// provider: ffmpeg-tagged files (3GPP asset boxes in a 3GP file, an ID3v2 tag before an ADTS
// stream) opened through the built-in readers give the texts ffprobe reads; an AMR file has
// none; the types of the files and of their first bytes are the engine's media types.
class PlayMetadata : public PlayFiles { };

TEST_F(PlayMetadata, TaggedFilesGiveTheirTextsAndTypes)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("playmeta");
    const std::string clip = dir.file("clip.3gp");
    run(ffmpeg + " -v error -y -f lavfi -i testsrc=size=176x144:rate=10:duration=1"
        + " -f lavfi -i sine=duration=1:sample_rate=16000 -c:v mpeg4 -c:a aac"
        + " -metadata title='Clip Title' -metadata artist='Clip Artist'"
        + " -metadata album='Clip Album' -f 3gp '" + clip + "'");
    const std::string aac = dir.file("tagged.aac");
    run(ffmpeg + " -v error -y -f lavfi -i sine=duration=1 -c:a aac -metadata title='Adts Title'"
        + " -metadata artist='Adts Artist' -write_id3v2 1 -f adts '" + aac + "'");
    const std::string amr = dir.file("voice.amr");
    writeAmr(amr);

    // The ID3 tag's texts as ffprobe reads them; the asset boxes (which ffprobe does not read
    // back) as ffmpeg was told to write them.
    const auto aacTags = formatTags(ffprobe, aac);
    struct Case {
        std::string path;
        M4VPS_MediaType type;
        std::map<std::string, std::string> texts;
        M4_StreamType video, audio;
    } cases[] = {
        {clip, M4VPS_kMedia3GP,
            {{"title", "Clip Title"}, {"artist", "Clip Artist"}, {"album", "Clip Album"}},
            M4DA_StreamTypeVideoMpeg4, M4DA_StreamTypeAudioAac},
        {aac, M4VPS_kMediaAAC, {{"title", aacTags.at("title")}, {"artist", aacTags.at("artist")}},
            M4DA_StreamTypeUnknown, M4DA_StreamTypeUnknown},
        {amr, M4VPS_kMediaAMR, {}, M4DA_StreamTypeUnknown, M4DA_StreamTypeUnknown},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        // The file's type, and that of its first bytes alone (AMR has no signature there).
        M4VPS_MediaType t = 99;
        EXPECT_EQ(M4VPS_getMediaType(player, k.path.c_str(), &t), M4NO_ERROR);
        EXPECT_EQ(t, k.type == M4VPS_kMediaAMR ? M4VPS_kMedia3GP : k.type);
        const std::vector<uint8_t> head = readFile(k.path);
        EXPECT_EQ(
            M4VPS_getMediaTypeFromContent(head.data(), M4OSA_UInt32(head.size()), &t), M4NO_ERROR);
        EXPECT_EQ(t, k.type == M4VPS_kMediaAMR ? -1 : k.type);

        std::vector<M4OSA_ERR> opened;
        ASSERT_EQ(M4VPS_open(player, const_cast<char*>(k.path.c_str()), k.type, record(opened)),
            M4WAR_VPS_PENDING);
        runUntil([&](M4OSA_ERR) { return !opened.empty(); });
        ASSERT_EQ(opened, std::vector<M4OSA_ERR>{M4NO_ERROR});
        M4VPS_MetaData md{};
        if (k.texts.empty()) {
            EXPECT_EQ(M4VPS_getOption(player, 0x41700028, &md), M4WAR_VPS_NO_METADATA);
        } else {
            ASSERT_EQ(M4VPS_getOption(player, 0x41700028, &md), M4NO_ERROR);
            ASSERT_GE(md.count, 1u);
            const M4MDP_MetaDataFields& f = md.entries[md.count - 1].fields;
            const std::map<std::string, const M4MDP_MetaDataString*> fields
                = {{"title", &f.m_pTitle}, {"artist", &f.m_pArtist}, {"album", &f.m_pAlbum}};
            for (const auto& [tag, value] : k.texts) {
                EXPECT_EQ(text(*fields.at(tag)), value) << tag;
            }
            EXPECT_EQ(md.entries[0].videoStreamType, k.video);
            EXPECT_EQ(md.entries[0].audioStreamType, k.audio);
            // Fetched once: a second query gives the same entries.
            M4VPS_MetaData again{};
            ASSERT_EQ(M4VPS_getOption(player, 0x41700028, &again), M4NO_ERROR);
            EXPECT_EQ(again.entries, md.entries);
        }
        EXPECT_EQ(M4VPS_close(player), M4NO_ERROR);
    }
    M4VPS_MediaType t = 0;
    const uint8_t one = 0;
    EXPECT_EQ(M4VPS_getMediaTypeFromContent(&one, 0, &t), M4ERR_PARAMETER);
    EXPECT_EQ(M4VPS_getMediaTypeFromFile(dir.file("none.3gp").c_str(), &M4OSA_kFileReaderOps, &t),
        M4NO_ERROR);
    EXPECT_EQ(t, -1) << "a missing file has no type";
}

} // namespace

namespace {

// A file source switched while it plays: the engine goes on with the second file from its
// beginning, every unit of it handed to the decoders as ffprobe reads it, after a beginning of
// the first; a file of another reader's kind is refused.
class SwitchFiles : public PlayFiles { };

TEST_F(SwitchFiles, APlayingFileSwitchesToAnotherFromItsBeginning)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("switchfiles");
    const std::string first = dir.file("first.mp4"), second = dir.file("second.mp4");
    run(ffmpeg + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i "
        + "sine=frequency=1000:sample_rate=16000 -t 2 -c:v mpeg4 -g 10 -bf 0 -c:a aac -b:a 16k '"
        + first + "'");
    run(ffmpeg + " -v error -y -f lavfi -i smptebars=size=176x144:rate=15 -f lavfi -i "
        + "sine=frequency=500:sample_rate=16000 -t 1 -c:v mpeg4 -g 10 -bf 0 -c:a aac -b:a 16k '"
        + second + "'");
    const std::vector<StreamTruth> a = probe(ffprobe, first), b = probe(ffprobe, second);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);

    std::vector<M4OSA_ERR> opened, played, switched, refused;
    ASSERT_EQ(M4VPS_open(player, const_cast<char*>(first.c_str()), M4VPS_kMedia3GP, record(opened)),
        M4WAR_VPS_PENDING);
    (void)M4VPS_runLoop(player);
    ASSERT_EQ(opened, std::vector<M4OSA_ERR>{M4NO_ERROR});
    ASSERT_EQ(M4VPS_play(player, record(played)), M4WAR_VPS_PENDING);
    runUntil([](M4OSA_ERR) { return gSeen.video.size() >= 8; });
    ASSERT_EQ(state(), M4VPS_kStatePlaying);

    // An AAC file needs the AAC reader: not possible for this source.
    EXPECT_EQ(
        M4VPS_switch(player, const_cast<char*>(second.c_str()), M4VPS_kMediaAAC, record(refused)),
        M4WAR_VPS_NOT_POSSIBLE);
    EXPECT_TRUE(refused.empty());
    ASSERT_EQ(
        M4VPS_switch(player, const_cast<char*>(second.c_str()), M4VPS_kMedia3GP, record(switched)),
        M4WAR_VPS_PENDING);
    const size_t before = gSeen.video.size();
    EXPECT_EQ(runUntil([](M4OSA_ERR e) { return e == M4WAR_NO_MORE_AU || M4OSA_ERR_IS_ERROR(e); }),
        M4WAR_NO_MORE_AU);
    EXPECT_EQ(switched, std::vector<M4OSA_ERR>{M4NO_ERROR});
    double duration = 0;
    ASSERT_EQ(M4VPS_getMovieDuration(player, &duration), M4NO_ERROR);
    EXPECT_LT(duration, 1100.0) << "the second file's length";

    // What the decoders were given: a beginning of the first file, then the whole second file.
    const StreamTruth& av = a[0];
    const StreamTruth& bv = b[0];
    ASSERT_GE(gSeen.video.size(), bv.packets.size() + before);
    const size_t split = gSeen.video.size() - bv.packets.size();
    ASSERT_LT(split, av.packets.size());
    for (size_t i = 0; i < split; ++i) {
        EXPECT_EQ(gSeen.video[i].md5, av.packets[i].md5) << i;
    }
    for (size_t i = 0; i < bv.packets.size(); ++i) {
        EXPECT_EQ(gSeen.video[split + i].md5, bv.packets[i].md5) << i;
    }
    const StreamTruth& bs = b[1];
    ASSERT_GE(gSeen.audio.size(), bs.packets.size());
    for (size_t i = 0; i < bs.packets.size(); ++i) {
        EXPECT_EQ(gSeen.audio[gSeen.audio.size() - bs.packets.size() + i], bs.packets[i].md5) << i;
    }
    EXPECT_EQ(M4VPS_close(player), M4NO_ERROR);
}

} // namespace

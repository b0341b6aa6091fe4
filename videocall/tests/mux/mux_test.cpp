// The multiplexer's received-data event without a stack: SDUs are handed to it as the stack
// would, on channel records of call control, and what lands in the receive pools is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "KBTVTELS_buffmgr.h"
#include "KBTVTELS_mux_api.h"
#include "recorder_stand_in.h"

namespace {

using videocall_test::Recorder;
using Bytes = std::vector<uint8_t>;

double g_system = 1000, g_audio = 5000;
double system_clock(M4OSA_Context) { return g_system; }
double audio_clock(M4OSA_Context) { return g_audio; }

struct Reports {
    std::vector<std::pair<int, M4OSA_ERR>> seen; // slot, value
};
Reports* g_reports = nullptr;
M4OSA_ERR on_error(M4OSA_Context, M4OSA_ERR v)
{
    g_reports->seen.emplace_back(0, v);
    return M4NO_ERROR;
}
M4OSA_ERR on_first_frame(M4OSA_Context, M4OSA_ERR v)
{
    g_reports->seen.emplace_back(4, v);
    return M4NO_ERROR;
}
M4OSA_ERR on_eval_dsi(M4OSA_Context, M4OSA_ERR v)
{
    g_reports->seen.emplace_back(5, v);
    return M4NO_ERROR;
}
M4OSA_ERR on_start_decoder(M4OSA_Context, M4OSA_ERR v)
{
    g_reports->seen.emplace_back(6, v);
    return M4NO_ERROR;
}
M4OSA_ERR on_recording(M4OSA_Context, M4OSA_ERR v)
{
    g_reports->seen.emplace_back(3, v);
    return M4NO_ERROR;
}
const KBTVTELS_MuxCallbackTable kCallbacks
    = {on_error, nullptr, nullptr, on_recording, on_first_frame, on_eval_dsi, on_start_decoder};

struct Receive : ::testing::Test {
    Reports reports;
    KBTVTELS_BuffMgrContext* pools = nullptr;
    KBTVTELS_mux_Context* mux = nullptr;
    KBTVTELS_rval_Context call{}; // the call record through which the stack's events find us
    KBTVTELS_CcChannelContext audio{}, video{};

    void SetUp() override
    {
        g_reports = &reports;
        g_system = 1000;
        g_audio = 5000;
        KBTVTELS_BuffMgrParams bm{system_clock};
        ASSERT_EQ(KBTVTELS_buffmgr_init(&pools, &bm), M4NO_ERROR);
        KBTVTELS_mux_userParams p{};
        p.buffMgrContext = pools;
        p.systemClock = system_clock;
        p.audioClock = audio_clock;
        ASSERT_EQ(KBTVTELS_mux_init(&mux, &p, &kCallbacks), M4NO_ERROR);
        call.muxContext = mux;
        ASSERT_EQ(KBTVTELS_mux_start(mux), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_mux_setAudioCodec(mux, 1, 0), M4NO_ERROR); // AMR in
        audio.media = 0;
        video.media = 1;
        audio.stateMode = video.stateMode = cmChannelStateModeOn;
    }
    void TearDown() override
    {
        EXPECT_EQ(KBTVTELS_mux_cleanUp(&mux), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_buffmgr_cleanup(&pools), M4NO_ERROR);
        g_reports = nullptr;
    }
    void sdu(KBTVTELS_CcChannelContext& ch, Bytes data, int seq = -1, bool corrupt = false)
    {
        (void)KBTVTELS_mux_rvMediaCallLogicalChannelReceivedDataExtEv(
            reinterpret_cast<HAPPCALL>(&call), nullptr, reinterpret_cast<HAPPCHAN>(&ch), nullptr,
            data.data(), static_cast<RvUint32>(data.size()), seq, corrupt);
    }
    struct Block {
        Bytes data;
        M4OSA_UInt32 stamp;
        M4OSA_UInt8 flag, crc;
    };
    std::vector<Block> take(KBTVTELS_POOL_NAME pool)
    {
        std::vector<Block> out;
        M4OSA_UInt8 *data = nullptr, *info = nullptr;
        M4OSA_UInt32 size = 0;
        while (KBTVTELS_buffmgr_consumeReq(pools, pool, &data, &size, &info) == M4NO_ERROR) {
            Block b{Bytes(data, data + size), 0, info[4], info[5]};
            std::memcpy(&b.stamp, info, 4);
            out.push_back(b);
            EXPECT_EQ(KBTVTELS_buffmgr_consumeDone(pools, pool), M4NO_ERROR);
        }
        return out;
    }
    static Bytes amr(uint8_t type, size_t size, uint8_t fill)
    {
        Bytes f(size, fill);
        f[0] = type;
        return f;
    }
    static Bytes join(std::initializer_list<Bytes> parts)
    {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }
};

TEST_F(Receive, AudioSdusAreCutIntoFramesByTheirHeaders)
{
    // Frame sizes by AMR IF2 frame type: 0-7 speech, 8-11 comfort noise, 15 no data.
    const struct {
        uint8_t type;
        size_t size;
    } sizes[] = {{0, 13}, {1, 14}, {2, 16}, {3, 18}, {4, 19}, {5, 21}, {6, 26}, {7, 31}, {8, 6},
        {11, 6}, {15, 1}};
    for (const auto& s : sizes) {
        M4OSA_UInt8 header = s.type | 0x30;
        M4OSA_UInt32 n = 99;
        ASSERT_EQ(KBTVTELS_mux_getAudioFrameSize(mux, &header, &n), M4NO_ERROR);
        EXPECT_EQ(n, s.size) << int(s.type);
    }
    // Two 12.2 kbit/s frames in one SDU make two blocks, due 700 ms after their arrival.
    const Bytes a = amr(7, 31, 0xA1), b = amr(7, 31, 0xB2);
    sdu(audio, join({a, b}), 0);
    auto blocks = take(Mux2AvsAudioPool);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].data, a);
    EXPECT_EQ(blocks[1].data, b);
    EXPECT_EQ(blocks[0].stamp, 1700u);
    // A frame followed by 5 bytes that announce another 31-byte frame: the first is pooled,
    // the rest dropped as a bad header.
    sdu(audio, join({a, amr(7, 5, 0)}), 1);
    blocks = take(Mux2AvsAudioPool);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].data, a);
    // Invalid frame types 12-14 drop the SDU; the 50th bad header in a row (counting the one
    // above) is reported.
    for (int i = 0; i < 48; ++i)
        sdu(audio, amr(12, 20, 0), 2 + i);
    EXPECT_TRUE(reports.seen.empty());
    sdu(audio, amr(13, 20, 0), 51);
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen[0], std::make_pair(0, KBTVTELS_MUX_WAR_BAD_AUDIO_HEADERS));
    EXPECT_TRUE(take(Mux2AvsAudioPool).empty());
}

TEST_F(Receive, SkewStoredBeforeTheFirstDataDelaysReceivedAudio)
{
    ASSERT_EQ(KBTVTELS_mux_setSkew(mux, 100), M4NO_ERROR);
    sdu(audio, amr(7, 31, 1));
    auto blocks = take(Mux2AvsAudioPool);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].stamp, 1000u + 700 + 100);
    // Applied once.
    sdu(audio, amr(7, 31, 1));
    EXPECT_EQ(take(Mux2AvsAudioPool)[0].stamp, 1800u);
}

TEST_F(Receive, Mpeg4HeadersAndTheirPictureFormOneFrameAndTheDecoderConfigurationIsTaken)
{
    ASSERT_EQ(KBTVTELS_mux_setVideoCodec(mux, 0, 0), M4NO_ERROR); // MPEG-4 in, no DSI signalled
    const Bytes vos = {0, 0, 1, 0xB0, 8, 0, 0, 1, 0x20, 0, 0xC4, 0x88};
    const Bytes gov = {0, 0, 1, 0xB3, 0x55, 0x66};
    const Bytes vop1 = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30};
    const Bytes cont = {0x44, 0x45, 0x46};
    const Bytes vop2 = {0, 0, 1, 0xB6, 0x50, 0x60};
    sdu(video, join({vos, gov, vop1}), 0);
    sdu(video, cont, 1);
    g_audio = 5040; // the audio clock moved
    sdu(video, vop2, 2);
    auto frames = take(Mux2AvsVideoPool);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, join({vos, gov, vop1, cont}));
    EXPECT_EQ(frames[0].stamp, 5000u);
    // The configuration is the bytes before the first GOV, offered for evaluation, and the
    // decoder started; the first frame is reported once.
    M4OSA_UInt8* dsi = nullptr;
    M4OSA_UInt32 length = 0;
    ASSERT_EQ(KBTVTELS_mux_getDSI(mux, &dsi, &length), M4NO_ERROR);
    EXPECT_EQ(Bytes(dsi, dsi + length), vos);
    const std::vector<std::pair<int, M4OSA_ERR>> expected = {{5, 0}, {6, 0}, {4, 1}};
    EXPECT_EQ(reports.seen, expected);
    // The next start commits the second picture, stamped with the moved audio clock.
    sdu(video, vop1, 3);
    frames = take(Mux2AvsVideoPool);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, vop2);
    EXPECT_EQ(frames[0].stamp, 5040u);
    EXPECT_EQ(frames[0].flag, 1);
}

TEST_F(Receive, AStillAudioClockIsCarriedOnByTheSystemClock)
{
    ASSERT_EQ(KBTVTELS_mux_setVideoCodec(mux, 1, 0), M4NO_ERROR); // H.263 in
    const Bytes pic = {0, 0, 0x80, 1, 2, 3};
    sdu(video, pic);
    g_system += 60; // 60 ms pass while the audio clock stands still
    sdu(video, pic);
    g_system += 20;
    sdu(video, pic);
    auto frames = take(Mux2AvsVideoPool);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].stamp, 5000u);
    EXPECT_EQ(frames[1].stamp, 5060u);
    EXPECT_EQ(frames[1].flag, 0);
    M4OSA_UInt32 mute = 0;
    ASSERT_EQ(KBTVTELS_mux_getAudioMuteTime(mux, &mute), M4NO_ERROR);
    EXPECT_EQ(mute, 80u);
}

TEST_F(Receive, AnOversizedFrameIsDroppedUntilTheNextStart)
{
    ASSERT_EQ(KBTVTELS_mux_setVideoCodec(mux, 1, 0), M4NO_ERROR);
    Bytes start(140, 0x33);
    start[0] = 0, start[1] = 0, start[2] = 0x80;
    const Bytes piece(140, 0x34);
    sdu(video, start);
    for (int i = 0; i < 20480 / 140 + 1; ++i)
        sdu(video, piece);
    // More than 20480 bytes gathered: the next piece drops the frame; later pieces go nowhere.
    sdu(video, piece);
    sdu(video, piece);
    const Bytes small = {0, 0, 0x81, 9};
    sdu(video, small);
    sdu(video, small);
    auto frames = take(Mux2AvsVideoPool);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, small);
    EXPECT_EQ(pools->PoolInfoTbl[Mux2AvsVideoPool].freeBytes, 40960u - 4);
}

TEST_F(Receive, DataOnAChannelThatIsNotOnOrAfterStopIsDropped)
{
    audio.stateMode = cmChannelStateModeOff;
    sdu(audio, amr(7, 31, 1));
    EXPECT_TRUE(take(Mux2AvsAudioPool).empty());
    audio.stateMode = cmChannelStateModeOn;
    ASSERT_EQ(KBTVTELS_mux_stop(mux), M4NO_ERROR);
    sdu(audio, amr(7, 31, 1));
    EXPECT_TRUE(take(Mux2AvsAudioPool).empty());
}

// Received MPEG-4 video goes to the recorder frame by frame once it is described: each access
// unit from its first GOV or VOP on, stamped with the frame's time; a frame that begins with
// its configuration headers gives the recording its decoder configuration first.
TEST_F(Receive, ReceivedVideoIsRecordedOnceDescribed)
{
    Recorder recorder;
    recorder.attach(mux);
    ASSERT_EQ(KBTVTELS_mux_setVideoCodec(mux, 0, 0), M4NO_ERROR);
    std::strcpy(reinterpret_cast<char*>(video.codecName), "genericVideoCapability");
    const Bytes vos = {0, 0, 1, 0xB0, 8, 0, 0, 1, 0x20, 0, 0xC4, 0x88};
    const Bytes gov = {0, 0, 1, 0xB3, 0x55, 0x66};
    const Bytes vop1 = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30};
    const Bytes vop2 = {0, 0, 1, 0xB6, 0x50, 0x60};
    // Not yet described: only the configuration reaches the recorder.
    sdu(video, join({vos, gov, vop1}));
    g_system += 40, g_audio += 40;
    sdu(video, vop2);
    ASSERT_EQ(recorder.infos.size(), 1u);
    EXPECT_FALSE(recorder.infos[0].audio);
    EXPECT_TRUE(recorder.infos[0].video);
    EXPECT_EQ(recorder.infos[0].config, vos);
    EXPECT_EQ(recorder.infos[0].flags, (Bytes{1, 0, 0, 0, 1}));
    EXPECT_TRUE(recorder.units.empty());

    KBTVTELS_RecVideoInfo described{144, 176, 0, nullptr, 0};
    ASSERT_EQ(KBTVTELS_mux_setVideoStreamDescriptors(mux, 513, &described, 1), M4NO_ERROR);
    g_system += 40, g_audio += 40;
    sdu(video, join({vos, gov, vop1})); // ends the VOP 2 frame
    g_system += 40, g_audio += 40;
    sdu(video, vop2); // ends the frame with headers
    ASSERT_EQ(recorder.units.size(), 2u);
    EXPECT_EQ(recorder.units[0].kind, 2u);
    EXPECT_EQ(recorder.units[0].data, vop2);
    EXPECT_EQ(recorder.units[0].cts, 5040u);
    EXPECT_EQ(recorder.units[0].dts, 5040u);
    EXPECT_EQ(recorder.units[0].attribute, 4);
    EXPECT_EQ(recorder.units[1].data, join({gov, vop1}));
    EXPECT_EQ(recorder.units[1].cts, 5080u);
    EXPECT_EQ(recorder.infos.size(), 2u);
    // The recording's first frame is reported once.
    EXPECT_EQ(
        std::count(reports.seen.begin(), reports.seen.end(), std::make_pair(3, M4OSA_ERR(0))), 1);
    // The pool got every ended frame all the same.
    EXPECT_EQ(take(Mux2AvsVideoPool).size(), 3u);
}

// A sender held to tiny SDUs cuts the start codes over several SDUs: the frames still come out
// whole, each from its own start code, in H.263 and MPEG-4 and for SDUs of 1, 2 and 5 bytes.
TEST_F(Receive, StartCodesCutOverSdusStillStartFrames)
{
    const Bytes h263[] = {{0, 0, 0x80, 1, 0, 0, 2}, {0, 0, 0x82, 0, 3}, {0, 0, 0x81, 4}};
    const Bytes mpeg4[]
        = {{0, 0, 1, 0xB6, 0, 0, 1, 0x20, 7}, {0, 0, 1, 0xB6, 0x40, 0, 0}, {0, 0, 1, 0xB6, 9}};
    for (M4OSA_UInt32 codec : {1u, 0u}) {
        for (size_t cut : {size_t(1), size_t(2), size_t(5)}) {
            SCOPED_TRACE(testing::Message() << "codec " << codec << ", SDUs of " << cut);
            TearDown();
            SetUp();
            ASSERT_EQ(KBTVTELS_mux_setVideoCodec(mux, codec, 0), M4NO_ERROR);
            const Bytes* frames = codec == 1 ? h263 : mpeg4;
            Bytes stream;
            for (int i = 0; i < 3; ++i)
                stream.insert(stream.end(), frames[i].begin(), frames[i].end());
            for (size_t at = 0; at < stream.size(); at += cut)
                sdu(video,
                    Bytes(stream.begin() + long(at),
                        stream.begin() + long(std::min(stream.size(), at + cut))));
            // The last frame is complete only when the next one starts.
            const auto got = take(Mux2AvsVideoPool);
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0].data, frames[0]);
            EXPECT_EQ(got[1].data, frames[1]);
        }
    }
}

TEST_F(Receive, H263PicturesAreRecordedWhole)
{
    Recorder recorder;
    recorder.attach(mux);
    ASSERT_EQ(KBTVTELS_mux_setVideoCodec(mux, 1, 0), M4NO_ERROR);
    std::strcpy(reinterpret_cast<char*>(video.codecName), "h263VideoCapability");
    KBTVTELS_RecVideoInfo described{96, 128, 0, nullptr, 0};
    ASSERT_EQ(KBTVTELS_mux_setVideoStreamDescriptors(mux, 514, &described, 1), M4NO_ERROR);
    const Bytes pic = {0, 0, 0x80, 1, 2, 3};
    sdu(video, pic);
    sdu(video, pic);
    ASSERT_EQ(recorder.units.size(), 1u);
    EXPECT_EQ(recorder.units[0].data, pic);
    EXPECT_TRUE(recorder.infos.empty());
}

// The peer's skew, applied to received AMR, holds the recording's audio back by as many 20 ms
// frames; less than one frame is not told.
TEST_F(Receive, SkewIsToldToTheRecorderInFrames)
{
    const struct {
        M4OSA_Int32 skew;
        M4OSA_Int32 frames; // -1: no record
    } cases[] = {{100, 5}, {59, 2}, {19, -1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.skew);
        Recorder recorder;
        recorder.attach(mux);
        ASSERT_EQ(KBTVTELS_mux_start(mux), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_mux_setSkew(mux, k.skew), M4NO_ERROR);
        sdu(audio, amr(7, 31, 1));
        sdu(audio, amr(7, 31, 1));
        if (k.frames < 0) {
            EXPECT_TRUE(recorder.infos.empty());
            continue;
        }
        ASSERT_EQ(recorder.infos.size(), 1u);
        EXPECT_EQ(recorder.infos[0].skewFrames, k.frames);
        EXPECT_FALSE(recorder.infos[0].audio);
        EXPECT_FALSE(recorder.infos[0].video);
        EXPECT_EQ(recorder.infos[0].flags, (Bytes{1, 0, 0, 1, 0}));
    }
}

TEST_F(Receive, DescribedStreamsAreHandedToTheRecorder)
{
    Recorder recorder;
    recorder.attach(mux);
    // A configuration longer than the description keeps is cut to 320 bytes.
    Bytes dsi(400, 0x5A);
    KBTVTELS_RecVideoInfo v{144, 176, 0, dsi.data(), 400};
    ASSERT_EQ(KBTVTELS_mux_setVideoStreamDescriptors(mux, 513, &v, 1), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_mux_setAVInfo(mux, 1), M4NO_ERROR);
    KBTVTELS_RecAudioInfo a{8000, 0, 1, nullptr, 0};
    ASSERT_EQ(KBTVTELS_mux_setAudioStreamDescriptors(mux, 259, &a, 1), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_mux_setAVInfo(mux, 1), M4NO_ERROR);
    ASSERT_EQ(recorder.infos.size(), 2u);
    EXPECT_FALSE(recorder.infos[0].audio);
    EXPECT_EQ(recorder.infos[0].flags, (Bytes{1, 0, 1, 1, 1}));
    EXPECT_EQ(recorder.infos[0].config, Bytes(320, 0x5A));
    EXPECT_TRUE(recorder.infos[1].audio);
    EXPECT_EQ(recorder.infos[1].flags, (Bytes{1, 1, 1, 1, 1}));
    EXPECT_EQ(recorder.infos[1].skewFrames, 0);
    EXPECT_EQ(mux->recVideoStream.streamKind, 2u);
    EXPECT_EQ(mux->recVideoStream.timeScale, 1000u);
    EXPECT_EQ(mux->recVideoInfo.frameRate, 10.0);
    EXPECT_EQ(mux->recAudioStream.streamKind, 1u);
    EXPECT_EQ(mux->recAudioStream.timeScale, 8000u);
    // A new call starts undescribed.
    ASSERT_EQ(KBTVTELS_mux_start(mux), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_mux_setAVInfo(mux, 1), M4NO_ERROR);
    EXPECT_EQ(recorder.infos.back().flags, (Bytes{1, 0, 0, 1, 0}));
}

TEST(MuxSettings, AudioDelayRemoteSduSizeAndSyncPatterns)
{
    KBTVTELS_mux_Context* mux = nullptr;
    KBTVTELS_mux_userParams p{};
    ASSERT_EQ(KBTVTELS_mux_init(&mux, &p, nullptr), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_mux_setAudioDelay(mux, 1999), M4NO_ERROR);
    EXPECT_EQ(mux->audioDelay, 1999u);
    EXPECT_EQ(KBTVTELS_mux_setAudioDelay(mux, 2000), KBTVTELS_MUX_WAR_AUDIO_DELAY);
    EXPECT_EQ(mux->audioDelay, 700u);
    ASSERT_EQ(KBTVTELS_mux_setRemoteSduSize(mux, 400), M4NO_ERROR);
    EXPECT_EQ(mux->remoteMaxSduSize, 140u);
    const struct {
        M4OSA_UInt32 level;
        Bytes pattern;
    } levels[] = {{0, {0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E}},
        {1, {0xE1, 0x4D, 0xE1, 0x4D, 0xE1, 0x4D, 0xE1}},
        {2, {0xE1, 0x4D, 0xE1, 0x4D, 0xE1, 0x4D, 0xE1}}, {3, {0xE1, 0x4D, 0, 0, 0, 0xE1, 0x4D}},
        {4, {0xE1, 0x4D, 0, 0, 0, 0, 0xE1}}, {5, {9, 9, 9, 9, 9, 9, 9}}};
    for (const auto& l : levels) {
        ASSERT_EQ(KBTVTELS_mux_setMuxLevel(mux, l.level), M4NO_ERROR);
        Bytes out(7, 9);
        ASSERT_EQ(KBTVTELS_mux_fillBufWithMuxSyncBytes(mux, out.data(), 7), M4NO_ERROR);
        EXPECT_EQ(out, l.pattern) << l.level;
    }
    EXPECT_EQ(KBTVTELS_mux_cleanUp(&mux), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_mux_cleanUp(&mux), KBTVTELS_MUX_ERR_CONTEXT);
}

} // namespace

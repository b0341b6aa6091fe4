// The H.223 reader and writer over real media pools: what the multiplexer put into the receive
// pools comes out as access units (video without a leading decoder configuration, a new valid
// configuration announced once and its unit handed out again), and what the encoders write
// reaches the transmit pools with the configuration in front of the first video unit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "KBTVTELS_H223R.h"
#include "KBTVTELS_H223W.h"
#include "KBTVTELS_avs_api.h"
#include "KBTVTELS_buffmgr.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_recorder.h"
#include "KBTVTELS_videoShells.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Trace.h"
#include "vol_writer.h"
#include "zjx/testing/log_capture.h"

namespace {

using Bytes = std::vector<M4OSA_UInt8>;

double gNow = 0;
double test_clock(M4OSA_Context) { return gNow; }

M4OSA_DataOption as_value(uintptr_t v) { return reinterpret_cast<M4OSA_DataOption>(v); }

Bytes picture(M4OSA_UInt8 code, size_t size, M4OSA_UInt8 fill)
{
    Bytes b(size, fill);
    b[0] = 0;
    b[1] = 0;
    b[2] = 1;
    b[3] = code;
    return b;
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Pools : ::testing::Test {
    KBTVTELS_BuffMgrContext* bm = nullptr;
    void SetUp() override
    {
        gNow = 1000;
        KBTVTELS_BuffMgrParams params{nullptr};
        ASSERT_EQ(KBTVTELS_buffmgr_init(&bm, &params), M4NO_ERROR);
    }
    void TearDown() override { EXPECT_EQ(KBTVTELS_buffmgr_cleanup(&bm), M4NO_ERROR); }

    // A block as the multiplexer commits it: time stamp, audio-clock flag, a third word.
    void put(KBTVTELS_POOL_NAME pool, const Bytes& bytes, M4OSA_UInt32 stamp, M4OSA_UInt8 aclk = 0,
        M4OSA_UInt32 third = 0)
    {
        M4OSA_UInt8* room = nullptr;
        ASSERT_EQ(KBTVTELS_buffmgr_productionReq(bm, pool, &room, M4OSA_UInt32(bytes.size())),
            M4NO_ERROR);
        std::memcpy(room, bytes.data(), bytes.size());
        M4OSA_UInt8 info[12] = {};
        std::memcpy(info, &stamp, 4);
        info[4] = aclk;
        std::memcpy(info + 8, &third, 4);
        ASSERT_EQ(KBTVTELS_buffmgr_productionDone(bm, pool, M4OSA_UInt32(bytes.size()), info),
            M4NO_ERROR);
    }
    Bytes take(KBTVTELS_POOL_NAME pool, M4OSA_UInt32* stamp = nullptr)
    {
        M4OSA_UInt8 *data = nullptr, *info = nullptr;
        M4OSA_UInt32 size = 0;
        if (KBTVTELS_buffmgr_consumeReq(bm, pool, &data, &size, &info) != M4NO_ERROR)
            return {};
        Bytes out(data, data + size);
        if (stamp)
            std::memcpy(stamp, info, 4);
        EXPECT_EQ(KBTVTELS_buffmgr_consumeDone(bm, pool), M4NO_ERROR);
        return out;
    }
};

struct Reader : Pools {
    M4OSA_Context r = nullptr;
    M4OSA_UInt8 dsi[323] = {};
    M4_StreamHandler* audio = nullptr;
    M4_StreamHandler* video = nullptr;
    M4_AccessUnit au{};

    void SetUp() override
    {
        Pools::SetUp();
        ASSERT_EQ(KBTVTELS_H223R_create(&r), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_BuffMgrContext, bm), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_ReaderClock,
                      reinterpret_cast<M4OSA_DataOption>(&test_clock)),
            M4NO_ERROR);
    }
    void TearDown() override
    {
        EXPECT_EQ(KBTVTELS_H223R_close(r), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_H223R_destroy(r), M4NO_ERROR);
        Pools::TearDown();
    }
    // Both streams configured and announced; the stored configuration is known.
    void start(M4OSA_UInt32 videoType, const Bytes& known = {})
    {
        if (!known.empty())
            std::memcpy(dsi, known.data(), known.size());
        ASSERT_EQ(KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_VideoDSIinfo, dsi), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_H223R_setOption(
                      r, KBTVTELS_kOptionID_VideoDSIinfoSize, as_value(known.size())),
            M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_AudioStreamType, as_value(2)),
            M4NO_ERROR);
        ASSERT_EQ(
            KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_VideoStreamType, as_value(videoType)),
            M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_H223R_open(r, nullptr), M4NO_ERROR);
        M4OSA_UInt32 family = 9;
        ASSERT_EQ(KBTVTELS_H223R_getNextStreamHandler(r, &family, &audio), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_H223R_getNextStreamHandler(r, &family, &video), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_H223R_fillAuStruct(r, video, &au), M4NO_ERROR);
    }
    Bytes unit() const { return Bytes(au.m_dataAddress, au.m_dataAddress + au.m_size); }
    M4OSA_UInt32 get(M4OSA_UInt32 option, M4OSA_UInt32 in = 0)
    {
        M4OSA_UInt32 v = in;
        (void)KBTVTELS_H223R_getOption(r, option, &v);
        return v;
    }
};

TEST_F(Reader, StreamHandlersAudioThenVideoThenNoMoreAndAgainAfterOpen)
{
    ASSERT_EQ(
        KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_VideoResolution, as_value(2)), M4NO_ERROR);
    start(M4DA_StreamTypeVideoH263);
    EXPECT_EQ(audio->m_streamType, 2u);
    EXPECT_EQ(audio->m_streamId, 0u);
    const auto* a = reinterpret_cast<M4_AudioStreamHandler*>(audio);
    EXPECT_EQ(a->m_samplingFrequency, 8000u);
    EXPECT_EQ(a->m_nbChannels, 1u);
    EXPECT_EQ(video->m_streamType, 1u);
    EXPECT_EQ(video->m_streamId, 1u);
    EXPECT_EQ(video->m_maxAUSize, 20480u);
    const auto* v = reinterpret_cast<M4_VideoStreamHandler*>(video);
    EXPECT_EQ(v->m_videoWidth, 128u);
    EXPECT_EQ(v->m_videoHeight, 96u);
    EXPECT_EQ(video->m_pDecoderSpecificInfo, nullptr);

    M4OSA_UInt32 family = 0;
    M4_StreamHandler* h = nullptr;
    EXPECT_EQ(KBTVTELS_H223R_getNextStreamHandler(r, &family, &h), M4WAR_NO_MORE_STREAM);
    ASSERT_EQ(KBTVTELS_H223R_open(r, nullptr), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_H223R_getNextStreamHandler(r, &family, &h), M4NO_ERROR);
    EXPECT_EQ(family, M4OSA_UInt32(M4READER_kMediaFamilyAudio));
    ASSERT_EQ(KBTVTELS_H223R_getNextStreamHandler(r, &family, &h), M4NO_ERROR);
    EXPECT_EQ(family, M4OSA_UInt32(M4READER_kMediaFamilyVideo));
    EXPECT_EQ(KBTVTELS_H223R_getNextStreamHandler(r, &family, &h), M4WAR_NO_MORE_STREAM);
}

// What the decoder gets of a received MPEG-4 unit: the leading configuration removed, whether
// it is the known one, one the decoder does not take, or too long to be one.
TEST_F(Reader, Mpeg4UnitsLoseTheirLeadingConfiguration)
{
    const Bytes qcif = vol(VolFields{});
    VolFields big;
    big.width = 352;
    big.height = 288;
    Bytes tooLong = qcif;
    tooLong.resize(330, 0xFF);
    const Bytes vop = picture(0xB6, 40, 0x5A);
    const Bytes gov = picture(0xB3, 12, 0x11);
    const struct {
        const char* name;
        Bytes in, out;
    } cases[] = {
        {"known configuration", cat(qcif, vop), vop},
        {"CIF configuration ignored", cat(vol(big), vop), vop},
        {"configuration over 320 bytes ignored", cat(tooLong, gov), gov},
        {"plain picture", vop, vop},
        {"bytes before the picture", cat(Bytes{1, 2, 3}, vop), vop},
        {"no picture start code", Bytes{9, 8, 7, 6, 5, 4, 3}, Bytes{5, 4, 3}},
    };
    start(M4DA_StreamTypeVideoMpeg4, qcif);
    M4OSA_UInt32 stamp = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(Mux2AvsVideoPool, c.in, stamp, 1, 77);
        ASSERT_EQ(KBTVTELS_H223R_getNextAu(r, video, &au), M4NO_ERROR);
        EXPECT_EQ(unit(), c.out);
        EXPECT_EQ(au.m_CTS, double(stamp));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(au.m_dataAddress) % 32, 0u);
        EXPECT_EQ(get(KBTVTELS_kOptionID_NewDSIFound), 0u);
        EXPECT_EQ(get(KBTVTELS_kOptionID_VideoFrameInfo), 77u);
        EXPECT_EQ(get(KBTVTELS_kOptionID_VideoDSIinfoSize), qcif.size());
        stamp += 67;
    }
    EXPECT_EQ(KBTVTELS_H223R_getNextAu(r, video, &au), M4WAR_NO_DATA_YET);
}

TEST_F(Reader, NewValidConfigurationIsAnnouncedOnceAndItsUnitHandedOutAgain)
{
    VolFields sqcifFields;
    sqcifFields.width = 128;
    sqcifFields.height = 96;
    const Bytes qcif = vol(VolFields{}), sqcif = vol(sqcifFields);
    const Bytes vop = picture(0xB6, 25, 0x33);
    start(M4DA_StreamTypeVideoMpeg4, qcif);
    put(Mux2AvsVideoPool, cat(sqcif, vop), 900);
    put(Mux2AvsVideoPool, picture(0xB6, 10, 0x44), 967);

    EXPECT_EQ(KBTVTELS_H223R_getNextAu(r, video, &au), M4WAR_NO_DATA_YET);
    EXPECT_EQ(get(KBTVTELS_kOptionID_VideoDSIinfoSize), sqcif.size());
    EXPECT_EQ(Bytes(dsi, dsi + sqcif.size()), sqcif);
    EXPECT_EQ(get(KBTVTELS_kOptionID_NewDSIFound), 1u);
    EXPECT_EQ(get(KBTVTELS_kOptionID_NewDSIFound), 0u);
    // The video handler comes again with the new configuration.
    M4OSA_UInt32 family = 9;
    M4_StreamHandler* h = nullptr;
    ASSERT_EQ(KBTVTELS_H223R_getNextStreamHandler(r, &family, &h), M4NO_ERROR);
    EXPECT_EQ(family, M4OSA_UInt32(M4READER_kMediaFamilyVideo));
    EXPECT_EQ(h->m_decoderSpecificInfoSize, sqcif.size());

    ASSERT_EQ(KBTVTELS_H223R_getNextAu(r, video, &au), M4NO_ERROR);
    EXPECT_EQ(unit(), vop);
    EXPECT_EQ(au.m_CTS, 900.0);
    ASSERT_EQ(KBTVTELS_H223R_getNextAu(r, video, &au), M4NO_ERROR);
    EXPECT_EQ(unit(), picture(0xB6, 10, 0x44));
    EXPECT_EQ(au.m_CTS, 967.0);
}

TEST_F(Reader, OversizedVideoUnitIsCutAndH263IsLeftWhole)
{
    start(M4DA_StreamTypeVideoH263);
    Bytes big = picture(0x80, 30000, 0x21);
    big[29999] = 0xEE;
    put(Mux2AvsVideoPool, big, 10);
    ASSERT_EQ(KBTVTELS_H223R_getNextAu(r, video, &au), M4NO_ERROR);
    EXPECT_EQ(au.m_size, 20480u);
    EXPECT_EQ(unit(), Bytes(big.begin(), big.begin() + 20480));
    // An H.263 unit that happens to start like a configuration is not searched.
    const Bytes lookalike = cat(vol(VolFields{}), picture(0xB6, 8, 1));
    put(Mux2AvsVideoPool, lookalike, 20);
    ASSERT_EQ(KBTVTELS_H223R_getNextAu(r, video, &au), M4NO_ERROR);
    EXPECT_EQ(unit(), lookalike);
}

// Audio units come in order with their due times; each pool block is given back when the next
// is taken, and the bit rate follows the frame types (a frame without speech keeps the last one).
TEST_F(Reader, AudioUnitsInOrderWithTheirBitRate)
{
    start(M4DA_StreamTypeVideoH263);
    ASSERT_EQ(KBTVTELS_H223R_fillAuStruct(r, audio, &au), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_H223R_getNextAu(r, audio, &au), M4WAR_NO_DATA_YET);

    put(Mux2AvsAudioPool, Bytes(6, 0x0F), 100, 0, 5); // no data: no rate yet, so 12.2
    put(Mux2AvsAudioPool, Bytes(13, 0x00), 120, 0, 6);
    put(Mux2AvsAudioPool, Bytes(6, 0x0F), 140, 0, 7);
    put(Mux2AvsAudioPool, Bytes(31, 0x07), 160, 0, 8);
    EXPECT_EQ(get(KBTVTELS_kOptionID_DataAvailable, 0), 4u);
    EXPECT_EQ(get(KBTVTELS_kOptionID_AudioDataAvailable, 130), 2u);
    EXPECT_EQ(get(KBTVTELS_kOptionID_DataAvailable, 1), 0u);

    const struct {
        M4OSA_UInt32 size, due, rate, info;
    } expected[] = {{6, 100, 12200, 5}, {13, 120, 4750, 6}, {6, 140, 4750, 7}, {31, 160, 12200, 8}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.due);
        ASSERT_EQ(KBTVTELS_H223R_getNextAu(r, audio, &au), M4NO_ERROR);
        EXPECT_EQ(au.m_size, e.size);
        EXPECT_EQ(au.m_DTS, double(e.due));
        EXPECT_EQ(get(M4READER_kOptionID_Bitrate), e.rate);
        EXPECT_EQ(get(KBTVTELS_kOptionID_AudioFrameInfo), e.info);
    }
    EXPECT_EQ(KBTVTELS_H223R_getNextAu(r, audio, &au), M4WAR_NO_DATA_YET);
    // Every block went back: the pool takes a block as large as its whole area again.
    M4OSA_UInt8* room = nullptr;
    EXPECT_EQ(KBTVTELS_buffmgr_productionReq(bm, Mux2AvsAudioPool, &room, 8000), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_buffmgr_productionDone(bm, Mux2AvsAudioPool, 0, nullptr), M4NO_ERROR);
}

TEST_F(Reader, RefusesUnknownStreamsAndOptions)
{
    start(M4DA_StreamTypeVideoMpeg4);
    M4_StreamHandler bogus = *video;
    bogus.m_streamId = 1;
    ASSERT_EQ(
        KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_VideoStreamType, as_value(7)), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_H223R_getNextAu(r, &bogus, &au), M4ERR_BAD_STREAM_ID);
    EXPECT_EQ(KBTVTELS_H223R_fillAuStruct(r, &bogus, &au), M4ERR_BAD_STREAM_ID);
    M4OSA_UInt32 v = 0;
    EXPECT_EQ(KBTVTELS_H223R_getOption(r, M4READER_kOptionID_Duration, &v), M4ERR_BAD_OPTION_ID);
    EXPECT_EQ(KBTVTELS_H223R_getOption(r, 0x12345678, &v), M4ERR_BAD_OPTION_ID);
    EXPECT_EQ(KBTVTELS_H223R_setOption(r, KBTVTELS_kOptionID_VideoFrameRate, as_value(1)),
        M4ERR_NOT_SETTABLE);
    EXPECT_EQ(
        KBTVTELS_H223R_setOption(r, M4READER_kOptionID_Bitrate, as_value(1)), M4ERR_BAD_OPTION_ID);
}

TEST(ReaderTables, SlotsAndMediaType)
{
    M4OSA_UInt32 type = 0;
    M4READER_GlobalInterface* g = nullptr;
    M4READER_DataInterface* d = nullptr;
    ASSERT_EQ(KBTVTELS_H223R_getInterfaces(&type, &g, &d), M4NO_ERROR);
    EXPECT_EQ(type, 15u);
    EXPECT_EQ(g->m_pFctGetNextStreamHandler, &KBTVTELS_H223R_getNextStreamHandler);
    EXPECT_EQ(g->m_pFctReset, &KBTVTELS_H223R_reset);
    EXPECT_EQ(g->m_pFctJump, nullptr);
    EXPECT_EQ(d->m_pFctGetNextAu, &KBTVTELS_H223R_getNextAu);
    EXPECT_EQ(d->m_readerContext, nullptr);
    M4OSA_free(g);
    M4OSA_free(d);
}

struct Writer : Pools {
    M4OSA_Context w = nullptr;
    Bytes config = vol(VolFields{});
    M4WRITER_VideoStreamInfo info{144, 176, 15.0, nullptr, 0};
    M4WRITER_StreamDescription video{}, audio{};
    void SetUp() override
    {
        Pools::SetUp();
        ASSERT_EQ(KBTVTELS_H223W_openWrite(&w, nullptr, bm, nullptr, nullptr), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_H223W_setOption(w, KBTVTELS_kOptionID_WriterClock,
                      reinterpret_cast<M4OSA_DataOption>(&test_clock)),
            M4NO_ERROR);
    }
    void TearDown() override
    {
        EXPECT_EQ(KBTVTELS_H223W_closeWrite(w), M4NO_ERROR);
        Pools::TearDown();
    }
    void add_video(M4OSA_UInt32 type, const Bytes& dsi)
    {
        config = dsi;
        info.Header = config.empty() ? nullptr : config.data();
        info.HeaderSize = M4OSA_UInt32(config.size());
        video.streamType = type;
        video.decoderSpecificInfo = &info;
        ASSERT_EQ(KBTVTELS_H223W_addStream(w, &video), M4NO_ERROR);
        EXPECT_EQ(video.streamID, 2u);
        EXPECT_EQ(video.decoderSpecificInfoSize, config.size());
    }
    // An encoder's unit: start, fill, commit.
    M4OSA_ERR encode(
        M4OSA_UInt32 stream, const Bytes& bytes, M4OSA_UInt32 dts, M4OSA_UInt8** where = nullptr)
    {
        M4WRITER_AccessUnit unit{};
        const M4OSA_ERR e = KBTVTELS_H223W_startAU(w, stream, &unit);
        if (e != M4NO_ERROR)
            return e;
        EXPECT_GE(unit.size, bytes.size());
        std::memcpy(unit.dataAddress, bytes.data(), bytes.size());
        if (where)
            *where = unit.dataAddress;
        unit.size = M4OSA_UInt32(bytes.size());
        unit.CTS = unit.DTS = dts;
        return KBTVTELS_H223W_processAU(w, stream, &unit);
    }
    M4OSA_UInt8 flag(M4OSA_UInt32 option)
    {
        M4OSA_UInt8 v = 0xAA;
        EXPECT_EQ(KBTVTELS_H223W_getOption(w, option, &v), M4NO_ERROR);
        return v;
    }
};

TEST_F(Writer, FirstVideoUnitCarriesTheConfigurationThenUnitsGoStraightIntoThePool)
{
    add_video(M4SYS_kMPEG_4, vol(VolFields{}));
    const Bytes first = picture(0xB6, 300, 0x10), second = picture(0xB6, 120, 0x20);
    M4OSA_UInt8* where = nullptr;
    ASSERT_EQ(encode(2, first, 66, &where), M4NO_ERROR);
    ASSERT_EQ(encode(2, second, 133, &where), M4NO_ERROR);
    // The second unit was encoded in pool space.
    EXPECT_GE(where, bm->PoolInfoTbl[Avs2MuxVideoPool].poolStartAddress);
    EXPECT_LT(where, bm->PoolInfoTbl[Avs2MuxVideoPool].poolEndAddress);

    M4OSA_UInt32 stamp = 0;
    EXPECT_EQ(take(Avs2MuxVideoPool, &stamp), cat(config, first));
    EXPECT_EQ(stamp, 66u);
    EXPECT_EQ(take(Avs2MuxVideoPool, &stamp), second);
    EXPECT_EQ(stamp, 133u);
    M4OSA_UInt32 bytes = 0;
    ASSERT_EQ(KBTVTELS_H223W_getOption(w, M4WRITER_kFileSize, &bytes), M4NO_ERROR);
    EXPECT_EQ(bytes, config.size() + first.size() + second.size());
}

TEST_F(Writer, H263FirstUnitIsCommittedUnchanged)
{
    add_video(M4SYS_kH263, {});
    const Bytes first = picture(0x80, 200, 0x10);
    ASSERT_EQ(encode(2, first, 0), M4NO_ERROR);
    EXPECT_EQ(take(Avs2MuxVideoPool), first);
}

// A full video pool never fails the encoder: the unit goes to the writer's own buffer and is
// copied in at commit, or dropped with a lasting intra-frame request when there is still no room.
TEST_F(Writer, FullVideoPoolUsesTheOwnBufferOrDropsWithAnIntraRequest)
{
    add_video(M4SYS_kH263, {});
    ASSERT_EQ(encode(2, picture(0x80, 100, 1), 0), M4NO_ERROR); // the configuration slot
    // Fill the pool so that the next 20480-byte reservation fails.
    put(Avs2MuxVideoPool, Bytes(20000, 0x77), 1);
    put(Avs2MuxVideoPool, Bytes(8000, 0x78), 2);
    M4WRITER_AccessUnit unit{};
    ASSERT_EQ(KBTVTELS_H223W_startAU(w, 2, &unit), M4NO_ERROR);
    EXPECT_EQ(flag(KBTVTELS_kOptionID_ProdReqFailedorNot), 1);
    EXPECT_EQ(flag(KBTVTELS_kOptionID_ProdReqFailedorNot), 0);
    // Room at commit: copied into the pool.
    const Bytes small = picture(0x80, 500, 0x42);
    std::memcpy(unit.dataAddress, small.data(), small.size());
    unit.size = M4OSA_UInt32(small.size());
    unit.DTS = 200;
    ASSERT_EQ(KBTVTELS_H223W_processAU(w, 2, &unit), M4NO_ERROR);
    EXPECT_EQ(flag(KBTVTELS_kOptionID_RequestIntraFrame), 0);

    // No room at either moment: dropped, and the request stays.
    ASSERT_EQ(KBTVTELS_H223W_startAU(w, 2, &unit), M4NO_ERROR);
    std::memset(unit.dataAddress, 0x55, 15000);
    unit.size = 15000;
    ASSERT_EQ(KBTVTELS_H223W_processAU(w, 2, &unit), M4NO_ERROR);
    EXPECT_EQ(flag(KBTVTELS_kOptionID_RequestIntraFrame), 1);
    EXPECT_EQ(flag(KBTVTELS_kOptionID_RequestIntraFrame), 1);

    EXPECT_EQ(take(Avs2MuxVideoPool), picture(0x80, 100, 1));
    EXPECT_EQ(take(Avs2MuxVideoPool), Bytes(20000, 0x77));
    EXPECT_EQ(take(Avs2MuxVideoPool), Bytes(8000, 0x78));
    EXPECT_EQ(take(Avs2MuxVideoPool), small);
    EXPECT_TRUE(take(Avs2MuxVideoPool).empty());
}

TEST_F(Writer, AudioUnitsAndAFullAudioPool)
{
    audio.streamType = M4SYS_kAMR;
    ASSERT_EQ(KBTVTELS_H223W_addStream(w, &audio), M4NO_ERROR);
    EXPECT_EQ(audio.streamID, 1u);
    const Bytes frame(32, 0x3C);
    ASSERT_EQ(encode(1, frame, 20), M4NO_ERROR);
    M4OSA_UInt32 stamp = 0;
    EXPECT_EQ(take(Avs2MuxAudioPool, &stamp), frame);
    EXPECT_EQ(stamp, 20u);
    put(Avs2MuxAudioPool, Bytes(8000, 1), 1);
    EXPECT_EQ(encode(1, frame, 40), KBTVTELS_H223W_ERR_AUDIO_PRODUCTION);
}

TEST_F(Writer, StreamsAndOptionsRefused)
{
    M4WRITER_StreamDescription other{};
    other.streamType = 999;
    EXPECT_EQ(KBTVTELS_H223W_addStream(w, &other), M4WRITER_H223_ERR_UNSUPPORTED_STREAM_TYPE);
    M4WRITER_AccessUnit unit{};
    EXPECT_EQ(KBTVTELS_H223W_startAU(w, 2, &unit), M4ERR_BAD_STREAM_ID);
    EXPECT_EQ(KBTVTELS_H223W_processAU(w, 2, &unit), M4ERR_BAD_STREAM_ID);
    EXPECT_EQ(KBTVTELS_H223W_startAU(w, 1, &unit), M4ERR_BAD_STREAM_ID);

    add_video(M4SYS_kH263, {});
    M4WRITER_StreamIDValue all{0, 9000};
    EXPECT_EQ(KBTVTELS_H223W_setOption(w, M4WRITER_kMaxAUSize, &all), M4NO_ERROR);
    M4WRITER_StreamIDValue v{2, 0}, a{1, 0}, s0{0, 0};
    ASSERT_EQ(KBTVTELS_H223W_getOption(w, M4WRITER_kMaxAUSize, &v), M4NO_ERROR);
    EXPECT_EQ(v.value, 9000u);
    EXPECT_EQ(KBTVTELS_H223W_getOption(w, M4WRITER_kMaxAUSize, &a), M4ERR_BAD_STREAM_ID);
    ASSERT_EQ(KBTVTELS_H223W_getOption(w, M4WRITER_kMaxAUSize, &s0), M4NO_ERROR);
    EXPECT_EQ(s0.value, 20480u);
    M4WRITER_StreamIDValue audioOnly{1, 10};
    EXPECT_EQ(
        KBTVTELS_H223W_setOption(w, M4WRITER_kMaxChunckSize, &audioOnly), M4ERR_BAD_STREAM_ID);
    M4OSA_UInt32 size = 0;
    EXPECT_EQ(KBTVTELS_H223W_setOption(w, M4WRITER_kFileSize, &size), M4ERR_READ_ONLY);
    EXPECT_EQ(KBTVTELS_H223W_setOption(w, M4WRITER_kEmbeddedString, nullptr), M4ERR_BAD_OPTION_ID);
    EXPECT_EQ(KBTVTELS_H223W_getOption(w, 0x1234, &size), M4ERR_BAD_OPTION_ID);
}

} // namespace

namespace {

// The subsystem opens its writer and reader over the buffer manager while a call's media is
// prepared, gives the decoders their streams from the reader, and closes both when it is reset.
TEST_F(Pools, SubsystemOpensItsReaderAndWriterForTheCall)
{
    KBTVTELS_AvsUserParams params{nullptr, bm, test_clock, test_clock, 0, 2, 0};
    KBTVTELS_AvsContext* avs = nullptr;
    ASSERT_EQ(KBTVTELS_avs_init(&avs, &params, nullptr), M4NO_ERROR);
    EXPECT_EQ(avs->readerStatus | avs->writerStatus, 0u);
    ASSERT_EQ(KBTVTELS_avs_prepare(avs), M4AVS_IO_PENDING);
    for (int tick = 0; tick < 3 && avs->state != 2; ++tick)
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    ASSERT_EQ(avs->state, 2);
    EXPECT_EQ(avs->readerStatus & avs->writerStatus, 1u);

    KBTVTELS_AvsAudioDecParams audio{0x01, {0, 0}, 1, 0, 12200};
    ASSERT_EQ(KBTVTELS_avs_startAudioDecoder(avs, &audio), M4NO_ERROR);
    ASSERT_NE(avs->audioStreamHandler, nullptr);
    EXPECT_EQ(avs->audioStreamHandler->m_streamType, 2u);
    // The received audio's bit rate is the rate of the last frame handed out (an IF2 frame of
    // type 0 is 4.75 kbit/s).
    put(Mux2AvsAudioPool, Bytes(13, 0x00), 40);
    M4_AccessUnit audioUnit{};
    ASSERT_EQ(avs->activeReader->m_pFctFillAuStruct(
                  avs->readerData->m_readerContext, avs->audioStreamHandler, &audioUnit),
        M4NO_ERROR);
    ASSERT_EQ(avs->readerData->m_pFctGetNextAu(
                  avs->readerData->m_readerContext, avs->audioStreamHandler, &audioUnit),
        M4NO_ERROR);
    M4OSA_UInt32 rxRate = 0;
    ASSERT_EQ(KBTVTELS_avs_getRxAudioBitrate(avs, &rxRate), M4NO_ERROR);
    EXPECT_EQ(rxRate, 4750u);
    Bytes config = vol(VolFields{});
    KBTVTELS_AvsVideoDecParams video{0x10, config.data(), M4OSA_UInt32(config.size()), 0, 0, 0};
    ASSERT_EQ(KBTVTELS_avs_startVideoDecoder(avs, &video), M4NO_ERROR);
    ASSERT_NE(avs->videoStreamHandler, nullptr);
    EXPECT_EQ(avs->videoStreamHandler->m_streamType, 0u);
    EXPECT_EQ(avs->videoStreamHandler->m_decoderSpecificInfoSize, config.size());

    // A received picture led by the negotiated configuration reaches the decoder without it.
    const Bytes vop = picture(0xB6, 30, 0x61);
    put(Mux2AvsVideoPool, cat(config, vop), 400);
    M4_AccessUnit au{};
    M4OSA_Context reader = avs->readerData->m_readerContext;
    ASSERT_EQ(
        avs->activeReader->m_pFctFillAuStruct(reader, avs->videoStreamHandler, &au), M4NO_ERROR);
    ASSERT_EQ(avs->readerData->m_pFctGetNextAu(reader, avs->videoStreamHandler, &au), M4NO_ERROR);
    EXPECT_EQ(Bytes(au.m_dataAddress, au.m_dataAddress + au.m_size), vop);

    // The reset waits for the media thread to have seen it before the decoders, the reader and
    // the writer go; then it completes.
    ASSERT_EQ(KBTVTELS_avs_reset(avs), M4AVS_IO_PENDING);
    for (int tick = 0; tick < 5; ++tick)
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    EXPECT_EQ(avs->state, 8);
    EXPECT_EQ(avs->readerStatus & avs->writerStatus, 1u);
    ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    for (int tick = 0; tick < 3 && avs->state != 0; ++tick)
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    EXPECT_EQ(avs->state, 0);
    EXPECT_EQ(avs->readerStatus | avs->writerStatus, 0u);
    EXPECT_EQ(avs->readerData->m_readerContext, nullptr);
    EXPECT_EQ(KBTVTELS_avs_cleanUp(&avs), M4NO_ERROR);
}

} // namespace

namespace {

// What the subsystem's callbacks saw, and whether the display update resumes decoding at once
// as the application does.
struct Updates {
    KBTVTELS_AvsContext* avs = nullptr;
    int begun = 0, firstFrames = 0;
    bool resumeAtOnce = false;
};
Updates gUpdates;

M4OSA_ERR begin_update(M4OSA_Context, M4OSA_ERR)
{
    ++gUpdates.begun;
    if (gUpdates.resumeAtOnce)
        EXPECT_EQ(KBTVTELS_avs_resumeVideoDecoding(gUpdates.avs), M4NO_ERROR);
    return M4NO_ERROR;
}
M4OSA_ERR first_frame(M4OSA_Context, M4OSA_ERR)
{
    ++gUpdates.firstFrames;
    return M4NO_ERROR;
}

// A display that counts the pictures shown.
struct Display {
    M4OSA_UInt8 pixels[176 * 144 * 2];
    M4VIFI_ImagePlane plane{176, 144, 0, 352, pixels};
    int shown = 0;
};
Display gDisplay;
M4OSA_ERR display_begin(M4OSA_Context, M4VIFI_ImagePlane** planes)
{
    *planes = &gDisplay.plane;
    return M4NO_ERROR;
}
M4OSA_ERR display_end(M4OSA_Context, M4OSA_UInt8 skip)
{
    gDisplay.shown += skip ? 0 : 1;
    return M4NO_ERROR;
}
M4OSA_ERR display_filter(M4OSA_Void*, const M4VIFI_ImagePlane*, M4VIFI_ImagePlane*)
{
    return M4NO_ERROR;
}
M4OSA_ERR display_set_filter(M4OSA_Context, M4VP_OutputFilter, M4OSA_Void*) { return M4NO_ERROR; }
M4OSA_ERR display_get_filter(M4OSA_Context, M4VP_OutputFilter* filter, M4OSA_Void** data)
{
    *filter = display_filter;
    if (data)
        *data = nullptr;
    return M4NO_ERROR;
}

// An MPEG-4 encoder's configuration and its first (intra) unit for a QCIF scene at a frame
// rate selector: encoders at other rates write other configurations.
std::pair<Bytes, Bytes> mpeg4_stream(M4OSA_UInt32 rate)
{
    static Bytes unit;
    unit.clear();
    M4OSA_UInt32 type = 0;
    M4ENCODER_GlobalInterface* enc = nullptr;
    EXPECT_EQ(KBTVTELS_M4MP4E_MPEG4_getInterfaces(&type, &enc), M4NO_ERROR);
    static M4OSA_UInt8 room[20480];
    M4WRITER_DataInterface writer{[](M4OSA_Context, M4OSA_UInt32, M4WRITER_AccessUnit* u) {
                                      u->dataAddress = room;
                                      u->size = sizeof room;
                                      return M4NO_ERROR;
                                  },
        [](M4OSA_Context, M4OSA_UInt32, M4WRITER_AccessUnit* u) {
            unit.assign(u->dataAddress, u->dataAddress + u->size);
            return M4NO_ERROR;
        },
        nullptr};
    M4WRITER_AccessUnit au{};
    KBTVTELS_M4MP4E_Params params{KBTVTELS_VIDEO_MPEG4, 176, 144, 64000, rate, 10, 10};
    KBTVTELS_M4MP4E_Header* header = nullptr;
    M4OSA_Context e = nullptr;
    EXPECT_EQ(enc->pFctCreate(&e, &writer, &au, &params, &header, nullptr, nullptr), M4NO_ERROR);
    Bytes config(header->pBuf, header->pBuf + header->Size);
    Bytes y(176 * 144 * 3 / 2);
    for (size_t i = 0; i < 176 * 144; ++i)
        y[i] = M4OSA_UInt8(i % 176 + i / 176);
    std::memset(y.data() + 176 * 144, 128, 176 * 144 / 2);
    M4VIFI_ImagePlane planes[3] = {{176, 144, 0, 176, y.data()},
        {88, 72, 0, 88, y.data() + 176 * 144}, {88, 72, 0, 88, y.data() + 176 * 144 * 5 / 4}};
    EXPECT_EQ(enc->pFctEncode(e, planes, 0.0, 0), M4NO_ERROR);
    EXPECT_EQ(enc->pFctDestroy(e), M4NO_ERROR);
    M4OSA_free(enc);
    return {config, unit};
}

// The start of the received video keeps the negotiated configuration as it was negotiated,
// also when it turns out to be an H.263 short header (decoded as H.263 without a
// configuration), and takes the receive mode asked for whether or not the decoder starts.
TEST_F(Pools, VideoDecoderStartKeepsTheNegotiatedConfigurationAndTheReceiveMode)
{
    KBTVTELS_AvsCallbackTable table{};
    KBTVTELS_AvsUserParams params{nullptr, bm, test_clock, test_clock, 0, 2, 0};
    KBTVTELS_AvsContext* avs = nullptr;
    ASSERT_EQ(KBTVTELS_avs_init(&avs, &params, &table), M4NO_ERROR);
    static M4VP_Interface display{
        display_begin, display_end, display_set_filter, display_get_filter};
    ASSERT_EQ(KBTVTELS_avs_setVideoPresenterContext(avs, &gDisplay, &display), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_avs_prepare(avs), M4AVS_IO_PENDING);
    for (int tick = 0; tick < 3 && avs->state != 2; ++tick)
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    ASSERT_EQ(avs->state, 2);
    // A video object start code running into a short-header picture start.
    const Bytes shortHeader{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x02, 0x0A};
    KBTVTELS_AvsVideoDecParams video{0x10, const_cast<M4OSA_UInt8*>(shortHeader.data()),
        M4OSA_UInt32(shortHeader.size()), 0, 0, 0};
    ASSERT_EQ(KBTVTELS_avs_startVideoDecoder(avs, &video), M4NO_ERROR);
    EXPECT_EQ(avs->shortVideoHeader, 1);
    EXPECT_EQ(avs->videoDecoder.codec, 1u) << "decoded as H.263";
    EXPECT_EQ(avs->videoDecoder.decoderConfigSize, 0u);
    EXPECT_EQ(Bytes(avs->savedDsi, avs->savedDsi + avs->savedDsiSize), shortHeader);
    EXPECT_EQ(avs->rxMode & 0x10, 0x10u);
    ASSERT_EQ(KBTVTELS_avs_reset(avs), M4AVS_IO_PENDING);
    for (int tick = 0; tick < 4 && avs->state != 0; ++tick) {
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    }
    ASSERT_EQ(KBTVTELS_avs_prepare(avs), M4AVS_IO_PENDING);
    for (int tick = 0; tick < 3 && avs->state != 2; ++tick)
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    ASSERT_EQ(avs->state, 2);
    // A decode format the subsystem does not know: the start fails, the mode is taken.
    avs->rxMode = avs->requestedRxMode = 0;
    KBTVTELS_AvsVideoDecParams unknown{0x10, nullptr, 0, 0, 5, 0};
    EXPECT_TRUE(M4OSA_ERR_IS_ERROR(KBTVTELS_avs_startVideoDecoder(avs, &unknown)));
    EXPECT_EQ(avs->rxMode & 0x10, 0x10u);
    EXPECT_EQ(avs->requestedRxMode, avs->rxMode);
    ASSERT_EQ(KBTVTELS_avs_reset(avs), M4AVS_IO_PENDING);
    for (int tick = 0; tick < 4 && avs->state != 0; ++tick) {
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    }
    EXPECT_EQ(KBTVTELS_avs_cleanUp(&avs), M4NO_ERROR);
}

// A new configuration sent in-band by the remote: the subsystem makes a replacement decoder,
// stops decoding and tells the application; nothing is decoded until the application resumes,
// then the held picture is decoded with the new decoder. The negotiated configuration is kept
// apart from the one the reader works on.
TEST_F(Pools, NewInBandConfigurationWaitsForTheApplicationBeforeDecodingGoesOn)
{
    for (bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "resumed from the callback" : "resumed later");
        gUpdates = Updates{};
        gUpdates.resumeAtOnce = atOnce;
        KBTVTELS_AvsCallbackTable table{};
        table.beginVidDecodeUpdate = begin_update;
        table.firstVideoFrameReceived = first_frame;
        KBTVTELS_AvsUserParams params{nullptr, bm, test_clock, test_clock, 0, 2, 0};
        KBTVTELS_AvsContext* avs = nullptr;
        ASSERT_EQ(KBTVTELS_avs_init(&avs, &params, &table), M4NO_ERROR);
        gUpdates.avs = avs;
        gDisplay.shown = 0;
        static M4VP_Interface display{
            display_begin, display_end, display_set_filter, display_get_filter};
        ASSERT_EQ(KBTVTELS_avs_setVideoPresenterContext(avs, &gDisplay, &display), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_avs_prepare(avs), M4AVS_IO_PENDING);
        for (int tick = 0; tick < 3 && avs->state != 2; ++tick)
            ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
        ASSERT_EQ(avs->state, 2);

        const auto [negotiated, firstUnit] = mpeg4_stream(4);
        const auto [sent, unit] = mpeg4_stream(6);
        ASSERT_NE(negotiated, sent);
        KBTVTELS_AvsVideoDecParams video{0x10, const_cast<M4OSA_UInt8*>(negotiated.data()),
            M4OSA_UInt32(negotiated.size()), 0, 0, 0};
        ASSERT_EQ(KBTVTELS_avs_startVideoDecoder(avs, &video), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_avs_startMedia(avs, 0x04), M4NO_ERROR);

        // A picture on the negotiated configuration decodes.
        put(Mux2AvsVideoPool, cat(negotiated, firstUnit), 100);
        ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
        EXPECT_EQ(gUpdates.firstFrames, 1);
        EXPECT_EQ(gUpdates.begun, 0);
        EXPECT_EQ(gDisplay.shown, 1);

        // The remote's new configuration in front of its next picture.
        put(Mux2AvsVideoPool, cat(sent, unit), 200);
        ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
        EXPECT_EQ(gUpdates.begun, 1);
        EXPECT_EQ(Bytes(avs->savedDsi, avs->savedDsi + avs->savedDsiSize), negotiated);
        EXPECT_EQ(Bytes(avs->readerDsi, avs->readerDsi + sent.size()), sent);
        if (!atOnce) {
            // Suspended: the picture waits in the reader however often the media ticks.
            for (int tick = 0; tick < 3; ++tick)
                ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
            EXPECT_EQ(avs->videoDecodingEnabled, 0);
            EXPECT_EQ(gDisplay.shown, 1);
            ASSERT_EQ(KBTVTELS_avs_resumeVideoDecoding(avs), M4NO_ERROR);
        }
        EXPECT_EQ(avs->videoDecodingEnabled, 1);
        // Resumed: the held picture is decoded by the new decoder with the next one, the
        // configuration announced once.
        M4OSA_Context reader = avs->readerData->m_readerContext;
        M4OSA_UInt32 size = 0;
        ASSERT_EQ(
            avs->activeReader->m_pFctGetOption(reader, KBTVTELS_kOptionID_VideoDSIinfoSize, &size),
            M4NO_ERROR);
        EXPECT_EQ(size, sent.size());
        put(Mux2AvsVideoPool, unit, 300);
        ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
        EXPECT_EQ(gUpdates.begun, 1);
        EXPECT_EQ(gDisplay.shown, 2);

        ASSERT_EQ(KBTVTELS_avs_reset(avs), M4AVS_IO_PENDING);
        for (int tick = 0; tick < 4 && avs->state != 0; ++tick) {
            ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
            ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
        }
        EXPECT_EQ(avs->state, 0);
        EXPECT_EQ(KBTVTELS_avs_cleanUp(&avs), M4NO_ERROR);
    }
}

} // namespace

// The MPEG-4 decoder shell as the video decoder driver subscribes it, with a decode that can be
// made to report once that the decoder cannot go on.
extern "C" M4OSA_ERR __real__Z37KBTVTELS_M4DECODER_MPEG4_getInterfacePjPP24M4DECODER_VideoInterface(
    M4OSA_UInt32* type, M4DECODER_VideoInterface** table);
namespace {
M4DECODER_decode_fct gRealDecode = nullptr;
bool gFailNextDecode = false;
bool gDamageNextDecode = false; // decodes, then reports a damaged unit
M4OSA_ERR decode_or_fail(M4OSA_Context instance, double* time, M4OSA_UInt8 flag)
{
    if (gFailNextDecode) {
        gFailNextDecode = false;
        return M4WAR_DECODER_RESTART;
    }
    const M4OSA_ERR err = gRealDecode(instance, time, flag);
    if (gDamageNextDecode && err == M4NO_ERROR) {
        gDamageNextDecode = false;
        return M4WAR_DECODER_CORRUPT_FRAME;
    }
    return err;
}
} // namespace
extern "C" M4OSA_ERR __wrap__Z37KBTVTELS_M4DECODER_MPEG4_getInterfacePjPP24M4DECODER_VideoInterface(
    M4OSA_UInt32* type, M4DECODER_VideoInterface** table)
{
    const M4OSA_ERR err
        = __real__Z37KBTVTELS_M4DECODER_MPEG4_getInterfacePjPP24M4DECODER_VideoInterface(
            type, table);
    if (err == M4NO_ERROR) {
        gRealDecode = (*table)->m_pFctDecode;
        (*table)->m_pFctDecode = decode_or_fail;
    }
    return err;
}

namespace {

// What the call recorder's stream-information function was told.
struct InfoRecorder {
    struct Seen {
        bool audio;
        Bytes config;
        M4OSA_Int32 skew;
        Bytes flags;
    };
    std::vector<Seen> seen;
    static M4OSA_ERR setInfo(M4OSA_Context r, KBTVTELS_RecStreamInfo* info)
    {
        Seen s{info->audio != nullptr, {}, info->skewFrames, Bytes(info->flags, info->flags + 5)};
        if (info->video && info->video->decoderConfig)
            s.config.assign(info->video->decoderConfig,
                info->video->decoderConfig + info->video->decoderConfigSize);
        static_cast<InfoRecorder*>(r)->seen.push_back(s);
        return M4NO_ERROR;
    }
};

// A subsystem decoding received MPEG-4 onto a display, its decoder started on the negotiated
// configuration of a 10 frames/s encoder, with a call recorder that takes stream information.
struct ReceivedVideo : Pools {
    KBTVTELS_AvsContext* avs = nullptr;
    KBTVTELS_AvsCallbackTable table{};
    InfoRecorder recorder;
    Bytes negotiated, firstUnit;
    void SetUp() override
    {
        Pools::SetUp();
        gUpdates = Updates{};
        gDisplay.shown = 0;
        table.beginVidDecodeUpdate = begin_update;
        table.firstVideoFrameReceived = first_frame;
        KBTVTELS_AvsUserParams params{nullptr, bm, test_clock, test_clock, 0, 2, 0};
        ASSERT_EQ(KBTVTELS_avs_init(&avs, &params, &table), M4NO_ERROR);
        gUpdates.avs = avs;
        static M4VP_Interface display{
            display_begin, display_end, display_set_filter, display_get_filter};
        ASSERT_EQ(KBTVTELS_avs_setVideoPresenterContext(avs, &gDisplay, &display), M4NO_ERROR);
        M4OSA_Void* interface[3]
            = {nullptr, reinterpret_cast<M4OSA_Void*>(&InfoRecorder::setInfo), nullptr};
        ASSERT_EQ(KBTVTELS_avs_setFileRecordMgrContext(avs, &recorder, interface), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_avs_prepare(avs), M4AVS_IO_PENDING);
        for (int tick = 0; tick < 3 && avs->state != 2; ++tick)
            ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
        ASSERT_EQ(avs->state, 2);
        std::tie(negotiated, firstUnit) = mpeg4_stream(4);
        KBTVTELS_AvsVideoDecParams video{
            0x10, negotiated.data(), M4OSA_UInt32(negotiated.size()), 0, 0, 0};
        ASSERT_EQ(KBTVTELS_avs_startVideoDecoder(avs, &video), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_avs_startMedia(avs, 0x04), M4NO_ERROR);
    }
    void TearDown() override
    {
        gFailNextDecode = gDamageNextDecode = false;
        ASSERT_EQ(KBTVTELS_avs_reset(avs), M4AVS_IO_PENDING);
        for (int tick = 0; tick < 4 && avs->state != 0; ++tick) {
            ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
            ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
        }
        EXPECT_EQ(avs->state, 0);
        EXPECT_EQ(KBTVTELS_avs_cleanUp(&avs), M4NO_ERROR);
        Pools::TearDown();
    }
};

// A decoder that cannot go on is made again on the negotiated configuration, however the reader's
// configuration changed in between, and the call recorder is given that configuration again
// (no audio, no skew, only the decoder configuration to take).
TEST_F(ReceivedVideo, DecoderRestartGoesBackToTheNegotiatedConfigurationForTheRecorderToo)
{
    put(Mux2AvsVideoPool, cat(negotiated, firstUnit), 100);
    ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    ASSERT_EQ(gDisplay.shown, 1);
    EXPECT_TRUE(recorder.seen.empty());

    M4OSA_Context before = nullptr, after = nullptr;
    ASSERT_EQ(KBTVTELS_avs_getVDShellContext(avs, &before), M4NO_ERROR);
    ASSERT_NE(before, nullptr);
    // The reader's working copy spoilt, as a configuration found in the stream would leave it.
    std::memset(avs->readerDsi, 0xEE, negotiated.size());
    gFailNextDecode = true;
    put(Mux2AvsVideoPool, firstUnit, 200);
    ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    EXPECT_EQ(gUpdates.begun, 1);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_FALSE(recorder.seen[0].audio);
    EXPECT_EQ(recorder.seen[0].config, negotiated);
    EXPECT_EQ(recorder.seen[0].skew, 0);
    EXPECT_EQ(recorder.seen[0].flags, (Bytes{1, 0, 0, 0, 1}));
    EXPECT_EQ(Bytes(avs->readerDsi, avs->readerDsi + negotiated.size()), negotiated);

    // Resumed, the new decoder shows the unit that waited.
    ASSERT_EQ(KBTVTELS_avs_resumeVideoDecoding(avs), M4NO_ERROR);
    put(Mux2AvsVideoPool, firstUnit, 300);
    ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    EXPECT_EQ(gDisplay.shown, 2);
    EXPECT_EQ(recorder.seen.size(), 1u);
    ASSERT_EQ(KBTVTELS_avs_getVDShellContext(avs, &after), M4NO_ERROR);
    EXPECT_NE(after, nullptr);
    EXPECT_NE(after, before) << "the new decoder decodes";
}

// A tick whose decoding met a damaged unit still shows the picture drawn (the first-frame
// report stays the first one's) and asks the remote for a fast update; it is no error.
TEST_F(ReceivedVideo, APictureDecodedBesideADamagedUnitIsShownAndAFastUpdateIsAsked)
{
    put(Mux2AvsVideoPool, cat(negotiated, firstUnit), 100);
    ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    ASSERT_EQ(gDisplay.shown, 1);
    EXPECT_EQ(avs->fastUpdatePending, 0);
    gDamageNextDecode = true;
    put(Mux2AvsVideoPool, firstUnit, 200);
    EXPECT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    EXPECT_FALSE(gDamageNextDecode) << "the decoder was not reached";
    EXPECT_EQ(gDisplay.shown, 2);
    EXPECT_EQ(avs->fastUpdatePending, 1);
    EXPECT_EQ(gUpdates.firstFrames, 1);
}

// Each picture shown is traced with the production words of the last audio and video units and
// the video's lead beyond 400 ms; a tick without a picture traces nothing.
TEST_F(ReceivedVideo, EachPictureShownTracesItsLipSync)
{
    ASSERT_EQ(KBTVTELS_dbg_init(), M4NO_ERROR);
    gVTInterfaceTraceLevel = 3;
    ASSERT_EQ(KBTVTELS_dbg_setTraceLevel(KBTVTELS_DBG_MODE_LOG, 0x02, 3), M4NO_ERROR);
    zjx::testing::LogCapture log;
    auto lipSync = [&] {
        std::vector<std::string> lines;
        for (const zjx::testing::LogLine& l : log.taken())
            if (l.message.rfind("LIPSYNC:", 0) == 0)
                lines.push_back(l.message);
        return lines;
    };
    KBTVTELS_AvsAudioDecParams audio{0x01, {0, 0}, 1, 0, 12200};
    ASSERT_EQ(KBTVTELS_avs_startAudioDecoder(avs, &audio), M4NO_ERROR);
    M4_AccessUnit audioUnit{};
    M4OSA_Context reader = avs->readerData->m_readerContext;
    ASSERT_EQ(avs->activeReader->m_pFctFillAuStruct(reader, avs->audioStreamHandler, &audioUnit),
        M4NO_ERROR);
    // An audio unit produced at 5000 ms taken, then a picture produced at 5100 ms (lead -300)
    // and one at 5700 ms (lead 300).
    put(Mux2AvsAudioPool, Bytes(13, 0x00), 40, 0, 5000);
    ASSERT_EQ(
        avs->readerData->m_pFctGetNextAu(reader, avs->audioStreamHandler, &audioUnit), M4NO_ERROR);
    put(Mux2AvsVideoPool, cat(negotiated, firstUnit), 100, 0, 5100);
    ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR); // nothing came
    put(Mux2AvsVideoPool, firstUnit, 200, 0, 5700);
    ASSERT_EQ(KBTVTELS_avs_videoRunLoop(avs), M4NO_ERROR);
    EXPECT_EQ(gDisplay.shown, 2);
    EXPECT_EQ(lipSync(),
        (std::vector<std::string>{"LIPSYNC:5000\t5100\t-300", "LIPSYNC:5000\t5700\t300"}));
    gVTInterfaceTraceLevel = 0;
    EXPECT_EQ(KBTVTELS_dbg_cleanup(), M4NO_ERROR);
}

} // namespace

namespace {

// A call recorder taking the received audio the audio decoder driver hands it.
struct AudioRecorder {
    std::vector<Bytes> frames;
    std::vector<M4OSA_UInt32> kinds;
    static M4OSA_ERR write(M4OSA_Context r, KBTVTELS_RecStreamDescription* stream,
        KBTVTELS_RecAccessUnit* unit, M4OSA_UInt32, M4OSA_UInt32* answer)
    {
        auto* self = static_cast<AudioRecorder*>(r);
        self->kinds.push_back(stream->streamKind);
        self->frames.emplace_back(unit->data, unit->data + unit->size);
        *answer = 2; // a recording under way
        return M4NO_ERROR;
    }
};
M4OSA_ERR speaker_ok(M4OSA_Context) { return M4NO_ERROR; }
M4OSA_ERR speaker_open(M4OSA_Context, M4OSA_UInt32, M4OSA_UInt32) { return M4NO_ERROR; }
M4OSA_ERR speaker_over(M4OSA_Context, M4OSA_Bool*) { return M4NO_ERROR; }
M4OSA_ERR speaker_store(M4OSA_Context, const M4OSA_UInt8*, M4OSA_UInt32) { return M4NO_ERROR; }
M4OSA_ERR speaker_set(M4OSA_Context, M4OSA_UInt32) { return M4NO_ERROR; }

// The recorder registered with the subsystem before the call gets each received AMR-NB frame as
// it is decoded for the loudspeaker, as an audio access unit.
TEST_F(Pools, ReceivedAudioReachesTheCallRecorder)
{
    KBTVTELS_AvsUserParams params{nullptr, bm, test_clock, test_clock, 0, 2, 0};
    KBTVTELS_AvsContext* avs = nullptr;
    ASSERT_EQ(KBTVTELS_avs_init(&avs, &params, nullptr), M4NO_ERROR);
    static M4AP_Interface speaker{speaker_open, speaker_ok, speaker_ok, speaker_ok, speaker_ok,
        speaker_ok, speaker_over, speaker_store, speaker_set, speaker_set, speaker_set};
    int speakerContext = 0;
    ASSERT_EQ(KBTVTELS_avs_setAudioPresenterContext(avs, &speakerContext, &speaker), M4NO_ERROR);
    AudioRecorder recorder;
    M4OSA_Void* interface[3]
        = {reinterpret_cast<M4OSA_Void*>(&AudioRecorder::write), nullptr, nullptr};
    ASSERT_EQ(KBTVTELS_avs_setFileRecordMgrContext(avs, &recorder, interface), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_avs_prepare(avs), M4AVS_IO_PENDING);
    for (int tick = 0; tick < 3 && avs->state != 2; ++tick)
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_avs_setAudioStreamDescriptors(avs, 259, 1), M4NO_ERROR);
    KBTVTELS_AvsAudioDecParams audio{0x01, {0, 0}, 1, 0, 12200};
    ASSERT_EQ(KBTVTELS_avs_startAudioDecoder(avs, &audio), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_avs_startMedia(avs, 0x01), M4NO_ERROR);
    // Three 12.2 kbit/s frames (IF2 frame type 7, 31 bytes), 20 ms apart.
    std::vector<Bytes> sent;
    for (int i = 0; i < 3; ++i) {
        Bytes frame(31, M4OSA_UInt8(0x10 * (i + 1)));
        frame[0] = 0x07;
        sent.push_back(frame);
        put(Mux2AvsAudioPool, frame, M4OSA_UInt32(gNow) + 20 * i);
    }
    for (int tick = 0; tick < 20; ++tick) {
        gNow += 20;
        ASSERT_EQ(KBTVTELS_avs_audioRunLoop(avs), M4NO_ERROR);
    }
    // Then, nothing more arriving, the silence frames the decoder plays (IF2 "no data") keep
    // the recording's time.
    ASSERT_GT(recorder.frames.size(), 3u);
    EXPECT_EQ(std::vector<Bytes>(recorder.frames.begin(), recorder.frames.begin() + 3), sent);
    for (size_t i = 3; i < recorder.frames.size(); ++i)
        EXPECT_EQ(recorder.frames[i], Bytes{0x0F}) << i;
    EXPECT_EQ(recorder.kinds, std::vector<M4OSA_UInt32>(recorder.frames.size(), 1));
    EXPECT_EQ(KBTVTELS_avs_cleanUp(&avs), M4NO_ERROR);
}

} // namespace

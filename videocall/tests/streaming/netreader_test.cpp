// The player framework's network reader over the streaming stack, against the scripted RTSP
// server: the session's streams as handlers (one per kind, durations in ms, default bit rates),
// pending opens and starts, access units in milliseconds with lost AMR frames replaced, and the
// decoder configurations it builds (the AVC record, the AudioSpecificConfig out of an LATM
// StreamMuxConfig); video frames over any number of packets, sent in a burst.
#include "M4READER_Net.h"

#include "M4OSA_Memory.h"
#include "M4STACK_Stack.h"
#include "posix_net.h"
#include "script_server.h"
#include "stack_script.h"

#include <zjx/testing/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using streaming_test::posix_net;
using streaming_test::RtspScript;
using streaming_test::ScriptServer;
using streaming_test::Udp;
using zjx::testing::wait_until;

namespace {

TEST(NetReader, DecoderConfigurationsItBuilds)
{
    // The LATM configuration 40 00 24 20 holds the AudioSpecificConfig 12 10 00.
    const M4OSA_UInt8 latm[4] = {0x40, 0x00, 0x24, 0x20};
    M4OSA_UInt8 asc[3] = {0xFF, 0xFF, 0xFF};
    M4READER_NET_LatmToAudioSpecificConfig(latm, 4, asc);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(asc), 3), std::string("\x12\x10\x00", 3));

    // A 9-byte SPS and a 4-byte PPS: one entry each, the SPS bytes followed by the PPS bytes.
    const std::string sps("\x67\x42\xC0\x0D\x8C\x8D\x40\xA0\xF9", 9), pps("\x68\xCE\x3C\x80", 4);
    const std::string sets = std::string("\x00\x09", 2) + sps + std::string("\x00\x04", 2) + pps;
    M4_StreamHandler h{};
    ASSERT_EQ(M4READER_NET_AnalyseAvcDsi(&h, reinterpret_cast<const M4OSA_UInt8*>(sets.data()),
                  static_cast<M4OSA_UInt32>(sets.size())),
        0u);
    ASSERT_NE(h.m_pDecoderSpecificInfo, nullptr);
    const M4OSA_UInt8* r = h.m_pDecoderSpecificInfo;
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[2], 1);
    const auto* record = reinterpret_cast<const M4READER_NET_AvcRecord*>(r);
    const M4READER_NET_ParameterSet* spsEntry = record->sps;
    const M4READER_NET_ParameterSet* ppsEntry = record->pps;
    EXPECT_EQ(spsEntry->length, 9);
    EXPECT_EQ(ppsEntry->length, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(spsEntry->bytes), 13), sps + pps);
    EXPECT_EQ(ppsEntry->bytes, spsEntry->bytes + 9);
    EXPECT_EQ(static_cast<size_t>(h.m_decoderSpecificInfoSize),
        13 + reinterpret_cast<const M4OSA_UInt8*>(spsEntry->bytes) - r);
    M4OSA_free(h.m_pDecoderSpecificInfo);
    // Lengths past what the stack gave are refused.
    const std::string cut = std::string("\x00\x20", 2) + sps;
    M4_StreamHandler bad{};
    EXPECT_EQ(M4READER_NET_AnalyseAvcDsi(&bad, reinterpret_cast<const M4OSA_UInt8*>(cut.data()),
                  static_cast<M4OSA_UInt32>(cut.size())),
        M4ERR_PARAMETER);
}

const char kTwoAudio[]
    = "v=0\r\ns=clip\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\na=range:npt=0-0.07\r\n"
      "a=3GPP-Asset-Information:{Title=QQ==}\r\n"
      "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1\r\n"
      "a=control:trackID=1\r\n"
      "m=audio 0 RTP/AVP 98\r\na=rtpmap:98 AMR/8000\r\na=fmtp:98 octet-align=1\r\n"
      "a=control:trackID=2\r\n";

struct Reader {
    M4READER_GlobalInterface* g = nullptr;
    M4READER_DataInterface* d = nullptr;
    M4OSA_Context c = nullptr;
    Reader()
    {
        M4READER_MediaType type = 99;
        EXPECT_EQ(M4READER_NET_getInterfaces(&type, &g, &d), 0u);
        EXPECT_EQ(type, 4u);
        EXPECT_EQ(g->m_pFctOpenFromOpened, nullptr);
        EXPECT_EQ(g->m_pFctCreate(&c), 0u);
    }
    ~Reader()
    {
        EXPECT_EQ(g->m_pFctClose(c), 0u);
        EXPECT_EQ(g->m_pFctDestroy(c), 0u);
        M4OSA_free(g);
        M4OSA_free(d);
        EXPECT_EQ(streaming_test::posix_net_open_count(), 0);
    }
    // A start as the player repeats it: after a pending answer, again once the stack's progress
    // has reached what the reader awaits (a step for each SETUP, then the PLAY).
    M4OSA_ERR start_as_the_player()
    {
        M4OSA_ERR err = g->m_pFctStart(c);
        for (int i = 0; i < 8 && err == M4WAR_READER_PENDING; i++) {
            EXPECT_TRUE(wait_until([&] {
                M4OSA_UInt32 progress = 0, awaited = 1;
                (void)g->m_pFctGetOption(c, M4READER_kOptionID_BufferingTime, &progress);
                (void)g->m_pFctGetOption(c, M4READER_kOptionID_BufferedTime, &awaited);
                return progress == awaited;
            })) << "the stack never reached the progress awaited, wait "
                << i;
            err = g->m_pFctStart(c);
        }
        return err;
    }
    // Repeats a pending call as the player does.
    template <typename Call> M4OSA_ERR until_done(Call call)
    {
        M4OSA_ERR err = M4WAR_READER_PENDING;
        EXPECT_TRUE(wait_until([&] {
            err = call();
            return err != M4WAR_READER_PENDING;
        }));
        return err;
    }
};

TEST(NetReader, PlaysASessionAsAReader)
{
    Udp serverRtp;
    Udp serverRtcp(static_cast<uint16_t>(serverRtp.port + 1));
    RtspScript script;
    script.description = kTwoAudio;
    script.serverRtp = serverRtp.port;
    ScriptServer server(
        [&](ScriptServer& s, int fd, const std::string& request) { script.serve(s, fd, request); });
    Reader r;
    M4OSA_UInt32 kind = 1;
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_NET_kOptionSessionKind, &kind), 0u);
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_kOptionID_PlatformOps2,
                  const_cast<M4STACK_NetFunctions*>(&posix_net())),
        0u);
    M4OSA_UInt32 port = streaming_test::free_port_pair();
    ASSERT_NE(port, 0u);
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_NET_kOptionSecondSetupValue, &port), 0u);
    std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip";
    ASSERT_EQ(r.until_done([&] { return r.g->m_pFctOpen(r.c, url.data()); }), 0u);

    M4OSA_UInt32 family = 9;
    M4_StreamHandler* h = nullptr;
    ASSERT_EQ(r.g->m_pFctGetNextStreamHandler(r.c, &family, &h), 0u);
    EXPECT_EQ(family, M4READER_kMediaFamilyAudio);
    EXPECT_EQ(h->m_streamType, M4DA_StreamTypeAudioAmrNarrowBand);
    EXPECT_EQ(h->m_maxAUSize, 32u);
    EXPECT_EQ(h->m_averageBitRate, 12200);
    EXPECT_EQ(h->m_duration, 70);
    M4_StreamHandler* second = nullptr;
    // The second audio stream is skipped.
    EXPECT_EQ(r.g->m_pFctGetNextStreamHandler(r.c, &family, &second), M4WAR_NO_MORE_STREAM);
    M4OSA_UInt32 duration = 0;
    EXPECT_EQ(r.g->m_pFctGetOption(r.c, M4READER_kOptionID_Duration, &duration), 0u);
    EXPECT_EQ(duration, 70u);
    M4_VersionInfo version{};
    EXPECT_EQ(r.g->m_pFctGetOption(r.c, M4READER_kOptionID_Version, &version), 0u);
    EXPECT_EQ(version.m_major, 2u);
    EXPECT_EQ(version.m_revision, 3u);

    M4READER_NET_Metadata meta{};
    ASSERT_EQ(r.g->m_pFctGetOption(r.c, M4READER_kOptionID_Metadata, &meta), 0u);
    EXPECT_EQ(meta.seven, 7u);
    EXPECT_EQ(meta.picture, nullptr); // the description names no picture track
    ASSERT_EQ(meta.count, 1u);
    EXPECT_EQ(meta.instances[0].kind, 1);
    ASSERT_EQ(meta.instances[0].count, 1u);
    EXPECT_STREQ(meta.instances[0].texts[0], "{Title=QQ==}");
    M4OSA_free(meta.instances[0].texts);
    M4OSA_free(meta.instances);

    M4_AccessUnit au{};
    ASSERT_EQ(r.g->m_pFctFillAuStruct(r.c, h, &au), 0u);
    EXPECT_EQ(au.m_maxsize, 32u);
    EXPECT_EQ(au.m_structSize, 48u);
    ASSERT_EQ(r.until_done([&] { return r.g->m_pFctStart(r.c); }), 0u);

    // Frames 0, 1 and 3 arrive: frame 2 comes out as the no-data frame.
    const uint16_t client = static_cast<uint16_t>(port);
    for (uint16_t i : {0, 1, 3}) {
        serverRtp.send_to(client,
            streaming_test::amr_packet(
                static_cast<uint16_t>(100 + i), 5000 + 160u * i, char('a' + i)));
    }
    std::vector<std::pair<std::string, double>> units;
    ASSERT_TRUE(wait_until([&] {
        const M4OSA_ERR err = r.d->m_pFctGetNextAu(r.c, h, &au);
        if (err == 0) {
            units.emplace_back(
                std::string(reinterpret_cast<char*>(au.m_dataAddress), au.m_size), au.m_CTS);
            EXPECT_EQ(au.m_DTS, au.m_CTS);
            if (au.m_size == 1) {
                EXPECT_EQ(au.m_attribute, 0u);
            }
        } else {
            EXPECT_EQ(err, M4WAR_NO_DATA_YET);
        }
        return units.size() == 4;
    }));
    const std::vector<std::pair<std::string, double>> expected = {
        {"\x3C" + std::string(31, 'a'), 0.0},
        {"\x3C" + std::string(31, 'b'), 20.0},
        {"\x7C", 40.0},
        {"\x3C" + std::string(31, 'd'), 60.0},
    };
    EXPECT_EQ(units, expected);
    // The session lasts 70 ms: a frame at 80 ms ends the stream.
    serverRtp.send_to(client, streaming_test::amr_packet(104, 5000 + 160u * 4, 'e'));
    M4OSA_ERR end = 0;
    ASSERT_TRUE(wait_until([&] {
        end = r.d->m_pFctGetNextAu(r.c, h, &au);
        return end != M4WAR_NO_DATA_YET;
    }));
    EXPECT_EQ(end, M4WAR_NO_MORE_AU);
    ASSERT_EQ(r.until_done([&] { return r.g->m_pFctStop(r.c); }), 0u);
    EXPECT_EQ(r.g->m_pFctSetOption(r.c, 0x8104FFFFu, &kind), M4ERR_BAD_OPTION_ID);
    EXPECT_EQ(r.g->m_pFctGetOption(r.c, 0x4104FFFFu, &kind), M4ERR_BAD_OPTION_ID);
}

// A switch to a session that adds a stream kind, made as the player makes it: a session of
// AMR audio alone plays; switched to a description with the same audio and an MPEG-4 video, the
// reader hands out both new handlers, the player keeps the video as its new stream and gives the
// audio back (its own audio takes the new stream id). The reader's start sets the video up (a
// SETUP of its control URL in the running session) before it plays again, and a picture sent to
// the port that SETUP named comes out of the kept handler, as sent.
TEST(NetReader, ASwitchSetsUpTheStreamKindTheNewSessionAdds)
{
    Udp serverRtp;
    Udp serverRtcp(static_cast<uint16_t>(serverRtp.port + 1));
    RtspScript script;
    script.description = kTwoAudio;
    script.serverRtp = serverRtp.port;
    ScriptServer server(
        [&](ScriptServer& s, int fd, const std::string& request) { script.serve(s, fd, request); });
    Reader r;
    M4OSA_UInt32 kind = 1;
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_NET_kOptionSessionKind, &kind), 0u);
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_kOptionID_PlatformOps2,
                  const_cast<M4STACK_NetFunctions*>(&posix_net())),
        0u);
    // Each stream its own client ports.
    auto ports = [&] {
        M4OSA_UInt32 port = streaming_test::free_port_pair();
        ASSERT_NE(port, 0u);
        ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_NET_kOptionSecondSetupValue, &port), 0u);
    };
    auto start = [&] { return r.start_as_the_player(); };
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip";
    std::string url = base;
    ASSERT_NO_FATAL_FAILURE(ports());
    ASSERT_EQ(r.until_done([&] { return r.g->m_pFctOpen(r.c, url.data()); }), 0u);
    M4OSA_UInt32 family = 9;
    M4_StreamHandler* audio = nullptr;
    ASSERT_EQ(r.g->m_pFctGetNextStreamHandler(r.c, &family, &audio), 0u);
    M4_StreamHandler* none = nullptr;
    ASSERT_EQ(r.g->m_pFctGetNextStreamHandler(r.c, &family, &none), M4WAR_NO_MORE_STREAM);
    ASSERT_EQ(start(), 0u);

    std::string next = "v=0\r\ns=clip\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\na=range:npt=0-10\r\n"
                       "a=control:"
        + base
        + "/\r\n"
          "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1\r\n"
          "a=control:trackID=1\r\n"
          "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"
          "a=fmtp:96 profile-level-id=1;config=000001B001000001B58913000001000000012000C48D88005"
          "50584121443\r\na=control:trackID=3\r\n";
    ASSERT_NO_FATAL_FAILURE(ports());
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_NET_kOptionSwitchSession, next.data()), 0u);
    ASSERT_EQ(r.until_done([&] { return r.g->m_pFctOpen(r.c, next.data()); }), 0u);
    M4_StreamHandler* video = nullptr;
    for (;;) {
        M4_StreamHandler* h = nullptr;
        const M4OSA_ERR err = r.g->m_pFctGetNextStreamHandler(r.c, &family, &h);
        if (err == M4WAR_NO_MORE_STREAM) {
            break;
        }
        ASSERT_EQ(err, 0u);
        if (family == M4READER_kMediaFamilyVideo && video == nullptr) {
            video = h;
            continue;
        }
        audio->m_streamId = h->m_streamId;
        ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_kOptionID_Switch, h), 0u);
    }
    ASSERT_NE(video, nullptr) << "the new session's video handed out";
    EXPECT_EQ(video->m_streamType, M4DA_StreamTypeVideoMpeg4);
    ASSERT_EQ(start(), 0u);
    EXPECT_EQ(
        script.seen(), (std::vector<std::string>{"DESCRIBE", "SETUP", "PLAY", "SETUP", "PLAY"}));
    std::string videoPorts;
    {
        std::lock_guard lock(script.mutex);
        videoPorts = script.clientPorts[base + "/trackID=3"];
        // The PLAY after the switch (the aggregate's, as every PLAY) asks for the new session
        // from its start, as the first one did: the stream it adds plays for the first time.
        EXPECT_EQ(script.playRanges, (std::vector<std::string>{"npt=0.000-", "npt=0.000-"}));
    }
    ASSERT_FALSE(videoPorts.empty()) << "the video's SETUP";

    // A picture at the resume point the PLAY answer gave (sequence 100, time 5000).
    const std::string picture = std::string("\x00\x00\x01\xB6", 4) + std::string(40, 'v');
    std::string packet(12, '\0');
    packet[0] = char(0x80);
    packet[1] = char(0x80 | 96);
    packet[3] = char(100);
    packet[6] = char(5000 >> 8);
    packet[7] = char(5000 & 0xFF);
    packet[11] = 1;
    serverRtp.send_to(static_cast<uint16_t>(std::stoul(videoPorts)), packet + picture);
    M4_AccessUnit au{};
    ASSERT_EQ(r.g->m_pFctFillAuStruct(r.c, video, &au), 0u);
    M4OSA_ERR err = M4WAR_NO_DATA_YET;
    ASSERT_TRUE(wait_until([&] {
        err = r.d->m_pFctGetNextAu(r.c, video, &au);
        return err != M4WAR_NO_DATA_YET;
    }));
    ASSERT_EQ(err, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(au.m_dataAddress), au.m_size), picture);
    EXPECT_EQ(au.m_CTS, 0.0);
    ASSERT_EQ(r.until_done([&] { return r.g->m_pFctStop(r.c); }), 0u);
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_kOptionID_Switch, video), 0u);
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_kOptionID_Switch, audio), 0u);
}

const char kVisual[] = "v=0\r\ns=clip\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\na=range:npt=0-10\r\n"
                       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"
                       "a=fmtp:96 profile-level-id=1;config=000001B001000001B5090000010000000120"
                       "0086C400670C281020518F\r\na=control:trackID=1\r\n";

// An MPEG-4 visual packet of the scripted stream (payload type 96).
std::string visual_packet(uint16_t seq, uint32_t ts, bool marker, const std::string& payload)
{
    std::string p = streaming_test::amr_packet(seq, ts, 0).substr(0, 12);
    p[1] = char((marker ? 0x80 : 0) | 96);
    return p + payload;
}

// Video frames come whole through the reader whatever the number of packets each takes, the
// reader wanting no fragment table: a frame of one packet, then an intra picture of ten full
// packets sent in one burst before anything is read (the stream's socket sized by the reader
// holds them all), then one of two packets. The SETUP answer comes only after the reader was
// asked to start four times: the stream is still set up before the PLAY.
TEST(NetReader, VideoFramesOfAnyNumberOfPacketsComeWhole)
{
    Udp serverRtp;
    Udp serverRtcp(static_cast<uint16_t>(serverRtp.port + 1));
    RtspScript script;
    script.description = kVisual;
    script.serverRtp = serverRtp.port;
    std::mutex mutex;
    std::condition_variable changed;
    bool answerSetup = false;
    script.beforeAnswer = [&](const std::string& method) {
        std::unique_lock lock(mutex);
        if (method == "SETUP") {
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return answerSetup; });
        }
    };
    ScriptServer server(
        [&](ScriptServer& s, int fd, const std::string& request) { script.serve(s, fd, request); });
    Reader r;
    M4OSA_UInt32 kind = 1;
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_NET_kOptionSessionKind, &kind), 0u);
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_kOptionID_PlatformOps2,
                  const_cast<M4STACK_NetFunctions*>(&posix_net())),
        0u);
    M4OSA_UInt32 port = streaming_test::free_port_pair();
    ASSERT_NE(port, 0u);
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_NET_kOptionSecondSetupValue, &port), 0u);
    std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip";
    ASSERT_EQ(r.until_done([&] { return r.g->m_pFctOpen(r.c, url.data()); }), 0u);
    M4OSA_UInt32 family = 9;
    M4_StreamHandler* h = nullptr;
    ASSERT_EQ(r.g->m_pFctGetNextStreamHandler(r.c, &family, &h), 0u);
    EXPECT_EQ(family, M4READER_kMediaFamilyVideo);
    ASSERT_EQ(h->m_streamType, M4DA_StreamTypeVideoMpeg4);
    M4_AccessUnit au{};
    ASSERT_EQ(r.g->m_pFctFillAuStruct(r.c, h, &au), 0u);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(r.g->m_pFctStart(r.c), M4WAR_READER_PENDING) << i;
    }
    {
        std::lock_guard lock(mutex);
        answerSetup = true;
    }
    changed.notify_all();
    ASSERT_EQ(r.until_done([&] { return r.g->m_pFctStart(r.c); }), 0u);

    // Frames of 1, 10 and 2 packets, 1/15 s apart, each payload its own fill.
    const std::vector<int> packets = {1, 10, 2};
    std::vector<std::string> frames;
    uint16_t seq = 100;
    const uint16_t client = static_cast<uint16_t>(port);
    for (size_t f = 0; f < packets.size(); f++) {
        std::string frame;
        for (int i = 0; i < packets[f]; i++) {
            const std::string payload(1400, char('a' + f * 10 + i));
            frame += payload;
            serverRtp.send_to(client,
                visual_packet(
                    seq++, 5000 + 6000u * static_cast<uint32_t>(f), i + 1 == packets[f], payload));
        }
        frames.push_back(frame);
    }
    std::vector<std::pair<std::string, double>> units;
    M4OSA_ERR err = 0;
    ASSERT_TRUE(wait_until([&] {
        err = r.d->m_pFctGetNextAu(r.c, h, &au);
        if (err == 0) {
            units.emplace_back(
                std::string(reinterpret_cast<char*>(au.m_dataAddress), au.m_size), au.m_CTS);
            EXPECT_EQ(au.m_attribute & 1, 0u) << "frame " << units.size() - 1;
        }
        return (err != 0 && err != M4WAR_NO_DATA_YET) || units.size() == frames.size();
    }));
    ASSERT_EQ(err, 0u);
    ASSERT_EQ(units.size(), frames.size());
    for (size_t f = 0; f < frames.size(); f++) {
        EXPECT_EQ(units[f].first.size(), frames[f].size()) << f;
        EXPECT_TRUE(units[f].first == frames[f]) << f;
        EXPECT_NEAR(units[f].second, 1000.0 * f / 15, 0.01) << f;
    }
    ASSERT_EQ(r.until_done([&] { return r.g->m_pFctStop(r.c); }), 0u);
}

// A SETUP whose answer is late, the reader asked to start again and again meanwhile, is one
// start attempt: the reader goes on to set up the session's other stream itself (with the
// options that follow a setup) before the PLAY, and the progress it says it awaits is the one
// the stack reaches, so that a player waiting for it goes on. Audio and video then both play.
TEST(NetReader, ASetupAnsweredLateIsOneStartAttempt)
{
    Udp serverRtp;
    Udp serverRtcp(static_cast<uint16_t>(serverRtp.port + 1));
    RtspScript script;
    script.description
        = "v=0\r\ns=clip\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\na=range:npt=0-10\r\n"
          "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1\r\n"
          "a=control:trackID=1\r\n"
          "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"
          "a=fmtp:96 profile-level-id=1;config=000001B001000001B5090000010000000120"
          "0086C400670C281020518F\r\na=control:trackID=2\r\n";
    script.serverRtp = serverRtp.port;
    std::mutex mutex;
    std::condition_variable changed;
    bool answerSetup = false;
    int setups = 0;
    script.beforeAnswer = [&](const std::string& method) {
        std::unique_lock lock(mutex);
        if (method == "SETUP" && setups++ == 0) {
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return answerSetup; });
        }
    };
    ScriptServer server(
        [&](ScriptServer& s, int fd, const std::string& request) { script.serve(s, fd, request); });
    Reader r;
    M4OSA_UInt32 kind = 1;
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_NET_kOptionSessionKind, &kind), 0u);
    ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_kOptionID_PlatformOps2,
                  const_cast<M4STACK_NetFunctions*>(&posix_net())),
        0u);
    auto ports = [&] {
        M4OSA_UInt32 port = streaming_test::free_port_pair();
        ASSERT_NE(port, 0u);
        ASSERT_EQ(r.g->m_pFctSetOption(r.c, M4READER_NET_kOptionSecondSetupValue, &port), 0u);
    };
    ASSERT_NO_FATAL_FAILURE(ports());
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip";
    std::string url = base;
    ASSERT_EQ(r.until_done([&] { return r.g->m_pFctOpen(r.c, url.data()); }), 0u);
    M4OSA_UInt32 family = 9;
    M4_StreamHandler* audio = nullptr;
    M4_StreamHandler* video = nullptr;
    for (int i = 0; i < 2; i++) {
        M4_StreamHandler* h = nullptr;
        ASSERT_EQ(r.g->m_pFctGetNextStreamHandler(r.c, &family, &h), 0u);
        (family == M4READER_kMediaFamilyAudio ? audio : video) = h;
    }
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);

    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(r.g->m_pFctStart(r.c), M4WAR_READER_PENDING) << i;
    }
    M4OSA_UInt32 awaited = 0;
    ASSERT_EQ(r.g->m_pFctGetOption(r.c, M4READER_kOptionID_BufferedTime, &awaited), 0u);
    EXPECT_EQ(awaited, 2u) << "one SETUP out: the progress of its answer is awaited";
    ASSERT_NO_FATAL_FAILURE(ports()); // the video's own client ports
    {
        std::lock_guard lock(mutex);
        answerSetup = true;
    }
    changed.notify_all();
    ASSERT_EQ(r.start_as_the_player(), 0u);
    EXPECT_EQ(script.seen(), (std::vector<std::string>{"DESCRIBE", "SETUP", "SETUP", "PLAY"}));
    std::string audioPorts, videoPorts;
    {
        std::lock_guard lock(script.mutex);
        audioPorts = script.clientPorts[base + "/trackID=1"];
        videoPorts = script.clientPorts[base + "/trackID=2"];
    }
    ASSERT_FALSE(audioPorts.empty());
    ASSERT_FALSE(videoPorts.empty()) << "the video's SETUP";

    // A frame of each stream at the resume point (sequence 100, time 5000) comes out as sent.
    serverRtp.send_to(
        static_cast<uint16_t>(std::stoul(audioPorts)), streaming_test::amr_packet(100, 5000, 'a'));
    const std::string picture = std::string("\x00\x00\x01\xB6", 4) + std::string(40, 'v');
    serverRtp.send_to(
        static_cast<uint16_t>(std::stoul(videoPorts)), visual_packet(100, 5000, true, picture));
    for (const auto& [stream, expected] :
        {std::pair{audio, "\x3C" + std::string(31, 'a')}, std::pair{video, picture}}) {
        M4_StreamHandler* h = stream;
        M4_AccessUnit au{};
        ASSERT_EQ(r.g->m_pFctFillAuStruct(r.c, h, &au), 0u);
        M4OSA_ERR err = M4WAR_NO_DATA_YET;
        ASSERT_TRUE(wait_until([&] {
            err = r.d->m_pFctGetNextAu(r.c, h, &au);
            return err != M4WAR_NO_DATA_YET;
        }));
        ASSERT_EQ(err, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(au.m_dataAddress), au.m_size), expected);
        EXPECT_EQ(au.m_CTS, 0.0);
    }
    ASSERT_EQ(r.until_done([&] { return r.g->m_pFctStop(r.c); }), 0u);
}

TEST(NetReader, SessionKindsAndTheEmergencyStop)
{
    Reader r;
    char url[] = "rtsp://127.0.0.1:1/clip";
    EXPECT_EQ(r.g->m_pFctOpen(r.c, url), M4ERR_READER_NET_BAD_SESSION_KIND);
    M4OSA_UInt8 stop = 1;
    EXPECT_EQ(r.g->m_pFctSetOption(r.c, M4READER_kOptionID_EmergencyStop, &stop), 0u);
    EXPECT_EQ(r.g->m_pFctOpen(r.c, url), M4ERR_READER_NET_EMERGENCY_STOP);
}

} // namespace

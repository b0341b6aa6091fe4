// The DVB-H session source, alone over parsed descriptions (transport from the media and
// connection lines, registrations and RTP-Info, refused texts and options), and DVB-H sessions
// through the streaming stack's table and through the network reader, with a broadcast of AMR
// RTP packets sent by the test on loop-back.
#include "M4DVBH_Source.h"
#include "M4READER_Net.h"
#include "M4RTSP_Context.h"
#include "M4SDP_Parser.h"
#include "M4STACK_Stack.h"
#include "M4STACK_internal.h"

#include "M4OSA_Memory.h"
#include "posix_net.h"
#include "stack_script.h"

#include <zjx/testing/fast_clock.h>
#include <zjx/testing/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using streaming_test::amr_packet;
using streaming_test::free_port_pair;
using streaming_test::posix_net;
using streaming_test::Udp;
using zjx::testing::wait_until;

namespace {

std::string description(uint16_t port, const std::string& connection = "127.0.0.1")
{
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=broadcast\r\nc=IN IP4 " + connection
        + "\r\nt=0 0\r\nm=audio " + std::to_string(port)
        + " RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1\r\n"
          "m=video "
        + std::to_string(port + 2) + " RTP/AVP 96\r\na=control:trackID=2\r\n";
}

// A parsed description and its media handlers.
struct Parsed {
    M4SDP_Context* sdp = nullptr;
    M4SDP_ParseResult counts{};
    explicit Parsed(const std::string& text)
    {
        EXPECT_EQ(M4SDP_open(&sdp, text.c_str(), &posix_net()), 0u);
        EXPECT_EQ(M4SDP_parseIt(sdp, &counts), 0u);
    }
    ~Parsed() { EXPECT_EQ(M4SDP_close(sdp), 0u); }
    M4SDP_Handler* media(M4OSA_UInt32 kind)
    {
        M4SDP_Handler* h = nullptr;
        EXPECT_EQ(M4SDP_getMediaSDPhandler(sdp, kind, 0, &h), 0u);
        return h;
    }
};

M4OSA_ERR no_line(M4SDP_HandlerContext*, M4OSA_UInt32, M4OSA_UInt32, M4OSA_UInt32, M4SDP_Record**)
{
    return M4WAR_SDP_NOT_FOUND;
}

TEST(DvbhSource, TransportFromTheMediaAndConnectionLines)
{
    Parsed p(description(5000, "224.1.2.3/127"));
    M4OSA_Context source = nullptr;
    ASSERT_EQ(M4DVBH_open(&source, "v=0\r\ns=x\r\n"), 0u);
    M4RTSP_Transport t{};
    t.ssrc = 0xA5A5A5A5u;
    ASSERT_EQ(M4DVBH_setup(source, p.media(M4SDP_kAudio), &t), 0u);
    EXPECT_EQ(t.clientRtpPort, 5000);
    EXPECT_EQ(t.clientRtcpPort, 5001);
    EXPECT_EQ(t.serverRtpPort, 5000);
    EXPECT_EQ(t.serverRtcpPort, 5001);
    const M4OSA_UInt8 group[16] = {224, 1, 2, 3};
    for (const M4OSA_UInt8* a :
        {t.clientRtpAddress, t.clientRtcpAddress, t.serverRtpAddress, t.serverRtcpAddress}) {
        EXPECT_EQ(std::memcmp(a, group, 16), 0);
    }
    EXPECT_EQ(t.serverRtpFlag, 0); // IP4
    EXPECT_EQ(t.ttl, 127u);
    EXPECT_EQ(t.multicast, 1);
    EXPECT_EQ(t.ssrc, 0xA5A5A5A5u); // left as it was

    // A media whose lines cannot be looked up: the record stays as it was.
    M4SDP_Handler missing = *p.media(M4SDP_kAudio);
    missing.getRecord = no_line;
    M4RTSP_Transport untouched{};
    EXPECT_EQ(M4DVBH_setup(source, &missing, &untouched), M4WAR_DVBH_NO_LINE);
    EXPECT_EQ(untouched.clientRtpPort, 0);
    EXPECT_EQ(M4DVBH_close(source), 0u);
}

TEST(DvbhSource, RegistrationsRtpInfoTextsAndOptions)
{
    // A text that is not a session description gives no source.
    M4OSA_Context source = reinterpret_cast<M4OSA_Context>(1);
    EXPECT_EQ(M4DVBH_open(&source, "http://example.invalid/v=0"), M4ERR_DVBH_NOT_SDP);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(M4DVBH_open(&source, "v="), M4ERR_DVBH_NOT_SDP);

    const std::string text = description(6000);
    Parsed p(text);
    ASSERT_EQ(M4DVBH_open(&source, text.c_str()), 0u);
    const M4OSA_Char* back = nullptr;
    ASSERT_EQ(M4DVBH_getOption(source, M4DVBH_kOptionDescription, &back), 0u);
    EXPECT_EQ(std::string(back), text);
    EXPECT_NE(back, text.c_str()); // a copy of its own

    M4SDP_Handler* audio = p.media(M4SDP_kAudio);
    M4SDP_Handler* video = p.media(M4SDP_kVideo);
    M4NET_RTPinfo update{9000, 0, 42, 7, 0};
    M4DVBH_RtpInfoQuery q{audio, &update};
    EXPECT_EQ(M4DVBH_setOption(source, M4DVBH_kOptionSetRtpInfo, &q), M4ERR_PARAMETER);
    ASSERT_EQ(M4DVBH_setOption(source, M4DVBH_kOptionRegister, audio), 0u);
    ASSERT_EQ(M4DVBH_setOption(source, M4DVBH_kOptionRegister, video), 0u);
    // The table holds two.
    EXPECT_NE(M4DVBH_setOption(source, M4DVBH_kOptionRegister, audio), 0u);

    // Before any play: media time not set, sequence number 0. A copy of the handler record
    // finds the same entry.
    M4SDP_Handler copy = *video;
    M4DVBH_RtpInfoQuery read{&copy, nullptr};
    ASSERT_EQ(M4DVBH_getOption(source, M4DVBH_kOptionRtpInfo, &read), 0u);
    ASSERT_NE(read.info, nullptr);
    EXPECT_EQ(read.info->npt, 0x80000000u);
    EXPECT_EQ(read.info->seq, 0);
    EXPECT_EQ(read.info->flags, 0);

    ASSERT_EQ(M4DVBH_setOption(source, M4DVBH_kOptionSetRtpInfo, &q), 0u);
    M4DVBH_RtpInfoQuery readAudio{audio, nullptr};
    ASSERT_EQ(M4DVBH_getOption(source, M4DVBH_kOptionRtpInfo, &readAudio), 0u);
    EXPECT_EQ(readAudio.info->rtpTime, 9000u);
    EXPECT_EQ(readAudio.info->npt, 0u);
    EXPECT_EQ(readAudio.info->seq, 42);
    EXPECT_EQ(readAudio.info->flags, 7);
    EXPECT_EQ(read.info->seq, 0); // the other stream's stays

    // A description never registered has no entry.
    M4SDP_Handler stranger = *audio;
    stranger.context.list = nullptr;
    M4DVBH_RtpInfoQuery none{&stranger, nullptr};
    EXPECT_EQ(M4DVBH_getOption(source, M4DVBH_kOptionRtpInfo, &none), M4ERR_PARAMETER);
    EXPECT_EQ(none.info, nullptr);
    M4DVBH_RtpInfoQuery wrong{&stranger, &update};
    EXPECT_EQ(M4DVBH_setOption(source, M4DVBH_kOptionSetRtpInfo, &wrong), M4ERR_PARAMETER);

    EXPECT_EQ(M4DVBH_getOption(source, 0x40180009u, &back), M4ERR_DVBH_BAD_OPTION_ID);
    EXPECT_EQ(M4DVBH_setOption(source, 0x80180009u, audio), M4ERR_DVBH_BAD_OPTION_ID);

    // Something that is not a source is refused, and left alone.
    M4OSA_UInt32 other[8] = {25, 0, 0, 0, 0, 0, 0, 0};
    M4RTSP_Transport t{};
    EXPECT_EQ(M4DVBH_close(other), M4ERR_DVBH_BAD_CONTEXT);
    EXPECT_EQ(M4DVBH_setup(other, audio, &t), M4ERR_DVBH_BAD_CONTEXT);
    EXPECT_EQ(other[0], 25u);
    EXPECT_EQ(M4DVBH_close(source), 0u);
}

// The broadcast: AMR packets with rising sequence numbers and time stamps (160 ticks apart,
// the fill byte naming the packet) sent to the session's port until told to stop.
struct Broadcast {
    Udp sender;
    uint16_t port;
    bool video = false; // H.263 packets of payload type 96 in place of AMR
    std::mutex mutex;
    std::condition_variable wake;
    bool running = false;
    uint16_t next = 100;
    std::thread thread;

    explicit Broadcast(uint16_t to, bool h263 = false) : port(to), video(h263) { }
    ~Broadcast() { stop(); }
    static char fill(uint16_t seq) { return char('a' + seq % 26); }
    static uint32_t timestamp(uint16_t seq) { return 5000u + 160u * (seq - 100u); }
    void send(uint16_t seq)
    {
        std::string p = amr_packet(seq, timestamp(seq), fill(seq));
        if (video) {
            p[1] = char(0x80 | 96); // a whole picture in each packet
            p = p.substr(0, 12) + std::string("\x04\x00\x80\x02", 4) + std::string(20, fill(seq));
        }
        sender.send_to(port, p);
    }
    void start()
    {
        std::unique_lock lock(mutex);
        running = true;
        thread = std::thread([this] {
            std::unique_lock l(mutex);
            while (running) {
                send(next++);
                wake.wait_for(l, std::chrono::milliseconds(3), [this] { return !running; });
            }
        });
    }
    void stop()
    {
        {
            std::lock_guard lock(mutex);
            running = false;
        }
        wake.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }
};

struct Stack {
    M4STACK_Functions f{};
    M4STACK_Context* stack = nullptr; // the reader context's first word
    Stack() { M4STACK_getFunctions(&f); }
    ~Stack()
    {
        if (stack != nullptr) {
            EXPECT_EQ(f.close(stack), 0u);
        }
        EXPECT_EQ(streaming_test::posix_net_open_count(), 0);
    }
    M4OSA_UInt32 state(M4OSA_UInt32 index)
    {
        M4OSA_UInt32 s = 0;
        EXPECT_EQ(f.getState(stack, index, &s), 0u);
        return s;
    }
};

// The packet whose time stamp the RTP-Info holds: it must be one the broadcast sent at or
// after the sequence number the RTP-Info names (a packet arriving while the stream was being
// flushed may lie between them), and it is the first unit to come out, at time 0, the others
// following it 160 ticks apart. Reads up to count units.
void expect_units_from(Stack& st, const M4OSA_UInt32 record[4], uint16_t sentEnd, int count)
{
    const auto named = static_cast<M4OSA_UInt16>(record[3]);
    ASSERT_GE(record[1], Broadcast::timestamp(named));
    ASSERT_EQ((record[1] - 5000u) % 160u, 0u);
    const auto first = static_cast<uint16_t>(100u + (record[1] - 5000u) / 160u);
    ASSERT_LT(first, sentEnd);
    if (sentEnd - first < count) {
        count = sentEnd - first;
    }
    int got = 0;
    ASSERT_TRUE(wait_until([&] {
        DepackAU au{};
        if (st.f.nextAU(st.stack, 1, &au) == 0) {
            const auto seq = static_cast<uint16_t>(first + got);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(au.data), au.size),
                "\x3C" + std::string(31, Broadcast::fill(seq)));
            EXPECT_EQ(au.cts, 160 * got);
            EXPECT_EQ(st.f.freeAU(st.stack, 1), 0u);
            got++;
        }
        return got == count;
    }));
}

TEST(DvbhStack, ASessionDescribedSetUpPlayedPausedAndStopped)
{
    const uint16_t port = free_port_pair();
    ASSERT_NE(port, 0);
    const std::string text = description(port);
    Stack st;
    ASSERT_EQ(st.f.open(&st.stack, text.c_str(), &posix_net(), M4STACK_kModeDvbh), 0u);
    ASSERT_NE(st.stack, nullptr);
    M4OSA_UInt32 count = 0;
    ASSERT_EQ(st.f.describe(st.stack, &count), 0u);
    ASSERT_EQ(count, 1u); // the video media has no rtpmap
    // Described again: the same streams, still registered with the source.
    count = 0;
    ASSERT_EQ(st.f.describe(st.stack, &count), 0u);
    ASSERT_EQ(count, 1u);
    DepackStreamInfo* info = nullptr;
    ASSERT_EQ(st.f.getStream(st.stack, 1, &info), 0u);
    EXPECT_EQ(info->clockRate, 8000u);
    EXPECT_EQ(st.state(1), M4STACK_kStreamOpened);
    // Options that need an RTSP session have none here.
    M4OSA_UInt32 word = 0;
    EXPECT_EQ(st.f.getOption(st.stack, 0x40E10007u, &word), 0x80000002u);

    ASSERT_EQ(st.f.setup(st.stack, 1), 0u);
    EXPECT_EQ(st.state(1), M4STACK_kStreamSetUp);
    // The RTP-Info before play: no media time, sequence number 0.
    M4OSA_UInt32 record[4] = {1, 1, 1, 1};
    ASSERT_EQ(st.f.getOption(st.stack, 0x40E10016u, record), 0u);
    EXPECT_EQ(record[2], 0x80000000u);
    EXPECT_EQ(record[3] & 0xFFFF, 0u);

    Broadcast air(port);
    air.start();
    ASSERT_EQ(st.f.play(st.stack, 0, nullptr), 0u);
    air.stop();
    EXPECT_EQ(st.state(1), M4STACK_kStreamPlaying);
    // The RTP-Info taken from the first packets names a packet of the broadcast.
    ASSERT_EQ(st.f.getOption(st.stack, 0x40E10016u, record), 0u);
    const auto seq = static_cast<M4OSA_UInt16>(record[3]);
    EXPECT_EQ(record[2], 0u);
    EXPECT_EQ((record[3] >> 16) & 0xFF, 7u);
    {
        SCOPED_TRACE("first play");
        expect_units_from(st, record, air.next, 3);
    }

    ASSERT_EQ(st.f.pause(st.stack, 0), 0u);
    EXPECT_EQ(st.state(1), M4STACK_kStreamSetUp);
    EXPECT_FALSE(st.stack->receptionRunning);
    // Played again: a new RTP-Info from the packets sent since.
    air.start();
    ASSERT_EQ(st.f.play(st.stack, 0, nullptr), 0u);
    air.stop();
    EXPECT_EQ(st.state(1), M4STACK_kStreamPlaying);
    ASSERT_EQ(st.f.getOption(st.stack, 0x40E10016u, record), 0u);
    EXPECT_GT(static_cast<M4OSA_UInt16>(record[3]), seq);
    {
        SCOPED_TRACE("second play");
        expect_units_from(st, record, air.next, 1);
    }

    // Stop closes the source: the session cannot be set up again.
    ASSERT_EQ(st.f.stop(st.stack, 0), 0u);
    EXPECT_EQ(st.state(1), M4STACK_kStreamOpened);
    EXPECT_EQ(st.stack->dvbh, nullptr);
    EXPECT_EQ(st.f.setup(st.stack, 1), M4ERR_DVBH_BAD_CONTEXT);
}

TEST(DvbhStack, APlayThatHearsNothingGivesUpAfterTenSeconds)
{
    const uint16_t port = free_port_pair();
    ASSERT_NE(port, 0);
    const std::string text = description(port);
    Stack st;
    ASSERT_EQ(st.f.open(&st.stack, text.c_str(), &posix_net(), M4STACK_kModeDvbh), 0u);
    M4OSA_UInt32 count = 0;
    ASSERT_EQ(st.f.describe(st.stack, &count), 0u);
    ASSERT_EQ(st.f.setup(st.stack, 1), 0u);
    {
        // Nothing on the air: the wait ends once 10 s of protocol time have passed.
        zjx::testing::FastClock fast(100);
        const int64_t before = zjx::now_ms();
        EXPECT_EQ(st.f.play(st.stack, 0, nullptr), M4WAR_STACK_TIME_OUT);
        const int64_t waited = zjx::now_ms() - before;
        EXPECT_GE(waited, 10000);
        EXPECT_LT(waited, 10000 + 5000);
    }
    // The stream stays set up, and a later play with a broadcast takes it.
    EXPECT_EQ(st.state(1), M4STACK_kStreamSetUp);
    Broadcast air(port);
    air.start();
    EXPECT_EQ(st.f.play(st.stack, 0, nullptr), 0u);
    air.stop();
    EXPECT_EQ(st.state(1), M4STACK_kStreamPlaying);
}

TEST(DvbhStack, AudioAndVideoEachTakeTheirRtpInfo)
{
    const uint16_t audioPort = free_port_pair();
    ASSERT_NE(audioPort, 0);
    // The audio pair stays taken while the video pair is chosen.
    std::optional<Udp> holdRtp(std::in_place, audioPort);
    std::optional<Udp> holdRtcp(std::in_place, static_cast<uint16_t>(audioPort + 1));
    const uint16_t videoPort = free_port_pair();
    ASSERT_NE(videoPort, 0);
    holdRtp.reset();
    holdRtcp.reset();
    const std::string text = "v=0\r\ns=broadcast\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio "
        + std::to_string(audioPort)
        + " RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1\r\nm=video "
        + std::to_string(videoPort) + " RTP/AVP 96\r\na=rtpmap:96 H263-1998/90000\r\n";
    Stack st;
    ASSERT_EQ(st.f.open(&st.stack, text.c_str(), &posix_net(), M4STACK_kModeDvbh), 0u);
    M4OSA_UInt32 count = 0;
    ASSERT_EQ(st.f.describe(st.stack, &count), 0u);
    ASSERT_EQ(count, 2u);
    DepackStreamInfo* info = nullptr;
    ASSERT_EQ(st.f.getStream(st.stack, 1, &info), 0u);
    EXPECT_EQ(info->clockRate, 90000u); // video first
    ASSERT_EQ(st.f.setup(st.stack, 1), 0u);
    ASSERT_EQ(st.f.setup(st.stack, 2), 0u);

    Broadcast audio(audioPort);
    Broadcast video(videoPort, true);
    video.next = 700;
    audio.start();
    video.start();
    ASSERT_EQ(st.f.play(st.stack, 0, nullptr), 0u);
    audio.stop();
    video.stop();
    EXPECT_EQ(st.state(1), M4STACK_kStreamPlaying);
    EXPECT_EQ(st.state(2), M4STACK_kStreamPlaying);
    // Each stream's RTP-Info names a packet of its own broadcast.
    M4OSA_UInt32 record[4] = {1, 0, 0, 0};
    ASSERT_EQ(st.f.getOption(st.stack, 0x40E10016u, record), 0u);
    auto seq = static_cast<M4OSA_UInt16>(record[3]);
    EXPECT_GE(seq, 700);
    EXPECT_LT(seq, video.next);
    EXPECT_GE(record[1], Broadcast::timestamp(seq));
    EXPECT_LT(record[1], Broadcast::timestamp(video.next));
    record[0] = 2;
    ASSERT_EQ(st.f.getOption(st.stack, 0x40E10016u, record), 0u);
    seq = static_cast<M4OSA_UInt16>(record[3]);
    EXPECT_GE(seq, 100);
    EXPECT_LT(seq, audio.next);
    EXPECT_GE(record[1], Broadcast::timestamp(seq));
    EXPECT_LT(record[1], Broadcast::timestamp(audio.next));
}

TEST(DvbhStack, DescriptionsRefused)
{
    struct Case {
        const char* text;
        M4OSA_ERR open;
        M4OSA_ERR describe;
        M4OSA_UInt32 streams;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1/clip", M4ERR_DVBH_NOT_SDP, 0, 0},
        {"", M4ERR_DVBH_NOT_SDP, 0, 0},
        {" v=0\r\ns=x\r\n", M4ERR_DVBH_NOT_SDP, 0, 0},
        // No connection line anywhere: the media cannot be received.
        {"v=0\r\ns=x\r\nm=audio 5000 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\n", 0, M4ERR_PARAMETER,
            0},
        // Nothing to receive: no streams, and no failure.
        {"v=0\r\ns=x\r\nc=IN IP4 127.0.0.1\r\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Stack st;
        ASSERT_EQ(st.f.open(&st.stack, c.text, &posix_net(), M4STACK_kModeDvbh), c.open);
        if (c.open != 0) {
            EXPECT_EQ(st.stack, nullptr);
            continue;
        }
        M4OSA_UInt32 count = 99;
        EXPECT_EQ(st.f.describe(st.stack, &count), c.describe);
        if (c.describe == 0) {
            EXPECT_EQ(count, c.streams);
        }
        EXPECT_EQ(st.f.setup(st.stack, 1), M4ERR_STACK_BAD_INDEX);
    }
}

TEST(DvbhNetReader, PlaysADvbhSessionAsAReader)
{
    M4READER_GlobalInterface* g = nullptr;
    M4READER_DataInterface* d = nullptr;
    M4OSA_Context c = nullptr;
    M4READER_MediaType type = 0;
    ASSERT_EQ(M4READER_NET_getInterfaces(&type, &g, &d), 0u);
    ASSERT_EQ(g->m_pFctCreate(&c), 0u);
    M4OSA_UInt32 kind = 2;
    ASSERT_EQ(g->m_pFctSetOption(c, M4READER_NET_kOptionSessionKind, &kind), 0u);
    ASSERT_EQ(g->m_pFctSetOption(c, M4READER_kOptionID_PlatformOps2,
                  const_cast<M4STACK_NetFunctions*>(&posix_net())),
        0u);
    const uint16_t port = free_port_pair();
    ASSERT_NE(port, 0);
    std::string text = description(port);
    ASSERT_EQ(g->m_pFctOpen(c, text.data()), 0u);
    M4OSA_UInt32 family = 9;
    M4_StreamHandler* h = nullptr;
    ASSERT_EQ(g->m_pFctGetNextStreamHandler(c, &family, &h), 0u);
    EXPECT_EQ(family, M4READER_kMediaFamilyAudio);
    EXPECT_EQ(h->m_streamType, M4DA_StreamTypeAudioAmrNarrowBand);
    EXPECT_EQ(g->m_pFctGetNextStreamHandler(c, &family, &h), M4WAR_NO_MORE_STREAM);

    Broadcast air(port);
    air.start();
    M4OSA_ERR err = M4WAR_READER_PENDING;
    ASSERT_TRUE(wait_until([&] {
        err = g->m_pFctStart(c);
        return err != M4WAR_READER_PENDING;
    }));
    air.stop();
    ASSERT_EQ(err, 0u);
    M4_AccessUnit au{};
    ASSERT_EQ(g->m_pFctFillAuStruct(c, h, &au), 0u);
    // The first unit at 0 ms, the next 20 ms on, as the broadcast's time stamps say.
    std::vector<double> times;
    std::vector<char> fills;
    const int want = air.next - 100 >= 3 ? 2 : 1;
    ASSERT_TRUE(wait_until([&] {
        if (d->m_pFctGetNextAu(c, h, &au) == 0) {
            times.push_back(au.m_CTS);
            fills.push_back(reinterpret_cast<char*>(au.m_dataAddress)[1]);
        }
        return static_cast<int>(times.size()) == want;
    }));
    EXPECT_EQ(times[0], 0.0);
    if (want == 2) {
        EXPECT_EQ(times[1], 20.0);
        EXPECT_EQ(fills[1], char('a' + (fills[0] - 'a' + 1) % 26));
    }
    ASSERT_EQ(g->m_pFctStop(c), 0u);
    EXPECT_EQ(g->m_pFctClose(c), 0u);
    EXPECT_EQ(g->m_pFctDestroy(c), 0u);
    M4OSA_free(g);
    M4OSA_free(d);
    EXPECT_EQ(streaming_test::posix_net_open_count(), 0);
}

} // namespace

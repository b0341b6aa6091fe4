// The streaming stack through its table against a scripted RTSP server on loop-back: a
// presentation described (streams chosen from the description, durations, bandwidths, assets),
// set up, played with RTP sent by the test to the negotiated port, paused, stopped and closed;
// bad indexes, options and the stop of a stack that was never described.
#include "M4STACK_Stack.h"
#include "M4STACK_internal.h"

#include "M4OSA_Memory.h"
#include "posix_net.h"
#include "script_server.h"
#include "stack_script.h"

#include <zjx/testing/wait.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using streaming_test::amr_packet;
using streaming_test::free_port_pair;
using streaming_test::posix_net;
using streaming_test::RtspScript;
using streaming_test::ScriptServer;
using streaming_test::Udp;
using zjx::testing::wait_until;

namespace {

const char kDescription[] = "v=0\r\n"
                            "o=- 1 1 IN IP4 127.0.0.1\r\n"
                            "s=clip\r\n"
                            "c=IN IP4 127.0.0.1\r\n"
                            "t=0 0\r\n"
                            "a=range:npt=0-120.5\r\n"
                            "a=control:*\r\n"
                            "a=3GPP-Asset-Information:{Title=QQ==}\r\n"
                            "a=3GPP-Asset-Information:{Title=Qg==}\r\n"
                            "a=3GPP-Asset-Information:{Author=Qw==}\r\n"
                            // No rtpmap: skipped.
                            "m=video 0 RTP/AVP 96\r\n"
                            "a=control:trackID=1\r\n"
                            // An encoding no depacketizer reads: skipped.
                            "m=video 0 RTP/AVP 98\r\n"
                            "a=rtpmap:98 VP8/90000\r\n"
                            "a=control:trackID=2\r\n"
                            "m=audio 0 RTP/AVP 97\r\n"
                            "b=AS:384\r\n"
                            "a=rtpmap:97 AMR/8000\r\n"
                            "a=fmtp:97 octet-align=1\r\n"
                            "a=control:trackID=3\r\n";

struct Stack {
    M4STACK_Functions f{};
    struct Reader {
        M4STACK_Context* stack = nullptr; // the reader context's first word
    } reader;

    Stack() { M4STACK_getFunctions(&f); }
    ~Stack()
    {
        if (reader.stack != nullptr) {
            EXPECT_EQ(f.close(reader.stack), 0u);
        }
        EXPECT_EQ(streaming_test::posix_net_open_count(), 0);
    }
    M4OSA_UInt32 progress()
    {
        M4OSA_UInt32 p = 0;
        EXPECT_EQ(f.getOption(reader.stack, 0x40E1004Du, &p), 0u);
        return p;
    }
    // Calls an asynchronous entry until its answer is in.
    template <typename Call> M4OSA_ERR drive(Call call)
    {
        const M4OSA_UInt32 before = progress();
        M4OSA_ERR err = call();
        if (err != M4WAR_RTSP_SENT) {
            return err;
        }
        EXPECT_TRUE(wait_until([&] { return progress() != before; }));
        return call();
    }
};

TEST(StreamingStack, APresentationDescribedSetUpPlayedPausedAndStopped)
{
    Udp serverRtp;
    Udp serverRtcp(static_cast<uint16_t>(serverRtp.port + 1));
    RtspScript script;
    script.description = kDescription;
    script.serverRtp = serverRtp.port;
    ScriptServer server(
        [&](ScriptServer& s, int fd, const std::string& request) { script.serve(s, fd, request); });
    Stack st;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip";
    ASSERT_EQ(st.f.open(&st.reader, url.c_str(), &posix_net(), M4STACK_kModeRtsp), 0u);
    ASSERT_NE(st.reader.stack, nullptr);
    M4OSA_UInt32 count = 99;
    ASSERT_EQ(st.drive([&] { return st.f.describe(st.reader.stack, &count); }), 0u);
    ASSERT_EQ(count, 1u); // only the AMR media has a depacketizer
    DepackStreamInfo* info = nullptr;
    ASSERT_EQ(st.f.getStream(st.reader.stack, 1, &info), 0u);
    EXPECT_EQ(info->streamId, 1u);
    EXPECT_EQ(info->clockRate, 8000u);
    EXPECT_EQ(info->duration, 964000u); // 120.5 s at 8 kHz
    M4STACK_StreamContext* stream = M4STACK_stream(st.reader.stack, 1);
    EXPECT_EQ(stream->bandwidth, 384000);
    M4OSA_UInt32 state = 0;
    EXPECT_EQ(st.f.getState(st.reader.stack, 1, &state), 0u);
    EXPECT_EQ(state, M4STACK_kStreamOpened);

    // Assets: title, title, author make two runs.
    M4STACK_AssetInfo assets{};
    ASSERT_EQ(st.f.getOption(st.reader.stack, 0x40E10038u, &assets), 0u);
    ASSERT_EQ(assets.count, 2u);
    EXPECT_EQ(assets.entries[0].kind, 1);
    EXPECT_EQ(assets.entries[0].count, 2u);
    EXPECT_EQ(assets.entries[1].kind, 5);
    EXPECT_EQ(assets.entries[1].count, 1u);
    EXPECT_EQ(assets.entries[0].scope, -1);
    for (M4OSA_UInt32 i = 0; i < assets.count; i++) {
        M4OSA_free(assets.entries[i].texts);
    }
    M4OSA_free(assets.entries);

    // A buffer summary before set-up: zeros and success.
    M4OSA_UInt32 summary[8] = {1, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(st.f.getOption(st.reader.stack, 0x40E10014u, summary), 0u);
    EXPECT_EQ(summary[1] | summary[2] | summary[3] | summary[4], 0u);

    const uint16_t client = free_port_pair();
    ASSERT_NE(client, 0);
    M4OSA_UInt32 hint[2] = {1, client};
    ASSERT_EQ(st.f.setOption(st.reader.stack, 0xC0E10039u, hint), 0u);
    M4OSA_UInt32 buffer[2] = {1, 64 * 1024};
    ASSERT_EQ(st.f.setOption(st.reader.stack, 0xC0E10012u, buffer), 0u);
    ASSERT_EQ(st.drive([&] { return st.f.setup(st.reader.stack, 1); }), 0u);
    EXPECT_EQ(st.f.getState(st.reader.stack, 1, &state), 0u);
    EXPECT_EQ(state, M4STACK_kStreamSetUp);
    EXPECT_EQ(st.f.setup(st.reader.stack, 1), 0u); // already set up

    M4OSA_UInt32 range[2] = {M4RTSP_kNoTime, M4RTSP_kNoTime};
    ASSERT_EQ(st.drive([&] { return st.f.play(st.reader.stack, 0, range); }), 0u);
    EXPECT_EQ(range[0], 0u); // a first play starts at 0
    EXPECT_EQ(st.f.getState(st.reader.stack, 1, &state), 0u);
    EXPECT_EQ(state, M4STACK_kStreamPlaying);

    // The packets the PLAY answer announced come out as frames.
    for (uint16_t i = 0; i < 3; i++) {
        serverRtp.send_to(
            client, amr_packet(static_cast<uint16_t>(100 + i), 5000 + 160u * i, char('a' + i)));
    }
    std::vector<std::string> frames;
    ASSERT_TRUE(wait_until([&] {
        DepackAU au{};
        const M4OSA_ERR err = st.f.nextAU(st.reader.stack, 1, &au);
        if (err == 0) {
            frames.emplace_back(reinterpret_cast<char*>(au.data), au.size);
            EXPECT_EQ(au.cts, static_cast<M4OSA_Int32>(160 * (frames.size() - 1)));
            EXPECT_EQ(st.f.freeAU(st.reader.stack, 1), 0u);
        }
        return frames.size() == 3;
    }));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(frames[i], "\x3C" + std::string(31, char('a' + i)));
    }
    M4OSA_UInt32 statistics[4] = {1, 0, 0, 0};
    EXPECT_EQ(st.f.getOption(st.reader.stack, 0x40E10015u, statistics), 0u);

    ASSERT_EQ(st.drive([&] { return st.f.pause(st.reader.stack, 0); }), 0u);
    EXPECT_EQ(st.f.getState(st.reader.stack, 1, &state), 0u);
    EXPECT_EQ(state, M4STACK_kStreamSetUp);
    EXPECT_EQ(st.f.stop(st.reader.stack, 0), 0u);
    EXPECT_EQ(st.f.getState(st.reader.stack, 1, &state), 0u);
    EXPECT_EQ(state, M4STACK_kStreamOpened);
    EXPECT_EQ(st.f.close(st.reader.stack), 0u);
    st.reader.stack = nullptr;
    ASSERT_TRUE(wait_until([&] { return script.seen().size() >= 5; }));
    EXPECT_EQ(script.seen(),
        (std::vector<std::string>{"DESCRIBE", "SETUP", "PLAY", "PAUSE", "TEARDOWN"}));
}

// The buffer-high and buffer-low notifications of a stream's RTP reader, set through the
// stack's three-word records whose callback and context words are handles: each fires once
// when the fill passes its threshold and again only once armed again.
struct Notices {
    std::atomic<int> high{0};
    std::atomic<int> low{0};
};
M4OSA_Void on_high(M4OSA_Context c) { static_cast<Notices*>(c)->high++; }
M4OSA_Void on_low(M4OSA_Context c) { static_cast<Notices*>(c)->low++; }

TEST(StreamingStack, BufferNotificationsFireOnceUntilArmedAgain)
{
    Udp serverRtp;
    Udp serverRtcp(static_cast<uint16_t>(serverRtp.port + 1));
    RtspScript script;
    script.description = kDescription;
    script.serverRtp = serverRtp.port;
    ScriptServer server(
        [&](ScriptServer& s, int fd, const std::string& request) { script.serve(s, fd, request); });
    Stack st;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip";
    ASSERT_EQ(st.f.open(&st.reader, url.c_str(), &posix_net(), M4STACK_kModeRtsp), 0u);

    // A packet of 45 bytes takes a 76-byte block (28-byte header, data rounded up to 48): the
    // second packet brings the fill above 100 bytes, the last but one freed below it.
    Notices notices;
    const M4OSA_UInt32 high = M4RTPR_addNoticeCallback(on_high);
    const M4OSA_UInt32 low = M4RTPR_addNoticeCallback(on_low);
    const M4OSA_UInt32 context = M4RTPR_addNoticeContext(&notices);
    ASSERT_NE(high, 0u);
    ASSERT_NE(context, 0u);
    // The high record comes before the description (as the network reader hands it over at
    // its open), the low one once the stream is set up; both reach the stream's reader.
    M4OSA_UInt32 highRecord[4] = {1, 100, high, context};
    ASSERT_EQ(st.f.setOption(st.reader.stack, 0x80E10026u, highRecord), 0u);
    M4OSA_UInt32 count = 0;
    ASSERT_EQ(st.drive([&] { return st.f.describe(st.reader.stack, &count); }), 0u);
    M4OSA_UInt32 beyond[4] = {2, 100, high, context};
    EXPECT_EQ(st.f.setOption(st.reader.stack, 0x80E10026u, beyond), M4ERR_STACK_BAD_INDEX);
    const uint16_t client = free_port_pair();
    ASSERT_NE(client, 0);
    M4OSA_UInt32 hint[2] = {1, client};
    ASSERT_EQ(st.f.setOption(st.reader.stack, 0xC0E10039u, hint), 0u);
    ASSERT_EQ(st.drive([&] { return st.f.setup(st.reader.stack, 1); }), 0u);
    M4OSA_UInt32 unknown[4] = {1, 100, 0x7FFFFFF0u, context};
    EXPECT_EQ(st.f.setOption(st.reader.stack, 0x80E10024u, unknown), M4ERR_PARAMETER);
    M4OSA_UInt32 lowRecord[4] = {1, 100, low, context};
    ASSERT_EQ(st.f.setOption(st.reader.stack, 0x80E10024u, lowRecord), 0u);
    // The reader keeps what the handles named: they may go once the stream is set up.
    M4RTPR_removeNoticeCallback(high);
    M4RTPR_removeNoticeCallback(low);
    M4RTPR_removeNoticeContext(context);

    M4OSA_UInt32 range[2] = {M4RTSP_kNoTime, M4RTSP_kNoTime};
    ASSERT_EQ(st.drive([&] { return st.f.play(st.reader.stack, 0, range); }), 0u);
    auto buffered = [&] {
        M4OSA_UInt32 summary[8] = {1};
        EXPECT_EQ(st.f.getOption(st.reader.stack, 0x40E10014u, summary), 0u);
        return summary[3];
    };
    uint16_t seq = 100;
    auto send = [&](int n) {
        for (int i = 0; i < n; i++, seq++) {
            serverRtp.send_to(client, amr_packet(seq, 5000 + 160u * (seq - 100), 'a'));
        }
    };
    send(3);
    ASSERT_TRUE(wait_until([&] { return buffered() == 3; }));
    EXPECT_EQ(notices.high, 1);
    // Armed again (word 1's low byte), the high notification fires at the next packet only.
    M4OSA_UInt32 arm[2] = {1, 1};
    ASSERT_EQ(st.f.setOption(st.reader.stack, 0x80E10027u, arm), 0u);
    send(2);
    ASSERT_TRUE(wait_until([&] { return buffered() == 5; }));
    EXPECT_EQ(notices.high, 2);
    EXPECT_EQ(notices.low, 0);

    int taken = 0;
    ASSERT_TRUE(wait_until([&] {
        DepackAU au{};
        if (st.f.nextAU(st.reader.stack, 1, &au) == 0) {
            taken++;
            EXPECT_EQ(st.f.freeAU(st.reader.stack, 1), 0u);
        }
        return taken == 5 && buffered() == 0;
    }));
    EXPECT_EQ(notices.low, 1);
    EXPECT_EQ(notices.high, 2);
    EXPECT_EQ(st.f.stop(st.reader.stack, 0), 0u);
}

// A PLAY answer whose RTP-Info names no sequence number or time: the stack takes it from the first packet, and a stream whose
// first packet has the sequence number 0 and the time stamp 0 is one like any other (it does
// not wait out the 10 s the stack gives a silent stream). The packets after it come out timed
// from that time stamp.
TEST(StreamingStack, RtpInfoTakenFromAFirstPacketNumberedZero)
{
    Udp serverRtp;
    Udp serverRtcp(static_cast<uint16_t>(serverRtp.port + 1));
    RtspScript script;
    script.description = kDescription;
    script.serverRtp = serverRtp.port;
    script.rtpInfo = false;
    ScriptServer server(
        [&](ScriptServer& s, int fd, const std::string& request) { script.serve(s, fd, request); });
    Stack st;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip";
    ASSERT_EQ(st.f.open(&st.reader, url.c_str(), &posix_net(), M4STACK_kModeRtsp), 0u);
    M4OSA_UInt32 count = 0;
    ASSERT_EQ(st.drive([&] { return st.f.describe(st.reader.stack, &count); }), 0u);
    const uint16_t client = free_port_pair();
    ASSERT_NE(client, 0);
    M4OSA_UInt32 hint[2] = {1, client};
    ASSERT_EQ(st.f.setOption(st.reader.stack, 0xC0E10039u, hint), 0u);
    ASSERT_EQ(st.drive([&] { return st.f.setup(st.reader.stack, 1); }), 0u);
    serverRtp.send_to(client, amr_packet(0, 0, 'z'));
    M4OSA_UInt32 range[2] = {M4RTSP_kNoTime, M4RTSP_kNoTime};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(st.drive([&] { return st.f.play(st.reader.stack, 0, range); }), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    for (uint16_t i = 1; i <= 2; i++) {
        serverRtp.send_to(client, amr_packet(i, 160u * i, char('a' + i)));
    }
    std::vector<std::pair<std::string, M4OSA_Int32>> frames;
    ASSERT_TRUE(wait_until([&] {
        DepackAU au{};
        if (st.f.nextAU(st.reader.stack, 1, &au) == 0) {
            frames.emplace_back(std::string(reinterpret_cast<char*>(au.data), au.size), au.cts);
            EXPECT_EQ(st.f.freeAU(st.reader.stack, 1), 0u);
        }
        return frames.size() == 2;
    }));
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(frames[i].first, "\x3C" + std::string(31, char('b' + i)));
        EXPECT_EQ(frames[i].second, 160 * (i + 1));
    }
}

// Over interleaved TCP the stream's RTP comes on the control connection: the data frames of
// the channel the server granted (0), sent right behind the PLAY answer with a frame of the
// RTCP channel and one of a channel nobody asked for between them, come out as the stream's
// frames.
TEST(StreamingStack, RtpOverTheInterleavedConnectionComesOutAsFrames)
{
    RtspScript script;
    script.description = kDescription;
    script.interleaved = true;
    auto frame = [](int channel, const std::string& data) {
        return std::string(1, '$') + char(channel) + char(data.size() >> 8) + char(data.size())
            + data;
    };
    // A sender report as RFC 3550 lays it out (V=2, no report block, PT 200, length 6 words):
    // the stream's SSRC, NTP time, RTP time, packet and octet counts.
    const std::string senderReport("\x80\xC8\x00\x06"
                                   "\x11\x22\x33\x44"
                                   "\xE9\x00\x00\x01\x80\x00\x00\x00"
                                   "\x00\x00\x13\x88"
                                   "\x00\x00\x00\x03\x00\x00\x00\x60",
        28);
    for (uint16_t i = 0; i < 3; i++) {
        script.afterPlay
            += frame(0, amr_packet(static_cast<uint16_t>(100 + i), 5000 + 160u * i, char('a' + i)));
        // The RTCP channel granted (1) carries the report; a channel nobody asked for is dropped.
        script.afterPlay += i == 1 ? frame(1, senderReport) : frame(7, std::string(20, 'x'));
    }
    ScriptServer server(
        [&](ScriptServer& s, int fd, const std::string& request) { script.serve(s, fd, request); });
    Stack st;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip";
    ASSERT_EQ(st.f.open(&st.reader, url.c_str(), &posix_net(), M4STACK_kModeRtspInterleaved), 0u);
    M4OSA_UInt32 count = 0;
    ASSERT_EQ(st.drive([&] { return st.f.describe(st.reader.stack, &count); }), 0u);
    ASSERT_EQ(st.drive([&] { return st.f.setup(st.reader.stack, 1); }), 0u);
    M4OSA_UInt32 range[2] = {M4RTSP_kNoTime, M4RTSP_kNoTime};
    ASSERT_EQ(st.drive([&] { return st.f.play(st.reader.stack, 0, range); }), 0u);
    std::vector<std::string> frames;
    ASSERT_TRUE(wait_until([&] {
        DepackAU au{};
        if (st.f.nextAU(st.reader.stack, 1, &au) == 0) {
            frames.emplace_back(reinterpret_cast<char*>(au.data), au.size);
            EXPECT_EQ(au.cts, static_cast<M4OSA_Int32>(160 * (frames.size() - 1)));
            EXPECT_EQ(st.f.freeAU(st.reader.stack, 1), 0u);
        }
        return frames.size() == 3;
    }));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(frames[i], "\x3C" + std::string(31, char('a' + i)));
    }
    // The report came before the third packet, so it is read by now.
    M4RTPR_SenderReport* sr = nullptr;
    ASSERT_EQ(M4RTPR_getOption(
                  M4STACK_stream(st.reader.stack, 1)->reader, M4RTPR_kOptionLastSenderReport, &sr),
        0u);
    ASSERT_NE(sr, nullptr);
    EXPECT_EQ(sr->header, 0x80C80006u);
    EXPECT_EQ(sr->ssrc, 0x11223344u);
    EXPECT_EQ(sr->ntpSeconds, 0xE9000001u);
    EXPECT_EQ(sr->ntpFraction, 0x80000000u);
    EXPECT_EQ(sr->rtpTimestamp, 5000u);
    EXPECT_EQ(sr->packetCount, 3u);
    EXPECT_EQ(sr->octetCount, 96u);
    EXPECT_EQ(st.f.stop(st.reader.stack, 0), 0u);
}

// A hold in the reception thread's filing of a packet: the statistics lock of a stream's reader
// wrapped so that, once armed, the reception thread waits just after it checked a packet and
// before it stores it, until the playing thread either takes that lock itself (the reader's
// flush) or sends anything (the reactor's wake-up that stops the reception thread, or a
// request).
struct FilingHold {
    M4RTPR_Locks original{};
    M4RTPR_Locks wrapped{};
    std::thread::id player = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false, holding = false, released = false, timedOut = false;
    std::string releasedBy;

    static FilingHold* self(M4OSA_Context c) { return static_cast<FilingHold*>(c); }
    static M4OSA_ERR lock(M4OSA_Context c)
    {
        const M4OSA_ERR err = self(c)->original.statsLock(self(c)->original.statsMutex);
        if (std::this_thread::get_id() == self(c)->player) {
            self(c)->release("the reader's flush");
        }
        return err;
    }
    static M4OSA_ERR unlock(M4OSA_Context c)
    {
        FilingHold* h = self(c);
        const M4OSA_ERR err = h->original.statsUnlock(h->original.statsMutex);
        if (std::this_thread::get_id() != h->player) {
            std::unique_lock<std::mutex> l(h->mutex);
            if (h->armed) {
                h->armed = false;
                h->holding = true;
                h->changed.notify_all();
                h->timedOut
                    = !h->changed.wait_for(l, std::chrono::seconds(5), [h] { return h->released; });
                h->holding = false;
                h->changed.notify_all();
            }
        }
        return err;
    }
    void release(const char* by)
    {
        std::lock_guard<std::mutex> l(mutex);
        if (holding && !released) {
            released = true;
            releasedBy = by;
            changed.notify_all();
        }
    }
    void bind(M4RTPR_Context* reader)
    {
        M4RTPR_Locks* current = nullptr;
        ASSERT_EQ(M4RTPR_getOption(reader, M4RTPR_kOptionLocks, &current), 0u);
        original = *current;
        wrapped = original;
        wrapped.statsMutex = this;
        wrapped.statsLock = lock;
        wrapped.statsUnlock = unlock;
        ASSERT_EQ(M4RTPR_setOption(reader, M4RTPR_kOptionLocks, &wrapped), 0u);
    }
    bool wait_holding()
    {
        std::unique_lock<std::mutex> l(mutex);
        return changed.wait_for(l, std::chrono::seconds(5), [this] { return holding; });
    }
};
FilingHold* gHold = nullptr;

// The loop-back network with every send from the playing thread told to the hold first.
const M4STACK_NetFunctions& held_net()
{
    static const M4STACK_NetFunctions net = [] {
        M4STACK_NetFunctions n = posix_net();
        n.socketSend = [](M4STACK_SocketHandle h, const M4OSA_UInt8* data, M4OSA_UInt32 length) {
            if (gHold != nullptr && std::this_thread::get_id() == gHold->player) {
                gHold->release("a send");
            }
            return posix_net().socketSend(h, data, length);
        };
        return n;
    }();
    return net;
}

// A PLAY that resumes from a position flushes the reader while no packet is being filed: a
// packet the reception thread has checked but not yet stored when the resume starts is stored
// before the flush and goes with it. Stored after the flush, it would take the emptied buffer's
// first block with the bytes that lie there (an older packet's), and a packet of its number
// sent after the resume would be dropped for it; so the packets sent after the resume come out
// exactly as they were sent.
TEST(StreamingStack, AResumeFlushesNoPacketHalfFiled)
{
    Udp serverRtp;
    Udp serverRtcp(static_cast<uint16_t>(serverRtp.port + 1));
    RtspScript script;
    script.description = kDescription;
    script.serverRtp = serverRtp.port;
    ScriptServer server(
        [&](ScriptServer& s, int fd, const std::string& request) { script.serve(s, fd, request); });
    Stack st;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip";
    ASSERT_EQ(st.f.open(&st.reader, url.c_str(), &held_net(), M4STACK_kModeRtsp), 0u);
    M4OSA_UInt32 count = 0;
    ASSERT_EQ(st.drive([&] { return st.f.describe(st.reader.stack, &count); }), 0u);
    const uint16_t client = free_port_pair();
    ASSERT_NE(client, 0);
    M4OSA_UInt32 hint[2] = {1, client};
    ASSERT_EQ(st.f.setOption(st.reader.stack, 0xC0E10039u, hint), 0u);
    ASSERT_EQ(st.drive([&] { return st.f.setup(st.reader.stack, 1); }), 0u);
    FilingHold hold;
    gHold = &hold;
    struct Unbind {
        ~Unbind() { gHold = nullptr; }
    } unbind;
    hold.bind(M4STACK_stream(st.reader.stack, 1)->reader);

    auto frames_out = [&](size_t n) {
        std::vector<std::string> frames;
        EXPECT_TRUE(wait_until([&] {
            DepackAU au{};
            if (st.f.nextAU(st.reader.stack, 1, &au) == 0) {
                frames.emplace_back(reinterpret_cast<char*>(au.data), au.size);
                EXPECT_EQ(st.f.freeAU(st.reader.stack, 1), 0u);
            }
            return frames.size() >= n;
        })) << frames.size();
        return frames;
    };
    auto sent = [](std::initializer_list<char> fills) {
        std::vector<std::string> frames;
        for (char c : fills) {
            frames.push_back("\x3C" + std::string(31, c));
        }
        return frames;
    };
    M4OSA_UInt32 range[2] = {M4RTSP_kNoTime, M4RTSP_kNoTime};
    ASSERT_EQ(st.drive([&] { return st.f.play(st.reader.stack, 0, range); }), 0u);
    for (uint16_t i = 0; i < 3; i++) {
        serverRtp.send_to(
            client, amr_packet(static_cast<uint16_t>(100 + i), 5000 + 160u * i, char('a' + i)));
    }
    EXPECT_EQ(frames_out(3), sent({'a', 'b', 'c'}));
    ASSERT_EQ(st.drive([&] { return st.f.pause(st.reader.stack, 0); }), 0u);

    // The next packet is held in its filing while the resume starts.
    {
        std::lock_guard<std::mutex> l(hold.mutex);
        hold.armed = true;
    }
    serverRtp.send_to(client, amr_packet(103, 5000 + 160u * 3, 'x'));
    ASSERT_TRUE(hold.wait_holding()) << "the reception thread files the packet";
    M4OSA_UInt32 resume[2] = {2000, M4RTSP_kNoTime};
    ASSERT_EQ(st.drive([&] { return st.f.play(st.reader.stack, 0, resume); }), 0u);
    {
        std::unique_lock<std::mutex> l(hold.mutex);
        ASSERT_TRUE(
            hold.changed.wait_for(l, std::chrono::seconds(5), [&] { return !hold.holding; }));
        EXPECT_FALSE(hold.timedOut) << "the hold was never released";
        EXPECT_EQ(hold.releasedBy, "a send") << "the reception thread was stopped before the flush";
    }
    for (uint16_t i = 0; i < 4; i++) {
        serverRtp.send_to(
            client, amr_packet(static_cast<uint16_t>(100 + i), 5000 + 160u * i, char('p' + i)));
    }
    EXPECT_EQ(frames_out(4), sent({'p', 'q', 'r', 's'}));
}

TEST(StreamingStack, IndexesOptionsAndAStackNeverDescribed)
{
    {
        // A DVB-H session takes a description, not an address.
        Stack other;
        EXPECT_EQ(
            other.f.open(&other.reader, "dvbh", &posix_net(), M4STACK_kModeDvbh), 0x80180001u);
        EXPECT_EQ(other.reader.stack, nullptr);
    }
    ScriptServer server([&](ScriptServer&, int, const std::string&) {});
    Stack st;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip";
    ASSERT_EQ(st.f.open(&st.reader, url.c_str(), &posix_net(), M4STACK_kModeRtsp), 0u);
    M4STACK_Context* s = st.reader.stack;
    DepackStreamInfo* info = nullptr;
    M4OSA_UInt32 state = 0;
    DepackAU au{};
    EXPECT_EQ(st.f.getStream(s, 0, &info), M4ERR_STACK_BAD_INDEX);
    EXPECT_EQ(st.f.getStream(s, 1, &info), M4ERR_STACK_BAD_INDEX);
    EXPECT_EQ(st.f.setup(s, 1), M4ERR_STACK_BAD_INDEX);
    EXPECT_EQ(st.f.nextAU(s, 1, &au), M4ERR_STACK_BAD_INDEX);
    EXPECT_EQ(st.f.freeAU(s, 1), M4ERR_STACK_BAD_INDEX);
    EXPECT_EQ(st.f.getState(s, 1, &state), M4ERR_STACK_BAD_INDEX);
    EXPECT_EQ(st.f.play(s, 1, nullptr), M4ERR_STACK_BAD_INDEX);
    EXPECT_EQ(st.f.pause(s, 1), M4ERR_STACK_BAD_INDEX);
    EXPECT_EQ(st.f.stop(s, 1), M4ERR_STACK_BAD_INDEX);
    M4OSA_UInt32 record[4] = {0, 1, 2, 3};
    EXPECT_EQ(st.f.setOption(s, 0xC0E10012u, record), M4ERR_STACK_BAD_INDEX);
    EXPECT_EQ(st.f.getOption(s, 0x40E10014u, record), M4ERR_STACK_BAD_INDEX);
    EXPECT_EQ(st.f.getOption(s, 0x40E1FFFFu, record), 0x8000000Au);
    EXPECT_EQ(st.f.setOption(s, 0x80E1FFFFu, record), 0x8000000Au);
    // Values of the stack's own.
    M4OSA_UInt32 timeout = 2500;
    EXPECT_EQ(st.f.setOption(s, 0xC0E10003u, &timeout), 0u);
    timeout = 0;
    EXPECT_EQ(st.f.getOption(s, 0xC0E10003u, &timeout), 0u);
    EXPECT_EQ(timeout, 2500u);
    M4OSA_Int32 wait = 700;
    EXPECT_EQ(st.f.setOption(s, 0xC0E10004u, &wait), 0u);
    wait = 0;
    EXPECT_EQ(st.f.getOption(s, 0xC0E10004u, &wait), 0u);
    EXPECT_EQ(wait, 700);
    M4OSA_UInt8 denied = 9;
    EXPECT_EQ(st.f.getOption(s, 0x40E10042u, &denied), 0u);
    EXPECT_EQ(denied, 0);
    // A stop before any description sends nothing and succeeds.
    EXPECT_EQ(st.f.stop(s, 0), 0u);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST(StreamingStack, BandwidthAndRangeLines)
{
    struct Case {
        const char* lines;
        M4OSA_Int32 bandwidth;
        M4OSA_UInt32 duration;
    };
    const Case cases[] = {
        {"b=AS:0\r\na=range:npt=now-\r\n", 1000000, 0x80000000u},
        {"b=AS:1500\r\na=range:npt=10-12\r\n", 1000000, 16000u},
        {"b=AS:384\r\n", 384000, 964000u}, // the session's range serves
        {"b=CT:384\r\n", -1, 964000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        RtspScript script;
        script.description = std::string("v=0\r\ns=x\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n")
            + (std::string(c.lines).find("npt=now") != std::string::npos
                    ? ""
                    : "a=range:npt=0-120.5\r\n")
            + "m=audio 0 RTP/AVP 97\r\n" + c.lines
            + "a=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1\r\n";
        ScriptServer server([&](ScriptServer& s, int fd, const std::string& request) {
            script.serve(s, fd, request);
        });
        Stack st;
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip";
        ASSERT_EQ(st.f.open(&st.reader, url.c_str(), &posix_net(), M4STACK_kModeRtsp), 0u);
        M4OSA_UInt32 count = 0;
        ASSERT_EQ(st.drive([&] { return st.f.describe(st.reader.stack, &count); }), 0u);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(M4STACK_stream(st.reader.stack, 1)->bandwidth, c.bandwidth);
        DepackStreamInfo* info = nullptr;
        ASSERT_EQ(st.f.getStream(st.reader.stack, 1, &info), 0u);
        EXPECT_EQ(info->duration, c.duration);
        // The stream's bit rate is the media's bandwidth; without an "AS:" line it stays unknown.
        EXPECT_EQ(info->bitRate, c.bandwidth);
        server.release();
    }
}

} // namespace

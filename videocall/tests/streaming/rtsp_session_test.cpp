// The RTSP client session over a real loop-back control connection to a scripted server: the
// requests of a presentation's life and their collected outcomes, answers that share a read
// or follow interleaved data, the server's own requests answered, and malformed or missing
// answers ending in the session's errors within its wait. The session's lock and semaphore are
// the OS layer's, its control socket is served by a reception thread.
#include "M4OSA_Memory.h"
#include "M4RTSP_Session.h"
#include "M4STACK_Reception.h"
#include "posix_net.h"

#include <gtest/gtest.h>
#include <zjx/testing/fast_clock.h>
#include <zjx/testing/wait.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace streaming_test;
using namespace std::chrono_literals;

namespace {

const M4OSA_Char* u(const char* s) { return reinterpret_cast<const M4OSA_Char*>(s); }

std::string str(const M4OSA_Char* s)
{
    return s != nullptr ? reinterpret_cast<const char*>(s) : "(null)";
}

// A scripted RTSP server on loop-back: one connection, whose requests the test reads and
// answers by hand.
struct ScriptedServer {
    int listener = -1;
    int conn = -1;
    uint16_t port = 0;
    std::string pending;

    ScriptedServer()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        socklen_t len = sizeof a;
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
    }
    ~ScriptedServer()
    {
        hang_up();
        close(listener);
    }
    bool accept_client()
    {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) {
            return false;
        }
        conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return conn >= 0;
    }
    void hang_up()
    {
        if (conn >= 0) {
            close(conn);
            conn = -1;
        }
    }
    // The next request whole (headers and the body its Content-Length gives), or "".
    std::string request(std::chrono::milliseconds timeout = 5000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Line ends after a message's end (a writer may add one) belong to no message.
            pending.erase(0, pending.find_first_not_of("\r\n"));
            const size_t end = pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t body = 0;
                const size_t at = pending.find("Content-Length: ");
                if (at != std::string::npos && at < end) {
                    body = std::stoul(pending.substr(at + 16));
                }
                if (pending.size() >= end + 4 + body) {
                    std::string r = pending.substr(0, end + 4 + body);
                    pending.erase(0, end + 4 + body);
                    return r;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{conn, POLLIN, 0};
            char buffer[4096];
            ssize_t n = 0;
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1
                || (n = read(conn, buffer, sizeof buffer)) <= 0) {
                return "";
            }
            pending.append(buffer, static_cast<size_t>(n));
        }
    }
    void send(const std::string& text)
    {
        ASSERT_EQ(write(conn, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
};

std::string header(const std::string& message, const std::string& name)
{
    const size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return "(none)";
    }
    const size_t start = at + name.size() + 4;
    return message.substr(start, message.find("\r\n", start) - start);
}

std::string first_line(const std::string& message)
{
    return message.substr(0, message.find("\r\n"));
}

// A session connected to the scripted server, its control socket on a reception thread.
struct Client {
    ScriptedServer server;
    M4RTSP_Context* s = nullptr;
    M4STACK_RtspThreadFunctions threads{};
    M4STACK_Reception reception{};
    bool receiving = false;
    std::string url;

    explicit Client(M4OSA_Int32 waitMs = 200, const std::string& text = "")
    {
        url = "rtsp://127.0.0.1:" + std::to_string(server.port) + "/clip";
        std::string opened = text.empty() ? url : text;
        size_t at = opened.find("PORT");
        if (at != std::string::npos) {
            opened.replace(at, 4, std::to_string(server.port));
        }
        EXPECT_EQ(M4RTSP_open(&s, u(opened.c_str()), &posix_net()), 0u);
        if (s == nullptr) {
            return;
        }
        EXPECT_EQ(M4STACK_threadRtspThreadFunctionsOpen(&threads, waitMs), 0u);
        EXPECT_EQ(M4RTSP_setOption(s, M4RTSP_kOptionThreadFunctions, &threads), 0u);
    }
    ~Client()
    {
        stop();
        if (s != nullptr) {
            EXPECT_EQ(M4RTSP_close(s), 0u);
        }
        EXPECT_EQ(M4STACK_threadRtspThreadFunctionsClose(&threads), 0u);
    }
    void connect()
    {
        ASSERT_EQ(M4RTSP_prepareConnect(s), 0u);
        ASSERT_EQ(M4RTSP_connect(s, 1000), 0u);
        ASSERT_TRUE(server.accept_client());
        M4STACK_SocketHandler* handler = nullptr;
        ASSERT_EQ(M4RTSP_getOption(s, M4RTSP_kOptionSocketHandler, &handler), 0u);
        ASSERT_EQ(M4STACK_receptionOpen(&reception, &posix_net()), 0u);
        ASSERT_EQ(M4STACK_receptionAddSocketHandler(&reception, handler), 0u);
        ASSERT_EQ(M4STACK_receptionStart(&reception), 0u);
        receiving = true;
    }
    void stop()
    {
        if (receiving) {
            EXPECT_EQ(M4STACK_receptionStop(&reception), 0u);
            EXPECT_EQ(M4STACK_receptionClose(&reception), 0u);
            receiving = false;
        }
    }
    M4OSA_UInt32 progress()
    {
        M4OSA_UInt32 p = 99;
        EXPECT_EQ(M4RTSP_getOption(s, M4RTSP_kOptionProgress, &p), 0u);
        return p;
    }
    bool progress_becomes(M4OSA_UInt32 value)
    {
        return zjx::testing::wait_until([&] { return progress() == value; }, 5000ms);
    }
    // Answers the next request with status, its CSeq and the extra header lines.
    std::string answer(
        const std::string& status, const std::string& extra = "", const std::string& body = "")
    {
        const std::string r = server.request();
        std::string text = "RTSP/1.0 " + status + "\r\nCSeq: " + header(r, "CSeq") + "\r\n" + extra;
        if (!body.empty()) {
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        server.send(text + "\r\n" + body);
        return r;
    }
};

std::string description(const std::string& audioControl)
{
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Clip\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
           "a=control:*\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:trackID=1\r\n"
           "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\na=control:"
        + audioControl + "\r\n";
}

struct Description {
    M4SDP_Context* sdp = nullptr;
    M4SDP_Handler* session = nullptr;
    M4SDP_Handler* video = nullptr;
    M4SDP_Handler* audio = nullptr;
    explicit Description(const M4OSA_Char* text)
    {
        M4SDP_ParseResult parsed{};
        EXPECT_EQ(M4SDP_open(&sdp, text, &posix_net()), 0u);
        EXPECT_LT(M4SDP_parseIt(sdp, &parsed), 0x80000000u);
        EXPECT_EQ(M4SDP_getSessionSDPhandler(sdp, &session, 0), 0u);
        if (M4SDP_getMediaSDPhandler(sdp, M4SDP_kVideo, 0, &video) != 0) {
            video = nullptr;
        }
        if (M4SDP_getMediaSDPhandler(sdp, M4SDP_kAudio, 0, &audio) != 0) {
            audio = nullptr; // the tests that use a stream check it
        }
    }
    ~Description() { EXPECT_EQ(M4SDP_close(sdp), 0u); }
};

} // namespace

TEST(RtspSession, OpenTakesAUrlOrADescription)
{
    const struct {
        const char* text;
        M4OSA_ERR result;
        const char* url;
    } cases[] = {
        {"rtsp://h:8554/clip", 0, "rtsp://h:8554/clip"},
        {"rtsp://h/my clip.3gp \t ", 0, "rtsp://h/my%20clip.3gp"},
        {"http://h/clip", M4ERR_RTSP_BAD_URL, nullptr},
        {"rtsp:///clip", M4ERR_RTSP_BAD_URL, nullptr},
        {"clip.3gp", M4ERR_PARAMETER, nullptr},
        {"v=0\r\ns=x\r\na=control:rtsp://h/live/\r\nm=video 0 RTP/AVP 96\r\n", 0, "rtsp://h/live"},
        {"v=0\r\ns=x\r\nm=video 0 RTP/AVP 96\r\n", M4ERR_PARAMETER, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        M4RTSP_Context* s = reinterpret_cast<M4RTSP_Context*>(1);
        ASSERT_EQ(M4RTSP_open(&s, u(c.text), &posix_net()), c.result);
        if (c.result != 0) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        const M4OSA_Char* url = nullptr;
        ASSERT_EQ(M4RTSP_getOption(s, M4RTSP_kOptionUrl, &url), 0u);
        EXPECT_EQ(str(url), c.url);
        M4OSA_UInt32 state = 0;
        ASSERT_EQ(M4RTSP_getState(s, nullptr, &state), 0u);
        EXPECT_EQ(state, M4RTSP_kOpened);
        // A description given at open is handed out by DESCRIBE at once.
        if (c.text[0] == 'v') {
            M4OSA_Char* sdp = nullptr;
            EXPECT_EQ(M4RTSP_describe(s, &sdp), 0u);
            EXPECT_EQ(str(sdp), c.text);
            M4OSA_UInt32 progress = 0;
            ASSERT_EQ(M4RTSP_getOption(s, M4RTSP_kOptionProgress, &progress), 0u);
            EXPECT_EQ(progress, 1u);
        }
        EXPECT_EQ(M4RTSP_close(s), 0u);
    }
}

// DESCRIBE, SETUP of two streams (a relative and an absolute control), PLAY, PAUSE, PLAY again
// and TEARDOWN: each request as the server reads it, each outcome collected once the progress
// value moved, and the RTP-Info history of the PLAY answers looked up by sequence number.
TEST(RtspSession, APresentationsLifeAgainstAScriptedServer)
{
    Client c;
    ASSERT_NE(c.s, nullptr);
    c.connect();
    M4OSA_Char* sdp = nullptr;
    ASSERT_EQ(M4RTSP_describe(c.s, &sdp), M4WAR_RTSP_SENT);
    const std::string text = description("rtsp://media.example/audio");
    std::string r = c.answer("200 OK",
        "Content-Type: application/sdp\r\nContent-Base: " + c.url + "/\r\nServer: Scripted/1\r\n",
        text);
    EXPECT_EQ(first_line(r), "DESCRIBE " + c.url + " RTSP/1.0");
    EXPECT_EQ(header(r, "CSeq"), "1");
    EXPECT_EQ(header(r, "User-Agent"), "Halvik Software Network Stack");
    ASSERT_TRUE(c.progress_becomes(1));
    ASSERT_EQ(M4RTSP_describe(c.s, &sdp), 0u);
    EXPECT_EQ(str(sdp), text);
    Description d(sdp);
    ASSERT_EQ(M4RTSP_setSDPhandlerSession(c.s, d.session), 0u);
    const M4OSA_Char* name = nullptr;
    ASSERT_EQ(M4RTSP_getOption(c.s, M4RTSP_kOptionSessionName, &name), 0u);
    EXPECT_EQ(str(name), "Clip");

    // Relative control after the Content-Base (which ends with '/'); an absolute one as it is.
    M4RTSP_Transport video{};
    ASSERT_EQ(M4RTSP_setup(c.s, d.video, &video), M4WAR_RTSP_SENT);
    r = c.answer("200 OK",
        "Session: 12345678;timeout=60\r\nTransport: RTP/AVP;unicast;client_port=5550-5551;"
        "server_port=7000-7001;ssrc=0A0B0C0D\r\n");
    EXPECT_EQ(first_line(r), "SETUP " + c.url + "/trackID=1 RTSP/1.0");
    EXPECT_EQ(header(r, "Transport"), "RTP/AVP;unicast;client_port=5550-5551");
    ASSERT_TRUE(c.progress_becomes(2));
    ASSERT_EQ(M4RTSP_setup(c.s, d.video, &video), 0u);
    EXPECT_EQ(video.serverRtpPort, 7000);
    EXPECT_EQ(video.serverRtcpPort, 7001);
    EXPECT_EQ(video.ssrc, 0x0A0B0C0Du);
    EXPECT_EQ(video.clientRtpAddress[0], 127);
    M4RTSP_Transport audio{};
    ASSERT_EQ(M4RTSP_setup(c.s, d.audio, &audio), M4WAR_RTSP_SENT);
    r = c.answer("200 OK",
        "Session: 12345678\r\nTransport: RTP/AVP;unicast;client_port=5552-5553;"
        "server_port=7002-7003\r\n");
    EXPECT_EQ(first_line(r), "SETUP rtsp://media.example/audio RTSP/1.0");
    EXPECT_EQ(header(r, "Session"), "12345678");
    EXPECT_EQ(header(r, "CSeq"), "3");
    ASSERT_TRUE(c.progress_becomes(3));
    ASSERT_EQ(M4RTSP_setup(c.s, d.audio, &audio), 0u);
    M4OSA_UInt32 state = 0;
    ASSERT_EQ(M4RTSP_getState(c.s, nullptr, &state), 0u);
    EXPECT_EQ(state, M4RTSP_kSlotReady);

    // Three PLAYs, each but the last followed by a PAUSE (the progress value tells the
    // answers apart), leave the history 90, 100, 120 for video.
    const unsigned seqs[] = {90, 100, 120};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        M4OSA_UInt32 range[2] = {i == 0 ? 0u : M4RTSP_kNoTime, M4RTSP_kNoTime};
        M4OSA_UInt32 interval = 0;
        ASSERT_EQ(M4RTSP_play(c.s, nullptr, range, &interval), M4WAR_RTSP_SENT);
        r = c.answer("200 OK",
            "Session: 12345678\r\nRange: npt=" + std::to_string(i * 10)
                + "-60\r\nRTP-Info: url=" + c.url + "/trackID=1;seq=" + std::to_string(seqs[i])
                + ";rtptime=" + std::to_string(9000 * (i + 1))
                + ",url=rtsp://media.example/audio;seq=7;rtptime=4242\r\n");
        EXPECT_EQ(first_line(r), "PLAY " + c.url + "/ RTSP/1.0");
        EXPECT_EQ(header(r, "Session"), "12345678");
        ASSERT_TRUE(c.progress_becomes(4));
        ASSERT_EQ(M4RTSP_play(c.s, nullptr, range, &interval), 0u);
        EXPECT_EQ(range[0], i * 10000u);
        EXPECT_EQ(range[1], 60000u);
        EXPECT_EQ(interval, 5000u); // the default without an RTCP-Interval header
        ASSERT_EQ(M4RTSP_getState(c.s, nullptr, &state), 0u);
        EXPECT_EQ(state, M4RTSP_kSlotPlaying);
        M4RTSP_RtpInfoQuery query{d.video, nullptr};
        ASSERT_EQ(M4RTSP_getOption(c.s, M4RTSP_kOptionRtpInfo, &query), 0u);
        ASSERT_NE(query.info, nullptr);
        EXPECT_EQ(query.info->seq, seqs[i]);
        EXPECT_EQ(query.info->rtpTime, 9000u * (i + 1));
        EXPECT_EQ(query.info->npt, i * 10000u);
        if (i < 2) {
            M4OSA_UInt32 position = 2500;
            ASSERT_EQ(M4RTSP_pause(c.s, nullptr, &position), M4WAR_RTSP_SENT);
            r = c.answer("200 OK", "Session: 12345678\r\nRange: npt=3.25-60\r\n");
            EXPECT_EQ(first_line(r), "PAUSE " + c.url + "/ RTSP/1.0");
            EXPECT_EQ(header(r, "Range"), "npt=2.500");
            ASSERT_TRUE(c.progress_becomes(5));
            ASSERT_EQ(M4RTSP_pause(c.s, nullptr, &position), 0u);
            EXPECT_EQ(position, 3250u);
            ASSERT_EQ(M4RTSP_getState(c.s, nullptr, &state), 0u);
            EXPECT_EQ(state, M4RTSP_kSlotReady);
        }
    }
    const struct {
        unsigned asked, found;
    } lookups[] = {{100, 100}, {95, 90}, {130, 120}, {80, 120}};
    for (const auto& l : lookups) {
        M4NET_RTPinfo info{};
        info.seq = static_cast<M4OSA_UInt16>(l.asked);
        M4RTSP_RtpInfoQuery query{d.video, &info};
        ASSERT_EQ(M4RTSP_getRTPInfoForSeqNumber(c.s, &query), 0u);
        EXPECT_EQ(info.seq, l.found) << l.asked;
    }
    M4NET_RTPinfo none{};
    M4RTSP_RtpInfoQuery other{d.session, &none};
    EXPECT_EQ(M4RTSP_getRTPInfoForSeqNumber(c.s, &other), M4ERR_PARAMETER);

    ASSERT_EQ(M4RTSP_teardown(c.s, nullptr), 0u);
    r = c.server.request();
    EXPECT_EQ(first_line(r), "TEARDOWN " + c.url + "/ RTSP/1.0");
    EXPECT_EQ(header(r, "CSeq"), "9");
    ASSERT_EQ(M4RTSP_getState(c.s, nullptr, &state), 0u);
    EXPECT_EQ(state, M4RTSP_kSlotDescribed);
    EXPECT_EQ(c.s->slotsInUse, 1u);
}

// The cast a SETUP asks for follows the first byte of the session's connection address: 224 to
// 239 are the multicast groups, any other first byte asks for unicast.
TEST(RtspSession, SetupAsksMulticastForGroupAddressesOnly)
{
    const struct {
        const char* address;
        const char* cast;
    } cases[] = {
        {"223.255.255.255", "unicast"},
        {"224.0.0.1/16", "multicast"},
        {"239.255.255.255/16", "multicast"},
        {"240.0.0.1", "unicast"},
    };
    for (const auto& a : cases) {
        SCOPED_TRACE(a.address);
        Client c;
        ASSERT_NE(c.s, nullptr);
        c.connect();
        const std::string text = std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Clip\r\n")
            + "c=IN IP4 " + a.address + "\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
            + "a=control:trackID=1\r\n";
        Description d(u(text.c_str()));
        ASSERT_EQ(M4RTSP_setSDPhandlerSession(c.s, d.session), 0u);
        M4RTSP_Transport t{};
        ASSERT_EQ(M4RTSP_setup(c.s, d.video, &t), M4WAR_RTSP_SENT);
        const std::string r = c.answer("200 OK",
            "Session: 1\r\nTransport: RTP/AVP;" + std::string(a.cast)
                + ";client_port=5550-5551;server_port=7000-7001\r\n");
        EXPECT_EQ(first_line(r), "SETUP " + c.url + "/trackID=1 RTSP/1.0");
        EXPECT_EQ(
            header(r, "Transport"), "RTP/AVP;" + std::string(a.cast) + ";client_port=5550-5551");
        ASSERT_TRUE(c.progress_becomes(2));
    }
}

// Refusals: a SETUP the server refuses gives its slot back and reports 0x8000000A; a PLAY
// refused reports the wrong class with the status kept; a DESCRIBE refused is reported once and
// not sent again.
TEST(RtspSession, RefusedRequestsAreReportedAndLeaveTheSessionUsable)
{
    Client c;
    c.connect();
    M4OSA_Char* sdp = nullptr;
    ASSERT_EQ(M4RTSP_describe(c.s, &sdp), M4WAR_RTSP_SENT);
    c.answer("404 Not Found");
    ASSERT_TRUE(c.progress_becomes(1));
    EXPECT_EQ(M4RTSP_describe(c.s, &sdp), M4ERR_RTSP_BAD_MESSAGE);
    M4RTSP_LastError last{};
    ASSERT_EQ(M4RTSP_getOption(c.s, M4RTSP_kOptionLastError, &last), 0u);
    EXPECT_EQ(last.status, 404u);
    EXPECT_EQ(str(last.reason).rfind("Not Found", 0), 0u);

    const std::string text = description("trackID=2");
    Description d(u(text.c_str()));
    ASSERT_EQ(M4RTSP_setSDPhandlerSession(c.s, d.session), 0u);
    M4RTSP_Transport t{};
    ASSERT_EQ(M4RTSP_setup(c.s, d.video, &t), M4WAR_RTSP_SENT);
    c.answer("461 Unsupported Transport");
    ASSERT_TRUE(c.progress_becomes(2));
    EXPECT_EQ(M4RTSP_setup(c.s, d.video, &t), M4ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(c.s->slotsInUse, 1u);
    // The refusal stays with that stream; another one is granted.
    EXPECT_EQ(M4RTSP_setup(c.s, d.video, &t), M4ERR_NOT_IMPLEMENTED);
    ASSERT_EQ(M4RTSP_setup(c.s, d.audio, &t), M4WAR_RTSP_SENT);
    c.answer("200 OK", "Session: 9\r\nTransport: RTP/AVP;unicast;server_port=7000-7001\r\n");
    ASSERT_TRUE(c.progress_becomes(3));
    ASSERT_EQ(M4RTSP_setup(c.s, d.audio, &t), 0u);
    EXPECT_EQ(c.s->slotsInUse, 2u);
    M4OSA_UInt32 range[2] = {0, M4RTSP_kNoTime};
    ASSERT_EQ(M4RTSP_play(c.s, nullptr, range, nullptr), M4WAR_RTSP_SENT);
    c.answer("455 Method Not Valid in This State");
    ASSERT_TRUE(c.progress_becomes(4));
    EXPECT_EQ(M4RTSP_play(c.s, nullptr, range, nullptr), M4ERR_RTSP_BAD_MESSAGE);
    ASSERT_EQ(M4RTSP_getOption(c.s, M4RTSP_kOptionLastError, &last), 0u);
    EXPECT_EQ(last.status, 455u);
    // A PAUSE refused is collected with 0 and puts the progress value back to PLAY's.
    M4OSA_UInt32 position = M4RTSP_kNoTime;
    ASSERT_EQ(M4RTSP_pause(c.s, nullptr, &position), M4WAR_RTSP_SENT);
    c.answer("455 Method Not Valid in This State");
    ASSERT_TRUE(c.progress_becomes(5));
    EXPECT_EQ(M4RTSP_pause(c.s, nullptr, &position), 0u);
    EXPECT_EQ(c.progress(), 4u);
}

// Answers that arrive together in one read are each handed to their handler; interleaved data
// frames in front of an answer (whole or cut across reads) are dropped and the answer read.
TEST(RtspSession, AnswersSharingAReadAndBehindInterleavedDataAreRead)
{
    Client c;
    c.connect();
    const std::string text = description("trackID=2");
    Description d(u(text.c_str()));
    ASSERT_EQ(M4RTSP_setSDPhandlerSession(c.s, d.session), 0u);
    M4RTSP_Transport t{};
    ASSERT_EQ(M4RTSP_setup(c.s, d.video, &t), M4WAR_RTSP_SENT);
    M4OSA_UInt32 range[2] = {0, M4RTSP_kNoTime};
    ASSERT_EQ(M4RTSP_play(c.s, nullptr, range, nullptr), M4WAR_RTSP_SENT);
    const std::string setup = c.server.request();
    const std::string play = c.server.request();
    ASSERT_EQ(header(setup, "CSeq"), "1");
    ASSERT_EQ(header(play, "CSeq"), "2");
    c.server.send("RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 5\r\n"
                  "Transport: RTP/AVP;unicast;server_port=7000-7001\r\n\r\n"
                  "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 5\r\nRange: npt=4-\r\n\r\n");
    ASSERT_TRUE(c.progress_becomes(4));
    EXPECT_EQ(M4RTSP_setup(c.s, d.video, &t), 0u);
    EXPECT_EQ(t.serverRtpPort, 7000);
    EXPECT_EQ(M4RTSP_play(c.s, nullptr, range, nullptr), 0u);
    EXPECT_EQ(range[0], 4000u);

    const std::string frame = std::string("$\x00\x00\x08", 4) + "RTPDATA!";
    const std::string cut = std::string("$\x01\x00\x0c", 4) + "RTCP";
    M4OSA_UInt32 position = M4RTSP_kNoTime;
    ASSERT_EQ(M4RTSP_pause(c.s, nullptr, &position), M4WAR_RTSP_SENT);
    ASSERT_EQ(header(c.server.request(), "CSeq"), "3");
    c.server.send(frame + frame + cut);
    // The rest of the cut frame, then the answer.
    ASSERT_TRUE(zjx::testing::wait_until([&] { return c.s->interleavedSkip == 8u; }, 5000ms));
    c.server.send("DATADATA" + frame + "RTSP/1.0 200 OK\r\nCSeq: 3\r\nRange: npt=6.5-\r\n\r\n");
    ASSERT_TRUE(c.progress_becomes(5));
    EXPECT_EQ(M4RTSP_pause(c.s, nullptr, &position), 0u);
    EXPECT_EQ(position, 6500u);
}

// The server's own requests: GET_PARAMETER without a body (Still Alive), SET_PARAMETER (501),
// OPTIONS (200), END_OF_STREAM (no answer), REDIRECT to a bare host (the URL's host replaced,
// the callback told) and REDIRECT with a range end (no answer).
TEST(RtspSession, ServerRequestsAreAnswered)
{
    Client c(200,
        "v=0\r\ns=Live\r\na=control:rtsp://127.0.0.1:PORT/live\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:v\r\n");
    c.connect();
    M4OSA_Char* sdp = nullptr;
    ASSERT_EQ(M4RTSP_describe(c.s, &sdp), 0u);
    Description d(sdp);
    ASSERT_EQ(M4RTSP_setSDPhandlerSession(c.s, d.session), 0u);
    struct Redirected {
        std::atomic<int> calls{0};
        std::string url;
        M4OSA_UInt32 start = 0;
        static void told(M4OSA_Void* self, const M4OSA_Char* url, M4OSA_UInt32* range)
        {
            auto* r = static_cast<Redirected*>(self);
            r->url = str(url);
            r->start = range != nullptr ? range[0] : 1;
            r->calls++;
        }
    } redirected;
    M4RTSP_CallbackOption callback{reinterpret_cast<M4OSA_Void*>(&Redirected::told), &redirected};
    ASSERT_EQ(M4RTSP_setOption(c.s, M4RTSP_kOptionRedirectCallback, &callback), 0u);
    const std::string live = "rtsp://127.0.0.1:" + std::to_string(c.server.port) + "/live";

    const struct {
        std::string request;
        std::string answer; // first line and CSeq; empty: no answer
    } cases[] = {
        {"GET_PARAMETER " + live + " RTSP/1.0\r\nCSeq: 40\r\nSession: 1\r\n\r\n",
            "RTSP/1.0 200 OK - Still Alive|40"},
        {"SET_PARAMETER " + live
                + " RTSP/1.0\r\nCSeq: 41\r\nContent-Type: text/parameters\r\n"
                  "Content-Length: 9\r\n\r\nvolume: 3",
            "RTSP/1.0 501 Not Implemented|41"},
        {"OPTIONS * RTSP/1.0\r\nCSeq: 42\r\n\r\n", "RTSP/1.0 200 OK|42"},
        {"END_OF_STREAM " + live + " RTSP/1.0\r\nCSeq: 43\r\n\r\n", ""},
        {"REDIRECT " + live
                + " RTSP/1.0\r\nCSeq: 44\r\nLocation: other.example\r\n"
                  "Range: npt=12-\r\n\r\n",
            "RTSP/1.0 200 OK|44"},
        {"REDIRECT rtsp://127.0.0.1:" + std::to_string(c.server.port)
                + "/live RTSP/1.0\r\nCSeq: 45\r\nLocation: rtsp://third.example/x\r\n"
                  "Range: npt=1-2\r\n\r\n",
            ""},
    };
    std::vector<std::string> answers;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.request);
        c.server.send(k.request);
        const std::string a = c.server.request(k.answer.empty() ? 300ms : 5000ms);
        answers.push_back(a);
        if (k.answer.empty()) {
            EXPECT_EQ(a, "");
            continue;
        }
        EXPECT_EQ(first_line(a) + "|" + header(a, "CSeq"), k.answer) << a;
    }
    EXPECT_EQ(header(answers[0], "Session"), "1"); // the request's
    // The bare host replaced only the host; the range start went to the callback and back.
    const std::string moved = "rtsp://other.example:" + std::to_string(c.server.port) + "/live";
    EXPECT_EQ(header(answers[4], "Location"), moved);
    EXPECT_EQ(header(answers[4], "Range"), "npt=12.000");
    ASSERT_EQ(redirected.calls, 2);
    EXPECT_EQ(redirected.url, "rtsp://third.example/x");
    const M4OSA_Char* url = nullptr;
    ASSERT_EQ(M4RTSP_getOption(c.s, M4RTSP_kOptionUrl, &url), 0u);
    EXPECT_EQ(str(url), "rtsp://third.example/x");
}

// Answers that cannot be read, or that never come, end in the session's errors within its
// wait (200 ms here): a synchronous OPTIONS before DESCRIBE and the picture GET_PARAMETER.
TEST(RtspSession, MalformedOrMissingAnswersEndInErrors)
{
    const struct {
        const char* name;
        std::string answer; // sent on the OPTIONS request; "close" hangs up
        M4OSA_ERR result;
    } cases[] = {
        {"silent", "", M4WAR_NET_TIME_OUT},
        // An answer that cannot be read ends the session: nothing after it can be trusted.
        {"no CSeq", "RTSP/1.0 200 OK\r\nPublic: OPTIONS\r\n\r\n", M4ERR_NET_SOCKET},
        {"headers without end", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS",
            M4WAR_NET_TIME_OUT},
        {"refused", "RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n", M4ERR_RTSP_BAD_MESSAGE},
        {"not RTSP", "HTTP/1.1 200 OK\r\nCSeq: 1\r\n\r\n", M4WAR_NET_TIME_OUT},
        {"closed", "close", M4ERR_NET_SOCKET},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        c.connect();
        std::atomic<M4OSA_ERR> result{1};
        const auto start = std::chrono::steady_clock::now();
        std::thread caller([&] { result = M4RTSP_optionsKeepAlive(c.s, nullptr); });
        const std::string r = c.server.request();
        EXPECT_EQ(first_line(r), "OPTIONS " + c.url + " RTSP/1.0");
        if (k.answer == "close") {
            c.server.hang_up();
        } else if (!k.answer.empty()) {
            c.server.send(k.answer);
        }
        caller.join();
        EXPECT_EQ(result, k.result);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }

    // DESCRIBE answers: lengths past what arrived or beyond 16 bits, no content type, a header
    // block of 64 KiB that never ends (read a buffer at a time) and a body that is no
    // description; none leaves a description behind, and the session stays undescribed.
    std::string flood = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n";
    while (flood.size() < 65536) {
        flood += "X-Filler: 0123456789abcdef0123456789abcdef\r\n";
    }
    const struct {
        const char* name;
        std::string answer;
        M4OSA_ERR result;
    } describes[] = {
        {"length past the received",
            "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n"
            "Content-Length: 60000\r\n\r\nv=0\r\ns=x\r\n",
            M4ERR_RTSP_PAST_END},
        {"length beyond 16 bits",
            "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n"
            "Content-Length: 4000000000\r\n\r\nv=0\r\ns=x\r\n",
            M4ERR_RTSP_BAD_MESSAGE},
        {"no content type", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 9\r\n\r\nv=0\r\ns=x\r\n",
            M4ERR_RTSP_BAD_MESSAGE},
        {"flood", flood, M4ERR_RTSP_BAD_MESSAGE},
        {"body that is no description",
            "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n"
            "Content-Length: 21\r\n\r\nno description here\r\n",
            M4ERR_RTSP_BAD_MESSAGE},
    };
    for (const auto& k : describes) {
        SCOPED_TRACE(k.name);
        Client c;
        c.connect();
        M4OSA_Char* sdp = nullptr;
        ASSERT_EQ(M4RTSP_describe(c.s, &sdp), M4WAR_RTSP_SENT);
        c.server.request();
        c.server.send(k.answer);
        ASSERT_TRUE(c.progress_becomes(1));
        EXPECT_EQ(M4RTSP_describe(c.s, &sdp), k.result);
        M4OSA_UInt32 state = 0;
        ASSERT_EQ(M4RTSP_getState(c.s, nullptr, &state), 0u);
        EXPECT_EQ(state, M4RTSP_kConnected);
    }
}

// An error answer that nobody waits for must not wake the next synchronous request early: the
// picture GET_PARAMETER after a refused PLAY waits for its own answer. An abort ends a wait.
TEST(RtspSession, ASynchronousRequestWaitsForItsOwnAnswer)
{
    Client c(2000);
    c.connect();
    const std::string text = description("trackID=2");
    Description d(u(text.c_str()));
    ASSERT_EQ(M4RTSP_setSDPhandlerSession(c.s, d.session), 0u);
    M4OSA_UInt32 range[2] = {0, M4RTSP_kNoTime};
    ASSERT_EQ(M4RTSP_play(c.s, nullptr, range, nullptr), M4WAR_RTSP_SENT);
    c.answer("454 Session Not Found");
    ASSERT_TRUE(c.progress_becomes(4));
    EXPECT_EQ(M4RTSP_play(c.s, nullptr, range, nullptr), M4ERR_RTSP_BAD_MESSAGE);

    std::atomic<M4OSA_ERR> result{1};
    M4OSA_Void* picture = nullptr;
    M4OSA_UInt32 size = 0;
    std::thread caller([&] { result = M4RTSP_getParameterPVArt(c.s, nullptr, &picture, &size); });
    const std::string r = c.server.request();
    EXPECT_EQ(first_line(r), "GET_PARAMETER " + c.url + " RTSP/1.0");
    EXPECT_FALSE(zjx::testing::wait_until([&] { return result != 1u; }, 100ms));
    // An intra picture: binary from its start code on.
    const std::string intra("\0\0\x01\xB6PIX", 7);
    c.server.send("RTSP/1.0 200 OK\r\nCSeq: " + header(r, "CSeq")
        + "\r\nContent-Type: X-MP4V-IMAGE\r\nContent-Length: 7\r\n\r\n" + intra);
    caller.join();
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(size, 7u);
    EXPECT_EQ(std::string(static_cast<const char*>(picture), size), intra);

    std::thread waiter([&] { result = M4RTSP_getParameterPVArt(c.s, nullptr, &picture, &size); });
    c.server.request();
    ASSERT_TRUE(zjx::testing::wait_until([&] { return c.s->syncWait != 0; }, 5000ms));
    ASSERT_EQ(M4RTSP_abort(c.s), 0u);
    waiter.join();
    EXPECT_EQ(result, M4ERR_RTSP_ABORTED);
}

// Connection: a server that never lets the connection complete gives 0x80710010 after five
// 200 ms waits of a 1000 ms time-out (the waits are stepped by the table), an unresolved host
// 0x80710008, and the abort-connect flag 0x80130008.
TEST(RtspSession, ConnectionTimeOutsAndAborts)
{
    static std::atomic<int> waits{0};
    static std::atomic<int> waited_ms{0};
    waits = 0;
    waited_ms = 0;
    M4STACK_NetFunctions stepped = posix_net();
    stepped.socketWait = [](M4OSA_UInt32, M4STACK_SocketHandle*, M4OSA_Int32 timeoutMs,
                             M4OSA_UInt32* events, M4OSA_UInt32* errors) -> M4OSA_ERR {
        waits++;
        waited_ms += timeoutMs;
        *events = 0;
        *errors = 0;
        return M4WAR_NET_TIME_OUT;
    };
    ScriptedServer server;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port) + "/clip";
    M4RTSP_Context* s = nullptr;
    ASSERT_EQ(M4RTSP_open(&s, u(url.c_str()), &stepped), 0u);
    ASSERT_EQ(M4RTSP_prepareConnect(s), 0u);
    EXPECT_EQ(M4RTSP_connect(s, 1000), M4ERR_NET_CONNECT);
    EXPECT_EQ(waits, 5);
    EXPECT_EQ(waited_ms, 1000);
    M4OSA_UInt8 on = 1;
    ASSERT_EQ(M4RTSP_setOption(s, M4RTSP_kOptionAbortConnect, &on), 0u);
    EXPECT_EQ(M4RTSP_connect(s, 1000), M4ERR_RTSP_CONNECT_ABORTED);
    EXPECT_EQ(M4RTSP_prepareConnect(s), M4ERR_RTSP_CONNECT_ABORTED);
    EXPECT_EQ(M4RTSP_close(s), 0u);

    M4STACK_NetFunctions unresolved = posix_net();
    unresolved.hostResolve
        = [](const M4OSA_Char*, M4STACK_NetAddress*) -> M4OSA_ERR { return M4ERR_PARAMETER; };
    ASSERT_EQ(M4RTSP_open(&s, u("rtsp://nowhere/clip"), &unresolved), 0u);
    EXPECT_EQ(M4RTSP_prepareConnect(s), M4ERR_NET_RESOLVE);
    EXPECT_EQ(M4RTSP_teardown(s, nullptr), M4ERR_RTSP_NO_SOCKET);
    EXPECT_EQ(M4RTSP_close(s), 0u);
    EXPECT_EQ(posix_net_open_count(), 0);
}

// A server that never stops sending after a DESCRIBE: endless header lines, or an endless run
// of empty messages past a Content-Length that lied. The reception thread must see its stop
// within a bounded time whatever the peer sends, and a header block that fills the whole
// reception buffer ends the session with the DESCRIBE failed. The flood is bounded (5 s, or
// until the client goes).
TEST(RtspSession, StopWinsAgainstAServerThatNeverStopsSending)
{
    const struct {
        const char* name;
        std::string head;
        std::string unit; // repeated for ever
        bool sessionEnds;
    } cases[] = {
        {"endless header lines", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n",
            "X-Filler: 0123456789abcdef0123456789abcdef\r\n", true},
        {"past a lying length",
            "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n"
            "Content-Length: 10\r\n\r\nv=0\r\ns=x\r\n",
            "x\r\n\r\n", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        c.connect();
        M4OSA_Char* sdp = nullptr;
        ASSERT_EQ(M4RTSP_describe(c.s, &sdp), M4WAR_RTSP_SENT);
        ASSERT_FALSE(c.server.request().empty());
        std::atomic<bool> done{false};
        std::atomic<size_t> sent{0};
        std::thread flood([&] {
            std::string block = k.head;
            while (block.size() < 65536) {
                block += k.unit;
            }
            std::string more;
            while (more.size() < 65536) {
                more += k.unit;
            }
            const auto until = std::chrono::steady_clock::now() + 5s;
            const std::string* next = &block;
            while (!done && std::chrono::steady_clock::now() < until) {
                pollfd p{c.server.conn, POLLOUT, 0};
                if (poll(&p, 1, 50) != 1) {
                    continue;
                }
                const ssize_t n = ::send(
                    c.server.conn, next->data(), next->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN) {
                    return;
                }
                if (n > 0) {
                    sent += static_cast<size_t>(n);
                    next = &more; // the cut unit is harmless: the flood goes on either way
                }
            }
        });
        // Well over a reception buffer's worth has gone before the stop.
        EXPECT_TRUE(zjx::testing::wait_until([&] { return sent > 256 * 1024; }, 3000ms));
        if (k.sessionEnds) {
            ASSERT_TRUE(c.progress_becomes(1));
            EXPECT_EQ(M4RTSP_describe(c.s, &sdp), M4ERR_RTSP_BAD_MESSAGE);
        }
        const auto start = std::chrono::steady_clock::now();
        c.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
        done = true;
        flood.join();
    }
}

// A server that reads every request and never answers: each asynchronous request ends with
// M4ERR_RTSP_TIME_OUT once the request time-out (30 s by default, a set value otherwise) has
// passed on stepped time, and not a millisecond before; a server that hangs up ends the request
// still out with the lost connection.
TEST(RtspSession, AsynchronousRequestsEndWhenNoAnswerComes)
{
    zjx::testing::SteppedClock clock;
    Client c;
    c.connect();
    const std::string text = description("trackID=2");
    Description d(u(text.c_str()));
    ASSERT_EQ(M4RTSP_setSDPhandlerSession(c.s, d.session), 0u);
    M4OSA_Char* sdp = nullptr;
    M4RTSP_Transport t{};
    M4OSA_UInt32 range[2] = {0, M4RTSP_kNoTime};
    M4OSA_UInt32 position = 0;
    const struct {
        const char* name;
        std::function<M4OSA_ERR()> call;
        M4OSA_UInt32 progress;
        std::chrono::milliseconds timeout;
    } cases[] = {
        {"DESCRIBE", [&] { return M4RTSP_describe(c.s, &sdp); }, 1, 30000ms},
        {"SETUP", [&] { return M4RTSP_setup(c.s, d.video, &t); }, 2, 30000ms},
        {"PLAY", [&] { return M4RTSP_play(c.s, nullptr, range, nullptr); }, 4, 30000ms},
        {"PAUSE", [&] { return M4RTSP_pause(c.s, nullptr, &position); }, 4, 2500ms},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.timeout != 30000ms) {
            M4OSA_UInt32 ms = static_cast<M4OSA_UInt32>(k.timeout.count());
            ASSERT_EQ(M4RTSP_setOption(c.s, M4RTSP_kOptionRequestTimeout, &ms), 0u);
        }
        if (std::string(k.name) == "PAUSE") {
            // PAUSE needs a session: the PLAY before it set none, so one is given by hand.
            c.s->slots[0]->sessionID = reinterpret_cast<M4OSA_Char*>(M4OSA_malloc(2, 0x13, u("t")));
            std::strcpy(reinterpret_cast<char*>(c.s->slots[0]->sessionID), "7");
        }
        ASSERT_EQ(k.call(), M4WAR_RTSP_SENT);
        ASSERT_FALSE(c.server.request().empty());
        clock.advance(k.timeout - 1ms);
        EXPECT_EQ(k.call(), M4WAR_RTSP_SENT);
        clock.advance(1ms);
        EXPECT_EQ(k.call(), M4ERR_RTSP_TIME_OUT);
        EXPECT_EQ(c.progress(), k.progress);
    }
    // The SETUP that timed out gave its slot back, and may be sent again.
    EXPECT_EQ(c.s->slotsInUse, 1u);
    ASSERT_EQ(M4RTSP_setup(c.s, d.video, &t), M4WAR_RTSP_SENT);
    ASSERT_FALSE(c.server.request().empty());
    clock.advance(2500ms);
    EXPECT_EQ(M4RTSP_setup(c.s, d.video, &t), M4ERR_RTSP_TIME_OUT);
    M4OSA_UInt32 zero = 0;
    EXPECT_EQ(M4RTSP_setOption(c.s, M4RTSP_kOptionRequestTimeout, &zero), M4ERR_PARAMETER);

    ASSERT_EQ(M4RTSP_play(c.s, nullptr, range, nullptr), M4WAR_RTSP_SENT);
    ASSERT_FALSE(c.server.request().empty());
    c.server.hang_up();
    M4OSA_ERR played = M4WAR_RTSP_SENT;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            played = M4RTSP_play(c.s, nullptr, range, nullptr);
            return played != M4WAR_RTSP_SENT;
        },
        5000ms));
    EXPECT_EQ(played, M4ERR_NET_SOCKET);
}

// Data frames of a channel with a sink reach it whole (one of them cut across two reads, one
// of 1500 bytes), those of other channels are dropped, and an answer behind them is read; once
// the sink is taken away its channel's frames are dropped too.
TEST(RtspSession, InterleavedFramesGoToTheirChannelsSink)
{
    struct Got {
        std::mutex mutex;
        std::vector<std::string> frames;
        static void deliver(M4OSA_Void* self, const M4OSA_UInt8* data, M4OSA_UInt32 length)
        {
            auto* g = static_cast<Got*>(self);
            std::lock_guard lock(g->mutex);
            g->frames.emplace_back(reinterpret_cast<const char*>(data), length);
        }
        size_t count()
        {
            std::lock_guard lock(mutex);
            return frames.size();
        }
    } got;
    Client c;
    c.connect();
    M4RTSP_InterleavedSink sink{2, &Got::deliver, &got};
    ASSERT_EQ(M4RTSP_setOption(c.s, M4RTSP_kOptionInterleavedSink, &sink), 0u);
    auto frame = [](int channel, const std::string& data) {
        return std::string(1, '$') + char(channel) + char(data.size() >> 8) + char(data.size())
            + data;
    };
    const std::string big(1500, 'R');
    M4OSA_Char* sdp = nullptr;
    ASSERT_EQ(M4RTSP_describe(c.s, &sdp), M4WAR_RTSP_SENT);
    const std::string r = c.server.request();
    const std::string cut = frame(2, "second frame, cut");
    c.server.send(frame(2, "first") + frame(3, "other channel") + frame(2, big) + cut.substr(0, 9));
    ASSERT_TRUE(zjx::testing::wait_until([&] { return got.count() == 2; }, 5000ms));
    const std::string text = description("trackID=2");
    c.server.send(cut.substr(9) + "RTSP/1.0 200 OK\r\nCSeq: " + header(r, "CSeq")
        + "\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(text.size())
        + "\r\n\r\n" + text);
    ASSERT_TRUE(c.progress_becomes(1));
    EXPECT_EQ(M4RTSP_describe(c.s, &sdp), 0u);
    EXPECT_EQ(got.frames, (std::vector<std::string>{"first", big, "second frame, cut"}));

    sink.deliver = nullptr;
    ASSERT_EQ(M4RTSP_setOption(c.s, M4RTSP_kOptionInterleavedSink, &sink), 0u);
    M4OSA_UInt32 position = 0;
    c.s->slots[0]->sessionID = reinterpret_cast<M4OSA_Char*>(M4OSA_malloc(2, 0x13, u("t")));
    std::strcpy(reinterpret_cast<char*>(c.s->slots[0]->sessionID), "7");
    ASSERT_EQ(M4RTSP_pause(c.s, nullptr, &position), M4WAR_RTSP_SENT);
    const std::string p = c.server.request();
    c.server.send(frame(2, "after") + "RTSP/1.0 200 OK\r\nCSeq: " + header(p, "CSeq") + "\r\n\r\n");
    ASSERT_TRUE(c.progress_becomes(5));
    EXPECT_EQ(got.count(), 3u);
}

// With a 300-byte reception buffer, a SETUP answer and the start of the PLAY answer (cut before
// its CSeq) fill it in one read: the first is handled, the cut one kept for its rest and then
// handled too.
TEST(RtspSession, AnAnswerCutByTheEndOfAFullBufferIsKeptForItsRest)
{
    Client c;
    M4OSA_UInt32 capacity = 300;
    ASSERT_EQ(M4RTSP_setOption(c.s, M4RTSP_kOptionReceptionCapacity, &capacity), 0u);
    c.connect();
    const std::string text = description("trackID=2");
    Description d(u(text.c_str()));
    ASSERT_EQ(M4RTSP_setSDPhandlerSession(c.s, d.session), 0u);
    M4RTSP_Transport t{};
    ASSERT_EQ(M4RTSP_setup(c.s, d.video, &t), M4WAR_RTSP_SENT);
    M4OSA_UInt32 range[2] = {0, M4RTSP_kNoTime};
    ASSERT_EQ(M4RTSP_play(c.s, nullptr, range, nullptr), M4WAR_RTSP_SENT);
    ASSERT_FALSE(c.server.request().empty());
    ASSERT_FALSE(c.server.request().empty());
    const std::string setup = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 5\r\nX-Pad: "
        + std::string(100, 'p') + "\r\nTransport: RTP/AVP;unicast;server_port=7000-7001\r\n\r\n";
    const std::string play = "RTSP/1.0 200 OK\r\nX-Pad: " + std::string(120, 'q')
        + "\r\nCSeq: 2\r\nSession: 5\r\nRange: npt=4-\r\n\r\n";
    ASSERT_LT(setup.size(), 299u);
    ASSERT_GT(setup.size() + play.size(), 299u);
    c.server.send(setup + play.substr(0, 299 - setup.size()));
    ASSERT_TRUE(c.progress_becomes(2));
    c.server.send(play.substr(299 - setup.size()));
    ASSERT_TRUE(c.progress_becomes(4));
    EXPECT_EQ(M4RTSP_setup(c.s, d.video, &t), 0u);
    EXPECT_EQ(t.serverRtpPort, 7000);
    EXPECT_EQ(M4RTSP_play(c.s, nullptr, range, nullptr), 0u);
    EXPECT_EQ(range[0], 4000u);
}

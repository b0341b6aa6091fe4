// The RTSP session, the RTP reader and the reception thread against a real RTSP server on
// loop-back: a file made by ffmpeg is described, set up, played, paused and torn down over
// RTP/UDP and over interleaved TCP; what the reader hands out is checked against tshark's
// capture of the datagrams the server sent, and the requests and answers against tshark's
// dissection of the control connection.
#include "M4RTPR_Reader.h"
#include "M4DEPACK_Depacketizer.h"
#include "M4OSA_Thread.h"
#include "M4RTSP_Session.h"

#include <opencore-amrnb/interf_enc.h>
#include "M4SDP_Parser.h"
#include "M4STACK_Reception.h"
#include "M4STACK_Stack.h"
#include "posix_net.h"
#include "child_process.h"

#include <gtest/gtest.h>
#include <zjx/testing/scratch_dir.h>
#include <zjx/testing/tools.h>
#include <zjx/testing/wait.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <algorithm>
#include <map>
#include <set>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace streaming_test;
using videocall_test::Child;
using videocall_test::read_port;

// Every allocation of the code under test passes through here (the program is linked with
// --wrap for M4OSA_malloc): a test arms a label to fail the n-th allocation under that label.
extern "C" void* __real__Z12M4OSA_mallocjtPKc(
    M4OSA_UInt32 size, M4OSA_UInt16 core, const M4OSA_Char* label);

namespace {
std::mutex gFailMutex;
std::string gFailLabel;
int gFailCountdown = 0;

void fail_allocation(const std::string& label, int nth)
{
    std::lock_guard lock(gFailMutex);
    gFailLabel = label;
    gFailCountdown = nth;
}
} // namespace

extern "C" void* __wrap__Z12M4OSA_mallocjtPKc(
    M4OSA_UInt32 size, M4OSA_UInt16 core, const M4OSA_Char* label)
{
    {
        std::lock_guard lock(gFailMutex);
        if (gFailCountdown > 0 && label != nullptr
            && gFailLabel == reinterpret_cast<const char*>(label) && --gFailCountdown == 0) {
            return nullptr;
        }
    }
    return __real__Z12M4OSA_mallocjtPKc(size, core, label);
}

namespace {

using Clock = std::chrono::steady_clock;

// The whole numbers of ffprobe's one-value lines.
std::vector<long> whole_lines(const std::string& text)
{
    std::vector<long> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            values.push_back(std::stol(line));
        }
    }
    return values;
}

// One RTSP request over a plain TCP connection, the answer read whole (headers and body).
std::string rtsp(int fd, const std::string& request)
{
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        return "";
    }
    std::string answer;
    if (!Child::read_until(fd, "\r\n\r\n", answer, 10)) {
        return answer;
    }
    const size_t at = answer.find("Content-Length: ");
    if (at != std::string::npos) {
        const size_t end = answer.find("\r\n\r\n") + 4 + std::stoul(answer.substr(at + 16));
        while (answer.size() < end) {
            pollfd p{fd, POLLIN, 0};
            char buffer[4096];
            ssize_t n = 0;
            if (poll(&p, 1, 10000) <= 0 || (n = read(fd, buffer, sizeof buffer)) <= 0) {
                break;
            }
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    return answer;
}

// The reader's read callback behind a lossy link: every seventh datagram is taken off the
// socket before the reader sees it. It also tells the consumer that a packet was filed.
struct Announcer {
    M4RTPR_Context* reader = nullptr;
    M4STACK_SocketHandler handler{};
    std::mutex mutex;
    std::condition_variable filed;
    unsigned count = 0;
    unsigned arrived = 0;
    std::vector<uint16_t> lost;

    static M4OSA_ERR read(M4OSA_Context context)
    {
        auto* self = static_cast<Announcer*>(context);
        if (++self->arrived % 7 == 0) {
            uint8_t datagram[2048];
            M4OSA_UInt32 length = sizeof datagram;
            const M4OSA_ERR err
                = posix_net().socketReceive(self->handler.socket, datagram, &length);
            if (err == 0 && length >= 4) {
                std::lock_guard lock(self->mutex);
                self->lost.push_back(uint16_t((datagram[2] << 8) | datagram[3]));
                return 0;
            }
            self->arrived--;
            return err;
        }
        const M4OSA_ERR err = M4RTPR_ReaderRTP(self->reader);
        if (err == 0) {
            std::lock_guard lock(self->mutex);
            self->count++;
            self->filed.notify_all();
        }
        return err;
    }
};

std::string header(const std::string& answer, const std::string& name)
{
    const size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + name.size() + 4;
    return answer.substr(start, answer.find("\r\n", start) - start);
}

std::string hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// An RTSP session on the real server, its control socket served by the test's reception
// thread; each request waits for the progress value to move and collects its outcome.
struct Session {
    M4RTSP_Context* s = nullptr;
    M4STACK_RtspThreadFunctions threads{};
    M4STACK_Reception* reception = nullptr;
    M4STACK_SocketHandler* handler = nullptr;
    M4SDP_Context* sdp = nullptr;
    M4SDP_Handler* aggregate = nullptr;
    M4SDP_Handler* video = nullptr;
    M4SDP_Handler* audio = nullptr;
    std::string url;

    explicit Session(int port, bool interleaved = false)
    {
        url = "rtsp://127.0.0.1:" + std::to_string(port) + "/stream";
        EXPECT_EQ(
            M4RTSP_open(&s, reinterpret_cast<const M4OSA_Char*>(url.c_str()), &posix_net()), 0u);
        EXPECT_EQ(M4STACK_threadRtspThreadFunctionsOpen(&threads, 1000), 0u);
        EXPECT_EQ(M4RTSP_setOption(s, M4RTSP_kOptionThreadFunctions, &threads), 0u);
        M4OSA_UInt8 on = interleaved ? 1 : 0;
        EXPECT_EQ(M4RTSP_setOption(s, M4RTSP_kOptionTcpInterleaved, &on), 0u);
    }
    ~Session()
    {
        if (reception != nullptr) {
            EXPECT_EQ(M4STACK_receptionRemoveSocketHandler(reception, handler), 0u);
        }
        if (sdp != nullptr) {
            EXPECT_EQ(M4SDP_close(sdp), 0u);
        }
        EXPECT_EQ(M4RTSP_close(s), 0u);
        EXPECT_EQ(M4STACK_threadRtspThreadFunctionsClose(&threads), 0u);
    }
    void connect(M4STACK_Reception& r)
    {
        ASSERT_EQ(M4RTSP_prepareConnect(s), 0u);
        ASSERT_EQ(M4RTSP_connect(s, 2000), 0u);
        ASSERT_EQ(M4RTSP_getOption(s, M4RTSP_kOptionSocketHandler, &handler), 0u);
        ASSERT_EQ(M4STACK_receptionAddSocketHandler(&r, handler), 0u);
        reception = &r;
    }
    M4OSA_UInt32 progress()
    {
        M4OSA_UInt32 p = 0;
        EXPECT_EQ(M4RTSP_getOption(s, M4RTSP_kOptionProgress, &p), 0u);
        return p;
    }
    bool progress_becomes(M4OSA_UInt32 value)
    {
        return zjx::testing::wait_until(
            [&] { return progress() == value; }, std::chrono::seconds(10));
    }
    void describe()
    {
        M4OSA_Char* text = nullptr;
        ASSERT_EQ(M4RTSP_describe(s, &text), M4WAR_RTSP_SENT);
        ASSERT_TRUE(progress_becomes(1));
        ASSERT_EQ(M4RTSP_describe(s, &text), 0u);
        M4SDP_ParseResult parsed{};
        ASSERT_EQ(M4SDP_open(&sdp, text, &posix_net()), 0u);
        ASSERT_LT(M4SDP_parseIt(sdp, &parsed), 0x80000000u);
        ASSERT_EQ(parsed.video + parsed.audio, 1);
        ASSERT_EQ(M4SDP_getSessionSDPhandler(sdp, &aggregate, 0), 0u);
        ASSERT_EQ(M4SDP_getMediaSDPhandler(
                      sdp, parsed.video == 1 ? M4SDP_kVideo : M4SDP_kAudio, 0, &video),
            0u);
        if (parsed.audio == 1) {
            audio = video; // the one stream
            video = nullptr;
        }
        ASSERT_EQ(M4RTSP_setSDPhandlerSession(s, aggregate), 0u);
    }
    void setup(M4RTSP_Transport& transport)
    {
        const M4OSA_UInt32 before = progress();
        M4SDP_Handler* stream = video != nullptr ? video : audio;
        ASSERT_EQ(M4RTSP_setup(s, stream, &transport), M4WAR_RTSP_SENT);
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] { return progress() != before; }, std::chrono::seconds(10)));
        ASSERT_EQ(M4RTSP_setup(s, stream, &transport), 0u);
    }
    void play(M4OSA_UInt32 range[2])
    {
        ASSERT_EQ(M4RTSP_play(s, nullptr, range, nullptr), M4WAR_RTSP_SENT);
        ASSERT_TRUE(progress_becomes(4));
        ASSERT_EQ(M4RTSP_play(s, nullptr, range, nullptr), 0u);
    }
    void pause(M4OSA_UInt32& position)
    {
        ASSERT_EQ(M4RTSP_pause(s, nullptr, &position), M4WAR_RTSP_SENT);
        ASSERT_TRUE(progress_becomes(5));
        ASSERT_EQ(M4RTSP_pause(s, nullptr, &position), 0u);
    }
};

// An AMR file of frames of 12.2 kbit/s speech through Debian's AMR-NB encoder (a square
// wave whose level moves, so that every frame differs).
bool write_amr(const std::string& path, int frames)
{
    void* encoder = Encoder_Interface_init(0);
    if (encoder == nullptr) {
        return false;
    }
    std::string file = "#!AMR\n";
    for (int frame = 0; frame < frames; frame++) {
        short pcm[160];
        for (int i = 0; i < 160; i++) {
            const int n = frame * 160 + i;
            pcm[i] = static_cast<short>((n % 16 < 8 ? 1 : -1) * (4000 + (n / 8) % 3000));
        }
        unsigned char out[64];
        const int bytes = Encoder_Interface_Encode(encoder, MR122, pcm, out, 0);
        if (bytes <= 0) {
            Encoder_Interface_exit(encoder);
            return false;
        }
        file.append(reinterpret_cast<char*>(out), static_cast<size_t>(bytes));
    }
    Encoder_Interface_exit(encoder);
    std::ofstream(path, std::ios::binary) << file;
    return true;
}

struct Seen {
    uint32_t timestamp;
    std::string payload;
    bool operator==(const Seen&) const = default;
};

} // namespace

TEST(RtspServer, RtpOverUdpArrivesAsTheServerSentIt)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    zjx::testing::ScratchDir dir;
    const std::string media = dir.path() + "/clip.mp4";
    {
        Child make({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
            "testsrc=size=176x144:rate=15", "-t", "2", "-c:v", "mpeg4", "-g", "15", media});
        std::string ignored;
        Child::read_until(make.err, "\x01", ignored, 60); // its end closes the pipe
        ASSERT_EQ(make.finish(0), 0) << ignored;
    }

    // The server needs python3-gi, gir1.2-gst-rtsp-server-1.0 and the GStreamer plugins.
    Child server({"/usr/bin/python3", RTSP_SERVER_SCRIPT, media});
    std::string port_line, why;
    ASSERT_TRUE(read_port(server, &port_line, &why)) << why;
    const int port = std::stoi(port_line);

    // The reader, its socket served by a reception thread.
    M4RTPR_Context* reader = nullptr;
    M4STACK_NetAddress local = loopback(0);
    ASSERT_EQ(M4RTPR_open(&reader, &local, &posix_net(), 90000), 0u);
    struct ReaderCloser {
        M4RTPR_Context* r;
        ~ReaderCloser() { EXPECT_EQ(M4RTPR_close(r), 0u); }
    } reader_closer{reader};
    // The default 4096-byte socket buffers cannot hold the burst of an intra frame cut into
    // several datagrams; a real client sizes them for its streams.
    M4OSA_UInt32 socket_buffer = 1 << 18;
    ASSERT_EQ(M4RTPR_setOption(reader, M4RTPR_kOptionRtpFirstBuffer, &socket_buffer), 0u);
    ASSERT_EQ(M4RTPR_start(reader), 0u);
    M4STACK_SocketHandler* handler = nullptr;
    ASSERT_EQ(M4RTPR_getOption(reader, M4RTPR_kOptionRtpHandler, &handler), 0u);
    const uint16_t rtp_port = posix_net_port(handler->socket);
    ASSERT_EQ(M4RTPR_startRTCP(reader), 0u);
    M4STACK_SocketHandler* rtcp_handler = nullptr;
    ASSERT_EQ(M4RTPR_getOption(reader, M4RTPR_kOptionRtcpHandler, &rtcp_handler), 0u);
    const uint16_t rtcp_port = posix_net_port(rtcp_handler->socket);

    // tshark dissects, as they are captured, what the server sends to the reader's RTP port and
    // the reports the reader sends from its RTCP port.
    const std::string port_text = std::to_string(rtp_port);
    const std::string rtcp_text = std::to_string(rtcp_port);
    Child tshark_capture({tshark, "-i", "lo", "-l", "-f",
        "udp dst port " + port_text + " or udp src port " + rtcp_text, "-d",
        "udp.port==" + port_text + ",rtp", "-d", "udp.port==" + rtcp_text + ",rtcp", "-T", "fields",
        "-E", "separator=,", "-e", "rtp.seq", "-e", "rtp.timestamp", "-e", "rtp.payload", "-e",
        "rtcp.ssrc.fraction", "-e", "rtcp.ssrc.cum_nr", "-e", "rtcp.ssrc.high_seq"});
    std::string capture_log;
    ASSERT_TRUE(Child::read_until(tshark_capture.err, "Capturing on", capture_log)) << capture_log;

    Announcer announcer;
    announcer.reader = reader;
    announcer.handler = M4STACK_SocketHandler{handler->socket, &announcer, &Announcer::read};
    M4STACK_Reception reception;
    ASSERT_EQ(M4STACK_receptionOpen(&reception, &posix_net()), 0u);
    // The thread must be gone before the test's records are, whichever way the test ends.
    struct Closer {
        M4STACK_Reception* r;
        ~Closer()
        {
            EXPECT_EQ(M4STACK_receptionStop(r), 0u);
            EXPECT_EQ(M4STACK_receptionClose(r), 0u);
        }
    } closer{&reception};
    ASSERT_EQ(M4STACK_receptionAddSocketHandler(&reception, &announcer.handler), 0u);
    ASSERT_EQ(M4STACK_receptionStart(&reception), 0u);

    // The session drives the server: its control socket is served by the same reception thread.
    Session session(port);
    ASSERT_NO_FATAL_FAILURE(session.connect(reception));
    session.describe();
    M4SDP_Handler* video = session.video;
    ASSERT_NE(video, nullptr);
    M4SDP_Record* record = nullptr;
    ASSERT_EQ(video->getAttribute(&video->context, M4SDP_kRtpmap, nullptr, 0, &record), 0u);
    const auto* rtpmap = static_cast<const M4SDP_Rtpmap*>(
        static_cast<M4SDP_AttributeRecord*>(record->value)->value);
    EXPECT_STREQ(rtpmap->encoding, "MP4V-ES");
    EXPECT_EQ(rtpmap->clockRate, 90000u);
    M4RTSP_Transport transport{};
    transport.clientRtpPort = rtp_port;
    transport.clientRtcpPort = rtcp_port;
    ASSERT_NO_FATAL_FAILURE(session.setup(transport));
    // The reports go to the server's RTCP port.
    ASSERT_NE(transport.serverRtcpPort, 0);
    M4STACK_NetAddress server_rtcp = loopback(transport.serverRtcpPort);
    ASSERT_EQ(M4RTPR_setOption(reader, M4RTPR_kOptionRemoteRtcp, &server_rtcp), 0u);
    M4OSA_UInt32 range[2] = {0, M4RTSP_kNoTime};
    ASSERT_NO_FATAL_FAILURE(session.play(range));
    EXPECT_EQ(range[0], 0u);
    M4NET_RTPinfo announced{};
    {
        M4RTSP_RtpInfoQuery query{video, nullptr};
        ASSERT_EQ(M4RTSP_getOption(session.s, M4RTSP_kOptionRtpInfo, &query), 0u);
        ASSERT_NE(query.info, nullptr);
        announced = *query.info;
    }
    ASSERT_EQ(announced.flags & M4RTSP_kSlotSeqRead, M4RTSP_kSlotSeqRead);

    // The consumer takes packets as they come until the clip's last frame (29 frames after the
    // first, 6000 ticks apart) has been handed out complete (marker bit).
    std::map<uint16_t, Seen> got;
    uint32_t first = 0;
    uint16_t first_seq = 0;
    bool done = false;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!done && Clock::now() < deadline) {
        M4RTPR_Packet p{};
        unsigned seen = 0;
        {
            std::lock_guard lock(announcer.mutex);
            seen = announcer.count; // taken before looking, so no filing goes unnoticed
        }
        if (M4RTPR_nextRTPpacket(reader, &p) != 0) {
            std::unique_lock lock(announcer.mutex);
            announcer.filed.wait_until(lock, deadline, [&] { return announcer.count != seen; });
            continue;
        }
        if (got.empty()) {
            first = p.timestamp;
            first_seq = p.sequence;
            // The first packet is the one the PLAY answer's RTP-Info announced.
            EXPECT_EQ(p.sequence, announced.seq);
            EXPECT_EQ(p.timestamp, announced.rtpTime);
        }
        // Keyed from the first number, so that a wrap of the 16-bit number keeps the order.
        got[static_cast<uint16_t>(p.sequence - first_seq)]
            = Seen{p.timestamp, hex(p.payload, p.length)};
        // The server rounds the clip time to ticks: the last frame may stand a tick early.
        done = p.timestamp - first + 1 >= 29 * 6000u && (p.header & 0x80) != 0;
        ASSERT_EQ(M4RTPR_freeRTPpacket(reader), 0u);
    }
    ASSERT_TRUE(done) << got.size() << " packets, the last "
                      << got.rbegin()->second.timestamp - first << " ticks after the first";
    // One receiver report on the lossy stretch, sent while the losses are known.
    std::vector<uint16_t> lost;
    {
        std::lock_guard lock(announcer.mutex);
        lost = announcer.lost;
    }
    M4OSA_UInt32 none = 0;
    ASSERT_EQ(M4RTPR_setOption(reader, M4RTPR_kOptionSendReport, &none), 0u);
    ASSERT_FALSE(lost.empty());
    M4OSA_UInt32 position = M4RTSP_kNoTime;
    ASSERT_NO_FATAL_FAILURE(session.pause(position));
    ASSERT_EQ(M4RTSP_teardown(session.s, nullptr), 0u);

    // A last datagram of another source (which the reader refuses) marks the capture's end.
    {
        const uint8_t marker[]
            = {0x80, 96, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 'e', 'n', 'd', 'e'};
        const int out = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in reader_at{};
        reader_at.sin_family = AF_INET;
        reader_at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        reader_at.sin_port = htons(rtp_port);
        ASSERT_EQ(sendto(out, marker, sizeof marker, 0, reinterpret_cast<sockaddr*>(&reader_at),
                      sizeof reader_at),
            static_cast<ssize_t>(sizeof marker));
        close(out);
    }
    std::string fields;
    ASSERT_TRUE(Child::read_until(tshark_capture.out, "656e6465", fields)) << fields;
    tshark_capture.finish(SIGINT);
    std::map<uint16_t, Seen> sent;
    std::vector<std::vector<std::string>> reports;
    std::istringstream lines(fields);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cols;
        std::istringstream split(line);
        for (std::string col; std::getline(split, col, ',');) {
            cols.push_back(col);
        }
        cols.resize(6);
        if (!cols[3].empty()) {
            reports.push_back(cols); // a receiver report of the reader
            continue;
        }
        if (cols[0].empty() || cols[2].empty()) {
            continue;
        }
        std::string payload = cols[2];
        std::erase(payload, ':');
        if (payload != "656e6465") {
            sent[static_cast<uint16_t>(std::stoul(cols[0]) - first_seq)]
                = Seen{static_cast<uint32_t>(std::stoul(cols[1])), payload};
        }
    }
    ASSERT_GE(sent.size(), 30u);
    // Every packet from the start of the capture to the last frame's was handed out as sent,
    // but for those the lossy link took (the capture may begin a few packets late; the map
    // keeps them in sequence order).
    std::map<uint16_t, Seen> sent_until_done(sent.begin(), sent.upper_bound(got.rbegin()->first));
    uint16_t highest = got.rbegin()->first;
    for (uint16_t seq : lost) {
        const uint16_t key = static_cast<uint16_t>(seq - first_seq);
        sent_until_done.erase(key);
        highest = std::max(highest, key);
    }
    std::map<uint16_t, Seen> got_while_captured(got.lower_bound(sent.begin()->first), got.end());
    ASSERT_EQ(got_while_captured.size(), sent_until_done.size());
    for (const auto& [seq, seen] : sent_until_done) {
        SCOPED_TRACE(seq);
        ASSERT_EQ(got_while_captured.count(seq), 1u);
        EXPECT_EQ(got_while_captured[seq].timestamp, seen.timestamp);
        EXPECT_EQ(got_while_captured[seq].payload, seen.payload);
    }

    // The report as tshark reads it: the losses of the link, out of the packets expected from
    // the first received to the highest.
    ASSERT_EQ(reports.size(), 1u) << fields;
    const uint32_t expected = highest + 1u;
    EXPECT_EQ(std::stoul(reports[0][4]), lost.size());
    EXPECT_EQ(std::stoul(reports[0][3]), lost.size() * 256 / expected);
    EXPECT_EQ(std::stoul(reports[0][5]), uint32_t(first_seq) + highest);
}

// The client's own requests, as the RTSP writers compose them, drive the real server through
// DESCRIBE, SETUP, PLAY and TEARDOWN, and tshark's RTSP dissector reads them as sent; the
// answers are read by the RTSP readers, and the first datagram the server sends carries the
// sequence number and RTP time its RTP-Info announced.
TEST(RtspServer, ComposedRequestsAndReadAnswers)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    zjx::testing::ScratchDir dir;
    const std::string media = dir.path() + "/clip.mp4";
    {
        Child make({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
            "testsrc=size=176x144:rate=15", "-t", "2", "-c:v", "mpeg4", "-g", "15", media});
        std::string ignored;
        Child::read_until(make.err, "\x01", ignored, 60);
        ASSERT_EQ(make.finish(0), 0) << ignored;
    }
    Child server({"/usr/bin/python3", RTSP_SERVER_SCRIPT, media});
    std::string port_line;
    ASSERT_TRUE(Child::read_until(server.out, "\n", port_line));
    const int port = std::stoi(port_line);
    const std::string port_text = std::to_string(port);
    Child tshark_capture({tshark, "-i", "lo", "-l", "-f", "tcp dst port " + port_text, "-d",
        "tcp.port==" + port_text + ",rtsp", "-Y", "rtsp.request", "-T", "fields", "-E",
        "separator=|", "-e", "rtsp.method", "-e", "rtsp.url", "-e", "rtsp.session", "-e",
        "rtsp.transport"});
    std::string capture_log;
    ASSERT_TRUE(Child::read_until(tshark_capture.err, "Capturing on", capture_log)) << capture_log;

    // The stream's ports: two sockets held by the test so that nothing else has them.
    int udp[2];
    uint16_t ports[2];
    for (int i = 0; i < 2; i++) {
        udp[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(udp[i], reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ASSERT_EQ(getsockname(udp[i], reinterpret_cast<sockaddr*>(&a), &len), 0);
        ports[i] = ntohs(a.sin_port);
    }
    const int control = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct Fds {
        int a, b, c;
        ~Fds()
        {
            close(a);
            close(b);
            close(c);
        }
    } fds{udp[0], udp[1], control};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(control, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/stream";
    std::string stream_url = url + "/stream=0";
    M4RTSP_Context s{};
    M4RTSP_InitContext(&s, reinterpret_cast<const M4OSA_Char*>("TestClient/1.0"));
    s.url = reinterpret_cast<M4OSA_Char*>(url.data());
    s.slots[0]->absoluteUrl = s.url;
    s.slotsInUse = 1;
    s.net = &posix_net();
    s.serverAddress[0] = 127;
    s.serverAddress[3] = 1;
    M4SDP_Context* sdp = nullptr;
    struct Cleanup {
        M4RTSP_Context* s;
        M4SDP_Context** sdp;
        ~Cleanup()
        {
            s->url = nullptr; // the test's
            M4RTSP_FreeTexts(s);
            if (*sdp != nullptr) {
                EXPECT_EQ(M4SDP_close(*sdp), 0u);
            }
        }
    } cleanup{&s, &sdp};
    std::vector<char> received;
    // Sends the composed request and reads the answer's status line and CSeq.
    auto exchange = [&]() {
        const std::string answer = rtsp(control, reinterpret_cast<const char*>(s.request));
        received.assign(answer.begin(), answer.end());
        received.push_back('\0');
        s.reception = reinterpret_cast<M4OSA_Char*>(received.data());
        s.receivedLength = static_cast<M4OSA_UInt32>(received.size());
        const M4OSA_ERR err = MiniParsingResponse(&s);
        EXPECT_EQ(s.answerCSeq, s.cseq) << answer;
        s.cseq++;
        return err == 0 && s.messageClass == M4RTSP_kClassSuccess ? answer : "failed: " + answer;
    };

    // Keep-alive OPTIONS until tshark shows one: its capture may start late after its banner.
    s.cseq = 1;
    std::string fields;
    bool capturing = false;
    for (int tries = 0; tries < 20 && !capturing; tries++) {
        ASSERT_EQ(M4RTSP_ComposeOptionsKeepAliveMessage(&s), 0u);
        const std::string options = exchange();
        ASSERT_EQ(M4RTSP_DecomposeOptionsKeepAliveResponse(&s), 0u) << options;
        capturing = Child::read_until(tshark_capture.out, "OPTIONS", fields, 1);
    }
    ASSERT_TRUE(capturing);
    ASSERT_EQ(M4RTSP_ComposeDescribeMessage(&s), 0u);
    std::string answer = exchange();
    M4OSA_Char* description = nullptr;
    ASSERT_EQ(M4RTSP_DecomposeDescribeMessage(&s, &description), 0u) << answer;
    ASSERT_EQ(M4SDP_open(&sdp, description, &posix_net()), 0u);
    M4SDP_ParseResult parsed{};
    ASSERT_EQ(M4SDP_parseIt(sdp, &parsed), 0u) << description;
    ASSERT_EQ(M4SDP_getSessionSDPhandler(sdp, &s.slots[0]->sdpHandler, 0), 0u);
    ASSERT_EQ(M4SDP_getMediaSDPhandler(sdp, M4SDP_kVideo, 0, &s.slots[1]->sdpHandler), 0u);
    s.slots[1]->absoluteUrl = reinterpret_cast<M4OSA_Char*>(stream_url.data());
    s.slotsInUse = 2;

    M4RTSP_Transport transport{};
    transport.clientRtpPort = ports[0];
    transport.clientRtcpPort = ports[1];
    ASSERT_EQ(M4RTSP_ComposeSetupMessage(&s, &transport), 0u);
    answer = exchange();
    ASSERT_EQ(M4RTSP_DecomposeSetupMessage(&s, &transport), 0u) << answer;
    ASSERT_NE(s.slots[0]->sessionID, nullptr);
    EXPECT_EQ(
        header(answer, "Session").rfind(reinterpret_cast<char*>(s.slots[0]->sessionID), 0), 0u)
        << answer;
    EXPECT_NE(transport.serverRtpPort, 0);
    EXPECT_NE(answer.find("server_port=" + std::to_string(transport.serverRtpPort) + "-"
                  + std::to_string(transport.serverRtcpPort)),
        std::string::npos)
        << answer;

    M4OSA_UInt32 range[2] = {0, M4RTSP_kNoTime};
    ASSERT_EQ(M4RTSP_ComposePlayMessage(&s, range), 0u);
    answer = exchange();
    range[0] = range[1] = M4RTSP_kNoTime;
    ASSERT_EQ(M4RTSP_DecomposePlayMessage(&s, range, nullptr), 0u) << answer;
    EXPECT_EQ(range[0], 0u) << answer;
    ASSERT_FALSE(s.rtpInfoAbsent) << answer;
    ASSERT_EQ(s.slots[1]->rtpInfo.flags & M4RTSP_kSlotSeqRead, M4RTSP_kSlotSeqRead) << answer;

    pollfd p{udp[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    uint8_t datagram[2048];
    ASSERT_GE(recv(udp[0], datagram, sizeof datagram, 0), 12);
    EXPECT_EQ(uint16_t((datagram[2] << 8) | datagram[3]), s.slots[1]->rtpInfo.seq);
    EXPECT_EQ(uint32_t(datagram[4]) << 24 | uint32_t(datagram[5]) << 16 | uint32_t(datagram[6]) << 8
            | datagram[7],
        s.slots[1]->rtpInfo.rtpTime);

    ASSERT_EQ(M4RTSP_ComposeTeardownMessage(&s, nullptr), 0u);
    answer = exchange();
    EXPECT_EQ(M4RTSP_DecomposeTeardownMessage(&s), 0u) << answer;

    ASSERT_TRUE(Child::read_until(tshark_capture.out, "TEARDOWN", fields)) << fields;
    Child::read_until(tshark_capture.out, "\n", fields, 5);
    tshark_capture.finish(SIGINT);
    const std::string id = reinterpret_cast<const char*>(s.slots[0]->sessionID);
    const std::string ports_text = std::to_string(ports[0]) + "-" + std::to_string(ports[1]);
    fields.erase(0, fields.find("DESCRIBE"));
    EXPECT_EQ(fields,
        "DESCRIBE|" + url + "||\n" + "SETUP|" + stream_url
            + "||RTP/AVP;unicast;client_port=" + ports_text + "\n" + "PLAY|" + url + "|" + id
            + "|\n" + "TEARDOWN|" + url + "|" + id + "|\n");
}

// Over interleaved TCP: the session asks for channels 0-1, the server's RTP and RTCP come on the
// control connection, and the answers to PAUSE, the second PLAY and the requests around them
// are read between the data frames. The frames of the RTP channel go to an RTP reader, which
// hands them out from the packet the PLAY answer's RTP-Info announced; the RTCP channel's are
// dropped. tshark's RTSP dissector reads the requests, the answers and the frames on the wire,
// and its RTP dissector the packets in them.
TEST(RtspServer, SessionOverInterleavedTcp)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    zjx::testing::ScratchDir dir;
    const std::string media = dir.path() + "/clip.mp4";
    {
        Child make({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
            "testsrc=size=176x144:rate=15", "-t", "4", "-c:v", "mpeg4", "-g", "15", media});
        std::string ignored;
        Child::read_until(make.err, "\x01", ignored, 60);
        ASSERT_EQ(make.finish(0), 0) << ignored;
    }
    Child server({"/usr/bin/python3", RTSP_SERVER_SCRIPT, media});
    std::string port_line;
    ASSERT_TRUE(Child::read_until(server.out, "\n", port_line));
    const int port = std::stoi(port_line);
    const std::string port_text = std::to_string(port);
    Child tshark_capture({tshark, "-i", "lo", "-l", "-f", "tcp port " + port_text, "-d",
        "tcp.port==" + port_text + ",rtsp", "-Y", "rtsp", "-T", "fields", "-E", "separator=|", "-e",
        "rtsp.method", "-e", "rtsp.status", "-e", "rtsp.transport", "-e", "rtsp.channel", "-e",
        "rtp.seq", "-e", "rtp.timestamp"});
    std::string capture_log;
    ASSERT_TRUE(Child::read_until(tshark_capture.err, "Capturing on", capture_log)) << capture_log;

    // The RTP reader the RTP channel's frames go to (its own socket stays unused).
    M4RTPR_Context* reader = nullptr;
    M4STACK_NetAddress local = loopback(0);
    ASSERT_EQ(M4RTPR_open(&reader, &local, &posix_net(), 90000), 0u);
    struct ReaderCloser {
        M4RTPR_Context* r;
        ~ReaderCloser() { EXPECT_EQ(M4RTPR_close(r), 0u); }
    } reader_closer{reader};
    ASSERT_EQ(M4RTPR_start(reader), 0u);
    struct Filer {
        M4RTPR_Context* reader = nullptr;
        std::mutex mutex;
        std::condition_variable filed;
        unsigned count = 0;
        static M4OSA_Void deliver(M4OSA_Void* self, const M4OSA_UInt8* data, M4OSA_UInt32 length)
        {
            auto* f = static_cast<Filer*>(self);
            const M4OSA_ERR err = M4RTPR_fileRTPpacket(f->reader, data, length);
            std::lock_guard lock(f->mutex);
            f->count += err == M4NO_ERROR ? 1 : 0;
            f->filed.notify_all();
        }
    } filer;
    filer.reader = reader;

    M4STACK_Reception reception;
    ASSERT_EQ(M4STACK_receptionOpen(&reception, &posix_net()), 0u);
    struct Closer {
        M4STACK_Reception* r;
        ~Closer()
        {
            EXPECT_EQ(M4STACK_receptionStop(r), 0u);
            EXPECT_EQ(M4STACK_receptionClose(r), 0u);
        }
    } closer{&reception};
    ASSERT_EQ(M4STACK_receptionStart(&reception), 0u);
    Session session(port, true);
    ASSERT_NO_FATAL_FAILURE(session.connect(reception));
    // The capture may start late after its banner: keep-alive OPTIONS (synchronous, then
    // asynchronous once one was answered) until tshark shows one.
    std::string fields;
    bool capturing = false;
    for (int tries = 0; tries < 20 && !capturing; tries++) {
        ASSERT_EQ(M4RTSP_optionsKeepAlive(session.s, nullptr), 0u);
        capturing = Child::read_until(tshark_capture.out, "OPTIONS", fields, 1);
    }
    ASSERT_TRUE(capturing);
    ASSERT_NO_FATAL_FAILURE(session.describe());
    M4RTSP_Transport transport{};
    ASSERT_NO_FATAL_FAILURE(session.setup(transport));
    EXPECT_EQ(transport.clientRtpPort, 0); // the channels granted
    EXPECT_EQ(transport.clientRtcpPort, 1);
    M4RTSP_InterleavedSink sink{
        static_cast<M4OSA_UInt8>(transport.clientRtpPort), &Filer::deliver, &filer};
    ASSERT_EQ(M4RTSP_setOption(session.s, M4RTSP_kOptionInterleavedSink, &sink), 0u);
    M4OSA_UInt32 range[2] = {0, M4RTSP_kNoTime};
    ASSERT_NO_FATAL_FAILURE(session.play(range));
    M4NET_RTPinfo announced{};
    {
        M4RTSP_RtpInfoQuery query{session.video, nullptr};
        ASSERT_EQ(M4RTSP_getOption(session.s, M4RTSP_kOptionRtpInfo, &query), 0u);
        ASSERT_NE(query.info, nullptr);
        announced = *query.info;
    }
    // The reader hands out the RTP channel's packets in order, from the announced one on.
    std::vector<std::pair<uint16_t, uint32_t>> handed;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (handed.size() < 20 && Clock::now() < deadline) {
        unsigned seen = 0;
        {
            std::lock_guard lock(filer.mutex);
            seen = filer.count;
        }
        M4RTPR_Packet p{};
        if (M4RTPR_nextRTPpacket(reader, &p) != 0) {
            std::unique_lock lock(filer.mutex);
            filer.filed.wait_until(lock, deadline, [&] { return filer.count != seen; });
            continue;
        }
        handed.emplace_back(p.sequence, p.timestamp);
        ASSERT_EQ(M4RTPR_freeRTPpacket(reader), 0u);
    }
    ASSERT_EQ(handed.size(), 20u);
    EXPECT_EQ(handed[0].first, announced.seq);
    EXPECT_EQ(handed[0].second, announced.rtpTime);
    for (size_t i = 1; i < handed.size(); i++) {
        EXPECT_EQ(handed[i].first, static_cast<uint16_t>(handed[0].first + i));
    }
    // Data frames (channel 0) flow on the control connection before the PAUSE goes out.
    ASSERT_TRUE(Child::read_until(tshark_capture.out, "|0x00", fields, 10)) << fields;
    M4OSA_UInt32 position = M4RTSP_kNoTime;
    ASSERT_NO_FATAL_FAILURE(session.pause(position));
    M4OSA_UInt32 again[2] = {M4RTSP_kNoTime, M4RTSP_kNoTime};
    ASSERT_NO_FATAL_FAILURE(session.play(again));
    {
        std::string more;
        ASSERT_TRUE(Child::read_until(tshark_capture.out, "|0x00", more, 10)) << more;
        fields += more;
    }
    ASSERT_EQ(M4RTSP_teardown(session.s, nullptr), 0u);
    ASSERT_TRUE(Child::read_until(tshark_capture.out, "TEARDOWN", fields)) << fields;
    Child::read_until(tshark_capture.out, "\n", fields, 5);
    Child::read_until(tshark_capture.out, "200|", fields, 2); // the last answer
    tshark_capture.finish(SIGINT);

    // The methods in order, every answer 200, the interleaved transport asked, data frames on
    // channel 0 (RTP) seen between them.
    std::vector<std::string> methods;
    std::vector<std::string> statuses;
    std::string transports;
    size_t frames = 0;
    std::map<uint16_t, uint32_t> on_wire; // RTP sequence number -> time stamp, as tshark read them
    std::istringstream lines(fields.substr(fields.find("DESCRIBE")));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cols;
        std::istringstream split(line);
        for (std::string col; std::getline(split, col, '|');) {
            cols.push_back(col);
        }
        cols.resize(6);
        std::istringstream seqs(cols[4]);
        std::istringstream stamps(cols[5]);
        for (std::string seq, stamp;
             std::getline(seqs, seq, ',') && std::getline(stamps, stamp, ',');) {
            on_wire[static_cast<uint16_t>(std::stoul(seq))]
                = static_cast<uint32_t>(std::stoul(stamp));
        }
        std::istringstream m(cols[0]);
        for (std::string one; std::getline(m, one, ',');) {
            methods.push_back(one);
        }
        std::istringstream st(cols[1]);
        for (std::string one; std::getline(st, one, ',');) {
            statuses.push_back(one);
        }
        transports += cols[2];
        for (size_t at = cols[3].find("0x00"); at != std::string::npos;
             at = cols[3].find("0x00", at + 4)) {
            frames++;
        }
    }
    EXPECT_EQ(methods,
        (std::vector<std::string>{"DESCRIBE", "SETUP", "PLAY", "PAUSE", "PLAY", "TEARDOWN"}));
    EXPECT_GE(statuses.size(), 5u);
    for (const std::string& st : statuses) {
        EXPECT_EQ(st, "200");
    }
    EXPECT_NE(transports.find("RTP/AVP/TCP;unicast;interleaved=0-1"), std::string::npos)
        << transports;
    EXPECT_GT(frames, 10u);
    // Every packet the reader handed out went over the wire with that number and time stamp
    // (the capture may have begun after the first ones).
    size_t checked = 0;
    for (const auto& [seq, stamp] : handed) {
        const auto it = on_wire.find(seq);
        if (it != on_wire.end()) {
            EXPECT_EQ(it->second, stamp) << seq;
            checked++;
        }
    }
    EXPECT_GE(checked, 15u) << on_wire.size() << " RTP packets seen by tshark";
}

namespace {

// The NAL units of an Annex B byte stream, without their start codes.
std::vector<std::string> annex_b_units(const std::string& stream)
{
    std::vector<std::string> units;
    size_t at = stream.find(std::string("\0\0\1", 3));
    while (at != std::string::npos) {
        const size_t begin = at + 3;
        size_t next = stream.find(std::string("\0\0\1", 3), begin);
        size_t end = next == std::string::npos ? stream.size() : next;
        while (end > begin && stream[end - 1] == '\0' && next != std::string::npos) {
            end--; // the zero byte of a four-byte start code
        }
        units.push_back(stream.substr(begin, end - begin));
        at = next;
    }
    return units;
}

int nal_type(const std::string& unit) { return unit.empty() ? -1 : (unit[0] & 0x1F); }

// Runs a program to its end: "" when it succeeded, else its error output; out takes its output.
std::string run(const std::vector<std::string>& argv, std::string* out = nullptr)
{
    Child c(argv);
    std::string seen;
    Child::read_until(c.out, "\x01", seen, 60); // its end closes the pipe
    std::string err;
    Child::read_until(c.err, "\x01", err, 1);
    if (out != nullptr) {
        *out = seen;
    }
    return c.finish(0) == 0 ? std::string() : err + " (failed)";
}

// One stream of the real server as the stack would run it: the RTP reader with the stream's
// buffer and statistics locks and its socket on the reception thread, the session, and the
// depacketizer chosen by the stream's encoding, started at the PLAY answer's RTP-Info.
struct Unit {
    std::string data;
    int32_t cts;
    uint8_t flags;
};

struct StreamClient {
    M4OSA_Context mutexes[2] = {nullptr, nullptr};
    M4RTPR_Context* reader = nullptr;
    Depacketizer depack{};
    DepackStreamInfo info{};
    M4STACK_Reception reception{};
    bool receiving = false;
    std::unique_ptr<Session> session;
    M4OSA_UInt32 kind = 0;
    std::vector<Unit> units;

    ~StreamClient()
    {
        // The thread first, then what it served.
        if (receiving) {
            EXPECT_EQ(M4STACK_receptionStop(&reception), 0u);
        }
        session.reset();
        EXPECT_EQ(M4STACK_depacketizerClose(&depack), 0u);
        if (reader != nullptr) {
            EXPECT_EQ(M4RTPR_close(reader), 0u);
        }
        if (receiving) {
            EXPECT_EQ(M4STACK_receptionClose(&reception), 0u);
        }
        for (M4OSA_Context m : mutexes) {
            if (m != nullptr) {
                EXPECT_EQ(M4OSA_mutexClose(m), 0u);
            }
        }
    }

    void play(int port, M4OSA_UInt32 clock)
    {
        ASSERT_EQ(M4OSA_mutexOpenRecursive(&mutexes[0]), 0u);
        ASSERT_EQ(M4OSA_mutexOpenRecursive(&mutexes[1]), 0u);
        auto lock = [](M4OSA_Context m) { return M4OSA_mutexLock(m, M4OSA_WAIT_FOREVER); };
        auto unlock = [](M4OSA_Context m) { return M4OSA_mutexUnlock(m); };
        M4RTPR_Locks locks{mutexes[0], lock, unlock, mutexes[1], lock, unlock, {}};
        M4STACK_NetAddress local = loopback(0);
        ASSERT_EQ(M4RTPR_open(&reader, &local, &posix_net(), clock), 0u);
        ASSERT_EQ(M4RTPR_setOption(reader, M4RTPR_kOptionLocks, &locks), 0u);
        M4OSA_UInt32 socket_buffer = 1 << 18;
        ASSERT_EQ(M4RTPR_setOption(reader, M4RTPR_kOptionRtpFirstBuffer, &socket_buffer), 0u);
        ASSERT_EQ(M4RTPR_start(reader), 0u);
        ASSERT_EQ(M4RTPR_startRTCP(reader), 0u);
        M4STACK_SocketHandler* rtp = nullptr;
        M4STACK_SocketHandler* rtcp = nullptr;
        ASSERT_EQ(M4RTPR_getOption(reader, M4RTPR_kOptionRtpHandler, &rtp), 0u);
        ASSERT_EQ(M4RTPR_getOption(reader, M4RTPR_kOptionRtcpHandler, &rtcp), 0u);
        ASSERT_EQ(M4STACK_receptionOpen(&reception, &posix_net()), 0u);
        receiving = true;
        ASSERT_EQ(M4STACK_receptionAddSocketHandler(&reception, rtp), 0u);
        ASSERT_EQ(M4STACK_receptionStart(&reception), 0u);

        session = std::make_unique<Session>(port);
        ASSERT_NO_FATAL_FAILURE(session->connect(reception));
        ASSERT_NO_FATAL_FAILURE(session->describe());
        M4SDP_Handler* media = session->video != nullptr ? session->video : session->audio;
        M4SDP_Record* record = nullptr;
        ASSERT_EQ(media->getAttribute(&media->context, M4SDP_kRtpmap, nullptr, 0, &record), 0u);
        const auto* rtpmap = static_cast<const M4SDP_Rtpmap*>(
            static_cast<M4SDP_AttributeRecord*>(record->value)->value);
        ASSERT_EQ(rtpmap->clockRate, clock);
        kind = M4STACK_getDepackType(rtpmap->encoding);
        ASSERT_EQ(M4STACK_depacketizerOpen(&depack, kind, media, &info), 0u);
        M4RTPR_PacketSource* source = nullptr;
        ASSERT_EQ(M4RTPR_getOption(reader, M4RTPR_kOptionPacketSource, &source), 0u);
        ASSERT_EQ(M4STACK_depacketizerStart(&depack, source), 0u);

        M4RTSP_Transport transport{};
        transport.clientRtpPort = posix_net_port(rtp->socket);
        transport.clientRtcpPort = posix_net_port(rtcp->socket);
        ASSERT_NO_FATAL_FAILURE(session->setup(transport));
        M4STACK_NetAddress server_rtcp = loopback(transport.serverRtcpPort);
        ASSERT_EQ(M4RTPR_setOption(reader, M4RTPR_kOptionRemoteRtcp, &server_rtcp), 0u);
        M4OSA_UInt32 range[2] = {0, M4RTSP_kNoTime};
        ASSERT_NO_FATAL_FAILURE(session->play(range));
        // The PLAY answer's RTP-Info is the depacketizer's resume point.
        M4RTSP_RtpInfoQuery query{media, nullptr};
        ASSERT_EQ(M4RTSP_getOption(session->s, M4RTSP_kOptionRtpInfo, &query), 0u);
        ASSERT_NE(query.info, nullptr);
        M4NET_RTPinfo resume = *query.info;
        resume.flags &= static_cast<M4OSA_UInt8>(~M4RTSP_kSlotNotFirstPlay);
        ASSERT_EQ(M4STACK_depacketizerSetRtpInfo(&depack, &resume), 0u);
    }

    // Access units as they come, while more() asks for them and they keep coming (the end of
    // the clip: none for 3 s); then TEARDOWN.
    template <typename More> void collect(More more)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        bool wanted = true;
        while (wanted && Clock::now() < deadline) {
            DepackAU au{};
            M4OSA_ERR err = M4WAR_NO_MORE_DATA;
            if (!zjx::testing::wait_until(
                    [&] {
                        err = M4STACK_depacketizerNextAU(&depack, &au);
                        return err != M4WAR_NO_MORE_DATA;
                    },
                    std::chrono::seconds(units.empty() ? 10 : 3))) {
                break;
            }
            ASSERT_EQ(err, 0u);
            units.push_back(
                {au.data == nullptr ? std::string()
                                    : std::string(reinterpret_cast<char*>(au.data), au.size),
                    au.cts, au.flags});
            wanted = more(units.back());
            ASSERT_EQ(M4STACK_depacketizerFreeAU(&depack), 0u);
        }
        ASSERT_EQ(M4RTSP_teardown(session->s, nullptr), 0u);
    }
};

// A presentation played through the streaming stack's table.
struct StackClient {
    M4STACK_Functions f{};
    M4STACK_Context* stack = nullptr; // the reader context's first word
    M4OSA_UInt32 count = 0;

    StackClient() { M4STACK_getFunctions(&f); }
    ~StackClient()
    {
        if (stack != nullptr) {
            EXPECT_EQ(f.close(stack), 0u);
        }
    }
    M4OSA_UInt32 progress()
    {
        M4OSA_UInt32 p = 0;
        EXPECT_EQ(f.getOption(stack, 0x40E1004Du, &p), 0u);
        return p;
    }
    template <typename Call> M4OSA_ERR drive(Call call)
    {
        const M4OSA_UInt32 before = progress();
        const M4OSA_ERR err = call();
        if (err != M4WAR_RTSP_SENT) {
            return err;
        }
        EXPECT_TRUE(zjx::testing::wait_until(
            [&] { return progress() != before; }, std::chrono::seconds(10)));
        return call();
    }
    void play(int port)
    {
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/stream";
        ASSERT_EQ(f.open(&stack, url.c_str(), &posix_net(), M4STACK_kModeRtsp), 0u);
        M4OSA_UInt32 timeout = 3000;
        ASSERT_EQ(f.setOption(stack, 0xC0E10003u, &timeout), 0u);
        ASSERT_EQ(drive([&] { return f.describe(stack, &count); }), 0u);
        for (M4OSA_UInt32 i = 1; i <= count; i++) {
            M4OSA_UInt32 buffer[2] = {i, 1 << 18};
            ASSERT_EQ(f.setOption(stack, 0xC0E10012u, buffer), 0u);
            ASSERT_EQ(f.setOption(stack, 0xC0E10010u, buffer), 0u);
            ASSERT_EQ(drive([&] { return f.setup(stack, i); }), 0u);
        }
        M4OSA_UInt32 range[2] = {0, M4RTSP_kNoTime};
        ASSERT_EQ(drive([&] { return f.play(stack, 0, range); }), 0u);
    }
    // The access units of a stream while they keep coming (none for 3 s ends the clip).
    void collect(M4OSA_UInt32 index, size_t wanted, std::vector<Unit>* units)
    {
        while (units->size() < wanted) {
            DepackAU au{};
            M4OSA_ERR err = M4WAR_NO_MORE_DATA;
            if (!zjx::testing::wait_until(
                    [&] {
                        err = f.nextAU(stack, index, &au);
                        return err != M4WAR_NO_MORE_DATA;
                    },
                    std::chrono::seconds(units->empty() ? 10 : 3))) {
                break;
            }
            ASSERT_EQ(err, 0u);
            units->push_back(
                {std::string(reinterpret_cast<char*>(au.data), au.size), au.cts, au.flags});
            ASSERT_EQ(f.freeAU(stack, index), 0u);
        }
        EXPECT_EQ(f.stop(stack, 0), 0u);
    }
};

} // namespace

// H.264 served by the real server (FU-A fragments for the intra pictures) goes through the
// session, the RTP reader and the H.264 depacketizer; the slices handed up, their order, their
// random-access flags and their times equal the file as ffmpeg demuxes it (its Annex B stream and
// ffprobe's packet times), and the decoder configuration from the description holds ffmpeg's
// parameter sets.
TEST(RtspServer, H264FromTheServerMatchesTheFileAsFfmpegDemuxesIt)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    zjx::testing::ScratchDir dir;
    const std::string media = dir.path() + "/clip.mp4";
    const std::string reference = dir.path() + "/clip.h264";
    ASSERT_EQ(run({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "testsrc=size=176x144:rate=15", "-t", "2", "-c:v", "libx264", "-profile:v",
                  "baseline", "-bf", "0", "-g", "15", "-pix_fmt", "yuv420p", media}),
        "");
    ASSERT_EQ(run({ffmpeg, "-nostdin", "-loglevel", "error", "-i", media, "-c:v", "copy", "-bsf:v",
                  "h264_mp4toannexb", "-f", "h264", reference}),
        "");
    std::string times;
    ASSERT_EQ(run({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "packet=pts_time,flags", "-of", "csv=p=0", media},
                  &times),
        "");
    std::ifstream in(reference, std::ios::binary);
    const std::string stream(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> slices;
    std::string parameter_sets;
    for (const std::string& unit : annex_b_units(stream)) {
        const int type = nal_type(unit);
        if (type == 1 || type == 5) {
            slices.push_back(unit);
        } else if ((type == 7 || type == 8) && parameter_sets.find(unit) == std::string::npos) {
            parameter_sets
                += std::string(1, char(unit.size() >> 8)) + char(unit.size() & 0xFF) + unit;
        }
    }
    std::vector<double> pts;
    std::vector<bool> keys;
    {
        std::istringstream lines(times);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) {
                continue;
            }
            pts.push_back(std::stod(line.substr(0, line.find(','))));
            keys.push_back(line.find(",K") != std::string::npos);
        }
    }
    ASSERT_EQ(slices.size(), 30u); // one slice per picture
    ASSERT_EQ(pts.size(), slices.size());

    Child server({"/usr/bin/python3", RTSP_SERVER_SCRIPT, media, "--codec", "h264"});
    std::string port_line, why;
    ASSERT_TRUE(read_port(server, &port_line, &why)) << why;
    const int port = std::stoi(port_line);

    StreamClient client;
    ASSERT_NO_FATAL_FAILURE(client.play(port, 90000));
    ASSERT_EQ(client.kind, static_cast<M4OSA_UInt32>(DepackKindH264));
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(client.info.dsi), client.info.dsiSize), parameter_sets);
    size_t got_slices = 0;
    ASSERT_NO_FATAL_FAILURE(client.collect([&](const Unit& unit) {
        const int type = nal_type(unit.data);
        got_slices += type == 1 || type == 5 ? 1 : 0;
        return got_slices < slices.size();
    }));
    const std::vector<Unit>& got = client.units;

    std::vector<Unit> got_slice_units;
    for (const Unit& unit : got) {
        const int type = nal_type(unit.data);
        if (type == 1 || type == 5) {
            got_slice_units.push_back(unit);
        }
    }
    ASSERT_EQ(got_slice_units.size(), slices.size());
    for (size_t i = 0; i < slices.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got_slice_units[i].data, slices[i]);
        EXPECT_EQ((got_slice_units[i].flags & M4DEPACK_kRandomAccess) != 0, keys[i]);
        EXPECT_EQ(got_slice_units[i].flags & M4DEPACK_kLost, 0);
        // The PLAY started at 0: each time is the picture's time in the file.
        const double expected = (pts[i] - pts[0]) * 90000.0;
        EXPECT_NEAR(got_slice_units[i].cts, expected, 2.0);
    }
}

namespace {

// AAC served by the real server (AAC-hbr or LATM) goes through the session, the RTP reader and
// the depacketizer; the access units handed up, in order, equal the file's as ffmpeg demuxes it
// (its ADTS stream without the frame headers), one frame duration apart as ffprobe times them,
// and the decoder configuration holds the file's (ffprobe's extradata; for LATM the
// AudioSpecificConfig inside the StreamMuxConfig, after its first 15 bits).
void aac_from_the_server(const char* codec, M4OSA_UInt32 kind)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    zjx::testing::ScratchDir dir;
    const std::string media = dir.path() + "/clip.mp4";
    const std::string reference = dir.path() + "/clip.aac";
    ASSERT_EQ(run({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "sine=frequency=1000:sample_rate=44100", "-t", "2", "-c:a", "aac", "-b:a", "64k",
                  media}),
        "");
    ASSERT_EQ(run({ffmpeg, "-nostdin", "-loglevel", "error", "-i", media, "-c:a", "copy", "-f",
                  "adts", reference}),
        "");
    std::string times;
    ASSERT_EQ(run({ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts",
                      "-of", "csv=p=0", media},
                  &times),
        "");
    std::string extradata;
    ASSERT_EQ(run({ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries",
                      "stream=extradata", "-show_data", "-of", "csv=p=0", media},
                  &extradata),
        "");
    // The ADTS frames without their headers (7 bytes, 9 with a CRC).
    std::ifstream in(reference, std::ios::binary);
    const std::string adts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> frames;
    for (size_t at = 0; at + 7 <= adts.size();) {
        const auto* b = reinterpret_cast<const uint8_t*>(adts.data() + at);
        ASSERT_EQ(b[0], 0xFF);
        const size_t length = (size_t(b[3] & 3) << 11) | (size_t(b[4]) << 3) | (b[5] >> 5);
        const size_t header = (b[1] & 1) != 0 ? 7 : 9;
        ASSERT_GE(length, header);
        frames.push_back(adts.substr(at + header, length - header));
        at += length;
    }
    const std::vector<long> pts = whole_lines(times);
    ASSERT_GT(frames.size(), 80u);
    ASSERT_EQ(pts.size(), frames.size());

    Child server({"/usr/bin/python3", RTSP_SERVER_SCRIPT, media, "--codec", codec});
    std::string port_line, why;
    ASSERT_TRUE(read_port(server, &port_line, &why)) << why;
    StreamClient client;
    ASSERT_NO_FATAL_FAILURE(client.play(std::stoi(port_line), 44100));
    ASSERT_EQ(client.kind, kind);
    EXPECT_EQ(client.info.streamType, 0x101u);
    // ffprobe prints the extradata as hexadecimal words after an offset.
    std::string hex_config;
    for (M4OSA_UInt32 i = 0; i < client.info.dsiSize; i++) {
        hex_config += hex(client.info.dsi + i, 1);
        if (i % 2 == 1 && i + 1 < client.info.dsiSize) {
            hex_config += ' ';
        }
    }
    if (kind == DepackKindLatm) {
        // The AudioSpecificConfig after audioMuxVersion, allStreamsSameTimeFraming,
        // numSubFrames, numProgram and numLayer: two bytes for AAC LC.
        ASSERT_GE(client.info.dsiSize, 4u);
        const M4OSA_UInt8* d = client.info.dsi;
        const uint8_t asc[2]
            = {uint8_t((d[1] << 7) | (d[2] >> 1)), uint8_t((d[2] << 7) | (d[3] >> 1))};
        hex_config = hex(asc, 2);
    }
    EXPECT_NE(extradata.find("00000000: " + hex_config), std::string::npos)
        << extradata << " / " << hex_config;
    ASSERT_NO_FATAL_FAILURE(client.collect([&](const Unit&) { return true; }));

    // The units handed up are a run of the file's frames: from the first one on, every frame
    // in order (the server may begin after the encoder's priming frame).
    const std::vector<Unit>& got = client.units;
    ASSERT_GT(got.size(), frames.size() - 3);
    const auto first = std::find(frames.begin(), frames.end(), got[0].data);
    ASSERT_NE(first, frames.end());
    const size_t offset = static_cast<size_t>(first - frames.begin());
    ASSERT_LE(offset + got.size(), frames.size());
    // The LATM payloader stamps the encoder's priming frame (before the file's start) with the
    // start, as the next frame, and rounds its running time to a tick: its times count from the
    // second frame, within a tick.
    const size_t from = kind == DepackKindLatm && pts[offset] < 0 ? 1 : 0;
    const long slack = kind == DepackKindLatm ? 1 : 0;
    EXPECT_EQ(got[0].cts, got[from].cts);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].data, frames[offset + i]);
        EXPECT_EQ(got[i].flags, M4DEPACK_kRandomAccess);
        // The file's time base is the sample rate: each frame's time in the file.
        if (i >= from) {
            const long d
                = long(got[i].cts - got[from].cts) - (pts[offset + i] - pts[offset + from]);
            EXPECT_LE(d < 0 ? -d : d, slack) << got[i].cts;
        }
    }
}

} // namespace

TEST(RtspServer, AacFromTheServerMatchesTheFileAsFfmpegDemuxesIt)
{
    aac_from_the_server("aac", DepackKindSimple);
}

// The server's packets are smaller than a frame: every frame is gathered from its fragments.
TEST(RtspServer, FragmentedAacFromTheServerMatchesTheFileAsFfmpegDemuxesIt)
{
    aac_from_the_server("aacsmall", DepackKindSimple);
}

// The LATM elements come in several packets each (the server's packets are small).
TEST(RtspServer, LatmFromTheServerMatchesTheFileAsFfmpegDemuxesIt)
{
    aac_from_the_server("latm", DepackKindLatm);
}

// AMR from the real server: an AMR-NB file written through Debian's AMR-NB encoder (a tone at
// 12.2 kbit/s) is served octet-aligned, and the frames the AMR depacketizer hands up, in storage
// format, equal the file's as ffmpeg demuxes it (its AMR stream), 160 ticks apart as ffprobe
// times them.
TEST(RtspServer, AmrFromTheServerMatchesTheFileAsFfmpegDemuxesIt)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    zjx::testing::ScratchDir dir;
    const std::string media = dir.path() + "/clip.amr";
    const std::string reference = dir.path() + "/ref.amr";
    ASSERT_TRUE(write_amr(media, 100));
    ASSERT_EQ(run({ffmpeg, "-nostdin", "-loglevel", "error", "-i", media, "-c:a", "copy", "-f",
                  "amr", reference}),
        "");
    std::string times;
    ASSERT_EQ(run({ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts",
                      "-of", "csv=p=0", media},
                  &times),
        "");
    // The frames of ffmpeg's AMR stream: a header byte, then the bytes of its frame type.
    std::ifstream in(reference, std::ios::binary);
    const std::string amr((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(amr.rfind("#!AMR\n", 0), 0u);
    static const int kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::string> frames;
    for (size_t at = 6; at < amr.size();) {
        const int type = (static_cast<uint8_t>(amr[at]) >> 3) & 15;
        frames.push_back(amr.substr(at, 1 + static_cast<size_t>(kBytes[type])));
        at += 1 + static_cast<size_t>(kBytes[type]);
    }
    const std::vector<long> pts = whole_lines(times);
    ASSERT_EQ(frames.size(), 100u);
    ASSERT_EQ(pts.size(), frames.size());

    Child server({"/usr/bin/python3", RTSP_SERVER_SCRIPT, media, "--codec", "amr"});
    std::string port_line, why;
    ASSERT_TRUE(read_port(server, &port_line, &why)) << why;
    StreamClient client;
    ASSERT_NO_FATAL_FAILURE(client.play(std::stoi(port_line), 8000));
    ASSERT_EQ(client.kind, static_cast<M4OSA_UInt32>(DepackKindAmr));
    EXPECT_EQ(client.info.streamType, 0x103u);
    ASSERT_NO_FATAL_FAILURE(
        client.collect([&](const Unit&) { return client.units.size() < frames.size(); }));
    const std::vector<Unit>& got = client.units;
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].data, frames[i]);
        EXPECT_EQ(got[i].flags, M4DEPACK_kRandomAccess);
        EXPECT_EQ(got[i].cts - got[0].cts, pts[i] - pts[0]);
    }

    // The same presentation through the streaming stack's table, as the player's network reader
    // drives it: the same frames at the same times.
    StackClient stack;
    ASSERT_NO_FATAL_FAILURE(stack.play(std::stoi(port_line)));
    ASSERT_EQ(stack.count, 1u);
    std::vector<Unit> through;
    ASSERT_NO_FATAL_FAILURE(stack.collect(1, frames.size(), &through));
    ASSERT_EQ(through.size(), frames.size());
    for (size_t i = 0; i < through.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(through[i].data, frames[i]);
        EXPECT_EQ(through[i].cts - through[0].cts, pts[i] - pts[0]);
    }
}

// A presentation of twelve streams on the real server, past the five slots a session starts
// with: every stream is set up and played, the RTP-Info of each is read through the address
// the session gave out right after that stream's SETUP (the slots stay where they are while
// the table grows) and is where that stream's first datagram starts (stream=1 is not taken
// for stream=10); TEARDOWN and close free everything. A growth that runs out of memory, for
// the table or for one of its new slots, refuses that SETUP and leaves the session as it was.
TEST(RtspServer, TwelveStreamsGrowTheSlotTable)
{
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    constexpr int kStreams = 12;
    zjx::testing::ScratchDir dir;
    const std::string media = dir.path() + "/clip.amr";
    ASSERT_TRUE(write_amr(media, 50));
    Child server({"/usr/bin/python3", RTSP_SERVER_SCRIPT, media, "--codec", "amr", "--streams",
        std::to_string(kStreams)});
    std::string port_line, why;
    ASSERT_TRUE(read_port(server, &port_line, &why)) << why;

    M4STACK_Reception reception;
    ASSERT_EQ(M4STACK_receptionOpen(&reception, &posix_net()), 0u);
    struct Closer {
        M4STACK_Reception* r;
        ~Closer()
        {
            EXPECT_EQ(M4STACK_receptionStop(r), 0u);
            EXPECT_EQ(M4STACK_receptionClose(r), 0u);
        }
    } closer{&reception};
    ASSERT_EQ(M4STACK_receptionStart(&reception), 0u);
    Session session(std::stoi(port_line));
    ASSERT_NO_FATAL_FAILURE(session.connect(reception));
    M4OSA_Char* text = nullptr;
    ASSERT_EQ(M4RTSP_describe(session.s, &text), M4WAR_RTSP_SENT);
    ASSERT_TRUE(session.progress_becomes(1));
    ASSERT_EQ(M4RTSP_describe(session.s, &text), 0u);
    M4SDP_ParseResult parsed{};
    ASSERT_EQ(M4SDP_open(&session.sdp, text, &posix_net()), 0u);
    ASSERT_LT(M4SDP_parseIt(session.sdp, &parsed), 0x80000000u);
    ASSERT_EQ(parsed.audio, kStreams);
    ASSERT_EQ(M4SDP_getSessionSDPhandler(session.sdp, &session.aggregate, 0), 0u);
    ASSERT_EQ(M4RTSP_setSDPhandlerSession(session.s, session.aggregate), 0u);

    // Each stream's RTP and RTCP sockets, bound before its SETUP.
    struct Stream {
        M4SDP_Handler* media = nullptr;
        int rtp = -1;
        int rtcp = -1;
        M4RTSP_Transport transport{};
        const M4NET_RTPinfo* held = nullptr;
        ~Stream()
        {
            for (int fd : {rtp, rtcp}) {
                if (fd >= 0) {
                    close(fd);
                }
            }
        }
    };
    auto bound = [](int* fd) {
        *fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            return uint16_t{0};
        }
        return ntohs(a.sin_port);
    };
    Stream streams[kStreams];
    for (int i = 0; i < kStreams; i++) {
        SCOPED_TRACE(i);
        Stream& stream = streams[i];
        ASSERT_EQ(M4SDP_getMediaSDPhandler(
                      session.sdp, M4SDP_kAudio, static_cast<M4OSA_UInt32>(i), &stream.media),
            0u);
        stream.transport.clientRtpPort = bound(&stream.rtp);
        stream.transport.clientRtcpPort = bound(&stream.rtcp);
        ASSERT_NE(stream.transport.clientRtpPort, 0);
        ASSERT_NE(stream.transport.clientRtcpPort, 0);
        if (i == 4) {
            // The fifth stream needs slot 5: the table is full.
            const M4OSA_UInt32 cseq = session.s->cseq;
            for (int nth : {1, 3}) {
                fail_allocation("M4RTSP_setup : p_SDPhandlerTab", nth);
                EXPECT_EQ(M4RTSP_setup(session.s, stream.media, &stream.transport), M4ERR_ALLOC)
                    << nth;
                EXPECT_EQ(session.s->slotsInUse, 5u);
                EXPECT_EQ(session.s->slotCapacity, 5u);
            }
            fail_allocation("", 0);
            EXPECT_EQ(session.s->cseq, cseq); // nothing was sent
        }
        const M4OSA_UInt32 before = session.progress();
        ASSERT_EQ(M4RTSP_setup(session.s, stream.media, &stream.transport), M4WAR_RTSP_SENT);
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] { return session.progress() != before; }, std::chrono::seconds(10)));
        ASSERT_EQ(M4RTSP_setup(session.s, stream.media, &stream.transport), 0u);
        ASSERT_NE(stream.transport.serverRtpPort, 0);
        M4RTSP_RtpInfoQuery query{stream.media, nullptr};
        ASSERT_EQ(M4RTSP_getOption(session.s, M4RTSP_kOptionRtpInfo, &query), 0u);
        ASSERT_NE(query.info, nullptr);
        stream.held = query.info;
    }
    EXPECT_EQ(session.s->slotsInUse, kStreams + 1u);
    EXPECT_EQ(session.s->slotCapacity, 15u);

    M4OSA_UInt32 range[2] = {0, M4RTSP_kNoTime};
    ASSERT_NO_FATAL_FAILURE(session.play(range));
    for (int i = 0; i < kStreams; i++) {
        SCOPED_TRACE(i);
        Stream& stream = streams[i];
        M4RTSP_RtpInfoQuery query{stream.media, nullptr};
        ASSERT_EQ(M4RTSP_getOption(session.s, M4RTSP_kOptionRtpInfo, &query), 0u);
        EXPECT_EQ(query.info, stream.held);
        const M4NET_RTPinfo info = *stream.held;
        ASSERT_EQ(info.flags & M4RTSP_kSlotSeqRead, M4RTSP_kSlotSeqRead);
        ASSERT_EQ(info.flags & M4RTSP_kSlotRtpTimeRead, M4RTSP_kSlotRtpTimeRead);
        pollfd p{stream.rtp, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        uint8_t datagram[2048];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t got = recvfrom(
            stream.rtp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &n);
        ASSERT_GE(got, 12);
        EXPECT_EQ(datagram[1] & 0x7F, 96 + i); // this stream's payload type
        EXPECT_EQ(ntohs(from.sin_port), stream.transport.serverRtpPort);
        EXPECT_EQ(uint16_t((datagram[2] << 8) | datagram[3]), info.seq);
        EXPECT_EQ(
            uint32_t((datagram[4] << 24) | (datagram[5] << 16) | (datagram[6] << 8) | datagram[7]),
            info.rtpTime);
    }
    ASSERT_EQ(M4RTSP_teardown(session.s, nullptr), 0u);
    EXPECT_EQ(session.s->slotsInUse, 1u);
}

namespace {

// The video object planes of an MPEG-4 visual stream: each from its start code (00 00 01 B6)
// to the next start code.
std::vector<std::string> vops(const std::string& stream)
{
    std::vector<std::string> out;
    const std::string start("\0\0\1", 3);
    for (size_t at = stream.find(start + "\xB6"); at != std::string::npos;
         at = stream.find(start + "\xB6", at + 4)) {
        const size_t end = stream.find(start, at + 4);
        out.push_back(stream.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return out;
}

} // namespace

// MPEG-4 visual from the real server through the session, the RTP reader and the MPEG-4 visual
// depacketizer: the frames handed up carry the pictures of ffmpeg's demuxing of the file (its
// elementary stream), in order, at the file's times, and begin with the configuration the
// server sends in front of its intra pictures.
TEST(RtspServer, Mpeg4VisualFromTheServerMatchesTheFileAsFfmpegDemuxesIt)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    zjx::testing::ScratchDir dir;
    const std::string media = dir.path() + "/clip.mp4";
    const std::string reference = dir.path() + "/clip.m4v";
    ASSERT_EQ(run({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "testsrc=size=176x144:rate=15", "-t", "2", "-c:v", "mpeg4", "-g", "15", media}),
        "");
    ASSERT_EQ(run({ffmpeg, "-nostdin", "-loglevel", "error", "-i", media, "-c:v", "copy", "-f",
                  "m4v", reference}),
        "");
    std::string times;
    ASSERT_EQ(run({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "packet=pts_time,flags", "-of", "csv=p=0", media},
                  &times),
        "");
    std::ifstream in(reference, std::ios::binary);
    const std::vector<std::string> pictures
        = vops(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    std::vector<double> pts;
    {
        std::istringstream lines(times);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                pts.push_back(std::stod(line.substr(0, line.find(','))));
            }
        }
    }
    ASSERT_EQ(pictures.size(), 30u);
    ASSERT_EQ(pts.size(), pictures.size());

    Child server({"/usr/bin/python3", RTSP_SERVER_SCRIPT, media});
    std::string port_line;
    ASSERT_TRUE(Child::read_until(server.out, "\n", port_line));
    StreamClient client;
    ASSERT_NO_FATAL_FAILURE(client.play(std::stoi(port_line), 90000));
    ASSERT_EQ(client.kind, static_cast<M4OSA_UInt32>(DepackKind3016));
    ASSERT_NO_FATAL_FAILURE(
        client.collect([&](const Unit&) { return client.units.size() < pictures.size(); }));
    const std::vector<Unit>& got = client.units;
    ASSERT_EQ(got.size(), pictures.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        const std::vector<std::string> vop = vops(got[i].data);
        ASSERT_EQ(vop.size(), 1u);
        EXPECT_EQ(vop[0], pictures[i]);
        EXPECT_EQ(got[i].flags & M4DEPACK_kLost, 0);
        EXPECT_NEAR(got[i].cts - got[0].cts, (pts[i] - pts[0]) * 90000.0, 2.0);
    }
    // Every intra picture (one in 15) comes with the configuration in front of it.
    for (size_t i = 0; i < got.size(); i += 15) {
        EXPECT_EQ(got[i].flags & M4DEPACK_kRandomAccess, M4DEPACK_kRandomAccess) << i;
    }
}

// H.263 from the real server (H263-1998) through the session, the RTP reader and the H.263
// depacketizer: the pictures handed up, each from its picture start code, equal ffmpeg's
// demuxing of the file (its H.263 stream), in order and at the file's times, intra pictures
// marked.
TEST(RtspServer, H263FromTheServerMatchesTheFileAsFfmpegDemuxesIt)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    zjx::testing::ScratchDir dir;
    const std::string media = dir.path() + "/clip.3gp";
    const std::string reference = dir.path() + "/clip.h263";
    ASSERT_EQ(run({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "testsrc=size=176x144:rate=15", "-t", "2", "-c:v", "h263", "-g", "15", media}),
        "");
    ASSERT_EQ(run({ffmpeg, "-nostdin", "-loglevel", "error", "-i", media, "-c:v", "copy", "-f",
                  "h263", reference}),
        "");
    std::string times;
    ASSERT_EQ(run({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "packet=pts_time,flags", "-of", "csv=p=0", media},
                  &times),
        "");
    // The pictures: each from a picture start code (00 00 followed by 100000 in the next bits).
    std::ifstream in(reference, std::ios::binary);
    const std::string stream(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<size_t> starts;
    for (size_t at = 0; at + 2 < stream.size(); at++) {
        if (stream[at] == 0 && stream[at + 1] == 0
            && (static_cast<uint8_t>(stream[at + 2]) & 0xFC) == 0x80) {
            starts.push_back(at);
        }
    }
    std::vector<std::string> pictures;
    for (size_t i = 0; i < starts.size(); i++) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : stream.size();
        pictures.push_back(stream.substr(starts[i], end - starts[i]));
    }
    std::vector<double> pts;
    std::vector<bool> keys;
    {
        std::istringstream lines(times);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                pts.push_back(std::stod(line.substr(0, line.find(','))));
                keys.push_back(line.find(",K") != std::string::npos);
            }
        }
    }
    ASSERT_EQ(pictures.size(), 30u);
    ASSERT_EQ(pts.size(), pictures.size());

    Child server({"/usr/bin/python3", RTSP_SERVER_SCRIPT, media, "--codec", "h263"});
    std::string port_line;
    ASSERT_TRUE(Child::read_until(server.out, "\n", port_line));
    StreamClient client;
    ASSERT_NO_FATAL_FAILURE(client.play(std::stoi(port_line), 90000));
    ASSERT_EQ(client.kind, static_cast<M4OSA_UInt32>(DepackKindH263_1998));
    ASSERT_NO_FATAL_FAILURE(
        client.collect([&](const Unit&) { return client.units.size() < pictures.size(); }));
    const std::vector<Unit>& got = client.units;
    ASSERT_EQ(got.size(), pictures.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].data, pictures[i]);
        EXPECT_EQ((got[i].flags & M4DEPACK_kRandomAccess) != 0, keys[i]);
        EXPECT_EQ(got[i].flags & M4DEPACK_kLost, 0);
        EXPECT_NEAR(got[i].cts - got[0].cts, (pts[i] - pts[0]) * 90000.0, 2.0);
    }
}

namespace {

// An RTP datagram of payload type 96 with the marker bit as given.
std::string rtp_datagram(uint16_t seq, uint32_t ts, bool marker, const std::string& payload)
{
    const uint8_t h[12]
        = {0x80, uint8_t(marker ? 0xE0 : 0x60), uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24),
            uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 0x12, 0x34, 0x56, 0x78};
    return std::string(reinterpret_cast<const char*>(h), 12) + payload;
}

// An AAC-hbr payload: 16-bit headers of a 13-bit size and a 3-bit index, then the units; size
// names the whole unit when only a fragment follows.
std::string hbr_payload(const std::vector<std::pair<std::string, unsigned>>& units, size_t size = 0)
{
    std::string s;
    s += char(0);
    s += char(16 * units.size());
    for (const auto& [unit, index] : units) {
        const size_t n = size != 0 ? size : unit.size();
        s += char((n << 3) >> 8);
        s += char(((n << 3) & 0xF8) | index);
    }
    for (const auto& unit : units) {
        s += unit.first;
    }
    return s;
}

} // namespace

// A sender that interleaves AAC-hbr units (groups of three packets, each with two units, the
// second header's AU-index-delta 2 and the first's AU-index the unit's serial number modulo 8),
// loses a packet in one group and sends a run of frames cut into three packets each between
// the groups: its datagrams, sent to the RTP reader's socket as they are made and read as they
// arrive, come out of the generic depacketizer as the frames of an ffmpeg-made AAC file in
// order, those of the lost packet empty, with ffprobe's times.
TEST(RtspServer, InterleavedAndFragmentedAacOverTheRtpReaderMatchesTheFile)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir;
    const std::string media = dir.path() + "/clip.mp4";
    const std::string reference = dir.path() + "/clip.aac";
    ASSERT_EQ(run({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "sine=frequency=700:sample_rate=44100", "-t", "2", "-c:a", "aac", "-b:a", "96k",
                  media}),
        "");
    ASSERT_EQ(run({ffmpeg, "-nostdin", "-loglevel", "error", "-i", media, "-c:a", "copy", "-f",
                  "adts", reference}),
        "");
    std::string times;
    ASSERT_EQ(run({ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts",
                      "-of", "csv=p=0", media},
                  &times),
        "");
    std::ifstream in(reference, std::ios::binary);
    const std::string adts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> frames;
    for (size_t at = 0; at + 7 <= adts.size();) {
        const auto* b = reinterpret_cast<const uint8_t*>(adts.data() + at);
        ASSERT_EQ(b[0], 0xFF);
        const size_t length = (size_t(b[3] & 3) << 11) | (size_t(b[4]) << 3) | (b[5] >> 5);
        const size_t header = (b[1] & 1) != 0 ? 7 : 9;
        ASSERT_GE(length, header);
        frames.push_back(adts.substr(at + header, length - header));
        at += length;
    }
    const std::vector<long> pts = whole_lines(times);
    ASSERT_EQ(pts.size(), frames.size());
    ASSERT_GT(frames.size(), 60u);

    // The datagrams: groups of six frames, then six frames in three fragments each, then groups
    // again up to the last whole group; packet 1 of group 2 is lost (frames 13 and 16).
    const uint32_t base = 90000;
    std::vector<std::string> datagrams;
    std::set<size_t> lost;
    uint16_t seq = 60000; // wraps on the way
    const size_t groups_end = frames.size() / 6 * 6;
    for (size_t g = 0; g < groups_end;) {
        if (g == 36) {
            for (size_t f = g; f < g + 6; f++) {
                const std::string& frame = frames[f];
                const size_t third = frame.size() / 3;
                for (int part = 0; part < 3; part++) {
                    const std::string piece
                        = frame.substr(part * third, part == 2 ? std::string::npos : third);
                    datagrams.push_back(rtp_datagram(seq++, base + uint32_t(pts[f] - pts[0]),
                        part == 2, hbr_payload({{piece, unsigned(f % 8)}}, frame.size())));
                }
            }
            g += 6;
            continue;
        }
        for (size_t k = 0; k < 3; k++) {
            const size_t f = g + k;
            const std::string payload
                = hbr_payload({{frames[f], unsigned(f % 8)}, {frames[f + 3], 2u}});
            const std::string d
                = rtp_datagram(seq++, base + uint32_t(pts[f] - pts[0]), true, payload);
            if (g == 12 && k == 1) {
                lost.insert(f);
                lost.insert(f + 3);
                continue;
            }
            datagrams.push_back(d);
        }
        g += 6;
    }

    M4RTPR_Context* reader = nullptr;
    M4STACK_NetAddress local = loopback(0);
    ASSERT_EQ(M4RTPR_open(&reader, &local, &posix_net(), 44100), 0u);
    ASSERT_EQ(M4RTPR_start(reader), 0u);
    M4STACK_SocketHandler* handler = nullptr;
    ASSERT_EQ(M4RTPR_getOption(reader, M4RTPR_kOptionRtpHandler, &handler), 0u);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(posix_net_port(handler->socket));
    const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(out, 0);

    const std::string text = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 0 RTP/AVP 96\r\n"
                             "a=rtpmap:96 mpeg4-generic/44100\r\na=fmtp:96 streamtype=5;"
                             "profile-level-id=15;mode=AAC-hbr;config=1210;SizeLength=13;"
                             "IndexLength=3;IndexDeltaLength=3;maxdisplacement=5120;"
                             "constantduration=1024\r\n";
    M4SDP_Context* sdp = nullptr;
    M4SDP_ParseResult parsed{};
    ASSERT_EQ(
        M4SDP_open(&sdp, reinterpret_cast<const M4OSA_Char*>(text.c_str()), &posix_net()), 0u);
    ASSERT_LT(M4SDP_parseIt(sdp, &parsed), 0x80000000u);
    M4SDP_Handler* audio = nullptr;
    ASSERT_EQ(M4SDP_getMediaSDPhandler(sdp, M4SDP_kAudio, 0, &audio), 0u);
    Depacketizer depack{};
    DepackStreamInfo info{};
    ASSERT_EQ(M4STACK_depacketizerOpen(&depack, DepackKindSimple, audio, &info), 0u);
    M4RTPR_PacketSource source{reader, M4RTPR_nextRTPpacket, M4RTPR_freeRTPpacket};
    ASSERT_EQ(M4STACK_depacketizerStart(&depack, &source), 0u);

    struct Got {
        std::string data;
        int32_t cts;
        uint8_t flags;
    };
    std::vector<Got> got;
    auto drain = [&] {
        for (;;) {
            DepackAU au{};
            const M4OSA_ERR err = M4STACK_depacketizerNextAU(&depack, &au);
            if (err != 0) {
                ASSERT_EQ(err, M4WAR_NO_MORE_DATA);
                return;
            }
            got.push_back(
                {std::string(reinterpret_cast<char*>(au.data), au.size), au.cts, au.flags});
            ASSERT_EQ(M4STACK_depacketizerFreeAU(&depack), 0u);
        }
    };
    for (const std::string& d : datagrams) {
        ASSERT_EQ(::sendto(out, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(d.size()));
        M4OSA_ERR err = 0;
        while ((err = M4RTPR_ReaderRTP(reader)) == 0) { }
        ASSERT_TRUE(err == M4WAR_NO_MORE_DATA || err == M4WAR_BUFFER_FULL) << std::hex << err;
        ASSERT_NO_FATAL_FAILURE(drain());
    }

    // Everything up to the last group, whose release waits for a packet of the next.
    ASSERT_GE(got.size(), groups_end - 6);
    ASSERT_LE(got.size(), groups_end);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].cts - got[0].cts, int32_t(pts[i] - pts[0]));
        if (lost.count(i) != 0) {
            EXPECT_EQ(got[i].data, "");
            EXPECT_EQ(got[i].flags, M4DEPACK_kLost | M4DEPACK_kRandomAccess);
        } else {
            EXPECT_EQ(got[i].data, frames[i]);
            EXPECT_EQ(got[i].flags, M4DEPACK_kRandomAccess);
        }
    }
    EXPECT_EQ(M4STACK_depacketizerClose(&depack), 0u);
    EXPECT_EQ(M4SDP_close(sdp), 0u);
    EXPECT_EQ(M4RTPR_close(reader), 0u);
    ::close(out);
}

// RTSP messages as servers send them, read into the session record: status and request lines,
// the answers to each request with their headers, Transport and RTP-Info values, and malformed
// answers (no CSeq, bodies longer than what arrived, refused transports).
#include "M4RTSP_Context.h"
#include "posix_net.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace streaming_test;

namespace {

// Checks the RTSP readers by placing one message in a session's buffer, running a reader and
// comparing the result code and the fields left in the context. Most messages go through answer(),
// which also parses the status line so that the message class is set before the reader runs. Where
// a message would be refused at that step, receive() is used alone and the test sets the class
// itself if the reader needs it. Tests that send several messages through one Session also check
// what an earlier message leaves behind, because only the buffer is replaced.
const M4OSA_Char* u(const char* s) { return reinterpret_cast<const M4OSA_Char*>(s); }

std::string str(const M4OSA_Char* s)
{
    // A null text becomes a visible word, because building a std::string from a null pointer is
    // undefined.
    return s != nullptr ? reinterpret_cast<const char*>(s) : "(null)";
}

// Two streams with relative control texts, matching the URLs that Session gives to slots 1 and 2.
const char kUnicast[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=C\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                        "m=video 0 RTP/AVP 96\r\na=control:stream=0\r\n"
                        "m=audio 0 RTP/AVP 97\r\na=control:stream=1\r\n";
// The group address applies to the whole session and there is a single video stream without a
// control text, so it suits a Session with one stream. Its TTL of 127 differs from the one in the
// SETUP answer, which shows whose value is taken.
const char kMulticast[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=C\r\nc=IN IP4 224.2.1.1/127\r\n"
                          "t=0 0\r\nm=video 0 RTP/AVP 96\r\n";

// A session with a received message; the description, when given, supplies the streams.
struct Session {
    M4RTSP_Context s{};
    M4SDP_Context* sdp = nullptr;
    // Backs s.reception, and s.nextMessage points into it too, so such pointers are valid only
    // until the next receive().
    std::vector<char> received;
    // The slots point into these strings, entry 0 for the session and the others for streams.
    // Three entries limit a Session to two streams.
    std::string urls[3] = {"rtsp://h/clip", "rtsp://h/clip/stream=0", "rtsp://h/clip/stream=1"};

    explicit Session(const char* description = nullptr, M4OSA_UInt32 streams = 0)
    {
        // The slots are reached through pointers that are null in the zeroed context, so this call
        // has to come before any use of s.slots.
        M4RTSP_InitContext(&s, u("Agent/1.0"));
        s.net = &posix_net();
        s.serverAddress[0] = 127;
        s.serverAddress[3] = 1;
        // Slot 0 holds the session, hence one slot more than there are streams.
        s.slotsInUse = 1 + streams;
        for (M4OSA_UInt32 i = 0; i <= streams; i++) {
            s.slots[i]->absoluteUrl = reinterpret_cast<M4OSA_Char*>(urls[i].data());
        }
        if (description != nullptr) {
            M4SDP_ParseResult result{};
            // The fatal ASSERT macros of gtest cannot be used in a constructor, so a failure here
            // is recorded and the test goes on.
            EXPECT_EQ(M4SDP_open(&sdp, u(description), &posix_net()), 0u);
            EXPECT_EQ(M4SDP_parseIt(sdp, &result), 0u);
            EXPECT_EQ(M4SDP_getSessionSDPhandler(sdp, &s.slots[0]->sdpHandler, 0), 0u);
            for (M4OSA_UInt32 i = 1; i <= streams; i++) {
                // Slot 1 takes the first video stream and slot 2 the first audio stream. The index
                // is 0 for both because streams are counted within their own media kind.
                EXPECT_EQ(M4SDP_getMediaSDPhandler(sdp, i == 1 ? M4SDP_kVideo : M4SDP_kAudio, 0,
                              &s.slots[i]->sdpHandler),
                    0u);
            }
        }
    }
    ~Session()
    {
        for (M4OSA_UInt32 n = 0; n < s.slotCapacity; n++) {
            M4RTSP_StreamSlot& slot = *s.slots[n];
            // The URLs are owned by the urls strings, so the slots let go of them before
            // M4RTSP_FreeTexts runs. The loop covers the full capacity, not just the slots in use.
            slot.absoluteUrl = nullptr;
        }
        M4RTSP_FreeTexts(&s);
        if (sdp != nullptr) {
            EXPECT_EQ(M4SDP_close(sdp), 0u);
        }
    }
    // The message as received: its text, and whatever follows its NUL (binary bodies).
    void receive(const std::string& text, const std::string& binary = "")
    {
        received.assign(text.begin(), text.end());
        received.push_back('\0');
        received.insert(received.end(), binary.begin(), binary.end());
        // The pointer is taken after the last insertion, because a growing vector may move its
        // storage. The length counts the NUL and any binary bytes after it.
        s.reception = reinterpret_cast<M4OSA_Char*>(received.data());
        s.receivedLength = static_cast<M4OSA_UInt32>(received.size());
    }
    // Reads the status line of the received answer, as reception does before a reader.
    void answer(const std::string& text)
    {
        receive(text);
        // A failed ASSERT leaves this function but not the calling test, which would then go on
        // with a message whose status line was refused.
        ASSERT_EQ(MiniParsingResponse(&s), 0u) << text;
    }
};

} // namespace

// The class does not simply follow the first digit: 302 is a redirection but 303 counts as an
// error. A 200 leaves the stored status and phrase alone, while 600 sets the status to 0 and keeps
// the old phrase. Stored phrases keep their carriage return, as in "Moved\r", because the line is
// cut at the line feed.
TEST(RtspParse, StatusLineClassesAndStoredStatus)
{
    struct Case {
        const char* line;
        M4OSA_UInt32 cls, status;
        const char* phrase;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\n", M4RTSP_kClassSuccess, 999, "old"},
        {"RTSP/1.0 302 Moved\r\n", M4RTSP_kClassRedirection, 302, "Moved\r"},
        {"RTSP/1.0 303 See Other\r\n", M4RTSP_kClassError, 303, "See Other\r"},
        {"RTSP/1.0 454 Session Not Found\r\n", M4RTSP_kClassError, 454, "Session Not Found\r"},
        {"RTSP/1.0 100 Continue\r\n", M4RTSP_kClassInformational, 100, "Continue\r"},
        {"RTSP/1.0 600 Odd\r\n", M4RTSP_kClassError, 0, "old"},
    };
    for (const Case& c : cases) {
        Session t;
        // Preset values make it visible whether the parse wrote the status and the phrase or left
        // them as they were.
        t.s.errorStatus = 999;
        std::strcpy(reinterpret_cast<char*>(t.s.reasonPhrase), "old");
        t.receive(std::string(c.line) + "CSeq: 5\r\n\r\n");
        ASSERT_EQ(MiniParsingResponse(&t.s), 0u) << c.line;
        EXPECT_EQ(t.s.messageClass, c.cls) << c.line;
        EXPECT_EQ(t.s.errorStatus, c.status) << c.line;
        EXPECT_EQ(str(t.s.reasonPhrase), c.phrase);
        EXPECT_EQ(t.s.answerCSeq, 5);
    }
    // The four texts fail for different reasons: another protocol, no status number, no CSeq
    // header, and a CSeq cut off before its value.
    for (const char* bad : {"HTTP/1.0 200 OK\r\nCSeq: 5\r\n\r\n", "RTSP/1.0 OK\r\nCSeq: 5\r\n\r\n",
             "RTSP/1.0 200 OK\r\nSession: 1\r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq"}) {
        Session t;
        t.receive(bad);
        EXPECT_EQ(MiniParsingResponse(&t.s), M4ERR_RTSP_BAD_MESSAGE) << bad;
    }
}

// Unlike the status line, a request line is accepted without a CSeq after it. The URL may be "*"
// or, as in the GET_PARAMETER row, one character shorter than the session's, but another host is
// refused. An unknown method, another protocol and a line cut short are refused as well.
TEST(RtspParse, RequestLinesOfServerRequests)
{
    struct Case {
        const char* text;
        M4OSA_ERR result;
        M4OSA_UInt32 cls;
    } cases[] = {
        {"REDIRECT rtsp://h/clip RTSP/1.0\r\n", 0, M4RTSP_kClassRedirect},
        {"GET_PARAMETER rtsp://h/cli RTSP/1.0\r\n", 0, M4RTSP_kClassGetParameter},
        {"SET_PARAMETER rtsp://h/clip RTSP/1.0\r\n", 0, M4RTSP_kClassSetParameter},
        {"END_OF_STREAM rtsp://h/clip RTSP/1.0\r\n", 0, M4RTSP_kClassEndOfStream},
        {"OPTIONS * RTSP/1.0\r\n", 0, M4RTSP_kClassOptions},
        {"REDIRECT rtsp://other/clip RTSP/1.0\r\n", M4ERR_RTSP_BAD_MESSAGE, 0},
        {"REDIRECT rtsp://h/clip HTTP/1.1\r\n", M4ERR_RTSP_BAD_MESSAGE, 0},
        {"ANNOUNCE rtsp://h/clip RTSP/1.0\r\n", M4ERR_RTSP_BAD_MESSAGE, 0},
        {"REDIRECT rtsp", M4ERR_RTSP_BAD_MESSAGE, 0},
    };
    for (const Case& c : cases) {
        Session t;
        t.receive(c.text);
        EXPECT_EQ(MiniParsingRequest(&t.s), c.result) << c.text;
        // The class column has no meaning in the refused rows, so it is compared only on success.
        if (c.result == 0) {
            EXPECT_EQ(t.s.messageClass, c.cls) << c.text;
        }
    }
}

TEST(RtspParse, DescribeAnswerHandsOutTheDescription)
{
    const std::string body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Clip\r\n";
    const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://h/clip/\r\n"
                             "Server: Test Server 1.0\r\nSupported: play.basic, 3gpp-switch\r\n";
    // The length is computed from the body, here 39 bytes, so the description handed out must
    // equal the body exactly.
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    {
        Session t;
        t.answer(head + "Content-Type: application/sdp\r\n" + length + "\r\n" + body);
        M4OSA_Char* sdp = nullptr;
        ASSERT_EQ(M4RTSP_DecomposeDescribeMessage(&t.s, &sdp), 0u);
        EXPECT_EQ(str(sdp), body);
        EXPECT_EQ(str(t.s.contentBase), "rtsp://h/clip/");
        EXPECT_EQ(str(t.s.server), "Test Server 1.0");
        // The feature is the second entry of the Supported list, so the whole list has to be
        // searched.
        EXPECT_TRUE(t.s.switchSupported);
        EXPECT_EQ(t.s.answerCSeq, 2);
    }
    // The two error codes separate malformed from incomplete. A missing or zero length, a wrong or
    // missing type and a missing CSeq are bad messages. A length of 2000 with 39 bytes present, or
    // headers without their closing empty line, run past the end of the data.
    struct Case {
        std::string text;
        M4OSA_ERR result;
    } cases[] = {
        {head + length + "\r\n" + body, M4ERR_RTSP_BAD_MESSAGE}, // no Content-Type
        {head + "Content-Type: text/html\r\n" + length + "\r\n" + body, M4ERR_RTSP_BAD_MESSAGE},
        {"RTSP/1.0 200 OK\r\nContent-Type: application/sdp\r\n" + length + "\r\n" + body,
            M4ERR_RTSP_BAD_MESSAGE}, // no CSeq
        {head + "Content-Type: application/sdp\r\nContent-Length: 2000\r\n\r\n" + body,
            M4ERR_RTSP_PAST_END},
        {head + "Content-Type: application/sdp\r\nContent-Length: 0\r\n\r\n",
            M4ERR_RTSP_BAD_MESSAGE},
        {head + "Content-Type: application/sdp\r\n\r\n" + body, M4ERR_RTSP_BAD_MESSAGE},
        {head + "Content-Type: application/sdp\r\n" + length, M4ERR_RTSP_PAST_END},
    };
    for (const Case& c : cases) {
        Session t;
        t.receive(c.text); // read whole even without CSeq
        // MiniParsingResponse normally stores the class, but it would refuse the row without a
        // CSeq, so the class is set by hand for all rows.
        t.s.messageClass = M4RTSP_kClassSuccess;
        M4OSA_Char* sdp = nullptr;
        EXPECT_EQ(M4RTSP_DecomposeDescribeMessage(&t.s, &sdp), c.result) << c.text;
    }
}

TEST(RtspParse, DescribeRedirection)
{
    Session t;
    t.answer("RTSP/1.0 301 Moved Permanently\r\nCSeq: 2\r\nLocation: rtsp://other/clip  \r\n"
             "Content-Type: application/sdp\r\n\r\n");
    // A redirection hands out no description, so the output pointer may be null. The target goes
    // to s.url without the spaces that trail it in the header.
    EXPECT_EQ(M4RTSP_DecomposeDescribeMessage(&t.s, nullptr), M4ERR_RTSP_REDIRECTION);
    EXPECT_EQ(str(t.s.url), "rtsp://other/clip");
}

// The protocol name is matched without regard to case, and the word unicast is required, so
// "RTP/AVP" alone fails. TCP is refused because this session is not interleaved, and multicast
// because its description is unicast. Port 0 and an ssrc that is not hexadecimal also make the
// answer invalid.
TEST(RtspParse, SetupAnswerWithUnicastTransport)
{
    struct Case {
        const char* transport;
        M4OSA_ERR result;
    } cases[] = {
        {"RTP/AVP;unicast;client_port=5550-5551;server_port=6970-6971;ssrc=1A2B3C4D", 0},
        {"rtp/avp/udp;unicast", 0},
        {"RTP/AVP;unicast;source=127.0.0.9;server_port=7000", 0},
        {"RTP/AVP", M4ERR_RTSP_BAD_MESSAGE},
        {"RTP/AVP;", M4ERR_RTSP_BAD_MESSAGE},
        {"RTP/AVP/TCP;unicast;interleaved=0-1", M4ERR_RTSP_BAD_MESSAGE},
        {"RTP/AVP;multicast", M4ERR_RTSP_BAD_MESSAGE},
        {"RTP/AVP;unicast;server_port=0", M4ERR_RTSP_BAD_MESSAGE},
        {"RTP/AVP;unicast;ssrc=zz", M4ERR_RTSP_BAD_MESSAGE},
        {"RT", M4ERR_RTSP_BAD_MESSAGE},
    };
    for (const Case& c : cases) {
        Session t(kUnicast, 1);
        t.answer(std::string("RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 12345678;timeout=60\r\n"
                             "Transport: ")
            + c.transport + "\r\n\r\n");
        M4RTSP_Transport tr{};
        EXPECT_EQ(M4RTSP_DecomposeSetupMessage(&t.s, &tr), c.result) << c.transport;
        // Checked before the result is looked at: the session ID is stored even when the Transport
        // line after it is refused, and it is cut at the semicolon before the timeout.
        EXPECT_EQ(str(t.s.slots[0]->sessionID), "12345678");
        if (c.result != 0) {
            continue;
        }
        EXPECT_TRUE(t.s.setupAnswered);
        // With nothing after the answer, nextMessage points at the closing NUL and reads as an
        // empty text; it is not null.
        EXPECT_EQ(str(t.s.nextMessage), "");
        // The transport text itself tells which row is running, so these values are compared only
        // for the row that states them.
        if (std::strstr(c.transport, "6970") != nullptr) {
            EXPECT_EQ(tr.serverRtpPort, 6970);
            EXPECT_EQ(tr.serverRtcpPort, 6971);
            EXPECT_EQ(tr.ssrc, 0x1A2B3C4Du);
            EXPECT_EQ(tr.serverRtpAddress[0], 127);
        }
        // One source address serves both RTP and RTCP, replacing the server address that applies
        // when none is given.
        if (std::strstr(c.transport, "source") != nullptr) {
            EXPECT_EQ(tr.serverRtpAddress[3], 9);
            EXPECT_EQ(tr.serverRtcpAddress[3], 9);
        }
    }
}

TEST(RtspParse, MulticastAndInterleavedTransports)
{
    Session m(kMulticast, 1);
    m.answer("RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1\r\n"
             "Transport: RTP/AVP;multicast;port=5000;ttl=16\r\n\r\n");
    M4RTSP_Transport tr{};
    ASSERT_EQ(M4RTSP_DecomposeSetupMessage(&m.s, &tr), 0u);
    // A single multicast port fills all four port fields, with no step of one for RTCP. The TTL is
    // the 16 of the answer, not the 127 of the description.
    EXPECT_EQ(tr.serverRtpPort, 5000);
    EXPECT_EQ(tr.serverRtcpPort, 5000);
    EXPECT_EQ(tr.clientRtpPort, 5000);
    EXPECT_EQ(tr.clientRtcpPort, 5000);
    EXPECT_EQ(tr.ttl, 16u);

    // Naming a group address without a port gives a different error from the one for multicast on
    // a unicast stream below.
    m.answer("RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1\r\n"
             "Transport: RTP/AVP;multicast;dest_addr=224.1.1.1\r\n\r\n");
    EXPECT_EQ(M4RTSP_DecomposeSetupMessage(&m.s, &tr), M4ERR_RTSP_BAD_PROTOCOL);

    Session u1(kUnicast, 1);
    u1.answer("RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1\r\n"
              "Transport: RTP/AVP;multicast;port=5000\r\n\r\n");
    EXPECT_EQ(M4RTSP_DecomposeSetupMessage(&u1.s, &tr), M4ERR_RTSP_BAD_MESSAGE);

    Session t(kUnicast, 2);
    // This flag is what makes RTP/AVP/TCP acceptable; the same kind of transport is refused in the
    // unicast test, where it is not set.
    t.s.tcpInterleaved = M4OSA_TRUE;
    t.answer("RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 1\r\n"
             "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n");
    ASSERT_EQ(M4RTSP_DecomposeSetupMessage(&t.s, &tr), 0u);
    EXPECT_EQ(t.s.interleavedRtpChannel, 2);
    EXPECT_EQ(t.s.interleavedRtcpChannel, 3);
    // With interleaving the client port field carries the RTP channel number.
    EXPECT_EQ(tr.clientRtpPort, 2);
}

// With eleven streams or more one control text holds another ("stream=1" in "stream=10"):
// each entry goes to the stream whose control text ends its URL, in either order.
TEST(RtspParse, RtpInfoEntriesGoToTheStreamTheirUrlEndsWith)
{
    for (bool tenFirst : {true, false}) {
        SCOPED_TRACE(tenFirst);
        Session t(nullptr, 2);
        t.urls[1] = "rtsp://h/clip/stream=1";
        t.urls[2] = "rtsp://h/clip/stream=10";
        for (M4OSA_UInt32 i = 1; i <= 2; i++) {
            // Assigning a string may move its characters, so the pointers set by the constructor
            // are taken again.
            t.s.slots[i]->absoluteUrl = reinterpret_cast<M4OSA_Char*>(t.urls[i].data());
            t.s.slots[i]->controlPart = t.s.slots[i]->absoluteUrl + 14;
        }
        // The numbers differ tenfold between the entries, so a swap or an overwrite shows in both
        // slots.
        const std::string one = "url=rtsp://h/clip/stream=1;seq=1;rtptime=100";
        const std::string ten = "url=rtsp://h/clip/stream=10;seq=10;rtptime=1000";
        t.answer("RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 1\r\nRTP-Info: "
            + (tenFirst ? ten + "," + one : one + "," + ten) + "\r\n\r\n");
        M4OSA_UInt32 range[2] = {M4RTSP_kNoTime, M4RTSP_kNoTime};
        ASSERT_EQ(M4RTSP_DecomposePlayMessage(&t.s, range, nullptr), 0u);
        EXPECT_EQ(t.s.slots[1]->rtpInfo.seq, 1);
        EXPECT_EQ(t.s.slots[1]->rtpInfo.rtpTime, 100u);
        EXPECT_EQ(t.s.slots[2]->rtpInfo.seq, 10);
        EXPECT_EQ(t.s.slots[2]->rtpInfo.rtpTime, 1000u);
    }
}

TEST(RtspParse, PlayAnswerRangeAndRtpInfo)
{
    Session t(nullptr, 2);
    std::string other = "rtsp://10.0.0.1:554/clip/stream=1";
    // RTP-Info is folded: its second line starts with a space and carries the second entry.
    // RTCP-Interval comes after it, so reading must resume correctly once the folded line has been
    // joined.
    t.answer("RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 1\r\nRange: npt=0.000-12.500\r\n"
             "RTP-Info: url=rtsp://h/clip/stream=0;seq=100;rtptime=9000\r\n"
             " ,url="
        + other + ";seq=7;rtptime=4242\r\nRTCP-Interval: 250\r\n\r\n");
    M4OSA_UInt32 range[2] = {M4RTSP_kNoTime, M4RTSP_kNoTime};
    M4OSA_UInt32 interval = 0;
    ASSERT_EQ(M4RTSP_DecomposePlayMessage(&t.s, range, &interval), 0u);
    EXPECT_EQ(range[0], 0u);
    // Times are given in seconds and stored in milliseconds, so 12.500 becomes 12500.
    EXPECT_EQ(range[1], 12500u);
    EXPECT_EQ(interval, 250u);
    EXPECT_EQ(t.s.slots[1]->rtpInfo.seq, 100);
    EXPECT_EQ(t.s.slots[1]->rtpInfo.rtpTime, 9000u);
    // Joined continuation line, host part ignored.
    EXPECT_EQ(t.s.slots[2]->rtpInfo.seq, 7);
    EXPECT_EQ(t.s.slots[2]->rtpInfo.rtpTime, 4242u);
    EXPECT_EQ(t.s.slots[2]->rtpInfo.flags & 0x33, 0x33);
    EXPECT_FALSE(t.s.rtpInfoAbsent);

    t.answer("RTSP/1.0 200 OK\r\nCSeq: 6\r\nRange: npt=now-\r\nRTP-Info: url=x;y=1\r\n\r\n");
    // The previous answer left 0 and 12500 here. Resetting both shows that "now-" writes neither
    // bound.
    range[0] = range[1] = M4RTSP_kNoTime;
    ASSERT_EQ(M4RTSP_DecomposePlayMessage(&t.s, range, nullptr), 0u);
    EXPECT_EQ(range[0], M4RTSP_kNoTime);
    EXPECT_EQ(range[1], M4RTSP_kNoTime);
    // An RTP-Info header is present, but its entry matches no stream and has no seq or rtptime, so
    // it counts as absent.
    EXPECT_TRUE(t.s.rtpInfoAbsent);

    // Refused are an answer without a CSeq, one with the header twice, and a range given in clock
    // time instead of npt.
    for (const char* bad :
        {"RTSP/1.0 200 OK\r\nSession: 1\r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nCSeq: 1\r\n\r\n",
            "RTSP/1.0 200 OK\r\nCSeq: 1\r\nRange: clock=1-2\r\n\r\n"}) {
        t.receive(bad);
        t.s.messageClass = M4RTSP_kClassSuccess;
        EXPECT_EQ(M4RTSP_DecomposePlayMessage(&t.s, range, nullptr), M4ERR_RTSP_BAD_MESSAGE) << bad;
    }
}

TEST(RtspParse, PauseAndTeardownAnswers)
{
    Session t;
    t.answer("RTSP/1.0 200 OK\r\nCSeq: 7\r\nRange: npt=3.250-\r\n\r\n");
    M4OSA_UInt32 position = 0;
    ASSERT_EQ(M4RTSP_DecomposePauseMessage(&t.s, &position), 0u);
    EXPECT_EQ(position, 3250u);
    t.answer("RTSP/1.0 200 OK\r\nCSeq: 8\r\n\r\n");
    // Without a Range header the caller's value stays as it was, while the slot's start goes back
    // to M4RTSP_kNoTime, so the 3250 of the previous answer does not linger.
    position = 1;
    ASSERT_EQ(M4RTSP_DecomposePauseMessage(&t.s, &position), 0u);
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(t.s.slots[0]->rangeStart, M4RTSP_kNoTime);

    // The end bound is read on the Range line only; times that do not fit are not read.
    for (const char* text :
        {"RTSP/1.0 200 OK\r\nCSeq: 7\r\nRange: npt=3.250\r\nSession: a-5\r\n\r\n",
            "RTSP/1.0 200 OK\r\nCSeq: 7\r\nRange: npt=1e400-99999999999\r\n\r\n",
            "RTSP/1.0 200 OK\r\nCSeq: 7\r\nRange: npt=nan-inf\r\n\r\n"}) {
        // The end is reset for each text, so a value written by one cannot affect the check of the
        // next.
        t.s.slots[0]->rangeEnd = M4RTSP_kNoTime;
        t.answer(text);
        ASSERT_EQ(M4RTSP_DecomposePauseMessage(&t.s, &position), 0u) << text;
        EXPECT_EQ(t.s.slots[0]->rangeEnd, M4RTSP_kNoTime) << text;
    }
    EXPECT_EQ(t.s.slots[0]->rangeStart, M4RTSP_kNoTime);

    // Two answers in one read: the first empty line ends the first.
    t.answer("RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 10\r\n\r\n");
    ASSERT_EQ(M4RTSP_DecomposeTeardownMessage(&t.s), 0u);
    EXPECT_EQ(t.s.answerCSeq, 9);
    // The second answer stays unread in the same buffer, and nextMessage marks where it begins.
    EXPECT_EQ(str(t.s.nextMessage), "RTSP/1.0 200 OK\r\nCSeq: 10\r\n\r\n");
    // Here a header line has no colon and no CSeq follows.
    t.receive("RTSP/1.0 200 OK\r\nXYZ\r\n");
    EXPECT_EQ(M4RTSP_DecomposeTeardownMessage(&t.s), M4ERR_RTSP_BAD_MESSAGE);
}

TEST(RtspParse, ServerRequests)
{
    Session t;
    // A CSeq of 3000000000 is above the largest signed 32-bit value, 2147483647, so it has to be
    // read and kept as unsigned.
    t.receive("REDIRECT rtsp://h/clip RTSP/1.0\r\nCSeq: 3000000000\r\nSession: 1\r\n"
              "Location: rtsp://other/clip\r\nRange: npt=5-\r\n\r\n");
    ASSERT_EQ(MiniParsingRequest(&t.s), 0u);
    M4OSA_Bool session = M4OSA_FALSE;
    ASSERT_EQ(M4RTSP_DecomposeRedirectRequest(&t.s, &session), 0u);
    EXPECT_TRUE(session);
    EXPECT_EQ(t.s.serverRequestCSeq, 3000000000u);
    EXPECT_EQ(str(t.s.redirectLocation), "rtsp://other/clip");
    // An open range of 5 seconds gives a start of 5000 milliseconds.
    EXPECT_EQ(t.s.redirectRangeStart, 5000u);
    // A REDIRECT with nothing but a CSeq is refused.
    t.receive("REDIRECT rtsp://h/clip RTSP/1.0\r\nCSeq: 3\r\n\r\n");
    EXPECT_EQ(M4RTSP_DecomposeRedirectRequest(&t.s, &session), M4ERR_RTSP_BAD_MESSAGE);

    t.receive("GET_PARAMETER rtsp://h/clip RTSP/1.0\r\nCSeq: 4\r\nContent-Type: text/parameters\r\n"
              "Content-Length: 8\r\n\r\nposition");
    ASSERT_EQ(MiniParsingRequest(&t.s), 0u);
    M4OSA_Char* body = nullptr;
    ASSERT_EQ(M4RTSP_DecomposeGetParameterRequest(&t.s, &body), 0u);
    // The stated length of 8 is exactly the size of "position", so the body ends where the
    // received text does.
    EXPECT_EQ(str(body), "position");
    // A length beyond what arrived is not read.
    t.receive("GET_PARAMETER rtsp://h/clip RTSP/1.0\r\nCSeq: 4\r\nContent-Length: 900\r\n\r\nab");
    // The message states 900 bytes but holds two, and the reader reports this instead of handing
    // out a short body.
    EXPECT_EQ(M4RTSP_DecomposeGetParameterRequest(&t.s, &body), M4ERR_RTSP_PAST_END);

    t.receive("OPTIONS * RTSP/1.0\r\nCSeq: 12\r\n\r\n");
    ASSERT_EQ(M4RTSP_DecomposeOptionsRequest(&t.s), 0u);
    EXPECT_EQ(t.s.serverRequestCSeq, 12u);
}

TEST(RtspParse, PictureAnswerStaysInsideTheReceivedData)
{
    // The explicit size is needed because the first byte is zero; without it the string would end
    // up empty.
    const std::string picture("\0\x01\x02\x03\x04\x05", 6); // begins at the text's NUL
    Session t;
    t.answer("RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Type: X-MP4V-IMAGE\r\n"
             "Content-Length: 6\r\n\r\n");
    // The body starts right after the empty line, where receive() has put its NUL. That NUL serves
    // as the first picture byte, so only the other five are appended.
    t.received.insert(t.received.end(), picture.begin() + 1, picture.end());
    // The insertion may have moved the buffer that answer() recorded, so both the pointer and the
    // length are set again.
    t.s.reception = reinterpret_cast<M4OSA_Char*>(t.received.data());
    t.s.receivedLength = static_cast<M4OSA_UInt32>(t.received.size());
    M4OSA_UInt8* data = nullptr;
    M4OSA_UInt32 size = 0;
    ASSERT_EQ(M4RTSP_DecomposeGetParameterPVArtMessage(&t.s, &data, &size), 0u);
    ASSERT_EQ(size, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), picture);

    t.answer("RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Type: X-MP4V-IMAGE\r\n"
             "Content-Length: 60000\r\n\r\n");
    EXPECT_EQ(M4RTSP_DecomposeGetParameterPVArtMessage(&t.s, &data, &size), M4ERR_RTSP_PAST_END);
    // The earlier call left a picture pointer here, so a null shows that a failed read clears the
    // output.
    EXPECT_EQ(data, nullptr);

    t.answer("RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Type: text/plain\r\n\r\n");
    // An answer of another type is not an error: the reader succeeds and reports no picture
    // through the null pointer.
    ASSERT_EQ(M4RTSP_DecomposeGetParameterPVArtMessage(&t.s, &data, &size), 0u);
    EXPECT_EQ(data, nullptr);
}

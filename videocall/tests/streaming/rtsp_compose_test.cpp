// RTSP messages the client writes, compared as whole texts: requests with their optional
// headers, stream ports and channels in SETUP, ranges in PLAY and PAUSE, answers to server
// requests, and messages that do not fit their buffer.
#include "M4RTSP_Context.h"
#include "posix_net.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace streaming_test;

namespace {

// Only casts the pointer. The text is not copied, so a string passed through here must live as
// long as the context that keeps the pointer.
const M4OSA_Char* u(const char* s) { return reinterpret_cast<const M4OSA_Char*>(s); }

// Reads the request buffer up to its terminating zero, so comparisons cover the whole message.
// Answers to the server are written to a buffer of their own, read by the function below.
std::string request(const M4RTSP_Context& s) { return reinterpret_cast<const char*>(s.request); }

std::string answer(const M4RTSP_Context& s) { return reinterpret_cast<const char*>(s.answer); }

// The end of the messages whose last header is the user agent. DESCRIBE, OPTIONS and some answers
// order their headers differently and are spelled out in full.
const char kTail[] = "User-Agent: Agent/1.0\r\n\r\n";

// A session over a parsed description whose streams are taken in order by SETUP.
struct Session {
    M4RTSP_Context s{};
    M4SDP_Context* sdp = nullptr;
    // Owns the texts that the slots' absoluteUrl pointers refer to. It is a fixed array, so the
    // strings do not move when another stream is added.
    std::string urls[M4RTSP_kInitialSlots];
    char id[16] = "abc123";

    explicit Session(const char* description = nullptr)
    {
        M4RTSP_InitContext(&s, u("Agent/1.0"));
        // The field is not const, so the literal is cast; nothing may write through this pointer.
        s.url = reinterpret_cast<M4OSA_Char*>(const_cast<char*>("rtsp://h/clip"));
        // Slot 0 stands for the presentation as a whole and holds its URL, session id, range and
        // session description. Streams take the slots from 1 on.
        s.slots[0]->absoluteUrl = s.url;
        s.slotsInUse = 1;
        // Composing does not advance the number: a test that writes several requests expects CSeq
        // 7 in all of them.
        s.cseq = 7;
        if (description != nullptr) {
            M4SDP_ParseResult result{};
            EXPECT_EQ(M4SDP_open(&sdp, u(description), &posix_net()), 0u);
            EXPECT_EQ(M4SDP_parseIt(sdp, &result), 0u);
            // Gives slot 0 the session part of the description, where SETUP can find a connection
            // line that holds for all streams.
            EXPECT_EQ(M4SDP_getSessionSDPhandler(sdp, &s.slots[0]->sdpHandler, 0), 0u);
        }
    }
    ~Session()
    {
        // Sessions made without a description opened nothing and have nothing to close.
        if (sdp != nullptr) {
            EXPECT_EQ(M4SDP_close(sdp), 0u);
        }
    }
    // Takes the next media description of the given kind as a new stream slot.
    void add_stream(M4OSA_UInt32 kind, M4OSA_UInt32 index, const char* url)
    {
        // SETUP is composed for the last slot in use, so the stream added here is the one the next
        // message asks for.
        M4OSA_UInt32 slot = s.slotsInUse++;
        ASSERT_EQ(M4SDP_getMediaSDPhandler(sdp, kind, index, &s.slots[slot]->sdpHandler), 0u);
        urls[slot] = url;
        // Taken after the assignment, which may move the characters of the string.
        s.slots[slot]->absoluteUrl = reinterpret_cast<M4OSA_Char*>(urls[slot].data());
    }
    // Stands for the id a server would have granted. Without it the messages carry no Session
    // line.
    void set_session_id() { s.slots[0]->sessionID = reinterpret_cast<M4OSA_Char*>(id); }
};

// The two streams differ on purpose. Video has port 0, a bandwidth line of 64 and adaptation
// support; audio names port 6970 and has neither of the other two. The SETUP tests rely on these
// differences.
const char kTwoStreams[] = "v=0\r\n"
                           "o=- 1 1 IN IP4 127.0.0.1\r\n"
                           "s=Clip\r\n"
                           "c=IN IP4 127.0.0.1\r\n"
                           "t=0 0\r\n"
                           "m=video 0 RTP/AVP 96\r\n"
                           "b=RR:0\r\n"
                           "b=AS:64\r\n"
                           "a=3GPP-Adaptation-Support:1\r\n"
                           "a=control:stream=0\r\n"
                           "m=audio 6970 RTP/AVP 97\r\n"
                           "a=control:stream=1\r\n";

} // namespace

TEST(RtspCompose, DescribeCarriesOptionalHeadersOnlyWhenSet)
{
    // Nothing optional is set, so the Bandwidth, x-wap-profile and profile lines must be missing
    // altogether rather than written empty.
    Session a;
    ASSERT_EQ(M4RTSP_ComposeDescribeMessage(&a.s), 0u);
    EXPECT_EQ(request(a.s),
        "DESCRIBE rtsp://h/clip RTSP/1.0\r\nCSeq: 7\r\nAccept: application/sdp\r\n"
        "User-Agent: Agent/1.0\r\n"
        "Supported: 3gpp-switch, 3gpp-switch-req-sdp, 3gpp-switch-stream\r\n\r\n");
    EXPECT_EQ(a.s.lastComposed, M4RTSP_kDescribe);

    // The three optional headers do not stand together: each has its own place in the expected
    // text, which is compared as a whole.
    Session b;
    b.s.bandwidth = 384000;
    b.s.wapProfile = u("http://p/x.rdf");
    b.s.userAgentProfile = u("prof");
    ASSERT_EQ(M4RTSP_ComposeDescribeMessage(&b.s), 0u);
    EXPECT_EQ(request(b.s),
        "DESCRIBE rtsp://h/clip RTSP/1.0\r\nCSeq: 7\r\nBandwidth: 384000\r\n"
        "Accept: application/sdp\r\nx-wap-profile: http://p/x.rdf\r\n"
        "User-Agent: Agent/1.0\r\n"
        "Supported: 3gpp-switch, 3gpp-switch-req-sdp, 3gpp-switch-stream\r\n"
        "User-Agent Profile: prof\r\n\r\n");

    b.s.protocol = 2;
    EXPECT_EQ(M4RTSP_ComposeDescribeMessage(&b.s), M4ERR_RTSP_BAD_PROTOCOL);
}

TEST(RtspCompose, SetupChoosesClientPortsOverUdp)
{
    Session t(kTwoStreams);
    M4RTSP_Transport first{};
    t.add_stream(M4SDP_kVideo, 0, "rtsp://h/clip/stream=0");
    // The m= line has port 0, so the pair comes from the session's own counter, starting at 5550.
    // The RTCP port is the RTP port plus one.
    ASSERT_EQ(M4RTSP_ComposeSetupMessage(&t.s, &first), 0u);
    EXPECT_EQ(request(t.s),
        "SETUP rtsp://h/clip/stream=0 RTSP/1.0\r\nCSeq: 7\r\n"
        "Transport: RTP/AVP;unicast;client_port=5550-5551\r\n"
            + std::string(kTail));
    // The transport record must name the same ports as the text.
    EXPECT_EQ(first.clientRtpPort, 5550);
    EXPECT_EQ(first.clientRtcpPort, 5551);

    // The second stream has an m= port: it is asked for and the next free port stays.
    t.set_session_id();
    M4RTSP_Transport second{};
    t.add_stream(M4SDP_kAudio, 0, "rtsp://h/clip/stream=1");
    ASSERT_EQ(M4RTSP_ComposeSetupMessage(&t.s, &second), 0u);
    EXPECT_EQ(request(t.s),
        "SETUP rtsp://h/clip/stream=1 RTSP/1.0\r\nCSeq: 7\r\n"
        "Transport: RTP/AVP;unicast;client_port=6970-6971\r\nSession: abc123\r\n"
            + std::string(kTail));
    // The first stream moved the counter from 5550 to 5552, and the second, which used its own
    // 6970, left it there.
    EXPECT_EQ(t.s.nextClientRtpPort, 5552);

    // A third stream without m= port takes the next pair.
    M4RTSP_Transport third{};
    // Gives back the slot of the audio stream, so the video description is added again in slot 2
    // and that slot is set up.
    t.s.slotsInUse--;
    t.add_stream(M4SDP_kVideo, 0, "rtsp://h/clip/stream=0");
    ASSERT_EQ(M4RTSP_ComposeSetupMessage(&t.s, &third), 0u);
    EXPECT_NE(request(t.s).find("client_port=5552-5553\r\n"), std::string::npos) << request(t.s);
}

TEST(RtspCompose, SetupAsksInterleavedChannelsOverTcp)
{
    Session t(kTwoStreams);
    t.s.tcpInterleaved = M4OSA_TRUE;
    M4RTSP_Transport tr{};
    tr.ssrc = 0x1234; // cleared: the record is written anew
    t.add_stream(M4SDP_kVideo, 0, "rtsp://h/clip/stream=0");
    ASSERT_EQ(M4RTSP_ComposeSetupMessage(&t.s, &tr), 0u);
    // Before the server has granted any channels, the request asks for the default pair 0-1.
    EXPECT_NE(
        request(t.s).find("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), std::string::npos)
        << request(t.s);
    EXPECT_EQ(tr.ssrc, 0u);

    // The server granted 0-1.
    t.s.defaultInterleavedPair = M4OSA_FALSE;
    // Written by hand in place of a parsed server answer. The next request must continue behind
    // the granted pair, so 0-1 leads to 2-3.
    t.s.interleavedRtpChannel = 0;
    t.s.interleavedRtcpChannel = 1;
    t.add_stream(M4SDP_kAudio, 0, "rtsp://h/clip/stream=1");
    ASSERT_EQ(M4RTSP_ComposeSetupMessage(&t.s, &tr), 0u);
    EXPECT_NE(request(t.s).find("interleaved=2-3\r\n"), std::string::npos) << request(t.s);
    // Over TCP the port fields of the record carry channel numbers instead of ports.
    EXPECT_EQ(tr.clientRtpPort, 2);
    EXPECT_EQ(tr.clientRtcpPort, 3);
}

TEST(RtspCompose, SetupAdaptationAndLinkCharacteristics)
{
    Session t(kTwoStreams);
    t.s.adaptationEnabled = M4OSA_TRUE;
    // The size in the header is worked out from this duration and the stream's b=AS:64 line: 64 x
    // 2000 / 8 = 16000 bytes. The session bandwidth set below feeds only the Bandwidth header, as
    // the audio stream at the end shows.
    t.s.adaptationBufferDuration = 2000;
    t.s.adaptationTargetTime = 1500;
    t.s.gbw = 32;
    t.s.mtd = 100;
    t.s.bandwidth = 64000;
    M4RTSP_Transport tr{};
    t.add_stream(M4SDP_kVideo, 0, "rtsp://h/clip/stream=0");
    ASSERT_EQ(M4RTSP_ComposeSetupMessage(&t.s, &tr), 0u);
    // 64 kbit/s over 2000 ms: 16000 bytes.
    EXPECT_EQ(request(t.s),
        "SETUP rtsp://h/clip/stream=0 RTSP/1.0\r\nCSeq: 7\r\n"
        "Transport: RTP/AVP;unicast;client_port=5550-5551\r\n"
        "3GPP-Adaptation:url=\"rtsp://h/clip/stream=0\";target-time=1500;size=16000\r\n"
        "Bandwidth: 64000\r\n"
        "3GPP-Link-Char:url=\"rtsp://h/clip/stream=0\";GBW=32;MTD=100\r\n"
            + std::string(kTail));
    // The computed size is also left in the transport record for the caller.
    EXPECT_EQ(tr.adaptationBufferSize, 16000u);

    // The audio stream has no bandwidth line: adaptation goes off.
    t.add_stream(M4SDP_kAudio, 0, "rtsp://h/clip/stream=1");
    // adaptationEnabled is still set and the session bandwidth is still 64000, but without a b=AS
    // line in the stream there is no rate to compute a size from. The header is left out and the
    // request still succeeds.
    ASSERT_EQ(M4RTSP_ComposeSetupMessage(&t.s, &tr), 0u);
    EXPECT_EQ(request(t.s).find("3GPP-Adaptation"), std::string::npos);
    EXPECT_FALSE(t.s.adaptationOn);
}

TEST(RtspCompose, SetupNeedsMediaAndConnectionRecords)
{
    // A connection line per media only, as servers often write it, serves that stream.
    const char mediaConnection[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=C\r\nt=0 0\r\n"
                                   "m=video 0 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\n";
    // The session part has no connection line, so this works only if SETUP also looks in the
    // stream's own part.
    Session t(mediaConnection);
    M4RTSP_Transport tr{};
    t.add_stream(M4SDP_kVideo, 0, "rtsp://h/clip/stream=0");
    ASSERT_EQ(M4RTSP_ComposeSetupMessage(&t.s, &tr), 0u);
    EXPECT_NE(request(t.s).find("Transport: RTP/AVP;unicast;"), std::string::npos);

    // The session handler as a stream: it has no m= record.
    t.s.slots[1]->sdpHandler = t.s.slots[0]->sdpHandler;
    EXPECT_EQ(M4RTSP_ComposeSetupMessage(&t.s, &tr), M4ERR_RTSP_NO_MEDIA_RECORD);

    // Neither the session nor the stream has a connection line: a stream handler that only
    // knows its m= line.
    static M4SDP_MediaRecord onlyMedia{M4SDP_kVideo, 0, 0, 0, 0, nullptr};
    // Static because the lambda below has to be a plain function pointer and so cannot capture; it
    // can still name static objects.
    static M4SDP_Record onlyMediaRecord{M4SDP_kMedia, 0, u("m=video 0 RTP/AVP 96"), &onlyMedia};
    M4SDP_Handler bare{};
    // Answers by record kind alone and ignores the indexes: the m= record is found, any other kind
    // gives a null record and the not-found warning.
    bare.getRecord = [](M4SDP_HandlerContext*, M4OSA_UInt32 kind, M4OSA_UInt32, M4OSA_UInt32,
                         M4SDP_Record** r) -> M4OSA_ERR {
        *r = kind == M4SDP_kMedia ? &onlyMediaRecord : nullptr;
        return *r != nullptr ? M4NO_ERROR : M4WAR_SDP_NOT_FOUND;
    };
    // Has no parsed description, so the slots are filled by hand rather than through add_stream,
    // which needs one.
    Session n;
    n.s.slotsInUse = 2;
    n.s.slots[1]->absoluteUrl = n.s.url;
    n.s.slots[1]->sdpHandler = &bare;
    // The same handler serves as the session's, so that the connection line is missing in both
    // places SETUP looks.
    n.s.slots[0]->sdpHandler = &bare;
    EXPECT_EQ(M4RTSP_ComposeSetupMessage(&n.s, &tr), M4ERR_RTSP_NO_CONNECTION_RECORD);

    const char multicast[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=C\r\n"
                             "c=IN IP4 224.2.1.1/127\r\nt=0 0\r\nm=video 0 udp 96\r\n";
    Session m(multicast);
    m.add_stream(M4SDP_kVideo, 0, "rtsp://h/clip/stream=0");
    ASSERT_EQ(M4RTSP_ComposeSetupMessage(&m.s, &tr), 0u);
    EXPECT_NE(request(m.s).find("Transport: UDP;multicast;client_port="), std::string::npos)
        << request(m.s);
}

// Times are in milliseconds and written as seconds with three decimals. A given start wins over
// the saved one, and a missing end is filled from the saved end: start 1000 with saved end 3000
// gives 1.000-3.000. An end of 0 leaves the range open. Without any start there is no Range line,
// even if an end was given.
TEST(RtspCompose, PlayRangeFromGivenOrSavedTimes)
{
    struct Case {
        M4OSA_UInt32 start, end, savedStart, savedEnd;
        const char* range; // null: no Range line
    } cases[] = {
        {1500, M4RTSP_kNoTime, M4RTSP_kNoTime, M4RTSP_kNoTime, "Range: npt=1.500-\r\n"},
        {1001, M4RTSP_kNoTime, M4RTSP_kNoTime, M4RTSP_kNoTime, "Range: npt=1.000-\r\n"},
        {1500, 10250, M4RTSP_kNoTime, M4RTSP_kNoTime, "Range: npt=1.500-10.250\r\n"},
        {0, 0, M4RTSP_kNoTime, M4RTSP_kNoTime, "Range: npt=0.000-\r\n"},
        {M4RTSP_kNoTime, M4RTSP_kNoTime, 2000, 5000, "Range: npt=2.000-5.000\r\n"},
        {1000, M4RTSP_kNoTime, M4RTSP_kNoTime, 3000, "Range: npt=1.000-3.000\r\n"},
        {M4RTSP_kNoTime, 4000, M4RTSP_kNoTime, M4RTSP_kNoTime, nullptr},
    };
    for (const Case& c : cases) {
        // A new session for each case, because composing PLAY stores times in slot 0 and would
        // feed them to the next case.
        Session p;
        p.set_session_id();
        p.s.slots[0]->rangeStart = c.savedStart;
        p.s.slots[0]->rangeEnd = c.savedEnd;
        // The start comes first, then the end; M4RTSP_kNoTime marks a time that is not given,
        // since 0 is a valid start.
        M4OSA_UInt32 range[2] = {c.start, c.end};
        ASSERT_EQ(M4RTSP_ComposePlayMessage(&p.s, range), 0u);
        std::string expected = "PLAY rtsp://h/clip RTSP/1.0\r\nCSeq: 7\r\nSession: abc123\r\n"
            + std::string(c.range != nullptr ? c.range : "") + kTail;
        EXPECT_EQ(request(p.s), expected) << c.start << " " << c.end;
        if (c.start != M4RTSP_kNoTime) {
            // A given start replaces the saved one, so a later PLAY without times would begin from
            // it.
            EXPECT_EQ(p.s.slots[0]->rangeStart, c.start);
        }
        EXPECT_EQ(p.s.lastComposed, M4RTSP_kPlay);
    }
}

TEST(RtspCompose, PlayAfterPlayingMarksEverySlot)
{
    Session p;
    // Puts the session in the state after an earlier PLAY, now asked to go on without any times.
    p.s.firstPlay = M4OSA_FALSE;
    M4OSA_UInt32 range[2] = {M4RTSP_kNoTime, M4RTSP_kNoTime};
    ASSERT_EQ(M4RTSP_ComposePlayMessage(&p.s, range), 0u);
    EXPECT_EQ(request(p.s), "PLAY rtsp://h/clip RTSP/1.0\r\nCSeq: 7\r\n" + std::string(kTail));
    // Runs over the whole capacity, not just the slots in use: only slot 0 is taken here, yet the
    // free ones must be marked as well.
    for (M4OSA_UInt32 n = 0; n < p.s.slotCapacity; n++) {
        const M4RTSP_StreamSlot& slot = *p.s.slots[n];
        EXPECT_EQ(slot.rtpInfo.flags, M4RTSP_kSlotNotFirstPlay);
    }

    // A given start clears the marks.
    range[0] = 0;
    // A start of 0 counts as given, unlike M4RTSP_kNoTime, so the marks must go from all the slots
    // again.
    ASSERT_EQ(M4RTSP_ComposePlayMessage(&p.s, range), 0u);
    for (M4OSA_UInt32 n = 0; n < p.s.slotCapacity; n++) {
        const M4RTSP_StreamSlot& slot = *p.s.slots[n];
        EXPECT_EQ(slot.rtpInfo.flags, 0);
    }
}

TEST(RtspCompose, PlaySwitchesStreamsWithoutRange)
{
    // The first text of an entry is the old stream and the second the new one. A null text is left
    // out of the header, so this entry yields only "new=".
    M4RTSP_SwitchEntry entries[] = {{nullptr, u("rtsp://h/b"), 1}};
    Session p;
    // Support for switching is enough to drop the Range line: the first message has no entries
    // yet, and its start of 1500 does not appear.
    p.s.switchSupported = M4OSA_TRUE;
    M4OSA_UInt32 range[2] = {1500, M4RTSP_kNoTime};
    ASSERT_EQ(M4RTSP_ComposePlayMessage(&p.s, range), 0u);
    EXPECT_EQ(request(p.s), "PLAY rtsp://h/clip RTSP/1.0\r\nCSeq: 7\r\n" + std::string(kTail));

    p.s.switchEntries = entries;
    // The array carries no end mark, so this count has to go along with the pointer whenever the
    // entries change.
    p.s.switchCount = 1;
    ASSERT_EQ(M4RTSP_ComposePlayMessage(&p.s, range), 0u);
    EXPECT_EQ(request(p.s),
        "PLAY rtsp://h/clip RTSP/1.0\r\nCSeq: 7\r\nRequire: 3gpp-switch\r\n"
        "switch-stream: new=rtsp://h/b\r\n"
            + std::string(kTail));

    M4RTSP_SwitchEntry two[]
        = {{u("rtsp://h/a"), u("rtsp://h/b"), 1}, {u("rtsp://h/c"), nullptr, 0}};
    // Several entries share one header line, joined by commas. The second has no new stream and
    // adds only its "old=" part.
    p.s.switchEntries = two;
    p.s.switchCount = 2;
    ASSERT_EQ(M4RTSP_ComposePlayMessage(&p.s, range), 0u);
    EXPECT_NE(request(p.s).find("switch-stream: old=rtsp://h/a,new=rtsp://h/b,old=rtsp://h/c\r\n"),
        std::string::npos)
        << request(p.s);
}

TEST(RtspCompose, PauseTeardownOptionsAndPictureRequests)
{
    Session r;
    r.set_session_id();
    // The pause time is also kept as the saved start, so a following PLAY without times resumes at
    // 12.345.
    ASSERT_EQ(M4RTSP_ComposePauseMessage(&r.s, 12345), 0u);
    EXPECT_EQ(request(r.s),
        "PAUSE rtsp://h/clip RTSP/1.0\r\nCSeq: 7\r\nSession: abc123\r\n"
        "Range: npt=12.345\r\n"
            + std::string(kTail));
    EXPECT_EQ(r.s.slots[0]->rangeStart, 12345u);

    // The saved start of 12345 is still in slot 0, but TEARDOWN must not write a Range line from
    // it.
    ASSERT_EQ(M4RTSP_ComposeTeardownMessage(&r.s, nullptr), 0u);
    EXPECT_EQ(request(r.s),
        "TEARDOWN rtsp://h/clip RTSP/1.0\r\nCSeq: 7\r\nSession: abc123\r\n" + std::string(kTail));
    EXPECT_EQ(r.s.lastComposed, M4RTSP_kTeardown);

    r.s.userAgentProfile = u("prof"); // never sent with OPTIONS
    ASSERT_EQ(M4RTSP_ComposeOptionsKeepAliveMessage(&r.s), 0u);
    // Here Supported comes before User-Agent, the reverse of DESCRIBE, so the common tail cannot
    // be used.
    EXPECT_EQ(request(r.s),
        "OPTIONS rtsp://h/clip RTSP/1.0\r\nCSeq: 7\r\nSession: abc123\r\n"
        "Supported: 3gpp-switch, 3gpp-switch-req-sdp, 3gpp-switch-stream\r\n"
        "User-Agent: Agent/1.0\r\n\r\n");

    ASSERT_EQ(M4RTSP_ComposeGetParameterPVArtMessage(&r.s, nullptr), 0u);
    // The length 7 counts the five letters of "Image" and the line end after it. This request
    // carries no User-Agent line.
    EXPECT_EQ(request(r.s),
        "GET_PARAMETER rtsp://h/clip RTSP/1.0\r\nCSeq: 7\r\nSession: abc123\r\n"
        "Accept: X-MP4V-IMAGE\r\nContent-Type: text/parameters\r\nContent-Length: 7\r\n\r\n"
        "Image\r\n");
    // Has a value of its own, so the picture request can be told from other messages when the
    // answer arrives.
    EXPECT_EQ(r.s.lastComposed, M4RTSP_kPictureGetParameter);
}

TEST(RtspCompose, AnswersToServerRequests)
{
    Session a;
    a.set_session_id();
    // An answer repeats the number of the server's request, not the session's own 7. 4000000000
    // does not fit a signed 32-bit integer, so printing it as signed would show up here.
    a.s.serverRequestCSeq = 4000000000u;
    a.s.redirectRangeStart = 2500;
    ASSERT_EQ(M4RTSP_ComposeRedirectResponse(&a.s, M4OSA_TRUE), 0u);
    EXPECT_EQ(answer(a.s),
        "RTSP/1.0 200 OK\r\nCSeq: 4000000000\r\nLocation: rtsp://h/clip\r\n"
        "Session: abc123\r\nRange: npt=2.500\r\n"
            + std::string(kTail));
    // The redirect's range replaces the saved one. No end was set, so the saved end becomes
    // M4RTSP_kNoTime and a later PLAY runs on without an end.
    EXPECT_EQ(a.s.slots[0]->rangeStart, 2500u);
    EXPECT_EQ(a.s.slots[0]->rangeEnd, M4RTSP_kNoTime);

    a.s.redirectRangeEnd = 9000;
    EXPECT_EQ(M4RTSP_ComposeRedirectResponse(&a.s, M4OSA_FALSE), M4ERR_RTSP_BAD_MESSAGE);

    // A null body makes this a plain sign of life with its own status text and no content headers.
    ASSERT_EQ(M4RTSP_ComposeGetParameterResponse(&a.s, nullptr), 0u);
    EXPECT_EQ(answer(a.s),
        "RTSP/1.0 200 OK - Still Alive\r\nCSeq: 4000000000\r\nSession: abc123\r\n"
        "User-Agent: Agent/1.0\r\n\r\n\r\n");
    // The length 11 is that of "position: 3" alone; the line ends written after the body are not
    // counted.
    ASSERT_EQ(M4RTSP_ComposeGetParameterResponse(&a.s, u("position: 3")), 0u);
    EXPECT_EQ(answer(a.s),
        "RTSP/1.0 200 OK\r\nCSeq: 4000000000\r\nSession: abc123\r\nContent-Length: 11\r\n"
        "Content-Type : text/parameters\r\nUser-Agent: Agent/1.0\r\n\r\nposition: 3\r\n\r\n");
    EXPECT_EQ(a.s.lastComposed, M4RTSP_kGetParameterAnswer);

    // Cleared first, so that the check at the end shows that the SET_PARAMETER and OPTIONS answers
    // leave the field as it was, unlike the GET_PARAMETER answer before.
    a.s.lastComposed = M4RTSP_kNone;
    ASSERT_EQ(M4RTSP_ComposeSetParameterResponse(&a.s), 0u);
    EXPECT_EQ(
        answer(a.s), "RTSP/1.0 501 Not Implemented\r\nCSeq: 4000000000\r\nSession: abc123\r\n\r\n");
    ASSERT_EQ(M4RTSP_ComposeOptionsResponse(&a.s), 0u);
    EXPECT_EQ(answer(a.s), "RTSP/1.0 200 OK\r\nCSeq: 4000000000\r\nSession: abc123\r\n\r\n");
    EXPECT_EQ(a.s.lastComposed, M4RTSP_kNone);
}

TEST(RtspCompose, MessagesThatDoNotFitAreAbandonedInsideTheirBuffer)
{
    // This text and the long URL are declared before the session, which only points to them, so
    // they outlive it.
    std::string agent(2000, 'a');
    std::string longUrl = "rtsp://h/" + std::string(2100, 'b');
    M4RTSP_SwitchEntry entries[] = {{u(longUrl.c_str()), nullptr, 1}};
    Session t(kTwoStreams);
    t.s.userAgent = u(agent.c_str());
    t.s.userAgentProfile = u("p");
    t.s.gbw = 1;
    t.set_session_id();
    t.add_stream(M4SDP_kVideo, 0, "rtsp://h/clip/stream=0");
    M4RTSP_Transport tr{};
    M4OSA_UInt32 range[2] = {1000, 2000};
    // Guard bytes past the request buffer show a write beyond it (besides the sanitizer).
    std::memset(t.s.answer, 'G', sizeof t.s.answer);

    // All six requests contain the 2000-character agent, so each has to fail at that line at the
    // latest. One shared session also shows that an abandoned message does not disturb the next.
    EXPECT_EQ(M4RTSP_ComposeDescribeMessage(&t.s), M4ERR_RTSP_MESSAGE_TOO_LONG);
    EXPECT_EQ(M4RTSP_ComposeSetupMessage(&t.s, &tr), M4ERR_RTSP_MESSAGE_TOO_LONG);
    EXPECT_EQ(M4RTSP_ComposePlayMessage(&t.s, range), M4ERR_RTSP_MESSAGE_TOO_LONG);
    EXPECT_EQ(M4RTSP_ComposePauseMessage(&t.s, 0), M4ERR_RTSP_MESSAGE_TOO_LONG);
    EXPECT_EQ(M4RTSP_ComposeTeardownMessage(&t.s, nullptr), M4ERR_RTSP_MESSAGE_TOO_LONG);
    EXPECT_EQ(M4RTSP_ComposeOptionsKeepAliveMessage(&t.s), M4ERR_RTSP_MESSAGE_TOO_LONG);
    // The field changes only when a message is completed, so after six failures it is still at its
    // initial value.
    EXPECT_EQ(t.s.lastComposed, M4RTSP_kNone);

    // Switch items of outside length are checked like every line.
    t.s.userAgent = u("A");
    t.s.switchSupported = M4OSA_TRUE;
    t.s.switchEntries = entries;
    t.s.switchCount = 1;
    EXPECT_EQ(M4RTSP_ComposePlayMessage(&t.s, range), M4ERR_RTSP_MESSAGE_TOO_LONG);
    // Even an abandoned message must leave a terminating zero inside the request buffer, or strlen
    // would run on into the guard bytes.
    EXPECT_LT(std::strlen(reinterpret_cast<char*>(t.s.request)), M4RTSP_kBufferSize);
    for (M4OSA_Char c : t.s.answer) {
        ASSERT_EQ(c, 'G');
    }
}

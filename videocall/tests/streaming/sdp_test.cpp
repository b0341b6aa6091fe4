// The session description parser over descriptions like the ones servers send: records,
// attributes, the media handlers the stack and depacketizers read, and dropped lines.
#include "M4SDP_Parser.h"
#include "posix_net.h"

#include <gtest/gtest.h>

#include <string>

using namespace streaming_test;

namespace {

// Opens and parses in the constructor and closes in the destructor, so the context is closed even
// when an ASSERT leaves the test early. Handlers and records are read while this object lives. It
// must not be copied, since both copies would close the same context.
struct Sdp {
    M4SDP_Context* c = nullptr;
    M4SDP_ParseResult result{};
    M4OSA_ERR parsed = 0;
    explicit Sdp(const char* text)
    {
        // EXPECT rather than ASSERT: a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_EQ(M4SDP_open(&c, text, &posix_net()), 0u);
        // The code is kept, not checked here, because some tests expect a warning or an error.
        parsed = M4SDP_parseIt(c, &result);
    }
    ~Sdp() { EXPECT_EQ(M4SDP_close(c), 0u); }
};

// The cast is unchecked, so pass only records of attribute lines. The result's own value needs a
// second cast that depends on the attribute: a string for control, M4SDP_Rtpmap for rtpmap,
// M4SDP_Fmtp for fmtp.
const M4SDP_AttributeRecord* attr(M4SDP_Record* r)
{
    return static_cast<M4SDP_AttributeRecord*>(r->value);
}

// The tests below depend on the number and order of these lines; adding or moving one changes the
// expected counts and positions.
const char kDescription[] = "v=0\r\n"
                            "o=- 1 1 IN IP4 127.0.0.1\r\n"
                            "s = Clip \r\n"
                            "c=IN IP4 224.2.1.1/127/3\r\n"
                            "t=0 0\r\n"
                            "a=control:*\r\n"
                            "a=range:npt=0-2\r\n"
                            "m=video 0 RTP/AVP/TCP 96 97\r\n"
                            "a=rtpmap:96 MP4V-ES/90000\r\n"
                            "a=rtpmap:97 H263-1998/90000\r\n"
                            "a=fmtp:96 profile-level-id=1; config=000001b0;bare ;\r\n"
                            "a=fmtp:97 profile=0\r\n"
                            "a=control:stream=0\r\n"
                            "m=audio 0 RTP/AVP 98\r\n"
                            "c=IN IP4 127.0.0.1\r\n"
                            "a=rtpmap:98 AMR/8000/1\r\n"
                            "a=X-custom:1\r\n"
                            "a=recvonly"; // no line end

} // namespace

TEST(Sdp, ParsesADescriptionIntoMediaHandlers)
{
    Sdp sdp(kDescription);
    ASSERT_EQ(sdp.parsed, 0u);
    EXPECT_EQ(sdp.result.blocs, 1);
    EXPECT_EQ(sdp.result.video, 1);
    EXPECT_EQ(sdp.result.audio, 1);
    EXPECT_EQ(sdp.result.videoFormats, 2);
    // One record per line: seven at session level, six for video and five for audio make 18.
    EXPECT_EQ(sdp.result.records, 18u);

    M4SDP_Handler* video = nullptr;
    ASSERT_EQ(M4SDP_getMediaSDPhandler(sdp.c, M4SDP_kVideo, 0, &video), 0u);
    M4SDP_Record* r = nullptr;
    // Position 0 is the m= line itself.
    ASSERT_EQ(video->getRecordByIndex(&video->context, 0, &r), 0u);
    const auto* media = static_cast<M4SDP_MediaRecord*>(r->value);
    EXPECT_EQ(media->transport, 0u); // RTP/AVP/TCP begins with RTP/AVP
    EXPECT_EQ(media->formatCount, 2);
    EXPECT_STREQ(media->formats[1], "97");
    // Position 1: the session's connection, with its TTL and count.
    ASSERT_EQ(video->getRecordByIndex(&video->context, 1, &r), 0u);
    const auto* con = static_cast<M4SDP_ConnectionRecord*>(r->value);
    EXPECT_EQ(con->address[0], 224);
    EXPECT_EQ(con->address[3], 1);
    EXPECT_EQ(con->ttl, 127);
    EXPECT_EQ(con->count, 3);
    // Position 2: the media's control took the place of the session's.
    ASSERT_EQ(video->getRecordByIndex(&video->context, 2, &r), 0u);
    EXPECT_STREQ(static_cast<const char*>(attr(r)->value), "stream=0");
    // Index 1 asks for a second control; finding none shows that the session's "*" was replaced
    // rather than kept beside "stream=0".
    EXPECT_EQ(
        video->getAttribute(&video->context, M4SDP_kControl, nullptr, 1, &r), M4WAR_SDP_NOT_FOUND);
    // Only the first format's rtpmap and fmtp.
    ASSERT_EQ(video->getAttribute(&video->context, M4SDP_kRtpmap, nullptr, 0, &r), 0u);
    const auto* map = static_cast<M4SDP_Rtpmap*>(attr(r)->value);
    EXPECT_STREQ(map->encoding, "MP4V-ES");
    EXPECT_EQ(map->clockRate, 90000u);
    EXPECT_EQ(
        video->getAttribute(&video->context, M4SDP_kRtpmap, nullptr, 1, &r), M4WAR_SDP_NOT_FOUND);
    ASSERT_EQ(video->getAttribute(&video->context, M4SDP_kFmtp, nullptr, 0, &r), 0u);
    const auto* fmtp = static_cast<M4SDP_Fmtp*>(attr(r)->value);
    // "profile-level-id=1; config=000001b0;bare ;" gives three parameters: the blanks around names
    // go, the empty piece after the last semicolon is not counted, and a name without '=' has a
    // null value.
    ASSERT_EQ(fmtp->count, 3u);
    EXPECT_STREQ(fmtp->parameters[0].name, "profile-level-id");
    EXPECT_STREQ(fmtp->parameters[1].value, "000001b0");
    EXPECT_STREQ(fmtp->parameters[2].name, "bare");
    EXPECT_EQ(fmtp->parameters[2].value, nullptr);
    // Valid positions end at count - 1, so count itself must be refused.
    EXPECT_EQ(video->getRecordByIndex(&video->context, video->count, &r), 0x80000001u);

    // The audio media: its own connection first, the other-named attribute by name, the flag on
    // the last line without a line end.
    M4SDP_Handler* audio = nullptr;
    ASSERT_EQ(M4SDP_getMediaSDPhandler(sdp.c, M4SDP_kAudio, 0, &audio), 0u);
    ASSERT_EQ(audio->getRecordByIndex(&audio->context, 1, &r), 0u);
    // 127 is the first byte of the audio section's own address; the session's would give 224.
    EXPECT_EQ(static_cast<M4SDP_ConnectionRecord*>(r->value)->address[0], 127);
    ASSERT_EQ(audio->getAttribute(&audio->context, M4SDP_kOtherAttribute, "X-custom", 0, &r), 0u);
    EXPECT_STREQ(static_cast<const char*>(attr(r)->value), "1");
    EXPECT_EQ(audio->getAttribute(&audio->context, M4SDP_kRecvonly, nullptr, 0, &r), 0u);
    ASSERT_EQ(audio->getAttribute(&audio->context, M4SDP_kRtpmap, nullptr, 0, &r), 0u);
    // The 1 comes from the end of "AMR/8000/1".
    EXPECT_EQ(static_cast<M4SDP_Rtpmap*>(attr(r)->value)->parameters, 1u);
    EXPECT_EQ(M4SDP_getMediaSDPhandler(sdp.c, M4SDP_kAudio, 1, &audio), M4ERR_SDP_NO_MEDIA);

    // Session level: the name with its blanks around '=' removed.
    M4SDP_Handler* session = nullptr;
    ASSERT_EQ(M4SDP_getSessionSDPhandler(sdp.c, &session, 0), 0u);
    ASSERT_EQ(session->getRecord(&session->context, M4SDP_kSessionName, 0, 0, &r), 0u);
    // Only the blanks next to '=' go, so "s = Clip " keeps its trailing one. The record's value
    // points to a string pointer here, hence the extra dereference.
    EXPECT_STREQ(*static_cast<const char**>(r->value), "Clip ");
    // Lines of kind M4SDP_kOther are told apart by their letter, and the record's line comes
    // without its CRLF.
    ASSERT_EQ(session->getRecord(&session->context, M4SDP_kOther, 'o', 0, &r), 0u);
    EXPECT_STREQ(r->line, "o=- 1 1 IN IP4 127.0.0.1");
}

TEST(Sdp, DropsBadLinesAndKeepsTheRest)
{
    // A records value of 0 means the count is not checked, as in the rows that expect
    // M4ERR_SDP_EMPTY.
    struct Case {
        const char* text;
        M4OSA_ERR parsed;
        M4OSA_UInt32 records;
    };
    // Each count is what survives: in the first row "xy=1" goes and v= and s= stay, giving 2. The
    // next three rows keep only v=0, losing an unknown address type and a wrong network type, then
    // rtpmaps with no encoding, no rate or a rate that is no number, then a port that is no number
    // and a t= with a single time.
    const Case cases[] = {
        {"v=0\nxy=1\ns=ok\n", M4WAR_SDP_LINES_DROPPED, 2},
        {"v=0\nc=IN IP5 1.2.3.4\nc=OUT IP4 1.2.3.4\n", M4WAR_SDP_LINES_DROPPED, 1},
        {"v=0\na=rtpmap:96\na=rtpmap:96 X\na=rtpmap:96 X/y\n", M4WAR_SDP_LINES_DROPPED, 1},
        {"v=0\nm=video x RTP/AVP 96\nt=1\n", M4WAR_SDP_LINES_DROPPED, 1},
        {"no description here\n", M4ERR_SDP_EMPTY, 0},
        {"", M4ERR_SDP_EMPTY, 0},
    };
    for (const Case& c : cases) {
        // Adds the description to any failure message, since all rows share the same checks.
        SCOPED_TRACE(c.text);
        Sdp sdp(c.text);
        EXPECT_EQ(sdp.parsed, c.parsed);
        if (c.records != 0) {
            EXPECT_EQ(sdp.result.records, c.records);
        }
    }
    // No connection anywhere: a media handler cannot be made.
    Sdp bare("v=0\nm=audio 0 RTP/AVP 0\n");
    M4SDP_Handler* h = nullptr;
    EXPECT_EQ(M4SDP_getMediaSDPhandler(bare.c, M4SDP_kAudio, 0, &h), 0x80000004u);
}

// The second video section names format 96 in depends_on, which ties it to the first. It is left
// out of the video count, so two m=video lines give 1.
TEST(Sdp, DependentVideoStreamSelectsTheBaseLayer)
{
    Sdp sdp("v=0\nc=IN IP4 127.0.0.1\nm=video 0 RTP/AVP 96\na=control:base\n"
            "m=video 0 RTP/AVP 97\na=control:enhanced\na=depends_on:96\n");
    ASSERT_EQ(sdp.parsed, 0u);
    EXPECT_EQ(sdp.result.video, 1);
    M4SDP_Handler* h = nullptr;
    // Index 1 lies beyond that count of 1 but must still succeed, and the control read below has
    // to be "base", not "enhanced".
    ASSERT_EQ(M4SDP_getMediaSDPhandler(sdp.c, M4SDP_kVideo, 1, &h), 0u);
    M4SDP_Record* r = nullptr;
    ASSERT_EQ(h->getAttribute(&h->context, M4SDP_kControl, nullptr, 0, &r), 0u);
    EXPECT_STREQ(static_cast<const char*>(attr(r)->value), "base");
}

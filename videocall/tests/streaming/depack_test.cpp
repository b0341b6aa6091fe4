// The depacketizer kinds and dispatch, and the H.264 depacketizer over a scripted packet source
// that holds the depacketizer to its contract (one packet taken at a time, each released once):
// single NAL units, STAP-A aggregates, FU-A fragments whole, damaged or cut by a new start,
// random-access flags, composition times with and without RTP-Info, and the open's checks of
// the media description with the decoder configuration from its parameter sets.
#include "M4DEPACK_Depacketizer.h"
#include "posix_net.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace streaming_test;

namespace {

const M4OSA_Char* u(const char* s) { return reinterpret_cast<const M4OSA_Char*>(s); }

struct Packet {
    uint16_t seq;
    uint32_t ts;
    std::string payload;
    bool padded = false;
};

// Hands out the scripted packets in order; taking a second packet before releasing the first,
// or releasing nothing, fails the test.
struct Source {
    std::vector<Packet> packets;
    size_t at = 0;
    bool held = false;
    size_t holdable = 1; // LATM holds the packets of one element
    size_t holding = 0;
    int releases = 0;
    int marker_seq = -1;   // the packet that carries the marker bit
    std::set<int> markers; // or these
    std::vector<uint8_t> bytes;
    M4RTPR_PacketSource ops{this, &Source::next, &Source::free};

    static M4OSA_ERR next(M4OSA_Context c, M4RTPR_Packet* p)
    {
        auto* s = static_cast<Source*>(c);
        EXPECT_LT(s->holding, s->holdable) << "a packet taken while too many are held";
        if (s->at >= s->packets.size()) {
            return M4WAR_NO_MORE_DATA;
        }
        Packet& k = s->packets[s->at++];
        s->bytes.assign(k.payload.begin(), k.payload.end());
        p->timestamp = k.ts;
        p->sequence = k.seq;
        p->header = static_cast<M4OSA_UInt16>((k.padded ? 0xA060 : 0x8060)
            | (k.seq == s->marker_seq || s->markers.count(k.seq) != 0 ? 0x80 : 0));
        p->length = static_cast<M4OSA_UInt32>(s->bytes.size());
        // Several held: each points at its own packet's bytes.
        p->payload
            = s->holdable > 1 ? reinterpret_cast<M4OSA_UInt8*>(k.payload.data()) : s->bytes.data();
        s->held = ++s->holding > 0;
        return M4NO_ERROR;
    }
    static M4OSA_ERR free(M4OSA_Context c)
    {
        auto* s = static_cast<Source*>(c);
        EXPECT_TRUE(s->held) << "a release without a packet";
        s->held = --s->holding > 0;
        s->releases++;
        return M4NO_ERROR;
    }
};

std::string nal(uint8_t header, const std::string& body)
{
    return std::string(1, char(header)) + body;
}

std::string stap(const std::vector<std::string>& units)
{
    std::string s(1, char(24));
    for (const std::string& n : units) {
        s += char(n.size() >> 8);
        s += char(n.size() & 0xFF);
        s += n;
    }
    return s;
}

// FU-A of a NAL unit with header 0x65 (IDR, nri 3).
std::string fu(bool start, bool end, const std::string& body, uint8_t type = 5)
{
    return std::string(1, char(0x60 | 28)) + char((start ? 0x80 : 0) | (end ? 0x40 : 0) | type)
        + body;
}

struct H264 {
    M4SDP_Context* sdp = nullptr;
    M4SDP_Handler* media = nullptr;
    Depacketizer slot{};
    DepackStreamInfo info{};
    Source source;
    M4OSA_ERR opened = 1;

    explicit H264(const std::string& fmtp
        = "packetization-mode=1;profile-level-id=42C01E;"
          "sprop-parameter-sets=Z0LAHtkDxWhAAAADAEAAAA8jxYuS,aMuMsg==",
        const std::string& media_line = "m=video 0 RTP/AVP 96",
        const std::string& rtpmap = "H264/90000")
    {
        const std::string text = "v=0\r\nc=IN IP4 127.0.0.1\r\n" + media_line + "\r\na=rtpmap:96 "
            + rtpmap + "\r\n" + (fmtp.empty() ? "" : "a=fmtp:96 " + fmtp + "\r\n");
        M4SDP_ParseResult parsed{};
        EXPECT_EQ(M4SDP_open(&sdp, u(text.c_str()), &posix_net()), 0u);
        EXPECT_LT(M4SDP_parseIt(sdp, &parsed), 0x80000000u);
        M4OSA_UInt32 kind = media_line.rfind("m=audio", 0) == 0 ? M4SDP_kAudio : M4SDP_kVideo;
        EXPECT_EQ(M4SDP_getMediaSDPhandler(sdp, kind, 0, &media), 0u);
        opened = M4STACK_depacketizerOpen(&slot, DepackKindH264, media, &info);
        if (opened == 0) {
            EXPECT_EQ(M4STACK_depacketizerStart(&slot, &source.ops), 0u);
        }
    }
    ~H264()
    {
        EXPECT_EQ(M4STACK_depacketizerClose(&slot), 0u);
        EXPECT_EQ(M4SDP_close(sdp), 0u);
    }
    struct Unit {
        std::string data;
        int32_t cts;
        uint8_t flags;
    };
    // Every unit the scripted packets give, each freed before the next is asked for.
    std::vector<Unit> drain()
    {
        std::vector<Unit> units;
        for (;;) {
            DepackAU au{};
            const M4OSA_ERR err = M4STACK_depacketizerNextAU(&slot, &au);
            if (err != 0) {
                EXPECT_EQ(err, M4WAR_NO_MORE_DATA);
                return units;
            }
            EXPECT_EQ(au.info, &info);
            units.push_back(
                {std::string(reinterpret_cast<char*>(au.data), au.size), au.cts, au.flags});
            EXPECT_EQ(M4STACK_depacketizerFreeAU(&slot), 0u);
        }
    }
};

} // namespace

TEST(Depack, KindsByEncodingName)
{
    const struct {
        const char* name;
        M4OSA_UInt32 kind;
    } cases[] = {{"MP4V-ES", 1}, {"mpeg4-generic", 3}, {"H263-2000", 2}, {"H264", 6},
        {"H263-1998", 7}, {"AMR-WB", 4}, {"AMR", 4}, {"AMRX", 4}, {"amr", 0}, {"MP4A-LATM", 5},
        {"H26", 0}, {"h264", 0}, {"", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(M4STACK_getDepackType(u(c.name)), c.kind) << c.name;
    }
    // A kind without a depacketizer leaves the slot empty.
    Depacketizer slot{};
    slot.kind = 9;
    DepackStreamInfo info{};
    EXPECT_EQ(M4STACK_depacketizerOpen(&slot, 0, nullptr, &info), M4ERR_DEPACK_NOT_IMPLEMENTED);
    EXPECT_EQ(slot.kind, 0u);
    EXPECT_EQ(slot.nextAU, nullptr);
    EXPECT_EQ(M4STACK_depacketizerSetRtpInfo(&slot, nullptr), M4ERR_DEPACK_NOT_IMPLEMENTED);
    EXPECT_EQ(M4STACK_depacketizerClose(&slot), 0u);
}

TEST(DepackH264, OpenChecksTheDescriptionAndBuildsTheConfiguration)
{
    {
        H264 h;
        ASSERT_EQ(h.opened, 0u);
        EXPECT_EQ(h.info.streamType, 0x204u);
        EXPECT_EQ(h.info.clockRate, 90000u);
        EXPECT_EQ(h.info.profile, 0xFF); // 0x42C01E read as a byte
        EXPECT_EQ(h.info.duration, 0x80000000u);
        EXPECT_EQ(h.info.bitRate, -1);
        // The two parameter sets, each behind its length (the base64 texts decoded by hand).
        const std::string sps("\x67\x42\xc0\x1e\xd9\x03\xc5\x68\x40\x00\x00\x03\x00\x40\x00\x00"
                              "\x0f\x23\xc5\x8b\x92",
            21);
        const std::string pps("\x68\xcb\x8c\xb2", 4);
        const std::string config
            = std::string("\x00\x15", 2) + sps + std::string("\x00\x04", 2) + pps;
        ASSERT_EQ(h.info.dsiSize, config.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(h.info.dsi), h.info.dsiSize), config);
        M4OSA_UInt32 state = 0;
        ASSERT_EQ(M4STACK_depacketizerGetState(&h.slot, &state), 0u);
        EXPECT_EQ(state, M4DEPACK_kStarted);
    }
    const struct {
        const char* fmtp;
        const char* media;
        const char* rtpmap;
        M4OSA_ERR result;
    } refused[] = {
        {"packetization-mode=2", "m=video 0 RTP/AVP 96", "H264/90000",
            M4ERR_DEPACK_NOT_IMPLEMENTED},
        {"packetization-mode=1", "m=audio 0 RTP/AVP 96", "H264/90000", 0x803C0002u},
        {"packetization-mode=1", "m=video 0 RTP/AVP 96", "H264/8000", 0x803C0003u},
        {"packetization-mode=1", "m=video 0 RTP/AVP 96", "H264X/90000", 0x803C0003u},
        {"", "m=video 0 RTP/AVP 96", "H264/90000", 0x803C0004u},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.rtpmap + std::string(" ") + r.fmtp);
        H264 h(r.fmtp, r.media, r.rtpmap);
        EXPECT_EQ(h.opened, r.result);
        EXPECT_EQ(h.info.dsi, nullptr);
    }
}

TEST(DepackH264, SingleAggregatedAndFragmentedUnits)
{
    H264 h;
    ASSERT_EQ(h.opened, 0u);
    const std::string idr_a = "IDR-part-one.", idr_b = "part-two.", idr_c = "three";
    h.source.packets = {
        {100, 9000, stap({nal(0x67, "SPS"), nal(0x68, "PPS"), nal(0x06, "SEI")})},
        {101, 9000, fu(true, false, idr_a)},
        {102, 9000, fu(false, false, idr_b)},
        {103, 9000, fu(false, true, idr_c)},
        {104, 12000, nal(0x41, "slice") + std::string("\0\x02", 2), true}, // 2 bytes of padding
        // A damaged FU-A: its middle fragment (106) never came.
        {105, 15000, fu(true, false, "start", 1)},
        {107, 15000, fu(false, true, "end", 1)},
        // An FU-A cut short by the next one's start.
        {108, 18000, fu(true, false, "cut", 1)},
        {109, 21000, fu(true, true, "whole", 1)},
        // Types this client does not read are dropped: STAP-B (25), FU-B (29).
        {110, 24000, std::string("\x19xx", 3)},
        {111, 24000, std::string("\x1d\x80xx", 4)},
        {112, 21000u - 100000u, nal(0x41, "late")},
    };
    const std::vector<H264::Unit> units = h.drain();
    const std::vector<H264::Unit> expected = {
        {nal(0x67, "SPS"), 0, 0},
        {nal(0x68, "PPS"), 0, 0},
        {nal(0x06, "SEI"), 0, 0},
        {nal(0x65, idr_a + idr_b + idr_c), 0, M4DEPACK_kRandomAccess},
        {nal(0x41, "slice"), 3000, 0},
        {nal(0xE1, "start"), 6000, M4DEPACK_kLost}, // the F bit set
        {nal(0xE1, "cut"), 9000, M4DEPACK_kLost},
        {nal(0x61, "whole"), 12000, 0},
        // A time stamp far behind counts backwards (the shorter way).
        {nal(0x41, "late"), 12000 - 100000, 0},
    };
    ASSERT_EQ(units.size(), expected.size());
    for (size_t i = 0; i < units.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(units[i].data, expected[i].data);
        EXPECT_EQ(units[i].cts, expected[i].cts);
        EXPECT_EQ(units[i].flags, expected[i].flags);
    }
    EXPECT_FALSE(h.source.held);
    EXPECT_EQ(h.source.releases, static_cast<int>(h.source.packets.size()));
}

TEST(DepackH264, RtpInfoSetsTheResumePoint)
{
    H264 h;
    ASSERT_EQ(h.opened, 0u);
    // Packets before the announced one are skipped; times count from the announced start.
    M4NET_RTPinfo info{};
    info.seq = 500;
    info.rtpTime = 0xFFFFFF00u;
    info.npt = 2000; // ms: 180000 ticks
    info.flags = M4RTSP_kSlotSeqRead | M4RTSP_kSlotRtpTimeRead | M4RTSP_kSlotNptValid;
    ASSERT_EQ(M4STACK_depacketizerSetRtpInfo(&h.slot, &info), 0u);
    h.source.packets = {
        {498, 0xFFFFF000u, nal(0x41, "old")}, {499, 0xFFFFF800u, nal(0x41, "old")},
        {500, 0xFFFFFF00u, nal(0x65, "first")},
        {501, 0x00000100u, nal(0x41, "wrapped")}, // the time stamp wrapped: 0x200 later
    };
    std::vector<H264::Unit> units = h.drain();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].data, nal(0x65, "first"));
    EXPECT_EQ(units[0].cts, 180000);
    EXPECT_EQ(units[1].cts, 180000 + 0x200);
    M4OSA_UInt32 resume = 0;
    ASSERT_EQ(M4STACK_depacketizerGetResumeTime(&h.slot, &resume), 0u);
    EXPECT_EQ(resume, 180000u + 0x200u);

    // A queued RTP-Info takes effect at its packet; one not after it is refused.
    info.flags |= M4RTSP_kSlotNotFirstPlay;
    info.seq = 600;
    info.rtpTime = 5000;
    info.npt = 10000;
    ASSERT_EQ(M4STACK_depacketizerSetRtpInfo(&h.slot, &info), 0u);
    info.seq = 590;
    EXPECT_EQ(M4STACK_depacketizerSetRtpInfo(&h.slot, &info), M4ERR_PARAMETER);
    info.flags = M4RTSP_kSlotSeqRead; // no time: refused
    EXPECT_EQ(M4STACK_depacketizerSetRtpInfo(&h.slot, &info), M4ERR_PARAMETER);
    h.source.packets.push_back({502, 0x00000100u + 3000u, nal(0x41, "before")});
    h.source.packets.push_back({600, 5000 + 6000, nal(0x41, "after")});
    units = h.drain();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].cts, 180000 + 0x200 + 3000);
    EXPECT_EQ(units[1].cts, 900000 + 6000);

    // An immediate RTP-Info in the middle of an aggregate gives its packet back.
    H264 k;
    ASSERT_EQ(k.opened, 0u);
    k.source.packets
        = {{700, 0, stap({nal(0x41, "a"), nal(0x41, "b")})}, {701, 3000, nal(0x41, "c")}};
    DepackAU au{};
    ASSERT_EQ(M4STACK_depacketizerNextAU(&k.slot, &au), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(au.data), au.size), nal(0x41, "a"));
    ASSERT_EQ(M4STACK_depacketizerFreeAU(&k.slot), 0u);
    EXPECT_TRUE(k.source.held);
    M4NET_RTPinfo restart{};
    restart.seq = 701;
    restart.rtpTime = 3000;
    restart.npt = 0;
    restart.flags = M4RTSP_kSlotSeqRead | M4RTSP_kSlotRtpTimeRead | M4RTSP_kSlotNptValid;
    ASSERT_EQ(M4STACK_depacketizerSetRtpInfo(&k.slot, &restart), 0u);
    EXPECT_FALSE(k.source.held);
    units = k.drain();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].data, nal(0x41, "c"));
    EXPECT_EQ(units[0].cts, 0);
}

namespace {

// A generic access-unit stream over the scripted source.
struct Generic {
    M4SDP_Context* sdp = nullptr;
    M4SDP_Handler* media = nullptr;
    Depacketizer slot{};
    DepackStreamInfo info{};
    Source source;
    M4OSA_ERR opened = 1;

    explicit Generic(const std::string& fmtp, const std::string& rtpmap = "mpeg4-generic/44100/2",
        const std::string& media_line = "m=audio 0 RTP/AVP 97")
    {
        const std::string text = "v=0\r\nc=IN IP4 127.0.0.1\r\n" + media_line + "\r\n"
            + (rtpmap.empty() ? "" : "a=rtpmap:97 " + rtpmap + "\r\n") + "a=fmtp:97 " + fmtp
            + "\r\n";
        M4SDP_ParseResult parsed{};
        EXPECT_EQ(M4SDP_open(&sdp, u(text.c_str()), &posix_net()), 0u);
        EXPECT_LT(M4SDP_parseIt(sdp, &parsed), 0x80000000u);
        const M4OSA_UInt32 kind = media_line.rfind("m=video", 0) == 0 ? M4SDP_kVideo : M4SDP_kAudio;
        EXPECT_EQ(M4SDP_getMediaSDPhandler(sdp, kind, 0, &media), 0u);
        opened = M4STACK_depacketizerOpen(&slot, DepackKindSimple, media, &info);
        if (opened == 0) {
            EXPECT_EQ(M4STACK_depacketizerStart(&slot, &source.ops), 0u);
        }
    }
    ~Generic()
    {
        EXPECT_EQ(M4STACK_depacketizerClose(&slot), 0u);
        EXPECT_EQ(M4SDP_close(sdp), 0u);
    }
    std::vector<H264::Unit> drain()
    {
        std::vector<H264::Unit> units;
        for (;;) {
            DepackAU au{};
            const M4OSA_ERR err = M4STACK_depacketizerNextAU(&slot, &au);
            if (err != 0) {
                EXPECT_EQ(err, M4WAR_NO_MORE_DATA);
                return units;
            }
            units.push_back(
                {au.data == nullptr ? std::string()
                                    : std::string(reinterpret_cast<char*>(au.data), au.size),
                    au.cts, au.flags});
            EXPECT_EQ(M4STACK_depacketizerFreeAU(&slot), 0u);
        }
    }
};

const char kHbr[] = "streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1210;sizelength=13;"
                    "indexlength=3;indexdeltalength=3";

// An AAC-hbr payload: the AU-headers-length in bits, 16-bit headers (size << 3), the units.
std::string hbr(const std::vector<std::string>& units, size_t declared = 0)
{
    std::string s;
    const size_t bits = units.size() * 16;
    s += char(bits >> 8);
    s += char(bits & 0xFF);
    for (size_t i = 0; i < units.size(); i++) {
        const size_t size = i == 0 && declared != 0 ? declared : units[i].size();
        s += char((size << 3) >> 8);
        s += char((size << 3) & 0xFF);
    }
    for (const std::string& unit : units) {
        s += unit;
    }
    return s;
}

} // namespace

TEST(DepackGeneric, OpenAcceptsTheFourAudioModesOnly)
{
    {
        Generic g(kHbr);
        ASSERT_EQ(g.opened, 0u);
        EXPECT_EQ(g.info.streamType, 0x101u);
        EXPECT_EQ(g.info.clockRate, 44100u);
        EXPECT_EQ(g.info.profile, 15);
        ASSERT_EQ(g.info.dsiSize, 2u);
        EXPECT_EQ(g.info.dsi[0], 0x12);
        EXPECT_EQ(g.info.dsi[1], 0x10);
    }
    const struct {
        const char* fmtp;
        const char* rtpmap;
        M4OSA_ERR result;
    } cases[] = {
        {"streamtype=5;profile-level-id=15;mode=AAC-lbr;config=1210;sizelength=6;indexlength=2;"
         "indexdeltalength=2",
            "mpeg4-generic/44100", 0},
        {"streamtype=5;profile-level-id=15;mode=CELP-cbr;config=409428;constantsize=10",
            "mpeg4-generic/8000", 0},
        {"streamtype=5;profile-level-id=15;mode=generic;config=1210", "mpeg4-generic/44100",
            0x80370001u},
        {"streamtype=5;profile-level-id=15;mode=AAC-hbr;sizelength=13;indexlength=3;"
         "indexdeltalength=3",
            "mpeg4-generic/44100", 0x80370001u}, // no config
        {"streamtype=5;profile-level-id=15;mode=AAC-hbr;config=121;sizelength=13;indexlength=3;"
         "indexdeltalength=3",
            "mpeg4-generic/44100", 0x80370001u}, // odd config
        {"streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1210;sizelength=12;indexlength=3;"
         "indexdeltalength=3",
            "mpeg4-generic/44100", 0x80370001u},
        {"streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1210;sizelength=13;indexlength=3;"
         "indexdeltalength=3;ctsdeltalength=2",
            "mpeg4-generic/44100", 0x80370001u},
        {"streamtype=5;profile-level-id=15;mode=CELP-cbr;config=409428", "mpeg4-generic/8000",
            0x80370001u}, // no constant size
        {"streamtype=5;profile-level-id=999;mode=AAC-hbr;config=1210", "mpeg4-generic/44100",
            M4ERR_PARAMETER},
        {kHbr, "", M4WAR_SDP_NOT_FOUND},
        {kHbr, "MP4A-LATM/44100", 0x80370001u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rtpmap) + " " + c.fmtp);
        Generic g(c.fmtp, c.rtpmap);
        EXPECT_EQ(g.opened, c.result);
    }
}

TEST(DepackGeneric, UnitsLossesAndFragmentsOfAacHbr)
{
    Generic g(kHbr);
    ASSERT_EQ(g.opened, 0u);
    const std::string big(3000, 'B');
    g.source.packets = {
        {10, 1000, hbr({"first", "second"})},
        {11, 1000 + 2048, hbr({"third"})},
        // 12 and 13 were lost: two access units of 1024 ticks.
        {14, 1000 + 5120, hbr({"after"})},
        // A unit of 3000 bytes in three packets, the marker on the last.
        {15, 1000 + 6144, hbr({big.substr(0, 1000)}, 3000)},
        {16, 1000 + 6144, std::string("\x00\x10\x00\x00", 4) + big.substr(1000, 1000)},
        {17, 1000 + 6144, std::string("\x00\x10\x00\x00", 4) + big.substr(2000)},
        {18, 1000 + 7168, hbr({"last"})},
    };
    // The marker bit on the fragment's last packet.
    g.source.marker_seq = 17;
    const std::vector<H264::Unit> units = g.drain();
    const std::vector<H264::Unit> expected = {
        {"first", 0, M4DEPACK_kRandomAccess},
        {"second", 1024, M4DEPACK_kRandomAccess},
        {"third", 2048, M4DEPACK_kRandomAccess},
        {"", 3072, M4DEPACK_kLost | M4DEPACK_kRandomAccess},
        {"", 4096, M4DEPACK_kLost | M4DEPACK_kRandomAccess},
        {"after", 5120, M4DEPACK_kRandomAccess},
        {big, 6144, M4DEPACK_kRandomAccess},
        {"last", 7168, M4DEPACK_kRandomAccess},
    };
    ASSERT_EQ(units.size(), expected.size());
    for (size_t i = 0; i < units.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(units[i].data, expected[i].data);
        EXPECT_EQ(units[i].cts, expected[i].cts);
        EXPECT_EQ(units[i].flags, expected[i].flags);
    }
    EXPECT_FALSE(g.source.held);
    EXPECT_EQ(g.source.releases, static_cast<int>(g.source.packets.size()));
}

// The fragment table of the caller: a unit of 3000 bytes over three packets fills three entries
// through the unit's bytes and hands back three packets; with the middle packet lost the unit is
// the bytes received, damaged, and its entry lost; a table of one entry is too small for it; a
// unit whole in its packet fills the first entry of a larger table and hands back no count; an
// empty unit of a lost packet in an interleave group shows a lost first entry.
TEST(DepackGeneric, FragmentTableOfUnitsOverSeveralPackets)
{
    const std::string big(3000, 'F');
    const std::string cont("\x00\x10\x00\x00", 4);
    const struct {
        const char* name;
        bool lose_middle;
        uint8_t capacity;
    } cases[] = {{"whole", false, 4}, {"middle lost", true, 4}, {"table too small", false, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Generic g(kHbr);
        ASSERT_EQ(g.opened, 0u);
        g.source.packets.push_back({1, 500, hbr({big.substr(0, 1000)}, 3000)});
        if (!k.lose_middle) {
            g.source.packets.push_back({2, 500, cont + big.substr(1000, 1000)});
        }
        g.source.packets.push_back({3, 500, cont + big.substr(2000)});
        g.source.packets.push_back({4, 1524, hbr({"next"})});
        g.source.marker_seq = 3;
        DepackFragment entries[4] = {};
        DepackFragment* table[4] = {&entries[0], &entries[1], &entries[2], &entries[3]};
        DepackAU au{};
        au.fragmentCount = k.capacity;
        au.fragments = table;
        const M4OSA_ERR err = M4STACK_depacketizerNextAU(&g.slot, &au);
        if (k.capacity == 1) {
            EXPECT_EQ(err, M4ERR_DEPACK_FRAGMENT_TABLE);
        } else {
            ASSERT_EQ(err, 0u);
            EXPECT_EQ(au.fragmentCount, 3);
        }
        const size_t got = k.lose_middle ? 2000 : 3000;
        ASSERT_EQ(au.size, got);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(au.data), au.size),
            k.lose_middle ? big.substr(0, 1000) + big.substr(2000) : big);
        EXPECT_EQ(au.flags, k.lose_middle ? 0x05 : M4DEPACK_kRandomAccess);
        EXPECT_EQ(au.cts, 0);
        if (k.capacity > 1) {
            for (int i = 0; i < 3; i++) {
                SCOPED_TRACE(i);
                const bool lost = k.lose_middle && i == 1;
                EXPECT_EQ(entries[i].size, lost ? 0u : 1000u);
                EXPECT_EQ(
                    entries[i].status, lost ? M4DEPACK_kFragmentLost : M4DEPACK_kFragmentPresent);
                if (!lost) {
                    EXPECT_EQ(
                        entries[i].data, au.data + (i == 2 && k.lose_middle ? 1000 : i * 1000));
                }
            }
        }
        EXPECT_EQ(M4STACK_depacketizerFreeAU(&g.slot), 0u);
        entries[0] = {};
        au = DepackAU{};
        au.fragmentCount = 4;
        au.fragments = table;
        ASSERT_EQ(M4STACK_depacketizerNextAU(&g.slot, &au), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(au.data), au.size), "next");
        EXPECT_EQ(au.cts, 1024);
        EXPECT_EQ(au.fragmentCount, 0);
        EXPECT_EQ(entries[0].data, au.data);
        EXPECT_EQ(entries[0].size, 4u);
        EXPECT_EQ(entries[0].status, M4DEPACK_kFragmentPresent);
        EXPECT_EQ(M4STACK_depacketizerFreeAU(&g.slot), 0u);
    }
    // A group of two packets of two units (delta 1), its second packet lost: its units empty.
    Generic g(kHbr);
    ASSERT_EQ(g.opened, 0u);
    g.source.holdable = 4;
    auto pair = [](const std::string& a, const std::string& b) {
        std::string s("\x00\x20", 2);
        s += char((a.size() << 3) >> 8);
        s += char((a.size() << 3) & 0xFF);
        s += char((b.size() << 3) >> 8);
        s += char(((b.size() << 3) & 0xFF) | 1);
        return s + a + b;
    };
    g.source.packets
        = {{1, 0, pair("u0", "u2")}, {3, 4096, pair("u4", "u6")}, {4, 5120, pair("u5", "u7")}};
    std::vector<std::string> seen;
    std::vector<uint32_t> status;
    for (int n = 0; n < 4; n++) {
        DepackFragment entry{};
        DepackFragment* table[1] = {&entry};
        DepackAU au{};
        au.fragmentCount = 1;
        au.fragments = table;
        ASSERT_EQ(M4STACK_depacketizerNextAU(&g.slot, &au), 0u);
        EXPECT_EQ(au.cts, n * 1024);
        seen.push_back(
            au.data == nullptr ? "" : std::string(reinterpret_cast<char*>(au.data), au.size));
        status.push_back(entry.status);
        EXPECT_EQ(M4STACK_depacketizerFreeAU(&g.slot), 0u);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"u0", "", "u2", ""}));
    EXPECT_EQ(status[1], M4DEPACK_kFragmentLost);
    EXPECT_EQ(status[3], M4DEPACK_kFragmentLost);
}

namespace {

// Scripted packets of interleave groups in the order given, numbered from seq.
template <typename Make>
void send(Source& source, const std::vector<std::pair<int, int>>& order, Make packet, uint16_t seq)
{
    source.holdable = 16;
    for (const auto& [group, index] : order) {
        Packet p = packet(group, index);
        p.seq = seq++;
        source.packets.push_back(p);
    }
}

// Units handed up against the originals they were built from (each behind the given header
// bytes), one period apart, those of lost packets empty; every packet taken was released.
template <typename Unit>
void expect_originals(const std::vector<Unit>& got, const std::vector<std::string>& originals,
    const std::string& header, int32_t period, const std::set<int>& lost, const Source& source)
{
    ASSERT_EQ(got.size(), originals.size());
    for (size_t n = 0; n < got.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(got[n].cts, int32_t(n) * period);
        if (lost.count(int(n)) != 0) {
            EXPECT_EQ(got[n].data, "");
            EXPECT_EQ(got[n].flags, 0x05);
        } else {
            EXPECT_EQ(got[n].data, header + originals[n]);
            EXPECT_EQ(got[n].flags, M4DEPACK_kRandomAccess);
        }
    }
    EXPECT_EQ(source.holding, 0u);
    EXPECT_EQ(source.releases, int(source.packets.size()));
}

} // namespace

// AU interleaving (signalled, or found in the first packet; groups of three packets, two units
// each, packet k holding units k and k + 3 with an AU-index-delta of 2): the packets built from
// eighteen units (AAC frames of 1024 samples) come out in unit order, 1024 ticks apart, sent in
// order, reordered, with a duplicate, with a packet lost inside or at the end of a group, with a
// whole group lost (its six units empty) or after a time stamp jump; every packet is released.
TEST(DepackGeneric, InterleavedUnitsComeOutInOrder)
{
    std::vector<std::string> units;
    for (int n = 0; n < 18; n++) {
        units.push_back(std::string(size_t(5 + n), char('a' + n)));
    }
    // Packet k of group g: two headers, the second with delta 2.
    uint32_t jump = 0; // added to the time stamps of the groups after the first
    auto packet = [&](int g, int k) {
        const std::string& first = units[g * 6 + k];
        const std::string& second = units[g * 6 + k + 3];
        std::string s("\x00\x20", 2);
        s += char((first.size() << 3) >> 8);
        s += char((first.size() << 3) & 0xFF);
        s += char((second.size() << 3) >> 8);
        s += char(((second.size() << 3) & 0xFF) | 2);
        return Packet{0, uint32_t((g * 6 + k) * 1024) + (g > 0 ? jump : 0), s + first + second};
    };
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> sent; // (group, packet) in sending order
        std::set<int> lost;
        uint32_t jump = 0;
    } cases[] = {
        {"in order", {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}, {}},
        // After the first group (whose first packet sets the grid), a group's packets in any order.
        {"reordered", {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {1, 0}, {1, 1}, {2, 1}, {2, 0}, {2, 2}}, {}},
        {"duplicate",
            {{0, 0}, {0, 1}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}, {}},
        {"lost inside", {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}, {7, 10}},
        {"lost last", {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}, {2, 5}},
        {"group lost", {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}, {2, 2}}, {6, 7, 8, 9, 10, 11}},
        // A time stamp jump of 100000 ticks: the groups begin again there, nothing empty.
        {"time jump", {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}, {},
            100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Signalled in the description, or only found in the first packet.
        Generic g(std::string(kHbr)
            + (std::string(c.name) == "in order" ? ""
                                                 : ";maxdisplacement=5120;constantduration=1024"));
        ASSERT_EQ(g.opened, 0u);
        jump = c.jump;
        send(g.source, c.sent, packet, 7);
        expect_originals(g.drain(), units, "", 1024, c.lost, g.source);
    }
    // A start inside a group (its first packet was sent before): the units from the first
    // packet's on, one period apart from it, the unit of the packet missed empty.
    for (int start = 1; start <= 2; start++) {
        SCOPED_TRACE(start);
        Generic g(kHbr);
        ASSERT_EQ(g.opened, 0u);
        jump = 0;
        std::vector<std::pair<int, int>> sent;
        for (int k = start; k < 3; k++) {
            sent.push_back({0, k});
        }
        for (int group = 1; group < 3; group++) {
            for (int k = 0; k < 3; k++) {
                sent.push_back({group, k});
            }
        }
        send(g.source, sent, packet, 100);
        const auto got = g.drain();
        ASSERT_EQ(got.size(), units.size() - size_t(start));
        for (size_t i = 0; i < got.size(); i++) {
            const size_t n = i + size_t(start);
            SCOPED_TRACE(n);
            EXPECT_EQ(got[i].cts, int32_t(i) * 1024);
            EXPECT_EQ(got[i].data, n < 3 + size_t(start) && n >= 3 ? "" : units[n]);
        }
        EXPECT_EQ(g.source.holding, 0u);
        EXPECT_EQ(g.source.releases, int(g.source.packets.size()));
    }
}

TEST(DepackGeneric, ConstantSizeUnitsAndTheResumePoint)
{
    Generic g("streamtype=5;profile-level-id=15;mode=CELP-cbr;config=409428;constantsize=4",
        "mpeg4-generic/8000");
    ASSERT_EQ(g.opened, 0u);
    M4NET_RTPinfo info{};
    info.seq = 7;
    info.rtpTime = 500;
    info.npt = 1000; // 8000 ticks
    info.flags = M4RTSP_kSlotSeqRead | M4RTSP_kSlotRtpTimeRead | M4RTSP_kSlotNptValid;
    ASSERT_EQ(M4STACK_depacketizerSetRtpInfo(&g.slot, &info), 0u);
    g.source.packets = {
        {6, 340, "skip"},
        {7, 500, "aaaabbbbcccc"},
        {8, 980, "dddd"},
    };
    const std::vector<H264::Unit> units = g.drain();
    // The frame duration of this CELP configuration is 160 ticks.
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[0].data, "aaaa");
    EXPECT_EQ(units[0].cts, 8000);
    EXPECT_EQ(units[2].data, "cccc");
    EXPECT_EQ(units[2].cts, 8000 + 320);
    EXPECT_EQ(units[3].data, "dddd");
    EXPECT_EQ(units[3].cts, 8000 + 480);
    M4OSA_UInt32 resume = 0;
    ASSERT_EQ(M4STACK_depacketizerGetResumeTime(&g.slot, &resume), 0u);
    EXPECT_EQ(resume, 8000u);
}

// A new resume point while a fragmented unit waits for its next packet: the half-gathered unit
// goes with its packet, and the units come from the resume point's packet on.
TEST(DepackGeneric, ResumePointGivesUpAHalfGatheredUnit)
{
    Generic g(kHbr);
    ASSERT_EQ(g.opened, 0u);
    g.source.packets = {{1, 100, hbr({std::string(500, 'x')}, 3000)}};
    DepackAU au{};
    ASSERT_EQ(M4STACK_depacketizerNextAU(&g.slot, &au), M4WAR_NO_MORE_DATA);
    M4NET_RTPinfo info{};
    info.seq = 50;
    info.rtpTime = 9000;
    info.npt = 2000;
    info.flags = M4RTSP_kSlotSeqRead | M4RTSP_kSlotRtpTimeRead | M4RTSP_kSlotNptValid;
    ASSERT_EQ(M4STACK_depacketizerSetRtpInfo(&g.slot, &info), 0u);
    g.source.packets.push_back({50, 9000, hbr({"after", "seek"})});
    const std::vector<H264::Unit> units = g.drain();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].data, "after");
    EXPECT_EQ(units[0].cts, 88200);
    EXPECT_EQ(units[1].data, "seek");
    EXPECT_EQ(units[1].cts, 88200 + 1024);
    EXPECT_FALSE(g.source.held);
    EXPECT_EQ(g.source.releases, 2);
}

namespace {

// An AMR stream over the scripted source.
struct Amr {
    M4SDP_Context* sdp = nullptr;
    M4SDP_Handler* media = nullptr;
    Depacketizer slot{};
    DepackStreamInfo info{};
    Source source;
    M4OSA_ERR opened = 1;

    explicit Amr(const std::string& rtpmap = "AMR/8000", const std::string& fmtp = "octet-align=1")
    {
        const std::string text = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 "
            + rtpmap + "\r\n" + (fmtp.empty() ? "" : "a=fmtp:97 " + fmtp + "\r\n");
        M4SDP_ParseResult parsed{};
        EXPECT_EQ(M4SDP_open(&sdp, u(text.c_str()), &posix_net()), 0u);
        EXPECT_LT(M4SDP_parseIt(sdp, &parsed), 0x80000000u);
        EXPECT_EQ(M4SDP_getMediaSDPhandler(sdp, M4SDP_kAudio, 0, &media), 0u);
        opened = M4STACK_depacketizerOpen(&slot, DepackKindAmr, media, &info);
        if (opened == 0) {
            EXPECT_EQ(M4STACK_depacketizerStart(&slot, &source.ops), 0u);
        }
    }
    ~Amr()
    {
        EXPECT_EQ(M4STACK_depacketizerClose(&slot), 0u);
        EXPECT_EQ(M4SDP_close(sdp), 0u);
    }
    struct Frame {
        std::string data;
        int32_t cts;
        uint8_t flags;
        uint32_t status; // of the first fragment
    };
    std::vector<Frame> drain()
    {
        std::vector<Frame> frames;
        for (;;) {
            DepackFragment fragment{};
            DepackFragment* table[1] = {&fragment};
            DepackAU au{};
            au.fragmentCount = 1;
            au.fragments = table;
            const M4OSA_ERR err = M4STACK_depacketizerNextAU(&slot, &au);
            if (err != 0) {
                EXPECT_EQ(err, M4WAR_NO_MORE_DATA);
                return frames;
            }
            frames.push_back({std::string(reinterpret_cast<char*>(au.data), au.size), au.cts,
                au.flags, fragment.status});
            EXPECT_EQ(M4STACK_depacketizerFreeAU(&slot), 0u);
        }
    }
};

std::string frame_bytes(char fill, size_t n) { return std::string(n, fill); }

// Packs bits (as '0'/'1' text) into bytes, the last one zero-padded.
std::string pack(const std::string& bits)
{
    std::string out((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); i++) {
        if (bits[i] == '1') {
            out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
        }
    }
    return out;
}

std::string bits_of(const std::string& bytes, size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; i++) {
        s += ((static_cast<uint8_t>(bytes[i / 8]) >> (7 - i % 8)) & 1) != 0 ? '1' : '0';
    }
    return s;
}

} // namespace

TEST(DepackAmr, OpenReadsTheModeAndRefusesWhatItCannotRead)
{
    {
        Amr a;
        ASSERT_EQ(a.opened, 0u);
        EXPECT_EQ(a.info.streamType, 0x103u);
        EXPECT_EQ(a.info.clockRate, 8000u);
        EXPECT_EQ(a.info.profile, 0xFF);
        const std::string dsi("UNKW\x00\x81\xff\x00\x01", 9);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(a.info.dsi), a.info.dsiSize), dsi);
    }
    {
        Amr w("AMR-WB/16000", "");
        ASSERT_EQ(w.opened, 0u);
        EXPECT_EQ(w.info.streamType, 0x104u);
        EXPECT_EQ(w.info.dsi[5], 0x83);
    }
    const struct {
        const char* rtpmap;
        const char* fmtp;
        M4OSA_ERR result;
    } cases[] = {
        {"AMR-WB/8000", "octet-align=1", 0x80330001u},
        {"AMR/16000", "octet-align=1", 0x80330001u},
        {"AMR/8000", "crc=1", 0x80330001u},          // CRCs need octet alignment
        {"AMR/8000", "interleaving=4", 0x80330001u}, // interleaving needs octet alignment
        {"AMR/8000", "octet-align=1;interleaving=16", 0x80330001u},
        {"AMR/8000/7", "octet-align=1", 0x80330001u},
        {"AMR/8000", "octet-align=x", M4ERR_PARAMETER},
        {"amr/8000", "octet-align=1", 0x80330001u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rtpmap) + " " + c.fmtp);
        Amr a(c.rtpmap, c.fmtp);
        EXPECT_EQ(a.opened, c.result);
    }
}

TEST(DepackAmr, FramesGapsAndDamageInOctetAlignedPayloads)
{
    Amr a;
    ASSERT_EQ(a.opened, 0u);
    const std::string one = frame_bytes('a', 31), two = frame_bytes('b', 31);
    a.source.packets = {
        // CMR, two 12.2 kbit/s frames (the first with the F bit), 62 bytes.
        {1, 0, std::string("\xF0\xBC\x3C", 3) + one + two},
        // 800 ticks later than expected without a sequence gap: five empty units first.
        {2, 320 + 800, std::string("\xF0\x3C", 2) + one},
        // Sequence 4 after 2: the packet between (two frames) was lost.
        {4, 1280 + 320, std::string("\xF0\x3C", 2) + two},
        // The Q bit clear: the frame is handed up, marked damaged.
        {5, 1760, std::string("\xF0\x38", 2) + one},
        // Frame type 12 is not allowed in narrow band: one empty unit, then the next packet.
        {6, 1920, std::string("\xF0\x64", 2) + one},
        {7, 2080, std::string("\xF0\x14", 2) + frame_bytes('c', 15)}, // 5.9 kbit/s: 15 bytes
    };
    const std::vector<Amr::Frame> frames = a.drain();
    const std::string lost;
    const std::vector<Amr::Frame> expected = {
        {"\x3C" + one, 0, M4DEPACK_kRandomAccess, 1},
        {"\x3C" + two, 160, M4DEPACK_kRandomAccess, 1},
        {lost, 320, 0x05, 3},
        {lost, 480, 0x05, 3},
        {lost, 640, 0x05, 3},
        {lost, 800, 0x05, 3},
        {lost, 960, 0x05, 3},
        {"\x3C" + one, 1120, M4DEPACK_kRandomAccess, 1},
        {lost, 1280, 0x05, 3},
        {lost, 1440, 0x05, 3},
        {"\x3C" + two, 1600, M4DEPACK_kRandomAccess, 1},
        {"\x38" + one, 1760, 0x05, 2},
        {lost, 1920, 0x05, 3},
        {"\x14" + frame_bytes('c', 15), 2080, M4DEPACK_kRandomAccess, 1},
    };
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].data, expected[i].data);
        EXPECT_EQ(frames[i].cts, expected[i].cts);
        EXPECT_EQ(frames[i].flags, expected[i].flags);
        EXPECT_EQ(frames[i].status, expected[i].status);
    }
    EXPECT_FALSE(a.source.held);
    EXPECT_EQ(a.source.releases, static_cast<int>(a.source.packets.size()));
}

// Frame-block interleaving (ILL 2: three packets a group, two frame blocks each, packet ILP
// holding blocks ILP and ILP + 3): the packets built from twelve frames, sent in order,
// reordered inside a group, with a duplicate, or with a packet lost (in the middle of a group,
// or the group's last, noticed when the next group begins), give the frames back in their
// order at 160 ticks each, the lost packet's frames as empty units; every packet is released.
TEST(DepackAmr, InterleavedGroupsComeOutInFrameOrder)
{
    std::vector<std::string> frames;
    for (int n = 0; n < 12; n++) {
        frames.push_back(frame_bytes(char('A' + n), 31));
    }
    // Packet ILP p of group g: CMR, ILL/ILP, two ToC entries, the two frames.
    auto packet = [&](int g, int p) {
        return Packet{0, uint32_t((g * 6 + p) * 160),
            std::string("\xF0", 1) + char(0x20 | p) + "\xBC\x3C" + frames[g * 6 + p]
                + frames[g * 6 + p + 3]};
    };
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> sent; // (group, ILP) in sending order
        std::set<int> lost;                    // frames that come out empty
    } cases[] = {
        {"in order", {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}, {}},
        {"reordered", {{0, 2}, {0, 0}, {0, 1}, {1, 1}, {1, 0}, {1, 2}}, {}},
        {"duplicate", {{0, 0}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 1}, {1, 2}}, {}},
        {"lost inside", {{0, 0}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}, {1, 4}},
        {"lost last", {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}}, {2, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Amr a("AMR/8000", "octet-align=1;interleaving=6");
        ASSERT_EQ(a.opened, 0u);
        send(a.source, c.sent, packet, 100);
        expect_originals(a.drain(), frames, "\x3C", 160, c.lost, a.source);
    }
}

// The same 12.2 kbit/s frame sent bandwidth-efficient (bits back to back after a 4-bit CMR and
// a 6-bit ToC entry) gives the access unit the octet-aligned form gives; a wide-band frame of
// type 14 (speech lost) is marked damaged; a wrong CRC marks the frame damaged, a zero CRC is
// not checked.
TEST(DepackAmr, BandwidthEfficientWideBandAndCrc)
{
    std::string speech;
    for (int i = 0; i < 31; i++) {
        speech += static_cast<char>(i * 37 + 11);
    }
    speech[30] = static_cast<char>(speech[30] & 0xF0); // 244 bits: the last 4 are padding
    {
        Amr a("AMR/8000", "");
        ASSERT_EQ(a.opened, 0u);
        const std::string packed = pack("1111"
                                        "0"
                                        "0111"
                                        "1"
            + bits_of(speech, 244));
        a.source.packets = {{1, 0, packed}};
        const std::vector<Amr::Frame> frames = a.drain();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].data, "\x3C" + speech);
        EXPECT_EQ(frames[0].flags, M4DEPACK_kRandomAccess);
    }
    {
        Amr w("AMR-WB/16000", "octet-align=1");
        ASSERT_EQ(w.opened, 0u);
        w.source.packets = {{1, 0, std::string("\xF0\x74", 2)}}; // type 14, no data
        const std::vector<Amr::Frame> frames = w.drain();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].data, "\x74");
        EXPECT_EQ(frames[0].flags, 0x05);
        EXPECT_EQ(frames[0].status, 2u);
    }
    {
        Amr c("AMR/8000", "octet-align=1;crc=1");
        ASSERT_EQ(c.opened, 0u);
        // Two frames with their CRC bytes after the ToC: a wrong one (0x5A, the frame's CRC
        // cannot be both that and 0) and none (0).
        c.source.packets = {{1, 0, std::string("\xF0\xBC\x3C\x5A\x00", 5) + speech + speech}};
        const std::vector<Amr::Frame> frames = c.drain();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].data, "\x3C" + speech);
        EXPECT_EQ(frames[1].data, "\x3C" + speech);
        EXPECT_EQ(frames[1].flags, M4DEPACK_kRandomAccess);
        EXPECT_EQ(frames[1].status, 1u);
        // The first is damaged unless 0x5A happens to be its CRC.
        EXPECT_TRUE(frames[0].flags == 0x05 || frames[0].flags == M4DEPACK_kRandomAccess);
    }
}

namespace {

// An MPEG-4 visual stream over the scripted source; the marker bit on the packets listed.
struct Visual {
    M4SDP_Context* sdp = nullptr;
    M4SDP_Handler* media = nullptr;
    Depacketizer slot{};
    DepackStreamInfo info{};
    Source source;
    M4OSA_ERR opened = 1;

    explicit Visual(const std::string& fmtp = "profile-level-id=8;config=000001B008000001B5")
    {
        const std::string text = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=video 0 RTP/AVP 96\r\n"
                                 "a=rtpmap:96 MP4V-ES/90000\r\n"
            + (fmtp.empty() ? "" : "a=fmtp:96 " + fmtp + "\r\n");
        M4SDP_ParseResult parsed{};
        EXPECT_EQ(M4SDP_open(&sdp, u(text.c_str()), &posix_net()), 0u);
        EXPECT_LT(M4SDP_parseIt(sdp, &parsed), 0x80000000u);
        EXPECT_EQ(M4SDP_getMediaSDPhandler(sdp, M4SDP_kVideo, 0, &media), 0u);
        opened = M4STACK_depacketizerOpen(&slot, DepackKind3016, media, &info);
        if (opened == 0) {
            EXPECT_EQ(M4STACK_depacketizerStart(&slot, &source.ops), 0u);
        }
    }
    ~Visual()
    {
        EXPECT_EQ(M4STACK_depacketizerClose(&slot), 0u);
        EXPECT_EQ(M4SDP_close(sdp), 0u);
    }
    struct Frame {
        std::string data;
        int32_t cts, second;
        uint8_t flags;
        std::vector<std::pair<uint32_t, uint32_t>> fragments; // size, status
    };
    std::vector<Frame> drain(uint8_t capacity = 4)
    {
        std::vector<Frame> frames;
        for (;;) {
            std::vector<DepackFragment> entries(capacity);
            std::vector<DepackFragment*> table;
            for (DepackFragment& e : entries) {
                table.push_back(&e);
            }
            DepackAU au{};
            au.fragmentCount = capacity;
            au.fragments = table.data();
            const M4OSA_ERR err = M4STACK_depacketizerNextAU(&slot, &au);
            if (err != 0) {
                EXPECT_EQ(err, M4WAR_NO_MORE_DATA);
                return frames;
            }
            Frame f{std::string(reinterpret_cast<char*>(au.data), au.size), au.cts, au.secondTime,
                au.flags, {}};
            for (uint8_t i = 0; i < au.fragmentCount && i < capacity; i++) {
                f.fragments.emplace_back(entries[i].size, entries[i].status);
            }
            frames.push_back(f);
            EXPECT_EQ(M4STACK_depacketizerFreeAU(&slot), 0u);
        }
    }
};

} // namespace

TEST(DepackVisual, FramesFromPacketsOfOneTimeStamp)
{
    Visual v;
    ASSERT_EQ(v.opened, 0u);
    EXPECT_EQ(v.info.streamType, 0x201u);
    EXPECT_EQ(v.info.profile, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v.info.dsi), v.info.dsiSize),
        std::string("\x00\x00\x01\xB0\x08\x00\x00\x01\xB5", 9));
    const std::string vos("\x00\x00\x01\xB0\x08", 5);
    const std::string big(5000, 'P');
    v.source.packets = {
        {10, 3000, vos + "aaaa"}, {11, 3000, "bbbb"}, {12, 3000, "cccc"}, // marker on 12
        {13, 6000, "dddd"}, // 14 (the marker) lost: ends with the next time stamp
        {15, 9000, "eeee"}, {18, 9000, "ffff"}, // 16 and 17 lost inside the frame; marker 18
        {19, 12000, big.substr(0, 2500)}, {20, 12000, big.substr(2500)}, // marker 20: 5000 bytes
        {21, 7500, "B"}, // a frame shown before the last (marker 21)
    };
    v.source.markers = {12, 18, 20, 21};
    const std::vector<Visual::Frame> frames = v.drain();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].data, vos + "aaaabbbbcccc");
    EXPECT_EQ(frames[0].cts, 0);
    EXPECT_EQ(frames[0].flags, M4DEPACK_kRandomAccess);
    EXPECT_EQ(
        frames[0].fragments, (std::vector<std::pair<uint32_t, uint32_t>>{{9, 1}, {4, 1}, {4, 1}}));
    EXPECT_EQ(frames[1].data, "dddd");
    EXPECT_EQ(frames[1].cts, 3000);
    EXPECT_EQ(frames[1].second, 3000); // no marker: the second time is the CTS
    EXPECT_EQ(frames[2].data, "eeeeffff");
    EXPECT_EQ(frames[2].cts, 6000);
    EXPECT_EQ(frames[2].flags, M4DEPACK_kLost);
    EXPECT_EQ(frames[2].fragments,
        (std::vector<std::pair<uint32_t, uint32_t>>{{4, 1}, {0, 3}, {0, 3}, {4, 1}}));
    EXPECT_EQ(frames[3].data, big);
    EXPECT_EQ(frames[3].cts, 9000);
    EXPECT_EQ(frames[4].data, "B");
    EXPECT_EQ(frames[4].cts, 4500);
    EXPECT_EQ(frames[4].second, 9000); // the highest time seen
    EXPECT_EQ(frames[4].flags & M4DEPACK_kOutOfOrder, M4DEPACK_kOutOfOrder);
    EXPECT_FALSE(v.source.held);
    EXPECT_EQ(v.source.releases, static_cast<int>(v.source.packets.size()));

    // Without a fragment table (as the network reader reads them): the same frames, the frame
    // with packets lost inside it still marked.
    Visual w;
    w.source.packets = v.source.packets;
    w.source.markers = v.source.markers;
    const std::vector<Visual::Frame> plain = w.drain(0);
    ASSERT_EQ(plain.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(plain[i].data, frames[i].data) << i;
        EXPECT_EQ(plain[i].cts, frames[i].cts) << i;
        EXPECT_EQ(plain[i].flags, frames[i].flags) << i;
    }
}

TEST(DepackVisual, ResumePointTableTooSmallAndRefusedDescriptions)
{
    {
        Visual v;
        ASSERT_EQ(v.opened, 0u);
        M4NET_RTPinfo info{};
        info.seq = 100;
        info.rtpTime = 50000;
        info.npt = 1000;
        info.flags = M4RTSP_kSlotSeqRead | M4RTSP_kSlotRtpTimeRead | M4RTSP_kSlotNptValid;
        ASSERT_EQ(M4STACK_depacketizerSetRtpInfo(&v.slot, &info), 0u);
        v.source.markers = {99, 100, 103};
        v.source.packets = {{97, 47000, "x"}, {98, 47000, "x"}, {99, 47000, "x"},
            {100, 50000, "first"}, {101, 53000, "a"}, {102, 53000, "b"}, {103, 53000, "c"}};
        const std::vector<Visual::Frame> first = v.drain(4);
        ASSERT_GE(first.size(), 1u);
        EXPECT_EQ(first[0].data, "first");
        EXPECT_EQ(first[0].cts, 90000);
        // A table of one entry for a frame of three packets: the frame, and the table's error.
        DepackFragment one{};
        DepackFragment* table[1] = {&one};
        DepackAU au{};
        au.fragmentCount = 1;
        au.fragments = table;
        v.source.packets.push_back({104, 56000, "d"});
        v.source.packets.push_back({105, 56000, "e"});
        v.source.packets.push_back({106, 56000, "f"});
        v.source.markers.insert(106);
        EXPECT_EQ(M4STACK_depacketizerNextAU(&v.slot, &au), M4ERR_DEPACK_FRAGMENT_TABLE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(au.data), au.size), "def");
        EXPECT_EQ(M4STACK_depacketizerFreeAU(&v.slot), 0u);
    }
    const struct {
        const char* fmtp;
        M4OSA_ERR result;
    } refused[] = {{"", 0x80390001u}, {"profile-level-id=1", 0x80390001u},
        {"config=000001B", 0x80390002u}, {"profile-level-id=x;config=00", M4ERR_PARAMETER}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.fmtp);
        Visual v(r.fmtp);
        EXPECT_EQ(v.opened, r.result);
    }
}

// The hexadecimal fields of the descriptions: digits of either case; a decoder configuration
// with a character next to the digit ranges is refused whole, while the H.264 profile stops at
// the first such character. The bytes and values are the texts read by hand.
TEST(DepackConfig, HexadecimalFieldsOfTheDescriptions)
{
    const std::string dsi("\x0A\xF9\xC3\x5E", 4);
    const auto generic = [](const std::string& config) {
        return "streamtype=5;profile-level-id=15;mode=AAC-hbr;config=" + config
            + ";sizelength=13;indexlength=3;indexdeltalength=3";
    };
    {
        Visual v("config=0aF9c35E");
        ASSERT_EQ(v.opened, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(v.info.dsi), v.info.dsiSize), dsi);
        Generic g(generic("0aF9c35E"));
        ASSERT_EQ(g.opened, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(g.info.dsi), g.info.dsiSize), dsi);
    }
    for (const char* bad : {"0:", "/0", "@0", "0G", "`0", "0g"}) {
        SCOPED_TRACE(bad);
        Visual v(std::string("config=") + bad);
        EXPECT_EQ(v.opened, 0x80390002u);
        Generic g(generic(bad));
        EXPECT_EQ(g.opened, 0x80370001u);
    }
    const struct {
        const char* level;
        uint8_t profile;
    } profiles[] = {{"1f", 0x1F}, {"1F", 0x1F}, {"a0", 0xA0}, {"4dz9", 0x4D}, {"4d:9", 0x4D},
        {"g1", 0}, {"42c01e", 0xFF}};
    for (const auto& p : profiles) {
        SCOPED_TRACE(p.level);
        H264 h(std::string("packetization-mode=1;profile-level-id=") + p.level);
        ASSERT_EQ(h.opened, 0u);
        EXPECT_EQ(h.info.profile, p.profile);
    }
}

namespace {

struct H263 {
    M4SDP_Context* sdp = nullptr;
    M4SDP_Handler* media = nullptr;
    Depacketizer slot{};
    DepackStreamInfo info{};
    Source source;
    M4OSA_ERR opened = 1;

    explicit H263(const std::string& lines, const std::string& rtpmap = "H263-1998/90000")
    {
        const std::string text = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 "
            + rtpmap + "\r\n" + lines;
        M4SDP_ParseResult parsed{};
        EXPECT_EQ(M4SDP_open(&sdp, u(text.c_str()), &posix_net()), 0u);
        EXPECT_LT(M4SDP_parseIt(sdp, &parsed), 0x80000000u);
        EXPECT_EQ(M4SDP_getMediaSDPhandler(sdp, M4SDP_kVideo, 0, &media), 0u);
        opened = M4STACK_depacketizerOpen(
            &slot, M4STACK_getDepackType(u(rtpmap.c_str())), media, &info);
        if (opened == 0) {
            EXPECT_EQ(M4STACK_depacketizerStart(&slot, &source.ops), 0u);
        }
    }
    ~H263()
    {
        EXPECT_EQ(M4STACK_depacketizerClose(&slot), 0u);
        EXPECT_EQ(M4SDP_close(sdp), 0u);
    }
};

} // namespace

TEST(DepackH263, PictureSizeAndConfigurationFromTheDescription)
{
    const struct {
        const char* lines;
        uint16_t width, height;
    } sizes[] = {
        {"a=framesize:96 176-144\r\n", 176, 144},
        {"a=framesize:96 144-176\r\n", 176, 144},
        {"a=framesize:96 320-240\r\n", 320, 240},
        {"a=fmtp:96 framesize=352-288\r\n", 352, 288},
        {"", 0, 0},
        {"a=framesize:96 0-144\r\n", 0, 0},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.lines);
        H263 h(c.lines);
        ASSERT_EQ(h.opened, 0u);
        M4OSA_UInt16 size[2] = {9, 9};
        ASSERT_EQ(M4STACK_depacketizerGetFrameSize(&h.slot, size), 0u);
        EXPECT_EQ(size[0], c.width);
        EXPECT_EQ(size[1], c.height);
    }
    H263 levelled("a=fmtp:96 profile=0;level=45\r\n", "H263-2000/90000");
    ASSERT_EQ(levelled.opened, 0u);
    EXPECT_EQ(levelled.info.streamType, 0x203u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(levelled.info.dsi), levelled.info.dsiSize),
        std::string("UNKW\x00\x2d\x00", 7));
    H263 refused("a=fmtp:96 profile=3\r\n");
    EXPECT_EQ(refused.opened, 0x80350001u);
    H263 other("", "H263/90000");
    EXPECT_EQ(other.opened, M4ERR_DEPACK_NOT_IMPLEMENTED); // "H263" names no kind
}

TEST(DepackH263, PicturesBeginWithTheirStartCode)
{
    H263 h("");
    ASSERT_EQ(h.opened, 0u);
    // P set, PLEN 0: the payload's first two bytes become the start code's zero bytes.
    const std::string intra = std::string("\x04\x00\x80\x02\x00\x00", 6) + "IIII"; // byte 4: intra
    const std::string inter = std::string("\x04\x00\x80\x02\x02\x00", 6) + "PP";
    h.source.markers = {1, 3, 5};
    h.source.packets = {
        {1, 0, intra},
        {2, 3000, inter},
        {3, 3000, std::string("\x00\x00", 2) + "more"}, // P clear: the header is dropped
        // An extra picture header of 3 bytes (PLEN 3) is skipped.
        {4, 6000, std::string("\x04\x18", 2) + "XYZ" + std::string("\x80\x02\x00\x00", 4) + "Q",
            false},
    };
    h.source.markers.insert(4);
    std::vector<H264::Unit> units;
    for (;;) {
        DepackAU au{};
        const M4OSA_ERR err = M4STACK_depacketizerNextAU(&h.slot, &au);
        if (err != 0) {
            EXPECT_EQ(err, M4WAR_NO_MORE_DATA);
            break;
        }
        units.push_back({std::string(reinterpret_cast<char*>(au.data), au.size), au.cts, au.flags});
        EXPECT_EQ(au.secondTime, au.cts);
        ASSERT_EQ(M4STACK_depacketizerFreeAU(&h.slot), 0u);
    }
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].data, std::string("\x00\x00\x80\x02\x00\x00", 6) + "IIII");
    EXPECT_EQ(units[0].flags, M4DEPACK_kRandomAccess);
    EXPECT_EQ(units[1].data, std::string("\x00\x00\x80\x02\x02\x00", 6) + "PP" + "more");
    EXPECT_EQ(units[1].flags, 0);
    EXPECT_EQ(units[1].cts, 3000);
    EXPECT_EQ(units[2].data, std::string("\x00\x00\x80\x02\x00\x00", 6) + "Q");
    EXPECT_EQ(units[2].cts, 6000);

    // A PEBIT this client cannot join refuses the packet; freeAU gives it back.
    h.source.packets.push_back({5, 9000, std::string("\x04\x03\x80\x02", 4)});
    DepackAU au{};
    EXPECT_EQ(M4STACK_depacketizerNextAU(&h.slot, &au), 0x80350001u);
    EXPECT_TRUE(h.source.held);
    EXPECT_EQ(M4STACK_depacketizerFreeAU(&h.slot), 0u);
    EXPECT_FALSE(h.source.held);

    // A resume point with a time but no sequence number, then a picture ended by the next one's
    // time stamp: the next picture begins from the packet kept, none taken beside it.
    H263 r("");
    ASSERT_EQ(r.opened, 0u);
    M4NET_RTPinfo info{};
    info.rtpTime = 1000;
    info.npt = 0;
    info.flags = M4RTSP_kSlotRtpTimeRead | M4RTSP_kSlotNptValid;
    ASSERT_EQ(M4STACK_depacketizerSetRtpInfo(&r.slot, &info), 0u);
    r.source.markers = {2};
    r.source.packets = {{1, 1000, std::string("\x04\x00\x80\x02\x00", 5) + "A"},
        {2, 4000, std::string("\x04\x00\x80\x02\x02", 5) + "B"}};
    std::vector<int32_t> times;
    for (;;) {
        DepackAU unit{};
        if (M4STACK_depacketizerNextAU(&r.slot, &unit) != 0) {
            break;
        }
        times.push_back(unit.cts);
        ASSERT_EQ(M4STACK_depacketizerFreeAU(&r.slot), 0u);
    }
    EXPECT_EQ(times, (std::vector<int32_t>{0, 3000}));
}

namespace {

struct Latm {
    M4SDP_Context* sdp = nullptr;
    M4SDP_Handler* media = nullptr;
    Depacketizer slot{};
    DepackStreamInfo info{};
    Source source;
    M4OSA_ERR opened = 1;

    explicit Latm(const std::string& fmtp, const std::string& rtpmap = "MP4A-LATM/48000/2",
        const std::string& media_line = "m=audio 0 RTP/AVP 96", const std::string& extra = "")
    {
        const std::string text = "v=0\r\nc=IN IP4 127.0.0.1\r\n" + media_line + "\r\na=rtpmap:96 "
            + rtpmap + "\r\n" + (fmtp.empty() ? "" : "a=fmtp:96 " + fmtp + "\r\n") + extra;
        M4SDP_ParseResult parsed{};
        EXPECT_EQ(M4SDP_open(&sdp, u(text.c_str()), &posix_net()), 0u);
        EXPECT_LT(M4SDP_parseIt(sdp, &parsed), 0x80000000u);
        const M4OSA_UInt32 kind = media_line.rfind("m=audio", 0) == 0 ? M4SDP_kAudio : M4SDP_kVideo;
        EXPECT_EQ(M4SDP_getMediaSDPhandler(sdp, kind, 0, &media), 0u);
        source.holdable = 64;
        opened = M4STACK_depacketizerOpen(&slot, DepackKindLatm, media, &info);
        if (opened == 0) {
            EXPECT_EQ(M4STACK_depacketizerStart(&slot, &source.ops), 0u);
        }
    }
    ~Latm()
    {
        EXPECT_EQ(M4STACK_depacketizerClose(&slot), 0u);
        EXPECT_EQ(M4SDP_close(sdp), 0u);
    }
    struct Unit {
        std::string data;
        int32_t cts;
        uint8_t flags;
        bool operator==(const Unit&) const = default;
    };
    std::vector<Unit> drain()
    {
        std::vector<Unit> units;
        for (;;) {
            DepackAU au{};
            const M4OSA_ERR err = M4STACK_depacketizerNextAU(&slot, &au);
            if (err != 0) {
                EXPECT_EQ(err, M4WAR_NO_MORE_DATA);
                return units;
            }
            units.push_back(
                {au.data == nullptr ? std::string()
                                    : std::string(reinterpret_cast<char*>(au.data), au.size),
                    au.cts, au.flags});
            EXPECT_EQ(au.cts, au.secondTime);
            EXPECT_EQ(M4STACK_depacketizerFreeAU(&slot), 0u);
        }
    }
};

std::ostream& operator<<(std::ostream& o, const Latm::Unit& u)
{
    return o << u.data.size() << " bytes at " << u.cts << " flags " << int(u.flags);
}

// StreamMuxConfig: one sub-frame of AAC LC, 48 kHz, two channels, 1024-sample frames.
const char kOneLc48[] = "cpresent=0;config=400023203fc0";

} // namespace

// The StreamMuxConfig from the fmtp line becomes the decoder configuration; what the
// depacketizer cannot read is refused with its code.
TEST(DepackLatm, OpenReadsTheStreamMuxConfigAndRefusesWhatItCannotRead)
{
    {
        Latm l(std::string("profile-level-id=24;bitrate=64000;") + kOneLc48);
        ASSERT_EQ(l.opened, 0u);
        EXPECT_EQ(l.info.streamType, 0x101u);
        EXPECT_EQ(l.info.clockRate, 48000u);
        EXPECT_EQ(l.info.profile, 24);
        EXPECT_EQ(l.info.bitRate, 64000);
        EXPECT_EQ(l.info.duration, 0x80000000u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(l.info.dsi), l.info.dsiSize),
            std::string("\x40\x00\x23\x20\x3f\xc0", 6));
        M4OSA_UInt8 byte = 0;
        ASSERT_EQ(M4DPAK_LATMgetOption(l.slot.context, M4DPAK_LATM_kOptionByte, &byte), 0u);
        EXPECT_EQ(byte, 1);
        EXPECT_EQ(M4DPAK_LATMgetOption(l.slot.context, M4DPAK_LATM_kOptionRtpInfo, &byte),
            M4ERR_DEPACK_WRITE_ONLY);
        EXPECT_EQ(
            M4DPAK_LATMsetOption(l.slot.context, 0x80370001u, &byte), M4ERR_DEPACK_BAD_OPTION);
    }
    {
        // An odd last digit stands for that digit and 0; the default profile is 30.
        Latm l("cpresent=0;config=4000232");
        ASSERT_EQ(l.opened, 0u);
        EXPECT_EQ(l.info.profile, 30);
        EXPECT_EQ(l.info.dsiSize, 4u);
        EXPECT_EQ(l.info.dsi[3], 0x20);
    }
    const struct {
        const char* fmtp;
        const char* rtpmap;
        const char* media;
        const char* extra;
        M4OSA_ERR result;
    } cases[] = {
        {kOneLc48, "MP4A-LATM/48000/2", "m=video 0 RTP/AVP 96", "", 0x803B0001u},
        {kOneLc48, "mp4a-latm/48000/2", "m=audio 0 RTP/AVP 96", "", 0x803B0002u},
        {"", "MP4A-LATM/48000/2", "m=audio 0 RTP/AVP 96", "", 0x803B0003u},
        {"cpresent=1;config=400023203fc0", "MP4A-LATM/48000", "m=audio 0 RTP/AVP 96", "",
            0x803B0003u},
        {"config=400023203fc0", "MP4A-LATM/48000", "m=audio 0 RTP/AVP 96", "", 0x803B0003u},
        {"cpresent=0;config=40002g20", "MP4A-LATM/48000", "m=audio 0 RTP/AVP 96", "", 0x803B0003u},
        // audioMuxVersion 1; two programs; object type 0; frequency index 13; cut short.
        {"cpresent=0;config=c00023203fc0", "MP4A-LATM/48000", "m=audio 0 RTP/AVP 96", "",
            0x803B0003u},
        {"cpresent=0;config=401023203fc0", "MP4A-LATM/48000", "m=audio 0 RTP/AVP 96", "",
            0x803B0003u},
        {"cpresent=0;config=400003203fc0", "MP4A-LATM/48000", "m=audio 0 RTP/AVP 96", "",
            0x803B0003u},
        {"cpresent=0;config=40002d20", "MP4A-LATM/48000", "m=audio 0 RTP/AVP 96", "", 0x803B0003u},
        {"cpresent=0;config=4000", "MP4A-LATM/48000", "m=audio 0 RTP/AVP 96", "", 0x803B0003u},
        // A packet time of one frame (21 ms at 48 kHz) is taken, another one is refused.
        {kOneLc48, "MP4A-LATM/48000", "m=audio 0 RTP/AVP 96", "a=ptime:21\r\n", 0},
        {kOneLc48, "MP4A-LATM/48000", "m=audio 0 RTP/AVP 96", "a=ptime:40\r\n", 0x803B0003u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fmtp) + " " + c.rtpmap + " " + c.extra);
        Latm l(c.fmtp, c.rtpmap, c.media, c.extra);
        EXPECT_EQ(l.opened, c.result);
        if (c.result != 0) {
            EXPECT_EQ(l.info.dsi, nullptr);
        }
    }
}

// Two sub-frames per element: a 300-byte frame (its length in two bytes) spans three packets;
// a damaged element and a lost one become empty access units, one per frame period, and every
// packet is given back. A second nextAU before freeAU is refused.
TEST(DepackLatm, ElementsOverPacketsLossesAndDamage)
{
    Latm l("cpresent=0;config=41002320");
    ASSERT_EQ(l.opened, 0u);
    const std::string a(300, 'a'), b(5, 'b');
    const std::string first = std::string("\xff\x2d", 2) + a + "\x05" + b;
    l.source.packets = {
        {1, 0, first.substr(0, 100)},
        {2, 0, first.substr(100, 150)},
        {3, 0, first.substr(250)},
        {4, 2048, "\003ccc\002dd"},
        {5, 4096, "\011eee\001f"}, // lengths that do not fill the element
        // sequence 6 (the element at 6144) lost
        {7, 8192, "\001g\001h"},
    };
    l.source.markers = {3, 4, 5, 7};
    DepackAU au{};
    ASSERT_EQ(M4STACK_depacketizerNextAU(&l.slot, &au), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(au.data), au.size), a);
    EXPECT_EQ(M4STACK_depacketizerNextAU(&l.slot, &au), 0x80000002u);
    ASSERT_EQ(M4STACK_depacketizerFreeAU(&l.slot), 0u);
    EXPECT_EQ(M4STACK_depacketizerFreeAU(&l.slot), 0x80000002u);
    const std::vector<Latm::Unit> got = l.drain();
    const std::vector<Latm::Unit> expected = {{b, 1024, 4}, {"ccc", 2048, 4}, {"dd", 3072, 4},
        {"", 4096, 5}, {"", 5120, 5}, {"", 6144, 5}, {"", 7168, 5}, {"g", 8192, 4}, {"h", 9216, 4}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(l.source.holding, 0u);
    EXPECT_EQ(l.source.releases, 6);
}

// A clock at twice the sampling frequency (96000 for 48 kHz): a frame is 2048 ticks, for the
// sub-frames of an element and for the element lost between two others; with the
// frameLengthFlag a frame is 960 samples.
TEST(DepackLatm, ClockAtTwiceTheSamplingFrequency)
{
    Latm l("cpresent=0;config=41002320", "MP4A-LATM/96000/2");
    ASSERT_EQ(l.opened, 0u);
    l.source.packets = {{1, 0, "\001a\001b"}, {3, 8192, "\001c\001d"}};
    l.source.markers = {1, 3};
    const std::vector<Latm::Unit> expected = {
        {"a", 0, 4}, {"b", 2048, 4}, {"", 4096, 5}, {"", 6144, 5}, {"c", 8192, 4}, {"d", 10240, 4}};
    EXPECT_EQ(l.drain(), expected);
    // The frameLengthFlag: frames of 960 samples.
    Latm shorter("cpresent=0;config=41002328");
    ASSERT_EQ(shorter.opened, 0u);
    shorter.source.packets = {{1, 0, "\001a\001b"}};
    shorter.source.markers = {1};
    const std::vector<Latm::Unit> frames960 = {{"a", 0, 4}, {"b", 960, 4}};
    EXPECT_EQ(shorter.drain(), frames960);
}

// An immediate RTP-Info: the packets before its sequence number are given back, the first
// access unit is at its start time in clock ticks and the resume time reads it back.
TEST(DepackLatm, ImmediateRtpInfoSeeksToItsPacket)
{
    Latm l(kOneLc48);
    ASSERT_EQ(l.opened, 0u);
    l.source.packets = {{10, 1000, "\x01x"}, {11, 2024, "\x02yy"}, {12, 3048, "\x01z"}};
    l.source.markers = {10, 11, 12};
    M4NET_RTPinfo info{};
    info.seq = 11;
    info.rtpTime = 2024;
    info.npt = 500;
    info.flags = M4RTSP_kSlotSeqSeen | M4RTSP_kSlotRtpTimeSeen | M4RTSP_kSlotNptValid;
    ASSERT_EQ(M4STACK_depacketizerSetRtpInfo(&l.slot, &info), 0u);
    info.flags = M4RTSP_kSlotSeqSeen; // no start time
    EXPECT_EQ(M4STACK_depacketizerSetRtpInfo(&l.slot, &info), M4ERR_PARAMETER);
    const std::vector<Latm::Unit> got = l.drain();
    const std::vector<Latm::Unit> expected = {{"yy", 24000, 4}, {"z", 25024, 4}};
    EXPECT_EQ(got, expected);
    M4OSA_UInt32 resume = 0;
    ASSERT_EQ(M4STACK_depacketizerGetResumeTime(&l.slot, &resume), 0u);
    EXPECT_EQ(resume, 25024u);
    EXPECT_EQ(l.source.releases, 3);
}

// A queued RTP-Info (a PLAY after a pause) moves the time base when its packet comes: that
// element's unit takes the entry's start time, the later ones follow it. When the entry's own
// packet is lost, the frame periods up to where the entry puts the next element are empty.
TEST(DepackLatm, QueuedRtpInfoMovesTheTimeBaseAtItsPacket)
{
    for (bool entryLost : {false, true}) {
        SCOPED_TRACE(entryLost);
        Latm l(kOneLc48);
        ASSERT_EQ(l.opened, 0u);
        l.source.packets
            = {{1, 0, "\x01p"}, {2, 1024, "\x01q"}, {3, 2048, "\x01r"}, {4, 3072, "\x01s"}};
        if (entryLost) {
            l.source.packets.erase(l.source.packets.begin() + 2);
        }
        l.source.markers = {1, 2, 3, 4};
        DepackAU au{};
        ASSERT_EQ(M4STACK_depacketizerNextAU(&l.slot, &au), 0u);
        EXPECT_EQ(au.cts, 0);
        ASSERT_EQ(M4STACK_depacketizerFreeAU(&l.slot), 0u);
        M4NET_RTPinfo info{};
        info.seq = 3;
        info.rtpTime = 2048;
        info.npt = 1000;
        info.flags = M4RTSP_kSlotSeqSeen | M4RTSP_kSlotRtpTimeSeen | M4RTSP_kSlotNptValid
            | M4RTSP_kSlotNotFirstPlay;
        ASSERT_EQ(M4STACK_depacketizerSetRtpInfo(&l.slot, &info), 0u);
        std::vector<Latm::Unit> expected = {{"q", 1024, 4}};
        if (entryLost) {
            // The whole frame periods from 2048 up to 49024.
            for (int32_t k = 0; k < 45; k++) {
                expected.push_back({"", 2048 + 1024 * k, 5});
            }
        } else {
            expected.push_back({"r", 48000, 4});
        }
        expected.push_back({"s", 49024, 4});
        const std::vector<Latm::Unit> got = l.drain();
        ASSERT_EQ(got.size(), expected.size()) << got.back();
        EXPECT_EQ(got, expected);
        EXPECT_EQ(l.source.releases, int(l.source.packets.size()));
    }
}

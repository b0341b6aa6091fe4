// The RTCP side of the RTP reader against a peer socket standing for the server: the reports it
// sends (bytes and loss figures worked out by hand) and the server packets it reads.
#include "M4RTPR_Reader.h"
#include "posix_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using namespace streaming_test;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

void put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) {
        b.push_back(uint8_t(v >> s));
    }
}

Bytes rtp(uint16_t seq, uint32_t ssrc = 0x11223344)
{
    Bytes p = {0x80, 96, uint8_t(seq >> 8), uint8_t(seq)};
    put32(p, 1000u + seq * 10u);
    put32(p, ssrc);
    p.push_back(0xAB);
    return p;
}

// The reader with its RTP and RTCP sockets open, and a peer socket as the server's RTCP end.
struct Session {
    M4RTPR_Context* r = nullptr;
    int server = -1;
    sockaddr_in rtp_at{}, rtcp_at{};

    Session()
    {
        server = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
        socklen_t len = sizeof self;
        EXPECT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&self), &len), 0);

        M4STACK_NetAddress local = loopback(0);
        EXPECT_EQ(M4RTPR_open(&r, &local, &posix_net(), 90000), 0u);
        M4STACK_NetAddress remote = loopback(ntohs(self.sin_port));
        EXPECT_EQ(M4RTPR_setOption(r, M4RTPR_kOptionRemoteRtcp, &remote), 0u);
        EXPECT_EQ(M4RTPR_startRTCP(r), 0u);
        EXPECT_EQ(M4RTPR_start(r), 0u);
        M4STACK_SocketHandler* h = nullptr;
        EXPECT_EQ(M4RTPR_getOption(r, M4RTPR_kOptionRtpHandler, &h), 0u);
        rtp_at = self;
        rtp_at.sin_port = htons(posix_net_port(h->socket));
        EXPECT_EQ(M4RTPR_getOption(r, M4RTPR_kOptionRtcpHandler, &h), 0u);
        rtcp_at = self;
        rtcp_at.sin_port = htons(posix_net_port(h->socket));
    }
    ~Session()
    {
        if (r != nullptr) {
            EXPECT_EQ(M4RTPR_close(r), 0u);
        }
        ::close(server);
    }
    void send(const Bytes& p, const sockaddr_in& to, M4OSA_ERR (*read)(M4OSA_Context))
    {
        ASSERT_EQ(::sendto(server, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                      sizeof to),
            static_cast<ssize_t>(p.size()));
        while (read(r) == 0) { }
    }
    void feed(const Bytes& p) { send(p, rtp_at, M4RTPR_ReaderRTP); }
    void server_sends(const Bytes& p) { send(p, rtcp_at, M4RTPR_ReaderRTCP); }
    Bytes report()
    {
        M4OSA_UInt32 none = 0;
        EXPECT_EQ(M4RTPR_setOption(r, M4RTPR_kOptionSendReport, &none), 0u);
        return receive();
    }
    Bytes receive()
    {
        pollfd p{server, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) {
            return {};
        }
        Bytes b(2000);
        const ssize_t n = ::recv(server, b.data(), b.size(), 0);
        b.resize(n > 0 ? size_t(n) : 0);
        return b;
    }
};

// The SDES every report carries: one chunk, CNAME of 18 characters, four zero bytes (32 bytes).
Bytes sdes(uint32_t own)
{
    Bytes b = {0x81, 202, 0, 7};
    put32(b, own);
    b.push_back(1);
    b.push_back(18);
    for (char c : std::string("Halvik-LAb-NETwork")) {
        b.push_back(uint8_t(c));
    }
    b.insert(b.end(), 4, 0);
    return b;
}

Bytes sender_report(uint32_t ssrc, uint32_t ntp_seconds, uint32_t ntp_fraction)
{
    Bytes b = {0x80, 200, 0, 6};
    put32(b, ssrc);
    put32(b, ntp_seconds);
    put32(b, ntp_fraction);
    put32(b, 5000);
    put32(b, 77);
    put32(b, 7700);
    return b;
}

} // namespace

TEST(Rtcp, ReportsBeforeAndAfterALossyStretch)
{
    Session s;
    // No source known yet: an 8-byte RR, then the SDES.
    Bytes first = s.report();
    ASSERT_EQ(first.size(), 40u);
    const uint32_t own = be32(&first[4]);
    Bytes expected = {0x80, 201, 0, 1};
    put32(expected, own);
    const Bytes tail = sdes(own);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(first, expected);

    // 100 packets expected, 90 received: every tenth lost.
    for (uint16_t seq = 1; seq <= 100; seq++) {
        if (seq % 10 != 5) {
            s.feed(rtp(seq));
        }
    }
    Bytes rr = s.report();
    ASSERT_EQ(rr.size(), 64u);
    EXPECT_EQ(rr[0], 0x81);
    EXPECT_EQ(rr[1], 201);
    EXPECT_EQ(be32(&rr[8]), 0x11223344u);
    EXPECT_EQ(rr[12], 25); // 10 x 256 / 100
    EXPECT_EQ(be32(&rr[12]) & 0xFFFFFF, 10u);
    EXPECT_EQ(be32(&rr[16]), 100u); // extended highest number
    EXPECT_EQ(be32(&rr[24]), 0u);   // no sender report yet: LSR and DLSR 0
    EXPECT_EQ(be32(&rr[28]), 0u);

    // Since then 20 more expected and all received: nothing lost in the interval.
    for (uint16_t seq = 101; seq <= 120; seq++) {
        s.feed(rtp(seq));
    }
    rr = s.report();
    EXPECT_EQ(rr[12], 0);
    EXPECT_EQ(be32(&rr[12]) & 0xFFFFFF, 10u);
    EXPECT_EQ(be32(&rr[16]), 120u);
}

TEST(Rtcp, ReadsSenderReportsSdesAndBye)
{
    Session s;
    s.feed(rtp(1));
    // A sender report of the source: its middle 32 NTP bits come back as LSR.
    Bytes compound = sender_report(0x11223344, 0xAAAA1234, 0x5678BBBB);
    Bytes chunk = {0x81, 202, 0, 3};
    put32(chunk, 0x11223344);
    for (int c : {1, 5, int('s'), int('r'), int('v'), int('@'), int('x'), 0}) {
        chunk.push_back(uint8_t(c));
    }
    compound.insert(compound.end(), chunk.begin(), chunk.end());
    s.server_sends(compound);
    M4RTPR_SenderReport* sr = nullptr;
    ASSERT_EQ(M4RTPR_getOption(s.r, M4RTPR_kOptionLastSenderReport, &sr), 0u);
    EXPECT_EQ(sr->ntpSeconds, 0xAAAA1234u);
    EXPECT_EQ(sr->packetCount, 77u);
    M4RTPR_Sdes* got = nullptr;
    ASSERT_EQ(M4RTPR_getOption(s.r, M4RTPR_kOptionLastSdes, &got), 0u);
    EXPECT_STREQ(got->member.cname, "srv@x");
    Bytes rr = s.report();
    ASSERT_GE(rr.size(), 32u);
    EXPECT_EQ(be32(&rr[24]), 0x12345678u);

    // Ignored: a report of another source, and a compound that starts with SDES.
    s.server_sends(sender_report(0x99999999, 1, 2));
    s.server_sends(chunk);
    EXPECT_EQ(sr->ntpSeconds, 0xAAAA1234u);

    // A BYE with a reason of five characters.
    Bytes bye = {0x80, 201, 0, 1};
    put32(bye, 0x11223344);
    for (int c : {0x81, 203, 0, 3, 0x11, 0x22, 0x33, 0x44, 5, int('e'), int('n'), int('d'),
             int('e'), int('d'), 0, 0}) {
        bye.push_back(uint8_t(c));
    }
    s.server_sends(bye);
    M4RTPR_Bye* b = nullptr;
    ASSERT_EQ(M4RTPR_getOption(s.r, M4RTPR_kOptionBye, &b), 0u);
    EXPECT_EQ(b->ssrc, 0x11223344u);
    EXPECT_EQ(b->reasonLength, 5);
    EXPECT_STREQ(b->reason, "ended");
}

TEST(Rtcp, NaduEveryThirdReportAndByeAtClose)
{
    Session s;
    s.feed(rtp(1));
    M4OSA_UInt32 frequency = 3;
    M4OSA_UInt8 enable = 1;
    ASSERT_EQ(M4RTPR_setOption(s.r, M4RTPR_kOptionNaduFrequency, &frequency), 0u);
    ASSERT_EQ(M4RTPR_setOption(s.r, M4RTPR_kOptionNaduEnable, &enable), 0u);
    std::vector<size_t> sizes;
    for (int i = 0; i < 7; i++) {
        sizes.push_back(s.report().size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{88, 64, 64, 88, 64, 64, 88}));
    EXPECT_EQ(s.report().size(), 64u);
    EXPECT_EQ(s.report().size(), 64u);
    const Bytes with = s.report(); // the tenth carries one
    ASSERT_EQ(with.size(), 88u);
    const uint8_t* nadu = &with[64];
    EXPECT_EQ(nadu[1], 204);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nadu + 8), 4), "PSS0");
    EXPECT_EQ(be32(nadu + 12), 0x11223344u);
    EXPECT_EQ((nadu[16] << 8) | nadu[17], 0xFFFF);             // nothing handed out yet
    EXPECT_EQ((nadu[18] << 8) | nadu[19], 2);                  // highest received + 1
    EXPECT_EQ((nadu[22] << 8) | nadu[23], (128000 - 44) / 64); // one 44-byte block buffered

    // Closing after a report sends RR, SDES and BYE.
    ASSERT_EQ(M4RTPR_close(s.r), 0u);
    s.r = nullptr;
    const Bytes last = s.receive();
    ASSERT_EQ(last.size(), 72u);
    EXPECT_EQ(last[65], 203);
}

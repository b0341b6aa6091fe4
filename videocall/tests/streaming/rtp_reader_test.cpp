// The RTP reader over a real loop-back UDP socket: which packets it takes, in what order it
// hands them out, and its reception statistics.
#include "M4RTPR_Reader.h"
#include "posix_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace streaming_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a packet with the 12-byte fixed header in network byte order, followed by the payload.
// The first byte 0x80 means version 2 without padding, extension or CSRC entries; sequence 5000
// (0x1388) becomes the bytes 0x13 and 0x88. The tests damage single bytes of the result.
Bytes rtp(uint16_t seq, uint32_t ts = 1000, uint32_t ssrc = 0x11223344, uint8_t pt = 96,
    Bytes payload = {0xAB})
{
    Bytes p = {0x80, pt, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16),
        uint8_t(ts >> 8), uint8_t(ts), uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
        uint8_t(ssrc)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// A started reader on a port chosen by the system, and a plain socket that sends to it. The port
// can be read back only through the reader's RTP handler.
struct Reader {
    M4RTPR_Context* r = nullptr;
    int out = -1;
    sockaddr_in to{};

    Reader()
    {
        M4STACK_NetAddress local = loopback(0);
        EXPECT_EQ(M4RTPR_open(&r, &local, &posix_net(), 90000), 0u);
        EXPECT_EQ(M4RTPR_start(r), 0u);
        M4STACK_SocketHandler* h = nullptr;
        EXPECT_EQ(M4RTPR_getOption(r, M4RTPR_kOptionRtpHandler, &h), 0u);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(posix_net_port(h->socket));
        out = ::socket(AF_INET, SOCK_DGRAM, 0);
    }
    ~Reader()
    {
        EXPECT_EQ(M4RTPR_close(r), 0u);
        ::close(out);
    }
    // Sends each datagram and lets the reader take it as the reactor would.
    void feed(const std::vector<Bytes>& packets)
    {
        // One datagram is drained before the next is sent, so the reader meets them in the order
        // of the vector and the socket's queue cannot fill up.
        for (const Bytes& p : packets) {
            ASSERT_EQ(
                ::sendto(out, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(p.size()));
            M4OSA_ERR err = 0;
            // Code 0 asks for another call. A refused packet must not surface as an error: the
            // drain has to end with one of the two warnings checked below, whatever was sent.
            while ((err = M4RTPR_ReaderRTP(r)) == 0) { }
            ASSERT_TRUE(err == M4WAR_NO_MORE_DATA || err == M4WAR_BUFFER_FULL) << std::hex << err;
        }
    }
    std::vector<M4RTPR_Packet> take(std::vector<Bytes>* payloads = nullptr)
    {
        std::vector<M4RTPR_Packet> got;
        M4RTPR_Packet p{};
        while (M4RTPR_nextRTPpacket(r, &p) == 0) {
            got.push_back(p);
            if (payloads != nullptr) {
                // Copied before the packet is freed, because the payload lies in the reader's own
                // storage. The payload pointers in the returned packets must not be followed
                // afterwards.
                payloads->emplace_back(p.payload, p.payload + p.length);
            }
            EXPECT_EQ(M4RTPR_freeRTPpacket(r), 0u);
        }
        return got;
    }
    // Takes the packets out of the reader, so a second call returns only what was fed since the
    // first.
    std::vector<int> seqs()
    {
        std::vector<int> s;
        for (const M4RTPR_Packet& p : take()) {
            s.push_back(p.sequence);
        }
        return s;
    }
    // The first number is the loss, expected minus received as an unsigned value; the second is
    // the count received.
    std::vector<uint32_t> stats()
    {
        std::vector<uint32_t> s(3);
        EXPECT_EQ(M4RTPR_getOption(r, M4RTPR_kOptionStatistics, s.data()), 0u);
        return s;
    }
};

// A packet fed after a good first one, and whether it should be handed out.
struct Shape {
    const char* name;
    Bytes packet;
    bool taken;
};

} // namespace

TEST(RtpReader, TakesOnlyPacketsWhoseHeaderFitsTheDatagram)
{
    Bytes csrc2 = rtp(2);
    // The low four bits hold the CSRC count: two entries of four bytes, inserted right behind the
    // fixed header.
    csrc2[0] |= 2;
    csrc2.insert(csrc2.begin() + 12, 8, 0xCC);
    // The payload begins with an extension header whose length is one 32-bit word, then that word,
    // then one byte of media.
    Bytes ext = rtp(2, 1000, 0x11223344, 96, {0xBE, 0xDE, 0x00, 0x01, 1, 2, 3, 4, 0xAB});
    ext[0] |= 0x10;
    Bytes lying_ext = ext;
    lying_ext[15] = 9; // nine words claimed, one there
    Bytes lying_csrc = rtp(2, 1000, 0x11223344, 96, {1, 2, 3});
    // Claims 15 CSRC entries, 60 bytes, where only three bytes follow the fixed header.
    lying_csrc[0] |= 0x0F;
    // The last byte is the padding count and includes itself, so 2 covers the final two bytes.
    // That is also why a count of 0 is refused below, and 200 exceeds the three bytes there are.
    Bytes padded = rtp(2, 1000, 0x11223344, 96, {0xAB, 0, 2});
    padded[0] |= 0x20;
    Bytes lying_pad = padded;
    lying_pad.back() = 200;
    Bytes zero_pad = padded;
    zero_pad.back() = 0;
    Bytes v1 = rtp(2);
    v1[0] = 0x40;
    Bytes twelve = rtp(2);
    twelve.pop_back();
    const Shape shapes[] = {
        {"13 bytes", rtp(2), true},
        {"12 bytes", twelve, false},
        {"version 1", v1, false},
        {"two CSRC", csrc2, true},
        {"CSRC count beyond the datagram", lying_csrc, false},
        {"extension", ext, true},
        {"extension beyond the datagram", lying_ext, false},
        {"padding", padded, true},
        {"padding beyond the payload", lying_pad, false},
        {"padding count 0", zero_pad, false},
        {"other payload type", rtp(2, 1000, 0x11223344, 97), false},
        {"other SSRC", rtp(2, 1000, 0x55667788), false},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        // A new reader for each shape: the first packet fixes payload type and SSRC, and the
        // shapes all reuse sequence 2.
        Reader reader;
        reader.feed({rtp(1), s.packet});
        std::vector<Bytes> payloads;
        const auto got = reader.take(&payloads);
        ASSERT_EQ(got.size(), s.taken ? 2u : 1u);
        if (s.taken) {
            // The payload starts after the fixed header and the CSRC list; extension and
            // padding stay in it.
            const size_t header = 12 + 4 * (s.packet[0] & 0x0F);
            // With two CSRC entries the header is 12 + 8 = 20 bytes and one payload byte remains.
            // For the extension shape it is 12, so all nine bytes after it are expected.
            EXPECT_EQ(payloads[1], Bytes(s.packet.begin() + header, s.packet.end()));
            EXPECT_EQ(got[1].header, (s.packet[0] << 8) | s.packet[1]);
            EXPECT_EQ(got[1].timestamp, 1000u);
        }
    }
}

TEST(RtpReader, OrdersCountsAndConfirmsJumps)
{
    Reader reader;
    // 5001 arrives late and twice: it must be sorted in before 5002 and handed out once.
    reader.feed({rtp(5000), rtp(5002), rtp(5001), rtp(5001)});
    EXPECT_EQ(reader.seqs(), (std::vector<int>{5000, 5001, 5002}));
    // The repeated 5001 counts as received; nothing is lost.
    EXPECT_EQ(reader.stats()[0], 0xFFFFFFFFu); // expected 3, received 4
    EXPECT_EQ(reader.stats()[1], 4u);

    // A jump of more than 3000 is refused once, then confirmed by its successor.
    reader.feed({rtp(9000), rtp(9001), rtp(9003)});
    // From 5002 to 9000 is a jump of 3998, so 9000 is dropped. 9001 follows it directly and is
    // taken, but 9000 itself does not come back.
    EXPECT_EQ(reader.seqs(), (std::vector<int>{9001, 9003}));
    const auto s = reader.stats();
    // The counts start anew at the confirmed jump: 9001 to 9003 makes three expected and two
    // received, without the earlier four.
    EXPECT_EQ(s[0], 1u); // 101..103 expected, 102 missing
    EXPECT_EQ(s[1], 2u);
}

TEST(RtpReader, FlushRejectsUntilTheThreshold)
{
    Reader reader;
    reader.feed({rtp(900)});
    ASSERT_EQ(M4RTPR_flush(reader.r), 0u);
    reader.feed({rtp(901)});
    // After a flush even the next number in sequence is refused until a threshold is set.
    EXPECT_TRUE(reader.seqs().empty());
    ASSERT_EQ(M4RTPR_setSeqThreshold(reader.r, 1000), 0u);
    // The threshold itself is accepted: 999 is dropped, 1000 is the first one taken.
    reader.feed({rtp(999), rtp(1000), rtp(1001)});
    EXPECT_EQ(reader.seqs(), (std::vector<int>{1000, 1001}));

    // A wrap of the number lets a packet below the threshold in.
    Reader wrap;
    wrap.feed({rtp(65530)});
    ASSERT_EQ(M4RTPR_flush(wrap.r), 0u);
    ASSERT_EQ(M4RTPR_setSeqThreshold(wrap.r, 1000), 0u);
    // 65530 passes as it lies above 1000. 5 is then eleven steps further on, not an old packet,
    // and is handed out behind it.
    wrap.feed({rtp(65530), rtp(5)});
    EXPECT_EQ(wrap.seqs(), (std::vector<int>{65530, 5}));

    // Dropping up to a number.
    Reader upto;
    upto.feed({rtp(10), rtp(11), rtp(12)});
    // The number given is kept: 10 and 11 are dropped and 12 is the next packet.
    ASSERT_EQ(M4RTPR_NextPacketUpToSeq(upto.r, 12), 0u);
    EXPECT_EQ(upto.seqs(), std::vector<int>{12});
}

TEST(RtpReader, FillHysteresisDiscardsUntilTheConsumerCatchesUp)
{
    Reader reader;
    // The constructor has already started its reader, while the options below are set between open
    // and start. The destructor closes the reader opened here instead.
    ASSERT_EQ(M4RTPR_close(reader.r), 0u);
    M4STACK_NetAddress local = loopback(0);
    ASSERT_EQ(M4RTPR_open(&reader.r, &local, &posix_net(), 8000), 0u);
    // 4000 bytes of 200-byte blocks; storing stops above half and resumes at a fifth.
    M4OSA_UInt32 size = 4000, largest = 172;
    // Of 4000 bytes, the limits are 2000 and 800. The largest packet of 172 bytes is the 12-byte
    // header plus the 160 bytes of payload used below.
    double high = 0.5, low = 0.2;
    ASSERT_EQ(M4RTPR_setOption(reader.r, M4RTPR_kOptionBufferSize, &size), 0u);
    ASSERT_EQ(M4RTPR_setOption(reader.r, M4RTPR_kOptionLargestPacket, &largest), 0u);
    ASSERT_EQ(M4RTPR_setOption(reader.r, M4RTPR_kOptionHighFactor, &high), 0u);
    ASSERT_EQ(M4RTPR_setOption(reader.r, M4RTPR_kOptionLowFactor, &low), 0u);
    ASSERT_EQ(M4RTPR_start(reader.r), 0u);
    M4STACK_SocketHandler* h = nullptr;
    ASSERT_EQ(M4RTPR_getOption(reader.r, M4RTPR_kOptionRtpHandler, &h), 0u);
    // The new reader has another port, so the sender must be pointed at it.
    reader.to.sin_port = htons(posix_net_port(h->socket));
    // The payload is filled with the low byte of the sequence number, so a block that was mixed up
    // or overwritten shows when it is taken.
    auto packet = [](uint16_t s) { return rtp(s, 1000, 0x11223344, 96, Bytes(160, uint8_t(s))); };
    // Takes at most n packets and stops early when the reader has no more, so 100 below means all.
    auto take = [&](int n) {
        std::vector<int> got;
        M4RTPR_Packet p{};
        while (n-- > 0 && M4RTPR_nextRTPpacket(reader.r, &p) == 0) {
            EXPECT_EQ(p.length, 160u);
            EXPECT_EQ(p.payload[159], p.sequence & 0xFF);
            got.push_back(p.sequence);
            EXPECT_EQ(M4RTPR_freeRTPpacket(reader.r), 0u);
        }
        return got;
    };

    // Ten blocks make exactly 2000 bytes, which is not yet above half, so the eleventh is still
    // stored and only then does storing stop.
    for (uint16_t s = 1; s <= 13; s++) {
        reader.feed({packet(s)}); // 11 stored (2200 bytes), 12 and 13 discarded
    }
    EXPECT_EQ(take(3), (std::vector<int>{1, 2, 3}));
    reader.feed({packet(14)}); // 1600 bytes: still above a fifth
    // 14 is missing too: three freed blocks left 1600 bytes, and storing does not resume before
    // the fill is down to 800. Now the buffer is empty, so 15 gets in.
    EXPECT_EQ(take(100), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11}));
    reader.feed({packet(15)});
    EXPECT_EQ(take(100), std::vector<int>{15});
}

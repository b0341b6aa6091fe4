// The H.223 multiplexer and the control channel: MUX-PDUs checked by a de-framer written here
// from the recommendation (flags, Golay-protected level 2 header, multiplex table), streams
// between two multiplexers at every level, and SRP/NSRP/WNSRP over a link that loses frames.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <random>

#include "control_channel.h"
#include "h223_deframe.h"
#include "h223_mux.h"

namespace h324m {
namespace {

// Exercises the multiplexer and the control channel purely in memory, with no device and no real
// clock. The multiplexer tests set up channels and table entries, queue SDUs with send_sdu, pull
// fixed slices with produce, and hand them either to the de-framer or to a second multiplexer's
// receive, whose handler records what arrives. Channels and entries are set before the SDUs that
// use them, and both ends get the same numbers. The control channel tests join two endpoints
// through queues, and their time moves only when ticks are passed in.
MuxEntry single(int lcn)
{
    MuxElement e;
    e.lcn = lcn;
    // Zero means that the element runs until the closing flag, so a MUX-PDU sent on this entry
    // carries one channel only.
    e.repeat = 0;
    return {e};
}

TEST(H223Mux, Level2StreamFramesAsTheRecommendationSays)
{
    H223Mux mux(2);
    mux.set_tx_channel(1, {AlType::Al2WithSeq, false, 0});
    mux.set_tx_channel(2, {AlType::Al3, true, 1});
    mux.set_tx_entry(1, single(1));
    mux.set_tx_entry(2, single(2));
    // The video octets count up modulo 256, so a lost or shifted octet shows at a known index.
    std::vector<uint8_t> audio(31, 0xa5), video(400);
    for (size_t i = 0; i < video.size(); ++i)
        video[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(mux.send_sdu(1, audio));
    ASSERT_TRUE(mux.send_sdu(2, video));
    // Channel 3 has neither a configuration nor an entry here, so the SDU has to be refused at
    // once rather than queued.
    ASSERT_FALSE(mux.send_sdu(3, audio)) << "no table entry for channel 3";
    // Six slices give 960 octets, enough for the 33 + 403 octets of AL-PDUs with their flags and
    // headers; stuffing fills the rest.
    std::vector<uint8_t> stream(160 * 6);
    for (size_t k = 0; k < 6; ++k)
        mux.produce(stream.data() + 160 * k, 160);

    auto pdus = deframe_level2(stream);
    std::map<int, std::vector<uint8_t>> by_mc;
    int video_pdus = 0;
    bool marker_after_video = false;
    for (size_t k = 0; k < pdus.size(); ++k) {
        // Entries 1 and 2 hold one channel each, so joining the payloads of a multiplex code in
        // stream order rebuilds that channel's AL-PDU.
        by_mc[pdus[k].mc].insert(
            by_mc[pdus[k].mc].end(), pdus[k].payload.begin(), pdus[k].payload.end());
        if (pdus[k].mc == 2)
            ++video_pdus;
        // The marker sits on the flag that follows the MUX-PDU it describes, so it is read from
        // element k and credited to element k - 1.
        if (k > 0 && pdus[k - 1].mc == 2 && pdus[k].pm_of_previous)
            marker_after_video = true;
    }
    // Audio: sequence number 0, the SDU, then the CRC-8.
    ASSERT_EQ(by_mc[1].size(), 33u);
    EXPECT_EQ(by_mc[1][0], 0);
    EXPECT_EQ(by_mc[1][1], 0xa5);
    // Video: one control octet, the SDU, a CRC-16 (the X.25 frame check: its residue holds).
    ASSERT_EQ(by_mc[2].size(), 403u);
    EXPECT_EQ(by_mc[2][0], 0);
    EXPECT_EQ(by_mc[2][1], 0);
    // The control octet shifts the SDU by one, so index 400 holds video[399], which is 399 - 256 =
    // 143.
    EXPECT_EQ(by_mc[2][400], 399 & 0xff);
    // Two payloads of at most 160 octets carry 320, less than the 403 needed, so at least three
    // MUX-PDUs are required.
    EXPECT_GE(video_pdus, 3) << "400 octets do not fit one MUX-PDU of 160";
    EXPECT_TRUE(marker_after_video) << "the end of the segmentable AL-PDU is marked";
    for (auto& [mc, bytes] : by_mc)
        EXPECT_TRUE(mc == 0 || mc == 1 || mc == 2) << mc;
}

TEST(H223Mux, ChecksumsMatchTheirReferences)
{
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32_srp(text), static_cast<uint32_t>(crc32(0, text, sizeof text)));
    EXPECT_EQ(crc16_al3(text), 0x906e); // the X.25 frame check sequence
    EXPECT_EQ(hec3(0), 0);
    for (uint16_t info : {0x000, 0x123, 0xfff, 0x5a5, 0x801}) {
        uint32_t w = golay_encode(info);
        // The lowest bit of the 24-bit word is overall parity; shifting it out leaves the 23-bit
        // code word that the polynomial divides.
        EXPECT_EQ(golay_remainder(w >> 1), 0u);
        EXPECT_EQ(w >> 12, info) << "systematic: the information bits lead";
        // Seeding with the information word makes the error patterns the same on every run.
        std::mt19937 rng(info);
        for (int errors = 1; errors <= 3; ++errors) {
            for (int trial = 0; trial < 50; ++trial) {
                uint32_t e = 0;
                // Setting a bit that is already set adds nothing, so the loop goes on until
                // exactly the wanted number of distinct bits, parity bit included, is in error.
                while (__builtin_popcount(e) < errors)
                    e |= 1u << (rng() % 24);
                uint16_t got = 0;
                ASSERT_TRUE(golay_decode(w ^ e, got));
                EXPECT_EQ(got, info);
            }
        }
        uint16_t got;
        // Code words differ in at least eight bits, so a word with four errors is no closer to
        // another code word than to its own and cannot be corrected, only refused.
        EXPECT_FALSE(golay_decode(w ^ 0xf, got)) << "four errors are detected";
    }
}

struct Received {
    int lcn;
    std::vector<uint8_t> sdu;
    bool ok;
};

// The parameter is the multiplexer level, used for both ends.
class MuxPair : public ::testing::TestWithParam<int> { };

TEST_P(MuxPair, SdusCrossAtEveryLevelInOrder)
{
    int level = GetParam();
    H223Mux a(level), b(level);
    std::vector<Received> got;
    b.set_sdu_handler([&](int lcn, std::span<const uint8_t> sdu, bool ok, int) {
        got.push_back({lcn, std::vector<uint8_t>(sdu.begin(), sdu.end()), ok});
    });
    const ChannelConfig audio{AlType::Al2WithSeq, false, 0}, video{AlType::Al3, true, 2};
    a.set_tx_channel(1, audio);
    a.set_tx_channel(2, video);
    // The multiplex code in the header picks the receiver's entry, so codes 3 and 5 must describe
    // the same channels on both sides.
    a.set_tx_entry(3, single(1));
    a.set_tx_entry(5, single(2));
    b.set_rx_channel(1, audio);
    b.set_rx_channel(2, video);
    b.set_rx_entry(3, single(1));
    b.set_rx_entry(5, single(2));

    std::vector<std::pair<int, std::vector<uint8_t>>> sent;
    std::mt19937 rng(level);
    uint8_t slice[160];
    for (int round = 0; round < 40; ++round) {
        if (round % 2 == 0) {
            // Sizes run from 1 to 600, so some SDUs fit one slice and others span several, and
            // none is empty.
            std::vector<uint8_t> v(1 + rng() % 600);
            for (auto& x : v) {
                x = static_cast<uint8_t>(rng());
                // Level 1 has no transparency: payload that looks like a flag splits the
                // MUX-PDU (and the adaptation layer's CRC catches it). Keep flags out.
                if (level == 1 && (x == 0xe1 || x == 0x1e))
                    x = 0x55;
            }
            if (round % 4 == 0)
                v.assign(v.size(), 0xff); // runs of ones exercise level 0 transparency
            ASSERT_TRUE(a.send_sdu(2, v));
            sent.push_back({2, v});
        }
        std::vector<uint8_t> s(32, static_cast<uint8_t>(round));
        ASSERT_TRUE(a.send_sdu(1, s));
        sent.push_back({1, s});
        // One slice is moved in each round while more may be queued, so a backlog builds up and
        // AL-PDUs are split across calls.
        a.produce(slice, sizeof slice);
        b.receive(slice);
    }
    // No SDUs are added here; the 16000 octets drain the backlog, so the last ones sent can be
    // compared too.
    for (int k = 0; k < 100; ++k) {
        a.produce(slice, sizeof slice);
        b.receive(slice);
    }
    EXPECT_EQ(b.synchronized_level(), level);
    std::map<int, std::vector<std::vector<uint8_t>>> want, have;
    for (auto& [lcn, v] : sent)
        want[lcn].push_back(v);
    for (auto& r : got) {
        // Only the AL-PDU cut by the moment of synchronisation may arrive damaged.
        if (!r.ok && have[r.lcn].empty())
            continue;
        EXPECT_TRUE(r.ok) << "channel " << r.lcn << " size " << r.sdu.size();
        have[r.lcn].push_back(r.sdu);
    }
    // The first SDUs may pass before the receiver has synchronised; the rest arrive whole,
    // in order.
    for (int lcn : {1, 2}) {
        // Without this check, an empty list would pass the comparison below.
        ASSERT_FALSE(have[lcn].empty()) << lcn;
        auto& w = want[lcn];
        auto& h = have[lcn];
        // This has to stop the test before the comparison, because a longer list would move the
        // iterator to before the start of w.
        ASSERT_LE(h.size(), w.size());
        EXPECT_GE(h.size() + 3, w.size());
        // Losses are accepted only at the start, so the received list must equal the tail of the
        // sent one: with 40 sent and 38 received, sent items 2 to 39 are compared.
        EXPECT_TRUE(std::equal(h.begin(), h.end(), w.end() - static_cast<long>(h.size())))
            << "channel " << lcn;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, MuxPair, ::testing::Values(0, 1, 2));

TEST(H223Mux, ReceiverFollowsTheRemotesLowerLevel)
{
    H223Mux a(1), b(2);
    uint8_t slice[160];
    for (int k = 0; k < 10; ++k) {
        // Nothing is queued, so the receiver has to find the level from stuffing alone.
        a.produce(slice, sizeof slice);
        b.receive(slice);
    }
    EXPECT_EQ(b.synchronized_level(), 1);
    H223Mux c(2), d(2);
    for (int k = 0; k < 10; ++k) {
        c.produce(slice, sizeof slice);
        d.receive(slice);
    }
    EXPECT_EQ(d.synchronized_level(), 2) << "level 2 stuffing is not taken for level 1";
}

TEST(H223Mux, TableWithNestedListsSpreadsPayloadOverChannels)
{
    // Entry 4: { {channel 1 x2, channel 2 x3} x2, channel 3 until the closing flag }.
    MuxElement one, two, three, sub;
    one.lcn = 1;
    one.repeat = 2;
    two.lcn = 2;
    two.repeat = 3;
    three.lcn = 3;
    three.repeat = 0;
    sub.sub = {one, two};
    sub.repeat = 2;
    H223Mux rx(2);
    std::map<int, std::vector<uint8_t>> got;
    rx.set_sdu_handler([&](int lcn, std::span<const uint8_t> sdu, bool, int) {
        got[lcn].assign(sdu.begin(), sdu.end());
    });
    for (int lcn : {1, 2, 3})
        rx.set_rx_channel(lcn, {AlType::Al1, false, 0});
    // The nested list takes 2 x (2 + 3) = 10 octets, which leaves the last 4 of the 14-octet
    // payload to channel 3.
    rx.set_rx_entry(4, {sub, three});
    // The stream, built by hand: stuffing to synchronise, then one MUX-PDU on entry 4.
    std::vector<uint8_t> s;
    auto pdu = [&](int mc, std::vector<uint8_t> payload) {
        s.push_back(0xe1);
        s.push_back(0x4d);
        // The 12 information bits are the multiplex code over an 8-bit length, 0x40e for entry 4
        // with 14 octets, so a payload may not exceed 255 octets.
        uint32_t h = golay_encode(static_cast<uint16_t>(mc << 8 | payload.size()));
        s.push_back(static_cast<uint8_t>(h >> 16));
        s.push_back(static_cast<uint8_t>(h >> 8));
        s.push_back(static_cast<uint8_t>(h));
        s.insert(s.end(), payload.begin(), payload.end());
    };
    for (int k = 0; k < 4; ++k)
        pdu(0, {});
    pdu(4, {1, 1, 2, 2, 2, 1, 1, 2, 2, 2, 3, 3, 3, 3});
    // The flag of this empty MUX-PDU closes the one on entry 4.
    pdu(0, {});
    rx.receive(s);
    EXPECT_EQ(got[1], std::vector<uint8_t>(4, 1));
    EXPECT_EQ(got[2], std::vector<uint8_t>(6, 2));
    EXPECT_EQ(got[3], std::vector<uint8_t>(4, 3));
}

TEST(H223Mux, CorruptedAlPdusAreFlaggedNotDeliveredAsGood)
{
    H223Mux a(2), b(2);
    const ChannelConfig audio{AlType::Al2WithSeq, false, 0};
    a.set_tx_channel(1, audio);
    a.set_tx_entry(1, single(1));
    b.set_rx_channel(1, audio);
    b.set_rx_entry(1, single(1));
    int good = 0, bad = 0;
    b.set_sdu_handler([&](int, std::span<const uint8_t>, bool ok, int) { ok ? ++good : ++bad; });
    uint8_t slice[160];
    // The receiver synchronises on stuffing first, so the damaged SDU is not lost for want of
    // synchronisation.
    for (int k = 0; k < 5; ++k) {
        a.produce(slice, sizeof slice);
        b.receive(slice);
    }
    std::vector<uint8_t> s(20, 7);
    ASSERT_TRUE(a.send_sdu(1, s));
    a.produce(slice, sizeof slice);
    // With the MUX-PDU at the start of the slice, octets 0 to 4 are flag and header and 5 is the
    // sequence number, so octet 12 is SDU octet 6 and turns from 0x07 into 0x17.
    slice[12] ^= 0x10; // inside the payload (header and flag stay intact)
    b.receive(slice);
    a.produce(slice, sizeof slice);
    b.receive(slice);
    EXPECT_EQ(good, 0);
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(b.rx_counters().crc_errors, 1u);
}

// Two control channels joined by a link that drops what the test says.
struct ControlLink {
    std::vector<std::vector<uint8_t>> to_b, to_a;
    std::vector<std::vector<uint8_t>> at_a, at_b;
    // The callbacks read this through the link on each frame, so a test can replace it after
    // construction; it applies to both directions, acknowledgements included.
    std::function<bool(const std::vector<uint8_t>&)> drop
        = [](const std::vector<uint8_t>&) { return false; };
    // The endpoints come after the queues and the drop rule because members are built in this
    // order and the callbacks use them. The callbacks also hold the link's address, so a link must
    // stay where it was built.
    ControlChannel a, b;
    ControlLink(ControlChannel::Config ca, ControlChannel::Config cb)
        : a(
            ca,
            [this](std::vector<uint8_t> f) {
                if (!drop(f))
                    to_b.push_back(std::move(f));
            },
            [this](std::vector<uint8_t> m) { at_a.push_back(std::move(m)); }),
          b(
              cb,
              [this](std::vector<uint8_t> f) {
                  if (!drop(f))
                      to_a.push_back(std::move(f));
              },
              [this](std::vector<uint8_t> m) { at_b.push_back(std::move(m)); })
    { }
    void run(int64_t from, int64_t to, int64_t step)
    {
        for (int64_t t = from; t <= to; t += step) {
            a.tick(t);
            b.tick(t);
            // Replies cross within the same tick, for up to four exchanges; whatever remains waits
            // for the next tick.
            for (int k = 0; k < 4 && (!to_a.empty() || !to_b.empty()); ++k) {
                // The queue is emptied before delivery, so frames sent from inside on_frame never
                // join the vector being walked.
                auto fb = std::move(to_b);
                to_b.clear();
                for (auto& f : fb)
                    b.on_frame(f);
                auto fa = std::move(to_a);
                to_a.clear();
                for (auto& f : fa)
                    a.on_frame(f);
            }
        }
    }
};

TEST(ControlChannel, LostFramesAreRepeatedAndDeliveredOnceInOrder)
{
    for (bool wnsrp : {false, true}) {
        SCOPED_TRACE(wnsrp ? "WNSRP" : "NSRP");
        ControlChannel::Config c;
        c.wnsrp = wnsrp;
        ControlLink link(c, c);
        std::mt19937 rng(7);
        // About a third of the frames vanish in either direction, so both messages and their
        // acknowledgements get lost.
        link.drop = [&](const std::vector<uint8_t>&) { return rng() % 3 == 0; };
        std::vector<std::vector<uint8_t>> sent;
        for (int i = 0; i < 12; ++i) {
            std::vector<uint8_t> m(static_cast<size_t>(1 + i * 50), static_cast<uint8_t>(i));
            link.a.send(m);
            sent.push_back(m);
        }
        link.run(0, 60000, 50);
        // Comparing whole lists catches a missing, repeated, damaged or reordered message at once.
        EXPECT_EQ(link.at_b, sent);
        // Shows that the losses really forced repetitions; otherwise the test would prove little.
        EXPECT_GT(link.a.retransmissions(), 0u);
        EXPECT_FALSE(link.a.failed());
        EXPECT_EQ(link.a.outstanding(), 0u);
        EXPECT_EQ(link.a.using_wnsrp(), wnsrp);
    }
}

TEST(ControlChannel, WindowedSenderFallsBackForAPeerWithoutIt)
{
    ControlChannel::Config with, without;
    with.wnsrp = true;
    ControlLink link(with, without);
    link.a.send(std::vector<uint8_t>{1, 2, 3});
    link.a.send(std::vector<uint8_t>{4});
    link.run(0, 20000, 100);
    ASSERT_EQ(link.at_b.size(), 2u);
    // Only the sender offers WNSRP, so it must deliver both messages and end up without it.
    EXPECT_FALSE(link.a.using_wnsrp());
    EXPECT_FALSE(link.a.failed());
}

TEST(ControlChannel, AFrameNeverAnsweredFailsTheLinkAfterItsRepetitions)
{
    ControlChannel::Config c;
    c.n400 = 5;
    c.srp_timer_ms = 100;
    ControlLink link(c, c);
    link.drop = [](const std::vector<uint8_t>&) { return true; };
    link.a.send(std::vector<uint8_t>{9});
    // With a first transmission at 0 and 100 ms between repetitions, the fifth is not due before
    // 500, so the link must still be up at 450.
    link.run(0, 450, 50);
    EXPECT_FALSE(link.a.failed());
    link.run(500, 2000, 50);
    EXPECT_TRUE(link.a.failed());
    // n400 counts repetitions only; the first transmission is not among the five.
    EXPECT_EQ(link.a.retransmissions(), 5u);
}

} // namespace
} // namespace h324m

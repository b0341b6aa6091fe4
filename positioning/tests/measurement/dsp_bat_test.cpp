// The BAT object on the chip link with hand-built block reports and energy vectors: the loop
// program it sends (against values worked out by hand from the loop bandwidths), the
// assembly of five 200-ms reports into a block (and the drop of a block that lost a report),
// the power reference, the bit-alignment test, the timeouts, and the measurement step (lock
// tests, data bits, corrections and the delivered measurement).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "TpDspBat.h"
#include "TpMeAidParams.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "dsp_bench.h"
#include "link_fixture.h"

namespace {

struct AidStandIn : TpMeMeasAidFilter {
    TpMeAidParams aid;
    TpMeClkRateStatus rate;
    std::vector<TpMeSigMeas> live;
    std::vector<std::pair<TpMeDataBits, TpMeDataBits>> bits;
    std::vector<TpUtlSet> requests;
    int estimates = 0;
    bool forcedOk = true;
    AidStandIn() : TpMeMeasAidFilter(nullptr, 0, 0) { }
    int GetMeAcqWindow(uint16_t, TpMeAidParams* out, double, const TpUtlSet& request) override
    {
        requests.push_back(request);
        if (request.IsSet(0) && !forcedOk)
            return 0;
        *out = aid;
        return 1;
    }
    const TpMeClkRateStatus& GetClkRateStatus() override { return rate; }
    void SetDSPMeas(const TpMeSigMeas& m) override { live.push_back(m); }
    void SetChannelMeas(uint8_t, uint8_t, uint16_t, const TpMeAidParams*, bool) override { }
    void SetDataBits(const TpMeDataBits& f, const TpMeDataBits& p) override
    {
        bits.emplace_back(f, p);
    }
    bool EstimateFromDoppler(uint16_t, float, float, float) override
    {
        ++estimates;
        return true;
    }
    void SetSigMeasTime(uint16_t, uint32_t, double) override { }
};

struct Services : TpMeSrchObjServices {
    bool firstFix = false;
    bool HasFirstFix() const override { return firstFix; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return false; }
    void ResetGroupCounter() override { }
    uint32_t GetTargetTimeLms() const override { return 5000; }
    void SetChanTime(const TpMeSigMeas&) override { }
};

std::vector<Sent> ParseFrames(const std::vector<uint8_t>& b)
{
    std::vector<Sent> out;
    size_t i = 0;
    while (i + 8 <= b.size()) {
        if (b[i] != 0xFE || b[i + 2] != 0xFD) {
            ++i;
            continue;
        }
        const size_t words = static_cast<size_t>(b[i + 1]) + 1;
        if (i + 8 + 4 * words > b.size())
            break;
        Sent s{b[i + 3], b[i + 4], {}};
        for (size_t w = 0; w < words; ++w) {
            const uint8_t* p = &b[i + 6 + 4 * w];
            s.words.push_back(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24));
        }
        out.push_back(s);
        i += 8 + 4 * words;
    }
    return out;
}

// An F16 half-word carrying a small value exactly.
uint32_t F16(uint32_t v) { return (v << 5) | 21; }

// A 200-ms block report as the chip sends it.
struct Report {
    uint8_t number = 1;
    uint32_t hsClk = 0;
    uint32_t chanTime = 0;
    int16_t phase = 0; // cycles per coherent interval x 2^16
    uint8_t blkExp = 16;
    uint8_t pwrScale = 0;
    uint8_t pwr = 50;
    uint8_t amp = 100;
    uint8_t errA = 0;
    uint8_t errB = 0;
    bool fllRate = false;
    uint16_t carrRateRaw = 0;
    uint16_t fllRateRaw = 0;
    uint16_t carrPhase = 0;
    uint16_t fllPhase = 0;
    bool cv2 = false;
    bool powers = false; // two words of correlator powers, all zero
    uint32_t cv2Top = 300;
    uint32_t cvPeakAt = 3; // index of the vector's peak (values 100 .. 400)
    uint32_t cvExp = 21;   // shift field of the vector's values (21: the value itself)
    uint8_t streams = 0;   // bit s - 1: stream s present
    uint32_t streamBits[5] = {};
    uint32_t streamWords = 1;
    bool phaseReset = false;

    std::vector<uint32_t> Words(uint8_t m3Dlys) const
    {
        std::vector<uint32_t> w(5, 0);
        w[0] = hsClk;
        w[1] = chanTime;
        w[2] = static_cast<uint16_t>(phase) | (uint32_t(blkExp & 0x1F) << 16)
            | (uint32_t((m3Dlys - 1) / 2) << 21) | (uint32_t(fllRate) << 23)
            | (uint32_t(pwrScale & 7) << 24) | (uint32_t(streams & 8) << 25)
            | (uint32_t(streams & 4) << 27) | (uint32_t(streams & 2) << 29)
            | (uint32_t(streams & 1) << 31);
        w[3] = pwr | (uint32_t(amp) << 8) | (uint32_t(errA & 0x7F) << 16) | (uint32_t(powers) << 23)
            | (uint32_t(errB & 0x7F) << 24) | (uint32_t(cv2) << 31);
        w[4] = carrPhase | (uint32_t(fllPhase) << 16);
        if (fllRate)
            w.push_back(carrRateRaw | (uint32_t(fllRateRaw) << 16));
        auto vector = [&](uint32_t top) {
            uint32_t v[8] = {};
            for (uint32_t k = 0; k < 7; ++k) {
                const uint32_t d = k > cvPeakAt ? k - cvPeakAt : cvPeakAt - k;
                v[k] = d > 3 ? 40 : top - 100 * d;
            }
            for (uint32_t k = 0; k < 8; k += 2)
                w.push_back(((v[k] << 5) | cvExp) | (((v[k + 1] << 5) | cvExp) << 16));
        };
        vector(400);
        if (cv2)
            vector(cv2Top);
        if (powers) {
            w.push_back(0);
            w.push_back(0);
        }
        for (int s = 4; s >= 1; --s)
            if (streams & (1u << (s - 1)))
                for (uint32_t k = 0; k < streamWords; ++k)
                    w.push_back(k + 1 == streamWords ? streamBits[s] : 0);
        w.push_back(number | (uint32_t(phaseReset) << 4));
        return w;
    }
};

struct BatFixture : ::testing::Test {
    LinkFixture link;
    AidStandIn filter;
    Services services;
    RecordingReceiver soQueue{26};
    uint8_t seq = 0;
    uint32_t clock = 16368000; // high-speed clock of the trigger: 1 s
    uint8_t m3Dlys = 5;

    void SetUp() override
    {
        SetRadioPlan(link.cfg);
        link.LinkUp();
        EXPECT_TRUE(link.events.RegisterSrchObj(2, &soQueue));
        filter.aid.dop = 1.2e-6;
        filter.aid.codeTime = 12.0137;
    }
    std::vector<int> SoSignals()
    {
        std::vector<int> sigs;
        TpHsmEvent e;
        while (!soQueue.Queue().IsEmpty()) {
            soQueue.Queue().Get(&e);
            sigs.push_back(e.sig);
        }
        return sigs;
    }
    std::vector<Sent> TakeSent()
    {
        std::vector<Sent> s = ParseFrames(link.chip.bytes);
        link.chip.bytes.clear();
        return s;
    }
    static const Sent* Find(const std::vector<Sent>& s, uint8_t id)
    {
        for (const Sent& x : s)
            if (x.id == id)
                return &x;
        return nullptr;
    }
    // Responses of channel 5.
    void Respond(uint8_t id, const std::vector<uint32_t>& words)
    {
        link.Feed(LinkFixture::Frame(0x66, id, seq++, words));
    }
    uint32_t trigFlags = 0; // word 1 of the trigger: bit 19 zoom, bit 28 centred delays
    void Trigger() { Respond(0x06, {clock, (uint32_t(m3Dlys) << 24) | trigFlags, 0, 0}); }
    void Send(Report r)
    {
        clock += 3273600; // 200 ms
        r.hsClk = clock;
        Respond(0x0E, r.Words(m3Dlys));
    }
    // Five reports of one block.
    void Block(Report r)
    {
        for (uint8_t n = 1; n <= 5; ++n) {
            r.number = n;
            Send(r);
        }
    }
};

TEST(BatTables, ShiftSaturate)
{
    struct Case {
        uint32_t value;
        int32_t shift;
        uint32_t out;
    };
    const Case cases[] = {{0xFF, 0, 0xFF}, {0xFF, 8, 0xFF00}, {0xFF, 24, 0xFF000000u},
        {0xFF, 25, 0xFFFFFFFFu}, {1, 31, 0x80000000u}, {2, 31, 0xFFFFFFFFu}, {1, 32, 0xFFFFFFFFu},
        {0, 40, 0xFFFFFFFFu}, {0xFF, -4, 0xF}, {0x80000000u, -31, 1}, {0xFFFFFFFFu, -32, 0},
        {0xFFFFFFFFu, -40, 0}, {0, 5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(TpDspBat::ShiftSaturate(c.value, c.shift), c.out) << c.value << " " << c.shift;
}

// The loop program's noise thresholds are square roots of noise sums that pass 2^16 at the
// usual thresholds: the root's fixed-point input saturates as the ARM's float conversion does.
TEST(BatTables, NoiseRootSaturatesItsInput)
{
    struct Case {
        float x, root;
    };
    const Case cases[] = {{4.0f, 2.0f}, {2.0f, 1.4142f}, {10000.0f, 100.0f}, {65535.0f, 255.998f},
        {73113.0f, 256.0f}, {1e6f, 256.0f}, {1e30f, 256.0f}, {-1.0f, 0.0f}, {1e-6f, 0.0f},
        {std::nanf(""), 0.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(TpDspBase::FastSqrt(c.x), c.root, 0.01f) << c.x;
}

// The correlator powers of a block report: a scale (F16) times 1 + a 12-bit float per power;
// a large scale saturates each power instead of wrapping it.
TEST(BatTables, CorrelatorPowersSaturate)
{
    struct Case {
        uint32_t a, b;
        uint32_t p1, p4; // first and last power
    };
    const Case cases[] = {
        {F16(1000), 0, 1500, 1500},              // 1 + 0.5 at exponent 0
        {F16(1000) | (1u << 28), 0, 1250, 1500}, // exponent 1 on the first: 1 + 0.25
        {F16(1000) | (8u << 28), 0, 500, 1500},  // negative: 1 - 0.5
        {0xFFE0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},   // scale 0xFFE00000 x 1.5
        {0xFFE0 | (8u << 28), 0xFF000000u, 8384512, 0xFFFFFFFFu}, // 1 - 0.998 = 2^-9
    };
    for (const Case& c : cases) {
        TpMeRspPckt rsp;
        const uint32_t words[2] = {c.a, c.b};
        rsp.Set(0x210E, 2, 5, words);
        uint32_t p[4] = {};
        uint32_t count = 0;
        TpMeRspTrk::GetCorrPowers(rsp, 0, &p[0], &p[1], &p[2], &p[3], &count);
        EXPECT_EQ(p[0], c.p1) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(p[3], c.p4) << std::hex << c.a << " " << c.b;
    }
}

TEST(BatTables, ClassifyMeasQuality)
{
    struct Case {
        float ss, fit, offset;
        uint8_t cls;
    };
    const Case cases[]
        = {{-126.0f, 900.0f, 5.0f, 1}, {-130.0f, 50.0f, 0.0f, 1}, {-130.0f, 100.0f, 0.5f, 1},
            {-130.0f, 101.0f, 0.5f, 2}, {-130.0f, 200.0f, -1.9f, 2}, {-130.0f, 201.0f, 0.0f, 3},
            {-130.0f, 10.0f, 1.0f, 3}, {-130.0f, 10.0f, -2.0f, 3}, {-145.0f, 10.0f, 0.99f, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(TpDspBat::ClassifyMeasQuality(c.ss, c.fit, c.offset), c.cls)
            << c.ss << " " << c.fit << " " << c.offset;
}

TEST_F(BatFixture, StartProgramsTheBlockTrackingLoops)
{
    link.chip.bytes.clear();
    TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    EXPECT_STREQ(bat.StateName(), "BatRunning");
    EXPECT_EQ(bat.GetAlgo(), 24u);
    EXPECT_EQ(link.events.GetChannel(5), &bat);
    const std::vector<Sent> sent = TakeSent();
    std::vector<int> ids;
    for (const Sent& s : sent)
        ids.push_back(s.id);
    // Loop reset, channel program (register block 0), loop program, loop enable, timed start.
    EXPECT_EQ(ids, (std::vector<int>{52, 0, 12, 17, 29}));
    EXPECT_EQ(sent[0].words, (std::vector<uint32_t>{0, 0}));
    const Sent& loops = sent[2];
    ASSERT_EQ(loops.words.size(), 9u);
    // PLL 9 Hz, 1 ms: x = 0.0108 -> k1 = 1416, k2 = 15, k3 = 3. FLL 3 Hz: y = 0.00567 ->
    // f1 = 2676, f2 = 5 x 2^21 y^2 / pi = 107.
    EXPECT_EQ(loops.words[4], 1416u | (15u << 16));
    EXPECT_EQ(loops.words[8] >> 16, 3u);
    EXPECT_EQ(loops.words[5], 2676u | (107u << 16));
    // Word 0: bits per symbol 20, 200 coherent intervals per block, mode fields 0, 1.
    EXPECT_EQ(loops.words[0] & 0x1F, 20u);
    EXPECT_EQ((loops.words[0] >> 16) & 0xFFF, 200u);
    EXPECT_EQ((loops.words[0] >> 28) & 3, 1u);
    EXPECT_EQ((loops.words[0] >> 30) & 3, 0u);
    // Word 1: pull-in 30 Hz at 1 ms = 0.03 x 2^25, ten-step field, command-46 bytes 0 and 1.
    EXPECT_EQ(loops.words[1] & 0x1FFFFFF, 1006632u);
    EXPECT_EQ((loops.words[1] >> 27) & 0x1F, 9u);
    EXPECT_EQ((loops.words[1] >> 25) & 3, 2u);
    EXPECT_EQ(loops.words[2], 1248u | (352u << 16)) << "front end type 0";
    EXPECT_EQ(loops.words[3], 0xA85u) << "bit-aligned pattern of a 1-ms GPS loop";
    // Last word: options E, B, D, C set, A clear, gain 5 and 5.
    const uint32_t last = loops.words[8];
    EXPECT_EQ((last >> 15) & 1, 1u);
    EXPECT_EQ((last >> 7) & 1, 1u);
    EXPECT_EQ((last >> 14) & 1, 1u);
    EXPECT_EQ((last >> 6) & 1, 1u);
    EXPECT_EQ((last >> 5) & 1, 0u);
    EXPECT_EQ((last >> 8) & 0x1F, 5u);
    EXPECT_EQ(last & 0x1F, 5u);
    EXPECT_NE(loops.words[6], 0u) << "noise thresholds";
    EXPECT_EQ(sent[3].words, std::vector<uint32_t>{0x110011});
    // Start at the aid's code time (12013.7 ms), mode field 2.
    EXPECT_EQ(sent[4].words[0], 12013u);
    EXPECT_EQ(sent[4].words[1] >> 29, 2u);
    EXPECT_NEAR((sent[4].words[1] & 0x3FFFF) / 262144.0, 0.7, 1e-4);
    // The epoch counter reset goes out as a data-bit pair.
    ASSERT_EQ(filter.bits.size(), 1u);
    EXPECT_TRUE(filter.bits[0].first.flags.IsSet(TP_DATABITS_FLL));
    EXPECT_TRUE(filter.bits[0].first.flags.IsSet(TP_DATABITS_EPOCH_RESET));
    EXPECT_FALSE(filter.bits[0].second.flags.IsSet(TP_DATABITS_FLL));
    EXPECT_TRUE(filter.bits[0].second.flags.IsSet(TP_DATABITS_EPOCH_RESET));
}

TEST_F(BatFixture, GlonassStartSendsTheFrequencyNumber)
{
    link.cfg.m_ulRfType = 2;
    link.chip.bytes.clear();
    TpDspBat bat(60, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    const std::vector<Sent> sent = TakeSent();
    std::vector<int> ids;
    for (const Sent& s : sent)
        ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<int>{52, 0, 55, 12, 17, 29}));
    EXPECT_EQ(sent[2].words[0] & 0xFF, 1u) << "svid 60 is frequency number 1";
    EXPECT_EQ(sent[3].words[0] & 0x1F, 10u) << "10-ms GLONASS symbols";
    EXPECT_EQ(sent[3].words[2], 832u | (512u << 16)) << "front end type 2";
}

TEST_F(BatFixture, FiveReportsMakeABlockAndALostReportDropsIt)
{
    TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    Trigger();
    Report r;
    r.phase = 0x4000; // a quarter cycle: all in Q
    r.streams = 2;    // frequency-locked bits only
    r.streamBits[2] = 0x2AA;
    r.cvPeakAt = 3;
    for (uint8_t n = 1; n <= 4; ++n) {
        r.number = n;
        clock += 3273600;
        r.hsClk = clock;
        TpMeRspPckt rsp;
        const std::vector<uint32_t> w = r.Words(m3Dlys);
        rsp.Set(0x210E, static_cast<uint16_t>(w.size()), 6, w.data());
        EXPECT_FALSE(bat.PacketBLK(rsp)) << int(n);
    }
    EXPECT_NEAR(bat.GetBlkI(), 0.0f, 1e-3f);
    EXPECT_NEAR(bat.GetBlkQ(), 400.0f, 1e-3f);
    EXPECT_EQ(bat.GetBitCount(2), 40u);
    EXPECT_EQ(bat.GetBitCount(4), 0u);
    EXPECT_EQ(bat.GetCv1(3), 4 * 400);
    r.number = 5;
    TpMeRspPckt rsp;
    std::vector<uint32_t> w = r.Words(m3Dlys);
    rsp.Set(0x210E, static_cast<uint16_t>(w.size()), 6, w.data());
    EXPECT_TRUE(bat.PacketBLK(rsp));
    EXPECT_EQ(bat.GetBitCount(2), 50u);
    EXPECT_EQ(bat.GetNextRpt(), 1);
    // Reports 1, 2, 4: the fourth drops the block; the next report 1 opens a new one.
    for (uint8_t n : {1, 2, 4}) {
        r.number = n;
        w = r.Words(m3Dlys);
        rsp.Set(0x210E, static_cast<uint16_t>(w.size()), 6, w.data());
        EXPECT_FALSE(bat.PacketBLK(rsp));
    }
    EXPECT_EQ(bat.GetNextRpt(), 1);
    EXPECT_TRUE(bat.GetBlkFlags().IsSet(TpDspBat::kFlagNewBlock));
    for (uint8_t n = 1; n <= 5; ++n) {
        r.number = n;
        w = r.Words(m3Dlys);
        rsp.Set(0x210E, static_cast<uint16_t>(w.size()), 6, w.data());
        EXPECT_EQ(bat.PacketBLK(rsp), n == 5) << int(n);
    }
    EXPECT_NEAR(bat.GetBlkQ(), 500.0f, 1e-3f) << "the new block's sums start afresh";
}

TEST_F(BatFixture, LargeVectorSumsWrapAt32Bits)
{
    TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    Trigger();
    Report r;
    r.cvExp = 0; // the peak 400 x 2^21 = 0x32000000
    for (uint8_t n = 1; n <= 4; ++n) {
        r.number = n;
        TpMeRspPckt rsp;
        const std::vector<uint32_t> w = r.Words(m3Dlys);
        rsp.Set(0x210E, static_cast<uint16_t>(w.size()), 6, w.data());
        EXPECT_FALSE(bat.PacketBLK(rsp));
    }
    EXPECT_EQ(bat.GetCv1(3), static_cast<int32_t>(0xC8000000u));
}

TEST_F(BatFixture, PowerReferenceSumsFiveReportsWithACommonExponent)
{
    TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    Trigger();
    auto feed = [&](const Report& base, uint8_t count) {
        Report r = base;
        for (uint8_t n = 1; n <= count; ++n) {
            r.number = n;
            const std::vector<uint32_t> w = r.Words(m3Dlys);
            TpMeRspPckt rsp;
            rsp.Set(0x210E, static_cast<uint16_t>(w.size()), 6, w.data());
            (void)bat.PacketBLK(rsp);
        }
    };
    // Exponent 0: the sums are the plain fifths, 5 x 10 and 5 x 20.
    Report plain;
    feed(plain, 5);
    link.chip.bytes.clear();
    bat.ProgramPowerRef(-135.0f);
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 53);
    EXPECT_EQ(sent[0].words[0], 50u << 8);
    EXPECT_EQ(sent[0].words[1], 100u << 8);
    EXPECT_EQ(sent[0].words[2], 30u | (0u << 8) | (1u << 16)) << "class 1 at -135 dBm";
    // The largest reports (exponent 23): 5 x (255 << 23) / 5 needs eight halvings; the power
    // field saturates, the exponent field stops at 7 and the amplitude keeps its scale.
    Report big;
    big.pwr = 255;
    big.amp = 255;
    big.pwrScale = 7;
    big.blkExp = 0;
    feed(big, 5);
    bat.ProgramPowerRef(-120.0f);
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].words[0], 0xFFFFFFFFu);
    EXPECT_EQ((sent[0].words[2] >> 8) & 7, 7u);
    EXPECT_EQ((sent[0].words[2] >> 16) & 0x1F, 2u);
    const double truth = 5.0 * std::floor((255.0 * 8388608.0) / 5.0);
    EXPECT_NEAR(sent[0].words[1] * 128.0 / 256.0, truth, truth * 1e-5);
    // A block missing a report sends nothing.
    bat.ClearReportRecords();
    feed(plain, 4);
    bat.ProgramPowerRef(-135.0f);
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(BatFixture, NoBlockBeforeTheTimeoutOrBeforeTheTriggerEndsTheObject)
{
    {
        TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
        const TpHsmEvent timeout = {DSP2DSP_CHAN_TIMEOUT, 0};
        bat.Dispatch(&timeout);
        EXPECT_STREQ(bat.StateName(), "BatWaitHereToBeKilled");
        EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_NOEGYFOUND});
    }
    PublishedLog log;
    seq = 0;
    TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    Block(Report());
    EXPECT_STREQ(bat.StateName(), "BatWaitHereToBeKilled");
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_NOEGYFOUND});
}

// Energy vector of n positions: a noisy triangle peaking at `peak` over a floor.
std::vector<uint32_t> EnergyVector(uint32_t n, uint32_t peak)
{
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t d = std::min((i + n - peak) % n, (peak + n - i) % n);
        v[i] = 20000 + (d < 10 ? (10 - d) * 20000 : 0) + (i * 7919) % 3000; // with some noise
    }
    return v;
}

TEST_F(BatFixture, BitAlignmentToleranceOfGpsAndGlonass)
{
    {
        TpDspBat gps(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
        Respond(0x02, EnergyVector(20, 17));
        Respond(0x02, EnergyVector(20, 17));
        EXPECT_FALSE(gps.GetNavQual()) << "two vectors are never enough";
        Respond(0x02, EnergyVector(20, 17));
        EXPECT_TRUE(gps.GetNavQual());
        EXPECT_TRUE(gps.GetTimeTagBitAligned());
        EXPECT_EQ(gps.GetBitPos(), 17) << "alignment -3 is within 5";
        EXPECT_STREQ(gps.StateName(), "BatRunning");
        EXPECT_TRUE(SoSignals().empty());
    }
    seq = 0; // the chip numbers a restarted channel's responses from 0
    TpDspBat glo(60, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    for (int i = 0; i < 3; ++i)
        Respond(0x02, EnergyVector(10, 6));
    EXPECT_EQ(glo.GetBitPos(), 6);
    EXPECT_STREQ(glo.StateName(), "BatWaitHereToBeKilled") << "alignment -4 is beyond 3";
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_SIG10});
}

// The measurement step on blocks of a steady signal: seven zoomed delays centred on the
// trigger, the carrier 1/256 cycle per millisecond (3.90625 Hz) off the programmed Doppler,
// with the phase counters agreeing.
struct MeasFixture : BatFixture {
    static constexpr int16_t kPhase = 0x100; // 1/256 cycle per 1-ms interval
    uint16_t counter = 0;
    void SetUp() override
    {
        BatFixture::SetUp();
        m3Dlys = 7;
        trigFlags = (1u << 19) | (1u << 28);
    }
    Report Steady()
    {
        Report r;
        r.phase = kPhase;
        r.blkExp = 2; // amplitude 200 << 14: about -135 dBm
        r.amp = 200;
        r.pwr = 150;
        r.cvPeakAt = 3;
        r.cv2 = true;
        r.cv2Top = 380;
        return r;
    }
    // One block whose phase counters advance by the steady rate (2000 / 512 cycles a second).
    void SteadyBlock(Report r)
    {
        counter = static_cast<uint16_t>(counter + 2000);
        r.carrPhase = counter;
        r.fllPhase = counter;
        Block(r);
    }
    static const Sent* Last(const std::vector<Sent>& s, uint8_t id)
    {
        const Sent* found = nullptr;
        for (const Sent& x : s)
            if (x.id == id)
                found = &x;
        return found;
    }
};

TEST_F(MeasFixture, SteadyBlockGivesAMeasurementBitsAndLoopCorrections)
{
    TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    Trigger();
    filter.bits.clear();
    SoSignals();
    link.chip.bytes.clear();
    Report r = Steady();
    r.streams = 2;           // frequency-locked bits, transition coded
    r.streamBits[2] = 0x2C0; // first report: 1011000000
    for (uint8_t n = 1; n <= 5; ++n) {
        r.number = n;
        if (n == 5) {
            counter = static_cast<uint16_t>(counter + 2000);
            r.carrPhase = r.fllPhase = counter;
        }
        Send(r);
        r.streamBits[2] = 0;
    }
    EXPECT_STREQ(bat.StateName(), "BatRunning");
    ASSERT_EQ(filter.live.size(), 1u);
    const TpMeSigMeas& m = filter.live[0];
    const double truthDop = 1.2e-6 + 3.90625 / 1575.42e6;
    EXPECT_NEAR(m.dop, truthDop, 5e-12);
    EXPECT_NEAR(m.codePeak, 0.0f, 1e-9f) << "peak on the centre delay";
    EXPECT_EQ(m.refWord, 1u) << "a clean triangle on the centre";
    EXPECT_GT(m.ss, -139.0f);
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_PEAK));
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_TIME));
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_EPOCH));
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_CPH)) << "phase lock held";
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_OUT)) << "first measurement";
    EXPECT_LT(m.dopUnc, 1e-9);
    // The first block after the trigger restarts the epoch count; then the block's bits:
    // 1,0,1,1 then zeros decode to 1,1,0,1 then ones.
    ASSERT_EQ(filter.bits.size(), 2u);
    EXPECT_TRUE(filter.bits[0].first.flags.IsSet(TP_DATABITS_EPOCH_RESET));
    const TpMeDataBits& f = filter.bits[1].first;
    EXPECT_TRUE(f.flags.IsSet(TP_DATABITS_FLL));
    EXPECT_TRUE(f.flags.IsSet(TP_DATABITS_VALID));
    EXPECT_FALSE(f.flags.IsSet(TP_DATABITS_UNRELIABLE));
    EXPECT_EQ(f.bitCount, 50);
    EXPECT_EQ(f.bits[0], 0xDFFFFFFFu);
    EXPECT_EQ(f.bits[1], 0xFFFFC000u);
    EXPECT_EQ(f.weak[0], 0u) << "no mask stream and the lock held";
    EXPECT_EQ(filter.bits[1].second.bitCount, 0) << "no phase-locked stream";
    // Loop corrections: the code loop takes the residual frequency as chips, the carrier NCO
    // goes to the measured Doppler.
    const std::vector<Sent> sent = TakeSent();
    const Sent* code = Last(sent, 51);
    const Sent* carrier = Last(sent, 52);
    ASSERT_NE(code, nullptr);
    ASSERT_NE(carrier, nullptr);
    EXPECT_EQ(code->words[0] >> 24, 1u);
    EXPECT_EQ(code->words[0] & 0xFFFFFF, 831u) << "5.115e6 x 3.90625 / 1575.42e6 x 2^16";
    const double counts = link.cfg.m_dCountsPerHz;
    const double ncoHz = (link.cfg.m_lCarrierNco4ZeroDoppler - int32_t(carrier->words[0])) / counts;
    EXPECT_NEAR(ncoHz, truthDop * 1575.42e6, 1.5 / counts * 1575.42e6 / 1575.42e6 + 0.01);
    EXPECT_EQ(carrier->words[1] & 0x7F, 50u);
    ASSERT_NE(Find(sent, 53), nullptr) << "power reference of the block";
    EXPECT_EQ(Find(sent, 13), nullptr) << "no lock lost";
    const std::vector<int> so = SoSignals();
    EXPECT_NE(std::find(so.begin(), so.end(), DSP2SO_TRK1ST2), so.end());
}

TEST_F(MeasFixture, PeakOffTheCentreIsAPoorMeasurement)
{
    TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    Trigger();
    Report r = Steady();
    r.cvPeakAt = 5;
    r.cv2 = false;
    SteadyBlock(r);
    ASSERT_EQ(filter.live.size(), 1u);
    EXPECT_NEAR(filter.live[0].codePeak * 5115000.0, 2.0, 0.1);
    EXPECT_EQ(filter.live[0].refWord, 3u);
}

TEST_F(MeasFixture, WildFllRateLosesTheFrequencyLockAtOnce)
{
    TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    Trigger();
    link.chip.bytes.clear();
    Report r = Steady();
    r.fllRate = true;
    r.fllRateRaw = 0x8000;
    SteadyBlock(r);
    EXPECT_EQ(bat.GetLossCntF(), 255);
    std::vector<Sent> sent = TakeSent();
    const Sent* reinit = Find(sent, 13);
    ASSERT_NE(reinit, nullptr);
    EXPECT_EQ(reinit->words[0] & 3, 2u) << "frequency lock only";
    // The next block only brings the latched counter back to 0.
    SteadyBlock(r);
    EXPECT_EQ(bat.GetLossCntF(), 0);
    sent = TakeSent();
    EXPECT_EQ(Find(sent, 13), nullptr);
}

TEST_F(MeasFixture, PhaseLockLostOnTheFourthFailingBlock)
{
    TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    Trigger();
    Report r = Steady();
    r.errA = 1; // low-magnitude counts above a tenth of no bits
    for (int block = 1; block <= 5; ++block) {
        link.chip.bytes.clear();
        SteadyBlock(r);
        const std::vector<Sent> sent = TakeSent();
        const Sent* reinit = Find(sent, 13);
        if (block == 4) {
            ASSERT_NE(reinit, nullptr);
            EXPECT_EQ(reinit->words[0] & 3, 1u) << "phase lock only";
            EXPECT_EQ(bat.GetLossCntP(), 255);
        } else {
            EXPECT_EQ(reinit, nullptr) << block;
            EXPECT_EQ(bat.GetLossCntP(), block == 5 ? 0 : block) << block;
        }
        ASSERT_FALSE(filter.live.empty());
        EXPECT_FALSE(filter.live.back().flags.IsSet(TP_SIGMEAS_CPH)) << "no carrier phase";
    }
}

TEST_F(MeasFixture, BlocksWithoutAPeakEndTheChannel)
{
    TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    Trigger();
    SoSignals();
    Report r = Steady();
    r.cvPeakAt = 0; // largest value on the edge: no peak fit
    r.cv2 = false;
    for (int block = 1; block <= 6; ++block) {
        SteadyBlock(r);
        const std::vector<int> so = SoSignals();
        const bool noEnergy = std::find(so.begin(), so.end(), DSP2SO_NOEGYFOUND) != so.end();
        EXPECT_EQ(noEnergy, block == 6) << block;
    }
    EXPECT_TRUE(filter.live.empty()) << "no measurement without a peak";
}

TEST_F(MeasFixture, AlignedTimeTagMovesBackToTheBitEdge)
{
    double plain = 0.0;
    double moved = 0.0;
    for (int aligned = 0; aligned < 2; ++aligned) {
        clock = 16368000;
        counter = 0;
        seq = 0;
        filter.live.clear();
        TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
        if (aligned)
            for (int i = 0; i < 3; ++i)
                Respond(0x02, EnergyVector(20, 3));
        ASSERT_EQ(bat.GetBitPos(), aligned ? 3 : 0);
        Trigger();
        SteadyBlock(Steady());
        ASSERT_EQ(filter.live.size(), 1u);
        EXPECT_EQ(filter.live[0].flags.IsSet(TP_SIGMEAS_BITTIME), aligned == 1);
        EXPECT_EQ(filter.live[0].flags.IsSet(TP_SIGMEAS_NAV), aligned == 1);
        (aligned ? moved : plain) = filter.live[0].measTime;
    }
    // Bit edge 3 ms into the 20-ms bit: the time tag moves 17 ms back, scaled by the Doppler.
    const double d = 1.2e-6 + 3.90625 / 1575.42e6;
    EXPECT_NEAR(moved - plain, -0.017 * (1.0 - d), 1e-11);
}

TEST_F(MeasFixture, SbasSymbolsAreViterbiDecodedFromTheThirdBlock)
{
    PublishedLog log; // the object is meant for GPS, QZSS and GLONASS: SBAS is an assertion
    TpDspBat bat(40, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    EXPECT_TRUE(bat.HasViterbiMem());
    Trigger();
    filter.bits.clear();
    SoSignals();
    Report r = Steady();
    r.streams = 8; // channel symbols of the convolutional code: all zero is a code word
    r.streamWords = 4;
    for (int block = 1; block <= 3; ++block) {
        SteadyBlock(r);
        const std::vector<int> so = SoSignals();
        const bool metric = std::find(so.begin(), so.end(), DSP2SO_VITERBI) != so.end();
        EXPECT_EQ(metric, block <= 2) << block;
    }
    EXPECT_TRUE(bat.GetTimeTagBitAligned());
    bool decoded = false;
    for (const auto& pair : filter.bits)
        if (pair.second.bitCount == 250) {
            decoded = true;
            EXPECT_FALSE(pair.second.flags.IsSet(TP_DATABITS_FLL));
            EXPECT_FALSE(pair.second.flags.IsSet(TP_DATABITS_UNRELIABLE));
            EXPECT_EQ(pair.second.bits[0], 0u);
        }
    EXPECT_TRUE(decoded) << "250 bits from 500 symbols";
}

TEST_F(BatFixture, MalformedReportsAreReportedAndDropped)
{
    PublishedLog log;
    TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    Trigger();
    // Too short for what its flags announce, all ones (report number 7, every stream, both
    // vectors, powers), and empty: none completes a block, each is an assertion.
    const std::vector<std::vector<uint32_t>> bad
        = {{clock, 0, 0xF0800000u, 0x80800000u}, std::vector<uint32_t>(40, 0xFFFFFFFFu), {}};
    for (const std::vector<uint32_t>& w : bad) {
        TpMeRspPckt rsp;
        rsp.Set(0x210E, static_cast<uint16_t>(w.size()), 6, w.data());
        EXPECT_FALSE(bat.PacketBLK(rsp));
        EXPECT_EQ(bat.GetNextRpt(), 1);
    }
    EXPECT_FALSE(log.sink.asserts.empty());
    for (uint8_t s = 1; s <= 4; ++s)
        EXPECT_LE(bat.GetBitCount(s), 512u) << int(s);
    // A good block still follows.
    Report r;
    for (uint8_t n = 1; n <= 5; ++n) {
        r.number = n;
        const std::vector<uint32_t> w = r.Words(m3Dlys);
        TpMeRspPckt rsp;
        rsp.Set(0x210E, static_cast<uint16_t>(w.size()), 6, w.data());
        EXPECT_EQ(bat.PacketBLK(rsp), n == 5);
    }
}

TEST_F(MeasFixture, LostWeakSignalEndsTheChannelThroughTheLowSignalFilter)
{
    TpDspBat bat(12, 5, 0, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    Trigger();
    SoSignals();
    // Far below -147 dBm with the correlator powers present, all zero: the low-signal filter
    // tracks on forced aid windows and gives the signal up.
    Report r = Steady();
    r.amp = 1;
    r.pwr = 1;
    r.blkExp = 16;
    r.cv2 = false;
    r.powers = true;
    r.carrPhase = 1; // two coherent intervals a report in the power entry's count
    int endedAt = 0;
    for (int block = 1; block <= 40 && endedAt == 0; ++block) {
        Block(r);
        if (std::string(bat.StateName()) == "BatWaitHereToBeKilled")
            endedAt = block;
    }
    EXPECT_GE(endedAt, 1) << "the filter gave the signal up";
    // The step reports the loss, and the running state again as it stops.
    const std::vector<int> so = SoSignals();
    EXPECT_EQ(std::count(so.begin(), so.end(), DSP2SO_NOEGYFOUND), 2);
    bool forced = false;
    for (const TpUtlSet& req : filter.requests)
        forced = forced || req.IsSet(0);
    EXPECT_TRUE(forced) << "weak blocks ask for the window forced on the aid";
    EXPECT_TRUE(filter.live.empty()) << "no code peak reported from the starved filter";
}

} // namespace

// The tracking object on the chip link: the start sequence and loop program it sends (bytes
// against the packet layouts), tracking reports built by hand as the chip sends them (trigger,
// then one report a second), the measurement and data bits they yield, lock decisions and the
// loop re-initialisation packet, the code corrections of a fitted peak, the track-aiding mode
// with its corrections, the failure paths, and the tables by signal strength.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "TpDspTrack.h"
#include "TpMeAidParams.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObj.h"
#include "TpMeSrchObjServices.h"
#include "dsp_bench.h"
#include "link_fixture.h"

namespace {

constexpr uint8_t kChan = 5;

struct AidStandIn : TpMeMeasAidFilter {
    TpMeAidParams aid;
    // When set, the aid's code time follows the asked time: t - codeOffset (the aid puts the
    // satellite's code epoch codeOffset seconds before the channel's own).
    bool follow = false;
    double codeOffset = 0.0;
    std::vector<TpMeSigMeas> live;
    std::vector<std::pair<TpMeDataBits, TpMeDataBits>> bits;
    AidStandIn() : TpMeMeasAidFilter(nullptr, 0, 0) { }
    int GetMeAcqWindow(uint16_t, TpMeAidParams* out, double targetMs, const TpUtlSet&) override
    {
        *out = aid;
        if (follow)
            out->codeTime = targetMs * 1e-3 - codeOffset;
        return 0;
    }
    void SetDSPMeas(const TpMeSigMeas& m) override { live.push_back(m); }
    void SetChannelMeas(uint8_t, uint8_t, uint16_t, const TpMeAidParams*, bool) override { }
    void SetDataBits(const TpMeDataBits& a, const TpMeDataBits& b) override
    {
        bits.emplace_back(a, b);
    }
};

struct Services : TpMeSrchObjServices {
    bool tunnel = false;
    bool PollTunnel() override { return tunnel; }
    bool HasFirstFix() const override { return false; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return false; }
    void ResetGroupCounter() override { }
    uint32_t GetTargetTimeLms() const override { return 10000; }
    void SetChanTime(const TpMeSigMeas&) override { }
};

// 16-bit packed magnitude of the chip: an 11-bit mantissa (bits 5-15) with a shift (bits
// 0-4), value = (mantissa << 21) >> shift.
uint16_t F16(uint32_t x)
{
    // The finest shift whose mantissa still fits 11 bits.
    uint16_t best = 0;
    for (uint32_t shift = 0; shift < 32; ++shift) {
        const double m = std::floor(x / std::ldexp(1.0, 21 - static_cast<int>(shift)) + 0.5);
        if (m > 2047.0)
            break;
        best = static_cast<uint16_t>((static_cast<uint32_t>(m) << 5) | shift);
    }
    return best;
}

// Seven correlator values, two per word (the last high half unused).
std::vector<uint32_t> VectorWords(const std::vector<uint32_t>& v)
{
    std::vector<uint32_t> w;
    for (size_t i = 0; i < v.size(); i += 2) {
        uint32_t word = F16(v[i]);
        if (i + 1 < v.size())
            word |= static_cast<uint32_t>(F16(v[i + 1])) << 16;
        w.push_back(word);
    }
    return w;
}

// A triangle correlation peak at position centre (in delays).
std::vector<uint32_t> Triangle(double centre, uint32_t n = 7, double height = 400000.0)
{
    std::vector<uint32_t> v;
    for (uint32_t k = 0; k < n; ++k)
        v.push_back(
            static_cast<uint32_t>(std::max(0.0, height * (1.0 - std::fabs(k - centre) / 2.5))));
    return v;
}

// What one report carries.
struct Report {
    uint32_t raw = 200;        // block magnitude byte
    uint32_t blockExp = 0;     // exponent field (scale 0): magnitude = raw << (24 - exp)
    int16_t hss = 655;         // block frequency, 2^-16 cycles per coherent block
    uint16_t phaseStep = 1024; // both loops' phase advance, 1/512 cycle
    uint8_t pllLowMag = 0;
    uint8_t fllLowMag = 0;
    uint32_t delaysField = 3; // 2 x 3 + 1 = 7 delays
    std::vector<uint32_t> cv5 = Triangle(3.0);
    std::vector<uint32_t> cv20 = Triangle(3.0);
    bool cv20Present = true;
    std::vector<uint32_t> pbt
        = {0xA5000000u, 0x3C000000u >> 14};       // 50 bits, the last 18 right-aligned
    std::vector<uint32_t> fbt = {0x90000000u, 0}; // 1,0,0,1,...
    bool freqOverride = false;
    uint32_t word5 = 0;
};

struct TrackBench : ::testing::Test {
    LinkFixture link;
    AidStandIn filter;
    Services services;
    RecordingReceiver soQueue{26};
    uint32_t trigClock = static_cast<uint32_t>(kSampleHz * 10.0) + 9; // trigger at 10.0 s
    uint32_t reports = 0;
    uint8_t seq = 0;
    uint16_t pllPhase = 0;
    uint16_t fllPhase = 0;
    double ncoDopplerHz = 0.0; // Doppler of the channel's programmed carrier

    void SetUp() override
    {
        SetRadioPlan(link.cfg);
        link.LinkUp();
        link.acq.got.clear();
        EXPECT_TRUE(link.events.RegisterSrchObj(2, &soQueue));
        filter.aid.codeTime = 10.0;
        filter.aid.dop = 0.0;
    }
    std::vector<Sent> TakeSent()
    {
        std::vector<Sent> out;
        size_t at = 0;
        for (size_t n : link.chip.writes) {
            const uint8_t* b = link.chip.bytes.data() + at;
            Sent s{b[3], b[4], {}};
            const size_t words = b[1] + 1u;
            for (size_t i = 0; i < words && 6 + 4 * i + 3 < n; ++i)
                s.words.push_back(b[6 + 4 * i] | (b[7 + 4 * i] << 8) | (b[8 + 4 * i] << 16)
                    | (static_cast<uint32_t>(b[9 + 4 * i]) << 24));
            out.push_back(s);
            at += n;
        }
        link.chip.bytes.clear();
        link.chip.writes.clear();
        return out;
    }
    static std::vector<Sent> OfId(const std::vector<Sent>& all, uint8_t id)
    {
        std::vector<Sent> out;
        for (const Sent& s : all)
            if (s.id == id)
                out.push_back(s);
        return out;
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
    static bool Has(const std::vector<int>& v, int x)
    {
        return std::find(v.begin(), v.end(), x) != v.end();
    }
    // The channel's trigger: 7 delays (or as given), zoom, centred vectors.
    void Trigger(uint32_t delays = 7)
    {
        const uint32_t w1 = (delays << 24) | (1u << 28) | (1u << 19);
        link.Feed(LinkFixture::Frame(0x40 | (0x21 + kChan), 0x06, seq++, {trigClock, w1, 0, 0}));
    }
    // One second's report, its clock and carrier count consistent with a zero Doppler.
    void Send(const Report& r, uint8_t address = 0x40 | (0x21 + kChan))
    {
        ++reports;
        const uint32_t clock = trigClock + reports * static_cast<uint32_t>(kSampleHz);
        // The carrier count runs at the IF less the programmed Doppler, in 1/256 cycles.
        const double total = reports * (kIfHz - ncoDopplerHz);
        const uint32_t cycles = static_cast<uint32_t>(std::fmod(std::floor(total), 65536.0));
        const uint32_t fraction = static_cast<uint32_t>((total - std::floor(total)) * 256.0);
        pllPhase = static_cast<uint16_t>(pllPhase + r.phaseStep);
        fllPhase = static_cast<uint16_t>(fllPhase + r.phaseStep);
        uint32_t w2 = static_cast<uint16_t>(r.hss) | (r.blockExp << 16) | (r.delaysField << 21);
        if (!r.pbt.empty())
            w2 |= 1u << 28;
        if (!r.fbt.empty())
            w2 |= 1u << 30;
        if (r.freqOverride)
            w2 |= 1u << 23;
        uint32_t w3 = (r.raw << 8) | (static_cast<uint32_t>(r.pllLowMag) << 16)
            | (static_cast<uint32_t>(r.fllLowMag) << 24);
        if (r.cv20Present)
            w3 |= 1u << 31;
        std::vector<uint32_t> words = {clock, (cycles << 16) | (fraction << 8), w2, w3,
            pllPhase | (static_cast<uint32_t>(fllPhase) << 16)};
        if (r.freqOverride)
            words.push_back(r.word5);
        for (uint32_t w : VectorWords(r.cv5))
            words.push_back(w);
        if (r.cv20Present)
            for (uint32_t w : VectorWords(r.cv20))
                words.push_back(w);
        words.insert(words.end(), r.pbt.begin(), r.pbt.end());
        words.insert(words.end(), r.fbt.begin(), r.fbt.end());
        link.Feed(LinkFixture::Frame(address, 0x0E, seq++, words));
    }
    std::unique_ptr<TpDspTrk> Make(uint8_t sv, const TpUtlSet& sigs = TpUtlSet(), uint32_t opt = 0)
    {
        return std::make_unique<TpDspTrk>(sv, kChan, 0, 2, &link.events, &filter, &services,
            &link.ctx, sigs, opt, false, 0, 0, 0, 0);
    }
};

struct Host : TpMeSrchObjHost {
    bool IsFirstFix() const override { return false; }
    bool GetMsecStatus() const override { return false; }
    uint32_t GetTargetTimeLms() const override { return 10000; }
    TpMeUserDynamicStatus GetUserDynamics() const override { return TpMeUserDynamicStatus(); }
    bool IsTunnelFastReacq() const override { return false; }
    bool IsAcqMgrSetNonEmpty() const override { return false; }
    bool GetGroupFlag() const override { return false; }
    bool GetGroupCounter() const override { return false; }
    void ResetGroupCounter() override { }
    bool IsAsstFresh() const override { return false; }
    uint32_t GetFeatureWord() const override { return 0; }
    void SetAltScanMeas(const TpMeSigMeas&) override { }
    bool IsTrackedElsewhere(uint8_t, int16_t) const override { return false; }
    void DispatchToAsst(uint8_t, uint8_t) override { }
};

// A search object that builds only its tracking object (the searches before it are skipped).
struct TrackingSo : TpMeSrchObj {
    explicit TrackingSo(TpMeSrchObjArgs a) : TpMeSrchObj(Deferred(a)) { StartNow(); }
    static TpMeSrchObjArgs Deferred(TpMeSrchObjArgs a)
    {
        a.deferStart = true;
        return a;
    }
    TpDspBase* BuildDsp(const TpMeSoDspSpec& spec) override
    {
        return spec.kind == TP_SODSP_TRACK ? TpMeSrchObj::BuildDsp(spec) : nullptr;
    }
    void Send(uint8_t sig, uint8_t par = 0)
    {
        const TpHsmEvent e = {sig, par};
        Dispatch(&e);
    }
};

// Packet 10's value field as the chip reads it.
double CodeAdjust(const Sent& s)
{
    int32_t v = static_cast<int32_t>(s.words[0] << 8) >> 8;
    return v / 65536.0;
}

} // namespace

TEST(TrackTables, DepthThresholdsAndMultipathIndicators)
{
    struct DepthCase {
        float ss;
        int depth;
    };
    const DepthCase depths[]
        = {{-139.9f, 1}, {-140.0f, 2}, {-147.0f, 3}, {-148.6f, 4}, {-150.0f, 8}, {-153.5f, 10},
            {-154.5f, 12}, {-157.0f, 20}, {-158.5f, 24}, {-159.0f, 32}, {-170.0f, 32}};
    for (const DepthCase& c : depths)
        EXPECT_EQ(TpDspTrk::NominalDepth(c.ss), c.depth) << c.ss;
    struct LsCase {
        float ss;
        uint32_t depth;
        float threshold;
    };
    const LsCase ls[]
        = {{-120.0f, 1, 0.135f}, {-124.9f, 1, 0.135f}, {-125.5f, 1, 0.13f}, {-130.0f, 1, 0.125f},
            {-139.9f, 1, 0.075f}, {-139.9f, 30, 0.075f}, {-150.5f, 1, 0.06f}, {-141.0f, 1, 0.095f},
            {-146.0f, 2, 0.121f}, {-150.5f, 4, 0.15f}, {-153.0f, 8, 0.175f}, {-160.0f, 32, 0.2f}};
    for (const LsCase& c : ls)
        EXPECT_FLOAT_EQ(TpDspTrk::LsThreshold(c.ss, c.depth), c.threshold)
            << c.ss << " " << c.depth;
    struct MpLs {
        float ss, err, fit;
        int ind;
    };
    const MpLs lsInd[] = {{-120.0f, 0.5f, 1.2f, 2}, {-120.0f, 0.5f, 0.9f, 1},
        {-130.0f, 0.01f, 1.6f, 3}, {-130.0f, 0.09f, 0.0f, 3}, {-130.0f, 0.05f, 0.0f, 2},
        {-130.0f, 0.01f, 1.1f, 2}, {-130.0f, 0.01f, 0.5f, 1}};
    for (const MpLs& c : lsInd)
        EXPECT_EQ(TpDspTrk::SetMultipathIndicator(c.ss, c.err, c.fit), c.ind)
            << c.err << " " << c.fit;
    struct MpHss {
        float ss, quellans, tavrisk, fit;
        int ind;
    };
    const MpHss hss[] = {{-125.0f, 0.9f, 0.5f, 2.0f, 1}, {-130.0f, 0.9f, 0.2f, 2.0f, 1},
        {-130.0f, 0.1f, 0.5f, 1.5f, 3}, {-130.0f, 0.6f, 0.5f, 0.0f, 3},
        {-130.0f, 0.3f, 0.5f, 0.0f, 2}, {-130.0f, 0.1f, 0.5f, 0.0f, 1},
        {-130.0f, 0.3f, NAN, 0.0f, 2}, {-130.0f, 0.1f, INFINITY, 0.0f, 1}};
    for (const MpHss& c : hss)
        EXPECT_EQ(TpDspTrk::SetMultipathIndicator(c.ss, c.quellans, c.tavrisk, c.fit), c.ind)
            << c.quellans << " " << c.tavrisk;
}

TEST(TrackTables, FllBitsAreDifferentiallyDecodedAcrossWords)
{
    uint32_t w[2] = {0x90000000u, 0};
    uint8_t state = 0;
    TpDspTrk::DecodeFllBits(w, 4, &state);
    EXPECT_EQ(w[0], 0xE0000000u) << "1,0,0,1 from state 0 give 1,1,1,0";
    EXPECT_EQ(state, 0);
    // The state runs on into the next word and the next report.
    uint32_t x[2] = {0x00000001u, 0x40000000u};
    state = 0;
    TpDspTrk::DecodeFllBits(x, 34, &state);
    EXPECT_EQ(x[0], 0x00000001u);
    EXPECT_EQ(x[1], 0x80000000u) << "the state after word 0's last bit carries on";
    EXPECT_EQ(state, 0);
}

TEST(TrackTables, FailFlagText)
{
    TpDspTrkFailFlags f;
    char text[22];
    f.Text(text);
    EXPECT_STREQ(text, ".....................");
    f.SetFlagValue(0, false);
    f.SetFlagValue(2, true);
    f.SetFlagValue(20, true);
    f.Text(text);
    EXPECT_STREQ(text, "t.N.................V");
}

TEST_F(TrackBench, GpsStartSequenceAndLoopProgram)
{
    filter.aid.codeTime = 10.25;
    filter.aid.dop = 1e-6;
    auto trk = Make(12);
    EXPECT_STREQ(trk->StateName(), "TrackRunning");
    EXPECT_EQ(trk->GetAlgo(), 8u);
    EXPECT_EQ(trk->GetLongInterval(), 800u);
    const std::vector<Sent> sent = TakeSent();
    std::vector<int> ids;
    for (const Sent& s : sent)
        ids.push_back(s.id);
    // Carrier clear, the channel program, the loop program, the trigger.
    EXPECT_EQ(ids, (std::vector<int>{11, 0, 12, 29}));
    const uint8_t chanAddress = 0x40 | (0x21 + kChan);
    EXPECT_EQ(sent[0].address, chanAddress);
    EXPECT_EQ(sent[0].words, (std::vector<uint32_t>{0, 0}));
    const Sent& p12 = sent[2];
    ASSERT_EQ(p12.words.size(), 9u);
    // FLL and PLL modes 0, HSS mode 1, 20 / 5 = 4 blocks a symbol, 1000 / 5 = 200 a report.
    EXPECT_EQ(p12.words[0], (1u << 28) | (200u << 16) | 4u);
    // Loop bytes 0 and 1, the byte 2 stored less one, 30 Hz / 200 Hz x 2^25.
    EXPECT_EQ(p12.words[1], (1u << 26) | (1u << 27) | 5033164u);
    EXPECT_EQ(p12.words[2], 1248u | (352u << 16));
    EXPECT_EQ(p12.words[3], 0x81u);
    // Loop coefficients for 9 Hz FLL and 3 Hz PLL at 5 ms.
    EXPECT_EQ(p12.words[4], 7078u | (382u << 16));
    EXPECT_EQ(p12.words[5], 13382u | (537u << 16));
    EXPECT_NE(p12.words[6], 0u);
    EXPECT_NE(p12.words[7], 0u);
    EXPECT_EQ(p12.words[8],
        (83u << 16) | (1u << 15) | (1u << 14) | (1u << 7) | (1u << 6) | (1u << 8) | 1u);
    // Trigger at the aid's code time, timed.
    const Sent& p29 = sent[3];
    EXPECT_EQ(p29.words[0], 10250u);
    EXPECT_EQ(p29.words[1] & 0x3FFFF, 0u);
    EXPECT_EQ(p29.words[1] >> 29, 1u);
    // Carrier word of the channel program: the zero-Doppler word less 1 ppm of L1.
    EXPECT_EQ(sent[1].words[5], 1073328433u);
    trk.reset();
    const std::vector<Sent> stop = TakeSent();
    ASSERT_FALSE(stop.empty());
    EXPECT_EQ(stop.back().id, 0) << "deletion stops the channel";
}

TEST_F(TrackBench, SbasLoopsAndTheViterbiBlockPool)
{
    auto first = Make(40);
    EXPECT_TRUE(first->HasViterbiBuffer());
    EXPECT_EQ(first->GetParams().ucAcqCoh, 2);
    EXPECT_EQ(first->GetBitMs(), 2);
    const std::vector<Sent> p12 = OfId(TakeSent(), 12);
    ASSERT_EQ(p12.size(), 1u);
    // FLL and PLL modes 1, no coherent blocks a symbol, 500 blocks, no thresholds.
    EXPECT_EQ(p12[0].words[0], (1u << 30) | (1u << 28) | (500u << 16) | (1u << 5));
    EXPECT_EQ(p12[0].words[1] & 0x1FFFFFF, 2013265u);
    EXPECT_EQ(p12[0].words[4], 2831u | (61u << 16));
    EXPECT_EQ(p12[0].words[6], 0u);
    EXPECT_EQ(p12[0].words[7], 0u);
    // Two more tracks take the pool's other blocks; a fourth gets none; a freed block returns.
    auto second = Make(41);
    auto third = Make(42);
    EXPECT_TRUE(third->HasViterbiBuffer());
    uint8_t* held = link.cfg.AllocDspFilter();
    EXPECT_EQ(held, nullptr) << "three blocks in the pool";
    first.reset();
    held = link.cfg.AllocDspFilter();
    EXPECT_NE(held, nullptr);
    link.cfg.FreeDspFilter(held);
}

TEST_F(TrackBench, TestOverrideSetsModesAndAnExtraPacket)
{
    TpUtlSet sigs;
    sigs.Set(5);
    auto trk = Make(7, sigs, 25);
    const std::vector<Sent> sent = TakeSent();
    const std::vector<Sent> p12 = OfId(sent, 12);
    ASSERT_EQ(p12.size(), 1u);
    EXPECT_EQ(p12[0].words[0] & 0x1F, 0u) << "no coherent blocks a symbol";
    EXPECT_EQ((p12[0].words[0] >> 5) & 7, 2u);
    EXPECT_EQ(p12[0].words[0] >> 30, 2u);
    EXPECT_EQ((p12[0].words[0] >> 28) & 3, 2u);
    const std::vector<Sent> p17 = OfId(sent, 17);
    ASSERT_EQ(p17.size(), 1u);
    EXPECT_EQ(p17[0].words[0], 0x00310031u);
    trk.reset();
    auto one = Make(7, sigs, 1);
    EXPECT_EQ(one->GetParams().ucAcqCoh, 1);
}

TEST_F(TrackBench, ReportsGiveMeasurementsDataBitsAndPeakCorrections)
{
    auto trk = Make(12);
    Trigger();
    TakeSent();
    Report r;
    r.cv5 = Triangle(3.4);
    r.cv20 = Triangle(3.4);
    Send(r);
    ASSERT_STREQ(trk->StateName(), "TrackRunning");
    ASSERT_EQ(filter.live.size(), 1u);
    const TpMeSigMeas& m = filter.live[0];
    EXPECT_EQ(m.svId, 12);
    EXPECT_EQ(m.channel, kChan);
    EXPECT_GT(m.ss, -140.0f) << "setup: a signal well above the tracking thresholds";
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_PEAK));
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_DOP));
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_CPH)) << "PLL locked";
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_TIME));
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_EPOCH));
    EXPECT_EQ(m.acqMode, 4u);
    // 0.01 cycles a 5-ms block is 2 Hz.
    EXPECT_NEAR(m.dop, 2.0 / 1575.42e6, 2e-12);
    // The peak 0.4 delays right of the centre, at 5.115 MHz.
    EXPECT_NEAR(m.codePeak, 0.4 / 5115000.0, 0.03 / 5115000.0);
    // Both uncertainties scale as 1 / sqrt(SNR): their ratio is fixed.
    EXPECT_NEAR(m.dopUnc / m.codePeakUnc, 1.1e-9 * 5115000.0 / 0.2728, 1e-4);
    EXPECT_NEAR(m.measTime, 11.0, 1e-5);
    // The fitted offset goes back to the chip as a code adjustment.
    const std::vector<Sent> p10 = OfId(TakeSent(), 10);
    ASSERT_EQ(p10.size(), 1u);
    EXPECT_EQ(p10[0].words[0] >> 24, 2u);
    EXPECT_NEAR(CodeAdjust(p10[0]), -0.4, 0.03);
    // Data bits: the empty pair of the first block, then this report's pair.
    ASSERT_EQ(filter.bits.size(), 2u);
    EXPECT_EQ(filter.bits[0].first.bitCount, 0);
    EXPECT_TRUE(filter.bits[0].first.flags.IsSet(TP_DATABITS_EPOCH_RESET));
    const TpMeDataBits& fll = filter.bits[1].first;
    const TpMeDataBits& pll = filter.bits[1].second;
    EXPECT_TRUE(fll.flags.IsSet(TP_DATABITS_FLL));
    EXPECT_FALSE(pll.flags.IsSet(TP_DATABITS_FLL));
    EXPECT_EQ(pll.bitCount, 50);
    EXPECT_EQ(pll.bits[0], 0xA5000000u);
    EXPECT_EQ(pll.bits[1], 0x3C000000u);
    EXPECT_EQ(fll.bits[0], 0xE0000000u) << "FLL bits 1,0,0,1 decoded";
    EXPECT_EQ(fll.endEpoch, 1000u);
    // The next report: one more second; the peak still right, its adjustment reduced by the
    // one already sent.
    Send(r);
    ASSERT_EQ(filter.live.size(), 2u);
    EXPECT_NEAR(filter.live[1].measTime, 12.0, 1e-5);
    EXPECT_EQ(filter.live[1].epochCount, 2000u);
    const std::vector<Sent> next = OfId(TakeSent(), 10);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NEAR(CodeAdjust(next[0]), 0.0, 0.03);
    const std::vector<int> so = SoSignals();
    EXPECT_TRUE(Has(so, DSP2SO_TRK1ST2));
    EXPECT_FALSE(Has(so, DSP2SO_NOEGYFOUND));
}

TEST_F(TrackBench, PllUnlockedFourTimesReinitialisesTheLoop)
{
    auto trk = Make(12);
    Trigger();
    TakeSent();
    Report r;
    r.pllLowMag = 6; // above a tenth of the 50 bits
    for (int i = 1; i <= 4; ++i) {
        Send(r);
        const std::vector<Sent> p13 = OfId(TakeSent(), 13);
        if (i < 4) {
            EXPECT_TRUE(p13.empty()) << i;
            EXPECT_EQ(trk->GetPllUnlockCnt(), i);
        } else {
            ASSERT_EQ(p13.size(), 1u);
            EXPECT_EQ(p13[0].words[0], 1u) << "PLL flag only";
            EXPECT_EQ(trk->GetPllUnlockCnt(), -1);
        }
    }
    ASSERT_FALSE(filter.bits.empty());
    EXPECT_TRUE(filter.bits.back().second.flags.IsSet(TP_DATABITS_UNRELIABLE));
    EXPECT_FALSE(filter.live.back().flags.IsSet(TP_SIGMEAS_CPH));
    Send(r);
    EXPECT_TRUE(OfId(TakeSent(), 13).empty());
    EXPECT_EQ(trk->GetPllUnlockCnt(), 0);
    // A wild FLL frequency re-initialises the FLL at once.
    Report wild;
    wild.freqOverride = true;
    wild.word5 = 0x7FFFu << 16;
    Send(wild);
    const std::vector<Sent> p13 = OfId(TakeSent(), 13);
    ASSERT_EQ(p13.size(), 1u);
    EXPECT_EQ(p13[0].words[0], 2u);
}

TEST_F(TrackBench, LostPeakWithGoodAidGoesToAidedModeAndRestartsAfterThirtyBlocks)
{
    filter.aid.dop = 2e-10;
    filter.aid.dopUnc = 1e-8;
    filter.aid.timeUnc = 1e-7;
    filter.follow = true;
    filter.codeOffset = 0.1 / 1023000.0; // the aid 0.1 chip off the track
    ncoDopplerHz = 2e-10 * 1575.42e6;
    auto trk = Make(12);
    Trigger();
    TakeSent();
    Report r;
    r.cv5 = std::vector<uint32_t>(7, 0);
    r.cv20 = std::vector<uint32_t>(7, 0);
    std::vector<double> adjust;
    for (int i = 1; i <= 5; ++i) {
        // A failed fit looks like multipath: the first report forces the aid's range and
        // Doppler; in a tunnel that is not done and the aided mode's own corrections go out.
        services.tunnel = i > 1;
        Send(r);
        EXPECT_TRUE(trk->IsAidingMode()) << i;
        const TpDspAidCheck& c = trk->GetAidCheck();
        EXPECT_TRUE(c.bValid);
        EXPECT_NEAR(c.fCodeErrChips, -0.1, 1e-3);
        EXPECT_NEAR(c.fCodeErrDelays, -0.5, 5e-3);
        const std::vector<Sent> sent = TakeSent();
        const std::vector<Sent> p10 = OfId(sent, 10);
        const std::vector<Sent> p11 = OfId(sent, 11);
        ASSERT_EQ(p10.size(), 1u);
        ASSERT_EQ(p11.size(), 1u);
        adjust.push_back(CodeAdjust(p10[0]));
        // Carrier to the aid's Doppler, with the frequency flag.
        EXPECT_EQ(p11[0].words[1], 0x82u);
        EXPECT_EQ(p11[0].words[0], 1073741824u - 83u) << "zero-Doppler word less 0.2 ppb of L1";
    }
    // Forced: a fifth of the error. Aided: the whole error less the two adjustments before.
    const double expected[] = {0.1, 0.4, 0.0, 0.1, 0.4};
    ASSERT_EQ(adjust.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(adjust[i], expected[i], 0.01) << i;
    for (const TpMeSigMeas& m : filter.live)
        EXPECT_FALSE(m.flags.IsSet(TP_SIGMEAS_PEAK));
    EXPECT_FALSE(Has(SoSignals(), DSP2SO_RESTARTME_FROM_AIDING));
    for (int i = 6; i <= 31; ++i)
        Send(r);
    EXPECT_FALSE(Has(SoSignals(), DSP2SO_RESTARTME_FROM_AIDING));
    Send(r);
    EXPECT_TRUE(Has(SoSignals(), DSP2SO_RESTARTME_FROM_AIDING)) << "after 30 aided blocks";
    EXPECT_STREQ(trk->StateName(), "TrackRunning") << "a restart request keeps tracking";
}

// A tight aid whose code time is the track's own code epoch (a track off the whole millisecond,
// as a satellite's signal is): the aid check finds no code error and the measurement keeps its
// code peak. An aid read with the opposite sense would put them hundreds of chips apart and
// drop every measurement of a well-aided satellite.
TEST_F(TrackBench, TightAidAgreeingWithTheTrackKeepsItsMeasurements)
{
    trigClock = static_cast<uint32_t>(kSampleHz * 10.0003) + 9; // 0.3 ms off the whole ms
    filter.aid.dop = 2e-10;
    filter.aid.dopUnc = 1e-8;
    filter.aid.timeUnc = 1e-7;
    filter.follow = true;
    ncoDopplerHz = 2e-10 * 1575.42e6;
    auto trk = Make(12);
    Trigger();
    TakeSent();
    Report r;
    for (int i = 0; i < 3; ++i)
        Send(r);
    const TpDspAidCheck& c = trk->GetAidCheck();
    EXPECT_TRUE(c.bValid);
    EXPECT_NEAR(c.fCodeErrChips, 0.0, 0.01);
    ASSERT_EQ(filter.live.size(), 3u);
    for (const TpMeSigMeas& m : filter.live)
        EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_PEAK));
    EXPECT_FALSE(trk->IsAidingMode());
}

TEST_F(TrackBench, MissingMeasurementsWithoutAidFailTheTrack)
{
    auto trk = Make(12);
    Trigger();
    Report r;
    r.cv5 = std::vector<uint32_t>(7, 0);
    r.cv20 = std::vector<uint32_t>(7, 0);
    for (int i = 1; i <= 8; ++i) {
        Send(r);
        EXPECT_EQ(trk->GetMissCnt(), i);
        EXPECT_STREQ(trk->StateName(), "TrackRunning");
    }
    EXPECT_FALSE(Has(SoSignals(), DSP2SO_NOEGYFOUND));
    // The ninth asks for aided mode, which without an aid fails the track.
    Send(r);
    EXPECT_STREQ(trk->StateName(), "TrackWaitHereToBeKilled");
    EXPECT_TRUE(Has(SoSignals(), DSP2SO_NOEGYFOUND));
    const size_t measured = filter.live.size();
    Send(r);
    EXPECT_EQ(filter.live.size(), measured) << "nothing more once failed";
}

TEST_F(TrackBench, BadReportsAreDroppedOrRestartTheTrack)
{
    auto trk = Make(12);
    Trigger();
    // Five delays on a channel set up for seven: dropped, restart asked, still tracking.
    Report bad;
    bad.delaysField = 2;
    Send(bad);
    EXPECT_TRUE(filter.live.empty());
    EXPECT_TRUE(trk->IsKill());
    EXPECT_TRUE(Has(SoSignals(), DSP2SO_RESTARTME_FROM_AIDING));
    EXPECT_STREQ(trk->StateName(), "TrackRunning");
    // Another channel's report does not reach this one.
    Send(Report(), 0x40 | (0x21 + 6));
    EXPECT_TRUE(SoSignals().empty());
}

TEST_F(TrackBench, ChannelTimeoutFailsTheTrack)
{
    auto trk = Make(12);
    const TpHsmEvent timeout = {DSP2DSP_CHAN_TIMEOUT, 0};
    trk->Dispatch(&timeout);
    EXPECT_STREQ(trk->StateName(), "TrackWaitHereToBeKilled");
    EXPECT_TRUE(trk->IsFailed());
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_NOEGYFOUND});
    char text[22];
    trk->GetFailFlags().Text(text);
    EXPECT_STREQ(text, "..N..................");
    // Reports after that are not processed.
    Trigger();
    Send(Report());
    EXPECT_TRUE(filter.live.empty());
}

TEST_F(TrackBench, WeakSbasSatelliteFailsOnItsFifthReport)
{
    auto trk = Make(40);
    Trigger(3);
    Report r;
    r.delaysField = 1;
    r.cv5 = Triangle(1.0, 3);
    r.cv20 = Triangle(1.0, 3);
    r.raw = 2; // a weak block
    r.blockExp = 10;
    r.pbt = std::vector<uint32_t>(16, 0x5A5A5A5Au); // 500 symbols
    r.fbt.clear();
    for (int i = 1; i <= 4; ++i) {
        Send(r);
        EXPECT_EQ(trk->GetWaasLowCnt(), i);
        EXPECT_STREQ(trk->StateName(), "TrackRunning");
    }
    std::vector<int> so = SoSignals();
    EXPECT_TRUE(Has(so, DSP2SO_VITERBI)) << "decoder errors reported while the bit timing is open";
    Send(r);
    EXPECT_STREQ(trk->StateName(), "TrackWaitHereToBeKilled");
    EXPECT_TRUE(Has(SoSignals(), DSP2SO_NOEGYFOUND));
    char text[22];
    trk->GetFailFlags().Text(text);
    EXPECT_EQ(text[4], 'W');
}

TEST_F(TrackBench, GlonassBitIndexSteps)
{
    link.cfg.m_bEpochRecon = 1;
    auto trk = Make(60);
    const int cases[][2] = {{100, 196}, {150, 182}, {200, 200}};
    for (const auto& c : cases) {
        trk->SetGlnsBitIdx(static_cast<int8_t>(static_cast<uint8_t>(c[0])));
        bool known = true, aligned = true;
        (void)trk->FeedGlnsWipeoff(&known, &aligned);
        EXPECT_EQ(static_cast<uint8_t>(trk->GetGlnsBitIdx()), c[1]) << c[0];
        EXPECT_FALSE(known);
    }
}

TEST_F(TrackBench, StartTimeFollowsTheSystemAndItsOptions)
{
    filter.aid.codeTime = 10.25;
    struct Case {
        uint8_t sv;
        uint8_t realign;
        uint8_t packed;
        double triggerMs;
    };
    // GPS at the aid's time; GLONASS realigned 10 ms later; SBAS by its start offset in ms.
    const Case cases[] = {{12, 1, 0, 10250.0}, {60, 1, 0, 10260.0}, {60, 0, 0, 10250.0},
        {40, 0, 1, 10251.0}, {40, 0, 3 | 0x80, 10253.0}};
    for (const Case& c : cases) {
        auto trk = std::make_unique<TpDspTrk>(c.sv, kChan, 0, 2, &link.events, &filter, &services,
            &link.ctx, TpUtlSet(), 0, false, c.realign, 0, 0, c.packed);
        const std::vector<Sent> sent = TakeSent();
        const std::vector<Sent> p29 = OfId(sent, 29);
        ASSERT_EQ(p29.size(), 1u) << int(c.sv);
        const double ms = p29[0].words[0] + (p29[0].words[1] & 0x3FFFF) / 262144.0;
        EXPECT_NEAR(ms, c.triggerMs, 1e-3) << int(c.sv) << " " << int(c.packed);
        // GLONASS names its frequency number (slot 60 is +1) with wipe-off off.
        const std::vector<Sent> p55 = OfId(sent, 55);
        if (c.sv == 60) {
            ASSERT_EQ(p55.size(), 1u);
            EXPECT_EQ(p55[0].words[0], 1u);
        } else {
            EXPECT_TRUE(p55.empty());
        }
        trk.reset();
        TakeSent();
    }
}

TEST_F(TrackBench, TwoCodeCorrectionsAtOnceAreReportedAndBothSent)
{
    auto trk = Make(12);
    TakeSent();
    trk->AddCorrection(3, 0.25);
    trk->AddCorrection(4, 1.0);
    trk->AddCorrection(12, 1.0);
    trk->ApplyCorrections();
    EXPECT_EQ(link.log.sink.asserts,
        (std::vector<std::string>{"tpdsp_trk_utils:35", "tpdsp_trk_utils:81"}));
    const std::vector<Sent> p10 = OfId(TakeSent(), 10);
    ASSERT_EQ(p10.size(), 2u);
    EXPECT_NEAR(CodeAdjust(p10[0]), -0.25, 1e-4);
    EXPECT_NEAR(CodeAdjust(p10[1]), -0.15, 1e-4);
    EXPECT_FLOAT_EQ(trk->GetLastCodeAdj(), -0.15f) << "the last one sent is remembered";
}

TEST_F(TrackBench, SearchObjectBuildsTheTrackWithItsOneShotStartOptions)
{
    filter.aid.codeTime = 10.25;
    Host host;
    TpMeSrchObjArgs a;
    a.channel = kChan;
    a.svId = 60; // GLONASS, frequency number +1
    a.index = 4;
    a.list1[0] = 1;
    a.router = &link.events;
    a.host = &host;
    a.aidFilter = &filter;
    a.chip = &link.ctx;
    a.fixedChannels = true;
    TrackingSo so(a);
    auto triggerMs = [this]() {
        const std::vector<Sent> p29 = OfId(TakeSent(), 29);
        return p29.size() == 1 ? p29[0].words[0] + (p29[0].words[1] & 0x3FFFF) / 262144.0 : -1.0;
    };
    TakeSent();
    so.Send(DSP2SO_FREQ_BIT_YES);
    ASSERT_STREQ(so.StateName(), "ContinuousTrack");
    auto* trk = dynamic_cast<TpDspTrk*>(so.GetDsp());
    ASSERT_NE(trk, nullptr);
    EXPECT_EQ(trk->GetAlgo(), 8u);
    EXPECT_NEAR(triggerMs(), 10250.0, 1e-3);
    // A restart that asks for realignment starts 10 ms later, once.
    so.Send(DSP2SO_RESTARTME, 1);
    ASSERT_STREQ(so.StateName(), "ContinuousTrack");
    EXPECT_NEAR(triggerMs(), 10260.0, 1e-3);
    so.Send(DSP2SO_GLNSWIPEOFF_ERROR);
    EXPECT_NEAR(triggerMs(), 10250.0, 1e-3);
}

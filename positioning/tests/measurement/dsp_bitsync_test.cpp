// The bit-edge searches on the chip link, with responses fed as the chip sends them:
// the 2-D search's programming for its Doppler uncertainty, the row codes of its energy
// reports, a grid whose peak sits at a known frequency row and symbol millisecond, the signal
// gates and the give-up limit, the clock-drift corrections of the carrier NCO and the start
// time; the 1-D search's programming, a symbol edge at a known millisecond, the bit-needed
// rule, the tie that restarts the sums and the give-up limit; the search object states that
// build them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "TpDsp1dbit.h"
#include "TpDsp2dbit.h"
#include "TpMeAidParams.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObj.h"
#include "TpMeSrchObjServices.h"
#include "dsp_bench.h"
#include "link_fixture.h"

namespace {

constexpr int8_t kChan = 5;
constexpr int8_t kSoIdx = 2;

struct AidStandIn : TpMeMeasAidFilter {
    TpMeAidParams aid;
    TpMeClkRateStatus rate;
    std::vector<TpMeSigMeas> live;
    std::vector<TpMeSigMeas> held;
    AidStandIn() : TpMeMeasAidFilter(nullptr, 0, 0) { }
    int GetMeAcqWindow(uint16_t, TpMeAidParams* out, double, const TpUtlSet&) override
    {
        *out = aid;
        return 0;
    }
    const TpMeClkRateStatus& GetClkRateStatus() override { return rate; }
    void SetDSPMeas(const TpMeSigMeas& m) override { live.push_back(m); }
    void SetHeldMeas(const TpMeSigMeas& m) override { held.push_back(m); }
    void SetChannelMeas(uint8_t, uint8_t, uint16_t, const TpMeAidParams*, bool) override { }
};

struct Services : TpMeSrchObjServices {
    bool firstFix = false;
    bool HasFirstFix() const override { return firstFix; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return false; }
    void ResetGroupCounter() override { }
    uint32_t GetTargetTimeLms() const override { return 12000; }
    void SetChanTime(const TpMeSigMeas&) override { }
};

// Circular distance between two milliseconds of a 20-ms symbol.
int CircDist(int a, int b, int n)
{
    const int d = std::abs(a - b) % n;
    return std::min(d, n - d);
}

struct BitBench : ::testing::Test {
    LinkFixture link;
    AidStandIn filter;
    Services services;
    RecordingReceiver soQueue{26};
    uint8_t seq = 0;

    void SetUp() override
    {
        SetRadioPlan(link.cfg);
        link.LinkUp();
        link.acq.got.clear();
        EXPECT_TRUE(link.events.RegisterSrchObj(kSoIdx, &soQueue));
        filter.aid.dop = 1.2e-6;
        filter.aid.dopUnc = 1e-7;
        filter.aid.codeTime = 12.0137;
    }
    static std::vector<int> Posted(RecordingReceiver& r)
    {
        std::vector<int> sigs;
        TpHsmEvent e;
        while (!r.Queue().IsEmpty()) {
            r.Queue().Get(&e);
            sigs.push_back(e.sig);
        }
        return sigs;
    }
    std::vector<int> SoSignals() { return Posted(soQueue); }
    std::vector<int> AcqSignals() { return Posted(link.acq); }
    std::vector<Sent> TakeSent()
    {
        std::vector<Sent> s = SentFrames(link.chip.bytes);
        link.chip.bytes.clear();
        return s;
    }
    static const Sent* Find(const std::vector<Sent>& sent, uint8_t id)
    {
        for (const Sent& s : sent)
            if (s.id == id)
                return &s;
        return nullptr;
    }
    // A response of the channel (0x21xx codes).
    void Rsp(uint8_t id, const std::vector<uint32_t>& words)
    {
        link.Feed(LinkFixture::Frame(0x40 | (0x21 + kChan), id, seq, words));
        seq = seq == 0xFF ? 1 : static_cast<uint8_t>(seq + 1);
    }
    // The trigger: chip clock one second after the reference.
    void Trigger() { Rsp(0x06, {static_cast<uint32_t>(kSampleHz), 0, 0, 0}); }
    void ChanTime(uint32_t block)
    {
        Rsp(0x0C, {static_cast<uint32_t>(kSampleHz) * (2 + block), 0});
    }
    // The M3 frequency report with first power p1 (flag byte 0).
    void Hss(uint32_t p1, int32_t scale = 0)
    {
        Rsp(0x05, {static_cast<uint32_t>(scale), p1, p1 * 4u, 0});
    }
    // A symmetric mini correlation vector peaking on its middle delay.
    void MiniCv() { Rsp(0x01, PackF16({100, 400, 1000, 1600, 1000, 400, 100})); }
};

// --- 2-D ---

struct Grid2d {
    uint32_t v[31][20];
};

// A grid of one block: flat noise, and a signal in one row whose energy falls off linearly
// from the symbol-edge millisecond to the opposite one; the neighbouring rows get half.
Grid2d SignalGrid(int row, int col, uint32_t peak, uint32_t noise, int cols = 20)
{
    Grid2d g;
    for (auto& r : g.v)
        for (uint32_t& x : r)
            x = noise;
    for (int c = 0; c < cols; ++c) {
        const double fall = 1.0 - CircDist(c, col, cols) / (cols / 2.0);
        const uint32_t s = static_cast<uint32_t>((peak - noise) * fall);
        g.v[row][c] = noise + s;
        g.v[row - 1][c] = noise + s / 2;
        g.v[row + 1][c] = noise + s / 2;
    }
    return g;
}

struct Bit2dBench : BitBench {
    // One 500 ms block: channel time, mini vector, then the 31 rows (values in steps of 64).
    void Block(const Grid2d& g, uint32_t block, int cols = 20)
    {
        ChanTime(block);
        MiniCv();
        for (uint32_t u = 0; u <= 30; ++u) {
            const int row = TpDsp2dbit::RowOfCode(u);
            std::vector<uint32_t> words(1 + (cols + 3) / 4, 0);
            words[0] = u | (14u << 8) | (static_cast<uint32_t>(cols) << 16);
            for (int c = 0; c < cols; ++c)
                words[1 + c / 4] |= ((g.v[row][c] / 64) & 0xFF) << (8 * (c % 4));
            Rsp(0x11, words);
        }
    }
    TpDsp2dbit* Make(
        uint8_t sv, uint8_t energyParam = 255, double lssTime = DBL_MAX, int8_t soIdx = kSoIdx)
    {
        auto* d = new TpDsp2dbit(sv, kChan, soIdx, &link.events, &filter, &services, &link.ctx,
            TpUtlSet(), false, energyParam, lssTime);
        seq = 0;
        return d;
    }
};

TEST_F(Bit2dBench, ProgrammingFollowsTheDopplerUncertainty)
{
    struct Case {
        uint8_t sv;
        double unc;
        double rangeHz; // frequency range the 31 rows cover
        uint8_t mode;
        uint16_t maxCycles; // blocks until the code drifts 0.6 chip, plus 10; at most 30 s
        int32_t step;       // row step per ms, 2^-25 cycle
    };
    const Case cases[] = {
        {12, 1e-7, 315.084, 9, 21, 341047},
        {12, 1e-9, 50.0, 9, 60, 54120},     // raised to the GPS floor
        {60, 1e-9, 100.0, 7, 60, 108240},   // GLONASS floor, its own mode
        {40, 1e-7, 500.0, 9, 21, 541201},   // SBAS floor
        {12, 1e-6, 1000.0, 9, 11, 1082401}, // uncertainty limited to 6e-7, range to 1 kHz
        {12, 0.0, 50.0, 9, 60, 54120},      // no drift at all: the 30 s limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sv);
        filter.aid.dopUnc = c.unc;
        link.chip.bytes.clear();
        TpDsp2dbit* d = Make(c.sv);
        EXPECT_STREQ(d->StateName(), "Bit2DRunning");
        EXPECT_EQ(d->GetAlgo(), 19u);
        EXPECT_EQ(d->GetBitParams().usMaxCycles, c.maxCycles);
        const double carrier = c.sv == 60 ? 1602000000.0 + 562500.0 : kL1Hz;
        EXPECT_NEAR(d->GetRowStep(), c.rangeHz / 31.0 / carrier, 1e-13);
        const std::vector<Sent> sent = TakeSent();
        const Sent* grid = Find(sent, 16);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->address & 0x1F, 0x21 + kChan - 0x20);
        ASSERT_EQ(grid->words.size(), 2u);
        EXPECT_EQ(grid->words[0], 500u | (31u << 16) | (static_cast<uint32_t>(c.mode) << 24));
        EXPECT_EQ(static_cast<int32_t>(grid->words[1]), c.step);
        const Sent* freq = Find(sent, 55);
        if (c.sv == 60) {
            ASSERT_NE(freq, nullptr);
            EXPECT_EQ(freq->words[0] & 0xFF, 1u) << "frequency number of slot 60";
        } else {
            EXPECT_EQ(freq, nullptr);
        }
        const Sent* start = Find(sent, 29);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->words[0], 12013u);
        EXPECT_NEAR(static_cast<double>(start->words[1] & 0x3FFFF), 0.7 * 262144.0, 1.0);
        delete d;
    }
    // All three shared grid buffers were given back: three searches can run at once.
    EXPECT_NE(link.cfg.Alloc2dBitBuffer(), nullptr);
    EXPECT_NE(link.cfg.Alloc2dBitBuffer(), nullptr);
    EXPECT_NE(link.cfg.Alloc2dBitBuffer(), nullptr);
    // A fourth search finds none: no energy at once, and it never programs the channel.
    link.chip.bytes.clear();
    TpDsp2dbit* d = Make(12);
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_NOEGYFOUND});
    EXPECT_TRUE(TakeSent().empty());
    Trigger();
    EXPECT_STREQ(d->StateName(), "2DBitWaitHereToBeKilled");
    delete d;
}

TEST_F(Bit2dBench, RowCodesFillTheGridAndTheLastRowEndsTheBlock)
{
    const uint32_t codes[] = {0, 1, 2, 29, 30};
    const int rows[] = {15, 16, 14, 30, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(TpDsp2dbit::RowOfCode(codes[i]), rows[i]) << codes[i];
    TpDsp2dbit* d = Make(12);
    Trigger();
    ChanTime(0);
    MiniCv();
    // Row code 29 (row 30) with three values 5, 6, 7 shifted by 20 - 18 = 2 bits.
    Rsp(0x11, {29u | (18u << 8) | (3u << 16), 0x070605u});
    EXPECT_EQ(d->GetGrid(30, 0), 20u);
    EXPECT_EQ(d->GetGrid(30, 2), 28u);
    EXPECT_EQ(d->GetGrid(30, 3), 0u);
    EXPECT_NE(d->GetAwait() & (1u << 6), 0u) << "the block is not over before the last row";
    EXPECT_EQ(d->GetGridCycles(), 0u);
    Rsp(0x11, {30u | (20u << 8) | (1u << 16), 9u});
    EXPECT_EQ(d->GetGrid(0, 0), 9u);
    EXPECT_EQ(d->GetGridCycles(), 1u) << "row code 30 completes the block";
    EXPECT_EQ(d->GetM3Dlys(), 7u);
    EXPECT_FLOAT_EQ(d->GetMcvSum(3), 1600.0f);
    delete d;
}

TEST_F(Bit2dBench, GridPeakGivesFrequencyAndSymbolEdge)
{
    TpDsp2dbit* d = Make(12);
    Trigger();
    SoSignals();
    // Signal three rows above the aided Doppler, symbol edge on millisecond 7.
    AcqSignals();
    const Grid2d g = SignalGrid(18, 7, 8000, 1000);
    Block(g, 0);
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_FREQ_BIT_YES});
    EXPECT_EQ(AcqSignals(), std::vector<int>{DSP2AM_EGYFOUND});
    EXPECT_STREQ(d->StateName(), "Bit2DRunning")
        << "the object stays until its search object moves";
    ASSERT_EQ(filter.live.size(), 1u);
    const TpMeSigMeas& m = filter.live[0];
    EXPECT_EQ(m.svId, 12);
    EXPECT_EQ(m.channel, kChan);
    EXPECT_EQ(m.acqMode, 7u);
    for (uint32_t f : {TP_SIGMEAS_SS, TP_SIGMEAS_DOP, TP_SIGMEAS_BITSYNC, TP_SIGMEAS_BITTIME,
             TP_SIGMEAS_PEAK, TP_SIGMEAS_TIME, TP_SIGMEAS_OUT})
        EXPECT_TRUE(m.flags.IsSet(f)) << f;
    EXPECT_FALSE(m.flags.IsSet(TP_SIGMEAS_NAV));
    const double step = 315.084 / 31.0 / kL1Hz;
    EXPECT_NEAR(m.dop, 1.2e-6 + 3 * step, 1e-11);
    EXPECT_NEAR(m.dopUnc, step, 1e-13);
    // Grid peak 8000 per block and symbol millisecond: between the -147.5 and -145 dBm points.
    EXPECT_GT(m.ss, -147.5f);
    EXPECT_LT(m.ss, -145.0f);
    // Code peak on the middle of seven delays, at 2.046 Msps (the trigger left zoom off).
    EXPECT_NEAR(m.codePeak, 3.0 / 2046000.0, 0.02 / 2046000.0);
    EXPECT_NEAR(m.codePeakUnc, 4.5e-7, 1e-12) << "one block at 1e-7 is below the floor";
    delete d;
}

TEST_F(Bit2dBench, EdgeMovesTheTimeToTheSymbolStart)
{
    TpDsp2dbit* d = Make(12);
    Trigger();
    const Grid2d g = SignalGrid(15, 7, 8000, 1000);
    ChanTime(0);
    const double before = d->GetTimeStamp();
    MiniCv();
    for (uint32_t u = 0; u <= 30; ++u) {
        const int row = TpDsp2dbit::RowOfCode(u);
        std::vector<uint32_t> words(6, 0);
        words[0] = u | (14u << 8) | (20u << 16);
        for (int c = 0; c < 20; ++c)
            words[1 + c / 4] |= ((g.v[row][c] / 64) & 0xFF) << (8 * (c % 4));
        Rsp(0x11, words);
    }
    ASSERT_EQ(filter.live.size(), 1u);
    EXPECT_NEAR(filter.live[0].measTime, before - 0.013 * (1.0 - filter.live[0].dop), 1e-12);
    delete d;
}

TEST_F(Bit2dBench, HeldSearchMovesItsCodePeakByTheDopplerChange)
{
    // A held (partner) search reports to the held slot. Over its 500 ms a Doppler found
    // more than 25 ppb off the programmed one has moved the code by that much.
    struct Case {
        int row;
        bool moved;
    };
    const Case cases[] = {{18, false}, {20, true}}; // 19 and 32 ppb above the aid
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        filter.held.clear();
        TpDsp2dbit* d = Make(12, 255, DBL_MAX, -kSoIdx);
        EXPECT_TRUE(d->IsHeldMeas());
        Trigger();
        SoSignals();
        AcqSignals();
        Block(SignalGrid(c.row, 7, 8000, 1000), 0);
        EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_FREQ_BIT_YES});
        EXPECT_TRUE(AcqSignals().empty()) << "a held search finds no energy for the manager";
        EXPECT_TRUE(filter.live.empty());
        ASSERT_EQ(filter.held.size(), 1u);
        const TpMeSigMeas& m = filter.held[0];
        const double delta = (c.row - 15) * 315.084 / 31.0 / kL1Hz;
        EXPECT_NEAR(m.dop - 1.2e-6, delta, 1e-11);
        const double shift = c.moved ? delta * 0.5 + 1.5 * delta : 0.0;
        EXPECT_NEAR(m.codePeak, 3.0 / 2046000.0 - shift, 0.02 / 2046000.0);
        delete d;
    }
}

TEST_F(Bit2dBench, WeakPeaksNeedBlocksAndAFirstFix)
{
    struct Case {
        uint32_t peak; // per block and symbol millisecond
        bool firstFix;
        uint32_t reportAt; // block of the report; 0: none, no energy after the limit
    };
    const Case cases[] = {
        {8000, false, 1}, // about -147 dBm: at once
        {4032, true, 10}, // about -156 dBm: ten blocks and the first fix
        {4032, false, 0},
        {3648, true, 14}, // about -159 dBm: fourteen blocks
        {3648, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peak);
        SCOPED_TRACE(c.firstFix);
        services.firstFix = c.firstFix;
        filter.live.clear();
        TpDsp2dbit* d = Make(12);
        Trigger();
        SoSignals();
        const Grid2d g = SignalGrid(18, 7, c.peak, 1000);
        uint32_t reported = 0;
        bool noEnergy = false;
        for (uint32_t b = 1; b <= 23 && reported == 0 && !noEnergy; ++b) {
            Block(g, b);
            for (int s : SoSignals()) {
                if (s == DSP2SO_FREQ_BIT_YES)
                    reported = b;
                if (s == DSP2SO_NOEGYFOUND)
                    noEnergy = true;
            }
            if (noEnergy) {
                EXPECT_EQ(b, 22u) << "21 blocks allowed at 1e-7";
            }
        }
        EXPECT_EQ(reported, c.reportAt);
        EXPECT_EQ(filter.live.size(), c.reportAt != 0 ? 1u : 0u) << "a gated peak reports nothing";
        if (c.reportAt == 0) {
            EXPECT_TRUE(noEnergy);
            EXPECT_STREQ(d->StateName(), "2DBitWaitHereToBeKilled");
        }
        delete d;
    }
}

TEST_F(Bit2dBench, FlatGridAndBlocksBeforeTheTrigger)
{
    TpDsp2dbit* d = Make(12);
    Trigger();
    SoSignals();
    Grid2d zero{};
    Block(zero, 0);
    EXPECT_EQ(d->GetGridCycles(), 1u);
    EXPECT_TRUE(SoSignals().empty());
    EXPECT_TRUE(filter.live.empty());
    delete d;
    // A block completed before any trigger ends the search without a report.
    d = Make(12);
    SoSignals();
    Block(SignalGrid(18, 7, 8000, 1000), 0);
    EXPECT_STREQ(d->StateName(), "2DBitWaitHereToBeKilled");
    EXPECT_TRUE(SoSignals().empty());
    delete d;
    // A channel timeout reports no energy.
    d = Make(12);
    SoSignals();
    const TpHsmEvent timeout = {DSP2DSP_CHAN_TIMEOUT, 0};
    d->Dispatch(&timeout);
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_NOEGYFOUND});
    EXPECT_STREQ(d->StateName(), "2DBitWaitHereToBeKilled");
    delete d;
}

// --- The search object's states ---

struct Host : TpMeSrchObjHost {
    bool IsFirstFix() const override { return false; }
    bool GetMsecStatus() const override { return false; }
    uint32_t GetTargetTimeLms() const override { return 12000; }
    TpMeUserDynamicStatus GetUserDynamics() const override { return {}; }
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

TEST_F(BitBench, SearchObjectStatesBuildTheirObjectsOnTheirChannel)
{
    Host host;
    struct Case {
        uint32_t head; // first entry of the algorithm list
        uint32_t trackMode;
        const char* state;
        uint32_t algo;
    };
    // Discrete (power-managed) tracking runs the PMM object on the search object's rates.
    const Case cases[] = {{1, 0, "bit1d", 7}, {2, 0, "bit2d", 19}, {13, 2, "DiscreteTrack", 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        TpMeSrchObjArgs a;
        a.channel = 2;
        a.svId = 12;
        a.index = 3;
        a.list1[0] = c.head;
        a.trackMode = c.trackMode;
        a.router = &link.events;
        a.host = &host;
        a.aidFilter = &filter;
        a.chip = &link.ctx;
        a.fixedChannels = true;
        a.pmmReportMs = 1000;
        a.pmmCorrMs = 100;
        link.chip.bytes.clear();
        TpMeSrchObj so(a);
        EXPECT_STREQ(so.StateName(), c.state);
        ASSERT_NE(so.GetDsp(), nullptr);
        EXPECT_EQ(so.GetDsp()->GetAlgo(), c.algo);
        EXPECT_EQ(so.GetDsp()->GetChan(), 2);
        EXPECT_EQ(so.GetDsp()->GetSvId(), 12);
        if (c.trackMode == 2) {
            EXPECT_EQ(so.GetDsp()->GetLongInterval(), 80u) << "800 x 100 ms / 1000 ms";
        }
        const std::vector<Sent> sent = TakeSent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().id, 29) << "the channel start ends the programming";
        EXPECT_EQ(sent.back().address & 0x1F, 0x21 + 2 - 0x20);
    }
}

// The carrier word of the NCO update packet as a Doppler ratio, from the radio plan.
double NcoDoppler(const Sent& nco)
{
    const double countsPerHz = 4294967296.0 / kSampleHz;
    return (kIfHz - static_cast<int32_t>(nco.words[0]) / countsPerHz) / kL1Hz;
}

TEST_F(Bit2dBench, ClockDriftMovesTheCarrierNco)
{
    filter.rate.filteredRate = 10e-9; // 10 ppb per second
    TpDsp2dbit* d = Make(12);
    TakeSent();
    const TpHsmEvent tick = {DSP2DSP_SIG21, 0};
    d->Dispatch(&tick);
    std::vector<Sent> sent = TakeSent();
    const Sent* nco = Find(sent, 11);
    ASSERT_NE(nco, nullptr);
    EXPECT_EQ(nco->words[1] & 0xFF, 0x85u) << "update now, loop 5";
    EXPECT_NEAR(NcoDoppler(*nco), 1.2e-6 - 10e-9, 3e-12)
        << "a whole second's drift before the grid runs";
    // Once blocks are summed every half second takes half.
    Trigger();
    Block(Grid2d{}, 0);
    TakeSent();
    d->Dispatch(&tick);
    sent = TakeSent();
    nco = Find(sent, 11);
    ASSERT_NE(nco, nullptr);
    EXPECT_NEAR(NcoDoppler(*nco), 1.2e-6 - 15e-9, 3e-12);
    // A quiet clock (below 4 ppb/s, fewer than three high samples) leaves the NCO alone.
    filter.rate.filteredRate = 4e-9;
    filter.rate.highRateCount = 2;
    d->Dispatch(&tick);
    EXPECT_EQ(Find(TakeSent(), 11), nullptr);
    filter.rate.highRateCount = 3;
    d->Dispatch(&tick);
    EXPECT_NE(Find(TakeSent(), 11), nullptr);
    delete d;
}

TEST_F(Bit2dBench, StartCorrectsDopplerAndTimeForTheDriftSinceBinning)
{
    filter.rate.filteredRate = 10e-9;
    // Binning 5 s before the aid time: the Doppler moved by 6 s of drift, the code time by
    // the drift integrated over the 5 s.
    TpDsp2dbit* d = Make(12, 0, 12.0137 - 5.0);
    EXPECT_NEAR(d->GetProgDop(), 1.2e-6 - 6 * 10e-9, 1e-15);
    EXPECT_TRUE(d->IsTimeAdjusted());
    const double t = 12.0137 + 5.0 * (10e-9 + 0.5 * 10e-9 * 5.0);
    const std::vector<Sent> sent = TakeSent();
    const Sent* start = Find(sent, 29);
    ASSERT_NE(start, nullptr);
    const double ms = t * 1000.0;
    EXPECT_EQ(start->words[0], static_cast<uint32_t>(std::floor(ms)));
    EXPECT_NEAR(
        static_cast<double>(start->words[1] & 0x3FFFF), (ms - std::floor(ms)) * 262144.0, 1.0);
    delete d;
    // With an energy parameter from the search the aid stands as it is.
    d = Make(12, 255, 12.0137 - 5.0);
    EXPECT_NEAR(d->GetProgDop(), 1.2e-6, 1e-15);
    EXPECT_FALSE(d->IsTimeAdjusted());
    delete d;
}

// --- 1-D ---

struct Bit1dBench : BitBench {
    // An energy vector rising linearly from `floor` at the opposite millisecond to `peak`
    // at the edge millisecond.
    static std::vector<uint32_t> Energy(int edge, uint32_t peak, uint32_t floor, int n = 20)
    {
        std::vector<uint32_t> v(20, 0);
        for (int c = 0; c < n; ++c)
            v[c] = floor
                + static_cast<uint32_t>((peak - floor) * (1.0 - CircDist(c, edge, n) / (n / 2.0)));
        return v;
    }
    // One 300 ms block: channel time, M3 frequency, mini vector, energy vector.
    void Block(uint32_t block, uint32_t p1, const std::vector<uint32_t>& energy)
    {
        ChanTime(block);
        Hss(p1);
        MiniCv();
        Rsp(0x02, energy);
    }
    TpDsp1dbit* Make(uint8_t sv, bool bitNeeded)
    {
        auto* d = new TpDsp1dbit(sv, kChan, kSoIdx, &link.events, &filter, &services, &link.ctx,
            TpUtlSet(), false, bitNeeded);
        seq = 0;
        return d;
    }
    static constexpr uint32_t kStrong = 885700000; // about -130 dBm
    static constexpr uint32_t kWeak = 2800000;     // about -155 dBm
};

TEST_F(Bit1dBench, ProgramsTheEnergyVectorSearch)
{
    TpDsp1dbit* d = Make(12, false);
    EXPECT_STREQ(d->StateName(), "Bit1DRunning");
    EXPECT_EQ(d->GetAlgo(), 7u);
    EXPECT_EQ(d->GetBitParams().usMaxCycles, 20u);
    const std::vector<Sent> sent = TakeSent();
    const Sent* bit = Find(sent, 6);
    ASSERT_NE(bit, nullptr);
    ASSERT_EQ(bit->words.size(), 3u);
    EXPECT_EQ(bit->words[0], (1u << 5) | 3u | (300u << 16));
    EXPECT_EQ(bit->words[1], 832u | (336u << 16));
    EXPECT_EQ(bit->words[2], 0x30281u) << "1 ms coherent, 20 ms symbols";
    const Sent* start = Find(sent, 29);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->words[0], 12013u);
    delete d;
    // SBAS: the short-symbol form.
    d = Make(40, false);
    const std::vector<Sent> sbas = TakeSent();
    bit = Find(sbas, 6);
    ASSERT_NE(bit, nullptr);
    EXPECT_EQ(bit->words[0] & 0x1F, 1u);
    delete d;
}

TEST_F(Bit1dBench, EdgeAtAKnownMillisecond)
{
    TpDsp1dbit* d = Make(12, false);
    Trigger();
    SoSignals();
    TakeSent();
    ChanTime(0);
    const double before = d->GetTimeStamp();
    Hss(kStrong);
    MiniCv();
    Rsp(0x02, Energy(7, 400000, 200000));
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_FREQ_BIT_YES});
    ASSERT_EQ(filter.live.size(), 1u);
    const TpMeSigMeas& m = filter.live[0];
    for (uint32_t f : {TP_SIGMEAS_SS, TP_SIGMEAS_DOP, TP_SIGMEAS_PEAK, TP_SIGMEAS_BITSYNC,
             TP_SIGMEAS_NAV, TP_SIGMEAS_BITTIME, TP_SIGMEAS_EPOCH, TP_SIGMEAS_TIME})
        EXPECT_TRUE(m.flags.IsSet(f)) << f;
    EXPECT_NEAR(m.ss, -130.0f, 0.5f);
    EXPECT_NEAR(m.dop, 1.2e-6, 1e-11);
    EXPECT_NEAR(m.dopUnc, 1.5e-8, 1e-15) << "no first fix";
    EXPECT_NEAR(m.measTime, before - 0.013 * (1.0 - m.dop), 1e-12);
    // The fitted peak three samples off pulls the code by a fifth of it.
    const std::vector<Sent> sent = TakeSent();
    const Sent* nudge = Find(sent, 10);
    ASSERT_NE(nudge, nullptr);
    EXPECT_EQ(nudge->words[0] >> 24, 1u);
    const int32_t q = static_cast<int32_t>(nudge->words[0] << 8) >> 8;
    EXPECT_NEAR(q / 65536.0, -0.6, 2.0 / 65536.0);
    delete d;
}

TEST_F(Bit1dBench, SbasNeedsAStrongerSignalThanGps)
{
    // At about -145 dBm a GPS satellite is strong enough for its edge; SBAS needs -143 dBm
    // and reports nothing but the measurement below that.
    struct Case {
        uint8_t sv;
        bool edge;
    };
    const Case cases[] = {{12, true}, {40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sv);
        filter.live.clear();
        TpDsp1dbit* d = Make(c.sv, false);
        Trigger();
        SoSignals();
        AcqSignals();
        Block(0, 28000000, Energy(7, 400000, 200000));
        ASSERT_EQ(filter.live.size(), 1u);
        EXPECT_NEAR(filter.live[0].ss, -145.0f, 0.5f);
        EXPECT_EQ(filter.live[0].flags.IsSet(TP_SIGMEAS_DOP), c.edge);
        EXPECT_EQ(filter.live[0].flags.IsSet(TP_SIGMEAS_BITTIME), c.edge);
        EXPECT_EQ(SoSignals().size(), c.edge ? 1u : 0u);
        EXPECT_EQ(AcqSignals().size(), c.edge ? 1u : 0u) << "energy found for the manager";
        delete d;
    }
}

TEST_F(Bit1dBench, BitNeededWaitsForTheAccumulatedTest)
{
    TpDsp1dbit* d = Make(12, true);
    Trigger();
    SoSignals();
    const std::vector<uint32_t> e = Energy(7, 400000, 200000);
    Block(0, kStrong, e);
    Block(1, kStrong, e);
    EXPECT_TRUE(SoSignals().empty()) << "the first two blocks of a sum place no edge";
    ASSERT_EQ(filter.live.size(), 2u);
    EXPECT_FALSE(filter.live[1].flags.IsSet(TP_SIGMEAS_BITSYNC));
    Block(2, kStrong, e);
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_FREQ_BIT_YES});
    ASSERT_EQ(filter.live.size(), 3u);
    EXPECT_TRUE(filter.live[2].flags.IsSet(TP_SIGMEAS_NAV));
    EXPECT_EQ(d->GetAccBlocks(), 3u);
    EXPECT_FLOAT_EQ(d->GetAcc(7), 1200000.0f);
    delete d;
}

TEST_F(Bit1dBench, TwoEqualCandidatesRestartTheSums)
{
    TpDsp1dbit* d = Make(12, false);
    Trigger();
    SoSignals();
    std::vector<uint32_t> e(20, 150000);
    e[7] = 400000;
    e[12] = 395000; // within 2.5 % of the largest
    Block(0, kStrong, e);
    ASSERT_EQ(filter.live.size(), 1u);
    EXPECT_FALSE(filter.live[0].flags.IsSet(TP_SIGMEAS_BITSYNC));
    EXPECT_FALSE(filter.live[0].flags.IsSet(TP_SIGMEAS_BITTIME));
    EXPECT_EQ(d->GetAccBlocks(), 0u);
    EXPECT_FLOAT_EQ(d->GetAcc(7), 0.0f);
    EXPECT_TRUE(SoSignals().empty());
    delete d;
}

TEST_F(Bit1dBench, WeakSignalSumsSevenBlocksAndGivesUpAfterTwenty)
{
    TpDsp1dbit* d = Make(12, false);
    Trigger();
    SoSignals();
    for (uint32_t b = 0; b < 7; ++b)
        Block(b, kWeak, Energy(7, 400000 + b, 200000));
    EXPECT_EQ(d->GetAccBlocks(), 7u);
    ASSERT_FALSE(filter.live.empty());
    EXPECT_FALSE(filter.live.back().flags.IsSet(TP_SIGMEAS_DOP)) << "below -148 dBm";
    EXPECT_FALSE(filter.live.back().flags.IsSet(TP_SIGMEAS_BITSYNC));
    // The eighth block starts a new sum with itself.
    Block(7, kWeak, Energy(7, 500000, 200000));
    EXPECT_EQ(d->GetAccBlocks(), 1u);
    EXPECT_FLOAT_EQ(d->GetAcc(7), 500000.0f);
    std::vector<int> sigs = SoSignals();
    EXPECT_TRUE(sigs.empty());
    for (uint32_t b = 8; b < 20; ++b)
        Block(b, kWeak, Energy(7, 400000, 200000));
    EXPECT_TRUE(SoSignals().empty()) << "twenty blocks allowed";
    EXPECT_STREQ(d->StateName(), "Bit1DRunning");
    Block(20, kWeak, Energy(7, 400000, 200000));
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_NOEGYFOUND});
    EXPECT_STREQ(d->StateName(), "Bit1DWaitHereToBeKilled");
    delete d;
}

} // namespace

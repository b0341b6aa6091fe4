// The simulated chip's answers to the measurement objects' own programs, read back the way the
// chip interface lays them out and checked against the scenario's truth: a CW step reports the
// tone's offset from the programmed frequency and its level on both of its scales, sees only
// its own band, and a kill before the end of the step drops its results and starts the
// channel's frame count again; a 1-D bit-edge search
// reports its blocks on the programmed block length with a carrier count that gives back the
// programmed carrier word; a CCR search reports the satellite only inside its window, and one
// that carried its integration pattern and found the satellite goes on into the frequency
// stage: its trigger on the code epoch, the frequency left over against the NCO it runs at,
// the satellite's strength and the vector's top on the epoch.
#include <gtest/gtest.h>

#include <cmath>

#include "tpchip_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes DaemonFrame(uint8_t address, uint8_t id, const std::vector<uint32_t>& words)
{
    Bytes f = {0xFE, static_cast<uint8_t>(words.size() - 1), 0xFD, address, id, 0};
    for (uint32_t w : words)
        for (int s = 0; s < 32; s += 8)
            f.push_back(static_cast<uint8_t>(w >> s));
    f.push_back(TpChipModel::Crc8(f.data(), f.size()));
    f.push_back(0xFC);
    return f;
}

struct Frame {
    uint64_t at;
    uint8_t address;
    uint8_t id;
    uint8_t seq;
    std::vector<uint32_t> words;
};

struct ProgramBench {
    TpChipScenario s;
    TpChipModel* chip = nullptr;
    uint64_t now = 0;

    explicit ProgramBench(const std::vector<TpChipScenario::Tone>& tones)
    {
        std::string error;
        EXPECT_TRUE(TpChipReadScenario("rf 16368000 -1020000\n", &s, &error)) << error;
        s.tones = tones;
        chip = new TpChipModel(s);
    }
    ~ProgramBench() { delete chip; }
    void Feed(const Bytes& f)
    {
        Bytes out;
        chip->Feed(f.data(), f.size(), now, &out);
        EXPECT_TRUE(out.empty());
    }
    // A CW program on a channel as the CW object sends it: the register program with the step
    // code, one coherent ms and 400 noncoherent sums at the carrier offset, then a timed start.
    void StartCw(uint8_t channel, bool glonass, uint32_t step, double offsetHz)
    {
        const double carrier = glonass ? 1602e6 : 1575.42e6;
        std::vector<uint32_t> reg(10, 0);
        reg[0] = (1u << 22) | (1u << 21) | (1u << 17) | (glonass ? 1u << 30 : 1u << 24);
        reg[1] = 0x0030002C;
        reg[2] = 399;
        reg[3] = step * 256u + 0x9FFFFF02u;
        reg[4] = (13u << 24) | (8u << 16) | (1u << 15) | (1u << 13);
        reg[5] = chip->DopplerToNco(offsetHz / carrier, carrier);
        reg[7] = 0x0030000D;
        reg[9] = (6u << 24) | (1u << 8);
        Feed(DaemonFrame(static_cast<uint8_t>(0x01 + channel), 0, reg));
        Feed(DaemonFrame(
            static_cast<uint8_t>(0x21 + channel), 29, {static_cast<uint32_t>(now), (3u << 29)}));
    }
    std::vector<Frame> Run(uint64_t until)
    {
        std::vector<Frame> got;
        for (; now <= until; ++now) {
            Bytes out;
            chip->Tick(now, &out);
            for (size_t i = 0; i + 7 < out.size();) {
                const size_t words = out[i + 1] + 1u;
                std::vector<uint32_t> w;
                for (size_t k = 0; k < words; ++k)
                    w.push_back(out[i + 6 + 4 * k] | (out[i + 7 + 4 * k] << 8)
                        | (out[i + 8 + 4 * k] << 16)
                        | (static_cast<uint32_t>(out[i + 9 + 4 * k]) << 24));
                got.push_back(
                    {now, static_cast<uint8_t>(out[i + 3] & 0x3F), out[i + 4], out[i + 5], w});
                i += 6 + 4 * words + 2;
            }
        }
        return got;
    }
};

// One HSS frequency report read as the interface defines it.
struct Hss {
    double offsetHz; // from the programmed frequency
    double levelDbm; // word 1 against the one-millisecond noise floor of 400 sums
    double totalDbm; // word 2 on the absolute scale
};

Hss ReadHss(const std::vector<uint32_t>& w, bool glonass, uint32_t step, double floor)
{
    const double full = glonass ? 73.0 : 93.0;
    const double cohMs = step / full;
    const int e = static_cast<int>(w[3] & 7);
    const double p1 = std::ldexp(static_cast<double>(w[1]), e);
    const double p2 = std::ldexp(static_cast<double>(w[2]), e);
    return {static_cast<int32_t>(w[0]) * (full / step) * 1000.0 / 33554432.0,
        10.0 * std::log10(4.0 * p1 / (floor * 400.0)) - 140.0,
        10.0 * std::log10(p2) - 20.0 * std::log10(cohMs) - 10.0 * std::log10(400.0) - 190.0};
}

TEST(ChipCwStep, ReportsTheToneAgainstTheProgrammedFrequency)
{
    struct Case {
        const char* name;
        bool glonass;
        uint32_t step;
        double ncoHz;
        double offsetHz; // tone less NCO, what the report must give
        double levelDbm; // on the level scale (the tone's own at the full step)
        double totalDbm; // on the absolute scale
        double freqTol;
    };
    // The tones: GPS 200137 Hz at -130 dBm, GLONASS -850 Hz at -121 dBm.
    const Case cases[] = {
        {"GPS full step, tone 262 Hz above", false, 93, 199875.0, 262.0, -130.0, -130.0, 10.0},
        {"GPS full step, tone 463 Hz below", false, 93, 200600.0, -463.0, -130.0, -130.0, 10.0},
        {"GLONASS full step", true, 73, -1000.0, 150.0, -121.0, -121.0, 10.0},
        // The short step reads the tone through the chain's response (-121 dBm at the antenna
        // reads -135.1) and the total power 1.5 dB high.
        {"GLONASS short step, 1.65 kHz off", true, 18, -2500.0, 1650.0, -135.1, -119.5, 60.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBench bench({{false, 200137.0, -130.0}, {true, -850.0, -121.0}});
        bench.now = 100;
        bench.StartCw(4, c.glonass, c.step, c.ncoHz);
        const double dwell = 400.0 * c.step / (c.glonass ? 73.0 : 93.0);
        const std::vector<Frame> got = bench.Run(100 + static_cast<uint64_t>(dwell) + 3);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].address, 0x05) << "acquisition register window on the register block";
        EXPECT_EQ(got[0].id, 0x0D);
        EXPECT_EQ(got[0].words.size(), 9u);
        EXPECT_NEAR(static_cast<double>(got[0].at), 100.0 + dwell, 1.5);
        EXPECT_EQ(got[1].address, 0x25);
        EXPECT_EQ(got[1].id, 0x05);
        EXPECT_EQ(got[1].at, got[0].at + 1) << "the HSS frequency report follows";
        ASSERT_EQ(got[1].words.size(), 4u);
        const Hss h = ReadHss(got[1].words, c.glonass, c.step, bench.s.fineNoise);
        EXPECT_NEAR(h.offsetHz, c.offsetHz, c.freqTol);
        EXPECT_NEAR(h.levelDbm, c.levelDbm, 0.3);
        EXPECT_NEAR(h.totalDbm, c.totalDbm, 0.3);
    }
}

TEST(ChipCwStep, OtherBandsToneIsNotHeardAndAKillDropsTheResults)
{
    // Only a GLONASS tone: the GPS step hears noise, far below the level window's -144 dBm.
    ProgramBench quiet({{true, 0.0, -110.0}});
    quiet.now = 50;
    quiet.StartCw(0, false, 93, 0.0);
    std::vector<Frame> got = quiet.Run(500);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_LT(ReadHss(got[1].words, false, 93, quiet.s.fineNoise).levelDbm, -150.0);

    ProgramBench killed({{false, 1000.0, -125.0}});
    killed.now = 50;
    killed.StartCw(2, false, 93, 1000.0);
    killed.Run(300);
    killed.Feed(DaemonFrame(0x23, 0, {0}));
    got = killed.Run(700);
    ASSERT_EQ(got.size(), 1u) << "only the kill's confirmation";
    EXPECT_EQ(got[0].id, 0xFF);
    EXPECT_EQ(got[0].words[0], 0x05u);
    // The link drops the channel's frames from the confirmation until their count starts
    // again at 0: the next step's reports do.
    killed.StartCw(2, false, 93, 1000.0);
    got = killed.Run(1200);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].seq, 0);
    EXPECT_EQ(got[1].seq, 1);
}

TEST(ChipBit1d, BlocksFollowTheProgramAndTheCarrierCountGivesBackTheWord)
{
    ProgramBench bench({});
    const uint8_t channel = 3;
    int prn = 0;
    for (const TpChipSatView& v : bench.chip->VisibleSatellites(bench.s.gpsTowS))
        if (prn == 0 && v.elevationDeg > 30)
            prn = v.prn;
    ASSERT_NE(prn, 0);
    const double hs = bench.s.hsClockHz;
    const double dop = bench.chip->Truth(prn, bench.s.gpsTowS).doppler;
    // The tracking register program as the search sends it (no noncoherent sums, form 5),
    // then the 1-D program (300-ms blocks, 20-ms symbols) and the timed start.
    std::vector<uint32_t> reg(10, 0);
    reg[0] = (static_cast<uint32_t>(prn) << 24) | (1u << 22) | (1u << 17);
    reg[1] = 0x2C;
    reg[3] = 0xA0005C02;
    reg[5] = bench.chip->DopplerToNco(dop);
    reg[6] = static_cast<uint32_t>(std::llround((1.0 + dop) * 5115000.0 * 4294967296.0 / hs));
    reg[7] = 0x1C;
    reg[9] = (5u << 24) | (5u << 8);
    bench.now = 10;
    bench.Feed(DaemonFrame(static_cast<uint8_t>(0x01 + channel), 0, reg));
    std::vector<Frame> got = bench.Run(10);
    bench.Feed(DaemonFrame(static_cast<uint8_t>(0x21 + channel), 6, {(300u << 16) | 3u, 0, 0}));
    bench.Feed(DaemonFrame(static_cast<uint8_t>(0x21 + channel), 29, {40, 3u << 29}));
    got = bench.Run(1000);
    std::vector<Frame> times;
    for (const Frame& f : got) {
        EXPECT_EQ(f.address, 0x21 + channel);
        if (f.id == 0x0C)
            times.push_back(f);
    }
    ASSERT_EQ(times.size(), 3u) << "a block every 300 ms from the start at 40 ms";
    ASSERT_EQ(got.size(), 1u + 4u * 3u) << "trigger, then four reports a block";
    for (size_t i = 0; i < times.size(); ++i) {
        // Each block ends on the replica's code epoch: 300 ms of code at the programmed rate.
        const double endS = (times[i].words[0] - (times[i].words[1] & 0xFF) / 256.0) / hs;
        const double codeRate = reg[6] * hs / 4294967296.0;
        EXPECT_NEAR(endS - 0.040, 300.0 * 5115.0 * (i + 1) / codeRate, 1.0 / hs);
        if (i == 0)
            continue;
        // The NCO word read back from the count (1/256 cycle, 24 bits) unwrapped around the
        // cycles the word makes over the block's ticks, in 2^-32 of a cycle a tick.
        const uint32_t ticks = times[i].words[0] - times[i - 1].words[0];
        const double word = std::fabs(static_cast<double>(static_cast<int32_t>(reg[5])));
        const double expected = word * ticks / 4294967296.0;
        const double w
            = (((times[i].words[1] >> 8) - (times[i - 1].words[1] >> 8)) & 0xFFFFFF) / 256.0;
        const double cycles
            = w + 65536.0 * std::floor((std::trunc(expected) - w + 32768.0) / 65536.0);
        // Good to the counter's 1/256 cycle over the block.
        EXPECT_NEAR(cycles / ticks * 4294967296.0, word, 16777216.0 / ticks);
    }
}

} // namespace

// A CCR search as the CCR object programs it: the M1 register program (zoomed or normal form),
// the block program (100 coherent sums a block in the entry word, mode 7) and the timed start
// at the satellite's code epoch. The chip answers the trigger with the form's zoom bit, every
// block with the M1 statistic of status 4, the correlation vector of the form and the register
// window (carrier word, largest value and its place, noncoherent count), then the end of the
// search; it finds the satellite only inside the window it was programmed for.
TEST(ChipCcr, BlocksReportTheSatelliteInsideTheProgrammedWindowOnly)
{
    struct Case {
        const char* name;
        bool zoom;
        double codeOffsetMs; // start less the code epoch
        double dopplerOffHz; // NCO less the true Doppler
        bool found;
    };
    const Case cases[] = {
        {"zoomed, on the code epoch", true, 0.0, 0.0, true},
        {"zoomed, 0.3 ms off the code epoch", true, 0.3, 0.0, false},
        {"zoomed, carrier 1 kHz off", true, 0.0, 1000.0, false},
        {"normal, anywhere in the code", false, 0.37, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBench bench({});
        const uint8_t channel = 5;
        int prn = 0;
        for (const TpChipSatView& v : bench.chip->VisibleSatellites(bench.s.gpsTowS))
            if (prn == 0 && v.elevationDeg > 30)
                prn = v.prn;
        ASSERT_NE(prn, 0);
        const TpChipSatTruth truth = bench.chip->Truth(prn, bench.s.gpsTowS + 0.1);
        const double dop = truth.doppler + c.dopplerOffHz / 1575.42e6;
        // Word 0: PRN in bits 24-29, bits 17 and 22 (and 21); word 2: 2 coherent ms and 500
        // sums; word 4 by the form.
        std::vector<uint32_t> reg(8, 0);
        reg[0] = (static_cast<uint32_t>(prn) << 24) | (1u << 22) | (1u << 21) | (1u << 17);
        reg[1] = c.zoom ? 0x0000002Cu : 0x4000002Cu;
        reg[2] = (1u << 24) | 499u;
        reg[3] = c.zoom ? 0xC0585C0Au : 0x40001E20u;
        reg[4] = (13u << 24) | (8u << 16) | (1u << 15) | (1u << 14)
            | (c.zoom ? (6u | (1u << 13)) : (2u | (1u << 8)));
        reg[5] = bench.chip->DopplerToNco(dop);
        reg[7] = 0x4000000D;
        bench.now = 10;
        bench.Feed(DaemonFrame(static_cast<uint8_t>(0x01 + channel), 0, reg));
        bench.Feed(DaemonFrame(static_cast<uint8_t>(0x01 + channel), 23, {0xFFFFFFFFu}));
        bench.Feed(DaemonFrame(static_cast<uint8_t>(0x21 + channel), 15, {(7u << 16) | 100u}));
        // Start at the code epoch after 100 ms (plus the case's offset), 2^-18 ms units.
        const double startMs = 100.0 + truth.codePhaseMs + c.codeOffsetMs;
        const uint32_t whole = static_cast<uint32_t>(std::floor(startMs));
        const uint32_t frac
            = static_cast<uint32_t>(std::llround((startMs - whole) * 262144.0)) & 0x3FFFF;
        bench.Feed(
            DaemonFrame(static_cast<uint8_t>(0x21 + channel), 29, {whole, (1u << 29) | frac}));
        const std::vector<Frame> got = bench.Run(1300);
        ASSERT_FALSE(got.empty());
        // The trigger first: the start's high-speed count (dated 9 ticks later), zoom bit 19.
        EXPECT_EQ(got[0].address, 0x21 + channel);
        ASSERT_EQ(got[0].id, 0x06);
        EXPECT_EQ((got[0].words[1] >> 19) & 1u, c.zoom ? 1u : 0u);
        EXPECT_NEAR(got[0].words[0] - 9.0, startMs * bench.s.hsClockHz / 1000.0, 1.0);
        // Five blocks of 100 sums of 2 ms, then the end of the search.
        ASSERT_EQ(got.size(), 1u + 3u * 5u + 1u);
        for (int b = 0; b < 5; ++b) {
            SCOPED_TRACE(b);
            const Frame& snr = got[1 + 3 * b];
            const Frame& cv = got[2 + 3 * b];
            const Frame& win = got[3 + 3 * b];
            EXPECT_NEAR(static_cast<double>(snr.at), startMs + 200.0 * (b + 1), 1.0);
            EXPECT_EQ(snr.address, 0x21 + channel);
            ASSERT_EQ(snr.id, 0x0D);
            EXPECT_EQ((snr.words[0] >> 8) & 0xFF, 4u);
            const uint32_t s = snr.words[0] & 0xFF;
            if (c.found)
                EXPECT_GT(s, 6u);
            else
                EXPECT_LE(s, 1u);
            EXPECT_EQ(cv.address, 0x01 + channel);
            EXPECT_EQ(cv.id, 0x23);
            EXPECT_EQ(cv.words.size(), c.zoom ? 7u : 3u);
            EXPECT_EQ(win.address, 0x01 + channel);
            ASSERT_EQ(win.id, 0x0D);
            ASSERT_EQ(win.words.size(), 9u);
            EXPECT_EQ(win.words[0], reg[5]) << "the carrier word";
            EXPECT_EQ(win.words[5] >> 16, 100u * (b + 1) - 1u) << "the noncoherent count - 1";
            if (!c.found)
                continue;
            // The largest value's place: the zoom window's centre (275) at the code epoch; in
            // the normal form the code epoch's place after the start at two samples a chip.
            const double place = c.zoom ? 275.0 : 2046.0 * (1.0 - c.codeOffsetMs);
            EXPECT_NEAR(static_cast<double>(win.words[4] & 0xFFFF), place, 2.0);
        }
        const Frame& end = got.back();
        EXPECT_EQ(end.address, 0x21 + channel);
        EXPECT_EQ(end.id, 0xFF);
        EXPECT_EQ(end.words, std::vector<uint32_t>{0x0B});
    }
}

// A value of the chip's 16-bit float form: mantissa bits 5-15 placed at bit 21, shifted right
// by the exponent in bits 0-4.
uint32_t DecodeF16(uint32_t v)
{
    const uint32_t e = v & 0x1F;
    return e >= 32 ? 0 : ((v >> 5) << 21) >> e;
}

TEST(ChipCcr, AProgramWithItsIntegrationPatternGoesOnIntoTheFrequencyStageWhenItFinds)
{
    struct Case {
        const char* name;
        bool pattern;    // command 15 carries the integration pattern before its entry word
        bool found;      // the carrier is near enough for the block to find the satellite
        double ncoOffHz; // the programmed NCO less the true Doppler
        bool retune;     // the NCO is put on the true Doppler while the stage runs
    };
    const Case cases[] = {
        {"found, NCO 20 Hz high", true, true, 20.0, false},
        {"found, NCO put on the Doppler during the stage", true, true, 20.0, true},
        {"without the pattern the search just ends", false, true, 0.0, false},
        {"nothing found with the NCO 1 kHz off, no stage", true, false, 1000.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBench bench({});
        const uint8_t channel = 3;
        int prn = 0;
        for (const TpChipSatView& v : bench.chip->VisibleSatellites(bench.s.gpsTowS))
            if (prn == 0 && v.elevationDeg > 30)
                prn = v.prn;
        ASSERT_NE(prn, 0);
        const TpChipSatTruth truth = bench.chip->Truth(prn, bench.s.gpsTowS + 0.2);
        // The normal M1 form: 1 coherent ms, 100 sums, the NCO at the case's offset.
        std::vector<uint32_t> reg(8, 0);
        reg[0] = (static_cast<uint32_t>(prn) << 24) | (1u << 22) | (1u << 21) | (1u << 17);
        reg[1] = 0x4000002Cu;
        reg[2] = 99u;
        reg[3] = 0x40001E20u;
        reg[4] = (13u << 24) | (8u << 16) | (1u << 15) | (1u << 14) | 2u | (1u << 8);
        reg[5] = bench.chip->DopplerToNco(truth.doppler + c.ncoOffHz / 1575.42e6);
        reg[7] = 0x4000000D;
        bench.now = 10;
        bench.Feed(DaemonFrame(static_cast<uint8_t>(0x01 + channel), 0, reg));
        // Entry word: 500 sums a block, mode 7, and with the pattern bits 24-26 = 5.
        const uint32_t entry = (7u << 16) | 500u;
        bench.Feed(DaemonFrame(static_cast<uint8_t>(0x21 + channel), 15,
            c.pattern ? std::vector<uint32_t>{0x00010001u, entry | (5u << 24)}
                      : std::vector<uint32_t>{entry}));
        bench.Feed(DaemonFrame(static_cast<uint8_t>(0x21 + channel), 29, {100u, 1u << 29}));
        // Up to the stage's trigger (the sixth frame), where the NCO may move.
        std::vector<Frame> got;
        while (bench.now < 500 && got.size() < 6) {
            const std::vector<Frame> step = bench.Run(bench.now);
            got.insert(got.end(), step.begin(), step.end());
        }
        if (c.retune)
            bench.Feed(DaemonFrame(static_cast<uint8_t>(0x01 + channel), 5,
                {bench.chip->DopplerToNco(truth.doppler), 0}));
        const std::vector<Frame> later = bench.Run(500);
        got.insert(got.end(), later.begin(), later.end());
        // The trigger, one block of three reports at 200 ms, the end of the search.
        ASSERT_GE(got.size(), 5u);
        EXPECT_EQ(got[4].id, 0xFF);
        EXPECT_EQ(got[4].words, std::vector<uint32_t>{0x0B});
        EXPECT_EQ((got[1].words[0] & 0xFF) > 6, c.found) << "the block's SNR";
        if (!c.pattern || !c.found) {
            EXPECT_EQ(got.size(), 5u);
            continue;
        }
        ASSERT_EQ(got.size(), 8u);
        // The stage's trigger: zoom bit 19, 11 delays in bits 24-27, flag B in bit 28, dated
        // 9 ticks before its count, on the satellite's code epoch within a tick.
        const Frame& trig = got[5];
        EXPECT_EQ(trig.address, 0x21 + channel);
        ASSERT_EQ(trig.id, 0x06);
        EXPECT_EQ(trig.words[1], (1u << 19) | (11u << 24) | (1u << 28));
        const double hs = bench.s.hsClockHz;
        const double trigMs = (trig.words[0] - 9.0) * 1000.0 / hs;
        EXPECT_GT(trigMs, 201.0);
        EXPECT_LT(trigMs, 203.0);
        const TpChipSatTruth atTrig = bench.chip->Truth(prn, bench.s.gpsTowS + trigMs / 1000.0);
        double epochOff = atTrig.codePhaseMs - (trigMs - std::floor(trigMs));
        epochOff -= std::round(epochOff);
        EXPECT_LT(std::fabs(epochOff), 1000.0 / hs) << "the trigger lies on the code epoch";
        // After its coherent millisecond the M3 report and the float vector of 11 delays.
        const Frame& m3 = got[6];
        const Frame& cv = got[7];
        EXPECT_NEAR(static_cast<double>(m3.at), trigMs + 1.0, 1.5);
        EXPECT_EQ(m3.address, 0x21 + channel);
        ASSERT_EQ(m3.id, 0x05);
        ASSERT_EQ(m3.words.size(), 4u);
        ASSERT_EQ(cv.id, 0x01);
        ASSERT_EQ(cv.words.size(), 6u) << "2 x 6 - 1 = 11 values";
        EXPECT_EQ(cv.words[5] >> 16, 0u) << "the last word's high half is not taken";
        // Word 0 is the frequency left over against the NCO, in 2^-25 cycles a coherent ms:
        // the NCO 20 Hz high leaves -20 Hz; put on the Doppler it leaves nothing.
        const double leftHz = static_cast<int32_t>(m3.words[0]) * 1000.0 / 33554432.0;
        EXPECT_NEAR(leftHz, c.retune ? 0.0 : -c.ncoOffHz, 0.5);
        // Word 3 bits 0-2 scale words 1 and 2 up: p1 / (p2 - p1) is the signal over the
        // noise, and p1 over the noise of 192 samples at the 1-ms noise power is that ratio
        // too, 10 log10 of which less 140 is the satellite's strength.
        const int e = static_cast<int>(m3.words[3] & 7);
        const double p1 = std::ldexp(static_cast<double>(m3.words[1]), e);
        const double p2 = std::ldexp(static_cast<double>(m3.words[2]), e);
        const double noise = 295233.9 * 192.0;
        EXPECT_NEAR(p2 - p1, noise, noise * 1e-6);
        EXPECT_NEAR(10.0 * std::log10(p1 / noise) - 140.0, atTrig.signalDbm, 0.2);
        // The vector: a triangle of five samples a chip whose top lies on the epoch's place
        // after the trigger, counted from the middle (sixth) value.
        std::vector<double> v;
        for (int i = 0; i < 11; ++i)
            v.push_back(DecodeF16(i % 2 == 0 ? cv.words[i / 2] & 0xFFFF : cv.words[i / 2] >> 16));
        const int top = static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
        EXPECT_EQ(top, 5);
        // The two sides of a triangle meet where the lines through its flanks cross.
        const double left = v[top] - v[top - 1], right = v[top] - v[top + 1];
        const double place = 5.0 + (left - right) / (2.0 * std::max(left, right));
        const double epochMs = trigMs + (place - 5.0) / 5115.0;
        const TpChipSatTruth atEpoch = bench.chip->Truth(prn, bench.s.gpsTowS + epochMs / 1000.0);
        double off = atEpoch.codePhaseMs - (epochMs - std::floor(epochMs));
        off -= std::round(off);
        EXPECT_LT(std::fabs(off) * 5115.0, 0.02) << "the vector's top is the code epoch";
    }
}

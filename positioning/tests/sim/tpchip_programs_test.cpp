// The simulated chip's answers to the measurement objects' own programs, read back the way the
// chip interface lays them out and checked against the scenario's truth: a CW step reports the
// tone's offset from the programmed frequency and its level on both of its scales, sees only
// its own band, and a kill before the end of the step drops its results.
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
                got.push_back({now, static_cast<uint8_t>(out[i + 3] & 0x3F), out[i + 4], w});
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
}

} // namespace

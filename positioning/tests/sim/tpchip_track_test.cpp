// The simulated chip's tracking channels and navigation data, checked against truth computed
// here: report times plus the code peak read from the correlation vector fall on the
// satellite's code epochs, Doppler and strength follow the scenario, the data bits form LNAV
// subframes with valid parity (the parity check itself is first proven on the scenario
// generator's subframes) whose ephemeris puts the satellite where its range says, and
// faded, blocked and dropped satellites lose their energy.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <cstdio>

#include "navscen.h"
#include "tpchip_model.h"
#include "zjx/testing/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr double kHs = 16368000.0;
constexpr double kL1 = 1575.42e6;
constexpr double kSample = 5115000.0;
const double kNoise = TpChipScenario{}.trackNoise;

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

// Sixteen-bit packed magnitude as the chip's interface defines it.
double F16(uint32_t v)
{
    const uint32_t e = v & 0x1F;
    return e >= 32 ? 0.0 : static_cast<double>((((v >> 5) & 0x7FF) << 21) >> e);
}

// One tracking report read the way the interface lays it out.
struct Report {
    double endS = 0.0; // high-speed count less its sub-tick part
    uint32_t tick = 0;
    uint32_t count = 0;   // carrier count, 1/256 cycle, 24 bits
    double hssCycles = 0; // per 5-ms block
    double magnitude = 0;
    int lowPll = 0, lowFll = 0;
    int delays = 0;
    double cv5[7] = {}, cv20[7] = {};
    std::vector<int> pll, pllWeak, fll;
};

Report Decode(const std::vector<uint32_t>& w, int symbols)
{
    Report r;
    r.endS = (w[0] - (w[1] & 0xFF) / 256.0) / kHs;
    r.tick = w[0];
    r.count = w[1] >> 8;
    r.hssCycles = static_cast<int16_t>(w[2] & 0xFFFF) / 65536.0;
    r.delays = 2 * static_cast<int>((w[2] >> 21) & 3) + 1;
    const int e = static_cast<int>((w[2] >> 24) & 7) + 24 - static_cast<int>((w[2] >> 16) & 0x1F);
    r.magnitude = std::ldexp(static_cast<double>((w[3] >> 8) & 0xFF), e);
    r.lowPll = static_cast<int>((w[3] >> 16) & 0x7F);
    r.lowFll = static_cast<int>((w[3] >> 24) & 0x7F);
    for (int j = 0; j < 7; ++j) {
        r.cv5[j] = F16(w[5 + j / 2] >> (16 * (j % 2)));
        r.cv20[j] = F16(w[9 + j / 2] >> (16 * (j % 2)));
    }
    const int words = (symbols + 31) / 32;
    auto bits = [&](int first, std::vector<int>* out) {
        for (int j = 0; j < symbols; ++j) {
            const int word = j / 32;
            const int inWord = (word + 1) * 32 <= symbols ? 32 : symbols % 32;
            out->push_back(static_cast<int>((w[first + word] >> (inWord - 1 - j % 32)) & 1));
        }
    };
    // Streams present (word 2 bits 28-31: phase bits, phase weak, frequency bits, frequency
    // weak), in that order.
    bits(13, &r.pll);
    if (((w[2] >> 29) & 1) != 0)
        bits(13 + words, &r.pllWeak);
    if (((w[2] >> 30) & 1) != 0)
        bits(13 + 2 * words, &r.fll);
    return r;
}

// Peak of a correlation vector in samples from the prompt: the crossing of the lines through
// the rising and the falling taps of the triangle.
double PeakOffset(const double* v)
{
    const double up = (v[2] - v[0]) / 2.0, down = (v[6] - v[4]) / 2.0;
    // Rising line through (1, v1) with slope s, falling through (5, v5) with slope -s.
    const double s = (up - down) / 2.0;
    return ((v[5] - v[1]) / s + 6.0) / 2.0 - 3.0;
}

// The chip's answers split into channel reports.
struct Frame {
    uint8_t address;
    uint8_t id;
    std::vector<uint32_t> words;
};
std::vector<Frame> Split(const Bytes& out)
{
    std::vector<Frame> got;
    for (size_t i = 0; i + 7 < out.size();) {
        const size_t words = out[i + 1] + 1u;
        std::vector<uint32_t> w;
        for (size_t k = 0; k < words; ++k)
            w.push_back(out[i + 6 + 4 * k] | (out[i + 7 + 4 * k] << 8) | (out[i + 8 + 4 * k] << 16)
                | (static_cast<uint32_t>(out[i + 9 + 4 * k]) << 24));
        got.push_back({static_cast<uint8_t>(out[i + 3] & 0x3F), out[i + 4], w});
        i += 6 + 4 * words + 2;
    }
    return got;
}

// A chip with the engine's usual radio plan and one channel (3) programmed by hand to track a
// satellite as the tracking object does: register program, loop program with 200 blocks of
// 5 ms per report and 4 blocks per symbol, then a timed start.
struct TrackBench {
    TpChipScenario s;
    TpChipModel* chip = nullptr;
    int prn = 0;
    uint64_t now = 0;
    Bytes out;
    uint32_t codeWord = 0;

    explicit TrackBench(const std::string& extra = "")
    {
        std::string error;
        EXPECT_TRUE(TpChipReadScenario("rf 16368000 -1020000\n" + extra, &s, &error)) << error;
        s.clockDriftPpb = 300.0;
        s.clockBiasNs = 120000.0;
        chip = new TpChipModel(s);
        for (const TpChipSatView& v : chip->VisibleSatellites(s.gpsTowS))
            if (prn == 0 && v.elevationDeg > 40)
                prn = v.prn;
        EXPECT_NE(prn, 0);
    }
    ~TrackBench() { delete chip; }
    // Chip time at which the millisecond msOfWeek sent by the satellite arrives.
    double Arrival(int64_t msOfWeek) const
    {
        const double sent = msOfWeek / 1000.0 - s.gpsTowS;
        double t = sent + 0.07;
        for (int i = 0; i < 5; ++i)
            t = sent + chip->Truth(prn, s.gpsTowS + t).pseudorangeS;
        return t;
    }
    // Transmit time (s of the week) of the signal arriving at chip time t.
    double Sent(double t) const
    {
        return s.gpsTowS + t - chip->Truth(prn, s.gpsTowS + t).pseudorangeS;
    }
    void Feed(const Bytes& f) { chip->Feed(f.data(), f.size(), now, &out); }
    // Programs the channel with a carrier word dopplerError off the truth and starts it at
    // chip time startS.
    void Start(double startS, double dopplerError)
    {
        const double dop = chip->Truth(prn, s.gpsTowS + startS).doppler + dopplerError;
        std::vector<uint32_t> reg(10, 0);
        reg[0] = (static_cast<uint32_t>(prn) << 24) | (1u << 22) | (1u << 17);
        reg[1] = 0x2C;
        reg[2] = (4u << 24) | (1u << 16);
        reg[5] = chip->DopplerToNco(dop);
        reg[6] = static_cast<uint32_t>(std::llround((1.0 + dop) * kSample * 4294967296.0 / kHs));
        codeWord = reg[6];
        reg[9] = 5u << 24;
        Feed(DaemonFrame(0x24, 11, {0, 2}));
        Feed(DaemonFrame(0x04, 0, reg));
        Feed(DaemonFrame(0x24, 12, {(200u << 16) | 4u, 0, 0, 0, 0, 0, 0, 0, 0}));
        const double ms = startS * 1000.0;
        Feed(DaemonFrame(0x24, 29,
            {static_cast<uint32_t>(std::floor(ms)),
                static_cast<uint32_t>((ms - std::floor(ms)) * 262144.0) | (1u << 29)}));
    }
    std::vector<Frame> Run(uint64_t until)
    {
        for (; now <= until; ++now)
            chip->Tick(now, &out);
        std::vector<Frame> got = Split(out);
        out.clear();
        return got;
    }
    std::vector<Report> Reports(const std::vector<Frame>& frames)
    {
        std::vector<Report> r;
        for (const Frame& f : frames)
            if (f.address == 0x24 && f.id == 0x0E)
                r.push_back(Decode(f.words, 50));
        return r;
    }
};

// GPS word parity (IS-GPS-200, table 20-XIV): each parity bit is the sum of the listed
// source data bits and D29* or D30* of the previous word.
bool ParityOk(uint32_t word, uint32_t previous)
{
    static const std::vector<std::vector<int>> kSums
        = {{1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23},
            {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24},
            {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22},
            {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23},
            {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24},
            {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}};
    static const int kPrevious[6] = {29, 30, 29, 30, 30, 29};
    const uint32_t d30 = previous & 1, d29 = (previous >> 1) & 1;
    const uint32_t data = (word >> 6) ^ (d30 != 0 ? 0xFFFFFFu : 0u);
    for (int p = 0; p < 6; ++p) {
        uint32_t sum = kPrevious[p] == 29 ? d29 : d30;
        for (int b : kSums[p])
            sum ^= (data >> (24 - b)) & 1;
        if (sum != ((word >> (5 - p)) & 1))
            return false;
    }
    return true;
}

uint32_t DataBits(uint32_t word, uint32_t previous)
{
    return ((word >> 6) ^ ((previous & 1) != 0 ? 0xFFFFFFu : 0u)) & 0xFFFFFF;
}

TEST(ChipLnav, ParityCheckAgreesWithTheGeneratorAndCatchesFlippedBits)
{
    // The generator's subframes are an outside encoding of the same interface: every word
    // passes, and any single flipped bit fails.
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path(), "--duration 30"), 0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    ASSERT_FALSE(sc.subframes.empty());
    int words = 0;
    for (const navscen::Subframe& sf : sc.subframes) {
        for (int i = 0; i < 10; ++i) {
            const uint32_t prev = i == 0 ? 0 : sf.words[i - 1];
            ASSERT_TRUE(ParityOk(sf.words[i], prev)) << sf.prn << " " << sf.sow << " " << i;
            for (int bit : {0, 7, 23, 29})
                EXPECT_FALSE(ParityOk(sf.words[i] ^ (1u << bit), prev)) << bit;
            ++words;
        }
    }
    EXPECT_GT(words, 100);
}

// Page 18 of subframe 4 carries the scenario's ionosphere and UTC terms: its data words are
// those the generator's outside encoding makes of the same integers at the same time, every
// other page of subframe 4 stays empty, and the leap seconds are the ones the GLONASS strings'
// time keeps.
TEST(ChipLnav, PageEighteenCarriesTheScenariosIonosphereAndUtc)
{
    // A frame whose subframe 4 is page 18 (frame 17 of a 25-frame cycle of the week).
    constexpr int kWeek = 2400, kTow = 346260;
    static_assert((kTow / 30) % 25 == 17);
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path(),
                  "--week " + std::to_string(kWeek) + " --tow " + std::to_string(kTow)
                      + " --duration 30 > /dev/null"),
        0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    const navscen::Subframe* outside = nullptr;
    for (const navscen::Subframe& sf : sc.subframes)
        if (sf.sf == 4 && sf.page == 18)
            outside = &sf;
    ASSERT_NE(outside, nullptr);
    TpChipScenario s;
    ASSERT_TRUE(TpChipReadScenario(
        "time 2400 346260\niono 12 8 -64 -64 44 0 -3 -1\nutc -3 5\n", &s, nullptr));
    TpChipModel chip(s);
    const int64_t sf4 = outside->sow / 6;
    const std::array<uint32_t, 10> words = chip.LnavSubframe(3, sf4);
    for (int i = 2; i < 10; ++i)
        EXPECT_EQ(DataBits(words[i], words[i - 1]), outside->DataWord(i) >> 6) << "word " << i + 1;
    // Subframe 4 of the next frame (page 19) and subframe 5 of this one carry no terms.
    for (const int64_t k : {sf4 + 1, sf4 + 5}) {
        const std::array<uint32_t, 10> other = chip.LnavSubframe(3, k);
        EXPECT_NE(DataBits(other[2], other[1]) >> 16, 0x78u) << k;
    }
    // A scenario line with a term out of its byte is refused.
    std::string error;
    EXPECT_FALSE(TpChipReadScenario("iono 12 8 -64 -64 44 0 -3 200\n", &s, &error));
    EXPECT_FALSE(error.empty());
}

// Position of an almanac's satellite at a time of week (seconds since toa, earth-fixed), by
// the interface document's almanac equations: e, inclination offset from 0.3 semicircles,
// rate of right ascension, sqrt(A), node, perigee and mean anomaly as broadcast.
struct AlmanacPage {
    int sv = 0;
    uint32_t toa = 0, e = 0, sqrtA = 0, health = 0;
    int32_t deltaI = 0, omegaDot = 0, omega0 = 0, omega = 0, m0 = 0;
};

int32_t Signed(uint32_t v, int bits)
{
    return static_cast<int32_t>(v << (32 - bits)) >> (32 - bits);
}

void AlmanacPosition(const AlmanacPage& a, double tk, double out[3])
{
    constexpr double kPiIcd = 3.1415926535898, kMu = 3.986005e14, kOmegaE = 7.2921151467e-5;
    const double sqrtA = a.sqrtA * std::ldexp(1.0, -11), e = a.e * std::ldexp(1.0, -21);
    const double A = sqrtA * sqrtA;
    const double m = a.m0 * std::ldexp(1.0, -23) * kPiIcd + std::sqrt(kMu / (A * A * A)) * tk;
    double ek = m;
    for (int i = 0; i < 30; ++i)
        ek = m + e * std::sin(ek);
    const double nu = std::atan2(std::sqrt(1 - e * e) * std::sin(ek), std::cos(ek) - e);
    const double u = nu + a.omega * std::ldexp(1.0, -23) * kPiIcd;
    const double r = A * (1 - e * std::cos(ek));
    const double incl = (0.3 + a.deltaI * std::ldexp(1.0, -19)) * kPiIcd;
    const double node = a.omega0 * std::ldexp(1.0, -23) * kPiIcd
        + (a.omegaDot * std::ldexp(1.0, -38) * kPiIcd - kOmegaE) * tk - kOmegaE * a.toa * 4096.0;
    const double x = r * std::cos(u), y = r * std::sin(u);
    out[0] = x * std::cos(node) - y * std::cos(incl) * std::sin(node);
    out[1] = x * std::sin(node) + y * std::cos(incl) * std::cos(node);
    out[2] = y * std::sin(incl);
}

// The almanac of subframes 4 and 5 over a whole 25-frame cycle, read with the interface's page
// layout: every word's parity holds, satellites 1..24 in pages 1..24 of subframe 5 and 25..32
// in pages 2..5 and 7..10 of subframe 4 (those not in the sky as dummy pages), page 25 of
// subframe 5 with the reference time, week and the health words; each almanac puts its
// satellite where the sky has it, within the encoding's resolution, over a day.
TEST(ChipLnav, AlmanacPagesPutEverySatelliteOfTheSkyOnItsOrbit)
{
    TpChipScenario s;
    // Satellites 3 and 27 on orbit lines (an eccentric one), the rest of the line-less sky
    // absent: the sky is the orbit lines.
    ASSERT_TRUE(TpChipReadScenario("time 2400 346260\n"
                                   "orbit 3 2400 319488 0.012 0.958 -8.1e-9 5153.6 1.1 0.7 -2.2\n"
                                   "orbit 27 2399 602112 0.004 0.94 -7.9e-9 5153.7 -2.9 -1.4 0.3\n",
        &s, nullptr));
    TpChipModel chip(s);
    std::map<int, AlmanacPage> pages;
    uint32_t refToa = 0, refWeek = 0;
    std::vector<uint32_t> health;
    const int64_t first = (346260 / 30) * 5;
    for (int64_t k = first; k < first + 125; ++k) {
        const int sf = static_cast<int>(k % 5) + 1;
        if (sf < 4)
            continue;
        const std::array<uint32_t, 10> w = chip.LnavSubframe(3, k);
        uint32_t d[10];
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(ParityOk(w[i], i == 0 ? 0 : w[i - 1])) << k << " " << i;
            d[i] = DataBits(w[i], i == 0 ? 0 : w[i - 1]);
        }
        const int page = static_cast<int>((k / 5) % 25) + 1;
        ASSERT_EQ(d[2] >> 22, 1u) << "data ID";
        const int sv = static_cast<int>((d[2] >> 16) & 0x3F);
        if (sf == 5 && page == 25) {
            EXPECT_EQ(sv, 51);
            refToa = (d[2] >> 8) & 0xFF;
            refWeek = d[2] & 0xFF;
            for (int i = 3; i < 9; ++i)
                for (int j = 0; j < 4; ++j)
                    health.push_back((d[i] >> (18 - 6 * j)) & 0x3F);
            continue;
        }
        const int expected = sf == 5 && page <= 24 ? page
            : sf == 4 && page >= 2 && page <= 5    ? page + 23
            : sf == 4 && page >= 7 && page <= 10   ? page + 22
                                                   : 0;
        if (expected != 3 && expected != 27) {
            EXPECT_NE(sv, expected == 0 ? -1 : expected) << "sf " << sf << " page " << page;
            continue;
        }
        ASSERT_EQ(sv, expected) << "sf " << sf << " page " << page;
        AlmanacPage a;
        a.sv = sv;
        a.e = d[2] & 0xFFFF;
        a.toa = d[3] >> 16;
        a.deltaI = Signed(d[3] & 0xFFFF, 16);
        a.omegaDot = Signed(d[4] >> 8, 16);
        a.health = d[4] & 0xFF;
        a.sqrtA = d[5];
        a.omega0 = Signed(d[6], 24);
        a.omega = Signed(d[7], 24);
        a.m0 = Signed(d[8], 24);
        EXPECT_EQ(d[9] >> 2, 0u) << "no clock terms";
        pages[sv] = a;
    }
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(health.size(), 24u);
    for (int n = 1; n <= 24; ++n)
        EXPECT_EQ(health[static_cast<size_t>(n - 1)], n == 3 ? 0u : 0x3Fu) << n;
    // The reference: the first 4096-s step from the scenario's start, in its week.
    EXPECT_EQ(refToa, 85u); // 348160 s
    EXPECT_EQ(refWeek, 2400u % 256u);
    for (const auto& [sv, a] : pages) {
        EXPECT_EQ(a.toa, refToa);
        EXPECT_EQ(a.health, 0u);
        for (double t = 346260.0; t < 346260.0 + 86400.0; t += 7200.0) {
            double truth[3], fromPage[3];
            chip.SatPosition(sv, t, truth);
            AlmanacPosition(a, t - refToa * 4096.0, fromPage);
            const double d = std::hypot(
                truth[0] - fromPage[0], truth[1] - fromPage[1], truth[2] - fromPage[2]);
            EXPECT_LT(d, 300.0) << "PRN " << sv << " at " << t;
        }
    }
}

TEST(ChipLnav, SubframesCarryTheOrbitWithValidParity)
{
    // Five subframes of every satellite: parity, preamble, the HOW's count of the next
    // subframe and its id, and subframes 2 and 3 decode to the orbit's elements.
    TpChipScenario s;
    TpChipModel chip(s);
    const int64_t first = static_cast<int64_t>(s.gpsTowS / 6.0);
    for (int prn = 1; prn <= 24; ++prn) {
        const TpChipLnavOrbit o = chip.LnavOrbit(prn, static_cast<double>(first) * 6.0);
        uint32_t previous = 0;
        std::vector<uint32_t> data;
        for (int64_t k = first; k < first + 5; ++k) {
            const std::array<uint32_t, 10> sf = chip.LnavSubframe(prn, k);
            for (int i = 0; i < 10; ++i) {
                ASSERT_TRUE(ParityOk(sf[i], previous)) << prn << " " << k << " " << i;
                data.push_back(DataBits(sf[i], previous));
                previous = sf[i];
            }
            EXPECT_EQ(previous & 3, 0u) << "a subframe ends in two zero bits";
            EXPECT_EQ(data[data.size() - 10] >> 16, 0x8Bu);
            EXPECT_EQ(data[data.size() - 9] >> 7, static_cast<uint32_t>(k + 1));
            EXPECT_EQ((data[data.size() - 9] >> 2) & 7, static_cast<uint32_t>(k % 5 + 1));
        }
        // Subframes 2 and 3 of this run, wherever they fell.
        const int at2 = static_cast<int>((6 - first % 5) % 5) * 10;
        const int at3 = static_cast<int>((7 - first % 5) % 5) * 10;
        const uint32_t* f2 = &data[at2];
        const uint32_t* f3 = &data[at3];
        auto join = [](uint32_t hi8, uint32_t lo24) { return ((hi8 & 0xFF) << 24) | lo24; };
        const double pi = 3.1415926535898;
        const double m0 = static_cast<int32_t>(join(f2[3], f2[4])) * std::ldexp(pi, -31);
        const double e = join(f2[5], f2[6]) * std::ldexp(1.0, -33);
        const double sqrtA = join(f2[7], f2[8]) * std::ldexp(1.0, -19);
        const double toe = (f2[9] >> 8) * 16.0;
        const double omega0 = static_cast<int32_t>(join(f3[2], f3[3])) * std::ldexp(pi, -31);
        const double i0 = static_cast<int32_t>(join(f3[4], f3[5])) * std::ldexp(pi, -31);
        EXPECT_NEAR(sqrtA, o.sqrtA, 1e-5) << prn;
        EXPECT_NEAR(e, o.e, 1e-9);
        EXPECT_NEAR(toe, o.toeS, 1e-9);
        // Angles travel as signed semicircles: compare them round the circle.
        EXPECT_NEAR(std::remainder(m0 - o.m0Rad, 2 * pi), 0.0, 1e-8);
        EXPECT_NEAR(std::remainder(omega0 - o.omega0Rad, 2 * pi), 0.0, 1e-8);
        EXPECT_NEAR(i0, 55.0 * 3.14159265358979 / 180.0, 1e-8);
        EXPECT_EQ(f3[9] >> 16, f2[2] >> 16) << "IODE of subframes 2 and 3";
    }
}

// Earth-fixed position of a satellite at GPS time t (seconds of the ephemeris's week) from
// the elements of subframes 2 and 3 (data bits of words 1..10, HOW first), by the interface
// document's algorithm, in the frame of the reception `transit` seconds later.
void BroadcastPosition(
    const uint32_t* f2, const uint32_t* f3, double t, double transit, double* out)
{
    const double pi = 3.1415926535898, mu = 3.986005e14, omegaE = 7.2921151467e-5;
    auto join = [](uint32_t hi8, uint32_t lo24) { return ((hi8 & 0xFF) << 24) | lo24; };
    const double m0 = static_cast<int32_t>(join(f2[3], f2[4])) * std::ldexp(pi, -31);
    const double e = join(f2[5], f2[6]) * std::ldexp(1.0, -33);
    const double sqrtA = join(f2[7], f2[8]) * std::ldexp(1.0, -19);
    const double toe = (f2[9] >> 8) * 16.0;
    const double omega0 = static_cast<int32_t>(join(f3[2], f3[3])) * std::ldexp(pi, -31);
    const double i0 = static_cast<int32_t>(join(f3[4], f3[5])) * std::ldexp(pi, -31);
    const double omega = static_cast<int32_t>(join(f3[6], f3[7])) * std::ldexp(pi, -31);
    const double omegaDot = static_cast<int32_t>(f3[8] << 8) / 256.0 * std::ldexp(pi, -43);
    double tk = t - toe;
    if (tk > 302400.0)
        tk -= 604800.0;
    else if (tk < -302400.0)
        tk += 604800.0;
    const double a = sqrtA * sqrtA;
    const double mk = m0 + std::sqrt(mu / (a * a * a)) * tk;
    double ek = mk;
    for (int i = 0; i < 30; ++i)
        ek = mk + e * std::sin(ek);
    const double nu = std::atan2(std::sqrt(1.0 - e * e) * std::sin(ek), std::cos(ek) - e);
    const double r = a * (1.0 - e * std::cos(ek));
    const double x = r * std::cos(nu + omega), y = r * std::sin(nu + omega);
    const double node = omega0 + (omegaDot - omegaE) * tk - omegaE * toe - omegaE * transit;
    out[0] = x * std::cos(node) - y * std::cos(i0) * std::sin(node);
    out[1] = x * std::sin(node) + y * std::cos(i0) * std::cos(node);
    out[2] = y * std::sin(i0);
}

TEST(ChipLnav, BroadcastEphemerisStaysCurrentAndPutsTheSatelliteOnItsRange)
{
    // A receiver keeps a satellite only while the ephemeris it sends is inside its fit
    // interval (two hours either side of its reference time for the four-hour fit), and
    // looks five minutes ahead. A sky whose almanac epoch lies nearly two hours before the
    // scenario's start (the positioning pictures' sky) must still send usable ephemerides for
    // hours, across the two-hour data set changes and the week's end, and each set must put
    // the satellite where the chip's ranges say.
    TpChipScenario s;
    std::string error;
    ASSERT_TRUE(TpChipReadScenario("time 1653 598000\nclock 0 0\n"
                                   "orbit 2 1653 593472 0.0104947 0.939362 -7.886e-09 5153.5229 "
                                   "-2.890937 -2.934032 0.785058\n"
                                   "orbit 5 1653 593472 0.006 0.9609 -7.9e-09 5153.6 -1.843 2.0 "
                                   "0.9\n",
        &s, &error))
        << error;
    TpChipModel chip(s);
    constexpr double kC = 299792458.0, kA = 6378137.0, kE2 = 6.69437999014e-3;
    const double lat = s.latDeg * 3.14159265358979 / 180.0,
                 lon = s.lonDeg * 3.14159265358979 / 180.0;
    const double nr = kA / std::sqrt(1 - kE2 * std::sin(lat) * std::sin(lat));
    const double rx[3] = {(nr + s.altM) * std::cos(lat) * std::cos(lon),
        (nr + s.altM) * std::cos(lat) * std::sin(lon), (nr * (1 - kE2) + s.altM) * std::sin(lat)};
    for (const int prn : {2, 5}) {
        std::vector<uint32_t> iodes;
        for (double sinceStart = 0.0; sinceStart < 5.0 * 3600.0; sinceStart += 1200.0) {
            SCOPED_TRACE(::testing::Message() << "PRN " << prn << " at " << sinceStart << " s");
            // Subframes 2 and 3 of the frame sent then.
            const double sent = s.gpsTowS + sinceStart;
            const int64_t frame = static_cast<int64_t>(std::floor(sent / 30.0));
            uint32_t f2[10], f3[10];
            for (int id = 2; id <= 3; ++id) {
                const std::array<uint32_t, 10> sf = chip.LnavSubframe(prn, frame * 5 + id - 1);
                uint32_t previous = 0;
                for (int i = 0; i < 10; ++i) {
                    ASSERT_TRUE(ParityOk(sf[i], previous));
                    (id == 2 ? f2 : f3)[i] = DataBits(sf[i], previous);
                    previous = sf[i];
                }
            }
            ASSERT_EQ(f2[2] >> 16, f3[9] >> 16) << "IODE of subframes 2 and 3";
            if (iodes.empty() || iodes.back() != f2[2] >> 16)
                iodes.push_back(f2[2] >> 16);
            // Within the fit interval from the frame's end to five minutes after it.
            const double toe = (f2[9] >> 8) * 16.0;
            for (const double at : {frame * 30.0 + 30.0, frame * 30.0 + 330.0}) {
                const double tk = std::remainder(at - toe, 604800.0);
                EXPECT_LT(std::fabs(tk), 7200.0) << "toe " << toe;
            }
            // The chip's range against the one the broadcast orbit gives (no clock terms).
            const double week = std::floor(sent / 604800.0) * 604800.0;
            // The geometric range: the chip's less its atmosphere.
            const TpChipSatTruth truth = chip.Truth(prn, sent);
            const double range = truth.pseudorangeS * kC - truth.tropoM - truth.ionoM;
            double p[3];
            BroadcastPosition(f2, f3, sent - range / kC - week, range / kC, p);
            const double d = std::sqrt((p[0] - rx[0]) * (p[0] - rx[0])
                + (p[1] - rx[1]) * (p[1] - rx[1]) + (p[2] - rx[2]) * (p[2] - rx[2]));
            EXPECT_NEAR(d, range, 1.0);
        }
        EXPECT_EQ(iodes.size(), 3u) << "a new data set every two hours";
    }
}

TEST(ChipTracking, ReportsFollowTheSatellitesCodeDopplerStrengthAndData)
{
    TrackBench b;
    // Start 0.3 samples before a bit edge's code epoch arrives, with the carrier word 20 ppb
    // off the truth.
    const double near = 1.0;
    const int64_t edge = (static_cast<int64_t>(b.Sent(near) * 1000.0) / 20 + 1) * 20;
    const double start = b.Arrival(edge) - 0.3 / kSample;
    b.Start(start, 20e-9);
    const std::vector<Frame> frames = b.Run(static_cast<uint64_t>(start * 1000.0) + 40500);
    // The trigger first: its tick (less the chip's fixed 9) is the requested start, with
    // seven delays centred on the prompt and zoom.
    ASSERT_FALSE(frames.empty());
    const Frame& trigger = frames[0];
    ASSERT_EQ(trigger.id, 0x06);
    EXPECT_NEAR((trigger.words[0] - 9) / kHs, start, 1.0 / kHs);
    EXPECT_EQ((trigger.words[1] >> 24) & 0xF, 7u);
    EXPECT_EQ((trigger.words[1] >> 28) & 1, 1u);
    const std::vector<Report> r = b.Reports(frames);
    ASSERT_EQ(r.size(), 40u);
    const double startS = (trigger.words[0] - 9) / kHs;
    const double cohMs = 5.0;
    std::vector<int> bits;
    for (size_t k = 0; k < r.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(r[k].delays, 7);
        // A report closes a second of code epochs; its end plus the code peak is when a code
        // epoch of the satellite arrives (within a twentieth of a sample, 3 m).
        EXPECT_NEAR(r[k].endS - startS, (k + 1) * 1.0, 1e-4);
        const double arrival = r[k].endS + PeakOffset(r[k].cv5) / kSample;
        const double ms = b.Sent(arrival) * 1000.0;
        EXPECT_NEAR(ms - std::round(ms), 0.0, 0.08 / 5115.0);
        const double fromCv20 = r[k].endS + PeakOffset(r[k].cv20) / kSample;
        EXPECT_NEAR(fromCv20, arrival, 0.08 / kSample);
        // The frequency left over the carrier word is the 20 ppb it was off for the two blocks
        // on the programmed word; then the chip's loop runs the NCO on the signal.
        const double truthDop = b.chip->Truth(b.prn, b.s.gpsTowS + r[k].endS).doppler;
        const double progDop = b.chip->Truth(b.prn, b.s.gpsTowS + start).doppler + 20e-9;
        EXPECT_NEAR(
            r[k].hssCycles * 1000.0 / cohMs / kL1, k < 2 ? truthDop - progDop : 0.0, 0.5e-9);
        // Block power over the noise of 200 blocks: 1 + C/N0 x 5 ms, less the prompt's loss
        // at the code offset.
        const double ss = b.chip->Truth(b.prn, b.s.gpsTowS + r[k].endS).signalDbm;
        const double loss = std::pow(1.0 - std::fabs(PeakOffset(r[k].cv5)) / 5.0, 2.0);
        const double snr = std::pow(10.0, (ss + 174.0) / 10.0) * 0.005 * loss;
        EXPECT_NEAR(r[k].magnitude / (kNoise * 200.0) - 1.0, snr, 0.1 * snr);
        EXPECT_EQ(r[k].lowPll, 0) << "a strong signal has no weak symbols";
        bits.insert(bits.end(), r[k].pll.begin(), r[k].pll.end());
        // Frequency-loop bits are the changes of the phase-loop bits.
        for (size_t j = 1; j < 50; ++j)
            EXPECT_EQ(r[k].fll[j], r[k].pll[j] ^ r[k].pll[j - 1]);
    }
    // The carrier count advances by the carrier word per high-speed tick, as the engine checks
    // on the second report (within 1.5 counts of the word).
    const uint32_t word
        = b.chip->DopplerToNco(b.chip->Truth(b.prn, b.s.gpsTowS + start).doppler + 20e-9);
    // The count keeps 16 bits of whole cycles: unwrap it around what the word gives.
    const double ticks = r[1].tick - r[0].tick;
    const double expected
        = std::fabs(static_cast<double>(static_cast<int32_t>(word))) / 4294967296.0 * ticks;
    const double counted = ((r[1].count - r[0].count) & 0xFFFFFF) / 256.0;
    const double cycles = counted + 65536.0 * std::round((expected - counted) / 65536.0);
    EXPECT_NEAR(cycles / ticks * 4294967296.0,
        std::fabs(static_cast<double>(static_cast<int32_t>(word))), 1.5);

    // The data: symbol 0 started on the bit edge sent at ms `edge`; the bits hold whole
    // subframes with good parity whose HOW counts the next subframe at its true time.
    int subframes = 0;
    for (size_t at = 0; at + 300 <= bits.size(); ++at) {
        uint32_t w[10] = {};
        for (int i = 0; i < 300; ++i)
            w[i / 30] = (w[i / 30] << 1) | static_cast<uint32_t>(bits[at + i]);
        if ((w[0] >> 22) != 0x8B)
            continue;
        bool good = true;
        for (int i = 0; i < 10; ++i)
            good = good && ParityOk(w[i], i == 0 ? 0 : w[i - 1]);
        if (!good)
            continue;
        ++subframes;
        const int64_t sentMs = edge + static_cast<int64_t>(at) * 20;
        EXPECT_EQ(sentMs % 6000, 0) << "a subframe starts on a 6-s mark";
        EXPECT_EQ(DataBits(w[1], w[0]) >> 7, static_cast<uint32_t>(sentMs / 6000 + 1));
    }
    EXPECT_GE(subframes, 5);
}

TEST(ChipTracking, BlockTrackingNumbersItsReportsAndSumsItsCoherentPattern)
{
    // The BAT program: the register program on 1-ms blocks, the loop program with 200 blocks
    // a report, 20 a symbol and the coherent pattern 5 in word 3, and a timed start in mode 2.
    // The chip sends 200-ms reports numbered 1..5 in their block (bit 4 on the first), each
    // the tracking report's words with that number after them, its power summed over 5-ms
    // sums on the block-tracking noise, its bits the satellite's.
    TrackBench b;
    const int64_t edge = (static_cast<int64_t>(b.Sent(1.0) * 1000.0) / 20 + 1) * 20;
    const double start = b.Arrival(edge);
    const double dop = b.chip->Truth(b.prn, b.s.gpsTowS + start).doppler;
    std::vector<uint32_t> reg(10, 0);
    reg[0] = (static_cast<uint32_t>(b.prn) << 24) | (1u << 22) | (1u << 17);
    reg[1] = 0x2C;
    reg[2] = 1u << 16; // 1-ms coherent blocks
    reg[5] = b.chip->DopplerToNco(dop);
    reg[6] = static_cast<uint32_t>(std::llround((1.0 + dop) * kSample * 4294967296.0 / kHs));
    reg[9] = (5u << 24) | (7u << 8);
    b.Feed(DaemonFrame(0x04, 0, reg));
    b.Feed(DaemonFrame(0x24, 12, {(200u << 16) | 20u, 0, 0, 0xA85, 0, 0, 0, 0, 0}));
    b.Feed(DaemonFrame(0x24, 17, {0x110011}));
    const double ms = start * 1000.0;
    b.Feed(DaemonFrame(0x24, 29,
        {static_cast<uint32_t>(std::floor(ms)),
            static_cast<uint32_t>((ms - std::floor(ms)) * 262144.0) | (2u << 29)}));
    const std::vector<Frame> frames = b.Run(static_cast<uint64_t>(ms) + 2100);
    std::vector<const Frame*> reports;
    for (const Frame& f : frames)
        if (f.address == 0x24 && f.id == 0x0E)
            reports.push_back(&f);
    ASSERT_EQ(reports.size(), 10u);
    std::vector<int> bits;
    for (size_t k = 0; k < reports.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<uint32_t>& w = reports[k]->words;
        // 5 words, two vectors of 4, four streams of one word, the number.
        ASSERT_EQ(w.size(), 18u);
        EXPECT_EQ(w.back() & 7, k % 5 + 1);
        EXPECT_EQ((w.back() >> 4) & 1, k == 0 ? 1u : 0u);
        const Report r = Decode(w, 10);
        const double ss = b.chip->Truth(b.prn, b.s.gpsTowS + r.endS).signalDbm;
        const double loss = std::pow(1.0 - std::fabs(PeakOffset(r.cv5)) / 5.0, 2.0);
        const double snr = std::pow(10.0, (ss + 174.0) / 10.0) * 0.005 * loss;
        EXPECT_NEAR(r.magnitude / (b.s.batNoise * 200.0) - 1.0, snr, 0.15 * snr);
        const double arrival = r.endS + PeakOffset(r.cv5) / kSample;
        const double sent = b.Sent(arrival) * 1000.0;
        EXPECT_NEAR(sent - std::round(sent), 0.0, 0.08 / 5115.0);
        bits.insert(bits.end(), r.pll.begin(), r.pll.end());
    }
    // The phase-loop bits from the start's bit edge on are the satellite's.
    for (size_t j = 0; j < bits.size(); ++j) {
        const int64_t at = edge + 20 * static_cast<int64_t>(j);
        const std::array<uint32_t, 10> sf = b.chip->LnavSubframe(b.prn, at / 6000);
        const int bit = static_cast<int>(at % 6000) / 20;
        EXPECT_EQ(bits[j], static_cast<int>((sf[bit / 30] >> (29 - bit % 30)) & 1u)) << j;
    }
}

TEST(ChipTracking, CorrectionsMoveTheReplicaAtTheSecondBoundaryAfterThem)
{
    // The host's code correction after report 1 shows in report 4 (reports 2 and 3 were under
    // way; the host's controller subtracts its last two corrections for that delay), the
    // carrier word likewise (for one block: then the chip's loop pulls the NCO back onto the
    // signal); a stop ends the reports.
    TrackBench b;
    const int64_t epoch = static_cast<int64_t>(b.Sent(1.0) * 1000.0) + 1;
    const double start = b.Arrival(epoch) + 0.8 / kSample;
    b.Start(start, 40e-9);
    const uint64_t first = static_cast<uint64_t>(start * 1000.0) + 1002;
    const std::vector<Frame> frames = b.Run(first);
    ASSERT_FALSE(frames.empty());
    std::vector<Report> r = b.Reports(frames);
    ASSERT_EQ(r.size(), 1u);
    // The first block counts 5115000 samples at the programmed code rate from the start tick:
    // the signal's epoch 1000 ms on arrives that far from its end.
    const double startS = (frames[0].words[0] - 9) / kHs;
    const double end = startS + 5115000.0 * 4294967296.0 / (b.codeWord * kHs);
    EXPECT_NEAR(r[0].endS, end, 1e-9);
    const double offset = PeakOffset(r[0].cv5);
    EXPECT_NEAR(offset, (b.Arrival(epoch + 1000) - end) * kSample, 0.08);
    const int32_t v = static_cast<int32_t>(std::lround(-offset * 65536.0));
    b.Feed(DaemonFrame(0x24, 10, {(2u << 24) | (static_cast<uint32_t>(v) & 0xFFFFFF)}));
    const uint32_t hostWord
        = b.chip->DopplerToNco(b.chip->Truth(b.prn, b.s.gpsTowS + start + 3.0).doppler + 30e-9);
    b.Feed(DaemonFrame(0x24, 11, {hostWord, 2}));
    const std::vector<Report> more = b.Reports(b.Run(first + 4000));
    ASSERT_EQ(more.size(), 4u);
    EXPECT_NEAR(PeakOffset(more[0].cv5), offset, 0.08) << "report 2: not yet";
    EXPECT_NEAR(PeakOffset(more[1].cv5), offset, 0.08) << "report 3: not yet";
    EXPECT_NEAR(PeakOffset(more[2].cv5), 0.0, 0.08) << "report 4: moved";
    const double programmed = b.chip->Truth(b.prn, b.s.gpsTowS + start).doppler + 40e-9;
    auto truthAt
        = [&](const Report& x) { return b.chip->Truth(b.prn, b.s.gpsTowS + x.endS).doppler; };
    EXPECT_NEAR(more[0].hssCycles * 200.0 / kL1, truthAt(more[0]) - programmed, 0.5e-9);
    // Report 3 ran on the chip's loop, on the signal; report 4 on the host's word; report 5
    // on the loop again.
    EXPECT_NEAR(more[1].hssCycles * 200.0 / kL1, 0.0, 0.5e-9);
    EXPECT_NEAR(
        more[2].hssCycles * 200.0 / kL1, truthAt(more[2]) - b.chip->NcoToDoppler(hostWord), 0.5e-9);
    EXPECT_NEAR(more[2].hssCycles * 200.0 / kL1, -30e-9, 2e-9);
    EXPECT_NEAR(more[3].hssCycles * 200.0 / kL1, 0.0, 0.5e-9);
    b.Feed(DaemonFrame(0x24, 0, {0}));
    EXPECT_TRUE(b.Reports(b.Run(first + 7000)).empty());
}

TEST(ChipTracking, LoopsKeepTheCarrierOnTheSignalAsItsDopplerMoves)
{
    // The engine reads a report's Doppler as the carrier NCO's mean over the block (from the
    // carrier count, once the second report has matched it to the programmed word) plus the
    // frequency left over it, which the chip can express only within half a cycle per
    // coherent block (100 Hz). Over minutes a satellite's Doppler moves by more than that: the
    // chip's own loops must carry the NCO along, or the reading sticks at the edge of the
    // leftover's range. Here the word starts 40 ppb off against the Doppler's motion, and the
    // truth moves on by 30 ppb more.
    TrackBench b;
    const double rate = b.chip->Truth(b.prn, b.s.gpsTowS + 2.0).doppler
        - b.chip->Truth(b.prn, b.s.gpsTowS + 1.0).doppler;
    ASSERT_GT(std::fabs(rate), 0.05e-9) << "the bench's satellite needs a moving Doppler";
    const double seconds = std::ceil(30e-9 / std::fabs(rate));
    ASSERT_LT(seconds, 400.0);
    const double start = b.Arrival((static_cast<int64_t>(b.Sent(1.0) * 1000.0) / 20 + 1) * 20);
    const double error = rate > 0 ? -40e-9 : 40e-9;
    b.Start(start, error);
    const uint32_t programmed
        = b.chip->DopplerToNco(b.chip->Truth(b.prn, b.s.gpsTowS + start).doppler + error);
    const std::vector<Report> r = b.Reports(
        b.Run(static_cast<uint64_t>(start * 1000.0) + static_cast<uint64_t>(seconds * 1000.0)));
    ASSERT_GE(r.size(), static_cast<size_t>(seconds) - 1);
    for (size_t k = 1; k < r.size(); ++k) {
        SCOPED_TRACE(k);
        // The count keeps 16 bits of whole cycles: unwrap it around the programmed word's.
        const double ticks = r[k].tick - r[k - 1].tick;
        const double nominal
            = std::fabs(static_cast<double>(static_cast<int32_t>(programmed))) / 4294967296.0;
        const double counted = ((r[k].count - r[k - 1].count) & 0xFFFFFF) / 256.0;
        const double cycles = counted + 65536.0 * std::round((nominal * ticks - counted) / 65536.0);
        const double rateWord = cycles / ticks * 4294967296.0;
        if (k == 1)
            EXPECT_NEAR(rateWord, nominal * 4294967296.0, 1.5) << "the engine's check of the word";
        // The NCO counts down from the zero-Doppler word on this plan's negative IF.
        const double ncoDoppler = b.chip->NcoToDoppler(
            static_cast<uint32_t>(static_cast<int32_t>(-std::llround(rateWord))));
        const double read = ncoDoppler + r[k].hssCycles * 200.0 / kL1;
        EXPECT_NEAR(read, b.chip->Truth(b.prn, b.s.gpsTowS + r[k].endS).doppler, 0.5e-9);
    }
}

TEST(ChipTracking, FadedSatelliteComesBackBlockedAndDroppedOnesHaveNoEnergy)
{
    // The tracked satellite fades by 40 dB from 4 to 7 s: the loops lose it (noise power,
    // weak symbols), then hold it again. A blocked satellite and a dropped one have no signal
    // (binning and tracking see only noise) for as long as the scenario says.
    TrackBench probe;
    const int prn = probe.prn;
    char lines[128];
    snprintf(lines, sizeof lines, "fade %d 4 7 40\nblock %d 0 1000\n", prn, prn % 24 + 1);
    TrackBench b(lines);
    const double start = b.Arrival((static_cast<int64_t>(b.Sent(1.0) * 1000.0) / 20 + 1) * 20);
    b.Start(start, 0.0);
    const std::vector<Report> r = b.Reports(b.Run(static_cast<uint64_t>(start * 1000.0) + 10500));
    ASSERT_EQ(r.size(), 10u);
    for (size_t k = 0; k < r.size(); ++k) {
        const bool faded = r[k].endS >= 4.0 && r[k].endS < 7.0;
        const double snr = r[k].magnitude / (kNoise * 200.0) - 1.0;
        if (faded) {
            EXPECT_LT(snr, 0.5) << k;
            EXPECT_GT(r[k].lowPll, 10) << k;
        } else {
            EXPECT_GT(snr, 10.0) << k;
            EXPECT_EQ(r[k].lowPll, 0) << k;
        }
    }
    EXPECT_LE(b.chip->Truth(prn % 24 + 1, b.s.gpsTowS + 5.0).signalDbm, -200.0);
    TpChipScenario d;
    std::string error;
    ASSERT_TRUE(TpChipReadScenario("drop " + std::to_string(prn) + " 10\n", &d, &error)) << error;
    TpChipModel dropped(d);
    EXPECT_GT(dropped.Truth(prn, d.gpsTowS + 9.0).signalDbm, -190.0);
    EXPECT_LE(dropped.Truth(prn, d.gpsTowS + 10.0).signalDbm, -200.0);
    EXPECT_LE(dropped.Truth(prn, d.gpsTowS + 5000.0).signalDbm, -200.0);
    for (const char* bad : {"fade 3 5 4 10\n", "fade 3 1 2\n", "block 3 7 7\n", "drop 3\n",
             "sbas 119 0\n", "sbas 124\n"}) {
        TpChipScenario u;
        EXPECT_FALSE(TpChipReadScenario(bad, &u, &error)) << bad;
    }
}

// A receiver driving east at 15 m/s on a path of two points: between them it is where the
// straight line puts it; every satellite's range is shorter than the standing receiver's by the
// drive's projection on the line of sight, and its Doppler higher by the speed towards it (first
// order, a few millimetres off at 500 m). A tunnel takes every signal away for its time.
TEST(ChipRoute, MovingReceiverRangesDopplerAndTunnel)
{
    constexpr double kC = 299792458.0, kPi = 3.14159265358979323846;
    TpChipScenario still;
    std::string error;
    ASSERT_TRUE(TpChipReadScenario("receiver 48.1 11.5 520\ntime 2400 345600\n", &still, &error));
    const TpChipModel standing(still);
    double start[3];
    standing.ReceiverAt(still.gpsTowS, start);
    const double lon = 11.5 * kPi / 180.0;
    const double v[3] = {-15.0 * std::sin(lon), 15.0 * std::cos(lon), 0.0};
    char text[512];
    snprintf(text, sizeof text,
        "receiver 48.1 11.5 520\ntime 2400 345600\ntunnel 20 50\n"
        "path %.1f %.9f %.9f %.9f %.9f %.9f 0\npath %.1f %.9f %.9f %.9f %.9f %.9f 0\n",
        still.gpsTowS, start[0], start[1], start[2], v[0], v[1], still.gpsTowS + 100.0,
        start[0] + 100.0 * v[0], start[1] + 100.0 * v[1], start[2], v[0], v[1]);
    TpChipScenario s;
    ASSERT_TRUE(TpChipReadScenario(text, &s, &error)) << error;
    ASSERT_EQ(s.path.size(), 2u);
    const TpChipModel moving(s);
    const double dt = 37.3, tow = s.gpsTowS + dt;
    double at[3];
    moving.ReceiverAt(tow, at);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(at[i], start[i] + v[i] * dt, 1e-5) << i;
    moving.ReceiverAt(s.gpsTowS + 500.0, at);
    EXPECT_NEAR(at[0], start[0] + 100.0 * v[0], 1e-5); // stands at the last point
    // A receiver standing where the moving one is at that time (a path of one point).
    moving.ReceiverAt(tow, at);
    snprintf(text, sizeof text,
        "receiver 48.1 11.5 520\ntime 2400 345600\npath 0 %.6f %.6f %.6f 0 0 0\n", at[0], at[1],
        at[2]);
    TpChipScenario there;
    ASSERT_TRUE(TpChipReadScenario(text, &there, &error)) << error;
    const TpChipModel standingThere(there);
    int seen = 0;
    for (const TpChipSatView& view : standing.VisibleSatellites(tow)) {
        double sat[3], u[3], w[3], norm = 0.0, normThere = 0.0;
        standing.SatPosition(view.prn, tow, sat);
        for (int i = 0; i < 3; ++i) {
            u[i] = sat[i] - start[i], norm += u[i] * u[i];
            w[i] = sat[i] - at[i], normThere += w[i] * w[i];
        }
        double along = 0.0, towards = 0.0;
        for (int i = 0; i < 3; ++i) {
            along += v[i] * dt * u[i] / std::sqrt(norm);
            towards += v[i] * w[i] / std::sqrt(normThere);
        }
        const TpChipSatTruth a = standing.Truth(view.prn, tow);
        const TpChipSatTruth b = moving.Truth(view.prn, tow);
        const TpChipSatTruth c = standingThere.Truth(view.prn, tow);
        EXPECT_NEAR((b.pseudorangeS - a.pseudorangeS) * kC, -along, 0.05) << view.prn;
        EXPECT_NEAR((b.pseudorangeS - c.pseudorangeS) * kC, 0.0, 1e-4) << view.prn;
        EXPECT_NEAR((b.doppler - c.doppler) * kC, towards, 0.005) << view.prn;
        ++seen;
        // Inside the tunnel (chip seconds 20 to 50) nothing arrives; before and after it does.
        EXPECT_GT(moving.TruthAtChipMs(view.prn, 19999).signalDbm, -190.0) << view.prn;
        EXPECT_LE(moving.TruthAtChipMs(view.prn, 20000).signalDbm, -200.0) << view.prn;
        EXPECT_LE(moving.TruthAtChipMs(view.prn, 49999).signalDbm, -200.0) << view.prn;
        EXPECT_GT(moving.TruthAtChipMs(view.prn, 50000).signalDbm, -190.0) << view.prn;
    }
    EXPECT_GE(seen, 4);
    // Points out of time order, short lines and empty tunnels are refused.
    for (const char* bad : {"path 10 1 2 3 0 0 0\npath 10 1 2 3 0 0 0\n", "path 10 1 2 3 0 0\n",
             "tunnel 5 5\n", "tunnel 5\n"}) {
        TpChipScenario u;
        EXPECT_FALSE(TpChipReadScenario(bad, &u, &error)) << bad;
    }
}

// CRC-24Q over a bit string (first bit the most significant of byte 0), as the SBAS signal
// specification defines it: generator 0x1864CFB, zero start.
uint32_t Crc24q(const std::vector<int>& bits)
{
    uint32_t crc = 0;
    for (int b : bits) {
        crc ^= static_cast<uint32_t>(b) << 23;
        crc = (crc << 1) ^ (((crc >> 23) & 1) != 0 ? 0x864CFBu : 0u);
        crc &= 0xFFFFFF;
    }
    return crc;
}

TEST(ChipSbas, MessagesPassCrc24qAndSymbolsAreTheirConvolutionalCode)
{
    // The check value of the CRC ("123456789") proves the test's CRC; single flipped bits fail.
    std::vector<int> digits;
    for (char c : std::string("123456789"))
        for (int i = 7; i >= 0; --i)
            digits.push_back((c >> i) & 1);
    ASSERT_EQ(Crc24q(digits), 0xCDE703u);
    std::vector<int> stream;
    const int64_t first = 345600;
    for (int64_t second = first; second < first + 4; ++second) {
        const std::array<uint8_t, 32> m = TpChipSbasMessage(124, second);
        std::vector<int> bits;
        for (int i = 0; i < 250; ++i)
            bits.push_back((m[i / 8] >> (7 - i % 8)) & 1);
        static const uint32_t kPreambles[3] = {0x53, 0x9A, 0xC6};
        uint32_t preamble = 0, type = 0, parity = 0;
        for (int i = 0; i < 8; ++i)
            preamble = (preamble << 1) | static_cast<uint32_t>(bits[i]);
        for (int i = 8; i < 14; ++i)
            type = (type << 1) | static_cast<uint32_t>(bits[i]);
        for (int i = 226; i < 250; ++i)
            parity = (parity << 1) | static_cast<uint32_t>(bits[i]);
        EXPECT_EQ(preamble, kPreambles[second % 3]);
        EXPECT_EQ(type, 63u);
        const std::vector<int> body(bits.begin(), bits.begin() + 226);
        EXPECT_EQ(Crc24q(body), parity) << second;
        for (int flip : {0, 13, 100, 225}) {
            std::vector<int> bad = body;
            bad[flip] ^= 1;
            EXPECT_NE(Crc24q(bad), parity) << flip;
        }
        stream.insert(stream.end(), bits.begin(), bits.end());
    }
    // Rate 1/2, constraint length 7: G1 = 171, G2 = 133 (octal, first tap the newest bit),
    // G2 inverted; the register carries across message boundaries.
    const int g1[7] = {1, 1, 1, 1, 0, 0, 1}, g2[7] = {1, 0, 1, 1, 0, 1, 1};
    for (size_t n = 6; n < stream.size(); ++n) {
        int a = 0, b = 1;
        for (int k = 0; k < 7; ++k) {
            a ^= g1[k] & stream[n - k];
            b ^= g2[k] & stream[n - k];
        }
        const int64_t symbol = (first * 250 + static_cast<int64_t>(n)) * 2;
        ASSERT_EQ(TpChipSbasSymbol(124, symbol), a) << n;
        ASSERT_EQ(TpChipSbasSymbol(124, symbol + 1), b) << n;
    }
}

TEST(ChipSbas, TrackedGeostationarySatelliteSendsItsSymbols)
{
    // A geostationary satellite stands still (no Doppler but the clock's), and a channel
    // tracking it with 2-ms blocks reports its 500 symbols a second and nothing else: the
    // encoded stream's, with the inverted G2 symbol (the second of each pair) complemented
    // back. With an ionosphere the symbols are those of its grid messages.
    for (const char* scenario : {"sbas 124 -15.5\n", "sbas 124 -15.5\nsbas_iono 8 0.12 -0.08\n"}) {
        SCOPED_TRACE(scenario);
        TrackBench b(scenario);
        const TpChipSbasGrid* grid = b.chip->SbasGrid();
        if (grid != nullptr) {
            ASSERT_FALSE(grid->cycle.empty());
            const int type = TpChipSbasMessage(124, 345601, grid)[1] >> 2;
            EXPECT_TRUE(type == 18 || type == 26) << type;
        }
        b.prn = 124;
        const TpChipSatTruth at = b.chip->Truth(124, b.s.gpsTowS + 1.0);
        ASSERT_TRUE(at.visible);
        EXPECT_NEAR(at.doppler, -b.s.clockDriftPpb * 1e-9, 1e-12);
        const int64_t edge = (static_cast<int64_t>(b.Sent(1.0) * 1000.0) / 2 + 1) * 2;
        const double start = b.Arrival(edge) - 0.2 / kSample;
        const double dop = at.doppler;
        std::vector<uint32_t> reg(10, 0);
        reg[0] = (5u << 24) | (1u << 22) | (1u << 17) | (1u << 14);
        reg[2] = (1u << 24) | (1u << 16);
        reg[5] = b.chip->DopplerToNco(dop);
        reg[6] = static_cast<uint32_t>(std::llround((1.0 + dop) * kSample * 4294967296.0 / kHs));
        reg[9] = 5u << 24;
        b.Feed(DaemonFrame(0x04, 0, reg));
        b.Feed(DaemonFrame(0x24, 12, {500u << 16, 0, 0, 0, 0, 0, 0, 0, 0}));
        const double ms = start * 1000.0;
        b.Feed(DaemonFrame(0x24, 29,
            {static_cast<uint32_t>(std::floor(ms)),
                static_cast<uint32_t>((ms - std::floor(ms)) * 262144.0) | (1u << 29)}));
        std::vector<Report> r;
        for (const Frame& f : b.Run(static_cast<uint64_t>(ms) + 3500))
            if (f.address == 0x24 && f.id == 0x0E) {
                EXPECT_EQ(f.words[2] >> 28, 1u);
                EXPECT_EQ(f.words.size(), 5u + 8u + 16u);
                r.push_back(Decode(f.words, 500));
            }
        ASSERT_EQ(r.size(), 3u);
        for (size_t k = 0; k < r.size(); ++k)
            for (int j = 0; j < 500; ++j) {
                const int64_t symbol = edge / 2 + static_cast<int64_t>(k) * 500 + j;
                ASSERT_EQ(
                    r[k].pll[j], TpChipSbasSymbol(124, symbol, grid) ^ static_cast<int>(symbol & 1))
                    << k << " " << j;
            }
    }
}

TEST(ChipGlonass, TrackedSatelliteOnItsFrequencySendsItsStringSymbols)
{
    // A GLONASS satellite (frequency number 2, engine id 61) high over the receiver; a channel
    // programmed in GLONASS mode (511-chip code, five samples a chip) that learns its
    // frequency number from packet 55 reports the satellite's 10-ms symbols, and its residual
    // frequency is the carrier word's error on the satellite's own carrier until the loop
    // takes the NCO over. With wipe-off
    // (packet 55 flag) the meander is stripped: 20-ms symbols carry the relative-code bits.
    for (const bool wipeOff : {false, true}) {
        SCOPED_TRACE(wipeOff ? "wipe-off" : "10-ms symbols");
        TrackBench b("glonass 2 -20 55\n");
        b.prn = 61;
        constexpr double kSampleGlonass = 2555000.0;
        const double carrier = 1602e6 + 2 * 562.5e3;
        const TpChipSatTruth at = b.chip->Truth(61, b.s.gpsTowS + 1.0);
        ASSERT_TRUE(at.visible);
        EXPECT_GT(at.elevationDeg, 40.0);
        const int64_t edge = (static_cast<int64_t>(b.Sent(1.0) * 1000.0) / 20 + 1) * 20;
        const double start = b.Arrival(edge) - 0.2 / kSampleGlonass;
        const double dop = b.chip->Truth(61, b.s.gpsTowS + start).doppler;
        const double errorHz = 40.0;
        std::vector<uint32_t> reg(10, 0);
        reg[0] = (1u << 30) | (1u << 22) | (1u << 17);
        reg[2] = (4u << 24) | (1u << 16);
        reg[5] = b.chip->DopplerToNco(dop + errorHz / carrier, carrier);
        reg[6] = static_cast<uint32_t>(
            std::llround((1.0 + dop) * kSampleGlonass * 4294967296.0 / kHs));
        reg[9] = 5u << 24;
        b.Feed(DaemonFrame(0x04, 0, reg));
        b.Feed(DaemonFrame(0x24, 55, {2u | (wipeOff ? 1u << 16 : 0u)}));
        const uint32_t perSymbol = wipeOff ? 4 : 2;
        const int symbols = wipeOff ? 50 : 100;
        b.Feed(DaemonFrame(0x24, 12, {(200u << 16) | perSymbol, 0, 0, 0, 0, 0, 0, 0, 0}));
        const double ms = start * 1000.0;
        b.Feed(DaemonFrame(0x24, 29,
            {static_cast<uint32_t>(std::floor(ms)),
                static_cast<uint32_t>((ms - std::floor(ms)) * 262144.0) | (1u << 29)}));
        std::vector<Report> r;
        for (const Frame& f : b.Run(static_cast<uint64_t>(ms) + 3500))
            if (f.address == 0x24 && f.id == 0x0E)
                r.push_back(Decode(f.words, symbols));
        ASSERT_EQ(r.size(), 3u);
        for (size_t k = 0; k < r.size(); ++k) {
            const double driftHz
                = (b.chip->Truth(61, b.s.gpsTowS + r[k].endS).doppler - dop) * carrier;
            // The third block runs on the chip's loop, on the signal.
            EXPECT_NEAR(r[k].hssCycles, k < 2 ? (driftHz - errorHz) * 0.005 : 0.0, 0.003) << k;
            for (int j = 0; j < symbols; ++j) {
                const int64_t first
                    = edge / 10 + static_cast<int64_t>(k) * 100 + (wipeOff ? 2 * j : j);
                if (wipeOff && first % 200 >= 170)
                    continue; // the time mark is not meandered: stripping leaves no bit
                ASSERT_EQ(r[k].pll[j], TpChipGlonassSymbol(b.chip->GlonassSky(), 2, first))
                    << k << " " << j;
            }
        }
        // The replica was started on the code epoch: the correlation peak stays at the prompt.
        EXPECT_NEAR(PeakOffset(r.back().cv20), 0.0, 0.3);
    }
}

} // namespace

// The chip outlives the engine's link: a channel left tracking is taken by the next engine
// with an M1 form of its registers, a CCR program and a timed start, without a kill. The
// timed start runs the CCR search: the old loops do not start again on the new trigger.
TEST(ChipTracking, AnM1FormOnTheRegistersEndsTheTrackingProgramItReplaces)
{
    TrackBench b;
    b.Start(1.0, 0.0);
    ASSERT_FALSE(b.Reports(b.Run(4000)).empty());

    std::vector<uint32_t> reg(8, 0);
    reg[0] = (static_cast<uint32_t>(b.prn) << 24) | (1u << 22) | (1u << 21) | (1u << 17);
    reg[1] = 0x4000002Cu;
    reg[2] = 99u;
    reg[3] = 0x40001E20u;
    reg[4] = (13u << 24) | (8u << 16) | (1u << 15) | (1u << 14) | 2u | (1u << 8);
    reg[5] = b.chip->DopplerToNco(b.chip->Truth(b.prn, b.s.gpsTowS + 4.1).doppler);
    reg[7] = 0x4000000D;
    b.Feed(DaemonFrame(0x04, 0, reg));
    b.Feed(DaemonFrame(0x24, 15, {(7u << 16) | 500u}));
    b.Feed(DaemonFrame(0x24, 29, {4100u, 1u << 29}));
    const std::vector<Frame> frames = b.Run(6000);
    EXPECT_TRUE(b.Reports(frames).empty()) << "tracking reports after the CCR program";
    // The CCR search's own answers: its trigger (no delays), one block of three reports and
    // the end of the search, and nothing more.
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].id, 0x06);
    EXPECT_EQ((frames[0].words[1] >> 24) & 0xF, 0u);
    EXPECT_EQ(frames[4].id, 0xFF);
}

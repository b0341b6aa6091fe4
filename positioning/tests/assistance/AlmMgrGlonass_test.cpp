// GLONASS almanac strings into the almanac manager: strings written field by field at the bit
// numbers of the GLONASS interface control document (not by the manager's reader), then the
// slot check of each frame, the pairing of the two halves (same satellite, 2 s), the channel
// range, the day from string 5 and the duplicate rule; and an almanac that must give the
// positions of the orbit its values were chosen from.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "AlmMgr.h"
#include "FakeLogSink.h"
#include "TpPeEphRecord.h"
#include "TpPeTimeManager.h"

namespace {

// One string as the satellite sends it: bit 85 the idle bit (sent first), the string number in
// bits 84..81, the data below, the check bits 8..1 (left 0: the string arrives checked).
class GlnsString {
public:
    explicit GlnsString(int number) { Put(84, 4, static_cast<uint32_t>(number)); }

    GlnsString& Put(int high, int width, uint32_t value)
    {
        for (int i = 0; i < width; ++i)
            bit_[static_cast<size_t>(high - i)] = static_cast<int>((value >> (width - 1 - i)) & 1u);
        return *this;
    }
    // Sign and magnitude: the top bit the sign, the rest the magnitude in units of lsb.
    GlnsString& PutSignMagnitude(int high, int width, double value, double lsb)
    {
        const auto magnitude = static_cast<uint32_t>(std::lround(std::fabs(value) / lsb));
        Put(high, 1, value < 0 ? 1u : 0u);
        return Put(high - 1, width - 1, magnitude);
    }

    // The checked string as the measurement side hands it on (bit 85 at the top of words[0]).
    TpPeGlnsString From(uint16_t svId, bool timeKnown, uint32_t timeMs, uint16_t refMs) const
    {
        TpPeGlnsString s;
        s.svId = svId;
        s.fcn = static_cast<int8_t>(svId - 59);
        s.timeKnown = timeKnown;
        s.timeMs = timeKnown ? timeMs : 0;
        s.refMs = refMs;
        for (int n = 85; n >= 1; --n) {
            const int at = 85 - n;
            if (bit_[static_cast<size_t>(n)] != 0)
                s.words[at / 32] |= 1u << (31 - at % 32);
        }
        return s;
    }

private:
    std::array<int, 86> bit_{};
};

struct Almanac {
    int slot = 1;
    int healthy = 1;
    double tauA = 0.0;    // s
    double lambdaA = 0.0; // semicircles
    double deltaIA = 0.0; // semicircles
    double epsA = 0.0;
    double omegaA = 0.0;   // semicircles
    double tLambdaA = 0.0; // s of the day
    double deltaTA = 0.0;  // s
    double deltaTDotA = 0.0;
    int hA = 0;
};

// Even strings 6..14: C_A 80, M_A 79..78, n_A 77..73, tau_A 72..63, lambda_A 62..42,
// delta-i_A 41..24, epsilon_A 23..9.
GlnsString FirstHalf(int number, const Almanac& a)
{
    GlnsString s(number);
    s.Put(80, 1, static_cast<uint32_t>(a.healthy))
        .Put(79, 2, 1)
        .Put(77, 5, static_cast<uint32_t>(a.slot));
    s.PutSignMagnitude(72, 10, a.tauA, std::ldexp(1.0, -18));
    s.PutSignMagnitude(62, 21, a.lambdaA, std::ldexp(1.0, -20));
    s.PutSignMagnitude(41, 18, a.deltaIA, std::ldexp(1.0, -20));
    s.Put(23, 15, static_cast<uint32_t>(std::lround(a.epsA * 1048576.0)));
    return s;
}

// Odd strings 7..15: omega_A 80..65, t_lambda_A 64..44, delta-T_A 43..22, delta-T'_A 21..15,
// H_A 14..10 (two's complement), l 9.
GlnsString SecondHalf(int number, const Almanac& a)
{
    GlnsString s(number);
    s.PutSignMagnitude(80, 16, a.omegaA, std::ldexp(1.0, -15));
    s.Put(64, 21, static_cast<uint32_t>(std::lround(a.tLambdaA * 32.0)));
    s.PutSignMagnitude(43, 22, a.deltaTA, std::ldexp(1.0, -9));
    s.PutSignMagnitude(21, 7, a.deltaTDotA, std::ldexp(1.0, -14));
    s.Put(14, 5, static_cast<uint32_t>(a.hA) & 31u).Put(9, 1, 1);
    return s;
}

// String 5: N_A 80..70, tau_c 69..38, spare 37, N4 36..32, tau_GPS 31..10, l 9 (the fields
// this reader skips carry set bits).
GlnsString Five(int day, int period)
{
    GlnsString s(5);
    s.Put(80, 11, static_cast<uint32_t>(day)).Put(69, 32, 0xFFFFFFFFu).Put(37, 1, 1);
    return s.Put(36, 5, static_cast<uint32_t>(period)).Put(31, 22, 0x3FFFFFu).Put(9, 1, 1);
}

// Start of string number (1..15) of frame (1..5) in the 11th superframe of the day, ms.
uint32_t TimeOf(int frame, int number)
{
    return 10u * 150000u + static_cast<uint32_t>((frame - 1) * 30000 + (number - 1) * 2000);
}

// One string of a case: the string, its satellite, and its start (the time of day when known;
// the chip's count is the time plus 5 s either way).
struct Sent {
    GlnsString string;
    uint16_t svId = 60;
    bool timeKnown = true;
    uint32_t timeMs = 0;
};

// The almanac of a slot the strings of the cases carry (channel h).
Almanac SlotAlm(int slot, int h = 0)
{
    Almanac a;
    a.slot = slot;
    a.lambdaA = -0.25;
    a.deltaIA = 0.01;
    a.epsA = 0.0005;
    a.omegaA = 0.5;
    a.tLambdaA = 20000.0;
    a.deltaTA = -2600.0;
    a.hA = h;
    return a;
}

Sent Str5(uint32_t t, bool known = true, int day = 100) { return {Five(day, 8), 60, known, t}; }
Sent First(int number, int slot, uint32_t t, bool known = true, uint16_t sv = 60)
{
    return {FirstHalf(number, SlotAlm(slot)), sv, known, t};
}
Sent Second(int number, int slot, uint32_t t, bool known = true, uint16_t sv = 60, int h = 0)
{
    return {SecondHalf(number, SlotAlm(slot, h)), sv, known, t};
}

void Feed(AlmMgr* alm, const std::vector<Sent>& strings)
{
    for (const Sent& s : strings)
        alm->SetGlonassString(
            s.string.From(s.svId, s.timeKnown, s.timeMs, static_cast<uint16_t>(s.timeMs + 5000u)));
}

std::vector<int> ValidSlots(const AlmMgr& alm)
{
    std::vector<int> slots;
    for (int n = 1; n <= 24; ++n)
        if (alm.ValidSet(2).IsSet(static_cast<uint32_t>(n)))
            slots.push_back(n);
    return slots;
}

TEST(AlmMgrGlonassTest, StringsPairedIntoSlots)
{
    const uint32_t f1 = TimeOf(1, 1), f2 = TimeOf(2, 1), f5 = TimeOf(5, 1);
    const uint32_t u = 40000; // a start without a known time of day (chip count only)
    struct Case {
        const char* what;
        std::vector<Sent> strings;
        std::vector<int> slots;
    };
    const std::vector<Case> cases = {
        {"string 6 of frame 2 names slot 6",
            {Str5(0), First(6, 6, f2 + 10000), Second(7, 6, f2 + 12000)}, {6}},
        {"frame 2's string 6 naming slot 7 is refused",
            {Str5(0), First(6, 7, f2 + 10000), Second(7, 7, f2 + 12000)}, {}},
        {"without a frame any slot 1..24",
            {Str5(0), First(6, 17, u, false), Second(7, 17, u + 2000, false)}, {17}},
        {"without a frame slot 25 is refused",
            {Str5(0), First(6, 25, u, false), Second(7, 25, u + 2000, false)}, {}},
        {"without a frame slot 0 is refused",
            {Str5(0), First(6, 0, u, false), Second(7, 0, u + 2000, false)}, {}},
        {"strings 14 and 15 of frame 1 carry slot 5",
            {Str5(0), First(14, 5, f1 + 26000), Second(15, 5, f1 + 28000)}, {5}},
        {"strings 14 and 15 without a frame are ignored",
            {Str5(0), First(14, 5, u, false), Second(15, 5, u + 2000, false)}, {}},
        {"string 13 of frame 5 completes slot 24",
            {Str5(0), First(12, 24, f5 + 22000), Second(13, 24, f5 + 24000)}, {24}},
        {"string 15 of frame 5 is no second half",
            {Str5(0), First(12, 24, f5 + 22000), Second(15, 24, f5 + 24000)}, {}},
        {"a second half of another satellite is refused",
            {Str5(0), First(6, 6, f2 + 10000), Second(7, 6, f2 + 12000, true, 61)}, {}},
        {"a second half 2000 ms after the first is taken",
            {Str5(0), First(8, 7, f2 + 14000), Second(9, 7, f2 + 16000)}, {7}},
        {"a second half 2001 ms after the first is refused",
            {Str5(0), First(8, 7, f2 + 14000), Second(9, 7, f2 + 16001)}, {}},
        {"a second half before its first is refused",
            {Str5(0), First(8, 7, f2 + 14000), Second(9, 7, f2 + 13999)}, {}},
        {"without time the chip count times the pair",
            {Str5(0), First(6, 9, u, false), Second(7, 9, u + 2001, false)}, {}},
        {"the chip count wraps between the halves",
            {Str5(0), First(6, 9, 60535, false), Second(7, 9, 62535, false)}, {9}},
        {"H_A 6 is a channel",
            {Str5(0), First(6, 6, f2 + 10000), Second(7, 6, f2 + 12000, true, 60, 6)}, {6}},
        {"H_A -7 is a channel",
            {Str5(0), First(6, 6, f2 + 10000), Second(7, 6, f2 + 12000, true, 60, -7)}, {6}},
        {"H_A 7 is refused",
            {Str5(0), First(6, 6, f2 + 10000), Second(7, 6, f2 + 12000, true, 60, 7)}, {}},
        {"H_A -8 is refused",
            {Str5(0), First(6, 6, f2 + 10000), Second(7, 6, f2 + 12000, true, 60, -8)}, {}},
        {"pairs wait for string 5",
            {First(6, 1, f1 + 10000), Second(7, 1, f1 + 12000), First(8, 2, f1 + 14000),
                Second(9, 2, f1 + 16000)},
            {}},
        {"string 5 converts the pairs held",
            {First(6, 1, f1 + 10000), Second(7, 1, f1 + 12000), First(8, 2, f1 + 14000),
                Str5(f1 + 30000)},
            {1}},
        {"string 5 of day 0 dates nothing",
            {First(6, 1, f1 + 10000), Second(7, 1, f1 + 12000), Str5(f1 + 30000, true, 0)}, {}},
        {"a new first half drops the held second half",
            {First(6, 1, f1 + 10000), Second(7, 1, f1 + 12000), First(6, 1, f1 + 160000, true, 61),
                Str5(f1 + 170000)},
            {}},
    };
    for (const Case& c : cases) {
        TpPeTimeManager time(nullptr, 0);
        AlmMgr alm(&time, nullptr);
        Feed(&alm, c.strings);
        EXPECT_EQ(ValidSlots(alm), c.slots) << c.what;
    }
}

TEST(AlmMgrGlonassTest, ChannelOfTheSecondHalfAndDuplicates)
{
    PublishedLog log;
    TpPeTimeManager time(nullptr, 0);
    AlmMgr alm(&time, nullptr);
    const uint32_t t = TimeOf(2, 1);
    Feed(&alm, {Str5(0), First(6, 6, t + 10000), Second(7, 6, t + 12000, true, 60, -5)});
    TpPeAlmEntry e;
    ASSERT_EQ(alm.GetAlm(2, 6, &e, false), 1);
    EXPECT_EQ(e.fcn, -5);
    EXPECT_EQ(alm.GetGlonassFcnOfSlot(6), -5);
    // The same almanac from the next superframe is not stored again.
    Feed(&alm, {First(6, 6, t + 160000), Second(7, 6, t + 162000, true, 60, -5)});
    const std::string all = log.sink.Joined();
    EXPECT_NE(all.find("New Almanac for Glonass OSN:6  from SVID:60"), std::string::npos);
    EXPECT_NE(all.find("Duplicate Almanac for Glonass OSN:6  from SVID:60"), std::string::npos);
    EXPECT_NE(all.find("Glns StrFiveValid"), std::string::npos);
    Feed(&alm, {First(6, 6, t + 310000), Second(7, 6, t + 312000, true, 60, 9)});
    EXPECT_NE(
        log.sink.Joined().find("OSN 6,H 9,systime 1842000, Error: invalid FCN"), std::string::npos);
    // A string with a channel outside -7..6 is a caller error.
    TpPeGlnsString bad = Five(100, 8).From(60, true, 0, 0);
    bad.fcn = -8;
    alm.SetGlonassString(bad);
    EXPECT_EQ(log.sink.asserts.size(), 1u);
}

// An almanac chosen for an orbit: slot 9 on channel -2, node crossing on day 100 of the period
// from 2024 (9 April 2024) at 05:33:20.40625 Moscow time, which is 02:33:20.40625 UTC, GPS week
// 2309 second 182018.40625 (18 leap seconds; the entry keeps the whole second); draconic period 43200 - 2600 s, e 0.001, perigee 45 degrees past
// the node, inclination 64.8 degrees. Its positions must follow that orbit (two-body motion,
// node regressing by J2, earth turning) within the almanac's own rounding.
TEST(AlmMgrGlonassTest, DecodedAlmanacFollowsItsOrbit)
{
    Almanac a = SlotAlm(9, -2);
    a.tauA = -6.5e-5;
    a.lambdaA = -0.4;
    a.epsA = 0.001;
    a.omegaA = 0.25;
    a.tLambdaA = 20000.40625;
    TpPeTimeManager time(nullptr, 0);
    constexpr uint32_t kLms0 = 5000000;
    constexpr uint32_t kToaS = 182018;
    time.InitializeWithGpsTime(kLms0, 2309, kToaS * 1000u, 10);
    EXPECT_TRUE(time.updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcModel));
    AlmMgr alm(&time, nullptr);
    const uint32_t t = TimeOf(2, 1);
    Feed(&alm,
        {Str5(t, true, 100), {FirstHalf(12, a), 57, true, t + 22000},
            {SecondHalf(13, a), 57, true, t + 24000}});
    TpPeAlmEntry e;
    ASSERT_EQ(alm.GetAlm(2, 9, &e, false), 1);
    EXPECT_EQ(e.toa, static_cast<int32_t>(kToaS));
    EXPECT_EQ(e.week, 2309 & 0xFF);
    EXPECT_EQ(e.health, 0);
    EXPECT_EQ(e.fcn, -2);
    EXPECT_NEAR(e.af0, 6.5e-5, std::ldexp(1.0, -19));

    // The reference orbit.
    const double mu = 3.9860044e14, earthRate = 7.292115e-5, j2 = 1.08263e-3;
    const double period = 43200.0 - 2600.0;
    const double n = 2.0 * M_PI / period;
    const double axis = std::cbrt(mu / (n * n));
    const double incl = 0.36 * M_PI, ecc = 0.001, perigee = 0.25 * M_PI;
    const double regression = -1.5 * j2 * n * std::pow(6378136.0 / axis, 2.0) * std::cos(incl);
    // At the node the true anomaly is minus the perigee's argument.
    const double eNode = 2.0 * std::atan(std::sqrt((1 - ecc) / (1 + ecc)) * std::tan(-perigee / 2));
    const double mNode = eNode - ecc * std::sin(eNode);
    for (double lmsSinceToa : {0.0, 3 * 3600.0, 8 * 3600.0}) {
        const double dt = lmsSinceToa - 0.40625; // from the node crossing
        double ea = mNode + n * dt;
        for (int k = 0; k < 20; ++k)
            ea = mNode + n * dt + ecc * std::sin(ea);
        const double nu = std::atan2(std::sqrt(1 - ecc * ecc) * std::sin(ea), std::cos(ea) - ecc);
        const double r = axis * (1 - ecc * std::cos(ea));
        const double uArg = nu + perigee;
        const double node = -0.4 * M_PI + (regression - earthRate) * dt;
        const double x = r * std::cos(uArg), y = r * std::sin(uArg);
        const double want[3] = {x * std::cos(node) - y * std::cos(incl) * std::sin(node),
            x * std::sin(node) + y * std::cos(incl) * std::cos(node), y * std::sin(incl)};
        const uint32_t lms = kLms0 + static_cast<uint32_t>(lmsSinceToa * 1000.0);
        time.SetCurrentAsicLms(lms);
        TpSatPos p;
        ASSERT_EQ(alm.GetSatPos(2, 9, lms, &p), 1);
        const double miss = std::hypot(p.x - want[0], p.y - want[1], p.z - want[2]);
        // lambda_A's step (2^-20 semicircles) is 76 m on the orbit; node drift models differ
        // by a per cent of 4 km over 8 h.
        EXPECT_LT(miss, 500.0) << lmsSinceToa;
    }
}

} // namespace

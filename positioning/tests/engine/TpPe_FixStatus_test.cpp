// Fix status record: cleared defaults, the position part from a filter solution (flags,
// masks, ellipse, distance travelled), level smoothing and the satellite list built from a
// measurement set and the range aids.
#include "TpPe_FixStatus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "FakeLogSink.h"
#include "TpPeMsmtMgr.h"

namespace {

// Feeds a fix status record and its holder from a scripted environment and compares the resulting
// fields with values worked out by hand. A filter solution goes through SetPosition into the
// position part, a measurement set goes through TpPeMsmtMgr and SetSIGMeasuement into the
// satellite list, and UpdateSvLevel keeps a smoothed level per satellite. The holder reads the
// environment at call time, so a test can change a field of env between two calls. Order matters
// where a holder is reused: the first position becomes the distance reference, and the measurement
// manager needs its set before the list is built.
constexpr double kMetresPerDegree = 6371000.0 * M_PI / 180.0;

// Engine parts as the tests want them.
struct TestEnv : TpPeFixStatusEnv {
    double drift = 0.0;
    bool raw = false;
    double oscOffset = 0.0;
    double oscUnc = 0.0;
    uint32_t timeBits = 0;
    bool altitudeHold = false;
    bool lsqAllowed = false;
    std::map<int, int> glonassSlots; // channel -> slot
    std::map<uint16_t, TpPeSvAid> aids;
    std::map<uint16_t, int32_t> ephStates;

    uint32_t GetTimeSourceBits() override { return timeBits; }
    // The chip's milliseconds are added to a fixed time of week, and GpsToUtc takes the same base
    // off again. A measurement at 5250 therefore comes back as second 5, millisecond 250, with no
    // leap seconds in between.
    bool GetGpsTime(uint32_t lms, TpGpsTime* out) override
    {
        out->week = 2450;
        out->towMs = 302400000 + lms;
        out->uncertaintyUs = 40;
        return true;
    }
    bool GpsToUtc(const TpGpsTime& gps, TpPeUtcTime* out) override
    {
        // Unsigned subtraction: a time of week below the base would wrap, so this fake suits times
        // made by GetGpsTime.
        const uint32_t ms = gps.towMs - 302400000;
        *out = TpPeUtcTime{2026, 12, 16, 12, 0, static_cast<int16_t>(ms / 1000 % 60),
            static_cast<int16_t>(ms % 1000), 0};
        return true;
    }
    bool GetSvAid(uint16_t id, TpPeSvAid* out) override
    {
        auto it = aids.find(id);
        if (it == aids.end())
            return false;
        *out = it->second;
        return true;
    }
    // The map is ordered by id, so aids come out in ascending order. The list test depends on this
    // to know which of 33..42 still fit. The result is the number written, not the number held.
    int GetSvAids(TpPeSvAid* out, int max) override
    {
        int n = 0;
        for (const auto& a : aids) {
            if (n < max)
                out[n++] = a.second;
        }
        return n;
    }
    // Slot 0 means the channel has no known slot; a satellite on it then gets number 0 and no mask
    // bit.
    int GetGlonassSlotForFcn(int fcn) override
    {
        auto it = glonassSlots.find(fcn);
        return it == glonassSlots.end() ? 0 : it->second;
    }
    int32_t GetSbasSatMode(int number) override { return number == 4 ? 2 : 0; }
    // Gives neighbouring ids different states from their number alone: 54 gets 2, 55 gets 3 and 59
    // gets 7, which the status test expects to see as 1, 3 and 0.
    int32_t GetGlonassEphState(uint16_t id, const TpGpsTime&) override { return id - 52; }
    bool HasExtendedEph(uint16_t id, const TpGpsTime&) override { return id == 7; }
    int32_t GetEphState(uint16_t id, const TpGpsTime&) override
    {
        auto it = ephStates.find(id);
        return it == ephStates.end() ? 0 : it->second;
    }
    double GetOscOffset() override { return oscOffset; }
    double GetOscOffsetUnc() override { return oscUnc; }
    double GetClockDrift() override { return drift; }
    bool UseRawLevels() override { return raw; }
    bool IsAltitudeHold() override { return altitudeHold; }
    bool AllowLeastSquares() override { return lsqAllowed; }
};

// A baseline that each test alters in one or two fields. The 0.05 m/s speed counts as standing
// still in the distance test, and the 10 m accuracy is the scale of the ellipse results.
TpPeFilterSolution ValidSolution()
{
    TpPeFilterSolution s;
    s.positionValid = 1;
    s.speedValid = 1;
    s.courseValid = 1;
    s.latitude = 10.0;
    s.longitude = 20.0;
    s.altitude = 100.0;
    s.accuracy[0] = 10.0;
    s.speed = 0.05;
    s.solutionMode = 2;
    return s;
}

// gtest builds a new fixture for each test, so environment changes and logged asserts do not carry
// over. Holders are locals of the test body and so are gone before env is.
class FixStatusTest : public ::testing::Test {
protected:
    PublishedLog log;
    TestEnv env;
};

TEST_F(FixStatusTest, ClearedRecordDefaults)
{
    TpPe_FixStatus f;
    // Values are planted first so that the zeros checked below prove a reset rather than the
    // constructor's defaults.
    f.latitude = 5.0;
    f.svCount = 3;
    TpPe_FixStatus::Clear(&f);
    TpPe_FixStatus::Clear(nullptr);
    EXPECT_EQ(9999.0, f.estAccuracy);
    EXPECT_EQ(9999.0, f.accuracy2);
    EXPECT_EQ(9999.0, f.ellipseMajor);
    EXPECT_EQ(9999.0, f.ellipseMinor);
    EXPECT_EQ(99.0, f.dop[0]);
    EXPECT_EQ(99.0, f.dop[1]);
    EXPECT_EQ(99.0, f.dop[2]);
    EXPECT_EQ(180.0, f.courseUncertainty);
    EXPECT_EQ(0.0, f.latitude);
    EXPECT_EQ(0, f.svCount);
    EXPECT_EQ(-1, f.lsq.state);
    EXPECT_EQ(0u, f.secondDateTime.year);
}

TEST_F(FixStatusTest, FixFlagsFromAccuracyAndFilterFlags)
{
    // The accuracy limit is inclusive: 49.9 leaves the flags at 2, while 50.0 adds 4. Either
    // degraded mark adds the same 4 at a good accuracy, and noFixToReport adds 8 without removing
    // 2.
    struct Case {
        double accuracy;
        bool degraded1, degraded2, noReport;
        uint32_t flags;
    } cases[] = {{49.9, false, false, false, 2}, {50.0, false, false, false, 2 | 4},
        {10.0, true, false, false, 2 | 4}, {10.0, false, true, false, 2 | 4},
        {10.0, false, false, true, 2 | 8}};
    for (const Case& c : cases) {
        TpPe_FixStatusHolder h(&env);
        TpPeFilterSolution s = ValidSolution();
        s.accuracy[0] = c.accuracy;
        s.degraded1 = c.degraded1;
        s.degraded2 = c.degraded2;
        s.noFixToReport = c.noReport;
        h.SetPosition(s);
        EXPECT_EQ(c.flags, h.Fix().fixFlags) << c.accuracy;
    }
}

TEST_F(FixStatusTest, PositionPartUnitsMasksAndClock)
{
    // Channel -3 belongs to id 56, as channel 0 is id 59. Masks are numbered by slot, so slot 9
    // appears as bit 8.
    env.glonassSlots[-3] = 9; // id 56
    env.oscOffset = 1.234e-7;
    env.oscUnc = 2.6e-9;
    TpPe_FixStatusHolder h(&env);
    TpPeFilterSolution s = ValidSolution();
    s.speed = 10.0;
    s.course = -M_PI / 2;
    s.usedSet.Set(3);
    s.usedSet.Set(35);
    s.usedSet.Set(56);
    s.usedSet.Set(66);
    s.usedCount = 4;
    // The filter's GLONASS masks count channels from id 52, so bit 4 is id 56 and must be moved to
    // its slot's bit. Bit 5 is id 57, which has no slot and drops out. GPS masks pass through
    // unchanged.
    s.firstMasks[TP_GNSS_GLONASS] = 1u << 4;  // channel of id 56
    s.secondMasks[TP_GNSS_GLONASS] = 1u << 5; // id 57: no slot known
    s.firstMasks[TP_GNSS_GPS] = 0x11;
    s.filterValue1 = 7;
    s.filterValue2 = 2;
    h.SetPosition(s);
    const TpPe_FixStatus& f = h.Fix();
    EXPECT_NEAR(19.438445, f.speedKnots, 1e-9);
    EXPECT_NEAR(270.0, f.courseDeg, 1e-9);
    EXPECT_EQ(1u << 2, f.usedMask[TP_GNSS_GPS]);
    EXPECT_EQ(1u << 2, f.usedMask[TP_GNSS_SBAS]);
    EXPECT_EQ(1u << 8, f.usedMask[TP_GNSS_GLONASS]);
    EXPECT_EQ(1u << 0, f.usedMask[TP_GNSS_QZSS]);
    EXPECT_EQ(4u, f.usedSvCount);
    EXPECT_EQ(1u << 8, f.filterMask1[TP_GNSS_GLONASS]);
    EXPECT_EQ(0u, f.filterMask2[TP_GNSS_GLONASS]);
    EXPECT_EQ(0x11u, f.filterMask1[TP_GNSS_GPS]);
    // Offsets are fractions rounded to the nearest ppb: 123.4 gives 123 and 2.6 gives 3.
    EXPECT_EQ(123, f.clockOffsetPpb);
    EXPECT_EQ(3, f.clockOffsetUncPpb);
    EXPECT_EQ(3, f.fixType);
    // The two filter values are packed as 2 * 1000 + 7.
    EXPECT_DOUBLE_EQ(2007.0, f.combinedValue);
    EXPECT_EQ(2026, f.utc.year);

    // The same holder is reused, so the mask of the previous call has to be cleared, not just left
    // unset.
    s.positionValid = 0; // no used satellites without a position
    h.SetPosition(s);
    EXPECT_EQ(0u, h.Fix().usedMask[TP_GNSS_GPS]);

    env.altitudeHold = true;
    TpPe_FixStatusHolder held(&env);
    held.SetPosition(ValidSolution());
    EXPECT_EQ(2, held.Fix().fixType);
}

TEST_F(FixStatusTest, ErrorEllipse)
{
    // The variances give the shape and the accuracy gives the size: the squares of both axes add
    // up to 10 squared. Variances 4 and 1 scale by 20 to 80 + 20; variances 2 and 2 with
    // covariance 1 have eigenvalues 3 and 1 and scale by 25 to 75 + 25. With no variances both
    // axes are 10 / 1.414, and the 1e-9 tolerance tells that divisor from the exact root of two.
    struct Case {
        double a, b, c;
        double major, minor, orientation;
    } cases[] = {
        {0.0, 0.0, 0.0, 10.0 / 1.414, 10.0 / 1.414, 0.0},
        {4.0, 1.0, 0.0, 2.0 * std::sqrt(20.0), std::sqrt(20.0), 0.0},
        {2.0, 2.0, 0.0, std::sqrt(50.0), std::sqrt(50.0), 0.0}, // a circle: no undefined angle
        {2.0, 2.0, 1.0, std::sqrt(3.0) * std::sqrt(25.0), std::sqrt(25.0), -45.0},
    };
    for (const Case& c : cases) {
        TpPe_FixStatusHolder h(&env);
        TpPeFilterSolution s = ValidSolution();
        s.varNorth = c.a;
        s.varEast = c.b;
        s.varNorthEast = c.c;
        h.SetPosition(s);
        EXPECT_NEAR(c.major, h.Fix().ellipseMajor, 1e-9) << c.a << " " << c.b << " " << c.c;
        EXPECT_NEAR(c.minor, h.Fix().ellipseMinor, 1e-9) << c.a << " " << c.b << " " << c.c;
        EXPECT_NEAR(c.orientation, h.Fix().ellipseOrientation, 1e-9) << c.a << " " << c.b;
    }
}

TEST_F(FixStatusTest, DistanceTravelled)
{
    TpPe_FixStatusHolder h(&env);
    TpPeFilterSolution s = ValidSolution();
    h.SetPosition(s); // the reference
    EXPECT_EQ(0.0f, h.Fix().distanceTravelled);

    // Moves due north, so the spherical metres per degree apply without a longitude factor.
    s.latitude = 10.0 + 5.0 / kMetresPerDegree; // 5 m at 0.05 m/s: nothing
    h.SetPosition(s);
    EXPECT_EQ(0.0f, h.Fix().distanceTravelled);

    // The shown distance is the accumulated one plus the stretch since the reference, which is why
    // 5 m appear here while the total stays 0.
    s.speed = 0.5; // 5 m while moving: shown, not yet accumulated
    h.SetPosition(s);
    EXPECT_NEAR(5.0, h.Fix().distanceTravelled, 0.01);
    EXPECT_EQ(0.0f, h.GetAccumulatedDistance());

    s.speed = 0.05;
    s.latitude = 10.0 + 11.0 / kMetresPerDegree; // 11 m from the reference
    h.SetPosition(s);
    EXPECT_NEAR(11.0, h.Fix().distanceTravelled, 0.01);
    EXPECT_NEAR(11.0, h.GetAccumulatedDistance(), 0.01);

    // The reference goes from 11 m to 31 m with the total unchanged. The next 12 m then give 11 +
    // 12 = 23; with the reference left behind, the 32 m would give 43.
    s.staticFix = true; // a static fix moves the reference without adding
    s.latitude += 20.0 / kMetresPerDegree;
    h.SetPosition(s);
    EXPECT_NEAR(11.0, h.Fix().distanceTravelled, 0.01);
    s.staticFix = false;
    s.latitude += 12.0 / kMetresPerDegree;
    h.SetPosition(s);
    EXPECT_NEAR(23.0, h.Fix().distanceTravelled, 0.01);
}

TEST_F(FixStatusTest, LeastSquaresBlockNeedsPermissionAndAccuracy)
{
    TpPe_FixStatus f;
    TpPeLsqBlock b;
    b.state = 1;
    b.state2 = 1;
    b.value1 = 30.0f;
    // Without permission the block's own states are replaced by -1; with permission but too large
    // a value1 they become 0.
    f.SetLeastSquares(b, false);
    EXPECT_EQ(-1, f.lsq.state);
    EXPECT_EQ(-1, f.lsq.state2);
    f.SetLeastSquares(b, true);
    EXPECT_EQ(1, f.lsq.state);
    b.value1 = 400.5f;
    f.SetLeastSquares(b, true);
    EXPECT_EQ(0, f.lsq.state);
    EXPECT_EQ(0, f.lsq.state2);

    f.SetAidingState(false, true);
    EXPECT_EQ(0, f.aidingState);
    f.SetAidingState(true, true);
    EXPECT_EQ(1, f.aidingState);
    f.SetAidingState(true, false);
    EXPECT_EQ(2, f.aidingState);
}

TEST_F(FixStatusTest, LevelSmoothing)
{
    env.drift = 0.01;
    TpPe_FixStatusHolder h(&env);
    EXPECT_TRUE(h.UpdateSvLevel(5, -130.0f, 1000, true));
    // Half of the 10 dB rise is taken: -130 + 0.5 * 10 = -125. The fall after it counts a tenth as
    // much: -125 - 0.05 * 15 = -125.75, which GetSvLevel rounds to -126.
    EXPECT_TRUE(h.UpdateSvLevel(5, -120.0f, 1500, true)); // rising: weight 0.5
    EXPECT_FLOAT_EQ(-125.0f, h.GetStoredLevel(5));
    EXPECT_TRUE(h.UpdateSvLevel(5, -140.0f, 2000, true)); // falling: weight 0.05
    EXPECT_FLOAT_EQ(-125.75f, h.GetStoredLevel(5));
    EXPECT_EQ(-126, h.GetSvLevel(5));
    // With the store-time flag false the level is replaced but its time stays at 2000.
    EXPECT_TRUE(h.UpdateSvLevel(5, -100.0f, 9000, false)); // weight capped at 1
    EXPECT_FLOAT_EQ(-100.0f, h.GetStoredLevel(5));
    EXPECT_EQ(2000u, h.GetStoredLevelTime(5));

    // Below -163 dBm: the answer is the store-time flag.
    EXPECT_FALSE(h.UpdateSvLevel(6, -170.0f, 1000, false));
    EXPECT_TRUE(h.UpdateSvLevel(7, -170.0f, 1000, true));

    env.raw = true; // raw levels: no smoothing
    EXPECT_TRUE(h.UpdateSvLevel(5, -150.0f, 9500, true));
    EXPECT_FLOAT_EQ(-150.0f, h.GetStoredLevel(5));

    EXPECT_TRUE(log.sink.asserts.empty());
    // Id 71 is past the last satellite id: the call fails and logs one assert, so the empty check
    // has to come before it.
    EXPECT_FALSE(h.UpdateSvLevel(71, -130.0f, 1000, true));
    EXPECT_EQ(1u, log.sink.asserts.size());
}

TEST_F(FixStatusTest, SatelliteListFromMeasurementsAndRangeAids)
{
    // Two sources are set and the higher bit decides: 0x10 gives time source 5.
    env.timeBits = 0x10 | 0x2;
    env.ephStates[1] = 3;
    env.ephStates[2] = 2;
    TpMeas meas;
    meas.timeLms = 5250;
    for (int i = 0; i < TpMeas::kMaxSv; ++i) {
        TpMeasSv& sv = meas.sv[i];
        sv.svId = static_cast<uint16_t>(i + 1);
        sv.ss = -130.0f - static_cast<float>(i);
        if (i % 4 != 3)
            sv.flags.Set(TP_MEAS_CL);
        // The first two satellites alone have a fine bias error, hence fineMask 0x3. Every fourth
        // satellite lacks TP_MEAS_CL, which leaves 7 in each hex digit of trackedMask, yet those
        // satellites still take list entries.
        sv.rstBiasErr = i < 2 ? 1e-9 : 1e-6;
    }
    // Range aids: satellite 10 high with state 0, satellite 11 with state 4 (not used), and
    // ten satellites with no measurement (33..42), of which only four fit the 28 entries.
    env.aids[10] = TpPeSvAid{10, 80, 120, 0};
    env.aids[11] = TpPeSvAid{11, 85, 200, 4};
    for (uint16_t id = 33; id <= 42; ++id)
        env.aids[id] = TpPeSvAid{id, 5, 10, 0};

    TpPeMsmtMgr msmt(nullptr, nullptr);
    msmt.CurrentDoppler(meas, 24);
    TpPe_FixStatusHolder h(&env);
    // A leftover count that building the list must reset to 0.
    h.Fix().usedSvCount = 9;
    h.SetSIGMeasuement(msmt);
    const TpPe_FixStatus& f = h.Fix();

    EXPECT_EQ(5250u, f.measTimeLms);
    EXPECT_EQ(5, f.timeSource);
    EXPECT_EQ(0u, f.usedSvCount);
    EXPECT_EQ(5, f.utc.second);
    EXPECT_EQ(250, f.utc.millisecond);
    EXPECT_EQ(40u, f.utcUncertaintyUs);
    EXPECT_EQ(28, f.svCount);
    EXPECT_EQ(0x00777777u, f.trackedMask[TP_GNSS_GPS]);
    EXPECT_EQ(0x3u, f.fineMask[TP_GNSS_GPS]);
    EXPECT_EQ(3, f.svDataStatus[0]);
    EXPECT_EQ(1, f.svDataStatus[1]);
    EXPECT_EQ(0, f.svDataStatus[2]);

    // Order: present with range aid and used (10), present with aid not used (11), present
    // without aid in set order, then the aid-only satellites that fit.
    EXPECT_EQ(10, f.sv[0].svId);
    EXPECT_EQ(80, f.sv[0].elevation);
    EXPECT_EQ(120, f.sv[0].azimuth);
    EXPECT_EQ(11, f.sv[1].svId);
    EXPECT_EQ(1, f.sv[2].svId);
    EXPECT_EQ(1, f.sv[2].signalPresent);
    // The level of -130 is reported 4 dB lower, and cn0 is that power plus 174: -134 + 174 = 40.
    // The tenths fields carry the same figures times ten.
    EXPECT_EQ(-134, f.sv[2].power);
    EXPECT_EQ(40, f.sv[2].cn0);
    EXPECT_EQ(-134, f.sv[2].measPower);
    EXPECT_EQ(-1340, f.sv[2].measPowerTenths);
    EXPECT_EQ(400, f.sv[2].measCn0Tenths);
    // A measured satellite without a range aid gets elevation 1 and azimuth 0.
    EXPECT_EQ(1, f.sv[2].elevation);
    EXPECT_EQ(0, f.sv[2].azimuth);
    EXPECT_EQ(33, f.sv[24].svId);
    EXPECT_EQ(TP_GNSS_SBAS, f.sv[24].constellation);
    EXPECT_EQ(1, f.sv[24].number);
    EXPECT_EQ(0, f.sv[24].signalPresent);
    // An entry that comes from a range aid alone has no measured level and shows -200.
    EXPECT_EQ(-200, f.sv[24].measPower);
    EXPECT_EQ(36, f.sv[27].svId);
    for (int i = 0; i < 28; ++i)
        EXPECT_NE(37, f.sv[i].svId);
}

TEST_F(FixStatusTest, SatelliteNumbersAndDataStatus)
{
    env.glonassSlots[0] = 17; // id 59
    env.glonassSlots[-5] = 3; // id 54
    env.glonassSlots[-4] = 4; // id 55
    env.ephStates[66] = 3;
    env.ephStates[2] = 5;
    // Ephemeris states map to a status as 3 to 3, 2 to 1 and others here to 0; extended data lifts
    // satellite 7 from 0 to 2. Id 53 has state 1 but no slot.
    struct Case {
        uint16_t id;
        bool known;
        uint8_t kind, number;
        int32_t status;
    } cases[] = {
        {1, true, TP_GNSS_GPS, 1, 0},
        {2, true, TP_GNSS_GPS, 2, 0}, // state 5: none
        {7, true, TP_GNSS_GPS, 7, 2}, // not usable, extended ephemeris data
        {36, true, TP_GNSS_SBAS, 4, 2},
        {37, true, TP_GNSS_SBAS, 5, 0},
        {53, true, TP_GNSS_GLONASS, 0, 0}, // no slot known: no status
        {54, true, TP_GNSS_GLONASS, 3, 1},
        {55, true, TP_GNSS_GLONASS, 4, 3},
        {59, true, TP_GNSS_GLONASS, 17, 0},
        {66, true, TP_GNSS_QZSS, 1, 3},
        {0, false, 0, 0, 0},
        {71, false, 0, 0, 0},
    };
    TpPe_FixStatusHolder h(&env);
    const TpGpsTime t;
    for (const Case& c : cases) {
        // 99 is no expected kind or number, so an output left unwritten for a known id would show.
        uint8_t kind = 99;
        uint8_t number = 99;
        EXPECT_EQ(c.known, TpSvIdToGnss(c.id, &env, &kind, &number)) << c.id;
        if (c.known) {
            EXPECT_EQ(c.kind, kind) << c.id;
            EXPECT_EQ(c.number, number) << c.id;
        }
        // Checked for unknown ids too: 0 and 71 must give status 0.
        EXPECT_EQ(c.status, h.GetSvDataStatus(c.id, t)) << c.id;
    }
}

} // namespace

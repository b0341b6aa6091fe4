// Altitude assistance: the geoid grid against EGM96 as proj-data ships it (the rows the engine
// quotes kept as given), the bilinear lookup at nodes, between them and across the date line,
// the geoid cache radius and the altitude above the geoid with its low-altitude areas; the
// terrain altitude under the filter, the altitude store and the terrain's altitude measurement,
// and a walker on known terrain through the filter against the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "TpNvMem.h"
#include "nav_sky.h"
#include "tppe_kfaltasst.h"

namespace {

constexpr const char* kEgm96 = "/usr/share/proj/egm96_15.gtx";

// The 15-minute EGM96 grid: big-endian header of four doubles and two 32-bit counts, then the
// heights as big-endian floats, southernmost row first.
class Egm96 {
public:
    bool Load()
    {
        std::ifstream f(kEgm96, std::ios::binary | std::ios::ate);
        if (!f)
            return false;
        bytes_.resize(static_cast<size_t>(f.tellg()));
        f.seekg(0);
        if (!f.read(bytes_.data(), static_cast<std::streamsize>(bytes_.size())))
            return false;
        if (bytes_.size() < 40)
            return false;
        lat0_ = Double(0);
        lon0_ = Double(8);
        step_ = Double(16);
        rows_ = static_cast<int>(Word(32));
        cols_ = static_cast<int>(Word(36));
        return bytes_.size() >= 40 + 4 * static_cast<size_t>(rows_) * cols_;
    }
    double At(int row, int col) const
    {
        const uint32_t w = Word(40 + 4 * (static_cast<size_t>(row) * cols_ + (col % cols_)));
        float v;
        std::memcpy(&v, &w, 4);
        return v;
    }
    // Bilinear on the fine grid.
    double Height(double lat, double lon) const
    {
        const double r = (lat - lat0_) / step_;
        const double c = std::fmod(lon - lon0_ + 720.0, 360.0) / step_;
        const int r0 = static_cast<int>(std::floor(r)), c0 = static_cast<int>(std::floor(c));
        const double fr = r - r0, fc = c - c0;
        return (1 - fr) * ((1 - fc) * At(r0, c0) + fc * At(r0, c0 + 1))
            + fr * ((1 - fc) * At(r0 + 1, c0) + fc * At(r0 + 1, c0 + 1));
    }
    double Node(int lat, int lon) const
    {
        return At(static_cast<int>(std::lround((lat - lat0_) / step_)),
            static_cast<int>(std::lround(std::fmod(lon - lon0_ + 720.0, 360.0) / step_)));
    }

private:
    uint32_t Word(size_t at) const
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<uint8_t>(bytes_[at + i]);
        return v;
    }
    double Double(size_t at) const
    {
        const uint64_t v = (uint64_t{Word(at)} << 32) | Word(at + 4);
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    std::vector<char> bytes_;
    double lat0_ = 0, lon0_ = 0, step_ = 0;
    int rows_ = 0, cols_ = 0;
};

constexpr int kQuotedEquator[18]
    = {22, 16, 17, 13, 1, -12, -23, -20, -14, -3, 14, 10, -15, -27, -18, 3, 12, 20};

TEST(AltAsstGeoid, GridIsEgm96WithTheQuotedRows)
{
    Egm96 egm;
    ASSERT_TRUE(egm.Load()) << kEgm96 << " unreadable (Debian package proj-data)";
    for (int c = 0; c < 36; ++c) {
        EXPECT_EQ(kTpPeGeoidGrid[0][c], 13);
        EXPECT_EQ(kTpPeGeoidGrid[18][c], -30);
    }
    for (int c = 0; c < 18; ++c)
        EXPECT_EQ(kTpPeGeoidGrid[9][c], kQuotedEquator[c]) << c;
    int lowest = 0;
    for (int r = 1; r < 18; ++r)
        for (int c = 0; c < 36; ++c) {
            const int lat = 90 - 10 * r, lon = -180 + 10 * c;
            lowest = std::min<int>(lowest, kTpPeGeoidGrid[r][c]);
            // A node read back through the lookup is the node's value.
            EXPECT_FLOAT_EQ(
                TpPeAltAsst::GeoidHeight(static_cast<float>(lat), static_cast<float>(lon)),
                kTpPeGeoidGrid[r][c])
                << lat << " " << lon;
            if (r == 9 && (c < 18 || c == 26))
                continue; // quoted as the engine gives them, within 4 m of EGM96
            EXPECT_EQ(kTpPeGeoidGrid[r][c], std::lround(egm.Node(lat, lon))) << lat << " " << lon;
        }
    EXPECT_EQ(lowest, -102);
    EXPECT_EQ(kTpPeGeoidGrid[9][26], -102);
}

TEST(AltAsstGeoid, BilinearBetweenNodesAndAcrossTheDateLine)
{
    const auto g
        = [](int lat, int lon) { return kTpPeGeoidGrid[(90 - lat) / 10][(lon + 180) / 10]; };
    EXPECT_FLOAT_EQ(TpPeAltAsst::GeoidHeight(0.0f, 80.0f), -102.0f);
    EXPECT_NEAR(TpPeAltAsst::GeoidHeight(5.0f, 85.0f),
        (g(0, 80) + g(0, 90) + g(10, 80) + g(10, 90)) / 4.0, 1e-4);
    // A quarter of the way east and three quarters north of the cell's south-west corner.
    const double south = g(-40, 20) + 0.25 * (g(-40, 30) - g(-40, 20));
    const double north = g(-30, 20) + 0.25 * (g(-30, 30) - g(-30, 20));
    EXPECT_NEAR(TpPeAltAsst::GeoidHeight(-32.5f, 22.5f), south + 0.75 * (north - south), 1e-4);
    EXPECT_FLOAT_EQ(
        TpPeAltAsst::GeoidHeight(10.0f, 185.0f), TpPeAltAsst::GeoidHeight(10.0f, -175.0f));
    EXPECT_NEAR(TpPeAltAsst::GeoidHeight(-20.0f, 175.0f), (g(-20, 170) + g(-20, -180)) / 2.0, 1e-4);
    EXPECT_FLOAT_EQ(TpPeAltAsst::GeoidHeight(90.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(TpPeAltAsst::GeoidHeight(-90.0f, 0.0f), 0.0f);
    EXPECT_NEAR(TpPeAltAsst::GeoidHeight(89.9f, 0.0f), 0.01 * g(80, 0) + 0.99 * 13, 1e-3);

    // Against EGM96 itself between the nodes: a 10-degree grid follows the broad shape.
    Egm96 egm;
    ASSERT_TRUE(egm.Load()) << kEgm96 << " unreadable (Debian package proj-data)";
    double sum = 0;
    int n = 0;
    uint32_t seed = 7;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double lat = -75.0 + 150.0 * (seed >> 8) / 16777216.0;
        seed = seed * 1664525u + 1013904223u;
        const double lon = -180.0 + 360.0 * (seed >> 8) / 16777216.0;
        const double d = TpPeAltAsst::GeoidHeight(static_cast<float>(lat), static_cast<float>(lon))
            - egm.Height(lat, lon);
        sum += d * d;
        ++n;
    }
    EXPECT_LT(std::sqrt(sum / n), 8.0) << "RMS difference from EGM96, metres";
}

TEST(AltAsstMsl, CacheRadiusAndNegativeAltitudes)
{
    TpPeAltAsst a(0.25f);
    float geoid = 0;
    double alt = 0;
    EXPECT_TRUE(a.MslAltitude(5.0, 85.0, 100.0, &geoid, &alt, false));
    const float first = geoid;
    EXPECT_DOUBLE_EQ(alt, 100.0 - first);
    // 0.2 degree away the cached height serves; 0.3 away it is computed again.
    EXPECT_FALSE(a.MslAltitude(5.2, 85.2, 100.0, &geoid, &alt, false));
    EXPECT_FLOAT_EQ(geoid, first);
    EXPECT_TRUE(a.MslAltitude(5.5, 85.0, 100.0, &geoid, &alt, false));
    EXPECT_FLOAT_EQ(geoid, TpPeAltAsst::GeoidHeight(5.5f, 85.0f));
    EXPECT_NE(geoid, first);
    // Below the geoid outside the low-altitude areas: 0 unless negative values are allowed.
    EXPECT_TRUE(a.MslAltitude(0.0, 80.0, -150.0, &geoid, &alt, false));
    EXPECT_DOUBLE_EQ(alt, 0.0);
    EXPECT_FALSE(a.InArea());
    EXPECT_FALSE(a.MslAltitude(0.0, 80.0, -150.0, &geoid, &alt, true));
    EXPECT_DOUBLE_EQ(alt, -150.0 + 102.0);
    // In the Dead Sea area a negative altitude is real.
    EXPECT_TRUE(a.MslAltitude(31.2, 35.4, 0.0, &geoid, &alt, false));
    EXPECT_TRUE(a.InArea());
    EXPECT_DOUBLE_EQ(alt, -static_cast<double>(geoid));
    EXPECT_LT(alt, 0.0);
    // A zero radius never caches.
    TpPeAltAsst none(0.0f);
    EXPECT_TRUE(none.MslAltitude(5.0, 85.0, 0.0, &geoid, &alt, true));
    EXPECT_TRUE(none.MslAltitude(5.0, 85.0, 0.0, &geoid, &alt, true));
}

} // namespace

// --- Terrain, the altitude store and the altitude measurement, on the filter ---

namespace {

// Inside the Melbourne city box (-37.8744..-37.7935, 144.8898..144.9951) and well outside any.
constexpr double kInLat = -37.834, kInLon = 144.942;
constexpr double kOutLat = -37.0, kOutLon = 144.9;

// The box's own altitude and accuracy as the table decodes them.
void MelbourneBox(double* altitude, float* sigma)
{
    const TpPeGeoBoxTable& boxes = TpPeCityBoxTable();
    const int32_t i = boxes.Find(static_cast<float>(kInLat), static_cast<float>(kInLon));
    ASSERT_GE(i, 0);
    int16_t alt = 0;
    uint8_t accuracy = 0;
    TpPeGeoBoxTable::GetAltitude(*boxes.GetRecord(i), &alt, &accuracy);
    *altitude = alt;
    *sigma = accuracy;
}

void PutReference(TpPeKF& kf, double lat, double lon, uint32_t lms)
{
    kf.State().ref.lat = lat;
    kf.State().ref.lon = lon;
    kf.State().epochLms = lms;
}

} // namespace

// The box under the reference answers; a miss blocks the next search for a minute (the box
// is found only once the minute is over); terrain data set to be ignored answer nothing.
TEST(AltAsstTerrain, BoxUnderTheReferenceAndAMinuteAfterAMiss)
{
    double boxAlt = 0.0;
    float boxSigma = 0.0f;
    ASSERT_NO_FATAL_FAILURE(MelbourneBox(&boxAlt, &boxSigma));
    navtest::NavRig rig;
    TpPeKF& kf = *rig.kf;
    const struct {
        double lat, lon;
        uint32_t lms;
        int found;
    } steps[] = {
        {kInLat, kInLon, 100000, 1},
        {kInLat + 0.01, kInLon + 0.01, 101000, 1}, // still in the box kept
        {kOutLat, kOutLon, 102000, 0},             // left it: a miss
        {kInLat, kInLon, 130000, 0},               // within the minute: not searched
        {kInLat, kInLon, 162000, 1},
    };
    for (const auto& s : steps) {
        PutReference(kf, s.lat, s.lon, s.lms);
        TpPeTerrainAlt t;
        EXPECT_EQ(TpPeAltAsst::GetTerrainAltitude(kf, &t), s.found) << s.lms;
        EXPECT_EQ(t.altitude, s.found ? boxAlt : 0.0) << s.lms;
        EXPECT_EQ(t.sigma, s.found ? boxSigma : 2000.0f) << s.lms;
    }
    TpNvMemParts parts;
    parts.time = &rig.time;
    parts.msmt = &rig.msmt;
    TpNvMem nv(parts);
    nv.SetDataToIgnore(0x800, false);
    kf.SetNvMem(&nv);
    TpPeTerrainAlt t;
    EXPECT_EQ(TpPeAltAsst::GetTerrainAltitude(kf, &t), 0);
    kf.SetNvMem(nullptr);
    EXPECT_EQ(TpPeAltAsst::GetTerrainAltitude(kf, &t), 1);
}

// The working store takes the solution's height with a sigma of at least 15 m, or the height's
// distance from the terrain when it lies outside the terrain's sigma; the stored copy is the
// working one when it was written.
TEST(AltAsstStore, SigmaFromTheVarianceOrTheTerrain)
{
    double boxAlt = 0.0;
    float boxSigma = 0.0f;
    ASSERT_NO_FATAL_FAILURE(MelbourneBox(&boxAlt, &boxSigma));
    const struct {
        double lat, lon, height;
        float variance, sigma;
    } cases[] = {
        {kInLat, kInLon, boxAlt + 5.0, 4.0f, 15.0f},    // near the terrain: at least 15 m
        {kInLat, kInLon, boxAlt + 100.0, 4.0f, 100.0f}, // off the terrain by 100 m
        {kInLat, kInLon, boxAlt - 5.0, 900.0f, 30.0f},  // a loose height keeps its own
        {kOutLat, kOutLon, 1234.0, 9.0f, 15.0f},        // no terrain
    };
    for (const auto& c : cases) {
        navtest::NavRig rig;
        TpPeKF& kf = *rig.kf;
        PutReference(kf, c.lat, c.lon, 100000);
        kf.State().sol.hgt = c.height;
        TpPeAltAsst::StoreRam(kf, c.lat, c.lon, c.variance, false);
        const TpPeKF::AltStore ram = kf.GetAltStore(false);
        EXPECT_TRUE(ram.valid);
        EXPECT_EQ(ram.alt, c.height);
        EXPECT_FLOAT_EQ(ram.sqrtVar, std::sqrt(c.variance));
        EXPECT_FLOAT_EQ(ram.sigma, c.sigma) << c.height;
        EXPECT_TRUE(kf.GetStatusSet().IsSet(7));
        EXPECT_FALSE(kf.GetAltStore(true).valid);
        TpPeAltAsst::StoreNv(kf);
        const TpPeKF::AltStore nv = kf.GetAltStore(true);
        EXPECT_TRUE(nv.valid);
        EXPECT_EQ(nv.alt, ram.alt);
        EXPECT_EQ(nv.sigma, ram.sigma);
        EXPECT_EQ(nv.lat, c.lat);
    }
}

// The altitude measurement is the terrain's, unless the filter already holds a tighter
// altitude measurement of this epoch (then nothing new is made); no terrain, no measurement.
TEST(AltAsstMeasurement, TerrainUnlessTheEpochsOwnIsTighter)
{
    double boxAlt = 0.0;
    float boxSigma = 0.0f;
    ASSERT_NO_FATAL_FAILURE(MelbourneBox(&boxAlt, &boxSigma));
    navtest::NavRig rig;
    TpPeKF& kf = *rig.kf;
    PutReference(kf, kInLat, kInLon, 100000);
    const struct {
        bool stored;
        uint32_t storedLms;
        double storedSigma;
        bool made;
    } cases[] = {
        {false, 0, 0.0, true}, {true, 100000, boxSigma - 5.0, false}, // tighter, this epoch: kept
        {true, 100000, boxSigma + 5.0, true},                         // looser: the terrain's
        {true, 99000, boxSigma - 5.0, true},                          // an older epoch's
    };
    for (const auto& c : cases) {
        TpPeKfMsmt& own = kf.StoredAltMeas();
        own = TpPeKfMsmt();
        if (c.stored) {
            own.kind = TP_KF_MSMT_ALT;
            own.time = c.storedLms;
            own.sigma = c.storedSigma;
        }
        double alt = -1.0, sigma = -1.0;
        EXPECT_EQ(TpPeAltAsst::MakeAltMeasurement(kf, &alt, &sigma), 1);
        EXPECT_EQ(alt, c.made ? boxAlt : -1.0) << c.storedSigma;
        EXPECT_EQ(sigma, c.made ? static_cast<double>(boxSigma) : -1.0);
    }
    PutReference(kf, kOutLat, kOutLon, 101000);
    double alt = -1.0, sigma = -1.0;
    EXPECT_EQ(TpPeAltAsst::MakeAltMeasurement(kf, &alt, &sigma), 0);
    EXPECT_EQ(alt, -1.0);
}

// A receiver standing in the box on its terrain: the fixes land on the truth, the working store
// and the stored copy hold the true height, and for a walker (the class of a slow receiver) the
// known terrain holds the vertical process noise at its floor where one off the terrain gets
// the model's full share.
TEST(AltAsstFilter, ReceiverOnKnownTerrainFixesAndStoresItsHeight)
{
    double boxAlt = 0.0;
    float boxSigma = 0.0f;
    ASSERT_NO_FATAL_FAILURE(MelbourneBox(&boxAlt, &boxSigma));
    navtest::NavRig rig;
    const navtest::Vec3 truth = navtest::EcefOf(kInLat, kInLon, boxAlt);
    double worstH = 0.0, worstV = 0.0;
    int valid = 0;
    for (int k = 0; k < 40; ++k) {
        const TpPeKfPosition& p = rig.Epoch(navtest::kLms0 + 1000u * k, truth, navtest::Vec3{});
        if (p.valid == 0 || k < 5)
            continue;
        ++valid;
        double h, v;
        navtest::FixError(p, truth, &h, &v);
        worstH = std::max(worstH, h);
        worstV = std::max(worstV, v);
    }
    EXPECT_GE(valid, 30);
    EXPECT_LT(worstH, 1.0);
    EXPECT_LT(worstV, 2.0);
    const TpPeKF::AltStore ram = rig.kf->GetAltStore(false), nv = rig.kf->GetAltStore(true);
    ASSERT_TRUE(ram.valid);
    ASSERT_TRUE(nv.valid);
    const TpLla truthLla = navtest::ExactLla(truth);
    EXPECT_NEAR(ram.alt, truthLla.hgt, 2.0);
    EXPECT_NEAR(nv.alt, truthLla.hgt, 2.0);
    EXPECT_GE(ram.sigma, 15.0f);
    // The vertical process noise over 9 s of a walker accelerating at 2 m/s^2 at 5 m/s, from a
    // new filter's vertical ratio (a ratio tightened on the terrain stays so): off the terrain
    // first (its miss blocks the terrain search for a minute), then on it.
    TpPeKF& kf = *rig.kf;
    TpPeKfState& st = kf.State();
    st.dt = 9.0;
    st.accel = 2.0;
    st.x.v[1] = 5.0;
    st.vertRatio = static_cast<double>(0.067f);
    double offTerrain[8] = {}, onTerrain[8] = {};
    PutReference(kf, kOutLat, kOutLon, st.epochLms);
    kf.ComputeProcessNoise(offTerrain);
    PutReference(kf, kInLat, kInLon, st.epochLms + 61000);
    kf.ComputeProcessNoise(onTerrain);
    EXPECT_EQ(onTerrain[6], 25.0);
    EXPECT_GT(offTerrain[6], 10.0 * onTerrain[6]);
}

// With three satellites the height rests on the altitude measurement. A reference 150 m above
// the receiver (a bad stored height, tighter than the default) pulls the fixes off the truth
// when the terrain is to be ignored; otherwise the box under the receiver, tighter still, holds
// them on the terrain.
TEST(AltAsstFilter, TerrainHoldsTheHeightOfAThreeSatelliteFix)
{
    double boxAlt = 0.0;
    float boxSigma = 0.0f;
    ASSERT_NO_FATAL_FAILURE(MelbourneBox(&boxAlt, &boxSigma));
    ASSERT_LT(boxSigma, 20.0f);
    const navtest::Vec3 truth = navtest::EcefOf(kInLat, kInLon, boxAlt);
    for (const bool ignoreTerrain : {false, true}) {
        navtest::NavRig rig;
        TpNvMemParts parts;
        parts.time = &rig.time;
        parts.msmt = &rig.msmt;
        TpNvMem nv(parts);
        if (ignoreTerrain)
            nv.SetDataToIgnore(0x800, false);
        rig.kf->SetNvMem(&nv);
        uint32_t lms = navtest::kLms0;
        for (int k = 0; k < 20; ++k, lms += 1000u)
            rig.Epoch(lms, truth, navtest::Vec3{});
        ASSERT_GT(rig.kf->State().fixCount, 0u);
        rig.kf->SetAltReference(kInLat, kInLon, boxAlt + 150.0, 20.0f);
        // The three highest satellites.
        const TpMeas all = rig.sky.Measure(lms, truth, navtest::Vec3{}, {});
        std::vector<std::pair<double, uint16_t>> byElevation;
        for (int i = 0; i < TpMeas::kMaxSv; ++i)
            if (all.sv[i].svId != TP_MEAS_SV_END)
                byElevation.emplace_back(
                    rig.sky.Elevation(all.sv[i].svId, truth, rig.sky.GpsOf(lms)), all.sv[i].svId);
        ASSERT_GE(byElevation.size(), 3u);
        std::sort(byElevation.rbegin(), byElevation.rend());
        const std::vector<uint16_t> three
            = {byElevation[0].second, byElevation[1].second, byElevation[2].second};
        double lastV = -1.0;
        int valid = 0;
        for (int k = 0; k < 60; ++k, lms += 1000u) {
            const TpPeKfPosition& p = rig.Epoch(lms, truth, navtest::Vec3{}, three);
            if (p.valid == 0)
                continue;
            ++valid;
            double h;
            navtest::FixError(p, truth, &h, &lastV);
        }
        EXPECT_GT(valid, 40) << ignoreTerrain;
        if (ignoreTerrain)
            EXPECT_GT(lastV, 50.0);
        else
            EXPECT_LT(lastV, 5.0);
        rig.kf->SetNvMem(nullptr);
    }
}

// Four satellites from the start store no altitude reference, so before the terrain the height
// comes from the ranges alone; a range 40 m long then drags the fix off in height. After the
// first fix the terrain under the receiver holds it (not when the terrain is ignored).
TEST(AltAsstFilter, TerrainHoldsAFourSatelliteFixWithoutAReference)
{
    double boxAlt = 0.0;
    float boxSigma = 0.0f;
    ASSERT_NO_FATAL_FAILURE(MelbourneBox(&boxAlt, &boxSigma));
    const navtest::Vec3 truth = navtest::EcefOf(kInLat, kInLon, boxAlt);
    for (const bool ignoreTerrain : {false, true}) {
        navtest::NavRig rig;
        TpNvMemParts parts;
        parts.time = &rig.time;
        parts.msmt = &rig.msmt;
        TpNvMem nv(parts);
        if (ignoreTerrain)
            nv.SetDataToIgnore(0x800, false);
        rig.kf->SetNvMem(&nv);
        uint32_t lms = navtest::kLms0;
        const TpMeas all = rig.sky.Measure(lms, truth, navtest::Vec3{}, {});
        std::vector<std::pair<double, uint16_t>> byElevation;
        for (int i = 0; i < TpMeas::kMaxSv; ++i)
            if (all.sv[i].svId != TP_MEAS_SV_END)
                byElevation.emplace_back(
                    rig.sky.Elevation(all.sv[i].svId, truth, rig.sky.GpsOf(lms)), all.sv[i].svId);
        ASSERT_GE(byElevation.size(), 6u);
        std::sort(byElevation.rbegin(), byElevation.rend());
        const std::vector<uint16_t> four = {byElevation[0].second, byElevation[1].second,
            byElevation[2].second, byElevation[5].second};
        rig.sky.rangeBias[byElevation[5].second] = 40.0;
        double sumV = 0.0;
        int valid = 0;
        for (int k = 0; k < 60; ++k, lms += 1000u) {
            const TpPeKfPosition& p = rig.Epoch(lms, truth, navtest::Vec3{}, four);
            if (p.valid == 0 || k < 20)
                continue;
            ++valid;
            double h, v;
            navtest::FixError(p, truth, &h, &v);
            sumV += v;
        }
        EXPECT_FALSE(rig.kf->GetAltStore(false).valid);
        ASSERT_GE(valid, 5) << ignoreTerrain;
        if (ignoreTerrain)
            EXPECT_GT(sumV / valid, 20.0);
        else
            EXPECT_LT(sumV / valid, 5.0);
        rig.kf->SetNvMem(nullptr);
    }
}

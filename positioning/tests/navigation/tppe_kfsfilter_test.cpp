// The speed and track filter: its rules on hand-made velocities, and on a generated walker
// (navscen) whose range rates are noisy, the reported track against the truth beside the
// heading of the epoch's own range-rate velocity and of the filter's velocity states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "TpExtSensorData.h"

#include "nav_scen_rig.h"
#include "navscen.h"
#include "tppe_kf.h"
#include "zjx/testing/scratch_dir.h"

namespace {

constexpr double kPi = 3.141592653589793;

struct SfRig {
    TpPeTimeManager time{nullptr, 0};
    TpPeKfSatPosLink orbits{&time};
    TpPeKF kf{&time, &orbits};
};

TEST(SpeedTrack, SpeedAndTrackFromAVelocity)
{
    SfRig rig;
    TpPeKfLsVel v;
    v.vel[0] = 3.0; // north
    v.vel[1] = 4.0; // east
    v.varNorth = 0.04;
    v.varEast = 0.09;
    TpPeSpeedTrack st;
    rig.kf.GetSpeedAndTrack(&st, v, false);
    ASSERT_EQ(st.speedValid, 1);
    ASSERT_EQ(st.trackValid, 1);
    EXPECT_DOUBLE_EQ(st.speed, 5.0);
    EXPECT_NEAR(st.speedVar, 0.13, 1e-12);
    EXPECT_NEAR(st.track, std::atan2(4.0, 3.0), 1e-12);
    EXPECT_NEAR(st.trackVar, (16.0 * 0.04 + 9.0 * 0.09) / 625.0, 1e-12);
    // Westward: the track stays in [0, 2 pi).
    v.vel[1] = -4.0;
    rig.kf.GetSpeedAndTrack(&st, v, false);
    EXPECT_NEAR(st.track, 2 * kPi - std::atan2(4.0, 3.0), 1e-12);
    // Slower than 1 m/s: a speed but no track, unless the low-speed flag allows it.
    v.vel[0] = 0.3;
    v.vel[1] = 0.4;
    rig.kf.GetSpeedAndTrack(&st, v, false);
    EXPECT_EQ(st.speedValid, 1);
    EXPECT_EQ(st.trackValid, 0);
    rig.kf.GetSpeedAndTrack(&st, v, true);
    EXPECT_EQ(st.trackValid, 1);
    // A speed sigma of 20 m/s or more says nothing.
    v.varNorth = 200.0;
    v.varEast = 200.0;
    rig.kf.GetSpeedAndTrack(&st, v, false);
    EXPECT_EQ(st.speedValid, 0);
    EXPECT_DOUBLE_EQ(st.speed, -1.0);
}

TEST(SpeedTrack, VelocityCheckLimits)
{
    SfRig rig;
    TpPeKfLsVel v;
    v.vel[0] = 10.0;
    v.post.SetCount(6);
    int sum = 0;
    for (double var : {9.5, 9.0}) {
        v.varNorth = var / 2;
        v.varEast = var / 2;
        EXPECT_EQ(rig.kf.CheckVelocity(v, 6, &sum), var <= 9.0) << var;
    }
    // Residuals of 0.51 m/s per range rate on average fail; whole centimetres are summed.
    for (int i = 0; i < 6; ++i)
        v.post.v[i] = i % 2 == 0 ? 51.9 : -51.2;
    EXPECT_FALSE(rig.kf.CheckVelocity(v, 6, &sum));
    EXPECT_EQ(sum, 306);
    for (int i = 0; i < 6; ++i)
        v.post.v[i] = 50.0;
    EXPECT_TRUE(rig.kf.CheckVelocity(v, 6, &sum));
    // Climbing faster than it moves on: a glide slope above one fails.
    v.vel[2] = -12.0;
    EXPECT_FALSE(rig.kf.CheckVelocity(v, 6, &sum));
}

TEST(SpeedTrack, AngleDiffWrapsAndMovesInputsIntoTheCircle)
{
    EXPECT_NEAR(TpPeSfAngleDiff(0.1, 6.2), 0.1 - 6.2 + 2 * kPi, 1e-12);
    EXPECT_NEAR(TpPeSfAngleDiff(6.2, 0.1), 6.2 - 0.1 - 2 * kPi, 1e-12);
    EXPECT_NEAR(TpPeSfAngleDiff(-0.1, 0.1), -0.2, 1e-12);
}

// Runs a generated scenario through a filter with the speed and track filter switched on,
// calling each(k, filter) after every epoch.
void RunScenario(const std::string& options, double dopplerSigma,
    const std::function<void(size_t, TpPeKF&)>& each)
{
    zjx::testing::ScratchDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(navscen::Generate(d, options + " > /dev/null"), 0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(d, &sc));
    NavScenRig rig(sc);
    ASSERT_EQ(rig.stored, static_cast<int>(sc.ephs.size()));
    rig.kf.SetSkipSpeedTrackFilter(false);
    for (size_t k = 0; k < sc.epochs.size(); ++k) {
        rig.Step(k, dopplerSigma);
        each(k, rig.kf);
    }
}

// A walker at 1.4 m/s, heading north-east, with range rates noisy by 0.25 m/s: with the speed
// and track filter switched on the reported track is valid every epoch and no worse than the
// heading of the epoch's own range-rate velocity. (Its walking propagation noise, 1.6 rad/s,
// lets the track follow each measurement: it smooths little without dead reckoning, and the
// filter's velocity states are steadier, which is why it is off by default.)
TEST(SpeedTrack, WalkerTrackStaysSteady)
{
    const double truth = kPi / 4;
    double reported = 0.0, raw = 0.0, states = 0.0;
    int judged = 0;
    RunScenario("--receiver line:48.1,11.5,520,0.99,0.99,0 --duration 120 --doppler-noise 1.3"
                " --pr-noise 1 --seed 7",
        0.25, [&](size_t k, TpPeKF& kf) {
            if (k < 20 || kf.GetPosition().valid == 0)
                return;
            const TpPeKfSolution& sol = kf.State().sol;
            const TpPeKfLsVel& vel = kf.SpeedTrackState().vel;
            auto sq = [](double a) { return a * a; };
            reported += sq(TpPeSfAngleDiff(sol.track, truth));
            raw += sq(std::remainder(std::atan2(vel.vel[1], vel.vel[0]) - truth, 2 * kPi));
            states += sq(
                std::remainder(std::atan2(kf.State().x.v[3], kf.State().x.v[1]) - truth, 2 * kPi));
            EXPECT_EQ(sol.trackValid, 1) << k;
            ++judged;
        });
    ASSERT_GT(judged, 80);
    const double deg = 180.0 / kPi;
    reported = std::sqrt(reported / judged) * deg;
    raw = std::sqrt(raw / judged) * deg;
    states = std::sqrt(states / judged) * deg;
    std::printf("walker track rms: reported %.1f deg, range-rate velocity %.1f deg, filter "
                "velocity %.1f deg\n",
        reported, raw, states);
    EXPECT_LE(reported, raw + 0.2);
    EXPECT_LT(reported, 10.0);
}

// The platform says the phone is frozen (motion state 6) while its holder walks at 1.4 m/s:
// the speed filter holds the speed at zero once more than three fixes followed the last
// re-initialisation of the position and velocity covariance, so not in the first three after
// one, and again after them.
TEST(SpeedTrack, FrozenStateZeroesTheSpeedOnlyThreeFixesAfterAReinitialisation)
{
    TpExtSensorData frozen;
    std::memset(&frozen, 0, sizeof frozen);
    frozen.kind = TP_EXT_SENS_MOVING;
    frozen.timeKind = 2;
    frozen.sampleCount = 1;
    TpExtSensorPutInt(frozen.samples[0].uncertainty, 6);
    constexpr size_t kReinit = 30;
    std::vector<double> speed;
    RunScenario("--receiver line:48.1,11.5,520,0.99,0.99,0 --duration 45 --doppler-noise 0.5"
                " --pr-noise 1 --seed 7",
        0.1, [&](size_t k, TpPeKF& kf) {
            speed.push_back(kf.SpeedTrackState().speed);
            kf.SetSensorData(frozen);
            if (k == kReinit)
                kf.ReinitPosVelCovariance();
        });
    ASSERT_GT(speed.size(), kReinit + 8);
    // Held at zero before the re-initialisation.
    for (size_t k = kReinit - 5; k <= kReinit; ++k)
        EXPECT_LT(speed[k], 0.01) << k;
    // The three fixes after it take the measured speed.
    for (size_t k = kReinit + 1; k <= kReinit + 3; ++k)
        EXPECT_NEAR(speed[k], 1.4, 0.3) << k;
    // Then it is held again.
    for (size_t k = kReinit + 5; k < speed.size(); ++k)
        EXPECT_LT(speed[k], 0.01) << k;
}

// One second of a phone lying flat and quiet in a car that runs straight and smoothly.
TpExtSensorData FlatAxis(int32_t kind, float value)
{
    TpExtSensorData r;
    std::memset(&r, 0, sizeof r);
    r.kind = kind;
    r.timeKind = 2;
    for (int i = 0; i < 16; ++i) {
        TpExtSensorSample& s = r.samples[r.sampleCount++];
        s.timeOffsetMs = static_cast<int16_t>(i * 62);
        TpExtSensorPutFloat(s.value, value + ((i % 2) != 0 ? 0.002f : -0.002f));
        TpExtSensorPutFloat(s.uncertainty, -1.0f);
    }
    return r;
}

// The phone's samples in every cycle: the fix cycle learns the biases while the accelerometer
// is quiet, aligns the gyro heading with the track once it is steady, and the dead-reckoning
// heading then stays on the truth. On a drive at 18 m/s heading 120 degrees; on the same drive
// with the gyro's bias moved by 0.5 deg/s after the alignment (10 degrees over the drive), as
// the heading correction against the satellites' track takes the drift out every second; and
// on a circle of 1 km at 15 m/s (0.86 deg/s to the left), where the heading at each epoch is
// the one corrected at it, without the second's turn counted once more.
TEST(SpeedTrack, FixCycleCalibratesTheGyroHeading)
{
    struct Case {
        const char* name;
        const char* receiver;
        std::function<double(size_t)> truth; // degrees at epoch k
        float rate;                          // the gyro's rate after the alignment, deg/s
    };
    constexpr double kCircleRate = 15.0 / 1000.0 * 180.0 / kPi;
    const Case cases[] = {
        {"straight", "line:48.1,11.5,520,15.588,-9.0,0", [](size_t) { return 120.0; }, 0.0f},
        {"bias moved", "line:48.1,11.5,520,15.588,-9.0,0", [](size_t) { return 120.0; }, 0.5f},
        {"circle", "circle:48.1,11.5,520,1000,15",
            [=](size_t k) { return 90.0 - kCircleRate * static_cast<double>(k); },
            static_cast<float>(-kCircleRate)},
    };
    for (const Case& c : cases) {
        int calibratedAt = -1;
        double worst = 0.0;
        RunScenario(std::string("--receiver ") + c.receiver + " --duration 40", 0.1,
            [&](size_t k, TpPeKF& kf) {
                const float acc[3] = {0.05f, -0.1f, 9.8f};
                // The gyro reads its bias until the alignment, then the bias and the rate.
                const float rate = calibratedAt < 0 ? 0.02f : 0.02f + c.rate;
                for (int axis = 0; axis < 3; ++axis) {
                    kf.Dr().SetSensorData(FlatAxis(TP_EXT_SENS_ACC_X + axis, acc[axis]));
                    kf.Dr().SetSensorData(
                        FlatAxis(TP_EXT_SENS_GYRO_X + axis, axis == 2 ? rate : 0.02f));
                }
                if (!kf.Dr().IsHeadingCalibrated())
                    return;
                if (calibratedAt < 0)
                    calibratedAt = static_cast<int>(k);
                const double h = kf.Dr().GetHeadingFilter().drHeading;
                worst = std::fmax(worst, std::fabs(std::remainder(h - c.truth(k), 360.0)));
            });
        ASSERT_GE(calibratedAt, 0) << c.name << ": the gyro heading never calibrated";
        EXPECT_LT(calibratedAt, 20) << c.name;
        std::printf("%s: gyro heading calibrated at epoch %d, worst %.2f deg off the track\n",
            c.name, calibratedAt, worst);
        EXPECT_LT(worst, 0.8) << c.name;
    }
}

} // namespace

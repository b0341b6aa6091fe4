// The installed libqxr.so (out/lib) as the motion daemon drives it: loaded with dlopen over the
// installed driver and platform layers (out/lib stand-ins over the simulated motion processor,
// which the test's library path brings in), fed FIFO packets of a motion written here, the
// daemon's FIFO path called for each. The truth is the motion
// itself: the steps a walk of known cadence takes, and the heading a turn of known rate and
// length reaches while the gyro drifts.
#include "motion_fixture.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace motiontest;
using Call = qxerror_t();
using StepsCall = qxerror_t(uint32_t*);
using RateCall = qxerror_t(unsigned int);
using StateCall = qxerror_t(unsigned char);

class QxrAcceptanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulated processor is the installed driver layer's, not the build tree's.
        ZJX_REQUIRE_INSTALLED_MAPPED("lib/libqxlite.so");
        ZJX_REQUIRE_INSTALLED_MAPPED("lib/libqxplatform.so");
        ZJX_REQUIRE_INSTALLED(path, "lib/libqxr.so");
        // Kept loaded: the library's state is one instance per process, as in the daemon.
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
    }
    template <typename F> F* call(const char* name)
    {
        F* function = lib_->get<F>(name);
        EXPECT_NE(nullptr, function) << name;
        return function;
    }
    // The daemon's FIFO path for everything but gestures.
    void feed() { ASSERT_EQ(0, call<Call>("QXUpdateData")()); }

private:
    std::unique_ptr<zjx::testing::InstalledLibrary> lib_;
};

// A walk at 1.8 steps a second for 20 s (36 steps): each step swings the forward acceleration
// through one cycle and bounces the device, held flat, pointing ahead.
TEST_F(QxrAcceptanceTest, HostPedometerCountsTheStepsOfAWalk)
{
    constexpr double kCadence = 1.8, kStart = 1.0, kSeconds = 20.0;
    const double taken = kCadence * kSeconds;
    fresh_layer(6);
    ASSERT_EQ(0, call<Call>("QXEnablePedometer")());
    ASSERT_EQ(0, call<RateCall>("QXPedometerSetDataRate")(6));
    ASSERT_EQ(0, call<StateCall>("QXStateTransition")(QX_STATE_STARTED));
    qxgen::SensorModel model;
    model.accel_noise = 0.01;
    model.gyro_noise = 0.1;
    qxgen::MotionGenerator gen(model);
    auto walk = [&](double t) {
        Motion m;
        if (t >= kStart && t < kStart + kSeconds) {
            const double phase = 2 * M_PI * kCadence * (t - kStart);
            m.accel = {0, 0.15 * std::sin(phase), 0.2 * std::sin(phase + 0.8)};
        }
        return m;
    };
    uint32_t steps = 99;
    run(gen, walk, kStart, [&] { feed(); });
    ASSERT_EQ(0, call<StepsCall>("QXGetNumOfSteps")(&steps));
    EXPECT_EQ(0u, steps) << "standing still";
    run(gen, walk, kSeconds + 2.0, [&] { feed(); });
    ASSERT_EQ(0, call<StepsCall>("QXGetNumOfSteps")(&steps));
    EXPECT_NEAR(taken, steps, taken * 0.1);
    EXPECT_EQ(0, call<Call>("QXDisablePedometer")());
}

// Flat on a table, the device turns left at 30 degrees a second for 3 s (90 degrees) after 10 s
// at rest, then rests again; its gyro reads 1.5 degrees a second too much about Z throughout.
TEST_F(QxrAcceptanceTest, NineAxisHeadingFollowsATurnWhileTheGyroDrifts)
{
    fresh_layer(4);
    qxxData.calibrated = 1;
    ASSERT_EQ(0, call<Call>("QXEnable9axisFusion")());
    ASSERT_EQ(0, call<StateCall>("QXStateTransition")(QX_STATE_STARTED));
    qxgen::SensorModel model;
    model.gyro_bias = {0, 0, 1.5};
    model.gyro_noise = 0.1;
    model.compass_noise = 0.3;
    qxgen::MotionGenerator gen(model);
    const double rate = M_PI / 6;
    auto turn = [&](double t) {
        Motion m;
        if (t >= 10 && t < 13) {
            m.rate = {0, 0, rate};
        }
        return m;
    };
    run(gen, turn, 30.0, [&] { feed(); });
    const double truth = rate * 3 * 180 / M_PI; // 90 degrees to the left
    int32_t q[4];
    ASSERT_EQ(0, FIFOGetQuaternion(q));
    const qxgen::Quat fused = qxgen::normalized(
        {q[0] / 1073741824.0, q[1] / 1073741824.0, q[2] / 1073741824.0, q[3] / 1073741824.0});
    EXPECT_NEAR(truth, qxgen::yaw_degrees(fused), 5.0);
    // The processor's own six-axis quaternion has drifted by 30 s x 1.5 degrees a second.
    EXPECT_GT(std::fabs(qxgen::yaw_degrees(gen.processor_quaternion()) - truth), 30.0);
    EXPECT_EQ(0, call<Call>("QXDisable9axisFusion")());
}

} // namespace

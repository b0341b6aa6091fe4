// The pedometers over generated walks: counts within a stated error, nothing at rest or while
// shaken; the stand-alone pedometer's program, parameters and counter reads; pedestrian
// navigation's position and log.
#include "gesture_internal.h"
#include "motion_fixture.h"
#include "ped_internal.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace motiontest;

// Walking: each step swings the forward acceleration (along the device's Y axis, the device
// held flat and pointing ahead, turned by `yaw` degrees from world Y) through one cycle and
// bounces the device vertically.
Script walk(double cadence, double forward_g, double vertical_g, double start, double seconds,
    double yaw = 0)
{
    // The swing is turned from +Y towards -X: yaw 0 gives (0, f) and yaw 90 gives (-f, 0). A
    // script's yaw therefore has to match the way the device already points, or the swing leaves
    // its forward axis.
    const double c = std::cos(yaw * M_PI / 180), s = std::sin(yaw * M_PI / 180);
    return [=](double t) {
        Motion m;
        if (t >= start && t < start + seconds) {
            // The phase counts from the start of the walk, so the forward swing begins at 0
            // without a jump, and one cycle is one step: 30 s at 1.8 steps per second make 54
            // steps.
            double ph = 2 * M_PI * cadence * (t - start);
            double f = forward_g * std::sin(ph);
            // The bounce leads the forward swing by 0.8 rad, so the two do not peak together; at
            // the start it is already at about 0.72 of its amplitude.
            m.accel = {-s * f, c * f, vertical_g * std::sin(ph + 0.8)};
        }
        return m;
    };
}

// Shaking by hand: hard accelerations in all directions and quick small turns.
Motion shaking(double t)
{
    Motion m;
    // The three axes shake at 4.7 to 6.1 Hz, well above the 1.4 to 2.2 steps per second of the
    // walks, and at amplitudes several times theirs.
    m.accel = {1.2 * std::sin(2 * M_PI * 5.3 * t), 1.5 * std::sin(2 * M_PI * 6.1 * t + 1),
        1.0 * std::sin(2 * M_PI * 4.7 * t + 2)};
    m.rate = {2.0 * std::sin(2 * M_PI * 5.0 * t), 1.5 * std::cos(2 * M_PI * 4.0 * t), 0};
    return m;
}

qxgen::SensorModel walker_sensors()
{
    qxgen::SensorModel m;
    m.accel_noise = 0.01;
    m.gyro_noise = 0.1;
    return m;
}

// The order matters: the data rate is refused with 3 before the pedometer is enabled and with a
// transition error once the state is STARTED, so it is set between the two.
void start_host_pedometer(bool data_rate = true)
{
    fresh_layer(6);
    ASSERT_EQ(QXEnablePedometer(), 0);
    if (data_rate) {
        ASSERT_EQ(QXPedometerSetDataRate(6), 0);
    }
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
}

// The host pedometer counts walks of 1.6-2 steps per second with 0.1-0.2 g of forward swing
// within 10 %.
TEST(HostPedometer, CountsGeneratedWalks)
{
    const struct {
        double cadence, forward;
    } walks[] = {{1.6, 0.1}, {1.8, 0.15}, {2.0, 0.2}};
    for (const auto& w : walks) {
        SCOPED_TRACE(testing::Message() << w.cadence << " steps/s, " << w.forward << " g");
        start_host_pedometer();
        qxgen::MotionGenerator gen(walker_sensors());
        // The walk lasts from 2 s to 32 s, which leaves rest before it and one second after it for
        // the last steps to be counted.
        run(gen, walk(w.cadence, w.forward, 0.2, 2.0, 30.0), 33.0, [] { QXUpdateData(); });
        uint32_t steps = 0;
        ASSERT_EQ(QXGetNumOfSteps(&steps), 0);
        // The expected counts are 48, 54 and 60 steps, with 4.8, 5.4 and 6 allowed either way.
        EXPECT_NEAR(steps, w.cadence * 30, w.cadence * 30 * 0.1);
    }
}

TEST(HostPedometer, NothingAtRestOrWhileShaken)
{
    // The function is wrapped in a Script so that both elements of the list have one type.
    for (const Script& s : {qxgen::at_rest(), Script(shaking)}) {
        start_host_pedometer();
        qxgen::MotionGenerator gen(walker_sensors());
        run(gen, s, 20.0, [] { QXUpdateData(); });
        EXPECT_EQ(sPed.step_count, 0);
    }
}

// A jolt restarts the history; without the data rate the hold-off never runs out again after
// a restart, so nothing is counted from then on.
TEST(HostPedometer, DataRateLetsCountingResumeAfterAJolt)
{
    for (bool data_rate : {true, false}) {
        SCOPED_TRACE(data_rate);
        start_host_pedometer(data_rate);
        qxgen::MotionGenerator gen(walker_sensors());
        auto script = [](double t) {
            // The walk is the same function of time in both runs below, so the second run carries
            // on in the middle of it instead of starting a new walk.
            Motion m = walk(1.8, 0.15, 0.2, 1.0, 30.0)(t);
            if (t >= 15.0 && t < 15.05)
                m.accel.z += 1.5;
            return m;
        };
        // This run stops half a second before the jolt, so the count taken next belongs to
        // undisturbed walking: 13.5 s at 1.8 steps per second, about 24 steps.
        run(gen, script, 14.5, [] { QXUpdateData(); });
        const int before = sPed.step_count;
        run(gen, script, 17.0, [] { QXUpdateData(); });
        if (data_rate) {
            EXPECT_GT(before, 15);
            // About 16 s of walking follow the jolt, some 29 steps. Asking for more than 20 leaves
            // room for the steps lost while the history fills again.
            EXPECT_GT(sPed.step_count, before + 20);
        } else {
            EXPECT_EQ(sPed.step_count, before);
        }
    }
}

TEST(HostPedometer, SaturatedValuesAreSurvived)
{
    start_host_pedometer();
    // No count is checked for either pedometer here; what matters is that every update over the
    // saturated packets still returns 0.
    feed_saturated(80, [] { EXPECT_EQ(QXUpdateData(), 0); });
    fresh_layer(3);
    ASSERT_EQ(QXEnablePedometerFullPower(), 0);
    qx_fullpower_params p = {1 << 20, 1 << 28, 1 << 20, 2, 60, 0, 100};
    ASSERT_EQ(QXSetPedometerFullPowerParams(&p), 0);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    feed_saturated(80, [] { EXPECT_EQ(QXUpdateData(), 0); });
}

TEST(HostPedometer, StatesAndSettings)
{
    fresh_layer(6);
    uint32_t steps;
    // Before enabling, the calls that need a running pedometer answer 3, while the direction is
    // accepted at any rate in this state.
    EXPECT_EQ(QXPedometerSetDataRate(6), 3);
    EXPECT_EQ(QXGetNumOfSteps(&steps), 3);
    EXPECT_EQ(QXSetStepCallback(nullptr), 3);
    EXPECT_EQ(QXDisablePedometer(), 3);
    EXPECT_EQ(QXPedometerSetDirection(1), 0);
    ASSERT_EQ(QXEnablePedometer(), 0);
    EXPECT_EQ(sPed.stride, 50);
    EXPECT_EQ(sPed.data_rate, 0);
    EXPECT_EQ(gestureParams.gestures, QX_GESTURE_TAP); // taps drop data around them
    EXPECT_EQ(qxsim_fifo_element_precision(QX_ELEMENT_LINEAR_ACCEL_WORLD), 512);
    EXPECT_EQ(qxsim_fifo_element_precision(QX_ELEMENT_ACCEL), 512);
    EXPECT_EQ(QXPedometerSetDataRate(5), 2);
    ASSERT_EQ(QXPedometerSetDataRate(6), 0);
    EXPECT_EQ(sPed.data_rate, 7);
    EXPECT_EQ(sPed.search_length, -28);
    EXPECT_EQ(sPed.holdoff, -120);
    QXStateTransition(QX_STATE_STARTED);
    // Once started, neither the data rate nor enabling is accepted, but disabling still is, and it
    // leaves no high-rate process behind.
    EXPECT_EQ(QXPedometerSetDataRate(6), QX_ERROR_SM_TRANSITION);
    EXPECT_EQ(QXEnablePedometer(), QX_ERROR_SM_TRANSITION);
    ASSERT_EQ(QXDisablePedometer(), 0);
    EXPECT_EQ(qxsim_high_rate_count(), 0);
    EXPECT_EQ(QXGetNumOfSteps(&steps), 3);
}

qx_fullpower_params walking_params()
{
    // The values follow the order of the struct's fields. The first two are fractions of 2^29,
    // truncated: 0.03 becomes 16106127 and 0.5 becomes 268435456. The third is the energy, the
    // fifth the maximum number of samples, both for 50 Hz packets, and the sixth the three steps
    // held back before the first report.
    return {static_cast<int32_t>(0.03 * (1 << 29)), static_cast<int32_t>(0.5 * (1 << 29)),
        200000000, 14, 60, 3, 100};
}

// The step callback is a plain function and cannot capture, so the counts it gets are kept here; a
// test clears them before each walk.
std::vector<int32_t> g_full_steps;
void full_step(int32_t n) { g_full_steps.push_back(n); }

// The full-power pedometer counts walks of 1.4-2.2 steps per second with 0.2-0.4 g of
// vertical bounce within 5 %, reporting the three buffered steps at once with the fourth.
TEST(FullPowerPedometer, CountsWalksAfterTheBuffer)
{
    const struct {
        double cadence, vertical;
    } walks[] = {{1.4, 0.2}, {1.8, 0.3}, {2.2, 0.4}};
    for (const auto& w : walks) {
        SCOPED_TRACE(w.cadence);
        fresh_layer(3);
        g_full_steps.clear();
        ASSERT_EQ(QXEnablePedometerFullPower(), 0);
        // Mask 4 is bit 2 alone: of the world axes just the vertical one is requested, where the
        // walk's bounce lies.
        EXPECT_EQ(qxsim_fifo_element_mask(QX_ELEMENT_LINEAR_ACCEL_WORLD), 4);
        qx_fullpower_params p = walking_params();
        ASSERT_EQ(QXSetPedometerFullPowerParams(&p), 0);
        ASSERT_EQ(QXSetPedometerFullPowerStepCallback(full_step), 0);
        ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
        qxgen::MotionGenerator gen(walker_sensors());
        run(gen, walk(w.cadence, 0.1, w.vertical, 2.0, 30.0), 33.0, [] { QXUpdateData(); });
        int32_t steps = 0;
        ASSERT_EQ(QXGetPedometerFullPowerStepCount(&steps), 0);
        // For 1.4 steps per second this means 42 steps give or take 2.1, so 40 to 44 pass; the
        // buffered steps have to be in the count for that.
        EXPECT_NEAR(steps, w.cadence * 30, w.cadence * 30 * 0.05);
        ASSERT_GE(g_full_steps.size(), 2u);
        EXPECT_EQ(g_full_steps[0], 4);
        EXPECT_EQ(g_full_steps[1], 5);
    }
}

TEST(FullPowerPedometer, NothingAtRestOrShakenAndRateChecks)
{
    for (const Script& s : {qxgen::at_rest(), Script(shaking)}) {
        fresh_layer(3);
        ASSERT_EQ(QXEnablePedometerFullPower(), 0);
        qx_fullpower_params p = walking_params();
        ASSERT_EQ(QXSetPedometerFullPowerParams(&p), 0);
        ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
        qxgen::MotionGenerator gen(walker_sensors());
        run(gen, s, 20.0, [] { QXUpdateData(); });
        EXPECT_EQ(sStepCount, 0);
    }
    // With this divider packets come every 55 ms, about 18 per second, too slow for the pedometer,
    // so the start is refused with 17.
    fresh_layer(10);
    ASSERT_EQ(QXEnablePedometerFullPower(), 0);
    EXPECT_EQ(QXStateTransition(QX_STATE_STARTED), 17);
    ASSERT_EQ(QXSetPedometerFullPowerStepBufferResetTime(1000), 0);
    // The reset time is given in milliseconds but kept in samples at 50 Hz: 1000 ms are 50
    // samples.
    EXPECT_EQ(sParamsRequest.buffer_reset_time, 50);
    // At 100 Hz packets the active values are scaled twice over the 50 Hz request.
    QXStateTransition(QX_STATE_OPENED);
    QXDLGetCfg()->fifo_divider = 1;
    qx_fullpower_params p = walking_params();
    ASSERT_EQ(QXSetPedometerFullPowerParams(&p), 0);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    // Twice the packet rate needs twice the samples and gathers twice the energy: 60 becomes 120
    // and 200000000 becomes 400000000.
    EXPECT_EQ(sParams.max_samples, 120);
    EXPECT_EQ(sParams.energy, 400000000);
    ASSERT_EQ(QXDisablePedometerFullPower(), 0);
    EXPECT_EQ(qxsim_high_rate_count(), 0);
    EXPECT_EQ(qxsim_state_callback_count(), 0);
}

// Reads a processor value stored high byte first, so the bytes 0x00, 0x40 give 0x0040. The buffer
// holds four bytes, so bytes must be 1 to 4. The check is an EXPECT because ASSERT macros cannot
// be used in a function that returns a value.
uint32_t key_value(uint16_t key, int bytes)
{
    uint8_t b[4] = {};
    EXPECT_EQ(QXDLGetMemoryVXN(key, static_cast<uint16_t>(bytes), b), 0);
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | b[i];
    return v;
}

std::vector<uint32_t> g_standalone;
void standalone_step(uint32_t n) { g_standalone.push_back(n); }

TEST(StandAlonePedometer, OpenLoadsProgramAndParameters)
{
    // The layer starts closed because opening the stand-alone pedometer performs the transition to
    // OPENED itself.
    fresh_layer(4, QX_STATE_CLOSED);
    ASSERT_EQ(QXDmpPedometerStandAloneOpen(), 0);
    const qxdl_cfg* cfg = QXDLGetCfg();
    EXPECT_EQ(QXGetState(), QX_STATE_OPENED);
    EXPECT_EQ(cfg->dmp_start_address, 338);
    EXPECT_EQ(cfg->dmp_loaded_length, 1024);
    EXPECT_EQ(cfg->divider, 19);
    EXPECT_EQ(cfg->filter, 3);
    EXPECT_EQ(cfg->full_scale, 2000.0f);
    // The OR is 0 just when all three gyro axes are 0, so one check covers them.
    EXPECT_EQ(cfg->gyro_power[0] | cfg->gyro_power[1] | cfg->gyro_power[2], 0);
    EXPECT_EQ(qxxData.accel_sens, 65536);
    EXPECT_EQ(key_value(110, 4), 2369235u);
    EXPECT_EQ(key_value(116, 4), 0xC619CE82u);
    EXPECT_EQ(key_value(59, 2), 0x0040u);
    EXPECT_EQ(key_value(121, 4), 0x016A8205u);
    EXPECT_EQ(key_value(117, 4), 0x0C000000u);
    EXPECT_EQ(key_value(120, 2), 200u);
    EXPECT_EQ(key_value(79, 4), 161061u); // 0.01^2 * 3 * 2^29
    EXPECT_EQ(key_value(78, 2), 400u);    // 8 s at 50 Hz
    EXPECT_EQ(QXDLGetAddress(167), QX_NO_ADDRESS);
    EXPECT_EQ(QXDLGetAddress(60), QX_NO_ADDRESS);

    // A refused threshold answers 1 and must leave the processor's value as it was, which the next
    // line confirms.
    EXPECT_EQ(QXPedometerSetNoMotionThresh(3.0f), 1);
    EXPECT_EQ(key_value(79, 4), 161061u);
    ASSERT_EQ(QXPedometerStandAloneSetStepBufferResetTime(1000), 0);
    // The time is converted at 50 Hz, so 1000 ms become 50; the 200 found after opening stand for
    // 4 s.
    EXPECT_EQ(key_value(120, 2), 50u);
    ASSERT_EQ(QXDmpPedometerStandAloneStart(), 0);
    EXPECT_EQ(QXGetState(), QX_STATE_STARTED);
    ASSERT_EQ(QXDmpPedometerStandAloneClose(), 0);
    EXPECT_EQ(QXGetState(), QX_STATE_CLOSED);
}

TEST(StandAlonePedometer, CounterReadsAndCalories)
{
    fresh_layer(4, QX_STATE_CLOSED);
    ASSERT_EQ(QXDmpPedometerStandAloneOpen(), 0);
    ASSERT_EQ(QXPedometerStandAloneSetNumOfSteps(1000), 0);
    EXPECT_EQ(key_value(126, 4), 1000u);
    int16_t calories = 0;
    ASSERT_EQ(QXPedometerStandAloneGetNumOfCalories(&calories), 0);
    EXPECT_EQ(calories, 209);

    // Queues counter values, high byte first, so that successive four-byte reads of key 126 return
    // them in turn. This imitates a counter that changes between two reads.
    auto script = [](std::vector<uint32_t> values) {
        std::vector<uint8_t> bytes;
        for (uint32_t v : values)
            for (int s = 24; s >= 0; s -= 8)
                bytes.push_back(static_cast<uint8_t>(v >> s));
        qxsim_script_reads(126, bytes.data(), 4, static_cast<int>(values.size()));
    };
    uint32_t steps = 0;
    script({1005, 1006, 1007}); // torn three times
    // Near the last known count of 1000, a value is accepted once two successive reads agree. Here
    // 1005, 1006 and 1007 all differ, so the read gives up with 22; in the next script the second
    // 1006 settles it.
    EXPECT_EQ(QXPedometerStandAloneGetNumOfSteps(&steps), 22);
    script({1005, 1006, 1006});
    ASSERT_EQ(QXPedometerStandAloneGetNumOfSteps(&steps), 0);
    EXPECT_EQ(steps, 1006u);
    script({1400}); // a large jump is taken at once
    ASSERT_EQ(QXPedometerStandAloneGetNumOfSteps(&steps), 0);
    EXPECT_EQ(steps, 1400u);

    g_standalone.clear();
    ASSERT_EQ(QXPedometerStandAloneSetStepCallback(standalone_step), 0);
    // Setting the callback registers one interrupt handler, and setting null below removes it
    // again.
    EXPECT_EQ(qxsim_dmp_interrupt_count(), 1);
    script({1401, 1401});
    ASSERT_EQ(RunProcessDmpInterruptFuncs(), 0);
    ASSERT_EQ(RunProcessDmpInterruptFuncs(), 0); // unchanged: no call
    EXPECT_EQ(g_standalone, std::vector<uint32_t>{1401});
    ASSERT_EQ(QXPedometerStandAloneSetStepCallback(nullptr), 0);
    EXPECT_EQ(qxsim_dmp_interrupt_count(), 0);
}

std::vector<float> g_nav;
// Each call replaces the last, so g_nav ends up with the latest position and heading.
void nav(float x, float y, float h) { g_nav = {x, y, h}; }

TEST(PedestrianNavigation, StepsMoveThePositionAlongTheHeading)
{
    // The log goes to walk.txt in the current directory, so the test moves to a scratch directory
    // before navigation is enabled and returns at the end, as the directory is shared by the whole
    // process.
    zjx::testing::ScratchDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    fresh_layer(6);
    ASSERT_EQ(QXEnablePedestrianNavigation(), 0);
    ASSERT_EQ(QXPedometerSetDataRate(6), 0);
    ASSERT_EQ(QXPedestrianNavigationSetCallback(nav), 0);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    qxgen::MotionGenerator gen(walker_sensors());
    run(gen, walk(1.8, 0.15, 0.2, 1.0, 20.0), 21.0, [] { QXUpdateData(); });
    float x, y, h;
    ASSERT_EQ(QXPedestrianNavigationGetUserLocation(&x, &y, &h), 0);
    const int north_steps = sPed.step_count;
    // Each step moves the position by 0.5588: 36 steps lead to about 20.1 along Y. The tolerance
    // is just over one step.
    EXPECT_NEAR(y, north_steps * 0.5588f, 0.6f);
    EXPECT_NEAR(x, 0, 0.5f);
    ASSERT_EQ(g_nav.size(), 3u);
    EXPECT_FLOAT_EQ(g_nav[1], y);
    // Turn left by 90 degrees (the device's forward axis now points along world -X) and walk on.
    run(gen, spin(Vec3{0, 0, M_PI / 2}), 1.0, [] { QXUpdateData(); });
    // The yaw of 90 keeps the swing along the device's forward axis after the left turn.
    run(gen, walk(1.8, 0.15, 0.2, gen.time() + 0.5, 20.0, 90), 21.0, [] { QXUpdateData(); });
    float x2, y2, h2;
    ASSERT_EQ(QXPedestrianNavigationGetUserLocation(&x2, &y2, &h2), 0);
    // The step count runs on over both legs, so the first leg is taken off.
    const int west_steps = sPed.step_count - north_steps;
    // Headings grow clockwise from +Y, so a left turn of 90 degrees reads 270.
    EXPECT_NEAR(h2, 270, 3);
    // The tolerance is wider than on the first leg because a heading error shifts the path
    // sideways: 3 degrees over 20 are already about 1.
    EXPECT_NEAR(x2, -west_steps * 0.5588f, 2.0f);
    EXPECT_NEAR(y2, y, 2.0f);
    // Setting the heading makes the current direction zero.
    ASSERT_EQ(QXPedestrianNavigationSetHeading(), 0);
    ASSERT_EQ(QXDisablePedestrianNavigation(), 0);
    EXPECT_EQ(QXDisablePedestrianNavigation(), 3); // the log is not touched again
    std::ifstream log("walk.txt");
    int lines = 0;
    std::string line;
    while (std::getline(log, line))
        ++lines;
    // The log holds one line for each step of both legs, with none added by the second, refused
    // disable.
    EXPECT_EQ(lines, north_steps + west_steps);
    ASSERT_EQ(chdir(old), 0);
}

TEST(PedestrianNavigation, AStepJumpMovesAtMostTwoSteps)
{
    fresh_layer(6);
    ASSERT_EQ(QXPedestrianNavigationSetPosition(0, 0), 0);
    // With a step size of 1 the distance walked is the number of steps applied.
    ASSERT_EQ(QXPedestrianNavigationSetStepSize(1.0f), 0);
    pednav_step(5, nullptr);
    float x, y, h;
    ASSERT_EQ(QXPedestrianNavigationGetUserLocation(&x, &y, &h), 0);
    EXPECT_NEAR(y, 2.0f, 1e-4);
    pednav_step(6, nullptr);
    ASSERT_EQ(QXPedestrianNavigationGetUserLocation(&x, &y, &h), 0);
    // The count remembered after the jump is 5, not 2: the step to 6 adds one, giving 3. If the
    // skipped steps were still owed, this call would move two more and give 4.
    EXPECT_NEAR(y, 3.0f, 1e-4);
}

} // namespace

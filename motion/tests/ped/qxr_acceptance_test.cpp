// The installed libqxr.so (out/lib) as the motion daemon drives it: loaded with dlopen over the
// installed driver and platform layers (out/lib stand-ins over the simulated motion processor,
// which the test's library path brings in), fed FIFO packets of a motion written here, the
// daemon's FIFO path called for each. The truth is the motion itself: the steps a walk of known
// cadence takes, the heading a turn of known rate and length reaches while the gyro drifts, when
// the gestures of a known shake, knock or turn are reported under each setting, the face a held
// gravity turns up, the glyph a drawn stroke matches; besides, the bytes the settings leave in
// the processor's memory and values worked out by hand.
#include "motion_fixture.h"
#include "qxr_fusion.h"
#include "qxr_gesture.h"
#include "qxr_glyph.h"
#include "qxr_orient.h"
#include "qxr_ped.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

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

    std::unique_ptr<zjx::testing::InstalledLibrary> lib_;
};

// Declares `name` as the installed library's function of that name (typed as the library's
// header declares it) and fails the test when it is not exported.
#define QXR_SYM(name)                                                                              \
    ZJX_INSTALLED_SYM(*lib_, name);                                                                \
    ASSERT_NE(nullptr, name) << #name " is not exported"

// A walk at the given cadence for the given time from `start`: each step swings the forward
// acceleration through one cycle and bounces the device, held flat, pointing ahead.
Script walk(double cadence, double start, double seconds, double vertical_g = 0.2)
{
    return [=](double t) {
        Motion m;
        if (t >= start && t < start + seconds) {
            const double phase = 2 * M_PI * cadence * (t - start);
            m.accel = {0, 0.15 * std::sin(phase), vertical_g * std::sin(phase + 0.8)};
        }
        return m;
    };
}

uint32_t key_value(uint16_t key, int bytes)
{
    uint8_t b[4] = {};
    EXPECT_EQ(0, QXDLGetMemoryVXN(key, static_cast<uint16_t>(bytes), b)) << key;
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | b[i];
    return v;
}

// Gesture events with the time (s) of the packet whose processing reported them.
double g_now = 0;
std::vector<std::pair<double, qxGstrxEvent>> g_events;
void collect(qxGstrxEvent* e) { g_events.emplace_back(g_now, *e); }

qxgen::SensorModel quiet_sensors()
{
    qxgen::SensorModel m;
    m.gyro_noise = 0.05;
    m.accel_noise = 0.004;
    return m;
}

// A walk at 1.8 steps a second for 20 s (36 steps).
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
    uint32_t steps = 99;
    const Script walking = walk(kCadence, kStart, kSeconds);
    run(gen, walking, kStart, [&] { feed(); });
    ASSERT_EQ(0, call<StepsCall>("QXGetNumOfSteps")(&steps));
    EXPECT_EQ(0u, steps) << "standing still";
    run(gen, walking, kSeconds + 2.0, [&] { feed(); });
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

// Gestures selected and started as the daemon does it: settings follow QXEnableGesture, which
// puts every gesture setting back to its default.
class QxrGestureTest : public QxrAcceptanceTest {
protected:
    void startGestures(uint16_t mask, const std::function<void()>& settings = {})
    {
        QXR_SYM(QXEnableGesture);
        QXR_SYM(QXSetGestureCallback);
        QXR_SYM(QXSetGestures);
        QXR_SYM(QXSetTapThreshByAxis);
        fresh_layer(4);
        g_events.clear();
        ASSERT_EQ(0, QXEnableGesture());
        ASSERT_EQ(0, QXSetGestureCallback(collect));
        ASSERT_EQ(0, QXSetGestures(mask));
        ASSERT_EQ(0, QXSetTapThreshByAxis(7, 250));
        if (settings)
            settings();
        ASSERT_EQ(0, QXStateTransition(QX_STATE_STARTED));
    }
    // Runs the motion through the gesture feeder; `at` (s) and `then` make one call between two
    // packets.
    void runGestures(const Script& motion, double seconds, double at = -1,
        const std::function<void()>& then = {})
    {
        QXR_SYM(QXGestureIntUpdateData);
        qxgen::MotionGenerator gen(quiet_sensors());
        auto feedGestures = [&] {
            g_now = gen.time();
            ASSERT_EQ(0, QXGestureIntUpdateData());
        };
        if (at >= 0) {
            run(gen, motion, at, feedGestures);
            then();
            seconds -= at;
        }
        run(gen, motion, seconds, feedGestures);
    }
    static std::vector<int> tapCounts()
    {
        std::vector<int> counts;
        for (const auto& [when, e] : g_events) {
            if (e.type == QX_GESTURE_TAP)
                counts.push_back(e.num);
        }
        return counts;
    }
};

// A pitch shake (a 0.12 s half-sine of 7 rad/s about X) is reported once the time since its
// pulse reaches the shake time or the time since the shake began reaches the next-shake time
// (both 160 ms by default). With retraction required (shake function bit 1) a single pulse is
// not reported, a pulse out and back (a second half-sine the other way, seen well within the
// 400 ms given) is. QXGstrxInit puts the times back to their defaults and clears the event
// record.
TEST_F(QxrGestureTest, ShakeTimesAndRetractionDecideWhenAShakeIsReported)
{
    QXR_SYM(QXSetShakeTime);
    QXR_SYM(QXSetNextShakeTime);
    QXR_SYM(QXSetShakeFunc);
    QXR_SYM(QXGstrxInit);
    QXR_SYM(QXSetGestureCallback);
    QXR_SYM(QXSetGestures);
    QXR_SYM(QXGetGesture);
    const Script single = pulse(0, 7.0, 1.0, 0.12);
    const Script outAndBack
        = [](double t) { return pulse(0, t < 1.12 ? 7.0 : -7.0, t < 1.12 ? 1.0 : 1.12, 0.12)(t); };
    struct Case {
        const char* name;
        std::function<void()> settings;
        const Script* motion;
        int events;
        double later; // ms after the report with the default times
    } const cases[] = {
        {"defaults", [] {}, &single, 1, 0},
        {"shake time 600, next-shake time 600",
            [&] {
                ASSERT_EQ(0, QXSetShakeTime(600));
                ASSERT_EQ(0, QXSetNextShakeTime(600));
            },
            &single, 1, 440},
        {"shake time 600, next-shake time 300",
            [&] {
                ASSERT_EQ(0, QXSetShakeTime(600));
                ASSERT_EQ(0, QXSetNextShakeTime(300));
            },
            &single, 1, 140},
        {"shake time 300, next-shake time 600",
            [&] {
                ASSERT_EQ(0, QXSetShakeTime(300));
                ASSERT_EQ(0, QXSetNextShakeTime(600));
            },
            &single, 1, 140},
        {"600 and 600, then all settings back to their defaults",
            [&] {
                ASSERT_EQ(0, QXSetShakeTime(600));
                ASSERT_EQ(0, QXSetNextShakeTime(600));
                ASSERT_EQ(0, QXGstrxInit()); // the selection and the callback too
                ASSERT_EQ(0, QXSetGestureCallback(collect));
                ASSERT_EQ(0, QXSetGestures(QX_GESTURE_PITCH_SHAKE));
            },
            &single, 1, 0},
        {"retraction required, one pulse",
            [&] {
                ASSERT_EQ(0, QXSetShakeFunc(2));
                ASSERT_EQ(0, QXSetShakeTime(400));
                ASSERT_EQ(0, QXSetNextShakeTime(400));
            },
            &single, 0, 0},
        {"retraction required, out and back",
            [&] {
                ASSERT_EQ(0, QXSetShakeFunc(2));
                ASSERT_EQ(0, QXSetShakeTime(400));
                ASSERT_EQ(0, QXSetNextShakeTime(400));
            },
            &outAndBack, 1, 240},
    };
    double reference = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startGestures(QX_GESTURE_PITCH_SHAKE, c.settings);
        runGestures(*c.motion, 2.5);
        ASSERT_EQ(g_events.size(), static_cast<size_t>(c.events));
        if (c.events == 0)
            continue;
        const auto& [when, e] = g_events[0];
        EXPECT_EQ(e.type, QX_GESTURE_PITCH_SHAKE);
        EXPECT_EQ(e.kind, 0) << "a shake, not a snap";
        EXPECT_EQ(e.num, 1);
        if (reference < 0)
            reference = when;
        if (c.later >= 0) { // packets of 25 ms
            EXPECT_NEAR((when - reference) * 1000, c.later, 30);
        }
    }

    // The event record holds the last shake until QXGstrxInit clears it.
    qxGstrxEvent last{};
    ASSERT_EQ(0, QXGetGesture(&last));
    EXPECT_EQ(last.type, QX_GESTURE_PITCH_SHAKE);
    EXPECT_EQ(last.num, 1);
    ASSERT_EQ(0, QXGstrxInit());
    qxGstrxEvent cleared;
    std::memset(&cleared, 0x55, sizeof cleared);
    ASSERT_EQ(0, QXGetGesture(&cleared));
    const qxGstrxEvent zero{};
    EXPECT_EQ(0, std::memcmp(&cleared, &zero, sizeof zero));
}

// Two knocks on -Z 150 ms apart count 1 and then 2 within the next-tap time (200 ms by
// default); a shorter next-tap time or a reset of the count in between makes the second count 1
// again. A tap counts only while the peak rate of the shake channels stays below the shake
// reject value (2 rad/s by default): none at 0, and a knock while the device turns back and
// forth at up to 8 rad/s counts only with the value raised above that.
TEST_F(QxrGestureTest, TapSettingsGroupRejectAndResetTaps)
{
    QXR_SYM(QXSetNextTapTime);
    QXR_SYM(QXResetTap);
    QXR_SYM(QXSetTapShakeReject);
    QXR_SYM(QXSetGestures);
    const Script twoKnocks = tap_at({1.0, 1.15}, 2, -2.0);
    const Script knockWhileTurning = [](double t) {
        Motion m = tap_at({1.0}, 2, -2.0)(t);
        m.rate = {0, 0, 8.0 * std::sin(2 * M_PI * 3 * t)};
        return m;
    };
    struct Case {
        const char* name;
        std::function<void()> settings;
        const Script* motion;
        std::function<void()> between; // at 1.07 s, between the knocks
        std::vector<int> counts;
    } const cases[] = {
        {"defaults", [] {}, &twoKnocks, {}, {1, 2}},
        {"next-tap time 100 ms", [&] { ASSERT_EQ(0, QXSetNextTapTime(100)); }, &twoKnocks, {},
            {1, 1}},
        {"count reset between", [] {}, &twoKnocks, [&] { ASSERT_EQ(0, QXResetTap()); }, {1, 1}},
        {"shake reject 0", [&] { ASSERT_EQ(0, QXSetTapShakeReject(0.0f)); }, &twoKnocks, {}, {}},
        {"turning, default reject", [] {}, &knockWhileTurning, {}, {}},
        {"turning, shake reject 100", [&] { ASSERT_EQ(0, QXSetTapShakeReject(100.0f)); },
            &knockWhileTurning, {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startGestures(QX_GESTURE_TAP, c.settings);
        runGestures(*c.motion, 2.0, c.between ? 1.07 : -1, c.between);
        EXPECT_EQ(tapCounts(), c.counts);
    }
    // Without tap detection there is no count to reset.
    ASSERT_EQ(0, QXSetGestures(QX_GESTURE_PITCH_SHAKE));
    EXPECT_EQ(QX_ERROR_INVALID_PARAMETER, QXResetTap());
}

// Lying flat, the device turns at 2 rad/s for 0.5 s (57.3 degrees): an image rotation is
// reported for each time the tracked yaw passes the yaw-rotate threshold (70 degrees by
// default), the yaw-rotate time (10 ms by default) after it passed.
TEST_F(QxrGestureTest, YawRotateThresholdAndTimeDecideImageRotations)
{
    QXR_SYM(QXSetYawRotateThresh);
    QXR_SYM(QXSetYawRotateTime);
    const Script turn = [](double t) {
        Motion m;
        if (t >= 1.0 && t < 1.5)
            m.rate = {0, 0, 2.0};
        return m;
    };
    struct Case {
        uint16_t degrees, ms;
        size_t events;
        double later; // ms after the report at 45 degrees and 10 ms
    } const cases[] = {
        {70, 10, 0, 0},
        {45, 10, 1, 0},
        {20, 10, 2, -1}, // at 20 and 40 degrees
        {45, 400, 1, 390},
    };
    double reference = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees, " << c.ms << " ms");
        startGestures(QX_GESTURE_YAW_IMAGE_ROTATE, [&] {
            ASSERT_EQ(0, QXSetYawRotateThresh(c.degrees));
            ASSERT_EQ(0, QXSetYawRotateTime(c.ms));
        });
        runGestures(turn, 2.5);
        ASSERT_EQ(g_events.size(), c.events);
        for (const auto& [when, e] : g_events) {
            EXPECT_EQ(e.type, QX_GESTURE_YAW_IMAGE_ROTATE);
            EXPECT_EQ(e.meta, 1) << "a positive turn about Z";
        }
        if (c.events == 1) {
            if (reference < 0)
                reference = g_events[0].first;
            EXPECT_NEAR((g_events[0].first - reference) * 1000, c.later, 30);
        }
    }
}

// The shake interrupts of the processor: the axis's key gets 0xFE on and 0xD8 off, its bit of
// the program-interrupt mask follows, and the interrupt source is the program while any bit is
// set.
TEST_F(QxrAcceptanceTest, ShakeInterruptsReachTheProcessor)
{
    QXR_SYM(QXSetShakePitchInterrupt);
    QXR_SYM(QXSetShakeRollInterrupt);
    fresh_layer(4);
    EXPECT_EQ(QX_INT_NONE, QXDLGetCfg()->int_source);
    struct Step {
        decltype(QXSetShakePitchInterrupt) set;
        uint8_t on;
        uint16_t key;
        uint8_t keyByte;
        uint32_t mask;
        uint8_t source;
    } const steps[] = {
        {QXSetShakePitchInterrupt, 1, 1, 0xFE, 0x10, QX_INT_DMP},
        {QXSetShakeRollInterrupt, 1, 0, 0xFE, 0x30, QX_INT_DMP},
        {QXSetShakePitchInterrupt, 0, 1, 0xD8, 0x20, QX_INT_DMP},
        {QXSetShakeRollInterrupt, 0, 0, 0xD8, 0x00, QX_INT_NONE},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "key " << s.key << (s.on ? " on" : " off"));
        ASSERT_EQ(0, s.set(s.on));
        EXPECT_EQ(s.keyByte, key_value(s.key, 1));
        EXPECT_EQ(s.mask, qxxData.interrupt_mask);
        EXPECT_EQ(s.source, QXDLGetCfg()->int_source);
    }
    fresh_layer(4, QX_STATE_CLOSED - 1);
    EXPECT_EQ(QX_ERROR_SM_TRANSITION, QXSetShakePitchInterrupt(1)) << "not opened";
}

std::vector<std::pair<char, uint16_t>> g_steps; // 'h' hidden, 's' step callback, and the count
int16_t g_stride = 0;
void hiddenStep(uint16_t n, const void* record)
{
    g_steps.emplace_back('h', n);
    std::memcpy(&g_stride, record, sizeof g_stride); // the record begins with the stride
}
void visibleStep(uint16_t n, const void*) { g_steps.emplace_back('s', n); }

// The host pedometer over two walks of 10 s at 1.8 steps a second (18 steps each), its count
// cleared between them: each step goes to the hidden callback first and then to the step
// callback with the same count, in a record that carries the stride length set.
TEST_F(QxrAcceptanceTest, HostPedometerCallbacksStrideAndClearedCount)
{
    QXR_SYM(QXEnablePedometer);
    QXR_SYM(QXDisablePedometer);
    QXR_SYM(QXPedometerSetDataRate);
    QXR_SYM(QXSetStepCallback);
    QXR_SYM(QXSetStepCallbackHidden);
    QXR_SYM(QXSetStrideLength);
    QXR_SYM(QXGetNumOfSteps);
    QXR_SYM(QXClearNumOfSteps);
    QXR_SYM(startPedometerLog);
    QXR_SYM(endPedometerLog);
    fresh_layer(6);
    g_steps.clear();
    ASSERT_EQ(0, QXEnablePedometer());
    ASSERT_EQ(0, QXPedometerSetDataRate(6));
    ASSERT_EQ(0, QXSetStepCallback(visibleStep));
    ASSERT_EQ(0, QXSetStepCallbackHidden(hiddenStep));
    ASSERT_EQ(0, QXSetStrideLength(72));
    ASSERT_EQ(0, QXStateTransition(QX_STATE_STARTED));
    qxgen::SensorModel model;
    model.accel_noise = 0.01;
    model.gyro_noise = 0.1;
    qxgen::MotionGenerator gen(model);
    // Checks the callbacks of the walk just taken: pairs in order, counts 1, 2, ...
    auto expectPairs = [&](uint32_t counted) {
        ASSERT_EQ(g_steps.size(), 2 * static_cast<size_t>(counted));
        for (size_t i = 0; i < g_steps.size(); i++) {
            EXPECT_EQ(g_steps[i].first, i % 2 == 0 ? 'h' : 's') << i;
            EXPECT_EQ(g_steps[i].second, i / 2 + 1) << i;
        }
        EXPECT_EQ(72, g_stride);
        g_steps.clear();
    };

    run(gen, walk(1.8, 1.0, 10.0), 12.0, [&] { feed(); });
    uint32_t first = 0;
    ASSERT_EQ(0, QXGetNumOfSteps(&first));
    EXPECT_NEAR(18, first, 2);
    expectPairs(first);

    // The log hooks do nothing to the count; a cleared count starts again from 1.
    startPedometerLog();
    endPedometerLog();
    uint32_t kept = 0;
    ASSERT_EQ(0, QXGetNumOfSteps(&kept));
    EXPECT_EQ(first, kept);
    ASSERT_EQ(0, QXClearNumOfSteps());
    ASSERT_EQ(0, QXGetNumOfSteps(&kept));
    EXPECT_EQ(0u, kept);
    run(gen, walk(1.8, gen.time() + 1.0, 10.0), 12.0, [&] { feed(); });
    uint32_t second = 0;
    ASSERT_EQ(0, QXGetNumOfSteps(&second));
    EXPECT_NEAR(18, second, 2) << "counted from 0 again";
    expectPairs(second);
    EXPECT_EQ(0, QXDisablePedometer());
}

std::vector<int32_t> g_full_steps;
void fullStep(int32_t n) { g_full_steps.push_back(n); }

// The full-power pedometer over a walk of 30 s at 1.8 steps a second with 0.3 g of vertical
// bounce (54 steps): the step buffer holds that many qualifying crossings back and adds them
// all with the next one; a count set beforehand is counted on from.
TEST_F(QxrAcceptanceTest, FullPowerStepBufferAndCountSet)
{
    QXR_SYM(QXEnablePedometerFullPower);
    QXR_SYM(QXDisablePedometerFullPower);
    QXR_SYM(QXSetPedometerFullPowerParams);
    QXR_SYM(QXSetPedometerFullPowerStepCallback);
    QXR_SYM(QXSetPedometerFullPowerStepBuffer);
    QXR_SYM(QXSetPedometerFullPowerStepCount);
    QXR_SYM(QXGetPedometerFullPowerStepCount);
    struct Case {
        uint16_t buffer;
        int32_t start;
        int32_t firstReport, secondReport;
    } const cases[] = {
        {0, 0, 1, 2},
        {5, 0, 6, 7},
        {0, 100, 101, 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buffer " << c.buffer << ", from " << c.start);
        fresh_layer(3);
        g_full_steps.clear();
        ASSERT_EQ(0, QXEnablePedometerFullPower());
        // amplitude 0.03 g, clip 0.5 g (2.29), energy, half-wave of 14-60 samples, buffer 3,
        // candidates dropped after 100 samples without a step
        const qx_fullpower_params params = {static_cast<int32_t>(0.03 * (1 << 29)),
            static_cast<int32_t>(0.5 * (1 << 29)), 200000000, 14, 60, 3, 100};
        ASSERT_EQ(0, QXSetPedometerFullPowerParams(&params));
        ASSERT_EQ(0, QXSetPedometerFullPowerStepBuffer(c.buffer));
        ASSERT_EQ(0, QXSetPedometerFullPowerStepCallback(fullStep));
        ASSERT_EQ(0, QXSetPedometerFullPowerStepCount(c.start));
        int32_t steps = -1;
        ASSERT_EQ(0, QXGetPedometerFullPowerStepCount(&steps));
        EXPECT_EQ(c.start, steps);
        ASSERT_EQ(0, QXStateTransition(QX_STATE_STARTED));
        qxgen::SensorModel model;
        model.accel_noise = 0.01;
        model.gyro_noise = 0.1;
        qxgen::MotionGenerator gen(model);
        run(gen, walk(1.8, 2.0, 30.0, 0.3), 33.0, [&] { feed(); });
        ASSERT_EQ(0, QXGetPedometerFullPowerStepCount(&steps));
        EXPECT_NEAR(c.start + 54, steps, 54 * 0.05);
        ASSERT_GE(g_full_steps.size(), 2u);
        EXPECT_EQ(c.firstReport, g_full_steps[0]);
        EXPECT_EQ(c.secondReport, g_full_steps[1]);
        EXPECT_EQ(steps, g_full_steps.back());
        EXPECT_EQ(0, QXDisablePedometerFullPower());
    }
}

// The stand-alone pedometer's program: its parameters reach their keys big-endian, the
// no-motion time goes in samples of the program's 50 Hz (sample divider 19), calories follow
// weight, stride and steps as integer(mass x 2.5 / 2 x steps / (5280 / (stride x 2.2 / 12))).
TEST_F(QxrAcceptanceTest, StandAloneProgramParametersAndCalories)
{
    QXR_SYM(QXDmpPedometerStandAloneOpen);
    QXR_SYM(QXDmpPedometerStandAloneStart);
    QXR_SYM(QXDmpPedometerStandAloneStop);
    QXR_SYM(QXDmpPedometerStandAloneClose);
    QXR_SYM(QXPedometerStandAloneSetParams);
    QXR_SYM(QXPedometerStandAloneSetStepBuffer);
    QXR_SYM(QXPedometerSetNoMotionTime);
    QXR_SYM(QXPedometerStandAloneSetWeight);
    QXR_SYM(QXPedometerStandAloneSetStrideLength);
    QXR_SYM(QXPedometerStandAloneSetNumOfSteps);
    QXR_SYM(QXPedometerStandAloneGetNumOfCalories);
    QXR_SYM(QXPedometerStandAloneClearNumOfCalories);
    fresh_layer(4, QX_STATE_CLOSED);
    ASSERT_EQ(0, QXDmpPedometerStandAloneOpen());
    ASSERT_EQ(19, QXDLGetCfg()->divider);

    const qx_standalone_params params = {0x01020304u, 0x0A0B0C0Du, 0xF0E0D0C0u, -2, 300, 7, 1234};
    ASSERT_EQ(0, QXPedometerStandAloneSetParams(&params));
    const struct {
        uint16_t key;
        int bytes;
        uint32_t value;
    } keys[] = {{121, 4, 0x01020304u}, {118, 4, 0x0A0B0C0Du}, {117, 4, 0xF0E0D0C0u},
        {122, 2, 0xFFFEu}, {123, 2, 300}, {119, 2, 7}, {120, 2, 1234}};
    for (const auto& k : keys)
        EXPECT_EQ(k.value, key_value(k.key, k.bytes)) << "key " << k.key;
    ASSERT_EQ(0, QXPedometerStandAloneSetStepBuffer(9));
    EXPECT_EQ(9u, key_value(119, 2));
    EXPECT_EQ(1234u, key_value(120, 2)) << "the step buffer's key only";

    const struct {
        float seconds;
        qxerror_t status;
        uint32_t samples; // key 78 afterwards
    } times[] = {
        {2.5f, 0, 125}, {0.0f, 0, 0}, {1000.0f, 0, 50000}, {1400.0f, 1, 50000}, {-0.5f, 1, 50000}};
    for (const auto& t : times) {
        EXPECT_EQ(t.status, QXPedometerSetNoMotionTime(t.seconds)) << t.seconds;
        EXPECT_EQ(t.samples, key_value(78, 2)) << t.seconds;
    }

    const struct {
        uint16_t kg, stride;
        uint32_t steps;
        int16_t calories;
    } walks[] = {
        {69, 70, 1000, 209},  // 86250 / 411.43
        {80, 75, 5000, 1302}, // 500000 / 384
        {50, 60, 480, 62},    // 30000 / 480
        {0, 70, 1000, 0},
    };
    for (const auto& w : walks) {
        ASSERT_EQ(0, QXPedometerStandAloneSetWeight(w.kg));
        ASSERT_EQ(0, QXPedometerStandAloneSetStrideLength(w.stride));
        ASSERT_EQ(0, QXPedometerStandAloneSetNumOfSteps(w.steps));
        int16_t calories = -1;
        ASSERT_EQ(0, QXPedometerStandAloneGetNumOfCalories(&calories));
        EXPECT_EQ(w.calories, calories) << w.kg << " kg, " << w.stride << ", " << w.steps;
        ASSERT_EQ(0, QXPedometerStandAloneClearNumOfCalories());
        ASSERT_EQ(0, QXPedometerStandAloneGetNumOfCalories(&calories));
        EXPECT_EQ(w.calories, calories) << "clearing changes nothing";
    }

    ASSERT_EQ(0, QXDmpPedometerStandAloneStart());
    EXPECT_EQ(QX_STATE_STARTED, QXGetState());
    EXPECT_NE(0u, QXDLGetCfg()->dmp_running_mask);
    ASSERT_EQ(0, QXDmpPedometerStandAloneStop());
    EXPECT_EQ(QX_STATE_OPENED, QXGetState());
    EXPECT_EQ(0u, QXDLGetCfg()->dmp_running_mask) << "the program stopped";
    ASSERT_EQ(0, QXDmpPedometerStandAloneClose());

    fresh_layer(4, 0); // not even closed
    EXPECT_EQ(QX_ERROR_SM_TRANSITION, QXPedometerStandAloneClearNumOfCalories());
    EXPECT_EQ(QX_ERROR_SM_TRANSITION, QXPedometerStandAloneSetWeight(60));
    EXPECT_EQ(QX_ERROR_SM_TRANSITION, QXPedometerStandAloneSetStrideLength(60));
    EXPECT_EQ(QX_ERROR_SM_TRANSITION, QXPedometerSetNoMotionTime(1.0f));
}

// The compass heading of the fusion: c = m x g rotated by q, then -atan2(c_y, c_x).
TEST_F(QxrAcceptanceTest, CompassAngleIsTheHeadingOfTheHorizontalField)
{
    QXR_SYM(CompassAngle);
    const float identity[4] = {1, 0, 0, 0};
    const float h = static_cast<float>(M_SQRT1_2);
    const float aboutZ90[4] = {h, 0, 0, h};  // (1, 0, 0) to (0, 1, 0)
    const float aboutX180[4] = {0, 1, 0, 0}; // (x, y, z) to (x, -y, -z)
    const int32_t up[3] = {0, 0, 65536};
    const struct {
        int32_t m[3];
        const float* q;
        double radians;
    } cases[] = {
        {{65536, 0, 0}, identity, M_PI / 2}, // c = (0, -k, 0)
        {{0, 65536, 0}, identity, 0},        // c = (k, 0, 0)
        {{0, 65536, 0}, aboutZ90, -M_PI / 2}, {{65536, 0, 0}, aboutX180, -M_PI / 2},
        {{-65536, 65536, 30000}, identity, -M_PI / 4}, // c = (k, k, 0): the vertical part drops
        {{-65536, -65536, -5000}, identity, -3 * M_PI / 4}, // c = (-k, k, 0)
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.radians, CompassAngle(c.m, up, c.q), 1e-5)
            << c.m[0] << " " << c.m[1] << " " << c.m[2];
    }
}

// The supervisor's temperature compensation entry comes and goes with QXEnableTempComp and
// QXDisableTempComp; resetting the advanced compass calibration sets the three quality counters
// to 100000 and restarts the gyro-aided estimators (bias estimate 0, covariance 100000 on the
// diagonal, no heading correction flagged).
TEST_F(QxrAcceptanceTest, SupervisorEntriesAndCompassCalibrationReset)
{
    QXR_SYM(QXEnableTempComp);
    QXR_SYM(QXDisableTempComp);
    QXR_SYM(QXSensorFusionTempMgr);
    QXR_SYM(QXResetMagCalAdvanced);
    fresh_layer(4);
    ASSERT_EQ(0, QXEnableTempComp());
    EXPECT_EQ(QXSensorFusionTempMgr, qx_supervisor_cb.temp_comp);
    ASSERT_EQ(0, QXDisableTempComp());
    EXPECT_EQ(nullptr, qx_supervisor_cb.temp_comp);
    EXPECT_EQ(nullptr, qx_supervisor_cb.fusion) << "only its own entry";

    qxxData.compass_sens = 16384;
    qxxData.calibrated = 0;
    for (int i = 0; i < 3; i++) {
        qxxData.quality[i] = 7 + i;
        qxxData.gyro_compass_b[i] = 3.5 - i;
    }
    for (double& p : qxxData.gyro_compass_P)
        p = 42;
    qxxData.correction_flag = 1;
    ASSERT_EQ(0, QXResetMagCalAdvanced());
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(100000, qxxData.quality[i]) << i;
        EXPECT_EQ(0.0, qxxData.gyro_compass_b[i]) << i;
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(i == j ? 100000.0 : 0.0, qxxData.gyro_compass_P[3 * i + j]) << i << j;
    }
    EXPECT_EQ(0, qxxData.correction_flag);
}

std::vector<uint16_t> g_faces;
void collectFace(uint16_t code) { g_faces.push_back(code); }

// Orientation thresholds take entry and exit angles from 0 to 90 degrees inclusive and axis masks
// up to 7. With Z at entry 30 degrees, the device held on its Y edge and then flat with gravity
// on Z exactly at cos 30 (16.16) keeps Y+; one unit more turns Z+ up. Lying Z+ up, one packet at
// exactly that gravity leaves a change pending, one unit more keeps the face.
TEST_F(QxrAcceptanceTest, OrientationThresholdEndsAndExactEntry)
{
    QXR_SYM(QXEnableOrientation);
    QXR_SYM(QXSetOrientations);
    QXR_SYM(QXSetOrientationThreshold);
    QXR_SYM(QXSetOrientationCallback);
    QXR_SYM(QXGetOrientationState);
    fresh_layer(4);
    ASSERT_EQ(0, QXEnableOrientation());
    const float below0 = std::nextafter(0.0f, -1.0f), above90 = std::nextafter(90.0f, 91.0f);
    const struct {
        float entry, exit;
        uint32_t mask;
        qxerror_t status;
    } ranges[] = {{0, 5, 7, 0}, {90, 5, 7, 0}, {below0, 5, 7, 2}, {above90, 5, 7, 2}, {30, 0, 7, 0},
        {30, 90, 7, 0}, {30, below0, 7, 2}, {30, above90, 7, 2}, {30, 5, 8, 2}};
    for (const auto& r : ranges) {
        EXPECT_EQ(r.status, QXSetOrientationThreshold(r.entry, r.exit, 80, r.mask))
            << "entry " << r.entry << ", exit " << r.exit << ", mask " << r.mask;
    }

    const int32_t c30 = static_cast<int32_t>(std::cos(M_PI / 6) * 65536);
    auto hold = [&](int32_t x, int32_t y, int32_t z, int packets) {
        feed_packets(packet_of(gravity_quaternion(x, y, z)), packets, [&] { feed(); });
        int32_t g[3];
        ASSERT_EQ(0, FIFOGetGravBody(g));
        ASSERT_EQ(z, g[2] >> 14);
    };
    auto start = [&] {
        fresh_layer(4);
        g_faces.clear();
        ASSERT_EQ(0, QXEnableOrientation());
        ASSERT_EQ(0, QXSetOrientations(63));
        ASSERT_EQ(0, QXSetOrientationCallback(collectFace));
        ASSERT_EQ(0, QXStateTransition(QX_STATE_STARTED));
    };
    const struct {
        int32_t gz;
        uint16_t face;
    } entries[] = {{c30, QX_ORIENT_Y_UP}, {c30 + 1, QX_ORIENT_Z_UP}};
    for (const auto& e : entries) {
        SCOPED_TRACE(testing::Message() << "gravity on Z " << e.gz);
        start();
        hold(0, 65536, 0, 4); // 100 ms, past the hold time of 80
        hold(0, 0, e.gz, 4);
        EXPECT_EQ(g_faces, (std::vector<uint16_t>{QX_ORIENT_Y_UP, e.face}));
    }
    const struct {
        int32_t gz, pending;
    } exits[] = {{c30, 1}, {c30 + 1, 0}};
    for (const auto& e : exits) {
        SCOPED_TRACE(testing::Message() << "gravity on Z " << e.gz);
        start();
        hold(0, 0, 65536, 4);
        ASSERT_EQ(g_faces, std::vector<uint16_t>{QX_ORIENT_Z_UP});
        hold(0, 0, e.gz, 1);
        int32_t pending = -1;
        ASSERT_EQ(0, QXGetOrientationState(&pending));
        EXPECT_EQ(e.pending, pending);
    }
}

// The glyph library as the daemon keeps it, loaded from its serialised form, and strokes recorded
// from the packets: a glyph is taken while its pieces and the entries stay within 255 and
// refused with 11 beyond, nothing stored; the average of a glyph of four pieces counts 1.75
// times, so against a glyph of three pieces that matches the straight stroke in every group, the
// same glyph in four pieces with its X positions off wins (three such pieces would lose).
TEST_F(QxrAcceptanceTest, GlyphLibraryLimitAndAverageOfFourPieces)
{
    QXR_SYM(QXEnableGlyph);
    QXR_SYM(QXSetGlyphSpeedThresh);
    QXR_SYM(QXClearGlyph);
    QXR_SYM(QXStartGlyph);
    QXR_SYM(QXStopGlyph);
    QXR_SYM(QXLoadGlyphs);
    QXR_SYM(QXAddGlyph);
    QXR_SYM(QXGetLibraryLength);
    QXR_SYM(QXBestGlyph);
    auto start = [&](const std::vector<LibraryEntry>& library) {
        fresh_layer(4);
        ASSERT_EQ(0, QXEnableGlyph());
        ASSERT_EQ(0, QXStateTransition(QX_STATE_STARTED));
        ASSERT_EQ(0, QXSetGlyphSpeedThresh(20));
        const std::vector<uint8_t> bytes = library_bytes(library);
        ASSERT_EQ(0, QXLoadGlyphs(bytes.data(), static_cast<uint16_t>(bytes.size())));
    };
    auto record = [&](const std::vector<std::pair<int, int>>& stroke) {
        ASSERT_EQ(0, QXClearGlyph());
        ASSERT_EQ(0, QXStartGlyph());
        feed_stroke(stroke, [&] { feed(); });
        ASSERT_EQ(0, QXStopGlyph());
    };
    auto entries = [&] {
        int16_t length = 0;
        EXPECT_EQ(0, QXGetLibraryLength(&length));
        return (length - 2) / 35;
    };

    start(one_piece_entries(253));
    record(kGlyphStraight);
    EXPECT_EQ(0, QXAddGlyph(7));
    EXPECT_EQ(254, entries());
    EXPECT_EQ(0, QXAddGlyph(8));
    EXPECT_EQ(255, entries());
    EXPECT_EQ(11, QXAddGlyph(9));
    EXPECT_EQ(255, entries());
    for (int before : {253, 254}) {
        SCOPED_TRACE(testing::Message() << "two pieces after " << before << " entries");
        start(one_piece_entries(before));
        record(kGlyphZigzag);
        EXPECT_EQ(before == 253 ? 0 : 11, QXAddGlyph(7));
        EXPECT_EQ(255, entries() + (before == 253 ? 0 : 1));
    }

    for (int pieces : {3, 4}) {
        SCOPED_TRACE(testing::Message() << "against " << pieces << " pieces");
        std::vector<LibraryEntry> library;
        add_straight_glyph(library, 0x0A03, 3, 0);
        add_straight_glyph(library, 0x0B00, pieces, 4);
        start(library);
        record(kGlyphStraight);
        uint16_t id = 0;
        ASSERT_EQ(0, QXBestGlyph(&id));
        EXPECT_EQ(pieces == 4 ? 0x0B00 : 0x0A03, id);
    }
}

} // namespace

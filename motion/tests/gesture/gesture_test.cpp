// Gesture control, detection and taps of the motion library, driven through the driver layer
// stand-in: settings must reach the processor's memory as the processor reads them, and
// generated motions must give the expected gestures (and nothing for motions that must not).
#include "gesture_internal.h"
#include "motion_fixture.h"
#include "zjx/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace motiontest;

std::vector<uint8_t> key_bytes(uint16_t key, uint16_t n)
{
    std::vector<uint8_t> b(n);
    EXPECT_EQ(QXDLGetMemoryVXN(key, n, b.data()), 0);
    return b;
}

std::vector<qxGstrxEvent> g_events;
void collect(qxGstrxEvent* e) { g_events.push_back(*e); }

TEST(GestureControl, StatesAndArguments)
{
    fresh_layer(4, QX_STATE_CLOSED);
    EXPECT_EQ(QXSetTapTime(100), QX_ERROR_SM_TRANSITION);
    EXPECT_EQ(QXSetGestures(8), QX_ERROR_SM_TRANSITION);
    EXPECT_EQ(QXEnableGesture(), QX_ERROR_SM_TRANSITION);
    QXStateTransition(QX_STATE_OPENED);
    ASSERT_EQ(QXEnableGesture(), 0);
    EXPECT_EQ(QXSetTapThreshByAxis(8, 100), QX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(QXSetTapThreshByAxis(1, 0x8001), QX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(QXSetTapThreshByAxis(1, 0x8000), 0);
    ASSERT_EQ(QXSetGestures(3), 0);
    EXPECT_EQ(QXSetGestures(32), QX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(gestureParams.gestures, 3);
    EXPECT_EQ(QXSetMaxTaps(0), 0);
    EXPECT_EQ(gestureParams.max_taps, 3);
    EXPECT_EQ(QXSetShakeThresh(3, 1024), QX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(QXSetMaxShakes(0, 2), QX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(QXResetShake(0), QX_ERROR_INVALID_PARAMETER);
    qxGstrxEvent e;
    int32_t v;
    EXPECT_EQ(QXGetGesture(&e), QX_ERROR_SM_TRANSITION);
    EXPECT_EQ(QXGetYawRotation(&v), QX_ERROR_SM_TRANSITION);
    qxxData.accel_sens = 0;
    EXPECT_EQ(QXSetTapThreshByAxis(1, 100), QX_ERROR_FEATURE_NOT_ENABLED);
}

// The processor reads its thresholds big-endian in its own units: 2^29/sensitivity per g,
// times the sample divider + 1.
TEST(GestureControl, SettingsReachProcessorMemory)
{
    fresh_layer();
    ASSERT_EQ(QXEnableGesture(), 0);
    std::vector<uint8_t> y_before = key_bytes(104, 2);
    ASSERT_EQ(QXSetTapThreshByAxis(5, 250), 0); // 8192 * 0.25 * 5 = 10240
    EXPECT_EQ(key_bytes(103, 2), (std::vector<uint8_t>{0x28, 0x00}));
    EXPECT_EQ(key_bytes(105, 2), (std::vector<uint8_t>{0x28, 0x00}));
    EXPECT_EQ(key_bytes(104, 2), y_before);
    EXPECT_EQ(gestureParams.tap_thresh[0], 5120);
    ASSERT_EQ(QXSetTapTime(100), 0); // in samples of the 200 Hz rate
    EXPECT_EQ(key_bytes(102, 2), (std::vector<uint8_t>{0x00, 0x14}));
    ASSERT_EQ(QXSetShakeThresh(2, 1024), 0); // roll, 4 rad/s: 4 * 536870.9375 * 5 = 0x00A3D70A
    EXPECT_EQ(key_bytes(107, 2), (std::vector<uint8_t>{0x00, 0xA3}));
    EXPECT_FLOAT_EQ(gestureParams.shake_thresh[0], 4.0f);
    ASSERT_EQ(QXSetShakeThresh(1, 512), 0); // pitch, 2 rad/s: 0x0051EB85
    EXPECT_EQ(key_bytes(106, 2), (std::vector<uint8_t>{0x00, 0x51}));
    EXPECT_FLOAT_EQ(gestureParams.shake_thresh[1], 2.0f);
    ASSERT_EQ(QXSetHardShakeThresh(4, 250), 0);
    EXPECT_FLOAT_EQ(gestureParams.hard_shake_thresh[2], 2.5f);

    ASSERT_EQ(QXSetTapInterrupt(1), 0);
    ASSERT_EQ(QXSetShakeYawInterrupt(1), 0);
    EXPECT_EQ(QXDLGetCfg()->int_source, QX_INT_DMP);
    EXPECT_EQ(qxxData.interrupt_mask, 0x44u);
    EXPECT_EQ(key_bytes(4, 1)[0], 0xFE);
    ASSERT_EQ(QXSetTapInterrupt(0), 0);
    EXPECT_EQ(QXDLGetCfg()->int_source, QX_INT_DMP);
    ASSERT_EQ(QXSetShakeYawInterrupt(0), 0);
    EXPECT_EQ(QXDLGetCfg()->int_source, QX_INT_NONE);
    EXPECT_EQ(key_bytes(2, 1)[0], 0xD8);
}

TEST(GestureControl, EnableResetsSettingsAndDisableTakesAllBack)
{
    fresh_layer();
    EXPECT_EQ(QX_SUCCESS, QXSetGestureCallback(collect));
    gestureParams.tap_thresh[1] = 7;
    ASSERT_EQ(QXEnableGesture(), 0);
    EXPECT_EQ(gestureParams.callback, nullptr);
    EXPECT_EQ(gestureParams.tap_thresh[1], 2046);
    EXPECT_EQ(qxsim_fifo_element_precision(QX_ELEMENT_QUATERNION), 512);
    EXPECT_EQ(qxsim_fifo_element_precision(QX_ELEMENT_GYRO), 256);
    EXPECT_EQ(qxsim_fifo_element_mask(QX_ELEMENT_GYRO), 0xffff);
    EXPECT_EQ(qxsim_fifo_element_precision(QX_ELEMENT_LINEAR_ACCEL), 512);
    EXPECT_EQ(qxsim_fifo_element_precision(QX_ELEMENT_PACKET_NUMBER), 512);
    EXPECT_EQ(qxsim_high_rate_count(), 1);
    EXPECT_EQ(qxsim_state_callback_count(), 2);
    ASSERT_EQ(QXDisableGesture(), 0);
    EXPECT_EQ(qxsim_high_rate_count(), 0);
    EXPECT_EQ(qxsim_state_callback_count(), 0);
    EXPECT_EQ(qxsim_fifo_element_precision(QX_ELEMENT_QUATERNION), 0);
    EXPECT_EQ(qxsim_fifo_element_precision(QX_ELEMENT_LINEAR_ACCEL), 0);
}

TEST(GestureControl, PedometerKeepsTapDetectionRunning)
{
    fresh_layer();
    ASSERT_EQ(QXEnableGesture(), 0);
    ASSERT_EQ(QXSetGesturePedometer(collect), 0);
    EXPECT_EQ(gestureParams.gestures, QX_GESTURE_TAP);
    EXPECT_EQ(gestureParams.tap_time, 160);
    EXPECT_EQ(gestureParams.next_tap_time, 400);
    EXPECT_EQ(gestureParams.tap_thresh[2], 2048); // 100 mg
    ASSERT_EQ(QXDisableGesture(), 0);
    EXPECT_EQ(qxsim_high_rate_count(), 1);
    EXPECT_NE(qxGstrxData.multi_tap, nullptr);
    ASSERT_EQ(QXDisableGesturePedometer(), 0);
    EXPECT_EQ(qxsim_high_rate_count(), 0);
}

// A failing write to the processor is passed on and logged as "<source>|<operation>|<line>
// returning <code>" at error priority.
TEST(GestureControl, FailuresAreLoggedAndReturned)
{
    fresh_layer();
    ASSERT_EQ(QXEnableGesture(), 0);
    zjx::testing::LogCapture log;
    qxsim_fail_memory_write_after(0, 17);
    EXPECT_EQ(QXSetTapTime(100), 17);
    EXPECT_EQ(gestureParams.tap_time, 40); // nothing changed
    bool found = false;
    for (const zjx::testing::LogLine& line : log.taken())
        if (line.priority == ANDROID_LOG_ERROR
            && line.message.find("gesture_control.cpp|QXSetTapTime|") != std::string::npos
            && line.message.find(" returning 17") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
}

// Entering the started state with taps selected switches the processor's tap path by rate.
TEST(GestureControl, TapPathFollowsTheFifoRate)
{
    fresh_layer(4);
    ASSERT_EQ(QXEnableGesture(), 0);
    ASSERT_EQ(QXSetGestures(QX_GESTURE_TAP), 0);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    EXPECT_EQ(key_bytes(16, 6), std::vector<uint8_t>(6, 0xB7));
    EXPECT_EQ(key_bytes(73, 4), (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_EQ(key_bytes(74, 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(qxsim_fifo_element_mask(QX_ELEMENT_QUANT_ACCEL), 0xF8);
    EXPECT_EQ(gestureParams.tap_holdoff, gestureParams.next_tap_time);

    QXStateTransition(QX_STATE_OPENED);
    QXDLGetCfg()->fifo_divider = 9;
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    EXPECT_EQ(key_bytes(14, 3), (std::vector<uint8_t>{0x2C, 0x4C, 0x6C}));
    EXPECT_EQ(key_bytes(80, 32), std::vector<uint8_t>(32, 0));
    uint16_t span = QXDLGetAddress(15) - QXDLGetAddress(13);
    EXPECT_EQ(key_bytes(13, span), std::vector<uint8_t>(span, 0xD8));
    std::vector<uint8_t> original(6);
    QXDLGetMemoryVXNOriginal(16, 6, original.data());
    EXPECT_EQ(key_bytes(16, 6), original);
    EXPECT_EQ(qxsim_fifo_element_mask(QX_ELEMENT_QUANT_ACCEL), 224);
}

// A started gesture pipeline with the given gestures and callback.
void start_gestures(uint16_t mask)
{
    fresh_layer(4);
    g_events.clear();
    ASSERT_EQ(QXEnableGesture(), 0);
    ASSERT_EQ(QXSetGestureCallback(collect), 0);
    ASSERT_EQ(QXSetGestures(mask), 0);
    ASSERT_EQ(QXSetTapThreshByAxis(7, 250), 0);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
}

qxgen::SensorModel quiet_sensors()
{
    qxgen::SensorModel m;
    m.gyro_noise = 0.05;
    m.accel_noise = 0.004;
    return m;
}

std::vector<qxGstrxEvent> events_of(uint16_t type)
{
    std::vector<qxGstrxEvent> out;
    for (const auto& e : g_events)
        if (e.type == type)
            out.push_back(e);
    return out;
}

struct TapCase {
    const char* name;
    std::vector<double> times;
    int axis;
    double g;
    std::vector<int> counts; // expected tap counts, in order
    int direction;
};

TEST(TapDetection, GeneratedTaps)
{
    const TapCase cases[] = {
        {"single -Z", {1.0}, 2, -2.0, {1}, -3},
        {"single +X", {1.0}, 0, 2.0, {1}, 1},
        {"single -Y", {1.0}, 1, -2.0, {1}, -2},
        {"double +Z", {1.0, 1.15}, 2, 2.0, {1, 2}, 3},
        {"four, maximum three", {1.0, 1.15, 1.3, 1.45}, 2, -2.0, {1, 2, 3, 1}, -3},
        {"two far apart", {1.0, 2.0}, 0, -2.0, {1, 1}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_gestures(QX_GESTURE_TAP);
        qxgen::MotionGenerator gen(quiet_sensors());
        run(gen, tap_at(c.times, c.axis, c.g), c.times.back() + 0.6,
            [] { EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData()); });
        auto taps = events_of(QX_GESTURE_TAP);
        ASSERT_EQ(taps.size(), c.counts.size());
        for (size_t i = 0; i < taps.size(); ++i) {
            EXPECT_EQ(taps[i].num, c.counts[i]);
            EXPECT_EQ(taps[i].meta, c.direction);
        }
    }
}

// The gesture state reports a tap while its count is open: from the packet of the tap until the
// next-tap time (200 ms) has passed without another one.
TEST(TapDetection, GestureStateHoldsWhileTheTapCountIsOpen)
{
    start_gestures(QX_GESTURE_TAP);
    qxgen::MotionGenerator gen(quiet_sensors());
    const Script knock = tap_at({1.0}, 2, 2.0);
    auto feed = [] { EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData()); };
    int32_t state = -1;
    run(gen, knock, 0.95, feed);
    ASSERT_EQ(QXGetGestureState(&state), 0);
    EXPECT_EQ(state, 0);
    run(gen, knock, 0.15, feed);
    ASSERT_EQ(events_of(QX_GESTURE_TAP).size(), 1u);
    ASSERT_EQ(QXGetGestureState(&state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(qxGstrxData.flags & GSTR_FLAG_TAP, GSTR_FLAG_TAP);
    run(gen, knock, 0.5, feed);
    ASSERT_EQ(QXGetGestureState(&state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(events_of(QX_GESTURE_TAP).size(), 1u);

    // Tap detection deselected while a count is open: the next packet no longer reports a tap.
    run(gen, tap_at({gen.time() + 0.1}, 2, 2.0), 0.15, feed);
    ASSERT_EQ(QXGetGestureState(&state), 0);
    ASSERT_EQ(state, 1);
    ASSERT_EQ(QXSetGestures(QX_GESTURE_YAW_IMAGE_ROTATE), 0);
    run(gen, qxgen::at_rest(), 0.1, feed);
    ASSERT_EQ(QXGetGestureState(&state), 0);
    EXPECT_EQ(state, 0);
}

// At a FIFO rate divider of 8 or more the processor finds the taps itself (its quantised
// acceleration carries the tap vector) and the host only counts them.
TEST(TapDetection, ProcessorTapPathAtLowRates)
{
    fresh_layer(9);
    g_events.clear();
    ASSERT_EQ(QXEnableGesture(), 0);
    ASSERT_EQ(QXSetGestureCallback(collect), 0);
    ASSERT_EQ(QXSetGestures(QX_GESTURE_TAP), 0);
    ASSERT_EQ(QXSetTapThreshByAxis(7, 250), 0);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    EXPECT_EQ(qxsim_fifo_element_mask(QX_ELEMENT_QUANT_ACCEL), 224);
    qxgen::MotionGenerator gen(quiet_sensors());
    // Knocks on the last sample of a packet (packets of ten samples, 50 ms).
    run(gen, tap_at({1.9945, 2.1945}, 2, -2.0), 3.0,
        [] { EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData()); });
    auto taps = events_of(QX_GESTURE_TAP);
    ASSERT_EQ(taps.size(), 2u);
    EXPECT_EQ(taps[0].num, 1);
    EXPECT_EQ(taps[1].num, 2);
    EXPECT_EQ(taps[0].meta, -3);
}

TEST(TapDetection, MotionsThatAreNotTaps)
{
    struct Case {
        const char* name;
        Script script;
    } cases[] = {
        {"rest", qxgen::at_rest()},
        {"swaying 0.3 g at 2 Hz",
            [](double t) {
                Motion m;
                m.accel = {0.3 * std::sin(2 * M_PI * 2 * t), 0, 0.3 * std::cos(2 * M_PI * 2 * t)};
                return m;
            }},
        // A knock that comes with a hard shake is rejected.
        {"knock while shaking (rejected, logged)",
            [](double t) {
                Motion m = tap_at({1.0}, 2, -2.0)(t);
                m.rate = {0, 0, 8.0 * std::sin(2 * M_PI * 3 * t)};
                return m;
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_gestures(QX_GESTURE_TAP);
        zjx::testing::LogCapture log;
        qxgen::MotionGenerator gen(quiet_sensors());
        run(gen, c.script, 2.0, [] { EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData()); });
        EXPECT_TRUE(events_of(QX_GESTURE_TAP).empty());
        bool rejected = false;
        for (const zjx::testing::LogLine& line : log.withTag("QXR-gstr"))
            rejected = rejected
                || (line.priority == ANDROID_LOG_INFO && line.message == "tap rejected (shake)\n");
        EXPECT_EQ(rejected, std::string(c.name).find("rejected") != std::string::npos);
    }
}

TEST(ShakeDetection, GeneratedPulses)
{
    const struct {
        const char* name;
        int body_axis;
        double peak;
        uint16_t type;
        int meta;
    } cases[] = {
        {"pitch, positive", 0, 7.0, QX_GESTURE_PITCH_SHAKE, 0},
        {"pitch, negative", 0, -7.0, QX_GESTURE_PITCH_SHAKE, 1},
        {"roll", 1, 8.0, QX_GESTURE_ROLL_SHAKE, 0},
        {"yaw", 2, -7.0, QX_GESTURE_YAW_SHAKE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_gestures(QX_GESTURE_PITCH_SHAKE | QX_GESTURE_ROLL_SHAKE | QX_GESTURE_YAW_SHAKE);
        qxgen::MotionGenerator gen(quiet_sensors());
        run(gen, pulse(c.body_axis, c.peak, 1.0, 0.12), 2.0,
            [] { EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData()); });
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].type, c.type);
        EXPECT_EQ(g_events[0].kind, 0);
        EXPECT_EQ(g_events[0].num, 1);
        EXPECT_EQ(g_events[0].meta, c.meta);
        // The speed is the peak seen when the pulse opened: above the shake threshold (4 rad/s),
        // not above the true peak.
        EXPECT_GT(g_events[0].speed, 4.0 * 180 / M_PI);
        EXPECT_LE(g_events[0].speed, std::fabs(c.peak) * 180 / M_PI * 1.05);
    }
}

// Speeds and fractions reach the 16-bit event fields as the phone's processor stores them:
// truncated to a saturated 32-bit integer whose low half is kept.
TEST(ShakeDetection, EventFieldsKeepTheLowHalfOfTheSaturatedValue)
{
    const struct {
        float value;
        int16_t stored;
    } cases[] = {
        {401.07f, 401},
        {-3.7f, -3},
        {0.25f * 65536.0f, 16384},
        {0.9765625f * 65536.0f, -1536}, // a fraction of 64000/65536
        {65536.0f + 5.0f, 5},
        {1e10f, -1}, // saturates at 0x7fffffff
        {-1e10f, 0}, // saturates at 0x80000000
        {std::nanf(""), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(gesture_float_to_s16(c.value), c.stored);
    }
}

TEST(ShakeDetection, SlowTurnsAndRestDoNotShake)
{
    for (const Script& s : {qxgen::at_rest(), pulse(0, 2.5, 0.5, 0.4), pulse(2, -3.0, 0.5, 1.0)}) {
        start_gestures(QX_GESTURE_PITCH_SHAKE | QX_GESTURE_ROLL_SHAKE | QX_GESTURE_YAW_SHAKE);
        qxgen::MotionGenerator gen(quiet_sensors());
        run(gen, s, 2.0, [] { EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData()); });
        EXPECT_TRUE(g_events.empty());
    }
}

// Lying flat and turned about the vertical beyond 70 degrees: an image rotation, meta 1 for
// the negative yaw-rotation sense (a positive turn about body Z), meta 0 for the other.
TEST(ImageRotation, TurningFlatDeviceRotatesImage)
{
    for (double rate : {2.0, -2.0}) {
        SCOPED_TRACE(rate);
        start_gestures(QX_GESTURE_YAW_IMAGE_ROTATE);
        qxgen::MotionGenerator gen(quiet_sensors());
        auto script = [rate](double t) {
            Motion m;
            if (t > 1.0 && t < 1.8)
                m.rate = {0, 0, rate};
            return m;
        };
        run(gen, script, 2.5, [] { EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData()); });
        auto rotations = events_of(QX_GESTURE_YAW_IMAGE_ROTATE);
        ASSERT_EQ(rotations.size(), 1u);
        EXPECT_EQ(rotations[0].meta, rate > 0 ? 1 : 0);
    }
}

// Yaw is tracked from where the device points when a fast turn begins: a slow turn of about
// 90 degrees (below 1 rad/s, not tracked) and then a fast one of about 35 degrees stay under the
// 70-degree threshold.
TEST(ImageRotation, TrackingStartsFromTheCurrentHeading)
{
    start_gestures(QX_GESTURE_YAW_IMAGE_ROTATE);
    qxgen::MotionGenerator gen(quiet_sensors());
    auto script = [](double t) {
        Motion m;
        if (t > 0.8 && t < 2.8)
            m.rate = {0, 0, 0.8};
        else if (t > 3.5 && t < 3.8)
            m.rate = {0, 0, 2.0};
        return m;
    };
    run(gen, script, 4.5, [] { EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData()); });
    EXPECT_TRUE(events_of(QX_GESTURE_YAW_IMAGE_ROTATE).empty());
}

int g_packets;
qxerror_t count_packet()
{
    ++g_packets;
    return QX_SUCCESS;
}

// The feeder finds packets again after rubbish, a packet cut short and numbers that jump back.
TEST(Feeder, RecoversFromBadBytes)
{
    fresh_layer(4, QX_STATE_STARTED);
    g_packets = 0;
    ASSERT_EQ(RegisterHighRateProcess(count_packet), 0);
    qxgen::MotionGenerator gen(quiet_sensors());
    auto push = [&](const std::vector<uint8_t>& p) { qxsim_fifo_push(p.data(), p.size()); };
    std::vector<uint8_t> rubbish(70, 0xB2);
    push(rubbish);
    EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData());
    std::vector<uint8_t> cut = gen.next_packet(qxgen::at_rest());
    cut.resize(50);
    push(cut);
    EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData());
    for (int i = 0; i < 12; ++i) {
        push(gen.next_packet(qxgen::at_rest()));
        EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData());
    }
    int good = g_packets;
    EXPECT_GE(good, 8);
    // The same packet number again: the stream is not consecutive there.
    std::vector<uint8_t> p = gen.next_packet(qxgen::at_rest());
    push(p);
    push(p);
    for (int i = 0; i < 8; ++i) {
        push(gen.next_packet(qxgen::at_rest()));
        EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData());
    }
    EXPECT_GT(g_packets, good + 4);
}

// Values at the ends of their ranges go through every gesture path without overflow (the
// sanitizers watch), and gestures work again afterwards.
TEST(Feeder, SaturatedValuesAreSurvived)
{
    start_gestures(31);
    gestureParams.tap_holdoff = 0;
    feed_saturated(60, [] { EXPECT_EQ(QXGestureIntUpdateData(), 0); });
    EXPECT_EQ(QX_SUCCESS, QXResetShake(7));
    qxgen::MotionGenerator gen(quiet_sensors());
    run(gen, qxgen::at_rest(), 2.0, [] { EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData()); });
    g_events.clear();
    run(gen, tap_at({gen.time() + 0.5}, 2, -2.0), 1.0,
        [] { EXPECT_EQ(QX_SUCCESS, QXGestureIntUpdateData()); });
    EXPECT_EQ(events_of(QX_GESTURE_TAP).size(), 1u);
}

TEST(Feeder, FullFifoResetsShakes)
{
    start_gestures(QX_GESTURE_PITCH_SHAKE);
    qxGstrxData.shake_count[1] = 2;
    qxgen::MotionGenerator gen(quiet_sensors());
    while (qxsim_fifo_level() < QXSIM_FIFO_SIZE) {
        auto p = gen.next_packet(qxgen::at_rest());
        qxsim_fifo_push(p.data(), p.size());
    }
    ASSERT_EQ(QXGestureIntUpdateData(), 0);
    EXPECT_EQ(qxGstrxData.shake_count[1], 0);
}

} // namespace

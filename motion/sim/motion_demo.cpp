// A small stand-in for the motion daemon: it loads nothing but libqxr and the simulated driver
// layer, and drives them with generated motion: taps and a shake, a walk, and a turn with a
// drifting gyro, printing what the library reports.
#include "motion_generator.h"
#include "qxlite.h"
#include "qxplatform.h"
#include "qxr_fusion.h"
#include "qxr_gesture.h"
#include "qxr_ped.h"
#include "qxsim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

using qxgen::Motion;

// ZJX_MOTION_TRACE names a file that gets, packet by packet, the walk's step count and the
// turn's headings (CSV) for the tour's plots.
FILE* trace = nullptr;

void on_gesture(qxGstrxEvent* e)
{
    if (e->type == QX_GESTURE_TAP)
        std::printf("  tap: %d in a row, direction %d\n", e->num, e->meta);
    else
        std::printf("  shake type %u: %d shake(s), %d deg/s, direction %d\n", e->type, e->num,
            e->speed, e->meta);
}

// Each packet is pushed and the clock moved on before `feed` runs, so the library sees data and
// time that match. `feed`'s result is ignored, and `sample` is called only while a trace file is
// open.
void run(qxgen::MotionGenerator& gen, const qxgen::Script& s, double seconds, qxerror_t (*feed)(),
    void (*sample)(qxgen::MotionGenerator&) = nullptr)
{
    // The small margin absorbs rounding in the accumulated time, which could otherwise let one
    // extra packet through.
    const double end = gen.time() + seconds - 1e-9;
    while (gen.time() < end) {
        std::vector<uint8_t> p = gen.next_packet(s);
        qxsim_fifo_push(p.data(), p.size());
        // Starts from the 1000 that each scenario sets, so the tick carries on from there: 0.5 s
        // gives 1500.
        qxsim_set_tick(1000 + static_cast<int64_t>(gen.time() * 1000));
        feed();
        if (trace && sample)
            sample(gen);
    }
}

void sample_steps(qxgen::MotionGenerator& gen)
{
    uint32_t steps = 0;
    (void)QXGetNumOfSteps(&steps);
    std::fprintf(trace, "walk,%.3f,%u\n", gen.time(), steps);
}

// Converts from 2.30 fixed point, where 1073741824 is 1.0, and normalises away what rounding
// leaves.
qxgen::Quat fused_quaternion()
{
    int32_t q[4];
    FIFOGetQuaternion(q);
    return qxgen::normalized(
        {q[0] / 1073741824.0, q[1] / 1073741824.0, q[2] / 1073741824.0, q[3] / 1073741824.0});
}

void sample_heading(qxgen::MotionGenerator& gen)
{
    std::fprintf(trace, "turn,%.3f,%.2f,%.2f,%.2f\n", gen.time(), qxgen::yaw_degrees(gen.truth()),
        qxgen::yaw_degrees(fused_quaternion()), qxgen::yaw_degrees(gen.processor_quaternion()));
}

int gestures()
{
    std::printf("gestures (40 packets/s):\n");
    qxsim_reset(QX_STATE_OPENED);
    qxsim_set_tick(1000);
    // The chain stops at the first call that returns nonzero, and the scenario then counts as
    // failed.
    if (QXEnableGesture() || QXSetGestureCallback(on_gesture) || QXSetGestures(QX_GESTURE_TAP | 7)
        || QXSetTapThreshByAxis(7, 250) || QXStateTransition(QX_STATE_STARTED))
        return 1;
    qxgen::SensorModel model;
    model.accel_noise = 0.004;
    model.gyro_noise = 0.05;
    qxgen::MotionGenerator gen(model);
    auto script = [](double t) {
        Motion m;
        // Two 5 ms knocks 150 ms apart, meant to be reported as one double tap.
        if ((t >= 1.0 && t < 1.005) || (t >= 1.15 && t < 1.155))
            m.accel = {0, 0, -2.0}; // a double knock on the back
        if (t >= 2.0 && t < 2.12)
            m.rate = {8.0 * std::sin(M_PI * (t - 2.0) / 0.12), 0, 0}; // a flick about X
        return m;
    };
    run(gen, script, 3.0, QXGestureIntUpdateData);
    return QXDisableGesture();
}

int walk()
{
    std::printf("host pedometer, 20 s of walking at 1.8 steps/s:\n");
    qxsim_reset(QX_STATE_OPENED);
    qxsim_set_tick(1000);
    QXDLGetCfg()->fifo_divider = 6;
    if (QXEnablePedometer() || QXPedometerSetDataRate(6) || QXStateTransition(QX_STATE_STARTED))
        return 1;
    qxgen::SensorModel model;
    model.accel_noise = 0.01;
    qxgen::MotionGenerator gen(model);
    auto script = [](double t) {
        Motion m;
        // Walking lasts from 1 s to 21 s, with a still second at either end; 20 s at 1.8 steps/s
        // makes the 36 steps printed as taken.
        if (t >= 1.0 && t < 21.0) {
            // One full cycle per step. The Z swing leads the Y swing by 0.8 rad, so the two axes
            // do not peak together.
            const double ph = 2 * M_PI * 1.8 * (t - 1.0);
            m.accel = {0, 0.15 * std::sin(ph), 0.2 * std::sin(ph + 0.8)};
        }
        return m;
    };
    run(gen, script, 22.0, QXUpdateData, sample_steps);
    uint32_t steps = 0;
    // Steps stay 0 when the count is not there.
    (void)QXGetNumOfSteps(&steps);
    std::printf("  %u steps counted (36 taken)\n", steps);
    return QXDisablePedometer();
}

int turn()
{
    std::printf("nine-axis fusion, gyro bias 1.5 deg/s about Z, turning 90 degrees:\n");
    qxsim_reset(QX_STATE_OPENED);
    qxsim_set_tick(1000);
    qxxData.calibrated = 1;
    if (QXEnable9axisFusion() || QXStateTransition(QX_STATE_STARTED))
        return 1;
    qxgen::SensorModel model;
    // Left uncorrected, 1.5 deg/s over the 30 s run adds up to 45 degrees, which is the error the
    // fused heading is there to show removed.
    model.gyro_bias = {0, 0, 1.5};
    model.gyro_noise = 0.1;
    model.compass_noise = 0.3;
    qxgen::MotionGenerator gen(model);
    auto script = [](double t) {
        Motion m;
        if (t >= 10 && t < 13)
            m.rate = {0, 0, M_PI / 6};
        return m;
    };
    run(gen, script, 30.0, QXUpdateData, sample_heading);
    const qxgen::Quat fused = fused_quaternion();
    std::printf("  true heading %.1f, fused %.1f, processor alone %.1f degrees\n",
        qxgen::yaw_degrees(gen.truth()), qxgen::yaw_degrees(fused),
        qxgen::yaw_degrees(gen.processor_quaternion()));
    return QXDisable9axisFusion();
}

} // namespace

int main()
{
    // If the variable is unset or the file cannot be opened, `trace` stays null and the demo runs
    // without sampling.
    if (const char* path = std::getenv("ZJX_MOTION_TRACE"))
        trace = std::fopen(path, "w");
    // The bitwise operator is deliberate in effect: unlike ||, it runs all three scenarios even
    // when one has failed.
    int failed = gestures() | walk() | turn();
    if (trace)
        std::fclose(trace);
    std::printf(failed ? "motion demo: a step failed\n" : "motion demo: done\n");
    return failed ? 1 : 0;
}

// Test helpers of the motion library: a fresh simulated processor in a given state, packets
// from the motion generator into the FIFO, and scripts of generated motions.
#ifndef MOTION_TESTS_FIXTURE_H
#define MOTION_TESTS_FIXTURE_H

#include "motion_generator.h"
#include "qxlite.h"
#include "qxplatform.h"
#include "qxsim.h"

#include <cmath>
#include <functional>
#include <vector>

namespace motiontest {

using qxgen::Motion;
using qxgen::Script;
using qxgen::Vec3;

// Fresh layer in the opened state with a fixed tick; the FIFO rate divider as given.
inline void fresh_layer(uint8_t fifo_divider = 4, uint8_t state = QX_STATE_OPENED)
{
    qxsim_reset(state);
    qxsim_set_tick(1000);
    QXDLGetCfg()->fifo_divider = fifo_divider;
}

// Runs a script through the generator for the given time, calling feed() every `every` packets
// (the daemon's FIFO path), and advancing the tick with the packets.
inline void run(qxgen::MotionGenerator& gen, const Script& script, double seconds,
    const std::function<void()>& feed, int every = 1)
{
    int n = 0;
    double end = gen.time() + seconds - 1e-9;
    while (gen.time() < end) {
        std::vector<uint8_t> p = gen.next_packet(script);
        qxsim_fifo_push(p.data(), p.size());
        qxsim_set_tick(1000 + static_cast<int64_t>(gen.time() * 1000));
        if (++n % every == 0)
            feed();
    }
}

// A tap: the device is knocked along one body axis for one sample, at time `at`.
inline Script tap_at(const std::vector<double>& at, int axis, double g)
{
    return [at, axis, g](double t) {
        Motion m;
        for (double a : at)
            if (t >= a && t < a + 0.005) {
                double v[3] = {0, 0, 0};
                v[axis] = g;
                m.accel = {v[0], v[1], v[2]};
            }
        return m;
    };
}

// A rotation pulse about one body axis: a half sine of the given peak rate and duration.
inline Script pulse(int axis, double peak_rad_s, double start, double duration)
{
    return [=](double t) {
        Motion m;
        if (t >= start && t < start + duration) {
            double r = peak_rad_s * std::sin(M_PI * (t - start) / duration);
            double v[3] = {0, 0, 0};
            v[axis] = r;
            m.rate = {v[0], v[1], v[2]};
        }
        return m;
    };
}

// A packet of the default program whose every value is at the end of its range (the most
// positive words, or the most negative ones), numbered `number`.
inline std::vector<uint8_t> saturated_packet(uint16_t number, bool negative)
{
    std::vector<uint8_t> p(QXSIM_PACKET_SIZE, negative ? 0x00 : 0xff);
    p[0] = 0xB2;
    p[1] = 0x6A;
    for (int i = 2; i < QXSIM_OFF_DECODED; i += 4)
        p[i] = negative ? 0x80 : 0x7f;
    for (int i = QXSIM_OFF_DECODED; i < QXSIM_OFF_NUMBER; i += 2)
        p[i] = negative ? 0x80 : 0x7f;
    p[QXSIM_OFF_NUMBER] = static_cast<uint8_t>(number >> 8);
    p[QXSIM_OFF_NUMBER + 1] = static_cast<uint8_t>(number);
    return p;
}

// Feeds saturated packets, three most positive then three most negative and so on, through
// `feed`.
inline void feed_saturated(int packets, const std::function<void()>& feed)
{
    for (int i = 0; i < packets; ++i) {
        std::vector<uint8_t> p = saturated_packet(static_cast<uint16_t>(i), (i / 3) % 2 != 0);
        qxsim_fifo_push(p.data(), p.size());
        feed();
    }
}

} // namespace motiontest

#endif

// Test helpers of the motion library: a fresh simulated processor in a given state, packets
// from the motion generator into the FIFO, and scripts of generated motions.
#ifndef MOTION_TESTS_FIXTURE_H
#define MOTION_TESTS_FIXTURE_H

#include "motion_generator.h"
#include "qxlite.h"
#include "qxplatform.h"
#include "qxsim.h"
#include "zjx/base/byte_order.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>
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

// A packet of the default program carrying only the given six-axis quaternion (2.30) and gyro
// (chip axes, 16.16 dps), numbered `number`; everything else is 0.
inline std::vector<uint8_t> packet_of(const std::array<int32_t, 4>& quat,
    const std::array<int32_t, 3>& gyro = {}, uint16_t number = 0)
{
    std::vector<uint8_t> p(QXSIM_PACKET_SIZE, 0);
    p[0] = 0xB2;
    p[1] = 0x6A;
    for (int i = 0; i < 4; ++i)
        zjx::store_be32(&p[QXSIM_OFF_QUAT + 4 * i], static_cast<uint32_t>(quat[i]));
    for (int i = 0; i < 3; ++i)
        zjx::store_be32(&p[QXSIM_OFF_GYRO + 4 * i], static_cast<uint32_t>(gyro[i]));
    zjx::store_be16(&p[QXSIM_OFF_NUMBER], number);
    return p;
}

// A quaternion (2.30) whose body gravity, (2(xz - wy), 2(yz + wx), 1 - 2(x^2 + y^2)), is the
// given vector in 16.16 once shifted down to 16.16: a unit vector gives a unit quaternion; the
// layer takes the quaternion as it comes, so a shorter vector (one component exactly at a
// threshold, the others 0) is carried too. Each component lands a quarter of a 16.16 unit
// above its value in 2.30, clear of both neighbours.
inline std::array<int32_t, 4> gravity_quaternion(int32_t gx, int32_t gy, int32_t gz)
{
    auto real = [](int32_t v) { return std::min((v * 16384.0 + 4096.0) / 1073741824.0, 1.0); };
    const double a = real(gx), b = real(gy), c = real(gz);
    double w = 0, x = 0, y = 0;
    if (gx == 0 && gy == 0) {
        if (gz >= 65536)
            w = 1; // straight up: the identity
        else
            y = std::sqrt((1 - c) / 2);
    } else {
        w = std::sqrt((a * a + b * b) / (2 * (1 - c)));
        x = b / (2 * w);
        y = -a / (2 * w);
    }
    auto q30 = [](double v) { return static_cast<int32_t>(std::lround(v * 1073741824.0)); };
    return {q30(w), q30(x), q30(y), 0};
}

// Pushes `count` copies of a packet into the FIFO, calling feed() after each (the daemon's FIFO
// path, one packet a call).
inline void feed_packets(
    const std::vector<uint8_t>& packet, int count, const std::function<void()>& feed)
{
    for (int i = 0; i < count; ++i) {
        qxsim_fifo_push(packet.data(), packet.size());
        feed();
    }
}

// A stroke the glyph recogniser records from the cursor output: each (packets, dps) segment
// turns the device about body X at that rate for that many packets, one point a packet, the
// stroke's Y falling by the rate at each point (its X stays 0).
inline void feed_stroke(
    const std::vector<std::pair<int, int>>& segments, const std::function<void()>& feed)
{
    for (const auto& [packets, dps] : segments)
        feed_packets(packet_of({1 << 30, 0, 0, 0}, {dps * 65536, 0, 0}), packets, feed);
}

// A serialised glyph library: the 2-byte length, then per entry the identifier, the piece count
// and the 32 features (direction, radius, X position, Y position), one byte each.
struct LibraryEntry {
    uint16_t id;
    uint8_t pieces;
    std::array<uint8_t, 32> features;
};
inline std::vector<uint8_t> library_bytes(const std::vector<LibraryEntry>& entries)
{
    std::vector<uint8_t> b = {static_cast<uint8_t>((35 * entries.size()) >> 8),
        static_cast<uint8_t>(35 * entries.size())};
    for (const LibraryEntry& e : entries) {
        b.push_back(static_cast<uint8_t>(e.id >> 8));
        b.push_back(static_cast<uint8_t>(e.id));
        b.push_back(e.pieces);
        b.insert(b.end(), e.features.begin(), e.features.end());
    }
    return b;
}

// Glyph strokes as (packets, dps about body X) for feed_stroke. Straight: 200 points along -Y;
// every piece of it, cut into up to four, has direction 0 throughout, X positions 0 and Y
// positions 7 down to 0, and it reverses once, so it is one piece.
inline const std::vector<std::pair<int, int>> kGlyphStraight = {{200, 100}};
// Down and up by 20 points, six times: six reversals over the whole, too many for one piece,
// three in the first half and two in the second, so two pieces.
inline const std::vector<std::pair<int, int>> kGlyphZigzag
    = {{20, 100}, {20, -100}, {20, 100}, {20, -100}, {20, 100}, {20, -100}};

// A library glyph of n pieces for the straight stroke, each piece with direction 0, radius 0 to
// 7, X positions `x` and Y positions 7 down to 0.
inline void add_straight_glyph(std::vector<LibraryEntry>& library, uint16_t id, int n, uint8_t x)
{
    std::array<uint8_t, 32> f{};
    for (int k = 0; k < 8; ++k) {
        f[8 + k] = static_cast<uint8_t>(k);
        f[16 + k] = x;
        f[24 + k] = static_cast<uint8_t>(7 - k);
    }
    for (int j = 0; j < n; ++j)
        library.push_back({id, static_cast<uint8_t>(j == 0 ? n : 0), f});
}

// `count` one-piece entries, identifiers 1000 on, all features 0.
inline std::vector<LibraryEntry> one_piece_entries(int count)
{
    std::vector<LibraryEntry> entries;
    for (int k = 0; k < count; ++k)
        entries.push_back({static_cast<uint16_t>(1000 + k), 1, {}});
    return entries;
}

} // namespace motiontest

#endif

// Orientation detection over generated turns, the processor's orientation thresholds, the
// one-mask interrupt selection and the host-bus accelerometer feed.
#include "gesture_internal.h"
#include "motion_fixture.h"
#include "orient_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

using namespace motiontest;

std::vector<uint16_t> g_codes;
void collect(uint16_t code) { g_codes.push_back(code); }

// Turns the device by `degrees` about a body axis in `seconds`, starting at `start`.
Script turn(int axis, double degrees, double start, double seconds)
{
    return [=](double t) {
        Motion m;
        if (t >= start && t < start + seconds) {
            double r = degrees * M_PI / 180 / seconds;
            double v[3] = {0, 0, 0};
            v[axis] = r;
            m.rate = {v[0], v[1], v[2]};
        }
        return m;
    };
}

void start_orientation(uint16_t mask)
{
    fresh_layer(4);
    g_codes.clear();
    ASSERT_EQ(QXEnableOrientation(), 0);
    ASSERT_EQ(QXSetOrientations(mask), 0);
    ASSERT_EQ(QXSetOrientationCallback(collect), 0);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
}

TEST(Orientation, FacesFollowGeneratedTurns)
{
    start_orientation(63);
    qxgen::MotionGenerator gen(qxgen::SensorModel{});
    auto feed = [] { QXUpdateData(); };
    run(gen, qxgen::at_rest(), 0.5, feed);
    ASSERT_EQ(g_codes, std::vector<uint16_t>{QX_ORIENT_Z_UP});
    // Turned over quickly: straight from face up to face down, with the flip bit.
    run(gen, turn(0, 180, gen.time(), 0.08), 1.0, feed);
    ASSERT_EQ(g_codes.size(), 2u);
    EXPECT_EQ(g_codes[1], QX_ORIENT_Z_DOWN | QX_ORIENT_FLIP);
    // Stood on its edge slowly, then back over to face up through the other edge.
    run(gen, turn(0, -90, gen.time(), 0.5), 1.0, feed);
    ASSERT_EQ(g_codes.size(), 3u);
    EXPECT_EQ(g_codes[2], QX_ORIENT_Y_UP);
    run(gen, turn(0, -90, gen.time(), 0.5), 1.0, feed);
    ASSERT_EQ(g_codes.size(), 4u);
    EXPECT_EQ(g_codes[3], QX_ORIENT_Z_UP);
    int32_t pending = 1;
    ASSERT_EQ(QXGetOrientationState(&pending), 0);
    EXPECT_EQ(pending, 0);
}

TEST(Orientation, MaskedFacesChangeSilently)
{
    start_orientation(QX_ORIENT_Z_DOWN);
    qxgen::MotionGenerator gen(qxgen::SensorModel{});
    auto feed = [] { QXUpdateData(); };
    run(gen, qxgen::at_rest(), 0.5, feed);
    EXPECT_TRUE(g_codes.empty());
    EXPECT_EQ(oParams.current, QX_ORIENT_Z_UP);
    run(gen, turn(1, 180, gen.time(), 0.08), 1.0, feed);
    EXPECT_EQ(g_codes, std::vector<uint16_t>{QX_ORIENT_Z_DOWN}); // the flip bit is not in the mask
}

// A small tilt within the exit margin keeps the face; a brief excursion shorter than the hold
// time does not report either.
TEST(Orientation, SmallTiltsAndShortExcursionsKeepTheFace)
{
    start_orientation(63);
    qxgen::MotionGenerator gen(qxgen::SensorModel{});
    auto feed = [] { QXUpdateData(); };
    run(gen, qxgen::at_rest(), 0.5, feed);
    run(gen, turn(0, 12, gen.time(), 0.3), 1.0, feed);
    auto wobble = [start = gen.time()](double t) {
        Motion m;
        if (t >= start && t < start + 0.035)
            m.rate = {0, 30.0, 0}; // about 60 degrees out and straight back
        else if (t >= start + 0.035 && t < start + 0.07)
            m.rate = {0, -30.0, 0};
        return m;
    };
    run(gen, wobble, 1.0, feed);
    EXPECT_EQ(g_codes, std::vector<uint16_t>{QX_ORIENT_Z_UP});
}

TEST(Orientation, SettingsAndProcessorThresholds)
{
    fresh_layer(4, QX_STATE_CLOSED);
    EXPECT_EQ(QXEnableOrientation(), 8);
    QXStateTransition(QX_STATE_OPENED);
    oParams.callback = collect;
    ASSERT_EQ(QXEnableOrientation(), 0);
    EXPECT_EQ(oParams.callback, nullptr);
    EXPECT_EQ(qxsim_fifo_element_precision(QX_ELEMENT_GRAVITY), 512);
    EXPECT_EQ(QXSetOrientationThreshold(91, 5, 80, 4), 2);
    EXPECT_EQ(QXSetOrientationThreshold(30, -1, 80, 4), 2);
    EXPECT_EQ(QXSetOrientationThreshold(30, 5, 80, 8), 2);
    EXPECT_EQ(QXSetOrientations(64), 2);
    EXPECT_EQ(oParams.entry_cos[2], static_cast<int32_t>(std::cos(M_PI / 6) * 65536));
    EXPECT_EQ(oParams.entry_cos[0], static_cast<int32_t>(std::cos(75 * M_PI / 180) * 65536));

    // Candidate Z- : the processor compares against the negated entry cosine, instruction 217.
    oParams.processor_axis = -1;
    oParams.candidate = QX_ORIENT_Z_DOWN;
    oParams.candidate_axis = 2;
    ASSERT_EQ(QXSetOrientationThreshold(30, 5, 80, 4), 0);
    uint8_t b[4];
    QXDLGetMemoryVXN(50, 2, b);
    EXPECT_EQ(b[0], 113);
    EXPECT_EQ(b[1], 217);
    QXDLGetMemoryVXN(49, 2, b);
    EXPECT_EQ(b[0], 109);
    EXPECT_EQ(b[1], 117);
    QXDLGetMemoryVXN(109, 4, b);
    const uint32_t t = 0u - static_cast<uint32_t>(oParams.entry_cos[2]) * (0x20000000 / 65536);
    EXPECT_EQ(static_cast<uint32_t>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]), t);

    ASSERT_EQ(QXSetOrientationInterrupt(1), 0);
    EXPECT_EQ(qxxData.interrupt_mask & 0x08, 0x08u);
    for (uint16_t key : {52, 53, 54}) {
        QXDLGetMemoryVXN(key, 1, b);
        EXPECT_EQ(b[0], 0xFE);
    }
    ASSERT_EQ(QXDisableOrientation(), 0);
    EXPECT_EQ(oParams.orientations, 0);
}

// New thresholds reach the processor even for the axis whose thresholds it already holds: the
// face up stays Z+, and the processor compares against the new entry cosine at once.
TEST(Orientation, NewThresholdsReachTheProcessorForTheSameAxis)
{
    start_orientation(63);
    qxgen::MotionGenerator gen(qxgen::SensorModel{});
    run(gen, qxgen::at_rest(), 0.5, [] { QXUpdateData(); });
    ASSERT_EQ(oParams.processor_axis, 2);
    auto key109 = [] {
        uint8_t b[4];
        QXDLGetMemoryVXN(109, 4, b);
        return static_cast<uint32_t>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
    };
    const uint32_t unit = 0x20000000 / static_cast<uint32_t>(qxxData.accel_sens);
    EXPECT_EQ(key109(), static_cast<uint32_t>(std::cos(30 * M_PI / 180) * 65536) * unit);
    ASSERT_EQ(QXSetOrientationThreshold(45, 5, 80, 4), 0);
    EXPECT_EQ(key109(), static_cast<uint32_t>(std::cos(45 * M_PI / 180) * 65536) * unit);
    EXPECT_EQ(oParams.processor_axis, 2);
}

// The entry cosine and exit sine of an angle, 16.16, as the thresholds keep them.
int32_t cos16(double degrees)
{
    return static_cast<int32_t>(std::cos(degrees * M_PI / 180) * 65536);
}
int32_t sin16(double degrees)
{
    return static_cast<int32_t>(std::sin(degrees * M_PI / 180) * 65536);
}
constexpr int32_t kOne = 65536;

// Packets whose body gravity is (x, y, z) in 16.16, through the daemon's FIFO path.
void hold_gravity(int32_t x, int32_t y, int32_t z, int packets)
{
    feed_packets(
        packet_of(gravity_quaternion(x, y, z)), packets, [] { ASSERT_EQ(QXUpdateData(), 0); });
    int32_t g[3];
    ASSERT_EQ(FIFOGetGravBody(g), 0);
    ASSERT_EQ(std::vector<int32_t>({g[0] >> 14, g[1] >> 14, g[2] >> 14}),
        std::vector<int32_t>({x, y, z}));
}

uint32_t key32(uint16_t key)
{
    uint8_t b[4];
    EXPECT_EQ(QXDLGetMemoryVXN(key, 4, b), 0);
    return static_cast<uint32_t>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
}

// Entry and exit angles are taken from 0 to 90 degrees inclusive and the axis mask up to 7; the
// hold time has no bound. A refused setting leaves the thresholds as they were: the processor
// still compares against the last accepted ones (the X thresholds, the candidate being no face
// yet: minus the entry cosine, and exit sine + entry cosine of Y - entry cosine of X, which with
// one angle on all axes is the exit sine).
TEST(Orientation, ThresholdRangesIncludeBothEnds)
{
    fresh_layer(4);
    ASSERT_EQ(QXEnableOrientation(), 0);
    const float below0 = std::nextafter(0.0f, -1.0f), above90 = std::nextafter(90.0f, 91.0f);
    const float nan = std::nanf("");
    const struct {
        float entry, exit;
        uint32_t hold, mask;
        qxerror_t status;
    } cases[] = {
        {0, 5, 80, 7, 0},
        {90, 5, 80, 7, 0},
        {below0, 5, 80, 7, 2},
        {above90, 5, 80, 7, 2},
        {91, 5, 80, 7, 2},
        {nan, 5, 80, 7, 2},
        {30, 0, 80, 7, 0},
        {30, 90, 80, 7, 0},
        {45, below0, 80, 7, 2},
        {45, above90, 80, 7, 2},
        {45, nan, 80, 7, 2},
        {60, 10, 0, 7, 0},
        {60, 20, UINT32_MAX, 7, 0},
        {45, 30, 80, 0, 0}, // no axis: nothing changes
        {45, 30, 80, 8, 2},
        {45, 30, 80, UINT32_MAX, 2},
        {20, 40, 80, 7, 0},
    };
    float entry = 75, exit = 5; // the defaults on X and Y
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "entry " << c.entry << ", exit " << c.exit << ", hold "
                                        << c.hold << ", mask " << c.mask);
        EXPECT_EQ(QXSetOrientationThreshold(c.entry, c.exit, c.hold, c.mask), c.status);
        if (c.status == 0 && c.mask == 7) {
            entry = c.entry;
            exit = c.exit;
        }
        const uint32_t unit = 0x20000000 / 65536;
        EXPECT_EQ(key32(109), 0u - static_cast<uint32_t>(cos16(entry)) * unit);
        EXPECT_EQ(key32(70), static_cast<uint32_t>(sin16(exit)) * unit);
    }
    EXPECT_EQ(QXSetOrientations(0), 0);
    EXPECT_EQ(QXSetOrientations(63), 0);
    EXPECT_EQ(QXSetOrientations(64), 2);
}

// A face becomes the candidate when its gravity component exceeds the entry cosine, strictly:
// from Y+, gravity held on Z (entry 30 degrees) or X (entry 75) exactly at the cosine leaves Y+
// the face, one 16.16 unit more turns to that face. At entry 90 any gravity on the axis is
// enough; at entry 0 not even all of it.
TEST(Orientation, EntryCosineIsExceededStrictly)
{
    const int32_t c30 = cos16(30), c75 = cos16(75);
    const struct {
        float z_entry;
        int32_t probe[3];
        uint16_t face;
    } cases[] = {
        {30, {0, 0, c30}, QX_ORIENT_Y_UP},
        {30, {0, 0, c30 + 1}, QX_ORIENT_Z_UP},
        {30, {0, 0, -c30}, QX_ORIENT_Y_UP},
        {30, {0, 0, -c30 - 1}, QX_ORIENT_Z_DOWN},
        {30, {c75, 0, 0}, QX_ORIENT_Y_UP},
        {30, {c75 + 1, 0, 0}, QX_ORIENT_X_UP},
        {30, {-c75 - 1, 0, 0}, QX_ORIENT_X_DOWN},
        {30, {c75 + 100, 0, c30 + 99}, QX_ORIENT_X_UP}, // the larger excess wins
        {30, {c75 + 99, 0, c30 + 100}, QX_ORIENT_Z_UP},
        {90, {0, 0, 1}, QX_ORIENT_Z_UP},
        {0, {0, 0, kOne}, QX_ORIENT_Y_UP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Z entry " << c.z_entry << ", gravity " << c.probe[0]
                                        << " " << c.probe[1] << " " << c.probe[2]);
        start_orientation(63);
        ASSERT_EQ(QXSetOrientationThreshold(c.z_entry, 5, 80, 4), 0);
        hold_gravity(0, kOne, 0, 4);
        ASSERT_EQ(g_codes, std::vector<uint16_t>{QX_ORIENT_Y_UP});
        hold_gravity(c.probe[0], c.probe[1], c.probe[2], 4); // 100 ms, past the hold time
        ASSERT_EQ(g_codes.size(), 2u);
        EXPECT_EQ(g_codes.back(), c.face);
    }
}

// The device keeps its face while gravity on that axis is beyond the reference (the entry
// cosine, negated for a face down), strictly, and each other axis stays below it by more than its
// margin (exit sine + entry cosine of the other axis - entry cosine of the face's axis). Z is set
// to entry 30 / exit 10 and X to entry 70, Y keeps 75, so the two margins differ. One packet
// after the face was held, a change is pending unless the device still holds it.
TEST(Orientation, FaceIsKeptWithinTheReferenceAndBothMarginsStrictly)
{
    const int32_t cz = cos16(30), m1 = sin16(10) + cos16(70) - cz, m2 = sin16(10) + cos16(75) - cz;
    const int32_t gz = 60000;
    const struct {
        int32_t face[3];
        int32_t probe[3];
        int32_t pending;
    } cases[] = {
        {{0, 0, kOne}, {0, 0, cz}, 1},
        {{0, 0, kOne}, {0, 0, cz + 1}, 0},
        {{0, 0, kOne}, {gz + m1, 0, gz}, 1},
        {{0, 0, kOne}, {gz + m1 - 1, 0, gz}, 0},
        {{0, 0, kOne}, {-(gz + m1), 0, gz}, 1},
        {{0, 0, kOne}, {0, gz + m2, gz}, 1},
        {{0, 0, kOne}, {0, gz + m2 - 1, gz}, 0},
        {{0, 0, kOne}, {0, -(gz + m2 - 1), gz}, 0},
        {{0, 0, -kOne}, {0, 0, -cz}, 1},
        {{0, 0, -kOne}, {0, 0, -cz - 1}, 0},
        {{0, 0, -kOne}, {gz + m1 - 1, 0, -gz}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "face " << c.face[2] << ", gravity " << c.probe[0] << " "
                                        << c.probe[1] << " " << c.probe[2]);
        start_orientation(63);
        ASSERT_EQ(QXSetOrientationThreshold(70, 5, 80, 1), 0);
        ASSERT_EQ(QXSetOrientationThreshold(30, 10, 80, 4), 0);
        hold_gravity(c.face[0], c.face[1], c.face[2], 4);
        ASSERT_EQ(g_codes,
            std::vector<uint16_t>{
                static_cast<uint16_t>(c.face[2] > 0 ? QX_ORIENT_Z_UP : QX_ORIENT_Z_DOWN)});
        hold_gravity(c.probe[0], c.probe[1], c.probe[2], 1);
        int32_t pending = -1;
        ASSERT_EQ(QXGetOrientationState(&pending), 0);
        EXPECT_EQ(pending, c.pending);
    }
}

// A new face is reported by the packet at which the time spent in it reaches the hold time
// (packets of 25 ms).
TEST(Orientation, NewFaceIsReportedWhenTheHoldTimeIsReached)
{
    const struct {
        uint32_t hold;
        size_t packet;
    } cases[] = {{0, 1}, {25, 1}, {26, 2}, {75, 3}, {76, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hold " << c.hold << " ms");
        start_orientation(63);
        ASSERT_EQ(QXSetOrientationThreshold(75, 5, c.hold, 2), 0);
        size_t packets = 0;
        while (g_codes.empty() && packets < 10) {
            hold_gravity(0, kOne, 0, 1);
            ++packets;
        }
        EXPECT_EQ(packets, c.packet);
        EXPECT_EQ(g_codes, std::vector<uint16_t>{QX_ORIENT_Y_UP});
    }
}

TEST(Interrupts, OneMaskSetsEverySource)
{
    fresh_layer(4);
    ASSERT_EQ(QXEnableGesture(), 0);
    EXPECT_EQ(QXSetInterrupts(0x80), 2);
    EXPECT_EQ(qxxData.interrupt_mask, 0u);
    ASSERT_EQ(QXSetInterrupts(0x04 | 0x08 | 0x40), 0);
    EXPECT_EQ(qxxData.interrupt_mask, 0x4Cu);
    EXPECT_EQ(QXDLGetCfg()->int_source, QX_INT_DMP);
    ASSERT_EQ(QXSetInterrupts(0), 0);
    EXPECT_EQ(qxxData.interrupt_mask, 0u);
    EXPECT_EQ(QXDLGetCfg()->int_source, QX_INT_NONE);
    QXStateTransition(QX_STATE_CLOSED);
    EXPECT_EQ(QXSetInterrupts(1), QX_ERROR_SM_TRANSITION);
}

TEST(PrimaryBusAccel, FeedsTheProcessorAtMostEvery20ms)
{
    fresh_layer(4);
    qxdl_accel& a = QXDLGetCfg()->accel;
    a.bus = 0;
    a.endian = 1;
    a.read_length = 6;
    const uint8_t regs[6] = {0x34, 0x12, 0xFE, 0xFF, 0x00, 0x80}; // X 0x1234, Y -2, Z -32768
    qxsim_bus_set(a.address, a.reg, regs, 6);
    ASSERT_EQ(QXPrimaryBusAccel(1), 0);
    uint8_t k17[18];
    QXDLGetMemoryVXN(17, 18, k17);
    EXPECT_EQ(k17[0], 0x97);
    EXPECT_EQ(k17[17], 0xFE);
    uint8_t zero = 0;
    QXDLSetMemoryVXN(84, 1, &zero);
    qxsim_set_tick(5000);
    ASSERT_EQ(QXPrimaryBusAccelCallback(), 0);
    uint8_t out[8];
    QXDLGetMemoryVXN(83, 8, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
        (std::vector<uint8_t>{0x12, 0x34, 0xFF, 0xFE, 0x80, 0x00, 0, 1}));
    // 15 ms later: not again.
    const uint32_t reads = qxsim_bus_reads();
    qxsim_set_tick(5015);
    ASSERT_EQ(QXPrimaryBusAccelCallback(), 0);
    EXPECT_EQ(qxsim_bus_reads(), reads);
    // The processor has not taken the last sample: no write, and the next packet tries again.
    uint8_t busy = 1;
    QXDLSetMemoryVXN(84, 1, &busy);
    qxsim_set_tick(5030);
    const uint8_t other[6] = {1, 0, 1, 0, 1, 0};
    qxsim_bus_set(a.address, a.reg, other, 6);
    ASSERT_EQ(QXPrimaryBusAccelCallback(), 0);
    QXDLGetMemoryVXN(83, 8, out);
    EXPECT_EQ(out[0], 0x12);
    QXDLSetMemoryVXN(84, 1, &zero);
    qxsim_set_tick(5035);
    ASSERT_EQ(QXPrimaryBusAccelCallback(), 0);
    QXDLGetMemoryVXN(83, 8, out);
    EXPECT_EQ(out[1], 0x01);
    // Big-endian devices, and descriptors the feed cannot read.
    a.endian = 0;
    qxsim_set_tick(6000);
    ASSERT_EQ(QXPrimaryBusAccelCallback(), 0);
    QXDLGetMemoryVXN(83, 8, out);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x00);
    a.endian = 2;
    qxsim_set_tick(7000);
    EXPECT_EQ(QXPrimaryBusAccelCallback(), 4);
    a.endian = 1;
    a.read_length = 7;
    EXPECT_EQ(QXPrimaryBusAccelCallback(), 13);
    ASSERT_EQ(QXPrimaryBusAccel(0), 0);
    EXPECT_EQ(qxsim_high_rate_count(), 0);
}

} // namespace

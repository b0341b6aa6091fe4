// Image stabilisation: the program load, its parameters in processor units, and the packets it
// sends decoded into angles (bytes built here as the program writes them).
#include "eis_internal.h"
#include "motion_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace motiontest;

// Reads from the start of the key through the wanted word and joins its four bytes, high byte
// first. The buffer holds 16 bytes, so offset may be at most 12. A failed read is reported but
// doesn't stop the test, since the fatal assertions need a void function.
uint32_t key_u32(uint16_t key, int offset = 0)
{
    uint8_t b[16] = {};
    EXPECT_EQ(QXDLGetMemoryVXN(key, static_cast<uint16_t>(offset + 4), b), 0);
    return static_cast<uint32_t>(b[offset]) << 24 | static_cast<uint32_t>(b[offset + 1]) << 16
        | static_cast<uint32_t>(b[offset + 2]) << 8 | b[offset + 3];
}

TEST(ImageStabilisation, OpenLoadsProgramAndDefaults)
{
    fresh_layer(4, QX_STATE_CLOSED);
    ASSERT_EQ(QXDmpEisOpen(), 0);
    const qxdl_cfg* cfg = QXDLGetCfg();
    EXPECT_EQ(QXGetState(), QX_STATE_OPENED);
    EXPECT_EQ(cfg->dmp_start_address, 270);
    EXPECT_EQ(cfg->dmp_loaded_length, 1024);
    EXPECT_EQ(cfg->divider, 7);
    EXPECT_EQ(cfg->full_scale, 250.0f);
    EXPECT_EQ(cfg->clock_source, 3);
    // Roll-off constants: value * pi * 2^31 / 1000 Hz, rounded.
    EXPECT_EQ(key_u32(138), static_cast<uint32_t>(0.05 * M_PI * 2147483648.0 / 1000 + 0.5));
    // About 6746518.85 before rounding, so 6746519; the 0.05 constant above comes to 337326.
    const uint32_t one = static_cast<uint32_t>(1.0 * M_PI * 2147483648.0 / 1000 + 0.5);
    EXPECT_EQ(key_u32(139, 8), one);
    EXPECT_EQ(key_u32(140), one);
    // Clip 2.34375 degrees at 250 dps full scale and 1 kHz: 307200 units, with its mirrors.
    EXPECT_EQ(key_u32(141), 307200u);
    EXPECT_EQ(key_u32(150), 307200u);
    EXPECT_EQ(key_u32(144), static_cast<uint32_t>(-307200));
    EXPECT_EQ(key_u32(147), 307200u);
    // Transition 1000 ms: (32768 / 307200)^(1/1000) in 2.30.
    const uint32_t k = static_cast<uint32_t>(std::pow(32768.0 / 307200, 0.001) * 1073741824.0);
    // A factor of about 0.99776: multiplying by it 1000 times takes 307200 down to 32768, which is
    // 0.25 degrees at 131072 units per degree.
    EXPECT_EQ(key_u32(135, 8), k);
    EXPECT_EQ(key_u32(136), k);
    // 1.0 in 2.30.
    EXPECT_EQ(key_u32(137), 0x40000000u);
    uint8_t axes[3];
    QXDLGetMemoryVXN(130, 3, axes);
    EXPECT_EQ(std::vector<uint8_t>(axes, axes + 3), (std::vector<uint8_t>{8, 16, 24}));
    // Two header bytes and three 4-byte angles, without the packet word.
    EXPECT_EQ(qxEisControl.packet_size, 14u);
}

TEST(ImageStabilisation, SettingsAndStates)
{
    fresh_layer(4, QX_STATE_CLOSED);
    ASSERT_EQ(QXDmpEisOpen(), 0);
    // Thresholds above 180 degrees are accepted but limited: 180 * 131072 = 23592960. A negative
    // threshold is refused with 2.
    ASSERT_EQ(QXEisSetClipThreshold(2, 200.0f), 0);
    EXPECT_EQ(qxEisControl.clip[1], 23592960); // 180 degrees
    EXPECT_EQ(QXEisSetClipThreshold(1, -1.0f), 2);
    EXPECT_EQ(QXEisSetClipThreshold(3, 1.0f), 2);
    EXPECT_EQ(QXEisSetFifoRate(10), 2);
    EXPECT_EQ(QXEisSetRollOff(0.1f, 2), 2);
    EXPECT_EQ(QXEisSetDataMode(4, 1), 2);
    // Zero time stores a factor of 0, while a negative time stores 1.0 in 2.30.
    ASSERT_EQ(QXEisSetTransitionTime(0), 0);
    EXPECT_EQ(key_u32(135), 0u);
    ASSERT_EQ(QXEisSetTransitionTime(-1), 0);
    EXPECT_EQ(key_u32(136, 4), 0x40000000u);
    ASSERT_EQ(QXEisSetInterrupt(1), 0);
    uint8_t b;
    QXDLGetMemoryVXN(133, 1, &b);
    EXPECT_EQ(b, 0xFE);
    ASSERT_EQ(QXDmpEisStart(), 0);
    // Once started, the callback and data mode are locked, but the roll-off can still be changed.
    EXPECT_EQ(QXEisSetCallback(nullptr), QX_ERROR_SM_TRANSITION);
    EXPECT_EQ(QXEisSetDataMode(1, 7), QX_ERROR_SM_TRANSITION);
    EXPECT_EQ(QXEisSetRollOff(0.1f, 0), 0);
    ASSERT_EQ(QXDmpEisStop(), 0);
    int32_t angles[3];
    EXPECT_EQ(QXEisGetArray(angles), QX_ERROR_SM_TRANSITION);
}

// Global because the callback is a plain function with no context argument; a test must clear it
// before collecting.
std::vector<std::vector<int32_t>> g_packets;
void collect(int32_t word, const int32_t angles[3])
{
    g_packets.push_back({word, angles[0], angles[1], angles[2]});
}

// Builds a packet as header, 16-bit word, then the angles, all high byte first. The caller must
// pass just the angles the data mode selects, in axis order.
void push_packet(uint16_t word, const std::vector<int32_t>& angles)
{
    std::vector<uint8_t> p
        = {0xB2, 0x6A, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    for (int32_t a : angles) {
        uint8_t b[4];
        Long32ToBig8(a, b);
        p.insert(p.end(), b, b + 4);
    }
    qxsim_fifo_push(p.data(), p.size());
}

TEST(ImageStabilisation, PacketsBecomeAngles)
{
    fresh_layer(4, QX_STATE_CLOSED);
    ASSERT_EQ(QXDmpEisOpen(), 0);
    // Mask 5 sets bits 0 and 2. Mode and callback must be set before the start, which locks them.
    ASSERT_EQ(QXEisSetDataMode(1, 5), 0); // X and Z
    ASSERT_EQ(QXEisSetFifoRate(0), 0);    // with the packet word
    // 2 header bytes + 2 for the word + 2 angles of 4 bytes.
    EXPECT_EQ(qxEisControl.packet_size, 12u);
    g_packets.clear();
    ASSERT_EQ(QXEisSetCallback(collect), 0);
    ASSERT_EQ(QXDmpEisStart(), 0);
    push_packet(7, {32768, -65536});
    push_packet(8, {-131072, 16384});
    const uint8_t half[5] = {0xB2, 0x6A, 0, 9, 0}; // the next packet is still being written
    qxsim_fifo_push(half, sizeof half);
    ASSERT_EQ(QXEisUpdateData(), 0);
    ASSERT_EQ(g_packets.size(), 2u);
    // The packet word arrives in the upper 16 bits, and the unselected Y axis reads as 0.
    EXPECT_EQ(g_packets[0], (std::vector<int32_t>{7 << 16, 32768, 0, -65536}));
    EXPECT_EQ(g_packets[1], (std::vector<int32_t>{8 << 16, -131072, 0, 16384}));
    uint8_t ready = 0;
    ASSERT_EQ(QXEisDataReady(&ready), 0);
    EXPECT_EQ(ready, 1);
    // The first query cleared the flag, so two decoded packets give one ready report.
    ASSERT_EQ(QXEisDataReady(&ready), 0);
    EXPECT_EQ(ready, 0);
    float deg[3];
    ASSERT_EQ(QXEisGetFloatArray(deg), 0);
    // Values come from the latest packet: -1000 for X and 125 for Z.
    EXPECT_FLOAT_EQ(deg[0], -131072.0f * 250 / 32768);
    EXPECT_FLOAT_EQ(deg[2], 16384.0f * 250 / 32768);
    // Written directly, because the setter refuses a mode change while started; the update then
    // reports 4.
    qxEisControl.data_mode = 2;
    EXPECT_EQ(QXEisUpdateData(), 4);
}

} // namespace

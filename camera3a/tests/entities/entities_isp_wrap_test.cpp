// The ISP entity's previewer wrapper slot against the simulated wrapper device: the whole
// parameter set it writes, read back from the device byte for byte and compared with a set
// laid out here from the wrapper's record (offsets, widths, feature bits), the tables its words
// point to as the driver reads them, the two staging areas in turn, and the refusals.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "entities_camera.h"
#include "hal_ent_isp.h"
#include "sim_fnv1a.h"
#include "zjx/testing/log_capture.h"
#include "zqt_dbg.h"

namespace {

// Where the tables lie in a wrapper staging area: the set, the luma table (508 bytes), the red,
// green and blue gamma tables (1024 words each), the CFA table (576 words).
constexpr size_t kLumaAt = 420, kRedAt = 928, kGreenAt = 5024, kBlueAt = 9120, kCfaAt = 13216;

// Starts as 420 zero bytes, so each byte a test leaves alone, gaps between fields included, must
// also read 0 in the device's copy. The writers store low byte first whatever the host's order:
// u16(402, 1280) puts 0x00 at 402 and 0x05 at 403. The index is not checked, so `at` plus the
// width must stay within 420.
struct expected_set {
    std::array<uint8_t, 420> bytes{};
    void u8(size_t at, uint8_t v) { bytes[at] = v; }
    void u16(size_t at, uint16_t v)
    {
        bytes[at] = uint8_t(v);
        bytes[at + 1] = uint8_t(v >> 8);
    }
    void u32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
};

std::string hex(uint32_t v)
{
    char text[16];
    // Eight digits with leading zeros, because the digest is compared as text with the simulator's
    // recorded line; a shorter form of a small value would not match.
    snprintf(text, sizeof text, "%08x", v);
    return text;
}

// FNV-1a of 32-bit little-endian words.
std::string words_digest(const std::vector<uint32_t>& words)
{
    // The words are split into bytes by shifting, so a negative table entry is hashed in its
    // sign-extended form: -128 becomes 0xFFFFFF80 and goes in as 80 ff ff ff.
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            bytes.push_back(uint8_t(w >> (8 * i)));
    return hex(sim_fnv1a(bytes));
}

// Each test gets a newly created private context, so its first configure call builds in staging
// area 0 and the next in area 1. The expectations name the area by number and depend on that
// order.
class IspWrapper : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The level is a global that the tests OR bits into; it is saved here and put back in
        // TearDown so that one test's bits do not reach the next.
        saved_level_ = halcamisp_level;
        // A copy of the shared operations table: create stores the private context in the copy's
        // head, and `haes_isp_ops` itself stays without one, which the refusal test relies on.
        table_ = haes_isp_ops;
        ASSERT_EQ(0, haes_isp_create(&table_.head, nullptr));
        ASSERT_NE(nullptr, table_.head.priv);
        // The device must be described before its node is opened. `extra_` comes last, so a
        // derived fixture can add lines as long as it sets them before this runs.
        camera_.describe(std::string("device ") + entities_camera::kIsp
            + "\ncard omap3/prev-resz//\nresizer prv2rsz\nprevwrap\n" + extra_);
        fd_ = camera_.open_node(entities_camera::kIsp);
        ASSERT_GE(fd_, 0);
        camera_.take_requests();
    }
    void TearDown() override
    {
        haes_isp_destroy(&table_.head);
        halcamisp_level = saved_level_;
    }

    // The slot as the HAL's table holds it.
    int configure(hat_prev_config* prev)
    {
        return table_.prevwrapper_config(&table_.head, fd_, prev);
    }

    // The set the device holds now, read back with the wrapper's own request.
    std::array<uint8_t, 420> device_set()
    {
        // A failed read is only an EXPECT here, since ASSERT cannot be used in a function that
        // returns a value; the zeroed array is then returned and the comparison in the test goes
        // on.
        std::array<uint8_t, 420> got{};
        EXPECT_EQ(0, ioctl(fd_, PREV_GET_PARAM, got.data()));
        return got;
    }

    // The one set the device received since the last call, as the simulator recorded it.
    std::string sent()
    {
        // Taking the lines also removes them, so each configure call needs its own sent() before
        // the next one, or the count would be 2. With no line an empty string is returned, and the
        // caller's field check fails instead of indexing an empty vector.
        auto lines = camera_.take_requests("PREV_SET_PARAM");
        EXPECT_EQ(1u, lines.size());
        return lines.empty() ? std::string() : lines[0];
    }

    // The set holds addresses in 32-bit words, so the sum of area start and table offset is cut to
    // its low 32 bits. The area's address comes from the private context, so this works only
    // between create and destroy.
    uint32_t table_word(int area, size_t at)
    {
        auto* ctx = static_cast<hatp_isp_ctx*>(table_.head.priv);
        return uint32_t(reinterpret_cast<uintptr_t>(ctx->wrap_stage[area]) + at);
    }

    // An empty set of staging area `area`: every table word points at that area's table.
    expected_set empty_set(int area)
    {
        // "Empty" does not mean all zero: a block that is not updated keeps its table word
        // pointing into the staging area, while a block updated with enable 0 gets a zero word.
        expected_set e;
        e.u32(16, table_word(area, kCfaAt));
        e.u32(24, table_word(area, kLumaAt));
        e.u32(308, table_word(area, kRedAt));
        e.u32(312, table_word(area, kGreenAt));
        e.u32(316, table_word(area, kBlueAt));
        return e;
    }

    std::string extra_;
    entities_camera camera_;
    hat_iface_isp table_;
    int fd_ = -1;
    uint32_t saved_level_ = 0;
};

// Every block on, with values that tell the fields apart.
void fill_everything(hat_prev_config& prev)
{
    memset(&prev, 0, sizeof prev);
    prev.inalaw.update = prev.inalaw.enable = 1;
    prev.lenh.update = prev.lenh.enable = 1;
    // The product wraps at 256, so the bytes run 1, 4, 7 and so on, with entry 85 (256) stored as
    // 0. Neighbouring bytes differ, so a shifted copy changes the digest.
    for (size_t i = 0; i < sizeof prev.lenh.table; i++)
        prev.lenh.table[i] = uint8_t(i * 3 + 1);
    prev.hmed.update = prev.hmed.enable = 1;
    prev.hmed.odddist = 2, prev.hmed.evendist = 4, prev.hmed.thres = 9;
    prev.cfa.update = prev.cfa.enable = 1;
    prev.cfa.format = 3; // the wrapper has one format: it sends 0
    prev.cfa.vthr = 0x21, prev.cfa.hthr = 0x22;
    // Runs through the whole int8_t range from -128 to 127 and starts over at 256, so the copy
    // into 32-bit words has to extend the sign.
    for (int i = 0; i < 576; i++)
        prev.cfa.coef[i] = int8_t(i % 256 - 128);
    prev.csup.update = prev.csup.enable = 1;
    prev.csup.gain = 0x31, prev.csup.thres = 0x32, prev.csup.hpf = 1;
    prev.wbal.update = 1;
    // 0x1234 is 4660 in the recorded line. The four coefficients differ because the set stores
    // them in reverse order, 40 first.
    prev.wbal.dgain = 0x1234;
    prev.wbal.coef[0] = 10, prev.wbal.coef[1] = 20, prev.wbal.coef[2] = 30, prev.wbal.coef[3] = 40;
    prev.blkadj.update = 1;
    prev.blkadj.red = 5, prev.blkadj.green = 6, prev.blkadj.blue = 7;
    prev.rgb2rgb.update = 1;
    prev.csc.update = 1;
    // The csc entries are -1 to -9, all different, so exchanged rows and columns would show. The
    // rgb2rgb entries fall from 256 to -144 and cover both signs; the offsets are -1, 0, 1 and 0,
    // 128, 256.
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            prev.rgb2rgb.matrix[r][c] = int16_t(256 - 100 * (r + c));
            prev.csc.matrix[r][c] = int16_t(-(r * 3 + c) - 1);
        }
        prev.rgb2rgb.offset[r] = int16_t(r - 1);
        prev.csc.offset[r] = int16_t(128 * r);
    }
    prev.dcor.update = prev.dcor.enable = 1;
    prev.dcor.couplet_mode = 3;
    for (int i = 0; i < 4; i++)
        prev.dcor.detect_correct[i][0] = uint16_t(0x100 + i),
        prev.dcor.detect_correct[i][1] = uint16_t(0xA00 + i);
    prev.nf.update = prev.nf.enable = 1;
    prev.nf.spread = 3;
    for (int i = 0; i < 32; i++)
        prev.nf.thres[i] = uint16_t(1000 + i), prev.nf.str[i] = uint16_t(0x8000 + i);
    prev.gtable.update = prev.gtable.enable = 1;
    // Three different shapes, so exchanged colour tables give different digests: red rises by one
    // every four entries, green falls the same way, and blue wraps to 0 every 256 entries.
    for (int i = 0; i < 1024; i++)
        prev.gtable.red[i] = uint8_t(i / 4), prev.gtable.green[i] = uint8_t(255 - i / 4),
        prev.gtable.blue[i] = uint8_t(i);
    prev.cntbrt.update = 1;
    prev.cntbrt.contrast = 0x41, prev.cntbrt.brightness = 0x42;
    prev.lsc.update = prev.lsc.enable = 1;
    prev.lsc.shift = 0x1234;
    prev.ave.update = 1;
    prev.ave.count = 2;
    prev.darksub.update = prev.darksub.enable = 1;
    prev.darksub.address = 0x80001000, prev.darksub.offset = 2560;
    prev.ycpos.update = 1;
    prev.ycpos.order = 3;
    prev.mem2mem.update = prev.mem2mem.size_update = 1;
    prev.mem2mem.hstart = 0x10, prev.mem2mem.vstart = 0x20, prev.mem2mem.hsize = 640,
    prev.mem2mem.vsize = 480;
    prev.mem2mem.pixel_size = 2, prev.mem2mem.in_pitch = 1280, prev.mem2mem.out_pitch = 1312;
}

// ORs the update flags that fill_everything sets, so a single one left behind makes the result
// false. The enable flags are not looked at; they stay as the caller set them.
bool nothing_pending(const hat_prev_config& p)
{
    return (p.ave.update | p.inalaw.update | p.darksub.update | p.lsc.update | p.hmed.update
               | p.nf.update | p.dcor.update | p.wbal.update | p.cfa.update | p.blkadj.update
               | p.rgb2rgb.update | p.gtable.update | p.csc.update | p.lenh.update | p.csup.update
               | p.cntbrt.update | p.ycpos.update | p.mem2mem.update | p.mem2mem.size_update)
        == 0;
}

TEST_F(IspWrapper, ARecordWithNothingUpdatedSendsAnEmptySet)
{
    hat_prev_config prev;
    memset(&prev, 0, sizeof prev);
    ASSERT_EQ(0, configure(&prev));
    std::string line = sent();
    EXPECT_EQ(empty_set(0).bytes, device_set());
    // The table words are not zero even in an empty set, so the simulator follows them and digests
    // 1024 words per colour. In a new context those words are all 0.
    const std::string zero_gamma = words_digest(std::vector<uint32_t>(1024, 0));
    EXPECT_TRUE(has_fields(line,
        {"features=0x0", "order=0", "ave=0",
            "gamma=" + zero_gamma + "," + zero_gamma + "," + zero_gamma}))
        << line;
}

TEST_F(IspWrapper, EveryBlockLandsInItsPlaceOfTheSet)
{
    hat_prev_config prev;
    fill_everything(prev);
    halcamisp_level |= 0x400;
    zjx::testing::LogCapture log;
    ASSERT_EQ(0, configure(&prev));
    std::string line = sent();
    EXPECT_TRUE(nothing_pending(prev));

    expected_set e = empty_set(0);
    // The eight bits add up to 0xBDC. Inverse A-law is enabled too but adds none: it is still on
    // in the second call below, where the feature word is 0.
    e.u16(0, 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200 | 0x800);
    e.u32(4, 3);                    // CrYCbY
    e.u8(12, 0x21), e.u8(13, 0x22); // CFA format 0, gradients
    e.u8(20, 0x31), e.u8(21, 0x32), e.u8(22, 1);
    e.u8(28, 3);
    // The 16-bit thresholds and strengths are widened to 32-bit words. The thresholds fill 32 to
    // 159 and the strengths 160 to 287; 0x8000 must arrive as 0x00008000, without sign extension.
    for (int i = 0; i < 32; i++)
        e.u32(32 + 4 * size_t(i), 1000u + uint32_t(i)),
            e.u32(160 + 4 * size_t(i), 0x8000u + uint32_t(i));
    e.u8(288, 3);
    // Each pair becomes one word with the second value in the upper half: for i = 1, 0xA01 and
    // 0x101 give 0x0A010101.
    for (int i = 0; i < 4; i++)
        e.u32(292 + 4 * size_t(i), (0xA00u + uint32_t(i)) << 16 | (0x100u + uint32_t(i)));
    e.u16(320, 0x1234);
    e.u8(322, 40), e.u8(323, 30), e.u8(324, 20), e.u8(325, 10);
    e.u8(326, 5), e.u8(327, 6), e.u8(328, 7);
    // Both matrices are stored row by row in 16-bit entries, each followed by its three offsets.
    // For r = 1, c = 2 the rgb2rgb entry is at 330 + 10 = 340 and holds 256 - 300 = -44, or
    // 0xFFD4.
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            e.u16(330 + 2 * size_t(3 * r + c), uint16_t(256 - 100 * (r + c)));
            e.u16(354 + 2 * size_t(3 * r + c), uint16_t(-(r * 3 + c) - 1));
        }
        e.u16(348 + 2 * size_t(r), uint16_t(r - 1));
        e.u16(372 + 2 * size_t(r), uint16_t(128 * r));
    }
    e.u8(378, 2), e.u8(379, 4), e.u8(380, 9);
    e.u32(384, 0x10), e.u32(388, 0x20), e.u32(392, 640), e.u32(396, 480);
    e.u8(400, 2), e.u16(402, 1280), e.u16(404, 1312);
    e.u32(408, 0x80001000), e.u32(412, 2560);
    // The shading shift has one byte in the set, so only the low byte of 0x1234 is sent: 0x34,
    // shown as lsc=52 in the recorded line.
    e.u8(416, 0x34), e.u8(417, 2), e.u8(418, 0x41), e.u8(419, 0x42);
    EXPECT_EQ(e.bytes, device_set());

    // The tables as the driver reads them through the set's words.
    std::vector<uint32_t> cfa, red, green, blue;
    for (int i = 0; i < 576; i++)
        cfa.push_back(uint32_t(int32_t(i % 256 - 128)));
    for (int i = 0; i < 1024; i++)
        red.push_back(uint32_t(i / 4)), green.push_back(uint32_t(255 - i / 4)),
            blue.push_back(uint32_t(i & 0xFF));
    // The luma table stays a table of bytes, so it is hashed directly and not through
    // words_digest, which would widen each entry to four bytes.
    const std::string luma = hex(sim_fnv1a(std::span<const uint8_t>(prev.lenh.table, 508)));
    EXPECT_TRUE(has_fields(line,
        {"cfa=0,33,34," + words_digest(cfa), "luma=" + luma,
            "gamma=" + words_digest(red) + "," + words_digest(green) + "," + words_digest(blue),
            "wbal=4660,40,30,20,10", "dcor=3,0xa000100,0xa010101,0xa020102,0xa030103",
            "window=16,32,640,480", "pitch=1280,1312", "lsc=52"}))
        << line;
    EXPECT_TRUE(log.contains("   Pixel format: CrYCbY"));
    EXPECT_TRUE(log.contains("  Horizontal:  start = 0x00000010,  size =    640"));
    EXPECT_TRUE(log.contains("  Vertical:    start = 0x00000020,  size =    480"));
    EXPECT_TRUE(log.contains("  Pitch:       In =  1280,  Out =  1312"));
    EXPECT_TRUE(log.contains("  Pixel size:       2"));

    // The next call builds in the other staging area, from zero: the blocks switched off clear
    // their features and table words, out-of-range codes become 0, and what is not updated
    // this time is not in the set.
    fill_everything(prev);
    // These blocks keep update at 1 with enable at 0, so the call acts on them and switches them
    // off. The blocks whose update is cleared further down are skipped instead.
    prev.lenh.enable = prev.cfa.enable = prev.gtable.enable = prev.csup.enable = 0;
    prev.hmed.enable = prev.dcor.enable = prev.nf.enable = prev.lsc.enable = 0;
    prev.darksub.enable = 0;
    prev.ave.count = 5;
    prev.ycpos.order = 7;
    // `mem2mem.update` is still 1, yet window, pixel size and pitches all stay 0 in the set: those
    // fields are written only with `size_update`.
    prev.mem2mem.size_update = 0;
    prev.wbal.update = prev.blkadj.update = prev.rgb2rgb.update = prev.csc.update = 0;
    prev.cntbrt.update = 0;
    ASSERT_EQ(0, configure(&prev));
    line = sent();
    EXPECT_TRUE(nothing_pending(prev));
    expected_set off = empty_set(1);
    // Clearing the five table words leaves 420 zero bytes, so the device must hold nothing from
    // the first call.
    off.u32(16, 0), off.u32(24, 0), off.u32(308, 0), off.u32(312, 0), off.u32(316, 0);
    EXPECT_EQ(off.bytes, device_set());
    EXPECT_TRUE(log.contains("   Pixel format: YCrYCb by default"));

    // Back on the first area with nothing updated: its tables still hold the first call's.
    ASSERT_EQ(0, configure(&prev));
    // Only the set is rebuilt from zero, not the tables behind it. The CFA format and gradients,
    // which lie in the set, read 0,0,0, while the digests still match the first call's tables.
    line = sent();
    EXPECT_EQ(empty_set(0).bytes, device_set());
    EXPECT_TRUE(has_fields(line,
        {"features=0x0", "cfa=0,0,0," + words_digest(cfa), "luma=" + luma,
            "gamma=" + words_digest(red) + "," + words_digest(green) + "," + words_digest(blue)}))
        << line;
}

// Both blocks are enabled, yet the set must equal an empty one: no feature bit and no shift of 7
// at byte 416. Their update flags are cleared all the same, so the caller does not see them as
// pending.
TEST_F(IspWrapper, InverseALawIsConsumedAndLensShadingCanBeMaskedOff)
{
    hat_prev_config prev;
    memset(&prev, 0, sizeof prev);
    prev.inalaw.update = prev.inalaw.enable = 1;
    prev.lsc.update = prev.lsc.enable = 1;
    prev.lsc.shift = 7;
    halcamisp_level |= 0x8000000;
    ASSERT_EQ(0, configure(&prev));
    sent();
    EXPECT_EQ(empty_set(0).bytes, device_set());
    EXPECT_EQ(0, prev.inalaw.update | prev.lsc.update);
}

TEST_F(IspWrapper, MissingPiecesAreRefusedAndNothingIsConsumed)
{
    hat_prev_config prev;
    fill_everything(prev);
    // Both levels are on before the calls because the test reads the messages that go with the
    // refusals.
    halcamisp_level |= ZQT_DBG_FATAL | ZQT_DBG_ERR;
    zjx::testing::LogCapture log;
    EXPECT_EQ(-1, haes_isp_prevwrapper_config(nullptr, fd_, &prev));
    EXPECT_TRUE(log.contains("Invalid handle"));
    EXPECT_EQ(-1, configure(nullptr));
    hat_iface_isp bare = haes_isp_ops; // never created: no private context
    EXPECT_EQ(-1, bare.prevwrapper_config(&bare.head, fd_, &prev));
    EXPECT_TRUE(log.contains("Invalid arguments!"));
    // The prefix covers reads as well as writes of the parameter set: the arguments are checked
    // before the device is asked for anything.
    EXPECT_TRUE(camera_.take_requests("PREV_").empty());
    // The AND is 1 only if all three flags are still set, so the caller can pass the same record
    // again once the arguments are right.
    EXPECT_EQ(1, prev.lenh.update & prev.gtable.update & prev.mem2mem.size_update);
}

class IspWrapperRefusing : public IspWrapper {
protected:
    void SetUp() override
    {
        // Must be set before the base SetUp, which puts `extra_` into the device description.
        extra_ = "fail PREV_SET_PARAM EIO\n";
        IspWrapper::SetUp();
    }
};

// The update flags are cleared even though the driver refused the set. A caller that wants to try
// again has to set them anew, because the same record would now count as nothing updated.
TEST_F(IspWrapperRefusing, ARefusedSetIsReportedWithTheBlocksConsumed)
{
    hat_prev_config prev;
    fill_everything(prev);
    halcamisp_level |= ZQT_DBG_ERR;
    zjx::testing::LogCapture log;
    EXPECT_LT(configure(&prev), 0);
    EXPECT_TRUE(log.contains("haes_isp_prevwrapper_config: ERROR - PREV_GET/SET_PARAM failed - "
        + std::string(strerror(EIO))));
    EXPECT_TRUE(nothing_pending(prev));
    EXPECT_EQ(1u, camera_.take_requests("PREV_SET_PARAM refused").size());
}

} // namespace

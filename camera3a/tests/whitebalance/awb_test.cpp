// White balance below the manager: the tuning record through the DTP server in both byte
// orders and the records it refuses, statistics preparation from H3A groups, the estimation
// core's shared steps and modes, and the module's frame protocol.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "auto_white_balance.h"
#include "awb_adapt.h"
#include "awb_core.h"
#include "awb_dtp.h"
#include "dtp_author.h"
#include "ts_dtp.h"
#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

extern uint32_t fwawbfw_level;

namespace {

// DTP text of one AWB record holding `values` (1201 values unless shortened).
std::string awb_text(const std::vector<uint16_t>& values, const char* order = "le", int id = 1)
{
    std::string t = std::string("file order=") + order + " tuning=1\nrecord alg=AWB id="
        + std::to_string(id) + " mode=ALL key1=2 key2=0 version=1\n";
    for (size_t i = 0; i < values.size(); ++i)
        t += "  u16 " + std::to_string(values[i]) + "\n";
    return t + "end\n";
}

std::vector<uint16_t> default_values()
{
    std::vector<uint16_t> v(AWB_DTP_VALUES);
    awb_dtp_to_values(awb_dtp_defaults(), v.data());
    return v;
}

struct List {
    ts_dtp* list = nullptr;
    explicit List(const std::string& text)
    {
        std::vector<uint8_t> image;
        std::string error;
        EXPECT_TRUE(dtp_author_compile(text, &image, &error)) << error;
        EXPECT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    }
    ~List() { (void)ts_dtp_free(list); }
};

bool same(const awb_dtp_data& a, const awb_dtp_data& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

TEST(AwbTuning, RecordReadInBothByteOrdersWithPairsSplit)
{
    std::vector<uint16_t> v = default_values();
    v[1] = uint16_t(-7); // Cr[0]
    v[2] = 33;           // Cb[0]
    v[3] = 12;           // Cr[1]
    v[1200] = 75;        // unsat_pix_pax_percents
    for (const char* order : {"le", "be"}) {
        List l(awb_text(v, order));
        auto* d = new awb_dtp_data{};
        EXPECT_EQ(awb_dtp_lookup(d, l.list), 0) << order;
        EXPECT_EQ(d->wb_tuning_data.Cr[0], -7);
        EXPECT_EQ(d->wb_tuning_data.Cb[0], 33);
        EXPECT_EQ(d->wb_tuning_data.Cr[1], 12);
        EXPECT_EQ(d->dtp_h3a_pattern.unsat_pix_pax_percents, 75);
        EXPECT_EQ(d->manufactory_settings.field_4, AWB_CHECK_WORD);
        delete d;
    }
}

TEST(AwbTuning, UnusableRecordsGiveTheDefaults)
{
    struct Case {
        const char* what;
        std::vector<uint16_t> values;
        int id;
    };
    std::vector<uint16_t> many_points = default_values();
    many_points[0] = 51;
    std::vector<uint16_t> bad_pattern = default_values();
    bad_pattern[1196] = 4; // red index outside the four gain slots
    std::vector<uint16_t> repeated = default_values();
    repeated[1196] = 0; // red on the first green's word
    std::vector<uint16_t> shorter = default_values();
    shorter.resize(1200);
    const Case cases[] = {
        {"another id", default_values(), 2},
        {"more than 50 locus points", many_points, 1},
        {"pattern index 4", bad_pattern, 1},
        {"repeated pattern index", repeated, 1},
        {"record one value short", shorter, 1},
    };
    for (const Case& c : cases) {
        List l(awb_text(c.values, "le", c.id));
        auto* d = new awb_dtp_data{};
        memset(d, 0x5A, sizeof(*d));
        EXPECT_EQ(awb_dtp_lookup(d, l.list), -1) << c.what;
        EXPECT_TRUE(same(*d, awb_dtp_defaults())) << c.what;
        delete d;
    }
    awb_dtp_data d{};
    EXPECT_EQ(awb_dtp_lookup(&d, nullptr), -1);
    EXPECT_EQ(d.wb_tuning_data.points, 0); // nothing copied
}

TEST(AwbTuning, DefaultsHoldTheDocumentedValues)
{
    const awb_dtp_data& d = awb_dtp_defaults();
    EXPECT_EQ(d.wb_tuning_data.Cr[19], 96);
    EXPECT_EQ(d.wb_tuning_data.Cb[19], -108);
    EXPECT_EQ(d.wb_tuning_data.radius[19][2], 0);
    EXPECT_EQ(d.gains[13].wb_gains_1, 500);
    EXPECT_EQ(d.ccms[8][7], -194);
    EXPECT_EQ(d.awb_modes_tuning[5].ccms[8], 547);
    EXPECT_EQ(d.flash_tuning[0].Cb[19], -108);
    EXPECT_EQ(d.manufactory_settings.field_3[5], 100);
    std::vector<uint16_t> v = default_values();
    EXPECT_EQ(v[1200], 90);
    EXPECT_EQ(v[1195], 8); // alg_flags
}

// One H3A buffer of `n` paxels, every paxel block holding `words` and count `count`.
std::vector<uint8_t> h3a_buffer(uint32_t n, const uint16_t (&words)[8], uint16_t count)
{
    uint32_t groups = (n + 7) / 8;
    std::vector<uint8_t> b(groups * 144, 0);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* g = b.data() + 144 * (i / 8);
        for (int w = 0; w < 8; ++w)
            zjx::store_le16(g + 16 * (i % 8) + 2 * w, words[w]);
        zjx::store_le16(g + 128 + 2 * (i % 8), count);
    }
    return b;
}

data_prepare_in prep(const std::vector<uint8_t>& b, uint32_t h, uint32_t v)
{
    uint32_t n = h * v;
    return {
        b.data(), b.data() + (n / 8) * 144, nullptr, h, v, 1000, uint32_t(b.size()), 2, 1, 0, 3};
}

TEST(AwbPrepare, ColoursAndValidityFromGroups)
{
    const uint16_t words[8] = {100, 200, 300, 400, 0, 0, 0, 0};
    std::vector<awb_rgb_paxel> out(AWB_MAX_PAXELS);
    data_prepare_out o{0, out.data()};
    for (uint32_t n : {16u, 13u}) {
        std::vector<uint8_t> b = h3a_buffer(n, words, 900);
        // The last paxel's count decides its validity: 899 is below 90 % of 1000.
        zjx::store_le16(b.data() + 144 * ((n - 1) / 8) + 128 + 2 * ((n - 1) % 8), 899);
        data_prepare_in in = prep(b, n, 1);
        ASSERT_EQ(ipipehal_awb_data_prepare_zqt2(&in, &o, 90, 1000), 0) << n;
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].R, 50) << i;
            EXPECT_EQ(out[i].G, 62) << i; // (100 + 400) / 2 >> 2
            EXPECT_EQ(out[i].B, 75) << i;
            EXPECT_EQ(out[i].valid, i + 1 < n ? 1 : 0) << n << " " << i;
        }
    }
    const uint16_t bright[8] = {65535, 0, 0, 65535, 0, 0, 0, 0};
    std::vector<uint8_t> b = h3a_buffer(8, bright, 0);
    data_prepare_in in = prep(b, 8, 1);
    ASSERT_EQ(ipipehal_awb_data_prepare_zqt2(&in, &o, 90, 0), 0);
    EXPECT_EQ(out[0].G, 16383);
    EXPECT_EQ(out[0].valid, 1); // no pixels per paxel: threshold 0
}

TEST(AwbPrepare, RefusesWhatWouldOverrun)
{
    const uint16_t words[8] = {};
    std::vector<awb_rgb_paxel> out(AWB_MAX_PAXELS);
    data_prepare_out o{0, out.data()};
    std::vector<uint8_t> b = h3a_buffer(13, words, 0);
    data_prepare_in in = prep(b, 13, 1);
    in.buffer_size = 144 + 100; // the partial group's counts lie beyond
    EXPECT_EQ(ipipehal_awb_data_prepare_zqt2(&in, &o, 90, 1000), 1);
    std::vector<uint8_t> big(4609 / 8 * 144 + 144);
    in = prep(big, 4609, 1);
    EXPECT_EQ(ipipehal_awb_data_prepare_zqt2(&in, &o, 90, 1000), 1);
    EXPECT_EQ(ipipehal_awb_data_prepare_zqt2(nullptr, &o, 90, 1000), 1);
}

TEST(AwbShared, ClassifyNearestAndTemperature)
{
    auto* t = new awb_dtp_data(awb_dtp_defaults());
    uint16_t cls = 9, near = 77;
    // Point 0 at (-56, 39): squared distance 196 is on the outer radius, 197 outside it.
    // Point 1 (-48, 31) is then nearer than its own inner radius? 8^2+(31-39+14)^2 no:
    awb_classify_point(-56, 25, t, &cls, &near); // d0 = 196, d1 = 64 + 36 = 100 -> class 1
    EXPECT_EQ(cls, 1);
    EXPECT_EQ(near, 1);
    t->wb_tuning_data.points = 1;
    awb_classify_point(-56, 25, t, &cls, &near); // only point 0, exactly on radius 196
    EXPECT_EQ(cls, 2);
    EXPECT_EQ(near, 0);
    near = 77;
    awb_classify_point(-56, 24, t, &cls, &near); // 225 > 196
    EXPECT_EQ(cls, 4);
    EXPECT_EQ(near, 77);
    // Equal distances: the later point wins.
    t->wb_tuning_data.points = 2;
    uint16_t idx = 0;
    EXPECT_EQ(awb_nearest_point(-52, 35, t, &idx), 32);
    EXPECT_EQ(idx, 1);

    // Halfway between segments 6 and 7: the hotter one; segment 0 leaves the matrix alone.
    awb_temperature r{300, 256, 282, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
    awb_gains_to_kelvins(t, &r);
    EXPECT_EQ(r.kelvins, 5500);
    EXPECT_EQ(r.ccm[0], t->ccms[6][0]);
    awb_temperature hot{370, 256, 223, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
    awb_gains_to_kelvins(t, &hot);
    EXPECT_EQ(hot.kelvins, 8500);
    EXPECT_EQ(hot.ccm[0], 1);
    delete t;
}

// A core on the default tuning, run on a frame of identical paxels.
struct Core {
    awb_dtp_data tuning = awb_dtp_defaults();
    awb_core_config cfg{{550, 603, 493}, 0, 0, 13, 0, 36, 128, 255, 0};
    awb_alg_instance* inst = nullptr;
    std::vector<awb_rgb_paxel> res = std::vector<awb_rgb_paxel>(AWB_MAX_PAXELS);
    std::vector<awb_rgb_paxel> buff = std::vector<awb_rgb_paxel>(AWB_MAX_PAXELS);
    zqt_awb_input in{};
    zqt_awb_output out{};
    Core()
    {
        EXPECT_EQ(awb_alg_create(
                      &inst, [](uint32_t s) { return calloc(1, s); }, &tuning, &cfg),
            0u);
        EXPECT_EQ(control(), 0u);
        in = {res.data(), buff.data(), {16, 16}, 100, 0, 20, 0, 0, 0, nullptr};
    }
    ~Core() { awb_alg_delete(inst, free); }
    uint32_t control() { return awb_alg_control(inst, &cfg); }
    // Paxel sums of a gray surface under light that the gains g (8.8) make neutral.
    void gray(uint32_t gain_r, uint32_t gain_b, uint32_t level = 150)
    {
        uint32_t d = in.data_count;
        for (auto& p : res)
            p = {uint16_t(level * 256 / gain_r * d), uint16_t(level * d),
                uint16_t(level * 256 / gain_b * d), 1};
    }
};

TEST(AwbCore, ArgumentsAndTuningRefused)
{
    Core c;
    c.gray(308, 271);
    c.out.kelvins = 1234;
    c.in.data_count = 0;
    EXPECT_EQ(awb_alg_process(c.inst, &c.in, &c.out), 4u);
    EXPECT_EQ(c.out.kelvins, 1234);
    c.in.data_count = 100;
    c.tuning.manufactory_settings.field_4 = 4661;
    c.in.awb_call_type = 1;
    EXPECT_EQ(awb_alg_process(c.inst, &c.in, &c.out), 3u);
    EXPECT_EQ(c.out.kelvins, 1234);
    c.tuning.manufactory_settings.field_4 = AWB_CHECK_WORD;
    c.in.rgbs_count[0] = 37;
    c.in.rgbs_count[1] = 128; // more paxels than the instance holds
    EXPECT_EQ(awb_alg_process(c.inst, &c.in, &c.out), uint32_t(AWB_ALG_TOO_MANY_PAXELS));
    EXPECT_EQ(awb_alg_process(c.inst, nullptr, &c.out), 2u);
    EXPECT_EQ(awb_alg_version(), 488u);
}

TEST(AwbCore, AutomaticFollowsTheLightOfEachSegment)
{
    // A gray scene under the light of segment s: the estimate lands on that segment.
    for (int s : {4, 6, 8, 10, 12}) {
        Core c;
        const awb_gain_pair& g = c.tuning.gains[s];
        c.gray(g.wb_gains_0, g.wb_gains_1);
        (void)awb_alg_average(nullptr, nullptr, nullptr, 1);
        ASSERT_EQ(awb_alg_process(c.inst, &c.in, &c.out), 0u);
        EXPECT_EQ(c.out.kelvins, awb_segment_kelvins[s]) << s;
        uint16_t decision = c.out.awb_calc_info_area[2];
        EXPECT_EQ(decision, 1) << s; // from the white paxels
        // Red against blue as the light's pair, within 3 %.
        double want = double(g.wb_gains_0) / g.wb_gains_1;
        EXPECT_NEAR(double(c.out.gain_R) / c.out.gain_B, want, want * 0.03) << s;
    }
}

// A frame without paxels in automatic mode: no gray-world average (warning 2) and nothing
// brighter than the dark level (warning 1); 0 / 200 white paxels are enough (0 of 0), but with
// no paxel to weight the fallback takes the gray-world segment 7 averaged with itself: the
// defaults' pair 292, 293, which is 5000 K and within the gain limits.
TEST(AwbCore, AutomaticWithoutPaxels)
{
    Core c;
    c.in.rgbs_count[0] = 0;
    c.in.rgbs_count[1] = 0;
    ASSERT_EQ(awb_alg_process(c.inst, &c.in, &c.out), 0u);
    EXPECT_EQ(c.out.gain_R, 292);
    EXPECT_EQ(c.out.gain_G, 256);
    EXPECT_EQ(c.out.gain_B, 293);
    EXPECT_EQ(c.out.kelvins, 5000);
    EXPECT_EQ(c.out.awb_calc_status, 1u);
    EXPECT_EQ(c.out.warnings, 3);
    const uint16_t info[6] = {256, 256, 2, 255, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c.out.awb_calc_info_area[i], info[i]) << "awb_calc_info word " << i;
}

TEST(AwbCore, PresetManualAndGrayWorld)
{
    Core c;
    // Preset range above 13 runs as 0...13.
    c.cfg.white_balance_mode = AWB_WB_PRESET;
    c.cfg.start_segment = 20;
    c.cfg.end_segment = 30;
    ASSERT_EQ(c.control(), 0u);
    c.gray(256, 256, 0); // nothing usable: mid segment 6 averaged with the default 7
    ASSERT_EQ(awb_alg_process(c.inst, &c.in, &c.out), 0u);
    EXPECT_EQ(c.out.awb_calc_info_area[2], 24);
    EXPECT_EQ(c.out.warnings & 2, 2);

    // Manual 6500 K is segment 4's pair exactly; 70000 K is clamped with a warning.
    c.cfg.white_balance_mode = AWB_WB_MANUAL;
    c.cfg.manual_kelvins = 6500;
    ASSERT_EQ(c.control(), 0u);
    ASSERT_EQ(awb_alg_process(c.inst, &c.in, &c.out), 0u);
    EXPECT_EQ(c.out.kelvins, 6500);
    EXPECT_EQ(c.out.gain_R, (336 * 256 + 120) / 241); // normalised on blue 241
    EXPECT_EQ(c.out.gain_B, 256);
    EXPECT_EQ(c.out.gain_G, (256 * 256 + 120) / 241);
    EXPECT_EQ(c.out.warnings, 0);
    c.cfg.manual_kelvins = 1500;
    ASSERT_EQ(c.control(), 0u);
    ASSERT_EQ(awb_alg_process(c.inst, &c.in, &c.out), 0u);
    EXPECT_EQ(c.out.kelvins, 2000);
    EXPECT_EQ(c.out.warnings, 8);

    // Gray world: gains from the channel sums.
    c.cfg.white_balance_mode = AWB_WB_GRAYWORLD;
    ASSERT_EQ(c.control(), 0u);
    c.gray(512, 256);
    ASSERT_EQ(awb_alg_process(c.inst, &c.in, &c.out), 0u);
    EXPECT_EQ(c.out.awb_calc_status, 8u);
    EXPECT_EQ(c.out.gain_R, 512);
    EXPECT_EQ(c.out.gain_B, 256);
    c.gray(256, 256, 0);
    ASSERT_EQ(awb_alg_process(c.inst, &c.in, &c.out), 0u);
    EXPECT_EQ(c.out.warnings, 2);
    EXPECT_EQ(c.out.kelvins, 5500);
}

TEST(AwbCore, FlashCaptureByFlashShare)
{
    // A flash capture with 50 % flash: gray under daylight is off the tight flash loci, so the
    // flash's own gains are taken (368, 400: 4500 K); with an ambient temperature, the mixed
    // light's segment (half 3000 K, half 5000 K: 4000 K). At 15 % flash the automatic
    // estimate finds the gray on the white locus.
    Core c;
    c.in.awb_call_type = 2;
    c.in.flash_ratio = 50;
    c.gray(c.tuning.gains[7].wb_gains_0, c.tuning.gains[7].wb_gains_1);
    ASSERT_EQ(awb_alg_process(c.inst, &c.in, &c.out), 0u);
    EXPECT_EQ(c.out.awb_calc_info_area[2], 0);
    EXPECT_EQ(c.out.awb_calc_status, 1u);
    EXPECT_EQ(c.out.gain_R, 368);
    EXPECT_EQ(c.out.gain_B, 400);
    EXPECT_EQ(c.out.kelvins, 4500);
    c.in.ambient_kelvins = 3000;
    ASSERT_EQ(awb_alg_process(c.inst, &c.in, &c.out), 0u);
    EXPECT_EQ(c.out.awb_calc_info_area[2], 4096);
    EXPECT_EQ(c.out.kelvins, 4000);
    c.in.flash_ratio = 15;
    ASSERT_EQ(awb_alg_process(c.inst, &c.in, &c.out), 0u);
    EXPECT_EQ(c.out.awb_calc_info_area[2], 1);
    EXPECT_EQ(c.out.kelvins, 5000);
}

TEST(AwbCore, AverageRingOfThirtyPreviewFrames)
{
    zqt_awb_input in{};
    awb_dtp_data* t = new awb_dtp_data(awb_dtp_defaults());
    zqt_awb_output out{};
    (void)awb_alg_average(nullptr, nullptr, nullptr, 1);
    for (int f = 0; f < 31; ++f) {
        out.gain_R = uint16_t(f == 0 ? 1000 : 100);
        out.kelvins = 5000;
        ASSERT_EQ(awb_alg_average(&in, t, &out, 0), 0u);
    }
    EXPECT_EQ(out.gain_R, 100); // the first frame's entry was overwritten
    in.awb_call_type = 1;
    out.gain_R = 7;
    ASSERT_EQ(awb_alg_average(&in, t, &out, 0), 0u);
    EXPECT_EQ(out.gain_R, 7);
    EXPECT_EQ(awb_alg_average(nullptr, t, &out, 0), 2u);
    delete t;
}

// The module on the default tuning (no DTP list, no HAL).
struct Module {
    void* h = nullptr;
    fw_algo_create_in create{nullptr, nullptr};
    awb_control_in control{};
    awb_process_in in{};
    awb_process_out out{};
    awb_status_out status{};
    std::vector<uint8_t> stats;
    Module() { EXPECT_EQ(auto_white_balance_create(&h, &create), 0); }
    ~Module() { (void)auto_white_balance_delete(h); }
    int apply() { return auto_white_balance_control(h, &control); }
    int frame(const uint8_t* buffer)
    {
        in.h3a = buffer;
        in.win_count_h = 16;
        in.win_count_v = 16;
        in.pix_in_win = 64;
        in.h3a_last = buffer ? buffer + 32 * 144 : nullptr;
        in.h3a_size = uint32_t(stats.size());
        in.sensor_shutter = 33333;
        in.sensor_again = 0;
        int r = auto_white_balance_process(h, &in, &out);
        EXPECT_EQ(auto_white_balance_status(h, &status), 0);
        return r;
    }
};

TEST(AwbModule, GainsInPatternOrderAndHeldWhenDisabled)
{
    Module m;
    ASSERT_EQ(m.apply(), 0);
    // Before any statistics: segment 6's gains in the pattern's slots, rounded to 8.
    EXPECT_EQ(m.frame(nullptr), 0);
    EXPECT_EQ(m.out.ccm_valid, 0);
    EXPECT_EQ(m.out.h3a_missing, 1u);
    const uint32_t rounded[4] = {256, 312, 272, 256};
    const uint32_t plain[4] = {256, 308, 271, 256};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.out.gain[i], rounded[i]) << i;
        EXPECT_EQ(m.status.gain[i], plain[i]) << i;
    }
    EXPECT_EQ(m.status.status, 2u);

    // Warm light (segment 11): red 213, blue 416 make gray neutral.
    const uint16_t words[8] = {150 * 4 * 64, uint16_t(150 * 256 / 213 * 4 * 64),
        uint16_t(150 * 256 / 416 * 4 * 64), 150 * 4 * 64, 0, 0, 0, 0};
    m.stats = h3a_buffer(256, words, 64);
    ASSERT_EQ(m.frame(m.stats.data()), 0);
    EXPECT_EQ(m.out.ccm_valid, 1);
    EXPECT_EQ(m.out.kelvins, 3000);
    EXPECT_EQ(m.status.color_temp, 3000u);
    // Matrix rows sum to 1.0 after the module's post-processing.
    EXPECT_EQ(m.out.ccm[0] + m.out.ccm[1] + m.out.ccm[2], 256);

    // Disabled: the statistics are not looked at and the result is held.
    m.control.control = 1;
    ASSERT_EQ(m.apply(), 0);
    const uint32_t g1 = m.out.gain[1];
    ASSERT_EQ(m.frame(nullptr), 0);
    EXPECT_EQ(m.out.ccm_valid, 1);
    EXPECT_EQ(m.out.gain[1], g1);
    EXPECT_EQ(m.status.status, 3u);
}

TEST(AwbModule, ModesAndPresetMatrix)
{
    Module m;
    const uint16_t words[8] = {150 * 4 * 64, uint16_t(150 * 256 / 308 * 4 * 64),
        uint16_t(150 * 256 / 271 * 4 * 64), 150 * 4 * 64, 0, 0, 0, 0};
    m.stats = h3a_buffer(256, words, 64);
    m.control.mode = 5; // tungsten preset
    ASSERT_EQ(m.apply(), 0);
    ASSERT_EQ(m.frame(m.stats.data()), 0);
    EXPECT_EQ(m.status.status, 1u);
    EXPECT_EQ(m.out.ccm[8], 547); // the preset's matrix
    m.control.mode = 1;
    m.control.color_temp = 70000; // low half 4464
    ASSERT_EQ(m.apply(), 0);
    ASSERT_EQ(m.frame(m.stats.data()), 0);
    EXPECT_EQ(m.out.kelvins, 4464);
    m.control.mode = 13;
    ASSERT_EQ(m.apply(), 0);
    ASSERT_EQ(m.frame(m.stats.data()), 0);
    EXPECT_EQ(m.status.status, 2u);
    EXPECT_EQ(m.out.kelvins, 5500);
}

TEST(AwbModule, MakerNoteAndNullArguments)
{
    Module m;
    std::vector<uint8_t> note(89, 0);
    EXPECT_EQ(auto_white_balance_mknote(m.h, note.data(), 87), 1);
    EXPECT_EQ(auto_white_balance_mknote(m.h, note.data(), 89), 1);
    ASSERT_EQ(auto_white_balance_mknote(m.h, note.data(), 88), 0);
    EXPECT_EQ(note[0], 0xEE);
    EXPECT_EQ(note[1], 0x20);
    EXPECT_EQ(note[2], 0x10);
    EXPECT_EQ(note[3], 0x08);
    EXPECT_EQ(zjx::load_le16(note.data() + 4), 488);
    EXPECT_EQ(zjx::load_le16(note.data() + 10), 312); // red 308 rounded
    EXPECT_EQ(zjx::load_le16(note.data() + 72), 5500);
    EXPECT_EQ(note[74], 2); // sensitivity from the tuning, not the EEPROM
    EXPECT_EQ(note[88], 0);

    void* copy = nullptr;
    uint32_t word = 0;
    EXPECT_EQ(auto_white_balance_store(m.h, &copy, &word), 0);
    EXPECT_EQ(auto_white_balance_restore(m.h, &word), 0);
    EXPECT_EQ(auto_white_balance_process(m.h, nullptr, &m.out), 1);
    EXPECT_EQ(auto_white_balance_control(nullptr, &m.control), 1);
    EXPECT_EQ(auto_white_balance_create(nullptr, &m.create), 1);
    fw_algo_version v{};
    ASSERT_EQ(auto_white_balance_version(&v), 0);
    EXPECT_EQ(v.version, 488u);
}

// The debug print after a computed frame: the whole tuning record and the module context, in
// their order, with the built-in tuning's values.
TEST(AwbModule, ContextDumpPrintsTheTuningAndTheContext)
{
    Module m;
    ASSERT_EQ(m.apply(), 0);
    const uint16_t words[8] = {150 * 4 * 64, uint16_t(150 * 256 / 308 * 4 * 64),
        uint16_t(150 * 256 / 271 * 4 * 64), 150 * 4 * 64, 0, 0, 0, 0};
    m.stats = h3a_buffer(256, words, 64);
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    FILE* saved = stddbg;
    const uint32_t level = fwawbfw_level;
    stddbg = log;
    fwawbfw_level = 0x7 | 0x80 | 0x100;
    const int r = m.frame(m.stats.data());
    fwawbfw_level = level;
    stddbg = saved;
    ASSERT_EQ(r, 0);
    std::string text;
    rewind(log);
    for (int ch; (ch = fgetc(log)) != EOF;)
        text += char(ch);
    fclose(log);
    const std::string head = std::to_string(getpid()) + ":context_dump: AWBZQT2FW: ";
    const char* const expected[] = {"wb_tuning_data.points: 20", "wb_tuning_data.Cr: -56",
        "wb_tuning_data.Cb: 39", "wb_tuning_data.radius: 18\t64\t100\t196",
        "wb_tuning_data.region_limits.Cr_min: -256", "wb_tuning_data.region_limits.Cb_max: 256",
        "wb_tuning_data.segments_0: 255", "wb_totalexpo_sen.total_exposure_middle_ms: 5",
        "wb_totalexpo_sen.total_exposure_low_ms: 100",
        "wawb_subsegment_middle_light.start_segment: 255",
        "awb_subsegment_low_light.end_segment: 255", "skin_tuning_data.points: 24",
        "skin_tuning_data.Cr: -50", "skin_tuning_data.radius: 25",
        "skin_tuning_data.region_limits.Cr_max: 65", "sky_tuning_data.points: 23",
        "sky_tuning_data.region_limits.Cr_min: -115", "sky_tuning_data.segments_1: 255",
        "grass_tuning_data.region_limits.Cb_max: -30", "wb_color_gain_limits.max_gainR: 370",
        "wwb_color_gain_limits.min_gainB: 220", "wb_color_gain_limits.max_gainB: 456",
        "module_sensitivity[0]: 550 603 493", "segment: 0", "wb_gains_0: 370", "ccms_00: 423",
        "ccms_22: 401", "segment: 13", "wb_gains_1: 500", "ccms_22: 547",
        "dtp_h3a_pattern.unsat_pix_pax_percents: 90", "flash_tuning.points: 20",
        "flash_tuning.radius: 8", "flash_tuning.points: 3", "flash_tuning.Cb: -40",
        "levels.saturation_level: 0", "levels.dark_level: 8", "manufactory_settings.field_10: 1",
        "manufactory_settings.field_2: 100", "manufactory_settings.field_3: 200",
        "manufactory_settings.field_4: 4660", "awb_modes_tuning: 0 0 13",
        "awb_modes_tuning: 11 11 13", "awb_alg_features.yellow_cast_segment: 255",
        "awb_alg_features.alg_flags: 8",
        "CONTEX data_prepare_in red_index:1 green1_index:0 blue_index:2 green2_index:3",
        "CONTEX data_prepare_in pix_in_win:64 win_count_h:16 win_count_v:16",
        "CONTEX dtp.dtp_h3a_pattern red_index:1 green1_index:0 blue_index:2 green2_index:3",
        "CONTEX dtp.awb_alg_features.yellow_cast_segment:255 dtp.awb_alg_features.alg_flags:8",
        "CONTEX zqt2_awb_errors: 0  zqt2_warnings: 2",
        "CONTEX h_num_paxels: 36  v_num_paxels: 128 yellow_cast_segment: 255",
        "CONTEX sensor_sensitivity R: 550  G: 603 B: 493 ", "CONTEX control: 0 mode: 0",
        "CONTEX zqt_awb_input awb_call_type: 0  data_count: 64 rgbs_count: 16 16",
        "CONTEX zqt_awb_input flash_ratio: 0 total_expo_ms: 33",
        "CONTEX zqt_awb_output awb_calc_status:", "CONTEX zqt_awb_output ccm_b:",
        "CONTEX zqt_awb_output awb_idx:"};
    size_t at = 0;
    for (const char* line : expected) {
        const std::string want = line;
        const size_t found = text.find(head + want, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << want;
        at = found + 1;
    }
    size_t radius_lines = 0;
    for (size_t p = 0; (p = text.find("wb_tuning_data.radius: ", p)) != std::string::npos; ++p)
        ++radius_lines;
    EXPECT_EQ(radius_lines, 20u) << "one radius line per locus point";
}

} // namespace

namespace {

// Tuning adaptation to a unit's measured sensitivities, and the levels estimate.
TEST(AwbAdaptation, UnitSensitivitiesMoveTheTuning)
{
    auto golden = std::make_unique<awb_dtp_data>(awb_dtp_defaults());
    golden->module_sensitivity[0][0] = 300;
    golden->module_sensitivity[0][1] = 500;
    golden->module_sensitivity[0][2] = 400;
    auto t = std::make_unique<awb_dtp_data>(*golden);
    awb_calibration cal{1, {{300, 500, 1024}}};
    EXPECT_EQ(awb_adapt_tuning(t.get(), &cal), 4);
    EXPECT_EQ(memcmp(t.get(), golden.get(), sizeof(awb_dtp_data)), 0) << "nothing changed";
    EXPECT_EQ(awb_adapt_tuning(nullptr, &cal), 2);

    // The golden module itself: factors 1.0, everything stays but for the round trip.
    cal = {1, {{300, 500, 400}}};
    ASSERT_EQ(awb_adapt_tuning(t.get(), &cal), 0);
    for (int i = 0; i < golden->wb_tuning_data.points; ++i) {
        EXPECT_NEAR(t->wb_tuning_data.Cr[i], golden->wb_tuning_data.Cr[i], 2) << i;
        EXPECT_NEAR(t->wb_tuning_data.Cb[i], golden->wb_tuning_data.Cb[i], 2) << i;
    }
    EXPECT_EQ(t->gains[3].wb_gains_0, golden->gains[3].wb_gains_0);
    EXPECT_EQ(t->wb_color_gain_limits.max_gainR, golden->wb_color_gain_limits.max_gainR);

    // A unit twice as sensitive in red: the segment gains for red halve.
    *t = *golden;
    cal = {1, {{600, 500, 400}}};
    ASSERT_EQ(awb_adapt_tuning(t.get(), &cal), 0);
    EXPECT_EQ(t->gains[5].wb_gains_0, golden->gains[5].wb_gains_0 / 2);
    EXPECT_EQ(t->gains[5].wb_gains_1, golden->gains[5].wb_gains_1);
}

TEST(AwbAdaptation, LevelsAndTheLocusHit)
{
    awb_levels_out out{};
    awb_levels_in none{nullptr, 0, 1, 256, 256, 256};
    ASSERT_EQ(awb_levels_estimate(&none, &out), 0);
    EXPECT_EQ(out.black_level, -16);
    EXPECT_EQ(out.dgain, 273);
    const awb_levels_paxel px[2] = {{10, 125, 50, 1}, {200, 200, 200, 0}};
    awb_levels_in two{px, 2, 1, 256, 256, 256};
    ASSERT_EQ(awb_levels_estimate(&two, &out), 0);
    EXPECT_EQ(out.black_level, -6);
    EXPECT_EQ(out.dgain, 512) << "262 stretched by 250 / 125, capped";
    EXPECT_EQ(awb_levels_estimate(&two, nullptr), 2);

    awb_locus_tuning locus{};
    uint32_t code = 0, nearest = 99;
    awb_point_hit(0, 0, &locus, &code, &nearest);
    EXPECT_EQ(code, 16u);
    EXPECT_EQ(nearest, 99u);
    locus.points = 3;
    locus.radius = 25;
    locus.Cr[0] = 4;
    locus.Cr[1] = 1;
    locus.Cr[2] = 0;
    awb_point_hit(0, 0, &locus, &code, &nearest);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(nearest, 1u) << "the next point is strictly closer";
}

} // namespace

// The AE core and its record conversions on hand-built inputs: paxels taken from the H3A
// groups by the tuning's word indices, faces, the configuration's mappings, initialisation
// (limits, iris factors, the EV split) and the step control's holds and damping.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "auto_exposure.h"
#include "zqt_ae.h"
#include "zqt_ae_core.h"

namespace {

TEST(AeFrameInput, PaxelsFromGroupsAndThePartialGroup)
{
    auto tuning = std::make_unique<ae_dtp_data>();
    tuning->h3a_index[0] = 2;
    tuning->h3a_index[1] = 0;
    tuning->h3a_index[2] = 4;
    tuning->h3a_index[3] = 6;
    // 10 x 10 paxels: twelve whole groups, four paxels in the partial one.
    std::vector<uint8_t> groups(12 * 144), partial(4 * 16);
    auto set = [](uint8_t* paxel, uint16_t base) {
        for (uint16_t w = 0; w < 8; ++w) {
            uint16_t v = uint16_t(base + 10 * w + 3);
            memcpy(paxel + 2 * w, &v, 2);
        }
    };
    for (int g = 0; g < 12; ++g)
        for (int j = 0; j < 8; ++j)
            set(&groups[g * 144 + j * 16], uint16_t(1000 * g + 100 * j));
    for (int j = 0; j < 4; ++j)
        set(&partial[j * 16], uint16_t(50000 + 100 * j));
    ae_process_in in{};
    in.h3a = groups.data();
    in.h3a_last = partial.data();
    in.win_count_h = 10;
    in.win_count_v = 10;
    in.pix_in_win = 32;
    in.again = 40;
    // White-balance gains in the statistics' pattern: slot w is the gain of word w's colour.
    in.wb_gain[0] = 300;
    in.wb_gain[1] = 256;
    in.wb_gain[2] = 350;
    in.wb_gain[3] = 400;
    in.o_distance = 400;
    auto stats = std::make_unique<ae_h3a_stats>();
    ae_face_set faces{};
    zqt_ae_process_in core{};
    zqt_ae_output out{};
    ae_exposure_feedback_frame feedback{};
    zqt_ae_data_in_prepare(tuning.get(), stats.get(), &faces, &in, &core, &out, &feedback);
    // Paxel 9 is group 1, paxel 1: words base + 10w + 3 with base 1100.
    const ae_h3a_entry& e = stats->paxel[9];
    EXPECT_EQ(e.sum[0], (1100 + 3) / 4) << "word 0 / 4";
    EXPECT_EQ(e.sum[1], (1100 + 43 + 1100 + 63) / 8) << "(word 4 + word 6) / 8";
    EXPECT_EQ(e.sum[2], (1100 + 23) / 4) << "word 2 / 4";
    EXPECT_EQ(e.one, 1);
    EXPECT_EQ(stats->paxel[98].sum[0], (50200 + 3) / 4) << "entry 98 from the partial group";
    EXPECT_EQ(stats->gain, 4096) << "40 tenths of a stop";
    // Each sum takes the gain of the word it was read from: sum 0 word 0, sum 1 words 4 and 6
    // (the unsaturated sums of words 0 and 2: slot 0), sum 2 word 2.
    EXPECT_EQ(stats->channel_gain[0], 300);
    EXPECT_EQ(stats->channel_gain[1], 300);
    EXPECT_EQ(stats->channel_gain[2], 350) << "the gain of word 2, not slot 3";
    EXPECT_EQ(core.object_distance, 25u);
    in.o_distance = 0;
    // Faces: enable with a first box of width 0 reports no face.
    in.faces.update = 1;
    in.faces.enable = 1;
    in.faces.count = 2;
    in.faces.box[0] = {10, 10, 0, 50};
    in.faces.box[1] = {20, 20, 30, 30};
    zqt_ae_data_in_prepare(tuning.get(), stats.get(), &faces, &in, &core, &out, &feedback);
    EXPECT_EQ(faces.count, 0u);
    EXPECT_EQ(core.object_distance, 1000u);
    in.faces.box[0].width = 40;
    in.faces.count = 25; // more than the set holds: cut to ten
    zqt_ae_data_in_prepare(tuning.get(), stats.get(), &faces, &in, &core, &out, &feedback);
    EXPECT_EQ(faces.count, 10u);
    // Update 0 keeps the previous boxes.
    in.faces.update = 0;
    in.faces.box[1].left = 99;
    zqt_ae_data_in_prepare(tuning.get(), stats.get(), &faces, &in, &core, &out, &feedback);
    EXPECT_EQ(faces.box[1].left, 20);
    // A grid beyond the record's 4608 entries is not converted.
    stats->paxel[0].sum[0] = 12345;
    in.win_count_h = 100;
    in.win_count_v = 100;
    zqt_ae_data_in_prepare(tuning.get(), stats.get(), &faces, &in, &core, &out, &feedback);
    EXPECT_EQ(stats->paxel[0].sum[0], 12345);
}

TEST(AeConfiguration, ModesGainsAndMains)
{
    ae_control_in c{};
    zqt_ae_config cfg{};
    zqt_ae_output out{};
    ae_exposure_feedback fb{};
    ae_mode_limits limits{};
    struct {
        uint32_t framework, core;
    } calc[]
        = {{0, 0}, {1, 6}, {2, 7}, {3, 9}, {4, 8}, {5, 2}, {6, 3}, {7, 4}, {8, 1}, {9, 2}, {10, 0}};
    c.sensitivity = 0x20000;
    for (auto m : calc) {
        c.calc_mode = m.framework;
        ae_prepare_cfg_in(&c, &cfg, &out, &fb, &limits);
        EXPECT_EQ(cfg.calc_mode, m.core) << m.framework;
    }
    struct {
        uint32_t framework, core;
    } exp[]
        = {{0, 0}, {1, 4}, {2, 5}, {3, 3}, {4, 6}, {5, 1}, {6, 1}, {7, 2}, {8, 2}, {9, 0}, {11, 0}};
    for (auto m : exp) {
        c.exp_mode = m.framework;
        ae_prepare_cfg_in(&c, &cfg, &out, &fb, &limits);
        EXPECT_EQ(cfg.exp_mode, m.core) << m.framework;
    }
    EXPECT_EQ(limits.sensitivity_factor, 128u) << "65536 / (0x20000 >> 8)";
    c.again = 40;
    c.EV_compensation = 0;
    c.mains_frequency = 1;
    ae_prepare_cfg_in(&c, &cfg, &out, &fb, &limits);
    EXPECT_EQ(cfg.manual_gain, 4096);
    EXPECT_EQ(cfg.ev_factor, 256);
    EXPECT_EQ(cfg.mains, 2u);
    c.again = -1;
    c.mains_frequency = 2;
    ae_prepare_cfg_in(&c, &cfg, &out, &fb, &limits);
    EXPECT_EQ(cfg.manual_gain, 0xFFFF);
    EXPECT_EQ(cfg.mains, 0u);
    c.again = 240;
    c.mains_frequency = 3;
    ae_prepare_cfg_in(&c, &cfg, &out, &fb, &limits);
    EXPECT_EQ(cfg.manual_gain, 65535) << "beyond the table's range: all ones, cut to 16 bits";
    EXPECT_EQ(cfg.mains, 1u);
}

// A core context on minimal tuning records.
class AeCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_.assign(zqt_ae_context_size(), 0);
        tuning_ = std::make_unique<ae_dtp_data>();
        ae_dtp_data& t = *tuning_;
        t.mode_limits.capture = &t.capture_limits;
        t.mode_limits.min_exposure = 30;
        t.mode_limits.max_exposure = 33000;
        t.mode_limits.max_gain = 1024;
        t.mode_limits.sensitivity_factor = 256;
        t.mode_limits.line_time = 1000;
        t.mode_limits.reference_total = 4242;
        for (int m = 0; m < AE_MODES; ++m) {
            t.mode_limits.fast_max_exposure[m] = 0xFFFFFFFF;
            t.capture_limits.mode_max_gain[m] = 2048;
            t.view[0].capture_max[m] = 500000;
            t.view[0].flash_max[m] = 40000;
        }
        t.mode_limits.fast_max_exposure[3] = 5000;
        t.view[0].preview_max[1] = 20000;
        t.capture_limits.mode_max_cap = 100000;
        t.capture_limits.capture_max_cap = 200000;
        t.capture_limits.flash_max_cap = 33000;
        t.capture_limits.flash_gain_cap = 512;
        t.capture_limits.line_time = 1000;
        t.view[0].history_depth = 3;
        t.view[0].stable_ratio = 768;
        t.view[0].dead_band = 307;
        for (int i = 0; i < 18; ++i)
            t.vid_damping_table[i] = uint16_t(256 * (i + 1)); // 256 x ratio: the whole step
        t.view[0].damping_table = t.vid_damping_table;
        cfg_.output = &out_;
        cfg_.feedback = &fb_;
        cfg_.view = &t.view[0];
        cfg_.mode_limits = &t.mode_limits;
        cfg_.aperture_list = t.aperture_list;
        cfg_.flash_defaults = t.flash_defaults;
        cfg_.ev_factor = 256;
        cfg_.manual_gain = 0xFFFF;
    }
    zqt_ae_context* ctx() { return reinterpret_cast<zqt_ae_context*>(memory_.data()); }
    void init(uint16_t load_defaults = 1)
    {
        zqt_ae_init(memory_.data(), &cfg_, &limits_, load_defaults);
        zqt_ae_do(memory_.data(), 3, nullptr, nullptr);
    }
    std::vector<uint8_t> memory_;
    std::unique_ptr<ae_dtp_data> tuning_;
    zqt_ae_config cfg_{};
    zqt_ae_output out_{};
    ae_exposure_feedback fb_{};
    ae_init_limits limits_{};
};

TEST_F(AeCore, LimitsIrisFactorsAndTheEvSplit)
{
    init();
    zqt_ae_context* c = ctx();
    EXPECT_EQ(c->set_a.max_exposure, 33000u) << "a preview maximum of 0 falls back";
    EXPECT_EQ(c->set_b.max_exposure, 100000u) << "mode 0: the mode cap first";
    EXPECT_EQ(c->set_c.max_exposure, 33000u);
    EXPECT_EQ(c->set_c.max_gain, 512);
    EXPECT_EQ(c->set_d.max_exposure, 33000u) << "all ones falls back";
    EXPECT_EQ(limits_.assist_threshold, 4242u);
    EXPECT_EQ(c->iris_count, 1);
    EXPECT_EQ(c->iris_factors[0], 256);
    EXPECT_EQ(c->flicker_period, 0) << "mains code 0: no flicker rounding";
    EXPECT_EQ(c->target_total, uint64_t(100000) * 256 * 256 / 131072) << "half the longest capture";
    EXPECT_EQ(out_.summary_size, 52);

    cfg_.exp_mode = 2;
    cfg_.ev_factor = 384;
    cfg_.mains = 1;
    tuning_->aperture_list[0] = 28;
    tuning_->aperture_list[1] = 40;
    init();
    EXPECT_EQ(c->set_b.max_exposure, 200000u) << "mode 2: the capture cap alone";
    EXPECT_EQ(c->digital_gain, 384);
    EXPECT_EQ(c->calc_target, 256);
    EXPECT_EQ(c->iris_count, 2);
    EXPECT_EQ(c->iris_factors[0], 522);
    EXPECT_EQ(c->iris_factors[1], 256);
    EXPECT_EQ(c->flicker_period, 10000);
    cfg_.ev_factor = 200;
    cfg_.exp_mode = 1;
    init();
    EXPECT_EQ(c->digital_gain, 256);
    EXPECT_EQ(c->calc_target, 200);
    EXPECT_EQ(c->set_a.max_exposure, 20000u);
    cfg_.exp_mode = 3;
    init();
    EXPECT_EQ(c->set_d.max_exposure, 5000u);

    // Without load defaults the target and the indicators of the previous run stay.
    c->target_total = 777;
    c->converged = 1;
    out_.flash_intensity = 33;
    init(0);
    EXPECT_EQ(c->target_total, 777u);
    EXPECT_EQ(c->converged, 1);
    EXPECT_EQ(c->flash_intensity, 33);
}

TEST_F(AeCore, SuspendedPreviewAndStepping)
{
    init();
    auto stats = std::make_unique<ae_h3a_stats>();
    zqt_ae_process_in in{};
    in.stats = stats.get();
    cfg_.suspend = 1;
    init();
    zqt_ae_calc_data* slot = nullptr;
    out_.shutter = 4321;
    EXPECT_EQ(zqt_ae_do(memory_.data(), 0, &in, &slot), 2);
    EXPECT_EQ(zqt_ae_do(memory_.data(), 2, &in, nullptr), 2);
    EXPECT_EQ(out_.shutter, 4321u) << "suspended: nothing written";
    EXPECT_EQ(zqt_ae_do(memory_.data(), 0, nullptr, &slot), 3);
    EXPECT_EQ(zqt_ae_do(memory_.data(), 1, nullptr, nullptr), 3) << "no finished slot";
    in.calc_mode = 10;
    EXPECT_EQ(zqt_ae_do(memory_.data(), 2, &in, nullptr), 3);

    cfg_.suspend = 0;
    init();
    zqt_ae_context* c = ctx();
    in.calc_mode = 0;
    // Target 1000 and applied 1000: ratio 256, below the dead band, so the target.
    c->target_total = 1000;
    in.applied_total = 1000;
    zqt_ae_do(memory_.data(), 2, &in, nullptr);
    EXPECT_EQ(c->stepped_total, 1000u);
    // Applied 0: the target at once (within the stability band of the history).
    for (auto& h : c->history)
        h = {5000, 0};
    c->target_total = 5000;
    in.applied_total = 0;
    zqt_ae_do(memory_.data(), 2, &in, nullptr);
    EXPECT_EQ(c->stepped_total, 5000u);
    // A jump beyond the stability ratio holds the applied exposure and sets the unstable flag;
    // it clears only once the newest target is within band of every remembered one.
    for (auto& h : c->history)
        h = {5000, 0};
    c->target_total = 50000;
    in.applied_total = 5000;
    zqt_ae_do(memory_.data(), 2, &in, nullptr);
    EXPECT_EQ(c->stepped_total, 5000u);
    EXPECT_EQ(c->unstable, 1);
    zqt_ae_do(memory_.data(), 2, &in, nullptr);
    EXPECT_EQ(c->unstable, 1) << "an older entry is still out of band";
    zqt_ae_do(memory_.data(), 2, &in, nullptr);
    EXPECT_EQ(c->unstable, 0);
    // Then the step: g = 256 x ratio moves the whole way to the target.
    EXPECT_EQ(c->stepped_total, 50000u);
    // A settled step arms the skip counter: three frames without calculation.
    c->skip = -1;
    for (auto& h : c->history)
        h = {5000, 0};
    c->target_total = 5000;
    in.applied_total = 5000;
    zqt_ae_do(memory_.data(), 2, &in, nullptr);
    EXPECT_EQ(c->skip, 0) << "a step tolerance of 0 settles nothing";
    tuning_->view[0].step_tolerance = 13;
    c->skip = -1;
    zqt_ae_do(memory_.data(), 2, &in, nullptr);
    EXPECT_EQ(c->skip, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(zqt_ae_do(memory_.data(), 0, &in, &slot), 2);
    EXPECT_EQ(zqt_ae_do(memory_.data(), 0, &in, &slot), 0) << "the fourth frame calculates";
}

// The low-light search on histograms laid out by hand (no smoothing below bin 75): a dark
// cluster of 10 in each coarse bin 1 to 30, N = 1000, a frame maximum G = 24 from the fine
// histogram (the coarse pass finds nothing from bin 33 up), a colour limit of 100 and a low-light
// mass W = 10000 remembered from an earlier frame.
// - U = 40 + 40 / 16 + 1 = 43, V = V2 = 0, so aM = aN = 0: the dark mass is C[0] = 0 (am = 0)
//   and the first window, bins 1 and 2, holds w = 20; t = 2 x (1000 x 26 / 256) = 202;
// - bins 3 to 24: w stays 20, c = 10 j, s = 5 j (j + 1); s / h is about 128 (j + 1) / (j - 1),
//   never below U, so every score is 0 and the candidate c + 20 (t - w) grows with j: J = 24,
//   with s = 3000, c = 240, w = 20; no bin is preferred (|W - c| is never below W / 32);
// - J = 24 - 2 / 2 = 23; G is below the colour limit, so the lowland result: W = 240,
//   Mll = 3000 x 256 / (23 x 240) = 139, B = 23, low-light percent and W percent 24; the
//   window mass is reported only when a first lowland is found (W = 0), so it stays 0.
TEST(AeAnalysis, LowlandResultWithARememberedMass)
{
    std::vector<uint8_t> colours(64 * 64, 64);
    ae_calc_params p{};
    p.sat_color_threshold = 256;
    p.low2hight_y_max_ratio = 200;
    p.ll_maximum_limit = 26;
    p.use_ll = 1;
    p.avg2Ymax_min = 64;
    p.avg2Ymax_max = 255;
    for (uint8_t& t : p.ll_avg2max_thrs)
        t = 40;
    p.lowland_width_min = 2;
    p.color_table = colours.data();
    auto s = std::make_unique<ae_calc_state>();
    s->params = &p;
    s->N = 1000;
    s->colour_limit = 100;
    s->ll_mass = 10000;
    s->ll_mean = 50;
    for (int b = 1; b <= 30; ++b)
        s->coarse[b] = s->smooth[b] = 10;
    s->fine[24] = 1;
    s->lum[20] = 100;
    ASSERT_EQ(analyze_histogram(s.get()), 0);
    const ae_calc_report& r = s->report;
    EXPECT_EQ(r.G, 24);
    EXPECT_EQ(r.n, 20);
    EXPECT_EQ(r.P, 20);
    EXPECT_EQ(s->brightness, 23u);
    EXPECT_EQ(r.B, 23);
    EXPECT_EQ(s->ll_mass, 240u);
    EXPECT_EQ(s->ll_mean, 139);
    EXPECT_EQ(r.ll_level, 23u);
    EXPECT_EQ(r.ll_start, 0u);
    EXPECT_EQ(r.ll_mass_pct, 24u);
    EXPECT_EQ(r.W_pct, 24u);
    EXPECT_EQ(r.lowland_B, 23u);
    EXPECT_EQ(r.index_B, 0u);
    EXPECT_EQ(r.ll_mean, 139u);
    EXPECT_EQ(r.window_mass, 0u) << "a lowland found again reports no window mass";

    // The first lowland (W = 0): U = 40, t = 1000 x 26 / 256 = 101 (s = 30 lies below
    // (24 x 20 / 256) x 64), the same J, W and Mll, and its window: 20 x 2560 / 1000 = 51.
    s->ll_mass = 0;
    s->ll_mean = 0;
    memcpy(s->smooth, s->coarse, sizeof(s->coarse));
    ASSERT_EQ(analyze_histogram(s.get()), 0);
    EXPECT_EQ(s->brightness, 23u);
    EXPECT_EQ(s->ll_mass, 240u);
    EXPECT_EQ(s->ll_mean, 139);
    EXPECT_EQ(r.window_mass, 51u);
    EXPECT_EQ(r.ll_mass_pct, 24u);
}

// Paxel sums weighted by a matrix with large entries wrap in 32 bits as on the phone. With one
// pixel per paxel and gain 1.0, column 0 of the matrix all 16384 gives Y0 = R0 = B0 = 2^26, so
// a sum s weighs s x 2^26 modulo 2^32: 65 gives 2^26 (y = 1024, r = b = 64, K = 1024), 96 gives
// -2^31 and 97 gives -2^31 + 2^26 (y <= 0, so K = 1). Mean level (1024 + 1024 + 1 + 1) / 4 =
// 512, level 32; unwrapped sums would clip every paxel at 4095 (level 255).
TEST(AeCalculation, LargeMatrixEntriesWrapThePaxelSums)
{
    std::vector<uint8_t> colours(64 * 64, 64);
    std::vector<uint8_t> positions(32 * 36, 1);
    ae_calc_params p{};
    p.min_exp_change = 1;
    p.max_exp_change = 65535;
    p.exposure_mult = 256;
    p.sat_color_threshold = 256;
    p.low2hight_y_max_ratio = 200;
    p.avg2Ymax_min = 64;
    p.avg2Ymax_max = 255;
    for (uint8_t& t : p.ll_avg2max_thrs)
        t = 40;
    p.pos_weight_size_x = p.pos_weight_size_y = 1;
    p.color_table = colours.data();
    p.pos_weight_table = positions.data();
    p.color_matrix[0] = p.color_matrix[3] = p.color_matrix[6] = 16384;
    auto st = std::make_unique<ae_h3a_stats>();
    st->pixels_per_paxel = 1;
    st->channel_gain[0] = st->channel_gain[1] = st->channel_gain[2] = 256;
    st->paxels_per_row = 2;
    st->paxel_rows = 2;
    const uint16_t sums[4] = {65, 65, 96, 97};
    for (int i = 0; i < 4; ++i)
        st->paxel[i].sum[0] = sums[i];
    auto state = std::make_unique<ae_calc_state>();
    zqt_ae_calc_result result{};
    zqt_ae_calc_data slot{};
    slot.calc_state = state.get();
    slot.result = &result;
    slot.stats = st.get();
    slot.target_factor = 256;
    slot.params = &p;
    ASSERT_EQ(zqt_ae_calc(&slot), 0);
    EXPECT_EQ(state->mean_level, 512);
    EXPECT_EQ(result.level, 32);
    EXPECT_EQ(state->lum[1024 / 16], 2) << "the two wrapped-positive paxels";
    EXPECT_EQ(state->lum[0], 2) << "the two wrapped-negative paxels count as level 1";
}

} // namespace

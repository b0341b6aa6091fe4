// Auto exposure below the server: the authored tuning read back through the DTP server in
// both byte orders, tuning values the core cannot run on, the exposure allotment's worked
// examples, and the module's frame protocol on synthetic statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "auto_exposure.h"
#include "dtp_author.h"
#include "maker_note.h"
#include "ts_dtp.h"
#include "zqt_ae.h"
#include "zqt_ae_core.h"
#include "zqt_dbg.h"
#include "zjx/testing/log_capture.h"

extern uint32_t aeallot_level;
extern uint32_t fwaezqtdtp_level;

namespace {

std::string tuning_text()
{
    std::ifstream in(getenv("TUNING_TEXT"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tuning text with its first occurrence of `from` replaced.
std::string edited(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The tuning text with every occurrence of `from` replaced (both views, all three calculation
// parameter sets).
std::string edited_all(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    for (; at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

ts_dtp* load(const std::string& text)
{
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(dtp_author_compile(text, &image, &error)) << error;
    ts_dtp* list = nullptr;
    EXPECT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    return list;
}

TEST(AeTuning, ReadsBackInBothByteOrders)
{
    for (const char* order : {"le", "be"}) {
        SCOPED_TRACE(order);
        ts_dtp* list = load(edited(tuning_text(), "order=le", std::string("order=") + order));
        ASSERT_NE(list, nullptr);
        auto* d = new ae_dtp_data{};
        ASSERT_EQ(ae_dtp_lookup(d, list), 0);
        EXPECT_EQ(d->h3a_index[0], 2);
        EXPECT_EQ(d->h3a_index[3], 3);
        // Stage pairs stream as exposure, gain; the record holds the exposures first.
        EXPECT_EQ(d->stages[AE_STAGE_PREVIEW][0].stage_exposure[0], 33000u);
        EXPECT_EQ(d->stages[AE_STAGE_PREVIEW][0].stage_gain[1], 2048);
        EXPECT_EQ(d->stages[AE_STAGE_CAPTURE][6].stage_exposure[1], 33000u);
        EXPECT_EQ(d->stages[AE_STAGE_FAST][6].stage_exposure[2], 0u);
        EXPECT_EQ(d->vid_damping_table[17], 1087);
        EXPECT_EQ(d->color_table[16 * 64 + 16], 64);
        EXPECT_EQ(d->capture_limits.preferred_iris[6], 0);
        EXPECT_EQ(d->capture_limits.line_time, 20000u);
        EXPECT_EQ(d->mode_limits.max_exposure, 33000u);
        EXPECT_EQ(d->mode_limits.fast_max_exposure[6], 0xFFFFFFFFu);
        EXPECT_EQ(d->mode_limits.reference_total, 300000u);
        EXPECT_EQ(d->calc[0].max_exp_change, 2048);
        EXPECT_EQ(d->calc[2].ll_avg2max_thrs[3], 40);
        EXPECT_EQ(d->calc[1].color_matrix[8], 256);
        EXPECT_EQ(d->view[AE_VIEW_CAP].stable_ratio, 768);
        EXPECT_EQ(d->view[AE_VIEW_CAP].history_depth, 3);
        EXPECT_EQ(d->flash_defaults[3], 50);
        // Links: the views share the flash parameters and power table, not their damping.
        EXPECT_EQ(d->view[AE_VIEW_VID].calc_params, &d->calc[2]);
        EXPECT_EQ(d->view[AE_VIEW_CAP].calc_params, &d->calc[0]);
        EXPECT_EQ(d->view[AE_VIEW_VID].flash_calc_params, d->view[AE_VIEW_CAP].flash_calc_params);
        EXPECT_EQ(d->view[AE_VIEW_CAP].damping_table, d->cap_damping_table);
        EXPECT_EQ(d->mode_limits.capture, &d->capture_limits);
        EXPECT_EQ(d->capture_limits.flash_stage_tables[3], &d->stages[AE_STAGE_FLASH][3]);
        EXPECT_EQ(d->calc[1].pos_weight_table, d->pos_weight_table);
        delete d;
        (void)ts_dtp_free(list);
    }
}

// The record's bytes with each link replaced by its offset from the record's start.
std::vector<uint8_t> unlinked(const ae_dtp_data& d)
{
    ae_dtp_data copy;
    memcpy(&copy, &d, sizeof(copy));
    auto rebase = [&](auto*& link) {
        const uintptr_t offset
            = reinterpret_cast<uintptr_t>(link) - reinterpret_cast<uintptr_t>(&d);
        link = reinterpret_cast<std::remove_reference_t<decltype(link)>>(offset);
    };
    for (ae_calc_params& p : copy.calc) {
        rebase(p.color_table);
        rebase(p.second_table);
        rebase(p.pos_weight_table);
    }
    rebase(copy.mode_limits.capture);
    for (int i = 0; i < AE_MODES; ++i) {
        rebase(copy.mode_limits.preview_stage_tables[i]);
        rebase(copy.mode_limits.fast_stage_tables[i]);
        rebase(copy.capture_limits.capture_stage_tables[i]);
        rebase(copy.capture_limits.flash_stage_tables[i]);
    }
    for (ae_view_params& v : copy.view) {
        rebase(v.damping_table);
        rebase(v.calc_params);
        rebase(v.flash_calc_params);
        rebase(v.flash_power_table);
    }
    std::vector<uint8_t> bytes(sizeof(copy));
    memcpy(bytes.data(), &copy, sizeof(copy));
    return bytes;
}

TEST(AeTuning, PlaceholdersCarryNothing)
{
    ts_dtp* plain = load(tuning_text());
    ts_dtp* noisy = load(edited(tuning_text(),
        "u32 0 0 0                       # table placeholders", "u32 0xDEADBEEF 7 9"));
    auto* a = new ae_dtp_data{};
    auto* b = new ae_dtp_data{};
    ASSERT_EQ(ae_dtp_lookup(a, plain), 0);
    ASSERT_EQ(ae_dtp_lookup(b, noisy), 0);
    EXPECT_EQ(b->calc[0].color_table, b->color_table);
    // Both records byte for byte, with every link taken as its offset in its own record.
    std::vector<uint8_t> plain_bytes = unlinked(*a), noisy_bytes = unlinked(*b);
    ASSERT_EQ(plain_bytes.size(), noisy_bytes.size());
    EXPECT_EQ(memcmp(plain_bytes.data(), noisy_bytes.data(), plain_bytes.size()), 0);
    EXPECT_EQ(a->calc[0].exposure_mult, b->calc[0].exposure_mult);
    delete a;
    delete b;
    (void)ts_dtp_free(plain);
    (void)ts_dtp_free(noisy);
}

// With the dump layer on, the parser prints the first calculation block field by field, in
// the record's order, with the values of the tuning text's still-view block.
TEST(AeTuning, DumpsEveryCalculationField)
{
    ts_dtp* list = load(tuning_text());
    ASSERT_NE(list, nullptr);
    auto* d = new ae_dtp_data{};
    const uint32_t saved = fwaezqtdtp_level;
    fwaezqtdtp_level |= ZQT_DBG_LAYER(1);
    zjx::testing::LogCapture log;
    ASSERT_EQ(ae_dtp_lookup(d, list), 0);
    fwaezqtdtp_level = saved;
    std::vector<std::string> dumped;
    bool inside = false;
    for (const zjx::testing::LogLine& line : log.taken()) {
        const size_t at = line.message.find(": ");
        if (at == std::string::npos)
            continue;
        std::string text = line.message.substr(at + 2);
        if (text.find("==========AE DTP IN:") == 0) {
            inside = true;
        } else if (inside && text.find("=====") == 0) {
            inside = false;
        } else if (inside) {
            dumped.push_back(text.substr(0, text.find('\n')));
        }
    }
    const std::vector<std::string> expected = {"ft_hp_low_limit = 800", "ft_hp_high_limit = 1600",
        "ft_lp_low_limit = 600", "ft_lp_high_limit = 2000", "ft_thrsh = 128",
        "ft_flash_req_limit = 64", "corr_pax_coef = 0", "min_exp_change = 32",
        "max_exp_change = 2048", "feedback = 0", "feedback_sat_thr = 20",
        "sat_color_threshold = 250", "pos_weight_size_x = 36", "pos_weight_size_y = 32",
        "color_size = 64", "y_maximum_limit = 3", "y_maximum_limit_low = 3",
        "max_search_y_limit = 26", "low2hight_y_max_ratio = 200", "ll_maximum_limit = 10",
        "use_ll = 0", "avg2Ymax_min = 64", "avg2Ymax_max = 255", "ll_avg2max_thrs[0] = 40",
        "ll_avg2max_thrs[1] = 40", "ll_avg2max_thrs[2] = 40", "ll_avg2max_thrs[3] = 40",
        "min_nosat_part = 128", "lowland_width_min = 8", "exposure_mult = 256",
        "color_matrix[0] = 256", "color_matrix[1] = 0", "color_matrix[2] = 0",
        "color_matrix[3] = 0", "color_matrix[4] = 256", "color_matrix[5] = 0",
        "color_matrix[6] = 0", "color_matrix[7] = 0", "color_matrix[8] = 256"};
    EXPECT_EQ(dumped, expected);
    EXPECT_TRUE(log.contains("AEFWDTP :: DTP_SUPPLY: EXIT"));
    delete d;
    (void)ts_dtp_free(list);
}

// Records the core must not run on (a read or write past a table, a division by zero): each
// is refused and the lookup fails.
TEST(AeTuning, UnsafeOrShortRecordsAreRefused)
{
    struct Case {
        const char* what;
        const char* from;
        const char* to;
    } cases[] = {
        {"a record shorter than the AE record", "  u32 0                           # dtp_tail_word",
            ""},
        {"zero brightness target", "u8 40 40 40 40", "u8 0 40 40 40"},
        {"history depth 6", "u8 3                            # history_depth", "u8 6"},
        {"zero stability ratio", "u16 768", "u16 0"},
        {"position weights reaching past the table", "u8 36 32 64", "u8 37 32 64"},
        {"zero neutral colour weight", "fill u8 4096 64", "fill u8 4096 0"},
        {"zero mean-to-maximum floor", "u8 64 255", "u8 0 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts_dtp* list = load(edited(tuning_text(), c.from, c.to));
        ASSERT_NE(list, nullptr);
        auto* d = new ae_dtp_data{};
        EXPECT_EQ(ae_dtp_lookup(d, list), -1);
        EXPECT_EQ(d->mode_limits.capture, nullptr) << "the record stays untouched";
        ASSERT_NE(list->init_info, nullptr);
        EXPECT_EQ(list->init_info->status, uint32_t(TS_INIT_FAILED));
        delete d;
        (void)ts_dtp_free(list);
    }
}

// The allotment on a context of its own: one iris position, the given stages.
class Allot : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_.assign(zqt_ae_context_size(), 0);
        ctx_ = reinterpret_cast<zqt_ae_context*>(memory_.data());
        ctx_->iris_count = 1;
        ctx_->iris_factors[0] = 256;
        aectx = ctx_;
    }
    ae_allot_result run(uint64_t total, uint32_t period, ae_allot_manual manual = {0, 0xFFFF, 0})
    {
        ae_allot_args a{};
        a.total = total;
        a.stages = &stages_;
        a.min_exposure = 30;
        a.max_exposure = 33000;
        a.min_gain = 256;
        a.max_gain = 2048;
        a.flicker_period = period;
        a.manual = manual;
        a.line_time = 20000;
        ae_allot_result r{};
        ae_allot(a, &r);
        return r;
    }
    std::vector<uint8_t> memory_;
    zqt_ae_context* ctx_ = nullptr;
    ae_stage_table stages_{};
};

TEST_F(Allot, EmptyStagesSpanTheLimits)
{
    ae_allot_result low = run(10, 0);
    EXPECT_EQ(ctx_->stage.count, 2);
    // 30 us rounds up to two 20 us lines plus 1 us; the whole-line quantum then takes the
    // exposure back down to 40 us and the gain makes up the 41st microsecond.
    EXPECT_EQ(low.exposure, 40u);
    EXPECT_EQ(low.gain, 262);
    ae_allot_result high = run(uint64_t(33000) * 2048 / 256 * 4, 0);
    EXPECT_EQ(high.exposure, 33000u);
    EXPECT_EQ(high.gain, 2048);
}

TEST_F(Allot, FlickerRoundsTheExposureAndGainMakesUp)
{
    stages_.stage_exposure[0] = 33000;
    stages_.stage_gain[0] = 256;
    stages_.stage_exposure[1] = 33000;
    stages_.stage_gain[1] = 2048;
    ae_allot_result r = run(15000, 10000);
    EXPECT_EQ(r.exposure, 10000u);
    EXPECT_EQ(r.gain, 384);
    // A manual exposure drops the flicker rounding; the quantum is the line time.
    r = run(15000, 10000, {33000, 0xFFFF, 0});
    EXPECT_EQ(r.exposure, 33000u);
    EXPECT_EQ(r.gain, 256);
    // Below a stage's product: a longer exposure at the previous stage's gain.
    r = run(5000, 0);
    EXPECT_EQ(r.exposure, 5000u);
    EXPECT_EQ(r.gain, 256);
    // Above the first stage: more gain at its exposure time.
    r = run(66000, 0);
    EXPECT_EQ(r.exposure, 33000u);
    EXPECT_EQ(r.gain, 512);
}

TEST_F(Allot, LogsEachStepInOrder)
{
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    FILE* saved = stddbg;
    const uint32_t level = aeallot_level;
    stddbg = log;
    aeallot_level = 0x40;
    (void)run(15000, 0);
    aeallot_level = level;
    stddbg = saved;
    std::string text;
    rewind(log);
    for (int ch; (ch = fgetc(log)) != EOF;)
        text += char(ch);
    fclose(log);
    const char* const steps[] = {"ae_allot:", "multistages", "after mult", "ae_allot_apply:manual",
        "ae_allot_apply:after", "ae_allot_limit", "ae_allot_limit after", "ae_allot_iris",
        "ae_allot_iris after", "ae_allot_texp", "ae_allot_texp:after", "ae_allot: exit"};
    size_t at = 0;
    for (const char* step : steps) {
        const std::string line = std::string(": AE Allot : ") + step + "\n";
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << step << "\n" << text;
        at = found + line.size();
    }
    EXPECT_EQ(text.find(": AE Allot : ", at), std::string::npos) << "twelve lines, no more";
}

// The module on synthetic statistics: a grey grid whose level follows the exposure it is
// given, one frame late, like the sensor.
class AeModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        list_ = load(text_);
        fw_algo_create_in in{nullptr, list_};
        ASSERT_EQ(auto_exposure_create(&handle_, &in), 0);
        control_.sensitivity = 0x10000;
        control_.again = -1;
        control_.mains_frequency = 2; // no flicker rounding
        control_.load_default = 1;
        ASSERT_EQ(auto_exposure_control(handle_, &control_), 0);
        buffer_.assign(12 * 32 / 8 * 144, 0);
        in_.win_count_h = 12;
        in_.win_count_v = 32;
        in_.pix_in_win = 64;
        for (uint32_t& g : in_.wb_gain)
            g = 256;
    }
    void TearDown() override
    {
        EXPECT_EQ(auto_exposure_delete(handle_), 0);
        (void)ts_dtp_free(list_);
    }
    // One frame of a uniform grey scene: 10-bit level = light x exposure x gain.
    int frame(double light)
    {
        double level = std::fmin(1023, light * in_.shutter * std::pow(2.0, in_.again / 10.0));
        uint16_t word = uint16_t(level) * 64;
        for (size_t g = 0; g < buffer_.size() / 144; ++g)
            for (int j = 0; j < 8; ++j)
                for (int w = 0; w < 8; ++w)
                    memcpy(&buffer_[g * 144 + j * 16 + w * 2], &word, 2);
        in_.h3a = buffer_.data();
        in_.h3a_last = buffer_.data() + buffer_.size();
        in_.frame_index++;
        int r = auto_exposure_process(handle_, &in_, &out_);
        in_.shutter = out_.shutter; // the sensor takes the settings for the next frame
        in_.again = out_.again;
        return r;
    }
    std::string text_ = tuning_text();
    ts_dtp* list_ = nullptr;
    void* handle_ = nullptr;
    ae_control_in control_{};
    ae_process_in in_{};
    ae_process_out out_{};
    std::vector<uint8_t> buffer_;
};

TEST_F(AeModule, ConvergesOnAGreyScene)
{
    // 10-bit level 160 is the tuning's target (bin 40 of the 12-bit scale).
    const double light = 160.0 / 5000.0; // level 160 at 5 ms, unit gain
    in_.shutter = 20000;
    in_.again = 0;
    int frames = 0;
    for (; frames < 60 && !(out_.converged && std::abs(int(out_.shutter) - 5000) < 400); ++frames)
        ASSERT_EQ(frame(light), 0);
    EXPECT_LT(frames, 60);
    EXPECT_NEAR(double(out_.shutter) * std::pow(2.0, out_.again / 10.0), 5000, 500);
    EXPECT_EQ(out_.assist_intensity, 50);

    ae_status_out status{};
    ASSERT_EQ(auto_exposure_status(handle_, &status), 0);
    EXPECT_EQ(status.shutter, out_.shutter);
    EXPECT_EQ(status.again, out_.again);
    EXPECT_EQ(status.iso, 100) << "unit capture gain";

    std::vector<uint8_t> note(MAKER_NOTE_SIZE, 0xEE);
    uint8_t* ae = maker_note_get_ae_ancillary_ptr(note.data(), MAKER_NOTE_SIZE);
    ASSERT_EQ(auto_exposure_mknote(handle_, ae, MAKER_NOTE_AE_SIZE), 0);
    uint16_t version;
    memcpy(&version, ae + 4, 2);
    EXPECT_EQ(version, 20112);
    uint32_t cap;
    memcpy(&cap, ae + 8, 4);
    EXPECT_EQ(cap, out_.shutter_cap / 100);
    EXPECT_EQ(ae[13], 0) << "no flash, no assist light";
    EXPECT_EQ(ae[100], 0) << "no faces: the face block is cleared";
    EXPECT_EQ(ae[271], 0);
    EXPECT_EQ(ae[272], 0xEE) << "nothing beyond the section";
    EXPECT_EQ(ae[-1], 0xEE);
}

// The calculation's report in the maker note's AE summary, worked by hand for a grey scene whose
// top paxel row is brighter (10-bit level 280) than the rest (160), on the tuning of the text:
// - every paxel sum is 16 x level over 64 pixels, so the corrected luminance is 4 x level
//   (12-bit scale); a row gives 12 samples of position weight 16, so N = 32 x 192 = 6144;
// - with the neutral colour weight 64 both histograms hold bin level / 4: 192 at bin 70 and
//   5952 at bin 40, below the bins the smoothing rewrites (75 and up);
// - A = 6144 x 3 / 256 = 72 and E = 6144 x 26 / 256 = 624: at bin 70 the mass above, 192, lies
//   between them, so the walk must reach 192 + 72 = 264 (the walk mass); it does in one bin
//   (384, a = 69), and 69 x 256 / 70 = 252 is above the ratio limit 200: G = 70 x 16 = 1120;
//   the luminance search stops the same way (walk mass 264), n = 70 x 64 / 64 = 70;
// - P = (70 x 192 + 40 x 5952) x 64 / (6144 x 64) = 40, o = 40 (half the mass lies within the
//   bins up to 250); g = 40 x 256 / 70 = 146 is not above 255, so B = 40 x 4096 / 40 = 4096,
//   the change 2^20 / 4096 = 256 and the feedback threshold stays at the tuning's 20.
TEST_F(AeModule, MakerNoteSummaryOfATwoLevelScene)
{
    for (uint32_t p = 0; p < 12 * 32; ++p) {
        const uint16_t word = uint16_t((p < 12 ? 280 : 160) * 64);
        for (int w = 0; w < 8; ++w)
            memcpy(&buffer_[(p / 8) * 144 + (p % 8) * 16 + w * 2], &word, 2);
    }
    in_.h3a = buffer_.data();
    in_.h3a_last = buffer_.data() + buffer_.size();
    in_.shutter = 5000;
    ASSERT_EQ(auto_exposure_process(handle_, &in_, &out_), 0);

    std::vector<uint8_t> note(MAKER_NOTE_SIZE, 0);
    uint8_t* ae = maker_note_get_ae_ancillary_ptr(note.data(), MAKER_NOTE_SIZE);
    ASSERT_EQ(auto_exposure_mknote(handle_, ae, MAKER_NOTE_AE_SIZE), 0);
    const uint8_t* summary = ae + 48;
    const uint8_t head[9] = {3, 3, 26, 200, 64, 255, 40, 40, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(summary[i], head[i]) << "summary byte " << i;
    auto word32 = [&](int at) {
        uint32_t v;
        memcpy(&v, summary + at, 4);
        return v;
    };
    auto word16 = [&](int at) {
        uint16_t v;
        memcpy(&v, summary + at, 2);
        return v;
    };
    EXPECT_EQ(word32(12), 72u) << "lower search mass A";
    EXPECT_EQ(word32(16), 264u) << "walk mass of the coarse search: c + N x low / 256";
    EXPECT_EQ(word32(20), 0u) << "the coarse search stopped: no fine walk";
    EXPECT_EQ(word32(24), 264u) << "walk mass of the luminance search";
    const struct {
        int at;
        uint16_t value;
        const char* what;
    } values[] = {{28, 1120, "G"}, {30, 70, "n"}, {32, 40, "P"}, {34, 40, "o"}, {36, 4096, "B"},
        {38, 256, "inverse brightness"}, {40, 256, "change before feedback"},
        {42, 256, "change after feedback"}, {44, 256, "final change"}, {46, 0, "saturated share"},
        {48, 20, "feedback threshold used"}, {50, 20, "feedback threshold next"}};
    for (const auto& v : values)
        EXPECT_EQ(word16(v.at), v.value) << v.what;
}

// A scene too dark for any exposure: preview and capture both end at the longest exposure the
// IMX072 sensor's exposure control takes (1 to 33000 us, the range its driver reports), never
// beyond it, so the capture's exposure is one the sensor accepts.
TEST_F(AeModule, DarkSceneKeepsTheCaptureWithinTheSensorsExposureRange)
{
    const uint32_t sensor_max_us = 33000;
    in_.shutter = 10000;
    in_.again = 0;
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(frame(1e-5), 0);
    EXPECT_EQ(out_.shutter, sensor_max_us);
    EXPECT_GT(out_.shutter_cap, 0u);
    EXPECT_LE(out_.shutter_cap, sensor_max_us);
    EXPECT_GT(out_.again_cap, 0u) << "the rest of the light from the gain";
}

// Records the phone takes although their values are unusual: none of them makes the core read
// or write outside its tables or divide by zero, so each is taken and exposure converges on it.
struct TakenRecord {
    const char* what;
    std::vector<std::pair<const char*, const char*>> edits; // every occurrence
};

void PrintTo(const TakenRecord& r, std::ostream* os) { *os << r.what; }

class AeTakenRecord : public AeModule, public ::testing::WithParamInterface<TakenRecord> {
protected:
    AeTakenRecord()
    {
        for (const auto& [from, to] : GetParam().edits)
            text_ = edited_all(text_, from, to);
    }
};

TEST_P(AeTakenRecord, IsTakenAndTheExposureRuns)
{
    auto* d = new ae_dtp_data{};
    EXPECT_EQ(ae_dtp_lookup(d, list_), 0);
    EXPECT_EQ(d->mode_limits.capture, &d->capture_limits) << "the record is linked";
    delete d;
    const double light = 160.0 / 5000.0;
    in_.shutter = 20000;
    in_.again = 0;
    for (int frames = 0; frames < 40; ++frames)
        ASSERT_EQ(frame(light), 0) << "frame " << frames;
    EXPECT_GT(out_.shutter, 0u) << "a tuned exposure";
    EXPECT_LT(out_.shutter, 20000u) << "the exposure moved towards the scene";
}

INSTANTIATE_TEST_SUITE_P(Unusual, AeTakenRecord,
    ::testing::Values(TakenRecord{"HistoryDepthZero",
                          {{"u8 3                            # history_depth", "u8 0"}}},
        TakenRecord{"ChangeLimitsReversed", {{"u16 0 32 2048 0 20 250", "u16 0 2048 32 0 20 250"}}},
        TakenRecord{"PreferredIrisBeyondTheApertures",
            {{"fill u8 7 0                     # preferred_iris", "fill u8 7 5"},
                {"fill u8 7 0                     # focus_preferred_iris", "fill u8 7 6"},
                {"u8 0                            # preferred_iris", "u8 9"}}},
        TakenRecord{
            "ZeroLineTime", {{"u32 20000                       # line_time (ns)", "u32 0"}}},
        TakenRecord{"PositionWeightsWiderThanARow", {{"u8 36 32 64", "u8 40 10 64"}}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(AeModule, StepChangeAndStoreRestore)
{
    in_.shutter = 5000;
    in_.again = 0;
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(frame(160.0 / 5000.0), 0);
    void* stored = nullptr;
    uint32_t word = 1;
    ASSERT_EQ(auto_exposure_store(handle_, &stored, &word), 0);
    EXPECT_EQ(word, 0u);
    const uint32_t settled = out_.shutter;
    // Four times the light: the exposure follows down within the bound.
    int frames = 0;
    for (; frames < 60 && std::abs(int(out_.shutter) - int(settled / 4)) > int(settled / 16);
         ++frames)
        ASSERT_EQ(frame(4 * 160.0 / 5000.0), 0);
    EXPECT_LT(frames, 60) << out_.shutter;
    ASSERT_EQ(auto_exposure_restore(handle_, stored), 0);
    ae_status_out status{};
    ASSERT_EQ(auto_exposure_status(handle_, &status), 0);
    EXPECT_EQ(status.shutter, settled) << "the stored state comes back";
    // A frame without statistics in preview runs only the result step.
    in_.h3a = nullptr;
    EXPECT_EQ(auto_exposure_process(handle_, &in_, &out_), 0);
}

TEST_F(AeModule, AssistLightAboveTheReferenceTotal)
{
    in_.shutter = 5000;
    in_.again = 0;
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(frame(160.0 / 5000.0), 0);
    EXPECT_EQ(out_.assist_required, 0) << "a lit scene";
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(frame(0.01 / 5000.0), 0);
    EXPECT_EQ(out_.assist_required, 1) << "a target beyond the tuning's reference total (300000)";
    // A preview frame without statistics keeps the request as it was.
    in_.h3a = nullptr;
    EXPECT_EQ(auto_exposure_process(handle_, &in_, &out_), 0);
    EXPECT_EQ(out_.assist_required, 1);
}

TEST(AeModuleEdges, MissingArgumentsAndSensitivity)
{
    EXPECT_EQ(auto_exposure_create(nullptr, nullptr), -1);
    EXPECT_EQ(auto_exposure_delete(nullptr), 1);
    EXPECT_EQ(auto_exposure_control(nullptr, nullptr), 1);
    EXPECT_EQ(auto_exposure_process(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(auto_exposure_status(nullptr, nullptr), 1);
    EXPECT_EQ(auto_exposure_mknote(nullptr, nullptr, 0), 1);
    EXPECT_EQ(auto_exposure_version(nullptr), 1);
    fw_algo_version v{};
    EXPECT_EQ(auto_exposure_version(&v), 0);
    EXPECT_EQ(v.version, 20112u);

    ts_dtp* list = load(tuning_text());
    fw_algo_create_in in{nullptr, list};
    void* handle = nullptr;
    ASSERT_EQ(auto_exposure_create(&handle, &in), 0);
    ae_control_in control{};
    control.again = -1;
    control.sensitivity = 0x8000; // 0.5: the gain limit would divide by zero
    EXPECT_EQ(auto_exposure_control(handle, &control), 1);
    control.sensitivity = 0xFF;
    EXPECT_EQ(auto_exposure_control(handle, &control), 1);
    // A ratio of 256.0 or more makes the gain limit's divisor zero in the capture view.
    control.sensitivity = 0x1000100;
    EXPECT_EQ(auto_exposure_control(handle, &control), 1);
    control.sensitivity = 0x1000000; // 256.0 exactly still divides
    EXPECT_EQ(auto_exposure_control(handle, &control), 0);
    // A fixed frame rate caps the exposure of the current mode in the video view.
    control.sensitivity = 0x10000;
    control.framerate = 30;
    EXPECT_EQ(auto_exposure_control(handle, &control), 0);
    ae_status_out status{};
    EXPECT_EQ(auto_exposure_status(handle, &status), 0);
    EXPECT_EQ(status.shutter, 0u) << "before the first frame everything reads zero";
    EXPECT_EQ(auto_exposure_delete(handle), 0);
    (void)ts_dtp_free(list);

    // Without an AE record the module stays inert.
    ts_dtp* empty = load("file order=le\nrecord alg=AWB id=1 mode=ALL key1=2 key2=0 version=1\n"
                         "u8 1\nend\n");
    fw_algo_create_in bare{nullptr, empty};
    ASSERT_EQ(auto_exposure_create(&handle, &bare), 0);
    EXPECT_EQ(auto_exposure_control(handle, &control), 0);
    ae_process_in pin{};
    ae_process_out pout{};
    pout.shutter = 1234;
    EXPECT_EQ(auto_exposure_process(handle, &pin, &pout), 0);
    EXPECT_EQ(pout.shutter, 1234u) << "nothing is written";
    EXPECT_EQ(auto_exposure_delete(handle), 0);
    (void)ts_dtp_free(empty);
}

} // namespace

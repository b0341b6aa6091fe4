// The capture-parameter generator's image steps: scene overrides reaching white balance and
// effects, the tuning blocks each command asks for, the black offset and digital gain, the
// statistics view of an AEWB buffer, and a full high-quality command (white balance, tuning,
// GBCE, effects) on flat statistics with its blocks in the maker-note section.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dtp_author.h"
#include "generator_fixture.h"
#include "icap_ctx.h"
#include "ivisora.h"
#include "isp_scene.h"
#include "kgenerator.h"
#include "maker_note.h"

namespace {

using shotmill_test::flat_statistics;
using shotmill_test::Generator;

TEST(GeneratorSteps, SceneParameterLookupStopsAtTheEndNode)
{
    scene_setting end = {0, 0, nullptr};
    scene_setting awb = {6, 15, &end};
    scene_setting contrast = {9, 40, &awb};
    scene_entry scene = {3, &contrast};
    EXPECT_EQ(&contrast, kg_scene_param_find(9, &scene));
    EXPECT_EQ(&awb, kg_scene_param_find(6, &scene));
    EXPECT_EQ(nullptr, kg_scene_param_find(10, &scene));
    EXPECT_EQ(nullptr, kg_scene_param_find(0, &scene)) << "the end node is no parameter";
    EXPECT_EQ(nullptr, kg_scene_param_find(9, nullptr));
    // A node without a successor ends the walk before it is compared.
    scene_setting open = {11, 5, nullptr};
    scene_entry unterminated = {3, &open};
    EXPECT_EQ(nullptr, kg_scene_param_find(11, &unterminated));
}

// The black offset (DC subtraction plus the most negative black compensation) and the digital
// gain that stretches the range left above it, times the exposure and white-balance gains.
TEST(GeneratorSteps, DigitalGainStretchesTheRangeAboveBlack)
{
    struct row {
        uint16_t dcsub;
        int8_t blkcmp[4]; // all zero: no black-compensation block
        uint16_t wbal_dgain;
        uint32_t ae_dgain;
        int32_t offset;
        uint16_t gain;
    } rows[] = {
        {64, {3, -2, 5, 1}, 0, 0, 66, 273}, // 261888 / 957
        {0, {}, 300, 0, 0, 300},            // 256 x 300 / 256
        {0, {}, 300, 1024, 0, 1023},        // 4.0 x 300: limited
        {0, {4, 2, 6, 3}, 0, 0, -2, 255},   // below black: 261888 / 1025
        {1100, {}, 0, 0, 1100, 256},        // nothing left above black: unity
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "dcsub " << r.dcsub << " wbal " << r.wbal_dgain);
        kgen_ctx ctx = {};
        ctx.ae_dgain = r.ae_dgain;
        kgen_input in = {};
        const uint8_t override_gains[4] = {40, 32, 32, 48};
        memcpy(in.wb_gains, override_gains, 4);
        kgen_output out = {};
        out.dcsub = {r.dcsub != 0, 1, r.dcsub};
        if (r.blkcmp[0] || r.blkcmp[1] || r.blkcmp[2] || r.blkcmp[3])
            out.blkcmp = {1, r.blkcmp[0], r.blkcmp[1], r.blkcmp[2], r.blkcmp[3]};
        if (r.wbal_dgain)
            out.wbal = {1, r.wbal_dgain, {1, 2, 3, 4}};
        EXPECT_EQ(r.offset, kg_black_offset(&out));
        ASSERT_EQ(0, kg_process_digital_gain(&ctx, &in, &out));
        EXPECT_EQ(1, out.wbal.update);
        EXPECT_EQ(r.gain, out.wbal.digital_gain);
        // Without a white-balance block the coefficients are the caller's override gains.
        const uint8_t own[4] = {1, 2, 3, 4};
        EXPECT_EQ(0, memcmp(r.wbal_dgain ? own : override_gains, out.wbal.coef, 4));
    }
}

TEST(GeneratorSteps, StatisticsViewLocatesTheLastPartialGroup)
{
    struct row {
        uint16_t cols, rows;
        uint32_t last, end;
    } rows[] = {
        {36, 30, 135 * 144, 135 * 144}, // 1080 windows: whole groups only
        {9, 4, 4 * 144, 4 * 144 + 4 * 16},
    };
    std::vector<uint8_t> buffer(200000);
    for (const row& r : rows) {
        hat_h3a_aewb_config cfg = {};
        cfg.hor_win_count = r.cols;
        cfg.ver_win_count = r.rows;
        cfg.win_width = 64;
        cfg.win_height = 30;
        cfg.subsample_hor_inc = 4;
        cfg.subsample_ver_inc = 2;
        kgen_h3a_view view = {};
        ASSERT_EQ(0, kg_h3a_statistic_prepare(&view, buffer.data(), cfg));
        EXPECT_EQ(buffer.data(), view.h3a);
        EXPECT_EQ(buffer.data() + r.last, view.h3a_last);
        EXPECT_EQ(buffer.data() + r.end, view.h3a_end);
        EXPECT_EQ(240u, view.pix_in_win); // 30 x 64 / (2 x 4)
    }
    kgen_h3a_view view = {};
    EXPECT_EQ(-1, kg_h3a_statistic_prepare(&view, nullptr, {}));
}

// Each command asks the tuning module for its own blocks; the high-quality one leaves out the
// colour blocks white balance already delivered.
TEST_F(Generator, TuningBlocksFollowTheCommand)
{
    hat_h3a_aewb_config cfg = {};
    {
        kgen_input in = {};
        kgen_output out = {};
        in.h3a_area = {0, 0, 2592, 1950};
        ASSERT_EQ(0, run(KGEN_CMD_CAPTURE_H3A_LSC, &in, &out));
        cfg = out.h3a;
    }
    std::vector<uint8_t> stats = flat_statistics(cfg, 400);
    struct row {
        uint32_t command;
        uint32_t mask;
    } rows[] = {
        {KGEN_CMD_PREFLASH_H3A, 0x1410},
        {KGEN_CMD_CAPTURE_H3A_LSC, 0x1410},
        {KGEN_CMD_HQ_PROCESSING, 0x36fd}, // white balance gave RGB2RGB, neither CSC nor gamma
        {KGEN_CMD_HP_PROCESSING, 0x37ff},
        {KGEN_CMD_PREFLASH_EXPOSURE, 0x17ff},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        kgen_input in = {};
        kgen_output out = {};
        in.h3a_area = {0, 0, 2592, 1950};
        in.ccdc_window = {0, 0, 2592, 1950};
        in.exposure_valid = 1;
        in.exposure = 20000;
        in.total_exposure = 20000;
        if (r.command == KGEN_CMD_HQ_PROCESSING) {
            in.h3a_buffer = stats.data();
            in.h3a_size = uint32_t(stats.size());
        }
        ASSERT_EQ(0, run(r.command, &in, &out));
        EXPECT_EQ(r.mask, kg_->tuning_control.flags);
        EXPECT_EQ(1, out.lsc.update) << "every command takes the lens shading";
    }
    // The H3A commands lower the saturation limit by the black offset.
    kgen_input in = {};
    kgen_output out = {};
    in.h3a_area = {0, 0, 2592, 1950};
    ASSERT_EQ(0, run(KGEN_CMD_CAPTURE_H3A_LSC, &in, &out));
    EXPECT_EQ(1022 - kg_black_offset(&out), out.h3a.saturation_limit);
}

// A scene carries its white-balance mode and image levels into the white-balance and effects
// runs; scenes outside 1-14 carry nothing.
TEST_F(Generator, SceneOverridesReachWhiteBalanceAndEffects)
{
    std::vector<uint8_t> note(KGEN_MAKERNOTE_SIZE);
    struct row {
        uint32_t scene;
        uint8_t awb_valid;
        uint32_t awb_mode; // the mode the white-balance run is given
        uint8_t sharpness; // the level the effects run is given
    } rows[] = {
        {6, 1, 5, 0},  // built-in scene 6: white-balance preset 5
        {4, 1, 0, 70}, // scene 4: automatic white balance, sharpness 70
        {15, 0, 0, 9}, // no such scene; the input's mode 12 runs as 0
        {0, 0, 0, 9},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.scene);
        kgen_scene_ctrl scene = {0, r.scene};
        kgen_effects_ctrl effects = {EFF_NORMAL, 0, 0, 0, 9};
        kgen_input in = {};
        kgen_output out = {};
        in.scene = &scene;
        in.effects = &effects;
        in.awb_mode = 12;
        in.vf_makernote = note.data();
        ASSERT_EQ(0, run(KGEN_CMD_HQ_PROCESSING, &in, &out));
        EXPECT_EQ(r.awb_valid, kg_->overrides.awb_mode.valid);
        EXPECT_EQ(r.awb_mode, kg_->awb_control.mode);
        EXPECT_EQ(r.sharpness, uint8_t(kg_->effects_control.sharpness));
        EXPECT_EQ(uint8_t(r.awb_mode), note[122]) << "the maker note's white-balance mode";
    }
}

// A whole high-quality command on flat statistics: white balance, the tuning's colour blocks,
// effects and the digital gain, and the maker-note section written from it by the next fill.
TEST_F(Generator, HighQualityCommandFillsThePipeBlocks)
{
    kgen_input in = {};
    kgen_output out = {};
    in.h3a_area = {0, 0, 2592, 1950};
    in.ccdc_window = {0, 0, 2592, 1950};
    ASSERT_EQ(0, run(KGEN_CMD_CAPTURE_H3A_LSC, &in, &out));
    std::vector<uint8_t> stats = flat_statistics(out.h3a, 400);
    std::vector<uint8_t> note(KGEN_MAKERNOTE_SIZE, 0);
    kgen_effects_ctrl effects = {EFF_NORMAL, 0, 0, 0, 0};
    in.effects = &effects;
    in.h3a_buffer = stats.data();
    in.h3a_size = uint32_t(stats.size());
    in.exposure_valid = 1;
    in.exposure = 20000;
    in.vf_makernote = note.data();
    ASSERT_EQ(0, run(KGEN_CMD_HQ_PROCESSING, &in, &out));
    EXPECT_EQ(1, out.wbal.update);
    for (uint8_t c : out.wbal.coef)
        EXPECT_GT(c, 0) << "white balance from the statistics";
    EXPECT_EQ(1, out.rgb2rgb.update);
    EXPECT_EQ(1, out.csc.update);
    EXPECT_EQ(0, out.gamma.update) << "the module's tuning has no capture tone table";
    EXPECT_NE(0, out.color_temp.update);
    const uint32_t stretch = 261888u / uint32_t(1023 - kg_black_offset(&out));
    EXPECT_NEAR(double(stretch), double(out.wbal.digital_gain), 1.0)
        << "white balance leaves its digital gain at unity";
    const uint8_t* section = maker_note_get_kgen_ancillary_ptr(note.data(), int32_t(note.size()));
    EXPECT_EQ(1, section[8]) << "the H3A block of the H3A command's output";
    EXPECT_EQ(0, section[0]) << "which had no white-balance block";
    const kgen_output normal = out;

    // Emboss brings the effects' own CFA table and post-processing parameters.
    effects.effect = EFF_EMBOSS;
    ASSERT_EQ(0, run(KGEN_CMD_HQ_PROCESSING, &in, &out));
    const eff_dtp_data* fixed = eff_dtp_defaults();
    ASSERT_EQ(1, out.cfa.update);
    EXPECT_EQ(0, memcmp(fixed->emboss_cfa.table, out.cfa.table, sizeof out.cfa.table));
    ASSERT_NE(0, memcmp(normal.cfa.table, out.cfa.table, sizeof out.cfa.table));
    EXPECT_EQ(fixed->emboss_postproc.version, out.ipp.version);
    EXPECT_EQ(1, out.wbal.update) << "the digital gain step still runs";
    EXPECT_EQ(1, section[0]) << "the previous command's white balance";
    EXPECT_EQ(1, section[3134]) << "CSC block";
    EXPECT_EQ(1, section[4336]);
    EXPECT_EQ(0, memcmp(normal.cfa.table, section + 4336 + 10, 576)) << "the tuning's CFA";
    effects.effect = EFF_NORMAL;
    ASSERT_EQ(0, run(KGEN_CMD_HQ_PROCESSING, &in, &out));
    EXPECT_EQ(0, memcmp(fixed->emboss_cfa.table, section + 4336 + 10, 576)) << "emboss CFA";
}

// The main-flash exposure follows the preflash frame: its statistics come from the simulated
// camera's light model (the preflash frame taken at 20000 us and one stop of gain); the
// brighter the lit scene, the shorter the capture's exposure, in proportion while nothing
// reaches a limit. The sensitivity is automatic (ISO -1), as the capture's conversion gives
// it: a zero ISO would hold the gain at unity and the exposure at the flash's longest.
TEST_F(Generator, BrighterPreflashGivesShorterMainExposure)
{
    kgen_input in = {};
    kgen_output out = {};
    in.h3a_area = {0, 0, 2592, 1950};
    ASSERT_EQ(0, run(KGEN_CMD_PREFLASH_H3A, &in, &out));
    const hat_h3a_aewb_config cfg = out.h3a;
    const isp_aewb_grid grid = {cfg.saturation_limit, cfg.win_height, cfg.win_width,
        cfg.ver_win_count, cfg.hor_win_count, cfg.subsample_ver_inc, cfg.subsample_hor_inc};
    std::vector<uint8_t> note(KGEN_MAKERNOTE_SIZE, 0);
    std::vector<double> exposures;
    for (double luminance : {80.0, 160.0, 320.0}) {
        SCOPED_TRACE(luminance);
        uint8_t* ae = maker_note_get_ae_ancillary_ptr(note.data(), int32_t(note.size()));
        memset(ae, 0, 272);
        ae[36] = 100;                 // the viewfinder's mean level
        ae[40] = 0x40, ae[41] = 0x9C; // its total exposure: 40000
        ae[44] = 0x40, ae[45] = 0x9C;
        in = {};
        in.exposure_valid = 1;
        in.exposure = 20000;
        in.analog_gain = 10;
        in.total_exposure = 40000;
        in.iso = -1;
        in.flicker_mode = 2;
        in.vf_makernote = note.data();
        ASSERT_EQ(0, run(KGEN_CMD_PREFLASH_EXPOSURE, &in, &out));
        std::vector<uint8_t> stats(200000);
        ASSERT_NE(
            0u, isp_scene_fill_aewb(stats.data(), stats.size(), grid, luminance, 5000, 20000, 10));
        in.h3a_buffer = stats.data();
        in.h3a_size = uint32_t(stats.size());
        ASSERT_EQ(0, run(KGEN_CMD_MAINFLASH_EXPOSURE, &in, &out));
        ASSERT_EQ(1, out.exposure.update);
        exposures.push_back(shotmill_test::unity_exposure(out));
    }
    EXPECT_NEAR(exposures[0] / 2, exposures[1], exposures[1] * 0.1);
    EXPECT_NEAR(exposures[1] / 2, exposures[2], exposures[2] * 0.1);
}

// A module with a GBCE record: the high-quality command's tone curve goes into all three
// gamma tables, its black adjustment into the previewer's, and the module is handed the white
// balance as 8.8 gains.
TEST(GeneratorSteps, GbceCurveAndBlackAdjustmentReachTheOutput)
{
    std::string text = "file order=le\nrecord alg=GBCE id=1 mode=ALL key1=2 key2=1 version=1\n";
    std::vector<uint16_t> v = {1, 1, 3, 0, 2, 77, 50, 64, 88, 230};
    for (int i = 0; i < 31; ++i)
        v.push_back(uint16_t(512 + i)); // gain limits
    for (int i = 0; i < 31; ++i)
        v.push_back(uint16_t(4096 + i)); // slope limits
    v.insert(v.end(), {2, 128, 100, 8, 4000});
    for (int i = 0; i < 256; ++i)
        v.push_back(uint16_t(i < 128 ? 1 : 0)); // target histogram
    v.insert(v.end(), {1024, 256, 40, 80, 8, 32, 20, 10, 220, 200, 300, 200, 300, 200, 64});
    ASSERT_EQ(GBCE_DTP_VALUES, v.size());
    for (uint16_t x : v)
        text += "  u16 " + std::to_string(x) + "\n";
    text += "end\n";
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(dtp_author_compile(text, &image, &error)) << error;
    ts_dtp* dtp = nullptr;
    ASSERT_EQ(0, ts_dtp_create(&dtp, image.data(), uint32_t(image.size())));
    kgen_ctx* kg = nullptr;
    kgen_create_in create = {nullptr, dtp};
    ASSERT_EQ(0, kgenerator_create(&kg, &create));

    kgen_input in = {};
    kgen_output out = {};
    in.h3a_area = {0, 0, 2592, 1950};
    in.ccdc_window = {0, 0, 2592, 1950};
    ASSERT_EQ(0, kgenerator_control(kg, KGEN_CMD_CAPTURE_H3A_LSC));
    ASSERT_EQ(0, kgenerator_process(kg, &in, &out));
    const hat_h3a_aewb_config& cfg = out.h3a;
    const isp_aewb_grid grid = {cfg.saturation_limit, cfg.win_height, cfg.win_width,
        cfg.ver_win_count, cfg.hor_win_count, cfg.subsample_ver_inc, cfg.subsample_hor_inc};
    std::vector<uint8_t> stats(200000);
    ASSERT_NE(0u, isp_scene_fill_aewb(stats.data(), stats.size(), grid, 100, 5000, 20000, 0));
    in.h3a_buffer = stats.data();
    in.h3a_size = uint32_t(stats.size());
    in.exposure_valid = 1;
    in.exposure = 20000;
    ASSERT_EQ(0, kgenerator_control(kg, KGEN_CMD_HQ_PROCESSING));
    ASSERT_EQ(0, kgenerator_process(kg, &in, &out));
    const gbce_process_out& g = kg->gbce_out;
    ASSERT_EQ(1, g.gamma_present);
    ASSERT_EQ(1, out.gamma.update);
    EXPECT_EQ(1, out.gamma.enable);
    EXPECT_EQ(0, memcmp(g.gamma, out.gamma.red, 1024));
    EXPECT_EQ(0, memcmp(g.gamma, out.gamma.green, 1024));
    EXPECT_EQ(0, memcmp(g.gamma, out.gamma.blue, 1024));
    ASSERT_EQ(1, g.blkadj_present);
    EXPECT_EQ(g.blkadj[0], out.blkadj.blue);
    EXPECT_EQ(g.blkadj[1], out.blkadj.green);
    EXPECT_EQ(g.blkadj[2], out.blkadj.red);
    EXPECT_EQ(1, kg->gbce_in.gains_present);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(uint32_t(out.wbal.coef[i]) * 8, kg->gbce_in.gains[i]);
    EXPECT_EQ(0, kgenerator_delete(&kg));
    (void)ts_dtp_free(dtp);
}

// ---- Configuration exchange with the image pipe ---------------------------------------------

// The application's numbering to the algorithms': a value outside a table keeps the default.
TEST(Exchange, ApplicationValuesThroughTheTables)
{
    struct row {
        const char* what;
        uint32_t (*convert)(uint32_t, uint32_t);
        uint32_t app, fallback, algo;
    } rows[] = {
        {"daylight", icap_awb_mode, 6, 0, 2},
        {"tungsten", icap_awb_mode, 2, 0, 5},
        {"awb 11", icap_awb_mode, 11, 0, 0},
        {"scene auto", icap_scene, 13, 2, 2},
        {"scene closeup", icap_scene, 1, 2, 3},
        {"scene 14", icap_scene, 14, 2, 2},
        {"effect cool", icap_effect, 13, 0, 9},
        {"effect blackboard", icap_effect, 9, 0, 10},
        {"effect 14", icap_effect, 14, 0, 0},
        {"exposure sports", icap_exposure_mode, 4, 0, 3},
        {"exposure 10", icap_exposure_mode, 10, 7, 7},
        {"flicker 50", icap_flicker, 50, 9, 0},
        {"flicker 60", icap_flicker, 60, 9, 1},
        {"flicker off", icap_flicker, 0, 9, 2},
        {"flicker 100", icap_flicker, 100, 9, 9},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.algo, r.convert(r.app, r.fallback)) << r.what;
    // ISO: tenths of a stop over ISO 100; automatic and unknown indices -1.
    const int32_t iso[] = {-1, 0, 10, 20, 30, 33, 36, 40, -1};
    for (uint32_t i = 0; i < 9; i++)
        EXPECT_EQ(iso[i], icap_iso(i)) << "ISO index " << i;
}

// The server's status and settings records, read at their byte offsets, and the record of
// icap_make_tuning.
TEST(Exchange, StatusSettingsAndModeRecordsBecomeCaptureParameters)
{
    icap_ctx ctx = {};
    ctx.preview_rect = {1, 2, 3, 4};
    ICam_Status status = {};
    SICam_Settings settings = {};
    auto put32 = [](uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; i++)
            p[i] = uint8_t(v >> (8 * i));
    };
    put32(status.bytes + 0, 1);      // flash required
    put32(status.bytes + 24, 45000); // total exposure
    put32(status.bytes + 40, 15000); // shutter_cap
    put32(status.bytes + 44, 12);    // again_cap
    put32(status.bytes + 56, 280);   // white-balance digital gain
    put32(status.bytes + 60, 300);   // gain0
    put32(status.bytes + 72, 410);   // gain3
    put32(status.bytes + 76, 4100);  // colour temperature
    put32(status.bytes + 104, 20);   // preview top, left, width, height
    put32(status.bytes + 108, 30);
    put32(status.bytes + 112, 600);
    put32(status.bytes + 116, 450);
    put32(settings.bytes + 8, 3);    // ISO 400
    settings.bytes[12] = 0xF6;       // EV compensation -10
    put32(settings.bytes + 44, 6);   // daylight
    put32(settings.bytes + 96, 60);  // flicker 60 Hz
    put32(settings.bytes + 100, 13); // scene auto
    put32(settings.bytes + 104, 2);  // negative
    settings.bytes[124] = 11, settings.bytes[125] = 12, settings.bytes[126] = 13;
    settings.bytes[127] = 14;
    convert_cap_params(&ctx, &status, &settings, nullptr);
    const kgen_params& p = ctx.kg_params;
    EXPECT_EQ(1, p.flash_required);
    EXPECT_EQ(45000u, p.total_exposure);
    EXPECT_EQ(15000u, p.shutter_cap);
    EXPECT_EQ(12u, p.again_cap);
    EXPECT_EQ(280u, p.wb_dgain);
    EXPECT_EQ(300u, p.gain[0]);
    EXPECT_EQ(410u, p.gain[3]);
    EXPECT_EQ(4100u, p.color_temp);
    EXPECT_EQ(20, p.iso);
    EXPECT_EQ(-10, p.ev_compensation);
    EXPECT_EQ(2u, p.awb_mode);
    EXPECT_EQ(1u, p.flicker_mode);
    EXPECT_EQ(2u, ctx.scene_ctrl.scene);
    EXPECT_EQ(2u, ctx.effects_ctrl.effect);
    EXPECT_EQ(11, ctx.effects_ctrl.sharpness);
    EXPECT_EQ(12, ctx.effects_ctrl.saturation);
    EXPECT_EQ(13, ctx.effects_ctrl.brightness);
    EXPECT_EQ(14, ctx.effects_ctrl.contrast);
    EXPECT_EQ(30, ctx.preview_rect.left);
    EXPECT_EQ(20, ctx.preview_rect.top);
    EXPECT_EQ(600, ctx.preview_rect.width);
    EXPECT_EQ(450, ctx.preview_rect.height);

    // The capture parameters become the generator's sensor exposure and colour temperature.
    put_capture_params(&ctx);
    kgen_input in = {};
    copy_ipipe_2_kgen(&ctx, &in);
    EXPECT_EQ(1, in.exposure_valid);
    EXPECT_EQ(15000u, in.exposure);
    EXPECT_EQ(12, in.analog_gain);
    EXPECT_EQ(4100u, in.color_temp);
    EXPECT_EQ(45000u, in.total_exposure);
    EXPECT_EQ(&ctx.scene_ctrl, in.scene);

    // The mode record: exposure, gain, temperature, five 16-bit white-balance words, six bytes
    // skipped, scene, effect, the aligned white-balance mode and the four levels.
    uint8_t mode[ICAP_APP_MODE_SIZE] = {};
    put32(mode + 0, 20000);
    put32(mode + 4, 6);
    put32(mode + 8, 3000);
    mode[12] = 0x10, mode[13] = 0x01; // 272
    mode[14] = 0x20, mode[15] = 0x01; // gain0 288
    mode[28] = 5;                     // sport
    mode[29] = 12;                    // emboss
    put32(mode + 32, 2);              // tungsten
    mode[36] = 1, mode[37] = 2, mode[38] = 3, mode[39] = 4;
    convert_api_2_algo(&ctx, mode);
    EXPECT_EQ(20000u, p.shutter_cap);
    EXPECT_EQ(6u, p.again_cap);
    EXPECT_EQ(3000u, p.color_temp);
    EXPECT_EQ(272u, p.wb_dgain);
    EXPECT_EQ(288u, p.gain[0]);
    EXPECT_EQ(7u, ctx.scene_ctrl.scene);
    EXPECT_EQ(12u, ctx.effects_ctrl.effect);
    EXPECT_EQ(5u, p.awb_mode);
    EXPECT_EQ(1, ctx.effects_ctrl.sharpness);
    EXPECT_EQ(4, ctx.effects_ctrl.contrast);
}

// Only the blocks the generator marked reach the pipe settings; the others keep what the
// settings held.
TEST(Exchange, MarkedBlocksReachThePipeSettings)
{
    hat_ipipe_settings settings = {};
    settings.prev.csc.matrix[0][0] = 77;
    settings.ccdc.dcsub.dcsubval = 5;
    settings.prev.yclimits.max_c = 99;
    kgen_output out = {};
    out.wbal = {1, 300, {40, 32, 32, 48}};
    out.exposure = {1, 16820, 12, 0};
    out.blkcmp = {1, -3, 2, 1, 4};
    out.rgb2rgb = {1, {256, 0, 0, 0, 256, 0, 0, 0, 256}, {1, 2, 3}};
    out.yclimits = {1, {16, 17, 235, 240}};
    out.ipp = {1, 1, {9, 9, 9, 9, 9}};
    copy_kgen_2_ipipe(&out, &settings);
    EXPECT_EQ(1, settings.prev.wbal.update);
    EXPECT_EQ(300, settings.prev.wbal.dgain);
    EXPECT_EQ(48, settings.prev.wbal.coef[3]);
    EXPECT_EQ(1, settings.sensor.update);
    EXPECT_EQ(16820u, settings.sensor.exposure);
    EXPECT_EQ(12, settings.sensor.gain);
    EXPECT_EQ(-3, settings.ccdc.blkcmp.b_mg);
    EXPECT_EQ(4, settings.ccdc.blkcmp.r_ye);
    EXPECT_EQ(256, settings.prev.rgb2rgb.matrix[2][2]);
    EXPECT_EQ(3, settings.prev.rgb2rgb.offset[2]);
    EXPECT_EQ(16, settings.prev.yclimits.min_y);
    EXPECT_EQ(17, settings.prev.yclimits.min_c);
    EXPECT_EQ(240, settings.prev.yclimits.max_c);
    // Not marked: unchanged.
    EXPECT_EQ(0, settings.prev.csc.update);
    EXPECT_EQ(77, settings.prev.csc.matrix[0][0]);
    EXPECT_EQ(5, settings.ccdc.dcsub.dcsubval);
    EXPECT_EQ(0, settings.h3a.aewb.update);
}

// The high-performance crop: the frame's aspect inside the sensor window, the zoom, centred
// on even lines and columns.
TEST(Exchange, HighPerformanceCropKeepsTheFramesAspect)
{
    struct row {
        uint32_t frame_w, frame_h, zoom;
        hat_rect crop;
    } rows[] = {
        {1280, 720, 0x10000, {0, 242, 2592, 1458}}, // 3456 wide at full height: too wide
        {1280, 720, 0x20000, {648, 606, 1296, 729}},
        {640, 480, 0x10000, {0, 0, 2592, 1944}},
        {480, 640, 0x10000, {566, 0, 1458, 1944}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.frame_w << "x" << r.frame_h << " zoom " << r.zoom);
        hat_rect crop = icap_hp_crop({0, 0, 2592, 1944}, r.frame_w, r.frame_h, r.zoom, r.zoom);
        EXPECT_EQ(r.crop.left, crop.left);
        EXPECT_EQ(r.crop.top, crop.top);
        EXPECT_EQ(r.crop.width, crop.width);
        EXPECT_EQ(r.crop.height, crop.height);
    }
}

// The statistics event handler: every AEWB event wakes the waiting capture, an event without
// a filled buffer copies nothing, other events are only logged.
TEST(Exchange, StatisticsEventsWakeTheCaptureOnce)
{
    icap_ctx ctx = {};
    ASSERT_EQ(0, sem_init(&ctx.stat_sem, 0, 0));
    std::vector<uint8_t> area(64, 0x5A);
    ctx.stat_bufs[0] = {area.data(), uint32_t(area.size()), {}};
    ctx.stat_path = 1;
    const hat_event empty = {HAT_EVENT_TYPE_AEWB, {0, 0}, 1, 7, 0};
    const hat_event focus = {HAT_EVENT_TYPE_AF, {0, 0}, 2, 8, 1};
    EXPECT_EQ(0, icap_event_handler(&ctx, &empty));
    EXPECT_EQ(0, icap_event_handler(&ctx, &focus));
    int posted = 0;
    EXPECT_EQ(0, sem_getvalue(&ctx.stat_sem, &posted));
    EXPECT_EQ(1, posted) << "the AEWB event alone";
    EXPECT_EQ(std::vector<uint8_t>(64, 0x5A), area);
    EXPECT_EQ(0u, ctx.stat_bufs[0].words[0]) << "nothing measured";
    sem_destroy(&ctx.stat_sem);
}

} // namespace

// Fuzzes the DTP loader with whatever a tuning file may hold: the input is split in two images
// (16-bit little-endian length of the first, then both), loaded as the camera's first and
// second file; every record found is then handed to the parsers of its algorithm (AE tuning,
// scene and the scene table built from it, faces, white balance, effects, tuning) and to one
// more its id, mode and keys choose, so records of any size and byte order reach every parser;
// GBCE and flicker read the list; the tuning module is then created on the list
// (lens-shading tables generated from any grid record) and selects every section of each camera
// mode for a few sensor geometries. Nothing may be read or written beyond an image, a record or
// a table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "auto_flicker.h"
#include "awb_dtp.h"
#include "effects.h"
#include "faces.h"
#include "fw_tuning.h"
#include "gbce.h"
#include "scenes.h"
#include "ts_dtp.h"
#include "zqt_ae.h"
#include "zqt_dbg.h"

ZQT_DBG_EXTERN(fwdtpsrv);
ZQT_DBG_EXTERN(fwaezqtdtp);
ZQT_DBG_EXTERN(fwtun);
ZQT_DBG_EXTERN(fwtundtp);
ZQT_DBG_EXTERN(fwtunsel);
ZQT_DBG_EXTERN(flickerfw);

namespace {

constexpr dtp_parse_fn kTuningParsers[] = {tun_parse_gamma, tun_parse_dpc, tun_parse_blkadj,
    tun_parse_nsf, tun_parse_cfa, tun_parse_lsc, tun_parse_rgb2rgb, tun_parse_desat,
    tun_parse_rgb2yuv, tun_parse_dcsub, tun_parse_yclimits};
constexpr int kTuning = 5; // the parsers before the tuning ones: AE, scenes, faces, AWB, effects
constexpr int kParsers = kTuning + int(sizeof kTuningParsers / sizeof kTuningParsers[0]) + 1;

// What the records leave for the look-ups after them.
struct Parsed {
    ae_dtp_data* ae;
    eff_dtp_data* effects;
};

// One record through one parser (numbered as above, the sensor profile last).
void feed(ts_dtp* list, const ts_dtp_record* r, int parser, Parsed& parsed)
{
    const uint8_t mode = uint8_t(r->mode | 1);
    if (parser == 0) {
        (void)ts_dtp_process(
            list, r->algorithm, r->id, mode, r->key1, r->key2, ae_zqt_2_parse_dtp, parsed.ae);
    } else if (parser == 1) {
        scene_dtp_data scenes{};
        if (ts_dtp_process(
                list, r->algorithm, r->id, mode, r->key1, r->key2, scene_parse_dtp, &scenes)
            == 0) {
            scene_table table{};
            (void)scene_table_build(&scenes, &table);
            scene_table_free(&table);
        }
        (void)scene_dtp_free(&scenes);
    } else if (parser == 2) {
        faces_dtp_prms prms{};
        (void)ts_dtp_process(
            list, r->algorithm, r->id, mode, r->key1, r->key2, faces_parse_dtp, &prms);
    } else if (parser == 3) {
        auto* awb = new awb_dtp_data{};
        if (ts_dtp_process(list, r->algorithm, r->id, mode, r->key1, r->key2, awb_parse_dtp, awb)
                == 0
            && !awb_dtp_usable(*awb))
            abort(); // a parsed record must be one the estimation can index with
        delete awb;
    } else if (parser == 4) {
        (void)ts_dtp_process(
            list, r->algorithm, r->id, mode, r->key1, r->key2, eff_parse_dtp, parsed.effects);
    } else if (parser < kParsers - 1) {
        const dtp_parse_fn parse = kTuningParsers[parser - kTuning];
        tuning_table_set set{};
        void* slot = parse == tun_parse_gamma ? static_cast<void*>(&set.gamma)
            : parse == tun_parse_dpc          ? static_cast<void*>(&set.dpc)
            : parse == tun_parse_blkadj       ? static_cast<void*>(&set.blkadj)
            : parse == tun_parse_nsf          ? static_cast<void*>(&set.nsf)
            : parse == tun_parse_cfa          ? static_cast<void*>(&set.cfa)
            : parse == tun_parse_lsc          ? static_cast<void*>(&set.lsc)
            : parse == tun_parse_rgb2rgb      ? static_cast<void*>(&set.rgb2rgb)
            : parse == tun_parse_desat        ? static_cast<void*>(&set.desat)
            : parse == tun_parse_rgb2yuv      ? static_cast<void*>(&set.rgb2yuv)
            : parse == tun_parse_dcsub        ? static_cast<void*>(&set.dcsub)
                                              : static_cast<void*>(&set.yclimits);
        (void)ts_dtp_process(list, r->algorithm, r->id, mode, r->key1, r->key2, parse, slot);
        tuning_table_set_free(&set);
    } else {
        tun_sensor_profile* profile = nullptr;
        (void)ts_dtp_process(
            list, r->algorithm, r->id, mode, r->key1, r->key2, tun_parse_sensor_profile, &profile);
        tun_sensor_profile_free(profile);
    }
}

// Each record goes through the parsers of its algorithm and through one more that its id, mode
// and keys choose: the fuzzer reaches any parser with any bytes by changing a field, and a run
// does not read every record through every parser's whole layout (most of the time it took).
void feed_records(ts_dtp* list, Parsed& parsed)
{
    for (const ts_dtp_record* r = list->records; r; r = r->next) {
        int own = -1;
        switch (r->algorithm) {
        case DTP_ALG_AE:
            own = 0;
            break;
        case DTP_ALG_SCENE:
            own = 1;
            break;
        case DTP_ALG_FACES:
            own = 2;
            break;
        case DTP_ALG_AWB:
            own = 3;
            break;
        case DTP_ALG_FW:
            own = 4;
            break;
        default:
            break;
        }
        const bool tuning = r->algorithm == DTP_ALG_TUNING;
        if (tuning)
            for (int p = kTuning; p < kParsers; ++p)
                feed(list, r, p, parsed);
        else if (own >= 0)
            feed(list, r, own, parsed);
        const int other = int((uint32_t(r->id) + r->mode + uint32_t(r->key1) + uint32_t(r->key2))
            % uint32_t(kParsers));
        if (other != own && !(tuning && other >= kTuning))
            feed(list, r, other, parsed);
    }
}

void fuzz_tuning(ts_dtp* list)
{
    fw_algo_create_in in{nullptr, list};
    void* handle = nullptr;
    (void)fw_tuning_create(&handle, &in, 7, 1);
    auto* ctx = static_cast<tuning_ctx*>(handle);
    if (!ctx)
        return;
    std::vector<uint8_t> work(TUN_LSC2D_WORK_SIZE);
    for (uint32_t mode : {2u, 4u, 8u}) {
        tuning_table_set* set = mode == 2 ? &ctx->preview
            : mode == 4                   ? &ctx->capture_hq
                                          : &ctx->capture_hp;
        (void)tun_lsc_generate(list, nullptr, nullptr, work.data(), set, mode);
    }
    // The work buffer was sized for the lists create made: generated again, keep it in step.
    free(ctx->lsc_buffer);
    ctx->lsc_buffer_size = 0;
    for (tuning_table_set* s : {&ctx->preview, &ctx->capture_hq, &ctx->capture_hp})
        if (s->lsc && s->lsc->max_size > ctx->lsc_buffer_size)
            ctx->lsc_buffer_size = s->lsc->max_size;
    ctx->lsc_buffer
        = ctx->lsc_buffer_size ? static_cast<uint8_t*>(calloc(1, ctx->lsc_buffer_size)) : nullptr;
    if (!ctx->lsc_buffer)
        ctx->lsc_buffer_size = 0;
    // Every camera mode with every geometry, the gain turning through three values on the way:
    // each mode meets each gain and each geometry without the whole product of the three.
    static const int32_t geometries[][6]
        = {{0, 0, 640, 480, 1, 1}, {7, 5, 321, 239, 2, 3}, {100, 60, 33, 17, 3, 2}};
    static const uint32_t gains[] = {0u, 37u, 400u};
    std::vector<uint8_t> note(TUN_SECTION_SIZE);
    uint32_t turn = 0;
    for (uint32_t mode : {2u, 4u, 8u, 12u})
        for (const auto& g : geometries) {
            const uint32_t gain = gains[turn++ % 3];
            {
                tuning_input input{};
                input.gain = gain;
                input.color_temp = 4000 + gain * 10;
                input.exposure = 33000;
                input.camera_mode = mode;
                input.active[0] = g[0];
                input.active[1] = g[1];
                input.active[2] = g[2];
                input.active[3] = g[3];
                input.pixel_width = uint32_t(g[4]);
                input.pixel_height = uint32_t(g[5]);
                tuning_output output{};
                tuning_ctrl control{1, 0x3FFF};
                (void)fw_tuning_control(ctx, &control);
                (void)fw_tuning_process(ctx, &input, &output);
                (void)fw_tuning_mknote(ctx, note.data(), uint32_t(note.size()));
            }
        }
    (void)fw_tuning_delete(ctx);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fwdtpsrv_level = 0;
    fwaezqtdtp_level = 0;
    fwtun_level = fwtundtp_level = fwtunsel_level = flickerfw_level = 0;
    if (size < 2)
        return 0;
    size_t first = size_t(data[0]) | size_t(data[1]) << 8;
    data += 2;
    size -= 2;
    if (first > size)
        first = size;
    // Copies of exactly the given length, so a read past the end is caught.
    std::vector<uint8_t> a(data, data + first), b(data + first, data + size);
    ts_dtp* list = nullptr;
    if (ts_dtp_create(&list, a.empty() ? nullptr : a.data(), uint32_t(a.size())) != 0)
        return 0;
    if (!b.empty())
        (void)ts_upload_dtp_file(list, b.data(), uint32_t(b.size()));
    Parsed parsed{static_cast<ae_dtp_data*>(calloc(1, sizeof(ae_dtp_data))), new eff_dtp_data{}};
    feed_records(list, parsed);
    (void)ae_dtp_lookup(parsed.ae, list);
    free(parsed.ae);
    fuzz_tuning(list);
    eff_dtp_data* effects = parsed.effects;
    (void)eff_dtp_process(effects, list);
    delete effects;
    gbce_dtp_data gbce{};
    if (gbce_dtp_process(&gbce, list) == 0
        && (gbce.red_index > 7 || gbce.green1_index > 7 || gbce.green2_index > 7
            || gbce.blue_index > 7))
        abort(); // an accepted record only names words of the paxel
    flicker_dtp_data flicker{};
    if (dtp_parse_flicker_tuning(&flicker, list) == 0
        && (flicker.red_index > 7 || flicker.green1_index > 7 || flicker.green2_index > 7
            || flicker.blue_index > 7))
        abort(); // an accepted record only names words of the paxel
    (void)ts_dtp_free(list);
    return 0;
}

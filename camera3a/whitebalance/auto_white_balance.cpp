// The auto-white-balance module: the framework's records and the operations the 3A manager binds
// through its algorithm record.
#include "auto_white_balance.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>

#include "awb_core.h"
#include "zjx/base/byte_order.h"
#include "fw_utils.h"
#include "hal_eeprom.h"
#include "zqt_dbg.h"

// Adapts the core white-balance library to the 3A manager, which holds one awb_context as an
// opaque handle and gets back 0 for success or 1 for failure. Creation loads the tuning, builds a
// core configuration and seeds a starting result; a control call turns the manager's request into
// core settings that stay in force for later frames. Processing condenses the frame's statistics
// into paxels, runs the core on them and publishes gains and a colour matrix. The last result
// lives in the context, so status queries, the ancillary note and frames without statistics all
// read it without running the core again.
ZQT_DBG_VARIABLE(fwawbfw, "fwawbfw", "AWB Algorithm - Framework", 0x7);

namespace {

// Bits tested against fwawbfw_level, so groups of messages can be switched on separately. kDetail
// has the same value as the tuning mask that processing hands to context_dump, so switching on
// detail messages also prints the whole tuning record after each successful frame.
constexpr uint32_t kErr = 0x2, kDetail = 0x80, kSens = 0x20, kGains = 0x40, kNote = 0x4;

// Callers pass values just for their own part of the format; the leading "%4d:%s" pair has to be
// supplied by ZQT_LOG. __VA_OPT__ drops the comma when a message has no values.
#define AWB_LOG(bit, prio, fmt, ...)                                                               \
    ZQT_LOG(fwawbfw_level, bit, prio, "%4d:%s: AWBZQT2FW: " fmt __VA_OPT__(, ) __VA_ARGS__)

// All state behind the handle, in a single zeroed heap block. The paxel arrays sit inside it, so a
// frame needs no allocation here, and pointers to them stay valid until the context is deleted.
struct awb_context {
    // Code from the latest prepare, core create, control or process step. The manager sees just 0
    // or 1, so the detail is kept here for the debug dump.
    int32_t zqt2_awb_errors;
    // Two bytes in one: the low byte is set at creation, the high byte is replaced by the core's
    // warnings after each computed frame.
    uint16_t zqt2_warnings;
    awb_alg_instance* core;
    zqt_awb_input input;
    // Survives between frames. Process changes it in place, so a preset matrix copied in also
    // shows up in the ancillary note.
    zqt_awb_output output;
    awb_core_config config;
    awb_rgb_paxel h3a_res_buff[AWB_MAX_PAXELS];
    // Receives the prepared statistics and is then handed to the core as its input, together with
    // h3a_res_buff.
    awb_rgb_paxel h3a_res[AWB_MAX_PAXELS];
    data_prepare_in prep_in;
    data_prepare_out prep_out;
    awb_dtp_data dtp;
    uint32_t control;
    uint32_t mode;
};

// Allocator given to the core at creation. It returns zeroed memory and answers a zero size with
// null, not with calloc's implementation-defined result. Its blocks must go back through
// awb_mem_free, which uses the matching free.
void* awb_mem_alloc(uint32_t size) { return size ? calloc(1, size) : nullptr; }
void awb_mem_free(void* p)
{
    if (p)
        free(p);
}

// Rounds to the nearest multiple of 8, ties upward: 259 + 4 = 263 drops to 256, while 260 + 4 =
// 264 stays 264.
inline uint32_t round8(uint32_t g) { return (g + 4) & ~7u; }

// Places the gains in the order of the sensor's colour pattern. Masking with 3 keeps each write
// inside the four slots whatever the tuning holds. If two indices coincide, the later assignment
// wins, and a slot that no index names keeps the caller's value, which is why report and process
// start from zeros.
void pattern_slots(const awb_context* c, uint32_t slot[4])
{
    const auto& p = c->dtp.dtp_h3a_pattern;
    slot[p.blue_index & 3] = c->output.gain_B;
    slot[p.green1_index & 3] = c->output.gain_G;
    slot[p.red_index & 3] = c->output.gain_R;
    slot[p.green2_index & 3] = c->output.gain_G;
}

// Flattens the three rows into nine consecutive values, red row first. Six bytes is one row of
// three 16-bit entries.
void copy_matrix(const zqt_awb_output& o, int16_t* m)
{
    memcpy(m, o.ccm_r, 6);
    memcpy(m + 3, o.ccm_g, 6);
    memcpy(m + 6, o.ccm_b, 6);
}

// Debug print of the tuning record, the context and the prepared statistics, each by mask.
void context_dump(const awb_context* c, uint32_t tuning, uint32_t context, uint32_t stats)
{
    // Severity follows the mask's lowest bits: either of the two lowest gives error, the next
    // gives warning, anything else debug. The masks used by process, 0x80, 0x100 and 0x200,
    // therefore all print at debug priority.
    auto prio = [](uint32_t mask) {
        return (mask & 3) ? ZQT_PRIO_ERROR : (mask & 4) ? ZQT_PRIO_WARN : ZQT_PRIO_DEBUG;
    };
    int pid = int(getpid());
    // Spelled out because __func__ inside the lambdas below would yield operator() in place of the
    // enclosing function's name.
    const char* fn = "context_dump";
#define DUMP(mask, fmt, ...)                                                                       \
    zqt_dbg_print(prio(mask), "%4d:%s: AWBZQT2FW: " fmt, pid, fn __VA_OPT__(, ) __VA_ARGS__)
    auto dump_limits = [&](const char* locus, const awb_region_limits& r) {
        DUMP(tuning, "%s.region_limits.Cr_min: %d\n", locus, r.Cr_min);
        DUMP(tuning, "%s.region_limits.Cr_max: %d\n", locus, r.Cr_max);
        DUMP(tuning, "%s.region_limits.Cb_min: %d\n", locus, r.Cb_min);
        DUMP(tuning, "%s.region_limits.Cb_max: %d\n", locus, r.Cb_max);
    };
    auto dump_segments = [&](const char* locus, const awb_segment_range* seg) {
        for (int s = 0; s < AWB_SEGMENTS; ++s) {
            DUMP(tuning, "%s.segments_0: %d\n", locus, seg[s].segments_0);
            DUMP(tuning, "%s.segments_1: %d\n", locus, seg[s].segments_1);
        }
    };
    auto dump_points = [&](const char* locus, uint16_t points, uint16_t room, const int16_t* cr,
                           const int16_t* cb) {
        // Bounded by the array size as well as by the record's own count, so an oversized count in
        // the tuning data cannot read past the arrays.
        for (int i = 0; i < points && i < room; ++i) {
            DUMP(tuning, "%s.Cr: %d\n", locus, cr[i]);
            DUMP(tuning, "%s.Cb: %d\n", locus, cb[i]);
        }
    };
    auto dump_matrix = [&](const int16_t* m) {
        static const char* const names[9] = {"ccms_00", "ccms_01", "ccms_02", "ccms_10", "ccms_11",
            "ccms_12", "ccms_20", "ccms_21", "ccms_22"};
        for (int k = 0; k < 9; ++k)
            DUMP(tuning, "%s: %d\n", names[k], m[k]);
    };
    if (fwawbfw_level & tuning) {
        const awb_dtp_data& d = c->dtp;
        const awb_wb_tuning& wb = d.wb_tuning_data;
        DUMP(tuning, "wb_tuning_data.points: %d\n", wb.points);
        dump_points("wb_tuning_data", wb.points, AWB_POINTS, wb.Cr, wb.Cb);
        for (int i = 0; i < wb.points && i < AWB_POINTS; ++i)
            DUMP(tuning, "wb_tuning_data.radius: %d\t%d\t%d\t%d\n", i, wb.radius[i][0],
                wb.radius[i][1], wb.radius[i][2]);
        dump_limits("wb_tuning_data", wb.region_limits);
        dump_segments("wb_tuning_data", wb.segments);
        DUMP(tuning, "wb_totalexpo_sen.total_exposure_middle_ms: %d\n", d.total_exposure_middle_ms);
        DUMP(tuning, "wb_totalexpo_sen.total_exposure_low_ms: %d\n", d.total_exposure_low_ms);
        DUMP(tuning, "awb_subsegment_high_light.start_segment: %d\n",
            d.awb_subsegment_high_light.start_segment);
        DUMP(tuning, "awb_subsegment_high_light.end_segment: %d\n",
            d.awb_subsegment_high_light.end_segment);
        DUMP(tuning, "wawb_subsegment_middle_light.start_segment: %d\n",
            d.awb_subsegment_middle_light.start_segment);
        DUMP(tuning, "awb_subsegment_middle_light.end_segment: %d\n",
            d.awb_subsegment_middle_light.end_segment);
        DUMP(tuning, "awb_subsegment_low_light.start_segment: %d\n",
            d.awb_subsegment_low_light.start_segment);
        DUMP(tuning, "awb_subsegment_low_light.end_segment: %d\n",
            d.awb_subsegment_low_light.end_segment);
        // Skin and sky share one record type, so a single loop prints both. The first element
        // spells out the pair type, from which the list's element type is deduced.
        for (const auto& [name, locus] : {std::pair<const char*, const awb_locus_tuning*>{
                                              "skin_tuning_data", &d.skin_tuning_data},
                 {"sky_tuning_data", &d.sky_tuning_data}}) {
            DUMP(tuning, "%s.points: %d\n", name, locus->points);
            dump_points(name, locus->points, AWB_POINTS, locus->Cr, locus->Cb);
            DUMP(tuning, "%s.radius: %d\n", name, locus->radius);
            dump_limits(name, locus->region_limits);
            dump_segments(name, locus->segments);
        }
        dump_limits("grass_tuning_data", d.grass_region_limits);
        const auto& gl = d.wb_color_gain_limits;
        DUMP(tuning, "wb_color_gain_limits.min_gainR: %d\n", gl.min_gainR);
        DUMP(tuning, "wb_color_gain_limits.max_gainR: %d\n", gl.max_gainR);
        DUMP(tuning, "wb_color_gain_limits.min_gainG: %d\n", gl.min_gainG);
        DUMP(tuning, "wb_color_gain_limits.max_gainG: %d\n", gl.max_gainG);
        DUMP(tuning, "wwb_color_gain_limits.min_gainB: %d\n", gl.min_gainB);
        DUMP(tuning, "wb_color_gain_limits.max_gainB: %d\n", gl.max_gainB);
        for (int i = 0; i < d.module_sensitivity_count && i < 3; ++i)
            DUMP(tuning, "module_sensitivity[%d]: %d %d %d\n", i, d.module_sensitivity[i][0],
                d.module_sensitivity[i][1], d.module_sensitivity[i][2]);
        for (int s = 0; s < AWB_SEGMENTS; ++s) {
            DUMP(tuning, "segment: %d\n", s);
            DUMP(tuning, "wb_gains_0: %d\n", d.gains[s].wb_gains_0);
            DUMP(tuning, "wb_gains_1: %d\n", d.gains[s].wb_gains_1);
            dump_matrix(d.ccms[s]);
        }
        const auto& p = d.dtp_h3a_pattern;
        DUMP(tuning, "dtp_h3a_pattern.red_index: %d\n", p.red_index);
        DUMP(tuning, "dtp_h3a_pattern.green1_index: %d\n", p.green1_index);
        DUMP(tuning, "dtp_h3a_pattern.blue_index: %d\n", p.blue_index);
        DUMP(tuning, "dtp_h3a_pattern.green2_index: %d\n", p.green2_index);
        DUMP(tuning, "dtp_h3a_pattern.unsat_pix_pax_percents: %d\n", p.unsat_pix_pax_percents);
        for (const awb_flash_tuning& f : d.flash_tuning) {
            DUMP(tuning, "flash_tuning.points: %d\n", f.points);
            dump_points("flash_tuning", f.points, AWB_FLASH_POINTS, f.Cr, f.Cb);
            DUMP(tuning, "flash_tuning.radius: %d\n", f.radius);
        }
        DUMP(tuning, "levels.saturation_level: %d\n", d.levels.saturation_level);
        DUMP(tuning, "levels.dark_level: %d\n", d.levels.dark_level);
        const auto& ms = d.manufactory_settings;
        // Takes a pointer and a length so that arrays of different sizes share one printer; the
        // scalar field_4 is passed by address with length 1.
        auto dump_field = [&](const char* name, const uint16_t* v, int n) {
            for (int i = 0; i < n; ++i)
                DUMP(tuning, "manufactory_settings.%s: %d\n", name, v[i]);
        };
        dump_field("field_10", ms.field_10, 16);
        dump_field("field_11", ms.field_11, 16);
        dump_field("field_12", ms.field_12, 16);
        dump_field("field_13", ms.field_13, 16);
        dump_field("field_2", ms.field_2, 3);
        dump_field("field_3", ms.field_3, 8);
        dump_field("field_4", &ms.field_4, 1);
        for (int m = 0; m < 12; ++m) {
            const awb_mode_tuning& t = d.awb_modes_tuning[m];
            DUMP(tuning, "awb_modes_tuning: %d %d %d\n", m, t.start_segment, t.end_segment);
            dump_matrix(t.ccms);
        }
        DUMP(tuning, "awb_alg_features.yellow_cast_segment: %d\n",
            d.awb_alg_features.yellow_cast_segment);
        DUMP(tuning, "awb_alg_features.alg_flags: %d\n", d.awb_alg_features.alg_flags);
    }
    if (fwawbfw_level & context) {
        const data_prepare_in& in = c->prep_in;
        const auto& p = c->dtp.dtp_h3a_pattern;
        const awb_core_config& cfg = c->config;
        const zqt_awb_input& ci = c->input;
        const zqt_awb_output& o = c->output;
        DUMP(context,
            "CONTEX data_prepare_in red_index:%d green1_index:%d blue_index:%d green2_index:%d\n",
            in.red_index, in.green1_index, in.blue_index, in.green2_index);
        DUMP(context, "CONTEX data_prepare_in pix_in_win:%lu win_count_h:%lu win_count_v:%lu\n",
            (unsigned long)in.pix_in_win, (unsigned long)in.win_count_h,
            (unsigned long)in.win_count_v);
        DUMP(context,
            "CONTEX dtp.dtp_h3a_pattern red_index:%d green1_index:%d blue_index:%d "
            "green2_index:%d\n",
            p.red_index, p.green1_index, p.blue_index, p.green2_index);
        DUMP(context,
            "CONTEX dtp.awb_alg_features.yellow_cast_segment:%d "
            "dtp.awb_alg_features.alg_flags:%d\n",
            c->dtp.awb_alg_features.yellow_cast_segment, c->dtp.awb_alg_features.alg_flags);
        DUMP(context, "CONTEX zqt2_awb_errors: %d  zqt2_warnings: %d\n", c->zqt2_awb_errors,
            c->zqt2_warnings);
        DUMP(context,
            "CONTEX awb_module_type: %d  white_balance_mode: %d start_segment: %d end_segment: "
            "%d\n",
            int(cfg.awb_module_type), int(cfg.white_balance_mode), cfg.start_segment,
            cfg.end_segment);
        DUMP(context, "CONTEX h_num_paxels: %d  v_num_paxels: %d yellow_cast_segment: %d\n",
            cfg.h_num_paxels, cfg.v_num_paxels, cfg.yellow_cast_segment);
        DUMP(context, "CONTEX sensor_sensitivity R: %d  G: %d B: %d \n", cfg.sensor_sensitivity[0],
            cfg.sensor_sensitivity[1], cfg.sensor_sensitivity[2]);
        DUMP(context, "CONTEX control: %d mode: %d\n", int(c->control), int(c->mode));
        DUMP(context, "CONTEX zqt_awb_input awb_call_type: %d  data_count: %d rgbs_count: %d %d\n",
            int(ci.awb_call_type), ci.data_count, ci.rgbs_count[0], ci.rgbs_count[1]);
        DUMP(context, "CONTEX zqt_awb_input flash_ratio: %d total_expo_ms: %lu\n", ci.flash_ratio,
            (unsigned long)ci.total_expo_ms);
        DUMP(context, "CONTEX zqt_awb_output awb_calc_status: %d kelvins: %d\n",
            int(o.awb_calc_status), o.kelvins);
        DUMP(context, "CONTEX zqt_awb_output gain_R: %d gain_G: %d gain_B: %d\n", o.gain_R,
            o.gain_G, o.gain_B);
        DUMP(
            context, "CONTEX zqt_awb_output ccm_r: %d %d %d\n", o.ccm_r[0], o.ccm_r[1], o.ccm_r[2]);
        DUMP(
            context, "CONTEX zqt_awb_output ccm_g: %d %d %d\n", o.ccm_g[0], o.ccm_g[1], o.ccm_g[2]);
        DUMP(
            context, "CONTEX zqt_awb_output ccm_b: %d %d %d\n", o.ccm_b[0], o.ccm_b[1], o.ccm_b[2]);
        DUMP(context, "CONTEX zqt_awb_output awb_idx: %d black_level: %d dgain: %d warnings: %d\n",
            o.awb_idx, o.black_level, o.dgain, o.warnings);
    }
    if (fwawbfw_level & stats) {
        // Widening before the multiplication keeps two 16-bit counts from overflowing a signed
        // int. The clamp then holds the loops within the paxel arrays.
        uint32_t n = uint32_t(c->input.rgbs_count[0]) * c->input.rgbs_count[1];
        n = n > AWB_MAX_PAXELS ? AWB_MAX_PAXELS : n;
        for (uint32_t i = 0; i < n; ++i)
            zqt_dbg_print(prio(stats), "%4d:%s: h3a_res: %u %u %u %u %u\n", pid, fn, i,
                c->h3a_res[i].R, c->h3a_res[i].G, c->h3a_res[i].B, c->h3a_res[i].valid);
        for (uint32_t i = 0; i < n; ++i)
            zqt_dbg_print(prio(stats), "%4d:%s: h3a_res_buff: %u %u %u %u %u\n", pid, fn, i,
                c->h3a_res_buff[i].R, c->h3a_res_buff[i].G, c->h3a_res_buff[i].B,
                c->h3a_res_buff[i].valid);
    }
#undef DUMP
}

// The reported part of a frame, from the context's current result.
void report(const awb_context* c, awb_process_out* out)
{
    out->awb_idx = c->output.awb_idx;
    out->kelvins = c->output.kelvins;
    out->calc_info = c->output.awb_calc_info_area;
    out->word_256 = 256;
    out->dgain = c->output.dgain;
    uint32_t slot[4] = {};
    pattern_slots(c, slot);
    // Gains published per frame are multiples of 8; the status call returns the same slots
    // unrounded.
    for (int i = 0; i < 4; ++i)
        out->gain[i] = round8(slot[i]);
}

} // namespace

// Builds the context in a fixed order: tuning first, then the configuration derived from it, then
// the seeded output, and the core last. If the core reports an error the call returns 1, but
// *handle still points at the context, and auto_white_balance_delete is what releases it.
int auto_white_balance_create(void** handle, void* create_in)
{
    ZQT_FUNC(fwawbfw_level, "%4d:%s: AWBZQT2FW: Enter\n");
    auto* in = static_cast<fw_algo_create_in*>(create_in);
    if (!handle || !in) {
        AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "NULL pointer algorithm or data\n");
        AWB_LOG(kErr, ZQT_PRIO_ERROR, "NULL pointer %d\n", __LINE__);
        return 1;
    }
    // The handle is written before the null check, so after a failed allocation the caller finds
    // null there. Zeroed memory also means that mode, control and the input record start at 0.
    auto* c = static_cast<awb_context*>(calloc(1, sizeof(awb_context)));
    *handle = c;
    if (!c) {
        AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "NULL pointer *algorithm\n");
        AWB_LOG(kErr, ZQT_PRIO_ERROR, "NULL pointer line %d\n", __LINE__);
        return 1;
    }
    (void)awb_dtp_lookup(&c->dtp, in->dtp); // -1: the built-in defaults are in use
    // Without a tuning pointer the whole record is replaced by the defaults. This has to happen
    // before the lines below copy sensitivities, segments and gains out of it.
    if (!in->dtp)
        c->dtp = awb_dtp_defaults();
    awb_core_config& cfg = c->config;
    cfg.awb_module_type = 0;
    cfg.h_num_paxels = 36;
    cfg.v_num_paxels = 128;
    // Row 0 of the tuning table is the fallback sensitivity, overwritten below when per-module
    // values can be read.
    memcpy(cfg.sensor_sensitivity, c->dtp.module_sensitivity[0], sizeof(cfg.sensor_sensitivity));
    cfg.white_balance_mode = 0;
    cfg.yellow_cast_segment = c->dtp.awb_alg_features.yellow_cast_segment;
    cfg.start_segment = 0;
    cfg.end_segment = 13;
    // Stays 2 while the tuning's generic sensitivity is in use and is cleared once the module's
    // own values are taken.
    c->zqt2_warnings = 2;
    uint32_t** entry = nullptr;
    // The order of the tests matters: hal is checked before it is passed on, and entry before
    // entry[1] is read. Bit 8 of alg_flags must also be set, otherwise values that were read
    // successfully are ignored.
    if (in->hal && hai_eeprom_get_center_sensetivity(in->hal, 0, &entry) == 0 && entry && entry[1]
        && (c->dtp.awb_alg_features.alg_flags & 8)) {
        const uint32_t* v = entry[1];
        cfg.awb_module_type = 1;
        cfg.sensor_sensitivity[0] = uint16_t(v[1]);
        // The two green readings are averaged with the fraction dropped, so 250 and 253 give 251.
        cfg.sensor_sensitivity[1] = uint16_t((v[2] + v[4]) / 2);
        cfg.sensor_sensitivity[2] = uint16_t(v[3]);
        c->zqt2_warnings = 0;
        AWB_LOG(kSens, ZQT_PRIO_DEBUG, "Sensitivity: R %d, G %d, B %d\n", cfg.sensor_sensitivity[0],
            cfg.sensor_sensitivity[1], cfg.sensor_sensitivity[2]);
    }
    // Seeds a plausible result from segment 6 of the tuning. Process can publish the stored output
    // before the core has ever run, either because a frame has no statistics or because control is
    // 1, and without this it would publish zero gains.
    zqt_awb_output& o = c->output;
    o.dgain = 256;
    o.awb_calc_status = 1;
    o.kelvins = 5500;
    o.gain_R = c->dtp.gains[6].wb_gains_0;
    o.gain_G = 256;
    o.gain_B = c->dtp.gains[6].wb_gains_1;
    memcpy(o.ccm_r, c->dtp.ccms[6], 6);
    memcpy(o.ccm_g, c->dtp.ccms[6] + 3, 6);
    memcpy(o.ccm_b, c->dtp.ccms[6] + 6, 6);
    c->control = 0;
    // The configuration is applied only if the core was created, and errors ends up holding the
    // code of whichever step failed.
    int32_t errors = int32_t(awb_alg_create(&c->core, awb_mem_alloc, &c->dtp, &cfg));
    if (errors == 0)
        errors = int32_t(awb_alg_control(c->core, &cfg));
    c->zqt2_awb_errors = errors;
    AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "Errors: %d Warnings: %d \n", errors, c->zqt2_warnings);
    ZQT_FUNC(fwawbfw_level, "%4d:%s: AWBZQT2FW: Exit %s\n", errors ? "fail" : "ok");
    return errors ? 1 : 0;
}

// The core must be released before the context, since its pointer is stored there. The core's own
// return code is dropped, so the call fails only on a null handle.
int auto_white_balance_delete(void* handle)
{
    auto* c = static_cast<awb_context*>(handle);
    if (!c) {
        AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "DELETE  NULL algorithm\n");
        AWB_LOG(kErr, ZQT_PRIO_ERROR, "NULL pointer %d\n", __LINE__);
        return 1;
    }
    (void)awb_alg_delete(c->core, awb_mem_free);
    free(c);
    return 0;
}

// Translates a request into core settings and applies them at once. Nothing is computed for a
// frame here; the call type and flash ratio wait in the input record for process, which leaves
// them as they are, so they hold for each frame until the next control call.
int auto_white_balance_control(void* handle, void* control)
{
    auto* c = static_cast<awb_context*>(handle);
    auto* r = static_cast<awb_control_in*>(control);
    if (!c || !r) {
        AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "CONTROLL  NULL algorithm or configuration\n");
        AWB_LOG(kErr, ZQT_PRIO_ERROR, "NULL pointer %d\n", __LINE__);
        return 1;
    }
    // A value of 1 makes process skip statistics and core and republish the stored result, and
    // makes the status call answer 3.
    c->control = r->control;
    c->mode = r->mode;
    awb_core_config& cfg = c->config;
    // Starting from automatic with the full segment range clears whatever an earlier request set.
    // Mode 0 and modes above 11 match neither branch below and so end up as automatic.
    cfg.white_balance_mode = AWB_WB_AUTO;
    cfg.start_segment = 0;
    cfg.end_segment = 13;
    if (r->mode == 1) {
        cfg.white_balance_mode = AWB_WB_MANUAL;
        cfg.manual_kelvins = uint16_t(r->color_temp);
    } else if (r->mode >= 2 && r->mode <= 11) {
        // The range keeps the index inside the twelve-entry mode table. Mode 3, for instance,
        // limits the core to the segments of entry 3, and process later takes its colour matrix
        // from the same entry.
        cfg.white_balance_mode = AWB_WB_PRESET;
        cfg.start_segment = c->dtp.awb_modes_tuning[r->mode].start_segment;
        cfg.end_segment = c->dtp.awb_modes_tuning[r->mode].end_segment;
    }
    // Calculation 2 or 3 gives call type 2 when flash_light lies in 1 to 100 and type 1 otherwise,
    // so calculation 3 gives 2 with flash_light 40 but 1 with 0. Calculation 4 gives 2 regardless
    // of flash_light, and other values give 0.
    uint32_t call = 0;
    if (r->calculation == 2 || r->calculation == 3)
        call = (r->flash_light >= 1 && r->flash_light <= 100) ? 2 : 1;
    else if (r->calculation == 4)
        call = 2;
    c->input.awb_call_type = call;
    c->input.paxel_mask = nullptr;
    c->input.copied_word = 0;
    c->input.flash_ratio = r->flash_light;
    int32_t errors = int32_t(awb_alg_control(c->core, &cfg));
    (void)awb_alg_average(nullptr, nullptr, nullptr, 1);
    c->zqt2_awb_errors = errors;
    AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "Version %ld\n", long(awb_alg_version()));
    AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "CONTROL Errors:%d Warnings: %d\n", errors, c->zqt2_warnings);
    ZQT_FUNC(fwawbfw_level, "%4d:%s: AWBZQT2FW: Exit %s\n", errors ? "fail" : "ok");
    return errors ? 1 : 0;
}

// Takes one of three routes: republish the stored result when control is 1, republish it marked as
// lacking statistics when h3a is null, or compute a new one. On each failing return out is left
// unwritten, so its contents count only when 0 comes back.
int auto_white_balance_process(void* handle, void* in_ptr, void* out_ptr)
{
    auto* c = static_cast<awb_context*>(handle);
    auto* in = static_cast<awb_process_in*>(in_ptr);
    auto* out = static_cast<awb_process_out*>(out_ptr);
    if (!c || !in || !out) {
        AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "PROCCESS  NULL algorithm or input or output\n");
        AWB_LOG(kErr, ZQT_PRIO_ERROR, "NULL pointer %d\n", __LINE__);
        return 1;
    }
    zqt_awb_output& o = c->output;
    if (c->control != 1) {
        // Missing statistics are not an error. The last gains and matrix go out again with
        // h3a_missing set and ccm_valid cleared, and the return value is 0.
        if (!in->h3a) {
            AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "PROCCESS  NULL h3a  awb_call_type: %d\n",
                int(c->input.awb_call_type));
            ZQT_FUNC(fwawbfw_level, "%4d:%s: AWBZQT2FW: Exit - H3A null\n");
            report(c, out);
            out->ccm_valid = 0;
            copy_matrix(o, out->ccm);
            for (int16_t& v : out->ccm_offsets)
                v = o.black_level;
            out->h3a_missing = 1;
            out->result_valid = 1;
            return 0;
        }
        const auto& pat = c->dtp.dtp_h3a_pattern;
        // The values are matched to members by position, so this list must follow the declaration
        // order of data_prepare_in. Note that blue comes before red, and both precede the greens.
        c->prep_in
            = {in->h3a, in->h3a_last, in->h3a_end, in->win_count_h, in->win_count_v, in->pix_in_win,
                in->h3a_size, pat.blue_index, pat.red_index, pat.green1_index, pat.green2_index};
        c->prep_out = {0, c->h3a_res};
        int32_t errors = ipipehal_awb_data_prepare_zqt2(
            &c->prep_in, &c->prep_out, pat.unsat_pix_pax_percents, in->pix_in_win);
        c->zqt2_awb_errors = errors;
        if (errors) {
            AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "PROCCESS  not AWB_FW_SUCCESS  awb_call_type: %d\n",
                int(c->input.awb_call_type));
            ZQT_FUNC(fwawbfw_level, "%4d:%s: AWBZQT2FW: Exit - AWB_FW_FAIL\n");
            return 1;
        }
        // Divides by 1000 and rounds to nearest: 33333 becomes 33 and 1600 becomes 2.
        uint32_t shutter_ms = (in->sensor_shutter + 500) / 1000;
        uint32_t again_q8 = ev_tenths_to_q8(int32_t(in->sensor_again));
        AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "sensor_shutter %ld sensor_again %ld \n",
            long(in->sensor_shutter), long(in->sensor_again));
        zqt_awb_input& ci = c->input;
        ci.data_count = uint16_t(in->pix_in_win);
        ci.h3a_res_buff = c->h3a_res_buff;
        ci.h3a_res = c->h3a_res;
        ci.rgbs_count[0] = uint16_t(in->win_count_h);
        ci.rgbs_count[1] = uint16_t(in->win_count_v);
        // Multiplies shutter time by a gain scaled by 256 and rounds the scale away again. With 33
        // and 512 the sum is 16896 + 128 = 17024, which gives 66. The product is formed in 32
        // bits, so it has to stay below 2^32.
        ci.total_expo_ms = (shutter_ms * again_q8 + 128) / 256;
        ci.ambient_kelvins = 0;
        ci.paxel_mask = nullptr;
        ci.copied_word = 0;
        // Tests the values after narrowing to 16 bits, which are the ones the core would see; a
        // window count of 65536 therefore counts as zero. The stored error code is cleared, so
        // this failure shows only in the return value and the log.
        if (ci.data_count == 0 || uint32_t(ci.rgbs_count[0]) * ci.rgbs_count[1] == 0) {
            c->zqt2_awb_errors = 0;
            AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "Bad input pix_pax or paxels count.\n");
            AWB_LOG(kErr, ZQT_PRIO_ERROR, "Bad input values %d\n", __LINE__);
            return 1;
        }
        errors = int32_t(awb_alg_process(c->core, &ci, &o));
        c->zqt2_awb_errors = errors;
        if (errors) {
            ZQT_FUNC(fwawbfw_level, "%4d:%s: AWBZQT2FW: Exit - AWB_FW_FAIL\n");
            return 1;
        }
        (void)awb_alg_average(&ci, &c->dtp, &o, 0);
        // Recomputes each diagonal entry so that its row sums to 256, which keeps neutral greys
        // neutral after the matrix is applied. With the other two red entries at -60 and -20, the
        // first becomes 256 + 60 + 20 = 336. This must come after averaging, the last step given
        // the output to work on.
        o.ccm_r[0] = int16_t(uint16_t(256 - o.ccm_r[1] - o.ccm_r[2]));
        o.ccm_g[1] = int16_t(uint16_t(256 - o.ccm_g[0] - o.ccm_g[2]));
        o.ccm_b[2] = int16_t(uint16_t(256 - o.ccm_b[0] - o.ccm_b[1]));
        o.dgain = 256;
        // Keeps the low byte from creation and puts the core's warnings above it: 2 with a core
        // warning value of 3 gives 2 + 768 = 770. Masking first removes the previous frame's high
        // byte, so warnings do not pile up.
        c->zqt2_warnings = uint16_t((c->zqt2_warnings & 0xFF) + o.warnings * 256u);
    }
    report(c, out);
    AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "Gain R: %d Gain G: %d Gain B: %d\n", o.gain_R, o.gain_G,
        o.gain_B);
    uint32_t slot[4] = {};
    pattern_slots(c, slot);
    AWB_LOG(kGains, ZQT_PRIO_DEBUG, "Gain0: %d Gain1: %d Gain2: %d Gain3: %d\n", int(slot[0]),
        int(slot[1]), int(slot[2]), int(slot[3]));
    // In preset mode the matrix comes from the mode table, as stored, in place of the core's. It
    // has to follow the row adjustment above and precede the copy to out. It also runs when
    // control is 1, so a newly chosen preset changes the matrix even while the gains are held.
    if (c->config.white_balance_mode == AWB_WB_PRESET && c->mode < 12) {
        const int16_t* m = c->dtp.awb_modes_tuning[c->mode].ccms;
        memcpy(o.ccm_r, m, 6);
        memcpy(o.ccm_g, m + 3, 6);
        memcpy(o.ccm_b, m + 6, 6);
    }
    out->ccm_valid = 1;
    copy_matrix(o, out->ccm);
    for (int16_t& v : out->ccm_offsets)
        v = o.black_level;
    out->h3a_missing = 0;
    out->result_valid = 1;
    out->tone_table_flag = 0;
    context_dump(c, 0x80, 0x100, 0x200);
    ZQT_FUNC(fwawbfw_level, "%4d:%s: AWBZQT2FW: Exit - Ok\n");
    return 0;
}

// Reads stored state only, so it can be called between frames. Before the first computed frame it
// returns the values seeded at creation.
int auto_white_balance_status(void* handle, void* status)
{
    auto* c = static_cast<awb_context*>(handle);
    auto* s = static_cast<awb_status_out*>(status);
    if (!c || !s) {
        AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "STATUS  NULL algorithm or data\n");
        AWB_LOG(kErr, ZQT_PRIO_ERROR, "NULL pointer %d\n", __LINE__);
        return 1;
    }
    // 2 means white_balance_mode is 0 and 1 means it is anything else. The control check comes
    // second so that a held result answers 3 in either case.
    s->status = c->config.white_balance_mode != 0 ? 1 : 2;
    if (c->control == 1)
        s->status = 3;
    s->awb_index = c->output.awb_idx;
    s->color_temp = c->output.kelvins;
    s->dgain = c->output.dgain;
    pattern_slots(c, s->gain);
    return 0;
}

// Serialises the last result into a fixed little-endian layout, byte by byte, so neither host byte
// order nor alignment matters. The size must match exactly, otherwise nothing is written. Bytes 40
// to 65 are not touched and keep what the caller had there.
int auto_white_balance_mknote(void* handle, void* section, uint32_t size)
{
    auto* c = static_cast<awb_context*>(handle);
    auto* b = static_cast<uint8_t*>(section);
    if (!c || !b) {
        AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "MKNOTE  NULL algorithm or data \n");
        AWB_LOG(kErr, ZQT_PRIO_ERROR, "NULL pointer %d\n", __LINE__);
        return 1;
    }
    if (size != AWB_MKNOTE_SIZE) {
        AWB_LOG(kErr, ZQT_PRIO_ERROR, "Invalid size %d of ancillary data\n", int(size));
        return 1;
    }
    const zqt_awb_output& o = c->output;
    zjx::store_le32(b, AWB_MKNOTE_TAG);
    zjx::store_le16(b + 4, uint16_t(awb_alg_version()));
    zjx::store_le16(b + 6, o.dgain);
    // The order here is always green, red, green, blue, independent of the pattern indices used
    // for the per-frame gains, though the rounding to 8 is the same.
    zjx::store_le16(b + 8, uint16_t(round8(o.gain_G)));
    zjx::store_le16(b + 10, uint16_t(round8(o.gain_R)));
    zjx::store_le16(b + 12, uint16_t(round8(o.gain_G)));
    zjx::store_le16(b + 14, uint16_t(round8(o.gain_B)));
    int16_t m[9];
    copy_matrix(o, m);
    for (int i = 0; i < 9; ++i)
        zjx::store_le16(b + 16 + 2 * i, uint16_t(m[i]));
    // Black level is stored negated, in two's complement: 64 is written as 0xFFC0. The offsets
    // that process publishes carry it with its original sign.
    for (int i = 0; i < 3; ++i)
        zjx::store_le16(b + 34 + 2 * i, uint16_t(-o.black_level));
    b[66] = uint8_t(o.awb_idx);
    b[67] = uint8_t(o.awb_calc_status);
    zjx::store_le16(b + 68, uint16_t(-o.black_level));
    b[70] = b[71] = 0;
    zjx::store_le16(b + 72, o.kelvins);
    // Only the low byte is recorded, so the core's warnings in the high byte do not reach the
    // note.
    b[74] = uint8_t(c->zqt2_warnings);
    // Six words fill twelve bytes, of which eleven go to offsets 75 to 85 and the last position is
    // written as 0. A sixth word of 0x1234 thus leaves 0x34 at 85 and 0 at 86.
    uint8_t info[12];
    for (int i = 0; i < 6; ++i)
        zjx::store_le16(info + 2 * i, o.awb_calc_info_area[i]);
    memcpy(b + 75, info, 11);
    b[86] = 0;
    return 0;
}

int auto_white_balance_store(void* handle, void** copy, uint32_t* word)
{
    if (!handle || !copy || !word) {
        AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "STORE  NULL algorithm or context \n");
        AWB_LOG(kErr, ZQT_PRIO_ERROR, "NULL pointer %d\n", __LINE__);
        return 1;
    }
    AWB_LOG(kNote, ZQT_PRIO_WARN, "Not implemented yet !!!\n");
    return 0;
}

int auto_white_balance_restore(void* handle, void* copy)
{
    if (!handle || !copy) {
        AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "RESTORE  NULL algorithm or context\n");
        AWB_LOG(kErr, ZQT_PRIO_ERROR, "NULL pointer %d\n", __LINE__);
        return 1;
    }
    AWB_LOG(kNote, ZQT_PRIO_WARN, "Not implemented yet !!!\n");
    return 0;
}

// Needs no handle, so it can be asked before any context exists. The number comes from the core,
// and its low 16 bits are what the ancillary note carries.
int auto_white_balance_version(fw_algo_version* version)
{
    if (!version) {
        AWB_LOG(kDetail, ZQT_PRIO_DEBUG, "VERSION  NULL ptr \n");
        AWB_LOG(kErr, ZQT_PRIO_ERROR, "NULL pointer %d\n", __LINE__);
        return 1;
    }
    version->framework_type = 1;
    version->supplier = 0;
    version->version = awb_alg_version();
    return 0;
}

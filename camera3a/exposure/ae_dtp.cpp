// The AE tuning record: read from the DTP stream in its field order (no gaps, no alignment),
// pointer fields travel as placeholders and are replaced by links inside the record. Only values
// that would make the core divide by zero or read or write past its tables are refused; every
// other record is taken as it stands.
#include <cstring>
#include <initializer_list>

#include "ts_dtp.h"
#include "zqt_ae.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(fwaezqtdtp, "fwaezqtdtp", "AE ZQT2 DTP PARSER", 0x7);

namespace {

struct Reader {
    dtp_cursor* c;
    const dtp_reader_ops* ops;
    uint32_t u32() { return ops->read32(c); }
    uint16_t u16() { return uint16_t(ops->read16(c)); }
    uint8_t u8() { return uint8_t(ops->read8(c)); }
    void placeholder() { (void)ops->read32(c); }
    template <typename T, int N> void u16s(T (&a)[N])
    {
        for (T& v : a)
            v = T(u16());
    }
    template <int N> void u32s(uint32_t (&a)[N])
    {
        for (uint32_t& v : a)
            v = u32();
    }
    template <int N> void u8s(uint8_t (&a)[N])
    {
        for (uint8_t& v : a)
            v = u8();
    }
};

void read_calc(Reader& r, ae_calc_params& p)
{
    p.ft_hp_low_limit = r.u16();
    p.ft_hp_high_limit = r.u16();
    p.ft_lp_low_limit = r.u16();
    p.ft_lp_high_limit = r.u16();
    p.ft_thrsh = r.u8();
    p.ft_flash_req_limit = r.u8();
    p.corr_pax_coef = r.u16();
    p.min_exp_change = r.u16();
    p.max_exp_change = r.u16();
    p.feedback = r.u16();
    p.feedback_sat_thr = r.u16();
    p.sat_color_threshold = r.u16();
    p.pos_weight_size_x = r.u8();
    p.pos_weight_size_y = r.u8();
    p.color_size = r.u8();
    p.y_maximum_limit = r.u8();
    p.y_maximum_limit_low = r.u8();
    p.max_search_y_limit = r.u8();
    p.low2hight_y_max_ratio = r.u8();
    p.ll_maximum_limit = r.u8();
    p.use_ll = r.u8();
    p.avg2Ymax_min = r.u8();
    p.avg2Ymax_max = r.u8();
    r.u8s(p.ll_avg2max_thrs);
    p.min_nosat_part = r.u8();
    p.lowland_width_min = r.u8();
    p.exposure_mult = r.u16();
    r.placeholder();
    r.placeholder();
    r.placeholder();
    r.u16s(p.color_matrix);
}

void dump_calc(const ae_calc_params& p)
{
    if (!(fwaezqtdtp_level & ZQT_DBG_LAYER(1)))
        return;
    ZQT_LAYER(fwaezqtdtp_level, 1, "%4d:%s: ==========AE DTP IN:============\n");
#define AE_DUMP(field) ZQT_LAYER(fwaezqtdtp_level, 1, "%4d:%s: " #field " = %d\n", int(p.field))
    AE_DUMP(ft_hp_low_limit);
    AE_DUMP(ft_hp_high_limit);
    AE_DUMP(ft_lp_low_limit);
    AE_DUMP(ft_lp_high_limit);
    AE_DUMP(ft_thrsh);
    AE_DUMP(ft_flash_req_limit);
    AE_DUMP(corr_pax_coef);
    AE_DUMP(min_exp_change);
    AE_DUMP(max_exp_change);
    AE_DUMP(feedback);
    AE_DUMP(feedback_sat_thr);
    AE_DUMP(sat_color_threshold);
    AE_DUMP(pos_weight_size_x);
    AE_DUMP(pos_weight_size_y);
    AE_DUMP(color_size);
    AE_DUMP(y_maximum_limit);
    AE_DUMP(y_maximum_limit_low);
    AE_DUMP(max_search_y_limit);
    AE_DUMP(low2hight_y_max_ratio);
    AE_DUMP(ll_maximum_limit);
    AE_DUMP(use_ll);
    AE_DUMP(avg2Ymax_min);
    AE_DUMP(avg2Ymax_max);
    for (int i = 0; i < 4; ++i)
        ZQT_LAYER(fwaezqtdtp_level, 1, "%4d:%s: ll_avg2max_thrs[%d] = %d\n", i,
            int(p.ll_avg2max_thrs[i]));
    AE_DUMP(min_nosat_part);
    AE_DUMP(lowland_width_min);
    AE_DUMP(exposure_mult);
    // The table links are not values of the block; the matrix prints entry by entry.
    for (int i = 0; i < 9; ++i)
        ZQT_LAYER(
            fwaezqtdtp_level, 1, "%4d:%s: color_matrix[%d] = %d\n", i, int(p.color_matrix[i]));
#undef AE_DUMP
    ZQT_LAYER(fwaezqtdtp_level, 1, "%4d:%s: =============================\n");
}

void read_view(Reader& r, ae_view_params& v)
{
    r.u32s(v.preview_max);
    r.u32s(v.capture_max);
    r.u32s(v.flash_max);
    v.view_half = r.u16();
    v.step_tolerance = r.u8();
    v.stable_ratio = r.u16();
    v.convergence_tolerance = r.u8();
    v.iris_hysteresis = r.u8();
    v.dead_band = r.u16();
    r.placeholder();
    v.history_depth = r.u8();
    r.placeholder();
    r.placeholder();
    r.placeholder();
    v.view_tail_word = r.u32();
}

// Values that would make the core divide by zero or read or write outside its tables; the
// reason, or null when the record is usable. Everything else the phone takes is taken as it
// stands: the core copes with reversed change limits, an iris position beyond the apertures
// (it falls back to the first), a zero line time (a quantum of 1 ns) and a history depth of 0.
const char* unsafe_value(const ae_dtp_data& d)
{
    for (const ae_calc_params& p : d.calc) {
        // The weights are read at (row * 36 + column) for rows and columns below the used
        // height and width: beyond the 32 x 36 table the read would leave it.
        const uint32_t x = p.pos_weight_size_x ? p.pos_weight_size_x : 1u;
        const uint32_t y = p.pos_weight_size_y ? p.pos_weight_size_y : 1u;
        if ((y - 1) * 36 + (x - 1) >= sizeof(d.pos_weight_table))
            return "position weights reaching past the table";
        if (p.ll_avg2max_thrs[0] == 0 || p.avg2Ymax_min == 0)
            return "zero brightness divisor";
        if (d.color_table[16 * 64 + 16] == 0)
            return "zero neutral colour weight (a divisor of the luminance)";
    }
    for (const ae_view_params& v : d.view) {
        if (v.history_depth > 5)
            return "history depth beyond the five entries the core keeps";
        if (v.stable_ratio == 0)
            return "zero stability ratio (a divisor of the step control)";
    }
    return nullptr;
}

} // namespace

int ae_zqt_2_parse_dtp(void* user, dtp_cursor* cursor, const dtp_reader_ops* ops)
{
    if (!user || !cursor || !ops)
        return -1;
    ae_dtp_data& d = *static_cast<ae_dtp_data*>(user);
    ae_dtp_data fresh;
    memset(&fresh, 0, sizeof(fresh));
    Reader r{cursor, ops};
    r.u32s(fresh.dtp_words);
    r.u16s(fresh.h3a_index);
    r.u16s(fresh.extra_table_1);
    r.u16s(fresh.extra_table_2);
    for (auto& set : fresh.stages)
        for (ae_stage_table& t : set)
            for (int k = 0; k < 10; ++k) {
                t.stage_exposure[k] = r.u32();
                t.stage_gain[k] = r.u16();
            }
    r.u16s(fresh.cap_damping_table);
    r.u16s(fresh.vid_damping_table);
    r.u16s(fresh.flash_power_table);
    r.u8s(fresh.color_table);
    r.u8s(fresh.second_table);
    r.u8s(fresh.pos_weight_table);

    ae_capture_limits& c = fresh.capture_limits;
    c.min_exposure = r.u32();
    c.mode_max_cap = r.u32();
    c.flash_min_exposure = r.u32();
    c.flash_max_cap = r.u32();
    c.capture_max_cap = r.u32();
    for (int i = 0; i < 2 * AE_MODES; ++i)
        r.placeholder();
    r.u16s(c.mode_max_gain);
    c.flash_gain_cap = r.u16();
    c.sensor_max_exposure = r.u32();
    c.sensor_max_gain = r.u16();
    c.line_time = r.u32();
    c.iris_change_exposure = r.u32();
    c.iris_change_gain = r.u16();
    c.iris_exposure_limit = r.u32();
    r.u8s(c.preferred_iris);

    ae_mode_limits& m = fresh.mode_limits;
    r.placeholder();
    m.mode_byte = r.u8();
    m.min_exposure = r.u32();
    m.max_exposure = r.u32();
    m.max_gain = r.u16();
    for (int i = 0; i < 2 * AE_MODES; ++i)
        r.placeholder();
    r.u8s(m.focus_preferred_iris);
    r.u32s(m.fast_max_exposure);
    m.reference_total = r.u32();
    m.iris_change_exposure = r.u32();
    m.preferred_iris = r.u8();
    m.sensitivity_factor = r.u32();
    m.line_time = r.u32();

    for (int i = 0; i < 3; ++i) {
        read_calc(r, fresh.calc[i]);
        if (i == 0)
            dump_calc(fresh.calc[0]);
    }
    read_view(r, fresh.view[AE_VIEW_VID]);
    read_view(r, fresh.view[AE_VIEW_CAP]);
    r.u16s(fresh.aperture_list);
    r.u16s(fresh.flash_defaults);
    fresh.dtp_tail_word = r.u32();

    if (cursor->overrun) {
        ZQT_ERR(fwaezqtdtp_level, "%4d:%s: AEFWDTP :: record shorter than %u bytes\n",
            AE_DTP_DATA_SIZE);
        return -1;
    }
    if (const char* why = unsafe_value(fresh)) {
        ZQT_ERR(fwaezqtdtp_level, "%4d:%s: AEFWDTP :: refused: %s\n", why);
        return -1;
    }

    d = fresh;
    // Links inside the live record.
    for (ae_calc_params& p : d.calc) {
        p.color_table = d.color_table;
        p.second_table = d.second_table;
        p.pos_weight_table = d.pos_weight_table;
    }
    d.mode_limits.capture = &d.capture_limits;
    for (int i = 0; i < AE_MODES; ++i) {
        d.mode_limits.preview_stage_tables[i] = &d.stages[AE_STAGE_PREVIEW][i];
        d.mode_limits.fast_stage_tables[i] = &d.stages[AE_STAGE_FAST][i];
        d.capture_limits.capture_stage_tables[i] = &d.stages[AE_STAGE_CAPTURE][i];
        d.capture_limits.flash_stage_tables[i] = &d.stages[AE_STAGE_FLASH][i];
    }
    d.view[AE_VIEW_VID].damping_table = d.vid_damping_table;
    d.view[AE_VIEW_VID].calc_params = &d.calc[2];
    d.view[AE_VIEW_CAP].damping_table = d.cap_damping_table;
    d.view[AE_VIEW_CAP].calc_params = &d.calc[0];
    for (ae_view_params& v : d.view) {
        v.flash_calc_params = &d.calc[1];
        v.flash_power_table = d.flash_power_table;
    }
    ZQT_LAYER(fwaezqtdtp_level, 1, "%4d:%s: AEFWDTP :: DTP_SUPPLY: EXIT\n");
    return 0;
}

int ae_dtp_lookup(ae_dtp_data* data, ts_dtp* list)
{
    if (!data || !list)
        return -1;
    int result
        = ts_dtp_process(list, DTP_ALG_AE, 1, DTP_RECORD_MODE_CAP, 2, 1, ae_zqt_2_parse_dtp, data);
    return result == 0 ? 0 : -1;
}

// The four auto-focus tuning sections of the DTP data (single search, continuous search, lens
// control, framework) as the library keeps them, their parsers and their release.
#ifndef CAMERA3A_AFFW_DTP_H
#define CAMERA3A_AFFW_DTP_H

#include <cstdint>

// Lays out the tuning data that the parsers fill and the rest of the library reads. An affw_dtp
// holds the four sections by value, and a section pairs its variable-length tables with counts
// that are set from the record before the table is allocated. The parsers share one signature so
// that affw_zqt2_parse_dtp_content can drive them from a table. Each section has its own deinit
// function that frees the heap memory behind its pointers, so a plain struct copy shares tables
// instead of duplicating them.
struct ts_dtp;
struct dtp_cursor;
struct dtp_reader_ops;

// Field order matches the order in read_filter. In the record one filter takes 32 bytes, and
// coefficients are signed although they are read as unsigned 16-bit values.
struct h3a_af_filter {
    int16_t coef[11];
    uint16_t hp2lp;
    uint32_t fv2green_idx;
    uint32_t filt_prm;
};

// One paxel of the AF paxel buffers.
struct af_paxel {
    uint32_t green_sum;
    uint32_t fv_sum_1;
    uint32_t fv_sum_2;
};

// word[1] precedes word[0] in the record.
struct af_noise_vs_y {
    uint16_t word[2];
};
struct af_step_param {
    int32_t word[4]; // words 3 and 4 (index 2, 3): infinity and macro reference positions
};
struct af_pos_tol_entry {
    uint16_t word[5]; // words 3 and 4 (index 2, 3): infinity and macro tolerances
};

// The counts here are 16-bit, so a table has at most 65535 entries. A successful parse leaves the
// tables non-null, except f2g_ratio when its size is zero.
struct dtp_af {
    uint16_t af_noise_vs_gain_size;
    uint16_t* af_noise_vs_gain;
    uint16_t af_noise_param;
    uint16_t f2g_ratio_size;
    uint16_t* f2g_ratio;
    uint16_t f2g_param;
    uint16_t af_noise_vs_Y_size;
    af_noise_vs_y* af_noise_vs_Y;
    uint32_t af_noise_prm[3];
    uint16_t af_h3a_filters_num_0;
    h3a_af_filter* af_h3a_filt_0;
    uint16_t af_h3a_filters_num_1;
    h3a_af_filter* af_h3a_filt_1;
    uint16_t af_search_prm[2];
    uint16_t algorithm_type;
    uint32_t min_step_size;
    int32_t min_position;
    int32_t max_position;
    int32_t lens_init_pos;
    uint16_t af_step_params_size;
    af_step_param* af_step_params;
    uint16_t af_pos_tol_size;
    af_pos_tol_entry* af_pos_tol;
    uint16_t orient_modes_size;
    // Pointer to rows of ten values: a single allocation indexed as [row][column] and freed with
    // one call. The other pointer-to-array members work the same way, and the row length must
    // agree with the byte size the parser passes to table.
    uint16_t (*orient_modes)[10];
    uint16_t pri_modes_size;
    uint16_t (*pri_modes)[7];
    uint16_t pri_types_size;
    uint32_t (*pri_types)[10];
    uint16_t spec_params_size;
    uint16_t (*spec_params)[37];
};

// Mixes 32-bit and 16-bit counts. The width of a count is also its width in the record, so
// changing a type here means changing the read.
struct dtp_caf {
    uint16_t f_numbers_count;
    uint16_t* f_numbers;
    uint32_t caf_ranges_size;
    // Index 4 holds the first record value of a row and index 0 the last. The EEPROM step replaces
    // index 4 with the infinity tolerance and index 3 with the macro one.
    uint16_t (*caf_ranges)[5];
    uint32_t caf_step_prm_size;
    uint16_t (*caf_step_prm)[4];
    uint32_t caf_mes_prm;
    // The four position tables have sizes of the same type so that the parser can walk them in one
    // loop. Entry 0 exists whenever a pointer is non-null, since empty tables are refused.
    uint32_t mac_mes_position_size;
    int32_t* mac_mes_position;
    uint32_t inf_mes_position_size;
    int32_t* inf_mes_position;
    uint32_t mac_position_size;
    int32_t* mac_position;
    uint32_t inf_position_size;
    int32_t* inf_position;
    uint16_t caf_scalar_1, caf_scalar_0, caf_hp2lp, caf_green_min;
    uint32_t caf_h3a_filt_1_size;
    int16_t (*caf_h3a_filt_1)[11];
    uint32_t caf_h3a_filt_0_size;
    int16_t (*caf_h3a_filt_0)[11];
    uint32_t flp_tol_coefs_size;
    int16_t (*flp_tol_coefs)[21];
    uint16_t fv2green_vs_gain_size;
    uint16_t* fv2green_vs_gain;
    uint16_t fv2green_rows;
    uint8_t caf_bytes_0[10];
    // The last byte is written twice by the parser and ends with the low byte of the 16-bit value
    // that follows the array.
    uint8_t caf_bytes_1[20];
    uint16_t caf_scalar_5, caf_scalar_6, caf_scalar_7, caf_scalar_8;
    uint16_t caf_all_zones_cnt;
    uint16_t* caf_all_zones;
    uint16_t caf_zones_hi_prior_cnt;
    uint16_t* caf_zones_hi_prior;
};

// The piezo fields may be replaced after parsing by nonzero values from the module EEPROM.
struct dtp_hllc {
    int32_t lens_min, lens_max;
    uint32_t piezo_pulse_time, piezo_pos_denom, piezo_pos_num;
    uint8_t piezo_tal, piezo_tah, piezo_tbl, piezo_tbh, piezo_period, lens_type;
    uint32_t measurement_time, pwm_per_lsb_denom, target_pos_thr, move2pos_timeout_max,
        min_position_diff_thr, rough_step_size, fine_step_size, lens_reg_size;
    uint16_t anti_hyst_step, vcm_move_steps, vcm_diff_delta;
    uint32_t vcm_hyst_period_us, vcm_min_us_per_lsb, vcm_aprox_step_delay, vcm_diff_mv_time,
        vcm_diff_ps_time;
    uint32_t hllc_reserved[24];
    uint8_t lens_test_enable;
    // Length of both test_steps and test_delays. Zero is allowed.
    uint16_t test_steps_cnt;
    uint16_t* test_steps;
    uint16_t* test_delays;
    uint32_t hllc_extra_cnt;
    uint32_t* hllc_extra;
};

// Owns two filter tables, so an array of these needs release_tunings instead of a single free.
// Either filter count may be zero, with a null pointer.
struct af_mode_tuning {
    uint32_t mode_key[11];
    uint8_t filter_0_count;
    h3a_af_filter* filter_0;
    uint8_t filter_1_count;
    h3a_af_filter* filter_1;
};

// Allocated members are filt_test_coefs and the two tuning lists; the lists own further tables.
struct dtp_affw {
    uint16_t ft_wvs, ft_whs, ft_vwc, ft_hwc;
    uint8_t caf_fixed_h3a;
    uint16_t fixed_wvs, fixed_whs, fixed_vwc, fixed_hwc;
    uint16_t af_skip_frames;
    uint16_t max_af_paxels;
    uint16_t max_caf_paxels;
    uint8_t mde_enable;
    uint16_t caf_cfg_param;
    uint8_t af_enable;
    uint8_t caf_enable;
    uint8_t trace_enable;
    uint8_t bracketing_enable;
    uint16_t bracketing_step;
    uint8_t filt_select_enable;
    uint16_t filt_test_step;
    uint8_t filt_test_count;
    int16_t (*filt_test_coefs)[11];
    uint8_t caf_debug_enable;
    uint8_t eeprom_enable;
    // Read as a plain value: the parser reads af_tunings according to affw_af_tuning_cnt, whatever
    // this flag says. The caf pair below behaves alike.
    uint8_t af_tuning_enable;
    uint8_t affw_af_tuning_cnt;
    af_mode_tuning* af_tunings;
    uint8_t caf_tuning_enable;
    uint8_t affw_caf_tuning_cnt;
    af_mode_tuning* caf_tunings;
    uint32_t h3a_out_prm_0;
    uint8_t h3a_out_prm_1;
    uint32_t h3a_out_prm_2;
    uint32_t h3a_out_prm_3;
    uint8_t affw_reserved[2];
};

// Should start zeroed, because the parsers overwrite table pointers and their fail paths free what
// they find.
struct affw_dtp {
    dtp_af af;
    dtp_caf caf;
    dtp_hllc hllc;
    dtp_affw affw;
};

int affw_zqt2_parse_dtp_content(affw_dtp* dtp, ts_dtp* list);
// The four apply functions take the section as void* and cast it to dtp_af, dtp_caf, dtp_affw and
// dtp_hllc in this order.
int affw_dtp_afsupp3_apply(void* section, dtp_cursor* cursor, const dtp_reader_ops* ops);
int affw_dtp_cafsupp3_apply(void* section, dtp_cursor* cursor, const dtp_reader_ops* ops);
int affw_dtp_affw_apply(void* section, dtp_cursor* cursor, const dtp_reader_ops* ops);
int affw_dtp_hllc_apply(void* section, dtp_cursor* cursor, const dtp_reader_ops* ops);
int affw_zqt2_dtp_af_deinit(affw_dtp* dtp);
int affw_zqt2_dtp_caf_deinit(affw_dtp* dtp);
int affw_zqt2_dtp_affw_deinit(affw_dtp* dtp);
int affw_zqt2_dtp_hllc_deinit(affw_dtp* dtp);

#endif

// The white-balance tuning record: white-point locus with its colour-temperature segments,
// skin, sky, grass and flash loci, gain limits, sensitivities, per-segment gains and
// matrices, the presets of the white-balance modes, feature flags and the colour pattern of
// the H3A statistics. Filled once from the AWB DTP record or from the built-in defaults.
#ifndef CAMERA3A_AWB_DTP_H
#define CAMERA3A_AWB_DTP_H

#include <cstdint>

struct ts_dtp;
struct dtp_cursor;
struct dtp_reader_ops;

#define AWB_SEGMENTS 14
#define AWB_POINTS 50
#define AWB_FLASH_POINTS 30
#define AWB_DTP_VALUES 1201u
#define AWB_CHECK_WORD 4660u

struct awb_region_limits {
    int16_t Cr_min, Cr_max, Cb_min, Cb_max;
};
struct awb_segment_range {
    uint16_t segments_0, segments_1;
};
struct awb_subsegment {
    uint16_t start_segment, end_segment;
};

struct awb_wb_tuning {
    uint16_t points;
    int16_t Cr[AWB_POINTS];
    int16_t Cb[AWB_POINTS];
    uint16_t radius[AWB_POINTS][3];
    awb_region_limits region_limits;
    awb_segment_range segments[AWB_SEGMENTS];
};

struct awb_locus_tuning { // skin and sky
    uint16_t points;
    int16_t Cr[AWB_POINTS];
    int16_t Cb[AWB_POINTS];
    uint16_t radius;
    awb_region_limits region_limits;
    awb_segment_range segments[AWB_SEGMENTS];
};

struct awb_flash_tuning {
    uint16_t points;
    int16_t Cr[AWB_FLASH_POINTS];
    int16_t Cb[AWB_FLASH_POINTS];
    uint16_t radius;
};

struct awb_gain_pair {
    uint16_t wb_gains_0, wb_gains_1; // red, blue (8.8)
};

struct awb_mode_tuning {
    uint16_t start_segment, end_segment;
    int16_t ccms[9];
};

struct awb_dtp_data {
    awb_wb_tuning wb_tuning_data;
    awb_subsegment awb_subsegment_high_light;
    uint16_t total_exposure_middle_ms;
    awb_subsegment awb_subsegment_middle_light;
    uint16_t total_exposure_low_ms;
    awb_subsegment awb_subsegment_low_light;
    awb_locus_tuning skin_tuning_data;
    awb_locus_tuning sky_tuning_data;
    awb_region_limits grass_region_limits;
    struct {
        uint16_t min_gainR, max_gainR, min_gainG, max_gainG, min_gainB, max_gainB;
    } wb_color_gain_limits;
    uint16_t module_sensitivity_count;
    uint16_t module_sensitivity[3][3];
    awb_gain_pair gains[AWB_SEGMENTS];
    int16_t ccms[AWB_SEGMENTS][9];
    awb_flash_tuning flash_tuning[4];
    uint16_t flash_kelvins, flash_gain_R, flash_gain_B;
    struct {
        uint16_t saturation_level, dark_level;
    } levels;
    struct {
        uint16_t field_10[16], field_11[16], field_12[16], field_13[16];
        uint16_t field_2[3], field_3[8], field_4;
    } manufactory_settings;
    awb_mode_tuning awb_modes_tuning[12];
    struct {
        uint16_t yellow_cast_segment, alg_flags;
    } awb_alg_features;
    struct {
        uint16_t red_index, green1_index, blue_index, green2_index, unsat_pix_pax_percents;
    } dtp_h3a_pattern;
};
static_assert(sizeof(awb_dtp_data) == 2 * AWB_DTP_VALUES, "AWB tuning record is 2402 bytes");

// The built-in record used when the DTP record cannot be.
const awb_dtp_data& awb_dtp_defaults();

// Parse callback of the AWB record: the 1201 values in record order. -1 for a null argument,
// or when the values leave the ranges the core indexes with (see awb_dtp_usable).
int awb_parse_dtp(void* tuning, dtp_cursor* cursor, const dtp_reader_ops* ops);
// 0 with the record parsed, -1 with the defaults copied (nothing copied for null arguments).
int awb_dtp_lookup(awb_dtp_data* tuning, ts_dtp* list);
// True when every count and index the estimation uses stays inside its array.
bool awb_dtp_usable(const awb_dtp_data& tuning);

// The record's 1201 values in record order (point pairs interleaved).
void awb_dtp_to_values(const awb_dtp_data& tuning, uint16_t* values);

#endif

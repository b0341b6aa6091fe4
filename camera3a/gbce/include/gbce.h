// Global brightness and contrast enhancement (GBCE): from one frame of AEWB statistics, a black
// offset, a global gain and a tone curve y = (V + 1023) x / (V + x), with the previewer blocks
// that follow from them. The integer core works on prepared paxels; the module owns the core,
// reads the GBCE tuning record, prepares the statistics and fills its maker-note section. It
// runs for still captures, driven by the capture-parameter generator.
#ifndef CAMERA3A_GBCE_H
#define CAMERA3A_GBCE_H

#include <cstdint>

#include "fw_algo.h"

struct ts_dtp;
struct dtp_cursor;
struct dtp_reader_ops;

#define GBCE_SECTION_SIZE 156u
#define GBCE_MAX_COLUMNS 36u
#define GBCE_MAX_ROWS 128u
#define GBCE_MAX_PAXELS (GBCE_MAX_COLUMNS * GBCE_MAX_ROWS)
#define GBCE_DTP_VALUES 348u

struct gbce_dtp_data {
    uint16_t enable;
    uint16_t red_index, green2_index, green1_index, blue_index;
    uint16_t aux1;
    uint16_t black_min_percent;
    uint16_t black_max;
    uint16_t aux2;
    uint32_t white_level;
    uint16_t gain_limit[31];
    uint16_t slope_limit[31];
    uint8_t first_single_bin, match_bins;
    uint16_t x0_default, x0_min, x0_max;
    uint16_t target_hist[256];
    uint16_t matrix_limit, strength, flat_threshold, black_flat_percent;
    uint8_t top_low_fraction, top_high_fraction, peak_ratio_high, peak_ratio_low;
    uint8_t top_target_coloured, top_target_neutral;
    uint16_t rg_max, rg_min, bg_max, bg_min, colour_tolerance;
};

// One prepared paxel: the raw R, G, B sums and whether enough of its pixels are unsaturated.
struct gbce_paxel {
    uint16_t R, G, B, valid;
};

struct gbce_alg_input {
    const gbce_paxel* paxels;
    uint16_t columns, rows;
    uint16_t pixels; // per paxel; 0 becomes 1
    uint16_t bit_depth;
    uint16_t gain_r, gain_g, gain_b; // Q8
    uint16_t enable;
    uint8_t blkadj[3];
    int16_t rgb2rgb[9];
    int16_t rgb2rgb_offset[3];
    int16_t csc[9];
    uint16_t matrix_limit;
    uint16_t strength;
    const gbce_dtp_data* tuning;
    uint16_t slope_limit;
    uint16_t gain_limit;
};

struct gbce_alg_ipipe {
    uint8_t blkadj[3];
    uint8_t spare;
    int16_t rgb2rgb[9];
    int16_t rgb2rgb_offset[3];
    int16_t csc[9];
};

struct gbce_alg_info {
    uint32_t constant;
    uint32_t curve_parameter; // V
    uint32_t saturation;      // S
    uint16_t max_r, max_g, max_b, max_y;
    uint16_t min_r, min_g, min_b, min_y;
    uint32_t paxels_read;
    uint32_t lowest_flat;
    uint8_t highlight_target; // N
    uint8_t highlight_level;
    uint16_t rg_ratio;        // D
    uint16_t bg_ratio;        // E
    uint16_t highlight_ratio; // C
    uint16_t black;
    uint16_t gain;
};

// Scratch of one call, cleared at its start.
struct gbce_alg_state {
    gbce_alg_info info;
    uint16_t x0;
    int16_t black;
    uint16_t gain;
    uint16_t curve[1024];
    uint16_t luma_hist[256];
    uint16_t compressed[42];
    uint16_t target[42];
    uint16_t hist_r[64], hist_g[64], hist_b[64];
    uint16_t grid[GBCE_MAX_PAXELS];
    uint16_t flags[GBCE_MAX_PAXELS];
    uint16_t grid_rows;
    uint32_t flat_hist[1024];
    // Derived tuning values.
    int16_t black_percent, black_limit, flat_percent;
    uint16_t white_target;
    uint16_t first_bin, match_range;
    int16_t x0_min, x0_max, x0_default;
    uint16_t slope_cap, gain_cap, flat_threshold;
    uint16_t low_fraction, high_fraction, ratio_high, ratio_low;
    uint16_t target_coloured, target_neutral;
    uint16_t rg_max, rg_min, bg_max, bg_min, tolerance;
};

extern const uint16_t x0_search_mult_arr[3];
extern const uint16_t sat_vs_gam_x0[4];

[[nodiscard]] int gbce_alg_create(gbce_alg_state** state);
[[nodiscard]] int gbce_alg_delete(gbce_alg_state* state);
[[nodiscard]] int gbce_alg_process(gbce_alg_state* state, gbce_alg_input* in, uint16_t* curve,
    gbce_alg_ipipe* ipipe, gbce_alg_info* info);
[[nodiscard]] int gbce_alg_black_offset(const gbce_alg_input* in, gbce_alg_state* state);
void gbce_alg_gain(const gbce_alg_input* in, gbce_alg_state* state);
void gbce_alg_x0_search(gbce_alg_state* state);

// ---- Module ----------------------------------------------------------------------------------

struct gbce_process_in {
    const uint8_t* h3a;
    const uint8_t* h3a_last;
    const uint8_t* h3a_end;
    uint32_t win_count_h, win_count_v, pix_in_win;
    uint32_t h3a_size; // bytes the buffer holds; a grid that needs more is not read
    uint8_t blkadj_present;
    uint8_t blkadj[3];
    uint8_t rgb2rgb_present;
    int16_t rgb2rgb[9];
    int16_t rgb2rgb_offset[3];
    uint8_t csc_present;
    int16_t csc[9];
    uint8_t gains_present;
    uint32_t gains[4]; // Q8, by the paxel word of each colour
    uint32_t condition;
};

struct gbce_process_out {
    uint8_t gamma_present;
    uint8_t gamma[1024];
    uint8_t rgb2rgb_present;
    int16_t rgb2rgb[9];
    int16_t rgb2rgb_offset[3];
    uint8_t csc_present;
    int16_t csc[9];
    uint8_t blkadj_present;
    uint8_t blkadj[3];
};

struct gbce_prepare_in {
    const uint8_t* h3a;
    const uint8_t* h3a_last;
    uint32_t win_count_h, win_count_v;
    uint32_t h3a_size;
    uint16_t blue_index, red_index, green1_index, green2_index;
};

struct gbce_instance {
    gbce_prepare_in prepare;
    gbce_paxel paxels[GBCE_MAX_PAXELS];
    gbce_alg_state* state;
    gbce_alg_input input;
    uint16_t curve[1024];
    gbce_alg_ipipe ipipe;
    gbce_alg_info info;
    gbce_dtp_data* tuning;
};

[[nodiscard]] int gbce_create(void** handle, void* create_in);
[[nodiscard]] int gbce_control(void* handle, void* control);
[[nodiscard]] int gbce_process(void* handle, void* in, void* out);
[[nodiscard]] int gbce_delete(void* handle);
[[nodiscard]] int gbce_mknote(void* handle, void* section, uint32_t size);
[[nodiscard]] int gbce_dtp_process(gbce_dtp_data* data, ts_dtp* list);
[[nodiscard]] int gbce_zqt_parse_dtp(void* data, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int ipipehal_awb_data_prepare_gbce(
    const gbce_prepare_in* in, gbce_paxel* out, uint16_t percentage, uint32_t pixels);

#endif

// The tuning module: picks the image-pipe tables (lens shading, colour matrices, gamma, CFA,
// noise filter, defect correction, black levels, DC subtraction, YC limits) for the camera
// mode, gain, exposure and colour temperature of each frame, from the tuning records of the
// camera's DTP files, lens-shading grids corrected by the module's EEPROM, or built-in tables.
#ifndef CAMERA3A_FW_TUNING_H
#define CAMERA3A_FW_TUNING_H

#include <cstdint>

#include "fw_algo.h"

struct ts_dtp;
struct dtp_cursor;
struct dtp_reader_ops;
struct dtp_table;

// Key 2 of the tuning records (algorithm 1, id 1, key 1 0).
#define TUN_DTP_GAMMA 0x10000u
#define TUN_DTP_DPC 0x20000u
#define TUN_DTP_BLKADJ 0x30000u
#define TUN_DTP_NSF 0x40000u
#define TUN_DTP_CFA 0x50000u
#define TUN_DTP_LSC 0x60001u
#define TUN_DTP_RGB2RGB 0x70001u
#define TUN_DTP_RGB2YUV 0x80000u
#define TUN_DTP_AUX1 0x90001u
#define TUN_DTP_AUX2 0xA0001u
#define TUN_DTP_DCSUB 0xC0000u
#define TUN_DTP_YCLIMITS 0xD0000u
#define TUN_DTP_SENSOR_PROFILE 0xE0000u
#define TUN_DTP_LSC_GRID 0xF0001u
#define TUN_DTP_DESAT 0x100000u

// Update-mask bits of the control record, one per output section.
#define TUN_UPD_DPC 0x1u
#define TUN_UPD_RGB2RGB 0x2u
#define TUN_UPD_RGB2YUV 0x4u
#define TUN_UPD_AUX 0x8u
#define TUN_UPD_LSC 0x10u
#define TUN_UPD_CFA 0x20u
#define TUN_UPD_NSF 0x40u
#define TUN_UPD_GAMMA 0x80u
#define TUN_UPD_BLKADJ 0x100u
#define TUN_UPD_CNTBRT 0x200u
#define TUN_UPD_DCSUB 0x400u
#define TUN_UPD_YCLIMITS 0x800u
#define TUN_UPD_BLKCMP 0x1000u
#define TUN_UPD_AWB_CC 0x2000u

#define TUN_SECTION_SIZE 4956u

// ---- Tables of one camera mode -----------------------------------------------------------

// The CCDC lens-shading configuration and its gain table.
struct tun_lsc_config {
    uint8_t update;
    uint8_t enable;
    uint8_t gain_mode_m;
    uint8_t gain_mode_n;
    uint8_t gain_format;
    uint8_t initial_y;
    uint8_t initial_x;
    uint16_t offset; // bytes per table line
    uint32_t size;   // table bytes
    uint8_t* table;
    uint16_t width, height; // pixels
};

struct tun_lsc_entry {
    uint16_t color_temp;
    uint16_t ei_low, ei_high; // exposure-index range
    tun_lsc_config config;    // owns its table
};

struct tun_lsc_list {
    uint32_t count;
    uint32_t max_size; // the largest table of the entries
    tun_lsc_entry* entries;
};

struct tun_rgb2rgb_entry {
    uint16_t color_temp;
    int16_t coef[9];
    int16_t offset[3];
};

struct tun_rgb2rgb {
    uint32_t count;
    tun_rgb2rgb_entry* entries;
};

struct tun_desat {
    uint16_t enable;
    int16_t threshold; // gain in tenths of a stop
    uint16_t slope;
    int16_t minimum;
    int16_t divisor;
};

struct tun_dpc {
    uint32_t count;
    int16_t (*rows)[2];
};

struct tun_nsf {
    uint32_t table_count;
    uint32_t row_count;
    uint8_t (*rows)[2];     // table number from 1 (0: off), spread
    uint16_t (*tables)[64]; // 32 thresholds, 32 strengths
};

struct tun_cfa {
    uint32_t table_count;
    uint32_t row_count;
    uint8_t* rows; // row count x 3: table number from 0, horizontal, vertical threshold
    uint8_t (*tables)[576];
};

struct tun_dcsub {
    uint32_t count;
    int16_t* values;
    uint16_t last; // stored, not used
};

struct tun_yclimits {
    uint8_t value[4];
};

struct tun_rgb2yuv {
    int16_t coef[9];
    int16_t offset[3];
};

struct tun_blkadj {
    int8_t red, green, blue;
};

struct tun_gamma {
    uint8_t table[1024];
};

// Relates the EEPROM shading spots to the lens-shading grids.
struct tun_sensor_profile {
    int16_t ref_norm;    // -1 none, 1 by the largest value, else a divisor
    int16_t eeprom_norm; // likewise for the EEPROM values
    uint16_t spots;
    uint16_t output_mode;
    uint32_t ref_count; // 16-bit reference values, four per spot
    uint16_t* ref;
    uint32_t weight_count; // 32-bit weights (2^24 = 1.0), spots per grid cell
    int32_t* weights;
};

struct tun_lsc_grid_entry {
    uint16_t cols, rows, planes;
    uint16_t color_temp;
    uint16_t ei_low, ei_high;
    uint16_t* values; // cols x rows x planes, plane after plane, row after row
};

struct tun_lsc_grid {
    uint16_t width, height;      // table size in pixels
    uint16_t pax_cols, pax_rows; // paxels to compute
    uint16_t line_offset;        // bytes
    uint16_t pax_width, pax_height;
    uint16_t bayer; // 1-6
    uint32_t count;
    tun_lsc_grid_entry* entries;
};

struct tuning_table_set {
    tun_lsc_list* lsc;      // 0
    tun_rgb2rgb* rgb2rgb;   // 1
    tun_desat* desat;       // 2
    tun_dpc* dpc;           // 3
    tun_nsf* nsf;           // 4
    tun_cfa* cfa;           // 5
    dtp_table* aux;         // 6
    uint32_t aux_kind;      // 7: 0 none, 1 five values a row, 2 twenty
    tun_dcsub* dcsub;       // 8
    tun_yclimits* yclimits; // 9
    tun_rgb2yuv* rgb2yuv;   // 10
    tun_blkadj* blkadj;     // 11
    tun_gamma* gamma;       // 12
};

// ---- Control, input and output ------------------------------------------------------------

struct tuning_ctrl {
    int32_t history_reset; // 1 asks for a history reset
    uint32_t flags;        // TUN_UPD_* sections to produce
};

struct tun_dcsub_section {
    uint8_t update, enable;
    int16_t value;
};

struct tun_nf_section {
    uint8_t update, enable, spread;
    uint16_t thres[32];
    uint16_t str[32];
};

struct tun_dcor_section {
    uint8_t update, enable, couplet_mode;
    int16_t thres[4][2];
};

struct tun_cfa_section {
    uint8_t update, enable;
    uint32_t format;
    uint8_t ver, hor;
    uint8_t table[576];
};

struct tun_blkadj_section {
    uint8_t update;
    int8_t red, green, blue;
};

struct tun_matrix_section {
    uint8_t update;
    int16_t coef[9];
    int16_t offset[3];
};

struct tun_gamma_section {
    uint8_t update, enable;
    uint8_t table[3][1024];
};

struct tun_cntbrt_section {
    uint8_t update, contrast, brightness;
};

struct tun_yclimits_section {
    uint8_t update;
    uint8_t value[4];
};

struct tun_blkcmp_section {
    uint8_t update;
    int8_t b, gb, gr, r;
};

struct tun_aux_section {
    uint8_t update;
    uint32_t kind;
    uint16_t values[20];
};

struct tuning_output {
    tun_dcsub_section dcsub;
    tun_lsc_config lsc;
    tun_nf_section nf;
    tun_dcor_section dcor;
    tun_cfa_section cfa;
    tun_blkadj_section blkadj;
    tun_matrix_section rgb2rgb;
    tun_matrix_section rgb2yuv;
    tun_gamma_section gamma;
    tun_cntbrt_section cntbrt;
    tun_yclimits_section yclimits;
    tun_blkcmp_section blkcmp;
    tun_aux_section aux;
};

struct tuning_input {
    uint32_t gain; // tenths of a stop above unity; the low 16 bits count
    uint32_t color_temp;
    uint32_t flag;
    uint32_t window[4];
    uint32_t exposure;    // microseconds
    uint32_t camera_mode; // 2 preview, 4 HQ capture, 8 HP capture, 12 capture
    tun_matrix_section rgb2rgb_override;
    int32_t full[4];   // left, top, width, height
    int32_t active[4]; // left, top, width, height
    uint32_t sensor_words[2];
    uint32_t pixel_width;  // horizontal binning factor
    uint32_t pixel_height; // vertical binning factor
    uint32_t sensitivity;
    uint32_t pixel_clock;
};

struct tuning_history {
    uint32_t enabled;
    int16_t nsf_table, nsf_gain;
    int16_t cfa_table, cfa_gain;
    int16_t dpc_row;
    int16_t rgb2rgb_temp, rgb2rgb_gain;
};

struct hat_handle;

struct tuning_ctx {
    tuning_table_set preview;
    tuning_table_set capture_hq;
    tuning_table_set capture_hp;
    uint8_t* lsc_buffer;
    uint32_t lsc_buffer_size;
    hat_handle* hal;
    tuning_history history;
    uint32_t update_mask;
    tuning_output last;
};

// ---- Module operations ---------------------------------------------------------------------

// Create: mode mask 0x1 preview, 0x2 HQ capture, 0x4 HP capture; history on when non-zero.
[[nodiscard]] int fw_tuning_create(
    void** handle, void* create_in, uint32_t mode_mask, uint32_t history);
[[nodiscard]] int fw_tuning_delete(void* handle);
[[nodiscard]] int fw_tuning_control(void* handle, void* control);
[[nodiscard]] int fw_tuning_process(void* handle, void* in, void* out);
[[nodiscard]] int fw_tuning_store(void* handle, void** copy, uint32_t* size);
[[nodiscard]] int fw_tuning_restore(void* handle, void* copy);
[[nodiscard]] int fw_tuning_status(void* handle, void* status);
[[nodiscard]] int fw_tuning_mknote(void* handle, void* section, uint32_t size);
[[nodiscard]] int fw_tuning_version(fw_algo_version* version);

void tun_history_reset(tuning_history* history);
[[nodiscard]] int fill_default_lsc(tuning_table_set* set);

// ---- Tuning records ------------------------------------------------------------------------

[[nodiscard]] int fw_tun_dtp_parser(tuning_table_set* set, uint32_t camera_mode, ts_dtp* list);
[[nodiscard]] int tun_parse_gamma(void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_dpc(void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_blkadj(void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_nsf(void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_cfa(void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_lsc(void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_rgb2rgb(void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_desat(void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_rgb2yuv(void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_dcsub(void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_yclimits(void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_sensor_profile(
    void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_lsc_grid(void* slot, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int tun_parse_aux(
    ts_dtp* list, uint32_t camera_mode, dtp_table** table, uint32_t* kind);
void tuning_table_set_free(tuning_table_set* set);
void tun_lsc_list_free(tun_lsc_list* list);
void tun_sensor_profile_free(tun_sensor_profile* profile);
void tun_lsc_grid_free(tun_lsc_grid* grid);

// ---- Table selection -------------------------------------------------------------------------

[[nodiscard]] int fw_tuning_select(tuning_ctx* ctx, const tuning_input* in, tuning_output* out);
struct tun_sensor_geometry {
    const int32_t* full;
    const int32_t* active;
    uint32_t pixel_width, pixel_height;
};
[[nodiscard]] int omap_lsc_resize(const tun_lsc_config* source, tun_lsc_config* section,
    const tun_sensor_geometry* geometry, uint8_t* buffer, uint32_t buffer_size);
[[nodiscard]] int tun_aux_select(
    const dtp_table* aux, uint32_t kind, tun_aux_section* out, uint16_t gain);
[[nodiscard]] int rgb2rgb_desaturate(const tun_desat* desat, uint16_t gain, int16_t coef[9]);
void tun_awb_sat_cc(int16_t coef[9], int16_t step);

// ---- Lens-shading tables from calibration ---------------------------------------------------

#define TUN_CSVR_WORK_SIZE 5596u
#define TUN_LSC2D_WORK_SIZE 10776u

struct tun_csvr_params {
    uint16_t cols, rows, planes;
    const uint16_t* ref;
    int16_t ref_norm;
    const uint16_t* spots;
    int16_t eeprom_norm;
    uint16_t spot_count;
    const int32_t* weights;
    uint16_t output_mode;
};

struct tun_lsc2d_params {
    uint16_t width, height;
    uint16_t pax_cols, pax_rows;
    uint16_t pax_per_line, table_rows;
    uint16_t pax_width, pax_height;
    uint16_t grid_cols, grid_rows, planes;
    uint16_t bayer;
};

[[nodiscard]] int tun_lsc_generate_all(tuning_ctx* ctx, ts_dtp* list, uint32_t mode_mask);
[[nodiscard]] int tun_lsc_generate(ts_dtp* list, hat_handle* hal, const tun_sensor_profile* profile,
    void* work, tuning_table_set* set, uint32_t camera_mode);
[[nodiscard]] int fw_tun_csvr_apply(
    hat_handle* hal, ts_dtp* list, tun_lsc_grid* grid, const tun_sensor_profile* profile);
[[nodiscard]] int sensor_profile_prepare(
    hat_handle* hal, const tun_sensor_profile* profile, uint16_t** spots, uint16_t color_temp);
[[nodiscard]] int csvr_prepare(const tun_csvr_params* params, void* work);
[[nodiscard]] int csvr_apply(const uint16_t* source, uint16_t* destination, void* work);
[[nodiscard]] int lsc2d_prepare(const tun_lsc2d_params* params, void* work);
[[nodiscard]] int lsc2d_generate(const uint16_t* grid, uint8_t* table, void* work);
// The spline matrix of a grid line of n values (10, 13 or 17), row-major [k][j]; null else.
const int16_t* lsc2d_spline_matrix(uint32_t n);

#endif

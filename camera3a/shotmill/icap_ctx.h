// The capture context and the library's internal operations (capture framework, wrappers and
// the aspect-ratio calculator).
#ifndef CAMERA3A_SHOTMILL_ICAP_CTX_H
#define CAMERA3A_SHOTMILL_ICAP_CTX_H

#include <semaphore.h>

#include <cstdint>

#include "hal_types.h"
#include "kgenerator.h"
#include "shotmill.h"
#include "zqt_dbg.h"

struct plfm_ctx;
struct ts_dtp;

ZQT_DBG_EXTERN(icapfw);
ZQT_DBG_EXTERN(icapwrap);

#define ICAP_LOG(mask, prio, text, ...)                                                            \
    ZQT_LOG(icapfw_level, mask, prio, "%4d:%s: ICAP  : " text "\n" __VA_OPT__(, ) __VA_ARGS__)
#define ICAP_ERR(text, ...) ICAP_LOG(ZQT_DBG_ERR, ZQT_PRIO_ERROR, text __VA_OPT__(, ) __VA_ARGS__)
#define ICAP_WARN(text, ...) ICAP_LOG(ZQT_DBG_WARN, ZQT_PRIO_WARN, text __VA_OPT__(, ) __VA_ARGS__)
#define ICAP_DBG0(text, ...) ICAP_LOG(0x20u, ZQT_PRIO_DEBUG, text __VA_OPT__(, ) __VA_ARGS__)
#define ICAP_DBG1(text, ...) ICAP_LOG(0x40u, ZQT_PRIO_DEBUG, text __VA_OPT__(, ) __VA_ARGS__)
#define ICAP_ENTER() ICAP_LOG(ZQT_DBG_FUNC, ZQT_PRIO_DEBUG, "Enter")
#define ICAP_EXIT(ok) ICAP_LOG(ZQT_DBG_FUNC, ZQT_PRIO_DEBUG, "Exit %s", (ok) ? "Ok" : "Fail")

// Image-pipe paths of the library's HAL object.
enum icap_path : uint32_t {
    ICAP_PATH_RAW = 0,    // sensor raw frame to memory, main flash
    ICAP_PATH_SENSOR = 1, // sensor through CCDC, previewer and resizer (preflash, high performance)
    ICAP_PATH_RESIZE = 2, // memory-to-memory resizer
    ICAP_PATH_MEMORY
    = 3, // memory through CCDC, previewer and resizer (statistics, post-processing)
};

enum icap_flash_internal : uint32_t {
    ICAP_IFLASH_NONE = 1,
    ICAP_IFLASH_MAIN = 2,
    ICAP_IFLASH_REDEYE = 4
};

constexpr uint32_t ICAP_QUEUE_SIZE = 16;
constexpr uint32_t ICAP_PREFLASH_SIZE = 622592;
constexpr uint32_t ICAP_ALIGN = 8192;
// Red eye: the main flash fires no sooner than this after the preflash frame (ms).
constexpr int64_t ICAP_REDEYE_DELAY_MS = 390;

struct icap_queue_entry {
    icap_buffer main;
    icap_buffer snapshot;
};

struct icap_queue {
    icap_queue_entry entries[ICAP_QUEUE_SIZE];
    uint32_t read;
    uint32_t write;
    uint32_t full;
};

struct icap_stat_area {
    void* address;
    uint32_t size;
    uint32_t words[4];
};

struct icap_exposure {
    uint32_t update;
    uint32_t exposure;
    uint32_t gain;
};

struct icap_mem {
    void* address;
    uint32_t size;
    uint32_t spare;
};

struct icap_limits {
    uint32_t valid, width, height, bytes_per_line;
};

// The client's capture parameters in algorithm form.
struct kgen_params {
    uint32_t shutter_cap; // the viewfinder's capture exposure (us) and gain (tenths of a stop)
    uint32_t again_cap;
    uint32_t color_temp; // kelvin
    uint32_t gain[4];    // white balance, 8.8
    uint32_t wb_dgain;
    uint32_t awb_mode;
    uint32_t ae_exp_mode;
    int32_t ev_compensation;
    uint32_t flicker_mode; // 0 50 Hz, 1 60 Hz, 2 none
    uint32_t manual_exposure;
    int32_t iso; // tenths of a stop relative to ISO 100, -1 automatic
    uint32_t digital_gain;
    uint32_t aperture;
    uint16_t reserved;
    uint32_t spot_weighting;
    uint32_t total_exposure;
    uint16_t flash_required;
};

// What the wrappers hand the generator beside the image-pipe states: the sensor's exposure and
// state words, the statistics to analyse, and the white balance, colour temperature and dark
// level the caller puts in.
struct kgen_exchange {
    uint8_t exposure_valid;
    uint32_t exposure;
    uint16_t gain;
    uint32_t sensor_state[2];
    void* statistics;
    uint32_t statistics_size;
    uint8_t wb_valid;
    uint16_t wb_dgain;
    uint8_t wb_gains[4];
    uint8_t color_temp_valid;
    uint32_t color_temp;
    uint8_t dark_valid;
    uint32_t dark_level;
};

// The record of icap_make_tuning: the application's capture mode, little-endian.
constexpr uint32_t ICAP_APP_MODE_SIZE = 40;

struct icap_ctx {
    icap_config config;
    uint8_t ready;
    uint32_t flash_mode;
    uint32_t preflash_state_word;
    icap_stat_area stat_bufs[2];
    icap_exposure preflash_exposure, capture_exposure;
    icap_mem preflash_bufs;
    uint32_t has_flash;
    uint32_t has_eeprom;
    kgen_params kg_params;
    kgen_exchange exchange;
    hat_sensor_config raw_sensor; // the sensor block the raw frame was taken with
    icap_ipp_params ipp_params;
    kgen_ctx* kgenerator;
    icap_mem scm_buf;
    hat_handle* hal;
    plfm_ctx* platform;
    hat_ipipe_states states;
    hat_ipipe_settings settings;
    uint32_t raw_format;
    uint32_t out_format;
    kgen_scene_ctrl scene_ctrl;
    kgen_effects_ctrl effects_ctrl;
    ::kgen_create_in kgen_in;
    ts_dtp* dtp;
    uint8_t* vf_makernote;
    struct {
        uint32_t width, height, bytes_per_line;
    } out_size;
    int32_t sensor_class;
    uint8_t tuned, configured;
    uint32_t task_state;
    icap_limits raw_max;
    icap_res_entry res_hq, res_hp;
    icap_queue queue;
    struct {
        uint32_t width, height;
    } snap_size;
    icap_frame raw_buf;
    icap_frame main_buf;
    uint32_t hp_image_size;
    icap_frame snap_buf;
    icap_frame temp_buf;
    uint32_t hp_streaming;
    uint32_t hp_copy; // the stream runs on hp_bufs and each frame is copied to the client
    icap_mem hp_bufs[2];
    uint32_t hp_next;
    uint32_t main_src_format, snap_src_format;
    sem_t stat_sem;
    bool stat_sem_made;
    hat_rect zoom_crop;
    hat_rect preview_rect;
    uint32_t preview_from_status; // preview_rect is the viewfinder's, not the zoom crop
    hat_rect temp_crop;
    struct {
        uint32_t valid, width, height;
    } full_area;
    hat_ipipe_settings pp_settings;
    uint32_t stat_path;
    uint32_t pp_ready;        // the post-processing pass is set up for this capture
    int64_t preflash_time_ms; // protocol time the red-eye preflash frame arrived
};

// Sizes and allocation.
uint32_t icap_round_up(uint32_t value, uint32_t step);
void* icap_alloc_aligned(uint32_t size);
uint32_t icap_image_size(uint32_t bytes_per_line, uint32_t height); // + 8192, to 16384

// Framework (capture API side).
[[nodiscard]] int capture_req_max_res(icap_ctx* ctx);
[[nodiscard]] int icap_allocate_hp_int_bufs(icap_ctx* ctx);
void icap_free_hp_int_bufs(icap_ctx* ctx);
int cmdline_parser_shotmill();

// Task sequence helpers.
[[nodiscard]] int temp_buf_decision(icap_ctx* ctx);
// A sensor rectangle carried from the source of a path through each of its objects into the
// coordinates of its memory destination (the path's states are read for it).
[[nodiscard]] int icap_convert_pipe_in2out(
    icap_ctx* ctx, uint32_t pipe, const hat_rect* in, hat_rect* out);
int icap_additional_rsz_needed(const hat_rect* crop, uint32_t src_width, uint32_t src_height,
    uint32_t dst_width, uint32_t dst_height, icap_frame* intermediate);
[[nodiscard]] int icap_pre_resize_image(icap_ctx* ctx, icap_frame* source, icap_frame* local,
    hat_rect* crop, uint32_t dst_width, uint32_t dst_height);
int icap_set_makernote_flash(icap_ctx* ctx);

// Client request queue.
[[nodiscard]] int icap_queue_add_buf(icap_queue* queue, const icap_queue_entry* entry);
[[nodiscard]] int icap_queue_get_buf(icap_queue* queue, icap_queue_entry* entry);
uint32_t icap_queue_num_bufs(const icap_queue* queue);

// Configuration exchange with the image pipe and the generator.
void convert_cap_params(icap_ctx* ctx, const ICam_Status* status, const SICam_Settings* settings,
    const SICam_MakerNote* note);
void convert_api_2_algo(icap_ctx* ctx, const void* app_mode);
void copy_ipipe_2_kgen(icap_ctx* ctx, kgen_input* in);
void copy_kgen_2_ipipe(const kgen_output* out, hat_ipipe_settings* settings);
void put_capture_params(icap_ctx* ctx);
// The high-performance crop of a frame of that size inside the sensor window, zoomed (16.16).
hat_rect icap_hp_crop(
    const hat_rect& sensor, uint32_t frame_w, uint32_t frame_h, uint32_t zoom_x, uint32_t zoom_y);
// The application's numbering to the algorithms' (a value outside a table leaves `fallback`).
uint32_t icap_awb_mode(uint32_t app, uint32_t fallback);
uint32_t icap_scene(uint32_t app, uint32_t fallback);
uint32_t icap_effect(uint32_t app, uint32_t fallback);
uint32_t icap_exposure_mode(uint32_t app, uint32_t fallback);
uint32_t icap_flicker(uint32_t app, uint32_t fallback);
int32_t icap_iso(uint32_t app);
[[nodiscard]] int kgen_get_preflash_configs(icap_ctx* ctx);
[[nodiscard]] int kgen_get_h3a_lsc_configs(icap_ctx* ctx, icap_frame* raw);
[[nodiscard]] int kgen_get_processing_configs(icap_ctx* ctx, uint32_t mode);
[[nodiscard]] int kgen_get_cap_process_configs(icap_ctx* ctx, icap_frame* main);

// Wrappers: raw capture, post-processing, resize, high-performance frames.
int icap_event_handler(void* priv, const hat_event* event);
[[nodiscard]] int preflash_get_frames(icap_ctx* ctx);
[[nodiscard]] int capture_get_raw_frame(
    icap_ctx* ctx, icap_frame* raw, icap_frame* stat_out, const hat_rect* stat_crop);
// The statistics pass of the raw frame on the memory path, and its clean-up.
[[nodiscard]] int get_raw_frame_interprocess(
    icap_ctx* ctx, icap_frame* src, icap_frame* dst, const hat_rect* crop);
[[nodiscard]] int get_raw_frame_postprocess(icap_ctx* ctx);
[[nodiscard]] int capture_post_process(
    icap_ctx* ctx, icap_frame* raw, icap_frame* out, const hat_rect* crop, int fast, int finalize);
[[nodiscard]] int capture_resize_yuv_frame(
    icap_ctx* ctx, icap_frame* src, const hat_rect* crop, icap_frame* dst);
[[nodiscard]] int capture_get_yuv_frame(icap_ctx* ctx, int last);
void icap_buffer_copy(icap_frame* dst, const icap_frame* src);
// Logs the update and enable flags of the CCDC sub-blocks (debug level 0 of the wrappers).
void ipipe_out_ccdc_config_debug(const hat_ccdc_config* ccdc);

// Aspect-ratio crop calculator and the software lens-shading gain routines.
enum : uint32_t {
    AR_KEEP_ASPECT = 0x1,
    AR_SHRINK_WHOLE_SRC = 0x2,
    AR_CROP_BY_PHYSICAL = 0x4,
    AR_CROP_BY_SOURCE = 0x8,
    AR_CROP_BY_DESTINATION = 0x10,
};
// aspect_ratio_calc is exported: shotmill.h.
uint32_t lsc_apply_gain_pair(
    uint32_t packed, uint32_t gain_low, uint32_t gain_high, uint32_t shift);
void lsc_apply_gain_grid(const uint32_t* src, uint32_t* dst, uint32_t width, uint32_t height,
    uint32_t pitch, const uint32_t* grid, uint32_t grid_pitch, uint32_t d, uint32_t e, uint32_t h,
    uint32_t g);

#endif

// The still-capture library libshotmill: takes still pictures in the caller's process with its
// own platform configuration, HAL object and capture-parameter generator. Order of use: create,
// enumerate and query, configure (common and tuning), push buffers, process, destroy. Every call
// returns 0 on success and -1 on failure; calls on one context must not overlap.
#ifndef CAMERA3A_SHOTMILL_H
#define CAMERA3A_SHOTMILL_H

#include <cstdint>

// The calls are C functions the library exports; their results are checked (the attribute goes
// between the two, where both compilers take it).
#define ICAP_API extern "C"
#define ICAP_EXPORT __attribute__((visibility("default")))

struct ICam_Status;
struct SICam_Settings;
struct SICam_MakerNote;

// Every callback: (user data, pointer); the pointer is valid during the call only.
typedef void (*icap_callback)(void* user, void* data);

enum icap_mode : uint32_t { ICAP_MODE_HIGH_QUALITY = 0, ICAP_MODE_HIGH_PERFORMANCE = 1 };
enum icap_format : uint32_t { ICAP_FORMAT_UYVY = 0, ICAP_FORMAT_YUYV = 1 };
enum icap_flash : uint32_t {
    ICAP_FLASH_OFF = 0,
    ICAP_FLASH_ON = 1,
    ICAP_FLASH_AUTO = 2,
    ICAP_FLASH_REDEYE = 3
};

// The capture configuration: sixteen 32-bit words, the user data and nine callbacks (a null
// callback is skipped). Zoom factors are unsigned 16.16, 0x10000 to 0x40000.
struct icap_config {
    uint32_t mode;
    uint32_t format;
    uint32_t width, height;
    uint32_t snapshot_width, snapshot_height;
    uint32_t flash_mode;
    uint32_t reserved[7];
    uint32_t zoom_x, zoom_y;
    void* user;
    icap_callback lsc_cb;
    icap_callback h3a_cb;
    icap_callback raw_cb;
    icap_callback frame_cb;
    icap_callback yuv_cb;
    icap_callback snapshot_cb;
    icap_callback ipp_cb;
    icap_callback makernote_cb;
    icap_callback snapshot_crop_cb;
};

// One supported-resolution entry; kind 0 is a range, anything else a fixed size.
struct icap_res_entry {
    uint32_t mode, format, kind;
    uint32_t max_width, max_height, min_width, min_height;
    uint32_t step_width, step_height;
    uint32_t bytes_per_line, buffer_size;
};
static_assert(sizeof(icap_res_entry) == 44, "eleven 32-bit words");

// The viewfinder's 3A state handed to icap_config_tuning.
struct icap_tuning {
    ICam_Status* status;
    SICam_Settings* settings;
    SICam_MakerNote* makernote;
};

// A client buffer: address, size in bytes, fill.
struct icap_buffer {
    void* address;
    uint32_t size;
    uint32_t fill;
};

// Frame descriptor handed to the callbacks: the buffer, its size, the image bytes, the image
// size and its line pitch.
struct icap_frame {
    void* address;
    uint32_t size;
    uint32_t fill;
    uint32_t width, height;
    uint32_t bytes_per_line;
};

// The snapshot rectangle inside the main image, top first.
struct icap_snapshot_crop {
    int32_t top, left, width, height;
};

// The IPP parameters: a version word and twenty 16-bit values.
struct icap_ipp_params {
    uint32_t version;
    uint16_t values[20];
};

struct icap_ctx;

// The aspect-ratio crop calculator (aspect_ratio.cpp): the centred crop of a sensor of the given
// size and pixel aspect that fills a destination of another aspect ratio, and the centred
// position rectangle (optional outputs), both snapped to alignment steps; flags: 0x1 keep
// aspect ratio, 0x2 shrink the whole source, crop in physical (0x4), source (0x8) or destination
// (0x10) units. The test program's preview crop uses it too. 0, or -1 for a null crop output
// or an invalid crop reference.
ICAP_API [[nodiscard]] ICAP_EXPORT int aspect_ratio_calc(uint32_t sensor_w, uint32_t sensor_h,
    uint32_t aspect_w, uint32_t aspect_h, uint32_t src_w, uint32_t src_h, uint32_t dst_w,
    uint32_t dst_h, uint32_t crop_align_w, uint32_t crop_align_h, uint32_t pos_align_w,
    uint32_t pos_align_h, uint32_t* crop_left, uint32_t* crop_top, uint32_t* crop_width,
    uint32_t* crop_height, uint32_t* pos_left, uint32_t* pos_top, uint32_t* pos_width,
    uint32_t* pos_height, uint32_t flags);

ICAP_API [[nodiscard]] ICAP_EXPORT int32_t icap_create(icap_ctx** ctx);
ICAP_API [[nodiscard]] ICAP_EXPORT int32_t icap_destroy(icap_ctx* ctx);
ICAP_API [[nodiscard]] ICAP_EXPORT int32_t icap_query_enumerate(
    icap_ctx* ctx, uint32_t index, icap_res_entry* entry);
ICAP_API [[nodiscard]] ICAP_EXPORT int32_t icap_query_resolution(
    icap_ctx* ctx, uint32_t unused, icap_res_entry* entry);
ICAP_API [[nodiscard]] ICAP_EXPORT int32_t icap_config_common(
    icap_ctx* ctx, const icap_config* config);
ICAP_API [[nodiscard]] ICAP_EXPORT int32_t icap_config_tuning(
    icap_ctx* ctx, const icap_tuning* tuning);
ICAP_API [[nodiscard]] ICAP_EXPORT int32_t icap_make_tuning(icap_ctx* ctx, const void* app_mode);
ICAP_API [[nodiscard]] ICAP_EXPORT int32_t icap_push_buffer(
    icap_ctx* ctx, const icap_buffer* main, const icap_buffer* snapshot);
ICAP_API [[nodiscard]] ICAP_EXPORT int32_t icap_process(
    icap_ctx* ctx, uint32_t unused, uint32_t* task_state);

#endif

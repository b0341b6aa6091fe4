// Image pipe: the six pipes of the HAL object, their objects and the public operations with
// which the server configures, enables and runs a pipe (driver states in, settings out).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "hal_types.h"

struct hat_handle;
struct hatp_ipipe_ctx;

// One pipe (the messages call it a path).
struct hatp_ipipe_path {
    uint32_t configured;
    uint32_t enabled;
    uint32_t csi2mem; // sensor -> CSI2 -> memory without the CCDC
    uint32_t objects; // mask of the configured objects
    uint32_t update;  // mask of objects whose driver states the next states read reads
    hat_handle* hal;
    hatp_ipipe_ctx* ctx;
    uint32_t index;
    uint32_t mode; // 0 direct, 1 V-sync timed, 2 disabled
    uint32_t subdev[HAT_IPIPE_OBJECT_COUNT];
    hat_ipipe_bound bound[HAT_IPIPE_OBJECT_COUNT];
    uint32_t tracking[HAT_IPIPE_OBJECT_COUNT];
};

// Driver states cached between states reads (shared by the six pipes).
struct hatp_ipipe_cache {
    hat_sensor_params sensor_info;
    hat_sensor_config sensor_mode;
    hat_rect_state crop_current;
    hat_rect_state crop_default;
    hat_rect_state crop_bounds;
    hat_rect_state format_in;
    hat_rect_state format_out;
    hat_pixel_aspect pixel_aspect;
    hat_framerate framerate;
    hat_flash_bounds flash_bounds;
    hat_light_source_config light_source;
    hat_sensor_config sensor_delay[3];
    hat_sensor_config sensor_pending;
};

struct hatp_ipipe_ctx {
    hat_handle* hal;
    hatp_ipipe_path path[HAT_IPIPE_COUNT];
    uint16_t last_aewb; // last statistic numbers read by the "latest" reads
    uint16_t last_af;
    hatp_ipipe_cache cache;
    // Guards sensor_mode, sensor_delay and sensor_pending, which the V-sync handler on the
    // events thread shares with the main thread.
    pthread_mutex_t sensor_lock;
};

// Printed names of image-pipe objects; "None" outside the range.
const char* hal_ipipe_object_name(uint32_t object);

// Made and freed with the HAL object.
hatp_ipipe_ctx* haip_ipipe_create(hat_handle* hal);
[[nodiscard]] int haip_ipipe_destroy(hatp_ipipe_ctx* ctx);
[[nodiscard]] int haips_ipipe_reset(hatp_ipipe_ctx* ctx);
[[nodiscard]] int haip_ipipe_check_object(hat_handle* hal, uint32_t pipe, uint32_t object);

// Public operations.
[[nodiscard]] int hai_ipipe_reset(hat_handle* hal);
[[nodiscard]] int hai_ipipe_get_id(hat_handle* hal, uint32_t pipe, hat_dev_id* dev_id);
[[nodiscard]] int hai_ipipe_update(hat_handle* hal, uint32_t pipe, int32_t object);
[[nodiscard]] int hai_ipipe_configure(
    hat_handle* hal, uint32_t pipe, uint32_t count, hat_ipipe_object_cfg* list);
[[nodiscard]] int hai_ipipe_check_object(hat_handle* hal, uint32_t pipe, uint32_t object);
[[nodiscard]] int hai_ipipe_enable(hat_handle* hal, uint32_t pipe);
[[nodiscard]] int hai_ipipe_disable(hat_handle* hal, uint32_t pipe);
[[nodiscard]] int hai_ipipe_apply_mode(hat_handle* hal, uint32_t pipe, uint32_t mode);
[[nodiscard]] int hai_ipipe_tracking(
    hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t by_object);
[[nodiscard]] int hai_ipipe_get_states(hat_handle* hal, uint32_t pipe, hat_ipipe_states* states);
[[nodiscard]] int hai_ipipe_set_settings(
    hat_handle* hal, uint32_t pipe, hat_ipipe_settings* settings);
[[nodiscard]] int hai_ipipe_read_aewb_statistic(
    hat_handle* hal, uint32_t pipe, hat_stat_buffer* buffer);
[[nodiscard]] int hai_ipipe_read_aewb_statistic_number(
    hat_handle* hal, uint32_t pipe, uint16_t* number);
[[nodiscard]] int hai_ipipe_read_latest_aewb_statistic(
    hat_handle* hal, uint32_t pipe, hat_stat_buffer* buffer);
[[nodiscard]] int hai_ipipe_read_af_statistic(
    hat_handle* hal, uint32_t pipe, hat_stat_buffer* buffer);
[[nodiscard]] int hai_ipipe_read_af_statistic_number(
    hat_handle* hal, uint32_t pipe, uint16_t* number);
[[nodiscard]] int hai_ipipe_read_latest_af_statistic(
    hat_handle* hal, uint32_t pipe, hat_stat_buffer* buffer);

// Private side of the image pipe: device identification and recognition keys, linking the
// objects of a pipe, enabling and disabling it, tracking, bounds, and the HAL/V4L2 code maps.
#pragma once

#include <cstdint>

#include "hal_ipipe.h"

// Discovery and recognition (called by the manager while it binds a sub-device).
[[nodiscard]] int haip_ipipe_find_id(hatp_ipipe_ctx* ctx, int fd, hat_dev_id* dev_id);
[[nodiscard]] int haips_detect_camera_id(const char* name, hat_dev_id* dev_id);
[[nodiscard]] int haip_ipipe_recognize(hatp_ipipe_ctx* ctx, int fd, uint32_t subdev,
    uint32_t object, uint32_t type, hat_sub_module_keys* keys, const hat_dev_id* dev_id);

// Pipe control.
[[nodiscard]] int haip_ipipe_configure(
    hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t count, const hat_ipipe_object_cfg* list);
[[nodiscard]] int haip_ipipe_enable(hatp_ipipe_ctx* ctx, uint32_t pipe);
[[nodiscard]] int haip_ipipe_disable(hatp_ipipe_ctx* ctx, uint32_t pipe);
[[nodiscard]] int haip_ipipe_tracking(
    hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t object, uint32_t by_object);
[[nodiscard]] int haip_ipipe_get_id(hatp_ipipe_ctx* ctx, uint32_t pipe, hat_dev_id* dev_id);
[[nodiscard]] int haip_ipipe_get_point(
    hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t* point);
[[nodiscard]] int haip_ipipe_compute_bounds(
    hatp_ipipe_ctx* ctx, uint32_t pipe, hat_ipipe_bound* destination);

// Code maps.
uint32_t haip_ctrl_hal_to_v4l2_pixfmt(uint32_t pixfmt);
uint32_t haip_ctrl_v4l2_to_hal_pixfmt(uint32_t code);
uint32_t haip_ctrl_hal_to_v4l2_point(uint32_t point);

// Private control id that routes CSI2 straight to memory.
constexpr uint32_t HAL_CID_PRIVATE_OMAP3ISP_CSI2MEM = 0x08000000;

// Image-pipe control: the door from the HAL core to the entities of a pipe's objects, the
// driver-state cache with its states read, and the settings writer with the V-sync timed
// sensor writes of a running AE/AWB loop.
#pragma once

#include <cstdint>

#include "hal_ipipe.h"

struct hat_iface;

[[nodiscard]] int haip_ipipe_get_devctx(hat_handle* hal, uint32_t pipe, uint32_t object,
    uint32_t type, int* fd, void** ctx, hat_iface** iface);
[[nodiscard]] int haip_ipipe_get_subdev(hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t object);

// Driver states.
[[nodiscard]] int haip_ipipe_ctrl_get_states(
    hatp_ipipe_ctx* ctx, uint32_t pipe, hat_ipipe_states* states);
[[nodiscard]] int haips_ipipe_get_driver_states(hatp_ipipe_ctx* ctx, uint32_t pipe);
[[nodiscard]] int haip_ipipe_ctrl_enable(hatp_ipipe_ctx* ctx, uint32_t pipe);
[[nodiscard]] int haip_ipipe_ctrl_disable(hatp_ipipe_ctx* ctx, uint32_t pipe);
[[nodiscard]] int haip_ipipe_read_flash_bounds(hatp_ipipe_ctx* ctx, uint32_t pipe);

// Settings.
[[nodiscard]] int haip_ipipe_ctrl_set_settings(
    hatp_ipipe_ctx* ctx, uint32_t pipe, hat_ipipe_settings* settings);
[[nodiscard]] int haip_ipipe_ctrl_apply_mode(hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t mode);
[[nodiscard]] int haips_ipipe_event_v_sync(void* path, const hat_event* event);

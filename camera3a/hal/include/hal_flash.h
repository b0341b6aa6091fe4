// Public flash operations: reset, query, set up and fire the flash of an image pipe through
// the flash entity bound to the pipe's flash object. The HAL keeps no flash state: setup
// stages a parameter in the entity, apply writes what is staged.
#pragma once

#include <cstdint>

#include "hal_types.h"

struct hat_handle;

[[nodiscard]] int hai_flash_reset(hat_handle* hal, uint32_t pipe);
[[nodiscard]] int hai_flash_query(
    hat_handle* hal, uint32_t pipe, uint32_t param, hat_flash_ctrl_info* info);
[[nodiscard]] int hai_flash_setup(hat_handle* hal, uint32_t pipe, uint32_t param, int32_t value);
[[nodiscard]] int hai_flash_apply(hat_handle* hal, uint32_t pipe);

// Lens area of the HAL object and the public lens operations: each finds the lens entity bound
// to the pipe's LENS object and calls its move, script, state, tuning or filter slot. The
// lens-control thread (hllc.h) reaches the lens only through these operations.
#pragma once

#include <cstdint>

struct hat_handle;

void* haip_lens_create();
[[nodiscard]] int haip_lens_destroy(void* ctx);

// 0 when a lens entity is bound to the pipe; the lookup's result or -1 otherwise. The
// manager's reset passes pipe -1, which is no pipe: it only checks the handle.
[[nodiscard]] int hai_lens_reset(hat_handle* hal, int32_t pipe);
// Move to *position (the entity's unit); the entity's own result is not returned: 0 once the
// entity was reached (also when it leaves the slot empty).
[[nodiscard]] int hai_lens_move(hat_handle* hal, int32_t pipe, int32_t* position);
// Runs a lens script: element 0 the step count n, then n pairs {position, time in us}.
[[nodiscard]] int hai_lens_script(hat_handle* hal, int32_t pipe, int32_t* script);
// Reads the lens position into *position.
[[nodiscard]] int hai_lens_get_state(hat_handle* hal, int32_t pipe, int32_t* position);
// Hands `count` 32-bit words of lens tuning to the entity.
[[nodiscard]] int hai_lens_set_tunning(hat_handle* hal, int32_t pipe, void* data, uint32_t count);
// Selects a lens filter; the entity's result is returned (0 when the slot is empty).
[[nodiscard]] int hai_lens_filter_select(hat_handle* hal, int32_t pipe, uint32_t value);

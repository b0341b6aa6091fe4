// Lens area of the HAL object: its context and the reset that the manager's reset calls.
// The lens operations proper (move, script, states) join this module with the lens-control
// thread.
#pragma once

#include <cstdint>

struct hat_handle;

void* haip_lens_create();
int haip_lens_destroy(void* ctx);
int hai_lens_reset(hat_handle* hal, int32_t pipe);

// Lens entities (type LENS): "Relative" and "Absolute" over the V4L2 focus controls, "Custom"
// over a private control carrying a command block, and "DW9716", which inherits move and
// state from "Absolute" and adds lens scripts. None keeps state.
#pragma once

#include <cstdint>

#include "hal_manager.h"

// The DW9716 driver's script record: a step count (at most 128), then per step the position,
// the time times 1000 and eight bytes left zero.
constexpr uint32_t HAES_LENS_SCRIPT_STEPS = 128;
constexpr uint32_t HAES_LENS_SCRIPT_SIZE = 4 + 16 * HAES_LENS_SCRIPT_STEPS;
static_assert(HAES_LENS_SCRIPT_SIZE == 2052, "script record is 2052 bytes");

// The custom lens's command block (10 bytes used): returned position at 4, given position at
// 6, command at 8 (4 move, 2 state).
constexpr uint32_t HAES_LENS_CUSTOM_CID = 0x08000007;
constexpr uint16_t HAES_LENS_CUSTOM_MOVE = 4;
constexpr uint16_t HAES_LENS_CUSTOM_STATE = 2;

int haes_lens_rel_write(int fd, int32_t value);
int haes_lens_rel_read(int fd, int32_t* value);
int haes_lens_rel_move(hat_iface* self, int fd, int32_t* position);
int haes_lens_rel_get_state(hat_iface* self, int fd, int32_t* position);
int haes_lens_abs_write(int fd, int32_t value);
int haes_lens_abs_read(int fd, int32_t* value);
int haes_lens_abs_move(hat_iface* self, int fd, int32_t* position);
int haes_lens_abs_get_state(hat_iface* self, int fd, int32_t* position);
int haes_lens_custom_move(hat_iface* self, int fd, int32_t* position);
int haes_lens_custom_get_state(hat_iface* self, int fd, int32_t* position);
int haes_lens_dw9716_script(hat_iface* self, int fd, void* script);

extern hat_iface_lens haes_lens_rel_ops;
extern hat_iface_lens haes_lens_abs_ops;
extern hat_iface_lens haes_lens_custom_ops;
extern hat_iface_lens haes_lens_dw9716_ops;

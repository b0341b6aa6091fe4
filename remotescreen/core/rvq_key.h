// The key adapter: the PC's key codes become Linux key events on the virtual key device.
#pragma once

#include <cstdint>

void rvq_key_initialize();
void rvq_key_terminate();
int32_t rvq_key_get_edit_mode();
// The Linux key code of a protocol key code; 240 (KEY_UNKNOWN) for a code not in the table.
int32_t rvq_key_to_scan_code(int32_t code);
// Action 0 presses, 1 (or above) releases.
void rvq_key_out(int32_t code, int32_t action);
void rvq_cancel_last_key_down();

// What the auto-focus library takes from the server's HAL object: the module EEPROM's lens
// positions and the lens-control thread, which drives the lens through the HAL's lens
// operations. Kept to these three calls so the rest of the library sees no HAL records; they
// reach the HAL through the object alone (the library links no HAL of its own).
#ifndef CAMERA3A_AFFW_HAL_H
#define CAMERA3A_AFFW_HAL_H

#include <cstdint>

struct hat_handle;

// The lens-position record of the parsed module EEPROM, in the HAL's layout.
struct affw_lens_positions {
    int32_t typical_infinity;
    int32_t typical_macro;
    int32_t minimal_infinity;
    int32_t maximal_infinity;
    int32_t minimal_macro;
    int32_t maximal_macro;
    uint8_t piezo_tal, piezo_tah, piezo_tbl, piezo_tbh;
    uint8_t piezo_period;
    uint8_t spare[3];
    uint32_t piezo_pulse_time;
};
static_assert(sizeof(affw_lens_positions) == 36, "lens-position record is 36 bytes");

// 0 and *positions filled when the parsed module EEPROM holds lens positions.
int affw_hal_lens_positions(hat_handle* hal, affw_lens_positions* positions);
// Starts the lens-control thread for `camera` on the HAL object; 0, or non-zero.
int affw_hal_lens_thread_start(void** thread, hat_handle* hal, const char* camera);
// Waits for the thread to end (after its exit reply); 0, or non-zero.
int affw_hal_lens_thread_stop(void** thread);

#endif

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

// The service side of the platform (the Java service on the phone): text, injected keys and
// touches, orientation and screen power. Registered by the service glue; a missing entry
// skips the call.
struct RvqServiceOps {
    void (*commit_text)(const uint16_t* text, int32_t count);
    void (*inject_key)(bool up, int32_t android_code, int32_t linux_code);
    void (*inject_motion)(int32_t action, int32_t x, int32_t y);
    void (*set_orientation)(bool flag);
    void (*turn_screen_on)(int32_t milliseconds);
    // Asks the service for its model text (at most size units with the terminating 0); 1 when
    // it was copied into out.
    int32_t (*get_model_info)(uint16_t* out, int32_t size);
};
void rvq_service_register(const RvqServiceOps* ops);
const RvqServiceOps* rvq_service_ops();

void rvq_touch_out(int32_t action, int32_t x, int32_t y);
// A key press and release injected by the service.
void rvq_send_key_event(int32_t android_code, int32_t linux_code);
void rvq_stop_playing_music();
// Text from the PC: mode 0 commits text (a lone line feed presses Enter, other lone control
// units are dropped); mode 3 deletes the character before the cursor; other modes do nothing.
void rvq_char_out(const uint16_t* text, int32_t count, int32_t mode);

// The phone's model "ZJ-K418" and skin id "K418", UTF-16 ending in a 0 unit.
const char16_t* rvq_os_get_model();
const char16_t* rvq_os_get_skinid();
// Swivel status of the phone (written by a service thread, read by the command task).
int32_t rvq_os_get_swivel_status();
void rvq_os_swivel_update(int32_t status);
// Turns the stored status into an orientation request: 1 and 3 landscape-off, 0 on.
void rvq_os_swivel_inform();

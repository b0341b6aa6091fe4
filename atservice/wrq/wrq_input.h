// Key and touch injection for the test tool: Linux input events written into the phone's
// input devices, and the mapping between the tool's key codes and Linux key codes (also used
// for the key records forwarded to the PC).
#ifndef ZJX_ATSERVICE_WRQ_INPUT_H
#define ZJX_ATSERVICE_WRQ_INPUT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char WRQ_KEY_DEVICE[] = "/dev/input/event1";
constexpr const char WRQ_TOUCH_DEVICE[] = "/dev/input/event2";
constexpr const char WRQ_POWER_KEY_DEVICE[] = "/dev/input/event3";

// One input event in the phone's (32-bit) layout: time stamp (8 bytes, zero), type, code, value.
constexpr size_t WRQ_INPUT_EVENT_BYTES = 16;
std::array<uint8_t, WRQ_INPUT_EVENT_BYTES> wrq_input_event_bytes(
    uint16_t type, uint16_t code, int32_t value);

// Tool key code <-> Linux key code; an unknown code logs "unknown key input" and maps to 0.
int convert_keycode_uvd_to_linux(int tool_code);
int convert_keycode_linux_to_uvd(int linux_code);

// Sub-commands 0x35 (key press and release), 0x33 (one key transition), 0x04 (touch).
int uvd_subcmd_key_press(const uint8_t* request, size_t length, std::string* payload);
int uvd_subcmd_key_transition(const uint8_t* request, size_t length, std::string* payload);
int uvd_subcmd_touch_event(const uint8_t* request, size_t length, std::string* payload);

// Screen pixels to touch-panel units (x 2.164 in single precision, low 16 bits kept).
int16_t wrq_touch_panel_units(int16_t pixels);

#endif

// Pointer, key and host text input of the embedding interface: pointer calls for five pointer
// ids, key presses and releases with the runtime's one-byte key codes, the host text-input
// callbacks and the text record handed to the host, and the key code tables scripts read.
#pragma once

#include <cstdint>

#include "vzHAL.h"
#include "vzExport.h"

struct HNPlayer;

// `_TelvaneKey` codes of the keys the engine acts on itself.
enum : uint8_t {
    kTelvaneLeft = 1,
    kTelvaneRight = 2,
    kTelvaneEnter = 13,
    kTelvaneUp = 14,
    kTelvaneDown = 15,
    kTelvaneNone = 255,
};

// `_HNTextInfo`: what the host gets when it starts editing a text field.
struct HNTextInfo {
    void* font;
    const char* text;
    int32_t xmin, ymin, xmax, ymax; // device pixels
    int32_t maxLength;              // -1 none
    uint8_t red, green, blue, alpha;
    uint32_t inputFlags; // alignment in bits 0-1, 4 max length, 8 password, 16 multiline
};
using HNTextBeginInputFn = int32_t (*)(void* user, int32_t version, const HNTextInfo* info);
using HNTextEndInputFn = void (*)(void* user, int32_t flag);
// The older table's begin entries: the record with its text in 8-bit form (host code page or
// UTF-8, as the field keeps it) or in UTF-16; and its end entry.
struct HNTextInfoUnits {
    void* font;
    const char16_t* text;
    int32_t xmin, ymin, xmax, ymax;
    int32_t maxLength;
    uint8_t red, green, blue, alpha;
    uint32_t inputFlags;
};
using HNCBTextBeginInputFn = int32_t (*)(HNPlayer* player, const HNTextInfo* info);
using HNCBTextBeginInputWFn = int32_t (*)(HNPlayer* player, const HNTextInfoUnits* info);
using HNCBTextEndInputFn = void (*)(HNPlayer* player, int32_t flag);

// The key code tables: script key code and script ASCII of a runtime code, and back.
struct YLKeyState {
    static uint32_t telvaneToSwfCode(uint8_t code);
    static uint32_t telvaneToSwfAscii(uint8_t code);
    static uint8_t swfToTelvane(uint32_t swfCode);
};

int32_t hncb_TextBeginInput(HNPlayer* player, int32_t version, const HNTextInfo* info);
void hncb_TextEndInput(HNPlayer* player, int32_t flag);

VZ_STATUS_API int32_t hn_player_mouse_press_multi(
    HNPlayer* player, int32_t x, int32_t y, int32_t id);
VZ_STATUS_API int32_t hn_player_mouse_release_multi(
    HNPlayer* player, int32_t x, int32_t y, int32_t id);
VZ_STATUS_API int32_t hn_player_mouse_move_multi(
    HNPlayer* player, int32_t x, int32_t y, int32_t id);
VZ_STATUS_API int32_t hn_player_mouse_wheel_multi(
    HNPlayer* player, int32_t x, int32_t y, int32_t delta, int32_t id);
VZ_STATUS_API int32_t hn_player_mouse_leave_multi(HNPlayer* player, int32_t id);
VZ_STATUS_API int32_t hn_player_mouse_press(HNPlayer* player, int32_t x, int32_t y);
VZ_STATUS_API int32_t hn_player_mouse_release(HNPlayer* player, int32_t x, int32_t y);
VZ_STATUS_API int32_t hn_player_mouse_move(HNPlayer* player, int32_t x, int32_t y);
VZ_STATUS_API int32_t hn_player_mouse_wheel(HNPlayer* player, int32_t x, int32_t y, int32_t delta);
VZ_STATUS_API int32_t hn_player_mouse_leave(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_key_down(HNPlayer* player, int32_t code);
VZ_STATUS_API int32_t hn_player_key_up(HNPlayer* player, int32_t code);
VZ_STATUS_API int32_t hn_player_all_keys_up(HNPlayer* player, int32_t render);

VZ_STATUS_API int32_t vzCore_mousePressMulti(HNPlayer* player, int32_t x, int32_t y, int32_t id);
VZ_STATUS_API int32_t vzCore_mousePress(HNPlayer* player, int32_t x, int32_t y);
VZ_STATUS_API int32_t vzCore_mouseReleaseMulti(HNPlayer* player, int32_t x, int32_t y, int32_t id);
VZ_STATUS_API int32_t vzCore_mouseRelease(HNPlayer* player, int32_t x, int32_t y);
VZ_STATUS_API int32_t vzCore_mouseMoveMulti(HNPlayer* player, int32_t x, int32_t y, int32_t id);
VZ_STATUS_API int32_t vzCore_mouseMove(HNPlayer* player, int32_t x, int32_t y);
VZ_STATUS_API int32_t vzCore_mouseWheelMulti(
    HNPlayer* player, int32_t x, int32_t y, int32_t delta, int32_t id);
VZ_STATUS_API int32_t vzCore_mouseWheel(HNPlayer* player, int32_t x, int32_t y, int32_t delta);
VZ_STATUS_API int32_t vzCore_mouseLeaveMulti(HNPlayer* player, int32_t id);
VZ_STATUS_API int32_t vzCore_mouseLeave(HNPlayer* player);
VZ_STATUS_API int32_t vzCore_keyDown(HNPlayer* player, int32_t code);
VZ_STATUS_API int32_t vzCore_keyUp(HNPlayer* player, int32_t code);

// The host's text input in the older calls (0 also when the content is not ready or no field
// is under input): the field's whole text in the host code page or in UTF-16 (none: empty), the
// input method's selection, and the end of input with the last text (none: only the end).
VZ_STATUS_API int32_t hn_player_text_value_changed(HNPlayer* player, const char* text);
VZ_STATUS_API int32_t hn_player_text_value_changed_w(HNPlayer* player, const char16_t* text);
VZ_STATUS_API int32_t hn_player_text_selection_changed(
    HNPlayer* player, int32_t start, int32_t end);
VZ_STATUS_API int32_t hn_player_text_end_input(HNPlayer* player, const char* text);
VZ_STATUS_API int32_t hn_player_text_end_input_w(HNPlayer* player, const char16_t* text);
VZ_STATUS_API int32_t hn_player_text_set_cursor_type(HNPlayer* player, int32_t style);
VZ_STATUS_API int32_t vzCore_setInputTextCursorType(HNPlayer* player, int32_t style);
// The host's text input into the field under input (each -8 when the content is not ready):
// its whole text, a replaced range (a null or empty descriptor removes it), the input method's
// selection (16-bit positions, the field scrolled to its end), and the end of input.
VZ_STATUS_API int32_t vzCore_applyInputTextValue(HNPlayer* player, const _vzString* text);
VZ_STATUS_API int32_t vzCore_replaceInputTextValue(
    HNPlayer* player, int32_t start, int32_t end, const _vzString* text);
VZ_STATUS_API int32_t vzCore_applyInputTextSelection(HNPlayer* player, int32_t start, int32_t end);
VZ_STATUS_API int32_t vzCore_endInputText(HNPlayer* player);

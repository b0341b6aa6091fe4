// The input side of the embedding interface: each pointer and key call turns the host's
// report into one or two core events and runs them through the core's dispatch; also the
// hidden diagnostics key sequences, host text-input callbacks and dragging of clips.
#include "HNInput.h"

#include <cstdio>
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContent.h"
#include "YLFixed.h"
#include "YLString.h"

namespace {

// Checks in the order of the result codes; 0 to go on.
int32_t checkPointerCall(HNPlayer* player, int32_t id)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (player->core == nullptr)
        return kHNErrNoCore;
    if (player->aborted)
        return kHNErrAborted;
    if (!player->playing)
        return kHNErrNotPlaying;
    if (id < 0 || id > 4)
        return kHNErrConversion;
    if (player->enterCount != 0)
        return kHNErrReentered;
    return kHNOk;
}

// The GL work of the call ends with it (the next GL use makes the context current again).
void endGLWork(HNPlayer* player)
{
    YLRenderDriver* driver = player->core->display.driver;
    if (!player->aborted && driver != nullptr)
        driver->glEndProcess();
}

// Runs the events of one call: due scheduled events first, then each event unless an abort
// stopped the call. Answers the call's result.
int32_t runEvents(HNPlayer* player, const HNCoreEvent* events, int count, bool* handled = nullptr)
{
    hn_player_enter(player);
    HNCore* core = player->core;
    core->doScheduledEvent();
    for (int i = 0; i < count && !player->aborted; ++i) {
        const bool h = core->doEvent(events[i], i == count - 1);
        if (handled != nullptr)
            *handled = h;
    }
    endGLWork(player);
    return hn_player_leave(player, kHNOk);
}

HNCoreEvent makeEvent(int32_t kind, int32_t a, int32_t b, int32_t id)
{
    return HNCoreEvent{kind, a, b, static_cast<uint8_t>(id), nullptr, nullptr, nullptr, nullptr};
}

const char kVersionSequence[] = "*#512090815#*";
const char kFpsSequence[] = "*#2051528#*";

void advanceSequences(HNPlayer* player, int32_t code)
{
    if (player->keySequence1 < 13 && code == kVersionSequence[player->keySequence1])
        ++player->keySequence1;
    else
        player->keySequence1 = 0;
    if (code == kFpsSequence[player->keySequence2]) {
        if (++player->keySequence2 == 11) {
            player->keySequence2 = 0;
            player->fpsOverlay = player->fpsOverlay ? 0 : 1;
            if (player->core != nullptr)
                player->core->display.invalidateAll();
        }
    } else {
        player->keySequence2 = 0;
    }
}

} // namespace

int32_t hn_player_mouse_press_multi(HNPlayer* player, int32_t x, int32_t y, int32_t id)
{
    if (int32_t rc = checkPointerCall(player, id))
        return rc;
    if (player->core->firstProcessPending)
        return kHNOk;
    // Taps in the top-left corner count toward the version overlay like its key sequence.
    if (x <= 63 && y <= 7)
        player->keySequence1 = player->keySequence1 < 13 ? player->keySequence1 + 1 : 13;
    else
        player->keySequence1 = 0;
    const HNCoreEvent events[2]
        = {makeEvent(kHNEventMove, x, y, id), makeEvent(kHNEventPress, x, y, id)};
    return runEvents(player, events, 2);
}

int32_t hn_player_mouse_release_multi(HNPlayer* player, int32_t x, int32_t y, int32_t id)
{
    int32_t rc = checkPointerCall(player, id);
    if (rc == kHNErrNotPlaying && (id >= 0 && id <= 4) && player->enterCount == 0) {
        // A release while paused still lets go of the pointer and the focused button.
        HNCore* core = player->core;
        core->focus.pressed[id] = 0;
        if (core->focus.focus != nullptr && core->focus.focus->isInteractive())
            static_cast<YLDisplayNodeInteractive*>(core->focus.focus)
                ->changeState(kHNStateOver, -1);
        core->runQueuedAction(0);
        return kHNErrNotPlaying;
    }
    if (rc != 0)
        return rc;
    if (player->core->firstProcessPending)
        return kHNOk;
    const HNCoreEvent events[2]
        = {makeEvent(kHNEventMove, x, y, id), makeEvent(kHNEventRelease, x, y, id)};
    return runEvents(player, events, 2);
}

int32_t hn_player_mouse_move_multi(HNPlayer* player, int32_t x, int32_t y, int32_t id)
{
    if (int32_t rc = checkPointerCall(player, id))
        return rc;
    HNCore* core = player->core;
    if (core->firstProcessPending)
        return kHNOk;
    if (core->focus.pointerX[id] == x && core->focus.pointerY[id] == y)
        return kHNOk;
    const HNCoreEvent event = makeEvent(kHNEventMove, x, y, id);
    return runEvents(player, &event, 1);
}

int32_t hn_player_mouse_wheel_multi(
    HNPlayer* player, int32_t x, int32_t y, int32_t delta, int32_t id)
{
    if (int32_t rc = checkPointerCall(player, id))
        return rc;
    if (player->core->firstProcessPending)
        return kHNOk;
    const HNCoreEvent events[2]
        = {makeEvent(kHNEventMove, x, y, id), makeEvent(kHNEventWheel, delta, 0, id)};
    return runEvents(player, events, 2);
}

int32_t hn_player_mouse_leave_multi(HNPlayer* player, int32_t id)
{
    if (int32_t rc = checkPointerCall(player, id))
        return rc;
    if (player->core->firstProcessPending)
        return kHNOk;
    const HNCoreEvent event = makeEvent(kHNEventLeave, 0, 0, id);
    return runEvents(player, &event, 1);
}

int32_t hn_player_mouse_press(HNPlayer* p, int32_t x, int32_t y)
{
    return hn_player_mouse_press_multi(p, x, y, 0);
}
int32_t hn_player_mouse_release(HNPlayer* p, int32_t x, int32_t y)
{
    return hn_player_mouse_release_multi(p, x, y, 0);
}
int32_t hn_player_mouse_move(HNPlayer* p, int32_t x, int32_t y)
{
    return hn_player_mouse_move_multi(p, x, y, 0);
}
int32_t hn_player_mouse_wheel(HNPlayer* p, int32_t x, int32_t y, int32_t d)
{
    return hn_player_mouse_wheel_multi(p, x, y, d, 0);
}
int32_t hn_player_mouse_leave(HNPlayer* p) { return hn_player_mouse_leave_multi(p, 0); }
int32_t vzCore_mousePressMulti(HNPlayer* p, int32_t x, int32_t y, int32_t id)
{
    return hn_player_mouse_press_multi(p, x, y, id);
}
int32_t vzCore_mousePress(HNPlayer* p, int32_t x, int32_t y)
{
    return hn_player_mouse_press_multi(p, x, y, 0);
}
int32_t vzCore_mouseReleaseMulti(HNPlayer* p, int32_t x, int32_t y, int32_t id)
{
    return hn_player_mouse_release_multi(p, x, y, id);
}
int32_t vzCore_mouseRelease(HNPlayer* p, int32_t x, int32_t y)
{
    return hn_player_mouse_release_multi(p, x, y, 0);
}
int32_t vzCore_mouseMoveMulti(HNPlayer* p, int32_t x, int32_t y, int32_t id)
{
    return hn_player_mouse_move_multi(p, x, y, id);
}
int32_t vzCore_mouseMove(HNPlayer* p, int32_t x, int32_t y)
{
    return hn_player_mouse_move_multi(p, x, y, 0);
}
int32_t vzCore_mouseWheelMulti(HNPlayer* p, int32_t x, int32_t y, int32_t d, int32_t id)
{
    return hn_player_mouse_wheel_multi(p, x, y, d, id);
}
int32_t vzCore_mouseWheel(HNPlayer* p, int32_t x, int32_t y, int32_t d)
{
    return hn_player_mouse_wheel_multi(p, x, y, d, 0);
}
int32_t vzCore_mouseLeaveMulti(HNPlayer* p, int32_t id)
{
    return hn_player_mouse_leave_multi(p, id);
}
int32_t vzCore_mouseLeave(HNPlayer* p) { return hn_player_mouse_leave_multi(p, 0); }

namespace {

int32_t checkKeyCall(HNPlayer* player, int32_t code)
{
    if (player == nullptr)
        return kHNErrNoPlayer;
    if (player->core == nullptr)
        return kHNErrNoCore;
    if (player->aborted)
        return kHNErrAborted;
    if (!player->playing)
        return kHNErrNotPlaying;
    if (player->core->firstProcessPending || code == kTelvaneNone || code < 0 || code > 255)
        return 1; // nothing to do
    if (player->enterCount != 0)
        return kHNErrReentered;
    return kHNOk;
}

} // namespace

int32_t hn_player_key_down(HNPlayer* player, int32_t code)
{
    int32_t rc = checkKeyCall(player, code);
    if (rc == 1)
        return kHNOk;
    if (rc != 0)
        return rc;
    player->keyState[code] = 1;
    advanceSequences(player, code);
    bool handled = true;
    const HNCoreEvent event = makeEvent(kHNEventKeyDown, code, 0, 0);
    rc = runEvents(player, &event, 1, &handled);
    if (rc != kHNOk)
        return rc;
    return handled ? 0 : 1;
}

int32_t hn_player_key_up(HNPlayer* player, int32_t code)
{
    int32_t rc = checkKeyCall(player, code);
    if (rc == 1)
        return kHNOk;
    if (rc != 0)
        return rc;
    player->keyState[code] = 0;
    const HNCoreEvent event = makeEvent(kHNEventKeyUp, code, 0, 0);
    return runEvents(player, &event, 1);
}

int32_t vzCore_keyDown(HNPlayer* p, int32_t code) { return hn_player_key_down(p, code); }
int32_t vzCore_keyUp(HNPlayer* p, int32_t code) { return hn_player_key_up(p, code); }

int32_t hn_player_all_keys_up(HNPlayer* player, int32_t render)
{
    if (int32_t rc = checkPointerCall(player, 0))
        return rc;
    HNCore* core = player->core;
    if (core->firstProcessPending)
        return kHNOk;
    hn_player_enter(player);
    core->doScheduledEvent();
    for (int code = 0; code < 256 && !player->aborted; ++code) {
        bool held = player->keyState[code] != 0;
        if (code == 208 || code == 210 || code == 212)
            held = held || player->keyState[code + 1] != 0;
        if (!held)
            continue;
        player->keyState[code] = 0;
        core->doEvent(makeEvent(kHNEventKeyUp, code, 0, 0), false);
    }
    if (core->focus.pressed[0] && !player->aborted) {
        core->doEvent(makeEvent(kHNEventMove, -5000, -5000, 0), false);
        if (!player->aborted)
            core->doEvent(makeEvent(kHNEventRelease, -5000, -5000, 0), false);
    }
    if (render && !player->aborted)
        core->render(false);
    endGLWork(player);
    return hn_player_leave(player, kHNOk);
}

uint32_t YLKeyState::telvaneToSwfCode(uint8_t code)
{
    static const uint8_t kSpecial[20]
        = {0, 37, 39, 36, 35, 45, 46, 0, 8, 0, 0, 0, 0, 13, 38, 40, 33, 34, 9, 27};
    if (code < 20)
        return kSpecial[code];
    if (code >= 'a' && code <= 'z')
        return code - 32u;
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') || code == ' ')
        return code;
    switch (code) {
    case ';':
    case ':':
        return 186;
    case '=':
    case '+':
        return 187;
    case ',':
    case '<':
        return 188;
    case '-':
    case '_':
        return 189;
    case '.':
    case '>':
        return 190;
    case '/':
    case '?':
        return 191;
    case '~':
        return 192;
    case '[':
    case '{':
        return 219;
    case '\\':
    case '|':
        return 220;
    case ']':
    case '}':
        return 221;
    case '\'':
    case '"':
        return 222;
    case ')':
        return '0';
    case '!':
        return '1';
    case '@':
        return '2';
    case '#':
        return '3';
    case '$':
        return '4';
    case '%':
        return '5';
    case '^':
        return '6';
    case '&':
        return '7';
    case '*':
        return '8';
    case '(':
        return '9';
    default:
        break;
    }
    if (code >= 192 && code <= 203)
        return 112u + (code - 192u);
    if (code == 208 || code == 209)
        return 16;
    if (code == 210 || code == 211)
        return 17;
    if (code == 212 || code == 213)
        return 18;
    return 0;
}

uint32_t YLKeyState::telvaneToSwfAscii(uint8_t code)
{
    if (code >= 32 && code <= 126)
        return code;
    switch (code) {
    case 6:
        return 127;
    case 8:
    case 13:
        return code;
    case 18:
        return 9;
    case 19:
        return 27;
    default:
        return 0;
    }
}

// Shift, control and alt (16, 17, 18) map to their left keys.
uint8_t YLKeyState::swfToTelvane(uint32_t swfCode)
{
    // 0 and the codes past 185 name no key (0 would match every runtime code without one).
    if (swfCode == 0 || swfCode >= 186)
        return kTelvaneNone;
    for (uint32_t code = 1; code < 214; ++code)
        if (telvaneToSwfCode(static_cast<uint8_t>(code)) == swfCode && !(code >= 'a' && code <= 'z')
            && (swfCode >= 48 || code < 32 || code == ' ' || code == 208 || code == 210
                || code == 212)
            && !(code >= 33 && code <= 47) && code != 209 && code != 211 && code != 213)
            return static_cast<uint8_t>(code);
    return kTelvaneNone;
}

int32_t hncb_TextBeginInput(HNPlayer* player, int32_t version, const HNTextInfo* info)
{
    if (auto begin = reinterpret_cast<HNTextBeginInputFn>(player->host.inputText.begin))
        return static_cast<int8_t>(begin(player->userData, version, info));
    // The older table: the 8-bit entry takes the text in the host code page, the UTF-16 entry
    // in UTF-16; a field's own form goes to its own entry when the host has it.
    const auto narrow
        = reinterpret_cast<HNCBTextBeginInputFn>(player->oldTable.entries[kHNCBTextBeginInput]);
    const auto wide
        = reinterpret_cast<HNCBTextBeginInputWFn>(player->oldTable.entries[kHNCBTextBeginInputW]);
    const bool utf8 = version > 5;
    if (narrow != nullptr && !utf8)
        return static_cast<int8_t>(narrow(player, info));
    const char* text = info->text != nullptr ? info->text : "";
    const auto n = static_cast<uint32_t>(std::strlen(text));
    if (wide != nullptr) {
        uint32_t count = 0;
        char16_t* units = utf8 ? hncb_UTF8ToUCS2(player, text, n, &count)
                               : hncb_NativeToUCS2(player, text, n, &count);
        if (units == nullptr)
            return -1;
        const HNTextInfoUnits record{info->font, units, info->xmin, info->ymin, info->xmax,
            info->ymax, info->maxLength, info->red, info->green, info->blue, info->alpha,
            info->inputFlags};
        const int32_t answer = static_cast<int8_t>(wide(player, &record));
        YLMemoryManager::free(units);
        return answer;
    }
    if (narrow == nullptr)
        return -1;
    char* native = hncb_UTF8ToNative(player, text, n);
    if (native == nullptr)
        return -1;
    HNTextInfo record = *info;
    record.text = native;
    const int32_t answer = static_cast<int8_t>(narrow(player, &record));
    YLMemoryManager::free(native);
    return answer;
}

// The engine's callers let go of the field before they tell the host, so the end of input
// that follows the table's entry would find no field left to end.
void hncb_TextEndInput(HNPlayer* player, int32_t flag)
{
    if (auto end = reinterpret_cast<HNTextEndInputFn>(player->host.inputText.end))
        end(player->userData, flag);
    else if (auto older
        = reinterpret_cast<HNCBTextEndInputFn>(player->oldTable.entries[kHNCBTextEndInput]))
        older(player, flag);
}

int32_t hn_player_text_selection_changed(HNPlayer* player, int32_t start, int32_t end)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    // Content that is not ready takes nothing and still answers 0.
    (void)vzCore_applyInputTextSelection(player, start, end);
    return kHNOk;
}

int32_t hn_player_text_set_cursor_type(HNPlayer* player, int32_t style)
{
    if (int32_t rc = hn_player_check(player))
        return rc;
    player->core->inputCaretStyle = static_cast<uint8_t>(style);
    return kHNOk;
}

int32_t vzCore_setInputTextCursorType(HNPlayer* player, int32_t style)
{
    return hn_player_text_set_cursor_type(player, style);
}

// ---- host text input ----

namespace {

// The field under host input of content that is ready, or null with the reason in rc.
YLDisplayNode* hostInputField(HNPlayer* player, int32_t& rc)
{
    rc = hn_player_check(player);
    if (rc != kHNOk)
        return nullptr;
    HNCore* core = player->core;
    if (core->mainContent == nullptr || core->firstProcessPending) {
        rc = kHNErrMalformed; // no content ready
        return nullptr;
    }
    return core->focus.inputField;
}

// A text of the host code page's conversion entries: a text that was not empty and came out
// empty could not be converted (the entry failed, or the host has none). Null then.
char* converted(char* text, uint32_t n)
{
    if (text != nullptr && n > 0 && text[0] == 0) {
        YLMemoryManager::free(text);
        return nullptr;
    }
    return text;
}

// Text of the host's kind in the encoding of the field: UTF-8 from the field's version 6, the
// host code page before (player heap, or null when it could not be converted).
char* fieldText(
    HNPlayer* player, const YLDisplayNode* field, uint8_t kind, const void* data, uint32_t n)
{
    const bool utf8 = field->textVersion() >= 6;
    const auto* bytes = static_cast<const char*>(data);
    if (bytes == nullptr || kind == kVZStringNone)
        return yl_strdup("", player->heap);
    if (kind == kVZStringUTF16) {
        const auto* units = static_cast<const char16_t*>(data);
        return utf8 ? hncb_UCS2ToUTF8(player, units, n, nullptr)
                    : converted(hncb_UCS2ToNative(player, units, n, nullptr), n);
    }
    if ((kind == kVZStringUTF8) == utf8) {
        auto* copy = static_cast<char*>(YLMemoryManager::alloc(player->heap, n + 1));
        if (copy != nullptr) {
            std::memcpy(copy, bytes, n);
            copy[n] = 0;
        }
        return copy;
    }
    return converted(
        utf8 ? hncb_NativeToUTF8(player, bytes, n) : hncb_UTF8ToNative(player, bytes, n), n);
}

// The field's whole text from the host; its change handlers run inside the call, also when
// the text could not be converted and the field keeps its own.
int32_t setHostText(
    HNPlayer* player, YLDisplayNode* field, uint8_t kind, const void* data, uint32_t n)
{
    char* value = fieldText(player, field, kind, data, n);
    hn_player_enter(player);
    field->hostSetText(value);
    if (value != nullptr)
        YLMemoryManager::free(value);
    return hn_player_leave(player, kHNOk);
}

uint32_t unitCount(const char16_t* text)
{
    uint32_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

} // namespace

int32_t vzCore_applyInputTextValue(HNPlayer* player, const _vzString* text)
{
    int32_t rc = 0;
    YLDisplayNode* field = hostInputField(player, rc);
    if (field == nullptr)
        return rc;
    return text != nullptr ? setHostText(player, field, text->kind, text->data, text->length)
                           : setHostText(player, field, kVZStringNone, nullptr, 0);
}

int32_t vzCore_replaceInputTextValue(
    HNPlayer* player, int32_t start, int32_t end, const _vzString* text)
{
    int32_t rc = 0;
    YLDisplayNode* field = hostInputField(player, rc);
    if (field == nullptr)
        return rc;
    // The field's change handlers run inside the call.
    if (text == nullptr || text->data == nullptr || text->kind == kVZStringNone
        || text->length == 0) {
        hn_player_enter(player);
        field->hostReplaceText(start, end, nullptr, 0);
        return hn_player_leave(player, kHNOk);
    }
    if (text->kind == kVZStringUTF16) {
        hn_player_enter(player);
        field->hostReplaceText(start, end, static_cast<const char16_t*>(text->data), text->length);
        return hn_player_leave(player, kHNOk);
    }
    uint32_t count = 0;
    const auto* bytes = static_cast<const char*>(text->data);
    char16_t* units = text->kind == kVZStringUTF8
        ? hncb_UTF8ToUCS2(player, bytes, text->length, &count)
        : hncb_NativeToUCS2(player, bytes, text->length, &count);
    hn_player_enter(player);
    if (units != nullptr && (count > 0 || text->kind == kVZStringUTF8))
        field->hostReplaceText(start, end, units, count);
    else
        field->hostSetText(nullptr); // not converted: the text stays, the handlers run
    if (units != nullptr)
        YLMemoryManager::free(units);
    return hn_player_leave(player, kHNOk);
}

int32_t vzCore_applyInputTextSelection(HNPlayer* player, int32_t start, int32_t end)
{
    int32_t rc = 0;
    YLDisplayNode* field = hostInputField(player, rc);
    if (rc != kHNOk)
        return rc;
    HNCoreFocus& f = player->core->focus;
    const auto s16 = static_cast<uint16_t>(start), e16 = static_cast<uint16_t>(end);
    if (f.selectionStart != s16 || f.selectionEnd != e16) {
        f.selectionStart = s16;
        f.selectionEnd = e16;
        if (field != nullptr) {
            field->scrollToCaret(e16);
            field->markModified();
        }
    }
    return kHNOk;
}

int32_t vzCore_endInputText(HNPlayer* player)
{
    int32_t rc = 0;
    YLDisplayNode* field = hostInputField(player, rc);
    if (rc != kHNOk)
        return rc;
    HNCore* core = player->core;
    if (field != nullptr) {
        field->markModified();
        core->focus.inputField = nullptr;
        core->focus.inputActive = 0;
        hn_player_enter(player);
        core->render(false);
        return hn_player_leave(player, kHNOk);
    }
    return kHNOk;
}

int32_t hn_player_text_value_changed(HNPlayer* player, const char* text)
{
    int32_t rc = 0;
    YLDisplayNode* field = hostInputField(player, rc);
    if (field == nullptr)
        return rc == kHNErrMalformed ? kHNOk : rc;
    return text != nullptr ? setHostText(
               player, field, kVZStringNative, text, static_cast<uint32_t>(std::strlen(text)))
                           : setHostText(player, field, kVZStringNone, nullptr, 0);
}

int32_t hn_player_text_value_changed_w(HNPlayer* player, const char16_t* text)
{
    int32_t rc = 0;
    YLDisplayNode* field = hostInputField(player, rc);
    if (field == nullptr)
        return rc == kHNErrMalformed ? kHNOk : rc;
    return text != nullptr ? setHostText(player, field, kVZStringUTF16, text, unitCount(text))
                           : setHostText(player, field, kVZStringNone, nullptr, 0);
}

namespace {

// The end of host input with the last text given (kind none: only the end).
int32_t endInputWith(HNPlayer* player, uint8_t kind, const void* data, uint32_t n)
{
    int32_t rc = 0;
    YLDisplayNode* field = hostInputField(player, rc);
    if (field == nullptr)
        return rc == kHNErrMalformed ? kHNOk : rc;
    if (kind != kVZStringNone) {
        rc = setHostText(player, field, kind, data, n);
        if (player->aborted)
            return rc;
    }
    // The change handlers may have moved the input elsewhere: the end takes the field there is.
    return vzCore_endInputText(player);
}

} // namespace

int32_t hn_player_text_end_input(HNPlayer* player, const char* text)
{
    return text != nullptr
        ? endInputWith(player, kVZStringNative, text, static_cast<uint32_t>(std::strlen(text)))
        : endInputWith(player, kVZStringNone, nullptr, 0);
}

int32_t hn_player_text_end_input_w(HNPlayer* player, const char16_t* text)
{
    return text != nullptr ? endInputWith(player, kVZStringUTF16, text, unitCount(text))
                           : endInputWith(player, kVZStringNone, nullptr, 0);
}

// ---- dragging ----

void HNCore::startDrag(YLDisplayNode* node, bool lockCentre, bool constrain, float left, float top,
    float right, float bottom)
{
    dragNode = node;
    dragLockCentre = lockCentre ? 1 : 0;
    dragLastX = focus.pointerX[focus.pointer < kHNPointerCount ? focus.pointer : 0];
    dragLastY = focus.pointerY[focus.pointer < kHNPointerCount ? focus.pointer : 0];
    if (constrain) {
        const int32_t x1 = static_cast<int32_t>(left * 20), x2 = static_cast<int32_t>(right * 20);
        const int32_t y1 = static_cast<int32_t>(top * 20), y2 = static_cast<int32_t>(bottom * 20);
        HNRect_set(&dragBounds, x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1,
            y1 < y2 ? y2 : y1);
    } else {
        HNRect_setEmpty(&dragBounds);
    }
    updateDrag();
}

void HNCore::updateDrag()
{
    YLDisplayNode* node = dragNode;
    if (node == nullptr || node->parent == nullptr)
        return;
    const uint8_t s = display.subPixelShift;
    const uint8_t p = focus.pointer < kHNPointerCount ? focus.pointer : 0;
    const int32_t px = focus.pointerX[p], py = focus.pointerY[p];
    // Parent twips to device units, and back.
    YLMatrix parentToStage, parentToDevice, inverse;
    node->parent->getStageMatrix(&parentToStage);
    HNMatrix_multiply(&parentToStage, &display.displayMatrix, &parentToDevice);
    HNMatrix_inverse(&parentToDevice, &inverse);
    int64_t x, y;
    if (dragLockCentre) {
        const int64_t dx = int64_t{px} << s, dy = int64_t{py} << s;
        x = ((dx * inverse.a + dy * inverse.c + 0x8000) >> 16) + inverse.tx;
        y = ((dx * inverse.b + dy * inverse.d + 0x8000) >> 16) + inverse.ty;
    } else {
        const int64_t dx = int64_t{YLInt32_sub(px, dragLastX)} << s;
        const int64_t dy = int64_t{YLInt32_sub(py, dragLastY)} << s;
        x = node->matrix.tx + ((dx * inverse.a + dy * inverse.c + 0x8000) >> 16);
        y = node->matrix.ty + ((dx * inverse.b + dy * inverse.d + 0x8000) >> 16);
    }
    const int64_t unclampedX = x, unclampedY = y;
    if (!HNRect_isEmpty(&dragBounds)) {
        x = x < dragBounds.xmin ? dragBounds.xmin : x > dragBounds.xmax ? dragBounds.xmax : x;
        y = y < dragBounds.ymin ? dragBounds.ymin : y > dragBounds.ymax ? dragBounds.ymax : y;
    }
    if (!dragLockCentre && (x != unclampedX || y != unclampedY)) {
        // Where the pointer would be for the clamped position: the clip follows again only
        // once the pointer has come back to its grab point.
        const int64_t ex = x - node->matrix.tx, ey = y - node->matrix.ty;
        dragLastX = YLInt32_add(dragLastX,
            static_cast<int32_t>(
                ((ex * parentToDevice.a + ey * parentToDevice.c + 0x8000) >> 16) >> s));
        dragLastY = YLInt32_add(dragLastY,
            static_cast<int32_t>(
                ((ex * parentToDevice.b + ey * parentToDevice.d + 0x8000) >> 16) >> s));
    } else {
        dragLastX = px;
        dragLastY = py;
    }
    // Placed like a script's move: the timeline no longer moves the clip.
    node->setXY(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

void HNCore::endDrag(bool updateDropTarget)
{
    if (dragNode != nullptr && updateDropTarget && dragNode->program != nullptr)
        _updateDropTargetAS2();
    dragNode = nullptr;
}

namespace {

// Whether the stage point (twips) falls on the node: a button by its hit area, anything else
// by its bounds.
bool nodeHit(YLDisplayNode* node, int32_t x, int32_t y)
{
    YLRect own{}, stage{};
    YLMatrix m;
    HNMatrix_makeIdentity(&m);
    if (node->transformFlags & kHNNodeButton) {
        node->getHitBounds(&own);
        node->getStageMatrix(&m);
    } else {
        node->getBounds(&own);
        if (node->parent != nullptr)
            node->parent->getStageMatrix(&m);
    }
    if (HNRect_isEmpty(&own))
        return false;
    HNMatrix_transformRect(&m, &own, &stage);
    return stage.xmin <= stage.xmax && x >= stage.xmin && x <= stage.xmax && y >= stage.ymin
        && y <= stage.ymax;
}

// Whether anything of the subtree under `parent` (the dragged node left out) lies under the
// stage point: leaves by their bounds, buttons by their hit area, clips by what they hold.
// `found` takes the script node nearest above what the topmost hit is, or null when that is
// a node without one whose clip is the caller's.
bool pointUnder(YLDisplayNode* parent, int32_t x, int32_t y, const YLDisplayNode* dragged,
    int depth, YLDisplayNode** found)
{
    bool any = false;
    for (YLDisplayNode* c = parent->firstChild; c != nullptr && depth < 256; c = c->nextSibling) {
        if (c == dragged || !c->visible)
            continue;
        YLDisplayNode* f = nullptr;
        bool hit;
        if (c->firstChild != nullptr && !(c->transformFlags & kHNNodeButton)) {
            hit = pointUnder(c, x, y, dragged, depth + 1, &f);
            if (hit && f == nullptr)
                f = c->program != nullptr ? c : nullptr;
        } else {
            hit = nodeHit(c, x, y);
            f = hit && c->program != nullptr ? c : nullptr;
        }
        if (hit) {
            *found = f; // a later sibling lies above the earlier ones
            any = true;
        }
    }
    return any;
}

// The slash target path of a node: its names up to its level's root, after "_levelN" for
// levels other than 0; "/" for the main root.
YLString* slashPath(const YLDisplayNode* node, const YLDisplayNode* stage, YLMemoryManager* heap)
{
    char text[1024];
    size_t length = 0;
    text[0] = 0;
    const YLDisplayNode* n = node;
    while (n != nullptr && n->parent != nullptr && n->parent != stage
        && (n->treeFlags & kHNTreeNamed) != 0) {
        const size_t nameLength = YLString_length(n->name);
        if (length + nameLength + 1 >= sizeof text - 16)
            break;
        std::memmove(text + nameLength + 1, text, length + 1);
        text[0] = '/';
        std::memcpy(text + 1, YLString_text(n->name), nameLength);
        length += nameLength + 1;
        n = n->parent;
    }
    const int32_t level = n != nullptr ? static_cast<int32_t>(n->depth) : 0;
    char whole[1100];
    if (level != 0)
        std::snprintf(whole, sizeof whole, "_level%d%s", level, text);
    else
        std::snprintf(whole, sizeof whole, "%s", length != 0 ? text : "/");
    return YLString_new(whole, heap);
}

} // namespace

void HNCore::_updateDropTargetAS2()
{
    YLDisplayNode* dragged = dragNode;
    if (dragged == nullptr || dragged->program == nullptr || display.root == nullptr)
        return;
    // The pointer in stage twips.
    const uint8_t p = focus.pointer < kHNPointerCount ? focus.pointer : 0;
    const uint8_t s = display.subPixelShift;
    const int64_t dx = s >= 32 ? 0 : int64_t{focus.pointerX[p]} << s;
    const int64_t dy = s >= 32 ? 0 : int64_t{focus.pointerY[p]} << s;
    YLMatrix inverse;
    HNMatrix_inverse(&display.displayMatrix, &inverse);
    const auto x
        = static_cast<int32_t>(((dx * inverse.a + dy * inverse.c + 0x8000) >> 16) + inverse.tx);
    const auto y
        = static_cast<int32_t>(((dx * inverse.b + dy * inverse.d + 0x8000) >> 16) + inverse.ty);
    HNProgram* program = dragged->program;
    if (program->dropTarget != nullptr) {
        YLString_unref(program->dropTarget);
        program->dropTarget = nullptr;
    }
    YLDisplayNode* under = nullptr;
    if (pointUnder(display.root, x, y, dragged, 0, &under) && under != nullptr)
        program->dropTarget = slashPath(under, display.root, heap);
}

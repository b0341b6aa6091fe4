// The singletons Key, Mouse, Stage and Multitouch (a member of the runtime's extension object
// HNExt): their listener sets (five slots each, kept by the machine; the core queues onKeyDown,
// onKeyUp, the primary pointer's onMouseDown, onMouseMove and onMouseUp, the Stage's onResize
// and onFullScreen, and every touch point's onTouchBegin, onTouchMove and onTouchEnd in the
// touch-point input mode), the key state in the scripts' key codes, the stage's size, scale mode,
// alignment and full-screen state, and the current touch point.
#include <cstring>
#include <iterator>
#include <strings.h>

#include "HNCore.h"
#include "HNInput.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "HNView.h"
#include "vzHAL.h"

namespace {

// The sets lie one after another in a single array of the machine: with five slots each, set 2
// starts at entry 10.
HNObject** slotsOf(YLVirtualMachine2* vm, uint8_t set)
{
    return vm->listeners + set * kHNListenerSlots;
}

} // namespace

// addListener: true unless the slots are full of other objects; a non-object adds nothing.
int32_t HNScript_addListenerSlot(
    HNObject** slots, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // True is set first, so a call without an argument, with a non-object or with an object
    // already listed reports success.
    HNValue_setBoolean(result, 1);
    // The return value is the number of arguments still on the stack: count when nothing was
    // popped, count - 1 after one pop. The other native methods here follow the same rule.
    if (count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    if (HNValue_isObject(v)) {
        HNObject* o = HNValue_object(v);
        int32_t i = 0;
        // Occupied slots are packed at the front, so the first null ends the list and no duplicate
        // can sit behind it. With all five taken, an object already in the last slot still stops
        // the scan at 4 and counts as present.
        while (i < kHNListenerSlots && slots[i] != nullptr && slots[i] != o)
            ++i;
        if (i == kHNListenerSlots) {
            HNValue_setBoolean(result, 0);
        } else if (slots[i] == nullptr) {
            // The slot holds its own reference, taken once however often the object is added; the
            // popped value is released separately below.
            HNObject_ref(o);
            slots[i] = o;
        }
    }
    HNValue_free(&v);
    return count - 1;
}

// Takes the object out of its slot and reports true only if it was there.
int32_t HNScript_removeListenerSlot(
    HNObject** slots, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNValue_setBoolean(result, 0);
    if (count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    if (HNValue_isObject(v)) {
        for (int32_t i = 0; i < kHNListenerSlots; ++i) {
            if (slots[i] != HNValue_object(v))
                continue;
            HNObject* o = slots[i];
            // Closes the gap so that the packing the add scan relies on is kept. Removing slot 1
            // of five moves slots 2 to 4 down to 1 to 3, and the last slot is cleared.
            std::memmove(slots + i, slots + i + 1,
                static_cast<size_t>(kHNListenerSlots - 1 - i) * sizeof(HNObject*));
            slots[kHNListenerSlots - 1] = nullptr;
            // The reference is dropped after the slots are whole again, so whatever the release
            // sets off finds a consistent list.
            HNObject_unref(o);
            HNValue_setBoolean(result, 1);
            // The add function lists an object at most once, so the search can stop here.
            break;
        }
    }
    HNValue_free(&v);
    return count - 1;
}

// Builds a fresh array from first, which may be null, followed by the occupied slots in order.
// Scripts that change the array do not change the listener set. The caller owns the returned
// reference.
HNObject* HNScript_listenerArray(HNObject* first, HNObject* const* slots, YLVirtualMachine2* vm)
{
    HNObjectArray* a = HNObjectArray_new(0, vm);
    if (a == nullptr)
        return nullptr;
    const auto append = [a](HNObject* o) {
        // Null slots are passed over, and an object for which the array cannot grow is left out
        // while the rest are still tried.
        if (o == nullptr || !HNObjectArray_setLength(a, a->length + 1))
            return;
        HNValue v = kHNValueUndefined;
        HNValue_setObject(&v, o);
        (void)HNObjectArray_setValue(a, a->length - 1, v); // the slot was just made
        HNValue_free(&v);
    };
    append(first);
    for (int32_t i = 0; i < kHNListenerSlots; ++i)
        append(slots[i]);
    return a;
}

namespace {

// Goes through the frame's machine to find the set, so the methods work on the machine's slots
// whatever object they are called on.
int32_t addListener(uint8_t set, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return HNScript_addListenerSlot(slotsOf(f->machine, set), count, result, f);
}

int32_t removeListener(uint8_t set, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return HNScript_removeListenerSlot(slotsOf(f->machine, set), count, result, f);
}

// _listeners: a new Array of the occupied slots (getters have no frame).
int32_t listeners(uint8_t set, HNObject* self, HNValue* result)
{
    YLVirtualMachine2* vm = self->machine;
    // The result keeps the array alive after the local reference is released. If no array can be
    // made, the result is left as it was.
    if (HNObject* a = HNScript_listenerArray(nullptr, slotsOf(vm, set), vm)) {
        HNValue_setObject(result, a);
        HNObject_unref(a);
    }
    return 0;
}

// The method and property tables take plain functions with no room for a set number, so this makes
// three functions for each singleton with the set built in. The getter passes count through, as it
// pops nothing.
#define LISTENER_MEMBERS(prefix, set)                                                              \
    int32_t prefix##Add(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)          \
    {                                                                                              \
        return addListener(set, count, result, f);                                                 \
    }                                                                                              \
    int32_t prefix##Remove(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)       \
    {                                                                                              \
        return removeListener(set, count, result, f);                                              \
    }                                                                                              \
    int32_t prefix##Listeners(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*) \
    {                                                                                              \
        listeners(set, self, result);                                                              \
        return count;                                                                              \
    }
LISTENER_MEMBERS(key, kHNListenersKey)
LISTENER_MEMBERS(mouse, kHNListenersMouse)
LISTENER_MEMBERS(stage, kHNListenersStage)
LISTENER_MEMBERS(touch, kHNListenersMultitouch)
#undef LISTENER_MEMBERS

// ---- Key

int32_t keyGetAscii(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // lastKey is kept in the player's own key code and translated at each call; keyGetCode
    // translates the same field to the other numbering.
    HNValue_setInteger(result,
        static_cast<int32_t>(YLKeyState::telvaneToSwfAscii(f->machine->player->lastKey)),
        f->machine);
    return count;
}

int32_t keyGetCode(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNValue_setInteger(result,
        static_cast<int32_t>(YLKeyState::telvaneToSwfCode(f->machine->player->lastKey)),
        f->machine);
    return count;
}

// Tells whether the key with a script key code is held. Without an argument the result is left
// untouched.
int32_t keyIsDown(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    const int32_t code = HNValue_getInteger(v, f->machine);
    HNValue_free(&v);
    const uint8_t* down = f->machine->player->keyState;
    // Entry 0 answers for codes outside 0 to 255 and for codes without a matching key, so the
    // lookup stays within the table.
    bool isDown = down[0] != 0;
    if (code >= 0 && code <= 255) {
        uint8_t r = YLKeyState::swfToTelvane(static_cast<uint32_t>(code));
        if (r == kTelvaneNone)
            r = 0;
        // Shift, control and alt each have a left and a right key.
        isDown = r == 208 || r == 210 || r == 212 ? down[r] != 0 || down[r + 1] != 0 : down[r] != 0;
    }
    HNValue_setBoolean(result, isDown ? 1 : 0);
    return count - 1;
}

// Reports false for any key and leaves its argument unpopped, which the unchanged count shows.
int32_t keyIsToggled(HNObject*, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNValue_setBoolean(result, 0);
    return count;
}

// Stands behind Mouse.hide and Mouse.show: it pops nothing and leaves the result alone.
int32_t nothing(HNObject*, int32_t count, HNValue*, HNActionStackFrame*) { return count; }

// ---- Stage

HNPlayer* playerOf(HNObject* self) { return self->machine->player; }

// Gives the width or height in pixels. Without a core the result is not touched.
int32_t stageSize(HNObject* self, HNValue* result, bool width)
{
    HNPlayer* player = playerOf(self);
    if (player->core == nullptr)
        return 0;
    const YLDisplay& d = player->core->display;
    int32_t n = 0;
    // These two bits hold the scale mode. In noScale, 0x001, the stage is as large as the canvas;
    // in the other modes the content's own frame counts, stored in twips of 1/20 pixel, so a frame
    // 11000 wide gives 550.
    if ((player->canvasMode & 0x101) != 0x001) {
        const YLRect& r = d.frameRect;
        n = width ? (r.xmax - r.xmin) / 20 : (r.ymax - r.ymin) / 20;
    } else {
        const uint16_t logical = width ? d.canvas.logicalWidth : d.canvas.logicalHeight;
        // A logical size of 0xFFFF means that none is set, and the real canvas size is used.
        n = logical != 0xFFFF ? logical : width ? d.canvas.width : d.canvas.height;
    }
    HNValue_setInteger(result, n, self->machine);
    return 0;
}
int32_t stageWidth(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    stageSize(self, result, true);
    return count;
}
int32_t stageHeight(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    stageSize(self, result, false);
    return count;
}

// One host query serves three properties: which is 0 for the state as text, 1 for the width and 2
// for the height. When the query fails the result stays as it was.
int32_t fullScreen(HNObject* self, HNValue* result, int which)
{
    uint8_t state = 0;
    int32_t width = 0, height = 0;
    if (!hncb_GetFullScreen(playerOf(self), &state, &width, &height))
        return 0;
    if (which == 0)
        HNValue_setCString(result, state != 0 ? "fullScreen" : "normal", self->machine->heap);
    else
        HNValue_setInteger(result, which == 1 ? width : height, self->machine);
    return 0;
}
int32_t stageDisplayState(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    fullScreen(self, result, 0);
    return count;
}
int32_t stageFullScreenWidth(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    fullScreen(self, result, 1);
    return count;
}
int32_t stageFullScreenHeight(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    fullScreen(self, result, 2);
    return count;
}

// The setters' argument as a C string (heap), or null.
char* textArgument(int32_t count, HNActionStackFrame* f)
{
    return count > 0 ? HNActionStackFrame_popCString(f) : nullptr;
}

// Asks the host to enter or leave full screen. Case does not matter, and any other text is
// consumed without effect.
int32_t stageSetDisplayState(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    char* text = textArgument(count, f);
    if (text == nullptr)
        return count;
    HNPlayer* player = playerOf(self);
    // Whether the host switched is its own to report through displayState.
    if (strcasecmp(text, "fullScreen") == 0) {
        // Stage.fullScreenSourceRect, when a Rectangle, is the part of the stage (pixels) that
        // fills the screen.
        HNValue source = kHNValueUndefined;
        HNObject_getMemberWithThis(self, self, "fullScreenSourceRect", &source, nullptr);
        YLRect pixels{};
        const YLRect* stage = nullptr;
        if (HNValue_isObject(source) && HNObjectRectangle_is(HNValue_object(source))) {
            const YLRect* twips = HNObjectRectangle_getRect(HNValue_object(source));
            // The rectangle is in twips, so edges of 200, 400, 6400 and 4800 become 10, 20, 320
            // and 240 pixels. Copying them into a local keeps them usable after the script value
            // is released below.
            pixels = YLRect{twips->xmin / 20, twips->ymin / 20, twips->xmax / 20, twips->ymax / 20};
            stage = &pixels;
        }
        HNValue_free(&source);
        (void)hncb_SetFullScreen(player, 1, stage);
    } else if (strcasecmp(text, "normal") == 0)
        (void)hncb_SetFullScreen(player, 0, nullptr);
    // The popped string belongs to this function and is freed on each path that got one.
    YLMemoryManager::free(text);
    return count - 1;
}

// Codes 1 to 9 run row by row from the top left corner to the bottom right one, with 5 the centre.
// The mask keeps the index within the sixteen entries.
const char* alignText(int32_t code)
{
    static const char* const texts[16]
        = {"", "LT", "T", "RT", "L", "", "R", "LB", "B", "RB", "", "", "", "", "", ""};
    return texts[code & 15];
}

int32_t stageAlign(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // The alignment sits in bits 4 to 7 of the canvas mode: 0x031 holds code 3 and reads as RT.
    HNValue_setCString(
        result, alignText((playerOf(self)->canvasMode >> 4) & 15), self->machine->heap);
    return count;
}

void applyCanvasMode(HNPlayer* player, int32_t mode)
{
    // Refused only without content or after an abort, when there is no view to change.
    (void)hn_player_set_canvas_mode(player, mode);
}

// Replaces the alignment and leaves the other mode bits alone. Text that is not in the table
// changes nothing, though its argument is still consumed.
int32_t stageSetAlign(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    char* text = textArgument(count, f);
    if (text == nullptr)
        return count;
    static const struct {
        const char* name;
        // Corners are accepted with their letters in either order, but alignText gives back one
        // spelling: after TR is set, RT is read.
        int32_t code;
    } codes[] = {{"T", 2}, {"B", 8}, {"L", 4}, {"R", 6}, {"TL", 1}, {"LT", 1}, {"TR", 3}, {"RT", 3},
        {"BL", 7}, {"LB", 7}, {"BR", 9}, {"RB", 9}};
    for (const auto& c : codes)
        if (strcasecmp(text, c.name) == 0) {
            HNPlayer* player = playerOf(self);
            // With mode 0x001, TR has code 3 and gives 0x031.
            applyCanvasMode(player, (player->canvasMode & ~0xF0) | (c.code << 4));
            break;
        }
    YLMemoryManager::free(text);
    return count - 1;
}

int32_t stageScaleMode(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // Bits 0 and 8 together name the mode; with both clear it is showAll. These values must agree
    // with the table in stageSetScaleMode.
    const int32_t bits = playerOf(self)->canvasMode & 0x101;
    HNValue_setCString(result,
        bits == 0x001       ? "noScale"
            : bits == 0x100 ? "noBorder"
            : bits == 0x101 ? "exactFit"
                            : "showAll",
        self->machine->heap);
    return count;
}

int32_t stageSetScaleMode(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    char* text = textArgument(count, f);
    if (text == nullptr)
        return count;
    static const struct {
        const char* name;
        int32_t bits;
    } modes[] = {{"noScale", 0x001}, {"exactFit", 0x101}, {"noBorder", 0x100}, {"showAll", 0x000}};
    for (const auto& m : modes)
        if (strcasecmp(text, m.name) == 0) {
            HNPlayer* player = playerOf(self);
            // The alignment bits are carried over: noBorder on 0x031 gives 0x130, so the text
            // returned by align does not change.
            applyCanvasMode(player, m.bits | (player->canvasMode & 0xF0));
            break;
        }
    YLMemoryManager::free(text);
    return count - 1;
}

// ---- Multitouch

HNCoreFocus* focusOf(HNObject* self)
{
    HNCore* core = self->machine->player->core;
    return core != nullptr ? &core->focus : nullptr;
}

// Gives one coordinate of the current touch point in stage pixels. Without a core the result stays
// untouched.
int32_t touchStage(HNObject* self, HNValue* result, HNActionStackFrame* f, bool x)
{
    HNCoreFocus* focus = focusOf(self);
    if (focus == nullptr)
        return 0;
    // A pointer number beyond the table falls back to entry 0, so the position arrays are not read
    // past their end.
    const uint8_t p = focus->pointer < kHNPointerCount ? focus->pointer : 0;
    int32_t sx = 0, sy = 0;
    focus->core->display.deviceToStage(focus->pointerX[p], focus->pointerY[p], &sx, &sy);
    // deviceToStage gives twips, so 2000 becomes 100 pixels.
    HNValue_setInteger(result, (x ? sx : sy) / 20, f->machine);
    return 0;
}
int32_t touchGetStageX(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    touchStage(self, result, f, true);
    return count;
}
int32_t touchGetStageY(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    touchStage(self, result, f, false);
    return count;
}
int32_t touchGetTouchPointID(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // The number is reported as it stands, without the fallback to 0 that the position and target
    // lookups use.
    if (HNCoreFocus* focus = focusOf(self))
        HNValue_setInteger(result, focus->pointer, f->machine);
    return count;
}
int32_t touchGetTarget(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // Null is set first and stays when there is no core, nothing was hit, or what was hit has no
    // script object.
    HNValue_setNull(result);
    if (HNCoreFocus* focus = focusOf(self)) {
        const uint8_t p = focus->pointer < kHNPointerCount ? focus->pointer : 0;
        if (focus->hit[p] != nullptr && focus->hit[p]->program != nullptr)
            HNValue_setObject(result, focus->hit[p]->program);
    }
    return count;
}
int32_t touchInputMode(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNCoreFocus* focus = focusOf(self);
    // Any mode other than the touch-point one reads as none, and so does a missing core.
    HNValue_setCString(result,
        focus != nullptr && focus->touchMode == kHNTouchPointMode ? "touchPoint" : "none",
        self->machine->heap);
    return count;
}
int32_t touchSetInputMode(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    char* text = textArgument(count, f);
    if (text == nullptr)
        return count;
    // Only the two known words change the mode; other text, or a missing core, leaves everything
    // as it was while the argument is still consumed.
    if (HNCoreFocus* focus = focusOf(self)) {
        if (strcasecmp(text, "touchPoint") == 0)
            focus->touchMode = kHNTouchPointMode;
        else if (strcasecmp(text, "none") == 0)
            focus->touchMode = 0;
    }
    YLMemoryManager::free(text);
    return count - 1;
}

// ---- building

HNObject* makeKey(YLVirtualMachine2* vm)
{
    HNObject* key = HNObjectObject_new(vm);
    if (key == nullptr)
        return nullptr;
    // A null entry ends each of these tables, so new entries go before it.
    static const HNClassMethod methods[] = {{"addListener", keyAdd}, {"getAscii", keyGetAscii},
        {"getCode", keyGetCode}, {"isDown", keyIsDown}, {"isToggled", keyIsToggled},
        {"removeListener", keyRemove}, {nullptr, nullptr}};
    static const HNClassProperty properties[]
        = {{"_listeners", keyListeners, nullptr}, {nullptr, nullptr, nullptr}};
    // The key codes, then the phone's own keys by name (flags 7), after the methods and the
    // property, all made when a script first uses the object.
    static const HNClassConstant constants[] = {{"ALT", 18, 0, nullptr},
        {"BACKSPACE", 8, 0, nullptr}, {"CAPSLOCK", 20, 0, nullptr}, {"CONTROL", 17, 0, nullptr},
        {"DELETEKEY", 46, 0, nullptr}, {"DOWN", 40, 0, nullptr}, {"END", 35, 0, nullptr},
        {"ENTER", 13, 0, nullptr}, {"ESCAPE", 27, 0, nullptr}, {"HOME", 36, 0, nullptr},
        {"INSERT", 45, 0, nullptr}, {"LEFT", 37, 0, nullptr}, {"PGDN", 34, 0, nullptr},
        {"PGUP", 33, 0, nullptr}, {"RIGHT", 39, 0, nullptr}, {"SHIFT", 16, 0, nullptr},
        {"SPACE", 32, 0, nullptr}, {"TAB", 9, 0, nullptr}, {"UP", 38, 0, nullptr},
        {"VOLUMEUP", 0, 0, "volumeup"}, {"VOLUMEDOWN", 0, 0, "volumedown"}, {"SEND", 0, 0, "send"},
        {"ENDCALL", 0, 0, "endcall"}, {"CAMERA", 0, 0, "camera"}, {"EDIT", 0, 0, "edit"},
        {"CLEAR", 0, 0, "clear"}, {"SOFT1", 0, 0, "soft1"}, {"SOFT2", 0, 0, "soft2"},
        {"SOFT3", 0, 0, "soft3"}, {"SOFT4", 0, 0, "soft4"}, {"SOFT5", 0, 0, "soft5"},
        {"SOFT6", 0, 0, "soft6"}, {"SOFT7", 0, 0, "soft7"}, {"SOFT8", 0, 0, "soft8"},
        {"SOFT9", 0, 0, "soft9"}, {"SOFT10", 0, 0, "soft10"}, {"SOFT11", 0, 0, "soft11"},
        {"SOFT12", 0, 0, "soft12"}, {nullptr, 0, 0, nullptr}};
    // Static, because the members are made from these tables only when a script first uses the
    // object, long after this function has returned.
    static const HNObjectTables tables = {methods, properties, constants, 7};
    HNObject_addTables(key, &tables);
    return key;
}

HNObject* makeMouse(YLVirtualMachine2* vm)
{
    HNObject* mouse = HNObjectObject_new(vm);
    if (mouse == nullptr)
        return nullptr;
    // hide and show share one function that does nothing, so scripts may call them but the pointer
    // is not affected.
    static const HNClassMethod methods[] = {{"addListener", mouseAdd}, {"hide", nothing},
        {"removeListener", mouseRemove}, {"show", nothing}, {nullptr, nullptr}};
    static const HNClassProperty properties[]
        = {{"_listeners", mouseListeners, nullptr}, {nullptr, nullptr, nullptr}};
    HNObject_addNativeMethods(mouse, methods);
    HNObject_addNativeProperties(mouse, properties);
    return mouse;
}

HNObject* makeStage(YLVirtualMachine2* vm)
{
    HNObject* stage = HNObjectObject_new(vm);
    if (stage == nullptr)
        return nullptr;
    static const HNClassMethod methods[]
        = {{"addListener", stageAdd}, {"removeListener", stageRemove}, {nullptr, nullptr}};
    // A null setter marks a property that scripts can read but not set through the native table:
    // the sizes and the listener list. align, scaleMode and displayState have both sides.
    static const HNClassProperty properties[]
        = {{"_listeners", stageListeners, nullptr}, {"align", stageAlign, stageSetAlign},
            {"scaleMode", stageScaleMode, stageSetScaleMode}, {"width", stageWidth, nullptr},
            {"height", stageHeight, nullptr}, {"fullScreenWidth", stageFullScreenWidth, nullptr},
            {"fullScreenHeight", stageFullScreenHeight, nullptr},
            {"displayState", stageDisplayState, stageSetDisplayState}, {nullptr, nullptr, nullptr}};
    HNObject_addNativeMethods(stage, methods);
    HNObject_addNativeProperties(stage, properties);
    return stage;
}

// Builds the object whose getters describe the current touch point. They look the point up in the
// core's focus at each call, so nothing is stored on the object itself.
HNObject* makeMultitouch(YLVirtualMachine2* vm)
{
    HNObject* touch = HNObjectObject_new(vm);
    if (touch == nullptr)
        return nullptr;
    static const HNClassMethod methods[]
        = {{"addListener", touchAdd}, {"getStageX", touchGetStageX}, {"getStageY", touchGetStageY},
            {"getTarget", touchGetTarget}, {"getTouchPointID", touchGetTouchPointID},
            {"removeListener", touchRemove}, {nullptr, nullptr}};
    static const HNClassProperty properties[] = {{"inputMode", touchInputMode, touchSetInputMode},
        {"_listeners", touchListeners, nullptr}, {nullptr, nullptr, nullptr}};
    HNObject_addNativeMethods(touch, methods);
    HNObject_addNativeProperties(touch, properties);
    return touch;
}

// Puts the object under a name in the given object's member pool. The variable holds its own
// reference, so the caller still has to release the one it got on creation. A null object adds no
// entry.
void registerEntry(HNObject* global, const char* name, HNObject* object)
{
    if (object == nullptr)
        return;
    if (HNVariable* v = HNVariablePool_newVariable(global->members, name)) {
        HNValue_setObject(&v->value, object);
        v->flags = 7;
    }
}

} // namespace

void HNScript_registerStageKey(YLVirtualMachine2* vm, HNObject* global)
{
    HNObject* key = makeKey(vm);
    registerEntry(global, "Key", key);
    // Both names lead to the same object, so a listener added through one shows up under the
    // other.
    registerEntry(global, "ExtendedKey", key);
    // From here on the object lives through the variables that name it.
    HNObject_unref(key);
    HNObject* mouse = makeMouse(vm);
    registerEntry(global, "Mouse", mouse);
    HNObject_unref(mouse);
    HNObject* stage = makeStage(vm);
    registerEntry(global, "Stage", stage);
    HNObject_unref(stage);
    // The runtime's extension object carries Multitouch (and, once System is made, the
    // capabilities object).
    if (HNObject* ext = HNObjectObject_new(vm)) {
        HNScript_fillExtension(vm, ext);
        HNObject* touch = makeMultitouch(vm);
        registerEntry(ext, "Multitouch", touch);
        HNObject_unref(touch);
        registerEntry(global, "HNExt", ext);
        HNObject_unref(ext);
    }
}

// Adds native members to an existing object; either table may be null to leave that kind out.
void HNScript_addObjectMembers(
    HNObject* object, const HNClassMethod* methods, const HNClassProperty* properties)
{
    if (methods != nullptr)
        HNObject_addNativeMethods(object, methods);
    if (properties != nullptr)
        HNObject_addNativeProperties(object, properties);
}

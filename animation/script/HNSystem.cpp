// System and the capabilities object: System.useCodepage switches the text that crosses the
// runtime's edge between UTF-8 and the host code page; the capabilities object (also the
// capabilities member of the runtime's extension object) describes the player and the device,
// its members put in place from the player's capabilities record on first use.
#include <cstring>

#include "HNPlayer.h"
#include "HNScript.h"
#include "YLUtilities.h"

namespace {

// Stores a native getter and setter on a new member of the object, with the function types erased
// to void pointers, so the code that calls them must use the HNNativeMethod signature. When the
// pool gives no variable, the property is silently left out.
void addProperty(HNObject* o, const char* name, HNNativeMethod getter, HNNativeMethod setter)
{
    if (HNVariable* v = HNVariablePool_newVariable(o->members, name)) {
        v->getter = reinterpret_cast<void*>(getter);
        v->setter = reinterpret_cast<void*>(setter);
        v->flags = 3;
    }
}

// Getters are called without a frame: the machine is the object's.
int32_t useCodepageGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNValue_setBoolean(result, self->machine->player->useCodepage != 0 ? 1 : 0);
    // Native methods return how many arguments are still unpopped. A getter pops none, so the
    // count goes back as it came.
    return count;
}

int32_t useCodepageSet(HNObject*, int32_t count, HNValue*, HNActionStackFrame* f)
{
    // Stays 0 when the setter gets no argument, so an empty call switches the code page off.
    uint8_t on = 0;
    if (count > 0) {
        HNValue v = HNActionStackFrame_popValue(f);
        on = HNValue_getBoolean(v, f->machine);
        HNValue_free(&v);
    }
    f->machine->player->useCodepage = on != 0 ? 1 : 0;
    return count > 0 ? count - 1 : 0;
}

int32_t languageGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // Without a language the result keeps what the caller put there.
    if (const char* language = self->machine->player->language)
        HNValue_setCString(result, language, self->machine->heap);
    return count;
}

int32_t languageSet(HNObject*, int32_t count, HNValue*, HNActionStackFrame* f)
{
    // Nothing may be popped when there is no argument; past this point one is counted as used even
    // if it gives no text.
    if (count < 1)
        return count;
    HNPlayer* player = f->machine->player;
    if (char* text = HNActionStackFrame_popCString(f)) {
        // The copy comes from the player's heap because it outlives this call. It is made before
        // the old string is freed, so a failed allocation leaves the previous language in place.
        if (char* copy = yl_strdup(text, player->heap)) {
            if (player->language != nullptr)
                YLMemoryManager::free(player->language);
            player->language = copy;
        }
        YLMemoryManager::free(text);
    }
    return count - 1;
}

// Callers pass masked flag bytes; the conversion to bool makes any non-zero result true, so a mask
// result of 8 counts the same as 1.
void setBoolean(HNObject* o, const char* name, bool b)
{
    HNObject_setMember(o, name, b ? kHNValueTrue : kHNValueFalse);
}
void setInteger(HNObject* o, const char* name, int32_t n)
{
    // The local value starts undefined so that it is valid to set, store and free in turn; setText
    // follows the same order.
    HNValue v = kHNValueUndefined;
    HNValue_setInteger(&v, n, o->machine);
    HNObject_setMember(o, name, v);
    HNValue_free(&v);
}
void setText(HNObject* o, const char* name, const char* text)
{
    HNValue v = kHNValueUndefined;
    HNValue_setCString(&v, text, o->machine->heap);
    HNObject_setMember(o, name, v);
    HNValue_free(&v);
}

// Puts every member of the capabilities object in place, once (the object model clears the
// hook's populate entry before calling it).
void populateCapabilities(HNObject* o)
{
    // A reference, not a copy: initialize fills the player's own record, and it has to run before
    // the flags and sizes below are read.
    YLCapabilities& c = o->machine->player->capabilities;
    c.initialize();
    // An accessor, unlike the members below, so reads follow a language that a script has changed.
    // The others are values fixed at this moment.
    addProperty(o, "language", languageGet, languageSet);
    const uint8_t f0 = c.flags[0], f1 = c.flags[1];
    setBoolean(o, "hasAudio", f0 & kYLCapAudio);
    setBoolean(o, "hasMP3", f1 & kYLCapMP3);
    setBoolean(o, "hasAudioEncoder", false);
    setBoolean(o, "hasVideoEncoder", false);
    setBoolean(o, "hasIME", false);
    setBoolean(o, "hasAccessibility", false);
    setBoolean(o, "isDebugger", false);
    setBoolean(o, "hasPrinting", false);
    setBoolean(o, "hasStreamingAudio", f0 & kYLCapStreamAudio);
    setBoolean(o, "hasStreamingVideo", false);
    setBoolean(o, "hasEmbeddedVideo", false);
    setText(o, "version", c.version);
    setBoolean(o, "hasMouse", f0 & kYLCapMouse);
    setBoolean(o, "hasStylus", f0 & kYLCapStylus);
    setBoolean(o, "hasSharedObjects", f1 & kYLCapSharedObjects);
    setInteger(o, "softKeyCount", c.capabilityInteger);
    setBoolean(o, "hasXMLSocket", f0 & kYLCapXMLSocket);
    setBoolean(o, "hasNetwork", f0 & kYLCapNetwork);
    // A size that is not positive leaves its member out instead of storing 0: with width 0 and
    // height 240, screenResolutionY is set and screenResolutionX is not.
    if (c.screenWidth > 0)
        setInteger(o, "screenResolutionX", c.screenWidth);
    if (c.screenHeight > 0)
        setInteger(o, "screenResolutionY", c.screenHeight);
    if (c.screenThird > 0)
        setInteger(o, "screenDPI", c.screenThird);
    if (c.screenOrientation != nullptr)
        setText(o, "screenOrientation", c.screenOrientation);
}

} // namespace

// Returns a new object whose reference belongs to the caller, or null when it can't be made. If
// just the capabilities object fails, System is still returned, without that member.
HNObject* HNObjectSystem_new(YLVirtualMachine2* vm)
{
    HNObject* system = HNObjectObject_new(vm);
    if (system == nullptr)
        return nullptr;
    if (HNObject* capabilities = HNObjectObject_new(vm)) {
        // A hook already present is kept; a new one is allocated cleared, so its other entries
        // start out null.
        if (capabilities->hook == nullptr)
            capabilities->hook = static_cast<HNObjectHook*>(
                YLMemoryManager::allocClear(vm->heap, sizeof(HNObjectHook)));
        if (capabilities->hook != nullptr)
            capabilities->hook->populate = populateCapabilities;
        HNValue v = kHNValueUndefined;
        HNValue_setObject(&v, capabilities);
        HNObject_setMember(system, "capabilities", v);
        HNValue ext = kHNValueUndefined;
        // The extension object must already be in the global object for it to share capabilities.
        // Otherwise ext stays undefined and System alone gets the member.
        if (vm->global != nullptr)
            HNObject_getMemberWithThis(vm->global, vm->global, "HNExt", &ext, nullptr);
        if (HNValue_isObject(ext))
            HNObject_setMember(HNValue_object(ext), "capabilities", v);
        HNValue_free(&ext);
        HNValue_free(&v);
        // Drops the reference from creation; from here the object lives through the members that
        // were set to it.
        HNObject_unref(capabilities);
    }
    addProperty(system, "useCodepage", useCodepageGet, useCodepageSet);
    return system;
}

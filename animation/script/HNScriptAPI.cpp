// The native script API: value words held by host code, strings as descriptors, objects,
// arrays, native functions and native classes registered under a package path. Native
// functions are function objects whose call pops the script's arguments into a value array and
// runs the host callback; accessor properties of native classes are a getter and a setter
// function object of the same kind, so the object model runs them as it runs script accessors.
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLContent.h"
#include "YLDisplay.h"
#include "YLElementBase.h"
#include "vzScriptAPI.h"

namespace {

// ---- native function objects

enum : uint8_t { kCallable = 0, kGetter = 1, kSetter = 2 };

// One record serves plain functions, class constructors, getters and setters. The accessor field
// selects the path in functionExecute: getter and setter are read for accessor objects, while
// callback, flags and finalize matter for the callable kind.
struct VZFunction : HNObject {
    vzNativeFn callback;
    uint32_t flags;
    vzFinalizeFn finalize;
    vzMemberHookFn getHook;
    vzMemberHookFn setHook;
    const _vzClassMember* members;
    // For a class constructor this is the superclass, and for a method it is the superclass of the
    // owning class. Each function object has its own counted reference.
    HNObject* bound; // held
    uint8_t accessor;
    vzGetterFn getter;
    vzSetterFn setter;
};

// Empties the field before dropping the reference, because the release may run further teardown
// that comes back to this object. kFunctionOps lists this function twice, and a second run finds
// null.
void functionUnlink(HNObject* o)
{
    auto* f = static_cast<VZFunction*>(o);
    HNObject* bound = f->bound;
    f->bound = nullptr;
    HNObject_unref(bound);
}
void functionMark(HNObject* o) { HNObject_mark(static_cast<VZFunction*>(o)->bound); }

int32_t instanceGetMember(HNObject* o, const char* name, uint32_t, HNValue* result);
int32_t instanceSetMember(HNObject* o, const char* name, uint32_t, const HNValue* value);

// The first entry has to be the size of the full VZFunction, since makeFunction casts the new
// object to that type. The address of this table is also the type tag that nativeFunction
// compares.
const HNObjectOps kFunctionOps
    = {sizeof(VZFunction), functionUnlink, nullptr, nullptr, nullptr, functionMark, functionUnlink};
const HNObjectOps kInstanceOps
    = {sizeof(HNObject), nullptr, instanceGetMember, instanceSetMember, nullptr, nullptr, nullptr};

// Recognises a function made by makeFunction by its ops table. Null and functions of other kinds,
// such as an HNSFunction, give null.
VZFunction* nativeFunction(HNObject* o)
{
    return o != nullptr && o->ops == &kFunctionOps ? static_cast<VZFunction*>(o) : nullptr;
}

// The hook record is created on first demand and starts zeroed, so that unset callbacks read as
// null. The result is null when the allocation fails, which is why callers test it.
HNObjectHook* hookOf(HNObject* o)
{
    if (o->hook == nullptr)
        o->hook = static_cast<HNObjectHook*>(
            YLMemoryManager::allocClear(o->machine->heap, sizeof(HNObjectHook)));
    return o->hook;
}

void* userOf(const HNObject* o) { return o->machine->player->userData; }

// Returns how many arguments were not consumed. Paths that pop nothing return count, a setter
// takes one (3 becomes 2), and a completed callback returns 0.
int32_t functionExecute(HNObject* function, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* frame, int32_t construct)
{
    auto* f = static_cast<VZFunction*>(function);
    HNPlayer* player = f->machine->player;
    // The populate pointer is cleared before it is called, so the setup runs once and a nested
    // call of this function during the setup does not start it again. It comes before the callback
    // because a constructor may already need the members of its class.
    if (f->hook != nullptr && f->hook->populate != nullptr) {
        auto populate = f->hook->populate;
        f->hook->populate = nullptr;
        populate(f);
    }
    if (f->accessor == kGetter) {
        if (f->getter != nullptr)
            f->getter(player->userData, self, result, player);
        return count;
    }
    if (f->accessor == kSetter) {
        // A setter takes the first argument, or undefined when there is none. The popped word
        // belongs to this call, hence the free after the host has seen it.
        HNValue v = count > 0 && frame != nullptr ? HNActionStackFrame_popValue(frame)
                                                  : kHNValueUndefined;
        if (f->setter != nullptr)
            f->setter(player->userData, self, &v);
        HNValue_free(&v);
        return count > 0 ? count - 1 : 0;
    }
    if (construct) {
        // The class finalizer goes in before the callback runs, and only into an empty slot. When
        // a derived constructor calls its superclass through vzClass_callSuper, the derived
        // finalizer is already there and stays. If the derived class has none, the one of the
        // superclass is installed.
        if (f->finalize != nullptr && self != nullptr)
            if (HNObjectHook* hook = hookOf(self);
                hook != nullptr && hook->hostFinalizer == nullptr)
                hook->hostFinalizer = f->finalize;
    } else if (f->flags & kVZConstructorOnly) {
        // A class constructor called without new ends here and leaves its arguments on the frame.
        return count;
    }
    if (f->callback == nullptr)
        return count;
    const int32_t n = count > 0 ? count : 0;
    // Both flags put an extra word ahead of the script arguments. With both set and 2 arguments, 4
    // words are made: bound object, function, argument 0, argument 1. The callback then gets count
    // 3 and a pointer to the function word, so the bound object is at args[-1] and is not counted.
    const int32_t lead = (f->flags & kVZPassBound) ? 1 : 0;
    const int32_t self1 = (f->flags & kVZPassFunction) ? 1 : 0;
    vzValue* words = vzCore_newValueArray(player, n + lead + self1);
    if (words == nullptr)
        return count;
    // Without a bound object the reserved slot stays the zero word of the cleared array, so the
    // other positions do not shift.
    if (lead != 0 && f->bound != nullptr)
        HNValue_setObject(&words[0], f->bound);
    vzValue* args = words + lead;
    if (self1 != 0)
        HNValue_setObject(&args[0], f);
    // The first pop yields argument 0, because callers push the last argument first. If the frame
    // runs empty early, the remaining slots keep their zero words.
    for (int32_t i = 0; i < n; ++i)
        if (frame != nullptr && frame->top > 0)
            args[self1 + i] = HNActionStackFrame_popValue(frame);
    f->callback(player->userData, self, n + self1, args, result);
    // Releases the popped arguments as well as the references to the bound object and the
    // function. A callback that wants to keep an argument must copy it before returning.
    vzValue_deleteArray(words);
    return 0;
}

// The native class whose hook answers for the instance: the first object of its chain whose
// constructor is a native function carrying that hook.
VZFunction* hookClass(HNObject* o, bool set)
{
    // Limits the walk to 256 objects, so a prototype chain that loops back on itself still comes
    // to an end.
    int guard = 0;
    // At each step constructorLink is tried before constructor. A native class without the wanted
    // hook does not stop the search, so an inherited hook further up the chain still answers.
    for (HNObject* p = o; p != nullptr && guard < 256; p = p->protoLink, ++guard)
        for (HNObject* c : {p->constructorLink, p->constructor})
            if (VZFunction* f = nativeFunction(c); f != nullptr && (set ? f->setHook : f->getHook))
                return f;
    return nullptr;
}

// A zero result means that no hook handled the name.
int32_t instanceGetMember(HNObject* o, const char* name, uint32_t, HNValue* result)
{
    VZFunction* f = hookClass(o, false);
    if (f == nullptr)
        return 0;
    // The result pointer may be null when just the presence of a member is asked. The host hook
    // still gets a word it can write to, and whatever it stores there is released again.
    HNValue scratch = kHNValueUndefined;
    const int32_t handled = f->getHook(userOf(o), o, name, result != nullptr ? result : &scratch);
    HNValue_free(&scratch);
    return handled;
}

int32_t instanceSetMember(HNObject* o, const char* name, uint32_t, const HNValue* value)
{
    VZFunction* f = hookClass(o, true);
    if (f == nullptr)
        return 0;
    // The hook receives its own copy, so it can overwrite the word without changing the value the
    // caller passed as const.
    HNValue copy = kHNValueUndefined;
    HNValue_copy(&copy, *value, o->machine);
    const int32_t handled = f->setHook(userOf(o), o, name, &copy);
    HNValue_free(&copy);
    return handled;
}

// The new object is expected to have zeroed fields. vzCore_newFunction sets just callback and
// flags and relies on accessor reading as kCallable and on bound being null. A null result means
// the object could not be made.
VZFunction* makeFunction(HNPlayer* core)
{
    return static_cast<VZFunction*>(
        HNObject_newFunction(&kFunctionOps, functionExecute, &kInstanceOps, &core->vm));
}

// Puts the members of a registered class in place, on first use of the constructor.
void initializeClass(HNObject* constructor)
{
    // The cast holds because this function is installed as populate by vzCore_registerClass alone,
    // on an object that came from makeFunction.
    auto* c = static_cast<VZFunction*>(constructor);
    HNPlayer* player = c->machine->player;
    // An entry with a null name ends the table. It is read at first use and not at registration,
    // so the host must keep the table and its strings alive after vzCore_registerClass returns.
    for (const _vzClassMember* m = c->members; m != nullptr && m->name != nullptr; ++m) {
        // Static members go on the constructor itself, all others on the prototype that instances
        // inherit from.
        HNObject* target = (m->flags & kVZMemberStatic) ? c : c->prototype;
        if (target == nullptr)
            continue;
        if (m->flags & kVZMemberProperty) {
            VZFunction* getter = makeFunction(player);
            // A member without a setter function gets no setter object, which leaves the setter of
            // the variable null.
            VZFunction* setter = m->setter != nullptr ? makeFunction(player) : nullptr;
            HNVariable* v = getter != nullptr
                ? HNVariablePool_findVariable(target->members, m->name, true)
                : nullptr;
            if (v == nullptr) {
                // No slot could be had for the member, so the new function objects are dropped and
                // the loop goes on with the next entry. Either pointer may be null here.
                HNObject_unref(getter);
                HNObject_unref(setter);
                continue;
            }
            getter->accessor = kGetter;
            getter->getter = m->getter;
            if (setter != nullptr) {
                setter->accessor = kSetter;
                setter->setter = m->setter;
            }
            // The slot may already exist under this name. Its old value, and its old accessor pair
            // if it was a property, must be released before the pointers are overwritten, or those
            // references would be lost.
            HNValue_free(&v->value);
            if (v->flags & kHNVariableScriptProperty) {
                HNObject_unref(static_cast<HNObject*>(v->getter));
                HNObject_unref(static_cast<HNObject*>(v->setter));
            }
            v->getter = getter; // the variable keeps the creation references
            v->setter = setter;
            v->flags
                = kHNVariableScriptProperty | kHNVariableNotEnumerated | kHNVariableNotDeletable;
        } else if (HNObject* f
            = vzCore_newFunction(player, m->method, kVZPassBound, target, m->name)) {
            // Methods are created with kVZPassBound, so a method finds the superclass of its class
            // one word before its arguments and can hand it to vzClass_callSuper. The extra
            // reference is given back by functionUnlink when the method goes.
            if (c->bound != nullptr) {
                HNObject_ref(c->bound);
                static_cast<VZFunction*>(f)->bound = c->bound;
            }
            HNObject_unref(f); // the member keeps it
        }
    }
}

// ---- strings

char* heapCopy(HNPlayer* core, const void* data, size_t n, size_t unit)
{
    // Here n counts units and unit is their size in bytes. Three UTF-16 units take 8 bytes, of
    // which the last two are the zero terminator. The terminator is not part of n.
    auto* out = static_cast<char*>(
        YLMemoryManager::alloc(core->heap, static_cast<uint32_t>((n + 1) * unit)));
    if (out != nullptr) {
        std::memcpy(out, data, n * unit);
        std::memset(out + n * unit, 0, unit);
    }
    return out;
}

// Takes ownership of text, which must come from the player's allocator because it is later
// released with YLMemoryManager::free. Callers build the new text first and call this last, since
// the new text may be derived from the one freed here.
void replaceText(HNPlayer* core, _vzString* s, uint8_t kind, char* text, size_t length)
{
    // Reads the old fields of the descriptor, so one of the init functions must have run on it
    // before any set or convert call. Borrowed text is left alone.
    if (s->kind != kVZStringNone && s->owned && s->data != nullptr)
        YLMemoryManager::free(const_cast<void*>(s->data));
    s->kind = kind;
    s->owned = 1;
    s->length = static_cast<uint16_t>(length);
    s->data = text;
    (void)core;
}

// The caller must have checked HNValue_isBoxed, because the pointer is followed without a test.
YLFixed2 boxedNumber(HNValue v) { return *static_cast<const YLFixed2*>(HNValue_pointer(v)); }

} // namespace

// The init functions overwrite the descriptor without releasing anything. A descriptor that owns
// text has to go through vzCore_freeString first.
void vzCore_initString(HNPlayer*, _vzString* s)
{
    if (s != nullptr)
        *s = _vzString{};
}
// Borrows the text: owned is 0 and nothing is copied, so text must outlive the descriptor or be
// replaced by a set or convert call. The length leaves out the terminator.
void vzCore_initNativeString(HNPlayer*, _vzString* s, const char* text)
{
    *s = _vzString{kVZStringNative, 0, static_cast<uint16_t>(std::strlen(text)), text};
}
void vzCore_initUTF8String(HNPlayer*, _vzString* s, const char* text)
{
    *s = _vzString{kVZStringUTF8, 0, static_cast<uint16_t>(std::strlen(text)), text};
}

namespace {

// Counts 16-bit units, not characters. A character written as a surrogate pair counts as 2.
size_t unitCount(const char16_t* text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

} // namespace

// Takes the length from the caller and looks for no terminator, so it can describe a part of a
// longer text.
void vzCore_initUTF16StringWithLength(
    HNPlayer*, _vzString* s, const char16_t* text, uint16_t length)
{
    *s = _vzString{kVZStringUTF16, 0, length, text};
}
void vzCore_initUTF16String(HNPlayer* core, _vzString* s, const char16_t* text)
{
    vzCore_initUTF16StringWithLength(core, s, text, static_cast<uint16_t>(unitCount(text)));
}

// Unlike the init forms this stores an owned copy. The copy is made before the old text is
// released, so a failure leaves the descriptor unchanged, and text may even point into the
// descriptor's present data.
int32_t vzCore_setUTF16String(HNPlayer* core, _vzString* s, const char16_t* text)
{
    if (core == nullptr || s == nullptr || text == nullptr)
        return 0;
    const size_t n = unitCount(text);
    char* copy = heapCopy(core, text, n, sizeof(char16_t));
    if (copy == nullptr)
        return 0;
    replaceText(core, s, kVZStringUTF16, copy, n);
    return 1;
}

int32_t vzCore_convertStringToUTF16(HNPlayer* core, _vzString* s)
{
    if (core == nullptr || s == nullptr || s->kind == kVZStringNone)
        return 0;
    // Nothing to convert, so borrowed text stays borrowed here. A caller that needs an owned copy
    // must use vzCore_setUTF16String.
    if (s->kind == kVZStringUTF16)
        return 1;
    uint32_t count = 0;
    // The kinds none and UTF-16 are already ruled out, which leaves UTF-8 and native. Both
    // converters report the number of units made, and the block they return passes into the
    // ownership of the descriptor.
    char16_t* units = s->kind == kVZStringUTF8
        ? hncb_UTF8ToUCS2(core, static_cast<const char*>(s->data), s->length, &count)
        : hncb_NativeToUCS2(core, static_cast<const char*>(s->data), s->length, &count);
    // A failed conversion leaves the descriptor with its old text and kind.
    if (units == nullptr)
        return 0;
    replaceText(core, s, kVZStringUTF16, reinterpret_cast<char*>(units), count);
    return 1;
}

int32_t vzCore_setNativeString(HNPlayer* core, _vzString* s, const char* text)
{
    if (core == nullptr || s == nullptr || text == nullptr)
        return 0;
    const size_t n = std::strlen(text);
    char* copy = heapCopy(core, text, n, 1);
    if (copy == nullptr)
        return 0;
    replaceText(core, s, kVZStringNative, copy, n);
    return 1;
}

// Both kinds are zero-terminated byte strings, so the native setter does the copying and just the
// label changes. No conversion takes place: text must already be UTF-8.
int32_t vzCore_setUTF8String(HNPlayer* core, _vzString* s, const char* text)
{
    if (vzCore_setNativeString(core, s, text) == 0)
        return 0;
    s->kind = kVZStringUTF8;
    return 1;
}

int32_t vzCore_convertStringToNative(HNPlayer* core, _vzString* s)
{
    if (core == nullptr || s == nullptr || s->kind == kVZStringNone)
        return 0;
    if (s->kind == kVZStringNative)
        return 1;
    uint32_t length = 0;
    char* text = nullptr;
    // The UTF-8 converter reports no length, so the result is measured. The UTF-16 converter fills
    // length itself.
    if (s->kind == kVZStringUTF8) {
        text = hncb_UTF8ToNative(core, static_cast<const char*>(s->data), s->length);
        length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
    } else {
        text = hncb_UCS2ToNative(core, static_cast<const char16_t*>(s->data), s->length, &length);
    }
    if (text == nullptr)
        return 0;
    replaceText(core, s, kVZStringNative, text, length);
    return 1;
}

int32_t vzCore_convertStringToUTF8(HNPlayer* core, _vzString* s)
{
    if (core == nullptr || s == nullptr || s->kind == kVZStringNone)
        return 0;
    if (s->kind == kVZStringUTF8)
        return 1;
    uint32_t length = 0;
    char* text = nullptr;
    // The mirror image of vzCore_convertStringToNative: the byte converter is measured with strlen
    // and the UTF-16 one reports its length.
    if (s->kind == kVZStringNative) {
        text = hncb_NativeToUTF8(core, static_cast<const char*>(s->data), s->length);
        length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
    } else {
        text = hncb_UCS2ToUTF8(core, static_cast<const char16_t*>(s->data), s->length, &length);
    }
    if (text == nullptr)
        return 0;
    replaceText(core, s, kVZStringUTF8, text, length);
    return 1;
}

void vzCore_freeString(HNPlayer*, _vzString* s)
{
    if (s == nullptr)
        return;
    // Only owned text is released. The descriptor is emptied afterwards, so freeing it a second
    // time does nothing.
    if (s->kind != kVZStringNone && s->owned && s->data != nullptr)
        YLMemoryManager::free(const_cast<void*>(s->data));
    *s = _vzString{};
}

// The block comes back zeroed. The result is null without a player or heap.
void* vzCore_alloc(HNPlayer* core, uint32_t size)
{
    return core != nullptr && core->heap != nullptr ? YLMemoryManager::allocClear(core->heap, size)
                                                    : nullptr;
}
void vzCore_free(HNPlayer*, void* block)
{
    if (block != nullptr)
        YLMemoryManager::free(block);
}

// ---- values

vzValue vzCore_newValueUndefined() { return kHNValueUndefined; }
vzValue vzCore_newValueNull() { return kHNValueNull; }
vzValue vzCore_newValueBoolean(HNPlayer*, int32_t flag)
{
    return flag != 0 ? kHNValueTrue : kHNValueFalse;
}
vzValue vzCore_newValueInteger(HNPlayer* core, int32_t n)
{
    // The word stays undefined when there is no player, since storing a number needs its virtual
    // machine.
    HNValue v = kHNValueUndefined;
    if (core != nullptr)
        HNValue_setInteger(&v, n, &core->vm);
    return v;
}
vzValue vzCore_newValueDouble(HNPlayer* core, double d)
{
    HNValue v = kHNValueUndefined;
    if (core != nullptr)
        HNValue_setDouble(&v, d, &core->vm);
    return v;
}
vzValue vzCore_newValueString(HNPlayer* core, const char* text)
{
    // A missing player or a null text gives undefined, not an empty string.
    HNValue v = kHNValueUndefined;
    if (core != nullptr && text != nullptr)
        HNValue_setCString(&v, text, core->heap);
    return v;
}
// The word holds its own reference to the object and the caller keeps the one it had. A null
// object gives undefined and not null.
vzValue vzCore_newValueObject(HNPlayer*, _vzObject* object)
{
    HNValue v = kHNValueUndefined;
    if (object != nullptr)
        HNValue_setObject(&v, object);
    return v;
}
vzValue vzCore_newValueValue(HNPlayer* core, const vzValue* value)
{
    HNValue v = kHNValueUndefined;
    if (core != nullptr && value != nullptr)
        HNValue_copy(&v, *value, &core->vm);
    return v;
}

// Puts the count in a hidden word before the elements. For count 3, four words are allocated, the
// first holds 3 and the caller gets the address of the second. The pointer is not the start of the
// block, so it must be released with vzValue_deleteArray and not vzCore_free. A count of 0 is
// valid and still gives a block to release.
vzValue* vzCore_newValueArray(HNPlayer* core, int32_t count)
{
    if (core == nullptr || count < 0)
        return nullptr;
    auto* block = static_cast<vzValue*>(YLMemoryManager::allocClear(
        core->heap, static_cast<uint32_t>((count + 1) * sizeof(vzValue))));
    if (block == nullptr)
        return nullptr;
    block[0] = static_cast<vzValue>(count);
    return block + 1;
}

void vzValue_deleteArray(vzValue* array)
{
    if (array == nullptr)
        return;
    vzValue* block = array - 1;
    // The count is made signed before 1 is taken off. An empty array starts at -1 and skips the
    // loop.
    for (auto i = static_cast<int64_t>(block[0]) - 1; i >= 0; --i)
        HNValue_free(&array[i]);
    YLMemoryManager::free(block);
}

// Releases what the word holds, not the storage of the word, which remains the caller's.
// HNSValue_delete differs in that it frees the cell as well.
void vzValue_delete(vzValue* value)
{
    if (value == nullptr)
        return;
    // The caller's word keeps its bits: it must store undefined before using it again.
    HNValue copy = *value;
    HNValue_free(&copy);
}

// Inline integers and boxed numbers are told apart here, while HNSValue_getType merges them. A
// word that matches none of the tests is reported as undefined.
int32_t vzValue_getType(const vzValue* value)
{
    if (value == nullptr)
        return kVZTypeUndefined;
    const HNValue v = *value;
    if (HNValue_isInteger(v))
        return kVZTypeInteger;
    if (v == kHNValueNull)
        return kVZTypeNull;
    if (v == kHNValueTrue || v == kHNValueFalse)
        return kVZTypeBoolean;
    if (HNValue_isObject(v))
        return kVZTypeObject;
    if (HNValue_isBoxed(v))
        return kVZTypeNumber;
    if (HNValue_isString(v))
        return kVZTypeString;
    return kVZTypeUndefined;
}

// No script conversion is done: the integer 1 or a non-empty string gives 0. HNSValue_getBoolean
// is the converting form.
int32_t vzValue_getBoolean(const vzValue* value)
{
    return value != nullptr && *value == kHNValueTrue ? 1 : 0;
}

int32_t vzValue_getInteger(const vzValue* value)
{
    if (value == nullptr)
        return 0;
    if (HNValue_isInteger(*value))
        return HNValue_inlineInteger(*value);
    if (HNValue_isBoxed(*value)) {
        const YLFixed2 n = boxedNumber(*value);
        // Rounds by the top bit of the fraction. Integer part 2 with fraction 0x80000000 gives 3,
        // and with 0x7fffffff it gives 2. The addition is unsigned so that the largest integer
        // wraps instead of overflowing a signed type.
        return static_cast<int32_t>(
            static_cast<uint32_t>(n.integer) + ((n.fraction & 0x80000000u) != 0 ? 1u : 0u));
    }
    return 0;
}

// Reads numbers only. Strings, booleans and objects give 0 without a conversion.
double vzValue_getDouble(const vzValue* value)
{
    if (value == nullptr)
        return 0;
    if (HNValue_isInteger(*value))
        return HNValue_inlineInteger(*value);
    if (HNValue_isBoxed(*value)) {
        const YLFixed2 n = boxedNumber(*value);
        return YLFixed2_value(&n);
    }
    return 0;
}

// Does not convert: a number or an object gives null, not its text form.
const char* vzValue_getString(const vzValue* value)
{
    return value != nullptr && HNValue_isString(*value) ? YLString_text(HNValue_string(*value))
                                                        : nullptr;
}

// The pointer is borrowed from the value. Call vzObject_ref to keep the object beyond the life of
// the word.
_vzObject* vzValue_getObject(const vzValue* value)
{
    return value != nullptr && HNValue_isObject(*value) ? HNValue_object(*value) : nullptr;
}

void vzValue_setUndefined(vzValue* value)
{
    // HNValue_free releases the content and leaves the word undefined, which is why it serves as
    // the setter here and in the null cases below.
    if (value != nullptr)
        HNValue_free(value);
}
void vzValue_setNull(vzValue* value)
{
    if (value != nullptr)
        HNValue_setNull(value);
}
void vzValue_setBoolean(vzValue* value, int32_t flag, HNPlayer*)
{
    if (value != nullptr)
        HNValue_setBoolean(value, flag != 0 ? 1 : 0);
}
// Without a player the word keeps its old value, whereas vzCore_newValueInteger returns undefined
// in that case.
void vzValue_setInteger(vzValue* value, int32_t n, HNPlayer* core)
{
    if (value != nullptr && core != nullptr)
        HNValue_setInteger(value, n, &core->vm);
}
void vzValue_setDouble(vzValue* value, double d, HNPlayer* core)
{
    if (value != nullptr && core != nullptr)
        HNValue_setDouble(value, d, &core->vm);
}
void vzValue_setString(vzValue* value, const char* text, HNPlayer* core)
{
    if (value == nullptr || core == nullptr)
        return;
    // Null text turns the word undefined. HNSValue_setString instead leaves its cell alone.
    if (text == nullptr)
        HNValue_free(value);
    else
        HNValue_setCString(value, text, core->heap);
}
void vzValue_setObject(vzValue* value, _vzObject* object, HNPlayer*)
{
    if (value == nullptr)
        return;
    if (object == nullptr)
        HNValue_free(value);
    else
        HNValue_setObject(value, object);
}
void vzValue_setValue(vzValue* destination, const vzValue* source, HNPlayer* core)
{
    if (destination == nullptr || core == nullptr)
        return;
    // A null source stores undefined, and a word assigned to itself is left as it is.
    if (source == nullptr)
        HNValue_free(destination);
    else if (destination != source)
        HNValue_copy(destination, *source, &core->vm);
}

int32_t vzValue_isEqual(const vzValue* a, const vzValue* b, int32_t strict, HNPlayer* core)
{
    // With a null argument or no player just the pointers are compared, so two null pointers count
    // as equal.
    if (core == nullptr || a == nullptr || b == nullptr)
        return a == b ? 1 : 0;
    // The strict form first demands words of the same kind and then uses the ordinary comparison.
    // The integer 1 and true have different kinds, so they are unequal here whatever the loose
    // comparison would say.
    if (strict) {
        auto kind = [](HNValue v) {
            if (HNValue_isInteger(v))
                return 0;
            // The constants are told apart by their own bits. True is folded into false so that
            // both booleans form one kind, and a strict comparison of the two is then decided by
            // HNValue_isEqual.
            if (!HNValue_isPointer(v))
                return 1 + static_cast<int>(v == kHNValueTrue ? kHNValueFalse : v); // 1, 3, 5
            // The offset of 10 keeps the pointer tags clear of the kinds used for integers and
            // constants.
            return 10 + static_cast<int>(HNValue_tag(v));
        };
        if (kind(*a) != kind(*b))
            return 0;
    }
    return HNValue_isEqual(*a, *b, &core->vm) != 0 ? 1 : 0;
}

// ---- objects

_vzObject* vzObject_ref(_vzObject* object)
{
    HNObject_ref(object);
    return object;
}
void vzObject_unref(_vzObject* object) { HNObject_unref(object); }

// Reads without creating a hook record, so asking an object that has no private data allocates
// nothing.
void* vzObject_getPrivateData(_vzObject* object)
{
    return object != nullptr && object->hook != nullptr ? object->hook->privateData : nullptr;
}
void vzObject_setPrivateData(_vzObject* object, void* data)
{
    // If the hook record cannot be allocated the data is not stored, and the caller gets no sign
    // of it apart from reading it back.
    if (object != nullptr)
        if (HNObjectHook* hook = hookOf(object))
            hook->privateData = data;
}
// Replaces any finalizer present, including the one functionExecute took from the class. A
// constructor callback can therefore choose its own for the instance, since the class finalizer is
// installed before the callback runs.
void vzObject_setFinalizeFunction(_vzObject* object, vzFinalizeFn finalize)
{
    if (object != nullptr)
        if (HNObjectHook* hook = hookOf(object))
            hook->hostFinalizer = finalize;
}

int32_t vzObject_isFunction(_vzObject* object) { return HNObject_isFunction(object) ? 1 : 0; }
int32_t vzObject_isMovieClip(_vzObject* object)
{
    // The check by hn_program_alive has to come first: programKind may be read only from an object
    // it has accepted as a program.
    return hn_program_alive(object)
            && static_cast<HNProgram*>(object)->programKind == kHNProgramSprite
        ? 1
        : 0;
}
int32_t vzObject_isArray(_vzObject* object)
{
    return object != nullptr && object->ops == &HNObjectArray_ops ? 1 : 0;
}

int32_t vzObject_getType(HNPlayer* core, _vzObject* object)
{
    if (object == nullptr)
        return kVZObjectPlain;
    // The global object is tested first so that it is reported as such and not by its general
    // kind. Without a player this test is skipped. A null object counts as plain.
    if (core != nullptr && object == core->vm.global)
        return kVZObjectGlobal;
    if (vzObject_isFunction(object))
        return kVZObjectFunction;
    if (vzObject_isMovieClip(object))
        return kVZObjectMovieClip;
    if (vzObject_isArray(object))
        return kVZObjectArray;
    if (vzObject_isBitmapData(object))
        return kVZObjectBitmapData;
    return kVZObjectPlain;
}

int32_t HNS_IsObjectMovieClip(_vzObject* object) { return vzObject_isMovieClip(object); }
int32_t HNS_IsObjectArray(_vzObject* object) { return vzObject_isArray(object); }
int32_t HNS_IsObjectPoint(_vzObject* object)
{
    return object != nullptr && HNObjectPoint_is(object) ? 1 : 0;
}
int32_t HNS_IsObjectRect(_vzObject* object)
{
    return object != nullptr && HNObjectRectangle_is(object) ? 1 : 0;
}

// Returns 1 when the member was found. If it was not, value is set to undefined, so an old content
// never passes for the answer. With null arguments the word is not touched.
int32_t vzObject_getProperty(_vzObject* object, const char* name, vzValue* value)
{
    if (object == nullptr || name == nullptr || value == nullptr)
        return 0;
    if (HNObject_getMemberWithThis(object, object, name, value, nullptr) != 0)
        return 1;
    HNValue_free(value);
    return 0;
}
// Passes no result word, so it asks for presence alone. This is one reason why instanceGetMember
// must cope with a null result.
int32_t vzObject_hasProperty(_vzObject* object, const char* name)
{
    return object != nullptr && name != nullptr
            && HNObject_getMemberWithThis(object, object, name, nullptr, nullptr) != 0
        ? 1
        : 0;
}
void vzObject_setProperty(_vzObject* object, const char* name, const vzValue* value)
{
    if (object != nullptr && name != nullptr)
        HNObject_setMember(object, name, value != nullptr ? *value : kHNValueUndefined);
}
int32_t vzObject_deleteProperty(_vzObject* object, const char* name)
{
    return object != nullptr && name != nullptr ? HNObject_deleteVar(object, name) : 0;
}

void vzObject_callMethod(
    _vzObject* object, const char* name, int32_t count, const vzValue* arguments, vzValue* result)
{
    if (object == nullptr || name == nullptr)
        return;
    // With a null argument array the count is taken as 0, whatever the caller passed.
    HNObject_callMethodNoFrame(object, name, arguments != nullptr ? count : 0, arguments, result);
}

_vzObject* vzFunction_getPrototype(_vzObject* function)
{
    if (function == nullptr)
        return nullptr;
    HNValue v = kHNValueUndefined;
    HNObject_getMember(function, "prototype", &v);
    HNObject* p = HNValue_isObject(v) ? HNValue_object(v) : nullptr;
    // The reference is taken before the temporary word is freed, because that word might hold the
    // last one. The caller owns the returned reference and must release it with vzObject_unref.
    HNObject_ref(p);
    HNValue_free(&v);
    return p;
}

_vzObject* vzCore_newObject(
    HNPlayer* core, _vzObject* classFunction, int32_t count, const vzValue* arguments)
{
    if (core == nullptr || core->core == nullptr)
        return nullptr;
    YLVirtualMachine2* vm = &core->vm;
    // Without a callable class the result is a plain object, and the arguments are ignored.
    if (!HNObject_isFunction(classFunction))
        return HNObjectObject_new(vm);
    HNActionStackFrame frame;
    if (!HNActionStackFrame_initialize(&frame, vm))
        return nullptr;
    const int32_t n = arguments != nullptr && count > 0 ? count : 0;
    // Arguments are pushed from last to first. For a, b, c the push order is c, b, a, so the
    // callee pops a first, as functionExecute expects.
    for (int32_t i = n - 1; i >= 0; --i)
        HNActionStackFrame_pushValue(&frame, arguments[i]);
    HNValue result = kHNValueUndefined;
    // The final 1 marks a construction. No self is passed, and the new object comes back in
    // result.
    HNObjectFunction_execute(classFunction, nullptr, n, &result, &frame, 1);
    HNActionStackFrame_finalize(&frame);
    HNObject* o = HNValue_isObject(result) ? HNValue_object(result) : nullptr;
    // Secures the object for the caller before the result word lets go of it. A constructor that
    // produced no object gives null.
    HNObject_ref(o);
    HNValue_free(&result);
    return o;
}

// A negative length is treated as 0. The caller owns the new array.
_vzObject* vzCore_newArray(HNPlayer* core, int32_t length)
{
    return core != nullptr && core->core != nullptr
        ? HNObjectArray_new(length < 0 ? 0 : length, &core->vm)
        : nullptr;
}

_vzObject* vzCore_getGlobalObject(HNPlayer* core)
{
    if (core == nullptr || core->core == nullptr)
        return nullptr;
    // The caller receives a counted reference and must release it, although the global object
    // itself lives with the player.
    HNObject_ref(core->vm.global);
    return core->vm.global;
}

// Gives null unless the main content is Flash content. The returned reference belongs to the
// caller.
_vzObject* vzCore_getRootMovieClip(HNPlayer* core)
{
    if (core == nullptr || core->core == nullptr || core->core->mainContent == nullptr
        || core->core->mainContent->type != kYLContentFlash)
        return nullptr;
    HNProgram* root = core->core->mainContent->mainProgram();
    HNObject_ref(root);
    return root;
}

// ---- arrays

int32_t vzArray_getLength(_vzObject* array)
{
    return vzObject_isArray(array) ? static_cast<HNObjectArray*>(array)->length : 0;
}

// For an array of length 3 the indexes 0 to 2 are accepted. Any other index returns 0 and leaves
// value untouched.
int32_t vzArray_getValue(_vzObject* array, int32_t index, vzValue* value)
{
    if (!vzObject_isArray(array) || value == nullptr || index < 0
        || index >= static_cast<HNObjectArray*>(array)->length)
        return 0;
    HNValue_copy(value, static_cast<HNObjectArray*>(array)->values[index], array->machine);
    return 1;
}

void vzArray_setValue(_vzObject* array, int32_t index, const vzValue* value)
{
    if (vzObject_isArray(array) && value != nullptr)
        // An index outside the array is ignored: the array does not grow.
        (void)HNObjectArray_setValue(static_cast<HNObjectArray*>(array), index, *value);
}

// Goes through an assignment to the length member instead of writing the field, so the change
// takes the same route as one made by object member assignment.
void vzArray_setLength(_vzObject* array, int32_t length)
{
    if (!vzObject_isArray(array))
        return;
    HNValue v = kHNValueUndefined;
    HNValue_setInteger(&v, length, array->machine);
    HNObject_setMember(array, "length", v);
    HNValue_free(&v);
}

// ---- native functions and classes

_vzObject* vzCore_newFunction(
    HNPlayer* core, vzNativeFn callback, uint32_t flags, _vzObject* object, const char* name)
{
    if (core == nullptr || core->core == nullptr)
        return nullptr;
    VZFunction* f = makeFunction(core);
    if (f == nullptr)
        return nullptr;
    f->callback = callback;
    f->flags = flags;
    // Given both an object and a name, the function becomes a member. It is put straight into the
    // variable pool, so neither member hooks nor script setters of the object are run.
    if (object != nullptr && name != nullptr) {
        HNVariable* v = HNVariablePool_findVariable(object->members, name, true);
        if (v == nullptr) {
            // Without a slot the function has no other holder, so dropping the creation reference
            // here is what releases it.
            HNObject_unref(f);
            return nullptr;
        }
        hn_variable_assign_object(v, f);
        // Names that begin with "on" may be event handlers, such as onPress. The object's event
        // mask is updated here because the member was stored directly in the pool.
        if (name[0] == 'o' && name[1] == 'n')
            object->eventFlags |= hn_event_name_to_flag(name);
    }
    // The member holds its own reference. The one returned belongs to the caller, who must release
    // it even if the function is not needed further.
    return f;
}

_vzObject* vzCore_registerClass(HNPlayer* core, const _vzClassInfo* info)
{
    if (core == nullptr || core->core == nullptr || info == nullptr || info->name == nullptr
        || core->vm.global == nullptr)
        return nullptr;
    YLVirtualMachine2* vm = &core->vm;
    // A private copy is needed because the loop cuts the path into names by writing zeros over the
    // dots.
    char* path = yl_strdup(info->name, core->heap);
    if (path == nullptr)
        return nullptr;
    HNObject* package = vm->global;
    HNObject_ref(package);
    char* name = path;
    // Walks all but the last name of the path. For "a.b.C" it steps from the global object to a,
    // then to b, and ends with name at "C". Exactly one reference to the current package is held
    // throughout.
    for (char* dot; package != nullptr && (dot = std::strchr(name, '.')) != nullptr;
         name = dot + 1) {
        *dot = 0;
        HNValue member = kHNValueUndefined;
        HNObject* next = nullptr;
        // An existing member that is not an object leaves next null. That ends the loop, and the
        // registration returns null instead of replacing the member. A missing package is created
        // as a plain object.
        if (HNObject_getMember(package, name, &member) != 0) {
            if (HNValue_isObject(member)) {
                next = HNValue_object(member);
                HNObject_ref(next);
            }
        } else if ((next = HNObjectObject_new(vm)) != nullptr) {
            HNValue v = kHNValueUndefined;
            HNValue_setObject(&v, next);
            HNObject_setMember(package, name, v);
            HNValue_free(&v);
        }
        HNValue_free(&member);
        // The next package already has its own reference, so the previous one can be let go before
        // moving on.
        HNObject_unref(package);
        package = next;
    }
    VZFunction* c = nullptr;
    if (package != nullptr)
        c = static_cast<VZFunction*>(vzCore_newFunction(
            core, info->constructor, kVZPassBound | kVZConstructorOnly, package, name));
    HNObject_unref(package);
    // The last name points into this copy, so it is freed after vzCore_newFunction has used it.
    YLMemoryManager::free(path);
    if (c == nullptr)
        return nullptr;
    c->finalize = info->finalize;
    c->getHook = info->getMember;
    c->setHook = info->setMember;
    c->members = info->members;
    // A superclass that is not found is no failure: the class is registered without one, and its
    // bound field stays null.
    if (info->superClass != nullptr)
        if (HNObject* super = HNObject_findObjectByPath(vm->global, info->superClass, vm)) {
            c->bound = super; // the reference the search gave
            HNObject_extends(c, super);
        }
    // The members are put in place later, when functionExecute first runs the constructor. The
    // bound superclass is already set by then, which initializeClass needs because it copies it to
    // every method.
    if (HNObjectHook* hook = hookOf(c))
        hook->populate = initializeClass;
    return c;
}

// With a method name this runs that method of the superclass prototype on self. With a null name
// it runs the superclass constructor on self.
void vzClass_callSuper(_vzObject* superClass, const char* method, _vzObject* self, int32_t count,
    const vzValue* arguments, vzValue* result)
{
    if (superClass == nullptr || superClass->nativeFunction == nullptr)
        return;
    HNActionStackFrame frame;
    if (!HNActionStackFrame_initialize(&frame, superClass->machine))
        return;
    const int32_t n = arguments != nullptr && count > 0 ? count : 0;
    for (int32_t i = n - 1; i >= 0; --i)
        HNActionStackFrame_pushValue(&frame, arguments[i]);
    // Cleared at the start, so a method that does not exist leaves undefined in result and not an
    // old value. The plain copy of r below depends on this too, as it overwrites the word without
    // releasing it.
    if (result != nullptr)
        HNValue_free(result);
    if (method != nullptr) {
        HNObject* prototype = superClass->prototype;
        frame.thisObject = self;
        if (prototype != nullptr) {
            HNValue m = kHNValueUndefined;
            HNObject_getMember(prototype, method, &m);
            // Prototype members come in two callable forms: function objects, and native words
            // that hold a bare function pointer. Anything else is skipped without a call.
            if (HNValue_isObject(m) && HNObject_isFunction(HNValue_object(m))) {
                HNValue r = kHNValueUndefined;
                HNObjectFunction_execute(HNValue_object(m), self, n, &r, &frame, 0);
                // The word moves into result together with its reference, so r must not be freed
                // on this branch.
                if (result != nullptr)
                    *result = r;
                else
                    HNValue_free(&r);
            } else if (HNValue_isNative(m)) {
                HNValue r = kHNValueUndefined;
                HNValue_native(m)(self, n, &r, &frame);
                if (result != nullptr)
                    *result = r;
                else
                    HNValue_free(&r);
            }
            HNValue_free(&m);
        }
    } else {
        HNValue r = kHNValueUndefined;
        // The construct flag is 1, as a constructor-only class would otherwise refuse the call. It
        // also lets functionExecute offer the superclass finalizer to self.
        superClass->nativeFunction(superClass, self, n, result != nullptr ? result : &r, &frame, 1);
        HNValue_free(&r);
    }
    HNActionStackFrame_finalize(&frame);
}

// ---- movie clips and player services

namespace {

HNProgram* movieClip(_vzObject* clip)
{
    return vzObject_isMovieClip(clip) ? static_cast<HNProgram*>(clip) : nullptr;
}

// A true answer also proves that player, its core and the main content are not null. The functions
// below dereference them on the strength of this test.
bool showsMovie(const HNPlayer* player)
{
    return player != nullptr && player->core != nullptr && player->core->mainContent != nullptr
        && player->core->mainContent->type == kYLContentFlash;
}

} // namespace

int32_t HNSMovieClip_getDepth(_vzObject* clip)
{
    HNProgram* p = movieClip(clip);
    // Nodes store depths shifted up by 16384. A stored 16387 is script depth 3, and a stored 0
    // becomes -16384 through the unsigned subtraction and the cast.
    return p != nullptr ? static_cast<int32_t>(p->node->depth - 16384u) : 0;
}

int32_t HNSMovieClip_getNextHighestDepth(_vzObject* clip)
{
    HNProgram* p = movieClip(clip);
    if (p == nullptr)
        return 0;
    YLDisplayNode* last = nullptr;
    // Takes the last child as the topmost one, which relies on the siblings being linked in rising
    // order of depth.
    for (YLDisplayNode* c = p->node->firstChild; c != nullptr; c = c->nextSibling)
        last = c;
    // A top child stored at 16389 has script depth 5, and the answer is 6. With no children, or
    // with none at script depth 0 or above, the answer is 0.
    return last == nullptr || last->depth < 16384 ? 0 : static_cast<int32_t>(last->depth - 16383);
}

void HNSMovieClip_removeMovieClip(_vzObject* clip)
{
    if (HNProgram* p = movieClip(clip))
        hn_program_remove(p, p->machine->player);
}

// When other is given, depth is ignored. The result 1 says that the script method was called, not
// that the clips changed places.
int32_t HNSMovieClip_swapDepths(_vzObject* clip, _vzObject* other, int32_t depth)
{
    if (movieClip(clip) == nullptr || (other != nullptr && movieClip(other) == nullptr))
        return 0;
    HNValue target = kHNValueUndefined;
    if (other != nullptr)
        HNValue_setObject(&target, other);
    else
        HNValue_setInteger(&target, depth, clip->machine);
    HNObject_callMethodNoFrame(clip, "swapDepths", 1, &target, nullptr);
    HNValue_free(&target);
    return 1;
}

_vzObject* HNSMovieClip_createEmptyMovieClip(_vzObject* clip, const char* name, int32_t depth)
{
    if (movieClip(clip) == nullptr || name == nullptr)
        return nullptr;
    YLVirtualMachine2* vm = clip->machine;
    HNValue args[2] = {kHNValueUndefined, kHNValueUndefined};
    HNValue_setCString(&args[0], name, vm->heap);
    // A negative depth asks for the next free one on top.
    HNValue_setInteger(&args[1], depth < 0 ? HNSMovieClip_getNextHighestDepth(clip) : depth, vm);
    HNValue result = kHNValueUndefined;
    HNObject_callMethodNoFrame(clip, "createEmptyMovieClip", 2, args, &result);
    HNObject* made = HNValue_isObject(result) ? HNValue_object(result) : nullptr;
    // The caller gets its own reference, taken before the result word is released. The result is
    // null if the script method returned no object.
    HNObject_ref(made);
    HNValue_free(&result);
    HNValue_free(&args[0]);
    HNValue_free(&args[1]);
    return made;
}

_vzObject* HNSMovieClip_createTextField(_vzObject* clip, const char* name, int32_t depth, int32_t x,
    int32_t y, int32_t width, int32_t height, const char* text)
{
    HNProgram* p = movieClip(clip);
    // The text field operations may be absent, and then no field is made at all.
    const HNTextFieldOps* ops = HNProgram_textFieldOps();
    if (p == nullptr || name == nullptr || ops == nullptr)
        return nullptr;
    YLVirtualMachine2* vm = p->machine;
    // The position is passed as script words, so both are released right after the call, whether
    // or not it gave a field.
    HNValue vx = kHNValueUndefined, vy = kHNValueUndefined;
    HNValue_setInteger(&vx, x, vm);
    HNValue_setInteger(&vy, y, vm);
    HNProgram* field = hn_program_create_text_field(p, name, depth, vx, vy, width, height);
    HNValue_free(&vx);
    HNValue_free(&vy);
    if (field == nullptr)
        return nullptr;
    YLDisplayNode* node = field->node;
    if (text != nullptr)
        ops->setStartText(node, text);
    // Adds a reference for the caller, so the returned field must be released with an unref.
    HNObject_ref(field);
    return field;
}

namespace {

int32_t pixelsToTwips(int32_t pixels)
{
    // A pixel is 20 twips, so 15 becomes 300. The multiplication is unsigned so that very large
    // values wrap instead of overflowing a signed type.
    return static_cast<int32_t>(static_cast<uint32_t>(pixels) * 20u);
}

} // namespace

// The host gives pixels and the object keeps twips. Without a rectangle the result is an empty one
// at the origin.
_vzObject* HNS_NewRect(HNPlayer* player, const YLRect* rect)
{
    if (player == nullptr)
        return nullptr;
    YLRect twips{0, 0, 0, 0};
    if (rect != nullptr)
        twips = YLRect{pixelsToTwips(rect->xmin), pixelsToTwips(rect->ymin),
            pixelsToTwips(rect->xmax), pixelsToTwips(rect->ymax)};
    return HNObjectRectangle_new(&twips, player);
}

_vzObject* HNS_NewPoint(HNPlayer* player, const HNPoint* point)
{
    if (player == nullptr)
        return nullptr;
    return point != nullptr ? HNObjectPoint_new(point->x, point->y, player)
                            : HNObjectPoint_newTwip(0, 0, player);
}

// The output is zeroed before the type check, so a wrong object reads as an empty rectangle.
// Converting to pixels truncates toward zero: 39 twips give 1 and -39 give -1.
void HNSRect_getRect(_vzObject* rectangle, YLRect* rect)
{
    if (rect == nullptr)
        return;
    *rect = YLRect{0, 0, 0, 0};
    if (!HNObjectRectangle_is(rectangle))
        return;
    const YLRect* r = HNObjectRectangle_getRect(rectangle);
    *rect = YLRect{r->xmin / 20, r->ymin / 20, r->xmax / 20, r->ymax / 20};
}

void HNSRect_setRect(_vzObject* rectangle, const YLRect* rect)
{
    if (rect == nullptr || !HNObjectRectangle_is(rectangle))
        return;
    *HNObjectRectangle_getRect(rectangle) = YLRect{pixelsToTwips(rect->xmin),
        pixelsToTwips(rect->ymin), pixelsToTwips(rect->xmax), pixelsToTwips(rect->ymax)};
}

// Follows HNSRect_getRect: zeros for anything that is not a point, and twips cut down to whole
// pixels.
void HNSPoint_getPoint(_vzObject* point, HNPoint* out)
{
    if (out == nullptr)
        return;
    *out = HNPoint{0, 0};
    if (!HNObjectPoint_is(point))
        return;
    const HNPoint* p = HNObjectPoint_getPoint(point);
    *out = HNPoint{p->x / 20, p->y / 20};
}

void HNSPoint_setPoint(_vzObject* point, const HNPoint* in)
{
    if (in == nullptr || !HNObjectPoint_is(point))
        return;
    *HNObjectPoint_getPoint(point) = HNPoint{pixelsToTwips(in->x), pixelsToTwips(in->y)};
}

// If no movie is shown the caller's canvas is left as it was, so the caller should initialise it.
void HNS_GetCanvas(HNPlayer* player, HNCanvas* canvas)
{
    if (showsMovie(player) && canvas != nullptr)
        *canvas = player->core->display.canvas;
}

void HNS_InvalidateCanvas(HNPlayer* player)
{
    if (!showsMovie(player))
        return;
    player->core->display.invalidateAll();
    player->core->keepCanvas = 1;
}

// The value 255 stands for no key, and it is also the answer when no movie is shown.
int32_t HNS_GetLastPressedKey(HNPlayer* player)
{
    // The field starts at 0, which is no key code: before the first key event there is none.
    return showsMovie(player) && player->lastKey != 0 ? player->lastKey : 255;
}

void HNS_SetUseCodePage(HNPlayer* player, int32_t flag)
{
    if (showsMovie(player))
        player->useCodepage = flag != 0 ? 1 : 0;
}

void HNS_SetNoDelayLoadMovie(HNPlayer* player, int32_t flag)
{
    if (showsMovie(player))
        player->core->noDelayLoadMovie = flag != 0 ? 1 : 0;
}

YLMemoryManager* HNS_GetMemoryMgr(HNPlayer* player)
{
    return showsMovie(player) ? player->heap : nullptr;
}

uint32_t HNS_GetTickCount(HNPlayer* player)
{
    return player != nullptr ? hncb_GetTickCount(player) : 0;
}

// Both output pointers are required and are written before any check, so every early exit reads as
// null and 0. The buffer must be released with HNS_FreeFileContent.
void HNS_GetFileContent(HNPlayer* player, const char* name, void** buffer, int32_t* length)
{
    *buffer = nullptr;
    *length = 0;
    if (!showsMovie(player) || name == nullptr)
        return;
    *buffer = hncb_FileReadAll(player, name, length);
}

void HNS_SetFileContent(HNPlayer* player, const char* name, const void* data, int32_t length)
{
    // A length of 0 or less returns before the file is opened, so this function cannot be used to
    // empty a file.
    if (!showsMovie(player) || name == nullptr || data == nullptr || length <= 0)
        return;
    if (void* file = hncb_FileOpen(player, name, 0, kYLEncUTF8)) {
        // A short write leaves what the host could keep; the caller has no answer to act on.
        (void)hncb_FileWrite(player, file, data, length);
        hncb_FileClose(player, file);
    }
}

// Releases through the host's own allocator, which is why vzCore_free is not the right call for a
// buffer from HNS_GetFileContent.
void HNS_FreeFileContent(HNPlayer* player, void* buffer)
{
    if (player != nullptr && buffer != nullptr)
        hncb_MemFree(player, buffer);
}

// ---- the HNS layer

namespace {

// Takes over the value in every case: it moves into the new cell, or it is freed when there is no
// player or no memory. Callers pass a fresh word and must not free it themselves.
HNSValue* newCell(HNPlayer* player, HNValue v)
{
    auto* cell = player != nullptr
        ? static_cast<HNSValue*>(YLMemoryManager::allocClear(player->heap, sizeof(HNSValue)))
        : nullptr;
    if (cell != nullptr)
        *cell = v;
    else
        HNValue_free(&v);
    return cell;
}

// Keeps separate callbacks for a plain call and for new, and either may be null. It holds no other
// object, which is why its ops table needs no unlink or mark entry.
struct HNSFunction : HNObject {
    HNSNativeFn function;
    HNSNativeFn constructor;
    uint32_t flags;
};
const HNObjectOps kHNSFunctionOps
    = {sizeof(HNSFunction), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int32_t hnsExecute(HNObject* function, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* frame, int32_t construct)
{
    auto* f = static_cast<HNSFunction*>(function);
    // If the callback for this kind of call is null, nothing is popped and the arguments are
    // reported as not consumed.
    const HNSNativeFn callback = construct ? f->constructor : f->function;
    if (callback == nullptr)
        return count;
    HNPlayer* player = f->machine->player;
    const int32_t n = count > 0 ? count : 0;
    // With the flag set and 2 arguments, 3 entries are made: the function first, then the
    // arguments, and the callback gets count 3. There is no hidden bound word as in
    // functionExecute.
    const int32_t lead = (f->flags & kVZPassFunction) ? 1 : 0;
    HNSEntry* entries = HNSValue_newArray(n + lead, player);
    if (entries == nullptr)
        return count;
    if (lead != 0)
        HNValue_setObject(&entries[0].value, f);
    for (int32_t i = 0; i < n; ++i)
        if (frame != nullptr && frame->top > 0)
            entries[lead + i].value = HNActionStackFrame_popValue(frame);
    callback(player, self, n + lead, entries, result);
    // Releases the arguments, so a callback must copy whatever it wants to keep.
    HNSValue_deleteArray(entries);
    return 0;
}

_vzObject* defineHNS(HNPlayer* player, _vzObject* object, const char* name, HNSNativeFn function,
    HNSNativeFn constructor)
{
    if (player == nullptr || player->core == nullptr || object == nullptr || name == nullptr)
        return nullptr;
    auto* f = static_cast<HNSFunction*>(
        HNObject_newFunction(&kHNSFunctionOps, hnsExecute, nullptr, &player->vm));
    if (f == nullptr)
        return nullptr;
    f->function = function;
    f->constructor = constructor;
    // Stores the function as vzCore_newFunction does: directly in the pool, with the event mask
    // updated for names beginning with "on". The member and the caller each have a reference.
    HNVariable* v = HNVariablePool_findVariable(object->members, name, true);
    if (v == nullptr) {
        HNObject_unref(f);
        return nullptr;
    }
    hn_variable_assign_object(v, f);
    if (name[0] == 'o' && name[1] == 'n')
        object->eventFlags |= hn_event_name_to_flag(name);
    return f;
}

// The words of the entries as a plain array of value words (not held), or null.
HNValue* entryWords(HNPlayer* player, int32_t count, const HNSEntry* entries)
{
    // At least one slot is allocated, so a call without arguments still gives a non-null block and
    // null can mean failure. The words share the references of the entries: free the block alone
    // and keep the entries alive meanwhile.
    auto* words = static_cast<HNValue*>(YLMemoryManager::allocClear(
        player->heap, static_cast<uint32_t>((count > 0 ? count : 1) * sizeof(HNValue))));
    if (words != nullptr)
        for (int32_t i = 0; i < count; ++i)
            words[i] = entries[i].value;
    return words;
}

} // namespace

HNSValue* HNSValue_new(HNPlayer* player) { return newCell(player, kHNValueUndefined); }
HNSValue* HNSValue_newNull(HNPlayer* player) { return newCell(player, kHNValueNull); }
HNSValue* HNSValue_newBoolean(int32_t flag, HNPlayer* player)
{
    return newCell(player, flag != 0 ? kHNValueTrue : kHNValueFalse);
}
HNSValue* HNSValue_newInt32(int32_t n, HNPlayer* player)
{
    return newCell(player, vzCore_newValueInteger(player, n));
}
HNSValue* HNSValue_newNumber(double d, HNPlayer* player)
{
    return newCell(player, vzCore_newValueDouble(player, d));
}
HNSValue* HNSValue_newString(const char* text, HNPlayer* player)
{
    return newCell(player, vzCore_newValueString(player, text));
}
HNSValue* HNSValue_newObject(_vzObject* object, HNPlayer* player)
{
    return newCell(player, vzCore_newValueObject(player, object));
}

// Mirrors vzCore_newValueArray, but the elements are HNSEntry records behind a single count word.
// The result must go to HNSValue_deleteArray, which steps back over that word.
HNSEntry* HNSValue_newArray(int32_t count, HNPlayer* player)
{
    if (player == nullptr || count < 0)
        return nullptr;
    // One count word, then the entries.
    auto* block = static_cast<HNValue*>(YLMemoryManager::allocClear(
        player->heap, static_cast<uint32_t>(sizeof(HNValue) + size_t(count) * sizeof(HNSEntry))));
    if (block == nullptr)
        return nullptr;
    block[0] = static_cast<HNValue>(count);
    return reinterpret_cast<HNSEntry*>(block + 1);
}

// Frees the content and then the cell, which was allocated on its own by newCell.
void HNSValue_delete(HNSValue* cell)
{
    if (cell == nullptr)
        return;
    HNValue_free(cell);
    YLMemoryManager::free(cell);
}

void HNSValue_deleteArray(HNSEntry* array)
{
    if (array == nullptr)
        return;
    HNValue* block = reinterpret_cast<HNValue*>(array) - 1;
    for (auto i = static_cast<int64_t>(block[0]) - 1; i >= 0; --i)
        HNValue_free(&array[i].value);
    YLMemoryManager::free(block);
}

int32_t HNSValue_getType(const HNSValue* cell)
{
    const int32_t t = vzValue_getType(cell);
    // This layer has no separate integer type, so integers are reported as numbers.
    return t == kVZTypeInteger ? kVZTypeNumber : t;
}
int32_t HNSValue_getBoolean(const HNSValue* cell, HNPlayer* player)
{
    // Converts by the rules of the script engine, unlike vzValue_getBoolean, and so needs a
    // player. Without one the answer is 0.
    return cell != nullptr && player != nullptr && HNValue_getBoolean(*cell, &player->vm) ? 1 : 0;
}
int32_t HNSValue_getInt32(const HNSValue* cell, HNPlayer* player)
{
    return cell != nullptr && player != nullptr ? HNValue_getInteger(*cell, &player->vm) : 0;
}
double HNSValue_getNumber(const HNSValue* cell, HNPlayer* player)
{
    if (cell == nullptr || player == nullptr)
        return 0;
    YLFixed2 n = YLFixed2_fromInt(0);
    HNValue_getNumber(*cell, &n, &player->vm);
    return YLFixed2_value(&n);
}
// Gives a 16.16 fixed-point number: the integer 3 becomes 0x30000. Inline integers are shifted as
// unsigned, and the range that fits is -32768 to 32767.
int32_t HNSValue_getFixed(const HNSValue* cell)
{
    if (cell == nullptr)
        return 0;
    if (HNValue_isInteger(*cell))
        return static_cast<int32_t>(static_cast<uint32_t>(HNValue_inlineInteger(*cell)) << 16);
    if (HNValue_isBoxed(*cell)) {
        const YLFixed2 n = boxedNumber(*cell);
        return YLFixed2_valueYLSingle(&n);
    }
    return 0;
}
const char* HNSValue_getString(const HNSValue* cell) { return vzValue_getString(cell); }
_vzObject* HNSValue_getObject(const HNSValue* cell, HNPlayer*) { return vzValue_getObject(cell); }
void HNSValue_setUndefined(HNSValue* cell) { vzValue_setUndefined(cell); }
void HNSValue_setNull(HNSValue* cell) { vzValue_setNull(cell); }
void HNSValue_setBoolean(HNSValue* cell, int32_t flag) { vzValue_setBoolean(cell, flag, nullptr); }
void HNSValue_setInt32(HNSValue* cell, int32_t n, HNPlayer* player)
{
    vzValue_setInteger(cell, n, player);
}
void HNSValue_setNumber(HNSValue* cell, double d, HNPlayer* player)
{
    vzValue_setDouble(cell, d, player);
}
void HNSValue_setString(HNSValue* cell, const char* text, HNPlayer* player)
{
    if (text != nullptr)
        vzValue_setString(cell, text, player);
}
// A null object leaves the cell unchanged, while vzValue_setObject would make it undefined.
void HNSValue_setObject(HNSValue* cell, _vzObject* object)
{
    if (cell != nullptr && object != nullptr)
        HNValue_setObject(cell, object);
}

// Uses a different slot from vzObject_setFinalizeFunction, so one object can carry both kinds of
// finalizer.
void HNSObject_setFinalizeFunction(_vzObject* object, HNSFinalizeFn finalize)
{
    if (object != nullptr)
        if (HNObjectHook* hook = hookOf(object))
            hook->nativeFinalizer = finalize;
}

// The HNS names of the object, array and root operations: the same as their vz forms.
_vzObject* HNSObject_ref(_vzObject* object) { return vzObject_ref(object); }
void HNSObject_unref(_vzObject* object) { vzObject_unref(object); }
void* HNSObject_getPrivateData(_vzObject* object) { return vzObject_getPrivateData(object); }
void HNSObject_setPrivateData(_vzObject* object, void* data)
{
    vzObject_setPrivateData(object, data);
}
int32_t HNSObject_hasProperty(_vzObject* object, const char* name)
{
    return vzObject_hasProperty(object, name);
}
int32_t HNSObject_deleteProperty(_vzObject* object, const char* name)
{
    return vzObject_deleteProperty(object, name);
}
int32_t HNSArray_getLength(_vzObject* array) { return vzArray_getLength(array); }
void HNSArray_setValue(_vzObject* array, int32_t index, const HNSValue* cell)
{
    vzArray_setValue(array, index, cell);
}
void HNSArray_setLength(_vzObject* array, int32_t length) { vzArray_setLength(array, length); }
_vzObject* HNS_NewArray(HNPlayer* player, int32_t length)
{
    return vzCore_newArray(player, length);
}
_vzObject* HNS_GetGlobalObject(HNPlayer* player) { return vzCore_getGlobalObject(player); }
_vzObject* HNS_GetRootMovieClip(HNPlayer* player) { return vzCore_getRootMovieClip(player); }

// Returns a borrowed pointer with no added reference, unlike HNS_GetGlobalObject and
// HNS_GetRootMovieClip.
_vzObject* HNSObject_getProto(_vzObject* object)
{
    return object != nullptr ? object->protoLink : nullptr;
}

int32_t HNSObject_getProperty(_vzObject* object, const char* name, HNSValue* cell)
{
    return vzObject_getProperty(object, name, cell);
}
void HNSObject_setProperty(_vzObject* object, const char* name, const HNSValue* cell)
{
    vzObject_setProperty(object, name, cell);
}

void HNSObject_callMethod(
    _vzObject* object, const char* name, int32_t count, const HNSEntry* arguments, HNSValue* result)
{
    if (object == nullptr || name == nullptr)
        return;
    const int32_t n = arguments != nullptr && count > 0 ? count : 0;
    // The engine expects an unbroken array of words, so the words are taken out of the entries
    // first. The references stay with the entries, and only the block is freed after the call.
    HNValue* words = entryWords(object->machine->player, n, arguments);
    if (words == nullptr)
        return;
    HNObject_callMethodNoFrame(object, name, n, words, result);
    YLMemoryManager::free(words);
}

// The names are string constants and must not be freed. Anything outside the three tested kinds,
// functions included, is reported as "Object".
const char* HNSObject_getClass(_vzObject* object)
{
    if (vzObject_isBitmapData(object))
        return "BitmapData";
    if (vzObject_isMovieClip(object))
        return "MovieClip";
    if (vzObject_isArray(object))
        return "Array";
    return "Object";
}

// The caller owns the object returned, as with vzCore_newObject, and keeps its argument entries.
_vzObject* HNS_NewObject(
    HNPlayer* player, _vzObject* classFunction, int32_t count, const HNSEntry* arguments)
{
    if (player == nullptr || player->core == nullptr)
        return nullptr;
    const int32_t n = arguments != nullptr && count > 0 ? count : 0;
    HNValue* words = entryWords(player, n, arguments);
    if (words == nullptr)
        return nullptr;
    _vzObject* o = vzCore_newObject(player, classFunction, n, words);
    YLMemoryManager::free(words);
    return o;
}

// Each call makes a new cell that the caller must release with HNSValue_delete. An index outside
// the array gives a cell holding undefined, while null means no array or no memory.
HNSValue* HNSArray_getValue(_vzObject* array, int32_t index)
{
    if (!vzObject_isArray(array))
        return nullptr;
    HNPlayer* player = array->machine->player;
    HNValue v = kHNValueUndefined;
    (void)vzArray_getValue(array, index, &v); // outside the array: undefined
    return newCell(player, v);
}

_vzObject* HNS_DefineFunction(
    HNPlayer* player, _vzObject* object, const char* name, HNSNativeFn callback)
{
    // The constructor callback is null, so using new on such a function runs no host code.
    // HNS_DefineClass is the reverse: a plain call does nothing.
    return defineHNS(player, object, name, callback, nullptr);
}

_vzObject* HNS_DefineClass(
    HNPlayer* player, _vzObject* object, const char* name, HNSNativeFn constructor)
{
    return defineHNS(player, object, name, nullptr, constructor);
}

void HNSFunction_setFlag(_vzObject* function, uint32_t bits, int32_t on)
{
    // Only functions made by defineHNS are accepted. Null and other objects, including functions
    // from vzCore_newFunction, are ignored.
    if (function == nullptr || function->ops != &kHNSFunctionOps)
        return;
    auto* f = static_cast<HNSFunction*>(function);
    // Adds or removes just the given bits. Of these flags, hnsExecute reads kVZPassFunction at
    // each call, so a change takes effect from the next call on.
    f->flags = on != 0 ? f->flags | bits : f->flags & ~bits;
}

// The global object with the global functions and the core classes: Object, Function,
// Boolean, Number, Error, AsBroadcaster, Array, String and Math (Date has its own unit).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "HNBitmapData.h"
#include "HNCore.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLContent.h"
#include "YLDisplay.h"
#include "YLElementBase.h"
#include "YLUtilities.h"
#include "vzHAL.h"
#include "zjx/base/byte_order.h"

namespace {

// Ceiling for growth by element writes and by the methods that add elements, such as push, unshift
// and splice: arrayGrow clamps to it, and arraySetMember declines an index of 16384 or more. An
// explicit length, through HNObjectArray_setLength or HNObjectArray_new, may go further, up to
// kArrayLimit.
constexpr int32_t kGrowLimit = 16384;
// Largest length that can be asked for outright. Past it HNObjectArray_setLength refuses, and
// HNObjectArray_new gives an empty array instead. It also caps the rounded-up capacity in
// arrayReserve.
constexpr int32_t kArrayLimit = 65535;

// ---- helpers of the native method convention

// Pops argument i (0-based) when it is within the count; an argument beyond the count reads
// as undefined.
struct Args {
    // The first argument lies on top of the stack, so popping yields the arguments in call order.
    // A native method returns how many of its arguments it left on the stack: the full count when
    // it popped nothing, left() when it took them through this struct. A wrong number would put
    // the stack out of step for the caller.
    HNActionStackFrame* frame;
    int32_t count;
    int32_t popped = 0;
    HNValue next()
    {
        // An argument beyond the count must not be popped, since the slot below belongs to
        // whatever was on the stack before the call.
        if (popped >= count)
            return kHNValueUndefined;
        ++popped;
        return HNActionStackFrame_popValue(frame);
    }
    // The usual return value of a native method; arguments that were never asked for remain on the
    // stack and are counted here.
    int32_t left() const { return count - popped; }
};

YLFixed2 numberOf(HNValue v, YLVirtualMachine2* vm)
{
    // The preset 0 is the answer if HNValue_getNumber leaves n unwritten.
    YLFixed2 n = YLFixed2_fromInt(0);
    HNValue_getNumber(v, &n, vm);
    return n;
}

YLFixed2 nan() { return YLFixed2_fromBits(kYLFixed2NaN); }

void setText(HNValue* result, const char* text, YLVirtualMachine2* vm)
{
    HNValue_setCString(result, text, vm->heap);
}

void setOwnedString(HNValue* result, YLString* s)
{
    // The string's reference moves into the result: no YLString_ref is made here, so callers hand
    // over a string they own and don't unref it afterwards. With a null string the old result is
    // released and nothing is stored.
    HNValue_free(result);
    if (s != nullptr)
        *result = HNValue_makePointer(s, kHNValueTagString);
}

// ---- class data

struct ValueObject : HNObject {
    // The wrapped primitive of a Boolean, Number or String object. The struct is the same for all
    // three; which one an object is can be told only by the address of its ops table, which
    // valueThis compares.
    HNValue value;
};
void valueFinalize(HNObject* o) { HNValue_free(&static_cast<ValueObject*>(o)->value); }
const HNObjectOps kBooleanOps
    = {sizeof(ValueObject), valueFinalize, nullptr, nullptr, nullptr, nullptr, nullptr};
const HNObjectOps kNumberOps
    = {sizeof(ValueObject), valueFinalize, nullptr, nullptr, nullptr, nullptr, nullptr};

int32_t stringGetMember(HNObject* o, const char* name, uint32_t, HNValue* result)
{
    // Returning 0 means the name is not one the class answers itself. Here that is every name but
    // "length", compared with case.
    if (std::strcmp(name, "length") != 0)
        return 0;
    // A null result is a pure existence test, as objectHasOwnProperty makes it; the name is then
    // acknowledged without counting the characters.
    if (result != nullptr) {
        const HNValue v = static_cast<ValueObject*>(o)->value;
        int32_t n = 0;
        if (HNValue_isString(v)) {
            const YLString* s = HNValue_string(v);
            // The length is counted in characters at each read, by the encoding of the machine's
            // row, so a two-byte character counts as one.
            n = o->machine->row.utf8 ? static_cast<int32_t>(yl_strlen_utf8(YLString_text(s)))
                                     : static_cast<int32_t>(yl_strlen_mb(YLString_text(s)));
        }
        HNValue_setInteger(result, n, o->machine);
    }
    return 1;
}
const HNObjectOps kStringOps
    = {sizeof(ValueObject), valueFinalize, stringGetMember, nullptr, nullptr, nullptr, nullptr};
const HNObjectOps kErrorOps
    = {sizeof(HNObject), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

ValueObject* valueThis(HNObject* self, const HNObjectOps* ops)
{
    // The ops address stands in for a type check before the cast. Null, or an object of another
    // class, gives null, and the methods must test for it because a script can call them on any
    // object.
    return self != nullptr && self->ops == ops ? static_cast<ValueObject*>(self) : nullptr;
}

// ---- arrays

void arrayFinalize(HNObject* o)
{
    // The first length slots are the ones that hold references. The slots above are kept empty by
    // the methods that shorten the array, so they need no release here.
    auto* a = static_cast<HNObjectArray*>(o);
    for (int32_t i = 0; i < a->length; ++i)
        HNValue_free(&a->values[i]);
    if (a->values != nullptr)
        YLMemoryManager::free(a->values);
    a->values = nullptr;
    a->length = a->capacity = 0;
}

bool arrayIndex(const char* name, int32_t* index)
{
    // The first character must be a digit, so "-1", "" and "length" are turned down before any
    // parsing and aren't taken for an index.
    if (*name < '0' || *name > '9')
        return false;
    return HNString2Integer(name, index, 10, true);
}

bool arrayReserve(HNObjectArray* a, int32_t capacity, bool exact)
{
    // Makes room for capacity slots without touching length. The elements move bit by bit into a
    // cleared store, so no reference count changes, and on failure the array still has its old
    // store. Callers set length themselves, and the cleared slots are what lets them do so without
    // filling the new elements.
    if (capacity <= a->capacity)
        return true;
    int32_t grown = capacity;
    if (!exact) {
        // Below 256 the capacity becomes the next power of two, so 5 asks for 8 slots. From 256 on
        // a thirty-second is added, so 320 asks for 330. This spares repeated pushes a new store
        // each time; exact requests skip it, since a length that was set outright may never grow.
        if (capacity < 256) {
            grown = 1;
            while (grown < capacity)
                grown *= 2;
        } else {
            grown = capacity + capacity / 32;
        }
        if (grown > kArrayLimit)
            grown = kArrayLimit;
    }
    auto* store = static_cast<HNValue*>(YLMemoryManager::allocClear(
        a->machine->heap, static_cast<uint32_t>(grown) * sizeof(HNValue)));
    if (store == nullptr)
        return false;
    if (a->values != nullptr) {
        std::memcpy(store, a->values, static_cast<size_t>(a->length) * sizeof(HNValue));
        YLMemoryManager::free(a->values);
    }
    a->values = store;
    a->capacity = grown;
    return true;
}

bool arrayGrow(HNObjectArray* a, int32_t length)
{
    // The request is clamped rather than refused, so true doesn't promise the full length.
    // arrayPush and arrayUnshift apply the same limit to their own count before they call, and
    // arraySplice checks it first.
    if (length > kGrowLimit)
        length = kGrowLimit;
    if (!arrayReserve(a, length, false))
        return false;
    // The larger of the two lengths is kept, so growing an array can't cut it. An array made
    // longer than kGrowLimit through its length keeps that length.
    a->length = length > a->length ? length : a->length;
    return true;
}

int32_t arrayGetMember(HNObject* o, const char* name, uint32_t, HNValue* result)
{
    auto* a = static_cast<HNObjectArray*>(o);
    // "length" comes before the index test and is matched without regard to case on a machine
    // whose row is not case sensitive. The set side makes the same test, so both must change
    // together.
    if (std::strcmp(name, "length") == 0
        || (!o->machine->row.caseSensitive && strcasecmp(name, "length") == 0)) {
        if (result != nullptr)
            HNValue_setInteger(result, a->length, o->machine);
        return 1;
    }
    int32_t index = 0;
    // A name that is no index, or an index at or past the length, answers 0: the array does not
    // own it. With a null result an index inside the length is just acknowledged.
    if (!arrayIndex(name, &index) || index < 0 || index >= a->length)
        return 0;
    if (result != nullptr)
        HNValue_copy(result, a->values[index], o->machine);
    return 1;
}

int32_t arraySetMember(HNObject* o, const char* name, uint32_t, const HNValue* value)
{
    auto* a = static_cast<HNObjectArray*>(o);
    YLVirtualMachine2* vm = o->machine;
    if (std::strcmp(name, "length") == 0
        || (!vm->row.caseSensitive && strcasecmp(name, "length") == 0)) {
        // A length past the limit (or out of memory) leaves the array as it was.
        (void)HNObjectArray_setLength(a, HNValue_getInteger(*value, vm));
        return 1;
    }
    int32_t index = 0;
    // An index of 16384 or more answers 0, which leaves the name to the caller like any other that
    // the array doesn't handle.
    if (!arrayIndex(name, &index) || index < 0 || index >= kGrowLimit)
        return 0;
    // Writing past the end stretches the array: index 5 on a length of 2 makes the length 6 and
    // leaves slots 2 to 4 empty. If the growth fails, the write is dropped, but 1 is still
    // returned so that the name isn't stored elsewhere as a plain member.
    if (index >= a->length && !arrayGrow(a, index + 1))
        return 1;
    HNValue_copy(&a->values[index], *value, vm);
    return 1;
}

void arrayEnumerate(HNObject* o, HNActionStackFrame* frame)
{
    auto* a = static_cast<HNObjectArray*>(o);
    // The indexes are pushed in ascending order, so the last one ends on top of the stack.
    // "length" is not among them.
    for (int32_t i = 0; i < a->length; ++i)
        HNActionStackFrame_pushInt32(frame, i);
}

void arrayMark(HNObject* o)
{
    auto* a = static_cast<HNObjectArray*>(o);
    // Only object elements can lead to further objects, so other values are passed over.
    for (int32_t i = a->length - 1; i >= 0; --i)
        if (HNValue_isObject(a->values[i]))
            HNObject_mark(HNValue_object(a->values[i]));
}

void arrayUnlink(HNObject* o)
{
    // Releases what the elements refer to but keeps the store and the length; giving back the
    // store is the work of arrayFinalize.
    auto* a = static_cast<HNObjectArray*>(o);
    for (int32_t i = 0; i < a->length; ++i)
        HNValue_free(&a->values[i]);
}

HNObjectArray* arrayThis(HNObject* self)
{
    // Used on arguments and member values as well as on the receiver. Null means no array, which
    // most callers treat as a plain value or as nothing to do.
    return self != nullptr && self->ops == &HNObjectArray_ops ? static_cast<HNObjectArray*>(self)
                                                              : nullptr;
}

YLString* arrayJoin(HNObjectArray* a, const char* separator, YLVirtualMachine2* vm, int depth = 0)
{
    // Builds the text element by element and returns a string that the caller owns, or null when
    // it couldn't be created. The separator applies to the outer level alone; nested arrays are
    // joined with a comma. So [1,[2,3]] joined with "-" gives "1-2,3".
    YLString* out = YLString_new("", vm->heap);
    for (int32_t i = 0; out != nullptr && i < a->length; ++i) {
        // Out of memory stops the player; the join ends with it.
        if (i > 0)
            (void)YLString_addNativeN(
                &out, separator, static_cast<uint32_t>(std::strlen(separator)), vm->heap);
        YLString* s = nullptr;
        const HNValue v = a->values[i];
        // Depth bounds the recursion, because an array may contain itself. Arrays nest down to
        // depth 8; there an object element adds no text, just its separator, while numbers and
        // strings are still written out.
        if (HNValue_isObject(v) && HNValue_object(v)->ops == &HNObjectArray_ops && depth < 8)
            s = arrayJoin(static_cast<HNObjectArray*>(HNValue_object(v)), ",", vm, depth + 1);
        else if (!(HNValue_isObject(v) && depth >= 8))
            s = HNValue_getString(v, vm);
        if (s != nullptr) {
            (void)YLString_add(&out, s, vm->heap);
            YLString_unref(s);
        }
    }
    return out;
}

} // namespace

// Besides the class behaviour, the address of this table is the identity that arrayThis and
// arrayJoin test.
const HNObjectOps HNObjectArray_ops = {sizeof(HNObjectArray), arrayFinalize, arrayGetMember,
    arraySetMember, arrayEnumerate, arrayMark, arrayUnlink};

HNObjectArray* HNObjectArray_new(int32_t length, YLVirtualMachine2* vm)
{
    // The caller gets a reference it must drop. Null is returned only when the object itself can't
    // be made: a length that is out of range, or whose store can't be allocated, gives an empty
    // array. Callers that fill the elements must therefore compare or loop by the array's own
    // length, not by the one they asked for.
    auto* a = static_cast<HNObjectArray*>(
        HNObject_newInstance(&HNObjectArray_ops, vm->prototypes[kHNProtoArray], vm));
    if (a == nullptr)
        return nullptr;
    if (length > 0 && length <= kArrayLimit && arrayReserve(a, length, true))
        a->length = length;
    return a;
}

bool HNObjectArray_setValue(HNObjectArray* a, int32_t index, HNValue value)
{
    // Writes inside the current length only; unlike a script's element write, this doesn't stretch
    // the array.
    if (index < 0 || index >= a->length)
        return false;
    HNValue_copy(&a->values[index], value, a->machine);
    return true;
}

bool HNObjectArray_setLength(HNObjectArray* a, int32_t n)
{
    // Returns false, with the array as it was, when the length is past kArrayLimit or memory runs
    // out; a negative length counts as 0. Shrinking can't fail.
    if (n < 0)
        n = 0;
    // The cut elements must be released before length drops, since afterwards nothing would reach
    // them. From length 5 to 2 this frees slots 2, 3 and 4; the store keeps its capacity. When
    // growing, the loop doesn't run.
    for (int32_t i = n; i < a->length; ++i)
        HNValue_free(&a->values[i]);
    if (n < a->length) {
        a->length = n;
        return true;
    }
    if (n > kArrayLimit)
        return false;
    // An exact reserve: a length that was set outright gets that many slots and no spare ones.
    if (!arrayReserve(a, n, true))
        return false;
    a->length = n;
    return true;
}

HNObject* HNObjectNumber_new(HNValue value, YLVirtualMachine2* vm)
{
    auto* o = static_cast<ValueObject*>(
        HNObject_newInstance(&kNumberOps, vm->prototypes[kHNProtoNumber], vm));
    if (o != nullptr)
        HNValue_copy(&o->value, value, vm);
    return o;
}

HNObject* HNObjectBoolean_new(uint8_t value, YLVirtualMachine2* vm)
{
    auto* o = static_cast<ValueObject*>(
        HNObject_newInstance(&kBooleanOps, vm->prototypes[kHNProtoBoolean], vm));
    if (o != nullptr)
        o->value = value ? kHNValueTrue : kHNValueFalse;
    return o;
}

HNObject* HNObjectString_new(YLString* value, YLVirtualMachine2* vm)
{
    auto* o = static_cast<ValueObject*>(
        HNObject_newInstance(&kStringOps, vm->prototypes[kHNProtoString], vm));
    if (o != nullptr)
        HNValue_setString(&o->value, value);
    return o;
}

namespace {

// ---- Object

int32_t objectToString(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    setText(result, "[object Object]", f->machine);
    return count;
}

int32_t objectValueOf(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // Programs give a value of their own, others answer themselves. A program that is no longer
    // alive has no property to read and answers an empty text.
    if (HNObject_isProgram(self)) {
        if (hn_program_alive(self))
            hn_program_get_property(static_cast<HNProgram*>(self), 200, result);
        else
            setText(result, "", f->machine);
    } else {
        HNValue_setObject(result, self);
    }
    return count;
}

int32_t objectHasOwnProperty(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1) {
        HNValue_setBoolean(result, 0);
        return count;
    }
    Args a{f, count};
    HNValue v = a.next();
    YLString* name = HNValue_getString(v, f->machine);
    HNValue_free(&v);
    bool own = false;
    if (name != nullptr && self != nullptr) {
        const char* t = YLString_text(name);
        // "__proto__" is the prototype link alone; other names are the pool's or the class's.
        if (std::strncmp(t, "__proto__", 9) == 0) {
            own = self->protoLink != nullptr;
        } else {
            // The last argument false asks for a lookup without creating the variable; a mere
            // question must not add a member.
            own = HNVariablePool_findVariableWithHash(self->members, t, HNVariable_hash(t), false)
                != nullptr;
            // The null result turns the class's getter into an existence test. This is how
            // "length" and the indexes inside the length of an array count as its own, though they
            // are not in the variable pool.
            if (!own && self->ops->getMember != nullptr)
                own = self->ops->getMember(self, t, 0, nullptr) != 0;
        }
        YLString_unref(name);
    }
    HNValue_setBoolean(result, own);
    return a.left();
}

int32_t objectIsPropertyEnumerable(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // Without an argument the result stays as the caller set it, whereas hasOwnProperty answers
    // false.
    if (count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.next();
    YLString* name = HNValue_getString(v, f->machine);
    HNValue_free(&v);
    bool enumerable = false;
    if (name != nullptr && self != nullptr) {
        HNVariable* var = HNVariablePool_findVariableWithHash(
            self->members, YLString_text(name), HNVariable_hash(YLString_text(name)), false);
        // A variable that was found still answers false when the pool has a parent or when its
        // flag hides it from enumeration.
        enumerable = var != nullptr && self->members->parent == nullptr
            && !(var->flags & kHNVariableNotEnumerated);
        YLString_unref(name);
    }
    HNValue_setBoolean(result, enumerable);
    return a.left();
}

int32_t objectIsPrototypeOf(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.next();
    bool found = false;
    if (HNValue_isObject(v)) {
        // The count ends the walk on a prototype chain that loops back on itself, since a script
        // can make one. Chains are followed for at most 256 objects.
        int guard = 0;
        for (HNObject* o = HNValue_object(v); o != nullptr && guard < 256;
             o = o->protoLink, ++guard)
            if (o == self)
                found = true;
    }
    HNValue_free(&v);
    HNValue_setBoolean(result, found);
    return a.left();
}

int32_t objectAddProperty(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // Tested by peeking, before anything is popped, so the full count can be returned. Once the
    // pops below have run, three arguments are gone on every path.
    if (count < 3 || HNActionStackFrame_peekType(f, 3) == 0) {
        HNValue_setBoolean(result, 0);
        return count;
    }
    YLString* name = HNActionStackFrame_popString(f);
    HNObject* getter = HNActionStackFrame_popObjectConvert(f, f->machine->player);
    HNObject* setter = HNActionStackFrame_popObjectConvert(f, f->machine->player);
    bool ok = false;
    // The getter must be a function; the setter may be null, which leaves a property that has no
    // setter.
    if (name != nullptr && HNObject_isFunction(getter)
        && (setter == nullptr || HNObject_isFunction(setter)) && self != nullptr) {
        HNVariable* v = HNVariablePool_findVariable(self->members, YLString_text(name), true);
        if (v != nullptr) {
            // Only accessors installed by a script are counted references held by the variable,
            // and the flag tells them from others. They are dropped before the new pair overwrites
            // them, or they would leak.
            if (v->flags & kHNVariableScriptProperty) {
                HNObject_unref(static_cast<HNObject*>(v->getter));
                HNObject_unref(static_cast<HNObject*>(v->setter));
            }
            v->flags |= kHNVariableScriptProperty;
            v->getter = getter;
            v->setter = setter;
            // The popped references now belong to the variable. Clearing the locals keeps the
            // common unrefs below from taking them away again; when anything failed, those unrefs
            // release both.
            getter = setter = nullptr;
            ok = true;
        }
    }
    HNObject_unref(getter);
    HNObject_unref(setter);
    if (name != nullptr)
        YLString_unref(name);
    HNValue_setBoolean(result, ok);
    return count - 3;
}

int32_t objectWatch(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 2) {
        HNValue_setBoolean(result, 0);
        return count;
    }
    YLVirtualMachine2* vm = f->machine;
    YLString* name = HNActionStackFrame_popString(f);
    HNObject* callback = HNActionStackFrame_popObjectConvert(f, vm->player);
    // The third argument is optional. The number left must follow the same test, because two or
    // three values were popped.
    HNValue userData = count >= 3 ? HNActionStackFrame_popValue(f) : kHNValueUndefined;
    const int32_t left = count - (count >= 3 ? 3 : 2);
    if (name == nullptr || callback == nullptr || self == nullptr) {
        if (name != nullptr)
            YLString_unref(name);
        HNObject_unref(callback);
        HNValue_free(&userData);
        HNValue_setBoolean(result, 0);
        return left;
    }
    // The hook record is made at the first watch of an object. It is allocated cleared, so its
    // list starts out empty with a count of 0.
    if (self->hook == nullptr)
        self->hook = static_cast<HNObjectHook*>(
            YLMemoryManager::allocClear(vm->heap, sizeof(HNObjectHook)));
    HNObjectHook* hook = self->hook;
    bool ok = false;
    if (hook != nullptr) {
        for (int32_t i = hook->watchCount - 1; i >= 0; --i) {
            // A name is watched once: watching it again swaps the callback and the user data in
            // place and keeps the entry's own name reference. Names are compared by the machine's
            // rule, the same as in objectUnwatch.
            if (HNVariable_nameEquals(vm, hook->watches[i].name, YLString_text(name))) {
                HNObject_unref(hook->watches[i].callback);
                hook->watches[i].callback = callback;
                HNValue_free(&hook->watches[i].userData);
                hook->watches[i].userData = userData;
                callback = nullptr;
                userData = kHNValueUndefined;
                ok = true;
                break;
            }
        }
        if (!ok) {
            // The list grows by one entry at a time. If that fails, the old list and its count are
            // untouched, and the callback and user data, still in the locals, are released at the
            // end.
            void* grown = YLMemoryManager::realloc(vm->heap, hook->watches,
                static_cast<uint32_t>(hook->watchCount + 1) * sizeof(HNObjectWatch));
            if (grown != nullptr) {
                hook->watches = static_cast<HNObjectWatch*>(grown);
                HNObjectWatch& w = hook->watches[hook->watchCount++];
                // The entry needs a reference of its own, because the local one is dropped at the
                // end of the method. Callback and user data are moved instead, which is why those
                // locals are reset.
                YLString_ref(name);
                w.name = name;
                w.callback = callback;
                w.userData = userData;
                callback = nullptr;
                userData = kHNValueUndefined;
                ok = true;
            }
        }
    }
    YLString_unref(name);
    HNObject_unref(callback);
    HNValue_free(&userData);
    HNValue_setBoolean(result, ok);
    return left;
}

int32_t objectUnwatch(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1) {
        HNValue_setBoolean(result, 0);
        return count;
    }
    YLString* name = HNActionStackFrame_popString(f);
    bool removed = false;
    HNObjectHook* hook = self != nullptr ? self->hook : nullptr;
    if (name != nullptr && hook != nullptr) {
        for (int32_t i = hook->watchCount - 1; i >= 0; --i) {
            if (HNVariable_nameEquals(f->machine, hook->watches[i].name, YLString_text(name))) {
                YLString_unref(hook->watches[i].name);
                HNObject_unref(hook->watches[i].callback);
                HNValue_free(&hook->watches[i].userData);
                // Closes the gap by moving the later entries down; removing the first of three
                // moves two. The references of the entry were released just before, as the move
                // overwrites it. The store and the hook stay for later watches.
                std::memmove(&hook->watches[i], &hook->watches[i + 1],
                    static_cast<size_t>(hook->watchCount - i - 1) * sizeof(HNObjectWatch));
                --hook->watchCount;
                removed = true;
                break;
            }
        }
    }
    if (name != nullptr)
        YLString_unref(name);
    HNValue_setBoolean(result, removed);
    return count - 1;
}

int32_t objectRegisterClass(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // The refusal is set first, so each early return below answers false.
    HNValue_setBoolean(result, 0);
    if (count < 2)
        return count;
    const int32_t classType = HNActionStackFrame_peekType(f, 2);
    if (classType != 0 && classType != 2 && classType != -8)
        return count;
    YLVirtualMachine2* vm = f->machine;
    YLString* name = HNActionStackFrame_popString(f);
    if (name == nullptr) {
        // The name has been popped even though it is null, so the class must go too to make the
        // returned count right.
        HNActionStackFrame_popOnly(f);
        return count - 2;
    }
    HNObject* cls = HNActionStackFrame_popObject(f);
    // Accepts no class, which clears a link, or a function written in script. Built-in functions
    // are turned down and the answer stays false.
    if (cls == nullptr || cls->ops == &HNObjectUserFunction_ops) {
        YLElement* e = nullptr;
        if (vm->core != nullptr) {
            // The name is searched from the node the frame is running for, if there is one, and
            // otherwise in the main content.
            if (f->target != nullptr && f->target->node != nullptr)
                e = vm->core->findAsset(f->target->node, YLString_text(name));
            else if (vm->core->mainContent != nullptr)
                e = vm->core->findAsset(vm->core->mainContent, YLString_text(name), false);
        }
        if (e != nullptr && e->kind == kYLElementSprite) {
            // The new class is referenced before the old one is released. If the same class is
            // registered again, the opposite order could free it between the two steps.
            HNObject_ref(cls);
            HNObject_unref(e->linkedClass);
            e->linkedClass = cls;
        }
        // Says that the class was acceptable; it is set even when no sprite was found under the
        // name.
        HNValue_setBoolean(result, 1);
    }
    HNObject_unref(cls);
    YLString_unref(name);
    return count - 2;
}

// ---- Function

int32_t functionCallApply(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f, bool apply)
{
    // Shared by call and apply. The first argument becomes the receiver, the rest are laid out on
    // a scratch frame and the function runs there. With apply the list is popped; with call the
    // arguments are only peeked at, so they remain on the caller's stack and are part of the
    // returned number.
    if (!HNObject_isFunction(self))
        return count;
    YLVirtualMachine2* vm = f->machine;
    HNObject* thisArg = nullptr;
    int32_t left = count;
    if (count > 0) {
        thisArg = HNActionStackFrame_popObjectConvert(f, vm->player);
        --left;
    }
    // A missing receiver, or one that converts to null, is replaced by the global object. It is
    // referenced so that the unref at the end fits both cases.
    if (thisArg == nullptr) {
        thisArg = vm->global;
        HNObject_ref(thisArg);
    }
    HNActionStackFrame scratch;
    if (!HNActionStackFrame_initialize(&scratch, vm)) {
        HNObject_unref(thisArg);
        return left;
    }
    scratch.callee = f->callee;
    int32_t n = 0;
    if (!apply) {
        // Pushed from the deepest to the topmost, so the first argument ends on top again. For
        // call(t, a, b), t is gone and left is 2: peek 2 is b and is pushed first, then peek 1,
        // which is a.
        for (int32_t i = left; i >= 1; --i)
            HNActionStackFrame_pushValue(&scratch, HNActionStackFrame_peek(f, i));
        n = left;
    } else if (left > 0) {
        HNObject* list = HNActionStackFrame_popObject(f);
        --left;
        // The same reversed order as for call. A second argument that is not an array passes no
        // arguments at all.
        if (HNObjectArray* a = arrayThis(list)) {
            for (int32_t i = a->length - 1; i >= 0; --i)
                HNActionStackFrame_pushValue(&scratch, a->values[i]);
            n = a->length;
        }
        HNObject_unref(list);
    }
    // The function may drop the last other reference to itself while it runs; this one keeps it in
    // place until the call is over.
    HNObject_ref(self);
    const int32_t unused = HNObjectFunction_execute(self, thisArg, n, result, &scratch, 0);
    (void)unused;
    HNObject_unref(self);
    HNActionStackFrame_finalize(&scratch);
    HNObject_unref(thisArg);
    return left;
}

int32_t functionCall(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return functionCallApply(self, count, result, f, false);
}

int32_t functionApply(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return functionCallApply(self, count, result, f, true);
}

int32_t functionToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // The prototype of all functions is itself a plain object, and its text says so.
    setText(result,
        self == f->machine->prototypes[kHNProtoFunction] ? "[object Object]" : "[type Function]",
        f->machine);
    return count;
}

// ---- constructors

int32_t objectConstructor(
    HNObject*, HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f, int32_t)
{
    YLVirtualMachine2* vm = f->machine;
    // No argument makes an empty object. With one, the argument is converted to an object and
    // answered. When the conversion gives null, the result is left alone.
    if (count == 0) {
        HNObject* o = HNObjectObject_new(vm);
        HNValue_setObject(result, o);
        // The result holds its own reference, so the one from creation has to be dropped.
        HNObject_unref(o);
        return 0;
    }
    HNObject* o = HNActionStackFrame_popObjectConvert(f, vm->player);
    if (o != nullptr) {
        HNValue_setObject(result, o);
        HNObject_unref(o);
    }
    return count - 1;
}

int32_t functionConstructor(HNObject* fn, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* f, int32_t construct)
{
    // The Function constructor does what the one of Object does: a function passed in comes back,
    // and no code is built from text.
    return objectConstructor(fn, self, count, result, f, construct);
}

int32_t booleanConstructor(HNObject*, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* f, int32_t construct)
{
    Args a{f, count};
    HNValue v = a.next();
    // A missing argument gives false without converting anything. Number and String work likewise
    // with 0 and the empty string; an undefined passed explicitly does go through the conversion.
    const uint8_t b = count > 0 ? HNValue_getBoolean(v, f->machine) : 0;
    HNValue_free(&v);
    // With new, the value goes into the object that was made; as a plain call the converted
    // primitive is the result. The class is checked too, because the receiver can be another kind
    // of object, and then the primitive is answered. Number and String follow the same scheme.
    if (ValueObject* o = valueThis(self, &kBooleanOps); construct && o != nullptr)
        o->value = b ? kHNValueTrue : kHNValueFalse;
    else
        HNValue_setBoolean(result, b);
    return a.left();
}

int32_t numberConstructor(HNObject*, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* f, int32_t construct)
{
    Args a{f, count};
    HNValue v = a.next();
    const YLFixed2 n = count > 0 ? numberOf(v, f->machine) : YLFixed2_fromInt(0);
    HNValue_free(&v);
    if (ValueObject* o = valueThis(self, &kNumberOps); construct && o != nullptr)
        HNValue_setNumber(&o->value, n, f->machine);
    else
        HNValue_setNumber(result, n, f->machine);
    return a.left();
}

int32_t stringConstructor(HNObject*, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* f, int32_t construct)
{
    Args a{f, count};
    HNValue v = a.next();
    YLString* s = count > 0 ? HNValue_getString(v, f->machine) : YLString_new("", f->machine->heap);
    HNValue_free(&v);
    if (ValueObject* o = valueThis(self, &kStringOps); construct && o != nullptr)
        HNValue_setString(&o->value, s);
    else
        HNValue_setString(result, s);
    if (s != nullptr)
        YLString_unref(s);
    return a.left();
}

int32_t errorConstructor(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    // Acts for new with an argument only. Otherwise the object has no message of its own, and the
    // one on the prototype, "Error", applies.
    if (!construct || count < 1 || self == nullptr)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    HNObject_setMember(self, "message", v);
    HNValue_free(&v);
    return count - 1;
}

int32_t arrayConstructor(HNObject*, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* f, int32_t construct)
{
    YLVirtualMachine2* vm = f->machine;
    // Only new fills the receiver; called as a plain function, a fresh array is made and becomes
    // the result.
    HNObjectArray* a = construct ? arrayThis(self) : nullptr;
    bool made = false;
    if (a == nullptr) {
        a = HNObjectArray_new(0, vm);
        made = true;
        if (a == nullptr)
            return count;
    }
    // A single number is a length, not an element: Array(3) has three empty slots, while
    // Array("3") and Array(3, 4) have elements. A number outside 1 to 65535 leaves the array
    // empty.
    if (count == 1 && HNValue_isNumber(HNActionStackFrame_peek(f, 1))) {
        HNValue v = HNActionStackFrame_popValue(f);
        const int32_t n = HNValue_getInteger(v, vm);
        HNValue_free(&v);
        if (n > 0 && n < 65536) // out of memory stops the player
            (void)HNObjectArray_setLength(a, n);
    } else if (count >= 1 && arrayReserve(a, count, true)) {
        a->length = count;
        // The popped values move into the slots with their references, so nothing is copied or
        // released.
        for (int32_t i = 0; i < count; ++i)
            a->values[i] = HNActionStackFrame_popValue(f);
    } else {
        // Reached with no arguments or without memory for them; they must still be taken off the
        // stack, as the method returns 0.
        for (int32_t i = 0; i < count; ++i)
            HNActionStackFrame_popOnly(f);
    }
    if (made) {
        HNValue_setObject(result, a);
        HNObject_unref(a);
    }
    return 0;
}

// ---- Boolean, Number, Error

int32_t booleanToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // For a receiver that is no Boolean object the result is left as it was.
    if (ValueObject* o = valueThis(self, &kBooleanOps))
        setText(result, o->value == kHNValueTrue ? "true" : "false", f->machine);
    return count;
}

int32_t valueOf(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // One method for several wrapper classes: the tables are tried in turn, and any other receiver
    // leaves the result alone.
    ValueObject* o = valueThis(self, &kBooleanOps);
    if (o == nullptr)
        o = valueThis(self, &kNumberOps);
    if (o == nullptr)
        o = valueThis(self, &kStringOps);
    if (o != nullptr)
        HNValue_copy(result, o->value, f->machine);
    return count;
}

int32_t numberToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    ValueObject* o = valueThis(self, &kNumberOps);
    if (o == nullptr)
        return count;
    const int32_t radix = count > 0 ? (HNActionStackFrame_popInt32(f) & 0xFF) : 10;
    YLFixed2 n = numberOf(o->value, f->machine);
    // Other bases print the integer word alone, so 5.75 in base 2 gives "101"; NaN and the
    // infinities give "0". Base 10 and bases outside 2 to 36 take the decimal path, which keeps
    // the fraction. The longest text, 32 binary digits with sign and terminator, fits the buffer.
    if (radix != 10 && radix >= 2 && radix <= 36) {
        char buffer[48];
        const char* t = YLFixed2_isSpecial(n)
            ? "0"
            : HNInteger2String(n.integer, radix, buffer, sizeof buffer);
        setText(result, t, f->machine);
    } else {
        char buffer[48];
        YLDouble_toString(&n, buffer);
        setText(result, buffer, f->machine);
    }
    return count > 0 ? count - 1 : 0;
}

int32_t errorToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // Only an Error reads its message; any other object gets undefined.
    if (self != nullptr && self->ops == &kErrorOps)
        HNObject_getMember(self, "message", result);
    return count;
}

// ---- AsBroadcaster

// The own `_listeners` Array of the object, null when it has none (or not an Array); *other
// is set when the member exists but is not an Array.
HNObjectArray* ownListeners(HNObject* self, bool* other)
{
    *other = false;
    if (self == nullptr)
        return nullptr;
    // Looks in the object's own variable pool, so a list on the prototype isn't used and objects
    // of one class don't end up sharing it. A property with a getter counts as no list.
    HNVariable* v = HNVariablePool_findVariable(self->members, "_listeners", false);
    if (v == nullptr || v->getter != nullptr)
        return nullptr;
    HNObjectArray* a = HNValue_isObject(v->value) ? arrayThis(HNValue_object(v->value)) : nullptr;
    *other = a == nullptr;
    return a;
}

int32_t broadcasterAddListener(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1) {
        HNValue_setBoolean(result, 0);
        return count;
    }
    bool other = false;
    HNObjectArray* l = ownListeners(self, &other);
    // A member of that name that isn't an array is the script's own and isn't overwritten; the
    // call answers false.
    if (other) {
        HNValue_setBoolean(result, 0);
        return count;
    }
    if (l == nullptr) {
        HNObjectArray* made = HNObjectArray_new(0, f->machine);
        if (made == nullptr || self == nullptr) {
            HNObject_unref(made);
            return count;
        }
        HNValue v = kHNValueUndefined;
        HNValue_setObject(&v, made);
        HNObject_setMember(self, "_listeners", v);
        HNValue_free(&v);
        HNObject_unref(made);
        // Looked up again after the store, because the listener is added to the list the object
        // really has now. If the member did not end up as an own array, the method gives up with
        // its argument still on the stack.
        l = ownListeners(self, &other);
        if (l == nullptr)
            return count;
    }
    HNValue listener = HNActionStackFrame_popValue(f);
    if (HNValue_isObject(listener)) {
        bool present = false;
        // Listeners are compared as values, that is by the same object, so an object added twice
        // is called once per message. Adding it again still answers true, as does passing
        // something that is no object.
        for (int32_t i = 0; i < l->length; ++i)
            present |= l->values[i] == listener;
        if (!present && arrayGrow(l, l->length + 1))
            HNValue_copy(&l->values[l->length - 1], listener, f->machine);
    }
    HNValue_free(&listener);
    HNValue_setBoolean(result, 1);
    return count - 1;
}

int32_t broadcasterRemoveListener(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    bool other = false;
    HNObjectArray* l = count >= 1 ? ownListeners(self, &other) : nullptr;
    if (l == nullptr) {
        HNValue_setBoolean(result, 0);
        return count;
    }
    HNValue listener = HNActionStackFrame_popValue(f);
    if (HNValue_isObject(listener)) {
        for (int32_t i = 0; i < l->length; ++i) {
            if (l->values[i] == listener) {
                HNValue_free(&l->values[i]);
                std::memmove(&l->values[i], &l->values[i + 1],
                    static_cast<size_t>(l->length - i - 1) * sizeof(HNValue));
                // The last slot's value has moved down, so the slot is overwritten without a
                // release. Releasing it would drop a reference that the array still holds one
                // place lower.
                l->values[--l->length] = kHNValueUndefined;
                break;
            }
        }
    }
    HNValue_free(&listener);
    HNValue_setBoolean(result, 1);
    return count - 1;
}

int32_t broadcasterBroadcast(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1 || self == nullptr)
        return count;
    YLVirtualMachine2* vm = f->machine;
    YLString* name = HNActionStackFrame_popString(f);
    HNValue list = kHNValueUndefined;
    HNObject_getMemberWithThis(self, self, "_listeners", &list, nullptr);
    HNObjectArray* l = HNValue_isObject(list) ? arrayThis(HNValue_object(list)) : nullptr;
    if (name == nullptr || l == nullptr) {
        if (name != nullptr)
            YLString_unref(name);
        HNValue_free(&list);
        // The name is popped but the arguments are not, so they are reported as left.
        return count - 1;
    }
    // The listeners of this moment, and the arguments in order.
    const int32_t n = l->length;
    const int32_t argc = count - 1;
    // Calls go to a copy of the list, since a listener may add or remove listeners, itself
    // included, while the message is running. At least one entry is requested, so that a null
    // pointer means lack of memory and not an empty list.
    auto* snapshot = static_cast<HNObject**>(YLMemoryManager::allocClear(
        vm->heap, static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(HNObject*)));
    auto* args = static_cast<HNValue*>(YLMemoryManager::allocClear(
        vm->heap, static_cast<uint32_t>(argc > 0 ? argc : 1) * sizeof(HNValue)));
    if (snapshot == nullptr || args == nullptr) {
        if (snapshot != nullptr)
            YLMemoryManager::free(snapshot);
        if (args != nullptr)
            YLMemoryManager::free(args);
        YLString_unref(name);
        HNValue_free(&list);
        return argc;
    }
    for (int32_t i = 0; i < n; ++i)
        if (HNValue_isObject(l->values[i])) {
            snapshot[i] = HNValue_object(l->values[i]);
            // Each listener is held for the whole broadcast; otherwise one removed by an earlier
            // listener could be gone when its turn comes. Entries that are no objects stay null
            // and are skipped.
            HNObject_ref(snapshot[i]);
        }
    // Popped once into an array, because every listener gets the same arguments and the stack
    // could supply them just once.
    for (int32_t i = 0; i < argc; ++i)
        args[i] = HNActionStackFrame_popValue(f);
    for (int32_t i = 0; i < n; ++i) {
        if (snapshot[i] == nullptr)
            continue;
        // When the player is stopped in the middle, no more calls are made, but the loop goes on
        // to drop the references.
        if (!vm->player->aborted)
            HNObject_callMethodNoFrame(snapshot[i], YLString_text(name), argc, args, nullptr);
        HNObject_unref(snapshot[i]);
        // The answer is true as soon as the list had one object in it; with none the result is
        // left alone.
        HNValue_setBoolean(result, 1);
    }
    for (int32_t i = 0; i < argc; ++i)
        HNValue_free(&args[i]);
    YLMemoryManager::free(args);
    YLMemoryManager::free(snapshot);
    YLString_unref(name);
    HNValue_free(&list);
    return 0;
}

const HNClassMethod kBroadcasterMethods[]
    = {{"addListener", broadcasterAddListener}, {"broadcastMessage", broadcasterBroadcast},
        {"removeListener", broadcasterRemoveListener}, {nullptr, nullptr}};

void addBroadcasterMethods(HNObject* o)
{
    // Puts the three methods on the object itself rather than on its prototype. A member that
    // already has one of the names is reused and its value replaced.
    for (const HNClassMethod* m = kBroadcasterMethods; m->name != nullptr; ++m) {
        HNVariable* v = HNVariablePool_findVariable(o->members, m->name, true);
        if (v != nullptr) {
            HNValue_setNative(&v->value, m->method, o->machine);
            v->flags = 3;
        }
    }
}

int32_t broadcasterInitialize(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // Answers true whatever follows, also when the argument is missing or is no object.
    HNValue_setBoolean(result, 1);
    if (count < 1)
        return count;
    HNObject* o = HNActionStackFrame_popObject(f);
    if (o != nullptr) {
        addBroadcasterMethods(o);
        HNObject_unref(o);
    }
    return count - 1;
}

int32_t extendedEventsResolve(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1 || self == nullptr)
        return count;
    YLString* name = HNActionStackFrame_popString(f);
    if (name == nullptr)
        return count - 1;
    // Called for a name the object doesn't have. It creates the member, fills it with a new object
    // that has the broadcaster methods, and answers it. As it is now a real member, later uses of
    // the name meet the same broadcaster and its listeners.
    HNVariable* v = HNVariablePool_findVariable(self->members, YLString_text(name), true);
    if (v != nullptr) {
        // A member that already holds an object is answered as it is, so its listeners aren't
        // lost.
        if (!HNValue_isObject(v->value)) {
            if (HNObject* b = HNObjectObject_new(f->machine)) {
                addBroadcasterMethods(b);
                HNValue_setObject(&v->value, b);
                HNObject_unref(b);
            }
        }
        HNValue_copy(result, v->value, f->machine);
    }
    YLString_unref(name);
    return count - 1;
}

int32_t noConstructor(HNObject*, HNObject*, int32_t count, HNValue*, HNActionStackFrame*, int32_t)
{
    // For a class that exists just for its static methods: the arguments are left and no result is
    // set.
    return count;
}

// ---- Array methods

int32_t arrayPush(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectArray* a = arrayThis(self);
    if (a == nullptr)
        return count;
    // The new length is settled before anything is popped. With 16383 elements and three
    // arguments, one is stored, the answer is 16384 and the other two are reported as left.
    int32_t length = a->length + count;
    if (length > kGrowLimit)
        length = kGrowLimit;
    const int32_t start = a->length;
    if (!arrayGrow(a, length))
        return count;
    Args args{f, count};
    // The slots from the old length on are empty, so popped values go straight in, the first
    // argument first.
    for (int32_t i = start; i < length; ++i)
        a->values[i] = args.next();
    HNValue_setInteger(result, a->length, f->machine);
    return args.left();
}

int32_t arrayPop(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectArray* a = arrayThis(self);
    if (a == nullptr || a->length == 0)
        return count;
    // The element moves into the result with its reference. The slot is then cleared: it lies past
    // the length, and a later growth would otherwise bring the old value back. An empty array
    // leaves the result alone.
    HNValue_free(result);
    *result = a->values[--a->length];
    a->values[a->length] = kHNValueUndefined;
    return count;
}

int32_t arrayShift(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectArray* a = arrayThis(self);
    if (a == nullptr || a->length == 0)
        return count;
    HNValue_free(result);
    *result = a->values[0];
    // The remaining elements move down as plain bits, so no reference changes hands. The last
    // slot, now a duplicate of the one below it, is cleared without a release.
    std::memmove(a->values, a->values + 1, static_cast<size_t>(a->length - 1) * sizeof(HNValue));
    a->values[--a->length] = kHNValueUndefined;
    return count;
}

int32_t arrayUnshift(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectArray* a = arrayThis(self);
    if (a == nullptr)
        return count;
    int32_t length = a->length + count;
    if (length > kGrowLimit)
        length = kGrowLimit;
    const int32_t added = length - a->length;
    const int32_t old = a->length;
    if (!arrayGrow(a, length))
        return count;
    // Opens a gap at the front. The moved elements' old slots still hold the same bits, so they
    // are reset before the arguments go in; unshift(x, y) on [a] gives [x, y, a].
    std::memmove(a->values + added, a->values, static_cast<size_t>(old) * sizeof(HNValue));
    for (int32_t i = 0; i < added; ++i)
        a->values[i] = kHNValueUndefined;
    Args args{f, count};
    for (int32_t i = 0; i < added; ++i)
        a->values[i] = args.next();
    HNValue_setInteger(result, a->length, f->machine);
    return args.left();
}

int32_t arrayJoinMethod(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue sep = args.next();
    HNObjectArray* a = arrayThis(self);
    if (a == nullptr) {
        setText(result, "", vm);
    } else {
        // Only a missing argument means the comma; one that was passed is converted to text,
        // whatever it is.
        char* s = count > 0 ? HNValue_getCString(sep, vm) : nullptr;
        setOwnedString(result, arrayJoin(a, s != nullptr ? s : ",", vm));
        if (s != nullptr)
            YLMemoryManager::free(s);
    }
    HNValue_free(&sep);
    return args.left();
}

int32_t arrayToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectArray* a = arrayThis(self);
    if (a == nullptr)
        setText(result, "", f->machine);
    else
        setOwnedString(result, arrayJoin(a, ",", f->machine));
    return count;
}

int32_t arrayReverse(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectArray* a = arrayThis(self);
    if (a == nullptr)
        return count;
    for (int32_t i = 0, j = a->length - 1; i < j; ++i, --j) {
        const HNValue t = a->values[i];
        a->values[i] = a->values[j];
        a->values[j] = t;
    }
    // The elements were swapped in place, so the answer is the same array and not a copy.
    HNValue_setObject(result, a);
    return count;
}

int32_t clampIndex(int32_t n, int32_t length)
{
    // Turns a script index into a position from 0 to length. A negative one counts from the end:
    // with length 5, -1 gives 4, -9 gives 0 and 7 gives 5. The result may equal length, which is a
    // valid end or insertion point but no element.
    if (n < 0)
        n += length;
    if (n < 0)
        n = 0;
    if (n > length)
        n = length;
    return n;
}

int32_t arraySlice(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectArray* a = arrayThis(self);
    if (a == nullptr)
        return count;
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue s = args.next();
    HNValue e = args.next();
    const int32_t start = clampIndex(count > 0 ? HNValue_getInteger(s, vm) : 0, a->length);
    const int32_t end = clampIndex(count > 1 ? HNValue_getInteger(e, vm) : a->length, a->length);
    HNValue_free(&s);
    HNValue_free(&e);
    // An end at or before the start gives an empty array. For five elements slice(1, -1) runs from
    // 1 to 4 and takes three.
    HNObjectArray* r = HNObjectArray_new(end > start ? end - start : 0, vm);
    if (r != nullptr) {
        // Bounded by the new array's length, which is 0 when its store could not be allocated.
        for (int32_t i = 0; i < r->length; ++i)
            HNValue_copy(&r->values[i], a->values[start + i], vm);
        HNValue_setObject(result, r);
        HNObject_unref(r);
    }
    return args.left();
}

int32_t arrayConcat(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = f->machine;
    HNObjectArray* a = arrayThis(self);
    // Two passes: the arguments are first peeked at to add up the total, then popped and copied.
    // An array counts with its elements, anything else as one. Arrays are opened one level deep.
    int32_t total = a != nullptr ? a->length : 0;
    for (int32_t i = 1; i <= count; ++i) {
        const HNValue v = HNActionStackFrame_peek(f, i);
        HNObjectArray* l = HNValue_isObject(v) ? arrayThis(HNValue_object(v)) : nullptr;
        total += l != nullptr ? l->length : 1;
    }
    HNObjectArray* r = HNObjectArray_new(total, vm);
    if (r == nullptr)
        return count;
    int32_t k = 0;
    // The checks against the new length matter when the total was too long or memory ran out: the
    // new array is then empty, nothing is copied, and the arguments are still popped.
    for (int32_t i = 0; a != nullptr && i < a->length && k < r->length; ++i)
        HNValue_copy(&r->values[k++], a->values[i], vm);
    Args args{f, count};
    for (int32_t i = 0; i < count; ++i) {
        HNValue v = args.next();
        HNObjectArray* l = HNValue_isObject(v) ? arrayThis(HNValue_object(v)) : nullptr;
        if (l != nullptr) {
            for (int32_t j = 0; j < l->length && k < r->length; ++j)
                HNValue_copy(&r->values[k++], l->values[j], vm);
        } else if (k < r->length) {
            HNValue_copy(&r->values[k++], v, vm);
        }
        HNValue_free(&v);
    }
    HNValue_setObject(result, r);
    HNObject_unref(r);
    return 0;
}

int32_t arraySplice(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectArray* a = arrayThis(self);
    if (a == nullptr || count < 1)
        return count;
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue s = args.next();
    const int32_t start = clampIndex(HNValue_getInteger(s, vm), a->length);
    HNValue_free(&s);
    // Without a second argument everything from start on is removed.
    int32_t remove = a->length - start;
    if (count > 1) {
        // An undefined or negative count changes nothing and answers nothing.
        HNValue d = args.next();
        remove = d == kHNValueUndefined ? -1 : HNValue_getInteger(d, vm);
        HNValue_free(&d);
        if (remove < 0)
            return args.left();
        if (remove > a->length - start)
            remove = a->length - start;
    }
    HNObjectArray* removed = HNObjectArray_new(remove, vm);
    for (int32_t i = 0; i < remove; ++i) {
        // The removed elements move into the answer with their references. If that array lacks the
        // room, they are released instead; either way the slots are cleared, because the move
        // below overwrites them.
        if (removed != nullptr && removed->length == remove)
            removed->values[i] = a->values[start + i];
        else
            HNValue_free(&a->values[start + i]);
        a->values[start + i] = kHNValueUndefined;
    }
    // Closes the gap and clears the freed tail. For [a, b, c, d] and splice(1, 2, x), b and c are
    // out, d moves to slot 1, slots 2 and 3 are cleared, and the length is 2.
    std::memmove(a->values + start, a->values + start + remove,
        static_cast<size_t>(a->length - start - remove) * sizeof(HNValue));
    for (int32_t i = a->length - remove; i < a->length; ++i)
        a->values[i] = kHNValueUndefined;
    a->length -= remove;
    const int32_t inserts = args.left();
    const int32_t old = a->length;
    // The arguments still on the stack are the new elements. Going on with the example, d moves
    // from slot 1 to 2 and x takes slot 1: [a, x, d]. Beyond the growth limit nothing is inserted,
    // the removal stands and the arguments are reported as left.
    if (inserts > 0 && old + inserts <= kGrowLimit && arrayGrow(a, old + inserts)) {
        std::memmove(a->values + start + inserts, a->values + start,
            static_cast<size_t>(old - start) * sizeof(HNValue));
        for (int32_t i = 0; i < inserts; ++i)
            a->values[start + i] = args.next();
    }
    if (removed != nullptr) {
        HNValue_setObject(result, removed);
        HNObject_unref(removed);
    }
    return args.left();
}

// One comparison of the sort: the elements' values under the compare function or the named
// fields, each with its options.
struct SortContext {
    // Not referenced here: the argument values that hold the compare function must live until
    // sortArray has returned.
    HNObject* compare;
    uint32_t options;
    YLVirtualMachine2* vm;
    // sortOn: the field names and their options (null for sort).
    char** names;
    // One byte of options per name, at the same position as the name.
    const uint8_t* fieldOptions;
    int32_t nameCount;
};

int32_t sortCompare(const SortContext& c, HNValue a, HNValue b)
{
    // For sort one comparison settles it. For sortOn the names are tried in order and the first
    // difference decides, so elements are equal only if they are equal in every field.
    if (c.names == nullptr)
        return HNValue_compare(a, b, c.compare, nullptr, c.options, c.vm);
    for (int32_t i = 0; i < c.nameCount; ++i)
        if (const int32_t r = HNValue_compare(a, b, nullptr, c.names[i], c.fieldOptions[i], c.vm))
            return r;
    return 0;
}

// Heap sort of the array's elements by the context: UNIQUESORT (4) answers 0 at the first
// equal pair, RETURNINDEXEDARRAY (8) answers the sorted positions' old indexes, both leaving
// the array as it was; else the array is reordered and answered. The sort runs over a copy:
// a compare function may change the array while it runs, and the order replaces the
// elements only when the length held.
void sortArray(HNObjectArray* a, const SortContext& c, HNValue* result)
{
    YLVirtualMachine2* vm = c.vm;
    const int32_t n = a->length;
    auto* v = n > 0 ? static_cast<HNValue*>(
                  YLMemoryManager::allocClear(vm->heap, static_cast<uint32_t>(n) * sizeof(HNValue)))
                    : nullptr;
    auto* index = n > 0 ? static_cast<int32_t*>(
                      YLMemoryManager::alloc(vm->heap, static_cast<uint32_t>(n) * sizeof(int32_t)))
                        : nullptr;
    // Without memory sortOn answers 0 while sort leaves the result alone; the array is unchanged
    // in both cases. An empty array allocates nothing and passes, as all the loops below then do
    // nothing.
    if (n > 0 && (v == nullptr || index == nullptr)) {
        YLMemoryManager::free(v);
        YLMemoryManager::free(index);
        if (c.names != nullptr)
            HNValue_setInteger(result, 0, vm);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        HNValue_copy(&v[i], a->values[i], vm);
        // The sort permutes these indexes and leaves the values in v where they are. At the end
        // index[i] is the old position of the element that belongs at i, which is just what the
        // indexed answer needs.
        index[i] = i;
    }
    // The compare function may drop the last other reference to the array, which is still read
    // after the sort.
    HNObject_ref(a);
    const bool unique = (c.options & 4) != 0;
    bool equalPair = false;
    // Compares the elements at two heap positions, not two old indexes. An equal pair is noted
    // only under UNIQUESORT, and the note then ends all the loops.
    auto compare = [&](int32_t x, int32_t y) {
        const int32_t r = sortCompare(c, v[index[x]], v[index[y]]);
        if (r == 0 && unique)
            equalPair = true;
        return r;
    };
    auto sift = [&](int32_t root, int32_t end) {
        for (;;) {
            // Sinks an entry until neither child is greater, which keeps the greatest at position
            // 0. The children of root are 2 * root + 1 and the one after it, and the greater of
            // them is the one to swap with. Equal elements may change places, as heap sort isn't
            // stable.
            int32_t child = 2 * root + 1;
            if (child >= end || equalPair)
                return;
            if (child + 1 < end && compare(child + 1, child) > 0)
                ++child;
            // The note is tested first, so the compare function isn't called again once an equal
            // pair has turned up.
            if (equalPair || compare(child, root) <= 0)
                return;
            const int32_t t = index[child];
            index[child] = index[root];
            index[root] = t;
            root = child;
        }
    };
    // Builds the heap from the last entry that has a child: with n = 5 that is position 1, whose
    // children are 3 and 4.
    for (int32_t i = n / 2 - 1; i >= 0 && !equalPair; --i)
        sift(i, n);
    // The greatest remaining element is swapped to the end and the shortened heap repaired, so the
    // order comes out ascending. If the player stops, the loop ends early; the indexes are still a
    // permutation, so no element is lost or doubled.
    for (int32_t end = n - 1; end > 0 && !equalPair && !vm->player->aborted; --end) {
        const int32_t t = index[0];
        index[0] = index[end];
        index[end] = t;
        sift(0, end);
    }
    if (equalPair) {
        HNValue_setInteger(result, 0, vm);
    } else if (c.options & 8) {
        if (HNObjectArray* order = HNObjectArray_new(n, vm)) {
            // The new array can be empty for lack of memory, hence the test of its length before
            // each write.
            for (int32_t i = 0; i < n && order->length == n; ++i)
                order->values[i] = HNValue_makeInteger(index[i]);
            HNValue_setObject(result, order);
            HNObject_unref(order);
        }
    } else {
        // If the compare function changed the length, the sorted copy no longer fits the array,
        // which then keeps its present elements. It is answered all the same.
        if (a->length == n) {
            for (int32_t i = 0; i < n; ++i)
                HNValue_free(&a->values[i]);
            for (int32_t i = 0; i < n; ++i) {
                // The value moves from the copy to the array. Its place in the copy is reset, so
                // the clean-up loop below releases only values that were not moved.
                a->values[i] = v[index[i]];
                v[index[i]] = kHNValueUndefined;
            }
        }
        HNValue_setObject(result, a);
    }
    for (int32_t i = 0; i < n; ++i)
        HNValue_free(&v[i]);
    YLMemoryManager::free(v);
    YLMemoryManager::free(index);
    HNObject_unref(a);
}

int32_t arraySort(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectArray* a = arrayThis(self);
    if (a == nullptr)
        return count;
    YLVirtualMachine2* vm = f->machine;
    SortContext c{nullptr, 0, vm, nullptr, nullptr, 0};
    Args args{f, count};
    HNValue first = args.next();
    HNValue second = args.next();
    // Both sort(function, options) and sort(options) are accepted. A second argument, when there
    // is one, sets the options in either form.
    if (HNValue_isObject(first) && HNObject_isFunction(HNValue_object(first)))
        c.compare = HNValue_object(first);
    else if (count > 0)
        c.options = static_cast<uint8_t>(HNValue_getInteger(first, vm));
    if (count > 1)
        c.options = static_cast<uint8_t>(HNValue_getInteger(second, vm));
    sortArray(a, c, result);
    // Only now may the first argument go, as the compare function in the context is held by it
    // alone.
    HNValue_free(&first);
    HNValue_free(&second);
    return args.left();
}

// sortOn(names, options): the elements ordered by the named members, one name after the
// other; UNIQUESORT and RETURNINDEXEDARRAY as the first name's options say.
int32_t arraySortOn(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectArray* a = arrayThis(self);
    if (a == nullptr || count < 1)
        return count;
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue first = args.next();
    HNValue second = args.next();
    const HNObjectArray* nameList
        = HNValue_isObject(first) ? arrayThis(HNValue_object(first)) : nullptr;
    const HNObjectArray* optionList
        = HNValue_isObject(second) ? arrayThis(HNValue_object(second)) : nullptr;
    // The first argument is an array of names or a single name. The tables are allocated cleared,
    // with at least one entry, so null means lack of memory and names not yet converted are null
    // in the clean-up.
    const int32_t names = nameList != nullptr ? nameList->length : 1;
    auto* text = static_cast<char**>(YLMemoryManager::allocClear(
        vm->heap, static_cast<uint32_t>(names > 0 ? names : 1) * sizeof(char*)));
    auto* options = static_cast<uint8_t*>(
        YLMemoryManager::allocClear(vm->heap, static_cast<uint32_t>(names > 0 ? names : 1)));
    bool ok = text != nullptr && options != nullptr;
    for (int32_t i = 0; ok && i < names; ++i) {
        text[i] = HNValue_getCString(nameList != nullptr ? nameList->values[i] : first, vm);
        ok = text[i] != nullptr;
        // A list of options goes with a list of names, entry by entry, and names beyond its end
        // get 0. In the other cases one value applies to every name, as in sortOn(["a", "b"], 16).
        if (nameList != nullptr && optionList != nullptr)
            options[i] = i < optionList->length
                ? static_cast<uint8_t>(HNValue_getInteger(optionList->values[i], vm))
                : 0;
        else if (count > 1)
            options[i] = static_cast<uint8_t>(HNValue_getInteger(second, vm));
    }
    if (ok) {
        // The options as a whole are the first name's. sortArray reads the unique and indexed bits
        // from them, while the comparison of each field uses its own byte.
        const SortContext c{nullptr, names > 0 ? options[0] : 0u, vm, text, options, names};
        sortArray(a, c, result);
    } else {
        HNValue_setInteger(result, 0, vm);
    }
    for (int32_t i = 0; text != nullptr && i < names; ++i)
        YLMemoryManager::free(text[i]);
    YLMemoryManager::free(text);
    YLMemoryManager::free(options);
    HNValue_free(&first);
    HNValue_free(&second);
    return args.left();
}

// ---- String methods

YLString* thisString(HNObject* self, YLVirtualMachine2* vm)
{
    // Returns a reference the caller must drop, or null. A String object gives its wrapped string
    // without a copy; any other object is converted to text, so the String methods work on it as
    // well.
    if (ValueObject* o = valueThis(self, &kStringOps); o != nullptr && HNValue_isString(o->value)) {
        YLString_ref(HNValue_string(o->value));
        return HNValue_string(o->value);
    }
    if (self == nullptr)
        return nullptr;
    HNValue v = kHNValueUndefined;
    HNValue_setObject(&v, self);
    YLString* s = HNValue_getString(v, vm);
    HNValue_free(&v);
    return s;
}

struct StringArgs {
    // One reference that the method has to drop when it is done. It is null when there was no
    // text, and each method tests that before it uses the rest.
    YLString* s;
    // Points into s and is valid as long as s is held.
    const char* text;
    int32_t length; // characters
    bool utf8;
};

StringArgs stringArgs(HNObject* self, YLVirtualMachine2* vm)
{
    StringArgs a{thisString(self, vm), "", 0, vm->row.utf8 != 0};
    if (a.s != nullptr) {
        a.text = YLString_text(a.s);
        a.length = static_cast<int32_t>(a.utf8 ? yl_strlen_utf8(a.text) : yl_strlen_mb(a.text));
    }
    return a;
}

YLString* range(const StringArgs& a, int32_t start, int32_t count, YLVirtualMachine2* vm)
{
    // Start and count are in characters and the encoding picks the routine. The answer is a new
    // string, which callers pass on to setOwnedString.
    return a.utf8 ? YLString_substr_utf8(a.s, start, count, vm->heap)
                  : YLString_substr_mb(a.s, start, count, vm->heap);
}

int32_t byteOffset(const StringArgs& a, int32_t chars)
{
    // Walks from the start of the text to the given character, so the cost grows with the
    // position. If the first character takes two bytes, character 1 is at offset 2.
    const char* p = a.utf8 ? yl_stridx_utf8(a.text, static_cast<uint32_t>(chars))
                           : yl_stridx_mb(a.text, static_cast<uint32_t>(chars));
    return static_cast<int32_t>(p - a.text);
}

int32_t stringCharAt(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue iv = args.next();
    const int32_t i = HNValue_getInteger(iv, vm);
    HNValue_free(&iv);
    StringArgs a = stringArgs(self, vm);
    if (a.s != nullptr) {
        // A position outside the text gives an empty string, not undefined.
        if (i < 0 || i >= a.length)
            setText(result, "", vm);
        else
            setOwnedString(result, range(a, i, 1, vm));
        YLString_unref(a.s);
    }
    return args.left();
}

int32_t stringCharCodeAt(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue iv = args.next();
    YLFixed2 n = numberOf(iv, vm);
    HNValue_free(&iv);
    // A missing index and both infinities read as position 0. NaN is sorted out below, where it
    // gives NaN as the answer.
    const int32_t i
        = count == 0 || YLFixed2_bits(n) == kYLFixed2PosInf || YLFixed2_bits(n) == kYLFixed2NegInf
        ? 0
        : n.integer;
    StringArgs a = stringArgs(self, vm);
    if (a.s != nullptr) {
        if (i < 0 || i >= a.length || (count > 0 && YLFixed2_isNaN(n))) {
            HNValue_setNumber(result, nan(), vm);
        } else {
            const auto* p = reinterpret_cast<const uint8_t*>(a.text + byteOffset(a, i));
            int32_t code = p[0];
            // Puts together the code of the whole character. In UTF-8 the bytes E3 81 82 give
            // 0x3000 | 0x40 | 0x02 = 0x3042; a first byte below 0x80 is the code itself. In the
            // other encoding a first byte with its top bit set is read together with the next,
            // high byte first.
            if (a.utf8) {
                if ((p[0] & 0xF0) == 0xE0)
                    code = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
                else if ((p[0] & 0xE0) == 0xC0)
                    code = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
            } else if (p[0] & 0x80) {
                code = zjx::load_be16(p);
            }
            HNValue_setInteger(result, code, vm);
        }
        YLString_unref(a.s);
    }
    return args.left();
}

int32_t stringConcat(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = f->machine;
    YLString* s = thisString(self, vm);
    Args args{f, count};
    for (int32_t i = 0; i < count; ++i) {
        HNValue v = args.next();
        YLString* t = HNValue_getString(v, vm);
        // A null on either side skips the addition, but the loop goes on, since every argument has
        // to be popped.
        if (s != nullptr && t != nullptr)
            (void)YLString_add(&s, t, vm->heap); // out of memory stops the player
        if (t != nullptr)
            YLString_unref(t);
        HNValue_free(&v);
    }
    setOwnedString(result, s);
    return 0;
}

int32_t findFrom(const StringArgs& a, const char* search, int32_t from, bool last)
{
    const auto n = std::strlen(search);
    int32_t found = -1;
    // Steps by characters in either direction, so a match can't begin in the middle of a
    // multi-byte character. The answer is a character position, or -1. An empty search text
    // matches at once at the starting position.
    for (int32_t i = from; last ? i >= 0 : i < a.length; last ? --i : ++i) {
        const int32_t at = byteOffset(a, i);
        if (std::strncmp(a.text + at, search, n) == 0) {
            found = i;
            break;
        }
    }
    return found;
}

int32_t stringIndexOf(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f, bool last)
{
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue sv = args.next();
    HNValue fv = args.next();
    char* search = HNValue_getCString(sv, vm);
    StringArgs a = stringArgs(self, vm);
    if (a.s != nullptr && search != nullptr) {
        int32_t r = -1;
        if (!last) {
            int32_t from = count > 1 ? HNValue_getInteger(fv, vm) : 0;
            if (from < 0)
                from = 0;
            // A start at or past the end finds nothing and leaves -1, even for an empty search
            // text.
            if (from < a.length)
                r = findFrom(a, search, from, false);
        } else {
            int32_t from = a.length;
            // A later start than the end makes no difference; an earlier one moves the search
            // back, and a negative one finds nothing. "banana" searched backwards for "a" from 4
            // fails at 4 and answers 3.
            if (count > 1 && HNValue_getInteger(fv, vm) < from)
                from = HNValue_getInteger(fv, vm);
            if (from >= 0) {
                // An empty text matches behind the last character. All other searches begin at the
                // last character at the latest; on an empty string that is -1, so the loop in
                // findFrom doesn't run and -1 remains.
                if (from == a.length && *search == 0)
                    r = a.length;
                else
                    r = findFrom(a, search, from >= a.length ? a.length - 1 : from, true);
            }
        }
        HNValue_setInteger(result, r, vm);
    }
    if (search != nullptr)
        YLMemoryManager::free(search);
    if (a.s != nullptr)
        YLString_unref(a.s);
    HNValue_free(&sv);
    HNValue_free(&fv);
    return args.left();
}

int32_t stringIndexOfMethod(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return stringIndexOf(self, count, result, f, false);
}

int32_t stringLastIndexOf(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return stringIndexOf(self, count, result, f, true);
}

bool special(const YLFixed2& n) { return YLFixed2_isSpecial(n); }

int32_t stringSubstr(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue sv = args.next();
    HNValue cv = args.next();
    StringArgs a = stringArgs(self, vm);
    if (a.s != nullptr) {
        const YLFixed2 sn = numberOf(sv, vm);
        // An undefined, NaN or infinite start reads as 0. A negative one counts from the end and
        // stops at the beginning.
        int32_t start = sv == kHNValueUndefined || special(sn) ? 0 : sn.integer;
        if (start < 0)
            start += a.length;
        if (start < 0)
            start = 0;
        int32_t n = start > a.length ? 0 : a.length - start;
        if (count > 1 && cv != kHNValueUndefined) {
            const YLFixed2 cn = numberOf(cv, vm);
            n = special(cn) ? 0 : cn.integer;
            // A negative count is weighed against the start. On "abcde" substr(1, -3) has 1 - 3
            // below 0, so the count becomes 5 - 3 = 2 and the answer is "bc"; substr(3, -1) stays
            // at 2 and takes nothing. If the count is still negative afterwards, the result is
            // left alone.
            if (n < 0)
                n = start + n < 0 ? a.length + n : 0;
        }
        if (n >= 0)
            setOwnedString(result, range(a, start, n, vm));
        YLString_unref(a.s);
    }
    HNValue_free(&sv);
    HNValue_free(&cv);
    return args.left();
}

int32_t stringSubstring(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue sv = args.next();
    HNValue ev = args.next();
    StringArgs a = stringArgs(self, vm);
    if (a.s != nullptr) {
        const YLFixed2 sn = numberOf(sv, vm);
        int32_t start = sv == kHNValueUndefined || special(sn) || sn.integer < 0 ? 0 : sn.integer;
        int32_t end = a.length;
        if (count > 1 && ev != kHNValueUndefined) {
            const YLFixed2 en = numberOf(ev, vm);
            end = special(en) || en.integer < 0 ? 0 : en.integer;
        }
        if (end > a.length)
            end = a.length;
        // The bounds may come in either order: substring(4, 1) on "abcde" becomes 1 to 4 and gives
        // "bcd". Negative positions were turned into 0 before this, they don't count from the end
        // as in slice.
        if (start > end) {
            const int32_t t = start;
            start = end;
            end = t;
        }
        if (start >= 0 && start < a.length && end > 0 && end <= a.length)
            setOwnedString(result, range(a, start, end - start, vm));
        else
            setText(result, "", vm);
        YLString_unref(a.s);
    }
    HNValue_free(&sv);
    HNValue_free(&ev);
    return args.left();
}

int32_t stringSlice(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue sv = args.next();
    HNValue ev = args.next();
    StringArgs a = stringArgs(self, vm);
    if (a.s != nullptr) {
        const YLFixed2 sn = numberOf(sv, vm);
        int32_t start = special(sn) ? 0 : sn.integer;
        if (start < 0)
            start += a.length;
        if (start < 0)
            start = 0;
        int32_t end = a.length;
        bool possible = a.length > 0 && start <= a.length;
        if (count > 1 && ev != kHNValueUndefined) {
            const YLFixed2 en = numberOf(ev, vm);
            if (special(en)) {
                possible = false;
            } else {
                end = en.integer;
                // A negative end counts from the end of the text, like a negative start: slice(-3,
                // -1) on "abcde" is 2 to 4 and gives "cd". The bounds are not swapped, so a start
                // at or past the end position gives an empty string, as does an end that is NaN or
                // infinite.
                if (end < 0)
                    end += a.length;
                if (end > a.length)
                    end = a.length;
                possible = a.length > 0 && start <= a.length && end > 0;
            }
        }
        if (possible && start < end)
            setOwnedString(result, range(a, start, end - start, vm));
        else
            setText(result, "", vm);
        YLString_unref(a.s);
    }
    HNValue_free(&sv);
    HNValue_free(&ev);
    return args.left();
}

int32_t stringSplit(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue sepv = args.next();
    HNValue limv = args.next();
    StringArgs a = stringArgs(self, vm);
    HNObjectArray* r = HNObjectArray_new(0, vm);
    if (a.s != nullptr && r != nullptr) {
        // -1 stands for no limit. A limit below 1, NaN or infinite becomes 0, and the search for a
        // separator is then not begun.
        int32_t limit = -1;
        if (count > 1 && limv != kHNValueUndefined) {
            const YLFixed2 n = numberOf(limv, vm);
            limit = special(n) || n.integer < 1 ? 0 : n.integer;
        }
        // Takes over the reference of the piece and drops it whether or not it could be stored.
        // False tells the loops below to stop.
        auto add = [&](YLString* piece) {
            if (piece == nullptr)
                return false;
            const bool ok = arrayGrow(r, r->length + 1) && r->length <= kGrowLimit;
            if (ok)
                HNValue_setString(&r->values[r->length - 1], piece);
            YLString_unref(piece);
            return ok;
        };
        char* sep = sepv == kHNValueUndefined ? nullptr : HNValue_getCString(sepv, vm);
        const bool oneCharacter
            = sep != nullptr && (a.utf8 ? yl_strlen_utf8(sep) : yl_strlen_mb(sep)) == 1;
        // Without a separator the whole text is the single piece. Content below version 6 splits
        // at one-character separators only, and any other gives the whole text too. Characters are
        // counted here, not bytes.
        if (sep == nullptr || (vm->version < 6 && !oneCharacter)) {
            // add drops a reference, and the one held by a.s is still needed for the clean-up.
            YLString_ref(a.s);
            add(a.s);
        } else if (*sep == 0) {
            for (int32_t i = 0; i < a.length; ++i)
                if (!add(range(a, i, 1, vm)))
                    break;
        } else if (limit != 0) {
            const size_t n = std::strlen(sep);
            const char* last = a.text;
            const char* p = a.text;
            for (;;) {
                const bool atEnd = *p == 0;
                // The end of the text closes a piece just as a separator does, so "a,b," gives
                // "a", "b" and an empty piece, and an empty text gives one empty piece.
                if (atEnd || std::strncmp(p, sep, n) == 0) {
                    if (!add(YLString_newN(last, static_cast<uint32_t>(p - last), vm->heap)))
                        break;
                    // Tested after a piece is stored: with a limit of 2 the scan stops at the
                    // second piece and the rest of the text is dropped.
                    if (atEnd || (limit > 0 && r->length >= limit))
                        break;
                    p += n;
                    last = p;
                    continue;
                }
                // Moves on by a whole character, so a trailing byte that happens to equal the
                // separator isn't taken for one.
                p = a.utf8 ? yl_stridx_utf8(p, 1) : yl_stridx_mb(p, 1);
            }
        }
        if (sep != nullptr)
            YLMemoryManager::free(sep);
    }
    if (r != nullptr) {
        HNValue_setObject(result, r);
        HNObject_unref(r);
    }
    if (a.s != nullptr)
        YLString_unref(a.s);
    HNValue_free(&sepv);
    HNValue_free(&limv);
    return args.left();
}

int32_t stringCase(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f, bool upper)
{
    YLVirtualMachine2* vm = f->machine;
    StringArgs a = stringArgs(self, vm);
    if (a.s != nullptr) {
        // The change is made in a copy, since the string is shared with the object and perhaps
        // with others.
        YLString* copy = YLString_newN(a.text, YLString_length(a.s), vm->heap);
        if (copy != nullptr) {
            auto* t = reinterpret_cast<uint8_t*>(YLString_text(copy));
            for (uint32_t i = 0; i < YLString_length(copy);) {
                // Only characters below 0x80 change case. Stepping by characters keeps the later
                // bytes of a multi-byte character out of it, as they can have values that look
                // like letters.
                if (t[i] < 0x80)
                    t[i] = upper ? yl_toupper_table[t[i]] : yl_tolower_table[t[i]];
                const char* next = a.utf8 ? yl_stridx_utf8(reinterpret_cast<char*>(t + i), 1)
                                          : yl_stridx_mb(reinterpret_cast<char*>(t + i), 1);
                const auto step = static_cast<uint32_t>(next - reinterpret_cast<char*>(t + i));
                // A step of 0, as at a zero byte inside the text, would keep the loop in place for
                // ever, so it moves on by at least one byte.
                i += step > 0 ? step : 1;
            }
        }
        setOwnedString(result, copy);
        YLString_unref(a.s);
    }
    return count;
}

int32_t stringUpper(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return stringCase(self, count, result, f, true);
}

int32_t stringLower(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return stringCase(self, count, result, f, false);
}

int32_t stringToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (ValueObject* o = valueThis(self, &kStringOps))
        HNValue_copy(result, o->value, f->machine);
    return count;
}

int32_t stringFromCharCode(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = f->machine;
    YLString* s = YLString_new("", vm->heap);
    Args args{f, count};
    for (int32_t i = 0; i < count; ++i) {
        HNValue v = args.next();
        // Codes are cut to 16 bits, so 65601 gives the same character as 65.
        const auto code = static_cast<uint16_t>(HNValue_getInteger(v, vm) & 0xFFFF);
        HNValue_free(&v);
        YLString* c = YLString_newFromAscii(code, vm->row.utf8 != 0, vm->heap);
        if (s != nullptr && c != nullptr)
            (void)YLString_add(&s, c, vm->heap); // out of memory stops the player
        if (c != nullptr)
            YLString_unref(c);
    }
    setOwnedString(result, s);
    return 0;
}

// ---- Math

// The integer word plus one in 32 bits, as the phone's ARM adds: the largest wraps to the
// smallest, which is the NaN word (so ceil and round of +Infinity give NaN).
int32_t wrapIncrement(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) + 1u); }

int32_t mathUnary(HNActionStackFrame* f, int32_t count, HNValue* result, int op)
{
    YLVirtualMachine2* vm = f->machine;
    // Shared by the one-argument functions of Math; op is the number given in the MATH1 list
    // below, and the two must agree. Without an argument the answer is NaN.
    if (count < 1) {
        HNValue_setNumber(result, nan(), vm);
        return count;
    }
    YLFixed2 x;
    HNActionStackFrame_popNumber(f, &x);
    YLFixed2 r = x;
    switch (op) {
    case 0: // abs
        if (x.integer < 0)
            YLFixed2_negate(&r);
        break;
    case 1:
        // The value is the signed integer word plus an unsigned fraction, so the integer word is
        // the floor for negative numbers too: -2.5 is held as -3 with the fraction 0x80000000.
        HNValue_setInteger(result, x.integer, vm);
        return count - 1;
    case 2:
        // Any fraction at all leads to the next integer: -2.5, held as -3 and a half, gives -2.
        HNValue_setInteger(result, x.fraction != 0 ? wrapIncrement(x.integer) : x.integer, vm);
        return count - 1;
    case 3:
        // A half or more goes up to the next integer, towards positive infinity: 2.5 gives 3 and
        // -2.5 gives -2.
        HNValue_setInteger(
            result, x.fraction >= 0x80000000u ? wrapIncrement(x.integer) : x.integer, vm);
        return count - 1;
    case 4:
        YLFixed2_sqrt(&x, &r);
        break;
    case 5:
        YLFixed2_sin(&x, &r);
        break;
    case 6:
        YLFixed2_cos(&x, &r);
        break;
    case 7: {
        YLFixed2 c;
        // The tangent is made as sine over cosine; both are computed from x, which must stay
        // unchanged until then.
        YLFixed2_sin(&x, &r);
        YLFixed2_cos(&x, &c);
        YLFixed2_div(&r, &c);
        break;
    }
    case 8:
        YLFixed2_atan(&x, &r);
        break;
    case 9:
        YLFixed2_asin(&x, &r);
        break;
    case 10:
        YLFixed2_acos(&x, &r);
        break;
    case 11:
        YLFixed2_exp(&x, &r);
        break;
    case 12:
        YLFixed2_log(&x, &r);
        break;
    default:
        break;
    }
    HNValue_setNumber(result, r, vm);
    return count - 1;
}

// Gives each function the signature of a native method, so it can stand in the method table of
// Math.
#define MATH1(name, op)                                                                            \
    int32_t name(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)                 \
    {                                                                                              \
        return mathUnary(f, count, result, op);                                                    \
    }
MATH1(mathAbs, 0)
MATH1(mathFloor, 1)
MATH1(mathCeil, 2)
MATH1(mathRound, 3)
MATH1(mathSqrt, 4)
MATH1(mathSin, 5)
MATH1(mathCos, 6)
MATH1(mathTan, 7)
MATH1(mathAtan, 8)
MATH1(mathAsin, 9)
MATH1(mathAcos, 10)
MATH1(mathExp, 11)
MATH1(mathLog, 12)
#undef MATH1

bool fixedLess(const YLFixed2& a, const YLFixed2& b)
{
    // The integer words decide, and the fraction counts if they are equal. This holds for negative
    // numbers as well, because the fraction is added upwards: -1.5 is -2 and a half, -1.25 is -2
    // and three quarters, so -1.5 is the smaller.
    return a.integer != b.integer ? a.integer < b.integer : a.fraction < b.fraction;
}

int32_t mathMinMax(HNActionStackFrame* f, int32_t count, HNValue* result, bool isMin)
{
    YLVirtualMachine2* vm = f->machine;
    // Starts from the value that loses every comparison: positive infinity for min, negative for
    // max. That is the answer without arguments, and with one it lets the argument win. Arguments
    // after the second are not looked at and stay on the stack.
    YLFixed2 x = YLFixed2_fromBits(isMin ? kYLFixed2PosInf : kYLFixed2NegInf);
    YLFixed2 y = x;
    int32_t used = 0;
    if (count >= 1) {
        HNActionStackFrame_popNumber(f, &x);
        ++used;
    }
    if (count >= 2) {
        HNActionStackFrame_popNumber(f, &y);
        ++used;
    } else if (count == 1) {
        y = YLFixed2_fromBits(isMin ? kYLFixed2PosInf : kYLFixed2NegInf);
    }
    const YLFixed2 r = isMin ? (fixedLess(y, x) ? y : x) : (fixedLess(x, y) ? y : x);
    HNValue_setNumber(result, r, vm);
    return count - used;
}

int32_t mathMin(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return mathMinMax(f, count, result, true);
}

int32_t mathMax(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return mathMinMax(f, count, result, false);
}

int32_t mathPow(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 2) {
        HNValue_setNumber(result, nan(), f->machine);
        return count;
    }
    YLFixed2 x, y, r;
    // The base is the first argument and therefore on top, with the exponent below it.
    HNActionStackFrame_popNumber(f, &x);
    HNActionStackFrame_popNumber(f, &y);
    YLFixed2_pow(&x, &y, &r);
    HNValue_setNumber(result, r, f->machine);
    return count - 2;
}

int32_t mathAtan2(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1) {
        HNValue_setNumber(result, nan(), f->machine);
        return count;
    }
    // The first argument is y; a missing x reads as 0.
    YLFixed2 y, x = YLFixed2_fromInt(0), r;
    HNActionStackFrame_popNumber(f, &y);
    if (count >= 2)
        HNActionStackFrame_popNumber(f, &x);
    YLFixed2_atan2(&y, &x, &r);
    HNValue_setNumber(result, r, f->machine);
    return count >= 2 ? count - 2 : 0;
}

int32_t mathRandom(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // The first member is the fraction word and the second the integer word, so the random bits
    // lie wholly behind the point: 0 or more and below 1.
    const YLFixed2 r{YLRandGen_rand(&f->machine->player->random), 0};
    HNValue_setNumber(result, r, f->machine);
    return count;
}

// ---- global functions

int32_t globalParseInt(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue v = args.next();
    HNValue rv = args.next();
    // 255 marks that no base was given, which turns on the detection by prefix below.
    int32_t radix = count > 1 ? (HNValue_getInteger(rv, vm) & 0xFF) : 255;
    HNValue_free(&rv);
    // NaN is in place first, so each path that finds no number can simply fall through.
    HNValue_setNumber(result, nan(), vm);
    if (HNValue_isNumber(v)) {
        HNValue_copy(result, v, vm);
    } else if (HNValue_isString(v) || HNValue_isObject(v)) {
        YLString* s = nullptr;
        if (HNValue_isString(v)) {
            s = HNValue_string(v);
            YLString_ref(s);
        } else {
            HNValue sv = kHNValueUndefined;
            HNObject_getStringValue(HNValue_object(v), &sv);
            s = HNValue_isString(sv) ? HNValue_string(sv) : nullptr;
            if (s != nullptr)
                YLString_ref(s);
            HNValue_free(&sv);
        }
        if (s != nullptr) {
            const char* t = YLString_text(s);
            // Skips a sign, so that the prefix tests look at the first digit.
            const char* u = (*t == '+' || *t == '-') ? t + 1 : t;
            int32_t n = 0;
            bool ok = false;
            if (u[0] == '0' && (u[1] == 'x' || u[1] == 'X')) {
                // With no base given, "0x1F" is read from its third character in base 16 and gives
                // 31.
                ok = HNString2Integer(t + 2, &n, radix == 255 ? 16 : radix, true);
            } else if (radix != 255) {
                ok = HNString2Integer(t, &n, radix, true);
            } else if (u[0] == '0' && std::strspn(u + 1, "01234567") == std::strlen(u + 1)) {
                ok = HNString2Integer(t, &n, 8, true);
            } else if (t[0] == '-' || (t[0] >= '0' && t[0] <= '9') || t[0] == ' ') {
                ok = HNString2Integer(t, &n, 10, false);
            }
            if (ok)
                HNValue_setInteger(result, n, vm);
            YLString_unref(s);
        }
    }
    HNValue_free(&v);
    return args.left();
}

int32_t globalParseFloat(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    YLVirtualMachine2* vm = f->machine;
    Args args{f, count};
    HNValue v = args.next();
    HNValue_setNumber(result, nan(), vm);
    if (HNValue_isNumber(v)) {
        HNValue_copy(result, v, vm);
    } else if (HNValue_isString(v) || HNValue_isObject(v)) {
        YLString* s = HNValue_getString(v, vm);
        if (s != nullptr) {
            const char* t = YLString_text(s);
            // The first character decides whether the text can be a number; for any other start
            // the NaN set above remains.
            if (t[0] == '-' || t[0] == ' ' || (t[0] >= '0' && t[0] <= '9')) {
                YLFixed2 n;
                (void)YLDouble_setString(&n, t, false); // text without digits gives 0
                HNValue_setNumber(result, n, vm);
            }
            YLString_unref(s);
        }
    }
    HNValue_free(&v);
    return args.left();
}

int32_t globalIsNaNFinite(HNActionStackFrame* f, int32_t count, HNValue* result, bool nanTest)
{
    YLVirtualMachine2* vm = f->machine;
    if (count < 1) {
        // Without an argument isNaN answers true and isFinite false, as for a value that is no
        // number.
        HNValue_setBoolean(result, nanTest);
        return count;
    }
    Args args{f, count};
    HNValue v = args.next();
    bool isNaN = false, isFinite = true;
    if (HNValue_isInteger(v) || v == kHNValueTrue || v == kHNValueFalse) {
        isNaN = false;
        isFinite = true;
    } else if (v == kHNValueUndefined || v == kHNValueNull) {
        // Undefined and null count as NaN on a strict row and as an ordinary number otherwise.
        isNaN = vm->row.strict != 0;
        isFinite = !isNaN;
    } else if (HNValue_isNative(v)) {
        isNaN = true;
        isFinite = false;
    } else {
        const YLFixed2 n = numberOf(v, vm);
        isNaN = YLFixed2_isNaN(n);
        // The two answers are not opposites: an infinity is neither NaN nor finite, so both tests
        // give false for it.
        isFinite = !YLFixed2_isSpecial(n);
    }
    HNValue_free(&v);
    HNValue_setBoolean(result, nanTest ? isNaN : isFinite);
    return args.left();
}

int32_t globalIsNaN(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return globalIsNaNFinite(f, count, result, true);
}

int32_t globalIsFinite(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return globalIsNaNFinite(f, count, result, false);
}

int32_t globalEscape(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f, bool escape)
{
    if (count < 1)
        return count;
    YLVirtualMachine2* vm = f->machine;
    YLString* s = HNActionStackFrame_popString(f);
    // When no text could be made of the argument the result is left alone, but the argument has
    // been popped.
    if (s != nullptr) {
        setOwnedString(
            result, escape ? YLString_escape(s, false, vm->heap) : YLString_unquote(s, vm->heap));
        YLString_unref(s);
    }
    return count - 1;
}

int32_t globalEscapeMethod(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return globalEscape(self, count, result, f, true);
}

int32_t globalUnescape(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return globalEscape(self, count, result, f, false);
}

int32_t globalSetTimer(HNActionStackFrame* f, int32_t count, HNValue* result, bool repeat)
{
    if (count < 2)
        return count;
    YLVirtualMachine2* vm = f->machine;
    HNCore* core = vm->core;
    if (core == nullptr)
        return count;
    auto* t = static_cast<HNCoreTimerEvent*>(
        YLMemoryManager::allocClear(vm->heap, sizeof(HNCoreTimerEvent)));
    if (t == nullptr)
        return count;
    // Two forms are read: function, interval, arguments; or object, method name, interval,
    // arguments. The type of the first argument decides whether a name is taken from the stack.
    Args args{f, count};
    HNValue first = args.next();
    if (!HNValue_isObject(first)) {
        HNValue_free(&first);
        YLMemoryManager::free(t);
        return args.left();
    }
    t->identifier = ++core->timerCounter;
    HNObject* target = HNValue_object(first); // the value's reference passes to the record
    t->target = target;
    if (!HNObject_isFunction(target)) {
        HNValue name = args.next();
        t->method = HNValue_getString(name, vm);
        HNValue_free(&name);
    }
    // The interval is missing. The record already owns the target and perhaps a method name, so it
    // goes through its own delete function and not through a plain free as above.
    if (args.left() < 1 || HNActionStackFrame_peekType(f, 1) == 0) {
        HNCoreTimerEvent_delete(t, vm->player);
        return args.left();
    }
    HNValue interval = args.next();
    t->interval = static_cast<uint32_t>(HNValue_getInteger(interval, vm));
    HNValue_free(&interval);
    t->lastFire = hncb_GetTickCount(vm->player) & 0x7FFFFFFF;
    const int32_t rest = args.left();
    if (rest > 0) {
        t->arguments = static_cast<HNValue*>(
            YLMemoryManager::allocClear(vm->heap, static_cast<uint32_t>(rest) * sizeof(HNValue)));
        // The remaining arguments move into the record and are kept for the calls. If there is no
        // memory for them, the timer is still set, without arguments.
        if (t->arguments != nullptr) {
            t->argumentCount = static_cast<uint16_t>(rest);
            for (int32_t i = 0; i < rest; ++i)
                t->arguments[i] = args.next();
        }
    }
    // Takes off what could not be stored, so that the returned 0 is true.
    while (args.left() > 0) {
        HNValue v = args.next();
        HNValue_free(&v);
    }
    t->repeat = repeat ? 1 : 0;
    // Appends at the end, so timers stay in the order they were set. Going by the address of the
    // link makes an empty list no special case.
    HNCoreTimerEvent** link = &core->timers;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = t;
    HNValue_setInteger(result, t->identifier, vm);
    return 0;
}

int32_t globalSetInterval(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return globalSetTimer(f, count, result, true);
}

int32_t globalSetTimeout(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return globalSetTimer(f, count, result, false);
}

int32_t globalClearInterval(HNObject*, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    // Clears by marking: the record gets the identifier -1 but isn't unlinked or freed here. A
    // timer can thus be cleared from its own call without the list changing under whoever is
    // walking it. This serves clearTimeout as well.
    const int32_t id = HNActionStackFrame_popInt32(f);
    if (HNCore* core = f->machine->core)
        for (HNCoreTimerEvent* t = core->timers; t != nullptr; t = t->next)
            if (t->identifier == id)
                t->identifier = -1;
    return count - 1;
}

int32_t globalToString(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    setText(result, "[type Object]", f->machine);
    return count;
}

int32_t globalNothing(HNObject*, int32_t count, HNValue*, HNActionStackFrame*) { return count; }

// The event being handled is drawn as soon as it has been processed, between frames.
int32_t globalUpdateAfterEvent(HNObject*, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNPlayer* player = f->machine->player;
    if (player != nullptr && player->core != nullptr)
        player->core->renderAfterEvent = 1;
    return count;
}

int32_t globalSetPropFlags(HNObject*, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (count < 3)
        return count;
    YLVirtualMachine2* vm = f->machine;
    HNValue target = HNActionStackFrame_popValue(f);
    HNValue names = HNActionStackFrame_popValue(f);
    const int32_t flags = HNActionStackFrame_popInt32(f);
    // One further argument is accepted, popped and ignored; any beyond it are reported as left.
    if (count > 3)
        HNActionStackFrame_popOnly(f);
    if (HNValue_isObject(target)) {
        HNObject* o = HNValue_object(target);
        auto apply = [&](HNVariable* v) {
            if (v != nullptr)
                v->flags = static_cast<uint8_t>((v->flags & ~7) | (flags & 0xFF));
        };
        if (names == kHNValueNull) {
            // Members that come from tables are made on demand; they have to exist before the list
            // is walked, or the walk would miss them.
            HNVariablePool_materialize(o->members);
            for (HNVariable* v = o->members->first; v != nullptr; v = v->next)
                apply(v);
        } else if (HNValue_isString(names)) {
            // Looked up without creating, so a name the object doesn't have is passed over.
            apply(HNVariablePool_findVariable(
                o->members, YLString_text(HNValue_string(names)), false));
        } else if (HNValue_isObject(names)) {
            if (HNObjectArray* a = arrayThis(HNValue_object(names))) {
                for (int32_t i = 0; i < a->length; ++i) {
                    YLString* s = HNValue_getString(a->values[i], vm);
                    if (s != nullptr) {
                        apply(HNVariablePool_findVariable(o->members, YLString_text(s), false));
                        YLString_unref(s);
                    }
                }
            }
        }
    }
    HNValue_free(&target);
    HNValue_free(&names);
    return count > 3 ? count - 4 : 0;
}

// ---- building

HNObject* makeClass(YLVirtualMachine2* vm, HNNativeEntry entry, const HNObjectOps* instanceOps,
    const HNClassMethod* methods, const HNClassProperty* properties, const HNClassMethod* statics)
{
    // instanceOps is the table of the objects that new makes, and it is what the constructors
    // above check on their receiver. The new function comes with a reference that the caller hands
    // to registerGlobal.
    HNObject* c = HNObject_newFunction(&HNObjectBuiltInFunction_ops, entry, instanceOps, vm);
    if (c != nullptr)
        HNObject_addClassMembers(c, methods, properties, statics);
    return c;
}

void registerGlobal(HNObject* global, const char* name, HNObject* object)
{
    // Takes over the caller's reference, also when the variable can't be made. Null is accepted,
    // so the result of makeClass can be passed in untested.
    if (object == nullptr)
        return;
    if (HNVariable* v = HNVariablePool_newVariable(global->members, name)) {
        HNValue_setObject(&v->value, object);
        v->flags = 7;
    }
    HNObject_unref(object);
}

void setConstant(HNObject* o, const char* name, YLFixed2 n, uint8_t flags)
{
    // Adds a variable without first looking for one of that name, so it is meant for names that
    // are new to the object.
    if (HNVariable* v = HNVariablePool_newVariable(o->members, name)) {
        HNValue_setNumber(&v->value, n, o->machine);
        v->flags = flags;
    }
}

} // namespace

int32_t HNObjectObjectFunc_execute(HNObject* function, HNObject* self, int32_t count,
    HNValue* result, HNActionStackFrame* frame, int32_t construct)
{
    // Gives the constructor a name outside this unit, since objectConstructor itself is local to
    // it.
    return objectConstructor(function, self, count, result, frame, construct);
}

namespace {
// The layers that extend every global object, in the order they were bound.
constexpr int kMaxExtensions = 4;
// Filled from the front without gaps, so the first null entry marks the end of those in use.
const HNScriptExtensions* gExtensions[kMaxExtensions] = {};
} // namespace

void HNScript_bindExtensions(const HNScriptExtensions* extensions)
{
    // Binding the same extension again finds its own slot and changes nothing. When all four slots
    // hold others, the call has no effect.
    for (const HNScriptExtensions*& slot : gExtensions)
        if (slot == extensions || slot == nullptr) {
            slot = extensions;
            return;
        }
}

namespace {

// Whether a display node shows the buffer (placed by attachBitmap, a drawing's bitmap fill)
// or another element holds its pixels.
bool bufferShown(const HNBitmapData* b)
{
    // Entries of both node lists can be null, so the counts alone don't tell whether the buffer is
    // shown.
    for (int32_t i = 0; i < b->nodeCount; ++i)
        if (b->nodes[i] != nullptr)
            return true;
    for (int32_t i = 0; i < b->drawCount; ++i)
        if (b->drawNodes[i] != nullptr)
            return true;
    return b->element.pixels.refCount > 0;
}

} // namespace

void HNScript_freeRenderResourcesOfObjects(YLVirtualMachine2* vm, uint8_t all)
{
    if (vm == nullptr)
        return;
    // A buffer is handled at its owner object only, so it is met once. Where decodedData is the
    // same pointer as encodedData there is no separate copy to give up, and freeing it would take
    // the pixels themselves.
    if (!all) {
        // A purge of the heap: buffers no display shows give up the copy the rasteriser reads
        // (made again from their pixels when next drawn); their pixels stay.
        for (HNObject* o = vm->objects; o != nullptr; o = o->older)
            if (HNBitmapData* b = HNObjectBitmapData_getBuffer(o); b != nullptr && b->owner == o
                && b->hasPixels() && !bufferShown(b)
                && b->element.pixels.decoded.decodedData != b->element.pixels.encodedData)
                HNBitmapPixels_freeDecoded(&b->element.pixels);
        return;
    }
    // With all set, each buffer drops its texture, shown or not. Objects without a buffer of their
    // own are offered to the bound extensions, which may hold resources for them.
    for (HNObject* o = vm->objects; o != nullptr; o = o->older) {
        if (HNBitmapData* b = HNObjectBitmapData_getBuffer(o); b != nullptr && b->owner == o) {
            b->dropTexture();
            continue;
        }
        for (const HNScriptExtensions* e : gExtensions)
            if (e != nullptr && e->releaseRenderResources != nullptr)
                e->releaseRenderResources(o);
    }
}

bool HNScript_startGlobal(YLVirtualMachine2* vm)
{
    // Builds the global object of a machine. False means that not even that object could be made;
    // if memory runs out later, true is returned with whatever has been registered by then. The
    // order matters, because functions created later link to the prototypes set before them.
    HNObject* global = HNObject_create(nullptr, vm);
    if (global == nullptr)
        return false;
    vm->global = global;

    // Object and Function first: every later function links to their prototypes.
    static const HNClassMethod objectMethods[]
        = {{"addProperty", objectAddProperty}, {"hasOwnProperty", objectHasOwnProperty},
            {"isPropertyEnumerable", objectIsPropertyEnumerable},
            {"isPrototypeOf", objectIsPrototypeOf}, {"toString", objectToString},
            {"unwatch", objectUnwatch}, {"valueOf", objectValueOf}, {nullptr, nullptr}};
    HNObject* object = HNObject_newFunction(
        &HNObjectBuiltInFunction_ops, HNObjectObjectFunc_execute, nullptr, vm);
    if (object == nullptr)
        return true;
    // Must come before the class Function is made, as the methods and functions created from here
    // on look for this prototype in the machine.
    HNScript_setPrototype(vm, kHNProtoObject, object->prototype);
    HNObject_addFunctionAsObject(object->prototype, "watch", objectWatch);
    static const HNClassMethod objectStatics[]
        = {{"registerClass", objectRegisterClass}, {nullptr, nullptr}};
    HNObject_addClassMembers(object, objectMethods, nullptr, objectStatics);
    static const HNClassMethod functionMethods[] = {{"apply", functionApply},
        {"call", functionCall}, {"toString", functionToString}, {nullptr, nullptr}};
    HNObject* function
        = makeClass(vm, functionConstructor, nullptr, functionMethods, nullptr, nullptr);
    // Object and Function were both made before the function prototype was known, so their links
    // are put right by hand. Afterwards both lead to Function's prototype and from there to
    // Object's, like every function made later.
    if (function != nullptr) {
        HNScript_setPrototype(vm, kHNProtoFunction, function->prototype);
        HNObject_setConstructor(function, function, false);
        // The new target is referenced before the old link is released, so that nothing is freed
        // in between should they be the same object.
        HNObject_ref(function->prototype);
        HNObject_unref(function->protoLink);
        function->protoLink = function->prototype;
        HNObject_setConstructor(object, function, true);
        HNObject_ref(function->prototype);
        HNObject_unref(object->protoLink);
        object->protoLink = function->prototype;
        // The function prototype is an object.
        HNObject_ref(vm->prototypes[kHNProtoObject]);
        HNObject_unref(function->prototype->protoLink);
        function->prototype->protoLink = vm->prototypes[kHNProtoObject];
    }
    registerGlobal(global, "Object", object);
    registerGlobal(global, "Function", function);
    // Lack of memory stops the player; building the remaining classes would then be pointless.
    if (vm->player->aborted)
        return true;

    static const HNClassMethod arrayMethods[] = {{"concat", arrayConcat}, {"join", arrayJoinMethod},
        {"pop", arrayPop}, {"push", arrayPush}, {"reverse", arrayReverse}, {"shift", arrayShift},
        {"slice", arraySlice}, {"sort", arraySort}, {"sortOn", arraySortOn},
        {"splice", arraySplice}, {"toString", arrayToString}, {"unshift", arrayUnshift},
        {nullptr, nullptr}};
    if (HNObject* array
        = makeClass(vm, arrayConstructor, &HNObjectArray_ops, arrayMethods, nullptr, nullptr)) {
        HNScript_setPrototype(vm, kHNProtoArray, array->prototype);
        // Each option is a bit of its own, so scripts can add them: DESCENDING with NUMERIC is 18.
        // sortArray tests the values 4 and 8 directly and has to match this table.
        static const struct {
            const char* name;
            int32_t value;
        } constants[] = {{"CASEINSENSITIVE", 1}, {"DESCENDING", 2}, {"UNIQUESORT", 4},
            {"RETURNINDEXEDARRAY", 8}, {"NUMERIC", 16}};
        for (const auto& c : constants)
            setConstant(array, c.name, YLFixed2_fromInt(c.value), 0);
        registerGlobal(global, "Array", array);
    }
    static const HNClassMethod booleanMethods[]
        = {{"toString", booleanToString}, {"valueOf", valueOf}, {nullptr, nullptr}};
    if (HNObject* boolean
        = makeClass(vm, booleanConstructor, &kBooleanOps, booleanMethods, nullptr, nullptr)) {
        HNScript_setPrototype(vm, kHNProtoBoolean, boolean->prototype);
        registerGlobal(global, "Boolean", boolean);
    }
    static const HNClassMethod errorMethods[] = {{"toString", errorToString}, {nullptr, nullptr}};
    if (HNObject* error
        = makeClass(vm, errorConstructor, &kErrorOps, errorMethods, nullptr, nullptr)) {
        HNScript_setPrototype(vm, kHNProtoError, error->prototype);
        // Both members on the prototype start as "Error", so an Error made without a text still
        // has a message to show.
        HNValue text = kHNValueUndefined;
        HNValue_setCString(&text, "Error", vm->heap);
        HNObject_setMember(error->prototype, "name", text);
        HNObject_setMember(error->prototype, "message", text);
        HNValue_free(&text);
        registerGlobal(global, "Error", error);
    }
    static const HNClassMethod mathMethods[]
        = {{"abs", mathAbs}, {"acos", mathAcos}, {"asin", mathAsin}, {"atan", mathAtan},
            {"atan2", mathAtan2}, {"ceil", mathCeil}, {"cos", mathCos}, {"exp", mathExp},
            {"floor", mathFloor}, {"log", mathLog}, {"max", mathMax}, {"min", mathMin},
            {"pow", mathPow}, {"random", mathRandom}, {"round", mathRound}, {"sin", mathSin},
            {"sqrt", mathSqrt}, {"tan", mathTan}, {nullptr, nullptr}};
    // Each constant is given as its integer word and its fraction in units of 2 to the power -32:
    // PI is 3 and 0x243F6A89, which is about 0.14159265.
    static const HNClassConstant mathConstants[] = {{"E", 2, 0xB7E15163, nullptr},
        {"LN2", 0, 0xB17217F8, nullptr}, {"LN10", 2, 0x4D763777, nullptr},
        {"LOG2E", 1, 0x71547653, nullptr}, {"LOG10E", 0, 0x6F2DEC55, nullptr},
        {"PI", 3, 0x243F6A89, nullptr}, {"SQRT1_2", 0, 0xB504F334, nullptr},
        {"SQRT2", 1, 0x6A09E668, nullptr}, {nullptr, 0, 0, nullptr}};
    // The methods (flags 3), then the constants (flags 7), made when a script first uses Math.
    static const HNObjectTables mathTables = {mathMethods, nullptr, mathConstants, 7};
    // The tables are read when the members are first needed, long after this method has returned,
    // so they have to be static.
    if (HNObject* math = HNObjectObject_new(vm)) {
        HNObject_addTables(math, &mathTables);
        registerGlobal(global, "Math", math);
    }
    static const HNClassMethod numberMethods[]
        = {{"toString", numberToString}, {"valueOf", valueOf}, {nullptr, nullptr}};
    if (HNObject* number
        = makeClass(vm, numberConstructor, &kNumberOps, numberMethods, nullptr, nullptr)) {
        HNScript_setPrototype(vm, kHNProtoNumber, number->prototype);
        // Here the fraction comes first and the integer word second. The largest value is thus
        // just under 2 to the power 31, and the smallest positive one is a single step of 2 to the
        // power -32.
        setConstant(number, "MAX_VALUE", YLFixed2{0xFFFFFFFE, 0x7FFFFFFF}, 7);
        setConstant(number, "MIN_VALUE", YLFixed2{1, 0}, 7);
        setConstant(number, "NaN", nan(), 7);
        setConstant(number, "NEGATIVE_INFINITY", YLFixed2_fromBits(kYLFixed2NegInf), 7);
        setConstant(number, "POSITIVE_INFINITY", YLFixed2_fromBits(kYLFixed2PosInf), 7);
        registerGlobal(global, "Number", number);
    }
    static const HNClassMethod stringMethods[] = {{"charAt", stringCharAt},
        {"charCodeAt", stringCharCodeAt}, {"concat", stringConcat},
        {"indexOf", stringIndexOfMethod}, {"lastIndexOf", stringLastIndexOf},
        {"slice", stringSlice}, {"split", stringSplit}, {"substr", stringSubstr},
        {"substring", stringSubstring}, {"toLowerCase", stringLower}, {"toUpperCase", stringUpper},
        {"toString", stringToString}, {"valueOf", stringToString}, {nullptr, nullptr}};
    static const HNClassMethod stringStatics[]
        = {{"fromCharCode", stringFromCharCode}, {nullptr, nullptr}};
    if (HNObject* string
        = makeClass(vm, stringConstructor, &kStringOps, stringMethods, nullptr, stringStatics)) {
        HNScript_setPrototype(vm, kHNProtoString, string->prototype);
        registerGlobal(global, "String", string);
    }
    static const HNClassMethod broadcasterStatics[]
        = {{"initialize", broadcasterInitialize}, {nullptr, nullptr}};
    registerGlobal(global, "AsBroadcaster",
        makeClass(vm, noConstructor, nullptr, nullptr, nullptr, broadcasterStatics));
    if (HNObject* events = HNObjectObject_new(vm)) {
        // The object has no events of its own: the first use of a name goes to
        // extendedEventsResolve, which creates the broadcaster for it.
        HNValue resolve = kHNValueUndefined;
        HNValue_setNative(&resolve, extendedEventsResolve, vm);
        HNObject_setMember(events, "__resolve", resolve);
        HNValue_free(&resolve);
        registerGlobal(global, "ExtendedEvents", events);
    }

    static const HNClassMethod globals[]
        = {{"ASSetPropFlags", globalSetPropFlags}, {"ASnative", globalNothing},
            {"clearInterval", globalClearInterval}, {"clearTimeout", globalClearInterval},
            {"escape", globalEscapeMethod}, {"isFinite", globalIsFinite}, {"isNaN", globalIsNaN},
            {"parseFloat", globalParseFloat}, {"parseInt", globalParseInt},
            {"setInterval", globalSetInterval}, {"setTimeout", globalSetTimeout},
            {"toString", globalToString}, {"unescape", globalUnescape},
            {"updateAfterEvent", globalUpdateAfterEvent}, {nullptr, nullptr}};
    for (const HNClassMethod* m = globals; m->name != nullptr; ++m)
        if (HNVariable* v = HNVariablePool_newVariable(global->members, m->name)) {
            HNValue_setNative(&v->value, m->method, vm);
            v->flags = 3;
        }
    // Flags 0 here, while the constants of the same meaning on Number get 7.
    setConstant(global, "NaN", nan(), 0);
    setConstant(global, "Infinity", YLFixed2_fromBits(kYLFixed2PosInf), 0);
    HNScript_registerDate(vm, global);
    HNScript_registerStageKey(vm, global);
    registerGlobal(global, "System", HNObjectSystem_new(vm));
    HNScript_registerNetClasses(vm, global);
    HNScript_registerGeom(vm, global);
    HNScript_registerBitmapData(vm, global);
    HNScript_registerXML(vm, global);
    // Color, TextSnapshot and Selection
    HNScript_registerColor(vm, global);
    HNScript_registerTextSnapshot(vm, global);
    HNScript_registerSelection(vm, global);
    HNScript_registerFlashPackages(vm, global);
    // Extensions come last, when the built-in classes and their prototypes are in place and can be
    // used or added to.
    for (const HNScriptExtensions* e : gExtensions)
        if (e != nullptr && e->buildGlobal != nullptr)
            e->buildGlobal(vm, global);
    return true;
}

// Call frames: the operand stack (eight slots inside the frame, then doubling heap blocks),
// 256 registers, the local variables and the state a run of script code keeps.
#include <cstring>

#include "HNPlayer.h"
#include "HNScript.h"

// Keeps the operand stack of one script call and converts its values to C++ types and back. Pushes
// go through slot, which grows the stack when top reaches capacity, and all but undefined also
// through pushOwned, which takes over the value's reference whether or not there is room. The
// typed pops go through popValue, which hands the reference out, so they convert first and free
// afterwards. HNActionStackFrame_initialize must return true before the frame is used: when either
// allocation fails, locals is null and capacity is zero.
bool HNActionStackFrame_initialize(HNActionStackFrame* frame, YLVirtualMachine2* vm)
{
    std::memset(static_cast<void*>(frame), 0, sizeof *frame);
    frame->machine = vm;
    frame->locals = HNVariablePool_new(vm);
    if (frame->locals == nullptr)
        return false;
    frame->registers
        = static_cast<HNValue*>(YLMemoryManager::allocClear(vm->heap, 256 * sizeof(HNValue)));
    if (frame->registers == nullptr) {
        HNVariablePool_unref(frame->locals);
        frame->locals = nullptr;
        return false;
    }
    frame->capacity = 8;
    frame->entries = frame->inlineEntries;
    return true;
}

// Pointers are cleared as their targets go and top ends at zero, so nothing released here can
// still be reached through the frame.
void HNActionStackFrame_finalize(HNActionStackFrame* frame)
{
    HNVariablePool_unref(frame->locals);
    frame->locals = nullptr;
    if (frame->registers != nullptr) {
        // Most registers hold no reference: only those that do are released.
        for (int i = 0; i < 256; ++i)
            if (HNValue_isPointer(frame->registers[i]))
                HNValue_free(&frame->registers[i]);
        YLMemoryManager::free(frame->registers);
        frame->registers = nullptr;
    }
    // Operands left over from an unfinished run still own their references, so they are freed one
    // by one before the block that holds them.
    while (frame->top > 0)
        HNValue_free(&frame->entries[--frame->top]);
    // Only a grown stack has a block of its own; the inline slots are part of the frame and must
    // not reach the allocator.
    if (frame->entries != frame->inlineEntries && frame->entries != nullptr)
        YLMemoryManager::free(frame->entries);
    frame->entries = frame->inlineEntries;
    HNObject_unref(frame->exception);
    frame->exception = nullptr;
    HNConstantPool_unref(frame->constantPool);
    frame->constantPool = nullptr;
}

// Doubles the room, 8 to 16 to 32 and so on. On failure the frame is unchanged and its old entries
// stay valid.
bool HNActionStackFrame_expandEntries(HNActionStackFrame* frame)
{
    const int32_t capacity = frame->capacity * 2;
    // A capacity of 1 << 24 is still accepted; the doubling after it is refused.
    if (capacity <= 0 || capacity > (1 << 24)) {
        // A stack this deep is out of memory as much as a refused block is.
        hn_player_abort(frame->machine->player, kHNErrNoMemory);
        return false;
    }
    auto* block = static_cast<HNValue*>(YLMemoryManager::allocClear(
        frame->machine->heap, static_cast<uint32_t>(capacity) * sizeof(HNValue)));
    if (block == nullptr)
        return false;
    // The values move as raw words and their references move with them, so the old slots are not
    // freed one by one, only their block.
    std::memcpy(block, frame->entries, static_cast<size_t>(frame->top) * sizeof(HNValue));
    if (frame->entries != frame->inlineEntries)
        YLMemoryManager::free(frame->entries);
    frame->entries = block;
    frame->capacity = capacity;
    return true;
}

namespace {

// Claims the next slot, or gives null when the stack cannot grow. The pointer holds only until the
// next growth, which moves the entries.
HNValue* slot(HNActionStackFrame* frame)
{
    if (frame->top == frame->capacity && !HNActionStackFrame_expandEntries(frame))
        return nullptr;
    HNValue* s = &frame->entries[frame->top++];
    *s = kHNValueUndefined;
    return s;
}

} // namespace

// The value belongs to the frame from the call on: when no slot is found it is freed here, so a
// caller must not free it after a false return.
bool HNActionStackFrame_pushOwned(HNActionStackFrame* frame, HNValue value)
{
    HNValue* s = slot(frame);
    if (s == nullptr) {
        HNValue_free(&value);
        return false;
    }
    *s = value;
    return true;
}

// The slot already holds undefined when it is claimed, so nothing more is written.
bool HNActionStackFrame_pushUndefined(HNActionStackFrame* frame) { return slot(frame) != nullptr; }

bool HNActionStackFrame_pushBoolean(HNActionStackFrame* frame, uint8_t b)
{
    return HNActionStackFrame_pushOwned(frame, b != 0 ? kHNValueTrue : kHNValueFalse);
}

bool HNActionStackFrame_pushInt32(HNActionStackFrame* frame, int32_t n)
{
    // The word starts as undefined so that the setter never meets an uninitialised one; the other
    // typed pushes do the same.
    HNValue v = kHNValueUndefined;
    HNValue_setInteger(&v, n, frame->machine);
    return HNActionStackFrame_pushOwned(frame, v);
}

bool HNActionStackFrame_pushNumber(HNActionStackFrame* frame, const YLFixed2& n)
{
    HNValue v = kHNValueUndefined;
    HNValue_setNumber(&v, n, frame->machine);
    return HNActionStackFrame_pushOwned(frame, v);
}

bool HNActionStackFrame_pushString(HNActionStackFrame* frame, YLString* s)
{
    HNValue v = kHNValueUndefined;
    HNValue_setString(&v, s);
    return HNActionStackFrame_pushOwned(frame, v);
}

bool HNActionStackFrame_pushCString(HNActionStackFrame* frame, const char* text)
{
    HNValue v = kHNValueUndefined;
    HNValue_setCString(&v, text, frame->machine->heap);
    return HNActionStackFrame_pushOwned(frame, v);
}

bool HNActionStackFrame_pushObject(HNActionStackFrame* frame, HNObject* object)
{
    HNValue v = kHNValueUndefined;
    HNValue_setObject(&v, object);
    return HNActionStackFrame_pushOwned(frame, v);
}

// Pushes a copy, so the caller keeps its own value and still has to release it, unlike with
// pushOwned.
bool HNActionStackFrame_pushValue(HNActionStackFrame* frame, HNValue value)
{
    HNValue v = kHNValueUndefined;
    HNValue_copy(&v, value, frame->machine);
    return HNActionStackFrame_pushOwned(frame, v);
}

// The caller owns what it gets and must free it. The slot is reset to undefined so that no second
// copy of the reference stays behind; an empty stack gives undefined and top stays at zero.
HNValue HNActionStackFrame_popValue(HNActionStackFrame* frame)
{
    if (frame->top <= 0)
        return kHNValueUndefined;
    HNValue* s = &frame->entries[--frame->top];
    const HNValue v = *s;
    *s = kHNValueUndefined;
    return v;
}

void HNActionStackFrame_popOnly(HNActionStackFrame* frame)
{
    HNValue v = HNActionStackFrame_popValue(frame);
    HNValue_free(&v);
}

// An empty stack gives 0 without any conversion, which need not be what converting undefined would
// give.
int32_t HNActionStackFrame_popInt32(HNActionStackFrame* frame)
{
    if (frame->top <= 0)
        return 0;
    HNValue v = HNActionStackFrame_popValue(frame);
    const int32_t r = HNValue_getInteger(v, frame->machine);
    HNValue_free(&v);
    return r;
}

float HNActionStackFrame_popFloat(HNActionStackFrame* frame)
{
    if (frame->top <= 0)
        return 0.0f;
    HNValue v = HNActionStackFrame_popValue(frame);
    const float r = HNValue_getFloat(v, frame->machine);
    HNValue_free(&v);
    return r;
}

// Zero is written first, so out holds a valid number even when the stack is empty.
void HNActionStackFrame_popNumber(HNActionStackFrame* frame, YLFixed2* out)
{
    *out = YLFixed2_fromInt(0);
    if (frame->top <= 0)
        return;
    HNValue v = HNActionStackFrame_popValue(frame);
    HNValue_getNumber(v, out, frame->machine);
    HNValue_free(&v);
}

uint8_t HNActionStackFrame_popBoolean(HNActionStackFrame* frame)
{
    if (frame->top <= 0)
        return 0;
    HNValue v = HNActionStackFrame_popValue(frame);
    const uint8_t r = HNValue_getBoolean(v, frame->machine);
    HNValue_free(&v);
    return r;
}

// Takes the integer part as 32 raw bits, so -1 becomes 0xFFFFFFFF; special numbers such as NaN
// become 0.
uint32_t HNActionStackFrame_popColor(HNActionStackFrame* frame)
{
    YLFixed2 n;
    HNActionStackFrame_popNumber(frame, &n);
    return YLFixed2_isSpecial(n) ? 0u : static_cast<uint32_t>(n.integer);
}

char* HNActionStackFrame_popCString(HNActionStackFrame* frame)
{
    if (frame->top <= 0)
        return nullptr;
    HNValue v = HNActionStackFrame_popValue(frame);
    char* r = HNValue_getCString(v, frame->machine);
    HNValue_free(&v);
    return r;
}

// Null on an empty stack. The string is fetched before the popped value is freed, and the caller
// releases it with YLString_unref.
YLString* HNActionStackFrame_popString(HNActionStackFrame* frame)
{
    if (frame->top <= 0)
        return nullptr;
    HNValue v = HNActionStackFrame_popValue(frame);
    YLString* r = HNValue_getString(v, frame->machine);
    HNValue_free(&v);
    return r;
}

// An object's popped reference passes to the caller, which is why that path frees nothing. A value
// of another kind is freed and gives null, with no conversion.
HNObject* HNActionStackFrame_popObject(HNActionStackFrame* frame)
{
    HNValue v = HNActionStackFrame_popValue(frame);
    if (HNValue_isObject(v))
        return HNValue_object(v);
    HNValue_free(&v);
    return nullptr;
}

// As popObject, but booleans, numbers, strings and natives are wrapped in a new object. Undefined
// and null still give a null result.
HNObject* HNActionStackFrame_popObjectConvert(HNActionStackFrame* frame, HNPlayer*)
{
    HNValue v = HNActionStackFrame_popValue(frame);
    YLVirtualMachine2* vm = frame->machine;
    HNObject* r = nullptr;
    if (HNValue_isObject(v))
        return HNValue_object(v);
    if (v == kHNValueTrue || v == kHNValueFalse)
        r = HNObjectBoolean_new(v == kHNValueTrue, vm);
    else if (HNValue_isNumber(v))
        r = HNObjectNumber_new(v, vm);
    else if (HNValue_isString(v))
        r = HNObjectString_new(HNValue_string(v), vm);
    else if (HNValue_isNative(v))
        r = HNObjectIntrinsicsFuncWrapper_new(HNValue_native(v), vm);
    // Freed only now, as the wrappers above are built from what the value refers to.
    HNValue_free(&v);
    return r;
}

HNProgram* HNActionStackFrame_popProgram(HNActionStackFrame* frame, HNProgram* program)
{
    HNValue v = HNActionStackFrame_popValue(frame);
    HNProgram* r = hn_program_get_target(program, v, frame->machine);
    HNValue_free(&v);
    return r;
}

// Depth 1 is the top: with three entries, depth 3 reads entries[0]. The value is only borrowed, so
// the caller must not free it, and a depth out of range reads as undefined.
HNValue HNActionStackFrame_peek(const HNActionStackFrame* frame, int32_t depth)
{
    if (depth < 1 || depth > frame->top)
        return kHNValueUndefined;
    return frame->entries[frame->top - depth];
}

// Tells the kind of an entry without popping it. A depth out of range gives 0, the same as
// undefined.
int32_t HNActionStackFrame_peekType(const HNActionStackFrame* frame, int32_t depth)
{
    if (depth > frame->top || depth < 1)
        return 0;
    const HNValue v = frame->entries[frame->top - depth];
    // Integers and the constant values are told apart first, as the tag switch would send them to
    // its default of -8.
    if (HNValue_isInteger(v))
        return 1;
    if (v == kHNValueUndefined)
        return 0;
    if (v == kHNValueNull)
        return 2;
    if (v == kHNValueTrue || v == kHNValueFalse)
        return 4;
    switch (HNValue_tag(v)) {
    case kHNValueTagNumber:
        return -6;
    case kHNValueTagString:
        return -4;
    case kHNValueTagNative:
        return -2;
    default:
        return -8;
    }
}

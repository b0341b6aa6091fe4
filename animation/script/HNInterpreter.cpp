// The bytecode interpreter: the walk over a block of action records with its limits, the
// control-flow, variable, definition and call actions, Push and the runtime's own codes, and
// the data operations (arithmetic, comparison, strings, stack, objects, clips, player).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HNCore.h"
#include "HNEmbed.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLContent.h"
#include "YLDisplay.h"
#include "YLElementBase.h"
#include "YLSoundMixer.h"
#include "YLUtilities.h"
#include "vzHAL.h"
#include "zjx/base/byte_order.h"

namespace {

// Everything one run of doAction shares with its handlers. The loop sets up the next record and
// passes this by reference; a handler steers the loop by writing next, skip or target, which the
// loop reads back once dispatch returns. target and root each hold a counted reference, while
// runClip is a bare pointer kept alive by the reference doAction takes on its program argument.
struct Run {
    const HNActionRecord* record;
    HNProgram* runClip;
    HNProgram* target;
    HNProgram* root;
    HNActionStackFrame* frame;
    HNValue* result;
    HNPlayer* player;
    YLVirtualMachine2* vm;
    const uint8_t* base;
    // First byte of this block; a jump that would land before it ends the block.
    const uint8_t* start;
    const uint8_t* end;
    // Where the loop goes on after the current record. It is preset to the following record;
    // jumps, function definitions, With and Try blocks move it, so a handler with data behind its
    // record must push it past that data or the data would run as actions.
    const uint8_t* next;
    // Never zero at the start, since doAction refuses empty records. The loop sets it to 0 once
    // the clip of the block has lost its node, and clipLost reads that as a lasting mark after
    // runClip has become null.
    uint32_t recordLength;
    // Number of records, not bytes, that the loop still has to step over without running them.
    int32_t skip;
};

// Reads inside [p, end): each reader checks its own room.
struct Cursor {
    const uint8_t* p;
    const uint8_t* end;
    // Once false it stays false, and failed reads answer 0, so a handler may read several fields
    // in a row and test this once at the end.
    bool ok = true;
    uint8_t u8()
    {
        if (p >= end) {
            ok = false;
            return 0;
        }
        return *p++;
    }
    // Low byte first: the bytes 34 12 give 0x1234. The two reads are separate statements because
    // the order of calls inside a single expression is not fixed in C++.
    uint16_t u16()
    {
        const uint8_t a = u8();
        const uint8_t b = u8();
        return static_cast<uint16_t>(a | b << 8);
    }
    // Low half first, so the bytes 78 56 34 12 give 0x12345678.
    uint32_t u32()
    {
        const uint32_t a = u16();
        return a | static_cast<uint32_t>(u16()) << 16;
    }
    // A NUL-terminated text inside the range, or null.
    const char* text()
    {
        // The result points into the record and is not a copy, so it lives only as long as the
        // bytecode. When no NUL is found p moves to end, which also stops the loops that run while
        // p is below end.
        const void* nul = p < end ? std::memchr(p, 0, static_cast<size_t>(end - p)) : nullptr;
        if (nul == nullptr) {
            ok = false;
            p = end;
            return nullptr;
        }
        const char* t = reinterpret_cast<const char*>(p);
        p = static_cast<const uint8_t*>(nul) + 1;
        return t;
    }
};

// Takes the new reference before dropping the old one, so setting the same clip again cannot
// destroy it in between. Null clears the target.
void setTarget(Run& r, HNProgram* t)
{
    if (t != nullptr)
        HNObject_ref(t);
    HNObject_unref(r.target);
    r.target = t;
}

HNObject* globalObject(Run& r) { return r.vm->global; }

// The container flag is what makes the downcast valid. The answer is null for no program, for one
// that has lost its node and for a node that is no container; callers then leave the timeline
// alone.
YLDisplayNodeContainer* clipNode(HNProgram* p)
{
    if (p == nullptr || p->node == nullptr || !(p->node->transformFlags & kHNNodeContainer))
        return nullptr;
    return static_cast<YLDisplayNodeContainer*>(p->node);
}

// Answers 0 when a link between the program and its content is missing. doAction hands the value
// to the machine for the length of the block, and some actions behave differently by it.
uint8_t contentVersion(HNProgram* p)
{
    if (p == nullptr || p->node == nullptr || p->node->element == nullptr
        || p->node->element->content == nullptr)
        return 0;
    return static_cast<uint8_t>(p->node->element->content->version);
}

// The stack takes over the value, so the caller must not free v afterwards.
void pushResult(HNActionStackFrame* f, HNValue& v) { HNActionStackFrame_pushOwned(f, v); }

// Stands in for a call that could not be made: the arguments go and one undefined takes their
// place, so the script finds the one result it expects. With a count of 3 and two entries left,
// two are popped; a negative count pops nothing.
void fail(HNActionStackFrame* f, int32_t count)
{
    for (int32_t i = 0; i < count && f->top > 0; ++i)
        HNActionStackFrame_popOnly(f);
    HNActionStackFrame_pushUndefined(f);
}

// Calls F with this T and pushes the result.
void callAndPush(
    HNObject* f, HNObject* self, int32_t count, HNActionStackFrame* frame, int32_t construct)
{
    HNValue result = kHNValueUndefined;
    // The answer is the number of entries still to be popped. They go before the result is pushed,
    // so that the result ends up where the arguments were.
    const int32_t left = HNObjectFunction_execute(f, self, count, &result, frame, construct);
    for (int32_t i = 0; i < left; ++i)
        HNActionStackFrame_popOnly(frame);
    HNActionStackFrame_pushOwned(frame, result);
}

// The counterpart of callAndPush for a native function, which is called directly through its
// pointer. The arguments stay on the frame's stack during the call.
void callNativeAndPush(HNNativeMethod m, HNObject* self, int32_t count, HNActionStackFrame* frame)
{
    HNValue result = kHNValueUndefined;
    const int32_t left = m(self, count, &result, frame);
    // The pops are capped by the argument count: a native that answers 5 for a call with 2
    // arguments costs the stack 2 entries, and values below the arguments stay.
    for (int32_t i = 0; i < left && i < count; ++i)
        HNActionStackFrame_popOnly(frame);
    HNActionStackFrame_pushOwned(frame, result);
}

// Builds the parameter list a user function is made from. Slot 0 holds the count and the
// parameters start at slot 1, which is why the cleanup loops elsewhere begin at 1. A cut-off
// record is not reported by the returned array: the caller has to test the cursor's ok as well.
HNValue* parameterArray(Cursor& c, uint16_t count, bool two, YLVirtualMachine2* vm)
{
    auto* params = static_cast<HNValue*>(
        YLMemoryManager::allocClear(vm->heap, (count + 1u) * sizeof(HNValue)));
    if (params == nullptr)
        return nullptr;
    params[0] = count;
    for (uint16_t i = 1; i <= count; ++i) {
        // With two set, a register byte precedes each name. The name is read in either case to
        // move the cursor on; a register other than 0 then wins and is stored as an integer, while
        // register 0 means that the parameter is kept by name.
        uint8_t reg = two ? c.u8() : 0;
        const char* name = c.text();
        if (reg != 0)
            params[i] = HNValue_makeInteger(reg);
        else if (name != nullptr)
            HNValue_setCString(&params[i], name, vm->heap);
    }
    return params;
}

// ---- numeric helpers

YLFixed2 popNum(HNActionStackFrame* f)
{
    YLFixed2 n;
    HNActionStackFrame_popNumber(f, &n);
    return n;
}

// Comparing the integer parts and then the fractions also orders negative numbers, because the
// fraction counts upward from the integer part: -1.5 is -2 plus 0.5 and -1.25 is -2 plus 0.75, so
// -1.5 comes out smaller.
bool less(const YLFixed2& a, const YLFixed2& b)
{
    if (a.integer != b.integer)
        return a.integer < b.integer;
    return a.fraction < b.fraction;
}

// Cuts toward zero. The integer part is rounded down, so a negative number with a fraction is one
// too low: -2.5 is held as -3 plus 0.5 and gives -2, while 2.5 gives 2. The lowest integer part is
// handled first; without a fraction it answers 0 and not itself.
int32_t toInteger(const YLFixed2& n)
{
    if (n.integer == INT32_MIN)
        return n.fraction == 0 ? 0 : -2147483647;
    if (n.fraction != 0 && n.integer < 0)
        return n.integer + 1;
    return n.integer;
}

// Subtraction for op 0, remainder for op 1. The right operand lies on top of the stack and is
// popped first. Two inline integers are worked out directly; other operands, and a zero divisor,
// go through fixed-point numbers.
void binaryInt(HNActionStackFrame* f, int op)
{
    HNValue b = HNActionStackFrame_popValue(f);
    HNValue a = HNActionStackFrame_popValue(f);
    YLVirtualMachine2* vm = f->machine;
    if (HNValue_isInteger(a) && HNValue_isInteger(b)) {
        // The 64-bit width keeps the difference of two 32-bit values from overflowing, and also
        // the remainder of the lowest integer by -1, which is undefined in 32 bits.
        const int64_t x = HNValue_inlineInteger(a), y = HNValue_inlineInteger(b);
        int64_t r = 0;
        bool done = true;
        switch (op) {
        case 0:
            r = x - y;
            break;
        case 1:
            // A remainder by zero is undefined in C++, so it is left to YLFixed2_mod below.
            if (y == 0)
                done = false;
            else
                r = x % y;
            break;
        default:
            break;
        }
        if (done) {
            HNValue v = kHNValueUndefined;
            // A difference that no longer fits inline is stored as fixed point, with the integer
            // in the upper 32 bits. It is multiplied up because shifting a negative value left is
            // undefined before C++20.
            if (HNValue_fitsInline(r))
                v = HNValue_makeInteger(static_cast<int32_t>(r));
            else
                HNValue_setNumber(&v, YLFixed2_fromBits(r * (int64_t{1} << 32)), vm);
            // Both operands are inline integers here and own nothing, so this way out frees
            // neither.
            pushResult(f, v);
            return;
        }
    }
    YLFixed2 x = YLFixed2_fromInt(0), y = YLFixed2_fromInt(0);
    HNValue_getNumber(a, &x, vm);
    HNValue_getNumber(b, &y, vm);
    HNValue_free(&a);
    HNValue_free(&b);
    if (op == 0)
        YLFixed2_sub(&x, &y);
    else
        YLFixed2_mod(&x, &y);
    HNActionStackFrame_pushNumber(f, x);
}

void incDec(HNActionStackFrame* f, bool inc)
{
    HNValue a = HNActionStackFrame_popValue(f);
    if (HNValue_isInteger(a)) {
        HNActionStackFrame_pushInt32(f, HNValue_inlineInteger(a) + (inc ? 1 : -1));
        return;
    }
    YLFixed2 x = YLFixed2_fromInt(0);
    HNValue_getNumber(a, &x, f->machine);
    HNValue_free(&a);
    if (inc)
        YLFixed2_inc(&x);
    else
        YLFixed2_dec(&x);
    HNActionStackFrame_pushNumber(f, x);
}

// Adds or joins, decided after both operands have become primitives. Each of the three ways leaves
// exactly one result on the stack, and the two operands are freed at the end for all of them.
void add2(HNActionStackFrame* f)
{
    YLVirtualMachine2* vm = f->machine;
    HNValue b = HNActionStackFrame_popValue(f);
    HNValue a = HNActionStackFrame_popValue(f);
    // The right operand is converted first. Keep the order: converting an object may have effects
    // that a script can notice.
    HNValue_toPrimitive(&b, 0, vm);
    HNValue_toPrimitive(&a, 0, vm);
    // One string is enough to make this a join: 1 and "2" give "12", and only two non-strings are
    // added as numbers.
    if (HNValue_isString(a) || HNValue_isString(b)) {
        YLString* x = HNValue_getString(a, vm);
        YLString* y = HNValue_getString(b, vm);
        // YLString_add works through the address of x, so x may be another string afterwards. The
        // pointer pushed and released below has to be the updated one.
        if (x != nullptr && y != nullptr && YLString_add(&x, y, vm->heap))
            HNActionStackFrame_pushString(f, x);
        else
            HNActionStackFrame_pushUndefined(f);
        if (x != nullptr)
            YLString_unref(x);
        if (y != nullptr)
            YLString_unref(y);
    } else if (HNValue_isInteger(a) && HNValue_isInteger(b)) {
        const int64_t r = int64_t{HNValue_inlineInteger(a)} + HNValue_inlineInteger(b);
        HNActionStackFrame_pushInt32(f, static_cast<int32_t>(r));
    } else {
        YLFixed2 x = YLFixed2_fromInt(0), y = YLFixed2_fromInt(0);
        HNValue_getNumber(a, &x, vm);
        HNValue_getNumber(b, &y, vm);
        YLFixed2_add(&x, &y);
        HNActionStackFrame_pushNumber(f, x);
    }
    HNValue_free(&a);
    HNValue_free(&b);
}

// Has three outcomes: true, false and undefined when the operands have no order. Only two strings
// are compared as text, so "10" is less than "9", whereas the number 10 against "9" is compared by
// value and is not.
void less2Greater(HNActionStackFrame* f, bool isLess)
{
    YLVirtualMachine2* vm = f->machine;
    HNValue b = HNActionStackFrame_popValue(f);
    HNValue a = HNActionStackFrame_popValue(f);
    HNValue_toPrimitive(&b, 1, vm);
    HNValue_toPrimitive(&a, 1, vm);
    if (HNValue_isString(a) && HNValue_isString(b)) {
        const int c = YLString_compare(HNValue_string(a), HNValue_string(b));
        HNActionStackFrame_pushBoolean(f, isLess ? c < 0 : c > 0);
    } else if (vm->version >= 7
        && (a == kHNValueUndefined || a == kHNValueNull || b == kHNValueUndefined
            || b == kHNValueNull)) {
        // From version 7 on, undefined and null have no order. In older content they go on to the
        // number conversion below.
        HNActionStackFrame_pushUndefined(f);
    } else {
        YLFixed2 x = YLFixed2_fromInt(0), y = YLFixed2_fromInt(0);
        HNValue_getNumber(a, &x, vm);
        HNValue_getNumber(b, &y, vm);
        // Has to come before less, which compares the stored parts and does not know about NaN.
        // Greater is then the same test with the operands exchanged.
        if (YLFixed2_isNaN(x) || YLFixed2_isNaN(y))
            HNActionStackFrame_pushUndefined(f);
        else
            HNActionStackFrame_pushBoolean(f, isLess ? less(x, y) : less(y, x));
    }
    HNValue_free(&a);
    HNValue_free(&b);
}

// Works on bytes without regard to character encoding. A missing string makes each mode answer
// false, and both strings are released whatever the outcome.
void stringCompare(HNActionStackFrame* f, int mode) // 0 equals, 1 less, 2 greater
{
    YLString* b = HNActionStackFrame_popString(f);
    YLString* a = HNActionStackFrame_popString(f);
    bool r = false;
    if (a != nullptr && b != nullptr) {
        // The lengths are compared first, so memcmp stays inside both texts and a mere prefix is
        // not equal. Bytes behind an embedded NUL count here, unlike in the ordering modes, where
        // strcmp stops at the first NUL.
        if (mode == 0)
            r = YLString_length(a) == YLString_length(b)
                && std::memcmp(YLString_text(a), YLString_text(b), YLString_length(a)) == 0;
        else {
            const int c = std::strcmp(YLString_text(a), YLString_text(b));
            r = mode == 1 ? c < 0 : c > 0;
        }
    }
    if (a != nullptr)
        YLString_unref(a);
    if (b != nullptr)
        YLString_unref(b);
    HNActionStackFrame_pushBoolean(f, r);
}

// Counts characters and not bytes, either as UTF-8 or in the multi-byte code page; substring makes
// the same choice for positions.
uint32_t charCount(const YLString* s, bool utf8)
{
    return utf8 ? yl_strlen_utf8(YLString_text(s)) : yl_strlen_mb(YLString_text(s));
}

YLString* substring(const YLString* s, int32_t start, int32_t count, bool utf8, YLMemoryManager* h)
{
    return utf8 ? YLString_substr_utf8(s, start, count, h) : YLString_substr_mb(s, start, count, h);
}

void stringLength(HNActionStackFrame* f, bool multiByte)
{
    YLString* s = HNActionStackFrame_popString(f);
    if (s == nullptr) {
        HNActionStackFrame_pushInt32(f, 0);
        return;
    }
    const bool utf8 = f->machine->row.utf8 != 0;
    // In a UTF-8 machine the plain action counts characters too, so the bytes C3 A9 have length 1.
    // The byte length is used only when neither the machine nor the action asks for characters.
    const uint32_t n = (utf8 || multiByte) ? charCount(s, utf8) : YLString_length(s);
    YLString_unref(s);
    HNActionStackFrame_pushInt32(f, static_cast<int32_t>(n));
}

// The count lies on top, then the index, then the text. All three are popped before a missing text
// is tested, so the stack stays level.
void stringExtract(HNActionStackFrame* f, bool multiByte)
{
    const int32_t count = HNActionStackFrame_popInt32(f);
    const int32_t index = HNActionStackFrame_popInt32(f);
    YLString* s = HNActionStackFrame_popString(f);
    if (s == nullptr) {
        HNActionStackFrame_pushUndefined(f);
        return;
    }
    YLVirtualMachine2* vm = f->machine;
    const bool utf8 = vm->row.utf8 != 0;
    // Scripts count positions from 1 and the substring functions from 0, so index 1 starts at 0.
    YLString* r = (utf8 || multiByte) ? substring(s, index - 1, count, utf8, vm->heap)
                                      : YLString_substr(s, index - 1, count, vm->heap);
    YLString_unref(s);
    if (r != nullptr) {
        // The stack takes its own hold on a pushed string, so the reference obtained from the
        // substring call is still released afterwards.
        HNActionStackFrame_pushString(f, r);
        YLString_unref(r);
    } else {
        HNActionStackFrame_pushUndefined(f);
    }
}

// Gives the code of the first character. No text gives 0, and so does an empty one, whose first
// byte is its terminating NUL.
void charToAscii(HNActionStackFrame* f, bool multiByte)
{
    YLString* s = HNActionStackFrame_popString(f);
    if (s == nullptr) {
        HNActionStackFrame_pushInt32(f, 0);
        return;
    }
    const auto* t = reinterpret_cast<const uint8_t*>(YLString_text(s));
    const uint32_t n = YLString_length(s);
    const bool utf8 = f->machine->row.utf8 != 0;
    int32_t code = 0;
    const uint8_t b0 = t[0];
    // Bytes beyond the text read as 0, so a character cut off at the end of the string is decoded
    // without reading past it.
    const uint8_t b1 = n > 1 ? t[1] : 0;
    const uint8_t b2 = n > 2 ? t[2] : 0;
    if (utf8) {
        // The lead byte tells the length and each following byte adds six bits. E2 82 AC gives
        // 0x2000, 0x80 and 0x2C, together 0x20AC; the two bytes C3 A9 give 0xE9.
        if ((b0 & 0xF0) == 0xE0)
            code = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
        else if ((b0 & 0xE0) == 0xC0)
            code = ((b0 & 0x1F) << 6) | (b1 & 0x3F);
        else
            code = b0 & 0x7F;
    } else if (multiByte && (b0 & 0x80)) {
        // A code-page pair keeps its lead byte in the upper half: 82 A0 gives 0x82A0, which is
        // 33440. asciiToChar takes the same form back in its multi-byte action.
        code = (b0 << 8) | b1;
    } else {
        code = b0;
    }
    YLString_unref(s);
    HNActionStackFrame_pushInt32(f, code);
}

void asciiToChar(HNActionStackFrame* f, bool multiByte)
{
    const int32_t code = HNActionStackFrame_popInt32(f);
    const bool utf8 = f->machine->row.utf8 != 0;
    YLString* s = nullptr;
    // The multi-byte action and UTF-8 machines keep 16 bits of the code. The plain action in a
    // code-page machine keeps 8, so 321, which is 0x141, becomes 0x41, the letter A.
    if (multiByte)
        s = YLString_newFromAscii(static_cast<uint16_t>(code & 0xFFFF), utf8, f->machine->heap);
    else if (utf8)
        s = YLString_newFromAscii(static_cast<uint16_t>(code & 0xFFFF), true, f->machine->heap);
    else
        s = YLString_newFromAscii(static_cast<uint16_t>(code & 0xFF), false, f->machine->heap);
    if (s != nullptr) {
        HNActionStackFrame_pushString(f, s);
        YLString_unref(s);
    } else {
        HNActionStackFrame_pushUndefined(f);
    }
}

// ---- variables

HNProgram* baseClip(Run& r) { return r.target != nullptr ? r.target : r.root; }

// Replaces a name on the stack by its value. The name is tried as the global object, as a member
// of the With object, as a clip path with a variable behind it, and last as a dotted object path.
// Each way pushes exactly one value, undefined if nothing is found.
void getVariable(Run& r)
{
    HNActionStackFrame* f = r.frame;
    char* name = HNActionStackFrame_popCString(f);
    if (name == nullptr) {
        HNActionStackFrame_pushUndefined(f);
        return;
    }
    HNValue v = kHNValueUndefined;
    if (std::strcmp(name, "_global") == 0) {
        HNActionStackFrame_pushObject(f, globalObject(r));
    } else if (f->withObject != nullptr && HNObject_getMember(f->withObject, name, &v)) {
        pushResult(f, v);
    } else {
        const char* rest = nullptr;
        char* scratch = nullptr;
        HNProgram* clip
            = hn_program_split_target_and_frame(baseClip(r), name, &rest, &scratch, r.vm);
        if (clip != nullptr) {
            // Nothing is left behind the path, so the name stands for the clip itself.
            if (*rest == 0) {
                HNActionStackFrame_pushObject(f, clip);
            } else {
                // The last argument false means look only: reading an unknown name must not create
                // it. The frame's locals hide the clip's members, and those hide the global
                // object's.
                HNVariable* var = HNVariablePool_findVariable(f->locals, rest, false);
                if (var == nullptr)
                    var = HNVariablePool_findVariable(clip->members, rest, false);
                if (var == nullptr && globalObject(r) != nullptr)
                    var = HNVariablePool_findVariable(globalObject(r)->members, rest, false);
                // A stored value is pushed straight away. A variable with a getter, or none at
                // all, needs the full member lookup, which may run script.
                if (var != nullptr && var->getter == nullptr)
                    HNActionStackFrame_pushValue(f, var->value);
                else {
                    // Held while a getter or __resolve may run script that removes it.
                    HNObject_ref(clip);
                    HNObject_getMember(clip, rest, &v);
                    HNObject_unref(clip);
                    pushResult(f, v);
                }
            }
        } else {
            // An object path: "obj.member" through variables holding objects.
            char* path = yl_strdup(name, r.vm->heap);
            HNObject* o = nullptr;
            // Only the last dot is cut: "a.b.c" becomes the object path "a.b" and the member "c".
            char* dot = path != nullptr ? std::strrchr(path, '.') : nullptr;
            if (dot != nullptr) {
                *dot = 0;
                // The With object is asked before the current target, and the frame's locals only
                // when neither of them knows the path.
                if (f->withObject != nullptr)
                    o = HNObject_findObjectByPath(f->withObject, path, r.vm);
                if (o == nullptr && r.target != nullptr)
                    o = HNObject_findObjectByPath(r.target, path, r.vm);
                if (o == nullptr) {
                    // Locals of the frame hold the head.
                    char* head = path;
                    char* headDot = std::strchr(head, '.');
                    if (headDot != nullptr)
                        *headDot = 0;
                    HNVariable* var = HNVariablePool_findVariable(f->locals, head, false);
                    if (var != nullptr && HNValue_isObject(var->value)) {
                        o = HNValue_object(var->value);
                        // The object found by path carries a reference of its own. The plain case
                        // takes one to match, so that the single release further down suits both.
                        if (headDot != nullptr)
                            o = HNObject_findObjectByPath(o, headDot + 1, r.vm);
                        else
                            HNObject_ref(o);
                    }
                }
            }
            if (o != nullptr) {
                // The member name still points into path, which is therefore freed only after this
                // lookup.
                HNObject_getMember(o, dot + 1, &v);
                HNObject_unref(o);
                pushResult(f, v);
            } else {
                HNActionStackFrame_pushUndefined(f);
            }
            YLMemoryManager::free(path);
        }
        // Released only here, after the last use of rest, which came from the same split.
        if (scratch != nullptr)
            YLMemoryManager::free(scratch);
    }
    YLMemoryManager::free(name);
}

// Pops the value and then the name, and stores it in the first place that fits: the With object, a
// local of the frame, the clip the path leads to, or an object reached by a dotted path.
void setVariable(Run& r)
{
    HNActionStackFrame* f = r.frame;
    HNValue value = HNActionStackFrame_popValue(f);
    char* name = HNActionStackFrame_popCString(f);
    if (name == nullptr) {
        HNValue_free(&value);
        return;
    }
    // Passing null for the value only asks whether the member exists. A With object takes the
    // write just for members it already has; new names go on to the clip.
    if (f->withObject != nullptr && HNObject_getMember(f->withObject, name, nullptr)) {
        HNObject_setMember(f->withObject, name, value);
    } else {
        const char* rest = nullptr;
        char* scratch = nullptr;
        HNProgram* clip
            = hn_program_split_target_and_frame(baseClip(r), name, &rest, &scratch, r.vm);
        if (clip != nullptr) {
            // Only an existing local is overwritten. An unknown name is not created here but set
            // as a member of the clip.
            HNVariable* var = HNVariablePool_findVariable(f->locals, rest, false);
            if (var != nullptr) {
                hn_variable_assign_value(var, value, r.vm);
            } else {
                // Held while watchers and setters may run script that removes it.
                HNObject_ref(clip);
                HNObject_setMember(clip, rest, value);
                HNObject_unref(clip);
            }
        } else if (char* path = yl_strdup(name, r.vm->heap); path != nullptr) {
            // An object path: set the member on the object the head names.
            char* dot = std::strrchr(path, '.');
            HNObject* o = nullptr;
            if (dot != nullptr) {
                *dot = 0;
                HNVariable* var = HNVariablePool_findVariable(f->locals, path, false);
                if (var != nullptr && HNValue_isObject(var->value)) {
                    o = HNValue_object(var->value);
                    HNObject_ref(o);
                } else if (r.target != nullptr) {
                    o = HNObject_findObjectByPath(r.target, path, r.vm);
                }
            }
            // A path that leads to no object drops the assignment without an error.
            if (o != nullptr) {
                HNObject_setMember(o, dot + 1, value);
                HNObject_unref(o);
            }
            YLMemoryManager::free(path);
        }
        if (scratch != nullptr)
            YLMemoryManager::free(scratch);
    }
    YLMemoryManager::free(name);
    // The stores above do not take the value over, so it is freed here for all of them.
    HNValue_free(&value);
}

// Makes a function from a record whose body lies behind it in the block. The cursor covers just
// the header with name, flags and parameters; moving r.next past the body is what keeps the body
// from running at the point of definition.
void defineFunction(Run& r, Cursor c, bool two)
{
    HNActionStackFrame* f = r.frame;
    const char* name = c.text();
    const uint16_t count = c.u16();
    uint16_t flags = 0;
    if (two) {
        // The longer form has one more byte ahead of its flags. It is read only to bring the
        // cursor to the flags.
        c.u8();
        flags = c.u16();
    }
    HNValue* params = c.ok ? parameterArray(c, count, two, r.vm) : nullptr;
    const uint16_t size = c.u16();
    if (!c.ok || name == nullptr) {
        if (params != nullptr) {
            for (uint16_t i = 1; i <= count; ++i)
                HNValue_free(&params[i]);
            YLMemoryManager::free(params);
        }
        return;
    }
    const uint8_t* body = r.next;
    // A body that claims more bytes than the block still has defines nothing and ends the block.
    if (size > r.end - body) {
        r.next = r.end;
        if (params != nullptr) {
            for (uint16_t i = 1; i <= count; ++i)
                HNValue_free(&params[i]);
            YLMemoryManager::free(params);
        }
        return;
    }
    // Comes before the test of params, so that the body is stepped over even when no function can
    // be made.
    r.next = body + size;
    if (params == nullptr)
        return;
    // The record passed points at the body inside this block. The frame's locals go along only if
    // the frame has a this object. From this call on params is no longer freed here, whatever the
    // outcome.
    HNObject* fn = HNObjectUserFunction_new(flags, params, HNActionRecord{body, size, nullptr},
        r.target, f->constantPool, f->thisObject != nullptr ? f->locals : nullptr, r.vm);
    if (fn == nullptr)
        return;
    // A function without a name is an expression and stays on the stack. A named one becomes a
    // member of the target clip and pushes nothing.
    if (*name == 0) {
        HNActionStackFrame_pushObject(f, fn);
    } else if (r.target != nullptr) {
        // A handler whose name begins with "on" also sets the matching event bit on the clip.
        if (name[0] == 'o' && name[1] == 'n')
            r.target->eventFlags |= hn_event_name_to_flag(name);
        (void)HNVariablePool_assignObject(
            r.target->members, name, fn); // out of memory stops the player
    }
    HNObject_unref(fn);
}

// Tells a call action whether to stop the block. The first half sees a clip that lost its node
// during this very call, which is why hadNode must be taken before calling. The second half sees
// one lost earlier: the block then goes on without its clip until a call action asks here.
bool clipLost(Run& r, bool hadNode)
{
    return (hadNode && r.runClip != nullptr && r.runClip->node == nullptr) || r.recordLength == 0;
}

// A called name with dots ("Math.max"): its first part names an object of the global object,
// each further part a member of the object reached; the first native function met is called
// with this `self`. False when no native function was called.
bool callDottedNative(Run& r, const char* name, HNObject* self, int32_t count)
{
    HNObject* g = globalObject(r);
    const char* dot = std::strchr(name, '.');
    // The first part has to fit the 256-byte buffer with its terminating NUL, so 255 characters
    // are the limit; the further parts are held to the same limit in the loop.
    if (g == nullptr || dot == nullptr || dot - name >= 256)
        return false;
    char part[256];
    std::memcpy(part, name, static_cast<size_t>(dot - name));
    part[dot - name] = 0;
    HNVariable* v = HNVariablePool_findVariable(g->members, part, false);
    if (v == nullptr || !HNValue_isObject(v->value))
        return false;
    HNObject* current = HNValue_object(v->value);
    // The walk holds the object it stands on, because reading a member may run script that drops
    // the variable it came from.
    HNObject_ref(current);
    bool called = false;
    for (const char* at = dot + 1; current != nullptr;) {
        const char* next = std::strchr(at, '.');
        const size_t n = next != nullptr ? static_cast<size_t>(next - at) : std::strlen(at);
        if (n >= sizeof part)
            break;
        std::memcpy(part, at, n);
        part[n] = 0;
        HNValue member = kHNValueUndefined;
        HNObject_getMember(current, part, &member);
        HNObject_unref(current);
        // Cleared after the release, so that the last release behind the loop does not drop the
        // same object twice. Only an object with further parts to follow sets it again.
        current = nullptr;
        // For "Math.max" the walk starts at the object Math and finds the native under max in its
        // first round. As current stays null after the call, the loop ends there even if more
        // parts follow.
        if (HNValue_isNative(member)) {
            callNativeAndPush(HNValue_native(member), self, count, r.frame);
            called = true;
        } else if (HNValue_isObject(member) && next != nullptr) {
            current = HNValue_object(member);
            HNObject_ref(current);
        }
        HNValue_free(&member);
        if (next == nullptr)
            break;
        at = next + 1;
    }
    HNObject_unref(current);
    return called;
}

// The name and the argument count are popped and the arguments stay for the callee. The name is
// looked for in the With object, the frame's locals, the clip, the global object, as a dotted
// native and last as a method of the clip. Except when the With object answered, the return value
// tells the loop whether the clip was lost.
int32_t callFunction(Run& r, bool construct)
{
    HNActionStackFrame* f = r.frame;
    YLString* nameString = HNActionStackFrame_popString(f);
    const int32_t count = HNActionStackFrame_popInt32(f);
    if (nameString == nullptr) {
        fail(f, count);
        return 0;
    }
    const char* name = YLString_text(nameString);
    HNProgram* t = r.target;
    // In version 5 content a live clip that is the frame's this object takes the place of the
    // target, both for the lookup and as self.
    if (r.vm->version == 5 && hn_program_alive(f->thisObject))
        t = static_cast<HNProgram*>(f->thisObject);
    const bool hadNode = r.runClip != nullptr && r.runClip->node != nullptr;
    if (f->withObject != nullptr && HNObject_callMethod(f->withObject, name, count, f)) {
        YLString_unref(nameString);
        return 0;
    }
    if (t == nullptr) {
        // No clip to call on or from: nothing is looked up.
        fail(f, count);
        YLString_unref(nameString);
        return clipLost(r, hadNode) ? 1 : 0;
    }
    HNObject* self = t;
    HNVariable* v = HNVariablePool_findVariable(f->locals, name, false);
    if (v == nullptr)
        v = HNVariablePool_findVariable(t->members, name, false);
    // A variable of this name that holds no function does not end the search; the global object is
    // asked next.
    if (v != nullptr && HNValue_isObject(v->value)
        && HNObject_isFunction(HNValue_object(v->value))) {
        HNObject* fn = HNValue_object(v->value);
        // The call may overwrite the variable the function was found in, so the function is held
        // until it has returned.
        HNObject_ref(fn);
        // Calling the frame's super object as a function must run on the current this object and
        // not on the clip.
        callAndPush(fn, fn == f->superObject ? f->thisObject : self, count, f, construct);
        HNObject_unref(fn);
    } else if (HNObject* g = globalObject(r); g != nullptr
               && (v = HNVariablePool_findVariable(g->members, name, false)) != nullptr) {
        // Once the global object has the name the search is over: a member that is neither a
        // function nor a native gives undefined.
        if (HNValue_isObject(v->value) && HNObject_isFunction(HNValue_object(v->value))) {
            HNObject* fn = HNValue_object(v->value);
            HNObject_ref(fn);
            callAndPush(fn, self, count, f, construct);
            HNObject_unref(fn);
        } else if (HNValue_isNative(v->value)) {
            callNativeAndPush(HNValue_native(v->value), self, count, f);
        } else {
            fail(f, count);
        }
    } else if (std::strchr(name, '.') != nullptr) {
        if (!callDottedNative(r, name, self, count))
            fail(f, count);
    } else if (!HNObject_callMethod(t, name, count, f)) {
        fail(f, count);
    }
    YLString_unref(nameString);
    return clipLost(r, hadNode) ? 1 : 0;
}

// The stack holds the name on top, then the object, the argument count and the arguments. The
// first three are popped before anything is tested, so fail can clear the arguments in each error
// case.
int32_t callMethod(Run& r)
{
    HNActionStackFrame* f = r.frame;
    HNValue nameValue = HNActionStackFrame_popValue(f);
    HNObject* o = HNActionStackFrame_popObjectConvert(f, r.player);
    const int32_t count = HNActionStackFrame_popInt32(f);
    const bool hadNode = r.runClip != nullptr && r.runClip->node != nullptr;
    if (o == nullptr) {
        // Covers a value that gives no object: the call yields undefined and the script goes on.
        fail(f, count);
    } else if (HNValue_isString(nameValue) || HNValue_isNumber(nameValue)) {
        // A number is a valid method name and is used as text, so 0 calls the member "0".
        YLString* name = HNValue_getString(nameValue, r.vm);
        if (name == nullptr || !HNObject_callMethod(o, YLString_text(name), count, f))
            fail(f, count);
        if (name != nullptr)
            YLString_unref(name);
    } else if (HNObject_isFunction(o)) {
        // Without a usable name the object itself is the function, called on the frame's this
        // object.
        callAndPush(o, f->thisObject, count, f, 0);
    } else {
        fail(f, count);
    }
    HNObject_unref(o);
    HNValue_free(&nameValue);
    return clipLost(r, hadNode) ? 1 : 0;
}

// Creates an object with a constructor that is either a named member of the popped object or,
// without a name, that object itself. The constructor is called with no self and the construct
// mark set.
int32_t newMethod(Run& r)
{
    HNActionStackFrame* f = r.frame;
    HNValue nameValue = HNActionStackFrame_popValue(f);
    HNObject* o = HNActionStackFrame_popObject(f);
    const int32_t count = HNActionStackFrame_popInt32(f);
    const bool hadNode = r.runClip != nullptr && r.runClip->node != nullptr;
    YLString* name = nullptr;
    // Undefined and null are kept from the text conversion so that they count as no name; an empty
    // string is treated alike below.
    if (nameValue != kHNValueUndefined && nameValue != kHNValueNull)
        name = HNValue_getString(nameValue, r.vm);
    if (o == nullptr) {
        fail(f, count);
    } else if (name == nullptr || YLString_length(name) == 0) {
        if (HNObject_isFunction(o))
            callAndPush(o, nullptr, count, f, 1);
        else
            fail(f, count);
    } else {
        HNValue member = kHNValueUndefined;
        HNObject_getMember(o, YLString_text(name), &member);
        // member keeps the constructor alive during the call and is freed only after it.
        if (HNValue_isObject(member) && HNObject_isFunction(HNValue_object(member)))
            callAndPush(HNValue_object(member), nullptr, count, f, 1);
        else
            fail(f, count);
        HNValue_free(&member);
    }
    if (name != nullptr)
        YLString_unref(name);
    HNObject_unref(o);
    HNValue_free(&nameValue);
    return clipLost(r, hadNode) ? 1 : 0;
}

// ---- push

void pushItem(Run& r, uint8_t type, Cursor& c)
{
    // An item that is cut off pushes nothing and leaves the cursor's ok false, which ends the list
    // in the caller.
    HNActionStackFrame* f = r.frame;
    switch (type) {
    case 0: {
        const char* t = c.text();
        if (t != nullptr)
            HNActionStackFrame_pushCString(f, t);
        break;
    }
    case 1: {
        const uint32_t bits = c.u32();
        if (!c.ok)
            break;
        float x = 0;
        // The bits are copied and not converted: the bytes 00 00 80 3F read as 0x3F800000, which
        // is 1.0.
        std::memcpy(&x, &bits, 4);
        HNValue v = kHNValueUndefined;
        HNValue_setFloat(&v, x, r.vm);
        HNActionStackFrame_pushOwned(f, v);
        break;
    }
    case 2:
        HNActionStackFrame_pushOwned(f, kHNValueNull);
        break;
    case 3:
        HNActionStackFrame_pushUndefined(f);
        break;
    case 4: {
        const uint8_t reg = c.u8();
        if (c.ok)
            HNActionStackFrame_pushValue(f, f->registers[reg]);
        break;
    }
    case 5: {
        const uint8_t b = c.u8();
        if (c.ok)
            HNActionStackFrame_pushBoolean(f, b);
        break;
    }
    case 6: {
        // The upper word comes first although each word is stored low byte first: 1.0 is 00 00 F0
        // 3F 00 00 00 00.
        const uint32_t high = c.u32();
        const uint32_t low = c.u32();
        if (!c.ok)
            break;
        const uint64_t bits = uint64_t{high} << 32 | low;
        double d = 0;
        std::memcpy(&d, &bits, 8);
        YLFixed2 n;
        YLFixed2_setDouble(&n, d);
        HNActionStackFrame_pushNumber(f, n);
        break;
    }
    case 7: {
        const uint32_t n = c.u32();
        if (c.ok)
            HNActionStackFrame_pushInt32(f, static_cast<int32_t>(n));
        break;
    }
    case 8:
    case 9: {
        // The two types differ only in the width of the index, so larger pools need type 9.
        const uint16_t index = type == 8 ? c.u8() : c.u16();
        if (!c.ok)
            break;
        HNConstantPool* pool = f->constantPool;
        // An index beyond the pool, or an entry without a string, still pushes undefined, so later
        // actions find the number of entries they count on.
        if (pool != nullptr && index < pool->count && pool->strings[index] != nullptr)
            HNActionStackFrame_pushString(f, pool->strings[index]);
        else
            HNActionStackFrame_pushUndefined(f);
        break;
    }
    // An unknown type pushes nothing and uses up no further bytes; the caller reads the next byte
    // as a new type.
    default:
        break;
    }
}

void doPush(Run& r, Cursor c)
{
    // One record can hold many items, so 05 01 07 02 00 00 00 pushes true and then 2. pushItem
    // takes the cursor by reference, which is what moves this loop on.
    while (c.p < c.end && c.ok) {
        const uint8_t type = c.u8();
        pushItem(r, type, c);
    }
}

// The text of one push-data item; *owned is set when the caller frees it.
const char* pushDataText(Run& r, uint8_t type, Cursor& c, char** owned)
{
    *owned = nullptr;
    YLVirtualMachine2* vm = r.vm;
    char buffer[48];
    // Reads the same item types as pushItem but gives text. Freshly made copies are reported
    // through owned; record text, the machine's fixed words and pool strings are borrowed and must
    // not be freed.
    switch (type) {
    case 0:
        return c.text();
    case 1: {
        const uint32_t bits = c.u32();
        float x = 0;
        std::memcpy(&x, &bits, 4);
        YLFixed2 n;
        YLFixed2_setFloat(&n, x);
        YLDouble_toString(&n, buffer);
        return *owned = yl_strdup(buffer, vm->heap);
    }
    case 2:
        return *owned = yl_strdup("null", vm->heap);
    case 4:
        return *owned = HNValue_getCString(r.frame->registers[c.u8()], vm);
    case 5:
        return c.u8() != 0 ? vm->row.trueText : vm->row.falseText;
    case 6: {
        const uint32_t high = c.u32();
        const uint32_t low = c.u32();
        const uint64_t bits = uint64_t{high} << 32 | low;
        double d = 0;
        std::memcpy(&d, &bits, 8);
        YLFixed2 n;
        YLFixed2_setDouble(&n, d);
        YLDouble_toString(&n, buffer);
        return *owned = yl_strdup(buffer, vm->heap);
    }
    case 7:
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int32_t>(c.u32()));
        return *owned = yl_strdup(buffer, vm->heap);
    case 8:
    case 9: {
        const uint16_t index = type == 8 ? c.u8() : c.u16();
        HNConstantPool* pool = r.frame->constantPool;
        if (pool != nullptr && index < pool->count && pool->strings[index] != nullptr)
            return YLString_text(pool->strings[index]);
        // An index outside the pool gives the word for undefined and not null, so the caller still
        // has a name to use.
        return vm->row.undefinedText;
    }
    default:
        return vm->row.undefinedText;
    }
}

// Replaces the object on top of the stack by one of its members. Each way out pops one entry and
// pushes one, including the empty name, which gives undefined.
void memberRead(Run& r, const char* name)
{
    HNActionStackFrame* f = r.frame;
    if (*name == 0) {
        HNActionStackFrame_popOnly(f);
        HNActionStackFrame_pushUndefined(f);
        return;
    }
    // Answers the global object whatever object the name is asked of.
    if (std::strcmp(name, "_global") == 0) {
        HNActionStackFrame_popOnly(f);
        HNActionStackFrame_pushObject(f, globalObject(r));
        return;
    }
    HNObject* o = HNActionStackFrame_popObjectConvert(f, r.player);
    if (o == nullptr) {
        HNActionStackFrame_pushUndefined(f);
        return;
    }
    HNValue v = kHNValueUndefined;
    // A member read through the super object is looked up there, but the frame's this object is
    // passed as self.
    HNObject* self = o == f->superObject && f->thisObject != nullptr ? f->thisObject : o;
    HNObject_getMemberWithThis(o, self, name, &v, nullptr);
    pushResult(f, v);
    HNObject_unref(o);
}

void extendPush(Run& r, Cursor c)
{
    while (c.p < c.end && c.ok) {
        // The low half of the byte is an item type. With 8 in the upper half the item is a member
        // name applied to the object on top: 08 05 pushes pool string 5, while 88 05 replaces the
        // top object by its member of that name.
        const uint8_t item = c.u8();
        if ((item >> 4) == 8) {
            char* owned = nullptr;
            const char* name = pushDataText(r, item & 0x0F, c, &owned);
            if (name != nullptr)
                memberRead(r, name);
            if (owned != nullptr)
                YLMemoryManager::free(owned);
        } else if ((item & 0x0F) <= 9) {
            pushItem(r, item & 0x0F, c);
        }
        // A 0xFF in the place of an item ends the list before the end of the record. It is only
        // looked at, not consumed.
        if (c.p < c.end && *c.p == 0xFF)
            break;
    }
}

void extendInitClassPath(Run& r, Cursor c)
{
    HNActionStackFrame* f = r.frame;
    HNConstantPool* pool = f->constantPool;
    if (pool == nullptr)
        return;
    // The count is a single byte, so at most 255 indices are read and the array of 256 holds them.
    const uint8_t n = c.u8();
    uint16_t indices[256];
    for (int i = 0; i < n; ++i)
        indices[i] = c.u16();
    // All indices are read before the first object is touched, so a record that is cut off creates
    // no packages.
    if (!c.ok)
        return;
    auto nameAt = [&](int i) -> const char* {
        const uint16_t index = indices[i];
        if (index < pool->count && pool->strings[index] != nullptr)
            return YLString_text(pool->strings[index]);
        return r.vm->row.undefinedText;
    };
    HNObject* package = globalObject(r);
    if (package == nullptr)
        return;
    HNObject_ref(package);
    // The entries between the first and the last name packages, walked from the global object and
    // created where missing. With four entries, 1 and 2 are packages and 3 is the class.
    for (int i = 1; i <= n - 2; ++i) {
        HNValue member = kHNValueUndefined;
        HNObject_getMemberWithThis(package, package, nameAt(i), &member, nullptr);
        if (member == kHNValueUndefined || member == kHNValueNull) {
            HNObject* created = HNObjectObject_new(r.vm);
            if (created == nullptr) {
                HNObject_unref(package);
                return;
            }
            HNValue_setObject(&member, created);
            HNObject_setMember(package, nameAt(i), member);
            HNObject_unref(created);
        }
        HNObject* next = HNValue_isObject(member) ? HNValue_object(member) : nullptr;
        if (next == nullptr) {
            HNValue_free(&member);
            HNObject_unref(package);
            return;
        }
        // The next package is held before member is freed and before its parent is released, since
        // either may have been what kept it alive.
        HNObject_ref(next);
        HNValue_free(&member);
        HNObject_unref(package);
        package = next;
    }
    // The package is pushed whether or not the class exists already; only what follows differs.
    HNActionStackFrame_pushObject(f, package);
    if (n >= 1) {
        HNValue member = kHNValueUndefined;
        HNObject_getMemberWithThis(package, package, nameAt(n - 1), &member, nullptr);
        // A class that is missing has its name pushed above the package, and the block runs on
        // into the actions that follow.
        if (member == kHNValueUndefined || member == kHNValueNull) {
            const uint16_t index = indices[n - 1];
            if (index < pool->count && pool->strings[index] != nullptr)
                HNActionStackFrame_pushString(f, pool->strings[index]);
            else
                HNActionStackFrame_pushCString(f, r.vm->row.undefinedText);
        } else {
            // Only a class that exists reads this distance and jumps over the following bytes, at
            // most to the end of the block.
            const uint16_t skip = c.u16();
            if (c.ok)
                r.next = skip > r.end - r.next ? r.end : r.next + skip;
        }
        HNValue_free(&member);
    }
    HNObject_unref(package);
}

void extendInitClassFunction(Run& r, Cursor c)
{
    HNActionStackFrame* f = r.frame;
    // The function made here is set as a member of the object in register 2. This is a plain copy
    // of the register without a hold of its own, so it is not freed.
    const HNValue holder = f->registers[2];
    const uint8_t type = c.u8();
    char* owned = nullptr;
    const char* name = pushDataText(r, type, c, &owned);
    // Whether registers and flags are present is a byte of the record here, where defineFunction
    // is told by its caller.
    const bool two = c.u8() != 0;
    const uint16_t count = c.u16();
    uint16_t flags = 0;
    if (two) {
        c.u8();
        flags = c.u16();
    }
    HNValue* params = c.ok ? parameterArray(c, count, two, r.vm) : nullptr;
    const uint16_t size = c.u16();
    if (c.ok && size <= r.end - r.next) {
        const uint8_t* body = r.next;
        // The body is stepped over before the function is made, so it does not run in place even
        // if creation fails or register 2 holds no object.
        r.next += size;
        if (params != nullptr) {
            HNObject* fn = HNObjectUserFunction_new(flags, params,
                HNActionRecord{body, size, nullptr}, r.target, f->constantPool,
                f->thisObject != nullptr ? f->locals : nullptr, r.vm);
            // The list was handed to the constructor, so it is cleared to keep the cleanup at the
            // end from freeing it as well.
            params = nullptr;
            if (fn != nullptr && HNValue_isObject(holder) && name != nullptr) {
                HNValue v = kHNValueUndefined;
                HNValue_setObject(&v, fn);
                HNObject_setMember(HNValue_object(holder), name, v);
                HNValue_free(&v);
            }
            HNObject_unref(fn);
        }
    } else {
        // A header cut off, or a body reaching past the block, ends the block.
        r.next = r.end;
    }
    if (params != nullptr) {
        for (uint16_t i = 1; i <= count; ++i)
            HNValue_free(&params[i]);
        YLMemoryManager::free(params);
    }
    if (owned != nullptr)
        YLMemoryManager::free(owned);
}

// ---- objects

void enumerate2(Run& r, HNObject* o)
{
    HNActionStackFrame* f = r.frame;
    // This null goes below the names and marks the end for a script that pops them one by one. It
    // is pushed even when there is nothing to enumerate.
    HNActionStackFrame_pushOwned(f, kHNValueNull);
    if (o == nullptr)
        return;
    HNActionStackFrame scratch;
    if (!HNActionStackFrame_initialize(&scratch, r.vm)) {
        HNObject_unref(o);
        return;
    }
    // Serves as a set: looking a name up with creation allowed enters it once, so a name that
    // turns up repeatedly in the enumeration is pushed a single time.
    HNVariablePool* names = HNVariablePool_new(r.vm);
    if (names != nullptr) {
        HNObject_enumerate(o, &scratch);
        for (int32_t i = 0; i < scratch.top; ++i) {
            YLString* s = HNValue_getString(scratch.entries[i], r.vm);
            if (s != nullptr) {
                HNVariablePool_findVariable(names, YLString_text(s), true);
                YLString_unref(s);
            }
        }
    }
    HNActionStackFrame_finalize(&scratch);
    if (names != nullptr) {
        HNVariablePool_materialize(names);
        for (HNVariable* v = names->first; v != nullptr; v = v->next)
            HNActionStackFrame_pushString(f, v->name);
        HNVariablePool_unref(names);
    }
    // The caller's reference to o is used up here, so callers must pass one they own and not
    // release it again.
    HNObject_unref(o);
}

// A list of variable length: entries is allocated with room for count pointers. An entry is either
// null or holds a counted reference to the prototype of an interface.
struct InterfaceList {
    int32_t count;
    HNObject* entries[1];
};

// True if target is among the interfaces recorded on this prototype, or on the chain that leads
// from one of them through the first entry of each further list. If the link lists A and A lists B
// first, both A and B match.
bool implementsPrototype(HNObject* link, HNObject* target, int depth)
{
    if (link == nullptr || depth > 32 || link->hook == nullptr)
        return false;
    auto* list = static_cast<InterfaceList*>(link->hook->interfaces);
    if (list == nullptr)
        return false;
    for (int32_t i = list->count - 1; i >= 0; --i) {
        HNObject* e = list->entries[i];
        if (e == nullptr)
            continue;
        if (e == target)
            return true;
        HNObject* walk = e;
        // The limit of 32 steps ends the walk if the interfaces refer to each other in a circle.
        for (int d = 0; walk != nullptr && d < 32; ++d) {
            if (walk->hook == nullptr || walk->hook->interfaces == nullptr)
                break;
            auto* l = static_cast<InterfaceList*>(walk->hook->interfaces);
            walk = l->count > 0 ? l->entries[0] : nullptr;
            if (walk == target)
                return true;
        }
    }
    return false;
}

// Climbs the prototype links of the object and compares each with the prototype of the
// constructor, also asking for the interfaces recorded at each level. Null on either side is
// false.
bool instanceOf(HNObject* o, HNObject* c)
{
    if (o == nullptr || c == nullptr)
        return false;
    HNObject* proto = c->prototype;
    int guard = 0;
    // The guard ends the climb after 256 links, so a chain that closes on itself cannot hang the
    // player.
    for (HNObject* link = o->protoLink; link != nullptr && guard < 256;
         link = link->protoLink, ++guard) {
        if (link == proto)
            return true;
        if (implementsPrototype(link, proto, 0))
            return true;
    }
    return false;
}

// Records the interfaces of a class on its prototype, where implementsPrototype reads them. The
// constructor lies on top, then the count, then one constructor for each interface; the interfaces
// are popped even when nothing can be recorded.
void implementsOp(Run& r)
{
    HNActionStackFrame* f = r.frame;
    HNObject* c = HNActionStackFrame_popObject(f);
    int32_t count = HNActionStackFrame_popInt32(f);
    // The count comes from the script, so it is brought into the range from 0 to the stack's depth
    // before it sizes the list or drives the pops.
    if (count < 0)
        count = 0;
    if (count > f->top)
        count = f->top;
    if (c == nullptr || c->prototype == nullptr) {
        for (int32_t i = 0; i < count; ++i)
            HNActionStackFrame_popOnly(f);
        HNObject_unref(c);
        return;
    }
    HNObject* proto = c->prototype;
    if (proto->hook == nullptr)
        proto->hook = static_cast<HNObjectHook*>(
            YLMemoryManager::allocClear(r.vm->heap, sizeof(HNObjectHook)));
    auto* list = static_cast<InterfaceList*>(YLMemoryManager::allocClear(r.vm->heap,
        static_cast<uint32_t>(
            sizeof(InterfaceList) + sizeof(HNObject*) * (count > 0 ? count : 1))));
    if (proto->hook == nullptr || list == nullptr) {
        if (list != nullptr)
            YLMemoryManager::free(list);
        for (int32_t i = 0; i < count; ++i)
            HNActionStackFrame_popOnly(f);
        HNObject_unref(c);
        return;
    }
    list->count = count;
    for (int32_t i = 0; i < count; ++i) {
        HNObject* e = HNActionStackFrame_popObject(f);
        // The prototype is kept and not the constructor, because instanceOf compares prototypes.
        // An entry that is no such object stays null and is passed over by the search.
        if (e != nullptr && e->prototype != nullptr) {
            HNObject_ref(e->prototype);
            list->entries[i] = e->prototype;
        }
        HNObject_unref(e);
    }
    // The former list goes only after the new one holds its references, so a prototype present in
    // both is not destroyed in between.
    if (auto* old = static_cast<InterfaceList*>(proto->hook->interfaces)) {
        for (int32_t i = 0; i < old->count; ++i)
            HNObject_unref(old->entries[i]);
        YLMemoryManager::free(old);
    }
    proto->hook->interfaces = list;
    HNObject_unref(c);
}

// ---- clips and the player

void gotoFrame2(Run& r, Cursor c, bool runOnly)
{
    HNActionStackFrame* f = r.frame;
    uint8_t flags = 0;
    uint16_t bias = 0;
    if (!runOnly) {
        flags = c.u8();
        // Bit 1 says that a frame offset follows, and bit 0, tested further down, that the clip
        // plays afterwards. Flags 3 with a found index of 4 and an offset of 10 goes to index 14
        // and plays.
        if (flags & 2)
            bias = c.u16();
    }
    char* text = HNActionStackFrame_popCString(f);
    if (text == nullptr)
        return;
    const char* rest = nullptr;
    char* scratch = nullptr;
    HNProgram* clip = hn_program_split_target_and_frame(r.target, text, &rest, &scratch, r.vm);
    YLDisplayNodeContainer* node = clipNode(clip);
    if (node != nullptr) {
        if (runOnly) {
            // Runs the actions of the named frame without moving the playhead. The flags are still
            // 0 on this way, so the clip is not set to play either.
            node->runFrameActions(rest, false);
        } else {
            // A 1-based frame number or a label of the clip's timeline; the bias is added to
            // either.
            const YLElement* definition = node->element;
            const uint16_t frame = definition != nullptr && definition->content != nullptr
                ? definition->content->findFrame(definition, rest)
                : 0xFFFF;
            // 0xFFFF means that no such frame or label was found. The playhead then stays, but a
            // set play bit still takes effect.
            if (frame != 0xFFFF)
                node->gotoByFrame(
                    static_cast<uint16_t>(frame + ((flags & 2) ? bias : 0)), r.player);
        }
        if (flags & 1)
            node->play();
    }
    if (scratch != nullptr)
        YLMemoryManager::free(scratch);
    YLMemoryManager::free(text);
}

void trace(Run& r)
{
    HNActionStackFrame* f = r.frame;
    HNValue v = HNActionStackFrame_popValue(f);
    // Undefined is spelled out here and not left to the general string conversion.
    YLString* s = v == kHNValueUndefined ? YLString_new("undefined", r.vm->heap)
                                         : HNValue_getString(v, r.vm);
    HNValue_free(&v);
    if (s == nullptr)
        return;
    // Exactly this text prints nothing.
    if (std::strcmp(YLString_text(s), "_skipme") != 0) {
        // Code-page text reaches the host as UTF-8; a host without the conversion gets the
        // bytes as they are.
        char* utf8 = r.vm->row.utf8
            ? nullptr
            : hncb_NativeToUTF8(r.player, YLString_text(s), YLString_length(s));
        // An empty conversion of a text that is not empty counts as failed, and the original bytes
        // are shown.
        const char* text
            = utf8 != nullptr && (*utf8 != 0 || YLString_length(s) == 0) ? utf8 : YLString_text(s);
        // The prefix takes 8 bytes and the NUL one, so the 16 added leave 7 spare.
        const auto n = static_cast<uint32_t>(std::strlen(text) + 16);
        if (char* line = static_cast<char*>(YLMemoryManager::alloc(r.vm->heap, n))) {
            std::snprintf(line, n, "<Trace> %s", text);
            hncb_DebugOut(r.player, line);
            YLMemoryManager::free(line);
        }
        if (utf8 != nullptr)
            YLMemoryManager::free(utf8);
    }
    YLString_unref(s);
}

// Runs part of the block as a block of its own in the same frame, so stack, registers, locals,
// With object and exception are shared. Target and skip count are not: the nested run starts again
// at the block's clip and leaves the outer target as it was.
int32_t runNested(Run& r, const uint8_t* code, uint32_t length)
{
    HNActionRecord nested{code, length, r.record->pool};
    return HNActionRecord_doAction(&nested, r.runClip, r.frame, r.result, r.player);
}

int32_t doWith(Run& r, Cursor c)
{
    const uint16_t size = c.u16();
    if (!c.ok)
        return 0;
    const uint8_t* block = r.next;
    // A block that claims more than is left is cut at the end of the enclosing one.
    const uint32_t length = size <= r.end - block ? size : static_cast<uint32_t>(r.end - block);
    // Set before the object is looked at, so the inner block is stepped over when there is none.
    r.next = block + length;
    HNObject* o = HNActionStackFrame_popObjectConvert(r.frame, r.player);
    if (o == nullptr)
        return 0;
    // Only one With object is active at a time: an inner one hides the outer, which returns when
    // the inner block has ended. The object is held until after that.
    HNObject* saved = r.frame->withObject;
    r.frame->withObject = o;
    const int32_t result = runNested(r, block, length);
    r.frame->withObject = saved;
    HNObject_unref(o);
    // Passing the result on lets a return or an exception inside the block stop the enclosing
    // block too.
    return result;
}

int32_t doTry(Run& r, Cursor c)
{
    HNActionStackFrame* f = r.frame;
    const uint8_t flags = c.u8();
    const uint16_t trySize = c.u16();
    const uint16_t catchSize = c.u16();
    const uint16_t finallySize = c.u16();
    uint8_t reg = 0;
    const char* name = nullptr;
    // Bit 2 says where the caught object goes: a register given by number, or a variable given by
    // name. Bits 0 and 1 say whether there is a catch and a finally part.
    if (flags & 4)
        reg = c.u8();
    else
        name = c.text();
    if (!c.ok)
        return 0;
    const uint8_t* p = r.next;
    const uint32_t room = static_cast<uint32_t>(r.end - p);
    // The sum is taken in 32 bits, as three 16-bit sizes can reach 196605. Parts that do not fit
    // end the block without running any of them.
    if (uint32_t{trySize} + catchSize + finallySize > room) {
        r.next = r.end;
        return 0;
    }
    // The three parts lie one behind the other after the record, and the outer loop goes on behind
    // all of them.
    r.next = p + trySize + catchSize + finallySize;
    int32_t result = runNested(r, p, trySize);
    if (f->exception != nullptr && (flags & 1)) {
        HNObject* thrown = f->exception;
        // Has to be cleared before the catch part runs: the loop stops after a record if the frame
        // still has an exception, so only one action would be run.
        f->exception = nullptr;
        if (flags & 4)
            HNValue_setObject(&f->registers[reg], thrown);
        else if (name != nullptr) // out of memory stops the player
            (void)HNVariablePool_assignObject(f->locals, name, thrown);
        HNObject_unref(thrown);
        result = runNested(r, p + trySize, catchSize);
    }
    if (flags & 2) {
        // A pending exception is set aside so that the finally part can run through. It is put
        // back afterwards, unless that part threw one of its own, which then replaces it.
        HNObject* saved = f->exception;
        f->exception = nullptr;
        result = runNested(r, p + trySize + catchSize, finallySize);
        if (f->exception != nullptr)
            HNObject_unref(saved);
        else
            f->exception = saved;
    }
    return result;
}

void getURL2(Run& r, Cursor c)
{
    HNActionStackFrame* f = r.frame;
    const uint8_t flags = c.u8();
    if (r.target == nullptr) {
        // Without a target nothing can be loaded, but window and address are still popped to keep
        // the stack level.
        HNActionStackFrame_popOnly(f);
        HNActionStackFrame_popOnly(f);
        return;
    }
    char* window = HNActionStackFrame_popCString(f);
    char* url = HNActionStackFrame_popCString(f);
    if (window != nullptr && url != nullptr)
        hn_program_sprite_get_url(r.target, flags, url, window, f, r.player);
    if (window != nullptr)
        YLMemoryManager::free(window);
    if (url != nullptr)
        YLMemoryManager::free(url);
}

// Against the root's timeline: a frame (beyond the last: the last) that has not arrived skips
// the next records.
void waitForFrame(Run& r, int32_t frame, uint8_t skip)
{
    if (r.root == nullptr || r.root->node == nullptr
        || !(r.root->node->transformFlags & kHNNodeContainer))
        return;
    auto* root = static_cast<YLDisplayNodeContainer*>(r.root->node);
    const int32_t count = root->timelineFrameCount();
    // Brings a frame beyond the timeline to its last index, and an empty timeline to 0.
    if (frame >= count)
        frame = count > 0 ? count - 1 : 0;
    // The loaded count covers the indices below it: with 5 frames loaded, index 4 has arrived and
    // index 5 makes the loop pass over the given number of records.
    if (root->loadedFrameCount() <= frame)
        r.skip = skip;
}

// Runs one record; answers the action's result (non-zero stops the block).
int32_t dispatch(Run& r, uint8_t code, Cursor c)
{
    HNActionStackFrame* f = r.frame;
    YLVirtualMachine2* vm = r.vm;
    // Null when the target is missing or no container; the timeline actions below then do nothing.
    YLDisplayNodeContainer* clip = clipNode(r.target);
    switch (code) {
    case 0x04:
    case 0x05:
        if (clip != nullptr) {
            // Stepping past either end stops the clip: on a timeline of 10 frames, next at index 9
            // and previous at index 0 do not move it.
            const int32_t current = clip->currentFrameIndex();
            const int32_t last = clip->timelineFrameCount() - 1;
            if (code == 0x04 && current < last)
                clip->gotoByFrame(static_cast<uint32_t>(current + 1), r.player);
            else if (code == 0x05 && current > 0)
                clip->gotoByFrame(static_cast<uint32_t>(current - 1), r.player);
            else
                clip->stop();
        }
        return 0;
    case 0x06:
        if (clip != nullptr)
            clip->play();
        return 0;
    case 0x07:
        if (clip != nullptr)
            clip->stop();
        return 0;
    case 0x08:
        // Refused only for a stopped player, which runs no script.
        (void)hn_player_set_quality(r.player, r.player->quality == 0 ? 2 : 0);
        return 0;
    case 0x09:
        if (r.player->mixer != nullptr)
            r.player->mixer->removeAllStreams();
        return 0;
    case 0x0A:
    case 0x0C:
    case 0x0D: {
        // The right operand is on top. The order matters for the division, which is left by right.
        YLFixed2 b = popNum(f);
        YLFixed2 a = popNum(f);
        if (code == 0x0A)
            YLFixed2_add(&a, &b);
        else if (code == 0x0C)
            YLFixed2_mul(&a, &b);
        else
            YLFixed2_div(&a, &b);
        HNActionStackFrame_pushNumber(f, a);
        return 0;
    }
    case 0x0B:
        binaryInt(f, 0);
        return 0;
    case 0x3F:
        binaryInt(f, 1);
        return 0;
    case 0x0E: {
        YLFixed2 b = popNum(f);
        YLFixed2 a = popNum(f);
        // Two NaN values have equal bits yet must not compare equal, hence the extra test.
        HNActionStackFrame_pushBoolean(
            f, YLFixed2_bits(a) == YLFixed2_bits(b) && !YLFixed2_isNaN(a));
        return 0;
    }
    case 0x0F: {
        YLFixed2 b = popNum(f);
        YLFixed2 a = popNum(f);
        HNActionStackFrame_pushBoolean(f, less(a, b));
        return 0;
    }
    case 0x10:
    case 0x11: {
        // Both operands are popped before they are combined. Popping inside the expression would
        // leave one on the stack whenever the first decided the result.
        const uint8_t b = HNActionStackFrame_popBoolean(f);
        const uint8_t a = HNActionStackFrame_popBoolean(f);
        HNActionStackFrame_pushBoolean(f, code == 0x10 ? (a && b) : (a || b));
        return 0;
    }
    case 0x12:
        HNActionStackFrame_pushBoolean(f, !HNActionStackFrame_popBoolean(f));
        return 0;
    case 0x13:
        stringCompare(f, 0);
        return 0;
    case 0x29:
        stringCompare(f, 1);
        return 0;
    case 0x68:
        stringCompare(f, 2);
        return 0;
    case 0x14:
        stringLength(f, false);
        return 0;
    case 0x31:
        stringLength(f, true);
        return 0;
    case 0x15:
        stringExtract(f, false);
        return 0;
    case 0x35:
        stringExtract(f, true);
        return 0;
    case 0x32:
        charToAscii(f, false);
        return 0;
    case 0x36:
        charToAscii(f, true);
        return 0;
    case 0x33:
        asciiToChar(f, false);
        return 0;
    case 0x37:
        asciiToChar(f, true);
        return 0;
    case 0x17:
        HNActionStackFrame_popOnly(f);
        return 0;
    case 0x18: {
        HNValue a = HNActionStackFrame_popValue(f);
        // An inline integer is already the answer and goes back unchanged.
        if (HNValue_isInteger(a)) {
            HNActionStackFrame_pushOwned(f, a);
            return 0;
        }
        YLFixed2 n = YLFixed2_fromInt(0);
        HNValue_getNumber(a, &n, vm);
        HNValue_free(&a);
        HNActionStackFrame_pushInt32(f, toInteger(n));
        return 0;
    }
    case 0x1C:
        getVariable(r);
        return 0;
    case 0x1D:
        setVariable(r);
        return 0;
    case 0x20: {
        HNValue v = HNActionStackFrame_popValue(f);
        // The path is resolved from the block's clip and not from the current target, so one
        // target change does not build on the one before.
        setTarget(r, hn_program_get_target(r.runClip, v, vm));
        HNValue_free(&v);
        return 0;
    }
    case 0x21: {
        YLString* b = HNActionStackFrame_popString(f);
        YLString* a = HNActionStackFrame_popString(f);
        if (a != nullptr && b != nullptr && YLString_add(&a, b, vm->heap))
            HNActionStackFrame_pushString(f, a);
        else
            HNActionStackFrame_pushUndefined(f);
        if (a != nullptr)
            YLString_unref(a);
        if (b != nullptr)
            YLString_unref(b);
        return 0;
    }
    case 0x22: {
        const int32_t number = HNActionStackFrame_popInt32(f);
        char* path = HNActionStackFrame_popCString(f);
        HNProgram* p = path != nullptr ? hn_program_get_by_path(r.target, path) : nullptr;
        HNValue v = kHNValueUndefined;
        if (p != nullptr)
            hn_program_get_property(p, number, &v);
        HNActionStackFrame_pushOwned(f, v);
        if (path != nullptr)
            YLMemoryManager::free(path);
        return 0;
    }
    case 0x23: {
        HNValue v = HNActionStackFrame_popValue(f);
        const int32_t number = HNActionStackFrame_popInt32(f);
        char* path = HNActionStackFrame_popCString(f);
        HNProgram* p = path != nullptr ? hn_program_get_by_path(r.target, path) : nullptr;
        if (p != nullptr)
            hn_program_set_property(p, number, v);
        HNValue_free(&v);
        if (path != nullptr)
            YLMemoryManager::free(path);
        return 0;
    }
    case 0x24: {
        const int32_t depth = HNActionStackFrame_popInt32(f);
        char* name = HNActionStackFrame_popCString(f);
        HNValue source = HNActionStackFrame_popValue(f);
        HNProgram* p = hn_program_get_target(r.target, source, vm);
        // A negative depth duplicates nothing, though all three operands have been popped by then.
        if (depth >= 0 && p != nullptr && name != nullptr)
            (void)hn_program_duplicate(p, name, depth, r.player);
        HNValue_free(&source);
        if (name != nullptr)
            YLMemoryManager::free(name);
        return 0;
    }
    case 0x25: {
        char* path = HNActionStackFrame_popCString(f);
        HNProgram* p = path != nullptr ? hn_program_get_by_path(r.target, path) : nullptr;
        if (p != nullptr)
            hn_program_remove(p, r.player);
        if (path != nullptr)
            YLMemoryManager::free(path);
        return 0;
    }
    case 0x26:
        trace(r);
        return 0;
    case 0x27: {
        HNValue t = HNActionStackFrame_popValue(f);
        const uint8_t lock = HNActionStackFrame_popBoolean(f);
        const uint8_t constrain = HNActionStackFrame_popBoolean(f);
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // The rectangle is on the stack only if constrain is set, and comes off in reverse order.
        // It is popped before the clip is looked up, so the stack is right even if that fails.
        if (constrain) {
            y2 = HNActionStackFrame_popFloat(f);
            x2 = HNActionStackFrame_popFloat(f);
            y1 = HNActionStackFrame_popFloat(f);
            x1 = HNActionStackFrame_popFloat(f);
        }
        HNProgram* p = hn_program_get_target(r.target, t, vm);
        if (p != nullptr && p->node != nullptr && vm->core != nullptr)
            vm->core->startDrag(p->node, lock != 0, constrain != 0, x1, y1, x2, y2);
        HNValue_free(&t);
        return 0;
    }
    case 0x28:
        if (vm->core != nullptr)
            vm->core->endDrag();
        return 0;
    case 0x2A: {
        HNObject* o = HNActionStackFrame_popObject(f);
        if (o != nullptr) {
            // The reference that was popped passes to the frame and an earlier exception is
            // dropped. The loop sees the exception after this record and ends the block. A value
            // that gives no object throws nothing.
            HNObject_unref(f->exception);
            f->exception = o;
        }
        return 0;
    }
    case 0x2B:
    case 0x54: {
        HNObject* o = nullptr;
        HNObject* c2 = nullptr;
        // The operand order differs: 0x54 has the constructor on top and answers a boolean, 0x2B
        // has the object on top and answers the object itself or null.
        if (code == 0x54) {
            c2 = HNActionStackFrame_popObject(f);
            o = HNActionStackFrame_popObject(f);
        } else {
            o = HNActionStackFrame_popObject(f);
            c2 = HNActionStackFrame_popObject(f);
        }
        const bool ok = instanceOf(o, c2);
        if (code == 0x54)
            HNActionStackFrame_pushBoolean(f, ok);
        else if (ok)
            HNActionStackFrame_pushObject(f, o);
        else
            HNActionStackFrame_pushOwned(f, kHNValueNull);
        HNObject_unref(o);
        HNObject_unref(c2);
        return 0;
    }
    case 0x2C:
        implementsOp(r);
        return 0;
    case 0x2D:
        HNScript_doFSCommand2(f, baseClip(r), r.player);
        return 0;
    case 0x30: {
        const int32_t bound = HNActionStackFrame_popInt32(f);
        // A bound of 1 or less can only give 0 and does not use the generator.
        HNActionStackFrame_pushInt32(f,
            bound <= 1 ? 0
                       : static_cast<int32_t>(
                           YLRandGen_randRange(&r.player->random, static_cast<uint32_t>(bound))));
        return 0;
    }
    case 0x34:
        HNActionStackFrame_pushInt32(
            f, static_cast<int32_t>(hncb_GetTickCount(r.player) - r.player->timeBase));
        return 0;
    case 0x3A: {
        YLString* name = HNActionStackFrame_popString(f);
        HNObject* o = HNActionStackFrame_popObject(f);
        HNActionStackFrame_pushBoolean(
            f, name != nullptr && o != nullptr && HNObject_deleteVar(o, YLString_text(name)));
        HNObject_unref(o);
        if (name != nullptr)
            YLString_unref(name);
        return 0;
    }
    case 0x3B: {
        YLString* name = HNActionStackFrame_popString(f);
        HNActionStackFrame_pushBoolean(f,
            name != nullptr && r.target != nullptr
                && HNObject_deleteVar(r.target, YLString_text(name)));
        if (name != nullptr)
            YLString_unref(name);
        return 0;
    }
    case 0x3C: {
        HNValue v = HNActionStackFrame_popValue(f);
        YLString* name = HNActionStackFrame_popString(f);
        if (name != nullptr) {
            // Out of memory stops the player.
            if (f->thisObject != nullptr)
                (void)HNVariablePool_assignValue(f->locals, YLString_text(name), v);
            else if (r.target != nullptr)
                (void)HNVariablePool_assignValue(r.target->members, YLString_text(name), v);
            YLString_unref(name);
        }
        HNValue_free(&v);
        return 0;
    }
    case 0x41: {
        YLString* name = HNActionStackFrame_popString(f);
        if (name != nullptr) {
            // Declares a name without a value. A frame with a this object gets a local; otherwise
            // the clip gets a member, but only if a lookup finds none, so a value already there is
            // kept.
            if (f->thisObject != nullptr)
                HNVariablePool_findVariable(f->locals, YLString_text(name), true);
            else if (r.target != nullptr
                && !HNObject_getMember(r.target, YLString_text(name), nullptr))
                HNVariablePool_findVariable(r.target->members, YLString_text(name), true);
            YLString_unref(name);
        }
        return 0;
    }
    case 0x3D:
        return callFunction(r, false);
    case 0x40:
        return callFunction(r, true);
    case 0x52:
        return callMethod(r);
    case 0x53:
        return newMethod(r);
    case 0x3E: {
        HNValue v = HNActionStackFrame_popValue(f);
        // Ends the block with a value. Where the caller wants no result, as in HNScript_runBlock,
        // the value is just dropped.
        if (r.result != nullptr)
            HNValue_copy(r.result, v, vm);
        HNValue_free(&v);
        return 1;
    }
    case 0x42: {
        const int32_t count = HNActionStackFrame_popInt32(f);
        HNObjectArray* a = HNObjectArray_new(count > 0 ? count : 0, vm);
        // A length other than the one asked for is treated like a failed allocation.
        if (a == nullptr || (count > 0 && a->length != count)) {
            HNObject_unref(a);
            HNActionStackFrame_pushUndefined(f);
            return 0;
        }
        // The top of the stack becomes element 0.
        for (int32_t i = 0; i < count; ++i) {
            HNValue v = HNActionStackFrame_popValue(f);
            (void)HNObjectArray_setValue(a, i, v); // out of memory stops the player
            HNValue_free(&v);
        }
        HNActionStackFrame_pushObject(f, a);
        HNObject_unref(a);
        return 0;
    }
    case 0x43: {
        const int32_t count = HNActionStackFrame_popInt32(f);
        HNObject* o = HNObjectObject_new(vm);
        if (o == nullptr) {
            HNActionStackFrame_pushUndefined(f);
            return 0;
        }
        // Each pair has its value above its name. The loop also stops at an empty stack, so an
        // oversized count cannot keep it going.
        for (int32_t i = 0; i < count && f->top > 0; ++i) {
            HNValue v = HNActionStackFrame_popValue(f);
            YLString* name = HNActionStackFrame_popString(f);
            if (name != nullptr) {
                HNObject_setMember(o, YLString_text(name), v);
                YLString_unref(name);
            }
            HNValue_free(&v);
        }
        HNActionStackFrame_pushObject(f, o);
        HNObject_unref(o);
        return 0;
    }
    case 0x44: {
        HNValue v = HNActionStackFrame_popValue(f);
        HNValue_typeof(&v, vm);
        HNActionStackFrame_pushOwned(f, v);
        return 0;
    }
    case 0x45: {
        HNObject* o = HNActionStackFrame_popObject(f);
        HNValue v = kHNValueUndefined;
        // The downcast is made only for a live clip; other values give undefined.
        if (hn_program_alive(o))
            hn_program_get_property(static_cast<HNProgram*>(o), 200, &v);
        HNActionStackFrame_pushOwned(f, v);
        HNObject_unref(o);
        return 0;
    }
    case 0x46: {
        YLString* name = HNActionStackFrame_popString(f);
        HNObject* o = nullptr;
        if (name != nullptr && r.target != nullptr) {
            HNVariable* v = HNVariablePool_findVariable(f->locals, YLString_text(name), false);
            if (v == nullptr)
                v = HNVariablePool_findVariable(r.target->members, YLString_text(name), false);
            if (v != nullptr && HNValue_isObject(v->value))
                o = HNValue_object(v->value);
            else
                o = hn_program_get_by_path(r.target, YLString_text(name));
            // Neither lookup above gives a reference of its own, and enumerate2 releases the one
            // it is given, so one is taken here.
            HNObject_ref(o);
        }
        if (name != nullptr)
            YLString_unref(name);
        enumerate2(r, o);
        return 0;
    }
    case 0x55:
        enumerate2(r, HNActionStackFrame_popObject(f));
        return 0;
    case 0x47:
        add2(f);
        return 0;
    case 0x48:
        less2Greater(f, true);
        return 0;
    case 0x67:
        less2Greater(f, false);
        return 0;
    case 0x49:
    case 0x66: {
        // The types are read while the operands are still on the stack, 1 being the top. 0x66
        // demands equal types before it compares values; 0x49 does not.
        const int32_t tb = HNActionStackFrame_peekType(f, 1);
        const int32_t ta = HNActionStackFrame_peekType(f, 2);
        HNValue b = HNActionStackFrame_popValue(f);
        HNValue a = HNActionStackFrame_popValue(f);
        const bool same = code == 0x49 || ta == tb;
        HNActionStackFrame_pushBoolean(f, same && HNValue_isEqual(b, a, vm));
        HNValue_free(&a);
        HNValue_free(&b);
        return 0;
    }
    case 0x4A: {
        YLFixed2 n = popNum(f);
        HNActionStackFrame_pushNumber(f, n);
        return 0;
    }
    case 0x4B: {
        YLString* s = HNActionStackFrame_popString(f);
        if (s != nullptr) {
            HNActionStackFrame_pushString(f, s);
            YLString_unref(s);
        } else {
            HNActionStackFrame_pushUndefined(f);
        }
        return 0;
    }
    case 0x4C: {
        HNValue v = HNActionStackFrame_popValue(f);
        // The first push makes an entry with its own hold and the second hands over the popped
        // value, so nothing is left to free.
        HNActionStackFrame_pushValue(f, v);
        HNActionStackFrame_pushOwned(f, v);
        return 0;
    }
    case 0x4D: {
        HNValue a = HNActionStackFrame_popValue(f);
        HNValue b = HNActionStackFrame_popValue(f);
        HNActionStackFrame_pushOwned(f, a);
        HNActionStackFrame_pushOwned(f, b);
        return 0;
    }
    case 0x4E: {
        YLString* name = HNActionStackFrame_popString(f);
        // A missing name is passed as an empty one, so the object is still popped and undefined
        // pushed.
        memberRead(r, name != nullptr ? YLString_text(name) : "");
        if (name != nullptr)
            YLString_unref(name);
        return 0;
    }
    case 0x4F: {
        HNValue v = HNActionStackFrame_popValue(f);
        YLString* name = HNActionStackFrame_popString(f);
        HNObject* o = HNActionStackFrame_popObject(f);
        if (name != nullptr && o != nullptr)
            HNObject_setMember(o, YLString_text(name), v);
        HNObject_unref(o);
        if (name != nullptr)
            YLString_unref(name);
        HNValue_free(&v);
        return 0;
    }
    case 0x50:
    case 0x51:
        incDec(f, code == 0x50);
        return 0;
    case 0x60:
    case 0x61:
    case 0x62: {
        const int32_t b = HNActionStackFrame_popInt32(f);
        const int32_t a = HNActionStackFrame_popInt32(f);
        HNActionStackFrame_pushInt32(f, code == 0x60 ? (a & b) : code == 0x61 ? (a | b) : (a ^ b));
        return 0;
    }
    case 0x63:
    case 0x64:
    case 0x65: {
        // Only the low five bits of the count matter: 33 shifts by 1. C++ leaves shifts of 32 or
        // more undefined for this width.
        const auto count = static_cast<uint32_t>(HNActionStackFrame_popInt32(f)) & 31u;
        const int32_t value = HNActionStackFrame_popInt32(f);
        int32_t result = 0;
        if (code == 0x63)
            result = static_cast<int32_t>(static_cast<uint32_t>(value) << count);
        else if (code == 0x64)
            result = value >> count;
        else
            result = static_cast<int32_t>(static_cast<uint32_t>(value) >> count);
        // Only a count of 0 can leave the top bit set: -1 shifted by 0 is 4294967295, which no
        // int32 holds, so it is converted through the unsigned type.
        if (code == 0x65 && result < 0) {
            // The unsigned result beyond 31 bits.
            YLFixed2 n;
            YLFixed2_setDouble(&n, static_cast<double>(static_cast<uint32_t>(result)));
            HNActionStackFrame_pushNumber(f, n);
        } else {
            HNActionStackFrame_pushInt32(f, result);
        }
        return 0;
    }
    case 0x69: {
        HNObject* super = HNActionStackFrame_popObject(f);
        HNObject* sub = HNActionStackFrame_popObject(f);
        if (super != nullptr && sub != nullptr)
            HNObject_extends(sub, super);
        HNObject_unref(super);
        HNObject_unref(sub);
        return 0;
    }
    case 0x71:
        if (r.record->pool == nullptr)
            return 1;
        // The new pool is held before the old one is dropped, since both may be the same.
        HNConstantPool_ref(r.record->pool);
        HNConstantPool_unref(f->constantPool);
        f->constantPool = r.record->pool;
        return 0;
    case 0x81: {
        const uint16_t frame = c.u16();
        if (c.ok && clip != nullptr)
            clip->gotoByFrame(frame, r.player);
        return 0;
    }
    case 0x83: {
        const char* url = c.text();
        const char* window = c.text();
        if (url != nullptr && window != nullptr && r.target != nullptr)
            hn_program_sprite_get_url(r.target, 256, url, window, f, r.player);
        return 0;
    }
    case 0x87: {
        const uint8_t reg = c.u8();
        if (!c.ok)
            return 0;
        // Copies the top entry without popping it. On an empty stack the register's value is
        // released instead.
        if (f->top > 0)
            HNValue_copy(&f->registers[reg], f->entries[f->top - 1], vm);
        else
            HNValue_free(&f->registers[reg]);
        return 0;
    }
    case 0x88: {
        const uint16_t count = c.u16();
        if (!c.ok)
            return 0;
        HNConstantPool* pool = HNConstantPool_new(count, vm->heap);
        if (pool == nullptr)
            return 0;
        for (uint16_t i = 0; i < count; ++i) {
            const char* t = c.text();
            // A text that is cut off ends the filling; the pool is installed all the same with the
            // strings read so far.
            if (t == nullptr)
                break;
            pool->strings[i] = YLString_new(t, vm->heap);
        }
        HNConstantPool_unref(f->constantPool);
        f->constantPool = pool;
        return 0;
    }
    case 0x8A: {
        const int32_t frame = c.u16();
        const uint8_t skip = c.u8();
        if (c.ok)
            waitForFrame(r, frame, skip);
        return 0;
    }
    case 0x8D: {
        // The frame comes as text: a target path and a frame number or label of that clip.
        const uint8_t skip = c.u8();
        char* text = HNActionStackFrame_popCString(f);
        if (text == nullptr || !c.ok) {
            if (text != nullptr)
                YLMemoryManager::free(text);
            return 0;
        }
        const char* rest = nullptr;
        char* scratch = nullptr;
        HNProgram* clip = hn_program_split_target_and_frame(r.target, text, &rest, &scratch, r.vm);
        YLDisplayNode* node = clip != nullptr ? clip->node : nullptr;
        // A frame that is not found arrives as 0xFFFF, which waitForFrame brings down to the last
        // frame.
        if (node != nullptr && node->element != nullptr && node->element->content != nullptr)
            waitForFrame(r, node->element->content->findFrame(node->element, rest), skip);
        if (scratch != nullptr)
            YLMemoryManager::free(scratch);
        YLMemoryManager::free(text);
        return 0;
    }
    case 0x8B: {
        const char* path = c.text();
        if (path == nullptr)
            return 0;
        // An empty path returns to the block's own clip, and other paths also start from there.
        setTarget(r, *path == 0 ? r.runClip : hn_program_get_by_path(r.runClip, path));
        return 0;
    }
    case 0x8C: {
        const char* label = c.text();
        if (label != nullptr && clip != nullptr)
            clip->gotoByLabel(label, true, r.player);
        return 0;
    }
    case 0x8E:
        defineFunction(r, c, true);
        return 0;
    case 0x9B:
        defineFunction(r, c, false);
        return 0;
    case 0x8F:
        return doTry(r, c);
    case 0x94:
        return doWith(r, c);
    case 0x96:
        doPush(r, c);
        return 0;
    case 0x99:
    case 0x9D: {
        // The distance is signed and counts from the record after this one: 0 changes nothing and
        // a negative value loops back.
        const auto offset = static_cast<int16_t>(c.u16());
        if (!c.ok)
            return 0;
        if (code == 0x9D && !HNActionStackFrame_popBoolean(f))
            return 0;
        const uint8_t* to = r.next + offset;
        // A target outside the block ends the block; its first byte is still a valid target.
        if (to < r.base || to < r.start || to >= r.end)
            r.next = r.end;
        else
            r.next = to;
        return 0;
    }
    case 0x9A:
        getURL2(r, c);
        return 0;
    case 0x9E:
        gotoFrame2(r, c, true);
        return 0;
    case 0x9F:
        gotoFrame2(r, c, false);
        return 0;
    case 0xF1:
        extendPush(r, c);
        return 0;
    case 0xF2:
        extendInitClassPath(r, c);
        return 0;
    case 0xF4:
        extendInitClassFunction(r, c);
        return 0;
    default:
        // Not a code of this machine: the host decides to skip it or to stop.
        if (hncb_Notify(r.player, kHNNotifyVersionOrTag) == 0)
            hn_player_abort(r.player, kHNAbortUnknownAction);
        return 0;
    }
}

// A program that has a node but no root of its own counts as its own root.
HNProgram* rootOf(HNProgram* p)
{
    if (p == nullptr || p->node == nullptr)
        return nullptr;
    HNProgram* root = hn_program_root(p);
    return root != nullptr ? root : p;
}

} // namespace

// Runs one block of actions in the given frame and answers non-zero when it was ended early by a
// return, an exception or the loss of its clip. Functions, With and Try blocks come back here
// recursively, so the state set on the machine is put back at the end. A null program is allowed;
// one that has lost its node is not.
int32_t HNActionRecord_doAction(const HNActionRecord* record, HNProgram* program,
    HNActionStackFrame* frame, HNValue* result, HNPlayer* player)
{
    // Cleared before the early ways out, so the caller never sees a value from an earlier run.
    if (result != nullptr)
        HNValue_free(result);
    YLVirtualMachine2* vm = &player->vm;
    // Bounds the recursion on the native stack. A block refused here answers 0, as if it had run
    // to its end.
    if (vm->runDepth > vm->maxRunDepth)
        return 0;
    if ((program != nullptr && program->node == nullptr) || record == nullptr
        || record->bytes == nullptr || record->length == 0)
        return 0;
    if (HNObject_isProgram(frame->thisObject) && !hn_program_alive(frame->thisObject))
        return 0;
    // The machine follows the version of the content this block belongs to. From here on the
    // function must leave through the cleanup at the bottom, which restores the previous version;
    // the loop therefore uses break and not return.
    const uint8_t previous = vm->setVersion(contentVersion(program));
    Run r{};
    r.record = record;
    r.runClip = program;
    r.frame = frame;
    r.result = result;
    r.player = player;
    r.vm = vm;
    r.start = record->bytes;
    r.end = record->bytes + record->length;
    r.base = r.start;
    r.recordLength = record->length;
    if (program != nullptr) {
        // The script may remove its own clip, so the program is held for the whole run. The
        // matching release uses the parameter, as r.runClip may have become null by then.
        HNObject_ref(program);
        YLContent* content
            = program->node->element != nullptr ? program->node->element->content : nullptr;
        if (content != nullptr && content->data != nullptr && r.start >= content->data
            && r.end <= content->data + content->length)
            r.base = content->data;
    }
    r.root = rootOf(program);
    if (r.root != nullptr)
        HNObject_ref(r.root);
    setTarget(r, program);
    // Two limits apply: each block has its own budget, and all blocks started from one outermost
    // entry share entrySteps. Only the outermost run refills it, so nesting cannot gain unlimited
    // steps.
    if (vm->runDepth == 0)
        vm->entrySteps = kHNEntryStepRuns * vm->stepBudget;
    ++vm->runDepth;
    int32_t budget = vm->stepBudget;
    int32_t outcome = 0;
    const uint8_t* pos = r.start;
    for (;;) {
        // Asked before each record, because the action just run may have stopped the player.
        if (player->aborted)
            break;
        if (pos >= r.end)
            break;
        const uint8_t code = *pos++;
        if (code == 0)
            break;
        // Records that are skipped count as well, and jumps back use up steps like straight code,
        // so an endless loop in a script ends here. With a budget of N, the Nth record is no
        // longer run.
        if (--budget <= 0 || --vm->entrySteps <= 0) {
            hn_player_abort(player, kHNAbortStepBudget);
            break;
        }
        uint16_t length = 0;
        // Codes from 0x80 on carry a 16-bit length and data; lower ones are a single byte. In 96
        // 02 00 05 01 the length is 2, and the data pushes true.
        if (code >= 0x80) {
            if (r.end - pos < 2)
                break;
            length = zjx::load_le16(pos);
            pos += 2;
        }
        // A record whose data would reach past the block is not run at all.
        if (length > r.end - pos)
            break;
        r.next = pos + length;
        // The length has been read by now, so a skipped record is passed over with its data.
        if (r.skip > 0) {
            --r.skip;
            pos = r.next;
            continue;
        }
        // A target removed by an earlier action is dropped before the next one can use it.
        if (r.target != nullptr && r.target->node == nullptr)
            setTarget(r, nullptr);
        // The block's clip went away: the rest runs without it (nested With and Try blocks
        // too), and a function whose home clip it was keeps an empty body.
        if (r.runClip != nullptr && r.runClip->node == nullptr) {
            r.runClip = nullptr;
            r.recordLength = 0;
        }
        frame->target = r.target;
        const int32_t action = dispatch(r, code, Cursor{pos, pos + length});
        // Set again because a nested block in the same frame leaves the field null, and because
        // the action may have changed the target.
        frame->target = r.target;
        // The exception stays in the frame for doTry or the caller to pick up; this block only
        // ends.
        if (frame->exception != nullptr) {
            outcome = 1;
            break;
        }
        if (action != 0) {
            outcome = action;
            break;
        }
        // Not simply the following record: the handler may have moved it.
        pos = r.next;
    }
    --vm->runDepth;
    setTarget(r, nullptr);
    frame->target = nullptr;
    HNObject_unref(r.root);
    HNObject_unref(program);
    vm->setVersion(previous);
    return outcome;
}

// Runs a block from outside any script, with a fresh frame whose local "this" names the clip. A
// value the block returns is discarded, and the frame is finalized on each way out once it was
// initialized.
int32_t HNScript_runBlock(const HNActionRecord* record, HNProgram* program, HNPlayer* player)
{
    HNActionStackFrame frame;
    if (!HNActionStackFrame_initialize(&frame, &player->vm))
        return 0;
    if (program != nullptr && !HNVariablePool_assignObject(frame.locals, "this", program)) {
        HNActionStackFrame_finalize(&frame);
        return 0; // out of memory: the player is stopped
    }
    const int32_t r = HNActionRecord_doAction(record, program, &frame, nullptr, player);
    HNActionStackFrame_finalize(&frame);
    return r;
}

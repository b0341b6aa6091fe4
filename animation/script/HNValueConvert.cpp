// Conversions of script values to numbers, integers, floats, booleans and text, typeof, the
// conversion of objects to primitives, the == comparison and the sort comparison. Several
// of them follow the version row of the machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "HNScript.h"
#include "YLUtilities.h"

namespace {

// Ceiling for the recursion between stringOf and objectString. The C text of an object starts at
// depth 1, so at most eight toString calls follow one another; at depth 8 an answer that is still
// not text becomes "[type Object]".
constexpr int kMaxStringDepth = 8;

bool strictRow(const YLVirtualMachine2* vm) { return vm->row.strict != 0; }

YLFixed2 nanValue() { return YLFixed2_fromBits(kYLFixed2NaN); }

// Reads by version. From 6 on, "0x1F" is hexadecimal and gives 31, and "017" is octal and gives
// 15. From 5 on, text that does not parse gives NaN; below 5 no NaN is set here and out keeps what
// YLDouble_setString left in it.
void stringToNumber(const YLString* s, YLFixed2* out, YLVirtualMachine2* vm)
{
    const char* t = YLString_text(s);
    const uint32_t n = YLString_length(s);
    if (vm->version >= 6 && n >= 2 && t[0] == '0' && t[1] == 'x') {
        int32_t v = 0;
        if (HNString2Integer(t + 2, &v, 16, true))
            *out = YLFixed2_fromInt(v);
        else
            *out = nanValue();
        return;
    }
    if (vm->version >= 6 && n >= 1 && t[0] == '0') {
        int32_t v = 0;
        // A lone "0" has no digits left for the octal reader. It goes on to the decimal reading
        // below, as does text the octal reader turns down, instead of ending as NaN at once.
        if (n >= 2 && HNString2Integer(t + 1, &v, 8, true)) {
            *out = YLFixed2_fromInt(v);
            return;
        }
        if (!YLDouble_setString(out, t, true))
            *out = nanValue();
        return;
    }
    if (!YLDouble_setString(out, t, vm->version >= 5) && vm->version >= 5)
        *out = nanValue();
}

// Special numbers, NaN among them, have no usable integer part, so they count as 0 before the
// field is read. For other numbers the fraction is dropped.
int32_t numberToInteger(const YLFixed2& n)
{
    if (YLFixed2_isSpecial(n))
        return 0;
    return n.integer;
}

} // namespace

bool HNValue_isNumber(HNValue v) { return HNValue_isInteger(v) || HNValue_isBoxed(v); }

// Inline integers and the constants are settled first, because the tag switch reads pointers.
// Undefined, null and native functions give NaN in a strict row and 0 otherwise. An object is
// reduced to a primitive and converted in one further call.
void HNValue_getNumber(HNValue value, YLFixed2* out, YLVirtualMachine2* vm)
{
    if (HNValue_isInteger(value)) {
        *out = YLFixed2_fromInt(HNValue_inlineInteger(value));
        return;
    }
    switch (value) {
    case kHNValueTrue:
        *out = YLFixed2_fromInt(1);
        return;
    case kHNValueFalse:
        *out = YLFixed2_fromInt(0);
        return;
    case kHNValueUndefined:
    case kHNValueNull:
        *out = strictRow(vm) ? nanValue() : YLFixed2_fromInt(0);
        return;
    default:
        break;
    }
    switch (HNValue_tag(value)) {
    case kHNValueTagNumber:
        std::memcpy(out, HNValue_pointer(value), 8);
        return;
    case kHNValueTagString:
        stringToNumber(HNValue_string(value), out, vm);
        return;
    case kHNValueTagNative:
        *out = strictRow(vm) ? nanValue() : YLFixed2_fromInt(0);
        return;
    default: {
        // toPrimitive frees and replaces the value it is given, so it works on a copy held here;
        // the caller's value stays as it was. The copy is freed after the number has been taken
        // from it.
        HNValue copy = kHNValueUndefined;
        HNValue_copy(&copy, value, vm);
        HNValue_toPrimitive(&copy, 1, vm);
        if (HNValue_isObject(copy))
            *out = nanValue(); // valueOf gave an object again
        else
            HNValue_getNumber(copy, out, vm);
        HNValue_free(&copy);
        return;
    }
    }
}

// Strings are read as integers directly, without passing through YLFixed2 as in HNValue_toInt32.
// Undefined, null, natives and special numbers give 0, whatever the version row says.
int32_t HNValue_getInteger(HNValue value, YLVirtualMachine2* vm)
{
    if (HNValue_isInteger(value))
        return HNValue_inlineInteger(value);
    if (!HNValue_isPointer(value))
        return value == kHNValueTrue ? 1 : 0;
    switch (HNValue_tag(value)) {
    case kHNValueTagNumber: {
        YLFixed2 n;
        std::memcpy(&n, HNValue_pointer(value), 8);
        return numberToInteger(n);
    }
    case kHNValueTagString: {
        const char* t = YLString_text(HNValue_string(value));
        const uint32_t n = YLString_length(HNValue_string(value));
        int32_t v = 0;
        if (vm->version >= 6 && n >= 2 && t[0] == '0' && t[1] == 'x')
            return HNString2Integer(t + 2, &v, 16, true) ? v : 0;
        // Octal first, then atoi when the octal reader refuses or nothing follows the zero. The
        // conditional binds last, so the && as a whole chooses between v and atoi.
        if (vm->version >= 6 && n >= 1 && t[0] == '0')
            return n >= 2 && HNString2Integer(t + 1, &v, 8, true) ? v : std::atoi(t);
        // atoi stops at the first character that does not fit, so up to version 4 "12abc" gives
        // 12. Later versions give 0 when HNString2Integer refuses the text.
        if (vm->version <= 4)
            return std::atoi(t);
        return HNString2Integer(t, &v, 10, true) ? v : 0;
    }
    case kHNValueTagNative:
        return 0;
    default: {
        HNValue copy = kHNValueUndefined;
        HNValue_copy(&copy, value, vm);
        HNValue_toPrimitive(&copy, 1, vm);
        // An object that is still an object after toPrimitive gives 0. That test also ends the
        // recursion: the inner call does not meet an object again.
        const int32_t r = HNValue_isObject(copy) ? 0 : HNValue_getInteger(copy, vm);
        HNValue_free(&copy);
        return r;
    }
    }
}

// Goes through HNValue_getNumber, so text follows the rules for numbers, and the integer part is
// taken at the end. A strict row turns undefined into NaN, which comes out as 0 here too.
int32_t HNValue_toInt32(HNValue value, YLVirtualMachine2* vm)
{
    if (HNValue_isInteger(value))
        return HNValue_inlineInteger(value);
    // Starts at zero because below version 5 text that fails to parse gets no value assigned by
    // stringToNumber.
    YLFixed2 n = YLFixed2_fromInt(0);
    HNValue_getNumber(value, &n, vm);
    return numberToInteger(n);
}

float HNValue_getFloat(HNValue value, YLVirtualMachine2* vm)
{
    if (HNValue_isInteger(value))
        return static_cast<float>(HNValue_inlineInteger(value));
    if (!HNValue_isPointer(value))
        return value == kHNValueTrue ? 1.0f : 0.0f;
    switch (HNValue_tag(value)) {
    case kHNValueTagNumber: {
        YLFixed2 n;
        std::memcpy(&n, HNValue_pointer(value), 8);
        return YLFixed2_isSpecial(n) ? 0.0f : YLFixed2_valueFloat(&n);
    }
    case kHNValueTagString:
        // Read as a double, then rounded to a float.
        return static_cast<float>(std::strtod(YLString_text(HNValue_string(value)), nullptr));
    case kHNValueTagNative:
        return 0.0f;
    default: {
        HNValue copy = kHNValueUndefined;
        HNValue_copy(&copy, value, vm);
        HNValue_toPrimitive(&copy, 1, vm);
        const float r = HNValue_isObject(copy) ? 0.0f : HNValue_getFloat(copy, vm);
        HNValue_free(&copy);
        return r;
    }
    }
}

namespace {

// Either part can make a number true: 0.5 has integer part 0 but a fraction, so it gives 1. An
// integer part of INT32_MIN does not decide by itself; the fraction does.
uint8_t numberTruth(const YLFixed2& n)
{
    if (n.integer != 0 && n.integer != INT32_MIN)
        return 1;
    return n.fraction != 0 ? 1 : 0;
}

} // namespace

// Objects and natives are true without a call to valueOf, so testing them runs no script.
uint8_t HNValue_getBoolean(HNValue value, YLVirtualMachine2* vm)
{
    if (HNValue_isInteger(value))
        return HNValue_inlineInteger(value) != 0;
    if (!HNValue_isPointer(value))
        return value == kHNValueTrue;
    switch (HNValue_tag(value)) {
    case kHNValueTagNumber: {
        YLFixed2 n;
        std::memcpy(&n, HNValue_pointer(value), 8);
        return numberTruth(n);
    }
    case kHNValueTagString: {
        // From version 7 on, a string is true when it is not empty, so "0" is true. Before that
        // its number decides, and "0" is false.
        if (vm->version >= 7)
            return YLString_length(HNValue_string(value)) != 0;
        YLFixed2 n = YLFixed2_fromInt(0);
        HNValue_getNumber(value, &n, vm);
        return numberTruth(n);
    }
    default:
        return 1;
    }
}

namespace {

YLString* stringOf(HNValue value, YLVirtualMachine2* vm, int depth);

// A living program answers with its property 200 when that is a string; other objects are asked
// through toString. With cText false, an answer that is not a string becomes "[type Object]"; with
// cText true it is converted in turn. The caller owns the returned reference.
YLString* objectString(HNObject* o, YLVirtualMachine2* vm, bool cText, int depth)
{
    if (HNObject_isProgram(o) && hn_program_alive(o)) {
        HNValue path = kHNValueUndefined;
        hn_program_get_property(static_cast<HNProgram*>(o), 200, &path);
        YLString* s = HNValue_isString(path) ? HNValue_string(path) : nullptr;
        // The reference is taken before path is freed, since path may hold the last one and s
        // would then point at released text.
        if (s != nullptr)
            YLString_ref(s);
        HNValue_free(&path);
        if (s != nullptr)
            return s;
    }
    HNValue r = kHNValueUndefined;
    HNObject_getStringValue(o, &r);
    YLString* s = nullptr;
    if (HNValue_isString(r)) {
        s = HNValue_string(r);
        YLString_ref(s);
    } else if (cText && depth < kMaxStringDepth) {
        // C text takes whatever toString gave as text in turn, objects too, up to a depth
        // that ends a toString answering its own object.
        s = stringOf(r, vm, depth + 1);
    } else {
        s = YLString_new("[type Object]", vm->heap);
    }
    HNValue_free(&r);
    return s;
}

// Gives a reference the caller must drop with YLString_unref, or null. A string value is shared
// with one more reference, not copied; the other kinds get a new string. Undefined, true and false
// take their wording from the version row.
YLString* stringOf(HNValue value, YLVirtualMachine2* vm, int depth)
{
    char buffer[48];
    if (HNValue_isInteger(value)) {
        std::snprintf(buffer, sizeof buffer, "%d", HNValue_inlineInteger(value));
        return YLString_new(buffer, vm->heap);
    }
    switch (value) {
    case kHNValueUndefined:
        return YLString_new(vm->row.undefinedText, vm->heap);
    case kHNValueNull:
        return YLString_new("null", vm->heap);
    case kHNValueTrue:
        return YLString_new(vm->row.trueText, vm->heap);
    case kHNValueFalse:
        return YLString_new(vm->row.falseText, vm->heap);
    default:
        break;
    }
    if (!HNValue_isPointer(value))
        return nullptr;
    switch (HNValue_tag(value)) {
    case kHNValueTagNumber: {
        YLFixed2 n;
        std::memcpy(&n, HNValue_pointer(value), 8);
        YLDouble_toString(&n, buffer);
        return YLString_new(buffer, vm->heap);
    }
    case kHNValueTagString:
        YLString_ref(HNValue_string(value));
        return HNValue_string(value);
    case kHNValueTagNative:
        return YLString_new("[type Function]", vm->heap);
    default:
        return objectString(HNValue_object(value), vm, depth > 0, depth);
    }
}

} // namespace

YLString* HNValue_getString(HNValue value, YLVirtualMachine2* vm) { return stringOf(value, vm, 0); }

// An object starts at depth 1, which switches objectString to C text: a toString answering 5 gives
// "5" here and "[type Object]" from HNValue_getString. The result is a separate copy that the
// caller releases with YLMemoryManager::free.
char* HNValue_getCString(HNValue value, YLVirtualMachine2* vm)
{
    YLString* s = stringOf(value, vm, HNValue_isObject(value) ? 1 : 0);
    if (s == nullptr)
        return nullptr;
    char* copy = yl_strdup(YLString_text(s), vm->heap);
    YLString_unref(s);
    return copy;
}

// Replaces the value in place. The name is a literal picked while the object is still held,
// because the old value is freed before the new text is stored. An object with a nativeFunction is
// "function" before its kind of program is looked at.
void HNValue_typeof(HNValue* value, YLVirtualMachine2* vm)
{
    const HNValue v = *value;
    const char* name = "object";
    if (HNValue_isNumber(v))
        name = "number";
    else if (v == kHNValueUndefined)
        name = "undefined";
    else if (v == kHNValueNull)
        name = "null";
    else if (v == kHNValueTrue || v == kHNValueFalse)
        name = "boolean";
    else if (HNValue_isString(v))
        name = "string";
    else if (HNValue_isNative(v))
        name = "function";
    else if (HNValue_isObject(v)) {
        HNObject* o = HNValue_object(v);
        if (o->nativeFunction != nullptr)
            name = "function";
        else if (HNObject_isProgram(o)
            && static_cast<HNProgram*>(o)->programKind == kHNProgramSprite)
            name = "movieclip";
    }
    HNValue_free(value);
    HNValue_setCString(value, name, vm->heap);
}

// Hint 1 calls valueOf, 2 calls toString, and 0 chooses. When the frame cannot be set up or the
// method answers with an object, the value remains an object, so callers test HNValue_isObject
// afterwards. The value must be one the caller owns, because it may be freed here.
void HNValue_toPrimitive(HNValue* value, int32_t hint, YLVirtualMachine2* vm)
{
    if (!HNValue_isObject(*value))
        return;
    HNObject* o = HNValue_object(*value);
    // Without a hint a Date turns into its text, every other object into its value.
    if (hint == 0)
        hint = HNObjectDate_is(o) ? 2 : 1;
    HNActionStackFrame frame;
    if (!HNActionStackFrame_initialize(&frame, vm))
        return;
    if (HNObject_callMethod(o, hint == 2 ? "toString" : "valueOf", 0, &frame)) {
        HNValue r = HNActionStackFrame_popValue(&frame);
        if (HNValue_isObject(r))
            HNValue_free(&r);
        else {
            // The old object goes only now, after its method has run. The popped result then moves
            // into its place without a second reference.
            HNValue_free(value);
            *value = r;
        }
    } else {
        HNValue_free(value);
    }
    HNActionStackFrame_finalize(&frame);
}

// Hands on whatever toString answered, which need not be a string; objectString sorts that out.
// Out stays undefined when the frame or the call fails. The caller frees the value.
void HNObject_getStringValue(HNObject* object, HNValue* out)
{
    *out = kHNValueUndefined;
    HNActionStackFrame frame;
    if (!HNActionStackFrame_initialize(&frame, object->machine))
        return;
    if (HNObject_callMethod(object, "toString", 0, &frame))
        *out = HNActionStackFrame_popValue(&frame);
    HNActionStackFrame_finalize(&frame);
}

namespace {

enum TypeCode { kUndef, kInt, kNull, kBool, kObject, kNumber, kString, kNative };

TypeCode typeCode(HNValue v)
{
    if (HNValue_isInteger(v))
        return kInt;
    if (v == kHNValueUndefined)
        return kUndef;
    if (v == kHNValueNull)
        return kNull;
    if (v == kHNValueTrue || v == kHNValueFalse)
        return kBool;
    switch (HNValue_tag(v)) {
    case kHNValueTagNumber:
        return kNumber;
    case kHNValueTagString:
        return kString;
    case kHNValueTagNative:
        return kNative;
    default:
        return kObject;
    }
}

} // namespace

// Equal types are compared directly; unequal ones are converted step by step. For true == "1", the
// first round turns true into 1 and the second compares 1 with the number of "1", giving 1. Both
// values stay the caller's and are not freed here.
uint8_t HNValue_isEqual(HNValue a, HNValue b, YLVirtualMachine2* vm)
{
    for (int round = 0; round < 8; ++round) {
        const TypeCode ta = typeCode(a), tb = typeCode(b);
        if (ta == tb) {
            switch (ta) {
            case kUndef:
            case kNull:
                return 1;
            case kInt:
            case kBool:
            case kObject:
                return a == b;
            case kNumber: {
                const int64_t x = YLFixed2_bits(*static_cast<YLFixed2*>(HNValue_pointer(a)));
                const int64_t y = YLFixed2_bits(*static_cast<YLFixed2*>(HNValue_pointer(b)));
                // Equal bits mean equal numbers except for NaN, which differs even from itself.
                return x == y && x != kYLFixed2NaN;
            }
            case kString: {
                const YLString* x = HNValue_string(a);
                const YLString* y = HNValue_string(b);
                return YLString_length(x) == YLString_length(y)
                    && std::memcmp(YLString_text(x), YLString_text(y), YLString_length(x)) == 0;
            }
            case kNative:
                return HNValue_native(a) == HNValue_native(b);
            }
        }
        // Answered without reading the box. That fits only while whole numbers that can be inline
        // are kept inline: a boxed 3 would not equal an inline 3.
        if ((ta == kInt && tb == kNumber) || (ta == kNumber && tb == kInt))
            return 0;
        if ((ta == kUndef && tb == kNull) || (ta == kNull && tb == kUndef))
            return 1;
        if (((ta == kInt || ta == kNumber) && tb == kString)
            || (ta == kString && (tb == kInt || tb == kNumber))) {
            YLFixed2 x = YLFixed2_fromInt(0), y = YLFixed2_fromInt(0);
            HNValue_getNumber(a, &x, vm);
            HNValue_getNumber(b, &y, vm);
            // Two NaNs could have the same bits, so one side is tested as well: unreadable text
            // equals no number.
            return YLFixed2_bits(x) == YLFixed2_bits(y) && !YLFixed2_isNaN(x);
        }
        // A boolean becomes 1 or 0 and the types are looked at again. null == false thus turns
        // into null against 0, which no later rule matches, and gives 0.
        if (ta == kBool) {
            a = HNValue_makeInteger(a == kHNValueTrue ? 1 : 0);
            continue;
        }
        if (tb == kBool) {
            b = HNValue_makeInteger(b == kHNValueTrue ? 1 : 0);
            continue;
        }
        // Two objects were settled by identity above, so exactly one side is an object here. Hint
        // 0 lets a Date compare as text and other objects by valueOf.
        if (tb == kObject || ta == kObject) {
            const bool right = tb == kObject;
            HNValue copy = kHNValueUndefined;
            HNValue_copy(&copy, right ? b : a, vm);
            HNValue_toPrimitive(&copy, 0, vm);
            if (HNValue_isObject(copy)) {
                HNValue_free(&copy);
                return 0;
            }
            // A nested call rather than another round, because the copy must live through the
            // comparison and be freed after it. The sides keep their order.
            const uint8_t r = right ? HNValue_isEqual(a, copy, vm) : HNValue_isEqual(copy, b, vm);
            HNValue_free(&copy);
            return r;
        }
        return 0;
    }
    return 0;
}

// Negative puts a first, positive b, and 0 leaves them equal. Option bit 1 ignores case, 2
// reverses the order and 16 compares numbers by value. A compare function takes precedence over
// bits 1 and 16.
int32_t HNValue_compare(HNValue a, HNValue b, HNObject* compare, const char* field,
    uint32_t options, YLVirtualMachine2* vm)
{
    int32_t r = 0;
    if (field != nullptr) {
        if (!HNValue_isObject(a) || !HNValue_isObject(b))
            return 0;
        HNValue x = kHNValueUndefined, y = kHNValueUndefined;
        HNObject_getMember(HNValue_object(a), field, &x);
        HNObject_getMember(HNValue_object(b), field, &y);
        // The inner call gets no field, so it compares the two members themselves. It has already
        // applied bit 2, and r is returned as it is; negating again would undo the reversal.
        r = HNValue_compare(x, y, compare, nullptr, options, vm);
        HNValue_free(&x);
        HNValue_free(&y);
        return r;
    }
    if (compare != nullptr) {
        HNActionStackFrame frame;
        if (!HNActionStackFrame_initialize(&frame, vm))
            return 0;
        // b is pushed first so that a lies on top of the frame.
        HNActionStackFrame_pushValue(&frame, b);
        HNActionStackFrame_pushValue(&frame, a);
        HNValue result = kHNValueUndefined;
        const int32_t left = HNObjectFunction_execute(compare, nullptr, 2, &result, &frame, 0);
        // Values the call reports as left over are popped before the frame is finalized.
        for (int32_t i = 0; i < left; ++i)
            HNActionStackFrame_popOnly(&frame);
        r = HNValue_getInteger(result, vm);
        HNValue_free(&result);
        HNActionStackFrame_finalize(&frame);
    } else {
        bool decided = false;
        if ((options & 16) && HNValue_isNumber(a) && HNValue_isNumber(b)) {
            // Only the integer parts are compared. 10 against 9 gives 1, though as text "10" sorts
            // before "9". 2.5 against 2.25 ties at 2 and is then decided by the text below.
            const int32_t x = HNValue_getInteger(a, vm), y = HNValue_getInteger(b, vm);
            if (x != y) {
                r = x < y ? -1 : 1;
                decided = true;
            }
        }
        if (!decided) {
            YLString* x = HNValue_getString(a, vm);
            YLString* y = HNValue_getString(b, vm);
            const char* tx = x != nullptr ? YLString_text(x) : "";
            const char* ty = y != nullptr ? YLString_text(y) : "";
            r = (options & 1) ? strcasecmp(tx, ty) : std::strcmp(tx, ty);
            if (x != nullptr)
                YLString_unref(x);
            if (y != nullptr)
                YLString_unref(y);
        }
    }
    return (options & 2) ? -r : r;
}

// The drawing methods of movie clips: each converts its arguments (pixels to twips, percent
// alphas, style names) and appends one command to the drawing commands of the clip's node.
#include <cstring>

#include "HNBitmapData.h"
#include "HNDrawCmdSet.h"
#include "HNScript.h"
#include "YLDisplay.h"

namespace {

// Kept for comparing a peeked argument with undefined and as a value that holds no object before a
// member read fills it.
constexpr HNValue kUndefined = kHNValueUndefined;

// Gives the command set a drawing method appends to, or null when the object cannot draw. Callers
// treat null as "leave the arguments on the stack", so it has to be asked for before the first
// pop.
HNDrawCmdSet* commandsOf(HNObject* self)
{
    // The liveness test comes before the cast, because the fields read after it belong to a live
    // program.
    if (!hn_program_alive(self))
        return nullptr;
    auto* p = static_cast<HNProgram*>(self);
    if (p->programKind != kHNProgramSprite || p->node == nullptr
        || !(p->node->transformFlags & kHNNodeContainer))
        return nullptr;
    return p->node->getDrawCmdSet();
}

// A 32.32 number times `scale`, rounded with halves upward, kept to 32 bits; NaN gives 0.
int32_t scaledRound(const YLFixed2& n, int32_t scale)
{
    const int64_t bits = YLFixed2_bits(n);
    if (bits == kYLFixed2NaN)
        return 0;
    // The product needs 128 bits: a 32.32 number already fills 64, so multiplying by 20 could
    // overflow them.
    const __int128 p = static_cast<__int128>(bits) * scale;
    // The shift rounds toward minus infinity, so the fraction counts upward from that integer for
    // negative numbers too. At scale 20, 0.125 gives 2.5 and becomes 3, while -0.125 gives -2.5,
    // that is -3 plus a half, and becomes -2.
    const auto integer
        = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p >> 32)));
    const auto fraction = static_cast<uint32_t>(static_cast<uint64_t>(p));
    // Added as unsigned, so a carry out of the largest integer wraps instead of being a signed
    // overflow.
    return static_cast<int32_t>(
        static_cast<uint32_t>(integer) + (fraction >= 0x80000000u ? 1u : 0u));
}

// A number of pixels in twips, the integer part kept to 32 bits; NaN gives 0.
int32_t wholeTwips(const YLFixed2& n)
{
    const int64_t bits = YLFixed2_bits(n);
    if (bits == kYLFixed2NaN)
        return 0;
    // Unlike scaledRound this drops the fraction toward minus infinity: 0.125 pixels is 2 twips
    // and -0.125 is -3.
    const __int128 p = static_cast<__int128>(bits) * 20;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p >> 32)));
}

// Pops one coordinate in pixels and rounds it to the nearest twip; 10.5 pixels become 210.
int32_t popTwips(HNActionStackFrame* f)
{
    YLFixed2 n;
    HNActionStackFrame_popNumber(f, &n);
    return scaledRound(n, 20);
}

// Pops one argument and converts it with the frame's machine. The popped value belongs to this
// function, so it is freed after the conversion has read it.
int32_t popInteger(HNActionStackFrame* f)
{
    HNValue v = HNActionStackFrame_popValue(f);
    const int32_t n = HNValue_getInteger(v, f->machine);
    HNValue_free(&v);
    return n;
}

// The next argument compared with the names of `names` (exact text): its position plus
// `first`, or `otherwise`.
uint8_t popChoice(HNActionStackFrame* f, std::initializer_list<const char*> names, uint8_t first,
    uint8_t otherwise)
{
    char* text = HNActionStackFrame_popCString(f);
    uint8_t result = otherwise;
    if (text != nullptr) {
        // The code follows the place in the list. With the names none, vertical, horizontal and a
        // first code of 2, "vertical" gives 3. Reordering a list therefore changes the codes
        // stored in the commands.
        uint8_t i = first;
        for (const char* name : names) {
            if (std::strcmp(text, name) == 0) {
                result = i;
                break;
            }
            ++i;
        }
        YLMemoryManager::free(text);
    }
    return result;
}

// Like the other script methods here, it returns how many arguments are still on the stack. It
// pops none, so the count goes back unchanged.
int32_t dcClear(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    // Tested here as well as in commandsOf, because the node's supplement is looked at before
    // commandsOf is called.
    if (!hn_program_alive(self))
        return count;
    auto* p = static_cast<HNProgram*>(self);
    // A clip that never drew has nothing to clear.
    if (p->node != nullptr && p->node->supplement != nullptr)
        if (HNDrawCmdSet* set = commandsOf(self))
            HNDrawCmdSet_clear(set);
    return count;
}

// Takes no arguments; on an object that cannot draw it does nothing.
int32_t dcEndFill(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (HNDrawCmdSet* set = commandsOf(self))
        HNDrawCmdSet_addEndFill(set);
    return count;
}

// moveTo(x, y) and lineTo(x, y): both coordinates or nothing.
int32_t point(HNObject* self, int32_t count, HNActionStackFrame* f,
    void (*add)(HNDrawCmdSet*, int32_t, int32_t))
{
    // With fewer than two arguments the command set is not even asked for, and the stack stays as
    // it was.
    HNDrawCmdSet* set = count >= 2 ? commandsOf(self) : nullptr;
    if (set == nullptr)
        return count;
    // The first argument is on top of the stack, so x is popped before y. Separate statements fix
    // that order; two pops inside the call's argument list could run in either order.
    const int32_t x = popTwips(f);
    const int32_t y = popTwips(f);
    add(set, x, y);
    return count - 2;
}

int32_t dcMoveTo(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return point(self, count, f, HNDrawCmdSet_addMoveTo);
}

int32_t dcLineTo(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return point(self, count, f, HNDrawCmdSet_addLineTo);
}

// curveTo(cx, cy, x, y): the control point comes first, then the end point. With fewer than four
// arguments nothing is popped and no command is added.
int32_t dcCurveTo(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNDrawCmdSet* set = count >= 4 ? commandsOf(self) : nullptr;
    if (set == nullptr)
        return count;
    const int32_t cx = popTwips(f);
    const int32_t cy = popTwips(f);
    const int32_t x = popTwips(f);
    const int32_t y = popTwips(f);
    HNDrawCmdSet_addCurveTo(set, cx, cy, x, y);
    return count - 4;
}

// beginFill([rgb [, alpha]]): an undefined colour (left on the stack) turns the fill off.
int32_t dcBeginFill(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNDrawCmdSet* set = commandsOf(self);
    if (set == nullptr)
        return count;
    // The count is tested before the peek, so an empty argument list is not looked into. The peek
    // leaves the value in place, which is why the full count is returned below.
    if (count < 1 || HNActionStackFrame_peek(f, 1) == kUndefined) {
        HNDrawCmdSet_addBeginFill(set, 0, 100, 0);
        return count;
    }
    const auto rgb = static_cast<uint32_t>(popInteger(f));
    // A missing alpha means 100 percent. The colour has to be popped first, since it lies above
    // the alpha, and the alpha is passed on without a range check.
    const int32_t alpha = count >= 2 ? popInteger(f) : 100;
    HNDrawCmdSet_addBeginFill(set, 1, alpha, rgb);
    return count >= 2 ? count - 2 : count - 1;
}

// lineStyle([thickness [, rgb [, alpha [, pixelHinting [, noScale [, capsStyle
// [, jointStyle [, miterLimit]]]]]]]]).
int32_t dcLineStyle(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    // The arguments are taken strictly from the top, so an option can be given only when those
    // before it are given too.
    HNDrawCmdSet* set = commandsOf(self);
    if (set == nullptr)
        return count;
    // Counts the arguments not yet popped. Each block below pops one and lowers it, so pops and
    // count must stay paired; what is left over is the return value.
    int32_t left = count;
    uint8_t hasLine = 0;
    int32_t thickness = 0;
    if (left >= 1 && HNActionStackFrame_peek(f, 1) != kUndefined) {
        thickness = popInteger(f);
        hasLine = 1;
        --left;
    }
    // An undefined thickness stays and is read as the colour.
    uint32_t rgb = 0;
    // The values used for arguments that were not given. For scale, caps and joints, 1 is also the
    // code popChoice returns for a text it does not know, so leaving one out equals passing an
    // unknown name.
    int32_t alpha = 100, miter = 0;
    uint8_t hinting = 0, scale = 1, caps = 1, joints = 1;
    if (left > 0) {
        rgb = static_cast<uint32_t>(popInteger(f));
        --left;
    }
    if (left > 0) {
        alpha = popInteger(f);
        --left;
    }
    if (left > 0) {
        hinting = HNActionStackFrame_popBoolean(f) ? 1 : 0;
        --left;
    }
    if (left > 0) {
        scale = popChoice(f, {"none", "vertical", "horizontal"}, 2, 1);
        --left;
    }
    if (left > 0) {
        caps = popChoice(f, {"square", "none"}, 2, 1);
        --left;
    }
    if (left > 0) {
        joints = popChoice(f, {"miter", "bevel"}, 2, 1);
        --left;
    }
    if (left > 0) {
        miter = popInteger(f);
        --left;
    }
    // Widened before the multiplication, because a thickness such as 200000000 would overflow 32
    // bits when turned into twips. Zero and negative thicknesses give width 0 but keep the line
    // on. The upper limit is applied before narrowing back.
    const int64_t width = thickness > 0 ? int64_t{thickness} * 20 : 0;
    HNDrawCmdSet_addLineStyle(set, hasLine,
        width > kHNDrawCmdMaxWidth ? kHNDrawCmdMaxWidth : static_cast<int32_t>(width), alpha, rgb,
        hinting, scale, caps, joints, miter);
    return left;
}

const HNObjectArray* arrayOf(HNObject* o)
{
    // The table of operations serves as the type tag, so the cast happens only for real arrays;
    // null and other objects give null.
    return o != nullptr && o->ops == &HNObjectArray_ops ? static_cast<const HNObjectArray*>(o)
                                                        : nullptr;
}

// type, colors, alphas, ratios, matrix [, spreadMethod [, interpolationMethod
// [, focalPointRatio]]], for fills and line styles alike.
int32_t gradient(HNObject* self, int32_t count, HNActionStackFrame* f, bool line)
{
    // Shared by the fill and the line method, which differ only in the function that appends the
    // command.
    HNDrawCmdSet* set = commandsOf(self);
    if (set == nullptr)
        return count;
    auto add = [&](uint8_t enabled, uint8_t linear, int32_t n, const uint32_t* colours,
                   int32_t* alphas, const int32_t* ratios, const YLMatrix* m, uint8_t spread,
                   uint8_t interpolation, int16_t focal, uint8_t focalFlag) {
        (line ? HNDrawCmdSet_addLineGradientStyle : HNDrawCmdSet_addBeginGradientFill)(set, enabled,
            linear, n, colours, alphas, ratios, m, spread, interpolation, focal, focalFlag);
    };
    // Without arguments a command with its enabled flag at 0 is appended, which ends the gradient
    // instead of starting one.
    if (count == 0) {
        add(0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
        return 0;
    }
    if (count < 5)
        return count;
    // The codes are 1 for linear and 2 for radial; 0xFF cannot clash with them and marks an
    // unknown name. In that case only the type has been popped and no command is added.
    const uint8_t linear = popChoice(f, {"linear", "radial"}, 1, 0xFF);
    int32_t left = count - 1;
    if (linear == 0xFF)
        return left;
    const bool isLinear = linear == 1;
    // Filled with nulls so that the release loop at the end can tell the references taken from
    // slots never reached.
    HNObject* taken[4] = {};
    int got = 0;
    // Pops colors, alphas, ratios and matrix in that order and stops at the first that is no
    // object. That one is counted as popped: with five arguments and a bad alphas, got is 1 and
    // left is 2, for ratios and matrix.
    for (; got < 4; ++got) {
        taken[got] = HNActionStackFrame_popObject(f);
        --left;
        if (taken[got] == nullptr)
            break;
    }
    uint8_t spread = 0, interpolation = 0, focalFlag = 0;
    int16_t focal = 0;
    if (got == 4) {
        if (left > 0) {
            // Any text other than "reflect" (1) or "repeat" (2) gives 0, the same as a missing
            // argument.
            spread = popChoice(f, {"reflect", "repeat"}, 1, 0);
            --left;
        }
        if (left > 0) {
            interpolation = popChoice(f, {"linearRGB"}, 1, 0);
            --left;
        }
        if (left > 0) {
            YLFixed2 n;
            HNActionStackFrame_popNumber(f, &n);
            // The focal point is stored as signed 8.8: 0.5 becomes 128 and -1 becomes -256. The
            // flag tells a given 0 apart from no focal point.
            focal = static_cast<int16_t>(scaledRound(n, 256));
            focalFlag = 1;
            --left;
        }
        const HNObjectArray* colours = arrayOf(taken[0]);
        const HNObjectArray* alphas = arrayOf(taken[1]);
        const HNObjectArray* ratios = arrayOf(taken[2]);
        YLMatrix m;
        HNValue scratch = kUndefined;
        // The three arrays must be real arrays of equal length before the matrix is read. If a
        // test fails, the arguments stay consumed and no command is added.
        if (colours != nullptr && alphas != nullptr && ratios != nullptr
            && colours->length == alphas->length && colours->length == ratios->length
            && HNScript_getMatrixFromObject(&m, taken[3], f->machine, &scratch)) {
            // Entries past the limit are dropped, which keeps the loop inside the fixed arrays
            // below.
            const int32_t n
                = colours->length < kHNDrawCmdMaxColours ? colours->length : kHNDrawCmdMaxColours;
            uint32_t c[kHNDrawCmdMaxColours];
            int32_t a[kHNDrawCmdMaxColours], r[kHNDrawCmdMaxColours];
            for (int32_t i = 0; i < n; ++i) {
                c[i] = static_cast<uint32_t>(HNValue_getInteger(colours->values[i], f->machine));
                a[i] = HNValue_getInteger(alphas->values[i], f->machine);
                r[i] = HNValue_getInteger(ratios->values[i], f->machine);
            }
            add(1, isLinear ? 1 : 0, n, c, a, r, &m, spread, interpolation, focal, focalFlag);
        }
        // The matrix reader leaves the last member it read in here, on failure as well, so it is
        // freed on both paths.
        HNValue_free(&scratch);
    }
    // Gives back the references popObject handed over, whether or not a command was added.
    for (HNObject* o : taken)
        if (o != nullptr)
            HNObject_unref(o);
    return left < 0 ? 0 : left;
}

int32_t dcBeginGradientFill(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return gradient(self, count, f, false);
}

int32_t dcLineGradientStyle(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return gradient(self, count, f, true);
}

// A number as 16.16, saturating.
int32_t fixed16(HNValue v, YLVirtualMachine2* vm)
{
    YLFixed2 n;
    HNValue_getNumber(v, &n, vm);
    const int64_t bits = YLFixed2_bits(n);
    if (bits == kYLFixed2NaN)
        return 0;
    // From 32 fraction bits to 16, rounding down: 1.5 becomes 98304. The clamp below catches
    // integer parts that do not fit the 16 bits left for them.
    const int64_t x = bits >> 16;
    return x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : static_cast<int32_t>(x);
}

// A Matrix's own words, or the six members of another object: a, b, c, d as 16.16 and tx,
// ty in twips.
bool plainMatrix(HNObject* o, YLMatrix* out, YLVirtualMachine2* vm)
{
    if (HNObjectMatrix_is(o)) {
        *out = *HNObjectMatrix_getMatrix(o);
        return true;
    }
    // Without a real Matrix all six members must exist. The first missing one ends the attempt
    // with false and leaves the output untouched.
    HNValue v = kUndefined;
    int32_t words[6];
    const char* names[6] = {"a", "b", "c", "d", "tx", "ty"};
    for (int i = 0; i < 6; ++i) {
        if (!HNObject_getMember(o, names[i], &v)) {
            HNValue_free(&v);
            return false;
        }
        // The order of the names decides the conversion: the first four are factors, the last two
        // are distances, whose twips lose their fraction.
        if (i < 4) {
            words[i] = fixed16(v, vm);
        } else {
            YLFixed2 n;
            HNValue_getNumber(v, &n, vm);
            words[i] = wholeTwips(n);
        }
        HNValue_free(&v);
    }
    *out = YLMatrix{words[0], words[1], words[2], words[3], words[4], words[5]};
    return true;
}

// beginBitmapFill(bitmap [, matrix [, repeat [, smoothing]]]).
int32_t dcBeginBitmapFill(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNDrawCmdSet* set = count >= 1 ? commandsOf(self) : nullptr;
    if (set == nullptr)
        return count;
    HNObject* bitmap = HNActionStackFrame_popObject(f);
    // An argument that was not given is not popped and takes its default: no matrix, repeat on,
    // smoothing off.
    HNObject* matrix = count >= 2 ? HNActionStackFrame_popObject(f) : nullptr;
    const uint8_t repeat = count >= 3 ? HNActionStackFrame_popBoolean(f) : 1;
    const uint8_t smoothing = count >= 4 ? HNActionStackFrame_popBoolean(f) : 0;
    if (bitmap != nullptr && HNObjectBitmapData_is(bitmap)) {
        YLMatrix m;
        // The local matrix is filled only when plainMatrix succeeds; otherwise a null pointer goes
        // into the command, so unset words are not read.
        const bool withMatrix = matrix != nullptr && plainMatrix(matrix, &m, f->machine);
        HNDrawCmdSet_addBeginBitmapFill(set, HNObjectBitmapData_getBuffer(bitmap),
            withMatrix ? &m : nullptr, repeat, smoothing);
    }
    for (HNObject* o : {bitmap, matrix})
        if (o != nullptr)
            HNObject_unref(o);
    // One to four arguments are used up completely; of six, two remain.
    return count > 4 ? count - 4 : 0;
}

int32_t dcSetMinimalRefresh(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNDrawCmdSet* set = count >= 1 ? commandsOf(self) : nullptr;
    if (set == nullptr)
        return count;
    HNDrawCmdSet_setMinimalRefresh(set, HNActionStackFrame_popBoolean(f) ? 1 : 0);
    return count - 1;
}

} // namespace

// Returns 1 with the matrix filled, or 0 with it all zero. Three forms are accepted: a box
// description, a Matrix object, or members a, b, d, e, g and h. The caller owns scratch and must
// free it afterwards.
int32_t HNScript_getMatrixFromObject(
    YLMatrix* out, HNObject* o, YLVirtualMachine2* vm, HNValue* scratch)
{
    *out = YLMatrix{0, 0, 0, 0, 0, 0};
    if (o == nullptr)
        return 0;
    // Rounding of a 32.32 value: the integer word plus one from half a unit up.
    auto round = [](const YLFixed2& n, int64_t scale) {
        return scaledRound(n, static_cast<int32_t>(scale));
    };
    // Reads one member as a number through scratch, overwriting the value of the previous read. A
    // missing member gives false, which makes the whole conversion fail.
    auto number = [&](const char* name, YLFixed2* n) {
        if (!HNObject_getMember(o, name, scratch))
            return false;
        HNValue_getNumber(*scratch, n, vm);
        return true;
    };
    // Looked for first, so an object with this member is read as a box or refused; the other two
    // forms are not tried.
    if (HNObject_getMember(o, "matrixType", scratch)) {
        char* text = HNValue_getCString(*scratch, vm);
        const bool box = text != nullptr && std::strcmp(text, "box") == 0;
        if (text != nullptr)
            YLMemoryManager::free(text);
        if (!box)
            return 0;
        YLFixed2 x, y, w, h, r;
        if (!number("x", &x) || !number("y", &y) || !number("w", &w) || !number("h", &h)
            || !number("r", &r))
            return 0;
        // The translation is the centre of the box. With x 10, y 20, w 100, h 50 and r 0 the
        // centre is (60, 45), the translation 1200 and 900 twips, and the words a to d are 4000,
        // 0, 0 and 2000.
        YLFixed2 cx = w, cy = h;
        YLFixed2_divi(&cx, 2);
        YLFixed2_add(&cx, &x);
        YLFixed2_divi(&cy, 2);
        YLFixed2_add(&cy, &y);
        YLFixed2 sine, cosine;
        YLFixed2_sin(&r, &sine);
        YLFixed2_cos(&r, &cosine);
        YLFixed2 wide = w, high = h;
        YLFixed2_muli(&wide, 40);
        YLFixed2_muli(&high, 40);
        // The rotation is built from the width for a and b and from the height for c and d; c
        // alone is negated.
        YLFixed2 a = wide, b = wide, c = high, d = high;
        YLFixed2_mul(&a, &cosine);
        YLFixed2_mul(&b, &sine);
        YLFixed2_mul(&c, &sine);
        YLFixed2_negate(&c);
        YLFixed2_mul(&d, &cosine);
        *out = YLMatrix{
            round(a, 1), round(b, 1), round(c, 1), round(d, 1), round(cx, 20), round(cy, 20)};
        return 1;
    }
    // The words of a Matrix are taken over as they are, without the factor of 40 the other two
    // forms apply.
    if (HNObjectMatrix_is(o)) {
        *out = *HNObjectMatrix_getMatrix(o);
        return 1;
    }
    // The letters are those of a three by three layout, so d and e fill the second pair of words
    // and g and h the translation. An a of 100 becomes 4000, as a box 100 wide would.
    YLFixed2 a, b, d, e, g, h;
    if (!number("a", &a) || !number("b", &b) || !number("d", &d) || !number("e", &e)
        || !number("g", &g) || !number("h", &h))
        return 0;
    *out = YLMatrix{
        round(a, 40), round(b, 40), round(d, 40), round(e, 40), round(g, 20), round(h, 20)};
    return 1;
}

void HNScript_addDrawingMethods(HNObject* movieClip)
{
    // The pair of nulls ends the table, so new methods go before it.
    static const HNClassMethod methods[]
        = {{"clear", dcClear}, {"endFill", dcEndFill}, {"beginFill", dcBeginFill},
            {"beginGradientFill", dcBeginGradientFill}, {"lineGradientStyle", dcLineGradientStyle},
            {"lineStyle", dcLineStyle}, {"moveTo", dcMoveTo}, {"lineTo", dcLineTo},
            {"curveTo", dcCurveTo}, {"beginBitmapFill", dcBeginBitmapFill},
            {"setDrawAPIMinimalRefresh", dcSetMinimalRefresh}, {nullptr, nullptr}};
    HNObject_addClassMembers(movieClip, methods, nullptr, nullptr);
}

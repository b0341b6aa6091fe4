// The transforms of the display list as script classes: Matrix and ColorTransform (value
// objects holding one YLMatrix or YLCxform), Transform (a view of a clip's node) of the geom
// package, and the older global Color. Matrix words are 16.16 (a-d) and twips (tx, ty), the
// colour transform's multipliers 256 for 1.0; every 16.16 product rounds halves up and wraps
// at 32 bits, as on the phone.
#include <cstdio>
#include <cstring>

#include "HNArgs.h"
#include "HNColor.h"
#include "HNGeomUnits.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLDisplay.h"

namespace {

using hn_geom::fromFixed1;
using hn_geom::toFixed1;
using hn_geom::toPixels;
using hn_geom::toTwipsFloor;

// Script calls arrive as plain functions with the receiver, the number of arguments waiting on the
// action stack and a result slot, and they return how many of those arguments are still unread. A
// receiver is identified by the address of its ops table before it is cast, and a wrong one leaves
// the result untouched. Matrix and ColorTransform methods work on the words stored inside the
// object. Transform and Color reach through a held clip to its display node, then mark the node
// modified after a write. The functions at the end create these objects for other code and
// register the classes.
struct HNObjectMatrix : HNObject {
    YLMatrix matrix;
};
struct HNObjectColorTransform : HNObject {
    YLCxform cxform;
};
// Both views hold the clip's script object with one reference and read its display node at
// every call, so a clip whose node went away leaves them without a node.
struct HNObjectTransform : HNObject {
    HNProgram* clip;
};
struct HNObjectColor : HNObject {
    HNProgram* target;
};

void releaseTransformClip(HNObject* o)
{
    // The field is emptied before the reference is dropped, so nothing that runs during the drop
    // can reach the clip through this object, and a second call cannot give back the same
    // reference twice.
    auto* t = static_cast<HNObjectTransform*>(o);
    HNProgram* clip = t->clip;
    t->clip = nullptr;
    HNObject_unref(clip);
}
// Reports the held clip to the mark pass. A clip that stores its own Transform in a variable forms
// a ring of references, which counting alone would not free.
void markTransformClip(HNObject* o) { HNObject_mark(static_cast<HNObjectTransform*>(o)->clip); }

void HNObjectColor_finalize(HNObject* o)
{
    auto* c = static_cast<HNObjectColor*>(o);
    // Same order as for Transform: detach first, then drop the reference, because this function
    // also sits in two slots of its ops table.
    HNProgram* target = c->target;
    c->target = nullptr;
    HNObject_unref(target);
}
void markColorTarget(HNObject* o) { HNObject_mark(static_cast<HNObjectColor*>(o)->target); }

// A matrix holds only numbers, so there is nothing to release or mark. The table still has to be
// an object of its own: its address is the type tag that matrixOf compares, although the hooks
// equal those of kColorTransformOps.
const HNObjectOps kMatrixOps
    = {sizeof(HNObjectMatrix), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const HNObjectOps kColorTransformOps
    = {sizeof(HNObjectColorTransform), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// The release function is entered twice, so the clip is let go by whichever of the two hooks comes
// first.
const HNObjectOps kTransformOps = {sizeof(HNObjectTransform), releaseTransformClip, nullptr,
    nullptr, nullptr, markTransformClip, releaseTransformClip};
const HNObjectOps kColorOps = {sizeof(HNObjectColor), HNObjectColor_finalize, nullptr, nullptr,
    nullptr, markColorTarget, HNObjectColor_finalize};

// The value 0x10000 is 1.0 in 16.16. Resets, the constructor and both box builders start from this
// matrix.
const YLMatrix kIdentity{0x10000, 0, 0, 0x10000, 0, 0};

HNObjectMatrix* matrixOf(HNObject* o)
{
    // Comparing the table's address is the whole type check, so a script that calls a Matrix
    // method on a foreign object gets null here instead of a bad cast.
    return o != nullptr && o->ops == &kMatrixOps ? static_cast<HNObjectMatrix*>(o) : nullptr;
}
HNObjectMatrix* matrixOf(HNValue v)
{
    // The value must be tested for an object before its pointer is taken out; numbers and strings
    // end as null like a foreign object does.
    return HNValue_isObject(v) ? matrixOf(HNValue_object(v)) : nullptr;
}
HNObjectColorTransform* cxformOf(HNObject* o)
{
    return o != nullptr && o->ops == &kColorTransformOps ? static_cast<HNObjectColorTransform*>(o)
                                                         : nullptr;
}
HNObjectColorTransform* cxformOf(HNValue v)
{
    return HNValue_isObject(v) ? cxformOf(HNValue_object(v)) : nullptr;
}

// 32-bit wrapping arithmetic of the phone.
int32_t add32(int32_t a, int32_t b) { return YLInt32_add(a, b); }
int32_t mul32(int32_t a, int32_t b)
{
    // The product is formed unsigned because signed overflow is undefined in C++. For example
    // 0x10000 times 0x10000 gives 0.
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

void setNumber(HNValue* result, const YLFixed2& n, YLVirtualMachine2* vm)
{
    HNValue_setNumber(result, n, vm);
}

void setMatrixResult(HNValue* result, const YLMatrix& m, HNPlayer* player)
{
    // The new object starts with one reference belonging to this function. The result takes its
    // own, so the first is dropped afterwards; dropping it earlier would free the object. If
    // creation fails the result keeps what it had.
    if (HNObject* o = HNObjectMatrix_new(&m, player)) {
        HNValue_setObject(result, o);
        HNObject_unref(o);
    }
}
void setCxformResult(HNValue* result, const YLCxform& cx, HNPlayer* player)
{
    if (HNObject* o = HNObjectColorTransform_new(&cx, player)) {
        HNValue_setObject(result, o);
        HNObject_unref(o);
    }
}

// The rotation (cos, sin, -sin, cos) of an angle in radians, each as 16.16.
YLMatrix rotation(const YLFixed2& angle)
{
    YLFixed2 c, s;
    YLFixed2_cos(&angle, &c);
    YLFixed2_sin(&angle, &s);
    // The words follow x' = a*x + c*y and y' = b*x + d*y. For a quarter turn c is about 0 and s
    // about 1, so the point (1, 0) goes to (0, 1), which is clockwise with y pointing down.
    const int32_t cw = toFixed1(c), sw = toFixed1(s);
    return YLMatrix{cw, sw, static_cast<int32_t>(0u - static_cast<uint32_t>(sw)), cw, 0, 0};
}

// Takes the first argument's value for `use`, which may keep it only with a reference of its
// own; what is left for the caller.
template <typename F> int32_t withArgument(HNActionStackFrame* f, int32_t count, F&& use)
{
    // The value stays owned here until `use` returns and is then freed, so a callback that stores
    // an object from it without adding a reference would keep a dangling pointer.
    HNArgs a{f, count};
    HNValue v = a.value();
    use(v);
    HNValue_free(&v);
    return a.count;
}

// ---- Matrix

int32_t matrixConstructor(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    HNObjectMatrix* m = matrixOf(self);
    // Without the construct flag, or on an object of another class, no argument is taken and the
    // full count goes back to the caller.
    if (!construct || m == nullptr)
        return count;
    // Arguments past the sixth are not read; they are reported as left by the final subtraction.
    const int32_t used = count < 6 ? count : 6;
    m->matrix = kIdentity;
    if (used == 0)
        return count;
    HNArgs a{f, used};
    // Arguments are taken in script order, so these statements cannot be reordered. Once one is
    // given, the missing ones fall back to identity words: a single argument of 2 gives a = 2, b =
    // 0, c = 0, d = 1 and no translation.
    m->matrix.a = toFixed1(a.number());
    m->matrix.b = used > 1 ? toFixed1(a.number()) : 0;
    m->matrix.c = used > 2 ? toFixed1(a.number()) : 0;
    m->matrix.d = used > 3 ? toFixed1(a.number()) : 0x10000;
    m->matrix.tx = used > 4 ? toTwipsFloor(a.number()) : 0;
    m->matrix.ty = used > 5 ? toTwipsFloor(a.number()) : 0;
    return count - used;
}

// The order is shared with the array in word(), and tx and ty must stay last because the accessors
// test w >= kTx to choose twips over 16.16.
enum MatrixWord { kA, kB, kC, kD, kTx, kTy };

int32_t* word(YLMatrix& m, MatrixWord w)
{
    // The table of addresses lets one getter and one setter serve six properties without relying
    // on the layout of YLMatrix.
    int32_t* words[] = {&m.a, &m.b, &m.c, &m.d, &m.tx, &m.ty};
    return words[w];
}

int32_t matrixWordGet(HNObject* self, int32_t count, HNValue* result, MatrixWord w)
{
    if (HNObjectMatrix* m = matrixOf(self)) {
        const int32_t v = *word(m->matrix, w);
        // A tx word of 30 twips reads as 1.5 pixels, while an a word of 0x18000 reads as 1.5
        // directly.
        setNumber(result, w >= kTx ? toPixels(v) : fromFixed1(v), self->machine);
    }
    return count;
}
int32_t matrixWordSet(HNObject* self, int32_t count, HNActionStackFrame* f, MatrixWord w)
{
    HNObjectMatrix* m = matrixOf(self);
    if (m == nullptr || count < 1)
        return count;
    HNArgs a{f, count};
    // The argument is converted completely before the word is written.
    const YLFixed2 n = a.number();
    *word(m->matrix, w) = w >= kTx ? toTwipsFloor(n) : toFixed1(n);
    return a.count;
}

// A property entry takes plain functions with no room for an index, so the macro makes a getter
// and setter pair with the word fixed in each.
#define HN_MATRIX_WORD(name, w)                                                                    \
    int32_t name##Get(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)         \
    {                                                                                              \
        return matrixWordGet(self, count, result, w);                                              \
    }                                                                                              \
    int32_t name##Set(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)              \
    {                                                                                              \
        return matrixWordSet(self, count, f, w);                                                   \
    }
HN_MATRIX_WORD(matrixA, kA)
HN_MATRIX_WORD(matrixB, kB)
HN_MATRIX_WORD(matrixC, kC)
HN_MATRIX_WORD(matrixD, kD)
HN_MATRIX_WORD(matrixTx, kTx)
HN_MATRIX_WORD(matrixTy, kTy)
#undef HN_MATRIX_WORD

int32_t matrixClone(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // The clone receives a copy of the words, so later changes to either matrix do not show in the
    // other.
    if (HNObjectMatrix* m = matrixOf(self))
        setMatrixResult(result, m->matrix, f->machine->player);
    return count;
}

// this = this followed by `then`.
void follow(YLMatrix& m, const YLMatrix& then)
{
    // The product goes to a local first because `then` may be the same matrix as m, as when a
    // script concatenates a matrix with itself; writing in place would change words still to be
    // read.
    YLMatrix r;
    HNMatrix_multiply(&m, &then, &r);
    m = r;
}

// Any object is taken, but only a Matrix's words are read: another object changes nothing.
int32_t matrixConcat(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectMatrix* m = matrixOf(self);
    if (m == nullptr || count < 1)
        return count;
    return withArgument(f, count, [m](HNValue v) {
        if (HNObjectMatrix* other = matrixOf(v))
            follow(m->matrix, other->matrix);
    });
}

int32_t matrixCreateBox(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectMatrix* o = matrixOf(self);
    // Both scales are required. With fewer than two arguments the matrix stays as it was and
    // nothing is taken off the stack.
    if (o == nullptr || count < 2)
        return count;
    const int32_t used = count < 5 ? count : 5;
    HNArgs a{f, used};
    const int32_t sx = toFixed1(a.number());
    const int32_t sy = toFixed1(a.number());
    YLMatrix m = kIdentity;
    if (used > 2)
        follow(m, rotation(a.number()));
    // The scale is applied after the rotation, so sx multiplies the two words that make x (a and
    // c) and sy those that make y (b and d). A quarter turn with scales 2 and 3 gives about a = 0,
    // b = 3, c = -2, d = 0.
    m.a = FixMul(sx, m.a);
    m.b = FixMul(sy, m.b);
    m.c = FixMul(sx, m.c);
    m.d = FixMul(sy, m.d);
    m.tx = used > 3 ? toTwipsFloor(a.number()) : 0;
    m.ty = used > 4 ? toTwipsFloor(a.number()) : 0;
    // The result is stored only when all arguments have been converted, replacing the former
    // matrix, translation included.
    o->matrix = m;
    return count - used;
}

// A 16.16 size times 40 (twips of the gradient square's 32768-unit half side), rounded to an
// integer with halves up.
int32_t gradientScale(int32_t size)
{
    // Whole and fractional parts are multiplied apart so that the fraction's product fits in 32
    // bits. The shift rounds down, so the fraction is positive even for negative sizes: -0.5 is -1
    // and a half, giving -40 + 20 = -20.
    const int32_t whole = mul32(size >> 16, 40);
    // Adding 0x8000 before the shift rounds the fraction's part. A size of 1.5 gives 40 from the
    // whole and 20 from the half, together 60.
    const auto part
        = static_cast<int32_t>((static_cast<uint32_t>(size & 0xFFFF) * 40u + 0x8000u) >> 16);
    return add32(whole, part);
}

int32_t matrixCreateGradientBox(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectMatrix* o = matrixOf(self);
    if (o == nullptr || count < 2)
        return count;
    const int32_t used = count < 5 ? count : 5;
    HNArgs a{f, used};
    const int32_t w = toFixed1(a.number());
    const int32_t h = toFixed1(a.number());
    YLMatrix m = kIdentity;
    if (used > 2)
        m = rotation(a.number());
    // A width of 100 pixels becomes 4000, which as 16.16 carries 32768 units onto 2000 twips,
    // exactly those 100 pixels.
    const int32_t sw = gradientScale(w), sh = gradientScale(h);
    m.a = FixMul(m.a, sw);
    m.b = FixMul(m.b, sh);
    m.c = FixMul(m.c, sw);
    m.d = FixMul(m.d, sh);
    // Half the size in twips is 10 times the size in pixels, which puts the gradient's centre in
    // the middle of the box. This rounded value stands only when no tx is given: a width of 2.5
    // gives 25 twips.
    m.tx = add32(mul32(w, 10), 0x8000) >> 16;
    m.ty = add32(mul32(h, 10), 0x8000) >> 16;
    // A given offset replaces the centre computed above and uses only the whole pixels of the
    // size. A width of 2.5 with tx 0 gives 20 twips, not the 25 of the call without tx.
    if (used > 3)
        m.tx = add32(toTwipsFloor(a.number()), mul32(10, w >> 16));
    if (used > 4)
        m.ty = add32(toTwipsFloor(a.number()), mul32(10, h >> 16));
    o->matrix = m;
    return count - used;
}

// transformPoint and deltaTransformPoint: a new Point, each product rounded. Only a Point's
// coordinates are read; any other value gives no result.
int32_t matrixMapPoint(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f, bool translate)
{
    HNObjectMatrix* o = matrixOf(self);
    if (o == nullptr || count < 1)
        return count;
    HNArgs a{f, count};
    HNValue v = a.value();
    // The type test must come before the coordinates are read, since the getter returns a pointer
    // into a Point. The argument is freed below on both paths.
    if (HNValue_isObject(v) && HNObjectPoint_is(HNValue_object(v))) {
        const HNPoint p = *HNObjectPoint_getPoint(HNValue_object(v));
        const YLMatrix& m = o->matrix;
        // A 16.16 word times a twip coordinate stays in twips: 2.0 times 200 gives 400. The two
        // products are rounded separately and then added, so the sum can differ by one from a
        // single rounding.
        int32_t x = add32(FixMul(m.a, p.x), FixMul(m.c, p.y));
        int32_t y = add32(FixMul(m.b, p.x), FixMul(m.d, p.y));
        // A difference between two points has no position, so deltaTransformPoint leaves out tx
        // and ty.
        if (translate) {
            x = add32(x, m.tx);
            y = add32(y, m.ty);
        }
        if (HNObject* point = HNObjectPoint_newTwip(x, y, f->machine->player)) {
            HNValue_setObject(result, point);
            HNObject_unref(point);
        }
    }
    HNValue_free(&v);
    return a.count;
}
int32_t matrixTransformPoint(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return matrixMapPoint(self, count, result, f, true);
}
int32_t matrixDeltaTransformPoint(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return matrixMapPoint(self, count, result, f, false);
}

int32_t matrixIdentity(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (HNObjectMatrix* m = matrixOf(self))
        m->matrix = kIdentity;
    return count;
}

int32_t matrixInvert(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (HNObjectMatrix* m = matrixOf(self)) {
        YLMatrix inverse;
        // The inverse is built in a local, which keeps the source words whole until it is
        // complete.
        HNMatrix_inverse(&m->matrix, &inverse);
        m->matrix = inverse;
    }
    return count;
}

int32_t matrixRotate(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectMatrix* m = matrixOf(self);
    if (m == nullptr || count < 1)
        return count;
    HNArgs a{f, count};
    // The rotation follows the existing transform, so it also turns the translation already in the
    // matrix around the origin.
    follow(m->matrix, rotation(a.number()));
    return a.count;
}

// A missing factor is 0: scale() collapses the matrix, scale(s) its y axis.
int32_t matrixScale(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectMatrix* m = matrixOf(self);
    if (m == nullptr)
        return count;
    // No minimum count is checked here, unlike in the other methods with arguments, so a call
    // without any still runs and uses zeros for both factors.
    const int32_t used = count < 2 ? count : 2;
    HNArgs a{f, used};
    const int32_t sx = used > 0 ? toFixed1(a.number()) : 0;
    const int32_t sy = used > 1 ? toFixed1(a.number()) : 0;
    // As the scale comes after the existing transform, tx and ty are scaled too: a tx of 200 twips
    // with factor 2 becomes 400.
    follow(m->matrix, YLMatrix{sx, 0, 0, sy, 0, 0});
    return count - used;
}

int32_t matrixTranslate(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectMatrix* m = matrixOf(self);
    if (m == nullptr || count < 1)
        return count;
    const int32_t used = count < 2 ? count : 2;
    HNArgs a{f, used};
    // Only the translation words change, so the offset is not affected by the scale or rotation in
    // the matrix. A call with one argument moves x and leaves ty alone.
    m->matrix.tx = add32(m->matrix.tx, toTwipsFloor(a.number()));
    if (used > 1)
        m->matrix.ty = add32(m->matrix.ty, toTwipsFloor(a.number()));
    return count - used;
}

double scaleText(int32_t v)
{
    // Going through float is visible in the text: it holds 24 significant bits, so words beyond
    // that size lose their lowest bits before they are printed.
    return static_cast<double>(static_cast<float>(v) * (1.0f / 65536.0f));
}
// The float quotient shows its rounding at eleven digits: 1 twip prints as 0.050000000745, while 5
// twips print as exactly 0.25.
double twipText(int32_t v) { return static_cast<double>(static_cast<float>(v) / 20.0f); }

int32_t matrixToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (HNObjectMatrix* o = matrixOf(self)) {
        const YLMatrix& m = o->matrix;
        // A number in this format takes at most 17 characters, so six of them and the labels fit
        // the buffer.
        char text[160];
        std::snprintf(text, sizeof text, "(a=%.11g, b=%.11g, c=%.11g, d=%.11g, tx=%.11g, ty=%.11g)",
            scaleText(m.a), scaleText(m.b), scaleText(m.c), scaleText(m.d), twipText(m.tx),
            twipText(m.ty));
        HNValue_setCString(result, text, f->machine->heap);
    }
    return count;
}

// ---- ColorTransform

// A multiplier from a number: times 256, the integer word, its low 16 bits.
int16_t multiplierOf(YLFixed2 n)
{
    const YLFixed2 scale = YLFixed2_fromInt(256);
    // For 0.5 the product is 128. The range of the stored word is -128 up to just below 128: a
    // multiplier of 128 gives 32768, which becomes -32768 and reads back as -128.
    YLFixed2_mul(&n, &scale);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(n.integer)));
}
// Values outside 16 bits wrap instead of being clamped: 40000 is stored as -25536, while an offset
// of 300 is kept although it exceeds a colour byte.
int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

int32_t cxformConstructor(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    HNObjectColorTransform* o = cxformOf(self);
    if (!construct || o == nullptr)
        return count;
    // No arguments is a valid call and gives the neutral transform, multipliers 256 and offsets 0.
    const int32_t used = count < 8 ? count : 8;
    HNArgs a{f, used};
    int16_t* mults[]
        = {&o->cxform.multRed, &o->cxform.multGreen, &o->cxform.multBlue, &o->cxform.multAlpha};
    int16_t* adds[]
        = {&o->cxform.addRed, &o->cxform.addGreen, &o->cxform.addBlue, &o->cxform.addAlpha};
    // The four multipliers come off the stack before the offsets, in the order red, green, blue,
    // alpha. A lone argument of 0.5 sets multRed to 128 and leaves the other three at 256.
    for (int i = 0; i < 4; ++i)
        *mults[i] = i < used ? multiplierOf(a.number()) : 256;
    for (int i = 0; i < 4; ++i) {
        if (4 + i < used) {
            HNValue v = a.value();
            *adds[i] = low16(HNValue_getInteger(v, f->machine));
            HNValue_free(&v);
        } else {
            *adds[i] = 0;
        }
    }
    // The form carries a type next to its terms, so it is updated once, after the last of the
    // eight has been written.
    HNCxform_updateType(&o->cxform);
    return count - used;
}

int16_t* channel(YLCxform& cx, int index)
{
    // Indexes 0 to 3 are multipliers and 4 to 7 offsets. The property macros and kTransformNames
    // rely on this order, and the index is not checked.
    int16_t* fields[] = {&cx.multRed, &cx.multGreen, &cx.multBlue, &cx.multAlpha, &cx.addRed,
        &cx.addGreen, &cx.addBlue, &cx.addAlpha};
    return fields[index];
}

int32_t cxformFieldGet(HNObject* self, int32_t count, HNValue* result, int index)
{
    if (HNObjectColorTransform* o = cxformOf(self)) {
        const int16_t v = *channel(o->cxform, index);
        // Multipliers return as fractions, 128 as 0.5; a division by 256 is exact in float for
        // these 16-bit values. Offsets return as signed integers.
        if (index < 4)
            HNValue_setFloat(result, static_cast<float>(v) * (1.0f / 256.0f), self->machine);
        else
            HNValue_setInteger(result, v, self->machine);
    }
    return count;
}
int32_t cxformFieldSet(HNObject* self, int32_t count, HNActionStackFrame* f, int index)
{
    HNObjectColorTransform* o = cxformOf(self);
    if (o == nullptr || count < 1)
        return count;
    HNArgs a{f, count};
    if (index < 4) {
        *channel(o->cxform, index) = multiplierOf(a.number());
    } else {
        HNValue v = a.value();
        *channel(o->cxform, index) = low16(HNValue_getInteger(v, f->machine));
        HNValue_free(&v);
    }
    // Changing even one term can change the kind of transform, so the type is renewed after each
    // write.
    HNCxform_updateType(&o->cxform);
    return a.count;
}

#define HN_CXFORM_FIELD(name, index)                                                               \
    int32_t name##Get(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)         \
    {                                                                                              \
        return cxformFieldGet(self, count, result, index);                                         \
    }                                                                                              \
    int32_t name##Set(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)              \
    {                                                                                              \
        return cxformFieldSet(self, count, f, index);                                              \
    }
HN_CXFORM_FIELD(redMultiplier, 0)
HN_CXFORM_FIELD(greenMultiplier, 1)
HN_CXFORM_FIELD(blueMultiplier, 2)
HN_CXFORM_FIELD(alphaMultiplier, 3)
HN_CXFORM_FIELD(redOffset, 4)
HN_CXFORM_FIELD(greenOffset, 5)
HN_CXFORM_FIELD(blueOffset, 6)
HN_CXFORM_FIELD(alphaOffset, 7)
#undef HN_CXFORM_FIELD

// The colour of the three offsets, sign-extended before they are combined.
int32_t offsetsRGB(const YLCxform& cx)
{
    // A negative offset fills the higher bits with ones. With red 1, green 0 and blue -1 the
    // result is -1, whereas the older Color adds the terms and returns 65535.
    return static_cast<int32_t>((static_cast<uint32_t>(int32_t{cx.addRed}) << 16)
        | (static_cast<uint32_t>(int32_t{cx.addGreen}) << 8)
        | static_cast<uint32_t>(int32_t{cx.addBlue}));
}

// The colour becomes the offsets; red, green and blue are multiplied by 0, alpha stays.
void setRGB(YLCxform& cx, int32_t v)
{
    // Only the low 24 bits of v count: 0xFF8040 gives offsets 255, 128 and 64. With the
    // multipliers at 0 these offsets are the final colour, whatever the content's own colour was.
    cx.multRed = cx.multGreen = cx.multBlue = 0;
    cx.addRed = static_cast<int16_t>((v >> 16) & 0xFF);
    cx.addGreen = static_cast<int16_t>((v >> 8) & 0xFF);
    cx.addBlue = static_cast<int16_t>(v & 0xFF);
    HNCxform_updateType(&cx);
}

int32_t cxformRGBGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectColorTransform* o = cxformOf(self))
        HNValue_setInteger(result, offsetsRGB(o->cxform), self->machine);
    return count;
}
int32_t cxformRGBSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectColorTransform* o = cxformOf(self);
    if (o == nullptr || count < 1)
        return count;
    return withArgument(
        f, count, [o, f](HNValue v) { setRGB(o->cxform, HNValue_getInteger(v, f->machine)); });
}

// this = second first, then this. Only a ColorTransform's terms are read.
int32_t cxformConcat(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectColorTransform* o = cxformOf(self);
    if (o == nullptr || count < 1)
        return count;
    return withArgument(f, count, [o](HNValue v) {
        if (HNObjectColorTransform* second = cxformOf(v)) {
            YLCxform r;
            // The combination goes to a local because the argument may be this same object; its
            // type is updated before the finished form replaces the old one.
            HNCxform_combine(&o->cxform, &second->cxform, &r);
            HNCxform_updateType(&r);
            o->cxform = r;
        }
    });
}

int32_t cxformToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (HNObjectColorTransform* o = cxformOf(self)) {
        const YLCxform& c = o->cxform;
        // A multiplier is a multiple of 1/256 and at most 128 in size, so it has no more than
        // three digits before the point and eight after, and eleven digits print it exactly.
        auto m = [](int16_t v) { return static_cast<double>(static_cast<float>(v) / 256.0f); };
        char text[256];
        std::snprintf(text, sizeof text,
            "(redMultiplier=%.11g, greenMultiplier=%.11g, blueMultiplier=%.11g, "
            "alphaMultiplier=%.11g, redOffset=%d, greenOffset=%d, blueOffset=%d, alphaOffset=%d)",
            m(c.multRed), m(c.multGreen), m(c.multBlue), m(c.multAlpha), c.addRed, c.addGreen,
            c.addBlue, c.addAlpha);
        HNValue_setCString(result, text, f->machine->heap);
    }
    return count;
}

// ---- Transform

YLDisplayNode* transformNode(HNObject* self)
{
    if (self == nullptr || self->ops != &kTransformOps)
        return nullptr;
    // The node is looked up anew for each call and not kept, as it can disappear while the script
    // still holds the Transform. Callers have to test for null.
    HNProgram* clip = static_cast<HNObjectTransform*>(self)->clip;
    return hn_program_alive(clip) ? clip->node : nullptr;
}

// The Transform holds the script object of its node's clip; none for a clip without a node.
void bindTransform(HNObjectTransform* t, HNProgram* clip)
{
    if (!hn_program_alive(clip))
        return;
    // This reference is the one releaseTransformClip gives back. It is needed because the caller's
    // value may be freed right after this call.
    HNObject_ref(clip);
    t->clip = clip;
}

int32_t transformConstructor(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    if (!construct || self == nullptr || self->ops != &kTransformOps || count < 1)
        return count;
    return withArgument(f, count, [self](HNValue v) {
        // The kind is tested before the cast to HNProgram is relied on. Anything other than a
        // sprite is consumed as the argument and leaves the Transform unbound, with no error.
        if (HNValue_isObject(v) && HNObject_isProgram(HNValue_object(v))
            && static_cast<HNProgram*>(HNValue_object(v))->programKind == kHNProgramSprite)
            bindTransform(
                static_cast<HNObjectTransform*>(self), static_cast<HNProgram*>(HNValue_object(v)));
    });
}

int32_t transformMatrixGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // The script gets a copy, so changing tx on the returned Matrix does not move the clip until
    // the Matrix is assigned back to the property.
    if (YLDisplayNode* n = transformNode(self))
        setMatrixResult(result, n->matrix, self->machine->player);
    return count;
}
int32_t transformMatrixSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNode* n = transformNode(self);
    if (n == nullptr || count < 1)
        return count;
    return withArgument(f, count, [n](HNValue v) {
        // A value that is not a Matrix is taken off the stack and ignored; the node is then not
        // marked modified.
        if (HNObjectMatrix* m = matrixOf(v)) {
            n->setMatrix(&m->matrix, 1);
            n->setModified();
        }
    });
}

int32_t transformCxformGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNode* n = transformNode(self))
        setCxformResult(result, n->cxform, self->machine->player);
    return count;
}
int32_t transformCxformSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNode* n = transformNode(self);
    if (n == nullptr || count < 1)
        return count;
    return withArgument(f, count, [n](HNValue v) {
        if (HNObjectColorTransform* c = cxformOf(v)) {
            // The form is copied together with its type, which the ColorTransform setters keep
            // current, so no update is needed here.
            n->cxform = c->cxform;
            n->setModified();
        }
    });
}

int32_t transformConcatenatedMatrixGet(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNode* n = transformNode(self)) {
        // The world matrix is derived from the node's own matrix, and setters only mark the node
        // modified. Reading before this call could return the transform from before the latest
        // change.
        n->checkModified();
        setMatrixResult(result, n->worldMatrix, self->machine->player);
    }
    return count;
}
int32_t transformConcatenatedCxformGet(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNode* n = transformNode(self)) {
        // Same order as for the matrix: pending changes are dealt with before the world colour is
        // copied.
        n->checkModified();
        setCxformResult(result, n->worldCxform, self->machine->player);
    }
    return count;
}

int32_t transformPixelBoundsGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLDisplayNode* n = transformNode(self)) {
        YLRect r;
        // The bounds are a fresh Rectangle for each read, so editing it has no effect on the clip.
        n->getBbox(&r, 1);
        if (HNObject* o = HNObjectRectangle_new(&r, self->machine->player)) {
            HNValue_setObject(result, o);
            HNObject_unref(o);
        }
    }
    return count;
}

// Leaves the assigned value unread and reports the full count, so writing to such a property is
// silently without effect.
int32_t readOnly(HNObject*, int32_t count, HNValue*, HNActionStackFrame*) { return count; }

// ---- Color

YLDisplayNode* colorNode(HNObject* self)
{
    if (self == nullptr || self->ops != &kColorOps)
        return nullptr;
    // As with Transform, the node is fetched on each use, so a Color outlives its clip and its
    // methods then do nothing.
    HNProgram* target = static_cast<HNObjectColor*>(self)->target;
    return hn_program_alive(target) ? target->node : nullptr;
}

int32_t colorConstructor(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    if (!construct || self == nullptr || self->ops != &kColorOps || count < 1)
        return count;
    // The argument is resolved against the frame's current target. It is used up whether or not it
    // names a clip, hence count - 1 on both paths.
    if (HNProgram* target = HNActionStackFrame_popProgram(f, f->target)) {
        HNObject_ref(target);
        static_cast<HNObjectColor*>(self)->target = target;
    }
    return count - 1;
}

// What setRGB and setTransform end with: the timeline no longer sets the node's colour.
void colorChanged(YLDisplayNode* n)
{
    HNCxform_updateType(&n->cxform);
    n->setModified();
    // Transform's colour setter does not set this flag; only the Color methods do.
    n->transformFlags |= kHNNodeScriptMoved;
}

int32_t colorGetRGB(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (YLDisplayNode* n = colorNode(self)) {
        const YLCxform& c = n->cxform;
        // The signed offsets are added, so a negative one borrows from the channel above it. The
        // multipliers do not enter the result.
        HNValue_setInteger(result,
            add32(add32(mul32(c.addRed, 65536), mul32(c.addGreen, 256)), c.addBlue), f->machine);
    }
    return count;
}

int32_t colorSetRGB(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNode* n = colorNode(self);
    if (n == nullptr || count < 1)
        return count;
    // setRGB writes directly into the node's form, so colorChanged has to follow it for the node
    // to be marked.
    const int32_t left = withArgument(
        f, count, [n, f](HNValue v) { setRGB(n->cxform, HNValue_getInteger(v, f->machine)); });
    colorChanged(n);
    return left;
}

// Same order as the indexes of channel(): the first four names are percentages, the last four
// offsets.
const char* const kTransformNames[8] = {"ra", "ga", "ba", "aa", "rb", "gb", "bb", "ab"};

int32_t colorGetTransform(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    YLDisplayNode* n = colorNode(self);
    if (n == nullptr)
        return count;
    HNObject* o = HNObjectObject_new(f->machine);
    if (o == nullptr)
        return count;
    for (int i = 0; i < 8; ++i) {
        const int32_t v = *channel(n->cxform, i);
        HNValue value = kHNValueUndefined;
        // The division drops the fraction, so reading and writing back can lose a little: 255
        // reads as 99, which setTransform turns into 253. A multiplier of 128 survives as 50.
        HNValue_setInteger(&value, i < 4 ? v * 100 / 256 : v, f->machine);
        HNObject_setMember(o, kTransformNames[i], value);
        HNValue_free(&value);
    }
    HNValue_setObject(result, o);
    // The result has taken its own reference by now, so the one from the creation is given back.
    HNObject_unref(o);
    return count;
}

int32_t colorSetTransform(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    YLDisplayNode* n = colorNode(self);
    if (n == nullptr || count < 1)
        return count;
    HNArgs a{f, count};
    HNValue v = a.value();
    if (HNValue_isObject(v)) {
        HNObject* o = HNValue_object(v);
        for (int i = 0; i < 8; ++i) {
            HNValue member = kHNValueUndefined;
            HNObject* holder = nullptr;
            // Only members that are present and neither undefined nor null are applied. An object
            // holding just ra = 50 sets the red multiplier to 128 and leaves the other seven terms
            // as they were.
            if (HNObject_getMemberWithThis(o, o, kTransformNames[i], &member, &holder)
                && member != kHNValueUndefined && member != kHNValueNull) {
                const int32_t x = HNValue_getInteger(member, f->machine);
                *channel(n->cxform, i) = low16(i < 4 ? mul32(x, 256) / 100 : x);
            }
            // Freed on every pass, including those where the member was skipped, as the lookup may
            // have filled it.
            HNValue_free(&member);
        }
        // Runs once after the loop for any object, even one without a matching member; a
        // non-object argument leaves the node unmarked.
        colorChanged(n);
    }
    HNValue_free(&v);
    return a.count;
}

HNObject* newInstance(const HNObjectOps* ops, int slot, HNPlayer* player)
{
    // The prototype comes from the given player's machine, which ties the new object to that
    // player's own class methods.
    YLVirtualMachine2* vm = &player->vm;
    return HNObject_newInstance(ops, vm->prototypes[slot], vm);
}

} // namespace

HNObject* HNObjectMatrix_new(const YLMatrix* matrix, HNPlayer* player)
{
    // The caller owns one reference to the returned object and must drop it. Null means it could
    // not be created.
    auto* o = static_cast<HNObjectMatrix*>(newInstance(&kMatrixOps, kHNProtoMatrix, player));
    if (o != nullptr)
        o->matrix = *matrix;
    return o;
}

YLMatrix* HNObjectMatrix_getMatrix(HNObject* matrix)
{
    // The cast is unchecked, so callers need HNObjectMatrix_is first. The pointer leads into the
    // object and is valid only while that object is held.
    return &static_cast<HNObjectMatrix*>(matrix)->matrix;
}

bool HNObjectMatrix_is(const HNObject* object)
{
    return object != nullptr && object->ops == &kMatrixOps;
}

HNObject* HNObjectColorTransform_new(const YLCxform* cxform, HNPlayer* player)
{
    auto* o = static_cast<HNObjectColorTransform*>(
        newInstance(&kColorTransformOps, kHNProtoColorTransform, player));
    if (o != nullptr)
        o->cxform = *cxform;
    return o;
}

YLCxform* HNObjectColorTransform_getColorTransform(HNObject* colorTransform)
{
    // Unchecked like the Matrix getter. Code that changes terms through this pointer has to call
    // HNCxform_updateType itself, as the setters here do.
    return &static_cast<HNObjectColorTransform*>(colorTransform)->cxform;
}

bool HNObjectColorTransform_is(const HNObject* object)
{
    return object != nullptr && object->ops == &kColorTransformOps;
}

HNObject* HNObjectTransform_new(YLDisplayNode* node, HNPlayer* player)
{
    auto* o
        = static_cast<HNObjectTransform*>(newInstance(&kTransformOps, kHNProtoTransform, player));
    // With a null node, or one whose clip is no longer alive, the script gets a Transform that is
    // not bound to a clip.
    if (o != nullptr && node != nullptr)
        bindTransform(o, node->program);
    return o;
}

void HNScript_addTransformClasses(HNObject* geom)
{
    // The tables are static, so they outlive this call, and they end with a row of null pointers
    // instead of carrying a length.
    static const HNClassMethod matrixMethods[] = {{"clone", matrixClone}, {"concat", matrixConcat},
        {"createBox", matrixCreateBox}, {"createGradientBox", matrixCreateGradientBox},
        {"deltaTransformPoint", matrixDeltaTransformPoint}, {"identity", matrixIdentity},
        {"invert", matrixInvert}, {"rotate", matrixRotate}, {"scale", matrixScale},
        {"toString", matrixToString}, {"transformPoint", matrixTransformPoint},
        {"translate", matrixTranslate}, {nullptr, nullptr}};
    static const HNClassProperty matrixProperties[] = {{"a", matrixAGet, matrixASet},
        {"b", matrixBGet, matrixBSet}, {"c", matrixCGet, matrixCSet}, {"d", matrixDGet, matrixDSet},
        {"tx", matrixTxGet, matrixTxSet}, {"ty", matrixTyGet, matrixTySet},
        {nullptr, nullptr, nullptr}};
    static const HNClassMethod cxformMethods[]
        = {{"concat", cxformConcat}, {"toString", cxformToString}, {nullptr, nullptr}};
    static const HNClassProperty cxformProperties[] = {
        {"redMultiplier", redMultiplierGet, redMultiplierSet},
        {"greenMultiplier", greenMultiplierGet, greenMultiplierSet},
        {"blueMultiplier", blueMultiplierGet, blueMultiplierSet},
        {"alphaMultiplier", alphaMultiplierGet, alphaMultiplierSet},
        {"redOffset", redOffsetGet, redOffsetSet}, {"greenOffset", greenOffsetGet, greenOffsetSet},
        {"blueOffset", blueOffsetGet, blueOffsetSet},
        {"alphaOffset", alphaOffsetGet, alphaOffsetSet}, {"rgb", cxformRGBGet, cxformRGBSet},
        {nullptr, nullptr, nullptr}};
    // The last three properties use readOnly as their setter because their values are derived from
    // the node and its parents.
    static const HNClassProperty transformProperties[]
        = {{"matrix", transformMatrixGet, transformMatrixSet},
            {"colorTransform", transformCxformGet, transformCxformSet},
            {"concatenatedMatrix", transformConcatenatedMatrixGet, readOnly},
            {"concatenatedColorTransform", transformConcatenatedCxformGet, readOnly},
            {"pixelBounds", transformPixelBoundsGet, readOnly}, {nullptr, nullptr, nullptr}};
    // The ops table given here must be the one newInstance uses for the class, or objects made by
    // scripts would fail the type checks of their own methods.
    HNScript_addPackageClass(geom, "Matrix", matrixConstructor, &kMatrixOps, matrixMethods,
        matrixProperties, nullptr, kHNProtoMatrix);
    HNScript_addPackageClass(geom, "ColorTransform", cxformConstructor, &kColorTransformOps,
        cxformMethods, cxformProperties, nullptr, kHNProtoColorTransform);
    HNScript_addPackageClass(geom, "Transform", transformConstructor, &kTransformOps, nullptr,
        transformProperties, nullptr, kHNProtoTransform);
}

void HNScript_registerColor(YLVirtualMachine2* vm, HNObject* global)
{
    static const HNClassMethod methods[]
        = {{"getRGB", colorGetRGB}, {"setRGB", colorSetRGB}, {"getTransform", colorGetTransform},
            {"setTransform", colorSetTransform}, {nullptr, nullptr}};
    // Color is a global function and not part of the geom package, so its methods are attached by
    // hand and the function is then stored as a global variable.
    HNObject* c
        = HNObject_newFunction(&HNObjectBuiltInFunction_ops, colorConstructor, &kColorOps, vm);
    if (c == nullptr)
        return;
    HNObject_addClassMembers(c, methods, nullptr, nullptr);
    if (HNVariable* v = HNVariablePool_newVariable(global->members, "Color")) {
        HNValue_setObject(&v->value, c);
        v->flags = 7;
    }
    // The variable holds its own reference. If it could not be made, this drop lets the function
    // go.
    HNObject_unref(c);
}

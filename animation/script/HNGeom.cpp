// Point and Rectangle, the value classes of the geom package. Both keep their coordinates in
// twips as whole 32-bit numbers, as the display list does, and convert to and from script
// numbers (pixels) at every access. Native code makes and reads them through
// HNObjectPoint_new, HNObjectPoint_newTwip, HNObjectRectangle_new and the two accessors.
// All coordinate arithmetic wraps at 32 bits, as on the phone.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "HNArgs.h"
#include "HNGeomUnits.h"
#include "HNPlayer.h"
#include "HNScript.h"

namespace {

// One twip is a twentieth of a pixel, so 1.5 pixels are held as 30.
struct HNObjectPoint : HNObject {
    HNPoint point;
};
// Holds four edges, not a size: the width is xmax - xmin. Scripts can set the edges in any order,
// so xmax may lie below xmin.
struct HNObjectRectangle : HNObject {
    YLRect rect;
};

// The address of this table is the type's identity: pointOf and HNObjectPoint_is compare against
// it, so every Point must be created with it.
const HNObjectOps kPointOps
    = {sizeof(HNObjectPoint), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const HNObjectOps kRectangleOps
    = {sizeof(HNObjectRectangle), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Multiplies as unsigned, since signed overflow is undefined in C++ while unsigned wraps: 65536
// times 65536 gives 0.
int32_t mul32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

using hn_geom::toPixels;
using hn_geom::toTwipsFloor;

// Halves round up, in 32-bit arithmetic.
int32_t toTwipsRound(YLFixed2 n)
{
    // 1.125 pixels give 22.5 twips; the fraction is exactly half, so the result is 23.
    YLFixed2_muli(&n, 20);
    return YLInt32_add(n.integer, n.fraction >= 0x80000000u ? 1 : 0);
}

// Numbers that YLFixed2_isSpecial reports become 0 here instead of going through the
// multiplication.
int32_t toTwipsRoundFinite(const YLFixed2& n)
{
    return YLFixed2_isSpecial(n) ? 0 : toTwipsRound(n);
}

// The text form of a coordinate: the twips in single precision over 20, printed widened.
void appendCoordinate(char* out, size_t size, const char* label, int32_t twips)
{
    // 25 twips print as 1.25. Single precision shows in the text: 1 twip prints as 0.050000000745,
    // since the nearest float to 0.05 is widened before printing.
    const float v = static_cast<float>(twips) / 20.0f;
    // Appends behind the text already in out, which must be terminated; the space left bounds the
    // write.
    const size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, "%s%.11g", label, static_cast<double>(v));
}

using Args = HNArgs;

// The checked cast used before an object is treated as a Point, because a script can apply a
// method to any object. Null for null and for other types. Instances of script classes extending
// Point pass, as construction gives them this table.
HNObjectPoint* pointOf(HNObject* o)
{
    return o != nullptr && o->ops == &kPointOps ? static_cast<HNObjectPoint*>(o) : nullptr;
}
HNObjectRectangle* rectangleOf(HNObject* o)
{
    return o != nullptr && o->ops == &kRectangleOps ? static_cast<HNObjectRectangle*>(o) : nullptr;
}
// The pointer is borrowed from the value, so callers use it before they free the value.
HNObjectPoint* pointOf(HNValue v)
{
    return HNValue_isObject(v) ? pointOf(HNValue_object(v)) : nullptr;
}
HNObjectRectangle* rectangleOf(HNValue v)
{
    return HNValue_isObject(v) ? rectangleOf(HNValue_object(v)) : nullptr;
}

// Stores a new Point as the result. The value takes its own reference, so the creation reference
// is dropped here. When no object can be made, the result stays as it was.
void setPointResult(HNValue* result, int32_t x, int32_t y, YLVirtualMachine2* vm)
{
    if (HNObject* p = HNObjectPoint_newTwip(x, y, vm->player)) {
        HNValue_setObject(result, p);
        HNObject_unref(p);
    }
}

void setRectangleResult(HNValue* result, const YLRect& r, YLVirtualMachine2* vm)
{
    if (HNObject* o = HNObjectRectangle_new(&r, vm->player)) {
        HNValue_setObject(result, o);
        HNObject_unref(o);
    }
}

void setNumber(HNValue* result, const YLFixed2& n, YLVirtualMachine2* vm)
{
    HNValue_setNumber(result, n, vm);
}

// Zero or negative width or height counts as empty. The difference wraps: edges at -2000000000 and
// 2000000000 give -294967296, so such a rectangle counts as empty too.
bool isEmpty(const YLRect& r)
{
    return YLInt32_sub(r.xmax, r.xmin) <= 0 || YLInt32_sub(r.ymax, r.ymin) <= 0;
}

// ---- Point

int32_t pointConstructor(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    HNObjectPoint* p = pointOf(self);
    // Called as a plain function, it touches nothing and leaves the arguments unread. A super call
    // from a derived class arrives with construct set and fills the existing object.
    if (!construct || p == nullptr)
        return count;
    // Takes at most two arguments and reports the rest as unread: three arguments return 1. A
    // missing coordinate is 0. x must be read first, as each read takes the next argument from the
    // stack.
    const int32_t used = count < 2 ? count : 2;
    Args a{f, used};
    p->point.x = used > 0 ? toTwipsFloor(a.number()) : 0;
    p->point.y = used > 1 ? toTwipsFloor(a.number()) : 0;
    return count - used;
}

// For a this of another type the getters leave the result untouched.
int32_t pointXGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectPoint* p = pointOf(self))
        setNumber(result, toPixels(p->point.x), self->machine);
    return count;
}
int32_t pointYGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectPoint* p = pointOf(self))
        setNumber(result, toPixels(p->point.y), self->machine);
    return count;
}

// Shared by both setters; y selects the coordinate. With no argument or a foreign this, nothing is
// read or changed.
int32_t pointCoordinateSet(HNObject* self, int32_t count, HNActionStackFrame* f, bool y)
{
    HNObjectPoint* p = pointOf(self);
    if (p == nullptr || count < 1)
        return count;
    Args a{f, count};
    const int32_t t = toTwipsFloor(a.number());
    (y ? p->point.y : p->point.x) = t;
    return a.count;
}
int32_t pointXSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return pointCoordinateSet(self, count, f, false);
}
int32_t pointYSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return pointCoordinateSet(self, count, f, true);
}

int32_t pointLengthGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectPoint* p = pointOf(self);
    if (p == nullptr)
        return count;
    const int32_t x = p->point.x, y = p->point.y;
    // A coordinate at either end of the 32-bit range stands for an infinite one here, so the
    // length is reported as infinity and the squares are never formed.
    if (x == INT32_MAX || x == INT32_MIN || y == INT32_MAX || y == INT32_MIN) {
        setNumber(result, YLFixed2_fromBits(kYLFixed2PosInf), self->machine);
        return count;
    }
    // Works in twips and divides at the end: a point at 3, 4 pixels is 60, 80 twips, the squares
    // sum to 10000, the root is 100, and the result is 5. The squares wrap, which starts at 46341
    // twips (about 2317 pixels) on one axis.
    const YLFixed2 s = YLFixed2_fromInt(YLInt32_add(mul32(x, x), mul32(y, y)));
    YLFixed2 root;
    YLFixed2_sqrt(&s, &root);
    YLFixed2_divi(&root, 20);
    setNumber(result, root, self->machine);
    return count;
}

// Read-only: nothing is consumed.
int32_t readOnlySet(HNObject*, int32_t count, HNValue*, HNActionStackFrame*) { return count; }

// add and subtract: a new Point of this plus or minus p.
int32_t pointCombine(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f, bool subtract)
{
    // The result is written just when the argument is a Point; otherwise it keeps the value it
    // came with. Neither operand changes.
    HNObjectPoint* p = pointOf(self);
    if (p == nullptr || count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.value();
    if (HNObjectPoint* q = pointOf(v)) {
        const int32_t x
            = subtract ? YLInt32_sub(p->point.x, q->point.x) : YLInt32_add(p->point.x, q->point.x);
        const int32_t y
            = subtract ? YLInt32_sub(p->point.y, q->point.y) : YLInt32_add(p->point.y, q->point.y);
        setPointResult(result, x, y, f->machine);
    }
    // Freed after the last use of q, which points into the object this value holds.
    HNValue_free(&v);
    return a.count;
}
int32_t pointAdd(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return pointCombine(self, count, result, f, false);
}
int32_t pointSubtract(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return pointCombine(self, count, result, f, true);
}

int32_t pointClone(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (HNObjectPoint* p = pointOf(self))
        setPointResult(result, p->point.x, p->point.y, f->machine);
    return count;
}

int32_t pointEquals(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectPoint* p = pointOf(self);
    if (p == nullptr || count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.value();
    // A non-Point argument leaves the result unset, not false; rectEquals answers false in that
    // case.
    if (HNObjectPoint* q = pointOf(v))
        HNValue_setBoolean(result, p->point.x == q->point.x && p->point.y == q->point.y ? 1 : 0);
    HNValue_free(&v);
    return a.count;
}

int32_t pointNormalize(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectPoint* p = pointOf(self);
    if (p == nullptr)
        return count;
    // The squares are divided by 400 to turn square twips into square pixels, truncating each axis
    // separately. When both coordinates are under 20 twips, both terms are 0 and so is the length.
    YLFixed2 s = YLFixed2_fromInt(mul32(p->point.x, p->point.x) / 400);
    const YLFixed2 sy = YLFixed2_fromInt(mul32(p->point.y, p->point.y) / 400);
    YLFixed2_add(&s, &sy);
    YLFixed2 length;
    YLFixed2_sqrt(&s, &length);
    // Guards the division. A point of length 0 keeps its coordinates, and the scaling below still
    // applies to them.
    if (YLFixed2_bits(length) != 0) {
        YLFixed2 x = YLFixed2_fromInt(p->point.x), y = YLFixed2_fromInt(p->point.y);
        // Twips over a length in pixels leave a vector about 20 twips long, which is one pixel:
        // 60, 80 over 5 gives 12, 16, that is 0.6, 0.8.
        YLFixed2_div(&x, &length);
        YLFixed2_div(&y, &length);
        p->point.x = x.integer;
        p->point.y = y.integer;
    }
    Args a{f, count};
    // Scales the unit vector by the requested length; without an argument the point stays at unit
    // length. The vector was already cut to whole twips, and that carries through: from 1, 1 pixel
    // the unit vector is 14, 14 twips, and a length of 10 gives 140 twips, or 7 pixels, on each
    // axis.
    if (count > 0) {
        const YLFixed2 n = a.number();
        YLFixed2 x = YLFixed2_fromInt(p->point.x), y = YLFixed2_fromInt(p->point.y);
        YLFixed2_mul(&x, &n);
        YLFixed2_mul(&y, &n);
        p->point.x = x.integer;
        p->point.y = y.integer;
    }
    // The result is this same point, changed in place, not a copy.
    HNValue_setObject(result, p);
    return a.count;
}

int32_t pointOffset(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectPoint* p = pointOf(self);
    // Both distances are required; with one argument the point does not move and the argument
    // stays unread.
    if (p == nullptr || count < 2)
        return count;
    Args a{f, count};
    p->point.x = YLInt32_add(p->point.x, toTwipsFloor(a.number()));
    p->point.y = YLInt32_add(p->point.y, toTwipsFloor(a.number()));
    return a.count;
}

int32_t pointToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (HNObjectPoint* p = pointOf(self)) {
        char text[80] = "";
        appendCoordinate(text, sizeof text, "(x=", p->point.x);
        appendCoordinate(text, sizeof text, ", y=", p->point.y);
        // The bound leaves room for the terminator. A point at 25, 40 twips reads (x=1.25, y=2).
        std::strncat(text, ")", sizeof text - std::strlen(text) - 1);
        HNValue_setCString(result, text, f->machine->heap);
    }
    return count;
}

int32_t pointDistance(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 2)
        return count;
    Args a{f, count};
    // The declarators are evaluated left to right, so v1 is the first argument. Both values are
    // held until the end because p1 and p2 point into their objects.
    HNValue v1 = a.value(), v2 = a.value();
    HNObjectPoint* p1 = pointOf(v1);
    HNObjectPoint* p2 = pointOf(v2);
    if (p1 != nullptr && p2 != nullptr) {
        // Differences are cut to whole pixels before squaring: 79 and 80 twips become 3 and 4, and
        // the distance is 5. The squares and their sum wrap at 32 bits before the root is taken.
        const int32_t dx = YLInt32_sub(p1->point.x, p2->point.x) / 20;
        const int32_t dy = YLInt32_sub(p1->point.y, p2->point.y) / 20;
        YLFixed2 n;
        YLFixed2_setDouble(
            &n, std::sqrt(static_cast<double>(YLInt32_add(mul32(dx, dx), mul32(dy, dy)))));
        setNumber(result, n, f->machine);
    }
    HNValue_free(&v1);
    HNValue_free(&v2);
    return a.count;
}

// p2 + f * (p1 - p2) with a 16.16 factor, each product rounded to the nearest twip.
int32_t interpolateCoordinate(int32_t a, int32_t b, YLFixed1 factor)
{
    // The difference wraps at 32 bits, but the product is formed in 64, so the factor cannot
    // overflow it. Adding 0x8000 before the shift rounds to nearest: from b = 0 to a = 1 with
    // factor 0x8000 the sum is 0x10000, which shifts to 1.
    const int64_t product = static_cast<int64_t>(factor) * YLInt32_sub(a, b) + 0x8000;
    return YLInt32_add(
        b, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product >> 16))));
}

int32_t pointInterpolate(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 3)
        return count;
    Args a{f, count};
    HNValue v1 = a.value(), v2 = a.value();
    const YLFixed2 n = a.number();
    HNObjectPoint* p1 = pointOf(v1);
    HNObjectPoint* p2 = pointOf(v2);
    if (p1 != nullptr && p2 != nullptr) {
        // Factors of exactly 1 and 0 return the first and second point unchanged, without a pass
        // through 16.16. The factor is not limited to that range here, so 2 gives a point beyond
        // the first one.
        const int64_t bits = YLFixed2_bits(n);
        if (bits == YLFixed2_bits(YLFixed2_fromInt(1))) {
            setPointResult(result, p1->point.x, p1->point.y, f->machine);
        } else if (bits == 0) {
            setPointResult(result, p2->point.x, p2->point.y, f->machine);
        } else {
            const YLFixed1 factor = YLFixed2_valueYLSingle(&n);
            setPointResult(result, interpolateCoordinate(p1->point.x, p2->point.x, factor),
                interpolateCoordinate(p1->point.y, p2->point.y, factor), f->machine);
        }
    }
    HNValue_free(&v1);
    HNValue_free(&v2);
    return a.count;
}

// Rounds as toTwipsRound does but without the factor 20, for numbers that are already in twips.
int32_t roundedInteger(const YLFixed2& n)
{
    return YLInt32_add(n.integer, n.fraction >= 0x80000000u ? 1 : 0);
}

int32_t pointPolar(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 2)
        return count;
    Args a{f, count};
    YLFixed2 length = a.number();
    const YLFixed2 angle = a.number();
    // Scaling the length to twips first puts both products directly in twips. Length 5 at angle 0
    // gives 100 and 0 twips, the point 5, 0.
    YLFixed2_muli(&length, 20);
    YLFixed2 x, y;
    YLFixed2_cos(&angle, &x);
    YLFixed2_sin(&angle, &y);
    YLFixed2_mul(&x, &length);
    YLFixed2_mul(&y, &length);
    setPointResult(result, roundedInteger(x), roundedInteger(y), f->machine);
    return a.count;
}

// ---- Rectangle

int32_t rectangleConstructor(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    HNObjectRectangle* r = rectangleOf(self);
    if (!construct || r == nullptr)
        return count;
    // Reads x, y, width and height in that order. Missing ones count as 0, and arguments beyond
    // the fourth are reported as unread.
    const int32_t used = count < 4 ? count : 4;
    Args a{f, used};
    YLFixed2 values[4]
        = {YLFixed2_fromInt(0), YLFixed2_fromInt(0), YLFixed2_fromInt(0), YLFixed2_fromInt(0)};
    for (int32_t i = 0; i < used; ++i)
        values[i] = a.number();
    r->rect.xmin = toTwipsRoundFinite(values[0]);
    r->rect.ymin = toTwipsRoundFinite(values[1]);
    // The width is rounded by itself and then added to the rounded left edge. With x and width
    // both 1.125 the edges are 23 and 46 twips; rounding the sum of 2.25 pixels would give 45.
    r->rect.xmax = YLInt32_add(r->rect.xmin, toTwipsRoundFinite(values[2]));
    r->rect.ymax = YLInt32_add(r->rect.ymin, toTwipsRoundFinite(values[3]));
    return count - used;
}

// kX and kLeft read the same edge but differ when set, as do kY and kTop: x and y move the
// rectangle, left and top resize it.
enum Edge { kX, kY, kLeft, kTop, kRight, kBottom, kWidth, kHeight };

// Reads an edge or derives a size from two of them. The differences wrap, and an inverted
// rectangle reports a negative width or height.
int32_t edgeGet(HNObject* self, int32_t count, HNValue* result, Edge e)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr)
        return count;
    const YLRect& r = o->rect;
    int32_t t = 0;
    switch (e) {
    case kX:
    case kLeft:
        t = r.xmin;
        break;
    case kY:
    case kTop:
        t = r.ymin;
        break;
    case kRight:
        t = r.xmax;
        break;
    case kBottom:
        t = r.ymax;
        break;
    case kWidth:
        t = YLInt32_sub(r.xmax, r.xmin);
        break;
    case kHeight:
        t = YLInt32_sub(r.ymax, r.ymin);
        break;
    }
    setNumber(result, toPixels(t), self->machine);
    return count;
}

// Changes one edge or dimension. For a rectangle from 0 to 200 twips across, setting x to 5 pixels
// gives 100 to 300, while setting left to 5 gives 100 to 200.
int32_t edgeSet(HNObject* self, int32_t count, HNActionStackFrame* f, Edge e)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr || count < 1)
        return count;
    Args a{f, count};
    const YLFixed2 n = a.number();
    YLRect& r = o->rect;
    switch (e) {
    case kX: {
        // The width has to be taken before xmin is overwritten, because the new right edge is
        // built from it.
        const int32_t width = YLInt32_sub(r.xmax, r.xmin);
        r.xmin = toTwipsRoundFinite(n);
        r.xmax = YLInt32_add(r.xmin, width);
        break;
    }
    case kY: {
        const int32_t height = YLInt32_sub(r.ymax, r.ymin);
        r.ymin = toTwipsRoundFinite(n);
        r.ymax = YLInt32_add(r.ymin, height);
        break;
    }
    case kLeft:
        // The four edge cases convert with toTwipsRound directly, so special numbers are not
        // replaced by 0 as they are for position and size. The opposite edge stays, and the edges
        // may end up crossed.
        r.xmin = toTwipsRound(n);
        break;
    case kTop:
        r.ymin = toTwipsRound(n);
        break;
    case kRight:
        r.xmax = toTwipsRound(n);
        break;
    case kBottom:
        r.ymax = toTwipsRound(n);
        break;
    case kWidth:
        // Sizes are measured from the left and top edges, which stay in place while the far edge
        // moves.
        r.xmax = YLInt32_add(r.xmin, toTwipsRoundFinite(n));
        break;
    case kHeight:
        r.ymax = YLInt32_add(r.ymin, toTwipsRoundFinite(n));
        break;
    }
    return a.count;
}

// Defines the getter and setter pair a property table entry needs, since those signatures have no
// room for the edge. HN_EDGE(rectX, kX) yields rectXGet and rectXSet.
#define HN_EDGE(name, edge)                                                                        \
    int32_t name##Get(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)         \
    {                                                                                              \
        return edgeGet(self, count, result, edge);                                                 \
    }                                                                                              \
    int32_t name##Set(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)              \
    {                                                                                              \
        return edgeSet(self, count, f, edge);                                                      \
    }
HN_EDGE(rectX, kX)
HN_EDGE(rectY, kY)
HN_EDGE(rectLeft, kLeft)
HN_EDGE(rectTop, kTop)
HN_EDGE(rectRight, kRight)
HN_EDGE(rectBottom, kBottom)
HN_EDGE(rectWidth, kWidth)
HN_EDGE(rectHeight, kHeight)
#undef HN_EDGE

enum Corner { kTopLeft, kBottomRight, kSize };

// Each read makes a new Point; the size comes back as a Point of width and height. A script that
// changes the returned point does not change the rectangle, and has to assign it back.
int32_t cornerGet(HNObject* self, int32_t count, HNValue* result, Corner c)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr)
        return count;
    const YLRect& r = o->rect;
    YLVirtualMachine2* vm = self->machine;
    if (c == kTopLeft)
        setPointResult(result, r.xmin, r.ymin, vm);
    else if (c == kBottomRight)
        setPointResult(result, r.xmax, r.ymax, vm);
    else
        setPointResult(result, YLInt32_sub(r.xmax, r.xmin), YLInt32_sub(r.ymax, r.ymin), vm);
    return count;
}

// The argument is read as a Point; an object of any other class changes nothing.
int32_t cornerSet(HNObject* self, int32_t count, HNActionStackFrame* f, Corner c)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr || count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.value();
    if (HNObjectPoint* p = pointOf(v)) {
        YLRect& r = o->rect;
        // Setting topLeft moves that corner alone, so the size changes, unlike setting x and y.
        // Setting size keeps the top left corner and moves the other one. The point's twips are
        // used without another conversion.
        if (c == kTopLeft) {
            r.xmin = p->point.x;
            r.ymin = p->point.y;
        } else if (c == kBottomRight) {
            r.xmax = p->point.x;
            r.ymax = p->point.y;
        } else {
            r.xmax = YLInt32_add(r.xmin, p->point.x);
            r.ymax = YLInt32_add(r.ymin, p->point.y);
        }
    }
    HNValue_free(&v);
    return a.count;
}

// The same adapter pair as for the edges, with the corner bound in.
#define HN_CORNER(name, corner)                                                                    \
    int32_t name##Get(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)         \
    {                                                                                              \
        return cornerGet(self, count, result, corner);                                             \
    }                                                                                              \
    int32_t name##Set(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)              \
    {                                                                                              \
        return cornerSet(self, count, f, corner);                                                  \
    }
HN_CORNER(rectTopLeft, kTopLeft)
HN_CORNER(rectBottomRight, kBottomRight)
HN_CORNER(rectSize, kSize)
#undef HN_CORNER

int32_t rectClone(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (HNObjectRectangle* o = rectangleOf(self))
        setRectangleResult(result, o->rect, f->machine);
    return count;
}

// Left and top edges belong to the rectangle, right and bottom ones do not: from 0 to 200, 0 is
// inside and 200 is not. A rectangle with no width or height therefore holds no point.
bool holds(const YLRect& r, int32_t x, int32_t y)
{
    return r.xmin <= x && x < r.xmax && r.ymin <= y && y < r.ymax;
}

int32_t rectContains(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr || count < 2)
        return count;
    Args a{f, count};
    // Rounding happens before the test, so 9.99 pixels become 200 twips and fall outside a
    // rectangle that ends at 10 pixels.
    const int32_t x = toTwipsRound(a.number());
    const int32_t y = toTwipsRound(a.number());
    HNValue_setBoolean(result, holds(o->rect, x, y) ? 1 : 0);
    return a.count;
}

int32_t rectContainsPoint(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr || count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.value();
    const HNObjectPoint* p = pointOf(v);
    // Unlike most queries here, an argument of the wrong type gives a definite false.
    HNValue_setBoolean(result, p != nullptr && holds(o->rect, p->point.x, p->point.y) ? 1 : 0);
    HNValue_free(&v);
    return a.count;
}

int32_t rectContainsRectangle(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr || count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.value();
    bool inside = false;
    if (const HNObjectRectangle* q = rectangleOf(v)) {
        const YLRect& r = o->rect;
        const YLRect& s = q->rect;
        // The far edges of s may coincide with those of r, so a rectangle contains an equal one of
        // positive size. A zero-width s is accepted strictly between the left and right edges of r
        // but not on the left one: in 0 to 200, 50 to 50 passes and 0 to 0 fails at r.xmin <
        // s.xmax.
        inside = r.xmin <= s.xmin && s.xmin < r.xmax && r.ymin <= s.ymin && s.ymin < r.ymax
            && r.xmin < s.xmax && s.xmax <= r.xmax && r.ymin < s.ymax && s.ymax <= r.ymax;
    }
    HNValue_setBoolean(result, inside ? 1 : 0);
    HNValue_free(&v);
    return a.count;
}

int32_t rectEquals(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr || count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.value();
    const HNObjectRectangle* q = rectangleOf(v);
    const YLRect& r = o->rect;
    // Compares edges exactly, so two empty rectangles at different places are unequal. A
    // non-Rectangle argument gives false.
    HNValue_setBoolean(result,
        q != nullptr && q->rect.xmin == r.xmin && q->rect.ymin == r.ymin && q->rect.xmax == r.xmax
                && q->rect.ymax == r.ymax
            ? 1
            : 0);
    HNValue_free(&v);
    return a.count;
}

// Moves each edge outward, so the size grows by twice the amount: 20 twips turn 0 to 200 into -20
// to 220, a width of 240. Negative amounts shrink it and may cross the edges.
void inflateBy(YLRect& r, int32_t dx, int32_t dy)
{
    r.xmin = YLInt32_sub(r.xmin, dx);
    r.xmax = YLInt32_add(r.xmax, dx);
    r.ymin = YLInt32_sub(r.ymin, dy);
    r.ymax = YLInt32_add(r.ymax, dy);
}

// Both edges of an axis move by the same wrapped amount, so the width and height stay the same
// even on overflow.
void offsetBy(YLRect& r, int32_t dx, int32_t dy)
{
    r.xmin = YLInt32_add(r.xmin, dx);
    r.xmax = YLInt32_add(r.xmax, dx);
    r.ymin = YLInt32_add(r.ymin, dy);
    r.ymax = YLInt32_add(r.ymax, dy);
}

// The number times 20.0 by a full multiplication, then its integer word.
int32_t inflateTwips(YLFixed2 n)
{
    // There is no rounding step: 1.125 pixels become 22 twips here, where toTwipsRound gives 23.
    const YLFixed2 twenty = YLFixed2_fromInt(20);
    YLFixed2_mul(&n, &twenty);
    return n.integer;
}

int32_t rectInflate(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectRectangle* o = rectangleOf(self);
    // Both amounts are required; a single argument is left unread and the rectangle stays as it
    // is.
    if (o == nullptr || count < 2)
        return count;
    Args a{f, count};
    const int32_t dx = inflateTwips(a.number());
    const int32_t dy = inflateTwips(a.number());
    inflateBy(o->rect, dx, dy);
    return a.count;
}

int32_t rectOffset(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr || count < 2)
        return count;
    Args a{f, count};
    // Converts with toTwipsFloor, as Point.offset does, and not with the rounding the edge setters
    // use.
    const int32_t dx = toTwipsFloor(a.number());
    const int32_t dy = toTwipsFloor(a.number());
    offsetBy(o->rect, dx, dy);
    return a.count;
}

// inflatePoint and offsetPoint: by a Point's twips; any other argument changes nothing.
int32_t rectByPoint(HNObject* self, int32_t count, HNActionStackFrame* f, bool inflate)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr || count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.value();
    // The coordinates are already in twips, so they skip the conversion that rectInflate and
    // rectOffset apply to their numbers.
    if (const HNObjectPoint* p = pointOf(v)) {
        if (inflate)
            inflateBy(o->rect, p->point.x, p->point.y);
        else
            offsetBy(o->rect, p->point.x, p->point.y);
    }
    HNValue_free(&v);
    return a.count;
}
int32_t rectInflatePoint(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return rectByPoint(self, count, f, true);
}
int32_t rectOffsetPoint(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return rectByPoint(self, count, f, false);
}

int32_t rectIntersection(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr || count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.value();
    if (const HNObjectRectangle* q = rectangleOf(v)) {
        const YLRect& r = o->rect;
        const YLRect& s = q->rect;
        // Every case without a common area answers with the zero rectangle at the origin, not an
        // empty one at the place of contact.
        YLRect out{0, 0, 0, 0};
        if (!isEmpty(r) && !isEmpty(s)) {
            // The larger near edges and the smaller far edges: 0 to 200 and 100 to 300 meet in 100
            // to 200. Rectangles that just touch give a box of width 0, which the next test
            // rejects.
            const YLRect box{r.xmin > s.xmin ? r.xmin : s.xmin, r.ymin > s.ymin ? r.ymin : s.ymin,
                r.xmax < s.xmax ? r.xmax : s.xmax, r.ymax < s.ymax ? r.ymax : s.ymax};
            if (!isEmpty(box))
                out = box;
        }
        setRectangleResult(result, out, f->machine);
    }
    HNValue_free(&v);
    return a.count;
}

int32_t rectIntersects(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr || count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.value();
    if (const HNObjectRectangle* q = rectangleOf(v)) {
        const YLRect& r = o->rect;
        const YLRect& s = q->rect;
        // The comparisons are strict, so rectangles sharing just an edge do not meet, in agreement
        // with rectIntersection. The empty tests are needed because a zero-width rectangle lying
        // inside another would pass the comparisons.
        const bool meet = !isEmpty(r) && !isEmpty(s) && s.xmin < r.xmax && r.xmin < s.xmax
            && s.ymin < r.ymax && r.ymin < s.ymax;
        HNValue_setBoolean(result, meet ? 1 : 0);
    }
    HNValue_free(&v);
    return a.count;
}

int32_t rectIsEmpty(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectRectangle* o = rectangleOf(self))
        HNValue_setBoolean(result, isEmpty(o->rect) ? 1 : 0);
    return count;
}

int32_t rectSetEmpty(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (HNObjectRectangle* o = rectangleOf(self))
        o->rect = YLRect{0, 0, 0, 0};
    return count;
}

int32_t rectToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (HNObjectRectangle* o = rectangleOf(self)) {
        const YLRect& r = o->rect;
        char text[128] = "";
        appendCoordinate(text, sizeof text, "(x=", r.xmin);
        appendCoordinate(text, sizeof text, ", y=", r.ymin);
        // The text shows sizes, not far edges: edges 20, 40, 220, 140 in twips read (x=1, y=2,
        // w=10, h=5).
        appendCoordinate(text, sizeof text, ", w=", YLInt32_sub(r.xmax, r.xmin));
        appendCoordinate(text, sizeof text, ", h=", YLInt32_sub(r.ymax, r.ymin));
        std::strncat(text, ")", sizeof text - std::strlen(text) - 1);
        HNValue_setCString(result, text, f->machine->heap);
    }
    return count;
}

// The smallest box holding both; worked out here rather than with the display list's union,
// whose empty marker a script rectangle may hold as an ordinary left edge.
int32_t rectUnion(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectRectangle* o = rectangleOf(self);
    if (o == nullptr || count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.value();
    if (const HNObjectRectangle* q = rectangleOf(v)) {
        const YLRect& r = o->rect;
        const YLRect& s = q->rect;
        // An empty rectangle contributes nothing, not even its position. If this one is empty, the
        // result is the argument as it stands, even when that is empty too; if just the argument
        // is empty, the result is a copy of this one.
        YLRect out = r;
        if (isEmpty(r))
            out = s;
        else if (!isEmpty(s))
            out = YLRect{r.xmin < s.xmin ? r.xmin : s.xmin, r.ymin < s.ymin ? r.ymin : s.ymin,
                r.xmax > s.xmax ? r.xmax : s.xmax, r.ymax > s.ymax ? r.ymax : s.ymax};
        setRectangleResult(result, out, f->machine);
    }
    HNValue_free(&v);
    return a.count;
}

} // namespace

// A class of the package: its constructor stored under its name with flags 7 and its
// prototype kept in the machine's slot. Null when the function cannot be made.
void HNScript_addPackageClass(HNObject* package, const char* name, HNNativeEntry entry,
    const HNObjectOps* ops, const HNClassMethod* methods, const HNClassProperty* properties,
    const HNClassMethod* statics, int slot)
{
    YLVirtualMachine2* vm = package->machine;
    // ops becomes the native type of instances, which HNObjectFunction_execute looks up during
    // construction. It must be the table the class's methods check for, or they would reject their
    // own objects.
    HNObject* c = HNObject_newFunction(&HNObjectBuiltInFunction_ops, entry, ops, vm);
    if (c == nullptr)
        return;
    HNObject_addClassMembers(c, methods, properties, statics);
    if (HNVariable* v = HNVariablePool_newVariable(package->members, name)) {
        HNValue_setObject(&v->value, c);
        v->flags = 7;
    }
    // The slot is what native creators such as HNObjectPoint_newTwip read to link their objects.
    // It is filled before the unref, because c may have no other holder if the variable could not
    // be made.
    HNScript_setPrototype(vm, slot, c->prototype);
    HNObject_unref(c);
}

// Makes a Point from native code without running the constructor; its methods come from the
// prototype in the machine's slot. The caller owns the returned reference. Null when the object
// cannot be made.
HNObject* HNObjectPoint_newTwip(int32_t x, int32_t y, HNPlayer* player)
{
    YLVirtualMachine2* vm = &player->vm;
    auto* p = static_cast<HNObjectPoint*>(
        HNObject_newInstance(&kPointOps, vm->prototypes[kHNProtoPoint], vm));
    if (p == nullptr)
        return nullptr;
    p->point = HNPoint{x, y};
    return p;
}

HNObject* HNObjectPoint_new(int32_t x, int32_t y, HNPlayer* player)
{
    // Whole pixels to twips with wrapping: 107374182 is the largest value that still fits, and
    // 107374183 turns negative.
    return HNObjectPoint_newTwip(mul32(x, 20), mul32(y, 20), player);
}

// Copies the four edges, so rect may point to a local, but it must not be null. The caller owns
// the returned reference.
HNObject* HNObjectRectangle_new(const YLRect* rect, HNPlayer* player)
{
    YLVirtualMachine2* vm = &player->vm;
    auto* o = static_cast<HNObjectRectangle*>(
        HNObject_newInstance(&kRectangleOps, vm->prototypes[kHNProtoRectangle], vm));
    if (o == nullptr)
        return nullptr;
    o->rect = *rect;
    return o;
}

// Does not check the type: the object must be a Point, which HNObjectPoint_is can tell beforehand.
// The pointer leads into the object, so writes change the Point, and it is valid for as long as
// the object lives.
HNPoint* HNObjectPoint_getPoint(HNObject* point)
{
    return &static_cast<HNObjectPoint*>(point)->point;
}

// The same terms as for HNObjectPoint_getPoint: a Rectangle is required, and the edges are exposed
// in place.
YLRect* HNObjectRectangle_getRect(HNObject* rectangle)
{
    return &static_cast<HNObjectRectangle*>(rectangle)->rect;
}

bool HNObjectPoint_is(const HNObject* object)
{
    return object != nullptr && object->ops == &kPointOps;
}

bool HNObjectRectangle_is(const HNObject* object)
{
    return object != nullptr && object->ops == &kRectangleOps;
}

// Builds the package object and installs its classes in it. The caller owns the returned
// reference. A class that cannot be made is left out without stopping the others.
HNObject* HNObjectGeom_new(YLVirtualMachine2* vm)
{
    HNObject* geom = HNObjectObject_new(vm);
    if (geom == nullptr)
        return nullptr;
    // Each table ends with a null entry, which has to stay last when members are added.
    static const HNClassMethod pointMethods[] = {{"add", pointAdd}, {"subtract", pointSubtract},
        {"clone", pointClone}, {"equals", pointEquals}, {"normalize", pointNormalize},
        {"offset", pointOffset}, {"toString", pointToString}, {nullptr, nullptr}};
    // length has a setter that ignores the assignment and leaves the argument unread.
    static const HNClassProperty pointProperties[]
        = {{"x", pointXGet, pointXSet}, {"y", pointYGet, pointYSet},
            {"length", pointLengthGet, readOnlySet}, {nullptr, nullptr, nullptr}};
    static const HNClassMethod pointStatics[] = {{"distance", pointDistance},
        {"interpolate", pointInterpolate}, {"polar", pointPolar}, {nullptr, nullptr}};
    static const HNClassMethod rectMethods[] = {{"clone", rectClone}, {"contains", rectContains},
        {"containsPoint", rectContainsPoint}, {"containsRectangle", rectContainsRectangle},
        {"equals", rectEquals}, {"inflate", rectInflate}, {"inflatePoint", rectInflatePoint},
        {"intersection", rectIntersection}, {"intersects", rectIntersects},
        {"isEmpty", rectIsEmpty}, {"offset", rectOffset}, {"offsetPoint", rectOffsetPoint},
        {"setEmpty", rectSetEmpty}, {"toString", rectToString}, {"union", rectUnion},
        {nullptr, nullptr}};
    static const HNClassProperty rectProperties[]
        = {{"x", rectXGet, rectXSet}, {"y", rectYGet, rectYSet}, {"left", rectLeftGet, rectLeftSet},
            {"top", rectTopGet, rectTopSet}, {"right", rectRightGet, rectRightSet},
            {"bottom", rectBottomGet, rectBottomSet}, {"width", rectWidthGet, rectWidthSet},
            {"height", rectHeightGet, rectHeightSet}, {"topLeft", rectTopLeftGet, rectTopLeftSet},
            {"bottomRight", rectBottomRightGet, rectBottomRightSet},
            {"size", rectSizeGet, rectSizeSet}, {nullptr, nullptr, nullptr}};
    HNScript_addPackageClass(geom, "Point", pointConstructor, &kPointOps, pointMethods,
        pointProperties, pointStatics, kHNProtoPoint);
    HNScript_addPackageClass(geom, "Rectangle", rectangleConstructor, &kRectangleOps, rectMethods,
        rectProperties, nullptr, kHNProtoRectangle);
    HNScript_addTransformClasses(geom);
    return geom;
}

// flash.geom: the flash package object is made here when no other class has made it yet.
void HNScript_registerGeom(YLVirtualMachine2* vm, HNObject* global)
{
    HNValue flashValue = kHNValueUndefined;
    HNObject_getMember(global, "flash", &flashValue);
    HNObject* flash = HNValue_isObject(flashValue) ? HNValue_object(flashValue) : nullptr;
    // Takes a reference before the value is freed, since the value may be what keeps the object
    // alive. From here both ways of getting flash, found or newly made, own one reference, and the
    // single unref at the end matches either.
    HNObject_ref(flash);
    HNValue_free(&flashValue);
    if (flash == nullptr) {
        flash = HNObjectObject_new(vm);
        // Without the package object there is nowhere to put geom, so registration ends here.
        if (flash == nullptr)
            return;
        // Content that defines classes of its own under flash adds them to this object.
        if (HNVariable* v = HNVariablePool_newVariable(global->members, "flash")) {
            HNValue_setObject(&v->value, flash);
            v->flags = 7;
        }
    }
    if (HNObject* geom = HNObjectGeom_new(vm)) {
        if (HNVariable* v = HNVariablePool_newVariable(flash->members, "geom")) {
            HNValue_setObject(&v->value, geom);
            v->flags = 7;
        }
        // The variable holds its own reference; if it could not be made, this release frees the
        // package.
        HNObject_unref(geom);
    }
    HNObject_unref(flash);
}

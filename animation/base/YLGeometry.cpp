// Rectangle, matrix and point operations of the animation runtime, integer only.
#include "YLGeometry.h"

#include <cmath>

#include "YLFixed.h"

namespace {

// Holds sqrt(1 + r*r) with 20 fraction bits for r = i/64. The 65th entry covers r = 1 exactly,
// when both legs are equal.
struct DistanceTable {
    int32_t v[65];
    DistanceTable()
    {
        for (int i = 0; i <= 64; ++i) {
            double r = i / 64.0;
            v[i] = static_cast<int32_t>(std::lround(std::sqrt(1.0 + r * r) * 1048576.0));
        }
    }
};
const DistanceTable& distances()
{
    static const DistanceTable table;
    return table;
}

// Keeps the low 32 bits, so sums and products computed in 64 bits wrap instead of overflowing a
// signed int.
int32_t wrap(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
int32_t add(int32_t a, int32_t b) { return wrap(int64_t{a} + b); }
int32_t mul32(int32_t a, int32_t b) { return wrap(int64_t{a} * b); }
// The lowest int32_t has no positive counterpart and comes back unchanged, still negative.
int32_t absOf(int32_t v) { return v < 0 ? wrap(-int64_t{v}) : v; }

} // namespace

// Set during static initialization, so HNPoint_lengthXY must not be called from an initializer
// that runs earlier.
const int32_t* const distance_table = distances().v;

void HNRect_setEmpty(YLRect* r) { r->xmin = r->ymin = r->xmax = r->ymax = kYLRectEmpty; }

// Accepts the corners in either order and sorts each axis, which gives the min <= max that the
// other rectangle functions rely on.
void HNRect_set(YLRect* r, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    r->xmin = x1 < x2 ? x1 : x2;
    r->xmax = x1 < x2 ? x2 : x1;
    r->ymin = y1 < y2 ? y1 : y2;
    r->ymax = y1 < y2 ? y2 : y1;
}

namespace {
void moveSides(YLRect* r, int32_t inwards)
{
    // An empty rectangle is marked by its side values, so moving them would turn the mark into
    // ordinary coordinates.
    if (HNRect_isEmpty(r))
        return;
    r->xmin = add(r->xmin, inwards);
    r->ymin = add(r->ymin, inwards);
    r->xmax = add(r->xmax, -inwards);
    r->ymax = add(r->ymax, -inwards);
    // Sides that meet still count as a rectangle: 0..10 shrunk by 5 stays as 5..5, while shrinking
    // by 6 gives 6..4 and so empty.
    if (r->xmax < r->xmin || r->ymax < r->ymin)
        HNRect_setEmpty(r);
}
} // namespace

void HNRect_shrink(YLRect* r, int32_t d) { moveSides(r, d); }
void HNRect_expand(YLRect* r, int32_t d) { moveSides(r, wrap(-int64_t{d})); }

void HNRect_unionPoint(YLRect* r, const HNPoint* p)
{
    if (HNRect_isEmpty(r)) {
        *r = YLRect{p->x, p->y, p->x, p->y};
        return;
    }
    // One else-if per axis is enough because min <= max: a point below the minimum cannot also lie
    // above the maximum.
    if (p->x < r->xmin)
        r->xmin = p->x;
    else if (p->x > r->xmax)
        r->xmax = p->x;
    if (p->y < r->ymin)
        r->ymin = p->y;
    else if (p->y > r->ymax)
        r->ymax = p->y;
}

void HNRect_union(const YLRect* a, const YLRect* b, YLRect* out)
{
    if (HNRect_isEmpty(a)) {
        *out = *b;
        return;
    }
    if (HNRect_isEmpty(b)) {
        *out = *a;
        return;
    }
    // Built in a local first, so out may be the same object as a or b.
    YLRect r{a->xmin < b->xmin ? a->xmin : b->xmin, a->ymin < b->ymin ? a->ymin : b->ymin,
        a->xmax > b->xmax ? a->xmax : b->xmax, a->ymax > b->ymax ? a->ymax : b->ymax};
    *out = r;
}

void HNRect_intersection(const YLRect* a, const YLRect* b, YLRect* out)
{
    if (HNRect_isEmpty(a) || HNRect_isEmpty(b)) {
        HNRect_setEmpty(out);
        return;
    }
    YLRect r{a->xmin > b->xmin ? a->xmin : b->xmin, a->ymin > b->ymin ? a->ymin : b->ymin,
        a->xmax < b->xmax ? a->xmax : b->xmax, a->ymax < b->ymax ? a->ymax : b->ymax};
    // Rectangles that only touch give a zero-width or zero-height result, not an empty one;
    // HNRect_hasIntersection uses the same inclusive comparison.
    if (r.xmax >= r.xmin && r.ymax >= r.ymin)
        *out = r;
    else
        HNRect_setEmpty(out);
}

bool HNRect_hasIntersection(const YLRect* a, const YLRect* b)
{
    return !HNRect_isEmpty(a) && !HNRect_isEmpty(b) && a->xmax >= b->xmin && b->xmax >= a->xmin
        && a->ymax >= b->ymin && b->ymax >= a->ymin;
}

bool HNRect_hasPoint(const YLRect* r, const HNPoint* p)
{
    return r->xmin <= p->x && p->x <= r->xmax && r->ymin <= p->y && p->y <= r->ymax;
}

// reach-kept: geometry service with no caller in the runtime
bool HNRect_isSame(const YLRect* a, const YLRect* b)
{
    return a->xmin == b->xmin && a->ymin == b->ymin && a->xmax == b->xmax && a->ymax == b->ymax;
}

// Replaces two rectangles that overlap vertically with two stacked ones covering the same area.
// The span is cut into top, middle and bottom bands, and the middle band joins whichever neighbour
// adds less uncovered area. The y ranges must overlap, or the middle band has negative height.
void HNRect_decompose(YLRect* a, YLRect* b)
{
    const YLRect& upper = a->ymin < b->ymin ? *a : *b;  // b when equal
    const YLRect& lower = a->ymax >= b->ymax ? *a : *b; // a when equal
    int32_t minY = a->ymin < b->ymin ? a->ymin : b->ymin;
    int32_t maxY = a->ymin < b->ymin ? b->ymin : a->ymin;
    int32_t minYmax = a->ymax < b->ymax ? a->ymax : b->ymax;
    int32_t maxYmax = a->ymax < b->ymax ? b->ymax : a->ymax;
    YLRect T{upper.xmin, minY, upper.xmax, maxY};
    YLRect B{lower.xmin, minYmax, lower.xmax, maxYmax};
    YLRect M{a->xmin < b->xmin ? a->xmin : b->xmin, maxY, a->xmax > b->xmax ? a->xmax : b->xmax,
        minYmax};
    auto area = [](const YLRect& r) { return mul32(r.xmax - r.xmin, r.ymax - r.ymin); };
    YLRect TM, MB;
    HNRect_union(&T, &M, &TM);
    HNRect_union(&M, &B, &MB);
    int32_t waste1 = area(TM) - area(T) - area(M);
    int32_t waste2 = area(MB) - area(M) - area(B);
    // For (0,0,10,10) and (5,5,30,20) the bands have areas 50, 150 and 250. Top plus middle wastes
    // 300-200 = 100, middle plus bottom 450-400 = 50, so the middle joins the bottom. A tie goes
    // the same way.
    if (waste2 > waste1) {
        *a = TM;
        *b = B;
    } else {
        *a = T;
        *b = MB;
    }
}

// reach-kept: geometry service with no caller in the runtime
void HNMatrix_makeZero(YLMatrix* m) { *m = YLMatrix{0, 0, 0, 0, 0, 0}; }
void HNMatrix_makeIdentity(YLMatrix* m) { *m = YLMatrix{0x10000, 0, 0, 0x10000, 0, 0}; }

// The result applies m1 first and m2 second: m1's translation is carried through m2 before m2's
// own is added.
void HNMatrix_multiply(const YLMatrix* m1, const YLMatrix* m2, YLMatrix* out)
{
    // Zero skew terms give zero products, so the common rotation-free case needs no branch.
    YLMatrix r;
    r.a = add(FixMul(m1->a, m2->a), FixMul(m1->b, m2->c));
    r.b = add(FixMul(m1->a, m2->b), FixMul(m1->b, m2->d));
    r.c = add(FixMul(m1->c, m2->a), FixMul(m1->d, m2->c));
    r.d = add(FixMul(m1->c, m2->b), FixMul(m1->d, m2->d));
    r.tx = add(add(FixMul(m1->tx, m2->a), FixMul(m1->ty, m2->c)), m2->tx);
    r.ty = add(add(FixMul(m1->tx, m2->b), FixMul(m1->ty, m2->d)), m2->ty);
    *out = r;
}

// Translation is scaled too, so this equals following m with a uniform scale by s, where 0x10000
// is 1.0.
void HNMatrix_scale(const YLMatrix* m, int32_t s, YLMatrix* out)
{
    YLMatrix r{FixMul(m->a, s), m->b ? FixMul(m->b, s) : 0, m->c ? FixMul(m->c, s) : 0,
        FixMul(m->d, s), FixMul(m->tx, s), FixMul(m->ty, s)};
    *out = r;
}

namespace {
// Computes x' = a*x + c*y + tx and y' = b*x + d*y + ty; the other matrix functions assume this
// same layout.
HNPoint mapPoint(const YLMatrix* m, int32_t x, int32_t y)
{
    int32_t px = add(m->tx, FixMul(m->a, x));
    if (m->c)
        px = add(px, FixMul(m->c, y));
    int32_t py = add(m->ty, FixMul(m->d, y));
    if (m->b)
        py = add(py, FixMul(m->b, x));
    return HNPoint{px, py};
}
} // namespace

void HNMatrix_transformRect(const YLMatrix* m, const YLRect* r, YLRect* out)
{
    if (HNRect_isEmpty(r)) {
        HNRect_setEmpty(out);
        return;
    }
    YLRect src = *r;
    HNPoint p = mapPoint(m, src.xmin, src.ymin);
    YLRect result{p.x, p.y, p.x, p.y};
    p = mapPoint(m, src.xmax, src.ymax);
    HNRect_unionPoint(&result, &p);
    // Without skew, two opposite corners fix the bounds, and the union reorders them if a negative
    // scale flips an axis. With skew any corner can be extreme, so the other two are mapped as
    // well.
    if (m->b || m->c) {
        p = mapPoint(m, src.xmin, src.ymax);
        HNRect_unionPoint(&result, &p);
        p = mapPoint(m, src.xmax, src.ymin);
        HNRect_unionPoint(&result, &p);
    }
    *out = result;
}

// Blends each term separately, with t in 16.16: 0x10000 to 0x20000 at t = 0x8000 gives 0x18000.
// Values of t outside 0..0x10000 extrapolate.
void HNMatrix_interpolate(const YLMatrix* m1, const YLMatrix* m2, int32_t t, YLMatrix* out)
{
    auto blend
        = [t](int32_t v1, int32_t v2) { return add(v1, FixMul(add(v2, wrap(-int64_t{v1})), t)); };
    YLMatrix r{blend(m1->a, m2->a), blend(m1->b, m2->b), blend(m1->c, m2->c), blend(m1->d, m2->d),
        blend(m1->tx, m2->tx), blend(m1->ty, m2->ty)};
    *out = r;
}

void HNMatrix_inverse(const YLMatrix* m, YLMatrix* out)
{
    YLMatrix r{};
    // Without skew each axis inverts on its own. If a or d is zero the result is the all-zero
    // matrix, unlike the identity returned below for a zero determinant.
    if (m->b == 0 && m->c == 0) {
        if (m->a != 0 && m->d != 0) {
            r.a = YLFixed1_div(0x10000, m->a);
            r.d = YLFixed1_div(0x10000, m->d);
            r.tx = wrap(-int64_t{FixMul(m->tx, r.a)});
            r.ty = wrap(-int64_t{FixMul(m->ty, r.d)});
        }
        *out = r;
        return;
    }
    // The OR has the same top bit as the largest term. Counting the shifts f that bring it to bit
    // 29 shows how much headroom the products have.
    uint32_t bits = static_cast<uint32_t>(absOf(m->a)) | static_cast<uint32_t>(absOf(m->b))
        | static_cast<uint32_t>(absOf(m->c)) | static_cast<uint32_t>(absOf(m->d));
    int f = 0;
    while (bits < (1u << 24) && bits != 0) {
        bits <<= 6;
        f += 6;
    }
    while (bits < (1u << 29) && bits != 0) {
        bits <<= 1;
        f += 1;
    }
    // Dropping g bits from each product keeps the determinant within 32 bits. With a largest term
    // of 0x10000, f is 13 and g is 6. Small terms give g <= 0 and need no shift.
    int g = 2 * (16 - f);
    int32_t D;
    if (g > 0) {
        auto P
            = [g](int32_t x, int32_t y) { return (int64_t{x} * y + (int64_t{1} << (g - 1))) >> g; };
        D = wrap(P(m->a, m->d) - P(m->b, m->c));
    } else {
        D = wrap(int64_t{mul32(m->a, m->d)} - mul32(m->b, m->c));
        g = 0;
    }
    if (D == 0) {
        HNMatrix_makeIdentity(out);
        return;
    }
    // D carries 32 - g fraction bits, so terms are shifted by 16 - g to match before dividing. For
    // the identity, k is 10 and both d and D become 1 << 26, whose quotient is 1.0.
    int k = 16 - g;
    auto scaled = [k](int32_t v) { return k >= 0 ? mul32(v, 1 << k) : v >> -k; };
    r.a = YLFixed1_div(scaled(m->d), D);
    r.b = wrap(-int64_t{YLFixed1_div(scaled(m->b), D)});
    r.c = wrap(-int64_t{YLFixed1_div(scaled(m->c), D)});
    r.d = YLFixed1_div(scaled(m->a), D);
    // The new translation is the old one mapped through the inverted terms and negated, so r.a to
    // r.d must be ready first.
    r.tx = wrap(-(int64_t{FixMul(r.a, m->tx)} + FixMul(r.c, m->ty)));
    r.ty = wrap(-(int64_t{FixMul(m->ty, r.d)} + FixMul(r.b, m->tx)));
    *out = r;
}

// Maps the vector (w, w) without translation and divides its length by sqrt(2); 46341/65536 is
// 1/sqrt(2). With a = 2.0, d = 1.0 and w = 2000, the vector (4000, 2000) gives about 3162.
int32_t HNMatrix_transformThickness(const YLMatrix* m, int32_t w)
{
    int32_t X = FixMul(m->a, w);
    if (m->c)
        X = add(X, FixMul(m->c, w));
    int32_t Y = FixMul(m->d, w);
    if (m->b)
        Y = add(Y, FixMul(m->b, w));
    if (X == Y)
        return absOf(X);
    return static_cast<int32_t>((int64_t{HNPoint_lengthXY(X, Y)} * 46341 + 0x8000) >> 16);
}

// reach-kept: geometry service with no caller in the runtime
void HNMatrix_getFloatMatrix(const YLMatrix* m, float out[9], int32_t shift)
{
    // The four linear terms gain a factor of 20 that the translation does not, so input
    // coordinates are expected in units 20 times larger than the matrix's own.
    float q = 1.0f / static_cast<float>(std::ldexp(1.0, shift));
    float s = 20.0f * q;
    out[0] = s * m->a / 65536.0f;
    out[1] = s * m->b / 65536.0f;
    out[2] = 0;
    out[3] = s * m->c / 65536.0f;
    out[4] = s * m->d / 65536.0f;
    out[5] = 0;
    out[6] = m->tx * q;
    out[7] = m->ty * q;
    out[8] = 1;
}

// Computes big * sqrt(1 + (small/big)^2) from the table, avoiding a square root and the overflow
// of squaring.
int32_t HNPoint_lengthXY(int32_t x, int32_t y)
{
    x = absOf(x);
    y = absOf(y);
    if (x == 0 && y == 0)
        return 0;
    int32_t big = x > y ? x : y, small = x > y ? y : x;
    if (small == 0)
        return big;
    int32_t r = YLFixed1_div(small, big);
    // The ratio's upper bits pick the entry and the low 10 bits weight it against the next. A
    // ratio of 1.0 gives i = 64 with w = 0, so no entry past the table is read. For (3, 4) the
    // ratio 0xC000 selects entry 48, which is 1.25, giving 5.
    int32_t i = r >> 10, w = r & 0x3FF;
    int32_t f = w == 0
        ? distance_table[i] >> 4
        : static_cast<int32_t>(
            (int64_t{distance_table[i]} * (1024 - w) + int64_t{distance_table[i + 1]} * w) >> 14);
    return FixMul(big, f);
}

// Rescales the vector to the given length and returns its old length in 16.16. Coordinates and old
// length must stay below 32768 to fit that format. A zero vector is left unchanged and returns 0.
int32_t HNPoint_normalize(HNPoint* p, int32_t length)
{
    int32_t X = mul32(p->x, 65536), Y = mul32(p->y, 65536);
    int32_t n = HNPoint_lengthXY(X, Y);
    if (n > 0) {
        // Adding 0x8000 rounds to nearest: (3, 4) with length 10 becomes (6, 8).
        p->x = add(mul32(length, YLFixed1_div(X, n)), 0x8000) >> 16;
        p->y = add(mul32(length, YLFixed1_div(Y, n)), 0x8000) >> 16;
    }
    return n;
}

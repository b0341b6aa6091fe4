// Stroke outlines: thin bands, thick offset curves, joins and caps.
#include "HNStroker.h"

#include "HNColor.h"
#include "HNRaster.h"

namespace {

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
// Multiplies by a 16.16 factor through a 64-bit product, so the intermediate cannot overflow.
// Halves round up: 3 by 0x8000 gives 2, while -3 by 0x8000 gives -1.
inline int32_t mulRound(int32_t a, int32_t b) { return int32_t((int64_t(a) * b + 0x8000) >> 16); }
inline bool samePoint(const HNPoint& a, const HNPoint& b) { return a.x == b.x && a.y == b.y; }
// Length estimate without a square root: the longer side plus about half the shorter. (3, 4) gives
// 7 - 1 = 6 where the true length is 5.
inline int32_t octagonal(int32_t dx, int32_t dy)
{
    dx = iabs(dx);
    dy = iabs(dy);
    return dx + dy - ((dx < dy ? dx : dy) >> 1);
}

// Direction matters, because the maker is set up with the non-zero rule. Left sides are added from
// end to start and right sides from start to end, so that a stroke forms one continuous loop.
void line(HNStroker* s, HNPoint a, HNPoint b) { HNEdgeMaker_addLine(&s->maker, &a, &b); }

// Bit 0x10 wins when both join bits are set; with neither set the join is round.
int32_t joinMode(const HNStroker* s)
{
    if (s->style.flags & 0x10)
        return kHNJoinBevel;
    if (s->style.flags & 0x20)
        return kHNJoinMiter;
    return kHNJoinRound;
}

// Offsets of a thin band: dl for the left points, dr for the right, along y for mostly
// horizontal segments and x for the others.
void thinOffsets(int32_t t, bool negative, int32_t* dl, int32_t* dr)
{
    // negative: running toward -x (horizontal) or downward (vertical).
    *dl = *dr = 0;
    // dr - dl is t in magnitude in every branch, so the band keeps its exact width. Width 1 moves
    // one side and leaves the other on the path; the last branch serves width 3, as -1 to +2,
    // since anything above 3 takes the thick route.
    if (t == 1) {
        (negative ? *dl : *dr) = 1;
    } else if (t == 2) {
        *dl = negative ? 1 : -1;
        *dr = negative ? -1 : 1;
    } else {
        *dl = negative ? 1 : -1;
        *dr = negative ? -2 : 2;
    }
}

void offsetPoint(HNPoint* p, bool horizontal, int32_t d)
{
    if (horizontal)
        p->y += d;
    else
        p->x += d;
}

// Tells whether a curve can be drawn as one band that is shifted along a single axis. At index 7
// the curve is accepted whatever its shape, because a split there would write past the eight-entry
// stack of HNStroker_addThinCurve.
bool usableThin(const HNCurve& c, int i)
{
    if (i > 6 || HNCurve_curvature(&c) <= 2)
        return true;
    // Both legs must favour the same axis and neither coordinate may turn back; otherwise one
    // offset taken from the chord would suit only part of the curve. A zero difference does not
    // count as turning back.
    bool major0 = iabs(c.cy - c.y0) > iabs(c.x0 - c.cx);
    bool major1 = iabs(c.y1 - c.cy) > iabs(c.cx - c.x1);
    auto opposite = [](int32_t a, int32_t b) { return a != 0 && b != 0 && ((a < 0) != (b < 0)); };
    return major0 == major1 && !opposite(c.cy - c.y0, c.y1 - c.cy)
        && !opposite(c.x0 - c.cx, c.cx - c.x1);
}

// The first piece of a path: where the path starts, for its cap or its closing join.
void startPath(HNStroker* s, HNPoint left, HNPoint point, HNPoint right)
{
    s->firstLeft = left;
    s->pathStart = point;
    s->firstRight = right;
    s->started = 1;
}

// The outline ends of the piece just added, which the next piece joins.
void keepEnds(HNStroker* s, HNPoint left, HNPoint point, HNPoint right)
{
    s->lastLeft = left;
    s->lastPoint = point;
    s->lastRight = right;
}

// Adds both offset sides of one piece and connects them to the piece before. The normal of
// direction (dx, dy) is (dy, -dx), so a piece running toward +x has its left side at y - h, on the
// same side as in the thin bands.
void addThickPiece(HNStroker* s, const HNCurve& c)
{
    const int32_t h = s->thickness >> 1;
    HNPoint nStart{c.cy - c.y0, c.x0 - c.cx};
    // A control point lying on the start gives a zero tangent with no direction, so the chord
    // supplies the normal. The end point gets the same treatment below.
    if (c.cx == c.x0 && c.cy == c.y0)
        nStart = HNPoint{c.y1 - c.y0, c.x0 - c.x1};
    HNPoint_normalize(&nStart, h);
    HNPoint nEnd = nStart;
    if (!c.straight) {
        nEnd = HNPoint{c.y1 - c.cy, c.cx - c.x1};
        if (c.cx == c.x1 && c.cy == c.y1)
            nEnd = HNPoint{c.y1 - c.y0, c.x0 - c.x1};
        HNPoint_normalize(&nEnd, h);
    }
    const HNPoint P0{c.x0, c.y0}, P1{c.x1, c.y1};
    const HNPoint L0{P0.x + nStart.x, P0.y + nStart.y}, L1{P1.x + nEnd.x, P1.y + nEnd.y};
    const HNPoint R0{P0.x - nStart.x, P0.y - nStart.y}, R1{P1.x - nEnd.x, P1.y - nEnd.y};
    if (c.straight) {
        line(s, L1, L0);
        line(s, R0, R1);
    } else {
        HNCurve left, right;
        HNCurve_adjust(&c, &L0, &L1, &left);
        // The left side has to run backwards to keep the loop direction described at the line
        // helper.
        HNCurve_reverseSelf(&left);
        HNCurve_adjust(&c, &R0, &R1, &right);
        HNEdgeMaker_addCurve(&s->maker, &left);
        HNEdgeMaker_addCurve(&s->maker, &right);
    }
    // Both sides are joined about the shared point. The arguments follow the loop: from the new
    // left start back to the old left end, and from the old right end on to the new right start.
    // Swapping a pair would reverse those edges and turn a round join's sweep into its complement.
    if (s->started) {
        const int32_t mode = joinMode(s);
        HNStroker_join(s, &L0, &s->lastLeft, &s->lastPoint, mode);
        HNStroker_join(s, &s->lastRight, &R0, &s->lastPoint, mode);
    } else {
        startPath(s, L0, P0, R0);
    }
    keepEnds(s, L1, P1, R1);
}

} // namespace

void HNStroker_addThinLine(HNStroker* s, const HNPoint* start, const HNPoint* end)
{
    HNPoint S = *start, E = *end;
    const int32_t t = s->thickness;
    // Moves long axis-aligned lines to an odd coordinate, so the two-wide band fills a whole unit:
    // x = 10 becomes 11 and the sides fall on 10 and 12. Lines of length 6 or less stay where they
    // are.
    if (t == 2 && s->unit == 2) {
        if (S.x == E.x && iabs(E.y - S.y) > 6) {
            S.x |= 1;
            E.x |= 1;
        } else if (S.y == E.y && iabs(E.x - S.x) > 6) {
            S.y |= 1;
            E.y |= 1;
        }
    }
    HNPoint A = S, C = S, B = E, D = E;
    const bool horizontal = iabs(S.x - E.x) >= iabs(E.y - S.y);
    // A zero-length line keeps all four corners on the point, as it has no direction to offset
    // from.
    if (!samePoint(S, E)) {
        const bool negative = horizontal ? S.x > E.x : S.y < E.y;
        int32_t dl, dr;
        thinOffsets(t, negative, &dl, &dr);
        offsetPoint(&A, horizontal, dl);
        offsetPoint(&B, horizontal, dl);
        offsetPoint(&C, horizontal, dr);
        offsetPoint(&D, horizontal, dr);
    }
    line(s, B, A);
    line(s, C, D);
    // Thin pieces are connected by straight edges whatever the join style; edges of no length are
    // left out.
    if (s->started) {
        if (!samePoint(A, s->lastLeft))
            line(s, A, s->lastLeft);
        if (!samePoint(s->lastRight, C))
            line(s, s->lastRight, C);
    } else {
        startPath(s, A, S, C);
    }
    keepEnds(s, B, E, D);
}

// Splits the curve until each part suits one axis offset, using a small explicit stack instead of
// recursion.
void HNStroker_addThinCurve(HNStroker* s, const HNCurve* curve)
{
    HNCurve stack[8];
    int top = 0;
    stack[0] = *curve;
    while (top >= 0) {
        HNCurve c = stack[top];
        if (!usableThin(c, top)) {
            HNCurve a, b;
            HNCurve_split(&c, &a, &b);
            // The second half stays below and the first goes on top, so parts come off in path
            // order, which the connection to the last ends relies on. The index limits storage,
            // not the number of splits: the second half is tested again at its old index.
            stack[top] = b;
            stack[top + 1] = a;
            ++top;
            continue;
        }
        --top;
        // Ties count as horizontal, matching the strict comparisons in usableThin.
        const bool horizontal = !(iabs(c.y1 - c.y0) > iabs(c.x0 - c.x1));
        const bool negative = horizontal ? c.x0 > c.x1 : c.y0 < c.y1;
        int32_t dl, dr;
        thinOffsets(s->thickness, negative, &dl, &dr);
        HNCurve left = c, right = c;
        if (horizontal) {
            left.y0 += dl, left.cy += dl, left.y1 += dl;
            right.y0 += dr, right.cy += dr, right.y1 += dr;
        } else {
            left.x0 += dl, left.cx += dl, left.x1 += dl;
            right.x0 += dr, right.cx += dr, right.x1 += dr;
        }
        HNCurve rev;
        HNCurve_reverse(&left, &rev);
        HNEdgeMaker_addCurve(&s->maker, &rev);
        HNEdgeMaker_addCurve(&s->maker, &right);
        const HNPoint ls{left.x0, left.y0}, rs{right.x0, right.y0}, cs{c.x0, c.y0};
        if (s->started) {
            line(s, ls, s->lastLeft);
            line(s, s->lastRight, rs);
        } else {
            startPath(s, ls, cs, rs);
        }
        keepEnds(s, HNPoint{left.x1, left.y1}, HNPoint{c.x1, c.y1}, HNPoint{right.x1, right.y1});
    }
}

void HNStroker_addThickCurve(HNStroker* s, const HNCurve* curve)
{
    HNCurve stack[8];
    int top = 0;
    stack[0] = *curve;
    while (top >= 0) {
        HNCurve c = stack[top];
        // Splitting stops above index 4, so index 5 is the highest slot written. As in the thin
        // version, the first half is drawn first.
        if (top <= 4 && HNCurve_isExtreme(&c)) {
            HNCurve a, b;
            HNCurve_split(&c, &a, &b);
            stack[top] = b;
            stack[top + 1] = a;
            ++top;
            continue;
        }
        --top;
        addThickPiece(s, c);
    }
}

namespace {

// 16.16 unit vector of (x, y) given in raster units.
HNVector2 unitOf(int32_t x, int32_t y)
{
    // The shift leaves room for coordinates below 32768 in magnitude; larger ones would lose their
    // high bits.
    HNVector2 v{x << 16, y << 16};
    HNVector2_normalize(&v);
    return v;
}

// Extends the join from P to Q out to the apex T, or cuts it flat when the apex lies beyond the
// miter limit. M is the path point and P and Q lie about h away from it.
void miter(HNStroker* s, const HNPoint& P, const HNPoint& Q, const HNPoint& M)
{
    const int32_t h = s->thickness >> 1;
    // HNStroker_begin stored the limit times 20, so this division yields it in 16.16: a style
    // limit of 3 is held as 60 and becomes 3.0. A limit of zero gives a bevel.
    const int32_t limit = int32_t(int64_t(s->style.miterLimit) * 65536 / 20);
    if (limit == 0) {
        line(s, P, Q);
        return;
    }
    HNVector2 u1 = unitOf(P.x - M.x, P.y - M.y), u2 = unitOf(Q.x - M.x, Q.y - M.y);
    // Degenerate joins give vectors far from unit length: the sums wrap at 32 bits, as on the
    // phone.
    int32_t dot = YLInt32_add(FixMul(u1.x, u2.x), FixMul(u1.y, u2.y));
    // k is the cosine of half the angle between the two radii, from the half-angle formula. At a
    // right angle dot is 0 and k is about 0.707, so the apex lies at 1.414 h. With opposite radii
    // k reaches 0 and there is no apex, hence the bevel below.
    int32_t k = YLFixed1_sqrt(YLInt32_add(dot, 0x10000) / 2);
    if (k <= 0) {
        line(s, P, Q);
        return;
    }
    int32_t ratio = YLFixed1_div(0x10000, k);
    HNVector2 bis{
        int32_t(uint32_t(u1.x) + uint32_t(u2.x)), int32_t(uint32_t(u1.y) + uint32_t(u2.y))};
    HNVector2_normalize(&bis);
    int32_t len = YLFixed1_div(h << 16, k);
    HNPoint T{M.x + (mulRound(len, bis.x) >> 16), M.y + (mulRound(len, bis.y) >> 16)};
    // The cut points A and B lie on the sides toward T, at the same distance from P and Q. For a
    // right angle with limit 1, the sine and limit / ratio are both about 0.707, so dist is half
    // of the way to T.
    if (limit < ratio) {
        int32_t sn = YLFixed1_sqrt(0x10000 - FixMul(k, k));
        int32_t tp = HNPoint_lengthXY(T.x - P.x, T.y - P.y);
        int32_t dist = FixMul(FixMul(sn, YLFixed1_div(limit, ratio)), tp << 16);
        HNVector2 a = unitOf(T.x - P.x, T.y - P.y), b = unitOf(T.x - Q.x, T.y - Q.y);
        HNVector2_mul(&a, dist);
        HNVector2_mul(&b, dist);
        HNPoint A{P.x + (a.x >> 16), P.y + (a.y >> 16)}, B{Q.x + (b.x >> 16), Q.y + (b.y >> 16)};
        // If the cut edge would be no longer than one unit, the full point is drawn instead.
        if (HNPoint_lengthXY(B.x - A.x, B.y - A.y) > 1) {
            line(s, P, A);
            line(s, A, B);
            line(s, B, Q);
            return;
        }
    }
    line(s, P, T);
    line(s, T, Q);
}

// Draws the arc from P to Q about M as quadratic curves of roughly 45 degrees each, with angles in
// 16.16 degrees.
void roundJoin(HNStroker* s, const HNPoint& P, const HNPoint& Q, const HNPoint& M)
{
    if (octagonal(Q.x - P.x, Q.y - P.y) <= 4) {
        line(s, P, Q);
        return;
    }
    int32_t a1 = YLFixed1_atan2((P.y - M.y) << 16, (P.x - M.x) << 16);
    int32_t a2 = YLFixed1_atan2((Q.y - M.y) << 16, (Q.x - M.x) << 16);
    // Lifting a1 to at least a2 makes the sweep non-negative. The two sides of a join have sweeps
    // that add up to about 360, so the inner side normally exceeds 180 and becomes a straight
    // edge, while a half-circle cap still passes.
    while (a1 < a2)
        a1 += 360 << 16;
    const int32_t sweep = a1 - a2;
    if (sweep <= (1 << 16) || sweep > (180 << 16)) {
        line(s, P, Q);
        return;
    }
    // A sweep above 1 degree makes n at least 1, so the division is valid, and 180 degrees gives
    // 224 / 45 = 4, the size of pts. Raising the sweep limit needs a larger array.
    const int32_t n = (sweep + (44 << 16)) / (45 << 16);
    const int32_t step = -sweep / n;
    const int32_t h = s->thickness >> 1;
    // Control points sit outside the circle so that the midpoints between them fall on it. For 90
    // degrees and h = 10, n is 2, the half step is 22.5 degrees and r is about 10.8.
    const int32_t r = YLFixed1_div(h << 16, YLFixed1_cos(step / 2));
    HNPoint pts[4];
    for (int32_t k = 0; k < n; ++k) {
        int32_t theta = a1 + step / 2 + k * step;
        pts[k] = HNPoint{M.x + (mulRound(r, YLFixed1_cos(theta)) >> 16),
            M.y + (mulRound(r, YLFixed1_sin(theta)) >> 16)};
    }
    HNPoint start = P;
    for (int32_t k = 1; k <= n; ++k) {
        // The last curve ends on Q itself rather than a computed point, so rounding cannot leave a
        // gap in the outline.
        HNPoint end
            = k == n ? Q : HNPoint{(pts[k - 1].x + pts[k].x) / 2, (pts[k - 1].y + pts[k].y) / 2};
        HNCurve c;
        HNCurve_initialize(&c, &start, &pts[k - 1], &end);
        HNEdgeMaker_addCurve(&s->maker, &c);
        start = end;
    }
}

} // namespace

void HNStroker_initialize(
    HNStroker* s, YLMemoryManager* heap, HNEdge** list, int32_t q, uint8_t clearThinLine)
{
    *s = HNStroker{};
    // The non-zero rule lets overlapping pieces and joins of the same direction add up instead of
    // cancelling out.
    HNEdgeMaker_initialize(&s->maker, heap, list, kHNFillRuleNonZero);
    s->unit = uint8_t(q >= 8 ? 0 : 1 << q);
    s->thickness = 1;
    s->clearThinLine = clearThinLine;
}

// Converts the style width to raster units. Width 0 gives 1 and 0x7FFFFFFF gives 0, both before
// any scaling.
int32_t HNStroker_makeThickness(const HNStrokerStyle* style, int32_t shift)
{
    const int32_t w = style->width;
    if (w == 0)
        return 1;
    if (w == 0x7FFFFFFF)
        return 0;
    const YLMatrix* m = style->matrix;
    int32_t t;
    const bool noH = style->flags & 0x04, noV = style->flags & 0x02;
    // Without a matrix, or with both flags set, scaling is fixed: width 40 at shift 1 is divided
    // by 10 and gives 4. From shift 5 on the divisor would be 0, so the width is kept unscaled.
    if (!m || (noH && noV)) {
        int32_t div = 20 >> shift;
        t = mulRound(w, div ? 65536 / div : 65536);
    } else if (noH) {
        t = mulRound(w, m->b + m->d);
    } else if (noV) {
        t = mulRound(w, m->a + m->c);
    } else {
        t = HNMatrix_transformThickness(m, w);
    }
    // A positive width never scales away to nothing.
    if (t <= 0 && w > 0)
        t = 1;
    return t;
}

int32_t HNStroker_begin(HNStroker* s, const HNStrokerStyle* style, HNFillStyle* fill)
{
    s->started = 0;
    s->maker.fill0 = fill;
    s->maker.fill1 = nullptr;
    // Marks that no curve has been accepted yet; HNStroker_end tests for this value.
    s->previousEnd = HNPoint{INT32_MIN, INT32_MIN};
    s->style = *style;
    s->style.miterLimit = style->miterLimit * 20;
    const int32_t t = HNStroker_makeThickness(style, s->unit >> 1);
    // The stroke is at least one unit wide, but the caller receives the value before this minimum:
    // with unit 4 and t = 1, thickness is 4 and 1 is returned.
    s->thickness = t > s->unit ? t : s->unit;
    s->thick = s->thickness > 3 ? 1 : 0;
    return t;
}

void HNStroker_addCurve(HNStroker* s, const HNCurve* curve)
{
    // A curve collapsed to a point is dropped before any state changes, so it leaves neither a
    // join nor an end point.
    if (curve->x0 == curve->cx && curve->cx == curve->x1 && curve->y0 == curve->cy
        && curve->cy == curve->y1)
        return;
    if (s->thick) {
        HNCurve c = *curve;
        const bool vertical = c.straight && c.x0 == c.x1;
        const bool horizontal = c.straight && c.y0 == c.y1;
        if (vertical || horizontal) {
            const int32_t len = vertical ? iabs(c.y1 - c.y0) : iabs(c.x1 - c.x0);
            int32_t* a = vertical ? &c.x0 : &c.y0;
            int32_t* b = vertical ? &c.x1 : &c.y1;
            auto snap = [&](int32_t (*f)(int32_t)) {
                *a = f(*a);
                *b = f(*b);
            };
            const int32_t t = s->thickness;
            // Shifts long axis-aligned strokes so that their sides meet unit boundaries. With unit
            // 4 and thickness 4, y = 9 moves to 10 and the sides to 8 and 12; with thickness 8 it
            // moves to 8, with sides at 4 and 12. The work is done on a copy, leaving the caller's
            // curve as it was.
            if (s->unit == 4 && len > 12) {
                if (t == 4 || t == 12)
                    snap([](int32_t v) { return (v & ~3) + 2; });
                else if (t == 8)
                    snap([](int32_t v) { return (v + 2) & ~3; });
            } else if (s->unit == 2 && len > 6) {
                if (t == 2 || t == 6)
                    snap([](int32_t v) { return v | 1; });
                else if (t == 4)
                    snap([](int32_t v) { return (v + 1) & ~1; });
            }
        }
        HNStroker_addThickCurve(s, &c);
    } else if (curve->straight) {
        const HNPoint start{curve->x0, curve->y0}, end{curve->x1, curve->y1};
        HNStroker_addThinLine(s, &start, &end);
    } else {
        HNStroker_addThinCurve(s, curve);
    }
    s->previousEnd = HNPoint{curve->x1, curve->y1};
}

// Connects two outline points around a path point, serving joins and caps alike. The order of from
// and to decides which way a square or round shape bulges.
void HNStroker_join(
    HNStroker* s, const HNPoint* from, const HNPoint* to, const HNPoint* centre, int32_t mode)
{
    const HNPoint P = *from, Q = *to, M = *centre;
    switch (mode) {
    case kHNCapNone:
    case kHNJoinBevel:
        line(s, P, Q);
        break;
    case kHNCapSquare: {
        // Turns each radius by a quarter to push the cap outward by half the thickness. For a
        // stroke ending toward +x at (0, 0), P = (0, 2) and Q = (0, -2) both move by (2, 0).
        const HNPoint e{P.y - M.y, M.x - P.x}, f{M.y - Q.y, Q.x - M.x};
        const HNPoint Pe{P.x + e.x, P.y + e.y}, Qf{Q.x + f.x, Q.y + f.y};
        line(s, P, Pe);
        line(s, Pe, Qf);
        line(s, Qf, Q);
        break;
    }
    case kHNCapRound:
    case kHNJoinRound:
        roundJoin(s, P, Q, M);
        break;
    case kHNJoinMiter:
        miter(s, P, Q, M);
        break;
    default:
        break;
    }
}

// Closes the outline of the current path. Within each cap's pair of bits, the lower one wins, and
// with neither set the cap is round.
void HNStroker_end(HNStroker* s)
{
    const int32_t startCap = (s->style.flags & 0x40) ? kHNCapNone
        : (s->style.flags & 0x80)                    ? kHNCapSquare
                                                     : kHNCapRound;
    const int32_t endCap = (s->style.flags & 0x100) ? kHNCapNone
        : (s->style.flags & 0x200)                  ? kHNCapSquare
                                                    : kHNCapRound;
    if (s->started) {
        // A path that returns exactly to its start is joined there like any other corner, with the
        // first piece in the role of the new one. Otherwise each end is capped, which links the
        // left and right sides into a single loop; thin strokes get straight ends regardless of
        // cap style.
        if (samePoint(s->pathStart, s->lastPoint)) {
            if (s->thick) {
                const int32_t mode = joinMode(s);
                HNStroker_join(s, &s->firstLeft, &s->lastLeft, &s->lastPoint, mode);
                HNStroker_join(s, &s->lastRight, &s->firstRight, &s->lastPoint, mode);
            } else {
                line(s, s->firstLeft, s->lastLeft);
                line(s, s->lastRight, s->firstRight);
            }
        } else if (s->thick) {
            HNStroker_join(s, &s->firstLeft, &s->firstRight, &s->pathStart, startCap);
            HNStroker_join(s, &s->lastRight, &s->lastLeft, &s->lastPoint, endCap);
        } else {
            line(s, s->firstLeft, s->firstRight);
            line(s, s->lastRight, s->lastLeft);
        }
        s->started = 0;
        return;
    }
    // The marker from HNStroker_begin is still in place when nothing was accepted, so an empty
    // path adds no edges.
    if (s->previousEnd.x == INT32_MIN && s->previousEnd.y == INT32_MIN)
        return;
    const int32_t x = s->previousEnd.x, y = s->previousEnd.y;
    const int32_t t = s->thickness, d = t >> 1;
    if (s->thick) {
        const HNPoint A{x, y - d}, B{x, y + t - d};
        HNStroker_join(s, &A, &B, &s->previousEnd, startCap);
        HNStroker_join(s, &B, &A, &s->previousEnd, endCap);
    } else {
        line(s, HNPoint{x - d, y - d}, HNPoint{x - d, y - d + t});
        line(s, HNPoint{x - d + t, y - d + t}, HNPoint{x - d + t, y - d});
    }
}

// reach-kept: stroker service with no caller in the runtime
void HNStroker_addRect(HNStroker* s, const YLRect* rect, const YLMatrix* m, HNFillStyle* fill)
{
    // Zero width selects the thinnest stroke, which begin raises to one unit, and zero flags mean
    // round joins.
    HNStrokerStyle style{0, 0, m, 0};
    HNPoint c[4] = {{rect->xmin, rect->ymin}, {rect->xmax, rect->ymin}, {rect->xmax, rect->ymax},
        {rect->xmin, rect->ymax}};
    // Corners are mapped here because the stroker uses the style's matrix for thickness alone and
    // takes curves in raster units. Without a matrix the corners are used as given.
    if (m)
        for (HNPoint& p : c)
            p = HNPoint{mulRound(m->a, p.x) + mulRound(m->c, p.y) + m->tx,
                mulRound(m->b, p.x) + mulRound(m->d, p.y) + m->ty};
    HNStroker_begin(s, &style, fill);
    for (int i = 0; i < 4; ++i) {
        HNCurve side;
        // The mask wraps the fourth side back to corner 0, so neighbouring sides share identical
        // corner points.
        HNCurve_initializeLine(&side, &c[i], &c[(i + 1) & 3]);
        HNStroker_addCurve(s, &side);
    }
    HNStroker_end(s);
}

// Curve geometry and edge making.
#include <cstdlib>

#include "HNEdge.h"
#include "HNRaster.h"

namespace {

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }

// 16.16 product rounded to nearest.
inline int32_t mulRound(int32_t a, int32_t t) { return int32_t((int64_t(a) * t + 0x8000) >> 16); }

// Estimates a length without a square root, as the larger part plus half the smaller: 3 and 4 give
// 7 - 1 = 6, where the true length is 5. Thresholds compared with it are tuned to this measure,
// not to exact distances.
inline int32_t octagonal(int32_t a, int32_t b)
{
    a = iabs(a);
    b = iabs(b);
    return a + b - (imin(a, b) >> 1);
}

// Slot 0 means no style, and the cache keeps that index out of use. The cast fits because the
// cache stays below 0x10000 entries.
inline uint16_t slotOf(const HNFillStyle* s) { return s ? uint16_t(s->slot) : 0; }

// Puts a zeroed edge at the head of the list, so edges stand in reverse order of creation. On
// failed allocation the list is unchanged. HNEdgeList_free releases the edges.
HNEdge* newEdge(YLMemoryManager* heap, HNEdge** list)
{
    auto* e = static_cast<HNEdge*>(YLMemoryManager::allocClear(heap, sizeof(HNEdge)));
    if (!e)
        return nullptr;
    e->next = *list;
    *list = e;
    return e;
}

} // namespace

void HNCurve_initialize(
    HNCurve* c, const HNPoint* start, const HNPoint* control, const HNPoint* end)
{
    *c = HNCurve{start->x, start->y, control->x, control->y, end->x, end->y, 0};
}

// The control point is set to the midpoint so that code which reads it, such as HNCurve_split,
// still yields pieces of the same line.
void HNCurve_initializeLine(HNCurve* c, const HNPoint* start, const HNPoint* end)
{
    *c = HNCurve{
        start->x, start->y, (start->x + end->x) / 2, (start->y + end->y) / 2, end->x, end->y, 1};
}

void HNCurve_getBounds(const HNCurve* c, YLRect* out)
{
    // The control point widens the box when the curve is not straight. The curve lies within the
    // hull of its three points, so the box holds it but may be larger than needed.
    YLRect r{imin(c->x0, c->x1), imin(c->y0, c->y1), imax(c->x0, c->x1), imax(c->y0, c->y1)};
    if (!c->straight) {
        r.xmin = imin(r.xmin, c->cx);
        r.ymin = imin(r.ymin, c->cy);
        r.xmax = imax(r.xmax, c->cx);
        r.ymax = imax(r.ymax, c->cy);
    }
    *out = r;
}

// Measures how far the control point lies from the middle of the chord. From (0,0) to (10,0) with
// control (5,4) the result is 4.
int32_t HNCurve_curvature(const HNCurve* c)
{
    if (c->straight)
        return 0;
    return octagonal(((c->x0 + c->x1) >> 1) - c->cx, ((c->y0 + c->y1) >> 1) - c->cy);
}

int32_t HNCurve_isExtreme(const HNCurve* c)
{
    if (c->straight)
        return 0;
    // A curve counts as extreme when its chord is shorter than twice the control point's distance
    // from the chord's middle; distances up to 6 are ignored. Ends (0,0) and (10,0) with control
    // (5,8) give e = 8, l = 10 and 10 < 16, so the answer is 1.
    int32_t e = octagonal((c->x0 + c->x1) / 2 - c->cx, (c->y0 + c->y1) / 2 - c->cy);
    if (e <= 6)
        return 0;
    int32_t l = octagonal(c->x1 - c->x0, c->y1 - c->y0);
    return l < 2 * e ? 1 : 0;
}

void HNCurve_reverse(const HNCurve* c, HNCurve* out)
{
    *out = HNCurve{c->x1, c->y1, c->cx, c->cy, c->x0, c->y0, c->straight};
}

void HNCurve_reverseSelf(HNCurve* c)
{
    HNCurve r;
    HNCurve_reverse(c, &r);
    *c = r;
}

// Halves the curve by averaging its points twice. Both halves use the same mx, my, so they meet
// without a gap, and they are built in locals so that an output may be the input curve.
void HNCurve_split(const HNCurve* c, HNCurve* first, HNCurve* second)
{
    int32_t ax = (c->x0 + c->cx) / 2, ay = (c->y0 + c->cy) / 2;
    int32_t bx = (c->cx + c->x1) / 2, by = (c->cy + c->y1) / 2;
    int32_t mx = (ax + bx) / 2, my = (ay + by) / 2;
    HNCurve f{c->x0, c->y0, ax, ay, mx, my, c->straight};
    HNCurve s{mx, my, bx, by, c->x1, c->y1, c->straight};
    *first = f;
    *second = s;
}

// The same construction at a 16.16 fraction t of the way from start to end; 0x10000 is the end
// point.
void HNCurve_splitFraction(const HNCurve* c, int32_t t, HNCurve* first, HNCurve* second)
{
    int32_t ax = c->x0 + mulRound(c->cx - c->x0, t), ay = c->y0 + mulRound(c->cy - c->y0, t);
    int32_t bx = c->cx + mulRound(c->x1 - c->cx, t), by = c->cy + mulRound(c->y1 - c->cy, t);
    int32_t mx = ax + mulRound(bx - ax, t), my = ay + mulRound(by - ay, t);
    HNCurve f{c->x0, c->y0, ax, ay, mx, my, c->straight};
    HNCurve s{mx, my, bx, by, c->x1, c->y1, c->straight};
    *first = f;
    *second = s;
}

// Fits the curve to new end points by scaling the control point's offset with the ratio of the
// chord lengths; the offset is not rotated. It is measured from the end that lies farther from the
// control point. Ends (0,0), (100,0) with control (80,40), moved to (0,0), (200,0), give scale 2
// and control (160,80). A chord of zero length keeps scale one.
void HNCurve_adjust(const HNCurve* c, const HNPoint* start, const HNPoint* end, HNCurve* out)
{
    int32_t oldLen = HNPoint_lengthXY(c->x1 - c->x0, c->y1 - c->y0);
    int32_t s = 0x10000;
    if (oldLen > 0)
        s = YLFixed1_div(HNPoint_lengthXY(end->x - start->x, end->y - start->y), oldLen);
    int32_t d0 = octagonal(c->cx - c->x0, c->cy - c->y0);
    int32_t d1 = octagonal(c->cx - c->x1, c->cy - c->y1);
    HNPoint control;
    if (d0 > d1)
        control
            = HNPoint{start->x + mulRound(c->cx - c->x0, s), start->y + mulRound(c->cy - c->y0, s)};
    else
        control = HNPoint{end->x + mulRound(c->cx - c->x1, s), end->y + mulRound(c->cy - c->y1, s)};
    HNCurve_initialize(out, start, &control, end);
}

// Counts crossings of a ray running right from p. Outer callers start depth at 0.
int32_t HNCurve_countXIntersect(const HNCurve* c, const HNPoint* p, int32_t depth)
{
    YLRect box;
    HNCurve_getBounds(c, &box);
    // The lower bound of y counts and the upper does not, so a ray through a joint shared by two
    // stacked curves is not counted twice.
    if (box.xmax < p->x || p->y < box.ymin || p->y >= box.ymax)
        return 0;
    bool inside = p->x >= box.xmin && p->x <= box.xmax && p->y >= box.ymin && p->y <= box.ymax;
    // While p is inside the box it can't be told which side the curve passes, so the curve is
    // halved until p falls outside, the box area is 4 or less, or the depth limit is reached.
    if (inside && depth <= 11 && int64_t(box.ymax - box.ymin) * int64_t(box.xmax - box.xmin) > 4) {
        HNCurve a, b;
        HNCurve_split(c, &a, &b);
        return HNCurve_countXIntersect(&a, p, depth + 1)
            + HNCurve_countXIntersect(&b, p, depth + 1);
    }
    // Here the piece is treated as lying right of p and only its end points decide. A bulge the
    // ray enters and leaves counts as 0, which keeps the winding the same.
    return imin(c->y0, c->y1) <= p->y && p->y < imax(c->y0, c->y1) ? 1 : 0;
}

void HNEdgeMaker_initialize(
    HNEdgeMaker* maker, YLMemoryManager* heap, HNEdge** list, uint8_t fillRule)
{
    *maker = HNEdgeMaker{heap, list, nullptr, nullptr, fillRule, 0};
}

// Stores the line from top to bottom and notes its original sense in direction, -1 for a line that
// ran upwards. Null is returned for a horizontal line as well as for a failed allocation, so it
// does not by itself mean an error. The maker's current fills are copied as slots, so they must be
// set before the call.
HNEdge* HNEdgeMaker_addLine(HNEdgeMaker* maker, const HNPoint* start, const HNPoint* end)
{
    if (start->y == end->y)
        return nullptr;
    const HNPoint* top = start->y < end->y ? start : end;
    const HNPoint* bottom = top == start ? end : start;
    HNEdge* e = newEdge(maker->heap, maker->list);
    if (!e)
        return nullptr;
    // Edges keep 16-bit coordinates, so the points have to fit that range.
    e->x0 = int16_t(top->x);
    e->y0 = int16_t(top->y);
    e->x1 = int16_t(bottom->x);
    e->y1 = int16_t(bottom->y);
    e->cx = int16_t((top->x + bottom->x) / 2);
    e->cy = int16_t((top->y + bottom->y) / 2);
    e->isLine = 1;
    e->fill0 = slotOf(maker->fill0);
    e->fill1 = slotOf(maker->fill1);
    e->fillRule = maker->fillRule;
    e->direction = int8_t(start->y > end->y ? -1 : 1);
    return e;
}

// Turns a curve into edges that run steadily downwards, splitting it and calling itself where one
// edge can't do. The copy l is ordered top to bottom for the tests and the stored edge, while
// splits use the original curve so that each piece works out its own direction.
void HNEdgeMaker_addCurve(HNEdgeMaker* maker, const HNCurve* curve)
{
    HNCurve l = *curve;
    int8_t direction = 1;
    if (curve->y0 > curve->y1) {
        HNCurve_reverse(curve, &l);
        direction = -1;
    }
    int32_t top = l.y0, bottom = l.y1;
    if (!curve->straight) {
        bool split = false;
        HNCurve first, second;
        auto splitAtExtremum = [&]() {
            // The fraction at which the curve turns in y. With y0 = 0, cy = -10 and y1 = 30 it is
            // 10 / 50, or 0.2. The control point lies beyond both ends here, so both terms of the
            // divisor have the same sign and it is not zero.
            int32_t t = YLFixed1_div(curve->y0 - curve->cy, curve->y0 + curve->y1 - 2 * curve->cy);
            HNCurve_splitFraction(curve, t, &first, &second);
            split = true;
        };
        if (l.cy < top) {
            // An overshoot of up to 2 units is flattened by moving the control point to the end's
            // height, which saves a split.
            if (top - l.cy <= 2)
                l.cy = top;
            else
                splitAtExtremum();
        } else if (l.cy > bottom) {
            if (l.cy - bottom <= 2)
                l.cy = bottom;
            else
                splitAtExtremum();
        }
        // Curves taller than 256 units are halved until each piece fits; straight ones skip this
        // whole block.
        if (!split && bottom - top > 256) {
            HNCurve_split(curve, &first, &second);
            split = true;
        }
        if (split) {
            // The depth lives in the maker and is shared by the nested calls, so the increment
            // must be paired with the decrement before returning. Past 16 levels the recursion
            // stops and that piece adds no edge.
            maker->depth += 1;
            if (maker->depth <= 16) {
                HNEdgeMaker_addCurve(maker, &first);
                HNEdgeMaker_addCurve(maker, &second);
            }
            maker->depth -= 1;
            return;
        }
    }
    if (top == bottom)
        return;
    HNEdge* e = newEdge(maker->heap, maker->list);
    if (!e)
        return;
    e->x0 = int16_t(l.x0);
    e->y0 = int16_t(l.y0);
    e->cx = int16_t(l.cx);
    e->cy = int16_t(l.cy);
    e->x1 = int16_t(l.x1);
    e->y1 = int16_t(l.y1);
    // A control point within 1 unit of the chord's middle is not worth curve treatment, so the
    // edge is marked as a line.
    e->isLine = (l.straight || HNCurve_curvature(&l) <= 1) ? 1 : 0;
    e->fill0 = slotOf(maker->fill0);
    e->fill1 = slotOf(maker->fill1);
    e->fillRule = maker->fillRule;
    e->direction = direction;
}

// Adds the outline of a rectangle, moved through the matrix if one is given. Sides that end up
// horizontal add nothing, so an upright rectangle yields two edges: the right one with direction 1
// and the left one with -1, which cancel for points beyond both.
void HNEdgeList_addRect(
    HNEdge** list, const YLRect* rect, const YLMatrix* m, HNFillStyle* style, YLMemoryManager* heap)
{
    HNPoint corners[4] = {{rect->xmin, rect->ymin}, {rect->xmax, rect->ymin},
        {rect->xmax, rect->ymax}, {rect->xmin, rect->ymax}};
    if (m) {
        for (HNPoint& p : corners) {
            HNPoint q{mulRound(m->a, p.x) + mulRound(m->c, p.y) + m->tx,
                mulRound(m->b, p.x) + mulRound(m->d, p.y) + m->ty};
            p = q;
        }
    }
    for (int i = 0; i < 4; ++i) {
        const HNPoint& a = corners[i];
        const HNPoint& b = corners[(i + 1) & 3];
        if (a.y == b.y)
            continue;
        HNCurve c;
        bool down = a.y < b.y;
        HNCurve_initializeLine(&c, down ? &a : &b, down ? &b : &a);
        HNEdge* e = newEdge(heap, list);
        if (!e)
            continue;
        e->x0 = int16_t(c.x0);
        e->y0 = int16_t(c.y0);
        e->cx = int16_t(c.cx);
        e->cy = int16_t(c.cy);
        e->x1 = int16_t(c.x1);
        e->y1 = int16_t(c.y1);
        e->isLine = 1;
        e->fillRule = kHNFillRuleNonZero;
        e->fill0 = slotOf(style);
        e->fill1 = 0;
        e->direction = int8_t(down ? 1 : -1);
    }
}

// Tells whether p lies in any style of the list. Each edge crossed by the ray from p updates the
// inside counter of its fills by the edge's own rule: even-odd and two-sided toggle, non-zero adds
// the direction. The counters must be 0 on entry.
int32_t HNEdgeList_hitTest(const HNEdge* edges, HNFillStyle* styles, const HNPoint* p)
{
    if (!styles || !edges)
        return 0;
    const HNFillStyleCache* cache = &styles->raster->fillStyleCache;
    bool crossed = false;
    for (const HNEdge* e = edges; e; e = e->next) {
        // Cheap row test before the exact one, with the same half-open range.
        if (!(e->y0 <= p->y && p->y < e->y1))
            continue;
        HNCurve c{e->x0, e->y0, e->cx, e->cy, e->x1, e->y1, e->isLine};
        if (HNCurve_countXIntersect(&c, p, 0) == 0)
            continue;
        crossed = true;
        HNFillStyle* s0 = HNFillStyleCache_get(cache, e->fill0);
        HNFillStyle* s1 = HNFillStyleCache_get(cache, e->fill1);
        switch (e->fillRule) {
        case kHNFillRuleEvenOdd:
            if (s0)
                s0->inside = int8_t(s0->inside ? 0 : 1);
            break;
        case kHNFillRuleNonZero:
            if (s0)
                s0->inside = int8_t(s0->inside + e->direction);
            break;
        case kHNFillRuleTwoSided:
            if (s0)
                s0->inside = int8_t(s0->inside ? 0 : 1);
            if (s1)
                s1->inside = int8_t(s1->inside ? 0 : 1);
            break;
        default:
            break;
        }
    }
    if (!crossed)
        return 0;
    int32_t hit = 0;
    // The loop does not stop at the first hit, because it also resets each counter for the next
    // test.
    for (HNFillStyle* s = styles; s; s = s->next) {
        if (s->inside != 0)
            hit = 1;
        s->inside = 0;
    }
    return hit;
}

void HNEdgeList_free(HNEdge** list)
{
    HNEdge* e = *list;
    while (e) {
        // The link is read before the edge that holds it is freed.
        HNEdge* next = e->next;
        YLMemoryManager::free(e);
        e = next;
    }
    *list = nullptr;
}

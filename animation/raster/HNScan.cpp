// Scan conversion: edges filed by row become segments, each sub-pixel row is walked left to
// right keeping the stack of fill styles that are inside, and spans are painted straight
// into the canvas (quality 0) or recorded per sub-row and resolved with anti-aliasing.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "HNRaster.h"

namespace {

constexpr int32_t kChunk = 256;

inline int32_t round16(int32_t v) { return (v + 0x8000) >> 16; }

// 32-bit wrapping product, as the phone's multiply gives it.
inline int32_t wrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// Steps a curve's forward differences until its y reaches `target` or the steps run out; the
// state stays in registers and is written back once. Packed into vector registers, the four
// sums would cross to the integer unit for every step's test: kept scalar.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize")))
#endif
void advanceCurve(HNSegment* s, int32_t target)
{
    int32_t xPos = s->xPos, yPos = s->yPos, dx = s->dx, dy = s->dy, left = s->stepsLeft;
    const int32_t ddx = s->ddx, ddy = s->ddy;
    if (s->stepKind == kHNStepCurve) {
        // A sub-row takes a step or three: the first steps go without branches, each taken
        // only while the curve is short of the row, the loop finishes any left over.
        for (int k = 0; k < 3; ++k) {
            const int32_t go = -int32_t(left >= 0 && yPos < target);
            yPos += (dy >> 8) & go;
            xPos += (dx >> 8) & go;
            dy += ddy & go;
            dx += ddx & go;
            left += go;
        }
        while (left >= 0 && yPos < target) {
            yPos += dy >> 8;
            xPos += dx >> 8;
            dy += ddy;
            dx += ddx;
            left -= 1;
        }
        s->xPos = xPos;
        s->yPos = yPos;
        s->dx = dx;
        s->dy = dy;
        s->stepsLeft = left;
        s->x = int16_t(round16(xPos));
        return;
    }
    if (left < 0 || yPos >= target) {
        s->x = int16_t(round16(xPos));
        return;
    }
    int32_t xStart, yStart;
    do {
        xStart = xPos;
        yStart = yPos;
        yPos += dy >> 8;
        xPos += dx >> 8;
        dy += ddy;
        dx += ddx;
        left -= 1;
    } while (left >= 0 && yPos < target);
    s->xPos = xPos;
    s->yPos = yPos;
    s->dx = dx;
    s->dy = dy;
    s->stepsLeft = left;
    if (yPos == yStart) {
        s->x = int16_t(round16(xPos));
        return;
    }
    int32_t back = YLFixed1_div(FixMul(xPos - xStart, target - yPos), yPos - yStart);
    s->x = int16_t(round16(xPos + back));
}

// A set of ranks: a bit per rank and a bit per word of them, so that the first rank held at
// or after (or at or before) any rank is found in a few word scans.
class RankSet {
public:
    bool reset(uint32_t count)
    {
        try {
            mWords.assign((count + 63) / 64, 0);
            mSummary.assign((mWords.size() + 63) / 64, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    void add(uint32_t r)
    {
        mWords[r / 64] |= uint64_t(1) << (r % 64);
        mSummary[r / 4096] |= uint64_t(1) << (r / 64 % 64);
    }
    void remove(uint32_t r)
    {
        uint64_t& w = mWords[r / 64];
        w &= ~(uint64_t(1) << (r % 64));
        if (w == 0)
            mSummary[r / 4096] &= ~(uint64_t(1) << (r / 64 % 64));
    }
    // The first rank held at or after r, or -1.
    int64_t atOrAfter(uint32_t r) const
    {
        size_t w = r / 64;
        if (w >= mWords.size())
            return -1;
        uint64_t bits = mWords[w] & (~uint64_t(0) << (r % 64));
        if (bits)
            return int64_t(w * 64 + size_t(__builtin_ctzll(bits)));
        ++w;
        for (size_t s = w / 64; s < mSummary.size(); ++s) {
            uint64_t sum = mSummary[s];
            if (s == w / 64)
                sum &= w % 64 == 0 ? ~uint64_t(0) : ~uint64_t(0) << (w % 64);
            if (sum) {
                const size_t word = s * 64 + size_t(__builtin_ctzll(sum));
                return int64_t(word * 64 + size_t(__builtin_ctzll(mWords[word])));
            }
        }
        return -1;
    }
    // The last rank held at or before r, or -1.
    int64_t atOrBefore(uint32_t r) const
    {
        size_t w = r / 64;
        uint64_t bits = mWords[w] & (~uint64_t(0) >> (63 - r % 64));
        if (bits)
            return int64_t(w * 64 + 63 - size_t(__builtin_clzll(bits)));
        if (w == 0)
            return -1;
        --w;
        for (size_t s = w / 64 + 1; s-- > 0;) {
            uint64_t sum = mSummary[s];
            if (s == w / 64)
                sum &= ~uint64_t(0) >> (63 - w % 64);
            if (sum) {
                const size_t word = s * 64 + 63 - size_t(__builtin_clzll(sum));
                return int64_t(word * 64 + 63 - size_t(__builtin_clzll(mWords[word])));
            }
        }
        return -1;
    }

private:
    std::vector<uint64_t> mWords, mSummary;
};

// A style that hides what lies below it in the stack.
inline bool hides(const HNFillStyle* s) { return !s->translucent && !s->clip; }

} // namespace

// Rank 0 is the largest key, the top of the stack; styles of one key share a rank and lie
// together in the stack, the newest lowest, as the walk from the top placed them. For each rank
// the stack holds: its top-most and bottom-most style and how many styles (and hiding styles)
// of it it holds.
struct HNStyleOrder {
    bool active = false;
    std::vector<HNFillStyle*> styles;
    std::vector<HNFillStyle*> top, bottom;
    std::vector<uint32_t> held, hiding;
    RankSet present, hidingRanks;
};

// Passes naming at most this many styles walk the stack (measured: the sets cost more up to a
// few hundred overlapping shapes).
constexpr size_t kWalkedStyles = 256;

void HNStyleOrder_build(HNRaster* raster)
{
    HNStyleOrder* order = raster->styleOrder;
    if (!order) {
        order = new (std::nothrow) HNStyleOrder();
        if (!order)
            return;
        raster->styleOrder = order;
    }
    order->active = false;
    const uint32_t pass = ++raster->orderPass;
    try {
        order->styles.clear();
        for (int32_t row = 0; row < raster->bucketCount; ++row) {
            for (HNEdge* e = raster->buckets[row]; e; e = e->bucketNext) {
                for (uint16_t slot : {e->fill0, e->fill1}) {
                    HNFillStyle* s = HNFillStyleCache_get(&raster->fillStyleCache, slot);
                    if (s && s->orderPass != pass) {
                        s->orderPass = pass;
                        order->styles.push_back(s);
                    }
                }
            }
        }
        std::sort(order->styles.begin(), order->styles.end(),
            [](const HNFillStyle* a, const HNFillStyle* b) { return a->key > b->key; });
        uint32_t rank = 0;
        for (size_t i = 0; i < order->styles.size(); ++i) {
            if (i > 0 && order->styles[i]->key != order->styles[i - 1]->key)
                ++rank;
            order->styles[i]->order = rank;
        }
        const uint32_t ranks = order->styles.empty() ? 0 : rank + 1;
        order->top.assign(ranks, nullptr);
        order->bottom.assign(ranks, nullptr);
        order->held.assign(ranks, 0);
        order->hiding.assign(ranks, 0);
        if (!order->present.reset(ranks) || !order->hidingRanks.reset(ranks))
            return;
    } catch (const std::bad_alloc&) {
        return;
    }
    // A stack left over from an earlier scan would not be in the sets. A pass of few styles
    // keeps the walk from the top: its stack is shallow, and the walk costs less than the sets.
    order->active = raster->styleStack == nullptr && order->styles.size() > kWalkedStyles;
}

void HNStyleOrder_release(HNRaster* raster)
{
    if (raster->styleOrder)
        raster->styleOrder->active = false;
}

void HNStyleOrder_free(HNRaster* raster)
{
    delete raster->styleOrder;
    raster->styleOrder = nullptr;
}

namespace {

// Visible and not a fully transparent solid.
inline bool collectable(const HNFillStyle* s) { return HNFillStyle_contributes(s); }

void paintSpanDirect(HNRaster* raster, int32_t a, int32_t b)
{
    if (a < raster->clipXMin)
        a = raster->clipXMin;
    if (b > raster->clipXMax)
        b = raster->clipXMax;
    if (!raster->styleStack || a >= b)
        return;
    HNFillStyle* list[kChunk];
    int32_t count = 0;
    for (HNFillStyle* s = raster->styleStack; s; s = s->stackNext) {
        if (!collectable(s))
            continue;
        if (count < kChunk)
            list[count++] = s;
        else
            list[kChunk - 1] = s;
        if (!s->translucent)
            break;
    }
    if (count == 0)
        return;
    if (count == 1 && !list[0]->translucent && list[0]->drawLine) {
        list[0]->drawLine(list[0], a, b);
        return;
    }
    HNRaster_mixAndDrawLine(raster, a, b, list, count);
}

// The contributing styles of the stack from the top down to the first opaque one, as
// HNScanline_addFillStyle takes them, collected once for every entry a span covers. A stack
// deeper than an entry holds is left to HNScanline_addFillStyle itself (`overflow`).
struct StackView {
    HNFillStyle* styles[kHNScanlineStackDepth];
    int count = -1; // not collected yet
    bool pattern = false, translucent = false, overflow = false;
};

inline void collectStack(HNFillStyle* top, StackView* v)
{
    v->count = 0;
    for (HNFillStyle* s = top; s; s = s->stackNext) {
        if (!HNFillStyle_contributes(s))
            continue;
        if (v->count == kHNScanlineStackDepth) {
            v->overflow = true;
            return;
        }
        v->styles[v->count++] = s;
        if (s->kind != kHNFillSolid)
            v->pattern = true;
        if (!s->translucent)
            return;
        v->translucent = true;
    }
}

// Runs for every entry a span covers: kept in line with the span walk.
[[gnu::always_inline]] inline void addStack(HNScanline* e, HNFillStyle* top, StackView* v)
{
    if (v->count < 0)
        collectStack(top, v);
    if (v->overflow) {
        HNScanline_addFillStyle(e, top);
        return;
    }
    const int n = e->len, count = v->count;
    if (n >= 4 || count == 0)
        return;
    HNFillStyle** row = e->stacks[n];
    HNFillStyle* const* first = e->stacks[0];
    bool uniform = e->uniform != 0 && (n == 0 || count == e->counts[0]);
    for (int i = 0; i < count; ++i) {
        row[i] = v->styles[i];
        uniform = uniform && v->styles[i] == first[i];
    }
    if (v->pattern)
        e->hasPattern = 1;
    if (v->translucent)
        e->translucent = 1;
    e->counts[n] = uint8_t(count);
    e->len = uint8_t(n + 1);
    e->uniform = uniform && count == e->counts[0];
}

// Records [s, X) with the current stack into the row's span entries.
void recordSpan(HNRaster* raster, int32_t s, int32_t X)
{
    HNFillStyle* top = raster->styleStack;
    HNScanline* e = raster->currentScanline;
    if (!e || e->x0 >= X)
        return;
    while (e && e->x1 <= s)
        e = e->next;
    if (!e) {
        raster->currentScanline = nullptr;
        return;
    }
    if (e->x0 < s) {
        HNScanline* right = HNScanline_newSplit(e, raster, s);
        if (!right) {
            raster->currentScanline = nullptr;
            return;
        }
        e = right;
    }
    if (e->x0 >= X) {
        raster->currentScanline = e;
        return;
    }
    StackView view;
    for (;;) {
        if (X < e->x1) {
            HNScanline* right = HNScanline_newSplit(e, raster, X);
            addStack(e, top, &view);
            raster->currentScanline = right ? right : e->next;
            return;
        }
        addStack(e, top, &view);
        e = e->next;
        if (!e || e->x0 >= X) {
            raster->currentScanline = e;
            return;
        }
    }
}

void emitSpan(HNRaster* raster, int32_t X)
{
    if (raster->qualityShift == 0)
        paintSpanDirect(raster, raster->lastX, X);
    else if (raster->styleStack)
        recordSpan(raster, raster->lastX, X);
    raster->lastX = X;
}

// Links style into the stack below above (at the top when null).
inline void linkBelow(HNRaster* raster, HNFillStyle* style, HNFillStyle* above)
{
    HNFillStyle* below = above ? above->stackNext : raster->styleStack;
    style->stackPrev = above;
    style->stackNext = below;
    if (below)
        below->stackPrev = style;
    if (above)
        above->stackNext = style;
    else
        raster->styleStack = style;
}

// Takes style out of the stack, where above is the style above it (null at the top).
inline void unlinkBelow(HNRaster* raster, HNFillStyle* style, HNFillStyle* above)
{
    HNFillStyle* below = style->stackNext;
    if (above)
        above->stackNext = below;
    else
        raster->styleStack = below;
    if (below)
        below->stackPrev = above;
}

// As insertStyle below, through the pass's style order: the style goes below every style of
// its key or a larger one, and the span ending here is recorded unless a hiding style lies
// above it.
void insertOrdered(HNRaster* raster, HNStyleOrder* order, HNFillStyle* style, int32_t X)
{
    const uint32_t r = style->order;
    const int64_t firstHiding = order->hidingRanks.atOrAfter(0);
    if (firstHiding < 0 || firstHiding > int64_t(r))
        emitSpan(raster, X);
    HNFillStyle* above;
    if (order->held[r] != 0) {
        above = order->bottom[r];
    } else {
        const int64_t before = r == 0 ? -1 : order->present.atOrBefore(r - 1);
        above = before < 0 ? nullptr : order->bottom[size_t(before)];
    }
    linkBelow(raster, style, above);
    if (order->held[r]++ == 0) {
        order->top[r] = style;
        order->present.add(r);
    }
    order->bottom[r] = style;
    if (hides(style) && order->hiding[r]++ == 0)
        order->hidingRanks.add(r);
}

// As removeStyle below, through the pass's style order.
void removeOrdered(HNRaster* raster, HNStyleOrder* order, HNFillStyle* style, int32_t X)
{
    const uint32_t r = style->order;
    const int64_t firstHiding = order->hidingRanks.atOrAfter(0);
    bool hidden = firstHiding >= 0 && firstHiding < int64_t(r);
    if (!hidden && firstHiding == int64_t(r)) {
        // A style of the same key may lie above it.
        for (HNFillStyle* s = order->top[r]; s && s != style; s = s->stackNext)
            hidden = hidden || hides(s);
    }
    if (!hidden)
        emitSpan(raster, X);
    HNFillStyle* above = style->stackPrev;
    HNFillStyle* below = style->stackNext;
    unlinkBelow(raster, style, above);
    if (--order->held[r] == 0) {
        order->top[r] = order->bottom[r] = nullptr;
        order->present.remove(r);
    } else {
        if (order->top[r] == style)
            order->top[r] = below;
        if (order->bottom[r] == style)
            order->bottom[r] = above;
    }
    if (hides(style) && --order->hiding[r] == 0)
        order->hidingRanks.remove(r);
    style->stackNext = nullptr;
    style->stackPrev = nullptr;
    style->inside = 0;
}

// The pass's style order when it holds this style.
inline HNStyleOrder* orderOf(HNRaster* raster, const HNFillStyle* style)
{
    HNStyleOrder* order = raster->styleOrder;
    if (!order || !order->active)
        return nullptr;
    if (style->orderPass != raster->orderPass) {
        order->active = false; // not named by the pass's edges: walk the stack from now on
        return nullptr;
    }
    return order;
}

// Takes the style out of the stack, first recording the span that ends here unless an opaque
// style above hides the change. The walk from the top stops at the style or at the first
// opaque style above it; from there the style's back link names the style above it.
void removeStyle(HNRaster* raster, HNFillStyle* style, int32_t X)
{
    if (HNStyleOrder* order = orderOf(raster, style)) {
        removeOrdered(raster, order, style, X);
        return;
    }
    bool hidden = false;
    HNFillStyle* above = nullptr;
    HNFillStyle* s = raster->styleStack;
    while (s && s != style) {
        if (!s->translucent && !s->clip) {
            hidden = true;
            break;
        }
        above = s;
        s = s->stackNext;
    }
    bool found = s != nullptr;
    if (!hidden) {
        emitSpan(raster, X);
    } else {
        above = style->stackPrev;
        found = above ? above->stackNext == style : raster->styleStack == style;
        if (!found) {
            above = nullptr;
            for (s = raster->styleStack; s && s != style; s = s->stackNext)
                above = s;
            found = s != nullptr;
        }
    }
    if (found)
        unlinkBelow(raster, style, above);
    style->stackNext = nullptr;
    style->stackPrev = nullptr;
    style->inside = 0;
}

void insertStyle(HNRaster* raster, HNFillStyle* style, int32_t X)
{
    if (HNStyleOrder* order = orderOf(raster, style)) {
        insertOrdered(raster, order, style, X);
        return;
    }
    bool hidden = false;
    HNFillStyle* above = nullptr;
    HNFillStyle** link = &raster->styleStack;
    while (*link && (*link)->key >= style->key) {
        if (!(*link)->translucent && !(*link)->clip)
            hidden = true;
        above = *link;
        link = &(*link)->stackNext;
    }
    if (!hidden)
        emitSpan(raster, X);
    style->stackNext = *link;
    style->stackPrev = above;
    if (*link)
        (*link)->stackPrev = style;
    *link = style;
}

void toggle(HNRaster* raster, HNFillStyle* style, int32_t X)
{
    if (!style)
        return;
    if (style->inside != 0) {
        removeStyle(raster, style, X);
    } else {
        insertStyle(raster, style, X);
        style->inside = 1;
    }
}

void wind(HNRaster* raster, HNFillStyle* style, int8_t d, int32_t X)
{
    if (!style)
        return;
    if (style->inside != 0) {
        int8_t sum = int8_t(style->inside + d);
        if (sum == 0)
            removeStyle(raster, style, X);
        else
            style->inside = sum;
    } else {
        insertStyle(raster, style, X);
        style->inside = d;
    }
}

void unlinkSegment(HNRaster* raster, HNSegment* s)
{
    if (s->prev)
        s->prev->next = s->next;
    else
        raster->activeSegments = s->next;
    if (s->next)
        s->next->prev = s->prev;
    s->next = s->prev = nullptr;
}

} // namespace

void HNRaster_addEdges(HNRaster* raster, HNEdge* edges)
{
    if (!edges || !raster->buckets)
        return;
    bool filed = false;
    for (HNEdge* e = edges; e; e = e->next) {
        if (e->y0 > raster->clipYMax || e->y1 <= raster->clipYMin)
            continue;
        int32_t row = e->y0 > raster->clipYMin ? e->y0 : raster->clipYMin;
        e->bucketNext = raster->buckets[row];
        raster->buckets[row] = e;
        filed = true;
    }
    if (filed)
        raster->hasEdges = 1;
}

void HNRaster_addEdgesStyles(
    HNRaster* raster, HNEdge* edges, HNFillStyle* styles, HNFillStyle* clip)
{
    HNRaster_addEdges(raster, edges);
    for (HNFillStyle* s = styles; s; s = s->next) {
        s->key = (s->key & 0xFFFF) | uint32_t(raster->layerCounter);
        s->clip = clip;
    }
    raster->layerCounter += 0x10000;
}

HNSegment* HNSegment_new(const HNEdge* edge, int32_t row, bool exact, HNRaster* raster)
{
    auto* s = static_cast<HNSegment*>(YLMemoryManager::allocClear(raster->heap, sizeof(HNSegment)));
    if (!s)
        return nullptr;
    s->style0 = HNFillStyleCache_get(&raster->fillStyleCache, edge->fill0);
    s->style1 = HNFillStyleCache_get(&raster->fillStyleCache, edge->fill1);
    s->direction = edge->direction;
    s->fillRule = edge->fillRule;
    s->yEnd = edge->y1;
    const int32_t x0 = edge->x0, y0 = edge->y0, x1 = edge->x1, y1 = edge->y1;
    if (edge->isLine) {
        if (x1 == x0) {
            s->stepKind = kHNStepVertical;
            s->xPos = x0 << 16;
        } else {
            s->stepKind = kHNStepLine;
            int32_t h = y1 - y0;
            s->dx = h == 1 ? (x1 - x0) * 65536 : ((x1 - x0) * 65536) / h;
            s->xPos = x0 * 65536 + wrapMul(s->dx, row - y0);
        }
        s->x = int16_t(round16(s->xPos));
        return s;
    }
    const int32_t cx = edge->cx, cy = edge->cy;
    s->stepKind = exact ? kHNStepCurveExact : kHNStepCurve;
    int32_t n = 2 * (y1 - y0);
    int32_t t = 0x1000000 / n;
    const uint32_t th = uint32_t(t) >> 16, tl = uint32_t(t) & 0xFFFF;
    const int32_t tt
        = int32_t(th * th * 256 + ((th * tl * 2 + ((tl * tl + 0x8000) >> 16) + 128) >> 8));
    s->dx = wrapMul(t, 2 * (cx - x0));
    s->dy = wrapMul(t, 2 * (cy - y0));
    s->ddx = wrapMul(tt, 2 * (x0 + x1 - 2 * cx));
    s->ddy = wrapMul(tt, 2 * (y0 + y1 - 2 * cy));
    s->xPos = x0 * 65536;
    s->yPos = y0 * 65536;
    s->stepsLeft = n;
    s->x = int16_t(x0);
    if (y0 < row)
        advanceCurve(s, row * 65536);
    return s;
}

void HNRaster_drawSegments(HNRaster* raster)
{
    const int32_t v = raster->currentRow;
    HNSegment* s = raster->activeSegments;
    while (s) {
        const int32_t X = s->x;
        switch (s->fillRule) {
        case kHNFillRuleTwoSided:
            toggle(raster, s->style0, X);
            toggle(raster, s->style1, X);
            break;
        case kHNFillRuleEvenOdd:
            toggle(raster, s->style0, X);
            break;
        case kHNFillRuleNonZero:
            wind(raster, s->style0, s->direction, X);
            break;
        default:
            break;
        }
        HNSegment* next = s->next;
        if (v + 1 >= s->yEnd) {
            unlinkSegment(raster, s);
            YLMemoryManager::free(s);
            s = next;
            continue;
        }
        switch (s->stepKind) {
        case kHNStepVertical:
            break;
        case kHNStepLine:
            s->xPos += s->dx;
            s->x = int16_t(round16(s->xPos));
            break;
        default:
            advanceCurve(s, (v + 1) * 65536);
            break;
        }
        if (s->prev && s->x < s->prev->x) {
            HNSegment* before = s->prev;
            unlinkSegment(raster, s);
            while (before && before->x > s->x)
                before = before->prev;
            s->prev = before;
            s->next = before ? before->next : raster->activeSegments;
            if (s->next)
                s->next->prev = s;
            if (before)
                before->next = s;
            else
                raster->activeSegments = s;
        }
        s = next;
    }
    HNStyleOrder* order = raster->styleOrder;
    const bool ordered = order && order->active;
    for (HNFillStyle* st = raster->styleStack; st;) {
        HNFillStyle* below = st->stackNext;
        if (ordered) {
            const uint32_t r = st->order;
            order->held[r] = order->hiding[r] = 0;
            order->top[r] = order->bottom[r] = nullptr;
            order->present.remove(r);
            order->hidingRanks.remove(r);
        }
        st->inside = 0;
        st->stackNext = nullptr;
        st->stackPrev = nullptr;
        st = below;
    }
    raster->styleStack = nullptr;
}

void HNRaster_mixAndDrawLine(
    HNRaster* raster, int32_t a, int32_t b, HNFillStyle* const* styles, int32_t count)
{
    HNColor2 buf[kChunk];
    HNFillStyle* bottom = styles[count - 1];
    for (int32_t x0 = a; x0 < b; x0 += kChunk) {
        int32_t x1 = b - x0 > kChunk ? x0 + kChunk : b;
        int32_t n = x1 - x0;
        int32_t i = count - 1;
        if (bottom->translucent) {
            raster->ops->getBackground(raster, x0, x1, buf);
        } else if (bottom->kind != kHNFillSolid) {
            // The opaque bottom overwrites the buffer.
        } else {
            HNColor2 colour = bottom->colour;
            for (i = count - 2; i >= 0 && styles[i]->kind == kHNFillSolid; --i)
                colour = HNColor2_blend(styles[i]->colour, colour);
            for (int32_t k = 0; k < n; ++k)
                buf[k] = colour;
        }
        for (; i >= 0; --i)
            styles[i]->mixLineBuf(styles[i], x0, x1, buf);
        raster->ops->drawLineBuf(raster, x0, x1, buf);
    }
}

void HNScanline_addFillStyle(HNScanline* entry, HNFillStyle* top)
{
    const int n = entry->len;
    if (n >= 4)
        return;
    int i = 0;
    for (HNFillStyle* s = top; s; s = s->stackNext) {
        if (!HNFillStyle_contributes(s))
            continue;
        int at = i < kHNScanlineStackDepth ? i : kHNScanlineStackDepth - 1;
        entry->stacks[n][at] = s;
        // Row 0 is the one being written when n is 0; beyond its count the entry is not
        // uniform whatever the slot holds, as the counts differ.
        if (n != 0 && (at >= entry->counts[0] || s != entry->stacks[0][at]))
            entry->uniform = 0;
        if (s->kind != kHNFillSolid)
            entry->hasPattern = 1;
        if (i < kHNScanlineStackDepth)
            ++i;
        if (!s->translucent)
            break;
        entry->translucent = 1;
    }
    if (i == 0)
        return;
    entry->counts[n] = uint8_t(i);
    entry->len = uint8_t(n + 1);
    if (i != entry->counts[0])
        entry->uniform = 0;
}

HNScanline* HNScanline_take(HNRaster* raster)
{
    if (HNScanline* e = raster->spareScanlines) {
        raster->spareScanlines = e->next;
        return e;
    }
    return static_cast<HNScanline*>(YLMemoryManager::alloc(raster->heap, sizeof(HNScanline)));
}

HNScanline* HNScanline_newSplit(HNScanline* entry, HNRaster* raster, int32_t column)
{
    HNScanline* right = HNScanline_take(raster);
    if (!right)
        return nullptr;
    if (entry->translucent) {
        // The header and the styles each sub-row holds: nothing reads past a row's count.
        std::memcpy(static_cast<void*>(right), entry, offsetof(HNScanline, stacks));
        for (int k = 0; k < entry->len; ++k)
            std::memcpy(right->stacks[k], entry->stacks[k], entry->counts[k] * sizeof(void*));
    } else {
        right->next = entry->next;
        right->x0 = entry->x0;
        right->x1 = entry->x1;
        right->len = entry->len;
        right->hasPattern = entry->hasPattern;
        right->uniform = entry->uniform;
        right->translucent = entry->translucent;
        for (int k = 0; k < 4; ++k) {
            right->counts[k] = 1;
            if (k < entry->len)
                right->stacks[k][0] = entry->stacks[k][0];
        }
    }
    entry->next = right;
    entry->x1 = int16_t(column);
    right->x0 = int16_t(column);
    return right;
}

namespace {

inline void refresh(HNFillStyle* s, int32_t x, int32_t y, int32_t key, bool opaque)
{
    if (s->updateRGB && s->lastKey != key) {
        s->updateRGB(s, x, y);
        s->lastKey = key;
        if (opaque)
            s->colour.alpha = 255;
    }
}

inline bool sameStack(const HNScanline* e, int r, int other)
{
    const int count = e->counts[r];
    if (count != e->counts[other])
        return false;
    for (int i = 0; i < count; ++i)
        if (e->stacks[r][i] != e->stacks[other][i])
            return false;
    return true;
}

} // namespace

void HNScanline_getColor(HNScanline* entry, int32_t x, int32_t y, HNColor2* out)
{
    const int32_t key = int32_t((uint32_t(y) << 16) | (uint32_t(x) & 0xFFFF));
    uint32_t w0 = 0, w1 = 0;
    if (entry->translucent) {
        int first = entry->uniform ? 0 : entry->len - 1;
        HNColor2 c{};
        for (int r = first; r >= 0; --r) {
            int count = entry->counts[r];
            // A sub-row with the stack of the one below it has its colour: the styles were
            // refreshed for this pixel already.
            if (r == first || !sameStack(entry, r, r + 1)) {
                HNFillStyle* bottom = entry->stacks[r][count - 1];
                refresh(bottom, x, y, key, false);
                c = bottom->colour;
                for (int i = count - 2; i >= 0; --i) {
                    HNFillStyle* s = entry->stacks[r][i];
                    refresh(s, x, y, key, false);
                    c = HNColor2_blend(s->colour, c);
                }
            }
            w0 += HNColor2_word0(c);
            w1 += HNColor2_word1(c);
        }
        if (entry->uniform) {
            w0 *= entry->len;
            w1 *= entry->len;
        }
    } else if (entry->uniform) {
        HNFillStyle* s = entry->stacks[0][0];
        refresh(s, x, y, key, true);
        w0 = HNColor2_word0(s->colour) * entry->len;
        w1 = HNColor2_word1(s->colour) * entry->len;
    } else {
        for (int r = 0; r < entry->len; ++r) {
            HNFillStyle* s = entry->stacks[r][0];
            refresh(s, x, y, key, true);
            w0 += HNColor2_word0(s->colour);
            w1 += HNColor2_word1(s->colour);
        }
    }
    *out = HNColor2_fromWords(w0, w1);
}

namespace {

struct Pending {
    uint32_t w0 = 0, w1 = 0;
    int32_t column = -32000;
};

void flushPending(HNRaster* raster, Pending* p)
{
    if ((p->w1 >> 16) != 0) {
        int shift = raster->qualityShift == 1 ? 2 : 4;
        HNColor2 c
            = HNColor2_fromWords((p->w0 >> shift) & 0x00FF00FFu, (p->w1 >> shift) & 0x00FF00FFu);
        raster->ops->drawPixel(raster, p->column, &c);
    }
    p->w0 = p->w1 = 0;
}

void addCoverage(HNRaster* raster, Pending* p, int32_t x, const HNColor2& c, uint32_t w)
{
    if (x != p->column) {
        flushPending(raster, p);
        p->column = x;
    }
    p->w0 += HNColor2_word0(c) * w;
    p->w1 += HNColor2_word1(c) * w;
}

inline HNColor2 average(const HNColor2& c, int q)
{
    return HNColor2_fromWords(
        (HNColor2_word0(c) >> q) & 0x00FF00FFu, (HNColor2_word1(c) >> q) & 0x00FF00FFu);
}

void resolveEntry(HNRaster* raster, HNScanline* e, Pending* p)
{
    const int q = raster->qualityShift;
    const int32_t full = 1 << q, m = full - 1;
    const int32_t row = raster->pixelRow;
    const int32_t a = e->x0 >> q, b = e->x1 >> q, fa = e->x0 & m, fb = e->x1 & m;
    HNColor2 c{};
    bool valid = false;
    if (a == b) {
        if (fb != fa) {
            HNScanline_getColor(e, a, row, &c);
            addCoverage(raster, p, a, c, uint32_t(fb - fa));
        }
        return;
    }
    int32_t start = a;
    if (fa != 0) {
        HNScanline_getColor(e, a, row, &c);
        valid = true;
        addCoverage(raster, p, a, c, uint32_t(full - fa));
        start = a + 1;
    }
    if (start < b) {
        if (e->uniform && e->len == full) {
            HNFillStyle* top = e->stacks[0][0];
            if (e->translucent || !top->drawLine)
                HNRaster_mixAndDrawLine(raster, start, b, e->stacks[0], e->counts[0]);
            else
                top->drawLine(top, start, b);
        } else {
            HNColor2 colours[kChunk];
            HNColor2 back[kChunk];
            for (int32_t x0 = start; x0 < b; x0 += kChunk) {
                int32_t x1 = b - x0 > kChunk ? x0 + kChunk : b;
                int32_t n = x1 - x0;
                if (e->hasPattern) {
                    for (int32_t k = 0; k < n; ++k) {
                        HNColor2 pc;
                        HNScanline_getColor(e, x0 + k, row, &pc);
                        colours[k] = average(pc, q);
                    }
                } else {
                    if (!valid) {
                        HNScanline_getColor(e, start, row, &c);
                        valid = true;
                    }
                    HNColor2 avg = average(c, q);
                    for (int32_t k = 0; k < n; ++k)
                        colours[k] = avg;
                }
                if (e->translucent || e->len != full) {
                    raster->ops->getBackground(raster, x0, x1, back);
                    HNColor2_mixArray(back, colours, n);
                    raster->ops->drawLineBuf(raster, x0, x1, back);
                } else {
                    raster->ops->drawLineBuf(raster, x0, x1, colours);
                }
            }
        }
    }
    if (fb != 0) {
        if (e->hasPattern || !valid)
            HNScanline_getColor(e, b, row, &c);
        addCoverage(raster, p, b, c, uint32_t(fb));
    }
}

} // namespace

void HNRaster_drawScanlineAA(HNRaster* raster)
{
    Pending pending;
    HNScanline* e = raster->firstScanline;
    while (e) {
        HNScanline* next = e->next;
        if (e->len != 0)
            resolveEntry(raster, e, &pending);
        e->next = raster->spareScanlines;
        raster->spareScanlines = e;
        e = next;
    }
    flushPending(raster, &pending);
    raster->firstScanline = nullptr;
    raster->currentScanline = nullptr;
}

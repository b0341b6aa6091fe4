// Region labelling and refinement (see rer_label.h).
#include "rer_label.h"

#include <cstring>

#include "rer_base.h"

namespace {

using rer::Abs;

using Equivalence = TRegionEquivalence;

// Widens the box just enough to take in (x, y). The box corners are inclusive and move outwards
// only, so samples can arrive in any order.
void Extend(TRedEyeRegion& r, int x, int y)
{
    if (x < r.x0)
        r.x0 = x;
    if (x > r.x1)
        r.x1 = x;
    if (y < r.y0)
        r.y0 = y;
    if (y > r.y1)
        r.y1 = y;
}

// Starts a region from its first sample: area 1 and a box of one sample, the other fields zero.
// The caller must count that sample no second time.
TRedEyeRegion NewRegion(int index, int x, int y)
{
    TRedEyeRegion r{};
    r.area = 1;
    r.index = index;
    r.x0 = r.x1 = x;
    r.y0 = r.y1 = y;
    return r;
}

// Follows the links to the label that stands for the whole component. Parent 0 marks a root, which
// is why 0 can't serve as a provisional label. RunLabel links a label only to a larger one, so the
// chain has no cycle and the loop ends.
int32_t Root(const Equivalence* eq, int32_t l)
{
    while (eq[l].parent != 0)
        l = eq[l].parent;
    return l;
}

// Run labelling: rows top to bottom, each right to left, in runs of samples equal to value.
// Provisional labels go downwards from capacity - 1; a run joins the largest root it touches
// and links the others to it. Final labels follow the creation order of the roots.
MLong RunLabel(
    void* pool, TRegionLabel* l, const MByte* mask, int connectivity, int value, bool rewrite)
{
    const int w = l->width, h = l->height, cap = l->capacity;
    l->count = 0;
    // Clearing comes before the allocations, so a failed allocation leaves an empty map with count
    // 0.
    std::memset(l->map, 0, sizeof(int32_t) * static_cast<size_t>(w) * h);
    auto* eq = static_cast<Equivalence*>(MemPoolAlloc(pool, sizeof(Equivalence) * cap));
    auto* finals = static_cast<int32_t*>(MemPoolAlloc(pool, sizeof(int32_t) * cap));
    if (eq == nullptr || finals == nullptr) {
        MemPoolFree(pool, finals);
        MemPoolFree(pool, eq);
        return 0;
    }
    std::memset(eq, 0, sizeof(Equivalence) * cap);
    // Labels run from capacity - 1 down to 1, so one call has at most capacity - 1 provisional
    // labels, linked ones included.
    int32_t next = cap - 1; // next provisional label
    // With 8-connectivity a run also touches labels one column beyond each of its ends. In a row
    // of 8 samples, a run over columns 4 to 6 looks at columns 3 to 7 of the row above; with
    // 4-connectivity it looks at 4 to 6.
    const int reach = connectivity == 8 ? 1 : 0;
    for (int y = 0; y < h; ++y) {
        const MByte* row = mask + static_cast<size_t>(y) * w;
        int32_t* labels = l->map + static_cast<size_t>(y) * w;
        for (int x = w - 1; x >= 0;) {
            if (row[x] != value) {
                --x;
                continue;
            }
            const int right = x;
            while (x >= 0 && row[x] == value)
                --x;
            const int left = x + 1;
            int32_t best = 0;
            if (y > 0) {
                const int32_t* above = labels - w;
                const int from = left - reach < 0 ? 0 : left - reach;
                const int to = right + reach >= w ? w - 1 : right + reach;
                // The first pass only finds the largest root, the second links the rest to it.
                // Older components have larger numbers, so the oldest one survives a merge.
                for (int c = from; c <= to; ++c)
                    if (above[c] != 0) {
                        const int32_t r = Root(eq, above[c]);
                        if (r > best)
                            best = r;
                    }
                if (best != 0)
                    for (int c = from; c <= to; ++c)
                        if (above[c] != 0) {
                            // The root is looked up again because an earlier column of this pass
                            // may have linked it already. It then resolves to best, and its area
                            // isn't added twice.
                            const int32_t r = Root(eq, above[c]);
                            if (r != best) {
                                eq[r].parent = best;
                                eq[best].area += eq[r].area;
                                if (eq[r].x0 < eq[best].x0)
                                    eq[best].x0 = eq[r].x0;
                                if (eq[r].x1 > eq[best].x1)
                                    eq[best].x1 = eq[r].x1;
                                if (eq[r].y0 < eq[best].y0)
                                    eq[best].y0 = eq[r].y0;
                                if (eq[r].y1 > eq[best].y1)
                                    eq[best].y1 = eq[r].y1;
                            }
                        }
            }
            if (best == 0) {
                if (next < 1)
                    continue; // labels used up: the run stays unlabelled
                best = next--;
                // The area starts at 0 because the run's length is added below, for new and joined
                // components alike. The box is held in 16 bits, so the map's sides must fit that
                // range.
                eq[best] = {0, 0, static_cast<int16_t>(left), static_cast<int16_t>(right),
                    static_cast<int16_t>(y), static_cast<int16_t>(y)};
            }
            Equivalence& e = eq[best];
            e.area += right - left + 1;
            if (left < e.x0)
                e.x0 = static_cast<int16_t>(left);
            if (right > e.x1)
                e.x1 = static_cast<int16_t>(right);
            // Rows are visited downwards, so the current row is the lowest one the component has
            // reached.
            e.y1 = static_cast<int16_t>(y);
            for (int c = left; c <= right; ++c)
                labels[c] = best;
        }
    }
    (void)AdjustIndexList(l, eq, finals, cap - 1, next);
    // Without the rewrite the map keeps its provisional labels while the regions are already
    // numbered from 0. Code that matches samples of region i against i + 1 needs the rewrite.
    if (rewrite)
        ReIndex(l, finals);
    MemPoolFree(pool, finals);
    MemPoolFree(pool, eq);
    return l->count;
}

} // namespace

MLong AdjustIndexList(
    TRegionLabel* l, const TRegionEquivalence* eq, int32_t* finals, MLong first, MLong next)
{
    // Final numbering in creation order; a linked label takes its parent's final label.
    l->count = 0;
    // Goes from the oldest label to the newest. A parent is larger than its child, so its final
    // label is known by the time the child needs it. With capacity 100 and labels 99, 98 and 97,
    // where 98 is linked to 99, first is 99 and next is 96, and the final labels become 1, 1 and
    // 2.
    for (MLong p = first; p > next; --p) {
        if (eq[p].parent == 0) {
            if (l->count >= l->capacity) {
                finals[p] = 0;
                continue;
            }
            TRedEyeRegion& r = l->regions[l->count];
            r = TRedEyeRegion{};
            r.area = eq[p].area;
            r.index = l->count;
            r.x0 = eq[p].x0;
            r.x1 = eq[p].x1;
            r.y0 = eq[p].y0;
            r.y1 = eq[p].y1;
            // The final label is the region's list position plus one, which keeps 0 free for
            // samples of no region.
            finals[p] = ++l->count;
        } else {
            finals[p] = finals[eq[p].parent];
        }
    }
    return l->count;
}

// Turns provisional labels into final ones in place. It must run once per labelling, since the
// table is indexed by provisional labels. Samples at 0 are skipped because finals[0] is never
// filled in.
void ReIndex(TRegionLabel* l, const int32_t* finals)
{
    for (size_t i = 0; i < static_cast<size_t>(l->width) * l->height; ++i)
        if (l->map[i] != 0)
            l->map[i] = finals[l->map[i]];
}

namespace {

// Rewrites the map through old label -> new label (0 removes).
void RewriteMap(TRegionLabel* l, const int32_t* newOf)
{
    // The range test uses the count from before the compaction, so this has to run before the
    // count is lowered. A label outside 1 to count is cleared.
    const size_t n = static_cast<size_t>(l->width) * l->height;
    for (size_t i = 0; i < n; ++i)
        if (l->map[i] > 0 && l->map[i] <= l->count)
            l->map[i] = newOf[l->map[i]];
        else
            l->map[i] = 0;
}

// Moves the valid regions to the front in order, renumbers them and rewrites the map.
MLong Compact(void* pool, TRegionLabel* l)
{
    auto* newOf = static_cast<int32_t*>(MemPoolAlloc(pool, sizeof(int32_t) * (l->count + 1)));
    int32_t kept = 0;
    if (newOf != nullptr)
        newOf[0] = 0;
    // For regions that are valid, dropped and valid, the table becomes 0, 1, 0, 2: samples of the
    // second region are cleared and those of the third take label 2. kept never passes i, so the
    // copy overwrites no entry still to be read.
    for (int32_t i = 0; i < l->count; ++i) {
        const bool valid = rer::Valid(l->regions[i]);
        if (newOf != nullptr)
            newOf[i + 1] = valid ? kept + 1 : 0;
        if (valid) {
            l->regions[kept] = l->regions[i];
            l->regions[kept].index = kept;
            ++kept;
        }
    }
    if (newOf != nullptr) {
        RewriteMap(l, newOf);
        MemPoolFree(pool, newOf);
    }
    l->count = kept;
    return kept;
}

// Counts the regions still in play. It is needed where dropped regions stay in the list and the
// list's count therefore says nothing about survivors.
int ValidCount(const TRegionLabel* l)
{
    int n = 0;
    for (int32_t i = 0; i < l->count; ++i)
        n += rer::Valid(l->regions[i]);
    return n;
}

// A span stack of fixed size: pushes beyond it are dropped.
struct PointStack {
    static constexpr int kSize = 2048;
    int32_t items[kSize];
    int top = 0;
    void push(int x, int y)
    {
        // Both coordinates share one 32-bit item, y in the upper half and x in the lower. A
        // dropped point only means that its neighbours aren't visited from it.
        if (top < kSize)
            items[top++] = (y << 16) | x;
    }
    bool pop(int* x, int* y)
    {
        if (top == 0)
            return false;
        const int32_t v = items[--top];
        *x = v & 0xFFFF;
        *y = v >> 16;
        return true;
    }
};

// The expansion test: floods the surroundings of a small region with samples of its colour;
// the region's area and box grow with every sample outside it that joins.
void Expand(TRegionLabel* l, const MByte* image, MByte* work, TRedEyeRegion& r, int label,
    int yLimit, int uvLimit)
{
    const int w = l->width, h = l->height;
    const int cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
    // The flood is confined to a window of 32 x 32 samples about the box centre, cut at the map's
    // borders. A box over columns 40 to 50 has its centre at 45, so the window spans columns 29 to
    // 60.
    const int left = cx - 16 < 0 ? 0 : cx - 16, right = cx + 15 >= w ? w - 1 : cx + 15;
    const int top = cy - 16 < 0 ? 0 : cy - 16, bottom = cy + 15 >= h ? h - 1 : cy + 15;
    if (cy < 0 || cy >= h)
        return;
    // Only the window is cleared, since the flood reads no mark outside it. This lets the regions
    // share one work mask in turn.
    for (int y = top; y <= bottom; ++y)
        std::memset(
            work + static_cast<size_t>(y) * w + left, 0, static_cast<size_t>(right - left + 1));
    // The seed is the region's first sample on the centre row, within both box and window. If that
    // row has none there, area and box stay as they are.
    int seed = -1;
    for (int x = cx - 16 > r.x0 ? cx - 16 : r.x0; x <= right; ++x)
        if (x >= 0 && l->map[static_cast<size_t>(cy) * w + x] == label) {
            seed = x;
            break;
        }
    if (seed < 0)
        return;
    static thread_local PointStack stack;
    // The stack outlives the call, and an early return below leaves points on it, so it is emptied
    // before each use.
    stack.top = 0;
    stack.push(seed, cy);
    work[static_cast<size_t>(cy) * w + seed] = 1;
    int x, y;
    while (stack.pop(&x, &y)) {
        // Once a size limit is reached the flood stops. The region keeps the oversized area or
        // box, and the size filter that follows in the refinement drops it. A region that blends
        // into its surroundings is rejected this way, while one with a clear edge stays small.
        if (r.area >= rer::kThreRefineMaxArea || r.x1 - r.x0 >= rer::kThreRefineSize
            || r.y1 - r.y0 >= rer::kThreRefineSize)
            return;
        const MByte* s = rer::Sample(*l, image, x, y);
        const int dxs[4] = {-1, 1, 0, 0}, dys[4] = {0, 0, -1, 1};
        for (int k = 0; k < 4; ++k) {
            const int nx = x + dxs[k], ny = y + dys[k];
            if (nx < left || nx > right || ny < top || ny > bottom)
                continue;
            MByte& seen = work[static_cast<size_t>(ny) * w + nx];
            if (seen != 0)
                continue;
            const bool own = l->map[static_cast<size_t>(ny) * w + nx] == label;
            const MByte* t = rer::Sample(*l, image, nx, ny);
            // Samples of the region itself join without a colour test. Others are compared with
            // the neighbour they are reached from and not with the seed, so the flood can follow a
            // gradual change of colour.
            if (!own
                && (Abs(t[2] - s[2]) >= yLimit || Abs(t[1] - s[1]) >= uvLimit
                    || Abs(t[0] - s[0]) >= uvLimit))
                continue;
            // Marked when pushed, not when popped, so that a sample reached from two sides is
            // counted once. The label map isn't touched: only area and box record the spread.
            seen = 1;
            if (!own) {
                ++r.area;
                Extend(r, nx, ny);
            }
            stack.push(nx, ny);
        }
    }
}

// Growth of a region to its red edge inside its box widened by 5.
void Grow(TRegionLabel* l, const MByte* image, MByte* work, const int32_t* div, TRedEyeRegion& r,
    int label, int yLimit, int redLimit, int maxArea, int maxExtent)
{
    const int w = l->width, h = l->height;
    // The window is fixed from the box before growth, so the region can gain at most 5 columns or
    // rows on each side however far the colour continues.
    const int left = r.x0 - 5 < 0 ? 0 : r.x0 - 5, right = r.x1 + 5 >= w ? w - 1 : r.x1 + 5;
    const int top = r.y0 - 5 < 0 ? 0 : r.y0 - 5, bottom = r.y1 + 5 >= h ? h - 1 : r.y1 + 5;
    int64_t inSum = 0, outSum = 0;
    int inN = 0, outN = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const MByte* s = rer::Sample(*l, image, x, y);
            const int red = rer::MapRedness(div, s[1] - 128, s[2]);
            work[static_cast<size_t>(y) * w + x] = static_cast<MByte>(red);
            if (l->map[static_cast<size_t>(y) * w + x] == label) {
                inSum += red;
                ++inN;
            } else {
                outSum += red;
                ++outN;
            }
        }
    // The level lies halfway between the mean redness inside the region and that of the rest of
    // the window: 120 inside and 40 outside give 80. A side without samples counts as 0.
    const int threshold
        = ((inN ? static_cast<int>(inSum / inN) : 0) + (outN ? static_cast<int>(outSum / outN) : 0))
        >> 1;
    static thread_local PointStack stack;
    stack.top = 0;
    // Every sample of the region is a starting point, up to the size of the stack, so growth
    // proceeds from the whole outline at once.
    for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x)
            if (l->map[static_cast<size_t>(y) * w + x] == label)
                stack.push(x, y);
    int x, y;
    while (stack.pop(&x, &y)) {
        const MByte* s = rer::Sample(*l, image, x, y);
        const int red = work[static_cast<size_t>(y) * w + x];
        const int dxs[4] = {-1, 1, 0, 0}, dys[4] = {0, 0, -1, 1};
        for (int k = 0; k < 4; ++k) {
            // Tested before each neighbour, so the area never goes past maxArea here. Samples that
            // joined before the stop keep their label.
            if (r.area >= maxArea || r.x1 - r.x0 >= maxExtent || r.y1 - r.y0 >= maxExtent)
                return;
            const int nx = x + dxs[k], ny = y + dys[k];
            if (nx < left || nx > right || ny < top || ny > bottom)
                continue;
            int32_t& m = l->map[static_cast<size_t>(ny) * w + nx];
            // Only unlabelled samples can join. That keeps neighbouring regions apart and also
            // serves as the visited mark, because a sample is labelled as soon as it joins.
            if (m != 0)
                continue;
            const MByte* t = rer::Sample(*l, image, nx, ny);
            const int tred = work[static_cast<size_t>(ny) * w + nx];
            const int crp = t[1] - 128, cbp = t[0] - 128;
            // A sample joins if it reaches the level, if its Cr excess over 128 is positive and
            // larger than its Cb offset, and if luma and redness change little from the sample
            // before it. Cr 150 with Cb 120 passes the colour part, since 8 is below 22; Cb 100
            // fails, since 28 is not.
            if (tred < threshold || t[1] <= 128 || Abs(cbp) >= crp || Abs(t[2] - s[2]) >= yLimit
                || Abs(tred - red) >= redLimit)
                continue;
            m = label;
            ++r.area;
            Extend(r, nx, ny);
            stack.push(nx, ny);
        }
    }
}

struct Window {
    int left, top, right, bottom;
};

// Returns the region's box with e samples added on each side, cut at the map's borders. The
// corners are inclusive.
Window Widened(const TRegionLabel* l, const TRedEyeRegion& r, int e)
{
    Window win{r.x0 - e, r.y0 - e, r.x1 + e, r.y1 + e};
    if (win.left < 0)
        win.left = 0;
    if (win.top < 0)
        win.top = 0;
    if (win.right >= l->width)
        win.right = l->width - 1;
    if (win.bottom >= l->height)
        win.bottom = l->height - 1;
    return win;
}

// Measures each valid region against its surroundings. With mapScale unset it works with
// RatioRedness and also stores the colour means; with it set it works with MapRedness and leaves
// the colour means alone. Without the division table it changes nothing.
MLong Statistics(void* pool, TRegionLabel* l, const MByte* image, bool mapScale)
{
    const int32_t* div = MemPoolDivisionMap(pool);
    if (div == nullptr)
        return l->count;
    for (int32_t i = 0; i < l->count; ++i) {
        TRedEyeRegion& r = l->regions[i];
        if (!rer::Valid(r))
            continue;
        const int bw = r.x1 - r.x0 + 1, bh = r.y1 - r.y0 + 1;
        const int size = bw > bh ? bw : bh;
        // The surroundings scale with the region: a box of 10 x 6 samples is widened by 20 on each
        // side. Samples of other regions in that window count as surroundings.
        const Window win = Widened(l, r, 2 * size);
        int64_t red = 0, cb = 0, cr = 0, yy = 0, outRed = 0;
        int64_t n = 0, total = 0;
        for (int y = win.top; y <= win.bottom; ++y)
            for (int x = win.left; x <= win.right; ++x) {
                const MByte* s = rer::Sample(*l, image, x, y);
                const int v = mapScale ? rer::MapRedness(div, s[1] - 128, s[2])
                                       : rer::RatioRedness(div, s[1] - 128, s[2]);
                ++total;
                if (l->map[static_cast<size_t>(y) * l->width + x] == i + 1) {
                    red += v;
                    cb += s[0] - 128;
                    cr += s[1] - 128;
                    yy += s[2];
                    ++n;
                } else {
                    outRed += v;
                }
            }
        // The stored area is the divisor, so it must agree with the number of samples carrying the
        // label. Call this after a labelling or growth step that has brought the two into line.
        const int64_t a = r.area;
        // A zero divisor returns the sum itself, which covers a region that fills its whole
        // window. Chroma sums are offsets from 128 and can be negative; the division rounds
        // towards zero.
        auto mean = [](int64_t sum, int64_t d) { return d == 0 ? sum : sum / d; };
        if (!mapScale) {
            r.meanY = static_cast<int16_t>(mean(yy, a));
            r.meanCr = static_cast<int16_t>(mean(cr, a));
            r.meanCb = static_cast<int16_t>(mean(cb, a));
        }
        r.inner = static_cast<int16_t>(mean(red, a));
        r.outer = static_cast<int16_t>(mean(outRed, total - a));
    }
    return l->count;
}

} // namespace

// Sets up an empty list and allocates its two buffers from the pool; TRegionLabel_Clear gives them
// back. The list is overwritten without freeing anything, so it must not own buffers at the call.
// Bad arguments leave it untouched, and a failed allocation leaves it with null buffers.
MLong TRegionLabel_Init(void* pool, TRegionLabel* list, MLong x, MLong y, MLong width, MLong height,
    MLong rowLength, MLong imageHeight, MLong capacity)
{
    if (list == nullptr || width <= 0 || height <= 0 || capacity <= 0)
        return -1;
    *list = TRegionLabel{};
    list->regions = static_cast<TRedEyeRegion*>(MemPoolAlloc(pool, 56 * capacity));
    if (list->regions == nullptr)
        return -1;
    // One label per sample. It isn't filled here: TRegionLabel_RegionLabel clears it first,
    // whereas TRegionLabel_RegionLabel_Self reads it and so must come later.
    list->map = static_cast<int32_t*>(MemPoolAlloc(pool, 4 * width * height));
    if (list->map == nullptr) {
        MemPoolFree(pool, list->regions);
        list->regions = nullptr;
        return -1;
    }
    list->offsetX = x;
    list->offsetY = y;
    list->width = width;
    list->height = height;
    list->rowLength = rowLength;
    list->imageHeight = imageHeight;
    list->capacity = capacity;
    return 0;
}

void TRegionLabel_Clear(void* pool, TRegionLabel* list)
{
    if (list == nullptr)
        return;
    MemPoolFree(pool, list->map);
    MemPoolFree(pool, list->regions);
    // With null buffers and count 0, a labelling call on a cleared list returns 0 instead of using
    // freed memory.
    list->map = nullptr;
    list->regions = nullptr;
    list->count = 0;
}

// Labels the mask samples equal to value and returns the number of regions. Any connectivity other
// than 8 is taken as 4. A result of 0 stands for no region as well as for a missing argument or no
// memory.
MLong TRegionLabel_RegionLabel(void* pool, TRegionLabel* list, const MByte* mask,
    MLong connectivity, MLong value, MLong rewrite)
{
    if (list == nullptr || mask == nullptr || list->map == nullptr)
        return 0;
    return RunLabel(
        pool, list, mask, connectivity == 8 ? 8 : 4, static_cast<int>(value), rewrite != 0);
}

// Labels the map afresh from its own nonzero samples, ignoring which label they had. A region that
// fell apart becomes several, and touching regions become one. Areas and boxes are rebuilt from
// the samples, replacing the old list.
MLong TRegionLabel_RegionLabel_Self(void* pool, TRegionLabel* list, MLong connectivity)
{
    if (list == nullptr || list->map == nullptr)
        return 0;
    const int w = list->width, h = list->height, cap = list->capacity;
    // parent[k] of region k (1-based); merged regions point at the smaller number.
    auto* parent = static_cast<int32_t*>(MemPoolAlloc(pool, sizeof(int32_t) * (cap + 1)));
    if (parent == nullptr)
        return 0;
    auto find = [&](int32_t k) {
        while (parent[k] != k)
            k = parent[k];
        return k;
    };
    int32_t count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int32_t& m = list->map[static_cast<size_t>(y) * w + x];
            if (m == 0)
                continue;
            // The map is rewritten in scan order, so the samples to the left and above already
            // hold new labels while the rest still hold old ones. Only the former may be looked
            // at.
            int32_t nb[4];
            int nn = 0;
            if (x > 0)
                nb[nn++] = list->map[static_cast<size_t>(y) * w + x - 1];
            if (y > 0) {
                const int32_t* up = list->map + static_cast<size_t>(y - 1) * w;
                nb[nn++] = up[x];
                if (connectivity == 8) {
                    if (x > 0)
                        nb[nn++] = up[x - 1];
                    if (x + 1 < w)
                        nb[nn++] = up[x + 1];
                }
            }
            int32_t best = 0;
            for (int k = 0; k < nn; ++k)
                if (nb[k] != 0) {
                    const int32_t r = find(nb[k]);
                    if (best == 0 || r < best)
                        best = r;
                }
            if (best == 0) {
                // With the list full, a sample that touches no region is cleared, so later samples
                // don't see it as a neighbour.
                if (count >= cap) {
                    m = 0;
                    continue;
                }
                ++count;
                parent[count] = count;
                list->regions[count - 1] = NewRegion(count - 1, x, y);
                m = count;
                continue;
            }
            for (int k = 0; k < nn; ++k)
                if (nb[k] != 0) {
                    // Looked up again for the same reason as in RunLabel: a neighbour merged a
                    // moment ago now resolves to best and adds nothing more.
                    const int32_t r = find(nb[k]);
                    if (r != best) {
                        parent[r] = best;
                        TRedEyeRegion& a = list->regions[best - 1];
                        const TRedEyeRegion& b = list->regions[r - 1];
                        a.area += b.area;
                        // Two opposite corners are enough to take in the whole box of the merged
                        // region.
                        Extend(a, b.x0, b.y0);
                        Extend(a, b.x1, b.y1);
                    }
                }
            m = best;
            ++list->regions[best - 1].area;
            Extend(list->regions[best - 1], x, y);
        }
    // Survivors renumbered in list order.
    int32_t kept = 0;
    // Links point to smaller numbers, so the survivors stay in the order of their first samples.
    // If 2 of 3 labels is linked to 1, the parents end as -1, 1 and -2, and labels 1, 2 and 3
    // become 1, 1 and 2.
    for (int32_t k = 1; k <= count; ++k) {
        if (parent[k] != k)
            continue;
        list->regions[kept] = list->regions[k - 1];
        list->regions[kept].index = kept;
        parent[k] = -(kept + 1); // final label, negated to tell it from a link
        ++kept;
    }
    // find no longer works at this point, because a root now holds a negative value instead of its
    // own number.
    auto finalOf = [&](int32_t k) {
        while (parent[k] > 0 && parent[k] != k)
            k = parent[k];
        return -parent[k];
    };
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
        if (list->map[i] != 0)
            list->map[i] = finalOf(list->map[i]);
    list->count = kept;
    MemPoolFree(pool, parent);
    return kept;
}

// Clears the weakly red samples of regions whose redness varies by more than threshold, so that
// red cores joined by a paler bridge can separate. It needs final labels in the map. Areas, boxes
// and the count stay as they were, so a relabelling has to follow.
MLong TRegionLabel_CheckRegion(void* pool, TRegionLabel* list, const MByte* image, MLong threshold)
{
    const int32_t* div = MemPoolDivisionMap(pool);
    if (list == nullptr || image == nullptr || div == nullptr)
        return 0;
    const int w = list->width;
    for (int32_t i = 0; i < list->count; ++i) {
        const TRedEyeRegion& r = list->regions[i];
        if (!rer::Valid(r) || r.area < 5)
            continue;
        int b = INT32_MIN, c = INT32_MAX;
        for (int y = r.y0; y <= r.y1; ++y)
            for (int x = r.x0; x <= r.x1; ++x)
                if (list->map[static_cast<size_t>(y) * w + x] == i + 1) {
                    const MByte* s = rer::Sample(*list, image, x, y);
                    const int v = rer::RatioRedness(div, s[1] - 128, s[2]);
                    if (v > b)
                        b = v;
                    if (v < c)
                        c = v;
                }
        if (b - c <= threshold)
            continue;
        for (int y = r.y0; y <= r.y1; ++y)
            for (int x = r.x0; x <= r.x1; ++x) {
                int32_t& m = list->map[static_cast<size_t>(y) * w + x];
                if (m != i + 1)
                    continue;
                const MByte* s = rer::Sample(*list, image, x, y);
                // Drops the samples in the lowest quarter of the range between least red c and
                // reddest b. With b = 100 and c = 20 the right side is 160, so samples below 40
                // are cleared.
                if (4 * rer::RatioRedness(div, s[1] - 128, s[2]) < b + 3 * c)
                    m = 0;
            }
    }
    return list->count;
}

MLong TRegionLabel_SplitRegion(void* pool, TRegionLabel* list, const MByte* image)
{
    (void)TRegionLabel_CheckRegion(pool, list, image, rer::kThreCheckRegion);
    // Gives the separated parts their own numbers and correct areas and boxes, which the check
    // leaves out of date.
    return TRegionLabel_RegionLabel_Self(pool, list, 8);
}

MLong TRegionLabel_SplitRegion_First(
    void* pool, TRegionLabel* list, const MByte* image, const MByte* mask)
{
    // The map must be rewritten here, because the check that follows looks for final labels.
    if (TRegionLabel_RegionLabel(pool, list, mask, 4, 255, 1) <= 0)
        return -1;
    if (TRegionLabel_SplitRegion(pool, list, image) <= 0)
        return -2;
    const MLong n = TRegionLabel_RemoveRegionSize(pool, list, rer::kThreRegionSizeMaxArea,
        rer::kThreRegionSizeMinArea, rer::kThreRegionSizeSize, 0);
    // The filter only marks regions and returns the full list length, so survivors have to be
    // counted separately. The codes tell the stages apart: -1 nothing labelled, -2 nothing left
    // after the split, -3 nothing of acceptable size.
    if (ValidCount(list) == 0)
        return -3;
    return n;
}

// Marks regions outside the size limits with index -1. With compact set they also leave list and
// map, and the result is the number of survivors; otherwise positions and labels stay valid and
// the result includes the marked ones.
MLong TRegionLabel_RemoveRegionSize(
    void* pool, TRegionLabel* list, MLong maxArea, MLong minArea, MLong maxExtent, MLong compact)
{
    if (list == nullptr)
        return 0;
    for (int32_t i = 0; i < list->count; ++i) {
        TRedEyeRegion& r = list->regions[i];
        if (!rer::Valid(r))
            continue;
        // The area limits are exclusive. The extents are one less than the side lengths: with
        // maxExtent 10, columns 5 to 14 pass and columns 5 to 15 don't.
        if (r.area <= minArea || r.area >= maxArea || r.x1 - r.x0 >= maxExtent
            || r.y1 - r.y0 >= maxExtent)
            r.index = -1;
    }
    if (compact)
        return Compact(pool, list);
    return list->count;
}

MLong TRegionLabel_RegionExpand_4YUV(void* /*pool*/, TRegionLabel* list, const MByte* image,
    MByte* workMask, MLong yLimit, MLong uvLimit)
{
    if (list == nullptr || image == nullptr || workMask == nullptr)
        return -1;
    for (int32_t i = 0; i < list->count; ++i) {
        TRedEyeRegion& r = list->regions[i];
        // Regions already at a limit are passed over, as the flood would stop at its first point
        // anyway.
        if (rer::Valid(r) && r.area < rer::kThreRefineMaxArea && r.x1 - r.x0 < rer::kThreRefineSize
            && r.y1 - r.y0 < rer::kThreRefineSize)
            Expand(list, image, workMask, r, i + 1, static_cast<int>(yLimit),
                static_cast<int>(uvLimit));
    }
    return list->count;
}

MLong TRegionLabel_RegionGrow_Optimized(void* pool, TRegionLabel* list, const MByte* image,
    MByte* workMask, MLong yLimit, MLong redLimit, MLong maxArea, MLong maxExtent)
{
    const int32_t* div = MemPoolDivisionMap(pool);
    if (list == nullptr || image == nullptr || workMask == nullptr || div == nullptr)
        return -1;
    // Regions grow in list order, and each sees the labels added by those before it. A sample that
    // two regions could claim goes to the earlier one.
    for (int32_t i = 0; i < list->count; ++i)
        Grow(list, image, workMask, div, list->regions[i], i + 1, static_cast<int>(yLimit),
            static_cast<int>(redLimit), static_cast<int>(maxArea), static_cast<int>(maxExtent));
    return list->count;
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
MLong TRegionLabel_RegionLabel4(
    void* pool, TRegionLabel* list, const MByte* mask, MLong value, MLong rewrite)
{
    return TRegionLabel_RegionLabel(pool, list, mask, 4, value, rewrite);
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
MLong TRegionLabel_RegionLabel8(
    void* pool, TRegionLabel* list, const MByte* mask, MLong value, MLong rewrite)
{
    return TRegionLabel_RegionLabel(pool, list, mask, 8, value, rewrite);
}

MLong TRegionLabel_RegionRefine_Optimized(void* pool, TRegionLabel* list, const MByte* image,
    MByte* workMask, MLong yLimit, MLong uvLimit)
{
    if (MemPoolDivisionMap(pool) == nullptr
        || TRegionLabel_RegionExpand_4YUV(pool, list, image, workMask, yLimit, uvLimit) < 0)
        return -1;
    // Compacting matters here: the relabelling below takes in every nonzero sample, so a rejected
    // region left in the map would come back.
    if (TRegionLabel_RemoveRegionSize(
            pool, list, rer::kThreRefineMaxArea, rer::kThreRefineMinArea, rer::kThreRefineSize, 1)
        <= 0)
        return -1;
    // Rebuilds areas and boxes from the map. The spread measured by the expansion served the size
    // filter only and is discarded here.
    if (TRegionLabel_RegionLabel_Self(pool, list, 8) <= 0)
        return -1;
    if (TRegionLabel_RegionGrow_Optimized(pool, list, image, workMask, rer::kThreRefine1GrowY,
            rer::kThreRefineGrowUV, rer::kThreRefineMaxArea, rer::kThreRefineSize)
        <= 0)
        return -1;
    // Growth can push a region over a limit, hence the second filter. It doesn't compact, so the
    // result counts dropped regions too and callers must check each one.
    return TRegionLabel_RemoveRegionSize(
        pool, list, rer::kThreRefineMaxArea, rer::kThreRefineMinArea, rer::kThreRefineSize, 0);
}

MLong TRegionLabel_Statistic(void* pool, TRegionLabel* list, const MByte* image)
{
    if (list == nullptr || image == nullptr)
        return 0;
    return Statistics(pool, list, image, false);
}

// Replaces the inner and outer means with values on the other redness scale. The colour means are
// not written, so they come from TRegionLabel_Statistic.
MLong TRegionLabel_Statistic1(void* pool, TRegionLabel* list, const MByte* image)
{
    if (list == nullptr || image == nullptr)
        return 0;
    return Statistics(pool, list, image, true);
}

MLong TRegionLabel_SortEvaluation(void* /*pool*/, TRegionLabel* list)
{
    if (list == nullptr)
        return 0;
    int32_t kept = 0;
    // Dropped regions are squeezed out without rewriting the map. From here on a region's position
    // no longer matches its label, so steps that rely on the map must run before the sort.
    for (int32_t i = 0; i < list->count; ++i)
        if (rer::Valid(list->regions[i]))
            list->regions[kept++] = list->regions[i];
    list->count = kept;
    // Area dominates: one sample weighs as much as 32 levels of redness contrast. Area 50 with
    // means 120 and 40 gives 1680 and ranks ahead of area 52 with means 60 and 50, which gives
    // 1674.
    auto key = [](const TRedEyeRegion& r) { return 32 * r.area + r.inner - r.outer; };
    for (int32_t p = 0; p + 1 < kept; ++p)
        for (int32_t q = p + 1; q < kept; ++q)
            if (key(list->regions[q]) > key(list->regions[p])) {
                const TRedEyeRegion t = list->regions[p];
                list->regions[p] = list->regions[q];
                list->regions[q] = t;
            }
    for (int32_t i = 0; i < kept; ++i)
        list->regions[i].index = i;
    return kept;
}

// reach-kept: nothing calls it by design; kept with its family
MLong TRegionLabel_RemoveWorst(void* pool, TRegionLabel* list)
{
    if (list == nullptr || list->count == 0)
        return 0;
    int m = INT16_MIN;
    for (int32_t i = 0; i < list->count; ++i)
        if (list->regions[i].spare > m)
            m = list->regions[i].spare;
    // Keeps the regions whose spare value is above 7/16 of the highest one. For a highest value of
    // 100 the limit is 43, so 43 goes and 44 stays. If the highest is 0, no region passes and the
    // list ends up empty.
    for (int32_t i = 0; i < list->count; ++i)
        if (list->regions[i].spare <= (7 * m) >> 4)
            list->regions[i].index = -1;
    return Compact(pool, list);
}

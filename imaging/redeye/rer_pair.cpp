// Eye pairing and mate search (see rer_pair.h).
#include "rer_pair.h"

#include <cmath>
#include <cstring>

#include "rer_base.h"
#include "rer_coarse.h"

namespace {

using rer::Abs;

// Bit 15 of TRedEyeRegion::pair. The bit is needed beside the partner's position because position
// 0 is a valid partner, so a zero low byte alone cannot mean unpaired.
constexpr uint16_t kPaired = 0x8000;
// Size the caller's list must have room for: the mate search writes new records behind the
// existing ones until this many are in use.
constexpr int kMaxEyes = 50;

int Larger(int a, int b) { return a > b ? a : b; }
int Smaller(int a, int b) { return a < b ? a : b; }

int Width(const RerRect& r) { return r.right - r.left + 1; }
int Height(const RerRect& r) { return r.bottom - r.top + 1; }

// The macropixel holds U, Y0, V, Y1, so an even x reads byte 1 and an odd x reads byte 3.
int LumaAt(const OFFSCREEN* p, int x, int y)
{
    const MByte* m = rer::Macropixel(p, x, y);
    return m[1 + 2 * (x & 1)];
}

// Left edge rounded up to even, right edge made odd and kept inside a picture of even width.
void EvenOdd(RerRect* r, int W)
{
    r->left += r->left & 1;
    r->right |= 1;
    if (r->right >= W)
        r->right -= 2;
}

// A rectangle wholly outside the picture comes back with right below left or bottom below top;
// callers detect this through a width or height of 0 or less.
RerRect Clip(const RerRect& r, int W, int H)
{
    return {Larger(r.left, 0), Larger(r.top, 0), Smaller(r.right, W - 1), Smaller(r.bottom, H - 1)};
}

// A width above 1 guarantees at least one full macropixel after the callers round the width down
// to even.
bool Usable(const OFFSCREEN* p)
{
    return p != nullptr && p->i32Width > 1 && p->i32Height > 0 && rer::ValidUyvy(p);
}

// The pool hands out 4-byte aligned blocks; objects holding pointers are placed at the next
// 8-byte boundary of a block 4 bytes larger. PoolDelete releases the block whichever address it
// started at (the pool ignores any pointer other than its most recent block's).
template <typename T> T* PoolNew(void* pool)
{
    auto* raw = static_cast<MByte*>(MemPoolAlloc(pool, sizeof(T) + 4));
    if (raw == nullptr)
        return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
    return reinterpret_cast<T*>(raw + ((at & 7) ? 8 - (at & 7) : 0));
}

// Both possible block starts are tried because the shift made by PoolNew is not recorded. The
// object's block must be the most recent one at this point, so blocks taken after it have to be
// released first.
void PoolDelete(void* pool, void* object)
{
    MemPoolFree(pool, static_cast<MByte*>(object) - 4);
    MemPoolFree(pool, object);
}

} // namespace

// ---- Pairing ----

EyePairFinder* EyePair_Init(
    void* pool, const OFFSCREEN* picture, MLong formatId, TRedEyeRegion* list, MLong count)
{
    // The limit of 255 keeps each position within the eight bits that the pair field has for a
    // partner.
    if (pool == nullptr || picture == nullptr || list == nullptr || count < 2 || count > 255)
        return nullptr;
    auto* f = PoolNew<EyePairFinder>(pool);
    if (f == nullptr)
        return nullptr;
    const int size = static_cast<int>(combination2(count));
    f->table = static_cast<EyePairEntry*>(MemPoolAlloc(pool, sizeof(EyePairEntry) * size));
    if (f->table == nullptr) {
        PoolDelete(pool, f);
        return nullptr;
    }
    // The zeroed table matters: an entry with a and b both 0 marks the end of the used entries. No
    // real pair looks like that, because an eye is not paired with itself.
    std::memset(f->table, 0, sizeof(EyePairEntry) * size);
    f->size = size;
    f->picture = picture;
    f->formatId = static_cast<int32_t>(formatId);
    f->list = list;
    f->count = static_cast<int32_t>(count);
    f->pool = pool;
    return f;
}

void EyePair_Release(EyePairFinder* f)
{
    if (f == nullptr)
        return;
    // The pool pointer is read out first because it lives in the object being released. The table
    // was taken after the object and so goes back before it.
    void* pool = f->pool;
    MemPoolFree(pool, f->table);
    PoolDelete(pool, f);
}

// Picks the confirmed eye whose radius is closest to that of eye i, among those at a plausible
// distance, or returns -1. With equal radius differences the lower position stays. The state of
// eye i itself is not tested here; EyePair_GetPairs does that before calling.
MLong EyePair_findPair(const EyePairFinder* f, MLong i)
{
    if (f == nullptr || i < 0 || i >= f->count)
        return -1;
    const TRedEyeRegion* list = f->list;
    int partner = -1, bestDiff = 0;
    for (int k = 0; k < f->count; ++k) {
        if (k == i || list[k].state != 1)
            continue;
        const int64_t dx = list[i].x0 - list[k].x0, dy = list[i].y0 - list[k].y0;
        const int64_t big = Larger(list[i].x1, list[k].x1);
        const int64_t d2 = dx * dx + dy * dy;
        // The centres must be 5 to 30 times the larger radius apart, compared as squares to avoid
        // a root. With radii 4 and 3 that means distances from 20 to 120 pixels.
        if (d2 < 25 * big * big || d2 > 900 * big * big)
            continue;
        const int diff = Abs(list[i].x1 - list[k].x1);
        if (partner < 0 || diff < bestDiff) {
            partner = k;
            bestDiff = diff;
        }
    }
    return partner;
}

// Two eyes often choose each other, so a pair already stored in either order counts as success and
// is not stored twice. The scan stops at the first free entry, which then takes the new pair; -1
// means the table is full.
MLong EyePair_addPair(EyePairFinder* f, MLong a, MLong b)
{
    int used = 0;
    for (; used < f->size && (f->table[used].a != 0 || f->table[used].b != 0); ++used)
        if ((f->table[used].a == a && f->table[used].b == b)
            || (f->table[used].a == b && f->table[used].b == a))
            return 0;
    if (used >= f->size)
        return -1;
    f->table[used] = {1, static_cast<int32_t>(a), static_cast<int32_t>(b)};
    return 0;
}

// Sums the luma differences of two windows that may differ in size, by stretching both over one
// grid of gw by gh. With gw = 40, grid column 10 reads offset 5 in a window 20 wide and offset 10
// in one 40 wide. The sum is not divided by the sample count, so callers must relate it to the
// area. Unusable input gives -1, which a real sum cannot be.
MLong EyePair_diffCBYCRY(const OFFSCREEN* p, const RerRect* a, const RerRect* b, MLong gw, MLong gh)
{
    if (!Usable(p) || a == nullptr || b == nullptr || gw <= 0 || gh <= 0)
        return -1;
    const int W = p->i32Width & ~1, H = p->i32Height;
    const RerRect* w[2] = {a, b};
    // Every grid macropixel takes the pixel at its proportional position in each window.
    int64_t sum = 0;
    for (MLong j = 0; j < gh; ++j)
        for (MLong i = 0; i + 1 < gw; i += 2) {
            int v[2][2];
            for (int k = 0; k < 2; ++k) {
                const int y = w[k]->top + static_cast<int>(j * Height(*w[k]) / gh);
                for (int h = 0; h < 2; ++h) {
                    const int x = w[k]->left + static_cast<int>((i + h) * Width(*w[k]) / gw);
                    v[k][h] = LumaAt(p, Smaller(x, W - 1), Smaller(y, H - 1));
                }
            }
            sum += Abs(v[0][0] - v[1][0]) + Abs(v[0][1] - v[1][1]);
        }
    return static_cast<MLong>(sum);
}

// Compares the surroundings of two eyes, not just the pupils. Both windows reach four times the
// larger radius from their centre, so radii 5 and 4 give windows reaching 20 pixels each way
// before clipping and alignment. The return value is the raw difference sum; area receives the
// size that turns it into a mean per pixel.
MLong EyePair_getTextureAbsDiff(const OFFSCREEN* p, MLong /*formatId*/, const TRedEyeRegion* e1,
    const TRedEyeRegion* e2, MLong* area)
{
    if (!Usable(p) || e1 == nullptr || e2 == nullptr || area == nullptr)
        return -1;
    const int W = p->i32Width & ~1, H = p->i32Height;
    const int c = 4 * Larger(e1->x1, e2->x1);
    RerRect w[2];
    const TRedEyeRegion* eyes[2] = {e1, e2};
    for (int k = 0; k < 2; ++k) {
        w[k] = Clip({eyes[k]->x0 - c, eyes[k]->y0 - c, eyes[k]->x0 + c, eyes[k]->y0 + c}, W, H);
        w[k].left &= ~1;
        w[k].right |= 1;
        if (w[k].right >= W)
            w[k].right -= 2;
        if (Width(w[k]) <= 0 || Height(w[k]) <= 0)
            return -1;
    }
    // The grid takes the larger extent on each axis, so the bigger window is not thinned out and
    // the smaller one repeats pixels. This matters where one eye's window was cut at the picture
    // border.
    const int gw = Larger(Width(w[0]), Width(w[1])) & ~1;
    const int gh = Larger(Height(w[0]), Height(w[1]));
    *area = MLong(Larger(Width(w[0]), Width(w[1]))) * gh;
    if (gw <= 0 || gh <= 0)
        return -1;
    return EyePair_diffCBYCRY(p, &w[0], &w[1], gw, gh);
}

// Fills in the skin and symmetry evidence for one candidate pair. Skin is counted in a patch
// around the midpoint between the eyes; the difference sum compares two equal patches that lie
// outside the eyes on their line. Sums and sample counts are returned together so that pairs with
// patches of different size can be compared.
MLong EyePair_GetPairAssistInfo(PairAssist* a)
{
    if (a == nullptr || !Usable(a->picture) || a->widthDivisor <= 0 || a->heightDivisor <= 0
        || a->shiftDivisor <= 0)
        return -1;
    const OFFSCREEN* p = a->picture;
    const int x1 = a->x1, y1 = a->y1, x2 = a->x2, y2 = a->y2;
    const int D = static_cast<int>(
        MSRoot_Long(static_cast<MDWord>((x1 - x2) * (x1 - x2) + (y2 - y1) * (y2 - y1))));
    // Coincident centres give no direction, and the divisions by D below would fail.
    if (D == 0)
        return -1;
    const int cs = ((x2 - x1) * 1024) / D, sn = Abs(((y2 - y1) * 1024) / D);
    // Half extents of the patch, with a floor of 3 so that close eyes still give 7 by 7 samples.
    // For D = 60 a divisor of 3 gives 20 and a half extent of 10, and a divisor of 4 gives 15,
    // made even as 14, and a half extent of 7.
    const int hw = Larger((D / a->widthDivisor) & ~1, 6) / 2;
    const int hh = Larger((D / a->heightDivisor) & ~1, 6) / 2;
    MLong samples = 0, pairs = 0;
    a->skin = static_cast<int32_t>(EyePair_GetSkinCountWithRotation_CBYCRY(
        p, (x1 + x2) / 2, (y1 + y2) / 2, cs, sn, hw, hh, &samples));
    a->skinCount = static_cast<int32_t>(samples);
    // The two patch centres are pushed outwards by this share of the eye distance: for eyes at x
    // 100 and 160 and a divisor of 3 they move to 80 and 180.
    const int ox = (x2 - x1) / a->shiftDivisor, oy = (y2 - y1) / a->shiftDivisor;
    a->diffSum = static_cast<int32_t>(EyePair_CalDifferenceWithRotation_CBYCRY(
        p, x1 - ox, y1 - oy, x2 + ox, y2 + oy, cs, sn, hw, hh, &pairs));
    a->diffCount = static_cast<int32_t>(pairs);
    return 0;
}

MLong EyePair_GetSkinCountWithRotation_CBYCRY(
    const OFFSCREEN* p, MLong cx, MLong cy, MLong cs, MLong sn, MLong hw, MLong hh, MLong* samples)
{
    const int W = p->i32Width & ~1, H = p->i32Height;
    MLong skin = 0, n = 0;
    for (MLong v = -hh; v <= hh; ++v)
        for (MLong u = -hw; u <= hw; ++u) {
            // cs and sn carry a factor of 1024, which the shift by 10 takes out again.
            const MLong x = cx + ((u * cs - v * sn) >> 10), y = cy + ((u * sn + v * cs) >> 10);
            if (x < 0 || y < 0 || x >= W || y >= H)
                continue;
            // Positions outside the picture are left out of the count as well as the sum, so the
            // skin share stays meaningful for faces cut by the border. A small count tells the
            // caller that the evidence is thin.
            ++n;
            int Y, U, V;
            rer::PixelYuv(p, static_cast<int>(x), static_cast<int>(y), &Y, &U, &V);
            skin += rer::IsSkin(Y, U, V);
        }
    *samples = n;
    return skin;
}

MLong EyePair_CalDifferenceWithRotation_CBYCRY(const OFFSCREEN* p, MLong x1, MLong y1, MLong x2,
    MLong y2, MLong cs, MLong sn, MLong hw, MLong hh, MLong* pairs)
{
    const int W = p->i32Width & ~1, H = p->i32Height;
    auto inside = [&](MLong x, MLong y) { return x >= 0 && y >= 0 && x < W && y < H; };
    MLong sum = 0, n = 0;
    for (MLong v = -hh; v <= hh; ++v)
        for (MLong u = -hw; u <= hw; ++u) {
            const MLong dx = (u * cs - v * sn) >> 10, dy = (u * sn + v * cs) >> 10;
            // Both ends must lie in the picture, otherwise the sample is dropped for both.
            // Counting one end alone would distort the mean difference.
            if (!inside(x1 + dx, y1 + dy) || !inside(x2 + dx, y2 + dy))
                continue;
            ++n;
            sum += Abs(LumaAt(p, static_cast<int>(x1 + dx), static_cast<int>(y1 + dy))
                - LumaAt(p, static_cast<int>(x2 + dx), static_cast<int>(y2 + dy)));
        }
    *pairs = n;
    return sum;
}

namespace {

// Relies on entries being filled from the front without gaps. Losing pairs are switched off
// through active and keep their a and b, so they still count as used.
int UsedEntries(const EyePairFinder* f)
{
    int used = 0;
    while (used < f->size && (f->table[used].a != 0 || f->table[used].b != 0))
        ++used;
    return used;
}

// The measurements Compete needs for one table entry: texture difference with its area, patch
// evidence, and the difference of the two inner rednesses.
struct PairScore {
    MLong diff, area;
    PairAssist as;
    int redDiff;
};

// Returns false when a measurement is impossible, for example when a window is empty or the two
// centres coincide. The area must be positive because the scores are compared as ratios over it.
bool Measure(const EyePairFinder* f, int q, PairScore* s)
{
    const TRedEyeRegion &e1 = f->list[f->table[q].a], &e2 = f->list[f->table[q].b];
    s->diff = EyePair_getTextureAbsDiff(f->picture, f->formatId, &e1, &e2, &s->area);
    s->redDiff = Abs(e1.inner - e2.inner);
    s->as = PairAssist{f->picture, f->formatId, 3, 4, 3, e1.x0, e1.y0, e2.x0, e2.y0, 0, 0, 0, 0};
    return s->diff >= 0 && s->area > 0 && EyePair_GetPairAssistInfo(&s->as) >= 0;
}

// The scores of the best pair b and a challenger c after one competition.
void Compete(const PairScore& sb, const PairScore& sc, int* b, int* c)
{
    *b = *c = 0;
    // A comparison moves both scores, one up and one down, so it weighs 2 in the outcome, while
    // failing an absolute limit costs a pair just 1 point.
    auto win = [&](bool challengerWins) {
        *c += challengerWins ? 1 : -1;
        *b += challengerWins ? -1 : 1;
    };
    *b -= sb.diff > 40 * sb.area;
    *c -= sc.diff > 40 * sc.area;
    // Means are compared by cross multiplication, which avoids rounding from a division. A sum of
    // 1800 over 200 beats 1000 over 100, since 1800 * 100 = 180000 is below 1000 * 200 = 200000.
    // An equal mean counts for the present best.
    win(int64_t(sc.diff) * sb.area < int64_t(sb.diff) * sc.area);
    // Skin is judged if both pairs have more than 20 samples inside the picture; otherwise neither
    // gains nor loses here. A pair with less than a third of skin between its eyes loses a point,
    // and the larger skin share wins the comparison.
    if (sb.as.skinCount > 20 && sc.as.skinCount > 20) {
        *b -= sb.as.skin * 3 < sb.as.skinCount;
        *c -= sc.as.skin * 3 < sc.as.skinCount;
        win(int64_t(sc.as.skin) * sb.as.skinCount > int64_t(sb.as.skin) * sc.as.skinCount);
    }
    // The same rule for the patches outside the eyes: a mean luma difference above 150 costs a
    // point, and the smaller mean wins.
    if (sb.as.diffCount > 20 && sc.as.diffCount > 20) {
        *b -= int64_t(sb.as.diffCount) * 150 < sb.as.diffSum;
        *c -= int64_t(sc.as.diffCount) * 150 < sc.as.diffSum;
        win(int64_t(sc.as.diffSum) * sb.as.diffCount < int64_t(sb.as.diffSum) * sc.as.diffCount);
    }
    *b -= sb.redDiff > 40;
    *c -= sc.redDiff > 40;
    // Unlike the earlier comparisons, an equal redness difference counts for the challenger.
    win(sc.redDiff <= sb.redDiff);
}

} // namespace

// Reduces the table until an eye belongs to at most one active pair. The eyes are taken in order;
// the active pairs of an eye are collected and switched off, play against each other, and the
// winner is switched on again. Later turns can only switch off more pairs, so the result for
// earlier eyes still holds. A pair must therefore win at both of its eyes. Returns -1 without
// memory or when a pair cannot be measured, and the table is then partly resolved and must not be
// used.
MLong EyePair_resolveConflictEx5(EyePairFinder* f)
{
    if (f == nullptr)
        return -1;
    const int used = UsedEntries(f);
    auto* competed = static_cast<MByte*>(MemPoolAlloc(f->pool, Larger(used, 1)));
    // One slot per used entry is enough, since an entry is collected at most once per eye. The
    // size is at least one element so that an empty table does not ask for a block of size 0.
    auto* collected = static_cast<int32_t*>(MemPoolAlloc(f->pool, 4 * Larger(used, 1)));
    if (competed == nullptr || collected == nullptr) {
        MemPoolFree(f->pool, collected);
        MemPoolFree(f->pool, competed);
        return -1;
    }
    std::memset(competed, 0, static_cast<size_t>(Larger(used, 1)));
    bool ok = true;
    for (int i = 0; i < f->count && ok; ++i) {
        int m = 0;
        for (int q = 0; q < used; ++q)
            if (f->table[q].active && (f->table[q].a == i || f->table[q].b == i)) {
                f->table[q].active = 0;
                collected[m++] = q;
            }
        if (m == 0)
            continue;
        int best = collected[0];
        if (m > 1) {
            PairScore sb, sc;
            ok = Measure(f, best, &sb);
            for (int k = 1; k < m && ok; ++k) {
                const int cq = collected[k];
                ok = Measure(f, cq, &sc);
                if (!ok)
                    break;
                int b, c;
                Compete(sb, sc, &b, &c);
                // Winner and losers are both marked. The mark exempts a pair from the redness test
                // at the end, because redness has already counted in its competition.
                competed[best] = competed[cq] = 1;
                // The challenger needs a strictly higher score, so on a draw the pair met first in
                // the table stays.
                if (c > b) {
                    best = cq;
                    sb = sc;
                }
            }
        }
        f->table[best].active = ok ? 1 : 0;
    }
    // Pairs that never competed stay only when their rednesses are close.
    for (int q = 0; q < used && ok; ++q) {
        if (!f->table[q].active || competed[q])
            continue;
        const int r1 = f->list[f->table[q].a].inner, r2 = f->list[f->table[q].b].inner;
        // The larger redness must stay below 9/7 of the smaller. 90 and 71 pass, since 630 < 639;
        // 90 and 70 do not, since both sides are 630. Two values of 0 fail as well.
        if (Larger(r1, r2) * 7 >= Smaller(r1, r2) * 9)
            f->table[q].active = 0;
    }
    // Released in the opposite order of allocation, because the pool takes back just its most
    // recent block.
    MemPoolFree(f->pool, collected);
    MemPoolFree(f->pool, competed);
    return ok ? 0 : -1;
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
MLong EyePair_resolveConflict(EyePairFinder* f)
{
    if (f == nullptr)
        return -1;
    const int used = UsedEntries(f);
    for (int i = 0; i < f->count; ++i) {
        int best = -1;
        MLong bestDiff = 0;
        int bestRed = 0;
        for (int q = 0; q < used; ++q) {
            const EyePairEntry& e = f->table[q];
            if (!e.active || (e.a != i && e.b != i))
                continue;
            MLong area = 0;
            const MLong d = EyePair_getTextureAbsDiff(
                f->picture, f->formatId, &f->list[e.a], &f->list[e.b], &area);
            if (d < 0)
                return -1;
            const int red = Abs(f->list[e.a].inner - f->list[e.b].inner);
            // When a better pair appears, the previous best has to be switched off here, because
            // it was left active while it led.
            if (best < 0 || d < bestDiff || (d == bestDiff && red < bestRed)) {
                if (best >= 0)
                    f->table[best].active = 0;
                best = q;
                bestDiff = d;
                bestRed = red;
            } else {
                f->table[q].active = 0;
            }
        }
    }
    return 0;
}

// Lets a confirmed eye propose one partner and then settles the conflicts. Conflicts arise because
// the choice is one-sided: eye 0 may choose 1 while 1 chooses 2, which leaves eye 1 in two pairs.
MLong EyePair_GetPairs(EyePairFinder* f)
{
    if (f == nullptr)
        return -1;
    for (int i = 0; i < f->count; ++i) {
        if (f->list[i].state != 1)
            continue;
        const MLong partner = EyePair_findPair(f, i);
        if (partner >= 0 && EyePair_addPair(f, i, partner) != 0)
            return -1;
    }
    return EyePair_resolveConflictEx5(f);
}

// Call this after a successful EyePair_GetPairs; before that, an eye may be in several active
// pairs and the last one would overwrite the others.
void EyePair_Mark(EyePairFinder* f)
{
    if (f == nullptr)
        return;
    for (int q = 0; q < f->size; ++q) {
        const EyePairEntry& e = f->table[q];
        if (!e.active)
            continue;
        TRedEyeRegion &a = f->list[e.a], &b = f->list[e.b];
        // Bits 8 to 14 are kept, bit 15 is set and the low byte replaced: a field of 0 with
        // partner 3 becomes 0x8003.
        a.pair = static_cast<uint16_t>((a.pair & 0x7F00) | kPaired | (e.b & 0xFF));
        b.pair = static_cast<uint16_t>((b.pair & 0x7F00) | kPaired | (e.a & 0xFF));
    }
}

// ---- Reduced grids of the mate search ----

MLong MateFeatureMap_Init(
    MateFeatureMap* m, void* pool, const OFFSCREEN* p, const RerRect* eye, const RerRect* window)
{
    if (m == nullptr || pool == nullptr || !Usable(p) || eye == nullptr || window == nullptr)
        return -1;
    const int W = p->i32Width & ~1, H = p->i32Height;
    RerRect tpl = *eye, win = *window;
    // These are edge distances, one less than the pixel counts that Width and Height give.
    const int w = tpl.right - tpl.left, h = tpl.bottom - tpl.top;
    // Small templates grow so that there is something to compare.
    if (w < h) {
        if (h <= 5) {
            tpl.top -= (7 - h) / 2;
            tpl.bottom += (7 - h) / 2;
        }
        if (w <= 3) {
            tpl.left -= (5 - w) / 2;
            tpl.right += (5 - w) / 2;
        }
    } else {
        if (w <= 5) {
            tpl.left -= (7 - w) / 2;
            tpl.right += (7 - w) / 2;
        }
        if (h < 4) {
            tpl.top -= (5 - h) / 2;
            tpl.bottom += (5 - h) / 2;
        }
    }
    tpl = Clip(tpl, W, H);
    EvenOdd(&tpl, W);
    if (Smaller(Width(tpl), Height(tpl)) <= 2)
        return -1;
    if (Width(win) < Width(tpl)) {
        // Half the missing width, rounded up, goes to both sides. Clipping can take it away again
        // at the picture border, so the sizes are compared once more below.
        const int s = (Width(tpl) - Width(win) + 1) / 2;
        win.left -= s;
        win.right += s;
    }
    if (Height(win) < Height(tpl)) {
        const int s = (Height(tpl) - Height(win) + 1) / 2;
        win.top -= s;
        win.bottom += s;
    }
    win = Clip(win, W, H);
    EvenOdd(&win, W);
    if (Width(win) < Width(tpl) || Height(win) < Height(tpl))
        return -1;
    const int tw = tpl.right - tpl.left, th = tpl.bottom - tpl.top;
    const int ww = win.right - win.left, wh = win.bottom - win.top;
    // The longer side is measured against 16 and the shorter against 8, so the axes can have
    // different levels. The next step assigns them to x and y by the template's shape.
    const int longLevel = static_cast<int>(log2_ll(static_cast<MDWord>(Larger(tw, th) / 16)));
    const int shortLevel = static_cast<int>(log2_ll(static_cast<MDWord>(Smaller(tw, th) / 8)));
    int lx = tw >= th ? longLevel : shortLevel, ly = tw >= th ? shortLevel : longLevel;
    // The maps need three bytes per window pixel at full resolution: when the pool has less,
    // the grids are reduced further, as long as the template keeps 8 by 16 samples.
    int64_t figure = 3 * int64_t(Width(win)) * Height(win);
    int quarterings = 0;
    // A quartering halves both axes. A window of 400 by 300 asks for 360000 bytes; with 100000
    // free, one quartering brings it to 90000 and both levels become at least 1.
    while (figure > MemPoolAvail(pool) && quarterings < 16) {
        figure /= 4;
        ++quarterings;
    }
    if (quarterings > 0) {
        const int sw = Width(tpl) >> quarterings, sh = Height(tpl) >> quarterings;
        if (Smaller(sw, sh) < 8 || Larger(sw, sh) < 16 || figure > MemPoolAvail(pool))
            return -1;
        lx = Larger(lx, quarterings);
        ly = Larger(ly, quarterings);
    }
    *m = MateFeatureMap{};
    m->eye = tpl;
    m->window = win;
    m->levelX = lx;
    m->levelY = ly;
    m->eyeWidth = (tw - 2) >> lx;
    m->eyeHeight = (th - 2) >> ly;
    m->windowWidth = (ww - 1) >> lx;
    m->windowHeight = (wh - 1) >> ly;
    m->eyePixelsX = tw;
    m->eyePixelsY = th;
    m->windowPixelsX = ww;
    m->windowPixelsY = wh;
    // Guarantees at least one template position in the window grid, so the contrast grid allocated
    // by EyeMatch_getMatchedEye has a positive size.
    if (m->eyeWidth <= 0 || m->eyeHeight <= 0 || m->windowWidth < m->eyeWidth
        || m->windowHeight < m->eyeHeight)
        return -1;
    return 0;
}

void MateFeatureMap_GetEeye(const MateFeatureMap* m, MLong* w, MLong* h)
{
    *w = m->eyeWidth;
    *h = m->eyeHeight;
}

void MateFeatureMap_GetEwin(const MateFeatureMap* m, MLong* w, MLong* h)
{
    *w = m->windowWidth;
    *h = m->windowHeight;
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void MateFeatureMap_GetLeye(const MateFeatureMap* m, MLong* w, MLong* h)
{
    *w = m->eyePixelsX;
    *h = m->eyePixelsY;
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void MateFeatureMap_GetLwin(const MateFeatureMap* m, MLong* w, MLong* h)
{
    *w = m->windowPixelsX;
    *h = m->windowPixelsY;
}

// ---- The partner search ----

namespace {

// Shared by both initialisers, which differ just in the extended flag that selects the search
// windows. The eye rectangle is copied, while the picture is kept as a pointer and must outlive
// the object. The windows and the result stay zero until EyeMatch_Search.
EyeMatch* NewMatch(void* pool, RerCallback cb, MLong progress, MLong user, const OFFSCREEN* p,
    MLong formatId, MLong x, MLong y, MLong r, MLong dx, MLong dy, const RerRect* eye, MLong inner,
    MLong outer, bool extended)
{
    if (pool == nullptr || !Usable(p) || eye == nullptr)
        return nullptr;
    auto* m = PoolNew<EyeMatch>(pool);
    if (m == nullptr)
        return nullptr;
    *m = EyeMatch{};
    m->pool = pool;
    m->picture = p;
    m->formatId = static_cast<int32_t>(formatId);
    m->x = static_cast<int32_t>(x);
    m->y = static_cast<int32_t>(y);
    m->r = static_cast<int32_t>(r);
    m->directionX = static_cast<int32_t>(dx);
    m->directionY = static_cast<int32_t>(dy);
    m->eye = *eye;
    m->inner = static_cast<int32_t>(inner);
    m->outer = static_cast<int32_t>(outer);
    m->callback = cb;
    m->progress = progress;
    m->user = user;
    m->extended = extended ? 1 : 0;
    return m;
}

// Windows on both sides of the eye along x (transposed: along y). near and far are the distances
// of the window's inner and outer edges from the centre, spread its half extent across.
MLong SideWindows(EyeMatch* m, int nearDist, int farDist, int spread)
{
    const int W = m->picture->i32Width & ~1, H = m->picture->i32Height;
    const bool vertical = Abs(m->directionX) > Abs(m->directionY);
    // Work in a frame where the windows lie left and right of the eye.
    const int X = vertical ? m->y : m->x, Y = vertical ? m->x : m->y;
    const RerRect e
        = vertical ? RerRect{m->eye.top, m->eye.left, m->eye.bottom, m->eye.right} : m->eye;
    const int hw = Width(e) / 2, hh = Height(e) / 2;
    RerRect cand[2] = {{X + nearDist - hw, Y - spread - hh, X + farDist + hw, Y + spread + hh},
        {X - farDist - hw, Y - spread - hh, X - nearDist + hw, Y + spread + hh}};
    // The windows may touch the eye rectangle but not reach into it; otherwise the template would
    // match itself with a difference of 0.
    cand[0].left = Larger(cand[0].left, e.right);
    cand[1].right = Smaller(cand[1].right, e.left);
    m->windowCount = 0;
    for (RerRect c : cand) {
        if (vertical)
            c = {c.top, c.left, c.bottom, c.right};
        c = Clip(c, W, H);
        EvenOdd(&c, W);
        // A window cut by the border below the size of the eye cannot hold the template and is
        // dropped, so an eye near the edge may have one window or none.
        if (c.left > c.right || c.top > c.bottom || Width(c) < Width(m->eye)
            || Height(c) < Height(m->eye))
            continue;
        m->windows[m->windowCount++] = c;
    }
    return m->windowCount;
}

// Means of a box of the redness grid: the centre box's and the rest's, their difference rounded
// down once (not each mean on its own), 0 when negative.
int CentreContrast(const MByte* red, int mw, int i, int j, int tw, int th, int rx, int ry)
{
    const int cx = i + tw / 2, cy = j + th / 2;
    int64_t in = 0, rest = 0, nIn = 0, nRest = 0;
    for (int v = j; v < j + th; ++v)
        for (int u = i; u < i + tw; ++u) {
            const int val = red[v * mw + u];
            if (Abs(u - cx) <= rx && Abs(v - cy) <= ry) {
                in += val;
                ++nIn;
            } else {
                rest += val;
                ++nRest;
            }
        }
    if (nIn == 0)
        return 0;
    if (nRest == 0)
        return static_cast<int>(Smaller(static_cast<int>(in / nIn), 255));
    // Both means are put over one denominator before the single division. Sums of 101 over 2 and
    // 101 over 3 samples give 101 / 6 = 16, whereas rounding the means first would give 50 - 33 =
    // 17.
    const int64_t num = in * nRest - rest * nIn;
    if (num <= 0)
        return 0;
    return Smaller(static_cast<int>(num / (nIn * nRest)), 255);
}

} // namespace

EyeMatch* EyeMatch_Init(void* pool, RerCallback cb, MLong progress, MLong user, const OFFSCREEN* p,
    MLong formatId, MLong x, MLong y, MLong r, MLong dx, MLong dy, const RerRect* eye, MLong inner,
    MLong outer)
{
    return NewMatch(
        pool, cb, progress, user, p, formatId, x, y, r, dx, dy, eye, inner, outer, false);
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
EyeMatch* EyeMatchEx_Init(void* pool, RerCallback cb, MLong progress, MLong user,
    const OFFSCREEN* p, MLong formatId, MLong x, MLong y, MLong r, MLong dx, MLong dy,
    const RerRect* eye, MLong inner, MLong outer)
{
    return NewMatch(
        pool, cb, progress, user, p, formatId, x, y, r, dx, dy, eye, inner, outer, true);
}

void EyeMatch_Release(EyeMatch* m)
{
    if (m != nullptr)
        PoolDelete(m->pool, m);
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void EyeMatchEx_Release(EyeMatch* m) { EyeMatch_Release(m); }

// The window distances are scaled by the cosine and the spread by the sine of the angle. For an
// eye rectangle of side 30 the near distance is 56, the far distance 140 and the spread 51.
MLong EyeMatch_getSearchWindow(EyeMatch* m)
{
    if (m == nullptr)
        return 0;
    // Partners lie within 20 degrees of the eye line, 2 to 5 eye rectangles away.
    const int a = Larger(Width(m->eye), Height(m->eye));
    return SideWindows(m, 2 * a * 9397 / 10000, 5 * a * 9397 / 10000, 5 * a * 3420 / 10000);
}

// Closer and smaller windows than EyeMatch_getSearchWindow: for an eye rectangle of side 30 the
// near distance is 15, the far distance 60 and the spread 22.
MLong EyeMatch_GetHorizonSearchWindowEx(EyeMatch* m)
{
    if (m == nullptr)
        return 0;
    // A window of 1.5 times the larger side beyond each side of the eye rectangle, as tall.
    const int a = Larger(Width(m->eye), Height(m->eye)), span = 3 * a / 2;
    const int hw = Width(m->eye) / 2;
    return SideWindows(m, hw, hw + span, span / 2);
}

MLong EyeMatch_getSearchWindowEx(EyeMatch* m) { return EyeMatch_GetHorizonSearchWindowEx(m); }

// The sampling step for the comparison as a power of two, so large templates cost about as much as
// small ones: sides below 32 are compared in full, sides below 64 at every second macropixel and
// row.
MLong EyeMatch_calcScale(MLong side)
{
    if (side < 32)
        return 0;
    if (side < 64)
        return 1;
    return log2_ll(static_cast<MDWord>(side / 16));
}

// Sums absolute differences over the template, with V counted twice and the two lumas once, so red
// areas weigh more; U is not compared. The eye's left edge must be even so that macropixels line
// up with the template. Callers must keep the template at (x, y) inside the picture, as nothing is
// clipped here.
MLong EyeMatch_similarityCBYCRY(const OFFSCREEN* p, const RerRect* eye, MLong x, MLong y, MLong s)
{
    int64_t sum = 0;
    const int w = Width(*eye), h = Height(*eye);
    for (int j = 0; j < h; j += 1 << s)
        for (int i = 0; i + 1 < w; i += 2 << s) {
            const MByte* a = rer::Macropixel(p, eye->left + i, eye->top + j);
            const MByte* b
                = rer::Macropixel(p, static_cast<int>(x + i) & ~1, static_cast<int>(y) + j);
            sum += 2 * Abs(a[2] - b[2]) + Abs(a[1] - b[1]) + Abs(a[3] - b[3]);
        }
    return static_cast<MLong>(sum / 2);
}

// Fills the redness grid of the window and the contrast grid with one value per template position,
// then returns a threshold for EyeMatch_getMate. It narrows the search cheaply: just positions
// with a red centre on a less red surrounding go on to the pixel comparison.
MLong EyeMatch_explore_init(
    const EyeMatch* mt, const MateFeatureMap* fm, MByte* red, MByte* contrast)
{
    const OFFSCREEN* p = mt->picture;
    const RerRect& win = fm->window;
    const int lx = fm->levelX, ly = fm->levelY;
    const int tw = fm->eyeWidth, th = fm->eyeHeight, mw = fm->windowWidth, mh = fm->windowHeight;
    const int gw = mw - tw + 1, gh = mh - th + 1;
    // Redness of the window grid: min(256 (Cr - 128) / Y, 255) for Cr above 128 (Y in 32..220).
    for (int j = 0; j < mh; ++j)
        for (int i = 0; i < mw; ++i) {
            int Y, U, V;
            rer::PixelYuv(p, win.left + (i << lx), win.top + (j << ly), &Y, &U, &V);
            // The lower limit prevents a division by zero and stops very dark pixels from looking
            // extremely red. With Y = 100 and V = 178 the redness is 256 * 50 / 100 = 128.
            Y = Y < 32 ? 32 : (Y > 220 ? 220 : Y);
            red[j * mw + i] = static_cast<MByte>(V > 128 ? Smaller(256 * (V - 128) / Y, 255) : 0);
        }
    const int rx = Larger(mt->r >> lx, 1), ry = Larger(mt->r >> ly, 1);
    int hist[256] = {};
    for (int j = 0; j < gh; ++j)
        for (int i = 0; i < gw; ++i) {
            const int c = CentreContrast(red, mw, i, j, tw, th, rx, ry);
            contrast[j * gw + i] = static_cast<MByte>(c);
            ++hist[c];
        }
    // Keep the strongest positions (1/80, at least 10): the threshold is just below the value at
    // which they are reached, so that positions tied with the last kept one stay candidates.
    const int keep = Larger(gw * gh / 80, 10);
    int value = 255, acc = hist[255];
    while (value > 1 && acc < keep)
        acc += hist[--value];
    return value - 1;
}

// Compares the template at the positions above the threshold and keeps the smallest difference; on
// a draw the first in row order stays. Returns 1 with result and score set, 0 without a candidate
// and both outputs untouched, or -1 when the callback asks to stop.
MLong EyeMatch_getMate(const EyeMatch* mt, const MateFeatureMap* fm, const MByte* contrast,
    MLong threshold, RerRect* result, MLong* score)
{
    const OFFSCREEN* p = mt->picture;
    const int W = p->i32Width & ~1, H = p->i32Height;
    const RerRect& tpl = fm->eye;
    const RerRect& win = fm->window;
    const int lx = fm->levelX, ly = fm->levelY;
    const int gw = fm->windowWidth - fm->eyeWidth + 1, gh = fm->windowHeight - fm->eyeHeight + 1;
    const int s = static_cast<int>(EyeMatch_calcScale(Larger(Width(tpl), Height(tpl))));
    MLong found = 0;
    for (int j = 0; j < gh; ++j) {
        if (mt->callback != nullptr && j % 16 == 0 && mt->callback(mt->progress, mt->user) != 0)
            return -1;
        for (int i = 0; i < gw; ++i) {
            if (contrast[j * gw + i] <= threshold)
                continue;
            // Back to pixels: the grid position at full resolution, kept inside the window.
            const int x = Smaller(win.left + (i << lx), win.right + 1 - Width(tpl)) & ~1;
            const int y = Smaller(win.top + (j << ly), win.bottom + 1 - Height(tpl));
            if (x < 0 || y < 0 || x + Width(tpl) > W || y + Height(tpl) > H)
                continue;
            const MLong d = EyeMatch_similarityCBYCRY(p, &tpl, x, y, s);
            if (found == 0 || d < *score) {
                found = 1;
                *score = d;
                *result = {x, y, x + Width(tpl) - 1, y + Height(tpl) - 1};
            }
        }
    }
    return found;
}

// Runs the search in one window: geometry, the two grids, threshold, then comparison. Lack of
// memory and a window that does not fit both give 0, the same as no match; the -1 of a stopped
// search is passed on.
MLong EyeMatch_getMatchedEye(EyeMatch* mt, const RerRect* window, RerRect* result, MLong* score)
{
    if (mt == nullptr || window == nullptr || result == nullptr || score == nullptr)
        return 0;
    MateFeatureMap fm;
    if (MateFeatureMap_Init(&fm, mt->pool, mt->picture, &mt->eye, window) != 0)
        return 0;
    MLong tw, th, mw, mh;
    MateFeatureMap_GetEeye(&fm, &tw, &th);
    MateFeatureMap_GetEwin(&fm, &mw, &mh);
    auto* red = static_cast<MByte*>(MemPoolAlloc(mt->pool, mw * mh));
    auto* contrast = static_cast<MByte*>(MemPoolAlloc(mt->pool, (mw - tw + 1) * (mh - th + 1)));
    MLong found = 0;
    if (red != nullptr && contrast != nullptr) {
        const MLong threshold = EyeMatch_explore_init(mt, &fm, red, contrast);
        found = EyeMatch_getMate(mt, &fm, contrast, threshold, result, score);
    }
    MemPoolFree(mt->pool, contrast);
    MemPoolFree(mt->pool, red);
    return found;
}

// Searches the windows on both sides and keeps the better match. Scores from the two windows are
// comparable because template and sampling step depend on the eye and not on the window. A null
// object gives 0, which the driver relies on when it passes on the result of EyeMatch_Init
// unchecked. The result field is meaningful after a return of 1.
MLong EyeMatch_Search(EyeMatch* m)
{
    if (m == nullptr)
        return 0;
    const MLong windows = m->extended ? EyeMatch_getSearchWindowEx(m) : EyeMatch_getSearchWindow(m);
    int matches = 0;
    bool tie = false;
    MLong best = 0;
    for (int k = 0; k < windows; ++k) {
        RerRect r;
        MLong s = 0;
        const MLong got = EyeMatch_getMatchedEye(m, &m->windows[k], &r, &s);
        if (got < 0)
            return -1;
        if (got == 0)
            continue;
        if (matches == 0 || s < best) {
            tie = false;
            best = s;
            m->result = r;
        } else if (s == best) {
            // Equal best scores on both sides leave no basis for a choice, so the search then
            // reports no match. A later, smaller score clears the tie.
            tie = true;
        }
        ++matches;
    }
    return matches > 0 && !tie ? 1 : 0;
}

// ---- Refinement ----

void LimitRectSize(MLong* lo, MLong* hi, MLong size)
{
    if (*hi - *lo + 1 < 128)
        return;
    const MLong middle = ((*lo + *hi) / 2) & ~MLong(3);
    *lo = middle - 64 < 4 ? 4 : middle - 64;
    MLong last = size - 3;
    if ((last & 1) == 0)
        --last;
    *hi = middle + 63 > last ? last : middle + 63;
}

// Builds a cleaned binary map of the red samples in the matched rectangle, for EyeRefine_Run to
// locate the pupil in. The two unnamed arguments are ignored. Returns null when the rectangle is
// empty, the map would be smaller than 3 by 3 or memory is short.
EyeRefine* EyeRefine_Init(void* pool, const OFFSCREEN* p, MLong formatId, MLong, MLong, MLong r,
    MLong left, MLong top, MLong right, MLong bottom)
{
    const int32_t* div = MemPoolDivisionMap(pool);
    if (div == nullptr || !Usable(p) || r <= 0)
        return nullptr;
    const int W = p->i32Width & ~1;
    RerRect m = Clip({static_cast<int32_t>(left), static_cast<int32_t>(top),
                         static_cast<int32_t>(right), static_cast<int32_t>(bottom)},
        W, p->i32Height);
    EvenOdd(&m, W);
    if (Width(m) <= 0 || Height(m) <= 0)
        return nullptr;
    auto* e = PoolNew<EyeRefine>(pool);
    if (e == nullptr)
        return nullptr;
    // Five bytes per sample (the map and the integral image of the run): reduce until they fit.
    int64_t figure = 5 * int64_t(Width(m)) * Height(m);
    int shift = 0;
    while (figure > MemPoolAvail(pool)) {
        figure /= 4;
        ++shift;
        if (figure < 100) {
            PoolDelete(pool, e);
            return nullptr;
        }
    }
    const int gw = Width(m) >> shift, gh = Height(m) >> shift;
    e->map = gw >= 3 && gh >= 3 ? static_cast<MByte*>(MemPoolAlloc(pool, gw * gh)) : nullptr;
    if (e->map == nullptr) {
        PoolDelete(pool, e);
        return nullptr;
    }
    e->pool = pool;
    e->picture = p;
    e->formatId = static_cast<int32_t>(formatId);
    e->r = static_cast<int32_t>(r);
    e->rect = m;
    e->shift = shift;
    e->mapWidth = gw;
    e->mapHeight = gh;
    e->x = e->y = e->radius = e->inner = e->outer = 0;
    // Redness, then the samples above mean + (max - min) / 5 in bit 0, then the 3 by 3 majority
    // in bit 1 (border samples 0).
    MByte* map = e->map;
    int mn = 255, mx = 0;
    EyeRefine_getRedness_CBYCRY(p, div, &m, shift, map, gw, gh);
    int64_t sum = 0;
    for (int k = 0; k < gw * gh; ++k) {
        mn = Smaller(mn, map[k]);
        mx = Larger(mx, map[k]);
        sum += map[k];
    }
    // The threshold adapts to the window: a mean of 40 with values from 10 to 110 gives 40 + 20 =
    // 60, and samples above 60 count as red.
    const int level = static_cast<int>(sum / (gw * gh)) + (mx - mn) / 5;
    for (int k = 0; k < gw * gh; ++k)
        map[k] = map[k] > level;
    for (int j = 1; j < gh - 1; ++j)
        for (int i = 1; i < gw - 1; ++i) {
            // A sample is set when at least three of the nine around it, itself included, are red,
            // which removes specks and closes small holes. Counting reads bit 0 and the result
            // goes into bit 1, so neighbours already handled do not disturb the count and no
            // second map is needed.
            int n = 0;
            for (int v = -1; v <= 1; ++v)
                for (int u = -1; u <= 1; ++u)
                    n += map[(j + v) * gw + i + u] & 1;
            map[j * gw + i] = static_cast<MByte>(map[j * gw + i] | (n > 2 ? 2 : 0));
        }
    for (int k = 0; k < gw * gh; ++k)
        map[k] = static_cast<MByte>(map[k] >> 1);
    for (int i = 0; i < gw; ++i)
        map[i] = map[(gh - 1) * gw + i] = 0;
    for (int j = 0; j < gh; ++j)
        map[j * gw] = map[j * gw + gw - 1] = 0;
    return e;
}

void EyeRefine_Release(EyeRefine* e)
{
    if (e == nullptr)
        return;
    void* pool = e->pool;
    MemPoolFree(pool, e->map);
    PoolDelete(pool, e);
}

// Measures the redness of the located pupil and its surroundings for the mate's record. It needs
// x, y and radius, so it runs at the end of EyeRefine_Run. The box reaches 5 radii plus 3 pixels
// from the centre, 23 for a radius of 4, and stays a few pixels away from the picture border.
void EyeRefine_getRedness(EyeRefine* e)
{
    if (e == nullptr)
        return;
    const OFFSCREEN* p = e->picture;
    const int W = p->i32Width & ~1, H = p->i32Height;
    const int r = e->radius, ext = r + 4 * r + 3;
    MLong l = Larger(e->x - ext, 2), t = Larger(e->y - ext, 2);
    MLong rt = Smaller(e->x + ext, W - 3), b = Smaller(e->y + ext, H - 3);
    l += l & 1;
    t += t & 1;
    rt |= 1;
    b |= 1;
    if (rt > W - 3)
        rt -= 2;
    if (b > H - 3)
        b -= 2;
    LimitRectSize(&l, &rt, W);
    LimitRectSize(&t, &b, H);
    MLong inner = 0, outer = 0;
    EyeRefine_getMeans_CBYCRY(
        p, MemPoolDivisionMap(e->pool), l, t, rt, b, e->x, e->y, r, &inner, &outer);
    e->inner = static_cast<int32_t>(inner);
    e->outer = static_cast<int32_t>(outer);
}

void EyeRefine_getMeans_CBYCRY(const OFFSCREEN* p, const int32_t* div, MLong l, MLong t, MLong rt,
    MLong b, MLong cx, MLong cy, MLong r, MLong* inner, MLong* outer)
{
    int64_t in = 0, out = 0, nIn = 0, nOut = 0;
    for (MLong y = t; y <= b; ++y)
        for (MLong x = l; x <= rt; ++x) {
            int Y, U, V;
            rer::PixelYuv(p, static_cast<int>(x), static_cast<int>(y), &Y, &U, &V);
            // Very bright pixels, such as the flash reflection in a pupil, are left out of both
            // means.
            if (Y > 200)
                continue;
            const int v = rer::MapRedness(div, V - 128, Y);
            // Pixels within the circle, including its edge, form the inner mean and the rest of
            // the box the outer one. A side without pixels gives a mean of 0.
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                in += v;
                ++nIn;
            } else {
                out += v;
                ++nOut;
            }
        }
    *inner = static_cast<MLong>(nIn ? in / nIn : 0);
    *outer = static_cast<MLong>(out / (nOut ? nOut : 1));
}

void EyeRefine_getRedness_CBYCRY(const OFFSCREEN* p, const int32_t* div, const RerRect* rect,
    MLong shift, MByte* map, MLong gw, MLong gh)
{
    for (MLong j = 0; j < gh; ++j)
        for (MLong i = 0; i < gw; ++i) {
            int Y, U, V;
            rer::PixelYuv(p, static_cast<int>(rect->left + (i << shift)),
                static_cast<int>(rect->top + (j << shift)), &Y, &U, &V);
            map[j * gw + i] = static_cast<MByte>(rer::MapRedness(div, V - 128, Y));
        }
}

// Finds the pupil as the square holding the most set samples and stores its centre and radius in
// picture coordinates. Returns -1, with the position fields unchanged, when the square does not
// fit the map, memory is short or no sample is set.
MLong EyeRefine_Run(EyeRefine* e)
{
    if (e == nullptr)
        return -1;
    // The expected radius is taken to map scale, so it loses its low bits: a radius of 9 at shift
    // 1 becomes 4, the side 8 and the final radius 8. A radius that shrinks to 0 ends the run.
    const int gw = e->mapWidth, gh = e->mapHeight, side = 2 * (e->r >> e->shift);
    if (side < 2 || side + 2 > gw || side + 2 > gh)
        return -1;
    // Integral image of the set samples: the square of the given side holding the most.
    auto* in = static_cast<int32_t*>(MemPoolAlloc(e->pool, 4 * (gw + 1) * (gh + 1)));
    if (in == nullptr)
        return -1;
    for (int i = 0; i <= gw; ++i)
        in[i] = 0;
    for (int j = 1; j <= gh; ++j) {
        int32_t row = 0;
        in[j * (gw + 1)] = 0;
        for (int i = 1; i <= gw; ++i) {
            row += e->map[(j - 1) * gw + i - 1];
            in[j * (gw + 1) + i] = in[(j - 1) * (gw + 1) + i] + row;
        }
    }
    int best = 0, bx = 0, by = 0;
    for (int j = 1; j <= gh - side - 1; ++j)
        for (int i = 1; i <= gw - side - 1; ++i) {
            const int n = in[(j + side) * (gw + 1) + i + side] - in[j * (gw + 1) + i + side]
                - in[(j + side) * (gw + 1) + i] + in[j * (gw + 1) + i];
            // With equal counts the first square in row order stays.
            if (n > best) {
                best = n;
                bx = i;
                by = j;
            }
        }
    MemPoolFree(e->pool, in);
    if (best <= 0)
        return -1;
    // Back from map to picture: with the rectangle at 100, bx = 5, side 8 and shift 1, the centre
    // is 100 + (9 << 1) = 118.
    e->x = e->rect.left + ((bx + side / 2) << e->shift);
    e->y = e->rect.top + ((by + side / 2) << e->shift);
    e->radius = (side / 2) << e->shift;
    EyeRefine_getRedness(e);
    return 0;
}

// ---- The driver's step ----

bool rer::PairEyes(void* pool, const OFFSCREEN* picture, TRedEyeRegion* list, int count)
{
    EyePairFinder* f = EyePair_Init(pool, picture, kRerFormatUyvy, list, count);
    if (f == nullptr)
        return false;
    const bool ok = EyePair_GetPairs(f) == 0;
    if (ok)
        EyePair_Mark(f);
    EyePair_Release(f);
    return ok;
}

// Completes the list of confirmed eyes in three steps: pair those that belong together, search a
// mate for the ones left single, and finally reject single marks that lie inside the face given by
// a pair. Returns how many mates were appended behind count, and dropped receives the number
// rejected. The list needs room for kMaxEyes records. If pairing fails, the later steps are
// skipped and 0 is returned.
MLong EyeMate_Match(void* pool, const EyeCascade* cascade, RerCallback callback, MLong user,
    const OFFSCREEN* picture, MLong formatId, TRedEyeRegion* list, MLong count, MLong* dropped)
{
    if (dropped != nullptr)
        *dropped = 0;
    if (pool == nullptr || picture == nullptr || list == nullptr || cascade == nullptr || count <= 0
        || !Usable(picture))
        return 0;
    const int W = picture->i32Width & ~1, H = picture->i32Height;
    const int n = static_cast<int>(count);
    if (n >= 2 && !rer::PairEyes(pool, picture, list, n))
        return 0;
    int singles = 0;
    for (int i = 0; i < n; ++i)
        singles += list[i].state == 1 && !(list[i].pair & kPaired);
    int appended = 0;
    if (singles > 0 && n < kMaxEyes) {
        // The search covers progress 75 to 99, shared among the single eyes: with three of them
        // the step is 8 and they report 75, 83 and 91.
        const int step = Larger(25 / singles, 1);
        MLong progress = 75;
        for (int i = 0; i < n && n + appended < kMaxEyes; ++i) {
            TRedEyeRegion& eye = list[i];
            if (eye.state != 1 || (eye.pair & kPaired))
                continue;
            if (callback != nullptr) {
                const MLong c = callback(progress, user);
                // The value -8 ends the search but keeps the mates found so far; another nonzero
                // value discards them by setting the count back to 0.
                if (c == -8)
                    break;
                if (c != 0) {
                    appended = 0;
                    break;
                }
            }
            const MLong here = progress;
            progress = Smaller(static_cast<int>(progress) + step, 99);
            const int x = eye.x0, y = eye.y0, r = eye.x1;
            RerRect er;
            if (!rer::EyeRect(x, y, r, W, H, &er.left, &er.top, &er.right, &er.bottom))
                continue;
            EyeMatch* m = EyeMatch_Init(pool, callback, here, user, picture, formatId, x, y, r, 0,
                1, &er, eye.inner, eye.outer);
            const MLong got = EyeMatch_Search(m);
            const RerRect match = m != nullptr ? m->result : RerRect{};
            EyeMatch_Release(m);
            if (got <= 0)
                continue;
            EyeRefine* e = EyeRefine_Init(
                pool, picture, formatId, 0, 0, r, match.left, match.top, match.right, match.bottom);
            const bool refined = e != nullptr && EyeRefine_Run(e) == 0;
            // Value initialisation leaves area, box remainder and colour means at 0; just the
            // fields of a confirmed eye are filled in.
            TRedEyeRegion mate{};
            if (refined) {
                mate.x0 = e->x;
                mate.y0 = e->y;
                mate.x1 = e->radius;
                mate.inner = static_cast<int16_t>(e->inner);
                mate.outer = static_cast<int16_t>(e->outer);
            }
            EyeRefine_Release(e);
            if (!refined)
                continue;
            bool known = false;
            // A mate too close to a known record is a repeat, or the eye itself. Both axes must be
            // within twice the sum of the radii: 18 pixels for radii 5 and 4. Rejected records are
            // compared too, so a position turned down earlier does not come back as a mate.
            for (int k = 0; k < n + appended && !known; ++k)
                known = Abs(mate.x0 - list[k].x0) <= 2 * (mate.x1 + list[k].x1)
                    && Abs(mate.y0 - list[k].y0) <= 2 * (mate.x1 + list[k].x1);
            if (known)
                continue;
            // The mate has come from similarity and redness alone, so it must still pass the
            // cascade before it enters the list.
            const MLong v
                = ValidateSingle(pool, cascade, picture, formatId, mate.x0, mate.y0, mate.x1);
            if (v <= 0)
                continue;
            const int at = n + appended;
            mate.index = at;
            mate.state = 1;
            // 0xE400 includes bit 15, so the mate counts as paired, and the low byte points back
            // to eye i. The eye gets the mate's position in turn, which makes the link mutual.
            mate.pair = static_cast<uint16_t>(0xE400 + (i & 0xFF));
            list[at] = mate;
            eye.pair = static_cast<uint16_t>((eye.pair & 0x7F00) | kPaired | (at & 0xFF));
            ++appended;
        }
    }
    const int total = n + appended;
    int remaining = 0;
    for (int i = 0; i < total; ++i)
        remaining += list[i].state == 1 && !(list[i].pair & kPaired);
    // Rejection makes sense if there is a confirmed eye without a partner, so the pairs are not
    // visited otherwise.
    if (remaining > 0)
        for (int j = 0; j < total; ++j) {
            if (list[j].state != 1 || !(list[j].pair & kPaired))
                continue;
            const int p = list[j].pair & 0xFF;
            // The test j >= p visits a pair once, from its lower position. A partner at or beyond
            // total can occur after a discarded search, when eyes still point at mates that no
            // longer count.
            if (p >= total || j >= p)
                continue;
            const MLong bad = searchInvalidSingleEye(list, total, j, p);
            if (bad >= 0 && list[bad].state == 1) {
                list[bad].state = 2;
                if (dropped != nullptr)
                    ++*dropped;
            }
        }
    return appended;
}

// The eye rectangle reaches three radii from the centre, clipped to the picture, with left and top
// even and right and bottom odd. For x = 50, r = 5 and a width of 200 it runs from 34 to 65. The
// outputs are written even when the result is false, which means the rectangle is empty.
bool rer::EyeRect(
    int x, int y, int r, int width, int height, int* left, int* top, int* right, int* bottom)
{
    *left = Larger(x - 3 * r, 0) & ~1;
    *top = Larger(y - 3 * r, 0) & ~1;
    *right = Smaller(x + 3 * r, width - 1) | 1;
    *bottom = Smaller(y + 3 * r, height - 1) | 1;
    if (*right >= width)
        *right -= 2;
    if (*bottom >= height)
        *bottom -= 2;
    return *left < *right && *top < *bottom;
}

MLong EyePose_GetEyeRect(MLong x, MLong y, MLong r, MLong width, MLong height, MLong* left,
    MLong* top, MLong* right, MLong* bottom)
{
    int l, t, rt, b;
    const bool ok = rer::EyeRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(r),
        static_cast<int>(width), static_cast<int>(height), &l, &t, &rt, &b);
    *left = l;
    *top = t;
    *right = rt;
    *bottom = b;
    return ok ? 0 : -1;
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
MLong EyePose_GetEyeRectEx(MLong x, MLong y, MLong r, MLong width, MLong height, MLong* left,
    MLong* top, MLong* right, MLong* bottom)
{
    return EyePose_GetEyeRect(x, y, r, width, height, left, top, right, bottom);
}

// Derives a search frame for the middle of a face from its two eyes. Eyes at (100, 100) and (180,
// 100) give the centre (140, 100), length 40, which is half the eye distance, and unit 20. The
// frame then runs from -30 to 30 along the eye line and from -80 to 80 across it, so the eyes' own
// centres lie outside it. Coinciding eyes leave length 0, which users of the frame must test.
void getFaceRectFromEyes(MLong x1, MLong y1, MLong x2, MLong y2, FaceFrame* f)
{
    *f = FaceFrame{};
    f->cx = static_cast<int32_t>((x1 + x2) / 2);
    f->cy = static_cast<int32_t>((y1 + y2) / 2);
    f->dx = static_cast<int32_t>(x2 - f->cx);
    f->dy = static_cast<int32_t>(y2 - f->cy);
    f->length
        = static_cast<int32_t>(MSRoot_Long(static_cast<MDWord>(f->dx * f->dx + f->dy * f->dy)));
    if (f->length == 0)
        return;
    const int ux = f->dx * 1024 / f->length, uy = f->dy * 1024 / f->length;
    auto proj = [&](MLong x, MLong y) { return static_cast<int>((x * ux + y * uy) / 1024); };
    const int s = Abs(proj(x2, y2) - proj(x1, y1));
    const int k = (s + 3) >> 2;
    f->unit = k;
    f->alongMin = -(3 * k) / 2;
    f->alongMax = (3 * k) >> 1;
    f->acrossMin = -4 * k;
    f->acrossMax = 4 * k;
}

namespace {

// Position of (x, y) along and across the frame's eye line.
void FrameCoordinates(const FaceFrame* f, MLong x, MLong y, int* p, int* q)
{
    const int ux = f->dx * 1024 / f->length, uy = f->dy * 1024 / f->length;
    *p = static_cast<int>(((y - f->cy) * uy + (x - f->cx) * ux) >> 10);
    *q = static_cast<int>(((y - f->cy) * ux - (x - f->cx) * uy) >> 10);
}

} // namespace

MLong isInsideFace(const FaceFrame* f, MLong x, MLong y, MLong r)
{
    if (f == nullptr || f->length == 0)
        return 0;
    int p, q;
    FrameCoordinates(f, x, y, &p, &q);
    // The mark counts as inside as soon as its extent r reaches over a limit, not just when its
    // centre is within.
    return p - r <= f->alongMax && p + r >= f->alongMin && q - r <= f->acrossMax
        && q + r >= f->acrossMin;
}

// Returns the position of one unpaired confirmed eye that cannot belong to the face of the given
// pair, or -1. Among the first five that qualify, the one farthest from the eye line is chosen, so
// a pair rejects at most one mark per call.
MLong searchInvalidSingleEye(const TRedEyeRegion* list, MLong count, MLong first, MLong second)
{
    if (list == nullptr || first < 0 || second < 0 || first >= count || second >= count)
        return -1;
    FaceFrame f;
    getFaceRectFromEyes(list[first].x0, list[first].y0, list[second].x0, list[second].y0, &f);
    if (f.length == 0)
        return -1;
    int found = -1, bestQ = -1, collected = 0;
    for (MLong i = 0; i < count && collected < 5; ++i) {
        if (i == first || i == second || list[i].state != 1 || (list[i].pair & kPaired))
            continue;
        if (!isInsideFace(&f, list[i].x0, list[i].y0, list[i].x1))
            continue;
        int p, q;
        FrameCoordinates(&f, list[i].x0, list[i].y0, &p, &q);
        // Marks close to the eye line are spared, since they could be an eye. With a unit of 20
        // the distance must be more than 30.
        if (Abs(q) <= (3 * f.unit) / 2)
            continue;
        ++collected;
        if (Abs(q) > bestQ) {
            bestQ = Abs(q);
            found = static_cast<int>(i);
        }
    }
    return found;
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
MLong EyeMatch_getEyeSize(MLong dx, MLong dy, MLong width, MLong height)
{
    const MLong length = MSRoot_Long(static_cast<MDWord>(dx * dx + dy * dy));
    if (length == 0)
        return 0;
    // The direction crosses the rectangle through the side its larger component meets.
    if (Abs(static_cast<int>(dx)) * height >= Abs(static_cast<int>(dy)) * width)
        return dx == 0 ? 0 : length * width / Abs(static_cast<int>(dx));
    return length * height / Abs(static_cast<int>(dy));
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
MLong EyeMatch_MatchByCorrelation(
    const MByte* tpl, MLong tw, MLong th, const MByte* area, MLong aw, MLong ah, MLong* x, MLong* y)
{
    if (tpl == nullptr || area == nullptr || tw <= 0 || th <= 0 || tw > aw || th > ah)
        return 0;
    // Samples are thinned to every third pixel or more, and positions are tried at every second
    // pixel, so the position found is even on both axes.
    const MLong step
        = Larger(3, static_cast<int>(Smaller(static_cast<int>(tw), static_cast<int>(th)) / 20));
    // The template's sums do not depend on the position and are computed once. n also counts the
    // samples under the area window, because both use the same grid.
    int64_t tSum = 0, tSq = 0, n = 0;
    for (MLong j = 0; j < th; j += step)
        for (MLong i = 0; i < tw; i += step) {
            tSum += tpl[j * tw + i];
            tSq += tpl[j * tw + i] * tpl[j * tw + i];
            ++n;
        }
    bool any = false;
    double best = -2;
    for (MLong py = 0; py + th <= ah; py += 2)
        for (MLong px = 0; px + tw <= aw; px += 2) {
            int64_t aSum = 0, aSq = 0, cross = 0;
            for (MLong j = 0; j < th; j += step)
                for (MLong i = 0; i < tw; i += step) {
                    const int a = area[(py + j) * aw + px + i], t = tpl[j * tw + i];
                    aSum += a;
                    aSq += a * a;
                    cross += a * t;
                }
            const double num = double(n * cross - aSum * tSum);
            const double den = double(n * aSq - aSum * aSum) * double(n * tSq - tSum * tSum);
            // The correlation lies between -1 and 1, whatever the brightness and contrast of the
            // two images. A flat template or area has no variance and gets -1, the worst value,
            // instead of a division by zero.
            const double c = den > 0 ? num / std::sqrt(den) : -1;
            // The first position is accepted whatever its value, so a template that fits yields a
            // result even when nothing correlates; the caller learns the position but not how good
            // it is.
            if (!any || c > best) {
                any = true;
                best = c;
                *x = px;
                *y = py;
            }
        }
    return any ? 1 : 0;
}

// Draws the redness of a rectangle into a map of ow by oh samples, taking the pixel at the
// proportional position. A rectangle 40 wide drawn into 20 columns uses every second pixel.
// Coordinates outside the picture repeat its border pixels. On invalid arguments the output stays
// untouched.
void EyeMatch_GetRedMapImageCBYCRY(void* pool, const OFFSCREEN* p, MLong left, MLong top,
    MLong right, MLong bottom, MByte* out, MLong ow, MLong oh)
{
    const int32_t* div = MemPoolDivisionMap(pool);
    if (div == nullptr || !rer::ValidUyvy(p) || out == nullptr || ow <= 0 || oh <= 0 || right < left
        || bottom < top)
        return;
    const int W = p->i32Width & ~1, H = p->i32Height;
    for (MLong j = 0; j < oh; ++j)
        for (MLong i = 0; i < ow; ++i) {
            const int x = Smaller(static_cast<int>(left + i * (right - left + 1) / ow), W - 1);
            const int y = Smaller(static_cast<int>(top + j * (bottom - top + 1) / oh), H - 1);
            int Y, U, V;
            rer::PixelYuv(p, Larger(x, 0), Larger(y, 0), &Y, &U, &V);
            out[j * ow + i] = static_cast<MByte>(rer::MapRedness(div, V - 128, Y));
        }
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
MLong EyeMatch_GetRedMapImage(void* pool, const OFFSCREEN* p, MLong formatId, MLong left, MLong top,
    MLong right, MLong bottom, MByte* out, MLong ow, MLong oh)
{
    if (out == nullptr || ow <= 0 || oh <= 0)
        return -1;
    if (formatId != kRerFormatUyvy || !Usable(p) || MemPoolDivisionMap(pool) == nullptr
        || right < left || bottom < top) {
        // When no redness can be computed, the map is filled with a uniform 128, so the caller has
        // defined contents besides the -1.
        std::memset(out, 128, static_cast<size_t>(ow * oh));
        return -1;
    }
    EyeMatch_GetRedMapImageCBYCRY(pool, p, left, top, right, bottom, out, ow, oh);
    return 0;
}

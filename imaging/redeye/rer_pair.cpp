// Eye pairing and mate search (see rer_pair.h).
#include "rer_pair.h"

#include <cmath>
#include <cstring>

#include "rer_base.h"
#include "rer_coarse.h"

namespace {

using rer::Abs;

constexpr uint16_t kPaired = 0x8000;
constexpr int kMaxEyes = 50;

int Larger(int a, int b) { return a > b ? a : b; }
int Smaller(int a, int b) { return a < b ? a : b; }

struct Pair {
    int32_t active, a, b;
};

int LumaAt(const OFFSCREEN* p, int x, int y)
{
    const MByte* m = rer::Macropixel(p, x, y);
    return m[1 + 2 * (x & 1)];
}

// Sum of |Y difference| of the two eyes' surroundings laid over one grid; *area the grid's.
int64_t TextureDiff(
    const OFFSCREEN* p, const TRedEyeRegion& e1, const TRedEyeRegion& e2, int64_t* area)
{
    const int W = p->i32Width & ~1, H = p->i32Height;
    const int c = 4 * Larger(e1.x1, e2.x1);
    struct Win {
        int l, t, r, b;
    } w[2];
    const TRedEyeRegion* eyes[2] = {&e1, &e2};
    for (int k = 0; k < 2; ++k) {
        int l = Larger(eyes[k]->x0 - c, 0) & ~1, t = Larger(eyes[k]->y0 - c, 0);
        int r = Smaller(eyes[k]->x0 + c, W - 1) | 1, b = Smaller(eyes[k]->y0 + c, H - 1);
        if (r >= W)
            r -= 2;
        w[k] = {l, t, r, b};
    }
    const int gw = Larger(w[0].r - w[0].l + 1, w[1].r - w[1].l + 1) & ~1;
    const int gh = Larger(w[0].b - w[0].t + 1, w[1].b - w[1].t + 1);
    *area = int64_t(gw) * gh;
    int64_t sum = 0;
    for (int j = 0; j < gh; ++j)
        for (int i = 0; i < gw; ++i) {
            int v[2];
            for (int k = 0; k < 2; ++k) {
                const int ww = w[k].r - w[k].l + 1, hh = w[k].b - w[k].t + 1;
                const int x = w[k].l + i * ww / Larger(gw, 1), y = w[k].t + j * hh / Larger(gh, 1);
                v[k] = LumaAt(p, Smaller(x, W - 1), Smaller(y, H - 1));
            }
            sum += Abs(v[0] - v[1]);
        }
    return sum;
}

struct Assist {
    int skin, skinCount, diffSum, diffCount;
};

// Skin between the eyes and luma difference beyond them, in boxes turned with the eye line.
bool AssistInfo(const OFFSCREEN* p, int x1, int y1, int x2, int y2, Assist* a)
{
    const int W = p->i32Width & ~1, H = p->i32Height;
    const int D = static_cast<int>(
        MSRoot_Long(static_cast<MDWord>((x1 - x2) * (x1 - x2) + (y2 - y1) * (y2 - y1))));
    if (D == 0)
        return false;
    const int cs = ((x2 - x1) * 1024) / D, sn = Abs(((y2 - y1) * 1024) / D);
    const int hw = Larger((D / 3) & ~1, 6) / 2, hh = Larger((D / 4) & ~1, 6) / 2;
    *a = Assist{};
    const int mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
    const int ox = (x2 - x1) / 3, oy = (y2 - y1) / 3;
    const int px1 = x1 - ox, py1 = y1 - oy, px2 = x2 + ox, py2 = y2 + oy;
    for (int v = -hh; v <= hh; ++v)
        for (int u = -hw; u <= hw; ++u) {
            const int dx = (u * cs - v * sn) >> 10, dy = (u * sn + v * cs) >> 10;
            const int sx = mx + dx, sy = my + dy;
            if (sx >= 0 && sy >= 0 && sx < W && sy < H) {
                ++a->skinCount;
                int Y, U, V;
                rer::PixelYuv(p, sx, sy, &Y, &U, &V);
                a->skin += rer::IsSkin(Y, U, V);
            }
            const int ax = px1 + dx, ay = py1 + dy, bx = px2 + dx, by = py2 + dy;
            if (ax >= 0 && ay >= 0 && ax < W && ay < H && bx >= 0 && by >= 0 && bx < W && by < H) {
                ++a->diffCount;
                a->diffSum += Abs(LumaAt(p, ax, ay) - LumaAt(p, bx, by));
            }
        }
    return true;
}

// The pair finder: every eye's closest-sized partner 5 to 30 radii away, then conflicts.
bool GetPairs(void* pool, const OFFSCREEN* p, TRedEyeRegion* list, int n, Pair* pairs, int size)
{
    int used = 0;
    for (int i = 0; i < n; ++i) {
        if (list[i].state != 1)
            continue;
        int partner = -1, bestDiff = 0;
        for (int k = 0; k < n; ++k) {
            if (k == i || list[k].state != 1)
                continue;
            const int64_t dx = list[i].x0 - list[k].x0, dy = list[i].y0 - list[k].y0;
            const int64_t d2 = dx * dx + dy * dy,
                          rr
                = int64_t(Larger(list[i].x1, list[k].x1)) * Larger(list[i].x1, list[k].x1);
            if (d2 < 25 * rr || d2 > 900 * rr)
                continue;
            const int diff = Abs(list[i].x1 - list[k].x1);
            if (partner < 0 || diff < bestDiff) {
                partner = k;
                bestDiff = diff;
            }
        }
        if (partner < 0)
            continue;
        bool known = false;
        for (int q = 0; q < used && !known; ++q)
            known = (pairs[q].a == i && pairs[q].b == partner)
                || (pairs[q].a == partner && pairs[q].b == i);
        if (known)
            continue;
        if (used >= size)
            return false;
        pairs[used++] = {1, i, partner};
    }
    // Conflicts: among the active pairs sharing an eye, one wins.
    auto* competed = static_cast<MByte*>(MemPoolAlloc(pool, Larger(used, 1)));
    auto* collected = static_cast<int32_t*>(MemPoolAlloc(pool, 4 * Larger(used, 1)));
    if (competed == nullptr || collected == nullptr) {
        MemPoolFree(pool, collected);
        MemPoolFree(pool, competed);
        return false;
    }
    std::memset(competed, 0, static_cast<size_t>(Larger(used, 1)));
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        int m = 0;
        for (int q = 0; q < used; ++q)
            if (pairs[q].active && (pairs[q].a == i || pairs[q].b == i)) {
                pairs[q].active = 0;
                collected[m++] = q;
            }
        if (m == 0)
            continue;
        if (m == 1) {
            pairs[collected[0]].active = 1;
            continue;
        }
        struct Score {
            int64_t diff, area;
            Assist as;
            int redDiff;
        };
        auto measure = [&](int q, Score* s) {
            const TRedEyeRegion &e1 = list[pairs[q].a], &e2 = list[pairs[q].b];
            s->diff = TextureDiff(p, e1, e2, &s->area);
            s->redDiff = Abs(e1.inner - e2.inner);
            return s->area > 0 && AssistInfo(p, e1.x0, e1.y0, e2.x0, e2.y0, &s->as);
        };
        int best = collected[0];
        Score sb;
        if (!measure(best, &sb)) {
            ok = false;
            break;
        }
        for (int k = 1; k < m && ok; ++k) {
            const int cq = collected[k];
            Score sc;
            if (!measure(cq, &sc)) {
                ok = false;
                break;
            }
            int b = 0, c = 0;
            b -= sb.diff > 40 * sb.area;
            c -= sc.diff > 40 * sc.area;
            if (sc.diff * sb.area < sb.diff * sc.area) {
                ++c;
                --b;
            } else {
                ++b;
                --c;
            }
            if (sb.as.skinCount > 20 && sc.as.skinCount > 20) {
                b -= sb.as.skin * 3 < sb.as.skinCount;
                c -= sc.as.skin * 3 < sc.as.skinCount;
                if (int64_t(sc.as.skin) * sb.as.skinCount > int64_t(sb.as.skin) * sc.as.skinCount) {
                    ++c;
                    --b;
                } else {
                    ++b;
                    --c;
                }
            }
            if (sb.as.diffCount > 20 && sc.as.diffCount > 20) {
                b -= sb.as.diffCount * 150 < sb.as.diffSum;
                c -= sc.as.diffCount * 150 < sc.as.diffSum;
                if (int64_t(sc.as.diffSum) * sb.as.diffCount
                    < int64_t(sb.as.diffSum) * sc.as.diffCount) {
                    ++c;
                    --b;
                } else {
                    ++b;
                    --c;
                }
            }
            b -= sb.redDiff > 40;
            c -= sc.redDiff > 40;
            if (sb.redDiff < sc.redDiff) {
                ++b;
                --c;
            } else {
                ++c;
                --b;
            }
            competed[best] = competed[cq] = 1;
            if (c > b) {
                best = cq;
                sb = sc;
            }
        }
        pairs[best].active = 1;
    }
    for (int q = 0; q < used && ok; ++q) {
        if (!pairs[q].active || competed[q])
            continue;
        const int r1 = list[pairs[q].a].inner, r2 = list[pairs[q].b].inner;
        if (Larger(r1, r2) * 7 >= Smaller(r1, r2) * 9)
            pairs[q].active = 0;
    }
    MemPoolFree(pool, collected);
    MemPoolFree(pool, competed);
    if (!ok)
        return false;
    for (int q = 0; q < used; ++q) {
        if (!pairs[q].active)
            continue;
        TRedEyeRegion &a = list[pairs[q].a], &b = list[pairs[q].b];
        a.pair = static_cast<uint16_t>((a.pair & 0x7F00) | kPaired | (pairs[q].b & 0xFF));
        b.pair = static_cast<uint16_t>((b.pair & 0x7F00) | kPaired | (pairs[q].a & 0xFF));
    }
    return true;
}

// The single eye well off the eye line of the pair (pa, pb), or -1.
int InvalidSingle(const TRedEyeRegion* list, int n, int pa, int pb)
{
    return static_cast<int>(searchInvalidSingleEye(list, n, pa, pb));
}

// Redness of the mate search: min(256 (Cr - 128) / Y, 255) for Cr above 128 (Y in 32..220).
int MateRedness(const OFFSCREEN* p, int x, int y)
{
    int Y, U, V;
    rer::PixelYuv(p, x, y, &Y, &U, &V);
    if (V <= 128)
        return 0;
    Y = Y < 32 ? 32 : (Y > 220 ? 220 : Y);
    return Smaller(256 * (V - 128) / Y, 255);
}

struct Rect {
    int l, t, r, b;
    int w() const { return r - l + 1; }
    int h() const { return b - t + 1; }
};

// Dissimilarity of the template at (tx, ty) and the patch at (x, y), one sample per 2^s rows and
// 2^(s + 1) columns: 2 |V difference| + |Y0 difference| + |Y1 difference| per macropixel, halved.
int64_t Dissimilarity(const OFFSCREEN* p, const Rect& tpl, int x, int y, int s)
{
    int64_t sum = 0;
    for (int j = 0; j < tpl.h(); j += 1 << s)
        for (int i = 0; i + 1 < tpl.w(); i += 2 << s) {
            const MByte* a = rer::Macropixel(p, tpl.l + i, tpl.t + j);
            const MByte* b = rer::Macropixel(p, (x + i) & ~1, y + j);
            sum += 2 * Abs(a[2] - b[2]) + Abs(a[1] - b[1]) + Abs(a[3] - b[3]);
        }
    return sum / 2;
}

// The best match of the eye's rectangle in a window: candidates where the centre is redder than
// the rest of a template-sized box, then the smallest dissimilarity. False when refused or
// abandoned by the callback.
bool MatchInWindow(void* pool, const OFFSCREEN* p, Rect tpl, Rect win, int r, RerCallback cb,
    MLong progress, MLong user, Rect* match, int64_t* score)
{
    const int W = p->i32Width & ~1, H = p->i32Height;
    int w = tpl.w() - 1, h = tpl.h() - 1;
    if (w < h) {
        if (h <= 5) {
            tpl.t -= (7 - h) / 2;
            tpl.b += (7 - h) / 2;
        }
        if (w <= 3) {
            tpl.l -= (5 - w) / 2;
            tpl.r += (5 - w) / 2;
        }
    } else {
        if (w <= 5) {
            tpl.l -= (7 - w) / 2;
            tpl.r += (7 - w) / 2;
        }
        if (h < 4) {
            tpl.t -= (5 - h) / 2;
            tpl.b += (5 - h) / 2;
        }
    }
    tpl = {Larger(tpl.l, 0), Larger(tpl.t, 0), Smaller(tpl.r, W - 1), Smaller(tpl.b, H - 1)};
    tpl.l += tpl.l & 1;
    tpl.r |= 1;
    if (tpl.r >= W)
        tpl.r -= 2;
    if (Smaller(tpl.w(), tpl.h()) <= 2)
        return false;
    if (win.w() < tpl.w()) {
        const int s = (tpl.w() - win.w() + 1) / 2;
        win.l = Larger(win.l - s, 0);
        win.r = Smaller(win.r + s, W - 1);
    }
    if (win.h() < tpl.h()) {
        const int s = (tpl.h() - win.h() + 1) / 2;
        win.t = Larger(win.t - s, 0);
        win.b = Smaller(win.b + s, H - 1);
    }
    win.l += win.l & 1;
    win.r |= 1;
    if (win.r >= W)
        win.r -= 2;
    if (win.w() < tpl.w() || win.h() < tpl.h())
        return false;
    const int longSide = Larger(tpl.w(), tpl.h()), shortSide = Smaller(tpl.w(), tpl.h());
    const int lvLong = static_cast<int>(log2_ll(static_cast<MDWord>(longSide / 16)));
    const int lvShort = static_cast<int>(log2_ll(static_cast<MDWord>(shortSide / 8)));
    const int lx = tpl.w() >= tpl.h() ? lvLong : lvShort,
              ly = tpl.w() >= tpl.h() ? lvShort : lvLong;
    const int sx = 1 << lx, sy = 1 << ly;
    // Candidate positions on the grid: centre redness contrast, the strongest 1/80 (at least 10).
    const int gw = (win.w() - tpl.w()) / sx + 1, gh = (win.h() - tpl.h()) / sy + 1;
    if (gw <= 0 || gh <= 0)
        return false;
    const int rc = Larger(r >> lx, 1), rcy = Larger(r >> ly, 1);
    const int tw = tpl.w() / sx, th = tpl.h() / sy;
    // Redness on the reduced grid of the window and the contrast of every position, from the pool.
    const int mw = win.w() / sx, mh = win.h() / sy;
    auto* red = static_cast<MByte*>(MemPoolAlloc(pool, mw * mh));
    auto* contrast = static_cast<MByte*>(MemPoolAlloc(pool, gw * gh));
    if (red == nullptr || contrast == nullptr) {
        MemPoolFree(pool, contrast);
        MemPoolFree(pool, red);
        return false;
    }
    for (int j = 0; j < mh; ++j)
        for (int i = 0; i < mw; ++i)
            red[j * mw + i] = static_cast<MByte>(MateRedness(p, win.l + i * sx, win.t + j * sy));
    for (int j = 0; j < gh; ++j)
        for (int i = 0; i < gw; ++i) {
            const int cx = i + tw / 2, cy = j + th / 2;
            int64_t in = 0, all = 0;
            int nIn = 0, nAll = 0;
            for (int v = j; v < j + th && v < mh; ++v)
                for (int u = i; u < i + tw && u < mw; ++u) {
                    const int val = red[v * mw + u];
                    if (Abs(u - cx) < rc && Abs(v - cy) < rcy) {
                        in += val;
                        ++nIn;
                    } else {
                        all += val;
                        ++nAll;
                    }
                }
            const int c = static_cast<int>((nIn ? in / nIn : 0) - (nAll ? all / nAll : 0));
            contrast[j * gw + i] = static_cast<MByte>(c > 0 ? Smaller(c, 255) : 0);
        }
    int hist[256] = {};
    for (int k = 0; k < gw * gh; ++k)
        ++hist[contrast[k]];
    const int keep = Larger(gw * gh / 80, 10);
    int threshold = 255, acc = 0;
    while (threshold > 0 && acc + hist[threshold] < keep)
        acc += hist[threshold--];
    const int s = tpl.w() < 32 ? 0
        : tpl.w() < 64         ? 1
                               : static_cast<int>(log2_ll(static_cast<MDWord>(tpl.w() / 16)));
    bool any = false;
    for (int j = 0; j < gh; ++j) {
        if (cb != nullptr && j % 16 == 0 && cb(progress, user) != 0) {
            any = false;
            break;
        }
        for (int i = 0; i < gw; ++i) {
            if (contrast[j * gw + i] <= threshold)
                continue;
            const int x = win.l + i * sx, y = win.t + j * sy;
            if (x + tpl.w() > W || y + tpl.h() > H)
                continue;
            const int64_t d = Dissimilarity(p, tpl, x, y, s);
            if (!any || d < *score) {
                any = true;
                *score = d;
                *match = {x, y, x + tpl.w() - 1, y + tpl.h() - 1};
            }
        }
    }
    MemPoolFree(pool, contrast);
    MemPoolFree(pool, red);
    return any;
}

// Refines a match to the reddest square of side 2r; centre, radius and the means.
bool Refine(void* pool, const OFFSCREEN* p, Rect m, int r, TRedEyeRegion* out)
{
    const int32_t* div = MemPoolDivisionMap(pool);
    const int W = p->i32Width & ~1, H = p->i32Height;
    m.l += m.l & 1;
    m.r |= 1;
    if (m.r >= W)
        m.r -= 2;
    int64_t areaFigure = 5 * int64_t(m.w()) * m.h();
    int shift = 0;
    while (areaFigure > MemPoolAvail(pool)) {
        areaFigure /= 4;
        ++shift;
        if (areaFigure < 100)
            return false;
    }
    const int gw = m.w() >> shift, gh = m.h() >> shift;
    if (gw < 3 || gh < 3 || div == nullptr)
        return false;
    auto* map = static_cast<MByte*>(MemPoolAlloc(pool, gw * gh));
    auto* set = static_cast<MByte*>(MemPoolAlloc(pool, gw * gh));
    if (map == nullptr || set == nullptr) {
        MemPoolFree(pool, set);
        MemPoolFree(pool, map);
        return false;
    }
    int mn = 255, mx = 0;
    int64_t sum = 0;
    for (int j = 0; j < gh; ++j)
        for (int i = 0; i < gw; ++i) {
            int Y, U, V;
            rer::PixelYuv(p, m.l + (i << shift), m.t + (j << shift), &Y, &U, &V);
            const int v = rer::MapRedness(div, V - 128, Y);
            map[j * gw + i] = static_cast<MByte>(v);
            mn = Smaller(mn, v);
            mx = Larger(mx, v);
            sum += v;
        }
    const int level = static_cast<int>(sum / (gw * gh)) + (mx - mn) / 5;
    for (int j = 0; j < gh; ++j)
        for (int i = 0; i < gw; ++i) {
            int n = 0;
            if (i > 0 && j > 0 && i < gw - 1 && j < gh - 1)
                for (int v = -1; v <= 1; ++v)
                    for (int u = -1; u <= 1; ++u)
                        n += map[(j + v) * gw + i + u] > level;
            set[j * gw + i] = n > 2;
        }
    const int side = Larger(2 * (r >> shift), 1);
    int best = -1, bx = 0, by = 0;
    for (int j = 1; j + side < gh; ++j)
        for (int i = 1; i + side < gw; ++i) {
            int n = 0;
            for (int v = 0; v < side; ++v)
                for (int u = 0; u < side; ++u)
                    n += set[(j + v) * gw + i + u];
            if (n > best) {
                best = n;
                bx = i;
                by = j;
            }
        }
    MemPoolFree(pool, set);
    MemPoolFree(pool, map);
    if (best <= 0)
        return false;
    out->x0 = m.l + ((bx + side / 2) << shift);
    out->y0 = m.t + ((by + side / 2) << shift);
    out->x1 = (side / 2) << shift;
    if (out->x1 <= 0)
        return false;
    // Means inside and outside the circle, over pixels of luma at most 200.
    const int rr = out->x1, e = rr + 4 * rr + 3;
    const int l = Larger(out->x0 - e, 2), t = Larger(out->y0 - e, 2);
    const int rgt = Smaller(out->x0 + e, W - 3), btm = Smaller(out->y0 + e, H - 3);
    int64_t in = 0, outSum = 0;
    int nIn = 0, nOut = 0;
    for (int y = t; y <= btm && y - t < 128; ++y)
        for (int x = l; x <= rgt && x - l < 128; ++x) {
            int Y, U, V;
            rer::PixelYuv(p, x, y, &Y, &U, &V);
            if (Y > 200)
                continue;
            const int v = rer::MapRedness(div, V - 128, Y);
            if ((x - out->x0) * (x - out->x0) + (y - out->y0) * (y - out->y0) <= rr * rr) {
                in += v;
                ++nIn;
            } else {
                outSum += v;
                ++nOut;
            }
        }
    out->inner = static_cast<int16_t>(nIn ? in / nIn : 0);
    out->outer = static_cast<int16_t>(nOut ? outSum / nOut : 0);
    return true;
}

} // namespace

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

bool rer::PairEyes(void* pool, const OFFSCREEN* picture, TRedEyeRegion* list, int count)
{
    const int size = static_cast<int>(combination2(count));
    if (size <= 0)
        return true;
    auto* pairs = static_cast<Pair*>(MemPoolAlloc(pool, sizeof(Pair) * size));
    if (pairs == nullptr)
        return false;
    std::memset(pairs, 0, sizeof(Pair) * size);
    const bool ok = GetPairs(pool, picture, list, count, pairs, size);
    MemPoolFree(pool, pairs);
    return ok;
}

MLong EyeMate_Match(void* pool, const EyeCascade* cascade, RerCallback callback, MLong user,
    const OFFSCREEN* picture, MLong formatId, TRedEyeRegion* list, MLong count, MLong* dropped)
{
    if (dropped != nullptr)
        *dropped = 0;
    if (pool == nullptr || picture == nullptr || list == nullptr || cascade == nullptr || count <= 0
        || picture->i32Height <= 0 || picture->i32Width <= 1 || !rer::ValidUyvy(picture))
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
        const int step = Larger(25 / singles, 1);
        MLong progress = 75;
        for (int i = 0; i < n && n + appended < kMaxEyes; ++i) {
            TRedEyeRegion& eye = list[i];
            if (eye.state != 1 || (eye.pair & kPaired))
                continue;
            if (callback != nullptr) {
                const MLong c = callback(progress, user);
                if (c == -8)
                    break;
                if (c != 0) {
                    appended = 0;
                    break;
                }
            }
            progress = Smaller(static_cast<int>(progress) + step, 99);
            const int x = eye.x0, y = eye.y0, r = eye.x1;
            Rect tpl;
            if (!rer::EyeRect(x, y, r, W, H, &tpl.l, &tpl.t, &tpl.r, &tpl.b))
                continue;
            const int a = Larger(tpl.w(), tpl.h());
            const int near = 2 * a * 9397 / 10000, far = 5 * a * 9397 / 10000,
                      up = 5 * a * 3420 / 10000;
            Rect wins[2] = {{x + near - tpl.w() / 2, y - up - tpl.h() / 2, x + far + tpl.w() / 2,
                                y + up + tpl.h() / 2},
                {x - far - tpl.w() / 2, y - up - tpl.h() / 2, x - near + tpl.w() / 2,
                    y + up + tpl.h() / 2}};
            wins[0].l = Larger(wins[0].l, tpl.r + 1);
            wins[1].r = Smaller(wins[1].r, tpl.l - 1);
            Rect best{};
            int64_t bestScore = 0;
            int matches = 0;
            bool tie = false;
            bool abandoned = false;
            for (Rect w : wins) {
                w = {Larger(w.l, 0), Larger(w.t, 0), Smaller(w.r, W - 1), Smaller(w.b, H - 1)};
                w.l += w.l & 1;
                w.r |= 1;
                if (w.r >= W)
                    w.r -= 2;
                if (w.l > w.r || w.t > w.b || w.w() < tpl.w() || w.h() < tpl.h())
                    continue;
                Rect m;
                int64_t s = 0;
                if (!MatchInWindow(pool, picture, tpl, w, r, callback, progress, user, &m, &s)) {
                    if (callback != nullptr && callback(progress, user) != 0)
                        abandoned = true;
                    continue;
                }
                if (matches == 0 || s < bestScore) {
                    tie = false;
                    best = m;
                    bestScore = s;
                } else if (s == bestScore) {
                    tie = true;
                }
                ++matches;
            }
            if (abandoned || matches == 0 || tie)
                continue;
            TRedEyeRegion mate{};
            if (!Refine(pool, picture, best, r, &mate))
                continue;
            bool known = false;
            for (int k = 0; k < n + appended && !known; ++k)
                known = Abs(mate.x0 - list[k].x0) < 2 * (mate.x1 + list[k].x1)
                    && Abs(mate.y0 - list[k].y0) < 2 * (mate.x1 + list[k].x1);
            if (known)
                continue;
            const MLong v
                = ValidateSingle(pool, cascade, picture, formatId, mate.x0, mate.y0, mate.x1);
            if (v <= 0)
                continue;
            const int at = n + appended;
            mate.index = at;
            mate.state = 1;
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
    if (remaining > 0)
        for (int j = 0; j < total; ++j) {
            if (list[j].state != 1 || !(list[j].pair & kPaired))
                continue;
            const int p = list[j].pair & 0xFF;
            if (p >= total || j >= p)
                continue;
            const int bad = InvalidSingle(list, total, j, p);
            if (bad >= 0 && list[bad].state == 1) {
                list[bad].state = 2;
                if (dropped != nullptr)
                    ++*dropped;
            }
        }
    return appended;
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

MLong EyePose_GetEyeRectEx(MLong x, MLong y, MLong r, MLong width, MLong height, MLong* left,
    MLong* top, MLong* right, MLong* bottom)
{
    return EyePose_GetEyeRect(x, y, r, width, height, left, top, right, bottom);
}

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
    return p - r <= f->alongMax && p + r >= f->alongMin && q - r <= f->acrossMax
        && q + r >= f->acrossMin;
}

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

MLong EyeMatch_MatchByCorrelation(
    const MByte* tpl, MLong tw, MLong th, const MByte* area, MLong aw, MLong ah, MLong* x, MLong* y)
{
    if (tpl == nullptr || area == nullptr || tw <= 0 || th <= 0 || tw > aw || th > ah)
        return 0;
    const MLong step
        = Larger(3, static_cast<int>(Smaller(static_cast<int>(tw), static_cast<int>(th)) / 20));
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
            const double c = den > 0 ? num / std::sqrt(den) : -1;
            if (!any || c > best) {
                any = true;
                best = c;
                *x = px;
                *y = py;
            }
        }
    return any ? 1 : 0;
}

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

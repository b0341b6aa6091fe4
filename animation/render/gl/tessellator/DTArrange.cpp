// Paths that hold copies of an edge (two edges along one line sharing a stretch: a contour
// traced twice, outlines with a common side), and paths whose edges cross or touch where the
// float rounding of the sweep's crossing points could disorder them (see needsResolving), are
// resolved before the sweep. The contours are snapped to a grid as fine as the float steps of
// the path's largest coordinate, split at every crossing and overlap with exact integer
// arithmetic (crossings rounded to the grid by snap rounding: every piece passing through a
// grid cell that holds a vertex or a crossing is bent through its centre, repeated until no
// two pieces cross), copies of one piece merged by their summed winding, and only the pieces
// between a region the fill rule takes and one it leaves kept, chained into contours with the
// filled side on their left. The sweep then takes those contours, which neither cross nor
// share a stretch. Every other path goes to the sweep as it was given.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "DTTess.h"
#include "YLMemoryManager.h"

namespace {

using i128 = __int128;

struct IPt {
    int64_t x, y;
    bool operator==(const IPt& o) const { return x == o.x && y == o.y; }
    bool operator<(const IPt& o) const { return x < o.x || (x == o.x && y < o.y); }
};

// A directed piece of outline; `w` counts the copies running from a to b less those against.
struct Seg {
    IPt a, b;
    int32_t w;
};

// A growable array from the runtime heap; `ok` turns false for good when the heap refuses.
template <typename T> struct Buf {
    YLMemoryManager* heap;
    T* data = nullptr;
    uint32_t size = 0;
    uint32_t cap = 0;
    bool ok = true;
    explicit Buf(YLMemoryManager* h) : heap(h) { }
    ~Buf() { YLMemoryManager::free(data); }
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;
    void push(const T& v)
    {
        if (!ok)
            return;
        if (size == cap) {
            const uint64_t next = cap == 0 ? 64 : uint64_t(cap) * 2;
            if (next * sizeof(T) > 0x7FFFFFFFu) {
                ok = false;
                return;
            }
            T* d = static_cast<T*>(YLMemoryManager::alloc(heap, uint32_t(next * sizeof(T))));
            if (d == nullptr) {
                ok = false;
                return;
            }
            if (size > 0)
                std::memcpy(static_cast<void*>(d), data, size * sizeof(T));
            YLMemoryManager::free(data);
            data = d;
            cap = uint32_t(next);
        }
        data[size++] = v;
    }
    void swap(Buf& o)
    {
        std::swap(data, o.data);
        std::swap(size, o.size);
        std::swap(cap, o.cap);
        std::swap(ok, o.ok);
    }
    T* begin() { return data; }
    T* end() { return data + size; }
    T& operator[](uint32_t i) { return data[i]; }
};

// Work bounds: beyond them the path goes to the sweep unresolved.
constexpr uint32_t kMostPieces = 4096;
constexpr uint32_t kMostHot = 1u << 16;
constexpr uint64_t kMostWork = 40000000;
constexpr int kRounds = 6;
// Grid steps within which features count as near (float steps of the largest coordinate).
constexpr int64_t kNear = 256;
// The sine of the angle below which a crossing's float point strays too far along its pieces.
constexpr double kShallow = 1.0 / 32;

i128 cross(int64_t ax, int64_t ay, int64_t bx, int64_t by) { return i128(ax) * by - i128(ay) * bx; }

i128 orient(const IPt& o, const IPt& d, const IPt& p)
{
    return cross(d.x - o.x, d.y - o.y, p.x - o.x, p.y - o.y);
}

int sign(i128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Nearest integer to n / d (d > 0), halves rounded up.
int64_t roundDiv(i128 n, i128 d)
{
    i128 q = (2 * n + d) / (2 * d);
    if ((2 * n + d) % (2 * d) != 0 && (2 * n + d) < 0)
        --q;
    return int64_t(q);
}

// How two pieces meet. For a crossing of the lines, s's parameter is tn / den and t's un / den
// (den > 0). Apart: no common point, or on one line meeting end to end at most; Overlap: on one
// line sharing a stretch; Ends: at an end of both; Touch: an end of one on the other; Cross:
// inside both.
struct Meeting {
    enum Kind { Apart, Overlap, Ends, Touch, Cross } kind;
    i128 tn, un, den;
};

Meeting meet(const Seg& s, const Seg& t)
{
    const int64_t rx = s.b.x - s.a.x, ry = s.b.y - s.a.y;
    const int64_t qx = t.b.x - t.a.x, qy = t.b.y - t.a.y;
    const int64_t cx = t.a.x - s.a.x, cy = t.a.y - s.a.y;
    i128 den = cross(rx, ry, qx, qy);
    if (den == 0) {
        if (cross(rx, ry, cx, cy) != 0)
            return {Meeting::Apart, 0, 0, 0}; // parallel lines
        const i128 len = i128(rx) * rx + i128(ry) * ry;
        const i128 ta = i128(cx) * rx + i128(cy) * ry;
        const i128 tb = i128(t.b.x - s.a.x) * rx + i128(t.b.y - s.a.y) * ry;
        const i128 lo = std::max<i128>(0, std::min(ta, tb));
        const i128 hi = std::min(len, std::max(ta, tb));
        return {lo < hi ? Meeting::Overlap : Meeting::Apart, 0, 0, 0};
    }
    i128 tn = cross(cx, cy, qx, qy);
    i128 un = cross(cx, cy, rx, ry);
    if (den < 0) {
        den = -den;
        tn = -tn;
        un = -un;
    }
    if (tn < 0 || tn > den || un < 0 || un > den)
        return {Meeting::Apart, tn, un, den};
    const bool endS = tn == 0 || tn == den;
    const bool endT = un == 0 || un == den;
    if (endS && endT)
        return {Meeting::Ends, tn, un, den};
    return {endS || endT ? Meeting::Touch : Meeting::Cross, tn, un, den};
}

// Canonical form (a before b), copies of one piece summed, pieces whose copies cancel dropped.
void mergeCopies(Buf<Seg>& segs)
{
    for (Seg& s : segs)
        if (s.b < s.a) {
            std::swap(s.a, s.b);
            s.w = -s.w;
        }
    std::sort(segs.begin(), segs.end(),
        [](const Seg& p, const Seg& q) { return p.a < q.a || (p.a == q.a && p.b < q.b); });
    uint32_t out = 0;
    for (uint32_t i = 0; i < segs.size;) {
        Seg s = segs[i];
        uint32_t j = i + 1;
        for (; j < segs.size && segs[j].a == s.a && segs[j].b == s.b; ++j)
            s.w += segs[j].w;
        if (s.w != 0 && !(s.a == s.b))
            segs[out++] = s;
        i = j;
    }
    segs.size = out;
}

struct Box {
    int64_t x0, y0, x1, y1;
};

Box boxOf(const Seg& s)
{
    return Box{std::min(s.a.x, s.b.x), std::min(s.a.y, s.b.y), std::max(s.a.x, s.b.x),
        std::max(s.a.y, s.b.y)};
}

// Looks at every pair of pieces: false when no two of them cross or share more than an end.
// The ends and the rounded crossing points are the hot cells.
bool findCrossings(Buf<Seg>& segs, Buf<IPt>& hot, uint64_t* work)
{
    hot.size = 0;
    for (const Seg& s : segs) {
        hot.push(s.a);
        hot.push(s.b);
    }
    Buf<uint32_t> order(segs.heap);
    for (uint32_t i = 0; i < segs.size; ++i)
        order.push(i);
    if (!order.ok)
        return true;
    std::sort(order.begin(), order.end(),
        [&](uint32_t p, uint32_t q) { return boxOf(segs[p]).x0 < boxOf(segs[q]).x0; });
    bool dirty = false;
    for (uint32_t oi = 0; oi < order.size; ++oi) {
        const Seg& s = segs[order[oi]];
        const Box bs = boxOf(s);
        for (uint32_t oj = oi + 1; oj < order.size; ++oj) {
            const Seg& t = segs[order[oj]];
            const Box bt = boxOf(t);
            if (bt.x0 > bs.x1)
                break;
            if (++*work > kMostWork)
                return true;
            if (bt.y0 > bs.y1 || bt.y1 < bs.y0)
                continue;
            const Meeting m = meet(s, t);
            if (m.kind == Meeting::Apart || m.kind == Meeting::Ends)
                continue;
            dirty = true; // a shared stretch's ends are hot already, as is a touching end
            if (m.kind == Meeting::Cross) {
                const int64_t rx = s.b.x - s.a.x, ry = s.b.y - s.a.y;
                hot.push(IPt{s.a.x + roundDiv(i128(rx) * m.tn, m.den),
                    s.a.y + roundDiv(i128(ry) * m.tn, m.den)});
            }
        }
    }
    std::sort(hot.begin(), hot.end());
    hot.size = uint32_t(std::unique(hot.begin(), hot.end()) - hot.begin());
    return dirty;
}

// Distance from p to the piece s (grid units, in double: a threshold, not a predicate).
double distance(double px, double py, const Seg& s)
{
    const double ax = double(s.a.x), ay = double(s.a.y);
    const double dx = double(s.b.x) - ax, dy = double(s.b.y) - ay;
    const double len = dx * dx + dy * dy;
    double t = len > 0 ? ((px - ax) * dx + (py - ay) * dy) / len : 0;
    t = std::fmax(0, std::fmin(1, t));
    return std::hypot(ax + t * dx - px, ay + t * dy - py);
}

// Whether the path needs resolving before the sweep: some of its pieces are copies (on one
// line, sharing a stretch), or some cross or touch (meet other than end to end) and somewhere
// its features lie near enough for the float rounding of the sweep's crossing points to put
// them out of order: a vertex on or near a piece it is not an end of, a crossing at a shallow
// angle, or a vertex or another piece near a crossing (nearer the smaller the angle of the
// crossing, as the rounding of its point grows along the pieces). Paths that cross cleanly (a
// bow tie, a star) and paths that neither cross nor touch are swept as given, as are paths
// beyond the work bound.
bool needsResolving(Buf<Seg>& segs)
{
    struct Key {
        Box b;
        uint32_t i;
    };
    // The pieces in order along the axis on which their boxes are shorter, the boxes given
    // with that axis as x: only pieces whose boxes overlap along it are paired.
    Buf<Key> order(segs.heap);
    int64_t wide = 0, tall = 0;
    for (uint32_t i = 0; i < segs.size; ++i) {
        const Box b = boxOf(segs[i]);
        wide += b.x1 - b.x0;
        tall += b.y1 - b.y0;
        order.push(Key{b, i});
    }
    if (!order.ok)
        return false;
    const bool byY = tall < wide;
    if (byY)
        for (Key& k : order)
            k.b = Box{k.b.y0, k.b.x0, k.b.y1, k.b.x1};
    std::sort(order.begin(), order.end(), [](const Key& p, const Key& q) {
        return p.b.x0 < q.b.x0 || (p.b.x0 == q.b.x0 && p.i < q.i);
    });
    struct Crossing {
        double x, y, reach;
        uint32_t s, t;
    };
    Buf<Crossing> crossings(segs.heap);
    uint64_t work = 0;
    // Copies and crossings, exactly (coordinates below 2^25: products of differences fit 64
    // bits); an end of one piece on another is reason enough.
    for (uint32_t oi = 0; oi < order.size; ++oi) {
        const Seg& s = segs[order[oi].i];
        const Box& bs = order[oi].b;
        const int64_t rx = s.b.x - s.a.x, ry = s.b.y - s.a.y;
        for (uint32_t oj = oi + 1; oj < order.size; ++oj) {
            const Box& bt = order[oj].b;
            if (bt.x0 > bs.x1)
                break;
            if (++work > kMostWork)
                return false;
            if (bt.y0 > bs.y1 || bt.y1 < bs.y0)
                continue;
            const Seg& t = segs[order[oj].i];
            const Meeting m = meet(s, t);
            if (m.kind == Meeting::Apart || m.kind == Meeting::Ends)
                continue;
            if (m.kind != Meeting::Cross)
                return true; // copies, or an end on the other piece
            const int64_t qx = t.b.x - t.a.x, qy = t.b.y - t.a.y;
            const double den = double(m.den);
            const double f = double(m.tn) / den;
            const double sine
                = den / (std::hypot(double(rx), double(ry)) * std::hypot(double(qx), double(qy)));
            if (sine < kShallow)
                return true;
            crossings.push(Crossing{double(s.a.x) + f * double(rx), double(s.a.y) + f * double(ry),
                std::fmin(double(kNear) / sine, 1e12), oi, oj});
        }
    }
    if (!crossings.ok)
        return true; // the pre-pass decides within its own bounds
    if (crossings.size == 0)
        return false;
    // Two crossings on one piece whose x lie within the near distance of each other: along a
    // steep piece they may be far apart and yet the rounding of their x decides which of them
    // the sweep meets first, against their order along the piece.
    {
        struct OnPiece {
            uint32_t piece;
            double x;
        };
        Buf<OnPiece> along(segs.heap);
        for (const Crossing& c : crossings) {
            along.push(OnPiece{c.s, c.x});
            along.push(OnPiece{c.t, c.x});
        }
        if (!along.ok)
            return true;
        std::sort(along.begin(), along.end(), [](const OnPiece& p, const OnPiece& q) {
            return p.piece < q.piece || (p.piece == q.piece && p.x < q.x);
        });
        for (uint32_t i = 1; i < along.size; ++i)
            if (along[i].piece == along[i - 1].piece
                && along[i].x - along[i - 1].x <= double(kNear))
                return true;
    }
    // A vertex near a piece it is not an end of.
    for (uint32_t oi = 0; oi < order.size; ++oi) {
        const Seg& s = segs[order[oi].i];
        const Box& bs = order[oi].b;
        for (uint32_t oj = oi + 1; oj < order.size; ++oj) {
            const Box& bt = order[oj].b;
            if (bt.x0 > bs.x1 + kNear)
                break;
            if (++work > kMostWork)
                return false;
            if (bt.y0 > bs.y1 + kNear || bt.y1 < bs.y0 - kNear)
                continue;
            const Seg& t = segs[order[oj].i];
            for (const IPt& v : {t.a, t.b})
                if (!(v == s.a) && !(v == s.b) && distance(double(v.x), double(v.y), s) <= kNear)
                    return true;
            for (const IPt& v : {s.a, s.b})
                if (!(v == t.a) && !(v == t.b) && distance(double(v.x), double(v.y), t) <= kNear)
                    return true;
        }
    }
    // A vertex or a third piece near a crossing.
    for (const Crossing& c : crossings) {
        const Seg& s = segs[order[c.s].i];
        const Seg& t = segs[order[c.t].i];
        for (const IPt& v : {s.a, s.b, t.a, t.b})
            if (std::hypot(double(v.x) - c.x, double(v.y) - c.y) <= c.reach)
                return true;
        const double px = byY ? c.y : c.x, py = byY ? c.x : c.y;
        for (uint32_t ok = 0; ok < order.size; ++ok) {
            const Box& b = order[ok].b;
            if (double(b.x0) > px + c.reach)
                break;
            if (++work > kMostWork)
                return false;
            if (ok == c.s || ok == c.t || double(b.x1) < px - c.reach || double(b.y0) > py + c.reach
                || double(b.y1) < py - c.reach)
                continue;
            if (distance(c.x, c.y, segs[order[ok].i]) <= c.reach)
                return true;
        }
    }
    return false;
}

// Whether the piece meets the closed cell of side 1 round the hot point h.
bool meetsCell(const Seg& s, const IPt& h)
{
    const IPt a{2 * s.a.x, 2 * s.a.y}, b{2 * s.b.x, 2 * s.b.y};
    const int64_t x0 = 2 * h.x - 1, x1 = 2 * h.x + 1, y0 = 2 * h.y - 1, y1 = 2 * h.y + 1;
    if (std::max(a.x, b.x) < x0 || std::min(a.x, b.x) > x1 || std::max(a.y, b.y) < y0
        || std::min(a.y, b.y) > y1)
        return false;
    int pos = 0, neg = 0;
    for (const IPt& c : {IPt{x0, y0}, IPt{x1, y0}, IPt{x1, y1}, IPt{x0, y1}}) {
        const int sg = sign(orient(a, b, c));
        pos += sg > 0;
        neg += sg < 0;
    }
    return !(pos == 4 || neg == 4);
}

// Every piece bent through the centres of the hot cells it meets, in order along it.
bool routeThroughHotCells(Buf<Seg>& segs, Buf<IPt>& hot, uint64_t* work)
{
    Buf<Seg> out(segs.heap);
    struct Stop {
        int64_t t; // products of coordinates below 2^25 fit
        IPt p;
    };
    Buf<Stop> stops(segs.heap);
    for (const Seg& s : segs) {
        const Box b = boxOf(s);
        const int64_t rx = s.b.x - s.a.x, ry = s.b.y - s.a.y;
        const i128 len = i128(rx) * rx + i128(ry) * ry;
        stops.size = 0;
        const IPt* from = std::lower_bound(hot.begin(), hot.end(), IPt{b.x0 - 1, INT64_MIN});
        for (const IPt* h = from; h != hot.end() && h->x <= b.x1 + 1; ++h) {
            if (++*work > kMostWork)
                return false;
            if (h->y < b.y0 - 1 || h->y > b.y1 + 1 || *h == s.a || *h == s.b || !meetsCell(s, *h))
                continue;
            i128 t = i128(h->x - s.a.x) * rx + i128(h->y - s.a.y) * ry;
            t = std::max<i128>(1, std::min(len - 1, t)); // the ends stay first and last
            stops.push(Stop{int64_t(t), *h});
        }
        if (!stops.ok)
            return false;
        std::sort(stops.begin(), stops.end(),
            [](const Stop& p, const Stop& q) { return p.t < q.t || (p.t == q.t && p.p < q.p); });
        IPt at = s.a;
        for (const Stop& st : stops) {
            out.push(Seg{at, st.p, s.w});
            at = st.p;
        }
        out.push(Seg{at, s.b, s.w});
    }
    if (!out.ok || out.size > 8 * kMostPieces)
        return false;
    segs.swap(out);
    return true;
}

// The winding number just beside the middle of piece e, on the side of (+x, then +y): the
// horizontal ray from there to the right, with every piece but e counted (none passes through
// the middle of e, as no two pieces cross).
int64_t windingBeside(Buf<Seg>& segs, uint32_t e)
{
    const IPt m{segs[e].a.x + segs[e].b.x, segs[e].a.y + segs[e].b.y}; // doubled
    int64_t w = 0;
    for (uint32_t i = 0; i < segs.size; ++i) {
        if (i == e)
            continue;
        const IPt p{2 * segs[i].a.x, 2 * segs[i].a.y}, q{2 * segs[i].b.x, 2 * segs[i].b.y};
        if (p.y <= m.y && q.y > m.y) {
            if (orient(p, q, m) > 0)
                w += segs[i].w;
        } else if (q.y <= m.y && p.y > m.y) {
            if (orient(p, q, m) < 0)
                w -= segs[i].w;
        }
    }
    return w;
}

struct Ray {
    IPt at; // the vertex
    IPt to; // the far end
    uint32_t edge;
    bool out; // the edge leaves the vertex
};

// Counter-clockwise order of directions from a vertex, starting at +x.
bool ccwBefore(const Ray& p, const Ray& q)
{
    if (!(p.at == q.at))
        return p.at < q.at;
    const int64_t px = p.to.x - p.at.x, py = p.to.y - p.at.y;
    const int64_t qx = q.to.x - q.at.x, qy = q.to.y - q.at.y;
    const int hp = (py < 0 || (py == 0 && px < 0)) ? 1 : 0;
    const int hq = (qy < 0 || (qy == 0 && qx < 0)) ? 1 : 0;
    if (hp != hq)
        return hp < hq;
    return cross(px, py, qx, qy) > 0;
}

bool filled(int64_t w, VZGLFillRule rule)
{
    return rule == kVZGLFillRuleEvenOdd ? (w & 1) : w != 0;
}

} // namespace

bool dt_tess_resolve_copies(DTTessData* tess, VZGLFillRule rule)
{
    if (tess->outOfMemory || tess->contours.count == 0)
        return false;
    YLMemoryManager* heap = tess->heap;
    // The contours' edges, each from the origin of its half that runs the contour's way.
    struct FSeg {
        DTPoint a, b;
    };
    Buf<FSeg> input(heap);
    float most = 0;
    for (uint32_t i = 0; i < tess->contours.count; ++i) {
        auto* start = static_cast<DTEdge*>(*DTPtrList_get(&tess->contours, i));
        DTEdge* e = start;
        uint32_t guard = 0;
        do {
            DTEdge* d = e->direction ? e : dt_sym(e);
            if (!d->direction)
                return false;
            const DTPoint& a = dt_org(d)->pos;
            const DTPoint& b = dt_dst(d)->pos;
            input.push(FSeg{a, b});
            most = std::fmax(most,
                std::fmax(std::fmax(std::fabs(a.x), std::fabs(a.y)),
                    std::fmax(std::fabs(b.x), std::fabs(b.y))));
            e = dt_onext(dt_sym(e));
        } while (e != start && ++guard < kMostPieces);
        if (e != start)
            return false;
    }
    if (!input.ok || input.size > kMostPieces || !(most > 0) || !std::isfinite(most))
        return false;
    // The grid: steps of the float spacing just below the largest coordinate, so every input
    // coordinate of that size lies on it and every grid point up to it is a float.
    int exp2 = 0;
    (void)std::frexp(most, &exp2);
    const int shift = 24 - exp2;
    if (shift < -100 || shift > 100)
        return false;
    // Scaling by a power of two is exact.
    const double scale = std::ldexp(1.0, shift);
    Buf<Seg> segs(heap);
    for (const FSeg& f : input)
        segs.push(Seg{IPt{std::llround(double(f.a.x) * scale), std::llround(double(f.a.y) * scale)},
            IPt{std::llround(double(f.b.x) * scale), std::llround(double(f.b.y) * scale)}, 1});
    if (!segs.ok)
        return false;

    if (!needsResolving(segs))
        return false;

    // The contours close: at every point the copies in and out balance.
    {
        struct End {
            IPt p;
            int32_t w;
        };
        Buf<End> ends(heap);
        for (const Seg& s : segs) {
            ends.push(End{s.a, 1});
            ends.push(End{s.b, -1});
        }
        if (!ends.ok)
            return false;
        std::sort(ends.begin(), ends.end(), [](const End& p, const End& q) { return p.p < q.p; });
        int64_t sum = 0;
        for (uint32_t i = 0; i < ends.size; ++i) {
            sum += ends[i].w;
            if ((i + 1 == ends.size || !(ends[i + 1].p == ends[i].p)) && sum != 0)
                return false;
        }
    }

    // Snap rounding until no two pieces cross or share a stretch.
    uint64_t work = 0;
    Buf<IPt> hot(heap);
    for (int round = 0;; ++round) {
        mergeCopies(segs);
        if (segs.size > kMostPieces)
            return false;
        const bool dirty = findCrossings(segs, hot, &work);
        if (!hot.ok || work > kMostWork || hot.size > kMostHot)
            return false;
        if (!dirty)
            break;
        if (round == kRounds || !routeThroughHotCells(segs, hot, &work))
            return false;
    }
    if (uint64_t(segs.size) * segs.size > kMostWork)
        return false;

    // The pieces between a filled region and an empty one, the filled side on their left.
    Buf<Seg> rim(heap);
    for (uint32_t i = 0; i < segs.size; ++i) {
        const Seg& s = segs[i];
        const int64_t beside = windingBeside(segs, i);
        const int64_t dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
        // The probe lies right of the piece when it climbs, left of it when it runs +x.
        const bool probeLeft = dy == 0 ? dx > 0 : dy < 0;
        const int64_t left = probeLeft ? beside : beside + s.w;
        const int64_t right = probeLeft ? beside - s.w : beside;
        const bool inLeft = filled(left, rule), inRight = filled(right, rule);
        if (inLeft == inRight)
            continue;
        rim.push(inLeft ? Seg{s.a, s.b, 1} : Seg{s.b, s.a, 1});
    }
    if (!rim.ok)
        return false;

    // Chained into contours: at each vertex an edge goes on along the next edge clockwise
    // from it, which leaves the vertex (in and out alternate round a vertex of the rim), so
    // each contour runs round the filled side of its corner and contours only touch.
    Buf<Ray> rays(heap);
    for (uint32_t i = 0; i < rim.size; ++i) {
        rays.push(Ray{rim[i].a, rim[i].b, i, true});
        rays.push(Ray{rim[i].b, rim[i].a, i, false});
    }
    if (!rays.ok)
        return false;
    std::sort(rays.begin(), rays.end(), ccwBefore);
    Buf<uint32_t> next(heap); // rim edge -> the rim edge after it
    for (uint32_t i = 0; i < rim.size; ++i)
        next.push(UINT32_MAX);
    if (!next.ok)
        return false;
    for (uint32_t i = 0; i < rays.size;) {
        uint32_t j = i;
        while (j < rays.size && rays[j].at == rays[i].at)
            ++j;
        // Where more than two edges meet, an edge that went straight on through the vertex
        // would lose it (the contour builder drops straight-through points) and leave the
        // others' corner on its side; the edges then go on counter-clockwise instead, each
        // contour touching the other there at a corner of both.
        for (int pass = 0; pass < 2; ++pass) {
            bool straight = false;
            for (uint32_t k = i; k < j; ++k) {
                if (rays[k].out)
                    continue;
                const Ray& on
                    = pass == 0 ? rays[k == i ? j - 1 : k - 1] : rays[k + 1 == j ? i : k + 1];
                if (!on.out)
                    return false;
                next[rays[k].edge] = on.edge;
                const IPt& v = rays[k].at;
                const int64_t ux = rays[k].to.x - v.x, uy = rays[k].to.y - v.y;
                const int64_t wx = on.to.x - v.x, wy = on.to.y - v.y;
                straight = straight
                    || (j - i > 2 && cross(ux, uy, wx, wy) == 0
                        && i128(ux) * wx + i128(uy) * wy < 0);
            }
            if (!straight)
                break;
        }
        i = j;
    }

    Buf<uint8_t> used(heap);
    for (uint32_t i = 0; i < rim.size; ++i)
        used.push(0);
    if (!used.ok)
        return false;
    // The sweep starts afresh from the new contours; the old ones stay in the mesh unswept.
    while (SkipListA_DeleteFront(&tess->queue) != nullptr) { }
    DTPtrList_clear(&tess->contours);
    for (uint32_t i = 0; i < rim.size; ++i) {
        if (used[i])
            continue;
        uint32_t e = i;
        while (e != UINT32_MAX && !used[e]) {
            used[e] = 1;
            dt_mesh_add_pt(tess, float(std::ldexp(double(rim[e].a.x), -shift)),
                float(std::ldexp(double(rim[e].a.y), -shift)));
            e = next[e];
        }
        dt_mesh_end_pt(tess);
    }
    dt_tess_seed_events(tess);
    return true;
}

// Expression model of the funny-face engine (effects 1-8): the face measures, the region of
// each feature group (first eye with its brow, second eye with its brow, mouth) and the control
// point and line pairs that say where each expression moves the face's content.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kmfb.h"
#include "kmfb_internal.h"
#include "mmem.h"

namespace {

using M = MLong;
using P = KMFB_POINT;

// A fixed fraction k / 32768 of v, rounded.
inline M R(M v, M k) { return M((int64_t(v) * k + 16384) >> 15); }

// The fraction k / 32768 of v scaled by the strength s, rounded (v k in 32 bits).
inline M S(M v, M k, M s)
{
    const auto vk = static_cast<M>(static_cast<uint32_t>(v) * static_cast<uint32_t>(k));
    return M((((int64_t(vk) * s) >> 15) + 16384) >> 15);
}

inline M Abs(M v) { return v < 0 ? -v : v; }

struct Builder {
    MHandle arena;
    ET_EXPRESSION* e;
    ET_REGION* region = nullptr;
    const P* m;
    M s;

    M Sd(M v, M k) const { return S(v, k, s); }
    void Point(M sx, M sy, M tx, M ty) const
    {
        (void)ET_AddPointPair(arena, &region->points, sx, sy, tx, ty); // a missing pair is dropped
    }
    void Point(const P& from, M tx, M ty) const { Point(from.x, from.y, tx, ty); }
    void Fixed(const P& p) const { Point(p.x, p.y, p.x, p.y); }
    void Line(P s1, P s2, P t1, P t2) const
    {
        (void)ET_AddLinePair(arena, &region->lines, s1.x, s1.y, s2.x, s2.y, t1.x, t1.y, t2.x,
            t2.y); // a missing pair is dropped
    }
    // A new region of `group` (or with the given rectangle), current until Append.
    bool Begin(M group, const KMFB_RECT* rect = nullptr)
    {
        region = ET_CreateRegion(arena);
        if (region == nullptr)
            return false;
        if (rect != nullptr)
            region->rect = *rect;
        else
            ET_GetRegionBound(&e->clip, m, group, region);
        return true;
    }
    void Append() { ET_AppendRegion(&e->regions, region); }
};

inline P Pt(M x, M y) { return P{x, y}; }
inline P Up(const P& p, M v) { return P{p.x, p.y - v}; }
inline P Down(const P& p, M v) { return P{p.x, p.y + v}; }

MRESULT Expression1(Builder& b, const M* flags)
{
    const P* m = b.m;
    const M d = b.e->d, d2 = b.e->d2, v = b.Sd(d, 3277);
    P k1, k2;
    ET_GetBrowPeak(&k1, m[4].x, m[4].y, m[5].x, m[5].y, d, 1);
    ET_GetBrowPeak(&k2, m[8].x, m[8].y, m[9].x, m[9].y, d, 0);
    if (flags[0]) {
        if (!b.Begin(1))
            return MERR_NO_MEMORY;
        b.Fixed(m[0]);
        b.Fixed(m[6]);
        b.Line(m[4], k1, Up(m[4], v), Up(k1, v));
        b.Line(k1, m[5], Up(k1, v), Up(m[5], v));
        b.Append();
    }
    if (flags[1]) {
        if (!b.Begin(2))
            return MERR_NO_MEMORY;
        b.Fixed(m[1]);
        b.Fixed(m[7]);
        b.Line(m[8], k2, Up(m[8], v), Up(k2, v));
        b.Line(k2, m[9], Up(k2, v), Up(m[9], v));
        b.Append();
    }
    if (flags[2]) {
        if (!b.Begin(3))
            return MERR_NO_MEMORY;
        const M g = b.Sd(d2, 10922) / 2;
        b.Point(m[2], m[2].x - g, m[2].y - g);
        b.Point(m[3], m[3].x + g, m[3].y - g);
        b.Fixed(m[10]);
        b.Fixed(m[11]);
        b.Append();
    }
    return MOK;
}

MRESULT Expression2(Builder& b, const M* flags)
{
    const P* m = b.m;
    const ET_EXPRESSION* e = b.e;
    const M d = e->d, d2 = e->d2, a = b.Sd(d, 3277);
    P k1, k2;
    ET_GetBrowPeak(&k1, m[4].x, m[4].y, m[5].x, m[5].y, d, 1);
    ET_GetBrowPeak(&k2, m[8].x, m[8].y, m[9].x, m[9].y, d, 0);
    if (flags[0]) {
        if (!b.Begin(1))
            return MERR_NO_MEMORY;
        b.Point(m[0], m[0].x, m[0].y + R(Abs(m[6].y - m[0].y), 6554));
        b.Fixed(m[6]);
        b.Line(m[4], k1, Down(m[4], a), Down(k1, a));
        b.Line(k1, m[5], Down(k1, a), Down(m[5], a));
        const M x1 = m[0].x + R(e->b1, 3277);
        M x2 = m[6].x - R(e->b1, 3277);
        if (x2 == x1)
            x2 = x1 - 1;
        const M y = m[0].y + R(d, 26214);
        b.Line(Pt(x1, y), Pt(x2, y), Pt(x1, y - a), Pt(x2, y - a));
        b.Append();
    }
    if (flags[1]) {
        if (!b.Begin(2))
            return MERR_NO_MEMORY;
        b.Point(m[1], m[1].x, m[1].y + R(Abs(m[7].y - m[1].y), 6554));
        b.Fixed(m[7]);
        b.Line(m[8], k2, Down(m[8], a), Down(k2, a));
        b.Line(k2, m[9], Down(k2, a), Down(m[9], a));
        const M x1 = m[1].x - R(e->b2, 3277);
        M x2 = m[7].x + R(e->b2, 3277);
        if (x2 == x1)
            x2 = x1 - 1;
        const M y = m[1].y + R(d, 26214);
        b.Line(Pt(x1, y), Pt(x2, y), Pt(x1, y - a), Pt(x2, y - a));
        b.Append();
    }
    if (flags[2]) {
        if (!b.Begin(3))
            return MERR_NO_MEMORY;
        const M h = R(Abs(m[3].x - m[2].x), 1640), w = b.Sd(d2, 1747);
        const M mm = (b.Sd((d2 + 1) >> 1, 24576) + 1) >> 1;
        b.Point(m[2].x - h, m[2].y, m[2].x - h - w, m[2].y + mm);
        b.Point(m[3].x + h, m[3].y, m[3].x + h + w, m[3].y + mm);
        b.Point(m[10], m[10].x, m[10].y - mm);
        b.Point(m[11], m[11].x, m[11].y - mm);
        b.Append();
    }
    return MOK;
}

MRESULT Expression3(Builder& b, const M* flags)
{
    const P* m = b.m;
    const ET_EXPRESSION* e = b.e;
    const M d = e->d, bb = b.Sd(d, 3277), J = (m[0].x + m[1].x + 1) >> 1;
    P k1, k2;
    ET_GetBrowPeak(&k1, m[4].x, m[4].y, m[5].x, m[5].y, d, 1);
    ET_GetBrowPeak(&k2, m[8].x, m[8].y, m[9].x, m[9].y, d, 0);
    if (flags[0]) {
        if (!b.Begin(1))
            return MERR_NO_MEMORY;
        b.Fixed(m[0]);
        b.Line(m[4], k1, Up(m[4], b.Sd(d, 6554)), Up(k1, b.Sd(d, 9830)));
        b.Line(k1, m[5], Up(k1, b.Sd(d, 9830)), Pt(m[5].x + b.Sd(J - m[5].x, 6554), m[5].y + bb));
        const M A = m[0].x + ((e->e1 + 2) >> 2), w = m[0].y - ((d + 2) >> 2);
        b.Line(m[0], Pt(A, w), m[0], Pt(A, w - bb));
        const M v = m[0].x + R(e->e1, 24576), B = w - b.Sd(d, 3768);
        b.Line(Pt(A, w), Pt(v, w), Pt(A, w - bb), Pt(v, B));
        const M C = m[6].x <= v ? v + 1 : m[6].x, D = m[6].y <= w ? w + 1 : m[6].y;
        b.Line(Pt(v, w), Pt(C, D), Pt(v, B), Pt(C, D));
        const M E = m[0].y + ((d + 1) >> 1);
        b.Line(Pt(m[0].x + bb, E), Pt(m[6].x - bb, E), Pt(m[0].x + bb, E + bb),
            Pt(m[6].x - bb, E + bb));
        b.Append();
    }
    if (flags[1]) {
        if (!b.Begin(2))
            return MERR_NO_MEMORY;
        b.Fixed(m[1]);
        b.Line(m[8], k2, Up(m[8], b.Sd(d, 6554)), Up(k2, b.Sd(d, 9830)));
        b.Line(k2, m[9], Up(k2, b.Sd(d, 9830)), Pt(m[9].x - b.Sd(m[9].x - J, 6554), m[9].y + bb));
        const M w = m[1].x - ((e->e2 + 2) >> 2), A = m[1].y - ((d + 2) >> 2);
        b.Line(m[1], Pt(w, A), m[1], Pt(w, A - bb));
        const M v = m[1].x - R(e->e2, 24576), B = A - b.Sd(d, 3768);
        b.Line(Pt(w, A), Pt(v, A), Pt(w, A - bb), Pt(v, B));
        const M C = m[7].x >= v ? v - 1 : m[7].x, D = m[7].y <= A ? A + 1 : m[7].y;
        b.Line(Pt(v, A), Pt(C, D), Pt(v, B), Pt(C, D));
        const M a = R(e->e2, 3277), F = m[1].y + ((d + 1) >> 1);
        b.Line(
            Pt(m[1].x - a, F), Pt(m[7].x + a, F), Pt(m[1].x - a, F + bb), Pt(m[7].x + a, F + bb));
        b.Append();
    }
    if (flags[2]) {
        if (!b.Begin(3))
            return MERR_NO_MEMORY;
        const M width = m[3].x - m[2].x, ee = b.Sd(width, 3277);
        b.Point(m[2], m[2].x + ee, m[2].y);
        b.Point(m[3], m[3].x - ee, m[3].y);
        const M l = m[2].x + b.Sd(width, 6554), r = m[3].x - b.Sd(width, 6554);
        const M o = m[10].y + R(m[3].y - m[10].y, 10922);
        b.Line(Pt(l, m[10].y), Pt(r, m[10].y), Pt(l, o), Pt(r, o));
        const M g = m[11].y + R(m[3].y - m[11].y, 10922);
        b.Line(Pt(l, m[11].y), Pt(r, m[11].y), Pt(l, g), Pt(r, g));
        b.Append();
    }
    return MOK;
}

// Cheeks beside the mouth corners (4 pulls them toward the eyes, 5 pushes them back).
MRESULT Expression45(Builder& b, M effect, M* flags)
{
    const P* m = b.m;
    const ET_EXPRESSION* e = b.e;
    const M a = effect == 4 ? b.s : M((int64_t(b.s) * 22938) >> 15);
    const auto Sp = [a](M v) { return S(v, 6554, a); };
    const M ex = (m[0].x + m[1].x + 1) >> 1, mx = (m[2].x + m[3].x + 1) >> 1;
    const M bx = ex + ((mx - ex + 2) >> 2);
    const M ey = (m[0].y + m[1].y + 1) >> 1, my = (m[2].y + m[3].y + 1) >> 1;
    const M cy = ey + ((Abs(my - ey) + 2) >> 2);
    flags[0] = 0;
    for (int side = 0; side < 2; ++side) {
        if (!flags[1 + side])
            continue;
        const P& corner = m[2 + side];
        const P& eye = m[side];
        const M g = corner.x + ((eye.x - corner.x + 2) >> 2);
        const M f = corner.y - ((corner.y - eye.y + 2) >> 2);
        const P p = Pt(g + ((bx - g + 2) >> 2), f + ((cy - f + 2) >> 2));
        const M o = f + Sp(f - cy), w = g + Sp(g - bx);
        const M t = std::max<M>(1, R(o - p.y, 6144));
        KMFB_RECT rect;
        if (side == 0) {
            rect.left = (std::max(m[0].x - ((m[1].x - m[0].x + 1) >> 1), e->clip.left) + 1) & ~1;
            rect.right = bx & ~1;
        } else {
            rect.left = (bx + 1) & ~1;
            rect.right = std::min(m[1].x + ((m[1].x - m[0].x + 1) >> 1), e->clip.right) & ~1;
        }
        rect.top = (cy + 1) & ~1;
        rect.bottom = std::min(my + e->H, e->clip.bottom) & ~1;
        if (!b.Begin(2 + side, &rect))
            return MERR_NO_MEMORY;
        if (effect == 4) {
            b.Line(Pt(g, f - t), Pt(g, f + t), Pt(w, o - t), Pt(w, o + t));
            b.Line(p, Pt(g, f), p, Pt(w, o));
        } else {
            b.Line(Pt(w, o - t), Pt(w, o + t), Pt(g, f - t), Pt(g, f + t));
            b.Line(p, Pt(w, o), p, Pt(g, f));
        }
        b.Fixed(corner);
        b.Append();
    }
    return MOK;
}

MRESULT Expression6(Builder& b, const M* flags)
{
    const P* m = b.m;
    const ET_EXPRESSION* e = b.e;
    const M d = e->d, bb = b.Sd(d, 3277), n = R(d, 19661);
    if (flags[0]) {
        if (!b.Begin(1))
            return MERR_NO_MEMORY;
        b.Fixed(m[0]);
        b.Fixed(m[6]);
        b.Line(m[4], m[5], Up(m[4], bb), Up(m[5], bb));
        b.Line(Pt(m[0].x, m[0].y + n), Pt(m[0].x + e->e1, m[0].y + n), Pt(m[0].x, m[0].y + n + bb),
            Pt(m[0].x + e->e1, m[0].y + n + bb));
        b.Append();
    }
    if (flags[1]) {
        if (!b.Begin(2))
            return MERR_NO_MEMORY;
        b.Fixed(m[1]);
        b.Fixed(m[7]);
        b.Line(m[8], m[9], Down(m[8], bb), Down(m[9], bb));
        b.Line(Pt(m[1].x, m[1].y + n), Pt(m[1].x - e->e2, m[1].y + n), Pt(m[1].x, m[1].y + n - bb),
            Pt(m[1].x - e->e2, m[1].y + n - bb));
        b.Append();
    }
    if (flags[2]) {
        if (!b.Begin(3))
            return MERR_NO_MEMORY;
        b.Point(m[2], m[2].x, m[2].y - b.Sd(e->d2, 4915));
        b.Point(m[3], m[3].x, m[3].y - b.Sd(e->d2, 13107));
        b.Fixed(m[10]);
        b.Fixed(m[11]);
        b.Append();
    }
    return MOK;
}

MRESULT Expression7(Builder& b, const M* flags)
{
    const P* m = b.m;
    const ET_EXPRESSION* e = b.e;
    const M d = e->d, dd = b.Sd(d, 9830), c = b.Sd(d, 3277);
    if (flags[0]) {
        if (!b.Begin(1))
            return MERR_NO_MEMORY;
        b.Point(m[0], m[0].x, m[0].y + b.Sd(d, 6554));
        b.Fixed(m[6]);
        b.Line(m[4], m[5], Down(m[4], dd), m[5]);
        const M y = m[0].y + R(d, 22938);
        b.Line(Pt(m[0].x, y), Pt(m[0].x + e->e1, y), Pt(m[0].x, y - c), Pt(m[0].x + e->e1, y - c));
        b.Append();
    }
    if (flags[1]) {
        if (!b.Begin(2))
            return MERR_NO_MEMORY;
        b.Fixed(m[1]);
        b.Fixed(m[7]);
        const M hx = m[9].x - ((Abs(m[9].x - m[8].x) + 2) >> 2);
        const M q = (Abs(m[9].y - m[8].y) + 2) >> 2;
        const M hy = m[8].y < m[9].y ? m[9].y + q : m[9].y - q;
        b.Line(m[8], Pt(hx, hy), Up(m[8], dd), Pt(hx, hy - dd));
        const M u = m[1].x - ((e->e2 + 2) >> 2), t = m[1].y - ((d + 2) >> 2);
        b.Line(m[1], Pt(u, t), m[1], Pt(u, t - c));
        const M v = m[1].x - R(e->e2, 24576);
        b.Line(Pt(u, t), Pt(v, t), Pt(u, t - c), Pt(v, t - c));
        b.Line(Pt(v, t), m[7], Pt(v, t - c), m[7]);
        const M A = m[7].x + ((e->e2 + 2) >> 2), w = m[7].y + ((d + 2) >> 2);
        b.Line(m[7], Pt(A, w), m[7], Pt(A, w - c));
        const M B = m[7].x + R(e->e2, 24576);
        b.Line(Pt(A, w), Pt(B, w), Pt(A, w - c), Pt(B, w - c));
        b.Line(Pt(B, w), m[1], Pt(B, w - c), m[1]);
        b.Append();
    }
    if (flags[2]) {
        if (!b.Begin(3))
            return MERR_NO_MEMORY;
        const M d2 = e->d2, h = R(Abs(m[3].x - m[2].x), 1640), v = b.Sd(d2, 1747);
        const auto half = static_cast<M>(static_cast<uint32_t>((d2 + 1) >> 1) * 24576u);
        const M k = M((((int64_t(half) * b.s) >> 15) + 16384) >> 16);
        b.Point(m[2].x - h, m[2].y, m[2].x - h - v, m[2].y + k);
        b.Point(m[3].x + h, m[3].y, m[3].x + h + v, m[3].y + k);
        b.Point(m[10], m[10].x, m[10].y - k);
        b.Point(m[11], m[11].x, m[11].y - k);
        b.Append();
    }
    return MOK;
}

MRESULT Expression8(Builder& b, const M* flags)
{
    const P* m = b.m;
    const ET_EXPRESSION* e = b.e;
    const M d = e->d, ee = b.Sd(d, 3277);
    for (int side = 0; side < 2; ++side) {
        if (!flags[side])
            continue;
        if (!b.Begin(1 + side))
            return MERR_NO_MEMORY;
        // The eye outline; the second eye mirrors the first.
        const P& eye = m[side];
        const P& inner = m[6 + side];
        const M dir = side == 0 ? 1 : -1, ext = side == 0 ? e->e1 : e->e2;
        const M h = eye.y - R(d, 9830), t = eye.y + R(d, 9830);
        const M mm = eye.x + dir * ((ext + 2) >> 2), l = eye.x + dir * R(ext, 24576);
        const M B = inner.x + dir * ee;
        const P outer = Pt(eye.x - dir * ee, eye.y);
        b.Line(eye, Pt(mm, h), outer, Pt(mm, h - ee));
        b.Line(Pt(mm, h), Pt(l, h), Pt(mm, h - ee), Pt(l, h - ee));
        b.Line(Pt(l, h), inner, Pt(l, h - ee), Pt(B, inner.y));
        b.Line(inner, Pt(l, t), Pt(B, inner.y), Pt(l, t + ee));
        b.Line(Pt(l, t), Pt(mm, t), Pt(l, t + ee), Pt(mm, t + ee));
        b.Line(Pt(mm, t), eye, Pt(mm, t + ee), outer);
        b.Append();
    }
    if (flags[2]) {
        if (!b.Begin(3))
            return MERR_NO_MEMORY;
        const M h = R(e->Wm, 3277);
        const M J = m[10].y - b.Sd(m[3].y - m[10].y, 10922);
        const M Q = m[11].y + b.Sd(m[11].y - m[3].y, 10922);
        b.Line(m[2], m[10], Pt(m[2].x + h, m[2].y), Pt(m[10].x, J));
        b.Line(m[10], m[3], Pt(m[10].x, J), Pt(m[3].x - h, m[3].y));
        b.Line(m[3], m[11], Pt(m[3].x - h, m[3].y), Pt(m[11].x, Q));
        b.Line(m[11], m[2], Pt(m[11].x, Q), Pt(m[2].x + h, m[2].y));
        b.Append();
    }
    return MOK;
}

} // namespace

ET_EXPRESSION* ET_CreateExpression(MHandle arena)
{
    auto* e = static_cast<ET_EXPRESSION*>(MMemAlloc(arena, sizeof(ET_EXPRESSION)));
    if (e != nullptr)
        std::memset(e, 0, sizeof *e);
    return e;
}

void ET_DestroyExpression(MHandle arena, ET_EXPRESSION** expression)
{
    if (expression == nullptr || *expression == nullptr)
        return;
    ET_DestroyRegion(arena, &(*expression)->regions);
    MMemFree(arena, *expression);
    *expression = nullptr;
}

void ET_InitFaceParams(
    ET_EXPRESSION* e, MLong count, KMFB_POINT* points, MLong level, const KMFB_RECT* clip)
{
    const P* m = points;
    e->points = points;
    e->count = count;
    e->clip = *clip;
    e->H = ((m[2].y + m[3].y + 1) >> 1) - ((m[0].y + m[1].y + 1) >> 1);
    e->d = e->d2 = M((int64_t(e->H) * 9830 + 16384) >> 15);
    e->Wm = m[3].x - m[2].x;
    e->e1 = m[6].x - m[0].x;
    e->e2 = m[1].x - m[7].x;
    e->b1 = m[5].x - m[4].x;
    e->b2 = m[8].x - m[9].x;
    e->s = KMFB_Divide(
        static_cast<M>(static_cast<uint32_t>(static_cast<int>(2.0 * level)) << 15), 3276800);
}

MRESULT ET_GetExpression(MHandle arena, ET_EXPRESSION* expression, MLong effect, MLong* flags)
{
    if (effect < 1 || effect > 8)
        return MERR_UNSUPPORTED;
    Builder b{arena, expression, nullptr, expression->points, expression->s};
    switch (effect) {
    case 1:
        return Expression1(b, flags);
    case 2:
        return Expression2(b, flags);
    case 3:
        return Expression3(b, flags);
    case 4:
    case 5:
        return Expression45(b, effect, flags);
    case 6:
        return Expression6(b, flags);
    case 7:
        return Expression7(b, flags);
    default:
        return Expression8(b, flags);
    }
}

ET_REGION* ET_CreateRegion(MHandle arena)
{
    auto* r = static_cast<ET_REGION*>(MMemAlloc(arena, sizeof(ET_REGION)));
    if (r != nullptr)
        std::memset(r, 0, sizeof *r);
    return r;
}

void ET_DestroyRegion(MHandle arena, ET_REGION** list)
{
    if (list == nullptr)
        return;
    for (ET_REGION* r = *list; r != nullptr;) {
        kmfbFreeList(arena, &r->points);
        kmfbFreeList(arena, &r->lines);
        ET_REGION* next = r->next;
        MMemFree(arena, r);
        r = next;
    }
    *list = nullptr;
}

MRESULT ET_AddPointPair(MHandle arena, ET_POINTPAIR** list, M sx, M sy, M tx, M ty)
{
    auto* p = static_cast<ET_POINTPAIR*>(MMemAlloc(arena, sizeof(ET_POINTPAIR)));
    if (p == nullptr)
        return MERR_NO_MEMORY;
    *p = {sx, sy, tx, ty, *list};
    *list = p;
    return MOK;
}

MRESULT ET_AddLinePair(
    MHandle arena, ET_LINEPAIR** list, M s1x, M s1y, M s2x, M s2y, M t1x, M t1y, M t2x, M t2y)
{
    auto* l = static_cast<ET_LINEPAIR*>(MMemAlloc(arena, sizeof(ET_LINEPAIR)));
    if (l == nullptr)
        return MERR_NO_MEMORY;
    *l = {s1x, s1y, s2x, s2y, t1x, t1y, t2x, t2y, *list};
    *list = l;
    return MOK;
}

void ET_AppendRegion(ET_REGION** list, ET_REGION* region)
{
    while (*list != nullptr)
        list = &(*list)->next;
    *list = region;
}

void ET_GetRegionBound(const KMFB_RECT* clip, const KMFB_POINT* m, MLong group, ET_REGION* region)
{
    static const int kGroups[3][4] = {{0, 4, 5, 6}, {1, 7, 8, 9}, {2, 3, 10, 11}};
    KMFB_RECT r = *clip;
    if (group >= 1 && group <= 3) {
        const M H = ((m[2].y + m[3].y + 1) >> 1) - ((m[0].y + m[1].y + 1) >> 1);
        const M margin = R(H, 9830);
        M minX = m[kGroups[group - 1][0]].x, maxX = minX;
        M minY = m[kGroups[group - 1][0]].y, maxY = minY;
        for (int i : kGroups[group - 1]) {
            minX = std::min(minX, m[i].x);
            maxX = std::max(maxX, m[i].x);
            minY = std::min(minY, m[i].y);
            maxY = std::max(maxY, m[i].y);
        }
        const M half = (maxX - minX + 1) >> 1, mid = (m[0].x + m[1].x + 1) >> 1;
        r.left = group == 2 ? mid : minX - half;
        r.right = group == 1 ? mid : maxX + half;
        r.top = minY - margin;
        r.bottom = maxY + margin;
    }
    if (r.left > r.right)
        r.right = r.left + 1;
    if (r.top > r.bottom)
        r.bottom = r.top + 1;
    region->rect.left = (std::max(r.left, clip->left) + 1) & ~1;
    region->rect.top = (std::max(r.top, clip->top) + 1) & ~1;
    region->rect.right = std::min(r.right, clip->right) & ~1;
    region->rect.bottom = std::min(r.bottom, clip->bottom) & ~1;
}

void ET_GetBrowPeak(KMFB_POINT* out, M x1, M y1, M x2, M y2, M d, M first)
{
    out->x = x1 + R(x2 - x1, 12517);
    out->y
        = (first ? y1 : y2) - M((int64_t(d) * 9830 + int64_t(Abs(y2 - y1)) * 12517 + 16384) >> 15);
}

// Head and body regions of the soft focus engine's face mode: from the 26 feature points of a
// face and its measures (width L, height H), four head polygons (the face outline, the head, two
// octagons around it) and four body polygons (upper halves of ellipses below the neck closed
// down to a row), and their fill into the mask with graded labels; the skin-run edge helper.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ksf_internal.h"
#include "mmem.h"

namespace {

// Indices into the face's feature points, in outline order: neighbours here become neighbouring
// vertices, so reordering them changes the polygon's shape.
constexpr int kHead0[6] = {0, 24, 7, 10, 11, 8};
constexpr int kHead1[12] = {23, 22, 20, 16, 13, 18, 14, 17, 12, 15, 19, 21};
constexpr MLong kRoom = 32; // vertices of each body polygon's part of the block

// Cuts a fifth of the box off each corner. The far cuts are measured from left and top too, so
// they take the rounding remainder: a box 103 wide has dx 20, a left cut of 20 and a right cut of
// 23. poly.pPoints must have room for eight points.
void Octagon(KSFPOLYGON& poly, const __tag_rect& b)
{
    const MLong dx = (b.right - b.left) / 5, dy = (b.bottom - b.top) / 5;
    const __tag_point v[8] = {{b.left, b.top + 4 * dy}, {b.left, b.top + dy}, {b.left + dx, b.top},
        {b.left + 4 * dx, b.top}, {b.right, b.top + dy}, {b.right, b.top + 4 * dy},
        {b.left + 4 * dx, b.bottom}, {b.left + dx, b.bottom}};
    std::memcpy(poly.pPoints, v, sizeof(v));
    poly.lPointNum = 8;
    poly.rcBound = b;
}

__tag_rect Clamp(__tag_rect r, MLong l, MLong t, MLong rr, MLong b)
{
    return {std::max(r.left, l), std::max(r.top, t), std::min(r.right, rr), std::min(r.bottom, b)};
}

} // namespace

// Samples the upper half of the ellipse inscribed in rc from left to right, then closes the shape
// along row yb. A width of 160 gives a = 80 and step 11, hence 14 arc points and 18 vertices in
// all.
void ksfBodyRegionPoly(const __tag_rect* rc, MLong yb, __tag_point* v, MLong* count)
{
    const MLong l = rc->left, t = rc->top, r = rc->right, b = rc->bottom;
    const MLong cy = t + (b + 1 - t) / 2, a = (r + 1 - l) / 2, e = (b + 1 - t) / 2;
    const MLong step = (r - l + 16) / 16;
    MLong n = 0;
    v[n++] = {l, cy};
    // Zero or negative widths end here as a triangle, which also keeps a * a below from being zero
    // as a divisor.
    if (2 * a < step || step <= 0) {
        v[n++] = {r, yb};
        v[n++] = {l, yb};
        *count = n;
        return;
    }
    MLong last = -a;
    // Stopping at kRoom - 3 leaves space for the three closing vertices, so the count cannot pass
    // 32.
    for (MLong u = step - a; u <= a && n < kRoom - 3; u += step) {
        const MLong prod = (a * a - u * u) * e * e;
        const float q = float(prod) / float(a * a);
        v[n++] = {l + a + u, cy - MLong(float(std::sqrt(double(q))) + 0.5f)};
        last = u;
    }
    // The right end is added only if the steps did not land on it exactly.
    if (last < a)
        v[n++] = {r, cy};
    v[n++] = {r, yb};
    v[n++] = {l, yb};
    *count = n;
}

MRESULT ksfHeadBodyDefine(MHandle arena, KSFPARAM* p, MLong L, MLong H, const __tag_point* P,
    KSFHEADREG* head, KSFBODYREG* body)
{
    // One block serves all eight polygons: 6 + 12 + 8 + 8 + 4 * 32 = 162 points of 8 bytes. It
    // starts at head poly[0].pPoints, the one pointer through which it can be released.
    auto* block = static_cast<__tag_point*>(MMemAlloc(arena, 1296));
    if (block == nullptr)
        return MERR_NO_MEMORY;
    const MLong W = p->lWorkWidth, Hw = p->lWorkHeight;
    head->poly[0].pPoints = block;
    head->poly[1].pPoints = block + 6;
    head->poly[2].pPoints = block + 18;
    head->poly[3].pPoints = block + 26;
    body->poly[1].pPoints = block + 34;
    body->poly[2].pPoints = block + 66;
    body->poly[3].pPoints = block + 98;
    body->poly[0].pPoints = block + 130;
    for (int k = 0; k < 6; ++k)
        head->poly[0].pPoints[k] = P[kHead0[k]];
    head->poly[0].lPointNum = 6;
    ksfPolyBBox(head->poly[0].pPoints, 6, &head->poly[0].rcBound);
    head->poly[0].rcBound = Clamp(head->poly[0].rcBound, 0, 0, W, Hw);
    for (int k = 0; k < 12; ++k)
        head->poly[1].pPoints[k] = P[kHead1[k]];
    head->poly[1].lPointNum = 12;
    ksfPolyBBox(head->poly[1].pPoints, 12, &head->poly[1].rcBound);
    head->poly[1].rcBound = Clamp(head->poly[1].rcBound, 1, 1, W - 1, Hw - 1);
    const __tag_rect& b1 = head->poly[1].rcBound;
    const __tag_rect b2
        = Clamp({b1.left - L / 3, b1.top - L / 3, b1.right + L / 3, b1.bottom + L / 3}, 3, 1, W - 3,
            Hw - 3);
    Octagon(head->poly[2], b2);
    __tag_rect b3 = Clamp({b2.left - L / 5, b2.top - L / 5, b2.right + L / 5, b2.bottom + L / 5}, 1,
        1, W - 1, Hw - 1);
    // Must precede Octagon(), which derives the vertices from this box. The outer octagon thus
    // ends no lower than yk, the row the body ellipses are placed from.
    b3.bottom = std::min(b3.bottom, P[14].y);
    Octagon(head->poly[3], b3);
    const MLong xn = P[25].x, yk = P[14].y;
    // The different margins keep the closing rows apart at the image bottom: with yk 200, H 100
    // and Hw 640 they become 635, 637 and 640.
    const MLong B = std::min(yk + (55 * H) / 10, Hw - 5);
    const MLong B2 = std::min(B + (2 * H) / 5, Hw - 3), B3 = std::min(B2 + (2 * H) / 5, Hw);
    const struct {
        __tag_rect e;
        MLong row, bottom;
    } parts[4] = {
        {{xn - (3 * L) / 10, yk, xn + (3 * L) / 10, yk + (40 * L) / 100}, B,
            std::min({yk + 3 * L, B - 2, Hw})},
        {{xn - (6 * L) / 5, yk, xn + (6 * L) / 5, yk + (77 * L) / 100}, B, std::min(B, Hw)},
        {{xn - (8 * L) / 5, yk - L / 16, xn + (8 * L) / 5, yk - L / 16 + (77 * L) / 100}, B2,
            std::min(B2, Hw)},
        {{xn - 2 * L, yk - L / 8, xn + 2 * L, yk - L / 8 + (77 * L) / 100}, B3, std::min(B3, Hw)},
    };
    for (int k = 0; k < 4; ++k) {
        KSFPOLYGON& poly = body->poly[k];
        ksfBodyRegionPoly(&parts[k].e, parts[k].row, poly.pPoints, &poly.lPointNum);
        // Only the box is limited to the image; the vertices keep their unclipped positions, so
        // the ellipse holds its shape at a border.
        poly.rcBound = {std::max<MLong>(parts[k].e.left, 0), std::max<MLong>(parts[k].e.top, 0),
            std::min(parts[k].e.right, W), parts[k].bottom};
    }
    return MOK;
}

MRESULT ksfHeadBodyFill(MHandle arena, KSFPARAM* p, const KSFHEADREG* head, const KSFBODYREG* body)
{
    auto* xs = static_cast<MLong*>(MMemAlloc(arena, (p->lWorkWidth + 1) * 4));
    if (xs == nullptr)
        return MERR_NO_MEMORY;
    // ksfInitGMM compares with these numbers: 210 and 140 train the strong models, 105 and 35 the
    // weak ones. 175 and 70 train none, but the cut still decides them, with the strong and weak
    // models respectively. Change both places together.
    const MByte headValues[4][2] = {{255, 255}, {210, 255}, {175, 210}, {140, 175}};
    const MByte bodyValues[4][2] = {{255, 255}, {105, 210}, {70, 105}, {35, 70}};
    // The crossings of one row never outnumber the polygon's vertices; the array holds the
    // working width + 1 of them, and the polygons hold at most 32 vertices.
    for (int k = 0; k < 4; ++k) {
        // A polygon with too many vertices for xs is skipped without an error.
        const KSFPOLYGON& poly = head->poly[k];
        if (poly.lPointNum <= p->lWorkWidth + 1)
            (void)ksfPolyFill(p->pMask, p->lMaskLineBytes, &poly.rcBound, poly.pPoints,
                poly.lPointNum, xs, headValues[k][0], headValues[k][1]);
    }
    for (int k = 0; k < 4; ++k) {
        const KSFPOLYGON& poly = body->poly[k];
        if (poly.lPointNum <= p->lWorkWidth + 1)
            (void)ksfPolyFill(p->pMask, p->lMaskLineBytes, &poly.rcBound, poly.pPoints,
                poly.lPointNum, xs, bodyValues[k][0], bodyValues[k][1]);
    }
    MMemFree(arena, xs);
    return MOK;
}

// Finds the right (toRight) or left end of a run of nonzero pixels. From inside a run it walks to
// that end; from a zero pixel it walks the opposite way to the nearest run. In 0 0 5 5 5 0 0,
// toRight gives 4 from x = 3 and from x = 6. x must lie within the row.
MLong ksfFineSkinEdge(const MByte* mask, MLong width, MLong lb, MLong x, MLong y, MLong toRight)
{
    const MByte* row = mask + size_t(y) * lb;
    if (toRight != 0) {
        if (row[x] != 0) {
            while (x + 1 < width && row[x + 1] != 0)
                ++x;
            return x;
        }
        // With no run on this side the result is -1, and width in the mirrored case below, so
        // callers must check before indexing.
        while (x >= 0 && row[x] == 0)
            --x;
        return x;
    }
    if (row[x] != 0) {
        while (x > 0 && row[x - 1] != 0)
            --x;
        return x;
    }
    while (x < width && row[x] == 0)
        ++x;
    return x;
}

// Object region of the soft focus engine: the caller's polygon drawn on a half-size grid, its
// inside found by flooding the outside from the grid's corner (an explicit stack, never
// recursion), and labelled rings around it (subject deep inside, probable subject inside,
// undecided and probable background outside) written into the mask in 2 x 2 blocks.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ksf_internal.h"
#include "mmem.h"

namespace {

void Put(MByte* grid, MLong w, MLong h, MLong lb, MLong x, MLong y)
{
    if (x >= 0 && y >= 0 && x < w && y < h)
        grid[size_t(y) * lb + x] = 255;
}

// Box of the non-zero mask pixels (all edges inclusive; -1 where none is found). Columns are
// searched over the rows from the top one up to, not including, the bottom one.
__tag_rect NonZeroBox(const KSFPARAM* p)
{
    __tag_rect b{-1, -1, -1, -1};
    for (MLong y = 0; y < p->lWorkHeight; ++y)
        for (MLong x = 0; x < p->lWorkWidth; ++x)
            if (p->pMask[size_t(y) * p->lMaskLineBytes + x] != 0) {
                if (b.top < 0)
                    b.top = y;
                b.bottom = y;
                break;
            }
    for (MLong y = std::max<MLong>(0, b.top); y < b.bottom; ++y)
        for (MLong x = 0; x < p->lWorkWidth; ++x)
            if (p->pMask[size_t(y) * p->lMaskLineBytes + x] != 0) {
                b.left = b.left < 0 ? x : std::min(b.left, x);
                b.right = std::max(b.right, x);
            }
    return b;
}

} // namespace

void ksfMLine(MByte* grid, MLong w, MLong h, MLong lb, __tag_point a, __tag_point b, MLong o)
{
    if (a.x == b.x && a.y == b.y)
        return;
    if (a.x == b.x) {
        for (MLong y = std::min(a.y, b.y); y <= std::max(a.y, b.y); ++y)
            Put(grid, w, h, lb, a.x + o, y + o);
        return;
    }
    if (a.y == b.y) {
        for (MLong x = std::min(a.x, b.x); x <= std::max(a.x, b.x); ++x)
            Put(grid, w, h, lb, x + o, a.y + o);
        return;
    }
    const MLong dx = b.x - a.x, dy = b.y - a.y;
    if (std::abs(dx) >= std::abs(dy)) {
        const MLong slope = dy * 1024 / std::abs(dx), step = dx > 0 ? 1 : -1;
        for (MLong k = 0; k <= std::abs(dx); ++k)
            Put(grid, w, h, lb, a.x + k * step + o, a.y + ((512 + k * slope) >> 10) + o);
    } else {
        const MLong slope = dx * 1024 / std::abs(dy), step = dy > 0 ? 1 : -1;
        for (MLong k = 0; k <= std::abs(dy); ++k)
            Put(grid, w, h, lb, a.x + ((512 + k * slope) >> 10) + o, a.y + k * step + o);
    }
}

// Floods the 0 pixels 4-connected to the seed; afterwards what the flood reached is 0 and the
// rest 255. The stack (one word a pixel, each pixel pushed once) lies in the scratch block after
// the image when it fits there, else in a block of the arena.
MRESULT ksfGrowMask(
    MHandle arena, MByte* mask, MLong w, MLong h, MLong lb, MLong sx, MLong sy, KSFPARAM* p)
{
    if (sx < 0 || sy < 0 || sx >= w || sy >= h)
        return MERR_INVALID_PARAM;
    const size_t need = size_t(w) * size_t(h) * 4;
    MByte* room = mask + size_t(h) * lb;
    const MByte* end = p != nullptr && p->pWork != nullptr
        ? p->pWork + 2 * size_t(p->lMaskLineBytes) * size_t(p->lWorkHeight)
        : nullptr;
    MLong* stack = nullptr;
    void* owned = nullptr;
    const bool inWork
        = end != nullptr && mask >= p->pWork && room < end && size_t(end - room) >= need + 4;
    if (inWork) {
        stack = reinterpret_cast<MLong*>(
            room + ((4 - reinterpret_cast<uintptr_t>(room) % 4) % 4)); // word aligned
    } else {
        owned = MMemAlloc(arena, MLong(need));
        if (owned == nullptr)
            return MERR_NO_MEMORY;
        stack = static_cast<MLong*>(owned);
    }
    MLong top = 0;
    mask[size_t(sy) * lb + sx] = 200;
    stack[top++] = sy * w + sx;
    while (top > 0) {
        const MLong i = stack[--top];
        const MLong x = i % w, y = i / w;
        const MLong nx[4] = {x - 1, x, x + 1, x}, ny[4] = {y, y - 1, y, y + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h)
                continue;
            MByte& v = mask[size_t(ny[k]) * lb + nx[k]];
            if (v != 0)
                continue;
            v = 200;
            stack[top++] = ny[k] * w + nx[k];
        }
    }
    MMemFree(arena, owned);
    for (size_t i = 0; i < size_t(h) * size_t(lb); ++i)
        mask[i] = mask[i] == 200 ? 0 : 255;
    return MOK;
}

MRESULT ksfObjectRegion(MHandle arena, const MPOINTARRAY* points, KSFPARAM* p, KSFPOLYGON* out)
{
    if (points == nullptr)
        return KSF_ERR_POINTS;
    const MLong W = p->lWorkWidth, H = p->lWorkHeight;
    const MLong hw = W >> 1, hh = H >> 1, gw = hw + 4, gh = hh + 4;
    const MLong glb = (hw + 7) & ~3;
    if (p->pWork == nullptr
        || 2 * size_t(glb) * size_t(gh) > 2 * size_t(p->lMaskLineBytes) * size_t(H))
        return MERR_NO_MEMORY;
    MByte* g1 = p->pWork;
    MByte* g2 = p->pWork + size_t(glb) * size_t(gh);
    std::memset(g1, 0, size_t(glb) * size_t(gh));
    const MLong sc = MLong(32768.0f * p->fScale);
    auto scaled = [&](const MPOINTARRAY* n) {
        return __tag_point{MLong((int64_t(n->x) * sc) >> 16), MLong((int64_t(n->y) * sc) >> 16)};
    };
    const __tag_point first = scaled(points);
    __tag_point prev = first;
    for (const MPOINTARRAY* n = points->next; n != nullptr; n = n->next) {
        const __tag_point q = scaled(n);
        ksfMLine(g1, gw, gh, glb, prev, q, 2);
        prev = q;
    }
    ksfMLine(g1, gw, gh, glb, prev, first, 2);
    MRESULT r = ksfGrowMask(arena, g1, gw, gh, glb, 0, 0, p);
    if (r != MOK)
        return r;
    auto block = [&](MLong c, MLong rr, MByte v, bool onlyZero) {
        for (MLong dy = 0; dy < 2; ++dy)
            for (MLong dx = 0; dx < 2; ++dx) {
                MByte& m
                    = p->pMask[size_t(2 * (rr - 2) + dy) * p->lMaskLineBytes + 2 * (c - 2) + dx];
                if (!onlyZero || m == 0)
                    m = v;
            }
    };
    MLong minC = gw, maxC = -1, minR = gh, maxR = -1;
    for (MLong rr = 2; rr < hh + 2; ++rr)
        for (MLong c = 2; c < hw + 2; ++c)
            if (g1[size_t(rr) * glb + c] != 0) {
                block(c, rr, 210, false);
                minC = std::min(minC, c);
                maxC = std::max(maxC, c);
                minR = std::min(minR, rr);
                maxR = std::max(maxR, rr);
            }
    if (maxC <= minC || maxR <= minR) {
        // A polygon that collapses at half scale: its box is the whole working image.
        out->rcBound = {0, 0, W - 1, H - 1};
        return MOK;
    }
    const MLong span = std::max(maxC - minC, maxR - minR);
    const struct {
        bool erode;
        MByte* from;
        MLong size;
        MByte value;
        bool onlyZero;
    } steps[3] = {{true, g1, (span + 2) / 9, 255, false}, {false, g1, (span + 2) / 17, 175, true},
        {false, g2, (span + 2) / 17, 140, true}};
    for (const auto& s : steps) {
        r = s.erode ? sbrErode(arena, s.from, gw, gh, glb, 1, g2, s.size)
                    : sbrDilate(arena, s.from, gw, gh, glb, 1, g2, s.size);
        if (r != MOK)
            return r;
        for (MLong rr = 2; rr < hh + 2; ++rr)
            for (MLong c = 2; c < hw + 2; ++c)
                if (g2[size_t(rr) * glb + c] != 0)
                    block(c, rr, s.value, s.onlyZero);
    }
    out->rcBound = NonZeroBox(p);
    return MOK;
}

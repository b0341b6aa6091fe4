// Funny-face API: the face box and the twelve-point face model from four feature points, the
// rectangles each effect redraws, the redraw of one rectangle from its untouched copy, and the
// release of everything the initialisation took from the arena.
#include <algorithm>
#include <cstring>

#include "kmfb.h"
#include "mmem.h"

extern "C" const MByte nPtMap[12] = {0, 7, 8, 10, 1, 2, 3, 4, 6, 5, 9, 11};

namespace {

const KMFB_VERSION kVersion
    = {2, 5, 0, 3, "2.5.0.3", "08/23/2010", "Funny-face engine of the camera-algorithm library"};

struct Handle : KMFB_EXPHANDLE {
    KMFB_POINT points[12]; // the face model in model order
};

MLong BytesPerPixel(MLong format)
{
    switch (format) {
    case 1:
    case 5:
        return 3;
    case 11:
        return 1;
    default:
        return 2;
    }
}

bool Near(const KMFB_POINT& a, const KMFB_POINT& b)
{
    return std::abs(a.x - b.x) <= 2 && std::abs(a.y - b.y) <= 2;
}

// Cleared when two points of the group lie within 2 pixels of each other in both axes.
MLong GroupFlag(const KMFB_POINT* p)
{
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (Near(p[i], p[j]))
                return 0;
    return 1;
}

void Release(Handle* h, KMFB_REGIONS* regions)
{
    if (regions != nullptr && regions->pRects != nullptr) {
        MMemFree(h->arena, regions->pRects);
        regions->pRects = nullptr;
        regions->lCount = 0;
    }
    ET_DestroyTransform(h->arena, &h->transform);
    ET_DestroyExpression(h->arena, &h->expression);
    if (h->model != nullptr)
        MMemFree(h->arena, h->model);
    MMemFree(h->arena, h);
}

} // namespace

void KMFB_GetVersion(KMFB_VERSION* version)
{
    if (version != nullptr)
        *version = kVersion;
}

void ET_Add8Point(KMFB_POINT* p, MLong width, MLong height, MLong ox, MLong oy)
{
    for (int i = 0; i < 12; ++i) {
        p[i].x -= ox;
        p[i].y -= oy;
    }
    const MLong x0 = p[0].x, y0 = p[0].y, x7 = p[7].x, y7 = p[7].y;
    const MLong x8 = p[8].x, y8 = p[8].y, x10 = p[10].x, y10 = p[10].y;
    const MLong D = ((y8 + y10) - y7) - y0, q = (3 * D) / 20;
    const MLong Yc = (y0 + y7) / 2, Xm = (x8 + x10) / 2, Ym = (y8 + y10) / 2, Ex = x7 - x0;
    p[1] = {x0 - y0 / 10, Yc - (10 * q) / 9};
    p[2] = {x0 + (3 * Ex) / 10 + y0 / 10, Yc - (9 * q) / 10};
    p[3] = {x0 + (3 * Ex) / 10, Yc};
    p[4] = {x0 + (7 * Ex) / 10, Yc};
    p[5] = {x0 + (7 * Ex) / 10 - Yc / 10, Yc - (9 * q) / 10};
    p[6] = {x7 + y7 / 10, Yc - (10 * q) / 9};
    p[9] = {Xm, Ym - q / 3};
    p[11] = {Xm, Ym + 2 * (q / 3)};
    for (int i = 0; i < 12; ++i) {
        p[i].x += ox;
        p[i].y += oy;
        p[i].x = std::clamp<MLong>(p[i].x, 0, width - 1);
        p[i].y = std::clamp<MLong>(p[i].y, 0, height - 1);
    }
}

MRESULT KMFB_InitExpTransform(MHandle arena, MHandle* handle, MLong width, MLong height,
    MLong format, KMFB_FACEINPUT* face, MLong effect, MLong level, KMFB_REGIONS* regions)
{
    if (face == nullptr || handle == nullptr || regions == nullptr || width < 1 || height < 1
        || effect < 1 || effect > 23 || !((format >= 1 && format <= 7) || format == 11)
        || ((width & 1) && format != 7) || face->pPoints == nullptr)
        return MERR_INVALID_PARAM;
    if (face->lPointSet != 1)
        return MERR_INVALID_PARAM;
    auto* h = static_cast<Handle*>(MMemAlloc(arena, sizeof(Handle)));
    if (h == nullptr)
        return MERR_NO_MEMORY;
    std::memset(h, 0, sizeof *h);
    h->arena = arena;
    h->width = width;
    h->height = height;
    h->format = format;
    h->effect = effect;
    h->level = level;
    const auto fail = [&](MRESULT result) {
        Release(h, regions);
        return result;
    };

    // Face box around the feature points, even, within the image.
    const KMFB_POINT* f = face->pPoints;
    MLong minX = width, maxX = 0, minY = height, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        minX = std::min(minX, f[i].x);
        maxX = std::max(maxX, f[i].x);
        minY = std::min(minY, f[i].y);
        maxY = std::max(maxY, f[i].y);
    }
    const MLong dx = maxX - minX, dy = maxY - minY;
    KMFB_RECT box = {(minX - (2 * dx) / 5 + 1) & ~1, (minY - (3 * dy) / 5 + 1) & ~1,
        (maxX + (2 * dx) / 5) & ~1, (maxY + (2 * dy) / 5) & ~1};
    if (box.bottom <= box.top)
        box.bottom = box.top + 2;
    if (box.right <= box.left)
        box.right = box.left + 2;
    box.top = std::max<MLong>(box.top, 0);
    box.left = std::max<MLong>(box.left, 0);
    box.right = std::min(box.right, width & ~1);
    box.bottom = std::min(box.bottom, height & ~1);
    face->left = box.left;
    face->top = box.top;
    face->right = box.right;
    face->bottom = box.bottom;
    // Feature points wholly outside the picture leave no box inside it.
    if (box.right - box.left < 2 || box.bottom - box.top < 2)
        return fail(MERR_INVALID_PARAM);

    KMFB_POINT p[12] = {};
    p[0] = f[0];
    p[7] = f[1];
    p[8] = f[2];
    p[10] = f[3];
    if (std::abs(p[0].x - p[7].x) <= 5)
        p[7].x = p[0].x + 6;
    ET_Add8Point(p, width, height, 0, 0);
    MLong flags[3] = {GroupFlag(p), GroupFlag(p + 4), GroupFlag(p + 8)};
    if (flags[0] == 0 && flags[1] == 0 && flags[2] == 0)
        return fail(MERR_INVALID_PARAM);
    for (int i = 0; i < 12; ++i)
        h->points[i] = p[nPtMap[i]];

    if (effect >= 9) {
        h->model = static_cast<FD_MODEL*>(MMemAlloc(arena, sizeof(FD_MODEL)));
        if (h->model == nullptr)
            return fail(MERR_NO_MEMORY);
        std::memset(h->model, 0, sizeof *h->model);
        h->model->left = box.left;
        h->model->top = box.top;
        h->model->right = box.right;
        h->model->bottom = box.bottom;
        std::copy(h->points, h->points + 12, h->model->points);
        FD_GetDistortRegion(width, height, effect, level, h->model);
        regions->pRects = static_cast<KMFB_RECT*>(MMemAlloc(arena, sizeof(KMFB_RECT)));
        if (regions->pRects == nullptr)
            return fail(MERR_NO_MEMORY);
        *regions->pRects = {h->model->left, h->model->top, h->model->right, h->model->bottom};
        regions->lCount = 1;
    } else {
        h->transform = ET_CreateTransform(arena);
        h->expression = h->transform != nullptr ? ET_CreateExpression(arena) : nullptr;
        if (h->expression == nullptr)
            return fail(MERR_NO_MEMORY);
        const KMFB_RECT clip = {std::max<MLong>(box.left, 0), std::max<MLong>(box.top, 0),
            std::min(box.right, width), std::min(box.bottom, height)};
        ET_InitFaceParams(h->expression, 12, h->points, level, &clip);
        const MRESULT r = ET_GetExpression(arena, h->expression, effect, flags);
        if (r != MOK)
            return fail(r);
        MLong count = 0;
        for (const ET_REGION* g = h->expression->regions; g != nullptr; g = g->next)
            ++count;
        count = std::min<MLong>(count, effect == 4 || effect == 5 ? 2 : 3);
        if (count > 0) {
            regions->pRects
                = static_cast<KMFB_RECT*>(MMemAlloc(arena, MLong(sizeof(KMFB_RECT)) * count));
            if (regions->pRects == nullptr)
                return fail(MERR_NO_MEMORY);
            const ET_REGION* g = h->expression->regions;
            for (MLong i = 0; i < count; ++i, g = g->next)
                regions->pRects[i] = g->rect;
        }
        regions->lCount = count;
    }
    *handle = h;
    return MOK;
}

MRESULT KMFB_DoExpTransform(MHandle handle, const OFFSCREEN* src, const OFFSCREEN* dst,
    const KMFB_RECT* rect, KMFB_FNPROGRESS_EXP callback, MDWord userData)
{
    auto* h = static_cast<Handle*>(handle);
    if (h == nullptr || src == nullptr || dst == nullptr || rect == nullptr
        || src->i32Width != dst->i32Width || src->i32Height != dst->i32Height
        || src->i32Width != rect->right - rect->left || src->i32Height != rect->bottom - rect->top
        || src->i32Width < 0 || src->i32Height < 0)
        return MERR_INVALID_PARAM;
    const MLong w = src->i32Width, hgt = src->i32Height, bpp = BytesPerPixel(h->format);
    if (h->format == 11) {
        const auto& s = src->pixelArray.planar;
        const auto& d = dst->pixelArray.planar;
        for (int plane = 0; plane < 3; ++plane)
            ET_MemCopy2D(static_cast<MByte*>(d.pPixelArray[plane]), d.lLinebytesArray[plane],
                static_cast<const MByte*>(s.pPixelArray[plane]), s.lLinebytesArray[plane],
                plane == 0 ? w : w / 2, hgt);
    } else {
        ET_MemCopy2D(static_cast<MByte*>(dst->pixelArray.chunky.pPixel),
            dst->pixelArray.chunky.lLineBytes,
            static_cast<const MByte*>(src->pixelArray.chunky.pPixel),
            src->pixelArray.chunky.lLineBytes, w * bpp, hgt);
    }

    if (h->effect <= 8) {
        ET_REGION* region = h->expression != nullptr ? h->expression->regions : nullptr;
        while (region != nullptr && std::memcmp(&region->rect, rect, sizeof(KMFB_RECT)) != 0)
            region = region->next;
        if (region == nullptr)
            return MERR_INVALID_PARAM;
        ET_InitTransform(h->transform, src, dst, 0, 0);
        const MLong l = region->rect.left, t = region->rect.top;
        for (ET_POINTPAIR* p = region->points; p != nullptr; p = p->next) {
            p->sx -= l;
            p->tx -= l;
            p->sy -= t;
            p->ty -= t;
        }
        for (ET_LINEPAIR* p = region->lines; p != nullptr; p = p->next) {
            p->s1x -= l;
            p->s2x -= l;
            p->t1x -= l;
            p->t2x -= l;
            p->s1y -= t;
            p->s2y -= t;
            p->t1y -= t;
            p->t2y -= t;
        }
        (void)ET_DoTransform(h->arena, h->transform, region, callback, userData); // 0 or 1, unused
        return MOK;
    }
    FD_MODEL* m = h->model;
    if (h->effect != 23)
        return FD_CallForModel(h->arena, m, src, dst, bpp, 0, 0, rect->right - rect->left,
            rect->bottom - rect->top, h->effect, h->level, h->format, callback, userData);

    // Bubble eyes: the two eye rectangles inside the box, the second eye first.
    KMFB_POINT q[12];
    for (int i = 0; i < 12; ++i)
        q[i] = {m->points[i].x - m->left, m->points[i].y - m->top};
    FD_RECTF r[3];
    FD_CalcBubbleRect(&q[0], &q[6], &q[7], &q[1], &q[2], &q[3], r);
    for (const FD_RECTF& e : {r[1], r[0]}) {
        const MLong x = std::max(0, int(e.left + 0.5f)), y = std::max(0, int(e.top + 0.5f));
        MLong ew = int(e.right - e.left + 0.5f), eh = int(e.bottom - e.top + 0.5f);
        if (x + ew > w)
            ew = w - x - 1;
        if (y + eh > hgt)
            eh = hgt - y - 1;
        if ((ew & ~1) <= 0 || (eh & ~1) <= 0)
            continue; // rounded to nothing
        const MRESULT result = FD_CallForModel(h->arena, m, src, dst, bpp, x & ~1, y & ~1, ew & ~1,
            eh & ~1, h->effect, h->level, h->format, callback, userData);
        if (result != MOK)
            return result;
    }
    return MOK;
}

MRESULT KMFB_UninitExpTransform(MHandle* handle, KMFB_REGIONS* regions)
{
    if (handle == nullptr || *handle == nullptr)
        return MOK;
    Release(static_cast<Handle*>(*handle), regions);
    *handle = nullptr;
    return MOK;
}

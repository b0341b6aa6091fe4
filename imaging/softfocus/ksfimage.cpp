// Image and mask primitives of the soft focus toolkit: records in the bit-field format codes
// created in the caller's arena (16-byte aligned blocks), their planar view derived from the
// chunky one, pixel access, copies and fills, mask records, and the selection helpers (median
// by partition, histogram median).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ksf_internal.h"
#include "mmem.h"

namespace {

MDWord Components(MDWord f) { return f & 0xF; }
MDWord SampleBytes(MDWord f) { return (f >> 4) & 0xF; }
bool Planar(MDWord f) { return (f & 0x10000000u) != 0; }
MDWord Family(MDWord f) { return (f & 0xEF000000u) >> 24; }
MLong Align16(MLong x) { return (x + 15) & ~15; }

// Chroma plane size of a planar code: width, height and plane count.
void ChromaGeometry(MDWord f, MLong w, MLong h, MLong* cw, MLong* ch, int* planes)
{
    const MDWord fam = Family(f);
    *planes = Components(f) > 1 ? 3 : 1;
    if ((fam >> 5) == 1) { // the 4:2:2 family
        *cw = w / 2;
        *ch = h;
    } else if (fam == 0x40) {
        *cw = w / 2;
        *ch = h / 2;
    } else if (fam == 0x41) {
        *cw = w;
        *ch = h / 2;
        *planes = 2;
    } else {
        *cw = w;
        *ch = h;
    }
}

} // namespace

void* ksfJMemAlloc_Aligned(MHandle arena, MLong size, MLong align)
{
    if (align < 4)
        align = 4;
    if ((align & (align - 1)) != 0 || size < 0)
        return nullptr;
    const MLong slot = MLong(sizeof(void*));
    auto* raw = static_cast<MByte*>(MMemAlloc(arena, size + align + slot));
    if (raw == nullptr)
        return nullptr;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + uintptr_t(slot) + uintptr_t(align) - 1)
        & ~uintptr_t(align - 1);
    auto* block = reinterpret_cast<MByte*>(at);
    std::memcpy(block - slot, &raw, sizeof(raw)); // the raw block, just below the one handed out
    return block;
}

void ksfJMemFree_Aligned(MHandle arena, void* block)
{
    if (block == nullptr)
        return;
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<MByte*>(block) - sizeof(void*), sizeof(raw));
    MMemFree(arena, raw);
}

MLong ksfImgChunky2Plannar(KSF_OFFSCREEN* img)
{
    const MDWord f = img->u32PixelArrayFormat;
    if (!Planar(f) || img->pixelArray.planar.pPlane[0] != nullptr)
        return 0;
    MByte* base = img->pixelArray.chunky.pPixel;
    const MLong lb = img->pixelArray.chunky.lLineBytes;
    auto& pl = img->pixelArray.planar;
    if (Components(f) == 1) {
        pl.pPlane[0] = base;
        pl.lLineBytes[0] = lb;
        return 0;
    }
    const MLong w = img->lWidth, h = img->lHeight, b = MLong(SampleBytes(f));
    const MDWord fam = Family(f);
    if (fam == 0x00 || fam == 0x10) {
        pl.lLineBytes[0] = pl.lLineBytes[1] = pl.lLineBytes[2] = w;
        pl.pPlane[0] = base;
        pl.pPlane[1] = base + size_t(w) * h * b;
        pl.pPlane[2] = base + 2 * size_t(w) * h * b;
    } else if ((fam >> 5) == 1) {
        pl.lLineBytes[0] = w;
        pl.lLineBytes[1] = pl.lLineBytes[2] = w / 2;
        pl.pPlane[0] = base;
        pl.pPlane[1] = base + size_t(w) * h * b;
        pl.pPlane[2] = base + size_t(h) * b * size_t(w + w / 2);
    } else if (fam == 0x40) {
        pl.lLineBytes[0] = w;
        pl.lLineBytes[1] = pl.lLineBytes[2] = w / 2;
        pl.pPlane[0] = base;
        pl.pPlane[1] = base + size_t(w) * h * b;
        pl.pPlane[2] = base + size_t(w) * h * b + size_t(w / 2) * b * size_t(h / 2);
    } else if (fam == 0x41) {
        pl.lLineBytes[0] = pl.lLineBytes[1] = lb;
        pl.pPlane[0] = base;
        pl.pPlane[1] = base + size_t(h) * b * lb;
    } else {
        return -101;
    }
    return 0;
}

MLong ksfImgCreate(MHandle arena, KSF_OFFSCREEN* img, MDWord f, MLong w, MLong h)
{
    std::memset(img, 0, sizeof(*img));
    img->lWidth = w;
    img->lHeight = h;
    img->u32PixelArrayFormat = f;
    int64_t bytes = 0;
    if (Planar(f)) {
        MLong cw, ch;
        int planes;
        ChromaGeometry(f, w, h, &cw, &ch, &planes);
        if (Components(f) > 1 && cw % 4 != 0)
            return -103;
        bytes = int64_t(h) * Align16(w);
        for (int k = 1; k < planes; ++k)
            bytes += int64_t(ch) * Align16(cw);
        img->pixelArray.chunky.lLineBytes = w;
    } else {
        const MDWord fam = Family(f);
        MLong lb;
        if (fam == 0x00)
            lb = Align16(MLong(Components(f)) * w);
        else if (fam == 0x01 || fam == 0x20 || fam == 0x21 || fam == 0x22)
            lb = Align16(2 * w);
        else
            return -101;
        img->pixelArray.chunky.lLineBytes = lb;
        bytes = (fam == 0x01 ? 1 : int64_t(SampleBytes(f))) * h * lb;
    }
    if (bytes <= 0)
        return 0;
    if (bytes > INT32_MAX)
        return -201;
    img->pixelArray.chunky.pPixel
        = static_cast<MByte*>(ksfJMemAlloc_Aligned(arena, MLong(bytes), 16));
    return img->pixelArray.chunky.pPixel != nullptr ? 0 : -201;
}

void ksfImgRelease(MHandle arena, KSF_OFFSCREEN* img)
{
    if (img == nullptr || img->pixelArray.chunky.pPixel == nullptr)
        return;
    ksfJMemFree_Aligned(arena, img->pixelArray.chunky.pPixel);
    img->pixelArray.chunky.pPixel = nullptr;
}

MDWord ksfImgGetPixel(const KSF_OFFSCREEN* src, MLong x, MLong y)
{
    KSF_OFFSCREEN img = *src;
    (void)ksfImgChunky2Plannar(&img); // a copy: the caller's record stays as it is
    const MDWord f = img.u32PixelArrayFormat;
    const auto& c = img.pixelArray.chunky;
    const auto& p = img.pixelArray.planar;
    auto pack = [](MDWord a, MDWord b, MDWord d) { return (a << 16) | (b << 8) | d; };
    switch (f) {
    case 0x00000013:
    case 0x00200013:
    case 0x00500013:
    case 0x00600013: {
        const MByte* q = c.pPixel + size_t(y) * c.lLineBytes + 3 * size_t(x);
        return pack(q[0], q[1], q[2]);
    }
    case 0x10000011:
        return MDWord(c.pPixel[size_t(y) * c.lLineBytes + x]) << 16;
    case 0x10000013:
    case 0x10200013:
    case 0x30000013:
    case 0x50000013: {
        const MLong cx = f == 0x10000013 || f == 0x10200013 ? x : x / 2;
        const MLong cy = f == 0x50000013 ? y / 2 : y;
        return pack(p.pPlane[0][size_t(y) * p.lLineBytes[0] + x],
            p.pPlane[1][size_t(cy) * p.lLineBytes[1] + cx],
            p.pPlane[2][size_t(cy) * p.lLineBytes[2] + cx]);
    }
    case 0x20000013:
    case 0x21000013: {
        const MByte* q = c.pPixel + size_t(y) * c.lLineBytes;
        const bool yuyv = f == 0x20000013;
        return pack(q[2 * x + (yuyv ? 0 : 1)], q[4 * (x / 2) + (yuyv ? 1 : 0)],
            q[4 * (x / 2) + (yuyv ? 3 : 2)]);
    }
    case 0x22000013: {
        const MByte* q = c.pPixel + size_t(y) * c.lLineBytes;
        const MLong u = 16 * (x / 8) + (x % 8) / 2 + 8;
        return pack(q[8 * (x / 8) + x], q[u], q[u + 4]);
    }
    case 0x51000013:
    case 0x51800013: {
        const MByte* q = p.pPlane[1] + size_t(y / 2) * p.lLineBytes[1] + 2 * size_t(x / 2);
        const bool uFirst = f == 0x51000013;
        return pack(
            p.pPlane[0][size_t(y) * p.lLineBytes[0] + x], q[uFirst ? 0 : 1], q[uFirst ? 1 : 0]);
    }
    default:
        return 0;
    }
}

MLong ksfImgCpy(const KSF_OFFSCREEN* src, KSF_OFFSCREEN* dst)
{
    if (src == dst)
        return 0;
    if (src->u32PixelArrayFormat != dst->u32PixelArrayFormat)
        return -101;
    const MDWord f = src->u32PixelArrayFormat;
    const MLong w = src->lWidth, h = src->lHeight, b = MLong(SampleBytes(f));
    if (Planar(f)) {
        KSF_OFFSCREEN s = *src, d = *dst;
        if (ksfImgChunky2Plannar(&s) != 0 || ksfImgChunky2Plannar(&d) != 0)
            return -101;
        MLong cw, ch;
        int planes;
        ChromaGeometry(f, w, h, &cw, &ch, &planes);
        for (int k = 0; k < planes; ++k)
            GB_MemCopy(d.pixelArray.planar.pPlane[k], d.pixelArray.planar.lLineBytes[k],
                s.pixelArray.planar.pPlane[k], s.pixelArray.planar.lLineBytes[k],
                (k == 0 ? w : cw) * b, k == 0 ? h : ch);
        return 0;
    }
    MLong bytes = w * b;
    if (Components(f) == 3) {
        const MDWord fam = Family(f);
        if (fam == 0x00)
            bytes *= 3;
        else if (fam == 0x01 || fam == 0x20 || fam == 0x21 || fam == 0x22)
            bytes *= 2;
        else
            return -101;
    }
    GB_MemCopy(dst->pixelArray.chunky.pPixel, dst->pixelArray.chunky.lLineBytes,
        src->pixelArray.chunky.pPixel, src->pixelArray.chunky.lLineBytes, bytes, h);
    return 0;
}

// reach-kept: the image fill of the toolkit as its Part lists it; nothing in this system calls it
MLong ksfImgSet(KSF_OFFSCREEN* img, MLong value)
{
    const MDWord f = img->u32PixelArrayFormat;
    const MByte v = MByte(value);
    if (!Planar(f)) {
        const MLong lines
            = Components(f) == 3 && Family(f) == 0x41 ? img->lHeight * 3 / 2 : img->lHeight;
        std::memset(
            img->pixelArray.chunky.pPixel, v, size_t(lines) * img->pixelArray.chunky.lLineBytes);
        return 0;
    }
    KSF_OFFSCREEN s = *img;
    if (ksfImgChunky2Plannar(&s) != 0)
        return 0;
    MLong cw, ch;
    int planes;
    ChromaGeometry(f, img->lWidth, img->lHeight, &cw, &ch, &planes);
    for (int k = 0; k < planes; ++k)
        std::memset(s.pixelArray.planar.pPlane[k], v,
            size_t(s.pixelArray.planar.lLineBytes[k]) * size_t(k == 0 ? img->lHeight : ch));
    return 0;
}

// reach-kept: mask creation of the toolkit as its Part lists it; the mask steps work in blocks of
// their own
MLong ksfMaskCreate(MHandle arena, KSF_MASK* m, MLong w, MLong h)
{
    const MLong lb = Align16(w);
    const int64_t bytes = int64_t(lb) * h;
    if (bytes > 0) {
        if (bytes > INT32_MAX)
            return -201;
        auto* data = static_cast<MByte*>(ksfJMemAlloc_Aligned(arena, MLong(bytes), 16));
        if (data == nullptr)
            return -201;
        m->pData = data;
    }
    m->lLineBytes = lb;
    m->lWidth = w;
    m->lHeight = h;
    m->rtBound = {0, 0, 0, 0};
    return 0;
}

// reach-kept: mask release of the toolkit as its Part lists it; the mask steps work in blocks of
// their own
void ksfMaskRelease(MHandle arena, KSF_MASK* m)
{
    if (m == nullptr || m->pData == nullptr)
        return;
    ksfJMemFree_Aligned(arena, m->pData);
    m->pData = nullptr;
}

void ksfMaskSet(KSF_MASK* m, MLong value)
{
    std::memset(m->pData, MByte(value), size_t(m->lLineBytes) * size_t(m->lHeight));
}

// reach-kept: the mask copy of the toolkit as its Part lists it; nothing in this system calls it
MLong ksfMaskCpy(const KSF_MASK* src, KSF_MASK* dst)
{
    if (src->lWidth != dst->lWidth || src->lHeight != dst->lHeight)
        return -1;
    if (src == dst || src->pData == dst->pData)
        return 0;
    GB_MemCopy(dst->pData, dst->lLineBytes, src->pData, src->lLineBytes, src->lWidth, src->lHeight);
    dst->rtBound = src->rtBound;
    return 0;
}

// reach-kept: mask-to-image view of the toolkit as its Part lists it; nothing in this system calls
// it
void ksfMask2Img(const KSF_MASK* m, KSF_OFFSCREEN* img)
{
    std::memset(img, 0, sizeof(*img));
    img->lWidth = m->lWidth;
    img->lHeight = m->lHeight;
    img->u32PixelArrayFormat = 0x10000011;
    img->pixelArray.chunky.lLineBytes = m->lLineBytes;
    img->pixelArray.chunky.pPixel = m->pData;
}

// reach-kept: image-to-mask view of the toolkit as its Part lists it; nothing in this system calls
// it
void ksfImg2Mask(const KSF_OFFSCREEN* src, KSF_MASK* m)
{
    if (src->u32PixelArrayFormat != 0x10000011) {
        std::memset(m, 0, sizeof(*m));
        return;
    }
    KSF_OFFSCREEN img = *src;
    (void)ksfImgChunky2Plannar(&img); // one component: plane 0 is the pixels
    m->pData = img.pixelArray.planar.pPlane[0];
    m->lLineBytes = img.pixelArray.planar.lLineBytes[0];
    m->lWidth = img.lWidth;
    m->lHeight = img.lHeight;
}

// reach-kept: rectangle clamp of the toolkit as its Part lists it; nothing in this system calls it
void ksfTrimRect(__tag_rect* r, MLong left, MLong top, MLong right, MLong bottom)
{
    r->left = std::max(r->left, left);
    r->top = std::max(r->top, top);
    r->right = std::min(r->right, right);
    r->bottom = std::min(r->bottom, bottom);
}

MLong Partition_U8(MByte* a, MLong lo, MLong hi) { return ksfPartition(a, lo, hi); }

MLong ksfFindMidian(MByte* a, MLong count, MLong code)
{
    if (code != 16 || count <= 0)
        return -1;
    const MLong k = count / 2;
    MLong lo = 0, hi = count - 1;
    while (lo < hi) {
        const MLong p = Partition_U8(a, lo, hi);
        if (p == k)
            break;
        if (k < p)
            hi = p - 1;
        else
            lo = p + 1;
    }
    return a[k];
}

// reach-kept: histogram median of the toolkit as its Part lists it; nothing in this system calls it
MLong ksfFindHistMidian(const MWord* bins, MLong count)
{
    MLong i = 0, j = count - 1;
    if (j <= 0)
        return 0;
    int64_t left = 0, right = 0;
    while (j > i) {
        if (left < right)
            left += bins[i++];
        else
            right += bins[j--];
    }
    return i;
}

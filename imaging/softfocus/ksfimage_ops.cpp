// The rest of the soft focus image and mask toolkit: pixel writes by format, moving an image's
// origin, integer decimation of packed 24-bit images, the small-region remover of masks, word
// copies, the arena's statistics and the 16-bit selection helpers.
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
bool PackedTwoByte(MDWord fam) { return fam == 0x01 || fam == 0x20 || fam == 0x21 || fam == 0x22; }

} // namespace

void ksfImgSetPixel(KSF_OFFSCREEN* dst, MLong x, MLong y, MDWord value)
{
    KSF_OFFSCREEN img = *dst;
    (void)ksfImgChunky2Plannar(&img); // on a copy: the caller's record stays as it is
    const MDWord f = img.u32PixelArrayFormat;
    const auto& c = img.pixelArray.chunky;
    const auto& p = img.pixelArray.planar;
    const MByte a = MByte(value >> 16), b = MByte(value >> 8), d = MByte(value);
    switch (f) {
    case 0x00000013:
    case 0x00200013:
    case 0x00500013:
    case 0x00600013: {
        MByte* q = c.pPixel + size_t(y) * c.lLineBytes + 3 * size_t(x);
        q[0] = a;
        q[1] = b;
        q[2] = d;
        return;
    }
    case 0x10000011:
        c.pPixel[size_t(y) * c.lLineBytes + x] = a;
        return;
    case 0x10000013:
    case 0x30000013:
    case 0x50000013: {
        const MLong cx = f == 0x10000013 ? x : x / 2;
        const MLong cy = f == 0x50000013 ? y / 2 : y;
        p.pPlane[0][size_t(y) * p.lLineBytes[0] + x] = a;
        p.pPlane[1][size_t(cy) * p.lLineBytes[1] + cx] = b;
        p.pPlane[2][size_t(cy) * p.lLineBytes[2] + cx] = d;
        return;
    }
    case 0x20000013:
    case 0x21000013: {
        MByte* q = c.pPixel + size_t(y) * c.lLineBytes;
        const bool yuyv = f == 0x20000013;
        q[2 * x + (yuyv ? 0 : 1)] = a;
        q[4 * (x / 2) + (yuyv ? 1 : 0)] = b;
        q[4 * (x / 2) + (yuyv ? 3 : 2)] = d;
        return;
    }
    case 0x22000013: {
        MByte* q = c.pPixel + size_t(y) * c.lLineBytes;
        const MLong u = 16 * (x / 8) + (x % 8) / 2 + 8;
        q[8 * (x / 8) + x] = a;
        q[u] = b;
        q[u + 4] = d;
        return;
    }
    case 0x51000013:
    case 0x51800013: {
        MByte* q = p.pPlane[1] + size_t(y / 2) * p.lLineBytes[1] + 2 * size_t(x / 2);
        const bool uFirst = f == 0x51000013;
        p.pPlane[0][size_t(y) * p.lLineBytes[0] + x] = a;
        q[uFirst ? 0 : 1] = b;
        q[uFirst ? 1 : 0] = d;
        return;
    }
    default: // 0x10200013 is read but not written, like every unknown code
        return;
    }
}

// reach-kept: origin move of the toolkit as its Part lists it; nothing in this system calls it
MLong ksfImgOffset(KSF_OFFSCREEN* img, MLong x, MLong y)
{
    const MDWord f = img->u32PixelArrayFormat;
    const MLong b = MLong(SampleBytes(f));
    const MDWord fam = Family(f);
    if (Planar(f)) {
        KSF_OFFSCREEN s = *img;
        if (ksfImgChunky2Plannar(&s) != 0)
            return 0;
        auto& pl = s.pixelArray.planar;
        const int planes = Components(f) == 1 ? 1 : (fam == 0x41 ? 2 : 3);
        for (int k = 0; k < planes; ++k) {
            MLong px = x, py = y;
            if (k > 0) {
                if ((fam >> 5) == 1) {
                    px = x / 2;
                } else if (fam == 0x40) {
                    px = x / 2;
                    py = y / 2;
                } else if (fam == 0x41) {
                    py = y / 2;
                }
            }
            pl.pPlane[k] += b * (px + py * pl.lLineBytes[k]);
        }
        *img = s;
        return 0;
    }
    MLong px = x;
    if (Components(f) == 3 && fam == 0x00)
        px = 3 * x;
    else if (Components(f) == 3 && PackedTwoByte(fam))
        px = 2 * x;
    img->pixelArray.chunky.pPixel += b * (px + y * img->pixelArray.chunky.lLineBytes);
    return 0;
}

// reach-kept: decimation of the toolkit as its Part lists it; nothing in this system calls it
MLong ksfImgZoom(const KSF_OFFSCREEN* src, KSF_OFFSCREEN* dst)
{
    if (dst->lWidth <= 0 || dst->lHeight <= 0)
        return -103;
    const MDWord n = MDWord(src->lWidth) / MDWord(dst->lWidth);
    if (n == 0 || n != MDWord(src->lHeight) / MDWord(dst->lHeight))
        return -103;
    const MDWord f = src->u32PixelArrayFormat;
    if (f != dst->u32PixelArrayFormat || Planar(f))
        return -101;
    if (Family(f) != 0x00)
        return 0;
    const MLong ow = MLong(MDWord(src->lWidth) / n), oh = MLong(MDWord(src->lHeight) / n);
    const MLong half = MLong(n / 2), step = MLong(n);
    const auto& s = src->pixelArray.chunky;
    const auto& d = dst->pixelArray.chunky;
    for (MLong j = 0; j < oh; ++j)
        for (MLong i = 0; i < ow; ++i)
            std::memcpy(d.pPixel + size_t(j) * d.lLineBytes + 3 * size_t(i),
                s.pPixel + size_t(step * j + half) * s.lLineBytes + 3 * size_t(step * i + half), 3);
    return 0;
}

// reach-kept: small-region remover of the toolkit as its Part lists it; nothing in this system
// calls it
void ksfMask_RemoveHole(KSF_MASK* mask, MLong label, MLong minSize, void* work, MLong workBytes)
{
    const __tag_rect r = mask->rtBound;
    const MLong W = r.right - r.left, H = r.bottom - r.top;
    if (W <= 0 || H <= 0 || work == nullptr || workBytes <= 0)
        return;
    std::memset(work, 0, size_t(workBytes));
    const int64_t labelBytes = int64_t{2} * W * H;
    if (labelBytes > workBytes)
        return;
    auto* labels = static_cast<int16_t*>(work);
    struct Entry {
        int16_t count, parent;
    };
    static_assert(sizeof(Entry) == 4);
    auto* table = reinterpret_cast<Entry*>(static_cast<MByte*>(work) + labelBytes);
    // Labels are 16-bit: the table never holds more entries than a label can name.
    const MLong room = MLong(std::min<int64_t>((workBytes - labelBytes) / 4, 32767));
    MLong used = 0;
    auto root = [&](MLong k) {
        while (table[k].parent < 0)
            k = ~table[k].parent;
        return k;
    };
    const MByte v = MByte(label);
    for (MLong y = 0; y < H; ++y) {
        const MByte* row = mask->pData + size_t(r.top + y) * mask->lLineBytes + r.left;
        for (MLong x = 0; x < W; ++x) {
            if (row[x] != v)
                continue;
            MLong a = -1, b = -1;
            if (x > 0 && row[x - 1] == v && labels[y * W + x - 1] > 0)
                a = root(labels[y * W + x - 1] - 1);
            if (y > 0 && row[x - mask->lLineBytes] == v && labels[(y - 1) * W + x] > 0)
                b = root(labels[(y - 1) * W + x] - 1);
            if (a < 0 && b < 0) {
                if (used >= room)
                    continue; // no room: the pixel keeps label 0 and is left alone
                table[used] = {1, int16_t(used)};
                labels[y * W + x] = int16_t(used + 1);
                ++used;
                continue;
            }
            MLong keep = a < 0 ? b : (b < 0 ? a : std::min(a, b));
            const MLong other = a < 0 || b < 0 ? keep : std::max(a, b);
            if (other != keep) {
                table[keep].count = int16_t(
                    std::min<int32_t>(int32_t{table[keep].count} + table[other].count, INT16_MAX));
                table[other].parent = int16_t(~keep);
            }
            if (table[keep].count < INT16_MAX)
                ++table[keep].count;
            labels[y * W + x] = int16_t(keep + 1);
        }
    }
    for (MLong k = 0; k < used; ++k)
        if (table[k].parent < 0) {
            const MLong top = root(k);
            table[k] = {table[top].count, int16_t(top)};
        }
    for (MLong y = 0; y < H; ++y) {
        MByte* row = mask->pData + size_t(r.top + y) * mask->lLineBytes + r.left;
        for (MLong x = 0; x < W; ++x) {
            const MLong l = labels[y * W + x];
            if (l > 0 && table[l - 1].count < minSize)
                row[x] = 0;
        }
    }
}

void ksfJMemCpy_C(void* dst, const void* src, MLong bytes)
{
    if (dst == src || bytes <= 0)
        return;
    auto* d = static_cast<MByte*>(dst);
    const auto* s = static_cast<const MByte*>(src);
    const uintptr_t da = reinterpret_cast<uintptr_t>(d), sa = reinterpret_cast<uintptr_t>(s);
    MLong n = bytes;
    if ((da & 3) == (sa & 3) && n > 3) {
        while ((reinterpret_cast<uintptr_t>(d) & 3) != 0) {
            *d++ = *s++;
            --n;
        }
        for (; n >= 4; n -= 4, d += 4, s += 4)
            std::memcpy(d, s, 4); // one aligned word
    }
    while (n-- > 0)
        *d++ = *s++;
}

// reach-kept: word copy of the toolkit as its Part lists it; nothing in this system calls it
void ksfJMemCpy(void* dst, const void* src, MLong bytes) { ksfJMemCpy_C(dst, src, bytes); }

void ksfJImgMemCpy_C(
    void* dst, MLong dstLine, const void* src, MLong srcLine, MLong lineBytes, MLong lines)
{
    if (dst == src)
        return;
    for (MLong y = 0; y < lines; ++y)
        ksfJMemCpy_C(static_cast<MByte*>(dst) + size_t(y) * dstLine,
            static_cast<const MByte*>(src) + size_t(y) * srcLine, lineBytes);
}

// reach-kept: line-wise word copy of the toolkit as its Part lists it; nothing in this system calls
// it
void ksfJImgMemCpy(
    void* dst, MLong dstLine, const void* src, MLong srcLine, MLong lineBytes, MLong lines)
{
    ksfJImgMemCpy_C(dst, dstLine, src, srcLine, lineBytes, lines);
}

// reach-kept: arena figures of the toolkit as its Part lists them; nothing in this system calls it
void ksfMMemInfoStatic(MHandle firstCell, MLong* total, MLong* used)
{
    if (firstCell == nullptr)
        return;
    MLong u = 8, t = 0;
    auto* cell = static_cast<MByte*>(firstCell);
    while (true) {
        KM_MEMPOOLCELLHEADER h;
        std::memcpy(&h, cell, sizeof h);
        if (h.lSize == -1)
            break;
        if (h.bIsUsed != 0) {
            u += 8 + h.lSize;
        } else {
            u += 8;
            t += h.lSize;
        }
        cell += sizeof(KM_MEMPOOLCELLHEADER) + size_t(h.lSize);
    }
    t += u;
    if (total != nullptr)
        *total = t;
    if (used != nullptr)
        *used = u;
}

// reach-kept: 16-bit partition of the toolkit as its Part lists it; nothing in this system calls it
MLong Partition_U16(MWord* a, MLong lo, MLong hi) { return ksfPartition(a, lo, hi); }

// reach-kept: 16-bit maximum of the toolkit as its Part lists it; nothing in this system calls it
MLong ksfFindMax(const MWord* a, MLong count, MLong code)
{
    if (code != 32)
        return -1;
    MLong best = 0;
    for (MLong k = 0; k < count; ++k)
        if (a[k] > best)
            best = a[k];
    return best;
}

// reach-kept: index of the 16-bit maximum as the toolkit's Part lists it; nothing in this system
// calls it
MLong ksfFindMaxIndex(const MWord* a, MLong count, MLong code)
{
    if (code != 32)
        return -1;
    MLong at = 0;
    for (MLong k = 1; k < count; ++k)
        if (a[k] > a[at])
            at = k;
    return at;
}

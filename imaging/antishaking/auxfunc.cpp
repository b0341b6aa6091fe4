// The anti-shaking toolkit: 2-D arrays in an arena, the table-driven integer square root, the
// gamma tables and the colour conversions of the toolkit (Q14 integer arithmetic).
#include <cstdint>

#include "antishaking.h"
#include "antishaking_tables.h"
#include "mmem.h"

namespace {

// Supplies row-addressed buffers, integer arithmetic and pixel repacking to the image code. Each
// alloc_ function has a free_ function of the same element type, and both must be given the same
// arena. The converters share two layouts: a 4:4:4 pixel is stored Cr, Cb, Y, and a packed 4:2:2
// pair Cb, Y0, Cr, Y1. Loops over pairs run to width / 2, so an odd last column is left unwritten.
// Conversions that involve BGR go through ToBgr or LumaOf.
MByte Clamp255(MLong v) { return static_cast<MByte>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Makes two allocations: a table of row pointers and one block holding the rows back to back, so
// table[0] is also the address of the whole block. A zero or negative dimension yields null.
template <typename T> T** Alloc2D(MHandle arena, MLong columns, MLong rows)
{
    if (columns <= 0 || rows <= 0)
        return nullptr;
    auto** table = static_cast<T**>(MMemAlloc(arena, static_cast<MLong>(sizeof(T*)) * rows));
    if (table == nullptr)
        return nullptr;
    const int64_t bytes = int64_t(sizeof(T)) * columns * rows;
    // The byte count is formed in 64 bits because MMemAlloc takes an MLong: 50000 x 50000 bytes is
    // 2500000000 and is refused here instead of wrapping.
    auto* block = bytes > INT32_MAX ? nullptr : static_cast<T*>(MMemAlloc(arena, MLong(bytes)));
    if (block == nullptr) {
        MMemFree(arena, table);
        return nullptr;
    }
    for (MLong r = 0; r < rows; ++r)
        table[r] = block + static_cast<intptr_t>(r) * columns;
    return table;
}

template <typename T> void Free2D(MHandle arena, T** table)
{
    if (table == nullptr)
        return;
    // The block goes first, since its address is read from the table.
    if (table[0] != nullptr)
        MMemFree(arena, table[0]);
    MMemFree(arena, table);
}

// YCbCr to B, G, R (Q14).
void ToBgr(MLong Y, MLong cb, MLong cr, MByte* bgr)
{
    // The added 8192 is half of 16384, so the shifts by 14 round to nearest. With Y = 128 and cr =
    // 138, red is (2105344 + 229870) >> 14 = 142.
    const MLong y = 16384 * Y + 8192;
    bgr[2] = Clamp255((y + 22987 * (cr - 128)) >> 14);
    bgr[1] = Clamp255((y - 5636 * (cb - 128) - 11698 * (cr - 128)) >> 14);
    bgr[0] = Clamp255((y + 29049 * (cb - 128)) >> 14);
}

MLong LumaOf(const MByte* bgr)
{
    // The weights add up to 16384, so white gives exactly 255 and callers can cast the result to a
    // byte without clamping.
    return (4899 * bgr[2] + 9617 * bgr[1] + 1868 * bgr[0] + 8192) >> 14;
}

} // namespace

MByte** alloc_byte(MHandle arena, MLong columns, MLong rows)
{
    return Alloc2D<MByte>(arena, columns, rows);
}
MShort** alloc_short(MHandle arena, MLong columns, MLong rows)
{
    return Alloc2D<MShort>(arena, columns, rows);
}
MWord** alloc_word(MHandle arena, MLong columns, MLong rows)
{
    return Alloc2D<MWord>(arena, columns, rows);
}
MLong** alloc_long(MHandle arena, MLong columns, MLong rows)
{
    return Alloc2D<MLong>(arena, columns, rows);
}
void free_byte(MHandle arena, MByte** table) { Free2D(arena, table); }
void free_short(MHandle arena, MShort** table) { Free2D(arena, table); }
void free_word(MHandle arena, MWord** table) { Free2D(arena, table); }
void free_long(MHandle arena, MLong** table) { Free2D(arena, table); }

MDWord xxgluSqrtFx(MDWord x)
{
    // Lowers an estimate that is one too high. The square is taken in 64 bits because b can come
    // to 65536 for the largest x.
    auto fix = [x](uint64_t b) { return static_cast<MDWord>(b * b > x ? b - 1 : b); };
    if (x < 256)
        return static_cast<MDWord>(sqrt_table[x]) >> 4;
    if (x < 65536) {
        MDWord a;
        // Dropping two bits of x halves its root, so the entry is shifted by 3 instead of 4; each
        // later range drops two more bits and shifts one less. The index stays within 64 to 255.
        if (x < 1024)
            a = (sqrt_table[x >> 2] >> 3) + 1;
        else if (x < 4096)
            a = (sqrt_table[x >> 4] >> 2) + 1;
        else if (x < 16384)
            a = (sqrt_table[x >> 6] >> 1) + 1;
        else
            a = sqrt_table[x >> 8] + 1;
        return fix(a);
    }
    if (x < 16777216) {
        MDWord a;
        if (x < 262144)
            a = sqrt_table[x >> 10] << 1;
        else if (x < 1048576)
            a = sqrt_table[x >> 12] << 2;
        else if (x < 4194304)
            a = sqrt_table[x >> 14] << 3;
        else
            a = sqrt_table[x >> 16] << 4;
        // One Newton step, the rounded mean of a and x / a, refines the table estimate; values
        // from 16777216 up get two.
        return fix((uint64_t(a) + 1 + x / a) >> 1);
    }
    MDWord a;
    if (x <= 67108863u)
        a = sqrt_table[x >> 18] << 5;
    else if (x <= 268435455u)
        a = sqrt_table[x >> 20] << 6;
    else if (x <= 1073741823u)
        a = sqrt_table[x >> 22] << 7;
    else
        a = sqrt_table[x >> 24] << 8;
    uint64_t b = (uint64_t(a) + 1 + x / a) >> 1;
    b = (b + 1 + x / b) >> 1;
    return fix(b);
}

MByte* GetGammaTable(MByte* table, MLong level)
{
    if (table == nullptr)
        return table;
    if (level > 254)
        level = 254;
    if (level <= 105) {
        for (int i = 0; i < 256; ++i)
            table[i] = static_cast<MByte>(i);
        return table;
    }
    // One table of 256 bytes serves ten levels: 106 to 114 use the first, 115 the second. The cap
    // at 254 keeps the index at 14 or less.
    MMemCpy(table, GammaTab + ((level - 105) / 10) * 256, 256);
    return table;
}

void YCbCr422ToYCbCr444(
    const MByte* src, MLong width, MLong height, MByte* dst, MLong srcLineBytes, MLong dstLineBytes)
{
    // Last row first, right to left: an output over its own input overwrites only what was read.
    for (MLong r = height - 1; r >= 0; --r) {
        const MByte* s = src + static_cast<intptr_t>(r) * srcLineBytes;
        MByte* d = dst + static_cast<intptr_t>(r) * dstLineBytes;
        // Pair k writes from byte 6k on, while the unread pairs end before byte 4k. Across rows,
        // working in place also needs dstLineBytes to be no smaller than srcLineBytes.
        for (MLong k = width / 2 - 1; k >= 0; --k) {
            const MByte u = s[4 * k], y0 = s[4 * k + 1], v = s[4 * k + 2], y1 = s[4 * k + 3];
            MByte* p = d + 6 * k;
            p[5] = y1;
            p[4] = u;
            p[3] = v;
            p[2] = y0;
            p[1] = u;
            p[0] = v;
        }
    }
}

void YCbCr422ToBGR(
    const MByte* src, MLong width, MLong height, MByte* dst, MLong srcLineBytes, MLong dstLineBytes)
{
    for (MLong r = height - 1; r >= 0; --r) {
        const MByte* s = src + static_cast<intptr_t>(r) * srcLineBytes;
        MByte* d = dst + static_cast<intptr_t>(r) * dstLineBytes;
        for (MLong k = width / 2 - 1; k >= 0; --k) {
            // All four bytes are read first because in place the output of pair 0 covers them.
            const MByte u = s[4 * k], y0 = s[4 * k + 1], v = s[4 * k + 2], y1 = s[4 * k + 3];
            ToBgr(y1, u, v, d + 6 * k + 3);
            ToBgr(y0, u, v, d + 6 * k);
        }
    }
}

// The destination pitch precedes the source pitch here and in BGR888ToYCbCr444, the reverse of
// YCbCr422ToBGR.
void BGRToYCbCr422(
    const MByte* src, MLong width, MLong height, MByte* dst, MLong dstLineBytes, MLong srcLineBytes)
{
    for (MLong r = 0; r < height; ++r) {
        const MByte* s = src + static_cast<intptr_t>(r) * srcLineBytes;
        MByte* d = dst + static_cast<intptr_t>(r) * dstLineBytes;
        for (MLong k = 0; k < width / 2; ++k) {
            const MByte* a = s + 6 * k;
            const MByte* b = a + 3;
            const MLong y0 = LumaOf(a), y1 = LumaOf(b);
            const MLong cb0 = (9241 * (a[0] - y0) + 8192) >> 14,
                        cb1 = (9241 * (b[0] - y1) + 8192) >> 14;
            const MLong cr0 = (11682 * (a[2] - y0) + 8192) >> 14,
                        cr1 = (11682 * (b[2] - y1) + 8192) >> 14;
            // cb0 and cb1 are signed; the 256 becomes the 128 offset once halved. Two pure blue
            // pixels have y = 29 and cb = 127, giving (254 + 256) >> 1 = 255.
            d[4 * k] = Clamp255((cb0 + cb1 + 256) >> 1);
            d[4 * k + 1] = static_cast<MByte>(y0);
            d[4 * k + 2] = Clamp255((cr0 + cr1 + 256) >> 1);
            d[4 * k + 3] = static_cast<MByte>(y1);
        }
    }
}

void BGR888ToYCbCr444(
    const MByte* src, MLong width, MLong height, MByte* dst, MLong dstLineBytes, MLong srcLineBytes)
{
    for (MLong r = 0; r < height; ++r) {
        const MByte* s = src + static_cast<intptr_t>(r) * srcLineBytes;
        MByte* d = dst + static_cast<intptr_t>(r) * dstLineBytes;
        for (MLong x = 0; x < width; ++x, s += 3, d += 3) {
            const MLong y = LumaOf(s);
            const MByte cb = Clamp255(((9241 * (s[0] - y) + 8192) >> 14) + 128);
            const MByte cr = Clamp255(((11682 * (s[2] - y) + 8192) >> 14) + 128);
            d[0] = cr;
            d[1] = cb;
            d[2] = static_cast<MByte>(y);
        }
    }
}

// Source and output must not start at the same address, as d[0] is stored before s[0] is read.
void YCbCr444ToYCbCr422(
    const MByte* src, MLong width, MLong height, MLong srcLineBytes, MByte* dst, MLong dstLineBytes)
{
    for (MLong r = 0; r < height; ++r) {
        const MByte* s = src + static_cast<intptr_t>(r) * srcLineBytes;
        MByte* d = dst + static_cast<intptr_t>(r) * dstLineBytes;
        for (MLong k = 0; k < width / 2; ++k, s += 6, d += 4) {
            d[0] = static_cast<MByte>((s[1] + s[4]) >> 1);
            d[1] = s[2];
            d[2] = static_cast<MByte>((s[0] + s[3]) >> 1);
            d[3] = s[5];
        }
    }
}

void YCbCr444ToYCbCr422Planar(const MByte* src, MLong width, MLong height, MLong srcLineBytes,
    MByte* y, MByte* cb, MByte* cr, MLong yLineBytes, MLong cbLineBytes, MLong crLineBytes)
{
    for (MLong r = 0; r < height; ++r) {
        const MByte* s = src + static_cast<intptr_t>(r) * srcLineBytes;
        MByte* py = y + static_cast<intptr_t>(r) * yLineBytes;
        MByte* pb = cb + static_cast<intptr_t>(r) * cbLineBytes;
        MByte* pr = cr + static_cast<intptr_t>(r) * crLineBytes;
        for (MLong k = 0; k < width / 2; ++k, s += 6) {
            py[2 * k] = s[2];
            py[2 * k + 1] = s[5];
            // The mean of two bytes needs no clamp and rounds down: 100 and 101 give 100.
            pb[k] = static_cast<MByte>((s[1] + s[4]) >> 1);
            pr[k] = static_cast<MByte>((s[0] + s[3]) >> 1);
        }
    }
}

// What every step of the red-eye engine relies on: the work pool carved out of the caller's
// buffer (all memory of a call comes from it, released last in first out), the reciprocal
// tables that replace per-pixel divisions, the reduction of windows of a packed UYVY picture
// into small (Cb, Cr, Y) images, the scan-block record, and integer arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quavix_types.h"

// The engine's own number for packed UYVY (U, Y0, V, Y1), the only layout it reads.
constexpr MLong kRerFormatUyvy = 1;
// Pixel-format code of packed UYVY in the engine's interface.
constexpr MLong kRerApiFormatUyvy = 14;

// Smallest buffer a pool accepts: two header words, the division tables and their table slot.
constexpr MLong kRerPoolMinBytes = 4108;

// One window of the picture for the coarse scan (twelve 32-bit words).
struct TRedEyeBlock {
    int32_t row, column;
    int32_t offsetX, offsetY; // inside the reduced window (0 for grid blocks)
    int32_t reducedWidth, reducedHeight;
    uint32_t score; // skin samples times a position weight
    int32_t factor;
    int32_t x, y, width, height; // the window at full resolution
};
static_assert(sizeof(TRedEyeBlock) == 48);

extern "C" {
// Pool over buf[0, size): -1 when it cannot hold the division tables, else 0.
ZJX_EXPORT MLong MemPoolInit(void* pool, MLong size);
// A block of at least `bytes` (rounded up to 4), or null when it does not fit.
ZJX_EXPORT void* MemPoolAlloc(void* pool, MLong bytes);
// Releases the most recent block; any other pointer is ignored.
ZJX_EXPORT void MemPoolFree(void* pool, void* block);
ZJX_EXPORT MLong MemPoolAvail(void* pool);
ZJX_EXPORT void MemPoolUninit(void* pool);
// The four reciprocal tables of 256 entries (the pool's first block), or null.
ZJX_EXPORT const int32_t* MemPoolDivisionMap(void* pool);

// Reduces the block's full-resolution window into out (reducedWidth x reducedHeight samples of
// Cb, Cr, Y) at factor 1 to 14; other factors or formats leave every byte at 128.
ZJX_EXPORT void ResampleImage(const OFFSCREEN* picture, MLong formatId, const TRedEyeBlock* block,
    MByte* accumulator, MByte* out, MLong factor);
// The same reduction for packed UYVY at one factor each (ResampleImage dispatches to them).
#define RER_RESAMPLE_FACTOR(n)                                                                     \
    ZJX_EXPORT void ResampleImage##n##_CBYCRY(                                                     \
        const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out);
RER_RESAMPLE_FACTOR(1)
RER_RESAMPLE_FACTOR(2)
RER_RESAMPLE_FACTOR(3)
RER_RESAMPLE_FACTOR(4)
RER_RESAMPLE_FACTOR(5)
RER_RESAMPLE_FACTOR(6)
RER_RESAMPLE_FACTOR(7)
RER_RESAMPLE_FACTOR(8)
RER_RESAMPLE_FACTOR(9)
RER_RESAMPLE_FACTOR(10)
RER_RESAMPLE_FACTOR(11)
RER_RESAMPLE_FACTOR(12)
RER_RESAMPLE_FACTOR(13)
RER_RESAMPLE_FACTOR(14)
#undef RER_RESAMPLE_FACTOR
// Fills the four reciprocal tables (4 x 256 entries) the pool keeps as its first block.
ZJX_EXPORT void InitDivisionMap(int32_t* tables);
// Factor-1 conversion of the rectangle x0..x1, y0..y1 (inclusive) into out.
ZJX_EXPORT void CropImage(
    const OFFSCREEN* picture, MLong formatId, MByte* out, MLong x0, MLong y0, MLong x1, MLong y1);
ZJX_EXPORT MByte** KRER_MoveTo(MByte** pixel, MLong lineBytes, MLong formatId, MLong x, MLong y);
ZJX_EXPORT MLong IsValidPitch(const OFFSCREEN* picture, MLong formatId);

ZJX_EXPORT MDWord MSRoot_Long(MDWord x);
ZJX_EXPORT MDWord MSRoot_Int(MDWord x, MLong ignored);
ZJX_EXPORT MDWord RER_MSRoot_Int64(MDWord low, MDWord high);
ZJX_EXPORT void RER_Multi32to64(MDWord out[2], MDWord a, MDWord b);
ZJX_EXPORT void RER_Int64Sub(MDWord out[2], MDWord aLow, MDWord aHigh, MDWord bLow, MDWord bHigh);
// The low word of the quotient of high:low by divisor (0 for a zero divisor); the remainder
// goes to *remainder when it is not null.
ZJX_EXPORT MDWord RER_DivI64to32(MDWord low, MDWord high, MDWord divisor, MDWord* remainder);
ZJX_EXPORT MLong combination2(MLong n);
ZJX_EXPORT MLong log2_ll(MDWord x);
}

namespace rer {

// Tables of MemPoolDivisionMap: entry i of table 0 is 2^22 / (i + 1), of table 1 255 * 2^15 /
// (i + 1), of table 2 100 * 2^16 / i and of table 3 60 * 2^16 / i (entry 0 of the last two 0).
constexpr int kDivTableEntries = 256;

// Redness on the ratio scale, 255 Cr' / (Y + 1), unclamped.
inline int32_t RatioRedness(const int32_t* div, int crPrime, int y)
{
    return (crPrime * div[kDivTableEntries + y]) >> 15;
}

// Redness on the map scale, 128 + 128 Cr' / (Y + 1), clamped to 0..255.
inline int32_t MapRedness(const int32_t* div, int crPrime, int y)
{
    const int32_t p = crPrime * div[y];
    if (p < -4194304)
        return 0;
    if (p > 4161535)
        return 255;
    return 128 + (p >> 15);
}

inline int Abs(int v) { return v < 0 ? -v : v; }
inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The picture's byte at (x, y) for packed UYVY: the address of the macropixel holding x.
inline const MByte* Macropixel(const OFFSCREEN* p, int x, int y)
{
    return static_cast<const MByte*>(p->pixelArray.chunky.pPixel)
        + static_cast<ptrdiff_t>(y) * p->pixelArray.chunky.lLineBytes + (x >> 1) * 4;
}

// Y, U and V of the picture's pixel (x, y).
inline void PixelYuv(const OFFSCREEN* p, int x, int y, int* Y, int* U, int* V)
{
    const MByte* m = Macropixel(p, x, y);
    *U = m[0];
    *Y = m[1 + 2 * (x & 1)];
    *V = m[2];
}

// A picture the engine can read: UYVY with a pixel pointer, sides above 0 and whole rows.
bool ValidUyvy(const OFFSCREEN* p);

} // namespace rer

// Work pool, reciprocal tables, UYVY reductions and integer arithmetic (see rer_base.h).
#include "rer_base.h"

#include <cstring>

namespace {

// Header words of a pool: usable size, live block count, then each live block's offset.
uint32_t Word(const void* pool, size_t i)
{
    uint32_t w;
    std::memcpy(&w, static_cast<const MByte*>(pool) + 4 * i, 4);
    return w;
}

void SetWord(void* pool, size_t i, uint32_t w)
{
    std::memcpy(static_cast<MByte*>(pool) + 4 * i, &w, 4);
}

uint32_t LowestOffset(const void* pool)
{
    const uint32_t n = Word(pool, 1);
    return n == 0 ? Word(pool, 0) : Word(pool, 1 + n);
}

void BuildDivisionTables(int32_t* t)
{
    for (int i = 0; i < rer::kDivTableEntries; ++i) {
        t[i] = 4194304 / (i + 1);
        t[256 + i] = 8355840 / (i + 1);
        t[512 + i] = i == 0 ? 0 : 6553600 / i;
        t[768 + i] = i == 0 ? 0 : 3932160 / i;
    }
}

// One (Cb, Cr, Y) sample.
void Put(MByte* out, int cb, int cr, int y)
{
    out[0] = static_cast<MByte>(cb);
    out[1] = static_cast<MByte>(cr);
    out[2] = static_cast<MByte>(y);
}

// Factor 1 over the rectangle [x0, x0 + w) x [y0, y0 + h) of a picture `evenWidth` pixels wide
// (x0 and w even): each macropixel gives two samples; the missing half of the chroma is the
// mean with the neighbouring macropixel of the picture row, or the macropixel's own at its ends.
void Reduce1(
    const OFFSCREEN* p, int evenWidth, int x0, int y0, int w, int h, MByte* out, int stride)
{
    for (int j = 0; j < h; ++j) {
        MByte* o = out + static_cast<size_t>(j) * stride * 3;
        for (int x = x0; x < x0 + w; x += 2) {
            const MByte* m = rer::Macropixel(p, x, y0 + j);
            const int prevV = x >= 2 ? m[-2] : m[2];
            const int nextU = x + 2 < evenWidth ? m[4] : m[0];
            Put(o, m[0], (m[2] + prevV) >> 1, m[1]);
            o += 3;
            if (x + 1 < x0 + w) {
                Put(o, (m[0] + nextU) >> 1, m[2], m[3]);
                o += 3;
            }
        }
    }
}

// Factor 2: one sample per macropixel and pair of rows.
void Reduce2(const OFFSCREEN* p, int x0, int y0, int rw, int rh, MByte* out)
{
    for (int j = 0; j < rh; ++j)
        for (int i = 0; i < rw; ++i) {
            const MByte* a = rer::Macropixel(p, x0 + 2 * i, y0 + 2 * j);
            const MByte* b = rer::Macropixel(p, x0 + 2 * i, y0 + 2 * j + 1);
            Put(out + (static_cast<size_t>(j) * rw + i) * 3, (a[0] + b[0]) >> 1, (a[2] + b[2]) >> 1,
                (a[1] + a[3] + b[1] + b[3]) >> 2);
        }
}

struct Sparse {
    int rows[3];
    int rowCount;
    int perRow; // macropixels per sampled row
};

Sparse SparseOf(int n)
{
    if (n <= 4)
        return {{0, 2, 0}, 2, 2};
    if (n <= 6)
        return {{0, 2, 4}, 3, 3};
    if (n <= 9)
        return {{0, 3, 6}, 3, 3};
    if (n == 10)
        return {{0, 4, 8}, 3, 3};
    return {{0, 4, 8}, 3, 4};
}

// Factors 3 to 14: each sample is the mean of a sparse, evenly spread set of macropixels of its
// N x N block (the same set for U, V and one luma per macropixel).
void ReduceSparse(
    const OFFSCREEN* p, int evenWidth, int x0, int y0, int rw, int rh, int n, MByte* out)
{
    const Sparse s = SparseOf(n);
    const int lastMacro = evenWidth - 2;
    for (int j = 0; j < rh; ++j)
        for (int i = 0; i < rw; ++i) {
            int cols[4];
            if (n == 3) {
                // Overlapping pairs: of each group of three macropixels, sample k takes
                // macropixels k and k + 1.
                const int base = (x0 >> 1) + (i >> 1) * 3 + (i & 1);
                cols[0] = 2 * base;
                cols[1] = 2 * (base + 1);
            } else {
                const int bx = x0 + i * n;
                for (int k = 0; k < s.perRow; ++k)
                    cols[k] = (bx + k * n / s.perRow) & ~1;
            }
            int sums[3][3] = {}; // [row][U, V, Y]
            int cb9 = 0, cr9 = 0, y9 = 0;
            int count = 0;
            for (int r = 0; r < s.rowCount; ++r)
                for (int k = 0; k < s.perRow; ++k) {
                    const int c = cols[k] > lastMacro ? lastMacro : cols[k];
                    const MByte* m = rer::Macropixel(p, c, y0 + j * n + s.rows[r]);
                    sums[r][0] += m[0];
                    sums[r][1] += m[2];
                    sums[r][2] += m[1];
                    ++count;
                    if (count == 9 && s.perRow == 3) {
                        cb9 = m[0];
                        cr9 = m[2];
                        y9 = m[1];
                        sums[r][0] -= m[0];
                        sums[r][1] -= m[2];
                        sums[r][2] -= m[1];
                    }
                }
            int v[3];
            for (int c = 0; c < 3; ++c) {
                if (n <= 3) {
                    v[c] = (2 * (sums[0][c] >> 1) + (sums[1][c] >> 1)) / 3;
                } else if (n == 4) {
                    v[c] = (sums[0][c] + sums[1][c]) >> 2;
                } else if (n <= 10) {
                    const int ninth = c == 0 ? cb9 : (c == 1 ? cr9 : y9);
                    const int mean8 = (sums[0][c] + sums[1][c] + sums[2][c]) >> 3;
                    v[c] = (mean8 * 932064 + ninth * 116508) >> 20;
                } else {
                    v[c] = ((sums[0][c] + sums[1][c] + sums[2][c]) * 87381) >> 20;
                }
            }
            Put(out + (static_cast<size_t>(j) * rw + i) * 3, v[0], v[1], v[2]);
        }
}

} // namespace

bool rer::ValidUyvy(const OFFSCREEN* p)
{
    return p != nullptr && p->i32Width > 0 && p->i32Height > 0
        && p->pixelArray.chunky.pPixel != nullptr
        && p->pixelArray.chunky.lLineBytes >= 2 * p->i32Width;
}

MLong MemPoolInit(void* pool, MLong size)
{
    if (pool == nullptr || size < kRerPoolMinBytes)
        return -1;
    const auto end = reinterpret_cast<uintptr_t>(pool) + static_cast<uintptr_t>(size);
    const uint32_t usable = static_cast<uint32_t>(size) - static_cast<uint32_t>(end & 3);
    SetWord(pool, 0, usable);
    SetWord(pool, 1, 0);
    auto* tables = static_cast<int32_t*>(MemPoolAlloc(pool, 4 * 4 * rer::kDivTableEntries));
    if (tables == nullptr)
        return -1;
    BuildDivisionTables(tables);
    return 0;
}

void* MemPoolAlloc(void* pool, MLong bytes)
{
    if (pool == nullptr || bytes < 0)
        return nullptr;
    const uint32_t rounded = (static_cast<uint32_t>(bytes) + 3u) & ~3u;
    const uint32_t n = Word(pool, 1);
    const uint32_t lowest = LowestOffset(pool);
    const uint32_t tableEnd = 8 + 4 * n;
    // The pool keeps 8 bytes between its offset table and its lowest block.
    if (lowest < tableEnd + 8 || lowest - tableEnd - 8 < rounded + 4u || rounded > lowest)
        return nullptr;
    const uint32_t offset = lowest - rounded;
    SetWord(pool, 2 + n, offset);
    SetWord(pool, 1, n + 1);
    return static_cast<MByte*>(pool) + offset;
}

void MemPoolFree(void* pool, void* block)
{
    if (pool == nullptr || block == nullptr)
        return;
    const uint32_t n = Word(pool, 1);
    if (n == 0)
        return;
    if (static_cast<MByte*>(pool) + Word(pool, 1 + n) == block)
        SetWord(pool, 1, n - 1);
}

MLong MemPoolAvail(void* pool)
{
    if (pool == nullptr)
        return 0;
    const int64_t room = int64_t(LowestOffset(pool)) - 4 * int64_t(Word(pool, 1)) - 12;
    return room <= 0 ? 0 : static_cast<MLong>(room & ~int64_t(3));
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void MemPoolUninit(void* pool)
{
    if (pool != nullptr)
        SetWord(pool, 1, 0);
}

const int32_t* MemPoolDivisionMap(void* pool)
{
    if (pool == nullptr || Word(pool, 1) == 0)
        return nullptr;
    return reinterpret_cast<const int32_t*>(static_cast<MByte*>(pool) + Word(pool, 2));
}

void ResampleImage(const OFFSCREEN* picture, MLong formatId, const TRedEyeBlock* block,
    MByte* /*accumulator*/, MByte* out, MLong factor)
{
    if (block == nullptr || out == nullptr || block->reducedWidth <= 0 || block->reducedHeight <= 0)
        return;
    const int rw = block->reducedWidth, rh = block->reducedHeight;
    std::memset(out, 128, static_cast<size_t>(rw) * rh * 3);
    if (formatId != kRerFormatUyvy || factor < 1 || factor > 14 || !rer::ValidUyvy(picture))
        return;
    const int n = static_cast<int>(factor);
    const int evenWidth = picture->i32Width & ~1;
    const int x0 = block->x & ~1, y0 = block->y;
    // Only whole samples inside the picture are reduced; the rest keep 128.
    int cols = rw, rows = rh;
    if (x0 < 0 || y0 < 0 || evenWidth < 2)
        return;
    if (n == 1) {
        cols = evenWidth - x0 < cols ? evenWidth - x0 : cols;
        rows = picture->i32Height - y0 < rows ? picture->i32Height - y0 : rows;
        if (cols > 0 && rows > 0)
            Reduce1(picture, evenWidth, x0, y0, cols & ~1, rows, out, rw);
        return;
    }
    if ((evenWidth - x0) / n < cols)
        cols = (evenWidth - x0) / n;
    if ((picture->i32Height - y0) / n < rows)
        rows = (picture->i32Height - y0) / n;
    if (cols <= 0 || rows <= 0)
        return;
    if (cols < rw || rows < rh) {
        // Reduce into the first rows of out with a narrower stride, then spread them out.
        MByte* tmp = out;
        if (n == 2)
            Reduce2(picture, x0, y0, cols, rows, tmp);
        else
            ReduceSparse(picture, evenWidth, x0, y0, cols, rows, n, tmp);
        for (int j = rows - 1; j >= 0; --j) {
            std::memmove(out + static_cast<size_t>(j) * rw * 3,
                tmp + static_cast<size_t>(j) * cols * 3, static_cast<size_t>(cols) * 3);
            std::memset(out + (static_cast<size_t>(j) * rw + cols) * 3, 128,
                static_cast<size_t>(rw - cols) * 3);
        }
        return;
    }
    if (n == 2)
        Reduce2(picture, x0, y0, rw, rh, out);
    else
        ReduceSparse(picture, evenWidth, x0, y0, rw, rh, n, out);
}

void CropImage(
    const OFFSCREEN* picture, MLong formatId, MByte* out, MLong x0, MLong y0, MLong x1, MLong y1)
{
    if (formatId != kRerFormatUyvy || out == nullptr || !rer::ValidUyvy(picture))
        return;
    const int evenWidth = picture->i32Width & ~1;
    const int left = x0 & ~1;
    if (left < 0 || y0 < 0 || x1 >= evenWidth || y1 >= picture->i32Height || x1 < left || y1 < y0)
        return;
    const int w = x1 - left + 1, h = y1 - y0 + 1;
    Reduce1(picture, evenWidth, left, y0, w, h, out, w);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage1_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 1);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage2_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 2);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage3_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 3);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage4_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 4);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage5_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 5);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage6_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 6);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage7_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 7);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage8_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 8);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage9_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 9);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage10_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 10);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage11_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 11);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage12_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 12);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage13_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 13);
}

// reach-kept: per-factor entry of the reduction; the scan calls ResampleImage
void ResampleImage14_CBYCRY(
    const OFFSCREEN* picture, const TRedEyeBlock* block, MByte* accumulator, MByte* out)
{
    ResampleImage(picture, kRerFormatUyvy, block, accumulator, out, 14);
}

// reach-kept: arithmetic helper of the base layer; the engine does not call it
void InitDivisionMap(int32_t* tables)
{
    if (tables != nullptr)
        BuildDivisionTables(tables);
}

MByte** KRER_MoveTo(MByte** pixel, MLong lineBytes, MLong formatId, MLong x, MLong y)
{
    if (pixel != nullptr && formatId == kRerFormatUyvy)
        *pixel += static_cast<ptrdiff_t>(y) * lineBytes + (x / 2) * 4;
    return pixel;
}

MLong IsValidPitch(const OFFSCREEN* picture, MLong formatId)
{
    return formatId == kRerFormatUyvy && picture != nullptr
        && picture->pixelArray.chunky.lLineBytes >= 2 * picture->i32Width;
}

MDWord MSRoot_Long(MDWord x)
{
    if (x == 0)
        return 0;
    MDWord r = x <= 64    ? 1
        : x <= 4096       ? 8
        : x <= 262144     ? 64
        : x <= 16777216   ? 512
        : x <= 1073741824 ? 4096
                          : 32768;
    while (static_cast<uint64_t>(r) * r < x / 4)
        r *= 2;
    for (int step = 1;; ++step) {
        const MDWord b = static_cast<MDWord>((static_cast<uint64_t>(r) + x / r) >> 1);
        if (b == r || step == 10)
            return r;
        r = b;
    }
}

// reach-kept: arithmetic helper of the base layer; the engine does not call it
MDWord MSRoot_Int(MDWord x, MLong /*ignored*/) { return MSRoot_Long(x); }

MDWord RER_MSRoot_Int64(MDWord low, MDWord high)
{
    if (high == 0)
        return MSRoot_Long(low);
    const uint64_t x = (static_cast<uint64_t>(high) << 32) | low;
    int shifts = 0;
    for (MDWord h = high; h >= 4; h >>= 2)
        ++shifts;
    const int n = 16 - (1 + shifts);
    uint64_t r = (uint64_t(1) << (32 - n)) - 1;
    for (int step = 0; step < 15; ++step) {
        uint64_t q = x / r;
        if (q > 0xFFFFFFFFu)
            q = 0xFFFFFFFFu;
        const uint64_t b = (r >> 1) + (q >> 1) + (r & q & 1);
        if (b == r || b == 0)
            break;
        r = b;
    }
    return static_cast<MDWord>(r);
}

void RER_Multi32to64(MDWord out[2], MDWord a, MDWord b)
{
    const uint64_t p = static_cast<uint64_t>(a) * b;
    out[0] = static_cast<MDWord>(p);
    out[1] = static_cast<MDWord>(p >> 32);
}

void RER_Int64Sub(MDWord out[2], MDWord aLow, MDWord aHigh, MDWord bLow, MDWord bHigh)
{
    const uint64_t d = ((static_cast<uint64_t>(aHigh) << 32) | aLow)
        - ((static_cast<uint64_t>(bHigh) << 32) | bLow);
    out[0] = static_cast<MDWord>(d);
    out[1] = static_cast<MDWord>(d >> 32);
}

// reach-kept: arithmetic helper of the base layer; the engine does not call it
MDWord RER_DivI64to32(MDWord low, MDWord high, MDWord divisor, MDWord* remainder)
{
    if (divisor == 0) {
        if (remainder != nullptr)
            *remainder = 0;
        return 0;
    }
    const uint64_t x = (static_cast<uint64_t>(high) << 32) | low;
    if (remainder != nullptr)
        *remainder = static_cast<MDWord>(x % divisor);
    return static_cast<MDWord>(x / divisor);
}

MLong combination2(MLong n) { return n >= 2 ? n * (n - 1) / 2 : 0; }

MLong log2_ll(MDWord x)
{
    MLong r = 0;
    while (x >= 2) {
        x >>= 1;
        ++r;
    }
    return r;
}

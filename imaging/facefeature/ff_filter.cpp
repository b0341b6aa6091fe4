// Resize, smoothing and corner filters of the facial-feature pipeline. Every filter replicates
// the border pixels and takes its scratch rows from the general allocator of the caller's
// arena; smoothing and the corner map run through the filter states (ff_filterstate.h).
#include "ff_filter.h"
#include "ff_filterstate.h"
#include "ff_records.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace facefeature {

namespace {

// A scratch block of the general allocator, freed when the holder goes.
class Scratch {
public:
    // The request can fail, so callers test the holder before using as(). The block is released by
    // the destructor with the same arena handle, which lets every early return below skip an
    // explicit free.
    Scratch(MDWord bytes, MHandle arena) : arena_(arena), p_(afAlloc(bytes, arena)) { }
    ~Scratch() { (void)afFree(&p_, arena_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    template <typename T> T* as() const { return static_cast<T*>(p_); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    MHandle arena_;
    MPVoid p_;
};

bool Is8u(const afImage* image) { return image->depth == AF_IPL_DEPTH_8U; }
bool Is32f(const afImage* image) { return image->depth == FF_DEPTH_32F; }

} // namespace

// Copies whole elements of es bytes, so one routine covers any depth and channel count. Source
// columns are worked out once into a table; if that table cannot be allocated, the destination
// stays untouched.
void iafResize_NN_8u_C1R(const MByte* src, MLong sstep, MLong sw, MLong sh, MByte* dst, MLong dstep,
    MLong dw, MLong dh, MLong es, MHandle arena)
{
    Scratch table(static_cast<MDWord>(dw * sizeof(MLong)), arena);
    if (!table)
        return;
    MLong* col = table.as<MLong>();
    for (MLong i = 0; i < dw; ++i) {
        // Rounds i * sw / dw to the nearest source column with halves going down, in 64 bits so
        // that the product cannot overflow. With sw 4 and dw 8, column 3 sits at 1.5 and gives (7
        // + 24) / 16 = 1.
        MLong e = static_cast<MLong>((int64_t(dw) - 1 + 2 * int64_t(i) * sw) / (2 * int64_t(dw)));
        // Enlarging can round one past the end: sw 2 and dw 8 give (7 + 28) / 16 = 2 for column 7,
        // brought back to 1. The quotient never exceeds sw, so a single decrement is enough.
        if (e > sw - 1)
            --e;
        // Stored as a byte offset, ready to be added to the row pointer.
        col[i] = e * es;
    }
    for (MLong j = 0; j < dh; ++j) {
        MLong e = static_cast<MLong>((int64_t(dh) - 1 + 2 * int64_t(j) * sh) / (2 * int64_t(dh)));
        if (e > sh - 1)
            --e;
        const MByte* s = src + static_cast<intptr_t>(e) * sstep;
        MByte* d = dst + static_cast<intptr_t>(j) * dstep;
        for (MLong i = 0; i < dw; ++i)
            std::memcpy(d + i * es, s + col[i], static_cast<size_t>(es));
    }
}

// Samples at i * sw / dw and j * sh / dh without a half-pixel shift, so output pixel (0, 0) is
// source pixel (0, 0). Weights are fixed point in 1/256 steps for both directions.
void iafResize_Bilinear_8u_CnR(const MByte* src, MLong sstep, MLong sw, MLong sh, MByte* dst,
    MLong dstep, MLong dw, MLong dh, MLong c, MHandle arena)
{
    Scratch tables(static_cast<MDWord>(dw * 2 * sizeof(MLong)), arena);
    if (!tables)
        return;
    MLong* offset = tables.as<MLong>();
    MLong* ax = offset + dw;
    // First output column that falls on the last source column, or dw when there is none. Source
    // positions never decrease with i, so every column from edge on has no right neighbour. With
    // sw 4 and dw 8 it is 6.
    MLong edge = dw;
    for (MLong i = 0; i < dw; ++i) {
        const float u = static_cast<float>(i) * static_cast<float>(sw) / static_cast<float>(dw);
        const MLong sx = static_cast<MLong>(u);
        offset[i] = sx * c;
        ax[i] = afRound((u - static_cast<float>(sx)) * 256);
        if (sx >= sw - 1 && edge == dw)
            edge = i;
    }
    for (MLong j = 0; j < dh; ++j) {
        const float v = static_cast<float>(j) * static_cast<float>(sh) / static_cast<float>(dh);
        const MLong sy = static_cast<MLong>(v);
        const MLong by = afRound((v - static_cast<float>(sy)) * 256);
        const MByte* r0 = src + static_cast<intptr_t>(sy) * sstep;
        // The last source row is its own lower neighbour, which keeps the read inside the image.
        const MByte* r1 = sy >= sh - 1 ? r0 : r0 + sstep;
        MByte* d = dst + static_cast<intptr_t>(j) * dstep;
        for (MLong i = 0; i < dw; ++i)
            for (MLong ch = 0; ch < c; ++ch) {
                // Only columns before edge may read the pixel at o + c.
                if (i < edge) {
                    const MLong o = offset[i] + ch;
                    const MLong p = r0[o], pp = r0[o + c], q = r1[o], qq = r1[o + c];
                    // Each horizontal blend carries a factor 256 and the vertical one a second,
                    // hence 0x8000 as one half and the shift by 16. Pixels 10, 20 over 30, 40 with
                    // both weights 128 give top 3840 and bottom 8960, then 1671168 >> 16 = 25.
                    const MLong top = p * 256 + ax[i] * (pp - p);
                    const MLong bottom = q * 256 + ax[i] * (qq - q);
                    d[i * c + ch]
                        = static_cast<MByte>((by * (bottom - top) + top * 256 + 0x8000) >> 16);
                } else {
                    const MLong o = (edge < dw ? offset[edge] : offset[dw - 1]) + ch;
                    const MLong p = r0[o], q = r1[o];
                    // Only the vertical blend is left at the right edge, with a single factor 256.
                    // For p 100, q 50 and by 128 it is 100 - ((6400 + 127) >> 8) = 75.
                    d[i * c + ch] = static_cast<MByte>(p - ((by * (p - q) + 127) >> 8));
                }
            }
    }
}

void afResize(MHandle arena, const afImage* src, afImage* dst, MLong interpolation)
{
    if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr
        || src->depth != dst->depth || src->channels != dst->channels || src->width <= 0
        || src->height <= 0 || dst->width <= 0 || dst->height <= 0)
        return;
    // Bytes per pixel, from the bits in the low byte of the depth code: three float channels give
    // 3 * 32 / 8 = 12.
    const MLong es = src->channels * static_cast<MLong>((src->depth & 0xFF) / 8);
    if (interpolation == 0)
        iafResize_NN_8u_C1R(src->pixels, src->rowBytes, src->width, src->height, dst->pixels,
            dst->rowBytes, dst->width, dst->height, es, arena);
    else if (Is8u(src) && src->channels >= 1 && src->channels <= 4)
        iafResize_Bilinear_8u_CnR(src->pixels, src->rowBytes, src->width, src->height, dst->pixels,
            dst->rowBytes, dst->width, dst->height, src->channels, arena);
}

void afSmooth(MHandle arena, const afImage* src, afImage* dst, MLong type, MLong size1, MLong size2)
{
    if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr
        || src->width != dst->width || src->height != dst->height || src->depth != dst->depth
        || src->channels != dst->channels || src->width <= 0 || src->height <= 0 || size1 <= 0
        || (!Is8u(src) && !Is32f(src)))
        return;
    if (size2 <= 0)
        size2 = size1;
    // A single row needs no vertical pass. For the unscaled sum this also changes the result: the
    // replicated row would otherwise be counted size2 times.
    if (src->height == 1)
        size2 = 1;
    // The second entry is both input and output: the workers read the row count there and
    // overwrite it with the rows written.
    MLong size[2] = {src->width, src->height};
    const MByte* in = src->pixels;
    MByte* out = dst->pixels;
    if (Is8u(src) && type != AF_BLUR) {
        // The 8-bit smoothings other than the box mean are not served.
        if (type == AF_GAUSSIAN)
            iafGaussianBlur_8u_CnR(in, src->rowBytes, out, dst->rowBytes, size, nullptr, 0);
        else if (type == AF_MEDIAN)
            iafMedianBlur_8u_CnR(in, src->rowBytes, out, dst->rowBytes, size, nullptr, 0);
        else if (type == AF_BILATERAL)
            iafBilateralFiltering_8u_CnR(in, src->rowBytes, out, dst->rowBytes, size, nullptr, 0);
        return;
    }
    afFilterState* state = nullptr;
    // The state stays null for types the float path does not handle and for kernels over the size
    // limit; the destination is then left as it was.
    iafSmoothInitAlloc(arena, src->width, AF_ROW_32F, src->channels, size1, size2, type, &state);
    if (state == nullptr)
        return;
    // Working in place is possible because a source row is copied into the state's ring before the
    // output row of the same index is stored. The final branch serves both box types; the divisor
    // set in the state tells mean from sum.
    if (Is8u(src))
        iafBlur_8u_CnR(in, src->rowBytes, out, dst->rowBytes, size, state, AF_STRIP_WHOLE);
    else if (type == AF_GAUSSIAN)
        iafGaussianBlur_32f_CnR(reinterpret_cast<const float*>(in), src->rowBytes,
            reinterpret_cast<float*>(out), dst->rowBytes, size, state, AF_STRIP_WHOLE);
    else
        iafBlur_32f_CnR(reinterpret_cast<const float*>(in), src->rowBytes,
            reinterpret_cast<float*>(out), dst->rowBytes, size, state, AF_STRIP_WHOLE);
    iafSmoothFree(&state, arena);
}

void afCornerMinEigenVal(
    MHandle arena, const afImage* src, afImage* dst, MLong block, MLong aperture)
{
    if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr
        || !Is8u(src) || !Is32f(dst) || src->channels != 1 || dst->channels != 1
        || src->width != dst->width || src->height != dst->height)
        return;
    // The remaining checks, on the image size and the block size, are made by the worker, which
    // also owns all the scratch memory.
    iafMinEigenVal_8u32f_C1R(src->pixels, src->rowBytes, reinterpret_cast<float*>(dst->pixels),
        dst->rowBytes, src->width, src->height, block, aperture, arena);
}

// The image must hold 32-bit floats, as its depth is not tested here. Any of the four result
// pointers may be null. When no pixel is compared, both positions come back as (-1, -1).
void afLocMaxMin(const afImage* image, const MLong* rect, double* minimum, double* maximum,
    afPointT* minimumAt, afPointT* maximumAt)
{
    MLong x0 = 0, y0 = 0, x1 = image->width - 1, y1 = image->height - 1;
    if (rect != nullptr) {
        x0 = std::max<MLong>(rect[0], 0);
        y0 = std::max<MLong>(rect[1], 0);
        x1 = std::min(rect[2], image->width - 1);
        y1 = std::min(rect[3], image->height - 1);
    }
    double mn = FLT_MAX, mx = -FLT_MAX;
    afPointT mnAt{-1, -1}, mxAt{-1, -1};
    for (MLong y = y0; y <= y1; ++y)
        for (MLong x = x0; x <= x1; ++x) {
            const double v = ffRowF(image, y)[x];
            // Strict comparisons make the first of equal values win, and a NaN pixel fails both
            // tests, so it is never reported.
            if (v < mn) {
                mn = v;
                mnAt = {x, y};
            }
            if (v > mx) {
                mx = v;
                mxAt = {x, y};
            }
        }
    if (minimum != nullptr)
        *minimum = mn;
    if (maximum != nullptr)
        *maximum = mx;
    if (minimumAt != nullptr)
        *minimumAt = mnAt;
    if (maximumAt != nullptr)
        *maximumAt = mxAt;
}

} // namespace facefeature

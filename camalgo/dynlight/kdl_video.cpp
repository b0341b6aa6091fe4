// Video dynamic lighting: the four-frame temporal range filter that smooths each byte with the
// same byte of the neighbouring frames, and KDL_VideoDynamiclight, which runs it and the still
// path frame by frame, with an automatic mode that derives the contrast from the scene.
#include <cmath>
#include <cstring>

#include "kdl.h"
#include "mmem.h"

namespace {

constexpr int kWeightEntries = 511;

bool FilteredFormat(MLong f)
{
    return f == KDL_FORMAT_UYVY || f == KDL_FORMAT_YUY2 || f == KDL_FORMAT_YUV420P;
}

// Centre slot per current slot k: the frame two frames before the current one.
inline int CentreSlot(int k) { return (k + 2) & 3; }

// One output byte from the four history values of a byte; slot `centre` holds the centre.
inline MByte Smooth(const MByte* h, int centre, const MLong* w)
{
    const int c = h[centre];
    unsigned sum = unsigned(c) * unsigned(w[0]);
    int weights = w[0];
    for (int s = 0; s < 4; ++s) {
        if (s == centre)
            continue;
        const int wt = w[h[s] - c];
        sum += unsigned(h[s]) * unsigned(wt);
        weights += wt;
    }
    return MByte((sum * scaletab[weights]) >> 15);
}

// Packed rows: each 4-byte pixel pair owns 16 history bytes, slot s at 4s..4s + 3.
void PackedRow(
    const MByte* src, MByte* history, MLong width, MByte* dst, const MLong* centre, int slot)
{
    const int c = CentreSlot(slot);
    MByte h[4];
    for (MLong pair = 0; pair < width / 2; ++pair) {
        MByte* hist = history + 16 * pair;
        std::memcpy(hist + 4 * slot, src + 4 * pair, 4);
        for (int b = 0; b < 4; ++b) {
            for (int s = 0; s < 4; ++s)
                h[s] = hist[4 * s + b];
            dst[4 * pair + b] = Smooth(h, c, centre);
        }
    }
}

// One plane row: each byte owns 4 history bytes, slot s at byte s.
void PlaneRow(
    const MByte* src, MByte* history, MLong width, MByte* dst, const MLong* centre, int slot)
{
    const int c = CentreSlot(slot);
    for (MLong x = 0; x < width; ++x) {
        MByte* hist = history + 4 * x;
        hist[slot] = src[x];
        dst[x] = Smooth(hist, c, centre);
    }
}

} // namespace

#define KDL_KERNELS(n)                                                                             \
    extern "C" ZJX_EXPORT void TempSmooth_UYVY_Kernel_4_line_##n(const MByte* src, MByte* history, \
        MLong width, MByte* dst, const MLong* centre, const MWord*)                                \
    {                                                                                              \
        PackedRow(src, history, width, dst, centre, n);                                            \
    }                                                                                              \
    extern "C" ZJX_EXPORT void TempSmooth_1C_Kernel_4_line_##n(const MByte* src, MByte* history,   \
        MLong width, MByte* dst, const MLong* centre, const MWord*)                                \
    {                                                                                              \
        PlaneRow(src, history, width, dst, centre, n);                                             \
    }
KDL_KERNELS(0)
KDL_KERNELS(1)
KDL_KERNELS(2)
KDL_KERNELS(3)
#undef KDL_KERNELS

namespace {

using RowKernel = void (*)(const MByte*, MByte*, MLong, MByte*, const MLong*, const MWord*);
constexpr RowKernel kPackedKernels[4]
    = {TempSmooth_UYVY_Kernel_4_line_0, TempSmooth_UYVY_Kernel_4_line_1,
        TempSmooth_UYVY_Kernel_4_line_2, TempSmooth_UYVY_Kernel_4_line_3};
constexpr RowKernel kPlaneKernels[4] = {TempSmooth_1C_Kernel_4_line_0,
    TempSmooth_1C_Kernel_4_line_1, TempSmooth_1C_Kernel_4_line_2, TempSmooth_1C_Kernel_4_line_3};

} // namespace

MRESULT KDL_InitTempFiltering(
    MHandle arena, KDL_TempFilter** filter, MLong width, MLong height, MLong format)
{
    if (filter == nullptr || !FilteredFormat(format) || width < 0 || height < 0 || (width & 1)
        || (height & 1))
        return MERR_INVALID_PARAM;
    auto* f = static_cast<KDL_TempFilter*>(MMemAlloc(arena, sizeof(KDL_TempFilter)));
    if (f == nullptr)
        return MERR_NO_MEMORY;
    std::memset(f, 0, sizeof *f);
    f->arena = arena;
    f->first = 1;
    f->sigma = -1;
    const int64_t pixels = int64_t(width) * height;
    const int64_t bytes = format == KDL_FORMAT_YUV420P ? 6 * pixels : 8 * pixels;
    if (bytes > 0x7fffffff) {
        MMemFree(arena, f);
        return MERR_NO_MEMORY;
    }
    f->history = static_cast<MByte*>(MMemAlloc(arena, static_cast<MLong>(bytes)));
    if (f->history != nullptr) {
        if (format == KDL_FORMAT_YUV420P) {
            f->historyU = f->history + 4 * pixels;
            f->historyV = f->history + 5 * pixels;
        }
        f->weights = static_cast<MLong*>(MMemAlloc(arena, kWeightEntries * 4));
    }
    if (f->weights == nullptr) {
        KDL_UninitTempFiltering(&f);
        return MERR_NO_MEMORY;
    }
    *filter = f;
    return MOK;
}

void KDL_UninitTempFiltering(KDL_TempFilter** filter)
{
    if (filter == nullptr || *filter == nullptr)
        return;
    KDL_TempFilter* f = *filter;
    if (f->history != nullptr)
        MMemFree(f->arena, f->history);
    if (f->weights != nullptr)
        MMemFree(f->arena, f->weights);
    MMemFree(f->arena, f);
    *filter = nullptr;
}

MRESULT KDL_ResetTempFiltering(KDL_TempFilter* filter)
{
    if (filter == nullptr)
        return MERR_INVALID_PARAM;
    filter->first = 1;
    filter->slot = 0;
    return MOK;
}

namespace {

void BuildWeights(KDL_TempFilter* f, MLong sigma)
{
    MLong* centre = f->weights + 255;
    std::memset(f->weights, 0, kWeightEntries * 4);
    const float twoSigma2 = -2.0f * static_cast<float>(sigma) * static_cast<float>(sigma);
    for (int j = 0; j < 256; ++j) {
        const float q = static_cast<float>(j * j) / twoSigma2;
        const int w = static_cast<int>(64.0f * static_cast<float>(std::exp(double(q))) + 0.5f);
        if (w == 0)
            break;
        centre[j] = centre[-j] = w;
    }
    f->sigma = sigma;
}

void FilterPlane(const MByte* src, MLong width, MLong height, MLong srcPitch, MByte* dst,
    MLong dstPitch, MByte* history, const KDL_TempFilter* f, bool first)
{
    for (MLong y = 0; y < height; ++y) {
        const MByte* s = src + intptr_t(y) * srcPitch;
        MByte* d = dst + intptr_t(y) * dstPitch;
        MByte* h = history + intptr_t(y) * 4 * width;
        if (first) {
            for (MLong x = 0; x < width; ++x)
                std::memset(h + 4 * x, s[x], 4);
            std::memmove(d, s, static_cast<size_t>(width));
        } else {
            kPlaneKernels[f->slot](s, h, width, d, f->weights + 255, scaletab);
        }
    }
}

} // namespace

extern "C" ZJX_EXPORT void kdlTempFilterPlane(const MByte* src, MLong width, MLong height,
    MLong srcPitch, MByte* dst, MLong dstPitch, MByte* history, const KDL_TempFilter* filter)
{
    FilterPlane(src, width, height, srcPitch, dst, dstPitch, history, filter, filter->first != 0);
}

MRESULT KDL_DoTempFiltering(
    KDL_TempFilter* filter, const OFFSCREEN* src, const OFFSCREEN* dst, MLong sigma)
{
    if (filter == nullptr)
        return MERR_INVALID_PARAM;
    if (sigma == 0)
        return MOK;
    if (src == nullptr || dst == nullptr)
        return MERR_INVALID_PARAM;
    if (sigma != filter->sigma)
        BuildWeights(filter, sigma);
    const MLong w = src->i32Width, h = src->i32Height;
    const bool first = filter->first != 0;
    switch (src->u32PixelArrayFormat) {
    case KDL_FORMAT_UYVY:
    case KDL_FORMAT_YUY2: {
        const auto* s0 = static_cast<const MByte*>(src->pixelArray.chunky.pPixel);
        auto* d0 = static_cast<MByte*>(dst->pixelArray.chunky.pPixel);
        const MLong sp = src->pixelArray.chunky.lLineBytes, dp = dst->pixelArray.chunky.lLineBytes;
        for (MLong y = 0; y < h; ++y) {
            const MByte* s = s0 + intptr_t(y) * sp;
            MByte* d = d0 + intptr_t(y) * dp;
            MByte* hist = filter->history + intptr_t(y) * 8 * w;
            if (first) {
                for (MLong pair = 0; pair < w / 2; ++pair)
                    for (int slot = 0; slot < 4; ++slot)
                        std::memcpy(hist + 16 * pair + 4 * slot, s + 4 * pair, 4);
                std::memmove(d, s, static_cast<size_t>(2 * w));
            } else {
                kPackedKernels[filter->slot](s, hist, w, d, filter->weights + 255, scaletab);
            }
        }
        break;
    }
    case KDL_FORMAT_YUV420P: {
        const auto& s = src->pixelArray.planar;
        const auto& d = dst->pixelArray.planar;
        MByte* histories[3] = {filter->history, filter->historyU, filter->historyV};
        for (int plane = 0; plane < 3; ++plane) {
            const MLong pw = plane == 0 ? w : w / 2, ph = plane == 0 ? h : h / 2;
            FilterPlane(static_cast<const MByte*>(s.pPixelArray[plane]), pw, ph,
                s.lLinebytesArray[plane], static_cast<MByte*>(d.pPixelArray[plane]),
                d.lLinebytesArray[plane], histories[plane], filter, first);
        }
        break;
    }
    default:
        break;
    }
    filter->slot = (filter->slot + 1) & 3;
    filter->first = 0;
    return MOK;
}

MRESULT KDL_VideoDynamiclight(MHandle arena, KDL_Engine* handle, const OFFSCREEN* source,
    const OFFSCREEN* destination, const KDL_VideoParam* param)
{
    if (handle == nullptr || source == nullptr)
        return MERR_INVALID_PARAM;
    if (destination == nullptr)
        destination = source;
    if (param != nullptr) {
        handle->param = *param;
        if (param->tempFilter != 0) {
            // A frame of another size or format than the filter's history gets a new filter.
            if (handle->tempFilter != nullptr
                && (handle->tempWidth != source->i32Width || handle->tempHeight != source->i32Height
                    || handle->tempFormat != source->u32PixelArrayFormat))
                KDL_UninitTempFiltering(&handle->tempFilter);
            if (handle->tempFilter == nullptr) {
                const MRESULT r = KDL_InitTempFiltering(arena, &handle->tempFilter,
                    source->i32Width, source->i32Height, source->u32PixelArrayFormat);
                if (r != MOK)
                    return r;
                handle->tempWidth = source->i32Width;
                handle->tempHeight = source->i32Height;
                handle->tempFormat = source->u32PixelArrayFormat;
            }
            const MRESULT r = KDL_DoTempFiltering(handle->tempFilter, source, source, 9);
            if (r != MOK)
                return r;
        } else {
            KDL_UninitTempFiltering(&handle->tempFilter);
        }
    } else {
        (void)KDL_GetVideoDefaultParam(&handle->param); // a valid record: 0
        KDL_UninitTempFiltering(&handle->tempFilter);
    }
    if (handle->param.autoContrast != 0) {
        const MLong brightness = handle->param.base.brightness;
        (void)KDL_GetVideoDefaultParam(&handle->param); // a valid record: 0
        handle->param.base.brightness = brightness;
        handle->param.autoContrast = param != nullptr ? param->autoContrast : 1;
    } else {
        handle->keptContrast = -128;
    }
    return KDL_ImageDynamiclight(arena, source, handle, destination);
}

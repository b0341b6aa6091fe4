// Resize, smoothing and corner filters of the facial-feature pipeline. Every filter replicates
// the border pixels, works on whole images and takes its scratch rows from the general
// allocator of the caller's arena.
#include "ff_filter.h"
#include "ff_records.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace facefeature {

namespace {

// Gaussian kernels of sizes 1, 3, 5, 7.
const float small_gaussian_tab[4][7]
    = {{1.f}, {0.25f, 0.5f, 0.25f}, {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
        {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};

// A scratch block of the general allocator, freed when the holder goes.
class Scratch {
public:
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

void GaussianKernel(MLong n, float* k)
{
    if (n <= 7) {
        std::copy_n(small_gaussian_tab[n / 2], n, k);
        return;
    }
    const double sigma = (n / 2 - 1) * 0.3 + 0.8;
    const MLong c = n / 2;
    std::fill_n(k, n, 0.f);
    k[c] = static_cast<float>(0.3989422804014327 / sigma);
    double sum = k[c];
    for (MLong j = 1; j <= (n + 1) / 2 - 1; ++j) {
        const float t = static_cast<float>(
            std::exp(j * j * (-0.5 / (sigma * sigma))) * 0.3989422804014327 / sigma);
        k[c + j] = k[c - j] = t;
        sum += static_cast<double>(t + t);
    }
    const float fix = static_cast<float>((1 - sum) * 0.5);
    k[0] += fix;
    k[n - 1] += fix;
}

// Separable pass over a float plane with replicated borders: rows by kx, then columns by ky.
bool SeparableF(MHandle arena, const afImage* src, afImage* dst, const float* kx, MLong nx,
    const float* ky, MLong ny, bool sumOnly, double divisor)
{
    const MLong w = src->width, h = src->height, c = src->channels;
    Scratch tmp(static_cast<MDWord>(size_t(w) * h * c * sizeof(double)), arena);
    if (!tmp)
        return false;
    double* t = tmp.as<double>();
    const MLong ax = nx / 2, ay = ny / 2;
    for (MLong y = 0; y < h; ++y) {
        const float* row = ffRowF(src, y);
        for (MLong x = 0; x < w; ++x)
            for (MLong ch = 0; ch < c; ++ch) {
                double s = 0;
                for (MLong i = 0; i < nx; ++i) {
                    const MLong xx = std::clamp<MLong>(x - ax + i, 0, w - 1);
                    s += (sumOnly ? 1.0 : double(kx[i])) * row[xx * c + ch];
                }
                t[(size_t(y) * w + x) * c + ch] = sumOnly ? static_cast<float>(s) : s;
            }
    }
    const bool scale = sumOnly && std::fabs(divisor - 1) >= 1e-5;
    const float recip = static_cast<float>(1.0 / divisor);
    for (MLong y = 0; y < h; ++y) {
        float* out = ffRowF(dst, y);
        for (MLong x = 0; x < w; ++x)
            for (MLong ch = 0; ch < c; ++ch) {
                double s = 0;
                for (MLong j = 0; j < ny; ++j) {
                    const MLong yy = std::clamp<MLong>(y - ay + j, 0, h - 1);
                    s += (sumOnly ? 1.0 : double(ky[j])) * t[(size_t(yy) * w + x) * c + ch];
                }
                out[x * c + ch] = scale ? static_cast<float>(s) * recip : static_cast<float>(s);
            }
    }
    return true;
}

// Box mean of 8-bit rows with replicated borders: (sum + t / 2) / t with t = nx x ny.
bool BoxMean8u(MHandle arena, const afImage* src, afImage* dst, MLong nx, MLong ny)
{
    const MLong w = src->width, h = src->height, c = src->channels;
    Scratch tmp(static_cast<MDWord>(size_t(w) * h * c * sizeof(MLong)), arena);
    if (!tmp)
        return false;
    MLong* t = tmp.as<MLong>();
    const MLong ax = nx / 2, ay = ny / 2, area = nx * ny;
    for (MLong y = 0; y < h; ++y) {
        const MByte* row = ffRow(src, y);
        for (MLong x = 0; x < w; ++x)
            for (MLong ch = 0; ch < c; ++ch) {
                MLong s = 0;
                for (MLong i = 0; i < nx; ++i)
                    s += row[std::clamp<MLong>(x - ax + i, 0, w - 1) * c + ch];
                t[(size_t(y) * w + x) * c + ch] = s;
            }
    }
    for (MLong y = 0; y < h; ++y) {
        MByte* out = ffRow(dst, y);
        for (MLong x = 0; x < w; ++x)
            for (MLong ch = 0; ch < c; ++ch) {
                MLong s = 0;
                for (MLong j = 0; j < ny; ++j)
                    s += t[(size_t(std::clamp<MLong>(y - ay + j, 0, h - 1)) * w + x) * c + ch];
                out[x * c + ch] = static_cast<MByte>((s + area / 2) / area);
            }
    }
    return true;
}

} // namespace

void iafResize_NN_8u_C1R(const MByte* src, MLong sstep, MLong sw, MLong sh, MByte* dst, MLong dstep,
    MLong dw, MLong dh, MLong es, MHandle arena)
{
    Scratch table(static_cast<MDWord>(dw * sizeof(MLong)), arena);
    if (!table)
        return;
    MLong* col = table.as<MLong>();
    for (MLong i = 0; i < dw; ++i) {
        MLong e = static_cast<MLong>((int64_t(dw) - 1 + 2 * int64_t(i) * sw) / (2 * int64_t(dw)));
        if (e > sw - 1)
            --e;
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

void iafResize_Bilinear_8u_CnR(const MByte* src, MLong sstep, MLong sw, MLong sh, MByte* dst,
    MLong dstep, MLong dw, MLong dh, MLong c, MHandle arena)
{
    Scratch tables(static_cast<MDWord>(dw * 2 * sizeof(MLong)), arena);
    if (!tables)
        return;
    MLong* offset = tables.as<MLong>();
    MLong* ax = offset + dw;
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
        const MByte* r1 = sy >= sh - 1 ? r0 : r0 + sstep;
        MByte* d = dst + static_cast<intptr_t>(j) * dstep;
        for (MLong i = 0; i < dw; ++i)
            for (MLong ch = 0; ch < c; ++ch) {
                if (i < edge) {
                    const MLong o = offset[i] + ch;
                    const MLong p = r0[o], pp = r0[o + c], q = r1[o], qq = r1[o + c];
                    const MLong top = p * 256 + ax[i] * (pp - p);
                    const MLong bottom = q * 256 + ax[i] * (qq - q);
                    d[i * c + ch]
                        = static_cast<MByte>((by * (bottom - top) + top * 256 + 0x8000) >> 16);
                } else {
                    const MLong o = (edge < dw ? offset[edge] : offset[dw - 1]) + ch;
                    const MLong p = r0[o], q = r1[o];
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
        || src->channels != dst->channels || size1 <= 0)
        return;
    if (size2 <= 0)
        size2 = size1;
    if (src->height == 1)
        size2 = 1;
    if (type == AF_BLUR && Is8u(src)) {
        (void)BoxMean8u(arena, src, dst, size1, size2);
        return;
    }
    if (!Is32f(src))
        return; // the other 8-bit smoothings are not served
    if (type == AF_BLUR || type == AF_BLUR_NO_SCALE) {
        (void)SeparableF(arena, src, dst, nullptr, size1, nullptr, size2, true,
            type == AF_BLUR ? double(size1) * size2 : 1.0);
    } else if (type == AF_GAUSSIAN && size1 % 2 == 1 && size2 % 2 == 1) {
        float kx[64], ky[64];
        if (size1 > 63 || size2 > 63)
            return;
        GaussianKernel(size1, kx);
        GaussianKernel(size2, ky);
        (void)SeparableF(arena, src, dst, kx, size1, ky, size2, false, 1.0);
    }
}

void afCornerMinEigenVal(
    MHandle arena, const afImage* src, afImage* dst, MLong block, MLong aperture)
{
    if (src == nullptr || dst == nullptr || !Is8u(src) || !Is32f(dst) || src->channels != 1
        || dst->channels != 1 || src->width != dst->width || src->height != dst->height
        || aperture != 3 || block <= 0 || block % 2 == 0)
        return;
    const MLong w = src->width, h = src->height;
    Scratch products(static_cast<MDWord>(size_t(w) * h * 3 * sizeof(float)), arena);
    Scratch sums(static_cast<MDWord>(size_t(w) * h * 3 * sizeof(float)), arena);
    if (!products || !sums)
        return;
    float* p = products.as<float>();
    auto px = [&](MLong x, MLong y) {
        return MLong(ffRow(src, std::clamp<MLong>(y, 0, h - 1))[std::clamp<MLong>(x, 0, w - 1)]);
    };
    for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
            // Sobel 3 x 3: x derivative (-1 0 1) x (1 2 1)^T, y derivative the other way round.
            const MLong dx = (px(x + 1, y - 1) - px(x - 1, y - 1))
                + 2 * (px(x + 1, y) - px(x - 1, y)) + (px(x + 1, y + 1) - px(x - 1, y + 1));
            const MLong dy = (px(x - 1, y + 1) - px(x - 1, y - 1))
                + 2 * (px(x, y + 1) - px(x, y - 1)) + (px(x + 1, y + 1) - px(x + 1, y - 1));
            float* q = p + (size_t(y) * w + x) * 3;
            q[0] = float(dx) * float(dx);
            q[1] = float(dx) * float(dy);
            q[2] = float(dy) * float(dy);
        }
    afImage pi{AF_IMAGE_HEADER_SIZE, w, h, FF_DEPTH_32F, 3, w * 12, reinterpret_cast<MByte*>(p)};
    afImage si{AF_IMAGE_HEADER_SIZE, w, h, FF_DEPTH_32F, 3, w * 12, sums.as<MByte>()};
    if (!SeparableF(arena, &pi, &si, nullptr, block, nullptr, block, true, 1.0))
        return;
    const double scale = 1.0 / (double(block) * block * 4.0 * 255.0);
    const float* s = sums.as<float>();
    for (MLong y = 0; y < h; ++y) {
        float* out = ffRowF(dst, y);
        for (MLong x = 0; x < w; ++x) {
            const float* q = s + (size_t(y) * w + x) * 3;
            const float a = q[0] * 0.5f, b = q[1], c = q[2] * 0.5f;
            const float d = a - c;
            out[x]
                = static_cast<float>(((a + c) - std::sqrt(double(d) * d + double(b) * b)) * scale);
        }
    }
}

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

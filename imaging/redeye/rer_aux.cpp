// Auxiliary routines of the red-eye engine (see rer_aux.h).
#include "rer_aux.h"

#include <cstring>

#include "rer_base.h"

namespace {

using rer::Abs;

long Max3(long a, long b, long c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
long Min3(long a, long b, long c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

} // namespace

void rgb2hsv(MLong r, MLong g, MLong b, MLong* h, MLong* s, MLong* v)
{
    const long mx = Max3(r, g, b), mn = Min3(r, g, b);
    *v = 100 * mx / 255;
    if (mx == mn || mx == 0) {
        *h = 0;
        *s = 0;
        return;
    }
    long hue;
    if (r == mx)
        hue = 60 * (g - b) / (mx - mn);
    else if (g == mx)
        hue = 120 + 60 * (b - r) / (mx - mn);
    else
        hue = 240 + 60 * (r - g) / (mx - mn);
    if (hue < 0)
        hue += 360;
    *h = hue;
    *s = 100 * (mx - mn) / mx;
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
MLong rgb2h(MLong r, MLong g, MLong b)
{
    MLong h, s, v;
    rgb2hsv(r, g, b, &h, &s, &v);
    return h;
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void rgb2sv(MLong r, MLong g, MLong b, MLong* s, MLong* v)
{
    MLong h;
    rgb2hsv(r, g, b, &h, s, v);
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void sRGB2HSV(const MByte* rgb, MShort* hsv, MLong count)
{
    for (MLong i = 0; i < count; ++i) {
        MLong h, s, v;
        rgb2hsv(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], &h, &s, &v);
        hsv[3 * i] = static_cast<MShort>(h);
        hsv[3 * i + 1] = static_cast<MShort>(s);
        hsv[3 * i + 2] = static_cast<MShort>(v);
    }
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void ycbcr2rgb(MLong y, MLong crp, MLong cbp, MLong* r, MLong* g, MLong* b)
{
    *r = rer::Clamp255(static_cast<int>((256 * y + 358 * crp) / 256));
    *g = rer::Clamp255(static_cast<int>((256 * y - 183 * crp - 87 * cbp) / 256));
    *b = rer::Clamp255(static_cast<int>((256 * y + 454 * cbp) / 256));
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
MLong imminus_gray(const MByte* a, const MByte* b, MLong width, MLong height)
{
    if (a == nullptr || b == nullptr || width <= 0 || height <= 0)
        return 255;
    int64_t sum = 0;
    const int64_t n = int64_t(width) * height;
    for (int64_t i = 0; i < n; ++i)
        sum += Abs(a[i] - b[i]);
    return static_cast<MLong>(sum / n);
}

namespace {

template <typename T>
void Resize(const T* src, MLong sw, MLong sh, T* dst, MLong dw, MLong dh, int channels)
{
    if (src == nullptr || dst == nullptr || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    for (MLong y = 0; y < dh; ++y)
        for (MLong x = 0; x < dw; ++x) {
            const MLong sx = x * sw / dw, sy = y * sh / dh;
            for (int c = 0; c < channels; ++c)
                dst[(y * dw + x) * channels + c] = src[(sy * sw + sx) * channels + c];
        }
}

} // namespace

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void imresize(const MByte* src, MLong sw, MLong sh, MByte* dst, MLong dw, MLong dh)
{
    Resize(src, sw, sh, dst, dw, dh, 1);
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void imresizes(const MShort* src, MLong sw, MLong sh, MShort* dst, MLong dw, MLong dh)
{
    Resize(src, sw, sh, dst, dw, dh, 1);
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void imresize_rgb_s(const MShort* src, MLong sw, MLong sh, MShort* dst, MLong dw, MLong dh)
{
    Resize(src, sw, sh, dst, dw, dh, 3);
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void sobel_dir(const MByte* src, MLong width, MLong height, MShort* out, MLong direction)
{
    if (src == nullptr || out == nullptr || width <= 0 || height <= 0)
        return;
    std::memset(out, 0, sizeof(MShort) * width * height);
    const bool horizontal = direction == 'H' || direction == 'h';
    for (MLong y = 1; y + 1 < height; ++y)
        for (MLong x = 1; x + 1 < width; ++x) {
            auto p = [&](MLong dx, MLong dy) {
                return static_cast<int>(src[(y + dy) * width + x + dx]);
            };
            const int v = horizontal
                ? (p(1, -1) + 2 * p(1, 0) + p(1, 1)) - (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1))
                : (p(-1, 1) + 2 * p(0, 1) + p(1, 1)) - (p(-1, -1) + 2 * p(0, -1) + p(1, -1));
            out[y * width + x] = static_cast<MShort>(v);
        }
}

namespace {

int GridLuma(const OFFSCREEN* p, MLong shift, MLong x, MLong y)
{
    const int px = static_cast<int>(x << shift), py = static_cast<int>(y << shift);
    const int W = p->i32Width & ~1;
    if (px >= W || py >= p->i32Height)
        return 0;
    const MByte* m = rer::Macropixel(p, px, py);
    return m[1 + 2 * (px & 1)];
}

} // namespace

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void sobel_for_match(const OFFSCREEN* picture, MLong shift, MByte* out, MLong ow, MLong oh)
{
    if (!rer::ValidUyvy(picture) || out == nullptr || ow <= 0 || oh <= 0 || shift < 0 || shift > 8)
        return;
    std::memset(out, 0, static_cast<size_t>(ow) * oh);
    for (MLong y = 1; y + 1 < oh; ++y)
        for (MLong x = 1; x + 1 < ow; ++x) {
            auto l = [&](MLong dx, MLong dy) { return GridLuma(picture, shift, x + dx, y + dy); };
            const int gx
                = (l(1, -1) + 2 * l(1, 0) + l(1, 1)) - (l(-1, -1) + 2 * l(-1, 0) + l(-1, 1));
            const int gy
                = (l(-1, 1) + 2 * l(0, 1) + l(1, 1)) - (l(-1, -1) + 2 * l(0, -1) + l(1, -1));
            const int m = Abs(gx) + Abs(gy);
            out[y * ow + x] = static_cast<MByte>(m > 255 ? 255 : m);
        }
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void laplace_ycbycr(const OFFSCREEN* picture, MLong shift, MShort* out, MLong ow, MLong oh)
{
    if (!rer::ValidUyvy(picture) || out == nullptr || ow <= 0 || oh <= 0 || shift < 0 || shift > 8)
        return;
    for (MLong y = 0; y < oh; ++y)
        for (MLong x = 0; x < ow; ++x)
            out[y * ow + x]
                = static_cast<MShort>(x == 0 || y == 0 ? 0 : GridLuma(picture, shift, x, y));
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
MLong CropThumbImage_CBYCRY(
    const OFFSCREEN* picture, MByte* thumb, MLong maxWidth, MLong maxHeight, MLong* tw, MLong* th)
{
    constexpr MLong kThumbBytes = 360000;
    if (!rer::ValidUyvy(picture) || thumb == nullptr || maxWidth <= 1 || maxHeight <= 0
        || 2 * maxWidth * maxHeight > kThumbBytes)
        return -2;
    std::memset(thumb, 128, static_cast<size_t>(2 * maxWidth * maxHeight));
    const MLong W = picture->i32Width & ~1, H = picture->i32Height;
    // 10-bit scale factor: thumbnail pixels per picture pixel, the smaller of both sides'.
    MLong scale = (maxWidth << 10) / W;
    if ((maxHeight << 10) / H < scale)
        scale = (maxHeight << 10) / H;
    if (scale > 1024)
        scale = 1024;
    const MLong w = ((W * scale) >> 10) & ~1, h = (H * scale) >> 10;
    if (w <= 0 || h <= 0)
        return -2;
    for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; x += 2) {
            const MByte* m = rer::Macropixel(picture, static_cast<int>(((x << 10) / scale) & ~1),
                static_cast<int>((y << 10) / scale));
            std::memcpy(thumb + (y * maxWidth + x) * 2, m, 4);
        }
    if (tw != nullptr)
        *tw = w;
    if (th != nullptr)
        *th = h;
    return 0;
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
MLong IsValidPitch_CBYCRY(const OFFSCREEN* picture)
{
    return IsValidPitch(picture, kRerFormatUyvy);
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void IntegralTwoImage(
    const MByte* src, MLong width, MLong height, int32_t* integral, uint32_t* rowSquares)
{
    if (src == nullptr || width <= 0 || height <= 0)
        return;
    for (MLong y = 0; y < height; ++y) {
        int32_t row = 0;
        uint32_t squares = 0;
        for (MLong x = 0; x < width; ++x) {
            const int v = src[y * width + x];
            row += v;
            squares += static_cast<uint32_t>(v * v);
            if (integral != nullptr)
                integral[y * width + x] = row + (y > 0 ? integral[(y - 1) * width + x] : 0);
            if (rowSquares != nullptr)
                rowSquares[y * width + x] = squares;
        }
    }
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void MoveTo_CBYCRY(MByte** pixel, MLong lineBytes, MLong x, MLong y)
{
    (void)KRER_MoveTo(pixel, lineBytes, kRerFormatUyvy, x, y);
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
void CropImage_CBYCRY(const OFFSCREEN* picture, MByte* out, MLong x0, MLong y0, MLong x1, MLong y1)
{
    CropImage(picture, kRerFormatUyvy, out, x0, y0, x1, y1);
}

// reach-kept: exported mask routine for callers outside the detection pipeline
MLong TRedEyeCoarseDetect_FillHoles_Single(void* pool, TRedEyeCoarseDetect* d, MByte* mask)
{
    if (d == nullptr || mask == nullptr)
        return -1;
    const int w = d->width >> 1, h = d->height >> 1;
    if (w <= 0 || h <= 0)
        return -1;
    TRegionLabel l;
    if (TRegionLabel_Init(pool, &l, 0, 0, w, h, w, h, 3000) != 0)
        return -1;
    const MLong n = TRegionLabel_RegionLabel(pool, &l, mask, 4, 0, 1);
    for (MLong k = 0; k < n; ++k) {
        const TRedEyeRegion& r = l.regions[k];
        if (r.x0 <= 0 || r.y0 <= 0 || r.x1 >= w - 1 || r.y1 >= h - 1)
            continue;
        for (int i = 0; i < w * h; ++i)
            if (l.map[i] == k + 1)
                mask[i] = 255;
    }
    TRegionLabel_Clear(pool, &l);
    return n;
}

namespace {

MLong MaskMorph(void* pool, TRedEyeCoarseDetect* d, MByte* mask, MLong n, bool shrink)
{
    if (d == nullptr || mask == nullptr || n < 0)
        return -1;
    const int w = d->width >> 1, h = d->height >> 1, r = static_cast<int>(n);
    auto* copy = static_cast<MByte*>(MemPoolAlloc(pool, w * h));
    if (copy == nullptr)
        return -1;
    std::memcpy(copy, mask, static_cast<size_t>(w) * h);
    auto square = [&](int cx, int cy, MByte v) {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                copy[y * w + x] = v;
    };
    for (int y = r > 0 ? r : 1; y < h - (r > 0 ? r : 1); ++y)
        for (int x = r > 0 ? r : 1; x < w - (r > 0 ? r : 1); ++x) {
            const MByte c = mask[y * w + x], lft = mask[y * w + x - 1], rgt = mask[y * w + x + 1];
            const MByte up = mask[(y - 1) * w + x], dn = mask[(y + 1) * w + x];
            if (shrink) {
                if (c == 0 && ((lft == 255 && rgt == 255) || (up == 255 && dn == 255)))
                    square(x, y, 0);
            } else if (c == 255) {
                const bool horizontal = lft != 0 || rgt != 0, vertical = up != 0 || dn != 0;
                if ((horizontal && !vertical) || (!horizontal && vertical))
                    square(x, y, 255);
                else if (!horizontal && !vertical)
                    copy[y * w + x] = 0;
            }
        }
    std::memcpy(mask, copy, static_cast<size_t>(w) * h);
    MemPoolFree(pool, copy);
    return 0;
}

} // namespace

// reach-kept: exported mask routine for callers outside the detection pipeline
MLong TRedEyeCoarseDetect_Shrink(void* pool, TRedEyeCoarseDetect* d, MByte* mask, MLong n)
{
    return MaskMorph(pool, d, mask, n, true);
}

// reach-kept: exported mask routine for callers outside the detection pipeline
MLong TRedEyeCoarseDetect_Expand(void* pool, TRedEyeCoarseDetect* d, MByte* mask, MLong n)
{
    return MaskMorph(pool, d, mask, n, false);
}

// reach-kept: auxiliary routine outside the pipeline; the remover does not call it
MLong isDuplicatSeed(const TRedEyeRegion* list, MLong count, const TRedEyeRegion* c)
{
    if (list == nullptr || c == nullptr)
        return 0;
    const int64_t ca = int64_t(c->x1 - c->x0 + 1) * (c->y1 - c->y0 + 1);
    const int cSide = (c->x1 - c->x0) > (c->y1 - c->y0) ? c->x1 - c->x0 + 1 : c->y1 - c->y0 + 1;
    for (MLong i = 0; i < count; ++i) {
        const TRedEyeRegion& e = list[i];
        const int ix = (e.x1 < c->x1 ? e.x1 : c->x1) - (e.x0 > c->x0 ? e.x0 : c->x0) + 1;
        const int iy = (e.y1 < c->y1 ? e.y1 : c->y1) - (e.y0 > c->y0 ? e.y0 : c->y0) + 1;
        if (ix <= 3 || iy <= 3)
            continue;
        const int64_t ea = int64_t(e.x1 - e.x0 + 1) * (e.y1 - e.y0 + 1);
        const int eSide = (e.x1 - e.x0) > (e.y1 - e.y0) ? e.x1 - e.x0 + 1 : e.y1 - e.y0 + 1;
        const bool shares = 80 * (ea + ca) < 200 * int64_t(ix) * iy;
        const bool close = Abs((e.x0 + e.x1) / 2 - (c->x0 + c->x1) / 2) < eSide + cSide
            && Abs((e.y0 + e.y1) / 2 - (c->y0 + c->y1) / 2) < eSide + cSide;
        if (!shares && !close)
            continue;
        if (e.inner - e.outer < c->inner - c->outer && e.state != 1)
            return i + 1;
        return -1;
    }
    return 0;
}

// reach-kept: a debugging hook: outlines a rectangle on the picture
void DEBUG_DrawRect(MByte* pixels, MLong width, MLong height, MLong lineBytes, MLong left,
    MLong right, MLong top, MLong bottom, MLong bytesPerPixel, MLong a, MLong b, MLong c)
{
    if (pixels == nullptr || bytesPerPixel <= 0 || lineBytes < width * bytesPerPixel)
        return;
    left = left < 0 ? 0 : left;
    top = top < 0 ? 0 : top;
    right = right > width - 2 ? width - 2 : right;
    bottom = bottom > height - 1 ? height - 1 : bottom;
    auto dot = [&](MLong x, MLong y) {
        MByte* p = pixels + y * lineBytes + x * bytesPerPixel;
        if (x * bytesPerPixel + 3 >= lineBytes)
            return;
        p[0] = static_cast<MByte>(a);
        p[1] = static_cast<MByte>(b);
        p[2] = static_cast<MByte>(a);
        p[3] = static_cast<MByte>(c);
    };
    for (MLong x = left; x <= right; x += 2) {
        dot(x, top);
        dot(x, bottom);
    }
    for (MLong y = top; y <= bottom; ++y) {
        dot(left, y);
        dot(right, y);
    }
}

// Resampling toolkit: block reduction by whole factors, area reduction over column prefix sums
// with a fractional carry of the boundary line, and bilinear interpolation for BGR888.
#include <algorithm>
#include <cstdint>

#include "mmem.h"
#include "resample.h"

namespace {

// Block reduction of one channel of a plane (cs samples a pixel, channel ch). The first n - 1
// blocks of a line (and bands of lines) are f wide (high); the last takes what remains, so every
// source sample counts once; a destination wider than the blocks repeats its last sample.
void ReducePlane(const MByte* src, MLong sw, MLong sh, MLong slb, int cs, int ch, MByte* dst,
    MLong dw, MLong dh, MLong dlb, MLong f, bool rounding)
{
    for (MLong oy = 0; oy < dh; ++oy) {
        const MLong y0 = oy * f;
        MLong bh = oy < dh - 1 ? f : sh - y0;
        MByte* out = dst + static_cast<intptr_t>(oy) * dlb;
        if (bh <= 0) { // a destination taller than the blocks repeats its last line
            if (oy > 0)
                for (MLong ox = 0; ox < dw; ++ox)
                    out[ox * cs + ch] = out[ox * cs + ch - dlb];
            continue;
        }
        for (MLong ox = 0; ox < dw; ++ox) {
            const MLong x0 = ox * f;
            const MLong bw = ox < dw - 1 ? f : sw - x0;
            if (bw <= 0) {
                out[ox * cs + ch] = ox > 0 ? out[(ox - 1) * cs + ch] : 0;
                continue;
            }
            int64_t sum = 0;
            for (MLong y = y0; y < y0 + bh; ++y) {
                const MByte* row = src + static_cast<intptr_t>(y) * slb;
                for (MLong x = x0; x < x0 + bw; ++x)
                    sum += row[x * cs + ch];
            }
            MLong v;
            if (rounding && bw == f && bh == f && f == 2)
                v = static_cast<MLong>((sum + 3) >> 2);
            else if (rounding && bw == f && bh == f && f == 4)
                v = static_cast<MLong>((sum + 8) >> 4);
            else {
                const int64_t r = 8192 / (bw * bh);
                v = static_cast<MLong>((r * sum + (rounding ? 4096 : 0)) >> 13);
            }
            out[ox * cs + ch] = static_cast<MByte>(v);
        }
    }
}

// Prefix sums of one line (cs samples a pixel, channel ch): per destination column but the last
// the sum before its boundary sample and through it, then the line's total.
void SumLine(const MByte* line, int cs, int ch, MLong sw, MLong* sums, MLong dw, MLong step,
    bool add, bool tailAsFirst)
{
    int64_t x = 0;
    MLong i = 0, run = 0;
    auto put = [&](MLong k, MLong v) {
        if (add)
            sums[k] += v;
        else
            sums[k] = v;
    };
    for (MLong j = 0; j < dw - 1; ++j) {
        x += step;
        const MLong b = static_cast<MLong>(x >> 10);
        for (; i < b; ++i)
            run += line[i * cs + ch];
        put(2 * j, run);
        run += line[b * cs + ch];
        put(2 * j + 1, run);
        i = b + 1;
    }
    if (tailAsFirst && i < sw)
        run += (sw - i) * line[i * cs + ch];
    else
        for (; i < sw; ++i)
            run += line[i * cs + ch];
    put(2 * (dw - 1), run);
}

MRESULT AreaChannel(MHandle arena, const MByte* src, MLong sw, MLong sh, MLong slb, int cs, int ch,
    MByte* dst, MLong dw, MLong dh, MLong dlb, bool tailAsFirst)
{
    auto* block = static_cast<MLong*>(MMemAlloc(arena, dw * 16));
    if (block == nullptr)
        return MERR_NO_MEMORY;
    MLong* A = block;
    MLong* B = block + 2 * dw;
    MMemSet(A, 0, dw * 8);
    const MLong sx = static_cast<MLong>((int64_t(sw) * 1024) / dw);
    const MLong sy = static_cast<MLong>((int64_t(sh) << 10) / dh);
    const int64_t e = 67108864 / std::max<int64_t>(1, (int64_t(sx) * sy) >> 10);
    const int64_t el = 67108864
        / std::max<int64_t>(1, (int64_t(sy) * (int64_t(sw) * 1024 - int64_t(sx) * (dw - 1))) >> 10);
    int64_t y = 0;
    MLong k = 0;
    for (MLong d = 0; d < dh; ++d) {
        y += sy;
        for (; k < (y >> 10) && k < sh; ++k)
            SumLine(src + static_cast<intptr_t>(k) * slb, cs, ch, sw, A, dw, sx, true, tailAsFirst);
        if (k < sh) {
            SumLine(
                src + static_cast<intptr_t>(k) * slb, cs, ch, sw, B, dw, sx, false, tailAsFirst);
            const int64_t frac = y & 1023;
            for (MLong w = 0; w < 2 * dw - 1; ++w) {
                const MLong t = static_cast<MLong>((int64_t(B[w]) * frac) >> 10);
                A[w] += t;
                B[w] -= t;
            }
            ++k;
        }
        MByte* out = dst + static_cast<intptr_t>(d) * dlb;
        int64_t p = 0;
        int64_t prev = 0;
        for (MLong j = 0; j < dw - 1; ++j) {
            p += sx;
            const int64_t P = A[2 * j] + (((int64_t(A[2 * j + 1]) - A[2 * j]) * (p & 1023)) >> 10);
            out[j * cs + ch] = static_cast<MByte>(((P - prev) * e) >> 16);
            prev = P;
        }
        out[(dw - 1) * cs + ch] = static_cast<MByte>(((A[2 * (dw - 1)] - prev) * el) >> 16);
        std::swap(A, B);
    }
    MMemFree(arena, block);
    return 0;
}

bool PlanarFormat(MDWord f) { return f == RESAMPLE_YCBCR422P || f == RESAMPLE_YCBCR420P; }

void CopyRows(const MByte* s, MLong slb, MByte* d, MLong dlb, MLong rowBytes, MLong rows)
{
    for (MLong r = 0; r < rows; ++r)
        MMemCpy(d + static_cast<intptr_t>(r) * dlb, s + static_cast<intptr_t>(r) * slb, rowBytes);
}

MRESULT PlanarDriver(MHandle arena, const RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst,
    MLong dw, MLong dh, MDWord format)
{
    if (dw <= 0 || dh <= 0 || src == nullptr || src->format != format || src->plane0 == nullptr
        || dst == nullptr || dst->plane0 == nullptr)
        return MERR_INVALID_PARAM;
    const MLong sw = src->width, sh = src->height;
    const bool half = format == RESAMPLE_YCBCR420P;
    // The area path reduces; chroma planes must exist and keep a size of their own.
    if (sw < dw || sh < dh || src->plane1 == nullptr || src->plane2 == nullptr
        || dst->plane1 == nullptr || dst->plane2 == nullptr || (dw >> 1) < 1 || (sw >> 1) < 1
        || (half && ((dh >> 1) < 1 || (sh >> 1) < 1)))
        return MERR_INVALID_PARAM;
    const MLong cw = sw >> 1, ch = half ? sh >> 1 : sh, dcw = dw >> 1, dch = half ? dh >> 1 : dh;
    if (sw == dw && sh == dh) {
        CopyRows(src->plane0, src->pitch0, dst->plane0, dst->pitch0, dw, dh);
        CopyRows(src->plane1, src->pitch1, dst->plane1, dst->pitch1, dcw, dch);
        CopyRows(src->plane2, src->pitch2, dst->plane2, dst->pitch2, dcw, dch);
        return 0;
    }
    if (sw % dw == 0 && sh % dh == 0 && sw / dw == sh / dh) {
        RESAMPLE_OFFSCREEN d = *dst;
        d.width = dw;
        d.height = dh;
        return DownResample(arena, src, &d, sw / dw);
    }
    MRESULT r = AreaChannel(
        arena, src->plane0, sw, sh, src->pitch0, 1, 0, dst->plane0, dw, dh, dst->pitch0, false);
    if (r == 0)
        r = AreaChannel(arena, src->plane1, cw, ch, src->pitch1, 1, 0, dst->plane1, dcw, dch,
            dst->pitch1, false);
    if (r == 0)
        r = AreaChannel(arena, src->plane2, cw, ch, src->pitch2, 1, 0, dst->plane2, dcw, dch,
            dst->pitch2, false);
    return r;
}

} // namespace

void ResampleOneLineYCbCr422Planar_Channel(const MByte* src, MByte* dst, MLong lineBytes,
    MLong width, MLong h, MLong f, MLong r, MLong rl, MLong duplicateLast)
{
    if (f <= 0 || h <= 0)
        return;
    MLong o = 0, x = 0;
    auto sum = [&](MLong x0, MLong w) {
        MLong s = 0;
        for (MLong y = 0; y < h; ++y)
            for (MLong c = x0; c < x0 + w; ++c)
                s += src[static_cast<intptr_t>(y) * lineBytes + c];
        return s;
    };
    for (; width - x >= f; x += f) {
        const MLong s = sum(x, f);
        MLong v;
        if (h == f && f == 2)
            v = (s + 3) >> 2;
        else if (h == f && f == 4)
            v = (s + 8) >> 4;
        else
            v = (r * s + 4096) >> 13;
        dst[o++] = static_cast<MByte>(v);
    }
    if (x < width)
        dst[o++] = static_cast<MByte>((rl * sum(x, width - x) + 4096) >> 13);
    if (duplicateLast != 0 && o > 0)
        dst[o] = dst[o - 1];
}

void ResampleOneLineBGR888(
    const MByte* src, MByte* dst, MLong lineBytes, MLong width, MLong h, MLong f, MLong r, MLong rl)
{
    if (f <= 0 || h <= 0)
        return;
    for (MLong x = 0, o = 0; x < width; x += f, ++o) {
        const MLong w = std::min(f, width - x);
        const MLong recip = x + f >= width ? rl : r; // the last block takes its own reciprocal
        for (int c = 0; c < 3; ++c) {
            MLong s = 0;
            for (MLong y = 0; y < h; ++y)
                for (MLong k = x; k < x + w; ++k)
                    s += src[static_cast<intptr_t>(y) * lineBytes + 3 * k + c];
            dst[3 * o + c] = static_cast<MByte>((recip * s) >> 13);
        }
    }
}

MRESULT DownResample(MHandle, const RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst, MLong f)
{
    if (f <= 0 || src == nullptr || dst == nullptr || src->plane0 == nullptr
        || dst->plane0 == nullptr)
        return MERR_INVALID_PARAM;
    const MDWord fmt = src->format;
    if (fmt != RESAMPLE_BGR888 && fmt != RESAMPLE_YCBCR422 && fmt != RESAMPLE_YCBCR420LP
        && !PlanarFormat(fmt))
        return MERR_INVALID_PARAM;
    const MLong sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return MERR_INVALID_PARAM;
    if (fmt == RESAMPLE_BGR888) {
        for (int c = 0; c < 3; ++c)
            ReducePlane(
                src->plane0, sw, sh, src->pitch0, 3, c, dst->plane0, dw, dh, dst->pitch0, f, false);
        return 0;
    }
    if (!PlanarFormat(fmt))
        return MERR_UNSUPPORTED; // the packed 4:2:2 and semi-planar reductions are not built
    const bool half = fmt == RESAMPLE_YCBCR420P;
    if (src->plane1 == nullptr || src->plane2 == nullptr || dst->plane1 == nullptr
        || dst->plane2 == nullptr)
        return MERR_INVALID_PARAM;
    ReducePlane(src->plane0, sw, sh, src->pitch0, 1, 0, dst->plane0, dw, dh, dst->pitch0, f, true);
    const MLong cw = sw >> 1, ch = half ? sh >> 1 : sh, dcw = dw >> 1, dch = half ? dh >> 1 : dh;
    if (cw > 0 && ch > 0 && dcw > 0 && dch > 0) {
        ReducePlane(
            src->plane1, cw, ch, src->pitch1, 1, 0, dst->plane1, dcw, dch, dst->pitch1, f, true);
        ReducePlane(
            src->plane2, cw, ch, src->pitch2, 1, 0, dst->plane2, dcw, dch, dst->pitch2, f, true);
    }
    return 0;
}

void SumOneLineY(const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step)
{
    SumLine(line, 1, 0, srcWidth, sums, dstWidth, step, true, false);
}

void SumOneLineY2(const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step)
{
    SumLine(line, 1, 0, srcWidth, sums, dstWidth, step, false, false);
}

MRESULT notIntegerZoomInYCbCr422PlanarChannel(MHandle arena, const MByte* src, MLong sw, MLong sh,
    MLong slb, MByte* dst, MLong dw, MLong dh, MLong dlb)
{
    return AreaChannel(arena, src, sw, sh, slb, 1, 0, dst, dw, dh, dlb, false);
}

MRESULT notIntegerZoomIn(MHandle arena, const MByte* src, MLong sw, MLong sh, MLong slb, MByte* dst,
    MLong dw, MLong dh, MLong dlb)
{
    for (int c = 0; c < 3; ++c) {
        const MRESULT r = AreaChannel(arena, src, sw, sh, slb, 3, c, dst, dw, dh, dlb, true);
        if (r != 0)
            return r;
    }
    return 0;
}

MRESULT ImgResampleYCbCr422Planar(
    MHandle arena, const RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst, MLong dw, MLong dh)
{
    return PlanarDriver(arena, src, dst, dw, dh, RESAMPLE_YCBCR422P);
}

MRESULT ImgResampleYCbCr420Planar(
    MHandle arena, const RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst, MLong dw, MLong dh)
{
    return PlanarDriver(arena, src, dst, dw, dh, RESAMPLE_YCBCR420P);
}

MRESULT fastImgResample(
    MHandle arena, const RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst, MLong dw, MLong dh)
{
    if (dw <= 0 || dh <= 0 || src == nullptr || src->format != RESAMPLE_BGR888
        || src->plane0 == nullptr || dst == nullptr || dst->plane0 == nullptr || src->width <= 0
        || src->height <= 0)
        return MERR_INVALID_PARAM;
    const MLong sw = src->width, sh = src->height;
    if (sw == dw && sh == dh) {
        CopyRows(src->plane0, src->pitch0, dst->plane0, dst->pitch0, 3 * dw, dh);
        return 0;
    }
    if (dw < sw && dh < sh) {
        if (sw % dw == 0 && sh % dh == 0 && (sw / dw) * (sh / dh) <= 256) {
            const MLong fh = sw / dw, fv = sh / dh, recip = 256 / (fh * fv);
            for (MLong oy = 0; oy < dh; ++oy)
                for (MLong ox = 0; ox < dw; ++ox)
                    for (int c = 0; c < 3; ++c) {
                        MLong s = 0;
                        for (MLong y = oy * fv; y < (oy + 1) * fv; ++y)
                            for (MLong x = ox * fh; x < (ox + 1) * fh; ++x)
                                s += src->plane0[static_cast<intptr_t>(y) * src->pitch0 + 3 * x
                                    + c];
                        dst->plane0[static_cast<intptr_t>(oy) * dst->pitch0 + 3 * ox + c]
                            = static_cast<MByte>((s * recip) >> 8);
                    }
            return 0;
        }
        return notIntegerZoomIn(
            arena, src->plane0, sw, sh, src->pitch0, dst->plane0, dw, dh, dst->pitch0);
    }
    // Bilinear: column and row tables of Q10 positions on pixel centres.
    auto* block = static_cast<MLong*>(MMemAlloc(arena, (dw * 6 + dh) * 8));
    if (block == nullptr)
        return MERR_NO_MEMORY;
    MLong* colPixel = block;
    MLong* colFrac = block + dw;
    MLong* rowLine = block + 2 * dw;
    MLong* rowFrac = block + 2 * dw + dh;
    const MLong sx = static_cast<MLong>((int64_t(sw) << 10) / dw);
    const MLong sy = static_cast<MLong>((int64_t(sh) << 10) / dh);
    MLong stop = dw;
    for (MLong j = 0, q = sx / 2 - 512; j < dw; ++j, q += sx) {
        if ((q >> 10) < sw - 1) {
            colPixel[j] = std::max<MLong>(q, 0) >> 10;
            colFrac[j] = q < 0 ? 0 : (q & 1023);
        } else {
            colPixel[j] = sw - 1;
            colFrac[j] = 0;
            stop = std::min(stop, j);
        }
    }
    for (MLong i = 0, q = sy / 2 - 512; i < dh; ++i, q += sy) {
        rowLine[i] = q < 0 ? 0 : std::min<MLong>(q >> 10, sh - 1);
        rowFrac[i] = q < 0 ? 0 : (q & 1023);
    }
    auto interp = [&](MLong line, MLong j, int c) -> int64_t {
        const MByte* row = src->plane0 + static_cast<intptr_t>(line) * src->pitch0;
        const MLong v = row[3 * colPixel[j] + c];
        if (j >= stop)
            return int64_t(v) << 10;
        return int64_t(v) * 1024 + int64_t(colFrac[j]) * (row[3 * (colPixel[j] + 1) + c] - v);
    };
    for (MLong i = 0; i < dh; ++i) {
        const MLong o = rowLine[i], m = rowFrac[i];
        const MLong o2 = (m > 0 && o < sh - 1) ? o + 1 : o;
        MByte* out = dst->plane0 + static_cast<intptr_t>(i) * dst->pitch0;
        for (MLong j = 0; j < dw; ++j)
            for (int c = 0; c < 3; ++c) {
                const int64_t r0 = interp(o, j, c);
                int64_t v;
                if (o2 == o)
                    v = (r0 * 1024 + 524288) >> 20;
                else
                    v = ((interp(o2, j, c) - r0) * m + r0 * 1024 + 524288) >> 20;
                out[3 * j + c] = static_cast<MByte>(std::clamp<int64_t>(v, 0, 255));
            }
    }
    MMemFree(arena, block);
    return 0;
}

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

// Prefix sums of one line for n channels (cs samples a pixel, channel k at offset ch[k]): per
// destination column but the last the n sums before its boundary sample, then the n sums through
// it; the last column holds the n line totals. With tailAsFirst the samples after the last
// boundary count as copies of the first of them.
void SumLine(const MByte* line, int cs, const int* ch, int n, MLong sw, MLong* sums, MLong dw,
    MLong step, bool add, bool tailAsFirst)
{
    // A step of 0 takes the boundaries from the exact ratio (j + 1) x sw / dw in Q10, so that
    // the truncation of a Q10 step does not add up along the line.
    const int64_t srcQ10 = int64_t(sw) << 10;
    MLong i = 0;
    MLong run[3] = {0, 0, 0};
    auto put = [&](MLong k, MLong v) {
        if (add)
            sums[k] += v;
        else
            sums[k] = v;
    };
    for (MLong j = 0; j < dw - 1; ++j) {
        const int64_t x = step > 0 ? int64_t(step) * (j + 1) : srcQ10 * (j + 1) / dw;
        const MLong b = static_cast<MLong>(x >> 10);
        for (int c = 0; c < n; ++c) {
            MLong r = run[c];
            for (MLong t = i; t < b; ++t)
                r += line[t * cs + ch[c]];
            put(2 * n * j + c, r);
            r += line[b * cs + ch[c]];
            put(2 * n * j + n + c, r);
            run[c] = r;
        }
        i = b + 1;
    }
    for (int c = 0; c < n; ++c) {
        if (tailAsFirst && i < sw)
            run[c] += (sw - i) * line[i * cs + ch[c]];
        else
            for (MLong t = i; t < sw; ++t)
                run[c] += line[t * cs + ch[c]];
        put(2 * n * (dw - 1) + c, run[c]);
    }
}

// Where an area reduction reads and writes: n channels, source line k read from row
// k >> rowShift (the 4:2:0 chroma rows serve two luma lines each).
struct AreaLayout {
    int n;
    int csIn;
    int chIn[3];
    int csOut;
    int chOut[3];
    int rowShift;
};

// Area reduction over column prefix sums: whole source lines add into the running buffer, the
// boundary line is split by its vertical fraction between the running and the carry buffer, and
// each destination pixel is the difference of interpolated prefix sums times a Q16 reciprocal of
// its area.
MRESULT AreaReduce(MHandle arena, const MByte* src, MLong sw, MLong sh, MLong slb, MByte* dst,
    MLong dw, MLong dh, MLong dlb, const AreaLayout& L, bool tailAsFirst)
{
    const int n = L.n;
    auto* block = static_cast<MLong*>(MMemAlloc(arena, dw * 16 * n));
    if (block == nullptr)
        return MERR_NO_MEMORY;
    MLong* A = block;
    MLong* B = block + 2 * n * dw;
    MMemSet(A, 0, dw * 8 * n);
    const MLong sx = static_cast<MLong>((int64_t(sw) * 1024) / dw);
    const MLong sy = static_cast<MLong>((int64_t(sh) << 10) / dh);
    const int64_t e = 67108864 / std::max<int64_t>(1, (int64_t(sx) * sy) >> 10);
    // Boundaries from the exact ratios (see SumLine); the last column takes the rest of the line.
    auto boundary = [&](MLong j) { return (int64_t(sw) << 10) * (j + 1) / dw; };
    const int64_t lastWidth = (int64_t(sw) << 10) - (dw > 1 ? boundary(dw - 2) : 0);
    const int64_t el = 67108864 / std::max<int64_t>(1, (int64_t(sy) * lastWidth) >> 10);
    auto line = [&](MLong k) { return src + static_cast<intptr_t>(k >> L.rowShift) * slb; };
    MLong k = 0;
    for (MLong d = 0; d < dh; ++d) {
        const int64_t y = (int64_t(sh) << 10) * (d + 1) / dh;
        for (; k < (y >> 10) && k < sh; ++k)
            SumLine(line(k), L.csIn, L.chIn, n, sw, A, dw, 0, true, tailAsFirst);
        if (k < sh) {
            SumLine(line(k), L.csIn, L.chIn, n, sw, B, dw, 0, false, tailAsFirst);
            const int64_t frac = y & 1023;
            for (MLong w = 0; w < 2 * n * dw - n; ++w) {
                const MLong t = static_cast<MLong>((int64_t(B[w]) * frac) >> 10);
                A[w] += t;
                B[w] -= t;
            }
            ++k;
        }
        MByte* out = dst + static_cast<intptr_t>(d) * dlb;
        for (int c = 0; c < n; ++c) {
            // The reciprocals may land a hair above 255 on white; bytes never wrap.
            auto put = [&](MLong j, int64_t v) {
                out[j * L.csOut + L.chOut[c]] = static_cast<MByte>(std::min<int64_t>(v, 255));
            };
            int64_t prev = 0;
            for (MLong j = 0; j < dw - 1; ++j) {
                const int64_t p = boundary(j);
                const int64_t before = A[2 * n * j + c], through = A[2 * n * j + n + c];
                const int64_t P = before + (((through - before) * (p & 1023)) >> 10);
                put(j, ((P - prev) * e) >> 16);
                prev = P;
            }
            put(dw - 1, ((A[2 * n * (dw - 1) + c] - prev) * el) >> 16);
        }
        std::swap(A, B);
    }
    MMemFree(arena, block);
    return 0;
}

constexpr AreaLayout kOnePlane{1, 1, {0}, 1, {0}, 0};

MRESULT AreaChannel(MHandle arena, const MByte* src, MLong sw, MLong sh, MLong slb, MByte* dst,
    MLong dw, MLong dh, MLong dlb)
{
    return AreaReduce(arena, src, sw, sh, slb, dst, dw, dh, dlb, kOnePlane, false);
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
    MRESULT r
        = AreaChannel(arena, src->plane0, sw, sh, src->pitch0, dst->plane0, dw, dh, dst->pitch0);
    if (r == 0)
        r = AreaChannel(
            arena, src->plane1, cw, ch, src->pitch1, dst->plane1, dcw, dch, dst->pitch1);
    if (r == 0)
        r = AreaChannel(
            arena, src->plane2, cw, ch, src->pitch2, dst->plane2, dcw, dch, dst->pitch2);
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

namespace {

MLong CeilDiv(MLong a, MLong b) { return (a + b - 1) / b; }

// Block reductions into packed 4:2:2 (from packed 4:2:2 or from semi-planar 4:2:0). The
// destination is ceil(source / f) high and, rounded up to even, as wide; a destination one
// column wider than the blocks repeats its last luma sample. Every other size is refused, as
// are odd source widths (and odd 4:2:0 heights) and lines shorter than their pixels.
MRESULT DownResamplePacked(const RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst, MLong f)
{
    const MLong sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    const bool lp = src->format == RESAMPLE_YCBCR420LP;
    const MLong blocksX = CeilDiv(sw, f);
    if (f > 16 || (sw & 1) != 0 || (lp && (sh & 1) != 0) || dw != blocksX + (blocksX & 1)
        || dh != CeilDiv(sh, f) || dst->pitch0 < 2 * dw)
        return MERR_INVALID_PARAM;
    if (lp ? (src->pitch0 < sw || src->plane1 == nullptr || src->pitch1 < sw)
           : src->pitch0 < 2 * sw)
        return MERR_INVALID_PARAM;
    const MLong bh = sh - f * (dh - 1);
    const MLong full = 8192 / (f * f);
    if (!lp) {
        // The last group of a line starts at the even destination column (dw - 1) & ~1.
        const MLong bw2 = sw - f * ((dw - 1) & ~1);
        MLong lastCol, corner;
        if (bw2 <= f) {
            lastCol = 16384 / (f * bw2);
            corner = 16384 / (bw2 * bh);
        } else {
            lastCol = (16384 / (f * bw2)) | ((8192 / (f * (bw2 - f))) << 16);
            corner = (16384 / (bh * bw2)) | ((8192 / (bh * (bw2 - f))) << 16);
        }
        for (MLong oy = 0; oy < dh; ++oy) {
            const bool last = oy == dh - 1;
            ResampleOneLineYCbCr422(src->plane0 + static_cast<intptr_t>(oy) * f * src->pitch0,
                dst->plane0 + static_cast<intptr_t>(oy) * dst->pitch0, src->pitch0, sw,
                last ? bh : f, f, last ? 8192 / (f * bh) : full, last ? corner : lastCol);
        }
        return 0;
    }
    // Semi-planar 4:2:0: luma bands into the odd bytes, chroma two destination lines at a time.
    const MLong bw = sw - f * (blocksX - 1);
    const MLong dup = dw > blocksX ? 1 : 0;
    for (MLong oy = 0; oy < dh; ++oy) {
        MByte* out = dst->plane0 + static_cast<intptr_t>(oy) * dst->pitch0;
        MMemSet(out, 0, 2 * dw);
        const MLong h = oy == dh - 1 ? bh : f;
        ResampleOneLineYCbCr420LPTo422Y(src->plane0 + static_cast<intptr_t>(oy) * f * src->pitch0,
            out + 1, src->pitch0, sw, h, f, 8192 / (f * h), 8192 / (bw * h), dup);
    }
    const MLong lastGroup = sw - 2 * f * (CeilDiv(sw, 2 * f) - 1); // bytes of the last group
    for (MLong oy = 0; oy < dh; oy += 2) {
        const MLong lines = std::min(2 * f, sh - oy * f);
        ResampleTwoLineYCbCr420LPTo422CbCr(
            src->plane1 + static_cast<intptr_t>(oy * f / 2) * src->pitch1,
            dst->plane0 + static_cast<intptr_t>(oy) * dst->pitch0, src->pitch1, sw, dst->pitch0,
            lines, f, full, 16384 / (f * lastGroup));
    }
    return 0;
}

// Chroma of semi-planar 4:2:0 into the chroma bytes of two packed 4:2:2 lines: destination line
// d takes the luma lines d * f to d * f + f - 1, each through its chroma line (luma line k reads
// chroma line k >> 1), so a chroma line shared by both halves counts once in each. Cb is the
// second byte of a pair, Cr the first; each output (r x weighted sum) >> 13, truncating.
void ChromaBandPair(const MByte* chroma, MByte* dst, MLong clb, MLong sw, MLong dlb, MLong lines,
    MLong f, MLong full, MLong fullLast)
{
    const MLong pairs = sw >> 1;
    for (MLong d = 0; d < 2; ++d) {
        const MLong first = d * f, count = std::min(f, lines - first);
        if (count <= 0)
            break;
        MByte* out = dst + static_cast<intptr_t>(d) * dlb;
        for (MLong g = 0, p0 = 0; p0 < pairs; ++g, p0 += f) {
            const MLong np = std::min(f, pairs - p0);
            MLong cb = 0, cr = 0;
            for (MLong k = first; k < first + count; ++k) {
                const MByte* row = chroma + static_cast<intptr_t>(k >> 1) * clb + 2 * p0;
                for (MLong t = 0; t < np; ++t) {
                    cr += row[2 * t];
                    cb += row[2 * t + 1];
                }
            }
            MLong r;
            if (count == f)
                r = np == f ? full : fullLast;
            else
                r = 8192 / (count * np);
            out[4 * g] = static_cast<MByte>((r * cb) >> 13);
            out[4 * g + 2] = static_cast<MByte>((r * cr) >> 13);
        }
    }
}

} // namespace

void ResampleOneLineYCbCr420LPTo422Y(const MByte* src, MByte* dst, MLong lineBytes, MLong width,
    MLong h, MLong f, MLong r, MLong rl, MLong duplicateLast)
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
            v = s >> 2;
        else if (h == f && f == 4)
            v = s >> 4;
        else
            v = (r * s) >> 13;
        dst[2 * o++] = static_cast<MByte>(v);
    }
    if (x < width)
        dst[2 * o++] = static_cast<MByte>((rl * sum(x, width - x)) >> 13);
    if (duplicateLast != 0 && o > 0)
        dst[2 * o] = dst[2 * o - 2];
}

void ResampleOneLineYCbCr422(
    const MByte* src, MByte* dst, MLong lineBytes, MLong width, MLong h, MLong f, MLong r, MLong rl)
{
    if (f <= 0 || h <= 0)
        return;
    // Pixel x of line y: its luma, and the Cb / Cr of its pair.
    auto at = [&](MLong y, MLong x, int lane) {
        const MByte* g = src + static_cast<intptr_t>(y) * lineBytes + 4 * (x >> 1);
        return MLong(lane == 1 ? g[(x & 1) ? 3 : 1] : g[lane]);
    };
    auto sum = [&](MLong x0, MLong x1, int lane) {
        MLong s = 0;
        for (MLong y = 0; y < h; ++y)
            for (MLong x = x0; x < x1; ++x)
                s += at(y, x, lane);
        return s;
    };
    // Chroma of pixels x0 to x1 - 1 counted once a pair; an unpaired last pixel gives half of it.
    auto chroma = [&](MLong x0, MLong x1, int lane) {
        MLong s = 0;
        for (MLong y = 0; y < h; ++y) {
            MLong x = x0;
            for (; x + 1 < x1; x += 2)
                s += at(y, x, lane);
            if (x < x1)
                s += at(y, x, lane) >> 1;
        }
        return s;
    };
    const MLong block = 2 * f;
    MLong x = 0, o = 0;
    for (; width - x > block; x += block, ++o) {
        MByte* g = dst + 4 * o;
        g[0] = static_cast<MByte>((r * chroma(x, x + block, 0) + 4096) >> 13);
        g[1] = static_cast<MByte>((r * sum(x, x + f, 1) + 4096) >> 13);
        g[2] = static_cast<MByte>((r * chroma(x, x + block, 2) + 4096) >> 13);
        g[3] = static_cast<MByte>((r * sum(x + f, x + block, 1) + 4096) >> 13);
    }
    if (x >= width)
        return;
    // The last block, 1 to 2f pixels.
    const MLong w = width - x;
    MByte* g = dst + 4 * o;
    if (w <= f) {
        const MLong y = static_cast<MByte>((rl * sum(x, width, 1) + 8192) >> 14);
        g[1] = g[3] = static_cast<MByte>(y);
        g[0] = static_cast<MByte>((rl * chroma(x, width, 0) + 4096) >> 13);
        g[2] = static_cast<MByte>((rl * chroma(x, width, 2) + 4096) >> 13);
    } else {
        const MLong rc = rl & 0xFFFF, ry = (MDWord(rl) >> 16) & 0xFFFF;
        g[0] = static_cast<MByte>((rc * chroma(x, width, 0) + 4096) >> 13);
        g[1] = static_cast<MByte>((r * sum(x, x + f, 1) + 4096) >> 13);
        g[2] = static_cast<MByte>((rc * chroma(x, width, 2) + 4096) >> 13);
        g[3] = static_cast<MByte>((ry * sum(x + f, width, 1) + 4096) >> 13);
    }
}

void ResampleTwoLineYCbCr420LPTo422CbCr(const MByte* chroma, MByte* dst, MLong chromaLineBytes,
    MLong width, MLong dstLineBytes, MLong lumaLines, MLong f, MLong r, MLong rl)
{
    if (f <= 0 || lumaLines <= 0)
        return;
    if (lumaLines != 2 * f) {
        ResampleTwoLineYCbCr420LPTo422CbCr2(
            chroma, dst, chromaLineBytes, width, dstLineBytes, lumaLines, f);
        return;
    }
    ChromaBandPair(chroma, dst, chromaLineBytes, width, dstLineBytes, lumaLines, f, r, rl);
}

void ResampleTwoLineYCbCr420LPTo422CbCr2(const MByte* chroma, MByte* dst, MLong chromaLineBytes,
    MLong width, MLong dstLineBytes, MLong lumaLines, MLong f)
{
    if (f <= 0 || lumaLines <= 0)
        return;
    const MLong lastBytes = width - 2 * f * (CeilDiv(width, 2 * f) - 1);
    ChromaBandPair(chroma, dst, chromaLineBytes, width, dstLineBytes, lumaLines, f, 8192 / (f * f),
        lastBytes > 0 ? 16384 / (f * lastBytes) : 0);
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
    if (fmt == RESAMPLE_YCBCR422 || fmt == RESAMPLE_YCBCR420LP)
        return DownResamplePacked(src, dst, f);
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

namespace {
constexpr int kLuma[1] = {0};
constexpr int kPairCbCr[2] = {1, 0}; // interleaved 4:2:0 pairs hold Cr then Cb
constexpr int kBgr[3] = {0, 1, 2};
} // namespace

void SumOneLineY(const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step)
{
    SumLine(line, 1, kLuma, 1, srcWidth, sums, dstWidth, step, true, false);
}

void SumOneLineY2(const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step)
{
    SumLine(line, 1, kLuma, 1, srcWidth, sums, dstWidth, step, false, false);
}

void SumOneLineCbCr(const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step)
{
    SumLine(line, 2, kPairCbCr, 2, srcWidth >> 1, sums, dstWidth, step, true, false);
}

void SumOneLineCbCr2(const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step)
{
    SumLine(line, 2, kPairCbCr, 2, srcWidth >> 1, sums, dstWidth, step, false, false);
}

void SumOneLine(const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step)
{
    SumLine(line, 3, kBgr, 3, srcWidth, sums, dstWidth, step, true, true);
}

void SumOneLine2(const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step)
{
    SumLine(line, 3, kBgr, 3, srcWidth, sums, dstWidth, step, false, true);
}

MRESULT notIntegerZoomInYCbCr422PlanarChannel(MHandle arena, const MByte* src, MLong sw, MLong sh,
    MLong slb, MByte* dst, MLong dw, MLong dh, MLong dlb)
{
    return AreaChannel(arena, src, sw, sh, slb, dst, dw, dh, dlb);
}

MRESULT notIntegerZoomInYCbCr420LPToY(MHandle arena, const MByte* src, MLong sw, MLong sh,
    MLong slb, MByte* dst, MLong dw, MLong dh, MLong dlb)
{
    static constexpr AreaLayout kLumaBytes{1, 1, {0}, 2, {0}, 0};
    return AreaReduce(arena, src, sw, sh, slb, dst, dw, dh, dlb, kLumaBytes, false);
}

MRESULT notIntegerZoomInYCbCr420LPToCbCr(MHandle arena, const MByte* src, MLong sw, MLong sh,
    MLong slb, MByte* dst, MLong dw, MLong dh, MLong dlb)
{
    // sw, sh, dw, dh are luma sizes: the chroma plane has sw / 2 pairs a line and one line for
    // every two luma lines; each destination group of two pixels takes one Cb and one Cr.
    static constexpr AreaLayout kChroma{2, 2, {1, 0}, 4, {0, 2}, 1};
    return AreaReduce(arena, src, sw >> 1, sh, slb, dst, dw >> 1, dh, dlb, kChroma, false);
}

MRESULT notIntegerZoomIn(MHandle arena, const MByte* src, MLong sw, MLong sh, MLong slb, MByte* dst,
    MLong dw, MLong dh, MLong dlb)
{
    static constexpr AreaLayout kThree{3, 3, {0, 1, 2}, 3, {0, 1, 2}, 0};
    return AreaReduce(arena, src, sw, sh, slb, dst, dw, dh, dlb, kThree, true);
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

namespace {

// Checks shared by the two drivers into packed 4:2:2: reductions only, even widths (pixels are
// written in pairs; semi-planar sources also need even heights) and lines that hold their pixels.
MRESULT CheckPackedDriver(
    const RESAMPLE_OFFSCREEN* src, const RESAMPLE_OFFSCREEN* dst, MLong dw, MLong dh, MDWord fmt)
{
    if (dw <= 0 || dh <= 0 || src == nullptr || src->format != fmt || src->plane0 == nullptr
        || dst == nullptr || dst->plane0 == nullptr)
        return MERR_INVALID_PARAM;
    const MLong sw = src->width, sh = src->height;
    const bool lp = fmt == RESAMPLE_YCBCR420LP;
    if (sw <= 0 || sh <= 0 || dw > sw || dh > sh || (sw & 1) != 0 || (dw & 1) != 0
        || (lp && (sh & 1) != 0) || dst->pitch0 < 2 * dw)
        return MERR_INVALID_PARAM;
    if (lp ? (src->pitch0 < sw || src->plane1 == nullptr || src->pitch1 < sw)
           : src->pitch0 < 2 * sw)
        return MERR_INVALID_PARAM;
    return 0;
}

// The whole factor of a reduction that the block path serves, or 0. Blocks stay within 256
// samples a channel so that their Q13 reciprocals keep their precision.
MLong BlockFactor(MLong sw, MLong sh, MLong dw, MLong dh)
{
    if (sw % dw != 0 || sh % dh != 0 || sw / dw != sh / dh || sw / dw > 16)
        return 0;
    return sw / dw;
}

// Area reduction of packed 4:2:2: every source pixel (its luma with its pair's Cb and Cr) adds
// value x the Q10 x Q10 area it shares with each destination cell (cell edges at the exact
// ratios, in Q10), and each cell is divided by its own area. Pairs of cells become 4-byte groups, chroma averaged over the two.
MRESULT AreaPacked(
    MHandle arena, const RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst, MLong dw, MLong dh)
{
    const MLong sw = src->width, sh = src->height;
    // Cell k of n over a side of size pixels: [k * size / n, (k + 1) * size / n) in Q10.
    auto edge = [](MLong k, MLong n, MLong size) { return (int64_t(size) << 10) * k / n; };
    auto* acc = static_cast<int64_t*>(MMemAlloc(arena, dw * 3 * 8));
    auto* cols = static_cast<MLong*>(MMemAlloc(arena, sw * 8));
    if (acc == nullptr || cols == nullptr) {
        MMemFree(arena, acc);
        MMemFree(arena, cols);
        return MERR_NO_MEMORY;
    }
    // Per source pixel: its first column and the Q10 part of it in that column (the rest falls
    // into the next column; a cell is at least one pixel wide, so no pixel spans three).
    for (MLong i = 0; i < sw; ++i) {
        const int64_t p0 = int64_t(i) << 10, p1 = p0 + 1024;
        MLong c = static_cast<MLong>(int64_t(i) * dw / sw);
        while (c + 1 < dw && edge(c + 1, dw, sw) <= p0)
            ++c;
        const int64_t end = edge(c + 1, dw, sw);
        cols[2 * i] = c;
        cols[2 * i + 1] = static_cast<MLong>(std::min(p1, end) - p0);
    }
    for (MLong d = 0; d < dh; ++d) {
        const int64_t top = edge(d, dh, sh), bottom = edge(d + 1, dh, sh);
        std::fill(acc, acc + 3 * dw, 0);
        for (MLong k = static_cast<MLong>(top >> 10); (int64_t(k) << 10) < bottom && k < sh; ++k) {
            const int64_t vw
                = std::min(bottom, (int64_t(k) + 1) << 10) - std::max(top, int64_t(k) << 10);
            const MByte* row = src->plane0 + static_cast<intptr_t>(k) * src->pitch0;
            for (MLong i = 0; i < sw; ++i) {
                const MByte* g = row + 4 * (i >> 1);
                const int64_t v[3] = {g[0], g[(i & 1) ? 3 : 1], g[2]};
                const MLong c = cols[2 * i];
                const int64_t h0 = cols[2 * i + 1], h1 = 1024 - h0;
                for (int ch = 0; ch < 3; ++ch) {
                    acc[3 * c + ch] += v[ch] * h0 * vw;
                    if (h1 > 0)
                        acc[3 * (c + 1) + ch] += v[ch] * h1 * vw;
                }
            }
        }
        const int64_t rowArea = bottom - top;
        MByte* out = dst->plane0 + static_cast<intptr_t>(d) * dst->pitch0;
        for (MLong j = 0; j + 1 < dw; j += 2) {
            int64_t cell[2][3];
            for (MLong t = 0; t < 2; ++t) {
                const int64_t area = (edge(j + t + 1, dw, sw) - edge(j + t, dw, sw)) * rowArea;
                for (int ch = 0; ch < 3; ++ch)
                    cell[t][ch] = (acc[3 * (j + t) + ch] + area / 2) / area;
            }
            MByte* o = out + 2 * j;
            o[0] = static_cast<MByte>((cell[0][0] + cell[1][0]) >> 1);
            o[1] = static_cast<MByte>(cell[0][1]);
            o[2] = static_cast<MByte>((cell[0][2] + cell[1][2]) >> 1);
            o[3] = static_cast<MByte>(cell[1][1]);
        }
    }
    MMemFree(arena, cols);
    MMemFree(arena, acc);
    return 0;
}

} // namespace

MRESULT ImgResampleYCbCr422(
    MHandle arena, const RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst, MLong dw, MLong dh)
{
    const MRESULT bad = CheckPackedDriver(src, dst, dw, dh, RESAMPLE_YCBCR422);
    if (bad != 0)
        return bad;
    const MLong sw = src->width, sh = src->height;
    if (sw == dw && sh == dh) {
        CopyRows(src->plane0, src->pitch0, dst->plane0, dst->pitch0, 2 * dw, dh);
        return 0;
    }
    if (const MLong f = BlockFactor(sw, sh, dw, dh); f != 0) {
        RESAMPLE_OFFSCREEN d = *dst;
        d.width = dw;
        d.height = dh;
        return DownResample(arena, src, &d, f);
    }
    return AreaPacked(arena, src, dst, dw, dh);
}

MRESULT ImgResampleYCbCr420LPToYCbCr422(
    MHandle arena, const RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst, MLong dw, MLong dh)
{
    const MRESULT bad = CheckPackedDriver(src, dst, dw, dh, RESAMPLE_YCBCR420LP);
    if (bad != 0)
        return bad;
    const MLong sw = src->width, sh = src->height;
    if (sw == dw && sh == dh) {
        // The same size still changes the layout: each line takes its chroma line's pairs.
        for (MLong y = 0; y < dh; ++y) {
            const MByte* luma = src->plane0 + static_cast<intptr_t>(y) * src->pitch0;
            const MByte* c = src->plane1 + static_cast<intptr_t>(y >> 1) * src->pitch1;
            MByte* o = dst->plane0 + static_cast<intptr_t>(y) * dst->pitch0;
            for (MLong k = 0; k < dw / 2; ++k) {
                o[4 * k] = c[2 * k + 1];
                o[4 * k + 1] = luma[2 * k];
                o[4 * k + 2] = c[2 * k];
                o[4 * k + 3] = luma[2 * k + 1];
            }
        }
        return 0;
    }
    if (const MLong f = BlockFactor(sw, sh, dw, dh); f != 0) {
        RESAMPLE_OFFSCREEN d = *dst;
        d.width = dw;
        d.height = dh;
        return DownResample(arena, src, &d, f);
    }
    const MRESULT r = notIntegerZoomInYCbCr420LPToY(
        arena, src->plane0, sw, sh, src->pitch0, dst->plane0 + 1, dw, dh, dst->pitch0);
    if (r != 0)
        return r;
    return notIntegerZoomInYCbCr420LPToCbCr(
        arena, src->plane1, sw, sh, src->pitch1, dst->plane0, dw, dh, dst->pitch0);
}

// Background effect compositor of the soft focus engine: the effect is computed over the whole
// still row by row (no full-size temporary image), the work-scale mask is enlarged band by band
// to full resolution inside the subject's box, and every sample is mixed from the effect and the
// input by its mask weight. Works in place: a row is written only after every source row its
// effect needs has been read.
#include <algorithm>
#include <cstring>

#include "ksf_box.h"
#include "ksf_internal.h"
#include "mmem.h"

namespace {

constexpr MLong kScratchBytes = 2097152;
constexpr MLong kScratchStep = 102400;
constexpr int kScratchTries = 11;
constexpr MLong kBandRows = 64;

// Effect E and input I under weight m: the input from 250 on, the effect at 0.
inline MByte Mix(MLong e, MLong i, MLong m)
{
    if (m >= 250)
        return MByte(i);
    if (m == 0)
        return MByte(e);
    return MByte((e * 256 + m * (i - e)) >> 8);
}

// The scratch block of the whole-image operations: the mask resizer's taps and line buffers
// first, then the mask band and the effect rows.
MRESULT TakeScratch(MHandle arena, KSFPARAM* p, MLong w, MLong h)
{
    MMemFree(arena, p->pWork);
    p->pWork = nullptr;
    p->lWorkSize = 0;
    MLong size = kScratchBytes;
    for (int i = 0; i < kScratchTries && p->pWork == nullptr; ++i) {
        p->pWork = static_cast<MByte*>(MMemAlloc(arena, size));
        if (p->pWork == nullptr)
            size -= kScratchStep;
    }
    if (p->pWork == nullptr)
        return MERR_NO_MEMORY;
    p->lWorkSize = size - (3 * w + h) * 4;
    return p->lWorkSize > 0 ? MOK : MERR_NO_MEMORY;
}

// The subject's box in image coordinates, clamped to the effect's size.
void SubjectBox(KSFPARAM* p, MLong w, MLong h)
{
    ksfMaskRegion(p);
    p->rcSubject.right = std::min(p->rcSubject.right, w);
    p->rcSubject.bottom = std::min(p->rcSubject.bottom, h);
}

// Full-resolution mask rows, enlarged a band at a time into the scratch block.
class MaskRows {
public:
    MaskRows(KSFPARAM* p, MLong w, MLong h, MByte* band, MLong bandRows)
        : p_(p), w_(w), h_(h), band_(band), rows_(bandRows)
    { }
    const MByte* row(MLong y, MRESULT* r)
    {
        if (!filled_ || y < first_ || y >= first_ + rows_) {
            filled_ = true;
            first_ = y;
            const MLong end = std::min(h_, y + rows_);
            const MRESULT res = ksfImageResize_BL_Piece(p_->pWork, &rebuild_, p_->pMask,
                p_->lWorkWidth, p_->lWorkHeight, p_->lMaskLineBytes, band_, w_, h_, stride(), y,
                end, p_->rcSubject);
            if (res != MOK && *r == MOK)
                *r = res;
        }
        return band_ + size_t(y - first_) * stride();
    }
    MLong stride() const { return (w_ + 3) & ~3; }

private:
    KSFPARAM* p_;
    MLong w_, h_;
    MByte* band_;
    MLong rows_;
    MLong first_ = 0;
    bool filled_ = false;
    MLong rebuild_ = 1;
};

struct Layout {
    MByte* band;
    MLong bandRows;
    MByte* rowA;
    MByte* rowB;
};

// Carves the mask band and two effect rows of rowBytes out of the scratch block.
MRESULT Carve(KSFPARAM* p, MLong w, MLong h, MLong rowBytes, Layout* out)
{
    const MLong stride = (w + 3) & ~3;
    const MLong rowsRoom = (p->lWorkSize - 2 * rowBytes) / stride;
    if (rowsRoom < 1)
        return MERR_NO_MEMORY;
    out->bandRows = std::min({kBandRows, h, rowsRoom});
    out->band = p->pWork + (3 * w + h) * 4;
    out->rowA = out->band + size_t(out->bandRows) * stride;
    out->rowB = out->rowA + rowBytes;
    return MOK;
}

// Packed 4:2:2 at half resolution: pairs of the even rows are box-blurred, odd rows are the
// byte-wise mean of the effect rows around them.
MRESULT BlurPacked(
    MHandle arena, const GauBlur* g, KSF_OFFSCREEN* in, KSF_OFFSCREEN* out, KSFPARAM* p, bool uyvy)
{
    const MLong w = in->lWidth, h = in->lHeight, pairs = w / 2;
    const MLong reach = (g->boxSize + 1) / 4;
    const MLong bytes = 2 * w;
    const MByte* src = in->pixelArray.chunky.pPixel;
    MByte* dst = out->pixelArray.chunky.pPixel;
    const MLong slb = in->pixelArray.chunky.lLineBytes, dlb = out->pixelArray.chunky.lLineBytes;
    // YUY2 in place goes through the strip compositor, which takes whole lines from the effect
    // rows: they are a line long, their bytes past the pixels the image's own.
    const bool strip = !uyvy && src == dst;
    Layout lay{};
    MRESULT r = Carve(p, w, h, strip ? std::max(bytes, dlb) : bytes, &lay);
    if (r != MOK)
        return r;
    MaskRows masks(p, w, h, lay.band, lay.bandRows);
    const int yo = uyvy ? 1 : 0, uo = uyvy ? 0 : 1, y1o = uyvy ? 3 : 2;
    MRESULT maskResult = MOK;
    auto emit = [&](MLong y, MByte* e) {
        const MByte* i = src + size_t(y) * slb;
        MByte* o = dst + size_t(y) * dlb;
        const MByte* m = masks.row(y, &maskResult);
        if (strip) {
            if (dlb > bytes)
                std::memcpy(e + bytes, o + bytes, size_t(dlb - bytes));
            CaculateYuy2(e, y, y + 1, p, dst, dlb, m, masks.stride(), 0, w);
            return;
        }
        for (MLong q = 0; q < pairs; ++q) {
            const MLong m0 = m[2 * q], m1 = m[2 * q + 1], mc = (m0 + m1) / 2;
            const size_t b = size_t(4 * q);
            o[b + yo] = Mix(e[b + yo], i[b + yo], m0);
            o[b + y1o] = Mix(e[b + y1o], i[b + y1o], m1);
            o[b + uo] = Mix(e[b + uo], i[b + uo], mc);
            o[b + uo + 2] = Mix(e[b + uo + 2], i[b + uo + 2], mc);
        }
    };
    MByte* prev = lay.rowA;
    MByte* cur = lay.rowB;
    const MLong evenRows = (h + 1) / 2;
    r = ksfbox::Pass(
        arena, evenRows, pairs, 3, reach, reach, reach, reach,
        [&](MLong k, MByte* row) {
            const MByte* s = src + size_t(2 * k) * slb;
            for (MLong q = 0; q < pairs; ++q) {
                row[3 * q] = s[4 * q + yo];
                row[3 * q + 1] = s[4 * q + uo];
                row[3 * q + 2] = s[4 * q + uo + 2];
            }
        },
        [&](MLong k, const MByte* means) {
            for (MLong q = 0; q < pairs; ++q) {
                const MByte y0 = means[3 * q];
                const MByte next = q + 1 < pairs ? means[3 * q + 3] : y0;
                cur[4 * q + yo] = y0;
                cur[4 * q + y1o] = MByte((y0 + next) / 2);
                cur[4 * q + uo] = means[3 * q + 1];
                cur[4 * q + uo + 2] = means[3 * q + 2];
            }
            if (k > 0) {
                for (MLong b = 0; b < bytes; ++b)
                    prev[b] = MByte((prev[b] + cur[b]) / 2);
                emit(2 * k - 1, prev);
            }
            emit(2 * k, cur);
            std::swap(prev, cur);
        });
    if (r != MOK)
        return r;
    if (2 * evenRows - 1 < h)
        emit(2 * evenRows - 1, prev); // no row below: a copy of the row above
    return maskResult;
}

// One plane of one-byte samples in groups of ch (BGR24 pixels, luma, chroma pairs); the mask
// weight of group x on row y is the full mask at (x * step, y * step).
MRESULT BlurPlane(MHandle arena, const MByte* src, MLong slb, MByte* dst, MLong dlb, MLong n,
    MLong rows, MLong ch, MLong reach, MLong step, MaskRows& masks, MByte* scratchRow)
{
    MRESULT maskResult = MOK;
    const MRESULT r = ksfbox::Pass(
        arena, rows, n, ch, reach, reach, reach, reach,
        [&](MLong k, MByte* row) {
            std::memcpy(row, src + size_t(k) * slb, size_t(n) * size_t(ch));
        },
        [&](MLong k, const MByte* e) {
            const MByte* i = src + size_t(k) * slb;
            const MByte* m = masks.row(k * step, &maskResult);
            for (MLong x = 0; x < n; ++x)
                for (MLong c = 0; c < ch; ++c) {
                    const size_t b = size_t(x) * ch + c;
                    scratchRow[b] = Mix(e[b], i[b], m[x * step]);
                }
            std::memcpy(dst + size_t(k) * dlb, scratchRow, size_t(n) * size_t(ch));
        });
    return r != MOK ? r : maskResult;
}

} // namespace

MRESULT ksfSoftFocus_GB_Piece_Full(
    MHandle arena, GauBlur* g, KSF_OFFSCREEN* in, KSF_OFFSCREEN* out, KSFPARAM* p)
{
    if (p->lEffect != KSF_EFFECT_BLUR)
        return MERR_UNSUPPORTED;
    const MDWord f = in->u32PixelArrayFormat;
    if (f != 1 && f != 2 && f != 3 && f != 5)
        return MOK;
    const MLong w = in->lWidth, h = in->lHeight;
    SubjectBox(p, g->width, g->height);
    MRESULT r = TakeScratch(arena, p, w, h);
    if (r != MOK)
        return r;
    if (f == 2 || f == 3)
        return BlurPacked(arena, g, in, out, p, f == 2);
    if (f == 1) {
        Layout lay{};
        r = Carve(p, w, h, 3 * w, &lay);
        if (r != MOK)
            return r;
        MaskRows masks(p, w, h, lay.band, lay.bandRows);
        return BlurPlane(arena, in->pixelArray.chunky.pPixel, in->pixelArray.chunky.lLineBytes,
            out->pixelArray.chunky.pPixel, out->pixelArray.chunky.lLineBytes, w, h, 3,
            g->boxSize / 2, 1, masks, lay.rowA);
    }
    // 4:2:0 semi-planar: the luma plane with the full box, the chroma pairs with the half box.
    Layout lay{};
    r = Carve(p, w, h, w, &lay);
    if (r != MOK)
        return r;
    MaskRows masks(p, w, h, lay.band, lay.bandRows);
    r = BlurPlane(arena, in->pixelArray.planar.pPlane[0], in->pixelArray.planar.lLineBytes[0],
        out->pixelArray.planar.pPlane[0], out->pixelArray.planar.lLineBytes[0], w, h, 1,
        g->boxSize / 2, 1, masks, lay.rowA);
    if (r != MOK)
        return r;
    const MLong half = ((g->boxSize + 1) / 2) | 1;
    return BlurPlane(arena, in->pixelArray.planar.pPlane[1], in->pixelArray.planar.lLineBytes[1],
        out->pixelArray.planar.pPlane[1], out->pixelArray.planar.lLineBytes[1], w / 2, h / 2, 2,
        half / 2, 2, masks, lay.rowA);
}

// Strip mode reads consumed input rows back from the input strip: output strips must be other
// buffers.
bool SameBuffers(const KSF_OFFSCREEN* in, const KSF_OFFSCREEN* out)
{
    if (in->u32PixelArrayFormat == 5 || in->u32PixelArrayFormat == 7)
        return in->pixelArray.planar.pPlane[0] == out->pixelArray.planar.pPlane[0];
    return in->pixelArray.chunky.pPixel == out->pixelArray.chunky.pPixel;
}

// Strip-mode bookkeeping shared by the effects: the scratch block (reused while it holds the
// strip's mask), where the strip lies, whether it is the last, and the mask rows it finishes,
// enlarged into the mask strip (row 0 = the strip's first row).
template <class Record>
MRESULT StripMask(
    MHandle arena, Record* g, KSFPARAM* p, MLong w, MLong s, MByte** bandOut, MLong* rowsOut)
{
    const MLong c = (w + 3) & ~3;
    const MLong area = (3 * w + g->height) * 4;
    if (p->pWork == nullptr || p->lWorkSize < s * c) {
        MMemFree(arena, p->pWork);
        p->pWork = static_cast<MByte*>(MMemAlloc(arena, area + s * c));
        p->lWorkSize = 0;
        if (p->pWork == nullptr)
            return MERR_NO_MEMORY;
        p->lWorkSize = s * c;
        g->resizeState = 1; // the resizer's taps live in the new block
    }
    MByte* band = p->pWork + area;
    g->pieceStep = s - g->overlapRows;
    g->pieceEnd = g->doneRows + g->pieceStep;
    if (g->pieceState == 2) {
        SubjectBox(p, g->width, g->height);
        g->resizeState = 1;
    }
    if (g->pieceEnd >= g->height - g->overlapRows) {
        g->pieceState = 4;
        g->pieceEnd = g->height;
    }
    MRESULT r = MOK;
    if (p->rcSubject.top <= g->pieceEnd && g->doneRows <= p->rcSubject.bottom)
        r = ksfImageResize_BL_Piece(p->pWork, &g->resizeState, p->pMask, p->lWorkWidth,
            p->lWorkHeight, p->lMaskLineBytes, band, w, g->height, c, g->doneRows, g->pieceEnd,
            p->rcSubject);
    else
        std::memset(band, 0, size_t(g->pieceEnd - g->doneRows) * size_t(c));
    if (r != MOK)
        return r;
    *bandOut = band;
    *rowsOut = g->pieceEnd - g->doneRows;
    g->doneRows += g->pieceStep;
    return MOK;
}

// Mixes rows [0, rows) of an effect strip with the input: samples of ch bytes, the mask of
// sample x on row y at (x * step, y * step) of the mask strip.
void MixStrip(const MByte* in, MLong ilb, MByte* out, MLong olb, MLong n, MLong rows, MLong ch,
    const MByte* band, MLong c, MLong step)
{
    for (MLong y = 0; y < rows; ++y) {
        const MByte* i = in + size_t(y) * ilb;
        MByte* o = out + size_t(y) * olb;
        const MByte* m = band + size_t(y * step) * c;
        for (MLong x = 0; x < n; ++x)
            for (MLong k = 0; k < ch; ++k)
                o[x * ch + k] = Mix(o[x * ch + k], i[x * ch + k], m[x * step]);
    }
}

// Strip mode: one strip of a still handed top to bottom in strips that overlap by the record's
// overlapRows. The strip's own rows decide where it lies and whether it is the last, so a last
// strip longer or shorter than the others is still placed right.
MRESULT ksfSoftFocus_GB_Piece(
    MHandle arena, GauBlur* g, KSF_OFFSCREEN* in, KSF_OFFSCREEN* out, KSFPARAM* p)
{
    if (p->lEffect != KSF_EFFECT_BLUR)
        return MERR_UNSUPPORTED;
    const MDWord f = in->u32PixelArrayFormat;
    if (f != 1 && f != 2 && f != 3 && f != 5)
        return MERR_UNSUPPORTED;
    const MLong w = in->lWidth, s = in->lHeight, c = (w + 3) & ~3;
    if (SameBuffers(in, out) || w != g->width || s <= g->overlapRows || g->pieceState == 4
        || g->doneRows + s > g->height || (f != 1 && (s & 1) != 0))
        return MERR_INVALID_PARAM;
    MByte* band = nullptr;
    MLong maskRows = 0;
    MRESULT r = StripMask(arena, g, p, w, s, &band, &maskRows);
    if (r != MOK)
        return r;
    const bool last = g->pieceState == 4;
    const MLong k = (g->boxSize + 1) / 2;
    if (f == 2 || f == 3) {
        // Packed 4:2:2: luma by each pixel's weight, the pair's chroma by their mean.
        const MByte* src = in->pixelArray.chunky.pPixel;
        MByte* dst = out->pixelArray.chunky.pPixel;
        const MLong slb = in->pixelArray.chunky.lLineBytes;
        if (slb != out->pixelArray.chunky.lLineBytes)
            return MERR_INVALID_PARAM;
        r = GB_GaussianBlurA_Piece(arena, src, w, s, slb, MLong(f), dst, g, last ? s : s - k);
        if (r != MOK)
            return r;
        const int yo = f == 2 ? 1 : 0, uo = f == 2 ? 0 : 1;
        for (MLong y = 0; y < maskRows; ++y) {
            const MByte* i = src + size_t(y) * slb;
            MByte* o = dst + size_t(y) * slb;
            const MByte* m = band + size_t(y) * c;
            for (MLong q = 0; q < w / 2; ++q) {
                const MLong m0 = m[2 * q], m1 = m[2 * q + 1], mc = (m0 + m1) / 2;
                MByte* e = o + 4 * q;
                const MByte* a = i + 4 * q;
                e[yo] = Mix(e[yo], a[yo], m0);
                e[yo + 2] = Mix(e[yo + 2], a[yo + 2], m1);
                e[uo] = Mix(e[uo], a[uo], mc);
                e[uo + 2] = Mix(e[uo + 2], a[uo + 2], mc);
            }
        }
    } else if (f == 1) {
        const MByte* src = in->pixelArray.chunky.pPixel;
        MByte* dst = out->pixelArray.chunky.pPixel;
        const MLong slb = in->pixelArray.chunky.lLineBytes;
        if (slb != out->pixelArray.chunky.lLineBytes)
            return MERR_INVALID_PARAM;
        r = GB_GaussianBlurA_Piece(arena, src, w, s, slb, 1, dst, g, last ? s : s - g->boxSize / 2);
        if (r != MOK)
            return r;
        MixStrip(src, slb, dst, slb, w, maskRows, 3, band, c, 1);
    } else {
        const auto& ip = in->pixelArray.planar;
        auto& op = out->pixelArray.planar;
        if (ip.lLineBytes[0] != op.lLineBytes[0] || ip.lLineBytes[1] != op.lLineBytes[1])
            return MERR_INVALID_PARAM;
        g->plane = 1;
        r = GB_GaussianBlurA_Piece(
            arena, ip.pPlane[0], w, s, ip.lLineBytes[0], 5, op.pPlane[0], g, last ? s : s - k);
        if (r == MOK) {
            g->plane = 2;
            r = GB_GaussianBlurA_Piece(arena, ip.pPlane[1], w / 2, s / 2, ip.lLineBytes[1], 5,
                op.pPlane[1], g, last ? s / 2 : s / 2 - (g->boxSize + 1) / 4);
        }
        if (r != MOK)
            return r;
        MixStrip(ip.pPlane[0], ip.lLineBytes[0], op.pPlane[0], op.lLineBytes[0], w, maskRows, 1,
            band, c, 1);
        MixStrip(ip.pPlane[1], ip.lLineBytes[1], op.pPlane[1], op.lLineBytes[1], w / 2,
            (maskRows + 1) / 2, 2, band, c, 2);
    }
    return MOK;
}

// Strip mode of the motion blur: each plane of the strip is blurred with the mode that tells the
// piece whether image rows follow in the travel direction, and the rows the strip finishes are
// mixed with the input.
MRESULT ksfSoftFocus_MB_Piece(
    MHandle arena, MBlur* mb, KSF_OFFSCREEN* in, KSF_OFFSCREEN* out, KSFPARAM* p)
{
    if (p->lEffect != KSF_EFFECT_MOTION)
        return MERR_UNSUPPORTED;
    const MDWord f = in->u32PixelArrayFormat;
    if (f != 1 && f != 5 && f != 7)
        return MERR_UNSUPPORTED;
    const MLong w = in->lWidth, s = in->lHeight, c = (w + 3) & ~3;
    if (SameBuffers(in, out) || w != mb->width || s <= mb->overlapRows || mb->pieceState == 4
        || mb->doneRows + s > mb->height || (f != 1 && (s & 1) != 0))
        return MERR_INVALID_PARAM;
    const bool first = mb->pieceState == 2;
    MByte* band = nullptr;
    MLong maskRows = 0;
    MRESULT r = StripMask(arena, mb, p, w, s, &band, &maskRows);
    if (r != MOK)
        return r;
    const bool last = mb->pieceState == 4;
    const MLong d = mb->direction;
    // Whether this strip has image rows after it in the travel direction.
    const bool more = (d >= 2 && d <= 4 && !last) || (d >= 6 && !first);
    const bool horizontal = d == 1 || d == 5;
    if (f == 1) {
        const MByte* src = in->pixelArray.chunky.pPixel;
        MByte* dst = out->pixelArray.chunky.pPixel;
        const MLong slb = in->pixelArray.chunky.lLineBytes;
        if (slb != out->pixelArray.chunky.lLineBytes)
            return MERR_INVALID_PARAM;
        r = ksfMB_Blur_Piece(
            arena, src, w, s, slb, dst, d, mb->length, horizontal || more ? 1 : 0, 1, mb);
        if (r == MOK)
            MixStrip(src, slb, dst, slb, w, maskRows, 3, band, c, 1);
    } else {
        const auto& ip = in->pixelArray.planar;
        auto& op = out->pixelArray.planar;
        if (ip.lLineBytes[0] != op.lLineBytes[0] || ip.lLineBytes[1] != op.lLineBytes[1])
            return MERR_INVALID_PARAM;
        const MLong lumaMode = horizontal || !more ? 1 : 3;
        mb->plane = 0;
        r = ksfMB_Blur_Piece(arena, ip.pPlane[0], w, s, ip.lLineBytes[0], op.pPlane[0], d,
            mb->length, lumaMode, MLong(f), mb);
        if (r == MOK)
            MixStrip(ip.pPlane[0], ip.lLineBytes[0], op.pPlane[0], op.lLineBytes[0], w, maskRows, 1,
                band, c, 1);
        if (f == 5 && r == MOK) {
            r = ksfMB_Blur_Piece(arena, ip.pPlane[1], w / 2, s / 2, ip.lLineBytes[1], op.pPlane[1],
                d, mb->length, lumaMode + 1, 5, mb);
            if (r == MOK)
                MixStrip(ip.pPlane[1], ip.lLineBytes[1], op.pPlane[1], op.lLineBytes[1], w / 2,
                    (maskRows + 1) / 2, 2, band, c, 2);
        }
        for (int k = 1; k <= 2 && f == 7 && r == MOK; ++k) {
            mb->plane = k;
            r = ksfMB_Blur_Piece(arena, ip.pPlane[k], w / 2, s / 2, ip.lLineBytes[1], op.pPlane[k],
                d, mb->length / 2, lumaMode, 7, mb);
            if (r == MOK)
                MixStrip(ip.pPlane[k], ip.lLineBytes[1], op.pPlane[k], op.lLineBytes[1], w / 2,
                    (maskRows + 1) / 2, 1, band, c, 2);
        }
        mb->plane = 0;
    }
    if (r != MOK)
        return r;
    if (mb->pieceState == 2)
        mb->pieceState = 3;
    return MOK;
}

// Motion blur over the whole image: BGR24 pixels, or the luma plane with the full window and
// the chroma planes (interleaved pairs of format 5, U and V of format 7) with half of it, each
// sample mixed by the mask at its full-resolution position.
MRESULT ksfSoftFocus_MB_Piece_Full(
    MHandle arena, MBlur* mb, KSF_OFFSCREEN* in, KSF_OFFSCREEN* out, KSFPARAM* p)
{
    if (p->lEffect != KSF_EFFECT_MOTION)
        return MERR_UNSUPPORTED;
    const MDWord f = in->u32PixelArrayFormat;
    if (f != 1 && f != 5 && f != 7)
        return MOK;
    const MLong w = in->lWidth, h = in->lHeight;
    SubjectBox(p, mb->width, mb->height);
    MRESULT r = TakeScratch(arena, p, w, h);
    if (r != MOK)
        return r;
    Layout lay{};
    r = Carve(p, w, h, 0, &lay);
    if (r != MOK)
        return r;
    MaskRows masks(p, w, h, lay.band, lay.bandRows);
    MRESULT maskResult = MOK;
    // Plane of n samples of ch bytes and `rows` rows; mask at (x * step, y * step).
    auto plane = [&](const MByte* src, MLong slb, MByte* dst, MLong dlb, MLong n, MLong rows,
                     MLong ch, MLong length, MLong step) {
        return ksfbox::MotionPass(arena, src, slb, n, rows, ch, mb->direction, length,
            [&](MLong y, const MByte* e, const MByte* orig) {
                const MByte* m = masks.row(y * step, &maskResult);
                MByte* o = dst + size_t(y) * dlb;
                for (MLong x = 0; x < n; ++x)
                    for (MLong c = 0; c < ch; ++c) {
                        const size_t b = size_t(x) * ch + c;
                        o[b] = Mix(e[b], orig[b], m[x * step]);
                    }
            });
    };
    if (f == 1) {
        r = plane(in->pixelArray.chunky.pPixel, in->pixelArray.chunky.lLineBytes,
            out->pixelArray.chunky.pPixel, out->pixelArray.chunky.lLineBytes, w, h, 3, mb->length,
            1);
        return r != MOK ? r : maskResult;
    }
    const auto& ip = in->pixelArray.planar;
    const auto& op = out->pixelArray.planar;
    r = plane(
        ip.pPlane[0], ip.lLineBytes[0], op.pPlane[0], op.lLineBytes[0], w, h, 1, mb->length, 1);
    if (r == MOK && f == 5)
        r = plane(ip.pPlane[1], ip.lLineBytes[1], op.pPlane[1], op.lLineBytes[1], w / 2, h / 2, 2,
            mb->length / 2, 2);
    for (int k = 1; k <= 2 && r == MOK && f == 7; ++k)
        r = plane(ip.pPlane[k], ip.lLineBytes[1], op.pPlane[k], op.lLineBytes[1], w / 2, h / 2, 1,
            mb->length / 2, 2);
    return r != MOK ? r : maskResult;
}

// Background replacement on YUY2: the subject's bytes are copied over the background the
// caller put in the output. Only the replacement effect is taken.
MRESULT ksfChangeBG_Piece_Full(MHandle arena, KSF_OFFSCREEN* in, KSF_OFFSCREEN* out, KSFPARAM* p)
{
    if (p == nullptr || in == nullptr || out == nullptr || p->lEffect != KSF_EFFECT_REPLACE)
        return MERR_INVALID_PARAM;
    const MLong w = in->lWidth, h = in->lHeight;
    SubjectBox(p, w, h);
    MRESULT r = TakeScratch(arena, p, w, h);
    if (r != MOK)
        return r;
    if (in->u32PixelArrayFormat != KSF_FORMAT_YUY2)
        return MOK;
    Layout lay{};
    r = Carve(p, w, h, 0, &lay);
    if (r != MOK)
        return r;
    MaskRows masks(p, w, h, lay.band, lay.bandRows);
    MRESULT maskResult = MOK;
    const __tag_rect rc = p->rcSubject;
    const MLong left = std::max<MLong>(0, rc.left) & ~1;
    const MLong right = std::min(w, (rc.right + 1) & ~1);
    for (MLong y = std::max<MLong>(0, rc.top); y < rc.bottom; ++y) {
        const MByte* m = masks.row(y, &maskResult);
        const MByte* i
            = in->pixelArray.chunky.pPixel + size_t(y) * in->pixelArray.chunky.lLineBytes;
        MByte* o = out->pixelArray.chunky.pPixel + size_t(y) * out->pixelArray.chunky.lLineBytes;
        for (MLong x = left; x < right && x + 1 < w; x += 2) {
            const size_t b = size_t(2 * x);
            if (m[x] > 63)
                o[b] = i[b];
            if (m[x + 1] > 63)
                o[b + 2] = i[b + 2];
            if ((m[x] + m[x + 1]) / 2 > 63) {
                o[b + 1] = i[b + 1];
                o[b + 3] = i[b + 3];
            }
        }
    }
    return maskResult;
}

MRESULT ksfSoftFocus_Blur(
    MHandle arena, void* blur, KSF_OFFSCREEN* in, KSF_OFFSCREEN* out, KSFPARAM* p)
{
    if (p == nullptr || in == nullptr || out == nullptr)
        return MERR_INVALID_PARAM;
    const MDWord f = in->u32PixelArrayFormat;
    switch (p->lEffect) {
    case KSF_EFFECT_BLUR: {
        if (blur == nullptr)
            return MERR_INVALID_PARAM;
        if (f != 1 && f != 2 && f != 3 && f != 5)
            return MERR_UNSUPPORTED;
        auto* g = static_cast<GauBlur*>(blur);
        if (in->lHeight < g->height)
            return ksfSoftFocus_GB_Piece(arena, g, in, out, p);
        if (in->lWidth != g->width)
            return MERR_UNSUPPORTED;
        return ksfSoftFocus_GB_Piece_Full(arena, g, in, out, p);
    }
    case KSF_EFFECT_MOTION: {
        if (blur == nullptr)
            return MERR_INVALID_PARAM;
        if (f != 1 && f != 5 && f != 7)
            return MERR_UNSUPPORTED;
        auto* m = static_cast<MBlur*>(blur);
        if (in->lHeight < m->height)
            return ksfSoftFocus_MB_Piece(arena, m, in, out, p);
        if (in->lWidth != m->width)
            return MERR_UNSUPPORTED;
        return ksfSoftFocus_MB_Piece_Full(arena, m, in, out, p);
    }
    case KSF_EFFECT_REPLACE:
        if (f != KSF_FORMAT_YUY2)
            return MERR_UNSUPPORTED;
        return ksfChangeBG_Piece_Full(arena, in, out, p);
    default:
        return MERR_UNSUPPORTED;
    }
}

// Strip outputs of the temp-file compositor: the rotating band output, the buffer output and the
// small exported helpers.
//
// The rotating band output keeps its ring in band order: ring line L is the L-th line of the
// band since the last flush point, and position p along it is already the destination's
// coordinate across the sweep (the strip's columns reversed for the quarter turn
// counter-clockwise and the half turn). The ring holds 192 luminance lines of band width and 96
// lines of each chroma plane at half width, which fits the 384 bytes per unit of band width of
// the block. A flush then places ring lines at destination lines along the sweep, from the near
// end for directions 0 and 2 and from the far end for 1 and 3, in the destination's layout.
#include "pas_bandout.h"

#include "mmem.h"
#include "mstring.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

bool packed_layout(MDWord f)
{
    return (f >= KPS_FMT_YUYV && f <= KPS_FMT_VYUY) || f == KPS_FMT_BLOCK422;
}

// Layouts the band output can flush into.
bool flush_layout(MDWord f)
{
    return packed_layout(f) || (f >= KPS_FMT_I420 && f <= KPS_FMT_NV21) || f == KPS_FMT_NV16
        || f == KPS_FMT_NV61;
}

// Layouts a strip is converted into on its way into the ring: every layout the output flushes
// into. (Leaving some of them out, as the U, V orders of 16, 19, 34 and 40 only, would leave a
// picture in such a layout without its part of the panorama while every call succeeds.)
bool convert_layout(MDWord f) { return flush_layout(f); }

MLong dst_width(const KPS_OFFSCREEN& d)
{
    return packed_layout(d.u32PixelArrayFormat) ? d.u.packed.i32Width : d.u.planar.i32Width[0];
}

MLong dst_height(const KPS_OFFSCREEN& d)
{
    return packed_layout(d.u32PixelArrayFormat) ? d.u.packed.i32Height : d.u.planar.i32Height[0];
}

// Writes one pixel (luminance y, the chroma pair u, v of its group) at row r, column c.
void put_pixel(const KPS_OFFSCREEN& d, MLong r, MLong c, MByte y, MByte u, MByte v)
{
    const MDWord f = d.u32PixelArrayFormat;
    if (packed_layout(f)) {
        MByte* row = d.u.packed.pPixel + static_cast<ptrdiff_t>(r) * d.u.packed.i32LineBytes;
        // A pixel whose pair or unit does not fit in the line is not written.
        const MLong group = f == KPS_FMT_BLOCK422 ? 8 : 2;
        if ((c / group + 1) * group * 2 > d.u.packed.i32LineBytes) {
            return;
        }
        if (f == KPS_FMT_BLOCK422) {
            MByte* unit = row + static_cast<ptrdiff_t>(c / 8) * 16;
            unit[c % 8] = y;
            unit[8 + (c % 8) / 2] = u;
            unit[12 + (c % 8) / 2] = v;
            return;
        }
        MByte* pair = row + static_cast<ptrdiff_t>(c / 2) * 4;
        const bool luma_odd = f == KPS_FMT_UYVY || f == KPS_FMT_VYUY;
        pair[2 * (c & 1) + (luma_odd ? 1 : 0)] = y;
        switch (f) {
        case KPS_FMT_YUYV:
            pair[1] = u;
            pair[3] = v;
            break;
        case KPS_FMT_YVYU:
            pair[1] = v;
            pair[3] = u;
            break;
        case KPS_FMT_UYVY:
            pair[0] = u;
            pair[2] = v;
            break;
        default:
            pair[0] = v;
            pair[2] = u;
            break;
        }
        return;
    }
    const auto& p = d.u.planar;
    const bool three_planes = f == KPS_FMT_I420 || f == KPS_FMT_YV12;
    const bool fits = three_planes ? c / 2 < p.i32LineBytes[1] && c / 2 < p.i32LineBytes[2]
                                   : (c / 2 + 1) * 2 <= p.i32LineBytes[1];
    if (c >= p.i32LineBytes[0] || !fits) {
        return;
    }
    p.pPlane[0][static_cast<ptrdiff_t>(r) * p.i32LineBytes[0] + c] = y;
    switch (f) {
    case KPS_FMT_I420:
    case KPS_FMT_YV12: {
        const bool swap = f == KPS_FMT_YV12;
        p.pPlane[1][static_cast<ptrdiff_t>(r / 2) * p.i32LineBytes[1] + c / 2] = swap ? v : u;
        p.pPlane[2][static_cast<ptrdiff_t>(r / 2) * p.i32LineBytes[2] + c / 2] = swap ? u : v;
        break;
    }
    default: {
        // Semi-planar: interleaved pairs, half the rows for 4:2:0, every row for 4:2:2.
        const bool half = f == KPS_FMT_NV12 || f == KPS_FMT_NV21;
        const bool vu = f == KPS_FMT_NV21 || f == KPS_FMT_NV61;
        MByte* pair = p.pPlane[1] + static_cast<ptrdiff_t>(half ? r / 2 : r) * p.i32LineBytes[1]
            + static_cast<ptrdiff_t>(c / 2) * 2;
        pair[0] = vu ? v : u;
        pair[1] = vu ? u : v;
        break;
    }
    }
}

struct Ring {
    MByte* y;
    MByte* u;
    MByte* v;
    MLong n;
};

Ring ring_of(const KPS_BANDOUT_STATE* s)
{
    const MLong n = s->lBandWidth;
    MByte* base = s->pRing;
    MByte* u = base + static_cast<ptrdiff_t>(KPS_RING_LINES) * n;
    MByte* v = u + static_cast<ptrdiff_t>(KPS_RING_LINES / 2) * (n / 2);
    return Ring{base, u, v, n};
}

// Copies ring lines off … off + count - 1 to destination lines pos … along the sweep, never past
// the limit or outside the destination; returns the lines placed.
MLong flush(KPS_BANDOUT_STATE* s, MLong off, MLong count, MLong pos)
{
    count = std::min(count, s->lLimit - pos);
    if (count <= 0) {
        return 0;
    }
    const Ring ring = ring_of(s);
    const MLong w = dst_width(s->dst);
    const MLong h = dst_height(s->dst);
    for (MLong l = off; l < off + count; ++l) {
        const MLong a = pos + (l - off); // destination line along the sweep
        const MByte* ly = ring.y + static_cast<ptrdiff_t>(l) * ring.n;
        const MByte* lu = ring.u + static_cast<ptrdiff_t>(l / 2) * (ring.n / 2);
        const MByte* lv = ring.v + static_cast<ptrdiff_t>(l / 2) * (ring.n / 2);
        for (MLong p = 0; p < ring.n; ++p) {
            MLong r = 0;
            MLong c = 0;
            switch (s->lDirection) {
            case KPS_DIR_LEFT:
                r = p;
                c = a;
                break;
            case KPS_DIR_RIGHT:
                r = p;
                c = w - 1 - a;
                break;
            case KPS_DIR_UP:
                r = a;
                c = p;
                break;
            default:
                r = h - 1 - a;
                c = p;
                break;
            }
            if (r < 0 || r >= h || c < 0 || c >= w) {
                continue;
            }
            put_pixel(s->dst, r, c, ly[p], lu[p / 2], lv[p / 2]);
        }
    }
    return count;
}

// Writes the strip's lines into ring lines at … at + lines - 1, across in destination order.
void into_ring(KPS_BANDOUT_STATE* s, const KPS_OFFSCREEN* strip, MLong at, MLong lines)
{
    const Ring ring = ring_of(s);
    const auto& sp = strip->u.planar;
    const bool reversed = s->lDirection == KPS_DIR_LEFT || s->lDirection == KPS_DIR_DOWN;
    const MLong n = ring.n;
    const MLong half = n / 2;
    for (MLong i = 0; i < lines; ++i) {
        const MByte* src = sp.pPlane[0] + static_cast<ptrdiff_t>(i) * sp.i32LineBytes[0];
        MByte* dst = ring.y + static_cast<ptrdiff_t>(at + i) * n;
        for (MLong p = 0; p < n; ++p) {
            dst[p] = src[reversed ? n - 1 - p : p];
        }
        if ((i & 1) != 0) {
            continue;
        }
        const MLong cl = (at + i) / 2;
        const MByte* su = sp.pPlane[1] + static_cast<ptrdiff_t>(i / 2) * sp.i32LineBytes[1];
        const MByte* sv = sp.pPlane[2] + static_cast<ptrdiff_t>(i / 2) * sp.i32LineBytes[2];
        MByte* du = ring.u + static_cast<ptrdiff_t>(cl) * half;
        MByte* dv = ring.v + static_cast<ptrdiff_t>(cl) * half;
        for (MLong p = 0; p < half; ++p) {
            const MLong q = reversed ? half - 1 - p : p;
            du[p] = su[q];
            dv[p] = sv[q];
        }
    }
}

// Drains the ring in order, oldest lines first, and empties it.
void drain(KPS_BANDOUT_STATE* s)
{
    if (s->bWrapped != 0) {
        s->lPosition += flush(s, s->lFill, KPS_RING_LINES - s->lFill, s->lPosition);
    }
    s->lPosition += flush(s, 0, s->lFill, s->lPosition);
    s->lFill = 0;
    s->bWrapped = 0;
}

// An output and its state (and `extra` bytes behind it) in one arena block; null when the
// arena is exhausted.
template <typename State>
State* new_output(KPS_ENCODER** out, MLong extra, MRESULT (*encode)(const KPS_OFFSCREEN*, MPVoid))
{
    auto* block = static_cast<MByte*>(
        KPS360_MemAlloc(static_cast<MLong>(sizeof(KPS_ENCODER) + sizeof(State)) + extra));
    if (block == nullptr) {
        return nullptr;
    }
    *out = reinterpret_cast<KPS_ENCODER*>(block);
    auto* s = reinterpret_cast<State*>(block + sizeof(KPS_ENCODER));
    *s = State{};
    (*out)->fnEncode = encode;
    (*out)->pState = s;
    return s;
}

} // namespace

KPS_ENCODER* KPS360_CreateEncoder_TF(
    const KPS_OFFSCREEN* dst, MLong direction, MLong bandWidth, MLong limit)
{
    if (dst == nullptr || direction < KPS_DIR_LEFT || direction > KPS_DIR_DOWN || bandWidth <= 0) {
        return nullptr;
    }
    const MDWord f = dst->u32PixelArrayFormat;
    const bool checked = (f >= KPS_FMT_YUYV && f <= KPS_FMT_VYUY) || (f >= 16 && f <= 19);
    if (checked) {
        const bool across_rows = direction == KPS_DIR_LEFT || direction == KPS_DIR_RIGHT;
        const MLong extent = across_rows ? dst_height(*dst) : dst_width(*dst);
        if (extent < bandWidth) {
            return nullptr;
        }
    }
    KPS_ENCODER* out = nullptr;
    auto* s = new_output<KPS_BANDOUT_STATE>(
        &out, bandWidth * KPS_RING_BYTES_PER_UNIT, KPS360_JPEGEncode_TF);
    if (s == nullptr) {
        return nullptr;
    }
    s->pPicture = nullptr;
    s->dst = *dst;
    s->pRing = reinterpret_cast<MByte*>(s + 1);
    s->lBandWidth = bandWidth;
    s->lDirection = direction;
    s->lLimit = limit;
    return out;
}

namespace {

// Takes the picture the compositor has announced as the destination.
void adopt(KPS_BANDOUT_STATE* s)
{
    if (s->pPicture != nullptr) {
        s->dst = *s->pPicture;
        s->pPicture = nullptr;
    }
}

} // namespace

MRESULT KPS360_JPEGEncode_TF(const KPS_OFFSCREEN* strip, MPVoid state)
{
    auto* s = static_cast<KPS_BANDOUT_STATE*>(state);
    if (s != nullptr) {
        adopt(s);
    }
    if (strip == nullptr || s == nullptr || strip->u32PixelArrayFormat != KPS_FMT_I420
        || strip->u.planar.i32Width[0] != s->lBandWidth || s->bClosed != 0) {
        return KPS_ERR_PARAM;
    }
    const MLong lines = std::clamp<MLong>(strip->u.planar.i32Height[0], 0, 16);
    const bool convert = convert_layout(s->dst.u32PixelArrayFormat);
    if (lines == 16) {
        if (s->lPosition + 16 >= s->lLimit) {
            return KPS_OK; // beyond the destination: dropped
        }
        if (s->lFill == KPS_RING_LINES) {
            s->lFill = 0;
            s->bWrapped = 1;
        }
        if (s->bWrapped != 0 && flush_layout(s->dst.u32PixelArrayFormat)) {
            s->lPosition += flush(s, s->lFill, 16, s->lPosition);
        }
        if (convert) {
            into_ring(s, strip, s->lFill, 16);
            s->lFill += 16;
        }
        return KPS_OK;
    }
    // The last, short strip closes the output: the ring is drained, then the strip follows.
    s->bClosed = 1;
    if (!flush_layout(s->dst.u32PixelArrayFormat)) {
        return KPS_OK;
    }
    drain(s);
    if (convert && lines > 0) {
        into_ring(s, strip, 0, lines);
        s->lPosition += flush(s, 0, lines, s->lPosition);
    }
    return KPS_OK;
}

MRESULT KPS360_ResetEncoder_TF(KPS_ENCODER* out, MLong rect[4])
{
    if (out == nullptr || out->pState == nullptr) {
        return KPS_ERR_PARAM;
    }
    auto* s = static_cast<KPS_BANDOUT_STATE*>(out->pState);
    adopt(s);
    if (!flush_layout(s->dst.u32PixelArrayFormat)) {
        return KPS_OK;
    }
    drain(s);
    const MLong w = dst_width(s->dst);
    const MLong h = dst_height(s->dst);
    const MLong n = s->lBandWidth;
    const MLong pos = s->lPosition;
    if (rect != nullptr) {
        const MLong rects[4][4]
            = {{0, 0, pos, n}, {w - pos, 0, w, n}, {0, 0, n, pos}, {0, h - pos, n, h}};
        std::memcpy(rect, rects[s->lDirection], sizeof(rects[0]));
    }
    s->lPosition = 0;
    s->bClosed = 0;
    return KPS_OK;
}

void KPS360_ReleaseEncoder_TF(KPS_ENCODER* out)
{
    if (out != nullptr) {
        KPS360_MemFree(out);
    }
}

// ---- Buffer output ----

KPS_ENCODER* KPS360_CreateEncoder_BF(
    KPS_OFFSCREEN* dst, MByte* base, MLong width, MLong direction, MLong firstWord)
{
    KPS_ENCODER* out = nullptr;
    auto* s = new_output<KPS_BUFOUT_STATE>(&out, 0, KPS360_JPEGEncode_BF);
    if (s == nullptr) {
        return nullptr;
    }
    s->lFirstWord = firstWord;
    s->pBase = base;
    s->lLineBytes = 2 * width;
    s->pDst = dst;
    s->lWidth = width;
    s->u32Format = KPS_FMT_YUYV;
    s->lDirection = direction;
    return out;
}

MRESULT KPS360_JPEGEncode_BF(const KPS_OFFSCREEN* strip, MPVoid state)
{
    auto* s = static_cast<KPS_BUFOUT_STATE*>(state);
    if (strip == nullptr || s == nullptr || strip->u32PixelArrayFormat != KPS_FMT_I420) {
        return KPS_ERR_PARAM;
    }
    const auto& sp = strip->u.planar;
    const MLong lines = std::max<MLong>(sp.i32Height[0], 0);
    const MLong w = std::min(sp.i32Width[0], s->lWidth);
    for (MLong i = 0; i < lines; ++i) {
        const MLong row = s->lRows + i;
        const MByte* y = sp.pPlane[0] + static_cast<ptrdiff_t>(i) * sp.i32LineBytes[0];
        const MByte* u = sp.pPlane[1] + static_cast<ptrdiff_t>(i / 2) * sp.i32LineBytes[1];
        const MByte* v = sp.pPlane[2] + static_cast<ptrdiff_t>(i / 2) * sp.i32LineBytes[2];
        switch (s->u32Format) {
        case KPS_FMT_YUYV:
        case KPS_FMT_UYVY: {
            MByte* d = s->pBase + static_cast<ptrdiff_t>(row) * s->lLineBytes;
            const bool uyvy = s->u32Format == KPS_FMT_UYVY;
            for (MLong x = 0; x + 1 < w; x += 2) {
                MByte* q = d + 2 * x;
                q[uyvy ? 1 : 0] = y[x];
                q[uyvy ? 3 : 2] = y[x + 1];
                q[uyvy ? 0 : 1] = u[x / 2];
                q[uyvy ? 2 : 3] = v[x / 2];
            }
            break;
        }
        case KPS_FMT_I420: {
            const auto& dp = s->pDst->u.planar;
            std::memcpy(dp.pPlane[0] + static_cast<ptrdiff_t>(row) * dp.i32LineBytes[0], y,
                static_cast<size_t>(w));
            if ((row & 1) == 0) {
                std::memcpy(dp.pPlane[1] + static_cast<ptrdiff_t>(row / 2) * dp.i32LineBytes[1], u,
                    static_cast<size_t>(w / 2));
                std::memcpy(dp.pPlane[2] + static_cast<ptrdiff_t>(row / 2) * dp.i32LineBytes[2], v,
                    static_cast<size_t>(w / 2));
            }
            break;
        }
        case KPS_FMT_NV16: {
            const auto& dp = s->pDst->u.planar;
            std::memcpy(dp.pPlane[0] + static_cast<ptrdiff_t>(row) * dp.i32LineBytes[0], y,
                static_cast<size_t>(w));
            MByte* c = dp.pPlane[1] + static_cast<ptrdiff_t>(row) * dp.i32LineBytes[1];
            for (MLong x = 0; x + 1 < w; x += 2) {
                c[x] = u[x / 2];
                c[x + 1] = v[x / 2];
            }
            break;
        }
        case KPS_FMT_BLOCK422: {
            MByte* d = s->pBase + static_cast<ptrdiff_t>(row) * s->lLineBytes;
            for (MLong x = 0; x < w; ++x) {
                MByte* unit = d + static_cast<ptrdiff_t>(x / 8) * 16;
                unit[x % 8] = y[x];
                unit[8 + (x % 8) / 2] = u[x / 2];
                unit[12 + (x % 8) / 2] = v[x / 2];
            }
            break;
        }
        default:
            return KPS_OK;
        }
    }
    s->lRows += lines;
    return KPS_OK;
}

MRESULT KPS360_SetEncoderPixelFormat(
    KPS_BUFOUT_STATE* state, const KPS_OFFSCREEN* image, MLong sampleSize)
{
    if (state == nullptr || image == nullptr) {
        return KPS_ERR_PARAM;
    }
    const MDWord f = image->u32PixelArrayFormat;
    state->u32Format = f;
    if (state->pDst == nullptr) {
        return KPS_OK;
    }
    KPS_OFFSCREEN* d = state->pDst;
    d->u32PixelArrayFormat = f;
    const auto& ip = image->u.planar;
    const bool turned = state->lDirection == KPS_DIR_LEFT || state->lDirection == KPS_DIR_RIGHT;
    const MLong* lines = turned ? ip.i32Height : ip.i32Width;
    const ptrdiff_t luma = static_cast<ptrdiff_t>(sampleSize) * ip.i32Width[0] * ip.i32Height[0];
    if (f == KPS_FMT_I420) {
        d->u.planar.pPlane[0] = state->pBase;
        d->u.planar.pPlane[1] = state->pBase + luma;
        d->u.planar.pPlane[2] = state->pBase + luma + luma / 4;
        for (int i = 0; i < 3; ++i) {
            d->u.planar.i32LineBytes[i] = lines[i];
            d->u.planar.i32Width[i] = i == 0 ? state->lWidth : state->lWidth / 2;
        }
    } else if (f == KPS_FMT_NV16) {
        d->u.planar.pPlane[0] = state->pBase;
        d->u.planar.pPlane[1] = state->pBase + luma;
        d->u.planar.i32LineBytes[0] = lines[0];
        d->u.planar.i32LineBytes[1] = lines[1];
    }
    return KPS_OK;
}

MRESULT KPS360_WTZGetCurrData(const KPS_BUFOUT_STATE* state, KPS_BUFOUT_DATA* out)
{
    if (state == nullptr || out == nullptr) {
        return KPS_ERR_PARAM;
    }
    *out = KPS_BUFOUT_DATA{
        state->u32Format, state->lWidth, state->lRows, state->lLineBytes, state->pBase};
    return KPS_OK;
}

MRESULT KPS360_WTZReSetOutput(KPS_BUFOUT_STATE* state, MByte* base)
{
    if (state == nullptr) {
        return KPS_ERR_PARAM;
    }
    state->pBase = base;
    state->lRows = 0;
    return KPS_OK;
}

// ---- Helpers ----

MLong KPS360_CharToWChar(const MChar* src, MWChar* dst, MLong length)
{
    return MCharToWChar(src, dst, length);
}

void KPS360_FlushBuffer_CE_LeftRight16(
    const MByte* src, MByte* dst, MLong dstStepWords, MLong count)
{
    for (MLong i = 0; i < count; ++i) {
        std::memcpy(dst, src, 32);
        src += 64;
        dst += static_cast<ptrdiff_t>(dstStepWords) * 4;
    }
}

namespace {

MRESULT iram_alloc(KPS_IRAM_REQUEST* req, int pairs)
{
    if (req == nullptr) {
        return KPS_OK;
    }
    for (int i = 0; i < pairs; ++i) {
        req->blocks[i].pBlock
            = req->blocks[i].lSize > 0 ? KPS360_MemAlloc(req->blocks[i].lSize) : nullptr;
    }
    return KPS_OK;
}

MRESULT iram_free(KPS_IRAM_REQUEST* req, int pairs)
{
    if (req == nullptr) {
        return KPS_OK;
    }
    for (int i = 0; i < pairs; ++i) {
        if (req->blocks[i].pBlock != nullptr) {
            KPS360_MemFree(req->blocks[i].pBlock);
            req->blocks[i].pBlock = nullptr;
        }
    }
    return KPS_OK;
}

} // namespace

MRESULT KPS360_EncoderIramAlloc_CB(KPS_IRAM_REQUEST* req) { return iram_alloc(req, 6); }
MRESULT KPS360_EditorIramAlloc_CB(KPS_IRAM_REQUEST* req) { return iram_alloc(req, 2); }
MRESULT KPS360_DecoderIramAlloc_CB(KPS_IRAM_REQUEST* req) { return iram_alloc(req, 7); }
MRESULT KPS360_EncoderIramFree_CB(KPS_IRAM_REQUEST* req) { return iram_free(req, 6); }
MRESULT KPS360_EditorIramFree_CB(KPS_IRAM_REQUEST* req) { return iram_free(req, 2); }
MRESULT KPS360_DecoderIramFree_CB(KPS_IRAM_REQUEST* req) { return iram_free(req, 7); }

// The 360 panorama viewer: the judge of a file's user comment, the decoding of a 360-degree
// panorama into its 24-bit and planar images, the flat slide show and the drum view.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "exif_reader.h"
#include "kjl.h"
#include "kss_zoom.h"
#include "mmem.h"
#include "mstream.h"
#include "pas_softfloat.h"
#include "pixmora/panoramashow.h"

namespace {

using std::ptrdiff_t;

// Recognises panoramas by markers in the EXIF user comment and shows them turning on a drum or
// sliding past as a flat strip. KPSShow360StitchInit judges the file, decodes it at half size once
// to 24-bit pixels for the drum and once to planes for the strip, and builds the drum tables. Its
// handle is a KPS_SHOW360 that owns all of this; KPSShow360Stitch only reads it, while
// KPS360_SlideShow also moves its position along. KPSShow360StitchUninit ends its life.
constexpr const char kMarkerGrid[] = "Qelvorn";
// judge_comment reads the words at fixed offsets of 7 and 11 behind the markers, so those offsets
// must follow any change in length. The three spaces that end the flat marker belong to the match.
constexpr const char kMarker360[] = "Tolvaranthe";
constexpr const char kMarkerFlat[] = "Panorama   ";

MByte clamp255(MLong v) { return static_cast<MByte>(std::clamp<MLong>(v, 0, 255)); }

// Q14 conversion: 22987 / 16384 is about 1.403, and 8192 rounds to nearest. Y = 128 and V = 178
// give a red of 198. Results outside 0..255 are clamped.
void yuv_to_rgb(MLong y, MLong u, MLong v, MByte* r, MByte* g, MByte* b)
{
    const MLong base = y * 16384 + 8192;
    const MLong uu = u - 128;
    const MLong vv = v - 128;
    *r = clamp255((base + 22987 * vv) >> 14);
    *g = clamp255((base - 5636 * uu - 11698 * vv) >> 14);
    *b = clamp255((base + 29049 * uu) >> 14);
}

// The six complemented words after a marker at text[at], when the comment holds them all.
bool words_after(const char* text, size_t length, size_t at, MLong out[6])
{
    // Needs 24 bytes after the marker; otherwise out stays untouched.
    if (at + 24 > length) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        MDWord w = 0;
        for (int b = 0; b < 4; ++b) {
            // Little-endian bytes, complemented as a whole: FA FF FF FF is read as 5. The cast to
            // MByte keeps a negative char from spreading its sign into the higher bits.
            w |= MDWord(static_cast<MByte>(text[at + 4 * i + b])) << (8 * b);
        }
        out[i] = static_cast<MLong>(~w);
    }
    return true;
}

size_t find(const char* text, size_t length, const char* marker)
{
    const size_t n = std::strlen(marker);
    // Gives the first place of the marker, or SIZE_MAX. A text shorter than the marker does not
    // enter the loop.
    for (size_t i = 0; i + n <= length; ++i) {
        if (std::memcmp(text + i, marker, n) == 0) {
            return i;
        }
    }
    return SIZE_MAX;
}

// Judges the comment: grid flag by the grid marker, 360 flag by the panorama markers; returns
// whether the flat marker was found.
bool judge_comment(const MChar* comment, MLong* p360, MLong* grid, KPS_COMMENTINFO* info)
{
    const size_t length = std::strlen(comment);
    MLong words[6];
    const size_t g = find(comment, length, kMarkerGrid);
    if (grid != nullptr) {
        *grid = g != SIZE_MAX ? 1 : 0;
    }
    if (g != SIZE_MAX && info != nullptr && words_after(comment, length, g + 7, words)) {
        // The first value is fixed at -2 for a grid comment; only words 1 to 5 are taken from the
        // text.
        info->lValue[0] = -2;
        for (int i = 1; i < 6; ++i) {
            info->lValue[i] = words[i];
        }
    }
    const size_t r = find(comment, length, kMarker360);
    if (r != SIZE_MAX) {
        if (p360 != nullptr) {
            *p360 = 1;
        }
        if (info != nullptr && words_after(comment, length, r + 11, words)) {
            std::memcpy(info->lValue, words, sizeof(words));
        }
    }
    const size_t f = find(comment, length, kMarkerFlat);
    if (f != SIZE_MAX) {
        if (p360 != nullptr) {
            *p360 = 0;
        }
        if (info != nullptr && words_after(comment, length, f + 11, words)) {
            std::memcpy(info->lValue, words, sizeof(words));
        }
    }
    return f != SIZE_MAX;
}

// Reads the file's EXIF; *comment is 0 when there is no user comment.
MRESULT read_exif(const MChar* path, LPEXIFINFO* exif)
{
    HMSTREAM stream = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
    if (stream == nullptr) {
        return KSS_ERR_OPEN;
    }
    *exif = nullptr;
    const MRESULT rc = MeGetExifInfo(stream, exif, EXIF_RECORD_KIND_FULL);
    (void)MStreamClose(stream);
    if (rc != MOK && *exif != nullptr) {
        MeFreeExifInfo(*exif);
        *exif = nullptr;
    }
    return rc;
}

// A decoded file: sizes, planes and their geometry.
struct Decoded {
    MLong width = 0, height = 0; // full JPEG size
    MLong sub = 0;
    MLong comps = 0;
    MLong sizes[6] = {};
    MLong lb[3] = {};
    MByte* planes[3] = {};
    void release()
    {
        for (MByte*& p : planes) {
            MMemFree(nullptr, p);
            p = nullptr;
        }
    }
};

// Decodes the whole file at half size through the kit; accepted subsamplings given by the
// caller. Planes are heap blocks that d owns.
MRESULT decode_half(const MChar* path, Decoded* d, bool packed_ok)
{
    HMSTREAM stream = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
    if (stream == nullptr) {
        return KSS_ERR_OPEN;
    }
    KJL_DECODER_PARAM param{stream, -1, KJL_MODE_PIXELS, {0, 0, 0}};
    MHandle dec = nullptr;
    MRESULT rc = kjlDecoderCreate(&param, &dec);
    MLong size[2] = {};
    if (rc == MOK) {
        // The size is read before the scale is set, so width and height are those of the full
        // JPEG. The plane sizes and row bytes are read after scale and region and describe the
        // halved output.
        rc = kjlDecoderGetProp(dec, KJL_DEC_PROP_SIZE, size, sizeof(size));
    }
    if (rc == MOK) {
        d->width = size[0];
        d->height = size[1];
        MLong scale = 2;
        rc = kjlDecoderSetProp(dec, KJL_DEC_PROP_SCALE, &scale, sizeof(scale));
    }
    if (rc == MOK) {
        MLong region[4] = {0, 0, d->width, d->height};
        rc = kjlDecoderSetProp(dec, KJL_DEC_PROP_REGION, region, sizeof(region));
    }
    MLong space = 0;
    if (rc == MOK) {
        rc = kjlDecoderGetProp(dec, KJL_DEC_PROP_COMPONENTS, &d->comps, sizeof(d->comps));
    }
    if (rc == MOK) {
        rc = kjlDecoderGetProp(dec, KJL_DEC_PROP_LINEBYTES, d->lb, sizeof(d->lb));
    }
    if (rc == MOK) {
        rc = kjlDecoderGetProp(dec, KJL_DEC_PROP_SIZES, d->sizes, sizeof(d->sizes));
    }
    if (rc == MOK) {
        rc = kjlDecoderGetProp(dec, KJL_DEC_PROP_COLORSPACE, &space, sizeof(space));
    }
    if (rc == MOK) {
        rc = kjlDecoderGetProp(dec, KJL_DEC_PROP_SUBSAMPLING, &d->sub, sizeof(d->sub));
    }
    if (rc == MOK) {
        // Planar 4:2:0 and 4:2:2 need three components. Packed YUYV has one and is accepted only
        // if the caller can handle it.
        const bool planar = d->sub == KJL_SAMPLING_420 || d->sub == KJL_SAMPLING_422;
        const bool packed = packed_ok && d->sub == KJL_SAMPLING_YUYV;
        if (space != KJL_COMPONENT_YCBCR || !(planar || packed) || d->comps != (packed ? 1 : 3)) {
            rc = KSS_ERR_PARAM;
        }
    }
    for (MLong c = 0; rc == MOK && c < d->comps; ++c) {
        const MLong bytes = d->lb[c] * d->sizes[2 * c + 1];
        d->planes[c] = bytes > 0 ? static_cast<MByte*>(MMemAlloc(nullptr, bytes)) : nullptr;
        if (d->planes[c] == nullptr) {
            rc = KSS_ERR_MEMORY;
        }
    }
    // All rows; each delivery continues below the rows before it.
    const MLong rows = d->sizes[1];
    for (MLong row = 0; rc == MOK && row < rows;) {
        MByte* at[3] = {};
        for (MLong c = 0; c < d->comps; ++c) {
            // Chroma planes can have fewer rows, so their start is scaled: with 240 luma and 120
            // chroma rows, a delivery at row 32 writes chroma from row 16.
            const MLong crow = c == 0 ? row : row * d->sizes[2 * c + 1] / rows;
            at[c] = d->planes[c] + static_cast<ptrdiff_t>(crow) * d->lb[c];
        }
        MLong done = 0;
        rc = kjlDecoderScanlines(dec, at, d->lb, &done, rows - row);
        // A delivery of no rows is treated as a broken file; otherwise the loop would not end.
        if (rc == MOK && done <= 0) {
            rc = KJL_ERR_FORMAT;
        }
        row += done;
    }
    // The decoder was given the stream, so it is destroyed before the stream is closed.
    if (dec != nullptr) {
        (void)kjlDecoderDestroy(dec);
    }
    (void)MStreamClose(stream);
    if (rc != MOK) {
        d->release();
    }
    return rc;
}

MByte at_plane(const Decoded& d, int c, MLong x, MLong y)
{
    // Positions past the plane repeat its last column or row, since halving by the caller and by
    // the decoder may differ by one.
    x = std::clamp<MLong>(x, 0, d.sizes[2 * c] - 1);
    y = std::clamp<MLong>(y, 0, d.sizes[2 * c + 1] - 1);
    return d.planes[c][static_cast<ptrdiff_t>(y) * d.lb[c] + x];
}

// The rim height sqrt(q) + 0.5 of column x, with q = t^2 - t^2 (x - cx)^2 / D^2.
float rim_height(MLong x, MLong cx, MLong D, MLong t)
{
    const float tt = float(t) * float(t);
    const float dx = float(x - cx);
    const float q = tt - tt * dx * dx / (float(D) * float(D));
    const float root = q > 0.0f ? q * KPS360_InvSqrt_FLOAT_WIN32(q) : 0.0f;
    return static_cast<float>(double(root) + 0.5);
}

// The rim count repeats the table size 2 * D + 2 from drum_setup; the two must change together.
void free_show(KPS_SHOW360* s)
{
    if (s == nullptr) {
        return;
    }
    MMemFree(nullptr, s->pColumns);
    if (s->pRims != nullptr) {
        for (MLong i = 0; i < 2 * s->lRadiusH + 2; ++i) {
            MMemFree(nullptr, s->pRims[i].pWeights);
        }
        MMemFree(nullptr, s->pRims);
    }
    if (s->pPanorama != nullptr) {
        MMemFree(nullptr, s->pPanorama->u.packed.pPixel);
        MMemFree(nullptr, s->pPanorama);
    }
    if (s->pFlat != nullptr) {
        for (int p = 0; p < 3; ++p) {
            MMemFree(nullptr, s->pFlat->u.planar.pPlane[p]);
        }
        MMemFree(nullptr, s->pFlat);
    }
    MMemFree(nullptr, s);
}

// Drum geometry and tables for a view of w x h; false when no drum fits or memory is short
// (*rc tells which).
bool drum_setup(KPS_SHOW360* s, MLong w, MLong h, MRESULT* rc)
{
    const MLong pw = s->pPanorama->u.packed.i32Width;
    const MLong ph = s->pPanorama->u.packed.i32Height;
    // The panorama's width is the drum's circumference, so the radius is width / 2 pi. The rim's
    // half-height is a third of it, which sets the tilt of the view.
    const MLong R0 = static_cast<MLong>(double(pw) / 6.283185307179586);
    const MLong r0 = R0 / 3;
    *rc = KSS_ERR_PARAM;
    if (R0 <= 0 || ph + 2 * r0 <= 0 || w <= 0 || h <= 0) {
        return false;
    }
    // Scales the drum to at most 7/8 of the view in both directions. A 4000 x 500 panorama in an
    // 800 x 480 view has R0 = 636 and r0 = 212; a is 0.550 and b is 0.4545, so b wins and D = 289,
    // t = 96, F = 227.
    const float a = float(w) * 7.0f * 0.0625f / float(R0);
    const float b = float(h + h) * 7.0f * 0.0625f / float(ph + 2 * r0);
    const float scale = std::min(a, b);
    const MLong D = static_cast<MLong>(scale * float(R0));
    const MLong t = static_cast<MLong>(scale * float(r0));
    const MLong F = static_cast<MLong>(scale * float(ph));
    if (scale <= 0.0f || D <= 0 || F <= 0) {
        return false;
    }
    s->fScale = scale;
    s->lRadiusH = D;
    s->lRadiusV = t;
    s->lHeight = F;
    s->lCenterX = w / 2;
    s->lTopY = h / 2 - F / 2;
    // Right and bottom are exclusive, so the drum is 2 * D + 1 columns wide. The extra t above and
    // below leaves room for the curved rims.
    s->rcDrawn = {s->lCenterX - D, s->lTopY - t, s->lCenterX + D + 1, s->lTopY + F + 1 + t};
    const MLong n = 2 * D + 2;
    s->pColumns = static_cast<MLong*>(MMemAlloc(nullptr, n * MLong(sizeof(MLong))));
    s->pRims = static_cast<KPS_RIM*>(MMemAlloc(nullptr, n * MLong(sizeof(KPS_RIM))));
    *rc = KSS_ERR_MEMORY;
    if (s->pColumns == nullptr || s->pRims == nullptr) {
        return false;
    }
    std::memset(s->pColumns, 0, size_t(n) * sizeof(MLong));
    std::memset(s->pRims, 0, size_t(n) * sizeof(KPS_RIM));
    const MLong left = s->rcDrawn.left;
    MLong e_prev = 0;
    float p_prev = 0.0f;
    for (MLong x = left + 1; x < s->rcDrawn.right; ++x) {
        const float P = rim_height(x, s->lCenterX, D, t);
        const MLong e = static_cast<MLong>(P);
        const MLong j = x - left;
        // Running measure along the rim: each column adds 1 plus the square of the change in rim
        // height, so a change of 3 adds 10. Steep columns near the sides thus take up more of the
        // panorama. The sum rises with each column.
        s->pColumns[j] = s->pColumns[j - 1] + (e - e_prev) * (e - e_prev) + 1;
        const float lo = std::min(p_prev, P);
        const float hi = std::max(p_prev, P);
        // The rim crosses the pixel rows ia to ib - 1 between two neighbouring columns, and each
        // such row gets a coverage weight.
        const MLong ia = static_cast<MLong>(lo);
        const MLong ib = static_cast<MLong>(std::ceil(hi));
        const MLong count = ib - ia;
        if (count > 0) {
            KPS_RIM& rim = s->pRims[j - 1];
            rim.lDirection = p_prev < P ? -1 : 1;
            rim.lCount = count;
            rim.pWeights = static_cast<float*>(MMemAlloc(nullptr, count * MLong(sizeof(float))));
            if (rim.pWeights == nullptr) {
                return false;
            }
            // The weights from the lower row up, turned round for a rim seen from below.
            float* wts = rim.pWeights;
            if (count == 1) {
                // Within a single row the weight is the mean height: lo = 10.2 and hi = 10.6 give
                // 0.2 + 0.2 = 0.4.
                wts[0] = (lo - float(ia)) + (hi - lo) / 2.0f;
            } else {
                // More than one row means hi is above lo, so span is not zero. With lo = 10.5 and
                // hi = 12.5 the end rows get 0.9375 and 0.0625 and the row between them 0.5, the
                // exact areas under the slanted edge.
                const float span = hi - lo;
                wts[0] = (lo - float(ia))
                    + (float(ia + 1) - lo) * ((hi - float(ia + 1)) / span + 1.0f) / 2.0f;
                wts[count - 1] = (hi - float(ib - 1)) * (hi - float(ib - 1)) / span / 2.0f;
                // Rows crossed whole: the share of the pixel on the drum's side of the rim.
                for (MLong k = 1; k + 1 < count; ++k) {
                    const float mid = (float(ia + k) + 0.5f - lo) / span;
                    wts[k] = std::clamp(1.0f - mid, 0.0f, 1.0f);
                }
            }
            if (rim.lDirection >= 0) {
                std::reverse(wts, wts + count);
            }
        }
        e_prev = e;
        p_prev = P;
    }
    *rc = KSS_OK;
    return true;
}

// Q10 bilinear sample of byte k (0-2) of the 24-bit panorama.
MLong sample(const KPS_OFFSCREEN* pano, MLong r, MLong wy, MLong c, MLong wx, int k)
{
    const auto& p = pano->u.packed;
    const auto px = [&](MLong rr, MLong cc) {
        return MLong(p.pPixel[static_cast<ptrdiff_t>(rr) * p.i32LineBytes + 3 * cc + k]);
    };
    const bool last_row = r >= p.i32Height - 1;
    const bool last_col = c >= p.i32Width - 1;
    if (last_row && last_col) {
        return px(r, c);
    }
    if (last_row) {
        return ((1024 - wx) * px(r, c) + wx * px(r, c + 1)) >> 10;
    }
    if (last_col) {
        return ((1024 - wy) * px(r, c) + wy * px(r + 1, c)) >> 10;
    }
    return ((1024 - wy) * ((1024 - wx) * px(r, c) + wx * px(r, c + 1))
               + wy * ((1024 - wx) * px(r + 1, c) + wx * px(r + 1, c + 1)))
        >> 20;
}

// The remainder of a negative number is negative, so pw is added once: column -1 of 100 becomes
// 99. pw must be above zero.
MLong wrap(MLong c, MLong pw) { return ((c % pw) + pw) % pw; }

} // namespace

MLong rgb565_2_rgb888(MWord pixel, MLong* r, MLong* g, MLong* b)
{
    // The parts keep their own ranges, 0-31 for red and blue and 0-63 for green, and are not
    // widened to 8 bits. The return value is red again.
    const MLong rr = pixel >> 11;
    if (r != nullptr) {
        *r = rr;
    }
    if (g != nullptr) {
        *g = (pixel >> 5) & 63;
    }
    if (b != nullptr) {
        *b = pixel & 31;
    }
    return rr;
}

// A file without a user comment gives MOK and leaves the outputs as they were, so the caller must
// preset them.
MRESULT KPS360Judge(const MChar* path, MLong* p360, MLong* grid, KPS_COMMENTINFO* info)
{
    if (path == nullptr) {
        return KSS_ERR_PARAM;
    }
    LPEXIFINFO exif = nullptr;
    const MRESULT rc = read_exif(path, &exif);
    if (rc != MOK) {
        return rc;
    }
    if (exif->UserComment != nullptr && exif->UserComment[0] != 0) {
        (void)judge_comment(exif->UserComment, p360, grid, info);
    }
    MeFreeExifInfo(exif);
    return MOK;
}

// On success pano owns the pixel block. A flat panorama returns KSS_OK as well, but without
// decoding: pano, width and height then stay untouched. *width and *height are those of the full
// JPEG, not of the halved image.
MRESULT KPS360_DecoderJpeg2RGB24(const MChar* path, KPS_OFFSCREEN* pano, MLong* p360, MLong* grid,
    KPS_COMMENTINFO* info, MLong* width, MLong* height)
{
    if (path == nullptr || pano == nullptr) {
        return KSS_ERR_PARAM;
    }
    LPEXIFINFO exif = nullptr;
    MRESULT rc = read_exif(path, &exif);
    if (rc != MOK) {
        return rc;
    }
    if (exif->UserComment == nullptr || exif->UserComment[0] == 0) {
        MeFreeExifInfo(exif);
        return KSS_ERR_NO_COMMENT;
    }
    const bool flat = judge_comment(exif->UserComment, p360, grid, info);
    MeFreeExifInfo(exif);
    if (flat) {
        return KSS_OK;
    }
    Decoded d;
    rc = decode_half(path, &d, true);
    if (rc != MOK) {
        return rc;
    }
    // Half size with the width rounded down to even, so pixels pair up with their shared chroma:
    // 4002 gives 2001 and then 2000.
    const MLong pw = (d.width / 2) / 2 * 2;
    const MLong ph = d.height / 2;
    std::memset(pano, 0, sizeof(*pano));
    pano->u32PixelArrayFormat = KSS_FMT_RGB24;
    pano->u.packed.i32Width = pw;
    pano->u.packed.i32Height = ph;
    pano->u.packed.i32LineBytes = 3 * pw;
    auto* px = pw > 0 && ph > 0 ? static_cast<MByte*>(MMemAlloc(nullptr, 3 * pw * ph)) : nullptr;
    if (px == nullptr) {
        d.release();
        return pw > 0 && ph > 0 ? KSS_ERR_MEMORY : KSS_ERR_PARAM;
    }
    pano->u.packed.pPixel = px;
    const bool packed = d.sub == KJL_SAMPLING_YUYV;
    // Only 4:2:0 halves the chroma rows; both planar forms halve the columns.
    const MLong cdiv = d.sub == KJL_SAMPLING_420 ? 2 : 1;
    for (MLong y = 0; y < ph; ++y) {
        MByte* out = px + static_cast<ptrdiff_t>(y) * 3 * pw;
        for (MLong x = 0; x < pw; ++x) {
            MLong Y;
            MLong U;
            MLong V;
            if (packed) {
                // Four bytes hold two pixels in the order Y, U, Y, V. Pixel 5 lies in the group at
                // byte 8 and takes the second luma. The limit keeps the last group inside the row.
                const MLong gx = std::min<MLong>(x / 2 * 4, d.lb[0] - 4);
                const MByte* g = d.planes[0]
                    + static_cast<ptrdiff_t>(std::min(y, d.sizes[1] - 1)) * d.lb[0] + gx;
                Y = g[(x & 1) ? 2 : 0];
                U = g[1];
                V = g[3];
            } else {
                Y = at_plane(d, 0, x, y);
                U = at_plane(d, 1, x / 2, y / cdiv);
                V = at_plane(d, 2, x / 2, y / cdiv);
            }
            yuv_to_rgb(Y, U, V, out + 3 * x, out + 3 * x + 1, out + 3 * x + 2);
        }
    }
    d.release();
    if (width != nullptr) {
        *width = d.width;
    }
    if (height != nullptr) {
        *height = d.height;
    }
    return KSS_OK;
}

// Fills show->pFlat, which must already exist, and passes the decoded planes to it without a copy;
// free_show frees them later. Packed YUYV is refused because the strip needs three planes.
MRESULT KPS360_DecoderJpegfor2DUI(const MChar* path, KPS_SHOW360* show)
{
    if (path == nullptr || show == nullptr || show->pFlat == nullptr) {
        return KSS_ERR_PARAM;
    }
    Decoded d;
    const MRESULT rc = decode_half(path, &d, false);
    if (rc != MOK) {
        return rc;
    }
    KPS_OFFSCREEN* f = show->pFlat;
    std::memset(f, 0, sizeof(*f));
    f->u32PixelArrayFormat = KPS_FMT_I420;
    auto& p = f->u.planar;
    for (int c = 0; c < 3; ++c) {
        p.i32Width[c] = d.sizes[2 * c];
        p.i32Height[c] = d.sizes[2 * c + 1];
        p.i32LineBytes[c] = d.lb[c];
        p.pPlane[c] = d.planes[c];
    }
    if (d.sub == KJL_SAMPLING_422) {
        // Half-height chroma: keep rows 1, 3, 5, ...
        for (int c = 1; c < 3; ++c) {
            const MLong rows = p.i32Height[c] / 2;
            for (MLong r = 0; r < rows; ++r) {
                // Works in place from the top: source row 2r + 1 always lies below target row r,
                // so no row is overwritten before it has been read.
                std::memmove(p.pPlane[c] + static_cast<ptrdiff_t>(r) * p.i32LineBytes[c],
                    p.pPlane[c] + static_cast<ptrdiff_t>(2 * r + 1) * p.i32LineBytes[c],
                    static_cast<size_t>(p.i32LineBytes[c]));
            }
            p.i32Height[c] = rows;
        }
    }
    // The zoom reads luma planes of the image's own size and chroma of half of it.
    p.i32Width[0] = std::min(p.i32Width[0], 2 * p.i32Width[1]);
    // Trims luma to twice the chroma size so that x / 2 and y / 2 stay inside the chroma planes.
    p.i32Height[0] = std::min(p.i32Height[0], 2 * p.i32Height[1]);
    show->lFlatScale = 2;
    return KSS_OK;
}

void KPS360_SHOW_DoubleFitZoom420P(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst)
{
    (void)kss_area_zoom(src, dst, nullptr, false);
}

void KPS360_Show420P2BGR565(const KPS_OFFSCREEN* image, KPS_OFFSCREEN* out)
{
    const auto& s = image->u.planar;
    auto& o = out->u.packed;
    // Draws the area that both images share and leaves the rest of the output alone.
    const MLong w = std::min(s.i32Width[0], o.i32Width);
    const MLong h = std::min(s.i32Height[0], o.i32Height);
    for (MLong y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<MWord*>(o.pPixel + static_cast<ptrdiff_t>(y) * o.i32LineBytes);
        const MByte* luma = s.pPlane[0] + static_cast<ptrdiff_t>(y) * s.i32LineBytes[0];
        const MByte* u = s.pPlane[1] + static_cast<ptrdiff_t>(y / 2) * s.i32LineBytes[1];
        const MByte* v = s.pPlane[2] + static_cast<ptrdiff_t>(y / 2) * s.i32LineBytes[2];
        for (MLong x = 0; x < w; ++x) {
            MByte r;
            MByte g;
            MByte b;
            yuv_to_rgb(luma[x], u[x / 2], v[x / 2], &r, &g, &b);
            // Red goes to the top five bits, and the format code of out is not consulted. Red 255,
            // green 128 and blue 0 give 63488 + 1024 = 64512.
            row[x] = static_cast<MWord>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        }
    }
}

// On success *view is replaced by the rectangle the drum covers, and the handle must go to
// KPSShow360StitchUninit. A file that is not a 360 panorama can also return KSS_OK, with *handle
// null, so callers have to check the handle too.
MRESULT KPSShow360StitchInit(const MChar* path, __tag_rect* view, MHandle* handle, MLong* p360,
    MLong* grid, KPS_COMMENTINFO* info)
{
    if (path == nullptr || view == nullptr || handle == nullptr) {
        return KSS_ERR_PARAM;
    }
    *handle = nullptr;
    MLong is360 = 0;
    auto* pano = static_cast<KPS_OFFSCREEN*>(MMemAlloc(nullptr, sizeof(KPS_OFFSCREEN)));
    if (pano == nullptr) {
        return KSS_ERR_MEMORY;
    }
    std::memset(pano, 0, sizeof(*pano));
    MLong jw = 0;
    MLong jh = 0;
    MRESULT rc = KPS360_DecoderJpeg2RGB24(path, pano, &is360, grid, info, &jw, &jh);
    if (p360 != nullptr) {
        *p360 = is360;
    }
    // pano is not yet part of a show here, so its pixels and descriptor are freed by hand. Once
    // s->pPanorama is set, free_show takes care of both.
    if (rc != MOK || is360 != 1) {
        MMemFree(nullptr, pano->u.packed.pPixel);
        MMemFree(nullptr, pano);
        return rc;
    }
    auto* s = static_cast<KPS_SHOW360*>(MMemAlloc(nullptr, sizeof(KPS_SHOW360)));
    if (s == nullptr) {
        MMemFree(nullptr, pano->u.packed.pPixel);
        MMemFree(nullptr, pano);
        return KSS_ERR_MEMORY;
    }
    std::memset(s, 0, sizeof(*s));
    s->pPanorama = pano;
    s->lJpegWidth = jw;
    s->lJpegHeight = jh;
    s->pFlat = static_cast<KPS_OFFSCREEN*>(MMemAlloc(nullptr, sizeof(KPS_OFFSCREEN)));
    if (s->pFlat != nullptr) {
        std::memset(s->pFlat, 0, sizeof(KPS_OFFSCREEN));
    }
    rc = s->pFlat == nullptr ? KSS_ERR_MEMORY : KPS360_DecoderJpegfor2DUI(path, s);
    if (rc == MOK && !drum_setup(s, view->right - view->left, view->bottom - view->top, &rc)) {
        rc = rc == KSS_OK ? KSS_ERR_PARAM : rc;
    }
    if (rc != MOK) {
        free_show(s);
        return rc;
    }
    *view = s->rcDrawn;
    *handle = s;
    return KSS_OK;
}

// Draws the drum turned by offset, given in view pixels. A null handle or a format that is not
// handled returns KSS_OK without drawing.
MRESULT KPSShow360Stitch(MHandle handle, MLong offset, KPS_OFFSCREEN* out)
{
    auto* s = static_cast<KPS_SHOW360*>(handle);
    if (s == nullptr) {
        return KSS_OK;
    }
    if (out == nullptr || s->pPanorama == nullptr || s->pColumns == nullptr) {
        return KSS_ERR_PARAM;
    }
    const MDWord code = out->u32PixelArrayFormat;
    const bool wide = code == 48 || code == 49;
    if ((!wide && code != KSS_FMT_RGB565 && code != KSS_FMT_BGR565)
        || s->pPanorama->u32PixelArrayFormat != KSS_FMT_RGB24) {
        return KSS_OK;
    }
    // Outputs whose rows cannot hold their width are refused before anything is written.
    const MLong bytes_per_pixel = wide ? 3 : 2;
    if (out->u.packed.pPixel == nullptr
        || out->u.packed.i32LineBytes < bytes_per_pixel * out->u.packed.i32Width) {
        return KSS_ERR_PARAM;
    }
    const KPS_OFFSCREEN* pano = s->pPanorama;
    const MLong pw = pano->u.packed.i32Width;
    const MLong ph = pano->u.packed.i32Height;
    auto& o = out->u.packed;
    const __tag_rect rc = s->rcDrawn;
    const MLong F = s->lHeight;
    // From view pixels to panorama columns: an offset of 100 at scale 0.5 turns by 200 columns.
    const MLong G = static_cast<MLong>(float(offset) / s->fScale);
    MLong orow = 0;
    MLong ocol = 0;
    // 16-bit outputs get the drum centred and keep their background, while 24-bit outputs get it
    // at the top left corner and have its rectangle cleared to black first.
    if (!wide) {
        orow = (o.i32Height + rc.top - rc.bottom) / 2;
        ocol = (o.i32Width + rc.left - rc.right) / 2;
    }
    const MLong bpp = wide ? 3 : 2;
    // Output pixel of view point (x, y), or null outside the output.
    const auto dst = [&](MLong x, MLong y) -> MByte* {
        const MLong ox = ocol + x - rc.left;
        const MLong oy = orow + y - rc.top;
        // Clipping happens here, so the drawing code below may ask for points outside the output.
        if (ox < 0 || oy < 0 || ox >= o.i32Width || oy >= o.i32Height) {
            return nullptr;
        }
        return o.pPixel + static_cast<ptrdiff_t>(oy) * o.i32LineBytes + bpp * ox;
    };
    const auto put = [&](MByte* at, MLong r, MLong g, MLong b) {
        if (wide) {
            at[0] = MByte(r), at[1] = MByte(g), at[2] = MByte(b);
            return;
        }
        const MWord w = code == KSS_FMT_RGB565
            ? MWord(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3))
            : MWord(((b & 0xF8) << 8) | ((g & 0xFC) << 3) | (r >> 3));
        std::memcpy(at, &w, 2);
    };
    if (wide) {
        for (MLong y = rc.top; y < rc.bottom; ++y) {
            for (MLong x = rc.left; x < rc.right; ++x) {
                if (MByte* at = dst(x, y)) {
                    std::memset(at, 0, 3);
                }
            }
        }
    }
    const MLong total = s->pColumns[2 * s->lRadiusH];
    for (MLong x = rc.left; x < rc.right; ++x) {
        const MLong j = x - rc.left;
        const MLong e = static_cast<MLong>(rim_height(x, s->lCenterX, s->lRadiusH, s->lRadiusV));
        // Share of the rim walked so far, as Q10 columns over half the panorama. With pw = 1000,
        // the middle column gives 256000: the front shows column 250 and the back 1000 - 250 =
        // 750. Both meet at column 0 on the left and 500 on the right.
        const int64_t arc = total > 0 ? int64_t(s->pColumns[j]) * 512 * pw / total : 0;
        const uint32_t mb = uint32_t(int64_t(pw) * 1024 - arc);
        const uint32_t mf = uint32_t(arc);
        const MLong cb = wrap(G + MLong(mb >> 10), pw);
        const MLong cf = wrap(G + MLong(mf >> 10), pw);
        const MLong fb = MLong(mb & 1023);
        const MLong ff = MLong(mf & 1023);
        const auto run = [&](MLong y0, MLong n, MLong c, MLong fx) {
            for (MLong k = 0; k < n; ++k) {
                // Spreads the ph panorama rows over the F drawn rows in Q10. With ph = 500, F =
                // 227 and k = 100, pos is 225550, so row 220 with a fraction of 270.
                const int64_t pos = int64_t(k) * 1024 * ph / F;
                const MLong r = std::min<MLong>(MLong(pos >> 10), ph - 1);
                const MLong fy = MLong(pos & 1023);
                if (MByte* at = dst(x, y0 + k)) {
                    put(at, sample(pano, r, fy, c, fx, 0), sample(pano, r, fy, c, fx, 1),
                        sample(pano, r, fy, c, fx, 2));
                }
            }
        };
        // The far wall shows only through the upper opening, between the rims at -e and +e, hence
        // 2 * e rows. The near wall comes second and covers whatever lies behind it.
        run(s->lTopY - e, std::min(2 * e, F), cb, fb);
        run(s->lTopY + e, F, cf, ff);
        // Rims: mixed into what the output holds (code 50), plainly drawn otherwise.
        const KPS_RIM& rim = s->pRims[j > 0 ? j - 1 : 0];
        if (j == 0 || rim.lCount <= 0 || rim.pWeights == nullptr) {
            continue;
        }
        // Edge rows of this column: the top of the far wall and the bottom of the near wall. Their
        // colours are read back from the output, so both runs must be drawn before.
        const MLong rows[2] = {s->lTopY - e, s->lTopY + e + F - 1};
        for (int side = 0; side < 2; ++side) {
            MByte* edge = dst(x, rows[side]);
            if (edge == nullptr) {
                continue;
            }
            MLong nr;
            MLong ng;
            MLong nb;
            if (wide) {
                nr = edge[0], ng = edge[1], nb = edge[2];
            } else {
                MWord w;
                std::memcpy(&w, edge, 2);
                nr = (w >> 11) << 3, ng = ((w >> 5) & 63) << 2, nb = (w & 31) << 3;
                // The top bits hold blue in this format, so the two are swapped before put packs
                // them again.
                if (code == KSS_FMT_BGR565) {
                    std::swap(nr, nb);
                }
            }
            for (MLong k = 0; k < rim.lCount; ++k) {
                // The rim grows outward from its edge row, up from the far wall and down from the
                // near one.
                const MLong y = side == 0 ? rows[0] - 1 - k : rows[1] + 1 + k;
                MByte* at = dst(x, y);
                if (at == nullptr) {
                    continue;
                }
                if (code != KSS_FMT_RGB565) {
                    put(at, nr, ng, nb);
                    continue;
                }
                MWord w;
                std::memcpy(&w, at, 2);
                const float wt = rim.pWeights[k];
                const float orr = float((w >> 11) << 3);
                const float og = float(((w >> 5) & 63) << 2);
                const float ob = float((w & 31) << 3);
                // Blends the edge colour over the old pixel: 200 under an edge of 100 with weight
                // 0.25 becomes 175.
                put(at, MLong(orr * (1 - wt) + float(nr) * wt),
                    MLong(og * (1 - wt) + float(ng) * wt), MLong(ob * (1 - wt) + float(nb) * wt));
            }
        }
    }
    return KSS_OK;
}

// Moves the strip on by step view pixels and draws the new part at the right. lSlide is the next
// position to show in view pixels, and 0 means nothing has been shown yet. out must still hold the
// previous step's picture, since most of it is only shifted.
MRESULT KPS360_SlideShow(MHandle handle, MLong step, KPS_OFFSCREEN* out)
{
    auto* s = static_cast<KPS_SHOW360*>(handle);
    if (out == nullptr
        || (out->u32PixelArrayFormat != KSS_FMT_RGB565
            && out->u32PixelArrayFormat != KSS_FMT_BGR565)) {
        return KSS_ERR_PARAM;
    }
    if (s == nullptr || s->pFlat == nullptr) {
        return KSS_OK;
    }
    const KPS_OFFSCREEN* f = s->pFlat;
    const MLong sc = s->lFlatScale > 0 ? s->lFlatScale : 2;
    const MLong fw = f->u.planar.i32Width[0];
    const MLong fh = f->u.planar.i32Height[0];
    auto& o = out->u.packed;
    const MLong ow = o.i32Width;
    const MLong oh = o.i32Height;
    if (fw < 2 || fh < 2 || ow < 2 || oh < 2 || o.pPixel == nullptr || o.i32LineBytes < 2 * ow) {
        return KSS_ERR_PARAM;
    }
    // Columns c0 .. c0 + n - 1 of the flat image (wrapping round) rescaled to w x oh and shown
    // from output column x0.
    const auto show = [&](MLong c0, MLong n, MLong w, MLong x0) -> MRESULT {
        // An even count of at least two columns, so that chroma gets exactly n / 2.
        n = std::max<MLong>(2, std::min(n, fw) / 2 * 2);
        // Heap blocks (arena 0) rather than containers: a failed allocation is the step's
        // result 2, never an exception out of the library.
        const auto heap_block = [](uint64_t bytes) -> MByte* {
            // MMemAlloc takes its size as an MLong, so a larger request is refused before the cast
            // could change it.
            return bytes > 0x7FFFFFFF ? nullptr
                                      : static_cast<MByte*>(MMemAlloc(nullptr, MLong(bytes)));
        };
        MByte* win = heap_block(uint64_t(n) * uint64_t(fh) * 3 / 2 + 8);
        if (win == nullptr) {
            return KSS_ERR_MEMORY;
        }
        KPS_OFFSCREEN wi{};
        wi.u32PixelArrayFormat = KPS_FMT_I420;
        auto& wp = wi.u.planar;
        wp.i32Width[0] = n;
        wp.i32Height[0] = fh;
        wp.i32LineBytes[0] = n;
        wp.i32Width[1] = wp.i32Width[2] = n / 2;
        wp.i32Height[1] = wp.i32Height[2] = fh / 2;
        wp.i32LineBytes[1] = wp.i32LineBytes[2] = n / 2;
        wp.pPlane[0] = win;
        wp.pPlane[1] = win + size_t(n) * fh;
        wp.pPlane[2] = wp.pPlane[1] + size_t(n / 2) * (fh / 2);
        const auto& fp = f->u.planar;
        for (int p = 0; p < 3; ++p) {
            const MLong pwid = p == 0 ? fw : fp.i32Width[p];
            const MLong cols = p == 0 ? n : n / 2;
            const MLong start = p == 0 ? c0 : c0 / 2;
            for (MLong y = 0; y < wp.i32Height[p]; ++y) {
                const MByte* src = fp.pPlane[p] + static_cast<ptrdiff_t>(y) * fp.i32LineBytes[p];
                MByte* d = wp.pPlane[p] + static_cast<ptrdiff_t>(y) * wp.i32LineBytes[p];
                for (MLong x = 0; x < cols; ++x) {
                    // Wrapping each column joins the end of the strip to its start: from column fw
                    // - 2 the copy runs fw - 2, fw - 1, 0, 1. Chroma does the same at half the
                    // position.
                    d[x] = src[wrap(start + x, pwid)];
                }
            }
        }
        MByte* zoom = heap_block(uint64_t(w) * uint64_t(oh) * 3 / 2 + 8);
        if (zoom == nullptr) {
            MMemFree(nullptr, win);
            return KSS_ERR_MEMORY;
        }
        KPS_OFFSCREEN zi{};
        zi.u32PixelArrayFormat = KPS_FMT_I420;
        auto& zp = zi.u.planar;
        zp.i32Width[0] = w;
        zp.i32Height[0] = oh;
        zp.i32LineBytes[0] = w;
        zp.i32Width[1] = zp.i32Width[2] = w / 2;
        zp.i32Height[1] = zp.i32Height[2] = oh / 2;
        zp.i32LineBytes[1] = zp.i32LineBytes[2] = (w + 1) / 2;
        zp.pPlane[0] = zoom;
        zp.pPlane[1] = zoom + size_t(w) * oh;
        zp.pPlane[2] = zp.pPlane[1] + size_t((w + 1) / 2) * (oh / 2);
        const MRESULT zoomed = kss_area_zoom(&wi, &zi, nullptr, false);
        MMemFree(nullptr, win);
        if (zoomed != KSS_OK) {
            MMemFree(nullptr, zoom);
            return KSS_ERR_MEMORY;
        }
        // A copy of the descriptor that starts x0 pixels to the right, two bytes each. The row
        // bytes stay those of the full output, so rows still line up.
        KPS_OFFSCREEN part = *out;
        part.u.packed.pPixel = o.pPixel + 2 * x0;
        part.u.packed.i32Width = std::min(w, ow - x0);
        KPS360_Show420P2BGR565(&zi, &part);
        MMemFree(nullptr, zoom);
        return KSS_OK;
    };
    if (s->lSlide == 0) {
        const MRESULT rc = show(0, ow / sc, ow, 0);
        if (rc == KSS_OK) { // a failed first step is the first step again next time
            s->lSlide = ow;
        }
        return rc;
    }
    // Steps count in multiples of 8 and the remainder is not saved. At scale 2 a step below 8
    // gives k = 0 and changes nothing.
    const MLong k = step / 8 * 8;
    if (k / sc < 3) {
        return KSS_OK;
    }
    if (k <= ow) {
        for (MLong y = 0; y < oh; ++y) {
            MByte* row = o.pPixel + static_cast<ptrdiff_t>(y) * o.i32LineBytes;
            // Shifts the picture left by k pixels within each row; the areas overlap, hence
            // memmove. With ow = 800 and k = 16, 784 pixels stay and flat columns from lSlide / 2
            // fill the last 16.
            std::memmove(row, row + 2 * k, static_cast<size_t>(2 * (ow - k)));
        }
        const MRESULT rc = show(s->lSlide / sc, k / sc, k, ow - k);
        if (rc != KSS_OK) {
            return rc;
        }
        // Reached only after a successful draw, so a failed narrow step does not move the
        // position.
        s->lSlide += k;
    } else {
        // A step wider than the view: the window at the new position fills the whole view.
        s->lSlide += k;
        if (s->lSlide > fw * sc) {
            s->lSlide -= fw * sc;
        }
        const MRESULT rc = show(s->lSlide / sc, ow / sc, ow, 0);
        if (rc != KSS_OK) {
            return rc;
        }
        s->lSlide += ow;
    }
    // Only a position past the end is brought back. One exactly at the end stays, because 0 would
    // count as the first step again, and wrap turns its column fw into 0.
    if (s->lSlide > fw * sc) {
        s->lSlide -= fw * sc;
    }
    return KSS_OK;
}

// Accepts a null handle. Both planar and 24-bit images go with it, so the handle must not be used
// afterwards.
void KPSShow360StitchUninit(MHandle handle) { free_show(static_cast<KPS_SHOW360*>(handle)); }

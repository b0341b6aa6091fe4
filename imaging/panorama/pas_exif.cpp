// What every panorama output makes from the quick view at the end: the EXIF block with its
// thumbnail and the user comment that records the panorama's kind and geometry, the caller's fit
// image in its own pixel format, and the panorama's size as the EXIF resolutions.
#include "pas_exif.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "exif_writer.h"
#include "kjl.h"
#include "mmem.h"
#include "mstream.h"
#include "pas_mem.h"
#include "pas_quickview.h"

namespace {

using std::ptrdiff_t;

// Arena copy of a text (the default description lives as long as the arena).
MChar* arena_text(const char* text, MLong room)
{
    // The block comes from KPS360_MemAlloc and is zeroed first, so a text cut to room - 1 bytes
    // still ends in a zero. "Add Exif tag" has 12 characters and fits exactly in its room of 13.
    // An empty text gives a zeroed buffer of the whole room; room must be at least 1.
    auto* p = static_cast<MChar*>(KPS360_MemAlloc(room));
    if (p != nullptr) {
        std::memset(p, 0, static_cast<size_t>(room));
        std::memcpy(p, text, std::min<size_t>(std::strlen(text), static_cast<size_t>(room - 1)));
    }
    return p;
}

// Stores the bitwise complement in four bytes, lowest first: 640 is 0x00000280, its complement
// 0xFFFFFD7F, written as 7F FD FF FF. The zero high bytes of small values thus become FF and do
// not end the comment for the strlen in KPSSetExifInfoPanoramalog.
void put_complement(MChar* at, MLong value)
{
    const MDWord w = ~static_cast<MDWord>(value);
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<MChar>((w >> (8 * i)) & 0xFF);
    }
}

// Rounds a non-negative size down to a multiple of 4: 33 gives 32, and anything below 4 gives 0,
// so callers have to deal with an empty result.
MLong floor4(MLong v) { return v / 4 * 4; }

// The planar luma sizes of a record.
MLong width_of(const KPS_OFFSCREEN* r) { return r->u.planar.i32Width[0]; }
MLong height_of(const KPS_OFFSCREEN* r) { return r->u.planar.i32Height[0]; }

// A planar 4:2:0 record over one block (arena or heap); false without the block.
bool make_planar(KPS_OFFSCREEN* r, MLong w, MLong h, MByte* block)
{
    if (block == nullptr) {
        return false;
    }
    // The line length equals the width, so the block needs w * h * 3 / 2 bytes; the callers
    // allocate that plus one. The record borrows the block, and the caller frees it.
    KPS360_SetPlanar420(r, w, h, w, block);
    return true;
}

MByte saturate(MLong v, MLong top) { return static_cast<MByte>(std::clamp<MLong>(v, 0, top)); }

// One plane of the area average: enlarged by (f, o), boxes from the column and row starts.
void area_average(const MByte* src, MLong src_lb, MLong f, MLong o, const std::vector<MLong>& xs,
    MLong g_end, const std::vector<MLong>& ys, MLong t_end, MByte* dst, MLong dst_lb)
{
    const MLong w = static_cast<MLong>(xs.size());
    const MLong h = static_cast<MLong>(ys.size());
    for (MLong k = 0; k < h; ++k) {
        const MLong y0 = ys[k];
        // The last box runs to the end of the enlarged picture, so the rows that the truncated
        // starts leave over are averaged into it.
        const MLong y1 = k + 1 < h ? ys[k + 1] : t_end;
        for (MLong i = 0; i < w; ++i) {
            const MLong x0 = xs[i];
            const MLong x1 = i + 1 < w ? xs[i + 1] : g_end;
            MLong sum = 0;
            for (MLong y = y0; y < y1; ++y) {
                // Rows of the enlarged picture exist only as indices: dividing by o finds the
                // source row, so no enlarged copy is ever stored.
                const MByte* row = src + static_cast<ptrdiff_t>(y / o) * src_lb;
                for (MLong x = x0; x < x1; ++x) {
                    // The run of f repeats is counted from the box's own start. With f = 3 and x0
                    // = 2, x = 3 reads column 2 / 3 + 1 / 3 = 0. The sum of the two quotients is
                    // at most x / f, so the read stays inside the source row.
                    sum += row[x0 / f + (x - x0) / f];
                }
            }
            // An empty box would divide by zero; it writes 0 instead.
            const MLong area = (y1 - y0) * (x1 - x0);
            dst[static_cast<ptrdiff_t>(k) * dst_lb + i]
                = static_cast<MByte>(area > 0 ? sum / area : 0);
        }
    }
}

// Box starts in steps of tenths, truncated; count must be positive. For 400 enlarged columns and
// 300 boxes the step is 4000 / 300 = 13 tenths, giving 0, 1, 2, 3, 5 and so on up to 388. With
// enlarged at least as large as count the step is 10 or more, so the starts strictly increase.
std::vector<MLong> box_starts(MLong enlarged, MLong count)
{
    std::vector<MLong> starts(static_cast<size_t>(count));
    const MLong step = (enlarged * 10) / count;
    for (MLong i = 0; i < count; ++i) {
        starts[static_cast<size_t>(i)] = (i * step) / 10;
    }
    return starts;
}

} // namespace

// BT.601 in Q14, as the engines convert for 5-6-5 output.
MWord KPS360_Rgb565(MLong y, MLong u, MLong v)
{
    // 16384 is 1.0 in this scale, and the added 8192 is one half, so the shift by 14 rounds to
    // nearest. Chroma 128 is neutral: Y = U = V = 128 gives 128 in all three channels, which packs
    // to 0x8410.
    const MLong yy = y * 16384 + 8192;
    const MLong r = (yy + 22987 * (v - 128)) >> 14;
    const MLong g = (yy - 11698 * (v - 128) - 5636 * (u - 128)) >> 14;
    const MLong b = (yy + 29049 * (u - 128)) >> 14;
    // Saturation has to come before the shifts. Y = 255 with V = 255 gives a red of 433, whose
    // extra bits would spill out of the five-bit field.
    return static_cast<MWord>(
        ((saturate(r, 255) >> 3) << 11) | ((saturate(g, 255) >> 2) << 5) | (saturate(b, 255) >> 3));
}

// Fills the whole record with defaults and returns it, or null when the record is null or one of
// its text buffers can't be allocated. After a failed allocation the record is partly filled, with
// the fields not yet reached still zero.
LPEXIFINFO KPSSetExifInfo(LPEXIFINFO info)
{
    if (info == nullptr) {
        return nullptr;
    }
    std::memset(info, 0, sizeof(*info));
    info->dwKind = EXIF_RECORD_KIND_FULL;
    // The version fields hold four characters without a terminator, hence memcpy with a length of
    // 4.
    std::memcpy(info->ExifVersion, "0210", 4);
    info->XResolution[0] = info->YResolution[0] = 300;
    info->XResolution[1] = info->YResolution[1] = 1;
    info->ResolutionUnit = 2;
    if ((info->UserComment = arena_text("", KPS_COMMENT_BYTES)) == nullptr) {
        return nullptr;
    }
    info->LightSource = 0;
    info->ColorSpace = 1;
    // Two-element values are numerator and denominator: FNumber 303 / 100 is 3.03, ExposureTime
    // 13560 / 1000000 is 0.01356 and FocalLength 1800 / 100 is 18.
    info->ShutterSpeedValue[0] = 7;
    info->ShutterSpeedValue[1] = 1;
    info->FNumber[0] = 303;
    info->FNumber[1] = 100;
    info->ApertureValue[0] = 300;
    info->ApertureValue[1] = 100;
    info->CompressedBitsPerPixel[0] = 160;
    info->CompressedBitsPerPixel[1] = 100;
    info->ExposureTime[0] = 13560;
    info->ExposureTime[1] = 1000000;
    info->FocalLength[0] = 1800;
    info->FocalLength[1] = 100;
    info->ExposureBiasValue[0] = 1;
    info->ExposureBiasValue[1] = 2;
    info->MaxApertureValue[0] = 4;
    info->MaxApertureValue[1] = 1;
    info->SubjectDistance[0] = 434;
    info->SubjectDistance[1] = 100;
    info->MeteringMode = 4;
    if ((info->ImageDescription = arena_text("Add Exif tag", 13)) == nullptr) {
        return nullptr;
    }
    info->YCbCrPositioning = 1;
    if ((info->Copyright = arena_text("Pano", 5)) == nullptr) {
        return nullptr;
    }
    std::memcpy(info->FlashpixVersion, "0100", 4);
    if ((info->MakerNote = arena_text("", 10)) == nullptr) {
        return nullptr;
    }
    if ((info->Make = arena_text("", 8)) == nullptr
        || (info->Model = arena_text("", 12)) == nullptr) {
        return nullptr;
    }
    return info;
}

// Writes a marker and then six complemented words over the start of UserComment. The longest form
// takes 11 + 6 * 4 = 35 bytes, which leaves zeros at the end of the 40 bytes KPSSetExifInfo
// provides. A caller's own record needs the same room.
void KPSSetExifInfoMode(const KPS_CONTEXT* ctx, LPEXIFINFO info)
{
    if (ctx == nullptr || info == nullptr || info->UserComment == nullptr) {
        return;
    }
    MChar* at = info->UserComment;
    MLong words[6];
    if (ctx->lMode == KPS_MODE_STRIP) {
        std::memcpy(at, KPS_MARKER_STRIP, 7);
        at += 7;
        // A frame count of zero or less would break the division below, so the divisor is at least
        // 1; the last word still records the count as it stands.
        const MLong frames = ctx->lFrameCount > 0 ? ctx->lFrameCount : 1;
        words[0] = 0;
        words[1] = ctx->lResultWidth;
        words[2] = ctx->lResultHeight;
        // Width per frame, rounded up: 1000 columns over 3 frames gives 1002 / 3 = 334.
        words[3] = (ctx->lResultWidth + frames - 1) / frames;
        words[4] = ctx->lResultHeight;
        words[5] = ctx->lFrameCount;
    } else {
        // Both markers are 11 characters long, the flat one through its trailing spaces, so the
        // words start at the same offset for either kind.
        std::memcpy(at, ctx->bFullCircle == 1 ? KPS_MARKER_360 : KPS_MARKER_FLAT, 11);
        at += 11;
        words[0] = ctx->lDirection;
        words[1] = ctx->lResultWidth;
        words[2] = ctx->lResultHeight;
        words[3] = ctx->lPictureWidth;
        words[4] = ctx->lPictureHeight;
        words[5] = ctx->lFrameCount;
    }
    for (MLong w : words) {
        put_complement(at, w);
        at += 4;
    }
}

// Puts "360" over the first three characters of a comment longer than three and returns the length
// measured before. A full-circle marker then begins "360varanthe". The length ends at the first
// zero byte, which may lie among the complemented words, and a comment of three characters or
// fewer stays as it is.
MLong KPSSetExifInfoPanoramalog(LPEXIFINFO info)
{
    if (info == nullptr || info->UserComment == nullptr) {
        return 0;
    }
    const MLong length = static_cast<MLong>(std::strlen(info->UserComment));
    if (length > 3) {
        std::memcpy(info->UserComment, "360", 3);
    }
    return length;
}

LPEXIFINFO KPS360_ReSetImageWH(LPEXIFINFO info, MLong width, MLong height)
{
    // Both sizes must be positive, or neither resolution changes. A width of 4000 is stored as the
    // fraction 4000 / 1.
    if (info != nullptr && width > 0 && height > 0) {
        info->XResolution[0] = static_cast<MDWord>(width);
        info->XResolution[1] = 1;
        info->YResolution[0] = static_cast<MDWord>(height);
        info->YResolution[1] = 1;
    }
    return info;
}

// Resizes by enlarging the source a whole number of times, in indices only, and averaging boxes of
// that picture down to the destination size. Both records must have their planes and line bytes
// set; if either has a size of zero or less, nothing is written.
void KPSDoubleFitZoom420P(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst)
{
    const MLong sw = width_of(src);
    const MLong sh = height_of(src);
    const MLong dw = width_of(dst);
    const MLong dh = height_of(dst);
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) {
        return;
    }
    // The enlargement is the ratio rounded up, so the enlarged picture is never smaller than the
    // destination: 200 to 300 columns gives 499 / 200 = 2 and g = 400, while a reduction from 640
    // to 160 gives 1.
    const MLong f = (dw + sw - 1) / sw;
    const MLong o = (dh + sh - 1) / sh;
    const MLong g = f * sw;
    const MLong t = o * sh;
    std::vector<MLong> xs = box_starts(g, dw);
    const std::vector<MLong> ys = box_starts(t, dh);
    // Columns from the last start to the end. In the 400 to 300 case the last start is 388, so c
    // is 12.
    const MLong c = g - xs.back();
    if (c > 1) {
        // Spreads that remainder over the last c boxes rather than leaving one wide box: boxes 288
        // to 299 move right by 0 to 11, and the last start becomes 399, one column before the end.
        // Rows are not spread this way; their last box takes the whole remainder.
        for (MLong j = 0; j < c; ++j) {
            const MLong index = dw - c + j;
            if (index >= 0) {
                xs[static_cast<size_t>(index)] += j;
            }
        }
    }
    const auto& s = src->u.planar;
    auto& d = dst->u.planar;
    area_average(
        s.pPlane[0], s.i32LineBytes[0], f, o, xs, g, ys, t, d.pPlane[0], d.i32LineBytes[0]);
    // Chroma: the luma bounds of every second row and column, halved.
    std::vector<MLong> cxs;
    std::vector<MLong> cys;
    for (MLong i = 0; i < dw / 2; ++i) {
        cxs.push_back(xs[static_cast<size_t>(2 * i)] / 2);
    }
    for (MLong k = 0; k < dh / 2; ++k) {
        cys.push_back(ys[static_cast<size_t>(2 * k)] / 2);
    }
    // A destination one pixel wide or high has no chroma samples, so only its luma is written.
    if (cxs.empty() || cys.empty()) {
        return;
    }
    for (int p = 1; p < 3; ++p) {
        area_average(s.pPlane[p], s.i32LineBytes[p], f, o, cxs, g / 2, cys, t / 2, d.pPlane[p],
            d.i32LineBytes[p]);
    }
}

void KPSGetFitInQuickView420P(
    const KPS_OFFSCREEN* src, MByte* dst, MLong wd, MLong hd, MDWord code, MLong direction)
{
    if (src == nullptr || dst == nullptr) {
        return;
    }
    const auto& s = src->u.planar;
    // The smaller of the two sizes is copied, so a view larger than the destination is cut at its
    // right or bottom edge.
    const MLong dw = std::min(width_of(src), wd);
    const MLong dh = std::min(height_of(src), hd);
    // Destination rows are taken to lie 2 * wd bytes apart, so dst must hold 2 * wd * hd bytes.
    const MLong lb = 2 * wd;
    const bool horizontal = direction == KPS_DIR_LEFT || direction == KPS_DIR_RIGHT;
    // Chroma planes have half the size both ways, so four neighbouring luma pixels read the same U
    // and V.
    const auto sample = [&](int plane, MLong x, MLong y) {
        const MLong px = plane == 0 ? x : x / 2;
        const MLong py = plane == 0 ? y : y / 2;
        return static_cast<MLong>(
            s.pPlane[plane][static_cast<ptrdiff_t>(py) * s.i32LineBytes[plane] + px]);
    };
    if (code == KPS_FMT_YUYV || code == KPS_FMT_UYVY) {
        // A horizontal panorama is centred vertically and starts at the left edge; a vertical one
        // starts at the top and is centred horizontally.
        const MLong row0 = horizontal ? (hd - dh) / 2 : 0;
        // The left margin in bytes, rounded down to a four-byte pixel pair: a spare width of 22
        // pixels gives 20 bytes, or 10 pixels. Starting inside a pair would swap the U and V
        // positions.
        const MLong byte0 = horizontal ? 0 : ((wd - dw) / 4) * 4;
        for (MLong y = 0; y < dh; ++y) {
            MByte* out = dst + static_cast<ptrdiff_t>(row0 + y) * lb + byte0;
            // Works in whole pairs, so an odd last column is not written. The pair shares the
            // chroma of its left pixel.
            for (MLong x = 0; x + 1 < dw; x += 2) {
                MByte* q = out + 2 * x;
                const auto y0 = static_cast<MByte>(sample(0, x, y));
                const auto y1 = static_cast<MByte>(sample(0, x + 1, y));
                const auto u = static_cast<MByte>(sample(1, x, y));
                const auto v = static_cast<MByte>(sample(2, x, y));
                if (code == KPS_FMT_YUYV) {
                    q[0] = y0;
                    q[1] = u;
                    q[2] = y1;
                    q[3] = v;
                } else {
                    q[0] = u;
                    q[1] = y0;
                    q[2] = v;
                    q[3] = y1;
                }
            }
        }
    } else if (code == 50) {
        const MLong x0 = (wd - dw) / 2;
        const MLong row0 = horizontal ? (hd - dh) / 2 : 0;
        for (MLong y = 0; y < dh; ++y) {
            auto* out = dst + static_cast<ptrdiff_t>(row0 + y) * lb + 2 * x0;
            for (MLong x = 0; x < dw; ++x) {
                const MWord px = KPS360_Rgb565(sample(0, x, y), sample(1, x, y), sample(2, x, y));
                // Low byte first: 0x8410 is stored as 10 84.
                out[2 * x] = static_cast<MByte>(px & 0xFF);
                out[2 * x + 1] = static_cast<MByte>(px >> 8);
            }
        }
    }
}

void KPSCpoyFitInQuickView420P(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst, MLong direction)
{
    if (src == nullptr || dst == nullptr) {
        return;
    }
    const auto& s = src->u.planar;
    auto& d = dst->u.planar;
    const MLong wd = d.i32Width[0];
    const MLong hd = d.i32Height[0];
    const MLong dw = std::min(width_of(src), wd);
    const MLong dh = std::min(height_of(src), hd);
    const bool horizontal = direction == KPS_DIR_LEFT || direction == KPS_DIR_RIGHT;
    // The margins are rounded down to even numbers so that luma and chroma stay aligned: a spare
    // height of 178 gives 89, then 88, and the chroma starts at row 44. An even col0 is also the
    // byte offset of the matching chroma pair, as a pair takes two bytes for two luma columns.
    const MLong row0 = horizontal ? ((hd - dh) / 2) / 2 * 2 : 0;
    const MLong col0 = horizontal ? 0 : ((wd - dw) / 2) / 2 * 2;
    for (MLong y = 0; y < dh; ++y) {
        std::memcpy(d.pPlane[0] + static_cast<ptrdiff_t>(row0 + y) * d.i32LineBytes[0] + col0,
            s.pPlane[0] + static_cast<ptrdiff_t>(y) * s.i32LineBytes[0], static_cast<size_t>(dw));
    }
    // Interleaved chroma pairs in the record's order: V first for code 19, U first otherwise.
    const bool v_first = dst->u32PixelArrayFormat == KPS_FMT_NV21;
    for (MLong y = 0; y < dh / 2; ++y) {
        MByte* out = d.pPlane[1] + static_cast<ptrdiff_t>(row0 / 2 + y) * d.i32LineBytes[1] + col0;
        const MByte* u = s.pPlane[1] + static_cast<ptrdiff_t>(y) * s.i32LineBytes[1];
        const MByte* v = s.pPlane[2] + static_cast<ptrdiff_t>(y) * s.i32LineBytes[2];
        for (MLong x = 0; x < dw / 2; ++x) {
            out[2 * x] = v_first ? v[x] : u[x];
            out[2 * x + 1] = v_first ? u[x] : v[x];
        }
    }
}

MRESULT KPS360_PASGetExifInfo(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* quick_view,
    KPS_EXIFBLOCK* block, LPEXIFINFO info, MLong use_info)
{
    if (ctx == nullptr || block == nullptr) {
        return KPS_ERR_PARAM;
    }
    EXIFINFO local;
    KPSSetExifInfo(&local);
    // The caller's record is used only when it is present and use_info is non-zero. In that case
    // its UserComment is overwritten too by the mode text.
    LPEXIFINFO record = info != nullptr && use_info != 0 ? info : &local;
    KPSSetExifInfoMode(ctx, record);
    block->pData = nullptr;
    block->dwSize = 0;
    MRESULT rc = MeMakeExifData(record, MTrue, &block->pData, &block->dwSize);
    // Without a quick view the block is returned as it is, with no thumbnail.
    if (rc != MOK || quick_view == nullptr) {
        return rc;
    }
    const MLong wt = ctx->lThumbWidth;
    const MLong ht = ctx->lThumbHeight;
    auto* canvas_block = static_cast<MByte*>(MMemAlloc(nullptr, wt * ht * 3 / 2 + 1));
    KPS_OFFSCREEN canvas;
    if (!make_planar(&canvas, wt, ht, canvas_block)) {
        MeFreeExifData(block->pData);
        block->pData = nullptr;
        return KPS_ERR_MEMORY;
    }
    // Luma 0 with chroma 128 is black. The second fill covers both chroma planes in one go, so it
    // relies on plane 2 following plane 1 directly in the block.
    std::memset(canvas.u.planar.pPlane[0], 0, static_cast<size_t>(wt) * ht);
    std::memset(canvas.u.planar.pPlane[1], 128, static_cast<size_t>(wt / 2) * (ht / 2) * 2);
    // The fitted view at the canvas's top-left corner, sharing its planes and line bytes.
    KPS_OFFSCREEN view = canvas;
    const MLong qw = width_of(quick_view);
    const MLong qh = height_of(quick_view);
    if (ctx->lDirection <= KPS_DIR_RIGHT) {
        // Height in proportion to the thumbnail width: 160 * 210 / 1000 = 33, rounded down to 32.
        // A very long panorama would come to 0, as in 160 * 200 / 10000 = 3, so the next line
        // keeps at least 2 rows.
        MLong h = qw > 0 ? floor4(wt * qh / qw) : 2;
        h = std::max<MLong>(std::min(h, ht), 2);
        view.u.planar.i32Height[0] = h;
        view.u.planar.i32Height[1] = view.u.planar.i32Height[2] = std::max<MLong>(h / 2, 1);
    } else {
        // This width has no lower bound of 2. At 0 the zoom returns without writing, and the
        // encoder step below turns it into KPS_ERR_PARAM.
        const MLong w = std::min(qh > 0 ? floor4(ht * qw / qh) : 0, wt);
        view.u.planar.i32Width[0] = w;
        view.u.planar.i32Width[1] = view.u.planar.i32Width[2] = w / 2;
    }
    KPSDoubleFitZoom420P(quick_view, &view);
    // The thumbnail JPEG, into a memory stream of 1024-byte blocks.
    HMSTREAM stream = MStreamOpenFromMemoryBlock(nullptr, 1024);
    // From here on rc carries the first error and later steps run only while it is MOK, so the
    // cleanup further down is reached on all paths.
    rc = stream == nullptr ? KPS_ERR_MEMORY : MOK;
    MHandle encoder = nullptr;
    if (rc == MOK) {
        KJL_ENCODER_PARAM param{stream, width_of(&view), height_of(&view), KJL_COMPONENT_YCBCR,
            KJL_SAMPLING_420, 1, KJL_MODE_PIXELS, nullptr, nullptr};
        rc = width_of(&view) > 0 ? kjlEncoderCreate(&param, &encoder) : KPS_ERR_PARAM;
    }
    if (rc == MOK) {
        // The encoder gets the canvas's line bytes with the view's size, so a view narrower than
        // the canvas is read correctly and the JPEG holds the fitted picture without margins.
        rc = kjlEncoderScanlines(
            encoder, view.u.planar.pPlane, view.u.planar.i32LineBytes, height_of(&view));
    }
    // The encoder is destroyed before the stream is measured, also after a failed scanline call.
    // Its own error counts only if nothing failed earlier.
    if (encoder != nullptr) {
        const MRESULT end = kjlEncoderDestroy(encoder);
        rc = rc == MOK ? end : rc;
    }
    MByte* jpeg = nullptr;
    MLong jpeg_size = 0;
    if (rc == MOK) {
        jpeg_size = MStreamGetSize(stream);
        jpeg = static_cast<MByte*>(MMemAlloc(nullptr, jpeg_size > 0 ? jpeg_size : 1));
        rc = jpeg == nullptr ? KPS_ERR_MEMORY : MOK;
        // Encoding has moved the stream position, so it goes back to the start before reading; a
        // short read is an error.
        if (rc == MOK
            && (MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0) != 0
                || MStreamRead(stream, jpeg, jpeg_size) != jpeg_size)) {
            rc = KPS_ERR_STRIP;
        }
    }
    MMemFree(nullptr, canvas_block);
    if (stream != nullptr && !MStreamClose(stream) && rc == MOK) {
        rc = KPS_ERR_STRIP;
    }
    if (rc == MOK) {
        MLong size = static_cast<MLong>(block->dwSize);
        // The call takes pointers to the data and the size and may change both, so the size goes
        // through a signed local and is written back.
        rc = MeReplaceThumbnailInExif(&block->pData, &size, jpeg, jpeg_size);
        block->dwSize = static_cast<MDWord>(size);
    }
    if (jpeg != nullptr) {
        MMemFree(nullptr, jpeg);
    }
    // A thumbnail failure also discards the EXIF data built at the start, so the caller gets a
    // complete block or none.
    if (rc != MOK) {
        MeFreeExifData(block->pData);
        block->pData = nullptr;
        block->dwSize = 0;
    }
    return rc;
}

MRESULT KPS360_GetFitZoomData(KPS_CONTEXT* ctx)
{
    if (ctx == nullptr || ctx->pQuickView == nullptr || ctx->pFitImage == nullptr) {
        return KPS_ERR_PARAM;
    }
    // The record is copied so that it can be cropped along the panorama to the lQuickViewDimension
    // in use; the pixels are still shared with the context.
    KPS_OFFSCREEN qv = *ctx->pQuickView;
    const MLong dim = ctx->lQuickViewDimension;
    const bool horizontal = ctx->lDirection <= KPS_DIR_RIGHT;
    if (horizontal) {
        qv.u.planar.i32Width[0] = dim;
        qv.u.planar.i32Width[1] = qv.u.planar.i32Width[2] = dim / 2;
    } else {
        qv.u.planar.i32Height[0] = dim;
        qv.u.planar.i32Height[1] = qv.u.planar.i32Height[2] = dim / 2;
    }
    KPS_OFFSCREEN* fit = ctx->pFitImage;
    const MDWord code = fit->u32PixelArrayFormat;
    // Formats are accepted by code ranges, which relies on the order of the format constants.
    const bool planar = code >= KPS_FMT_I420 && code <= KPS_FMT_NV21;
    if (!planar && !(code >= KPS_FMT_YUYV && code <= KPS_FMT_VYUY) && !(code >= 48 && code <= 51)) {
        return KPS_ERR_PARAM;
    }
    const MLong hf = planar ? fit->u.planar.i32Height[0] : fit->u.packed.i32Height;
    const MLong wf = planar ? fit->u.planar.i32Width[0] : fit->u.packed.i32Width;
    const MLong qw = width_of(&qv);
    const MLong qh = height_of(&qv);
    if (qw <= 0 || qh <= 0 || hf <= 0 || wf <= 0) {
        return KPS_ERR_PARAM;
    }
    MLong a;
    MLong b;
    if (!horizontal) {
        b = hf;
        // The + 1 lets a quotient just below a multiple of 4 reach it: 23 becomes 24, while 24
        // gives 25 and stays at 24.
        a = std::min(floor4(hf * qw / qh + 1), wf);
    } else if (ctx->lFrameCount == 1) {
        b = hf;
        // A single frame fills the full height and is not limited to wf here. The copy functions
        // cut it: 480 * 4000 / 1000 = 1920 columns in a 640 wide image keeps the left 640.
        a = floor4(hf * qw / qh);
    } else {
        a = wf;
        b = std::min(hf, floor4(wf * qh / qw));
    }
    if (a <= 0 || b <= 0) {
        return KPS_ERR_PARAM;
    }
    auto* scaled_block = static_cast<MByte*>(KPS360_MemAlloc(a * b * 3 / 2 + 1));
    KPS_OFFSCREEN scaled;
    if (!make_planar(&scaled, a, b, scaled_block)) {
        return KPS_ERR_MEMORY;
    }
    KPSDoubleFitZoom420P(&qv, &scaled);
    if (planar) {
        const MLong lb = fit->u.planar.i32LineBytes[0];
        // Holds hf luma rows and hf / 2 rows of interleaved chroma with the same line length. The
        // fit record keeps this block after the return.
        auto* pixels = static_cast<MByte*>(KPS360_MemAlloc(lb * hf * 3 / 2));
        if (pixels == nullptr) {
            KPS360_MemFree(scaled_block);
            return KPS_ERR_MEMORY;
        }
        std::memset(pixels, 0, static_cast<size_t>(lb) * hf);
        std::memset(
            pixels + static_cast<ptrdiff_t>(lb) * hf, 128, static_cast<size_t>(lb) * (hf / 2));
        fit->u.planar.pPlane[0] = pixels;
        fit->u.planar.pPlane[1] = pixels + static_cast<ptrdiff_t>(lb) * hf;
        fit->u.planar.i32LineBytes[1] = lb;
        fit->u.planar.i32Width[1] = wf;
        fit->u.planar.i32Height[1] = hf / 2;
        KPSCpoyFitInQuickView420P(&scaled, fit, ctx->lDirection);
        KPS360_MemFree(scaled_block);
        return KPS_OK;
    }
    const MLong lb = fit->u.packed.i32LineBytes;
    auto* pixels = static_cast<MByte*>(KPS360_MemAlloc(lb * hf));
    if (pixels == nullptr) {
        KPS360_MemFree(scaled_block);
        return KPS_ERR_MEMORY;
    }
    std::memset(pixels, 0, static_cast<size_t>(lb) * hf);
    if (code == KPS_FMT_YUYV || code == KPS_FMT_YVYU || code == KPS_FMT_UYVY
        || code == KPS_FMT_VYUY) {
        const MLong first
            = code <= KPS_FMT_YVYU ? 1 : 0; // odd bytes for 34 and 35, even for 36, 37
        // Sets only the chroma bytes to neutral, so the margins around the picture are black
        // rather than green.
        for (MLong i = first; i < lb * hf; i += 2) {
            pixels[i] = 128;
        }
    }
    fit->u.packed.pPixel = pixels;
    KPSGetFitInQuickView420P(&scaled, pixels, wf, hf, code, ctx->lDirection);
    KPS360_MemFree(scaled_block);
    // The packed path releases the quick view's pixels once they are converted. The local copy qv
    // still points at them and must not be used after this; clearing the pointers stops a second
    // release.
    if (ctx->pQuickView->u.planar.pPlane[0] != nullptr) {
        KPS360_MemFree(ctx->pQuickView->u.planar.pPlane[0]);
        ctx->pQuickView->u.planar.pPlane[0] = nullptr;
        ctx->pQuickView->u.planar.pPlane[1] = nullptr;
        ctx->pQuickView->u.planar.pPlane[2] = nullptr;
    }
    return KPS_OK;
}

// Front ends of the face engine (see face_frontend.h).
#include "face_frontend.h"

#include <cstring>

#include "af_memory.h"
#include "face_internal.h"
#include "face_prefilter.h"
#include "face_zoom.h"

using namespace facetrack;

namespace {

// Samples the input frame down to the small detection image, its two chroma planes and the search
// mask, for the region the search mode selects. The region entry point picks a window and step, a
// zoom or 45-degree rotation fills the luma and chroma planes, and the mask is then filled and
// thinned by a skin colour test. Results pass between these steps through the images in the engine
// context, so the mask has to be filled before a skin test runs on it. Separate entry points
// refresh the tracking copy, check image descriptions and convert stills to planar 4:2:0.
enum class Family { Packed422, Rgb24, Rgb32, Rgb16, Planar420, Semi420, Other };

// Formats with the same memory layout share a path. YV12, PYUV422 and P8YUV422 fall into Other;
// the size check and the still conversion handle them by their own cases.
Family familyOf(MLong format)
{
    switch (format) {
    case PAF_YUV422:
    case PAF_UYV422:
    case PAF_NEGUYV422:
    case PAF_VYU422:
        return Family::Packed422;
    case PAF_B8G8R8:
    case PAF_R8G8B8:
        return Family::Rgb24;
    case PAF_B8G8R8A8:
        return Family::Rgb32;
    case PAF_B5G6R5:
    case PAF_R5G6B5:
        return Family::Rgb16;
    case PAF_YUV420:
        return Family::Planar420;
    case PAF_LPYUV420:
    case PAF_LPYIUV420:
        return Family::Semi420;
    default:
        return Family::Other;
    }
}

MLong bytesPerPixel(Family f)
{
    switch (f) {
    case Family::Rgb24:
        return 3;
    case Family::Rgb32:
        return 4;
    case Family::Packed422:
    case Family::Rgb16:
        return 2;
    default:
        return 1;
    }
}

// Outputs of a nearest-neighbour run at `step` whose samples stay below `avail` source pixels
// (rowShift 11 for chroma runs at twice the step).
MLong fit(MLong count, MLong step, MLong avail, MLong shift = 10)
{
    if (avail <= 0 || step <= 0 || count <= 0)
        return 0;
    // Output i reads source pixel (512 + i * step) >> 10, so this is the count of i for which that
    // stays below avail, rounded up. For avail 320 and step 2048 it gives 160, and the last output
    // reads pixel 318.
    const int64_t n = ((static_cast<int64_t>(avail) << shift) - 512 + step - 1) / step;
    return n < count ? static_cast<MLong>(n) : count;
}

// Span of source pixels covered by count outputs at step.
MLong span(MLong count, MLong step)
{
    // The last sample's index plus one: 160 outputs at step 2048 end on pixel 318 and span 319
    // pixels.
    return count > 0 ? ((512 + (count - 1) * step) >> 10) + 1 : 0;
}

// Clears mask pixels whose chroma is not skin. Mask values are 0 for closed, 1 for open and 2 or
// more for a tracked face. The three images are walked with the same x and y, so u and v must be
// at least as large as the mask.
void skinTest(const afImage* u, const afImage* v, afImage* mask, bool fine, bool clearTail)
{
    const MLong w = mask->width;
    for (MLong y = 0; y < mask->height; ++y) {
        MByte* m = row8(mask, y);
        const MByte* ur = row8(u, y);
        const MByte* vr = row8(v, y);
        MLong j = 0;
        for (; j < w - 3; j += 4) {
            // The first pixel decides for the whole group of four: if it belongs to a tracked
            // face, the group is kept untested. A face label that starts later in a group is
            // tested like open pixels and can be cleared.
            if (m[j] > 1)
                continue;
            for (MLong i = j; i < j + 4; ++i) {
                const bool skin = fine ? isSkinFine(ur[i], vr[i]) : isSkinCoarse(ur[i], vr[i]);
                if (!skin)
                    m[i] = 0;
            }
        }
        // The groups leave up to three columns over: a width of 81 leaves column 80. They are
        // zeroed here, face labels included, or else keep what the fill put there.
        if (clearTail)
            for (; j < w; ++j)
                m[j] = 0;
    }
}

const MByte* frame(const FaceEngineContext* ctx) { return ctx->inputHeader->pixels; }

// Byte offset of pixel column x of a packed row (the 4:2:2 window starts at the even pixel).
MLong packedColumnBytes(Family f, MLong x)
{
    // Two 4:2:2 pixels share four bytes, so the offset is rounded down to a whole group: x = 5
    // gives byte 8, where pixel 4 starts.
    return f == Family::Packed422 ? ((2 * x) & ~3) : bytesPerPixel(f) * x;
}

// Origin of a d x G window at step that stays inside the frame, starting from (x0, y0).
void anchor(const FaceEngineContext* ctx, MLong step, MLong* x0, MLong* y0)
{
    // If the frame is smaller than the span, the upper limit becomes 0 and the window starts at
    // the edge; fit() then shortens the output. With width 640 and a span of 319, x0 can be at
    // most 321.
    const MLong sw = span(ctx->detectionWidth, step), sh = span(ctx->detectionHeight, step);
    *x0 = clampL(*x0, 0, maxL(0, ctx->inputWidth - sw));
    *y0 = clampL(*y0, 0, maxL(0, ctx->inputHeight - sh));
}

// Packed, 24/32-bit and 16-bit RGB formats: one zoom of the window at (x0, y0), then the mask.
void packedRegion(FaceEngineContext* ctx, const TrackedFaceList* list, MLong x0, MLong y0,
    MLong step, bool directRgb16)
{
    const Family f = familyOf(ctx->pixelFormat);
    // Keeps x0 in step with the rounded byte offset, so the width left over for fit() is counted
    // from the pixel really read first.
    if (f == Family::Packed422)
        x0 &= ~1;
    const MLong P = ctx->inputHeader->lineBytes;
    const MByte* src = frame(ctx) + P * y0 + packedColumnBytes(f, x0);
    // An even width keeps output pixels in pairs, as the chroma planes have one sample for two
    // columns.
    const MLong outW = fit(ctx->detectionWidth, step, ctx->inputWidth - x0) & ~1;
    const MLong outH = fit(ctx->detectionHeight, step, ctx->inputHeight - y0);
    fpaf_ZoomPacked(ctx->pixelFormat, ctx->detectionImage->pixels, ctx->detectionImage->lineBytes,
        ctx->regionU->pixels, ctx->regionV->pixels, ctx->regionU->lineBytes, src, P, step, outW,
        outH, directRgb16);
    // Has to follow the zoom, because the skin test reads the region planes just written.
    PrepareSearchMask(ctx, list, FACE_SKIN_BY_PHASE);
}

// Chroma window of a 4:2:0 frame: first and second plane starts and pitch, for a chroma
// origin (cx, cy) in chroma samples.
struct ChromaWindow {
    const MByte* first;
    const MByte* second;
    MLong pitch;
    // Chroma samples from the origin to the right and bottom edges; fit() limits the zoom with
    // them.
    MLong availW, availH;
};

// Takes the planes as lying directly behind the luma with the frame width as pitch; lineBytes
// plays no part for 4:2:0 frames. For planar 640 x 480, the first plane starts at byte 307200, its
// pitch is 320 and the second plane starts 76800 bytes later.
ChromaWindow chromaAt(const FaceEngineContext* ctx, MLong cx, MLong cy)
{
    const MLong W = ctx->inputWidth, H = ctx->inputHeight;
    const MByte* base = frame(ctx) + W * H;
    if (familyOf(ctx->pixelFormat) == Family::Planar420) {
        const MLong pitch = W / 2;
        const MByte* u = base + pitch * cy + cx;
        return {u, u + ((W * H) >> 2), pitch, W / 2 - cx, H / 2 - cy};
    }
    // Chroma is interleaved here, so a sample takes two bytes and a row is W bytes long. Both
    // pointers are the same; the zoom chosen by format sorts out the order within a pair.
    const MByte* c = base + W * cy + 2 * cx;
    return {c, c, W, W / 2 - cx, H / 2 - cy};
}

// Chroma zoom of a 4:2:0 window into the region planes, with the skin test when skinMask.
void chromaZoom(FaceEngineContext* ctx, const ChromaWindow& cw, MLong step, bool skinMask)
{
    const afImage* ru = ctx->regionU;
    // The chroma zooms take twice the luma step, and fit() gets shift 11 to match. The ratio stays
    // that of the luma, since input and output chroma are both at half size.
    const MLong cstep = 2 * step;
    const MLong outW = fit(ctx->maskImage->width, cstep, cw.availW, 11);
    const MLong outH = fit(ctx->maskImage->height, cstep, cw.availH, 11);
    // The skin variants edit the mask in place, so a caller passing skinMask must have filled it
    // for this frame first.
    MByte* mask = skinMask ? ctx->maskImage->pixels : nullptr;
    const MLong mp = ctx->maskImage->lineBytes;
    switch (ctx->pixelFormat) {
    case PAF_YUV420:
        if (skinMask)
            ZoomYUV420UV_WithSkin(ru->pixels, ctx->regionV->pixels, cstep, mask, cw.first,
                cw.second, outW, outH, cw.pitch, ru->lineBytes, mp);
        else
            ZoomYUV420UV(ru->pixels, ctx->regionV->pixels, cstep, ru->lineBytes, cw.first,
                cw.second, outW, outH, cw.pitch);
        break;
    case PAF_LPYUV420:
        if (skinMask)
            ZoomLPYUV420UV_WithSkin(ru->pixels, ctx->regionV->pixels, cstep, mask, cw.first, outW,
                outH, cw.pitch, ru->lineBytes, mp);
        else
            ZoomLPYUV420UV(ru->pixels, ctx->regionV->pixels, cstep, ru->lineBytes, cw.first, outW,
                outH, cw.pitch);
        break;
    case PAF_LPYIUV420:
        if (skinMask)
            ZoomLPYIUV420UV_WithSkin(ru->pixels, ctx->regionV->pixels, cstep, mask, cw.first, outW,
                outH, cw.pitch, ru->lineBytes, mp);
        else
            ZoomLPYIUV420UV(ru->pixels, ctx->regionV->pixels, cstep, ru->lineBytes, cw.first, outW,
                outH, cw.pitch);
        break;
    default:
        break;
    }
}

void lumaZoom(FaceEngineContext* ctx, MLong x0, MLong y0, MLong step)
{
    const MLong W = ctx->inputWidth;
    const MLong outW = fit(ctx->detectionWidth, step, W - x0);
    const MLong outH = fit(ctx->detectionHeight, step, ctx->inputHeight - y0);
    // The luma plane has the same layout in the three 4:2:0 formats, so one zoom serves them, with
    // the frame width as source pitch.
    ZoomYUV420Y(ctx->detectionImage->pixels, W, step, ctx->detectionImage->lineBytes,
        frame(ctx) + W * y0 + x0, outW, outH);
}

// Whole frame and mid-scale region of the 4:2:0 formats: the skin test rides on the chroma zoom.
void planarWholeOrMid(FaceEngineContext* ctx, const TrackedFaceList* list, bool mid)
{
    const MLong x0 = mid ? ctx->midOriginX : 0, y0 = mid ? ctx->midOriginY : 0;
    const MLong step = mid ? ctx->midScale : ctx->zoom;
    lumaZoom(ctx, x0, y0, step);
    const ChromaWindow cw = familyOf(ctx->pixelFormat) == Family::Planar420
        ? chromaAt(ctx, x0 >> 1, y0 >> 1)
        : chromaAt(ctx, (x0 & ~1) >> 1, y0 >> 1);
    bool skinRan = false;
    // The order matters: the fill writes the open value and the face labels, and the zoom then
    // removes non-skin pixels. A return of 0 means that no area is open for new faces, so the test
    // is skipped.
    if (ctx->detectFrame != 0 && fpaf_FillSearchMask(ctx, list) != 0) {
        chromaZoom(ctx, cw, step, true);
        skinRan = true;
    }
    // In whole-frame mode the region planes are refreshed even without a skin test. In mid-scale
    // mode they then keep their earlier content.
    if (!skinRan && !mid)
        chromaZoom(ctx, cw, step, false);
}

// Copies rows of a 1:1 window (small frames of format 5).
void copyWindow(
    MByte* dst, MLong dstPitch, const MByte* src, MLong srcPitch, MLong cols, MLong rows)
{
    for (MLong r = 0; r < rows; ++r)
        std::memcpy(dst + r * dstPitch, src + r * srcPitch, static_cast<size_t>(cols));
}

// Fine region (mode 2) and quadrant (mode 3) of the 4:2:0 formats.
void planarFine(FaceEngineContext* ctx, const TrackedFaceList* list, bool quadrant)
{
    const MLong W = ctx->inputWidth, H = ctx->inputHeight;
    const MLong d = ctx->detectionWidth, G = ctx->detectionHeight;
    const MLong step = ctx->fineScale;
    const bool planar = familyOf(ctx->pixelFormat) == Family::Planar420;
    // Bit 1 selects the right half and bit 0 the lower half, so q = 2 is the upper right quadrant.
    // Detection and tracking frames each follow their own quadrant number.
    const MLong q = (ctx->detectFrame != 0 ? ctx->quadrantDetect : ctx->quadrantTrack) & 3;
    // Small planar frames are copied 1:1 and ignore the step, so their quadrant windows are d x G
    // input pixels.
    const bool small = planar && maxL(W, H) <= 320;
    MLong x0, y0, cx, cy;
    if (!quadrant) {
        x0 = ctx->fineOriginX;
        y0 = ctx->fineOriginY;
        cx = planar ? x0 >> 1 : (x0 & ~1) >> 1;
        cy = planar ? y0 >> 1 : (y0 + 1) >> 1;
    } else if (small) {
        // The window is pushed against the far edge, so neighbouring quadrants may overlap. With W
        // = 320 and d = 200, the right one starts at luma column 120 and chroma column 60.
        x0 = (q & 2) ? W - d : 0;
        y0 = (q & 1) ? H - G : 0;
        cx = (q & 2) ? W / 2 - d / 2 : 0;
        cy = (q & 1) ? H / 2 - G / 2 : 0;
    } else {
        // Larger frames start the window at the middle: W = 640 gives luma column 320 and chroma
        // column 160.
        x0 = (q & 2) ? (W + 1) >> 1 : 0;
        y0 = (q & 1) ? (H + 1) >> 1 : 0;
        cx = (q & 2) ? (W + 1) >> 2 : 0;
        cy = (q & 1) ? (H + 1) >> 2 : 0;
    }
    if (quadrant && !small) {
        // A window that would leave the frame is moved back into its far corner.
        const MLong ax = x0, ay = y0;
        anchor(ctx, step, &x0, &y0);
        // The chroma origin has to follow a luma origin that was moved, or colour and brightness
        // would come from different places.
        if (x0 != ax)
            cx = x0 >> 1;
        if (y0 != ay)
            cy = y0 >> 1;
    }
    if (small) {
        // When the frame is narrower than d, W - d is negative and the origin becomes 0; the copy
        // then takes just the columns and rows that exist.
        x0 = clampL(x0, 0, maxL(0, W - d));
        y0 = clampL(y0, 0, maxL(0, H - G));
        copyWindow(ctx->detectionImage->pixels, ctx->detectionImage->lineBytes,
            frame(ctx) + W * y0 + x0, W, minL(d, W - x0), minL(G, H - y0));
    } else {
        lumaZoom(ctx, x0, y0, step);
    }
    // A frame without full detection needs only luma from here; region planes and mask are left as
    // they were.
    if (ctx->detectFrame == 0)
        return;
    const ChromaWindow cw = chromaAt(ctx, cx, cy);
    if (planar) {
        if (small) {
            const afImage* ru = ctx->regionU;
            const MLong cols = minL(ru->width, cw.availW), rows = minL(ru->height, cw.availH);
            copyWindow(ru->pixels, ru->lineBytes, cw.first, cw.pitch, cols, rows);
            copyWindow(ctx->regionV->pixels, ru->lineBytes, cw.second, cw.pitch, cols, rows);
        } else {
            chromaZoom(ctx, cw, step, false);
        }
        // The planar format tests skin in a pass of its own after the chroma is in place, whereas
        // the interleaved formats below fill the mask first and test during the zoom.
        PrepareSearchMask(ctx, list, FACE_SKIN_COARSE420);
        return;
    }
    if (fpaf_FillSearchMask(ctx, list) != 0)
        chromaZoom(ctx, cw, step, true);
}

void wholeFrame16Mask(FaceEngineContext* ctx, const TrackedFaceList* list)
{
    // No zoom happens here: the region planes must already hold this frame's chroma, which
    // fpaf_ZoomWholeFrame16 writes. Outside a detection frame the fill returns early, and the skin
    // test works on the mask left from before.
    fpaf_FillSearchMask(ctx, list);
    // The 16-bit whole-frame members run their skin test in every call, open or not.
    skinTest(ctx->regionU, ctx->regionV, ctx->maskImage, ctx->maskPhase != 0, false);
}

// 45-degree rotation: luma(x, y) and chroma(x, y, &u, &v) fetch one input pixel.
template <typename Luma, typename Chroma>
void rotate(
    FaceEngineContext* ctx, MLong step, const MByte* table, bool plus, Luma luma, Chroma chroma)
{
    const afImage* det = ctx->detectionImage;
    const MLong Wd = det->width, Hd = det->height;
    // Positions are in 1/32768 pixel, and 23170 is 32768 times the cosine of 45 degrees. A step of
    // 1024 gives a = 23170, so one output column moves about 0.707 pixels along both x and y.
    const MLong a = (step * 23170) >> 10;
    const MLong cx = (ctx->inputWidth >> 1) << 15, cy = (ctx->inputHeight >> 1) << 15;
    MLong X0, Y0, dxc, dyc, dxr, dyr;
    if (plus) {
        // X0 and Y0 are the input position of output (0, 0), chosen so that the centre of the
        // output lands on the centre of the frame. Moving Wd/2 columns and Hd/2 rows from here
        // cancels the offsets, in this turn and in the opposite one.
        X0 = cx + ((Hd - Wd) >> 1) * a;
        Y0 = cy - ((Wd + Hd) >> 1) * a;
        dxc = a, dyc = a, dxr = -a, dyr = a;
    } else {
        X0 = cx - ((Wd + Hd) >> 1) * a;
        Y0 = cy + ((Wd - Hd) >> 1) * a;
        dxc = a, dyc = -a, dxr = a, dyr = a;
    }
    for (MLong r = 0; r < Hd; ++r) {
        // The table gives the column range whose samples lie in the frame, for this step and
        // direction. There is no other bounds check on the fetch, so table, step and plus must
        // belong together. Columns outside the range are not written and keep their old values.
        const MLong start = table[2 * r], end = minL(table[2 * r + 1], Wd);
        MByte* out = row8(det, r);
        MLong X = X0 + dxr * r + dxc * start, Y = Y0 + dyr * r + dyc * start;
        for (MLong c = start; c < end; ++c, X += dxc, Y += dyc)
            out[c] = static_cast<MByte>(luma(X >> 15, Y >> 15));
    }
    const afImage* ru = ctx->regionU;
    for (MLong r = 0; r < Hd; r += 2) {
        const MLong start = table[2 * r], end = minL(table[2 * r + 1], Wd);
        MByte* u = ru->pixels + (r >> 1) * ru->lineBytes;
        MByte* v = ctx->regionV->pixels + (r >> 1) * ru->lineBytes;
        MLong X = X0 + dxr * r + dxc * start, Y = Y0 + dyr * r + dyc * start;
        // One chroma sample stands for two columns and two rows, hence every second row, halved
        // column limits and doubled increments.
        for (MLong k = start >> 1; k < (end >> 1) && k < ru->width;
             ++k, X += 2 * dxc, Y += 2 * dyc) {
            MLong cu = 128, cv = 128;
            chroma(X >> 15, Y >> 15, &cu, &cv);
            u[k] = static_cast<MByte>(cu);
            v[k] = static_cast<MByte>(cv);
        }
    }
}

} // namespace

void CreateImageMask_UYV422(const afImage* u, const afImage* v, afImage* mask)
{
    skinTest(u, v, mask, false, false);
}

void CreateImagefineMask_UYV422(const afImage* u, const afImage* v, afImage* mask)
{
    skinTest(u, v, mask, true, false);
}

// Unlike the two tests above, this one also zeroes the columns beyond the last full group of four.
void CreateImageMask_LPYUV420(const afImage* u, const afImage* v, afImage* mask)
{
    skinTest(u, v, mask, false, true);
}

// Rebuilds the mask for a detection frame and returns whether background is open for new faces; in
// other frames it returns 0 and leaves the mask alone. The skin tests run after it.
MLong fpaf_FillSearchMask(FaceEngineContext* ctx, const TrackedFaceList* list)
{
    if (ctx->detectFrame == 0)
        return 0;
    // Background is closed when the list already holds maxFaces faces, unless holdWhenFull is 0
    // and outputPriority is set. Tracked faces are still drawn into a closed mask.
    const MLong open
        = ((ctx->holdWhenFull == 0 && ctx->outputPriority != 0) || list->length != ctx->maxFaces)
        ? 1
        : 0;
    afImage* mask = ctx->maskImage;
    std::memset(
        mask->pixels, static_cast<int>(open), static_cast<size_t>(mask->height) * mask->lineBytes);
    for (MLong k = 0; k < list->length; ++k) {
        const FaceRect& f = list->measured[k];
        const MLong w = f.right - f.left + 1;
        MLong cx, cy, s;
        // Measured rectangles are in input pixels and the mask is not, so centre and width are
        // converted first. The width also serves for the vertical centre, as faces are treated as
        // square.
        TransformImageCoordinatestoDetectionCoordinates(
            f.left + (w >> 1), f.top + (w >> 1), w, ctx, &cx, &cy, &s);
        const MLong h = s >> 1;
        // The mask has half the detection resolution. A centre of 100 and size of 40 give h = 20
        // and columns 40 to 60. A face wholly outside the mask ends up with a reversed range and
        // is skipped.
        const MLong x0 = maxL((cx - h) >> 1, 0), x1 = minL((cx + h) >> 1, mask->width - 1);
        const MLong y0 = maxL((cy - h) >> 1, 0), y1 = minL((cy + h) >> 1, mask->height - 1);
        if (x1 < x0 || y0 > y1)
            continue;
        for (MLong y = y0; y <= y1; ++y)
            std::memset(row8(mask, y) + x0, (k + 2) & 0xFF, static_cast<size_t>(x1 - x0 + 1));
    }
    return open;
}

void PrepareSearchMask(FaceEngineContext* ctx, const TrackedFaceList* list, MLong skinTestKind)
{
    if (ctx->detectFrame == 0)
        return;
    // A closed background is already zero, so there is nothing for a skin test to thin out.
    if (fpaf_FillSearchMask(ctx, list) == 0)
        return;
    // In by-phase mode, maskPhase picks the skin test: non-zero uses the fine one, zero the coarse
    // one.
    if (skinTestKind == FACE_SKIN_BY_PHASE && ctx->maskPhase != 0)
        CreateImagefineMask_UYV422(ctx->regionU, ctx->regionV, ctx->maskImage);
    else if (skinTestKind == FACE_SKIN_BY_PHASE)
        CreateImageMask_UYV422(ctx->regionU, ctx->regionV, ctx->maskImage);
    else if (skinTestKind == FACE_SKIN_COARSE420)
        CreateImageMask_LPYUV420(ctx->regionU, ctx->regionV, ctx->maskImage);
}

// Supplies rotate() with pixel readers for the frame's format. It fills the detection image and
// region planes but not the mask, which the caller prepares afterwards.
void fpaf_RotateFrame(FaceEngineContext* ctx, MLong step, const MByte* table, bool plus)
{
    const MByte* base = frame(ctx);
    const MLong P = ctx->inputHeader->lineBytes;
    const MLong W = ctx->inputWidth, H = ctx->inputHeight;
    const Family f = familyOf(ctx->pixelFormat);
    switch (f) {
    case Family::Packed422: {
        // XOR with 255 undoes the negated format (200 becomes 55), and XOR with 0 leaves the
        // others unchanged.
        const MLong flip = ctx->pixelFormat == PAF_NEGUYV422 ? 255 : 0;
        const bool yuyv = ctx->pixelFormat == PAF_YUV422;
        const MLong yo = yuyv ? 0 : 1, uo = yuyv ? 1 : 0, vo = yuyv ? 3 : 2;
        rotate(
            ctx, step, table, plus,
            [&](MLong x, MLong y) { return flip ^ base[y * P + 2 * x + yo]; },
            [&](MLong x, MLong y, MLong* u, MLong* v) {
                // Pixels x and x ^ 1 share one chroma pair: x = 4 and x = 5 both read the group at
                // byte 8.
                const MByte* m = base + y * P + 4 * (x >> 1);
                *u = flip ^ m[uo];
                *v = flip ^ m[vo];
            });
        break;
    }
    case Family::Planar420:
    case Family::Semi420: {
        const MByte* chroma = base + W * H;
        const bool planar = f == Family::Planar420;
        // LPYUV420 has V before U in each pair, and LPYIUV420 has U first.
        const bool uFirst = ctx->pixelFormat != PAF_LPYUV420;
        rotate(
            ctx, step, table, plus, [&](MLong x, MLong y) { return base[y * W + x]; },
            [&](MLong x, MLong y, MLong* u, MLong* v) {
                if (planar) {
                    const MLong off = (y >> 1) * (W >> 1) + (x >> 1);
                    *u = chroma[off];
                    *v = chroma[((W * H) >> 2) + off];
                } else {
                    const MByte* p = chroma + (y >> 1) * W + 2 * (x >> 1);
                    *u = uFirst ? p[0] : p[1];
                    *v = uFirst ? p[1] : p[0];
                }
            });
        break;
    }
    default: {
        // RGB formats convert the pixel itself, luma and direct chroma.
        const MLong fmt = ctx->pixelFormat;
        auto rgb = [&](MLong x, MLong y, MLong* r, MLong* g, MLong* b) {
            const MByte* row = base + y * P;
            switch (fmt) {
            case PAF_B8G8R8:
                *b = row[3 * x], *g = row[3 * x + 1], *r = row[3 * x + 2];
                break;
            case PAF_R8G8B8:
                *r = row[3 * x], *g = row[3 * x + 1], *b = row[3 * x + 2];
                break;
            case PAF_B8G8R8A8:
                *b = row[4 * x], *g = row[4 * x + 1], *r = row[4 * x + 2];
                break;
            default:
                // The 16-bit pixel is put together low byte first, and the flag tells rgb565 which
                // of the two channel orders applies.
                rgb565(row[2 * x] | (row[2 * x + 1] << 8), fmt == PAF_B5G6R5, r, g, b);
                break;
            }
        };
        rotate(
            ctx, step, table, plus,
            [&](MLong x, MLong y) {
                MLong r, g, b;
                rgb(x, y, &r, &g, &b);
                return rgbLuma(r, g, b);
            },
            [&](MLong x, MLong y, MLong* u, MLong* v) {
                MLong r, g, b;
                rgb(x, y, &r, &g, &b);
                const Yuv8 c = rgbToYuvDirect(r, g, b);
                *u = c.u;
                *v = c.v;
            });
        break;
    }
    }
}

// The zoom half of whole-frame mode for 16-bit RGB. fpaf_FrontEndRegion prepares just the mask for
// that case and expects these planes to be filled.
void fpaf_ZoomWholeFrame16(FaceEngineContext* ctx)
{
    const MLong step = ctx->zoom;
    const MLong outW = fit(ctx->detectionWidth, step, ctx->inputWidth) & ~1;
    const MLong outH = fit(ctx->detectionHeight, step, ctx->inputHeight);
    fpaf_ZoomPacked(ctx->pixelFormat, ctx->detectionImage->pixels, ctx->detectionImage->lineBytes,
        ctx->regionU->pixels, ctx->regionV->pixels, ctx->regionU->lineBytes, frame(ctx),
        ctx->inputHeader->lineBytes, step, outW, outH, true);
}

// Chooses window, step and path by search mode and format; an unknown mode changes nothing.
// Origins, scales, quadrant numbers and detectFrame must be set in the context beforehand.
void fpaf_FrontEndRegion(FaceEngineContext* ctx, const TrackedFaceList* list)
{
    const Family f = familyOf(ctx->pixelFormat);
    const bool planar = f == Family::Planar420 || f == Family::Semi420;
    const MLong W = ctx->inputWidth, H = ctx->inputHeight;
    switch (ctx->searchMode) {
    case SEARCH_WHOLE_FRAME:
        if (planar)
            planarWholeOrMid(ctx, list, false);
        else if (f == Family::Rgb16)
            wholeFrame16Mask(ctx, list);
        else
            packedRegion(ctx, list, 0, 0, ctx->zoom, false);
        break;
    case SEARCH_MID_SCALE:
        if (planar)
            planarWholeOrMid(ctx, list, true);
        else
            packedRegion(ctx, list, ctx->midOriginX, ctx->midOriginY, ctx->midScale, false);
        break;
    case SEARCH_FINE_REGION:
        if (planar)
            planarFine(ctx, list, false);
        else
            packedRegion(ctx, list, ctx->fineOriginX, ctx->fineOriginY, ctx->fineScale, false);
        break;
    case SEARCH_QUADRANT: {
        if (planar) {
            planarFine(ctx, list, true);
            break;
        }
        const MLong q = (ctx->detectFrame != 0 ? ctx->quadrantDetect : ctx->quadrantTrack) & 3;
        MLong x0 = 0, y0 = (q & 1) ? (H + 1) >> 1 : 0;
        if (q & 2)
            x0 = f == Family::Packed422 ? (W & ~3) / 2
                                        : (f == Family::Rgb16 ? W / 2 : (W + 1) >> 1);
        // Pulls the window back when the far half is narrower or lower than the span of d x G
        // outputs.
        anchor(ctx, ctx->fineScale, &x0, &y0);
        packedRegion(ctx, list, x0, y0, ctx->fineScale, false);
        break;
    }
    case SEARCH_ROTATED_45: {
        const MLong level = clampL(ctx->rotatedScale, 0, 2);
        const MLong step = level == 0 ? ctx->fineScale : (level == 1 ? ctx->midScale : ctx->zoom);
        // Tables: zoom +45, zoom -45, mid +45, mid -45, fine +45, fine -45.
        const MLong base = level == 0 ? 4 : (level == 1 ? 2 : 0);
        const bool plus = ctx->rotationSign != 0;
        // Step and table must come from the same level. Level 1 with a minus turn uses midScale
        // and table 2 + 1 = 3, which is mid -45.
        fpaf_RotateFrame(ctx, step, ctx->scaleTables[base + (plus ? 0 : 1)], plus);
        PrepareSearchMask(ctx, list, planar ? FACE_SKIN_COARSE420 : FACE_SKIN_BY_PHASE);
        break;
    }
    default:
        break;
    }
}

// Makes a reduced copy of the whole frame at zoom scale, whatever the search mode is. It has its
// own planes, so detection image, region planes and mask stay untouched.
void fpaf_RefreshTrackingCopy(FaceEngineContext* ctx)
{
    const Family f = familyOf(ctx->pixelFormat);
    const MLong step = ctx->zoom;
    afImage* ty = ctx->trackY;
    if (f == Family::Planar420 || f == Family::Semi420) {
        const MLong W = ctx->inputWidth;
        ZoomYUV420Y(ty->pixels, W, step, ty->lineBytes, frame(ctx), fit(ty->width, step, W),
            fit(ty->height, step, ctx->inputHeight));
        const ChromaWindow cw = chromaAt(ctx, 0, 0);
        const MLong outW = fit(ctx->trackU->width, 2 * step, cw.availW, 11);
        const MLong outH = fit(ctx->trackU->height, 2 * step, cw.availH, 11);
        MByte* u = ctx->trackU->pixels;
        MByte* v = ctx->trackV->pixels;
        const MLong pitch = ctx->trackU->lineBytes;
        if (f == Family::Planar420)
            ZoomYUV420UV(u, v, 2 * step, pitch, cw.first, cw.second, outW, outH, cw.pitch);
        else if (ctx->pixelFormat == PAF_LPYUV420)
            ZoomLPYUV420UV(u, v, 2 * step, pitch, cw.first, outW, outH, cw.pitch);
        else
            ZoomLPYIUV420UV(u, v, 2 * step, pitch, cw.first, outW, outH, cw.pitch);
        return;
    }
    fpaf_ZoomPacked(ctx->pixelFormat, ty->pixels, ty->lineBytes, ctx->trackU->pixels,
        ctx->trackV->pixels, ctx->trackU->lineBytes, frame(ctx), ctx->inputHeader->lineBytes, step,
        fit(ty->width, step, ctx->inputWidth) & ~1, fit(ty->height, step, ctx->inputHeight), true);
}

// Returns how many bytes an image of this description occupies, or 0 if format, size or pitch is
// refused. Sums are 64-bit, and totals above 2^30 are refused, so the result fits in 32 bits.
MLong fpaf_FrameBytes(const FaceImageInfo* info, bool still)
{
    if (info == nullptr)
        return 0;
    const int64_t W = info->width, H = info->height, P = info->lineBytes;
    if (W <= 0 || H <= 0 || W > 8192 || H > 8192)
        return 0;
    const MLong fmt = info->format;
    const bool ok = still ? fpaf_IsStillFormat(fmt) : fpaf_IsFrameFormat(fmt);
    if (!ok)
        return 0;
    int64_t bytes = 0;
    switch (fmt) {
    case PAF_YUV420:
    case PAF_YV12:
    case PAF_LPYUV420:
    case PAF_LPYIUV420:
        if ((W & 1) || (H & 1))
            return 0;
        // Frames are taken as tightly packed and their pitch is not checked, matching chromaAt():
        // 640 x 480 needs 460800 bytes. Stills use their pitch, which must be even because a
        // planar chroma row is P / 2 bytes.
        if (!still)
            bytes = W * H + W * H / 2;
        else if (P < W || (P & 1))
            return 0;
        else
            bytes = P * H + P * (H / 2);
        break;
    case PAF_PYUV422:
        if ((W & 1) || P < W || (P & 1))
            return 0;
        // The two chroma planes have full height and half the pitch, so together they are as large
        // as the luma.
        bytes = P * H + P * H;
        break;
    case PAF_P8YUV422:
        // Pixels come in blocks of 8 that take 16 bytes, and a partial block counts in full: W =
        // 100 needs 13 blocks, or 208 bytes a row.
        if (P < 16 * ((W + 7) / 8))
            return 0;
        bytes = P * H;
        break;
    default: {
        const Family f = familyOf(fmt);
        if (f == Family::Packed422 && (W & 1))
            return 0;
        const int64_t row = bytesPerPixel(f) * W;
        if (P < row)
            return 0;
        // The last row needs no padding. For 24-bit RGB of 100 x 50 with pitch 304 this is 304 *
        // 49 + 300 = 15196.
        bytes = P * (H - 1) + row;
        break;
    }
    }
    return bytes > (int64_t{1} << 30) ? 0 : static_cast<MLong>(bytes);
}

// Scales a still into planar 4:2:0 and returns the x1024 step, or 0 if refused, in which case the
// outputs are not set. The step maps results back: output column 100 at step 6400 is still column
// 625.
MLong ZoomInput2Yuv420(MByte* dst, MLong width, MLong height, MLong lineBytes, const MByte* src,
    const FaceImageInfo* s, MLong* widthOut, MLong* heightOut)
{
    // The size check also rejects a null s, so its fields can be read below.
    if (fpaf_FrameBytes(s, true) == 0 || width <= 0 || height <= 0)
        return 0;
    MLong step;
    if (height < width) {
        // The longer output side sets the step, and the other side shrinks if it would run past
        // the still. For 4000 x 2000 into 640 x 480 the step is 6400; row 479 would read row 2994,
        // so the height becomes 320.
        step = s->width * 1024 / width;
        if (((step * (height - 1) + 512) >> 10) > s->height - 1)
            height = width * s->height / s->width;
    } else {
        step = s->height * 1024 / height;
        if (((step * (width - 1) + 512) >> 10) > s->width - 1)
            width = height * s->width / s->height;
    }
    // The division gives 0 when the output is more than 1024 times the still's size, and fit()
    // needs a positive step.
    if (step <= 0)
        return 0;
    // Outputs whose samples stay inside the still.
    width = fit(width, step, s->width) & ~1;
    // Both sides are made even so that the chroma planes are exactly half size.
    height = fit(height, step, s->height) & ~1;
    *widthOut = width;
    *heightOut = height;
    MByte* y = dst;
    // The planes are placed by the trimmed height, so the caller must find them with heightOut
    // rather than the height it asked for. With pitch 640 and height 320, U starts at byte 204800
    // and V at 256000.
    MByte* u = dst + lineBytes * height;
    MByte* v = u + (lineBytes / 2) * (height / 2);
    const MLong P = s->lineBytes;
    const MLong cp = lineBytes / 2;
    switch (s->format) {
    case PAF_P8YUV422:
        ZoomYUV_P8YUV422(y, u, v, P, step, lineBytes, src, width, height);
        break;
    case PAF_YUV420: {
        ZoomYUV420Y(y, P, step, lineBytes, src, width, height);
        const MByte* su = src + s->height * P;
        ZoomYUV420UV(
            u, v, 2 * step, cp, su, su + (P / 2) * (s->height / 2), width / 2, height / 2, P / 2);
        break;
    }
    case PAF_YV12: {
        ZoomY_YV12(y, P, step, lineBytes, src, width, height);
        const MByte* sv = src + s->height * P;
        // YV12 stores V before U, so the first chroma plane is passed last.
        ZoomUV_YV12(
            u, v, 2 * step, cp, sv + (P / 2) * (s->height / 2), sv, width / 2, height / 2, P / 2);
        break;
    }
    case PAF_LPYUV420:
        ZoomLPYUV420Y(y, P, step, lineBytes, src, width, height);
        // Interleaved chroma rows are as long as luma rows, so the pitch is P and not P / 2.
        ZoomLPYUV420UV(u, v, 2 * step, cp, src + s->height * P, width / 2, height / 2, P);
        break;
    case PAF_LPYIUV420:
        ZoomLPYIUV420Y(y, P, step, lineBytes, src, width, height);
        ZoomLPYIUV420UV(u, v, 2 * step, cp, src + s->height * P, width / 2, height / 2, P);
        break;
    case PAF_PYUV422: {
        ZoomY_PYUV422(y, P, step, lineBytes, src, width, height);
        const MByte* su = src + s->height * P;
        // Chroma has as many rows as luma here, so the second plane starts s->height rows after
        // the first, not half as many.
        ZoomUV_PYUV422(
            u, v, 2 * step, cp, su, su + s->height * (P / 2), width / 2, height / 2, P / 2);
        break;
    }
    case PAF_B8G8R8:
        ZoomYUV_B8G8R8(y, u, v, P, step, lineBytes, src, width, height);
        break;
    case PAF_YUV422:
        ZoomYUV_YUV422(y, u, v, P, step, lineBytes, src, width, height);
        break;
    case PAF_UYV422:
        ZoomYUV_UYV422(y, u, v, P, step, lineBytes, src, width, height);
        break;
    case PAF_VYU422:
        ZoomYUV_VYU422(y, u, v, P, step, lineBytes, src, width, height);
        break;
    case PAF_R8G8B8:
        ZoomYUV_R8G8B8(y, u, v, P, step, lineBytes, src, width, height);
        break;
    case PAF_NEGUYV422:
        ZoomYUV_NEGUYV422(y, u, v, P, step, lineBytes, src, width, height);
        break;
    case PAF_B8G8R8A8:
        ZoomYUV_B8G8R8A8(y, u, v, P, step, lineBytes, src, width, height);
        break;
    case PAF_B5G6R5:
        ZoomB5G6R5_YUV(y, P, step, lineBytes, src, width, height, u, v);
        break;
    case PAF_R5G6B5:
        ZoomR5G6B5_YUV(y, P, step, lineBytes, src, width, height, u, v);
        break;
    default:
        break;
    }
    return step;
}

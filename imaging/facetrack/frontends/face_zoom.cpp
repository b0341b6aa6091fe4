// Pixel-format zooms into the engine's I420 planes (see face_zoom.h).
#include "face_zoom.h"

using namespace facetrack;

namespace {

inline MLong at(MLong j, MLong step) { return (512 + j * step) >> 10; }

// One-pass zoom skeleton: luma(row, x) gives the luma of source pixel x of a source row and
// chroma(row, k, &u, &v) the chroma of output pair k. Chroma rows are the odd output rows, or
// the even ones when chromaOnEven; chroma row i >> 1 lies (i >> 1) x dstPitch / 2 into its plane.
template <typename Luma, typename Chroma>
void zoomPacked(MByte* dstY, MByte* dstU, MByte* dstV, MLong srcPitch, MLong step, MLong dstPitch,
    const MByte* src, MLong outWidth, MLong outHeight, bool chromaOnEven, Luma luma, Chroma chroma,
    MLong chromaPitch)
{
    for (MLong i = 0; i < outHeight; ++i) {
        const MByte* row = src + at(i, step) * srcPitch;
        MByte* y = dstY + i * dstPitch;
        for (MLong j = 0; j < outWidth; ++j)
            y[j] = static_cast<MByte>(luma(row, at(j, step)));
        // With chromaOnEven false this skips the even rows, so an output height of 5 yields chroma
        // rows 0 and 1 (from rows 1 and 3). With it true, rows 0, 2 and 4 yield three chroma rows,
        // and the destination planes need room for the rounded-up half height.
        if (((i & 1) == 0) != chromaOnEven)
            continue;
        // Chroma rows are spaced by chromaPitch alone. It equals dstPitch / 2 only when the caller
        // passes that value.
        MByte* u = dstU + (i >> 1) * chromaPitch;
        MByte* v = dstV + (i >> 1) * chromaPitch;
        // An odd output width leaves its last luma column without a chroma pair of its own.
        for (MLong k = 0; k < (outWidth >> 1); ++k) {
            MLong cu = 0, cv = 0;
            chroma(row, k, &cu, &cv);
            u[k] = static_cast<MByte>(cu);
            v[k] = static_cast<MByte>(cv);
        }
    }
}

// 4:2:2 packed bytes of one macro-pixel: offsets of luma 0 within a pixel pair and of U and V.
template <MLong YOff, MLong UOff, MLong VOff, bool Negate>
void zoom422(MByte* dstY, MByte* dstU, MByte* dstV, MLong srcPitch, MLong step, MLong dstPitch,
    const MByte* src, MLong outWidth, MLong outHeight, MLong chromaPitch)
{
    // XOR with 255 turns a byte b into 255 - b (200 becomes 55), while XOR with 0 leaves it
    // unchanged, so one pair of lambdas serves both variants.
    const MLong flip = Negate ? 255 : 0;
    zoomPacked(
        dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, false,
        [&](const MByte* row, MLong x) { return flip ^ row[2 * x + YOff]; },
        [&](const MByte* row, MLong k, MLong* u, MLong* v) {
            // Output pair k starts at output pixel 2k, and a macro-pixel spans two source pixels.
            // The two factors cancel, so the luma step applied to k gives a macro-pixel index
            // directly: at step 2048, k = 3 gives macro-pixel 6, which holds source pixels 12 and
            // 13.
            const MLong m = at(k, step);
            *u = flip ^ row[4 * m + UOff];
            *v = flip ^ row[4 * m + VOff];
        },
        chromaPitch);
}

// Bytes is the distance between pixels and the offsets pick the channels within one, so a fourth
// byte is stepped over without being read.
template <MLong Bytes, MLong ROff, MLong GOff, MLong BOff>
void zoomRgb(MByte* dstY, MByte* dstU, MByte* dstV, MLong srcPitch, MLong step, MLong dstPitch,
    const MByte* src, MLong outWidth, MLong outHeight, MLong chromaPitch)
{
    zoomPacked(
        dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, false,
        [&](const MByte* row, MLong x) {
            const MByte* p = row + Bytes * x;
            return rgbLuma(p[ROff], p[GOff], p[BOff]);
        },
        [&](const MByte* row, MLong k, MLong* u, MLong* v) {
            // Column 2k + 1 on an odd output row makes the lower right pixel of each 2 x 2 output
            // block the chroma source; the four pixels are not averaged.
            const MByte* p = row + Bytes * at(2 * k + 1, step);
            // For 8-bit channels the results stay within 0 to 255, so the narrowing in zoomPacked
            // loses nothing. Pure blue has luma 29 and U (226 * 578 + 131072) >> 10 = 255.
            const Yuv8 c = rgbToYuvDiff(p[ROff], p[GOff], p[BOff]);
            *u = c.u;
            *v = c.v;
        },
        chromaPitch);
}

// BlueHigh tells which end of the word holds blue, and Direct picks the chroma formula. Luma is
// computed the same way for either formula.
template <bool BlueHigh, bool Direct>
void zoom565(MByte* dstY, MLong srcPitch, MLong step, MLong dstPitch, const MByte* src,
    MLong outWidth, MLong outHeight, MByte* dstU, MByte* dstV, MLong chromaPitch)
{
    // The word is assembled from single bytes, low byte first, so the source needs no alignment
    // and the host's byte order does not matter.
    auto word = [](const MByte* row, MLong x) { return row[2 * x] | (row[2 * x + 1] << 8); };
    // The true argument moves chroma to the even output rows, so here the upper right pixel of
    // each 2 x 2 block supplies it.
    zoomPacked(
        dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, true,
        [&](const MByte* row, MLong x) {
            MLong r, g, b;
            rgb565(word(row, x), BlueHigh, &r, &g, &b);
            return rgbLuma(r, g, b);
        },
        [&](const MByte* row, MLong k, MLong* u, MLong* v) {
            MLong r, g, b;
            rgb565(word(row, at(2 * k + 1, step)), BlueHigh, &r, &g, &b);
            const Yuv8 c = Direct ? rgbToYuvDirect(r, g, b) : rgbToYuvDiff(r, g, b);
            *u = c.u;
            *v = c.v;
        },
        chromaPitch);
}

// Chroma zoom skeleton: pair(row, c, &u, &v) reads source chroma column c of a source chroma
// row; rowShift selects the 4:2:0 rows (0) or the full-height 4:2:2 planes (1).
template <typename Pair>
void zoomChroma(MByte* dstU, MByte* dstV, MLong chromaStep, MLong dstPitch, MLong outWidth,
    MLong outHeight, MLong rowShift, MByte* mask, MLong maskPitch, Pair pair)
{
    for (MLong m = 0; m < outHeight; ++m) {
        // With a chroma step of twice the luma step s and rowShift 0, this equals at(2m, s) >> 1,
        // the chroma row belonging to luma row 2m. For s = 1536 and m = 1, (512 + 3072) >> 11 = 1,
        // and luma row 3 >> 1 is also 1. That is why 512 stays although the shift is 11. rowShift
        // 1 doubles the row advance for full-height chroma and leaves the columns alone.
        const MLong srcRow = (512 + (m << rowShift) * chromaStep) >> 11;
        MByte* u = dstU + m * dstPitch;
        MByte* v = dstV + m * dstPitch;
        MByte* mk = mask != nullptr ? mask + m * maskPitch : nullptr;
        MLong k = 0;
        // Chroma is stored for the whole group before the mask is looked at, so the planes come
        // out complete whatever the mask holds.
        for (; k + 3 < outWidth; k += 4) {
            for (MLong n = k; n < k + 4; ++n) {
                MLong cu = 0, cv = 0;
                pair(srcRow, (512 + n * chromaStep) >> 11, &cu, &cv);
                u[n] = static_cast<MByte>(cu);
                v[n] = static_cast<MByte>(cv);
            }
            // Only the group's first cell decides whether the test runs: a group starting with a
            // value above 1 is kept whole, while in one starting with 0 or 1 each cell is judged
            // by its own sample. Neutral chroma (128, 128) passes the coarse test; (140, 128)
            // fails, as 1816 * 12 exceeds 0. Cells are only ever cleared, so the mask must be
            // filled beforehand.
            if (mk != nullptr && mk[k] <= 1)
                for (MLong n = k; n < k + 4; ++n)
                    if (!isSkinCoarse(u[n], v[n]))
                        mk[n] = 0;
        }
        // Up to three columns remain when the width is not a multiple of four. No group value is
        // consulted for them, so a sample that fails the test clears its cell whatever it held.
        for (; k < outWidth; ++k) {
            MLong cu = 0, cv = 0;
            pair(srcRow, (512 + k * chromaStep) >> 11, &cu, &cv);
            u[k] = static_cast<MByte>(cu);
            v[k] = static_cast<MByte>(cv);
            if (mk != nullptr && !isSkinCoarse(cu, cv))
                mk[k] = 0;
        }
    }
}

// The first plane feeds U and the second V, so a layout that stores V first is handled by the
// order in which the caller passes the pointers. Both planes share one source pitch.
void planes(MByte* dstU, MByte* dstV, MLong chromaStep, MLong dstPitch, const MByte* first,
    const MByte* second, MLong outWidth, MLong outHeight, MLong srcPitch, MLong rowShift,
    MByte* mask, MLong maskPitch)
{
    zoomChroma(dstU, dstV, chromaStep, dstPitch, outWidth, outHeight, rowShift, mask, maskPitch,
        [&](MLong row, MLong c, MLong* u, MLong* v) {
            *u = first[row * srcPitch + c];
            *v = second[row * srcPitch + c];
        });
}

void interleaved(MByte* dstU, MByte* dstV, MLong chromaStep, MLong dstPitch, const MByte* chroma,
    MLong outWidth, MLong outHeight, MLong srcPitch, bool uFirst, MByte* mask, MLong maskPitch)
{
    // The fixed row shift of 0 limits this helper to half-height chroma.
    zoomChroma(dstU, dstV, chromaStep, dstPitch, outWidth, outHeight, 0, mask, maskPitch,
        [&](MLong row, MLong c, MLong* u, MLong* v) {
            // The source pitch counts bytes, so a row of n chroma pairs takes 2n of them.
            const MByte* p = chroma + row * srcPitch + 2 * c;
            *u = uFirst ? p[0] : p[1];
            *v = uFirst ? p[1] : p[0];
        });
}

} // namespace

void ZoomYUV_UYV422(MByte* dstY, MByte* dstU, MByte* dstV, MLong srcPitch, MLong step,
    MLong dstPitch, const MByte* src, MLong outWidth, MLong outHeight)
{
    // Bytes 0 to 3 of a macro-pixel are U, Y, V, Y: luma x lies at 2x + 1.
    zoom422<1, 0, 2, false>(
        dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, dstPitch / 2);
}

void ZoomYUV_NEGUYV422(MByte* dstY, MByte* dstU, MByte* dstV, MLong srcPitch, MLong step,
    MLong dstPitch, const MByte* src, MLong outWidth, MLong outHeight)
{
    // Inversion applies to the chroma bytes as well as to luma.
    zoom422<1, 0, 2, true>(
        dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, dstPitch / 2);
}

void ZoomYUV_VYU422(MByte* dstY, MByte* dstU, MByte* dstV, MLong srcPitch, MLong step,
    MLong dstPitch, const MByte* src, MLong outWidth, MLong outHeight)
{
    // Same layout as the U-first variant with the two chroma bytes exchanged.
    zoom422<1, 2, 0, false>(
        dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, dstPitch / 2);
}

void ZoomYUV_YUV422(MByte* dstY, MByte* dstU, MByte* dstV, MLong srcPitch, MLong step,
    MLong dstPitch, const MByte* src, MLong outWidth, MLong outHeight)
{
    // Chroma from the macro-pixel under luma sample 2k.
    zoomPacked(
        dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, false,
        [](const MByte* row, MLong x) { return row[2 * x]; },
        [&](const MByte* row, MLong k, MLong* u, MLong* v) {
            // This may pick another macro-pixel than at(k, step), which the U-first and V-first
            // formats use: at step 1536 and k = 1, at(2, step) >> 1 is 3 >> 1 = 1, whereas at(1,
            // step) is 2.
            const MLong m = at(2 * k, step) >> 1;
            *u = row[4 * m + 1];
            *v = row[4 * m + 3];
        },
        dstPitch / 2);
}

void ZoomYUV_P8YUV422(MByte* dstY, MByte* dstU, MByte* dstV, MLong srcPitch, MLong step,
    MLong dstPitch, const MByte* src, MLong outWidth, MLong outHeight)
{
    // Eight pixels occupy a 16-byte block of 8 luma, 4 U and 4 V bytes. Pixel 13 has its luma at
    // byte 16 + 5 = 21; its chroma index is 6, which puts U at byte 26 and V at byte 30.
    zoomPacked(
        dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, false,
        [](const MByte* row, MLong x) { return row[16 * (x >> 3) + (x & 7)]; },
        [&](const MByte* row, MLong k, MLong* u, MLong* v) {
            const MLong m = at(k, step);
            *u = row[16 * (m >> 2) + 8 + (m & 3)];
            *v = row[16 * (m >> 2) + 12 + (m & 3)];
        },
        dstPitch / 2);
}

void ZoomYUV_B8G8R8(MByte* dstY, MByte* dstU, MByte* dstV, MLong srcPitch, MLong step,
    MLong dstPitch, const MByte* src, MLong outWidth, MLong outHeight)
{
    zoomRgb<3, 2, 1, 0>(
        dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, dstPitch / 2);
}

void ZoomYUV_R8G8B8(MByte* dstY, MByte* dstU, MByte* dstV, MLong srcPitch, MLong step,
    MLong dstPitch, const MByte* src, MLong outWidth, MLong outHeight)
{
    zoomRgb<3, 0, 1, 2>(
        dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, dstPitch / 2);
}

void ZoomYUV_B8G8R8A8(MByte* dstY, MByte* dstU, MByte* dstV, MLong srcPitch, MLong step,
    MLong dstPitch, const MByte* src, MLong outWidth, MLong outHeight)
{
    zoomRgb<4, 2, 1, 0>(
        dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, dstPitch / 2);
}

void ZoomB5G6R5_YUV(MByte* dstY, MLong srcPitch, MLong step, MLong dstPitch, const MByte* src,
    MLong outWidth, MLong outHeight, MByte* dstU, MByte* dstV)
{
    // This wrapper uses the direct chroma formulas, while ZoomR5G6B5_YUV uses the luma-difference
    // ones, so the two can give slightly different chroma for the same colour.
    zoom565<true, true>(
        dstY, srcPitch, step, dstPitch, src, outWidth, outHeight, dstU, dstV, dstPitch / 2);
}

void ZoomR5G6B5_YUV(MByte* dstY, MLong srcPitch, MLong step, MLong dstPitch, const MByte* src,
    MLong outWidth, MLong outHeight, MByte* dstU, MByte* dstV)
{
    zoom565<false, false>(
        dstY, srcPitch, step, dstPitch, src, outWidth, outHeight, dstU, dstV, dstPitch / 2);
}

void ZoomYUV420Y(MByte* dstY, MLong srcPitch, MLong step, MLong dstPitch, const MByte* src,
    MLong outWidth, MLong outHeight)
{
    for (MLong i = 0; i < outHeight; ++i) {
        // Rows and columns go through the same rounding as the packed zooms, so equal steps sample
        // equal source positions in either kind of format.
        const MByte* row = src + at(i, step) * srcPitch;
        MByte* y = dstY + i * dstPitch;
        for (MLong j = 0; j < outWidth; ++j)
            y[j] = row[at(j, step)];
    }
}

void ZoomYUV420UV(MByte* dstU, MByte* dstV, MLong chromaStep, MLong dstChromaPitch,
    const MByte* srcFirst, const MByte* srcSecond, MLong outWidth, MLong outHeight,
    MLong srcChromaPitch)
{
    planes(dstU, dstV, chromaStep, dstChromaPitch, srcFirst, srcSecond, outWidth, outHeight,
        srcChromaPitch, 0, nullptr, 0);
}

void ZoomUV_PYUV422(MByte* dstU, MByte* dstV, MLong chromaStep, MLong dstChromaPitch,
    const MByte* srcFirst, const MByte* srcSecond, MLong outWidth, MLong outHeight,
    MLong srcChromaPitch)
{
    // Row shift 1 is the only difference from ZoomYUV420UV: at a chroma step of 4096, output row 1
    // reads source row 4 instead of 2.
    planes(dstU, dstV, chromaStep, dstChromaPitch, srcFirst, srcSecond, outWidth, outHeight,
        srcChromaPitch, 1, nullptr, 0);
}

void ZoomLPYUV420UV(MByte* dstU, MByte* dstV, MLong chromaStep, MLong dstChromaPitch,
    const MByte* srcChroma, MLong outWidth, MLong outHeight, MLong srcChromaPitch)
{
    // false means that the first byte of each pair is V; ZoomLPYIUV420UV passes true for U first.
    interleaved(dstU, dstV, chromaStep, dstChromaPitch, srcChroma, outWidth, outHeight,
        srcChromaPitch, false, nullptr, 0);
}

void ZoomLPYIUV420UV(MByte* dstU, MByte* dstV, MLong chromaStep, MLong dstChromaPitch,
    const MByte* srcChroma, MLong outWidth, MLong outHeight, MLong srcChromaPitch)
{
    interleaved(dstU, dstV, chromaStep, dstChromaPitch, srcChroma, outWidth, outHeight,
        srcChromaPitch, true, nullptr, 0);
}

// The mask has one cell per output chroma sample. The source pitch precedes the destination pitch
// here, whereas ZoomYUV420UV takes the destination pitch first; all are MLong, so swapped
// arguments would still compile. A null mask turns this into the plain zoom.
void ZoomYUV420UV_WithSkin(MByte* dstU, MByte* dstV, MLong chromaStep, MByte* mask,
    const MByte* srcU, const MByte* srcV, MLong outWidth, MLong outHeight, MLong srcChromaPitch,
    MLong dstChromaPitch, MLong maskPitch)
{
    planes(dstU, dstV, chromaStep, dstChromaPitch, srcU, srcV, outWidth, outHeight, srcChromaPitch,
        0, mask, maskPitch);
}

void ZoomLPYUV420UV_WithSkin(MByte* dstU, MByte* dstV, MLong chromaStep, MByte* mask,
    const MByte* srcChroma, MLong outWidth, MLong outHeight, MLong srcChromaPitch,
    MLong dstChromaPitch, MLong maskPitch)
{
    interleaved(dstU, dstV, chromaStep, dstChromaPitch, srcChroma, outWidth, outHeight,
        srcChromaPitch, false, mask, maskPitch);
}

void ZoomLPYIUV420UV_WithSkin(MByte* dstU, MByte* dstV, MLong chromaStep, MByte* mask,
    const MByte* srcChroma, MLong outWidth, MLong outHeight, MLong srcChromaPitch,
    MLong dstChromaPitch, MLong maskPitch)
{
    interleaved(dstU, dstV, chromaStep, dstChromaPitch, srcChroma, outWidth, outHeight,
        srcChromaPitch, true, mask, maskPitch);
}

// Unlike the named wrappers, this takes the chroma pitch separately, so the chroma planes need not
// be laid out at half the luma pitch.
void fpaf_ZoomPacked(MLong format, MByte* dstY, MLong dstPitch, MByte* dstU, MByte* dstV,
    MLong chromaPitch, const MByte* src, MLong srcPitch, MLong step, MLong outWidth,
    MLong outHeight, bool directRgb16)
{
    switch (format) {
    case 1:
        zoomRgb<3, 2, 1, 0>(
            dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, chromaPitch);
        break;
    case 17:
        zoomRgb<3, 0, 1, 2>(
            dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, chromaPitch);
        break;
    case 21:
        zoomRgb<4, 2, 1, 0>(
            dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, chromaPitch);
        break;
    case 8:
        zoom422<1, 0, 2, false>(
            dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, chromaPitch);
        break;
    case 18:
        zoom422<1, 0, 2, true>(
            dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, chromaPitch);
        break;
    case 14:
        zoom422<1, 2, 0, false>(
            dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, chromaPitch);
        break;
    case 2:
        // Only format 2 looks at directRgb16; format 6 keeps the luma-difference formulas whatever
        // the flag says.
        if (directRgb16)
            zoom565<true, true>(
                dstY, srcPitch, step, dstPitch, src, outWidth, outHeight, dstU, dstV, chromaPitch);
        else
            zoom565<true, false>(
                dstY, srcPitch, step, dstPitch, src, outWidth, outHeight, dstU, dstV, chromaPitch);
        break;
    case 6:
        zoom565<false, false>(
            dstY, srcPitch, step, dstPitch, src, outWidth, outHeight, dstU, dstV, chromaPitch);
        break;
    case 4:
        zoomPacked(
            dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight, false,
            [](const MByte* row, MLong x) { return row[2 * x]; },
            [&](const MByte* row, MLong k, MLong* u, MLong* v) {
                // The chroma index must stay the same as in ZoomYUV_YUV422 for both entry points
                // to give identical planes.
                const MLong m = at(2 * k, step) >> 1;
                *u = row[4 * m + 1];
                *v = row[4 * m + 3];
            },
            chromaPitch);
        break;
    // Any other format leaves the destination planes untouched and reports nothing, so the caller
    // has to know beforehand that the format is one of those above.
    default:
        break;
    }
}

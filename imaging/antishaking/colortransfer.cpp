// Local colour transfer of packed 4:2:2 stills: window means over a tumble ring of three-pixel
// sums, line transfer with adaptive weights and the lines between transferred lines.
#include "colortransfer.h"

#include <cstring>

#include "antishaking.h"
#include "lighten.h"
#include "mmem.h"

namespace {

// Moves the colours of a small reference image onto a large still, with a small source image as
// the measure of the still's present colours. The small images are reduced to 3 x 3 window means,
// source and reference side by side in each mean row. TransferLine interpolates these means along
// a large line and adds each pixel's weighted deviation from the source mean to the reference
// mean. The drivers transfer every third line, derive the two between, and slide three mean rows
// down as they go. BeginResampleImage, ResampleImageLines and EndResampleImage write the
// interpolated means themselves, in resumable bands.
inline MLong Clamp(MLong v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline MLong Abs(MLong v) { return v < 0 ? -v : v; }
// A mean word holds luma x 16 in its top 14 bits, then Cb and Cr in 9 bits each without fraction.
// Luma taken from it must be shifted right by 4 before it is compared with a pixel.
inline MLong MeanY(MDWord w) { return MLong(w >> 18); }
inline MLong MeanCb(MDWord w) { return MLong((w >> 9) & 0x1ff); }
inline MLong MeanCr(MDWord w) { return MLong(w & 0x1ff); }

// Three-pixel sums of one small row of each image into one ring row (6 words a column).
void FillRingRow(MWord* row, const MByte* src, const MByte* ref, MLong smallWidth)
{
    const MByte* images[2] = {src, ref};
    for (MLong img = 0; img < 2; ++img) {
        const MByte* p = images[img];
        // Pixels are Cr, Cb, Y; ring channels are Y, Cb, Cr.
        for (MLong c = 0; c < 3; ++c) {
            const MLong byte = 2 - c;
            MLong sum = p[byte] + p[3 + byte] + p[6 + byte];
            // Column 1 is the first with a full window of pixels 0 to 2. Columns 0 and smallWidth
            // - 1 of the ring stay unwritten, and InitMean_Byte_Optimize does not read them.
            row[6 + img * 3 + c] = MWord(sum);
            for (MLong j = 2; j <= smallWidth - 2; ++j) {
                // Slides the window by one pixel: for j = 2, pixel 3 enters and pixel 0 leaves. A
                // sum is at most 765, so it fits a word.
                sum += p[(j + 1) * 3 + byte] - p[(j - 2) * 3 + byte];
                row[j * 6 + img * 3 + c] = MWord(sum);
            }
        }
    }
}

// Loads small rows 0 to 2. One pitch is applied to both images, so the reference rows must lie as
// far apart as the source rows.
void InitTumble_Optimize(
    MWord** ring, const MByte* src, const MByte* ref, MLong lastColumn, MLong lineBytes)
{
    for (MLong k = 0; k < 3; ++k)
        FillRingRow(ring[k], src + k * lineBytes, ref + k * lineBytes, lastColumn + 1);
}

// Replaces one ring row, then adds up all three again. Their order does not affect the sum, so the
// caller overwrites the oldest row and the ring never has to be shifted.
void UpdateMeanAndTumble_Byte_Optimize(MDWord* meanRow, MLong ringIndex, MWord** ring,
    MLong smallWidth, const MByte* src, const MByte* ref)
{
    FillRingRow(ring[ringIndex], src, ref, smallWidth);
    InitMean_Byte_Optimize(ring, meanRow, smallWidth);
}

// Luma mean of column j along the line at vertical fraction f (x 16).
inline MLong LineMean(
    const MDWord* r0, const MDWord* r1, const MDWord* r2, MLong j, MLong which, MLong f)
{
    const MLong a = MeanY(r0[2 * j + which]);
    const MLong b = MeanY(r1[2 * j + which]);
    const MLong c = MeanY(r2[2 * j + which]);
    // Moves from the mean of a and b at f = 0 toward the mean of b and c. With a = 1600, b = 1616,
    // c = 1632 and f = 8 the term is 16, and the result (1600 + 1616 + 16) >> 1 = 1616.
    return (a + b + ((f * (c - a)) >> 4)) >> 1;
}

// Sets stop on a nonzero callback answer and never clears it, so one flag can be shared by a whole
// run of calls.
void ProgressCall(const DENOISE_PROGRESS* progress, MLong value, bool* stop)
{
    if (progress != nullptr && progress->callback != nullptr
        && progress->callback(value, 0, progress->userData) != 0)
        *stop = true;
}

// Lines L + 1 and L + 2 of count bytes from the changes of lines L and L + 3 (the stored values of
// the middle lines mapped through table first when one is given), then line L itself.
void BetweenLines(MByte* dst, MLong lineBytes, const MByte* upper, const MByte* lower, MLong count,
    const MByte* table = nullptr)
{
    MByte* l0 = dst;
    MByte* l1 = dst + lineBytes;
    MByte* l2 = dst + 2 * lineBytes;
    const MByte* l3 = dst + 3 * lineBytes;
    for (MLong i = 0; i < count; ++i) {
        // If upper is 10 above line L and lower is 4 below line L + 3, both middle lines move by 6
        // >> 1 = 3.
        const MLong change = (MLong(upper[i]) - l0[i] + MLong(lower[i]) - l3[i]) >> 1;
        const MLong in1 = table != nullptr ? table[l1[i]] : l1[i];
        const MLong in2 = table != nullptr ? table[l2[i]] : l2[i];
        l1[i] = MByte(Clamp(in1 + change));
        l2[i] = MByte(Clamp(in2 + change));
    }
    // Line L is written last because the loop needs its old values. Line L + 3 is not written at
    // all, so it still holds its old values when the next group starts there.
    std::memcpy(l0, upper, size_t(count));
}

} // namespace

void InitMean_Byte_Optimize(MWord** ring, MDWord* meanRow, MLong smallWidth)
{
    for (MLong j = 1; j <= smallWidth - 2; ++j) {
        for (MLong img = 0; img < 2; ++img) {
            MLong s[3];
            for (MLong c = 0; c < 3; ++c) {
                const MLong at = j * 6 + img * 3 + c;
                s[c] = MLong(ring[0][at]) + ring[1][at] + ring[2][at];
            }
            // 57 / 512 approximates 1 / 9, and shifting by 5 instead of 9 leaves luma x 16. Nine
            // pixels of 100 sum to 900, and 51300 gives 1603 for luma and 100 for chroma.
            const MDWord y = MDWord((s[0] * 57) >> 5);
            const MDWord cb = MDWord((s[1] * 57) >> 9);
            const MDWord cr = MDWord((s[2] * 57) >> 9);
            meanRow[2 * j + img] = (y << 18) | (cb << 9) | cr;
        }
    }
    // Adds a guard column on each side: columns -1 and 0 repeat column 1, and the last two repeat
    // column smallWidth - 2. Readers can then use m - 1 and m + 1 at the edges, but meanRow must
    // have two words in front of it.
    for (MLong img = 0; img < 2; ++img) {
        meanRow[-2 + img] = meanRow[2 + img];
        meanRow[img] = meanRow[2 + img];
        meanRow[2 * (smallWidth - 1) + img] = meanRow[2 * (smallWidth - 2) + img];
        meanRow[2 * smallWidth + img] = meanRow[2 * (smallWidth - 2) + img];
    }
}

namespace {

// One line through the window means: luma of pixel g at y + g * yStride, chroma at cb / cr +
// g * cStride. reduceBase: small luma deviations take a quarter of the base weight.
// A pixel far from its interpolated source mean looks for a closer source window among the 3 x 3
// neighbours of column m, nearest rows first; ties keep the earlier window.
bool FindNeighbourWindow(const MDWord* r0, const MDWord* r1, const MDWord* r2, MLong m, MLong y16,
    MLong ys, MDWord* srcMean, MDWord* refMean)
{
    // Lumas are x 16 here, so the search starts once the pixel is six levels or more from its
    // interpolated mean. srcMean and refMean are written just when a closer window turns up.
    MLong best = Abs(y16 - ys);
    if (best <= 95)
        return false;
    bool found = false;
    auto visit = [&](const MDWord* row, MLong column) {
        const MDWord w = row[2 * column];
        const MLong d = Abs(y16 - MeanY(w));
        if (d < best) {
            best = d;
            *srcMean = w;
            *refMean = row[2 * column + 1];
            found = true;
        }
    };
    visit(r0, m);
    visit(r0, m + 1);
    visit(r1, m);
    visit(r1, m + 1);
    // A window within six levels is good enough to skip the rows and columns that remain. For a
    // pixel of 100 (1600), a window at 1590 among the first four ends the search.
    if (best > 96) {
        visit(r2, m);
        visit(r2, m + 1);
    }
    if (best > 96) {
        visit(r1, m - 1);
        visit(r0, m - 1);
        visit(r2, m - 1);
    }
    return found;
}

// Both adaptive modes weight a deviation by its own size and by the gap between the two means.
// Fixed takes a branch of its own, with the neighbour search and constant weights.
enum class Weights { Adaptive, AdaptiveReduced, Fixed };

// Handles the first luma of each pair and the chroma the pair shares; the second luma is left to
// NeighborPixels. The low half of weights is the base and the high half the cap. A pair may cross
// one column at most, so step must not exceed 16384, half a small column per pixel.
void TransferLine(MDWord weights, const MDWord* means, MByte* y, MLong yStride, MByte* cb,
    MByte* cr, MLong cStride, MDWord rowDistFrac, MDWord step, MLong width, Weights mode)
{
    const MLong tlo = MLong(weights & 0xffff);
    const MLong thi = MLong(weights >> 16);
    // The distance between mean rows, in words, starts at bit 18 and the row fraction in
    // sixteenths takes bits 14 to 17. This leaves 14 bits for the distance, which must stay below
    // 16384 words.
    const MLong dist = MLong(rowDistFrac >> 18);
    const MLong f = MLong((rowDistFrac >> 14) & 15);
    const MDWord* r0 = means;
    const MDWord* r1 = means + dist;
    const MDWord* r2 = means + 2 * dist;
    const MDWord st = step * 2;

    MDWord pos = 0;
    MLong m = 0;
    // Column 0 merely repeats column 1, so the line starts from column 1, and the zero increments
    // keep luma flat until the first column is crossed.
    MLong ys = LineMean(r0, r1, r2, 1, 0, f);
    MLong yr = LineMean(r0, r1, r2, 1, 1, f);
    MLong incS = 0;
    MLong incR = 0;
    MLong cbs = MeanCb(r1[0]), crs = MeanCr(r1[0]);
    MLong cbr = MeanCb(r1[1]), crr = MeanCr(r1[1]);
    for (MLong g = 0; g < width / 2; ++g, pos += st) {
        if (pos >= 32768) {
            pos -= 32768;
            ++m;
            const MLong p = MLong(pos);
            const MLong s0 = LineMean(r0, r1, r2, m - 1, 0, f);
            const MLong s1 = LineMean(r0, r1, r2, m, 0, f);
            const MLong s2 = LineMean(r0, r1, r2, m + 1, 0, f);
            const MLong q0 = LineMean(r0, r1, r2, m - 1, 1, f);
            const MLong q1 = LineMean(r0, r1, r2, m, 1, f);
            const MLong q2 = LineMean(r0, r1, r2, m + 1, 1, f);
            // The same formula as LineMean, now across columns with p in 32768ths. Means of 1600,
            // 1616 and 1632 at p = 16384 give (1600 + 1616 + 16) >> 1 = 1616.
            ys = (s0 + s1 + MLong((int64_t(p) * (s2 - s0)) >> 15)) >> 1;
            yr = (q0 + q1 + MLong((int64_t(p) * (q2 - q0)) >> 15)) >> 1;
            // The shift is 16, not 15, because the interpolated sum above is halved. A difference
            // of 32 with st = 8192 adds 4 per pair, or 16 over the four pairs of a column.
            incS = MLong((int64_t(s2 - s0) * st) >> 16);
            incR = MLong((int64_t(q2 - q0) * st) >> 16);
            // Chroma is not interpolated: it comes from the middle mean row and holds for the
            // whole column.
            cbs = MeanCb(r1[2 * m]);
            crs = MeanCr(r1[2 * m]);
            cbr = MeanCb(r1[2 * m + 1]);
            crr = MeanCr(r1[2 * m + 1]);
        } else {
            ys += incS;
            yr += incR;
        }
        MByte* py = y + g * yStride;
        MByte* pcb = cb + g * cStride;
        MByte* pcr = cr + g * cStride;
        if (mode == Weights::Fixed) {
            MDWord srcMean = 0;
            MDWord refMean = 0;
            const bool moved
                = FindNeighbourWindow(r0, r1, r2, m, 16 * MLong(*py), ys, &srcMean, &refMean);
            // The replaced chroma means stay in force for the following pairs until a column is
            // crossed. ys is left alone, so luma uses the found window for this pair alone.
            if (moved) {
                cbs = MeanCb(srcMean);
                crs = MeanCr(srcMean);
                cbr = MeanCb(refMean);
                crr = MeanCr(refMean);
            }
            const MLong base = moved ? MeanY(srcMean) : ys;
            const MLong dY = (16 * MLong(*py) - base) >> 4;
            const MLong dCb = MLong(*pcb) - cbs;
            const MLong dCr = MLong(*pcr) - crs;
            // Weights count in 32nds. A dY of 10 gets weight 34 and stays 10, a dY of 24 gets 48
            // and grows to 36, and from 25 on the weight is 40.
            const MLong wY = Abs(dY) <= 24 ? Abs(dY) + 24 : 40;
            auto chroma = [](MLong d, MLong ref) {
                // Close to the mean, the weight grows with the distance of the reference chroma
                // from 128. For d = 10, a ref of 128 gives weight 10 and result 131, while a ref
                // of 200 gives weight 46 and result 214.
                const MLong w = Abs(d) <= 12 ? Abs(d) + Abs(64 - (ref >> 1)) : 40;
                return MByte(Clamp(ref + ((d * w) >> 5)));
            };
            *py = MByte(Clamp((yr >> 4) + ((dY * wY) >> 5)));
            *pcb = chroma(dCb, cbr);
            *pcr = chroma(dCr, crr);
            continue;
        }
        const MLong dY = (16 * MLong(*py) - ys) >> 4;
        const MLong dCb = MLong(*pcb) - cbs;
        const MLong dCr = MLong(*pcr) - crs;
        const MLong eY = (yr - ys) >> 4;
        const MLong eCb = cbr - cbs;
        const MLong eCr = crr - crs;
        // dY picks the base for all three channels, so in the reduced mode a pixel within 3 levels
        // of its mean also has its chroma deviation weighted less.
        const MLong base = (mode == Weights::Adaptive || Abs(dY) > 3) ? tlo : tlo / 4;
        auto weight = [&](MLong d, MLong e) {
            // With base 40, cap 50, d = 5 and e = 3 the weight is 48, and the deviation becomes
            // 240 >> 5 = 7. A weight of 32 would leave it unchanged.
            const MLong w = Abs(d) + base + Abs(e);
            return w < thi ? w : thi;
        };
        MLong incY = (dY * weight(dY, eY)) >> 5;
        if (incY > 255 - (yr >> 4))
            incY = 255 - (yr >> 4);
        *py = MByte(Clamp((yr >> 4) + incY));
        *pcb = MByte(Clamp(cbr + ((dCb * weight(dCb, eCb)) >> 5)));
        *pcr = MByte(Clamp(crr + ((dCr * weight(dCr, eCr)) >> 5)));
    }
}

} // namespace

// Packed bytes run Cb, Y0, Cr, Y1, hence luma from byte 1 and a stride of 4 for each channel. The
// two unnamed arguments have no effect.
void TransferColorYCbCr_Byte_Optimize_Adpt(MDWord weights, const MDWord* means, MByte* line,
    MDWord rowDistFrac, MDWord step, MLong, MLong, MLong width)
{
    TransferLine(weights, means, line + 1, 4, line, line + 2, 4, rowDistFrac, step, width,
        Weights::AdaptiveReduced);
}

void TransferColorYCbCr_Planar_Byte_Optimize_Adpt(MDWord weights, const MDWord* means, MByte* y,
    MByte* cb, MByte* cr, MDWord rowDistFrac, MDWord step, MLong width)
{
    TransferLine(weights, means, y, 2, cb, cr, 1, rowDistFrac, step, width, Weights::Adaptive);
}

void TransferColorYCbCr_Planar_Byte_Optimize(const MDWord* means, MByte* y, MByte* cb, MByte* cr,
    MDWord rowDistFrac, MDWord step, MLong width)
{
    // Zero weights do no harm, as the Fixed branch goes on to the next pair before the base or the
    // cap is used.
    TransferLine(0, means, y, 2, cb, cr, 1, rowDistFrac, step, width, Weights::Fixed);
}

namespace {

// Second value of each pair from the first values as read and as transferred; stride is the
// distance between pairs and first/second the offsets of the pair's values.
void NeighborPixels(
    const MByte* in, MByte* out, MLong pairs, MLong stride, MLong first, MLong second)
{
    if (pairs <= 0)
        return;
    for (MLong k = 0; k + 1 < pairs; ++k) {
        const MLong y0 = in[k * stride + first];
        const MLong y1 = in[k * stride + second];
        const MLong y0n = in[(k + 1) * stride + first];
        const MLong t0 = out[k * stride + first];
        const MLong t0n = out[(k + 1) * stride + first];
        const MLong d1 = y1 - y0;
        const MLong d2 = y1 - y0n;
        MLong v;
        // When y1 lies between its neighbours, both predictions are averaged: inputs 100, 110, 120
        // whose firsts became 105 and 121 give (115 + 111) >> 1 = 113. Otherwise the neighbour
        // closer to y1 decides: inputs 100, 130, 120 give 121 + 10 = 131.
        if ((d1 < 0) != (d2 < 0))
            v = (t0 + d1 + t0n + d2) >> 1;
        else if ((y0n - y0 < 0) == (d1 < 0))
            v = t0n + d2;
        else
            v = t0 + d1;
        out[k * stride + second] = MByte(Clamp(v));
    }
    // The last pair has no right neighbour, so its second value follows the change of its own
    // first value.
    const MLong k = pairs - 1;
    out[k * stride + second] = MByte(
        Clamp(out[k * stride + first] + MLong(in[k * stride + second]) - in[k * stride + first]));
}

} // namespace

// Must run after the transfer of the line, with input still holding the untransferred values,
// because the first luma of each pair is taken from both.
void CalcYCbCrNeighborPixels(const MByte* input, MByte* transferred, MLong width)
{
    NeighborPixels(input, transferred, width / 2, 4, 1, 3);
}

void CalcYCbCrNeighborPixels_YCbCr422_Planar(const MByte* input, MByte* transferred, MLong width)
{
    NeighborPixels(input, transferred, width / 2, 2, 0, 1);
}

// Even means that the line at buffer is the upper edge of the group and the one distance bytes
// further on the lower; the Odd form swaps them. The caller alternates, so no finished line has to
// be copied.
void CalcYCbCrPlannarChannelFromUpDownLines_OptimizeEven(
    MByte* dst, const MByte* buffer, MLong lineBytes, MLong distance)
{
    BetweenLines(dst, lineBytes, buffer, buffer + distance, lineBytes);
}

void CalcYCbCrPlannarChannelFromUpDownLines_OptimizeOdd(
    MByte* dst, const MByte* buffer, MLong lineBytes, MLong distance)
{
    BetweenLines(dst, lineBytes, buffer + distance, buffer, lineBytes);
}

void CalcYCbCrPlannarChannelFromUpDownLines_OptimizeEvenY(
    MByte* dst, const MByte* buffer, MLong lineBytes, MLong distance, const MByte* table)
{
    BetweenLines(dst, lineBytes, buffer, buffer + distance, lineBytes, table);
}

void CalcYCbCrPlannarChannelFromUpDownLines_OptimizeOddY(
    MByte* dst, const MByte* buffer, MLong lineBytes, MLong distance, const MByte* table)
{
    BetweenLines(dst, lineBytes, buffer + distance, buffer, lineBytes, table);
}

void CalcYCbCrPlanarFromUpDownLines_Optimize2(MByte* const planes[3], const MByte* yBuffer,
    const MByte* cbBuffer, const MLong lineBytes[3], MLong rowDistance, MLong width, MLong even,
    const MByte* table)
{
    // Expects a fixed buffer layout: the second luma line lies lineBytes[0] after the first, the
    // second chroma pair 2 * rowDistance after the first, and Cr one rowDistance after Cb. Drive
    // places bufB, cbB and cr to match, so both places must change together.
    const MLong yDist = lineBytes[0];
    const MLong cDist = 2 * rowDistance;
    const MByte* yUp = even != 0 ? yBuffer : yBuffer + yDist;
    const MByte* yDown = even != 0 ? yBuffer + yDist : yBuffer;
    BetweenLines(planes[0], lineBytes[0], yUp, yDown, width, table);
    const MByte* cbUp = even != 0 ? cbBuffer : cbBuffer + cDist;
    const MByte* cbDown = even != 0 ? cbBuffer + cDist : cbBuffer;
    BetweenLines(planes[1], lineBytes[1], cbUp, cbDown, width / 2);
    BetweenLines(planes[2], lineBytes[2], cbUp + rowDistance, cbDown + rowDistance, width / 2);
}

namespace {

// The packed driver and the in-place planar one: every third line transferred, the lines between
// rebuilt from the destination's values.
MRESULT Drive(bool planar, MHandle arena, RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst,
    RESAMPLE_OFFSCREEN* smallSrc, const RESAMPLE_OFFSCREEN* smallRef, MLong width, MLong height,
    MLong smallWidth, MLong smallHeight, MLong factor, MLong integerZoom, MDWord levels,
    const DENOISE_PROGRESS* progress, MByte* table)
{
    bool ignored = false;
    const MLong start = progress != nullptr ? progress->startPercent : 0;
    const MLong end = progress != nullptr ? progress->endPercent : 0;
    bool stop = false;

    // Row distance rounded up to whole words so the mean rows stay word-aligned.
    MDWord pos = MDWord(smallWidth) * 8 + 16;
    // pos is the size in bytes of one slot of the work block. A slot has to hold a mean row with
    // its guard columns, a source line or a destination line, so the largest of them wins.
    const MDWord x = planar ? (MDWord(src->width) + 3) & ~3u : MDWord(src->pitch0);
    if (x > pos)
        pos = x;
    if (MDWord(dst->pitch0) > pos)
        pos = MDWord(dst->pitch0);
    pos = (pos + 3) & ~3u;
    // Slots 0 to 2 are the mean rows. The packed path adds two line buffers. The planar path adds
    // two slots for luma and four for Cb and Cr of both lines, nine in all.
    MByte* work
        = static_cast<MByte*>(MMemAlloc(arena, MLong(planar ? 9 * pos + 16 : 5 * pos + 400)));
    MWord** ring = work != nullptr ? alloc_word(arena, smallWidth * 6, 3) : nullptr;
    if (ring == nullptr) {
        if (work != nullptr)
            MMemFree(arena, work);
        ProgressCall(progress, end, &ignored);
        return 4;
    }
    // The packed line rebuilding runs over the whole destination pitch, which can reach beyond the
    // bytes copied from a source line, so the buffers need defined contents there.
    std::memset(work + 3 * pos, 0, (planar ? 6 : 2) * pos);

    // The signed cast turns a half of 0xffff into -1, the value that is tested before the division
    // by l2 + 1.
    const MLong l1 = int16_t(levels & 0xffff);
    const MLong l2 = int16_t(levels >> 16);
    const MLong g = (l1 >> 5) - (l2 >> 5);
    const MByte* yTable = nullptr;
    MLong lo = 0, hi = 0;
    if (!planar) {
        // Levels of 1000 and 200 give g = 31 - 6 = 25 and lead to lightening. It has to come
        // before the first window sums because it is handed smallSrc, the image they are taken
        // from.
        if (g > 23)
            LightenImagesYCbCr422(src, smallSrc, levels, table);
        (void)Denoise_YCbCr422(
            arena, src->plane0, src->width, src->height, src->pitch0, nullptr, 0, nullptr);
        // A destination distinct from the source starts as a copy of the prepared source: the
        // lines between transferred lines are rebuilt from the destination's values.
        if (dst->plane0 != src->plane0)
            for (MLong y = 0; y < height; ++y)
                std::memcpy(dst->plane0 + y * dst->pitch0, src->plane0 + y * src->pitch0,
                    size_t(width) * 2);
        const MLong q = l2 == -1 ? -1 : ((l1 + 1) * 18) / (l2 + 1);
        const MLong s = 8 * MLong(xxgluSqrtFx(MDWord(q)));
        // A quotient of 49 to 63 has the root 7, so s = 56 and the pair is 46 and 56; in the
        // planar path it is 36 and 56. A quotient of -1 turns into the largest unsigned value and
        // ends at 50 and 74.
        lo = s >= 60 ? 50 : (s >= 51 ? s - 10 : 40);
        hi = s >= 74 ? 74 : (s >= 51 ? s : 50);
    } else {
        if (g >= 24) {
            GetGammaTableYCbCr422Planar(table, levels, table + 256);
            LightenImagesYCbCr422Planar_Optimize(src, smallSrc, table);
            // Below a gap of 24 yTable stays null, and transferLine then copies the luma line as
            // it is.
            yTable = table;
        }
        // A second level of -1 leaves no divisor: it takes the strongest pair.
        const MLong q = l2 == -1 ? -1 : (l1 * 18) / (l2 + 1);
        const MLong s = 8 * MLong(xxgluSqrtFx(MDWord(q)));
        lo = s >= 70 ? 50 : (s >= 33 ? s - 20 : 12);
        hi = s >= 74 ? 74 : (s >= 33 ? s : 32);
    }
    const MDWord weights = (MDWord(hi) << 16) | MDWord(lo);

    const MLong words = MLong(pos / 4);
    // The two words skipped here are guard column -1 of the first mean row.
    MDWord* means = reinterpret_cast<MDWord*>(work) + 2;
    const size_t rowBytes = size_t(smallWidth) * 8 + 16;
    InitTumble_Optimize(ring, smallSrc->plane0, smallRef->plane0, smallWidth - 1, smallSrc->pitch0);
    InitMean_Byte_Optimize(ring, means, smallWidth);
    // There is no window above the first, so all three mean rows begin as copies of it. After two
    // advances they are centred on small rows 1, 2 and 3.
    std::memcpy(means + words - 2, means - 2, rowBytes);
    std::memcpy(means + 2 * words - 2, means - 2, rowBytes);
    const MByte* nextSrc = smallSrc->plane0 + 3 * smallSrc->pitch0;
    const MByte* nextRef = smallRef->plane0 + 3 * smallRef->pitch0;
    MLong ringIndex = 0;
    MLong advanced = 0;
    auto advance = [&](bool wholeRows) {
        if (wholeRows) {
            std::memmove(means - 2, means + words - 2, rowBytes);
            std::memmove(means + words - 2, means + 2 * words - 2, rowBytes);
        } else {
            // This form moves columns 0 to smallWidth - 1, and the guard columns of the upper two
            // rows keep their former contents.
            std::memmove(means, means + words, size_t(smallWidth) * 8);
            std::memmove(means + words, means + 2 * words, size_t(smallWidth) * 8);
        }
        UpdateMeanAndTumble_Byte_Optimize(
            means + 2 * words, ringIndex, ring, smallWidth, nextSrc, nextRef);
        nextSrc += smallSrc->pitch0;
        nextRef += smallRef->pitch0;
        // The ring was loaded in the order 0, 1, 2, so the next index is always the oldest row.
        ringIndex = (ringIndex + 1) % 3;
        ++advanced;
    };
    auto rowOf = [&](MLong line) {
        return integerZoom != 0 ? MDWord(16 * line) / MDWord(factor)
                                : MDWord(16 * line) * MDWord(smallHeight) / MDWord(height);
    };
    auto advanceTo = [&](MLong r, bool wholeRows) {
        // Advance number n reads small row n + 2, so keeping r below smallHeight - 3 ends the
        // reading at row smallHeight - 2. Large lines further down reuse the means they find.
        while (r < smallHeight - 3 && advanced < r)
            advance(wholeRows);
    };
    // Small columns per large pixel with 15 fraction bits: 200 small columns over 800 pixels give
    // 8192.
    const MDWord step = MDWord(smallWidth) * 32768u / MDWord(width);
    const MLong lineBytes = src->pitch0;
    MByte* bufA = work + 3 * pos;
    MByte* bufB = planar ? bufA + dst->pitch0 : work + 4 * pos;
    MByte* cbA = work + 5 * pos;
    MByte* cbB = work + 7 * pos;
    auto transferLine = [&](MByte* buffer, MLong line, MLong f) {
        const MDWord where = (MDWord(words) << 18) | (MDWord(f) << 14);
        if (!planar) {
            const MByte* in = src->plane0 + line * lineBytes;
            std::memcpy(buffer, in, size_t(lineBytes));
            TransferColorYCbCr_Byte_Optimize_Adpt(weights, means, buffer, where, step, 0, 0, width);
            // The differences within a pair come from the untouched source line and the new first
            // values from buffer, so the transfer must work on a copy.
            CalcYCbCrNeighborPixels(in, buffer, width);
            return;
        }
        MByte* in = src->plane0 + line * lineBytes;
        MByte* cb = buffer == bufA ? cbA : cbB;
        MByte* cr = cb + pos;
        if (yTable != nullptr)
            LightenOneImageYCbCr422Planar_OneLine(in, buffer, width, yTable);
        else
            std::memcpy(buffer, in, size_t(width));
        std::memcpy(cb, src->plane1 + line * src->pitch1, size_t(width / 2));
        std::memcpy(cr, src->plane2 + line * src->pitch2, size_t(width / 2));
        TransferColorYCbCr_Planar_Byte_Optimize_Adpt(
            weights, means, buffer, cb, cr, where, step, width);
        CalcYCbCrNeighborPixels_YCbCr422_Planar(in, buffer, width);
    };
    auto writeLine = [&](const MByte* buffer, MLong line) {
        if (!planar) {
            std::memcpy(dst->plane0 + line * dst->pitch0, buffer, size_t(width) * 2);
            return;
        }
        const MByte* cb = buffer == bufA ? cbA : cbB;
        std::memcpy(dst->plane0 + line * dst->pitch0, buffer, size_t(width));
        std::memcpy(dst->plane1 + line * dst->pitch1, cb, size_t(width / 2));
        std::memcpy(dst->plane2 + line * dst->pitch2, cb + pos, size_t(width / 2));
    };

    const MLong h8 = (height >> 3) > 0 ? (height >> 3) : 1;
    MLong threshold = h8;
    auto check = [&](MLong line) {
        if (line < threshold)
            return;
        // With start 0 and end 100 the run opens at 20 and each eighth of the height adds 10, so
        // the third eighth reports 50.
        ProgressCall(progress,
            (end + 4 * start) / 5
                + (4 * (end - start) * MLong(MDWord(threshold) / MDWord(h8))) / 40,
            &stop);
        threshold += h8;
    };

    ProgressCall(progress, start + (end - start) / 5, &stop);
    MByte* current = bufA;
    if (!stop)
        transferLine(bufA, 0, 0);
    const MLong lastStep = 3 * ((height - 1) / 3);
    MLong line = 3;
    for (; !stop && line <= lastStep; line += 3) {
        const MDWord at = rowOf(line);
        const MLong r = MLong(at >> 4);
        // At a factor of 2 or less three lines can cross more than one small row, so several
        // advances may be due. At 3 or more, an integer zoom crosses one at most.
        if (factor <= 2)
            advanceTo(r, true);
        else if (advanced < r && r < smallHeight - 3)
            advance(true);
        // The buffers take turns: current still holds line - 3, the upper edge, while the lower
        // edge is computed into the other.
        MByte* other = current == bufA ? bufB : bufA;
        // The source line is read before its group is written, and the group's writes end at line
        // - 1. This order lets src and dst be the same image.
        transferLine(other, line, MLong(at & 15));
        MByte* out = dst->plane0 + (line - 3) * dst->pitch0;
        if (planar) {
            MByte* const planes[3] = {out, dst->plane1 + (line - 3) * dst->pitch1,
                dst->plane2 + (line - 3) * dst->pitch2};
            const MLong pitches[3] = {dst->pitch0, dst->pitch1, dst->pitch2};
            CalcYCbCrPlanarFromUpDownLines_Optimize2(
                planes, bufA, cbA, pitches, MLong(pos), width, other == bufB ? 1 : 0, yTable);
        } else if (other == bufB)
            CalcYCbCrPlannarChannelFromUpDownLines_OptimizeEven(out, bufA, dst->pitch0, MLong(pos));
        else
            CalcYCbCrPlannarChannelFromUpDownLines_OptimizeOdd(out, bufA, dst->pitch0, MLong(pos));
        current = other;
        check(line);
    }
    if (!stop) {
        // BetweenLines stores the upper edge of a group but not the lower, so the last transferred
        // line still has to be written out.
        writeLine(current, lastStep);
        for (line = lastStep + 1; !stop && line < height; ++line) {
            // Lines of the tail are transferred one by one, with the row fraction taken as 0.
            advanceTo(MLong(rowOf(line) >> 4), false);
            transferLine(bufA, line, 0);
            writeLine(bufA, line);
            check(line);
        }
    }
    free_word(arena, ring);
    MMemFree(arena, work);
    // The end value is reported even after a stop. The answer goes to ignored, so it cannot turn a
    // completed run into DENOISE_STOPPED.
    ProgressCall(progress, end, &ignored);
    return stop ? DENOISE_STOPPED : 0;
}

} // namespace

MRESULT LocalColorTransferYCbCr422(MHandle arena, RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst,
    RESAMPLE_OFFSCREEN* smallSrc, const RESAMPLE_OFFSCREEN* smallRef, MLong width, MLong height,
    MLong smallWidth, MLong smallHeight, MLong factor, MLong integerZoom, MDWord levels,
    const DENOISE_PROGRESS* progress, MByte* table)
{
    // A reference that already has the output size is repacked straight into dst, without a
    // transfer, a work block or a progress call.
    if (dst->height == smallRef->height && dst->width == smallRef->width) {
        YCbCr444ToYCbCr422(smallRef->plane0, smallRef->width, smallRef->height, smallRef->pitch0,
            dst->plane0, dst->pitch0);
        return 0;
    }
    return Drive(false, arena, src, dst, smallSrc, smallRef, width, height, smallWidth, smallHeight,
        factor, integerZoom, levels, progress, table);
}

MRESULT LocalColorTransferYCbCr422Planar2(MHandle arena, RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, RESAMPLE_OFFSCREEN* smallSrc, const RESAMPLE_OFFSCREEN* smallRef,
    MLong width, MLong height, MLong smallWidth, MLong smallHeight, MLong factor, MLong integerZoom,
    MDWord levels, const DENOISE_PROGRESS* progress, MByte* table)
{
    return Drive(true, arena, src, dst, smallSrc, smallRef, width, height, smallWidth, smallHeight,
        factor, integerZoom, levels, progress, table);
}

void CalcYCbCrPlannarChannelFromUpDownLines_Optimize(
    const MByte* inputs, MByte* transferred, MLong bytes, MLong lineDistance)
{
    // The rule is that of BetweenLines, but source values and results sit in separate blocks of
    // four lines, so no write can destroy a value needed later.
    for (MLong i = 0; i < bytes; ++i) {
        const MLong change
            = (MLong(transferred[i]) - inputs[i] + MLong(transferred[3 * lineDistance + i])
                  - inputs[3 * lineDistance + i])
            >> 1;
        for (MLong l = 1; l <= 2; ++l)
            transferred[l * lineDistance + i] = MByte(Clamp(inputs[l * lineDistance + i] + change));
    }
}

void CalcYCbCrPlanarFromUpDownLines_Optimize(
    const MByte* inputs, MByte* transferred, MLong width, MLong rowDistance)
{
    // A line slot is three rows long, Y then Cb then Cr, so the same channel of the next line is
    // three row distances away.
    const MLong lineDistance = 3 * rowDistance;
    CalcYCbCrPlannarChannelFromUpDownLines_Optimize(inputs, transferred, width, lineDistance);
    for (MLong c = 1; c <= 2; ++c)
        CalcYCbCrPlannarChannelFromUpDownLines_Optimize(
            inputs + c * rowDistance, transferred + c * rowDistance, width / 2, lineDistance);
}

MRESULT LocalColorTransferYCbCr422Planar(MHandle arena, RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, RESAMPLE_OFFSCREEN* smallSrc, const RESAMPLE_OFFSCREEN* smallRef,
    MLong width, MLong height, MLong smallWidth, MLong smallHeight, MLong factor, MLong integerZoom,
    MDWord levels, const DENOISE_PROGRESS* progress, MByte* table)
{
    if (dst->height == smallRef->height && dst->width == smallRef->width) {
        YCbCr444ToYCbCr422Planar(smallRef->plane0, smallRef->width, smallRef->height,
            smallRef->pitch0, dst->plane0, dst->plane1, dst->plane2, dst->pitch0, dst->pitch1,
            dst->pitch2);
        return 0;
    }
    // Identical sizes, pitches and planes mean an in-place run, which goes to the driver with
    // adaptive weights. The code below uses the Fixed mode, so in-place and separate outputs do
    // not get the same arithmetic.
    if (dst->height == src->height && dst->width == src->width && dst->pitch0 == src->pitch0
        && dst->pitch1 == src->pitch1 && dst->pitch2 == src->pitch2 && dst->plane0 == src->plane0
        && dst->plane1 == src->plane1 && dst->plane2 == src->plane2)
        return LocalColorTransferYCbCr422Planar2(arena, src, dst, smallSrc, smallRef, width, height,
            smallWidth, smallHeight, factor, integerZoom, levels, progress, table);

    bool ignored = false;
    bool stop = false;
    const MLong start = progress != nullptr ? progress->startPercent : 0;
    const MLong end = progress != nullptr ? progress->endPercent : 0;
    MDWord pos = MDWord(smallWidth) * 8 + 16;
    const MDWord x = (MDWord(src->width) + 3) & ~3u;
    if (x > pos)
        pos = x;
    pos = (pos + 3) & ~3u;
    // Three slots for mean rows, twelve for four input lines of three planes, and twelve for the
    // matching transferred lines.
    MByte* work = static_cast<MByte*>(MMemAlloc(arena, MLong(27 * pos + 400)));
    MWord** ring = work != nullptr ? alloc_word(arena, smallWidth * 6, 3) : nullptr;
    if (ring == nullptr) {
        if (work != nullptr)
            MMemFree(arena, work);
        ProgressCall(progress, end, &ignored);
        return 4;
    }
    // Called whatever the gap between the levels, where Drive first tests it. It precedes the
    // window sums because it is handed smallSrc.
    LightenImagesYCbCr422Planar(src, smallSrc, levels, table);

    const MLong words = MLong(pos / 4);
    MDWord* means = reinterpret_cast<MDWord*>(work) + 2;
    const size_t rowBytes = size_t(smallWidth) * 8 + 16;
    InitTumble_Optimize(ring, smallSrc->plane0, smallRef->plane0, smallWidth - 1, smallSrc->pitch0);
    InitMean_Byte_Optimize(ring, means, smallWidth);
    std::memcpy(means + words - 2, means - 2, rowBytes);
    std::memcpy(means + 2 * words - 2, means - 2, rowBytes);
    const MByte* nextSrc = smallSrc->plane0 + 3 * smallSrc->pitch0;
    const MByte* nextRef = smallRef->plane0 + 3 * smallRef->pitch0;
    MLong ringIndex = 0;
    MLong advanced = 0;
    auto advance = [&](bool wholeRows) {
        if (wholeRows) {
            std::memmove(means - 2, means + words - 2, rowBytes);
            std::memmove(means + words - 2, means + 2 * words - 2, rowBytes);
        } else {
            std::memmove(means, means + words, size_t(smallWidth) * 8);
            std::memmove(means + words, means + 2 * words, size_t(smallWidth) * 8);
        }
        UpdateMeanAndTumble_Byte_Optimize(
            means + 2 * words, ringIndex, ring, smallWidth, nextSrc, nextRef);
        nextSrc += smallSrc->pitch0;
        nextRef += smallRef->pitch0;
        ringIndex = (ringIndex + 1) % 3;
        ++advanced;
    };
    auto rowOf = [&](MLong line) {
        return integerZoom != 0 ? MDWord(16 * line) / MDWord(factor)
                                : MDWord(16 * line) * MDWord(smallHeight) / MDWord(height);
    };
    const MDWord step = MDWord(smallWidth) * 32768u / MDWord(width);
    // Four lines of inputs then four of transferred values, Y / Cb / Cr one row distance apart.
    MByte* inputs = work + 3 * pos;
    MByte* outputs = work + 15 * pos;
    const MLong lineDistance = MLong(3 * pos);
    auto load = [&](MLong slot, MLong line, MLong f) {
        MByte* in = inputs + slot * lineDistance;
        MByte* out = outputs + slot * lineDistance;
        std::memcpy(in, src->plane0 + line * src->pitch0, size_t(width));
        std::memcpy(in + pos, src->plane1 + line * src->pitch1, size_t(width / 2));
        std::memcpy(in + 2 * pos, src->plane2 + line * src->pitch2, size_t(width / 2));
        // out starts as a copy and is changed in place, while in keeps the source values that the
        // neighbour step and the line interpolation subtract.
        std::memcpy(out, in, 3 * size_t(pos));
        TransferColorYCbCr_Planar_Byte_Optimize(means, out, out + pos, out + 2 * pos,
            (MDWord(words) << 18) | (MDWord(f) << 14), step, width);
        CalcYCbCrNeighborPixels_YCbCr422_Planar(in, out, width);
    };
    auto store = [&](MLong slot, MLong line) {
        const MByte* out = outputs + slot * lineDistance;
        std::memcpy(dst->plane0 + line * dst->pitch0, out, size_t(width));
        std::memcpy(dst->plane1 + line * dst->pitch1, out + pos, size_t(width / 2));
        std::memcpy(dst->plane2 + line * dst->pitch2, out + 2 * pos, size_t(width / 2));
    };
    const MLong h8 = (height >> 3) > 0 ? (height >> 3) : 1;
    MLong threshold = h8;
    auto check = [&](MLong line) {
        if (line < threshold)
            return;
        ProgressCall(progress,
            (end + 4 * start) / 5
                + (4 * (end - start) * MLong(MDWord(threshold) / MDWord(h8))) / 40,
            &stop);
        threshold += h8;
    };

    ProgressCall(progress, start + (end - start) / 5, &stop);
    if (!stop) {
        load(0, 0, 0);
        store(0, 0);
    }
    const MLong k = (height - 1) / 3;
    MLong line = 1;
    if (k >= 2) {
        for (line = 3; !stop && line <= 3 * k - 3; line += 3) {
            const MDWord at = rowOf(line);
            const MLong r = MLong(at >> 4);
            if (factor <= 2) {
                while (r < smallHeight - 3 && advanced < r)
                    advance(true);
            } else if (advanced < r && r < smallHeight - 3) {
                advance(true);
            }
            load(3, line, MLong(at & 15));
            // The two middle lines are loaded as inputs alone; their output slots are filled by
            // the interpolation that follows.
            for (MLong l = 1; l <= 2; ++l) {
                std::memcpy(inputs + l * lineDistance, src->plane0 + (line - 3 + l) * src->pitch0,
                    size_t(width));
                std::memcpy(inputs + l * lineDistance + pos,
                    src->plane1 + (line - 3 + l) * src->pitch1, size_t(width / 2));
                std::memcpy(inputs + l * lineDistance + 2 * pos,
                    src->plane2 + (line - 3 + l) * src->pitch2, size_t(width / 2));
            }
            CalcYCbCrPlanarFromUpDownLines_Optimize(inputs, outputs, width, MLong(pos));
            for (MLong l = 1; l <= 3; ++l)
                store(l, line - 3 + l);
            // The lower edge becomes the upper edge of the next group, in source and transferred
            // form, so it need not be transferred twice.
            std::memcpy(inputs, inputs + 3 * lineDistance, size_t(lineDistance));
            std::memcpy(outputs, outputs + 3 * lineDistance, size_t(lineDistance));
            check(line);
        }
        line = 3 * k - 2;
    }
    for (; !stop && line < height; ++line) {
        const MLong r = MLong(rowOf(line) >> 4);
        while (r < smallHeight - 3 && advanced < r)
            advance(false);
        load(0, line, 0);
        store(0, line);
        check(line);
    }
    free_word(arena, ring);
    MMemFree(arena, work);
    ProgressCall(progress, end, &ignored);
    return stop ? DENOISE_STOPPED : 0;
}

// Builds a state that the caller must release with EndResampleImage. It keeps pointers into both
// small images, so they have to stay valid until the last line is resampled, and one pitch serves
// both.
MEAN_RESAMPLER* BeginResampleImage(MHandle arena, const MByte* smallSrc, const MByte* smallRef,
    MLong smallWidth, MLong smallHeight, MLong smallPitch, MLong integerZoom, MLong width,
    MLong height, MLong factor)
{
    auto* state = static_cast<MEAN_RESAMPLER*>(MMemAlloc(arena, sizeof(MEAN_RESAMPLER)));
    if (state == nullptr)
        return nullptr;
    // Zeroing comes first because EndResampleImage frees each pointer that is not null after a
    // partial failure. It also starts the line, row and ring counters at 0.
    std::memset(state, 0, sizeof(*state));
    const MLong rowBytes = smallWidth * 8 + 16;
    state->pTumble = alloc_word(arena, smallWidth * 6, 3);
    state->pMeanRows = static_cast<MByte*>(MMemAlloc(arena, 3 * rowBytes + 40));
    if (state->pTumble == nullptr || state->pMeanRows == nullptr) {
        EndResampleImage(arena, state);
        return nullptr;
    }
    state->lSmallWidth = smallWidth;
    state->lSmallHeight = smallHeight;
    state->lSmallPitch = smallPitch;
    state->lWidth = width;
    state->lHeight = height;
    if (integerZoom != 0) {
        // Steps have 15 fraction bits, so a factor of 4 gives 8192 in both directions.
        state->lStepX = state->lStepY = MLong(32768u / MDWord(factor));
    } else {
        state->lStepX = MLong(MDWord(smallWidth) * 32768u / MDWord(width));
        state->lStepY = MLong(MDWord(smallHeight) * 32768u / MDWord(height));
    }
    InitTumble_Optimize(state->pTumble, smallSrc, smallRef, smallWidth - 1, smallPitch);
    state->pSmallSrc = smallSrc + 3 * smallPitch;
    state->pSmallRef = smallRef + 3 * smallPitch;
    MDWord* row0 = reinterpret_cast<MDWord*>(state->pMeanRows) + 2;
    InitMean_Byte_Optimize(state->pTumble, row0, smallWidth);
    // As in the drivers, the first window row stands in for the rows above it. The copies include
    // the guard columns.
    std::memcpy(state->pMeanRows + rowBytes, state->pMeanRows, size_t(rowBytes));
    std::memcpy(state->pMeanRows + 2 * rowBytes, state->pMeanRows, size_t(rowBytes));
    return state;
}

// Resumes at lNextLine, so an image can be produced in bands with a rising endLine. In each call
// srcMeans and refMeans point to the first line of that band, not of the image.
void ResampleImageLines(
    MEAN_RESAMPLER* state, MLong endLine, MByte* srcMeans, MByte* refMeans, MLong lineBytes)
{
    const MLong sw = state->lSmallWidth;
    const MLong rowBytes = sw * 8 + 16;
    const MLong words = rowBytes / 4;
    MDWord* r0 = reinterpret_cast<MDWord*>(state->pMeanRows) + 2;
    const MDWord* r1 = r0 + words;
    MDWord* r2 = r0 + 2 * words;
    const MLong last = endLine < state->lHeight ? endLine : state->lHeight;
    for (; state->lNextLine < last; ++state->lNextLine) {
        const MDWord p = MDWord(state->lNextLine) * MDWord(state->lStepY);
        const MLong r = MLong(p >> 15);
        const MLong f = MLong((p >> 11) & 15);
        // Rows advance until r is reached, but not for lines near the bottom, so no small row
        // after lSmallHeight - 2 is read. The counters live in the state, which lets the next band
        // continue from here.
        while (state->lRowsDone < r && r < state->lSmallHeight - 3) {
            std::memmove(state->pMeanRows, state->pMeanRows + rowBytes, size_t(rowBytes));
            std::memmove(
                state->pMeanRows + rowBytes, state->pMeanRows + 2 * rowBytes, size_t(rowBytes));
            UpdateMeanAndTumble_Byte_Optimize(
                r2, state->lRing, state->pTumble, sw, state->pSmallSrc, state->pSmallRef);
            state->lRing = (state->lRing + 1) % 3;
            state->pSmallSrc += state->lSmallPitch;
            state->pSmallRef += state->lSmallPitch;
            ++state->lRowsDone;
        }
        MByte* outs[2] = {srcMeans, refMeans};
        for (MLong which = 0; which < 2; ++which) {
            MByte* out = outs[which];
            MDWord pos = 0;
            MLong m = 0;
            MLong ym = LineMean(r0, r1, r2, 1, which, f);
            MLong inc = 0;
            // The count is rounded up to an even number, so an odd width still ends in a complete
            // group. An output line therefore needs room for 4 * ((lWidth + 1) / 2) bytes.
            for (MLong x = 0; x < 2 * ((state->lWidth + 1) / 2); ++x) {
                if (pos >= 32768) {
                    pos -= 32768;
                    ++m;
                    const MLong a = LineMean(r0, r1, r2, m - 1, which, f);
                    const MLong b = LineMean(r0, r1, r2, m, which, f);
                    const MLong c = LineMean(r0, r1, r2, m + 1, which, f);
                    ym = (a + b + MLong((int64_t(pos) * (c - a)) >> 15)) >> 1;
                    inc = MLong((int64_t(c - a) * state->lStepX) >> 16);
                } else {
                    ym += inc;
                }
                MByte* group = out + (x / 2) * 4;
                if ((x & 1) == 0) {
                    // Chroma is written once per pair, at the even pixel, from the middle row and
                    // without interpolation.
                    const MDWord w = r1[2 * m + which];
                    group[0] = MByte(MeanCb(w));
                    group[1] = MByte(Clamp(ym >> 4));
                    group[2] = MByte(MeanCr(w));
                } else {
                    group[3] = MByte(Clamp(ym >> 4));
                }
                pos += MDWord(state->lStepX);
            }
            outs[which] += lineBytes;
        }
        srcMeans = outs[0];
        refMeans = outs[1];
    }
}

void EndResampleImage(MHandle arena, MEAN_RESAMPLER* state)
{
    if (state == nullptr)
        return;
    // Either pointer can be null when BeginResampleImage calls this after a failed allocation.
    if (state->pTumble != nullptr)
        free_word(arena, state->pTumble);
    if (state->pMeanRows != nullptr)
        MMemFree(arena, state->pMeanRows);
    MMemFree(arena, state);
}

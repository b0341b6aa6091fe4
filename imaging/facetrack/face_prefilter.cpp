// Window pre-filters, candidate scans and coordinate mapping of the face detector (see
// face_prefilter.h). Integer arithmetic only; products wrap in 32 bits as on the phone.
#include "face_prefilter.h"

#include <cstdlib>
#include <cstring>

#include "face_internal.h"

using namespace facetrack;

namespace {

// Sum of the pixels in columns [x0, x1) and rows [y0, y1) read from a sum image.
MLong boxSum(const afImage* s, MLong x0, MLong y0, MLong x1, MLong y1)
{
    // No range check here: callers must keep x1 and y1 inside the sum image, which is why the map
    // loops below stop short of the right and bottom borders.
    const MLong* r0 = row32(s, y0);
    const MLong* r1 = row32(s, y1);
    return r1[x1] - r1[x0] - r0[x1] + r0[x0];
}

// Scales a bar response by 1/16 and clamps it to a byte. A response of 800 is stored as 50;
// negative responses, where the bar is brighter than its surroundings, become 0.
MByte edgeValue(MLong v)
{
    if (v < 0)
        return 0;
    const MLong e = v >> 4;
    return e > 255 ? 255 : static_cast<MByte>(e);
}

void clearImage(afImage* img)
{
    // Clears by lineBytes, so row padding is zeroed as well; the product is formed in size_t.
    std::memset(img->pixels, 0, static_cast<size_t>(img->lineBytes) * img->height);
}

MLong detWidth(const FaceEngineContext* ctx) { return ctx->detectionWidth; }
MLong detHeight(const FaceEngineContext* ctx) { return ctx->detectionHeight; }

// A position outside the mask counts as closed, so the scans may probe past its edge. Values of 2
// and above, which the central scan reads as marks of tracked faces, are rejected here too.
bool maskIsOne(const afImage* mask, MLong row, MLong col)
{
    if (row < 0 || col < 0 || row >= mask->height || col >= mask->width)
        return false;
    return pix8(mask, col, row) == 1;
}

// Returns false once the list is full. The limit applies to *count, which several scans may share,
// so one list can be filled by successive calls. invDev stays 0 until ComputeInvVar has run over
// the list.
bool appendCandidate(
    WindowCandidate** out, MLong* count, const FaceEngineContext* ctx, MLong offset)
{
    if (*count >= ctx->candidateCapacity)
        return false;
    (*out)->offset = offset;
    (*out)->invDev = 0;
    ++*out;
    ++*count;
    return true;
}

template <typename SixSeg>
void scanSingle(MLong endY, MLong endX, MLong rowStep, MLong colStep, MLong startX, MLong startY,
    MLong m, const afImage* mask, const afImage* sum, MLong i, MLong L, MLong C, MLong n,
    MLong threshold, WindowCandidate** out, const afImage* edgeSum, MLong* count,
    const FaceEngineContext* ctx, MLong horizontal, SixSeg sixSeg)
{
    // A step of zero or less would never reach the end of the loops.
    if (rowStep <= 0 || colStep <= 0)
        return;
    const MLong sumW = stride32(sum);
    for (MLong y = startY; y < endY; y += rowStep) {
        for (MLong x = startX; x < endX; x += colStep) {
            // Rounds the 1/1024 position to the nearest pixel: 1536, which is 1.5 pixels, becomes
            // 2.
            const MLong X = (x + 512) >> 10, Y = (y + 512) >> 10;
            // The mask has half the resolution, hence the shift by 11. m is a quarter of the
            // window side, so the probed mask pixel lies under the window centre: side 40 at pixel
            // 20 gives 10 + 10 = 20, which is image pixel 40.
            if (!maskIsOne(mask, m + ((y + 512) >> 11), m + ((x + 512) >> 11)))
                continue;
            // Scale limit: L above the scale count C switches it off, otherwise scales up to L + 3
            // pass. With L = 4 and C = 20, scale 7 is scanned and scale 8 yields nothing.
            if (!(C < L || i - L <= 3))
                continue;
            const MLong o = X + Y * sumW;
            if (!sixSeg(o))
                continue;
            // The edge energy is demanded only while no face is being tracked; during tracking,
            // windows with weak edges go through to the cascade.
            if (ctx->trackedFrames == 0 && !afHaarEdge(edgeSum, X, Y, n, threshold, horizontal))
                continue;
            // A full list ends the whole scan, not just the row.
            if (!appendCandidate(out, count, ctx, o))
                return;
        }
    }
}

template <typename SixSeg>
void scanTwoScale(MLong endY, MLong endX, MLong m, MLong startX, MLong startY, const afImage* mask,
    const afImage* sum, MLong smallOffset, MLong n, MLong threshold, WindowCandidate** out,
    const afImage* edgeSum, MLong* count, const FaceEngineContext* ctx, MLong horizontal,
    SixSeg sixSeg)
{
    const MLong sumW = stride32(sum);
    // A step of 2 pixels moves exactly one pixel in the half-resolution mask, so no mask pixel of
    // the region is probed twice.
    for (MLong y = startY; y < endY; y += 2) {
        for (MLong x = startX; x < endX; x += 2) {
            if (!maskIsOne(mask, m + (y >> 1), m + (x >> 1)))
                continue;
            const MLong o = x + y * sumW;
            // Both window sizes are tested at one position; smallOffset moves from the large
            // window's corner to that of the small one.
            if (!sixSeg(o, o + smallOffset))
                continue;
            if (ctx->trackedFrames == 0 && !afHaarEdge(edgeSum, x, y, n, threshold, horizontal))
                continue;
            if (!appendCandidate(out, count, ctx, o))
                return;
        }
    }
}

} // namespace

MLong fpaf_GetHaarEdgeSumMap(FaceEngineContext* ctx, MLong orientation)
{
    // A null context also returns 0, so the result does not tell whether a map was built.
    if (ctx == nullptr)
        return 0;
    const afImage* S = ctx->sumImage;
    const MLong d = detWidth(ctx), G = detHeight(ctx);
    if (orientation <= 1) {
        afImage* map = ctx->hEdgeMap;
        // The loops below leave cells near the right and bottom borders untouched. Without
        // clearing, their values from an earlier run would enter the integral.
        clearImage(map);
        // Each cell compares a box 4 wide and 6 high with its middle two rows. Weight 3 cancels
        // flat areas (24 pixels against 3 x 8), and after the division by 16 the cell holds the
        // outer mean minus the bar mean: 100 around a bar of 50 gives 50. Cells start every 2
        // columns and 3 rows, with the box kept inside the image.
        for (MLong k = 0; 3 * k < G - 6 && k < map->height; ++k) {
            for (MLong j = 0; 2 * j < d - 4 && j < map->width; ++j) {
                const MLong x0 = 2 * j, x1 = 2 * j + 4, y0 = 3 * k;
                const MLong v
                    = boxSum(S, x0, y0, x1, y0 + 6) - 3 * boxSum(S, x0, y0 + 2, x1, y0 + 4);
                pix8(map, j, k) = edgeValue(v);
            }
        }
        fpaf_afIntegral(map, ctx->hEdgeSum, nullptr);
    } else {
        afImage* map = ctx->vEdgeMap;
        clearImage(map);
        // Row k = 0 would reach two rows above the image; it stays 0 like the cleared map.
        for (MLong k = 1; 2 * k < G - 4 && k < map->height; ++k) {
            // The same comparison turned by 90 degrees: a box 6 wide and 4 high against its middle
            // two columns, with cells every 3 columns and 2 rows. afHaarEdge must use matching
            // spacings.
            for (MLong j = 0; 3 * j < d - 6 && j < map->width; ++j) {
                const MLong x0 = 3 * j, y0 = 2 * k - 2;
                const MLong v
                    = boxSum(S, x0, y0, x0 + 6, y0 + 4) - 3 * boxSum(S, x0 + 2, y0, x0 + 4, y0 + 4);
                pix8(map, j, k) = edgeValue(v);
            }
        }
        fpaf_afIntegral(map, ctx->vEdgeSum, nullptr);
    }
    return 0;
}

MLong afHaarEdge(
    const afImage* edgeSum, MLong x, MLong y, MLong n, MLong threshold, MLong horizontal)
{
    MLong l, r, t, b;
    // Converts window limits to map cells; 341/1024 stands for one third. For y = 30 and n = 40, t
    // is 9 and b is 22; for x = 10, l is 5 and r is 24. The energy then covers rows 9 to 21 and
    // columns 5 to 23. The flag must match the map behind edgeSum, since the spacings are swapped
    // for vertical bars.
    if (horizontal) {
        t = ((341 * y - 1023) >> 10) + 1;
        b = ((341 * (y + n) - 1364) >> 10) + 1;
        l = ((x - 2) >> 1) + 1;
        r = ((x + n - 3) >> 1) + 1;
    } else {
        l = ((341 * x - 1023) >> 10) + 1;
        r = ((341 * (x + n) - 1364) >> 10) + 1;
        t = ((y - 2) >> 1) + 1;
        b = ((y + n - 3) >> 1) + 1;
    }
    // The window limits of the scans keep these inside the integral; a window that would
    // read outside it cannot pass.
    const MLong W = stride32(edgeSum);
    if (l < 0 || t < 0 || r < 0 || b < 0 || l >= edgeSum->width || r >= edgeSum->width
        || t >= edgeSum->height || b >= edgeSum->height) {
        return 0;
    }
    const MLong* I = reinterpret_cast<const MLong*>(edgeSum->pixels);
    const MLong energy = I[l + t * W] - I[r + t * W] - I[l + b * W] + I[r + b * W];
    // The comparison is strict, so a window without any edge energy fails even at threshold 0.
    return energy > threshold ? 1 : 0;
}

void PreCalculateSigFilter(SixSegGrid* grid, MLong a, const afImage* sumImage)
{
    const MLong W = stride32(sumImage);
    // Column borders at about 0.15, 0.375, 0.575 and 0.8 of the side. The last one is derived from
    // the others so that both outer columns have the same width: side 40 gives 6, 15, 23 and 32,
    // so 9, 8 and 9 pixels.
    const MLong x0 = (307 * a + 1024) >> 11, x1 = (3 * a + 4) >> 3, x2 = (589 * a + 512) >> 10;
    const MLong xs[4] = {x0, x1, x2, x1 + x2 - x0};
    const MLong y1 = (717 * a + 1024) >> 11;
    // Two rows of equal height, about 0.15 to 0.35 and 0.35 to 0.55 of the side; for 40 the
    // borders are 6, 14 and 22.
    const MLong ys[3] = {x0, y1, 2 * y1 - x0};
    grid->base = reinterpret_cast<const MLong*>(sumImage->pixels);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            grid->corner[4 * r + c] = xs[c] + ys[r] * W;
}

void PreCalculateSigFilter23(SixSegGrid* grid, MLong a, const afImage* sumImage, MLong orientation)
{
    const MLong W = stride32(sumImage);
    const MLong c = (307 * a + 1024) >> 11, h = (717 * a + 1024) >> 11, p = (819 * a + 512) >> 10;
    const MLong f = (589 * a + 512) >> 10, g = (3 * a + 4) >> 3;
    // Sideways grid: three columns by four rows, with Y running from bottom to top. Side 40 gives
    // X = 15, 23, 31 and Y = 32, 23, 15, 6 for orientation 3, but X = 6, 14, 22 and Y = 31, 22,
    // 14, 5 for orientation 2. The features index the corners in exactly this order.
    MLong X[3], Y[4];
    if (orientation == 3) {
        const MLong k = (307 * a + 256) >> 9;
        X[0] = 2 * k - p - 1;
        X[1] = k - 1;
        X[2] = p - 1;
        Y[0] = g + f - c;
        Y[1] = f;
        Y[2] = g;
        Y[3] = c;
    } else {
        X[0] = c;
        X[1] = h;
        X[2] = 2 * h - c;
        Y[0] = p - 1;
        Y[1] = f - 1;
        Y[2] = g - 1;
        Y[3] = g + f - p - 1;
    }
    grid->base = reinterpret_cast<const MLong*>(sumImage->pixels);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            grid->corner[4 * i + j] = X[i] + Y[j] * W;
}

MLong afSixSeg1_feature(const SixSegGrid* grid, MLong offset)
{
    MLong g[12];
    for (int k = 0; k < 12; ++k)
        g[k] = grid->base[grid->corner[k] + offset];
    // M is the sum of the middle column over both rows, L that of the two outer columns.
    const MLong M = g[1] - g[2] - g[9] + g[10];
    const MLong L = (g[0] - g[3] - g[8] + g[11]) - M;
    // D is the upper outer pair minus the lower outer pair, that is, eyes minus cheeks.
    const MLong D = (g[0] - g[1] + g[2] - g[3]) + (g[8] - g[9] + g[10] - g[11])
        + 2 * (g[5] + g[7] - g[4] - g[6]);
    // The outer columns together have 9/4 of the middle column's area (18 against 8 pixels wide at
    // side 40), so 9 * M >= 4 * L compares mean brightness: the bridge must be at least as bright
    // as the sides, and the eyes no brighter than the cheeks.
    return (9 * M >= 4 * L && D <= 0) ? 1 : 0;
}

MLong afSixSeg23_feature(const SixSegGrid* grid, MLong offset, MLong orientation)
{
    MLong g[12];
    for (int k = 0; k < 12; ++k)
        g[k] = grid->base[grid->corner[k] + offset];
    // Indices run along Y first here, so M is the middle band across both columns and L the two
    // bands above and below it.
    const MLong M = g[9] - g[10] - g[1] + g[2];
    const MLong L = (g[8] - g[11] - g[0] + g[3]) - M;
    // D is the left outer pair minus the right outer pair.
    const MLong D = (g[9] - g[10] + g[1] - g[2]) + 2 * (g[4] + g[6] - g[5] - g[7]) - (g[0] - g[3])
        - (g[8] - g[11]);
    if (9 * M < 4 * L)
        return 0;
    // The eye strip lies in the right column for orientation 3 and in the left one for orientation
    // 2, so the sign of the test flips with the orientation.
    return (orientation == 3 ? D >= 0 : D <= 0) ? 1 : 0;
}

void GetFaceCandidates(MLong endY, MLong endX, MLong rowStep, MLong colStep, MLong startX,
    MLong startY, MLong maskOffset, const afImage* mask, const afImage* sumImage, MLong scaleIndex,
    MLong limitIndex, MLong scaleCount, const SixSegGrid* grid, MLong n, MLong threshold,
    WindowCandidate** out, const afImage* edgeSum, MLong* count, const FaceEngineContext* ctx)
{
    // The constant 1 selects the cell spacing of the horizontal-bar map, so edgeSum must be
    // hEdgeSum here; the sideways scan passes 0 and needs vEdgeSum.
    scanSingle(endY, endX, rowStep, colStep, startX, startY, maskOffset, mask, sumImage, scaleIndex,
        limitIndex, scaleCount, n, threshold, out, edgeSum, count, ctx, 1,
        [grid](MLong o) { return afSixSeg1_feature(grid, o) != 0; });
}

void GetFaceCandidates23(MLong endY, MLong endX, MLong rowStep, MLong colStep, MLong startX,
    MLong startY, MLong maskOffset, const afImage* mask, const afImage* sumImage, MLong scaleIndex,
    MLong limitIndex, MLong scaleCount, const SixSegGrid* grid, MLong n, MLong threshold,
    WindowCandidate** out, const afImage* edgeSum, MLong* count, const FaceEngineContext* ctx,
    MLong orientation)
{
    scanSingle(endY, endX, rowStep, colStep, startX, startY, maskOffset, mask, sumImage, scaleIndex,
        limitIndex, scaleCount, n, threshold, out, edgeSum, count, ctx, 0,
        [grid, orientation](MLong o) { return afSixSeg23_feature(grid, o, orientation) != 0; });
}

void GetFaceCandidates_TwoScale(MLong endY, MLong endX, MLong maskOffset, MLong startX,
    MLong startY, const afImage* mask, const afImage* sumImage, const SixSegGrid* gridLarge,
    const SixSegGrid* gridSmall, MLong smallOffset, MLong n, MLong threshold, WindowCandidate** out,
    const afImage* edgeSum, MLong* count, const FaceEngineContext* ctx)
{
    // A position survives when either size passes, since both sizes are classified from the one
    // candidate.
    scanTwoScale(endY, endX, maskOffset, startX, startY, mask, sumImage, smallOffset, n, threshold,
        out, edgeSum, count, ctx, 1, [gridLarge, gridSmall](MLong o, MLong os) {
            return afSixSeg1_feature(gridLarge, o) != 0 || afSixSeg1_feature(gridSmall, os) != 0;
        });
}

void GetFaceCandidates_TwoScale23(MLong endY, MLong endX, MLong maskOffset, MLong startX,
    MLong startY, const afImage* mask, const afImage* sumImage, const SixSegGrid* gridLarge,
    const SixSegGrid* gridSmall, MLong smallOffset, MLong n, MLong threshold, WindowCandidate** out,
    const afImage* edgeSum, MLong* count, const FaceEngineContext* ctx, MLong orientation)
{
    scanTwoScale(endY, endX, maskOffset, startX, startY, mask, sumImage, smallOffset, n, threshold,
        out, edgeSum, count, ctx, 0, [gridLarge, gridSmall, orientation](MLong o, MLong os) {
            return afSixSeg23_feature(gridLarge, o, orientation) != 0
                || afSixSeg23_feature(gridSmall, os, orientation) != 0;
        });
}

// Mind the argument order: y comes before x.
MLong isInVeryfiedArea(const TrackedFaceList* list, const FaceEngineContext* ctx, MLong y, MLong x)
{
    (void)ctx;
    for (MLong j = 0; j < list->length; ++j) {
        // Flags 1 and 2 both count as measured. For faces with flag 0, the rectangle is not from
        // this frame and must not hide windows.
        if (list->updateFlag[j] == 0)
            continue;
        const FaceRect& r = list->measured[j];
        if (r.left < x && x < r.right && r.top < y && y < r.bottom)
            return 1;
    }
    return 0;
}

MLong is_equal(const FaceCandidate* a, const FaceCandidate* b)
{
    // The distance limit depends on a alone, so swapping the arguments can change the answer. For
    // a width of 50, the corners may differ by 15 pixels and b may be 36 to 70 wide.
    const MLong d = static_cast<MLong>(0.3 * a->width + 0.5);
    return std::abs(a->x - b->x) <= d && std::abs(a->y - b->y) <= d
            && b->width <= static_cast<MLong>(1.4 * a->width + 0.5)
            && a->width <= static_cast<MLong>(1.4 * b->width + 0.5)
        ? 1
        : 0;
}

namespace {

// Bit 1 of the result selects the right half and bit 0 the lower half. Detection and tracking
// frames each keep a quadrant of their own.
MLong quadrant(const FaceEngineContext* ctx)
{
    return ctx->detectFrame ? ctx->quadrantDetect : ctx->quadrantTrack;
}

MLong rotatedScaleOf(const FaceEngineContext* ctx, bool inverse)
{
    switch (ctx->rotatedScale) {
    case 1:
        return inverse ? ctx->midInvScale : ctx->midScale;
    case 2:
        return inverse ? ctx->invZoom : ctx->zoom;
    default:
        return inverse ? ctx->fineInvScale : ctx->fineScale;
    }
}

} // namespace

void TransformDetectionCoordinatestoImageCoordinates(MLong x, MLong y, MLong size,
    const FaceEngineContext* ctx, MLong* outX, MLong* outY, MLong* outSize)
{
    // Orientation 4 works on rows counted from the bottom, so the flip is undone before scaling.
    // Callers pass window centres: a flipped corner would be the wrong corner of the window.
    if (ctx->orientation == 4)
        y = detHeight(ctx) - 1 - y;
    switch (ctx->searchMode) {
    case 0:
        *outX = q10(x, ctx->zoom);
        *outY = q10(y, ctx->zoom);
        *outSize = q10(size, ctx->zoom);
        break;
    case 1:
        *outX = ctx->midOriginX + q10(x, ctx->midScale);
        *outY = ctx->midOriginY + q10(y, ctx->midScale);
        *outSize = q10(size, ctx->midScale);
        break;
    case 2:
        *outX = ctx->fineOriginX + q10(x, ctx->fineScale);
        *outY = ctx->fineOriginY + q10(y, ctx->fineScale);
        *outSize = q10(size, ctx->fineScale);
        break;
    case 3: {
        // Halves are rounded up: with an input width of 641, the right half starts at 321. The
        // inverse mapping uses the same rounding.
        const MLong q = quadrant(ctx);
        *outX = q10(x, ctx->fineScale) + ((q & 2) ? (ctx->inputWidth + 1) >> 1 : 0);
        *outY = q10(y, ctx->fineScale) + ((q & 1) ? (ctx->inputHeight + 1) >> 1 : 0);
        *outSize = q10(size, ctx->fineScale);
        break;
    }
    // Turns the point by 45 degrees about the image centres; rotationSign picks the direction.
    // Entries 0 to 2 of rotCoef serve this mapping and 3 to 5 the inverse, both with 18 fraction
    // bits.
    case 4: {
        const MLong cx = (detWidth(ctx) + 1) >> 1, cy = (detHeight(ctx) + 1) >> 1;
        const MLong ix = (ctx->inputWidth + 1) >> 1, iy = (ctx->inputHeight + 1) >> 1;
        const MLong K = ctx->rotCoef[ctx->rotatedScale == 1 ? 1 : (ctx->rotatedScale == 2 ? 2 : 0)];
        if (ctx->rotationSign == 0) {
            *outX = ix - (mulWrap(K, cx + cy - x - y) >> 18);
            *outY = iy + (mulWrap(K, cx - cy - x + y) >> 18);
        } else {
            *outX = ix - (mulWrap(K, cx - cy - x + y) >> 18);
            *outY = iy - (mulWrap(K, cx + cy - x - y) >> 18);
        }
        *outSize = mulWrap(size, rotatedScaleOf(ctx, false)) >> 10;
        break;
    }
    // Any other mode leaves the outputs unwritten, so searchMode must be 0 to 4.
    default:
        break;
    }
}

void TransformImageCoordinatestoDetectionCoordinates(MLong x, MLong y, MLong size,
    const FaceEngineContext* ctx, MLong* outX, MLong* outY, MLong* outSize)
{
    switch (ctx->searchMode) {
    case 0:
        *outX = q10(x, ctx->invZoom);
        *outY = q10(y, ctx->invZoom);
        *outSize = q10(size, ctx->invZoom);
        break;
    case 1:
        *outX = q10(x - ctx->midOriginX, ctx->midInvScale);
        *outY = q10(y - ctx->midOriginY, ctx->midInvScale);
        *outSize = q10(size, ctx->midInvScale);
        break;
    case 2:
        *outX = q10(x - ctx->fineOriginX, ctx->fineInvScale);
        *outY = q10(y - ctx->fineOriginY, ctx->fineInvScale);
        *outSize = q10(size, ctx->fineInvScale);
        break;
    case 3: {
        const MLong q = quadrant(ctx);
        // The quadrant's origin is removed before scaling, the reverse of the order in the forward
        // mapping.
        if (q & 1)
            y -= (ctx->inputHeight + 1) >> 1;
        if (q & 2)
            x -= (ctx->inputWidth + 1) >> 1;
        *outX = q10(x, ctx->fineInvScale);
        *outY = q10(y, ctx->fineInvScale);
        *outSize = q10(size, ctx->fineInvScale);
        break;
    }
    case 4: {
        const MLong cx = (detWidth(ctx) + 1) >> 1, cy = (detHeight(ctx) + 1) >> 1;
        const MLong ix = (ctx->inputWidth + 1) >> 1, iy = (ctx->inputHeight + 1) >> 1;
        const MLong K
            = ctx->rotCoef[3 + (ctx->rotatedScale == 1 ? 1 : (ctx->rotatedScale == 2 ? 2 : 0))];
        if (ctx->rotationSign == 0) {
            *outX = cx + (mulWrap(K, x - y - ix + iy) >> 18);
            *outY = cy + (mulWrap(K, x + y - ix - iy) >> 18);
        } else {
            *outX = cx + (mulWrap(K, x + y - ix - iy) >> 18);
            *outY = cy + (mulWrap(K, y - x + ix - iy) >> 18);
        }
        *outSize = mulWrap(size, rotatedScaleOf(ctx, true)) >> 10;
        break;
    }
    default:
        // Returns rather than breaks, because the flip below would read an outY that was not set.
        return;
    }
    // The flip comes last, in detection pixels, mirroring the forward mapping, where it comes
    // first.
    if (ctx->orientation == 4)
        *outY = detHeight(ctx) - 1 - *outY;
}

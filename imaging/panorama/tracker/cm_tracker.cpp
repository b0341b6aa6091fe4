// The preview feature tracker: corner response and selection, the pyramidal Lucas-Kanade
// flow in Q14 fixed point, and the per-frame matching that averages the features' motion.
#include "cm_tracker.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Measures how far the picture has moved between two frames, in whole pixels. KMCM_GlobalMatching
// turns a frame into 8-bit grey, then either picks corners afresh through CM_ResetTracker or
// follows the held ones with cmCalcOpticalFlowPyrLK and averages their shifts, adding corners when
// few survive. At its end the current image, pyramid and feature list become the previous ones, so
// frames must come in order. A tracker from KMCM_CreateTracker starts with a reset request, so its
// first frame yields corners and a shift of zero.
constexpr MLong kStripeRows = 16;
constexpr MLong kMaxWindow = 16; // largest window half-size the flow's patch buffers hold

// Keeps the low 32 bits, so a sum past the MLong range comes round instead of being undefined
// signed overflow: 2147483648 becomes -2147483648.
MLong Wrap(int64_t v) { return MLong(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Gives back the position i, j or k whose response is the middle one, not the response itself, so
// the caller can swap that entry. Responses 5, 9, 7 give k.
MLong Med3(const MLong* a, const MLong* r, MLong i, MLong j, MLong k)
{
    const MLong x = r[a[i]], y = r[a[j]], z = r[a[k]];
    if (x > y)
        return y > z ? j : (x > z ? k : i);
    return x > z ? i : (y > z ? k : j);
}

// Sorts the candidate indices a[lo..hi] by response, largest first.
void SortDesc(MLong* a, MLong lo, MLong hi, const MLong* r)
{
    // Quicksort while more than seven entries are left; shorter pieces drop to the insertion sort
    // below. The order of equal responses is not kept by the partition.
    while (hi - lo + 1 > 7) {
        const MLong n = hi - lo + 1;
        const MLong mid = lo + n / 2;
        MLong p;
        // Above 40 entries the pivot is the median of three medians, taken from the start, middle
        // and end. With n = 41 the step s is 5, so the nine positions are distinct.
        if (n > 40) {
            const MLong s = n / 8;
            p = Med3(a, r, Med3(a, r, lo, lo + s, lo + 2 * s), Med3(a, r, mid - s, mid, mid + s),
                Med3(a, r, hi - 2 * s, hi - s, hi));
        } else {
            p = Med3(a, r, lo, mid, hi);
        }
        std::swap(a[lo], a[p]);
        const MLong v = r[a[lo]];
        MLong i = lo, j = hi + 1;
        for (;;) {
            // Both scans stop at responses equal to the pivot, so runs of equal values are split
            // between the two sides. The checks against hi and lo keep the indices inside the
            // piece.
            while (r[a[++i]] > v)
                if (i == hi)
                    break;
            while (v > r[a[--j]])
                if (j == lo)
                    break;
            if (i >= j)
                break;
            std::swap(a[i], a[j]);
        }
        // j is now the last place whose response is not below the pivot, so the pivot moves there
        // and is final.
        std::swap(a[lo], a[j]);
        // Recursion takes the shorter side and the loop goes on with the longer one, which keeps
        // the stack depth near log2 of the count even for bad pivots.
        if (j - lo < hi - j) {
            SortDesc(a, lo, j - 1, r);
            lo = j + 1;
        } else {
            SortDesc(a, j + 1, hi, r);
            hi = j - 1;
        }
    }
    for (MLong i = lo + 1; i <= hi; ++i) {
        const MLong t = a[i];
        MLong j = i;
        for (; j > lo && r[a[j - 1]] < r[t]; --j)
            a[j] = a[j - 1];
        a[j] = t;
    }
}

// View of one pyramid level. data points into the source image or the pyramid buffer and is not
// owned.
struct Level {
    const MByte* data;
    MLong step;
    MLong width;
    MLong height;
};

// Levels 1..levels of an image stored one after another in its pyramid buffer; builds them
// unless built. Returns the number of levels that fit the buffer.
MLong PyramidLevels(const cmImage* image, cmImage* pyramid, MLong levels, bool built, Level* out)
{
    out[0] = {image->imageData, image->widthStep, image->width, image->height};
    MLong used = 0;
    for (MLong l = 1; l <= levels; ++l) {
        const Level& up = out[l - 1];
        const MLong w = (up.width + 1) / 2, h = (up.height + 1) / 2;
        // Rows are padded to a multiple of 8 bytes. For a 320 x 240 frame three levels take 19200
        // + 4800 + 1200 = 25200 bytes.
        const MLong step = (w + 7) & ~7;
        // A missing or full buffer ends the pyramid early and is no error: with no pyramid the
        // result is 0 and the flow works on the full image alone.
        if (pyramid == nullptr || used + step * h > pyramid->imageSize)
            return l - 1;
        MByte* dst = pyramid->imageData + used;
        if (!built) {
            // With an odd side the filter runs over the even part and the border call then gets
            // the full size. 161 columns need 81 results, and the even 160 account for only 80.
            const MLong ew = up.width & ~1, eh = up.height & ~1;
            if ((up.width | up.height) & 1) {
                (void)icmPyrDown_Gauss5x5_8u_C1R(up.data, up.step, dst, step, ew, eh, nullptr);
                (void)icmPyrDownBorder_8u_C1R(
                    up.data, up.step, up.width, up.height, dst, step, w, h, nullptr);
            } else {
                (void)icmPyrDown_Gauss5x5_8u_C1R(
                    up.data, up.step, dst, step, up.width, up.height, nullptr);
            }
        }
        out[l] = {dst, step, w, h};
        used += step * h;
    }
    return levels;
}

} // namespace

MLong KM_Mul(MLong a, MLong b)
{
    // With a = ah * 16384 + al and b split alike, a x b / 16384 falls into four terms that need no
    // 64-bit type. al and bl lie in 0..16383 even for negative inputs, as the shift rounds down:
    // -1 times 8192 gives -8192 + 8191 = -1.
    const MLong ah = a >> 14, al = a & 0x3FFF;
    const MLong bh = b >> 14, bl = b & 0x3FFF;
    const uint32_t r = uint32_t(bh) * uint32_t(al) + uint32_t(ah) * uint32_t(bl)
        + uint32_t(ah) * uint32_t(bh) * 16384u + uint32_t((al * bl) >> 14);
    return MLong(r);
}

void icmGetRectSubPix_8u32f_C1R(const MByte* src, MLong srcStep, MLong width, MLong height,
    MLong* dst, MLong dstW, MLong dstH, float cx, float cy)
{
    const float x0 = cx - float(dstW - 1) * 0.5f;
    const float y0 = cy - float(dstH - 1) * 0.5f;
    // Splits the top left sample position into a whole pixel and a Q14 fraction. With cx = 10.25
    // and dstW = 11, x0 is 5.25, so ix = 5 and ax = 4096.
    const MLong ix = MLong(x0), iy = MLong(y0);
    const MLong ax = MLong((x0 - float(ix)) * 16384.0f);
    const MLong ay = MLong((y0 - float(iy)) * 16384.0f);
    // Samples outside the image repeat its edge; the two rows of an output row are clamped
    // once, the two columns of each sample as it is taken.
    const MLong lastX = width - 1, lastY = height - 1;
    auto clamp = [](MLong v, MLong last) { return v < 0 ? 0 : (v > last ? last : v); };
    for (MLong r = 0; r < dstH; ++r) {
        const MByte* upper = src + clamp(iy + r, lastY) * srcStep;
        const MByte* lower = src + clamp(iy + r + 1, lastY) * srcStep;
        MLong* out = dst + r * dstW;
        for (MLong c = 0; c < dstW; ++c) {
            const MLong xa = clamp(ix + c, lastX), xb = clamp(ix + c + 1, lastX);
            // The two weights add up to 16384, which is one in Q14. Columns are blended first,
            // then the two rows with ay.
            const MLong top
                = KM_Mul(icm8x32fpTab[upper[xa]], 16384 - ax) + KM_Mul(icm8x32fpTab[upper[xb]], ax);
            const MLong bottom
                = KM_Mul(icm8x32fpTab[lower[xa]], 16384 - ax) + KM_Mul(icm8x32fpTab[lower[xb]], ax);
            out[c] = KM_Mul(top, 16384 - ay) + KM_Mul(bottom, ay);
        }
    }
}

bool icmIntersect(const MLong a[4], const MLong b[4], MLong out[4])
{
    // out is written even when the result is false, and then holds no usable window. Windows that
    // only touch count as empty.
    out[0] = a[0] > b[0] ? a[0] : b[0];
    out[1] = a[1] > b[1] ? a[1] : b[1];
    out[2] = a[2] < b[2] ? a[2] : b[2];
    out[3] = a[3] < b[3] ? a[3] : b[3];
    return out[0] < out[2] && out[1] < out[3];
}

// Works through the image in stripes of 16 rows: Sobel gradients, their three products per pixel,
// 3 x 3 sums, then one response per pixel. The response is a scaled determinant of the summed
// gradient matrix, not an eigenvalue. *maximum receives the largest response and is 0 for a flat
// image.
MLong icmMinEigenVal_8u32s_C1R(const MByte* src, MLong srcStep, MLong* response, MLong responseStep,
    MLong* maximum, MLong width, MLong height, MLong aperture, MLong block)
{
    if (src == nullptr || response == nullptr || maximum == nullptr)
        return CM_ERR_NULL;
    if (width <= 0 || height <= 0)
        return CM_ERR_SIZE;
    if (aperture != 3 || block != 3)
        return CM_ERR_ARGUMENT;
    *maximum = 0;
    cmFilterState *sx = nullptr, *sy = nullptr, *box = nullptr;
    MLong rc = icmSobelInitAlloc(width, CM_TYPE_8U, 3, 1, 0, &sx);
    if (rc == CM_OK)
        rc = icmSobelInitAlloc(width, CM_TYPE_8U, 3, 0, 1, &sy);
    if (rc == CM_OK)
        rc = icmBlurInitAlloc(width, CM_TYPE_32S, 3, {3, 3}, &box);
    // The filters report how many rows they delivered, which may differ from the rows given, so
    // gx, gy and prod have room for 17 rows and sums for 18.
    const MLong rows = kStripeRows + 1;
    auto* gx = static_cast<MShort*>(cmAlloc(MDWord(rows * width * 2)));
    auto* gy = static_cast<MShort*>(cmAlloc(MDWord(rows * width * 2)));
    auto* prod = static_cast<MLong*>(cmAlloc(MDWord(rows * width * 12)));
    auto* sums = static_cast<MLong*>(cmAlloc(MDWord((rows + 1) * width * 12)));
    if (rc == CM_OK && (gx == nullptr || gy == nullptr || prod == nullptr || sums == nullptr))
        rc = CM_ERR_MEMORY;
    MLong outRow = 0;
    for (MLong y0 = 0; rc == CM_OK && y0 < height; y0 += kStripeRows) {
        const MLong n = height - y0 < kStripeRows ? height - y0 : kStripeRows;
        // An image of 16 rows or fewer is first and last stripe at once, so both flags are set.
        // The filter states live across the stripes and depend on this order.
        MLong kind = (y0 == 0 ? CM_STRIPE_FIRST : 0) | (y0 + n >= height ? CM_STRIPE_LAST : 0);
        if (kind == 0)
            kind = CM_STRIPE_MIDDLE;
        cmSize a{width, n}, b{width, n};
        (void)icmSobel_8u16s_C1R(src + y0 * srcStep, srcStep, gx, width * 2, &a, sx, kind);
        (void)icmSobel_8u16s_C1R(src + y0 * srcStep, srcStep, gy, width * 2, &b, sy, kind);
        // a.height is the row count the Sobel call left behind. gy was fed the same stripe, so the
        // one count serves both.
        for (MLong i = 0; i < a.height * width; ++i) {
            const MLong dx = gx[i], dy = gy[i];
            prod[3 * i] = dx * dx;
            prod[3 * i + 1] = dx * dy;
            prod[3 * i + 2] = dy * dy;
        }
        cmSize c{width, a.height};
        (void)icmBlur_32s_CnR(prod, width * 12, sums, width * 12, &c, box, kind);
        for (MLong r = 0; r < c.height; ++r, ++outRow) {
            MLong* out = reinterpret_cast<MLong*>(
                reinterpret_cast<MByte*>(response) + outRow * responseStep);
            const MLong* s = sums + r * width * 3;
            for (MLong x = 0; x < width; ++x) {
                const MLong sxx = s[3 * x], sxy = s[3 * x + 1], syy = s[3 * x + 2];
                MLong v = 0;
                // Takes 500 off both diagonal sums and divides by 36720 before multiplying, to
                // keep the product small. sxx = 73940, syy = 100500, sxy = 36720 give 2 * 100000 -
                // 36720 = 163280. An sxx below 37220 makes the first factor zero, so the response
                // is zero.
                if (sxx > 500)
                    v = Wrap(
                        int64_t((sxx - 500) / 36720) * (syy - 500) - int64_t(sxy / 36720) * sxy);
                if (v < 0)
                    v = 0;
                out[x] = v;
                if (v > *maximum)
                    *maximum = v;
            }
        }
    }
    MPVoid p[4] = {gx, gy, prod, sums};
    for (auto& q : p)
        cmFree(&q);
    icmFilterFree(&sx);
    icmFilterFree(&sy);
    icmFilterFree(&box);
    return rc;
}

// *count is the room in corners on entry and the number found on return. It is cleared before the
// later checks, so a failing call leaves 0. Corners come strongest first, at whole pixel
// positions.
MLong cmGoodFeaturesToTrack(
    const cmImage* image, cmPoint2D32f* corners, MLong* count, double quality, MLong minDistance)
{
    if (image == nullptr)
        return CM_ERR_NULL;
    const MLong maxCount = count != nullptr ? *count : 0;
    if (count != nullptr)
        *count = 0;
    if (image->nChannels != 1)
        return CM_ERR_CHANNELS_CORNER;
    if (corners == nullptr || count == nullptr)
        return CM_ERR_NULL;
    if (maxCount <= 0)
        return CM_ERR_ARGUMENT;
    if (image->imageData == nullptr || image->depth != CM_DEPTH_8U)
        return CM_ERR_NULL;
    const MLong w = image->width, h = image->height;
    if (w <= 0 || h <= 0)
        return CM_OK;
    cmImage* resp = cmCreateImage(w, h, CM_DEPTH_32S, 1);
    auto* cand = static_cast<MLong*>(cmAlloc(MDWord(w * h * 4)));
    MLong rc = (resp == nullptr || cand == nullptr) ? CM_ERR_MEMORY : CM_OK;
    MLong maximum = 0;
    if (rc == CM_OK)
        rc = icmMinEigenVal_8u32s_C1R(image->imageData, image->widthStep,
            reinterpret_cast<MLong*>(resp->imageData), resp->widthStep, &maximum, w, h, 3, 3);
    // Drops weak responses relative to the strongest one: a maximum of 50000 with quality 0.1
    // gives a limit of 5000. What is still above zero afterwards is a candidate.
    if (rc == CM_OK)
        rc = cmThreshold(resp, resp, MLong(double(maximum) * quality));
    if (rc == CM_OK) {
        const MLong rstep = resp->widthStep / 4;
        const auto* r = reinterpret_cast<const MLong*>(resp->imageData);
        MLong n = 0;
        // The outermost pixels are left out, so an image under three pixels wide or high yields no
        // corner. A candidate is stored as y * rstep + x, with rstep counted in values rather than
        // bytes, and is taken apart again below with the same rstep.
        for (MLong y = 1; y < h - 1; ++y)
            for (MLong x = 1; x < w - 1; ++x)
                if (r[y * rstep + x] > 0)
                    cand[n++] = y * rstep + x;
        if (n > 1)
            SortDesc(cand, 0, n - 1, r);
        MLong found = 0;
        const MLong d2 = minDistance * minDistance;
        for (MLong i = 0; i < n && found < maxCount; ++i) {
            const MLong x = cand[i] % rstep, y = cand[i] / rstep;
            bool keep = true;
            // Greedy choice: as the strongest come first, a weaker corner gives way to those
            // already kept. With minDistance 10, an offset of (6, 8) gives 36 + 64 = 100 and is
            // still accepted. Only corners found in this call are compared.
            for (MLong k = 0; k < found && keep; ++k) {
                const MLong ex = x - MLong(corners[k].x), ey = y - MLong(corners[k].y);
                keep = ex * ex + ey * ey >= d2;
            }
            if (keep)
                corners[found++] = {float(x), float(y)};
        }
        *count = found;
    }
    MPVoid p = cand;
    cmFree(&p);
    cmReleaseImage(&resp);
    return rc;
}

// Follows features from previous to next, from the coarsest level down to full size, each level
// refining the result of the one above. window holds half-sizes, so {5, 5} means 11 x 11 cells. A
// lost feature gets status 0 and keeps its starting point in nextFeatures; the call itself still
// succeeds.
MLong cmCalcOpticalFlowPyrLK(const cmImage* previous, const cmImage* next, cmImage* prevPyramid,
    cmImage* nextPyramid, const cmPoint2D32f* prevFeatures, cmPoint2D32f* nextFeatures, MLong count,
    cmSize window, MLong levels, MByte* status, float* error, cmTermCriteria criteria, MLong flags)
{
    if (previous == nullptr || next == nullptr)
        return CM_ERR_NULL;
    if (previous->nChannels != 1 || next->nChannels != 1 || previous->depth != CM_DEPTH_8U
        || next->depth != CM_DEPTH_8U)
        return CM_ERR_TYPE;
    if (previous->width != next->width || previous->height != next->height
        || previous->widthStep != next->widthStep)
        return CM_ERR_SIZE_MISMATCH;
    // Each level has about a quarter of the area above it, and 1/4 + 1/16 + ... tends to 1/3,
    // hence this lower bound for a pyramid buffer.
    const MLong need = ((previous->width + 7) & ~7) * previous->height / 3;
    if ((prevPyramid != nullptr && prevPyramid->imageSize < need)
        || (nextPyramid != nullptr && nextPyramid->imageSize < need))
        return CM_ERR_ARGUMENT;
    if (prevFeatures == nullptr || nextFeatures == nullptr)
        return CM_ERR_NULL;
    if (window.width < 2 || window.height < 2)
        return CM_ERR_SIZE;
    if (flags < 0 || flags > 7)
        return CM_ERR_FLAGS;
    if (count < 1)
        return CM_ERR_RANGE;
    if (previous->imageData == nullptr || next->imageData == nullptr || status == nullptr)
        return CM_ERR_NULL;
    if (((flags & CM_LKFLOW_PYR_A_READY) && prevPyramid == nullptr)
        || ((flags & CM_LKFLOW_PYR_B_READY) && nextPyramid == nullptr))
        return CM_ERR_FLAGS;
    if (levels < 0)
        return CM_ERR_RANGE;
    if (criteria.type < 1 || criteria.type > 3)
        return CM_ERR_FLAGS;
    // Guards the fixed stack buffers below, which are sized by kMaxWindow.
    if (window.width > kMaxWindow || window.height > kMaxWindow)
        return CM_ERR_SIZE;
    // Accuracy alone could loop without end, so 100 steps are the cap. With iterations alone
    // epsilon is 0 and the accuracy test below cannot succeed.
    if (criteria.type == CM_TERMCRIT_EPS)
        criteria.maxIter = 100;
    if (criteria.type == CM_TERMCRIT_ITER)
        criteria.epsilon = 0.0f;
    const float eps2 = criteria.epsilon * criteria.epsilon;

    for (MLong i = 0; i < count; ++i)
        status[i] = 1;
    if (!(flags & CM_LKFLOW_INITIAL_GUESSES))
        for (MLong i = 0; i < count; ++i)
            nextFeatures[i] = prevFeatures[i];

    Level pa[32], pb[32];
    // Levels 0 to 30 fit the 32 entries of pa and pb.
    if (levels > 30)
        levels = 30;
    MLong la = PyramidLevels(previous, prevPyramid, levels, flags & CM_LKFLOW_PYR_A_READY, pa);
    MLong lb = PyramidLevels(next, nextPyramid, levels, flags & CM_LKFLOW_PYR_B_READY, pb);
    // Both images must offer a level for it to be used, so the smaller count wins.
    levels = la < lb ? la : lb;

    const MLong ww = 2 * window.width + 1, wh = 2 * window.height + 1;
    // The patch of the previous image is one cell larger on each side, since a gradient needs the
    // neighbours of its cell. At half-size 16 it is 35 x 35.
    const MLong pw = ww + 2, ph = wh + 2;
    MLong patch[(2 * kMaxWindow + 3) * (2 * kMaxWindow + 3)];
    MLong jpatch[(2 * kMaxWindow + 1) * (2 * kMaxWindow + 1)];
    MLong iVal[(2 * kMaxWindow + 1) * (2 * kMaxWindow + 1)];
    MLong gxv[(2 * kMaxWindow + 1) * (2 * kMaxWindow + 1)];
    MLong gyv[(2 * kMaxWindow + 1) * (2 * kMaxWindow + 1)];

    const float scaleTop = std::ldexp(1.0f, -levels);
    for (MLong i = 0; i < count; ++i) {
        // The extra half is undone by the doubling at the top of the level loop. With x = 100 and
        // three levels, 6.25 becomes 12.5 at level 3 and, without any correction, 100 at level 0.
        float vx = nextFeatures[i].x * scaleTop * 0.5f;
        float vy = nextFeatures[i].y * scaleTop * 0.5f;
        bool lost = false;
        float errSum = 0.0f;
        for (MLong l = levels; l >= 0 && !lost; --l) {
            const Level& A = pa[l];
            const Level& B = pb[l];
            vx *= 2.0f;
            vy *= 2.0f;
            const float sc = std::ldexp(1.0f, -l);
            const float ux = prevFeatures[i].x * sc, uy = prevFeatures[i].y * sc;
            icmGetRectSubPix_8u32f_C1R(A.data, A.step, A.width, A.height, patch, pw, ph, ux, uy);
            for (MLong cy = 0; cy < wh; ++cy) {
                const MLong* up = patch + cy * pw;
                const MLong* mid = up + pw;
                const MLong* dn = mid + pw;
                // Gradient weights 3, 10, 3 over 32 in Q14, as 1536 / 16384 = 3/32. They sum to
                // one half and the difference spans two pixels, so a ramp of one grey step per
                // pixel gives a gradient of one.
                auto s
                    = [&](MLong c) { return KM_Mul(1536, up[c] + dn[c]) + KM_Mul(5120, mid[c]); };
                auto d = [&](MLong c) { return dn[c] - up[c]; };
                for (MLong cx = 0; cx < ww; ++cx) {
                    gxv[cy * ww + cx] = s(cx + 2) - s(cx);
                    gyv[cy * ww + cx] = KM_Mul(1536, d(cx) + d(cx + 2)) + KM_Mul(5120, d(cx + 1));
                    iVal[cy * ww + cx] = mid[cx + 1];
                }
            }
            // Limits the window to cells inside the image, in window coordinates so that it can be
            // intersected with jwin. With ux = 3 and half-size 5, iux is -2 and the first two
            // columns are left out.
            const MLong iux = MLong(ux) - window.width, iuy = MLong(uy) - window.height;
            const MLong iwin[4] = {iux < 0 ? -iux : 0, iuy < 0 ? -iuy : 0,
                A.width - iux < ww ? A.width - iux : ww, A.height - iuy < wh ? A.height - iuy : wh};
            // No real window holds -1, so the first iteration of a level is bound to compute the
            // gradient matrix.
            MLong prevWin[4] = {-1, -1, -1, -1};
            float gxx = 0, gxy = 0, gyy = 0, invD = 0;
            float pdx = 0, pdy = 0;
            for (MLong it = 0; it < criteria.maxIter; ++it) {
                const MLong ivx = MLong(vx) - window.width, ivy = MLong(vy) - window.height;
                const MLong jwin[4] = {ivx < 0 ? -ivx : 0, ivy < 0 ? -ivy : 0,
                    B.width - ivx < ww ? B.width - ivx : ww,
                    B.height - ivy < wh ? B.height - ivy : wh};
                MLong win[4];
                // No cell is inside both images any more, so the feature has left the picture.
                if (!icmIntersect(iwin, jwin, win)) {
                    lost = true;
                    break;
                }
                icmGetRectSubPix_8u32f_C1R(
                    B.data, B.step, B.width, B.height, jpatch, ww, wh, vx, vy);
                // The gradient sums depend only on the previous image and the overlap, so they are
                // reused until the overlap changes; only the difference sums are new each time.
                const bool changed = std::memcmp(win, prevWin, sizeof(win)) != 0;
                float bx = 0, by = 0;
                if (changed)
                    gxx = gxy = gyy = 0;
                errSum = 0;
                for (MLong y = win[1]; y < win[3]; ++y) {
                    // Integer Q14 sums cover one row, at most 33 cells, and then move to float.
                    MLong rxx = 0, rxy = 0, ryy = 0, rbx = 0, rby = 0;
                    for (MLong x = win[0]; x < win[2]; ++x) {
                        const MLong k = y * ww + x;
                        const MLong diff = iVal[k] - jpatch[k];
                        rbx = Wrap(int64_t(rbx) + KM_Mul(diff, gxv[k]));
                        rby = Wrap(int64_t(rby) + KM_Mul(diff, gyv[k]));
                        if (changed) {
                            rxx = Wrap(int64_t(rxx) + KM_Mul(gxv[k], gxv[k]));
                            rxy = Wrap(int64_t(rxy) + KM_Mul(gxv[k], gyv[k]));
                            ryy = Wrap(int64_t(ryy) + KM_Mul(gyv[k], gyv[k]));
                        }
                        const float e = float(diff) * (1.0f / 16384.0f);
                        errSum += e * e;
                    }
                    bx += float(rbx) * (1.0f / 16384.0f);
                    by += float(rby) * (1.0f / 16384.0f);
                    if (changed) {
                        gxx += float(rxx) * (1.0f / 16384.0f);
                        gxy += float(rxy) * (1.0f / 16384.0f);
                        gyy += float(ryy) * (1.0f / 16384.0f);
                    }
                }
                if (changed) {
                    const float D = gxx * gyy - gxy * gxy;
                    // A determinant this small means the window is flat or has structure in one
                    // direction only, so the shift cannot be solved. The test also keeps the
                    // division below away from zero.
                    if (D < std::ldexp(1.0f, -23)) {
                        lost = true;
                        break;
                    }
                    invD = 1.0f / D;
                    std::memcpy(prevWin, win, sizeof(win));
                }
                // Solves the 2 x 2 system by Cramer's rule. gxx = 4, gyy = 2, gxy = 0, bx = 2, by
                // = 1 give D = 8 and a step of (0.5, 0.5).
                const float ddx = (gyy * bx - gxy * by) * invD;
                const float ddy = (gxx * by - gxy * bx) * invD;
                vx += ddx;
                vy += ddy;
                if (ddx * ddx + ddy * ddy < eps2)
                    break;
                // The step undoes the one before, so the search swings between two points and is
                // ended halfway: steps of +0.3 and -0.3 finish at +0.15.
                if (it > 0 && std::fabs(ddx + pdx) < 0.01f && std::fabs(ddy + pdy) < 0.01f) {
                    vx -= ddx * 0.5f;
                    vy -= ddy * 0.5f;
                    break;
                }
                pdx = ddx;
                pdy = ddy;
            }
        }
        if (lost) {
            status[i] = 0;
        } else {
            // Level 0 is full size, so no scaling is left. The error is the root of the summed
            // squares from the last iteration, measured before its step was added.
            nextFeatures[i] = {vx, vy};
            if (error != nullptr)
                error[i] = std::sqrt(errSum);
        }
    }
    return CM_OK;
}

MLong CM_RGB24ToGrey(const MByte* frame, MLong width, MLong height, cmImage* grey, MLong order)
{
    if (frame == nullptr || grey == nullptr || grey->imageData == nullptr)
        return CM_ERR_NULL;
    if (width != grey->width || height != grey->height)
        return CM_ERR_SIZE_MISMATCH;
    // Input rows are padded to four bytes: 5 pixels take 15 bytes and a step of 16.
    const MLong step = ((width * 24 + 31) / 32) * 4;
    for (MLong y = 0; y < height; ++y) {
        const MByte* s = frame + y * step;
        MByte* d = grey->imageData + y * grey->widthStep;
        for (MLong x = 0; x < width; ++x, s += 3) {
            const MLong r = order == 0 ? s[0] : s[2];
            const MLong b = order == 0 ? s[2] : s[0];
            // The weights add up to 1024 and 512 rounds to nearest, so white stays 255.
            d[x] = MByte((306 * r + 601 * s[1] + 117 * b + 512) >> 10);
        }
    }
    return CM_OK;
}

// Returns a new image that the caller must release, or null when the rectangle does not lie wholly
// inside an 8-bit image. Rows are copied one by one because the two steps can differ.
cmImage* CM_CropImage(const cmImage* image, cmRect rect)
{
    if (image == nullptr || image->imageData == nullptr || rect.x < 0 || rect.y < 0
        || rect.width <= 0 || rect.height <= 0 || rect.x + rect.width > image->width
        || rect.y + rect.height > image->height || image->depth != CM_DEPTH_8U)
        return nullptr;
    cmImage* out = cmCreateImage(rect.width, rect.height, image->depth, image->nChannels);
    if (out == nullptr)
        return nullptr;
    const MLong ch = image->nChannels;
    for (MLong y = 0; y < rect.height; ++y)
        std::memcpy(out->imageData + y * out->widthStep,
            image->imageData + (rect.y + y) * image->widthStep + rect.x * ch,
            size_t(rect.width * ch));
    return out;
}

MLong KMCM_CreateTracker(cmTracker** tracker, MLong width, MLong height, MLong inputType)
{
    if (tracker == nullptr)
        return CM_ERR_NULL;
    *tracker = nullptr;
    auto* t = static_cast<cmTracker*>(cmAlloc(sizeof(cmTracker)));
    if (t == nullptr)
        return CM_ERR_MEMORY;
    // Zeroed pointers and an early inputType let KMCM_DestroyTracker clean up a tracker that is
    // only partly built.
    std::memset(t, 0, sizeof(*t));
    t->inputType = inputType;
    // For grey input current is only a header whose pixels will be the caller's frame, so
    // KMCM_DestroyTracker has to make the same distinction when it frees it.
    const bool callerGrey = inputType == CM_INPUT_GREY || inputType == CM_INPUT_GREY2;
    t->current = callerGrey ? CM_RenderImage(width, height, CM_DEPTH_8U, 1)
                            : cmCreateImage(width, height, CM_DEPTH_8U, 1);
    t->previous = cmCreateImage(width, height, CM_DEPTH_8U, 1);
    // Half the frame height gives the pyramid half the frame's area, above the third that the
    // levels need.
    t->pyramidCurrent = cmCreateImage(width, height / 2, CM_DEPTH_8U, 1);
    t->pyramidPrevious = cmCreateImage(width, height / 2, CM_DEPTH_8U, 1);
    t->previousFeatures
        = static_cast<cmPoint2D32f*>(cmAlloc(CM_MAX_FEATURES * sizeof(cmPoint2D32f)));
    t->currentFeatures
        = static_cast<cmPoint2D32f*>(cmAlloc(CM_MAX_FEATURES * sizeof(cmPoint2D32f)));
    if (t->current == nullptr || t->previous == nullptr || t->pyramidCurrent == nullptr
        || t->pyramidPrevious == nullptr || t->previousFeatures == nullptr
        || t->currentFeatures == nullptr) {
        KMCM_DestroyTracker(&t);
        return CM_ERR_MEMORY;
    }
    std::memset(t->previous->imageData, 0, size_t(t->previous->imageSize));
    // previous is still blank, so the first frame must pick corners rather than be matched against
    // it.
    t->resetRequest = 1;
    *tracker = t;
    return CM_OK;
}

void KMCM_DestroyTracker(cmTracker** tracker)
{
    if (tracker == nullptr || *tracker == nullptr)
        return;
    cmTracker* t = *tracker;
    MPVoid f[2] = {t->previousFeatures, t->currentFeatures};
    for (auto& p : f)
        cmFree(&p);
    cmReleaseImage(&t->pyramidCurrent);
    cmReleaseImage(&t->pyramidPrevious);
    cmReleaseImage(&t->previous);
    if (t->inputType == CM_INPUT_GREY || t->inputType == CM_INPUT_GREY2)
        CM_FreeImage(t->current);
    else
        cmReleaseImage(&t->current);
    MPVoid p = t;
    cmFree(&p);
    *tracker = nullptr;
}

// reach-kept: the tracker's feature query as its Part lists it; nothing in this system calls
// it
MLong KMCM_GetFeaturePoints(const cmTracker* tracker, MLong* points, MLong* count)
{
    if (tracker == nullptr || points == nullptr || count == nullptr)
        return CM_ERR_NULL;
    *count = tracker->featureCount;
    for (MLong i = 0; i < tracker->featureCount; ++i) {
        points[2 * i] = MLong(tracker->previousFeatures[i].x);
        points[2 * i + 1] = MLong(tracker->previousFeatures[i].y);
    }
    return CM_OK;
}

// featureCount goes in as the capacity and comes back as the number found. The corners land in
// currentFeatures, so the caller must still swap the lists. tracker must not be null.
MLong CM_ResetTracker(cmTracker* tracker)
{
    tracker->featureCount = CM_MAX_FEATURES;
    return cmGoodFeaturesToTrack(
        tracker->current, tracker->currentFeatures, &tracker->featureCount, 0.1, 10);
}

namespace {

// A top-up rectangle along one axis of size n for a displacement d.
void TopUpSpan(MLong d, MLong n, MLong* start, MLong* length)
{
    const MLong a = d < 0 ? -d : d;
    MLong s = d < 0 ? 10 * a : 0;
    MLong len = n - 10 * a;
    if (len < n / 3)
        len = n / 3;
    if (len > 2 * (n / 3))
        len = 2 * (n / 3);
    if (s + len > n)
        s = n - len;
    if (s < 0)
        s = 0;
    *start = s;
    *length = len;
}

} // namespace

// *dx and *dy are the mean shift from the previous frame to this one. They stay 0 when corners are
// picked afresh, so zero does not prove that the picture stood still.
MLong KMCM_GlobalMatching(cmTracker* tracker, const MByte* frame, MLong* dx, MLong* dy)
{
    if (tracker == nullptr || frame == nullptr || dx == nullptr || dy == nullptr)
        return CM_ERR_NULL;
    *dx = *dy = 0;
    cmTracker* t = tracker;
    MLong rc = CM_OK;
    switch (t->inputType) {
    case CM_INPUT_GREY:
    case CM_INPUT_GREY2:
        // Borrows the frame without copying, so it must have the row layout of current and stay
        // valid during the call.
        t->current->imageData = const_cast<MByte*>(frame);
        break;
    case CM_INPUT_RGB24:
        rc = CM_RGB24ToGrey(frame, t->current->width, t->current->height, t->current, 0);
        break;
    case CM_INPUT_BGR24:
        rc = CM_RGB24ToGrey(frame, t->current->width, t->current->height, t->current, 1);
        break;
    default:
        rc = CM_ERR_TYPE;
        break;
    }
    if (rc == CM_OK) {
        // Under three features no shift is measured. The flow did not run on this path, so no
        // pyramid of this frame exists and the ready flag must be cleared for the next call.
        if (t->resetRequest != 0 || t->featureCount < 3) {
            rc = CM_ResetTracker(t);
            t->flowFlags = 0;
            t->resetRequest = 0;
        } else {
            MByte status[CM_MAX_FEATURES];
            const cmTermCriteria crit{CM_TERMCRIT_ITER | CM_TERMCRIT_EPS, 10, 0.1f};
            rc = cmCalcOpticalFlowPyrLK(t->previous, t->current, t->pyramidPrevious,
                t->pyramidCurrent, t->previousFeatures, t->currentFeatures, t->featureCount, {5, 5},
                3, status, nullptr, crit, t->flowFlags);
            if (rc == CM_OK) {
                // The flow has built the pyramid of the current frame, and the swap at the end
                // makes it the previous one, so the next call need not build it again.
                t->flowFlags |= CM_LKFLOW_PYR_A_READY;
                MLong n = 0;
                for (MLong i = 0; i < t->featureCount; ++i) {
                    // Closes the gaps left by lost features in place. n is at most i, so no unread
                    // entry is overwritten, and the three arrays stay in step.
                    if (status[i] != 1)
                        continue;
                    t->previousFeatures[n] = t->previousFeatures[i];
                    t->currentFeatures[n] = t->currentFeatures[i];
                    t->displacement[n][0] = t->currentFeatures[n].x - t->previousFeatures[n].x;
                    t->displacement[n][1] = t->currentFeatures[n].y - t->previousFeatures[n].y;
                    ++n;
                }
                t->featureCount = n;
            }
            const MLong n = t->featureCount;
            if (n <= 2) {
                rc = CM_ResetTracker(t);
            } else {
                float sx = 0, sy = 0;
                for (MLong i = 0; i < n; ++i) {
                    sx += t->displacement[i][0];
                    sy += t->displacement[i][1];
                }
                // Adds half the divisor away from zero so that the cast rounds to nearest: a sum
                // of 13 over 5 features gives (13 + 2) / 5 = 3, and -6 over 4 gives -2.
                const float half = float(n / 2);
                *dx = MLong((sx > 0 ? sx + half : sx - half) / float(n));
                *dy = MLong((sy > 0 ? sy + half : sy - half) / float(n));
                // With three or four survivors the free places are filled from the area where new
                // content appears. The shift is already settled, so the new corners first count in
                // the next call.
                if (n < 5) {
                    cmRect r{};
                    TopUpSpan(*dx, t->current->width, &r.x, &r.width);
                    TopUpSpan(*dy, t->current->height, &r.y, &r.height);
                    cmImage* crop = CM_CropImage(t->current, r);
                    if (crop == nullptr) {
                        rc = CM_ERR_NULL;
                    } else {
                        MLong more = CM_MAX_FEATURES - n;
                        rc = cmGoodFeaturesToTrack(crop, t->currentFeatures + n, &more, 0.1, 10);
                        for (MLong i = 0; i < more; ++i) {
                            // The corners were found in the crop, so its origin is added to bring
                            // them to frame coordinates.
                            t->currentFeatures[n + i].x += float(r.x);
                            t->currentFeatures[n + i].y += float(r.y);
                        }
                        t->featureCount = n + more;
                        cmReleaseImage(&crop);
                    }
                }
            }
        }
    }
    // Hand the current frame, pyramid and features on to the next call.
    if (t->inputType == CM_INPUT_GREY || t->inputType == CM_INPUT_GREY2) {
        // The caller's pixels must not be kept beyond the call, so grey frames are copied,
        // provided the sizes agree; converted frames just swap buffers.
        if (t->current->imageData != nullptr && t->current->imageSize == t->previous->imageSize)
            std::memcpy(
                t->previous->imageData, t->current->imageData, size_t(t->previous->imageSize));
    } else {
        std::swap(t->current, t->previous);
    }
    std::swap(t->pyramidCurrent, t->pyramidPrevious);
    std::swap(t->currentFeatures, t->previousFeatures);
    return rc;
}

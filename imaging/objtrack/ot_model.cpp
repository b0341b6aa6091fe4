// Object models and the particle-filter tracking cycle of the object tracker: kernel-weighted
// colour and edge histograms, texture-density histograms, their similarities and likelihoods,
// the 37-particle prediction, measurement and estimate, the model update with its local search
// and loss test, the lost-object search pattern and the refinement by luminance profiles.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mmem.h"
#include "ot_records.h"

namespace {

// Particle pattern (Q15 offsets).
const MLong kDx[OT_PARTICLES] = {0, 3276, 0, -3276, 0, 9268, -9268, -9268, 9268, 16384, 0, -16383,
    0, 18536, -18536, -18536, 18536, 32768, 0, -32767, 0, 30121, -30121, -30121, 30121, 49152, 0,
    -49151, 0, 65536, 0, -65535, 0, 46340, -46340, -46341, 46340};
// Paired with kDx by index. A value of 32768 is one unit: entry 0 is the centre itself and the
// rings around it lie 0.1 to 2 units out. The propagation step scales the unit to reduced pixels.
const MLong kDy[OT_PARTICLES] = {0, 0, 3276, 0, -3276, 9268, 9268, -9268, -9268, 0, 16383, 0,
    -16383, 18536, 18536, -18536, -18536, 0, 32767, 0, -32767, 30121, 30121, -30121, -30121, 0,
    49151, 0, -49151, 0, 65535, 0, -65535, 46340, 46341, -46340, -46341};

// Coarse pass of the local search: eight positions about 8 reduced pixels from the start, the
// diagonals at (6, 6).
const MLong kMicroX[8] = {-8, 0, 8, 0, -6, 6, -6, 6};
const MLong kMicroY[8] = {0, -8, 0, 8, -6, -6, 6, 6};
// Fine pass, tried after the coarse one: four positions 3 reduced pixels away.
const MLong kMicroX1[4] = {-3, 0, 3, 0};
const MLong kMicroY1[4] = {0, -3, 0, 3};

// Q15 values rounded down: first[k] is e^-k, from 32768 at k = 0 to 0 at k = 11, and second[k] is
// e^(-k/10).
struct ExpTables {
    MLong first[12];
    MLong second[41];
};
const ExpTables& expTables()
{
    // A function-local static is filled once, on the first call, so later lookups cost no exp().
    static const ExpTables t = [] {
        ExpTables e{};
        for (int k = 0; k < 12; ++k)
            e.first[k] = static_cast<MLong>(std::floor(32768.0 * std::exp(-k)));
        for (int k = 0; k < 41; ++k)
            e.second[k] = static_cast<MLong>(std::floor(32768.0 * std::exp(-k / 10.0)));
        return e;
    }();
    return t;
}

// Position of the highest set bit, counted from 1: 0 gives 0, 255 gives 8 and 256 gives 9. The
// normalisations choose their shifts by it.
MLong bitLength(MDWord v)
{
    MLong n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

inline MLong maxL(MLong a, MLong b) { return a > b ? a : b; }
inline MLong minL(MLong a, MLong b) { return a < b ? a : b; }
inline MLong clampL(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Nearest whole number of a Q15 value, halves going up: 49152 (1.5) gives 2.
inline MLong roundQ15(MLong v) { return (v + 16384) >> 15; }

// A box cut to the search window, with inclusive edges. kx and ky count the kernel columns and
// rows lost on the left and top, so the remaining pixels still meet their own weights.
struct Clip {
    MLong xs, xe, ys, ye, kx, ky;
};
// With cx = 10, hw = 24 and winLeft = 0 the box starts at xs = 0 and kx is 14. A box wholly
// outside the window comes back with an end before its start, which the histogram builders test
// for.
Clip clipBox(const ObjectTracker* t, MLong cx, MLong cy, MLong hw, MLong hh)
{
    Clip c;
    c.xs = maxL(cx - hw, t->winLeft);
    c.xe = minL(cx + hw, t->winRight);
    c.ys = maxL(cy - hh, t->winTop);
    c.ye = minL(cy + hh, t->winBottom);
    c.kx = cx - hw < t->winLeft ? t->winLeft - (cx - hw) : 0;
    c.ky = cy - hh < t->winTop ? t->winTop - (cy - hh) : 0;
    return c;
}

// The caller owns the buffer and releases it with MMemFree. It needs no clearing here because both
// histogram builders zero their output first.
MDWord* tempModel(MHandle arena, MLong entries)
{
    return static_cast<MDWord*>(MMemAlloc(arena, entries * static_cast<MLong>(sizeof(MDWord))));
}

// Colour and texture score of a position (ModelUpdate's search).
MDWord textureAt(ObjectTracker* t, MHandle arena, MLong x, MLong y, MDWord* tex)
{
    // The histogram stays in tex. A failed computation scores 0, the worst match, so such a
    // position cannot win the search.
    if (KCModelComputation(t, arena, x, y, t->curHalfW, t->curHalfH, tex) != MOK)
        return 0;
    return KCMBCoef(tex, t->refTexture);
}

// The lower of the two scores counts seven eighths, so a position must match in both colour and
// texture. A colour score of 24000 with a texture score of 98304 blends to (168000 + 98304) / 8 =
// 33288.
MDWord blend(MDWord c, MDWord h)
{
    const MDWord lo = c < h ? c : h, hi = c < h ? h : c;
    return (7 * lo + hi) >> 3;
}

// Output centre of a Q15 reduced position.
MLong outOfQ15(MLong q, MDWord scale)
{
    // q >> 7 leaves 8 fraction bits and scale has 10, so a scale of 1024 is one to one. Position
    // 100 (3276800 in Q15) at scale 2048 gives (25600 * 512 + 32768) >> 16 = 200. The product is
    // formed in 64 bits because it can pass 32.
    return static_cast<MLong>(
        (static_cast<int64_t>(q >> 7) * static_cast<int64_t>(scale >> 2) + 32768) >> 16);
}

// Scores the estimated position, moves it if another one matches better, then decides whether the
// object is still held. The found and status flags set here decide what the cycle reports, and a
// very good match also feeds the colour reference. Needs the window, crop, particles and bestIndex
// of the current cycle.
MRESULT modelUpdate(ObjectTracker* t, MHandle arena)
{
    MDWord* colour = tempModel(arena, OT_COLOUR_BINS);
    MDWord* tex = tempModel(arena, OT_TEXTURE_BINS);
    if (colour == nullptr || tex == nullptr) {
        MMemFree(arena, colour);
        MMemFree(arena, tex);
        return MERR_NO_MEMORY;
    }
    const WorkingCrop& c = t->crop;
    // Leaves the histogram of the tried position in colour as well as returning its score, so each
    // call overwrites the one before.
    auto colourAt = [&](MLong x, MLong y) -> MDWord {
        if (KHModelComputation(t, arena, c.pixels, x, y, t->curHalfW, t->curHalfH, colour, c.height,
                c.width, c.lineBytes)
            != MOK)
            return 0;
        return KHMBCoef(colour, t->refColour);
    };
    MDWord h = colourAt(t->curX, t->curY);
    MDWord r;
    const MDWord best = t->bestCoef;
    // The weighted estimate is kept unless it scores more than 3000 below the best particle: with
    // a best of 30000, 27000 still passes. Testing best >= 3000 first keeps the unsigned
    // subtraction from wrapping.
    if (best >= 3000 && h >= best - 3000) {
        r = h;
    } else {
        // The estimate can fall between two good places and match neither, so the position goes
        // back to the best single particle, in all of its forms: frame, reduced and Q15.
        const MLong b = t->bestIndex;
        t->outX = outOfQ15(t->px[b], t->hScale);
        t->outY = outOfQ15(t->py[b], t->vScale);
        t->curX = roundQ15(t->px[b]);
        t->curY = roundQ15(t->py[b]);
        t->curQx = t->px[b];
        t->curQy = t->py[b];
        r = best;
        // The colour model used by the reference update is the one at the final position.
        colourAt(t->curX, t->curY);
    }
    const MDWord ct = textureAt(t, arena, t->curX, t->curY, tex);
    MDWord s = blend(ct, r);
    // Distance in frame pixels from the smoothed centre, the position this cycle started from.
    // More than 16 on either axis is a jump that calls for a closer look.
    auto far = [&] {
        const MLong dx = t->outX - t->smoothX, dy = t->outY - t->smoothY;
        return dx > 16 || dx < -16 || dy > 16 || dy < -16;
    };
    // Tries offsets around a fixed start and moves to the best. The score s is shared with the
    // code outside, so a second pass has to beat the result of the first.
    auto search = [&](const MLong* ox, const MLong* oy, int count) {
        const MLong sx = t->curX, sy = t->curY;
        MLong bx = sx, by = sy;
        for (int k = 0; k < count; ++k) {
            const MLong x = sx + ox[k], y = sy + oy[k];
            const MDWord hk = colourAt(x, y);
            // Colour is tested first, and a candidate that does not beat s on colour is dropped
            // before its texture histogram is built.
            if (hk <= s)
                continue;
            const MDWord sk = blend(textureAt(t, arena, x, y, tex), hk);
            if (sk > s) {
                s = sk;
                bx = x;
                by = y;
            }
        }
        t->curX = clampL(bx, 0, t->reducedWidth);
        t->curY = clampL(by, 0, t->reducedHeight);
        // The frame position follows at once, because the far() test before the second pass reads
        // it.
        t->outX = ot_ToFrame(t->curX, t->hScale);
        t->outY = ot_ToFrame(t->curY, t->vScale);
        if (bx != sx || by != sy)
            colourAt(t->curX, t->curY);
    };
    // From 28672 up the position stands as it is. Between 24064 and 28672 it is searched only
    // after a jump, and below 24064 in any case.
    if (s < 28672) {
        if (far() || s < 24064) {
            search(kMicroX, kMicroY, 8);
            if (far() || s < 24064)
                search(kMicroX1, kMicroY1, 4);
        }
    }
    const MLong W = t->frameWidth, H = t->frameHeight;
    // The box counts as inside while it keeps more than 15 pixels from the frame edges: for a
    // width of 320 and a half width of 24, outX runs from 40 to 279. Nearer the border the lower
    // threshold applies.
    const bool inside = t->outX - t->regionHalfW > 15 && t->outX + t->regionHalfW <= W - 17
        && t->outY - t->regionHalfH > 15 && t->outY + t->regionHalfH <= H - 17;
    const MDWord T = inside ? 24064 : 23040;
    // Holding and regaining the object use different thresholds: a held object is lost at 24064 or
    // less (23040 near the border), while a lost one needs more than 26624. The gap stops the
    // state from flipping on scores that hover around one value.
    if (t->status == 1) {
        if (s <= T) {
            // lostState is 0 while the object is held, so a loss makes it 1, and the search
            // pattern starts with its first step on the next cycle that fails.
            t->lostState += 1;
            t->status = 0;
            t->found = 0;
        } else {
            t->lostState = 0;
            t->found = 1;
        }
    } else if (s > 26624) {
        t->lostState = 0;
        t->status = 1;
        t->found = 1;
    } else {
        t->found = 0;
        t->status = 0;
        // Lost: the smoothed centre walks the search pattern.
        const MLong w12 = W / 12, w6 = W / 6, w3 = W / 3, h12 = H / 12, h6 = H / 6, h3 = H / 3;
        // One step is taken per failed cycle, relative to the last place. The walk visits eight
        // points a twelfth of the frame away, then eight a sixth away, and ends near its start
        // unless the frame edge or integer division shifts it. The next cycle searches around the
        // new centre.
        MLong X = t->smoothX, Y = t->smoothY;
        MLong k = t->lostState;
        auto move = [&](MLong dx, MLong dy) {
            X = clampL(X + dx, 0, W - 1);
            Y = clampL(Y + dy, 0, H - 1);
        };
        switch (k) {
        case 1:
            move(w12, 0);
            break;
        case 2:
            move(-w6, 0);
            break;
        case 3:
            move(w12, h12);
            break;
        case 4:
            move(0, -h6);
            break;
        case 5:
            move(-w12, h6);
            break;
        case 6:
            move(w6, -h6);
            break;
        case 7:
            move(0, h6);
            break;
        case 8:
            move(-w6, -h6);
            break;
        case 9:
            // The first move closes the inner ring and the second is already the first step of the
            // outer one.
            move(w12, h12);
            move(w6, 0);
            // Both moves are done, so the state goes on from 10 and the next step is 11.
            k = 10;
            break;
        case 10:
            move(w6, 0);
            break;
        case 11:
            move(-w3, 0);
            break;
        case 12:
            move(w6, h6);
            break;
        case 13:
            move(0, -h3);
            break;
        case 14:
            move(-w6, h3);
            break;
        case 15:
            move(w3, -h3);
            break;
        case 16:
            move(0, h3);
            break;
        case 17:
            move(-w3, -h3);
            break;
        case 18:
            move(w6, h6);
            break;
        default:
            break;
        }
        // After step 18 the pattern begins again at 1.
        if (k >= 1 && k <= 18)
            t->lostState = k == 18 ? 1 : k + 1;
        t->smoothX = X;
        t->smoothY = Y;
    }
    if (t->found == 1) {
        t->outHalfW = t->regionHalfW;
        t->outHalfH = t->regionHalfH;
        // Small movements are held back to keep the reported box steady. At width 320 tw is 1 and
        // shifts of up to 7 pixels (49 < 50) are ignored; at 640 it is 2 and the limit is 14.
        // Below 320 tw is 0 and every shift passes. The axes are treated separately.
        const MLong tw = W / 320;
        const MLong dx = t->outX - t->smoothX, dy = t->outY - t->smoothY;
        if (dx * dx < 50 * tw * tw)
            t->outX = t->smoothX;
        else
            t->smoothX = t->outX;
        if (dy * dy < 50 * tw * tw)
            t->outY = t->smoothY;
        else
            t->smoothY = t->outY;
    }
    // The colour reference adapts only on a very good match, so that background does not leak into
    // it. Its 256 colour bins move by rate / 32768 of the difference and the edge bins stay. With
    // rate 65, a reference bin of 1000 and a current bin of 3000 give 1003.
    if (s > 32440) {
        const MLong rate = t->updateRate;
        for (int i = 0; i < 256; ++i)
            t->refColour[i]
                = static_cast<MDWord>(((static_cast<int64_t>(t->refColour[i] >> 1) * (32768 - rate)
                                           + int64_t{rate} * (colour[i] >> 1))
                    >> 14));
    }
    MMemFree(arena, colour);
    MMemFree(arena, tex);
    return MOK;
}

MLong lumaSample(const OFFSCREEN* image, const MByte* row, MLong x)
{
    // Brightness of one pixel. The BGR formats use the green byte in its place, the packed YUV
    // ones the Y byte of the pair, and the rest read the luma plane directly.
    switch (image->u32PixelArrayFormat) {
    case OT_BGR24:
        return row[3 * x + 1];
    case OT_BGR32:
        return row[4 * x + 1];
    case OT_YUYV:
        return row[2 * x];
    case OT_UYVY:
        return row[2 * x + 1];
    default:
        return row[x];
    }
}

// Distance between profile samples in 1/1024 pixel, growing with the frame: 320 x 240 gives 32 *
// 32 = 1024, one pixel, and 640 x 480 gives two.
MLong profileStep(const ObjectTracker* t)
{
    return minL(t->frameHeight * 32 / 240, t->frameWidth / 10) * 32;
}

bool hasLuma(MLong fmt)
{
    return fmt == OT_BGR24 || fmt == OT_BGR32 || fmt == OT_YUYV || fmt == OT_UYVY
        || fmt == OT_YVU420_SEMI || fmt == OT_YUV420_SEMI || fmt == OT_YUV422_PLANAR
        || fmt == OT_YUV420_PLANAR;
}

// Finds the shift at which cur[k + s] fits ref[k] with the smallest sum of absolute differences.
// Samples without a partner are left out. A profile moved by exactly 2 samples gives shift 2 and
// cost 64, which is the penalty alone.
MLong shiftCost(const MLong* cur, const MLong* ref, MLong lo, MLong hi, MLong* best)
{
    MLong bestCost = 1 << 30, bestShift = 0;
    for (MLong s = lo; s <= hi; ++s) {
        // Each step of shift costs 32, so on a flat or noisy profile a small shift wins over a
        // distant chance match.
        MLong cost = 32 * (s < 0 ? -s : s);
        for (MLong k = 0; k < OT_PROFILE; ++k) {
            if (k + s < 0 || k + s >= OT_PROFILE)
                continue;
            const MLong d = cur[k + s] - ref[k];
            cost += d < 0 ? -d : d;
        }
        if (cost < bestCost) {
            bestCost = cost;
            bestShift = s;
        }
    }
    *best = bestShift;
    return bestCost;
}

} // namespace

MDWord KSOT_SQRT32(MDWord v)
{
    // A double holds every 32-bit value exactly and its square root is correctly rounded: the
    // root of a value just below a square stays more than 1/131072 below the integer, far above
    // the rounding step, so the truncation is the integer square root.
    return static_cast<MDWord>(std::sqrt(static_cast<double>(v)));
}

// Fills the weights for a box of half width a and half height b, in rows of 64 entries. They fall
// with the squared distance from the centre and stop at 0: for a = b = 24 the centre weighs 625,
// the middle of an edge 625 - 576 = 49 and a corner 0.
MRESULT CalcDisCoef(MHandle arena, MLong* kernel, MLong a, MLong b)
{
    // Two more than the larger half size, because squares[a + 1] and squares[b + 1] are read
    // below.
    const MLong n = maxL(a, b) + 2;
    auto* squares = static_cast<MLong*>(MMemAlloc(arena, n * static_cast<MLong>(sizeof(MLong))));
    if (squares == nullptr)
        return MERR_NO_MEMORY;
    for (MLong i = 0; i < n; ++i)
        squares[i] = i * i;
    const MLong c = maxL(squares[a + 1], squares[b + 1]);
    auto store = [&](MLong row, MLong col, MLong v) {
        const MLong i = row * 64 + col;
        if (i >= 0 && i < OT_KERNEL_ENTRIES)
            kernel[i] = v;
    };
    // One quadrant is computed and mirrored into the other three.
    for (MLong j = 0; j <= b; ++j)
        for (MLong k = 0; k <= a; ++k) {
            const MLong v = maxL(c - squares[a - k] - squares[b - j], 0);
            store(j, k, v);
            store(j, 2 * a - k, v);
            store(2 * b - j, k, v);
            store(2 * b - j, 2 * a - k, v);
        }
    MMemFree(arena, squares);
    return MOK;
}

// Scales the 256 colour bins and the 64 edge bins separately, each part to a sum of about 32768.
// Division rounds down, so no bin passes 32768 and the product of two bins fits 32 bits in
// KHMBCoef. An empty part stays zero.
void NormalizeModel(MDWord* model)
{
    for (int part = 0; part < 2; ++part) {
        MDWord* m = model + (part == 0 ? 0 : 256);
        const int count = part == 0 ? 256 : 64;
        MDWord S = 0;
        for (int i = 0; i < count; ++i)
            S += m[i];
        const MLong n = bitLength(S);
        // The factor carries more bits for large sums, and the bins are shifted down by as many,
        // which keeps the product within range. For a sum of 100000 n is 17, a is 21 and f is 20;
        // a bin holding it all becomes 20 * (100000 >> 6) = 31240.
        const MLong a = n <= 10 ? 15 : (n <= 26 ? n + 4 : 31);
        const MDWord f = static_cast<MDWord>((uint64_t{1} << a) / (S > 0 ? S : 1));
        for (int i = 0; i < count; ++i)
            m[i] = f * (m[i] >> (a - 15));
    }
}

// Same scheme for the two area bins and the 26 density bins, but with a rounded factor, so a part
// can end slightly above 32768: a single bin of 1000 gives 66 * 500 = 33000.
void NormalizeCModel(MDWord* model)
{
    for (int part = 0; part < 2; ++part) {
        MDWord* m = model + (part == 0 ? 0 : 2);
        const int count = part == 0 ? 2 : 26;
        MDWord S = 0;
        for (int i = 0; i < count; ++i)
            S += m[i];
        const MDWord s1 = S > 0 ? S : 1;
        const MLong n = bitLength(S);
        const MLong a = n <= 8 ? 15 : (n <= 24 ? n + 6 : 31);
        const MDWord f = static_cast<MDWord>(((uint64_t{1} << a) + s1 / 2) / s1);
        for (int i = 0; i < count; ++i)
            m[i] = f * (m[i] >> (a - 15));
    }
}

// Builds the colour and edge histogram of a box around (cx, cy), given in reduced coordinates,
// from every second pixel of every second row. Pixels near the centre weigh more through the
// kernel.
MRESULT KHModelComputation(ObjectTracker* t, MHandle arena, const MByte* crop, MLong cx, MLong cy,
    MLong hw, MLong hh, MDWord* model, MLong cropH, MLong cropW, MLong lineBytes)
{
    std::memset(model, 0, OT_COLOUR_BINS * sizeof(MDWord));
    // The kernel is kept for later calls, whatever their hw and hh, so the half sizes may change
    // only together with clearing kernelBuilt.
    if (t->kernelBuilt == 0) {
        if (CalcDisCoef(arena, t->kernel, hw, hh) != MOK)
            return MERR_NO_MEMORY;
        t->kernelBuilt = 1;
    }
    Clip c = clipBox(t, cx, cy, hw, hh);
    c.kx = minL(c.kx + 1, c.xe);
    c.ky = minL(c.ky + 1, c.ye);
    // A box with too little left inside the window gives an all-zero model, which scores 0 against
    // any reference.
    if ((c.ye - 1) - (c.ys + 1) <= 0 || (c.xe - 1) - (c.xs + 1) <= 0)
        return MOK;
    // Every read is clamped to the crop. The three rows a sample reads are clamped once per row;
    // its columns only where a neighbour falls outside the crop (this runs for every position a
    // search tries, so the reads stay plain).
    const MLong lastX = cropW - 1, lastY = cropH - 1;
    for (MLong y = c.ys + 1, kr = c.ky; y <= c.ye - 1; y += 2, kr += 2) {
        // Box coordinates are those of the reduced frame, while the crop starts at the window's
        // corner.
        const MLong ly = y - t->winTop;
        const MByte* above = crop + clampL(ly - 1, 0, lastY) * lineBytes + 1;
        const MByte* here = crop + clampL(ly, 0, lastY) * lineBytes;
        const MByte* below = crop + clampL(ly + 1, 0, lastY) * lineBytes + 1;
        for (MLong x = c.xs + 1, kc = c.kx; x <= c.xe - 1; x += 2, kc += 2) {
            const MLong lx = x - t->winLeft;
            MLong left = 3 * (lx - 1), mid = 3 * lx, right = 3 * (lx + 1);
            if (lx < 1 || lx >= lastX) {
                left = 3 * clampL(lx - 1, 0, lastX);
                mid = 3 * clampL(lx, 0, lastX);
                right = 3 * clampL(lx + 1, 0, lastX);
            }
            const MByte* p = here + mid;
            // Three bits of the first channel, three of the second and two of the third form the
            // bin: (200, 100, 50) gives 192 + 12 + 0 = 204.
            const MLong bin = (p[0] & 0xE0) | ((p[1] >> 5) << 2) | (p[2] >> 6);
            const MLong k = kr * 64 + kc; // kernel entry, kept in the table
            model[bin] += static_cast<MDWord>(k >= 0 && k < OT_KERNEL_ENTRIES ? t->kernel[k] : 0);
            // Second channel against its four neighbours: zero on flat areas, large on edges and
            // fine detail.
            MLong e = 4 * p[1] - here[left + 1] - here[right + 1] - above[mid] - below[mid];
            // Only the low byte of the magnitude is kept, so 300 counts as 44 and the bin index
            // stays below 64.
            e = (e < 0 ? -e : e) & 0xFF;
            model[256 + (e >> 2)] += static_cast<MDWord>(e);
            // The other bin of the pair gets the same amount, which softens the bin border: a
            // value of 37 adds 37 to bins 9 and 8.
            model[256 + ((e >> 2) ^ 1)] += static_cast<MDWord>(e);
        }
    }
    NormalizeModel(model);
    return MOK;
}

MRESULT KCModelComputation(
    ObjectTracker* t, MHandle arena, MLong cx, MLong cy, MLong hw, MLong hh, MDWord* model)
{
    (void)arena;
    // Needs t->kernel, which it does not build: KHModelComputation has to run first, as it does in
    // the cycle and in modelUpdate.
    std::memset(model, 0, OT_TEXTURE_BINS * sizeof(MDWord));
    const Clip c = clipBox(t, cx, cy, hw, hh);
    const MLong rw = t->reducedWidth;
    const MLong cropW = t->crop.width, cropH = t->crop.height;
    // Integral image in reduced-frame coordinates. Left of or above the window the sum is 0, and
    // past the other edges it stays at the last value. Rows are reducedWidth apart, not the crop
    // width.
    auto I = [&](MLong x, MLong y) -> MLong {
        const MLong lx = x - t->winLeft, ly = y - t->winTop;
        if (lx < 0 || ly < 0)
            return 0;
        return t->bufIntegral[minL(ly, cropH - 1) * rw + minL(lx, cropW - 1)];
    };
    if (c.xe < c.xs || c.ye < c.ys)
        return MOK;
    // Four corners give the number of mask pixels in the box. The first two bins hold that number
    // and the rest of the area.
    const MLong inside = I(c.xe, c.ye) + I(c.xs, c.ys) - I(c.xs, c.ye) - I(c.xe, c.ys);
    model[0] = static_cast<MDWord>(maxL(inside, 0));
    model[1] = static_cast<MDWord>(maxL((c.xe - c.xs) * (c.ye - c.ys) - inside, 0));
    // A box read inside the crop takes its four corners from two rows directly; one reaching
    // past an edge reads them clamped.
    for (MLong y = c.ys + 5, j = 0; y <= c.ye; y += 2, ++j) {
        const MLong ly = y - t->winTop;
        const MLong* above = ly - 5 >= 0 ? t->bufIntegral + minL(ly - 5, cropH - 1) * rw : nullptr;
        const MLong* below = above != nullptr ? t->bufIntegral + minL(ly, cropH - 1) * rw : nullptr;
        for (MLong x = c.xs + 5, i = 0; x <= c.xe; x += 2, ++i) {
            const MLong lx = x - t->winLeft;
            // Mask pixels in a 5 x 5 cell that ends at (x, y), hence 0 to 25 and 26 bins.
            const MLong n = above != nullptr && lx - 5 >= 0 && lx <= cropW - 1
                ? below[lx] + above[lx - 5] - above[lx] - below[lx - 5]
                : I(x, y) + I(x - 5, y - 5) - I(x, y - 5) - I(x - 5, y);
            // The weight is that of the cell's top-left corner: i = 0 means x = xs + 5 and kernel
            // column kx.
            const MLong k = (c.ky + 2 * j) * 64 + c.kx + 2 * i; // kernel entry, kept in the table
            model[2 + clampL(n, 0, 25)]
                += static_cast<MDWord>(k >= 0 && k < OT_KERNEL_ENTRIES ? t->kernel[k] : 0);
        }
    }
    NormalizeCModel(model);
    return MOK;
}

// Bhattacharyya similarity: the sum of sqrt(p * q) over the bins, near 32768 for equal models and
// 0 where no bin is shared. Colour counts three times as much as edges: 32000 and 24000 give
// 30000.
MDWord KHMBCoef(const MDWord* p, const MDWord* q)
{
    MDWord colour = 0, edge = 0;
    // Most bins of a colour model are empty, and an empty product adds nothing.
    for (int i = 0; i < 256; ++i)
        if (const MDWord v = p[i] * q[i]; v != 0)
            colour += KSOT_SQRT32(v);
    for (int i = 256; i < OT_COLOUR_BINS; ++i)
        if (const MDWord v = p[i] * q[i]; v != 0)
            edge += KSOT_SQRT32(v);
    return (3 * colour + edge) >> 2;
}

// Turns the distance between two texture models into a score, from 98304 for equal models down to
// 0 once the root reaches 128.
MDWord KCMBCoef(const MDWord* p, const MDWord* q)
{
    auto diff = [](MDWord a, MDWord b) -> int64_t { return a > b ? a - b : b - a; };
    const int64_t d0 = diff(p[0], q[0]), d1 = diff(p[1], q[1]);
    int64_t S = 0;
    for (int i = 2; i < OT_TEXTURE_BINS; ++i)
        S += diff(p[i], q[i]);
    int64_t m = S;
    // Density bins are also compared up to 5 bins apart. Scaling by 26 / n makes shorter overlaps
    // comparable with the full one.
    for (int s = -5; s <= 5; ++s) {
        int64_t sum = 0, n = 0;
        for (int i = 2; i < OT_TEXTURE_BINS; ++i) {
            const int k = (i - 2) + s;
            if (k < 0 || k > 25)
                continue;
            sum += diff(p[i], q[i + s]);
            ++n;
        }
        if (n > 0 && 26 * sum / n < m)
            m = 26 * sum / n;
    }
    // m starts at S and can only fall, so S - m is what shifting gains. With area differences of
    // 2000 each and no gain, D is 1625, its root 40 and the score 88 * 768 = 67584.
    const int64_t D = ((d0 + d1 + S - m) * 13) >> 5;
    const MDWord r
        = KSOT_SQRT32(static_cast<MDWord>(D < 0 ? 0 : (D > 0xFFFFFFFF ? 0xFFFFFFFF : D)));
    return r <= 128 ? (128 - r) * 768 : 0;
}

MDWord MSPFTExp(MLong a)
{
    const MDWord x = static_cast<MDWord>(-static_cast<int64_t>(a));
    const ExpTables& e = expTables();
    if (x >= 0x58000)
        return 0;
    // Exponents from -4 down to -11 interpolate between whole powers. For -4.5, x is 0x24000 and i
    // is 4: halfway between 600 and 220 gives 410. The cut at 0x58000 (11.0) keeps i + 1 inside
    // the table.
    if (x >= 0x20000) {
        const MDWord i = x >> 15;
        return static_cast<MDWord>(e.first[i + 1]
            + ((static_cast<int64_t>(e.first[i] - e.first[i + 1])
                   * (static_cast<int64_t>(i + 1) * 8192 - (x >> 2)))
                >> 13));
    }
    const MDWord i = x >> 14;
    return static_cast<MDWord>(e.second[i + 1]
        + ((static_cast<int64_t>(e.second[i] - e.second[i + 1])
               * (static_cast<int64_t>(i + 1) * 1024 - (x >> 4)))
            >> 11));
}

MDWord Likelihood(MDWord c)
{
    // A score of 32768 maps to exponent 0 and one of 16384 to -10 in Q15. Scores of 14745 and
    // below give 0, which the measurement step raises to 1.
    return MSPFTExp(static_cast<MLong>(20 * static_cast<int64_t>(c) - 655360));
}

// Scales the particle weights to a sum of about 32768 and stores their running sum in pcum. With
// all 37 weights at 1, n is 6, f is 56679 and each becomes 885, 32745 in total.
void ot_NormalizeWeights(ObjectTracker* t)
{
    MDWord W = 0;
    for (int i = 0; i < OT_PARTICLES; ++i)
        W += t->pweight[i];
    MLong n = bitLength(W), r = 0;
    if (n > 15) {
        r = n - 15;
        W >>= r;
        n = 15;
    }
    const MDWord f = static_cast<MDWord>((uint64_t{1} << (n + 15)) / (W > 0 ? W : 1));
    MDWord cum = 0;
    for (int i = 0; i < OT_PARTICLES; ++i) {
        MDWord w = static_cast<MDWord>((uint64_t{t->pweight[i] >> r} * f) >> n);
        // When the sum had to be shifted down, small weights would vanish; they keep at least 1.
        if (r > 0 && w == 0)
            w = 1;
        t->pweight[i] = w;
        cum += w;
        t->pcum[i] = cum;
    }
}

// Samples a square grid around the centre and returns the mean luminance of each grid row and
// column. The grid positions are left in gridCols and gridRows.
void ot_Profiles(
    ObjectTracker* t, const OFFSCREEN* image, MLong cx, MLong cy, MLong* rows, MLong* cols)
{
    const MLong step = profileStep(t);
    const MLong W = t->frameWidth, H = t->frameHeight;
    MLong lb = image->pixelArray.chunky.lLineBytes;
    if (image->u32PixelArrayFormat == OT_YUYV || image->u32PixelArrayFormat == OT_UYVY)
        lb &= ~1;
    for (MLong k = 0; k < OT_PROFILE; ++k) {
        // Samples beyond the frame repeat the border pixel. With a step of 2048 the first one lies
        // 64 pixels left of the centre.
        t->gridCols[k] = clampL(cx + (((k - 32) * step) >> 10), 0, W - 1);
        t->gridRows[k] = clampL(cy + (((k - 32) * step) >> 10), 0, H - 1);
    }
    const MByte* luma = ot_LumaPlane(image);
    MLong colSum[OT_PROFILE] = {};
    for (MLong r = 0; r < OT_PROFILE; ++r) {
        const MByte* row = luma + t->gridRows[r] * lb;
        MLong sum = 0;
        for (MLong c = 0; c < OT_PROFILE; ++c) {
            const MLong v = lumaSample(image, row, t->gridCols[c]);
            sum += v;
            colSum[c] += v;
        }
        // The shift is a mean only as long as OT_PROFILE is 64; the column sums below rely on the
        // same.
        rows[r] = sum >> 6;
    }
    for (MLong c = 0; c < OT_PROFILE; ++c)
        cols[c] = colSum[c] >> 6;
}

// Fine correction of the output centre: profiles taken there are aligned with the stored ones, and
// the best shift is turned back into pixels. It writes the smoothed centre too, so the next cycle
// starts from the corrected place.
void GetFineTarget(ObjectTracker* t, const OFFSCREEN* image)
{
    const MLong W = t->frameWidth, H = t->frameHeight;
    const MLong cx = t->outX, cy = t->outY;
    const MLong step = profileStep(t);
    const MLong first = (32 * step) / 1024;
    // Too near an edge the grid would be largely clamped samples, so the position is left as it
    // is.
    if (!(cx > 31 && cy > 31 && cx <= W - 32 && cy <= H - 32) || !hasLuma(t->pixelFormat)
        || cx - first <= 0 || cy - first <= 0)
        return;
    ot_Profiles(t, image, cx, cy, t->curRowProfile, t->curColProfile);
    MLong sx = 0, sy = 0;
    const MLong costX = shiftCost(t->curColProfile, t->refColProfile, -16, 15, &sx);
    const MLong costY = shiftCost(t->curRowProfile, t->refRowProfile, -16, 16, &sy);
    // Shifts count grid samples; step converts them to pixels, rounded. Three samples at step 2048
    // are 6 pixels.
    const MLong ny = clampL(cy + ((sy * step + 512) >> 10), 0, H);
    const MLong nx = clampL(cx + ((sx * step + 512) >> 10), 0, W);
    // A poor fit is trusted only in part: the references and the centre each take one eighth of
    // the change. From 100 with a target of 108 the centre moves to 101.
    if (costX + costY > 1600) {
        for (MLong k = 0; k < OT_PROFILE; ++k) {
            t->refRowProfile[k] = (7 * t->refRowProfile[k] + t->curRowProfile[k]) / 8;
            t->refColProfile[k] = (7 * t->refColProfile[k] + t->curColProfile[k]) / 8;
        }
        t->outX = t->smoothX = (7 * cx + nx) >> 3;
        t->outY = t->smoothY = (7 * cy + ny) >> 3;
        return;
    }
    t->outX = t->smoothX = nx;
    t->outY = t->smoothY = ny;
    if (sx != 0 || sy != 0) {
        // The grid clamps its samples to the frame, so a centre on the clamp's upper end
        // (column W or row H) is measured like any other.
        if (nx - first <= 0 || ny - first <= 0)
            return;
        // The references must describe the final centre, so a moved centre is measured again;
        // without a shift the current profiles already fit.
        ot_Profiles(t, image, nx, ny, t->curRowProfile, t->curColProfile);
    }
    std::memcpy(t->refRowProfile, t->curRowProfile, sizeof t->refRowProfile);
    std::memcpy(t->refColProfile, t->curColProfile, sizeof t->refColProfile);
}

MRESULT ot_TrackingCycle(ObjectTracker* t, MHandle arena, const OFFSCREEN* image, ObjectRect* out,
    ObjectTrackingCallback cb, MPVoid param)
{
    // Asked between the stages; a nonzero answer ends the cycle with the tracker's state as far as
    // it has been updated.
    auto cancelled = [&] { return cb != nullptr && cb(0, param) != 0; };
    // 1. Prediction.
    t->curX = ot_ToReduced(t->smoothX, t->hScale);
    t->curY = ot_ToReduced(t->smoothY, t->vScale);
    // A lost object is expected where the search pattern put it, without motion.
    if (t->status == 0) {
        t->predX = t->curX;
        t->predY = t->curY;
    } else if (t->prev2X < 0) {
        // With one earlier position, half of the last movement is added.
        t->predX = t->curX + (t->curX - t->prevX) / 2;
        t->predY = t->curY + (t->curY - t->prevY) / 2;
    } else {
        // With two, an eighth of the change in movement is added as well: 100, 104, 116 predicts
        // 116 + 6 + 1 = 123.
        t->predX = t->curX + (t->curX - t->prevX) / 2 + (t->curX - 2 * t->prevX + t->prev2X) / 8;
        t->predY = t->curY + (t->curY - t->prevY) / 2 + (t->curY - 2 * t->prevY + t->prev2Y) / 8;
    }
    // 2. Search window and conversion.
    t->winLeft = maxL(t->predX - t->curHalfW - 59, 0);
    t->winRight = minL(t->predX + t->curHalfW + 59, t->reducedWidth - 1);
    t->winTop = maxL(t->predY - t->curHalfH - 59, 0);
    t->winBottom = minL(t->predY + t->curHalfH + 59, t->reducedHeight - 1);
    // A prediction far enough outside the frame leaves no window, and the cycle ends before any
    // pixel is read.
    if (t->winRight < t->winLeft || t->winBottom < t->winTop) {
        *out = {KSOT_LOST_MARK, KSOT_LOST_MARK, KSOT_LOST_MARK, KSOT_LOST_MARK};
        t->status = 0;
        return MOK;
    }
    t->crop = {t->winRight - t->winLeft + 1, t->winBottom - t->winTop + 1, 1,
        ot_CropLineBytes(t->winRight - t->winLeft + 1), t->bufCrop};
    // Window and crop record are set before this call, as the tracker and the image are its only
    // inputs.
    ot_ZoomWindow(t, image);
    if (cancelled())
        return KSOT_ERR_CANCELLED;
    // 3.
    t->found = 0;
    if (cancelled())
        return KSOT_ERR_CANCELLED;
    // 4. Propagation.
    for (int i = 0; i < OT_PARTICLES; ++i) {
        MLong x, y;
        if (t->status == 1) {
            // A held object's particles spread around the prediction, one unit being 22.5 reduced
            // pixels without a second earlier position and 26.25 with it. The outermost, at 2
            // units, lie 45 or 52.5 pixels out, within the window's margin of 59.
            const bool young = t->prev2X < 0;
            x = (t->predX << 15) + (young ? kDx[i] * 90 / 4 : kDx[i] * 210 / 8);
            y = (t->predY << 15) + (young ? kDy[i] * 90 / 4 : kDy[i] * 210 / 8);
        } else {
            // A lost object is sought more widely, up to 60 pixels out.
            x = (t->curX << 15) + kDx[i] * 30;
            y = (t->curY << 15) + kDy[i] * 30;
        }
        t->px[i] = clampL(x, t->winLeft << 15, t->winRight << 15);
        t->py[i] = clampL(y, t->winTop << 15, t->winBottom << 15);
        t->phw[i] = t->curHalfW;
        t->phh[i] = t->curHalfH;
        t->pvx[i] = (kDx[i] * 30) >> 15;
        t->pvy[i] = (kDy[i] * 30) >> 15;
    }
    if (cancelled())
        return KSOT_ERR_CANCELLED;
    // 5. Measurement.
    const MDWord self = KCMBCoef(t->refTexture, t->refTexture);
    t->bestCoef = 0;
    t->bestIndex = 0;
    MDWord* tex = tempModel(arena, OT_TEXTURE_BINS);
    if (tex != nullptr) {
        for (int i = 0; i < OT_PARTICLES; ++i) {
            const MLong x = roundQ15(t->px[i]), y = roundQ15(t->py[i]);
            if (KHModelComputation(t, arena, t->crop.pixels, x, y, t->phw[i], t->phh[i],
                    t->pmodel[i], t->crop.height, t->crop.width, t->crop.lineBytes)
                != MOK)
                break;
            const MDWord h = KHMBCoef(t->pmodel[i], t->refColour);
            KCModelComputation(t, arena, x, y, t->phw[i], t->phh[i], tex);
            const MDWord c = KCMBCoef(tex, t->refTexture);
            // Texture relative to a perfect match, at most 1280.
            const MDWord factor = self > 0 ? static_cast<MDWord>((uint64_t{c} * 1280) / self) : 0;
            // Three quarters of the colour score plus up to 1280 / 4096 of it by texture: h =
            // 24000 and factor 640 give 18000 + 3750 = 21750.
            const MDWord coef = (3 * h >> 2) + static_cast<MDWord>((uint64_t{h} * factor) >> 12);
            t->pcoef[i] = coef;
            const MDWord w = Likelihood(coef);
            // A floor of 1 keeps the sum of the weights above zero.
            t->pweight[i] = w > 0 ? w : 1;
            if (coef > t->bestCoef) {
                t->bestCoef = coef;
                t->bestIndex = i;
            }
        }
        MMemFree(arena, tex);
    }
    ot_NormalizeWeights(t);
    if (cancelled())
        return KSOT_ERR_CANCELLED;
    // 6. Estimate.
    if (t->status == 1) {
        // History is kept only while the object is held; -1 marks that no second earlier position
        // exists.
        t->prev2X = t->prevX;
        t->prev2Y = t->prevY;
    } else {
        t->prev2X = t->prev2Y = -1;
    }
    // curX and curY still hold the position at the start of the cycle, so this has to come before
    // the estimate replaces them.
    t->prevX = t->curX;
    t->prevY = t->curY;
    MDWord wmax = 0;
    for (int i = 0; i < OT_PARTICLES; ++i)
        if (t->pweight[i] > wmax)
            wmax = t->pweight[i];
    int64_t SX = 0, SY = 0, W = 0;
    for (int i = 0; i < OT_PARTICLES; ++i) {
        // Weights up to a quarter of the largest are cut to 1, and 1 >> 3 adds nothing to the
        // position sums, so weak particles do not pull the estimate.
        if (t->pweight[i] <= (wmax >> 2))
            t->pweight[i] = 1;
        const int64_t w = t->pweight[i];
        // The shifts by 3, 11 and 1 together remove the 15 fraction bits, so SX sums weight times
        // whole reduced pixels.
        SX += ((w >> 3) * (t->px[i] >> 11)) >> 1;
        SY += ((w >> 3) * (t->py[i] >> 11)) >> 1;
        W += w;
    }
    MLong k = 0;
    // k makes up for a small sum: 8000 has 13 bits and k = 2, and n + k = 15 is what makes qx come
    // out in Q15.
    while (W > 0 && (W << k) <= 16383)
        ++k;
    MLong n = bitLength(static_cast<MDWord>(W));
    if (n > 15) {
        // Sum and position totals shrink by the same shift, so their quotient is kept.
        W >>= n - 15;
        SX >>= n - 15;
        SY >>= n - 15;
        n = 15;
    }
    const int64_t m = W > 0 ? ((int64_t{1} << (n + 15)) / W) << k : 0;
    const MLong qx = static_cast<MLong>(((m >> 3) * (SX >> 7) + 16) >> 5);
    const MLong qy = static_cast<MLong>(((m >> 3) * (SY >> 7) + 16) >> 5);
    t->curQx = qx;
    t->curQy = qy;
    t->curX = roundQ15(qx);
    t->curY = roundQ15(qy);
    t->outX = outOfQ15(qx, t->hScale);
    t->outY = outOfQ15(qy, t->vScale);
    t->outHalfW = ot_ToFrame(t->curHalfW, t->hScale);
    t->outHalfH = ot_ToFrame(t->curHalfH, t->vScale);
    if (cancelled())
        return KSOT_ERR_CANCELLED;
    // 7. Model update.
    if (t->modelUpdate != 0)
        (void)modelUpdate(t, arena);
    if (cancelled())
        return KSOT_ERR_CANCELLED;
    // 8. Profile refinement.
    if (t->status == 1 && t->pixelFormat != OT_YVU420_SEMI)
        GetFineTarget(t, image);
    // 9. Output.
    if (t->found != 0) {
        *out = {maxL(t->outX - t->outHalfW, 0), maxL(t->outY - t->outHalfH, 0),
            minL(t->outX + t->outHalfW, t->frameWidth - 1),
            minL(t->outY + t->outHalfH, t->frameHeight - 1)};
        // The next cycle reads status to choose between following the motion and searching.
        t->status = 1;
    } else {
        *out = {KSOT_LOST_MARK, KSOT_LOST_MARK, KSOT_LOST_MARK, KSOT_LOST_MARK};
        t->status = 0;
    }
    // A box without size is reported as lost whatever the score said.
    if (t->outHalfW <= 0 || t->outHalfH <= 0)
        *out = {KSOT_LOST_MARK, KSOT_LOST_MARK, KSOT_LOST_MARK, KSOT_LOST_MARK};
    return MOK;
}

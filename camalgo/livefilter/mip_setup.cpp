// Set-up of each effect in its stage: the parameter record checked for its size and copied,
// clamped, the tables its kernel reads, its plane actions and its margins; one set-up function an
// effect, reached through the effect table at the end of this file.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "mdenoise.h"
#include "mip_effects.h"
#include "mmem.h"

namespace {

// The lower bound is tested first, so with hi below lo a value under lo still gives lo.
MLong clampL(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool isRgb(const MIP_STAGE* s) { return s->pix.dwKind == kLayoutRgb; }
bool isGrey(const MIP_STAGE* s) { return s->pix.dwKind == kLayoutGrey; }
bool isYuvPlanar(const MIP_STAGE* s)
{
    // Layouts not listed here, RGB and grey among them, fall outside the planar group, so
    // setActions leaves their plane actions and fills alone.
    const MDWord k = s->pix.dwKind;
    return k == 2 || k == 4 || k == 8 || k == 16 || k == kLayoutSemiPlanar;
}

// The sRGB transfer curve from an encoded value to linear light, both on a 0 to 1 scale: a
// straight line near black, a power above it. An input of 0.5 gives about 0.214.
double decode(double x) { return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
// Inverse of decode. The two switch from line to power at the matching place, since 12.92 *
// 0.00304 is about 0.0393, so a value sent through both comes back nearly unchanged.
double encode(double y) { return y <= 0.00304 ? 12.92 * y : 1.055 * std::pow(y, 1 / 2.4) - 0.055; }

// A new table for the stage; composed with the one it holds (a merged run) by the caller.
MByte* takeTable(MIP_STAGE* s, MLong bytes, MLong kind, MByte** previous, MLong* previousKind)
{
    // The allocation comes before any change to the stage. On failure the stage keeps its old
    // table and the two output arguments are not written.
    auto* t = static_cast<MByte*>(MMemAlloc(nullptr, bytes));
    if (t == nullptr)
        return nullptr;
    // Entries that a set-up leaves out therefore read as 0; several set-ups count on this, for
    // instance for index 0 of a reciprocal table.
    MMemSet(t, 0, bytes);
    *previous = s->table;
    *previousKind = s->tableKind;
    // From here the stage refers to the new table and the caller holds the one remaining reference
    // to the old one, which it must free or compose.
    s->table = t;
    s->tableSize = bytes;
    s->tableKind = kind;
    return t;
}

void setMargins(MIP_STAGE* s, MLong m)
{
    MIP_EFFECTSLOT* slot = s->slot;
    // The same margin goes on all four sides, and the window is the margin on both sides plus the
    // centre: a margin of 1 gives a window of 3, a margin of 0 a window of 1.
    slot->lAbove = slot->lBelow = slot->lLeft = slot->lRight = m;
    slot->lWindow = 2 * m + 1;
}

void setActions(MIP_STAGE* s, MLong actions, MByte fill1 = 128, MByte fill2 = 128)
{
    // For the other layouts lPlaneActions keeps the 0 that mip_SetupEffect wrote beforehand, so
    // set-ups may call this without checking the layout themselves.
    if (!isYuvPlanar(s))
        return;
    s->slot->lPlaneActions = actions;
    s->slot->fill[0] = 0;
    // The default of 128 is neutral chroma, so a plane filled with it carries no colour; a set-up
    // that wants a tint passes other values.
    s->slot->fill[1] = fill1;
    s->slot->fill[2] = fill2;
}

// Tables of the hue/saturation family.
MRESULT hueSaturation(MIP_STAGE* s, MLong hue, MLong saturation)
{
    // The layout is checked before the parameters and the table are touched, so a refused stage
    // still has its old table.
    if (!isRgb(s))
        return MERR_UNSUPPORTED;
    s->param[0] = clampL(hue, -180, 180);
    const MLong sat = clampL(saturation, -100, 100);
    // The percentage becomes a 16.16 fraction with its sign turned round: a saturation of 50 is
    // stored as -32768, and -70 as 45875.
    s->param[1] = static_cast<MLong>(-(static_cast<int64_t>(sat) * 65536 / 100));
    for (int k = 0; k < 3; ++k) {
        // The two flags are opposites. A stored value of 0 or less, which means a saturation of 0
        // or more, sets clampLow, and a positive one sets clampHigh.
        s->clampLow[k] = s->param[1] < 1 ? 1 : 0;
        s->clampHigh[k] = s->param[1] < 1 ? 0 : 1;
    }
    MByte* prev;
    MLong prevKind;
    // 540 bytes are 28 for the seven rows of four shifts and 512 for 256 reciprocals of 16 bits.
    MByte* t = takeTable(s, 540, kTableData, &prev, &prevKind);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    // The old table is freed here because this function calls takeTable directly, not through
    // MipTableTake. mip_SetupEffect therefore sees neither table and composes nothing.
    MMemFree(nullptr, prev);
    // The seventh row repeats the first, so a row index of 6 gives the same shifts as an index of
    // 0.
    static const MByte kShifts[7][4] = {{16, 8, 0, 0}, {8, 16, 0, 0}, {0, 16, 8, 0}, {0, 8, 16, 0},
        {8, 0, 16, 0}, {16, 0, 8, 0}, {16, 8, 0, 0}};
    std::memcpy(t, kShifts, sizeof(kShifts));
    // The loop starts at 1 to avoid a division by zero, and entry 0 stays 0 from the fill. The
    // largest value, 30720 at i = 1, still fits a signed 16-bit number; i = 255 gives 120.
    for (int i = 1; i < 256; ++i) {
        const int16_t r = static_cast<int16_t>(30720 / i);
        std::memcpy(t + 28 + 2 * i, &r, 2);
    }
    return MOK;
}

// Natural cubic spline through (10k, y[k]), k = 0..10, sampled at x = 0..100.
void splineSamples(const double y[11], double out[101])
{
    double m[11] = {}; // second derivatives; zero at both ends
    double c[11] = {}, d[11] = {};
    // Tridiagonal system for m[1..9] with equal spacing 10: m[k-1] + 4 m[k] + m[k+1] = 6 (y[k+1] - 2y[k] + y[k-1]) / 100.
    for (int k = 1; k <= 9; ++k)
        d[k] = 6 * (y[k + 1] - 2 * y[k] + y[k - 1]) / 100;
    // Forward elimination of the tridiagonal system. The first row has no left neighbour because
    // m[0] is 0, so it is just divided by its diagonal of 4.
    c[1] = 1.0 / 4;
    d[1] = d[1] / 4;
    for (int k = 2; k <= 9; ++k) {
        // c stays below 0.27, so the denominator stays above 3.7 and the elimination needs no
        // pivoting or check for zero.
        const double denominator = 4 - c[k - 1];
        c[k] = 1 / denominator;
        d[k] = (d[k] - d[k - 1]) / denominator;
    }
    // Back substitution starts here without a c term because m[10] is 0 at the natural end.
    m[9] = d[9];
    for (int k = 8; k >= 1; --k)
        m[k] = d[k] - c[k] * m[k + 1];
    for (int x = 0; x <= 100; ++x) {
        // Capping k at 9 lets x = 100 use the last piece with t = 10 and u = 0, which gives y[10],
        // and keeps k + 1 inside the arrays.
        const int k = std::min(x / 10, 9);
        const double t = x - 10.0 * k, u = 10 - t;
        // t and u are the distances from the left and right knots. At a knot, with t = 0 and u =
        // 10, the m terms cancel and y[k] is left, so the curve passes through the given points.
        out[x] = m[k] * u * u * u / 60 + m[k + 1] * t * t * t / 60 + (y[k] / 10 - m[k] * 10 / 6) * u
            + (y[k + 1] / 10 - m[k + 1] * 10 / 6) * t;
    }
}

// The 256-entry curve of the luma shift from its four values.
void lumaShiftCurve(MLong a, MLong b, MLong c, MLong d, MByte curve[256])
{
    // With four zeros the long route below also ends in the identity, so this shortcut saves the
    // work without changing the result.
    if (a == 0 && b == 0 && c == 0 && d == 0) {
        for (int i = 0; i < 256; ++i)
            curve[i] = static_cast<MByte>(i);
        return;
    }
    // clang-format off
    static const double K[11][11] = {
        {0, 0, 0, 4, 12, 21, 32, 44, 58, 76, 100},   {0, 1, 7, 18, 29, 41, 53, 66, 78, 90, 100},
        {0, 1, 10, 22, 35, 50, 65, 80, 91, 98, 100}, {0, 9, 18, 23, 27, 32, 38, 48, 60, 77, 100},
        {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {0, 10, 21, 33, 45, 59, 73, 85, 93, 98, 100},
        {0, 19, 34, 44, 49, 50, 51, 54, 63, 78, 100}, {0, 20, 35, 50, 62, 70, 75, 79, 84, 91, 100},
        {0, 20, 36, 53, 69, 83, 92, 97.5, 99, 100, 100}, {0, 9, 12, 8, 2, 0, 1, 5, 7, 6, 0},
        {0, 7, 6, 3, 2, 0, 3, 10, 14, 12, 0},
    };
    // clang-format on
    auto G = [&](int k, int p) {
        // b blends three neighbouring rows of K: -100 gives row k, 0 gives row k + 1 and 100 gives
        // row k + 2. At b = -50 the result is half of each of the first two. The weights stay
        // between 0 and 1 because setupLumaShift has limited the values to -100..100.
        if (b < 0) {
            const double r = (b + 100) / 100.0;
            return (1 - r) * K[k][p] + r * K[k + 1][p];
        }
        const double r = b / 100.0;
        return (1 - r) * K[k + 1][p] + r * K[k + 2][p];
    };
    double F[11];
    for (int p = 0; p < 11; ++p) {
        // c does the same one level up, between the row groups that start at 0, 3 and 6. The first
        // nine rows of K thus form a 3 by 3 grid over c and b, while rows 9 and 10 are kept for
        // the offsets below.
        if (c < 0) {
            const double sc = (c + 100) / 100.0;
            F[p] = (1 - sc) * G(0, p) + sc * G(3, p);
        } else {
            const double sc = c / 100.0;
            F[p] = (1 - sc) * G(3, p) + sc * G(6, p);
        }
    }
    double S1[101], S2[101], offsets[11];
    splineSamples(F, S1);
    // A cubic spline can swing past its points between the knots, so negative samples are removed
    // before S1 is read.
    for (double& v : S1)
        v = std::clamp(v, 0.0, 255.0);
    // The second spline starts as the identity, with the points 0, 10, ... 100. The two loops
    // below then move some of them sideways by an amount taken from row 9 or row 10.
    for (int k = 0; k < 11; ++k)
        offsets[k] = 10.0 * k;
    // d moves the lower points and a the upper ones; points 5 and 10 stay put, so the middle and
    // the top remain fixed. With d = 100 the points 1 to 4 go from 10, 20, 30, 40 to 19, 32, 38,
    // 42. Point 0 does not move either, as both rows begin with 0.
    for (int k = 0; k <= 4; ++k)
        offsets[k] += d / 100.0 * (d > 0 ? K[9][k] : K[10][k]);
    // With a = -100, row 10 is subtracted and the points 6 to 9 go from 60, 70, 80, 90 to 57, 60,
    // 66, 78.
    for (int k = 6; k <= 9; ++k)
        offsets[k] += a / 100.0 * (a >= 0 ? K[9][k] : K[10][k]);
    splineSamples(offsets, S2);
    auto at = [](const double* samples, double x) {
        x = std::clamp(x, 0.0, 100.0);
        // The cap at 99 keeps lo + 1 within the 101 samples; x = 100 is then read with f = 1,
        // which gives the last sample.
        const int lo = std::min(static_cast<int>(x), 99);
        const double f = x - lo;
        return samples[lo] * (1 - f) + samples[lo + 1] * f;
    };
    double P[101];
    // The order matters: the input is first displaced by S2, and the displaced position is then
    // looked up in the contrast curve S1. Both work on a scale of 0 to 100.
    for (int x = 0; x <= 100; ++x)
        P[x] = at(S1, S2[x]);
    // Level i is turned into a percentage for the lookup, and 2.55 brings the result back to
    // levels, with 0.5 added for rounding.
    for (int i = 0; i < 256; ++i)
        curve[i] = static_cast<MByte>(
            clampL(static_cast<MLong>(2.55 * at(P, i * 100.0 / 255) + 0.5), 0, 255));
}

// The luma gain table E[C[D[i]]] of effect 0x4700 for the gain g (1.0 = 256 in the record).
void lumaGainTable(double g, MByte out[256])
{
    MLong D[256], E[256], C[256];
    // D takes an encoded level to linear light and E takes a linear one back, both rounded and
    // held to 0..255, so that the gain curve C works between them on linear values.
    for (int i = 0; i < 256; ++i) {
        D[i] = clampL(static_cast<MLong>(255 * decode(i / 255.0) + 0.5), 0, 255);
        E[i] = clampL(static_cast<MLong>(255 * encode(i / 255.0) + 0.5), 0, 255);
    }
    if (g < 0)
        g = 0; // a negative gain from the caller's record counts as none
    if (g < 1) {
        // Entry 0 is set on its own because both loops below divide by i.
        C[0] = 0;
        for (MLong i = 1; i < 64; ++i)
            C[i] = std::min<MLong>(255, static_cast<MLong>(i * g + 0.5) * 255 / i);
        // With x = i / 255, the parabola k x^2 + a x + b touches the line g x at x = 1/4 with the
        // same slope and reaches 1 at x = 1. That is why the loops change over at 64, about a
        // quarter of the range.
        const double k = (1 - g) * 16 / 9, a = g - k / 2, b = 1 - k - a;
        for (MLong i = 64; i < 256; ++i) {
            const double x = i / 255.0;
            C[i] = std::min<MLong>(
                255, static_cast<MLong>(255 * ((k * x + a) * x + b) + 0.5) * 255 / i);
        }
    } else {
        // Gains above 2 are treated as 2, which keeps the knee computed below between 63 and 127.
        if (g > 2)
            g = 2;
        // The curve over the amplified level: with h as the fraction of the amplified range, A h^2
        // + U h + V equals g h at h = 1/4 with the same slope and reaches 1 at h = 1. The join at
        // the knee is therefore smooth.
        const double U = (17 * g - 8) / 9, V = (1 - g) / 9, A = 1 - U - V;
        MLong C1[256];
        // A quarter of the amplified range: 63 for a gain of 1 and 127 for a gain of 2. Below it
        // C1 leaves the amplified level as it is, and above it the parabola takes over.
        const auto knee = static_cast<MLong>((255 * g + 0.5) / 4);
        for (MLong i = 0; i < 256; ++i) {
            if (i < knee) {
                C1[i] = i;
                continue;
            }
            const double h = i / (255 * g + 0.5);
            const double v = A * h * h + U * h + V;
            C1[i] = v > 1 ? 255 : clampL(static_cast<MLong>(255 * v + 0.5), 0, 255);
        }
        const MLong limit = std::min<MLong>(256, static_cast<MLong>(511 / g));
        // C1 is indexed by the level after the gain, so j is multiplied by g first; the index is
        // capped at 255 to stay inside the table.
        for (MLong j = 0; j < 256; ++j)
            C[j] = j < limit ? C1[std::min<MLong>(255, static_cast<MLong>(j * g + 0.5))] : 255;
    }
    // The clamp keeps the index into E within its 256 entries whichever branch filled C.
    for (int i = 0; i < 256; ++i)
        out[i] = static_cast<MByte>(E[clampL(C[D[i]], 0, 255)]);
}

// Tables of the picture adjustment 0x5400 (record words: 0-2 blue, green, red percentages,
// 4 tone value, 5 and 6 white and black output points, 9-14 linear maps, 15-18 shadow and
// highlight points and strengths, switches 22, 24, 27).
void adjustmentTone(const MLong* w, MLong out[256])
{
    // Tone curve as the channel tables' (used when w4 or switch 24 is set), then the level remap.
    for (MLong i = 0; i < 256; ++i)
        out[i] = i;
    if (w[4] != 0 || w[24] != 0) {
        // A w[4] of 0 gives an exponent of 1 and one of 100 gives 0.5, which brightens. At -100 or
        // below the denominator is 0 or negative, and the exponent of 1e6 then sends the levels
        // below 255 to 0.
        const double denominator = (3.0 * w[4] + 300) / 300;
        const double p = denominator > 1e-6 ? 1 / denominator : 1e6;
        for (MLong i = 0; i < 256; ++i)
            out[i] = clampL(static_cast<MLong>(255 * std::pow(i / 255.0, p)), 0, 255);
    }
    // Equal points would divide by zero, so they mean that no remap is done.
    if (w[5] != w[6]) {
        // 261120 is 255 * 1024, so step is a slope with ten fraction bits. A tone level of w[6]
        // lands at 0 and one of w[5] at or just below 255. If w[5] is the smaller, the ramp falls:
        // 0 and 255 give a step of -1024 and a start of 261120, which is 255 - level.
        const MLong step = static_cast<MLong>(261120.0 / (w[5] - w[6]));
        const MLong start = static_cast<MLong>(261120.0 * w[6] / (w[6] - w[5]));
        for (MLong i = 0; i < 256; ++i)
            out[i] = clampL(static_cast<MLong>((int64_t{out[i]} * step + start) >> 10), 0, 255);
    }
}

bool adjustmentTables(MIP_STAGE* s, MByte* t)
{
    const MLong* w = s->param;
    MLong tone[256];
    adjustmentTone(w, tone);
    // The percentages have been limited to -100..100 by setupAdjustment, so the gains lie between
    // 0 and 2. The record holds blue first, hence the reversed indices.
    const double gains[3]
        = {1 + w[2] / 100.0, 1 + w[1] / 100.0, 1 + w[0] / 100.0}; // red, green, blue
    // Layout of the RGB table: three gain tables from 0, three output tables from 768, the shadow
    // words at 2560, the highlight words at 3584 and the clip table at 4608, which ends at 5376.
    if (s->pix.dwKind == kLayoutRgb) {
        for (int i = 0; i < 256; ++i) {
            t[i] = static_cast<MByte>(clampL(static_cast<MLong>(i * gains[0]), 0, 255));
            t[256 + i] = static_cast<MByte>(clampL(static_cast<MLong>(i * gains[1]), 0, 255));
            t[512 + i] = static_cast<MByte>(clampL(static_cast<MLong>(i * gains[2]), 0, 255));
        }
        // Output tables of bytes 0, 1, 2: the tone and levels, then the linear maps.
        static const int kMap[3][2]
            = {{10, 9}, {12, 11}, {14, 13}}; // byte 0: channel 2 ... byte 2: channel 0
        for (int b = 0; b < 3; ++b)
            for (int i = 0; i < 256; ++i) {
                MLong v = tone[i];
                // Each linear map is a pair of offset and slope with ten fraction bits: a slope of
                // 1024 with an offset of 0 changes nothing, and an offset of 10240 adds 10 levels.
                // The 64-bit product is needed because these words come from the record without
                // limits.
                if (w[27] != 0)
                    v = clampL(static_cast<MLong>(
                                   (int64_t{w[kMap[b][0]]} + int64_t{w[kMap[b][1]]} * v) >> 10),
                        0, 255);
                t[768 + 256 * b + i] = static_cast<MByte>(v);
            }
        // Shadow lift A (added to a level below the shadow point) and highlight pull K
        // (subtracted where the luma is above the highlight point), both fading to 0 at the point.
        auto* A = reinterpret_cast<MLong*>(t + 2560);
        auto* K = reinterpret_cast<MLong*>(t + 3584);
        const MLong shadow = clampL(w[15], 0, 255), shadowStrength = clampL(w[16], 0, 255);
        const MLong highlight = clampL(w[17], 0, 255), highlightStrength = clampL(w[18], 0, 255);
        for (MLong i = 0; i < 256; ++i) {
            // A shadow point of 64 with a strength of 32 lifts level 0 by 32, level 32 by 16 and
            // level 64 by 0. The test for shadow > 0 also keeps the division from a zero divisor.
            A[i] = shadow > 0 && i < shadow ? shadowStrength * (shadow - i) / shadow : 0;
            // The mirror image for bright levels: a point of 192 with a strength of 63 gives 0 at
            // 192 and the full 63 at 255. A point of 255 would make the divisor zero and therefore
            // gives 0 throughout.
            K[i] = highlight < 255 && i > highlight
                ? highlightStrength * (i - highlight) / (255 - highlight)
                : 0;
        }
        mip_FillClip(t + 4608);
        return true;
    }
    // Layout for the YUV kinds: the clip table from 0, the tone curve at 2048, an identity table
    // at 2304 and nine word tables of 1024 bytes each from 2560, ending at 11776.
    mip_FillClip(t);
    for (int i = 0; i < 256; ++i) {
        t[2048 + i] = static_cast<MByte>(tone[i]);
        t[2304 + i] = static_cast<MByte>(i);
    }
    // The gains belong to red, green and blue while the pixels are luma and chroma. The nine
    // factors below fold the conversion to RGB, the gains and the conversion back into one 3 by 3
    // matrix.
    const double gR = gains[0], gG = gains[1], gB = gains[2];
    // The factors carry ten fraction bits. With all gains at 1 the three on the diagonal come to
    // about 1024 and the rest truncate to 0, so the picture passes nearly unchanged.
    auto q = [](double v) { return static_cast<MLong>(v * 1024); };
    const MLong aYY
        = q(0.299 * gR + 0.587 * gG + 0.114 * gB),
        aCbY = q(-0.1687 * gR - 0.3313 * gG + 0.5 * gB),
        aCrY = q(0.5 * gR - 0.4187 * gG - 0.0813 * gB), aYCb = q(0.202008 * gB - 0.20200431 * gG),
        aCbCb = q(0.114010269 * gG + 0.886 * gB), aCrCb = q(0.144087231 * gG - 0.1440636 * gB),
        aYCr = q(0.419198 * gR - 0.41920018 * gG), aCbCr = q(0.236594582 * gG - 0.2365174 * gR),
        aCrCr = q(0.701 * gR + 0.299010418 * gG);
    auto* words = reinterpret_cast<MLong*>(t);
    // Each table holds one matrix factor times an input level, so that a pixel needs lookups and
    // additions instead of multiplications. The chroma inputs have their bias of 128 taken off
    // here, and the sums still carry the ten fraction bits.
    for (MLong k = 0; k < 256; ++k) {
        words[2560 / 4 + k] = k * aYY;
        words[3584 / 4 + k] = k * aCbY;
        words[4608 / 4 + k] = k * aCrY;
        words[5632 / 4 + k] = (k - 128) * aYCb;
        words[6656 / 4 + k] = (k - 128) * aCbCb;
        words[7680 / 4 + k] = (k - 128) * aCrCb;
        words[8704 / 4 + k] = (k - 128) * aYCr;
        words[9728 / 4 + k] = (k - 128) * aCbCr;
        words[10752 / 4 + k] = (k - 128) * aCrCr;
    }
    return true;
}

// The layouts a set-up serves before it takes its table.
enum class Needs { AnyLayout, RgbOnly, RgbOrGrey };
constexpr Needs kRgbOnly = Needs::RgbOnly;
constexpr Needs kRgbOrGrey = Needs::RgbOrGrey;

} // namespace

// The table a set-up takes for its stage. The table the stage held before stays aside so that a
// merged run composes the two once the set-up is done.
struct MipTableTake {
    // The stage is borrowed. taken and previous stay null when a set-up needs no table or its
    // allocation fails, and mip_SetupEffect relies on that to tell the cases apart.
    MIP_STAGE* stage;
    MByte* taken = nullptr;
    MByte* previous = nullptr;
    MLong previousKind = 0;

    // To be called at most once per set-up: a second call would overwrite previous with the first
    // new table, and nobody would hold the older one any more.
    MByte* take(MLong bytes, MLong kind)
    {
        taken = takeTable(stage, bytes, kind, &previous, &previousKind);
        return taken;
    }
};

namespace {

// The run every table set-up starts with: the stage's layout checked against what the effect
// serves (MERR_UNSUPPORTED), then its table of `bytes` taken (MERR_NO_MEMORY).
MRESULT takeChecked(
    MIP_STAGE* s, MipTableTake& table, Needs needs, MLong bytes, MLong kind, MByte** t)
{
    // The check comes before the take, so a refused layout leaves the stage's table as it was, and
    // *t is not written.
    if ((needs == Needs::RgbOnly && !isRgb(s))
        || (needs == Needs::RgbOrGrey && !isRgb(s) && !isGrey(s)))
        return MERR_UNSUPPORTED;
    *t = table.take(bytes, kind);
    return *t != nullptr ? MOK : MERR_NO_MEMORY;
}

MRESULT setupBlend(MIP_STAGE* s, const MIP_EFFECT* e, MipTableTake&)
{
    const MDWord id = e->dwEffect;
    MLong* w = s->param;
    // The level is limited in the caller's record itself.
    MLong level = e->pParam != nullptr ? *static_cast<const MLong*>(e->pParam) : w[0];
    // A level of 0 or less becomes 1, and one above 100 becomes 100. The limited value goes to the
    // stage and, when there is a record, back to the caller as well.
    level = clampL(level, 1, 100);
    if (e->pParam != nullptr)
        *static_cast<MLong*>(e->pParam) = level;
    w[0] = level;
    s->blend = 1;
    s->secondFlag = id == kMipBlendImage ? 1 : 0;
    if (id == kMipBlendColour) {
        // The colour is the second word of the record, read as bytes 4, 5 and 6 in the order red,
        // green, blue.
        const auto* bytes = reinterpret_cast<const MByte*>(w);
        const MLong rgb[3] = {bytes[4], bytes[5], bytes[6]};
        for (int k = 0; k < 3; ++k) {
            if (isRgb(s)) {
                s->constColour[k] = rgb[k];
                continue;
            }
            // For layouts other than RGB the colour is converted once here with the stage's 3 by 4
            // matrix, whose last column is the offset. The result is truncated and held to 0..255.
            const MIP_MATRIX34& m = *s->rgbToYuv;
            const float v = m[k][0] * rgb[0] + m[k][1] * rgb[1] + m[k][2] * rgb[2] + m[k][3];
            s->constColour[k] = clampL(static_cast<MLong>(v), 0, 255);
        }
    }
    return MOK;
}

MRESULT setupLevels(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    if (!isRgb(s) && !isGrey(s))
        return MERR_UNSUPPORTED;
    // The limits matter for the division below: with c at most 127 the divisor 255 - 2 * c is at
    // least 1.
    const MLong o = w[0] = clampL(w[0], -128, 127);
    const MLong c = w[1] = clampL(w[1], -128, 127);
    MByte* const t = table.take(256, kTableSingle);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    for (MLong j = 0; j < 256; ++j) {
        MLong v;
        // A positive c cuts c levels off either end and stretches the rest: c = 27 sends levels up
        // to 27 to 0 and from 228 on to 255. A negative c compresses the range instead: with o = 0
        // and c = -128, level 0 becomes 64 and 255 becomes 191. The term (255 - 2 * c) / 2 rounds
        // the quotient.
        if (j + o < c)
            v = 0;
        else if (j + o > 255 - c)
            v = 255;
        else
            v = ((j + o - c) * 255 + (255 - 2 * c) / 2) / (255 - 2 * c);
        t[j] = static_cast<MByte>(clampL(v, 0, 255));
    }
    return MOK;
}

MRESULT setupHueSaturation(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake&)
{
    MLong* w = s->param;
    // The words are passed by value, so hueSaturation can write its limited and converted forms
    // back into the same two words of the stage.
    if (MRESULT r = hueSaturation(s, w[0], w[1]); r != MOK)
        return r;
    return MOK;
}

// Effects whose set-up is a fixed value table: per channel c (0 for a single table) and level i.
struct FixedTable {
    MDWord id;
    Needs needs;
    // A multiple of 256: one block of 256 entries for each channel, so 256 means a single table
    // and 768 three.
    MLong bytes;
    MLong kind;
    // The result is stored in a byte without a clamp, so each function must itself stay within
    // 0..255 for the levels 0 to 255.
    MLong (*value)(int c, MLong i);
};

const FixedTable kFixedTables[] = {
    {kMipNegative, Needs::AnyLayout, 256, kTableSingle, [](int, MLong i) { return 255 - i; }},
    {kMipSolarise, kRgbOrGrey, 256, kTableSingle,
        [](int, MLong i) { return i < 128 ? i : 255 - i; }},
    {kMipFade, kRgbOrGrey, 256, kTableSingle, [](int, MLong i) { return (i + 255) / 2; }},
    {kMipWarmShift, kRgbOnly, 768, kTableTriple,
        [](int c, MLong i) -> MLong {
            // Channel 0 rises by 30 and channel 1 by 20, both stopping at 255. Channel 2 falls by
            // 20 but not below 20, so level 0 becomes 20 there.
            return c == 0 ? (i >= 225 ? 255 : i + 30)
                          : (c == 1 ? std::min<MLong>(i + 20, 255) : std::max<MLong>(i - 20, 20));
        }},
    {kMipCoolShift, kRgbOnly, 768, kTableTriple,
        [](int c, MLong i) -> MLong {
            // Channel 0 falls by 30 and stops at 0, channel 1 rises by 10 and stops at 255, and
            // channel 2 is unchanged.
            return c == 0 ? (i < 30 ? 0 : i - 30) : (c == 1 ? std::min<MLong>(i + 10, 255) : i);
        }},
    {kMipStretch, kRgbOnly, 256, kTableData,
        [](int, MLong v) -> MLong {
            // The levels 10 to 200 are stretched over the full range: 10 gives 0 and 200 gives
            // 48450 / 190 = 255. Outside them the result is 0 or 255.
            return v <= 9 ? 0 : (v > 200 ? 255 : (255 * (v - 1) - 2295) / 190);
        }},
};

MRESULT setupFixedTable(MIP_STAGE* s, const MIP_EFFECT* e, MipTableTake& table)
{
    const FixedTable* f = std::find_if(std::begin(kFixedTables), std::end(kFixedTables),
        [e](const FixedTable& entry) { return entry.id == e->dwEffect; });
    // An effect whose row in kEffects names this set-up also needs an entry in kFixedTables;
    // without one it is refused here.
    if (f == std::end(kFixedTables))
        return MERR_UNSUPPORTED;
    MByte* t = nullptr;
    if (const MRESULT r = takeChecked(s, table, f->needs, f->bytes, f->kind, &t); r != MOK)
        return r;
    for (int c = 0; c < f->bytes / 256; ++c)
        for (MLong i = 0; i < 256; ++i)
            t[256 * c + i] = static_cast<MByte>(f->value(c, i));
    return MOK;
}

// Effects that are the hue/saturation effect with fixed settings.
struct FixedHueSaturation {
    MDWord id;
    MLong hue, saturation;
};

const FixedHueSaturation kFixedHueSaturation[] = {
    {kMipSaturate, 0, 50},
    {kMipColdTone, 0, -70},
    {kMipInvertedTint, 0, 0},
};

MRESULT setupFixedHueSaturation(MIP_STAGE* s, const MIP_EFFECT* e, MipTableTake&)
{
    // The settings come from the table and not from the record, which these effects do not have.
    // The rest of the work, including freeing the old table, is done by hueSaturation.
    for (const FixedHueSaturation& f : kFixedHueSaturation)
        if (f.id == e->dwEffect)
            return hueSaturation(s, f.hue, f.saturation);
    return MERR_UNSUPPORTED;
}

MRESULT setupGainOffset(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    MByte* t = nullptr;
    if (const MRESULT r = takeChecked(s, table, kRgbOrGrey, 768, kTableTriple, &t); r != MOK)
        return r;
    // The twelve words are read as three rows of four: the gain sits on the diagonal and the
    // offset in the last column. The other words are not used.
    const MLong gain[3] = {w[0], w[5], w[10]};
    const MLong offset[3] = {w[3], w[7], w[11]};
    // Gain and offset both carry eight fraction bits. A gain of 512 with an offset of -2560 turns
    // level 100 into (51200 - 2560) / 256 = 190. The 64-bit sum is needed because the record's
    // words are not limited beforehand.
    for (int c = 0; c < 3; ++c)
        for (MLong i = 0; i < 256; ++i)
            t[256 * c + i] = static_cast<MByte>(
                std::clamp<int64_t>((int64_t{offset[c]} + int64_t{gain[c]} * i) / 256, 0, 255));
    return MOK;
}

MRESULT setupGrey(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake&)
{
    // Every layout but RGB: luma copied, chroma grey.
    if (!isRgb(s)) {
        s->slot->lPlaneActions = kCopyLumaGreyChroma;
        s->slot->fill[1] = s->slot->fill[2] = 128;
    }
    return MOK;
}

MRESULT setupSharpen(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    w[0] = clampL(w[0], 0, 100);
    const MDWord f = s->pix.dwFormat;
    if (f == 0x15000454 || f == 0x15001454) {
        const int64_t H = s->outH, W = s->outW;
        // A quarter of the squared diagonal, raised to at least 1 so that an empty picture does
        // not cause a division by zero below.
        int64_t P = (H * H + W * W) / 4;
        if (P < 1)
            P = 1;
        // One word for each output row, and at least one, so that the request is never for zero
        // bytes.
        MByte* const t = table.take(static_cast<MLong>(4 * (H > 0 ? H : 1)), kTableData);
        if (t == nullptr)
            return MERR_NO_MEMORY;
        auto* words = reinterpret_cast<MLong*>(t);
        for (int64_t i = 0; i < H; ++i) {
            const int64_t L = w[0] + w[0] * (H * H / 4 + (i - W / 2) * (i - W / 2)) / P;
            // 384 / 256 multiplies the strength by 1.5.
            words[i] = static_cast<MLong>((L * 384) >> 8);
        }
    } else {
        // Three blocks of 768 bytes: the first keeps the zeros of takeTable, the second is the
        // clip table and the last is all 255.
        MByte* const t = table.take(2304, kTableData);
        if (t == nullptr)
            return MERR_NO_MEMORY;
        mip_FillClip(t + 768);
        std::memset(t + 1536, 255, 768);
    }
    setActions(s, kCopyChroma);
    setMargins(s, 1);
    return MOK;
}

MRESULT setupBoxBlur(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    const MLong r = w[0];
    // The parameter is replaced by the window width: 5 becomes 11, anything below 1 becomes 3, and
    // radii above 32767 are held at 65536. Later readers of w[0] see the width and not the radius.
    w[0] = r < 1 ? 3 : (2 * static_cast<int64_t>(r) > 65534 ? 65536 : 2 * r + 1);
    // The clip table plus twelve bytes for each input column. The sum is formed in 64 bits so that
    // a very wide picture is refused instead of overflowing the 32-bit size.
    const int64_t bytes = 768 + 12 * static_cast<int64_t>(s->inW);
    if (bytes > 0x7FFFFFFF)
        return MERR_NO_MEMORY;
    MByte* const t = table.take(static_cast<MLong>(bytes), kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    mip_FillClip(t);
    // The margins follow the whole window width now in w[0], so they must be set after the
    // conversion above.
    s->slot->lAbove = s->slot->lBelow = s->slot->lLeft = s->slot->lRight = w[0];
    s->slot->lWindow = 2 * w[0] + 1;
    return MOK;
}

MRESULT setupSmooth(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake&)
{
    if (!isRgb(s) && !isGrey(s))
        return MERR_UNSUPPORTED;
    setMargins(s, 1);
    return MOK;
}

MRESULT setupEmboss(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    // The limited value is used for the margins below, so the clamp must come first.
    w[0] = clampL(w[0], 1, 255);
    MByte* const t = table.take(768, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    mip_FillClip(t);
    setActions(s, w[1] != 0 ? kFillChroma : kCopyChroma);
    s->slot->lAbove = s->slot->lBelow = s->slot->lLeft = s->slot->lRight = w[0];
    s->slot->lWindow = 2 * w[0] + 1;
    return MOK;
}

MRESULT setupEdgeSketch(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    // Layouts other than RGB use four fifths of the threshold, so 100 becomes 80. The adjusted
    // value is what the stage keeps.
    MLong th = clampL(w[0], 0, 255);
    if (!isRgb(s))
        th = static_cast<MLong>(th * 0.8);
    w[0] = th;
    MByte* const t = table.take(256, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    // With w[1] set, n is 255 and no index is cut off to black. Otherwise results more than 128
    // above the threshold become 0.
    const MLong n = w[1] != 0 ? 255 : th + 128;
    double q = 0.707;
    for (MLong i = 0; i < 256; ++i) {
        MLong L;
        if (isRgb(s)) {
            // For RGB with a threshold of 20 and w[1] = 0, index 10 gives 255, index 100 gives
            // 155, and index 200 exceeds 148 and gives 0.
            L = i < th ? 0 : i;
        } else {
            // The divisor q * q starts at about 0.5, so low indices are nearly doubled: 10 becomes
            // 18. q grows with the first 101 indices to about 1, after which L stays close to i.
            L = static_cast<MLong>(i / (q * q));
            if (L < th)
                L = 0;
            // q must be advanced after its use for this index, since the next index depends on the
            // running value.
            if (i <= 100)
                q += 0.00293;
        }
        t[i] = static_cast<MByte>(L > n ? 0 : 255 - L);
    }
    setActions(s, w[1] != 0 ? kFillChroma : kCopyChroma);
    setMargins(s, 1);
    return MOK;
}

MRESULT setupChannelGains(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    MByte* t = nullptr;
    if (const MRESULT r = takeChecked(s, table, kRgbOnly, 768, kTableTriple, &t); r != MOK)
        return r;
    for (int c = 0; c < 3; ++c) {
        // The gain is a percentage added to 100: 50 turns level 100 into 150, 0 changes nothing
        // and -100 gives black. The limited value is written back to the stage.
        MLong g = clampL(w[c], -100, 255);
        if (g > 254)
            g = 255;
        w[c] = g;
        for (MLong i = 0; i < 256; ++i)
            t[256 * c + i] = static_cast<MByte>(clampL(i * (g + 100) / 100, 0, 255));
    }
    return MOK;
}

MRESULT setupOilPaint(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake&)
{
    MLong* w = s->param;
    if (!isRgb(s))
        return MERR_UNSUPPORTED;
    w[0] = w[0] < 1 ? 1 : (w[0] > 50 ? 50 : w[0]);
    // The work area holds 2r + 33 words and 2r + 1 rows of three bytes for each input column. A
    // radius of 2 on 100 columns needs 37 * 4 + 5 * 300 = 1648 bytes. It is counted in 64 bits and
    // refused above the 32-bit limit.
    const int64_t bytes = (2 * static_cast<int64_t>(w[0]) + 33) * 4
        + (2 * static_cast<int64_t>(w[0]) + 1) * s->inW * 3;
    if (bytes > 0x7FFFFFFF)
        return MERR_NO_MEMORY;
    // This memory hangs on the stage's extra field and not on its table, so MipTableTake is not
    // involved and no composition follows.
    s->extra = static_cast<MByte*>(MMemAlloc(nullptr, static_cast<MLong>(bytes)));
    if (s->extra == nullptr)
        return MERR_NO_MEMORY;
    MMemSet(s->extra, 0, static_cast<MLong>(bytes));
    s->extraSize = static_cast<MLong>(bytes);
    s->tableKind = kTableData;
    s->slot->lAbove = s->slot->lBelow = s->slot->lLeft = s->slot->lRight = w[0];
    s->slot->lWindow = 2 * w[0] + 1;
    return MOK;
}

MRESULT setupFilmNoise(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    w[0] = clampL(w[0], 1, 32);
    MByte* const t = table.take(768, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    mip_FillClip(t);
    // The start of the noise comes from the stage's address, so the pattern may differ from one
    // run of the program to the next.
    s->noiseState = static_cast<MDWord>(reinterpret_cast<uintptr_t>(s) >> 16);
    return MOK;
}

MRESULT setupInvertedGrey(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake&)
{
    setActions(s, kFillChroma);
    return MOK;
}

MRESULT setupDitheredPosterize(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    // 528 bytes: 16 thresholds of a 4 by 4 dither pattern, then 256 base levels from 16, then 256
    // remainders from 272.
    MByte* t = nullptr;
    if (const MRESULT r = takeChecked(s, table, kRgbOrGrey, 528, kTableData, &t); r != MOK)
        return r;
    static const MByte kDither[16] = {1, 15, 2, 12, 9, 5, 10, 6, 3, 13, 0, 14, 11, 7, 8, 4};
    std::memcpy(t, kDither, 16);
    // Base levels, all multiples of 16. The bands are 8 input levels wide here, 16 wide from 64
    // and 32 wide from 160, so dark tones are separated more finely: level 20 gives 32, and level
    // 100 gives 144.
    for (int i = 0; i <= 48; ++i)
        t[16 + i] = static_cast<MByte>((2 * i) & ~15);
    // Input levels 49 to 63, which continue the base of 96 that level 48 reached.
    for (int i = 65; i <= 79; ++i)
        t[i] = 96;
    for (int j = 64; j <= 143; ++j)
        t[80 + j - 64] = static_cast<MByte>((j & ~15) + 48);
    // Input levels 144 to 159, held at the 176 that the loop above ends with.
    for (int i = 160; i <= 175; ++i)
        t[i] = 176;
    for (int k = 160; k <= 191; ++k)
        t[176 + k - 160] = static_cast<MByte>((k & ~31) + 32);
    for (int k = 192; k <= 223; ++k)
        t[208 + k - 192] = static_cast<MByte>((k & ~31) | 16);
    for (int k = 224; k <= 255; ++k)
        t[240 + k - 224] = static_cast<MByte>(k & ~31);
    // The remainder says how far a level lies inside its band, on the scale of the thresholds.
    // Level 20 is halfway through 16..23 and gives 8; in the wide bands level 170, 10 of 32 in,
    // gives 5.
    for (int k = 0; k <= 47; ++k)
        t[272 + k] = static_cast<MByte>(2 * (k % 8));
    for (int k = 48; k <= 128; ++k)
        t[320 + k - 48] = static_cast<MByte>(k % 16);
    for (int k = 129; k <= 255; ++k)
        t[401 + k - 129] = static_cast<MByte>(((k % 32) + 1) / 2);
    return MOK;
}

MRESULT setupLightnessMap(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    if (isGrey(s))
        return MERR_UNSUPPORTED;
    if (isRgb(s)) {
        MByte* const t = table.take(1536, kTableData);
        if (t == nullptr)
            return MERR_NO_MEMORY;
        for (int k = 0; k < 256; ++k) {
            // Compresses 0..255 to 30..225. This middle table is computed first because the other
            // two blocks are derived from v.
            const MLong v = static_cast<MLong>((10200 + 255.0 * k) / 335 + 0.5);
            t[256 + k] = static_cast<MByte>(clampL(v, 0, 255));
            const double d = v - 127;
            // Adds a hump to v: 20 at v = 127, fading towards both ends, since 16129 is 127
            // squared. For k = 0, v is 30 and the result 38.
            t[k] = static_cast<MByte>(
                clampL(static_cast<MLong>(v + 20 * (1 - d * d / 16129)), 0, 255));
            // Subtracts from v an amount that grows as v gets darker: v = 225 becomes 203, and v =
            // 30 becomes 0.
            t[512 + k] = static_cast<MByte>(
                clampL(static_cast<MLong>(v - 30 * (1.075 - 1 / (1 + (255 - v) / 16.0))), 0, 255));
        }
    } else {
        MByte* const t = table.take(2048, kTableData);
        if (t == nullptr)
            return MERR_NO_MEMORY;
        auto* words = reinterpret_cast<MWord*>(t);
        // The luma weight is a little below 60.93: 7798 at 128 and 15536 at 255.
        for (int i = 0; i < 256; ++i) {
            words[i] = static_cast<MWord>(60.9275 * i);
            // Half the factor of the luma weight or a little less. The largest entries, 15536 and
            // 7484, fit 16 bits, as does their sum.
            words[256 + i] = static_cast<MWord>(29.35 * i);
        }
        // The luma map, the luma curve and the two chroma curves through their sample points.
        auto curve = [&](MByte* out, const int(*points)[2], int n) {
            for (int i = 0; i < 256; ++i) {
                int k = 0;
                // Moves to the piece whose right end is not below i, stopping at the last pair.
                // The points must rise strictly in x and end at 255, because the interpolation
                // divides by the distance between two of them.
                while (k + 2 < n && i > points[k + 1][0])
                    ++k;
                const int x0 = points[k][0], y0 = points[k][1], x1 = points[k + 1][0],
                          y1 = points[k + 1][1];
                // Integer interpolation that truncates: in kMap, i = 96 lies halfway between (64,
                // 64) and (128, 113) and gives 64 + 49 * 32 / 64 = 88.
                out[i] = static_cast<MByte>(y0 + (y1 - y0) * (i - x0) / (x1 - x0));
            }
        };
        static const int kMap[5][2] = {{0, 16}, {64, 64}, {128, 113}, {192, 162}, {255, 210}};
        static const int kS[5][2] = {{0, 0}, {64, 72}, {128, 134}, {192, 197}, {255, 253}};
        // Both chroma curves are neutral at either end of the scale; this one dips to 102 at 30
        // and the next rises to 140 at 99.
        static const int kCb[3][2] = {{0, 128}, {30, 102}, {255, 128}};
        static const int kCr[3][2] = {{0, 128}, {99, 140}, {255, 128}};
        curve(t + 1024, kMap, 5);
        curve(t + 1280, kS, 5);
        curve(t + 1536, kCb, 3);
        curve(t + 1792, kCr, 3);
    }
    return MOK;
}

MRESULT setupMirror(MIP_STAGE*, const MIP_EFFECT*, MipTableTake&) { return MOK; }

MRESULT setupSpotlight(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake&)
{
    MLong* w = s->param;
    if (!isRgb(s) && !isGrey(s))
        return MERR_UNSUPPORTED;
    // The two coordinates are held within the input picture, the edge itself included.
    w[1] = clampL(w[1], 0, s->inW);
    w[2] = clampL(w[2], 0, s->inH);
    if (w[0] < 1) {
        w[0] = 1;
        s->spotShift = 0;
        s->spotRadius2 = 1;
    } else {
        // A radius beyond any picture is limited so that the squared radius stays 32-bit.
        const int64_t R = std::min<int64_t>(static_cast<int64_t>(w[0]) * w[0], 0x7FFFFFFF);
        MLong shift = 0;
        // Finds the shift that brings the squared radius to 1024 or less. A radius of 32 needs
        // none; 100 gives 10000, which needs a shift of 4 and becomes 625.
        if (R > 1024) {
            shift = 1;
            while ((R >> shift) > 1024)
                ++shift;
        }
        s->spotShift = shift;
        s->spotRadius2 = static_cast<MLong>(R > 0x7FFFFFFF ? 0x7FFFFFFF : R);
    }
    return MOK;
}

MRESULT setupGainMap(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    const MLong H = s->outH, W = s->outW;
    // One word for each index serves both as column and as row, so the table is as long as the
    // longer side, and at least one entry long.
    const MLong M = std::max<MLong>(std::max(H, W), 1);
    MByte* const t = table.take(4 * M, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    // Half the squared diagonal. A corner lies at half of N from the centre, so the column and row
    // terms add up to 1 in the centre and 0.5 in a corner; times 1.6 that is a gain from 1.6 down
    // to 0.8, with eight fraction bits.
    const double N = (static_cast<double>(H) * H + static_cast<double>(W) * W) / 2;
    auto* words = reinterpret_cast<MDWord*>(t);
    for (MLong i = 0; i < M; ++i) {
        const double dx = W / 2 - i, dy = H / 2 - i;
        const auto low
            = static_cast<MDWord>(static_cast<MLong>(std::fabs(0.5 - dx * dx / N) * 1.6 * 256));
        const auto high = static_cast<MDWord>(static_cast<MLong>((0.5 - dy * dy / N) * 1.6 * 256));
        // The column term goes in the low half and the row term in the high half; the mask keeps a
        // column term from spilling into the row's bits.
        words[i] = (low & 0xFFFFu) | (high << 16);
    }
    setActions(s, kCopyChroma);
    return MOK;
}

MRESULT setupTileRelief(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    MLong n = w[0] < 2 ? 2 : w[0];
    if (n > 0x10000)
        n = 0x10000;
    w[0] = n;
    s->tileLevel = n < 10 ? 16 : (n < 100 ? 20 : 24);
    // n + 1 profile entries followed by the 768 bytes of the clip table, which therefore starts at
    // an offset that depends on the tile size.
    MByte* const t = table.take(n + 769, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    // The profile across one tile: 2 on both edges, 0 next to them and 1 inside. A tile of 5 gives
    // 2, 0, 1, 1, 0, 2, and the smallest tile of 2 gives 2, 0, 2.
    for (MLong i = 0; i <= n; ++i)
        t[i] = (i == 0 || i == n) ? 2 : ((i == 1 || i == n - 1) ? 0 : 1);
    mip_FillClip(t + n + 1);
    setActions(s, kCopyChroma);
    return MOK;
}

MRESULT setupThreeTableMix(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MByte* t = nullptr;
    if (const MRESULT r = takeChecked(s, table, kRgbOnly, 1536, kTableData, &t); r != MOK)
        return r;
    for (int i = 0; i < 256; ++i) {
        // Three ramps of slope 3, each covering a third of the range: the first is full at 85, the
        // second runs from 85 to 170 and the third from 170 to 255.
        t[i] = static_cast<MByte>(std::min(3 * i, 255));
        t[256 + i] = static_cast<MByte>(clampL(3 * i - 255, 0, 255));
        t[512 + i] = static_cast<MByte>(3 * i > 510 ? 3 * i - 510 : 0);
        // Luma weights for red, green and blue, rounded. 76, 150 and 29 add up to 255, so white
        // comes to exactly 255.
        t[768 + i] = static_cast<MByte>((76 * i + 127) / 255);
        t[1024 + i] = static_cast<MByte>((150 * i + 127) / 255);
        t[1280 + i] = static_cast<MByte>((29 * i + 127) / 255);
    }
    return MOK;
}

MRESULT setupMosaic(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    const MLong b = w[0];
    MLong size = 1;
    // The block size becomes the next power of two, up to 256: 3 gives 4, 5 gives 8 and 300 gives
    // 256. Anything below 2 gives 1, which also keeps the division below from a zero divisor.
    if (b == 2)
        size = 2;
    else if (b > 2) {
        size = 4;
        while (size < b && size < 256)
            size *= 2;
    }
    w[0] = size;
    // One word for each whole block across the input and one more, which covers a partial block at
    // the end: 20 columns in blocks of 8 give 3.
    MByte* const t = table.take(((size + s->inW) / size) * 4, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    // The length comes from tableSize, which take has just set, so this must stay after the
    // allocation.
    std::memset(t, 0xFF, static_cast<size_t>(s->tableSize));
    s->mosaicFlag = 1;
    s->slot->lAbove = s->slot->lBelow = s->slot->lLeft = s->slot->lRight = size;
    s->slot->lWindow = 2 * size + 1;
    return MOK;
}

MRESULT setupRadialBleach(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake&)
{
    MLong* w = s->param;
    if (!isRgb(s))
        return MERR_UNSUPPORTED;
    if (w[0] < 1)
        w[0] = 1;
    w[1] = clampL(w[1], 0, s->inW);
    w[2] = clampL(w[2], 0, s->inH);
    return MOK;
}

MRESULT setupMaxIndexedMap(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    MByte* t = nullptr;
    if (const MRESULT r = takeChecked(s, table, kRgbOnly, 65536, kTableData, &t); r != MOK)
        return r;
    // The record's last 256 bytes, from offset 8 on, are a curve that gives an output for each
    // index.
    const auto* bytes = reinterpret_cast<const MByte*>(w);
    MDWord weight[256];
    // Each weight is the ratio of the curve to its index with 16 fraction bits. Indices below 5
    // are left out, as 0 cannot divide and small divisors would give coarse ratios; they borrow
    // the weight of 5 below.
    for (int i = 5; i < 256; ++i)
        weight[i]
            = (static_cast<MDWord>(i + 8 < 264 ? bytes[i + 8] : 0) << 16) / static_cast<MDWord>(i);
    for (int i = 0; i < 5; ++i)
        weight[i] = weight[5];
    // Row k scales a level l by curve[k] / k, rounded and capped at 255. If the curve gives 150 at
    // k = 100, the weight is 98304 and l = 50 becomes 75. Applying one row to all channels of a
    // pixel keeps their proportions until the cap is met.
    for (int k = 0; k < 256; ++k)
        for (int l = 0; l < 256; ++l)
            t[256 * k + l] = static_cast<MByte>(
                std::min<uint64_t>(255, (32768 + static_cast<uint64_t>(l) * weight[k]) >> 16));
    return MOK;
}

MRESULT setupWaveGreen(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MByte* t = nullptr;
    if (const MRESULT r = takeChecked(s, table, kRgbOnly, 1024, kTableData, &t); r != MOK)
        return r;
    mip_FillClip(t);
    // A sine wave with a period of 64 entries that starts at its lowest point: about 42 at j = 0
    // and about 104 at j = 32.
    for (int j = 0; j < 256; ++j)
        t[768 + j] = static_cast<MByte>(
            static_cast<MLong>(73 + 31 * std::sin(j * 0.0981746875 - 1.570795)));
    return MOK;
}

MRESULT setupJitter(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    // The lower limit of 1 is needed for the remainder taken below, and the upper one bounds the
    // margins.
    w[0] = clampL(w[0], 1, 20);
    MByte* const t = table.take(64, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    // Offsets that run through 0 to w[0] - 1 again and again; with w[0] = 3 they are 0, 1, 2, 0
    // and so on. The margins of w[0] cover the largest of them.
    for (int i = 0; i < 64; ++i)
        t[i] = static_cast<MByte>(i % w[0]);
    setActions(s, kCopyChroma);
    s->slot->lAbove = s->slot->lBelow = s->slot->lLeft = s->slot->lRight = w[0];
    s->slot->lWindow = 2 * w[0] + 1;
    return MOK;
}

MRESULT setupLightnessVignette(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    // The record is one byte long, so only the low byte of the word was filled from it and the
    // rest must be masked off.
    const MLong mode = w[0] & 0xFF;
    MByte* t = nullptr;
    // Mode 1 needs 512 further words after the common 1536 bytes.
    if (const MRESULT r = takeChecked(s, table, kRgbOnly, mode == 1 ? 3584 : 1536, kTableData, &t);
        r != MOK)
        return r;
    mip_FillClip(t);
    t[768] = 0;
    // A ramp over 768 entries with a slope of about 1.4: 0 up to j = 278, then rising, and 255
    // from j = 461 on.
    for (MLong j = 1; j < 768; ++j)
        t[768 + j] = static_cast<MByte>(clampL((-397263 + 1434 * (j - 1)) >> 10, 0, 255));
    if (mode == 1) {
        auto* q = reinterpret_cast<MLong*>(t + 1536);
        // Reciprocals with 16 fraction bits, which let a division by j + 1 be done as a
        // multiplication; the 1 keeps j = 0 valid.
        for (MLong j = 0; j < 512; ++j)
            q[j] = 65536 / (j + 1);
    }
    return MOK;
}

MRESULT setupChannelTables(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    MByte* t = nullptr;
    if (const MRESULT r = takeChecked(s, table, kRgbOnly, 1536, kTableData, &t); r != MOK)
        return r;
    // The clip table is built aside because only its first 512 bytes are wanted, at 256 to 767.
    // The first 256 bytes of the stage's table keep their zeros.
    MByte clip[768];
    mip_FillClip(clip);
    std::memcpy(t + 256, clip, 512);
    // The same exponent rule as in adjustmentTone: 0 leaves the curve straight, 100 takes the
    // square root, so level 64 becomes 127, and -100 or less uses 1e6 in place of a division by
    // zero.
    const double denominator = (3.0 * w[0] + 300) / 300;
    const double p = denominator > 1e-6 ? 1 / denominator : 1e6;
    for (int i = 0; i < 256; ++i) {
        double v = 255 * std::pow(i / 255.0, p);
        if (w[0] >= 1)
            v = std::clamp(v, 0.0, 255.0);
        const auto b = static_cast<MByte>(static_cast<MLong>(std::clamp(v, 0.0, 255.0)));
        // The three channels share one curve but each gets its own copy.
        t[768 + i] = t[1024 + i] = t[1280 + i] = b;
    }
    return MOK;
}

MRESULT setupTexture(MIP_STAGE* s, const MIP_EFFECT* e, MipTableTake& table)
{
    const MDWord id = e->dwEffect;
    MLong* w = s->param;
    if (id == kMipHalftone && !isRgb(s) && !isGrey(s))
        return MERR_UNSUPPORTED;
    MBITMAP texture{};
    MLong mode = 0;
    if (e->pParam != nullptr && e->lParamSize == static_cast<MLong>(sizeof(MBITMAP) + 4)) {
        // Copied out byte by byte, so the record needs no particular alignment. The local copy
        // also matters because the parameter words are overwritten further down.
        std::memcpy(&texture, e->pParam, sizeof texture);
        std::memcpy(&mode, static_cast<const MByte*>(e->pParam) + sizeof texture, 4);
        if (texture.dwPixelArrayFormat != 0x64000000 && texture.dwPixelArrayFormat != 0x64001000)
            texture = MBITMAP{}; // any other format leaves the record uncopied
    }
    // A record of the wrong size or format arrives here with an empty bitmap and is refused by the
    // same test. The pitch must be at least the width, so rows stored bottom up with a negative
    // pitch are refused too.
    if (texture.pPlane[0] == nullptr || texture.lWidth <= 0 || texture.lHeight <= 0
        || texture.lPitch[0] < texture.lWidth)
        return MERR_INVALID_PARAM;
    // Only the pointer is kept, not the pixels, so the caller's texture must stay in memory for as
    // long as the stage is used.
    s->texture = texture.pPlane[0];
    s->textureWidth = texture.lWidth;
    s->textureHeight = texture.lHeight;
    s->texturePitch = texture.lPitch[0];
    if (id == kMipHalftone) {
        // The mode picks one of 21 scales around the middle: 0 gives 1.0, -1 gives 0.95, 1 gives
        // 1.5, and the ends give 0.1 and 10.
        const MLong index = clampL(mode, -10, 10);
        static const float kScales[21] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f,
            0.95f, 1.0f, 1.5f, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        // The bits of the float are stored in an integer word, so whoever reads w[0] must copy
        // them back to a float and not convert the number.
        std::memcpy(&w[0], &kScales[index + 10], 4);
        w[1] = texture.lWidth;
        w[2] = texture.lHeight;
        w[3] = texture.lPitch[0];
        return MOK;
    }
    w[12] = std::min<MLong>(mode, 2);
    if (w[12] < 0)
        w[12] = 0;
    MByte* const t = table.take(768, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    mip_FillClip(t);
    setActions(s, kCopyChroma);
    return MOK;
}

MRESULT setupRotate(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    w[0] = clampL(w[0], -360, 360);
    const double a = w[0] * 3.1415926 / 180;
    const MLong H = std::max<MLong>(s->inH, 1), W = std::max<MLong>(s->inW, 1);
    // The factor by which the turned picture must shrink to fit its old frame. At 0 degrees it is
    // 1; a 200 by 100 picture turned by 90 degrees needs 2.
    const double scale = std::fabs(std::cos(a))
        + (static_cast<double>(std::max(H, W)) / std::min(H, W)) * std::fabs(std::sin(a));
    const MLong M = std::max(H, W);
    MByte* const t = table.take(8 * M, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    auto* words = reinterpret_cast<MLong*>(t);
    // Sine and cosine multiples with 16 fraction bits, already divided by the scale: the first M
    // words hold the sine, the next M the cosine. The index counts from the middle of the longer
    // side, so one pair of tables serves rows and columns.
    for (MLong j = 0; j < M; ++j) {
        const MLong i = j - M / 2;
        words[j] = static_cast<MLong>(i * std::sin(a) * 65536 / scale);
        words[M + j] = static_cast<MLong>(i * std::cos(a) * 65536 / scale);
    }
    s->rotationFlag = 1;
    // Brings the angle into -180..180, so 270 becomes -90; the test on a quarter turn below
    // depends on this range.
    double reduced = std::fmod(static_cast<double>(w[0]), 360.0);
    if (reduced > 180)
        reduced -= 360;
    if (reduced < -180)
        reduced += 360;
    const double r = reduced * 3.1415926 / 180;
    const MLong h = s->inH / 2, hw = s->inW / 2;
    const double p = -h * std::cos(r), q = hw * std::sin(r);
    double m1, m2;
    if (std::fabs(r) <= 1.5707963) {
        m1 = std::floor((p + q) / scale + 0.5);
        m2 = std::floor((p - q) / scale + 0.5);
    } else {
        m1 = std::floor((p - q) / scale + 0.5);
        m2 = std::floor((p + q) / scale + 0.5);
    }
    // For a square of 100 this gives 1 at 0 degrees and 101 at 90 degrees. The clamp below keeps
    // the result from going negative or past the longer side plus one.
    const MLong margin = static_cast<MLong>(std::max(m1, m2)) + std::max(h, hw) + 1;
    setMargins(s, clampL(margin, 0, M + 1));
    return MOK;
}

MRESULT setupLumaGain(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    MByte* t = nullptr;
    if (const MRESULT r = takeChecked(s, table, kRgbOnly, 256, kTableData, &t); r != MOK)
        return r;
    // The record carries the gain with eight fraction bits, so 256 leaves it at 1.0.
    lumaGainTable(static_cast<float>(w[0]) / 256.0f, t);
    return MOK;
}

MRESULT setupLumaShift(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    // These limits are a precondition of lumaShiftCurve, which uses the values as blending
    // weights.
    for (int k = 0; k < 4; ++k)
        w[k] = clampL(w[k], -100, 100);
    MByte* const t = table.take(1024, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    lumaShiftCurve(w[0], w[1], w[2], w[3], t);
    mip_FillClip(t + 256);
    setActions(s, kCopyChroma);
    return MOK;
}

MRESULT setupAdjustment(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    // The limits must be in place before adjustmentTables reads the words, as its gains depend on
    // them.
    for (int k : {0, 1, 2, 3})
        w[k] = clampL(w[k], -100, 100);
    w[8] = clampL(w[8], 0, 100);
    if (!isGrey(s)) {
        // The sizes match the two layouts that adjustmentTables writes: 4608 + 768 bytes for RGB,
        // and 2560 plus nine tables of 1024 for the others. Grey pictures get no table.
        MByte* const t = table.take(isRgb(s) ? 5376 : 11776, kTableData);
        if (t == nullptr)
            return MERR_NO_MEMORY;
        (void)adjustmentTables(s, t);
    }
    setMargins(s, w[28] != 0 ? 16 : 1);
    return MOK;
}

MRESULT setupSkinSmoothing(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake&)
{
    // The tables are built by mdn_BuildTables and not through MipTableTake, so nothing is composed
    // afterwards.
    if (!mdn_BuildTables(s))
        return MERR_NO_MEMORY;
    if (s->pix.dwFormat == 0x16000777)
        setMargins(s, 3);
    else if (s->pix.dwFormat == 0x50000800)
        setMargins(s, 5);
    return MOK;
}

MRESULT setupColourSketch(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MByte* const t = table.take(768, kTableClip);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    mip_FillClip(t);
    setActions(s, kCopyChroma);
    setMargins(s, 1);
    return MOK;
}

MRESULT setupPencil(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    // The number of strokes grows with the size of the picture, and the 1 keeps it above zero even
    // for a tiny one.
    const MLong n = std::max<MLong>(s->outH / 3 + s->outW / 3 + 1, 1);
    s->extra = static_cast<MByte*>(MMemAlloc(nullptr, 3 * n));
    if (s->extra == nullptr)
        return MERR_NO_MEMORY;
    s->extraSize = 3 * n;
    s->strokeCount = n;
    // Three arrays of n bytes lie one after the other: a value of 0 to 2, a value of 10 to 29, and
    // a zero. lrand48 uses one sequence for the whole process, so the strokes depend on what else
    // has drawn from it.
    for (MLong k = 0; k < n; ++k) {
        s->extra[k] = static_cast<MByte>(lrand48() % 3);
        s->extra[n + k] = static_cast<MByte>(lrand48() % 20 + 10);
        s->extra[2 * n + k] = 0;
    }
    MByte* const t = table.take(768, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    // Stretches the levels 36 to 219 over the full range: 36 gives 0, and 219 gives 46665 / 183 =
    // 255.
    for (MLong v = 0; v < 256; ++v)
        t[v] = static_cast<MByte>(v <= 35 ? 0 : (v > 219 ? 255 : (255 * (v - 1) - 8925) / 183));
    // A parabola that is 0 at 30 and at 125 and peaks at 49 between them.
    for (MLong j = 0; j < 256; ++j)
        t[256 + j] = static_cast<MByte>(((125 - j) * (200 * j - 6000)) / 9025);
    // The same shape for the brighter levels: 0 at 125 and 215, with a peak of 50 at 170.
    for (MLong k = 0; k < 256; ++k)
        t[512 + k] = static_cast<MByte>(((215 - k) * (200 * k - 25000)) / 8100);
    setActions(s, kFillChroma);
    return MOK;
}

MRESULT setupHighlightGlow(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MByte* t = nullptr;
    if (const MRESULT r = takeChecked(s, table, kRgbOnly, 896, kTableData, &t); r != MOK)
        return r;
    mip_FillClip(t);
    // Only the levels from 128 up are held, so a reader must subtract 128 from the level. 128
    // stays 128, 144 becomes 144 + 13 * 4 = 196, and the brightest are capped at 255.
    for (MLong j = 128; j < 256; ++j)
        t[768 + j - 128] = static_cast<MByte>(
            std::min<MLong>(255, j + 13 * static_cast<MLong>(std::sqrt(j - 128.0))));
    setMargins(s, 1);
    return MOK;
}

MRESULT setupLens(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    w[1] = clampL(w[1], 0, 100);
    // The exponent of the distortion: up to 0.75 when w[0] is set and up to 0.3 otherwise. A
    // strength of 0 gives an exponent of 0, which makes all factors 16384, the neutral value.
    const double e = w[0] != 0 ? 0.0075 * w[1] : 0.003 * w[1];
    const MLong H = s->outH, W = s->outW;
    const MLong M = std::max<MLong>(std::max(H, W), 1);
    MByte* const t = table.take(4 * (1024 + M), kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    auto* words = reinterpret_cast<MDWord*>(t);
    // Factors by squared distance from the centre, in steps of 1/1024. With w[0] set they shrink
    // towards the centre, otherwise they grow. Index 0 is left out, as a power of 0 would give a
    // zero factor or a division by zero, and takes its neighbour's value.
    for (int i = 1; i < 1024; ++i) {
        const double x = i / 1024.0;
        words[i] = static_cast<MDWord>(w[0] != 0 ? 16384 * std::pow(x, e) : 16384 / std::pow(x, e));
    }
    words[0] = words[1];
    for (MLong k = 0; k < M; ++k) {
        // The squared distance from the middle, 0 in the centre and 1 at either edge, scaled by
        // 1024: the row's in the high half and the column's in the low one. A side of one pixel
        // has no extent and counts as 0, which avoids dividing by zero.
        const double hh = H > 1 ? static_cast<double>(H - 1 - 2 * k) * (H - 1 - 2 * k)
                / (static_cast<double>(H - 1) * (H - 1))
                                : 0;
        const double ww = W > 1 ? static_cast<double>(W - 1 - 2 * k) * (W - 1 - 2 * k)
                / (static_cast<double>(W - 1) * (W - 1))
                                : 0;
        words[1024 + k] = (static_cast<MDWord>(static_cast<MLong>(hh * 1024)) << 16)
            | (static_cast<MDWord>(static_cast<MLong>(ww * 1024)) & 0xFFFFu);
    }
    // The margin: the largest shift of a source row or column over the central region.
    const MLong a = H, b = W;
    // Sides shorter than 33 are searched whole, longer ones only in their middle half: 100 rows
    // give 25 to 74.
    const MLong r0 = a < 33 ? 0 : a / 2 - a / 4, r1 = a < 33 ? a : a / 2 + a / 4;
    const MLong c0 = b < 33 ? 0 : b / 2 - b / 4, c1 = b < 33 ? b : b / 2 + b / 4;
    MLong largest = 0;
    for (MLong i = r0; i < r1; ++i)
        for (MLong j = c0; j < c1; ++j) {
            // The two halves add up to the squared distance that indexes the factors. Towards the
            // corners the sum goes past the 1024 entries, and those pixels are skipped.
            const MLong n = static_cast<MLong>(words[1024 + i] >> 16)
                + static_cast<MLong>(words[1024 + j] & 0xFFFFu);
            if (n > 1023)
                continue;
            const int64_t L = words[n];
            // The source row for output row i, with 15 fraction bits after the sum and counted
            // from the far end. With the neutral factor of 16384 this gives i back, and the column
            // below likewise gives j, so the shifts are 0 and the margin is 1.
            int64_t row = a - 1 - (((a - 2 * i - 1) * L + a * int64_t{16384} - 8192) >> 15);
            if (row > a)
                row = a;
            const int64_t rowShift = row < 0 ? -i : row - i;
            const int64_t c = ((2 * j - b + 1) * L + b * int64_t{16384} - 8192) >> 15;
            const int64_t colShift = c > j ? c - j : j - c;
            largest = static_cast<MLong>(
                std::max<int64_t>({largest, rowShift < 0 ? -rowShift : rowShift, colShift}));
        }
    // One more than the largest shift found, but no more than the picture's height.
    setMargins(s, std::min<MLong>(largest + 1, std::max<MLong>(H, 1)));
    return MOK;
}

MRESULT setupCartoon(MIP_STAGE* s, const MIP_EFFECT* e, MipTableTake& table)
{
    const MDWord id = e->dwEffect;
    MLong* w = s->param;
    w[0] = clampL(w[0], 1, 40);
    w[1] = clampL(w[1], 2, 20);
    // 192 words for the clip table and one word for each input column, added up in 64 bits so that
    // an overflow is refused.
    const int64_t bytes = (static_cast<int64_t>(s->inW) + 192) * 4;
    if (bytes > 0x7FFFFFFF)
        return MERR_NO_MEMORY;
    MByte* const t = table.take(static_cast<MLong>(bytes), kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    mip_FillClip(t);
    // Two effects share this set-up and differ here: kMipCartoon keeps the colours, the other one
    // makes the chroma neutral.
    setActions(s, id == kMipCartoon ? kCopyChroma : kFillChroma);
    s->slot->lAbove = s->slot->lBelow = s->slot->lLeft = s->slot->lRight = w[0];
    s->slot->lWindow = 2 * w[0] + 1;
    return MOK;
}

MRESULT setupPosterize(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    const MLong n = w[0];
    // The width of one tone step: 4 tones give 64, fewer than 2 are treated as 2 with 128, and
    // more than 10 as 10 with 26.
    const MLong step = n < 2 ? 128 : static_cast<MLong>(256.0 / (n < 10 ? n : 10) + 0.5);
    MByte* t = nullptr;
    if (const MRESULT r = takeChecked(s, table, kRgbOnly, 256, kTableSingle, &t); r != MOK)
        return r;
    const MLong low = static_cast<MLong>(step / 4.0 + 0.5);
    // Each level is taken down to the start of its step, so with a step of 64 level 200 becomes
    // 192.
    for (MLong i = 0; i < 256; ++i)
        t[i] = static_cast<MByte>(i < low ? 0 : clampL((i / step) * step, 0, 255));
    return MOK;
}

MRESULT setupBlueTone(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MByte* const t = table.take(768, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    mip_FillClip(t);
    // Fills other than 128 tint the whole picture, as both chroma planes are constant.
    setActions(s, kFillChroma, 147, 110);
    return MOK;
}

MRESULT setupZonedBlur(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake&)
{
    MLong* w = s->param;
    if (w[0] < 1)
        w[0] = 1;
    w[1] = clampL(w[1], 0, s->inW);
    w[2] = clampL(w[2], 0, s->inH);
    setActions(s, kCopyChroma);
    // Only the sides get a margin; above and below keep the 0 that mip_SetupEffect set, so the
    // window stays 1.
    s->slot->lLeft = s->slot->lRight = 4;
    return MOK;
}

MRESULT setupLinearGains(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    MByte* t = nullptr;
    if (const MRESULT r = takeChecked(s, table, kRgbOrGrey, 768, kTableTriple, &t); r != MOK)
        return r;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) {
            // The gain is applied to linear light, not to the stored level. A gain of 2048 stands
            // for 2.0 and turns level 128 into 176 and not into 256.
            const double lin = 255.0 * decode(i / 255.0) + 0.5;
            const double product = w[c] * lin / 1024.0;
            // Products beyond white are settled here, so the encoding below only has to deal with
            // those up to 255.
            if (product > 255) {
                t[256 * c + i] = 255;
                continue;
            }
            // A negative gain (any record value is possible) gives black.
            const double y = std::fmax(0.0, std::fmin(1.0, product / 255.0));
            t[256 * c + i]
                = static_cast<MByte>(clampL(static_cast<MLong>(255.0 * encode(y) + 0.5), 0, 255));
        }
    return MOK;
}

MRESULT setupCappedMixer(MIP_STAGE* s, const MIP_EFFECT*, MipTableTake& table)
{
    MLong* w = s->param;
    if (!isRgb(s))
        return MERR_UNSUPPORTED;
    // Only the low byte of the word selects the preset; it is read as signed, so values from 128
    // up count as negative and are refused.
    const auto preset = static_cast<int8_t>(w[0] & 0xFF);
    static const MLong kPresets[9][2] = {{5000, 10}, {0, 0}, {5500, 10}, {6500, 10}, {7500, 10},
        {2850, 0}, {3800, 21}, {5500, 0}, {0, 0}};
    // This check protects the index into kPresets and comes before the table is taken.
    if (preset < 0 || preset > 8)
        return MERR_UNSUPPORTED;
    MLong temperature = w[1], tint = w[2];
    // Presets 1 and 8 use the temperature and tint of the record; their rows in the table are
    // placeholders that are not read.
    if (preset != 1 && preset != 8) {
        temperature = kPresets[preset][0];
        tint = kPresets[preset][1];
    }
    if (temperature <= 0)
        temperature = 5000; // a temperature must be positive; 5000 K is the neutral one
    (void)SetWBTemperatureTint(&temperature, &tint, &s->wb);
    MByte* const t = table.take(512, kTableData);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    // Two tables for working in linear light: the first 256 bytes take a level to linear and the
    // next 256 take it back.
    for (int i = 0; i < 256; ++i) {
        t[i] = static_cast<MByte>(
            clampL(static_cast<MLong>(255.0 * decode(i / 255.0) + 0.5), 0, 255));
        t[256 + i] = static_cast<MByte>(
            clampL(static_cast<MLong>(255.0 * encode(i / 255.0) + 0.5), 0, 255));
    }
    return MOK;
}

// A texture record is a bitmap description followed directly by a four-byte mode, the layout that
// setupTexture reads.
constexpr MLong kTextureRecordBytes = static_cast<MLong>(sizeof(MBITMAP) + 4);

// clang-format off
// id, record bytes, offered for, same area, kernel family, merges first, merges second, set-up
constexpr MipEffectInfo kEffects[] = {
    {kMipBlendImage, 8, kMipServesAll, true, MipKernelFamily::Other, false, false, setupBlend},
    {kMipBlendColour, 8, kMipServesAll, true, MipKernelFamily::Other, false, false, setupBlend},
    {kMipLevels, 8, kMipServesRgb | kMipServesLuma, true, MipKernelFamily::Table, true, true, setupLevels},
    {kMipHueSaturation, 8, kMipServesRgb, true, MipKernelFamily::Other, false, false, setupHueSaturation},
    {kMipUnbuilt1500, 0, 0, true, MipKernelFamily::Other, false, false, nullptr},
    {kMipGainOffset, 48, kMipServesRgb | kMipServesLuma, true, MipKernelFamily::Table, true, false, setupGainOffset},
    {kMipGrey, 0, kMipServesAll, true, MipKernelFamily::Other, false, false, setupGrey},
    {kMipNegative, 0, kMipServesAll, true, MipKernelFamily::Table, true, true, setupFixedTable},
    {kMipUnbuilt1900, 0, 0, true, MipKernelFamily::Other, false, false, nullptr},
    {kMipSharpen, 4, kMipServesAll, false, MipKernelFamily::Neighbour, false, false, setupSharpen},
    {kMipBoxBlur, 4, kMipServesAll, false, MipKernelFamily::Neighbour, false, false, setupBoxBlur},
    {kMipSmooth, 0, kMipServesRgb | kMipServesLuma, false, MipKernelFamily::Neighbour, false, false, setupSmooth},
    {kMipEmboss, 8, kMipServesAll, false, MipKernelFamily::Neighbour, false, false, setupEmboss},
    {kMipEdgeSketch, 8, kMipServesAll, false, MipKernelFamily::Neighbour, false, false, setupEdgeSketch},
    {kMipChannelGains, 12, kMipServesRgb, true, MipKernelFamily::Table, true, true, setupChannelGains},
    {kMipDitheredPosterize, 0, kMipServesRgb | kMipServesLuma, true, MipKernelFamily::Other, false, false, setupDitheredPosterize},
    {kMipSolarise, 0, kMipServesRgb | kMipServesLuma, true, MipKernelFamily::Table, true, true, setupFixedTable},
    {kMipOilPaint, 4, kMipServesRgb | kMipServesLuma, false, MipKernelFamily::Neighbour, false, false, setupOilPaint},
    {kMipUnbuilt2300, 0, 0, false, MipKernelFamily::Other, false, false, nullptr},
    {kMipLens, 8, kMipServesAll, false, MipKernelFamily::Other, false, false, setupLens},
    {kMipFilmNoise, 4, kMipServesAll, true, MipKernelFamily::Other, false, false, setupFilmNoise},
    {kMipLightnessMap, 0, kMipServesRgb | kMipServesYuv, true, MipKernelFamily::Other, false, false, setupLightnessMap},
    {kMipInvertedGrey, 0, kMipServesAll, true, MipKernelFamily::Other, false, false, setupInvertedGrey},
    {kMipMirror, 0, kMipServesAll, true, MipKernelFamily::Other, false, false, setupMirror},
    {kMipSpotlight, 12, kMipServesRgb | kMipServesLuma, true, MipKernelFamily::Other, false, false, setupSpotlight},
    {kMipThresholdSketch, 8, kMipServesAll, false, MipKernelFamily::Neighbour, false, false, setupCartoon},
    {kMipPosterize, 4, kMipServesRgb, true, MipKernelFamily::Table, true, true, setupPosterize},
    {kMipSaturate, 0, kMipServesRgb, true, MipKernelFamily::Other, false, false, setupFixedHueSaturation},
    {kMipBlueTone, 0, kMipServesAll, true, MipKernelFamily::Other, false, false, setupBlueTone},
    {kMipFade, 0, kMipServesRgb | kMipServesLuma, true, MipKernelFamily::Other, true, true, setupFixedTable},
    {kMipZonedBlur, 12, kMipServesAll, false, MipKernelFamily::Neighbour, false, false, setupZonedBlur},
    {kMipColdTone, 0, kMipServesRgb, true, MipKernelFamily::Other, false, false, setupFixedHueSaturation},
    {kMipGainMap, 0, kMipServesAll, true, MipKernelFamily::Other, false, false, setupGainMap},
    {kMipCartoon, 8, kMipServesAll, false, MipKernelFamily::Neighbour, false, false, setupCartoon},
    {kMipTextureOverlay, kTextureRecordBytes, kMipServesAll, true, MipKernelFamily::Other, false, false, setupTexture},
    {kMipTileRelief, 4, kMipServesAll, true, MipKernelFamily::Other, false, false, setupTileRelief},
    {kMipTextureOverlay2, kTextureRecordBytes, kMipServesAll, true, MipKernelFamily::Other, false, false, setupTexture},
    {kMipInvertedTint, 0, kMipServesRgb, true, MipKernelFamily::Other, false, false, setupFixedHueSaturation},
    {kMipThreeTableMix, 0, kMipServesRgb, true, MipKernelFamily::Other, false, false, setupThreeTableMix},
    {kMipColourSketch, 0, kMipServesRgb, false, MipKernelFamily::Other, false, false, setupColourSketch},
    {kMipMosaic, 4, kMipServesAll, false, MipKernelFamily::Other, false, false, setupMosaic},
    {kMipRotate, 8, kMipServesAll, false, MipKernelFamily::Other, false, false, setupRotate},
    {kMipGainOffset2, 48, kMipServesRgb | kMipServesLuma, true, MipKernelFamily::Table, true, false, setupGainOffset},
    {kMipLinearGains, 48, kMipServesRgb | kMipServesLuma, true, MipKernelFamily::Table, true, false, setupLinearGains},
    {kMipLumaGain, 48, kMipServesRgb, true, MipKernelFamily::Other, false, false, setupLumaGain},
    {kMipWarmShift, 0, kMipServesRgb, true, MipKernelFamily::Other, true, true, setupFixedTable},
    {kMipCoolShift, 0, kMipServesRgb, true, MipKernelFamily::Other, true, true, setupFixedTable},
    {kMipLumaShift, 16, kMipServesAll, true, MipKernelFamily::Other, false, false, setupLumaShift},
    {kMipCappedMixer, 12, kMipServesRgb, true, MipKernelFamily::Other, false, false, setupCappedMixer},
    {kMipRadialBleach, 12, kMipServesRgb, true, MipKernelFamily::Other, false, false, setupRadialBleach},
    {kMipMaxIndexedMap, 264, kMipServesRgb, true, MipKernelFamily::Other, false, false, setupMaxIndexedMap},
    {kMipWaveGreen, 0, kMipServesAll, false, MipKernelFamily::Other, false, false, setupWaveGreen},
    {kMipPencil, 0, kMipServesRgb, false, MipKernelFamily::Other, false, false, setupPencil},
    {kMipStretch, 0, kMipServesRgb, false, MipKernelFamily::Other, false, false, setupFixedTable},
    {kMipLightnessVignette, 1, kMipServesRgb, false, MipKernelFamily::Other, false, false, setupLightnessVignette},
    {kMipJitter, 4, 0, false, MipKernelFamily::Other, false, false, setupJitter},
    {kMipHighlightGlow, 0, 0, false, MipKernelFamily::Other, false, false, setupHighlightGlow},
    {kMipAdjustment, 120, 0, false, MipKernelFamily::Other, false, false, setupAdjustment},
    {kMipChannelTables, 4, 0, false, MipKernelFamily::Other, false, false, setupChannelTables},
    {kMipHalftone, kTextureRecordBytes, kMipServesAll, true, MipKernelFamily::Other, false, false, setupTexture},
    {kMipSkinSmoothing, 28, 0, false, MipKernelFamily::Other, false, false, setupSkinSmoothing},
};
// clang-format on

constexpr bool sortedById()
{
    // The order must be strict, so a duplicate id fails as well. A new row in the wrong place
    // stops the build instead of making a lookup miss.
    for (size_t i = 1; i < std::size(kEffects); ++i)
        if (kEffects[i - 1].id >= kEffects[i].id)
            return false;
    return true;
}
static_assert(sortedById(), "the effect table is looked up by binary search");

} // namespace

const MipEffectInfo* mip_EffectInfo(MDWord id)
{
    const MipEffectInfo* end = kEffects + std::size(kEffects);
    const MipEffectInfo* e = std::lower_bound(
        kEffects, end, id, [](const MipEffectInfo& a, MDWord b) { return a.id < b; });
    // The search gives the first row whose id is not smaller, which may be a different effect or
    // the end. The end is tested first because it must not be read.
    return e != end && e->id == id ? e : nullptr;
}

MRESULT mip_SetupEffect(MIP_STAGE* s, const MIP_EFFECT* e)
{
    // Runs the whole set-up: look up the effect, copy its record, reset the slot, call the set-up
    // function, then join its table to the one already held. The order matters, because set-up
    // functions read the copied words and overwrite the reset margins.
    const MDWord id = e->dwEffect;
    s->dwEffect = id;
    const MipEffectInfo* info = mip_EffectInfo(id);
    const MLong expected = info != nullptr ? info->recordBytes : 0;
    // A record is taken over only if its size matches exactly. Otherwise no error is raised here
    // and the stage's parameter words keep what they held.
    if (expected != 0 && e->pParam != nullptr && e->lParamSize == expected)
        std::memcpy(s->param, e->pParam, static_cast<size_t>(expected));
    if (s->pix.dwKind == kLayoutPackedYuv && id != kMipCartoon)
        return MERR_UNSUPPORTED;
    // Margins and actions start from nothing, so a set-up that needs none can leave them alone and
    // nothing remains from an earlier effect in the same slot.
    setMargins(s, 0);
    s->slot->lPlaneActions = 0;
    // Rows in the table without a set-up function are known ids that are refused like unknown
    // ones.
    if (info == nullptr || info->setup == nullptr)
        return MERR_UNSUPPORTED;
    MipTableTake table{s};
    // On an error the table record is dropped without freeing anything. A set-up must therefore
    // not fail once its take has succeeded, or the stage's earlier table would be lost.
    if (const MRESULT r = info->setup(s, e, table); r != MOK)
        return r;
    MByte* const prev = table.previous;
    MByte* const t = table.taken;
    const MLong prevKind = table.previousKind;
    // A merged run: the new table applied after the one the stage held.
    if (prev != nullptr && t != nullptr) {
        // Both tables are read as value tables of one or three blocks of 256 bytes, so only
        // effects with such tables may share a stage. The merge columns of kEffects mark which
        // effects may come first or second.
        const bool newSingle = s->tableKind == kTableSingle;
        const bool oldSingle = prevKind == kTableSingle;
        auto* composed = static_cast<MByte*>(MMemAlloc(nullptr, 768));
        // The earlier table must be freed here because the stage no longer refers to it; the new
        // one remains attached to the stage.
        if (composed == nullptr) {
            MMemFree(nullptr, prev);
            return MERR_NO_MEMORY;
        }
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i) {
                // The level goes through the earlier table first and its result indexes the new
                // one. A single table serves all three channels: a negative followed by solarise
                // takes 200 to 55, which then stays 55.
                const MByte first = prev[(oldSingle ? 0 : 256 * c) + i];
                composed[256 * c + i] = t[(newSingle ? 0 : 256 * c) + first];
            }
        // Both inputs are freed only after the composed table is complete, and the stage is then
        // pointed at the result, since its table field still names the freed one.
        MMemFree(nullptr, prev);
        MMemFree(nullptr, t);
        s->table = composed;
        // Two single tables give three equal blocks, so the result is again described as one table
        // of 256 bytes, and a further merge reads it as such.
        s->tableSize = newSingle && oldSingle ? 256 : 768;
        s->tableKind = newSingle && oldSingle ? kTableSingle : kTableTriple;
    } else if (prev != nullptr) {
        MMemFree(nullptr, prev);
    }
    return MOK;
}

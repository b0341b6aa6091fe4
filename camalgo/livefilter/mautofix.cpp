// The auto-fix analysis chain and its steps (see mautofix.h). Each analysis writes its finding
// into the request record; each correction applies the request's value to the working copy.
#include "mautofix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mmem.h"

namespace {

using Hist = MDWord[256];

MLong clampL(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The clip table through its zero point, indices kept inside -256..511.
MByte clipAt(const MByte* zero, MLong v) { return zero[clampL(v, -256, 511)]; }

// The weights 9798, 19235 and 3735 add up to 32768, so the shift by 15 keeps white at exactly 255
// and the result can index a 256-bin histogram. Byte 0 is blue and byte 2 is red.
MLong lumaRgb(const MByte* p) { return (9798 * p[2] + 19235 * p[1] + 3735 * p[0]) >> 15; }

MDWord totalOf(const Hist h)
{
    MDWord n = 0;
    for (int i = 0; i < 256; ++i)
        n += h[i];
    return n;
}

// Returns one more than the index of the bin at which the running sum first exceeds c. With h[0] =
// 5, h[1] = 10 and c = 7 the sums are 5 and 15, so the result is 2. The range is 1 to 256, and 256
// also comes back when the whole histogram never exceeds c.
MLong percentileLow(const Hist h, int64_t c)
{
    int64_t sum = 0;
    MLong n = 0;
    for (int i = 0; i < 256; ++i) {
        sum += h[i];
        ++n;
        if (sum > c)
            break;
    }
    return n;
}

// Index one below the last bin added, as an 8-bit value.
MLong percentileHigh(const Hist h, int64_t c)
{
    int64_t sum = 0;
    int last = 255;
    for (int i = 255; i >= 0; --i) {
        sum += h[i];
        last = i;
        if (sum > c)
            break;
    }
    // When the scan gets down to bin 0, last - 1 is -1 and the cast turns it into 255. A histogram
    // with its pixels all in bin 0 therefore yields 255, which saturationDecision treats as no
    // room for a boost.
    return static_cast<MByte>(last - 1);
}

// Chroma of pixel (row, column) of a working picture: planar or interleaved V U.
struct Chroma {
    MByte* u;
    MByte* v;
};

// Gives the sample pair shared by a 2x2 block of pixels. In the interleaved layout column 5 maps
// to byte offset 4, in the planar layout to offset 2. The interleaved case relies on plane 1
// pointing one byte past plane 2 and on both pitches being equal, which MIP_GetAutoFixPara sets
// up.
Chroma chromaAt(const MBITMAP* p, MLong row, MLong col, bool nv21)
{
    const MLong c = nv21 ? (col & ~1) : col / 2;
    return {p->pPlane[1] + static_cast<ptrdiff_t>(p->lPitch[1]) * (row / 2) + c,
        p->pPlane[2] + static_cast<ptrdiff_t>(p->lPitch[2]) * (row / 2) + c};
}

// The pitch is widened before the multiplication so that the byte offset is not computed in 32
// bits where pointers are wider.
MByte* lumaRow(const MBITMAP* p, MLong row)
{
    return p->pPlane[0] + static_cast<ptrdiff_t>(p->lPitch[0]) * row;
}

// The geometry picture supplies only the pitch; the pixels come from the work block, which must
// have the same row layout.
MByte* rgbRow(const MBITMAP* geometry, MByte* work, MLong row)
{
    return work + static_cast<ptrdiff_t>(geometry->lPitch[0]) * row;
}

// ---- colour balance ----

struct BalanceSums {
    // Sums over the pixels accepted as nearly neutral: chroma measured from its centre, the red
    // and blue levels, and the number of pixels n that turns the sums into means.
    int64_t v = 0, u = 0, r = 0, b = 0, n = 0;
};

// Turns the mean colour cast of near-neutral pixels into percent shifts for red, green and blue.
// Means of V = 10, U = 0, red = 200 and blue = 100 give kR = 0.894 and kB = 0.929; both are below
// 1, so kB becomes the reference and the shifts are red -3, green 7 and blue 0.
void shiftsFromSums(const BalanceSums& s, MIP_AUTOFIX_PARAM* request)
{
    MLong* w = request->lWord;
    if (s.n == 0 || s.r == 0 || s.b == 0) {
        // No usable pixel (or a zero mean red or blue): no shift.
        w[kFixRed] = w[kFixGreen] = w[kFixBlue] = 0;
        return;
    }
    const double n = static_cast<double>(s.n);
    const double mV = static_cast<float>(s.v / n), mU = static_cast<float>(s.u / n);
    const double mR = static_cast<float>(s.r / n), mB = static_cast<float>(s.b / n);
    // A positive mean V, meaning too much red, gives a gain below 1, and the cast counts for more
    // when the mean red is small. The divisor is why a zero mean was turned away above.
    const float kR = static_cast<float>(1 + (mV + 0.1626 * mU) / (-0.4726 * mR));
    const float kB = static_cast<float>(1 + (mU + 0.3374 * mV) / (-0.4726 * mB));
    double red, green, blue;
    int by = 0; // 0 none, 1 by kR, 2 by kB
    // If both gains point the same way, the one nearer to 1 becomes the reference and its channel
    // stays unchanged, while green takes up the difference. With kR = 1.1 and kB = 1.25 this gives
    // green -9 and blue 13. If the gains point in opposite directions, green is left alone.
    if (kB >= 1 && kR >= 1)
        by = std::fabs(kB) >= std::fabs(kR) ? 1 : 2;
    else if (kB < 1 && kR < 1)
        by = std::fabs(kB) <= std::fabs(kR) ? 1 : 2;
    if (by == 0) {
        red = (static_cast<double>(kR) - 1) * 100;
        green = 0;
        blue = (static_cast<double>(kB) - 1) * 100;
    } else if (by == 1) {
        red = 0;
        green = (static_cast<double>(1.0f / kR) - 1) * 100;
        blue = (static_cast<double>(kB / kR) - 1) * 100;
    } else {
        red = (static_cast<double>(kR / kB) - 1) * 100;
        green = (static_cast<double>(1.0f / kB) - 1) * 100;
        blue = 0;
    }
    // The casts cut toward zero, so a shift smaller than one percent disappears.
    w[kFixRed] = static_cast<MLong>(red);
    w[kFixGreen] = static_cast<MLong>(green);
    w[kFixBlue] = static_cast<MLong>(blue);
}

// Estimates the cast from bright pixels with weak chroma, on the idea that these should be grey.
// The chroma is looked up for each luma pixel, so a chroma sample counts once for each accepted
// pixel it covers. The shifts end up in the request, where balanceAdjustYuv reads them.
MRESULT balanceParaYuv(const MBITMAP* p, MIP_AUTOFIX_PARAM* request, const MByte* clip, bool nv21)
{
    BalanceSums s;
    for (MLong i = 0; i < p->lHeight; ++i) {
        const MByte* y = lumaRow(p, i);
        for (MLong j = 0; j < p->lWidth; ++j) {
            const Chroma c = chromaAt(p, i, j, nv21);
            const MLong Y = y[j], U = *c.u, V = *c.v;
            if (Y < 121 || U < 98 || U > 157 || V < 98 || V > 157
                || Y - std::abs(U - 127) - std::abs(V - 127) <= 60)
                continue;
            s.v += V - 127;
            s.u += U - 127;
            // Q8 conversion to red and, on the next line, blue, with the chroma centre folded into
            // the constant. Y = 200 with V = 127 gives 51456 >> 8 = 201.
            s.r += clipAt(clip, (358 * V + 256 * Y - 45210) >> 8);
            s.b += clipAt(clip, (256 * Y + 453 * U - 57148) >> 8);
            ++s.n;
        }
    }
    shiftsFromSums(s, request);
    return MOK;
}

// Folds YUV to RGB, one gain per channel, and RGB back to YUV into a single 3x3 matrix, so no RGB
// values are formed per pixel. The gains come from the percent shifts in the request, for instance
// 10 becomes 1.1.
MRESULT balanceAdjustYuv(const MBITMAP* p, MIP_AUTOFIX_PARAM* request, const MByte* clip, bool nv21)
{
    const MLong* w = request->lWord;
    const double kr = static_cast<float>(1.0f + static_cast<float>(w[kFixRed] / 100.0));
    const double kg = static_cast<float>(1.0f + static_cast<float>(w[kFixGreen] / 100.0));
    const double kb = static_cast<float>(1.0f + static_cast<float>(w[kFixBlue] / 100.0));
    // Converts a coefficient to Q10, cutting toward zero; the >> 10 in the pixel loop undoes the
    // scale.
    auto q = [](double v) { return static_cast<MLong>(v * 1024); };
    const MLong cYY = q(0.299 * kr + 0.587 * kg + 0.114 * kb),
                cYU = q(-0.20200431 * kg + 0.202008 * kb), cYV = q(0.419198 * kr - 0.41920018 * kg);
    const MLong cUY = q(-0.1687 * kr - 0.3313 * kg + 0.5 * kb),
                cUU = q(0.114010269 * kg + 0.886 * kb), cUV = q(-0.2365174 * kr + 0.236594582 * kg);
    const MLong cVY = q(0.5 * kr - 0.4187 * kg - 0.0813 * kb),
                cVU = q(0.144087231 * kg - 0.1440636 * kb), cVV = q(0.701 * kr + 0.299010418 * kg);
    // With no shift the copy stays byte for byte as it was, which running the truncated matrix
    // over it would not guarantee.
    if (w[kFixRed] == 0 && w[kFixGreen] == 0 && w[kFixBlue] == 0)
        return MOK;
    for (MLong i = 0; i < p->lHeight; ++i) {
        MByte* y = lumaRow(p, i);
        for (MLong j = 0; j < p->lWidth; ++j) {
            const Chroma c = chromaAt(p, i, j, nv21);
            // Chroma is centred on 128 here, and the 131072 added below is 128 << 10, which puts
            // that centre back. All three inputs are read before the first write because each
            // output depends on all of them.
            const MLong Y = y[j], U0 = *c.u - 128, V0 = *c.v - 128;
            y[j] = clipAt(clip, (cYY * Y + cYU * U0 + cYV * V0) >> 10);
            *c.u = clipAt(clip, (cUY * Y + cUU * U0 + cUV * V0 + 131072) >> 10);
            *c.v = clipAt(clip, (cVY * Y + cVU * U0 + cVV * V0 + 131072) >> 10);
        }
    }
    return MOK;
}

// ---- saturation ----

// T[0] = 1, T[k] = 65536 / k up to 255, 65536 / (511 - k) from 256, T[511] = 1.
MLong reciprocal(MLong k)
{
    // Q16 reciprocal serving two purposes: for a sum M + m it divides by the HLS saturation
    // denominator of the dark or the light half, and for a difference M - m it divides by the
    // channel range. The guard also keeps the zero sum of a black pixel from dividing by zero.
    if (k <= 0 || k >= 511)
        return 1;
    return k <= 255 ? 65536 / k : 65536 / (511 - k);
}

// Saturation on a 0 to 255 scale from the largest and smallest channel. M = 200 and m = 100 give
// reciprocal(300) = 65536 / 211 = 310, and 310 * 100 * 255 >> 16 = 120. Equal channels give 0.
MLong hlsSaturation(MLong M, MLong m) { return (reciprocal(M + m) * (M - m) * 255) >> 16; }

// What saturationDecision needs about a whole picture. The YUV path fills colourfulness and the
// RGB path fills colourfulnessRgb; the other members are filled through countPixel by both.
struct SaturationStats {
    Hist luma{}, sat{};
    uint64_t lumaSum = 0;
    double colourfulness = 0;
    MDWord colourfulnessRgb = 0;
    MDWord strong = 0;
};

// Adds one pixel to the shared statistics. The luma is used directly as an index and must be
// within 0 to 255; the saturation is clamped for the same reason. Pixels of saturation 96 or more
// count as strong.
void countPixel(SaturationStats& st, MLong luma, MLong R, MLong G, MLong B)
{
    ++st.luma[luma];
    st.lumaSum += static_cast<uint64_t>(luma);
    const MLong M = std::max({R, G, B}), m = std::min({R, G, B});
    const MLong S = clampL(hlsSaturation(M, m), 0, 255);
    ++st.sat[S];
    if (S >= 96)
        ++st.strong;
}

// Picks the saturation increase in percent, or 0 for none. It first compares luma spread with
// colourfulness, then uses the share of strongly coloured pixels to decide how far into the top of
// the saturation histogram to look, and finally asks what gain would lift that level to 255.
MLong saturationDecision(const SaturationStats& st, MDWord N, bool rgb)
{
    if (N == 0)
        return 0;
    if (rgb) {
        // Compares the mean colourfulness with 1 in Q20 integers. The quotient is 0 once N exceeds
        // 1048576, so larger pictures leave here with no change.
        if ((1048576u / N) * st.colourfulnessRgb < 1048576u)
            return 0;
    } else if (st.colourfulness == 0) {
        return 0;
    }
    const MDWord mean = static_cast<MDWord>(st.lumaSum / N);
    MDWord spread = 0;
    for (MDWord i = 0; i < 256; ++i) {
        // Both operands are unsigned, so the larger one has to come first; a plain i - mean would
        // wrap for bins below the mean.
        const MDWord d = i > mean ? i - mean : mean - i;
        spread += st.luma[i] * (d * d);
    }
    double r;
    if (rgb)
        r = st.colourfulnessRgb != 0 ? std::sqrt(static_cast<double>(spread / st.colourfulnessRgb))
                                     : 0;
    else
        r = std::sqrt(spread / st.colourfulness);
    double v;
    // Within each band up to 18, v is 0 at the edges and peaks in the middle: r = 10 gives min(2,
    // 2) / 8 = 0.25, hence V = 2.5. Above 18 it grows again with the distance from 18. Ratios
    // below 3 ask for no change.
    if (r >= 12)
        v = std::min(std::fabs(r - 18), std::fabs(r - 12)) / 12;
    else if (r >= 8)
        v = std::min(std::fabs(r - 12), std::fabs(r - 8)) / 8;
    else if (r >= 3)
        v = std::min(std::fabs(r - 8), std::fabs(r - 3)) / 3;
    else
        return 0;
    const double V = 10 * v;
    const double P = 100.0 * st.strong / N;
    // Hardly any strong pixel at all: a fixed increase of 50 is used and the histogram is not
    // consulted.
    if (P < 0.02)
        return 50;
    // The fraction of pixels that may lie above the reference level. With V = 2.5 and P = 1 the
    // ratio 2.5 exceeds 0.2, so f = 0.1 * 1 / 100 = 0.001, or about 100 pixels out of 100000. When
    // V is small against P, V itself sets the fraction.
    double f;
    if (P < 0.1)
        f = 0.0003;
    else if (P < 2)
        f = (V / P > 0.2 ? 0.1 * P : V) / 100;
    else if (P < 8)
        f = (V / P > 0.3 ? 0.1 * P : V) / 100;
    else
        f = (V / P > 0.6 ? 0.3 * P : V) / 100;
    const auto c = static_cast<int64_t>(totalOf(st.sat) * f);
    // f is 0 when r sits exactly on a band edge and P is 0.1 or more, and that means no change.
    if (c < 0 || f == 0)
        return 0;
    MLong L = percentileHigh(st.sat, c);
    // The top of the histogram is already at the limit. This also catches the 255 that
    // percentileHigh returns when it runs down to bin 0.
    if (L > 253)
        return 0;
    // The floor on L limits the gain and keeps the divisor below away from zero. The more strong
    // pixels there are, the higher the floor: 210 allows at most 21 percent, 220 allows 15, 235
    // allows 8 and 245 allows 4. From 10 percent strong pixels on, nothing is added.
    if (P < 1)
        L = std::max<MLong>(L, 210);
    else if (P < 4)
        L = std::max<MLong>(L, 220);
    else if (P < 7)
        L = std::max<MLong>(L, 235);
    else if (P < 10)
        L = std::max<MLong>(L, 245);
    else
        return 0;
    return static_cast<MLong>((255.0 / L - 1) * 100);
}

// New channel values of one pixel for the saturation gain g (Q10); ch = R, G, B.
void saturatePixel(MLong ch[3], MLong g, const MByte* clip)
{
    // Works in HLS without computing a hue angle: lightness and the relative position of the
    // middle channel are kept and only the saturation is scaled. With g = 1228, the pixel 200,
    // 100, 150 has L = 150 and S going from 120 to 143, and comes out as 208, 91, 149.
    const MLong R = ch[0], G = ch[1], B = ch[2];
    const MLong M = std::max({R, G, B}), m = std::min({R, G, B});
    const MLong d = M - m, L = (M + m) >> 1;
    const MLong mid = R + G + B - M - m;
    // Position of the middle channel between the smallest and the largest in Q10, so 0 is the
    // minimum and about 1024 the maximum. For 200, 100, 150 it is 655 * 50 >> 6 = 511, or roughly
    // half way.
    const int64_t h = d == 0 ? 0 : (static_cast<int64_t>(reciprocal(d)) * (mid - m)) >> 6;
    const MLong S
        = clipAt(clip, static_cast<MLong>((static_cast<int64_t>(hlsSaturation(M, m)) * g) >> 10));
    // No saturation, as for a pixel with equal channels, leaves only the lightness and no hue to
    // rebuild.
    if (S == 0) {
        ch[0] = ch[1] = ch[2] = L;
        return;
    }
    // a is half the new channel range in fixed point. The light half uses 511 - 2 * L, which
    // doubles the scale, so s1 is one smaller there and s2 one larger. The two shifts have to
    // change together.
    int64_t a;
    int s1, s2;
    if (L <= 128) {
        a = static_cast<int64_t>(L) * S;
        s1 = 8;
        s2 = 17;
    } else {
        a = static_cast<int64_t>(511 - 2 * L) * S;
        s1 = 7;
        s2 = 18;
    }
    const int64_t low = (65536 * static_cast<int64_t>(L) - (a << s1)) >> 16;
    const int64_t high = ((a << s1) + 65536 * static_cast<int64_t>(L)) >> 16;
    // Interpolates from low by h. s2 removes both the Q10 scale of h and the scale of a, so h = 0
    // gives low and h near 1024 gives nearly high.
    const int64_t middle = (h * a + (low << s2)) >> s2;
    const auto lo = static_cast<MLong>(low), hi = static_cast<MLong>(high),
               md = static_cast<MLong>(middle);
    // Which channel was the maximum and which the minimum, in the order R, G, B.
    if (R == M) {
        if (G == m) {
            ch[1] = lo;
            ch[2] = md;
        } else {
            ch[2] = lo;
            ch[1] = md;
        }
        ch[0] = hi;
    } else if (G == M) {
        if (R == m) {
            ch[0] = lo;
            ch[2] = md;
        } else {
            ch[2] = lo;
            ch[0] = md;
        }
        ch[1] = hi;
    } else {
        if (G == m) {
            ch[1] = lo;
            ch[0] = md;
        } else {
            ch[0] = lo;
            ch[1] = md;
        }
        ch[2] = hi;
    }
}

// Q8 conversion with the chroma centred near 127 through the constants. Y = 200 with U = V = 127
// gives 201, 200, 201. The clip table brings results outside 0 to 255 back into range.
void yuvToRgb(MLong Y, MLong U, MLong V, const MByte* clip, MLong out[3])
{
    out[0] = clipAt(clip, (358 * V + 256 * Y - 45210) >> 8);
    out[1] = clipAt(clip, (256 * Y - 184 * V - 88 * U + 34544) >> 8);
    out[2] = clipAt(clip, (256 * Y + 453 * U - 57148) >> 8);
}

// Converts each pixel to RGB for the saturation statistics but takes the luma straight from the
// plane. The colourfulness of a pixel is the root of the summed squared channel differences, so
// grey adds nothing.
MRESULT saturationParaYuv(
    const MBITMAP* p, MIP_AUTOFIX_PARAM* request, const MByte* clip, bool nv21)
{
    SaturationStats st;
    for (MLong i = 0; i < p->lHeight; ++i) {
        const MByte* y = lumaRow(p, i);
        for (MLong j = 0; j < p->lWidth; ++j) {
            const Chroma c = chromaAt(p, i, j, nv21);
            MLong rgb[3];
            yuvToRgb(y[j], *c.u, *c.v, clip, rgb);
            countPixel(st, y[j], rgb[0], rgb[1], rgb[2]);
            const double D = static_cast<double>((rgb[0] - rgb[2]) * (rgb[0] - rgb[2])
                + (rgb[1] - rgb[2]) * (rgb[1] - rgb[2]) + (rgb[0] - rgb[1]) * (rgb[0] - rgb[1]));
            st.colourfulness += std::sqrt(D);
        }
    }
    request->lWord[kFixSaturationValue] = saturationDecision(
        st, static_cast<MDWord>(p->lWidth) * static_cast<MDWord>(p->lHeight), false);
    return MOK;
}

// Applies the stored percentage by going through RGB and back. A value of 0 returns early, so the
// rounding of the two conversions does not touch the copy.
MRESULT saturationAdjustYuv(
    const MBITMAP* p, MIP_AUTOFIX_PARAM* request, const MByte* clip, bool nv21)
{
    const MLong value = request->lWord[kFixSaturationValue];
    if (value == 0)
        return MOK;
    // Percent to Q10 gain: 15 becomes 1.15 * 1024, cut to 1177.
    const auto g = static_cast<MLong>((value / 100.0 + 1) * 1024);
    for (MLong i = 0; i < p->lHeight; ++i) {
        MByte* y = lumaRow(p, i);
        for (MLong j = 0; j < p->lWidth; ++j) {
            const Chroma c = chromaAt(p, i, j, nv21);
            MLong ch[3];
            yuvToRgb(y[j], *c.u, *c.v, clip, ch);
            saturatePixel(ch, g, clip);
            const MLong R = ch[0], G = ch[1], B = ch[2];
            // The luma weights 77, 150 and 29 add up to 256 and the 128 rounds. Chroma goes back
            // around 127, the same centre that yuvToRgb assumes.
            y[j] = clipAt(clip, (77 * R + 150 * G + 29 * B + 128) >> 8);
            *c.u = clipAt(clip, ((128 * B - 43 * R - 85 * G) >> 8) + 127);
            *c.v = clipAt(clip, ((128 * R - 107 * G - 21 * B) >> 8) + 127);
        }
    }
    return MOK;
}

// ---- brightness ----

double meanOf(const Hist h, MDWord N)
{
    MDWord sum = 0;
    for (MDWord i = 0; i < 256; ++i)
        sum += i * h[i];
    return N == 0 ? 0 : static_cast<double>(sum) / N;
}

// Needs the luma plane only, which is why the planar and the NV21 entry points can share it
// unchanged.
MRESULT briParaYuv(const MBITMAP* p, MIP_AUTOFIX_PARAM* request)
{
    Hist h{};
    for (MLong i = 0; i < p->lHeight; ++i) {
        const MByte* y = lumaRow(p, i);
        for (MLong j = 0; j < p->lWidth; ++j)
            ++h[y[j]];
    }
    request->lWord[kFixBrightnessValue] = mfix_BrightnessOfMean(
        meanOf(h, static_cast<MDWord>(p->lWidth) * static_cast<MDWord>(p->lHeight)));
    return MOK;
}

// Luma goes through the gamma table, while chroma is scaled around 127 by a factor of its own.
MRESULT brightnessAdjustYuv(
    const MBITMAP* p, MIP_AUTOFIX_PARAM* request, const MByte* clip, bool nv21)
{
    const MLong value = request->lWord[kFixBrightnessValue];
    if (value == 0)
        return MOK;
    MByte gamma[256];
    mfix_GammaTable(value, gamma);
    const MLong b = 3 * value;
    // Both signs widen the chroma: values of 20 and -20 give b = 60 and b = -60, and k is 1.1 in
    // each case. The 130560 used below is 127 * 1024 + 512, the centre plus rounding.
    const float k = static_cast<float>(b > 0 ? 1 + b / 600.0 : 1 + b / -600.0);
    const auto c = static_cast<MLong>(k * 1024.0f);
    for (MLong i = 0; i < p->lHeight; ++i) {
        MByte* y = lumaRow(p, i);
        for (MLong j = 0; j < p->lWidth; ++j) {
            y[j] = gamma[y[j]];
            const Chroma ch = chromaAt(p, i, j, nv21);
            *ch.u = clipAt(clip, (c * (*ch.u - 127) + 130560) >> 10);
            *ch.v = clipAt(clip, (c * (*ch.v - 127) + 130560) >> 10);
        }
    }
    return MOK;
}

// ---- contrast ----

void contrastPoints(const Hist h, MDWord N, MIP_AUTOFIX_PARAM* request, MLong strength)
{
    MLong* w = request->lWord;
    MLong low = 0, high = 255;
    MDWord sum = 0;
    for (MDWord i = 0; i < 256; ++i)
        sum += i * h[i];
    const MDWord m = N == 0 ? 0 : sum / N;
    MDWord spread = 0;
    for (MDWord i = 0; i < 256; ++i) {
        const MDWord d = i > m ? i - m : m - i;
        spread += h[i] * (d * d);
    }
    const double sd = N == 0 ? 0 : std::sqrt(static_cast<double>(spread) / N);
    // The share to cut, in percent, falls as the spread grows: a deviation of 50 gives 0.175
    // percent, or 175 of 100000 pixels. It turns negative above 100.
    const double q = 0.35 - 0.0035 * sd;
    // Nearly flat pictures and pictures with a very wide spread get the pair 0 and 255, which
    // stretchOf reads as no change. The strength has no effect on them.
    if (sd < 20 || q < 0) {
        w[kFixContrastLow] = 0;
        w[kFixContrastHigh] = 255;
        return;
    }
    const double f = q / 100;
    const auto c = static_cast<int64_t>(totalOf(h) * f);
    if (!(c < 0 || f == 0)) {
        low = percentileLow(h, c);
        high = percentileHigh(h, c);
    }
    // Ordered by falling mean, and the first row that fits is used; the last one starts at 0 and
    // so catches everything else. A mean of 100 takes the row of 91, which forces high to at least
    // 160 and low to at most 40. Reordering the rows would change the choice.
    struct Limit {
        MDWord from;
        MLong highAtLeast, lowAtMost;
    } static const kLimits[]
        = {{241, 250, 180}, {191, 230, 120}, {141, 200, 60}, {91, 160, 40}, {0, 140, 30}};
    for (const Limit& l : kLimits)
        if (m >= l.from) {
            high = std::max(high, l.highAtLeast);
            low = std::min(low, l.lowAtMost);
            break;
        }
    // The chain passes the brightness value here. A strength of 20 raises low by 3 + 7 = 10 and
    // lowers high by 2. Zero or a negative strength leaves both points alone.
    if (strength > 0) {
        low = static_cast<MByte>(static_cast<unsigned>(low + (15.0 * strength / 100 + 7)));
        high = static_cast<MByte>(static_cast<unsigned>(high - 10.0 * strength / 100));
    }
    w[kFixContrastLow] = low;
    w[kFixContrastHigh] = high;
}

// Computes gain g and offset o in Q10 so that low maps to 0 and high to 255. Low 40 and high 200
// give g = 1632 and o = -65280: level 40 becomes 0 and level 200 becomes 261120 >> 10 = 255. On
// false, g and o are not set and the caller must leave the picture alone; equal points would
// divide by zero.
bool stretchOf(const MIP_AUTOFIX_PARAM* request, MLong* g, MLong* o)
{
    const MLong high = request->lWord[kFixContrastHigh], low = request->lWord[kFixContrastLow];
    if ((high == 255 && low == 0) || high == low)
        return false;
    *g = static_cast<MLong>(255.0 / (high - low) * 1024);
    *o = static_cast<MLong>(low * 255.0 / (low - high) * 1024);
    return true;
}

MRESULT contrastParaYuv(const MBITMAP* p, MIP_AUTOFIX_PARAM* request, MLong strength)
{
    Hist h{};
    for (MLong i = 0; i < p->lHeight; ++i) {
        const MByte* y = lumaRow(p, i);
        for (MLong j = 0; j < p->lWidth; ++j)
            ++h[y[j]];
    }
    contrastPoints(
        h, static_cast<MDWord>(p->lWidth) * static_cast<MDWord>(p->lHeight), request, strength);
    return MOK;
}

// Stretches luma by gain and offset, but chroma by the gain alone around 127, so neutral colours
// stay neutral. The 512 rounds to nearest.
MRESULT contrastAdjustYuv(
    const MBITMAP* p, MIP_AUTOFIX_PARAM* request, const MByte* clip, bool nv21)
{
    MLong g, o;
    if (!stretchOf(request, &g, &o))
        return MOK;
    for (MLong i = 0; i < p->lHeight; ++i) {
        MByte* y = lumaRow(p, i);
        for (MLong j = 0; j < p->lWidth; ++j) {
            y[j] = clipAt(
                clip, static_cast<MLong>((static_cast<int64_t>(g) * y[j] + o + 512) >> 10));
            const Chroma ch = chromaAt(p, i, j, nv21);
            *ch.u = clipAt(clip,
                static_cast<MLong>(((static_cast<int64_t>(g) * (*ch.u - 127) + 512) >> 10) + 127));
            *ch.v = clipAt(clip,
                static_cast<MLong>(((static_cast<int64_t>(g) * (*ch.v - 127) + 512) >> 10) + 127));
        }
    }
    return MOK;
}

// Replaces the bytes of each pixel through one table per byte position: t0 serves byte 0 (blue),
// t1 green and t2 byte 2 (red). Padding at the end of a row is not touched.
void applyTables(
    const MBITMAP* geometry, MByte* work, const MByte* t0, const MByte* t1, const MByte* t2)
{
    for (MLong i = 0; i < geometry->lHeight; ++i) {
        MByte* row = rgbRow(geometry, work, i);
        for (MLong j = 0; j < geometry->lWidth; ++j) {
            row[3 * j] = t0[row[3 * j]];
            row[3 * j + 1] = t1[row[3 * j + 1]];
            row[3 * j + 2] = t2[row[3 * j + 2]];
        }
    }
}

// Fills table[i] with (offset + i * gain) >> 10, clamped to a byte. The running sum is 64 bits
// wide, so large gains do not overflow it over 256 steps.
void linearTable(MLong offset, MLong gain, MByte table[256])
{
    int64_t v = offset;
    for (int i = 0; i < 256; ++i, v += gain)
        table[i] = static_cast<MByte>(std::clamp<int64_t>(v >> 10, 0, 255));
}

// ---- sharpness ----

// Luma of column c of a row: an RGB working block or a luma plane.
MLong valueAt(const MByte* row, MLong c, bool rgb) { return rgb ? lumaRgb(row + 3 * c) : row[c]; }

// The sharpness worker's block sums of the band being measured, taken on the band's first row
// and released on its last; a failed allocation is remembered for the caller.
double* gSharpSums = nullptr;
// getSharpness returns nothing, so it reports a failed allocation here; sharpnessOf clears the
// flag before its row loop and reads it afterwards. Both variables are shared by the whole
// process, so only one sharpness measurement may run at a time.
bool gSharpFailed = false;

bool isRgb24(MDWord format) { return format == kFormatRgb24 || format == 0x16001777; }

// Measures local detail in blocks of 64 by 64 and converts the strongest block into a sharpening
// amount. It feeds getSharpness one row at a time, each with its neighbours above and below. A
// failed allocation sets the status and returns 0.
MLong sharpnessOf(
    const MBITMAP* geometry, const MByte* base, MLong pitch, bool rgb, MRESULT* status)
{
    const MLong W = geometry->lWidth, H = geometry->lHeight;
    MBITMAP rows = *geometry; // the worker's row descriptor: format, width, height
    // getSharpness decides from the descriptor's format how to read a row, so the format must
    // agree with rgb whatever the picture itself declares.
    if (isRgb24(rows.dwPixelArrayFormat) != rgb)
        rows.dwPixelArrayFormat = rgb ? kFormatRgb24 : kFormatI420;
    double best = 0;
    gSharpFailed = false;
    if (W / 64 > 0) {
        // Reflects row numbers at the borders without repeating the edge: row -1 becomes 1, and
        // row H becomes H - 2.
        auto mirror = [&](MLong x) {
            x = std::abs(x);
            return x >= H ? 2 * H - 2 - x : x;
        };
        // Only complete bands are visited, for example 192 rows of a height of 200. getSharpness
        // releases its sums on the last row of a band, so stopping inside one would leave the
        // buffer behind for the next measurement.
        for (MLong i = 0; i < (H / 64) * 64; ++i) {
            const MByte* window[3] = {base + static_cast<ptrdiff_t>(pitch) * mirror(i - 1),
                base + static_cast<ptrdiff_t>(pitch) * mirror(i),
                base + static_cast<ptrdiff_t>(pitch) * mirror(i + 1)};
            getSharpness(window[1], &rows, window, 64, i, &best);
        }
    }
    if (gSharpFailed) {
        *status = MERR_NO_MEMORY;
        return 0;
    }
    // Less detail asks for more sharpening: best = 2 gives v = 1.916 and a result of 18. Below 0.8
    // the picture is treated as having nothing to sharpen, and from about 5.8 on v is no longer
    // above 1, so both ends give 0.
    const double v = 2.4 - 0.242 * best;
    if (best >= 0.8 && best <= 16 && v > 1)
        return static_cast<MLong>((v - 1) * 20);
    return 0;
}

} // namespace

// Handles one row of a band and must be called for the rows in increasing order, starting at a
// multiple of blockSize and ending on the last row of a band. The window holds the rows above, at
// and below the current one. The maximum is only ever raised, so the caller has to initialise it.
void getSharpness(const MByte* row, const MBITMAP* info, const MByte* const window[3],
    MLong blockSize, MLong rowIndex, double* maximum)
{
    if (row == nullptr || info == nullptr || window == nullptr || maximum == nullptr
        || blockSize <= 0)
        return;
    const MLong W = info->lWidth, blocks = W / blockSize;
    if (blocks <= 0)
        return;
    // A null pointer marks the start of a new band. The sums then live across calls until the
    // band's last row, which is why the picture width and the block size must not change within a
    // band.
    if (gSharpSums == nullptr) {
        gSharpSums = static_cast<double*>(
            MMemAlloc(nullptr, static_cast<MLong>(sizeof(double) * static_cast<size_t>(blocks))));
        if (gSharpSums == nullptr) {
            gSharpFailed = true;
            return;
        }
        std::fill(gSharpSums, gSharpSums + blocks, 0.0);
    }
    const bool rgb = isRgb24(info->dwPixelArrayFormat);
    // Column 0 and the last picture column are left out because they lack a neighbour on one side.
    // Columns beyond the last whole block are not measured either.
    for (MLong c = 1; c < blockSize * blocks; ++c) {
        if (c == W - 1)
            continue;
        MLong s = 0;
        for (int r = 0; r < 3; ++r)
            for (MLong dc = -1; dc <= 1; ++dc) {
                MLong col = c + dc;
                if (col >= W)
                    col = 2 * W - 2 - col;
                s += valueAt(window[r], col, rgb);
            }
        // Adds the distance of the pixel from the mean of its 3x3 neighbourhood, the pixel
        // included. A centre of 100 among eight values of 91 sums to 828, the mean is 92 and the
        // pixel adds 8.
        gSharpSums[c / blockSize] += std::abs(valueAt(row, c, rgb) - s / 9);
    }
    // The band is complete. Dividing by the block area turns each sum into a mean per pixel, and
    // clearing the pointer makes the next call start a new band.
    if ((rowIndex + 1) % blockSize == 0) {
        for (MLong k = 0; k < blocks; ++k)
            *maximum = std::max(*maximum, gSharpSums[k] / (double(blockSize) * blockSize));
        MMemFree(nullptr, gSharpSums);
        gSharpSums = nullptr;
    }
}

// The slopes are single-precision constants: a mean of 110 gives -1, not 0.
MLong mfix_BrightnessOfMean(double x)
{
    double v;
    if (x < 120) {
        v = 2.5 - static_cast<double>(0.023f) * x;
    } else if (x <= 150) {
        return 0;
    } else {
        v = (255 - x) * static_cast<double>(0.025f) - 2.5;
        if (v > 0)
            return 0;
    }
    return static_cast<MLong>(v * 100 / 3);
}

// Builds 255 * (i / 255) ^ p with p = 1 / (1 + brightness / 100). A brightness of 100 gives p =
// 0.5 and takes level 64 to 127; -50 gives p = 2 and takes 128 to 64. Level 0 stays at 0.
void mfix_GammaTable(MLong brightness, MByte table[256])
{
    const MLong b = 3 * brightness;
    const float q = static_cast<float>((b + 300) / 300.0);
    // The exponent below is 1 / q, so a q of 0 would divide by zero and a negative one would have
    // no meaning as a gamma.
    if (q <= 0) {
        std::memset(table, 0, 256); // at -100 and below every level is black
        return;
    }
    const double p = 1.0 / q;
    const double s = std::pow(255.0, p) / 255;
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<MByte>(clampL(static_cast<MLong>(std::pow(i, p) / s), 0, 255));
}

// ---- RGB path ----

MRESULT GetAutoColorBalancePara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte*)
{
    if (request->lWord[kFixBalance] == 0)
        return MOK;
    BalanceSums s;
    for (MLong i = 0; i < picture->lHeight; ++i) {
        const MByte* row = rgbRow(picture, work, i);
        for (MLong j = 0; j < picture->lWidth; ++j) {
            const MLong B = row[3 * j], G = row[3 * j + 1], R = row[3 * j + 2];
            const MLong Y = (77 * R + 150 * G + 29 * B + 128) >> 8;
            const MLong U = (128 * B - 85 * G - 43 * R + 128) >> 8;
            const MLong V = (128 * R - 107 * G - 21 * B + 128) >> 8;
            if (Y < 121 || U < -29 || U > 30 || V < -29 || V > 30
                || Y - std::abs(U) - std::abs(V) <= 60)
                continue;
            s.v += V;
            s.u += U;
            s.r += R;
            s.b += B;
            ++s.n;
        }
    }
    shiftsFromSums(s, request);
    MLong* w = request->lWord;
    // A red boost gives up 6 points and stops at 40, so 20 becomes 14; a small boost up to 6 is
    // kept as it is. Green cuts beyond -10 are eased by 6, so -12 becomes -6, and green boosts
    // stop at 8.
    if (w[kFixRed] > 6)
        w[kFixRed] = std::min<MLong>(w[kFixRed] - 6, 40);
    if (w[kFixGreen] < -10)
        w[kFixGreen] += 6;
    if (w[kFixGreen] > 8)
        w[kFixGreen] = 8;
    return MOK;
}

MRESULT AutoColorBalanceProcess(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte*)
{
    const MLong* w = request->lWord;
    if (w[kFixRed] == 0 && w[kFixGreen] == 0 && w[kFixBlue] == 0)
        return MOK;
    MByte tables[3][256];
    // The request stores the shifts by channel while the pixels are in the order blue, green, red,
    // so the table order must follow the bytes. A shift of 10 gives a gain of 1126 and takes level
    // 100 to 109.
    const MLong shifts[3] = {w[kFixBlue], w[kFixGreen], w[kFixRed]}; // bytes 0, 1, 2
    for (int k = 0; k < 3; ++k) {
        const float gain = 1.0f + static_cast<float>(shifts[k] / 100.0);
        linearTable(0, static_cast<MLong>(gain * 1024.0f), tables[k]);
    }
    applyTables(picture, work, tables[0], tables[1], tables[2]);
    return MOK;
}

// Collects the same statistics as saturationParaYuv from RGB, but sums colourfulness as integers
// taken from a root table. If that table cannot be allocated, the request is left unchanged.
MRESULT GetAutoSaturationPara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte*)
{
    auto* roots = static_cast<MLong*>(MMemAlloc(nullptr, 2972 * 4));
    if (roots == nullptr)
        return MERR_NO_MEMORY;
    // Halved roots of the squared colour distance D, replacing a square root per pixel. Entries 0
    // to 1876 cover D up to 60032 in steps of 32, the following ones go on in steps of 64. The
    // largest D, 130050, falls on index 2970.
    for (int k = 0; k <= 1876; ++k)
        roots[k] = static_cast<MLong>(0.5 * std::sqrt(32.0 * k));
    for (int n = 0; n <= 1093; ++n)
        roots[1877 + n] = static_cast<MLong>(0.5 * std::sqrt(60096.0 + 64.0 * n));
    roots[2971] = 0;
    SaturationStats st;
    for (MLong i = 0; i < picture->lHeight; ++i) {
        const MByte* row = rgbRow(picture, work, i);
        for (MLong j = 0; j < picture->lWidth; ++j) {
            const MLong B = row[3 * j], G = row[3 * j + 1], R = row[3 * j + 2];
            countPixel(st, (19235 * G + 9798 * R + 3735 * B) >> 15, R, G, B);
            // R = 200 with G = B = 100 gives D = 20000, index 625 and a root entry of 70. The
            // index formula below has to match the steps used to fill the table.
            const MLong D = (R - B) * (R - B) + (G - B) * (G - B) + (R - G) * (R - G);
            st.colourfulnessRgb
                += static_cast<MDWord>(roots[D <= 60032 ? D >> 5 : ((D - 60032) >> 6) + 1876]);
        }
    }
    MMemFree(nullptr, roots);
    request->lWord[kFixSaturationValue] = saturationDecision(
        st, static_cast<MDWord>(picture->lWidth) * static_cast<MDWord>(picture->lHeight), true);
    return MOK;
}

MRESULT AutoSaturationProcess(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte* clip)
{
    const MLong value = request->lWord[kFixSaturationValue];
    if (value == 0)
        return MOK;
    // This function receives the start of the 768-byte table and has to move to its zero point
    // itself, whereas the YUV functions are handed the zero point directly.
    const MByte* zero = clip + 256;
    const auto g = static_cast<MLong>((value / 100.0 + 1) * 1024);
    for (MLong i = 0; i < picture->lHeight; ++i) {
        MByte* row = rgbRow(picture, work, i);
        for (MLong j = 0; j < picture->lWidth; ++j) {
            MByte* p = row + 3 * j;
            MLong ch[3] = {p[2], p[1], p[0]};
            saturatePixel(ch, g, zero);
            p[2] = clipAt(zero, ch[0]);
            p[1] = clipAt(zero, ch[1]);
            p[0] = clipAt(zero, ch[2]);
        }
    }
    return MOK;
}

MRESULT GetAutoBrightnessPara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte*)
{
    if (request->lWord[kFixBrightness] == 0)
        return MOK;
    Hist h{};
    for (MLong i = 0; i < picture->lHeight; ++i) {
        const MByte* row = rgbRow(picture, work, i);
        for (MLong j = 0; j < picture->lWidth; ++j)
            ++h[lumaRgb(row + 3 * j)];
    }
    request->lWord[kFixBrightnessValue] = mfix_BrightnessOfMean(
        meanOf(h, static_cast<MDWord>(picture->lWidth) * static_cast<MDWord>(picture->lHeight)));
    return MOK;
}

MRESULT AutoBrightnessProcess(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte*)
{
    const MLong value = request->lWord[kFixBrightnessValue];
    if (value == 0)
        return MOK;
    MByte gamma[256];
    mfix_GammaTable(value, gamma);
    applyTables(picture, work, gamma, gamma, gamma);
    return MOK;
}

// Uses the luma of the RGB pixels, so a single pair of points is found and the three channels are
// later stretched alike.
MRESULT GetAutoContrastPara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte*, MLong strength)
{
    Hist h{};
    for (MLong i = 0; i < picture->lHeight; ++i) {
        const MByte* row = rgbRow(picture, work, i);
        for (MLong j = 0; j < picture->lWidth; ++j)
            ++h[lumaRgb(row + 3 * j)];
    }
    contrastPoints(h, static_cast<MDWord>(picture->lWidth) * static_cast<MDWord>(picture->lHeight),
        request, strength);
    return MOK;
}

MRESULT AutoContrastProcess(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte*)
{
    MLong g, o;
    if (!stretchOf(request, &g, &o))
        return MOK;
    MByte table[256];
    linearTable(o, g, table);
    applyTables(picture, work, table, table, table);
    return MOK;
}

// Measures and corrects in one step, with separate points for each channel, so unlike the contrast
// stretch it can change the colour balance. Gain and offset go to the result: slots 9 and 10 for
// red, 11 and 12 for green, 13 and 14 for blue.
MRESULT GetAutolevelPara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM*, MIP_AUTOFIX_RESULT* result)
{
    Hist h[3] = {}; // bytes 2, 1, 0
    for (MLong i = 0; i < picture->lHeight; ++i) {
        const MByte* row = rgbRow(picture, work, i);
        for (MLong j = 0; j < picture->lWidth; ++j) {
            ++h[0][row[3 * j + 2]];
            ++h[1][row[3 * j + 1]];
            ++h[2][row[3 * j]];
        }
    }
    MByte tables[3][256];
    for (int k = 0; k < 3; ++k) {
        // About 0.6 percent of the pixels may be cut at each end, that is 600 of 100000.
        const auto c = static_cast<int64_t>(totalOf(h[k]) * 0.006);
        MLong low = 0, high = 255;
        if (c >= 0) {
            low = percentileLow(h[k], c);
            high = percentileHigh(h[k], c);
        }
        // Starts as the identity in Q10; equal points keep it, since the slope would otherwise
        // divide by zero.
        MLong gain = 1024, offset = 0;
        if (high != low) {
            gain = static_cast<MLong>(255.0 / (high - low) * 1024);
            offset = static_cast<MLong>(low * 255.0 / (low - high) * 1024);
        }
        result->lWord[9 + 2 * k] = gain;
        result->lWord[10 + 2 * k] = offset;
        linearTable(offset, gain, tables[k]);
    }
    // Histogram and table 0 belong to red, but applyTables expects blue first, hence the reversed
    // order.
    applyTables(picture, work, tables[2], tables[1], tables[0]);
    return MOK;
}

// Only measures and leaves the pixels alone. Slots 15 and 18 of the result receive the levels that
// cut about 0.1 percent at the bright and the dark end, 16 and 17 the shadow and highlight levels,
// and 19 and 20 the requested amounts as given.
MRESULT GetShadowHighlightPara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, MIP_AUTOFIX_RESULT* result)
{
    Hist h{};
    for (MLong i = 0; i < picture->lHeight; ++i) {
        const MByte* row = rgbRow(picture, work, i);
        for (MLong j = 0; j < picture->lWidth; ++j)
            ++h[lumaRgb(row + 3 * j)];
    }
    const auto c = static_cast<int64_t>(totalOf(h) * 0.001);
    MLong low = 0, high = 255;
    if (c >= 0) {
        low = percentileLow(h, c);
        high = percentileHigh(h, c);
    }
    result->lWord[15] = high;
    result->lWord[18] = low;
    MDWord sum = 0;
    for (MDWord i = 0; i < 256; ++i)
        sum += i * h[i];
    const int64_t N = static_cast<int64_t>(picture->lWidth) * picture->lHeight;
    const MLong m
        = N == 0 ? 0 : static_cast<MLong>(static_cast<int64_t>(static_cast<float>(sum)) / N);
    MLong shadow = 0, highlight = 0;
    const MLong* w = request->lWord;
    if (w[kFixShadow] != 0) {
        // The share of pixels counted from the dark end shrinks as the mean rises: a mean of 51
        // counts about 80 percent. The highlight case below counts the complementary share from
        // the bright end, here about 20 percent.
        const auto t = static_cast<int64_t>(picture->lWidth * (1 - m / 255.0) * picture->lHeight);
        if (t >= 0)
            shadow = percentileLow(h, t);
    }
    if (w[kFixHighlight] != 0) {
        const auto t = static_cast<int64_t>(picture->lWidth * (m / 255.0) * picture->lHeight);
        if (t < 0) {
            highlight = 255;
        } else {
            int64_t s = 0;
            int last = 255;
            for (int i = 255; i >= 0; --i) {
                s += h[i];
                last = i;
                if (s > t)
                    break;
            }
            // Not narrowed to a byte as in percentileHigh, so a scan that reaches bin 0 gives -1
            // here.
            highlight = last - 1;
        }
    }
    result->lWord[16] = shadow;
    result->lWord[17] = highlight;
    result->lWord[19] = w[kFixShadow];
    result->lWord[20] = w[kFixHighlight];
    return MOK;
}

MRESULT GetAutoSharpPara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte*)
{
    MRESULT status = MOK;
    request->lWord[kFixSharpnessValue]
        = sharpnessOf(picture, work, picture->lPitch[0], true, &status);
    return status;
}

// ---- YUV paths ----

MRESULT AutoColorBalancePara(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte* clip)
{
    return balanceParaYuv(p, r, clip, false);
}
MRESULT AutoColorBalancePara_NV21(
    const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte* clip)
{
    return balanceParaYuv(p, r, clip, true);
}
MRESULT ColorBalanceAdjust(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte* clip)
{
    return balanceAdjustYuv(p, r, clip, false);
}
MRESULT ColorBalanceAdjust_NV21(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte* clip)
{
    return balanceAdjustYuv(p, r, clip, true);
}
MRESULT AutoSaturationPara(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte* clip)
{
    return saturationParaYuv(p, r, clip, false);
}
MRESULT AutoSaturationPara_NV21(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte* clip)
{
    return saturationParaYuv(p, r, clip, true);
}
MRESULT SaturationAdjust(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte* clip)
{
    return saturationAdjustYuv(p, r, clip, false);
}
MRESULT SaturationAdjust_NV21(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte* clip)
{
    return saturationAdjustYuv(p, r, clip, true);
}
MRESULT AutoBriPara(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte*)
{
    return briParaYuv(p, r);
}
MRESULT AutoBriPara_NV21(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte*)
{
    return briParaYuv(p, r);
}
MRESULT BrightnessAdjust(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte* clip)
{
    return brightnessAdjustYuv(p, r, clip, false);
}
MRESULT BrightnessAdjust_NV21(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte* clip)
{
    return brightnessAdjustYuv(p, r, clip, true);
}
MRESULT AutoContrastPara(
    const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte*, MLong strength)
{
    return contrastParaYuv(p, r, strength);
}
MRESULT AutoContrastPara_NV21(
    const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte*, MLong strength)
{
    return contrastParaYuv(p, r, strength);
}
MRESULT ContrastAdjust(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte* clip)
{
    return contrastAdjustYuv(p, r, clip, false);
}
MRESULT ContrastAdjust_NV21(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte* clip)
{
    return contrastAdjustYuv(p, r, clip, true);
}
// Reads nothing but the luma plane, so it serves both chroma layouts.
MRESULT AutoSharpPara(const MBITMAP* p, MByte**, MIP_AUTOFIX_PARAM* r, const MByte*)
{
    MRESULT status = MOK;
    r->lWord[kFixSharpnessValue] = sharpnessOf(p, p->pPlane[0], p->lPitch[0], false, &status);
    return status;
}

// ---- stand-alone brightness estimate ----

MRESULT GetAutoBrightnessPara_565(const MBITMAP* picture, MLong* value)
{
    Hist h{};
    const bool rgb565 = picture->dwPixelArrayFormat == 0x15000454;
    for (MLong i = 0; i < picture->lHeight; ++i) {
        const MByte* row = picture->pPlane[0] + static_cast<ptrdiff_t>(picture->lPitch[0]) * i;
        for (MLong j = 0; j < picture->lWidth; ++j) {
            if (rgb565) {
                // Assembles the pixel from its bytes, low byte first, so neither the host byte
                // order nor the row alignment matters.
                const MDWord w = row[2 * j] | (static_cast<MDWord>(row[2 * j + 1]) << 8);
                // 29880 and 78384 are 8 times the blue and red weights of lumaRgb and bring the
                // five-bit fields to an 8-bit scale: the top field is weighted as blue, the low
                // one as red. The six green bits are shifted into place as 0 to 252. With all bits
                // set the result is 250.
                ++h[clampL(
                    static_cast<MLong>(
                        (29880 * (w >> 11) + 19235 * ((w >> 3) & 0xFC) + 78384 * (w & 31)) >> 15),
                    0, 255)];
            } else {
                ++h[lumaRgb(row + 3 * j)];
            }
        }
    }
    *value = mfix_BrightnessOfMean(
        meanOf(h, static_cast<MDWord>(picture->lWidth) * static_cast<MDWord>(picture->lHeight)));
    return MOK;
}

MRESULT MIP_GetAutoBrightnessPara(const MBITMAP* picture, MLong* value)
{
    if (value == nullptr || picture == nullptr)
        return MERR_INVALID_PARAM;
    if (picture->dwPixelArrayFormat != 0x15000454 && picture->dwPixelArrayFormat != 0x16000777)
        return MERR_UNSUPPORTED;
    return GetAutoBrightnessPara_565(picture, value);
}

// ---- the chain ----

MRESULT MIP_GetAutoFixPara(
    const MBITMAP* picture, MIP_AUTOFIX_PARAM* request, MIP_AUTOFIX_RESULT* result)
{
    if (picture == nullptr || request == nullptr || result == nullptr)
        return MERR_INVALID_PARAM;
    const MDWord f = picture->dwPixelArrayFormat;
    const bool rgb = f == 0x16000777 || f == 0x16001777;
    const bool nv21 = f == kFormatNv21;
    if (!rgb && !nv21 && f != kFormatI420)
        return MERR_UNSUPPORTED;
    MLong* w = request->lWord;
    MLong* out = result->lWord;
    auto* clip = static_cast<MByte*>(MMemAlloc(nullptr, 768));
    if (clip == nullptr)
        return MERR_NO_MEMORY;
    // Entries 0 to 255 are 0, the next 256 count up from 0 to 255 and the last 256 are 255. Seen
    // from entry 256, that covers the indices -256 to 511 that clipAt permits.
    for (int k = 0; k < 768; ++k)
        clip[k] = static_cast<MByte>(clampL(k - 256, 0, 255));
    const MLong H = picture->lHeight;
    // Rounds up so that an odd height keeps its last chroma row: 5 luma rows need 3.
    const MLong chromaRows = (H + 1) / 2;
    MByte* blocks[3] = {nullptr, nullptr, nullptr};
    // Must run on each exit after the clip table exists. Blocks that a format does not use are
    // still null and are passed on too.
    auto release = [&] {
        for (MByte* b : blocks)
            MMemFree(nullptr, b);
        MMemFree(nullptr, clip);
    };
    // Computed in 64 bits so that the limit check below sees the true size before it is narrowed
    // for the allocator. NV21 needs only two blocks because U and V share one.
    const int64_t sizes[3] = {static_cast<int64_t>(picture->lPitch[0]) * H,
        rgb ? 0 : static_cast<int64_t>(picture->lPitch[1]) * chromaRows,
        rgb || nv21 ? 0 : static_cast<int64_t>(picture->lPitch[2]) * chromaRows};
    for (int k = 0; k < 3; ++k) {
        if (sizes[k] <= 0)
            continue;
        if (sizes[k] > 0x7FFFFFFF
            || (blocks[k] = static_cast<MByte*>(MMemAlloc(nullptr, static_cast<MLong>(sizes[k]))))
                == nullptr) {
            release();
            return MERR_NO_MEMORY;
        }
    }
    if (rgb) {
        if (blocks[0] != nullptr)
            std::memcpy(blocks[0], picture->pPlane[0], static_cast<size_t>(sizes[0]));
    } else {
        // Chroma rows are addressed by i / 2, so a pair of luma rows copies the same chroma row
        // twice with the same result.
        for (MLong i = 0; i < H; ++i) {
            std::memcpy(blocks[0] + static_cast<ptrdiff_t>(picture->lPitch[0]) * i,
                picture->pPlane[0] + static_cast<ptrdiff_t>(picture->lPitch[0]) * i,
                static_cast<size_t>(picture->lPitch[0]));
            if (nv21) {
                // Plane 2 addresses the first V byte of the interleaved plane.
                std::memcpy(blocks[1] + static_cast<ptrdiff_t>(picture->lPitch[1]) * (i / 2),
                    picture->pPlane[2] + static_cast<ptrdiff_t>(picture->lPitch[1]) * (i / 2),
                    static_cast<size_t>(picture->lPitch[1]));
            } else {
                for (int k = 1; k < 3; ++k)
                    std::memcpy(blocks[k] + static_cast<ptrdiff_t>(picture->lPitch[k]) * (i / 2),
                        picture->pPlane[k] + static_cast<ptrdiff_t>(picture->lPitch[k]) * (i / 2),
                        static_cast<size_t>(picture->lPitch[k]));
            }
        }
    }
    // The switches are echoed to the result before the analyses start to write into the request.
    out[22] = w[kFixBalance];
    out[23] = w[kFixSaturation];
    out[24] = w[kFixBrightness];
    out[25] = w[kFixContrast];
    out[26] = w[kFixSharpness];
    out[27] = w[kFixAutoLevel];
    // Reports the shifts in the order blue, green, red. The limits apply to the result only; the
    // corrections read the unclamped values from the request.
    auto writeBalance = [&] {
        out[0] = clampL(w[kFixBlue], -100, 100);
        out[1] = clampL(w[kFixGreen], -100, 100);
        out[2] = clampL(w[kFixRed], -100, 100);
    };
    MRESULT status = MOK;
    if (rgb) {
        MByte* work = blocks[0];
        // The switch controls the analysis alone. The correction runs regardless with whatever the
        // request holds, so a caller can switch the analysis off and supply a value, and must
        // supply zeros to leave the step out. The later steps follow the same pattern.
        if (w[kFixBalance] != 0)
            status = GetAutoColorBalancePara(picture, work, request, clip);
        writeBalance();
        (void)AutoColorBalanceProcess(picture, work, request, clip);
        if (w[kFixSaturation] != 0)
            status = GetAutoSaturationPara(picture, work, request, clip);
        out[3] = clampL(w[kFixSaturationValue], -100, 100);
        (void)AutoSaturationProcess(picture, work, request, clip);
        if (w[kFixBrightness] != 0)
            status = GetAutoBrightnessPara(picture, work, request, clip);
        out[4] = clampL(w[kFixBrightnessValue], -100, 100);
        (void)AutoBrightnessProcess(picture, work, request, clip);
        // Passes the clamped brightness value as the strength, so the brightness step has to come
        // first.
        if (w[kFixContrast] != 0)
            status = GetAutoContrastPara(picture, work, request, clip, out[4]);
        out[5] = clampL(w[kFixContrastHigh], 0, 511);
        out[6] = clampL(w[kFixContrastLow], -256, 255);
        (void)AutoContrastProcess(picture, work, request, clip);
        // Auto level changes the working copy itself, so the shadow, highlight and sharpness
        // measurements below see the levelled pixels. This step and the shadow and highlight one
        // exist only in the RGB branch; for YUV the result slots 9 to 20 are not written.
        if (w[kFixAutoLevel] != 0)
            status = GetAutolevelPara(picture, work, request, result);
        if (w[kFixShadow] != 0 || w[kFixHighlight] != 0)
            status = GetShadowHighlightPara(picture, work, request, result);
        if (w[kFixSharpness] != 0)
            status = GetAutoSharpPara(picture, work, request, clip);
        out[8] = clampL(w[kFixSharpnessValue], 0, 100);
    } else {
        // Copies the description of the picture, then points the planes at the private blocks.
        // Without that redirection the corrections would write into the caller's pixels.
        MBITMAP work = *picture;
        work.pPlane[0] = blocks[0];
        // V comes first in the interleaved block, so U starts one byte later. The second pitch is
        // copied because chromaAt uses a separate pitch for each chroma plane.
        if (nv21) {
            work.lPitch[2] = work.lPitch[1];
            work.pPlane[1] = blocks[1] + 1;
            work.pPlane[2] = blocks[1];
        } else {
            work.pPlane[1] = blocks[1];
            work.pPlane[2] = blocks[2];
        }
        // The YUV functions index the table with negative values too, so they get its zero point
        // and not its start.
        const MByte* zero = clip + 256;
        MByte* planes[3] = {work.pPlane[0], work.pPlane[1], work.pPlane[2]};
        if (w[kFixBalance] != 0)
            (void)(nv21 ? AutoColorBalancePara_NV21 : AutoColorBalancePara)(
                &work, planes, request, zero);
        writeBalance();
        (void)(nv21 ? ColorBalanceAdjust_NV21 : ColorBalanceAdjust)(&work, planes, request, zero);
        if (w[kFixSaturation] != 0)
            (void)(nv21 ? AutoSaturationPara_NV21 : AutoSaturationPara)(
                &work, planes, request, zero);
        out[3] = clampL(w[kFixSaturationValue], -100, 100);
        (void)(nv21 ? SaturationAdjust_NV21 : SaturationAdjust)(&work, planes, request, zero);
        if (w[kFixBrightness] != 0)
            (void)(nv21 ? AutoBriPara_NV21 : AutoBriPara)(&work, planes, request, zero);
        out[4] = clampL(w[kFixBrightnessValue], -100, 100);
        (void)(nv21 ? BrightnessAdjust_NV21 : BrightnessAdjust)(&work, planes, request, zero);
        if (w[kFixContrast] != 0)
            (void)(nv21 ? AutoContrastPara_NV21 : AutoContrastPara)(
                &work, planes, request, zero, out[4]);
        out[5] = clampL(w[kFixContrastHigh], 0, 511);
        out[6] = clampL(w[kFixContrastLow], -256, 255);
        (void)(nv21 ? ContrastAdjust_NV21 : ContrastAdjust)(&work, planes, request, zero);
        if (w[kFixSharpness] != 0)
            (void)AutoSharpPara(&work, planes, request, zero);
        out[8] = clampL(w[kFixSharpnessValue], 0, 100);
        status = MOK;
    }
    release();
    return status;
}

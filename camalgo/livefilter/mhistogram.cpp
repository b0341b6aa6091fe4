// Histograms, the auto process formula and the dynamic-light tone curve (see mhistogram.h).
#include "mhistogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip_effects.h"
#include "mmem.h"
#include "mwhitebalance.h"

namespace {

// Counts picture levels into 256-bin tables and derives effect settings from them.
// MIP_GetHistogram fills one flat array with raw counts, which MIP_GetAutoProcessFormula, given
// the same effect code, turns into gains and offsets by way of mhist_Range. The RGB, grey and
// common variants instead fill the separate tables of a MIP_HISTOGRAM and scale them by the pixel
// count. MdDL_CreateParam builds its own histogram and writes a 256-byte tone curve. The histogram
// functions add to the caller's counters without clearing them, so the tables must be zeroed
// first.
bool pixInfoOf(const MBITMAP* p, MIP_PIXINFO* info)
{
    return mbf_GetPixInfo(p->dwPixelArrayFormat, info) == MOK;
}

const MByte* pixelAt(const MBITMAP* p, const MIP_PIXINFO& info, MLong row, MLong col)
{
    // A grey format decodes to a step of 0, which would pin every column to the first pixel.
    const MLong step = info.lByteStep[0] > 0 ? info.lByteStep[0] : 1;
    return p->pPlane[0] + static_cast<ptrdiff_t>(p->lPitch[0]) * row
        + static_cast<ptrdiff_t>(step) * col;
}

// The sRGB decoding curve for x in 0..1: 0.5 gives about 0.214.
double linearise(double x) { return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

void scale(MDWord* table, MDWord factor)
{
    for (int i = 0; i < 256; ++i)
        table[i] *= factor;
}

} // namespace

// The array size depends on the effect: 1024 counters for kMipLumaGain, 768 for kMipGainOffset,
// and 256 for kMipGainOffset2 on RGB. A grey picture takes the last branch and needs 768 under
// either gain-offset effect.
MRESULT MIP_GetHistogram(const MBITMAP* picture, MDWord effect, MDWord* histogram)
{
    if (picture == nullptr || histogram == nullptr
        || (effect != kMipGainOffset && effect != kMipGainOffset2 && effect != kMipLumaGain))
        return MERR_INVALID_PARAM;
    MIP_PIXINFO info{};
    if (!pixInfoOf(picture, &info) || (info.dwKind != kLayoutRgb && info.dwKind != kLayoutGrey))
        return MERR_UNSUPPORTED;
    const bool rgb = info.dwKind == kLayoutRgb;
    if (effect == kMipLumaGain && !rgb)
        return MERR_UNSUPPORTED;
    MByte* lin = nullptr;
    if (effect == kMipLumaGain) {
        lin = static_cast<MByte*>(MMemAlloc(nullptr, 256));
        if (lin == nullptr)
            return MERR_NO_MEMORY;
        // Tabulated once so that the pixel loop needs no pow; level 128 becomes 55.
        for (int i = 0; i < 256; ++i)
            lin[i] = static_cast<MByte>(static_cast<int>(linearise(i / 255.0) * 255 + 0.5));
    }
    for (MLong r = 0; r < picture->lHeight; ++r)
        for (MLong c = 0; c < picture->lWidth; ++c) {
            const MByte* px = pixelAt(picture, info, r, c);
            // A grey pixel counts as 128 in channels 1 and 2. Their tables then hold a single
            // level, for which the kMipGainOffset formula writes a neutral gain of 256.
            MLong ch[3] = {px[0], 128, 128};
            if (rgb)
                mwb_ReadRgb(info, px, ch);
            if (effect == kMipLumaGain) {
                MLong L[3];
                for (int n = 0; n < 3; ++n) {
                    // Each channel is counted twice, at its stored level and at its linear level,
                    // in the same table.
                    L[n] = lin[ch[n]];
                    ++histogram[256 * n + ch[n]];
                    ++histogram[256 * n + L[n]];
                }
                // The weights add up to 1024, so the shift by 10 keeps the luma index within
                // 0..255.
                ++histogram[768 + ((306 * L[0] + 601 * L[1] + 117 * L[2]) >> 10)];
            } else if (effect == kMipGainOffset2 && rgb) {
                // One table for all three channels leads to one common gain and offset.
                for (int n = 0; n < 3; ++n)
                    ++histogram[ch[n]];
            } else {
                for (int n = 0; n < 3; ++n)
                    ++histogram[256 * n + ch[n]];
            }
        }
    MMemFree(nullptr, lin);
    return MOK;
}

// Fills tables 0 to 2 and leaves table 3 alone. Formats other than the four tested below count no
// pixel, and the tables then stay as they were although MOK is returned.
MRESULT MIP_GetHistogramRGB(const MBITMAP* picture, MIP_HISTOGRAM* h)
{
    if (picture == nullptr || h == nullptr)
        return MERR_INVALID_PARAM;
    const MDWord f = picture->dwPixelArrayFormat;
    if ((f >> 28) == 6)
        return MERR_UNSUPPORTED;
    MDWord counted = 0;
    for (MLong r = 0; r < picture->lHeight; ++r) {
        const MByte* row = picture->pPlane[0] + static_cast<ptrdiff_t>(picture->lPitch[0]) * r;
        for (MLong c = 0; c < picture->lWidth; ++c) {
            MDWord v[3];
            if (f == 0x16000777 || f == 0x16001777) {
                const MByte* p = row + 3 * c;
                const bool swap = f == 0x16001777;
                v[0] = swap ? p[2] : p[0];
                v[1] = p[1];
                v[2] = swap ? p[0] : p[2];
            } else if (f == 0x15000454 || f == 0x15001454) {
                const MDWord w = row[2 * c] | (static_cast<MDWord>(row[2 * c + 1]) << 8);
                // The fields are widened by shifting alone: a 5-bit 31 lands in bin 248 and a
                // 6-bit 63 in bin 252, so the bins between the steps stay empty.
                const MDWord high = (w >> 11) * 8, low = (w & 31) * 8;
                v[0] = f == 0x15000454 ? high : low;
                v[1] = (w >> 3) & 0xFC;
                v[2] = f == 0x15000454 ? low : high;
            } else {
                continue;
            }
            for (int n = 0; n < 3; ++n)
                ++h->pTable[n][v[n]];
            ++counted;
        }
    }
    // The factor is 100 in Q16 divided by the pixel count, so a table sums to about 100 * 65536
    // whatever the picture size; 640 x 480 gives 21. Everything in the table is multiplied,
    // including counts present before the call.
    if (counted != 0)
        for (int n = 0; n < 3; ++n)
            scale(h->pTable[n], 6553600u / counted);
    return MOK;
}

MRESULT MIP_GetHistogramGray(const MBITMAP* picture, MIP_HISTOGRAM* h)
{
    if (picture == nullptr || h == nullptr)
        return MERR_INVALID_PARAM;
    const MDWord f = picture->dwPixelArrayFormat;
    MDWord counted = 0;
    for (MLong r = 0; r < picture->lHeight; ++r) {
        const MByte* row = picture->pPlane[0] + static_cast<ptrdiff_t>(picture->lPitch[0]) * r;
        for (MLong c = 0; c < picture->lWidth; ++c) {
            MDWord g;
            if (f == 0x15000454 || f == 0x15001454) {
                const MDWord w = row[2 * c] | (static_cast<MDWord>(row[2 * c + 1]) << 8);
                const MDWord a = f == 0x15000454 ? (w >> 11) : (w & 31),
                             b = f == 0x15000454 ? (w & 31) : (w >> 11);
                // The outer weights are 8 times those of the 24-bit case (8 * 9798 = 78384), which
                // widens the 5-bit fields in the same step. The middle field is already widened by
                // the 0xFC mask.
                g = (78384 * a + 19235 * ((w >> 3) & 0xFC) + 29880 * b) >> 15;
            } else if (f == 0x16000777 || f == 0x16001777) {
                const MByte* p = row + 3 * c;
                g = f == 0x16000777 ? (9798 * p[0] + 19235 * p[1] + 3735 * p[2]) >> 15
                                    : (9798 * p[2] + 19235 * p[1] + 3735 * p[0]) >> 15;
            } else if (f == 0x64000000) {
                g = row[c];
            } else {
                continue;
            }
            ++h->pTable[3][std::min<MDWord>(g, 255)];
            ++counted;
        }
    }
    if (counted == 0)
        return MOK;
    scale(h->pTable[3], 6553600u / counted);
    // A grey source gets identical channel tables, so here all four pointers must be valid; for
    // RGB formats only pTable[3] is used.
    if (f == 0x64000000)
        for (int n = 0; n < 3; ++n)
            std::memcpy(h->pTable[n], h->pTable[3], 256 * sizeof(MDWord));
    return MOK;
}

MRESULT MIP_GetCommonHistogram(const MBITMAP* picture, MDWord flags, MIP_HISTOGRAM* h)
{
    if (picture == nullptr || h == nullptr)
        return MERR_INVALID_PARAM;
    const MDWord f = picture->dwPixelArrayFormat;
    if (f != 0x16000777 && f != 0x16001777 && f != 0x15000454 && f != 0x15001454 && f != 0x64000000)
        return MERR_UNSUPPORTED;
    MRESULT r = MOK;
    if (flags & 1)
        r = MIP_GetHistogramRGB(picture, h);
    // With both flags set, this result replaces the first. A grey picture with flags 3 thus
    // returns MOK, with all four tables filled, although the RGB call refused it; with flags 1 the
    // refusal is returned.
    if (flags & 2)
        r = MIP_GetHistogramGray(picture, h);
    return r;
}

// The scans below read t[last] as well, so the table needs last + 1 entries. The total and the
// populated count leave that bin out, which for 0..255 keeps level 255 from influencing the clip
// amount.
MRESULT mhist_Range(const MDWord* t, MLong first, MLong last, MLong range[2], double clip, MLong b)
{
    if (t == nullptr || range == nullptr)
        return MERR_INVALID_PARAM;
    float total = 0;
    for (MLong i = first; i < last; ++i)
        total += static_cast<float>(t[i]);
    if (total < 0)
        return MERR_INVALID_PARAM;
    // A bin counts as populated above 0.5 % of the total divided by b: for 10000 counts and b = 3,
    // that is above 16.
    const auto threshold = static_cast<int64_t>(total * 0.005 / b);
    MLong populated = 0;
    for (MLong i = first; i < last; ++i)
        populated += static_cast<int64_t>(t[i]) > threshold;
    MLong low, high;
    if (populated > b) {
        const auto k = static_cast<float>(static_cast<int64_t>(total * clip));
        float sum = 0;
        MLong cross = last;
        // Finds where the running sum passes k; the low point is then the nearest non-empty bin
        // below that. With k = 60, 40 counts in bin 10 and 30 in bin 12, the sum passes at 12 and
        // the low point is 10. If nothing lies in between, it is first.
        for (MLong i = first; i <= last; ++i) {
            sum += static_cast<float>(t[i]);
            if (sum > k) {
                cross = i;
                break;
            }
        }
        low = first;
        for (MLong i = cross - 1; i > first; --i)
            if (t[i] != 0) {
                low = i;
                break;
            }
        // The same search from the top down, with the sum restarted.
        sum = 0;
        cross = first;
        for (MLong i = last; i >= first; --i) {
            sum += static_cast<float>(t[i]);
            if (sum > k) {
                cross = i;
                break;
            }
        }
        high = last;
        for (MLong i = cross + 1; i < last; ++i)
            if (t[i] != 0) {
                high = i;
                break;
            }
    } else {
        // With so few populated bins clipping could drop real levels, so the outermost non-empty
        // bins are taken. An empty table leaves 255 and 0, which the swap below turns into the
        // full range 0..255.
        low = 255;
        high = 0;
        for (MLong i = first; i <= last; ++i)
            if (t[i] != 0) {
                low = std::min(low, i);
                high = std::max(high, i);
            }
    }
    if (low > high)
        std::swap(low, high);
    range[0] = low;
    range[1] = high;
    return MOK;
}

// Writes only the words its effect uses and leaves the others as they came in, so the caller
// should clear the record first.
MRESULT MIP_GetAutoProcessFormula(const MDWord* histogram, MDWord effect, MIP_FORMULA* formula)
{
    if (histogram == nullptr || formula == nullptr
        || (effect != kMipGainOffset && effect != kMipGainOffset2 && effect != kMipLumaGain))
        return MERR_INVALID_PARAM;
    MLong* w = formula->lWord;
    MLong range[2] = {0, 255};
    if (effect == kMipGainOffset) {
        static const int kGain[3] = {0, 5, 10}, kOffset[3] = {3, 7, 11};
        for (int n = 0; n < 3; ++n) {
            (void)mhist_Range(histogram + 256 * n, 0, 255, range, 0.006, 1);
            // A single level has no spread to stretch: the neutral gain avoids a division by zero,
            // and the offset word is left untouched.
            if (range[0] == range[1]) {
                w[kGain[n]] = 256;
                continue;
            }
            const float g = 255.0f / static_cast<float>(range[1] - range[0]);
            // Range 51..204 gives g = 1.667, a gain word of 427 and an offset of about -21760,
            // which sends 51 to 0 and 204 to 255.
            w[kGain[n]] = static_cast<MLong>(g * 256 + 0.5);
            w[kOffset[n]] = static_cast<MLong>(-range[0] * g * 256 + 0.5);
        }
        return MOK;
    }
    if (effect == kMipGainOffset2) {
        (void)mhist_Range(histogram, 0, 255, range, 0.01, 3);
        if (range[0] == range[1]) {
            w[0] = w[5] = w[10] = 256;
            return MOK;
        }
        const float g = 255.0f / static_cast<float>(range[1] - range[0]);
        w[0] = w[5] = w[10] = static_cast<MLong>(g * 256 + 0.5);
        // The offset is cut to a whole level before the Q8 scaling: range 10..200 gives -13.4,
        // stored as -13 * 256 = -3328.
        w[3] = w[7] = w[11] = 256 * static_cast<MLong>(-range[0] * g);
        return MOK;
    }
    MLong H = 0, L = 0;
    for (int n = 0; n < 4; ++n) {
        (void)mhist_Range(histogram + 256 * n, 0, 255, range, 0.02, 1);
        L = std::max(L, range[0]);
        H = std::max(H, range[1]);
    }
    // Aims the highest high point at level 153, so H = 204 gives 0.75. The zero test avoids a
    // division by zero.
    float l = H == 0 ? 16.0f : static_cast<float>(153.0 / H);
    l = std::clamp(l, 1.0f / 16, 16.0f);
    if (L > 2.55)
        l = static_cast<float>(l * 255 * 0.01 / L);
    // Quantises the gain to twentieths of a power of two. For l = 0.75, log2 is -0.415, k becomes
    // -7 and the stored word 200.
    const auto k
        = static_cast<MLong>(static_cast<float>(std::log(l) / 0.6931471805599453) * 20.0f + 0.5f);
    w[0] = static_cast<MLong>(std::pow(2.0, 0.05 * k) * 256);
    return MOK;
}

MRESULT MdDL_CreateParam(const MBITMAP* picture, MLong key, MLong strength, MByte* curve)
{
    if (curve == nullptr)
        return MERR_INVALID_PARAM;
    // Cleared before the picture is checked, so a refused picture leaves an all-zero curve.
    std::memset(curve, 0, 256);
    if (picture == nullptr || picture->pPlane[0] == nullptr
        || static_cast<int64_t>(picture->lWidth) * picture->lHeight < 1 || picture->lWidth < 1)
        return MERR_INVALID_PARAM;
    MIP_PIXINFO info{};
    if (!pixInfoOf(picture, &info) || (info.dwKind != kLayoutRgb && info.dwKind != kLayoutGrey))
        return MERR_UNSUPPORTED;
    // Lower values behave like 9 and 10, so a strength of 0 still bends the curve.
    key = std::max<MLong>(key, 9);
    strength = std::max<MLong>(strength, 10);
    int64_t h[256] = {};
    for (MLong r = 0; r < picture->lHeight; ++r)
        for (MLong c = 0; c < picture->lWidth; ++c) {
            const MByte* px = pixelAt(picture, info, r, c);
            if (info.dwKind == kLayoutGrey) {
                ++h[px[0]];
            } else {
                MLong ch[3];
                mwb_ReadRgb(info, px, ch);
                // The weights add up to 128, which keeps the index within 0..255.
                ++h[(32 * ch[0] + 83 * ch[1] + 13 * ch[2]) >> 7];
            }
        }
    int64_t s[256];
    for (int i = 1; i < 255; ++i)
        s[i] = (h[i - 1] + h[i] + h[i + 1]) / 3;
    s[0] = (h[0] + h[1]) / 2;
    s[255] = (h[254] + h[255]) / 2;
    int64_t N = 0, dark = 0;
    for (int i = 0; i < 256; ++i) {
        N += s[i];
        if (i < 50)
            dark += s[i];
    }
    // The percentage of the smoothed counts below level 50; an empty histogram counts as fully
    // dark.
    const int64_t D = N == 0 ? 100 : 100 * dark / N;
    MLong logs[256];
    // Natural logarithms in Q10, taken of i + 1 so that level 0 is defined.
    for (int i = 0; i < 256; ++i)
        logs[i] = static_cast<MLong>(1024 * std::log(i + 1.0));
    int64_t A = 0;
    for (int i = 0; i < 256; ++i)
        A += (s[i] * logs[i]) >> 10;
    // The exponential of the mean logarithm, a geometric mean that a few bright pixels move less
    // than an ordinary average.
    MLong M = N == 0
        ? 1
        : static_cast<MLong>(std::exp(static_cast<double>(A) / static_cast<double>(N)) + 0.5);
    MLong lo = 256, hi = -1;
    for (int i = 0; i < 256; ++i)
        if (s[i] > 0) {
            lo = std::min<MLong>(lo, i);
            hi = i;
        }
    // These limits and the two corrections below keep M at 5 or more, and M is a divisor later on.
    lo = std::max<MLong>(lo, 5);
    hi = std::max<MLong>(hi, 250);
    if (M < lo)
        M = lo + 2;
    if (hi < M)
        M = hi - 2;
    // An empty smoothed histogram (a picture of one or two pixels) has no lowest level: the
    // table's last entry stands for it.
    const MLong loIndex = std::min<MLong>(lo, 255), mIndex = std::clamp<MLong>(M, 0, 255);
    // Places M between the darkest and brightest level on a log scale: 0 is midway, 1 is at hi and
    // -1 at lo. The key is then scaled by 4 to that power, so a key of 18 stays 18 midway and
    // becomes 72 at hi.
    const double e = static_cast<double>(2 * logs[mIndex] - logs[hi] - logs[loIndex])
        / (logs[hi] != logs[loIndex] ? logs[hi] - logs[loIndex] : 1);
    const MLong K = std::clamp<MLong>(static_cast<MLong>(key * std::pow(4.0, e) + 0.5), 1, 100);
    // The shift grows with strength and with the dark share. Strength 50 and D = 40 give 20, then
    // u = 36, so the third control point moves from (51, 51) to (15, 87) and the fourth drops from
    // 153 to 135.
    const int64_t u = (((strength * D + 50) / 100) * 261120) / 144800;
    const double px[5] = {1, 26, static_cast<double>(51 - u), 153, 255};
    const double py[5]
        = {1, 26, static_cast<double>(51 + u), static_cast<double>(153 - u / 2), 255};
    // Starts as the identity because the sampling below may not hit every index.
    MLong c[256];
    for (int i = 0; i < 256; ++i)
        c[i] = i;
    // Samples a fourth-degree Bezier curve through the five control points, writing each y at its
    // rounded x; where samples share an x, the last one stays.
    for (int k = 0; k < 1000; ++k) {
        const double t = k / 1000.0, r = 1 - t;
        const double wgt[5] = {
            r * r * r * r, 4 * t * r * r * r, 6 * t * t * r * r, 4 * t * t * t * r, t * t * t * t};
        double x = 0, y = 0;
        for (int j = 0; j < 5; ++j) {
            x += wgt[j] * px[j];
            y += wgt[j] * py[j];
        }
        c[std::clamp<MLong>(static_cast<MLong>(x + 0.5), 0, 255)]
            = std::clamp<MLong>(static_cast<MLong>(y + 0.5), 0, 255);
    }
    const double a = K / 100.0;
    // W is the white point: an input of hi gives L = W, for which the formula below yields exactly
    // 255. Larger inputs would exceed that, hence the min.
    const double W = a * hi / M;
    for (int j = 0; j < 256; ++j) {
        const double L = c[j] * a / M;
        const double v = L * (1 + L / (W * W)) * 255 / (1 + L) + 0.5;
        curve[j] = static_cast<MByte>(std::min<MLong>(static_cast<MLong>(v), 255));
    }
    return MOK;
}

// The range-checked entry point; values outside 0..100 are refused before the curve is touched.
MRESULT MIP_GetDLightPara(const MBITMAP* picture, MLong key, MLong strength, MByte* curve)
{
    if (curve == nullptr || key < 0 || key > 100 || strength < 0 || strength > 100)
        return MERR_INVALID_PARAM;
    return MdDL_CreateParam(picture, key, strength, curve);
}

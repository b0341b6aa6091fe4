// Statistics and tables of the deblur engine: sampled means and histograms of the image and the
// reference, the chroma table blended towards the colour map by their brightness difference,
// and the channel maps that move each half of the image's distributions onto the reference's.
#include <cstdint>
#include <cstdlib>

#include "antishaking.h"

namespace {

// Rows and columns 0, s, 2s, ... with s = width / 320 above 320 pixels.
MLong SampleStep(MLong width) { return width > 320 ? width / 320 : 1; }

struct Sample {
    MLong y, u, v;
};

// Visits every sampled pixel of an image; `at` gives its luma and chroma.
template <typename At>
MLong Sampled(MLong width, MLong height, MLong* counters, const MByte* lumaTable,
    const MByte* chromaTable, At at)
{
    const MLong s = SampleStep(width);
    const bool mapped = lumaTable != nullptr && chromaTable != nullptr;
    int64_t sum = 0, n = 0;
    for (MLong r = 0; r < height; r += s)
        for (MLong x = 0; x < width; x += s) {
            const Sample p = at(x, r);
            sum += p.y;
            ++n;
            if (counters == nullptr)
                continue;
            if (mapped) {
                ++counters[lumaTable[p.y]];
                ++counters[256 + chromaTable[p.y * 256 + p.u]];
                ++counters[512 + chromaTable[p.y * 256 + p.v]];
            } else {
                ++counters[p.y];
                ++counters[256 + p.u];
                ++counters[512 + p.v];
            }
        }
    if (mapped || n == 0)
        return 0;
    return static_cast<MLong>(sum / n);
}

auto PackedAt(const MByte* p, MLong lineBytes, int lumaOff, int uOff, int vOff)
{
    return [=](MLong x, MLong r) {
        const MByte* row = p + static_cast<intptr_t>(r) * lineBytes;
        const MLong pair = 4 * (x / 2);
        return Sample{row[2 * x + lumaOff], row[pair + uOff], row[pair + vOff]};
    };
}

struct Half {
    MLong mean, spread;
};

// Count-weighted mean and spread of the values lo..hi of a histogram.
Half HalfStats(const MLong* h, MLong lo, MLong hi)
{
    int64_t n = 0, s = 0;
    for (MLong i = lo; i <= hi; ++i) {
        n += h[i];
        s += int64_t(i) * h[i];
    }
    if (n <= 0)
        return {lo, 0};
    const MLong mean = static_cast<MLong>((s + n / 2) / n);
    int64_t d = 0;
    for (MLong i = lo; i <= hi; ++i)
        d += int64_t(i - mean) * (i - mean) * h[i];
    const int64_t q = d / (n / 16 + 1);
    return {mean,
        static_cast<MLong>(xxgluSqrtFx(static_cast<MDWord>(q > 0xFFFFFFFFll ? 0xFFFFFFFFll : q)))};
}

struct Halves {
    Half lower, upper;
};

Halves Split(const MLong* h)
{
    int64_t n = 0, s = 0;
    for (MLong i = 0; i < 256; ++i) {
        n += h[i];
        s += int64_t(i) * h[i];
    }
    const MLong m = n > 0 ? static_cast<MLong>((s + n / 2) / n) : 0;
    return {HalfStats(h, 0, m), HalfStats(h, m, 255)};
}

MLong R(int64_t p, int64_t k, int64_t q) { return static_cast<MLong>((p * k / q + 128) >> 8); }

MLong Clamp255(MLong v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

} // namespace

MLong kslCalcMeanLum_UYVY(const MByte* p, MLong width, MLong height, MLong lineBytes)
{
    return Sampled(width, height, nullptr, nullptr, nullptr, PackedAt(p, lineBytes, 1, 0, 2));
}

MLong kslCalcMeanLum_YUYV(const MByte* p, MLong width, MLong height, MLong lineBytes)
{
    return Sampled(width, height, nullptr, nullptr, nullptr, PackedAt(p, lineBytes, 0, 1, 3));
}

MLong kslCalcMeanLum_YUVPlanar(const MByte* y, MLong width, MLong height, MLong lineBytes)
{
    return Sampled(width, height, nullptr, nullptr, nullptr, [=](MLong x, MLong r) {
        return Sample{y[static_cast<intptr_t>(r) * lineBytes + x], 0, 0};
    });
}

MLong kslCreateHistogram_UYVY(const MByte* p, MLong width, MLong height, MLong lineBytes,
    MLong* counters, const MByte* lumaTable, const MByte* chromaTable)
{
    return Sampled(
        width, height, counters, lumaTable, chromaTable, PackedAt(p, lineBytes, 1, 0, 2));
}

MLong kslCreateHistogram_YUYV(const MByte* p, MLong width, MLong height, MLong lineBytes,
    MLong* counters, const MByte* lumaTable, const MByte* chromaTable)
{
    return Sampled(
        width, height, counters, lumaTable, chromaTable, PackedAt(p, lineBytes, 0, 1, 3));
}

MLong kslCreateHistogram_YUV420P(const MByte* y, MLong width, MLong height, MLong yLineBytes,
    const MByte* u, MLong uLineBytes, const MByte* v, MLong vLineBytes, MLong* counters,
    const MByte* lumaTable, const MByte* chromaTable)
{
    return Sampled(width, height, counters, lumaTable, chromaTable, [=](MLong x, MLong r) {
        return Sample{y[static_cast<intptr_t>(r) * yLineBytes + x],
            u[static_cast<intptr_t>(r / 2) * uLineBytes + x / 2],
            v[static_cast<intptr_t>(r / 2) * vLineBytes + x / 2]};
    });
}

MLong kslCreateHistogram_YUV422P(const MByte* y, MLong width, MLong height, MLong yLineBytes,
    const MByte* u, MLong uLineBytes, const MByte* v, MLong vLineBytes, MLong* counters,
    const MByte* lumaTable, const MByte* chromaTable)
{
    return Sampled(width, height, counters, lumaTable, chromaTable, [=](MLong x, MLong r) {
        return Sample{y[static_cast<intptr_t>(r) * yLineBytes + x],
            u[static_cast<intptr_t>(r) * uLineBytes + x / 2],
            v[static_cast<intptr_t>(r) * vLineBytes + x / 2]};
    });
}

void SetColorTbl(MByte* table, const MByte* colorMap, MLong difference)
{
    // An image brighter than its reference gets no chroma correction (weight 0), rather than a
    // correction pushed away from the colour map.
    const MLong w = difference < 0 ? 0 : (difference > 64 ? 64 : difference);
    for (MLong i = 0; i < 65536; ++i) {
        const MLong j = i & 255;
        table[i] = static_cast<MByte>(j + ((w * (colorMap[i] - j)) >> 6));
    }
}

void BuildYCbCrMap(const MLong* image, const MLong* reference, MByte* map)
{
    for (int c = 0; c < 3; ++c) {
        const Halves s = Split(image + 256 * c), g = Split(reference + 256 * c);
        const MLong LS = s.lower.mean, US = s.upper.mean, LR = g.lower.mean, UR = g.upper.mean;
        const MLong kL
            = ((g.lower.spread + 8) * 256) / (s.lower.spread > 0 ? s.lower.spread + 8 : 9);
        const MLong kU
            = ((g.upper.spread + 8) * 256) / (s.upper.spread > 0 ? s.upper.spread + 8 : 9);
        MByte* out = map + 256 * c;
        for (MLong i = 0; i < 256; ++i) {
            MLong lo, up;
            if (c == 0) {
                lo = LR + 10 + R(int64_t(i - LS - 5) * kL, 256 + std::abs(80 - i) / 2, 256);
                up = UR + R(int64_t(i - US + 10) * kU, 256 + (200 - i) / 2, 256);
            } else {
                const MLong shift = c == 1 ? 1 : 0;
                lo = LR + shift + R(int64_t(i + shift - LS) * kL, 240 - std::abs(i - LS), 180);
                up = UR + shift + R(int64_t(i + shift - US) * kU, 240 - std::abs(i - US), 180);
            }
            lo = Clamp255(lo);
            up = Clamp255(up);
            MLong v;
            if (i < LS)
                v = lo;
            else if (i < US)
                v = ((US - i) * lo + (i - LS) * up) / (US - LS);
            else
                v = up;
            out[i] = static_cast<MByte>(v);
        }
    }
}

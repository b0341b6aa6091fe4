// Dynamic lighting API and still path: the handle and its tables, the scene analysis (histogram,
// black point, darkness level, target, automatic contrast and the contrast table), the gain
// table and the tone curves, and KDL_ImageDynamiclight, which runs the Fast enhancement.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kdl.h"
#include "mmem.h"

namespace {

// The three strings are literals with static storage, so the pointers that a copy of this record
// carries stay valid for the life of the program and are not to be freed.
const KDL_Version kVersion = {
    1, 3, 0, 5, "1.3.0.5", "08/17/2010", "Dynamic lighting engine of the camera-algorithm library"};

constexpr int kGainEntries = 2048;
// Two histograms of 256 32-bit counts each, the smoothed one first and the raw one behind it.
constexpr int kHistogramBytes = 2048;
// 1024 entries of 0, the 256 of the curve, then 1280 of 255: an index from -1024 to 1535 around
// entry 1024 is saturated by the lookup itself.
constexpr int kContrastTableBytes = 2560;

bool PackedFormat(MLong format) { return format == KDL_FORMAT_UYVY || format == KDL_FORMAT_YUY2; }

// BGR24 is refused here although the scene analysis can read it; the handle and the still path
// take the two packed formats and 4:2:0 planar.
bool AcceptedFormat(MLong format) { return PackedFormat(format) || format == KDL_FORMAT_YUV420P; }

MLong Clamp(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Curve k starts at byte 6656 + 1024 * k of the table block, behind the 16-bit log and division
// tables. Curve 7 ends at 14848, the size of the block, so k must stay within 0 to 7.
MLong* Curve(MShort* tables, int k)
{
    return reinterpret_cast<MLong*>(reinterpret_cast<MByte*>(tables) + kKdlCurveOffset) + 256 * k;
}

// The luma of pixel x of a row in each format that the analysis reads.
int LumaAt(const MByte* row, int x, MLong format)
{
    switch (format) {
    case KDL_FORMAT_UYVY:
        return row[2 * x + 1];
    case KDL_FORMAT_YUY2:
        return row[2 * x];
    default:
        return row[x];
    }
}

} // namespace

KDL_Version* KDL_GetDynamiclightVersion(KDL_Version* version)
{
    if (version == nullptr)
        return nullptr;
    *version = kVersion;
    return version;
}

MRESULT KDL_GetDefaultParam(KDL_Param* param)
{
    if (param == nullptr)
        return MERR_INVALID_PARAM;
    std::memset(param, 0, sizeof *param);
    param->brightness = 60;
    param->sharpness = 75;
    param->saturation = 32;
    param->contrast = 0;
    param->sceneThreshold = 128;
    return MOK;
}

MRESULT KDL_GetVideoDefaultParam(KDL_VideoParam* param)
{
    if (param == nullptr)
        return MERR_INVALID_PARAM;
    (void)KDL_GetDefaultParam(&param->base); // cannot fail for a valid record
    param->tempFilter = 0;
    param->autoContrast = 0;
    return MOK;
}

// Picks the finest block size 2^t (2, 4 or 8 pixels) whose buffers fit the limit and returns their
// bytes: two grids of n 16-bit values, one per block, and m more. 640 x 480 gives n = 76800, m =
// 115200 and 537600 bytes at type 1; 1280 x 960 would need 2150400 there and drops to type 2 with
// 537600. Type 3 is taken even when it exceeds the limit.
MLong kdlGetMemUsage(MLong width, MLong height, MLong* type)
{
    // Counted in 64 bits: a size that no 32-bit count holds saturates, and no arena gives it.
    int64_t bytes = 0;
    for (MLong t = 1; t <= 3; ++t) {
        const int64_t s = int64_t{1} << t;
        const int64_t n = ((width + s - 1) >> t) * ((height + s - 1) >> t);
        int64_t m = std::max({3 * n / 2, 4 * int64_t{width}, int64_t{1024}});
        m += m & 1;
        bytes = 2 * (m + 2 * n);
        if (type != nullptr)
            *type = t;
        if (bytes <= 921600)
            break;
    }
    return static_cast<MLong>(std::min<int64_t>(bytes, INT32_MAX));
}

// Builds the handle in a chain of allocations, each tried only if the one before it succeeded. The
// caller's pointer is written on success alone. The parameter record stays zero, and with
// brightness 0 KDL_ImageDynamiclight merely copies, so the parameters have to be filled in before
// a still is enhanced.
MRESULT KDL_InitDynamiclight(
    MHandle arena, KDL_Engine** handle, MLong width, MLong height, MLong format)
{
    if (handle == nullptr || !AcceptedFormat(format) || width < 0 || height < 0 || (width & 1)
        || (height & 1))
        return MERR_INVALID_PARAM;
    auto* engine = static_cast<KDL_Engine*>(MMemAlloc(arena, sizeof(KDL_Engine)));
    if (engine == nullptr)
        return MERR_NO_MEMORY;
    // The zeroed pointers let the release below tell what was allocated when the chain breaks off
    // early.
    std::memset(engine, 0, sizeof *engine);
    // Negative values mean that nothing is held yet. A real gain key is a product of brightness
    // and level and so never negative, which makes the first comparison fail and the gain table
    // get built.
    engine->gainKey = -1;
    engine->keptContrast = -128;
    engine->keptLevel = -128;
    engine->tables = static_cast<MShort*>(MMemAlloc(arena, kKdlTableBlockBytes));
    if (engine->tables != nullptr) {
        std::memcpy(engine->tables, kdl_log_table, sizeof kdl_log_table);
        std::memcpy(reinterpret_cast<MByte*>(engine->tables) + kKdlDivTableOffset, KdlDivTable,
            sizeof KdlDivTable);
        kdlMCurve(1.1, 255.0, Curve(engine->tables, 0));
        // Curves 1 to 7 take the strengths 1.2 to 1.8, so curve k has strength 1.1 + k / 10; the
        // index computed in KDL_ImageDynamiclight relies on this spacing.
        for (int k = 12; k <= 18; ++k)
            kdlMCurve(k / 10.0, 255.0, Curve(engine->tables, k - 11));
        engine->gainTableCount = kGainEntries;
        engine->gainTable = static_cast<MShort*>(MMemAlloc(arena, kGainEntries * 2));
    }
    if (engine->gainTable != nullptr) {
        // 256 is a gain of 1 in Q8. kdlGetRetinexGainLUT writes from one entry below the centre
        // upwards, so the entries further down keep this value.
        std::fill_n(engine->gainTable, kGainEntries, MShort{256});
        engine->workBytes = kdlGetMemUsage(width, height, nullptr);
        engine->work = static_cast<MByte*>(MMemAlloc(arena, engine->workBytes));
    }
    // The work buffer comes last in the chain, so a null here covers a failure of any allocation
    // after the engine's own.
    if (engine->work == nullptr) {
        (void)KDL_UninitDynamiclight(arena, &engine); // always 0
        return MERR_NO_MEMORY;
    }
    *handle = engine;
    return MOK;
}

// Releases what the engine points to before the engine itself, since the pointers are read from
// it. The handle does not record its arena, so the caller must pass the one used at creation.
// Clearing the caller's pointer makes a second call a no-op that returns 0.
MRESULT KDL_UninitDynamiclight(MHandle arena, KDL_Engine** handle)
{
    if (handle == nullptr || *handle == nullptr)
        return MOK;
    KDL_Engine* engine = *handle;
    KDL_UninitTempFiltering(&engine->tempFilter);
    if (engine->work != nullptr)
        MMemFree(arena, engine->work);
    if (engine->gainTable != nullptr)
        MMemFree(arena, engine->gainTable);
    if (engine->tables != nullptr)
        MMemFree(arena, engine->tables);
    MMemFree(arena, engine);
    *handle = nullptr;
    return MOK;
}

// Forgets the held level, contrast and gain key but keeps the memory and tables. The previous low,
// high and mean may stay, because a negative level or contrast forces a new value however stable
// the scene looks.
MRESULT KDL_ResetDynamiclight(KDL_Engine* handle)
{
    if (handle == nullptr)
        return MERR_INVALID_PARAM;
    if (handle->tempFilter != nullptr)
        (void)KDL_ResetTempFiltering(handle->tempFilter); // non-null: 0
    handle->keptLevel = -128;
    handle->gainKey = -1;
    handle->keptContrast = -128;
    return MOK;
}

// Returns the first bin at which the running count exceeds a per mille of the total, counting from
// the nearer end. With 1000 samples, a = 5 gives t = 5 and finds the bin of the sixth darkest
// sample; a = 995 finds that of the sixth brightest. An empty histogram never exceeds t and gives
// 255 for a up to 500, otherwise 0.
MLong kdlHistPercentile(const MLong* s, MLong a)
{
    MLong total = 0;
    for (int i = 0; i < 256; ++i)
        total += s[i];
    if (a <= 500) {
        const MLong t = static_cast<MLong>((static_cast<int64_t>(a) * total + 500) / 1000);
        MLong cumulative = 0;
        for (int i = 0; i < 256; ++i) {
            cumulative += s[i];
            if (cumulative > t)
                return i;
        }
        return 255;
    }
    const MLong t = static_cast<MLong>((static_cast<int64_t>(1000 - a) * total + 500) / 1000);
    MLong cumulative = 0;
    for (int i = 255; i >= 0; --i) {
        cumulative += s[i];
        if (cumulative > t)
            return i;
    }
    return 0;
}

// Plots a quadratic Bezier curve into the table as y over x, at 256 values of t. Entries that no
// point lands on keep their old value, and an entry hit twice keeps the later one. All points are
// clamped to 0..255, so the table needs 256 entries.
void kdlBezierSegment(MLong x0, MLong y0, MLong x1, MLong y1, MLong x2, MLong y2, MByte* table)
{
    for (int j = 0; j < 256; ++j) {
        const float t = static_cast<float>(j) / 256.0f;
        const float s = 1.0f - t;
        const auto at = [&](MLong p0, MLong p1, MLong p2) {
            const float v = s * s * static_cast<float>(p0)
                + (s * (2.0f * static_cast<float>(p1) * t) + static_cast<float>(p2) * t * t);
            return Clamp(static_cast<MLong>(v + 0.5f), 0, 255);
        };
        table[at(x0, x1, x2)] = static_cast<MByte>(at(y0, y1, y2));
    }
}

// The scene record is input as well as output: low, high, mean, level and contrastGain must hold
// the previous results, or a negative level and gain for none, and autoContrast must be set. A
// null contrastTable is allocated from the arena and left to the caller to free.
MRESULT kdlGetSceneLuminance(MHandle arena, const MByte* pixels, MLong width, MLong height,
    MLong pitch, MLong format, KDL_SceneInfo* scene)
{
    auto* histogram = static_cast<MLong*>(MMemAlloc(arena, kHistogramBytes));
    if (histogram == nullptr)
        return MERR_NO_MEMORY;
    std::memset(histogram, 0, kHistogramBytes);
    MLong* s = histogram;
    MLong* r = histogram + 256;

    // Sampled groups of 4 pixels on every 4th row, or of 8 on every 8th from 4 megapixels on.
    const bool large = static_cast<int64_t>(width) * height >= 4194304;
    const int step = large ? 8 : 4, shift = large ? 3 : 2;
    for (MLong y = 0; y < height; y += step) {
        const MByte* row = pixels + static_cast<intptr_t>(y) * pitch;
        // Pixels beyond the last whole group are not sampled: a width of 10 with step 4 gives two
        // groups and leaves two pixels out.
        const MLong groups = width / step;
        for (MLong g = 0; g < groups; ++g) {
            int bin = 0;
            if (format == KDL_FORMAT_BGR24) {
                int b = 0, gr = 0, rd = 0;
                for (int i = 0; i < step; ++i) {
                    const MByte* p = row + 3 * (g * step + i);
                    b += p[0];
                    gr += p[1];
                    rd += p[2];
                }
                // The weights add up to 128, so the shift by 7 keeps grey at its own value.
                bin = Clamp(
                    (83 * (gr >> shift) + 32 * (rd >> shift) + 13 * (b >> shift)) >> 7, 0, 255);
            } else {
                int sum = 0;
                for (int i = 0; i < step; ++i)
                    sum += LumaAt(row, static_cast<int>(g * step + i), format);
                bin = sum >> shift;
            }
            ++r[bin];
        }
        if (groups == 0 && width > 0) {
            // A picture narrower than one group gives one group of all its pixels per row.
            int sum = 0;
            for (MLong x = 0; x < width; ++x)
                sum += format == KDL_FORMAT_BGR24
                    ? (83 * row[3 * x + 1] + 32 * row[3 * x + 2] + 13 * row[3 * x]) >> 7
                    : LumaAt(row, static_cast<int>(x), format);
            ++r[Clamp(sum / width, 0, 255)];
        }
    }

    // Smooths by [1 2 1] / 4 from the raw counts into a separate array, as working in place would
    // mix in neighbours already smoothed. Rounding can change the sum, hence the new total below.
    // A lone sample still counts: (2 * 1 + 2) >> 2 = 1.
    s[0] = r[0];
    for (int i = 1; i < 255; ++i)
        s[i] = (r[i - 1] + 2 * r[i] + r[i + 1] + 2) >> 2;
    s[255] = r[255];
    MLong total = 0;
    int64_t logSum = 0, weighted = 0;
    for (int i = 0; i < 256; ++i)
        total += s[i];
    if (total == 0) {
        s[0] = 1; // an empty picture reads as one black sample
        total = 1;
    }
    for (int i = 0; i < 256; ++i) {
        logSum += (static_cast<int64_t>(s[i]) * kdl_log_table[i]) >> 10;
        weighted += static_cast<int64_t>(s[i]) * i;
    }
    const double logMean = static_cast<double>(logSum) / total;
    const MLong mean = static_cast<MLong>(static_cast<double>(weighted) / total + 0.5);
    const MLong low = kdlHistPercentile(s, 5), high = kdlHistPercentile(s, 995);

    MLong dark = 0, bright = 0;
    for (int i = 2; i <= 59; ++i)
        dark += s[i];
    if (high >= 195)
        for (int i = 195; i <= high; ++i)
            bright += s[i];
    // Half the percentage of bright samples plus the percentage of dark ones: 40 % dark and 10 %
    // bright give 45. The clamp to 30..80 bounds the gain key and the curve choice that follow
    // from the level.
    MLong level
        = Clamp(static_cast<MLong>(bright * 50.0 / total + dark * 100.0 / total + 0.5), 30, 80);
    // The subtraction binds tighter than the shift: the target falls from 68 << 8 at a high of 128
    // or less to 38 << 8 at 255.
    scene->target = high <= 128 ? 0x4400 : (68 - (30 * high - 3840) / 127) << 8;

    // Two of the three measures close to the previous call's count as the same scene, and the held
    // level is then used again, so small changes between pictures do not make the brightening
    // jump. The local level follows it because the contrast and the curve below are derived from
    // it.
    const int stable = (std::abs(high - scene->high) <= 4) + (std::abs(low - scene->low) <= 2)
        + (std::abs(mean - scene->mean) <= 2);
    if (stable <= 1 || scene->level < 0)
        scene->level = level;
    else
        level = scene->level;

    if (scene->autoContrast != 0 && (stable <= 1 || scene->contrastGain < 0)) {
        // Equal percentiles leave no range to stretch and would divide by zero, so the gain is
        // neutral.
        if (low >= high) {
            scene->contrastGain = 128;
        } else {
            // The stretch to the full range, capped at half as much again and weakened as the
            // level nears 80. Low 20, high 220 and level 40 give g = 1.275, k = 0.275 and a gain
            // of 146, about 1.14 in units of 1/128.
            const double g = 255.0 / (high - low);
            const double k = g < 1 ? 0.0 : (g > 1.5 ? 0.5 : g - 1);
            scene->contrastGain = static_cast<MLong>(((80 - level) * k / 80.0 + 1.0) * 128.0 + 0.5);
        }
    }
    // The curve strength in hundredths: level 30 gives 110, level 55 gives 145 and level 80 gives
    // 180.
    scene->curveSelect = static_cast<MLong>(((level - 30) * 0.7 / 50.0 + 1.1) * 100.0 + 0.5);
    scene->logMean = static_cast<MLong>(logMean * 1024.0 + 0.5);
    scene->low = low;
    scene->high = high;
    scene->mean = mean;
    // The histogram is released before the next allocation, so the failure return below has
    // nothing to free.
    MMemFree(arena, histogram);

    if (scene->contrastTable == nullptr) {
        scene->contrastTable = static_cast<MByte*>(MMemAlloc(arena, kContrastTableBytes));
        if (scene->contrastTable == nullptr)
            return MERR_NO_MEMORY;
    }
    MByte* table = scene->contrastTable;
    const MLong c = scene->contrastGain;
    std::memset(table, 0, 1024);
    for (int k = 0; k < 256; ++k)
        table[1024 + k] = static_cast<MByte>(Clamp(128 + ((c * (k - 128)) >> 7), 0, 255));
    std::memset(table + 1280, 255, 1280);
    // Above neutral gain two curves replace the straight ramp, so dark and bright ends bend into 0
    // and 255 instead of clipping. Both pass through (128, 128) with a slope of about c / 128: for
    // c = 192 the control points are (64, 32) and (213, 255).
    if (c > 128) {
        kdlBezierSegment(0, 0, 64, 128 + ((-64 * c) >> 7), 128, 128, table + 1024);
        kdlBezierSegment(128, 128, 128 + 16384 / c, 255, 255, 255, table + 1024);
    }
    return MOK;
}

// Fills the Q8 gains around the centre entry, which must have count / 2 entries on each side.
// Above it the gain is 256 * exp(x * (1 - 2 / (b^i + 1))), which climbs from 256 towards 256 *
// exp(x); the constant 5.54518 is ln 256. A strength of 0.6 becomes x = 0.798 and a ceiling of
// 568.
void kdlGetRetinexGainLUT(MShort* centre, MLong count, double x)
{
    x *= 1.33;
    const double a = std::exp(x);
    const double q = 1024.0 * std::sqrt(std::sqrt(std::fabs(x) + 0.0625));
    const double b = std::exp(16.0 / q);
    centre[0] = 256;
    const double c = std::exp((1.0 - 2.0 / (b + 1.0)) * x);
    centre[1] = static_cast<MShort>(static_cast<int>(256.0 * c + 0.5));
    // This is 256 * (0.9 + 0.1 / c) with the rounding half folded in: just below the centre the
    // gain dips slightly under 1 for a positive strength.
    centre[-1] = static_cast<MShort>(static_cast<int>(25.6 / c + 230.9));
    const auto final_ = static_cast<MShort>(static_cast<int>(256.0 * a));
    const MLong half = count / 2;
    if (half <= 2)
        return;
    // At strength 0 the first step already equals the ceiling, and the whole upper half becomes
    // 256.
    if (centre[1] == final_) {
        std::fill(centre + 2, centre + half, final_);
        return;
    }
    double p = b;
    for (MLong i = 2; i < half; ++i) {
        p *= b;
        const auto v
            = static_cast<MShort>(static_cast<int>(std::exp(x + 5.54518 - 2.0 * x / (p + 1.0))));
        centre[i] = v;
        // Once the truncated value meets the ceiling, further steps would repeat it, so the rest
        // is filled without more exponentials.
        if (v == final_) {
            std::fill(centre + i + 1, centre + half, final_);
            return;
        }
    }
}

// Each entry is a Q14 multiplier for its luma, not the mapped luma: a logarithmic curve divided by
// t. With b = 255 entry 255 is 16384, a factor of 1, and dark entries are larger, about 1.36 for x
// = 1.8. x must be above 0 and not 1, where the logarithm in the divisor is zero.
void kdlMCurve(double x, double b, MLong* out)
{
    const double c = b / 255.0;
    for (int i = 1; i < 256; ++i) {
        const double t = i / 255.0;
        out[i] = static_cast<MLong>(
            16384.0 * std::log(1.0 + (x - 1.0) * t / c) / (std::log(x) * t) + 0.5);
    }
    // At t = 0 the formula would divide zero by zero, so black borrows its neighbour's factor.
    out[0] = out[1];
}

// The scale makes the curve meet 255 at an input of 255. With gamma 2, input 64 gives 8 / 0.0626,
// stored as 127.
void kdlGetGammaTable(double gamma, MByte* out, MLong length)
{
    const double scale = std::pow(255.0, 1.0 / gamma) / 255.0;
    for (MLong i = 0; i < length; ++i)
        out[i] = static_cast<MByte>(Clamp(
            static_cast<MLong>(std::pow(static_cast<double>(i), 1.0 / gamma) / scale), 0, 255));
}

// Q14 multipliers again, here from the inverse of a logistic curve between a and b, rescaled so
// that entry 255 is a factor of 1. a and b must differ, since their difference is a divisor.
void kdlGetWISCurve(double a, double b, MLong* out)
{
    const double lo = 1.0 / (std::exp(-a) + 1.0);
    const double range = 1.0 / (std::exp(-b) + 1.0) - lo;
    for (int i = 6; i < 256; ++i) {
        const double t = i / 255.0;
        out[i] = static_cast<MLong>(
            16384.0 * (-std::log(1.0 / (lo + t * range) - 1.0) - a) / (b - a) / t + 0.5);
    }
    // The lowest entries avoid the division by a small t and run in even steps from 16384 to entry
    // 6. If that is 17584, then f = 16984 and the entries between are 16584, 16784, 16984, 17184
    // and 17384.
    const MLong d = out[6], f = (d + 16385) >> 1;
    out[0] = 16384;
    out[1] = (f + 32770) / 3;
    out[2] = (2 * f + 16386) / 3;
    out[3] = f;
    out[4] = (d + 2 + 2 * f) / 3;
    out[5] = (f + 2 + 2 * d) / 3;
}

// Analyses the source, copies it to the destination unless they share pixels, and enhances the
// destination in place. A null destination means the source itself is overwritten.
MRESULT KDL_ImageDynamiclight(
    MHandle arena, const OFFSCREEN* source, KDL_Engine* handle, const OFFSCREEN* destination)
{
    if (handle == nullptr || source == nullptr)
        return MERR_INVALID_PARAM;
    if (destination == nullptr)
        destination = source;
    const MLong width = source->i32Width, height = source->i32Height;
    const MLong format = source->u32PixelArrayFormat;
    if (destination->i32Width != width || destination->i32Height != height
        || destination->u32PixelArrayFormat != format || !AcceptedFormat(format) || width < 0
        || height < 0 || (width & 1) || (height & 1))
        return MERR_INVALID_PARAM;
    const bool packed = PackedFormat(format);
    auto* srcPixels = static_cast<MByte*>(
        packed ? source->pixelArray.chunky.pPixel : source->pixelArray.planar.pPixelArray[0]);
    auto* dstPixels = static_cast<MByte*>(packed ? destination->pixelArray.chunky.pPixel
                                                 : destination->pixelArray.planar.pPixelArray[0]);
    if (srcPixels == nullptr || dstPixels == nullptr)
        return MERR_INVALID_PARAM;
    if (!packed
        && (source->pixelArray.planar.pPixelArray[1] == nullptr
            || source->pixelArray.planar.pPixelArray[2] == nullptr
            || destination->pixelArray.planar.pPixelArray[1] == nullptr
            || destination->pixelArray.planar.pPixelArray[2] == nullptr))
        return MERR_INVALID_PARAM; // the chroma planes are read and written too
    const bool inPlace = srcPixels == dstPixels;

    const KDL_VideoParam& p = handle->param;
    const MLong brightness = Clamp(p.base.brightness, 0, 100);
    KDL_SceneInfo scene{};
    scene.sharpness = Clamp(p.base.sharpness, 10, 90);
    scene.saturation = Clamp(p.base.saturation, 16, 48);
    // With automatic contrast the held gain goes in, and its initial -128 asks the analysis to
    // compute one. Otherwise contrast 0 becomes 128, a gain of 1.
    scene.contrastGain
        = p.autoContrast != 0 ? handle->keptContrast : Clamp(p.base.contrast, -64, 64) + 128;
    scene.sceneThreshold = Clamp(p.base.sceneThreshold, 0, 255);
    std::memcpy(scene.reserved, p.base.reserved, sizeof scene.reserved);
    scene.low = handle->prevLow;
    scene.high = handle->prevHigh;
    scene.mean = handle->prevMean;
    scene.level = handle->keptLevel;
    scene.tables = handle->tables;
    scene.autoContrast = p.autoContrast;

    const MLong srcPitch = packed ? source->pixelArray.chunky.lLineBytes
                                  : source->pixelArray.planar.lLinebytesArray[0];
    // Exits from here on go through this, because the analysis may have allocated the contrast
    // table.
    const auto finish = [&](MRESULT result) {
        if (scene.contrastTable != nullptr)
            MMemFree(arena, scene.contrastTable);
        return result;
    };
    MRESULT result
        = kdlGetSceneLuminance(arena, srcPixels, width, height, srcPitch, format, &scene);
    if (result != MOK)
        return finish(result);
    // Stored after success only, so a failed analysis leaves the held scene as it was.
    handle->prevLow = scene.low;
    handle->prevHigh = scene.high;
    handle->prevMean = scene.mean;
    handle->keptLevel = scene.level;
    if (p.autoContrast != 0)
        handle->keptContrast = scene.contrastGain;

    if (!inPlace) {
        if (packed) {
            std::memmove(dstPixels, srcPixels, static_cast<size_t>(srcPitch) * height);
        } else {
            for (int plane = 0; plane < 3; ++plane) {
                const MLong pitch = source->pixelArray.planar.lLinebytesArray[plane];
                const MLong rows = plane == 0 ? height : height / 2;
                std::memmove(destination->pixelArray.planar.pPixelArray[plane],
                    source->pixelArray.planar.pPixelArray[plane],
                    static_cast<size_t>(pitch) * rows);
            }
        }
    }
    // This exit comes after the copy, so a separate destination still receives the unchanged
    // picture.
    if (brightness == 0)
        return finish(MOK);

    // The gain table depends on this product alone, so an equal key means an equal table and the
    // rebuild can be skipped. The largest key, 100 * 80, gives a strength of 1.6.
    const MLong key = brightness * scene.level;
    MShort* gain = handle->gainTable + handle->gainTableCount / 2;
    if (key != handle->gainKey) {
        handle->gainKey = key;
        kdlGetRetinexGainLUT(gain, handle->gainTableCount, key / 5000.0);
    }
    // Back from hundredths to the strength: 145 gives 1.45, and truncating 3.5 picks curve 3,
    // built with 1.4.
    const double curveLevel = scene.curveSelect * 50.0 / 5000.0;
    const int k = curveLevel < 1.1
        ? 0
        : (curveLevel > 1.8 ? 7 : static_cast<int>((curveLevel - 1.1) * 10.0));
    scene.curve = Curve(handle->tables, k);
    MLong type = 0;
    (void)kdlGetMemUsage(width, height, &type);

    if (packed) {
        const MLong dstPitch = destination->pixelArray.chunky.lLineBytes;
        result = kdlRetinexEnhance_YUVChunky_Fast(arena, dstPixels, height, width, dstPitch, format,
            &scene, gain, handle->work, handle->workBytes, type);
    } else {
        const auto& d = destination->pixelArray.planar;
        result = kdlRetinexEnhance_YUV420Planar_Fast(arena, dstPixels, d.lLinebytesArray[0],
            static_cast<MByte*>(d.pPixelArray[1]), d.lLinebytesArray[1],
            static_cast<MByte*>(d.pPixelArray[2]), d.lLinebytesArray[2], height, width, &scene,
            gain, handle->work, handle->workBytes, type);
    }
    return finish(result);
}

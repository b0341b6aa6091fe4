// The nonlinear block filter, its pre-filter and weight table, and the noise estimation (see
// fb_nlfilter.h).
#include "fb_nlfilter.h"

#include <cstdint>
#include <cstring>

// floor(16 e^(-i / 16) + 0.5).
const MByte g_fb15NLWeights[64] = {16, 15, 14, 13, 12, 12, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 6, 5,
    5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

MLong Abs(MLong v) { return v < 0 ? -v : v; }
MLong Sign(MLong v) { return (v > 0) - (v < 0); }

// A displacement from the block being filtered, with its patch distance from fb15DiffAbsSum;
// smaller means more alike.
struct Offset {
    MLong dx, dy;
    MLong distance;
};

} // namespace

// Gives the caller its own copy of the weights, to be returned with fb15ReleaseNLTable. On failure
// the record is left with a null table and length 0, which fb15NLF_IsNoSet reports as not set.
MLong fb15CreateNLTable(MHandle arena, fb15NLF* out)
{
    out->table = static_cast<MByte*>(fb15JMemAlloc(arena, 64));
    if (out->table == nullptr) {
        out->length = 0;
        return FB_ERR_MEMORY;
    }
    std::memcpy(out->table, g_fb15NLWeights, 64);
    out->length = 64;
    return FB_OK;
}

void fb15ReleaseNLTable(MHandle arena, fb15NLF* function)
{
    if (function == nullptr)
        return;
    fb15JMemFree(arena, function->table);
    function->table = nullptr;
    function->length = 0;
}

// Squares the sum of absolute differences over 8 x 8 samples and divides by 64. A difference of 2
// everywhere gives 128 * 128 / 64 = 256. The sum is at most 64 * 255 = 16320, whose square still
// fits in 32 bits.
MLong fb15DiffAbsSum(const MByte* a, MLong aLine, const MByte* b, MLong bLine, MLong type)
{
    if (type != FB_U8)
        return 0;
    MLong sum = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            sum += Abs(MLong(a[intptr_t(y) * aLine + x]) - MLong(b[intptr_t(y) * bLine + x]));
    return (sum * sum) >> 6;
}

// Returns the plain sum of 64 samples and the variance times 4096, which avoids division. Half the
// samples at 10 and half at 12 give sum 704 and 64 * 7808 - 704 * 704 = 4096, a variance of 1.
void fb15GetMeanAndVar_B8_U8_Arm(const MByte* block, MLong line, MLong* sum, MLong* variance)
{
    int64_t s = 0, q = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const MLong v = block[intptr_t(y) * line + x];
            s += v;
            q += v * v;
        }
    *sum = MLong(s);
    *variance = MLong(64 * q - s * s);
}

// Flattens a block that has little detail, and returns 1 when it took the block or 0 when the
// variance is too high and the weighted filter should run. keep is in 256ths: 256 leaves a sample
// alone, 0 replaces it by the mean or guide value.
MLong fb15PreFilter(MByte* destination, MLong destinationLine, const MByte* source,
    MLong sourceLine, MLong size, const MByte* guide, MLong guideLine, MLong keep, MLong type,
    MLong threshold)
{
    const MLong n = size, J = keep;
    MLong s = 0, v = 0;
    if (type == FB_U8) {
        // Centres the 8 x 8 measuring window on the block. For size 4 the offset is -2, so two
        // samples around the block must be readable.
        const MLong o = (n - 8) / 2;
        fb15GetMeanAndVar_B8_U8_Arm(source + intptr_t(o) * sourceLine + o, sourceLine, &s, &v);
    }
    // The shift by 12 brings the threshold to the 4096-fold scale of the variance. For types other
    // than FB_U8 v stays 0, so a threshold of 0 or more lets them through.
    if (int64_t(v) > (int64_t(threshold) << 12))
        return 0;
    if (guide == nullptr) {
        // The rounded mean of the 64 samples. With m = 100, a sample of 110 and keep 64, the blend
        // below gives (640 + 25600 + 128) >> 8 = 103.
        const MLong m = (s + 32) >> 6;
        for (MLong y = 0; y < n; ++y)
            for (MLong x = 0; x < n; ++x) {
                // The sample is read from the destination and not from source, so the destination
                // must already hold the picture; fb15FLT_NL copies it there first.
                MByte* d = destination + intptr_t(y) * destinationLine + x;
                if (type == FB_U8)
                    *d = MByte(fbClampU8(((MLong(*d) - m) * J + 256 * m + 128) >> 8));
                else if (type == FB_I8)
                    *d = MByte(fbClampI8((MLong(int8_t(*d)) * J + 128) >> 8));
            }
        return 1;
    }
    // Other types are left unchanged with a guide, yet reported as handled, so fb15FLT_NL does not
    // go on to the weighted filter.
    if (type != FB_U8)
        return 1;
    // The guide has half the resolution. Even positions take a guide sample and odd ones the
    // rounded mean of their neighbours: x = 3 averages columns 1 and 2. A block of 8 therefore
    // reads 5 x 5 guide samples, one beyond its own 4 x 4.
    auto g = [&](MLong x, MLong y) { return MLong(guide[intptr_t(y) * guideLine + x]); };
    for (MLong y = 0; y < n; ++y)
        for (MLong x = 0; x < n; ++x) {
            const MLong gx = x >> 1, gy = y >> 1;
            MLong u;
            if (!(x & 1) && !(y & 1))
                u = g(gx, gy);
            else if (!(y & 1))
                u = (g(gx, gy) + g(gx + 1, gy) + 1) >> 1;
            else if (!(x & 1))
                u = (g(gx, gy) + g(gx, gy + 1) + 1) >> 1;
            else
                u = (g(gx, gy) + g(gx + 1, gy) + g(gx, gy + 1) + g(gx + 1, gy + 1) + 2) >> 2;
            MByte* d = destination + intptr_t(y) * destinationLine + x;
            *d = MByte(fbClampU8(((MLong(*d) - u) * J + 256 * u + 128) >> 8));
        }
    return 1;
}

// Averages the block with similar blocks nearby: it lists candidate offsets, turns their distances
// into table weights, sums the weighted samples and blends the mean with the source. The source
// must be readable radius + walk samples beyond the block.
void fb15NL_OneBlock(const MByte* source, MLong sourceLine, MByte* destination,
    MLong destinationLine, MLong type, MLong size, MLong walk, MLong radius, MLong keep,
    MLong maskValue, MLong K, const MByte* table, MByte* work)
{
    (void)work; // the block's neighbourhood is read in place: outputs are written at the end
    const MLong n = size, r = radius, J = keep;
    // Sizes above 8 would overrun the accumulator, which has 64 lanes of 32 bits, and a mask value
    // of 0 would divide by zero in E.
    if (r + walk <= 0 || maskValue <= 0 || n <= 0 || n > 8)
        return;
    // The 8 x 8 window whose distances weigh the offsets, centred on the block.
    const MLong o = (n - 8) / 2;
    const MByte* window = source + intptr_t(o) * sourceLine + o;
    auto distance = [&](MLong dx, MLong dy) {
        return fb15DiffAbsSum(
            window, sourceLine, window + intptr_t(dy) * sourceLine + dx, sourceLine, type);
    };
    // Radius 3 fills 1 + 48 = 49 entries, which leaves room for five walk steps of three entries
    // each. The walk loop checks this limit before each step.
    Offset list[64];
    MLong count = 0;
    // The block itself comes first with distance 0 and so gets the table's first weight.
    list[count++] = {0, 0, 0};
    if (r == 1) {
        static constexpr MLong kRing[8][2]
            = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
        for (const auto& d : kRing)
            list[count++] = {d[0], d[1], distance(d[0], d[1])};
    } else if (r > 1 && r <= 3) {
        for (MLong dy = -r; dy <= r; ++dy)
            for (MLong dx = -r; dx <= r; ++dx)
                if (dx != 0 || dy != 0)
                    list[count++] = {dx, dy, distance(dx, dy)};
    }
    if (walk > 0) {
        // The walk starts from the most similar offset on the outer ring. The comparison is
        // strict, so on a tie the earlier entry wins, and the order of kRing puts the straight
        // neighbours before the diagonal ones.
        Offset best = {0, 0, 0x7fffffff};
        for (MLong i = 0; i < count; ++i)
            if ((Abs(list[i].dx) == r || Abs(list[i].dy) == r) && list[i].distance < best.distance)
                best = list[i];
        MLong x = best.dx, y = best.dy;
        for (MLong step = 0; step < walk && count + 3 <= 64; ++step) {
            // Each step goes one ring outwards, so a walk started from radius 1 to 3 never lists
            // an offset twice. From (2, 0) it tries (3, 0), (3, -1) and (3, 1); from (2, 2) it
            // tries (3, 3), (2, 3) and (3, 2).
            x += Sign(x);
            y += Sign(y);
            Offset c[3];
            c[0] = {x, y, distance(x, y)};
            if (Abs(y) < Abs(x)) {
                c[1] = {x, y - 1, 0};
                c[2] = {x, y + 1, 0};
            } else if (Abs(y) > Abs(x)) {
                c[1] = {x - 1, y, 0};
                c[2] = {x + 1, y, 0};
            } else {
                c[1] = {x >= 0 ? x - 1 : x + 1, y, 0};
                c[2] = {x, y >= 0 ? y - 1 : y + 1, 0};
            }
            c[1].distance = distance(c[1].dx, c[1].dy);
            c[2].distance = distance(c[2].dx, c[2].dy);
            // All three candidates join the list, but the walk goes on from the closest; on a tie
            // the straight continuation c[0] is kept.
            MLong pick = 0;
            for (MLong k = 0; k < 3; ++k) {
                list[count++] = c[k];
                if (c[k].distance < c[pick].distance)
                    pick = k;
            }
            x = c[pick].dx;
            y = c[pick].dy;
        }
    }
    // Fixed-point factor that maps a distance to a table index. A higher mask value lowers it, so
    // more distant blocks still get weight. K = 64 and mask value 128 give E = 128, and distance
    // 256 then gives (32768 + 8192) >> 14 = 2.
    const uint64_t E = (uint64_t(MDWord(K) << 8) + MDWord(maskValue) / 2) / MDWord(maskValue);
    MLong weights[64], kept = 0, total = 0;
    for (MLong i = 0; i < count; ++i) {
        const uint64_t idx = (uint64_t(MDWord(list[i].distance)) * E + 8192) >> 14;
        // Drops offsets that lie past the 64 entries or have no weight. The list is packed in
        // place; kept never passes i, so no unread entry is overwritten.
        if (idx >= 64 || table[idx] == 0)
            continue;
        list[kept] = list[i];
        weights[kept] = table[idx];
        total += weights[kept];
        ++kept;
    }
    if (type != FB_U8 || kept == 0 || total <= 0)
        return;
    // Two entries at a time in 16-bit lanes up to the 16th, then 32-bit lanes.
    alignas(4) MByte lanes[256] = {};
    // Both pointers view the same 256 bytes: the sums begin as 16-bit lanes and are widened in
    // place when needed.
    auto* acc16 = reinterpret_cast<MWord*>(lanes);
    auto* acc32 = reinterpret_cast<MDWord*>(lanes);
    auto shifted = [&](MLong i) { return source + intptr_t(list[i].dy) * sourceLine + list[i].dx; };
    // Weights are at most 16, so 16 entries reach 16 * 16 * 255 = 65280, which still fits in a
    // 16-bit lane. A seventeenth could overflow it.
    const MLong paired = kept < 16 ? kept : 16;
    MLong i = 0;
    for (; i + 1 < paired; i += 2)
        fb15TwoWeightSum_U8_U16(
            acc16, shifted(i), weights[i], shifted(i + 1), weights[i + 1], sourceLine, n);
    // Takes the entry left over when an odd number below 16 was kept.
    if (i < paired) {
        fb15OneWeightSum_U8_U16(acc16, shifted(i), sourceLine, weights[i], n);
        ++i;
    }
    // From the 17th entry on, the lanes must be widened before more is added; i is 16 at this
    // point.
    if (kept > 16) {
        _UpBitsU16_32(lanes, n * n);
        for (; i < kept; ++i)
            fb15OneWeightSum_U8_U32(acc32, shifted(i), sourceLine, weights[i], n);
        fb15ImgFromSum_U8_U32(source, sourceLine, total, J, n, destination, destinationLine, acc32);
    } else
        fb15ImgFromSum_U8_U16(source, sourceLine, total, J, n, destination, destinationLine, acc16);
}

// The accumulator is packed, with size lanes per row, while the block uses the picture's line
// length. Lanes wrap silently at 16 bits, so the caller has to limit the total weight.
void fb15OneWeightSum_U8_U16(MWord* acc, const MByte* block, MLong line, MLong weight, MLong size)
{
    for (MLong y = 0; y < size; ++y)
        for (MLong x = 0; x < size; ++x)
            acc[y * size + x] = MWord(acc[y * size + x] + weight * block[intptr_t(y) * line + x]);
}

void fb15OneWeightSum_U8_U32(MDWord* acc, const MByte* block, MLong line, MLong weight, MLong size)
{
    for (MLong y = 0; y < size; ++y)
        for (MLong x = 0; x < size; ++x)
            acc[y * size + x] += MDWord(weight) * block[intptr_t(y) * line + x];
}

// Gives the same sums as two calls of fb15OneWeightSum_U8_U16 but passes over the lanes once. One
// line length serves both blocks, as they lie in the same picture.
void fb15TwoWeightSum_U8_U16(MWord* acc, const MByte* a, MLong weightA, const MByte* b,
    MLong weightB, MLong line, MLong size)
{
    for (MLong y = 0; y < size; ++y)
        for (MLong x = 0; x < size; ++x)
            acc[y * size + x] = MWord(acc[y * size + x] + weightA * a[intptr_t(y) * line + x]
                + weightB * b[intptr_t(y) * line + x]);
}

// Lane i moves from byte 2 * i to byte 4 * i, so the buffer needs 4 bytes per lane: 64 lanes take
// all 256 bytes in fb15NL_OneBlock.
void _UpBitsU16_32(void* acc, MLong lanes)
{
    // Last lane first, so that no 16-bit lane is overwritten before it is read.
    auto* from = static_cast<MWord*>(acc);
    auto* to = static_cast<MDWord*>(acc);
    for (MLong i = lanes - 1; i >= 0; --i) {
        const MWord v = from[i];
        to[i] = v;
    }
}

namespace {

// The mean of a sum of weighted samples: the 8 x 8 and 4 x 4 forms multiply by the reciprocal
// of the total (which can come out one below the exact quotient), the others divide.
MLong MeanOf(uint64_t acc, MLong total, MLong size, bool wide)
{
    // Adding half the total rounds the mean to nearest instead of down.
    const uint64_t sum = acc + MDWord(total) / 2;
    if (size != 8 && size != 4)
        return MLong(sum / MDWord(total));
    // For total 48 and acc 4800, the sum is 4824 and the reciprocal 65535 / 48 = 1365, and 4824 *
    // 1365 >> 16 gives 100.
    if (!wide)
        return MLong((sum * (65535u / MDWord(total))) >> 16);
    // The same method with a 32-bit reciprocal; the product is formed in 64 bits.
    return MLong((sum * (0xffffffffu / MDWord(total))) >> 32);
}

template <typename Acc>
void FromSum(const MByte* input, MLong inputLine, MLong total, MLong keep, MLong size, MByte* out,
    MLong outLine, const Acc* acc, bool wide)
{
    // Without any weight the output is left as it was, which also keeps MeanOf from dividing by
    // zero.
    if (total <= 0)
        return;
    for (MLong y = 0; y < size; ++y)
        for (MLong x = 0; x < size; ++x) {
            const MLong a = MeanOf(acc[y * size + x], total, size, wide);
            // The input sample is read before its output is written and no other position is used,
            // so input and out may be the same block. Input 120, mean 100 and keep 128 give (2560
            // + 25600 + 128) >> 8 = 110.
            const MLong in = input[intptr_t(y) * inputLine + x];
            out[intptr_t(y) * outLine + x]
                = MByte(fbClampU8((keep * (in - a) + 256 * a + 128) >> 8));
        }
}

template <typename Acc>
void FromSumSigned(const MByte* input, MLong inputLine, MLong total, MLong keep, MLong size,
    MByte* out, MLong outLine, const Acc* acc)
{
    if (total <= 0)
        return;
    for (MLong y = 0; y < size; ++y)
        for (MLong x = 0; x < size; ++x) {
            const int64_t s = int64_t(acc[y * size + x]);
            // Division truncates towards zero, so half the total is added with the sign of the
            // sum. This rounds both signs alike: 7 over 2 gives 4 and -7 over 2 gives -4.
            const MLong a = MLong((s + (s < 0 ? -(total / 2) : total / 2)) / total);
            const MLong in = int8_t(input[intptr_t(y) * inputLine + x]);
            out[intptr_t(y) * outLine + x]
                = MByte(fbClampI8((keep * (in - a) + 256 * a + 128) >> 8));
        }
}

} // namespace

void fb15ImgFromSum_U8_U16(const MByte* input, MLong inputLine, MLong total, MLong keep, MLong size,
    MByte* out, MLong outLine, const MWord* acc)
{
    FromSum(input, inputLine, total, keep, size, out, outLine, acc, false);
}

void fb15ImgFromSum_U8_U32(const MByte* input, MLong inputLine, MLong total, MLong keep, MLong size,
    MByte* out, MLong outLine, const MDWord* acc)
{
    FromSum(input, inputLine, total, keep, size, out, outLine, acc, true);
}

// reach-kept: nothing calls it by design; kept with its family
void fb15ImgFromSum_I8_I16(const MByte* input, MLong inputLine, MLong total, MLong keep, MLong size,
    MByte* out, MLong outLine, const MShort* acc)
{
    FromSumSigned(input, inputLine, total, keep, size, out, outLine, acc);
}

// reach-kept: nothing calls it by design; kept with its family
void fb15ImgFromSum_I8_I32(const MByte* input, MLong inputLine, MLong total, MLong keep, MLong size,
    MByte* out, MLong outLine, const MLong* acc)
{
    FromSumSigned(input, inputLine, total, keep, size, out, outLine, acc);
}

// reach-kept: nothing calls it by design; kept with its family
void fb15CpyBlk_U8_to_U8_Arm(MByte* destination, MLong destinationLine, const MByte* source,
    MLong sourceLine, MLong rowBytes, MLong rows)
{
    fb15JImgMemCpy(destination, destinationLine, source, sourceLine, rowBytes, rows);
}

// reach-kept: nothing calls it by design; kept with its family
MLong fb15DiffAbsSum_I8_C(const MByte* a, MLong aLine, const MByte* b, MLong bLine)
{
    // Samples are taken as signed bytes, but their differences still stay within 255, so the
    // square fits in 32 bits as in fb15DiffAbsSum.
    MLong sum = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const MLong d = MLong(int8_t(a[intptr_t(y) * aLine + x]))
                - MLong(int8_t(b[intptr_t(y) * bLine + x]));
            sum += d < 0 ? -d : d;
        }
    return (sum * sum) >> 6;
}

// reach-kept: the kernel family's 8 x 8 blend, which nothing calls
void fb15Blend88_U8(const MByte* a, MLong aLine, const MByte* b, MLong bLine, MByte* out,
    MLong outLine, MLong n, MLong d)
{
    if (n == 0)
        return;
    // The step d / n is turned into a 17-bit fraction once, so no sample needs a division. With d
    // = 1 and n = 4, e is 32768, and samples 100 and 140 blend to 110. The clamp catches results
    // when d lies outside 0..n.
    const int64_t e = (int64_t(d) << 17) / n;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int64_t av = a[intptr_t(y) * aLine + x], bv = b[intptr_t(y) * bLine + x];
            out[intptr_t(y) * outLine + x]
                = MByte(fbClampU8(MLong(av + (((bv - av) * e + 65536) >> 17))));
        }
}

// Filters the picture in 8 x 8 blocks, with the strength taken from the mask. A block is skipped
// where the mask is 0, flattened by fb15PreFilter if it is smooth enough, and otherwise passed to
// fb15NL_OneBlock.
MLong fb15FLT_NL(MHandle arena, const fb15ExtBlock* source, const fb15MaskBlock* mask,
    const fb15NLParam* param, fb15ExtBlock* destination)
{
    const fb15ExtBlock& S = *source;
    fb15ExtBlock& D = *destination;
    const MLong W = S.width - S.left - S.right, H = S.height - S.top - S.bottom;
    if (W <= 0 || H <= 0)
        return FB_OK;
    // Shifts the grid by half a block where that keeps the overshoot past the frame to 4 samples
    // or fewer. Width 17 gets blocks at -4, 4 and 12 and ends at 20; starting at 0 would end at
    // 24.
    const MLong ox = W % 8 < 4 ? 4 : 0, oy = H % 8 < 4 ? 4 : 0;
    // Mask ratios become shifts, so a ratio that is no power of two is rounded down: 6 acts as 4.
    // Ratios below 1 count as 1.
    const int sx = fbFloorLog2(mask->xRatio > 0 ? mask->xRatio : 1);
    const int sy = fbFloorLog2(mask->yRatio > 0 ? mask->yRatio : 1);
    fb15NLF T{};
    MLong r = fb15CreateNLTable(arena, &T);
    if (r != FB_OK)
        return r;
    // Coordinates are relative to the inner area, so negative ones reach into the margin.
    auto sampleAt = [](const fb15ExtBlock& b, MLong x, MLong y) {
        return b.data + intptr_t(b.top + y) * b.lineLength + (b.left + x);
    };
    // Copies the area with 8 samples of margin on each side, which both pictures must have.
    // Skipped blocks then keep their source samples. With one shared buffer nothing is copied, and
    // later blocks read neighbours that are already filtered.
    if (S.data != D.data)
        for (MLong y = -8; y < H + 8; ++y)
            std::memcpy(sampleAt(D, -8, y), sampleAt(S, -8, y), size_t(W + 16));
    auto* work = static_cast<MByte*>(fb15JMemAlloc(arena, 4096));
    if (work == nullptr) {
        // The weight table exists by now, so this exit must release it too.
        fb15ReleaseNLTable(arena, &T);
        return FB_ERR_MEMORY;
    }
    const fb15CoordBlock* guide = param->guide;
    const MLong halfX = (1 << sx) / 2, halfY = (1 << sy) / 2;
    const MLong type = MLong(S.format);
    for (MLong y = -oy; y < H; y += 8)
        for (MLong x = -ox; x < W; x += 8) {
            // Half a mask cell is added before the shift. With a ratio of 8, the block at x = -4
            // takes column 0 and the one at x = 4 takes column 1, both counted from the mask's
            // left margin.
            const MLong row = mask->top + ((y + halfY) >> sy);
            const MLong col = mask->left + ((x + halfX) >> sx);
            if (row < 0 || col < 0 || row >= mask->height || col >= mask->width)
                continue;
            const MLong F = mask->data[intptr_t(row) * mask->lineBytes + col];
            if (F == 0)
                continue;
            MByte* d = sampleAt(D, x, y);
            const MByte* s = sampleAt(S, x, y);
            if (param->G > 0) {
                const MByte* g = guide != nullptr ? guide->data
                        + intptr_t(guide->top + y / 2) * guide->lineLength + (guide->left + x / 2)
                                                  : nullptr;
                // The variance limit grows with the mask value: F = 200, G = 8 and level 4 give
                // 1600 >> 4 = 100. Levels outside 0..31 would be an undefined shift, so they give
                // 0, and an FB_U8 block then passes only if its window is quite even.
                const MLong shift = mask->level;
                const MLong t = (shift >= 32 || shift < 0) ? 0 : ((F * param->G) >> shift);
                if (fb15PreFilter(d, D.lineLength, s, S.lineLength, 8, g,
                        guide != nullptr ? guide->lineLength : 0, param->keep, type, t)
                    == 1)
                    continue;
            }
            if (param->radius + param->walk > 0)
                fb15NL_OneBlock(s, S.lineLength, d, D.lineLength, type, 8, param->walk,
                    param->radius, param->keep, F, param->K, T.table, work);
        }
    fb15JMemFree(arena, work);
    fb15ReleaseNLTable(arena, &T);
    return FB_OK;
}

// reach-kept: nothing calls it by design; kept with its family
MLong fb15EstConstVarFromImg(MHandle arena, const fb15ExtBlock* level, const fb15Mask* map,
    MLong precision, MByte* peak, MDWord* histogram)
{
    const MLong W = level->width - level->left - level->right;
    const MLong H = level->height - level->top - level->bottom;
    if (W <= 0 || H <= 0)
        return FB_OK;
    // The tables have one more row and column than the W + 8 by H + 8 samples summed, and lines
    // are rounded up to 4 entries: W = 20 gives 32.
    const MLong L = (W + 9 + 3) & ~3;
    // 16-bit totals are enough although they may wrap in a large picture: a box of 64 samples sums
    // to at most 16320, and its difference is taken modulo 65536.
    auto* sums = static_cast<MWord*>(fb15JMemAlloc(arena, L * (H + 9) * 2));
    if (sums == nullptr)
        return FB_ERR_MEMORY;
    auto* squares = static_cast<MDWord*>(fb15JMemAlloc(arena, L * (H + 9) * 4));
    if (squares == nullptr) {
        fb15JMemFree(arena, sums);
        return FB_ERR_MEMORY;
    }
    // The boxes reach 4 samples around the inner area, so the picture needs a margin of at least 4
    // on each side.
    const MByte* origin
        = level->data + intptr_t(level->top - 4) * level->lineLength + (level->left - 4);
    fb15Integral(origin, level->lineLength, FB_U8, sums, squares, L, W + 8, H + 8);
    const MLong a = precision;
    int bx = 0, by = 0;
    if (map != nullptr && map->width > 0 && map->height > 0) {
        // Shifts from picture to map coordinates, rounded down to a power of two. A map larger
        // than the picture would give ratio 0, which is replaced by 1.
        bx = fbFloorLog2(W / map->width > 0 ? W / map->width : 1);
        by = fbFloorLog2(H / map->height > 0 ? H / map->height : 1);
    }
    int64_t counted = 0;
    for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x) {
            // With a map, only samples whose cell is 2 or more are counted; without one, all are.
            if (map != nullptr) {
                const MLong cx = x >> bx, cy = y >> by;
                if (cx >= map->width || cy >= map->height
                    || map->data[intptr_t(cy) * map->lineBytes + cx] < 2)
                    continue;
            }
            // Box of the 8 x 8 samples from (x - 4, y - 4): table rows y .. y + 8 of the frame.
            const MLong s = MWord(sums[intptr_t(y + 8) * L + x + 8] - sums[intptr_t(y) * L + x + 8]
                - sums[intptr_t(y + 8) * L + x] + sums[intptr_t(y) * L + x]);
            const int64_t q = int64_t(squares[intptr_t(y + 8) * L + x + 8])
                - squares[intptr_t(y) * L + x + 8] - squares[intptr_t(y + 8) * L + x]
                + squares[intptr_t(y) * L + x];
            // Rescales the 4096-fold variance to one with a fractional bits, rounded. With a = 2,
            // a variance of 1 gives (4096 + 512) >> 10 = 4. a must not exceed 11, or the rounding
            // shift turns negative.
            const int64_t v = (64 * q - int64_t(s) * s + (int64_t(1) << (11 - a))) >> (12 - a);
            ++counted;
            // The histogram is added to and not cleared here, so the caller must supply 256
            // initialised entries. Larger variances are left out.
            if (v >= 0 && v <= 255)
                ++histogram[v];
        }
    MLong best = 0;
    for (MLong i = 1; i < 256; ++i)
        if (histogram[i] > histogram[best])
            best = i;
    // Taken before the halving below, as the final test needs the full count. On a tie the lower
    // variance wins.
    const MDWord peakCount = histogram[best];
    *peak = MByte(best);
    // Halving lets earlier calls fade: their counts go into the next estimate with half the weight
    // each time.
    for (MLong i = 0; i < 256; ++i)
        histogram[i] /= 2;
    fb15JMemFree(arena, squares);
    fb15JMemFree(arena, sums);
    (void)counted;
    // The peak must hold at least 1/256 of the inner area: at 640 x 480 that is 1200 counts. *peak
    // and the histogram are updated even when the error is returned.
    return int64_t(peakCount) * 256 < int64_t(W) * H ? FB_ERR_NOISE_PEAK : FB_OK;
}

// reach-kept: filter interface of the face-beauty kernels; the cleaner does not call it
MLong fb15CreateMultiNLF(MHandle arena, fb15MultiNLF* set, MLong levels, MLong entries0,
    MLong bytes0, MLong entries, MLong bytes)
{
    // Builds levels, their entries and a table for each entry. Level 0 has its own entry count and
    // table size; the others share the second pair.
    std::memset(set, 0, sizeof *set);
    if (levels <= 0)
        return FB_OK;
    set->levels
        = static_cast<fb15NLFLevel*>(fb15JMemAlloc(arena, MLong(sizeof(fb15NLFLevel)) * levels));
    if (set->levels == nullptr)
        return FB_ERR_MEMORY;
    std::memset(static_cast<void*>(set->levels), 0, sizeof(fb15NLFLevel) * size_t(levels));
    // The count is set once the levels are zeroed, so a set left half built by a later failure can
    // still be walked by fb15ReleaseMultiNLF. No failure exit here frees anything; the caller has
    // to.
    set->count = levels;
    for (MLong i = 0; i < levels; ++i) {
        const MLong n = i == 0 ? entries0 : entries, b = i == 0 ? bytes0 : bytes;
        if (n <= 0)
            continue;
        fb15NLFLevel& lv = set->levels[i];
        lv.entries
            = static_cast<fb15NLFEntry*>(fb15JMemAlloc(arena, MLong(sizeof(fb15NLFEntry)) * n));
        if (lv.entries == nullptr)
            return FB_ERR_MEMORY;
        std::memset(static_cast<void*>(lv.entries), 0, sizeof(fb15NLFEntry) * size_t(n));
        lv.count = n;
        for (MLong k = 0; k < n; ++k) {
            fb15NLFEntry& e = lv.entries[k];
            if (b <= 0)
                continue;
            // The allocation is rounded up to 4 bytes, while length keeps the size asked for.
            e.function.table = static_cast<MByte*>(fb15JMemAlloc(arena, (b + 3) & ~3));
            if (e.function.table == nullptr)
                return FB_ERR_MEMORY;
            e.function.length = b;
            // A first byte of 255 marks a table that is not filled in yet, which fb15NLF_IsNoSet
            // looks for.
            e.function.table[0] = 255;
        }
    }
    return FB_OK;
}

// reach-kept: filter interface of the face-beauty kernels; the cleaner does not call it
void fb15ReleaseMultiNLF(MHandle arena, fb15MultiNLF* set)
{
    // Covers a set that was created with no levels and one that was already released.
    if (set == nullptr || set->levels == nullptr)
        return;
    for (MLong i = 0; i < set->count; ++i) {
        fb15NLFLevel& lv = set->levels[i];
        // Tables go before entries and entries before levels, since each pointer is stored in the
        // block freed after it. Levels created without entries have a null pointer here.
        for (MLong k = 0; lv.entries != nullptr && k < lv.count; ++k) {
            fb15JMemFree(arena, lv.entries[k].function.table);
            lv.entries[k].function.table = nullptr;
        }
        fb15JMemFree(arena, lv.entries);
        lv.entries = nullptr;
    }
    fb15JMemFree(arena, set->levels);
    set->levels = nullptr;
    set->count = 0;
}

// reach-kept: filter interface of the face-beauty kernels; the cleaner does not call it
MLong fb15NLF_IsNoSet(const fb15NLF* function)
{
    // The first byte is read last, once the record, its length and its table are known to exist. A
    // real table must therefore not begin with 255.
    return function == nullptr || function->length == 0 || function->table == nullptr
            || function->table[0] == 255
        ? 1
        : 0;
}

// Tone and level modules of the surround and equaliser engine. All work on the mid and side
// planes (0 and 1) of the Q27 block; the enhancer and the natural bass keep their delayed
// dry signal in the shared ring so that their latency is the same on and off.
#include "gruv_tone.h"

#include "gruv_coeffs.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define GRUV_HAVE_AVX2_FORMS 1
#endif

using namespace gruv;

namespace {

template <typename T> T* as(void* p) { return static_cast<T*>(p); }

constexpr int32_t kQ27Max = (1 << 27) - 1;

int32_t sat28(int64_t v) { return satbits(v, 28); }

// ---------------------------------------------------------------- high frequency enhancer
constexpr int16_t kSparklerGain[7] = {10633, 14405, 17186, 19390, 21216, 22774, 24134};
constexpr int16_t kSparklerHarmonic[9] = {461, -3822, -5758, 4510, 13259, 4510, -5758, -3822, 461};
constexpr int16_t kSparklerShape[7][3]
    = {{17197, 2239, -6105}, {18051, 1838, -7010}, {18948, 1388, -7905}, {19891, 887, -8786},
        {20881, 330, -9655}, {21922, -284, -10509}, {23018, -960, -11347}};
constexpr GruvParamSpec kSparklerSpecs[2] = {{0, 1, 0}, {0, 6, 0}};
constexpr int32_t kSparklerDelay = 42;
// The harmonic path reads the input this far back, so that with the filters' own group
// delay (4 + 5.5 samples) it lines up with the 42-sample dry path.
constexpr int32_t kSparklerPathDelay = 32;

struct SparklerState {
    int16_t params[2];
    int16_t applied_enable;
    int32_t rate;
    int32_t smooth_hist[2][11];
    int32_t shape_x1[2];
    int32_t shape_y1[2];
};

void sparkler_open(void* s)
{
    auto* st = as<SparklerState>(s);
    *st = SparklerState{};
    st->params[0] = 0;
    st->params[1] = 0;
    st->rate = -1;
}
void sparkler_close(void*) { }
void sparkler_handle_changes(int32_t rate, void* s)
{
    auto* st = as<SparklerState>(s);
    if (st->params[0] == 1 && st->applied_enable != 1) {
        for (auto& h : st->smooth_hist)
            for (auto& v : h)
                v = 0;
        st->shape_x1[0] = st->shape_x1[1] = st->shape_y1[0] = st->shape_y1[1] = 0;
    }
    st->applied_enable = st->params[0];
    st->rate = rate;
}
int32_t sparkler_delay(int32_t) { return kSparklerDelay; }
int32_t sparkler_size() { return sizeof(SparklerState); }
int32_t sparkler_headroom(void*) { return 8192; }
// Left and right of the harmonic path's input, from 8 positions before the block's window on:
// the 9-tap filter then runs over plain arrays.
constexpr int32_t kSparklerSpan = kGruvBlock + 8;
// The smoothing filter's history in front of the rectified block: rect[ch][11 + i] is
// sample i of the block, rect[ch][10 - k] the history value k + 1 samples back.
constexpr int32_t kSparklerHist = 11;

// The harmonic path's input (the delayed mid and side as left and right), and after the
// filters the mix of their output back into the block.
inline void sparkler_gather(
    int32_t lr[2][kSparklerSpan], int32_t c, const int32_t* base, int32_t length)
{
    const int32_t mask = length - 1;
    for (int32_t j = 0; j < kSparklerSpan; ++j) {
        const int32_t* w
            = base + static_cast<int64_t>((c - kSparklerPathDelay - 8 + j) & mask) * kGruvPlanes;
        lr[0][j] = sat28(int64_t{w[0]} + w[1]);
        lr[1][j] = sat28(int64_t{w[0]} - w[1]);
    }
}
inline void sparkler_mix(GruvPlanes block, const int32_t add[2][kGruvBlock])
{
    // Left gets add[0], right add[1]: back in mid/side that is half their sum and difference.
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        block[0][i] = sat28(int64_t{block[0][i]} + ((int64_t{add[0][i]} + add[1][i]) >> 1));
        block[1][i] = sat28(int64_t{block[1][i]} + ((int64_t{add[0][i]} - add[1][i]) >> 1));
    }
}
// The shaping filter's recursion over its feed-forward sums, both channels in one loop so that
// their chains overlap.
inline void sparkler_recurse(
    SparklerState* st, const int64_t ff[2][kGruvBlock], int64_t s2, int32_t add[2][kGruvBlock])
{
    int32_t y0 = st->shape_y1[0], y1 = st->shape_y1[1];
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        y0 = sat32((ff[0][i] + s2 * y0) >> 15);
        y1 = sat32((ff[1][i] + s2 * y1) >> 15);
        add[0][i] = y0;
        add[1][i] = y1;
    }
    st->shape_y1[0] = y0;
    st->shape_y1[1] = y1;
}
// The level and shaping stage after the smoothing filter: its feed-forward part over the
// block first, then the recursion.
inline void sparkler_shape(
    SparklerState* st, const int32_t smoothed[2][kGruvBlock], int32_t add[2][kGruvBlock])
{
    const int64_t gain = kSparklerGain[st->params[1]];
    const int16_t* shape = kSparklerShape[st->params[1]];
    const int64_t s0 = shape[0], s1 = shape[1];
    int64_t ff[2][kGruvBlock];
    for (int ch = 0; ch < 2; ++ch) {
        int64_t x1 = st->shape_x1[ch];
        for (int32_t i = 0; i < kGruvBlock; ++i) {
            const int64_t boosted = sat32((smoothed[ch][i] * gain) >> 12); // x gain x 8
            ff[ch][i] = s0 * boosted + s1 * x1;
            x1 = boosted;
        }
        st->shape_x1[ch] = static_cast<int32_t>(x1);
    }
    sparkler_recurse(st, ff, shape[2], add);
}

} // namespace

GRUV_VECTOR_CLONES void sparkler_process_plain(
    void* s, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
    auto* st = as<SparklerState>(s);
    const int32_t c = *cursor;
    // The ring keeps mid and side like the engine's own delay line, so switching the module
    // on or off never reads history in another form.
    ring_delay_block(block, kGruvPlanes, base, length, c, kSparklerDelay);
    int32_t lr[2][kSparklerSpan];
    sparkler_gather(lr, c, base, length);
    // Rectified harmonic path with the smoothing filter's history in front.
    constexpr int32_t kHist = kSparklerHist;
    int32_t rect[2][kHist + kGruvBlock];
    for (int ch = 0; ch < 2; ++ch) {
        for (int32_t k = 0; k < kHist; ++k)
            rect[ch][kHist - 1 - k] = st->smooth_hist[ch][k];
        for (int32_t i = 0; i < kGruvBlock; ++i) {
            int64_t h = 0;
            for (int k = 0; k < 9; ++k)
                h += int64_t{kSparklerHarmonic[k]} * lr[ch][i + 8 - k];
            const int32_t r = sat32(h >> 15);
            rect[ch][kHist + i] = r < 0 ? 0 : r; // half-wave rectification makes the harmonics
        }
    }
    // The smoothing filter is symmetric over 12 taps.
    int32_t taps[12];
    for (int k = 0; k < 12; ++k)
        taps[k] = gruv_sparkler_smooth[k < 6 ? k : 11 - k];
    int32_t smoothed[2][kGruvBlock];
    for (int ch = 0; ch < 2; ++ch) {
        for (int32_t i = 0; i < kGruvBlock; ++i) {
            int64_t sm = 0;
            for (int k = 0; k < 12; ++k)
                sm += int64_t{taps[k]} * rect[ch][kHist + i - k];
            smoothed[ch][i] = sat32(sm >> 15);
        }
        for (int32_t k = 0; k < kHist; ++k)
            st->smooth_hist[ch][k] = rect[ch][kHist + kGruvBlock - 1 - k];
    }
    int32_t add[2][kGruvBlock];
    sparkler_shape(st, smoothed, add);
    sparkler_mix(block, add);
    *cursor = c - kSparklerDelay;
}

#ifdef GRUV_HAVE_AVX2_FORMS
namespace {

// Both filters of the harmonic path are symmetric, so each pair of taps takes one multiply of
// the sum of its two samples. The harmonic filter's input is 28-bit and the sum of its taps'
// magnitudes is below 2^16, so its output shifted by 15 is below 2^28 and never saturates;
// rectified, it is a non-negative 28-bit value, and pair sums of those fit 32 bits. The
// smoothing filter's output stays within 32 bits where its taps' positive and negative sums do
// (checked once): then the logical shift's low half is the arithmetic shift's.
constexpr int32_t harmonic_magnitude()
{
    int32_t m = 0;
    for (int16_t t : kSparklerHarmonic)
        m += t < 0 ? -t : t;
    return m;
}
static_assert(harmonic_magnitude() < (1 << 16), "the harmonic filter's sums would exceed 44 bits");
constexpr bool harmonic_is_symmetric()
{
    for (int k = 0; k < 9; ++k)
        if (kSparklerHarmonic[k] != kSparklerHarmonic[8 - k])
            return false;
    return true;
}
static_assert(harmonic_is_symmetric(), "the harmonic filter's taps are taken in pairs");

bool smoothing_stays_in_range()
{
    int64_t pos = 0, neg = 0;
    for (int k = 0; k < 6; ++k) {
        const int64_t t = gruv_sparkler_smooth[k];
        (t > 0 ? pos : neg) += 2 * t;
    }
    // Rectified values are below 2^28.
    return ((pos << 28) >> 15) <= INT32_MAX && ((neg << 28) >> 15) >= INT32_MIN;
}

// Eight 32-bit values times a 16-bit tap as two sets of 64-bit products: the even and the odd
// positions.
__attribute__((target("avx2"))) inline void mac8(
    __m256i& even, __m256i& odd, __m256i v, __m256i tap)
{
    even = _mm256_add_epi64(even, _mm256_mul_epi32(v, tap));
    odd = _mm256_add_epi64(odd, _mm256_mul_epi32(_mm256_srli_epi64(v, 32), tap));
}
inline __attribute__((target("avx2"))) __m256i load8(const int32_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// The low halves of the even and odd 64-bit lanes, back in order.
__attribute__((target("avx2"))) inline __m256i join8(__m256i even, __m256i odd)
{
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
}

__attribute__((target("avx2"))) void sparkler_filters_avx2(
    SparklerState* st, const int32_t lr[2][kSparklerSpan], int32_t smoothed[2][kGruvBlock])
{
    constexpr int32_t kHist = kSparklerHist;
    alignas(32) int32_t rect[2][kHist + kGruvBlock + 1];
    const __m256i zero = _mm256_setzero_si256();
    __m256i harm[5], smooth[6];
    for (int k = 0; k < 5; ++k)
        harm[k] = _mm256_set1_epi64x(kSparklerHarmonic[k]);
    for (int k = 0; k < 6; ++k)
        smooth[k] = _mm256_set1_epi64x(gruv_sparkler_smooth[k]);
    for (int ch = 0; ch < 2; ++ch) {
        for (int32_t k = 0; k < kHist; ++k)
            rect[ch][kHist - 1 - k] = st->smooth_hist[ch][k];
        const int32_t* x = lr[ch];
        for (int32_t i = 0; i < kGruvBlock; i += 8) {
            // h[i] = sum of tap k times x[i + 8 - k]; taps k and 8 - k are equal.
            __m256i even = zero, odd = zero;
            for (int k = 0; k < 4; ++k)
                mac8(even, odd, _mm256_add_epi32(load8(x + i + 8 - k), load8(x + i + k)), harm[k]);
            mac8(even, odd, load8(x + i + 4), harm[4]);
            // Rectified: negative sums give 0, the rest their value shifted by 15.
            even = _mm256_srli_epi64(_mm256_andnot_si256(_mm256_cmpgt_epi64(zero, even), even), 15);
            odd = _mm256_srli_epi64(_mm256_andnot_si256(_mm256_cmpgt_epi64(zero, odd), odd), 15);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&rect[ch][kHist + i]), join8(even, odd));
        }
        const int32_t* r = rect[ch] + kHist;
        for (int32_t i = 0; i < kGruvBlock; i += 8) {
            // sm[i] = sum of tap k times r[i - k] over 12 taps; taps k and 11 - k are equal.
            __m256i even = zero, odd = zero;
            for (int k = 0; k < 6; ++k)
                mac8(even, odd, _mm256_add_epi32(load8(r + i - k), load8(r + i - 11 + k)),
                    smooth[k]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&smoothed[ch][i]),
                join8(_mm256_srli_epi64(even, 15), _mm256_srli_epi64(odd, 15)));
        }
        for (int32_t k = 0; k < kHist; ++k)
            st->smooth_hist[ch][k] = rect[ch][kHist + kGruvBlock - 1 - k];
    }
}

} // namespace
#endif

#ifdef GRUV_HAVE_AVX2_FORMS
namespace {
// The shaping stage with its feed-forward part four samples at a time: the boost is an exact
// 32 x 32-bit multiply (a 32-bit sample by a 16-bit gain), saturated by a clamp before the
// logical shift; the sums of the two taps are 64-bit.
__attribute__((target("avx2"))) void sparkler_shape_avx2(
    SparklerState* st, const int32_t smoothed[2][kGruvBlock], int32_t add[2][kGruvBlock])
{
    const __m256i gain = _mm256_set1_epi64x(kSparklerGain[st->params[1]]);
    const int16_t* shape = kSparklerShape[st->params[1]];
    const __m256i s0 = _mm256_set1_epi64x(shape[0]), s1 = _mm256_set1_epi64x(shape[1]);
    const __m256i hi = _mm256_set1_epi64x((int64_t{INT32_MAX} << 12) + 4095);
    const __m256i lo = _mm256_set1_epi64x(int64_t{INT32_MIN} * 4096);
    const __m256i pack = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    alignas(32) int64_t ff[2][kGruvBlock];
    for (int ch = 0; ch < 2; ++ch) {
        // boosted[1 + i] is sample i's, boosted[0] the last one of the previous block.
        alignas(16) int32_t boosted[kGruvBlock + 4];
        boosted[0] = st->shape_x1[ch];
        for (int32_t i = 0; i < kGruvBlock; i += 4) {
            __m256i v = _mm256_mul_epi32(_mm256_cvtepi32_epi64(_mm_loadu_si128(
                                             reinterpret_cast<const __m128i*>(&smoothed[ch][i]))),
                gain);
            v = _mm256_blendv_epi8(v, hi, _mm256_cmpgt_epi64(v, hi));
            v = _mm256_blendv_epi8(v, lo, _mm256_cmpgt_epi64(lo, v));
            v = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(v, 12), pack);
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(&boosted[1 + i]), _mm256_castsi256_si128(v));
        }
        for (int32_t i = 0; i < kGruvBlock; i += 4) {
            const __m256i now = _mm256_cvtepi32_epi64(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(&boosted[1 + i])));
            const __m256i before = _mm256_cvtepi32_epi64(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(&boosted[i])));
            _mm256_store_si256(reinterpret_cast<__m256i*>(&ff[ch][i]),
                _mm256_add_epi64(_mm256_mul_epi32(now, s0), _mm256_mul_epi32(before, s1)));
        }
        st->shape_x1[ch] = boosted[kGruvBlock];
    }
    sparkler_recurse(st, ff, shape[2], add);
}

// Eight 32-bit lanes: floor((a + b) / 2) and floor((a - b) / 2), exact (they fit 32 bits).
__attribute__((target("avx2"))) inline __m256i half_sum8(__m256i a, __m256i b)
{
    const __m256i odd = _mm256_and_si256(_mm256_and_si256(a, b), _mm256_set1_epi32(1));
    return _mm256_add_epi32(
        _mm256_add_epi32(_mm256_srai_epi32(a, 1), _mm256_srai_epi32(b, 1)), odd);
}
__attribute__((target("avx2"))) inline __m256i half_diff8(__m256i a, __m256i b)
{
    const __m256i odd = _mm256_and_si256(_mm256_andnot_si256(a, b), _mm256_set1_epi32(1));
    return _mm256_sub_epi32(
        _mm256_sub_epi32(_mm256_srai_epi32(a, 1), _mm256_srai_epi32(b, 1)), odd);
}
// `exact` (the 32-bit wrapped a + b or a - b) saturated to 28 bits, from `half`, the floor of
// its true value's half: the true value is 2^27 or more exactly where the half is 2^26 or more,
// below -2^27 exactly where the half is below -2^26, and elsewhere the wrapped value is exact.
__attribute__((target("avx2"))) inline __m256i sat28_from_half(__m256i exact, __m256i half)
{
    const __m256i over = _mm256_cmpgt_epi32(half, _mm256_set1_epi32((1 << 26) - 1));
    const __m256i under = _mm256_cmpgt_epi32(_mm256_set1_epi32(-(1 << 26)), half);
    exact = _mm256_blendv_epi8(exact, _mm256_set1_epi32((1 << 27) - 1), over);
    return _mm256_blendv_epi8(exact, _mm256_set1_epi32(-(1 << 27)), under);
}

// The harmonic path's input eight ring positions at a time where the window does not wrap
// round the ring's end: the mid and side words of the positions picked out of the rows.
__attribute__((target("avx2"))) void sparkler_gather_avx2(
    int32_t lr[2][kSparklerSpan], int32_t c, const int32_t* base, int32_t length)
{
    static_assert(kGruvPlanes == 4 && kSparklerSpan % 8 == 0);
    const int32_t first = (c - kSparklerPathDelay - 8) & (length - 1);
    if (first + kSparklerSpan > length) {
        sparkler_gather(lr, c, base, length);
        return;
    }
    const int32_t* w = base + static_cast<int64_t>(first) * kGruvPlanes;
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int32_t j = 0; j < kSparklerSpan; j += 8) {
        const auto* v = reinterpret_cast<const __m256i*>(w + j * kGruvPlanes);
        // Rows of two positions; their first two words are mid and side.
        const __m256i a = _mm256_unpacklo_epi64(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1));
        const __m256i b
            = _mm256_unpacklo_epi64(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3));
        const __m256 af = _mm256_castsi256_ps(a), bf = _mm256_castsi256_ps(b);
        const __m256i mid = _mm256_permutevar8x32_epi32(
            _mm256_castps_si256(_mm256_shuffle_ps(af, bf, 0x88)), order);
        const __m256i side = _mm256_permutevar8x32_epi32(
            _mm256_castps_si256(_mm256_shuffle_ps(af, bf, 0xdd)), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&lr[0][j]),
            sat28_from_half(_mm256_add_epi32(mid, side), half_sum8(mid, side)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&lr[1][j]),
            sat28_from_half(_mm256_sub_epi32(mid, side), half_diff8(mid, side)));
    }
}

__attribute__((target("avx2"))) void sparkler_mix_avx2(
    GruvPlanes block, const int32_t add[2][kGruvBlock])
{
    for (int32_t i = 0; i < kGruvBlock; i += 8) {
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&add[0][i]));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&add[1][i]));
        for (int p = 0; p < 2; ++p) {
            const __m256i h = p == 0 ? half_sum8(l, r) : half_diff8(l, r);
            auto* out = reinterpret_cast<__m256i*>(&block[p][i]);
            const __m256i x = _mm256_loadu_si256(out);
            _mm256_storeu_si256(out, sat28_from_half(_mm256_add_epi32(x, h), half_sum8(x, h)));
        }
    }
}

// The whole block built for AVX2, so that the plain loops around the filters use it too.
__attribute__((target("avx2"))) void sparkler_block_avx2(
    SparklerState* st, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
    const int32_t c = *cursor;
    ring_delay_block(block, kGruvPlanes, base, length, c, kSparklerDelay);
    int32_t lr[2][kSparklerSpan];
    sparkler_gather_avx2(lr, c, base, length);
    int32_t smoothed[2][kGruvBlock];
    sparkler_filters_avx2(st, lr, smoothed);
    int32_t add[2][kGruvBlock];
    sparkler_shape_avx2(st, smoothed, add);
    sparkler_mix_avx2(block, add);
    *cursor = c - kSparklerDelay;
}
} // namespace
#endif

bool sparkler_process_avx2(
    void* s, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
#ifdef GRUV_HAVE_AVX2_FORMS
    static const bool usable = __builtin_cpu_supports("avx2") && smoothing_stays_in_range();
    if (!usable)
        return false;
    sparkler_block_avx2(as<SparklerState>(s), block, cursor, base, length);
    return true;
#else
    (void)s;
    (void)block;
    (void)cursor;
    (void)base;
    (void)length;
    return false;
#endif
}

namespace {

void sparkler_process(void* s, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
    if (!sparkler_process_avx2(s, block, cursor, base, length))
        sparkler_process_plain(s, block, cursor, base, length);
}
int16_t* sparkler_params(void* s) { return as<SparklerState>(s)->params; }
int32_t sparkler_params_len() { return 2; }
const GruvParamSpec* sparkler_specs() { return kSparklerSpecs; }
int32_t sparkler_enabled(void* s) { return as<SparklerState>(s)->params[0] == 1; }

// ---------------------------------------------------------------- sound level controller
constexpr int16_t kLatenightRate[4][2] = {{18, 16}, {20, 18}, {27, 24}, {36, 32}};
constexpr int16_t kLatenightTable[7][3][4] = {
    {{29205, 7499, 2, 2}, {19519, 2813, 3, 3}, {26090, 796, 5, 4}},
    {{23198, 5957, 2, 2}, {31008, 2235, 3, 2}, {20724, 632, 5, 4}},
    {{17396, 4467, 2, 2}, {23254, 1676, 4, 3}, {31084, 474, 6, 4}},
    {{24630, 3162, 3, 2}, {16462, 1186, 4, 3}, {22004, 336, 6, 4}},
    {{16462, 2114, 3, 2}, {22004, 793, 5, 3}, {29416, 224, 7, 4}},
    {{20772, 1333, 4, 2}, {27768, 500, 6, 3}, {18560, 142, 7, 4}},
    {{24744, 794, 5, 2}, {16544, 298, 6, 3}, {22112, 84, 8, 4}},
};
constexpr GruvParamSpec kLatenightSpecs[3] = {{0, 1, 0}, {0, 6, 0}, {0, 2, 0}};
// Unity of the reciprocal step: g settles where (threshold x 2048 + e / 16) x g >> shift1
// equals 2^kLatenightOne.
constexpr int32_t kLatenightOne = 30;
constexpr int32_t kLatenightOutShift = 12;

struct LatenightState {
    int16_t params[3];
    int16_t applied[3];
    int32_t attack, release;
    int32_t envelope;
    int32_t gain;
    int32_t level; // compensation gain from the engine, Q13
    int32_t makeup, threshold, shift1, shift2;
};

void latenight_open(void* s)
{
    auto* st = as<LatenightState>(s);
    *st = LatenightState{};
    st->applied[0] = st->applied[1] = st->applied[2] = -1;
    st->gain = 511;
    st->level = 8192;
    st->shift2 = -1;
}
void latenight_handle_changes(int32_t rate, void* s)
{
    auto* st = as<LatenightState>(s);
    if (st->params[0] == 1 && st->applied[0] != 1)
        st->envelope = -1; // primed by the first sample
    st->attack = sat16(int64_t{kLatenightRate[rate][0]} * 8);
    st->release = sat16(int64_t{kLatenightRate[rate][1]} * 8);
    if (st->params[1] != st->applied[1] || st->params[2] != st->applied[2]) {
        const int16_t* row = kLatenightTable[st->params[1]][st->params[2]];
        const int32_t new_shift2 = row[3] + 2;
        if (st->shift2 >= 0) {
            // Keep the output level where it was: the stored gain absorbs the shift change.
            const int32_t diff = st->shift2 - new_shift2;
            if (diff > 0)
                st->gain = sat32(int64_t{st->gain} << diff);
            if (diff < 0)
                st->gain >>= -diff;
            if (st->gain < 1)
                st->gain = 1;
        }
        st->makeup = row[0];
        st->threshold = row[1];
        st->shift1 = row[2] + 2;
        st->shift2 = new_shift2;
    }
    for (int i = 0; i < 3; ++i)
        st->applied[i] = st->params[i];
}
int32_t latenight_delay(int32_t) { return 0; }
int32_t latenight_size() { return sizeof(LatenightState); }
int32_t latenight_headroom(void*) { return 0; }
void latenight_process(void* s, GruvPlanes block, int32_t*, int32_t*, int32_t)
{
    auto* st = as<LatenightState>(s);
    const int64_t one2 = int64_t{2} << kLatenightOne;
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        const int32_t m = iabs(block[0][i]), sd = iabs(block[1][i]);
        const int64_t p = ((int64_t{m > sd ? m : sd} * st->level) >> 13) * 8;
        // Switched on: start with the envelope and the gain settled on the first sample, so
        // the controller does not pump from silence.
        const bool settle = st->envelope < 0;
        if (settle) {
            int32_t peak = 0;
            for (int32_t j = 0; j < kGruvBlock; ++j)
                for (int p2 = 0; p2 < 2; ++p2)
                    peak = iabs(block[p2][j]) > peak ? iabs(block[p2][j]) : peak;
            st->envelope = sat32(((int64_t{peak} * st->level) >> 13) * 8 * 4);
        }
        const int64_t d = p - st->envelope / 4;
        const int64_t ad = d < 0 ? -d : d;
        st->envelope = sat32(st->envelope + ((d * st->attack) >> 16) + ((ad * st->release) >> 16));
        if (st->envelope < 0)
            st->envelope = 0;
        const int64_t den = int64_t{st->threshold} * 2048 + st->envelope / 16;
        for (int step = 0; step < (settle ? 40 : 1); ++step) {
            const int64_t c = (den * st->gain) >> st->shift1;
            int64_t t = one2 - c;
            if (t < (int64_t{1} << (kLatenightOne - 2)))
                t = int64_t{1} << (kLatenightOne - 2);
            int64_t g = (int64_t{st->gain} * t) >> kLatenightOne;
            if (g < 1)
                g = 1;
            st->gain = sat32(g);
        }
        const int64_t k = (int64_t{st->makeup} * st->gain) >> 15;
        for (int p2 = 0; p2 < 2; ++p2)
            block[p2][i] = sat28(((int64_t{block[p2][i]} * k) << st->shift2) >> kLatenightOutShift);
    }
}
int16_t* latenight_params(void* s) { return as<LatenightState>(s)->params; }
int32_t latenight_params_len() { return 3; }
const GruvParamSpec* latenight_specs() { return kLatenightSpecs; }
int32_t latenight_enabled(void* s) { return as<LatenightState>(s)->params[0] == 1; }

// ---------------------------------------------------------------- graphic equaliser
constexpr GruvParamSpec kGeqSpecs[11]
    = {{0, 1, 0}, {2, 7, 2}, {-48, 0, 0}, {0, 48, 24}, {-48, 48, 0}, {-48, 48, 0}, {-48, 48, 0},
        {-48, 48, 0}, {-48, 48, 0}, {-48, 48, 0}, {-48, 48, 0}};
struct GeqState {
    int16_t params[11];
    int16_t applied[11];
    int32_t rate;
    const int32_t (*sections)[5];
    int32_t bands;
    int32_t linear[7]; // Q13 gain of each band
    int32_t diff[7];   // difference form: linear[k] - linear[k + 1], the last whole
    int32_t headroom;
    // The band sections side by side, one lane each (unused lanes have zero coefficients):
    // coefficients b0 b1 b2 a1 a2, the difference gains, and per plane x1 x2 y1 y2.
    int64_t coef[5][8];
    int64_t lane_diff[8];
    int64_t hist[2][4][8];
};

void geq_open(void* s)
{
    auto* st = as<GeqState>(s);
    *st = GeqState{};
    for (int i = 0; i < 11; ++i) {
        st->params[i] = kGeqSpecs[i].fallback;
        st->applied[i] = -100;
    }
    st->rate = -1;
    st->bands = 2;
}
void geq_handle_changes(int32_t rate, void* s)
{
    auto* st = as<GeqState>(s);
    const int32_t bands = st->params[1];
    const bool clear
        = (st->params[0] == 1 && st->applied[0] != 1) || rate != st->rate || bands != st->bands;
    if (clear)
        std::memset(st->hist, 0, sizeof(st->hist));
    st->rate = rate;
    st->bands = bands;
    st->sections = gruv_geq_sections + rate * 21 + (bands - 2) * (bands - 1) / 2;
    int32_t largest = -48;
    for (int b = 0; b < bands; ++b)
        if (st->params[4 + b] > largest)
            largest = st->params[4 + b];
    const int32_t cap = st->params[3];
    const int32_t excess = largest > cap ? largest - cap : 0;
    for (int b = 0; b < bands; ++b)
        st->linear[b] = quarter_db_to_q13(st->params[2] + st->params[4 + b] - excess);
    for (int b = 0; b + 1 < bands; ++b)
        st->diff[b] = st->linear[b] - st->linear[b + 1];
    st->diff[bands - 1] = st->linear[bands - 1];
    for (int k = 0; k < 8; ++k) {
        const bool used = k + 1 < bands;
        for (int j = 0; j < 5; ++j)
            st->coef[j][k] = used ? st->sections[k][j] : 0;
        st->lane_diff[k] = used ? st->diff[k] : 0;
    }
    int32_t h = largest < cap ? largest : cap;
    if (h < 8)
        h = 8;
    st->headroom = h * 256;
    for (int i = 0; i < 11; ++i)
        st->applied[i] = st->params[i];
}
int32_t geq_delay(int32_t) { return 0; }
int32_t geq_size() { return sizeof(GeqState); }
int32_t geq_headroom(void* s) { return as<GeqState>(s)->headroom; }
} // namespace

void geq_process(void* s, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
    // The AVX2 form wherever the processor has it: it also outruns the eight-lane form on
    // processors whose 64-bit lane multiplies are in hardware (the surround chain 3.2 against
    // 2.7 times the reference chain's speed on an AVX-512 server core). The lanes next, where
    // those multiplies are in hardware; the plain pass elsewhere.
    if (geq_process_avx2(s, block, cursor, base, length))
        return;
    if (vexa_wide_lanes_are_fast())
        geq_process_lanes(s, block, cursor, base, length);
    else
        geq_process_plain(s, block, cursor, base, length);
}

#ifdef GRUV_HAVE_AVX2_FORMS
namespace {

// Each lane of `v` saturated to the 32-bit range after an arithmetic shift right by 26, the
// result in the lane's low half (the high half is left undefined: the 32 x 32-bit multiplies
// that read it look at the low half only). Clamping first to the values whose shift fits
// makes the logical shift give the same low half as the arithmetic one.
__attribute__((target("avx2"))) inline __m256i sat32_shr26(__m256i v)
{
    const __m256i hi = _mm256_set1_epi64x((int64_t{1} << 57) - 1);
    const __m256i lo = _mm256_set1_epi64x(-(int64_t{1} << 57));
    const __m256i over = _mm256_cmpgt_epi64(v, hi);
    const __m256i under = _mm256_cmpgt_epi64(lo, v);
    v = _mm256_blendv_epi8(v, hi, over);
    v = _mm256_blendv_epi8(v, lo, under);
    return _mm256_srli_epi64(v, 26);
}

// The equaliser's sections side by side in 256-bit registers, both planes in one row of
// lanes: lane j is plane j / S, section j % S (S = 4 or 6 lanes per plane, S / 2
// registers). Every coefficient, sample, section output and gain difference fits 32 bits, so
// each product is one exact signed 32 x 32 -> 64-bit multiply; the weighted sums of a sample's
// lanes are added after the recursion. Unless kExact, the sections' outputs are taken without
// their clamp, and the pass reports (false, nothing written) whether any lane would have
// saturated: sums within [-2^57, 2^57) are those whose shifted value fits, the lanes' sums
// offset by 2^57 all ORed together show any outside by a bit from 58 up.
// The plane of register r's lanes: all the first, all the second, or (S = 6, the middle
// register) the first in its low half.
template <int S>
__attribute__((target("avx2"))) inline __m256i geq_lanes_x(int r, __m256i a, __m256i b)
{
    if (S == 6 && r == 1)
        return _mm256_blend_epi32(a, b, 0xf0);
    return 4 * r < S ? a : b;
}

template <int S, bool kExact>
__attribute__((target("avx2"))) bool geq_avx2_run(GeqState* st, GruvPlanes block, int used)
{
    static_assert(S == 4 || S == 6);
    constexpr int N = S / 2;
    alignas(32) int64_t flat[7][4 * N];
    for (int j = 0; j < 4 * N; ++j) {
        const int p = j / S, k = j % S;
        for (int m = 0; m < 5; ++m)
            flat[m][j] = st->coef[m][k];
        flat[5][j] = st->hist[p][2][k];
        flat[6][j] = st->hist[p][3][k];
    }
    alignas(32) int64_t dflat[4 * N];
    for (int j = 0; j < 4 * N; ++j)
        dflat[j] = st->lane_diff[j % S];
    __m256i c[5][N], dv[N], y1[N], y2[N], x1[N], x2[N];
    for (int r = 0; r < N; ++r) {
        for (int m = 0; m < 5; ++m)
            c[m][r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(&flat[m][4 * r]));
        y1[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(&flat[5][4 * r]));
        y2[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(&flat[6][4 * r]));
        dv[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(&dflat[4 * r]));
    }
    {
        const __m256i a1 = _mm256_set1_epi32(static_cast<int32_t>(st->hist[0][0][0]));
        const __m256i b1 = _mm256_set1_epi32(static_cast<int32_t>(st->hist[1][0][0]));
        const __m256i a2 = _mm256_set1_epi32(static_cast<int32_t>(st->hist[0][1][0]));
        const __m256i b2 = _mm256_set1_epi32(static_cast<int32_t>(st->hist[1][1][0]));
        for (int r = 0; r < N; ++r) {
            x1[r] = geq_lanes_x<S>(r, a1, b1);
            x2[r] = geq_lanes_x<S>(r, a2, b2);
        }
    }
    const __m256i offset = _mm256_set1_epi64x(int64_t{1} << 57);
    __m256i seen = _mm256_setzero_si256();
    alignas(32) int64_t sums[2][kGruvBlock][4];
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        const __m256i xa = _mm256_set1_epi32(block[0][i]);
        const __m256i xb = _mm256_set1_epi32(block[1][i]);
        __m256i w[N];
        for (int r = 0; r < N; ++r) {
            const __m256i x = geq_lanes_x<S>(r, xa, xb);
            const __m256i ff = _mm256_add_epi64(
                _mm256_add_epi64(_mm256_mul_epi32(c[0][r], x), _mm256_mul_epi32(c[1][r], x1[r])),
                _mm256_mul_epi32(c[2][r], x2[r]));
            const __m256i fb = _mm256_add_epi64(
                _mm256_mul_epi32(c[3][r], y1[r]), _mm256_mul_epi32(c[4][r], y2[r]));
            const __m256i sum = _mm256_sub_epi64(ff, fb);
            __m256i y;
            if (kExact) {
                y = sat32_shr26(sum);
            } else {
                y = _mm256_srli_epi64(sum, 26);
                seen = _mm256_or_si256(seen, _mm256_add_epi64(sum, offset));
            }
            y2[r] = y1[r];
            y1[r] = y;
            x2[r] = x1[r];
            x1[r] = x;
            w[r] = _mm256_mul_epi32(y, dv[r]);
        }
        __m256i acc0, acc1;
        if (S == 4) {
            acc0 = w[0];
            acc1 = w[1];
        } else {
            const __m256i zero = _mm256_setzero_si256();
            acc0 = _mm256_add_epi64(w[0], _mm256_blend_epi32(w[1], zero, 0xf0));
            acc1 = _mm256_add_epi64(w[2], _mm256_blend_epi32(w[1], zero, 0x0f));
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[0][i]), acc0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[1][i]), acc1);
    }
    if (!kExact
        && !_mm256_testz_si256(seen, _mm256_set1_epi64x(static_cast<int64_t>(~uint64_t{0} << 58))))
        return false;
    // The lanes of four samples' sums at a time, plus the input times the last band's gain,
    // shifted by 13 and saturated to 28 bits (the clamp first, so the logical shift's low half
    // is the result).
    const __m256i last = _mm256_set1_epi64x(st->diff[st->bands - 1]);
    const __m256i hi = _mm256_set1_epi64x((int64_t{1} << 40) - 1);
    const __m256i lo = _mm256_set1_epi64x(-(int64_t{1} << 40));
    const __m256i pack = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    for (int p = 0; p < 2; ++p) {
        for (int32_t i = 0; i < kGruvBlock; i += 4) {
            const auto* v = reinterpret_cast<const __m256i*>(sums[p][i]);
            const __m256i a0 = _mm256_load_si256(v), a1 = _mm256_load_si256(v + 1);
            const __m256i a2 = _mm256_load_si256(v + 2), a3 = _mm256_load_si256(v + 3);
            const __m256i t0
                = _mm256_add_epi64(_mm256_unpacklo_epi64(a0, a1), _mm256_unpackhi_epi64(a0, a1));
            const __m256i t1
                = _mm256_add_epi64(_mm256_unpacklo_epi64(a2, a3), _mm256_unpackhi_epi64(a2, a3));
            const __m256i x = _mm256_cvtepi32_epi64(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(&block[p][i])));
            __m256i acc = _mm256_add_epi64(_mm256_add_epi64(_mm256_permute2x128_si256(t0, t1, 0x20),
                                               _mm256_permute2x128_si256(t0, t1, 0x31)),
                _mm256_mul_epi32(x, last));
            acc = _mm256_blendv_epi8(acc, hi, _mm256_cmpgt_epi64(acc, hi));
            acc = _mm256_blendv_epi8(acc, lo, _mm256_cmpgt_epi64(lo, acc));
            const __m256i out = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(acc, 13), pack);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&block[p][i]), _mm256_castsi256_si128(out));
        }
    }
    for (int r = 0; r < N; ++r) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(&flat[5][4 * r]), y1[r]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&flat[6][4 * r]), y2[r]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&flat[0][4 * r]), x1[r]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&flat[1][4 * r]), x2[r]);
    }
    for (int p = 0; p < 2; ++p) {
        // Lane p * S holds the plane's inputs in its low half.
        const int64_t xa = static_cast<int32_t>(flat[0][p * S]);
        const int64_t xb = static_cast<int32_t>(flat[1][p * S]);
        for (int k = 0; k < 8; ++k) {
            st->hist[p][0][k] = xa;
            st->hist[p][1][k] = xb;
            st->hist[p][2][k] = k < used ? static_cast<int32_t>(flat[5][p * S + k]) : 0;
            st->hist[p][3][k] = k < used ? static_cast<int32_t>(flat[6][p * S + k]) : 0;
        }
    }
    return true;
}

} // namespace
#endif

bool geq_process_avx2(void* s, GruvPlanes block, int32_t*, int32_t*, int32_t)
{
#ifdef GRUV_HAVE_AVX2_FORMS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!avx2)
        return false;
    auto* st = as<GeqState>(s);
    const int used = st->bands - 1;
    if (used > 6)
        return false; // beyond the seven bands the parameter allows
    // Loud blocks whose sections saturate run again with the clamp.
    if (used <= 4) {
        if (!geq_avx2_run<4, false>(st, block, used))
            geq_avx2_run<4, true>(st, block, used);
    } else {
        if (!geq_avx2_run<6, false>(st, block, used))
            geq_avx2_run<6, true>(st, block, used);
    }
    return true;
#else
    (void)s;
    (void)block;
    return false;
#endif
}

// The lanes' arithmetic one band at a time, over the bands in use only (the unused lanes have
// zero coefficients and add nothing); the state is left as the lanes leave it.
void geq_process_plain(void* s, GruvPlanes block, int32_t*, int32_t*, int32_t)
{
    auto* st = as<GeqState>(s);
    const int used = st->bands - 1 < 8 ? st->bands - 1 : 8;
    const int64_t last = st->diff[st->bands - 1];
    for (int p = 0; p < 2; ++p) {
        // Every lane holds the same input history.
        int64_t x1 = st->hist[p][0][0], x2 = st->hist[p][1][0];
        int64_t y1[8], y2[8];
        for (int k = 0; k < used; ++k) {
            y1[k] = st->hist[p][2][k];
            y2[k] = st->hist[p][3][k];
        }
        for (int32_t i = 0; i < kGruvBlock; ++i) {
            const int64_t x = block[p][i];
            int64_t acc = x * last;
            for (int k = 0; k < used; ++k) {
                int64_t y = (st->coef[0][k] * x + st->coef[1][k] * x1 + st->coef[2][k] * x2
                                - st->coef[3][k] * y1[k] - st->coef[4][k] * y2[k])
                    >> 26;
                y = sat32(y);
                y2[k] = y1[k];
                y1[k] = y;
                acc += y * st->lane_diff[k];
            }
            x2 = x1;
            x1 = x;
            block[p][i] = sat28(acc >> 13);
        }
        for (int k = 0; k < 8; ++k) {
            st->hist[p][0][k] = x1;
            st->hist[p][1][k] = x2;
            // Unused lanes filter nothing: after a block their outputs are zero.
            st->hist[p][2][k] = k < used ? y1[k] : 0;
            st->hist[p][3][k] = k < used ? y2[k] : 0;
        }
    }
}

GRUV_VECTOR_CLONES void geq_process_lanes(void* s, GruvPlanes block, int32_t*, int32_t*, int32_t)
{
    auto* st = as<GeqState>(s);
    // Each band's section filters the plane on its own (one lane each, both planes in step);
    // their outputs are weighted by the band gain differences and summed beside the plane.
    Lanes8 b0, b1, b2, a1, a2, dv;
    load_lanes(b0, st->coef[0]);
    load_lanes(b1, st->coef[1]);
    load_lanes(b2, st->coef[2]);
    load_lanes(a1, st->coef[3]);
    load_lanes(a2, st->coef[4]);
    load_lanes(dv, st->lane_diff);
    const int64_t last = st->diff[st->bands - 1];
    Lanes8 x1[2], x2[2], y1[2], y2[2];
    for (int p = 0; p < 2; ++p) {
        load_lanes(x1[p], st->hist[p][0]);
        load_lanes(x2[p], st->hist[p][1]);
        load_lanes(y1[p], st->hist[p][2]);
        load_lanes(y2[p], st->hist[p][3]);
    }
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        for (int p = 0; p < 2; ++p) {
            const int64_t x = block[p][i];
            Lanes8 y = (b0 * x + b1 * x1[p] + b2 * x2[p] - a1 * y1[p] - a2 * y2[p]) >> 26;
            sat32_lanes(y);
            x2[p] = x1[p];
            x1[p] = Lanes8{} + x;
            y2[p] = y1[p];
            y1[p] = y;
            const Lanes8 w = y * dv;
            int64_t acc = x * last;
            for (int k = 0; k < 8; ++k)
                acc += w[k];
            block[p][i] = sat28(acc >> 13);
        }
    }
    for (int p = 0; p < 2; ++p) {
        store_lanes(st->hist[p][0], x1[p]);
        store_lanes(st->hist[p][1], x2[p]);
        store_lanes(st->hist[p][2], y1[p]);
        store_lanes(st->hist[p][3], y2[p]);
    }
}
namespace {

int16_t* geq_params(void* s) { return as<GeqState>(s)->params; }
int32_t geq_params_len() { return 11; }
const GruvParamSpec* geq_specs() { return kGeqSpecs; }
int32_t geq_enabled(void* s) { return as<GeqState>(s)->params[0] == 1; }

// ---------------------------------------------------------------- volume
constexpr GruvParamSpec kVolumeSpecs[6]
    = {{0, 1, 0}, {0, 255, 0}, {0, 255, 0}, {0, 1, 1}, {-128, 127, 0}, {0, 1, 0}};
struct VolumeState {
    int16_t params[6];
    int16_t applied[6];
    int32_t loaded;
    int32_t gain1, gain2, balance_left, balance_right;
};

void volume_open(void* s)
{
    auto* st = as<VolumeState>(s);
    *st = VolumeState{};
    for (int i = 0; i < 6; ++i)
        st->params[i] = kVolumeSpecs[i].fallback;
    st->gain1 = st->gain2 = st->balance_left = st->balance_right = kGruvFull;
}
void volume_handle_changes(int32_t, void* s)
{
    auto* st = as<VolumeState>(s);
    int16_t* p = st->params;
    if (st->loaded && p[3] != st->applied[3]) {
        // Re-express the levels in the new scale so the audible gain stays where it was.
        const int32_t old_scale = st->applied[3];
        for (int i = 1; i <= 2; ++i)
            if (p[i] == st->applied[i])
                p[i] = static_cast<int16_t>(volume_conv_gain_to_param(
                    volume_gain_conv(p[i], old_scale, 256, 8), p[3], 256, 8));
        if (p[4] == st->applied[4] && p[4] != 0) {
            const int32_t mag = p[4] < 0 ? -p[4] : p[4];
            const int32_t conv
                = volume_conv_gain_to_param(volume_gain_conv(mag, old_scale, 128, 7), p[3], 128, 7);
            p[4] = static_cast<int16_t>(p[4] < 0 ? -conv : (conv > 127 ? 127 : conv));
        }
    }
    st->gain1 = p[5] == 1 ? 0 : volume_gain_conv(p[1], p[3], 256, 8);
    st->gain2 = volume_gain_conv(p[2], p[3], 256, 8);
    st->balance_left = p[4] > 0 ? volume_gain_conv(p[4], p[3], 128, 7) : kGruvFull;
    st->balance_right = p[4] < 0 ? volume_gain_conv(-p[4], p[3], 128, 7) : kGruvFull;
    for (int i = 0; i < 6; ++i)
        st->applied[i] = p[i];
    st->loaded = 1;
}
int32_t volume_delay(int32_t) { return 0; }
int32_t volume_size() { return sizeof(VolumeState); }
int32_t volume_headroom(void*) { return 0; }
void volume_process(void* s, GruvPlanes block, int32_t*, int32_t*, int32_t)
{
    const int32_t g = as<VolumeState>(s)->gain1;
    for (int p = 0; p < 2; ++p)
        for (int32_t i = 0; i < kGruvBlock; ++i)
            block[p][i] = mulq15(block[p][i], g);
}
int16_t* volume_params(void* s) { return as<VolumeState>(s)->params; }
int32_t volume_params_len() { return 6; }
const GruvParamSpec* volume_specs() { return kVolumeSpecs; }
int32_t volume_enabled(void* s) { return as<VolumeState>(s)->params[0] == 1; }

// ---------------------------------------------------------------- natural bass
constexpr int16_t kRumblerEnvelope[4][2] = {{296, 159}, {322, 173}, {444, 239}, {592, 319}};
constexpr int16_t kRumblerDrive[7][7] = {{4682, 3315, 2347, 1661, 1176, 833, 589},
    {3041, 2153, 1524, 1079, 764, 541, 383}, {1974, 1398, 990, 701, 496, 351, 249},
    {1282, 908, 643, 455, 322, 228, 161}, {833, 589, 417, 295, 209, 148, 105},
    {541, 383, 271, 192, 136, 96, 68}, {351, 249, 176, 125, 88, 62, 44}};
constexpr int16_t kRumblerOut[7][2]
    = {{24689, 8}, {32066, 7}, {20823, 7}, {27044, 6}, {17562, 6}, {22809, 5}, {29623, 4}};
constexpr GruvParamSpec kRumblerSpecs[4] = {{0, 1, 0}, {0, 23, 0}, {0, 6, 0}, {0, 6, 0}};
constexpr int32_t kRumblerDelay = 814;

struct RumblerState {
    int16_t params[4];
    int16_t applied_enable;
    int32_t rate;
    const int32_t* coeffs;
    Biquad hist[4];
    int32_t envelope;
    int32_t attack, release;
    int32_t drive;    // Q8 drive into the saturator: 4682 / table value
    int32_t out_gain; // Q15
    int32_t out_shift;
    int32_t level; // Q15, from the engine
};

void rumbler_open(void* s)
{
    auto* st = as<RumblerState>(s);
    *st = RumblerState{};
    st->rate = -1;
    st->level = kGruvFull;
}
void rumbler_handle_changes(int32_t rate, void* s)
{
    auto* st = as<RumblerState>(s);
    if ((st->params[0] == 1 && st->applied_enable != 1) || rate != st->rate) {
        for (auto& h : st->hist)
            h = Biquad{};
        st->envelope = 0;
    }
    st->applied_enable = st->params[0];
    st->rate = rate;
    st->coeffs = gruv_rumbler_coeffs[rate * 24 + st->params[1]];
    st->attack = kRumblerEnvelope[rate][0];
    st->release = kRumblerEnvelope[rate][1];
    uint32_t drive = 0;
    unsigned_divide(uint32_t{4682} << 8,
        static_cast<uint32_t>(kRumblerDrive[st->params[3]][st->params[2]]), &drive);
    st->drive = static_cast<int32_t>(drive);
    st->out_gain = kRumblerOut[st->params[3]][0];
    st->out_shift = kRumblerOut[st->params[3]][1] + 2;
}
int32_t rumbler_delay(int32_t) { return kRumblerDelay; }
int32_t rumbler_size() { return sizeof(RumblerState); }
int32_t rumbler_headroom(void*) { return 6144; }
// The band-pass cascade over the block's mid plane. The four sections run in one pass with
// their state in locals, so that each sample's later sections overlap the next sample's
// earlier ones.
inline void rumbler_band_plain(RumblerState* st, const int32_t* in, int32_t band[kGruvBlock])
{
    const int32_t* c = st->coeffs;
    int32_t x1[4], x2[4], y1[4], y2[4];
    for (int k = 0; k < 4; ++k) {
        x1[k] = st->hist[k].x1;
        x2[k] = st->hist[k].x2;
        y1[k] = st->hist[k].y1;
        y2[k] = st->hist[k].y2;
    }
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        int32_t v = in[i];
        for (int k = 0; k < 4; ++k) {
            const int32_t* q = c + (k < 2 ? 0 : 5);
            const int32_t y
                = sat32((int64_t{q[0]} * v + int64_t{q[1]} * x1[k] + int64_t{q[2]} * x2[k]
                            - int64_t{q[3]} * y1[k] - int64_t{q[4]} * y2[k])
                    >> 26);
            x2[k] = x1[k];
            x1[k] = v;
            y2[k] = y1[k];
            y1[k] = y;
            v = y;
        }
        band[i] = v;
    }
    for (int k = 0; k < 4; ++k)
        st->hist[k] = Biquad{x1[k], x2[k], y1[k], y2[k]};
}

constexpr int32_t kRumblerFloorEnv = 1 << 16;

// 2^30 / envelope (at the block's start), so that b x inv >> 15 is b / envelope in Q15.
// The divisor is never zero, so the quotient is the restoring division's.
inline uint32_t rumbler_inverse(const RumblerState* st)
{
    const auto env
        = static_cast<uint32_t>(st->envelope > kRumblerFloorEnv ? st->envelope : kRumblerFloorEnv);
    return (uint32_t{1} << 30) / env;
}
// The envelope follows the band sample by sample; returns its floored value for the sample.
inline int32_t rumbler_follow(const RumblerState* st, int32_t& envelope, int32_t band)
{
    const int64_t d = int64_t{iabs(band)} - envelope;
    envelope = sat32(envelope + ((d * (d > 0 ? st->attack : st->release)) >> 16));
    return envelope > kRumblerFloorEnv ? envelope : kRumblerFloorEnv;
}
// After the delay, the band-pass and the envelope: the bass is normalised by its envelope,
// driven into a soft saturator (the drive grows with boost and level, and with the engine
// level) and scaled back: the harmonics it makes carry the bass on small speakers, at a level
// that follows the music. This stage has no recursion and runs over the block as a whole.
inline void rumbler_level(const RumblerState* st, GruvPlanes block, const int32_t band[kGruvBlock],
    const int32_t env_at[kGruvBlock], uint32_t inv)
{
    const int64_t drive = (int64_t{st->drive} * st->level) >> 15;
    const int64_t out_gain = st->out_gain;
    const int32_t out_shift = st->out_shift;
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        int64_t u = (((int64_t{band[i]} * inv) >> 15) * drive) >> 8; // Q15
        u = u > 32767 ? 32767 : u;
        u = u < -32768 ? -32768 : u;
        const int64_t y = (3 * u - ((u * u >> 15) * u >> 15)) >> 1; // 1.5u - 0.5u^3
        const int64_t bass = (((y * env_at[i]) >> 15) * out_gain) >> 15;
        block[0][i] = sat28(int64_t{block[0][i]} + ((bass << 10) >> out_shift));
    }
}

} // namespace

GRUV_VECTOR_CLONES void rumbler_process_plain(
    void* s, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
    auto* st = as<RumblerState>(s);
    ring_delay_block(block, kGruvPlanes, base, length, *cursor, kRumblerDelay);
    *cursor -= kRumblerDelay;
    int32_t band[kGruvBlock], env_at[kGruvBlock];
    rumbler_band_plain(st, block[0], band);
    const uint32_t inv = rumbler_inverse(st);
    int32_t envelope = st->envelope;
    for (int32_t i = 0; i < kGruvBlock; ++i)
        env_at[i] = rumbler_follow(st, envelope, band[i]);
    st->envelope = envelope;
    rumbler_level(st, block, band, env_at, inv);
}

#ifdef GRUV_HAVE_AVX2_FORMS
namespace {

// One step of the cascade as a pipeline: lane k is section k, working on the sample k steps
// behind lane 0's, its input the previous step's output of lane k - 1. Every coefficient and
// value fits 32 bits (the outputs are saturated to them), so the products are exact 32 x 32-bit
// multiplies reading the lanes' low halves. The logical shift gives the arithmetic one's low
// half wherever no lane saturates; the clamp is taken only when one does. With kMasked only the
// lanes in `active` move (filling and draining the pipeline).
template <bool kMasked>
__attribute__((target("avx2"))) inline void rumbler_step(__m256i x, __m256i& x1, __m256i& x2,
    __m256i& y1, __m256i& y2, const __m256i (&q)[5], __m256i active)
{
    const __m256i in = _mm256_blend_epi32(_mm256_permute4x64_epi64(y1, 0x90), x, 0x03);
    const __m256i ff
        = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(q[0], in), _mm256_mul_epi32(q[1], x1)),
            _mm256_mul_epi32(q[2], x2));
    const __m256i fb = _mm256_add_epi64(_mm256_mul_epi32(q[3], y1), _mm256_mul_epi32(q[4], y2));
    const __m256i sum = _mm256_sub_epi64(ff, fb);
    const __m256i hi = _mm256_set1_epi64x((int64_t{1} << 57) - 1);
    const __m256i lo = _mm256_set1_epi64x(-(int64_t{1} << 57));
    const __m256i over = _mm256_cmpgt_epi64(sum, hi);
    const __m256i under = _mm256_cmpgt_epi64(lo, sum);
    __m256i y;
    if (__builtin_expect(
            _mm256_testz_si256(_mm256_or_si256(over, under), _mm256_or_si256(over, under)), 1))
        y = _mm256_srli_epi64(sum, 26);
    else
        y = _mm256_srli_epi64(_mm256_blendv_epi8(_mm256_blendv_epi8(sum, hi, over), lo, under), 26);
    if (kMasked) {
        x2 = _mm256_blendv_epi8(x2, x1, active);
        x1 = _mm256_blendv_epi8(x1, in, active);
        y2 = _mm256_blendv_epi8(y2, y1, active);
        y1 = _mm256_blendv_epi8(y1, y, active);
    } else {
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
    }
}

// The cascade with the envelope following each sample as it leaves the pipeline: the
// envelope's chain runs on the scalar units beside the cascade's.
__attribute__((target("avx2"))) void rumbler_band_avx2(
    RumblerState* st, const int32_t* in, int32_t band[kGruvBlock], int32_t env_at[kGruvBlock])
{
    int32_t envelope = st->envelope;
    const int32_t* c = st->coeffs;
    __m256i q[5];
    for (int j = 0; j < 5; ++j)
        q[j] = _mm256_set_epi64x(c[5 + j], c[5 + j], c[j], c[j]);
    const Biquad* h = st->hist;
    __m256i x1 = _mm256_set_epi64x(h[3].x1, h[2].x1, h[1].x1, h[0].x1);
    __m256i x2 = _mm256_set_epi64x(h[3].x2, h[2].x2, h[1].x2, h[0].x2);
    __m256i y1 = _mm256_set_epi64x(h[3].y1, h[2].y1, h[1].y1, h[0].y1);
    __m256i y2 = _mm256_set_epi64x(h[3].y2, h[2].y2, h[1].y2, h[0].y2);
    const __m256i none = _mm256_setzero_si256();
    // Filling: at step t lanes 0..t move.
    for (int32_t t = 0; t < 3; ++t) {
        const __m256i active
            = _mm256_cmpgt_epi64(_mm256_set1_epi64x(t + 1), _mm256_set_epi64x(3, 2, 1, 0));
        rumbler_step<true>(_mm256_set1_epi32(in[t]), x1, x2, y1, y2, q, active);
    }
    for (int32_t t = 3; t < kGruvBlock; ++t) {
        rumbler_step<false>(_mm256_set1_epi32(in[t]), x1, x2, y1, y2, q, none);
        band[t - 3] = _mm256_extract_epi32(y1, 6);
        env_at[t - 3] = rumbler_follow(st, envelope, band[t - 3]);
    }
    // Draining: at step 32 + t lanes t + 1..3 move.
    for (int32_t t = 0; t < 3; ++t) {
        const __m256i active
            = _mm256_cmpgt_epi64(_mm256_set_epi64x(3, 2, 1, 0), _mm256_set1_epi64x(t));
        rumbler_step<true>(none, x1, x2, y1, y2, q, active);
        band[kGruvBlock - 3 + t] = _mm256_extract_epi32(y1, 6);
        env_at[kGruvBlock - 3 + t] = rumbler_follow(st, envelope, band[kGruvBlock - 3 + t]);
    }
    st->envelope = envelope;
    alignas(32) int64_t v[4][4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v[0]), x1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(v[1]), x2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(v[2]), y1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(v[3]), y2);
    for (int k = 0; k < 4; ++k)
        st->hist[k] = Biquad{static_cast<int32_t>(v[0][k]), static_cast<int32_t>(v[1][k]),
            static_cast<int32_t>(v[2][k]), static_cast<int32_t>(v[3][k])};
}

} // namespace
#endif

#ifdef GRUV_HAVE_AVX2_FORMS
namespace {
__attribute__((target("avx2"))) inline __m256i load4(const int32_t* p)
{
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The level stage four samples at a time. Every product is an exact 32 x 32-bit multiply: the
// band (32 bits) by the inverse (at most 2^14, the envelope being at least 2^16) shifted by 15
// fits 31 bits, times a 32-bit drive it is clamped to the saturator's 16-bit input before its
// shift; the saturator's cubic stays within 32 bits; its output (at most 2^15 in magnitude) by
// the envelope shifted by 15, and that by the 16-bit output gain shifted by 15, fit 32 bits.
// The last shift, left by 10 and right by 6 to 10, is a left shift by their difference.
__attribute__((target("avx2"))) void rumbler_level_avx2(const RumblerState* st, GruvPlanes block,
    const int32_t band[kGruvBlock], const int32_t env_at[kGruvBlock], uint32_t inv)
{
    const int64_t drive = (int64_t{st->drive} * st->level) >> 15;
    if (st->out_shift > 10 || drive != static_cast<int32_t>(drive) || inv > INT32_MAX) {
        rumbler_level(st, block, band, env_at, inv);
        return;
    }
    const __m256i invv = _mm256_set1_epi64x(inv), drivev = _mm256_set1_epi64x(drive);
    const __m256i gain = _mm256_set1_epi64x(st->out_gain);
    const __m128i up = _mm_cvtsi32_si128(10 - st->out_shift);
    const __m256i uhi = _mm256_set1_epi64x(int64_t{32767} * 256 + 255);
    const __m256i ulo = _mm256_set1_epi64x(int64_t{-32768} * 256);
    const __m256i hi28 = _mm256_set1_epi64x((1 << 27) - 1), lo28 = _mm256_set1_epi64x(-(1 << 27));
    const __m256i pack = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    for (int32_t i = 0; i < kGruvBlock; i += 4) {
        const __m256i b = load4(&band[i]);
        __m256i u = _mm256_mul_epi32(_mm256_srli_epi64(_mm256_mul_epi32(b, invv), 15), drivev);
        u = _mm256_blendv_epi8(u, uhi, _mm256_cmpgt_epi64(u, uhi));
        u = _mm256_blendv_epi8(u, ulo, _mm256_cmpgt_epi64(ulo, u));
        u = _mm256_srli_epi64(u, 8); // Q15 in the low halves
        const __m256i cube = _mm256_srai_epi32(
            _mm256_mullo_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(u, u), 15), u), 15);
        const __m256i y = _mm256_srai_epi32(
            _mm256_sub_epi32(_mm256_add_epi32(u, _mm256_add_epi32(u, u)), cube), 1);
        const __m256i scaled = _mm256_srli_epi64(_mm256_mul_epi32(y, load4(&env_at[i])), 15);
        const __m256i bass32 = _mm256_permutevar8x32_epi32(
            _mm256_srli_epi64(_mm256_mul_epi32(scaled, gain), 15), pack);
        const __m256i bass
            = _mm256_sll_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(bass32)), up);
        __m256i v = _mm256_add_epi64(load4(&block[0][i]), bass);
        v = _mm256_blendv_epi8(v, hi28, _mm256_cmpgt_epi64(v, hi28));
        v = _mm256_blendv_epi8(v, lo28, _mm256_cmpgt_epi64(lo28, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&block[0][i]),
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, pack)));
    }
}

__attribute__((target("avx2"))) void rumbler_block_avx2(
    RumblerState* st, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
    ring_delay_block(block, kGruvPlanes, base, length, *cursor, kRumblerDelay);
    *cursor -= kRumblerDelay;
    int32_t band[kGruvBlock], env_at[kGruvBlock];
    const uint32_t inv = rumbler_inverse(st);
    rumbler_band_avx2(st, block[0], band, env_at);
    rumbler_level_avx2(st, block, band, env_at, inv);
}
} // namespace
#endif

bool rumbler_process_avx2(void* s, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
#ifdef GRUV_HAVE_AVX2_FORMS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!avx2)
        return false;
    rumbler_block_avx2(as<RumblerState>(s), block, cursor, base, length);
    return true;
#else
    (void)s;
    (void)block;
    (void)cursor;
    (void)base;
    (void)length;
    return false;
#endif
}

namespace {

void rumbler_process(void* s, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
    if (!rumbler_process_avx2(s, block, cursor, base, length))
        rumbler_process_plain(s, block, cursor, base, length);
}
int16_t* rumbler_params(void* s) { return as<RumblerState>(s)->params; }
int32_t rumbler_params_len() { return 4; }
const GruvParamSpec* rumbler_specs() { return kRumblerSpecs; }
int32_t rumbler_enabled(void* s) { return as<RumblerState>(s)->params[0] == 1; }

// ---------------------------------------------------------------- fade
constexpr int32_t kMsecInBlock[4] = {10923, 11889, 16384, 21845};
constexpr GruvParamSpec kFadeSpecs[3] = {{0, 1, 0}, {0, 255, 0}, {32, 3968, 256}};
int32_t fade_time_lut(int32_t n) { return n <= 0 ? 0 : 32768 / n; }

struct FadeState {
    int16_t params[3];
    int16_t applied[3];
    int32_t gain;      // Q27
    int32_t increment; // per block, Q27
    int32_t target;    // Q15
    int32_t direction;
};

void fade_open(void* s)
{
    auto* st = as<FadeState>(s);
    *st = FadeState{};
    for (int i = 0; i < 3; ++i) {
        st->params[i] = kFadeSpecs[i].fallback;
        st->applied[i] = -1;
    }
    st->gain = kQ27Max;
    st->target = kGruvFull;
}
void fade_handle_changes(int32_t rate, void* s)
{
    auto* st = as<FadeState>(s);
    if (st->params[1] != st->applied[1] || st->params[2] != st->applied[2]) {
        st->target = volume_gain_conv(st->params[1], 0, 256, 8);
        const int32_t time = st->params[2];
        const int32_t shift = time < 993 ? 5 : (time <= 1984 ? 6 : 7);
        const int64_t recip = fade_time_lut(time >> shift);
        const int64_t diff = (int64_t{st->target} << 12) - st->gain;
        int64_t inc = ((diff * kMsecInBlock[rate]) >> 14) * recip >> 15 >> shift;
        if (inc == 0 && diff != 0)
            inc = diff > 0 ? 1 : -1;
        st->increment = static_cast<int32_t>(inc);
        st->direction = diff > 0 ? 1 : (diff < 0 ? -1 : 0);
    }
    for (int i = 0; i < 3; ++i)
        st->applied[i] = st->params[i];
}
int32_t fade_delay(int32_t) { return 0; }
int32_t fade_size() { return sizeof(FadeState); }
int32_t fade_headroom(void*) { return 0; }
void fade_process(void* s, GruvPlanes block, int32_t*, int32_t*, int32_t)
{
    auto* st = as<FadeState>(s);
    if (st->direction != 0) {
        const int32_t target = st->target >= kGruvFull ? kQ27Max : st->target << 12;
        const int64_t next = int64_t{st->gain} + st->increment;
        if ((st->direction > 0 && next >= target) || (st->direction < 0 && next <= target)) {
            st->gain = target;
            st->direction = 0;
        } else {
            st->gain = static_cast<int32_t>(next);
        }
    }
    for (int p = 0; p < 2; ++p)
        for (int32_t i = 0; i < kGruvBlock; ++i)
            block[p][i] = static_cast<int32_t>((int64_t{block[p][i]} * st->gain) >> 27);
}
int16_t* fade_params(void* s) { return as<FadeState>(s)->params; }
int32_t fade_params_len() { return 3; }
const GruvParamSpec* fade_specs() { return kFadeSpecs; }
int32_t fade_enabled(void* s) { return as<FadeState>(s)->params[0] == 1; }

} // namespace

int32_t volume_gain_conv(int32_t level, int32_t scale, int32_t steps, int32_t bits)
{
    if (level <= 0)
        return kGruvFull;
    if (level >= steps - 1 && scale == 1)
        return 0;
    if (level >= steps)
        return 0;
    if (scale == 1)
        return quarter_db_to_q15(level);
    const int32_t g = ((steps - level) << 15) >> bits;
    return g > kGruvFull ? kGruvFull : g;
}

int32_t volume_conv_gain_to_param(int32_t gain, int32_t scale, int32_t steps, int32_t bits)
{
    if (gain >= kGruvFull)
        return 0;
    if (gain <= 0)
        return scale == 1 ? steps - 1 : steps;
    if (scale == 0) {
        const int32_t level = steps - ((gain * steps + 16384) >> 15);
        return level < 0 ? 0 : level;
    }
    // Logarithmic: the step whose gain is nearest (the law is monotonic).
    int32_t best = 0, best_err = INT32_MAX;
    for (int32_t l = 0; l < steps; ++l) {
        const int32_t e = iabs(volume_gain_conv(l, 1, steps, bits) - gain);
        if (e < best_err) {
            best_err = e;
            best = l;
        }
    }
    return best;
}

void rumbler_set_level(void* state, int32_t level, int32_t compensation)
{
    if (level < 6554)
        level = 6554;
    as<RumblerState>(state)->level = sat16((int64_t{level} * compensation) >> 13);
}
void latenight_set_level(void* state, int32_t level) { as<LatenightState>(state)->level = level; }
int32_t volume_get_level(void* state)
{
    auto* st = as<VolumeState>(state);
    return st->params[0] == 1 ? st->gain2 : kGruvFull;
}
// reach-kept: the volume's level entry beside the other modules', which has no effect
void volume_set_level(void*, int32_t) { }
void volume_get_balance(void* state, int32_t* left, int32_t* right)
{
    auto* st = as<VolumeState>(state);
    *left = st->balance_left;
    *right = st->balance_right;
}
// reach-kept: test hooks, read the fade and band state
int32_t fade_get_gain(void* state) { return as<FadeState>(state)->gain; }
int32_t fade_get_direction(void* state) { return as<FadeState>(state)->direction; }
int32_t geq_get_band_gain(void* state, int32_t band) { return as<GeqState>(state)->linear[band]; }

#define GRUV_MODULE(prefix, feature, deferrable)                                                   \
    const GruvModuleFns prefix##_fns = {feature, deferrable, prefix##_open, prefix##_close_fn,     \
        prefix##_handle_changes, prefix##_delay, prefix##_size, prefix##_headroom,                 \
        prefix##_process, prefix##_params, prefix##_params_len, prefix##_specs, prefix##_enabled}

namespace {
void sparkler_close_fn(void* s) { sparkler_close(s); }
void latenight_close_fn(void*) { }
void geq_close_fn(void*) { }
void volume_close_fn(void*) { }
void rumbler_close_fn(void*) { }
void fade_close_fn(void*) { }
} // namespace

GRUV_MODULE(sparkler, 10, 1);
GRUV_MODULE(latenight, 4, 1);
GRUV_MODULE(geq, 7, 1);
GRUV_MODULE(volume, 5, 0);
GRUV_MODULE(rumbler, 6, 1);
GRUV_MODULE(fade, 11, 0);

// Equaliser core: selection of the section list and the Q14 biquad cascade over 16-bit
// samples in place. Histories survive a change of list so a switch does not click.
#include "zjeq_filter.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZJEQ_HAVE_AVX2_FORM 1
#endif

#include "vexa_saturate.h"
#include "vexa_vector.h"

EqInfo EQ_info;
const EqSection* Eq_Section_Filter = nullptr;
int16_t numEqSections = 0;
EqHistory OAEP_Data_L[kEqMaxSections];
EqHistory OAEP_Data_R[kEqMaxSections];

namespace {

struct SectionList {
    const EqSection* sections;
    int16_t count;
};

#define EQ_PRESET(name)                                                                            \
    {                                                                                              \
        OAEP_##name##_Coeff_44100,                                                                 \
            static_cast<int16_t>(sizeof OAEP_##name##_Coeff_44100 / sizeof(EqSection))             \
    }
const SectionList kPresets[22] = {EQ_PRESET(ACOUSTIC), EQ_PRESET(BASSBOOSTER),
    EQ_PRESET(BASSREDUCER), EQ_PRESET(CLASSICAL), EQ_PRESET(DANCE), EQ_PRESET(DEEP),
    EQ_PRESET(ELECTRONIC), {nullptr, 0}, EQ_PRESET(HIPHOP), EQ_PRESET(JAZZ), EQ_PRESET(LATIN),
    EQ_PRESET(LOUDNESS), EQ_PRESET(LOUNGE), EQ_PRESET(PIANO), EQ_PRESET(POP), EQ_PRESET(RNB),
    EQ_PRESET(ROCK), EQ_PRESET(SMALLSPEAKERS), EQ_PRESET(SPOKENWORD), EQ_PRESET(TREBLEBOOSTER),
    EQ_PRESET(TREBLEREDUCER), EQ_PRESET(VOCALBOOSTER)};
#undef EQ_PRESET

struct CompEntry {
    int32_t rate;
    SectionList speaker;
    SectionList headset;
};
#define EQ_COMP(rate, n)                                                                           \
    {                                                                                              \
        rate, {Eq_Section_Filter_SP_##rate, n}, { Eq_Section_Filter_HS_##rate, n }                 \
    }
const CompEntry kCompensation[9]
    = {EQ_COMP(8000, 6), EQ_COMP(11025, 6), EQ_COMP(12000, 6), EQ_COMP(16000, 7), EQ_COMP(22050, 7),
        EQ_COMP(24000, 7), EQ_COMP(32000, 8), EQ_COMP(44100, 8), EQ_COMP(48000, 8)};
#undef EQ_COMP

// y = ((b0·x + b1·x1 + b2·x2) / 2 + (a1·y1 + a2·y2) / 65536) × 4 per section, the
// output sample y / 32768. y is kept at 32 bits with saturation so an overload clips
// instead of wrapping around.
// The histories and coefficients are copied into locals for the call: the compiler then
// keeps them in registers instead of reloading them after every 16-bit store, and two
// channels can run side by side through the same sections.
struct LocalSection {
    int64_t b0, b1, b2, a1, a2;
};
struct LocalHistory {
    int32_t x1, x2, y1, y2;
};

inline int16_t step_sections(const LocalSection* c, LocalHistory* h, int n, int16_t in)
{
    int32_t x = in;
    for (int s = 0; s < n; s++) {
        const int64_t feedForward = c[s].b0 * x + c[s].b1 * h[s].x1 + c[s].b2 * h[s].x2;
        const int64_t feedBack = (c[s].a1 * h[s].y1 + c[s].a2 * h[s].y2) >> 16;
        const int32_t y = vexa_clamp32(((feedForward >> 1) + feedBack) * 4);
        h[s].x2 = h[s].x1;
        h[s].x1 = x;
        h[s].y2 = h[s].y1;
        h[s].y1 = y;
        x = vexa_clamp16(y >> 15);
    }
    return static_cast<int16_t>(x);
}

int load_sections(LocalSection* c)
{
    const int n = numEqSections < kEqMaxSections ? numEqSections : kEqMaxSections;
    if (Eq_Section_Filter == nullptr || n <= 0)
        return 0;
    for (int s = 0; s < n; s++) {
        const EqSection& e = Eq_Section_Filter[s];
        c[s] = LocalSection{e.b0, e.b1, e.b2, e.a1, e.a2};
    }
    return n;
}

// The first n sections' b0, b1, b2, a1, a2 laid out one row per coefficient, one lane per
// section; lanes past the list get b0 = 16384 alone (y = x << 15, an exact pass-through).
void lane_coefficients(int n, int64_t (&k)[5][8])
{
    for (int s = 0; s < 8; s++) {
        if (s < n) {
            const EqSection& e = Eq_Section_Filter[s];
            k[0][s] = e.b0;
            k[1][s] = e.b1;
            k[2][s] = e.b2;
            k[3][s] = e.a1;
            k[4][s] = e.a2;
        } else {
            k[0][s] = 16384;
            k[1][s] = k[2][s] = k[3][s] = k[4][s] = 0;
        }
    }
}

void load_history(const EqHistory* from, LocalHistory* to, int n)
{
    for (int s = 0; s < n; s++)
        to[s] = LocalHistory{from[s].x1, from[s].x2, from[s].y1, from[s].y2};
}

void store_history(const LocalHistory* from, EqHistory* to, int n)
{
    for (int s = 0; s < n; s++) {
        to[s].x1 = static_cast<int16_t>(from[s].x1);
        to[s].x2 = static_cast<int16_t>(from[s].x2);
        to[s].y1 = from[s].y1;
        to[s].y2 = from[s].y2;
    }
}

// y = ((b0·x + b1·x1 + b2·x2) / 2 + (a1·y1 + a2·y2) / 65536) × 4 per section, the
// output sample y / 32768. y is kept at 32 bits with saturation so an overload clips
// instead of wrapping around.
void run_sections(int16_t* samples, int32_t count, EqHistory* history)
{
    LocalSection c[kEqMaxSections];
    const int n = load_sections(c);
    if (n == 0)
        return;
    LocalHistory h[kEqMaxSections];
    load_history(history, h, n);
    for (int32_t i = 0; i < count; i++)
        samples[i] = step_sections(c, h, n, samples[i]);
    store_history(h, history, n);
}

// Both channels through their own histories in one loop: the two chains of sections are
// independent, so each sample's left and right work overlap.
void run_sections_stereo(int16_t* left, int16_t* right, int32_t count)
{
    LocalSection c[kEqMaxSections];
    const int n = load_sections(c);
    if (n == 0)
        return;
    LocalHistory hl[kEqMaxSections], hr[kEqMaxSections];
    load_history(OAEP_Data_L, hl, n);
    load_history(OAEP_Data_R, hr, n);
    for (int32_t i = 0; i < count; i++) {
        left[i] = step_sections(c, hl, n, left[i]);
        right[i] = step_sections(c, hr, n, right[i]);
    }
    store_history(hl, OAEP_Data_L, n);
    store_history(hr, OAEP_Data_R, n);
}

} // namespace

// A start also empties the section list, so a stream never inherits the filter of the last
// one (at rates without presets it would keep running with another rate's coefficients).
void InitZJEQ()
{
    Eq_Section_Filter = nullptr;
    numEqSections = 0;
    memset(OAEP_Data_L, 0, sizeof OAEP_Data_L);
    memset(OAEP_Data_R, 0, sizeof OAEP_Data_R);
}

void EQ_SetMode(int32_t mode)
{
    EQ_info.modeChanged = EQ_info.mode != mode;
    EQ_info.mode = mode;
}

// reach-kept: accessors the equaliser offers; nothing here reads them back
int32_t EQ_GetMode() { return EQ_info.mode; }
void EQ_SetSampleRate(int32_t rate) { EQ_info.sampleRate = rate; }
int32_t EQ_GetSampleRate() { return EQ_info.sampleRate; }

void EQ_Deinit()
{
    EQ_info.sampleRate = 0;
    EQ_info.mode = 0;
    EQ_info.modeChanged = 1;
}

int32_t EQ_SetEffectMod(int32_t preset)
{
    EQ_info.effect = preset;
    if (preset < 0 || preset > 21)
        return 0;
    // The presets are designed for the two high rates only.
    if (EQ_info.sampleRate != 44100 && EQ_info.sampleRate != 48000)
        return 1;
    if (kPresets[preset].sections == nullptr)
        return 1;
    Eq_Section_Filter = kPresets[preset].sections;
    numEqSections = kPresets[preset].count;
    return 1;
}

int32_t initAcoustCompMod()
{
    if (EQ_info.mode != 1 && EQ_info.mode != 2)
        return 0;
    for (const CompEntry& e : kCompensation) {
        if (e.rate != EQ_info.sampleRate)
            continue;
        const SectionList& list = EQ_info.mode == 2 ? e.speaker : e.headset;
        Eq_Section_Filter = list.sections;
        numEqSections = list.count;
        return 1;
    }
    return 0;
}

void OAEP_acoustCompModOpL(int16_t* samples, int32_t count)
{
    run_sections(samples, count, OAEP_Data_L);
}

// reach-kept: the right-channel pass beside the left; the stereo path runs both in lanes
void OAEP_acoustCompModOpR(int16_t* samples, int32_t count)
{
    run_sections(samples, count, OAEP_Data_R);
}

// reach-kept: the equaliser's operation as its design lists it; nothing in the system calls it
void acoustCompModOpMono(int16_t* samples, int32_t count)
{
    if (EQ_info.modeChanged)
        initAcoustCompMod();
    OAEP_acoustCompModOpL(samples, count);
}

// reach-kept: the equaliser's operation as its design lists it; nothing in the system calls it
void acoustCompModOpStereo(int16_t* left, int16_t* right, int32_t count)
{
    if (EQ_info.modeChanged)
        initAcoustCompMod();
    OAEP_acoustCompModOpLR(left, right, count);
}

namespace {

// Eight 64-bit lanes (GCC and Clang vector extension).
typedef int64_t EqLanes __attribute__((vector_size(64)));

// Lane s takes lane s - 1 of `from`, lane 0 takes `first`.
inline void shift_in(EqLanes& to, const EqLanes& from, int64_t first)
{
    const EqLanes head = EqLanes{} + first;
#if defined(__clang__)
    to = __builtin_shufflevector(from, head, 8, 0, 1, 2, 3, 4, 5, 6);
#else
    to = __builtin_shuffle(from, head, EqLanes{8, 0, 1, 2, 3, 4, 5, 6});
#endif
}

inline void clamp_lanes(EqLanes& v, int64_t lo, int64_t hi)
{
    const EqLanes over = v > hi;
    v = (v & ~over) | ((EqLanes{} + hi) & over);
    const EqLanes under = v < lo;
    v = (v & ~under) | ((EqLanes{} + lo) & under);
}

// One channel's sections as a pipeline, one section a lane: at step t section s works on
// sample t - s, so every section advances at once. Sections past the list are exact
// pass-throughs (b0 = 16384 gives y = x << 15).
struct EqPipe {
    EqLanes x1, x2, y1, y2, out;
};

inline void load_pipe(EqPipe& p, const EqHistory* h, int n)
{
    int64_t v[4][8] = {};
    for (int s = 0; s < n; s++) {
        v[0][s] = h[s].x1;
        v[1][s] = h[s].x2;
        v[2][s] = h[s].y1;
        v[3][s] = h[s].y2;
    }
    std::memcpy(&p.x1, v[0], sizeof p.x1);
    std::memcpy(&p.x2, v[1], sizeof p.x2);
    std::memcpy(&p.y1, v[2], sizeof p.y1);
    std::memcpy(&p.y2, v[3], sizeof p.y2);
    p.out = EqLanes{};
}

inline void store_pipe(const EqPipe& p, EqHistory* h, int n)
{
    for (int s = 0; s < n; s++) {
        h[s].x1 = static_cast<int16_t>(p.x1[s]);
        h[s].x2 = static_cast<int16_t>(p.x2[s]);
        h[s].y1 = static_cast<int32_t>(p.y1[s]);
        h[s].y2 = static_cast<int32_t>(p.y2[s]);
    }
}

struct EqLaneCoeffs {
    EqLanes b0, b1, b2, a1, a2;
};

// One step of the pipeline; lanes outside `valid` keep their state.
inline void step_pipe(EqPipe& p, const EqLaneCoeffs& c, int64_t sample, const EqLanes& valid)
{
    EqLanes x;
    shift_in(x, p.out, sample);
    const EqLanes feedForward = c.b0 * x + c.b1 * p.x1 + c.b2 * p.x2;
    const EqLanes feedBack = (c.a1 * p.y1 + c.a2 * p.y2) >> 16;
    EqLanes y = ((feedForward >> 1) + feedBack) * 4;
    clamp_lanes(y, INT32_MIN, INT32_MAX);
    EqLanes out = y >> 15;
    clamp_lanes(out, INT16_MIN, INT16_MAX);
    p.x2 = (p.x1 & valid) | (p.x2 & ~valid);
    p.x1 = (x & valid) | (p.x1 & ~valid);
    p.y2 = (p.y1 & valid) | (p.y2 & ~valid);
    p.y1 = (y & valid) | (p.y1 & ~valid);
    p.out = out;
}

} // namespace

// Both channels at once. With 64-bit lane multiplies in hardware (AVX-512) the eight-lane
// pipeline serves three sections or more (the plain pass has less to fill and drain for one or
// two); with AVX2 the 256-bit pipeline serves every list (its lanes' multiplies are the units'
// 32 x 32-bit ones); elsewhere the lanes would be emulated, and the plain pass is faster.
void OAEP_acoustCompModOpLR(int16_t* left, int16_t* right, int32_t count)
{
    const int n = numEqSections < kEqMaxSections ? numEqSections : kEqMaxSections;
    if (Eq_Section_Filter == nullptr || n <= 0 || count <= 0)
        return;
    if (n > 2 && vexa_wide_lanes_are_fast()) {
        OAEP_acoustCompModOpLR_Lanes(left, right, count);
        return;
    }
    if (OAEP_acoustCompModOpLR_Avx2(left, right, count))
        return;
    run_sections_stereo(left, right, count);
}

// Both channels at once, each through its section pipeline; the same arithmetic in the same
// order per section and sample as the one-channel pass.
VEXA_VECTOR_CLONES void OAEP_acoustCompModOpLR_Lanes(int16_t* left, int16_t* right, int32_t count)
{
    const int n = numEqSections < kEqMaxSections ? numEqSections : kEqMaxSections;
    if (Eq_Section_Filter == nullptr || n <= 0 || count <= 0)
        return;
    int64_t k[5][8];
    lane_coefficients(n, k);
    EqLaneCoeffs c;
    std::memcpy(&c.b0, k[0], sizeof c.b0);
    std::memcpy(&c.b1, k[1], sizeof c.b1);
    std::memcpy(&c.b2, k[2], sizeof c.b2);
    std::memcpy(&c.a1, k[3], sizeof c.a1);
    std::memcpy(&c.a2, k[4], sizeof c.a2);
    EqPipe l, r;
    load_pipe(l, OAEP_Data_L, n);
    load_pipe(r, OAEP_Data_R, n);
    const EqLanes lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const EqLanes all = EqLanes{} - 1;
    for (int32_t t = 0; t < count + 7; t++) {
        // Section s works on sample t - s when that sample exists.
        const EqLanes valid = (t < 7 || t >= count) ? ((t - lane >= 0) & (t - lane < count)) : all;
        const int64_t inL = t < count ? left[t] : 0;
        const int64_t inR = t < count ? right[t] : 0;
        step_pipe(l, c, inL, valid);
        step_pipe(r, c, inR, valid);
        if (t >= 7) {
            left[t - 7] = static_cast<int16_t>(l.out[7]);
            right[t - 7] = static_cast<int16_t>(r.out[7]);
        }
    }
    store_pipe(l, OAEP_Data_L, n);
    store_pipe(r, OAEP_Data_R, n);
}

#if defined(ZJEQ_HAVE_AVX2_FORM)

namespace {

// Eight sections as two vectors of four 64-bit lanes. Every product is of a 16-bit coefficient
// and a sample or accumulator of at most 32 bits, so the units' signed 32 x 32 -> 64-bit
// multiply of each lane's low half gives it exactly.
struct Avx2Lanes {
    __m256i lo, hi; // sections 0..3, 4..7
};
struct Avx2Pipe {
    Avx2Lanes x1, x2, y1, y2, out;
};
struct Avx2Coeffs {
    Avx2Lanes b0, b1, b2, a1, a2;
};

// Arithmetic right shifts of values of known range, as logical shifts of the value made
// non-negative by a bias (the 256-bit units shift 64-bit lanes only logically):
// floor((v + 2^(K+m)) / 2^K) = floor(v / 2^K) + 2^m for |v| < 2^(K+m).
__attribute__((target("avx2"))) inline __m256i clamp64(__m256i v, __m256i lo, __m256i hi)
{
    v = _mm256_blendv_epi8(v, hi, _mm256_cmpgt_epi64(v, hi));
    return _mm256_blendv_epi8(v, lo, _mm256_cmpgt_epi64(lo, v));
}

struct Avx2Limits {
    __m256i lo32, hi32, lo16, hi16;
    __m256i bias33, bias47, bias32and31, bias31, bias16;
};

// One section's arithmetic on four lanes; `keep` (all ones: the lane keeps its state) is only
// used at the pipeline's ends.
template <bool Edges>
__attribute__((target("avx2"))) inline void step4(__m256i x, __m256i& x1, __m256i& x2, __m256i& y1,
    __m256i& y2, __m256i& out, __m256i b0, __m256i b1, __m256i b2, __m256i a1, __m256i a2,
    const Avx2Limits& k, __m256i keep)
{
    // |b x + b1 x1 + b2 x2| < 3 * 2^30 and |a1 y1 + a2 y2| < 2^47 (16-bit coefficients, 16-bit
    // inputs, 32-bit outputs): biased by 2^33 and 2^47, halved and cut by 2^16, then both
    // biases (2^32 and 2^31) taken off the sum.
    const __m256i feedForward
        = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(b0, x), _mm256_mul_epi32(b1, x1)),
            _mm256_add_epi64(_mm256_mul_epi32(b2, x2), k.bias33));
    const __m256i feedBack = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_mul_epi32(a1, y1), _mm256_mul_epi32(a2, y2)), k.bias47);
    const __m256i sum = _mm256_sub_epi64(
        _mm256_add_epi64(_mm256_srli_epi64(feedForward, 1), _mm256_srli_epi64(feedBack, 16)),
        k.bias32and31);
    __m256i y = clamp64(_mm256_slli_epi64(sum, 2), k.lo32, k.hi32);
    // y within 32 bits: biased by 2^31, cut by 2^15, 2^16 taken off.
    const __m256i shifted
        = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_add_epi64(y, k.bias31), 15), k.bias16);
    out = clamp64(shifted, k.lo16, k.hi16);
    if (Edges) {
        x2 = _mm256_blendv_epi8(x1, x2, keep);
        x1 = _mm256_blendv_epi8(x, x1, keep);
        y2 = _mm256_blendv_epi8(y1, y2, keep);
        y1 = _mm256_blendv_epi8(y, y1, keep);
    } else {
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
}

// One step of a channel's pipeline: section s takes section s - 1's output of the last step,
// section 0 the new sample. Half: the sections fit in the first four lanes, the others are idle.
template <bool Edges, bool Half>
__attribute__((target("avx2"))) inline void step_avx2(Avx2Pipe& p, const Avx2Coeffs& c,
    int64_t sample, const Avx2Limits& k, __m256i keepLo, __m256i keepHi)
{
    // [sample, out0, out1, out2] and [out3, out4, out5, out6].
    const __m256i xLo = _mm256_blend_epi32(
        _mm256_permute4x64_epi64(p.out.lo, 0x90), _mm256_set1_epi64x(sample), 0x03);
    if (!Half) {
        const __m256i xHi = _mm256_blend_epi32(_mm256_permute4x64_epi64(p.out.hi, 0x90),
            _mm256_permute4x64_epi64(p.out.lo, 0xFF), 0x03);
        step4<Edges>(xHi, p.x1.hi, p.x2.hi, p.y1.hi, p.y2.hi, p.out.hi, c.b0.hi, c.b1.hi, c.b2.hi,
            c.a1.hi, c.a2.hi, k, keepHi);
    }
    step4<Edges>(xLo, p.x1.lo, p.x2.lo, p.y1.lo, p.y2.lo, p.out.lo, c.b0.lo, c.b1.lo, c.b2.lo,
        c.a1.lo, c.a2.lo, k, keepLo);
}

__attribute__((target("avx2"))) inline Avx2Lanes lanes_of(const int64_t* v)
{
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 4))};
}

__attribute__((target("avx2"))) inline void store_lanes(const Avx2Lanes& l, int64_t* v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v), l.lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + 4), l.hi);
}

__attribute__((target("avx2"))) void load_avx2_pipe(Avx2Pipe& p, const EqHistory* h, int n)
{
    int64_t v[4][8] = {};
    for (int s = 0; s < n; s++) {
        v[0][s] = h[s].x1;
        v[1][s] = h[s].x2;
        v[2][s] = h[s].y1;
        v[3][s] = h[s].y2;
    }
    p.x1 = lanes_of(v[0]);
    p.x2 = lanes_of(v[1]);
    p.y1 = lanes_of(v[2]);
    p.y2 = lanes_of(v[3]);
    p.out = {_mm256_setzero_si256(), _mm256_setzero_si256()};
}

__attribute__((target("avx2"))) void store_avx2_pipe(const Avx2Pipe& p, EqHistory* h, int n)
{
    int64_t v[4][8];
    store_lanes(p.x1, v[0]);
    store_lanes(p.x2, v[1]);
    store_lanes(p.y1, v[2]);
    store_lanes(p.y2, v[3]);
    for (int s = 0; s < n; s++) {
        h[s].x1 = static_cast<int16_t>(v[0][s]);
        h[s].x2 = static_cast<int16_t>(v[1][s]);
        h[s].y1 = static_cast<int32_t>(v[2][s]);
        h[s].y2 = static_cast<int32_t>(v[3][s]);
    }
}

// Lanes of section s that keep their state at step t: those whose sample t - s does not exist.
// The lanes that work form one run, from max(0, t - count + 1) to min(7, t); the masks of every
// run are made once.
struct KeepTable {
    alignas(32) int64_t mask[8][8][8]; // [first][last][lane]
    constexpr KeepTable() : mask{}
    {
        for (int a = 0; a < 8; a++)
            for (int b = 0; b < 8; b++)
                for (int s = 0; s < 8; s++)
                    mask[a][b][s] = (s >= a && s <= b) ? 0 : -1;
    }
};
constexpr KeepTable kKeep;

__attribute__((target("avx2"))) inline void keep_masks(
    int32_t t, int32_t count, __m256i* keepLo, __m256i* keepHi)
{
    const int32_t first = t - count + 1 > 0 ? t - count + 1 : 0;
    const int32_t last = t < 7 ? t : 7;
    const int64_t* m = kKeep.mask[first][last];
    *keepLo = _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
    *keepHi = _mm256_load_si256(reinterpret_cast<const __m256i*>(m + 4));
}

// Both channels side by side through the n sections (their two chains overlap): the last
// section's output of step t is sample t - (n - 1). Half: the sections fit in the first four
// lanes, the others stay idle.
template <bool Half>
__attribute__((target("avx2"))) void run_avx2_pair(
    int16_t* left, int16_t* right, int32_t count, const Avx2Coeffs& c, const Avx2Limits& lim, int n)
{
    Avx2Pipe l, r;
    load_avx2_pipe(l, OAEP_Data_L, n);
    load_avx2_pipe(r, OAEP_Data_R, n);
    const __m256i none = _mm256_setzero_si256();
    const int32_t lag = n - 1;
    const __m256i pick = _mm256_set1_epi32(2 * (lag & 3));
    const bool high = lag >= 4;
    const int32_t end = count + lag;
    for (int32_t t = 0; t < end; t++) {
        const int64_t inL = t < count ? left[t] : 0;
        const int64_t inR = t < count ? right[t] : 0;
        if (t >= lag && t < count) {
            step_avx2<false, Half>(l, c, inL, lim, none, none);
            step_avx2<false, Half>(r, c, inR, lim, none, none);
        } else {
            __m256i keepLo, keepHi;
            keep_masks(t, count, &keepLo, &keepHi);
            step_avx2<true, Half>(l, c, inL, lim, keepLo, keepHi);
            step_avx2<true, Half>(r, c, inR, lim, keepLo, keepHi);
        }
        if (t >= lag) {
            left[t - lag] = static_cast<int16_t>(_mm256_cvtsi256_si32(
                _mm256_permutevar8x32_epi32(high ? l.out.hi : l.out.lo, pick)));
            right[t - lag] = static_cast<int16_t>(_mm256_cvtsi256_si32(
                _mm256_permutevar8x32_epi32(high ? r.out.hi : r.out.lo, pick)));
        }
    }
    store_avx2_pipe(l, OAEP_Data_L, n);
    store_avx2_pipe(r, OAEP_Data_R, n);
}

__attribute__((target("avx2"))) void run_avx2(int16_t* left, int16_t* right, int32_t count, int n)
{
    int64_t k[5][8];
    lane_coefficients(n, k);
    const Avx2Coeffs c{
        lanes_of(k[0]), lanes_of(k[1]), lanes_of(k[2]), lanes_of(k[3]), lanes_of(k[4])};
    const Avx2Limits lim{_mm256_set1_epi64x(INT32_MIN), _mm256_set1_epi64x(INT32_MAX),
        _mm256_set1_epi64x(INT16_MIN), _mm256_set1_epi64x(INT16_MAX),
        _mm256_set1_epi64x(int64_t{1} << 33), _mm256_set1_epi64x(int64_t{1} << 47),
        _mm256_set1_epi64x((int64_t{1} << 32) + (int64_t{1} << 31)),
        _mm256_set1_epi64x(int64_t{1} << 31), _mm256_set1_epi64x(int64_t{1} << 16)};
    // Both channels side by side, in four lanes each for up to four sections, else in eight.
    if (n <= 4) {
        run_avx2_pair<true>(left, right, count, c, lim, n);
    } else {
        run_avx2_pair<false>(left, right, count, c, lim, n);
    }
}

} // namespace

bool OAEP_acoustCompModOpLR_Avx2(int16_t* left, int16_t* right, int32_t count)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!avx2)
        return false;
    const int n = numEqSections < kEqMaxSections ? numEqSections : kEqMaxSections;
    if (Eq_Section_Filter != nullptr && n > 0 && count > 0)
        run_avx2(left, right, count, n);
    return true;
}

#else

bool OAEP_acoustCompModOpLR_Avx2(int16_t*, int16_t*, int32_t) { return false; }

#endif

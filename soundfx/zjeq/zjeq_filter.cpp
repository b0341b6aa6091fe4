// Equaliser core: selection of the section list and the Q14 biquad cascade over 16-bit
// samples in place. Histories survive a change of list so a switch does not click.
#include "zjeq_filter.h"

#include <cstring>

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

void OAEP_acoustCompModOpR(int16_t* samples, int32_t count)
{
    run_sections(samples, count, OAEP_Data_R);
}

void acoustCompModOpMono(int16_t* samples, int32_t count)
{
    if (EQ_info.modeChanged)
        initAcoustCompMod();
    OAEP_acoustCompModOpL(samples, count);
}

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

// Both channels at once. One or two sections: the plain pass has less to fill and drain.
// Without 64-bit lane multiplies in hardware (AVX-512) the lanes are emulated, and the plain
// pass is several times faster than the pipeline.
void OAEP_acoustCompModOpLR(int16_t* left, int16_t* right, int32_t count)
{
    const int n = numEqSections < kEqMaxSections ? numEqSections : kEqMaxSections;
    if (Eq_Section_Filter == nullptr || n <= 0 || count <= 0)
        return;
    if (n > 2 && vexa_wide_lanes_are_fast()) {
        OAEP_acoustCompModOpLR_Lanes(left, right, count);
        return;
    }
    run_sections_stereo(left, right, count);
}

// Both channels at once, each through its section pipeline; the same arithmetic in the same
// order per section and sample as the one-channel pass.
VEXA_VECTOR_CLONES void OAEP_acoustCompModOpLR_Lanes(int16_t* left, int16_t* right, int32_t count)
{
    const int n = numEqSections < kEqMaxSections ? numEqSections : kEqMaxSections;
    if (Eq_Section_Filter == nullptr || n <= 0 || count <= 0)
        return;
    int64_t k[5][8] = {};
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
        }
    }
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

// Equaliser core: selection of the section list and the Q14 biquad cascade over 16-bit
// samples in place. Histories survive a change of list so a switch does not click.
#include "zjeq_filter.h"

#include <cstring>

#include "vexa_saturate.h"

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

void OAEP_acoustCompModOpLR(int16_t* left, int16_t* right, int32_t count)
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

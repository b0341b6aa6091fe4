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
void run_sections(int16_t* samples, int32_t count, EqHistory* history)
{
    const int n = numEqSections < kEqMaxSections ? numEqSections : kEqMaxSections;
    if (Eq_Section_Filter == nullptr || n <= 0)
        return;
    for (int32_t i = 0; i < count; i++) {
        int16_t x = samples[i];
        for (int s = 0; s < n; s++) {
            const EqSection& c = Eq_Section_Filter[s];
            EqHistory& h = history[s];
            const int64_t feedForward = static_cast<int64_t>(c.b0) * x
                + static_cast<int64_t>(c.b1) * h.x1 + static_cast<int64_t>(c.b2) * h.x2;
            const int64_t feedBack
                = (static_cast<int64_t>(c.a1) * h.y1 + static_cast<int64_t>(c.a2) * h.y2) >> 16;
            const int32_t y = vexa_clamp32(((feedForward >> 1) + feedBack) * 4);
            h.x2 = h.x1;
            h.x1 = x;
            h.y2 = h.y1;
            h.y1 = y;
            x = vexa_clamp16(y >> 15);
        }
        samples[i] = x;
    }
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
    OAEP_acoustCompModOpL(left, count);
    OAEP_acoustCompModOpR(right, count);
}

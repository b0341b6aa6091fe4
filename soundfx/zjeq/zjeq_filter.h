// The equaliser behind the equaliser plug-in: mode (headset or speaker), sample rate, the
// current list of biquad sections (a preset or an acoustic compensation filter) and the
// per-channel section histories.
#pragma once

#include <cstdint>

#include "zjeq_tables.h"

struct EqInfo {
    int32_t effect;      // preset number 0..21
    int32_t mode;        // 1 headset, 2 speaker, 0 released
    int32_t sampleRate;  // Hz
    int32_t modeChanged; // 1 when the last mode set differed from the one before
};

// History of one section of one channel.
struct EqHistory {
    int16_t x1;
    int16_t x2;
    int32_t y1;
    int32_t y2;
};
static_assert(sizeof(EqHistory) == 12, "a history is three 32-bit words");

constexpr int kEqMaxSections = 8;

extern EqInfo EQ_info;
extern const EqSection* Eq_Section_Filter;
extern int16_t numEqSections;
extern EqHistory OAEP_Data_L[kEqMaxSections];
extern EqHistory OAEP_Data_R[kEqMaxSections];

void InitZJEQ();
void EQ_SetMode(int32_t mode);
int32_t EQ_GetMode();
void EQ_SetSampleRate(int32_t rate);
int32_t EQ_GetSampleRate();
void EQ_Deinit();
int32_t EQ_SetEffectMod(int32_t preset);
int32_t initAcoustCompMod();
void OAEP_acoustCompModOpL(int16_t* samples, int32_t count);
void OAEP_acoustCompModOpR(int16_t* samples, int32_t count);
// Both channels through the sections in one pass (the same as left, then right).
void OAEP_acoustCompModOpLR(int16_t* left, int16_t* right, int32_t count);
// The same through eight 64-bit lanes, one section a lane (the form wide vector units favour).
void OAEP_acoustCompModOpLR_Lanes(int16_t* left, int16_t* right, int32_t count);
// The same pipeline in the 256-bit units' 32 x 32-bit multiplies (x86-64 with AVX2; false
// and nothing done elsewhere).
bool OAEP_acoustCompModOpLR_Avx2(int16_t* left, int16_t* right, int32_t count);
void acoustCompModOpMono(int16_t* samples, int32_t count);
void acoustCompModOpStereo(int16_t* left, int16_t* right, int32_t count);

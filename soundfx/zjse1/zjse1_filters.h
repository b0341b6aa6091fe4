// Filter bank of the bass and high-band effects: first- and second-order Q14 sections
// chosen by the stream's rate index, run through numbered filter instances that each keep
// their own history.
#pragma once

#include <cstdint>

constexpr int kFilter1stInstances = 10;
constexpr int kFilter2ndInstances = 10;

void SetSamplingRate(int32_t rate);
int32_t GetSamplingRateIndex();
void SetSampleSteps(int32_t steps);
int32_t GetSampleSteps();
void InitFilters();
// Section 0..8 of the first-order bank; in and out may be the same buffer.
void Filter1st(int instance, int section, const int16_t* in, int32_t count, int16_t* out);
// Section 9..19 of the second-order bank.
void Filter2nd(int instance, int section, const int16_t* in, int32_t count, int16_t* out);
// Copies count 32-bit words.
void SetParam(int32_t* dest, const int32_t* source, int32_t count);

// Fixed-point filter bank shared by the bass and high-band effects.
#include "zjse1_filters.h"

#include <cstring>

#include "vexa_saturate.h"
#include "zjse1_tables.h"

namespace {

// Runs first- and second-order recursive sections over 16-bit samples, with Q14 coefficients
// picked by sampling rate and section. SetSamplingRate selects the table row both filters read,
// while InitFilters clears the histories and leaves rate and step alone. History belongs to the
// instance, not the section, so successive chunks of one signal must keep the same instance.
struct Filter1stState {
    int32_t x1;
    int32_t y1;
};
struct Filter2ndState {
    int32_t x1, x2;
    int32_t y1, y2;
};

int32_t rateIndex = 8;
int32_t g_nSampleSteps = 1;
Filter1stState filter1st[kFilter1stInstances];
Filter2ndState filter2nd[kFilter2ndInstances];

} // namespace

// A rate missing from the list leaves the previous index in force, initially 8 for 48000.
void SetSamplingRate(int32_t rate)
{
    static const int32_t kRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (int32_t i = 0; i < 9; i++)
        if (kRates[i] == rate)
            rateIndex = i;
}

// reach-kept: accessors the design lists; nothing in the system reads them (tests read the rate)
int32_t GetSamplingRateIndex() { return rateIndex; }
// With a step of 2 the filters handle indices 0, 2, 4 and leave the others unwritten.
void SetSampleSteps(int32_t steps) { g_nSampleSteps = steps > 0 ? steps : 1; }
int32_t GetSampleSteps() { return g_nSampleSteps; }

void InitFilters()
{
    memset(filter1st, 0, sizeof filter1st);
    memset(filter2nd, 0, sizeof filter2nd);
}

void Filter1st(int instance, int section, const int16_t* in, int32_t count, int16_t* out)
{
    // On rejection out is not written, so an in-place call keeps its input.
    if (instance < 0 || instance >= kFilter1stInstances || section < 0 || section > 8)
        return;
    // Coefficients and state in locals: the stores to the state could otherwise alias the
    // coefficient table and the step, and every sample would reload them.
    const int32_t* c = nFilter1stCoefficient[rateIndex][section];
    const int64_t c0 = c[0], c1 = c[1], c3 = c[3];
    const int32_t step = g_nSampleSteps;
    Filter1stState& s = filter1st[instance];
    int32_t x1 = s.x1, y1 = s.y1;
    for (int32_t i = 0; i < count; i += step) {
        const int32_t x = in[i];
        // Adding 8192, half of 1 << 14, rounds to nearest: a sum of 8192 yields 1, 8191 yields 0.
        const int64_t acc = c0 * x + c1 * x1 - c3 * y1 + 8192;
        const int32_t y = vexa_clamp32(acc >> 14);
        x1 = x;
        y1 = y;
        // Only the written sample is clamped to 16 bits; the feedback keeps the wider y.
        out[i] = vexa_clamp16(y);
    }
    s.x1 = x1;
    s.y1 = y1;
}

void Filter2nd(int instance, int section, const int16_t* in, int32_t count, int16_t* out)
{
    if (instance < 0 || instance >= kFilter2ndInstances || section < 9 || section > 19)
        return;
    // Sections 9..19 map to rows 0..10, so section 17 reads row 8.
    const int32_t* c = nFilter2ndCoefficient[rateIndex][section - 9];
    const int64_t c0 = c[0], c1 = c[1], c2 = c[2], c4 = c[4], c5 = c[5];
    const int32_t step = g_nSampleSteps;
    Filter2ndState& s = filter2nd[instance];
    int32_t x1 = s.x1, x2 = s.x2, y1 = s.y1, y2 = s.y2;
    for (int32_t i = 0; i < count; i += step) {
        const int32_t x = in[i];
        const int64_t acc = c0 * x + c1 * x1 + c2 * x2 - c4 * y1 - c5 * y2 + 8192;
        const int32_t y = vexa_clamp32(acc >> 14);
        // The older value moves first, or the previous sample would be lost.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[i] = vexa_clamp16(y);
    }
    s.x1 = x1;
    s.x2 = x2;
    s.y1 = y1;
    s.y2 = y2;
}

void SetParam(int32_t* dest, const int32_t* source, int32_t count)
{
    memcpy(dest, source, static_cast<size_t>(count) * sizeof(int32_t));
}

// Fixed-point filter bank shared by the bass and high-band effects.
#include "zjse1_filters.h"

#include <cstring>

#include "vexa_saturate.h"
#include "zjse1_tables.h"

namespace {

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

void SetSamplingRate(int32_t rate)
{
    static const int32_t kRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (int32_t i = 0; i < 9; i++)
        if (kRates[i] == rate)
            rateIndex = i;
}

int32_t GetSamplingRateIndex() { return rateIndex; }
void SetSampleSteps(int32_t steps) { g_nSampleSteps = steps > 0 ? steps : 1; }
int32_t GetSampleSteps() { return g_nSampleSteps; }

void InitFilters()
{
    memset(filter1st, 0, sizeof filter1st);
    memset(filter2nd, 0, sizeof filter2nd);
}

void Filter1st(int instance, int section, const int16_t* in, int32_t count, int16_t* out)
{
    if (instance < 0 || instance >= kFilter1stInstances || section < 0 || section > 8)
        return;
    const int32_t* c = nFilter1stCoefficient[rateIndex][section];
    Filter1stState& s = filter1st[instance];
    for (int32_t i = 0; i < count; i += g_nSampleSteps) {
        const int32_t x = in[i];
        const int64_t acc = static_cast<int64_t>(c[0]) * x + static_cast<int64_t>(c[1]) * s.x1
            - static_cast<int64_t>(c[3]) * s.y1 + 8192;
        const int32_t y = vexa_clamp32(acc >> 14);
        s.x1 = x;
        s.y1 = y;
        out[i] = vexa_clamp16(y);
    }
}

void Filter2nd(int instance, int section, const int16_t* in, int32_t count, int16_t* out)
{
    if (instance < 0 || instance >= kFilter2ndInstances || section < 9 || section > 19)
        return;
    const int32_t* c = nFilter2ndCoefficient[rateIndex][section - 9];
    Filter2ndState& s = filter2nd[instance];
    for (int32_t i = 0; i < count; i += g_nSampleSteps) {
        const int32_t x = in[i];
        const int64_t acc = static_cast<int64_t>(c[0]) * x + static_cast<int64_t>(c[1]) * s.x1
            + static_cast<int64_t>(c[2]) * s.x2 - static_cast<int64_t>(c[4]) * s.y1
            - static_cast<int64_t>(c[5]) * s.y2 + 8192;
        const int32_t y = vexa_clamp32(acc >> 14);
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        out[i] = vexa_clamp16(y);
    }
}

void SetParam(int32_t* dest, const int32_t* source, int32_t count)
{
    memcpy(dest, source, static_cast<size_t>(count) * sizeof(int32_t));
}

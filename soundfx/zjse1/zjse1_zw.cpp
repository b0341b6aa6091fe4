// ZW headphone cross-feed. Each output sample mixes the same-side and the other-side
// signal through symmetric taps, delaying the audio by 15 samples; transitions are judged
// against the settings of the last block so a start or a change never clicks.
#include "zjse1_zw.h"

#include <cstring>

#include "vexa_saturate.h"
#include "vexa_vector.h"
#include "zjse1_tables.h"

int16_t ZW_buffer1[kZwHistory + kZwMaxFrames];
int16_t ZW_buffer2[kZwHistory + kZwMaxFrames];
int32_t ZW_coeff1[32];
ZwInfoSave ZW_info_save;

namespace {

const int16_t* table_for(int32_t setting, int32_t rateIndex)
{
    return setting == kZwComfort ? ZW_ComfortMode[rateIndex] : ZW_LiveMode[rateIndex];
}

// One output sample: taps[2k] same-side, taps[2k+1] other-side.
template <typename Tap>
int16_t cross_feed(const int16_t* same, const int16_t* other, int32_t n, const Tap* taps)
{
    int64_t acc = 0;
    for (int k = 0; k < 15; k++) {
        acc += static_cast<int64_t>(taps[2 * k]) * (same[n + k] + same[n + 30 - k]);
        acc += static_cast<int64_t>(taps[2 * k + 1]) * (other[n + k] + other[n + 30 - k]);
    }
    acc += static_cast<int64_t>(taps[30]) * same[n + 15];
    acc += static_cast<int64_t>(taps[31]) * other[n + 15];
    return vexa_clamp16(acc / 16384);
}

// The same for every output of the block with fixed taps: tap by tap over runs of 32
// outputs, so that the sums vectorise (the 64-bit sums are exact in any order).
VEXA_VECTOR_CLONES void cross_feed_block(
    const int16_t* same, const int16_t* other, int32_t count, const int16_t* taps, int16_t* out)
{
    for (int32_t n0 = 0; n0 < count; n0 += 32) {
        const int32_t m = count - n0 < 32 ? count - n0 : 32;
        const int16_t* s = same + n0;
        const int16_t* o = other + n0;
        int64_t acc[32];
        for (int32_t j = 0; j < m; j++)
            acc[j] = static_cast<int64_t>(taps[30]) * s[j + 15]
                + static_cast<int64_t>(taps[31]) * o[j + 15];
        for (int k = 0; k < 15; k++) {
            const int64_t ts = taps[2 * k], to = taps[2 * k + 1];
            for (int32_t j = 0; j < m; j++)
                acc[j] += ts * (s[j + k] + s[j + 30 - k]) + to * (o[j + k] + o[j + 30 - k]);
        }
        for (int32_t j = 0; j < m; j++)
            out[n0 + j] = vexa_clamp16(acc[j] / 16384);
    }
}

// The same in 32-bit sums, for taps whose absolute sum keeps every partial sum within 32 bits
// (each pair of samples adds to at most 2^16 in size, each middle sample to 2^15): exact, and
// the 256-bit units multiply and add eight such lanes at once.
VEXA_VECTOR_CLONES void cross_feed_block32(
    const int16_t* same, const int16_t* other, int32_t count, const int16_t* taps, int16_t* out)
{
    for (int32_t n0 = 0; n0 < count; n0 += 32) {
        const int32_t m = count - n0 < 32 ? count - n0 : 32;
        const int16_t* s = same + n0;
        const int16_t* o = other + n0;
        int32_t acc[32];
        for (int32_t j = 0; j < m; j++)
            acc[j] = int32_t{taps[30]} * s[j + 15] + int32_t{taps[31]} * o[j + 15];
        for (int k = 0; k < 15; k++) {
            const int32_t ts = taps[2 * k], to = taps[2 * k + 1];
            for (int32_t j = 0; j < m; j++)
                acc[j] += ts * (s[j + k] + s[j + 30 - k]) + to * (o[j + k] + o[j + 30 - k]);
        }
        for (int32_t j = 0; j < m; j++)
            out[n0 + j] = vexa_clamp16(acc[j] / 16384);
    }
}

// Whether the taps' 32-bit form is exact for any samples.
bool fits_32_bits(const int16_t* taps)
{
    int64_t bound = 0;
    for (int k = 0; k < 30; k++)
        bound += (taps[k] < 0 ? -int64_t{taps[k]} : int64_t{taps[k]}) * 65536;
    for (int k = 30; k < 32; k++)
        bound += (taps[k] < 0 ? -int64_t{taps[k]} : int64_t{taps[k]}) * 32768;
    return bound <= INT32_MAX;
}

void cross_feed_any(
    const int16_t* same, const int16_t* other, int32_t count, const int16_t* taps, int16_t* out)
{
    if (fits_32_bits(taps))
        cross_feed_block32(same, other, count, taps, out);
    else
        cross_feed_block(same, other, count, taps, out);
}

} // namespace

int32_t ZW_RateIndex(int32_t sampleRate)
{
    static const int32_t kRates[9] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (int32_t i = 0; i < 9; i++)
        if (kRates[i] == sampleRate)
            return i;
    return 0;
}

void ZJXHM_ZWEffect_Init()
{
    memset(ZW_buffer1, 0, sizeof ZW_buffer1);
    memset(ZW_buffer2, 0, sizeof ZW_buffer2);
    memset(ZW_coeff1, 0, sizeof ZW_coeff1);
    memset(&ZW_info_save, 0, sizeof ZW_info_save);
}

int32_t ZJXHM_ZWEffect(int16_t* left, int16_t* right, int32_t count, int32_t channels,
    int32_t sampleRate, int32_t setting)
{
    if (left == nullptr || right == nullptr || count <= 0 || count > kZwMaxFrames)
        return 0;
    const int32_t rateIndex = ZW_RateIndex(sampleRate);
    ZwInfoSave& saved = ZW_info_save;
    const bool first = saved.valid == 0;
    if (!first && saved.channels != channels) {
        memset(ZW_buffer1, 0, kZwHistory * sizeof(int16_t));
        memset(ZW_buffer2, 0, kZwHistory * sizeof(int16_t));
    }
    const bool retune = !first && (saved.rateIndex != rateIndex || saved.setting != setting);
    const int16_t* taps = table_for(setting, rateIndex);
    const int16_t* oldTaps = retune ? table_for(saved.setting, saved.rateIndex) : taps;

    const size_t bytes = static_cast<size_t>(count) * sizeof(int16_t);
    memcpy(ZW_buffer1 + kZwHistory, left, bytes);
    memcpy(ZW_buffer2 + kZwHistory, right, bytes);
    int16_t filteredLeft[kZwMaxFrames], filteredRight[kZwMaxFrames];
    if (!retune) {
        cross_feed_any(ZW_buffer1, ZW_buffer2, count, taps, filteredLeft);
        cross_feed_any(ZW_buffer2, ZW_buffer1, count, taps, filteredRight);
    }
    for (int32_t n = 0; n < count; n++) {
        int16_t outLeft, outRight;
        if (retune) {
            for (int t = 0; t < 32; t++)
                ZW_coeff1[t] = oldTaps[t] + (taps[t] - oldTaps[t]) * n / count;
            outLeft = cross_feed(ZW_buffer1, ZW_buffer2, n, ZW_coeff1);
            outRight = cross_feed(ZW_buffer2, ZW_buffer1, n, ZW_coeff1);
        } else {
            outLeft = filteredLeft[n];
            outRight = filteredRight[n];
        }
        if (first) {
            // Start: fade from the dry input to the filtered output across the block.
            const int32_t dryLeft = ZW_buffer1[kZwHistory + n];
            const int32_t dryRight = ZW_buffer2[kZwHistory + n];
            outLeft = vexa_clamp16(dryLeft + static_cast<int64_t>(outLeft - dryLeft) * n / count);
            outRight
                = vexa_clamp16(dryRight + static_cast<int64_t>(outRight - dryRight) * n / count);
        }
        left[n] = outLeft;
        right[n] = outRight;
    }
    memmove(ZW_buffer1, ZW_buffer1 + count, kZwHistory * sizeof(int16_t));
    memmove(ZW_buffer2, ZW_buffer2 + count, kZwHistory * sizeof(int16_t));
    saved.valid = 1;
    saved.rateIndex = rateIndex;
    saved.setting = setting;
    saved.channels = channels;
    saved.frames = count;
    return 1;
}

// The block already went out, so ending only forgets the settings and the histories: the
// next start fades in from the dry signal again.
void ZJXHM_ZWEffect_End() { ZJXHM_ZWEffect_Init(); }

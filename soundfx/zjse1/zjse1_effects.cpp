// Low-bass enhancement adds harmonics of the bass band so small drivers suggest bass they
// cannot reproduce; high-band expansion regenerates an upper band from interpolation
// images. All arithmetic is fixed point with saturation.
#include "zjse1_effects.h"

#include <cstring>

#include "vexa_saturate.h"
#include "vexa_vector.h"
#include "zjse1_filters.h"

LbeParam strcLBEParam;
HbeState HBE;

namespace {

constexpr int32_t kChunk = 32;
constexpr int32_t kFadeLength = 4096;
constexpr int32_t kHbeChunk = 128;

// Crossfade from the dry input towards the processed sample during the start fade.
int16_t fade_in(int32_t dry, int32_t wet, int32_t position)
{
    return vexa_clamp16(dry + ((static_cast<int64_t>(wet - dry) * position) >> 12));
}

constexpr int32_t kHbeInitial[24] = {1978, 3426, 918, -530, // mixing weights, Q14
    -2048, -4096, 12288, -4096, -2048,                      // branch 1: high band of the input
    -512, 0, 4608, -8192, 4608, 0, -512,                    // branch 2: images of the interpolation
    4096, -8192, 8192, -4096, // branch 3: top band of the interpolation
    0, 0, 0, 0};              // spare

void headset_chunk(int16_t* left, int16_t* right, int32_t n)
{
    LbeParam& p = strcLBEParam;
    int16_t* bass = p.work;
    int16_t* dryLeft = p.work + kChunk;
    int16_t* dryRight = p.work + 2 * kChunk;
    for (int32_t i = 0; i < n; i++) {
        dryLeft[i] = left[i];
        dryRight[i] = right[i];
        bass[i] = static_cast<int16_t>((left[i] + right[i]) >> 1);
    }
    Filter1st(0, 6, left, n, left);
    Filter1st(1, 6, right, n, right);
    Filter1st(2, 4, bass, n, bass);
    GenerateHarmonics(3, bass, n);

    // Gain control from the clipping of the last chunk.
    if (p.headsetClips > 64) {
        p.gainStep = p.reduced ? 64 : 819;
        p.recovery = 0;
    } else if (p.headsetClips == 0 && p.headsetGain < 8192) {
        if (p.recovery < 16)
            p.recovery++;
        p.gainStep = p.recovery >= 16 ? -1 : 0;
    } else {
        p.gainStep = 0;
        p.recovery = 0;
    }
    p.headsetClips = 0;
    const int32_t oldGain = p.headsetGain;
    int32_t newGain = oldGain - p.gainStep;
    if (newGain < 4096)
        newGain = 4096;
    if (newGain > 8192)
        newGain = 8192;
    if (newGain < 8192)
        p.reduced = 1;
    const int32_t rampStep = (p.gainStep < 0 ? -p.gainStep : p.gainStep) / 32 + 1;

    // Soft clip of the bass, then smoothing of the clipped edges.
    for (int32_t i = 0; i < n; i++) {
        int32_t b = bass[i];
        if (b > 16421)
            b = 16421 + (b - 16421) / 64;
        if (b < -16421)
            b = -16421 + (b + 16421) / 64;
        bass[i] = static_cast<int16_t>(b);
    }
    Filter1st(8, 3, bass, n, bass);

    int32_t gain = oldGain;
    for (int32_t i = 0; i < n; i++) {
        if (gain > newGain)
            gain = gain - rampStep < newGain ? newGain : gain - rampStep;
        if (gain < newGain)
            gain = gain + rampStep > newGain ? newGain : gain + rampStep;
        int16_t* sides[2] = {left, right};
        const int16_t dry[2] = {dryLeft[i], dryRight[i]};
        for (int c = 0; c < 2; c++) {
            const int32_t mixed = sides[c][i] * 7 / 8 + bass[i];
            const int64_t gained = static_cast<int64_t>(gain) * mixed;
            if (gained > 281853951 || gained < -281845760)
                p.headsetClips += 2;
            int16_t out = p.reduced ? vexa_clamp16(gained >> 13) : vexa_clamp16(mixed);
            if (p.fadeCounter > 0)
                out = fade_in(dry[c], out, p.fadePosition);
            sides[c][i] = out;
        }
        if (p.fadeCounter > 0) {
            p.fadeCounter--;
            p.fadePosition++;
        }
    }
    p.headsetGain = newGain;
}

void speaker_chunk(int16_t* left, int16_t* right, int32_t n)
{
    LbeParam& p = strcLBEParam;
    int16_t* input = p.work;
    int16_t* band = p.work + kChunk;
    int16_t* harmonics = p.work + 2 * kChunk;
    for (int32_t i = 0; i < n; i++)
        input[i] = static_cast<int16_t>((left[i] + right[i]) >> 1);
    Filter1st(4, 8, input, n, input);
    memcpy(harmonics, input, static_cast<size_t>(n) * sizeof(int16_t));
    Filter2nd(0, 17, harmonics, n, band);
    Filter1st(5, 0, harmonics, n, harmonics);
    for (int32_t i = 0; i < n; i++)
        harmonics[i] = vexa_clamp16(harmonics[i] + band[i]);
    FeedbackEx(1, harmonics, n, 1023, 18, 1);

    if (p.speakerClips == 0) {
        if (p.speakerGain < 12288)
            p.speakerGain++;
    } else if (p.speakerClips > 160) {
        p.speakerGain -= p.speakerClips;
        if (p.speakerGain < 8192)
            p.speakerGain = 8192;
    }
    p.speakerClips = 0;
    for (int32_t i = 0; i < n; i++) {
        const int64_t v = (static_cast<int64_t>(input[i] + harmonics[i]) * p.speakerGain) >> 13;
        const int16_t out = vexa_clamp16(v);
        if (out != v)
            p.speakerClips += 8; // 4 for each of the two channels written
        left[i] = out;
        right[i] = out;
    }
}

} // namespace

void InitHarmonicsGeneration() { memset(strcLBEParam.envelope, 0, sizeof strcLBEParam.envelope); }

void FeedbackEx(
    int instance, int16_t* buffer, int32_t count, int32_t attack, int section, int replace)
{
    int16_t difference[kChunk];
    int32_t& e = strcLBEParam.envelope[instance];
    for (int32_t done = 0; done < count; done += kChunk) {
        const int32_t n = count - done < kChunk ? count - done : kChunk;
        int16_t* x = buffer + done;
        for (int32_t i = 0; i < n; i++) {
            if (e < x[i]) {
                e = (x[i] * (1024 - attack) + attack * e) / 1024;
                difference[i] = vexa_clamp16(x[i] - e);
            } else {
                difference[i] = 0;
                e = x[i];
            }
        }
        if (section > 8)
            Filter2nd(instance, section, difference, n, difference);
        else
            Filter1st(instance, section, difference, n, difference);
        for (int32_t i = 0; i < n; i++)
            x[i] = replace ? difference[i] : vexa_clamp16(x[i] + difference[i]);
    }
}

void GenerateHarmonics(int instance, int16_t* buffer, int32_t count)
{
    FeedbackEx(instance, buffer, count, 998, 3, 0);
}

void InitEnhanceBass(int32_t code)
{
    LbeParam& p = strcLBEParam;
    InitFilters();
    InitHarmonicsGeneration();
    memset(p.work, 0, sizeof p.work);
    memset(p.history, 0, sizeof p.history);
    p.quietRun = 0;
    p.residue[0] = p.residue[1] = 0;
    p.residueFade = 0;
    if (code == kZjx3daHeadsetBass) {
        p.headsetGain = 8192;
        p.headsetClips = 0;
        p.gainStep = 0;
        p.recovery = 0;
        p.reduced = 0;
        p.fadeCounter = kFadeLength;
        p.fadePosition = 0;
    } else {
        p.speakerGain = 12288;
        p.speakerClips = 0;
    }
    SetSampleSteps(1);
}

namespace {

// The output comes to rest once the input has stayed within the dither level for as long as the
// start fade: by then every section's own response to the signal has died away, and what the
// output still holds is the rounding of the feedback. The band-pass sections of the speaker
// variant have their poles so close to 1 in Q14 (at 44100 Hz the harmonic generator's 150 Hz
// section has 1 + a1 + a2 = 7/16384) that the rounding keeps any history of up to about 1170
// when the input is quiet, and the input's 400 Hz high-pass keeps up to 9: after a sweep the
// speaker sat at +1663 (5 % of full scale) for as long as the silence lasted. At rest the
// filters and envelopes are cleared, as a start clears them, and the value each side held is
// faded out over 4096 samples, so silence ends in silence without a step. While a signal plays
// (anything above the dither level within the last 4096 samples) the output is as before.
constexpr int32_t kQuietLevel = 8; // -72 dBFS: digital silence or the dither of a 16-bit source

void settle_at_rest(const int16_t* left, const int16_t* right, int32_t n)
{
    LbeParam& p = strcLBEParam;
    p.residue[0] = left[n - 1];
    p.residue[1] = right[n - 1];
    p.residueFade = kFadeLength;
    InitFilters();
    InitHarmonicsGeneration();
}

void fade_residue(int16_t* left, int16_t* right, int32_t n)
{
    LbeParam& p = strcLBEParam;
    for (int32_t i = 0; i < n && p.residueFade > 0; i++) {
        p.residueFade--;
        left[i] = vexa_clamp16(left[i] + p.residue[0] * p.residueFade / kFadeLength);
        right[i] = vexa_clamp16(right[i] + p.residue[1] * p.residueFade / kFadeLength);
    }
}

bool quiet(const int16_t* left, const int16_t* right, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        if (left[i] > kQuietLevel || left[i] < -kQuietLevel || right[i] > kQuietLevel
            || right[i] < -kQuietLevel)
            return false;
    return true;
}

} // namespace

void EnhanceBass(int32_t code, int16_t* left, int16_t* right, int32_t count)
{
    LbeParam& p = strcLBEParam;
    for (int32_t done = 0; done < count; done += kChunk) {
        const int32_t n = count - done < kChunk ? count - done : kChunk;
        const bool still = quiet(left + done, right + done, n);
        if (code == kZjx3daHeadsetBass)
            headset_chunk(left + done, right + done, n);
        else
            speaker_chunk(left + done, right + done, n);
        fade_residue(left + done, right + done, n);
        if (!still) {
            p.quietRun = 0;
        } else if (p.quietRun < kFadeLength) {
            p.quietRun += n;
            if (p.quietRun >= kFadeLength)
                settle_at_rest(left + done, right + done, n);
        }
    }
}

void InitHBE()
{
    memset(HBE.accumulator, 0, sizeof HBE.accumulator);
    memset(HBE.interpolation, 0, sizeof HBE.interpolation);
    SetParam(HBE.coefficients, kHbeInitial, 24);
}

void InitHighBandExpansion()
{
    InitHBE();
    HBE.fadeCounter = kFadeLength;
    HBE.fadePosition = 0;
}

// One channel, one chunk of at most 128 samples (chunks start on even samples).
VEXA_VECTOR_CLONES void DoHBE(int channel, int16_t* x, int32_t n)
{
    static const int kTaps[3] = {5, 7, 4};
    static const int kFirst[3] = {4, 9, 16};
    const int32_t* w = HBE.coefficients;
    int16_t interpolated[kHbeChunk];
    int16_t* memory = HBE.interpolation[channel];
    // Odd samples kept, even positions the mean of their neighbours (one sample late).
    for (int32_t i = 0; i < n; i++) {
        const int32_t previous = i >= 1 ? x[i - 1] : memory[0];
        const int32_t beforePrevious = i >= 2 ? x[i - 2] : i == 1 ? memory[0] : memory[1];
        interpolated[i] = (i & 1) == 0 ? static_cast<int16_t>(previous)
                                       : static_cast<int16_t>((beforePrevious + x[i]) >> 1);
    }
    memory[1] = n >= 2 ? x[n - 2] : memory[0];
    memory[0] = x[n - 1];

    int32_t branch[3][kHbeChunk];
    for (int b = 0; b < 3; b++) {
        int32_t* acc = HBE.accumulator[channel][b];
        const int16_t* in = b == 0 ? x : interpolated;
        // Tap by tap over the chunk, so that the overlap-add vectorises.
        for (int k = 0; k < kTaps[b]; k++) {
            const int32_t tap = w[kFirst[b] + k];
            for (int32_t i = 0; i < n; i++)
                acc[i + k] += tap * in[i];
        }
        for (int32_t i = 0; i < n; i++)
            branch[b][i] = acc[i] >> 14;
        memmove(acc, acc + n, (148 - n) * sizeof(int32_t));
        memset(acc + 148 - n, 0, n * sizeof(int32_t));
    }
    int32_t fadePosition = HBE.fadePosition;
    if (fadePosition >= kFadeLength) {
        for (int32_t i = 0; i < n; i++) {
            const int64_t high = static_cast<int64_t>(w[0]) * branch[0][i]
                + static_cast<int64_t>(w[1]) * branch[1][i]
                + static_cast<int64_t>(w[2]) * branch[2][i]
                + static_cast<int64_t>(w[3]) * interpolated[i];
            x[i] = vexa_clamp16(x[i] + (high >> 14));
        }
        return;
    }
    for (int32_t i = 0; i < n; i++) {
        const int64_t high = static_cast<int64_t>(w[0]) * branch[0][i]
            + static_cast<int64_t>(w[1]) * branch[1][i] + static_cast<int64_t>(w[2]) * branch[2][i]
            + static_cast<int64_t>(w[3]) * interpolated[i];
        int16_t out = vexa_clamp16(x[i] + (high >> 14));
        if (fadePosition < kFadeLength)
            out = fade_in(x[i], out, fadePosition++);
        x[i] = out;
    }
}

void HighBandExpansion(int16_t* left, int16_t* right, int32_t channels, int32_t count)
{
    for (int32_t done = 0; done < count; done += kHbeChunk) {
        const int32_t n = count - done < kHbeChunk ? count - done : kHbeChunk;
        DoHBE(0, left + done, n);
        if (channels == 2)
            DoHBE(1, right + done, n);
        // The fade advances per frame, shared by both channels.
        const int32_t step = n < HBE.fadeCounter ? n : HBE.fadeCounter;
        HBE.fadeCounter -= step;
        HBE.fadePosition += step;
    }
}

int32_t ZJX_3DA_Init(Zjx3daRecord* record)
{
    if (record == nullptr)
        return 0;
    SetSamplingRate(record->sampleRate);
    switch (record->code) {
    case kZjx3daHeadsetBass:
    case kZjx3daSpeakerBass:
        InitEnhanceBass(record->code);
        return 1;
    case kZjx3daHighBand:
        InitHighBandExpansion();
        return 1;
    default:
        return 0;
    }
}

int32_t ZJX_3DA_Effect(Zjx3daRecord* record)
{
    if (record == nullptr || record->inLeft == nullptr || record->inRight == nullptr)
        return 0;
    switch (record->code) {
    case kZjx3daHeadsetBass:
    case kZjx3daSpeakerBass:
        EnhanceBass(record->code, record->inLeft, record->inRight, record->frames);
        return 1;
    case kZjx3daHighBand:
        HighBandExpansion(record->inLeft, record->inRight, record->channels, record->frames);
        return 1;
    default:
        return 0;
    }
}

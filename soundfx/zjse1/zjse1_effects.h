// Bass and high-band effects behind the dispatcher of the bass, high-band and headphone
// plug-in: headset low-bass enhancement (code 6), speaker low-bass enhancement (code 7)
// and high-band expansion (code 5), all on separate left/right sample halves in place.
#pragma once

#include <cstdint>

constexpr int32_t kZjx3daHighBand = 5;
constexpr int32_t kZjx3daHeadsetBass = 6;
constexpr int32_t kZjx3daSpeakerBass = 7;

// Dispatcher record: processing is in place, so the output pointers equal the inputs.
struct Zjx3daRecord {
    int32_t code;
    int16_t* inLeft;
    int16_t* inRight;
    int16_t* outLeft;
    int16_t* outRight;
    int32_t channels;
    int32_t sampleRate;
    int32_t reference; // constant 16000
    int32_t frames;
    int32_t control0; // 0
    int32_t control1; // 1
};

// Low-bass enhancement state of both variants.
struct LbeParam {
    int16_t work[96]; // bass work area and the dry copies of one chunk
    int32_t history[66];
    int32_t headsetGain;  // Q13, 8192 = 1.0, floor 4096
    int32_t headsetClips; // clip counter of the last chunk
    int32_t gainStep;     // gain change per chunk (-1 while recovering)
    int32_t recovery;     // chunks without clipping
    int32_t reduced;      // set once the gain has been reduced
    int32_t speakerGain;  // Q13, 8192..12288
    int32_t speakerClips;
    int32_t envelope[10]; // harmonic generator envelopes per filter instance
    int32_t fadeCounter;  // start fade: counts down from 4096
    int32_t fadePosition; // start fade: ramp position 0..4096
    int32_t quietRun;     // input samples in a row within the dither level, up to 4096
    int32_t residue[2];   // per side, what the output held when the chain was put at rest
    int32_t residueFade;  // samples left of the residue's fade-out (0: none)
};

// High-band expansion state.
struct HbeState {
    int32_t accumulator[2][3][148]; // per channel, per branch, overlap-add
    int16_t interpolation[2][2];    // per channel, the last two input samples
    int32_t coefficients[24];       // 4 mixing weights, then 20 FIR words
    int32_t fadeCounter;
    int32_t fadePosition;
};

extern LbeParam strcLBEParam;
extern HbeState HBE;

int32_t ZJX_3DA_Init(Zjx3daRecord* record);
int32_t ZJX_3DA_Effect(Zjx3daRecord* record);

void InitHarmonicsGeneration();
void FeedbackEx(
    int instance, int16_t* buffer, int32_t count, int32_t attack, int section, int replace);
void GenerateHarmonics(int instance, int16_t* buffer, int32_t count);
void InitEnhanceBass(int32_t code);
void EnhanceBass(int32_t code, int16_t* left, int16_t* right, int32_t count);
void InitHBE();
void InitHighBandExpansion();
void DoHBE(int channel, int16_t* samples, int32_t count);
void HighBandExpansion(int16_t* left, int16_t* right, int32_t channels, int32_t count);

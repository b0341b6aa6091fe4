// Viterbi decoder of the SBAS data symbols: the rate-1/2, constraint-length-7 convolutional
// code with generators 171 and 133 (octal). Decoding runs on across calls: path metrics, a
// 35-step traceback window, the last 70 received symbols and the re-encoder state live in a
// 416-byte memory block the caller owns, so the bits of a call lag its symbols by 35 bits.
#pragma once

#include <cstdint>

struct TpMeViterbiMem {
    int8_t metrics[64];
    uint8_t window[35][8]; // survivor decisions, bit s of a step = decision of state s
    int8_t history[70];    // last received symbols, +1 for a 0, -1 for a 1
    uint8_t encoder;       // re-encoder shift register, newest bit in bit 0
    uint8_t spare;
};
static_assert(sizeof(TpMeViterbiMem) == 416, "decoder memory block");

uint32_t Parity32(uint32_t x);

class TpMeViterbi {
public:
    static constexpr int kWindow = 35;
    static constexpr int kHistory = 70;
    static constexpr int kMaxSteps = 250;

    static void Reset(TpMeViterbiMem* mem);
    // n steps of symbol pairs (2n soft values) into n bits, continuing the trellis in metrics
    // and window.
    static void Decode(
        int n, const int8_t* symbols, uint8_t* bits, int8_t* metrics, uint8_t (*window)[8]);
    // a hard symbols packed 32 per word, most significant bit first, decoded into the same
    // words (bits 0..249, most significant first); returns the re-encoded symbol errors.
    static uint16_t DecodeBits(uint16_t a, uint32_t* words, bool reset, TpMeViterbiMem* mem);
};

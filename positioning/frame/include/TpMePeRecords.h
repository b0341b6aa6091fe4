// Small records shared by the measurement engine and the position engine for the hand-over of
// signal measurements, with their clear/copy operations and the diagnostic dump of a block.
#pragma once

#include <cstdint>

#include "TpUtlSet.h"

struct TpMePeShort {
    uint16_t value = 0;
    void Clear() { value = 0; }
};

// A pair of 16-bit values copied as a unit.
struct TpMePeShortPair {
    TpMePeShort first;
    TpMePeShort second;
    void Assign(const TpMePeShortPair& other) { *this = other; }
};

struct TpMeasHeader {
    int16_t field[5] = {};
    uint32_t word = 0;
    void Clear();
    void Assign(const TpMeasHeader& other);
};

// Signal id that ends a measurement list.
constexpr uint16_t TP_SIG_ID_END = 4095;

// One signal measurement of a block. An error of DBL_MAX or more means "no estimate".
struct TpMePeSigMeas {
    uint16_t sigId = TP_SIG_ID_END;
    TpUtlSet flags; // bits 1..6 and 8..12: CL SL BL FL STL CSP EP SS DLY XCOR ADR
    uint32_t epochCount = 0;
    float ss = 0.0f;      // signal strength
    double rstBias = 0.0; // seconds
    double rstBiasErr = 0.0;
    double cph = 0.0; // carrier phase, metres
    double cphErr = 0.0;
    double dop = 0.0; // Doppler as a fractional frequency
    double dopErr = 0.0;

    // Dumps the measurement at levels 87 and 78 with the given text.
    void Log(const char* text) const;
};

struct TpMePeSigMeasBlock {
    static constexpr int kMaxMeas = 24;
    uint32_t timeLms = 0;
    TpMePeSigMeas meas[kMaxMeas];

    // Logs the count of code-locked measurements and dumps every measurement up to the end
    // marker (or all 24 when there is none).
    void Log() const;
};

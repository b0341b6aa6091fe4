// What a channel's signal-processing object reports about one satellite to the measurement
// manager: one signal measurement (TpMeSigMeas) or one block of demodulated data bits
// (TpMeDataBits), both plain value records with their flags in an inline set; the bit-age
// record of a measurement slot; and the time-rounding helpers of the measurement manager and
// the measurement Kalman filter (seconds in, seconds out).
#pragma once

#include <cstdint>

#include "TpUtlSet.h"

class TpUtlSlogCodec;
class TpUtlSlogOutput;

// Flag bits of a signal measurement.
enum : uint32_t {
    TP_SIGMEAS_SS = 1,       // signal strength valid
    TP_SIGMEAS_PROP = 2,     // code peak propagated from an older measurement
    TP_SIGMEAS_BITSYNC = 3,  // bit synchronisation achieved
    TP_SIGMEAS_TIME = 4,     // measurement time valid
    TP_SIGMEAS_PEAK = 5,     // code peak valid
    TP_SIGMEAS_DOP = 6,      // Doppler valid
    TP_SIGMEAS_CPH = 7,      // carrier phase valid
    TP_SIGMEAS_EPOCH = 8,    // epoch count valid
    TP_SIGMEAS_NAV = 9,      // navigation data synchronised
    TP_SIGMEAS_BITTIME = 10, // bit timing trusted
    TP_SIGMEAS_MODE1 = 11,   // channel-mode markers, copied through
    TP_SIGMEAS_MODE2 = 12,
    TP_SIGMEAS_OUT = 13,     // copied into the position engine's record
    TP_SIGMEAS_HELD = 14,    // a held measurement, not a live channel report
    TP_SIGMEAS_XCOR = 15,    // cross-correlation suspect
    TP_SIGMEAS_CHECK = 16,   // fresh acquisition result still to check against the aid
    TP_SIGMEAS_GLO_BIT = 17, // GLONASS bit timing confirmed
};

struct TpMeSigMeas {
    uint8_t svId = 0;
    uint8_t groupFlag = 0; // taken as part of a channel group
    uint8_t channel = 255;
    TpUtlSet flags;
    uint32_t refWord = 0; // copied through from the channel report
    float ss = 0.0f;      // dBm
    uint32_t epochCount = 0;
    uint32_t epochCount2 = 0;
    double dop = 0.0; // fraction of the carrier frequency
    double dopUnc;
    double cph = 0.0;
    float cphUnc;
    float codePeak = 0.0f; // sub-millisecond offset of the correlation peak, seconds
    float codePeakUnc;
    double propTime = 0.0; // seconds a held peak has been carried forward
    double measTime = 0.0; // chip time scale, seconds
    float acqSnr = -1.0f;
    float acqRatio = 7000.0f;
    // The last moment time, epoch count and Doppler were all valid (kept by Init).
    uint32_t lastGoodEpoch = 0;
    double lastGoodTime = 0.0;
    double lastGoodDop = 0.0;
    double lastGoodDopUnc = 0.0;
    uint8_t lastGoodValid = 0;
    uint32_t acqMode = 0; // 0..7; 2 and 5 high sensitivity, 6 a further mode with an SNR

    explicit TpMeSigMeas(uint8_t id = 0);
    TpMeSigMeas(const TpMeSigMeas& other) : TpMeSigMeas(0) { Assign(other); }
    TpMeSigMeas& operator=(const TpMeSigMeas& other)
    {
        Assign(other);
        return *this;
    }

    // The defaults; the last-good sample stays but is marked invalid.
    void Init(uint8_t id);
    // Every field but the last-good sample; the flag set made anew as a copy of the other's.
    void Assign(const TpMeSigMeas& other);
    // The same, writing the flag words into the existing set.
    void AssignInto(const TpMeSigMeas& other);
    // Compact record type 1, sub-type 7, when compact records are wanted.
    void Log(TpUtlSlogOutput* output = nullptr) const;

private:
    void CopyValues(const TpMeSigMeas& other);
};

// Flag bits of a data-bit block.
enum : uint32_t {
    TP_DATABITS_FLL = 1,         // bits of the frequency-locked demodulator (else phase-locked)
    TP_DATABITS_EPOCH_RESET = 2, // the channel's epoch counter will reset
    TP_DATABITS_UNRELIABLE = 3,
    TP_DATABITS_VALID = 4,
    TP_DATABITS_MEANDER_OFF = 6, // GLONASS: 20-ms data bits, not 10-ms symbols
    TP_DATABITS_TIMEMARK_OFF = 7,
};

struct TpMeDataBits {
    static constexpr int kWords = 8;

    uint8_t channel = 0;
    uint16_t svId = 0;
    TpUtlSet flags;
    uint8_t bitCount = 0;       // GLONASS: 10-ms symbols
    uint32_t endEpoch = 0;      // channel epoch count (ms) at the end of the block
    uint32_t endRef = 0;        // second millisecond count at the end of the block
    double endTime = 0.0;       // seconds
    uint32_t bits[kWords] = {}; // first bit in the most significant position
    uint32_t weak[kWords] = {}; // one bit per data bit: weak

    void Clear();
    void Assign(const TpMeDataBits& other);
    // Most bits a block of the satellite's system may carry (0 for an unknown id, whose
    // blocks are always an assertion when logged).
    [[nodiscard]] static int MaxBits(uint16_t svId);
    // Fills the caller's record (type 3, sub-type 6); writes it when asked and wanted. A bit
    // count above its system's limit is an assertion.
    void Log(TpUtlSlogCodec& record, bool write, TpUtlSlogOutput* output = nullptr) const;
    void Log(TpUtlSlogOutput* output = nullptr) const;
};

// Per measurement slot: when a satellite last reported bit synchronisation.
struct TpMeBitAge {
    uint8_t svId = 0xFF;
    uint32_t timeS = 0xFFFFFFFFu; // whole seconds; all ones when never
};

double TpMeTimeAdd(double a, double b);
// The millisecond part inside a 20-ms data bit.
double TpMeTimeInBit(double x);
// x modulo 20 ms (or 1 ms), truncated toward zero; with positive, a negative result is
// brought into [0, period).
double TpMeTimeMod20ms(double x, bool positive);
double TpMeTimeMod1ms(double x, bool positive);

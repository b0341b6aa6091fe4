// The measurement set the measurement engine hands to the position engine each cycle: the
// chip millisecond of the set and up to 24 satellite records ended by satellite id 4095.
// The position engine keeps the sets it is given by value (current, previous, hold-over).
#pragma once

#include <cstdint>

#include "TpUtlSet.h"

// Satellite id that ends the list of a measurement set.
constexpr uint16_t TP_MEAS_SV_END = 4095;

// Status flag bits of a satellite record (bit numbers in its flag set).
enum : uint32_t {
    TP_MEAS_CL = 1, // code lock: the measurement is usable
    TP_MEAS_SL = 2,
    TP_MEAS_BL = 3,
    TP_MEAS_FL = 4,
    TP_MEAS_STL = 5,
    TP_MEAS_CSP = 6,
    TP_MEAS_EP = 8,
    TP_MEAS_SS = 9,
    TP_MEAS_DLY = 10,
    TP_MEAS_XCOR = 11,
    TP_MEAS_ADR = 12,
};

// One satellite's measurement.
struct TpMeasSv {
    uint16_t svId = TP_MEAS_SV_END; // 1..32 GPS, 52..65 GLONASS channels, 66..70 QZSS
    TpUtlSet flags;
    uint32_t multipath = 0; // 0 none, 1 low, 2 medium, 3 high
    uint32_t epochCount = 0;
    float power = 0.0f;  // dBm
    double rxTime = 0.0; // received time, seconds of the GPS week
    double range = 0.0;
    double rangeRate = 0.0;
    double range2 = 0.0;
    double range2Rate = 0.0;
    double variance = 0.0;
    double rxTimeErr = 0.0; // seconds
    double cph = 0.0;       // carrier phase, metres
    double dop = 0.0;       // Doppler as a fraction of the carrier frequency
    double dopErr = 0.0;
    uint32_t smoothCount = 0;
    double smoothSubMs = 0.0;
    double smoothTimeMs = 0.0;

    bool IsUsable() const { return flags.IsSet(TP_MEAS_CL); }
    // Back to the empty record (end marker id).
    void Reset() { *this = TpMeasSv{}; }
    void Assign(const TpMeasSv& other) { *this = other; }
};

// One measurement set.
struct TpMeas {
    static constexpr int kMaxSv = 24;

    uint32_t timeLms = 0; // chip milliseconds
    uint16_t sleepCount = 0;
    uint16_t runCount = 0;
    uint16_t measCount = 0;
    uint8_t constellation = 0;
    uint8_t powerState = 0; // 12, 13 full power; 14, 15 power save
    TpMeasSv sv[kMaxSv];

    TpMeas() = default;
    // Empty set at the given chip time.
    void Reinit(uint32_t lms)
    {
        Clear();
        timeLms = lms;
    }
    void Clear() { *this = TpMeas{}; }
    void Assign(const TpMeas& other) { *this = other; }
    // Number of entries before the end marker (at most 24).
    int Count() const
    {
        int n = 0;
        while (n < kMaxSv && sv[n].svId != TP_MEAS_SV_END)
            ++n;
        return n;
    }
};

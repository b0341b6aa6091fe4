// The report a raw-measurement request receives: per GPS satellite the quantities of a
// SET-assisted measurement (C/N0, Doppler, code phase in whole and fractional chips,
// multipath indicator, pseudorange RMS error index) and the GPS time of week they belong to.
// Filled by the engine in the caller's storage; the callback borrows it for the call.
#pragma once

#include <cstdint>

class TpPeMeasReport {
public:
    static constexpr int kMaxEntries = 12;
    static constexpr uint16_t kNoAccuracy = 0xFFFF;

    struct Entry {
        uint32_t svIndex = 0;    // satellite id - 1 (0..31)
        uint32_t cn0 = 0;        // C/N0 in dB-Hz less 4
        int32_t doppler = 0;     // units of 0.2 Hz
        uint32_t wholeChips = 0; // 0..1022
        uint32_t fracChips = 0;  // units of 1/1024 chip, 0..1023
        uint32_t multipath = 0;  // 0 none or unknown, 1 low, 2 medium, 3 high
        uint32_t rmsIndex = 0;   // pseudorange RMS error index 0..63
        uint32_t reserved = 0;
    };

    uint32_t timeUncMs = 0;
    uint32_t towMod4hMs = 0; // time of week modulo 14400000 ms
    uint32_t towMs = 0;      // 0..604799999
    uint16_t accuracy = kNoAccuracy;
    uint32_t count = 0; // 0..12
    Entry entries[kMaxEntries];
};

static_assert(sizeof(TpPeMeasReport::Entry) == 32, "eight 32-bit words per entry");

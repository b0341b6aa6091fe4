// Records between the position engine and the measurement engine besides the measurement set:
// satellite aid (per satellite and the set of 36 with its time and uncertainties), the data-bit
// block, the navigation data blocks handed to the position engine (GPS data bits, SBAS
// message, GPS subframe, GLONASS string) and the signal-aid list. Value types: copied whole; a
// record that holds its own array keeps a pointer to it, which a copy re-points at its own.
#pragma once

#include <cstdint>

#include "TpUtlSet.h"

constexpr uint16_t TP_ME_SV_UNUSED = 4095;

struct TpMeSatAid {
    uint16_t svId = 0;
    uint32_t ageMs = 0;
    TpUtlSet signals; // bits 1..7: C, B, T, D, R, A, E
    double rxTimeOffsetS = 0.0;
    double rxTimeOffsetUncS = 0.0;
    double doppler = 0.0; // seconds per second
    double dopplerUnc = 0.0;
    double dopplerRate = 0.0;
    int16_t azimuth = 0;
    int16_t elevation = 0;
    uint32_t source = 4;

    // The defaults again on an existing record (the signal set cleared, not re-made).
    void Init();
    void Assign(const TpMeSatAid& other);
};

struct TpMeSatAidSet {
    static constexpr int kMax = 36;

    double gpsTimeS = 0.0;
    double gpsTimeUncS = 604800.0; // one week
    double glnsTimeS = 0.0;
    double glnsTimeUncS = 86400.0; // one day
    uint32_t refTimeMs = 0;
    TpMeSatAid aid[kMax];
    TpMeSatAid* list = aid; // always this record's own array

    TpMeSatAidSet() = default;
    TpMeSatAidSet(const TpMeSatAidSet& other) { Assign(other); }
    TpMeSatAidSet& operator=(const TpMeSatAidSet& other)
    {
        Assign(other);
        return *this;
    }
    void Assign(const TpMeSatAidSet& other);
};

struct TpMePeBitBlock {
    uint16_t count = 0;
    uint8_t bytes[256] = {};
    void Assign(const TpMePeBitBlock& other) { *this = other; }
};

struct TpMeGpsBitsBlock {
    uint16_t svId = 0;
    uint32_t firstBitMs = 0;
    uint16_t bitCount = 0;
    uint32_t bits[2] = {};
    uint32_t weak[2] = {};
    void Clear() { *this = TpMeGpsBitsBlock{}; }
};

struct TpMeSbasBlock {
    uint16_t svId = 0;
    uint8_t type = 0;
    uint32_t timeMs = 0;
    uint8_t flags = 0;
    uint32_t value = 0;
    uint8_t bits[32] = {};
    void Clear() { *this = TpMeSbasBlock{}; }
};

struct TpMeGpsSubframeBlock {
    uint16_t svId = 0;
    uint8_t subframe = 0;
    uint32_t towS = 0;
    uint32_t words[10] = {}; // bit 31 marks a parity failure
    void Clear() { *this = TpMeGpsSubframeBlock{}; }
};

struct TpMeGlonassStringBlock {
    uint16_t svId = 0;
    int8_t frequency = 0;
    uint16_t flags = 0;
    uint32_t timeOfDay = 0;
    uint16_t refCount = 0;
    uint32_t bits[3] = {};
    void Clear() { *this = TpMeGlonassStringBlock{}; }
    // Compact record type 18, sub-type 1, with a value of the caller's.
    void Log(uint64_t extra) const;
};

// Bit aiding: the navigation words a GPS satellite is predicted to send from a start time on: 20 words (two
// subframes), each with the 30 transmitted bits at 29..0 (29 sent first, 5..0 the parity); bit
// 30 set: the parity could not be predicted; bit 31 set: the data are unknown.
struct TpPePredBits {
    static constexpr int kWords = 20;
    uint8_t wordCount = kWords;
    uint16_t svId = 0;
    TpUtlSet set;
    uint32_t startMs = 0;
    uint32_t words[kWords] = {};
};

struct TpMeSigAidList {
    static constexpr int kMax = 70;
    uint16_t count = 0;
    struct Entry {
        uint16_t svId;
        uint16_t flags; // bit 0 R, 1 F, 2 B, 11 P
    } entries[kMax] = {};
    // Compact record type 19, sub-type 2.
    void Log() const;
};

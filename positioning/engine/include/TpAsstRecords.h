// Assistance records in broadcast integer scaling, exchanged between the engine API, the
// assistance-data managers and the network clients.
#pragma once

#include <cstdint>

// Ephemeris: 35 32-bit words (satellite index = number - 1, derived-from-PQY flag, a spare
// word, then the broadcast fields in order).
struct TpAsstEph {
    static constexpr int kWords = 35;
    int32_t words[kWords] = {};
};
static_assert(sizeof(TpAsstEph) == 140, "ephemeris record is 140 bytes");

// Almanac of one satellite.
struct TpAsstAlm {
    uint8_t satellite = 0;
    uint8_t spare = 0;
    uint16_t e = 0;
    uint8_t toa = 0;
    int16_t deltaI = 0;
    int16_t omegaDot = 0;
    uint32_t sqrtA = 0;
    int32_t omega0 = 0;
    int32_t omega = 0;
    int32_t m0 = 0;
    int16_t af1 = 0;
    int16_t af0 = 0;
    uint16_t week = 0;
    uint16_t health = 0;
};
static_assert(sizeof(TpAsstAlm) == 36, "almanac record is 36 bytes");

// One SBAS satellite of the SBAS manager's table: PRN, longitude in degrees (positive
// westward) and its 16-bit companion word, which the data query reports as the health.
struct TpAsstSbasSat {
    uint8_t prn = 0;
    float longitudeDeg = 0.0f;
    uint16_t health = 0;
};

// Klobuchar ionosphere model.
struct TpAsstIono {
    int8_t alpha[4] = {};
    int8_t beta[4] = {};
};

// GPS-UTC model.
struct TpAsstUtc {
    int32_t a1 = 0;
    int32_t a0 = 0;
    uint8_t tot = 0;
    uint8_t wnt = 0;
    int8_t dtls = 0;
    uint8_t wnlsf = 0;
    uint8_t dn = 0;
    int8_t dtlsf = 0;
};

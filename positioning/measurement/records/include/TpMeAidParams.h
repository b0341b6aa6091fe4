// The aid parameter record: where a satellite's signal should be, as the search window
// manager answers it for one chip time: Doppler and its uncertainty and rate, the code time
// and its uncertainty, the signal strength, and which parts of the timing are known.
#pragma once

#include <cfloat>
#include <cstdint>

#include "TpUtlSet.h"

// Flag bits of an aid parameter record.
enum : uint32_t {
    TP_AIDPAR_CODE_MEAS = 1, // code time from the satellite's own (decoded) measurement
    TP_AIDPAR_SS = 2,        // signal strength valid
    TP_AIDPAR_NAV = 3,       // navigation data synchronised
    TP_AIDPAR_BIT_TIME = 4,  // time known from aiding to better than a data bit
    TP_AIDPAR_AID_DOP = 5,   // Doppler taken from aiding
    TP_AIDPAR_AIDED = 6,     // filled by GetMeAidParams
};

struct TpMeAidParams {
    TpUtlSet flags;
    float ss = -180.0f;
    double dop = 0.0;
    double dopUnc = DBL_MAX;
    double dopRate = 0.0;
    double aidDopUnc = DBL_MAX;
    double codeTime = 0.0; // seconds
    double timeUnc = DBL_MAX;
    uint8_t flagA = 0;
    uint8_t bitAligned = 0; // the code time is placed within a 20 ms data bit

    void Clear() { *this = TpMeAidParams(); }
    void Assign(const TpMeAidParams& other) { *this = other; }
};

// The LCS client's answer to the daemon's cell request in the location-server tests: a current
// GSM or WCDMA serving cell as suplapi_setreflocation carries it.
#ifndef TP_TESTS_LBS_LCS_CELL_H
#define TP_TESTS_LBS_LCS_CELL_H

#include "lcs_test_client.h"

namespace lbs_test {

inline lcstest::Msg ServingGsmCell(uint16_t mcc, uint16_t mnc, uint16_t lac, uint16_t ci)
{
    uint8_t cell[LCSAPI_CELLINFO_SIZE] = {};
    LcsApiPut32(cell, 1); // GSM
    LcsApiPut16(cell + 8, mcc);
    LcsApiPut16(cell + 10, mnc);
    LcsApiPut16(cell + 12, lac);
    LcsApiPut16(cell + 14, ci);
    LcsApiPut32(cell + 56, 1); // current
    return lcstest::Msg(SUPLAPI_SETREFLOCATION).Int(0).Data(cell, sizeof cell);
}

// A current WCDMA serving cell.
inline lcstest::Msg ServingWcdmaCell(uint16_t mcc, uint16_t mnc, uint32_t identity)
{
    uint8_t cell[LCSAPI_CELLINFO_SIZE] = {};
    LcsApiPut32(cell, 2); // WCDMA
    LcsApiPut16(cell + 8, mcc);
    LcsApiPut16(cell + 10, mnc);
    LcsApiPut32(cell + 12, identity);
    LcsApiPut32(cell + 56, 1); // current
    return lcstest::Msg(SUPLAPI_SETREFLOCATION).Int(0).Data(cell, sizeof cell);
}

} // namespace lbs_test

#endif

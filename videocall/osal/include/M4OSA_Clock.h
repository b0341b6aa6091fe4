// The clock of the OS abstraction (component 0x84).
#ifndef M4OSA_CLOCK_H
#define M4OSA_CLOCK_H

#include "M4OSA_Types.h"

#define M4WAR_TIMESCALE_TOO_BIG ((M4OSA_ERR)0x40840001)

struct M4OSA_Date {
    M4OSA_UInt32 timeScale;
    M4OSA_UInt32 time;
    M4OSA_UInt32 referenceYear;
};

// Time of day in units of 1/scale second, kept to 31 bits (it wraps); scales above 10000 give
// M4WAR_TIMESCALE_TOO_BIG with the value computed all the same.
[[nodiscard]] M4OSA_ERR M4OSA_clockGetTime(M4OSA_Int32* time, M4OSA_UInt32 scale);
// Milliseconds since 1970 (reference year 1970) or since 2000 (reference year 2000), 32 bits.
[[nodiscard]] M4OSA_ERR M4OSA_clockGetDate(
    M4OSA_Date* date, M4OSA_UInt32 scale, M4OSA_UInt32 referenceYear);

#endif

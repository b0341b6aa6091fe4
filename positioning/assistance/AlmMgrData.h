// The built-in default almanac rows and the built-in GLONASS channel plan.
#pragma once

#include <cstdint>

#include "AlmMgr.h"

// Channel (-7..6) of GLONASS slots 1..24.
extern const int8_t kTpGlnsChannelOfSlot[24];
// Fill rows (room for 32, 1 and 24) and return the count.
int TpDefaultGpsAlm(TpPeAlmEntry* rows);
int TpDefaultQzssAlm(TpPeAlmEntry* rows);
int TpDefaultGlnsAlm(TpPeAlmEntry* rows);

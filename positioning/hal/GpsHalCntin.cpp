// Placeholder of the CNTIN session: nothing is opened and no reference frequency is offered.
#include "GpsHalCntin.h"

int GpsHalCntinOpen(GpsHalConfig*) { return -1; }

void GpsHalCntinClose(GpsHalConfig*) { }

int GpsHalRefFreqOn(GpsHalConfig*) { return -1; }

int GpsHalRefFreqQuery(GpsHalConfig*) { return -1; }

int GpsHalRefFreqOff(GpsHalConfig*) { return -1; }

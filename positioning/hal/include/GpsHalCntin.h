// Reference-frequency (CNTIN) session over the modem's AT port. The session itself is not part
// of this build yet: these entry points keep the platform's start/stop order and answer
// "not available" so the engine sees no reference frequency.
#ifndef TPHAL_GPSHALCNTIN_H
#define TPHAL_GPSHALCNTIN_H

struct GpsHalConfig;

[[nodiscard]] int GpsHalCntinOpen(GpsHalConfig* platform); // -1: not available
void GpsHalCntinClose(GpsHalConfig* platform);
[[nodiscard]] int GpsHalRefFreqOn(GpsHalConfig* platform); // -1: not available
int GpsHalRefFreqQuery(GpsHalConfig* platform);
[[nodiscard]] int GpsHalRefFreqOff(GpsHalConfig* platform);

#endif

// Reference-frequency (CNTIN) session over the modem's AT port: the modem's clock output and its
// cell-registration reports are switched with AT commands through the control-plane adapter,
// and the "+CREG: " reports decide whether the network reference is good and stable or
// unstable, which goes to the engine as a reference-frequency status event. Without the
// control-plane adapter (no AT channel) every operation does nothing and answers 0.
#ifndef TPHAL_GPSHALCNTIN_H
#define TPHAL_GPSHALCNTIN_H

struct GpsHalConfig;
struct GpsHal3GPPATSender;

// Stability of the reference as the reports tell it.
enum : int { GPSHAL_CNTIN_UNKNOWN = 0, GPSHAL_CNTIN_STABLE = 1, GPSHAL_CNTIN_UNSTABLE = 2 };

// Platform start and stop: the "+CREG: " forward and the modem clock output on, then off.
int GpsHalPlatfRefFreqOpen(GpsHalConfig* platform);
void GpsHalPlatfRefFreqClose(GpsHalConfig* platform);
// The engine's requests: registration reports on with a query, a query, both off. Each answers
// 1 when its commands went to the adapter, 0 without an AT channel.
int GpsHalRefFreqOn(GpsHalConfig* platform);
int GpsHalRefFreqQuery(GpsHalConfig* platform);
int GpsHalRefFreqOff(GpsHalConfig* platform);
// A "+CREG: " report from the modem (the forwarded unsolicited result).
void GpsHalPlatfRefFreqAtRecv(GpsHal3GPPATSender* sender, const char* text, int length);
// The stability machine with one report (good: registered, home or roaming).
void GpsHalRefFreqUpdate(GpsHalConfig* platform, bool good);
// The network time query of the sync-in handling: nothing to ask, answers 0 (success).
int GpsHalNetTimeQuery(GpsHalConfig* platform);
// The stability state (for inspection).
int GpsHalRefFreqState();

#endif

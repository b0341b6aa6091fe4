// The WLAN scan thread of the location-server adapter: the daemon has no WLAN interface of its
// own, so a thread runs the platform's supplicant control tool through the shell ("PREFIX scan",
// a second's wait, then "PREFIX scan_results >FILE") and tells the reactor through a socket
// pair when the result file is ready. The reactor sends the thread one command byte at a time:
// 0 quit, 1 start scanning (a scan at once, then one every interval), 2 stop scanning.
#ifndef TPHAL_GPSHALLBSWLAN_H
#define TPHAL_GPSHALLBSWLAN_H

#include <cstdint>

struct GpsHalConfig;

constexpr int LBSHAL_WLAN_CMD_SIZE = 270;

// Starts the thread (not scanning) and watches the reactor's end: 0, or -1 with nothing running.
[[nodiscard]] int HalLbsWlanStart(
    void (*dataReady)(), const char* file, const char* cmd, int intervalS);
// The write results of the command bytes.
int HalLbsWlanScanStart();
int HalLbsWlanScanStop();
// Ends the thread (after the scan it may be running) and the reactor's watch.
void HalLbsWlanQuit();
// The reactor callback of the reactor's end: the notice byte, then the data-ready callback.
int HalLbsWlanDataReady(GpsHalConfig* platform, int fd, uint32_t which);
// The two descriptors (reactor's end, thread's end; -1 when none), for tests and diagnostics.
void HalLbsWlanControl(int* reactorEnd, int* threadEnd);

#endif

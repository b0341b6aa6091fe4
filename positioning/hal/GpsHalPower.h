// Chip power control: the reset line (0) and the standby line (1) of the measurement chip,
// driven through sysfs-style value files or the state file of an rfkill switch.
#ifndef TPHAL_GPSHALPOWER_H
#define TPHAL_GPSHALPOWER_H

#include <cstddef>

struct GpsHalConfig;

constexpr int GPSHAL_LINE_RESET = 0;
constexpr int GPSHAL_LINE_STANDBY = 1;

int GpsHalGpioOpen(GpsHalConfig* platform, int line);
int GpsHalGpioRead(GpsHalConfig* platform, int line);
void GpsHalGpioSet(GpsHalConfig* platform, int line);
void GpsHalGpioClear(GpsHalConfig* platform, int line);
void GpsHalPowerOn(GpsHalConfig* platform);
void GpsHalPowerOff(GpsHalConfig* platform);
void GpsHalReleaseReset(GpsHalConfig* platform);

// Looks the rfkill switch of a type up under /sys/class/rfkill; 0 when found, 1 otherwise.
int GpsHalRfkillFind(const char* type, char* path, size_t size);
// The same under another class directory.
int GpsHalRfkillFindIn(const char* classDir, const char* type, char* path, size_t size);

// The power keys of the additional hal chain; 1 when the key was one of them.
int GpsHalPowerConfigKey(GpsHalConfig* platform, const char* key, const char* value);

#endif

// Lifecycle of the platform object: open/close with the job, start/stop with each engine run,
// the start and stop handler lists other parts hook into, the millisecond clock, and the small
// operations on the two SUPL connection records.
#ifndef TPHAL_GPSHALPLATFORM_H
#define TPHAL_GPSHALPLATFORM_H

#include <cstdint>

struct GpsHalConfig;
struct GpsHalSuplConn;

typedef void (*GpsHalHandler)(GpsHalConfig* platform, void* userData);

constexpr int GPSHAL_HANDLER_SLOTS = 10;

void GpsHalOpen(GpsHalConfig* platform);
void GpsHalClose(GpsHalConfig* platform);
[[nodiscard]] int GpsHalStart(
    GpsHalConfig* platform); // 0, or 1 when the chip link could not be opened
void GpsHalStop(GpsHalConfig* platform);

void GpsHalAddStartHandler(GpsHalHandler handler, void* userData);
void GpsHalAddStopHandler(GpsHalHandler handler, void* userData);
void GpsHalClearHandlers();

uint32_t GpsHalGetMs();
uint32_t GpsHalLastMs();

GpsHalSuplConn* GpsHalSuplFindByOwner(GpsHalConfig* platform, void* owner);
GpsHalSuplConn* GpsHalSuplFindByFd(GpsHalConfig* platform, int fd);
void GpsHalSuplRelease(GpsHalConfig* platform, void* owner);

// The engine's sensor list goes to a hook that has nothing to do on this platform.
void GpsHalSensorMaskHook(GpsHalConfig* platform, uint32_t mask);

#endif

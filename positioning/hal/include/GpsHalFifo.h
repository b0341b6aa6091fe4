// Named pipes of the daemon: the control FIFO whose one-line texts become control-text events,
// up to sixteen NMEA output channels that never block the daemon, and the SIGINT/SIGTERM slots
// that post the same text as the quit command.
#ifndef TPHAL_GPSHALFIFO_H
#define TPHAL_GPSHALFIFO_H

#include <cstdint>

struct GpsHalConfig;

extern const char GPSHAL_QUIT_TEXT[13]; // "$ptpctr,quit" with its NUL

int OpenFifo(GpsHalConfig* platform, const char* path, int flags);

void GpsHalCtrlPipeOpen(GpsHalConfig* platform);
void GpsHalCtrlPipeClose(GpsHalConfig* platform);
int GpsHalCtrlPipeRead(GpsHalConfig* platform, int fd, uint32_t which);

void GpsHalSignalsOpen(GpsHalConfig* platform);
void GpsHalSignalsClose(GpsHalConfig* platform);
int GpsHalQuitOnSignal(GpsHalConfig* platform, int signo, uint32_t which);

void GpsHalNmeaInit(GpsHalConfig* platform);
int GpsHalNmeaOpen(GpsHalConfig* platform);
void GpsHalNmeaWrite(GpsHalConfig* platform, int channel, const char* text, uint32_t length);
void GpsHalNmeaClose(GpsHalConfig* platform, int channel);

#endif

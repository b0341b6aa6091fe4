// The platform log: every shell line and every engine line handed to the shell goes through
// it, into a time-stamped file in the log directory or to the console, under one mutex because
// the auxiliary threads log too. Also the bounded string helpers the shell uses.
#ifndef TPHAL_GPSHALLOG_H
#define TPHAL_GPSHALLOG_H

#include <cstdarg>
#include <cstddef>

struct GpsHalConfig;

void GpsHalLog(GpsHalConfig* platform, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void GpsHalLogV(GpsHalConfig* platform, const char* format, va_list args);
void GpsHalLogRaw(GpsHalConfig* platform, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void GpsHalLogText(GpsHalConfig* platform, const char* text);
void GpsHalLogFormat(GpsHalConfig* platform, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void GpsHalPlatfCloseLogFile();

// The platform object lines go to when a caller gives none (set by open, cleared by close).
void GpsHalLogSetPlatform(GpsHalConfig* platform);

// Bounded copy/append: 0, 34 when the text was cut, 22 for a missing argument.
int TpStrCopy(char* dest, size_t size, const char* source);
int TpStrAppend(char* dest, size_t size, const char* source);

#endif

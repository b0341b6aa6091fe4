// The engine's files: the NVRAM image, the extended-ephemeris (CBEE) file and the predicted
// orbit (PQY) file. Paths are built once when the platform opens; the engine callbacks open,
// read, write and close them as whole-file sessions.
#ifndef TPHAL_GPSHALFILES_H
#define TPHAL_GPSHALFILES_H

#include <cstdint>

struct GpsHalConfig;

[[nodiscard]] int GpsHalMakeDirs(const char* path);
void GpsHalFilesOpen(GpsHalConfig* platform); // directories and paths, in the platform open order

[[nodiscard]] int GpsHalNvOpenWrite(GpsHalConfig* platform);
[[nodiscard]] int GpsHalNvOpenRead(GpsHalConfig* platform);
uint16_t GpsHalNvWrite(GpsHalConfig* platform, const void* bytes, uint16_t length);
uint16_t GpsHalNvRead(GpsHalConfig* platform, void* buffer, uint16_t size);
void GpsHalNvClose(GpsHalConfig* platform);
bool GpsHalNvIsOpen(const GpsHalConfig* platform);

[[nodiscard]] int GpsHalEeOpen(GpsHalConfig* platform);
uint16_t GpsHalEeRead(GpsHalConfig* platform, void* buffer, uint16_t size);
void GpsHalEeSeek(GpsHalConfig* platform, uint32_t offset);
void GpsHalEeClose(GpsHalConfig* platform);

[[nodiscard]] int GpsHalPqyOpen(GpsHalConfig* platform);
uint16_t GpsHalPqyRead(GpsHalConfig* platform, void* buffer, uint16_t size);
void GpsHalPqyClose(GpsHalConfig* platform);

#endif

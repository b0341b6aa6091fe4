// The chip link: one byte stream to the measurement chip, a raw serial port or (for test
// set-ups) a TCP connection. Received chunks become chip-byte events that point into a receive
// ring; the engine's outgoing bytes queue in a write ring that drains when the link is writable.
#ifndef TPHAL_GPSHALSERIAL_H
#define TPHAL_GPSHALSERIAL_H

#include <cstdint>

struct GpsHalConfig;

// Link statistics carried in the engine's fix status.
struct GpsHalLinkStats {
    uint32_t RXmal;
    uint32_t TXpackets;
    uint32_t RXpackets;
    uint32_t TXcrc;
    uint32_t RXcrc;
    uint32_t TXseq;
    uint32_t RXseq;
    uint32_t TXsecond;
    uint32_t RXsecond;
};
static_assert(sizeof(GpsHalLinkStats) == 36, "nine 32-bit counters");

void GpsHalPlatfSerialInit(GpsHalConfig* platform);
[[nodiscard]] int GpsHalPlatfSerialOpen(
    GpsHalConfig* platform, const char* portName, int32_t speed);
[[nodiscard]] int GpsHalPlatfTTYOpen(GpsHalConfig* platform, const char* device, int32_t speed);
[[nodiscard]] int GpsHalPlatfTcpOpen(GpsHalConfig* platform, const char* address, int port);
void GpsHalPlatfSerialWrite(GpsHalConfig* platform, const uint8_t* bytes, uint32_t length);
void GpsHalPlatfSerialClose(GpsHalConfig* platform);
void GpsHalSerialErrorsLog(GpsHalConfig* platform, const GpsHalLinkStats* stats);
void GpsHalSerialStatsReset(); // when an NMEA output opens

// Reactor callbacks of the link descriptor.
int GpsHalPlatfSerialReceive(GpsHalConfig* platform, int fd, uint32_t which);
int GpsHalPlatfSerialDrain(GpsHalConfig* platform, int fd, uint32_t which);

#endif

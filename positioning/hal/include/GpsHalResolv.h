// Host names resolved off the reactor: getaddrinfo blocks, so each query runs on a short-lived
// detached thread that hands the IPv4 socket address back through a socket pair the reactor
// watches. At most ten queries run at a time; a failed resolution answers 255.255.255.255.
#ifndef TPHAL_GPSHALRESOLV_H
#define TPHAL_GPSHALRESOLV_H

#include <cstdint>
#include <netinet/in.h>

struct GpsHalConfig;

constexpr int GPSHAL_RESOLV_SLOTS = 10;
constexpr int GPSHAL_RESOLV_HOST_SIZE = 256;

// Answer of a query on the reactor thread: (log context, address, user data).
typedef void (*GpsHalResolvCallback)(GpsHalConfig* log, const sockaddr_in* address, void* data);

// Starts a query: 0, or -1 when no slot, socket pair or thread could be had (no answer follows).
[[nodiscard]] int resolv_query(
    GpsHalConfig* log, const char* host, GpsHalResolvCallback callback, void* data);
// The reactor callback of a query's socket pair.
int resolv_answer(GpsHalConfig* platform, int fd, uint32_t which);

// Queries whose answer has not been handled yet (for tests and diagnostics).
int GpsHalResolvPending();

#endif

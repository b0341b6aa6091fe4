// Framebuffer dump daemon: serves the current screen contents, once, to a client of the
// "fbgrabd" local socket that init hands over. The dump is a 4-byte big-endian byte count and
// the raw pixels from the start of the framebuffer, with no other header.
#ifndef ZJX_FBGRAB_H
#define ZJX_FBGRAB_H

#include <cstddef>
#include <cstdint>

// The device the pixels come from.
#define FBGRAB_DEVICE_PATH "/dev/graphics/fb0"

// Name of the socket init creates for the daemon.
#define FBGRAB_SOCKET_NAME "fbgrabd"

constexpr size_t FBGRAB_HEADER_SIZE = 4;

// The dump header: the byte count, most significant byte first.
void fbgrab_encode_header(uint32_t byte_count, uint8_t header[FBGRAB_HEADER_SIZE]);

// The descriptor init passed in ANDROID_SOCKET_<name>, or -1 (errno set) when the variable is
// missing or not a decimal descriptor number.
[[nodiscard]] int fbgrab_get_control_socket(const char* name);

// Sends one dump on the connected socket. Returns 0 when every byte went out, -1 otherwise.
[[nodiscard]] int writefbgrabData(int socket);

// Listens on the socket and serves clients until one gets a full dump. Returns the exit
// status: 0 after that dump, 1 when the socket cannot be set up.
[[nodiscard]] int fbgrab_serve(int listen_socket);

// The whole daemon: socket from the environment, then the serving loop.
int fbgrab_main();

#endif

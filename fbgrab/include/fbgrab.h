// Framebuffer dump daemon: serves the current screen contents to the clients of the "fbgrabd"
// local socket that init hands over, and ends after the first dump that goes out in full. The dump is a 4-byte big-endian byte count and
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

// Listens on the socket and serves clients, several at once, until one gets a full dump. A
// client that takes no byte for 2 s is dropped. Returns the exit status: 0 after that dump, 1
// when the socket cannot be set up.
[[nodiscard]] int fbgrab_serve(int listen_socket);

// The whole daemon: socket from the environment, then the serving loop.
int fbgrab_main();

#endif

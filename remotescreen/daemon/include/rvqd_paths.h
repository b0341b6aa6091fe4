// Where zjrvqd and the core meet: the socket folder and the USB gadget serial port.
#pragma once

#include <string>

// The folder of the five local sockets: "/data/misc/zjrvq", or the folder named by the
// environment variable ZJRVQ_SOCKET_DIR when the service is started with one.
std::string rvqd_socket_dir();

constexpr const char RVQ_USB_PORT[] = "/dev/ttyGS1";
constexpr const char RVQ_FRAMEBUFFER[] = "/dev/graphics/fb0";

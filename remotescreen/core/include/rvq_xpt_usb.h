// The USB transport of the core: the PC's control and data packets arrive from zjrvqd on two
// local sockets, and the core's packets leave through the diag socket.
#pragma once

#include "rvq_core.h"

#include <string>

extern const RvqXptOps rvq_xpt_android_usb;

// The socket folder shared with zjrvqd: "/data/misc/zjrvq", or ZJRVQ_SOCKET_DIR when the
// service is started with one.
std::string rvq_xpt_socket_dir();

// Notices from the service: the USB cable was plugged or unplugged; a reset of the USB link
// (kept for a reset notice nothing sends).
void rvq_xpt_inform_usb_plug(int32_t plugged);
void rvq_xpt_inform_usb_reset(int32_t state);

// Simulated OMAP3 ISP camera for the device simulator: video nodes, the sensor, lens and flash
// sub-devices and the H3A statistics engines with their events, answering the V4L2 requests and
// the ISP driver's private requests on the descriptors that devsim hands out for "isp:" entries.
// The camera is described by a text file (see README.md); every request is recorded as a line.
#ifndef ZJX_PLATFORM_ISP_SIM_H
#define ZJX_PLATFORM_ISP_SIM_H

#include <cstddef>
#include <poll.h>

// Opens the simulated device at device_path described by config_path. The descriptor is an
// eventfd: readable while an event waits for VIDIOC_DQEVENT (poll reports it as POLLPRI).
// A second eventfd, isp_sim_buffer_fd, is readable while a filled buffer waits (POLLIN).
// Returns the descriptor, or -1 with errno set (ENOENT when the file describes no such device).
int isp_sim_open(const char* device_path, const char* config_path, int flags);

// Answers one ioctl on a descriptor returned by isp_sim_open. Returns 0 or -1 with errno set.
int isp_sim_ioctl(int fd, unsigned long request, void* argument);

// The buffer eventfd of a camera descriptor, or -1.
int isp_sim_buffer_fd(int fd);

// The memory behind a display node's buffers for mmap at offset, or -1 (not a display node, or
// the range lies outside the buffers the node allocated).
int isp_sim_map_fd(int fd, long long offset, size_t length);

// Forgets the descriptor (called before the real close). When the last simulated descriptor
// closes, the camera's state goes with it: the next open reads the description again.
void isp_sim_close(int fd);

#endif

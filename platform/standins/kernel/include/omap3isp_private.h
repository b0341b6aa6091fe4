// The OMAP3 camera ISP driver's private requests of the phone's kernel, which the kernel
// headers Debian ships no longer carry: request codes (type 'V', private numbers from 192,
// read-write) whose size fields give the payload length of the 32-bit layouts. The camera HAL
// sends them and the simulated ISP answers them; both take the codes from here. The event
// class of the ISP's statistics events is the kernel's V4L2_EVENT_OMAP3ISP_CLASS.
#pragma once

#include <cstdint>

#include <linux/ioctl.h>

constexpr unsigned long VIDIOC_PRIVATE_ISP_CCDC_CFG = 0xC02456C1;            // 36 bytes
constexpr unsigned long VIDIOC_PRIVATE_ISP_PRV_CFG = 0xC04056C2;             // 64 bytes
constexpr unsigned long VIDIOC_PRIVATE_ISP_AEWB_CFG = 0xC01856C4;            // 24 bytes
constexpr unsigned long VIDIOC_PRIVATE_ISP_AEWB_REQ = 0xC03456C5;            // 52 bytes
constexpr unsigned long VIDIOC_PRIVATE_ISP_HIST_CFG = 0xC03456C6;            // 52 bytes
constexpr unsigned long VIDIOC_PRIVATE_ISP_HIST_REQ = 0xC01856C7;            // 24 bytes
constexpr unsigned long VIDIOC_PRIVATE_ISP_AF_CFG = 0xC09056C8;              // 144 bytes
constexpr unsigned long VIDIOC_PRIVATE_ISP_AF_REQ = 0xC02456C9;              // 36 bytes
constexpr unsigned long VIDIOC_PRIVATE_OMAP34XXCAM_SENSOR_INFO = 0xC03456CA; // 52 bytes

// The previewer wrapper device (the previewer run memory to memory, one whole parameter set a
// call): type 'P', 3 writes the 420-byte parameter set, 4 reads back the one in force.
constexpr unsigned long PREV_SET_PARAM = 0x41A45003;
constexpr unsigned long PREV_GET_PARAM = 0x81A45004;
constexpr unsigned PREV_PARAM_SIZE = 420;

// The payload sizes the codes carry in their size field.
static_assert(_IOC_SIZE(VIDIOC_PRIVATE_ISP_AEWB_REQ) == 52);
static_assert(_IOC_SIZE(VIDIOC_PRIVATE_ISP_AF_CFG) == 144);
static_assert(PREV_SET_PARAM == _IOW('P', 3, uint8_t[PREV_PARAM_SIZE]));
static_assert(PREV_GET_PARAM == _IOR('P', 4, uint8_t[PREV_PARAM_SIZE]));

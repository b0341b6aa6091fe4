// Resizer entities ("Resizer", key "resizer") and previewer-resizer entities ("Prev-Resz", key
// "prev-resz"): the OMAP3 resizer and previewer-to-resizer drivers as memory-to-memory
// engines. The media entity keeps the requested formats and crop window and sends them as one
// configuration request; the buffer entity hands the caller's buffers to the driver and runs
// the engine once both points are started.
#pragma once

#include <cstdint>

#include "hal_manager.h"

// One point's format as the driver sees it (52 bytes): bytes 4 to 35 have the layout of the
// V4L2 single-plane pixel format.
struct hatp_rsz_point_fmt {
    int32_t reserved;
    int32_t width, height;
    int32_t pixelformat; // V4L2 four-character code
    int32_t field;
    int32_t bytesperline, sizeimage;
    int32_t colorspace, priv;
    int32_t crop_left, crop_top, crop_width, crop_height;
};
static_assert(sizeof(hatp_rsz_point_fmt) == 52, "a point record is 52 bytes");

struct hatp_rsz_params {
    hatp_rsz_point_fmt in;
    hatp_rsz_point_fmt out;
};
static_assert(sizeof(hatp_rsz_params) == 104, "the configuration is 104 bytes");

// Media entity state bits.
constexpr uint32_t HATP_RSZ_ENABLED = 0x01;
constexpr uint32_t HATP_RSZ_INPUT = 0x02;
constexpr uint32_t HATP_RSZ_OUTPUT = 0x04;
constexpr uint32_t HATP_RSZ_CROP = 0x08;
constexpr uint32_t HATP_RSZ_ACTUAL = 0x10;

struct hatp_media_rsz_ctx {
    hat_handle* hal;
    uint32_t state;
    hatp_rsz_point_fmt in;  // requested
    hatp_rsz_point_fmt out; // requested
    hatp_rsz_params applied;
};

struct hatp_buf_rsz_ctx {
    hat_handle* hal;
    int32_t queued[2]; // input, output point
    int32_t started[2];
};

// The resizer's identification, in the form of a card name.
#define HAES_RSZ_CAPABILITIES "/omap3/resizer//"

extern hat_iface_media haes_media_rsz_ops;
extern hat_iface_buffer haes_buf_rsz_ops;
extern hat_iface_media haes_media_prv2rsz_ops;
extern hat_iface_buffer haes_buf_prevrsz_ops;

int haes_media_rsz_create(hat_iface* self, hat_handle* hal);
int haes_media_rsz_destroy(hat_iface* self);
int haes_media_rsz_reset(hat_iface* self, int dev);
int haes_media_rsz_apply(hat_iface* self, int dev, uint32_t enable);
int haes_media_rsz_query_capabilities(hat_iface* self, int dev, char* text, uint32_t size);
int haes_media_rsz_set_format(hat_iface* self, int dev, uint32_t point, uint32_t format,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size);
int haes_media_rsz_get_format(hat_iface* self, int dev, uint32_t point, uint32_t* format,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size);
int haes_media_rsz_set_crop(hat_iface* self, int dev, uint32_t point, hat_rect* crop);
int haes_media_rsz_get_crop(hat_iface* self, int dev, uint32_t point, hat_rect* crop);

int haes_buf_rsz_create(hat_iface* self, hat_handle* hal);
int haes_buf_rsz_destroy(hat_iface* self);
int haes_buf_rsz_start(hat_iface* self, int dev, uint32_t point);
int haes_buf_rsz_stop(hat_iface* self, int dev, uint32_t point);
int haes_buf_rsz_queue(
    hat_iface* self, int dev, uint32_t point, uint32_t index, uint32_t length, void* address);
int haes_buf_rsz_dequeue(hat_iface* self, int dev, uint32_t point, uint32_t* index);
int haes_buf_rsz_status(hat_iface* self, int dev, uint32_t point, uint32_t index, void* address,
    uint32_t* length, uint32_t* flags);
int haes_buf_rsz_negotiate(hat_iface* self, int dev, uint32_t point, uint32_t count);

int haes_buf_prevrsz_start(hat_iface* self, int dev, uint32_t point);
int haes_buf_prevrsz_stop(hat_iface* self, int dev, uint32_t point);
int haes_buf_prevrsz_negotiate(hat_iface* self, int dev, uint32_t point, uint32_t count);

// The V4L2 media and buffer entities: the MEDIA operations of the HAL for an ordinary V4L2 video
// node, each one standard V4L2 request on the node the caller looked up, and the BUFFER
// operations that stream the caller's buffers through it. Registry records "V4L2" (MEDIA, BUFFER).
#pragma once

#include <cstdint>

#include "hal_manager.h"

extern hat_iface_media haes_media_v4l2_ops;
extern hat_sub_module haes_media_v4l2_record;
extern hat_iface_buffer haes_buf_v4l2_ops;
extern hat_sub_module haes_buf_v4l2_record;

int haes_buf_v4l2_start(hat_iface* self, int fd, uint32_t point);
int haes_buf_v4l2_stop(hat_iface* self, int fd, uint32_t point);
int haes_buf_v4l2_queue(
    hat_iface* self, int fd, uint32_t point, uint32_t index, uint32_t length, void* address);
int haes_buf_v4l2_dequeue(hat_iface* self, int fd, uint32_t point, uint32_t* index);
int haes_buf_v4l2_status(hat_iface* self, int fd, uint32_t point, uint32_t index, void* address,
    uint32_t* length, uint32_t* flags);
int haes_buf_v4l2_negotiate(hat_iface* self, int fd, uint32_t point, uint32_t count);
int haes_buf_v4l2_wait(hat_iface* self, int fd, uint32_t point);

int haes_media_v4l2_reset(hat_iface* self, int fd);
int haes_media_v4l2_apply(hat_iface* self, int fd, uint32_t value);
int haes_media_v4l2_list_controls(hat_iface* self, int fd);
int haes_media_v4l2_query_capabilities(hat_iface* self, int fd, char* name, uint32_t size);
int haes_media_v4l2_query_controls(hat_iface* self, int fd);
int haes_media_v4l2_query_bounds(hat_iface* self, int fd, uint32_t point, hat_rect* bounds,
    hat_rect* defrect, hat_fract* aspect);
int haes_media_v4l2_set_crop(hat_iface* self, int fd, uint32_t point, hat_rect* crop);
int haes_media_v4l2_get_crop(hat_iface* self, int fd, uint32_t point, hat_rect* crop);
int haes_media_v4l2_set_framerate(hat_iface* self, int fd, uint32_t point, const hat_fract* period);
int haes_media_v4l2_get_framerate(hat_iface* self, int fd, uint32_t point, hat_fract* period);
int haes_media_v4l2_try_format(hat_iface* self, int fd, uint32_t point, uint32_t pixfmt,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size);
int haes_media_v4l2_set_format(hat_iface* self, int fd, uint32_t point, uint32_t pixfmt,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size);
int haes_media_v4l2_get_format(hat_iface* self, int fd, uint32_t point, uint32_t* pixfmt,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size);
int haes_media_v4l2_enumerate_pix_fmt(
    hat_iface* self, int fd, uint32_t point, uint32_t capacity, uint32_t* formats);
int haes_media_v4l2_enumerate_resolutions(
    hat_iface* self, int fd, uint32_t pixfmt, uint32_t capacity, hat_rect* sizes);

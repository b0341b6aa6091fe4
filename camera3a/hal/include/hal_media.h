// Public media operations: reset, bounds, format, crop, frame interval and the resizer's apply
// of an image-pipe object, through the MEDIA entity bound to it (the memory source is the input
// point, every other object the output point).
#ifndef CAMERA3A_HAL_MEDIA_H
#define CAMERA3A_HAL_MEDIA_H

#include <cstdint>

#include "hal_manager.h"
#include "hal_types.h"

struct hat_handle;

[[nodiscard]] int hai_media_reset(hat_handle* hal, uint32_t pipe, uint32_t object);
[[nodiscard]] int hai_media_query_bounds(hat_handle* hal, uint32_t pipe, uint32_t object,
    hat_rect* bounds, hat_rect* defrect, hat_fract* aspect);
[[nodiscard]] int hai_media_try_format(hat_handle* hal, uint32_t pipe, uint32_t object,
    uint32_t pixfmt, uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size);
[[nodiscard]] int hai_media_set_format(hat_handle* hal, uint32_t pipe, uint32_t object,
    uint32_t pixfmt, uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size);
[[nodiscard]] int hai_media_get_format(hat_handle* hal, uint32_t pipe, uint32_t object,
    uint32_t* pixfmt, uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size);
[[nodiscard]] int hai_media_set_crop(
    hat_handle* hal, uint32_t pipe, uint32_t object, hat_rect* crop);
[[nodiscard]] int hai_media_get_crop(
    hat_handle* hal, uint32_t pipe, uint32_t object, hat_rect* crop);
[[nodiscard]] int hai_media_set_framerate(
    hat_handle* hal, uint32_t pipe, uint32_t object, const hat_fract* period);
[[nodiscard]] int hai_media_get_framerate(
    hat_handle* hal, uint32_t pipe, uint32_t object, hat_fract* period);
[[nodiscard]] int hai_media_apply(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t flag);

#endif

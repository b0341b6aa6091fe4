// Rectangle arithmetic of the HAL: conversion of a rectangle between the input and the output
// coordinates of one image-pipe object, and small rectangle helpers used along the pipe.
#pragma once

#include "hal_types.h"

[[nodiscard]] int hai_util_convert_in2out(
    const hat_ipipe_bound* bound, const hat_rect* src, hat_rect* dst);
[[nodiscard]] int hai_util_convert_out2in(
    const hat_ipipe_bound* bound, const hat_rect* src, hat_rect* dst);

[[nodiscard]] int hai_util_rect_union(hat_rect* dst, const hat_rect* a, const hat_rect* b);
[[nodiscard]] int hai_util_rect_intersect(hat_rect* dst, const hat_rect* a, const hat_rect* b);
[[nodiscard]] int hai_util_rect_align_in(hat_rect* rect, int step_x, int step_y);
[[nodiscard]] int hai_util_rect_align_out(hat_rect* rect, int step_x, int step_y);
[[nodiscard]] int hai_util_rect_grow(hat_rect* rect, int dw, int dh);
[[nodiscard]] int hai_util_rect_move(hat_rect* rect, int dx, int dy);
[[nodiscard]] int hai_util_rect_contains(const hat_rect* outer, const hat_rect* inner);
[[nodiscard]] int hai_util_rect_margins(hat_rect* dst, const hat_rect* a, const hat_rect* b);
[[nodiscard]] int hai_util_rect_expand(hat_rect* dst, const hat_rect* a, const hat_rect* m);
[[nodiscard]] int hai_util_rect_apply_margins(hat_rect* dst, const hat_rect* a, const hat_rect* m);
[[nodiscard]] int hai_util_rect_scale(hat_rect* dst, const hat_rect* rect, float sx, float sy);

// Rectangle arithmetic of the HAL. The conversions map a rectangle through one image-pipe
// object's bounds; the pipe's bound computation and the server's face and focus windows chain
// them along the objects of a pipe.
#include "hal_util.h"

#include <cstring>

#include "hal_log.h"

ZQT_DBG_VARIABLE(hal_util, "HALUTL", "HAL Public - Utilities", 7);

namespace {

// 32-bit products as the phone computes them (wrapping).
int32_t mul32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

void log_rect(uint32_t mask, const char* label, const hat_rect* r)
{
    HAL_LINE(hal_util_level, mask, ZQT_PRIO_DEBUG, "    %s: l = %5d, t = %5d, w = %5d, h = %5d\n",
        label, r->left, r->top, r->width, r->height);
}

void log_bound(const hat_ipipe_bound* bound)
{
    HAL_LINE(hal_util_level, 0x40, ZQT_PRIO_DEBUG,
        "    BOUND: prev = %d, in = %d,%d,%d,%d, out = %d,%d\n", (int)bound->previous,
        bound->input.left, bound->input.top, bound->input.width, bound->input.height,
        bound->output.width, bound->output.height);
}

int32_t sub32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t add32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t max32(int32_t a, int32_t b) { return a > b ? a : b; }

} // namespace

int hai_util_convert_in2out(const hat_ipipe_bound* bound, const hat_rect* src, hat_rect* dst)
{
    if (!bound || !src || !dst) {
        ZQT_ERR(hal_util_level, "%4d:%s: Invalid arguments! obj_bound=%p, src=%p, dst=%p",
            (const void*)bound, (const void*)src, (const void*)dst);
        return 0;
    }
    const hat_rect& in = bound->input;
    const hat_size& out = bound->output;
    if (in.width == 0 || in.height == 0) {
        ZQT_ERR(hal_util_level, "%4d:%s: Invalid value! input.width=%d, input.height=%d", in.width,
            in.height);
        return 0;
    }
    log_bound(bound);
    log_rect(0x80, "SRC", src);
    hat_rect r = *src;
    r.left = mul32(sub32(r.left, in.left), out.width) / in.width;
    r.top = mul32(sub32(r.top, in.top), out.height) / in.height;
    r.width = mul32(r.width, out.width) / in.width;
    r.height = mul32(r.height, out.height) / in.height;
    *dst = r;
    log_rect(0x80, "DST", dst);
    return 0;
}

int hai_util_convert_out2in(const hat_ipipe_bound* bound, const hat_rect* src, hat_rect* dst)
{
    if (!bound || !src || !dst) {
        ZQT_ERR(hal_util_level, "%4d:%s: Invalid arguments! obj_bound=%p, src=%p, dst=%p",
            (const void*)bound, (const void*)src, (const void*)dst);
        return 0;
    }
    const hat_rect& in = bound->input;
    const hat_size& out = bound->output;
    if (out.width == 0 || out.height == 0) {
        ZQT_ERR(hal_util_level, "%4d:%s: Invalid value! output.width=%d, output.height=%d",
            out.width, out.height);
        return 0;
    }
    log_bound(bound);
    log_rect(0x80, "SRC", src);
    // The products are divided as unsigned 32-bit numbers, as the phone's code does.
    auto scale = [](int32_t value, int32_t num, int32_t den) {
        return static_cast<int32_t>(
            static_cast<uint32_t>(mul32(value, num)) / static_cast<uint32_t>(den));
    };
    hat_rect r = *src;
    r.left = add32(scale(r.left, in.width, out.width), in.left);
    r.top = add32(scale(r.top, in.height, out.height), in.top);
    r.width = scale(r.width, in.width, out.width);
    r.height = scale(r.height, in.height, out.height);
    *dst = r;
    log_rect(0x80, "DST", dst);
    return 0;
}

// reach-kept: rectangle helper of the HAL interface; nothing in the deliverables calls it
int hai_util_rect_union(hat_rect* dst, const hat_rect* a, const hat_rect* b)
{
    int32_t left = min32(a->left, b->left), top = min32(a->top, b->top);
    int32_t right = max32(a->left + a->width, b->left + b->width);
    int32_t bottom = max32(a->top + a->height, b->top + b->height);
    *dst = {left, top, right - left, bottom - top};
    return 0;
}

// reach-kept: rectangle helper of the HAL interface; nothing in the deliverables calls it
int hai_util_rect_intersect(hat_rect* dst, const hat_rect* a, const hat_rect* b)
{
    int32_t ar = a->left + a->width, ab = a->top + a->height;
    int32_t br = b->left + b->width, bb = b->top + b->height;
    if (ar >= b->left && br >= a->left && ab >= b->top && bb >= a->top) {
        int32_t left = max32(a->left, b->left), top = max32(a->top, b->top);
        *dst = {left, top, min32(ar, br) - left, min32(ab, bb) - top};
        return 0;
    }
    *dst = {0, 0, 0, 0};
    return -1;
}

// reach-kept: rectangle helper of the HAL interface; nothing in the deliverables calls it
int hai_util_rect_align_in(hat_rect* rect, int step_x, int step_y)
{
    if (step_x == 0 || step_y == 0)
        return -1; // no alignment to a zero step
    int r = rect->left % step_x;
    if (r != 0) {
        rect->left += step_x - r;
        rect->width -= r;
    }
    r = rect->top % step_y;
    if (r != 0) {
        rect->top += step_y - r;
        rect->height -= r;
    }
    rect->width -= rect->width % step_x;
    rect->height -= rect->height % step_y;
    return 0;
}

// reach-kept: rectangle helper of the HAL interface; nothing in the deliverables calls it
int hai_util_rect_align_out(hat_rect* rect, int step_x, int step_y)
{
    if (step_x == 0 || step_y == 0)
        return -1; // no alignment to a zero step
    int r = rect->left % step_x;
    if (r != 0) {
        rect->left -= r;
        rect->width += r;
    }
    r = rect->top % step_y;
    if (r != 0) {
        rect->top -= r;
        rect->height += r;
    }
    if (rect->width % step_x != 0)
        rect->width += step_x - rect->width % step_x;
    if (rect->height % step_y != 0)
        rect->height += step_y - rect->height % step_y;
    return 0;
}

// reach-kept: rectangle helper of the HAL interface; nothing in the deliverables calls it
int hai_util_rect_grow(hat_rect* rect, int dw, int dh)
{
    rect->width = rect->width + dw < 0 ? 0 : rect->width + dw;
    rect->height = rect->height + dh < 0 ? 0 : rect->height + dh;
    return 0;
}

// reach-kept: rectangle helper of the HAL interface; nothing in the deliverables calls it
int hai_util_rect_move(hat_rect* rect, int dx, int dy)
{
    rect->left += dx;
    rect->top += dy;
    return 0;
}

// reach-kept: rectangle helper of the HAL interface; nothing in the deliverables calls it
int hai_util_rect_contains(const hat_rect* outer, const hat_rect* inner)
{
    bool inside = inner->left >= outer->left && inner->top >= outer->top
        && inner->left + inner->width <= outer->left + outer->width
        && inner->top + inner->height <= outer->top + outer->height;
    return inside ? 0 : -1;
}

// reach-kept: rectangle helper of the HAL interface; nothing in the deliverables calls it
int hai_util_rect_margins(hat_rect* dst, const hat_rect* a, const hat_rect* b)
{
    *dst = {a->left - b->left, a->top - b->top, (a->left + a->width) - (b->left + b->width),
        (a->top + a->height) - (b->top + b->height)};
    return 0;
}

// reach-kept: rectangle helper of the HAL interface; nothing in the deliverables calls it
int hai_util_rect_expand(hat_rect* dst, const hat_rect* a, const hat_rect* m)
{
    *dst = {a->left - m->left, a->top - m->top, a->width + m->left + m->width,
        a->height + m->top + m->height};
    return 0;
}

// reach-kept: rectangle helper of the HAL interface; nothing in the deliverables calls it
int hai_util_rect_apply_margins(hat_rect* dst, const hat_rect* a, const hat_rect* m)
{
    *dst = {a->left + m->left, a->top + m->top, a->width + m->width - m->left,
        a->height + m->height - m->top};
    return 0;
}

// reach-kept: rectangle helper of the HAL interface; nothing in the deliverables calls it
int hai_util_rect_scale(hat_rect* dst, const hat_rect* rect, float sx, float sy)
{
    hat_rect r = {static_cast<int32_t>(static_cast<float>(rect->left) * sx),
        static_cast<int32_t>(static_cast<float>(rect->top) * sy),
        static_cast<int32_t>(static_cast<float>(rect->width) * sx),
        static_cast<int32_t>(static_cast<float>(rect->height) * sy)};
    *dst = r;
    return 0;
}

// The zoom's camera crop requests: set and read back, a zoom about the crop's centre and a
// view grown about the sensor's centre.
#include "camprobe_zoom.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "zqt_dbg.h"

ZQT_DBG_EXTERN(utlzoom); // defined with the program's other debug variables

namespace camprobe {
namespace {

// 32-bit arithmetic that wraps as the phone's ARM code does.
int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t wrap_percent(int32_t percent, int32_t value)
{
    return int32_t(uint32_t(percent) * uint32_t(value)) / 100;
}

} // namespace

// Sets the camera crop and reads back the one the driver settled on: -1 when a request failed
// or the driver took another crop.
int zoom_set(int fd, int32_t* left, int32_t* top, int32_t* width, int32_t* height)
{
    int result = 0;
    v4l2_crop c = {};
    c.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    c.c = {*left, *top, uint32_t(*width), uint32_t(*height)};
    ZQT_LOG(utlzoom_level, 0x40, ZQT_PRIO_DEBUG,
        "%4d:%s: S_CROP: left = %d, top = %d, width = %d, height = %5d - Before ioctl\n", *left,
        *top, *width, *height);
    if (ioctl(fd, VIDIOC_S_CROP, &c) != 0)
        printf("[%s]: ERROR VIDIOC_S_CROP failed\n", "zoom_set");
    ZQT_LOG(utlzoom_level, 0x40, ZQT_PRIO_DEBUG,
        "%4d:%s: S_CROP: left = %d, top = %d, width = %d, height = %5d - After ioctl\n", *left,
        *top, *width, *height);
    if (ioctl(fd, VIDIOC_G_CROP, &c) != 0) {
        printf("[%s]: ERROR VIDIOC_G_CROP failed\n", "zoom_set");
        result = -1;
    }
    ZQT_LOG(utlzoom_level, 0x40, ZQT_PRIO_DEBUG,
        "%4d:%s: G_CROP: left = %d, top = %d, width = %d, height = %5d, ret = %d\n\n",
        int(c.c.left), int(c.c.top), int(c.c.width), int(c.c.height), result);
    if (c.c.left != *left || c.c.top != *top || int32_t(c.c.width) != *width
        || int32_t(c.c.height) != *height)
        result = -1;
    *left = c.c.left, *top = c.c.top, *width = int32_t(c.c.width), *height = int32_t(c.c.height);
    return result;
}

// Shrinks the crop to the percentage about its centre and sets it: -1 when the driver refused
// it or took another one (the rectangle is then left as it was), else the rectangle becomes
// the crop the driver reports.
int zoom_scale(
    int fd, int32_t* left, int32_t* top, int32_t* width, int32_t* height, int32_t percent)
{
    int32_t w = wrap_percent(percent, *width), h = wrap_percent(percent, *height);
    int32_t l = wrap_add(*left, wrap_sub(*width, w) >> 1);
    int32_t t = wrap_add(*top, wrap_sub(*height, h) >> 1);
    if (zoom_set(fd, &l, &t, &w, &h) == -1) {
        printf("[%s]: ERROR setcrop_video_capture failed\n", "zoom_scale");
        return -1;
    }
    *left = l, *top = t, *width = w, *height = h;
    return 0;
}

// Grows the crop's width and height by the step and centres it in the full sensor view, then
// sets it: -1 when the driver refused it or took another one. The rectangle holds the crop the
// driver reports.
int zoom_process(int fd, int32_t* left, int32_t* top, int32_t* width, int32_t* height,
    int32_t full_width, int32_t full_height, int32_t step)
{
    *width = wrap_add(*width, step);
    *height = wrap_add(*height, step);
    *left = wrap_sub(full_width, *width) >> 1;
    *top = wrap_sub(full_height, *height) >> 1;
    if (zoom_set(fd, left, top, width, height) == -1) {
        printf("[%s]: ERROR setcrop_video_capture failed\n", "zoom_process");
        return -1;
    }
    return 0;
}

} // namespace camprobe

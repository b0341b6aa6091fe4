// Camera crop requests of the camera test program's zoom: a crop set and read back, a zoom by
// a percentage about the crop's centre and a view grown by a step of pixels, centred in the
// sensor. The crops go to the camera descriptor with VIDIOC_S_CROP and come back with
// VIDIOC_G_CROP; the errors are printed on standard output. The arithmetic wraps at 32 bits
// as it did on the phone.
#ifndef CAMERA3A_CAMPROBE_ZOOM_H
#define CAMERA3A_CAMPROBE_ZOOM_H

#include <cstdint>

namespace camprobe {

// Sets the camera crop and reads back the one the driver settled on into the four values: 0,
// or -1 when a request failed or the driver took another crop.
[[nodiscard]] int zoom_set(int fd, int32_t* left, int32_t* top, int32_t* width, int32_t* height);

// Shrinks the crop to `percent` of its width and height about its centre (left + half of what
// the width lost, shifted right; the top likewise) and sets it: 0 with the crop the driver
// reports in the four values, or -1 (announced "[zoom_scale]: ERROR setcrop_video_capture
// failed") with the four values left as they were.
[[nodiscard]] int zoom_scale(
    int fd, int32_t* left, int32_t* top, int32_t* width, int32_t* height, int32_t percent);

// Grows the crop's width and height by `step` and centres it in a full view of `full_width` x
// `full_height` (left = (full width - width) shifted right by 1, the top likewise), then sets
// it: 0, or -1 (announced "[zoom_process]: ERROR setcrop_video_capture failed"). Either way the
// four values hold the crop the driver reports.
[[nodiscard]] int zoom_process(int fd, int32_t* left, int32_t* top, int32_t* width, int32_t* height,
    int32_t full_width, int32_t full_height, int32_t step);

} // namespace camprobe

#endif

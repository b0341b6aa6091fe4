// The V4L2 media entity: capabilities, controls, crop bounds and crop, frame period, pixel
// format and the format and frame-size enumerations of a plain V4L2 video node. It keeps no
// state: each operation is one standard request (two for the frame period) and reports what
// the driver answers at the time of the call. Request records live on the stack.
#include "hal_ent_v4l2.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cstdio>

#include "hal_ent_log.h"
#include "hal_ipipe_private.h"

ZQT_DBG_VARIABLE(halmedv4l, "halmedv4l", "HAL Media Entity - V4L2", 7);

namespace {

constexpr uint32_t kTimingBit = 0x40;

// "%c%c%c%c" arguments of a four-character code, lowest byte first.
#define FOURCC_CHARS(code)                                                                         \
    (char)((code)&0xFF), (char)(((code) >> 8) & 0xFF), (char)(((code) >> 16) & 0xFF),              \
        (char)(((code) >> 24) & 0xFF)

const char* control_type_name(uint32_t type)
{
    switch (type) {
    case 1:
        return "INTEGER";
    case 2:
        return "BOOLEAN";
    case 3:
        return "MENU";
    case 4:
        return "BUTTON";
    case 5:
        return "INTEGER64";
    case 6:
        return "CTRL_CLASS";
    default:
        return "UNKNOWN";
    }
}

bool handled_control(uint32_t id)
{
    return (id >= 0x980900 && id <= 0x980903) || (id >= 0x98090B && id <= 0x980913);
}

bool silent_control(uint32_t id) { return id >= 0x980914 && id <= 0x980917; }

} // namespace

int haes_media_v4l2_reset(hat_iface* self, int fd)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", "ok");
    return 0;
}

int haes_media_v4l2_apply(hat_iface* self, int fd, uint32_t value)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d, value=%u)\n", (void*)self, fd, value);
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", "ok");
    return 0;
}

int haes_media_v4l2_query_capabilities(hat_iface* self, int fd, char* name, uint32_t size)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_capability cap;
    memset(&cap, 0, sizeof cap);
    int result = ioctl(fd, VIDIOC_QUERYCAP, &cap);
    HAES_TIMING(halmedv4l_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl VIDIOC_QUERYCAP\n");
    if (result != 0) {
        HAES_ERR_FN(halmedv4l_level, "%s: ERROR: VIDIOC_QUERYCAP - %s\n", strerror(errno));
    } else {
        ZQT_MSG(halmedv4l_level, "%4d:%s: Driver:'%s'  Card:'%s'  Version: %u.%u.%u\n",
            (const char*)cap.driver, (const char*)cap.card, (cap.version >> 16) & 0xFF,
            (cap.version >> 8) & 0xFF, cap.version & 0xFF);
        if (name != nullptr && size > 0) {
            strncpy(name, reinterpret_cast<const char*>(cap.card), size);
            name[size - 1] = '\0';
        }
        if (name == nullptr || size == 0 || strstr(name, "wrapper") == nullptr) {
            if (cap.capabilities & V4L2_CAP_STREAMING) {
                ZQT_MSG(halmedv4l_level, "%4d:%s: Capabilities: Streaming\n");
            } else {
                ZQT_LOG(halmedv4l_level, ZQT_DBG_ERR | ZQT_DBG_MSG, ZQT_PRIO_ERROR,
                    "%4d:%s: Capabilities: Not Streamings, oops... [%d] / [%d]\n",
                    (int)cap.capabilities, (int)V4L2_CAP_STREAMING);
            }
        }
    }
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_media_v4l2_list_controls(hat_iface* self, int fd)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    osal_time mark;
    (void)osal_time_now(&mark);
    for (uint32_t id = V4L2_CID_BASE;; id++) {
        if (id == 0x980926)
            id = V4L2_CID_PRIVATE_BASE;
        v4l2_queryctrl query;
        memset(&query, 0, sizeof query);
        query.id = id;
        if (ioctl(fd, VIDIOC_QUERYCTRL, &query) != 0) {
            if (errno == EINVAL) {
                if (id < V4L2_CID_PRIVATE_BASE)
                    continue;
                break; // no more private controls
            }
            ZQT_ERR(halmedv4l_level, "%4d:%s: Failed getting controls attributes on device\n");
            break;
        }
        if (query.flags & V4L2_CTRL_FLAG_DISABLED)
            continue;
        if (handled_control(id)) {
            ZQT_MSG(
                halmedv4l_level, "%4d:%s: Adding ControlID %s (%x)\n", (const char*)query.name, id);
            if (query.type != V4L2_CTRL_TYPE_INTEGER && query.type != V4L2_CTRL_TYPE_BOOLEAN) {
                ZQT_WARN(halmedv4l_level,
                    "%4d:%s: Control with non supported type %s (%x), type=%d\n",
                    (const char*)query.name, id, (int)query.type);
            }
        } else if (!silent_control(id)) {
            ZQT_WARN(halmedv4l_level, "%4d:%s: ControlID %s (%x) unhandled, FIXME\n",
                (const char*)query.name, id);
        }
        if (id == UINT32_MAX)
            break;
    }
    HAES_TIMING(halmedv4l_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl VIDIOC_QUERYCTRL\n");
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", "ok");
    return 0;
}

int haes_media_v4l2_query_controls(hat_iface* self, int fd)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_queryctrl query;
    memset(&query, 0, sizeof query);
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
        HAES_TIMING(halmedv4l_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl VIDIOC_QUERYCTRL\n");
        ZQT_MSG(halmedv4l_level,
            "%4d:%s: Control name %s, Id %X, Type %s, Min %d, Max %d, Default %d\n",
            (const char*)query.name, query.id, control_type_name(query.type), query.minimum,
            query.maximum, query.default_value);
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", "ok");
    return 0;
}

int haes_media_v4l2_query_bounds(
    hat_iface* self, int fd, uint32_t point, hat_rect* bounds, hat_rect* defrect, hat_fract* aspect)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u)\n", (void*)self, fd, point);
    if (bounds == nullptr || defrect == nullptr || aspect == nullptr) {
        ZQT_ERR(halmedv4l_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    memset(bounds, 0, sizeof *bounds);
    memset(defrect, 0, sizeof *defrect);
    memset(aspect, 0, sizeof *aspect);
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_cropcap cap;
    memset(&cap, 0, sizeof cap);
    cap.type = haip_ctrl_hal_to_v4l2_point(point);
    int result = ioctl(fd, VIDIOC_CROPCAP, &cap);
    HAES_TIMING(halmedv4l_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl VIDIOC_CROPCAP\n");
    if (result != 0) {
        HAES_ERR_FN(halmedv4l_level, "%s: ERROR: VIDIOC_CROPCAP - %s\n", strerror(errno));
    } else {
        *bounds = {
            cap.bounds.left, cap.bounds.top, (int32_t)cap.bounds.width, (int32_t)cap.bounds.height};
        *defrect = {cap.defrect.left, cap.defrect.top, (int32_t)cap.defrect.width,
            (int32_t)cap.defrect.height};
        *aspect = {(int32_t)cap.pixelaspect.numerator, (int32_t)cap.pixelaspect.denominator};
        ZQT_MSG(halmedv4l_level, "%4d:%s: Crop capability: (dev=%d)\n", fd);
        ZQT_MSG(halmedv4l_level,
            "%4d:%s: \tBounds:        Left = %d, Top = %d, Width = %d, Height = %d\n", bounds->left,
            bounds->top, bounds->width, bounds->height);
        ZQT_MSG(halmedv4l_level,
            "%4d:%s: \tDefault:       Left = %d, Top = %d, Width = %d, Height = %d\n",
            defrect->left, defrect->top, defrect->width, defrect->height);
        ZQT_MSG(halmedv4l_level, "%4d:%s: \tPixel Aspect:  Numerator = %d, Denominator = %d\n",
            aspect->numerator, aspect->denominator);
    }
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_media_v4l2_set_crop(hat_iface* self, int fd, uint32_t point, hat_rect* rect)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u)\n", (void*)self, fd, point);
    // The public operation checks the rectangle; a null one is refused here too rather than read.
    if (rect == nullptr) {
        ZQT_ERR(halmedv4l_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_crop crop;
    memset(&crop, 0, sizeof crop);
    crop.type = haip_ctrl_hal_to_v4l2_point(point);
    crop.c.left = rect->left;
    crop.c.top = rect->top;
    crop.c.width = (uint32_t)rect->width;
    crop.c.height = (uint32_t)rect->height;
    ZQT_MSG(halmedv4l_level,
        "%4d:%s: Set Crop: dev=%d, type=%d, left=%d, top=%d, width=%d, height=%d\n", fd,
        (int)crop.type, rect->left, rect->top, rect->width, rect->height);
    int result = ioctl(fd, VIDIOC_S_CROP, &crop);
    HAES_TIMING(halmedv4l_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl VIDIOC_S_CROP\n");
    if (result != 0)
        HAES_ERR_FN(halmedv4l_level, "%s: ERROR: VIDIOC_S_CROP - %s\n", strerror(errno));
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_media_v4l2_get_crop(hat_iface* self, int fd, uint32_t point, hat_rect* rect)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u)\n", (void*)self, fd, point);
    if (rect == nullptr) {
        ZQT_ERR(halmedv4l_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    memset(rect, 0, sizeof *rect);
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_crop crop;
    memset(&crop, 0, sizeof crop);
    crop.type = haip_ctrl_hal_to_v4l2_point(point);
    int result = ioctl(fd, VIDIOC_G_CROP, &crop);
    HAES_TIMING(halmedv4l_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl VIDIOC_G_CROP\n");
    if (result != 0) {
        HAES_ERR_FN(halmedv4l_level, "%s: ERROR: VIDIOC_G_CROP - %s\n", strerror(errno));
    } else {
        *rect = {crop.c.left, crop.c.top, (int32_t)crop.c.width, (int32_t)crop.c.height};
        ZQT_MSG(halmedv4l_level,
            "%4d:%s: Get Crop: dev=%d, type=%d, left=%d, top=%d, width=%d, height=%d\n", fd,
            (int)crop.type, rect->left, rect->top, rect->width, rect->height);
    }
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_media_v4l2_get_framerate(hat_iface* self, int fd, uint32_t point, hat_fract* period)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u)\n", (void*)self, fd, point);
    if (period == nullptr) {
        ZQT_ERR(halmedv4l_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_streamparm parm;
    memset(&parm, 0, sizeof parm);
    parm.type = haip_ctrl_hal_to_v4l2_point(point);
    int result = ioctl(fd, VIDIOC_G_PARM, &parm);
    HAES_TIMING(halmedv4l_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl VIDIOC_G_PARM\n");
    if (result != 0) {
        HAES_ERR_FN(halmedv4l_level, "%s: ERROR: VIDIOC_G_PARM - %s\n", strerror(errno));
    } else {
        const v4l2_fract& tpf = parm.parm.capture.timeperframe;
        if (tpf.numerator != 0 && tpf.denominator != 0) {
            *period = {(int32_t)tpf.numerator, (int32_t)tpf.denominator};
        } else {
            ZQT_WARN(halmedv4l_level, "%4d:%s: Zero denumerator from driver using (1/30)\n");
            *period = {1, 30};
        }
        ZQT_MSG(halmedv4l_level, "%4d:%s: Get Framerate: dev=%d, numerator=%d, denominator=%d\n",
            fd, period->numerator, period->denominator);
    }
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_media_v4l2_set_framerate(hat_iface* self, int fd, uint32_t point, const hat_fract* period)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u)\n", (void*)self, fd, point);
    if (period == nullptr) { // the callers always pass one; refused rather than read
        ZQT_ERR(halmedv4l_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_streamparm parm;
    memset(&parm, 0, sizeof parm);
    parm.type = haip_ctrl_hal_to_v4l2_point(point);
    int result = ioctl(fd, VIDIOC_G_PARM, &parm);
    if (result != 0) {
        HAES_ERR_FN(halmedv4l_level, "%s: ERROR: VIDIOC_G_PARM - %s\n", strerror(errno));
    } else {
        HAES_TIMING(halmedv4l_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl VIDIOC_G_PARM\n");
        parm.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parm.parm.capture.capturemode = V4L2_MODE_HIGHQUALITY;
        parm.parm.capture.timeperframe.numerator = (uint32_t)period->numerator;
        parm.parm.capture.timeperframe.denominator = (uint32_t)period->denominator;
        ZQT_MSG(halmedv4l_level, "%4d:%s: Set Framerate: dev=%d, numerator=%d, denominator=%d\n",
            fd, period->numerator, period->denominator);
        result = ioctl(fd, VIDIOC_S_PARM, &parm);
        if (result != 0) {
            HAES_ERR_FN(halmedv4l_level, "%s: ERROR: VIDIOC_S_PARM - %s\n", strerror(errno));
        } else {
            HAES_TIMING(halmedv4l_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl VIDIOC_S_PARM\n");
        }
    }
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_media_v4l2_get_format(hat_iface* self, int fd, uint32_t point, uint32_t* pixfmt,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u)\n", (void*)self, fd, point);
    if (!pixfmt || !width || !height || !line_size || !image_size) {
        ZQT_ERR(halmedv4l_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_format format;
    memset(&format, 0, sizeof format);
    format.type = haip_ctrl_hal_to_v4l2_point(point);
    int result = ioctl(fd, VIDIOC_G_FMT, &format);
    HAES_TIMING(halmedv4l_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl VIDIOC_G_FMT\n");
    if (result != 0) {
        HAES_ERR_FN(halmedv4l_level, "%s: ERROR: VIDIOC_G_FMT - %s\n", strerror(errno));
        *pixfmt = *width = *height = *line_size = *image_size = 0;
    } else {
        const v4l2_pix_format& pix = format.fmt.pix;
        ZQT_MSG(halmedv4l_level,
            "%4d:%s: Get Format: dev=%d, pixfmt=%c%c%c%c, queue=%d, w=%d, h=%d, linesize=%d, "
            "imagesize=%d\n",
            fd, FOURCC_CHARS(pix.pixelformat), (int)format.type, (int)pix.width, (int)pix.height,
            (int)pix.bytesperline, (int)pix.sizeimage);
        *pixfmt = haip_ctrl_v4l2_to_hal_pixfmt(pix.pixelformat);
        if (*pixfmt == 0) {
            result = -1;
        } else {
            *width = pix.width;
            *height = pix.height;
            *line_size = pix.bytesperline;
            *image_size = pix.sizeimage;
        }
    }
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

namespace {

// A format change (VIDIOC_S_FMT) and a format question (VIDIOC_TRY_FMT) share one path; they
// differ in what goes out with the request, how the answer is passed on and what they log.
struct format_request {
    const char* func; // the operation's name in its log lines
    unsigned long request;
    const char* request_name;
    bool trial; // VIDIOC_TRY_FMT: sizes go out as 0, the answer is a question's answer
};

const format_request kSetFormat
    = {"haes_media_v4l2_set_format", VIDIOC_S_FMT, "VIDIOC_S_FMT", false};
const format_request kTryFormat
    = {"haes_media_v4l2_try_format", VIDIOC_TRY_FMT, "VIDIOC_TRY_FMT", true};

int request_format(const format_request& k, hat_iface* self, int fd, uint32_t point,
    uint32_t pixfmt, uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    const int pid = int(getpid());
    const bool trace = halmedv4l_level & ZQT_DBG_FUNC, info = halmedv4l_level & ZQT_DBG_MSG;
    if (trace)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s: Enter (this=%p, fd=%d, point=%u, pixfmt=%u)\n", pid,
            k.func, (void*)self, fd, point, pixfmt);
    if (!width || !height || !line_size || !image_size) {
        if (halmedv4l_level & ZQT_DBG_ERR)
            zqt_dbg_print(ZQT_PRIO_ERROR, "%4d:%s: NULL pointer %d\n", pid, k.func, __LINE__);
        return -1;
    }
    uint32_t code = haip_ctrl_hal_to_v4l2_pixfmt(pixfmt);
    if (code == 0) {
        if (trace)
            zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s: Exit %s\n", pid, k.func, "fail");
        return -1;
    }
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_format format;
    memset(&format, 0, sizeof format);
    format.type = haip_ctrl_hal_to_v4l2_point(point);
    v4l2_pix_format& pix = format.fmt.pix;
    pix.width = *width;
    pix.height = *height;
    pix.pixelformat = code;
    pix.field = V4L2_FIELD_NONE;
    if (!k.trial) {
        pix.bytesperline = *width * 2;
        pix.sizeimage = *width * *height * 2;
    }
    if (info && k.trial)
        zqt_dbg_print(ZQT_PRIO_DEBUG,
            "%4d:%s: Try Format: Input: dev=%d, pixfmt=%c%c%c%c, width=%5d, height=%5d - Before "
            "ioctl\n",
            pid, k.func, fd, FOURCC_CHARS(code), (int)*width, (int)*height);
    if (info && !k.trial)
        zqt_dbg_print(ZQT_PRIO_DEBUG,
            "%4d:%s: Set Format: dev=%d, pixfmt=%c%c%c%c, queue=%d, w=%d, h=%d - Before ioctl\n",
            pid, k.func, fd, FOURCC_CHARS(code), (int)format.type, (int)*width, (int)*height);
    int result = ioctl(fd, k.request, &format);
    // A change is timed whatever its answer, a question only when it was answered.
    if ((halmedv4l_level & kTimingBit) && (result == 0 || !k.trial))
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: ioctl %s\n", pid, haes_time_mark(&mark), k.func,
            k.request_name);
    if (result != 0) {
        if (halmedv4l_level & ZQT_DBG_ERR)
            zqt_dbg_print(
                ZQT_PRIO_ERROR, "%s: ERROR: %s - %s\n", k.func, k.request_name, strerror(errno));
        if (k.trial)
            *width = *height = *line_size = 0;
    } else if (k.trial) {
        *width = pix.width;
        *height = pix.height;
        *line_size = pix.bytesperline != 0 ? pix.bytesperline : pix.width * 2;
        *image_size = *line_size * *height;
        if (info)
            zqt_dbg_print(ZQT_PRIO_DEBUG,
                "%4d:%s: Try Format: Input: dev=%d, pixfmt=%c%c%c%c, width=%5d, height=%5d, "
                "linesize=%5d\n",
                pid, k.func, fd, FOURCC_CHARS(code), (int)*width, (int)*height, (int)*line_size);
    } else {
        if (info)
            zqt_dbg_print(ZQT_PRIO_DEBUG,
                "%4d:%s: Set Format: dev=%d, buf=%d, w=%d, h=%d, linesize=%d, imagesize=%d\n", pid,
                k.func, fd, (int)format.type, (int)pix.width, (int)pix.height,
                (int)pix.bytesperline, (int)pix.sizeimage);
        *width = pix.width;
        *height = pix.height;
        *line_size = pix.bytesperline;
        // A whole number of 4 KiB pages, as the buffers are mapped.
        *image_size = (pix.bytesperline * pix.height + 4095u) & ~4095u;
    }
    if (trace)
        zqt_dbg_print(
            ZQT_PRIO_DEBUG, "%4d:%s: Exit %s\n", pid, k.func, result == 0 ? "ok" : "fail");
    return result;
}

} // namespace

int haes_media_v4l2_set_format(hat_iface* self, int fd, uint32_t point, uint32_t pixfmt,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    return request_format(
        kSetFormat, self, fd, point, pixfmt, width, height, line_size, image_size);
}

int haes_media_v4l2_try_format(hat_iface* self, int fd, uint32_t point, uint32_t pixfmt,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    return request_format(
        kTryFormat, self, fd, point, pixfmt, width, height, line_size, image_size);
}

int haes_media_v4l2_enumerate_pix_fmt(
    hat_iface* self, int fd, uint32_t point, uint32_t capacity, uint32_t* formats)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u, capacity=%u)\n",
        (void*)self, fd, point, capacity);
    if (formats == nullptr || fd <= 0) {
        ZQT_ERR(halmedv4l_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_fmtdesc desc;
    memset(&desc, 0, sizeof desc);
    desc.type = haip_ctrl_hal_to_v4l2_point(point);
    uint32_t found = 0;
    for (desc.index = 0; found < capacity; desc.index++) {
        if (ioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0) {
            if (desc.index == 0)
                HAES_ERR_FN(
                    halmedv4l_level, "%s: Fail ioctl VIDIOC_ENUM_FMT - %s\n", strerror(errno));
            break;
        }
        formats[desc.index] = haip_ctrl_v4l2_to_hal_pixfmt(desc.pixelformat);
        HAES_TIMING(halmedv4l_level, kTimingBit, &mark, "%4d:%7d:%s: Sensor format: %08X\n",
            formats[desc.index]);
        found++;
    }
    int result = found > 0 ? (int)found : -1;
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", result > 0 ? "ok" : "fail");
    return result;
}

int haes_media_v4l2_enumerate_resolutions(
    hat_iface* self, int fd, uint32_t pixfmt, uint32_t capacity, hat_rect* sizes)
{
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Enter (this=%p, fd=%d, pixfmt=%u, capacity=%u)\n",
        (void*)self, fd, pixfmt, capacity);
    if (sizes == nullptr || fd <= 0) {
        ZQT_ERR(halmedv4l_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    uint32_t code = haip_ctrl_hal_to_v4l2_pixfmt(pixfmt);
    if (code == 0) {
        ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", "fail");
        return -1;
    }
    ZQT_MSG(halmedv4l_level, "%4d:%s: Enumberate: pixfmt=%08X, pixfmt=%08X\n", pixfmt, code);
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_frmsizeenum size;
    memset(&size, 0, sizeof size);
    size.pixel_format = code;
    uint32_t found = 0;
    for (size.index = 0; found < capacity; size.index++) {
        if (ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) {
            if (size.index == 0) {
                HAES_ERR_FN(halmedv4l_level,
                    "%s: Fail ioctl VIDIOC_ENUM_FRAMESIZES, pixfmt = %d(%08X) - %s\n", (int)pixfmt,
                    code, strerror(errno));
                size.type = 0; // no answer: nothing discrete to count
            }
            break;
        }
        if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
            break;
        sizes[found] = {0, 0, (int32_t)size.discrete.width, (int32_t)size.discrete.height};
        HAES_TIMING(halmedv4l_level, kTimingBit, &mark, "%4d:%7d:%s: Sensor resolution: %d x %d\n",
            sizes[found].width, sizes[found].height);
        found++;
    }
    int result = (int)found;
    if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE || found == 0) {
        HAES_LOG_FN(halmedv4l_level, ZQT_DBG_MSG, ZQT_PRIO_DEBUG,
            "%s: Error Sensor does not support discrete steps - %s\n", strerror(errno));
        result = -1;
    }
    ZQT_FUNC(halmedv4l_level, "%4d:%s: Exit %s\n", result > 0 ? "ok" : "fail");
    return result;
}

hat_iface_media haes_media_v4l2_ops = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    haes_media_v4l2_reset,
    haes_media_v4l2_apply,
    haes_media_v4l2_list_controls,
    haes_media_v4l2_query_capabilities,
    haes_media_v4l2_query_controls,
    haes_media_v4l2_query_bounds,
    haes_media_v4l2_set_crop,
    haes_media_v4l2_get_crop,
    haes_media_v4l2_set_framerate,
    haes_media_v4l2_get_framerate,
    haes_media_v4l2_try_format,
    haes_media_v4l2_set_format,
    haes_media_v4l2_get_format,
    haes_media_v4l2_enumerate_pix_fmt,
    haes_media_v4l2_enumerate_resolutions,
};

hat_sub_module haes_media_v4l2_record = {"V4L2", nullptr, "v4l2", nullptr, nullptr,
    HAT_ENTITY_MEDIA, HAT_IFACE_COUNT_MEDIA, &haes_media_v4l2_ops.head, 0};
HAT_SUB_MODULE_REGISTER(haes_media_v4l2, haes_media_v4l2_record);

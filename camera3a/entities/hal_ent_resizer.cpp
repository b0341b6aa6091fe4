// Resizer and previewer-resizer entities. Both drivers take the same 104-byte configuration
// (input point record, output point record) and write back what they accept, take the
// caller's buffers by user address and finish a run inside one request; they differ in their
// request codes, in when a run happens and in what negotiate and stop clear.
#include "hal_ent_resizer.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>

#include "hal_ent_log.h"
#include "hal_ipipe_private.h"

// Configures two scaling drivers and runs them over buffers the caller owns, with one shared
// implementation steered by an rsz_kind. On the media side, set_format and set_crop store a
// request in the context; once the entity is enabled and both points have a format, execute sends
// it and keeps the driver's answer for the get calls. On the buffer side the usual order is
// negotiate, queue, start on both points, then dequeue, and it is the start completing the pair
// that launches the run. Media and buffer entities have separate contexts, each created into and
// freed from self->priv. The exported functions mostly just pick the kind.
ZQT_DBG_VARIABLE(halmedrsz, "halmedrsz", "HAL Media Entity - Resizer", 7);
ZQT_DBG_VARIABLE(halbufrsz, "halbufrsz", "HAL Buffer Entity - Resizer", 7);
ZQT_DBG_VARIABLE(halmedprvrsz, "halmedprvrsz", "HAL Media Entity - Previewer-Resizer", 7);
ZQT_DBG_VARIABLE(halbufprvrsz, "halbufprvrsz", "HAL Buffer Entity - Previewer-Resizer", 7);

namespace {

// Bit of the debug level that switches on the lines carrying elapsed microseconds.
constexpr uint32_t kTimingBit = 0x40;

// The driver requests of one kind.
struct rsz_kind {
    // Request codes, in the same order as the names below them, which serve the log lines. Both
    // constants are filled by position, so a field moved here must move in both.
    unsigned long config, reqbuf, querybuf, queuebuf, run;
    const char *config_name, *reqbuf_name, *querybuf_name, *queuebuf_name, *run_name;
    // Pointers rather than copies, so each log call tests the level as it is at that moment.
    uint32_t* media_level;
    uint32_t* buf_level;
    // Selects the log wording and timing line in execute, and whether negotiate clears the queued
    // count.
    bool previewer;
};

// The v4l2_buffer struct holds an unsigned long, so its size, and with it the codes built from it,
// follows the word size of the build.
const rsz_kind kResizer = {_IOWR('R', 1, hatp_rsz_params), _IOWR('R', 4, v4l2_requestbuffers),
    _IOWR('R', 5, v4l2_buffer), _IOWR('R', 6, v4l2_buffer), _IOWR('R', 7, uint32_t), "RSZ_S_PARAM",
    "RSZ_REQBUF", "RSZ_QUERYBUF", "RSZ_QUEUEBUF", "RSZ_RESIZE", &halmedrsz_level, &halbufrsz_level,
    false};
// The numbers differ from the resizer's as well as the letter: requesting buffers is 1 here and 4
// there, and the run is 6 instead of 7.
const rsz_kind kPrevResz = {_IOWR('M', 4, hatp_rsz_params), _IOWR('M', 1, v4l2_requestbuffers),
    _IOWR('M', 2, v4l2_buffer), _IOWR('M', 3, v4l2_buffer), _IOWR('M', 6, uint32_t),
    "PREV2RESZ_SET_CONFIG", "PREV2RESZ_REQBUF", "PREV2RESZ_QUERYBUF", "PREV2RESZ_QUEUEBUF",
    "PREV2RESZ_RUN_ENGINE", &halmedprvrsz_level, &halbufprvrsz_level, true};

// An _IOWR code packs direction, argument size, letter and number. In 0xC0685201 the size is 0x68,
// or 104 bytes, 'R' is 0x52 and the number is 1, so a configuration struct that changes size stops
// the build here instead of failing in the driver.
static_assert(_IOWR('R', 1, hatp_rsz_params) == 0xC0685201, "RSZ_S_PARAM");
static_assert(_IOWR('R', 4, v4l2_requestbuffers) == 0xC0145204, "RSZ_REQBUF");
static_assert(_IOWR('R', 7, uint32_t) == 0xC0045207, "RSZ_RESIZE");
static_assert(_IOWR('M', 4, hatp_rsz_params) == 0xC0684D04, "PREV2RESZ_SET_CONFIG");

// The level is passed as a pointer, unlike in HAES_LOG_FN. Arguments are evaluated just when the
// mask matches, so they must have no side effects the code relies on.
#define KLOG(level, mask, priority, ...)                                                           \
    do {                                                                                           \
        if (*(level) & (mask))                                                                     \
            zqt_dbg_print((priority), __VA_ARGS__);                                                \
    } while (0)
// Supplies the process id and function name for a format starting "%4d:%s: ". __func__ is the
// function where the macro stands, so shared code logs its own name, such as set_format, and not
// that of the exported wrapper.
#define KWARN(level, format, ...)                                                                  \
    KLOG(level, ZQT_DBG_WARN, ZQT_PRIO_WARN, format, int(getpid()),                                \
        __func__ __VA_OPT__(, ) __VA_ARGS__)
#define KINFO(level, format, ...)                                                                  \
    KLOG(level, ZQT_DBG_MSG, ZQT_PRIO_DEBUG, format, int(getpid()),                                \
        __func__ __VA_OPT__(, ) __VA_ARGS__)
// Supplies the function name but no process id, so its formats start with "%s: ".
#define KERR(level, format, ...)                                                                   \
    KLOG(level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, format, __func__ __VA_OPT__(, ) __VA_ARGS__)

// Low 32 bits of a pointer, to match %08X in the log lines; not meant for turning back into an
// address.
unsigned word(const void* p) { return unsigned(reinterpret_cast<uintptr_t>(p)); }

// Null for a null table or one whose context is absent, which the operations turn into -1. The
// cast is unchecked, so self must be a media table filled by create_media.
hatp_media_rsz_ctx* media_ctx(hat_iface* self)
{
    return self ? static_cast<hatp_media_rsz_ctx*>(self->priv) : nullptr;
}

// Same lookup for the buffer tables; a media table passed here would be read as the wrong struct.
hatp_buf_rsz_ctx* buf_ctx(hat_iface* self)
{
    return self ? static_cast<hatp_buf_rsz_ctx*>(self->priv) : nullptr;
}

// True when the entity is enabled and both points have a format. A crop is not required, because
// s_fmt has already set one that covers the whole frame.
bool ready(const hatp_media_rsz_ctx* c)
{
    uint32_t need = HATP_RSZ_ENABLED | HATP_RSZ_INPUT | HATP_RSZ_OUTPUT;
    return (c->state & need) == need;
}

// ---- Media entity internals ----

int s_fmt(const rsz_kind& k, hatp_media_rsz_ctx* c, uint32_t point, uint32_t format, uint32_t width,
    uint32_t height)
{
    // Stores a format as a request without talking to the driver. The bit set along with it counts
    // towards ready() and stays set even if a later configuration fails, so the next call tries
    // again.
    hatp_rsz_point_fmt* r;
    if (point == HAT_OBJECT_POINT_INPUT) {
        r = &c->in;
        c->state |= HATP_RSZ_INPUT;
    } else if (point == HAT_OBJECT_POINT_OUTPUT) {
        r = &c->out;
        c->state |= HATP_RSZ_OUTPUT;
    } else {
        KWARN(k.media_level, "%4d:%s: Invalid argument point=%d\n", int(point));
        return -1;
    }
    r->pixelformat = int32_t(haip_ctrl_hal_to_v4l2_pixfmt(format));
    r->width = int32_t(width);
    r->height = int32_t(height);
    // A new format resets the crop to the full frame: 1280x720 gives 0, 0, 1280, 720. A crop set
    // before the input format is therefore lost, and the caller has to set it again afterwards.
    r->crop_left = r->crop_top = 0;
    r->crop_width = int32_t(width);
    r->crop_height = int32_t(height);
    KINFO(k.media_level, "%4d:%s: Set Format: point = %d, w=%5d, h=%5d\n", int(point), int(width),
        int(height));
    return 0;
}

// The crop is asked for on the output point but stored in the input record: it is the window of
// the input that gets scaled to the output size. The output record keeps its full-frame crop.
int s_crop(const rsz_kind& k, hatp_media_rsz_ctx* c, uint32_t point, const hat_rect* rect)
{
    if (point == HAT_OBJECT_POINT_INPUT) {
        KWARN(k.media_level, "%4d:%s: Unsupport queue HAT_OBJECT_POINT_INPUT\n");
        return -1;
    }
    if (point != HAT_OBJECT_POINT_OUTPUT) {
        KWARN(k.media_level, "%4d:%s: Invalid argument point=%d\n", int(point));
        return -1;
    }
    c->state |= HATP_RSZ_CROP;
    c->in.crop_left = rect->left;
    c->in.crop_top = rect->top;
    c->in.crop_width = rect->width;
    c->in.crop_height = rect->height;
    KINFO(k.media_level, "%4d:%s: Set Crop: point = %d, l=%5d, t=%5d, w=%5d, h=%5d\n", int(point),
        rect->left, rect->top, rect->width, rect->height);
    return 0;
}

// Sends the stored request and leaves the driver's accepted values in applied. Callers check
// ready() first, since nothing here tests that both formats are present.
int execute(const rsz_kind& k, hatp_media_rsz_ctx* c, int dev)
{
    // The driver overwrites the struct it is given, so it gets a copy. The caller's request in
    // c->in and c->out survives, and the next configuration starts from it and not from already
    // adjusted values.
    c->applied.in = c->in;
    c->applied.out = c->out;
    // References into applied: the same names show the requested values before the ioctl and the
    // accepted ones after it.
    const hatp_rsz_point_fmt& i = c->applied.in;
    const hatp_rsz_point_fmt& o = c->applied.out;
    if (k.previewer) {
        KINFO(k.media_level, "%4d:%s: Set Previewer-Resizer Format - Befor ioctl\n");
        KINFO(k.media_level, "%4d:%s:   Input Size : w=%5d, h=%5d\n", i.width, i.height);
        KINFO(k.media_level, "%4d:%s:   Input Crop : l=%5d, t=%5d, w=%5d, h=%5d\n", i.crop_left,
            i.crop_top, i.crop_width, i.crop_height);
        KINFO(k.media_level, "%4d:%s:   Output Size: w=%5d, h=%5d\n", o.width, o.height);
        KINFO(k.media_level, "%4d:%s:   Output Crop: l=%5d, t=%5d, w=%5d, h=%5d\n", o.crop_left,
            o.crop_top, o.crop_width, o.crop_height);
    } else {
        KINFO(k.media_level, "%4d:%s: Set Resizer Format - Befor ioctl\n");
        KINFO(
            k.media_level, "%4d:%s:   Input Size : width = %5d, height = %5d\n", i.width, i.height);
        KINFO(k.media_level,
            "%4d:%s:   Input Crop : left  = %5d, top    = %5d, width = %5d, height = %5d\n",
            i.crop_left, i.crop_top, i.crop_width, i.crop_height);
        KINFO(
            k.media_level, "%4d:%s:   Output Size: width = %5d, height = %5d\n", o.width, o.height);
        KINFO(k.media_level,
            "%4d:%s:   Output Crop: left  = %5d, top    = %5d, width = %5d, height = %5d\n",
            o.crop_left, o.crop_top, o.crop_width, o.crop_height);
    }
    osal_time mark;
    (void)osal_time_now(&mark);
    int result = ioctl(dev, k.config, &c->applied);
    // Saved at once, because the clock and log calls that follow may change errno before the error
    // line uses it.
    int error = errno;
    // The previewer's timing line comes before the result test, so it covers failures too; the
    // resizer's stands at the end and appears after success alone.
    if (k.previewer && (*k.media_level & kTimingBit))
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: PREV2RESZ_SET_CONFIG - Error=%d\n",
            int(getpid()), haes_time_mark(&mark), __func__, result);
    if (result != 0) {
        // After a failure applied no longer holds an accepted configuration, so the bit is cleared
        // and get_format and get_crop refuse until a later one succeeds.
        c->state &= ~HATP_RSZ_ACTUAL;
        KERR(k.media_level, "%s: ERROR - %s - %s\n", k.config_name, strerror(error));
        return -1;
    }
    c->state |= HATP_RSZ_ACTUAL;
    KINFO(k.media_level,
        k.previewer ? "%4d:%s: Set Previewer-Resizer Format - After ioctl\n"
                    : "%4d:%s: Set Resizer Format - After ioctl\n");
    KINFO(k.media_level, "%4d:%s:   Input Res  : width = %5d, height = %5d\n", i.width, i.height);
    KINFO(k.media_level,
        "%4d:%s:   Input Crop : left  = %5d, top    = %5d, width = %5d, height = %5d\n",
        i.crop_left, i.crop_top, i.crop_width, i.crop_height);
    KINFO(k.media_level, "%4d:%s:   Input Size : line  = %5d, image  = %5d\n", i.bytesperline,
        i.sizeimage);
    KINFO(k.media_level, "%4d:%s:   Output Res : width = %5d, height = %5d\n", o.width, o.height);
    if (k.previewer)
        KINFO(k.media_level,
            "%4d:%s:   Output Crop: left  = %5d, topt   = %5d, width = %5d, height = %5d\n",
            o.crop_left, o.crop_top, o.crop_width, o.crop_height);
    KINFO(k.media_level, "%4d:%s:   Output Size: line  = %5d, image  = %5d\n", o.bytesperline,
        o.sizeimage);
    if (!k.previewer && (*k.media_level & kTimingBit))
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: ioctl RSZ_S_PARAM\n", int(getpid()),
            haes_time_mark(&mark), __func__);
    return 0;
}

// The zeroed context starts enabled, so setting both formats is enough to configure the driver
// without calling apply first. The table owns the context until destroy_ctx.
int create_media(hat_iface* self, hat_handle* hal)
{
    if (!self)
        return -1;
    auto* c = static_cast<hatp_media_rsz_ctx*>(calloc(1, sizeof(hatp_media_rsz_ctx)));
    if (!c)
        return -1; // the operations then refuse: no context
    c->hal = hal;
    c->state = HATP_RSZ_ENABLED;
    self->priv = c;
    return 0;
}

// Serves media and buffer tables alike, as both contexts are plain calloc blocks. Clearing priv
// makes a second destroy harmless and makes later operations find no context.
int destroy_ctx(hat_iface* self)
{
    if (self) {
        free(self->priv);
        self->priv = nullptr;
    }
    return 0;
}

// Drops the format, crop and result bits and enables the entity again, without a driver request.
// The old numbers stay in memory, but both points need a new format before anything is sent, and
// the get calls fail until then.
int reset(hat_iface* self)
{
    hatp_media_rsz_ctx* c = media_ctx(self);
    if (!c)
        return -1;
    c->state = HATP_RSZ_ENABLED;
    return 0;
}

// Disabling just clears a bit: formats can still be stored, and the last accepted result can still
// be read. Enabling sends the stored configuration at once if both formats are known, and
// otherwise returns 0 with nothing sent.
int apply(const rsz_kind& k, hat_iface* self, int dev, uint32_t enable)
{
    hatp_media_rsz_ctx* c = media_ctx(self);
    if (!c)
        return -1;
    if (enable == 0) {
        c->state &= ~HATP_RSZ_ENABLED;
        return 0;
    }
    c->state |= HATP_RSZ_ENABLED;
    return ready(c) ? execute(k, c, dev) : 0;
}

int query_capabilities(char* text, uint32_t size)
{
    if (!text || size == 0)
        return -1;
    // snprintf cuts the text to fit and always terminates it, so a size of 8 gives at most 7
    // characters. Truncation still returns 0.
    snprintf(text, size, "%s", HAES_RSZ_CAPABILITIES);
    return 0;
}

// Width and height go in as the request and may come back as the driver's values; line and image
// size are outputs. None of the four is written unless a configuration succeeds in this call.
int set_format(const rsz_kind& k, hat_iface* self, int dev, uint32_t point, uint32_t format,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    hatp_media_rsz_ctx* c = media_ctx(self);
    if (!c || !width || !height || !line_size || !image_size) {
        KWARN(k.media_level,
            "%4d:%s: Invalid arguments! (this=%08X, width=%08X, height=%08X, linesize=%08X, "
            "imagesize=%08X)\n",
            word(self), word(width), word(height), word(line_size), word(image_size));
        return -1;
    }
    if (s_fmt(k, c, point, format, *width, *height) != 0)
        return -1;
    // Success with the outputs untouched. If the input is set first, that call ends here; the
    // later output call configures both points but returns the output's values, so the input's
    // have to be fetched with get_format.
    if (!ready(c))
        return 0;
    if (execute(k, c, dev) != 0)
        return -1;
    // s_fmt has refused other points by now, so anything that is not input is output.
    const hatp_rsz_point_fmt& r = point == HAT_OBJECT_POINT_INPUT ? c->applied.in : c->applied.out;
    *width = uint32_t(r.width);
    *height = uint32_t(r.height);
    *line_size = uint32_t(r.bytesperline);
    *image_size = uint32_t(r.sizeimage);
    return 0;
}

// Reports the last accepted configuration from memory; dev is tested for a negative value but no
// request is made. The format pointer may be null, while the other four are required.
int get_format(const rsz_kind& k, hat_iface* self, int dev, uint32_t point, uint32_t* format,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    hatp_media_rsz_ctx* c = media_ctx(self);
    if (!c || !width || !height || !line_size || !image_size || dev < 0) {
        KWARN(k.media_level,
            "%4d:%s: Invalid arguments! (this=%08X, width=%08X, height=%08X, linesize=%08X, "
            "imagesize=%08X)\n",
            word(self), word(width), word(height), word(line_size), word(image_size));
        return -1;
    }
    // Without this bit applied is either still zero, out of date after a reset, or a request the
    // driver refused.
    if (!(c->state & HATP_RSZ_ACTUAL)) {
        KWARN(k.media_level, "%4d:%s: Doesn't exist actual result\n");
        return -1;
    }
    if (point != HAT_OBJECT_POINT_INPUT && point != HAT_OBJECT_POINT_OUTPUT) {
        KWARN(k.media_level, "%4d:%s: Invalid argument point=%d\n", int(point));
        return -1;
    }
    const hatp_rsz_point_fmt& r = point == HAT_OBJECT_POINT_INPUT ? c->applied.in : c->applied.out;
    if (format)
        *format = haip_ctrl_v4l2_to_hal_pixfmt(uint32_t(r.pixelformat));
    *width = uint32_t(r.width);
    *height = uint32_t(r.height);
    *line_size = uint32_t(r.bytesperline);
    *image_size = uint32_t(r.sizeimage);
    KINFO(k.media_level, "%4d:%s: Get Format parameters - Point %s\n",
        point == HAT_OBJECT_POINT_INPUT ? "Input" : "Output");
    KINFO(k.media_level, "%4d:%s:   Res : w=%5d, h=%5d\n", r.width, r.height);
    KINFO(k.media_level, "%4d:%s:   Crop: l=%5d, t=%5d, w=%5d, h=%5d\n", r.crop_left, r.crop_top,
        r.crop_width, r.crop_height);
    KINFO(k.media_level, "%4d:%s:   Size: linesize =%5d, image=%5d\n", r.bytesperline, r.sizeimage);
    return 0;
}

// Common check for set_crop and get_crop. It takes the caller's name because __func__ would print
// this helper's own. Descriptor 0 is accepted.
bool crop_arguments(const rsz_kind& k, hat_iface* self, int dev, uint32_t point,
    const hat_rect* rect, const char* caller)
{
    if (media_ctx(self) && rect && dev >= 0)
        return true;
    if (*k.media_level & ZQT_DBG_WARN)
        zqt_dbg_print(ZQT_PRIO_WARN,
            "%4d:%s: Invalid arguments! (this=%08X, dev=%d, point=%d win=%08X\n", int(getpid()),
            caller, word(self), dev, int(point), word(rect));
    return false;
}

// When the driver is configured in this call, rect comes back with the window it accepted, which
// may differ from the one asked for.
int set_crop(const rsz_kind& k, hat_iface* self, int dev, uint32_t point, hat_rect* rect)
{
    if (!crop_arguments(k, self, dev, point, rect, __func__))
        return -1;
    hatp_media_rsz_ctx* c = media_ctx(self);
    if (s_crop(k, c, point, rect) != 0)
        return -1;
    // The crop is kept for the configuration that follows the missing format or the enable, and
    // rect stays as the caller gave it.
    if (!ready(c))
        return 0;
    if (execute(k, c, dev) != 0)
        return -1;
    *rect = {c->applied.in.crop_left, c->applied.in.crop_top, c->applied.in.crop_width,
        c->applied.in.crop_height};
    return 0;
}

// Reads the crop back from where s_crop put it: the output point is named, but the input record is
// reported. No driver request is made.
int get_crop(const rsz_kind& k, hat_iface* self, int dev, uint32_t point, hat_rect* rect)
{
    if (!crop_arguments(k, self, dev, point, rect, __func__))
        return -1;
    hatp_media_rsz_ctx* c = media_ctx(self);
    if (!(c->state & HATP_RSZ_ACTUAL)) {
        KWARN(k.media_level, "%4d:%s: Doesn't exist actual result\n");
        return -1;
    }
    if (point == HAT_OBJECT_POINT_INPUT) {
        KWARN(k.media_level, "%4d:%s: Unsupport queue HAT_OBJECT_POINT_INPUT\n");
        return -1;
    }
    if (point != HAT_OBJECT_POINT_OUTPUT) {
        KWARN(k.media_level, "%4d:%s: Invalid argument point=%d\n", int(point));
        return -1;
    }
    *rect = {c->applied.in.crop_left, c->applied.in.crop_top, c->applied.in.crop_width,
        c->applied.in.crop_height};
    KINFO(k.media_level, "%4d:%s: Get Crop: point = %d, l=%5d, t=%5d, w=%5d, h=%5d\n", int(point),
        rect->left, rect->top, rect->width, rect->height);
    return 0;
}

// ---- Buffer entity internals ----

// The buffer context of a table, or null after the warning; with `check_point` a point other
// than 0 or 1 is refused too.
hatp_buf_rsz_ctx* buffer_of(
    const rsz_kind& k, hat_iface* self, uint32_t point, bool check_point, const char* caller)
{
    hatp_buf_rsz_ctx* c = buf_ctx(self);
    if (!c) {
        if (*k.buf_level & ZQT_DBG_WARN)
            zqt_dbg_print(ZQT_PRIO_WARN, "%4d:%s: Invalid arguments! (this=%08X)\n", int(getpid()),
                caller, word(self));
        return nullptr;
    }
    // The point indexes the two-element counters, so callers that use it as an index must ask for
    // this check. A negative value converted to unsigned is refused as well.
    if (check_point && point > HAT_OBJECT_POINT_OUTPUT) {
        if (*k.buf_level & ZQT_DBG_WARN)
            zqt_dbg_print(ZQT_PRIO_WARN, "%4d:%s: Invalid argument point=%d\n", int(getpid()),
                caller, int(point));
        return nullptr;
    }
    return c;
}

// Zeroed counters mean that nothing is queued and neither point is started.
int create_buffer(hat_iface* self, hat_handle* hal)
{
    if (!self)
        return -1;
    auto* c = static_cast<hatp_buf_rsz_ctx*>(calloc(1, sizeof(hatp_buf_rsz_ctx)));
    if (!c)
        return -1;
    c->hal = hal;
    self->priv = c;
    return 0;
}

// Asks the driver for count buffer slots at one point and clears that point's start count. The
// counters change before the request, so they stay cleared even if it fails.
int negotiate(const rsz_kind& k, hat_iface* self, int dev, uint32_t point, uint32_t count)
{
    hatp_buf_rsz_ctx* c = buffer_of(k, self, point, true, __func__);
    if (!c)
        return -1;
    osal_time mark;
    (void)osal_time_now(&mark);
    // The previewer-resizer keeps its count over a new negotiation: with two buffers queued before
    // it, two dequeue calls still succeed after it.
    if (!k.previewer)
        c->queued[point] = 0;
    c->started[point] = 0;
    v4l2_requestbuffers request;
    memset(&request, 0, sizeof request);
    request.count = count;
    request.type = haip_ctrl_hal_to_v4l2_point(point);
    // With user pointers the driver allocates no image memory; each address arrives later through
    // queue.
    request.memory = V4L2_MEMORY_USERPTR;
    int result = ioctl(dev, k.reqbuf, &request);
    // errno is taken before the log calls, as in execute.
    int error = errno;
    KINFO(k.buf_level, "%4d:%s: %s: type=%d, mem=%d, count=%d\n", k.reqbuf_name, int(request.type),
        int(request.memory), int(count));
    if (*k.buf_level & kTimingBit)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: ioctl %s\n", int(getpid()),
            haes_time_mark(&mark), __func__, k.reqbuf_name);
    if (result < 0) {
        KERR(k.buf_level, "%s: ioctl %s - %s\n", k.reqbuf_name, strerror(error));
        return -1;
    }
    return 0;
}

// Hands one caller-owned buffer to the driver under a negotiated index. The memory must stay valid
// until the run that uses it has returned, since just its address is passed.
int queue(const rsz_kind& k, hat_iface* self, int dev, uint32_t point, uint32_t index,
    uint32_t length, void* address)
{
    hatp_buf_rsz_ctx* c = buffer_of(k, self, point, true, __func__);
    if (!c)
        return -1;
    osal_time mark;
    (void)osal_time_now(&mark);
    c->queued[point]++;
    v4l2_buffer buffer;
    memset(&buffer, 0, sizeof buffer);
    buffer.index = index;
    buffer.type = haip_ctrl_hal_to_v4l2_point(point);
    buffer.memory = V4L2_MEMORY_USERPTR;
    buffer.m.userptr = reinterpret_cast<unsigned long>(address);
    buffer.length = length;
    int result = ioctl(dev, k.queuebuf, &buffer);
    int error = errno;
    KINFO(k.buf_level, "%4d:%s: %s: type=%d, mem=%d, len=%d, buf=%08X, index=%d\n", k.queuebuf_name,
        int(buffer.type), int(buffer.memory), int(length), word(address), int(index));
    if (*k.buf_level & kTimingBit)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: ioctl %s\n", int(getpid()),
            haes_time_mark(&mark), __func__, k.queuebuf_name);
    if (result != 0)
        KERR(k.buf_level, "%s: ioctl %s: index=%d - %s\n", k.queuebuf_name, int(index),
            strerror(error));
    return result;
}

// Makes no driver request: a run is complete when its ioctl returns, so taking a buffer back is
// only a matter of counting. After two queue calls on a point two dequeues succeed and a third
// returns -1.
int dequeue(const rsz_kind& k, hat_iface* self, uint32_t point)
{
    hatp_buf_rsz_ctx* c = buffer_of(k, self, point, true, __func__);
    if (!c)
        return -1;
    if (c->queued[point] <= 0) {
        if (point == HAT_OBJECT_POINT_INPUT)
            KWARN(k.buf_level, "%4d:%s: No input buffers\n");
        else
            KWARN(k.buf_level, "%4d:%s: No output buffers\n");
        return -1;
    }
    c->queued[point]--;
    return 0;
}

// Asks the driver about one buffer and changes no counter. Length and flags may each be null and
// are written on success alone.
int status(const rsz_kind& k, hat_iface* self, int dev, uint32_t point, uint32_t index,
    uint32_t* length, uint32_t* flags)
{
    // The point is not checked here because it indexes nothing; it is only converted for the
    // request.
    if (!buffer_of(k, self, point, false, __func__))
        return -1;
    osal_time mark;
    (void)osal_time_now(&mark);
    v4l2_buffer buffer;
    memset(&buffer, 0, sizeof buffer);
    buffer.index = index;
    buffer.type = haip_ctrl_hal_to_v4l2_point(point);
    buffer.memory = V4L2_MEMORY_USERPTR;
    int result = ioctl(dev, k.querybuf, &buffer);
    int error = errno;
    KINFO(k.buf_level, "%4d:%s: %s: type=%d, mem=%d, len=%d, buf=%08X, index=%d\n", k.querybuf_name,
        int(buffer.type), int(buffer.memory), int(buffer.length), unsigned(buffer.m.userptr),
        int(index));
    if (*k.buf_level & kTimingBit)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: ioctl %s\n", int(getpid()),
            haes_time_mark(&mark), __func__, k.querybuf_name);
    if (result != 0) {
        KERR(k.buf_level, "%s: ioctl %s - %s\n", k.querybuf_name, strerror(error));
        return result;
    }
    if (length)
        *length = buffer.length;
    if (flags)
        *flags = buffer.flags;
    return 0;
}

} // namespace

// ---- Resizer: media ----

int haes_media_rsz_create(hat_iface* self, hat_handle* hal) { return create_media(self, hal); }
int haes_media_rsz_destroy(hat_iface* self) { return destroy_ctx(self); }
// The device argument is ignored, since a reset touches nothing but the context.
int haes_media_rsz_reset(hat_iface* self, int) { return reset(self); }
int haes_media_rsz_apply(hat_iface* self, int dev, uint32_t enable)
{
    return apply(kResizer, self, dev, enable);
}
// Needs neither table nor device, so it also works before create.
int haes_media_rsz_query_capabilities(hat_iface*, int, char* text, uint32_t size)
{
    return query_capabilities(text, size);
}
int haes_media_rsz_set_format(hat_iface* self, int dev, uint32_t point, uint32_t format,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    return set_format(kResizer, self, dev, point, format, width, height, line_size, image_size);
}
int haes_media_rsz_get_format(hat_iface* self, int dev, uint32_t point, uint32_t* format,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    return get_format(kResizer, self, dev, point, format, width, height, line_size, image_size);
}
int haes_media_rsz_set_crop(hat_iface* self, int dev, uint32_t point, hat_rect* crop)
{
    return set_crop(kResizer, self, dev, point, crop);
}
int haes_media_rsz_get_crop(hat_iface* self, int dev, uint32_t point, hat_rect* crop)
{
    return get_crop(kResizer, self, dev, point, crop);
}

// ---- Resizer: buffers ----

int haes_buf_rsz_create(hat_iface* self, hat_handle* hal) { return create_buffer(self, hal); }
int haes_buf_rsz_destroy(hat_iface* self) { return destroy_ctx(self); }
int haes_buf_rsz_negotiate(hat_iface* self, int dev, uint32_t point, uint32_t count)
{
    return negotiate(kResizer, self, dev, point, count);
}
int haes_buf_rsz_queue(
    hat_iface* self, int dev, uint32_t point, uint32_t index, uint32_t length, void* address)
{
    return queue(kResizer, self, dev, point, index, length, address);
}
// The last argument is left unwritten, so the caller must keep track of which buffer index it is
// taking back.
int haes_buf_rsz_dequeue(hat_iface* self, int, uint32_t point, uint32_t*)
{
    return dequeue(kResizer, self, point);
}
int haes_buf_rsz_status(hat_iface* self, int dev, uint32_t point, uint32_t index, void*,
    uint32_t* length, uint32_t* flags)
{
    return status(kResizer, self, dev, point, index, length, flags);
}

// Counts a start for the point and runs the engine whenever both points have at least one. The
// counts remain after the run: following start(0) and start(1), another start(0) runs again at
// once, until stop brings a point back to zero.
int haes_buf_rsz_start(hat_iface* self, int dev, uint32_t point)
{
    hatp_buf_rsz_ctx* c = buffer_of(kResizer, self, point, true, __func__);
    if (!c)
        return -1;
    osal_time mark;
    (void)osal_time_now(&mark);
    c->started[point]++;
    // The first point to start ends here with 0; that means accepted, not that an image was
    // produced.
    if (c->started[0] == 0 || c->started[1] == 0) {
        KINFO(kResizer.buf_level,
            "%4d:%s: RSZ_RESIZE: not prepared yet: intput = %d, output = %d\n", c->started[0],
            c->started[1]);
        return 0;
    }
    KINFO(kResizer.buf_level, "%4d:%s: RSZ_RESIZE: executing\n");
    // Blocks until the image is scaled, so the output buffer can be read once this returns 0.
    int result = ioctl(dev, kResizer.run, nullptr);
    int error = errno;
    HAES_TIMING(halbufrsz_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl RSZ_RESIZE\n");
    if (result != 0)
        HAES_ERR_FN(halbufrsz_level, "%s: ioctl RSZ_RESIZE - %s\n", strerror(error));
    return result;
}

// Takes back one start and does not go below zero. A point started twice still counts as started
// after one stop. The driver is not told.
int haes_buf_rsz_stop(hat_iface* self, int, uint32_t point)
{
    hatp_buf_rsz_ctx* c = buffer_of(kResizer, self, point, true, __func__);
    if (!c)
        return -1;
    if (c->started[point] > 0)
        c->started[point]--;
    return 0;
}

// ---- Previewer-resizer: media ----

namespace {
// From here to the end of the namespace the wrappers have internal linkage and are reached through
// the tables below.
int haes_media_prv2rsz_create(hat_iface* self, hat_handle* hal) { return create_media(self, hal); }
int haes_media_prv2rsz_destroy(hat_iface* self) { return destroy_ctx(self); }
int haes_media_prv2rsz_reset(hat_iface* self, int) { return reset(self); }
int haes_media_prv2rsz_apply(hat_iface* self, int dev, uint32_t enable)
{
    return apply(kPrevResz, self, dev, enable);
}
int haes_media_prv2rsz_query_capabilities(hat_iface*, int, char* text, uint32_t size)
{
    return query_capabilities(text, size);
}
int haes_media_prv2rsz_set_format(hat_iface* self, int dev, uint32_t point, uint32_t format,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    return set_format(kPrevResz, self, dev, point, format, width, height, line_size, image_size);
}
int haes_media_prv2rsz_get_format(hat_iface* self, int dev, uint32_t point, uint32_t* format,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    return get_format(kPrevResz, self, dev, point, format, width, height, line_size, image_size);
}
int haes_media_prv2rsz_set_crop(hat_iface* self, int dev, uint32_t point, hat_rect* crop)
{
    return set_crop(kPrevResz, self, dev, point, crop);
}
int haes_media_prv2rsz_get_crop(hat_iface* self, int dev, uint32_t point, hat_rect* crop)
{
    return get_crop(kPrevResz, self, dev, point, crop);
}

// ---- Previewer-resizer: buffers ----
int haes_buf_prevrsz_create(hat_iface* self, hat_handle* hal) { return create_buffer(self, hal); }
int haes_buf_prevrsz_destroy(hat_iface* self) { return destroy_ctx(self); }
int haes_buf_prevrsz_queue(
    hat_iface* self, int dev, uint32_t point, uint32_t index, uint32_t length, void* address)
{
    return queue(kPrevResz, self, dev, point, index, length, address);
}
// As with the resizer, neither the device nor the index pointer is used.
int haes_buf_prevrsz_dequeue(hat_iface* self, int, uint32_t point, uint32_t*)
{
    return dequeue(kPrevResz, self, point);
}
int haes_buf_prevrsz_status(hat_iface* self, int dev, uint32_t point, uint32_t index, void*,
    uint32_t* length, uint32_t* flags)
{
    return status(kPrevResz, self, dev, point, index, length, flags);
}
} // namespace

int haes_buf_prevrsz_negotiate(hat_iface* self, int dev, uint32_t point, uint32_t count)
{
    return negotiate(kPrevResz, self, dev, point, count);
}

// Counts starts like the resizer but uses them up: start(0), start(0) does nothing yet, start(1)
// then runs once and clears both counts, including the extra one. A single start afterwards waits
// for its partner again.
int haes_buf_prevrsz_start(hat_iface* self, int dev, uint32_t point)
{
    hatp_buf_rsz_ctx* c = buffer_of(kPrevResz, self, point, true, __func__);
    if (!c)
        return -1;
    osal_time mark;
    (void)osal_time_now(&mark);
    c->started[point]++;
    int result = 0;
    int error = 0;
    // The counts are cleared before the ioctl, so after a failed run both points have to be
    // started again too.
    if (c->started[0] != 0 && c->started[1] != 0) {
        c->started[0] = c->started[1] = 0; // every run needs both points started again
        result = ioctl(dev, kPrevResz.run, nullptr);
        error = errno;
        if (result != 0)
            HAES_ERR_FN(
                halbufprvrsz_level, "%s: ioctl PREV2RESZ_RUN_ENGINE - %s\n", strerror(error));
    } else {
        // Waiting for the other point is logged as a warning here, but still returns 0.
        KWARN(kPrevResz.buf_level,
            "%4d:%s: PREV2RESZ_RUN_ENGINE: not prepared: intput = %d, output = %d\n", c->started[0],
            c->started[1]);
    }
    HAES_LOG_FN(halbufprvrsz_level, ZQT_DBG_MSG, ZQT_PRIO_DEBUG, "%s: PREV2RESZ_RUN_ENGINE - %s\n",
        strerror(error));
    // Written whether or not a run took place, so a very short time can simply mean that the other
    // point was not started.
    HAES_TIMING(halbufprvrsz_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl PREV2RESZ_RUN_ENGINE\n");
    return result;
}

// Checks for a context and leaves the counts alone: start(0), stop(0), start(1) still runs.
// Passing point 0 unchecked is enough, as the caller's point is ignored.
int haes_buf_prevrsz_stop(hat_iface* self, int, uint32_t)
{
    return buffer_of(kPrevResz, self, 0, false, __func__) ? 0 : -1;
}

// ---- Tables and registry records ----

hat_iface_media haes_media_rsz_ops = [] {
    hat_iface_media t;
    t.head.create = haes_media_rsz_create;
    t.head.destroy = haes_media_rsz_destroy;
    t.reset = haes_media_rsz_reset;
    t.apply = haes_media_rsz_apply;
    t.query_capabilities = haes_media_rsz_query_capabilities;
    t.set_crop = haes_media_rsz_set_crop;
    t.get_crop = haes_media_rsz_get_crop;
    t.set_format = haes_media_rsz_set_format;
    t.get_format = haes_media_rsz_get_format;
    return t;
}();

// Start and stop are where this table behaves differently from the previewer-resizer's; queue,
// dequeue and status share one implementation and differ in the kind passed.
hat_iface_buffer haes_buf_rsz_ops = [] {
    hat_iface_buffer t;
    t.head.create = haes_buf_rsz_create;
    t.head.destroy = haes_buf_rsz_destroy;
    t.start = haes_buf_rsz_start;
    t.stop = haes_buf_rsz_stop;
    t.queue = haes_buf_rsz_queue;
    t.dequeue = haes_buf_rsz_dequeue;
    t.status = haes_buf_rsz_status;
    t.negotiate = haes_buf_rsz_negotiate;
    return t;
}();

hat_iface_media haes_media_prv2rsz_ops = [] {
    hat_iface_media t;
    t.head.create = haes_media_prv2rsz_create;
    t.head.destroy = haes_media_prv2rsz_destroy;
    t.reset = haes_media_prv2rsz_reset;
    t.apply = haes_media_prv2rsz_apply;
    t.query_capabilities = haes_media_prv2rsz_query_capabilities;
    t.set_crop = haes_media_prv2rsz_set_crop;
    t.get_crop = haes_media_prv2rsz_get_crop;
    t.set_format = haes_media_prv2rsz_set_format;
    t.get_format = haes_media_prv2rsz_get_format;
    return t;
}();

hat_iface_buffer haes_buf_prevrsz_ops = [] {
    hat_iface_buffer t;
    t.head.create = haes_buf_prevrsz_create;
    t.head.destroy = haes_buf_prevrsz_destroy;
    t.start = haes_buf_prevrsz_start;
    t.stop = haes_buf_prevrsz_stop;
    t.queue = haes_buf_prevrsz_queue;
    t.dequeue = haes_buf_prevrsz_dequeue;
    t.status = haes_buf_prevrsz_status;
    t.negotiate = haes_buf_prevrsz_negotiate;
    return t;
}();

namespace {
// The media and buffer records of a driver carry the same names and are told apart by entity type.
// The type, the count and the table must agree, because the record points only at the table's
// head.
hat_sub_module media_rsz_record = {"Resizer", nullptr, "resizer", nullptr, nullptr,
    HAT_ENTITY_MEDIA, HAT_IFACE_COUNT_MEDIA, &haes_media_rsz_ops.head, 0};
hat_sub_module buf_rsz_record = {"Resizer", nullptr, "resizer", nullptr, nullptr, HAT_ENTITY_BUFFER,
    HAT_IFACE_COUNT_BUFFER, &haes_buf_rsz_ops.head, 0};
// "Prev-Resz" likewise names a pair, so a rename has to be made in both records.
hat_sub_module media_prv_record = {"Prev-Resz", nullptr, "prev-resz", nullptr, nullptr,
    HAT_ENTITY_MEDIA, HAT_IFACE_COUNT_MEDIA, &haes_media_prv2rsz_ops.head, 0};
hat_sub_module buf_prv_record = {"Prev-Resz", nullptr, "prev-resz", nullptr, nullptr,
    HAT_ENTITY_BUFFER, HAT_IFACE_COUNT_BUFFER, &haes_buf_prevrsz_ops.head, 0};
} // namespace
HAT_SUB_MODULE_REGISTER(haes_media_rsz, media_rsz_record);
HAT_SUB_MODULE_REGISTER(haes_buf_rsz, buf_rsz_record);
HAT_SUB_MODULE_REGISTER(haes_media_prv2rsz, media_prv_record);
HAT_SUB_MODULE_REGISTER(haes_buf_prevrsz, buf_prv_record);

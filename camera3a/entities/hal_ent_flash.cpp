// Flash entities. The LED flash stages up to five parameters (strobe, timeout, flash, indicator
// and torch intensity) in its private context and writes the pending ones in one V4L2
// extended-controls request, strobe last; its queries read a control's range. The RT8515 entity
// forwards every operation to the LED table it inherits from, so both share one context. The
// dummy flash ("Common") has an empty table: the callers report "Not implemented".
#include "hal_ent_flash.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cstdlib>

#include "hal_ent_log.h"

ZQT_DBG_VARIABLE(halcamled, "halcamled", "HAL Private - Camera Flash - Led", 0x7);
ZQT_DBG_VARIABLE(halflashadp, "halflashadp", "HAL Private - Camera Flash - RT8515", 0x7);
ZQT_DBG_VARIABLE(halcamdummy, "halcamdummy", "HAL Private - Camera Flash - Dummy", 0x7);

namespace {

hatp_flash_ctx* context_of(hat_iface* self)
{
    return self != nullptr ? static_cast<hatp_flash_ctx*>(self->priv) : nullptr;
}

// One range query; `name` is the control's name in the error line.
int query_control(hat_iface* self, int fd, hat_flash_ctrl_info* info, uint32_t id,
    const char* function, int line, const char* error_format, const char* info_format)
{
    if (info == nullptr) {
        if (halcamled_level & ZQT_DBG_ERR)
            zqt_dbg_print(
                ZQT_PRIO_ERROR, "%4d:%s: NULL pointer %d\n", (int)getpid(), function, line);
        return -1;
    }
    if (context_of(self) == nullptr)
        return -1;
    v4l2_queryctrl query;
    memset(&query, 0, sizeof query);
    query.id = id;
    info->id = id;
    int result = ioctl(fd, VIDIOC_QUERYCTRL, &query);
    if (result != 0) {
        info->supported = 0;
        if (halcamled_level & ZQT_DBG_ERR)
            zqt_dbg_print(ZQT_PRIO_ERROR, error_format, function, strerror(errno));
        return result;
    }
    info->supported = 1;
    info->minimum = query.minimum;
    info->maximum = query.maximum;
    info->default_value = query.default_value;
    info->step = query.step;
    if (halcamled_level & ZQT_DBG_MSG)
        zqt_dbg_print(ZQT_PRIO_DEBUG, info_format, (int)getpid(), function, info->minimum,
            info->maximum, info->step, info->default_value);
    return 0;
}

hat_iface* parent_of(hat_iface* self) { return self != nullptr ? self->parent : nullptr; }

hat_iface_flash* parent_flash(hat_iface* self)
{
    return hat_iface_as<hat_iface_flash>(parent_of(self));
}

} // namespace

int haes_flash_create(hat_iface* self, hat_handle* hal)
{
    ZQT_FUNC(halcamled_level, "%4d:%s: Enter (this=%p, hal=%p)\n", (void*)self, (void*)hal);
    if (self == nullptr)
        return -1;
    if (self->priv == nullptr)
        self->priv = calloc(1, sizeof(hatp_flash_ctx));
    int result = self->priv != nullptr ? 0 : -1;
    ZQT_FUNC(halcamled_level, "%4d:%s: Exit %s\n", result == 0 ? "Ok" : "fail");
    return result;
}

int haes_flash_destroy(hat_iface* self)
{
    ZQT_FUNC(halcamled_level, "%4d:%s: Enter (this=%p)\n", (void*)self);
    if (self != nullptr) {
        free(self->priv);
        self->priv = nullptr;
    }
    ZQT_FUNC(halcamled_level, "%4d:%s: Exit %s\n", "Ok");
    return 0;
}

int haes_flash_query_strobe(hat_iface* self, int fd, hat_flash_ctrl_info* info)
{
    return query_control(self, fd, info, HAES_FLASH_CID_STROBE, __func__, __LINE__,
        "%s: Error VIDIOC_QUERYCTRL(CAMERA_FLASH_STROBE) - %s\n",
        "%4d:%s: Flash strobe: minimum %d, maximum %d,step %d, default %d\n");
}

int haes_flash_query_timeout(hat_iface* self, int fd, hat_flash_ctrl_info* info)
{
    return query_control(self, fd, info, HAES_FLASH_CID_TIMEOUT, __func__, __LINE__,
        "%s: Error VIDIOC_QUERYCTRL(CAMERA_FLASH_TIMEOUT) - %s\n",
        "%4d:%s: Flash timeout: minimum %d, maximum %d,step %d, default %d\n");
}

int haes_flash_query_flash(hat_iface* self, int fd, hat_flash_ctrl_info* info)
{
    return query_control(self, fd, info, HAES_FLASH_CID_INTENSITY, __func__, __LINE__,
        "%s: Error VIDIOC_QUERYCTRL(FLASH_INTENSITY) - %s\n",
        "%4d:%s: Flash intensity: minimum %d, maximum %d,step %d, default %d\n");
}

int haes_flash_query_indicator(hat_iface* self, int fd, hat_flash_ctrl_info* info)
{
    return query_control(self, fd, info, HAES_FLASH_CID_INDICATOR, __func__, __LINE__,
        "%s: Error VIDIOC_QUERYCTRL(FLASH_INDICATOR_INTENSITY) - %s\n",
        "%4d:%s: Flash indicator intensity: minimum %d, maximum %d, step %d, default %d\n");
}

int haes_flash_query_torch(hat_iface* self, int fd, hat_flash_ctrl_info* info)
{
    return query_control(self, fd, info, HAES_FLASH_CID_TORCH, __func__, __LINE__,
        "%s: Error VIDIOC_QUERYCTRL(TORCH_INTENSITY) - %s\n",
        "%4d:%s: Torch intensity: minimum %d, maximum %d,step %d, default %d\n");
}

int haes_flash_query(hat_iface* self, int fd, uint32_t param, hat_flash_ctrl_info* info)
{
    ZQT_FUNC(halcamled_level, "%4d:%s: Enter (this=%p, fd=%d, param=%u)\n", (void*)self, fd, param);
    int result;
    switch (param) {
    case HAT_FLASH_STROBE:
        result = haes_flash_query_strobe(self, fd, info);
        break;
    case HAT_FLASH_TIMEOUT:
        result = haes_flash_query_timeout(self, fd, info);
        break;
    case HAT_FLASH_INTENSITY:
        result = haes_flash_query_flash(self, fd, info);
        break;
    case HAT_FLASH_INDICATOR:
        result = haes_flash_query_indicator(self, fd, info);
        break;
    case HAT_FLASH_TORCH:
        result = haes_flash_query_torch(self, fd, info);
        break;
    default:
        result = -1;
        break;
    }
    ZQT_FUNC(halcamled_level, "%4d:%s: Exit %s\n", result == 0 ? "Ok" : "fail");
    return result;
}

int haes_flash_setup(hat_iface* self, int fd, uint32_t param, int32_t value)
{
    ZQT_FUNC(halcamled_level, "%4d:%s: Enter (this=%p, fd=%d, param=%u, value=%d)\n", (void*)self,
        fd, param, value);
    hatp_flash_ctx* ctx = context_of(self);
    if (ctx == nullptr || param > HAT_FLASH_TORCH) {
        ZQT_FUNC(halcamled_level, "%4d:%s: Exit %s\n", "fail");
        return -1;
    }
    int32_t* slots[] = {&ctx->strobe, &ctx->timeout, &ctx->flash_intensity,
        &ctx->indicator_intensity, &ctx->torch_intensity};
    *slots[param] = value;
    ctx->pending |= 1u << param;
    ZQT_FUNC(halcamled_level, "%4d:%s: Exit %s\n", "Ok");
    return 0;
}

int haes_flash_apply(hat_iface* self, int fd)
{
    ZQT_FUNC(halcamled_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    hatp_flash_ctx* ctx = context_of(self);
    if (ctx == nullptr) {
        ZQT_FUNC(halcamled_level, "%4d:%s: Exit %s\n", "fail");
        return -1;
    }
    // The strobe goes last, once the driver holds the timeout and intensities it fires with.
    struct step {
        uint32_t bit;
        uint32_t id;
        int32_t value;
        const char* line;
    } const order[] = {
        {1u << HAT_FLASH_TIMEOUT, HAES_FLASH_CID_TIMEOUT, ctx->timeout,
            "%4d:%s: Setup: Timeout = %d\n"},
        {1u << HAT_FLASH_INTENSITY, HAES_FLASH_CID_INTENSITY, ctx->flash_intensity,
            "%4d:%s: Setup: Intensity Flash = %d\n"},
        {1u << HAT_FLASH_INDICATOR, HAES_FLASH_CID_INDICATOR, ctx->indicator_intensity,
            "%4d:%s: Setup: Intensity Indicator = %d\n"},
        {1u << HAT_FLASH_TORCH, HAES_FLASH_CID_TORCH, ctx->torch_intensity,
            "%4d:%s: Setup: Intensity Torch = %d\n"},
        {1u << HAT_FLASH_STROBE, HAES_FLASH_CID_STROBE, ctx->strobe,
            "%4d:%s: Setup: Strobe = %d\n"},
    };
    v4l2_ext_control controls[5];
    memset(controls, 0, sizeof controls);
    uint32_t count = 0;
    for (const step& s : order) {
        if ((ctx->pending & s.bit) == 0)
            continue;
        controls[count].id = s.id;
        controls[count].value = s.value;
        count++;
        ctx->pending &= ~s.bit;
        if (halcamled_level & ZQT_DBG_MSG)
            zqt_dbg_print(ZQT_PRIO_DEBUG, s.line, (int)getpid(), __func__, s.value);
    }
    int result = 0;
    if (count > 0) {
        v4l2_ext_controls request;
        memset(&request, 0, sizeof request);
        request.ctrl_class = HAES_FLASH_CLASS;
        request.count = count;
        request.controls = controls;
        result = ioctl(fd, VIDIOC_S_EXT_CTRLS, &request);
        if (result != 0)
            HAES_ERR_FN(
                halcamled_level, "%s: fail Flash ioctl VIDIOC_S_EXT_CTRLS - %s\n", strerror(errno));
    }
    ZQT_FUNC(halcamled_level, "%4d:%s: Exit %s\n", result == 0 ? "Ok" : "fail");
    return result;
}

int haes_flash_reset(hat_iface* self, int fd)
{
    ZQT_FUNC(halcamled_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    hatp_flash_ctx* ctx = context_of(self);
    if (ctx == nullptr) {
        ZQT_FUNC(halcamled_level, "%4d:%s: Exit %s\n", "fail");
        return -1;
    }
    ctx->strobe = ctx->timeout = ctx->flash_intensity = ctx->indicator_intensity
        = ctx->torch_intensity = 0;
    ctx->pending = 0x1F;
    haes_flash_apply(self, fd); // a refused reset is not the caller's failure
    ctx->pending = 0;
    ZQT_FUNC(halcamled_level, "%4d:%s: Exit %s\n", "Ok");
    return 0;
}

// The RT8515: each operation is the LED flash's, on the LED table it inherits from.
int haes_flash_adp_create(hat_iface* self, hat_handle* hal)
{
    hat_iface_flash* parent = parent_flash(self);
    if (parent == nullptr || parent->head.create == nullptr)
        return -1;
    return parent->head.create(&parent->head, hal);
}

int haes_flash_adp_destroy(hat_iface* self)
{
    hat_iface_flash* parent = parent_flash(self);
    if (parent == nullptr || parent->head.destroy == nullptr)
        return -1;
    return parent->head.destroy(&parent->head);
}

int haes_flash_adp_reset(hat_iface* self, int fd)
{
    hat_iface_flash* parent = parent_flash(self);
    if (parent == nullptr || parent->reset == nullptr)
        return -1;
    return parent->reset(&parent->head, fd);
}

int haes_flash_adp_query(hat_iface* self, int fd, uint32_t param, hat_flash_ctrl_info* info)
{
    hat_iface_flash* parent = parent_flash(self);
    if (parent == nullptr || parent->query == nullptr)
        return -1;
    return parent->query(&parent->head, fd, param, info);
}

int haes_flash_adp_setup(hat_iface* self, int fd, uint32_t param, int32_t value)
{
    hat_iface_flash* parent = parent_flash(self);
    if (parent == nullptr || parent->setup == nullptr)
        return -1;
    return parent->setup(&parent->head, fd, param, value);
}

int haes_flash_adp_apply(hat_iface* self, int fd)
{
    hat_iface_flash* parent = parent_flash(self);
    if (parent == nullptr || parent->apply == nullptr)
        return -1;
    return parent->apply(&parent->head, fd);
}

hat_iface_flash haes_flash_led_ops = {
    {nullptr, nullptr, nullptr, haes_flash_create, haes_flash_destroy},
    haes_flash_reset,
    haes_flash_query,
    haes_flash_setup,
    haes_flash_apply,
};

hat_iface_flash haes_flash_adp_ops = {
    {nullptr, nullptr, nullptr, haes_flash_adp_create, haes_flash_adp_destroy},
    haes_flash_adp_reset,
    haes_flash_adp_query,
    haes_flash_adp_setup,
    haes_flash_adp_apply,
};

hat_iface_flash haes_flash_dummy_ops = {};

hat_sub_module haes_flash_led_record = {"Led", nullptr, "led", nullptr, nullptr, HAT_ENTITY_FLASH,
    HAT_IFACE_COUNT_FLASH, &haes_flash_led_ops.head, 0};
hat_sub_module haes_flash_adp_record = {"RT8515", "Led", "rt8515", nullptr, nullptr,
    HAT_ENTITY_FLASH, HAT_IFACE_COUNT_FLASH, &haes_flash_adp_ops.head, 0};
hat_sub_module haes_flash_dummy_record = {"Common", nullptr, "common", nullptr, nullptr,
    HAT_ENTITY_FLASH, HAT_IFACE_COUNT_FLASH, &haes_flash_dummy_ops.head, 0};
HAT_SUB_MODULE_REGISTER(haes_flash_led, haes_flash_led_record);
HAT_SUB_MODULE_REGISTER(haes_flash_adp, haes_flash_adp_record);
HAT_SUB_MODULE_REGISTER(haes_flash_dummy, haes_flash_dummy_record);

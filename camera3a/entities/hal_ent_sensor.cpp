// Sensor entities. The common V4L2 sensor reads and writes exposure and gain as user-class
// controls of the sensor node and reports their ranges; the Virtual sensor asks the OMAP3
// camera driver for the sensor's geometry, pixel size and pixel clock; the IMX072 takes the
// Virtual sensor's answer and looks the sensitivity up in its mode table. None keeps state.
#include "hal_ent_sensor.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include "hal_ent_log.h"

ZQT_DBG_VARIABLE(halcamsen, "halcamsen", "HAL Private - Camera Sensor Commmon", 7);
ZQT_DBG_VARIABLE(halvirt, "halvirt", "HAL Private - Camera Sensor - Virtual", 7);
ZQT_DBG_VARIABLE(halimx072, "halimx072", "HAL Private - Camera Sensor - IMX072", 7);

namespace {

// Reads one user-class control; the value is 0 unless the driver answered.
int read_control(int fd, uint32_t id, int32_t* value)
{
    *value = 0;
    v4l2_ext_control control;
    memset(&control, 0, sizeof control);
    control.id = id;
    v4l2_ext_controls request;
    memset(&request, 0, sizeof request);
    request.ctrl_class = V4L2_CTRL_CLASS_USER;
    request.count = 1;
    request.controls = &control;
    int result = ioctl(fd, VIDIOC_G_EXT_CTRLS, &request);
    if (result == 0)
        *value = control.value;
    return result;
}

int write_control(int fd, uint32_t id, int32_t value)
{
    v4l2_ext_control control;
    memset(&control, 0, sizeof control);
    control.id = id;
    control.value = value;
    v4l2_ext_controls request;
    memset(&request, 0, sizeof request);
    request.ctrl_class = V4L2_CTRL_CLASS_USER;
    request.count = 1;
    request.controls = &control;
    return ioctl(fd, VIDIOC_S_EXT_CTRLS, &request);
}

void copy_range(const v4l2_queryctrl& query, hat_ctrl_info* info)
{
    info->supported = 1;
    info->minimum = query.minimum;
    info->maximum = query.maximum;
    info->default_value = query.default_value;
    info->step = query.step;
}

// The IMX072's modes: the active area and pixel size each mode reports, and its sensitivity.
struct imx072_mode {
    int32_t active_width, active_height, pixel_width, pixel_height;
    uint32_t sensitivity;
};
const imx072_mode kImx072Modes[] = {
    {652, 490, 4, 4, 0x20000},
    {1304, 980, 2, 2, 0x20000},
    {2608, 1960, 1, 1, 0x10000},
};

// The 32 bytes of a mode row in the layout of hat_sensor_params: the active rectangle at 20,
// the two reserved words and the pixel size at 36; left, top and the reserved words are 0.
void mode_row_bytes(const imx072_mode& mode, uint8_t active[16], uint8_t pixel[16])
{
    hat_sensor_params row;
    memset(&row, 0, sizeof row);
    row.active_width = mode.active_width;
    row.active_height = mode.active_height;
    row.pixel_width = mode.pixel_width;
    row.pixel_height = mode.pixel_height;
    memcpy(active, reinterpret_cast<const uint8_t*>(&row) + 20, 16);
    memcpy(pixel, reinterpret_cast<const uint8_t*>(&row) + 36, 16);
}

hat_iface_sens* parent_of(hat_iface* self)
{
    return self != nullptr ? hat_iface_as<hat_iface_sens>(self->parent) : nullptr;
}

} // namespace

int haes_sensor_query_exposure(hat_iface* self, int fd, hat_ctrl_info* info)
{
    ZQT_FUNC(halcamsen_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    if (info == nullptr) {
        ZQT_ERR(halcamsen_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    v4l2_queryctrl query;
    memset(&query, 0, sizeof query);
    query.id = V4L2_CID_EXPOSURE;
    info->id = V4L2_CID_EXPOSURE;
    int result = ioctl(fd, VIDIOC_QUERYCTRL, &query);
    if (result == -1) {
        info->supported = 0;
        HAES_ERR_FN(
            halcamsen_level, "%s: Error VIDIOC_QUERYCTRL(EXPOSURE) - %s\n", strerror(errno));
    } else {
        copy_range(query, info);
        ZQT_MSG(halcamsen_level, "%4d:%s: Exposure: minimum %d, maximum %d,step %d, default %d\n",
            info->minimum, info->maximum, info->step, info->default_value);
    }
    ZQT_FUNC(halcamsen_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_sensor_query_gain(hat_iface* self, int fd, hat_ctrl_info* info)
{
    ZQT_FUNC(halcamsen_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    if (info == nullptr) {
        ZQT_ERR(halcamsen_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    v4l2_queryctrl query;
    memset(&query, 0, sizeof query);
    query.id = V4L2_CID_GAIN;
    int result = ioctl(fd, VIDIOC_QUERYCTRL, &query);
    if (result == -1) {
        info->supported = 0; // the id word is written only after an answer
        HAES_ERR_FN(halcamsen_level, "%s: Error VIDIOC_QUERYCTRL(GAIN) - %s\n", strerror(errno));
    } else {
        info->id = V4L2_CID_GAIN;
        copy_range(query, info);
        ZQT_MSG(halcamsen_level, "%4d:%s: Gain : minimum %d, maximum %d,step %d, default %d\n",
            info->minimum, info->maximum, info->step, info->default_value);
    }
    ZQT_FUNC(halcamsen_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_sensor_read_exposure(hat_iface* self, int fd, int32_t* value)
{
    ZQT_FUNC(halcamsen_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    if (value == nullptr) {
        ZQT_ERR(halcamsen_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    int result = read_control(fd, V4L2_CID_EXPOSURE, value);
    if (result != 0)
        HAES_ERR_FN(
            halcamsen_level, "%s: Fail fd=%d ioctl V4L2_CID_EXPOSURE - %s\n", fd, strerror(errno));
    ZQT_FUNC(halcamsen_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_sensor_read_gain(hat_iface* self, int fd, int32_t* value)
{
    ZQT_FUNC(halcamsen_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    if (value == nullptr) {
        ZQT_ERR(halcamsen_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    int result = read_control(fd, V4L2_CID_GAIN, value);
    if (result != 0)
        HAES_ERR_FN(
            halcamsen_level, "%s: Fail fd=%d ioctl V4L2_CID_GAIN - %s\n", fd, strerror(errno));
    ZQT_FUNC(halcamsen_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_sensor_write_exposure(hat_iface* self, int fd, int32_t value)
{
    ZQT_FUNC(halcamsen_level, "%4d:%s: Enter (this=%p, fd=%d, value=%d)\n", (void*)self, fd, value);
    int result = write_control(fd, V4L2_CID_EXPOSURE, value);
    ZQT_FUNC(halcamsen_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_sensor_write_gain(hat_iface* self, int fd, int32_t value)
{
    ZQT_FUNC(halcamsen_level, "%4d:%s: Enter (this=%p, fd=%d, value=%d)\n", (void*)self, fd, value);
    int result = write_control(fd, V4L2_CID_GAIN, value);
    ZQT_FUNC(halcamsen_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_sensor_read_parameters(hat_iface* self, int fd, hat_sensor_params* params)
{
    ZQT_FUNC(halvirt_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    if (params == nullptr) {
        ZQT_ERR(halvirt_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    uint8_t info[HAES_SENSOR_INFO_SIZE];
    memset(info, 0, sizeof info);
    int result = ioctl(fd, VIDIOC_PRIVATE_OMAP34XXCAM_SENSOR_INFO, info);
    if (result != 0) {
        HAES_ERR_FN(halvirt_level,
            "%s: Fail fd %d ioctl VIDIOC_PRIVATE_OMAP34XXCAM_SENSOR_INFO - %s\n", fd,
            strerror(errno));
    } else {
        int32_t word[13];
        memcpy(word, info, sizeof word); // little-endian 32-bit words, as the driver writes them
        params->full_left = word[5];
        params->full_top = word[6];
        params->full_width = word[7];
        params->full_height = word[8];
        params->active_left = word[1];
        params->active_top = word[2];
        params->active_width = word[3];
        params->active_height = word[4];
        params->reserved[0] = params->reserved[1] = 0;
        params->pixel_width = word[11];
        params->pixel_height = word[12];
        params->sensitivity = 0x10000;
        params->pixel_clock = word[0];
        ZQT_MSG(halvirt_level, "%4d:%s: Sensor Parameters: fd=%d\n", fd);
        ZQT_MSG(halvirt_level, "%4d:%s: \tPixClock:     %ld Hz\n", (long)params->pixel_clock);
        ZQT_MSG(halvirt_level,
            "%4d:%s: \tFull size:    Left  = %5d, Top    = %5d, Width = %5d, Height = %5d\n",
            params->full_left, params->full_top, params->full_width, params->full_height);
        ZQT_MSG(halvirt_level,
            "%4d:%s: \tActive size:  Left  = %5d, Top    = %5d, Width = %5d, Height = %5d\n",
            params->active_left, params->active_top, params->active_width, params->active_height);
        ZQT_MSG(halvirt_level, "%4d:%s: \tPixel  size:  Width = %5d, Height = %5d\n",
            params->pixel_width, params->pixel_height);
        ZQT_MSG(halvirt_level, "%4d:%s: \tSensitivity:  0x%08X\n", params->sensitivity);
    }
    ZQT_FUNC(halvirt_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_sensor_imx072_read_parameters(hat_iface* self, int fd, hat_sensor_params* params)
{
    ZQT_FUNC(halimx072_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    hat_iface_sens* parent = parent_of(self);
    if (parent == nullptr || parent->read_parameters == nullptr) {
        ZQT_WARN(halimx072_level, "%4d:%s: Not implemented inherit function read_parameters()\n");
        return -1;
    }
    int result = parent->read_parameters(&parent->head, fd, params);
    if (params != nullptr) {
        params->sensitivity = 0x10000;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(params);
        for (const imx072_mode& mode : kImx072Modes) {
            uint8_t active[16], pixel[16];
            mode_row_bytes(mode, active, pixel);
            if (memcmp(bytes + 20, active, 16) == 0 && memcmp(bytes + 36, pixel, 16) == 0)
                params->sensitivity = mode.sensitivity;
        }
    }
    ZQT_FUNC(halimx072_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_sensor_imx072_read_gain(hat_iface* self, int fd, int32_t* value)
{
    hat_iface_sens* parent = parent_of(self);
    if (parent == nullptr || parent->read_gain == nullptr)
        return -1;
    return parent->read_gain(&parent->head, fd, value);
}

int haes_sensor_imx072_write_gain(hat_iface* self, int fd, int32_t value)
{
    hat_iface_sens* parent = parent_of(self);
    if (parent == nullptr || parent->write_gain == nullptr)
        return -1;
    return parent->write_gain(&parent->head, fd, value);
}

hat_iface_sens haes_sensor_v4l2_ops = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    nullptr, // read_parameters: a plain V4L2 sensor has none
    haes_sensor_query_exposure,
    haes_sensor_query_gain,
    haes_sensor_read_exposure,
    haes_sensor_read_gain,
    haes_sensor_write_exposure,
    haes_sensor_write_gain,
};

hat_iface_sens haes_sensor_virtual_ops = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    haes_sensor_read_parameters,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

hat_iface_sens haes_sensor_imx072_ops = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    haes_sensor_imx072_read_parameters,
    nullptr,
    nullptr,
    nullptr,
    haes_sensor_imx072_read_gain,
    nullptr,
    haes_sensor_imx072_write_gain,
};

hat_sub_module haes_sensor_v4l2_record = {"V4L2", nullptr, "v4l2", nullptr, nullptr,
    HAT_ENTITY_SENS, HAT_IFACE_COUNT_SENS, &haes_sensor_v4l2_ops.head, 0};
hat_sub_module haes_sensor_virtual_record = {"Virtual", "V4L2", "virtual", nullptr, nullptr,
    HAT_ENTITY_SENS, HAT_IFACE_COUNT_SENS, &haes_sensor_virtual_ops.head, 0};
hat_sub_module haes_sensor_imx072_record = {"IMX072", "Virtual", "imx072", nullptr, nullptr,
    HAT_ENTITY_SENS, HAT_IFACE_COUNT_SENS, &haes_sensor_imx072_ops.head, 0};
HAT_SUB_MODULE_REGISTER(haes_sensor_v4l2, haes_sensor_v4l2_record);
HAT_SUB_MODULE_REGISTER(haes_sensor_virtual, haes_sensor_virtual_record);
HAT_SUB_MODULE_REGISTER(haes_sensor_imx072, haes_sensor_imx072_record);

// Sensor entities: the common V4L2 sensor (exposure and gain controls), the Virtual sensor
// (geometry and pixel clock from the OMAP3 camera driver) and the IMX072 (the Virtual sensor's
// parameters with the sensitivity of its modes). Registry records "V4L2", "Virtual", "IMX072".
#pragma once

#include <cstdint>

#include "hal_manager.h"
#include "omap3isp_private.h"

extern hat_iface_sens haes_sensor_v4l2_ops;
extern hat_iface_sens haes_sensor_virtual_ops;
extern hat_iface_sens haes_sensor_imx072_ops;
extern hat_sub_module haes_sensor_v4l2_record;
extern hat_sub_module haes_sensor_virtual_record;
extern hat_sub_module haes_sensor_imx072_record;

// The OMAP3 camera driver's sensor-information request (VIDIOC_PRIVATE_OMAP34XXCAM_SENSOR_INFO,
// 52 bytes: thirteen 32-bit words).
constexpr size_t HAES_SENSOR_INFO_SIZE = 52;

int haes_sensor_query_exposure(hat_iface* self, int fd, hat_ctrl_info* info);
int haes_sensor_query_gain(hat_iface* self, int fd, hat_ctrl_info* info);
int haes_sensor_read_exposure(hat_iface* self, int fd, int32_t* value);
int haes_sensor_write_exposure(hat_iface* self, int fd, int32_t value);
int haes_sensor_read_gain(hat_iface* self, int fd, int32_t* value);
int haes_sensor_write_gain(hat_iface* self, int fd, int32_t value);
// The Virtual sensor's parameters.
int haes_sensor_read_parameters(hat_iface* self, int fd, hat_sensor_params* params);
// The IMX072's own operations (same slots; they reach the common ones through the parent).
int haes_sensor_imx072_read_parameters(hat_iface* self, int fd, hat_sensor_params* params);
int haes_sensor_imx072_read_gain(hat_iface* self, int fd, int32_t* value);
int haes_sensor_imx072_write_gain(hat_iface* self, int fd, int32_t value);

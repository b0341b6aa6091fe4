// Flash entities: the LED flash over V4L2 camera-class controls (five parameters staged and
// written in one extended-controls request), the RT8515 driver that forwards to it, and the
// dummy flash with an empty table. Registry records "Led", "RT8515" and "Common" (FLASH).
#pragma once

#include <cstdint>

#include "hal_manager.h"

// The LED flash's private context: the staged parameters and which of them are pending.
struct hatp_flash_ctx {
    uint32_t pending; // bit 1 << hat_flash_param for each staged parameter
    int32_t strobe;
    int32_t timeout;
    int32_t flash_intensity;
    int32_t indicator_intensity;
    int32_t torch_intensity;
};
static_assert(sizeof(hatp_flash_ctx) == 24, "flash context is six 32-bit words");

// Control ids of the five parameters (V4L2 camera class, 18 to 22 above its base).
constexpr uint32_t HAES_FLASH_CID_STROBE = 0x009A0912;
constexpr uint32_t HAES_FLASH_CID_TIMEOUT = 0x009A0913;
constexpr uint32_t HAES_FLASH_CID_INTENSITY = 0x009A0914;
constexpr uint32_t HAES_FLASH_CID_TORCH = 0x009A0915;
constexpr uint32_t HAES_FLASH_CID_INDICATOR = 0x009A0916;
constexpr uint32_t HAES_FLASH_CLASS = 0x009A0000;

extern hat_iface_flash haes_flash_led_ops;
extern hat_iface_flash haes_flash_adp_ops;
extern hat_iface_flash haes_flash_dummy_ops;
extern hat_sub_module haes_flash_led_record;
extern hat_sub_module haes_flash_adp_record;
extern hat_sub_module haes_flash_dummy_record;

int haes_flash_create(hat_iface* self, hat_handle* hal);
int haes_flash_destroy(hat_iface* self);
int haes_flash_reset(hat_iface* self, int fd);
int haes_flash_query(hat_iface* self, int fd, uint32_t param, hat_flash_ctrl_info* info);
int haes_flash_setup(hat_iface* self, int fd, uint32_t param, int32_t value);
int haes_flash_apply(hat_iface* self, int fd);
int haes_flash_query_strobe(hat_iface* self, int fd, hat_flash_ctrl_info* info);
int haes_flash_query_timeout(hat_iface* self, int fd, hat_flash_ctrl_info* info);
int haes_flash_query_flash(hat_iface* self, int fd, hat_flash_ctrl_info* info);
int haes_flash_query_indicator(hat_iface* self, int fd, hat_flash_ctrl_info* info);
int haes_flash_query_torch(hat_iface* self, int fd, hat_flash_ctrl_info* info);

int haes_flash_adp_create(hat_iface* self, hat_handle* hal);
int haes_flash_adp_destroy(hat_iface* self);
int haes_flash_adp_reset(hat_iface* self, int fd);
int haes_flash_adp_query(hat_iface* self, int fd, uint32_t param, hat_flash_ctrl_info* info);
int haes_flash_adp_setup(hat_iface* self, int fd, uint32_t param, int32_t value);
int haes_flash_adp_apply(hat_iface* self, int fd);

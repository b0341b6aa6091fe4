// Platform layer of the 3A server: the INI-style configuration "/etc/vadazed/du3v.conf" in
// memory (groups of key/value options, looked up without regard to case), and the set-up
// that depends on the fitted camera: HAL object and bindings, EEPROM image, DTP tuning files.
#ifndef CAMERA3A_PLATFORM_H
#define CAMERA3A_PLATFORM_H

#include <cstdint>

#include "osal_list.h"

#define PLATFORM_CONFIG_FILE "/etc/vadazed/du3v.conf"
#define PLFM_SUBDEV_COUNT 21
#define PLFM_LINE_SIZE 1024

struct hat_handle;
struct ts_dtp;

struct plfm_option {
    osal_list link;
    char* key;
    char* value;
};

struct plfm_group {
    osal_list link;
    osal_list options;
    char* name;
};

struct plfm_ctx {
    osal_list groups;
    const char* subdev_names[PLFM_SUBDEV_COUNT];
    char line[PLFM_LINE_SIZE];
};

[[nodiscard]] int platform_create(plfm_ctx** out);
[[nodiscard]] int platform_destroy(plfm_ctx* ctx);
[[nodiscard]] int platform_env_read(plfm_ctx* ctx, const char* file);
const char* platform_env_get(plfm_ctx* ctx, const char* group, const char* key);
[[nodiscard]] int platform_env_set(
    plfm_ctx* ctx, const char* group, const char* key, const char* value);
plfm_group* plfm_env_group(plfm_ctx* ctx, const char* name);
plfm_option* plfm_env_option(plfm_ctx* ctx, plfm_group* group, const char* key);
[[nodiscard]] int plfm_subdev_inherit(plfm_ctx* ctx, const char* value);
[[nodiscard]] int platform_hal_make(plfm_ctx* ctx, hat_handle** hal);
[[nodiscard]] int platform_hal_config(plfm_ctx* ctx, hat_handle* hal, const char* group);
[[nodiscard]] int platform_read_eeprom(plfm_ctx* ctx, hat_handle* hal, uint32_t pipe);
[[nodiscard]] int platform_make_dtp(plfm_ctx* ctx, hat_handle* hal, uint32_t pipe, ts_dtp** dtp);
[[nodiscard]] int plfm_read_dtp(plfm_ctx* ctx, ts_dtp** dtp, const char* path);

#endif

// The controller library's trace and dump layer: trace lines filtered by module and level go to
// the Android log under "ZJDLNALIB"; dumps collect data in slots that are released on flush.
#ifndef ZJX_DLNA_MBM_DEBUG_H
#define ZJX_DLNA_MBM_DEBUG_H

#include <cstdint>

int mbmDBGPRN_set_mask(uint32_t module_mask, uint32_t level_mask, int filter, int enable);
[[nodiscard]] int mbmDBGPRN_get_header(int module, int level, char* buffer, int size);
int mbmDBGPRN_puts(const char* text, int level);
// Formats and writes one trace line when its module and level pass the masks.
int mbmDBGPRN_printf(int module, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

[[nodiscard]] int mbmDBG_initialize();
[[nodiscard]] int mbmDBG_start();
int mbmDBG_stop();
int mbmDBG_deinitialize();
[[nodiscard]] int mbmDBG_mtrace_print(int value);
const char* mbmDBG_GetCurrentPathName(const char* path);

int mbmDBG_dump_mask(uint32_t mask);
int mbmDBG_dump_data(uint16_t kind, const void* data, int size, int flush, int sub_key);
int mbmDBG_dump_flushall();
// Bytes collected so far in the slot of (kind, sub-key); -1 when there is no such slot.
int mbmDBG_dump_pending(uint16_t kind, int sub_key);

#endif

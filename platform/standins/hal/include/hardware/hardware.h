// The common records of a loadable hardware module: every module exports one module record
// under a fixed symbol, and every device it opens starts with the common device header, so a
// loader can find, check and close them without knowing the module's own types.
#ifndef ZJX_PLATFORM_HARDWARE_HARDWARE_H
#define ZJX_PLATFORM_HARDWARE_HARDWARE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Tags a loader checks before it trusts a record: 'HWMT' and 'HWDT'.
#define HARDWARE_MODULE_TAG 0x48574D54u
#define HARDWARE_DEVICE_TAG 0x48574454u

// The module record's symbol, as written in C and as looked up with dlsym.
#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

struct hw_module_t;
struct hw_device_t;

typedef struct hw_module_methods_t {
    // Opens the device `id` of the module and hands it out in *device; 0 or a negative errno.
    int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
} hw_module_methods_t;

typedef struct hw_module_t {
    uint32_t tag; // HARDWARE_MODULE_TAG
    uint16_t version_major;
    uint16_t version_minor;
    const char* id; // what the loader asks for, e.g. "acoustics"
    const char* name;
    const char* author;
    struct hw_module_methods_t* methods;
    void* dso;                 // the loader's handle of the shared object, set after loading
    uint32_t reserved[32 - 7]; // zero; keeps the record's size across versions
} hw_module_t;

typedef struct hw_device_t {
    uint32_t tag; // HARDWARE_DEVICE_TAG
    uint32_t version;
    struct hw_module_t* module;
    uint32_t reserved[12]; // zero
    int (*close)(struct hw_device_t* device);
} hw_device_t;

#ifdef __cplusplus
#define HARDWARE_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define HARDWARE_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

// On the phone's 32-bit ABI the records are 128 and 64 bytes; loaders and modules built apart
// rely on the offsets, which follow from the pointer size elsewhere.
HARDWARE_STATIC_ASSERT(offsetof(hw_module_t, id) == 8, "id follows tag and version");
HARDWARE_STATIC_ASSERT(offsetof(hw_module_t, reserved) == 8 + 5 * sizeof(void*),
    "reserved words follow the dso handle");
HARDWARE_STATIC_ASSERT(offsetof(hw_device_t, module) == 8, "module follows tag and version");
HARDWARE_STATIC_ASSERT(
    offsetof(hw_device_t, close) == 8 + sizeof(void*) + 48, "close ends the header");
#if UINTPTR_MAX == 0xFFFFFFFFu
HARDWARE_STATIC_ASSERT(sizeof(hw_module_t) == 128, "module record on 32-bit");
HARDWARE_STATIC_ASSERT(sizeof(hw_device_t) == 64, "device header on 32-bit");
#endif

#ifdef __cplusplus
}
#endif

#endif

// What every 3A algorithm module shares with the framework: the create input, the version
// record and the operations record through which the framework reaches a module.
#ifndef CAMERA3A_FW_ALGO_H
#define CAMERA3A_FW_ALGO_H

#include <cstdint>

struct hat_handle;
struct ts_dtp;

struct fw_algo_create_in {
    hat_handle* hal;
    ts_dtp* dtp;
};

struct fw_algo_version {
    uint32_t framework_type;
    uint32_t supplier;
    uint32_t version;
};

typedef int (*fw_algo_create_fn)(void** handle, void* create_in);
typedef int (*fw_algo_delete_fn)(void* handle);
typedef int (*fw_algo_control_fn)(void* handle, void* control);
typedef int (*fw_algo_process_fn)(void* handle, void* in, void* out);
typedef int (*fw_algo_store_fn)(void* handle, void** copy, uint32_t* word);
typedef int (*fw_algo_restore_fn)(void* handle, void* copy);
typedef int (*fw_algo_status_fn)(void* handle, void* status);
typedef int (*fw_algo_mknote_fn)(void* handle, void* section, uint32_t size);
typedef int (*fw_algo_version_fn)(fw_algo_version* version);

// One record per algorithm: the four kind-specific slots hold, by module kind,
//   exposure, effects, scenes, tuning, faces: store, restore, status, mknote
//   white balance, focus:                     status, mknote, store, restore
//   flicker:                                  mknote, store, restore, status
struct fw_algo_ops {
    uint32_t reserved;
    void* handle;
    fw_algo_create_fn create;
    fw_algo_delete_fn destroy;
    fw_algo_control_fn control;
    fw_algo_process_fn process;
    void* slot[4];
    fw_algo_version_fn version;
};

#endif

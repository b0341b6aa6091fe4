// The scenes module: per view-finder mode, the bundle of settings of each scene (AE mode,
// shutter, gain, compensation, frame rate, AWB and AF modes, effect and image levels), read
// from the DTP scene record or built in; it hands out the list of the selected scene.
#ifndef CAMERA3A_SCENES_H
#define CAMERA3A_SCENES_H

#include <cstdint>

#include "fw_algo.h"

struct ts_dtp;
struct dtp_cursor;
struct dtp_reader_ops;

struct scene_control_in {
    uint32_t vf_mode;
    uint32_t scene;
};

struct scene_setting {
    uint32_t id;
    int32_t value;
    scene_setting* next;
};

struct scene_entry {
    uint32_t scene;
    scene_setting* settings;
};

struct scene_raw {
    uint32_t id;
    uint32_t word;
    struct {
        uint32_t id;
        int32_t value;
    } pair[13];
};

struct scene_dtp_group {
    uint32_t vf_mode;
    uint32_t count;
    scene_raw* scenes;
};

struct scene_dtp_data {
    uint32_t word_a, word_b;
    uint32_t count;
    scene_dtp_group* groups;
    uint32_t built_in; // the groups are the module's fixed data
};

struct scene_table_group {
    uint32_t vf_mode;
    uint32_t count;
    scene_entry* entries;
};

struct scene_table {
    uint32_t count;
    scene_table_group* groups;
};

[[nodiscard]] int scenes_create(void** handle, void* create_in);
[[nodiscard]] int scenes_delete(void* handle);
[[nodiscard]] int scenes_control(void* handle, void* control);
[[nodiscard]] int scenes_process(void* handle, void* entry, void* unused);
[[nodiscard]] int scenes_store(void* handle, void** copy, uint32_t* word);
[[nodiscard]] int scenes_restore(void* handle, void* copy);
[[nodiscard]] int scenes_status(void* handle, void* status);
[[nodiscard]] int scenes_mknote(void* handle, void* section, uint32_t size);
[[nodiscard]] int scenes_version(fw_algo_version* version);

[[nodiscard]] int scene_dtp_process(scene_dtp_data* data, ts_dtp* list);
[[nodiscard]] int scene_parse_dtp(void* data, dtp_cursor* cursor, const dtp_reader_ops* ops);
[[nodiscard]] int scene_table_build(const scene_dtp_data* data, scene_table* table);
void scene_table_free(scene_table* table);
[[nodiscard]] int scene_dtp_free(scene_dtp_data* data);
[[nodiscard]] int scene_manager_init(
    const scene_control_in* control, const scene_table* table, const scene_entry** current);

#endif

// The HAL object and its entity registry: 21 sub-device slots bound to device nodes, the
// registered entities with their operation tables (children inherit their parents' empty
// slots), and the lookups through which every public operation reaches an entity.
#pragma once

#include <cstdint>

#include "hal_types.h"

struct hat_handle;

// ---- Operation tables -------------------------------------------------------------------
// A table is an array of pointer-sized words: parent table, owner, private context, create,
// destroy, then the operations of its type in a fixed order. The manager copies and tests the
// words as raw words (registry resolution); entities and callers use the typed views below.

struct hat_iface {
    hat_iface* parent = nullptr; // entry 0: the parent record's table (child records only)
    hat_handle* owner = nullptr; // entry 1: the HAL object that resolved the child record
    void* priv = nullptr;        // entry 2: the entity's private context, null while not created
    int (*create)(hat_iface* self, hat_handle* hal) = nullptr; // entry 3
    int (*destroy)(hat_iface* self) = nullptr;                 // entry 4
};

// Frame period or pixel aspect: numerator / denominator.
struct hat_fract {
    int32_t numerator;
    int32_t denominator;
};

struct hat_iface_media { // MEDIA, 20 words
    hat_iface head;
    int (*reset)(hat_iface* self, int fd) = nullptr;
    int (*apply)(hat_iface* self, int fd, uint32_t value) = nullptr;
    int (*list_controls)(hat_iface* self, int fd) = nullptr;
    int (*query_capabilities)(hat_iface* self, int fd, char* name, uint32_t size) = nullptr;
    int (*query_controls)(hat_iface* self, int fd) = nullptr;
    int (*query_bounds)(hat_iface* self, int fd, uint32_t point, hat_rect* bounds,
        hat_rect* defrect, hat_fract* aspect)
        = nullptr;
    int (*set_crop)(hat_iface* self, int fd, uint32_t point, hat_rect* crop) = nullptr;
    int (*get_crop)(hat_iface* self, int fd, uint32_t point, hat_rect* crop) = nullptr;
    int (*set_framerate)(hat_iface* self, int fd, uint32_t point, const hat_fract* period)
        = nullptr;
    int (*get_framerate)(hat_iface* self, int fd, uint32_t point, hat_fract* period) = nullptr;
    int (*try_format)(hat_iface* self, int fd, uint32_t point, uint32_t pixfmt, uint32_t* width,
        uint32_t* height, uint32_t* line_size, uint32_t* image_size)
        = nullptr;
    int (*set_format)(hat_iface* self, int fd, uint32_t point, uint32_t pixfmt, uint32_t* width,
        uint32_t* height, uint32_t* line_size, uint32_t* image_size)
        = nullptr;
    int (*get_format)(hat_iface* self, int fd, uint32_t point, uint32_t* pixfmt, uint32_t* width,
        uint32_t* height, uint32_t* line_size, uint32_t* image_size)
        = nullptr;
    int (*enumerate_pix_fmt)(
        hat_iface* self, int fd, uint32_t point, uint32_t capacity, uint32_t* formats)
        = nullptr;
    int (*enumerate_resolutions)(
        hat_iface* self, int fd, uint32_t pixfmt, uint32_t capacity, hat_rect* sizes)
        = nullptr;
};

struct hat_iface_buffer { // BUFFER, 12 words
    hat_iface head;
    int (*start)(hat_iface* self, int fd, uint32_t point) = nullptr;
    int (*stop)(hat_iface* self, int fd, uint32_t point) = nullptr;
    int (*queue)(
        hat_iface* self, int fd, uint32_t point, uint32_t index, uint32_t length, void* address)
        = nullptr;
    int (*dequeue)(hat_iface* self, int fd, uint32_t point, uint32_t* index) = nullptr;
    int (*status)(hat_iface* self, int fd, uint32_t point, uint32_t index, void* address,
        uint32_t* length, uint32_t* flags)
        = nullptr;
    int (*negotiate)(hat_iface* self, int fd, uint32_t point, uint32_t count) = nullptr;
    int (*wait)(hat_iface* self, int fd, uint32_t point) = nullptr;
};

struct hat_iface_sens { // SENS, 12 words
    hat_iface head;
    int (*read_parameters)(hat_iface* self, int fd, hat_sensor_params* params) = nullptr;
    int (*query_exposure)(hat_iface* self, int fd, hat_ctrl_info* info) = nullptr;
    int (*query_gain)(hat_iface* self, int fd, hat_ctrl_info* info) = nullptr;
    int (*read_exposure)(hat_iface* self, int fd, int32_t* value) = nullptr;
    int (*read_gain)(hat_iface* self, int fd, int32_t* value) = nullptr;
    int (*write_exposure)(hat_iface* self, int fd, int32_t value) = nullptr;
    int (*write_gain)(hat_iface* self, int fd, int32_t value) = nullptr;
};

struct hat_iface_lens { // LENS, 10 words
    hat_iface head;
    int (*move)(hat_iface* self, int fd, int32_t* position) = nullptr;
    int (*script)(hat_iface* self, int fd, void* script) = nullptr;
    int (*get_state)(hat_iface* self, int fd, int32_t* position) = nullptr;
    int (*set_tunning)(hat_iface* self, int fd, void* data, uint32_t count) = nullptr;
    int (*select_filter)(hat_iface* self, int fd, uint32_t value) = nullptr;
};

struct hat_iface_flash { // FLASH, 9 words
    hat_iface head;
    int (*reset)(hat_iface* self, int fd) = nullptr;
    int (*query)(hat_iface* self, int fd, uint32_t param, hat_flash_ctrl_info* info) = nullptr;
    int (*setup)(hat_iface* self, int fd, uint32_t param, int32_t value) = nullptr;
    int (*apply)(hat_iface* self, int fd) = nullptr;
};

struct hat_eeprom_data;
struct hat_eeprom_image;
struct hat_iface_eeprom { // EEPROM, 7 words
    hat_iface head;
    // Fills the calibration record from the image: 0, or another value on failure.
    int (*parse)(hat_iface* self, hat_eeprom_data* calibration, hat_eeprom_image* image) = nullptr;
    // Reads the module's EEPROM through the sub-device into the image (data, sizes);
    // negative on failure.
    int (*auto_read)(hat_iface* self, int fd, hat_eeprom_image* image) = nullptr;
};

struct hat_iface_isp { // ISP, 19 words
    hat_iface head;
    int (*focus_h3a_config)(hat_iface* self, int fd, const hat_h3a_af_config* cfg) = nullptr;
    int (*aewb_h3a_config)(hat_iface* self, int fd, const hat_h3a_aewb_config* cfg) = nullptr;
    int (*current_aewb_statistic_number)(hat_iface* self, int fd, uint16_t* number) = nullptr;
    int (*current_af_statistic_number)(hat_iface* self, int fd, uint16_t* number) = nullptr;
    int (*current_hist_statistic_number)(hat_iface* self, int fd, uint16_t* number) = nullptr;
    int (*read_aewb_statistic)(hat_iface* self, int fd, hat_stat_buffer* buffer, uint16_t number)
        = nullptr;
    int (*read_focus_statistic)(hat_iface* self, int fd, hat_stat_buffer* buffer, uint16_t number)
        = nullptr;
    int (*read_histogram)(hat_iface* self, int fd, hat_stat_buffer* buffer, uint16_t number)
        = nullptr;
    int (*histogram_h3a_config)(hat_iface* self, int fd, const hat_hist_config* cfg) = nullptr;
    int (*prev_config)(hat_iface* self, int fd, hat_prev_config* cfg) = nullptr;
    int (*prevwrapper_config)(hat_iface* self, int fd, hat_prev_config* cfg) = nullptr;
    int (*ccdc_config)(hat_iface* self, int fd, hat_ccdc_config* cfg, uint8_t* gain_table)
        = nullptr;
    int (*write_contrast)(hat_iface* self, int fd, int32_t value) = nullptr;
    int (*write_brightness)(hat_iface* self, int fd, int32_t value) = nullptr;
};

// Word counts of the tables; the typed views must match them exactly.
constexpr uint32_t HAT_IFACE_COUNT_MEDIA = 20;
constexpr uint32_t HAT_IFACE_COUNT_BUFFER = 12;
constexpr uint32_t HAT_IFACE_COUNT_SENS = 12;
constexpr uint32_t HAT_IFACE_COUNT_LENS = 10;
constexpr uint32_t HAT_IFACE_COUNT_FLASH = 9;
constexpr uint32_t HAT_IFACE_COUNT_EEPROM = 7;
constexpr uint32_t HAT_IFACE_COUNT_ISP = 19;
static_assert(
    sizeof(hat_iface_media) == HAT_IFACE_COUNT_MEDIA * sizeof(void*), "MEDIA table words");
static_assert(
    sizeof(hat_iface_buffer) == HAT_IFACE_COUNT_BUFFER * sizeof(void*), "BUFFER table words");
static_assert(sizeof(hat_iface_sens) == HAT_IFACE_COUNT_SENS * sizeof(void*), "SENS table words");
static_assert(sizeof(hat_iface_lens) == HAT_IFACE_COUNT_LENS * sizeof(void*), "LENS table words");
static_assert(
    sizeof(hat_iface_flash) == HAT_IFACE_COUNT_FLASH * sizeof(void*), "FLASH table words");
static_assert(
    sizeof(hat_iface_eeprom) == HAT_IFACE_COUNT_EEPROM * sizeof(void*), "EEPROM table words");
static_assert(sizeof(hat_iface_isp) == HAT_IFACE_COUNT_ISP * sizeof(void*), "ISP table words");

// Typed view of a table (the head is the first member of every view).
template <typename View> inline View* hat_iface_as(hat_iface* table)
{
    return reinterpret_cast<View*>(table);
}

// ---- Registry ---------------------------------------------------------------------------

// Flags of a registry record, changed at each creation of a HAL object.
constexpr uint32_t HAT_SUB_MODULE_COMPLETE = 0x1;
constexpr uint32_t HAT_SUB_MODULE_REMAPPED = 0x2;

// One registered entity. Entities place their records in the linker section "halSubModules"
// with HAT_SUB_MODULE_REGISTER; the manager orders them by the fixed registry below.
struct hat_sub_module {
    const char* name;
    const char* parent; // name of the record of the same type it inherits from, or null
    const char* key0;
    const char* key1;
    const char* key2;
    uint32_t type;  // hat_entity_type
    uint32_t count; // words of the operation table
    hat_iface* ops;
    uint32_t flags;
};

#define HAT_SUB_MODULE_SECTION "halSubModules"
// Places a pointer to `record` in the registry section; the record itself stays ordinary data.
#define HAT_SUB_MODULE_REGISTER(ident, record)                                                     \
    __attribute__((section(HAT_SUB_MODULE_SECTION), used, retain))                                 \
    hat_sub_module* const ident##_registry_entry                                                   \
        = &(record)

constexpr int HAL_REGISTRY_COUNT = 19;

// The registry in its fixed order (name and type of each row). A row whose entity is not
// linked into the program stays empty: it is never chosen, and a child of it cannot resolve.
struct hal_registry_row {
    const char* name;
    uint32_t type;
};
extern const hal_registry_row hal_registry_rows[HAL_REGISTRY_COUNT];

// The 19 records in registry order (null for a row without an entity), found on first use.
hat_sub_module* const* halSubModules_list();

// ---- HAL object -------------------------------------------------------------------------

enum hatp_subdev_state : uint32_t {
    HATP_SUBDEV_INHERIT = 0, // uses the device of slot `inherit`
    HATP_SUBDEV_NODE = 1,    // node opened by the manager, descriptor owned
    HATP_SUBDEV_FD = 2,      // descriptor given by the caller, not owned
};

struct hatp_subdev {
    char name[128];
    uint32_t state;
    uint32_t inherit;
    hat_dev_id dev_id;
    char node[128];
    int32_t fd;
};

struct hat_lens_services;
struct hat_handle {
    hatp_subdev subdev[HAT_SUBDEV_COUNT];
    hat_sub_module* binding[HAT_SUBDEV_COUNT][HAT_IPIPE_OBJECT_COUNT][HAT_ENTITY_COUNT];
    void* ctx[HAT_ENTITY_COUNT];
    // The services of the HAL that made the object (hal_services.h), for code that works on
    // the object without linking a HAL.
    const hat_lens_services* services;
};

// Printed names of the entity types; "None" outside the range.
const char* hal_entity_type_name(uint32_t type);

// ---- Public operations ------------------------------------------------------------------
hat_handle* hai_manager_create();
[[nodiscard]] int hai_manager_destroy(hat_handle* hal);
[[nodiscard]] int hai_manager_reset(hat_handle* hal);
[[nodiscard]] int hai_manager_configure(
    hat_handle* hal, uint32_t subdev, uint32_t inheritance, const char* name, int cam_dec);
[[nodiscard]] int hai_manager_get_id(hat_handle* hal, uint32_t subdev, hat_dev_id* dev_id);

// ---- Lookups for the other HAL modules and the entities -----------------------------------
[[nodiscard]] int haip_mngr_get_ctx(
    hat_handle* hal, uint32_t type, void** ctx, hat_sub_module** record);
[[nodiscard]] int haip_mngr_get_devctx(hat_handle* hal, uint32_t subdev, uint32_t object,
    uint32_t type, int* fd, void** ctx, hat_iface** iface);
[[nodiscard]] int haip_mngr_get_dev(hat_handle* hal, uint32_t subdev);
[[nodiscard]] int haip_mngr_get_id(hat_handle* hal, uint32_t subdev, hat_dev_id* dev_id);
[[nodiscard]] int haip_mngr_search_key(
    hat_handle* hal, uint32_t type, const hat_sub_module_keys* keys, hat_sub_module** found);

// ---- Registry internals (exposed for their tests) ---------------------------------------
[[nodiscard]] int haips_mngr_check_register(hat_handle* hal);
[[nodiscard]] int haips_mngr_remap(hat_handle* hal, hat_sub_module* record);
hat_sub_module* haips_mngr_search_remap(uint32_t type, const char* name);
[[nodiscard]] int haips_mngr_update_callbacks(
    hat_handle* hal, hat_sub_module* parent, hat_sub_module* child);
void haips_mngr_print_register();

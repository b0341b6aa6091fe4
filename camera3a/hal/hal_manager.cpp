// The HAL object and its entity registry. The object holds 21 sub-device slots and one
// context per area; binding a slot to a device reads its identification and picks, for every
// image-pipe object and entity type, the registered entity that serves it.
#include "hal_manager.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hal_eeprom.h"
#include "hal_events.h"
#include "hal_ipipe.h"
#include "hal_ipipe_private.h"
#include "hal_lens.h"
#include "hal_log.h"
#include "hal_services.h"
#include "hal_stat.h"
#include "osal_device.h"

ZQT_DBG_VARIABLE(hal_mngr, "HALMNGR", "HAL Public - Manager", 0x17);

namespace {

const char* const kTypeNames[HAT_ENTITY_COUNT] = {"MANAGER", "IPIPE", "ISP", "STATISTIC", "EVENTS",
    "MEDIA", "BUFFER", "LENS", "SENS", "FLASH", "EEPROM"};

const char* const kSlotNames[HAT_SUBDEV_COUNT] = {"Null", "Enumerator", "Video", "Video1", "Video2",
    "Sensor", "Sensor1", "Lens", "Flash", "CSI2", "CCP2", "CCDC", "AEWB", "AF", "HIST", "AEWB SCM",
    "AF SCM", "HIST SCM", "Previewer", "Resizer", "EEPROM"};

// Registry records are reached through pointers that the entities place in the section.
extern "C" hat_sub_module* const __start_halSubModules[] __attribute__((weak));
extern "C" hat_sub_module* const __stop_halSubModules[] __attribute__((weak));

hat_sub_module* g_registry[HAL_REGISTRY_COUNT];
bool g_registry_built = false;

void build_registry()
{
    for (int row = 0; row < HAL_REGISTRY_COUNT; row++) {
        g_registry[row] = nullptr;
        if (!__start_halSubModules || !__stop_halSubModules)
            continue;
        for (hat_sub_module* const* entry = __start_halSubModules; entry < __stop_halSubModules;
             entry++) {
            hat_sub_module* record = *entry;
            if (!record || !record->name || record->type != hal_registry_rows[row].type
                || strcmp(record->name, hal_registry_rows[row].name) != 0)
                continue;
            if (g_registry[row]) {
                ZQT_WARN(hal_mngr_level, "%4d:%s: Entity %s '%s' registered twice, first kept\n",
                    hal_entity_type_name(record->type), record->name);
                continue;
            }
            g_registry[row] = record;
        }
    }
    g_registry_built = true;
}

// Raw word access to an operation table.
void* iface_word(const hat_iface* table, uint32_t index)
{
    void* word;
    memcpy(&word, reinterpret_cast<const char*>(table) + index * sizeof(void*), sizeof word);
    return word;
}

void set_iface_word(hat_iface* table, uint32_t index, void* word)
{
    memcpy(reinterpret_cast<char*>(table) + index * sizeof(void*), &word, sizeof word);
}

void copy_iface_word(hat_iface* dst, const hat_iface* src, uint32_t index)
{
    memcpy(reinterpret_cast<char*>(dst) + index * sizeof(void*),
        reinterpret_cast<const char*>(src) + index * sizeof(void*), sizeof(void*));
}

bool iface_word_empty(const hat_iface* table, uint32_t index)
{
    static const char zero[sizeof(void*)] = {};
    return memcmp(reinterpret_cast<const char*>(table) + index * sizeof(void*), zero, sizeof(void*))
        == 0;
}

void copy_text(char* dst, size_t size, const char* src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void haips_mngr_close_device(hat_handle* hal, hatp_subdev* slot)
{
    if (slot->state == HATP_SUBDEV_NODE) {
        HAL_LINE(hal_mngr_level, 0x100, ZQT_PRIO_DEBUG, "HAL: Closing device: [%d] %s\n", slot->fd,
            slot->name);
        if (slot->fd >= 0)
            (void)osal_dev_close(slot->fd);
    }
    memset(slot->node, 0, sizeof slot->node);
    slot->state = HATP_SUBDEV_INHERIT;
    slot->fd = -1;
    slot->inherit = hal->subdev[HAT_SUBDEV_VIDEO].state != HATP_SUBDEV_INHERIT
        ? HAT_SUBDEV_VIDEO
        : HAT_SUBDEV_ENUMERATOR;
}

void haips_mngr_close_devices(hat_handle* hal)
{
    for (int i = 1; i < HAT_SUBDEV_COUNT; i++)
        haips_mngr_close_device(hal, &hal->subdev[i]);
}

void haips_mngr_entities_destroy(hat_handle*)
{
    HAL_INFO(hal_mngr_level, "Destroy all entities...\n");
    hat_sub_module* const* list = halSubModules_list();
    for (int i = 0; i < HAL_REGISTRY_COUNT; i++) {
        hat_sub_module* record = list[i];
        if (!record || !record->ops || !record->ops->priv || !record->ops->destroy)
            continue;
        HAL_INFO(hal_mngr_level, "  Entity %s name %s\n", hal_entity_type_name(record->type),
            record->name);
        record->ops->destroy(record->ops);
        record->ops->priv = nullptr;
    }
    HAL_INFO(hal_mngr_level, "\n");
}

// The slot whose device `subdev` uses (one level of inheritance).
uint32_t resolve_slot(const hat_handle* hal, uint32_t subdev)
{
    const hatp_subdev* slot = &hal->subdev[subdev];
    if (slot->state == HATP_SUBDEV_INHERIT && slot->inherit < HAT_SUBDEV_COUNT)
        return slot->inherit;
    return subdev;
}

} // namespace

const hal_registry_row hal_registry_rows[HAL_REGISTRY_COUNT] = {
    {"V4L2", HAT_ENTITY_MEDIA},
    {"V4L2", HAT_ENTITY_BUFFER},
    {"V4L2", HAT_ENTITY_SENS},
    {"Relative", HAT_ENTITY_LENS},
    {"Absolute", HAT_ENTITY_LENS},
    {"Custom", HAT_ENTITY_LENS},
    {"Common", HAT_ENTITY_FLASH},
    {"Dummy", HAT_ENTITY_EEPROM},
    {"Private", HAT_ENTITY_ISP},
    {"Resizer", HAT_ENTITY_MEDIA},
    {"Resizer", HAT_ENTITY_BUFFER},
    {"Prev-Resz", HAT_ENTITY_MEDIA},
    {"Prev-Resz", HAT_ENTITY_BUFFER},
    {"Virtual", HAT_ENTITY_SENS},
    {"IMX072", HAT_ENTITY_SENS},
    {"DW9716", HAT_ENTITY_LENS},
    {"IMX072", HAT_ENTITY_EEPROM},
    {"Led", HAT_ENTITY_FLASH},
    {"RT8515", HAT_ENTITY_FLASH},
};

hat_sub_module* const* halSubModules_list()
{
    if (!g_registry_built)
        build_registry();
    return g_registry;
}

const char* hal_entity_type_name(uint32_t type)
{
    return type < HAT_ENTITY_COUNT ? kTypeNames[type] : "None";
}

void haips_mngr_print_register()
{
    hat_sub_module* const* list = halSubModules_list();
    for (uint32_t type = 0; type < HAT_ENTITY_COUNT; type++) {
        bool any = false;
        for (int i = 0; i < HAL_REGISTRY_COUNT; i++)
            any = any || (list[i] && list[i]->type == type);
        if (!any)
            continue;
        HAL_INFO(hal_mngr_level, "Entity '%s':\n", hal_entity_type_name(type));
        for (int i = 0; i < HAL_REGISTRY_COUNT; i++) {
            const hat_sub_module* r = list[i];
            if (!r || r->type != type)
                continue;
            HAL_INFO(hal_mngr_level, "    %-24s %s/%s/%s %s %s\n", r->name, r->key0 ? r->key0 : "-",
                r->key1 ? r->key1 : "-", r->key2 ? r->key2 : "-", r->parent ? "inheritor of" : "",
                r->parent ? r->parent : "");
        }
    }
    HAL_INFO(hal_mngr_level, "\n");
}

hat_sub_module* haips_mngr_search_remap(uint32_t type, const char* name)
{
    if (type >= HAT_ENTITY_COUNT || !name)
        return nullptr;
    hat_sub_module* const* list = halSubModules_list();
    for (int i = 0; i < HAL_REGISTRY_COUNT; i++)
        if (list[i] && list[i]->type == type && list[i]->name && strcmp(list[i]->name, name) == 0)
            return list[i];
    return nullptr;
}

int haips_mngr_update_callbacks(hat_handle* hal, hat_sub_module* parent, hat_sub_module* child)
{
    if (!parent) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Parent is NULL\n");
        return -1;
    }
    if (!child) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Child is NULL\n");
        return -1;
    }
    if (!parent->ops) {
        ZQT_WARN(
            hal_mngr_level, "%4d:%s: Invalid callbacks in parent submodule %s\n", parent->name);
        return -1;
    }
    if (!child->ops) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid callbacks in child submodule %s\n", child->name);
        return -1;
    }
    if (parent->parent && !(parent->flags & HAT_SUB_MODULE_REMAPPED)) {
        int result = haips_mngr_remap(hal, parent);
        if (result != 0) {
            ZQT_WARN(hal_mngr_level, "%4d:%s: Fail in remapping of entity %s '%s'\n",
                hal_entity_type_name(parent->type), parent->name);
            return result;
        }
    }
    // Records of one type have equal counts; never walk past the shorter table.
    uint32_t count = parent->count < child->count ? parent->count : child->count;
    for (uint32_t i = 0; i < count; i++) {
        if (i == 0) {
            set_iface_word(child->ops, 0, parent->ops);
        } else if (i == 1) {
            set_iface_word(child->ops, 1, hal);
        } else if (i == 2) {
            set_iface_word(child->ops, 2, nullptr);
        } else if (i >= 5 && iface_word_empty(child->ops, i)) {
            copy_iface_word(child->ops, parent->ops, i);
        }
        HAL_LINE(hal_mngr_level, 0x80, ZQT_PRIO_DEBUG, "    slot %2u: %p\n", i,
            iface_word(child->ops, i));
    }
    child->flags |= HAT_SUB_MODULE_COMPLETE | HAT_SUB_MODULE_REMAPPED;
    HAL_INFO(hal_mngr_level, "  Entity %-12s: %-12s --> %-12s - remapped\n",
        hal_entity_type_name(child->type), child->name, parent->name);
    return 0;
}

int haips_mngr_remap(hat_handle* hal, hat_sub_module* record)
{
    if (!record) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Entity is NULL\n");
        return -1;
    }
    if (record->flags & HAT_SUB_MODULE_COMPLETE)
        return 0;
    if (!record->parent) {
        record->flags |= HAT_SUB_MODULE_COMPLETE;
        HAL_INFO(hal_mngr_level, "  Entity %-12s: %-29s - complete\n",
            hal_entity_type_name(record->type), record->name);
        return 0;
    }
    hat_sub_module* parent = haips_mngr_search_remap(record->type, record->parent);
    if (!parent) {
        HAL_INFO(hal_mngr_level, "  Entity %-12s: %-12s --> %-12s - fail\n",
            hal_entity_type_name(record->type), record->name, record->parent);
        return -1;
    }
    int result = haips_mngr_update_callbacks(hal, parent, record);
    if (result != 0)
        ZQT_WARN(hal_mngr_level, "%4d:%s: Fail in remapping of entity %s '%s'\n",
            hal_entity_type_name(record->type), record->name);
    return result;
}

int haips_mngr_check_register(hat_handle* hal)
{
    hat_sub_module* const* list = halSubModules_list();
    for (int i = 0; i < HAL_REGISTRY_COUNT; i++)
        if (list[i])
            list[i]->flags = 0;
    HAL_INFO(hal_mngr_level, "Remapping of sub modules...\n");
    for (int i = 0; i < HAL_REGISTRY_COUNT; i++) {
        if (!list[i] || (list[i]->flags & HAT_SUB_MODULE_COMPLETE))
            continue;
        int result = haips_mngr_remap(hal, list[i]);
        if (result != 0)
            return result;
    }
    HAL_INFO(hal_mngr_level, "\n");
    return 0;
}

hat_handle* hai_manager_create()
{
    ZQT_WARN(hal_mngr_level, "%4d:%s: HAL created, build " __DATE__ " " __TIME__ "\n");
    auto* hal = static_cast<hat_handle*>(calloc(1, sizeof(hat_handle)));
    if (!hal) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Can't allocate context for HAL\n");
        return nullptr;
    }
    for (int i = 0; i < HAT_SUBDEV_COUNT; i++)
        copy_text(hal->subdev[i].name, sizeof hal->subdev[i].name, kSlotNames[i]);
    for (int i = 1; i < HAT_SUBDEV_COUNT; i++) {
        hal->subdev[i].state = HATP_SUBDEV_INHERIT;
        hal->subdev[i].inherit = HAT_SUBDEV_VIDEO;
        hal->subdev[i].fd = -1;
    }
    hal->subdev[HAT_SUBDEV_AEWB_SCM].inherit = HAT_SUBDEV_AEWB;
    hal->subdev[HAT_SUBDEV_AF_SCM].inherit = HAT_SUBDEV_AF;
    hal->subdev[HAT_SUBDEV_HIST_SCM].inherit = HAT_SUBDEV_HIST;
    hal->services = hai_lens_services();

    haips_mngr_print_register();
    if (haips_mngr_check_register(hal) != 0) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Fail on function haips_mngr_remap()\n");
        (void)hai_manager_destroy(hal);
        return nullptr;
    }

    hal->ctx[HAT_ENTITY_MANAGER] = hal;
    const char* missing = nullptr;
    if (!(hal->ctx[HAT_ENTITY_IPIPE] = haip_ipipe_create(hal)))
        missing = "%4d:%s: Can't allocate context for HAL->IPIPE\n";
    else if (!(hal->ctx[HAT_ENTITY_STATISTIC] = haip_stat_create(hal)))
        missing = "%4d:%s: Can't allocate context for HAL->Statistic\n";
    else if (!(hal->ctx[HAT_ENTITY_EVENTS] = haip_events_create(hal)))
        missing = "%4d:%s: Can't allocate context for HAL->Events\n";
    else if (!(hal->ctx[HAT_ENTITY_LENS] = haip_lens_create()))
        missing = "%4d:%s: Can't allocate context for HAL->Lens\n";
    else if (!(hal->ctx[HAT_ENTITY_EEPROM] = haip_eeprom_create(hal)))
        missing = "%4d:%s: Can't allocate context for HAL->EEPROM\n";
    if (missing) {
        if (hal_mngr_level & ZQT_DBG_WARN)
            zqt_dbg_print(ZQT_PRIO_WARN, missing, (int)getpid(), __func__);
        (void)hai_manager_destroy(hal);
        return nullptr;
    }
    return hal;
}

int hai_manager_destroy(hat_handle* hal)
{
    if (!hal) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid arguments\n");
        return -1;
    }
    // The events thread goes first: it polls the slots' descriptors and its callbacks use the
    // image-pipe and statistics contexts, so none of them may go while it can still run.
    if (hal->ctx[HAT_ENTITY_EVENTS])
        (void)haip_events_destroy(static_cast<hatp_events_ctx*>(hal->ctx[HAT_ENTITY_EVENTS]));
    hal->ctx[HAT_ENTITY_EVENTS] = nullptr;
    haips_mngr_close_devices(hal);
    if (hal->ctx[HAT_ENTITY_IPIPE])
        (void)haip_ipipe_destroy(static_cast<hatp_ipipe_ctx*>(hal->ctx[HAT_ENTITY_IPIPE]));
    hal->ctx[HAT_ENTITY_IPIPE] = nullptr;
    if (hal->ctx[HAT_ENTITY_STATISTIC])
        (void)haip_stat_destroy(static_cast<hatp_stat_ctx*>(hal->ctx[HAT_ENTITY_STATISTIC]));
    hal->ctx[HAT_ENTITY_STATISTIC] = nullptr;
    if (hal->ctx[HAT_ENTITY_LENS])
        (void)haip_lens_destroy(hal->ctx[HAT_ENTITY_LENS]);
    hal->ctx[HAT_ENTITY_LENS] = nullptr;
    if (hal->ctx[HAT_ENTITY_EEPROM])
        (void)haip_eeprom_destroy(static_cast<hatp_eeprom_ctx*>(hal->ctx[HAT_ENTITY_EEPROM]));
    hal->ctx[HAT_ENTITY_EEPROM] = nullptr;
    haips_mngr_entities_destroy(hal);
    free(hal);
    return 0;
}

// reach-kept: no caller in this system: kelvard and libshotmill release and destroy their HAL objects instead.
int hai_manager_reset(hat_handle* hal)
{
    if (!hal) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid arguments\n");
        return -1;
    }
    int result = hai_ipipe_reset(hal);
    result |= hai_lens_reset(hal, -1);
    result |= haip_eeprom_release(static_cast<hatp_eeprom_ctx*>(hal->ctx[HAT_ENTITY_EEPROM]));
    return result;
}

int hai_manager_configure(
    hat_handle* hal, uint32_t subdev, uint32_t inheritance, const char* name, int cam_dec)
{
    ZQT_FUNC(hal_mngr_level, "%4d:%s: Enter (subdev=%u, inheritance=%u, name=%s, fd=%d)\n", subdev,
        inheritance, name ? name : "-", cam_dec);
    // An inheritance index or node path that does not fit a slot is refused up front, so a
    // later lookup never indexes past the slots and a path is never cut silently.
    if (!hal || subdev >= HAT_SUBDEV_COUNT || inheritance >= HAT_SUBDEV_COUNT
        || (name && strlen(name) >= sizeof(hal->subdev[0].node))) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid arguments\n");
        return -1;
    }
    hatp_subdev* slot = &hal->subdev[subdev];
    haips_mngr_close_device(hal, slot);

    if (inheritance != 0) {
        slot->state = HATP_SUBDEV_INHERIT;
        slot->inherit = inheritance;
        HAL_INFO(hal_mngr_level, "Configure subdevice %-12s by inheritance of %s:\n", slot->name,
            hal->subdev[inheritance].name);
    }
    if (name) {
        slot->state = HATP_SUBDEV_NODE;
        copy_text(slot->node, sizeof slot->node, name);
        slot->fd = osal_dev_init(name);
        if (slot->fd < 1) {
            HAL_LINE(hal_mngr_level, ZQT_DBG_WARN, ZQT_PRIO_WARN, "%s: Can't open device %s - %s\n",
                __func__, name, strerror(errno));
            return -1;
        }
        HAL_INFO(hal_mngr_level, "Configure subdevice %-12s by name %s (fd=%d):\n", slot->name,
            name, slot->fd);
    }
    if (cam_dec > 0) {
        // The caller's descriptor wins; the node opened in the same call is not kept open.
        if (slot->state == HATP_SUBDEV_NODE && slot->fd >= 0)
            (void)osal_dev_close(slot->fd);
        slot->state = HATP_SUBDEV_FD;
        memset(slot->node, 0, sizeof slot->node);
        slot->fd = cam_dec;
        HAL_INFO(hal_mngr_level, "Subdevice %s by file descriptor %d:\n", slot->name, cam_dec);
    }
    if (slot->state == HATP_SUBDEV_INHERIT)
        return 0;

    void* ipipe = nullptr;
    (void)haip_mngr_get_ctx(hal, HAT_ENTITY_IPIPE, &ipipe, nullptr);
    int result = haip_ipipe_find_id(static_cast<hatp_ipipe_ctx*>(ipipe), slot->fd, &slot->dev_id);
    if (result != 0) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Can't get valid capabilities\n");
        return result;
    }
    for (uint32_t type = 0; type < HAT_ENTITY_COUNT; type++) {
        for (uint32_t object = 0; object < HAT_IPIPE_OBJECT_COUNT; object++) {
            hal->binding[subdev][object][type] = nullptr;
            hat_sub_module_keys keys = {};
            (void)haip_ipipe_recognize(static_cast<hatp_ipipe_ctx*>(ipipe), slot->fd, subdev,
                object, type, &keys, &slot->dev_id);
            hat_sub_module* found = nullptr;
            (void)haip_mngr_search_key(hal, type, &keys, &found);
            if (!found)
                continue;
            hal->binding[subdev][object][type] = found;
            if (object == 0)
                HAL_INFO(hal_mngr_level, "  Connect with entity %-12s - '%s'\n",
                    hal_entity_type_name(type), found->name);
        }
    }
    HAL_INFO(hal_mngr_level, "Device ID...\n");
    HAL_INFO(hal_mngr_level, "  Name                     '%s'\n", slot->dev_id.Name);
    HAL_INFO(hal_mngr_level, "  Key0                     '%s'\n", slot->dev_id.Key0);
    HAL_INFO(hal_mngr_level, "  Key1                     '%s'\n", slot->dev_id.Key1);
    HAL_INFO(hal_mngr_level, "  Key2                     '%s'\n", slot->dev_id.Key2);
    HAL_INFO(hal_mngr_level, "  Key3                     '%s'\n", slot->dev_id.Key3);
    HAL_INFO(hal_mngr_level, " \n");
    return 0;
}

int haip_mngr_search_key(
    hat_handle* hal, uint32_t type, const hat_sub_module_keys* keys, hat_sub_module** found)
{
    if (!hal) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid context!\n");
        return -1;
    }
    if (!found) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid argument 'sub_module'!\n");
        return -1;
    }
    if (type >= HAT_ENTITY_COUNT) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid argument 'entity'!\n");
        return -1;
    }
    *found = nullptr;
    int best = -1;
    hat_sub_module* const* list = halSubModules_list();
    for (int i = 0; i < HAL_REGISTRY_COUNT; i++) {
        hat_sub_module* record = list[i];
        if (!record || record->type != type)
            continue;
        int matches = 0, mismatches = 0;
        if (keys) {
            const char* pairs[3][2] = {
                {keys->key0, record->key0}, {keys->key1, record->key1}, {keys->key2, record->key2}};
            for (auto& pair : pairs) {
                if (!pair[0] || !pair[1])
                    continue;
                if (strcmp(pair[0], pair[1]) == 0)
                    matches++;
                else
                    mismatches++;
            }
        }
        if (mismatches == 0 && matches > best) {
            *found = record;
            best = matches;
        }
    }
    if (!*found)
        return -1;

    int result = 0;
    for (hat_iface* table = (*found)->ops; table; table = table->parent) {
        if (!table->priv && table->create)
            result = table->create(table, hal);
    }
    return result;
}

int haip_mngr_get_devctx(hat_handle* hal, uint32_t subdev, uint32_t object, uint32_t type, int* fd,
    void** ctx, hat_iface** iface)
{
    if (!hal) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid handle=%08X\n", 0u);
        return -1;
    }
    // Indices come from the HAL's own tables; anything outside them is refused, not used.
    if (subdev >= HAT_SUBDEV_COUNT || object >= HAT_IPIPE_OBJECT_COUNT
        || type >= HAT_ENTITY_COUNT) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid arguments\n");
        return -1;
    }
    uint32_t resolved = resolve_slot(hal, subdev);
    if (resolved != subdev)
        HAL_LINE(hal_mngr_level, 0x40, ZQT_PRIO_DEBUG,
            "%4d:%s: Subdevice '%s' is inheritor of subdevice '%s'\n", (int)getpid(), __func__,
            hal->subdev[subdev].name, hal->subdev[resolved].name);
    if (fd)
        *fd = hal->subdev[resolved].fd;
    if (ctx) {
        *ctx = hal->ctx[type];
        if (!*ctx)
            ZQT_WARN(hal_mngr_level, "%4d:%s: Subdevice '%s' entity '%s' missing context\n",
                hal->subdev[resolved].name, hal_entity_type_name(type));
    }
    if (iface) {
        hat_sub_module* record = hal->binding[resolved][object][type];
        *iface = record ? record->ops : nullptr;
        if (!*iface)
            ZQT_WARN(hal_mngr_level,
                "%4d:%s: Subdevice '%s' entity '%s' missing callback support\n",
                hal->subdev[resolved].name, hal_entity_type_name(type));
    }
    return 0;
}

int haip_mngr_get_ctx(hat_handle* hal, uint32_t type, void** ctx, hat_sub_module** record)
{
    if (!hal) {
        ZQT_FUNC(hal_mngr_level, "%4d:%s: Exit (invalid argument handle=%08X)\n", 0u);
        return -1;
    }
    if (type >= HAT_ENTITY_COUNT)
        return -1;
    if (ctx)
        *ctx = hal->ctx[type];
    if (record) {
        *record = nullptr;
        for (int object = 0; object < HAT_IPIPE_OBJECT_COUNT && !*record; object++)
            *record = hal->binding[HAT_SUBDEV_VIDEO][object][type];
    }
    return 0;
}

int haip_mngr_get_dev(hat_handle* hal, uint32_t subdev)
{
    if (!hal) {
        ZQT_ERR(hal_mngr_level, "%4d:%s: Invalid argument handle=%08X\n", 0u);
        return -1;
    }
    if (subdev >= HAT_SUBDEV_COUNT) {
        ZQT_ERR(hal_mngr_level, "%4d:%s: Invalid argument index=%d\n", (int)subdev);
        return -1;
    }
    return hal->subdev[resolve_slot(hal, subdev)].fd;
}

int haip_mngr_get_id(hat_handle* hal, uint32_t subdev, hat_dev_id* dev_id)
{
    if (!hal) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid handle\n");
        return -1;
    }
    if (subdev >= HAT_SUBDEV_COUNT) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid argument subdev=%d\n", (int)subdev);
        return -1;
    }
    if (!dev_id) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid argument dev_id=0x%08X\n", 0u);
        return -1;
    }
    const hat_dev_id* own = &hal->subdev[subdev].dev_id;
    if (own->Name[0] == '\0') {
        ZQT_FUNC(hal_mngr_level, "%4d:%s: Invalid Device ID: %s\n", hal->subdev[subdev].name);
        return 0;
    }
    memcpy(dev_id, own, sizeof *dev_id);
    return 0;
}

// reach-kept: no caller in this system: no component asks a slot's identification through the HAL object.
int hai_manager_get_id(hat_handle* hal, uint32_t subdev, hat_dev_id* dev_id)
{
    if (!hal) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid handle\n");
        return -1;
    }
    if (subdev >= HAT_SUBDEV_COUNT) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid argument subdev=%d\n", (int)subdev);
        return -1;
    }
    if (!dev_id) {
        ZQT_WARN(hal_mngr_level, "%4d:%s: Invalid argument dev_id=0x%08X\n", 0u);
        return -1;
    }
    return haip_mngr_get_id(hal, subdev, dev_id);
}

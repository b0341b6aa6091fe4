// The configuration reader and the hardware set-up built on it. Groups and options are kept
// in file order on embedded lists; lookups take the first match, so a repeated group or key
// never shadows the first one.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hal_eeprom.h"
#include "hal_ipipe.h"
#include "hal_manager.h"
#include "ts_dtp.h"
#include "zqt_dbg.h"
#include "zjx/base/fd.h"

ZQT_DBG_VARIABLE(platform, "platform", "FW Platform", 0x7);

namespace {

const char* const kSubdevNames[PLFM_SUBDEV_COUNT] = {"NULL", "ENUM", "VIDEO", "VIDEO1", "VIDEO2",
    "SENSOR", "SENSOR1", "LENS", "FLASH", "CSI2", "CCP2", "CCDC", "AEWB", "AF", "HIST", "AEWBSCM",
    "AFSCM", "HISTSCM", "PREVIEWER", "RESIZER", "EEPROM"};

plfm_group* add_group(plfm_ctx* ctx, const char* name)
{
    plfm_group* g = static_cast<plfm_group*>(calloc(1, sizeof(plfm_group)));
    if (!g)
        return nullptr;
    g->name = strdup(name);
    if (!g->name) {
        free(g);
        return nullptr;
    }
    list_init(&g->options);
    list_add_tail(&g->link, &ctx->groups);
    return g;
}

plfm_option* add_option(plfm_group* g, const char* key, const char* value)
{
    plfm_option* o = static_cast<plfm_option*>(calloc(1, sizeof(plfm_option)));
    if (!o)
        return nullptr;
    o->key = strdup(key);
    o->value = strdup(value);
    if (!o->key || !o->value) {
        free(o->key);
        free(o->value);
        free(o);
        return nullptr;
    }
    list_add_tail(&o->link, &g->options);
    return o;
}

// One trimmed line of the file into the context; `current` is the group lines belong to.
void parse_line(plfm_ctx* ctx, char* raw, plfm_group** current)
{
    char* line = trim_text(raw);
    size_t n = strlen(line);
    if (n == 0 || line[0] == '#')
        return;
    if (line[0] == '[' && line[n - 1] == ']' && n >= 2) {
        line[n - 1] = '\0';
        char* name = trim_text(line + 1);
        if (*name == '\0')
            return;
        plfm_group* g = add_group(ctx, name);
        if (g)
            *current = g;
        return;
    }
    if (!*current)
        return;
    char* equals = strchr(line, '=');
    if (!equals)
        return;
    *equals = '\0';
    add_option(*current, trim_text(line), trim_text(equals + 1));
}

// The camera's group name, from the image pipe's device identifier.
int camera_name(hat_handle* hal, uint32_t pipe, hat_dev_id* id)
{
    memset(id, 0, sizeof(*id));
    int r = hai_ipipe_get_id(hal, pipe, id);
    if (r != 0) {
        ZQT_ERR(platform_level, "%4d:%s: Fail to read Driver ID name\n");
        return r;
    }
    id->Name[sizeof(id->Name) - 1] = '\0';
    ZQT_MSG(platform_level, "%4d:%s: Video card name %s\n", id->Name);
    return 0;
}

} // namespace

int platform_create(plfm_ctx** out)
{
    ZQT_FUNC(platform_level, "%4d:%s: Enter\n");
    if (!out) {
        ZQT_ERR(platform_level, "%4d:%s: Invalid argument\n");
        return -1;
    }
    plfm_ctx* ctx = static_cast<plfm_ctx*>(calloc(1, sizeof(plfm_ctx)));
    if (!ctx) {
        ZQT_ERR(platform_level, "%4d:%s: Can't allocate context struct\n");
        return -1;
    }
    list_init(&ctx->groups);
    for (int i = 0; i < PLFM_SUBDEV_COUNT; ++i)
        ctx->subdev_names[i] = kSubdevNames[i];
    *out = ctx;
    ZQT_FUNC(platform_level, "%4d:%s: Exit\n");
    return 0;
}

int platform_destroy(plfm_ctx* ctx)
{
    if (!ctx) {
        ZQT_ERR(platform_level, "%4d:%s: NULL pointer %d\n", 395);
        return -1;
    }
    while (!list_empty(&ctx->groups)) {
        plfm_group* g = osal_list_entry(ctx->groups.next, plfm_group, link);
        while (!list_empty(&g->options)) {
            plfm_option* o = osal_list_entry(g->options.next, plfm_option, link);
            list_del(&o->link);
            free(o->key);
            free(o->value);
            free(o);
        }
        list_del(&g->link);
        free(g->name);
        free(g);
    }
    free(ctx);
    return 0;
}

int platform_env_read(plfm_ctx* ctx, const char* file)
{
    ZQT_FUNC(platform_level, "%4d:%s: Enter\n");
    if (!ctx || !file) {
        ZQT_ERR(platform_level, "%4d:%s: Invalid arguments\n");
        return -1;
    }
    FILE* f = fopen(file, "re");
    if (!f) {
        if (platform_level & ZQT_DBG_ERR)
            zqt_dbg_print(
                ZQT_PRIO_ERROR, "%s: Can not find %s - %s\n", __func__, file, strerror(errno));
        return -1;
    }
    plfm_group* current = nullptr;
    while (fgets(ctx->line, sizeof(ctx->line), f))
        parse_line(ctx, ctx->line, &current);
    fclose(f);
    ZQT_FUNC(platform_level, "%4d:%s: Exit - OK\n");
    return 0;
}

plfm_group* plfm_env_group(plfm_ctx* ctx, const char* name)
{
    if (!ctx || !name)
        return nullptr;
    for (osal_list* l = ctx->groups.next; l != &ctx->groups; l = l->next) {
        plfm_group* g = osal_list_entry(l, plfm_group, link);
        ZQT_MSG(platform_level, "%4d:%s: Compare: group=%s, key=%s\n", g->name, name);
        if (strcasecmp(g->name, name) == 0) {
            ZQT_MSG(platform_level, "%4d:%s: Get grp: group=%s\n", g->name);
            return g;
        }
    }
    return nullptr;
}

plfm_option* plfm_env_option(plfm_ctx*, plfm_group* group, const char* key)
{
    if (!group || !key)
        return nullptr;
    for (osal_list* l = group->options.next; l != &group->options; l = l->next) {
        plfm_option* o = osal_list_entry(l, plfm_option, link);
        if (strcasecmp(o->key, key) == 0) {
            ZQT_MSG(platform_level, "%4d:%s: Get opt: option=%s, value=%s\n", o->key, o->value);
            return o;
        }
    }
    return nullptr;
}

const char* platform_env_get(plfm_ctx* ctx, const char* group, const char* key)
{
    plfm_option* o = plfm_env_option(ctx, plfm_env_group(ctx, group), key);
    if (!o)
        return nullptr;
    ZQT_MSG(
        platform_level, "%4d:%s: Get env: group=%s, option=%s, value=%s\n", group, key, o->value);
    return o->value;
}

// reach-kept: platform-configuration interface; nothing in the deliverables calls it
int platform_env_set(plfm_ctx* ctx, const char* group, const char* key, const char* value)
{
    if (!ctx || !group || !key || !value)
        return -1;
    plfm_group* g = plfm_env_group(ctx, group);
    if (!g)
        g = add_group(ctx, group);
    if (!g)
        return -1;
    plfm_option* o = plfm_env_option(ctx, g, key);
    if (o) {
        char* copy = strdup(value);
        if (!copy)
            return -1;
        free(o->value);
        o->value = copy;
    } else if (!add_option(g, key, value)) {
        return -1;
    }
    ZQT_MSG(platform_level, "%4d:%s: Set env: group=%s, option=%s, value=%s\n", group, key, value);
    return 0;
}

int plfm_subdev_inherit(plfm_ctx* ctx, const char* value)
{
    int found = 0;
    if (ctx && value)
        for (int i = 1; i < PLFM_SUBDEV_COUNT && !found; ++i)
            if (strcasecmp(ctx->subdev_names[i], value) == 0)
                found = i;
    ZQT_MSG(platform_level, "%4d:%s: Inherit: name=%s, inherit=%d\n", value ? value : "", found);
    return found;
}

int platform_hal_make(plfm_ctx* ctx, hat_handle** hal)
{
    ZQT_FUNC(platform_level, "%4d:%s: Enter\n");
    if (!ctx || !hal)
        return -1;
    *hal = hai_manager_create();
    return *hal ? 0 : -1;
}

int platform_hal_config(plfm_ctx* ctx, hat_handle* hal, const char* group)
{
    ZQT_FUNC(platform_level, "%4d:%s: Enter\n");
    plfm_group* g = plfm_env_group(ctx, group);
    if (!g) {
        ZQT_WARN(platform_level, "%4d:%s: Doesn't exist '%s'\n", group ? group : "");
        return -1;
    }
    int result = 0;
    for (uint32_t i = 1; i < PLFM_SUBDEV_COUNT; ++i) {
        plfm_option* o = plfm_env_option(ctx, g, ctx->subdev_names[i]);
        if (!o || !o->value)
            continue;
        int inherit = plfm_subdev_inherit(ctx, o->value);
        if (inherit > 0)
            result = hai_manager_configure(hal, i, uint32_t(inherit), nullptr, 0);
        else
            result = hai_manager_configure(hal, i, 0, o->value, 0);
    }
    ZQT_FUNC(platform_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int platform_read_eeprom(plfm_ctx* ctx, hat_handle* hal, uint32_t pipe)
{
    ZQT_FUNC(platform_level, "%4d:%s: Enter\n");
    if (!ctx)
        return -1;
    int r = hai_eeprom_reset(hal, pipe);
    if (r != 0) {
        ZQT_ERR(platform_level, "%4d:%s: Can't reset HAL EEPROM\n");
        return r;
    }
    hat_dev_id id;
    r = camera_name(hal, pipe, &id);
    if (r != 0)
        return r;
    if (!plfm_env_group(ctx, id.Name))
        ZQT_WARN(platform_level, "%4d:%s: Missed configuration for camera: %s\n", id.Name);
    const char* path = platform_env_get(ctx, id.Name, "EEPROM");
    if (path) {
        int parsed = hai_eeprom_set_filename(hal, pipe, path);
        if (parsed != 0)
            ZQT_WARN(platform_level, "%4d:%s: File %s couldn't parse correct\n", path);
    }
    return 0;
}

int platform_make_dtp(plfm_ctx* ctx, hat_handle* hal, uint32_t pipe, ts_dtp** dtp)
{
    ZQT_FUNC(platform_level, "%4d:%s: Enter\n");
    if (!ctx || !dtp)
        return -1;
    *dtp = nullptr;
    hat_dev_id id;
    int r = camera_name(hal, pipe, &id);
    if (r != 0)
        return r;
    if (!plfm_env_group(ctx, id.Name)) {
        ZQT_WARN(platform_level, "%4d:%s: Missed configuration for camera: %s\n", id.Name);
        ZQT_WARN(platform_level, "%4d:%s: Can't find configuration for platform: '%s'\n", id.Name);
        return -1;
    }
    for (int i = -1; i < 16; ++i) {
        char key[16];
        if (i < 0)
            snprintf(key, sizeof(key), "DTP");
        else
            snprintf(key, sizeof(key), "DTP%d", i);
        const char* path = platform_env_get(ctx, id.Name, key);
        if (!path)
            continue;
        if (plfm_read_dtp(ctx, dtp, path) != 0)
            break;
    }
    if (!*dtp) {
        ZQT_WARN(platform_level, "%4d:%s: Can't find DTP file for platform: '%s'\n", id.Name);
        return -1;
    }
    return 0;
}

int plfm_read_dtp(plfm_ctx* ctx, ts_dtp** dtp, const char* path)
{
    ZQT_FUNC(platform_level, "%4d:%s: Enter\n");
    if (!ctx || !dtp || !path) {
        ZQT_ERR(platform_level, "%4d:%s: Invalid arguments\n");
        return -1;
    }
    zjx::unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        if (platform_level & ZQT_DBG_WARN)
            zqt_dbg_print(ZQT_PRIO_WARN, "%s: Can't open DTP file %s - %s\n", __func__, path,
                strerror(errno));
        return -1;
    }
    ZQT_MSG(platform_level, "%4d:%s: Open file with fd %d\n", fd.get());
    struct stat st { };
    // A DTP file is at most a few hundred kilobytes; a size that no 32-bit length can hold
    // is not a DTP file.
    if (fstat(fd.get(), &st) != 0 || st.st_size <= 0 || st.st_size > 0x7FFFFFFF)
        return -1;
    uint8_t* buffer = static_cast<uint8_t*>(malloc(size_t(st.st_size)));
    if (!buffer)
        return -1;
    ZQT_MSG(platform_level, "%4d:%s: File size is %d bytes\n", int(st.st_size));
    ssize_t got = read(fd.get(), buffer, size_t(st.st_size));
    ZQT_MSG(platform_level, "%4d:%s: Read size is %d bytes\n", int(got));
    fd.reset();
    if (got < st.st_size) {
        ZQT_WARN(platform_level, "%4d:%s: DTP file not completle read\n");
        free(buffer);
        return 0;
    }
    int result = *dtp ? ts_upload_dtp_file(*dtp, buffer, uint32_t(got))
                      : ts_dtp_create(dtp, buffer, uint32_t(got));
    free(buffer);
    ZQT_FUNC(platform_level, "%4d:%s: Exit (%s)\n", result == 0 ? "Success" : "Fail");
    return result;
}

// The 3A framework manager and the algorithm connectors. This build carries the exposure
// algorithm; the manager runs it by mask per statistics frame and assembles the maker note.
#include "fw_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

#include "hal_util.h"
#include "maker_note.h"
#include "zqt_dbg.h"
#include "zjx/base/fd.h"

ZQT_DBG_VARIABLE(fwmng, "fwmngr", "Framework - Manager", 0x7);

namespace {

uint32_t g_connect_level = 7; // the connectors' fixed level word

// H3A dumps (debug bit 0x2000000): process-wide countdown and file number.
int g_dump_countdown = 5;
int g_dump_number = 0;

void dump_aewb(const hat_ipipe_states* states)
{
    const hat_stat_buffer& d = states->stat[0];
    if (!d.update)
        return;
    if (states->bound[HAT_IPIPE_OBJECT_AEWB].state == 1)
        g_dump_countdown = 5;
    if (g_dump_countdown == 0 && d.buffer) {
        char name[32];
        snprintf(name, sizeof(name), "/tmp/aewb_%03d.h3a", g_dump_number++);
        const zjx::unique_fd fd(open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (fd >= 0) {
            ssize_t written = write(fd.get(), d.buffer, d.size);
            (void)written;
        }
    }
    if (g_dump_countdown >= 0)
        --g_dump_countdown;
}

// The digital gain raised so the black level taken off (CCDC dark current, previewer black
// compensation) does not darken the picture: D x 1023 / (1023 - black), in 8.8.
void compensate_black_level(hat_ipipe_settings* s)
{
    uint32_t d = s->prev.wbal.dgain;
    if (s->ccdc.dcsub.update || s->prev.wbal.update) {
        uint32_t black = s->ccdc.dcsub.dcsubval;
        if (black != 1023)
            d = ((d * (261888u / (1023u - black))) >> 8) & 0xFFFF;
    }
    if (s->ccdc.blkcmp.update) {
        const int8_t values[4]
            = {s->ccdc.blkcmp.b_mg, s->ccdc.blkcmp.gb_g, s->ccdc.blkcmp.gr_cy, s->ccdc.blkcmp.r_ye};
        uint32_t m = 0;
        for (int8_t v : values)
            m = uint32_t(-int32_t(v)) > m ? uint32_t(-int32_t(v)) : m;
        if (m != 1023)
            d = ((d * (261888u / (1023u - m))) >> 8) & 0xFFFF;
    }
    s->prev.wbal.dgain = uint16_t(d);
}

} // namespace

namespace {

// A module operation in an untyped word of the record; its caller casts it back to the
// module's own type.
template <typename F> void* op(F f) { return reinterpret_cast<void*>(f); }
template <typename To, typename F> To op_as(F f)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f));
}

// One connector: the record words it writes (create, delete, control, process, the four
// kind-specific words in the order of its kind, version) and how it logs.
struct fw_connector {
    const char* name;     // the connector's name in its log lines
    bool clears_reserved; // white balance, focus and effects keep word 0 at zero
    const char* tag;      // "STAT: " before the log text (none for flicker)
    uint32_t version_bit; // level bit of the version line
    fw_algo_ops ops;      // the operation words; reserved and handle are not used
};

const fw_connector kExposure = {"connect_auto_exposure", false, "STAT: ", ZQT_DBG_LAYER(0),
    {0, nullptr, auto_exposure_create, auto_exposure_delete, auto_exposure_control,
        auto_exposure_process,
        {op(auto_exposure_store), op(auto_exposure_restore), op(auto_exposure_status),
            op(auto_exposure_mknote)},
        auto_exposure_version}};

const fw_connector kWhiteBalance = {"connect_auto_white_balance", true, "STAT: ", ZQT_DBG_LAYER(0),
    {0, nullptr, auto_white_balance_create, auto_white_balance_delete, auto_white_balance_control,
        auto_white_balance_process,
        {op(auto_white_balance_status), op(auto_white_balance_mknote), op(auto_white_balance_store),
            op(auto_white_balance_restore)},
        auto_white_balance_version}};

// The effects control takes a third word: the class calls it by its own type.
const fw_connector kEffects = {"connect_effects", true, "STAT: ", ZQT_DBG_LAYER(0),
    {0, nullptr, effects_create, effects_delete, op_as<fw_algo_control_fn>(effects_control),
        effects_process,
        {op(effects_store), op(effects_restore), op(effects_status), op(effects_mknote)},
        effects_version}};

const fw_connector kScenes = {"connect_scenes", false, "STAT: ", ZQT_DBG_LAYER(0),
    {0, nullptr, scenes_create, scenes_delete, scenes_control, scenes_process,
        {op(scenes_store), op(scenes_restore), op(scenes_status), op(scenes_mknote)},
        scenes_version}};

// The tuning create takes two further arguments: the manager calls it by its own type.
const fw_connector kTuning = {"connect_tuning", false, "STAT: ", ZQT_DBG_LAYER(0),
    {0, nullptr, op_as<fw_algo_create_fn>(fw_tuning_create), fw_tuning_delete, fw_tuning_control,
        fw_tuning_process,
        {op(fw_tuning_store), op(fw_tuning_restore), op(fw_tuning_status), op(fw_tuning_mknote)},
        fw_tuning_version}};

const fw_connector kFaces = {"connect_faces", false, "STAT: ", ZQT_DBG_LAYER(0),
    {0, nullptr, faces_create, faces_delete, faces_control, faces_process,
        {op(faces_store), op(faces_restore), op(faces_status), op(faces_mknote)}, faces_version}};

const fw_connector kFlicker = {"connect_flicker", false, "", ZQT_DBG_MSG,
    {0, nullptr, auto_flicker_create, auto_flicker_delete, auto_flicker_control,
        auto_flicker_process,
        {op(auto_flicker_mknote), op(auto_flicker_store), op(auto_flicker_restore),
            op(auto_flicker_status)},
        auto_flicker_version}};

fw_focus_library g_focus_library{};
bool g_focus_registered = false;

// The focus connector binds the library the program registered; each word keeps the library's
// own function type and is cast back before a call.
fw_connector focus_connector()
{
    const fw_focus_library& f = g_focus_library;
    return {"connect_auto_focus", true, "STAT: ", ZQT_DBG_LAYER(0),
        {0, nullptr, f.create, f.destroy, op_as<fw_algo_control_fn>(f.control), f.process,
            {op(f.status), op(f.mknote), op(f.store), op(f.restore)}, f.version}};
}

// Fills the record's operation words (the handle stays as it is) and logs the module's
// version; -1 for a null record.
int connect(fw_algo_ops* ops, const fw_connector& c)
{
    if (!ops) {
        if (g_connect_level & ZQT_DBG_FATAL)
            zqt_dbg_print(ZQT_PRIO_ERROR, "%4d:%s: %sNULL pointer %d\n", int(getpid()), c.name,
                c.tag, __LINE__);
        return -1;
    }
    if (c.clears_reserved)
        ops->reserved = 0;
    ops->create = c.ops.create;
    ops->destroy = c.ops.destroy;
    ops->control = c.ops.control;
    ops->process = c.ops.process;
    for (int i = 0; i < 4; ++i)
        ops->slot[i] = c.ops.slot[i];
    ops->version = c.ops.version;
    fw_algo_version v{};
    if (ops->version)
        ops->version(&v);
    if (g_connect_level & c.version_bit)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s: %sFramework Type %d, Supplier %d, Version %X\n",
            int(getpid()), c.name, c.tag, int(v.framework_type), int(v.supplier),
            unsigned(v.version));
    return 0;
}

// Clears the record's operation words; the handle stays, so the module is deleted first.
int disconnect(fw_algo_ops* ops, bool clears_reserved)
{
    if (!ops)
        return -1;
    if (clears_reserved)
        ops->reserved = 0;
    ops->create = nullptr;
    ops->destroy = nullptr;
    ops->control = nullptr;
    ops->process = nullptr;
    for (void*& s : ops->slot)
        s = nullptr;
    ops->version = nullptr;
    return 0;
}

} // namespace

int connect_auto_exposure(fw_algo_ops* ops, const char*) { return connect(ops, kExposure); }
int connect_auto_white_balance(fw_algo_ops* ops, const char*)
{
    return connect(ops, kWhiteBalance);
}
int connect_effects(fw_algo_ops* ops, const char*) { return connect(ops, kEffects); }
int connect_scenes(fw_algo_ops* ops, const char*) { return connect(ops, kScenes); }
int connect_tuning(fw_algo_ops* ops, const char*) { return connect(ops, kTuning); }
int connect_faces(fw_algo_ops* ops, const char*) { return connect(ops, kFaces); }
int connect_flicker(fw_algo_ops* ops, const char*) { return connect(ops, kFlicker); }

// Without a registered library the record's operation words are cleared and the connection
// fails, so the focus class stays inert.
int connect_auto_focus(fw_algo_ops* ops, const char*)
{
    if (ops && !g_focus_registered) {
        (void)disconnect(ops, true);
        return -1;
    }
    return connect(ops, focus_connector());
}

int disconnect_auto_exposure(fw_algo_ops* ops) { return disconnect(ops, false); }
int disconnect_auto_white_balance(fw_algo_ops* ops) { return disconnect(ops, false); }
int disconnect_effects(fw_algo_ops* ops) { return disconnect(ops, true); }
int disconnect_scenes(fw_algo_ops* ops) { return disconnect(ops, false); }
int disconnect_tuning(fw_algo_ops* ops) { return disconnect(ops, false); }
int disconnect_faces(fw_algo_ops* ops) { return disconnect(ops, false); }
int disconnect_flicker(fw_algo_ops* ops) { return disconnect(ops, false); }
int disconnect_auto_focus(fw_algo_ops* ops) { return disconnect(ops, true); }

void mng_set_focus_library(const fw_focus_library* library)
{
    g_focus_registered = library != nullptr;
    g_focus_library = library ? *library : fw_focus_library{};
}

fw_manager* mng_create_framework(hat_ipipe_states* states, hat_ipipe_settings* settings)
{
    auto* m = static_cast<fw_manager*>(calloc(1, sizeof(fw_manager)));
    if (!m) {
        ZQT_ERR(fwmng_level, "%4d:%s: Can not allocate 3AFW handle\n");
        return nullptr;
    }
    m->states = states;
    m->settings = settings;
    return m;
}

int mng_destroy_framework(fw_manager* m)
{
    if (!m)
        return -1;
    free(m);
    return 0;
}

namespace {

// The manager's records in the order they are connected, with the line logged when one fails.
struct fw_connection {
    fw_algo_ops* (*record)(fw_manager* m);
    int (*connect)(fw_algo_ops* ops, const char* name);
    int (*disconnect)(fw_algo_ops* ops);
    const char* failure;
};

const fw_connection kConnections[] = {
    {[](fw_manager* m) { return &m->exposure.ops; }, connect_auto_exposure,
        disconnect_auto_exposure, "%4d:%s: Unable to load AE Algorithm\n"},
    {[](fw_manager* m) { return &m->wbalance.ops; }, connect_auto_white_balance,
        disconnect_auto_white_balance, "%4d:%s: Unable to load AWB Algorithm\n"},
    {[](fw_manager* m) { return &m->effects.ops; }, connect_effects, disconnect_effects,
        "%4d:%s: Unable to create Effects Manager\n"},
    {[](fw_manager* m) { return &m->scene.ops; }, connect_scenes, disconnect_scenes,
        "%4d:%s: Unable to create Scene Manager\n"},
    {[](fw_manager* m) { return &m->tuning.ops; }, connect_tuning, disconnect_tuning,
        "%4d:%s: Unable to create Tuning Manager\n"},
    {[](fw_manager* m) { return &m->faces.ops; }, connect_faces, disconnect_faces,
        "%4d:%s: Unable to create Faces Manager\n"},
    {[](fw_manager* m) { return &m->flicker.ops; }, connect_flicker, disconnect_flicker,
        "%4d:%s: Unable to create Flicker Manager\n"},
};

} // namespace

int mng_connect_algorithms(fw_manager* m)
{
    if (!m) {
        ZQT_ERR(fwmng_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    for (size_t i = 0; i < std::size(kConnections); ++i) {
        const fw_connection& c = kConnections[i];
        if (c.connect(c.record(m), "dummy") == 0)
            continue;
        if (fwmng_level & ZQT_DBG_ERR)
            zqt_dbg_print(ZQT_PRIO_ERROR, c.failure, int(getpid()), __func__);
        while (i-- > 0) {
            const fw_connection& done = kConnections[i];
            (void)done.disconnect(done.record(m));
        }
        ZQT_FUNC(fwmng_level, "%4d:%s: Exit %s\n", "fail");
        return -1;
    }
    // Auto focus is optional: without the library the focus class stays inert.
    if (connect_auto_focus(&m->focus.ops, "dummy") != 0)
        ZQT_WARN(fwmng_level, "%4d:%s: No AF algorithm: focus requests will fail\n");
    ZQT_FUNC(fwmng_level, "%4d:%s: Exit %s\n", "ok");
    return 0;
}

int mng_disconnect_algorithms(fw_manager* m)
{
    if (!m)
        return -1;
    (void)disconnect_auto_focus(&m->focus.ops);
    for (const fw_connection& c : kConnections)
        (void)c.disconnect(c.record(m));
    return 0;
}

int mng_create_algorithms(fw_manager* m, const fw_algo_create_in* in, const char* camera)
{
    if (!m || !in) {
        ZQT_ERR(fwmng_level, "%4d:%s: NULL pointer %d, Please connect AAA algorithms\n", __LINE__);
        return -1;
    }
    class_exposure_initialize(&m->exposure);
    class_wbalance_initialize(&m->wbalance);
    class_effects_initialize(&m->effects);
    class_focus_initialize(&m->focus);
    class_scene_initialize(&m->scene);
    class_tuning_initialize(&m->tuning);
    class_faces_initialize(&m->faces);
    class_flicker_initialize(&m->flicker);
    m->general.af_mode = 0;
    m->general.caf_mode = 3;
    m->create_in = *in;
    int r = m->exposure.ops.create ? m->exposure.ops.create(&m->exposure.ops.handle, &m->create_in)
                                   : -1;
    if (r != 0) {
        ZQT_ERR(fwmng_level, "%4d:%s: Can not create AE algorithm\n");
        if (m->exposure.ops.handle && m->exposure.ops.destroy)
            m->exposure.ops.destroy(m->exposure.ops.handle);
        m->exposure.ops.handle = nullptr;
    } else {
        r = m->scene.ops.create ? m->scene.ops.create(&m->scene.ops.handle, &m->create_in) : -1;
        if (r != 0) {
            ZQT_ERR(fwmng_level, "%4d:%s: Can not create Scene algorithm\n");
            m->exposure.ops.destroy(m->exposure.ops.handle);
            m->exposure.ops.handle = nullptr;
            m->scene.ops.handle = nullptr;
        }
    }
    if (r == 0) {
        r = m->wbalance.ops.create ? m->wbalance.ops.create(&m->wbalance.ops.handle, &m->create_in)
                                   : -1;
        if (r != 0) {
            ZQT_ERR(fwmng_level, "%4d:%s: Can not create AWB algorithm\n");
            if (m->wbalance.ops.handle && m->wbalance.ops.destroy)
                m->wbalance.ops.destroy(m->wbalance.ops.handle);
            m->exposure.ops.destroy(m->exposure.ops.handle);
            m->scene.ops.destroy(m->scene.ops.handle);
            m->exposure.ops.handle = m->scene.ops.handle = m->wbalance.ops.handle = nullptr;
        }
    }
    if (r == 0) {
        r = m->effects.ops.create ? m->effects.ops.create(&m->effects.ops.handle, &m->create_in)
                                  : -1;
        if (r != 0) {
            ZQT_ERR(fwmng_level, "%4d:%s: Can not create EFF algorithm\n");
            if (m->effects.ops.handle && m->effects.ops.destroy)
                m->effects.ops.destroy(m->effects.ops.handle);
            m->exposure.ops.destroy(m->exposure.ops.handle);
            m->wbalance.ops.destroy(m->wbalance.ops.handle);
            m->scene.ops.destroy(m->scene.ops.handle);
            m->exposure.ops.handle = m->scene.ops.handle = m->wbalance.ops.handle = nullptr;
            m->effects.ops.handle = nullptr;
        }
    }
    if (r == 0) {
        using tuning_create_fn = int (*)(void**, void*, uint32_t, uint32_t);
        auto create = reinterpret_cast<tuning_create_fn>(
            reinterpret_cast<void (*)()>(m->tuning.ops.create));
        // Preview tables only, with the selection history on.
        r = create ? create(&m->tuning.ops.handle, &m->create_in, 1, 1) : -1;
        if (r != 0) {
            ZQT_ERR(fwmng_level, "%4d:%s: Can not create Tuning algorithm\n");
            if (m->tuning.ops.handle && m->tuning.ops.destroy)
                m->tuning.ops.destroy(m->tuning.ops.handle);
            m->effects.ops.destroy(m->effects.ops.handle);
            m->effects.ops.handle = nullptr;
            m->exposure.ops.destroy(m->exposure.ops.handle);
            m->wbalance.ops.destroy(m->wbalance.ops.handle);
            m->scene.ops.destroy(m->scene.ops.handle);
            m->exposure.ops.handle = m->scene.ops.handle = m->wbalance.ops.handle = nullptr;
            m->tuning.ops.handle = nullptr;
        }
    }
    if (r == 0) {
        r = m->faces.ops.create ? m->faces.ops.create(&m->faces.ops.handle, &m->create_in) : -1;
        if (r != 0) {
            ZQT_ERR(fwmng_level, "%4d:%s: Can not create Faces algorithm\n");
            if (m->faces.ops.handle)
                m->faces.ops.destroy(m->faces.ops.handle);
            m->effects.ops.destroy(m->effects.ops.handle);
            m->effects.ops.handle = nullptr;
            m->tuning.ops.destroy(m->tuning.ops.handle);
            m->tuning.ops.handle = nullptr;
            m->exposure.ops.destroy(m->exposure.ops.handle);
            m->wbalance.ops.destroy(m->wbalance.ops.handle);
            m->scene.ops.destroy(m->scene.ops.handle);
            m->exposure.ops.handle = m->scene.ops.handle = m->faces.ops.handle = nullptr;
            m->wbalance.ops.handle = nullptr;
        }
    }
    if (r == 0) {
        // Flicker detection has no built-in tuning: without its record the camera is refused.
        r = m->flicker.ops.create ? m->flicker.ops.create(&m->flicker.ops.handle, &m->create_in)
                                  : -1;
        if (r != 0) {
            ZQT_ERR(fwmng_level, "%4d:%s: Can not create Flicker algorithm\n");
            m->tuning.ops.destroy(m->tuning.ops.handle);
            m->effects.ops.destroy(m->effects.ops.handle);
            m->effects.ops.handle = nullptr;
            m->exposure.ops.destroy(m->exposure.ops.handle);
            m->wbalance.ops.destroy(m->wbalance.ops.handle);
            m->scene.ops.destroy(m->scene.ops.handle);
            m->faces.ops.destroy(m->faces.ops.handle);
            m->exposure.ops.handle = m->scene.ops.handle = m->faces.ops.handle = nullptr;
            m->wbalance.ops.handle = m->tuning.ops.handle = m->flicker.ops.handle = nullptr;
        }
    }
    if (r == 0 && m->focus.ops.create) {
        // A bound auto-focus library that cannot start fails the set-up like every other
        // algorithm: the ones made before it are deleted.
        fw_focus_create_in focus{};
        snprintf(focus.camera, sizeof(focus.camera), "%s", camera ? camera : "");
        focus.algo = &m->create_in;
        focus.control = &m->focus.control;
        focus.out = &m->focus.request;
        m->focus.ops.handle = nullptr;
        r = m->focus.ops.create(&m->focus.ops.handle, &focus);
        if (r != 0) {
            ZQT_ERR(fwmng_level, "%4d:%s: Can not create AF algorithm\n");
            m->focus.ops.handle = nullptr;
            m->flicker.ops.destroy(m->flicker.ops.handle);
            m->tuning.ops.destroy(m->tuning.ops.handle);
            m->effects.ops.destroy(m->effects.ops.handle);
            m->exposure.ops.destroy(m->exposure.ops.handle);
            m->wbalance.ops.destroy(m->wbalance.ops.handle);
            m->scene.ops.destroy(m->scene.ops.handle);
            m->faces.ops.destroy(m->faces.ops.handle);
            m->exposure.ops.handle = m->scene.ops.handle = m->faces.ops.handle = nullptr;
            m->wbalance.ops.handle = m->tuning.ops.handle = m->flicker.ops.handle = nullptr;
            m->effects.ops.handle = nullptr;
        }
    }
    // Until white balance runs, the previewer's gains stand at 1.0: the exposure reads its
    // channel gains from them.
    hat_ipipe_settings* s = m->settings;
    if (s && s->prev.wbal.dgain == 0) {
        s->prev.wbal.dgain = 256;
        for (uint8_t& coef : s->prev.wbal.coef)
            coef = 32;
    }
    ZQT_FUNC(fwmng_level, "%4d:%s: Exit %s\n", r == 0 ? "ok" : "fail");
    return r == 0 ? 0 : -1;
}

int mng_destroy_algorithms(fw_manager* m)
{
    if (!m)
        return -1;
    int sum = 0;
    if (!m->exposure.ops.handle)
        ZQT_ERR(fwmng_level, "%4d:%s: NULL pointer %d, but trying to deallocate...\n", __LINE__);
    else if (m->exposure.ops.destroy)
        sum += m->exposure.ops.destroy(m->exposure.ops.handle);
    if (m->wbalance.ops.handle && m->wbalance.ops.destroy)
        sum += m->wbalance.ops.destroy(m->wbalance.ops.handle);
    m->wbalance.ops.handle = nullptr;
    if (m->effects.ops.handle && m->effects.ops.destroy)
        sum += m->effects.ops.destroy(m->effects.ops.handle);
    m->effects.ops.handle = nullptr;
    if (m->scene.ops.handle && m->scene.ops.destroy)
        sum += m->scene.ops.destroy(m->scene.ops.handle);
    if (m->tuning.ops.handle && m->tuning.ops.destroy)
        sum += m->tuning.ops.destroy(m->tuning.ops.handle);
    m->tuning.ops.handle = nullptr;
    if (m->faces.ops.handle && m->faces.ops.destroy)
        sum += m->faces.ops.destroy(m->faces.ops.handle);
    if (m->flicker.ops.handle && m->flicker.ops.destroy)
        sum += m->flicker.ops.destroy(m->flicker.ops.handle);
    m->flicker.ops.handle = nullptr;
    if (m->focus.ops.handle && m->focus.ops.destroy)
        sum += m->focus.ops.destroy(m->focus.ops.handle);
    m->focus.ops.handle = nullptr;
    return sum;
}

int mng_start(fw_manager* m, uint32_t mask)
{
    if (!m) {
        ZQT_ERR(fwmng_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    int failed = 0;
    if ((mask & MNG_ALGO_FACES) && class_faces_enable(&m->faces, m->states, m->settings) != 0) {
        ZQT_ERR(fwmng_level, "%4d:%s: Cannot start Face stabilization algorithm\n");
        failed = 1;
    }
    if (!failed && (mask & MNG_ALGO_AE)) {
        if (class_exposure_enable(&m->exposure, m->states, m->settings, &m->general) != 0) {
            ZQT_ERR(fwmng_level, "%4d:%s: Cannot start AE algorithm.\n");
            failed = 1;
        }
    }
    if (!failed && (mask & MNG_ALGO_AWB) && m->wbalance.ops.handle) {
        if (class_wbalance_enable(&m->wbalance, m->states, m->settings, &m->general) != 0) {
            ZQT_ERR(fwmng_level, "%4d:%s: Cannot start AWB algorithm.\n");
            failed = 1;
        }
    }
    if (!failed && (mask & MNG_ALGO_TUNING)
        && class_tuning_configure(&m->tuning, MNG_TUNING_START, 0) != 0) {
        ZQT_WARN(fwmng_level, "%4d:%s: class_tuning_configure() fail\n");
        failed = 1;
    }
    // Focus runs only with the auto-focus library's operations bound and created.
    if (!failed && (mask & (MNG_ALGO_AF | MNG_ALGO_CAF)) && m->focus.ops.handle
        && class_focus_enable(&m->focus, m->states, m->settings, &m->general, &m->exposure.out)
            != 0) {
        ZQT_ERR(fwmng_level, "%4d:%s: Cannot start AF/CAF algorithm\n");
        failed = 1;
    }
    if (!failed && (mask & MNG_ALGO_EFFECTS) && m->effects.ops.handle
        && class_effects_configure(&m->effects, m->states, m->settings, &m->general) != 0) {
        ZQT_WARN(fwmng_level, "%4d:%s: class_effects_configure() fail\n");
        failed = 1;
    }
    if (!failed)
        class_flicker_init_config(&m->flicker);
    if (failed && (mask & MNG_ALGO_AE))
        (void)class_exposure_disable(&m->exposure, m->states, m->settings);
    if (failed && (mask & MNG_ALGO_AWB) && m->wbalance.ops.handle)
        (void)class_wbalance_disable(&m->wbalance, m->states, m->settings, &m->general);
    ZQT_FUNC(fwmng_level, "%4d:%s: Exit - %s\n", failed ? "Fail" : "Ok");
    return failed;
}

int mng_stop(fw_manager* m, uint32_t mask)
{
    if (!m) {
        ZQT_ERR(fwmng_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    int r = 0;
    if (mask & MNG_ALGO_FACES) {
        r = class_faces_disable(&m->faces, m->states, m->settings);
        if (r != 0) {
            ZQT_ERR(fwmng_level, "%4d:%s: Cannot stop Face stabilization algorithm\n");
            return r;
        }
    }
    if ((mask & MNG_ALGO_AWB) && m->wbalance.ops.handle) {
        r = class_wbalance_disable(&m->wbalance, m->states, m->settings, &m->general);
        if (r != 0)
            ZQT_ERR(fwmng_level, "%4d:%s: Cannot stop AWB algorithm.\n");
    }
    if (mask & MNG_ALGO_AE) {
        r = class_exposure_disable(&m->exposure, m->states, m->settings);
        if (r != 0)
            ZQT_ERR(fwmng_level, "%4d:%s: Cannot stop AE algorithm.\n");
    }
    if ((mask & (MNG_ALGO_AF | MNG_ALGO_CAF)) && m->focus.ops.handle) {
        r = class_focus_disable(&m->focus, m->states, m->settings, &m->general, &m->exposure.out);
        if (r != 0)
            ZQT_ERR(fwmng_level, "%4d:%s: Cannot stop AF/CAF algorithm.\n");
    }
    ZQT_FUNC(fwmng_level, "%4d:%s: Exit - %s\n", r == 0 ? "Ok" : "Fail");
    return r;
}

int mng_process(fw_manager* m, uint32_t mask)
{
    if (!m) {
        ZQT_ERR(fwmng_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    int result = 0;
    if (mask & MNG_ALGO_FLICKER)
        mask = MNG_ALGO_FLICKER;
    if (mask & MNG_ALGO_FACES) {
        if (m->faces.in.faces.update)
            result += class_faces_process(&m->faces, m->states, m->settings);
        if (m->faces.out.update) {
            m->general.stabilized_faces = m->faces.out;
            m->faces.out.update = 0;
            m->general.stabilized_faces.update = 0x63;
        }
        if (mask & MNG_ALGO_AE)
            result += mng_update_faces(m, MNG_ALGO_AE);
        if (mask & MNG_ALGO_AF)
            result += mng_update_faces(m, MNG_ALGO_AF);
        if (mask & MNG_ALGO_CAF)
            result += mng_update_faces(m, MNG_ALGO_CAF);
    }
    if ((mask & (MNG_ALGO_AF | MNG_ALGO_CAF)) && m->focus.ops.handle)
        result += class_focus_process(
            &m->focus, m->states, m->settings, &m->general, &m->exposure.out);
    if ((mask & MNG_ALGO_AWB) && m->wbalance.ops.handle
        && class_wbalance_process(&m->wbalance, m->states, m->settings, &m->general) != 0) {
        result += 1;
        ZQT_WARN(fwmng_level, "%4d:%s: class_wbalance_process() - fail\n");
    }
    if ((mask & MNG_ALGO_AE) && class_exposure_process(&m->exposure, m->states, m->settings) != 0) {
        result += 1;
        ZQT_WARN(fwmng_level, "%4d:%s: class_exposure_process() - fail\n");
    }
    if ((mask & MNG_ALGO_TUNING) && m->tuning.ops.handle) {
        (void)class_tuning_configure(&m->tuning, MNG_TUNING_FRAME, 0);
        if (class_tuning_process(&m->tuning, m->states, m->settings, &m->general) != 0) {
            result += 1;
            ZQT_WARN(fwmng_level, "%4d:%s: vf_generator_process() - fail\n");
        }
        compensate_black_level(m->settings);
    }
    if ((mask & MNG_ALGO_EFFECTS) && m->effects.ops.handle
        && class_effects_process(&m->effects, m->states, m->settings, &m->general) != 0) {
        result += 1;
        ZQT_WARN(fwmng_level, "%4d:%s: class_effects_process() - fail\n");
    }
    if ((mask & MNG_ALGO_FLICKER) && m->flicker.ops.handle) {
        int found = class_process_flicker_detection(&m->flicker, m->states, m->settings);
        int code = found == FLICKER_50HZ ? 0
            : found == FLICKER_60HZ      ? 1
            : found == FLICKER_NONE      ? 2
                                         : -1;
        if (--m->flicker.countdown == 0)
            code = 2; // the search ran out of frames: no flicker avoidance for a while
        if (code >= 0) {
            m->flicker.countdown = 200;
            (void)class_exposure_update_frequency(&m->exposure, uint32_t(code));
        }
    }
    if (fwmng_level & 0x2000000)
        dump_aewb(m->states);
    m->states->stat[0].update = 0;
    m->states->stat[1].update = 0;
    ZQT_FUNC(fwmng_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int mng_read_makernote(fw_manager* m, uint8_t* buffer, int32_t size)
{
    if (!m || !buffer || size != MAKER_NOTE_SIZE) {
        ZQT_ERR(fwmng_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    int sum = 0;
    auto mknote = reinterpret_cast<fw_algo_mknote_fn>(m->exposure.ops.slot[3]);
    if (mknote)
        sum += mknote(m->exposure.ops.handle, maker_note_get_ae_ancillary_ptr(buffer, size),
            uint32_t(maker_note_get_ae_ancillary_size()));
    auto awb_note = reinterpret_cast<fw_algo_mknote_fn>(m->wbalance.ops.slot[1]);
    if (awb_note && m->wbalance.ops.handle)
        sum += awb_note(m->wbalance.ops.handle, maker_note_get_awb_ancillary_ptr(buffer, size),
            uint32_t(maker_note_get_awb_ancillary_size()));
    // Each module fills its own section, in the order AE, AWB, AF, effects, tuning.
    using focus_mknote_fn = int (*)(void*, void*, uint32_t, uint32_t);
    auto focus_note = reinterpret_cast<focus_mknote_fn>(m->focus.ops.slot[1]);
    if (focus_note && m->focus.ops.handle)
        sum += focus_note(m->focus.ops.handle, maker_note_get_af_ancillary_ptr(buffer, size),
            AF_ANCILLARY_SIZE, AF_ANCILLARY_SIZE);
    auto effects_note = reinterpret_cast<fw_algo_mknote_fn>(m->effects.ops.slot[3]);
    if (effects_note && m->effects.ops.handle)
        sum += effects_note(m->effects.ops.handle,
            maker_note_get_effects_ancillary_ptr(buffer, size),
            uint32_t(maker_note_get_effects_ancillary_size()));
    auto tuning_note = reinterpret_cast<fw_algo_mknote_fn>(m->tuning.ops.slot[3]);
    if (tuning_note && m->tuning.ops.handle)
        sum += tuning_note(m->tuning.ops.handle, maker_note_get_tuning_ancillary_ptr(buffer, size),
            uint32_t(maker_note_get_tuning_ancillary_size()));
    if (sum != 0)
        ZQT_ERR(fwmng_level, "%4d:%s: Maker Note error\n");
    ZQT_FUNC(fwmng_level, "%4d:%s: Exit %s\n", sum == 0 ? "ok" : "fail");
    return sum;
}

int mng_decide_torch(fw_manager* m, uint32_t mask)
{
    if (!m) {
        ZQT_ERR(fwmng_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    hat_light_config& request = m->settings->light_source.torch;
    request.update = 0;
    if (!m->states->flash_bounds.torch.supported) {
        ZQT_ERR(fwmng_level, "%4d:%s: Torch is unsupported on this platform\n");
        return -1;
    }
    const bool on_now = m->states->light_source.torch.enable != 0;
    auto ask = [&](bool on, uint16_t intensity) {
        request.update = 1;
        request.enable = on ? 1 : 0;
        request.intensity = intensity;
        ZQT_LAYER(fwmng_level, 2, on ? "%4d:%s: Switch ON torch\n" : "%4d:%s: Switch OFF torch\n");
    };
    if (mask == 0) {
        ask(false, 0);
    } else if (mask & MNG_ALGO_AF) {
        ZQT_MSG(fwmng_level, "%4d:%s: Compute torch for AF\n");
        switch (m->general.focus_assist_mode) {
        case 0:
            if (m->exposure.out.assist_required) {
                ZQT_MSG(fwmng_level, "%4d:%s: AE Algorithm require AF assist\n");
                if (!on_now) {
                    ask(true, m->exposure.out.assist_intensity);
                    ZQT_MSG(fwmng_level, "%4d:%s: Switch ON torch with entensity %d\n",
                        int(m->exposure.out.assist_intensity));
                }
            } else if (on_now) {
                ask(false, 0);
            }
            break;
        case 1:
            if (!on_now)
                ask(true, 50);
            break;
        case 2:
            if (on_now)
                ask(false, 0);
            break;
        default:
            break;
        }
    } else if (mask & (MNG_ALGO_AE | MNG_ALGO_AWB | MNG_ALGO_CAF)) {
        ZQT_MSG(fwmng_level, "%4d:%s: Compute torch for AEWB or CAF\n");
        if (m->general.torch_mode == 0 && on_now)
            ask(false, 0);
        else if (m->general.torch_mode == 1 && !on_now)
            ask(true, 30);
    }
    ZQT_FUNC(fwmng_level, "%4d:%s: Exit - %s\n", "Ok");
    return 0;
}

int mng_configure_flash(fw_manager* m)
{
    if (!m)
        return -1;
    int32_t mode = m->general.flash_mode;
    if (mode == 2 || mode == 4)
        ZQT_WARN(fwmng_level,
            "%4d:%s: 3AFW - Enable Flash charging... <====== NOT IMPLEMENTED ********* \n");
    else if (mode == 0 || mode == 1 || mode == 3)
        ZQT_MSG(fwmng_level,
            "%4d:%s: 3AFW - Disable Flash charging...<====== NOT IMPLEMENTED ********* \n");
    return 0;
}

int mng_convert_faces(fw_manager* m, const fw_face_boxes* src, ae_face_input* dst, uint32_t object)
{
    if (!m || !src || !dst)
        return -1;
    hat_ipipe_bound grid = m->states->bound[object < HAT_IPIPE_OBJECT_COUNT ? object : 0];
    grid.output = {256, 256};
    dst->update = src->update ? 1 : 0;
    dst->enable = src->enable ? 1 : 0;
    dst->mask = src->ft_imp_mask;
    dst->count = 0;
    dst->pass_through = 0;
    if (src->enable && src->update) {
        int32_t count = src->face_num < 0 ? 0 : src->face_num > 10 ? 10 : src->face_num;
        dst->count = count;
        dst->pass_through = uint32_t(src->face_angle);
        for (int32_t i = 0; i < count; ++i) {
            hat_rect r{src->box[i].left, src->box[i].top, src->box[i].width, src->box[i].height};
            hat_rect a{}, b{}, c{};
            (void)hai_util_convert_out2in(&m->states->bound[HAT_IPIPE_OBJECT_RESIZER], &r, &a);
            (void)hai_util_convert_out2in(&m->states->bound[HAT_IPIPE_OBJECT_PREVIEWER], &a, &b);
            (void)hai_util_convert_in2out(&grid, &b, &c);
            dst->box[i] = {c.left, c.top, c.width, c.height};
        }
    }
    return 0;
}

int mng_update_faces(fw_manager* m, uint32_t bit)
{
    if (!m)
        return -1;
    int consumer;
    const char* name;
    uint32_t object;
    switch (bit) {
    case MNG_ALGO_AE:
        consumer = 0, name = "AE", object = HAT_IPIPE_OBJECT_AEWB;
        break;
    case MNG_ALGO_AF:
        consumer = 2, name = "AF", object = HAT_IPIPE_OBJECT_AF;
        break;
    case MNG_ALGO_CAF:
        consumer = 3, name = "CAF", object = HAT_IPIPE_OBJECT_AF;
        break;
    default:
        return 0; // white balance takes no faces in this build
    }
    // Exposure has its own face input; focus and continuous focus share the focus class's.
    ae_face_input focus_faces{};
    ae_face_input& dst = consumer == 0 ? m->exposure.in.faces : focus_faces;
    int32_t mode = m->general.face_source[consumer];
    const fw_face_boxes* src = mode == 1 ? &m->general.direct_faces
        : mode == 2                      ? &m->general.stabilized_faces
                                         : nullptr;
    int r = 0;
    if (!src) {
        dst.update = 1;
        dst.enable = 0;
    } else {
        ZQT_LAYER(fwmng_level, 3,
            "%4d:%s: Update face: algo=%3s, src=%s, mode=%d, update=%02X, enable=%d\n", name,
            mode == 1 ? "Direct" : "Stabilize", int(mode), unsigned(src->update), int(src->enable));
        if (!(src->update & bit))
            return 0;
        r = mng_convert_faces(m, src, &dst, object);
        const_cast<fw_face_boxes*>(src)->update = uint8_t(src->update & ~bit);
    }
    if (consumer != 0) {
        m->focus.face_tracking = dst.enable;
        fw_focus_process_in& in = m->focus.in;
        in.face_count = dst.enable ? uint32_t(dst.count) : 0;
        for (uint32_t i = 0; i < in.face_count && i < 10; ++i) {
            in.faces[i][0] = dst.box[i].left;
            in.faces[i][1] = dst.box[i].top;
            in.faces[i][2] = dst.box[i].width;
            in.faces[i][3] = dst.box[i].height;
        }
    }
    return r;
}

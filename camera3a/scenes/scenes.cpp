// The scenes module: per view-finder mode, the bundle of settings of each scene (AE mode, shutter,
// gain, compensation, frame rate, AWB and AF modes, effect and image levels), read from the DTP
// scene record or built in; it hands out the list of the selected scene.
#include "scenes.h"

#include <cstdlib>
#include <cstring>

#include "ts_dtp.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(fwscene, "fwscene", "SCENE ZQT", 0x7);
ZQT_DBG_VARIABLE(fwscenezqtdtp, "fwscenezqtdtp", "SCENE ZQT DTP PARSER", 0x7);

// Error returns skip SCN_EXIT, so an Enter without its Exit in the trace marks a call that failed
// early.
#define SCN_ENTER() ZQT_FUNC(fwscene_level, "%4d:%s: SCN : Enter\n")
#define SCN_EXIT() ZQT_FUNC(fwscene_level, "%4d:%s: SCN : Exit %s\n", "ok")

namespace {

// The built-in scenes 1 to 14 (both view-finder modes hold the same ones): id=value lists.
struct BuiltInScene {
    uint32_t id;
    uint32_t word;
    // Number of pairs in use, at most 13. Scene 1 has none, so its settings list holds just the
    // terminating node.
    uint32_t count;
    int32_t pairs[13][2];
};

// clang-format off
const BuiltInScene kBuiltIn[14] = {
    {1, 100, 0, {}},
    {2, 100, 11, {{1,0},{3,0},{4,0},{5,0},{6,0},{7,4},{8,0},{9,0},{11,0},{10,0},{12,30}}},
    {3, 100, 11, {{1,5},{3,0},{4,0},{5,0},{6,0},{7,1},{8,0},{9,0},{11,0},{10,0},{12,30}}},
    {4, 100, 11, {{1,8},{3,0},{4,0},{5,0},{6,0},{7,4},{8,0},{9,0},{11,70},{10,0},{12,30}}},
    {5, 100, 11, {{1,7},{3,0},{4,0},{5,0},{6,0},{7,3},{8,0},{9,0},{11,70},{10,0},{12,30}}},
    {6, 100, 11, {{1,0},{3,0},{4,0},{5,1},{6,5},{7,4},{8,0},{9,0},{11,0},{10,0},{12,30}}},
    {7, 100, 11, {{1,3},{3,0},{4,0},{5,1},{6,0},{7,4},{8,0},{9,0},{11,0},{10,0},{12,30}}},
    {8, 100, 11, {{1,0},{3,0},{4,1},{5,1},{6,0},{7,3},{8,0},{9,0},{11,0},{10,0},{12,30}}},
    {9, 100, 11, {{1,0},{3,0},{4,0},{5,1},{6,1},{7,4},{8,0},{9,0},{11,0},{10,0},{12,30}}},
    {10, 80, 9, {{1,2},{5,0},{6,0},{7,1},{8,0},{9,0},{11,70},{10,0},{12,5}}},
    {11, 80, 9, {{1,2},{5,0},{6,0},{7,1},{8,0},{9,0},{11,0},{10,0},{12,5}}},
    {12, 80, 9, {{1,2},{5,1},{6,1},{7,3},{8,0},{9,0},{11,0},{10,0},{12,30}}},
    {13, 80, 9, {{1,2},{5,0},{6,0},{7,0},{8,0},{9,0},{11,70},{10,0},{12,5}}},
    {14, 80, 9, {{1,0},{5,0},{6,5},{7,1},{8,0},{9,0},{11,70},{10,0},{12,5}}},
};
// clang-format on

scene_raw g_built_in_scenes[14];
// Static storage shared by every handle that falls back to the built-in scenes. It must never
// reach free(), which is what the built_in flag is for.
scene_dtp_group g_built_in_groups[2];

// Expands the compact table into the same scene_raw layout that the DTP parser produces, so
// scene_table_build needs no separate path. Running it again for another handle writes the same
// values.
void install_built_in(scene_dtp_data* d)
{
    for (int i = 0; i < 14; ++i) {
        scene_raw& r = g_built_in_scenes[i];
        // Clears the unused pairs: their id 0 is what ends the list in scene_table_build.
        memset(&r, 0, sizeof(r));
        r.id = kBuiltIn[i].id;
        r.word = kBuiltIn[i].word;
        for (uint32_t k = 0; k < kBuiltIn[i].count; ++k)
            r.pair[k] = {uint32_t(kBuiltIn[i].pairs[k][0]), kBuiltIn[i].pairs[k][1]};
    }
    // Both modes point at one scene array, so a change to a built-in scene shows in mode 0 and
    // mode 1 alike.
    g_built_in_groups[0] = {0, 14, g_built_in_scenes};
    g_built_in_groups[1] = {1, 14, g_built_in_scenes};
    d->word_a = 4096;
    d->word_b = 512;
    d->count = 2;
    d->groups = g_built_in_groups;
    d->built_in = 1;
}

// State of one handle. The table holds its own copies of the parsed values, while current points
// into that table and must not outlive it.
struct scene_context {
    scene_control_in control;
    scene_table table;
    const scene_entry* current;
    scene_dtp_data parsed;
};

// A record cannot describe more than it holds: each scene is 112 bytes of data.
constexpr uint32_t kMaxGroups = 64;
// With both limits a record can ask for at most 64 * 256 scenes of 112 bytes, about 1.8 MB,
// however large the counts it carries.
constexpr uint32_t kMaxScenes = 256;

} // namespace

// Reads two words and a group count, then for each group its mode, scene count and scenes. A scene
// is 2 words plus 13 id/value pairs, 28 words or 112 bytes. On failure no allocation is left in
// the output and -1 is returned, which lets the caller put the built-in scenes in its place.
int scene_parse_dtp(void* user, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!user || !c || !ops)
        return -1;
    auto* d = static_cast<scene_dtp_data*>(user);
    // Also clears built_in, so that scene_dtp_free treats the arrays allocated below as heap
    // memory.
    memset(d, 0, sizeof(*d));
    d->word_a = ops->read32(c);
    d->word_b = ops->read32(c);
    uint32_t n = ops->read32(c);
    if (n > kMaxGroups)
        return -1;
    d->groups = n ? static_cast<scene_dtp_group*>(calloc(n, sizeof(scene_dtp_group))) : nullptr;
    if (n && !d->groups)
        return -1;
    // Set only once the group array exists. The array is zeroed, so scene_dtp_free can run at any
    // point in the loop: groups not yet reached have a null scenes pointer, which free() accepts.
    d->count = n;
    for (uint32_t g = 0; g < n; ++g) {
        scene_dtp_group& group = d->groups[g];
        group.vf_mode = ops->read32(c);
        uint32_t m = ops->read32(c);
        // Checked before the allocation, so that a count read past the end of the record is not
        // used as a size.
        if (m > kMaxScenes || c->overrun) {
            (void)scene_dtp_free(d);
            return -1;
        }
        group.scenes = m ? static_cast<scene_raw*>(calloc(m, sizeof(scene_raw))) : nullptr;
        if (m && !group.scenes) {
            (void)scene_dtp_free(d);
            return -1;
        }
        group.count = m;
        for (uint32_t s = 0; s < m; ++s) {
            scene_raw& r = group.scenes[s];
            r.id = ops->read32(c);
            r.word = ops->read32(c);
            for (auto& p : r.pair) {
                p.id = ops->read32(c);
                p.value = int32_t(ops->read32(c));
            }
        }
        if (c->overrun) { // counts the record cannot hold: the built-in table applies
            (void)scene_dtp_free(d);
            return -1;
        }
    }
    return 0;
}

// A record that cannot be found or parsed is not an error here: the built-in scenes replace it and
// the result is still 0. Only null arguments give -1.
int scene_dtp_process(scene_dtp_data* d, ts_dtp* list)
{
    if (!d || !list)
        return -1;
    if (ts_dtp_process(list, DTP_ALG_SCENE, 1, 255, 0, 0, scene_parse_dtp, d) != 0)
        install_built_in(d);
    return 0;
}

// Releases parsed groups but leaves the built-in ones alone. Resetting groups and count makes a
// second call harmless.
int scene_dtp_free(scene_dtp_data* d)
{
    if (!d)
        return -1;
    if (!d->built_in) {
        for (uint32_t g = 0; g < d->count && d->groups; ++g)
            free(d->groups[g].scenes);
        free(d->groups);
    }
    d->groups = nullptr;
    d->count = 0;
    return 0;
}

// Turns the fixed pair arrays into linked lists, one per scene. Returns 1 on failure and may leave
// a partly built table, which the caller must pass to scene_table_free, as scenes_create does.
int scene_table_build(const scene_dtp_data* d, scene_table* t)
{
    if (!d || !t)
        return 1;
    memset(t, 0, sizeof(*t));
    t->groups = d->count
        ? static_cast<scene_table_group*>(calloc(d->count, sizeof(scene_table_group)))
        : nullptr;
    if (d->count && !t->groups)
        return 1;
    t->count = d->count;
    for (uint32_t g = 0; g < d->count; ++g) {
        const scene_dtp_group& src = d->groups[g];
        scene_table_group& dst = t->groups[g];
        dst.vf_mode = src.vf_mode;
        dst.entries = src.count ? static_cast<scene_entry*>(calloc(src.count, sizeof(scene_entry)))
                                : nullptr;
        if (src.count && !dst.entries)
            return 1;
        // Raised only after the entries exist, so that cleanup of a partial table never walks a
        // missing array.
        dst.count = src.count;
        for (uint32_t s = 0; s < src.count; ++s) {
            const scene_raw& raw = src.scenes[s];
            dst.entries[s].scene = raw.id;
            // Always addresses the pointer that the next node goes into: first the entry's
            // settings, then the next field of the last node. Order is kept and the first node
            // needs no special case.
            scene_setting** link = &dst.entries[s].settings;
            for (const auto& p : raw.pair) {
                // The first id 0 ends the scene, even if later pairs are filled. Scene 12 with 9
                // pairs becomes 10 nodes, counting the terminating one.
                if (p.id == 0)
                    break;
                auto* node = static_cast<scene_setting*>(calloc(1, sizeof(scene_setting)));
                if (!node)
                    return 1;
                *node = {p.id, p.value, nullptr};
                *link = node;
                link = &node->next;
            }
            auto* end = static_cast<scene_setting*>(calloc(1, sizeof(scene_setting)));
            if (!end)
                return 1;
            *link = end; // the terminating node, id 0
        }
    }
    return 0;
}

// Also handles a partly built table: unbuilt scenes have null settings, and each unfinished list
// ends in a null next.
void scene_table_free(scene_table* t)
{
    if (!t)
        return;
    for (uint32_t g = 0; g < t->count && t->groups; ++g) {
        scene_table_group& group = t->groups[g];
        for (uint32_t s = 0; s < group.count && group.entries; ++s)
            for (scene_setting* n = group.entries[s].settings; n;) {
                // Read before the node is freed, since the node's memory cannot be touched
                // afterwards.
                scene_setting* next = n->next;
                free(n);
                n = next;
            }
        free(group.entries);
    }
    free(t->groups);
    memset(t, 0, sizeof(*t));
}

// Finds the entry for the requested mode and scene; the first match wins. No match is not an
// error: the result is 0 with *current null. With the built-in groups, mode 1 and scene 5 select
// the fifth entry of the second group, while mode 2 selects nothing.
int scene_manager_init(
    const scene_control_in* control, const scene_table* table, const scene_entry** current)
{
    *current = nullptr;
    for (uint32_t g = 0; g < table->count; ++g) {
        const scene_table_group& group = table->groups[g];
        ZQT_LAYER(fwscene_level, 0, "%4d:%s: scene vf id %d\n", int(group.vf_mode));
        if (group.vf_mode != control->vf_mode)
            continue;
        for (uint32_t s = 0; s < group.count; ++s) {
            ZQT_LAYER(fwscene_level, 0, "%4d:%s:     scene id %d\n", int(group.entries[s].scene));
            if (group.entries[s].scene == control->scene) {
                *current = &group.entries[s];
                break;
            }
        }
        break; // later groups of the same mode are never searched
    }
    return 0;
}

// On failure returns 1 and leaves *handle unwritten. The context starts zeroed, so until
// scenes_control picks a scene, current is null.
int scenes_create(void** handle, void* create_in)
{
    SCN_ENTER();
    auto* in = static_cast<fw_algo_create_in*>(create_in);
    if (!handle || !in) {
        ZQT_ERR(fwscene_level, "%4d:%s: SCN : NULL pointer %d\n", 228);
        return 1;
    }
    auto* ctx = static_cast<scene_context*>(calloc(1, sizeof(scene_context)));
    if (!ctx)
        return 1;
    // A missing DTP list is allowed and leads to the built-in scenes.
    if (!in->dtp || scene_dtp_process(&ctx->parsed, in->dtp) != 0)
        install_built_in(&ctx->parsed);
    if (scene_table_build(&ctx->parsed, &ctx->table) != 0) {
        scene_table_free(&ctx->table);
        (void)scene_dtp_free(&ctx->parsed);
        free(ctx);
        return 1;
    }
    *handle = ctx;
    SCN_EXIT();
    return 0;
}

// Entries handed out by scenes_process share the lists freed here, so their settings must not be
// used after this call.
int scenes_delete(void* handle)
{
    SCN_ENTER();
    auto* ctx = static_cast<scene_context*>(handle);
    if (!ctx)
        return 1;
    scene_table_free(&ctx->table);
    (void)scene_dtp_free(&ctx->parsed);
    free(ctx);
    SCN_EXIT();
    return 0;
}

// Stores the request and selects the scene at once; scenes_process only hands out the result. An
// unknown mode or scene still returns 0 and drops the previous selection.
int scenes_control(void* handle, void* control)
{
    auto* ctx = static_cast<scene_context*>(handle);
    auto* c = static_cast<scene_control_in*>(control);
    SCN_ENTER();
    if (!ctx || !c)
        return 1;
    ctx->control = *c;
    (void)scene_manager_init(&ctx->control, &ctx->table, &ctx->current);
    SCN_EXIT();
    return 0;
}

// Copies the entry but not its list: settings still belongs to the handle, and the caller must not
// free it. Without a selection the output is scene 0 with null settings, so the pointer needs a
// check before the list is walked.
int scenes_process(void* handle, void* entry, void*)
{
    auto* ctx = static_cast<scene_context*>(handle);
    auto* out = static_cast<scene_entry*>(entry);
    SCN_ENTER();
    if (!ctx || !out)
        return 1;
    ZQT_LAYER(fwscene_level, 0, "%4d:%s: SCN : Scene %p\n", static_cast<const void*>(ctx->current));
    *out = ctx->current ? *ctx->current : scene_entry{0, nullptr};
    SCN_EXIT();
    return 0;
}

// Leaves both outputs unwritten although it returns 0, so a caller cannot take a value from them.
int scenes_store(void*, void**, uint32_t*)
{
    SCN_ENTER();
    SCN_EXIT();
    return 0;
}

int scenes_restore(void*, void*)
{
    SCN_ENTER();
    SCN_EXIT();
    return 0;
}

int scenes_status(void*, void*)
{
    SCN_ENTER();
    ZQT_ERR(fwscene_level, "%4d:%s: SCN : Not implemented yet !!!\n");
    SCN_EXIT();
    return 0;
}

int scenes_mknote(void*, void*, uint32_t)
{
    SCN_ENTER();
    ZQT_ERR(fwscene_level, "%4d:%s: SCN : Not implemented yet !!!\n");
    SCN_EXIT();
    return 0;
}

// Takes no handle, so it can be called before scenes_create.
int scenes_version(fw_algo_version* v)
{
    SCN_ENTER();
    if (!v) {
        ZQT_ERR(fwscene_level, "%4d:%s: SCN : NULL pointer %d\n", 422);
        return 1;
    }
    *v = {3, 0, 0x1000};
    SCN_EXIT();
    return 0;
}

// Live filter glue (see live_filter_glue.h).
#include "live_filter_glue.h"

#include <new>

#include "kmlive_api.h"
#include "pmr_glue.h"
#include "pmr_log.h"

namespace {

// Runs one of four effects on a still through an engine that exists only between LiveFilter_Start
// and LiveFilter_Stop, while the settings stay in the context and outlast it. A still takes Start,
// LiveFilter_Process and Stop in that order; Process looks up the type in a table to find which
// effect item to add and which property to set. Settings may change from another thread at any
// time, so Process works on the values it reads for that still.
struct LiveEffectEntry {
    int32_t type;
    MDWord item;
    MDWord property;
};

// Pairs each type with its item and the property that carries its setting: type 2 adds item 2049
// and sets property 0x8010000. A type without a row here runs no effect.
constexpr LiveEffectEntry kEffects[] = {
    {1, 2048, 0x8000000},
    {2, 2049, 0x8010000},
    {3, 2050, 0x8020000},
    {4, 2051, 0x8030000},
};

} // namespace

int32_t LiveFilter_Create(void** handle)
{
    void* memory = pmr_NewContext(handle, sizeof(LiveFilter_Context), "LiveFilter_Context");
    if (memory == nullptr)
        return -1;
    // The atomics need real construction, so the context is built in place in the raw memory
    // before any setting is stored.
    auto* ctx = new (memory) LiveFilter_Context{};
    const int32_t r = LiveFilter_ResetConfig(ctx);
    *handle = ctx;
    return r;
}

// Releases the context alone; an engine still held in it must be stopped first.
int32_t LiveFilter_Destroy(void* handle) { return pmr_FreeContext(handle); }

// Drops the engine pointer without destroying the engine, so call this only while none is running.
int32_t LiveFilter_ResetConfig(LiveFilter_Context* ctx)
{
    if (ctx == nullptr)
        return -1;
    ctx->engine = nullptr;
    ctx->nType = 0;
    ctx->nCartoonDepth = 6;
    ctx->nCartoonThre = 6;
    ctx->nWpSize = 6;
    ctx->nMosaicSize = 25;
    return 0;
}

// Stores the values unchecked. Each one is atomic by itself but the group is not, so a still
// processed meanwhile may see new and old settings mixed.
int32_t LiveFilter_SetConfig(void* handle, int32_t type, int32_t depth, int32_t threshold,
    int32_t wpSize, int32_t mosaicSize)
{
    auto* ctx = static_cast<LiveFilter_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    ctx->nType = type;
    ctx->nCartoonDepth = depth;
    ctx->nCartoonThre = threshold;
    ctx->nWpSize = wpSize;
    ctx->nMosaicSize = mosaicSize;
    return 0;
}

int32_t LiveFilter_GetConfig(void* handle, int32_t* type, int32_t* depth, int32_t* threshold,
    int32_t* wpSize, int32_t* mosaicSize)
{
    auto* ctx = static_cast<LiveFilter_Context*>(handle);
    if (ctx == nullptr || type == nullptr || depth == nullptr || threshold == nullptr
        || wpSize == nullptr || mosaicSize == nullptr)
        return -1;
    *type = ctx->nType;
    *depth = ctx->nCartoonDepth;
    *threshold = ctx->nCartoonThre;
    *wpSize = ctx->nWpSize;
    *mosaicSize = ctx->nMosaicSize;
    return 0;
}

int32_t LiveFilter_Start(void* handle)
{
    auto* ctx = static_cast<LiveFilter_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    // Overwrites the pointer, so each Start needs its own Stop before the next one.
    ctx->engine = KMLiveFilter_Create();
    if (ctx->engine == nullptr) {
        PMR_LOG("lev %d Error in \"KMLiveFilter_Create\".", 3);
        return -1;
    }
    return 0;
}

int32_t LiveFilter_Stop(void* handle)
{
    auto* ctx = static_cast<LiveFilter_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    const MRESULT r = KMLiveFilter_Destroy(ctx->engine);
    // On failure the pointer is kept, so the context still refers to the engine.
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KMLiveFilter_Destroy");
        return -1;
    }
    ctx->engine = nullptr;
    return 0;
}

int32_t LiveFilter_Process(void* handle, uint8_t* still, int32_t width, int32_t height)
{
    auto* ctx = static_cast<LiveFilter_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    // Read once, so that the table lookup and the choice of property value below agree even if the
    // type changes meanwhile.
    const int32_t type = ctx->nType;
    MBITMAP image{};
    image.dwPixelArrayFormat = kFormatUyvy;
    image.lWidth = width;
    image.lHeight = height;
    // Packed UYVY takes two bytes per pixel: a row of 640 pixels is 1280 bytes, with no padding.
    image.lPitch[0] = 2 * width;
    image.pPlane[0] = still;
    MLong size[2] = {width, height};
    MDWord format = kFormatUyvy;
    PMR_LOG("lev %d LiveFilter_Process() %dx%d nType:%d", 0, width, height, type);
    const LiveEffectEntry* effect = nullptr;
    for (const LiveEffectEntry& e : kEffects)
        if (e.type == type)
            effect = &e;
    // Type 0 and unknown types count as success and leave the still as it was.
    if (effect == nullptr) {
        PMR_LOG("lev %d LiveFilter effect disabled.", 0);
        return 0;
    }
    // From here on the item belongs to the engine and has to be removed again. A failure at this
    // point has nothing to remove and returns -2, apart from the -1 of the later steps.
    MRESULT r = KMLiveFilter_AddItem(ctx->engine, effect->item);
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KMLiveFilter_AddItem");
        return -2;
    }
    int32_t result = 0;
    MLong cartoon[2] = {ctx->nCartoonDepth, ctx->nCartoonThre};
    // Type 2 takes the mosaic size, 25 after a reset; types 3 and 4 take the wp size, 6 after a
    // reset. Type 1 uses the cartoon pair instead.
    MLong single = type == 2 ? ctx->nMosaicSize.load() : ctx->nWpSize.load();
    // The first failing step skips the rest, but every outcome reaches the removal of the item
    // below.
    if ((r = KMLiveFilter_SetProp(ctx->engine, KMLIVEFILTER_PROP_COM_SIZE, size, 8)) != MOK) {
        PMR_ENGINE_ERROR(r, "KMLiveFilter_SetProp(KMLIVEFILTER_PROP_COM_SIZE)");
        result = -1;
    } else if ((r = KMLiveFilter_SetProp(ctx->engine, KMLIVEFILTER_PROP_COM_FORMAT, &format, 4))
        != MOK) {
        PMR_ENGINE_ERROR(r, "KMLiveFilter_SetProp(KMLIVEFILTER_PROP_COM_FORMAT)");
        result = -1;
    } else if ((r = (type == 1 ? KMLiveFilter_SetProp(ctx->engine, effect->property, cartoon, 8)
                               : KMLiveFilter_SetProp(ctx->engine, effect->property, &single, 4)))
        != MOK) {
        PMR_ENGINE_ERROR(r, "KMLiveFilter_SetProp(dwPropID)");
        result = -1;
    } else if ((r = KMLiveFilter_ProcessEx(ctx->engine, &image)) != MOK) {
        PMR_ENGINE_ERROR(r, "KMLiveFilter_ProcessEx");
        result = -1;
    }
    (void)KMLiveFilter_RemoveItem(ctx->engine, effect->item);
    return result;
}

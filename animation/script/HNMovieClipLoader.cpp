// MovieClipLoader: movies loaded into clips as MovieClip.loadMovie loads them, with the load's
// start, progress, completion, failure and load-init reported to the loader and its five
// listeners. The load is the downloader's SWF load into the clip; the loader adds the
// download's start (request out or file open), progress and completion routines, and the
// clip keeps the loader until the action queue makes the clip's load-init call.
#include <cstring>

#include "HNCore.h"
#include "HNDownload.h"
#include "HNMovieLoad.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNScript.h"
#include "YLContent.h"
#include "YLDisplay.h"
#include "YLElementBase.h"

namespace {

struct HNObjectMovieClipLoader : HNObject {
    // Each occupied slot owns a counted reference, which the finalizer gives back.
    HNObject* listeners[kHNListenerSlots]; // packed: the occupied slots come first
};

void HNObjectMovieClipLoader_finalize(HNObject* object);
void HNObjectMovieClipLoader_GCMark(HNObject* object);

// The address of this table also serves as the type tag that loaderOf compares. The finalizer
// fills two entries; it empties the slots as it goes, so a second run finds only nulls.
const HNObjectOps HNObjectMovieClipLoader_ops
    = {sizeof(HNObjectMovieClipLoader), HNObjectMovieClipLoader_finalize, nullptr, nullptr, nullptr,
        HNObjectMovieClipLoader_GCMark, HNObjectMovieClipLoader_finalize};

// A script can call these methods with some other object as self, so the cast is made only after
// the ops pointer matches. Null and foreign objects both give null, which each caller tests.
HNObjectMovieClipLoader* loaderOf(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectMovieClipLoader_ops
        ? static_cast<HNObjectMovieClipLoader*>(o)
        : nullptr;
}

void HNObjectMovieClipLoader_finalize(HNObject* object)
{
    auto* loader = static_cast<HNObjectMovieClipLoader*>(object);
    for (HNObject*& slot : loader->listeners) {
        HNObject* o = slot;
        // The slot is emptied before the reference is dropped, so code that runs because of the
        // unref cannot reach the object through the loader.
        slot = nullptr;
        HNObject_unref(o);
    }
}

void HNObjectMovieClipLoader_GCMark(HNObject* object)
{
    for (HNObject* o : static_cast<HNObjectMovieClipLoader*>(object)->listeners)
        if (o != nullptr)
            HNObject_mark(o);
}

// A movie clip that still shows on the display.
bool isClip(const HNProgram* p)
{
    // The order matters: the node is read only once the program is known to be non-null, alive and
    // a sprite.
    return p != nullptr && hn_program_alive(p) && p->programKind == kHNProgramSprite
        && p->node->parent != nullptr;
}

void callIfPresent(HNObject* o, const char* name, int32_t count, const HNValue* args)
{
    // This is tested for each receiver, so an abort raised in one handler also silences the
    // receivers still waiting in dispatch.
    if (o->machine->player->aborted)
        return;
    HNValue method = kHNValueUndefined;
    HNObject_getMember(o, name, &method);
    // A missing member or one that is not a function is skipped silently, so listeners need to
    // define only the events they want.
    if (HNValue_isObject(method) && HNObject_isFunction(HNValue_object(method)))
        HNObject_callMethodNoFrame(o, name, count, args, nullptr);
    HNValue_free(&method);
}

// The event on the loader, then on each listener it had when the event began.
void dispatch(HNObjectMovieClipLoader* loader, const char* name, int32_t count, const HNValue* args)
{
    // Handlers may add or remove listeners while the event runs, so the calls go through this copy
    // with its own references. A listener removed midway still gets this event, and one added
    // midway waits for the next.
    HNObject* held[kHNListenerSlots];
    for (int32_t i = 0; i < kHNListenerSlots; ++i) {
        held[i] = loader->listeners[i];
        HNObject_ref(held[i]);
    }
    // A handler may drop the last outside reference to the loader; this one keeps it alive until
    // the loop is done.
    HNObject_ref(loader);
    callIfPresent(loader, name, count, args);
    for (HNObject* o : held) {
        if (o == nullptr)
            continue;
        callIfPresent(o, name, count, args);
        HNObject_unref(o);
    }
    HNObject_unref(loader);
}

// The target argument: the clip's object (undefined for a level load).
HNValue targetValue(const HNDownload* d)
{
    HNValue v = kHNValueUndefined;
    // The value stays undefined also when the download no longer has a target object. The caller
    // frees the value.
    if (d->kind == kHNDownloadMovieClip && d->targetObject != nullptr)
        HNValue_setObject(&v, static_cast<HNObject*>(d->targetObject));
    return v;
}

HNObjectMovieClipLoader* loaderOfDownload(const HNDownload* d) { return loaderOf(d->loaderObject); }

void releaseLoader(HNDownload* d)
{
    HNObject* loader = d->loaderObject;
    // The field is cleared before the unref, so later routines on this download find no loader and
    // do nothing.
    d->loaderObject = nullptr;
    HNObject_unref(loader);
}

void mc_loader_start(HNDownload* d)
{
    HNObjectMovieClipLoader* loader = loaderOfDownload(d);
    if (loader == nullptr)
        return;
    HNValue args[1] = {targetValue(d)};
    dispatch(loader, "onLoadStart", 1, args);
    HNValue_free(&args[0]);
}

// Fits the start event to the signature of the download's opened routine; the extra byte is
// ignored.
void mcLoaderOpened(HNDownload* d, uint8_t) { mc_loader_start(d); }

void mc_loader_progress(HNDownload* d)
{
    HNObjectMovieClipLoader* loader = loaderOfDownload(d);
    // Progress counts only while bytes are arriving; calls in any other state are dropped.
    if (loader == nullptr || d->state != kHNDownloadTransferring)
        return;
    YLVirtualMachine2* vm = loader->machine;
    HNValue args[3] = {targetValue(d), kHNValueUndefined, kHNValueUndefined};
    // With 4096 of 10000 bytes received, handlers get (clip, 4096, 10000).
    HNValue_setUInteger(&args[1], d->length, vm);
    HNValue_setUInteger(&args[2], d->total, vm);
    dispatch(loader, "onLoadProgress", 3, args);
    for (HNValue& v : args)
        HNValue_free(&v);
}

void mc_loader_completed(HNDownload* d, bool success)
{
    auto* clip = static_cast<HNProgram*>(d->targetObject);
    // Tested once, before the sprite completion, so that the completion and the choice of event
    // below work from the same answer. A clip removed during the transfer turns even a successful
    // download into onLoadError.
    const bool shown = isClip(clip);
    HNDownloader_loadSWFSpriteCompleted(d, shown && success);
    HNObjectMovieClipLoader* loader = loaderOfDownload(d);
    if (loader == nullptr)
        return;
    // releaseLoader below gives up the download's reference, so the function holds its own until
    // the end.
    HNObject_ref(loader);
    YLVirtualMachine2* vm = loader->machine;
    HNValue args[3] = {targetValue(d), kHNValueUndefined, kHNValueUndefined};
    if (shown && success) {
        HNValue_setInteger(&args[1], d->httpStatus, vm);
        dispatch(loader, "onLoadComplete", 2, args);
        // The clip waits for its load-init call with the loader.
        if (hn_program_alive(clip)) {
            // The handlers have just run and may have removed the clip, hence the fresh alive
            // test. The new reference is taken before the old one is dropped, because previous may
            // be this same loader.
            HNObject* previous = clip->extraObject;
            HNObject_ref(loader);
            clip->extraObject = loader;
            HNObject_unref(previous);
        }
    } else {
        // The start routine is cleared once it ran.
        HNValue_setCString(
            &args[1], d->opened != nullptr ? "URLNotFound" : "LoadNeverCompleted", vm->heap);
        // A request that never opened and ended with status 404 gives (clip, "URLNotFound", 404).
        // One that opened and then broke off gives "LoadNeverCompleted" with its status.
        HNValue_setInteger(&args[2], d->httpStatus, vm);
        dispatch(loader, "onLoadError", 3, args);
    }
    for (HNValue& v : args)
        HNValue_free(&v);
    releaseLoader(d);
    HNObject_unref(loader);
}

int32_t HNObjectMovieClipLoaderFunc_execute(
    HNObject*, HNObject*, int32_t count, HNValue*, HNActionStackFrame*, int32_t)
{
    // Native functions return how many arguments they left on the stack. This one pops none, so
    // the whole count goes back.
    return count;
}

int32_t HNObjectMovieClipLoaderProt_addListener(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectMovieClipLoader* loader = loaderOf(self);
    // The slot helper works directly on the loader's array and returns the remaining count itself.
    return loader != nullptr ? HNScript_addListenerSlot(loader->listeners, count, result, f)
                             : count;
}

int32_t HNObjectMovieClipLoaderProt_removeListener(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectMovieClipLoader* loader = loaderOf(self);
    return loader != nullptr ? HNScript_removeListenerSlot(loader->listeners, count, result, f)
                             : count;
}

int32_t HNObjectMovieClipLoaderProt_loadClip(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectMovieClipLoader* loader = loaderOf(self);
    if (loader == nullptr)
        return count;
    // Set first, so every later exit that does not start a load reports false.
    HNValue_setBoolean(result, 0);
    if (count < 2 || !HNValue_isString(HNActionStackFrame_peek(f, 1)))
        return count;
    // The string belongs to this function and is freed at the end on every path, whether or not a
    // load starts.
    char* url = HNActionStackFrame_popCString(f);
    HNProgram* clip = HNActionStackFrame_popProgram(f, f->target);
    HNCore* core = loader->machine->core;
    // The GL renderer draws the next frames whole, as for a movie loaded into a clip.
    if (core != nullptr && core->display.raster != nullptr)
        core->display.raster->fullRedrawCount = 2;
    if (url != nullptr && url[0] != 0 && isClip(clip) && core != nullptr) {
        // True says only that the arguments were accepted; how the load went is told later through
        // the events.
        HNValue_setBoolean(result, 1);
        HNDownload* d = HNDownloader_newSWFSprite(core, url, 3, clip, mc_loader_completed);
        if (d != nullptr) {
            // This reference belongs to the download and is given back by releaseLoader when the
            // load completes or fails.
            HNObject_ref(loader);
            d->loaderObject = loader;
            d->opened = mcLoaderOpened;
            d->progress = mc_loader_progress;
            // The loader and its routines must be in place before the download is handed over,
            // since starting it can already call them.
            core->doNoDelayDownload(d, false);
        }
    }
    if (url != nullptr)
        YLMemoryManager::free(url);
    return count - 2;
}

int32_t HNObjectMovieClipLoaderProt_unloadClip(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectMovieClipLoader* loader = loaderOf(self);
    if (loader == nullptr || count < 1)
        return count;
    HNProgram* clip = HNActionStackFrame_popProgram(f, f->target);
    HNCore* core = loader->machine->core;
    HNValue_setBoolean(result, 0);
    if (isClip(clip) && core != nullptr) {
        // No completion routine and no loader are attached, so an unload raises none of the
        // loader's events.
        if (HNDownload* d = HNDownloader_newSWFSprite(core, "", 3, clip, nullptr))
            core->doNoDelayDownload(d, false);
        HNValue_setBoolean(result, 1);
    }
    return count - 1;
}

int32_t HNObjectMovieClipLoaderProt_getProgress(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectMovieClipLoader* loader = loaderOf(self);
    if (loader == nullptr || count < 1)
        return count;
    HNProgram* clip = HNActionStackFrame_popProgram(f, f->target);
    if (!isClip(clip))
        return count - 1;
    YLVirtualMachine2* vm = loader->machine;
    HNObject* o = HNObjectObject_new(vm);
    if (o == nullptr)
        return count - 1;
    // Both values stay undefined when the clip has neither a running download nor an element.
    HNValue total = kHNValueUndefined;
    HNValue loaded = kHNValueUndefined;
    if (const HNDownload* d = clip->loader) {
        // A chunked transfer has no known total: after 3000 bytes, bytesLoaded is 3000 and
        // bytesTotal stays undefined.
        if (!d->chunked)
            HNValue_setUInteger(&total, d->total, vm);
        HNValue_setUInteger(&loaded, d->length, vm);
    } else if (const YLElement* e = clip->node->element) {
        // With no download running the clip counts as fully loaded, so one size serves for both
        // numbers. Character id 0 takes the length of the element's content, or 0 without content;
        // other ids take the size of their definition.
        const uint32_t size = e->characterId == 0 ? (e->content != nullptr ? e->content->length : 0)
                                                  : e->definitionSize();
        HNValue_setUInteger(&total, size, vm);
        HNValue_setUInteger(&loaded, size, vm);
    }
    HNObject_setMember(o, "bytesTotal", total);
    HNObject_setMember(o, "bytesLoaded", loaded);
    HNValue_free(&total);
    HNValue_free(&loaded);
    HNValue_setObject(result, o);
    // The result keeps its own reference to the object, so the local one is dropped.
    HNObject_unref(o);
    return count - 1;
}

int32_t HNObjectMovieClipLoaderProt_listeners_getter(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectMovieClipLoader* loader = loaderOf(self);
    if (loader == nullptr)
        return count;
    // If no array could be made, the result is left as the caller set it.
    if (HNObject* a = HNScript_listenerArray(loader, loader->listeners, self->machine)) {
        HNValue_setObject(result, a);
        HNObject_unref(a);
    }
    return count;
}

// The table is passed on without a length; the null entry marks its end and must stay last.
const HNClassMethod _HNObjectMovieClipLoader_instance_methods[]
    = {{"addListener", HNObjectMovieClipLoaderProt_addListener},
        {"removeListener", HNObjectMovieClipLoaderProt_removeListener},
        {"loadClip", HNObjectMovieClipLoaderProt_loadClip},
        {"unloadClip", HNObjectMovieClipLoaderProt_unloadClip},
        {"getProgress", HNObjectMovieClipLoaderProt_getProgress}, {nullptr, nullptr}};
const HNClassProperty _HNObjectMovieClipLoader_instance_properties[]
    = {{"_listeners", HNObjectMovieClipLoaderProt_listeners_getter, nullptr},
        {nullptr, nullptr, nullptr}};

} // namespace

void HNObjectMovieClipLoader_callLoadInit(HNObject* loader, HNProgram* clip)
{
    // The field is cleared first: a handler may start the next load into the clip.
    const bool held = clip->extraObject == loader;
    // When the clip still keeps this loader, its reference passes to this function and is dropped
    // after the event. If the clip keeps another loader by now, neither the field nor that
    // reference is touched.
    if (held)
        clip->extraObject = nullptr;
    if (HNObjectMovieClipLoader* l = loaderOf(loader)) {
        HNValue args[1] = {kHNValueUndefined};
        HNValue_setObject(&args[0], clip);
        dispatch(l, "onLoadInit", 1, args);
        HNValue_free(&args[0]);
    }
    if (held)
        HNObject_unref(loader);
}

void HNScript_registerMovieClipLoader(YLVirtualMachine2* vm, HNObject* global)
{
    // The loader's ops table is handed to the constructor here, tying the class to the type that
    // loaderOf accepts.
    HNObject* constructor = HNObject_newFunction(&HNObjectBuiltInFunction_ops,
        HNObjectMovieClipLoaderFunc_execute, &HNObjectMovieClipLoader_ops, vm);
    if (constructor == nullptr)
        return;
    HNObject_addClassMembers(constructor, _HNObjectMovieClipLoader_instance_methods,
        _HNObjectMovieClipLoader_instance_properties, nullptr);
    if (HNVariable* v = HNVariablePool_newVariable(global->members, "MovieClipLoader")) {
        HNValue_setObject(&v->value, constructor);
        v->flags = 7;
    }
    // The global variable holds its own reference. If the variable could not be created, this
    // unref gives up the constructor.
    HNObject_unref(constructor);
}

// The machine as the core sees it: start-up with the global object and the clip tables,
// shut-down with the leak report, queued clip events and calls, and the collector that
// frees reference cycles on request.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HNCore.h"
#include "HNDownloader.h"
#include "HNMovieLoad.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "PV3DRenderData.h"
#include "YLContent.h"
#include "YLDisplay.h"
#include "YLElementBase.h"
#include "YLElementBitmap.h"
#include "vzHAL.h"

// Implemented elsewhere; engineStart is the caller of both, and it ignores the bool of the second.
void HNScript_installProgramOps(YLVirtualMachine2* vm);
bool HNScript_installMovieClip(YLVirtualMachine2* vm);

namespace {

// Returns false when the global object cannot be set up, and the clip class is then not installed.
// An abort raised during HNScript_startGlobal is not reported as a failed start: it skips the clip
// class and still returns true.
bool engineStart(YLVirtualMachine2* vm)
{
    HNScript_installProgramOps(vm);
    if (!HNScript_startGlobal(vm))
        return false;
    if (!vm->player->aborted)
        HNScript_installMovieClip(vm);
    return true;
}

// The host's debug level of the lines naming objects left at shut-down.
constexpr int32_t kLeakDebugLevel = 32;

// Runs from the newest object to the oldest through the older links and sends one line per object
// to the host. The first matching test names the object, so the order of the tests matters: a
// function is caught before its kind as a clip or array is looked at.
void showLeaks(YLVirtualMachine2* vm)
{
    char line[128];
    for (HNObject* o = vm->objects; o != nullptr; o = o->older) {
        // Keeps the low 32 bits of the pointer, which fits the %X format. Where pointers are 64
        // bits wide the number is a label for telling objects apart, not a full address.
        const auto address = static_cast<unsigned>(reinterpret_cast<uintptr_t>(o));
        if (o == vm->global)
            std::snprintf(line, sizeof line, "Object Leak %s(0x%X) : Global", "", address);
        else if (o->nativeFunction != nullptr)
            std::snprintf(line, sizeof line, "Object Leak %s(0x%X) : Function", "", address);
        else if (hn_program_alive(o) && static_cast<HNProgram*>(o)->programKind == kHNProgramSprite)
            std::snprintf(line, sizeof line, "Object Leak %s(0x%X) : MovieClip", "", address);
        else if (o->ops == &HNObjectArray_ops)
            std::snprintf(line, sizeof line, "Object Leak %s(0x%X) : Array of length=%d", "",
                address, static_cast<HNObjectArray*>(o)->length);
        else if (HNObjectBitmapData_is(o)) {
            // A BitmapData object can outlive its bitmap, in which case the line shows width=0,
            // height=0.
            const YLElementBitmap* b = HNObjectBitmapData_getBitmap(o);
            std::snprintf(line, sizeof line,
                "Object Leak %s(0x%X) : BitmapData of width=%d, height=%d", "", address,
                b != nullptr ? b->width() : 0, b != nullptr ? b->height() : 0);
        } else
            std::snprintf(line, sizeof line, "Object Leak %s(0x%X) : Unknown", "", address);
        hncb_DebugOutLevel(vm->player, kLeakDebugLevel, line);
    }
    // Raised once, after the whole list has been printed, so the abort cannot cut the report
    // short.
    hn_player_abort(vm->player, kHNAbortObjectsLeft);
}

// Lets go of the machine's own references first (listeners, shared objects, prototypes, global) so
// that whatever is not part of a cycle is freed in the ordinary way. What remains is then taken
// apart by force, and anything still listed after that is reported as a leak.
void engineStop(YLVirtualMachine2* vm)
{
    for (HNObject*& l : vm->listeners) {
        HNObject_unref(l);
        l = nullptr;
    }
    HNScript_releaseSharedObjects(vm);
    HNObject* global = vm->global;
    // The machine forgets the global object here, but the local keeps its reference until the
    // prototypes are released, so it is still allocated while they go.
    vm->global = nullptr;
    for (HNObject*& p : vm->prototypes) {
        HNObject_unref(p);
        p = nullptr;
    }
    HNObject_unref(global);
    // Every object gets one extra reference, is unlinked, then loses it: cycles fall apart.
    uint32_t n = vm->objectCount;
    if (n > 0) {
        // Works from a copy of the list because the last loop frees objects and so changes the
        // links. If the array cannot be allocated, the cycles stay whole and showLeaks reports
        // them.
        HNObject** all = static_cast<HNObject**>(
            YLMemoryManager::alloc(vm->heap, n * static_cast<uint32_t>(sizeof(HNObject*))));
        if (all != nullptr) {
            uint32_t i = 0;
            for (HNObject* o = vm->objects; o != nullptr && i < n; o = o->older) {
                HNObject_ref(o);
                all[i++] = o;
            }
            // Unlinking must finish for the whole array before the first extra reference is
            // dropped. Take A and B holding each other, one reference each: the extra raises both
            // to 2, unlinking A takes B to 1, unlinking B takes A to 1, and the loop below takes
            // both to 0. Mixing the two loops could free an object whose entry is still to be
            // visited.
            for (uint32_t k = 0; k < i; ++k)
                HNObject_unlink(all[k]);
            for (uint32_t k = 0; k < i; ++k)
                HNObject_unref(all[k]);
            YLMemoryManager::free(all);
        }
    }
    if (vm->objects != nullptr)
        showLeaks(vm);
}

int32_t engineRunBlock(const HNActionRecord* record, HNProgram* program, HNPlayer* player)
{
    return HNScript_runBlock(record, program, player);
}

// Looks the member up by name when the queued call runs, not when it was queued, so a handler
// replaced in between is the one called. A member that is neither a function object nor a native
// is ignored without a message.
void callMember(HNObject* self, const char* name, const char* argument, HNPlayer* player)
{
    HNValue member = kHNValueUndefined;
    HNObject_getMember(self, name, &member);
    if (HNValue_isObject(member) && HNObject_isFunction(HNValue_object(member))) {
        HNActionStackFrame frame;
        if (HNActionStackFrame_initialize(&frame, &player->vm)) {
            int32_t count = 0;
            if (argument != nullptr) {
                HNActionStackFrame_pushCString(&frame, argument);
                count = 1;
            }
            HNValue result = kHNValueUndefined;
            const int32_t left
                = HNObjectFunction_execute(HNValue_object(member), self, count, &result, &frame, 0);
            (void)left;
            HNValue_free(&result);
            HNActionStackFrame_finalize(&frame);
        }
    } else if (HNValue_isNative(member)) {
        HNActionStackFrame frame;
        if (HNActionStackFrame_initialize(&frame, &player->vm)) {
            HNValue result = kHNValueUndefined;
            HNValue_native(member)(self, 0, &result, &frame);
            HNValue_free(&result);
            HNActionStackFrame_finalize(&frame);
        }
    }
    HNValue_free(&member);
}

// Calls the method on each listener of the set, in slot order; a clip, button or text field
// whose display object has gone loses its slot (left empty) and is not called.
void broadcast(uint32_t word, const char* name, const char* number, HNPlayer* player)
{
    YLVirtualMachine2* vm = &player->vm;
    const auto set = static_cast<uint8_t>(word & 0xFF);
    HNValue flag = (word & kHNBroadcastFlag) ? kHNValueTrue : kHNValueFalse;
    // The number takes the place of the boolean when both are available. strtol stops at the first
    // character that is not a digit, so "12px" gives 12 and "px" gives 0. With a null text the
    // listener still receives one argument, the boolean.
    if ((word & kHNBroadcastWithNumber) && number != nullptr)
        flag = HNValue_makeInteger(static_cast<int32_t>(std::strtol(number, nullptr, 10)));
    const int32_t count = (word & (kHNBroadcastWithFlag | kHNBroadcastWithNumber)) ? 1 : 0;
    // Must come before the slot address is computed, since set can be as high as 255 in the word.
    // Set 2, for example, starts at slot 2 * kHNListenerSlots.
    if (set > kHNListenersMultitouch || name == nullptr)
        return;
    HNObject** slots = vm->listeners + set * kHNListenerSlots;
    // A handler may add or remove listeners while the event is going round. Because the calls use
    // this copy, a listener removed by an earlier handler is still called this time and one added
    // is first called at the next broadcast.
    HNObject* held[kHNListenerSlots] = {};
    for (int32_t i = 0; i < kHNListenerSlots; ++i) {
        HNObject* o = slots[i];
        if (o != nullptr && HNObject_isProgram(o) && !hn_program_alive(o)) {
            // The slot is cleared before its reference is given up, so code run by the release
            // cannot find the dying object in the table.
            slots[i] = nullptr;
            HNObject_unref(o);
            continue;
        }
        HNObject_ref(o);
        held[i] = o;
    }
    for (HNObject* o : held) {
        if (o == nullptr)
            continue;
        // Tested again for each listener, because a handler can abort the player. The remaining
        // listeners are then not called, but their references are still dropped below.
        if (!player->aborted) {
            HNValue method = kHNValueUndefined;
            HNObject_getMember(o, name, &method);
            if (HNValue_isObject(method) && HNObject_isFunction(HNValue_object(method)))
                HNObject_callMethodNoFrame(o, name, count, &flag, nullptr);
            HNValue_free(&method);
        }
        HNObject_unref(o);
    }
}

// Broadcasts have no target object and are handled first. The other kinds are aimed at a clip, and
// an entry whose clip has lost its display node since it was queued is dropped silently.
void engineRunEntry(const HNActionQueueEntry* e, HNPlayer* player)
{
    if (e->kind == kHNQueueBroadcast) {
        broadcast(e->clipEvent, e->name, e->argument, player);
        return;
    }
    auto* program = static_cast<HNProgram*>(e->object);
    if (program == nullptr || program->node == nullptr)
        return;
    // Holds the clip for the duration of the call: its handler may remove the very clip it runs
    // on, which would otherwise free it under this method.
    HNObject_ref(program);
    // Scripts run under the version of the content that defines the clip: a clip from version 5
    // content runs as 5 even if the machine was set to 8, and the 8 is put back at the end. A clip
    // without element or content runs as 0. No case may return early, or the version and the
    // reference would not be restored.
    const uint8_t previous = player->vm.setVersion(
        program->node->element != nullptr && program->node->element->content != nullptr
            ? static_cast<uint8_t>(program->node->element->content->version)
            : 0);
    switch (e->kind) {
    case kHNQueueClipEvent:
        hn_program_run_queued_clip_event(program, e->clipEvent, player);
        break;
    case kHNQueueLoadInit:
        if (HNObject* loader = program->extraObject)
            HNObjectMovieClipLoader_callLoadInit(loader, program);
        break;
    case kHNQueueCall:
        if (e->name != nullptr)
            callMember(program, e->name, e->argument, player);
        break;
    case kHNQueueTextScroll:
        hn_program_edit_text_call_onscroller(program);
        break;
    case kHNQueueConstruct:
        if (HNObject* c = program->constructorLink; HNObject_isFunction(c)) {
            HNActionStackFrame frame;
            if (HNActionStackFrame_initialize(&frame, &player->vm)) {
                // The constructor can reassign the clip's constructorLink while it runs, so the
                // function being executed is held by a reference of its own.
                HNObject_ref(c);
                HNValue result = kHNValueUndefined;
                HNObjectFunction_execute(c, program, 0, &result, &frame, 0);
                HNValue_free(&result);
                HNObject_unref(c);
                HNActionStackFrame_finalize(&frame);
            }
        }
        break;
    default:
        break;
    }
    player->vm.setVersion(previous);
    HNObject_unref(program);
}

YLString* engineToString(HNValue value, YLVirtualMachine2* vm)
{
    return HNValue_getString(value, vm);
}

// Expects an object that has a hook. The order is: finalizers, detach the hook from the object,
// release what the hook held, free the hook itself.
void engineReleaseHook(HNObject* o)
{
    HNObjectHook* hook = o->hook;
    // The finalizers still see the hook: a host finalizer reads its private data.
    if (hook->nativeFinalizer != nullptr)
        hook->nativeFinalizer(o->machine->player, o);
    if (hook->hostFinalizer != nullptr)
        hook->hostFinalizer(o->machine->player->userData, o);
    if (o->hook != hook) // a finalizer that made a hook of its own: that one goes too
        YLMemoryManager::free(o->hook);
    // Detached before the references below are dropped. Those releases can run other finalizers,
    // and they must not reach a half-emptied hook through this object.
    o->hook = nullptr;
    for (int32_t i = hook->heldCount - 1; i >= 0; --i)
        HNObject_unref(hook->heldObjects[i]);
    if (hook->heldObjects != nullptr)
        YLMemoryManager::free(hook->heldObjects);
    for (int32_t i = hook->watchCount - 1; i >= 0; --i) {
        YLString_unref(hook->watches[i].name);
        HNObject_unref(hook->watches[i].callback);
        HNValue_free(&hook->watches[i].userData);
    }
    if (hook->watches != nullptr)
        YLMemoryManager::free(hook->watches);
    if (hook->interfaces != nullptr) {
        // The interface list of a class prototype.
        struct List {
            int32_t count;
            HNObject* entries[1];
        };
        // The list is one block with its entries running on past the declared single element, so
        // count is the real length and one free returns it all.
        auto* list = static_cast<List*>(hook->interfaces);
        for (int32_t i = 0; i < list->count; ++i)
            HNObject_unref(list->entries[i]);
        YLMemoryManager::free(list);
    }
    YLMemoryManager::free(hook);
}

void engineTryGC(YLVirtualMachine2* vm) { HNScript_collect(vm); }

// Two kinds of timer share this path. Without a method name the target is itself the function and
// runs with a null this object; with one, the member is looked up on the target at each firing, so
// a method reassigned in the meantime takes effect.
void engineFireTimer(HNCoreTimerEvent* t, HNPlayer* player)
{
    auto* target = static_cast<HNObject*>(t->target);
    if (target == nullptr)
        return;
    // The callback may cancel its own timer, which drops the timer's reference to the target. This
    // one keeps the target valid until the call has returned.
    HNObject_ref(target);
    HNActionStackFrame frame;
    if (HNActionStackFrame_initialize(&frame, &player->vm)) {
        // Pushed last to first so that the first argument ends on top of the stack: for a, b, c
        // the pushes are c, b, a.
        for (int32_t i = t->argumentCount - 1; i >= 0; --i)
            HNActionStackFrame_pushValue(&frame, t->arguments[i]);
        // Read before the call, and the timer is not touched once the callback has run, since the
        // callback may have released it.
        const int32_t count = t->argumentCount;
        if (t->method == nullptr) {
            HNValue result = kHNValueUndefined;
            HNObjectFunction_execute(target, nullptr, count, &result, &frame, 0);
            HNValue_free(&result);
        } else {
            HNValue member = kHNValueUndefined;
            HNObject_getMember(target, YLString_text(t->method), &member);
            if (HNValue_isObject(member) && HNObject_isFunction(HNValue_object(member))) {
                HNValue result = kHNValueUndefined;
                HNObjectFunction_execute(HNValue_object(member), target, count, &result, &frame, 0);
                HNValue_free(&result);
            }
            HNValue_free(&member);
        }
        HNActionStackFrame_finalize(&frame);
    }
    HNObject_unref(target);
}

void engineReleaseTimer(HNCoreTimerEvent* t)
{
    for (uint16_t i = 0; i < t->argumentCount; ++i)
        HNValue_free(&t->arguments[i]);
    if (t->arguments != nullptr)
        YLMemoryManager::free(t->arguments);
    // Pointer and count are cleared together, so a later look at the timer finds an empty argument
    // list instead of freed memory.
    t->arguments = nullptr;
    t->argumentCount = 0;
    HNObject_unref(static_cast<HNObject*>(t->target));
    t->target = nullptr;
}

// A host message goes to the broadcaster named by its first string under the root's (else the
// global) "ExtendedEvents" object: broadcastMessage("onEvent", the other strings...).
int32_t engineHostEvent(HNPlayer* player, int32_t count, const char* const* strings)
{
    YLVirtualMachine2* vm = &player->vm;
    if (count < 1 || strings == nullptr || strings[0] == nullptr || player->core == nullptr
        || player->core->mainContent == nullptr)
        return 0;
    HNValue events = kHNValueUndefined;
    if (HNProgram* root = player->core->mainContent->mainProgram())
        HNObject_getMember(root, "ExtendedEvents", &events);
    if (!HNValue_isObject(events) && vm->global != nullptr)
        HNObject_getMember(vm->global, "ExtendedEvents", &events);
    HNValue target = kHNValueUndefined;
    if (HNValue_isObject(events))
        HNObject_getMember(HNValue_object(events), strings[0], &target);
    HNValue_free(&events);
    // Stays 0 when no broadcaster is found, the player is aborted or memory runs out. After a call
    // the answer is 0 only for an exact false; undefined, as from a method that returns nothing,
    // counts as 1.
    int32_t answer = 0;
    if (HNValue_isObject(target) && !player->aborted) {
        HNObject* broadcaster = HNValue_object(target);
        auto* values = static_cast<HNValue*>(YLMemoryManager::alloc(
            player->heap, static_cast<uint32_t>(count) * static_cast<uint32_t>(sizeof(HNValue))));
        if (values != nullptr) {
            for (int32_t i = 0; i < count; ++i) {
                values[i] = kHNValueUndefined;
                // The broadcaster's name is used up by the lookup and its place taken by the event
                // name: strings "Panel", "open", "3" become the arguments "onEvent", "open", "3".
                // A null string stays undefined, so the arguments after it keep their positions.
                const char* text = i == 0 ? "onEvent" : strings[i];
                if (text != nullptr)
                    HNValue_setCString(&values[i], text, player->heap);
            }
            HNValue result = kHNValueUndefined;
            HNObject_ref(broadcaster);
            HNObject_callMethodNoFrame(broadcaster, "broadcastMessage", count, values, &result);
            HNObject_unref(broadcaster);
            answer = result == kHNValueFalse ? 0 : 1;
            HNValue_free(&result);
            for (int32_t i = 0; i < count; ++i)
                HNValue_free(&values[i]);
            YLMemoryManager::free(values);
        }
    }
    HNValue_free(&target);
    return answer;
}

// Filled by position: the entries must stay in the order in which HNScriptEngine declares its
// fields.
const HNScriptEngine kEngine = {engineStart, engineStop, engineRunBlock, engineRunEntry,
    engineToString, engineTryGC, engineReleaseHook, engineFireTimer, engineReleaseTimer,
    HNScript_focusChanged, HNScript_freeRenderResourcesOfObjects, engineHostEvent};

// Siblings are taken in a loop and children by recursion, so native stack use grows with the
// nesting of the display tree and not with the number of nodes on a level.
void markNode(YLDisplayNode* node, int depth)
{
    for (YLDisplayNode* n = node; n != nullptr; n = n->nextSibling) {
        if (n->program != nullptr)
            HNObject_mark(n->program);
        if (n->supplement != nullptr)
            PV3DRenderData_mark(n->supplement->renderData3D);
        if (depth < 256)
            markNode(n->firstChild, depth + 1);
    }
}

// Marks without deep native recursion: objects wait on an explicit stack.
struct MarkStack {
    HNObject** items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    YLMemoryManager* heap = nullptr;
    bool overflow = false;
};
// Points at the stack of the collection in progress and is null otherwise. It is a global because
// the marking functions called back from an object's gcMark have no parameter to carry it.
MarkStack* gMarking = nullptr;

void pushMark(HNObject* o)
{
    if (o == nullptr || o->mark != 0)
        return;
    // Marked when pushed, not when walked, so an object enters the stack at most once per
    // collection. That is what ends the walk on cycles: with A and B holding each other, B finds A
    // already marked.
    o->mark = 1;
    MarkStack* s = gMarking;
    if (s == nullptr)
        return;
    if (s->count == s->capacity) {
        // Capacity runs 256, 512, 1024 and so on. The result goes into a separate pointer because
        // a failed realloc leaves the old block in place, and that block still holds objects to
        // walk.
        const uint32_t grown = s->capacity == 0 ? 256 : s->capacity * 2;
        void* more = YLMemoryManager::realloc(
            s->heap, s->items, grown * static_cast<uint32_t>(sizeof(HNObject*)));
        if (more == nullptr) {
            // Without room the object is kept (marked) but what it holds is not walked: those
            // objects survive this collection unmarked only if nothing else reaches them.
            s->overflow = true;
            return;
        }
        s->items = static_cast<HNObject**>(more);
        s->capacity = grown;
    }
    s->items[s->count++] = o;
}

void markValue(HNValue v)
{
    if (HNValue_isObject(v))
        pushMark(HNValue_object(v));
}

// Pushes what one marked object refers to. A new field that holds a counted object has to be added
// here or in the type's gcMark; otherwise its target can look unreachable and be unlinked while in
// use.
void walk(HNObject* o)
{
    HNVariablePool_mark(o->members);
    pushMark(o->prototype);
    pushMark(o->protoLink);
    pushMark(o->constructor);
    pushMark(o->constructorLink);
    if (o->hook != nullptr) {
        for (int32_t i = o->hook->heldCount - 1; i >= 0; --i)
            pushMark(o->hook->heldObjects[i]);
        for (int32_t i = 0; i < o->hook->watchCount; ++i) {
            pushMark(o->hook->watches[i].callback);
            markValue(o->hook->watches[i].userData);
        }
    }
    if (o->ops->gcMark != nullptr)
        o->ops->gcMark(o);
}

} // namespace

namespace {

// The query of a movie's URL becomes variables of the clip it was loaded into. The "?" is
// looked for from the eighth character on (past a scheme such as "http://"); contents before
// version 6 keep their texts in the host code page, so the UTF-8 query is converted first.
void readURLParameters(HNProgram* clip, const char* url, int32_t version)
{
    if (clip == nullptr || url == nullptr || std::strlen(url) <= 7)
        return;
    const char* query = std::strchr(url + 7, '?');
    if (query == nullptr || query[1] == 0)
        return;
    if (version >= 6) {
        HNVariablePool_putUrlencodedString(clip->members, query + 1);
        return;
    }
    HNPlayer* player = clip->machine->player;
    char* native
        = hncb_UTF8ToNative(player, query + 1, static_cast<uint32_t>(std::strlen(query + 1)));
    if (native == nullptr)
        return;
    HNVariablePool_putUrlencodedString(clip->members, native);
    YLMemoryManager::free(native);
}

const HNMovieLoadScript kMovieLoadScript = {hn_program_run_clip_event, readURLParameters};

} // namespace

void HNScript_install()
{
    YLVirtualMachine2_installEngine(&kEngine);
    // Loads that scripts ask for begin with the core's frames; the core ends them through
    // the downloader.
    HNCore_installDownloadPump(hn_program_pump_loads);
    HNCore_installDownloadFinisher(HNDownloader_finishInCore);
    HNMovieLoad_installScript(&kMovieLoadScript);
}

// The new reference is taken before the old one is dropped. If the slot already holds this same
// object with a single reference, the other order would free it and then store it again.
void HNScript_setPrototype(YLVirtualMachine2* vm, int slot, HNObject* prototype)
{
    HNObject_ref(prototype);
    HNObject_unref(vm->prototypes[slot]);
    vm->prototypes[slot] = prototype;
}

void HNObject_mark(HNObject* object) { pushMark(object); }

void PV3DRenderData_mark(PV3DRenderData* data)
{
    if (data == nullptr)
        return;
    pushMark(data->camera);
    pushMark(data->scene);
}

void HNVariablePool_mark(HNVariablePool* pool)
{
    // The counter bounds the climb through parent pools, so a chain that loops back on itself
    // still ends.
    int guard = 0;
    for (HNVariablePool* p = pool; p != nullptr && guard < 1024; p = p->parent, ++guard) {
        for (HNVariable* v = p->first; v != nullptr; v = v->next) {
            markValue(v->value);
            // getter and setter are treated as script objects only under this flag; without it
            // they must not be cast and marked.
            if (v->flags & kHNVariableScriptProperty) {
                pushMark(static_cast<HNObject*>(v->getter));
                pushMark(static_cast<HNObject*>(v->setter));
            }
        }
    }
}

// Mark and sweep laid over reference counts. Objects are marked from the roots (contents, display
// tree, global, listeners, shared objects, loads, prototypes, timers), then the unmarked ones are
// unlinked so that their counts can fall to zero. Anything else that keeps an object alive by
// reference alone has to become a root here.
void HNScript_collect(YLVirtualMachine2* vm)
{
    MarkStack stack;
    stack.heap = vm->heap;
    MarkStack* saved = gMarking;
    gMarking = &stack;
    if (vm->core != nullptr) {
        for (YLContent* c = vm->core->contents; c != nullptr; c = c->next)
            if (HNProgram* root = c->mainProgram())
                pushMark(root);
        if (vm->core->display.root != nullptr)
            markNode(vm->core->display.root, 0);
    }
    pushMark(vm->global);
    for (HNObject* l : vm->listeners)
        pushMark(l);
    HNScript_markSharedObjects(vm);
    if (vm->core != nullptr) {
        // What loads and connections hold: their clips and sockets, and the object watching
        // the load (a clip loader, the sender of a sendAndLoad).
        for (HNDownload* d = vm->core->downloads; d != nullptr; d = d->next) {
            // targetObject is a script object only when scriptTarget is set, so the flag has to be
            // tested before the cast.
            if (d->scriptTarget)
                pushMark(static_cast<HNObject*>(d->targetObject));
            pushMark(d->loaderObject);
        }
    }
    for (HNObject* p : vm->prototypes)
        pushMark(p);
    if (vm->core != nullptr) {
        for (HNCoreTimerEvent* t = vm->core->timers; t != nullptr; t = t->next) {
            // Entries with identifier -1 are not treated as roots: a target or argument reachable
            // through nothing else is collected.
            if (t->identifier == -1)
                continue;
            pushMark(static_cast<HNObject*>(t->target));
            for (uint16_t i = 0; i < t->argumentCount; ++i)
                markValue(t->arguments[i]);
        }
    }
    // Walking an object may push more, so the loop runs until nothing is waiting. The entry is
    // popped before walk is called, as the pushes can reuse its place or move the array.
    while (stack.count > 0)
        walk(stack.items[--stack.count]);
    // The stack is a local variable, so the global pointer must be put back before this method
    // returns on either path.
    gMarking = saved;
    if (stack.items != nullptr)
        YLMemoryManager::free(stack.items);
    if (stack.overflow) {
        // Some marked objects were not walked: keep everything rather than free live data.
        for (HNObject* o = vm->objects; o != nullptr; o = o->older)
            o->mark = 0;
        return;
    }
    // The extra reference covers live and dead objects alike, so unlinking one cannot free another
    // and the list stays intact during the loop below. For a live object it is simply taken back
    // at the end.
    for (HNObject* o = vm->objects; o != nullptr; o = o->older)
        HNObject_ref(o);
    for (HNObject* o = vm->objects; o != nullptr; o = o->older)
        if (o->mark == 0)
            HNObject_unlink(o);
    // Oldest to newest: clear the mark and drop the extra reference. An object freed here
    // leaves the list, so the walk keeps the next newer one first.
    HNObject* o = vm->objects;
    while (o != nullptr && o->older != nullptr)
        o = o->older;
    while (o != nullptr) {
        // Read before the release, since o may be freed by it. The newer object still has its own
        // extra reference at this point, so it cannot disappear along with o.
        HNObject* newer = o->newer;
        o->mark = 0;
        HNObject_unref(o);
        o = newer;
    }
}

// The script machine as far as the player, the content parser and the loader use it today:
// the machine record embedded in the player, variable pools with string and integer values,
// constant pools, and the action queue that holds init actions until the core runs them. The
// interpreter itself and the object model fill these interfaces later.
#pragma once

#include <cstdint>

#include "HNValue.h"
#include "YLFixed.h"
#include "YLMemoryManager.h"
#include "YLString.h"

struct HNPlayer;
struct HNCore;

// What reaches the script machine, for hosts and tests that watch it: an action record run
// for an object, a clip event, a load-init call or a named function call.
enum : uint8_t {
    kHNQueueActions = 0,
    kHNQueueClipEvent = 1,
    kHNQueueLoadInit = 2,
    kHNQueueCall = 3,
    kHNQueueConstruct = 4,  // the registered class's constructor on a new clip
    kHNQueueBroadcast = 5,  // a named method called on every listener of one listener set
    kHNQueueTextScroll = 6, // a text field's onScroller, on the field and its listeners
};
// The listener sets of the singletons: five slots each in the machine's `listeners`, the
// occupied ones first in the order of adding.
enum : uint8_t {
    kHNListenersKey = 0,
    kHNListenersMouse = 1,
    kHNListenersStage = 2,
    kHNListenersMultitouch = 3,
    kHNListenersSelection = 4
};
constexpr int32_t kHNListenerSlots = 5;
// The clipEvent word of a broadcast entry: the set in the low byte, then whether a boolean
// argument goes with the call and its value, or a number argument (the entry's argument text).
constexpr uint32_t kHNBroadcastWithFlag = 0x100;
constexpr uint32_t kHNBroadcastFlag = 0x200;
constexpr uint32_t kHNBroadcastWithNumber = 0x400;
struct HNScriptWork {
    uint8_t kind;
    struct YLDisplayNode* node; // the node whose script object the work is for
    const uint8_t* bytes;       // action records
    uint32_t length;
    uint32_t clipEvent;
    const char* name; // function called
    const char* argument;
};
using HNScriptWatcher = void (*)(void* user, const HNScriptWork* work);

struct HNObject;
struct HNObjectOps;
struct HNActionRecord;
struct HNActionQueueEntry;
struct HNVariablePool;
struct YLVirtualMachine2;

// What the script machine gives the core: it is installed once (`YLVirtualMachine2_installEngine`)
// and every machine made afterwards runs script through it. Without one, the timeline actions
// act on clips through the stand-in below and the watcher hears everything else.
struct HNScriptEngine {
    // Builds the global object and the built-in classes; false when that fails.
    bool (*start)(YLVirtualMachine2* vm);
    // Releases the global object, unlinks what is left and reports leaks.
    void (*stop)(YLVirtualMachine2* vm);
    // Runs a block in a new frame whose local "this" is the program.
    int32_t (*runBlock)(const HNActionRecord* record, struct HNProgram* program, HNPlayer* player);
    // Runs a queued clip event, load-init call or named call.
    void (*runEntry)(const HNActionQueueEntry* entry, HNPlayer* player);
    // The string form of a value (a new reference), or null.
    YLString* (*toString)(HNValue value, YLVirtualMachine2* vm);
    // Collection at the start of a render step when one was asked for.
    void (*tryGC)(YLVirtualMachine2* vm);
    // Frees the native hook of an object that is being freed.
    void (*releaseHook)(HNObject* object);
    // Runs a due timer; releases what a timer record holds when it is destroyed.
    void (*fireTimer)(struct HNCoreTimerEvent* timer, HNPlayer* player);
    void (*releaseTimer)(struct HNCoreTimerEvent* timer);
    // The keyboard focus moved from one node to another (either may be null): the script
    // objects and the Selection listeners hear it.
    void (*focusChanged)(HNPlayer* player, struct YLDisplayNode* from, struct YLDisplayNode* to);
    // Releases the render resources the machine's objects hold (their GL objects when `all`).
    void (*freeRenderResources)(YLVirtualMachine2* vm, uint8_t all);
    // A host message (the message name, then its arguments) for the content's "ExtendedEvents"
    // broadcaster of that name; 1 when a broadcaster took it, else 0.
    int32_t (*hostEvent)(HNPlayer* player, int32_t count, const char* const* strings);
};
void YLVirtualMachine2_installEngine(const HNScriptEngine* engine);

// The behaviour row of a content version.
struct HNVersionRow {
    int8_t version;
    uint8_t utf8;
    uint8_t strict;
    uint8_t caseSensitive;
    const char* undefinedText;
    const char* trueText;
    const char* falseText;
};

enum : int {
    kHNProtoObject,
    kHNProtoFunction,
    kHNProtoButton,
    kHNProtoMovieClip,
    kHNProtoTextField,
    kHNProtoArray,
    kHNProtoBoolean,
    kHNProtoNumber,
    kHNProtoString,
    kHNProtoError,
    kHNProtoDate,
    kHNProtoPoint,
    kHNProtoRectangle,
    kHNProtoBitmapData,
    kHNProtoXMLNode,
    kHNProtoXML,
    // the transform classes of the geom package and the text snapshot
    kHNProtoMatrix,
    kHNProtoColorTransform,
    kHNProtoTransform,
    kHNProtoTextSnapshot,
    // flash.net.FileReference's prototype, and the ExternalInterface object itself.
    kHNProtoFileReference,
    kHNProtoExternalInterface,
    kHNProtoTextFormat,
    // The 3D extension's classes that native code makes objects of (held by their class
    // functions, not by these slots).
    kHNProtoVz3dMesh,
    kHNProtoVz3dVector3,
    kHNProtoVz3dMatrix3D,
    kHNProtoVz3dMaterial,
    kHNProtoVz3dRenderNode,
    kHNProtoCount
};

// The interpreter's limits: records one run may read (the last aborts the player) and the run
// count above which a further nested run is refused (so 257 runs nest).
constexpr int32_t kHNStepBudget = 2097152;
constexpr int32_t kHNMaxRunDepth = 256;
// Records an outermost run and every run nested in it may read together, in run budgets.
// Nested runs each keep their own budget, but runs that start runs (frame actions that run
// their own frame's actions at once, twice over) would otherwise multiply the work of one
// entry without end; reading the last of these records aborts the player as a run's does.
constexpr int64_t kHNEntryStepRuns = 16;

struct YLVirtualMachine2 {
    HNPlayer* player;
    HNScriptWatcher watcher;
    void* watcherUser;
    YLMemoryManager* heap;
    uint8_t utf8Strings; // the content's strings are UTF-8
    uint8_t errorByte;
    uint8_t version;
    uint8_t gcRequested;
    HNVersionRow row;
    const HNScriptEngine* engine;
    HNCore* core;
    HNObject* global;
    HNObject* objects; // newest live object
    HNObject* prototypes[kHNProtoCount];
    HNObject* listeners[25];
    // Shared objects by storage name, newest first, each held once by the list until the
    // machine stops.
    HNObject* sharedObjects;
    // Operation tables of the script objects of sprites, buttons and text fields; null before
    // the machine starts (plain objects then).
    const HNObjectOps* programOps[3];
    int32_t runDepth; // interpreter runs in progress
    // The limits this machine's runs keep: kHNStepBudget and kHNMaxRunDepth from _init; a
    // fuzz target lowers them to bound the work of one input.
    int32_t stepBudget;
    int32_t maxRunDepth;
    // Records left to the outermost run in progress and the runs nested in it: set to
    // kHNEntryStepRuns times stepBudget when an outermost run starts.
    int64_t entrySteps;
    uint32_t objectCount; // live objects

    void _init(HNPlayer* owner);
    void initialize(HNCore* core);
    void finalize();
    // Selects the behaviour of a content version; answers the previous version.
    uint8_t setVersion(uint8_t contentVersion);
    void tryGC();
    // Releases the render resources held by script objects through the installed engine.
    void freeRenderResourcesOfObjects(bool all);
};

enum : uint8_t {
    kHNVariableNotEnumerated = 0x01,
    kHNVariableNotDeletable = 0x02,
    kHNVariableReadOnly = 0x04,
    kHNVariableScriptProperty = 0x10,
    kHNVariableNative = 0x20
};

struct HNVariable {
    YLString* name;
    HNValue value;
    uint16_t hash;
    uint8_t guard;
    uint8_t flags;
    void* boundFields;
    HNVariable* prev;
    HNVariable* next;
    HNVariable* bucketNext;
    void* getter;
    void* setter;
};

struct HNVariablePool {
    YLVirtualMachine2* machine;
    YLMemoryManager* heap;
    uint16_t refCount;
    uint16_t count;
    uint16_t capacity;
    uint16_t hashShift;
    HNVariablePool* parent;
    HNVariable* first;
    HNVariable* last;
    HNVariable** buckets;
    // Members made on first use (tables of native methods and properties): each `fill`
    // appends its tables' members, in the order deferred, before anything reads, changes or
    // walks the pool.
    struct Deferred {
        void (*fill)(HNVariablePool* pool, const void* first, const void* second);
        // Whether the tables name a member `name` is equal to (by the machine's name rules).
        bool (*names)(const YLVirtualMachine2* machine, const void* first, const void* second,
            const char* name);
        const void* first;
        const void* second;
        // Made only for a search that names them (or a change or walk of the pool): searches
        // for other names never make them, however many there are.
        bool namedOnly;
    } deferred[2];
    // Searches for names the deferred tables lack, answered without making their members.
    uint16_t deferredMisses;
    // The first of the variables appended while members were still deferred (null when none):
    // they and the ones after them stay listed as they are, and the fill places the deferred
    // members before them, so the pool ends as the appends in their order would have left it.
    HNVariable* appendedWhileDeferred;
};

// Script objects: the common header (class data follows it in larger blocks) and the
// operation table of a class; a null slot is the default behaviour.
struct HNObjectHook;
struct HNActionStackFrame;
struct HNObjectOps {
    uint32_t instanceSize;
    void (*finalize)(HNObject* object);
    int32_t (*getMember)(HNObject* object, const char* name, uint32_t hash, HNValue* result);
    int32_t (*setMember)(HNObject* object, const char* name, uint32_t hash, const HNValue* value);
    void (*enumerate)(HNObject* object, HNActionStackFrame* frame);
    void (*gcMark)(HNObject* object);
    void (*unlink)(HNObject* object);
};
using HNNativeEntry = int32_t (*)(HNObject* function, HNObject* self, int32_t count,
    HNValue* result, HNActionStackFrame* frame, int32_t construct);
struct HNObject {
    YLVirtualMachine2* machine;
    int32_t refCount;
    HNVariablePool* members;
    const HNObjectOps* ops;
    HNObject* prototype;
    HNObject* protoLink;
    HNObject* constructor;
    HNObject* constructorLink;
    HNNativeEntry nativeFunction;
    const HNObjectOps* instanceOps;
    uint32_t eventFlags;
    uint32_t mark;
    HNObject* older;
    HNObject* newer;
    HNObjectHook* hook;
    // The constructor link holds a reference, except the link of a function's own prototype
    // back to the function (which would make every function a cycle); that one is cleared
    // when the function goes.
    uint8_t constructorOwned;
};
extern const HNObjectOps HNObject_ops;
// Sets the constructor link, with a reference when owned.
void HNObject_setConstructor(HNObject* object, HNObject* constructor, bool owned);
// A new object of the class (plain when null) with one reference, listed in the machine.
HNObject* HNObject_create(const HNObjectOps* ops, YLVirtualMachine2* vm);
void HNObject_ref(HNObject* object);
void HNObject_unref(HNObject* object);

// Script object of a display node (its timeline's variables are its members).
enum : uint8_t { kHNProgramSprite = 0, kHNProgramButton = 1, kHNProgramEditText = 2 };
struct HNProgram : HNObject {
    struct YLDisplayNode* node;
    uint8_t programKind;
    uint8_t constructed;
    uint8_t focusEnabled;
    struct HNClipActionRecord* clipEvents; // onClipEvent handlers of the placing record, in order
    uint32_t clipEventFlags;               // every event those handlers take
    // Text fields: the variable of the parent clip the field shows, and the next field bound
    // to the same variable.
    HNVariable* boundVariable;
    HNProgram* nextBound;
    // Text fields: the objects that hear the field's onChanged and onScroller besides the
    // field itself (one reference each; the occupied slots come first).
    HNObject* listeners[kHNListenerSlots];
    // Movie clips: what scripts set as hitArea (a held copy), whether `_root` paths stop at
    // this clip, the target path of the clip a drag ended over, and the load into the clip
    // under way, and the object waiting for the clip's load-init call (one reference).
    HNValue hitArea;
    uint8_t lockroot;
    YLString* dropTarget;
    struct HNDownload* loader;
    HNObject* extraObject;
};
// Whether the object is the script object of a display node (a clip, button or text field).
bool HNObject_isProgram(const HNObject* object);
// Binds a text field's object to the variable of that name of its nearest clip (made when
// missing; a variable without a value takes the field's text). False when not bound.
[[nodiscard]] bool HNProgram_bindVariable(
    HNProgram* field, const char* name, const char* fieldText);
// The field no longer shows a variable (nothing when it shows none).
void HNProgram_unbindVariable(HNProgram* field);
// What refreshes a bound field after its variable was assigned (installed by the text
// fields).
void HNProgram_installFieldRefresh(void (*refresh)(HNProgram* field));
// What the text layer gives the native API for the text fields host code makes: the size in
// pixels, and a start text shown in light grey at 20 points over a white text colour. Null
// until the text layer is installed.
struct HNTextFieldOps {
    void (*setSize)(struct YLDisplayNode* field, int32_t width, int32_t height);
    void (*setStartText)(struct YLDisplayNode* field, const char* text);
    // The input-type bits the host receives when text input in the field begins.
    void (*setInputType)(struct YLDisplayNode* field, uint32_t bits);
};
void HNProgram_installTextFieldOps(const HNTextFieldOps* ops);
const HNTextFieldOps* HNProgram_textFieldOps();

HNProgram* HNProgram_new(YLVirtualMachine2* vm, struct YLDisplayNode* node, uint8_t kind);
// The node goes away: the object forgets it and drops the node's reference.
void HNProgram_detach(HNProgram* program);

// Value words: every store releases what the word held first; object and string words own a
// reference, number and native-function words own their 8-byte cell.
constexpr uint64_t kHNValueTagNative = 6;
// Releases what a value word holds and leaves it undefined.
void HNValue_free(HNValue* value);
void HNValue_copy(HNValue* destination, HNValue source, YLVirtualMachine2* vm);
void HNValue_setUndefined(HNValue* value);
void HNValue_setNull(HNValue* value);
void HNValue_setBoolean(HNValue* value, uint8_t b);
void HNValue_setInteger(HNValue* value, int32_t n, YLVirtualMachine2* vm);
void HNValue_setUInteger(HNValue* value, uint32_t n, YLVirtualMachine2* vm);
void HNValue_setNumber(HNValue* value, const YLFixed2& n, YLVirtualMachine2* vm);
void HNValue_setDouble(HNValue* value, double d, YLVirtualMachine2* vm);
void HNValue_setFloat(HNValue* value, float f, YLVirtualMachine2* vm);
void HNValue_setString(HNValue* value, YLString* s);
void HNValue_setCString(HNValue* value, const char* text, YLMemoryManager* heap);
void HNValue_setObject(HNValue* value, HNObject* object);
// A native function value: a cell holding the method entry.
using HNNativeMethod
    = int32_t (*)(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* frame);
void HNValue_setNative(HNValue* value, HNNativeMethod method, YLVirtualMachine2* vm);
inline bool HNValue_isObject(HNValue v)
{
    return HNValue_isPointer(v) && HNValue_tag(v) == kHNValueTagObject;
}
inline bool HNValue_isString(HNValue v)
{
    return HNValue_isPointer(v) && HNValue_tag(v) == kHNValueTagString;
}
inline bool HNValue_isBoxed(HNValue v)
{
    return HNValue_isPointer(v) && HNValue_tag(v) == kHNValueTagNumber;
}
inline bool HNValue_isNative(HNValue v)
{
    return HNValue_isPointer(v) && HNValue_tag(v) == kHNValueTagNative;
}
inline HNObject* HNValue_object(HNValue v) { return static_cast<HNObject*>(HNValue_pointer(v)); }
inline YLString* HNValue_string(HNValue v) { return static_cast<YLString*>(HNValue_pointer(v)); }
inline HNNativeMethod HNValue_native(HNValue v)
{
    return *static_cast<HNNativeMethod*>(HNValue_pointer(v));
}

// Variable pools: hashed by the 16-bit name hash, kept in insertion order, names compared by
// the machine's version row (case-insensitive before version 7).
uint16_t HNVariable_hash(const char* name);
bool HNVariable_nameEquals(const YLVirtualMachine2* vm, const YLString* name, const char* text);
HNVariablePool* HNVariablePool_new(YLVirtualMachine2* machine);
// Leaves members to `fill` (called with the two tables) until the pool is first read, changed
// or walked (appends alone leave them deferred); members deferred earlier are made first when
// no slot is left or when variables were appended since, so the order stays that of eager
// appends. Searches for names the tables lack make them once the pool has been searched often,
// unless `namedOnly`.
void HNVariablePool_defer(HNVariablePool* pool,
    void (*fill)(HNVariablePool* pool, const void* first, const void* second),
    bool (*names)(
        const YLVirtualMachine2* machine, const void* first, const void* second, const char* name),
    const void* first, const void* second, bool namedOnly = false);
// Whether `a` and `b` are the same member name by the machine's rules.
bool HNVariable_textEquals(const YLVirtualMachine2* vm, const char* a, const char* b);
void HNVariablePool_fillDeferred(HNVariablePool* pool);
// Makes the deferred members now; every walk over `first` or `last` calls it first.
inline void HNVariablePool_materialize(HNVariablePool* pool)
{
    if (pool != nullptr && pool->deferred[0].fill != nullptr)
        HNVariablePool_fillDeferred(pool);
}
void HNVariablePool_ref(HNVariablePool* pool);
void HNVariablePool_unref(HNVariablePool* pool);
// Create 0 searches the pool and its parents; create 1 searches this pool only and appends
// the name when it is missing.
HNVariable* HNVariablePool_findVariable(HNVariablePool* pool, const char* name, bool create);
HNVariable* HNVariablePool_findVariableWithHash(
    HNVariablePool* pool, const char* name, uint16_t hash, bool create);
HNVariable* HNVariablePool_newVariable(HNVariablePool* pool, const char* name);
// Grows the table at once to the size that `added` appends would leave it (call it before
// appending many variables); a failure leaves the growth to the appends.
void HNVariablePool_reserve(HNVariablePool* pool, uint32_t added);
bool HNVariablePool_removeVariable(HNVariablePool* pool, const char* name, bool force);
void HNVariablePool_removeAllVariables(HNVariablePool* pool);
void HNVariablePool_copy(HNVariablePool* source, HNVariablePool* destination);
// The variable read as a string: a new reference, or null.
YLString* HNVariablePool_getString(HNVariablePool* pool, const char* name);
[[nodiscard]] bool HNVariablePool_assignCString(
    HNVariablePool* pool, const char* name, const char* text);
[[nodiscard]] bool HNVariablePool_assignValue(
    HNVariablePool* pool, const char* name, HNValue value);
[[nodiscard]] bool HNVariablePool_assignObject(
    HNVariablePool* pool, const char* name, HNObject* object);
[[nodiscard]] bool HNVariablePool_assignInt32(HNVariablePool* pool, const char* name, int32_t n);
[[nodiscard]] bool hn_variable_assign_cstring(
    HNVariable* variable, const char* text, YLMemoryManager* heap);
void hn_variable_assign_value(HNVariable* variable, HNValue value, YLVirtualMachine2* vm);
void hn_variable_assign_object(HNVariable* variable, HNObject* object);
void hn_variable_pool_move(HNVariablePool* pool, bool versionAbove5, HNPlayer* player);

// Reference-counted pool of constant strings for action blocks.
struct HNConstantPool {
    YLMemoryManager* heap;
    int32_t references;
    uint16_t count;
    YLString** strings;
};
HNConstantPool* HNConstantPool_new(uint16_t count, YLMemoryManager* heap);
void HNConstantPool_ref(HNConstantPool* pool);
void HNConstantPool_unref(HNConstantPool* pool);

// Action bytes with the constant pool they are read with.
struct HNActionRecord {
    const uint8_t* bytes;
    uint32_t length;
    HNConstantPool* pool;
};

// One onClipEvent handler: its events, the key of a key-press handler, and the actions.
struct HNClipActionRecord {
    uint32_t flags;
    uint8_t key;
    HNActionRecord record;
    HNClipActionRecord* next;
};

struct HNActionQueueEntry {
    uint8_t kind; // kHNQueue*
    void* object;
    HNActionRecord record;
    struct YLDisplayNode* node;
    uint32_t clipEvent;
    char* name;     // heap copy
    char* argument; // heap copy
};

// Runaway loops abort the player with this reason: one interpreter run that reads its
// 2097152nd record, or one drain of the core's action queues that runs its kHNQueueRunBudget-th
// entry (frame actions that go to each other's frames queue each other without end, each run
// short). No content needs that many queued runs between two steps.
constexpr int32_t kHNAbortStepBudget = -19;
constexpr uint32_t kHNQueueRunBudget = 65536;

struct YLActionQueue {
    YLMemoryManager* heap;
    HNPlayer* player; // whose machine runs the entries
    HNActionQueueEntry* entries;
    uint32_t count;
    uint32_t capacity;

    void initialize(YLMemoryManager* owner);
    void finalize();
    // Appends an entry of kind 0; null when the queue cannot grow.
    HNActionQueueEntry* addAR(void* object, const HNActionRecord& record);
    HNActionQueueEntry* addClipEvent(struct YLDisplayNode* node, uint32_t clipEvent);
    HNActionQueueEntry* addCallLoadInit(struct YLDisplayNode* node);
    // A call of the class constructor of the node's clip on it.
    HNActionQueueEntry* addConstruct(struct YLDisplayNode* node);
    // A call of the named method on every listener of the set (kHNListeners*), with one boolean
    // argument when `withFlag` is set.
    HNActionQueueEntry* addBroadcast(
        uint8_t set, const char* name, bool withFlag = false, bool flag = false);
    // The same with one integer argument.
    HNActionQueueEntry* addBroadcastNumber(uint8_t set, const char* name, int32_t number);
    // A call of the named function of the node's script object, with one string argument
    // when one is given.
    HNActionQueueEntry* addFunc(
        struct YLDisplayNode* node, const char* name, const char* argument = nullptr);
    // Mode 0 runs, mode 1 discards; either way the queue ends empty.
    void runAction(int mode);
    // Runs (mode 0) or discards the oldest entry; false when the queue is empty.
    bool runOne(int mode);
    // Cancels the entries for the node.
    void removeNode(struct YLDisplayNode* node);
    bool empty() const { return head == count; }

    uint32_t head;
};

// Runs action bytes for a script object in a new frame: through the installed script engine,
// or without one the timeline actions (next and previous frame, play, stop, go to a frame or a
// label) act on the object's clip and every other action is passed over. The watcher hears of
// each record.
int32_t HNActionRecord_doAction(const HNActionRecord* record, void* program, HNPlayer* player);

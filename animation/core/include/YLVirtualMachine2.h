// The script machine as far as the player, the content parser and the loader use it today:
// the machine record embedded in the player, variable pools with string and integer values,
// constant pools, and the action queue that holds init actions until the core runs them. The
// interpreter itself and the object model fill these interfaces later.
#pragma once

#include <cstdint>

#include "HNValue.h"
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
};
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

struct YLVirtualMachine2 {
    HNPlayer* player;
    HNScriptWatcher watcher;
    void* watcherUser;
    YLMemoryManager* heap;
    uint8_t utf8Strings; // the content's strings are UTF-8
    uint8_t errorByte;
    uint8_t version;

    void _init(HNPlayer* owner);
    void initialize(HNCore* core);
    void finalize();
    // Selects the behaviour of a content version; answers the previous version.
    uint8_t setVersion(uint8_t contentVersion);
};

enum : uint8_t {
    kHNVariableNotEnumerated = 0x01,
    kHNVariableReadOnly = 0x04,
    kHNVariableNative = 0x20
};

struct HNVariable {
    YLString* name;
    HNValue value;
    uint8_t flags;
    HNVariable* next;
};

struct HNVariablePool {
    YLMemoryManager* heap;
    int32_t references;
    HNVariable* first;
};

// Releases what a value word holds and leaves it undefined.
void HNValue_free(HNValue* value);
void HNValue_setCString(HNValue* value, const char* text, YLMemoryManager* heap);

HNVariablePool* HNVariablePool_new(YLVirtualMachine2* machine);
void HNVariablePool_unref(HNVariablePool* pool);
HNVariable* HNVariablePool_findVariable(HNVariablePool* pool, const char* name, bool create);
// The variable read as a string: a new reference, or null.
YLString* HNVariablePool_getString(HNVariablePool* pool, const char* name);
bool HNVariablePool_assignCString(HNVariablePool* pool, const char* name, const char* text);
bool hn_variable_assign_cstring(HNVariable* variable, const char* text, YLMemoryManager* heap);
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

struct HNActionQueueEntry {
    uint8_t kind; // kHNQueue*
    void* object;
    HNActionRecord record;
    struct YLDisplayNode* node;
    uint32_t clipEvent;
    char* name;     // heap copy
    char* argument; // heap copy
};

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

// Runs action bytes for a script object. Until the interpreter joins, the timeline actions
// (next and previous frame, play, stop, go to a frame or a label) act on the object's clip and
// every other action is passed over; the watcher hears of each record. Answers nonzero when
// the record could be taken.
int32_t HNActionRecord_doAction(const HNActionRecord* record, void* program, HNPlayer* player);

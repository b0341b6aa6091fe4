// Variable pools, constant pools and the action queue of the script machine, in the form the
// player and the content parser use today.
#include "YLVirtualMachine2.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "YLFixed.h"

#include "HNPlayer.h"
#include "YLDisplay.h"
#include "YLElementBase.h"
#include "vzHAL.h"
#include "zjx/base/byte_order.h"

namespace {

// Keeps the data that scripts work on: tagged value words, hashed pools of named variables,
// reference-counted objects and a queue of waiting script work. An installed engine runs the
// scripts through function tables; without one, action blocks fall to a small interpreter of
// timeline commands. Pools own their variables, variables own their values, and a last unref tears
// down what it held. The engine must be installed before a machine's _init, which takes the
// pointer; initialize then starts it and finalize stops it.
const HNScriptEngine* gEngine = nullptr;

// The first column repeats the row index, and setVersion picks a row by that index and copies it
// whole, so the order of the rows matters.
const HNVersionRow kVersionRows[11] = {
    {0, 0, 0, 0, "", "1", "0"},
    {1, 0, 0, 0, "", "1", "0"},
    {2, 0, 0, 0, "", "1", "0"},
    {3, 0, 0, 0, "", "1", "0"},
    {4, 0, 0, 0, "", "1", "0"},
    {5, 0, 0, 0, "", "true", "false"},
    {6, 1, 0, 0, "", "true", "false"},
    {7, 1, 1, 1, "undefined", "true", "false"},
    {8, 1, 1, 1, "undefined", "true", "false"},
    {9, 1, 1, 1, "undefined", "true", "false"},
    {10, 1, 1, 1, "undefined", "true", "false"},
};

} // namespace

// Reaches machines set up afterwards: _init reads the pointer once, and a machine already set up
// keeps the engine it has.
void YLVirtualMachine2_installEngine(const HNScriptEngine* engine) { gEngine = engine; }

void YLVirtualMachine2::_init(HNPlayer* owner)
{
    // Zero is the start value of the fields not set below, so a new field that needs another start
    // must be assigned here.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    player = owner;
    heap = owner->heap;
    engine = gEngine;
    row = kVersionRows[0];
    stepBudget = kHNStepBudget;
    maxRunDepth = kHNMaxRunDepth;
}

void YLVirtualMachine2::initialize(HNCore* owner)
{
    core = owner;
    // The version row is in place before the engine starts, since start may already consult it.
    setVersion(0);
    if (engine != nullptr && engine->start != nullptr)
        engine->start(this);
}

void YLVirtualMachine2::finalize()
{
    // The engine stops while core is still set; the link is cut afterwards.
    if (engine != nullptr && engine->stop != nullptr)
        engine->stop(this);
    core = nullptr;
}

uint8_t YLVirtualMachine2::setVersion(uint8_t contentVersion)
{
    uint8_t previous = version;
    const int8_t v = static_cast<int8_t>(contentVersion);
    // The byte is read as signed: 255 becomes -1 and picks row 4, 128 to 254 pick row 0, and 12 is
    // capped at row 9.
    const int index = v == -1 ? 4 : (v < 0 ? 0 : (v > 9 ? 9 : v));
    row = kVersionRows[index];
    version = static_cast<uint8_t>(index);
    utf8Strings = row.utf8;
    return previous;
}

void YLVirtualMachine2::freeRenderResourcesOfObjects(bool all)
{
    if (engine != nullptr && engine->freeRenderResources != nullptr)
        engine->freeRenderResources(this, all ? 1 : 0);
}

void YLVirtualMachine2::tryGC()
{
    if (gcRequested && engine != nullptr && engine->tryGC != nullptr)
        engine->tryGC(this);
    // Cleared after the collection, so a request raised while it runs is dropped as well, and
    // cleared even when no engine can collect.
    gcRequested = 0;
}

// ---- value words

void HNValue_free(HNValue* value)
{
    // The slot turns undefined before the release, because dropping an object can run finalizers
    // that reach this same slot; they must not find a word whose target is being freed.
    const HNValue v = *value;
    *value = kHNValueUndefined;
    if (!HNValue_isPointer(v))
        return;
    // Objects and strings are shared and counted, while a number or native cell belongs to this
    // one word and is freed outright.
    switch (HNValue_tag(v)) {
    case kHNValueTagObject:
        HNObject_unref(HNValue_object(v));
        break;
    case kHNValueTagString:
        YLString_unref(HNValue_string(v));
        break;
    case kHNValueTagNumber:
    case kHNValueTagNative:
        YLMemoryManager::free(HNValue_pointer(v));
        break;
    default:
        break;
    }
}

namespace {

// Moves 8 bytes into a heap cell that the resulting word owns, so content must be at least that
// long. When memory runs out the answer is undefined: the caller's slot stays valid but the value
// is lost.
HNValue boxCell(const void* content, uint64_t tag, YLVirtualMachine2* vm)
{
    void* cell = YLMemoryManager::alloc(vm->heap, 8);
    if (cell == nullptr)
        return kHNValueUndefined;
    std::memcpy(cell, content, 8);
    return HNValue_makePointer(cell, tag);
}

} // namespace

void HNValue_copy(HNValue* destination, HNValue source, YLVirtualMachine2* vm)
{
    // The new reference or cell is made before the destination is freed. That lets a slot be
    // copied onto itself, where freeing first could destroy what source still points to.
    HNValue copy = source;
    if (HNValue_isPointer(source)) {
        switch (HNValue_tag(source)) {
        case kHNValueTagObject:
            HNObject_ref(HNValue_object(source));
            break;
        case kHNValueTagString:
            YLString_ref(HNValue_string(source));
            break;
        default:
            // Number and native cells carry no count, so two words sharing one would free it
            // twice; each copy gets its own cell.
            copy = boxCell(HNValue_pointer(source), HNValue_tag(source), vm);
            break;
        }
    }
    HNValue_free(destination);
    *destination = copy;
}

// reach-kept: value service with no caller in the runtime
void HNValue_setUndefined(HNValue* value) { HNValue_free(value); }

void HNValue_setNull(HNValue* value)
{
    HNValue_free(value);
    *value = kHNValueNull;
}

void HNValue_setBoolean(HNValue* value, uint8_t b)
{
    HNValue_free(value);
    *value = b != 0 ? kHNValueTrue : kHNValueFalse;
}

void HNValue_setNumber(HNValue* value, const YLFixed2& n, YLVirtualMachine2* vm)
{
    HNValue_free(value);
    // A whole number that fits lives in the word itself and needs no memory; 2.5 has a fraction
    // and goes into a cell.
    if (n.fraction == 0 && HNValue_fitsInline(n.integer)) {
        *value = HNValue_makeInteger(n.integer);
        return;
    }
    *value = boxCell(&n, kHNValueTagNumber, vm);
}

namespace {

// Apart from the inline case, so that the number it builds costs no stack frame there.
[[gnu::noinline]] void setBoxedInteger(HNValue* value, int32_t n, YLVirtualMachine2* vm)
{
    HNValue_setNumber(value, YLFixed2_fromInt(n), vm);
}

} // namespace

void HNValue_setInteger(HNValue* value, int32_t n, YLVirtualMachine2* vm)
{
    // Tested before any YLFixed2 is built, so small integers take the short path without
    // allocation.
    if (HNValue_fitsInline(n)) {
        HNValue_free(value);
        *value = HNValue_makeInteger(n);
        return;
    }
    setBoxedInteger(value, n, vm);
}

void HNValue_setUInteger(HNValue* value, uint32_t n, YLVirtualMachine2* vm)
{
    HNValue_setInteger(value, static_cast<int32_t>(n), vm);
}

void HNValue_setDouble(HNValue* value, double d, YLVirtualMachine2* vm)
{
    // The range is tested before the cast, because converting an out-of-range double to int32_t is
    // undefined, and d == d turns NaN away. Then 3.0 survives the round trip and can stay inline,
    // while 3.5 comes back as 3 and is boxed.
    if (d == d && d >= -2147483648.0 && d <= 2147483647.0) {
        const auto t = static_cast<int32_t>(d);
        if (static_cast<double>(t) == d && HNValue_fitsInline(t)) {
            HNValue_free(value);
            *value = HNValue_makeInteger(t);
            return;
        }
    }
    YLFixed2 n;
    YLFixed2_setDouble(&n, d);
    HNValue_setNumber(value, n, vm);
}

void HNValue_setFloat(HNValue* value, float f, YLVirtualMachine2* vm)
{
    // The upper bound is strict, unlike the one for doubles: 2147483647 has no exact float and
    // would round to 2147483648, which no int32_t can hold.
    if (f == f && f >= -2147483648.0f && f < 2147483648.0f) {
        const auto t = static_cast<int32_t>(f);
        if (static_cast<float>(t) == f && HNValue_fitsInline(t)) {
            HNValue_free(value);
            *value = HNValue_makeInteger(t);
            return;
        }
    }
    YLFixed2 n;
    YLFixed2_setFloat(&n, f);
    HNValue_setNumber(value, n, vm);
}

void HNValue_setString(HNValue* value, YLString* s)
{
    // The old value goes first and may be the last owner of the very string passed in, so the
    // caller must hold a reference of its own. A null string leaves the value undefined.
    HNValue_free(value);
    if (s == nullptr)
        return;
    YLString_ref(s);
    *value = HNValue_makePointer(s, kHNValueTagString);
}

void HNValue_setCString(HNValue* value, const char* text, YLMemoryManager* heap)
{
    HNValue_free(value);
    // The new string's first reference passes to the value, which is why no YLString_ref follows.
    // If it cannot be made, the value stays undefined.
    YLString* s = YLString_new(text, heap);
    if (s != nullptr)
        *value = HNValue_makePointer(s, kHNValueTagString);
}

void HNValue_setObject(HNValue* value, HNObject* object)
{
    // The same rule as for strings: the caller holds the object, since this release may drop the
    // value's own reference to it.
    HNValue_free(value);
    if (object == nullptr)
        return;
    HNObject_ref(object);
    *value = HNValue_makePointer(object, kHNValueTagObject);
}

void HNValue_setNative(HNValue* value, HNNativeMethod method, YLVirtualMachine2* vm)
{
    HNValue_free(value);
    uint64_t word = 0;
    // The cell holds exactly 8 bytes, so the method pointer must fill them; memcpy moves its bits
    // without a cast between function and data pointers.
    static_assert(sizeof method == 8);
    std::memcpy(&word, &method, 8);
    *value = boxCell(&word, kHNValueTagNative, vm);
}

// ---- variable pools

uint16_t HNVariable_hash(const char* name) { return static_cast<uint16_t>(yl_str_hash(name)); }

namespace {

// A new pool's first table of 8 buckets lives in the pool's own block, right after the pool:
// every script object has a pool and most never outgrow that table, so one block serves both.
constexpr uint32_t kInlineBuckets = 8;
struct PoolBlock {
    HNVariablePool pool;
    HNVariable* buckets[kInlineBuckets];
};
// A pool pointer is cast to its block in ownBuckets and swapContents, so the pool must stay the
// first member and each pool must come from HNVariablePool_new.
static_assert(offsetof(PoolBlock, pool) == 0);

// Tells whether the pool still uses the table inside its block. That table is not an allocation of
// its own and must not be freed apart from the block; after a rehash the table is a separate one.
bool ownBuckets(const HNVariablePool* pool)
{
    return pool->buckets == reinterpret_cast<const PoolBlock*>(pool)->buckets;
}

void freeBuckets(HNVariablePool* pool)
{
    if (!ownBuckets(pool))
        YLMemoryManager::free(pool->buckets);
}

// The two pools trade their variables and tables (the first tables held in their blocks
// with them); each keeps its references.
void swapContents(HNVariablePool* a, HNVariablePool* b)
{
    auto* blockA = reinterpret_cast<PoolBlock*>(a);
    auto* blockB = reinterpret_cast<PoolBlock*>(b);
    // Both answers are taken before the swap, since afterwards each bucket pointer sits in the
    // other pool.
    const bool inlineA = ownBuckets(a);
    const bool inlineB = ownBuckets(b);
    const HNVariablePool saved = *a;
    *a = *b;
    *b = saved;
    // Holders keep pointing at the same pool addresses, so the counts go back to the side they
    // came from.
    std::swap(a->refCount, b->refCount);
    std::swap(blockA->buckets, blockB->buckets);
    // A table held in a block has moved with the block's contents, but the pointer carried over
    // still aims at the other block, so it is turned to the pool's own. Separate tables need no
    // such step.
    if (inlineB)
        a->buckets = blockA->buckets;
    if (inlineA)
        b->buckets = blockB->buckets;
}

} // namespace

// The caller owns the first reference, and null means out of memory. The cleared block already
// stands for empty chains, no parent and no deferred members.
HNVariablePool* HNVariablePool_new(YLVirtualMachine2* machine)
{
    auto* block
        = static_cast<PoolBlock*>(YLMemoryManager::allocClear(machine->heap, sizeof(PoolBlock)));
    if (block == nullptr)
        return nullptr;
    HNVariablePool* pool = &block->pool;
    pool->buckets = block->buckets;
    pool->machine = machine;
    pool->heap = machine->heap;
    pool->refCount = 1;
    pool->capacity = kInlineBuckets;
    // Buckets are chosen by the top bits of the 16-bit hash: shifting by 13 leaves 0 to 7, so hash
    // 0xA123 falls in bucket 5. Each doubling of the table lowers the shift by one.
    pool->hashShift = 13;
    return pool;
}

namespace {

void growBuckets(HNVariablePool* pool);

// Puts a listed variable at the end of the pool and the head of its chain.
void linkVariable(HNVariablePool* pool, HNVariable* v)
{
    // Growing comes first because it replaces both the bucket array and the shift, which are used
    // below to find the chain.
    growBuckets(pool);
    v->next = nullptr;
    v->prev = pool->last;
    if (pool->last != nullptr)
        pool->last->next = v;
    else
        pool->first = v;
    pool->last = v;
    // HNVariablePool_newVariable appends without a search, so a name can occur twice; joining at
    // the head makes the later one the first found.
    HNVariable** head = &pool->buckets[v->hash >> pool->hashShift];
    v->bucketNext = *head;
    *head = v;
    ++pool->count;
}

// Takes `from` and every variable after it off the pool; the chains keep the others, each
// chain newest first as the appends leave it. Answers the first one taken off.
HNVariable* detachFrom(HNVariablePool* pool, HNVariable* from)
{
    pool->last = from->prev;
    if (from->prev != nullptr)
        from->prev->next = nullptr;
    else
        pool->first = nullptr;
    // The removed run stays joined through next for the caller to walk. Its other links are stale
    // until linkVariable sets them again.
    from->prev = nullptr;
    // Kept and removed variables are mixed within the chains, so the chains are cleared and
    // rebuilt from the shortened list, and the count with them.
    std::memset(pool->buckets, 0, pool->capacity * sizeof(HNVariable*));
    pool->count = 0;
    for (HNVariable* v = pool->first; v != nullptr; v = v->next) {
        HNVariable** head = &pool->buckets[v->hash >> pool->hashShift];
        v->bucketNext = *head;
        *head = v;
        ++pool->count;
    }
    return from;
}

} // namespace

void HNVariablePool_fillDeferred(HNVariablePool* pool)
{
    // Taken off the pool first: the fills append through the pool's own operations.
    const HNVariablePool::Deferred a = pool->deferred[0];
    const HNVariablePool::Deferred b = pool->deferred[1];
    // Empty slots also stop recursion: a fill that searches this pool would otherwise start the
    // same fill again.
    pool->deferred[0] = pool->deferred[1] = HNVariablePool::Deferred{};
    HNVariable* later = nullptr;
    // Variables appended since the deferral are set aside, so that the fills land in front of
    // them. With x in the pool, m and n deferred and then y appended, the final order is x, m, n,
    // y.
    if (pool->appendedWhileDeferred != nullptr) {
        later = detachFrom(pool, pool->appendedWhileDeferred);
        pool->appendedWhileDeferred = nullptr;
    }
    if (a.fill != nullptr)
        a.fill(pool, a.first, a.second);
    if (b.fill != nullptr)
        b.fill(pool, b.first, b.second);
    while (later != nullptr) {
        // Read before the relink, because linkVariable clears next.
        HNVariable* next = later->next;
        linkVariable(pool, later);
        later = next;
    }
}

// Postpones making a table's members until a search or a walk needs them. Both data pointers must
// stay valid until the fill runs or the pool drops its variables. The names callback says whether
// the table has a given name, and a null callback counts as yes. Two deferrals can wait, and they
// are filled in the order they were made.
void HNVariablePool_defer(HNVariablePool* pool,
    void (*fill)(HNVariablePool* pool, const void* first, const void* second),
    bool (*names)(
        const YLVirtualMachine2* machine, const void* first, const void* second, const char* name),
    const void* first, const void* second, bool namedOnly)
{
    // Members appended after an earlier deferral come before these ones: made now.
    if (pool->deferred[1].fill != nullptr || pool->appendedWhileDeferred != nullptr)
        HNVariablePool_fillDeferred(pool);
    pool->deferred[pool->deferred[0].fill != nullptr ? 1 : 0]
        = HNVariablePool::Deferred{fill, names, first, second, namedOnly};
}

void HNVariablePool_ref(HNVariablePool* pool)
{
    if (pool != nullptr)
        ++pool->refCount;
}

namespace {

void (*gFieldRefresh)(HNProgram* field) = nullptr;

// Tells the bound text fields that the value has changed. The next link is read after the callback
// returns, so the callback must not unbind or rebind the field it is given.
void refreshBound(HNVariable* v)
{
    if (gFieldRefresh == nullptr)
        return;
    for (auto* p = static_cast<HNProgram*>(v->boundFields); p != nullptr; p = p->nextBound)
        gFieldRefresh(p);
}

// Runs before a variable is freed, so that no field is left pointing at it; the next field is
// saved because its link is cleared on the way.
void unbindAll(HNVariable* v)
{
    for (auto* p = static_cast<HNProgram*>(v->boundFields); p != nullptr;) {
        HNProgram* next = p->nextBound;
        p->boundVariable = nullptr;
        p->nextBound = nullptr;
        p = next;
    }
    v->boundFields = nullptr;
}

void unbind(HNProgram* field)
{
    HNVariable* v = field->boundVariable;
    if (v == nullptr)
        return;
    // The walk keeps the address of the pointer leading to each field, so removing the first field
    // and a later one is the same single store.
    for (auto** link = reinterpret_cast<HNProgram**>(&v->boundFields); *link != nullptr;
         link = &(*link)->nextBound) {
        if (*link == field) {
            *link = field->nextBound;
            break;
        }
    }
    field->boundVariable = nullptr;
    field->nextBound = nullptr;
}

void releaseVariable(HNVariable* v)
{
    unbindAll(v);
    // Getter and setter are counted objects under this flag alone; without it they are left
    // untouched.
    if (v->flags & kHNVariableScriptProperty) {
        HNObject_unref(static_cast<HNObject*>(v->getter));
        HNObject_unref(static_cast<HNObject*>(v->setter));
    }
    HNValue_free(&v->value);
    YLString_unref(v->name);
    YLMemoryManager::free(v);
}

// Re-links every variable, in insertion order, at the head of its chain in a zero-filled array
// of `capacity` buckets; on failure the table stays as it is and chains simply grow.
void rehash(HNVariablePool* pool, uint32_t capacity, uint16_t shift)
{
    auto* buckets = static_cast<HNVariable**>(
        YLMemoryManager::allocClear(pool->heap, capacity * sizeof(HNVariable*)));
    if (buckets == nullptr)
        return;
    for (HNVariable* v = pool->first; v != nullptr; v = v->next) {
        HNVariable** head = &buckets[v->hash >> shift];
        v->bucketNext = *head;
        *head = v;
    }
    // The old table goes once the new one holds the whole list; an inline table stays in its
    // block.
    freeBuckets(pool);
    pool->buckets = buckets;
    pool->capacity = static_cast<uint16_t>(capacity);
    pool->hashShift = shift;
}

// Aims at no more than one variable per bucket: with 8 in 8 buckets, the ninth append first
// doubles the table to 16 and lowers the shift to 12. Growth ends at 8192 buckets, where the shift
// is 3, and chains lengthen from there.
void growBuckets(HNVariablePool* pool)
{
    if (pool->count < pool->capacity || pool->capacity * 2 > 8192)
        return;
    rehash(pool, pool->capacity * 2u, static_cast<uint16_t>(pool->hashShift - 1));
}

// `length` is the byte length of the name.
// Appending leaves deferred members deferred: the fill puts them before this variable.
HNVariable* appendVariable(HNVariablePool* pool, const char* name, uint32_t length, uint16_t hash)
{
    auto* v = static_cast<HNVariable*>(YLMemoryManager::allocClear(pool->heap, sizeof(HNVariable)));
    if (v == nullptr)
        return nullptr;
    v->name = YLString_newN(name, length, pool->heap);
    if (v->name == nullptr) {
        // Nothing links to the variable yet, so freeing its block undoes the whole step.
        YLMemoryManager::free(v);
        return nullptr;
    }
    v->hash = hash;
    linkVariable(pool, v);
    // Marks the first variable added behind waiting deferred members, which is where
    // HNVariablePool_fillDeferred later splits the list. Further appends leave the mark alone.
    if (pool->deferred[0].fill != nullptr && pool->appendedWhileDeferred == nullptr)
        pool->appendedWhileDeferred = v;
    return v;
}

} // namespace

void HNVariablePool_removeAllVariables(HNVariablePool* pool)
{
    // Deferred members hold nothing to release.
    pool->deferred[0] = pool->deferred[1] = HNVariablePool::Deferred{};
    pool->appendedWhileDeferred = nullptr;
    HNVariable* v = pool->first;
    // The pool is emptied before the first release: freeing a value can run a finalizer that looks
    // into this pool, and it must not meet variables that are being freed.
    pool->first = pool->last = nullptr;
    std::memset(pool->buckets, 0, pool->capacity * sizeof(HNVariable*));
    pool->count = 0;
    while (v != nullptr) {
        HNVariable* next = v->next;
        releaseVariable(v);
        v = next;
    }
}

void HNVariablePool_unref(HNVariablePool* pool)
{
    if (pool == nullptr || --pool->refCount > 0)
        return;
    // A pool counts as a holder of its parent, so whoever sets parent must take a reference for
    // it.
    HNVariablePool_unref(pool->parent);
    pool->parent = nullptr;
    HNVariablePool_removeAllVariables(pool);
    // The removal above still writes to the bucket array, so the table can be freed no earlier
    // than here.
    freeBuckets(pool);
    YLMemoryManager::free(pool);
}

void HNVariablePool_reserve(HNVariablePool* pool, uint32_t added)
{
    // The doublings that `added` appends would make one by one (each append first doubles a
    // full table), done as one: the same buckets, without the arrays in between. Deferred
    // members stay deferred; their fill grows the table further as its appends need.
    uint32_t capacity = pool->capacity;
    uint16_t shift = pool->hashShift;
    // With 6 variables in 8 buckets and 12 to add, i = 2 doubles the table to 16 and i = 10
    // doubles it to 32, and the shift goes from 13 to 11.
    for (uint32_t i = 0; i < added; ++i)
        if (pool->count + i >= capacity && capacity * 2 <= 8192) {
            capacity *= 2;
            --shift;
        }
    // If this fails the old table stays in use, and later appends try to grow it themselves.
    if (capacity != pool->capacity)
        rehash(pool, capacity, shift);
}

namespace {

// A pool searched this many times for names its deferred tables lack makes their members:
// a pool searched that often is searched faster through its table.
constexpr uint16_t kDeferredMissLimit = 16;

// Makes the deferred members unless the search for `name` can pass them by: they are made
// when a table names it, or once the pool has been passed by often (unless every pending
// deferral waits to be named).
void materializeFor(HNVariablePool* p, const char* name)
{
    if (p->deferred[0].fill == nullptr)
        return;
    bool limited = false; // whether enough misses make the members
    for (const HNVariablePool::Deferred& d : p->deferred)
        limited = limited || (d.fill != nullptr && !d.namedOnly);
    // Below the limit the tables are asked whether they have the name. The same holds at any count
    // when the waiting deferrals are all named-only.
    if (p->deferredMisses < kDeferredMissLimit || !limited) {
        bool named = false;
        for (const HNVariablePool::Deferred& d : p->deferred)
            if (d.fill != nullptr
                && (d.names == nullptr || d.names(p->machine, d.first, d.second, name)))
                named = true;
        if (!named) {
            // Counted when at least one deferral is not named-only; after 16 such misses the next
            // search makes the members without asking.
            if (limited)
                ++p->deferredMisses;
            return;
        }
    }
    HNVariablePool_fillDeferred(p);
}

} // namespace

HNVariable* HNVariablePool_findVariableWithHash(
    HNVariablePool* pool, const char* name, uint16_t hash, bool create)
{
    // With create set the search stays in this pool, so a name held just by a parent is made anew
    // here and hides the parent's. Otherwise it climbs the parents, and the nearest match wins.
    for (HNVariablePool* p = pool; p != nullptr; p = create ? nullptr : p->parent) {
        // Comes before the chain is read, since a fill adds variables and may replace both the
        // table and the shift.
        materializeFor(p, name);
        for (HNVariable* v = p->buckets[hash >> p->hashShift]; v != nullptr; v = v->bucketNext)
            if (v->hash == hash && HNVariable_nameEquals(p->machine, v->name, name))
                return v;
    }
    return create ? appendVariable(pool, name, static_cast<uint32_t>(std::strlen(name)), hash)
                  : nullptr;
}

HNVariable* HNVariablePool_findVariable(HNVariablePool* pool, const char* name, bool create)
{
    return HNVariablePool_findVariableWithHash(pool, name, HNVariable_hash(name), create);
}

// Appends without looking for the name, which saves a search when the caller knows it is new; a
// repeated name hides the earlier variable from searches.
HNVariable* HNVariablePool_newVariable(HNVariablePool* pool, const char* name)
{
    // One pass over the name gives its hash and its length.
    const YLStrHash h = yl_str_hash_length(name);
    return appendVariable(pool, name, h.length, static_cast<uint16_t>(h.hash));
}

bool HNVariablePool_removeVariable(HNVariablePool* pool, const char* name, bool force)
{
    // Deferred members are made first. Otherwise one of this name could turn up again after the
    // removal, and appendedWhileDeferred could keep pointing at the freed variable.
    HNVariablePool_materialize(pool);
    const uint16_t hash = HNVariable_hash(name);
    HNVariable** link = &pool->buckets[hash >> pool->hashShift];
    for (; *link != nullptr; link = &(*link)->bucketNext) {
        HNVariable* v = *link;
        if (v->hash != hash || !HNVariable_nameEquals(pool->machine, v->name, name))
            continue;
        // A protected variable ends the search unless force is set. False also stands for a name
        // that was not found, so the caller cannot tell the two cases apart.
        if ((v->flags & kHNVariableNotDeletable) && !force)
            return false;
        *link = v->bucketNext;
        if (v->prev != nullptr)
            v->prev->next = v->next;
        else
            pool->first = v->next;
        if (v->next != nullptr)
            v->next->prev = v->prev;
        else
            pool->last = v->prev;
        --pool->count;
        // Comes last, when chain, list and count no longer include the variable: freeing its value
        // may run code that uses this pool.
        releaseVariable(v);
        return true;
    }
    return false;
}

void HNVariablePool_copy(HNVariablePool* source, HNVariablePool* destination)
{
    // The walk below reads the list, which lacks members that are still deferred.
    HNVariablePool_materialize(source);
    for (HNVariable* v = source->first; v != nullptr; v = v->next) {
        // Looks in the destination itself, not its parents, so an inherited name gets a variable
        // of its own; one that is read-only keeps its value.
        HNVariable* d = HNVariablePool_findVariable(destination, YLString_text(v->name), true);
        if (d != nullptr && !(d->flags & kHNVariableReadOnly))
            hn_variable_assign_value(d, v->value, destination->machine);
    }
}

YLString* HNVariablePool_getString(HNVariablePool* pool, const char* name)
{
    HNVariable* v = HNVariablePool_findVariable(pool, name, false);
    if (v == nullptr)
        return nullptr;
    // The returned string carries a reference for the caller to release. Other types need the
    // engine's toString, and without it the answer is null.
    if (HNValue_isString(v->value)) {
        YLString_ref(HNValue_string(v->value));
        return HNValue_string(v->value);
    }
    const YLVirtualMachine2* vm = pool->machine;
    if (vm != nullptr && vm->engine != nullptr && vm->engine->toString != nullptr)
        return vm->engine->toString(v->value, pool->machine);
    return nullptr;
}

bool hn_variable_assign_cstring(HNVariable* variable, const char* text, YLMemoryManager* heap)
{
    HNValue_setCString(&variable->value, text, heap);
    refreshBound(variable);
    // Undefined at this point means the string could not be made. The bound fields have been
    // refreshed by then in either case.
    return variable->value != kHNValueUndefined;
}

void hn_variable_assign_value(HNVariable* variable, HNValue value, YLVirtualMachine2* vm)
{
    // Copied before the old value is freed, because value may be the variable's own word or
    // something that word keeps alive.
    HNValue copy = kHNValueUndefined;
    HNValue_copy(&copy, value, vm);
    HNValue_free(&variable->value);
    variable->value = copy;
    refreshBound(variable);
}

void hn_variable_assign_object(HNVariable* variable, HNObject* object)
{
    HNValue_setObject(&variable->value, object);
    refreshBound(variable);
}

void HNProgram_installFieldRefresh(void (*refresh)(HNProgram* field)) { gFieldRefresh = refresh; }

namespace {
const HNTextFieldOps* gTextFieldOps = nullptr;
} // namespace

void HNProgram_installTextFieldOps(const HNTextFieldOps* ops) { gTextFieldOps = ops; }
const HNTextFieldOps* HNProgram_textFieldOps() { return gTextFieldOps; }

void HNProgram_unbindVariable(HNProgram* field)
{
    if (field != nullptr)
        unbind(field);
}

// Ties a text field to a variable by name, in the pool of the nearest ancestor that has a program.
// The field leaves its previous variable first, so a failure in a later step leaves it bound to
// nothing.
bool HNProgram_bindVariable(HNProgram* field, const char* name, const char* fieldText)
{
    if (field == nullptr || field->node == nullptr || name == nullptr || *name == 0)
        return false;
    unbind(field);
    HNProgram* clip = nullptr;
    // Starts at the parent, so the field's own program is not taken for the clip.
    for (YLDisplayNode* n = field->node->parent; n != nullptr && clip == nullptr; n = n->parent)
        clip = n->program;
    if (clip == nullptr)
        return false;
    // A variable the clip's pool or one of its parents holds is bound where it is; only a
    // name none of them holds is made in the clip's own pool.
    HNVariable* v = HNVariablePool_findVariable(clip->members, name, false);
    if (v == nullptr)
        v = HNVariablePool_findVariable(clip->members, name, true);
    if (v == nullptr)
        return false;
    field->boundVariable = v;
    field->nextBound = static_cast<HNProgram*>(v->boundFields);
    v->boundFields = field;
    // Whichever side has content fills the other: an undefined variable takes the field's text,
    // while a defined one refreshes the field.
    if (v->value == kHNValueUndefined && fieldText != nullptr)
        HNValue_setCString(&v->value, fieldText, clip->machine->heap);
    else if (v->value != kHNValueUndefined && gFieldRefresh != nullptr)
        gFieldRefresh(field);
    return true;
}

bool HNVariablePool_assignCString(HNVariablePool* pool, const char* name, const char* text)
{
    // Creates the variable if this pool lacks it. A read-only one makes the call answer false and
    // keeps its value.
    HNVariable* v = HNVariablePool_findVariable(pool, name, true);
    return v != nullptr && !(v->flags & kHNVariableReadOnly)
        && hn_variable_assign_cstring(v, text, pool->heap);
}

// A missing variable is made in this pool, even when a parent holds the name. False means that it
// is read-only or could not be allocated.
bool HNVariablePool_assignValue(HNVariablePool* pool, const char* name, HNValue value)
{
    HNVariable* v = HNVariablePool_findVariable(pool, name, true);
    if (v == nullptr || (v->flags & kHNVariableReadOnly))
        return false;
    hn_variable_assign_value(v, value, pool->machine);
    return true;
}

bool HNVariablePool_assignObject(HNVariablePool* pool, const char* name, HNObject* object)
{
    HNVariable* v = HNVariablePool_findVariable(pool, name, true);
    if (v == nullptr || (v->flags & kHNVariableReadOnly))
        return false;
    hn_variable_assign_object(v, object);
    return true;
}

bool HNVariablePool_assignInt32(HNVariablePool* pool, const char* name, int32_t n)
{
    HNVariable* v = HNVariablePool_findVariable(pool, name, true);
    if (v == nullptr || (v->flags & kHNVariableReadOnly))
        return false;
    HNValue_setInteger(&v->value, n, pool->machine);
    refreshBound(v);
    return true;
}

// Hands the variables waiting in the player's root pool to another pool, then gives the player a
// fresh, empty one. A swap trades the contents whole; otherwise they are assigned by name and
// read-only targets are passed over.
void hn_variable_pool_move(HNVariablePool* pool, bool swap, HNPlayer* player)
{
    HNVariablePool* pending = player->rootPool;
    if (pool == nullptr || pending == nullptr || pool == pending)
        return;
    if (swap) {
        // The root takes the pending variables as they are; the pending pool takes the root's.
        swapContents(pool, pending);
    } else {
        // Deferred members are missing from the list walked below, so they are made first.
        HNVariablePool_materialize(pending);
        for (HNVariable* v = pending->first; v != nullptr; v = v->next) {
            HNVariable* d = HNVariablePool_findVariable(pool, YLString_text(v->name), true);
            if (d == nullptr || (d->flags & kHNVariableReadOnly))
                continue;
            if (HNValue_isString(v->value)) {
                const YLString* s = HNValue_string(v->value);
                char* native = hncb_UTF8ToNative(player, YLString_text(s), YLString_length(s));
                // A string the host cannot convert is passed over and the loop goes on with the
                // next variable.
                if (native == nullptr)
                    continue;
                const bool assigned = hn_variable_assign_cstring(d, native, pool->heap);
                YLMemoryManager::free(native);
                if (!assigned)
                    break; // out of memory: the player is stopped
            } else {
                hn_variable_assign_value(d, v->value, pool->machine);
            }
        }
    }
    // Drops the player's reference. After a swap this pool holds the target's former variables,
    // which go with it unless someone else still holds the pool.
    HNVariablePool_unref(pending);
    // Null when memory runs out; the test at the top then makes later calls do nothing.
    player->rootPool = HNVariablePool_new(&player->vm);
}

// ---- objects

const HNObjectOps HNObject_ops
    = {sizeof(HNObject), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

HNObject* HNObject_create(const HNObjectOps* ops, YLVirtualMachine2* vm)
{
    if (ops == nullptr)
        ops = &HNObject_ops;
    // Derived types put their fields behind the HNObject part, so instanceSize must cover at least
    // that part; the extra fields start at zero.
    auto* o = static_cast<HNObject*>(YLMemoryManager::allocClear(vm->heap, ops->instanceSize));
    if (o == nullptr)
        return nullptr;
    o->members = HNVariablePool_new(vm);
    if (o->members == nullptr) {
        YLMemoryManager::free(o);
        return nullptr;
    }
    o->machine = vm;
    o->ops = ops;
    o->refCount = 1;
    // The machine lists its live objects from newest to oldest without counting them;
    // HNObject_unref takes an object off the list when it dies.
    o->older = vm->objects;
    if (vm->objects != nullptr)
        vm->objects->newer = o;
    vm->objects = o;
    ++vm->objectCount;
    return o;
}

void HNObject_ref(HNObject* object)
{
    if (object != nullptr)
        ++object->refCount;
}

void HNObject_setConstructor(HNObject* o, HNObject* constructor, bool owned)
{
    HNObject* old = o->constructor;
    const bool wasOwned = o->constructorOwned != 0;
    // The new reference is taken before the old one is dropped, so setting the same constructor
    // again cannot free it in between.
    if (owned)
        HNObject_ref(constructor);
    o->constructor = constructor;
    // An unowned constructor is stored without a count. A class and its prototype can point at
    // each other, and counted links both ways would keep the pair alive for good.
    o->constructorOwned = owned && constructor != nullptr ? 1 : 0;
    if (wasOwned)
        HNObject_unref(old);
}

void HNObject_unref(HNObject* o)
{
    if (o == nullptr || --o->refCount > 0)
        return;
    // Runs first, while the members and links are still there for the finalizer to use.
    if (o->ops->finalize != nullptr)
        o->ops->finalize(o);
    // The prototype may outlive its constructor, and an uncounted link back would then point at
    // freed memory.
    if (o->prototype != nullptr && o->prototype->constructor == o
        && !o->prototype->constructorOwned)
        o->prototype->constructor = nullptr;
    // Goes through the setter because it knows whether the link is counted: an owned constructor
    // is released, an unowned one is just forgotten.
    HNObject_setConstructor(o, nullptr, false);
    HNVariablePool_unref(o->members);
    o->members = nullptr;
    // Taken into plain locals, not an array: an array whose address is taken costs a
    // guarded stack frame on every release in the checked builds.
    HNObject* prototype = o->prototype;
    HNObject* protoLink = o->protoLink;
    HNObject* constructorLink = o->constructorLink;
    // Cleared before the releases, so that code they set off finds no link from this dying object.
    o->prototype = o->protoLink = o->constructorLink = nullptr;
    HNObject_unref(prototype);
    HNObject_unref(protoLink);
    HNObject_unref(constructorLink);
    YLVirtualMachine2* vm = o->machine;
    if (o->hook != nullptr && vm->engine != nullptr && vm->engine->releaseHook != nullptr)
        vm->engine->releaseHook(o);
    // The newest object has no newer neighbour, so removing it moves the head of the machine's
    // list to the next older one.
    if (o->newer != nullptr)
        o->newer->older = o->older;
    else
        vm->objects = o->older;
    if (o->older != nullptr)
        o->older->newer = o->newer;
    --vm->objectCount;
    YLMemoryManager::free(o);
}

// The type is told by the address of the ops table, which must be one the machine has registered.
// Programs made with the plain table of HNProgram_new therefore answer false.
bool HNObject_isProgram(const HNObject* object)
{
    if (object == nullptr)
        return false;
    const YLVirtualMachine2* vm = object->machine;
    for (const HNObjectOps* ops : vm->programOps)
        if (ops != nullptr && object->ops == ops)
            return true;
    return false;
}

HNProgram* HNProgram_new(YLVirtualMachine2* vm, YLDisplayNode* node, uint8_t kind)
{
    static const HNObjectOps plain
        = {sizeof(HNProgram), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // A kind with no registered table uses the plain one, and kinds from 3 up must not index the
    // array. A registered table needs an instanceSize that covers an HNProgram, since its fields
    // are written below.
    const HNObjectOps* ops
        = kind < 3 && vm->programOps[kind] != nullptr ? vm->programOps[kind] : &plain;
    auto* p = static_cast<HNProgram*>(HNObject_create(ops, vm));
    if (p == nullptr)
        return nullptr;
    p->node = node;
    p->programKind = kind;
    HNObject* proto = vm->prototypes[kind == kHNProgramSprite
            ? kHNProtoMovieClip
            : (kind == kHNProgramButton ? kHNProtoButton : kHNProtoTextField)];
    // Applies to sprites alone. A linked class without a prototype is ignored, and the default
    // prototype for the kind stands.
    HNObject* linked = kind == kHNProgramSprite && node != nullptr && node->element != nullptr
        ? node->element->linkedClass
        : nullptr;
    if (linked != nullptr && linked->prototype != nullptr) {
        // A registered class: its prototype, and its constructor to run on the clip.
        HNObject_ref(linked);
        p->constructorLink = linked;
        proto = linked->prototype;
    }
    if (proto != nullptr) {
        HNObject_ref(proto);
        p->protoLink = proto;
        // Counted, so the clip keeps its constructor even if the prototype later drops or changes
        // it.
        HNObject_setConstructor(p, proto->constructor, true);
    }
    return p;
}

void HNProgram_detach(HNProgram* program)
{
    if (program == nullptr)
        return;
    // Scripts may still hold the program, so it is cut from its node before this reference goes;
    // clipOf then answers null for it and timeline actions have no effect.
    program->node = nullptr;
    unbind(program);
    HNObject_unref(program);
}

// The string slots start out null and the pool owns what is put in them. With a count of 0 there
// is no array at all. If the array cannot be made, the pool is freed again and the answer is null.
HNConstantPool* HNConstantPool_new(uint16_t count, YLMemoryManager* heap)
{
    auto* pool
        = static_cast<HNConstantPool*>(YLMemoryManager::allocClear(heap, sizeof(HNConstantPool)));
    if (pool == nullptr)
        return nullptr;
    pool->heap = heap;
    pool->references = 1;
    pool->count = count;
    if (count > 0) {
        pool->strings
            = static_cast<YLString**>(YLMemoryManager::allocClear(heap, count * sizeof(YLString*)));
        if (pool->strings == nullptr) {
            YLMemoryManager::free(pool);
            return nullptr;
        }
    }
    return pool;
}

void HNConstantPool_ref(HNConstantPool* pool)
{
    if (pool != nullptr)
        ++pool->references;
}

void HNConstantPool_unref(HNConstantPool* pool)
{
    if (pool == nullptr || --pool->references > 0)
        return;
    // Slots that were not filled are still null and are passed over.
    for (uint16_t i = 0; i < pool->count; ++i)
        if (pool->strings[i] != nullptr)
            YLString_unref(pool->strings[i]);
    if (pool->strings != nullptr)
        YLMemoryManager::free(pool->strings);
    YLMemoryManager::free(pool);
}

void YLActionQueue::initialize(YLMemoryManager* owner)
{
    heap = owner;
    // Until a player is set, entries leave the queue without any effect.
    player = nullptr;
    entries = nullptr;
    count = capacity = 0;
    head = 0;
}

void YLActionQueue::finalize()
{
    // Mode 1 empties the queue without running it, which releases the constant pools and texts
    // that waiting entries own.
    runAction(1);
    if (entries != nullptr)
        YLMemoryManager::free(entries);
    entries = nullptr;
    capacity = 0;
}

namespace {

// At most this many entries wait in one queue; further work is dropped.
constexpr uint32_t kQueueLimit = 2048;

// Answers a zeroed slot at the end of the queue, or null when the queue is full or memory runs
// out, in which case the work is lost. The pointer holds until the next append, which may move the
// array.
HNActionQueueEntry* appendEntry(YLActionQueue* q)
{
    // Entries before head have already run and do not count towards the limit.
    if (q->count - q->head >= kQueueLimit)
        return nullptr;
    if (q->head > 0 && q->head == q->count) {
        q->head = q->count = 0;
    }
    if (q->count == q->capacity) {
        // With capacity 8, count 8 and head 3, the five waiting entries move to the front and the
        // array need not grow.
        if (q->head > 0) {
            // Close the gap of run entries before growing.
            std::memmove(q->entries, q->entries + q->head,
                (q->count - q->head) * sizeof(HNActionQueueEntry));
            q->count -= q->head;
            q->head = 0;
        }
    }
    if (q->count == q->capacity) {
        uint32_t grown = q->capacity == 0 ? 8 : q->capacity * 2;
        void* more
            = YLMemoryManager::realloc(q->heap, q->entries, grown * sizeof(HNActionQueueEntry));
        if (more == nullptr)
            return nullptr;
        // Stored after the null test, so a failed growth does not lose the pointer to the waiting
        // entries.
        q->entries = static_cast<HNActionQueueEntry*>(more);
        q->capacity = grown;
    }
    HNActionQueueEntry* e = &q->entries[q->count++];
    // Slots are reused, and releaseEntry frees what it finds in them, so leftovers of an earlier
    // entry must go.
    std::memset(e, 0, sizeof *e);
    return e;
}

void releaseEntry(HNActionQueueEntry* e)
{
    HNConstantPool_unref(e->record.pool);
    if (e->argument != nullptr)
        YLMemoryManager::free(e->argument);
    if (e->name != nullptr)
        YLMemoryManager::free(e->name);
}

void runEntry(const HNActionQueueEntry& e, HNPlayer* player)
{
    // HNActionRecord_doAction tells the watcher itself; for other work the watcher is told below,
    // before the engine runs it.
    if (e.kind == kHNQueueActions && e.record.bytes != nullptr) {
        HNActionRecord_doAction(&e.record, e.object, player);
        return;
    }
    if (player == nullptr)
        return;
    if (player->vm.watcher != nullptr) {
        HNScriptWork work{e.kind, e.node, nullptr, 0, e.clipEvent, e.name, e.argument};
        player->vm.watcher(player->vm.watcherUser, &work);
    }
    if (player->vm.engine != nullptr && player->vm.engine->runEntry != nullptr)
        player->vm.engine->runEntry(&e, player);
}

} // namespace

HNActionQueueEntry* YLActionQueue::addAR(void* object, const HNActionRecord& record)
{
    HNActionQueueEntry* e = appendEntry(this);
    if (e == nullptr)
        return nullptr;
    e->kind = kHNQueueActions;
    e->object = object;
    e->record = record;
    // The object must be an HNProgram or null, since its node is read here; removeNode later finds
    // the entry by that node.
    e->node = object != nullptr ? static_cast<HNProgram*>(object)->node : nullptr;
    // Keeps the constants alive until the entry is released. The action bytes are not counted and
    // must outlast the wait.
    HNConstantPool_ref(record.pool);
    return e;
}

HNActionQueueEntry* YLActionQueue::addClipEvent(YLDisplayNode* node, uint32_t clipEvent)
{
    HNActionQueueEntry* e = appendEntry(this);
    if (e == nullptr)
        return nullptr;
    e->kind = kHNQueueClipEvent;
    e->node = node;
    e->object = node != nullptr ? node->program : nullptr;
    e->clipEvent = clipEvent;
    return e;
}

HNActionQueueEntry* YLActionQueue::addCallLoadInit(YLDisplayNode* node)
{
    HNActionQueueEntry* e = appendEntry(this);
    if (e == nullptr)
        return nullptr;
    e->kind = kHNQueueLoadInit;
    e->node = node;
    e->object = node != nullptr ? node->program : nullptr;
    return e;
}

HNActionQueueEntry* YLActionQueue::addConstruct(YLDisplayNode* node)
{
    HNActionQueueEntry* e = appendEntry(this);
    if (e == nullptr)
        return nullptr;
    e->kind = kHNQueueConstruct;
    e->node = node;
    e->object = node != nullptr ? node->program : nullptr;
    return e;
}

HNActionQueueEntry* YLActionQueue::addBroadcast(
    uint8_t set, const char* name, bool withFlag, bool flag)
{
    HNActionQueueEntry* e = appendEntry(this);
    if (e == nullptr)
        return nullptr;
    e->kind = kHNQueueBroadcast;
    // The set shares this word with the flag bits. One bit says that a flag was given and the
    // other holds its value, so a false flag differs from none.
    e->clipEvent = set | (withFlag ? kHNBroadcastWithFlag : 0u) | (flag ? kHNBroadcastFlag : 0u);
    e->name = yl_strdup(name, heap);
    return e;
}

HNActionQueueEntry* YLActionQueue::addBroadcastNumber(uint8_t set, const char* name, int32_t number)
{
    HNActionQueueEntry* e = addBroadcast(set, name);
    if (e == nullptr)
        return nullptr;
    // The longest number, -2147483648, needs 11 characters and a terminator, which fits in 16.
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(number));
    e->argument = yl_strdup(text, heap);
    // The bit is set once the text exists; if the copy fails, the broadcast stays queued without a
    // number.
    if (e->argument != nullptr)
        e->clipEvent |= kHNBroadcastWithNumber;
    return e;
}

HNActionQueueEntry* YLActionQueue::addFunc(
    YLDisplayNode* node, const char* name, const char* argument)
{
    HNActionQueueEntry* e = appendEntry(this);
    if (e == nullptr)
        return nullptr;
    e->kind = kHNQueueCall;
    e->node = node;
    e->object = node != nullptr ? node->program : nullptr;
    // The call runs later, when the caller's text may be gone, so the entry owns copies that
    // releaseEntry frees.
    e->name = name != nullptr ? yl_strdup(name, heap) : nullptr;
    if (argument != nullptr)
        e->argument = yl_strdup(argument, heap);
    return e;
}

// Takes the oldest entry off the queue. Mode 0 runs it, and another mode just releases it. The
// answer tells whether there was one.
bool YLActionQueue::runOne(int mode)
{
    if (head >= count)
        return false;
    // The entry is copied out: running it may queue more work and move the array.
    HNActionQueueEntry e = entries[head++];
    // Reset before the entry runs, so work it queues starts at slot 0 instead of behind slots that
    // are done.
    if (head == count)
        head = count = 0;
    // An entry left with neither node nor object is released without running, except for action
    // records and broadcasts, which can do without both.
    if (mode == 0
        && (e.node != nullptr || e.object != nullptr || e.kind == kHNQueueActions
            || e.kind == kHNQueueBroadcast))
        runEntry(e, player);
    // Waits until after the run, which still reads the constant pool and texts that the entry
    // owns.
    releaseEntry(&e);
    return true;
}

void YLActionQueue::runAction(int mode)
{
    // Entries queued by running ones are taken in the same loop, so the queue is empty when it
    // ends.
    while (runOne(mode)) { }
}

void YLActionQueue::removeNode(YLDisplayNode* node)
{
    // Begins at head because earlier slots were released already, and their pools must not be
    // released again.
    for (uint32_t i = head; i < count; ++i) {
        if (entries[i].node == node) {
            // The entry stays in place and runs as nothing.
            HNConstantPool_unref(entries[i].record.pool);
            // Clears the pool pointer too, so releaseEntry does not drop the same reference a
            // second time.
            entries[i].record = HNActionRecord{nullptr, 0, nullptr};
            entries[i].node = nullptr;
            entries[i].object = nullptr;
        }
    }
}

namespace {

// Null means there is no timeline to steer: no program, a program cut from its node, or a node
// that is no container. The flag is tested before the cast because other nodes lack the
// container's fields.
YLDisplayNodeContainer* clipOf(void* program)
{
    if (program == nullptr)
        return nullptr;
    YLDisplayNode* node = static_cast<HNProgram*>(program)->node;
    if (node == nullptr || !(node->transformFlags & kHNNodeContainer))
        return nullptr;
    return static_cast<YLDisplayNodeContainer*>(node);
}

} // namespace

// Runs one block of actions. The watcher hears of it first; an engine with runBlock then takes the
// whole block and gives the answer. Otherwise the loop below handles the timeline commands itself
// and passes over the rest.
int32_t HNActionRecord_doAction(const HNActionRecord* record, void* program, HNPlayer* player)
{
    if (record == nullptr)
        return 0;
    if (player != nullptr && player->vm.watcher != nullptr) {
        HNScriptWork work{kHNQueueActions,
            program != nullptr ? static_cast<HNProgram*>(program)->node : nullptr, record->bytes,
            record->length, 0, nullptr, nullptr};
        player->vm.watcher(player->vm.watcherUser, &work);
    }
    if (player == nullptr || record->bytes == nullptr)
        return 1;
    if (player->vm.engine != nullptr && player->vm.engine->runBlock != nullptr)
        return player->vm.engine->runBlock(record, static_cast<HNProgram*>(program), player);
    const uint8_t* p = record->bytes;
    const uint8_t* end = p + record->length;
    // The player is tested before each action, because a jump may abort it.
    while (p < end && !player->aborted) {
        const uint8_t code = *p++;
        if (code == 0)
            break;
        uint16_t length = 0;
        // Codes from 0x80 up are followed by a two-byte length, low byte first, and that many
        // bytes of data. Thus 81 02 00 05 00 passes 5 to gotoByFrame.
        if (code >= 0x80) {
            if (end - p < 2)
                break;
            length = zjx::load_le16(p);
            p += 2;
            // A length that runs past the block ends it before any of its data is read.
            if (length > end - p)
                break;
        }
        // Looked up for each action, because the one before may have taken the node away from the
        // program.
        YLDisplayNodeContainer* clip = clipOf(program);
        if (clip != nullptr) {
            const int32_t current = clip->currentFrameIndex();
            switch (code) {
            case 0x04: // next frame
                clip->gotoByFrame(static_cast<uint32_t>(current + 1), player);
                break;
            case 0x05: // previous frame
                // At frame 0 there is nothing to go back to, and subtracting would turn into a
                // huge unsigned frame number.
                if (current > 0)
                    clip->gotoByFrame(static_cast<uint32_t>(current - 1), player);
                break;
            case 0x06:
                clip->play();
                break;
            case 0x07:
                clip->stop();
                break;
            case 0x81: // go to frame
                if (length >= 2)
                    clip->gotoByFrame(uint32_t{zjx::load_le16(p)}, player);
                break;
            case 0x8C: // go to label
                // The label is read as a C string, so its terminator must lie within the action's
                // own data; without one the action is passed over.
                if (length > 0 && std::memchr(p, 0, length) != nullptr)
                    clip->gotoByLabel(reinterpret_cast<const char*>(p), true, player);
                break;
            default:
                break;
            }
        }
        // Moves past the data of unknown actions as well, so the next code is read from the right
        // place.
        p += length;
    }
    return 1;
}

// Variable pools, constant pools and the action queue of the script machine, in the form the
// player and the content parser use today.
#include "YLVirtualMachine2.h"

#include <cstring>

#include "HNPlayer.h"

void YLVirtualMachine2::_init(HNPlayer* owner)
{
    player = owner;
    heap = owner->heap;
    utf8Strings = 0;
    errorByte = 0;
    version = 0;
}

void YLVirtualMachine2::initialize(HNCore*) { }
void YLVirtualMachine2::finalize() { }

uint8_t YLVirtualMachine2::setVersion(uint8_t contentVersion)
{
    uint8_t previous = version;
    version = contentVersion;
    utf8Strings = contentVersion >= 6 ? 1 : 0;
    return previous;
}

void HNValue_free(HNValue* value)
{
    if (HNValue_isPointer(*value) && HNValue_tag(*value) == kHNValueTagString)
        YLString_unref(static_cast<YLString*>(HNValue_pointer(*value)));
    *value = kHNValueUndefined;
}

void HNValue_setCString(HNValue* value, const char* text, YLMemoryManager* heap)
{
    HNValue_free(value);
    YLString* s = YLString_new(text, heap);
    if (s != nullptr)
        *value = HNValue_makePointer(s, kHNValueTagString);
}

HNVariablePool* HNVariablePool_new(YLVirtualMachine2* machine)
{
    auto* pool = static_cast<HNVariablePool*>(
        YLMemoryManager::allocClear(machine->heap, sizeof(HNVariablePool)));
    if (pool == nullptr)
        return nullptr;
    pool->heap = machine->heap;
    pool->references = 1;
    return pool;
}

void HNVariablePool_unref(HNVariablePool* pool)
{
    if (pool == nullptr || --pool->references > 0)
        return;
    for (HNVariable* v = pool->first; v != nullptr;) {
        HNVariable* next = v->next;
        HNValue_free(&v->value);
        YLString_unref(v->name);
        YLMemoryManager::free(v);
        v = next;
    }
    YLMemoryManager::free(pool);
}

HNVariable* HNVariablePool_findVariable(HNVariablePool* pool, const char* name, bool create)
{
    for (HNVariable* v = pool->first; v != nullptr; v = v->next)
        if (YLString_equalNative(v->name, name))
            return v;
    if (!create)
        return nullptr;
    auto* v = static_cast<HNVariable*>(YLMemoryManager::allocClear(pool->heap, sizeof(HNVariable)));
    if (v == nullptr)
        return nullptr;
    v->name = YLString_new(name, pool->heap);
    if (v->name == nullptr) {
        YLMemoryManager::free(v);
        return nullptr;
    }
    v->next = pool->first;
    pool->first = v;
    return v;
}

YLString* HNVariablePool_getString(HNVariablePool* pool, const char* name)
{
    HNVariable* v = HNVariablePool_findVariable(pool, name, false);
    if (v == nullptr || !HNValue_isPointer(v->value) || HNValue_tag(v->value) != kHNValueTagString)
        return nullptr;
    auto* s = static_cast<YLString*>(HNValue_pointer(v->value));
    YLString_ref(s);
    return s;
}

bool hn_variable_assign_cstring(HNVariable* variable, const char* text, YLMemoryManager* heap)
{
    HNValue_setCString(&variable->value, text, heap);
    return variable->value != kHNValueUndefined;
}

bool HNVariablePool_assignCString(HNVariablePool* pool, const char* name, const char* text)
{
    HNVariable* v = HNVariablePool_findVariable(pool, name, true);
    return v != nullptr && hn_variable_assign_cstring(v, text, pool->heap);
}

void hn_variable_pool_move(HNVariablePool*, bool, HNPlayer*) { }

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
    entries = nullptr;
    count = capacity = 0;
}

void YLActionQueue::finalize()
{
    runAction(1);
    if (entries != nullptr)
        YLMemoryManager::free(entries);
    entries = nullptr;
    capacity = 0;
}

HNActionQueueEntry* YLActionQueue::addAR(void* object, const HNActionRecord& record)
{
    if (count == capacity) {
        uint32_t grown = capacity == 0 ? 8 : capacity * 2;
        void* more = YLMemoryManager::realloc(heap, entries, grown * sizeof(HNActionQueueEntry));
        if (more == nullptr)
            return nullptr;
        entries = static_cast<HNActionQueueEntry*>(more);
        capacity = grown;
    }
    HNActionQueueEntry* e = &entries[count++];
    e->kind = 0;
    e->object = object;
    e->record = record;
    HNConstantPool_ref(record.pool);
    return e;
}

void YLActionQueue::runAction(int mode)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (mode == 0)
            HNActionRecord_doAction(&entries[i].record, entries[i].object, nullptr);
        HNConstantPool_unref(entries[i].record.pool);
    }
    count = 0;
}

int32_t HNActionRecord_doAction(const HNActionRecord* record, void*, HNPlayer*)
{
    return record != nullptr;
}

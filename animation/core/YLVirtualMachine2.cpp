// Variable pools, constant pools and the action queue of the script machine, in the form the
// player and the content parser use today.
#include "YLVirtualMachine2.h"

#include <cstring>

#include "HNPlayer.h"
#include "YLDisplay.h"

void YLVirtualMachine2::_init(HNPlayer* owner)
{
    player = owner;
    heap = owner->heap;
    utf8Strings = 0;
    watcher = nullptr;
    watcherUser = nullptr;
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
    player = nullptr;
    entries = nullptr;
    count = capacity = 0;
    head = 0;
}

void YLActionQueue::finalize()
{
    runAction(1);
    if (entries != nullptr)
        YLMemoryManager::free(entries);
    entries = nullptr;
    capacity = 0;
}

namespace {

HNActionQueueEntry* appendEntry(YLActionQueue* q)
{
    if (q->head > 0 && q->head == q->count) {
        q->head = q->count = 0;
    }
    if (q->count == q->capacity) {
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
        q->entries = static_cast<HNActionQueueEntry*>(more);
        q->capacity = grown;
    }
    HNActionQueueEntry* e = &q->entries[q->count++];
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
    if (e.kind == kHNQueueActions && e.record.bytes != nullptr) {
        HNActionRecord_doAction(&e.record, e.object, player);
        return;
    }
    if (player == nullptr || player->vm.watcher == nullptr)
        return;
    HNScriptWork work{e.kind, e.node, nullptr, 0, e.clipEvent, e.name, e.argument};
    player->vm.watcher(player->vm.watcherUser, &work);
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
    e->node = object != nullptr ? static_cast<HNProgram*>(object)->node : nullptr;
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

HNActionQueueEntry* YLActionQueue::addFunc(
    YLDisplayNode* node, const char* name, const char* argument)
{
    HNActionQueueEntry* e = appendEntry(this);
    if (e == nullptr)
        return nullptr;
    e->kind = kHNQueueCall;
    e->node = node;
    e->object = node != nullptr ? node->program : nullptr;
    e->name = name != nullptr ? yl_strdup(name, heap) : nullptr;
    if (argument != nullptr)
        e->argument = yl_strdup(argument, heap);
    return e;
}

bool YLActionQueue::runOne(int mode)
{
    if (head >= count)
        return false;
    // The entry is copied out: running it may queue more work and move the array.
    HNActionQueueEntry e = entries[head++];
    if (head == count)
        head = count = 0;
    if (mode == 0 && (e.node != nullptr || e.object != nullptr || e.kind == kHNQueueActions))
        runEntry(e, player);
    releaseEntry(&e);
    return true;
}

void YLActionQueue::runAction(int mode)
{
    while (runOne(mode)) { }
}

void YLActionQueue::removeNode(YLDisplayNode* node)
{
    for (uint32_t i = head; i < count; ++i) {
        if (entries[i].node == node) {
            // The entry stays in place and runs as nothing.
            HNConstantPool_unref(entries[i].record.pool);
            entries[i].record = HNActionRecord{nullptr, 0, nullptr};
            entries[i].node = nullptr;
            entries[i].object = nullptr;
        }
    }
}

namespace {

YLDisplayNodeContainer* clipOf(void* program)
{
    if (program == nullptr)
        return nullptr;
    YLDisplayNode* node = static_cast<HNProgram*>(program)->node;
    if (node == nullptr || !(node->flags1 & kHNNodeContainer))
        return nullptr;
    return static_cast<YLDisplayNodeContainer*>(node);
}

} // namespace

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
    const uint8_t* p = record->bytes;
    const uint8_t* end = p + record->length;
    while (p < end && !player->aborted) {
        const uint8_t code = *p++;
        if (code == 0)
            break;
        uint16_t length = 0;
        if (code >= 0x80) {
            if (end - p < 2)
                break;
            length = static_cast<uint16_t>(p[0] | (p[1] << 8));
            p += 2;
            if (length > end - p)
                break;
        }
        YLDisplayNodeContainer* clip = clipOf(program);
        if (clip != nullptr) {
            const int32_t current = clip->currentFrameIndex();
            switch (code) {
            case 0x04: // next frame
                clip->gotoByFrame(static_cast<uint32_t>(current + 1), player);
                break;
            case 0x05: // previous frame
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
                    clip->gotoByFrame(static_cast<uint32_t>(p[0] | (p[1] << 8)), player);
                break;
            case 0x8C: // go to label
                if (length > 0 && std::memchr(p, 0, length) != nullptr)
                    clip->gotoByLabel(reinterpret_cast<const char*>(p), true, player);
                break;
            default:
                break;
            }
        }
        p += length;
    }
    return 1;
}

// Circular array queue: the ring under the task runtime's timer expiries.
#include "cs_aq.h"

#include <cstring>

// Keeps fixed-size elements in a ring laid over a caller's buffer. cs_aq_create must run first,
// since it sets the valid flag that push, pop and peek check. Push copies an element in at the
// write index and pop takes one from the read index, so the oldest leaves first; push-first steps
// the read index back to jump that order. Both indices wrap at capacity and are equal for a full
// ring and an empty one, so the count tells the two apart.
static unsigned char* slot(cs_aq* q, int index)
{
    return q->storage + static_cast<long>(index) * q->element_size;
}

int cs_aq_create(cs_aq* queue, int capacity, int element_size, void* storage)
{
    if (queue == nullptr || capacity <= 0 || element_size <= 0 || storage == nullptr)
        return -2;
    queue->capacity = capacity;
    queue->element_size = element_size;
    queue->count = 0;
    queue->read_index = 0;
    queue->write_index = 0;
    queue->storage = static_cast<unsigned char*>(storage);
    queue->valid = 1;
    return 0;
}

int cs_aq_push(cs_aq* queue, const void* element)
{
    if (queue == nullptr || element == nullptr)
        return -2;
    if (!queue->valid)
        return -4;
    if (queue->count >= queue->capacity)
        return -5;
    unsigned char* target = slot(queue, queue->write_index);
    // cs_aq_get_pushptr hands out this same slot, so an element built in place arrives as its own
    // target and needs no copy; memcpy must not be given overlapping blocks.
    if (target != element)
        std::memcpy(target, element, static_cast<size_t>(queue->element_size));
    queue->write_index = (queue->write_index + 1) % queue->capacity;
    return ++queue->count;
}

// reach-kept: ring interface; nothing in the controller calls it
int cs_aq_push_first(cs_aq* queue, const void* element)
{
    if (queue == nullptr || element == nullptr)
        return -2;
    if (!queue->valid)
        return -4;
    if (queue->count >= queue->capacity)
        return -5;
    // Adding capacity first keeps the remainder from going negative: with capacity 4, index 0
    // steps back to 3.
    queue->read_index = (queue->read_index + queue->capacity - 1) % queue->capacity;
    std::memmove(slot(queue, queue->read_index), element, static_cast<size_t>(queue->element_size));
    return ++queue->count;
}

void* cs_aq_pop(cs_aq* queue, void* destination)
{
    if (queue == nullptr || !queue->valid || queue->count == 0)
        return nullptr;
    unsigned char* front = slot(queue, queue->read_index);
    queue->read_index = (queue->read_index + 1) % queue->capacity;
    --queue->count;
    // Without a destination the caller gets a pointer into the ring. The slot already counts as
    // free, so a later push can overwrite it.
    if (destination == nullptr)
        return front;
    std::memcpy(destination, front, static_cast<size_t>(queue->element_size));
    return destination;
}

// reach-kept: ring interface; nothing in the controller calls it
void* cs_aq_peek(cs_aq* queue)
{
    if (queue == nullptr || !queue->valid || queue->count == 0)
        return nullptr;
    return slot(queue, queue->read_index);
}

// reach-kept: ring interface; nothing in the controller calls it
void* cs_aq_get_pushptr(cs_aq* queue)
{
    if (queue == nullptr || !queue->valid || queue->count >= queue->capacity)
        return nullptr;
    return slot(queue, queue->write_index);
}

int cs_aq_reset(cs_aq* queue)
{
    if (queue == nullptr)
        return -2;
    queue->count = queue->read_index = queue->write_index = 0;
    return 0;
}

// reach-kept: ring interface; nothing in the controller calls it
int cs_aq_delete(cs_aq* queue)
{
    if (queue == nullptr)
        return -2;
    // This clears valid too, so a later push returns -4 until create runs again.
    std::memset(queue, 0, sizeof(*queue));
    return 0;
}

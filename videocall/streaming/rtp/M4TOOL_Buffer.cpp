// The RTP packet buffer: blocks received in place into one storage area, relinked into sequence
// order, handed out by pointer and reclaimed behind the writing barrier, which stays on the
// oldest block written that is still in use.
#include "M4TOOL_Buffer.h"

#include "M4OSA_Memory.h"

#include "zjx/base/byte_order.h"

#include <cstring>
#include <new>

namespace {

constexpr M4OSA_CoreID kBufferCore = 21;

struct Notification {
    M4TOOL_BufferNotify notify = nullptr;
    M4OSA_Context context = nullptr;
    M4OSA_Bool armed = M4OSA_TRUE;
    M4OSA_UInt32 threshold = 0;
};

} // namespace

struct M4TOOL_Buffer {
    M4OSA_UInt32 storageSize;
    M4OSA_UInt8* storage;
    M4OSA_UInt32 largest;
    M4OSA_UInt32 packetCount;  // written and not released (dropped ones until the caller says)
    M4OSA_UInt32 readCount;    // handed out and not released
    M4OSA_UInt32 orderedCount; // in the order list
    M4OSA_UInt32 storedCount;  // written and not yet passed by the barrier
    M4OSA_UInt32 orderPos;     // the block written last, to be ordered
    M4OSA_UInt32 readPos;      // next to hand out, or none when every ordered block was
    M4OSA_UInt32 writePos;
    M4OSA_UInt32 barrier;
    M4OSA_UInt32 head; // oldest block in the order list
    M4OSA_UInt32 tail; // highest sequence number in the order list
    M4OSA_UInt16 lastSequence;
    M4OSA_Bool readStarted;
    M4OSA_UInt32 fill;
    M4OSA_Context lock;
    M4TOOL_BufferLockFct take;
    M4TOOL_BufferLockFct release;
    Notification events[4];
};

namespace {

M4TOOL_Block* at(M4TOOL_Buffer* b, M4OSA_UInt32 pos)
{
    return reinterpret_cast<M4TOOL_Block*>(b->storage + pos);
}

// RTP sequence numbers compare by their signed 16-bit difference.
bool after(M4OSA_UInt16 a, M4OSA_UInt16 b) { return static_cast<int16_t>(a - b) > 0; }

struct Locked {
    M4TOOL_Buffer* b;
    explicit Locked(M4TOOL_Buffer* buffer) : b(buffer)
    {
        if (b->lock != nullptr) {
            (void)b->take(b->lock); // the owner's mutex waits without limit
        }
    }
    ~Locked()
    {
        if (b->lock != nullptr) {
            (void)b->release(b->lock);
        }
    }
};

void fire(M4TOOL_Buffer* b, M4TOOL_BufferEvent event)
{
    Notification& n = b->events[event];
    if (n.notify != nullptr && n.armed) {
        n.armed = M4OSA_FALSE;
        n.notify(n.context);
    }
}

// A position with too little room left for a largest-size block wraps to the start.
M4OSA_UInt32 wrap(const M4TOOL_Buffer* b, M4OSA_UInt32 pos)
{
    return b->storageSize - pos < b->largest + M4TOOL_kBlockHeader ? 0 : pos;
}

M4OSA_UInt32 following(M4TOOL_Buffer* b, M4OSA_UInt32 pos)
{
    return wrap(b, pos + at(b, pos)->size);
}

// Storage is reclaimed from the oldest block written while that block is out of use.
void advance_barrier(M4TOOL_Buffer* b)
{
    while (b->storedCount > 0 && at(b, b->barrier)->removed) {
        b->barrier = following(b, b->barrier);
        b->storedCount--;
    }
}

void reset(M4TOOL_Buffer* b)
{
    b->packetCount = b->readCount = b->orderedCount = b->storedCount = 0;
    b->fill = 0;
    b->readStarted = M4OSA_FALSE;
    b->lastSequence = 0;
    b->orderPos = b->writePos = b->barrier = 0;
    b->readPos = b->head = b->tail = M4TOOL_kNoBlock;
    if (b->storage != nullptr) {
        std::memset(b->storage, 0, sizeof(M4TOOL_Block));
    }
}

} // namespace

M4OSA_ERR M4TOOL_CreateBuffer(M4TOOL_Buffer** buffer, M4OSA_UInt32 size)
{
    if (buffer == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto* b = static_cast<M4TOOL_Buffer*>(M4OSA_malloc(
        sizeof(M4TOOL_Buffer), kBufferCore, " M4TOOL_CreateBuffer: circular buffer context"));
    *buffer = b;
    if (b == nullptr) {
        return M4ERR_ALLOC;
    }
    new (b) M4TOOL_Buffer{};
    b->storageSize = size;
    b->largest = M4TOOL_kDefaultLargestPacket;
    reset(b);
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_SetBufferSize(M4TOOL_Buffer* b, M4OSA_UInt32 size)
{
    if (b == nullptr || b->storage != nullptr) {
        return b == nullptr ? M4ERR_PARAMETER : M4ERR_STATE;
    }
    b->storageSize = size;
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_SetLargestPacketSize(M4TOOL_Buffer* b, M4OSA_UInt32 size)
{
    if (b == nullptr || size == 0) {
        return M4ERR_PARAMETER;
    }
    if (b->storage != nullptr) {
        return M4ERR_STATE;
    }
    b->largest = size;
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_SetBufferLock(
    M4TOOL_Buffer* b, M4OSA_Context lock, M4TOOL_BufferLockFct take, M4TOOL_BufferLockFct release)
{
    if (b == nullptr || (lock != nullptr && (take == nullptr || release == nullptr))) {
        return M4ERR_PARAMETER;
    }
    b->lock = lock;
    b->take = take;
    b->release = release;
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_SetBufferNotification(M4TOOL_Buffer* b, M4TOOL_BufferEvent event,
    M4TOOL_BufferNotify notify, M4OSA_Context context, M4OSA_UInt32 threshold)
{
    if (b == nullptr || event > M4TOOL_kBufferHigh) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    b->events[event] = Notification{notify, context, M4OSA_TRUE, threshold};
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_ArmBufferNotification(M4TOOL_Buffer* b, M4TOOL_BufferEvent event, M4OSA_Bool armed)
{
    if (b == nullptr || event > M4TOOL_kBufferHigh) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    b->events[event].armed = armed ? M4OSA_TRUE : M4OSA_FALSE;
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_StartBuffer(M4TOOL_Buffer* b)
{
    if (b == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The storage must hold at least one largest-size block.
    if (b->storage != nullptr || b->storageSize < b->largest + M4TOOL_kBlockHeader) {
        return b->storage != nullptr ? M4ERR_STATE : M4ERR_PARAMETER;
    }
    b->storage = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(b->storageSize, kBufferCore, "M4TOOL_CreateBuffer: RTP buffer"));
    if (b->storage == nullptr) {
        return M4ERR_ALLOC;
    }
    reset(b);
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_DestroyBuffer(M4TOOL_Buffer* b)
{
    if (b == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (b->storage != nullptr) {
        M4OSA_free(b->storage);
    }
    M4OSA_free(b);
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_FlushBuffer(M4TOOL_Buffer* b)
{
    if (b == nullptr) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    reset(b);
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_PreWriteBlock(M4TOOL_Buffer* b, M4OSA_UInt8** data)
{
    if (b == nullptr || data == nullptr || b->storage == nullptr) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    const M4OSA_UInt32 w = b->writePos;
    const M4OSA_UInt32 barrier = b->barrier;
    // A block needs its header as well as the packet: the writer stops short of the barrier by
    // both, so that the block in use there is never overwritten.
    const bool full = (w < barrier && w + b->largest + M4TOOL_kBlockHeader > barrier)
        || (w == barrier && b->storedCount != 0);
    if (full) {
        fire(b, M4TOOL_kBufferFull);
        *data = nullptr;
        return M4WAR_BUFFER_FULL;
    }
    *data = b->storage + w + M4TOOL_kBlockHeader;
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_PostWriteBlock(
    M4TOOL_Buffer* b, M4OSA_UInt32 length, M4OSA_UInt16 sequence, M4OSA_UInt32 arrival)
{
    if (b == nullptr || b->storage == nullptr || length > b->largest) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    M4TOOL_Block* block = at(b, b->writePos);
    *block = M4TOOL_Block{};
    block->next = block->previous = block->barrierLink = M4TOOL_kNoBlock;
    block->sequence = sequence;
    block->size = ((length + 3u) & ~3u) + M4TOOL_kBlockHeader;
    block->length = length;
    block->arrival = arrival;
    b->fill += block->size;
    b->packetCount++;
    b->storedCount++;
    if (b->fill > b->events[M4TOOL_kBufferHigh].threshold) {
        fire(b, M4TOOL_kBufferHigh);
    }
    b->writePos = wrap(b, b->writePos + block->size);
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_ReOrderBlock(M4TOOL_Buffer* b, M4OSA_UInt8* dropped)
{
    if (b == nullptr || dropped == nullptr || b->storage == nullptr) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    *dropped = 0;
    const M4OSA_UInt32 p = b->orderPos;
    M4TOOL_Block* block = at(b, p);
    b->orderPos = following(b, p);

    bool drop = b->readStarted && !after(block->sequence, b->lastSequence);
    if (!drop && b->head == M4TOOL_kNoBlock) {
        b->head = b->tail = p;
    } else if (!drop && after(block->sequence, at(b, b->tail)->sequence)) {
        block->previous = b->tail;
        at(b, b->tail)->next = p;
        b->tail = p;
    } else if (!drop) {
        // Walk back from the tail to the first block not after this one.
        M4OSA_UInt32 later = M4TOOL_kNoBlock;
        M4OSA_UInt32 q = b->tail;
        while (q != M4TOOL_kNoBlock && after(at(b, q)->sequence, block->sequence)) {
            later = q;
            q = at(b, q)->previous;
        }
        if (later == M4TOOL_kNoBlock
            || (q != M4TOOL_kNoBlock && at(b, q)->sequence == block->sequence)) {
            // A duplicate, or a number half the number space from the tail (neither before nor
            // after it): either way it has no place in the order.
            drop = true;
        } else {
            block->next = later;
            block->previous = q;
            at(b, later)->previous = p;
            if (q == M4TOOL_kNoBlock) {
                b->head = p;
            } else {
                at(b, q)->next = p;
            }
        }
    }
    if (drop) {
        block->removed = 1;
        *dropped = 1;
        advance_barrier(b);
        return M4NO_ERROR;
    }
    block->barrierLink = b->tail;
    b->orderedCount++;
    if (b->readPos == M4TOOL_kNoBlock || after(at(b, b->readPos)->sequence, block->sequence)) {
        b->readPos = p;
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_RemoveBlock(M4TOOL_Buffer* b)
{
    if (b == nullptr || b->storage == nullptr) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    const M4OSA_UInt32 p = b->orderPos;
    at(b, p)->removed = 1;
    b->orderPos = following(b, p);
    advance_barrier(b);
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_PreReadBlock(M4TOOL_Buffer* b, M4TOOL_Block** block)
{
    if (b == nullptr || block == nullptr || b->storage == nullptr) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    *block = nullptr;
    if (b->orderedCount == b->readCount) {
        fire(b, M4TOOL_kBufferEmpty);
        return M4WAR_BUFFER_EMPTY;
    }
    if (b->readPos == M4TOOL_kNoBlock) {
        reset(b);
        return M4WAR_BUFFER_EMPTY;
    }
    *block = at(b, b->readPos);
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_PostReadBlock(M4TOOL_Buffer* b)
{
    if (b == nullptr || b->storage == nullptr || b->readPos == M4TOOL_kNoBlock) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    M4TOOL_Block* block = at(b, b->readPos);
    b->readCount++;
    b->lastSequence = block->sequence;
    b->readStarted = M4OSA_TRUE;
    b->readPos = block->next;
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_FreeBlock(M4TOOL_Buffer* b)
{
    if (b == nullptr || b->storage == nullptr) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    if (b->readCount == 0 || b->head == M4TOOL_kNoBlock) {
        return M4ERR_STATE; // nothing handed out
    }
    M4TOOL_Block* block = at(b, b->head);
    b->orderedCount--;
    b->readCount--;
    b->head = block->next;
    if (b->head == M4TOOL_kNoBlock) {
        b->tail = M4TOOL_kNoBlock;
    } else {
        at(b, b->head)->previous = M4TOOL_kNoBlock;
    }
    block->removed = 1;
    b->packetCount = b->packetCount > 0 ? b->packetCount - 1 : 0;
    b->fill = b->fill > block->size ? b->fill - block->size : 0;
    if (b->fill < b->events[M4TOOL_kBufferLow].threshold) {
        fire(b, M4TOOL_kBufferLow);
    }
    advance_barrier(b);
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_GetBufferLoad(M4TOOL_Buffer* b, M4OSA_UInt32* packets, M4OSA_UInt32* fill)
{
    if (b == nullptr || packets == nullptr || fill == nullptr) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    *packets = b->packetCount;
    *fill = b->fill;
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_GetBufferSummary(M4TOOL_Buffer* b, M4TOOL_BufferSummary* summary)
{
    if (b == nullptr || summary == nullptr) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    *summary = M4TOOL_BufferSummary{};
    summary->fill = b->fill;
    if (b->orderedCount == 0 || b->head == M4TOOL_kNoBlock || b->tail == M4TOOL_kNoBlock) {
        return M4NO_ERROR;
    }
    auto timestamp = [](M4TOOL_Block* block) {
        const M4OSA_UInt8* p = M4TOOL_BlockData(block);
        return block->length < 8 ? 0u : zjx::load_be32(p + 4);
    };
    M4TOOL_Block* oldest = at(b, b->head);
    M4TOOL_Block* newest = at(b, b->tail);
    summary->packets = b->orderedCount;
    summary->oldestTimestamp = timestamp(oldest);
    summary->newestTimestamp = timestamp(newest);
    summary->oldestSequence = oldest->sequence;
    summary->newestSequence = newest->sequence;
    return M4NO_ERROR;
}

M4OSA_ERR M4TOOL_UpdateBufferLoad(M4TOOL_Buffer* b, M4OSA_UInt32 packets, M4OSA_UInt32 bytes)
{
    if (b == nullptr) {
        return M4ERR_PARAMETER;
    }
    Locked hold(b);
    b->packetCount = b->packetCount > packets ? b->packetCount - packets : 0;
    b->fill = b->fill > bytes ? b->fill - bytes : 0;
    return M4NO_ERROR;
}

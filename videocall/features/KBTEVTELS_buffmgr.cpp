// The recording buffer manager: one pool of whole frames in a circular byte area, each with a
// descriptor and five words of frame information. One producer (the call engine's protocol
// thread) reserves, fills and commits in place; one consumer (the feature thread) takes the
// oldest committed frame and releases it. The free-byte count and the wrap flag, changed by
// both sides, are atomic; a descriptor's free flag and the write index, which the other side
// reads, are published with release stores and read with acquire loads, so that a block's
// contents are seen whole once its flag says so.
#include <atomic>
#include <cstring>

#include "KBTEVTELS_buffmgr.h"
#include "M4OSA_Memory.h"

#define BM_TRACE(...)                                                                              \
    KBTEVTELS_dbg_traceFunction(__LINE__, __FILE__, KBTEVTELS_BUFFMGR_ID, 1, __VA_ARGS__)

namespace {

// The one place where pool names are resolved: a null context, missing pools or another name gives
// null, which each caller turns into its own error code.
KBTEVTELS_buffmgr_Pool* pool_of(KBTEVTELS_buffmgr_Context* c, KBTEVTELS_POOL_NAME pool)
{
    return c && c->pools && pool == KBTEVTELS_FileRecordRxPool ? &c->pools[0] : nullptr;
}

// Drops committed frames and a pending reservation. The descriptors and indexes are reset with
// plain writes, so neither side may be using the pool meanwhile, nor go on using a data pointer
// from before.
void empty(KBTEVTELS_buffmgr_Pool* p)
{
    p->descriptorCount = KBTEVTELS_BM_DESCRIPTORS;
    p->freeBytes = KBTEVTELS_BM_AREA;
    p->readRequestIndex = p->readDoneIndex = p->writeIndex = 0;
    p->writePointer = p->start;
    p->reservationPending = 0;
    p->reservationWrapped = 0;
    p->wrapped = 0;
    for (M4OSA_UInt32 i = 0; i < KBTEVTELS_BM_DESCRIPTORS; ++i)
        p->descriptors[i] = KBTEVTELS_buffmgr_BlockDesc{0, 1, 0, nullptr, {0, 0, 0, 0, 0}};
}

M4OSA_UInt8 free_flag(KBTEVTELS_buffmgr_BlockDesc& d)
{
    return std::atomic_ref<M4OSA_UInt8>(d.free).load(std::memory_order_acquire);
}

// Clears a descriptor and hands it back to the other side.
void release_block(KBTEVTELS_buffmgr_BlockDesc& d)
{
    d.size = 0;
    d.extra = 0;
    d.data = nullptr;
    std::memset(d.information, 0, sizeof d.information);
    // Comes last: from this store on the producer may reserve the descriptor, so it must already
    // be cleared.
    std::atomic_ref<M4OSA_UInt8>(d.free).store(1, std::memory_order_release);
}

// A frame can be taken when it is committed and at least one descriptor would still not be out.
// Were all of them out, the request index would meet the done index, which consumeDone reads as
// none taken. With 4 descriptors and the done index at 0, requests stop once the request index is
// 3.
bool can_consume(KBTEVTELS_buffmgr_Pool* p)
{
    return !free_flag(p->descriptors[p->readRequestIndex])
        && (p->readRequestIndex + 1) % KBTEVTELS_BM_DESCRIPTORS != p->readDoneIndex;
}

} // namespace

// Allocates context, pool, descriptors and byte area in turn; a failure at any step frees what
// came before and leaves *out null.
M4OSA_ERR KBTEVTELS_buffmgr_init(KBTEVTELS_buffmgr_Context** out)
{
    if (!out)
        return KBTEVTELS_BM_ERR_ALLOC;
    *out = nullptr;
    auto* c = static_cast<KBTEVTELS_buffmgr_Context*>(
        M4OSA_malloc(sizeof(KBTEVTELS_buffmgr_Context), KBTEVTELS_BUFFMGR_ID, "EVTELS BM"));
    if (!c) {
        BM_TRACE("BUFFMGR: KBTEVTELS_buffmgr_init()\tFailed to allocate memory for context");
        return KBTEVTELS_BM_ERR_ALLOC;
    }
    c->ready = 0;
    c->pools = static_cast<KBTEVTELS_buffmgr_Pool*>(
        M4OSA_malloc(sizeof(KBTEVTELS_buffmgr_Pool), KBTEVTELS_BUFFMGR_ID, "EVTELS BM"));
    if (!c->pools) {
        BM_TRACE("BUFFMGR: KBTEVTELS_buffmgr_init()\tFailed to allocate memory for PoolInfoTbl");
        M4OSA_free(c);
        return KBTEVTELS_BM_ERR_ALLOC;
    }
    // Starts the lifetime of the pool's atomic members, which raw memory does not do.
    KBTEVTELS_buffmgr_Pool* p = new (c->pools) KBTEVTELS_buffmgr_Pool{};
    p->descriptors = static_cast<KBTEVTELS_buffmgr_BlockDesc*>(
        M4OSA_malloc(sizeof(KBTEVTELS_buffmgr_BlockDesc) * KBTEVTELS_BM_DESCRIPTORS,
            KBTEVTELS_BUFFMGR_ID, "EVTELS BM"));
    p->start = p->descriptors ? static_cast<M4OSA_UInt8*>(
                   M4OSA_malloc(KBTEVTELS_BM_AREA, KBTEVTELS_BUFFMGR_ID, "EVTELS BM"))
                              : nullptr;
    if (!p->descriptors || !p->start) {
        BM_TRACE(!p->descriptors ? "BUFFMGR: KBTEVTELS_buffmgr_init()\tFailed to allocate memory "
                                   "for DataBlocks of FileRecordRxPool"
                                 : "BUFFMGR: KBTEVTELS_buffmgr_init()\tFailed to allocate memory "
                                   "for FileRecordRxPool start address");
        // The area needs no free here: it is requested last, so this branch is reached only while
        // it is null.
        M4OSA_free(p->descriptors);
        p->~KBTEVTELS_buffmgr_Pool();
        M4OSA_free(c->pools);
        M4OSA_free(c);
        return KBTEVTELS_BM_ERR_ALLOC;
    }
    p->end = p->start + KBTEVTELS_BM_AREA;
    (void)KBTEVTELS_buffmgr_initBuffers(c);
    *out = c;
    return M4NO_ERROR;
}

// Shared by init and reset. Only this sets ready, and productionReq refuses until it is set.
M4OSA_ERR KBTEVTELS_buffmgr_initBuffers(KBTEVTELS_buffmgr_Context* c)
{
    KBTEVTELS_buffmgr_Pool* p = pool_of(c, KBTEVTELS_FileRecordRxPool);
    if (!p)
        return KBTEVTELS_BM_ERR_CONTEXT;
    empty(p);
    c->ready = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_buffmgr_reset(KBTEVTELS_buffmgr_Context* c)
{
    return KBTEVTELS_buffmgr_initBuffers(c);
}

// Frees the context as well as the buffers, so the caller's pointer is dead after success; cleanup
// also clears that pointer. The area and descriptors go first because their pointers live in the
// pool.
M4OSA_ERR KBTEVTELS_buffmgr_freeBuffer(KBTEVTELS_buffmgr_Context* c)
{
    if (!c || !c->pools || !c->pools[0].descriptors || !c->pools[0].start)
        return KBTEVTELS_BM_ERR_CONTEXT;
    M4OSA_free(c->pools[0].start);
    M4OSA_free(c->pools[0].descriptors);
    c->pools[0].~KBTEVTELS_buffmgr_Pool();
    M4OSA_free(c->pools);
    M4OSA_free(c);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_buffmgr_cleanup(KBTEVTELS_buffmgr_Context** c)
{
    if (!c || !*c) {
        BM_TRACE("eVTelSBuffMgr: pContext is M4OSA_NULL in KBTEVTELS_buffmgr_cleanup\n");
        return KBTEVTELS_BM_ERR_CONTEXT;
    }
    const M4OSA_ERR e = KBTEVTELS_buffmgr_freeBuffer(*c);
    *c = nullptr;
    return e;
}

// Reserves size contiguous bytes and hands them out to be filled in place. The free flag stays 1,
// hiding the block from the consumer, until productionDone commits it. Just one reservation can be
// open, as both calls work on the descriptor at writeIndex.
M4OSA_ERR KBTEVTELS_buffmgr_productionReq(
    KBTEVTELS_buffmgr_Context* c, KBTEVTELS_POOL_NAME pool, M4OSA_UInt8** data, M4OSA_UInt32 size)
{
    KBTEVTELS_buffmgr_Pool* p = pool_of(c, pool);
    // The consumer only ever adds free bytes, so room found here cannot vanish before it is taken
    // below.
    if (!p || !data || !c->ready || p->reservationPending
        || !free_flag(p->descriptors[p->writeIndex]) || p->freeBytes < size) {
        BM_TRACE("BUFFMGR: KBTEVTELS_buffmgr_productionReq(POOL = %d)\t requestedForProduction "
                 "is TRUE OR consumed flag is FALSE OR Buffer Full",
            static_cast<int>(pool));
        return KBTEVTELS_BM_ERR_PRODUCTION;
    }
    M4OSA_UInt32 skip = 0;
    bool wraps = false;
    // A frame is not split, so one that does not fit before the end goes to the start and the tail
    // is skipped. In an area of 1000 with the write pointer at 900 and 700 free, a request for 200
    // skips 100, lands at the start and leaves 400 free.
    if (size > static_cast<M4OSA_UInt32>(p->end - p->writePointer)) {
        // The flag stays set until the block at the start is released or cancelled; a second wrap
        // before that would run into frames still in use.
        if (p->wrapped) {
            BM_TRACE("BUFFMGR: KBTEVTELS_buffmgr_productionReq(POOL = %d)\t Prod req Failed, Wrap "
                     "around, Buffer OverRun",
                static_cast<int>(pool));
            return KBTEVTELS_BM_ERR_PRODUCTION;
        }
        skip = static_cast<M4OSA_UInt32>(p->end - p->writePointer);
        // The second test catches a skip larger than the free bytes, where the unsigned difference
        // in the first would wrap to a large number.
        if (p->freeBytes - skip < size || p->freeBytes < skip) {
            BM_TRACE("BUFFMGR: KBTEVTELS_buffmgr_productionReq(POOL = pName)\t Prod Req Failed, "
                     "Wrap around, not enough freebytes");
            return KBTEVTELS_BM_ERR_PRODUCTION;
        }
        p->wrapped = 1;
        p->freeBytes -= skip;
        p->writePointer = p->start;
        wraps = true;
    }
    p->reservationWrapped = wraps;
    KBTEVTELS_buffmgr_BlockDesc& d = p->descriptors[p->writeIndex];
    d.size = size;
    // The skipped tail is charged to this block, so that releasing it gives those bytes back too.
    d.extra = skip;
    d.data = p->writePointer;
    p->freeBytes -= size;
    p->writePointer += size;
    p->reservationPending = 1;
    *data = d.data;
    return M4NO_ERROR;
}

// Commits the reservation with the size really written, cut to the reserved size, or cancels it
// when size is 0.
M4OSA_ERR KBTEVTELS_buffmgr_productionDone(KBTEVTELS_buffmgr_Context* c, KBTEVTELS_POOL_NAME pool,
    M4OSA_UInt32 size, const M4OSA_UInt32 information[5])
{
    KBTEVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p || !p->reservationPending) {
        BM_TRACE("BUFFMGR: KBTEVTELS_buffmgr_productionDone(POOL = %d)\t requestedForProduction "
                 "is FALSE",
            static_cast<int>(pool));
        return KBTEVTELS_BM_ERR_PRODUCTION;
    }
    KBTEVTELS_buffmgr_BlockDesc& d = p->descriptors[p->writeIndex];
    if (size > d.size)
        size = d.size;
    if (size == 0) {
        // Undoes productionReq. After a wrap, extra holds the skipped tail, so end minus extra is
        // the old write position: 1000 - 100 = 900 in the example there. The wrap flag has to be
        // cleared here, because this block will not reach consumeDone to do it.
        p->freeBytes += d.size + d.extra;
        if (p->reservationWrapped) {
            p->writePointer = p->end - d.extra;
            p->wrapped = 0;
        } else {
            p->writePointer -= d.size;
        }
        d = KBTEVTELS_buffmgr_BlockDesc{0, 1, 0, nullptr, {0, 0, 0, 0, 0}};
        p->reservationPending = 0;
        return M4NO_ERROR;
    }
    // The unwritten end of the reservation goes back to the pool.
    const M4OSA_UInt32 unused = d.size - size;
    p->writePointer -= unused;
    p->freeBytes += unused;
    d.size = size;
    // Without information the frame carries zeros, since a free descriptor has its five words
    // cleared.
    if (information)
        std::memcpy(d.information, information, sizeof d.information);
    // Rounds the space used up to a multiple of 4: a size of 150 takes 2 bytes of padding, 148
    // none. The padding is counted in extra, so consumeDone returns it.
    const M4OSA_UInt32 pad = (4 - size % 4) % 4;
    // Alignment bytes that would pass the end of the area are not taken.
    const M4OSA_UInt32 room = static_cast<M4OSA_UInt32>(p->end - p->writePointer);
    const M4OSA_UInt32 taken = pad <= room && pad <= p->freeBytes ? pad : 0;
    d.extra += taken;
    p->writePointer += taken;
    p->freeBytes -= taken;
    p->reservationPending = 0;
    // Size, data, information and extra must be final before this store, since the consumer may
    // read them from then on.
    std::atomic_ref<M4OSA_UInt8>(d.free).store(0, std::memory_order_release);
    std::atomic_ref<M4OSA_UInt16>(p->writeIndex)
        .store(static_cast<M4OSA_UInt16>((p->writeIndex + 1) % KBTEVTELS_BM_DESCRIPTORS),
            std::memory_order_release);
    return M4NO_ERROR;
}

// reach-kept: the recording pool's availability query; the recorder takes blocks by request
M4OSA_ERR KBTEVTELS_buffmgr_isDataAvailable(
    KBTEVTELS_buffmgr_Context* c, KBTEVTELS_POOL_NAME pool, M4OSA_Bool* available)
{
    KBTEVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p || !available)
        return KBTEVTELS_BM_ERR_CONTEXT;
    *available = can_consume(p);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_buffmgr_dataAvailable(KBTEVTELS_buffmgr_Context* c, KBTEVTELS_POOL_NAME pool,
    M4OSA_Bool* available, M4OSA_UInt16* count)
{
    KBTEVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p || !available || !count)
        return KBTEVTELS_BM_ERR_CONTEXT;
    *available = can_consume(p);
    *count = 0;
    if (*available) {
        const M4OSA_UInt32 w
            = std::atomic_ref<M4OSA_UInt16>(p->writeIndex).load(std::memory_order_acquire);
        // Counts from the request index up to the write index. Equal indexes mean full, not empty,
        // because can_consume has just found a committed frame. With 8 descriptors, r = 6 and w =
        // 1 give 8 - 6 + 1 = 3.
        const M4OSA_UInt32 r = p->readRequestIndex;
        *count = static_cast<M4OSA_UInt16>(w > r ? w - r
                : w == r                         ? KBTEVTELS_BM_DESCRIPTORS
                                                 : KBTEVTELS_BM_DESCRIPTORS - r + w);
    }
    return M4NO_ERROR;
}

// Hands out the oldest frame not yet taken, in place: data and information point into the pool and
// hold until its consumeDone. Several frames may be taken before the first is released.
M4OSA_ERR KBTEVTELS_buffmgr_consumeReq(KBTEVTELS_buffmgr_Context* c, KBTEVTELS_POOL_NAME pool,
    M4OSA_UInt8** data, M4OSA_UInt32* size, M4OSA_UInt32** information)
{
    KBTEVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p || !can_consume(p)) {
        BM_TRACE("BUFFMGR: KBTEVTELS_buffmgr_consumeReq(POOL = %d), Data is not available",
            static_cast<int>(pool));
        return KBTEVTELS_BM_ERR_CONSUME;
    }
    KBTEVTELS_buffmgr_BlockDesc& d = p->descriptors[p->readRequestIndex];
    *data = d.data;
    *size = d.size;
    *information = d.information;
    p->readRequestIndex
        = static_cast<M4OSA_UInt16>((p->readRequestIndex + 1) % KBTEVTELS_BM_DESCRIPTORS);
    return M4NO_ERROR;
}

// Releases the oldest frame taken, not a chosen one, so frames must be finished in the order they
// were taken. Equal done and request indexes mean that none is out.
M4OSA_ERR KBTEVTELS_buffmgr_consumeDone(KBTEVTELS_buffmgr_Context* c, KBTEVTELS_POOL_NAME pool)
{
    KBTEVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p || free_flag(p->descriptors[p->readDoneIndex])
        || p->readDoneIndex == p->readRequestIndex) {
        BM_TRACE("BUFFMGR: KBTEVTELS_buffmgr_consumeDone(POOL = %d) Data is not available",
            static_cast<int>(pool));
        return KBTEVTELS_BM_ERR_CONSUME;
    }
    KBTEVTELS_buffmgr_BlockDesc& d = p->descriptors[p->readDoneIndex];
    // Size, extra and data have to be read before release_block clears them. Once the block at the
    // start is gone, the producer may wrap again.
    p->freeBytes += d.size + d.extra;
    if (d.data == p->start)
        p->wrapped = 0;
    release_block(d);
    p->readDoneIndex = static_cast<M4OSA_UInt16>((p->readDoneIndex + 1) % KBTEVTELS_BM_DESCRIPTORS);
    return M4NO_ERROR;
}

// Empties the pool as reset does but leaves ready alone. Frames the consumer still holds are lost,
// and a consumeDone for them is refused while no new frame has been taken.
M4OSA_ERR KBTEVTELS_buffmgr_flushPool(KBTEVTELS_buffmgr_Context* c, KBTEVTELS_POOL_NAME pool)
{
    KBTEVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p)
        return KBTEVTELS_BM_ERR_CONTEXT;
    empty(p);
    return M4NO_ERROR;
}

// The media buffer manager: four pools, each a circular byte area with a ring of block
// descriptors. A block never straddles the end of its area: a reservation that does not fit
// before the end skips the tail and starts again at the beginning (once, until the consumer has
// released the block there). Committed blocks start on 4-byte boundaries.
#include "KBTVTELS_buffmgr.h"

#include <cstring>

#include "KBTVTELS_dbg.h"
#include "M4OSA_Memory.h"

// Carries frames from one producer to one consumer per pool without copying them out. A producer
// reserves space with productionReq, may extend it with augmentReq and publishes it with
// productionDone; the consumer takes the block with consumeReq and gives the space back with
// consumeDone. Three ring indices track this: writeIndex is the slot to fill, readIndexCR the next
// block to hand out and readIndexCD the next to release. A mutex per pool guards its indices, byte
// count and descriptors, and the helpers that work on a pool expect the caller to hold it.
#define BM_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_BUFFMGR, (level), __VA_ARGS__)

namespace {

constexpr M4OSA_CoreID kBuffMgrCore = 0x1004;

// Capacity is in bytes and must be a multiple of 4, or the alignment padding added by
// productionDone could run past the end. minContiguous is the unbroken room a new reservation
// needs even when the request is smaller.
struct PoolShape {
    M4OSA_UInt32 capacity;
    M4OSA_UInt16 blocks;
    M4OSA_UInt16 minContiguous;
    const char* name;
};
// The index is the pool's number, which empty_pool looks up through poolName, so the order here
// must match KBTVTELS_POOL_NAME.
constexpr PoolShape kShapes[KBTVTELS_BUFFMGR_POOLS] = {
    {8192, 100, 0, "Avs2MuxAudioPool"},
    {40960, 130, 8192, "Avs2MuxVideoPool"},
    {8192, 100, 0, "Mux2AvsAudioPool"},
    {40960, 130, 8192, "Mux2AvsVideoPool"},
};

// Holds the pool's mutex for the enclosing scope, so the many early returns release it too. The
// mutex has default attributes and must not be taken twice by one thread, so no public pool
// function may be called while one is held.
struct PoolLock {
    pthread_mutex_t* m;
    explicit PoolLock(KBTVTELS_buffmgr_Pool* p) : m(&p->lock) { pthread_mutex_lock(m); }
    ~PoolLock() { pthread_mutex_unlock(m); }
};

// Gives null for a missing context, a missing table or a pool number out of range; the public
// functions turn that into KBTVTELS_BUFFMGR_ERR_CONTEXT.
KBTVTELS_buffmgr_Pool* pool_of(KBTVTELS_BuffMgrContext* c, KBTVTELS_POOL_NAME pool)
{
    if (!c || !c->PoolInfoTbl || pool >= KBTVTELS_BUFFMGR_POOLS)
        return nullptr;
    return &c->PoolInfoTbl[pool];
}

M4OSA_UInt32 capacity(const KBTVTELS_buffmgr_Pool* p)
{
    return static_cast<M4OSA_UInt32>(p->poolEndAddress - p->poolStartAddress);
}

// Empties one pool; the ignore mode is the caller's business.
void empty_pool(KBTVTELS_buffmgr_Pool* p)
{
    const bool known = p->poolName < KBTVTELS_BUFFMGR_POOLS;
    // The block count comes from the table here, so a pool that has not been through this function
    // has 0 blocks and accepts no reservation.
    p->noOfBlocks = known ? kShapes[p->poolName].blocks : 0;
    p->minContiguousBytes = known ? kShapes[p->poolName].minContiguous : 0;
    p->freeBytes = capacity(p);
    // Blocks already handed out and an open reservation are forgotten. A producer that then calls
    // productionDone gets KBTVTELS_BUFFMGR_ERR_PRODUCTION, and pointers taken before the call may
    // be overwritten by new data.
    p->readIndexCR = p->readIndexCD = p->writeIndex = 0;
    p->requestedForProduction = 0;
    p->wrapped = 0;
    p->writeAddress = p->poolStartAddress;
    for (M4OSA_UInt16 i = 0; i < p->noOfBlocks; ++i) {
        KBTVTELS_buffmgr_BlockDesc& d = p->dataBlocks[i];
        d.size = 0;
        // Consumed set to 1 means the slot is free for the producer; 0 means it holds a committed
        // block.
        d.consumed = 1;
        d.padBytes = 0;
        d.data = nullptr;
        std::memset(d.frameInfo, 0, sizeof d.frameInfo);
    }
}

bool data_available(const KBTVTELS_buffmgr_Pool* p)
{
    if (p->noOfBlocks == 0)
        return false;
    // The second test keeps the consumer from holding every slot at once. With 100 slots and
    // readIndexCD at 0, it stops when readIndexCR reaches 99. Equal read indices therefore always
    // mean that nothing is held, which consumeDone relies on.
    return !p->dataBlocks[p->readIndexCR].consumed
        && (p->readIndexCR + 1) % p->noOfBlocks != p->readIndexCD;
}

// Gives the whole pending reservation back.
void cancel_reservation(KBTVTELS_buffmgr_Pool* p)
{
    KBTVTELS_buffmgr_BlockDesc& d = p->dataBlocks[p->writeIndex];
    // Returns the skipped tail together with the block. With a tail of 92 bytes and a block of
    // 200, freeBytes grows by 292.
    p->freeBytes += d.size + static_cast<M4OSA_UInt32>(d.padBytes);
    // At this stage padBytes can only be a skipped tail, since alignment padding is added at
    // commit. The write position goes back to where that tail began and the wrap is undone.
    if (d.padBytes != 0) {
        p->writeAddress = p->poolEndAddress - d.padBytes;
        p->wrapped = 0;
    } else {
        p->writeAddress -= d.size;
    }
    d.size = 0;
    d.padBytes = 0;
    d.data = nullptr;
    p->requestedForProduction = 0;
}

// Traces how full a video pool is and ignores the audio pools. A block that was handed out but not
// released still counts as occupied, because the calculation uses readIndexCD.
void video_statistics(KBTVTELS_BuffMgrContext* c, const KBTVTELS_buffmgr_Pool* p)
{
    if (p->poolName != Avs2MuxVideoPool && p->poolName != Mux2AvsVideoPool)
        return;
    int freeBlocks;
    // With 130 slots, readIndexCD 4 and writeIndex 10 leave 124 free; readIndexCD 120 and
    // writeIndex 5 leave 115. Equal indices mean either empty or full, and the consumed flag of
    // that slot tells which.
    if (p->readIndexCD < p->writeIndex)
        freeBlocks = p->noOfBlocks - (p->writeIndex - p->readIndexCD);
    else if (p->readIndexCD > p->writeIndex)
        freeBlocks = p->readIndexCD - p->writeIndex;
    else
        freeBlocks = p->dataBlocks[p->writeIndex].consumed ? p->noOfBlocks : 0;
    const M4OSA_UInt32 now = c->clockFn ? static_cast<M4OSA_UInt32>(c->clockFn(nullptr)) : 0;
    if (p->poolName == Avs2MuxVideoPool)
        BM_TRACE(1,
            "%u: Tx Video BM: Avs2MuxVideoPool:  WrtIdx = %u, RdIdx =%u,FreeBlk =%d,FreeBytes =%u",
            now, p->writeIndex, p->readIndexCD, freeBlocks, p->freeBytes);
    else
        BM_TRACE(1,
            "%u: Rx Video BM: Mux2AvsVideoPool:  WrtIdx = %u, RdIdx =%u,FreeBlk =%d,FreeBytes = %u",
            now, p->writeIndex, p->readIndexCD, freeBlocks, p->freeBytes);
}

} // namespace

M4OSA_ERR KBTVTELS_buffmgr_init(
    KBTVTELS_BuffMgrContext** context, const KBTVTELS_BuffMgrParams* params)
{
    if (!context)
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    *context = nullptr;
    auto* c = static_cast<KBTVTELS_BuffMgrContext*>(
        M4OSA_malloc(sizeof(KBTVTELS_BuffMgrContext), kBuffMgrCore, "VTELS BM"));
    if (!c) {
        BM_TRACE(1, "BUFFMGR: KBTVTELS_buffmgr_init()\tFailed to allocate memory for context");
        return KBTVTELS_BUFFMGR_ERR_ALLOC;
    }
    std::memset(c, 0, sizeof *c);
    // The clock is optional; without one the statistics lines show time 0.
    c->clockFn = params ? params->systemClock : nullptr;
    c->PoolInfoTbl = static_cast<KBTVTELS_buffmgr_Pool*>(M4OSA_malloc(
        sizeof(KBTVTELS_buffmgr_Pool) * KBTVTELS_BUFFMGR_POOLS, kBuffMgrCore, "PoolInfoTbl"));
    if (!c->PoolInfoTbl) {
        BM_TRACE(1, "BUFFMGR: KBTVTELS_buffmgr_init()\tFailed to allocate memory for PoolInfoTbl");
        M4OSA_free(c);
        return KBTVTELS_BUFFMGR_ERR_ALLOC;
    }
    // The null pointers set here let the failure path below tell nothing apart by pool: it walks
    // the whole table.
    std::memset(c->PoolInfoTbl, 0, sizeof(KBTVTELS_buffmgr_Pool) * KBTVTELS_BUFFMGR_POOLS);
    bool failed = false;
    for (M4OSA_UInt32 i = 0; i < KBTVTELS_BUFFMGR_POOLS && !failed; ++i) {
        KBTVTELS_buffmgr_Pool& p = c->PoolInfoTbl[i];
        p.poolName = i;
        pthread_mutex_init(&p.lock, nullptr);
        p.dataBlocks = static_cast<KBTVTELS_buffmgr_BlockDesc*>(M4OSA_malloc(
            sizeof(KBTVTELS_buffmgr_BlockDesc) * kShapes[i].blocks, kBuffMgrCore, "DataBlocks"));
        if (!p.dataBlocks) {
            BM_TRACE(1,
                "BUFFMGR: KBTVTELS_buffmgr_init()\tFailed to allocate memory for DataBlocks of %s",
                kShapes[i].name);
            failed = true;
            break;
        }
        // The 4 extra bytes leave room to move the start up to a 4-byte boundary.
        p.allocation = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(kShapes[i].capacity + 4, kBuffMgrCore, kShapes[i].name));
        if (!p.allocation) {
            BM_TRACE(1,
                "BUFFMGR: KBTVTELS_buffmgr_init()\tFailed to allocate memory for %s start address",
                kShapes[i].name);
            failed = true;
            break;
        }
        const auto raw = reinterpret_cast<uintptr_t>(p.allocation);
        // An address with remainder 3 moves up by 1, and one already aligned does not move. The
        // original pointer stays in allocation because that is the one to free.
        p.poolStartAddress = p.allocation + ((4 - raw % 4) % 4);
        p.poolEndAddress = p.poolStartAddress + kShapes[i].capacity;
    }
    if (failed) {
        for (M4OSA_UInt32 i = 0; i < KBTVTELS_BUFFMGR_POOLS; ++i) {
            M4OSA_free(c->PoolInfoTbl[i].dataBlocks);
            M4OSA_free(c->PoolInfoTbl[i].allocation);
            pthread_mutex_destroy(&c->PoolInfoTbl[i].lock);
        }
        M4OSA_free(c->PoolInfoTbl);
        M4OSA_free(c);
        return KBTVTELS_BUFFMGR_ERR_ALLOC;
    }
    // Sets the block counts and free bytes, so it must follow the allocations. The caller's
    // pointer is filled in only after this succeeds.
    M4OSA_ERR e = KBTVTELS_buffmgr_initBuffers(c);
    if (e != M4NO_ERROR) {
        BM_TRACE(1, "BUFFMGR: KBTVTELS_buffmgr_init()\tFailed to initialize the allocated buffer");
        (void)KBTVTELS_buffmgr_freeBuffer(c);
        return e;
    }
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_buffmgr_initBuffers(KBTVTELS_BuffMgrContext* c)
{
    if (!c || !c->PoolInfoTbl)
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    // Pools are locked one after the other, so a producer may already be filling the first while
    // the last is being emptied.
    for (M4OSA_UInt32 i = 0; i < KBTVTELS_BUFFMGR_POOLS; ++i) {
        KBTVTELS_buffmgr_Pool* p = &c->PoolInfoTbl[i];
        PoolLock lock(p);
        empty_pool(p);
        // A full reset also ends the ignore mode, which flushPool leaves as it is.
        p->ignoreFlag = 0;
    }
    c->initialised = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_buffmgr_reset(KBTVTELS_BuffMgrContext* c)
{
    return KBTVTELS_buffmgr_initBuffers(c);
}

// Takes no pool lock and destroys the mutexes, so producers and consumers must have stopped before
// this is called. The context itself is freed too, and the caller's pointer is then stale.
M4OSA_ERR KBTVTELS_buffmgr_freeBuffer(KBTVTELS_BuffMgrContext* c)
{
    if (!c || !c->PoolInfoTbl)
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    for (M4OSA_UInt32 i = 0; i < KBTVTELS_BUFFMGR_POOLS; ++i) {
        KBTVTELS_buffmgr_Pool& p = c->PoolInfoTbl[i];
        if (!p.allocation || !p.dataBlocks)
            return KBTVTELS_BUFFMGR_ERR_CONTEXT;
        M4OSA_free(p.allocation);
        M4OSA_free(p.dataBlocks);
        p.allocation = nullptr;
        p.dataBlocks = nullptr;
        pthread_mutex_destroy(&p.lock);
    }
    M4OSA_free(c->PoolInfoTbl);
    M4OSA_free(c);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_buffmgr_cleanup(KBTVTELS_BuffMgrContext** context)
{
    if (!context || !*context) {
        BM_TRACE(1, "BM:Reset has null BM Context passed\n");
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    }
    // The caller's pointer is cleared whatever this returns, so a second cleanup gets
    // KBTVTELS_BUFFMGR_ERR_CONTEXT.
    M4OSA_ERR e = KBTVTELS_buffmgr_freeBuffer(*context);
    *context = nullptr;
    return e;
}

M4OSA_ERR KBTVTELS_buffmgr_flushPool(KBTVTELS_BuffMgrContext* c, KBTVTELS_POOL_NAME pool)
{
    KBTVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p)
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    PoolLock lock(p);
    empty_pool(p);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_buffmgr_productionReq(
    KBTVTELS_BuffMgrContext* c, KBTVTELS_POOL_NAME pool, M4OSA_UInt8** data, M4OSA_UInt32 size)
{
    KBTVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p || !data)
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    PoolLock lock(p);
    *data = nullptr;
    // In ignore mode the producer gets the start of the pool as scratch space. Nothing is reserved
    // and productionDone will commit nothing, so the producer carries on as usual while its frames
    // are dropped.
    if (p->ignoreFlag) {
        *data = p->poolStartAddress;
        return M4NO_ERROR;
    }
    // A pool has one open reservation at a time. An unconsumed slot at writeIndex means the
    // descriptor ring is full, even if bytes are left.
    if (!c->initialised || p->requestedForProduction || p->noOfBlocks == 0
        || !p->dataBlocks[p->writeIndex].consumed || p->freeBytes < size) {
        BM_TRACE(1,
            "BUFFMGR: KBTVTELS_buffmgr_productionReq(POOL = %d)\t requestedForProduction is TRUE "
            "OR consumed flag is FALSE OR Buffer Full",
            static_cast<int>(pool));
        return KBTVTELS_BUFFMGR_ERR_PRODUCTION;
    }
    // In a video pool a 500-byte request still asks for 8192 unbroken bytes, which leaves room for
    // augmentReq to grow the block in place. The audio pools have a minimum of 0 and ask for just
    // the size.
    const M4OSA_UInt32 needed = size > p->minContiguousBytes ? size : p->minContiguousBytes;
    M4OSA_Int32 tail = 0;
    // With 40960 bytes and the write position at 34000, 6960 remain. That is below 8192, so the
    // tail is skipped and the block starts at offset 0.
    if (static_cast<M4OSA_UInt32>(p->poolEndAddress - p->writeAddress) < needed) {
        // The block at the start of the area is still unreleased from the previous wrap, so going
        // round again would overwrite it.
        if (p->wrapped) {
            BM_TRACE(1,
                "BUFFMGR: KBTVTELS_buffmgr_productionReq(POOL = %d)\t Prod req Failed, Wrap "
                "around, Buffer OverRun",
                static_cast<int>(pool));
            return KBTVTELS_BUFFMGR_ERR_PRODUCTION;
        }
        tail = static_cast<M4OSA_Int32>(p->poolEndAddress - p->writeAddress);
        // The skipped tail is charged as used space. With 7000 bytes free and a tail of 6960, only
        // 40 remain and a 500-byte request is refused.
        if (p->freeBytes - static_cast<M4OSA_UInt32>(tail) < size) {
            BM_TRACE(1,
                "BUFFMGR: KBTVTELS_buffmgr_productionReq(POOL = %d)\t Prod Req Failed, Wrap "
                "around, not enough freebytes",
                static_cast<int>(pool));
            return KBTVTELS_BUFFMGR_ERR_PRODUCTION;
        }
        p->wrapped = 1;
        p->freeBytes -= static_cast<M4OSA_UInt32>(tail);
        p->writeAddress = p->poolStartAddress;
    }
    KBTVTELS_buffmgr_BlockDesc& d = p->dataBlocks[p->writeIndex];
    d.size = size;
    // The tail is stored with the block that caused the skip, so both are returned together on
    // release or cancellation.
    d.padBytes = tail;
    d.data = p->writeAddress;
    p->freeBytes -= size;
    p->writeAddress += size;
    // The slot's consumed flag stays 1 until the commit, so the consumer cannot see a half-written
    // block.
    p->requestedForProduction = 1;
    *data = d.data;
    if (pool == Avs2MuxVideoPool || pool == Mux2AvsVideoPool)
        video_statistics(c, p);
    return M4NO_ERROR;
}

// Grows the open reservation in place and returns the address of the added bytes, not the start of
// the block. It does not wrap, because a block has to stay in one piece.
M4OSA_ERR KBTVTELS_buffmgr_augmentReq(
    KBTVTELS_BuffMgrContext* c, KBTVTELS_POOL_NAME pool, M4OSA_UInt8** data, M4OSA_UInt32 size)
{
    KBTVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p || !data)
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    PoolLock lock(p);
    *data = nullptr;
    if (p->ignoreFlag) {
        *data = p->poolStartAddress;
        return M4NO_ERROR;
    }
    if (!c->initialised || !p->requestedForProduction) {
        BM_TRACE(1,
            "BUFFMGR: KBTVTELS_buffmgr_augmentReq(POOL = %d)\t requestedForProduction is FALSE",
            static_cast<int>(pool));
        return KBTVTELS_BUFFMGR_ERR_PRODUCTION;
    }
    if (p->freeBytes >= size
        && static_cast<M4OSA_UInt32>(p->poolEndAddress - p->writeAddress) >= size) {
        *data = p->writeAddress;
        p->dataBlocks[p->writeIndex].size += size;
        p->freeBytes -= size;
        p->writeAddress += size;
        return M4NO_ERROR;
    }
    BM_TRACE(
        1, "BUFFMGR: KBTVTELS_buffmgr_augmentReq(POOL = %d)\t Req Failed", static_cast<int>(pool));
    // A failed extension drops the whole reservation, including bytes already written. The
    // producer has to begin again with productionReq, as productionDone would now be refused.
    cancel_reservation(p);
    return KBTVTELS_BUFFMGR_ERR_PRODUCTION;
}

M4OSA_ERR KBTVTELS_buffmgr_productionDone(KBTVTELS_BuffMgrContext* c, KBTVTELS_POOL_NAME pool,
    M4OSA_UInt32 size, const M4OSA_UInt8* frameInfo)
{
    KBTVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p)
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    PoolLock lock(p);
    if (p->ignoreFlag)
        return M4NO_ERROR;
    if (!p->requestedForProduction) {
        BM_TRACE(1,
            "BUFFMGR: KBTVTELS_buffmgr_productionDone(POOL = %d)\t requestedForProduction is FALSE",
            static_cast<int>(pool));
        return KBTVTELS_BUFFMGR_ERR_PRODUCTION;
    }
    KBTVTELS_buffmgr_BlockDesc& d = p->dataBlocks[p->writeIndex];
    // A size larger than the reservation is cut to it, so a commit cannot claim bytes that were
    // not reserved.
    const M4OSA_UInt32 committed = size < d.size ? size : d.size;
    // Committing 0 bytes is the way to abandon a reservation: it is undone, no block appears and
    // the call succeeds.
    if (committed == 0) {
        cancel_reservation(p);
        return M4NO_ERROR;
    }
    // Reserving 1000 bytes and committing 501 gives back 499 here. The alignment below then takes
    // 3, so the block uses 504 bytes in total.
    const M4OSA_UInt32 giveBack = d.size - committed;
    p->writeAddress -= giveBack;
    p->freeBytes += giveBack;
    d.size = committed;
    // The caller must supply as many bytes as the descriptor's frameInfo holds. Without them the
    // field is zeroed, so nothing remains from the slot's last block and its time stamp reads as
    // 0.
    if (frameInfo)
        std::memcpy(d.frameInfo, frameInfo, sizeof d.frameInfo);
    else
        std::memset(d.frameInfo, 0, sizeof d.frameInfo);
    const M4OSA_UInt32 align = (4 - committed % 4) % 4;
    // Added to a skipped tail that may already be there, so release returns both. Commits in
    // multiples of 4 from an aligned start keep the write position and the free bytes aligned too,
    // so this padding cannot pass the end.
    d.padBytes += static_cast<M4OSA_Int32>(align);
    p->writeAddress += align;
    p->freeBytes -= align;
    p->writeIndex = static_cast<M4OSA_UInt16>((p->writeIndex + 1) % p->noOfBlocks);
    p->requestedForProduction = 0;
    // Publishes the block: from here data_available can see it. The reference d still names the
    // committed slot although writeIndex has moved on.
    d.consumed = 0;
    if (pool == Avs2MuxVideoPool)
        video_statistics(c, p);
    return M4NO_ERROR;
}

// reach-kept: the pools' availability query; the pools' own requests make the same check
M4OSA_ERR KBTVTELS_buffmgr_isDataAvailable(
    KBTVTELS_BuffMgrContext* c, KBTVTELS_POOL_NAME pool, M4OSA_Bool* available)
{
    KBTVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p || !available)
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    PoolLock lock(p);
    *available = data_available(p) ? 1 : 0;
    return M4NO_ERROR;
}

// Hands out pointers into the pool itself, so data and frameInfo may be used until the matching
// consumeDone. Several blocks may be taken before the first is released.
M4OSA_ERR KBTVTELS_buffmgr_consumeReq(KBTVTELS_BuffMgrContext* c, KBTVTELS_POOL_NAME pool,
    M4OSA_UInt8** data, M4OSA_UInt32* size, M4OSA_UInt8** frameInfo)
{
    KBTVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p || !data || !size)
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    PoolLock lock(p);
    *data = nullptr;
    *size = 0;
    if (p->ignoreFlag) {
        BM_TRACE(1, "BUFFMGR: KBTVTELS_buffmgr_consumeReq(POOL = %d), IgnoreFlag is TRUE",
            static_cast<int>(pool));
        return KBTVTELS_BUFFMGR_ERR_NO_DATA;
    }
    if (!data_available(p)) {
        BM_TRACE(3, "BUFFMGR: KBTVTELS_buffmgr_consumeReq(POOL = %d), Data is not available",
            static_cast<int>(pool));
        return KBTVTELS_BUFFMGR_ERR_NO_DATA;
    }
    KBTVTELS_buffmgr_BlockDesc& d = p->dataBlocks[p->readIndexCR];
    *data = d.data;
    *size = d.size;
    if (frameInfo)
        *frameInfo = d.frameInfo;
    // Advances the hand-out index alone; the bytes remain occupied until consumeDone moves
    // readIndexCD.
    p->readIndexCR = static_cast<M4OSA_UInt16>((p->readIndexCR + 1) % p->noOfBlocks);
    if (pool == Avs2MuxVideoPool)
        video_statistics(c, p);
    return M4NO_ERROR;
}

// Releases the oldest block handed out. It takes no block argument, so a consumer that holds
// several gets them released in the order it took them.
M4OSA_ERR KBTVTELS_buffmgr_consumeDone(KBTVTELS_BuffMgrContext* c, KBTVTELS_POOL_NAME pool)
{
    KBTVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p)
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    PoolLock lock(p);
    if (p->ignoreFlag) {
        BM_TRACE(1, "BUFFMGR: KBTVTELS_buffmgr_consumeDone(POOL = %d) Ignore Flag is TRUE",
            static_cast<int>(pool));
        return KBTVTELS_BUFFMGR_ERR_NO_DATA;
    }
    // Equal read indices mean no block is held, so a consumeDone without a matching consumeReq is
    // refused and a waiting block is not lost.
    if (p->noOfBlocks == 0 || p->dataBlocks[p->readIndexCD].consumed
        || p->readIndexCD == p->readIndexCR) {
        BM_TRACE(1, "BUFFMGR: KBTVTELS_buffmgr_consumeDone(POOL = %d) Data is not available",
            static_cast<int>(pool));
        return KBTVTELS_BUFFMGR_ERR_NO_DATA;
    }
    KBTVTELS_buffmgr_BlockDesc& d = p->dataBlocks[p->readIndexCD];
    // For a 501-byte block that skipped a tail of 6960 and got 3 bytes of alignment, this returns
    // 7464 bytes.
    p->freeBytes += d.size + static_cast<M4OSA_UInt32>(d.padBytes);
    p->readIndexCD = static_cast<M4OSA_UInt16>((p->readIndexCD + 1) % p->noOfBlocks);
    // Releasing the block at the start of the area allows the producer to wrap again. The test has
    // to come before d.data is cleared below.
    if (d.data == p->poolStartAddress)
        p->wrapped = 0;
    d.size = 0;
    d.padBytes = 0;
    d.data = nullptr;
    d.consumed = 1;
    if (pool == Avs2MuxVideoPool)
        video_statistics(c, p);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_buffmgr_dataAvailable(KBTVTELS_BuffMgrContext* c, KBTVTELS_POOL_NAME pool,
    M4OSA_UInt32 time, M4OSA_Bool* available, M4OSA_UInt32* count)
{
    KBTVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p || !available || !count)
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    PoolLock lock(p);
    *count = 0;
    *available = 0;
    if (!data_available(p))
        return M4NO_ERROR;
    *available = 1;
    // Blocks committed but not yet handed out, counted around the ring: with 100 slots,
    // readIndexCR 98 and writeIndex 2 give 4.
    M4OSA_UInt32 pending = p->writeIndex >= p->readIndexCR
        ? static_cast<M4OSA_UInt32>(p->writeIndex - p->readIndexCR)
        : static_cast<M4OSA_UInt32>(p->writeIndex + p->noOfBlocks - p->readIndexCR);
    // Time 0 asks for the plain number of waiting blocks and skips the time stamps.
    if (time == 0) {
        *count = pending;
        return M4NO_ERROR;
    }
    M4OSA_UInt32 due = 0;
    M4OSA_UInt16 i = p->readIndexCD;
    for (M4OSA_UInt32 n = 0; n < pending; ++n) {
        M4OSA_UInt32 stamp;
        // The time stamp is the first field of frameInfo, in native byte order. It is copied out
        // because a byte array need not be aligned for a 32-bit read.
        std::memcpy(&stamp, p->dataBlocks[i].frameInfo, sizeof stamp);
        // Blocks up to 5 units ahead count as due: with time 1000, a stamp of 1005 counts and 1006
        // does not. Available can therefore be 1 while count is 0.
        if (stamp <= time + 5)
            ++due;
        i = static_cast<M4OSA_UInt16>((i + 1) % p->noOfBlocks);
    }
    *count = due;
    return M4NO_ERROR;
}

// reach-kept: the pools' ignore mode; none of their users sets it
M4OSA_ERR KBTVTELS_buffmgr_ignoreProductionReq(
    KBTVTELS_BuffMgrContext* c, KBTVTELS_POOL_NAME pool, M4OSA_UInt32 flag)
{
    KBTVTELS_buffmgr_Pool* p = pool_of(c, pool);
    if (!p)
        return KBTVTELS_BUFFMGR_ERR_CONTEXT;
    PoolLock lock(p);
    // Only the value 1 turns the mode on, and blocks already in the pool stay there, out of the
    // consumer's reach. Any other value empties the pool before the mode ends, so those old blocks
    // are not delivered afterwards.
    if (flag == 1) {
        p->ignoreFlag = 1;
        return M4NO_ERROR;
    }
    empty_pool(p);
    p->ignoreFlag = 0;
    return M4NO_ERROR;
}

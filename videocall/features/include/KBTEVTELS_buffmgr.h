// The recording buffer manager: the pool "FileRecordRxPool" of whole received frames between
// the call engine's protocol thread and the feature thread.
#ifndef KBTEVTELS_BUFFMGR_H
#define KBTEVTELS_BUFFMGR_H

#include <atomic>

#include "KBTEVTELS_api.h"

#define KBTEVTELS_BM_ERR_ALLOC ((M4OSA_ERR)0x90260003)
#define KBTEVTELS_BM_ERR_PRODUCTION ((M4OSA_ERR)0x90260004)
#define KBTEVTELS_BM_ERR_CONSUME ((M4OSA_ERR)0x90260005)
#define KBTEVTELS_BM_ERR_CONTEXT ((M4OSA_ERR)0x90260006)
// Blocks and bytes run out separately: frames averaging under 67584 / 230, about 293 bytes, use up
// the descriptors before the area is full.
#define KBTEVTELS_BM_DESCRIPTORS 230u
#define KBTEVTELS_BM_AREA 67584u

enum KBTEVTELS_POOL_NAME : M4OSA_UInt32 { KBTEVTELS_FileRecordRxPool = 0 };

// One whole frame in the pool's area, with the five caller words that travel beside it from
// productionDone to consumeReq.
struct KBTEVTELS_buffmgr_BlockDesc {
    M4OSA_UInt32 size;
    M4OSA_UInt8 free;   // 1: empty or released
    M4OSA_UInt32 extra; // bytes skipped before the block plus its alignment bytes
    M4OSA_UInt8* data;
    M4OSA_UInt32 information[5];
};

struct KBTEVTELS_buffmgr_Pool {
    // Atomic because the protocol thread takes bytes while the feature thread gives them back; the
    // plain fields carry no such guarantee between threads.
    std::atomic<M4OSA_UInt32> freeBytes;
    M4OSA_UInt16 descriptorCount;
    M4OSA_UInt8* start;
    M4OSA_UInt8* end;
    M4OSA_UInt8* writePointer;
    // A single flag, so a pool tracks one reservation at a time: finish or cancel it before asking
    // for another.
    M4OSA_UInt8 reservationPending;
    // Reading has two positions because handing a block out and releasing it are separate calls.
    M4OSA_UInt16 readRequestIndex;
    M4OSA_UInt16 readDoneIndex;
    M4OSA_UInt16 writeIndex;
    std::atomic<M4OSA_UInt8> wrapped;
    KBTEVTELS_buffmgr_BlockDesc* descriptors;
    M4OSA_UInt8 reservationWrapped; // the pending reservation restarted at the start
};

struct KBTEVTELS_buffmgr_Context {
    M4OSA_UInt8 ready;
    KBTEVTELS_buffmgr_Pool* pools;
};

[[nodiscard]] M4OSA_ERR KBTEVTELS_buffmgr_init(KBTEVTELS_buffmgr_Context** context);
M4OSA_ERR KBTEVTELS_buffmgr_reset(KBTEVTELS_buffmgr_Context* context);
M4OSA_ERR KBTEVTELS_buffmgr_cleanup(KBTEVTELS_buffmgr_Context** context);
M4OSA_ERR KBTEVTELS_buffmgr_initBuffers(KBTEVTELS_buffmgr_Context* context);
M4OSA_ERR KBTEVTELS_buffmgr_freeBuffer(KBTEVTELS_buffmgr_Context* context);
// The producer writes its frame straight into the pool through data, then ends the reservation
// with productionDone.
[[nodiscard]] M4OSA_ERR KBTEVTELS_buffmgr_productionReq(KBTEVTELS_buffmgr_Context* context,
    KBTEVTELS_POOL_NAME pool, M4OSA_UInt8** data, M4OSA_UInt32 size);
// Size 0 cancels the reservation.
M4OSA_ERR KBTEVTELS_buffmgr_productionDone(KBTEVTELS_buffmgr_Context* context,
    KBTEVTELS_POOL_NAME pool, M4OSA_UInt32 size, const M4OSA_UInt32 information[5]);
// The information stays the descriptor's own until consumeDone.
[[nodiscard]] M4OSA_ERR KBTEVTELS_buffmgr_consumeReq(KBTEVTELS_buffmgr_Context* context,
    KBTEVTELS_POOL_NAME pool, M4OSA_UInt8** data, M4OSA_UInt32* size, M4OSA_UInt32** information);
// Takes no block argument, so releases follow the order of the requests; the data and information
// pointers from consumeReq must not be used afterwards.
M4OSA_ERR KBTEVTELS_buffmgr_consumeDone(
    KBTEVTELS_buffmgr_Context* context, KBTEVTELS_POOL_NAME pool);
M4OSA_ERR KBTEVTELS_buffmgr_flushPool(KBTEVTELS_buffmgr_Context* context, KBTEVTELS_POOL_NAME pool);
// Unlike isDataAvailable, also reports a count.
M4OSA_ERR KBTEVTELS_buffmgr_dataAvailable(KBTEVTELS_buffmgr_Context* context,
    KBTEVTELS_POOL_NAME pool, M4OSA_Bool* available, M4OSA_UInt16* count);
M4OSA_ERR KBTEVTELS_buffmgr_isDataAvailable(
    KBTEVTELS_buffmgr_Context* context, KBTEVTELS_POOL_NAME pool, M4OSA_Bool* available);

#endif

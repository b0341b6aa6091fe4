// The media buffer manager: the four media pools through which coded media passes between the
// audio/video subsystem and the multiplexer. Each pool is a circular byte area with a ring of
// block descriptors; one side produces whole blocks (a coded frame, or received SDUs), the other
// consumes them in order. No media byte is copied here: the producer writes into the room it
// reserved and the consumer reads in place.
#ifndef KBTVTELS_BUFFMGR_H
#define KBTVTELS_BUFFMGR_H

#include <pthread.h>

#include "M4OSA_Types.h"

#define KBTVTELS_BUFFMGR_POOLS 4

// Results of the buffer manager (component 0x1004).
#define KBTVTELS_BUFFMGR_ERR_ALLOC ((M4OSA_ERR)0x90040001)
#define KBTVTELS_BUFFMGR_ERR_PRODUCTION ((M4OSA_ERR)0x90040002)
#define KBTVTELS_BUFFMGR_ERR_NO_DATA ((M4OSA_ERR)0x90040003)
#define KBTVTELS_BUFFMGR_ERR_CONTEXT ((M4OSA_ERR)0x90040004)

typedef M4OSA_UInt32 KBTVTELS_POOL_NAME;
enum : M4OSA_UInt32 {
    Avs2MuxAudioPool = 0, // H.223 writer -> multiplexer transmit
    Avs2MuxVideoPool = 1,
    Mux2AvsAudioPool = 2, // multiplexer receive -> H.223 reader
    Mux2AvsVideoPool = 3,
};

typedef double (*KBTVTELS_BuffMgrClockFct)(M4OSA_Context appContext);

struct KBTVTELS_BuffMgrParams {
    KBTVTELS_BuffMgrClockFct systemClock;
};

#define KBTVTELS_BUFFMGR_FRAME_INFO_SIZE 12

struct KBTVTELS_buffmgr_BlockDesc {
    M4OSA_UInt32 size;
    M4OSA_UInt8 consumed; // 1 while empty or released
    M4OSA_Int32 padBytes; // skipped tail of a wrap plus the alignment bytes after the data
    M4OSA_UInt8* data;
    M4OSA_UInt8 frameInfo[KBTVTELS_BUFFMGR_FRAME_INFO_SIZE];
};

struct KBTVTELS_buffmgr_Pool {
    KBTVTELS_POOL_NAME poolName;
    M4OSA_UInt32 freeBytes;
    M4OSA_UInt16 noOfBlocks;
    M4OSA_UInt16 minContiguousBytes;
    M4OSA_UInt8* allocation;
    M4OSA_UInt8* poolStartAddress;
    M4OSA_UInt8* poolEndAddress;
    M4OSA_UInt8* writeAddress;
    M4OSA_UInt8 requestedForProduction;
    M4OSA_UInt16 readIndexCR; // next block to hand out
    M4OSA_UInt16 readIndexCD; // oldest block not yet released
    M4OSA_UInt16 writeIndex;
    M4OSA_UInt8 ignoreFlag;
    M4OSA_UInt8 wrapped;
    KBTVTELS_buffmgr_BlockDesc* dataBlocks;
    // Producer and consumer of one pool may run on different threads; every operation holds it.
    pthread_mutex_t lock;
};

struct KBTVTELS_buffmgr_Context {
    M4OSA_UInt8 initialised;
    KBTVTELS_buffmgr_Pool* PoolInfoTbl;
    KBTVTELS_BuffMgrClockFct clockFn;
};
typedef KBTVTELS_buffmgr_Context KBTVTELS_BuffMgrContext;

[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_init(
    KBTVTELS_BuffMgrContext** context, const KBTVTELS_BuffMgrParams* params);
// Empties all four pools and clears their ignore modes.
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_reset(KBTVTELS_BuffMgrContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_cleanup(KBTVTELS_BuffMgrContext** context);
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_initBuffers(KBTVTELS_BuffMgrContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_freeBuffer(KBTVTELS_BuffMgrContext* context);

// Producer: reserve, optionally enlarge, then commit (size 0 cancels). One reservation per pool
// is pending at a time.
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_productionReq(KBTVTELS_BuffMgrContext* context,
    KBTVTELS_POOL_NAME pool, M4OSA_UInt8** data, M4OSA_UInt32 size);
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_augmentReq(KBTVTELS_BuffMgrContext* context,
    KBTVTELS_POOL_NAME pool, M4OSA_UInt8** data, M4OSA_UInt32 size);
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_productionDone(KBTVTELS_BuffMgrContext* context,
    KBTVTELS_POOL_NAME pool, M4OSA_UInt32 size, const M4OSA_UInt8* frameInfo);
// Consumer: hand out the next filled block (valid until released), release the oldest one.
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_consumeReq(KBTVTELS_BuffMgrContext* context,
    KBTVTELS_POOL_NAME pool, M4OSA_UInt8** data, M4OSA_UInt32* size, M4OSA_UInt8** frameInfo);
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_consumeDone(
    KBTVTELS_BuffMgrContext* context, KBTVTELS_POOL_NAME pool);
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_flushPool(
    KBTVTELS_BuffMgrContext* context, KBTVTELS_POOL_NAME pool);
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_isDataAvailable(
    KBTVTELS_BuffMgrContext* context, KBTVTELS_POOL_NAME pool, M4OSA_Bool* available);
// Count of pending blocks; with a time above 0 only those whose first frame-information word
// (a time stamp in ms) is at most time + 5.
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_dataAvailable(KBTVTELS_BuffMgrContext* context,
    KBTVTELS_POOL_NAME pool, M4OSA_UInt32 time, M4OSA_Bool* available, M4OSA_UInt32* count);
// flag 1: every production on the pool is discarded; any other value: the pool is emptied and
// takes production again.
[[nodiscard]] M4OSA_ERR KBTVTELS_buffmgr_ignoreProductionReq(
    KBTVTELS_BuffMgrContext* context, KBTVTELS_POOL_NAME pool, M4OSA_UInt32 flag);

#endif

// The audio/video subsystem's context: creation with the engine, clean-up, and the intra-frame
// settings that the next encoder start takes.
#include <cstring>
#include <initializer_list>

#include "KBTVTELS_avs_api.h"
#include "KBTVTELS_avs_internal.h"
#include "KBTVTELS_dbg.h"
#include "M4OSA_Memory.h"

// Creates and destroys the context that the rest of the subsystem works on. Creation goes through
// the lock, the audio drivers, the video drivers, the reader and writer tables and the default
// state, and a failing step undoes those before it, so the caller gets a complete context or null.
// Clean-up ends the drivers before the reader and writer, and releases the lock and the memory
// last. The two setters store their value in the context.
#define AVS_TRACE(level, ...) KBTVTELS_TRACE(kAvsModule, (level), __VA_ARGS__)

namespace {

constexpr M4OSA_CoreID kAvsCore = 0x1011;
constexpr M4OSA_UInt32 kAvsModule = 0x1011;

} // namespace

M4OSA_ERR KBTVTELS_avs_init(KBTVTELS_AvsContext** context, const KBTVTELS_AvsUserParams* params,
    const KBTVTELS_AvsCallbackTable* callbacks)
{
    if (!context || !params)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* c = static_cast<KBTVTELS_AvsContext*>(
        M4OSA_malloc(sizeof(KBTVTELS_AvsContext), kAvsCore, "apContext"));
    if (!c)
        return M4ERR_ALLOC;
    std::memset(c, 0, sizeof *c);
    // The parameters are copied, but of the callback table only the pointer is kept, so the table
    // has to live as long as the context. It may be null: completions are then skipped.
    c->params = *params;
    c->callbacks = callbacks;
    pthread_mutex_init(&c->fifoLock, nullptr);
    if (KBTVTELS_avs_audioInit(c) != M4NO_ERROR) {
        pthread_mutex_destroy(&c->fifoLock);
        M4OSA_free(c);
        AVS_TRACE(1, "AVS: KBTVTELS_avs_internalInitialize call failed.");
        return M4ERR_ALLOC;
    }
    if (KBTVTELS_avs_videoInit(c) != M4NO_ERROR) {
        KBTVTELS_avs_audioCleanUp(c);
        pthread_mutex_destroy(&c->fifoLock);
        M4OSA_free(c);
        AVS_TRACE(1, "AVS: KBTVTELS_avs_internalInitialize call failed.");
        return M4ERR_ALLOC;
    }
    if (KBTVTELS_avs_subscribeReaderAndWriter(c) != M4NO_ERROR) {
        KBTVTELS_avs_videoCleanUp(c);
        KBTVTELS_avs_audioCleanUp(c);
        AVS_TRACE(1, "AVS: Subscription of Readers and Writers failed. Returning M4ERR_ALLOC");
        // The subscription may have failed halfway. Pointers it did not reach are still null from
        // the memset above.
        for (void* table : {static_cast<void*>(c->writerGlobal), static_cast<void*>(c->writerData),
                 static_cast<void*>(c->readerGlobal), static_cast<void*>(c->readerData)})
            M4OSA_free(table);
        pthread_mutex_destroy(&c->fifoLock);
        M4OSA_free(c);
        AVS_TRACE(1, "AVS: KBTVTELS_avs_internalInitialize call failed.");
        return M4ERR_ALLOC;
    }
    // Must come last: it flushes the FIFOs under fifoLock and sets the audio decoder's sync delay,
    // so both have to exist by now.
    KBTVTELS_avs_internalSetDefaults(c);
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_cleanUp(KBTVTELS_AvsContext** context)
{
    if (!context || !*context) {
        AVS_TRACE(1, "AVS:Reset has null Avs Context passed\n");
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    }
    KBTVTELS_AvsContext* c = *context;
    // A call's media still running is stopped with the subsystem.
    KBTVTELS_avs_videoCleanUp(c);
    // The drivers were started with the reader's and writer's interfaces, hence they are stopped
    // before those two are closed.
    KBTVTELS_avs_audioCleanUp(c);
    (void)KBTVTELS_avs_internalCloseReader(c);
    (void)KBTVTELS_avs_internalCloseWriter(c);
    (void)M4CB_freeCallback(c->videoFrameRecord);
    (void)KBTVTELS_avs_unsubscribeReaderAndWriter(c); // the context goes anyway
    pthread_mutex_destroy(&c->fifoLock);
    M4OSA_free(c);
    *context = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_setIFrameInterval(KBTVTELS_AvsContext* c, M4OSA_UInt32 seconds)
{
    AVS_TRACE(2,
        "AVS:KBTVTELS_avs_setIFrameInterval is called with pContext=0x%x, iFrameInterval (in "
        "secs) = %d",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)), static_cast<int>(seconds));
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    c->iFrameInterval = seconds;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_setIFrameQPValue(KBTVTELS_AvsContext* c, M4OSA_UInt32 qp)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    c->iFrameQp = qp;
    return M4NO_ERROR;
}

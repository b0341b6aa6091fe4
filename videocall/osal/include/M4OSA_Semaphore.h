// Counting semaphores of the OS abstraction (component 0x83), process-private.
#ifndef M4OSA_SEMAPHORE_H
#define M4OSA_SEMAPHORE_H

#include "M4OSA_Types.h"

#define M4ERR_BAD_CONTEXT ((M4OSA_ERR)0x80000004)
#define M4ERR_CONTEXT_FAILED ((M4OSA_ERR)0x80000005)
#define M4WAR_TIME_OUT ((M4OSA_ERR)0x40000005)
#define M4OSA_WAIT_FOREVER (-1)

[[nodiscard]] M4OSA_ERR M4OSA_semaphoreOpen(M4OSA_Context* context, M4OSA_UInt32 initialCount);
[[nodiscard]] M4OSA_ERR M4OSA_semaphorePost(M4OSA_Context context);
// Waits up to timeoutMs milliseconds (-1 without limit, 0 a try); M4WAR_TIME_OUT when the
// count stayed 0.
[[nodiscard]] M4OSA_ERR M4OSA_semaphoreWait(M4OSA_Context context, M4OSA_Int32 timeoutMs);
[[nodiscard]] M4OSA_ERR M4OSA_semaphoreClose(M4OSA_Context context);

#endif
